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
// Here: the base operations, the device colours (ClrGray, ClrRgb, ClrCmyk),
// the separation None (ClrNone), the Pattern interface (ClrPat), indirect and
// Indexed colours (ClrIndirect, ClrIndex), the constructors Clr_NewDevBase and
// Clr_NewBase and the CLR_ row converters between the device models.
// Separation and DeviceN colours are in colour/clrdev.h, managed colours in
// colour/clrcms.h, the colour manager in colour/clrmgr.h.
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
// The largest entry count of an Indexed colour table.
constexpr int32_t kClrIndexMaxCount = 65536;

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

// DeviceCMYK: kind 4, four components. The fast-CMYK flag (the option
// "FastCMYK" when the colour was made) selects the plain subtractive formula
// for ToRGB instead of the corner-colour blend.
struct ClrCmyk {
  using Super = Clr;
  Clr super;
  uint32_t fastCMYK;
};
GCO_DECLARE_CLASS(ClrCmyk);

// The separation "None": kind 19, one component treated as a gray value;
// IsNone answers 1.
struct ClrNone {
  using Super = ClrGray;
  ClrGray super;
};
GCO_DECLARE_CLASS(ClrNone);

inline Clr* ClrGrayNew() { return ClrNew(ClrGrayBind()); }
inline Clr* ClrRgbNew() { return ClrNew(ClrRgbBind()); }
inline Clr* ClrCmykNew() { return ClrNew(ClrCmykBind()); }
inline Clr* ClrNoneNew() { return ClrNew(ClrNoneBind()); }

// ----- pattern colours -----------------------------------------------------------------

// The interface of Pattern colours (kind 22, one component); the pattern layer
// implements it. Its conversions and SetFromRGB raise AbstractMethod.
struct Pth;
struct PsTileInfo;
struct ShaderSpec;
struct ClrPat {
  using Super = Clr;
  Clr super;
};
GCO_DECLARE_CLASS(ClrPat);
GCO_SLOT_COUNTS(ClrPat, 40, 5);

namespace ClrPatOp {
using FillPath = gco::Slot<33, int(ClrPat*, Pth* path, int32_t rule)>;
using SetPattern = gco::Slot<34, void(ClrPat*, Generic* pattern)>;
using GetPaintType = gco::Slot<35, int32_t(ClrPat*)>;
using GetTileInfo = gco::Slot<36, void*(ClrPat*, PsTileInfo* out)>;
using GetShaderSpec = gco::Slot<37, ShaderSpec*(ClrPat*)>;
using SetPatternMatrix = gco::Slot<38, void(ClrPat*, const double* matrix)>;
using FillPathUnclipped = gco::Slot<39, int(ClrPat*, Pth* path, int32_t rule)>;
using Spare1 = gco::Slot<40, int(ClrPat*)>;
using Spare2 = gco::Slot<41, int(ClrPat*)>;
}  // namespace ClrPatOp

inline int ClrPatFillPath(ClrPat* c, Pth* path, int32_t rule) {
  return gco::vcall<ClrPatOp::FillPath>(c, path, rule);
}
inline void ClrPatSetPattern(ClrPat* c, Generic* pattern) {
  gco::vcall<ClrPatOp::SetPattern>(c, pattern);
}
// 0 no pattern set (or not a tiling pattern), 1 coloured, 2 uncoloured.
inline int32_t ClrPatGetPaintType(ClrPat* c) { return gco::vcall<ClrPatOp::GetPaintType>(c); }
inline void* ClrPatGetTileInfo(ClrPat* c, PsTileInfo* out) {
  return gco::vcall<ClrPatOp::GetTileInfo>(c, out);
}
inline ShaderSpec* ClrPatGetShaderSpec(ClrPat* c) { return gco::vcall<ClrPatOp::GetShaderSpec>(c); }
inline void ClrPatSetPatternMatrix(ClrPat* c, const double* m) {
  gco::vcall<ClrPatOp::SetPatternMatrix>(c, m);
}
inline int ClrPatFillPathUnclipped(ClrPat* c, Pth* path, int32_t rule) {
  return gco::vcall<ClrPatOp::FillPathUnclipped>(c, path, rule);
}

// ----- indirect colours ----------------------------------------------------------------

