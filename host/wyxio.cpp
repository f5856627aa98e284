// Buffered streams (see wyxio.h).
#include "host/wyxio.h"

#include "host/wyxdoc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/rt.h"
#include "runtime/rt_format.h"
#include "runtime/rt_string.h"

namespace {

constexpr int64_t kMemoryGrowth = 4096;  // growth step of a memory block that names none

bool IsMemory(WyxHandle h) { return h->memory != 0; }

// A file window covers the file bytes from windowOffset to windowOffset + last, and index is the
// next byte within it. With windowOffset 4096 and index 10 the position is 4106. A memory block
// has no window offset, so its index is already the position.
int64_t Position(WyxHandle h) {
  return IsMemory(h) ? h->index : h->windowOffset + h->index;
}

// The error stays on the handle, as none of the functions here clears it: once a call has failed
// this way, wyxWrite on a file or memory stream takes nothing more and answers 0.
int64_t Fail(WyxHandle h) {
  h->error = -1;
  return -1;
}

WyxHandle NewHandle(uint64_t flags) {
  auto* h = static_cast<WyxHandle>(GlobalLock(GlobalAlloc(0, sizeof(WyxHandleRec))));
  if (!h) return nullptr;
  h->flags = flags;
  // last is the index of the last valid byte, not a count, so -1 means an empty buffer and last +
  // 1 is the number of bytes held.
  h->last = -1;
  h->lineFormat = 2;
  return h;
}

void FreeHandle(WyxHandle h) { GlobalFree(GlobalHandle(h)); }

// The size of an open FILE, the file position kept.
int64_t MeasureFile(FILE* f) {
  const off_t here = ftello(f);
  // A pipe or terminal has no position, so ftello fails here and the size comes back as -1;
  // callers must expect that.
  if (here < 0 || fseeko(f, 0, SEEK_END) != 0) return -1;
  const off_t end = ftello(f);
  fseeko(f, here, SEEK_SET);
  return end;
}

bool GiveFileBuffer(WyxHandle h) {
  h->buffer = GlobalAlloc(0, kWyxBufferSize);
  if (!h->buffer) return false;
  // room is the highest usable index, one less than the capacity. The loops in wyxWrite therefore
  // compute free space as room - index + 1.
  h->room = kWyxBufferSize - 1;
  h->index = 0;
  h->last = -1;
  h->windowOffset = 0;
  h->filePosition = 0;
  return true;
}

unsigned char* Window(WyxHandle h) { return static_cast<unsigned char*>(h->buffer->data); }

// Grows a memory block to hold at least `need` bytes plus the growth step.
bool GrowMemory(WyxHandle h, int64_t need) {
  const int64_t step = h->growth ? h->growth : kMemoryGrowth;
  // The step is added on top of the need, so many small writes do not reallocate each time. A
  // write of 50 bytes at index 100 with no growth step named asks for 150 + 4096 = 4246 bytes, and
  // room becomes 4245.
  const int64_t want = need + step;
  if (want > static_cast<int64_t>(kWyxMemMax)) return false;
  WyxMem fresh = GlobalReAlloc(h->buffer, static_cast<uint64_t>(want), 0);
  if (!fresh) return false;
  h->buffer = fresh;
  h->room = static_cast<int32_t>(want - 1);
  // Reallocation may move the block. The caller owns it and reaches it through this pointer, so
  // the pointer must be renewed with every growth or it would be left on the old address.
  if (h->dataPointer) *h->dataPointer = GlobalLock(fresh);
  return true;
}

}  // namespace

// ----- opening ------------------------------------------------------------------------------

intptr_t wyxExists(const char* name, WyxOpenBlock* block) {
  // A caller's procedure replaces the file system completely here. Without one, existing means
  // that the file can be opened for reading, and the answers are 1 and -1, never 0.
  if (block && block->proc) return block->proc(block->data, kWyxOpExists, const_cast<char*>(name), 0);
  FILE* f = name && *name ? std::fopen(name, "rb") : nullptr;
  if (!f) return -1;
  std::fclose(f);
  return 1;
}

