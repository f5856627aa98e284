// PostScript colour spaces: construction tables (PostScript array ->
// kind and components, or the error), Indexed lookups, CIE-based colours
// and RGB to CMYK through black generation and undercolour removal.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "colour/clr.h"
#include "colour/cspace.h"
#include "interp/gstate.h"
#include "interp/psvm.h"
#include "pscolour_fixture.h"

namespace {

using Values = std::vector<double>;

class CSpaceTest : public PsColourTest {
 protected:
  void WarmMore(InterpContext* c) override {
    // Binds the colour classes the factory makes.
    PsObject o;
    ps_name(&o, "DeviceRGB", 9);
    GCO_Discard(CSpace_New(&o, c));
    ps_name(&o, "DeviceGray", 10);
    GCO_Discard(CSpace_New(&o, c));
    ps_name(&o, "DeviceCMYK", 10);
    GCO_Discard(CSpace_New(&o, c));
  }
  struct Built {
    std::string error;
    ClrKind kind = 0;
    int32_t comps = 0;
  };
  Built Build(const std::string& space) {
    PsObject o = Obj(space);
    Built b;
    Clr* c = nullptr;
    b.error = Name(ErrorOf([&] { c = CSpace_New(&o, ctx); }));
    if (c) {
      b.kind = ClrGetKind(c);
      b.comps = ClrGetNComps(c);
    }
    GCO_Discard(c);
    return b;
  }
};

TEST_F(CSpaceTest, ConstructionTable) {
  struct Case {
    const char* space;
    const char* error;
    ClrKind kind;
    int32_t comps;
  };
  const std::vector<Case> cases = {
      {"/DeviceRGB", "", 3, 3},
      {"[/DeviceRGB]", "", 3, 3},
      {"[(DeviceRGB)]", "", 3, 3},
      {"/DeviceGray", "", 1, 1},
      {"[/DeviceCMYK]", "", 4, 4},
      {"/CalRGB", "typecheck", 0, 0},
      {"/Lab", "typecheck", 0, 0},
      {"[/ICCBased 1 dict]", "typecheck", 0, 0},
      {"5", "typecheck", 0, 0},
      {"[]", "typecheck", 0, 0},
      {"[/Indexed /DeviceRGB 1 <FF000000FF00>]", "", 21, 1},
      {"[/Indexed /DeviceRGB 1.9 <FF000000FF00>]", "", 21, 1},
      {"[/Indexed /DeviceRGB 4095 12288 string]", "", 21, 1},
      {"[/Indexed /DeviceRGB 4096 12291 string]", "rangecheck", 0, 0},
      {"[/Indexed /DeviceRGB -1 <>]", "rangecheck", 0, 0},
      {"[/Indexed /DeviceRGB 2 <FF000000FF00>]", "rangecheck", 0, 0},
      {"[/Indexed /DeviceRGB 1]", "rangecheck", 0, 0},
      {"[/Indexed /DeviceRGB (1) <FF000000FF00>]", "typecheck", 0, 0},
      {"[/Indexed /DeviceRGB 1 5]", "typecheck", 0, 0},
      {"[/Indexed [/Indexed /DeviceRGB 1 <FF000000FF00>] 1 <0001>]", "typecheck", 0, 0},
      {"[/Indexed /Pattern 1 <0001>]", "typecheck", 0, 0},
      {"[/Indexed /DeviceGray 2 { pop 1 (x) }]", "typecheck", 0, 0},
      {"[/Indexed /DeviceGray 2 { pop nosuch }]", "undefined", 0, 0},
      {"[/Separation /Spot /DeviceCMYK { dup dup dup }]", "", 19, 1},
      {"[/Separation (Spot) /DeviceRGB { dup dup }]", "", 19, 1},
      {"[/Separation /Spot [/Separation /S2 /DeviceGray {}] {}]", "typecheck", 0, 0},
      {"[/Separation /Spot [/Indexed /DeviceRGB 1 <FF000000FF00>] {}]", "typecheck", 0, 0},
      {"[/Separation /Spot /DeviceGray 5]", "typecheck", 0, 0},
      {"[/Separation 5 /DeviceGray {}]", "typecheck", 0, 0},
      {"[/Separation /Spot /DeviceGray]", "rangecheck", 0, 0},
      {"[/DeviceN [/A /B] /DeviceRGB { pop pop 0 0 0 }]", "", 18, 2},
      {"[/DeviceN [/A (B) /C] /DeviceGray { pop pop }]", "", 18, 3},
      {"[/DeviceN [33 { /A } repeat] /DeviceGray {}]", "limitcheck", 0, 0},
      {"[/DeviceN [/A 5] /DeviceGray {}]", "typecheck", 0, 0},
      {"[/DeviceN /A /DeviceGray {}]", "typecheck", 0, 0},
      {"[/DeviceN [/A] [/DeviceN [/B] /DeviceGray {}] {}]", "typecheck", 0, 0},
      {"[/DeviceN [/A] /DeviceGray]", "rangecheck", 0, 0},
      {"[/CIEBasedABC << /WhitePoint [0.9505 1 1.089] >>]", "", 15, 3},
      {"[/CIEBasedA << /WhitePoint [0.9505 1 1.089] >>]", "", 14, 1},
      {"[/CIEBasedDEFG << /WhitePoint [1 1 1] /Table [1 1 1 1 [ [ <000000> ] ]] >>]", "", 17, 4},
      {"[/CIEBasedABC]", "rangecheck", 0, 0},
      {"[/CIEBasedABC 5]", "typecheck", 0, 0},
      {"[/CIEBasedABC << >>]", "unregistered", 0, 0},
      {"/Pattern", "", 22, 0},                  // coloured patterns: no components
      {"[/Pattern /DeviceRGB]", "", 22, 3},     // uncoloured: the base colour's
      {"[/Pattern /Pattern]", "typecheck", 0, 0},
  };
  for (const Case& c : cases) {
    const Built b = Build(c.space);
    EXPECT_EQ(b.error, c.error) << c.space;
    EXPECT_EQ(b.kind, c.kind) << c.space;
    EXPECT_EQ(b.comps, c.comps) << c.space;
  }
}

TEST_F(CSpaceTest, IndexedLookups) {
  // A procedure lookup runs once per entry with 0, 1, 2 on the stack.
  Run("/calls 0 def");
  PsObject o = Obj("[/Indexed /DeviceGray 2 { dup calls 10 mul add /calls exch def 4 div }]");
  Run("7");
  Clr* c = CSpace_New(&o, ctx);
  EXPECT_EQ(ps_harness::StackText(ctx), "7");
  auto* idx = reinterpret_cast<ClrIndex*>(c);
  ASSERT_EQ(ClrIndexGetCount(idx), 3);
  const uint8_t* t = ClrIndexGetTable(idx);
  EXPECT_EQ((std::vector<int>{t[0], t[1], t[2]}), (std::vector<int>{0, 63, 127}));
  GCO_Discard(c);
  EXPECT_EQ(Run("calls").stack, "12");  // 0, then 1, then 2

  // Values outside the component's range are clamped before they become
  // bytes; the deepest result is component 0.
  o = Obj("[/Indexed /DeviceRGB 0 { pop 2 -1 0.5 }]");
  c = CSpace_New(&o, ctx);
  t = ClrIndexGetTable(reinterpret_cast<ClrIndex*>(c));
  EXPECT_EQ((std::vector<int>{t[0], t[1], t[2]}), (std::vector<int>{255, 0, 127}));
  GCO_Discard(c);

  // A lookup procedure that fails leaves the caller's stack as it was.
  o = Obj("[/Indexed /DeviceGray 3 { dup 2 eq { pop pop pop 1 0 idiv } if 3 div }]");
  Run("7 8");
  EXPECT_EQ(Name(ErrorOf([&] { GCO_Discard(CSpace_New(&o, ctx)); })), "undefinedresult");
  EXPECT_EQ(ps_harness::StackText(ctx), "7 8");
  EXPECT_EQ(pssavedepth(ctx), 0);
}

TEST_F(CSpaceTest, CieBasedColours) {
  // Ranges [0 1 0 1 0 1] are the default; [0 2 ...] are not.
  PsObject o = Obj("[/CIEBasedABC << /WhitePoint [0.9505 1 1.089] /RangeABC [0 1 0 1 0 1] >>]");
  Clr* c = CSpace_New(&o, ctx);
  double r[6];
  EXPECT_EQ(ClrGetRanges(c, r), 0);
  // Without a rendering dictionary the clamped XYZ stands for RGB.
  const double abc[3] = {0.25, 0.5, 1.5};
  ClrSetComponents(c, 3, abc);
  double rgb[3];
  ClrToRGB(c, rgb);
  EXPECT_NEAR(rgb[0], 0.25, 1e-6);
  EXPECT_NEAR(rgb[1], 0.5, 1e-6);
  EXPECT_NEAR(rgb[2], 1.0, 1e-6);
  double got[3];
  EXPECT_EQ(ClrGetComponents(c, got), 3);
  EXPECT_EQ(got[2], 1.5);
  // Too many components: rangecheck, not an assertion.
  const double four[4] = {0, 0, 0, 0};
  EXPECT_EQ(Name(ErrorOf([&] { ClrSetComponents(c, 4, four); })), "rangecheck");

  // The same array again: a clone of the colour cached on it.
  Clr* again = CSpace_New(&o, ctx);
  EXPECT_NE(again, c);
  EXPECT_EQ(ClrGetKind(again), kClrKindCIEBasedABC);
  EXPECT_EQ(reinterpret_cast<PsCieClr*>(again)->cie, reinterpret_cast<PsCieClr*>(c)->cie);
  GCO_Discard(again);

  // An image row: two RGB pixels through the lookup table.
  const uint8_t in[6] = {255, 0, 0, 0, 255, 255};
  uint8_t out[6];
  ClrIndirectConvertRow8(reinterpret_cast<ClrIndirect*>(c), in, out, 2);
  EXPECT_EQ(std::vector<int>(out, out + 6), (std::vector<int>{255, 0, 0, 0, 255, 255}));
  GCO_Discard(c);

  o = Obj("[/CIEBasedABC << /WhitePoint [0.9505 1 1.089] /RangeABC [0 2 0 1 0 1] >>]");
  c = CSpace_New(&o, ctx);
  EXPECT_EQ(ClrGetRanges(c, r), 1);
  EXPECT_EQ(r[1], 2);
  GCO_Discard(c);
}

TEST_F(CSpaceTest, RgbToCmykThroughTheProcedures) {
  PsObject bg = Obj("{ }"), ucr = Obj("{ pop 0 }");
  const double rgb[3] = {0.2, 0.4, 0.6};
  double cmyk[4];
  CSPACE_RGBtoCMYKWith(ctx, &bg, &ucr, rgb, cmyk);
  const double want[4] = {0.8, 0.6, 0.4, 0.4};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(cmyk[i], want[i], 1e-6) << i;
  // Without procedures: no black, no removal.
  CSPACE_RGBtoCMYKWith(ctx, nullptr, nullptr, rgb, cmyk);
  EXPECT_NEAR(cmyk[3], 0, 1e-9);
  EXPECT_NEAR(cmyk[0], 0.8, 1e-6);
  // Full removal and results past 0..1 are clamped.
  PsObject bg2 = Obj("{ 3 mul }"), ucr2 = Obj("{ }");
  CSPACE_RGBtoCMYKWith(ctx, &bg2, &ucr2, rgb, cmyk);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(cmyk[i], want[i] - 0.4, 1e-6) << i;
  EXPECT_EQ(cmyk[3], 1);
}

}  // namespace

