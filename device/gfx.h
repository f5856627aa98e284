// The graphics layer: an abstract graphics interface `Gfx` of 87 operations
// (graphics state with save and restore, colours and transparency, line and
// text parameters, text positioning, path construction, stroking to a path)
// and its implementation `GfxImpl` over a CTM, a device-space path, an
// attribute record (geometry/gxattr.h) and two text matrices.
//
// GfxImpl records which parameters changed since a consumer last looked in
// `dirty`, a mask of the GxAttr_Diffs bits (geometry/gxattr.h); a change of
// the CTM sets kGxLineWidth and kGxDash as well. A consumer reads the mask
// and clears it. A tracking setter compares the new value with the stored
// one (doubles: more than 1e-6 apart; integers: unequal) unless its bit is
// already set, sets the bit when they differ, and always stores the value.
//
// Every Gfx slot is left to the implementation (Gfx itself is abstract).
//
// Ownership: Gfx.SetCTM takes over the caller's use of the matrix; the colour
// and font setters take a use of their own (the caller keeps its use). The
// getters lend. Gfx.Save pushes a clone of the state; Gfx.Restore without a
// saved state is a violated invariant ("assert: saved").
#pragma once

#include <cstdint>
#include <type_traits>

#include "runtime/gco.h"

struct Clr;
struct Fnt;
struct GxAttr;
struct Matrix;
struct Pth;

struct Gfx {
  using Super = Generic;
  Generic super;
};
RT_EXPORT GcoClass* GfxBind();
GCO_DECLARE_CLASS(Gfx);
GCO_SLOT_COUNTS(Gfx, 87, 4);

struct GfxImpl {
  using Super = Gfx;
  Gfx super;
  GfxImpl* saved;           // the state saved by the last Gfx.Save, or null (one use)
  Matrix* ctm;              // owned
  Pth* path;                // owned, device space
  GxAttr* attributes;       // owned
  Matrix* textMatrix;       // owned
  Matrix* textLineMatrix;   // owned
  uint32_t dirty;           // GxAttr_Diffs bits changed since the consumer cleared it
};
static_assert(std::is_standard_layout_v<GfxImpl> && std::is_trivially_copyable_v<GfxImpl>);
RT_EXPORT GcoClass* GfxImplBind();
GCO_DECLARE_CLASS(GfxImpl);
GCO_SLOT_COUNTS(GfxImpl, 87, 5);

constexpr uint32_t kGfxAllDirty = 0xffffff;

