// The LZW filter: the stream side of the codec in lzw.cpp.
#include <cstring>

#include "streams/ffs_filters.h"
#include "streams/ffs_filters_imp.h"
#include "streams/ffs_imp.h"
#include "streams/lzw.h"

using ffs_detail::Eod;
using ffs_detail::Filt;
using ffs_detail::Self;

namespace {

// Decoded strings go to the end of the filter's window.
int64_t LzwDecodedOutput(void* context, const uint8_t* bytes, int64_t n) {
  FFs* s = static_cast<FFs*>(context);
  int64_t room = (s->Buffer + s->BufferSize) - s->ReadLimit;
  RT_ASSERT(room >= n);
  std::memcpy(s->ReadLimit, bytes, static_cast<size_t>(n));
  s->ReadLimit += n;
  return n;
}

// Encoded bytes go to the target.
int64_t LzwEncodedOutput(void* context, const uint8_t* bytes, int64_t n) {
  return FFsWrite(static_cast<FFs*>(context), bytes, n);
}

FFsLzw* FFsLzw_NewCustom(GcoClass* c, FFs* stream, uint32_t mode, int32_t initialWidth,
                         int32_t maximumWidth, int32_t clearCode, int32_t endCode,
                         int32_t lowBitFirst, int32_t earlyChange) {
  FFsLzwBind_C(c);
  GcoRef<FFsLzw> made(FFsFilterMake<FFsLzw>(c, stream, mode));
  FFsLzw* f = made.get();
  if (!f) return nullptr;
  // The window must take the longest string.
  RT_ASSERT(Self(f)->BufferSize >= static_cast<uint64_t>(kActMaxString));
  if (mode & FFS_READ)
    f->Codec = ActDecInit(LzwDecodedOutput, Self(f), rt_alloc_, rt_free, initialWidth,
                          maximumWidth, clearCode, endCode, lowBitFirst, earlyChange);
  else
    f->Codec = ActEncInit(LzwEncodedOutput, stream, rt_alloc_, rt_free, initialWidth,
                          maximumWidth, clearCode, endCode, lowBitFirst, earlyChange);
  if (!f->Codec) return nullptr;  // the filter goes with `made`
  return made.release();
}

FFsLzw* FFsLzw_New(GcoClass* c, FFs* stream, uint32_t mode, int32_t earlyChange) {
  return FFsLzw_NewCustom(c, stream, mode, 9, 12, 256, 257, 0, earlyChange);
}

// Decodes into [ReadLimit, end of buffer) while a whole string still fits.
void LzwDecodeRun(FFsLzw* self) {
  FFs* s = Self(self);
  FFswEOD* e = Eod(self);
  FFs* src = Filt(self)->File;
  ActState* codec = self->Codec;
  while ((s->Buffer + s->BufferSize) - s->ReadLimit >= kActMaxString) {
    if (!FFS_Refill(src)) {
      // The source ended without an end code: hand out the strings still
      // held by the codec.
      if (!ActDecWaiting(codec) || ActDecIn(codec, nullptr, 0) < 0 || !ActDecWaiting(codec)) {
        e->AtEOD = 1;
        return;
      }
      continue;
    }
    int64_t used = ActDecIn(codec, src->ReadPtr, src->ReadLimit - src->ReadPtr);
    if (used < 0) {
      e->AtEOD = 1;
      return;
    }
    FFsFilter_SetInput(Filt(self), src->ReadPtr + used);
  }
  // An end code right after the data ends them now.
  if (!ActDecWaiting(codec) && FFS_Refill(src)) {
    int64_t skip = ActDecCheckEOD(codec, src->ReadPtr, src->ReadLimit - src->ReadPtr);
    if (skip > 0) {
      FFsFilter_SetInput(Filt(self), src->ReadPtr + skip);
      e->AtEOD = 1;
    }
  }
}

int FFsLzw_FillBuffer(FFsLzw* self) {
  FFs* s = Self(self);
  FFswEOD* e = Eod(self);
  if (self->PendingError) {
    rt_Code code = self->PendingError;
    self->PendingError = nullptr;
    e->AtEOD = 1;
    rt_ThrowException(code, self->PendingMessage, self->PendingFile, self->PendingLine);
  }
  if (e->AtEOD || !self->Codec) return FFS_EndOfData(s);
  s->ReadPtr = s->ReadLimit = s->Buffer;
  rt_TryBlock blk;
  RT_TRY(blk) { LzwDecodeRun(self); }
  RT_CATCH(blk) {
    // Malformed data: what was decoded before goes out first; the error
    // follows at the next refill. Nothing more is decoded.
    e->AtEOD = 1;
    if (s->ReadLimit == s->Buffer) rt_RethrowException(&blk.code);
    self->PendingError = blk.code;
    self->PendingMessage = blk.message;
    self->PendingFile = blk.throwFile;
    self->PendingLine = blk.throwLine;
  }
  if (s->ReadLimit == s->Buffer && e->AtEOD) return FFS_EndOfData(s);
  return 1;
}

int FFsLzw_FlushBuffer(FFsLzw* self) {
  FFs* s = Self(self);
  int64_t n = s->WritePtr - s->Buffer;
  s->WritePtr = s->Buffer;
  if (n == 0) return 0;
  if (self->Codec) ActEncIn(self->Codec, s->Buffer, n);
  return 1;
}

void FFsLzw_Close(FFsLzw* self) {
  FFs* s = Self(self);
  if (s->Closed) return;
  if (ActState* codec = self->Codec) {
    // The codec goes whatever happens below; a failed Close leaves the
    // filter open without it.
    self->Codec = nullptr;
    if (s->Mode & FFS_READ) {
      ActDecEnd(codec);
    } else {
      struct Release {
        ActState* codec;
        ~Release() { ActDecEnd(codec); }
      } release{codec};
      int64_t n = s->WritePtr - s->Buffer;
      s->WritePtr = s->Buffer;
      if (n) ActEncIn(codec, s->Buffer, n);
      release.codec = nullptr;
      ActEncEnd(codec);
    }
  }
  FFsFilter_Close(Filt(self));
}

void FFsLzw_Destroy(FFsLzw* self) {
  if (!Self(self)->Closed) FFs_CloseDroppingErrors(Self(self));
  ActDecEnd(self->Codec);
  self->Codec = nullptr;
  gco::supercall<GenericOp::Destroy>(gFFswEOD, self);
}

}  // namespace

FFS_CLASS_WITH_DATA(FFsLzw, FFsClassData, (FFsClassData{8194}), {
    .instance = {gco::slot<FFsOp::Destroy, FFsLzw_Destroy>(),        // releases the codec
                 gco::slot<FFsOp::Close, FFsLzw_Close>(),            // finishes the codec
                 gco::slot<FFsOp::FillBuffer, FFsLzw_FillBuffer>(),
                 gco::slot<FFsOp::FlushBuffer, FFsLzw_FlushBuffer>()},
    .klass = {gco::slot<FFsLzwCls::New, FFsLzw_New>(),
              gco::slot<FFsLzwCls::NewCustom, FFsLzw_NewCustom>()},
})
