// Colour values.
//
// Every colour is a `Clr`: a use-counted object holding a colour-space kind
// (ClrKind), a usage mode (ClrMode) and up to 32 components, which knows how
// to express itself as gray, RGB or CMYK. A new colour has mode Fill and
// components 0; it is released with GCO_Discard.
//
// Each colour class carries its kind and component count as class data
// (ClrClassData); the generic constructor copies them into the new
// instance. A colour class is declared with GCO_CLASS_WITH_DATA(Xxx,
// ClrClassData, (ClrClassData{kind, count}), {...}).
//
// The base class leaves the conversions (ToGray, ToRGB, ToCMYK, SetFromRGB)
// to its subclasses, so only concrete colour classes can be instantiated.
// Present here: the base operations, DeviceGray (ClrGray) and DeviceRGB
// (ClrRgb).
#pragma once

#include <cstdint>

#include "runtime/gco.h"

// ----- kinds and modes -----------------------------------------------------------

using ClrKind = uint32_t;
constexpr ClrKind kClrKindGray = 1;
constexpr ClrKind kClrKindRGB = 3;
constexpr ClrKind kClrKindCMYK = 4;
constexpr ClrKind kClrKindLab = 12;
constexpr ClrKind kClrKindXYZ = 13;
constexpr ClrKind kClrKindCMY = 14;  // ICC profiles; CIEBasedA for CIE-based colours
constexpr ClrKind kClrKindCIEBasedA = 14;
constexpr ClrKind kClrKindCIEBasedABC = 15;
constexpr ClrKind kClrKindCIEBasedDEF = 16;
constexpr ClrKind kClrKindCIEBasedDEFG = 17;
constexpr ClrKind kClrKindDeviceN = 18;
constexpr ClrKind kClrKindSeparation = 19;
constexpr ClrKind kClrKindIndexed = 21;
constexpr ClrKind kClrKindPattern = 22;

using ClrMode = uint32_t;
constexpr ClrMode kClrModeFill = 0;
constexpr ClrMode kClrModeStroke = 1;
constexpr ClrMode kClrModeImage = 2;
constexpr ClrMode kClrModeText = 3;

constexpr int32_t kClrMaxComps = 32;
constexpr int32_t kClrInlineBufferSize = 44;

// ----- the base class --------------------------------------------------------------

struct Clr {
  using Super = Generic;
  Generic super;
  ClrKind kind;
  ClrMode mode;
  int32_t nComps;                              // 1 .. 32
  uint8_t inlineBuffer[kClrInlineBufferSize];  // scratch, see Clr.GetInlineBuffer
  double comps[kClrMaxComps];                  // the colour's own values
};
static_assert(offsetof(Clr, kind) == 24 && offsetof(Clr, mode) == 28 &&
              offsetof(Clr, nComps) == 32 && offsetof(Clr, inlineBuffer) == 36 &&
              offsetof(Clr, comps) == 80);

// Class data of every colour class.
struct ClrClassData {
  ClrKind kind;
  int32_t nComps;
};

GCO_DECLARE_CLASS(Clr);
GCO_SLOT_COUNTS(Clr, 31, 5);

namespace ClrOp {
using Equals = gco::Slot<6, int(Clr*, Clr* other)>;
using GetKind = gco::Slot<7, ClrKind(Clr*)>;
using GetBase = gco::Slot<8, Clr*(Clr*)>;
using GetNComps = gco::Slot<9, int32_t(Clr*)>;
using GetRanges = gco::Slot<10, int(Clr*, double* pairs)>;
using SetComponents = gco::Slot<11, void(Clr*, int32_t n, const double* values)>;
using GetComponents = gco::Slot<12, int32_t(Clr*, double* out)>;
using GetBaseComponents = gco::Slot<13, int32_t(Clr*, double* out)>;
using GetBaseComponentsF = gco::Slot<14, int32_t(Clr*, float* out)>;
using ToGray = gco::Slot<15, void(Clr*, double* out)>;
using ToRGB = gco::Slot<16, void(Clr*, double* out)>;
using ToCMYK = gco::Slot<17, void(Clr*, double* out)>;
using SetComponentsF = gco::Slot<18, void(Clr*, int32_t n, const float* values)>;
using GetComponentsF = gco::Slot<19, int32_t(Clr*, float* out)>;
using ToGrayF = gco::Slot<20, void(Clr*, float* out)>;
using ToRGBF = gco::Slot<21, void(Clr*, float* out)>;
using ToCMYKF = gco::Slot<22, void(Clr*, float* out)>;
using GetDeviceKind = gco::Slot<23, ClrKind(Clr*)>;
using GetWhite = gco::Slot<24, void(Clr*, double* out)>;
using GetBlack = gco::Slot<25, void(Clr*, double* out)>;
using IsSubtractive = gco::Slot<26, int(Clr*)>;
using IsNone = gco::Slot<27, int(Clr*)>;
using SetFromRGB = gco::Slot<28, void(Clr*, const double* rgb)>;
using SetMode = gco::Slot<29, void(Clr*, ClrMode mode)>;
using GetMode = gco::Slot<30, ClrMode(Clr*)>;
using GetColorantNames = gco::Slot<31, int32_t(Clr*, const char** names, int32_t max)>;
using GetInlineBuffer = gco::Slot<32, void*(Clr*, int32_t size)>;
}  // namespace ClrOp

