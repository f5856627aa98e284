// Alpha, stencil and colour-transform sources: row filters that make images
// with an alpha component or in another colour encoding. `ImageFromMono`
// paints a 1-bit image in two colours, `ImageFromSoftStencil` paints an
// 8- or 16-bit soft stencil in one colour with the stencil as alpha,
// `ImageAlphaFromImage` premultiplies by a constant alpha and
// `ImageAlphaFromExplicit` by a separate mask, `ImageTransformSource` runs
// rows through a colour transform of the colour manager, and
// `IccLabToCieLabConverter` turns ICC-encoded Lab into signed CIE Lab.
//
// Each takes over the use of its source (and of the mask). Records that do
// not fit their source raise RangeCheck.
#pragma once

#include <cstdint>

#include "colour/cmm.h"
#include "image/image.h"
#include "image/image_convert.h"

struct ImageFromMono {
  using Super = ImageSourceRow;
  ImageSourceRow super;
  uint8_t Set[MAX_COLOR_COMPONENTS];    // colour for set bits
  uint8_t Clear[MAX_COLOR_COMPONENTS];  // colour for clear bits
};
GCO_DECLARE_CLASS(ImageFromMono);
namespace ImageFromMonoCls {
using New = gco::Slot<7, ImageFromMono*(GcoClass*, ImageSource* source, const ImageInfo* info,
                                        const double* colourSet, const double* colourClear)>;
}
// A 1-bit single-component source painted as an 8-bit record of 3, 4 or 5
// components of its size.
inline ImageFromMono* ImageFromMonoNew(ImageSource* source, const ImageInfo* info,
                                       const double* colourSet, const double* colourClear) {
  return gco::ccall<ImageFromMonoCls::New>(ImageFromMonoBind(), source, info, colourSet, colourClear);
}

struct ImageFromSoftStencil {
  using Super = ImageSourceRow;
  ImageSourceRow super;
  uint32_t Colour[MAX_COLOR_COMPONENTS];  // in the record's sample units
};
GCO_DECLARE_CLASS(ImageFromSoftStencil);
namespace ImageFromSoftStencilCls {
using New = gco::Slot<7, ImageFromSoftStencil*(GcoClass*, ImageSource* source, const ImageInfo* info,
                                               const double* colour)>;
}
// A single-component stencil of 8 or 16 bits painted in the n - 1 colour
// components of the record, the stencil appended as alpha.
inline ImageFromSoftStencil* ImageFromSoftStencilNew(ImageSource* source, const ImageInfo* info,
                                                     const double* colour) {
  return gco::ccall<ImageFromSoftStencilCls::New>(ImageFromSoftStencilBind(), source, info, colour);
}

struct ImageAlphaFromImage {
  using Super = ImageSourceRow;
  ImageSourceRow super;
  uint32_t Alpha;  // in sample units: trunc(255 alpha) or trunc(65535 alpha)
};
GCO_DECLARE_CLASS(ImageAlphaFromImage);
namespace ImageAlphaFromImageCls {
using New = gco::Slot<7, ImageAlphaFromImage*(GcoClass*, ImageSource* source, const ImageInfo* info,
                                              double alpha)>;
}
inline ImageAlphaFromImage* ImageAlphaFromImageNew(ImageSource* source, const ImageInfo* info,
                                                   double alpha) {
  return gco::ccall<ImageAlphaFromImageCls::New>(ImageAlphaFromImageBind(), source, info, alpha);
}

struct ImageAlphaFromExplicit {
  using Super = ImageSourceRow;
  ImageSourceRow super;
  ImageSource* Mask;     // one use held
  uint8_t* MaskRow;
  uint8_t Transfer[256];
  uint32_t HasTransfer;
  uint32_t MaskEnded;
};
GCO_DECLARE_CLASS(ImageAlphaFromExplicit);
namespace ImageAlphaFromExplicitCls {
using New = gco::Slot<7, ImageAlphaFromExplicit*(GcoClass*, ImageSource* source, ImageSource* mask,
                                                 const ImageInfo* info, const uint8_t* transfer)>;
}
// The source's samples with an alpha from a 1-bit (1: transparent) or 8-bit
// (coverage) mask of the same size; takes over the uses of both.
inline ImageAlphaFromExplicit* ImageAlphaFromExplicitNew(ImageSource* source, ImageSource* mask,
                                                         const ImageInfo* info,
                                                         const uint8_t* transfer) {
  return gco::ccall<ImageAlphaFromExplicitCls::New>(ImageAlphaFromExplicitBind(), source, mask, info,
                                                    transfer);
}

struct ImageTransformSource {
  using Super = ImageSourceRow;
  ImageSourceRow super;
  ColorXform* Transform;  // borrowed: must outlive the source
};
GCO_DECLARE_CLASS(ImageTransformSource);
namespace ImageTransformSourceCls {
using New = gco::Slot<7, ImageTransformSource*(GcoClass*, ImageSource* source, ColorXform* transform)>;
}
inline ImageTransformSource* ImageTransformSourceNew(ImageSource* source, ColorXform* transform) {
  return gco::ccall<ImageTransformSourceCls::New>(ImageTransformSourceBind(), source, transform);
}

struct IccLabToCieLabConverter {
  using Super = ImageColorConverter;
  ImageColorConverter super;
};
GCO_DECLARE_CLASS(IccLabToCieLabConverter);
namespace IccLabToCieLabConverterCls {
using New = gco::Slot<7, IccLabToCieLabConverter*(GcoClass*, ImageSource* source, uint32_t dropFourth)>;
}
// L copied, a and b made signed (8-bit: - 128; 16-bit: + 32768 modulo
// 65536). A fourth component is dropped, or carried when dropFourth is 0.
inline IccLabToCieLabConverter* IccLabToCieLabConverterNew(ImageSource* source, uint32_t dropFourth) {
  return gco::ccall<IccLabToCieLabConverterCls::New>(IccLabToCieLabConverterBind(), source,
                                                     dropFourth);
}
