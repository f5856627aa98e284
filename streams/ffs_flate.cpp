// The Flate filter over zlib: inflate when reading, deflate when writing.
//
// zlib allocates through the runtime allocator. Nothing may leave a zlib
// callback by throwing, so the allocation callback catches whatever the
// allocator raises (a fatal failure under a failure guard, or an error of
// an out-of-memory handler), answers null to zlib and leaves the fault in
// gZFault; the caller of zlib raises it again once zlib has returned.
#include <climits>
#include <cstring>

#include "streams/ffs_filters.h"
#include "streams/ffs_filters_imp.h"
#include "streams/ffs_imp.h"

using ffs_detail::Eod;
using ffs_detail::Filt;
using ffs_detail::Self;

static_assert(std::is_trivially_copyable_v<z_stream>);

namespace {

struct ZFault {
  int kind;  // 0 none, 1 an error (code), 2 a fatal failure
  rt_Code code;
  const char* message;
  const char* file;
  int32_t line;
};
ZFault gZFault;

voidpf ZAlloc(voidpf, uInt items, uInt size) noexcept {
  voidpf block = Z_NULL;
  try {
    rt_TryBlock blk;
    RT_TRY(blk) { block = rt_allocX_(items, size, __FILE__, __LINE__); }
    RT_CATCH(blk) {
      if (!gZFault.kind) gZFault = {1, blk.code, blk.message, blk.throwFile, blk.throwLine};
    }
  } catch (const rt_Failure& f) {
    if (!gZFault.kind) gZFault = {2, nullptr, f.message, f.file, f.line};
  } catch (...) {
    if (!gZFault.kind) gZFault = {2, nullptr, "zlib: allocation failed", __FILE__, __LINE__};
  }
  return block;
}

void ZFree(voidpf, voidpf block) noexcept { rt_free(block); }

// Raises a fault met inside a zlib callback; called after every zlib call
// that may allocate.
void ZRaise() {
  if (!gZFault.kind) return;
  ZFault f = gZFault;
  gZFault = {};
  if (f.kind == 1) rt_ThrowException(f.code, f.message, f.file, f.line);
  rt_Failure_Exit(f.message, f.file, f.line);
}

inline uInt Clamp(int64_t n) { return n > UINT_MAX ? UINT_MAX : static_cast<uInt>(n); }

void ZEnd(FFsFlate* self) {
  if (!self->Started) return;
  self->Started = 0;
  if (Self(self)->Mode & FFS_READ)
    inflateEnd(&self->FStr);
  else
    deflateEnd(&self->FStr);
}

FFsFlate* MakeFlate(GcoClass* c, FFs* stream, uint32_t mode, bool raw) {
  FFsFlateBind_C(c);
  RT_ASSERT(mode == FFS_READ || mode == FFS_WRITE);
  GcoRef<FFsFlate> made(FFsFilterMake<FFsFlate>(c, stream, mode));
  FFsFlate* f = made.get();
  if (!f) return nullptr;
  z_stream& z = f->FStr;
  z.zalloc = ZAlloc;
  z.zfree = ZFree;
  z.opaque = Z_NULL;
  int r;
  if (mode == FFS_READ)
    r = raw ? inflateInit2(&z, -15) : inflateInit(&z);
  else
    r = raw ? deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY)
            : deflateInit(&z, Z_DEFAULT_COMPRESSION);
  ZRaise();
  if (r != Z_OK) return nullptr;
  f->Started = 1;
  f->Raw = raw ? 1 : 0;
  return made.release();
}

FFsFlate* FFsFlate_New(GcoClass* c, FFs* stream, uint32_t mode) {
  return MakeFlate(c, stream, mode, false);
}

FFsFlate* FFsFlate_NewRaw(GcoClass* c, FFs* stream, uint32_t mode) {
  return MakeFlate(c, stream, mode, true);
}

int FFsFlate_FillBuffer(FFsFlate* self) {
  FFs* s = Self(self);
  FFswEOD* e = Eod(self);
  if (e->AtEOD || !self->Started) return FFS_EndOfData(s);
  z_stream& z = self->FStr;
  FFs* src = Filt(self)->File;
  z.next_out = s->Buffer;
  z.avail_out = Clamp(static_cast<int64_t>(s->BufferSize));
  for (;;) {
    bool have = FFS_Refill(src);
    z.next_in = have ? src->ReadPtr : Z_NULL;
    z.avail_in = have ? Clamp(src->ReadLimit - src->ReadPtr) : 0;
    int r = inflate(&z, Z_NO_FLUSH);
    if (have) FFsFilter_SetInput(Filt(self), z.next_in);  // untaken bytes stay in the source
    z.next_in = Z_NULL;
    z.avail_in = 0;
    ZRaise();
    if (r == Z_OK) {
      if (z.avail_out == 0) break;  // the buffer is full
      continue;                     // more input wanted
    }
    if (r == Z_BUF_ERROR && z.avail_out == 0) break;
    // The stream's end, a preset dictionary (not supported: the data end
    // there), corrupt data, or no more progress at the end of the source:
    // what was produced is delivered and the data end.
    e->AtEOD = 1;
    if (r == Z_STREAM_END || r == Z_NEED_DICT || r == Z_DATA_ERROR || r == Z_BUF_ERROR) break;
    if (r == Z_MEM_ERROR) FFS_THROW(kErr_OutOfMemory);
    FFS_THROW(kErr_DataError);
  }
  if (z.next_out == s->Buffer) {
    e->AtEOD = 1;  // a refill that produced nothing ends the data
    return FFS_EndOfData(s);
  }
  return FFS_SetWindow(s, s->Buffer, z.next_out);
}

