// The graphics layer over a CTM, a path, an attribute record and two text
// matrices.
#include "device/gfx.h"

#include <cmath>

#include "colour/clr.h"
#include "geometry/gxattr.h"
#include "geometry/lineemul.h"
#include "geometry/matrix.h"
#include "geometry/pth.h"
#include "text/fnt.h"

namespace {

bool DiffD(double a, double b) { return !(std::fabs(a - b) <= 1e-6); }

// Sets bit when it is clear and the values differ.
void TrackD(GfxImpl* g, uint32_t bit, double old, double v) {
  if (!(g->dirty & bit) && DiffD(old, v)) g->dirty |= bit;
}
void TrackU(GfxImpl* g, uint32_t bit, uint32_t old, uint32_t v) {
  if (!(g->dirty & bit) && old != v) g->dirty |= bit;
}

// The character-set word of a font (Fnt.CharSet, slot 31 of the font
// layer's table); negative for vertical writing. A font class that has no
// such slot writes horizontally.
int32_t FontCharSet(Fnt* f) {
  constexpr int kCharSetSlot = 31;
  GcoMethodTable* t = gco::AsGeneric(f)->vtable;
  if (t->count < static_cast<uint32_t>(kCharSetSlot - 1)) return 0;
  GcoFn fn = gco::RawSlot(t, kCharSetSlot);
  if (!fn || fn == &gco::UnimplementedMethod) return 0;
  return reinterpret_cast<int32_t (*)(Fnt*)>(fn)(f);
}

bool Horizontal(GfxImpl* g) {
  Fnt* f = g->attributes->font;
  return f && FontCharSet(f) >= 0;
}

// ----- life cycle --------------------------------------------------------------------------

void GfxImpl_Destroy(GfxImpl* g) {
  GCO_DisPtr(&g->saved);
  GCO_DisPtr(&g->textMatrix);
  GCO_DisPtr(&g->textLineMatrix);
  GCO_DisPtr(&g->ctm);
  GCO_DisPtr(&g->path);
  GCO_DisPtr(&g->attributes);
  gco::supercall<GenericOp::Destroy>(gGfx, g);
}

// The copy shares the saved states (holding a use of its own; a restore
// from a shared state works on a copy of it) and owns clones of everything
// else.
Generic* GfxImpl_Clone(GfxImpl* g) {
  auto* copy = reinterpret_cast<GfxImpl*>(gco::supercall<GenericOp::Clone>(gGfx, g));
  if (!copy) return nullptr;
  copy->saved = nullptr;
  copy->ctm = copy->textMatrix = copy->textLineMatrix = nullptr;
  copy->path = nullptr;
  copy->attributes = nullptr;
  GcoRef<GfxImpl> guard(copy);
  if (g->saved) {
    GCO_Use(g->saved);
    copy->saved = g->saved;
  }
  if (g->ctm) copy->ctm = GenericClone(g->ctm);
  if (g->path) copy->path = GenericClone(g->path);
  if (g->textMatrix) copy->textMatrix = GenericClone(g->textMatrix);
  if (g->textLineMatrix) copy->textLineMatrix = GenericClone(g->textLineMatrix);
  if (g->attributes) copy->attributes = GenericClone(g->attributes);
  return gco::AsGeneric(guard.release());
}

void GfxImpl_Save(GfxImpl* g) {
  GfxImpl* copy = GenericClone(g);
  GfxImpl* old = g->saved;
  g->saved = copy;
  GCO_Discard(old);  // the copy holds its own use of it
}

bool SameCTM(Matrix* a, Matrix* b) { return a && b && Matrix_Equal(a, b); }

template <class T>
void Exchange(T*& a, T*& b) {
  T* t = a;
  a = b;
  b = t;
}

void RestoreState(GfxImpl* g, bool withPath) {
  if (!g->saved) RT_FAIL("assert: saved");
  GfxImpl* s = g->saved;
  if (GCO_GetUseCount(s) > 1) {
    // A clone of this state shares the saved one: restore from a copy of
    // it, so the clone's saved state stays as it was.
    GfxImpl* own = GenericClone(s);
    g->saved = own;
    GCO_Discard(s);
    s = own;
  }
  g->saved = s->saved;  // the saved state's use of it passes to this one
  s->saved = nullptr;
  Exchange(g->textMatrix, s->textMatrix);
  Exchange(g->textLineMatrix, s->textLineMatrix);
  Exchange(g->ctm, s->ctm);
  Exchange(g->attributes, s->attributes);
  if (withPath) Exchange(g->path, s->path);
  g->dirty = GxAttr_Diffs(g->attributes, s->attributes, s->dirty | g->dirty);
  if (!SameCTM(g->ctm, s->ctm)) g->dirty |= kGxLineWidth | kGxDash;
  GCO_Discard(s);  // it holds the abandoned parts
}

void GfxImpl_Restore(GfxImpl* g) { RestoreState(g, false); }
void GfxImpl_RestoreWithPath(GfxImpl* g) { RestoreState(g, true); }

// ----- state -------------------------------------------------------------------------------

void GfxImpl_SetCTM(GfxImpl* g, Matrix* m) {
  if (!SameCTM(g->ctm, m)) g->dirty |= kGxLineWidth | kGxDash;
  Matrix* old = g->ctm;
  g->ctm = m;
  GCO_Discard(old);
}

Matrix* GfxImpl_GetCTM(GfxImpl* g) { return g->ctm; }

bool ColourChanged(Clr* old, Clr* c) {
  if (!old || old == c || !c) return true;
  return !ClrEquals(old, c);
}

void GfxImpl_SetFillColor(GfxImpl* g, Clr* c) {
  if (!(g->dirty & kGxFillColor) && ColourChanged(g->attributes->fillColor, c))
    g->dirty |= kGxFillColor;
  GxAttr_SetFillColor(g->attributes, c);
}

void GfxImpl_SetStrokeColor(GfxImpl* g, Clr* c) {
  if (!(g->dirty & kGxStrokeColor) && ColourChanged(g->attributes->strokeColor, c))
    g->dirty |= kGxStrokeColor;
  GxAttr_SetStrokeColor(g->attributes, c);
}

int GfxImpl_SetFillAlpha(GfxImpl* g, int isShape, double alpha) {
  GxAttr* a = g->attributes;
  if (DiffD(a->fillAlpha, alpha) || a->fillAlphaIsShape != static_cast<uint32_t>(isShape != 0))
    g->dirty |= kGxFillAlpha;
  return GxAttr_SetFillAlpha(a, isShape, alpha);
}

int GfxImpl_SetStrokeAlpha(GfxImpl* g, int isShape, double alpha) {
  GxAttr* a = g->attributes;
  if (DiffD(a->strokeAlpha, alpha) ||
      a->strokeAlphaIsShape != static_cast<uint32_t>(isShape != 0))
    g->dirty |= kGxStrokeAlpha;
  return GxAttr_SetStrokeAlpha(a, isShape, alpha);
}

void GfxImpl_SetTextKnockout(GfxImpl* g, uint32_t v) { GxAttr_SetTextKnockout(g->attributes, v); }

int GfxImpl_SetBlendMode(GfxImpl* g, uint32_t mode) {
  if (g->attributes->blendMode == mode) return 1;
  g->dirty |= kGxBlendMode;
  GxAttr_SetBlendMode(g->attributes, mode);
  return 1;
}

Clr* GfxImpl_GetFillColor(GfxImpl* g) { return g->attributes->fillColor; }
Clr* GfxImpl_GetStrokeColor(GfxImpl* g) { return g->attributes->strokeColor; }

void GfxImpl_SetFlatness(GfxImpl* g, double f) { GxAttr_SetFlatness(g->attributes, f); }
void GfxImpl_SetSmoothness(GfxImpl* g, double s) { GxAttr_SetSmoothness(g->attributes, s); }
void GfxImpl_SetStrokeAdjust(GfxImpl* g, uint32_t v) { GxAttr_SetStrokeAdjust(g->attributes, v); }
void GfxImpl_SetRenderingIntent(GfxImpl* g, uint32_t v) {
  GxAttr_SetRenderingIntent(g->attributes, v);
}
void GfxImpl_SetOverPrintMode(GfxImpl* g, int32_t first, int32_t second, int32_t third) {
  GxAttr_SetOverPrintMode(g->attributes, first, second, third);
}

void GfxImpl_SetLineCap(GfxImpl* g, uint32_t v) {
  TrackU(g, kGxLineCap, g->attributes->lineCap, v);
  GxAttr_SetLineCap(g->attributes, v);
}
void GfxImpl_SetLineJoin(GfxImpl* g, uint32_t v) {
  TrackU(g, kGxLineJoin, g->attributes->lineJoin, v);
  GxAttr_SetLineJoin(g->attributes, v);
}
void GfxImpl_SetMiterLimit(GfxImpl* g, double v) {
  TrackD(g, kGxMiterLimit, g->attributes->miterLimit, v);
  GxAttr_SetMiterLimit(g->attributes, v);
}
void GfxImpl_SetLineWidth(GfxImpl* g, double v) {
  TrackD(g, kGxLineWidth, g->attributes->lineWidth, v);
  GxAttr_SetLineWidth(g->attributes, v);
}

void GfxImpl_SetDash(GfxImpl* g, int32_t count, const double* dashes, double phase) {
  GxAttr* a = g->attributes;
  bool differ = count != a->dashCount || DiffD(a->dashPhase, phase);
  for (int32_t i = 0; !differ && i < count; ++i) differ = DiffD(a->dashes[i], dashes[i]);
  GxAttr_SetDash(a, count, dashes, phase);  // RangeCheck past 15 lengths, record unchanged
  if (differ) g->dirty |= kGxDash;
}

void GfxImpl_SetFont(GfxImpl* g, Fnt* f) {
  Fnt* old = g->attributes->font;
  if (!(g->dirty & kGxFont) && (!old || !FntEquals(old, f))) g->dirty |= kGxFont;
  GxAttr_SetFont(g->attributes, f);  // takes its own use
}

Fnt* GfxImpl_GetFont(GfxImpl* g) { return g->attributes->font; }

void GfxImpl_SetFontSize(GfxImpl* g, double v) {
  TrackD(g, kGxFontSize, g->attributes->fontSize, v);
  GxAttr_SetFontSize(g->attributes, v);
}
void GfxImpl_SetCharSpace(GfxImpl* g, double v) {
  TrackD(g, kGxCharSpace, g->attributes->charSpace, v);
  GxAttr_SetCharSpace(g->attributes, v);
}
void GfxImpl_SetWordSpace(GfxImpl* g, double v) {
  TrackD(g, kGxWordSpace, g->attributes->wordSpace, v);
  GxAttr_SetWordSpace(g->attributes, v);
}
void GfxImpl_SetHorzScaling(GfxImpl* g, double v) {
  TrackD(g, kGxHorzScaling, g->attributes->horzScaling, v);
  GxAttr_SetHorzScaling(g->attributes, v);
}
void GfxImpl_SetTextLeading(GfxImpl* g, double v) {
  TrackD(g, kGxTextLeading, g->attributes->textLeading, v);
  GxAttr_SetTextLeading(g->attributes, v);
}
double GfxImpl_GetTextLeading(GfxImpl* g) { return g->attributes->textLeading; }
void GfxImpl_SetTextRendering(GfxImpl* g, uint32_t v) {
  TrackU(g, kGxTextRendering, g->attributes->textRendering, v);
  GxAttr_SetTextRendering(g->attributes, v);
}
void GfxImpl_SetTextRise(GfxImpl* g, double v) {
  TrackD(g, kGxTextRise, g->attributes->textRise, v);
  GxAttr_SetTextRise(g->attributes, v);
}

// ----- text positioning --------------------------------------------------------------------

void GfxImpl_SetTextMatrix(GfxImpl* g, const double* m) {
  Matrix_SetValues(g->textMatrix, m);
  Matrix_SetValues(g->textLineMatrix, m);
}

void GfxImpl_BeginText(GfxImpl* g) {
  double identity[6];
  matrix_init(identity);
  GfxSetTextMatrix(&g->super, identity);
}

void GfxImpl_MoveTextLine(GfxImpl* g, double tx, double ty) {
  double t[6];
  matrix_settranslate(t, tx, ty);
  matrix_concat(g->textMatrix->m, t, g->textLineMatrix->m);
  Matrix_SetValues(g->textLineMatrix, g->textMatrix->m);
}

void GfxImpl_AdvanceText(GfxImpl* g, int isChar, int isSpace, double width) {
  const GxAttr* at = g->attributes;
  double a = width * at->fontSize + (isChar ? at->charSpace : 0.0) + (isSpace ? at->wordSpace : 0.0);
  double t[6];
  if (Horizontal(g))
    matrix_settranslate(t, a * at->horzScaling / 100.0, 0);
  else
    matrix_settranslate(t, 0, a);
  matrix_concat(g->textMatrix->m, t, g->textMatrix->m);
}

void GfxImpl_AdvanceGlyph(GfxImpl* g, double width) { GfxAdvanceText(&g->super, 0, 0, width); }

Matrix* GfxImpl_TextRenderMatrix(GfxImpl* g) {
  const GxAttr* at = g->attributes;
  double m[6] = {at->fontSize * at->horzScaling / 100.0, 0, 0, at->fontSize, 0, at->textRise};
  matrix_concat(m, m, g->textMatrix->m);
  matrix_concat(m, m, g->ctm->m);
  Matrix* r = Matrix_New();
  Matrix_SetValues(r, m);
  return r;
}

void GfxImpl_GetTextMatrix(GfxImpl* g, double* out) {
  for (int i = 0; i < 6; ++i) out[i] = g->textMatrix->m[i];
}

void GfxImpl_TextPointDevice(GfxImpl* g, double* x, double* y, double width) {
  const GxAttr* at = g->attributes;
  double m[6];
  if (Horizontal(g))
    matrix_settranslate(m, width * at->fontSize * at->horzScaling / 100.0, 0);
  else
    matrix_settranslate(m, 0, -(width * at->fontSize));
  matrix_concat(m, m, g->textMatrix->m);
  matrix_concat(m, m, g->ctm->m);
  *x = m[4];
  *y = m[5];
}

int32_t GfxImpl_GetTransparency(GfxImpl* g, double* strokeAlpha, double* fillAlpha,
                                uint32_t* blendMode) {
  *strokeAlpha = g->attributes->strokeAlpha;
  *fillAlpha = g->attributes->fillAlpha;
  *blendMode = g->attributes->blendMode;
  return 1;
}

// ----- path ---------------------------------------------------------------------------------

void GfxImpl_NewPath(GfxImpl* g) { PthClear(g->path); }

void Through(GfxImpl* g, double x, double y, double* out) {
  double pt[2] = {x, y};
  Matrix_Trans(g->ctm, pt, out);
}

void GfxImpl_MoveTo(GfxImpl* g, double x, double y) {
  double p[2];
  Through(g, x, y, p);
  PthMoveToPt(g->path, p);
}
void GfxImpl_LineTo(GfxImpl* g, double x, double y) {
  double p[2];
  Through(g, x, y, p);
  PthLineToPt(g->path, p);
}
void GfxImpl_CurveTo(GfxImpl* g, double x1, double y1, double x2, double y2, double x3,
                     double y3) {
  double a[2], b[2], c[2];
  Through(g, x1, y1, a);
  Through(g, x2, y2, b);
  Through(g, x3, y3, c);
  PthCurveToPt(g->path, a, b, c);
}
void GfxImpl_ClosePath(GfxImpl* g) { PthClosePath(g->path); }
void GfxImpl_FlattenPath(GfxImpl* g) { PthFlatten(g->path); }
void GfxImpl_ReversePath(GfxImpl* g) { PthReverse(g->path); }
Pth* GfxImpl_GetPath(GfxImpl* g) { return g->path; }

void ReplacePath(GfxImpl* g, Pth* p) {
  Pth* old = g->path;
  g->path = p;
  GCO_Discard(old);
}

// The path becomes its stroke outline: flattened and thinned, taken back to
// user space, dashed, outlined with the line parameters, and brought to
// device space again.
void GfxImpl_StrokePath(GfxImpl* g) {
  PthFlatten(g->path);
  PthDropNearPoints(g->path, 1e-6);
  {
    GcoRef<Matrix> inverse(Matrix_CloneInv(g->ctm));
    PthTransform(g->path, inverse.get());
  }
  const GxAttr* at = g->attributes;
  if (at->dashCount > 0)
    ReplacePath(g, LINEMU_Dashes(g->path, at->dashCount, at->dashes, at->dashPhase));
  Pth* outline = LINEMU_Polygonize(g->path, static_cast<int>(at->lineCap),
                                   static_cast<int>(at->lineJoin), at->lineWidth, at->miterLimit);
  ReplacePath(g, outline);
  PthTransform(g->path, g->ctm);
}

// ----- the slots without an operation ---------------------------------------------------------

template <int V>
int32_t Answer(Gfx*) {
  return V;
}
void Nothing(Gfx*) {}
int32_t LowBit(Gfx*, void*, uint32_t flags) { return static_cast<int32_t>(flags & 1); }

// ----- construction ---------------------------------------------------------------------------

GfxImpl* GfxImpl_New(GcoClass* c) {
  GfxImplBind_C(c);
  GcoRef<GfxImpl> g(GenericAlloc<GfxImpl>(c));
  g->attributes = GxAttr_New();
  g->textMatrix = Matrix_New();
  g->textLineMatrix = Matrix_New();
  g->path = PthNew();
  Gfx* gfx = &g->super;
  {
    GcoRef<Clr> fill(Clr_NewBase(kClrKindGray));
    GfxSetFillColor(gfx, fill.get());
    GcoRef<Clr> stroke(Clr_NewBase(kClrKindGray));
    GfxSetStrokeColor(gfx, stroke.get());
  }
  GfxSetStrokeAlpha(gfx, 0, 1.0);
  GfxSetFillAlpha(gfx, 0, 1.0);
  GfxSetCTM(gfx, Matrix_New());
  GfxNewPath(gfx);
  GxAttr* a = g->attributes;
  GxAttr_SetFlatness(a, 1.0);
  GxAttr_SetLineCap(a, 0);
  GxAttr_SetLineJoin(a, 0);
  GxAttr_SetMiterLimit(a, 10.0);
  GxAttr_SetLineWidth(a, 1.0);
  GxAttr_SetDash(a, 0, nullptr, 0);
  GxAttr_SetFillRule(a, 0);
  GxAttr_SetFontSize(a, 1.0);
  GxAttr_SetCharSpace(a, 0);
  GxAttr_SetWordSpace(a, 0);
  GxAttr_SetHorzScaling(a, 100.0);
  GxAttr_SetTextLeading(a, 0);
  GxAttr_SetTextRendering(a, 0);
  GxAttr_SetTextRise(a, 0);
  g->dirty = kGfxAllDirty;
  return g.release();
}

}  // namespace