#include "colour/clrcms.h"
#include "colour/clrdev.h"
#include "interp/psseams.h"
#include "runtime/gco_options.h"

namespace {

// The registry of custom separations lives until the runtime ends; each
// test ends it before the leak check (as GCO_Done would).
class CustomColourTest : public CSpaceTest {
 protected:
  void WarmMore(InterpContext* c) override {
    CSpaceTest::WarmMore(c);
    // The process-wide colour manager and its built-in RGB profile (the
    // appearance of a duotone join) live until the runtime ends.
    GCO_Discard(ClrCms_NewFromProfileName("IEC_RGB"));
  }
  void TearDown() override {
    gco::ccall<GenericCls::FactoryDone>(ClrSepBind());
    CSpaceTest::TearDown();
  }
  static Values BaseAt(Clr* c, double tint) {
    ClrSetComponents(c, 1, &tint);
    double v[kClrMaxComps];
    const int32_t n = ClrGetBaseComponents(c, v);
    return Values(v, v + n);
  }
};

TEST_F(CustomColourTest, CommentsRegisterSeparationsWhenWanted) {
  ps_add_custom_color(ctx, "0.1 0.2 0.3 0.4 (Spot Red)");
  EXPECT_EQ(ClrSeps_Exists(), 0);  // neither the device nor the option asks for them

  ctx->DevCaps.separations = 1;
  ps_add_custom_color(ctx, "0.1 0.2 0.3 (Gold)");          // four tokens: ignored
  ps_add_custom_color(ctx, "0.1 x 0.3 0.4 (Silver)");      // not a number: ignored
  ps_add_custom_color(ctx, "0.1 0.2 0.3 0.4   (Spot Red)");
  EXPECT_EQ(ClrSeps_Find("Gold"), nullptr);
  EXPECT_EQ(ClrSeps_Find("Silver"), nullptr);
  Clr* red = ClrSeps_Find("Spot Red");  // the blank kept, the parentheses removed
  ASSERT_NE(red, nullptr);
  EXPECT_EQ(ClrGetKind(red), kClrKindSeparation);
  const Values full = BaseAt(red, 1);
  ASSERT_EQ(full.size(), 4u);
  const double want[4] = {0.1, 0.2, 0.3, 0.4};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(full[size_t(i)], want[i], 1.0 / 255) << i;
}

TEST_F(CustomColourTest, SeparationSpacesAndDeviceN) {
  // A DeviceN without the registry keeps its tint transform.
  Built b = Build("[/DeviceN [/Cyan /Magenta] /DeviceCMYK { 0 0 }]");
  EXPECT_EQ(b.error, "");
  EXPECT_EQ(b.kind, kClrKindDeviceN);

  // A Separation in CMYK is registered when separations are wanted.
  ctx->DevCaps.separations = 1;
  EXPECT_EQ(Build("[/Separation /Gold /DeviceCMYK { dup 0.5 mul 0 0 }]").error, "");
  Clr* gold = ClrSeps_Find("Gold");
  ASSERT_NE(gold, nullptr);
  const Values v = BaseAt(gold, 1);
  EXPECT_NEAR(v[0], 1, 1e-9);
  EXPECT_NEAR(v[1], 0.5, 1.0 / 255);
  EXPECT_EQ(Build("[/Separation /Teal /DeviceRGB { dup dup }]").error, "");
  EXPECT_EQ(ClrSeps_Find("Teal"), nullptr);  // not a CMYK alternate

  // With the registry, process colorants and registered ones make the
  // DeviceN of their separations; an unknown colorant keeps the tint.
  PsObject o = Obj("[/DeviceN [/Cyan /Gold] /DeviceCMYK { pop pop 0 0 0 0 }]");
  Clr* c = CSpace_New(&o, ctx);
  EXPECT_NE(SafeCast<ClrDevSeps>(c), nullptr);
  EXPECT_NE(ClrSeps_Find("Cyan"), nullptr);
  GCO_Discard(c);
  o = Obj("[/DeviceN [/Cyan /Unknown] /DeviceCMYK { pop pop 0 0 0 0 }]");
  c = CSpace_New(&o, ctx);
  EXPECT_EQ(SafeCast<ClrDevSeps>(c), nullptr);
  EXPECT_EQ(ClrGetKind(c), kClrKindDeviceN);
  GCO_Discard(c);
}

}  // namespace

