// The abstract output device of the graphics library, and the pass-through
// filter that devices are chained with.
//
// `Dv` is one class with a table of 59 slots through which a caller sets
// drawing attributes and asks the device to stroke, fill, clip, show text
// and draw images, shadings, transparency groups and soft masks. The base
// class records every attribute it is given in the device object and
// otherwise does nothing, so a concrete device overrides only the drawing
// slots and reads the recorded attributes when it draws.
//
// `DvFilter` holds a next device (one use) and forwards every slot from 6
// to 56 to it with the arguments unchanged, answering what the next device
// answers; slot 57 answers 0 and slot 58 does nothing, neither forwarded.
// Because it forwards the setters too, a filter's own attribute fields stay
// at their initial values unless a subclass overrides a setter.
//
// Ownership: a device lives as long as its uses. A filter takes over the
// use of the next device its creator hands it (also when its construction
// fails) and releases it when it is destroyed, so discarding the head of a
// chain releases every device of the chain exactly once. The colour and
// matrix setters store clones, so a later change of the caller's object
// does not reach the device; Dv.SetFont shares the font and holds a use.
// Dv.DrawImage borrows its image source: the caller keeps its use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "runtime/gco.h"

struct Clr;
struct Fnt;
struct Matrix;
struct Pth;
struct ImageSource;  // the image pipeline's pull source
struct ShaderSpec;   // the shading engine's view of a shading

// One image cell of a device that draws an image as cells: corners are the
// four integer device points (x, y) of the cell in order around it; colour
// holds ncomps device values in 0..1 (1 gray, 3 RGB, 4 CMYK). A call with
// null corners ends the cells and is answered 0. Non-zero: the callback
// drew the cell; 0: the device draws it itself.
using DvCellCallback = int (*)(void* context, const int32_t* corners, const double* colour,
                               int32_t ncomps);

// A glyph bitmap of Dv.DrawGlyphBitmap.
struct DvBitmap {
  uint32_t width;
  uint32_t height;
  uint32_t stride;
  uint8_t* data;
};

constexpr int32_t kDvMaxDash = 16;

struct Dv {
  using Super = Generic;
  Generic super;
  Clr* fillColor;     // clone of the last fill colour, or null
  Clr* strokeColor;   // clone of the last stroke colour, or null
  double fillAlpha;   // constant alpha of fills and images
  double strokeAlpha;
  uint32_t blendMode;  // index into the blend-mode names (geometry/gxe.h)
  Fnt* font;           // one use held, or null
  Matrix* fontMatrix;  // clone: glyph space (1000-unit em) to device space
  uint32_t lineCap;
  uint32_t lineJoin;
  double miterLimit;
  double lineWidth;
  int32_t dashCount;  // 0 .. kDvMaxDash
  double dashes[kDvMaxDash];
  double dashOffset;
  uint32_t fillRule;     // 0 non-zero winding, 1 even-odd
  uint32_t spacingFlag;  // 1 when (ax, ay) is not (0, 0)
  double ax, ay;         // offset added after every glyph
  uint32_t spacingCode;  // the code that also gets (cx, cy); 0 when cx = cy = 0
  double cx, cy;
  uint32_t textMode;  // text drawing word passed on with text runs
  DvCellCallback cellCallback;
  void* cellContext;
};
static_assert(offsetof(Dv, super) == 0 && offsetof(Dv, fillColor) == 24 &&
              std::is_standard_layout_v<Dv> && std::is_trivially_copyable_v<Dv>);
GCO_DECLARE_CLASS(Dv);
GCO_SLOT_COUNTS(Dv, 57, 4);

// Codes of Dv.Query. A yes is any non-zero value.
enum DvQueryCode : uint32_t {
  kDvQueryCTM = 0,         // 1; out receives six f64
  kDvQueryResX = 1,        // dots per inch
  kDvQueryResY = 2,
  kDvQueryMinPen = 3,      // minimum pen width, device units
  kDvQueryClipLevel = 5,   // 0 none, 1 rectangles, 2 paths, above 2 clips everything itself
  kDvQueryDashLimit = 6,
  kDvQueryCapButt = 7,
  kDvQueryCapRound = 8,
  kDvQueryCapSquare = 9,
  kDvQueryJoinMiter = 10,
  kDvQueryJoinRound = 11,
  kDvQueryJoinBevel = 12,
  kDvQueryImages = 17,
  kDvQueryCurvesInPolygons = 21,
  kDvQueryCurvesInLines = 22,
  kDvQueryCurvesInClips = 23,
  kDvQueryEvenOdd = 24,    // even-odd fills native
  kDvQueryNonZero = 25,    // non-zero fills native
  kDvQueryPageBox = 30,    // 0 when x1 or y1 is 0; else 1 and (x0, y0, x1, y1) as f64
};

