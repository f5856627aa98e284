// Image decoding and bit-depth conversion: the row filter that applies an
// image's Decode mapping and changes its bits per component in one step,
// and the two functions that do the work.
#pragma once

#include <cstdint>

#include "image/image.h"

// Computes the per-component scale M and bias B that take a sample of
// bpcIn bits under decodeIn to bpcOut bits under decodeOut (either may be
// null: the default range). Answers 0 when no mapping is needed, 1 with M
// and B filled. In index mode the ranges are in sample units and the depth
// change keeps sample values. RangeCheck for more than 32 components or a
// depth outside the six.
RT_EXPORT int32_t IMAGE_PrepMB(int32_t ncomps, int32_t bpcIn, uint32_t bpcOut, uint32_t indexMode,
                               const double* decodeIn, const double* decodeOut, double* M,
                               double* B);
// Converts one row of width x ncomps samples from bpcIn to bpcOut bits,
// mapping each sample s of component c to s x M[c] + B[c] (clamped to the
// output range, truncated) when M and B are given.
RT_EXPORT void IMAGE_ChangeBPC_(uint32_t width, uint32_t ncomps, uint32_t bpcIn, const uint8_t* src,
                                uint32_t bpcOut, uint8_t* dst, uint32_t indexMode, const double* M,
                                const double* B);

struct ImageDecoder {
  using Super = ImageSourceRow;
  ImageSourceRow super;
  double M[MAX_COLOR_COMPONENTS];
  double B[MAX_COLOR_COMPONENTS];
  double* Mp;  // M and B while a mapping is in force, else null
  double* Bp;
  uint32_t IndexMode;
};
GCO_DECLARE_CLASS(ImageDecoder);
namespace ImageDecoderCls {
using New = gco::Slot<7, ImageDecoder*(GcoClass*, ImageSource* upstream, uint32_t bpcOut,
                                       uint32_t indexMode, const double* decodeIn,
                                       const double* decodeOut)>;
}
// A decoder to bpcOut bits over upstream (taking over its use).
inline ImageDecoder* ImageDecoderNew(ImageSource* upstream, uint32_t bpcOut, uint32_t indexMode,
                                     const double* decodeIn, const double* decodeOut) {
  return gco::ccall<ImageDecoderCls::New>(ImageDecoderBind(), upstream, bpcOut, indexMode,
                                          decodeIn, decodeOut);
}
