// Colour-key masks and indexed one-bit images: preparing images for a
// device that knows only plain images and explicit masks.
//
// `ImageExplicitFromChromaKey` turns a colour-keyed image (MaskType 3, the
// ranges in MaskRanges) into an image with an explicit 1-bit mask (MaskType
// 5) whose rows `ImageMaskFromChromaKey` hands out in step with the image
// rows: a consumer reads one image row, then its mask row. A mask bit is 1
// for a pixel whose every component lies within its key range (keyed out).
//
// `ImageIndexedFromOneBpc` turns a 1-bit image of 1 or 4 components into an
// indexed image whose palette holds device colours.
#pragma once

#include <cstdint>

#include "colour/clr.h"
#include "image/image.h"

struct ImageMaskFromChromaKey {
  using Super = ImageSource;
  ImageSource super;
  int32_t RowsHandedOut;
  uint8_t* RowBlock;      // owned: mask rows of the image rows last read
  int64_t ReadPosition;   // byte offset of the next mask row in the block
  int32_t RowsAvailable;  // mask rows in the block not handed out yet
  int32_t BlockRows;
};
GCO_DECLARE_CLASS(ImageMaskFromChromaKey);
GCO_SLOT_COUNTS(ImageMaskFromChromaKey, 9, 6);
namespace ImageMaskFromChromaKeyCls {
using New = gco::Slot<7, ImageMaskFromChromaKey*(GcoClass*, const ImageInfo* image)>;
}

struct ImageExplicitFromChromaKey {
  using Super = ImageSourceFilter;
  ImageSourceFilter super;
  ImageMaskFromChromaKey* KeyMask;  // one use held; also the record's Mask
};
GCO_DECLARE_CLASS(ImageExplicitFromChromaKey);
namespace ImageExplicitFromChromaKeyCls {
using New = gco::Slot<7, ImageExplicitFromChromaKey*(GcoClass*, ImageSource* upstream)>;
}
// Over a keyed image (taking over its use); the record's Mask is the key
// mask, lent for the life of this source. Each Read delivers one row.
inline ImageExplicitFromChromaKey* ImageExplicitFromChromaKeyNew(ImageSource* upstream) {
  return gco::ccall<ImageExplicitFromChromaKeyCls::New>(ImageExplicitFromChromaKeyBind(), upstream);
}

struct ImageIndexedFromOneBpc {
  using Super = ImageSourceFilter;
  ImageSourceFilter super;
  Clr* Palette;  // one use held; also the record's ColorSpace
};
GCO_DECLARE_CLASS(ImageIndexedFromOneBpc);
namespace ImageIndexedFromOneBpcCls {
using New = gco::Slot<7, ImageIndexedFromOneBpc*(GcoClass*, ImageSource* upstream, uint32_t deviceKind)>;
}
// A 1-bit gray-like image (its ColorSpace set) becomes 1-bit indices into a
// two-entry palette, a 1-bit CMYK image 4-bit indices into a 16-entry one,
// both of device colours of deviceKind (1, 3 or 4). The rows pass unchanged.
inline ImageIndexedFromOneBpc* ImageIndexedFromOneBpcNew(ImageSource* upstream, uint32_t deviceKind) {
  return gco::ccall<ImageIndexedFromOneBpcCls::New>(ImageIndexedFromOneBpcBind(), upstream,
                                                    deviceKind);
}
