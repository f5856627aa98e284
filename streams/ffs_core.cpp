// The stream base class FFs, the filter bases FFsFilter and FFswEOD, the
// stream error class and the free functions that work on any stream.
#include <cstdarg>
#include <cstring>
#include <vector>

#include "streams/ffs.h"
#include "streams/ffs_imp.h"
#include "runtime/rt_format.h"
#include "runtime/rt_string.h"

// ----- class data and construction ------------------------------------------------

uint32_t FFs_DefaultBufferSize(GcoClass* c) {
  if (c && c->classObjectSize >= sizeof(gco::ClassWith<FFsClassData>)) {
    uint32_t size = gco::ClassData<FFsClassData>(c)->defaultBufferSize;
    if (size) return size;
  }
  return 1024;
}

FFs* FFs_NewInMemory(GcoClass* c, void* memory, int64_t memorySize, void* buffer, uint64_t size) {
  FFsBind_C(c);
  if (!buffer && size == 0) size = FFs_DefaultBufferSize(c);
  if (!buffer && size > kFFsMaxBufferSize) FFS_THROW(kErr_LimitCheck);
  FFs* s = GenericAlloc<FFs>(c, memory, memory ? memorySize : 0);
  if (!s) return nullptr;
  if (buffer) {
    s->Buffer = static_cast<uint8_t*>(buffer);
    s->OwnsBuffer = 0;
  } else {
    s->Buffer = static_cast<uint8_t*>(rt_alloc(static_cast<int64_t>(size)));
    s->OwnsBuffer = 1;
  }
  s->BufferSize = size;
  s->ReadPtr = s->ReadLimit = s->WritePtr = s->Buffer;
  s->WriteLimit = s->Buffer + size;
  return s;
}

FFs* FFs_NewWithBuffer(GcoClass* c, void* buffer, uint64_t size) {
  return FFs_NewInMemory(c, nullptr, 0, buffer, size);
}

void FFs_CloseDroppingErrors(FFs* s) {
  rt_TryBlock blk;
  RT_TRY(blk) { FFsClose(s); }
  RT_CATCH(blk) {
    // Deliberately dropped: the stream is being released and nobody is
    // left to receive the error. An explicit Close reports it.
  }
}

// ----- busy streams -----------------------------------------------------------------

namespace {
// Call-outs nest only through the C++ stack, so the depth is balanced at
// the end of every conversion (unwinding included).
uint32_t gCalloutDepth = 0;
}  // namespace

uint32_t FFsCalloutDepth() { return gCalloutDepth; }

FFsCallout::FFsCallout() {
  // A call-out depth beyond 16 bits would wrap the busy marks; the
  // interpreter's execution stack bounds the nesting far below it.
  if (gCalloutDepth >= 0xFFFF) FFS_THROW(kErr_LimitCheck);
  ++gCalloutDepth;
}

FFsCallout::~FFsCallout() { --gCalloutDepth; }

void FFS_BusyError() { FFS_THROW_MSG(kErr_IOError, "stream in use by an operation in progress"); }

bool FFS_IsBusyChain(FFs* s) {
  // Chains are short (the filter operator bounds them); the walk is
  // bounded all the same.
  for (int32_t k = 0; s && k < 1024; ++k, s = FFsGetSource(s))
    if (FFS_IsBusy(s)) return true;
  return false;
}

// ----- the window helpers -----------------------------------------------------------

bool FFS_RefillSlow(FFs* s) {
  for (;;) {
    if (!s->ReadPtr) return false;
    if (s->ReadPtr < s->ReadLimit) return true;
    if (!FFsFillBuffer(s)) return false;
    RT_ASSERT(!s->ReadPtr || s->ReadPtr <= s->ReadLimit);
  }
}

int FFS_GetByteSlow(FFs* s) { return FFS_RefillSlow(s) ? *s->ReadPtr++ : -1; }

int64_t FFS_MakeRoomSlow(FFs* s) {
  // A filter's target closed under it takes nothing (see PutOut).
  if (s->Closed) FFS_THROW(kErr_IOError);
  if (!(s->Mode & FFS_WRITE)) FFS_THROW(kErr_IOError);
  if (!s->WritePtr || s->WritePtr >= s->WriteLimit) FFsFlushBuffer(s);
  RT_ASSERT(s->WritePtr && s->WritePtr < s->WriteLimit);
  return s->WriteLimit - s->WritePtr;
}

