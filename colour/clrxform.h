// Transforms the colour manager combines besides the ICC engine's: the
// placeholder profile of a bare device model (StdProfile), the transform
// between device models through the CLR_ row converters (StdXform), the
// wrapper that makes neutral colours come out exact (SmartXform) and two
// transforms in sequence (ChainXform).
#pragma once

#include "colour/cmm.h"

// The profile of a bare device model: kind 1, 3 or 4 with as many
// components; no ICC data.
struct StdProfile {
  using Super = ColorProfile;
  ColorProfile super;
  ClrKind kind;
  uint32_t nComps;
};
GCO_DECLARE_CLASS(StdProfile);
GCO_SLOT_COUNTS(StdProfile, 11, 5);

namespace StdProfileCls {
// Kinds other than 1, 3, 4 are an internal fault ("assert: FALSE").
using New = gco::Slot<6, StdProfile*(GcoClass*, ClrKind kind)>;
}  // namespace StdProfileCls
inline ColorProfile* StdProfileNew(ClrKind kind) {
  return gco::Up<ColorProfile>(gco::ccall<StdProfileCls::New>(StdProfileBind(), kind));
}

// Between two device models through the CLR_ converters; equal component
// counts copy the samples (16-bit ones byte-swapped when the two orders
// differ).
struct StdXform {
  using Super = ColorXformPartial;
  ColorXformPartial super;
  uint32_t fastCMYK;  // Clr_UseFastCMYK when the transform was made
};
GCO_DECLARE_CLASS(StdXform);
GCO_SLOT_COUNTS(StdXform, 13, 6);

namespace StdXformCls {
using New = gco::Slot<7, StdXform*(GcoClass*, ColorProfile* in, ColorProfile* out, uint32_t intent,
                                   uint32_t flags)>;
}  // namespace StdXformCls
inline ColorXform* StdXformNew(ColorProfile* in, ColorProfile* out, uint32_t intent, uint32_t flags) {
  return gco::Up<ColorXform>(gco::ccall<StdXformCls::New>(StdXformBind(), in, out, intent, flags));
}

// Runs the wrapped transform, then makes neutral input come out neutral:
// gray, R = G = B and C = M = Y inputs give exact white, black or the gray
// of the neutral; a single CMYK ink to CMYK passes unchanged.
struct SmartXform {
  using Super = ColorXformPartial;
  ColorXformPartial super;
  ColorXform* wrapped;  // owned
};
GCO_DECLARE_CLASS(SmartXform);
GCO_SLOT_COUNTS(SmartXform, 13, 6);

namespace SmartXformCls {
// Takes over the caller's use of the transform.
using New = gco::Slot<7, SmartXform*(GcoClass*, ColorXform* wrapped)>;
}  // namespace SmartXformCls
inline ColorXform* SmartXformNew(ColorXform* wrapped) {
  return gco::Up<ColorXform>(gco::ccall<SmartXformCls::New>(SmartXformBind(), wrapped));
}

// Two transforms in sequence through a 4096-byte buffer on the stack.
struct ChainXform {
  using Super = ColorXformPartial;
  ColorXformPartial super;
  ColorXform* first;   // owned
  ColorXform* second;  // owned
  uint32_t nMid;       // the first transform's output count
};
GCO_DECLARE_CLASS(ChainXform);
GCO_SLOT_COUNTS(ChainXform, 13, 6);

namespace ChainXformCls {
// Takes over both uses; the first's output count must equal the second's
// input count (an internal fault otherwise).
using New = gco::Slot<7, ChainXform*(GcoClass*, ColorXform* first, ColorXform* second,
                                     uint32_t intent, uint32_t flags)>;
}  // namespace ChainXformCls
inline ColorXform* ChainXformNew(ColorXform* first, ColorXform* second, uint32_t intent,
                                 uint32_t flags) {
  return gco::Up<ColorXform>(
      gco::ccall<ChainXformCls::New>(ChainXformBind(), first, second, intent, flags));
}

// The bytes of the 16-bit buffer a chain passes between its two steps.
constexpr int64_t kChainBufferBytes = 4096;