// Clip levels of Dv.Query 5.
constexpr int32_t kDvClipNone = 0;
constexpr int32_t kDvClipRects = 1;
constexpr int32_t kDvClipPaths = 2;

// Slots, in table order. Argument lists of the text, glyph, shading and
// extension slots are those of the interpreter's device; a filter passes
// them through untouched.
namespace DvOp {
using Query = gco::Slot<6, int32_t(Dv*, uint32_t what, void* out)>;
using Set = gco::Slot<7, void(Dv*, int32_t what, void* value)>;
using GetCharWidth = gco::Slot<8, double(Dv*, uint32_t code)>;
using GetGlyphOutline = gco::Slot<9, void*(Dv*, uint32_t code)>;
using Spare10 = gco::Slot<10, void(Dv*)>;
using Spare11 = gco::Slot<11, void(Dv*)>;
using SetFillColor = gco::Slot<12, void(Dv*, Clr* colour)>;
using SetStrokeColor = gco::Slot<13, void(Dv*, Clr* colour)>;
using SetFillAlpha = gco::Slot<14, void(Dv*, double alpha)>;
using SetStrokeAlpha = gco::Slot<15, void(Dv*, double alpha)>;
using SetBlendMode = gco::Slot<16, void(Dv*, uint32_t mode)>;
using SetFont = gco::Slot<17, void(Dv*, Fnt* font)>;
using SetFontMatrix = gco::Slot<18, void(Dv*, Matrix* m)>;
using SetLineCap = gco::Slot<19, void(Dv*, uint32_t cap)>;
using SetLineJoin = gco::Slot<20, void(Dv*, uint32_t join)>;
using SetMiterLimit = gco::Slot<21, void(Dv*, double limit)>;
using SetLineWidth = gco::Slot<22, void(Dv*, double width)>;
using SetDash = gco::Slot<23, void(Dv*, int32_t count, const double* values, double offset)>;
using SetFillRule = gco::Slot<24, int32_t(Dv*, uint32_t rule)>;
using StrokePath = gco::Slot<25, void(Dv*, Pth* path)>;
using FillPath = gco::Slot<26, int32_t(Dv*, Pth* path)>;
using SetTextSpacing =
    gco::Slot<27, int32_t(Dv*, uint32_t code, double ax, double ay, double cx, double cy)>;
using SetTextMode = gco::Slot<28, void(Dv*, uint32_t mode)>;
using ShowText = gco::Slot<29, int32_t(Dv*, const uint16_t* codes, uint32_t count,
                                       const double* positions, const uint8_t* extra)>;
using Spare30 = gco::Slot<30, void(Dv*)>;
using SetClip = gco::Slot<31, void(Dv*, Pth** paths, const uint32_t* rules, int32_t n)>;
using InitClip = gco::Slot<32, void(Dv*)>;
using BeginPage = gco::Slot<33, void(Dv*, const double* box)>;
using TextInfo =
    gco::Slot<34, void(Dv*, const uint16_t* codes, uint32_t count, const double* positions)>;
using BeginCharEm = gco::Slot<35, int32_t(Dv*, uint64_t glyph, uint32_t code,
                                          const uint16_t* unicode, uint32_t unicodeCount,
                                          const double* box, const double* matrix,
                                          double advanceLength)>;
using EndCharEm = gco::Slot<36, int32_t(Dv*, uint64_t value, uint32_t code)>;
using DrawGlyphBitmap =
    gco::Slot<37, void(Dv*, const DvBitmap* bitmap, const double* origin, const double* size)>;
using DrawImage = gco::Slot<38, void(Dv*, ImageSource* source, const double* corners)>;
using BeginShading =
    gco::Slot<39, int32_t(Dv*, void* a, Pth* clip, void* b, ShaderSpec* spec)>;
using EndShading = gco::Slot<40, void(Dv*)>;
using SetOverprint = gco::Slot<41, void(Dv*, uint32_t stroke, uint32_t fill, uint32_t mode)>;
using Spare42 = gco::Slot<42, void(Dv*)>;
using Extension23 = gco::Slot<43, int32_t(Dv*, void* a, uint32_t flags, void* b)>;
using Extension24 = gco::Slot<44, void(Dv*, void* a)>;
using Extension28 = gco::Slot<45, void(Dv*)>;
using Extension29 = gco::Slot<46, void(Dv*)>;
using BeginXYShow = gco::Slot<47, int32_t(Dv*, const double* positions, uint32_t count)>;
using EndXYShow = gco::Slot<48, void(Dv*, const double* positions)>;
using SetCellCallback = gco::Slot<49, void(Dv*, DvCellCallback fn, void* context)>;
using BeginSoftMask = gco::Slot<50, int32_t(Dv*, const double* bbox, uint32_t ncomps,
                                            const uint8_t* transfer, uint64_t a, uint64_t b)>;
using EndSoftMask = gco::Slot<51, Generic*(Dv*, uint32_t* out)>;
using SetSoftMask = gco::Slot<52, void(Dv*, Generic* mask)>;
using BeginXpcGroup =
    gco::Slot<53, int32_t(Dv*, const double* bbox, uint32_t ncomps, uint32_t flags)>;
using EndXpcGroup = gco::Slot<54, void(Dv*)>;
using Extension41 = gco::Slot<55, int32_t(Dv*, void* record)>;
using Extension42 = gco::Slot<56, void(Dv*)>;
using Extension43 = gco::Slot<57, int32_t(Dv*, void* record)>;
using Extension44 = gco::Slot<58, void(Dv*, void* record)>;
}  // namespace DvOp

