// The DCT filters: the stream side of the libjpeg glue. The glue reads the
// source's window in place (nothing is copied) and writes straight into the
// target's window.
#include "streams/ffs_dct.h"

#include <algorithm>
#include <cstring>

#include "streams/ffs_imp.h"
#include "runtime/gco_options.h"
#include "streams/jpg_glue.h"

namespace {

FFs* Self(FFsJpeg* f) { return gco::Up<FFs>(f); }
FFsFilter* Filt(FFsJpeg* f) { return gco::Up<FFsFilter>(f); }
FFsJpeg* Of(void* context) { return static_cast<FFsJpeg*>(context); }

// ----- glue callbacks on the filter's File ---------------------------------------

const uint8_t* FindStart(void* context, int64_t* length) {
  FFsJpeg* f = Of(context);
  FFs* src = Filt(f)->File;
  *length = 0;
  while (FFS_Refill(src)) {
    auto* p = static_cast<uint8_t*>(
        std::memchr(src->ReadPtr, 0xFF, static_cast<size_t>(src->ReadLimit - src->ReadPtr)));
    if (p) {
      FFsFilter_SetInput(Filt(f), p);  // what came before the image is dropped
      *length = src->ReadLimit - p;
      return p;
    }
    FFsFilter_SetInput(Filt(f), src->ReadLimit);
  }
  return nullptr;
}

const uint8_t* GetInput(void* context, int64_t* length) {
  FFsJpeg* f = Of(context);
  FFs* src = Filt(f)->File;
  *length = 0;
  f->SourceUsed = 1;
  if (src->ReadPtr) FFsFilter_SetInput(Filt(f), src->ReadLimit);
  if (!FFS_Refill(src)) return nullptr;
  *length = src->ReadLimit - src->ReadPtr;
  return src->ReadPtr;
}

void EndInput(void* context, const uint8_t* position) {
  FFsJpeg* f = Of(context);
  FFs* src = Filt(f)->File;
  f->SourceUsed = 1;
  gco::Up<FFswEOD>(f)->AtEOD = 1;
  if (!src->ReadPtr) return;
  FFsFilter_SetInput(Filt(f), position ? const_cast<uint8_t*>(position) : src->ReadLimit);
}

// The source's window as it is now, for the decoder's next call.
const uint8_t* PeekInput(void* context, int64_t* length) {
  FFs* src = Filt(Of(context))->File;
  *length = 0;
  if (!src || src->Closed || !src->ReadPtr) return nullptr;
  *length = src->ReadLimit - src->ReadPtr;
  return src->ReadPtr;
}

// Stores the encoder's position into the target when it lies in the
// target's window; the window was taken from this target at the start of
// the call, so anything else means the target went meanwhile.
void StoreOutput(FFsFilter* f, uint8_t* position) {
  FFs* target = f->File;
  if (!target || !target->WritePtr || position < target->Buffer || position > target->WriteLimit)
    FFS_THROW(kErr_IOError);
  target->WritePtr = position;
}

uint8_t* StartOutput(void* context, int64_t* room) {
  FFs* target = Filt(Of(context))->File;
  if (!target || target->Closed) FFS_THROW(kErr_IOError);
  *room = FFS_MakeRoom(target);
  return target->WritePtr;
}

uint8_t* MoreOutput(void* context, int64_t* room) {
  FFsFilter* f = Filt(Of(context));
  StoreOutput(f, f->File->WriteLimit);  // the whole window is written
  *room = FFS_MakeRoom(f->File);
  return f->File->WritePtr;
}

void EndOutput(void* context, uint8_t* position) { StoreOutput(Filt(Of(context)), position); }

bool Reserve(void* context, int64_t bytes) {
  FFsJpeg* f = Of(context);
  if (!f->Charge || bytes <= 0) return true;
  if (!f->Charge(f->ChargeContext, bytes)) return false;
  f->Charged += bytes;
  return true;
}

// Gives back the working memory granted for the codec just released.
void GiveBack(FFsJpeg* f) {
  const int64_t n = f->Charged;
  f->Charged = 0;
  if (n > 0 && f->Charge) f->Charge(f->ChargeContext, -n);
}

const JpgCallbacks kCallbacks = {rt_alloc_,   rt_free,    FindStart, GetInput, EndInput,
                                 StartOutput, MoreOutput, EndOutput, PeekInput, Reserve};

// ----- the filter --------------------------------------------------------------------

FFsJpeg* FFsJpeg_New(GcoClass* c, FFs* stream, int32_t width, int32_t height, int32_t components,
                     uint32_t mode) {
  FFsJpegBind_C(c);
  GcoRef<FFsJpeg> made(FFsFilterMake<FFsJpeg>(c, stream, mode));
  FFsJpeg* f = made.get();
  if (!f) return nullptr;
  if (mode & FFS_READ)
    f->Glue = JpgDecInit(f, &kCallbacks);
  else
    f->Glue = JpgEncInit(f, &kCallbacks, width, height, components,
                         static_cast<int>(gco::ClassData<FFsJpegClassData>(c)->Quality));
  if (!f->Glue) return nullptr;  // the filter goes with `made`
  return made.release();
}

int FFsJpeg_FactoryInit(GcoClass* c) {
  gco::superclasscall<GenericCls::FactoryInit>(gFFswEOD, c);
  FFsJpegClassData* d = gco::ClassData<FFsJpegClassData>(c);
  // 0 keeps libjpeg's default tables; libjpeg's scale ends at 100.
  const int32_t q = ini_GetInt("JpegOutputQuality", static_cast<int32_t>(d->Quality));
  d->Quality = static_cast<uint32_t>(std::clamp(q, 0, 100));
  return 0;
}

FFsJpeg* FFsJpeg_Cast(GcoClass* c, FFs* stream) { return SafeCast<FFsJpeg>(stream); }

uint32_t FFsJpeg_SetQuality(GcoClass* c, uint32_t quality) {
  FFsJpegClassData* d = gco::ClassData<FFsJpegClassData>(c);
  const uint32_t old = d->Quality;
  d->Quality = quality;
  return old;
}

FFs* FFsJpeg_GetSource(FFsJpeg* self) {
  // Nothing beyond the first window taken: forget the header read so far,
  // so that the source holds the complete JPEG data.
  // (Never while a decoding call of this filter is in progress.)
  if ((Self(self)->Mode & FFS_READ) && self->Glue && !self->SourceUsed && !Self(self)->BusyCount)
    JpgDecReset(self->Glue);
  return Filt(self)->File;
}

int FFsJpeg_GetInfo(FFsJpeg* self, uint32_t* width, uint32_t* height, uint32_t* components) {
  if (!self->Glue || !JpgInfo(self->Glue, width, height, components)) return 0;
  return self->SourceUsed ? -1 : 1;
}

void FFsJpeg_Close(FFsJpeg* self);

int FFsJpeg_FillBuffer(FFsJpeg* self) {
  FFs* s = Self(self);
  FFswEOD* e = gco::Up<FFswEOD>(self);
  if (e->AtEOD || !self->Glue || s->Closed) return FFS_EndOfData(s);
  const int64_t n = JpgDecGetN(self->Glue, s->Buffer, static_cast<int64_t>(s->BufferSize));
  if (n <= 0) {
    FFsJpeg_Close(self);
    return FFS_EndOfData(s);
  }
  FFS_SetWindow(s, s->Buffer, s->Buffer + n);
  // The image is complete: finish now, so the source is left after it; the
  // window stays readable.
  if (JpgDecAtEOD(self->Glue)) FFsJpeg_Close(self);
  return 1;
}

int FFsJpeg_FlushBuffer(FFsJpeg* self) {
  FFs* s = Self(self);
  const int64_t n = s->WritePtr - s->Buffer;
  s->WritePtr = s->Buffer;
  if (n == 0) return 0;
  if (self->Glue) JpgEncInN(self->Glue, s->Buffer, n);
  return 1;
}

// The encoder holds the target's write window while it runs, so only Close
// flushes the target.
int FFsJpeg_Flush(FFsJpeg* self) {
  if (Self(self)->Mode & FFS_WRITE) return FFs_Flush(Self(self));
  return FFswEOD_Flush(gco::Up<FFswEOD>(self));
}

void FFsJpeg_Close(FFsJpeg* self) {
  FFs* s = Self(self);
  if (s->Closed || !self->Glue) return;
  JpgState* glue = self->Glue;
  if (s->Mode & FFS_WRITE) {
    // Errors of the last rows and of finishing are dropped: Close
    // releases the encoder in any case.
    rt_TryBlock blk;
    RT_TRY(blk) { FFsJpeg_FlushBuffer(self); }
    RT_CATCH(blk) {}
    self->Glue = nullptr;
    RT_TRY(blk) {
      JpgEncEnd(glue);
      FFsFlush(Filt(self)->File);
    }
    RT_CATCH(blk) {}
    GiveBack(self);
    FFsFilter_Close(Filt(self));
    return;
  }
  self->Glue = nullptr;
  gco::Up<FFswEOD>(self)->AtEOD = 1;
  FFs* src = Filt(self)->File;
  // Finishing reads up to the end-of-image marker; its errors are dropped.
  rt_TryBlock blk;
  RT_TRY(blk) {
    if (src->ReadPtr)
      JpgDecEnd(glue);
    else
      JpgDecAbort(glue);
  }
  RT_CATCH(blk) {}
  GiveBack(self);
  // Closed, but the window stays readable (the buffer goes with Destroy).
  if (GCO_GetUseCount(src) == 1) FFsClose(src);
  s->Closed = 1;
}

void FFsJpeg_Destroy(FFsJpeg* self) {
  if (!Self(self)->Closed) FFs_CloseDroppingErrors(Self(self));
  if (JpgState* glue = self->Glue) {
    self->Glue = nullptr;
    if (Self(self)->Mode & FFS_WRITE)
      JpgEncAbort(glue);
    else
      JpgDecAbort(glue);
  }
  GiveBack(self);
  gco::supercall<GenericOp::Destroy>(gFFswEOD, self);
}

}  // namespace