void FFS_PutByteSlow(FFs* s, uint8_t byte) {
  FFS_MakeRoomSlow(s);
  *s->WritePtr++ = byte;
}

// ----- FFs ------------------------------------------------------------------------------

void FFs_Close(FFs* self) {
  if (self->Closed) return;
  self->Closed = 1;
  if (self->OwnsBuffer && self->Buffer) rt_free(self->Buffer);
  if (self->OwnsBuffer) {
    self->Buffer = nullptr;
    self->BufferSize = 0;
    self->OwnsBuffer = 0;
  }
  self->ReadPtr = self->ReadLimit = self->WritePtr = self->WriteLimit = nullptr;
}

void FFs_Destroy(FFs* self) {
  if (!self->Closed) FFs_CloseDroppingErrors(self);
  // A Close that failed part-way still leaves the stream released.
  if (!self->Closed) FFs_Close(self);
  if (self->OwnsBuffer && self->Buffer) rt_free(self->Buffer);
  self->Buffer = nullptr;
  self->OwnsBuffer = 0;
  Generic_Destroy(&self->super);
}

namespace {

// The last use closes the stream before any Destroy override runs, so that
// a subclass's Close still finds every field it needs.
int32_t FFs_Discard(FFs* self) {
  if (self->super.useCount == 1 && !self->Closed) FFs_CloseDroppingErrors(self);
  return gco::supercall<GenericOp::Discard>(gGeneric, self);
}

FFs* FFs_GetBase(FFs* self) { return self; }

FFs* FFs_SetBase(FFs*, FFs*) { RT_FAIL("Can't SetBase on FFsBase"); }

FFs* FFs_GetSource(FFs*) { return nullptr; }

int FFs_IsOpen(FFs* self) { return self->Closed ? 0 : 1; }

int64_t FFs_ReadUntil(FFs* self, void* buffer, int64_t n, const uint8_t* stops, int32_t stopCount,
                      int32_t* stopByte) {
  if (stopByte) *stopByte = -1;
  if (stopCount == 0) return FFsRead(self, buffer, n);
  bool isStop[256] = {};
  int64_t count = stopCount < 0 ? -static_cast<int64_t>(stopCount) : stopCount;
  for (int64_t i = 0; i < count; ++i) isStop[stops[i]] = true;
  if (stopCount < 0)
    for (int b = 128; b <= 159; ++b) isStop[b] = true;
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t got = 0;
  while (got < n && FFS_Refill(self)) {
    uint8_t* p = self->ReadPtr;
    uint8_t* end = self->ReadLimit;
    if (end - p > n - got) end = p + (n - got);
    while (p < end && !isStop[*p]) *out++ = *p++;
    got += p - self->ReadPtr;
    self->ReadPtr = p;
    if (p < end) {
      if (stopByte) *stopByte = *p;
      return got;
    }
  }
  return got;
}

int64_t FFs_WriteString(FFs* self, const char* text) {
  if (!text) return 0;
  return FFsWrite(self, text, static_cast<int64_t>(std::strlen(text)));
}

int64_t FFs_CopyTo(FFs* self, FFs* destination) {
  int64_t total = 0;
  while (FFS_Refill(self)) {
    uint8_t* p = self->ReadPtr;
    uint8_t* limit = self->ReadLimit;
    total += FFsWrite(destination, p, limit - p);
    RT_ASSERT(self->ReadPtr && limit >= self->Buffer && limit <= self->ReadLimit);
    self->ReadPtr = limit;
  }
  return total;
}

void FFs_Reset(FFs*) {}

int FFs_Seek(FFs*, int64_t, int) { FFS_THROW(kErr_AbstractMethod); }

int64_t FFs_Tell(FFs*) { return -1; }

}  // namespace

