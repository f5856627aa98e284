// The attribute record of the graphics layer.
#include "geometry/gxattr.h"

#include <cmath>

#include "colour/clr.h"
#include "text/fnt.h"
#include "geometry/gxe.h"

namespace {

GxAttr* GxAttr_NewSlot(GcoClass* c) {
  GxAttrBind_C(c);
  return GenericAlloc<GxAttr>(c);
}

// The record's own references are dropped first, while its fields are still valid; the superclass
// Destroy has to come last.
void GxAttr_Destroy(GxAttr* a) {
  GCO_DisPtr(&a->fillColor);
  GCO_DisPtr(&a->strokeColor);
  GCO_DisPtr(&a->font);
  gco::supercall<GenericOp::Destroy>(gGeneric, a);
}

// Numeric fields are left to the superclass clone; only the three object pointers are handled
// here, because each needs a reference of its own.
Generic* GxAttr_Clone(GxAttr* a) {
  auto* copy = reinterpret_cast<GxAttr*>(gco::supercall<GenericOp::Clone>(gGeneric, a));
  if (!copy) return nullptr;
  // The copy owns nothing yet; fill its references before anything can fail.
  copy->fillColor = nullptr;
  copy->strokeColor = nullptr;
  copy->font = nullptr;
  // From here the guard owns the copy, so a throw while cloning a colour releases it. Destroy then
  // meets only nulls or references the copy really holds; with the pointers still shared, it would
  // drop those of the source record.
  GcoRef<GxAttr> guard(copy);
  if (a->fillColor) copy->fillColor = GenericClone(a->fillColor);
  if (a->strokeColor) copy->strokeColor = GenericClone(a->strokeColor);
  if (a->font) {
    GCO_Use(a->font);
    copy->font = a->font;
  }
  return gco::AsGeneric(guard.release());
}

// Written as a negated less-than so that NaN counts as a difference, since any comparison with NaN
// is false. Two equal infinities differ too, as their difference is NaN. For example, 1.0 and
// 1.0000001 are the same, 1.0 and 1.00001 are not.
bool DiffD(double x, double y) { return !(std::fabs(x - y) < 1e-6); }

bool ColorsDiffer(Clr* x, Clr* y) {
  if (!x && !y) return false;
  if (!x || !y) return true;
  return !ClrEquals(x, y);
}

}  // namespace

GxAttr* GxAttr_New() { return GxAttr_NewSlot(GxAttrBind()); }

void GxAttr_SetFillColor(GxAttr* attr, Clr* color) { GCO_Assign(&attr->fillColor, color); }

void GxAttr_SetStrokeColor(GxAttr* attr, Clr* color) { GCO_Assign(&attr->strokeColor, color); }

// Each field takes its own use of the same object, so Destroy or a later setter can drop one
// without disturbing the other.
void GxAttr_SetColor(GxAttr* attr, Clr* color) {
  GCO_Assign(&attr->fillColor, color);
  GCO_Assign(&attr->strokeColor, color);
}

void GxAttr_SetFont(GxAttr* attr, Fnt* font) { GCO_Assign(&attr->font, font); }

void GxAttr_SetFlatness(GxAttr* attr, double f) {
  // The negated range test also rejects NaN, which would pass a check written as f < 0 || f > 100.
  if (!(f >= 0 && f <= 100)) GXE_THROW(kGxe_RangeCheck);
  attr->flatness = f;
}

void GxAttr_SetDash(GxAttr* attr, int32_t count, const double* dashes, double phase) {
  // As unsigned, a negative count becomes huge (-1 turns into 4294967295), so one comparison
  // rejects both ends and 0 to 15 pass.
  if (static_cast<uint32_t>(count) > static_cast<uint32_t>(kGxMaxDash))
    GXE_THROW(kGxe_RangeCheck);
  // The values are copied, so the caller's array may go away afterwards. Entries past count keep
  // their old contents, which is harmless because GxAttr_Diffs reads only the first dashCount.
  // With count 0 the dashes pointer is not read.
  attr->dashCount = count;
  attr->dashPhase = phase;
  for (int32_t i = 0; i < count; ++i) attr->dashes[i] = dashes[i];
}

// The plain setters from here to GxAttr_SetSmoothness store what they are given, without a range
// check.
void GxAttr_SetLineCap(GxAttr* attr, uint32_t v) { attr->lineCap = v; }
void GxAttr_SetLineJoin(GxAttr* attr, uint32_t v) { attr->lineJoin = v; }
void GxAttr_SetFillRule(GxAttr* attr, uint32_t v) { attr->fillRule = v; }
void GxAttr_SetTextRendering(GxAttr* attr, uint32_t v) { attr->textRendering = v; }
void GxAttr_SetStrokeAdjust(GxAttr* attr, uint32_t v) { attr->strokeAdjust = v; }
void GxAttr_SetRenderingIntent(GxAttr* attr, uint32_t v) { attr->renderingIntent = v; }
void GxAttr_SetTextKnockout(GxAttr* attr, uint32_t v) { attr->textKnockout = v; }
void GxAttr_SetBlendMode(GxAttr* attr, uint32_t v) { attr->blendMode = v; }

