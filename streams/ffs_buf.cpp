// Memory streams: FFsBuf (a reader over bytes or a growable writer),
// FFsBufCSA (a reader over a list of strings) and FFsRsd (the
// ReusableStreamDecode filter).
#include <cstring>

#include "streams/ffs.h"
#include "streams/ffs_imp.h"

namespace {

// The write bit in Mode alone tells the two roles apart. MakeReader and MakeWriter set it, so one
// object can turn from writer to reader and back during its life.
bool IsWriter(const FFsBuf* b) { return (b->super.Mode & FFS_WRITE) != 0; }

// A reader has no write window: writes reach FlushBuffer, which refuses them.
void MakeReader(FFsBuf* b, uint64_t size) {
  FFs* s = &b->super;
  s->Mode = FFS_READ | FFS_RANDOM;
  s->ReadPtr = s->Buffer;
  s->ReadLimit = s->Buffer + size;
  s->WritePtr = s->WriteLimit = s->Buffer;
}

// Starts an empty writer over the block already held: earlier content is forgotten, capacity
// stays. While writing, ReadLimit marks the end of the content and lags behind WritePtr until a
// method such as Seek or GetData brings it up to date.
void MakeWriter(FFsBuf* b) {
  FFs* s = &b->super;
  s->Mode = FFS_WRITE | FFS_RANDOM;
  s->ReadPtr = s->ReadLimit = s->WritePtr = s->Buffer;
  s->WriteLimit = s->Buffer + s->BufferSize;
}

void FFsBuf_Close(FFsBuf* self) { self->super.Closed = 1; }

// Reallocates the block and rebuilds every pointer into it. Only a block with Allocated set may
// come here, and the new size must still hold everything up to both ReadLimit and WritePtr.
void FFsBuf_Resize(FFsBuf* self, uint64_t size) {
  FFs* s = &self->super;
  RT_ASSERT(self->Allocated);
  if (size > kFFsBufMaxSize) FFS_THROW(kErr_OutOfMemory);
  // An empty buffer keeps one byte, which is why FFsBuf_Reset compares with 1 and FFsBuf_GetData
  // leaves a one-byte block alone.
  if (size == 0) size = 1;
  uint8_t* t = s->Buffer;
  if (!(s->ReadLimit - t <= (ptrdiff_t)size))
    RT_FAIL("assert: self->ReadLimit - t <= (ptrdiff_t)size");
  if (!(s->WritePtr - t <= (ptrdiff_t)size))
    RT_FAIL("assert: self->WritePtr - t <= (ptrdiff_t)size");
  // Positions are saved as offsets because the old pointers are useless once rt_realloc has moved
  // the block.
  ptrdiff_t readEnd = s->ReadLimit - t;
  ptrdiff_t writeAt = s->WritePtr - t;
  auto* block = static_cast<uint8_t*>(rt_realloc(t, static_cast<int64_t>(size)));
  s->Buffer = block;
  s->BufferSize = size;
  s->WritePtr = block + writeAt;
  // Bytes written past the old end become content: with a read end of 10 and a write position of
  // 25, the new end is 25.
  s->ReadLimit = block + (readEnd < writeAt ? writeAt : readEnd);
  // The read position is not carried over; it restarts at the front of the block.
  s->ReadPtr = block;
  s->WriteLimit = IsWriter(self) ? block + size : block;
}

void FFsBuf_ResetSlot(FFsBuf* self) { FFsBuf_Reset(self); }

// Moves to the target clamped to 0..size and answers 1, or 0 if clamping was needed; the position
// changes in both cases. With size 10 and position 4, an offset of 3 from the current position
// gives 7 and answers 1, while 9 stops at 10 and answers 0.
int FFsBuf_Seek(FFsBuf* self, int64_t offset, int origin) {
  FFs* s = &self->super;
  bool writer = IsWriter(self);
  uint8_t* end = s->ReadLimit;
  // The end of the written bytes must be recorded before WritePtr moves back, or this seek would
  // lose track of the tail.
  if (writer) {
    if (s->WritePtr > end) end = s->WritePtr;
    s->ReadLimit = end;
  }
  int64_t size = end - s->Buffer;
  // A writer's position is its write position (what Tell reports).
  int64_t current = writer ? s->WritePtr - s->Buffer : (s->ReadPtr ? s->ReadPtr - s->Buffer : size);
  int64_t target = 0;
  bool overflow = false;
  switch (origin) {
    case FFS_BEGIN:
      target = offset;
      break;
    case FFS_CURRENT:
      overflow = __builtin_add_overflow(current, offset, &target);
      break;
    case FFS_END:
      overflow = __builtin_add_overflow(size, offset, &target);
      break;
    default:
      RT_FAIL("assert: 0");
  }
  // An overflowing sum is replaced by a value just outside the range on the side the offset points
  // to, so the clamping below handles it like an ordinary miss.
  if (overflow) target = offset < 0 ? -1 : size + 1;
  uint8_t* p;
  int answer = 1;
  if (target < 0) {
    p = s->Buffer;
    answer = 0;
  } else if (target > size) {
    p = end;
    answer = 0;
  } else {
    p = s->Buffer + target;
  }
  s->ReadPtr = p;
  if (writer) s->WritePtr = p;
  return answer;
}

int64_t FFsBuf_Tell(FFsBuf* self) {
  FFs* s = &self->super;
  if (IsWriter(self)) return s->WritePtr - s->Buffer;
  // A null ReadPtr counts as standing at the end of the data, as it does in Seek and GetData.
  return (s->ReadPtr ? s->ReadPtr : s->ReadLimit) - s->Buffer;
}

int64_t FFsBuf_GetSize(FFsBuf* self) {
  FFs* s = &self->super;
  if (IsWriter(self) && s->WritePtr > s->Buffer) s->ReadLimit = s->WritePtr;
  return s->ReadLimit - s->Buffer;
}

// A reader's window covers its whole content from the start, so a request for more means that
// everything has been read.
int FFsBuf_FillBuffer(FFsBuf* self) { return FFS_EndOfData(self); }

// Grows the block by half when less than an eighth of it is free, and by
// at least 64 bytes, so that even a tiny trimmed block gains room.
int FFsBuf_FlushBuffer(FFsBuf* self) {
  // Nothing leaves the buffer here: flushing a memory writer only makes room, and WritePtr keeps
  // its offset. Pointers into the block taken earlier may be stale afterwards.
  FFs* s = &self->super;
  if (!IsWriter(self)) FFS_THROW(kErr_IOError);
  if (!(s->WritePtr >= s->Buffer && s->WritePtr <= s->WriteLimit))
    RT_FAIL("assert: self->WritePtr >= self->Buffer && self->WritePtr <= self->WriteLimit");
  if (s->WriteLimit != s->Buffer + s->BufferSize)
    RT_FAIL("assert: self->WriteLimit == self->Buffer + self->BufferSize");
  uint64_t size = s->BufferSize;
  uint64_t free = static_cast<uint64_t>(s->WriteLimit - s->WritePtr);
  if (free == 0 || free * 8 < size) {
    // With a size of 1024 and 100 bytes free, 800 is below 1024 and the block grows to 1536; with
    // 128 free it stays. A full one-byte block would get 1 from the formula, so the minimum raises
    // it to 65.
    uint64_t grown = size * 3 / 2;
    if (grown < size + 64) grown = size + 64;
    FFsBufResize(self, grown);
  }
  return 1;
}

// Drops the content but keeps the block for reuse. Borrowed bytes are refused, since a writer must
// be able to overwrite and resize its block.
void FFsBuf_ResetForWrite(FFsBuf* self) {
  RT_ASSERT(self->Allocated);
  MakeWriter(self);
}

// Hands out the stream's own block, not a copy, so the pointer holds only until the next resize.
// Either out parameter may be null.
uint8_t* FFsBuf_GetData(FFsBuf* self, int64_t* length, int64_t* position) {
  FFs* s = &self->super;
  if (IsWriter(self)) {
    if (s->WritePtr > s->Buffer) s->ReadLimit = s->WritePtr;
    uint64_t used = static_cast<uint64_t>(s->ReadLimit - s->Buffer);
    // Trimming may move the block, so it has to precede the pointer arithmetic below. A writer
    // with 300 bytes in a 1024-byte block is left with exactly 300, and its next flush grows the
    // block again.
    if (self->Trim && self->Allocated && s->BufferSize > used && s->BufferSize > 1)
      FFsBufResize(self, used);
  }
  int64_t size = s->ReadLimit - s->Buffer;
  if (length) *length = size;
  if (position) *position = s->ReadPtr ? s->ReadPtr - s->Buffer : size;
  return s->Buffer;
}

// Governs only whether GetData and Reset give spare room back; FlushBuffer grows the block
// whatever the flag says.
void FFsBuf_SetGrowable(FFsBuf* self, uint32_t flag) { self->Trim = flag; }

FFsBuf* FFsBuf_New(GcoClass* c, const void* data, uint64_t size) {
  return FFsBuf_NewWith(c, 0, data, size);
}
FFsBuf* FFsBuf_NewWithSlot(GcoClass* c, uint32_t owns, const void* data, uint64_t size) {
  return FFsBuf_NewWith(c, owns, data, size);
}
FFsBuf* FFsBuf_NewOwned(GcoClass* c, void* data, uint64_t size) {
  return FFsBuf_NewWith(c, 1, data, size);
}
// Both writer constructors yield a resizable block; they differ only in the OwnsBuffer flag.
FFsBuf* FFsBuf_NewWriter(GcoClass* c) { return FFsBuf_NewWith(c, 0, nullptr, 0); }
FFsBuf* FFsBuf_NewOwnedWriter(GcoClass* c) { return FFsBuf_NewWith(c, 1, nullptr, 0); }

// The object itself is placed in the caller's memory, which must hold at least an FFsBuf, and it
// reads directly from buf.
FFsBuf* FFsBuf_NewInPlace(GcoClass* c, void* memory, uint64_t memorySize, const void* buf,
                          uint64_t size) {
  RT_ASSERT(buf);
  RT_ASSERT(memory && memorySize >= sizeof(FFsBuf));
  FFsBufBind_C(c);
  auto* b = reinterpret_cast<FFsBuf*>(
      FFs_NewInMemory(c, memory, static_cast<int64_t>(memorySize), const_cast<void*>(buf), size));
  b->Trim = 1;
  MakeReader(b, size);
  return b;
}

// ----- FFsBufCSA ---------------------------------------------------------------------------

int FFsBufCSA_FillBuffer(FFsBufCSA* self) {
  FFs* s = &self->super.super;
  // The list ends at its first null pointer.
  if (!s->ReadPtr || !self->Next || !*self->Next) return FFS_EndOfData(s);
  const char* text = *self->Next++;
  uint64_t n = std::strlen(text);
  // The window points straight at the caller's string, so the strings must outlive the stream.
  s->Buffer = reinterpret_cast<uint8_t*>(const_cast<char*>(text));
  s->BufferSize = n;
  s->WritePtr = s->WriteLimit = s->Buffer;
  return FFS_SetWindow(s, s->Buffer, s->Buffer + n);
}

// The window covers one string at a time, so the inherited versions would answer for the current
// string instead of the whole list.
int FFsBufCSA_Seek(FFsBufCSA*, int64_t, int) { FFS_THROW(kErr_AbstractMethod); }
int64_t FFsBufCSA_GetSize(FFsBufCSA*) { FFS_THROW(kErr_AbstractMethod); }
int64_t FFsBufCSA_Tell(FFsBufCSA*) { return -1; }

// For "ab", "cd", null the first window is "ab" and Next already points at "cd", which the first
// refill takes. A null or empty list yields no object.
FFsBufCSA* FFsBufCSA_New(GcoClass* c, const char* const* strings) {
  if (!strings || !strings[0]) return nullptr;
  FFsBufCSABind_C(c);
  auto* b = reinterpret_cast<FFsBufCSA*>(FFsBuf_NewWith(c, 0, strings[0], std::strlen(strings[0])));
  // Takes away the FFS_RANDOM bit that MakeReader set, as this stream cannot seek.
  b->super.super.Mode = FFS_READ;
  b->Next = strings + 1;
  return b;
}

// ----- FFsRsd --------------------------------------------------------------------------------

void FFsRsd_Destroy(FFsRsd* self) {
  if (self->Release) GCO_Discard(self->Source);
  self->Source = nullptr;
  FFs_Destroy(&self->super.super);
}

// The first call turns the filled writer into a reader. On later calls FFsBuf_Reset returns at
// once, so the rewind has to be done here.
void FFsRsd_Reset(FFsRsd* self) {
  FFsBuf_Reset(&self->super);
  FFs* s = &self->super.super;
  s->ReadPtr = s->WritePtr = s->Buffer;
}

// Copies the whole source into memory during construction, which is what lets the data be read
// repeatedly. A null source gives an empty stream.
FFsRsd* FFsRsd_New(GcoClass* c, FFs* source, uint32_t mode, int32_t param1, int32_t param2,
                   uint32_t release) {
  RT_ASSERT(mode == FFS_READ);
  FFsRsdBind_C(c);
  GcoRef<FFsRsd> r(reinterpret_cast<FFsRsd*>(FFsBuf_NewWith(c, 1, nullptr, 0)));
  r->Source = source;
  r->Param1 = param1;
  r->Param2 = param2;
  if (source) FFsCopyTo(source, &r->super.super);
  FFsReset(r.get());
  // Set only after the copy and the reset have succeeded, because Destroy discards the source when
  // this flag is on.
  r->Release = release;
  return r.release();
}

}  // namespace

