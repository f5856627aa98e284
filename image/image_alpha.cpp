// Alpha, stencil and colour-transform sources.
#include "image/image_alpha.h"

#include <algorithm>
#include <cstring>

#include "geometry/gxe.h"
#include "image/image_imp.h"

using image_detail::ReadFully;

namespace {

// Truncates rather than rounds: 0.5 with max 255 gives 127. Writing the test as !(v > 0) sends a
// NaN to 0 together with zero and negative values, and anything from 1 up gives exactly max, so
// the result stays in the sample range.
inline uint32_t Scaled(double v, uint32_t max) {
  if (!(v > 0)) return 0;
  if (v >= 1) return max;
  return static_cast<uint32_t>(max * v);
}
// 16-bit samples are stored high byte first whatever the host's order: bytes 0x12 0x34 read as
// 0x1234.
inline uint32_t Get16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
inline void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// The constructors call this before they allocate, so a record that does not fit raises with no
// half-built filter to release.
void Require(bool condition) {
  if (!condition) GXE_THROW(kGxe_RangeCheck);
}
bool SameSize(const ImageInfo* a, const ImageInfo* b) {
  return a->Width == b->Width && a->Height == b->Height;
}
// The row loops address these samples as whole bytes, so packed depths such as 4 bits would be
// misread.
bool Depth8or16(const ImageInfo* i) { return i->BitsPerComponent == 8 || i->BitsPerComponent == 16; }

// The row-filter set-up with the record replaced by `record`.
template <class T>
T* MakeWithRecord(GcoClass* c, ImageSource* source, const ImageInfo& record) {
  ImageInfo checked = record;
  ImageFixRowBytes(&checked);
  auto* self = GenericAlloc<T>(c);
  ImageSourceRow* row = gco::Up<ImageSourceRow>(self);
  // The order matters: Init ties the row to its source, the output's record then replaces the one
  // in the object, and Fix must see that final record, not the source's component count and depth.
  ImageSourceRow_Init(row, source);
  *ImageInfoOf(self) = checked;
  ImageSourceRow_Fix(row);
  return self;
}

// ----- two colours for a one-bit image -----------------------------------------------------------

ImageFromMono* ImageFromMono_New(GcoClass* c, ImageSource* source, const ImageInfo* info,
                                 const double* set, const double* clear) {
  ImageFromMonoBind_C(c);
  RT_ASSERT(source && info && set && clear);
  const ImageInfo* s = ImageGetInfo(source);
  Image_CheckInfo(s);
  Image_CheckInfo(info);
  const int32_t n = info->NComponents;
  // ConvertRow picks single bits and writes one byte per component, hence 1 bit in and 8 bits out.
  // It walks the source row by the output width, so the sizes must agree.
  Require(s->BitsPerComponent == 1 && s->NComponents == 1 && info->BitsPerComponent == 8 &&
          (n == 3 || n == 4 || n == 5) && SameSize(s, info));
  auto* self = MakeWithRecord<ImageFromMono>(c, source, *info);
  for (int32_t k = 0; k < n; ++k) {
    self->Set[k] = static_cast<uint8_t>(Scaled(set[k], 255));
    self->Clear[k] = static_cast<uint8_t>(Scaled(clear[k], 255));
  }
  return self;
}

void ImageFromMono_ConvertRow(ImageFromMono* self, uint8_t* dst) {
  const ImageInfo* info = ImageInfoOf(self);
  const int32_t n = info->NComponents;
  const uint8_t* src = self->super.RowBuffer;
  // Bits are taken from the high end of each byte: pixel 10 lies in byte 1 and is shifted down by
  // 7 - 2 = 5.
  for (int64_t x = 0; x < info->Width; ++x, dst += n)
    std::memcpy(dst, (src[x >> 3] >> (7 - (x & 7))) & 1 ? self->Set : self->Clear,
                static_cast<size_t>(n));
}

// ----- soft stencils ---------------------------------------------------------------------------

ImageFromSoftStencil* ImageFromSoftStencil_New(GcoClass* c, ImageSource* source,
                                               const ImageInfo* info, const double* colour) {
  ImageFromSoftStencilBind_C(c);
  RT_ASSERT(source && info && colour);
  const ImageInfo* s = ImageGetInfo(source);
  Image_CheckInfo(s);
  Image_CheckInfo(info);
  // The last component is the alpha, so two is the least that leaves a colour. Equal depths let
  // the stencil sample be written out as alpha unchanged.
  Require(s->NComponents == 1 && Depth8or16(s) && info->BitsPerComponent == s->BitsPerComponent &&
          info->NComponents >= 2 && SameSize(s, info));
  auto* self = MakeWithRecord<ImageFromSoftStencil>(c, source, *info);
  const uint32_t max = s->BitsPerComponent == 16 ? 65535 : 255;
  // Stops one short of the component count: colour supplies n - 1 values and none for the alpha.
  for (int32_t k = 0; k + 1 < info->NComponents; ++k) self->Colour[k] = Scaled(colour[k], max);
  return self;
}

void ImageFromSoftStencil_ConvertRow(ImageFromSoftStencil* self, uint8_t* dst) {
  const ImageInfo* info = ImageInfoOf(self);
  const int32_t n = info->NComponents;
  const uint8_t* src = self->super.RowBuffer;
  const bool wide = info->BitsPerComponent == 16;
  for (int64_t x = 0; x < info->Width; ++x) {
    if (!wide) {
      const uint32_t s = src[x];
      // Adding 255 before the shift keeps both ends exact: 255 x 255 gives 65280 >> 8 = 255, and a
      // stencil of 0 gives 0. Colour 127 under stencil 128 gives (255 + 16256) >> 8 = 64. The
      // 16-bit branch does the same with 65535 and a shift of 16.
      for (int32_t k = 0; k + 1 < n; ++k) *dst++ = static_cast<uint8_t>((255 + self->Colour[k] * s) >> 8);
      *dst++ = static_cast<uint8_t>(s);
    } else {
      const uint64_t s = Get16(src + 2 * x);
      for (int32_t k = 0; k + 1 < n; ++k, dst += 2)
        Put16(dst, static_cast<uint32_t>((65535 + self->Colour[k] * s) >> 16));
      Put16(dst, static_cast<uint32_t>(s));
      dst += 2;
    }
  }
}

// ----- constant alpha --------------------------------------------------------------------------

ImageAlphaFromImage* ImageAlphaFromImage_New(GcoClass* c, ImageSource* source, const ImageInfo* info,
                                             double alpha) {
  ImageAlphaFromImageBind_C(c);
  RT_ASSERT(source != nullptr);
  const ImageInfo* s = ImageGetInfo(source);
  Image_CheckInfo(s);
  // The strict limit leaves room for the alpha component added below.
  Require(Depth8or16(s) && s->NComponents < MAX_COLOR_COMPONENTS);
  // info is optional and serves only as a check. The filter's record is built from the source's
  // either way, so other fields of info have no effect.
  if (info)
    Require(info->BitsPerComponent == s->BitsPerComponent &&
            info->NComponents == s->NComponents + 1 && SameSize(s, info));
  ImageInfo record = *s;
  record.NComponents = s->NComponents + 1;
  // A row size copied from the source would describe pixels without the alpha, so it is cleared
  // before MakeWithRecord passes the record to ImageFixRowBytes.
  record.BytesPerRow = 0;
  auto* self = MakeWithRecord<ImageAlphaFromImage>(c, source, record);
  self->Alpha = Scaled(alpha, s->BitsPerComponent == 16 ? 65535 : 255);
  return self;
}

void ImageAlphaFromImage_ConvertRow(ImageAlphaFromImage* self, uint8_t* dst) {
  const ImageInfo* info = ImageInfoOf(self);
  const int32_t colours = info->NComponents - 1;
  const uint8_t* src = self->super.RowBuffer;
  const uint64_t a = self->Alpha;
  if (info->BitsPerComponent == 8) {
    // Full alpha copies the sample, which the formula would yield too. Otherwise alpha 127 turns
    // sample 200 into (25400 + 255) >> 8 = 100.
    for (int64_t x = 0; x < info->Width; ++x) {
      for (int32_t k = 0; k < colours; ++k, ++src)
        *dst++ = a == 255 ? *src : static_cast<uint8_t>((*src * a + 255) >> 8);
      *dst++ = static_cast<uint8_t>(a);
    }
    return;
  }
  for (int64_t x = 0; x < info->Width; ++x) {
    for (int32_t k = 0; k < colours; ++k, src += 2, dst += 2)
      Put16(dst, a == 65535 ? Get16(src) : static_cast<uint32_t>((Get16(src) * a + 65535) >> 16));
    Put16(dst, static_cast<uint32_t>(a));
    dst += 2;
  }
}

// ----- alpha from a mask -----------------------------------------------------------------------

ImageAlphaFromExplicit* ImageAlphaFromExplicit_New(GcoClass* c, ImageSource* source,
                                                   ImageSource* mask, const ImageInfo* info,
                                                   const uint8_t* transfer) {
  ImageAlphaFromExplicitBind_C(c);
  RT_ASSERT(source && mask && info);
  const ImageInfo* s = ImageGetInfo(source);
  const ImageInfo* m = ImageGetInfo(mask);
  Image_CheckInfo(s);
  Image_CheckInfo(m);
  Image_CheckInfo(info);
  // The mask's depth is independent of the source's, as ConvertRow widens mask values itself. Its
  // size must match because MaskRow is indexed by the output's x.
  Require(Depth8or16(s) && (m->BitsPerComponent == 1 || m->BitsPerComponent == 8) &&
          m->NComponents == 1 && info->BitsPerComponent == s->BitsPerComponent &&
          info->NComponents == s->NComponents + 1 && SameSize(s, info) && SameSize(m, info));
  auto* self = MakeWithRecord<ImageAlphaFromExplicit>(c, source, *info);
  // No further use is taken here: the caller's use passes to the filter, and Destroy gives it
  // back.
  self->Mask = mask;
  self->MaskRow = static_cast<uint8_t*>(rt_clalloc(IMAGE_DATABYTES_PERROW(m)));
  if (transfer) {
    std::memcpy(self->Transfer, transfer, sizeof self->Transfer);
    self->HasTransfer = 1;
  }
  return self;
}

void ImageAlphaFromExplicit_ConvertRow(ImageAlphaFromExplicit* self, uint8_t* dst) {
  const ImageInfo* info = ImageInfoOf(self);
  const ImageInfo* m = ImageGetInfo(self->Mask);
  const int64_t md = IMAGE_DATABYTES_PERROW(m);
  // Each call consumes the next mask row, so rows must be converted once each and in order, or
  // mask and colours drift apart.
  if (self->MaskEnded || ReadFully(self->Mask, self->MaskRow, 1, md) != 1) {
    // A mask that has ended counts as all 0.
    self->MaskEnded = 1;
    // This also wipes whatever a short read left behind. All 0 means opaque in a 1-bit mask, but
    // no coverage in an 8-bit one, or Transfer[0] when there is a table.
    std::memset(self->MaskRow, 0, static_cast<size_t>(md));
  }
  const int32_t colours = info->NComponents - 1;
  const bool wide = info->BitsPerComponent == 16;
  const int32_t sample = wide ? 2 : 1;
  const uint8_t* src = self->super.RowBuffer;
  for (int64_t x = 0; x < info->Width; ++x) {
    if (m->BitsPerComponent == 1) {
      // Colours are premultiplied, so a hidden pixel has them zeroed along with its alpha. A
      // visible one keeps its samples, and 0xFF bytes make full alpha at either depth. Transfer is
      // not applied to 1-bit masks.
      if ((self->MaskRow[x >> 3] >> (7 - (x & 7))) & 1) {
        std::memset(dst, 0, static_cast<size_t>((colours + 1) * sample));
      } else {
        std::memcpy(dst, src, static_cast<size_t>(colours * sample));
        std::memset(dst + colours * sample, 0xFF, static_cast<size_t>(sample));
      }
      src += colours * sample;
      dst += (colours + 1) * sample;
      continue;
    }
    const uint32_t mb = self->MaskRow[x];
    const uint64_t mv = self->HasTransfer ? self->Transfer[mb] : mb;
    if (!wide) {
      for (int32_t k = 0; k < colours; ++k) *dst++ = static_cast<uint8_t>((*src++ * mv + 255) >> 8);
      *dst++ = static_cast<uint8_t>(mv);
    } else {
      // Multiplying by 257 stretches 8 bits to 16 with exact ends: 255 becomes 65535 and 128
      // becomes 32896.
      const uint64_t m16 = mv * 257;
      for (int32_t k = 0; k < colours; ++k, src += 2, dst += 2)
        Put16(dst, static_cast<uint32_t>((Get16(src) * m16 + 65535) >> 16));
      Put16(dst, static_cast<uint32_t>(m16));
      dst += 2;
    }
  }
}

// Gives up what this class added, the mask's use and the row buffer, and leaves the base part
// until last.
void ImageAlphaFromExplicit_Destroy(ImageAlphaFromExplicit* self) {
  ImageSource* mask = self->Mask;
  self->Mask = nullptr;
  rt_free(self->MaskRow);
  self->MaskRow = nullptr;
  GCO_Discard(mask);
  ImageSourceRow_Destroy(&self->super);
}

// ----- colour transforms ---------------------------------------------------------------------------

ImageTransformSource* ImageTransformSource_New(GcoClass* c, ImageSource* source,
                                               ColorXform* transform) {
  ImageTransformSourceBind_C(c);
  RT_ASSERT(source && transform);
  const ImageInfo* s = ImageGetInfo(source);
  Image_CheckInfo(s);
  const int32_t out = ColorXformGetNComponentsOut(transform);
  // The transform steps through RowBuffer by its own input count, so that count must equal the
  // source's. The upper limit is the one for components in a record.
  Require(Depth8or16(s) && s->NComponents == ColorXformGetNComponentsIn(transform) && out >= 1 &&
          out <= MAX_COLOR_COMPONENTS);
  ImageInfo record = *s;
  record.NComponents = out;
  record.ColorSpace = nullptr;
  record.BytesPerRow = 0;
  auto* self = MakeWithRecord<ImageTransformSource>(c, source, record);
  self->Transform = transform;
  return self;
}

void ImageTransformSource_ConvertRow(ImageTransformSource* self, uint8_t* dst) {
  const ImageInfo* info = ImageInfoOf(self);
  if (info->BitsPerComponent == 16)
    ColorXformTransform16(self->Transform, self->super.RowBuffer, 1, dst, 1, info->Width);
  else
    ColorXformTransform8(self->Transform, self->super.RowBuffer, dst, info->Width);
}

// ----- ICC Lab to CIE Lab ----------------------------------------------------------------------------

template <int S, int In, int Out>
void LabRow(const uint8_t* in, uint8_t* out, int64_t n) {
  for (int64_t p = 0; p < n; ++p, in += In * S, out += Out * S) {
    std::memcpy(out, in, S);  // L
    // Moves a and b from offset form to two's complement: in 8 bits 128 becomes 0, 255 becomes
    // 127, and 0 becomes 0x80, which reads as -128. In 16 bits, adding 32768 modulo 65536 equals
    // subtracting it, so 0x8000 becomes 0.
    for (int k = 1; k < 3; ++k) {
      if (S == 1)
        out[k] = static_cast<uint8_t>(in[k] - 128);
      else
        Put16(out + 2 * k, (Get16(in + 2 * k) + 32768) & 0xFFFF);
    }
    // Out is 4 only where In is 4 too, since a three-sample pixel has no fourth to read.
    if (Out == 4) std::memcpy(out + 3 * S, in + 3 * S, S);
  }
}

IccLabToCieLabConverter* IccLabToCieLabConverter_New(GcoClass* c, ImageSource* source,
                                                     uint32_t dropFourth) {
  IccLabToCieLabConverterBind_C(c);
  RT_ASSERT(source != nullptr);
  const ImageInfo* s = ImageGetInfo(source);
  Image_CheckInfo(s);
  const int32_t n = s->NComponents;
  Require((n == 3 || n == 4) && Depth8or16(s));
  const int32_t out = n == 4 && !dropFourth ? 4 : 3;
  const bool wide = s->BitsPerComponent == 16;
  // In must equal n because it sets the step through the input: dropping the fourth sample still
  // needs In = 4 with Out = 3.
  ClrRowConverter fn = n == 3   ? (wide ? LabRow<2, 3, 3> : LabRow<1, 3, 3>)
                       : out == 3 ? (wide ? LabRow<2, 4, 3> : LabRow<1, 4, 3>)
                                  : (wide ? LabRow<2, 4, 4> : LabRow<1, 4, 4>);
  ImageInfo record = *s;
  record.NComponents = out;
  record.ColorSpace = nullptr;
  record.BytesPerRow = 0;
  auto* self = MakeWithRecord<IccLabToCieLabConverter>(c, source, record);
  // This class adds no ConvertRow of its own. The one inherited from ImageColorConverter calls
  // this pointer and fails if it is null.
  self->super.Converter = fn;
  return self;
}

}  // namespace