// Every slot from 6 on, for code that treats them all alike (the filter's
// forwarding, recording devices): X(Name) per slot, in table order.
#define DV_FOR_EACH_SLOT(X)                                                                     \
  X(Query) X(Set) X(GetCharWidth) X(GetGlyphOutline) X(Spare10) X(Spare11) X(SetFillColor)      \
  X(SetStrokeColor) X(SetFillAlpha) X(SetStrokeAlpha) X(SetBlendMode) X(SetFont)                \
  X(SetFontMatrix) X(SetLineCap) X(SetLineJoin) X(SetMiterLimit) X(SetLineWidth) X(SetDash)     \
  X(SetFillRule) X(StrokePath) X(FillPath) X(SetTextSpacing) X(SetTextMode) X(ShowText)         \
  X(Spare30) X(SetClip) X(InitClip) X(BeginPage) X(TextInfo) X(BeginCharEm) X(EndCharEm)        \
  X(DrawGlyphBitmap) X(DrawImage) X(BeginShading) X(EndShading) X(SetOverprint) X(Spare42)      \
  X(Extension23) X(Extension24) X(Extension28) X(Extension29) X(BeginXYShow) X(EndXYShow)       \
  X(SetCellCallback) X(BeginSoftMask) X(EndSoftMask) X(SetSoftMask) X(BeginXpcGroup)            \
  X(EndXpcGroup) X(Extension41) X(Extension42) X(Extension43) X(Extension44)

// ----- typed callers ---------------------------------------------------------------------