// A colour defined through a base colour (one use held). The conversions,
// GetBaseComponents and SetFromRGB go to the base; GetComponents gives the
// colour's own values. Cloning clones the base.
struct ClrIndirect {
  using Super = Clr;
  Clr super;
  Clr* base;
  int32_t baseNComps;        // cached when the base is set
  uint32_t baseSubtractive;  // cached when the base is set
};
GCO_DECLARE_CLASS(ClrIndirect);
GCO_SLOT_COUNTS(ClrIndirect, 33, 5);

namespace ClrIndirectOp {
// n pixels of 8-bit samples of this space into 8-bit samples of the base's
// device space (base component count bytes per pixel). n <= 0 does nothing.
using ConvertRow8 = gco::Slot<33, void(ClrIndirect*, const uint8_t* in, uint8_t* out, int64_t n)>;
// The same for big-endian 16-bit samples in and out.
using ConvertRow16 = gco::Slot<34, void(ClrIndirect*, const uint8_t* in, uint8_t* out, int64_t n)>;
}  // namespace ClrIndirectOp

namespace ClrIndirectCls {
// A new indirect colour of the class it is called on over base (the caller
// keeps its own use of the base).
using New = gco::Slot<6, ClrIndirect*(GcoClass*, Clr* base)>;
}  // namespace ClrIndirectCls

// The constructor body, for subclass constructors: the generic Clr New on
// class c, then the base is stored (one use taken) and its component count
// and subtractive flag cached.
ClrIndirect* ClrIndirect_NewSlot(GcoClass* c, Clr* base);
// Replaces the base (one use taken of the new one, the old one released) and
// re-caches its count and subtractive flag.
void ClrIndirect_SetBase(ClrIndirect* c, Clr* base);

inline void ClrIndirectConvertRow8(ClrIndirect* c, const uint8_t* in, uint8_t* out, int64_t n) {
  gco::vcall<ClrIndirectOp::ConvertRow8>(c, in, out, n);
}
inline void ClrIndirectConvertRow16(ClrIndirect* c, const uint8_t* in, uint8_t* out, int64_t n) {
  gco::vcall<ClrIndirectOp::ConvertRow16>(c, in, out, n);
}

// ----- Indexed colours -----------------------------------------------------------------

// An Indexed colour: a table of count entries of base-component-count bytes.
// The colour's own component is the index as given; setting it selects
// entry trunc(value + 0.5) clamped to 0 .. count - 1.
struct ClrIndex {
  using Super = ClrIndirect;
  ClrIndirect super;
  uint32_t twoByte;   // every caller passes 0; lookups read one byte per sample
  int32_t count;      // hival + 1
  uint8_t* table;     // owned: count x base component count bytes
  uint32_t hasRanges;
  double widths[kClrMaxComps];  // max - min of each base component
  double mins[kClrMaxComps];
};
GCO_DECLARE_CLASS(ClrIndex);
GCO_SLOT_COUNTS(ClrIndex, 37, 5);

namespace ClrIndexOp {
// Copies entry i (one value per base component, the byte value) and returns
// the base component count; an index outside 0 .. count - 1 returns 0.
using GetEntry = gco::Slot<35, int32_t(ClrIndex*, int32_t i, uint32_t* out)>;
using GetCount = gco::Slot<36, int32_t(ClrIndex*)>;
using GetTable = gco::Slot<37, uint8_t*(ClrIndex*)>;
// When the base is itself indirect, converts the table through it and
// re-bases the colour onto the base's base.
using Flatten = gco::Slot<38, void(ClrIndex*)>;
}  // namespace ClrIndexOp

namespace ClrIndexCls {
// (base, count, table or null, twoByte): the table (count x base component
// count bytes) is copied when given; otherwise the caller fills it through
// GetTable. A count outside 1 .. kClrIndexMaxCount raises RangeCheck. The
// base is borrowed (the colour takes its own use).
using New = gco::Slot<6, ClrIndex*(GcoClass*, Clr* base, int32_t count, const uint8_t* table,
                                   uint32_t twoByte)>;
}  // namespace ClrIndexCls

ClrIndex* ClrIndex_NewSlot(GcoClass* c, Clr* base, int32_t count, const uint8_t* table,
                           uint32_t twoByte);