int64_t FFs_Read(FFs* self, void* buffer, int64_t n) {
  if (n <= 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t got = 0;
  while (got < n && FFS_Refill(self)) {
    int64_t k = self->ReadLimit - self->ReadPtr;
    if (k > n - got) k = n - got;
    std::memcpy(out + got, self->ReadPtr, static_cast<size_t>(k));
    self->ReadPtr += k;
    got += k;
  }
  return got;
}

int64_t FFs_Write(FFs* self, const void* bytes, int64_t n) {
  RT_ASSERT(!self->Closed);
  if (n <= 0) return 0;
  // A reader's buffer holds data (perhaps a caller's): it is never written.
  if (!(self->Mode & FFS_WRITE)) FFS_THROW(kErr_IOError);
  auto* in = static_cast<const uint8_t*>(bytes);
  int64_t left = n;
  while (left > 0) {
    int64_t room = self->WritePtr ? self->WriteLimit - self->WritePtr : 0;
    if (room > 0) {
      int64_t k = room < left ? room : left;
      std::memcpy(self->WritePtr, in, static_cast<size_t>(k));
      self->WritePtr += k;
      in += k;
      left -= k;
    }
    if (!self->WritePtr || self->WritePtr >= self->WriteLimit) {
      FFsFlushBuffer(self);
      RT_ASSERT(self->WritePtr && self->WritePtr < self->WriteLimit);
    }
  }
  return n;
}

int FFs_Flush(FFs* self) {
  if ((self->Mode & FFS_WRITE) && self->WritePtr && self->WritePtr != self->Buffer)
    FFsFlushBuffer(self);
  return 0;
}

Generic* FFs_Clone(FFs* self) {
  if (self->Closed || !self->ReadPtr || !FFS_IsSeekableRead(self)) return nullptr;
  return gco::AsGeneric(FFsTapNew(self));
}

int64_t FFs_GetSize(FFs* self) {
  if (self->Closed || !FFS_IsSeekableRead(self)) FFS_THROW(kErr_AbstractMethod);
  int64_t position = FFsTell(self);
  if (position == -1) FFS_THROW(kErr_AbstractMethod);
  if (!FFsSeek(self, 0, FFS_END)) return -1;
  int64_t size = FFsTell(self);
  FFsSeek(self, position, FFS_BEGIN);
  return size;
}

namespace {

FFs* FFs_NewWithBufferSlot(GcoClass* c, void* buffer, uint64_t size) {
  return FFs_NewWithBuffer(c, buffer, size);
}

// When the FFs class itself is unbound the process-wide search path goes.
void FFs_FactoryDone(GcoClass* c) {
  if (c == gFFs) FFS_ClearSearchPaths();
}

}  // namespace

// ----- FFsFilter ----------------------------------------------------------------------------

FFsFilter* FFsFilter_NewWithBuffer(GcoClass* c, FFs* source, uint32_t mode, void* buffer,
                                   uint64_t size) {
  FFsFilterBind_C(c);
  auto* f = reinterpret_cast<FFsFilter*>(FFs_NewWithBuffer(c, buffer, size));
  if (!f) return nullptr;
  f->super.Mode = mode;
  f->File = source;
  if (source) GCO_Use(source);
  return f;
}

void FFsFilter_Destroy(FFsFilter* self) {
  if (!self->super.Closed) FFs_CloseDroppingErrors(&self->super);
  GCO_DisPtr(&self->File);
  FFs_Destroy(&self->super);
}

void FFsFilter_Close(FFsFilter* self) {
  if (self->super.Closed) return;
  if (self->super.Mode & FFS_WRITE) FFsFlush(&self->super);
  if (self->File && GCO_GetUseCount(self->File) == 1) FFsClose(self->File);
  FFs_Close(&self->super);
}

int FFsFilter_Flush(FFsFilter* self) {
  FFs_Flush(&self->super);
  return self->File ? FFsFlush(self->File) : 0;
}

int64_t FFsFilter_Tell(FFsFilter* self) {
  if (!self->File) return -1;
  int64_t t = FFsTell(self->File);
  if (t < 0) return -1;
  FFs* s = &self->super;
  if (s->Mode & FFS_WRITE) return t + (s->WritePtr ? s->WritePtr - s->Buffer : 0);
  return t - (s->ReadPtr ? s->ReadLimit - s->ReadPtr : 0);
}

namespace {

Generic* FFsFilter_Clone(FFsFilter*) { return nullptr; }

FFs* FFsFilter_GetBase(FFsFilter* self) {
  return self->File ? FFsGetBase(self->File) : &self->super;
}

FFs* FFsFilter_SetBase(FFsFilter* self, FFs* newBase) {
  RT_ASSERT(self->File);
  if (FFsGetBase(self->File) == self->File) {
    FFs* old = self->File;
    self->File = newBase;
    return old;
  }
  return FFsSetBase(self->File, newBase);
}

FFs* FFsFilter_GetSource(FFsFilter* self) { return self->File; }

FFsFilter* FFsFilter_New(GcoClass* c, FFs* source, uint32_t mode) {
  return FFsFilter_NewWithBuffer(c, source, mode, nullptr, 0);
}

FFsFilter* FFsFilter_NewWithBufferSlot(GcoClass* c, FFs* source, uint32_t mode, void* buffer,
                                       uint64_t size) {
  return FFsFilter_NewWithBuffer(c, source, mode, buffer, size);
}

}  // namespace

// ----- FFswEOD -------------------------------------------------------------------------------

int FFswEOD_Flush(FFswEOD* self) {
  FFs* s = &self->super.super;
  if ((s->Mode & FFS_READ) && !(s->Mode & FFS_WRITE)) {
    while (s->ReadPtr) {
      s->ReadPtr = s->ReadLimit;
      if (!FFsFillBuffer(s)) break;
    }
    return 0;
  }
  return FFsFilter_Flush(&self->super);
}

// ----- free functions ------------------------------------------------------------------------

int64_t FFS_ReadLine(FFs* s, char* buffer, int64_t size) {
  int64_t length = 0;
  int64_t stored = 0;
  bool any = false;
  for (;;) {
    int c = FFS_GetByte(s);
    if (c < 0) break;
    any = true;
    if (c == '\n') break;
    if (c == '\r') {
      if (FFS_PeekByte(s) == '\n') ++s->ReadPtr;
      break;
    }
    if (stored < size - 1) buffer[stored++] = static_cast<char>(c);
    ++length;
  }
  if (size > 0) buffer[stored] = '\0';
  return any ? length : -1;
}

int FFS_ReadUntilString(FFs* stream, const void* s, int64_t length) {
  RT_ASSERT(s && length > 0);
  auto* str = static_cast<const uint8_t*>(s);
  // The classic prefix function: on a mismatch after j matched bytes, the
  // longest proper prefix of the string that is also a suffix of those j
  // bytes is still matched, so no byte is read twice.
  std::vector<int64_t> fail(static_cast<size_t>(length), 0);
  for (int64_t i = 1, k = 0; i < length; ++i) {
    while (k > 0 && str[i] != str[k]) k = fail[static_cast<size_t>(k - 1)];
    if (str[i] == str[k]) ++k;
    fail[static_cast<size_t>(i)] = k;
  }
  int64_t j = 0;
  for (;;) {
    int c = FFS_GetByte(stream);
    if (c < 0) return 0;
    while (j > 0 && c != str[j]) j = fail[static_cast<size_t>(j - 1)];
    if (c == str[j] && ++j == length) return 1;
  }
}

int64_t FFS_CopyBytesTo(FFs* s, int64_t n, FFs* destination) {
  int64_t copied = 0;
  while (copied < n && FFS_Refill(s)) {
    int64_t k = s->ReadLimit - s->ReadPtr;
    if (k > n - copied) k = n - copied;
    uint8_t* p = s->ReadPtr;
    s->ReadPtr += k;
    int64_t w = FFsWrite(destination, p, k);
    if (w == 0) break;
    copied += k;
  }
  return copied >= n ? n : copied;
}

int FFS_vprintf(FFs* ffs, const char* format, va_list args) {
  RT_ASSERT(ffs);
  va_list measure;
  va_copy(measure, args);
  int length = rt_vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) return length;
  char stackText[2048];
  char* text = stackText;
  if (length + 1 > static_cast<int>(sizeof stackText))
    text = static_cast<char*>(rt_allocX(length + 1, 1));
  struct Release {
    char* p;
    char* stack;
    ~Release() {
      if (p != stack) rt_free(p);
    }
  } release{text, stackText};
  rt_vsnprintf(text, length + 1, format, args);
  FFsWriteString(ffs, text);
  return length;
}

