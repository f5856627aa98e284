// The attribute record of the graphics layer: every graphics-state parameter
// (colours, line and dash parameters, text parameters, transparency) and a
// field-by-field comparison of two records (GxAttr_Diffs).
//
// Ownership: the record holds one use of each colour and of the font. The
// object setters take their own use of the new object before dropping the
// old one, so re-setting the object a record already holds is safe; the
// caller keeps its own use (release it when done). A new record is all
// zero; releasing it discards both colours and the font; cloning it clones
// both colours and adds a use to the font.
#pragma once

#include <cstdint>

#include "runtime/gco.h"

struct Clr;
struct Fnt;

constexpr int32_t kGxMaxDash = 15;

struct GxAttr {
  using Super = Generic;
  Generic super;
  Clr* fillColor;
  Clr* strokeColor;
  double flatness;
  uint32_t lineCap;
  uint32_t lineJoin;
  double miterLimit;
  double lineWidth;
  int32_t dashCount;  // 0 .. 15
  double dashes[kGxMaxDash];
  double dashPhase;
  uint32_t fillRule;
  Fnt* font;
  double fontSize;
  double charSpace;
  double wordSpace;
  double horzScaling;  // percent
  double textLeading;
  uint32_t textRendering;
  double textRise;
  double smoothness;
  uint32_t strokeAdjust;
  uint32_t renderingIntent;
  uint32_t overprintA;
  uint32_t overprintB;
  uint32_t overprintC;
  double strokeAlpha;
  double fillAlpha;
  uint32_t strokeAlphaIsShape;
  uint32_t fillAlphaIsShape;
  uint32_t textKnockout;
  uint32_t blendMode;
};
GCO_DECLARE_CLASS(GxAttr);
GCO_SLOT_COUNTS(GxAttr, 4, 5);
namespace GxAttrCls {
using New = gco::Slot<6, GxAttr*(GcoClass*)>;
}

// Bits of GxAttr_Diffs (and of the graphics layer's change mask).
constexpr uint32_t kGxLineCap = 0x1;
constexpr uint32_t kGxLineJoin = 0x2;
constexpr uint32_t kGxMiterLimit = 0x4;
constexpr uint32_t kGxLineWidth = 0x8;
constexpr uint32_t kGxDash = 0x10;
constexpr uint32_t kGxFillRule = 0x20;
constexpr uint32_t kGxFillColor = 0x40;
constexpr uint32_t kGxStrokeColor = 0x80;
constexpr uint32_t kGxFontSize = 0x100;
constexpr uint32_t kGxCharSpace = 0x200;
constexpr uint32_t kGxWordSpace = 0x400;
constexpr uint32_t kGxHorzScaling = 0x800;
constexpr uint32_t kGxTextLeading = 0x1000;
constexpr uint32_t kGxTextRendering = 0x2000;
constexpr uint32_t kGxTextRise = 0x4000;
constexpr uint32_t kGxFont = 0x8000;
constexpr uint32_t kGxFlatness = 0x10000;
constexpr uint32_t kGxSmoothness = 0x20000;
constexpr uint32_t kGxStrokeAdjust = 0x40000;
constexpr uint32_t kGxRenderingIntent = 0x80000;
constexpr uint32_t kGxOverprint = 0x100000;
constexpr uint32_t kGxStrokeAlpha = 0x200000;
constexpr uint32_t kGxFillAlpha = 0x400000;
constexpr uint32_t kGxBlendMode = 0x800000;

RT_EXPORT GxAttr* GxAttr_New();

// Object setters: take a use of the new object (which may be null), then
// drop the old one.
RT_EXPORT void GxAttr_SetFillColor(GxAttr* attr, Clr* color);
RT_EXPORT void GxAttr_SetStrokeColor(GxAttr* attr, Clr* color);
// The colour as both fill and stroke colour.
RT_EXPORT void GxAttr_SetColor(GxAttr* attr, Clr* color);
RT_EXPORT void GxAttr_SetFont(GxAttr* attr, Fnt* font);

// RangeCheck of GXE unless 0 <= f <= 100 (the record is unchanged).
RT_EXPORT void GxAttr_SetFlatness(GxAttr* attr, double f);
// RangeCheck of GXE when count, taken unsigned, exceeds 15.
RT_EXPORT void GxAttr_SetDash(GxAttr* attr, int32_t count, const double* dashes, double phase);

RT_EXPORT void GxAttr_SetLineCap(GxAttr* attr, uint32_t v);
RT_EXPORT void GxAttr_SetLineJoin(GxAttr* attr, uint32_t v);
RT_EXPORT void GxAttr_SetFillRule(GxAttr* attr, uint32_t v);
RT_EXPORT void GxAttr_SetTextRendering(GxAttr* attr, uint32_t v);
RT_EXPORT void GxAttr_SetStrokeAdjust(GxAttr* attr, uint32_t v);
RT_EXPORT void GxAttr_SetRenderingIntent(GxAttr* attr, uint32_t v);
RT_EXPORT void GxAttr_SetTextKnockout(GxAttr* attr, uint32_t v);
RT_EXPORT void GxAttr_SetBlendMode(GxAttr* attr, uint32_t v);

RT_EXPORT void GxAttr_SetMiterLimit(GxAttr* attr, double v);
RT_EXPORT void GxAttr_SetLineWidth(GxAttr* attr, double v);
RT_EXPORT void GxAttr_SetFontSize(GxAttr* attr, double v);
RT_EXPORT void GxAttr_SetCharSpace(GxAttr* attr, double v);
RT_EXPORT void GxAttr_SetWordSpace(GxAttr* attr, double v);
RT_EXPORT void GxAttr_SetHorzScaling(GxAttr* attr, double v);
RT_EXPORT void GxAttr_SetTextLeading(GxAttr* attr, double v);
RT_EXPORT void GxAttr_SetTextRise(GxAttr* attr, double v);
RT_EXPORT void GxAttr_SetSmoothness(GxAttr* attr, double v);

// B = first, A = second, C = third, each only when not negative.
RT_EXPORT void GxAttr_SetOverPrintMode(GxAttr* attr, int32_t first, int32_t second,
                                       int32_t third);
// Store alpha and (isShape != 0); return isShape != 0.
RT_EXPORT int GxAttr_SetFillAlpha(GxAttr* attr, int isShape, double alpha);
RT_EXPORT int GxAttr_SetStrokeAlpha(GxAttr* attr, int isShape, double alpha);

// mask with the bits of the fields in which a and b differ added. Doubles
// differ by 1e-6 or more (a NaN always differs), integers when unequal.
// Colours differ when one is absent and the other present, or both present
// and not Clr.Equals; two absent colours are equal. Fonts differ when either
// is absent or Fnt.Equals is false. The dash, colour and font bits are not
// tested again when already in mask. The alpha-is-shape flags and text
// knockout are not compared.
RT_EXPORT uint32_t GxAttr_Diffs(GxAttr* a, GxAttr* b, uint32_t mask);