intptr_t wyxDelete(const char* name, WyxOpenBlock* block) {
  if (block && block->proc) return block->proc(block->data, kWyxOpDelete, const_cast<char*>(name), 0);
  return name && *name && unlink(name) == 0 ? 1 : 0;
}

// For the exists and delete requests the result is a plain number cast to a handle, so it must not
// be dereferenced or closed. An absent file gives -1 for exists, which is not null. The name must
// be writable, since a host stream's query is handed it and it may be emptied.
WyxHandle wyxOpen(char* name, WyxOpenBlock* block, uint64_t flags) {
  if (!block && flags != kWyxReady) {
    WyxFileHook hook = wyxFileHook();
    if ((flags & kWyxCreate) && hook) {
      WyxHostStream* object = nullptr;
      // If the hook declines or gives no object, control falls through and the name is opened as
      // an ordinary file.
      if (hook(&object, name, flags) == 0 && object) {
        WyxHandle h = NewHandle(flags);
        if (!h) {
          object->close(object);
          return nullptr;
        }
        h->procData = object;
        h->hostStream = 1;
        if (object->query && object->query(object, 6, name) != 0 && name) name[0] = 0;
        return h;
      }
    }
    // With a hook present a delete request is reported as done, and no file is unlinked here.
    if (flags == kWyxDelete && hook) return reinterpret_cast<WyxHandle>(intptr_t{1});
  }
  if (flags == kWyxExists) return reinterpret_cast<WyxHandle>(wyxExists(name, block));
  if (flags == kWyxDelete) return reinterpret_cast<WyxHandle>(wyxDelete(name, block));

  WyxHandle h = NewHandle(flags);
  if (!h) return nullptr;
  if (flags == kWyxReady) {
    if (block && block->proc) {
      h->proc = block->proc;
      // A ready procedure gets no open call: its data comes straight from the block. In the branch
      // for other flags below, the procedure's open call returns the data instead.
      h->procData = block->procData;
      return h;
    }
    if (!block || !block->file || !GiveFileBuffer(h)) {
      FreeHandle(h);
      return nullptr;
    }
    h->file = block->file;
    // ready marks a FILE that this handle did not open. It is flushed but not closed by wyxClose,
    // and FillWyxIOBuf reads it in sequence without seeking.
    h->ready = 1;
    h->size = MeasureFile(h->file);
    h->windowOffset = h->filePosition = ftello(h->file) < 0 ? 0 : ftello(h->file);
    return h;
  }
  if (block && block->proc) {
    const intptr_t data = block->proc(block->data, kWyxOpOpen, name, static_cast<intptr_t>(flags));
    if (!data) {
      FreeHandle(h);
      return nullptr;
    }
    h->proc = block->proc;
    h->procData = reinterpret_cast<void*>(data);
    return h;
  }
  if (!name || !*name) {
    // A memory stream over the caller's block of handle memory. Reading
    // covers exactly the size the caller gives: every byte of a document
    // handed over in memory belongs to it, trailing zeros included.
    void** pointer = block ? static_cast<void**>(block->data) : nullptr;
    if (!pointer || !*pointer || block->size == 0) {
      FreeHandle(h);
      return nullptr;
    }
    WyxMem mem = GlobalHandle(*pointer);
    // The size the caller claims may be smaller than the block but not larger, or reads would run
    // past its end.
    if (GlobalSize(mem) < block->size) {
      FreeHandle(h);
      return nullptr;
    }
    h->memory = 1;
    h->buffer = mem;
    h->dataPointer = pointer;
    h->growth = block->growth;
    h->room = static_cast<int32_t>(GlobalSize(mem) - 1);
    h->filePosition = -1;
    // room follows the real block and last follows the content. For a 100-byte block with size 60,
    // room is 99; last is 59 for reading, but -1 when creating, so the old bytes do not count as
    // content.
    h->last = (flags & kWyxCreate) ? -1 : static_cast<int32_t>(block->size) - 1;
    h->size = h->last + 1;
    return h;
  }
  // Only flags exactly equal to kWyxRead give "rb"; what is neither that nor an update truncates
  // the file. Both writing modes also allow reading, which wyxSeek needs because it refills the
  // window after a move.
  const char* mode = (flags & kWyxUpdate) ? "r+b" : flags == kWyxRead ? "rb" : "w+b";
  FILE* f = nullptr;
  if (std::strcmp(name, "stdin") == 0) {
    f = stdin;
    h->ready = 1;
  } else if (std::strcmp(name, "stdout") == 0) {
    f = stdout;
    h->ready = 1;
  } else {
    f = std::fopen(name, mode);
  }
  if (!f || !GiveFileBuffer(h)) {
    // stdin and stdout belong to the process, so a failed open must not close them.
    if (f && !h->ready) std::fclose(f);
    if (h->buffer) GlobalFree(h->buffer);
    FreeHandle(h);
    return nullptr;
  }
  h->file = f;
  h->fileFlag = 1;
  h->size = h->ready ? 0 : MeasureFile(f);
  if (h->size < 0) h->size = 0;
  return h;
}