inline int32_t DvQuery(Dv* d, uint32_t what, void* out = nullptr) {
  return gco::vcall<DvOp::Query>(d, what, out);
}
inline void DvSet(Dv* d, int32_t what, void* value) { gco::vcall<DvOp::Set>(d, what, value); }
inline double DvGetCharWidth(Dv* d, uint32_t code) {
  return gco::vcall<DvOp::GetCharWidth>(d, code);
}
inline void* DvGetGlyphOutline(Dv* d, uint32_t code) {
  return gco::vcall<DvOp::GetGlyphOutline>(d, code);
}
// Releases the previous colour and keeps a clone of the argument (null clears).
inline void DvSetFillColor(Dv* d, Clr* c) { gco::vcall<DvOp::SetFillColor>(d, c); }
inline void DvSetStrokeColor(Dv* d, Clr* c) { gco::vcall<DvOp::SetStrokeColor>(d, c); }
inline void DvSetFillAlpha(Dv* d, double a) { gco::vcall<DvOp::SetFillAlpha>(d, a); }
inline void DvSetStrokeAlpha(Dv* d, double a) { gco::vcall<DvOp::SetStrokeAlpha>(d, a); }
inline void DvSetBlendMode(Dv* d, uint32_t m) { gco::vcall<DvOp::SetBlendMode>(d, m); }
// Takes a use of the font (null clears) and drops the previous one.
inline void DvSetFont(Dv* d, Fnt* f) { gco::vcall<DvOp::SetFont>(d, f); }
inline void DvSetFontMatrix(Dv* d, Matrix* m) { gco::vcall<DvOp::SetFontMatrix>(d, m); }
inline void DvSetLineCap(Dv* d, uint32_t v) { gco::vcall<DvOp::SetLineCap>(d, v); }
inline void DvSetLineJoin(Dv* d, uint32_t v) { gco::vcall<DvOp::SetLineJoin>(d, v); }
inline void DvSetMiterLimit(Dv* d, double v) { gco::vcall<DvOp::SetMiterLimit>(d, v); }
inline void DvSetLineWidth(Dv* d, double v) { gco::vcall<DvOp::SetLineWidth>(d, v); }
// Keeps at most kDvMaxDash values; a count below 0 counts as 0.
inline void DvSetDash(Dv* d, int32_t count, const double* values, double offset) {
  gco::vcall<DvOp::SetDash>(d, count, values, offset);
}
inline int32_t DvSetFillRule(Dv* d, uint32_t rule) { return gco::vcall<DvOp::SetFillRule>(d, rule); }
inline void DvStrokePath(Dv* d, Pth* p) { gco::vcall<DvOp::StrokePath>(d, p); }
// Non-zero when the device took the fill.
inline int32_t DvFillPath(Dv* d, Pth* p) { return gco::vcall<DvOp::FillPath>(d, p); }
inline int32_t DvSetTextSpacing(Dv* d, uint32_t code, double ax, double ay, double cx, double cy) {
  return gco::vcall<DvOp::SetTextSpacing>(d, code, ax, ay, cx, cy);
}
inline void DvSetTextMode(Dv* d, uint32_t mode) { gco::vcall<DvOp::SetTextMode>(d, mode); }
inline int32_t DvShowText(Dv* d, const uint16_t* codes, uint32_t count, const double* positions,
                          const uint8_t* extra) {
  return gco::vcall<DvOp::ShowText>(d, codes, count, positions, extra);
}
// The clip is the intersection of the n paths, each filled with its rule
// (0 non-zero, otherwise even-odd; a null rules array means all 0).
inline void DvSetClip(Dv* d, Pth** paths, const uint32_t* rules, int32_t n) {
  gco::vcall<DvOp::SetClip>(d, paths, rules, n);
}
inline void DvInitClip(Dv* d) { gco::vcall<DvOp::InitClip>(d); }
inline void DvBeginPage(Dv* d, const double* box) { gco::vcall<DvOp::BeginPage>(d, box); }
inline void DvTextInfo(Dv* d, const uint16_t* codes, uint32_t count, const double* positions) {
  gco::vcall<DvOp::TextInfo>(d, codes, count, positions);
}
inline int32_t DvBeginCharEm(Dv* d, uint64_t glyph, uint32_t code, const uint16_t* unicode,
                             uint32_t unicodeCount, const double* box, const double* matrix,
                             double advanceLength) {
  return gco::vcall<DvOp::BeginCharEm>(d, glyph, code, unicode, unicodeCount, box, matrix,
                                       advanceLength);
}
inline int32_t DvEndCharEm(Dv* d, uint64_t value, uint32_t code) {
  return gco::vcall<DvOp::EndCharEm>(d, value, code);
}
inline void DvDrawGlyphBitmap(Dv* d, const DvBitmap* bitmap, const double* origin,
                              const double* size) {
  gco::vcall<DvOp::DrawGlyphBitmap>(d, bitmap, origin, size);
}
// corners: the device positions of the image's unit-square corners (0,0),
// (1,0), (0,1), (1,1), eight doubles. The source is borrowed.
inline void DvDrawImage(Dv* d, ImageSource* source, const double* corners) {
  gco::vcall<DvOp::DrawImage>(d, source, corners);
}
inline int32_t DvBeginShading(Dv* d, void* a, Pth* clip, void* b, ShaderSpec* spec) {
  return gco::vcall<DvOp::BeginShading>(d, a, clip, b, spec);
}
inline void DvEndShading(Dv* d) { gco::vcall<DvOp::EndShading>(d); }
inline void DvSetOverprint(Dv* d, uint32_t stroke, uint32_t fill, uint32_t mode) {
  gco::vcall<DvOp::SetOverprint>(d, stroke, fill, mode);
}
inline int32_t DvExtension23(Dv* d, void* a, uint32_t flags, void* b) {
  return gco::vcall<DvOp::Extension23>(d, a, flags, b);
}
inline void DvExtension24(Dv* d, void* a) { gco::vcall<DvOp::Extension24>(d, a); }
inline void DvExtension28(Dv* d) { gco::vcall<DvOp::Extension28>(d); }
inline void DvExtension29(Dv* d) { gco::vcall<DvOp::Extension29>(d); }
inline int32_t DvBeginXYShow(Dv* d, const double* positions, uint32_t count) {
  return gco::vcall<DvOp::BeginXYShow>(d, positions, count);
}
inline void DvEndXYShow(Dv* d, const double* positions) {
  gco::vcall<DvOp::EndXYShow>(d, positions);
}
inline void DvSetCellCallback(Dv* d, DvCellCallback fn, void* context) {
  gco::vcall<DvOp::SetCellCallback>(d, fn, context);
}
inline int32_t DvBeginSoftMask(Dv* d, const double* bbox, uint32_t ncomps,
                               const uint8_t* transfer, uint64_t a, uint64_t b) {
  return gco::vcall<DvOp::BeginSoftMask>(d, bbox, ncomps, transfer, a, b);
}
inline Generic* DvEndSoftMask(Dv* d, uint32_t* out) { return gco::vcall<DvOp::EndSoftMask>(d, out); }
inline void DvSetSoftMask(Dv* d, Generic* mask) { gco::vcall<DvOp::SetSoftMask>(d, mask); }
inline int32_t DvBeginXpcGroup(Dv* d, const double* bbox, uint32_t ncomps, uint32_t flags) {
  return gco::vcall<DvOp::BeginXpcGroup>(d, bbox, ncomps, flags);
}
inline void DvEndXpcGroup(Dv* d) { gco::vcall<DvOp::EndXpcGroup>(d); }
inline int32_t DvExtension41(Dv* d, void* record) {
  return gco::vcall<DvOp::Extension41>(d, record);
}
inline void DvExtension42(Dv* d) { gco::vcall<DvOp::Extension42>(d); }
inline int32_t DvExtension43(Dv* d, void* record) {
  return gco::vcall<DvOp::Extension43>(d, record);
}
inline void DvExtension44(Dv* d, void* record) { gco::vcall<DvOp::Extension44>(d, record); }

// ----- the pass-through filter -----------------------------------------------------------

struct DvFilter {
  using Super = Dv;
  Dv super;
  Dv* next;  // one use held
};
static_assert(std::is_standard_layout_v<DvFilter> && std::is_trivially_copyable_v<DvFilter>);
GCO_DECLARE_CLASS(DvFilter);
GCO_SLOT_COUNTS(DvFilter, 57, 5);
namespace DvFilterCls {
// Takes over the caller's use of next (released also when construction fails).
using New = gco::Slot<6, DvFilter*(GcoClass*, Dv* next)>;
}  // namespace DvFilterCls

inline DvFilter* DvFilterNew(Dv* next, GcoClass* c = DvFilterBind()) {
  return gco::ccall<DvFilterCls::New>(c, next);
}
// The filter constructor, for subclasses whose class slot 6 extends it.
DvFilter* DvFilter_NewSlot(GcoClass* c, Dv* next);

// ----- soft-mask handles -----------------------------------------------------------------

// A handle class with no fields and no operations of its own; the soft masks
// Dv.EndSoftMask returns are objects of the implementing device.
struct DvSoftMask {
  using Super = Generic;
  Generic super;
};
GCO_DECLARE_CLASS(DvSoftMask);