int FFS_printf(FFs* s, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = FFS_vprintf(s, format, args);
  va_end(args);
  return length;
}

void FFS_printd(FFs* s, const char* format, int decimals, double value) {
  char text[64];
  rt_double2str(decimals < 0 ? 4 : decimals, text, sizeof text, value);
  if (format)
    FFS_printf(s, format, text);
  else
    FFsWriteString(s, text);
}

uint8_t* FFS_AsData(FFs* s, int64_t* length) {
  GcoRef<FFs> source(s);
  GcoRef<FFsBuf> writer(FFsBufNewWriter());
  // The writer never frees its block; keep it released if copying fails.
  struct BlockGuard {
    FFsBuf* w;
    bool taken = false;
    ~BlockGuard() {
      if (!taken && w->super.Buffer) rt_free(w->super.Buffer);
    }
  } guard{writer.get()};
  FFsCopyTo(s, &writer->super);
  static const uint8_t kNuls[2] = {0, 0};
  FFsWrite(writer.get(), kNuls, 2);
  int64_t size = 0;
  uint8_t* block = FFsBufGetData(writer.get(), &size, nullptr);
  guard.taken = true;
  if (length) *length = size - 2;
  return block;
}

// ----- class definitions -----------------------------------------------------------------------

namespace {
ErrorPair gFFsErrorPairs[kErr_Count] = RT_STANDARD_ERROR_PAIRS;
}  // namespace

