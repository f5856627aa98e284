// Image colour converters: row filters that change what the samples of an
// image mean. `ImageResolveIndirect` turns samples of an indirect colour
// space (Indexed and the like) into samples of its base space,
// `ImageColorConverter` converts between gray, RGB and CMYK and a few
// packed layouts with alpha, `ImageGammaConverter` maps components through
// 256-entry tables, `ImageByteSwap` swaps the bytes of 16-bit samples and
// `ImageCallbackConverter` hands each row to a conversion function of the
// host. All work on 8- or 16-bit rows; each takes over the use of its
// upstream, and refuses (RangeCheck) an upstream whose rows do not hold
// what it would read.
#pragma once

#include <cstdint>

#include "colour/clr.h"
#include "image/image.h"

// Colour families of ImageColorConverter (1, 3 and 4 are the device kinds).
constexpr uint32_t kImageFamilyGray = 1;
constexpr uint32_t kImageFamilyGrayAlpha = 2;
constexpr uint32_t kImageFamilyRGB = 3;
constexpr uint32_t kImageFamilyCMYK = 4;
constexpr uint32_t kImageFamilyBGR = 5;
constexpr uint32_t kImageFamilyRGBX = 6;
constexpr uint32_t kImageFamilyRGBA = 7;  // premultiplied, alpha last
constexpr uint32_t kImageFamilyCMYKX = 8;
constexpr uint32_t kImageFamilyCMYKA = 9;  // premultiplied, alpha last
constexpr uint32_t kImageFamilyAlpha = 20;
// Samples per pixel of a family; 0 for an unknown one.
int32_t Image_FamilySamples(uint32_t family);

struct ImageColorConverter {
  using Super = ImageSourceRow;
  ImageSourceRow super;
  ClrRowConverter Converter;
};
GCO_DECLARE_CLASS(ImageColorConverter);
namespace ImageColorConverterCls {
using New = gco::Slot<7, ImageColorConverter*(GcoClass*, ImageSource* upstream, uint32_t from,
                                              uint32_t to)>;
}
// Null when the families are equal (the caller keeps its source);
// RangeCheck for a pair it does not know or rows of another layout.
inline ImageColorConverter* ImageColorConverterNew(ImageSource* upstream, uint32_t from,
                                                   uint32_t to) {
  return gco::ccall<ImageColorConverterCls::New>(ImageColorConverterBind(), upstream, from, to);
}
// The row converter of a family pair at a depth (8 or 16), or null. The
// CMYK to RGB forms follow `fast`.
ClrRowConverter Image_FamilyConverter(uint32_t from, uint32_t to, int32_t bits, bool fast);

struct ImageResolveIndirect {
  using Super = ImageSourceRow;
  ImageSourceRow super;
  ClrIndirect* Colour;  // one use held
};
GCO_DECLARE_CLASS(ImageResolveIndirect);
namespace ImageResolveIndirectCls {
using New = gco::Slot<7, ImageResolveIndirect*(GcoClass*, ImageSource* upstream, ClrIndirect* colour)>;
}
inline ImageResolveIndirect* ImageResolveIndirectNew(ImageSource* upstream, ClrIndirect* colour) {
  return gco::ccall<ImageResolveIndirectCls::New>(ImageResolveIndirectBind(), upstream, colour);
}

struct ImageGammaConverter {
  using Super = ImageSourceRow;
  ImageSourceRow super;
  const uint8_t* Tables[MAX_COLOR_COMPONENTS];  // borrowed
  uint32_t Length;
  uint32_t Subtractive;
};
GCO_DECLARE_CLASS(ImageGammaConverter);
namespace ImageGammaConverterCls {
using New = gco::Slot<7, ImageGammaConverter*(GcoClass*, ImageSource* upstream,
                                              const uint8_t* const* tables, int32_t n,
                                              int32_t length, uint32_t subtractive)>;
}
// One 256-entry table per component, in component order (at most 31; the
// tables stay the caller's and must outlive the converter). Components
// without a table pass unchanged.
inline ImageGammaConverter* ImageGammaConverterNew(ImageSource* upstream,
                                                   const uint8_t* const* tables, int32_t n,
                                                   int32_t length, uint32_t subtractive) {
  return gco::ccall<ImageGammaConverterCls::New>(ImageGammaConverterBind(), upstream, tables, n,
                                                 length, subtractive);
}

struct ImageByteSwap {
  using Super = ImageSourceRow;
  ImageSourceRow super;
};
GCO_DECLARE_CLASS(ImageByteSwap);
inline ImageByteSwap* ImageByteSwapNew(ImageSource* upstream) {
  return reinterpret_cast<ImageByteSwap*>(
      gco::ccall<ImageSourceRowCls::New>(ImageByteSwapBind(), upstream));
}

// (context, source kind, colour space, bits per component, source row,
// destination row, width, height, row index from 0): writes the
// converter's component count per pixel at the same depth.
using ImageRowCallback = void (*)(void* context, uint32_t fromKind, Clr* colourSpace, int32_t bpc,
                                  const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                                  int32_t row);

struct ImageCallbackConverter {
  using Super = ImageSourceRow;
  ImageSourceRow super;
  ImageRowCallback Callback;
  void* Context;
  Clr* ColourSpace;  // borrowed
  uint32_t FromKind;
};
GCO_DECLARE_CLASS(ImageCallbackConverter);
namespace ImageCallbackConverterCls {
using New = gco::Slot<7, ImageCallbackConverter*(GcoClass*, ImageSource* upstream, Clr* colourSpace,
                                                 uint32_t fromKind, uint32_t toComponents,
                                                 ImageRowCallback callback, void* context)>;
}
inline ImageCallbackConverter* ImageCallbackConverterNew(ImageSource* upstream, Clr* colourSpace,
                                                         uint32_t fromKind, uint32_t toComponents,
                                                         ImageRowCallback callback, void* context) {
  return gco::ccall<ImageCallbackConverterCls::New>(ImageCallbackConverterBind(), upstream,
                                                    colourSpace, fromKind, toComponents, callback,
                                                    context);
}

// Builds the chain that brings a source to bpc bits of the device kind
// (1, 3 or 4): a decoder when the record has a Decode or another depth,
// indirect resolution while the colour is indirect, then a colour
// converter when the kinds differ. Takes over the use of source in every
// case: on an error the chain, source included, is released.
ImageSource* ImageSource_Normalize(ImageSource* source, uint32_t bpc, uint32_t kind);