// These tables connect the functions above to the slots through which the header's inline
// constructors and the row machinery call them. Only the explicit mask class replaces Destroy,
// because only it holds a second source and a buffer of its own.
GCO_CLASS(ImageFromMono, {
    .instance = {gco::slot<ImageSourceRowOp::ConvertRow, ImageFromMono_ConvertRow>()},
    .klass = {gco::slot<ImageFromMonoCls::New, ImageFromMono_New>()},
})

GCO_CLASS(ImageFromSoftStencil, {
    .instance = {gco::slot<ImageSourceRowOp::ConvertRow, ImageFromSoftStencil_ConvertRow>()},
    .klass = {gco::slot<ImageFromSoftStencilCls::New, ImageFromSoftStencil_New>()},
})

GCO_CLASS(ImageAlphaFromImage, {
    .instance = {gco::slot<ImageSourceRowOp::ConvertRow, ImageAlphaFromImage_ConvertRow>()},
    .klass = {gco::slot<ImageAlphaFromImageCls::New, ImageAlphaFromImage_New>()},
})

GCO_CLASS(ImageAlphaFromExplicit, {
    .instance = {gco::slot<GenericOp::Destroy, ImageAlphaFromExplicit_Destroy>(),  // the mask
                 gco::slot<ImageSourceRowOp::ConvertRow, ImageAlphaFromExplicit_ConvertRow>()},
    .klass = {gco::slot<ImageAlphaFromExplicitCls::New, ImageAlphaFromExplicit_New>()},
})

GCO_CLASS(ImageTransformSource, {
    .instance = {gco::slot<ImageSourceRowOp::ConvertRow, ImageTransformSource_ConvertRow>()},
    .klass = {gco::slot<ImageTransformSourceCls::New, ImageTransformSource_New>()},
})

GCO_CLASS(IccLabToCieLabConverter, {
    .instance = {},
    .klass = {gco::slot<IccLabToCieLabConverterCls::New, IccLabToCieLabConverter_New>()},
})
