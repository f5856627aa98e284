// Graphics errors, blend-mode and intent names, colour equality and the
// attribute record.
#include <cmath>

#include "geom_test.h"
#include "colour/clr.h"
#include "text/fnt.h"
#include "geometry/gxattr.h"
#include "geometry/gxe.h"


namespace {

// Every test runs with the geometry and PostScript error tables already bound and with its blocks
// counted, so whatever a test creates must be released by its end. That is why new objects go
// straight into a GcoRef or are given up by an explicit discard.
class GxAttrTest : public geom_test::Fixture {};

TEST_F(GxAttrTest, ErrorTableSharesNamesWithTheStandardErrors) {
  EXPECT_EQ(ErrorBase_Count(GXEBind()), kGxe_Count);
  EXPECT_STREQ(rt_CodeName(GXE_Code(kGxe_NoCurrentPoint)), "nocurrentpoint");
  EXPECT_STREQ(rt_CodeName(GXE_Code(kGxe_FreeTypeError)), "freetypeerror");
  const struct {
    int gxe, standard;
  } shared[] = {
      {kGxe_Failure, kErr_Failure},         {kGxe_UndefinedResult, kErr_UndefinedResult},
      {kGxe_RangeCheck, kErr_RangeCheck},   {kGxe_AbstractMethod, kErr_AbstractMethod},
      {kGxe_Unimplemented, kErr_Unimplemented}, {kGxe_LimitCheck, kErr_LimitCheck},
  };
  // The codes themselves are compared, not their names, so a handler that tests for the standard
  // code also recognises the same error raised through the geometry table.
  for (const auto& s : shared) EXPECT_EQ(GXE_Code(s.gxe), Error_Code(s.standard));
  EXPECT_EQ(ErrorOf([] { GXE_THROW(kGxe_NoCurrentPoint); }), GXE_Code(kGxe_NoCurrentPoint));
}

TEST_F(GxAttrTest, BlendModeAndIntentNames) {
  const struct {
    const char* name;
    uint32_t blend, intent;
  } cases[] = {
      {"Multiply", 1, 0},   {"/Multiply", 1, 0}, {"multiply", 0, 0},
      {"Saturation", 13, 2}, {"Luminosity", 15, 0}, {"/AbsoluteColorimetric", 0, 3},
      {"", 0, 0},           {nullptr, 0, 0},     {"//Multiply", 0, 0},
  };
  // Each name goes through both lookups. One leading slash is skipped but not a second, case
  // matters, and unknown, empty and null names give 0. "Saturation" belongs to both tables, as
  // blend mode 13 and intent 2.
  for (const auto& c : cases) {
    EXPECT_EQ(NameToBlendMode(c.name), c.blend) << (c.name ? c.name : "(null)");
    EXPECT_EQ(NameToIntent(c.name), c.intent) << (c.name ? c.name : "(null)");
  }
  EXPECT_STREQ(BlendModeToName(16), "Normal");
  EXPECT_STREQ(BlendModeToName(6), "ColorDodge");
  // The index is unsigned, so -1 arrives as 4294967295 and must still yield a name.
  EXPECT_STREQ(IntentToName(static_cast<uint32_t>(-1)), "Perceptual");
  EXPECT_STREQ(IntentToName(1), "RelativeColorimetric");
  // The round trip also proves that no two indexes share a name, as the lookup could return only
  // one of them.
  for (uint32_t i = 0; i < kBlendModeCount; ++i) EXPECT_EQ(NameToBlendMode(BlendModeToName(i)), i);
}

// The caller owns the one use that the new colour carries.
Clr* Gray(double g) {
  Clr* c = ClrGrayNew();
  ClrSetComponents(c, 1, &g);
  return c;
}

Clr* Rgb(double r, double g, double b) {
  Clr* c = ClrRgbNew();
  const double v[3] = {r, g, b};
  ClrSetComponents(c, 3, v);
  return c;
}

TEST_F(GxAttrTest, ColourEquality) {
  GcoRef<Clr> g(Gray(0.5)), g2(Gray(0.5)), g3(Gray(0.25));
  GcoRef<Clr> rgb(Rgb(0.5, 0.5, 0.5)), off(Rgb(0.5, 0.5, 0.502)), nan(Rgb(NAN, 0, 0));
  EXPECT_EQ(ClrEquals(g.get(), g2.get()), 1);
  EXPECT_EQ(ClrEquals(g.get(), g3.get()), 0);
  EXPECT_EQ(ClrEquals(g.get(), rgb.get()), 1);
  // Gray against RGB is tried in both orders, because the result must not depend on which side is
  // converted.
  EXPECT_EQ(ClrEquals(rgb.get(), g.get()), 1);
  EXPECT_EQ(ClrEquals(g.get(), off.get()), 0);  // 127.5 against 128.01
  // The same object is passed twice: a NaN component makes a colour unequal even to itself, so a
  // shortcut on equal pointers would break this.
  EXPECT_EQ(ClrEquals(nan.get(), nan.get()), 0);

  EXPECT_EQ(ClrGetKind(g.get()), kClrKindGray);
  EXPECT_EQ(ClrGetNComps(rgb.get()), 3);
  EXPECT_EQ(ClrGetDeviceKind(rgb.get()), kClrKindRGB);
  double cmyk[4];
  ClrToCMYK(g3.get(), cmyk);
  // Black is 1 - 0.25 = 0.75, which a double holds exactly, so plain equality will do.
  EXPECT_EQ(cmyk[3], 0.75);
  double white[3];
  ClrGetWhite(rgb.get(), white);
  EXPECT_EQ(white[2], 1.0);
  const double many[33] = {};
  EXPECT_EQ(ErrorOf([&] { ClrSetComponents(g.get(), 33, many); }),
            Error_Code(kErr_RangeCheck));
}

TEST_F(GxAttrTest, SettersValidateAndKeepTheRecordOnError) {
  GcoRef<GxAttr> a(GxAttr_New());
  struct {
    double f;
    bool ok;
  } flat[] = {{0, true}, {100, true}, {42.5, true}, {100.5, false}, {-1, false}, {NAN, false}};
  for (const auto& c : flat) {
    // 7 is valid and appears nowhere in the table, so a refused value must leave exactly 7 behind.
    // NaN needs its own case because it is neither below 0 nor above 100.
    GxAttr_SetFlatness(a.get(), 7);
    rt_Code code = ErrorOf([&] { GxAttr_SetFlatness(a.get(), c.f); });
    EXPECT_EQ(code, c.ok ? nullptr : GXE_Code(kGxe_RangeCheck)) << c.f;
    EXPECT_EQ(a->flatness, c.ok ? c.f : 7.0);
  }

  double d[16];
  for (int i = 0; i < 16; ++i) d[i] = i + 1;
  GxAttr_SetDash(a.get(), 15, d, 2.5);
  EXPECT_EQ(a->dashCount, 15);
  EXPECT_EQ(a->dashes[14], 15);
  // The array really has 16 entries, so the count alone is refused. The phase of 0 passed here
  // would show up below if the setter stored anything before checking.
  EXPECT_EQ(ErrorOf([&] { GxAttr_SetDash(a.get(), 16, d, 0); }), GXE_Code(kGxe_RangeCheck));
  EXPECT_EQ(ErrorOf([&] { GxAttr_SetDash(a.get(), -1, d, 0); }), GXE_Code(kGxe_RangeCheck));
  EXPECT_EQ(a->dashCount, 15);
  EXPECT_EQ(a->dashPhase, 2.5);

  GxAttr_SetOverPrintMode(a.get(), 1, 2, 3);
  // A negative argument leaves its field alone. The first value goes to overprintB and the second
  // to overprintA, so after both calls B is still 1, A has gone from 2 to 5 and C is still 3.
  GxAttr_SetOverPrintMode(a.get(), -1, 5, -1);
  EXPECT_EQ(a->overprintB, 1u);
  EXPECT_EQ(a->overprintA, 5u);
  EXPECT_EQ(a->overprintC, 3u);
  // The flag is reduced to 0 or 1 before it is stored and returned: 7 becomes 1.
  EXPECT_EQ(GxAttr_SetFillAlpha(a.get(), 7, 0.5), 1);
  EXPECT_EQ(a->fillAlphaIsShape, 1u);
  EXPECT_EQ(GxAttr_SetStrokeAlpha(a.get(), 0, 0.25), 0);
  EXPECT_EQ(a->strokeAlpha, 0.25);
}

TEST_F(GxAttrTest, ObjectSettersKeepTheirOwnUse) {
  GcoRef<GxAttr> a(GxAttr_New());
  GcoRef<Clr> c(Gray(0.5));
  GxAttr_SetColor(a.get(), c.get());
  EXPECT_EQ(GCO_GetUseCount(c.get()), 3);  // ours, fill, stroke
  // Drop our use: the record's two uses remain.
  Clr* held = c.release();
  // release() gave up the pointer without dropping its use, so the use is dropped here. The
  // pointer stays valid through the uses held by the record.
  GCO_Discard(held);
  GxAttr_SetStrokeColor(a.get(), nullptr);
  EXPECT_EQ(a->strokeColor, nullptr);
  EXPECT_EQ(GCO_GetUseCount(held), 1);
  // Re-setting the object the record holds, with its only use, keeps it.
  GxAttr_SetFillColor(a.get(), a->fillColor);
  // The setter must not drop the old use before taking the new one: the count would pass through
  // zero and the colour would be freed while being stored.
  EXPECT_EQ(GCO_GetUseCount(held), 1);
  EXPECT_EQ(a->fillColor, held);
  EXPECT_EQ(ClrGetKind(a->fillColor), kClrKindGray);

  GcoRef<Fnt> f(FntNew());
  GxAttr_SetFont(a.get(), f.get());
  GxAttr_SetFont(a.get(), a->font);
  // One use is ours and one the record's; setting the same font again adds none.
  EXPECT_EQ(GCO_GetUseCount(f.get()), 2);

  // Clones own copies of the colours and a use of the font.
  GcoRef<GxAttr> copy(GenericClone(a.get()));
  EXPECT_NE(copy->fillColor, a->fillColor);
  EXPECT_EQ(ClrEquals(copy->fillColor, a->fillColor), 1);
  EXPECT_EQ(copy->strokeColor, nullptr);
  EXPECT_EQ(copy->font, f.get());
  EXPECT_EQ(GCO_GetUseCount(f.get()), 3);
}

TEST_F(GxAttrTest, DiffsBitsPerField) {
  using Setter = void (*)(GxAttr*);
  const struct {
    Setter change;
    uint32_t bit;
  } cases[] = {
      {[](GxAttr* x) { GxAttr_SetLineCap(x, 1); }, kGxLineCap},
      {[](GxAttr* x) { GxAttr_SetLineJoin(x, 2); }, kGxLineJoin},
      {[](GxAttr* x) { GxAttr_SetMiterLimit(x, 4); }, kGxMiterLimit},
      {[](GxAttr* x) { GxAttr_SetLineWidth(x, 1e-6); }, kGxLineWidth},
      {[](GxAttr* x) { const double d[1] = {3}; GxAttr_SetDash(x, 1, d, 0); }, kGxDash},
      {[](GxAttr* x) { GxAttr_SetDash(x, 0, nullptr, 2); }, kGxDash},
      {[](GxAttr* x) { GxAttr_SetFillRule(x, 1); }, kGxFillRule},
      {[](GxAttr* x) { GxAttr_SetFontSize(x, 12); }, kGxFontSize},
      {[](GxAttr* x) { GxAttr_SetCharSpace(x, 1); }, kGxCharSpace},
      {[](GxAttr* x) { GxAttr_SetWordSpace(x, 1); }, kGxWordSpace},
      {[](GxAttr* x) { GxAttr_SetHorzScaling(x, 100); }, kGxHorzScaling},
      {[](GxAttr* x) { GxAttr_SetTextLeading(x, 1); }, kGxTextLeading},
      {[](GxAttr* x) { GxAttr_SetTextRendering(x, 3); }, kGxTextRendering},
      {[](GxAttr* x) { GxAttr_SetTextRise(x, 1); }, kGxTextRise},
      {[](GxAttr* x) { GxAttr_SetFlatness(x, 1); }, kGxFlatness},
      {[](GxAttr* x) { GxAttr_SetSmoothness(x, 0.5); }, kGxSmoothness},
      {[](GxAttr* x) { GxAttr_SetStrokeAdjust(x, 1); }, kGxStrokeAdjust},
      {[](GxAttr* x) { GxAttr_SetRenderingIntent(x, 2); }, kGxRenderingIntent},
      {[](GxAttr* x) { GxAttr_SetOverPrintMode(x, -1, -1, 1); }, kGxOverprint},
      {[](GxAttr* x) { GxAttr_SetOverPrintMode(x, 1, -1, -1); }, kGxOverprint},
      {[](GxAttr* x) { GxAttr_SetStrokeAlpha(x, 0, 1); }, kGxStrokeAlpha},
      {[](GxAttr* x) { GxAttr_SetFillAlpha(x, 0, 1); }, kGxFillAlpha},
      {[](GxAttr* x) { GxAttr_SetBlendMode(x, 5); }, kGxBlendMode},
      // Not compared:
      {[](GxAttr* x) { GxAttr_SetFillAlpha(x, 1, 0); }, 0},
      {[](GxAttr* x) { GxAttr_SetTextKnockout(x, 1); }, 0},
      {[](GxAttr* x) { GxAttr_SetLineWidth(x, 5e-7); }, 0},
  };
  GcoRef<Fnt> font(FntNew());
  for (const auto& c : cases) {
    GcoRef<GxAttr> a(GxAttr_New()), b(GxAttr_New());
    // Both records share a font because two absent fonts count as different, which would add
    // kGxFont to every result.
    GxAttr_SetFont(a.get(), font.get());
    GxAttr_SetFont(b.get(), font.get());
    // Only b changes, and the new value must differ from what GxAttr_New sets. A line width moved
    // by 1e-6 is reported, one moved by 5e-7 is not.
    c.change(b.get());
    EXPECT_EQ(GxAttr_Diffs(a.get(), b.get(), 0), c.bit);
    // The high bit passed in comes back beside the difference, so the result adds to the caller's
    // mask.
    EXPECT_EQ(GxAttr_Diffs(b.get(), a.get(), 0x80000000u), c.bit | 0x80000000u);
  }
}

TEST_F(GxAttrTest, DiffsOfColoursAndFonts) {
  GcoRef<GxAttr> a(GxAttr_New()), b(GxAttr_New());
  GcoRef<Fnt> f1(FntNew()), f2(FntNew());
  // Two absent fonts differ; two absent colours do not.
  EXPECT_EQ(GxAttr_Diffs(a.get(), b.get(), 0), kGxFont);
  GxAttr_SetFont(a.get(), f1.get());
  EXPECT_EQ(GxAttr_Diffs(a.get(), b.get(), 0), kGxFont);
  GxAttr_SetFont(b.get(), f1.get());
  EXPECT_EQ(GxAttr_Diffs(a.get(), b.get(), 0), 0u);
  GxAttr_SetFont(b.get(), f2.get());
  // Two fresh fonts differ although they were made alike.
  EXPECT_EQ(GxAttr_Diffs(a.get(), b.get(), 0), kGxFont);
  // The shared font is put back so that only colours differ from here on.
  GxAttr_SetFont(b.get(), f1.get());

  // An absent colour against a present one is a change, both ways.
  GcoRef<Clr> g(Gray(0.5)), rgb(Rgb(0.5, 0.5, 0.5)), red(Rgb(1, 0, 0));
  GxAttr_SetFillColor(b.get(), g.get());
  EXPECT_EQ(GxAttr_Diffs(a.get(), b.get(), 0), kGxFillColor);
  EXPECT_EQ(GxAttr_Diffs(b.get(), a.get(), 0), kGxFillColor);
  GxAttr_SetFillColor(a.get(), rgb.get());  // equal as colours
  EXPECT_EQ(GxAttr_Diffs(a.get(), b.get(), 0), 0u);
  GxAttr_SetStrokeColor(a.get(), red.get());
  GxAttr_SetStrokeColor(b.get(), g.get());
  // The fill colours still compare equal, so the stroke bit stands alone.
  EXPECT_EQ(GxAttr_Diffs(a.get(), b.get(), 0), kGxStrokeColor);
  // A bit already in the mask is not tested again.
  EXPECT_EQ(GxAttr_Diffs(a.get(), b.get(), kGxStrokeColor), kGxStrokeColor);
}

}  // namespace