namespace {

TEST_F(CustomColourTest, DuotoneJoin) {
  ctx->DevCaps.separations = 1;
  ps_add_custom_color(ctx, "0 0.5 1 0 (Orange)");
  Run("/PhotoshopDuotoneColorSpace [/Indexed [/DeviceN [/Black /Orange] /DeviceRGB"
      " { pop pop 0 0 0 }] 255 { dup 255 div exch 255 div 2 div }] def"
      " /PhotoshopDuotoneAltColorSpace [/Indexed /DeviceRGB 255 768 string] def");
  PsObject alt = Obj("PhotoshopDuotoneAltColorSpace");
  Clr* c = CSpace_New(&alt, ctx);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(ClrGetKind(c), kClrKindIndexed);
  auto* idx = SafeCast<ClrIndex>(c);
  ASSERT_NE(idx, nullptr);
  // Joined with the duotone's inks when the RGB appearance can be made,
  // else the plain Indexed colour of the alternate.
  const bool joined = SafeCast<ClrDevJoin>(idx->super.base) != nullptr;
  if (!joined) {
    EXPECT_EQ(ClrGetKind(idx->super.base), kClrKindRGB);
  }
  EXPECT_NE(ClrSeps_Find("Black"), nullptr);
  GCO_Discard(c);
  // Another Indexed space is not the duotone's alternate.
  Built b = Build("[/Indexed /DeviceRGB 0 <000000>]");
  EXPECT_EQ(b.error, "");
  EXPECT_EQ(b.kind, kClrKindIndexed);
}

}  // namespace