// The data pointer picks the role: bytes make a reader over them, null makes a writer.
FFsBuf* FFsBuf_NewWith(GcoClass* c, uint32_t owns, const void* data, uint64_t size) {
  FFsBufBind_C(c);
  FFsBuf* b;
  if (data) {
    b = reinterpret_cast<FFsBuf*>(FFs_NewWithBuffer(c, const_cast<void*>(data), size));
    b->super.OwnsBuffer = owns ? 1 : 0;
    // Bytes that are merely borrowed must never reach rt_realloc; this flag is what FFsBuf_Resize
    // checks.
    b->Allocated = owns ? 1 : 0;
    MakeReader(b, size);
  } else {
    b = reinterpret_cast<FFsBuf*>(FFs_NewWithBuffer(c, nullptr, size));
    b->super.OwnsBuffer = owns ? 1 : 0;
    b->Allocated = 1;
    MakeWriter(b);
  }
  b->Trim = 1;
  return b;
}

void FFsBuf_Reset(FFsBuf* self) {
  // Resetting a reader changes nothing, not even its position.
  if (!IsWriter(self)) return;
  FFs* s = &self->super;
  uint64_t used = static_cast<uint64_t>(s->WritePtr - s->Buffer);
  // The content now ends at the write position. This must come before the shrink, since Resize
  // fails when ReadLimit lies beyond the new size.
  s->ReadLimit = s->WritePtr;
  if (self->Trim && s->BufferSize != (used ? used : 1)) FFsBufResize(self, used);
  // Comes last because the resize may have moved Buffer, from which all reader pointers are set.
  MakeReader(self, used);
}