// Every slot is the implementation's.
GCO_CLASS(Gfx, {
    .instance = {},
    .klass = {},
})

GCO_CLASS(GfxImpl, {
    .instance = {gco::slot<GenericOp::Destroy, GfxImpl_Destroy>(),  // every owned part
                 gco::slot<GenericOp::Clone, GfxImpl_Clone>(),      // clones, saved shared
                 gco::slot<GfxOp::Save, GfxImpl_Save>(),
                 gco::slot<GfxOp::Restore, GfxImpl_Restore>(),
                 gco::slot<GfxOp::RestoreWithPath, GfxImpl_RestoreWithPath>(),
                 gco::slot<GfxOp::SetCTM, GfxImpl_SetCTM>(),
                 gco::slot<GfxOp::GetCTM, GfxImpl_GetCTM>(),
                 gco::slot<GfxOp::SetFillColor, GfxImpl_SetFillColor>(),
                 gco::slot<GfxOp::SetStrokeColor, GfxImpl_SetStrokeColor>(),
                 gco::slot<GfxOp::SetFillAlpha, GfxImpl_SetFillAlpha>(),
                 gco::slot<GfxOp::SetStrokeAlpha, GfxImpl_SetStrokeAlpha>(),
                 gco::slot<GfxOp::SetTextKnockout, GfxImpl_SetTextKnockout>(),
                 gco::slot<GfxOp::SetBlendMode, GfxImpl_SetBlendMode>(),
                 gco::slot<GfxOp::GetFillColor, GfxImpl_GetFillColor>(),
                 gco::slot<GfxOp::GetStrokeColor, GfxImpl_GetStrokeColor>(),
                 gco::slot<GfxOp::SetFlatness, GfxImpl_SetFlatness>(),
                 gco::slot<GfxOp::SetSmoothness, GfxImpl_SetSmoothness>(),
                 gco::slot<GfxOp::SetStrokeAdjust, GfxImpl_SetStrokeAdjust>(),
                 gco::slot<GfxOp::SetRenderingIntent, GfxImpl_SetRenderingIntent>(),
                 gco::slot<GfxOp::SetOverPrintMode, GfxImpl_SetOverPrintMode>(),
                 gco::slot<GfxOp::SetLineCap, GfxImpl_SetLineCap>(),
                 gco::slot<GfxOp::SetLineJoin, GfxImpl_SetLineJoin>(),
                 gco::slot<GfxOp::SetMiterLimit, GfxImpl_SetMiterLimit>(),
                 gco::slot<GfxOp::SetLineWidth, GfxImpl_SetLineWidth>(),
                 gco::slot<GfxOp::SetDash, GfxImpl_SetDash>(),
                 gco::slot<GfxOp::SetFont, GfxImpl_SetFont>(),
                 gco::slot<GfxOp::GetFont, GfxImpl_GetFont>(),
                 gco::slot<GfxOp::Op31, Answer<1>>(),
                 gco::slot<GfxOp::SetFontSize, GfxImpl_SetFontSize>(),
                 gco::slot<GfxOp::SetCharSpace, GfxImpl_SetCharSpace>(),
                 gco::slot<GfxOp::SetWordSpace, GfxImpl_SetWordSpace>(),
                 gco::slot<GfxOp::SetHorzScaling, GfxImpl_SetHorzScaling>(),
                 gco::slot<GfxOp::SetTextLeading, GfxImpl_SetTextLeading>(),
                 gco::slot<GfxOp::GetTextLeading, GfxImpl_GetTextLeading>(),
                 gco::slot<GfxOp::SetTextRendering, GfxImpl_SetTextRendering>(),
                 gco::slot<GfxOp::SetTextRise, GfxImpl_SetTextRise>(),
                 gco::slot<GfxOp::BeginText, GfxImpl_BeginText>(),
                 gco::slot<GfxOp::Op41, Nothing>(),
                 gco::slot<GfxOp::MoveTextLine, GfxImpl_MoveTextLine>(),
                 gco::slot<GfxOp::AdvanceGlyph, GfxImpl_AdvanceGlyph>(),
                 gco::slot<GfxOp::SetTextMatrix, GfxImpl_SetTextMatrix>(),
                 gco::slot<GfxOp::NewPath, GfxImpl_NewPath>(),
                 gco::slot<GfxOp::MoveTo, GfxImpl_MoveTo>(),
                 gco::slot<GfxOp::LineTo, GfxImpl_LineTo>(),
                 gco::slot<GfxOp::CurveTo, GfxImpl_CurveTo>(),
                 gco::slot<GfxOp::ClosePath, GfxImpl_ClosePath>(),
                 gco::slot<GfxOp::Op50, Nothing>(),
                 gco::slot<GfxOp::Op51, Nothing>(),
                 gco::slot<GfxOp::FlattenPath, GfxImpl_FlattenPath>(),
                 gco::slot<GfxOp::ReversePath, GfxImpl_ReversePath>(),
                 gco::slot<GfxOp::Op54, Nothing>(),
                 gco::slot<GfxOp::GetPath, GfxImpl_GetPath>(),
                 gco::slot<GfxOp::Op56, Nothing>(),
                 gco::slot<GfxOp::StrokePath, GfxImpl_StrokePath>(),
                 gco::slot<GfxOp::Op58, Answer<0>>(),
                 gco::slot<GfxOp::Op59, Answer<0>>(),
                 gco::slot<GfxOp::Op60, Answer<0>>(),
                 gco::slot<GfxOp::Op61, Nothing>(),
                 gco::slot<GfxOp::Op62, Nothing>(),
                 gco::slot<GfxOp::TextRenderMatrix, GfxImpl_TextRenderMatrix>(),
                 gco::slot<GfxOp::AdvanceText, GfxImpl_AdvanceText>(),
                 gco::slot<GfxOp::Op65, Nothing>(),
                 gco::slot<GfxOp::Op66, Answer<1>>(),
                 gco::slot<GfxOp::Op67, Answer<1>>(),
                 gco::slot<GfxOp::Op68, Answer<0>>(),
                 gco::slot<GfxOp::Op69, Nothing>(),
                 gco::slot<GfxOp::Op70, LowBit>(),
                 gco::slot<GfxOp::Op71, Nothing>(),
                 gco::slot<GfxOp::Op72, Answer<1>>(),
                 gco::slot<GfxOp::Op73, Nothing>(),
                 gco::slot<GfxOp::GetTextMatrix, GfxImpl_GetTextMatrix>(),
                 gco::slot<GfxOp::TextPointDevice, GfxImpl_TextPointDevice>(),
                 gco::slot<GfxOp::Op76, Nothing>(),
                 gco::slot<GfxOp::Op77, Nothing>(),
                 gco::slot<GfxOp::Op78, Answer<0>>(),
                 gco::slot<GfxOp::Op79, Answer<0>>(),
                 gco::slot<GfxOp::Op80, Answer<0>>(),
                 gco::slot<GfxOp::Op81, Nothing>(),
                 gco::slot<GfxOp::Op82, Answer<0>>(),
                 gco::slot<GfxOp::Op83, Nothing>(),
                 gco::slot<GfxOp::Op84, Answer<0>>(),
                 gco::slot<GfxOp::GetTransparency, GfxImpl_GetTransparency>(),
                 gco::slot<GfxOp::Op86, Answer<0>>(),
                 gco::slot<GfxOp::Op87, Answer<0>>(),
                 gco::slot<GfxOp::Op88, Nothing>()},
    .klass = {gco::slot<GfxImplCls::New, GfxImpl_New>()},
})