void GxAttr_SetMiterLimit(GxAttr* attr, double v) { attr->miterLimit = v; }
void GxAttr_SetLineWidth(GxAttr* attr, double v) { attr->lineWidth = v; }
void GxAttr_SetFontSize(GxAttr* attr, double v) { attr->fontSize = v; }
void GxAttr_SetCharSpace(GxAttr* attr, double v) { attr->charSpace = v; }
void GxAttr_SetWordSpace(GxAttr* attr, double v) { attr->wordSpace = v; }
void GxAttr_SetHorzScaling(GxAttr* attr, double v) { attr->horzScaling = v; }
void GxAttr_SetTextLeading(GxAttr* attr, double v) { attr->textLeading = v; }
void GxAttr_SetTextRise(GxAttr* attr, double v) { attr->textRise = v; }
void GxAttr_SetSmoothness(GxAttr* attr, double v) { attr->smoothness = v; }

// A negative argument means "leave as it is": (1, -1, 0) sets B to 1 and C to 0 and keeps A.
void GxAttr_SetOverPrintMode(GxAttr* attr, int32_t first, int32_t second, int32_t third) {
  if (first >= 0) attr->overprintB = static_cast<uint32_t>(first);
  if (second >= 0) attr->overprintA = static_cast<uint32_t>(second);
  if (third >= 0) attr->overprintC = static_cast<uint32_t>(third);
}

int GxAttr_SetFillAlpha(GxAttr* attr, int isShape, double alpha) {
  attr->fillAlpha = alpha;
  attr->fillAlphaIsShape = isShape != 0;
  return isShape != 0;
}

int GxAttr_SetStrokeAlpha(GxAttr* attr, int isShape, double alpha) {
  attr->strokeAlpha = alpha;
  attr->strokeAlphaIsShape = isShape != 0;
  return isShape != 0;
}

// Bits are only ever added, so a caller can accumulate changes over several calls: a mask of 0x10
// (dash) with differing line widths comes back as 0x18.
uint32_t GxAttr_Diffs(GxAttr* a, GxAttr* b, uint32_t mask) {
  if (a->lineCap != b->lineCap) mask |= kGxLineCap;
  if (a->lineJoin != b->lineJoin) mask |= kGxLineJoin;
  if (DiffD(a->miterLimit, b->miterLimit)) mask |= kGxMiterLimit;
  if (DiffD(a->lineWidth, b->lineWidth)) mask |= kGxLineWidth;
  if (!(mask & kGxDash)) {
    bool differ = a->dashCount != b->dashCount || DiffD(a->dashPhase, b->dashPhase);
    int32_t n = a->dashCount;
    if (n > kGxMaxDash) n = kGxMaxDash;
    // Unequal counts have already set differ, so the loop runs only when a's count holds for both
    // records. The clamp above keeps the index inside the fixed array.
    for (int32_t i = 0; !differ && i < n; ++i) differ = DiffD(a->dashes[i], b->dashes[i]);
    if (differ) mask |= kGxDash;
  }
  if (a->fillRule != b->fillRule) mask |= kGxFillRule;
  if (!(mask & kGxFillColor) && ColorsDiffer(a->fillColor, b->fillColor)) mask |= kGxFillColor;
  if (!(mask & kGxStrokeColor) && ColorsDiffer(a->strokeColor, b->strokeColor))
    mask |= kGxStrokeColor;
  if (DiffD(a->fontSize, b->fontSize)) mask |= kGxFontSize;
  if (DiffD(a->charSpace, b->charSpace)) mask |= kGxCharSpace;
  if (DiffD(a->wordSpace, b->wordSpace)) mask |= kGxWordSpace;
  if (DiffD(a->horzScaling, b->horzScaling)) mask |= kGxHorzScaling;
  if (DiffD(a->textLeading, b->textLeading)) mask |= kGxTextLeading;
  if (a->textRendering != b->textRendering) mask |= kGxTextRendering;
  if (DiffD(a->textRise, b->textRise)) mask |= kGxTextRise;
  // Unlike colours, two absent fonts count as different, so comparing two new records with mask 0
  // gives 0x8000, not 0. The null tests also keep null from reaching FntEquals.
  if (!(mask & kGxFont) && (!a->font || !b->font || !FntEquals(a->font, b->font)))
    mask |= kGxFont;
  if (DiffD(a->flatness, b->flatness)) mask |= kGxFlatness;
  if (DiffD(a->smoothness, b->smoothness)) mask |= kGxSmoothness;
  if (a->strokeAdjust != b->strokeAdjust) mask |= kGxStrokeAdjust;
  if (a->renderingIntent != b->renderingIntent) mask |= kGxRenderingIntent;
  // Three fields share one bit, so the mask can't tell which of them changed.
  if (a->overprintA != b->overprintA || a->overprintB != b->overprintB ||
      a->overprintC != b->overprintC)
    mask |= kGxOverprint;
  if (DiffD(a->strokeAlpha, b->strokeAlpha)) mask |= kGxStrokeAlpha;
  if (DiffD(a->fillAlpha, b->fillAlpha)) mask |= kGxFillAlpha;
  if (a->blendMode != b->blendMode) mask |= kGxBlendMode;
  return mask;
}

// Connects the functions above to the class: generic release and clone calls reach GxAttr_Destroy
// and GxAttr_Clone through these slots. A new owned pointer field must be handled in both.
GCO_CLASS(GxAttr, {
    .instance = {gco::slot<GenericOp::Destroy, GxAttr_Destroy>(),  // drops colours and font
                 gco::slot<GenericOp::Clone, GxAttr_Clone>()},     // clones the colours
    .klass = {gco::slot<GxAttrCls::New, GxAttr_NewSlot>()},
})