// ----- buffer window ------------------------------------------------------------------------

int64_t FlushWyxIO(WyxHandle h) {
  if (!h) return -1;
  if (IsMemory(h)) {
    if (h->index <= h->room) return 0;
    if (!GrowMemory(h, h->index)) return Fail(h);
    return 1;
  }
  if (!h->file || !h->dirty) return 0;
  const int64_t n = h->last + 1;
  if (n > 0) {
    if (fseeko(h->file, h->windowOffset, SEEK_SET) != 0) return Fail(h);
    const size_t written = std::fwrite(Window(h), 1, static_cast<size_t>(n), h->file);
    if (static_cast<int64_t>(written) < n) return Fail(h);
    // C requires a flush or a seek between writing and reading the same FILE. A ready stream is
    // not repositioned before its next fread, so this flush is what makes that read valid.
    std::fflush(h->file);
  }
  h->dirty = 0;
  h->windowOffset += n;
  h->filePosition = h->windowOffset;
  h->index = 0;
  h->last = -1;
  if (!h->ready) {
    const int64_t size = MeasureFile(h->file);
    if (size >= 0) h->size = size;
  }
  return n;
}

// Loads the bytes that follow the current window and drops the old ones. At the end of the file it
// returns 0 with an empty window, and the position stays at the end.
int64_t FillWyxIOBuf(WyxHandle h) {
  if (!h || !h->file) return -1;
  if (h->dirty && FlushWyxIO(h) < 0) return -1;
  // Computed after the flush, which has advanced windowOffset and set last to -1, so the sum is
  // the same either way: offset 0 with last 99 gives 100, and so does offset 100 with last -1.
  const int64_t at = h->windowOffset + h->last + 1;
  if (!h->ready && fseeko(h->file, at, SEEK_SET) != 0) return Fail(h);
  const size_t got = std::fread(Window(h), 1, kWyxBufferSize, h->file);
  if (got == 0 && std::ferror(h->file)) return Fail(h);
  h->windowOffset = at;
  h->index = 0;
  h->last = static_cast<int32_t>(got) - 1;
  h->filePosition = at + static_cast<int64_t>(got);
  return static_cast<int64_t>(got);
}

// ----- reading and writing ------------------------------------------------------------------