namespace GfxOp {
using Save = gco::Slot<6, void(Gfx*)>;
using Restore = gco::Slot<7, void(Gfx*)>;
using RestoreWithPath = gco::Slot<8, void(Gfx*)>;
using SetCTM = gco::Slot<9, void(Gfx*, Matrix* m)>;
using GetCTM = gco::Slot<10, Matrix*(Gfx*)>;
using SetFillColor = gco::Slot<11, void(Gfx*, Clr* c)>;
using SetStrokeColor = gco::Slot<12, void(Gfx*, Clr* c)>;
using SetFillAlpha = gco::Slot<13, int(Gfx*, int isShape, double alpha)>;
using SetStrokeAlpha = gco::Slot<14, int(Gfx*, int isShape, double alpha)>;
using SetTextKnockout = gco::Slot<15, void(Gfx*, uint32_t v)>;
using SetBlendMode = gco::Slot<16, int(Gfx*, uint32_t mode)>;
using GetFillColor = gco::Slot<17, Clr*(Gfx*)>;
using GetStrokeColor = gco::Slot<18, Clr*(Gfx*)>;
using SetFlatness = gco::Slot<19, void(Gfx*, double f)>;
using SetSmoothness = gco::Slot<20, void(Gfx*, double s)>;
using SetStrokeAdjust = gco::Slot<21, void(Gfx*, uint32_t v)>;
using SetRenderingIntent = gco::Slot<22, void(Gfx*, uint32_t v)>;
using SetOverPrintMode = gco::Slot<23, void(Gfx*, int32_t first, int32_t second, int32_t third)>;
using SetLineCap = gco::Slot<24, void(Gfx*, uint32_t v)>;
using SetLineJoin = gco::Slot<25, void(Gfx*, uint32_t v)>;
using SetMiterLimit = gco::Slot<26, void(Gfx*, double v)>;
using SetLineWidth = gco::Slot<27, void(Gfx*, double v)>;
using SetDash = gco::Slot<28, void(Gfx*, int32_t count, const double* dashes, double phase)>;
using SetFont = gco::Slot<29, void(Gfx*, Fnt* font)>;
using GetFont = gco::Slot<30, Fnt*(Gfx*)>;
using Op31 = gco::Slot<31, int32_t(Gfx*)>;
using SetFontSize = gco::Slot<32, void(Gfx*, double v)>;
using SetCharSpace = gco::Slot<33, void(Gfx*, double v)>;
using SetWordSpace = gco::Slot<34, void(Gfx*, double v)>;
using SetHorzScaling = gco::Slot<35, void(Gfx*, double v)>;
using SetTextLeading = gco::Slot<36, void(Gfx*, double v)>;
using GetTextLeading = gco::Slot<37, double(Gfx*)>;
using SetTextRendering = gco::Slot<38, void(Gfx*, uint32_t v)>;
using SetTextRise = gco::Slot<39, void(Gfx*, double v)>;
using BeginText = gco::Slot<40, void(Gfx*)>;
using Op41 = gco::Slot<41, void(Gfx*)>;
using MoveTextLine = gco::Slot<42, void(Gfx*, double tx, double ty)>;
using AdvanceGlyph = gco::Slot<43, void(Gfx*, double width)>;
using SetTextMatrix = gco::Slot<44, void(Gfx*, const double* m)>;
using NewPath = gco::Slot<45, void(Gfx*)>;
using MoveTo = gco::Slot<46, void(Gfx*, double x, double y)>;
using LineTo = gco::Slot<47, void(Gfx*, double x, double y)>;
using CurveTo =
    gco::Slot<48, void(Gfx*, double x1, double y1, double x2, double y2, double x3, double y3)>;
using ClosePath = gco::Slot<49, void(Gfx*)>;
using Op50 = gco::Slot<50, void(Gfx*)>;
using Op51 = gco::Slot<51, void(Gfx*)>;
using FlattenPath = gco::Slot<52, void(Gfx*)>;
using ReversePath = gco::Slot<53, void(Gfx*)>;
using Op54 = gco::Slot<54, void(Gfx*)>;
using GetPath = gco::Slot<55, Pth*(Gfx*)>;
using Op56 = gco::Slot<56, void(Gfx*)>;
using StrokePath = gco::Slot<57, void(Gfx*)>;
using Op58 = gco::Slot<58, int32_t(Gfx*)>;
using Op59 = gco::Slot<59, int32_t(Gfx*)>;
using Op60 = gco::Slot<60, int32_t(Gfx*)>;
using Op61 = gco::Slot<61, void(Gfx*)>;
using Op62 = gco::Slot<62, void(Gfx*)>;
using TextRenderMatrix = gco::Slot<63, Matrix*(Gfx*)>;
using AdvanceText = gco::Slot<64, void(Gfx*, int isChar, int isSpace, double width)>;
using Op65 = gco::Slot<65, void(Gfx*)>;
using Op66 = gco::Slot<66, int32_t(Gfx*)>;
using Op67 = gco::Slot<67, int32_t(Gfx*)>;
using Op68 = gco::Slot<68, int32_t(Gfx*)>;
using Op69 = gco::Slot<69, void(Gfx*)>;
using Op70 = gco::Slot<70, int32_t(Gfx*, void* a, uint32_t flags)>;  // flags & 1
using Op71 = gco::Slot<71, void(Gfx*)>;
using Op72 = gco::Slot<72, int32_t(Gfx*)>;
using Op73 = gco::Slot<73, void(Gfx*)>;
using GetTextMatrix = gco::Slot<74, void(Gfx*, double* out)>;
using TextPointDevice = gco::Slot<75, void(Gfx*, double* x, double* y, double width)>;
using Op76 = gco::Slot<76, void(Gfx*)>;
using Op77 = gco::Slot<77, void(Gfx*)>;
using Op78 = gco::Slot<78, int32_t(Gfx*)>;
using Op79 = gco::Slot<79, int32_t(Gfx*)>;
using Op80 = gco::Slot<80, int32_t(Gfx*)>;
using Op81 = gco::Slot<81, void(Gfx*)>;
using Op82 = gco::Slot<82, int32_t(Gfx*)>;
using Op83 = gco::Slot<83, void(Gfx*)>;
using Op84 = gco::Slot<84, int32_t(Gfx*)>;
using GetTransparency =
    gco::Slot<85, int32_t(Gfx*, double* strokeAlpha, double* fillAlpha, uint32_t* blendMode)>;
using Op86 = gco::Slot<86, int32_t(Gfx*)>;
using Op87 = gco::Slot<87, int32_t(Gfx*)>;
using Op88 = gco::Slot<88, void(Gfx*)>;
}  // namespace GfxOp