// Deflates [Buffer, WritePtr) into the target.
int FFsFlate_FlushBuffer(FFsFlate* self) {
  FFs* s = Self(self);
  int64_t n = s->WritePtr - s->Buffer;
  s->WritePtr = s->Buffer;
  if (n == 0) return 0;
  FFs* target = Filt(self)->File;
  if (!self->Started || !target) return 1;  // after a failed Close: nowhere to go
  z_stream& z = self->FStr;
  z.next_in = s->Buffer;
  z.avail_in = static_cast<uInt>(n);
  while (z.avail_in > 0) {
    int64_t room = FFS_MakeRoom(target);
    z.next_out = target->WritePtr;
    z.avail_out = Clamp(room);
    int r = deflate(&z, Z_NO_FLUSH);
    FFsFilter_SetOutput(Filt(self), z.next_out);
    ZRaise();
    if (r != Z_OK && r != Z_BUF_ERROR) {
      z.next_in = Z_NULL;
      z.avail_in = 0;
      FFS_THROW(kErr_IOError);
    }
  }
  z.next_in = Z_NULL;
  z.next_out = Z_NULL;
  z.avail_out = 0;
  return 1;
}

void FFsFlate_Close(FFsFlate* self) {
  FFs* s = Self(self);
  if (s->Closed) return;
  if (self->Started) {
    // zlib's state goes whatever happens; a failed Close leaves the filter
    // open without it.
    struct End {
      FFsFlate* f;
      ~End() { ZEnd(f); }
    } end{self};
    if ((s->Mode & FFS_WRITE) && Filt(self)->File) {
      FFsFlate_FlushBuffer(self);
      z_stream& z = self->FStr;
      FFs* target = Filt(self)->File;
      for (;;) {
        int64_t room = FFS_MakeRoom(target);
        z.next_out = target->WritePtr;
        z.avail_out = Clamp(room);
        int r = deflate(&z, Z_FINISH);
        FFsFilter_SetOutput(Filt(self), z.next_out);
        ZRaise();
        if (r == Z_STREAM_END) break;
        if (r != Z_OK) FFS_THROW(kErr_IOError);
      }
    }
  }
  FFsFilter_Close(Filt(self));
}

void FFsFlate_Destroy(FFsFlate* self) {
  if (!Self(self)->Closed) FFs_CloseDroppingErrors(Self(self));
  ZEnd(self);
  gco::supercall<GenericOp::Destroy>(gFFswEOD, self);
}

// An independent decoder at the same place: over a clone of the source,
// with a copy of the window and of the decompressor's state.
Generic* FFsFlate_Clone(FFsFlate* self) {
  FFs* s = Self(self);
  if (s->Closed || s->Mode != FFS_READ || !s->ReadPtr || !self->Started) return nullptr;
  FFs* file = Filt(self)->File;
  if (!file) return nullptr;
  GcoRef<FFs> source(FFsClone(file));
  if (!source) return nullptr;
  GcoRef<FFsFlate> copy(FFsFilterMake<FFsFlate>(GCO_ClassOf(gco::AsGeneric(self)), source.get(),
                                                FFS_READ, nullptr, s->BufferSize));
  FFs* c = Self(copy.get());
  std::memcpy(c->Buffer, s->Buffer, static_cast<size_t>(s->BufferSize));
  c->ReadPtr = c->Buffer + (s->ReadPtr - s->Buffer);
  c->ReadLimit = c->Buffer + (s->ReadLimit - s->Buffer);
  Eod(copy.get())->AtEOD = Eod(self)->AtEOD;
  copy->Raw = self->Raw;
  int r = inflateCopy(&copy->FStr, &self->FStr);
  ZRaise();
  if (r != Z_OK) return nullptr;
  copy->FStr.zalloc = ZAlloc;
  copy->FStr.zfree = ZFree;
  copy->FStr.opaque = Z_NULL;
  copy->Started = 1;
  return gco::AsGeneric(copy.release());
}

}  // namespace

FFS_CLASS(FFsFlate, {
    .instance = {gco::slot<FFsOp::Destroy, FFsFlate_Destroy>(),  // ends zlib's state
                 gco::slot<FFsOp::Clone, FFsFlate_Clone>(),      // decoders over clonable sources
                 gco::slot<FFsOp::Close, FFsFlate_Close>(),      // finishes the deflate data
                 gco::slot<FFsOp::FillBuffer, FFsFlate_FillBuffer>(),
                 gco::slot<FFsOp::FlushBuffer, FFsFlate_FlushBuffer>()},
    .klass = {gco::slot<FFsFlateCls::New, FFsFlate_New>(),
              gco::slot<FFsFlateCls::NewRaw, FFsFlate_NewRaw>()},
})