int64_t wyxRead(WyxHandle h, void* buffer, int64_t n) {
  if (!h) return 0;
  if (n < 0) return -1;
  if (n == 0) return 0;
  if (h->proc) return h->proc(h->procData, kWyxOpRead, buffer, static_cast<intptr_t>(n));
  if (h->hostStream) {
    auto* object = static_cast<WyxHostStream*>(h->procData);
    int64_t count = 0;
    const int32_t rc = object->read(object, buffer, n, &count);
    // The host's code -9 is taken as a read of nothing, not as an error, so the handle stays
    // usable.
    if (rc == -9) return 0;
    if (rc != 0) return Fail(h);
    return count < 0 ? 0 : (count > n ? n : count);
  }
  if (h->entryMode) return docRead(h, buffer, n);
  auto* out = static_cast<unsigned char*>(buffer);
  int64_t total = 0;
  while (total < n) {
    if (h->index > h->last) {
      if (IsMemory(h)) break;
      const int64_t got = FillWyxIOBuf(h);
      if (got < 0) return -1;
      if (got == 0) break;
    }
    const int64_t avail = static_cast<int64_t>(h->last) - h->index + 1;
    const int64_t k = avail < n - total ? avail : n - total;
    std::memcpy(out + total, Window(h) + h->index, static_cast<size_t>(k));
    h->index += static_cast<int32_t>(k);
    total += k;
  }
  return total;
}

// Bytes gather in the window and reach the file only when it fills, on a seek outside it, on a
// refill or at close. A success here therefore does not prove that the file was written.
int64_t wyxWrite(WyxHandle h, const void* bytes, int64_t n) {
  if (!h || n < 0) return -1;
  if (n == 0) return 0;
  if (h->proc)
    return h->proc(h->procData, kWyxOpWrite, const_cast<void*>(bytes), static_cast<intptr_t>(n));
  if (h->hostStream) {
    auto* object = static_cast<WyxHostStream*>(h->procData);
    int64_t count = 0;
    if (object->write(object, bytes, n, &count) != 0) return Fail(h);
    int64_t end = 0;
    if (object->seek(object, 2, 0) == 0 && object->tell(object, &end) == 0) h->size = end;
    return count;
  }
  if (h->error == -1) return 0;
  const auto* in = static_cast<const unsigned char*>(bytes);
  int64_t total = 0;
  while (total < n) {
    if (h->index > h->room) {
      if (IsMemory(h)) {
        // Asks for all remaining bytes at once, so one growth serves the rest of this call.
        if (!GrowMemory(h, static_cast<int64_t>(h->index) + (n - total))) return Fail(h);
      } else if (FlushWyxIO(h) < 0) {
        return total ? total : -1;
      }
    }
    const int64_t avail = static_cast<int64_t>(h->room) - h->index + 1;
    const int64_t k = avail < n - total ? avail : n - total;
    // If a read has just used up a full clean window, there is nothing to flush and this pass
    // copies 0 bytes. It still sets dirty, so the next pass flushes the window and gets an empty
    // one.
    std::memcpy(Window(h) + h->index, in + total, static_cast<size_t>(k));
    h->index += static_cast<int32_t>(k);
    total += k;
    h->dirty = 1;
    if (h->index - 1 > h->last) h->last = h->index - 1;
    if (IsMemory(h) && h->last + 1 > h->size) h->size = h->last + 1;
  }
  // Counts bytes still waiting in the window, because wyxCheckBuf and the range test in wyxSeek
  // rely on size before any flush.
  if (!IsMemory(h) && h->windowOffset + h->last + 1 > h->size) h->size = h->windowOffset + h->last + 1;
  return total;
}

// ----- seeking ------------------------------------------------------------------------------