namespace {

// CIE-based colours through the colour manager ("PostScriptCIEtoICC").
class IccRouteTest : public CSpaceTest {
 protected:
  void WarmMore(InterpContext* c) override {
    CSpaceTest::WarmMore(c);
    ini_SetBool("PostScriptCIEtoICC", 1);
    // The manager and a Lab colour bind what they keep until the runtime ends.
    ps_harness::RunText(c, kD65Space);
    PsObject o;
    pspopobj(c, &o);
    GCO_Discard(CSpace_New(&o, c));
  }
  static constexpr const char* kD65Space =
      "[/CIEBasedABC << /WhitePoint [0.9505 1 1.089] /RangeABC [0 0.9505 0 1 0 1.089]"
      " /RangeLMN [0 0.9505 0 1 0 1.089] >>]";
};

TEST_F(IccRouteTest, WhiteAndBlackThroughLab) {
  PsObject o = Obj(kD65Space);
  Clr* c = CSpace_New(&o, ctx);
  ASSERT_TRUE(reinterpret_cast<PsCieClr*>(c)->iccRoute);
  const double white[3] = {0.9505, 1, 1.089}, black[3] = {0, 0, 0};
  double rgb[3];
  ClrSetComponents(c, 3, white);  // D65's Z of 1.089 is not cut
  ClrToRGB(c, rgb);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(rgb[i], 1, 0.01) << i;
  ClrSetComponents(c, 3, black);
  ClrToRGB(c, rgb);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(rgb[i], 0, 0.01) << i;
  // Rows go through the lookup table built through the colour itself; its
  // own components are kept.
  const uint8_t in[6] = {255, 255, 255, 0, 0, 0};
  uint8_t out[6];
  ClrIndirectConvertRow8(reinterpret_cast<ClrIndirect*>(c), in, out, 2);
  EXPECT_GE(out[0], 252);
  EXPECT_GE(out[2], 252);
  EXPECT_LE(out[3], 3);
  double comps[3];
  ClrGetComponents(c, comps);
  EXPECT_EQ(comps[0], 0);
  GCO_Discard(c);
  ini_SetBool("PostScriptCIEtoICC", 0);
}

}  // namespace