FFsBuf* FFsBuf_NewFromFFs(FFs* s) {
  // The reference holds the new buffer until release(), so it is not leaked if the copy throws.
  GcoRef<FFsBuf> b(FFsBuf_NewWith(FFsBufBind(), 1, nullptr, 0));
  FFsCopyTo(s, &b->super);
  FFsReset(b.get());
  return b.release();
}

FFsBuf* FFsBuf_NewSomeFromFFs(FFs* s, int64_t n) {
  GcoRef<FFsBuf> b(FFsBuf_NewWith(FFsBufBind(), 1, nullptr, 0));
  // A count of zero or less copies nothing and yields an empty reader.
  if (n > 0) FFS_CopyBytesTo(s, n, &b->super);
  FFsReset(b.get());
  return b.release();
}

GCO_CLASS_IMPL_(FFsBuf, gco::ClassOf<FFsBuf::Super>::handle, FFsClassData, (FFsClassData{1024}),
                kClassUncountedCallerMemory,
                {
                    .instance =
                        {
                            gco::slot<FFsOp::Close, FFsBuf_Close>(),      // the block stays
                            gco::slot<FFsOp::Reset, FFsBuf_ResetSlot>(),  // writer -> reader
                            gco::slot<FFsOp::Seek, FFsBuf_Seek>(),
                            gco::slot<FFsOp::Tell, FFsBuf_Tell>(),
                            gco::slot<FFsOp::GetSize, FFsBuf_GetSize>(),
                            gco::slot<FFsOp::FillBuffer, FFsBuf_FillBuffer>(),    // no more data
                            gco::slot<FFsOp::FlushBuffer, FFsBuf_FlushBuffer>(),  // grows
                            gco::slot<FFsBufOp::ResetForWrite, FFsBuf_ResetForWrite>(),
                            gco::slot<FFsBufOp::GetData, FFsBuf_GetData>(),
                            gco::slot<FFsBufOp::Resize, FFsBuf_Resize>(),
                            gco::slot<FFsBufOp::SetGrowable, FFsBuf_SetGrowable>(),
                        },
                    .klass = {gco::slot<FFsBufCls::New, FFsBuf_New>(),
                              gco::slot<FFsBufCls::NewWith, FFsBuf_NewWithSlot>(),
                              gco::slot<FFsBufCls::NewOwned, FFsBuf_NewOwned>(),
                              gco::slot<FFsBufCls::NewWriter, FFsBuf_NewWriter>(),
                              gco::slot<FFsBufCls::NewOwnedWriter, FFsBuf_NewOwnedWriter>(),
                              gco::slot<FFsBufCls::NewInPlace, FFsBuf_NewInPlace>()},
                })

FFS_CLASS(FFsBufCSA,
          {
              .instance = {gco::slot<FFsOp::FillBuffer, FFsBufCSA_FillBuffer>(),  // the next string
                           gco::slot<FFsOp::Seek, FFsBufCSA_Seek>(),              // not seekable
                           gco::slot<FFsOp::Tell, FFsBufCSA_Tell>(),
                           gco::slot<FFsOp::GetSize, FFsBufCSA_GetSize>()},
              .klass = {gco::slot<FFsBufCSACls::New, FFsBufCSA_New>()},
          })

FFS_CLASS(FFsRsd,
          {
              .instance = {gco::slot<FFsOp::Destroy, FFsRsd_Destroy>(),  // releases the source
                           gco::slot<FFsOp::Reset, FFsRsd_Reset>()},  // read again from the start
              .klass = {gco::slot<FFsRsdCls::New, FFsRsd_New>()},
          })