int64_t wyxSeek(WyxHandle h, int64_t offset, int32_t origin) {
  if (!h) return -1;
  if (h->proc) {
    int64_t where = offset;
    return h->proc(h->procData, kWyxOpSeek, &where, origin);
  }
  if (h->hostStream) {
    auto* object = static_cast<WyxHostStream*>(h->procData);
    int64_t position = -1;
    if (object->seek(object, origin, offset) != 0 || object->tell(object, &position) != 0)
      return Fail(h);
    return position;
  }
  if (h->entryMode) return docSeek(h, offset, origin);
  int64_t target;
  if (origin == 1) {
    // Asking for the position touches neither window nor file, so it also works on ready streams,
    // which cannot seek outside their window.
    if (offset == 0) return Position(h);
    target = Position(h) + offset;
  } else if (origin == 2) {
    if (IsMemory(h)) {
      target = static_cast<int64_t>(h->last) + 1 + offset;
    } else {
      // Pending bytes may lie beyond the file's present end, so they must be written before the
      // end is measured.
      if (FlushWyxIO(h) < 0) return -1;
      if (h->ready || fseeko(h->file, 0, SEEK_END) != 0) return Fail(h);
      target = static_cast<int64_t>(ftello(h->file)) + offset;
    }
  } else if (origin == 0) {
    target = offset;
  } else {
    return Fail(h);
  }
  const bool writable = h->flags != kWyxRead;
  const int64_t size = IsMemory(h) ? static_cast<int64_t>(h->last) + 1 : h->size;
  if (target < 0 || (!writable && target > size)) return Fail(h);
  if (IsMemory(h)) {
    if (target > INT32_MAX - 1) return Fail(h);
    // Only a stream opened for writing grows its block; a read stream's
    // block is the caller's and stays as it is (its end is a valid place).
    if (target > h->room && (!writable || !GrowMemory(h, target))) {
      if (writable || target > size) return Fail(h);
    }
    h->index = static_cast<int32_t>(target);
    return target;
  }
  // One place past last still counts as inside, which lets appending go on without a flush. With
  // windowOffset 4096 and last 99, targets 4096 to 4196 only move index.
  if (target >= h->windowOffset && target <= h->windowOffset + h->last + 1) {
    h->index = static_cast<int32_t>(target - h->windowOffset);
    return target;
  }
  if (FlushWyxIO(h) < 0) return -1;
  if (h->ready) return Fail(h);
  h->windowOffset = target;
  h->index = 0;
  // With last at -1, FillWyxIOBuf computes its start as target + (-1) + 1, which is exactly the
  // target.
  h->last = -1;
  if (FillWyxIOBuf(h) < 0) return -1;
  return target;
}

// ----- closing ------------------------------------------------------------------------------

int32_t wyxClose(WyxHandle h) {
  // The handle is freed whatever the result, so it must not be used or closed again after a -1.
  // That result matters for written files, as the last window is written only here.
  if (!h) return -1;
  int32_t rc = 0;
  if (h->proc) {
    rc = static_cast<int32_t>(h->proc(h->procData, kWyxOpClose, nullptr, 0));
  } else if (h->hostStream) {
    auto* object = static_cast<WyxHostStream*>(h->procData);
    rc = object->close(object);
  } else if (h->file) {
    if (FlushWyxIO(h) < 0) rc = -1;
    if (h->ready) {
      std::fflush(h->file);
    } else if (std::fclose(h->file) != 0) {
      rc = -1;
    }
    GlobalFree(h->buffer);
  }
  // A memory stream leaves the caller's block (its data pointer follows
  // every growth); its length is what wyxSeek(handle, 0, 2) answered.
  FreeHandle(h);
  return rc;
}

// ----- small functions ----------------------------------------------------------------------

int64_t wyxCopy(const char* source, const char* target) {
  char from[4096];
  char to[4096];
  rt_strcpyz(from, sizeof from, source ? source : "");
  rt_strcpyz(to, sizeof to, target ? target : "");
  WyxHandle in = wyxOpen(from, nullptr, kWyxRead);
  if (!in) return -1;
  WyxHandle out = wyxOpen(to, nullptr, kWyxCreate | 1);
  if (!out) {
    wyxClose(in);
    return -1;
  }
  char chunk[4096];
  int64_t read = 0;
  int64_t written = 0;
  for (;;) {
    const int64_t got = wyxRead(in, chunk, sizeof chunk);
    if (got <= 0) break;
    read += got;
    const int64_t put = wyxWrite(out, chunk, got);
    if (put > 0) written += put;
    if (put != got) break;
  }
  wyxClose(in);
  if (wyxClose(out) != 0) return -1;
  return read - written;
}