inline ClrIndex* ClrIndex_New(Clr* base, int32_t count, const uint8_t* table, uint32_t twoByte) {
  return gco::ccall<ClrIndexCls::New>(ClrIndexBind(), base, count, table, twoByte);
}
inline int32_t ClrIndexGetEntry(ClrIndex* c, int32_t i, uint32_t* out) {
  return gco::vcall<ClrIndexOp::GetEntry>(c, i, out);
}
inline int32_t ClrIndexGetCount(ClrIndex* c) { return gco::vcall<ClrIndexOp::GetCount>(c); }
inline uint8_t* ClrIndexGetTable(ClrIndex* c) { return gco::vcall<ClrIndexOp::GetTable>(c); }
inline void ClrIndexFlatten(ClrIndex* c) { gco::vcall<ClrIndexOp::Flatten>(c); }

// ----- constructors ----------------------------------------------------------------------

struct Function;

// A new plain ClrGray (kind 1), ClrRgb (3) or ClrCmyk (4); any other kind is
// an internal fault ("assert: 0").
Clr* Clr_NewDevBase(ClrKind kind);
// The device colour of kind 1, 3 or 4 as the colour manager wants it (a
// managed colour, or a plain one when the model is unmanaged or there is no
// manager). Every device colour made for a document comes from here.
Clr* Clr_NewBase(ClrKind kind);
// Separation and DeviceN colours through the colour manager (or the plain
// classes without one). The alternate is borrowed (the colour takes its own
// use); the tint transform may be null.
Clr* Clr_NewSeparation(const char* name, Clr* alternate, Function* tint);
Clr* Clr_NewDeviceN(const char* const* names, int32_t n, Clr* alternate, Function* tint);
// The option "FastCMYK" (default false), read anew at each call.
bool Clr_UseFastCMYK();
// The base model of a kind: 1 gray; 4 and 14 CMYK; every other kind RGB (3).
ClrKind Clr_KindToModel(ClrKind kind);

// ----- row converters ----------------------------------------------------------------------

// (input, output, pixel count): rows of pixels between the device models.
// 8-bit rows hold one byte per sample, 16-bit rows big-endian 16-bit samples.
// A count of 0 or below does nothing. White converts to exact white and black
// to exact black in every converter.
using ClrRowConverter = void (*)(const uint8_t* in, uint8_t* out, int64_t n);

RT_EXPORT void CLR_RGB2Gray8(const uint8_t* in, uint8_t* out, int64_t n);
RT_EXPORT void CLR_RGB2Gray16(const uint8_t* in, uint8_t* out, int64_t n);
RT_EXPORT void CLR_CMYK2Gray8(const uint8_t* in, uint8_t* out, int64_t n);
RT_EXPORT void CLR_CMYK2Gray16(const uint8_t* in, uint8_t* out, int64_t n);
RT_EXPORT void CLR_Gray2RGB8(const uint8_t* in, uint8_t* out, int64_t n);
RT_EXPORT void CLR_Gray2RGB16(const uint8_t* in, uint8_t* out, int64_t n);
RT_EXPORT void CLR_Gray2CMYK8(const uint8_t* in, uint8_t* out, int64_t n);
RT_EXPORT void CLR_Gray2CMYK16(const uint8_t* in, uint8_t* out, int64_t n);
RT_EXPORT void CLR_RGB2CMYK8(const uint8_t* in, uint8_t* out, int64_t n);
RT_EXPORT void CLR_RGB2CMYK16(const uint8_t* in, uint8_t* out, int64_t n);
RT_EXPORT void CLR_CMYK2RGB8_Fast(const uint8_t* in, uint8_t* out, int64_t n);
RT_EXPORT void CLR_CMYK2RGB16_Fast(const uint8_t* in, uint8_t* out, int64_t n);
// Corner-colour blend of the CMY cube times (1 - K); the 16-bit result is the
// 8-bit channel value x 257, so that white is 65535.
RT_EXPORT void CLR_CMYK2RGB8_Smart(const uint8_t* in, uint8_t* out, int64_t n);
RT_EXPORT void CLR_CMYK2RGB16_Smart(const uint8_t* in, uint8_t* out, int64_t n);

// The converter between two device kinds (1, 3, 4) at 8 or 16 bits, or null
// for equal or unknown kinds; fast selects the Fast CMYK-to-RGB formula.
ClrRowConverter CLR_RowConverter(ClrKind from, ClrKind to, int bits, bool fast);
