// The interpreter's file procedures during a run. The document goes to
// wherever the host keeps it (its I/O procedure, a block of its memory, or
// the disk), always read-only; other names go to the disk; and the data
// files of the library ("dvrdef.dat", the stroke fonts) come from the
// resources appended to the library file when no file of that name is on
// the disk. The interpreter's file policy decides, before these procedures
// are reached, which names a document may open at all.
#include <unistd.h>

#include <climits>
#include <cstring>

#include "frame/frame.h"
#include "runtime/rt_string.h"

const char* const kBuiltinFiles[18] = {
    "dvrdef.dat", "sysdict.dat", "startup.ps", "system.ps", "fi.dat",  "f1.dat",
    "f2.dat",     "f3.dat",      "f4.dat",     "f5.dat",    "f6.dat",  "f7.dat",
    "f8.dat",     "f9.dat",      "f10.dat",    "f11.dat",   "f12.dat", "f13.dat",
};

namespace {

enum Kind : uint16_t { kDisk = 1, kBuiltin = 2, kStdIn = 3, kStdOut = 4, kStdErr = 5 };

struct PSIOFileHandle {
  uint16_t kind;
  WyxHandle stream;
  int64_t size;      // kind 1: -1 until learned
  int64_t position;
  WyxResource* resource;
  int32_t index;
};

// The resources loaded for open built-in files, by index.
WyxResource* gLoaded[18];

int64_t SizeOf(PSIOFileHandle* h) {
  if (h->kind == kBuiltin) return h->resource ? static_cast<int64_t>(h->resource->length) : 0;
  if (h->kind != kDisk) return 0;
  if (h->size < 0) {
    const int64_t end = wyxSeek(h->stream, 0, 2);
    h->size = end < 0 ? 0 : end;
    wyxSeek(h->stream, h->position, 0);
  }
  return h->size;
}

uint64_t FlagsOf(const char* mode, bool* append) {
  *append = false;
  if (!mode || !*mode) return kWyxRead;
  const bool plus = std::strchr(mode, '+') != nullptr;
  if (mode[0] == 'r') return plus ? 0x1002 : kWyxRead;
  if (mode[0] == 'a') *append = true;
  return 0x1001;
}

bool IsDocument(const FilterSetup* s, const char* name) {
  return s && stricmp(name, s->input) == 0;
}

// A document in host memory is read through a procedure stream over the
// locked bytes: nothing of the host's block is ever moved or resized.
struct MemoryCursor {
  const unsigned char* data;
  int64_t size;
  int64_t position;
};

intptr_t MemoryProc(void* data, int32_t op, void* buffer, intptr_t count) {
  auto* c = static_cast<MemoryCursor*>(data);
  switch (op) {
    case kWyxOpOpen:
      return reinterpret_cast<intptr_t>(c);
    case kWyxOpRead: {
      int64_t n = c->size - c->position;
      if (n > count) n = count;
      if (n <= 0) return 0;
      std::memcpy(buffer, c->data + c->position, static_cast<size_t>(n));
      c->position += n;
      return static_cast<intptr_t>(n);
    }
    case kWyxOpSeek: {
      const int64_t offset = *static_cast<int64_t*>(buffer);
      const int64_t base = count == 1 ? c->position : count == 2 ? c->size : 0;
      const int64_t target = base + offset;
      if (target < 0 || target > c->size) return -1;
      c->position = target;
      return static_cast<intptr_t>(target);
    }
    case kWyxOpClose:
      rt_free(c);
      return 0;
    default:
      return -1;  // the document is not written
  }
}

WyxHandle OpenDocument(FilterSetup* s, char* name) {
  DriverState& d = Driver();
  if (s->options.input) {
    WyxOpenBlock block{};
    block.proc = s->options.input;
    block.data = s->interpret ? s->interpret->ioData : nullptr;
    return wyxOpen(name, &block, kWyxRead);
  }
  if (!s->input[0] && s->callbacks && s->callbacks->memory) {
    WyxMem mem = s->callbacks->memory;
    void* data = GlobalLock(mem);
    if (!data) return nullptr;
    d.lockedMemory = data;
    auto* cursor = static_cast<MemoryCursor*>(rt_clalloc(sizeof(MemoryCursor)));
    *cursor = {static_cast<const unsigned char*>(data), GlobalSize(mem), 0};
    WyxOpenBlock block{};
    block.proc = MemoryProc;
    block.data = cursor;
    WyxHandle h = wyxOpen(name, &block, kWyxRead);
    if (!h) {
      rt_free(cursor);
      GlobalUnlock(mem);
      d.lockedMemory = nullptr;
    }
    return h;
  }
  // The document is only ever read, whatever mode it is opened with, and
  // always under the run's own spelling of its path.
  rt_strcpyz(name, kInputPathSize, s->input);
  return wyxOpen(name, nullptr, kWyxRead);
}

void* PSIOFileOpen(const char* name, const char* mode) {
  if (!name) return nullptr;
  FilterSetup* s = Driver().setup;
  bool append = false;
  uint64_t flags = FlagsOf(mode, &append);
  // Outside a run (the structuring-comment queries) files are only read.
  if (!s && flags != kWyxRead) return nullptr;
  char path[kInputPathSize + 2];
  if (std::strlen(name) >= sizeof path) return nullptr;
  rt_strcpyz(path, sizeof path, name);
  WyxHandle stream = nullptr;
  if (IsDocument(s, name)) {
    stream = OpenDocument(s, path);
  } else if (path[0] && std::strcmp(path, "stdin") != 0 && std::strcmp(path, "stdout") != 0) {
    // Append modes keep an existing file and write at its end.
    if (append && access(path, F_OK) == 0) flags = 0x1002;
    stream = wyxOpen(path, nullptr, flags);
  }
  auto* h = static_cast<PSIOFileHandle*>(rt_clalloc(sizeof(PSIOFileHandle)));
  if (stream) {
    h->kind = kDisk;
    h->stream = stream;
    h->size = -1;
    if (append) {
      const int64_t end = wyxSeek(stream, 0, 2);
      h->position = h->size = end > 0 ? end : 0;
    }
    return h;
  }
  const int32_t index = BuiltinFileIndex(name);
  if (index < 0) {
    rt_free(h);
    return nullptr;
  }
  h->kind = kBuiltin;
  h->index = index;
  uint64_t size = 0;
  const unsigned char* data = nullptr;
  ZMURC_Get(index, &size, &data);
  h->resource = gLoaded[index];
  gLoaded[index] = nullptr;  // the handle owns it now
  return h;
}

// The standard files' handles are static: the stream layer drops them
// without closing (the standard files stay open), so an allocated handle
// would be lost at every conversion.
PSIOFileHandle gSpecial[3] = {{kStdIn}, {kStdOut}, {kStdErr}};

void* PSIOFileOpenSpecial(int32_t which) {
  if (which < 1 || which > 3) return nullptr;
  return &gSpecial[which - 1];
}

int32_t PSIOFileClose(void* handle) {
  auto* h = static_cast<PSIOFileHandle*>(handle);
  if (!h || (h->kind >= kStdIn && h->kind <= kStdErr)) return 0;
  if (h->kind == kBuiltin) {
    if (h->resource) wyxFreeResource(h->resource);
  } else if (h->kind == kDisk && h->stream) {
    wyxClose(h->stream);
  }
  rt_free(h);
  return 0;
}

int32_t PSIOFileRead(void* buffer, int32_t size, int32_t count, void* handle) {
  auto* h = static_cast<PSIOFileHandle*>(handle);
  if (!h || !buffer || size <= 0 || count <= 0) return 0;
  const int64_t n = static_cast<int64_t>(size) * count;
  if (n > INT32_MAX) return -1;
  if (h->kind == kBuiltin) {
    const int64_t total = SizeOf(h);
    int64_t k = total - h->position;
    if (k > n) k = n;
    if (k <= 0) return 0;
    std::memcpy(buffer, h->resource->data + h->position, static_cast<size_t>(k));
    h->position += k;
    return static_cast<int32_t>(k);
  }
  if (h->kind != kDisk) return 0;
  const int64_t got = wyxRead(h->stream, buffer, n);
  if (got == 0) return h->position >= SizeOf(h) ? -1 : 0;
  if (got < 0) return static_cast<int32_t>(got < INT32_MIN ? INT32_MIN : got);
  h->position += got;
  return static_cast<int32_t>(got);
}

int32_t PSIOFileWrite(const void* buffer, int32_t size, int32_t count, void* handle) {
  auto* h = static_cast<PSIOFileHandle*>(handle);
  if (!h || size <= 0 || count <= 0) return 0;
  const int64_t n = static_cast<int64_t>(size) * count;
  if (n > INT32_MAX) return -1;
  if (h->kind != kDisk) return static_cast<int32_t>(n);
  const int64_t put = wyxWrite(h->stream, buffer, n);
  if (put > 0) {
    h->position += put;
    if (h->size >= 0 && h->position > h->size) h->size = h->position;
  }
  return static_cast<int32_t>(put);
}

int32_t PSIOFileSeek(void* handle, int32_t offset, int32_t origin) {
  auto* h = static_cast<PSIOFileHandle*>(handle);
  if (!h) return -1;
  if (h->kind != kDisk && h->kind != kBuiltin) return 0;
  const int64_t size = SizeOf(h);
  int64_t target = offset;
  if (origin == 1) target = h->position + offset;
  if (origin == 2) target = size > 0 ? size + offset : offset;
  if (target < 0) return -1;
  if (target > size) target = size;
  if (h->kind == kDisk && wyxSeek(h->stream, target, 0) != target) return -1;
  h->position = target;
  return 0;
}

int32_t PSIOFileTell(void* handle) {
  auto* h = static_cast<PSIOFileHandle*>(handle);
  if (!h) return -1;
  return h->position > INT32_MAX ? -1 : static_cast<int32_t>(h->position);
}

int32_t PSIOFileFlush(void* handle) {
  auto* h = static_cast<PSIOFileHandle*>(handle);
  if (!h || h->kind != kDisk) return 0;
  return static_cast<int32_t>(FlushWyxIO(h->stream));
}

int32_t PSIOFileEof(void* handle) {
  auto* h = static_cast<PSIOFileHandle*>(handle);
  if (!h || (h->kind != kDisk && h->kind != kBuiltin)) return 0;
  return h->position >= SizeOf(h) ? 1 : 0;
}

const IOProcs kFrameProcs = {PSIOFileOpen, PSIOFileOpenSpecial, PSIOFileClose,
                             PSIOFileRead, PSIOFileWrite,       PSIOFileSeek,
                             PSIOFileTell, PSIOFileFlush,       PSIOFileEof};

}  // namespace

const IOProcs* FrameIOProcs() { return &kFrameProcs; }

int32_t BuiltinFileIndex(const char* name) {
  if (!name) return -1;
  for (int32_t i = 0; i < 18; ++i)
    if (std::strcmp(name, kBuiltinFiles[i]) == 0) return i;
  return -1;
}

int32_t ZMURC_Get(int32_t index, uint64_t* size, const unsigned char** data) {
  if (index < 0 || index >= 18) return 0;
  if (!gLoaded[index])
    gLoaded[index] = wyxLoadResource(FilterModulePath(), kBuiltinResType,
                                     static_cast<uint32_t>(index + 1));
  if (gLoaded[index]) {
    if (size) *size = gLoaded[index]->length;
    if (data) *data = gLoaded[index]->data;
  }
  return 0;
}

int32_t ZMURC_Free(int32_t index) {
  if (index < 0 || index >= 18) return 0;
  if (gLoaded[index]) wyxFreeResource(gLoaded[index]);
  gLoaded[index] = nullptr;
  return 0;
}