GCO_ERROR_CLASS(FFsError, gFFsErrorPairs)

FFS_CLASS(FFs,
          {
              .instance =
                  {
                      gco::slot<FFsOp::Destroy, FFs_Destroy>(),      // close, free an owned buffer
                      gco::slot<GenericOp::Discard, FFs_Discard>(),  // the last use closes first
                      gco::slot<FFsOp::Clone, FFs_Clone>(),      // a tap from the current position
                      gco::slot<FFsOp::GetBase, FFs_GetBase>(),  // itself
                      gco::slot<FFsOp::SetBase, FFs_SetBase>(),  // fatal: no base to replace
                      gco::slot<FFsOp::GetSource, FFs_GetSource>(),  // null
                      gco::slot<FFsOp::Read, FFs_Read>(),            // through the read window
                      gco::slot<FFsOp::Write, FFs_Write>(),          // through the write window
                      gco::slot<FFsOp::Close, FFs_Close>(),  // mark closed, free, clear windows
                      gco::slot<FFsOp::IsOpen, FFs_IsOpen>(),
                      gco::slot<FFsOp::ReadUntil, FFs_ReadUntil>(),
                      gco::slot<FFsOp::WriteString, FFs_WriteString>(),
                      gco::slot<FFsOp::CopyTo, FFs_CopyTo>(),    // window by window
                      gco::slot<FFsOp::Flush, FFs_Flush>(),      // FlushBuffer when holding data
                      gco::slot<FFsOp::Reset, FFs_Reset>(),      // nothing
                      gco::slot<FFsOp::Seek, FFs_Seek>(),        // AbstractMethod
                      gco::slot<FFsOp::Tell, FFs_Tell>(),        // -1
                      gco::slot<FFsOp::GetSize, FFs_GetSize>(),  // through Tell and Seek
                      // FillBuffer and FlushBuffer: abstract
                  },
              .klass = {gco::slot<FFsCls::FactoryDone, FFs_FactoryDone>(),
                        gco::slot<FFsCls::NewWithBuffer, FFs_NewWithBufferSlot>()},
          })

FFS_CLASS(FFsFilter,
          {
              .instance =
                  {
                      gco::slot<FFsOp::Destroy, FFsFilter_Destroy>(),  // close, drop File
                      gco::slot<FFsOp::Clone, FFsFilter_Clone>(),      // null
                      gco::slot<FFsOp::GetBase, FFsFilter_GetBase>(),  // File's base
                      gco::slot<FFsOp::SetBase, FFsFilter_SetBase>(),
                      gco::slot<FFsOp::GetSource, FFsFilter_GetSource>(),  // File
                      gco::slot<FFsOp::Close, FFsFilter_Close>(),  // flush, close a File held alone
                      gco::slot<FFsOp::Flush, FFsFilter_Flush>(),  // own window, then File
                      gco::slot<FFsOp::Tell, FFsFilter_Tell>(),    // File's Tell, corrected
                  },
              .klass = {gco::slot<FFsFilterCls::New, FFsFilter_New>(),
                        gco::slot<FFsFilterCls::NewWithBuffer, FFsFilter_NewWithBufferSlot>()},
          })

FFS_CLASS(FFswEOD,
          {
              .instance = {gco::slot<FFsOp::Flush, FFswEOD_Flush>()},  // a reader drops the rest
              .klass = {},
          })