namespace GfxImplCls {
using New = gco::Slot<6, GfxImpl*(GcoClass*)>;
}

// ----- typed callers ---------------------------------------------------------------------

inline GfxImpl* GfxImplNew() { return gco::ccall<GfxImplCls::New>(GfxImplBind()); }
inline Gfx* GfxImplAsGfx(GfxImpl* g) { return &g->super; }

inline void GfxSave(Gfx* g) { gco::vcall<GfxOp::Save>(g); }
// The saved state comes back; the current path stays.
inline void GfxRestore(Gfx* g) { gco::vcall<GfxOp::Restore>(g); }
// The saved state comes back, its path as well.
inline void GfxRestoreWithPath(Gfx* g) { gco::vcall<GfxOp::RestoreWithPath>(g); }
inline void GfxSetCTM(Gfx* g, Matrix* m) { gco::vcall<GfxOp::SetCTM>(g, m); }
inline Matrix* GfxGetCTM(Gfx* g) { return gco::vcall<GfxOp::GetCTM>(g); }
inline void GfxSetFillColor(Gfx* g, Clr* c) { gco::vcall<GfxOp::SetFillColor>(g, c); }
inline void GfxSetStrokeColor(Gfx* g, Clr* c) { gco::vcall<GfxOp::SetStrokeColor>(g, c); }
inline int GfxSetFillAlpha(Gfx* g, int isShape, double a) {
  return gco::vcall<GfxOp::SetFillAlpha>(g, isShape, a);
}
inline int GfxSetStrokeAlpha(Gfx* g, int isShape, double a) {
  return gco::vcall<GfxOp::SetStrokeAlpha>(g, isShape, a);
}
inline void GfxSetTextKnockout(Gfx* g, uint32_t v) { gco::vcall<GfxOp::SetTextKnockout>(g, v); }
inline int GfxSetBlendMode(Gfx* g, uint32_t m) { return gco::vcall<GfxOp::SetBlendMode>(g, m); }
inline Clr* GfxGetFillColor(Gfx* g) { return gco::vcall<GfxOp::GetFillColor>(g); }
inline Clr* GfxGetStrokeColor(Gfx* g) { return gco::vcall<GfxOp::GetStrokeColor>(g); }
inline void GfxSetFlatness(Gfx* g, double f) { gco::vcall<GfxOp::SetFlatness>(g, f); }
inline void GfxSetSmoothness(Gfx* g, double s) { gco::vcall<GfxOp::SetSmoothness>(g, s); }
inline void GfxSetStrokeAdjust(Gfx* g, uint32_t v) { gco::vcall<GfxOp::SetStrokeAdjust>(g, v); }
inline void GfxSetRenderingIntent(Gfx* g, uint32_t v) {
  gco::vcall<GfxOp::SetRenderingIntent>(g, v);
}
inline void GfxSetOverPrintMode(Gfx* g, int32_t first, int32_t second, int32_t third) {
  gco::vcall<GfxOp::SetOverPrintMode>(g, first, second, third);
}
inline void GfxSetLineCap(Gfx* g, uint32_t v) { gco::vcall<GfxOp::SetLineCap>(g, v); }
inline void GfxSetLineJoin(Gfx* g, uint32_t v) { gco::vcall<GfxOp::SetLineJoin>(g, v); }
inline void GfxSetMiterLimit(Gfx* g, double v) { gco::vcall<GfxOp::SetMiterLimit>(g, v); }
inline void GfxSetLineWidth(Gfx* g, double v) { gco::vcall<GfxOp::SetLineWidth>(g, v); }
inline void GfxSetDash(Gfx* g, int32_t count, const double* dashes, double phase) {
  gco::vcall<GfxOp::SetDash>(g, count, dashes, phase);
}
inline void GfxSetFont(Gfx* g, Fnt* f) { gco::vcall<GfxOp::SetFont>(g, f); }
inline Fnt* GfxGetFont(Gfx* g) { return gco::vcall<GfxOp::GetFont>(g); }
inline void GfxSetFontSize(Gfx* g, double v) { gco::vcall<GfxOp::SetFontSize>(g, v); }
inline void GfxSetCharSpace(Gfx* g, double v) { gco::vcall<GfxOp::SetCharSpace>(g, v); }
inline void GfxSetWordSpace(Gfx* g, double v) { gco::vcall<GfxOp::SetWordSpace>(g, v); }
inline void GfxSetHorzScaling(Gfx* g, double v) { gco::vcall<GfxOp::SetHorzScaling>(g, v); }
inline void GfxSetTextLeading(Gfx* g, double v) { gco::vcall<GfxOp::SetTextLeading>(g, v); }
inline double GfxGetTextLeading(Gfx* g) { return gco::vcall<GfxOp::GetTextLeading>(g); }
inline void GfxSetTextRendering(Gfx* g, uint32_t v) { gco::vcall<GfxOp::SetTextRendering>(g, v); }
inline void GfxSetTextRise(Gfx* g, double v) { gco::vcall<GfxOp::SetTextRise>(g, v); }
inline void GfxBeginText(Gfx* g) { gco::vcall<GfxOp::BeginText>(g); }
inline void GfxMoveTextLine(Gfx* g, double tx, double ty) {
  gco::vcall<GfxOp::MoveTextLine>(g, tx, ty);
}
inline void GfxAdvanceGlyph(Gfx* g, double w) { gco::vcall<GfxOp::AdvanceGlyph>(g, w); }
inline void GfxSetTextMatrix(Gfx* g, const double* m) { gco::vcall<GfxOp::SetTextMatrix>(g, m); }
inline void GfxNewPath(Gfx* g) { gco::vcall<GfxOp::NewPath>(g); }
inline void GfxMoveTo(Gfx* g, double x, double y) { gco::vcall<GfxOp::MoveTo>(g, x, y); }
inline void GfxLineTo(Gfx* g, double x, double y) { gco::vcall<GfxOp::LineTo>(g, x, y); }
inline void GfxCurveTo(Gfx* g, double x1, double y1, double x2, double y2, double x3, double y3) {
  gco::vcall<GfxOp::CurveTo>(g, x1, y1, x2, y2, x3, y3);
}
inline void GfxClosePath(Gfx* g) { gco::vcall<GfxOp::ClosePath>(g); }
inline void GfxFlattenPath(Gfx* g) { gco::vcall<GfxOp::FlattenPath>(g); }
inline void GfxReversePath(Gfx* g) { gco::vcall<GfxOp::ReversePath>(g); }
inline Pth* GfxGetPath(Gfx* g) { return gco::vcall<GfxOp::GetPath>(g); }
// The path becomes the outline of its stroke (dashes, caps, joins).
inline void GfxStrokePath(Gfx* g) { gco::vcall<GfxOp::StrokePath>(g); }
// A new matrix: [size * scaling / 100, 0, 0, size, 0, rise] x text matrix x ctm.
inline Matrix* GfxTextRenderMatrix(Gfx* g) { return gco::vcall<GfxOp::TextRenderMatrix>(g); }
inline void GfxAdvanceText(Gfx* g, int isChar, int isSpace, double w) {
  gco::vcall<GfxOp::AdvanceText>(g, isChar, isSpace, w);
}
inline void GfxGetTextMatrix(Gfx* g, double* out) { gco::vcall<GfxOp::GetTextMatrix>(g, out); }
inline void GfxTextPointDevice(Gfx* g, double* x, double* y, double w) {
  gco::vcall<GfxOp::TextPointDevice>(g, x, y, w);
}
inline int32_t GfxGetTransparency(Gfx* g, double* strokeAlpha, double* fillAlpha,
                                  uint32_t* blendMode) {
  return gco::vcall<GfxOp::GetTransparency>(g, strokeAlpha, fillAlpha, blendMode);
}
