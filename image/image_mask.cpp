// Colour-key masks and indexed one-bit images.
#include "image/image_mask.h"

#include <algorithm>
#include <cstring>

#include "geometry/gxe.h"
#include "image/image_imp.h"

using image_detail::GetSample;
using image_detail::ReadFully;

// ----- the key mask ---------------------------------------------------------------------------

namespace {

ImageMaskFromChromaKey* ImageMaskFromChromaKey_New(GcoClass* c, const ImageInfo* image) {
  ImageMaskFromChromaKeyBind_C(c);
  // Starts from the image's description to keep its width and height, then replaces what differs
  // for one-bit rows. Row size and alignment are reset before ImageFixRowBytes so that the image's
  // own values do not carry over, and Mask is cleared because the mask has none itself.
  ImageInfo info = *image;
  info.NComponents = 1;
  info.BitsPerComponent = 1;
  info.Alignment = 0;
  info.BytesPerRow = 0;
  info.HasDecode = 0;
  info.MaskType = kImageMaskNone;
  info.Mask = nullptr;
  ImageFixRowBytes(&info);
  auto* self = GenericAlloc<ImageMaskFromChromaKey>(c);
  self->super.super.Info = info;
  return self;
}

// Hands out the mask rows of the image rows read so far: in step with the
// image, never ahead of it.
int32_t ImageMaskFromChromaKey_Read(ImageMaskFromChromaKey* self, uint8_t* rows, int32_t nrows) {
  // The count is the least of the rows asked for, the rows waiting in the block and the rows left
  // in the image. A 0 can therefore mean the end or just that the next image row has not been read
  // yet: asking for 5 rows with 1 waiting gives 1, then 0.
  const ImageInfo* info = ImageInfoOf(self);
  if (nrows < 1 || self->RowsHandedOut >= info->Height) return 0;
  const int32_t n = std::min({nrows, self->RowsAvailable, info->Height - self->RowsHandedOut});
  if (n < 1) return 0;
  const int64_t bpr = info->BytesPerRow;
  std::memcpy(rows, self->RowBlock + self->ReadPosition, static_cast<size_t>(n * bpr));
  self->ReadPosition += n * bpr;
  self->RowsAvailable -= n;
  self->RowsHandedOut += n;
  return n;
}

// The block is freed while self is still whole; the base Destroy comes last.
void ImageMaskFromChromaKey_Destroy(ImageMaskFromChromaKey* self) {
  rt_free(self->RowBlock);
  self->RowBlock = nullptr;
  gco::supercall<GenericOp::Destroy>(gImageSource, self);
}

// Fills the mask's block with the mask rows of r image rows.
void BuildMaskRows(ImageMaskFromChromaKey* mask, const ImageInfo* image, const uint8_t* rows,
                   int32_t r) {
  // Replaces the block's contents, so mask rows not yet fetched are lost: a reader has to take the
  // mask row before it reads the next image row. The block is kept while the row count stays the
  // same; a count of 0 frees it and leaves nothing for the mask's Read.
  const int64_t bpr = ImageInfoOf(mask)->BytesPerRow;
  if (r != mask->BlockRows) {
    rt_free(mask->RowBlock);
    mask->RowBlock = r > 0 ? static_cast<uint8_t*>(rt_clalloc(r * bpr)) : nullptr;
    mask->BlockRows = r;
  }
  mask->RowsAvailable = r;
  mask->ReadPosition = 0;
  const int32_t n = image->NComponents, bits = image->BitsPerComponent;
  // The image rows lie packed at this stride, the same one ImageExplicitFromChromaKey_Read passes
  // to ReadFully.
  const int64_t d = IMAGE_DATABYTES_PERROW(image);
  for (int32_t y = 0; y < r; ++y) {
    const uint8_t* row = rows + y * d;
    uint8_t* out = mask->RowBlock + y * bpr;
    // The loop below only sets bits, and the block is reused from row to row, so old bits must go
    // first.
    std::memset(out, 0, static_cast<size_t>(bpr));
    for (int64_t x = 0; x < image->Width; ++x) {
      int32_t inside = 0;
      for (int32_t k = 0; k < n; ++k) {
        const uint32_t s = GetSample(row, x * n + k, bits);
        if (image->MaskRanges[k][0] <= s && s <= image->MaskRanges[k][1]) ++inside;
      }
      // A bit is set when all components lie within their ranges, both ends included. With [250
      // 255] for three components, 255 252 250 sets it and 255 252 249 does not. Pixel 10 is bit
      // 0x20 of byte 1.
      if (inside == n) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
  }
}

// ----- the explicit-mask image --------------------------------------------------------------------

ImageExplicitFromChromaKey* ImageExplicitFromChromaKey_New(GcoClass* c, ImageSource* upstream) {
  ImageExplicitFromChromaKeyBind_C(c);
  RT_ASSERT(upstream != nullptr);
  const ImageInfo* up = ImageGetInfo(upstream);
  Image_CheckInfo(up);
  ImageMaskFromChromaKey* mask = ImageMaskFromChromaKey_New(ImageMaskFromChromaKeyBind(), up);
  auto* self = GenericAlloc<ImageExplicitFromChromaKey>(c);
  ImageSourceFilter_Init(&self->super, upstream);
  self->KeyMask = mask;
  ImageInfo* info = ImageInfoOf(self);
  info->MaskType = kImageMaskExplicit;
  // KeyMask and info->Mask point to the same object, and Destroy releases it once, through
  // KeyMask.
  info->Mask = gco::Up<ImageSource>(mask);
  return self;
}

int32_t ImageExplicitFromChromaKey_Read(ImageExplicitFromChromaKey* self, uint8_t* rows,
                                        int32_t nrows) {
  if (nrows < 1) return 0;
  const ImageInfo* up = self->super.UpInfo;
  // Reads one row however many are asked for, so callers must loop. This keeps the mask's block in
  // step with the image; the mask is built from the raw samples just placed in the caller's
  // buffer.
  const int32_t r = ReadFully(self->super.Upstream, rows, 1, IMAGE_DATABYTES_PERROW(up));
  BuildMaskRows(self->KeyMask, up, rows, r);
  return r;
}

void ImageExplicitFromChromaKey_Destroy(ImageExplicitFromChromaKey* self) {
  ImageMaskFromChromaKey* mask = self->KeyMask;
  self->KeyMask = nullptr;
  // Clears the second pointer before the mask is released, so that the filter's Destroy does not
  // meet a dead object.
  ImageInfoOf(self)->Mask = nullptr;
  GCO_Discard(mask);
  ImageSourceFilter_Destroy(&self->super);
}

// ----- indexed one-bit images -----------------------------------------------------------------

inline uint8_t ToByte(double v) {
  // The comparison is written so that NaN also gives 0. Between the limits the value is truncated:
  // 0.5 gives 127.
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return static_cast<uint8_t>(255 * v);
}

// Takes a colour to the device kind as bytes (1, 3 or 4 of them).
int32_t DeviceBytes(Clr* colour, uint32_t kind, uint8_t* out) {
  double v[4] = {};
  switch (kind) {
    case kClrKindGray: ClrToGray(colour, v); break;
    case kClrKindRGB: ClrToRGB(colour, v); break;
    default: ClrToCMYK(colour, v); break;
  }
  // The kind's value doubles as its component count, so it is also the number of bytes written.
  const int32_t n = static_cast<int32_t>(kind);
  for (int32_t i = 0; i < n; ++i) out[i] = ToByte(v[i]);
  return n;
}

// The 16 CMYK corner colours (index 8C + 4M + 2Y + K) in the device kind.
void CmykCorners(uint32_t kind, uint8_t* out) {
  uint8_t cmyk[16 * 4];
  // Bit 3 of the index is C and bit 0 is K: index 5 (0101) gives 0 255 0 255. This is the order in
  // which four one-bit samples lie in a row, which lets the rows pass through unconverted.
  for (int i = 0; i < 16; ++i)
    for (int b = 0; b < 4; ++b) cmyk[i * 4 + b] = (i >> (3 - b)) & 1 ? 255 : 0;
  GcoRef<Clr> managed(Clr_NewBase(kClrKindCMYK));
  ClrSetMode(managed.get(), kClrModeImage);
  ClrIndirect* ind = SafeCast<ClrIndirect>(managed.get());
  // The colour obtained for CMYK converts the corners only if it is indirect and its device kind
  // is the one wanted; otherwise the plain device formulas below do it.
  if (ind && ClrGetDeviceKind(managed.get()) == kind) {
    ClrIndirectConvertRow8(ind, cmyk, out, 16);
  } else if (kind == kClrKindRGB) {
    (Clr_UseFastCMYK() ? CLR_CMYK2RGB8_Fast : CLR_CMYK2RGB8_Smart)(cmyk, out, 16);
  } else if (kind == kClrKindGray) {
    CLR_CMYK2Gray8(cmyk, out, 16);
  } else {
    std::memcpy(out, cmyk, sizeof cmyk);
  }
}

ImageIndexedFromOneBpc* ImageIndexedFromOneBpc_New(GcoClass* c, ImageSource* upstream,
                                                   uint32_t kind) {
  ImageIndexedFromOneBpcBind_C(c);
  RT_ASSERT(upstream != nullptr);
  const ImageInfo* up = ImageGetInfo(upstream);
  Image_CheckInfo(up);
  if (up->BitsPerComponent != 1 || (up->NComponents != 1 && up->NComponents != 4) ||
      (kind != kClrKindGray && kind != kClrKindRGB && kind != kClrKindCMYK) ||
      (up->NComponents == 1 && !up->ColorSpace))
    GXE_THROW(kGxe_RangeCheck);
  uint8_t table[16 * 4];
  int32_t count;
  if (up->NComponents == 1) {
    Clr* cs = up->ColorSpace;
    ClrSetMode(cs, kClrModeImage);
    // The palette's two entries are the image's colour at 0 and at 1, stored back to back: for
    // RGB, bytes 0 to 2 and 3 to 5. The image's own colour object does the work and is left set to
    // 1.
    double v = 0.0;
    ClrSetComponents(cs, 1, &v);
    const int32_t n = DeviceBytes(cs, kind, table);
    v = 1.0;
    ClrSetComponents(cs, 1, &v);
    DeviceBytes(cs, kind, table + n);
    count = 2;
  } else {
    CmykCorners(kind, table);
    count = 16;
  }
  GcoRef<Clr> base(Clr_NewDevBase(kind));
  ClrIndex* palette = ClrIndex_New(base.get(), count, table, 0);
  auto* self = GenericAlloc<ImageIndexedFromOneBpc>(c);
  ImageSourceFilter_Init(&self->super, upstream);
  self->Palette = gco::Up<Clr>(palette);
  ImageInfo* info = ImageInfoOf(self);
  info->ColorSpace = self->Palette;
  // Four one-bit samples are read as one 4-bit index, so a pixel takes as many bits as before. C
  // and Y set is 1010, index 10, whose corner is 255 0 255 0.
  info->BitsPerComponent = up->NComponents == 1 ? 1 : 4;
  info->NComponents = 1;
  info->BytesPerRow = 0;
  ImageFixRowBytes(info);
  return self;
}

int32_t ImageIndexedFromOneBpc_Read(ImageIndexedFromOneBpc* self, uint8_t* rows, int32_t nrows) {
  // The bytes go through untouched; just the info and the palette give them their new meaning.
  return ImageSourceRead(self->super.Upstream, rows, nrows);
}

void ImageIndexedFromOneBpc_Destroy(ImageIndexedFromOneBpc* self) {
  Clr* palette = self->Palette;
  self->Palette = nullptr;
  // ColorSpace refers to the palette held in Palette, so it is cleared before that one use is
  // given up and the filter is destroyed.
  ImageInfoOf(self)->ColorSpace = nullptr;
  GCO_Discard(palette);
  ImageSourceFilter_Destroy(&self->super);
}

}  // namespace

GCO_CLASS(ImageMaskFromChromaKey, {
    .instance = {gco::slot<GenericOp::Destroy, ImageMaskFromChromaKey_Destroy>(),
                 gco::slot<ImageSourceOp::Read, ImageMaskFromChromaKey_Read>()},
    .klass = {gco::slot<ImageMaskFromChromaKeyCls::New, ImageMaskFromChromaKey_New>()},
})

GCO_CLASS(ImageExplicitFromChromaKey, {
    .instance = {gco::slot<GenericOp::Destroy, ImageExplicitFromChromaKey_Destroy>(),  // mask, then upstream
                 gco::slot<ImageSourceOp::Read, ImageExplicitFromChromaKey_Read>()},
    .klass = {gco::slot<ImageExplicitFromChromaKeyCls::New, ImageExplicitFromChromaKey_New>()},
})

GCO_CLASS(ImageIndexedFromOneBpc, {
    .instance = {gco::slot<GenericOp::Destroy, ImageIndexedFromOneBpc_Destroy>(),  // palette, then upstream
                 gco::slot<ImageSourceOp::Read, ImageIndexedFromOneBpc_Read>()},
    .klass = {gco::slot<ImageIndexedFromOneBpcCls::New, ImageIndexedFromOneBpc_New>()},
})