namespace {

// An error inside a tint transform leaves the caller's stacks, the save
// level and the graphics-state level as they were.
TEST_F(CSpaceTest, TintTransformErrorsLeaveTheStateAlone) {
  PsObject sep = Obj("[/Separation /S /DeviceRGB { save pop pop nosuch }]");
  Run("7 8 9");
  const int32_t gsaves = psgsavedepth(ctx);
  EXPECT_EQ(Name(ErrorOf([&] { GCO_Discard(CSpace_New(&sep, ctx)); })), "undefined");
  EXPECT_EQ(ps_harness::StackText(ctx), "7 8 9");
  EXPECT_EQ(pssavedepth(ctx), 0);
  EXPECT_EQ(psgsavedepth(ctx), gsaves);

  PsObject devn = Obj("[/DeviceN [/A /B] /DeviceRGB { 2 copy gt { pop pop pop 1 0 idiv } if pop pop 0 0 0 }]");
  Clr* c = CSpace_New(&devn, ctx);
  Run("7 8 9");
  const double fine[2] = {0.1, 0.2}, bad[2] = {0.9, 0.2};
  ClrSetComponents(c, 2, fine);
  EXPECT_EQ(Name(ErrorOf([&] { ClrSetComponents(c, 2, bad); })), "undefinedresult");
  EXPECT_EQ(ps_harness::StackText(ctx), "7 8 9");
  EXPECT_EQ(pssavedepth(ctx), 0);
  EXPECT_EQ(psgsavedepth(ctx), gsaves);
  GCO_Discard(c);
}

}  // namespace