FFS_CLASS_WITH_DATA(FFsJpeg, FFsJpegClassData, (FFsJpegClassData{{1024}, 75}), {
    .instance = {gco::slot<FFsOp::Destroy, FFsJpeg_Destroy>(),          // releases the glue
                 gco::slot<FFsOp::GetSource, FFsJpeg_GetSource>(),      // resets an unused decoder
                 gco::slot<FFsOp::Close, FFsJpeg_Close>(),              // finishes the codec
                 gco::slot<FFsOp::Flush, FFsJpeg_Flush>(),              // keeps the target's window
                 gco::slot<FFsOp::FillBuffer, FFsJpeg_FillBuffer>(),    // decodes rows
                 gco::slot<FFsOp::FlushBuffer, FFsJpeg_FlushBuffer>(),  // encodes rows
                 gco::slot<FFsJpegOp::GetInfo, FFsJpeg_GetInfo>()},
    .klass = {gco::slot<GenericCls::FactoryInit, FFsJpeg_FactoryInit>(),
              gco::slot<FFsJpegCls::New, FFsJpeg_New>(),
              gco::slot<FFsJpegCls::Cast, FFsJpeg_Cast>(),
              gco::slot<FFsJpegCls::SetQuality, FFsJpeg_SetQuality>()},
})
