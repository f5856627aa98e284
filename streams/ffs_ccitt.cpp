// The CCITTFax filters: the stream side of the codec in ccitt_codec.cpp.
#include <cstring>

#include "streams/ccitt.h"
#include "streams/ffs_imp.h"

namespace {

FFs* Self(FFsCcitt* f) { return gco::Up<FFs>(f); }
FFswEOD* Eod(FFsCcitt* f) { return gco::Up<FFswEOD>(f); }
FFsFilter* Filt(FFsCcitt* f) { return gco::Up<FFsFilter>(f); }

void* ZeroedBlock(int64_t size, const char* file, int32_t line) {
  return rt_clalloc_(size, file, line);
}

// Decoded rows go to the end of the filter's window while they fit.
int TakeRow(void* context, const uint8_t* row, int64_t n) {
  FFs* s = static_cast<FFs*>(context);
  if ((s->Buffer + s->BufferSize) - s->ReadLimit < n) return 0;
  std::memcpy(s->ReadLimit, row, static_cast<size_t>(n));
  s->ReadLimit += n;
  return 1;
}

// Encoded bytes go to the target.
void WriteOut(void* context, const uint8_t* bytes, int64_t n) {
  FFsWrite(static_cast<FFs*>(context), bytes, n);
}

void Complement(uint8_t* p, uint8_t* end) {
  for (; p < end; ++p) *p = static_cast<uint8_t>(~*p);
}

FFsCcitt* FFsCcitt_New(GcoClass* c, FFs* stream, CcittParams* params, uint32_t mode) {
  FFsCcittBind_C(c);
  RT_ASSERT(params);
  if (params->Columns == 0) params->Columns = 1728;
  if (params->Columns < 0 || params->Rows < 0) FFS_THROW(kErr_RangeCheck);
  if (params->Columns > kCitMaxColumns) FFS_THROW(kErr_LimitCheck);
  const int64_t rowBytes = (int64_t{params->Columns} + 7) / 8;
  GcoRef<FFsCcitt> made(
      FFsFilterMake<FFsCcitt>(c, stream, mode, nullptr, static_cast<uint64_t>(2 * rowBytes)));
  FFsCcitt* f = made.get();
  if (!f) return nullptr;
  f->Params = *params;
  f->BlackIs1 = params->BlackIs1 != 0;
  if (mode & FFS_READ)
    f->Decoder = CitDecInit(TakeRow, Self(f), ZeroedBlock, rt_free, params->K, params->EndOfLine,
                            params->EndOfBlock, params->EncodedByteAlign, params->Columns,
                            params->Rows);
  else
    f->Encoder = CitEncInit(WriteOut, stream, ZeroedBlock, rt_free, params->K,
                            params->Uncompressed, params->EndOfLine, params->EndOfBlock,
                            params->EncodedByteAlign, params->Columns);
  if (!f->Decoder && !f->Encoder) return nullptr;  // the filter goes with `made`
  return made.release();
}

FFsCcitt* FFsCcitt_Cast(GcoClass* c, FFs* stream) { return SafeCast<FFsCcitt>(stream); }

const CcittParams* FFsCcitt_Params(FFsCcitt* self) { return &self->Params; }

int FFsCcitt_FillBuffer(FFsCcitt* self) {
  FFs* s = Self(self);
  FFswEOD* e = Eod(self);
  FFs* src = Filt(self)->File;
  CitDecoder* d = self->Decoder;
  if (e->AtEOD || !d) return FFS_EndOfData(s);
  s->ReadPtr = s->ReadLimit = s->Buffer;
  while (s->ReadLimit == s->Buffer) {
    if (CitDecCheckEOD(d, nullptr, 0, nullptr)) {
      e->AtEOD = 1;
      break;
    }
    if (!FFS_Refill(src)) {
      // The input ended. The codec may still hold more rows than the
      // window takes (the refused row, the rows coded in the bits it has
      // read ahead, a last partial row): the data end only once it has
      // none left; otherwise the next refill drains it further.
      CitDecIn(d, nullptr, 0);
      if (s->ReadLimit == s->Buffer || CitDecCheckEOD(d, nullptr, 0, nullptr)) e->AtEOD = 1;
      break;
    }
    const int64_t used = CitDecIn(d, src->ReadPtr, src->ReadLimit - src->ReadPtr);
    if (used < 0) {
      e->AtEOD = 1;
      break;
    }
    FFsFilter_SetInput(Filt(self), src->ReadPtr + used);
  }
  if (s->ReadLimit == s->Buffer) return FFS_EndOfData(s);
  // An end-of-block pattern right after the rows ends the data now, leaving
  // the source after it.
  if (!e->AtEOD) {
    const bool window = src->ReadPtr && src->ReadPtr < src->ReadLimit;
    int64_t skip = 0;
    if (CitDecCheckEOD(d, window ? src->ReadPtr : nullptr,
                       window ? src->ReadLimit - src->ReadPtr : 0, &skip)) {
      if (window) FFsFilter_SetInput(Filt(self), src->ReadPtr + skip);
      e->AtEOD = 1;
    }
  }
  if (self->BlackIs1) Complement(s->ReadPtr, s->ReadLimit);
  return 1;
}

int FFsCcitt_FlushBuffer(FFsCcitt* self) {
  FFs* s = Self(self);
  RT_ASSERT(s->WritePtr >= s->Buffer && s->WritePtr <= s->Buffer + s->BufferSize);
  const int64_t n = s->WritePtr - s->Buffer;
  s->WritePtr = s->Buffer;
  if (n == 0) return 0;
  if (self->BlackIs1) Complement(s->Buffer, s->Buffer + n);
  if (self->Encoder) CitEncIn(self->Encoder, s->Buffer, n);
  return 1;
}

void FFsCcitt_Close(FFsCcitt* self) {
  FFs* s = Self(self);
  if (s->Closed) return;
  if (CitEncoder* enc = self->Encoder) {
    // The codec goes whatever happens below.
    struct Release {
      FFsCcitt* self;
      ~Release() {
        if (!self) return;  // only when the flush below failed
        CitEncFree(self->Encoder);
        self->Encoder = nullptr;
      }
    } release{self};
    FFsCcitt_FlushBuffer(self);
    release.self = nullptr;
    self->Encoder = nullptr;
    CitEncEnd(enc);
  } else if (self->Decoder) {
    struct Release {
      FFsCcitt* self;
      ~Release() {
        CitDecEnd(self->Decoder);
        self->Decoder = nullptr;
      }
    } release{self};
    // Reading the rest leaves the source right after the encoded data.
    if (self->Params.EndOfBlock || self->Params.Rows == 0) FFswEOD_Flush(Eod(self));
  }
  FFsFilter_Close(Filt(self));
}

void FFsCcitt_Destroy(FFsCcitt* self) {
  if (!Self(self)->Closed) FFs_CloseDroppingErrors(Self(self));
  CitDecEnd(self->Decoder);
  self->Decoder = nullptr;
  CitEncFree(self->Encoder);
  self->Encoder = nullptr;
  gco::supercall<GenericOp::Destroy>(gFFswEOD, self);
}

}  // namespace

FFS_CLASS(FFsCcitt, {
    .instance = {gco::slot<FFsOp::Destroy, FFsCcitt_Destroy>(),          // releases the codec
                 gco::slot<FFsOp::Close, FFsCcitt_Close>(),              // finishes the codec
                 gco::slot<FFsOp::FillBuffer, FFsCcitt_FillBuffer>(),    // decodes rows
                 gco::slot<FFsOp::FlushBuffer, FFsCcitt_FlushBuffer>(),  // encodes rows
                 gco::slot<FFsCcittOp::Params, FFsCcitt_Params>()},
    .klass = {gco::slot<FFsCcittCls::New, FFsCcitt_New>(),
              gco::slot<FFsCcittCls::Cast, FFsCcitt_Cast>()},
})