// Tests the whole length, not what is left after the position: a 100-byte stream standing at 90
// still answers 50 for n = 50.
int64_t wyxCheckBuf(WyxHandle h, int64_t n) {
  if (!h) return 0;
  const int64_t size = IsMemory(h) ? static_cast<int64_t>(h->last) + 1 : h->size;
  return size >= n ? n : 0;
}

// On success the file already exists, empty, because mkstemp creates it to reserve the name;
// removing it is up to the caller. A result of 0 leaves name empty.
int32_t WYXGetTempFileName(const char* near, char* name, size_t size) {
  if (!name || size == 0) return 0;
  name[0] = 0;
  if (WyxFileHook hook = wyxFileHook()) {
    WyxHostStream* object = nullptr;
    char probe[1] = {0};
    if (hook(&object, probe, 0) == 0) {
      if (object) object->close(object);
      return 0;  // the host manages temporary files
    }
  }
  char dir[1024] = {0};
  if (near && *near) {
    rt_strcpyz(dir, sizeof dir, near);
    char* slash = std::strrchr(dir, '/');
    if (slash) {
      // Keeps the slash when it is the only one: "/a/b.txt" gives "/a", "/b.txt" gives "/", and a
      // bare "b.txt" takes the current directory.
      slash[slash == dir ? 1 : 0] = 0;
    } else {
      rt_strcpyz(dir, sizeof dir, ".");
    }
  } else if (!wyxHostTempDir(dir, sizeof dir) || !dir[0]) {
    rt_strcpyz(dir, sizeof dir, "/tmp");
  }
  char templ[1100];
  if (rt_snprintf(templ, sizeof templ, "%s/wyxXXXXXX", dir) >= static_cast<int>(sizeof templ)) return 0;
  const int fd = mkstemp(templ);
  if (fd < 0) return 0;
  close(fd);
  if (std::strlen(templ) >= size) {
    // The name does not fit the caller's buffer, so nobody could find the file again; it is
    // removed here.
    unlink(templ);
    return 0;
  }
  rt_strcpyz(name, static_cast<int64_t>(size), templ);
  return 1;
}

// Unlike fseeko, which answers 0, this returns the new absolute position.
int64_t unxSeek(FILE* file, int64_t offset, int32_t origin) {
  if (!file || origin < 0 || origin > 2) return -1;
  if (fseeko(file, offset, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END) != 0) return -1;
  return ftello(file);
}

// The separators are tried in order and the first kind found decides: "C:\docs\a.b.txt" is cut at
// the backslash, then at its last dot, giving "a.b". A name such as ".profile" becomes empty.
void s_getname(char* out, size_t size, const char* path) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (!path) return;
  const char* start = std::strrchr(path, '\\');
  if (!start) start = std::strrchr(path, '/');
  if (!start) start = std::strrchr(path, ':');
  start = start ? start + 1 : path;
  rt_strcpyz(out, static_cast<int64_t>(size), start);
  if (char* dot = std::strrchr(out, '.')) *dot = 0;
}

// A request for 0 bytes is raised to 1, so the allocator is not asked for an empty block.
void* memalloc(uint64_t n) { return rt_clalloc(static_cast<int64_t>(n ? n : 1)); }

// Takes the address of the pointer so that it can be cleared; a second call on the same variable
// then does nothing.
void if_free(void** pointer) {
  if (pointer && *pointer) {
    rt_free(*pointer);
    *pointer = nullptr;
  }
}