namespace ClrCls {
// A new colour of the class it is called on, with that class's kind and
// component count.
using New = gco::Slot<6, Clr*(GcoClass*)>;
}  // namespace ClrCls

// The generic constructor (for subclass constructors that extend it).
Clr* Clr_NewSlot(GcoClass* c);

// Typed callers.
inline Clr* ClrNew(GcoClass* c) { return gco::ccall<ClrCls::New>(c); }
// Same colour: same kind and equal components (two Pattern colours never);
// of different kinds only Gray against RGB can be equal, compared as
// trunc(255 x) per RGB channel.
inline int ClrEquals(Clr* c, Clr* other) { return gco::vcall<ClrOp::Equals>(c, other); }
inline ClrKind ClrGetKind(Clr* c) { return gco::vcall<ClrOp::GetKind>(c); }
inline Clr* ClrGetBase(Clr* c) { return gco::vcall<ClrOp::GetBase>(c); }
inline int32_t ClrGetNComps(Clr* c) { return gco::vcall<ClrOp::GetNComps>(c); }
inline int ClrGetRanges(Clr* c, double* pairs) { return gco::vcall<ClrOp::GetRanges>(c, pairs); }
// RangeCheck (standard) for n > 32.
inline void ClrSetComponents(Clr* c, int32_t n, const double* v) {
  gco::vcall<ClrOp::SetComponents>(c, n, v);
}
inline int32_t ClrGetComponents(Clr* c, double* out) {
  return gco::vcall<ClrOp::GetComponents>(c, out);
}
inline int32_t ClrGetBaseComponents(Clr* c, double* out) {
  return gco::vcall<ClrOp::GetBaseComponents>(c, out);
}
inline int32_t ClrGetBaseComponentsF(Clr* c, float* out) {
  return gco::vcall<ClrOp::GetBaseComponentsF>(c, out);
}
inline void ClrToGray(Clr* c, double* out) { gco::vcall<ClrOp::ToGray>(c, out); }
inline void ClrToRGB(Clr* c, double* out) { gco::vcall<ClrOp::ToRGB>(c, out); }
inline void ClrToCMYK(Clr* c, double* out) { gco::vcall<ClrOp::ToCMYK>(c, out); }
inline void ClrSetComponentsF(Clr* c, int32_t n, const float* v) {
  gco::vcall<ClrOp::SetComponentsF>(c, n, v);
}
inline int32_t ClrGetComponentsF(Clr* c, float* out) {
  return gco::vcall<ClrOp::GetComponentsF>(c, out);
}
inline void ClrToGrayF(Clr* c, float* out) { gco::vcall<ClrOp::ToGrayF>(c, out); }
inline void ClrToRGBF(Clr* c, float* out) { gco::vcall<ClrOp::ToRGBF>(c, out); }
inline void ClrToCMYKF(Clr* c, float* out) { gco::vcall<ClrOp::ToCMYKF>(c, out); }
inline ClrKind ClrGetDeviceKind(Clr* c) { return gco::vcall<ClrOp::GetDeviceKind>(c); }
inline void ClrGetWhite(Clr* c, double* out) { gco::vcall<ClrOp::GetWhite>(c, out); }
inline void ClrGetBlack(Clr* c, double* out) { gco::vcall<ClrOp::GetBlack>(c, out); }
inline int ClrIsSubtractive(Clr* c) { return gco::vcall<ClrOp::IsSubtractive>(c); }
inline int ClrIsNone(Clr* c) { return gco::vcall<ClrOp::IsNone>(c); }
inline void ClrSetFromRGB(Clr* c, const double* rgb) { gco::vcall<ClrOp::SetFromRGB>(c, rgb); }
inline void ClrSetMode(Clr* c, ClrMode mode) { gco::vcall<ClrOp::SetMode>(c, mode); }
inline ClrMode ClrGetMode(Clr* c) { return gco::vcall<ClrOp::GetMode>(c); }
inline int32_t ClrGetColorantNames(Clr* c, const char** names, int32_t max) {
  return gco::vcall<ClrOp::GetColorantNames>(c, names, max);
}
inline void* ClrGetInlineBuffer(Clr* c, int32_t size) {
  return gco::vcall<ClrOp::GetInlineBuffer>(c, size);
}

// ----- device colours ----------------------------------------------------------------

// DeviceGray: kind 1, one component.
struct ClrGray {
  using Super = Clr;
  Clr super;
};
GCO_DECLARE_CLASS(ClrGray);

// DeviceRGB: kind 3, three components.
struct ClrRgb {
  using Super = Clr;
  Clr super;
};
GCO_DECLARE_CLASS(ClrRgb);

inline Clr* ClrGrayNew() { return ClrNew(ClrGrayBind()); }
inline Clr* ClrRgbNew() { return ClrNew(ClrRgbBind()); }
