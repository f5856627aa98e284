// CIE-based colour spaces and colour-rendering dictionaries: the examples of
// the dictionaries, their errors, the lookup tables and row conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "colour/cie.h"
#include "colour/crd.h"
#include "pscolour_fixture.h"

namespace {

using Values = std::vector<double>;

// The default colour-rendering dictionary of the start-up procedures.
const char* kDefaultCRD =
    "<< /ColorRenderingType 1 /RangeLMN [0 0.950456 0 1 0 1.089058]"
    " /MatrixABC [3.239504 -0.968983 0.055627 -1.536688 1.875877 -0.204019 -0.498385 0.041512"
    " 1.057231] /EncodeABC [3 { { dup 0 gt { } { pop 0 } ifelse 0.45 exp } } repeat]"
    " /WhitePoint [0.950456 1 1.089058] /RangePQR [0 0.950456 0 1 0 1.089058]"
    " /TransformPQR [3 { { 5 1 roll 4 { 3 get 5 1 roll } repeat 3 index sub 1 index 6 2 roll sub"
    " 5 1 roll sub 4 2 roll mul exch div add } } repeat] >>";

// Each test builds spaces or rendering dictionaries from PostScript text, evaluates colours
// through them and releases them with GCO_Discard before it ends, since the inherited fixture
// checks for leaked blocks.
class CieTest : public PsColourTest {
 protected:
  // The caller owns the result. Errors raised by CIE_New are not caught here, so dictionaries
  // meant to fail go through SpaceError instead.
  CIE* Space(uint32_t kind, const std::string& dict) {
    PsObject d = Obj(dict);
    return CIE_New(kind, &d, ctx);
  }
  std::string SpaceError(uint32_t kind, const std::string& dict) {
    PsObject d = Obj(dict);
    // The discard sits inside the guarded call so that a space which is unexpectedly built is
    // still released; the test then fails on the empty error name alone and not on a leak as well.
    return Name(ErrorOf([&] { GCO_Discard(CIE_New(kind, &d, ctx)); }));
  }
  // Owned by the caller like the result of Space. CIE_CRD_TransformInit comes before the first
  // CIE_XYZToRGB on it.
  CIE_CRD* Crd(const std::string& dict) {
    PsObject d = Obj(dict);
    return CIE_CRD_New(&d, ctx);
  }
  std::string CrdError(const std::string& dict) {
    PsObject d = Obj(dict);
    return Name(ErrorOf([&] { GCO_Discard(CIE_CRD_New(&d, ctx)); }));
  }
  // The input must hold as many values as the kind of space has components: one for kCieA, three
  // for kCieABC and kCieDEF, four for kCieDEFG.
  static Values XYZ(CIE* cie, Values in) {
    double xyz[3];
    CIE_GetXYZ(cie, xyz, in.data());
    return Values(xyz, xyz + 3);
  }
  static void Near(const Values& got, const Values& want, const std::string& what, double tol = 1e-6) {
    // A size mismatch leaves this helper before the loop can index past the shorter vector; the
    // calling test carries on.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " #" << i;
  }
};

TEST_F(CieTest, SpacesEvaluateToXYZ) {
  // Only a WhitePoint: identity ranges, matrices and decodes, clamped to 0..1.
  CIE* c = Space(kCieABC, "<< /WhitePoint [0.9505 1 1.089] >>");
  // The third input, 1.5, lies above the default range and comes out as 1.
  Near(XYZ(c, {0.2, 0.5, 1.5}), {0.2, 0.5, 1}, "identity ABC");
  Near(XYZ(c, {-1, 0, 0.25}), {0, 0, 0.25}, "identity ABC below");
  double r[6];
  EXPECT_EQ(CIE_GetInputRange(c, r), 3);
  GCO_Discard(c);

  // A decode procedure {2 mul}: 0.5 decodes to 1.0.
  c = Space(kCieABC, "<< /WhitePoint [1 1 1] /RangeLMN [0 2 0 2 0 2]"
                     " /DecodeABC [3 { { 2 mul } } repeat] >>");
  // RangeLMN is widened to 0..2 because the default 0..1 would cut the third result, 2.0, down to
  // 1.
  Near(XYZ(c, {0.5, 0.25, 1}), {1.0, 0.5, 2.0}, "DecodeABC 2 mul");
  GCO_Discard(c);

  // MatrixABC as a row-vector transform, MatrixLMN likewise.
  c = Space(kCieABC, "<< /WhitePoint [1 1 1] /MatrixABC [0.5 0 0 0.25 0.5 0 0 0 1]"
                     " /MatrixLMN [1 0 0 0 1 0 0.5 0 0.5] >>");
  {
    // With these inputs L = 0.4 x 0.5 + 0.8 x 0.25 = 0.4, M = 0.4 and N = 0.6, so XYZ is (0.7,
    // 0.4, 0.3). The matrices are not symmetric, so a transposed product would give other numbers
    // and fail.
    const double a = 0.4, b = 0.8, cc = 0.6;
    const double l = a * 0.5 + b * 0.25, m = b * 0.5, n = cc;
    Near(XYZ(c, {a, b, cc}), {l + 0.5 * n, m, 0.5 * n}, "matrices");
  }
  GCO_Discard(c);

  // CIEBasedA: DecodeA as one procedure; without MatrixA L = M = N = A.
  c = Space(kCieA, "<< /WhitePoint [1 1 1] /DecodeA { dup mul } >>");
  // The squaring procedure is compared within 1e-4, looser than the default tolerance used for the
  // linear procedure above.
  Near(XYZ(c, {0.5}), {0.25, 0.25, 0.25}, "DecodeA", 1e-4);
  GCO_Discard(c);
  c = Space(kCieA, "<< /WhitePoint [1 1 1] /RangeA [0 2] /MatrixA [0.5 1 0.25] >>");
  // RangeA lets 1.5 through, giving L = 0.75, M = 1.5 and N = 0.375; M is then cut to 1 by the
  // default RangeLMN.
  Near(XYZ(c, {1.5}), {0.75, 1, 0.375}, "MatrixA");
  GCO_Discard(c);

  // A zero-width range never divides by zero.
  c = Space(kCieABC, "<< /WhitePoint [1 1 1] /RangeABC [0.5 0.5 0 1 0 1]"
                     " /DecodeABC [3 { { 0.5 add } } repeat] >>");
  // The first component can only be 0.5, so 0.9 is clamped to it and the procedure adds 0.5,
  // giving 1.0.
  const Values v = XYZ(c, {0.9, 0.2, 0.2});
  EXPECT_TRUE(std::isfinite(v[0]));
  EXPECT_NEAR(v[0], 1.0, 1e-6);
  GCO_Discard(c);
}

TEST_F(CieTest, TablesOfDefAndDefg) {
  // 2 x 2 x 2 points; at the centre of RangeHIJ the mean of the eight,
  // scaled into RangeABC [0 2 0 1 0 1].
  const std::string def =
      "<< /WhitePoint [1 1 1] /RangeLMN [0 2 0 2 0 2] /RangeABC [0 2 0 1 0 1] /RangeHIJ [0 1 0 1 0 1]"
      " /Table [2 2 2 [ <000000 FF0000 00FF00 0000FF> <101010 202020 303030 404040> ]] >>";
  CIE* c = Space(kCieDEF, def);
  const double sum0 = 0 + 255 + 0 + 0 + 16 + 32 + 48 + 64, sum1 = 0 + 0 + 255 + 0 + 16 + 32 + 48 + 64;
  const double sum2 = 0 + 0 + 0 + 255 + 16 + 32 + 48 + 64;
  // For the first component the eight bytes sum to 415, so the mean is 415 / 8 / 255 = 0.203, and
  // the 0..2 range doubles it to 0.407.
  Near(XYZ(c, {0.5, 0.5, 0.5}), {2 * sum0 / 8 / 255, sum1 / 8 / 255, sum2 / 8 / 255}, "DEF centre");
  // Grid corners: h = 1, i = 0, j = 1 is entry ((1 x 2) + 0) x 2 + 1 = 5.
  Near(XYZ(c, {1, 0, 1}), {2 * 0x20 / 255.0, 0x20 / 255.0, 0x20 / 255.0}, "DEF corner");
  GCO_Discard(c);

  const std::string defg =
      "<< /WhitePoint [1 1 1] /Table [2 1 1 2 [ [ <000000 0A0B0C> ] [ <102030 FFFFFF> ] ]] >>";
  c = Space(kCieDEFG, defg);
  // The first coordinate picks the inner array, here the second one, and the last coordinate picks
  // the point within its string, here the first.
  Near(XYZ(c, {1, 0, 0, 0}), {0x10 / 255.0, 0x20 / 255.0, 0x30 / 255.0}, "DEFG corner");
  // Axes with a single point have nothing to interpolate between, so 0.3 and 0.7 have no effect
  // and the last coordinate selects 0A0B0C.
  Near(XYZ(c, {0, 0.3, 0.7, 1}), {0x0A / 255.0, 0x0B / 255.0, 0x0C / 255.0}, "DEFG single points");
  GCO_Discard(c);

  struct Case {
    uint32_t kind;
    std::string dict;
    const char* error;
  };
  // Missing entries and wrong lengths or counts give unregistered; an element of the wrong type
  // gives typecheck, a zero table dimension rangecheck, and 65536 cubed (2^48) points limitcheck.
  // The procedure that leaves a string is refused by CIE_New itself, before any colour is
  // evaluated. A 2 x 2 x 2 table needs strings of 2 x 2 x 3 = 12 bytes, which is why <00> is too
  // short while (abcdefghijkl) has the right length and only the number 12 beside it is at fault.
  const std::vector<Case> cases = {
      {kCieABC, "<< /RangeABC [0 1 0 1 0 1] >>", "unregistered"},  // no WhitePoint
      {kCieABC, "<< /WhitePoint [1 1] >>", "unregistered"},
      {kCieABC, "<< /WhitePoint [1 1 1] /BlackPoint [0 0] >>", "unregistered"},
      {kCieABC, "<< /WhitePoint [1 1 1] /RangeABC [0 1 0 1 0] >>", "unregistered"},
      {kCieABC, "<< /WhitePoint [1 1 1] /MatrixLMN [1 0 0 0 1 0 0 0] >>", "unregistered"},
      {kCieABC, "<< /WhitePoint [1 1 (x)] >>", "typecheck"},
      {kCieABC, "<< /WhitePoint [1 1 1] /DecodeABC [{} {}] >>", "unregistered"},
      {kCieABC, "<< /WhitePoint [1 1 1] /DecodeABC [{} {} 3] >>", "typecheck"},
      {kCieABC, "<< /WhitePoint [1 1 1] /DecodeABC [{} {} { pop (x) }] >>", "typecheck"},
      {kCieA, "<< /WhitePoint [1 1 1] /MatrixA [1 1] >>", "unregistered"},
      {kCieDEF, "<< /WhitePoint [1 1 1] >>", "unregistered"},  // no Table
      {kCieDEF, "<< /WhitePoint [1 1 1] /Table [2 2 2] >>", "unregistered"},
      {kCieDEF, "<< /WhitePoint [1 1 1] /Table [2 2 2 [ <00> <00> ]] >>", "unregistered"},
      {kCieDEF, "<< /WhitePoint [1 1 1] /Table [2 2 2 [ 12 (abcdefghijkl) ]] >>", "typecheck"},
      {kCieDEF, "<< /WhitePoint [1 1 1] /Table [0 2 2 [ ]] >>", "rangecheck"},
      {kCieDEF, "<< /WhitePoint [1 1 1] /Table [65536 65536 65536 [ ]] >>", "limitcheck"},
      {kCieDEFG, "<< /WhitePoint [1 1 1] /Table [1 2 1 1 [ [ <000000> ] ]] >>", "unregistered"},
      {kCieDEFG, "<< /WhitePoint [1 1 1] /Table [1 1 1 1 [ <000000> ]] >>", "typecheck"},
  };
  for (const Case& k : cases) EXPECT_EQ(SpaceError(k.kind, k.dict), k.error) << k.dict;
}

TEST_F(CieTest, Matrices) {
  CieMatrix m, inv, prod;
  // The determinant is 25, so an inverse exists.
  const double v[9] = {2, 0, 1, 1, 3, 0, 0, 1, 4};
  CIE_MatrixNew(&m, 1, v);
  EXPECT_EQ(m.identity, 0u);
  CIE_MatrixInverse(&inv, &m);
  CIE_MatrixMultiply(&prod, &m, &inv);
  // Indices 0, 4 and 8 are the diagonal of the row-by-row 3 x 3 array, where the identity has its
  // ones.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(prod.m[i], i % 4 == 0 ? 1 : 0, 1e-12);
  // The second row is twice the first, so the determinant is 0 and inversion must raise an error.
  const double s[9] = {1, 2, 3, 2, 4, 6, 0, 1, 1};
  CIE_MatrixNew(&m, 1, s);
  EXPECT_EQ(Name(ErrorOf([&] { CIE_MatrixInverse(&inv, &m); })), "unregistered");
  EXPECT_EQ(Name(ErrorOf([&] { CIE_MatrixTransform(nullptr, &m, s); })), "unregistered");
}

TEST_F(CieTest, RenderingDictionaries) {
  // The refusals in turn: no TransformPQR, no ColorRenderingType, a real where the type must be an
  // integer, no WhitePoint, two procedures where three are needed, and a MatrixPQR that has no
  // inverse because its second row doubles its first.
  EXPECT_EQ(CrdError("<< /ColorRenderingType 1 /WhitePoint [1 1 1] >>"), "unregistered");
  EXPECT_EQ(CrdError("<< /WhitePoint [1 1 1] /TransformPQR [{} {} {}] >>"), "unregistered");
  EXPECT_EQ(CrdError("<< /ColorRenderingType 1.0 /WhitePoint [1 1 1] /TransformPQR [{} {} {}] >>"),
            "typecheck");
  EXPECT_EQ(CrdError("<< /ColorRenderingType 1 /TransformPQR [{} {} {}] >>"), "unregistered");
  EXPECT_EQ(CrdError("<< /ColorRenderingType 1 /WhitePoint [1 1 1] /TransformPQR [{} {}] >>"),
            "unregistered");
  EXPECT_EQ(CrdError("<< /ColorRenderingType 1 /WhitePoint [1 1 1] /TransformPQR [{} {} {}]"
                     " /MatrixPQR [1 2 3 2 4 6 0 1 1] >>"),
            "unregistered");

  // WhitePoint equal to the source's, black points 0, identity matrices:
  // XYZ passes unchanged (TransformPQR procedures that would double P are
  // not run); without a RenderTable the result is the clamped ABC values.
  CIE_CRD* crd = Crd("<< /ColorRenderingType 1 /WhitePoint [0.9 1 1.1] /RangePQR [0 2 0 2 0 2]"
                     " /RangeLMN [0 2 0 2 0 2] /TransformPQR [3 { { 2 mul } } repeat] >>");
  const double white[3] = {0.9, 1, 1.1}, black[3] = {0, 0, 0};
  CIE_CRD_TransformInit(crd, white, black);
  double out[4];
  const double xyz[3] = {0.3, 0.6, 1.2};
  EXPECT_EQ(CIE_XYZToRGB(nullptr, crd, out, xyz), 3);
  // 1.2 passes the widened PQR and LMN ranges and is cut to 1.0 only by the default RangeABC.
  Near(Values(out, out + 3), {0.3, 0.6, 1.0}, "pass through");
  // Another source white point scales P, Q, R by Wd / Ws.
  const double white2[3] = {0.45, 1, 1.1};
  // The same dictionary can be set up again for another source. Only X differs: 0.9 / 0.45 = 2
  // turns 0.3 into 0.6, while the ratios for Y and Z stay 1.
  CIE_CRD_TransformInit(crd, white2, black);
  CIE_XYZToRGB(nullptr, crd, out, xyz);
  Near(Values(out, out + 3), {0.6, 0.6, 1.0}, "adapted");
  GCO_Discard(crd);

  // A RenderTable with m = 5 is refused at its first use.
  crd = Crd("<< /ColorRenderingType 1 /WhitePoint [1 1 1] /TransformPQR [{} {} {}]"
            " /RenderTable [2 2 2 [ 2 { 40 string } repeat ] 5 {} {} {} {} {}] >>");
  // Creation and set-up stand outside the guarded call, so the expected error can only come from
  // the conversion.
  CIE_CRD_TransformInit(crd, white, black);
  EXPECT_EQ(Name(ErrorOf([&] { CIE_XYZToRGB(nullptr, crd, out, xyz); })), "unregistered");
  GCO_Discard(crd);

  // A CMYK RenderTable (m = 4) of one point per axis... at 2 x 1 x 1 points:
  // four outputs through their procedures.
  crd = Crd("<< /ColorRenderingType 1 /WhitePoint [1 1 1] /TransformPQR [{} {} {}]"
            " /RenderTable [2 1 1 [ <00000000> <FF804000> ] 4 {} { 2 div } {} { pop 0.5 }] >>");
  // The source white equals the dictionary's, so no scaling disturbs the table coordinates.
  const double w1[3] = {1, 1, 1};
  CIE_CRD_TransformInit(crd, w1, black);
  const double half[3] = {0.5, 0.2, 0.9};
  EXPECT_EQ(CIE_XYZToRGB(nullptr, crd, out, half), 4);
  // 0.5 lies halfway between the two points of the first axis, so each output is half of FF 80 40
  // 00; the other axes have one point and ignore 0.2 and 0.9. The second procedure halves its
  // value again, hence the division by 4, and the fourth replaces its value with 0.5.
  Near(Values(out, out + 4), {0.5, 0x80 / 255.0 / 4, 0x40 / 255.0 / 2, 0.5}, "render table", 1e-6);
  GCO_Discard(crd);
}

TEST_F(CieTest, DefaultRenderingOfWhiteAndBlack) {
  CIE_CRD* crd = Crd(kDefaultCRD);
  const double d65[3] = {0.950456, 1, 1.089058}, black[3] = {0, 0, 0};
  CIE_CRD_TransformInit(crd, d65, black);
  double out[4];
  CIE_XYZToRGB(nullptr, crd, out, d65);
  // The rounded matrix coefficients take white to a red of about 0.99955 before the 0.45 power, so
  // white needs a wider tolerance than black.
  Near(Values(out, out + 3), {1, 1, 1}, "white", 2e-3);
  CIE_XYZToRGB(nullptr, crd, out, black);
  Near(Values(out, out + 3), {0, 0, 0}, "black", 1e-6);
  GCO_Discard(crd);
}

TEST_F(CieTest, LookupTablesAndRows) {
  CIE* c = Space(kCieABC, "<< /WhitePoint [1 1 1] >>");
  CIE_BuildLUT(c, nullptr, 3, nullptr);
  // The table has 24 grid points for each of three inputs, 24 x 24 x 24 = 13824, with one byte per
  // device component.
  EXPECT_EQ(c->lutBytes, 13824 * 3);
  // 8-bit 255 lands on the last grid point; 16-bit output doubles each byte.
  const uint8_t row[6] = {255, 0, 255, 0, 0, 0};
  uint8_t dst[12];
  CIE_TransformRow_ToNative(c, row, dst, 2, 0);
  EXPECT_EQ(std::vector<int>(dst, dst + 6), (std::vector<int>{255, 0, 255, 0, 0, 0}));
  const uint8_t row16[6] = {0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00};
  CIE_TransformRow_ToNative(c, row16, dst, 1, 1);
  EXPECT_EQ(dst[0], 255);
  EXPECT_EQ(dst[1], 255);
  EXPECT_EQ(dst[2], dst[3]);
  // 0x8000 falls at grid position 23 x 0.5 = 11.5; the truncated bytes of points 11 and 12 are 121
  // and 133, whose mean is 127.
  EXPECT_NEAR(dst[2], 127, 1);
  CIE_FreeLUT(c);

  // A gray device: trunc(255 x (0.3 R + 0.59 G + 0.11 B)) per grid point.
  CIE_BuildLUT(c, nullptr, 1, nullptr);
  EXPECT_EQ(c->lutBytes, 13824);
  const int64_t g = 24;
  // This is (120 + 17) x 24 + 23 = 3311. With one byte per point it indexes the table directly,
  // and the expected gray is trunc(155.88) = 155.
  const int64_t pt = (5 * g + 17) * g + 23;  // the last component fastest
  const double r = 5 / 23.0, gg = 17 / 23.0, b = 1;
  EXPECT_EQ(c->lut[pt], static_cast<int>(std::trunc(255 * (0.3 * r + 0.59 * gg + 0.11 * b))));
  // The table is still attached here, so the fixture's leak check also covers its release with the
  // space.
  GCO_Discard(c);

  // Device values outside 0..1 are clamped before they become bytes.
  c = Space(kCieABC, "<< /WhitePoint [1 1 1] /RangeLMN [-1 2 -1 2 -1 2]"
                     " /MatrixABC [2 0 0 0 -1 0 0 0 1] >>");
  // Every range is widened to -1..2 so that X = 2 and Y = -1 reach the final conversion to bytes
  // instead of being clamped on the way.
  CIE_CRD* crd = Crd("<< /ColorRenderingType 1 /WhitePoint [1 1 1] /TransformPQR [{} {} {}]"
                     " /RangePQR [-1 2 -1 2 -1 2] /RangeLMN [-1 2 -1 2 -1 2] /RangeABC [-1 2 -1 2 -1 2] >>");
  const double w[3] = {1, 1, 1}, k[3] = {0, 0, 0};
  CIE_CRD_TransformInit(crd, w, k);
  CIE_BuildLUT(c, crd, 3, nullptr);
  const int64_t last = 13824 - 1;  // (1, 1, 1): X = 2, Y = -1
  EXPECT_EQ(c->lut[last * 3], 255);
  EXPECT_EQ(c->lut[last * 3 + 1], 0);
  EXPECT_EQ(c->lut[last * 3 + 2], 255);
  GCO_Discard(crd);
  GCO_Discard(c);

  c = Space(kCieDEFG, "<< /WhitePoint [1 1 1] /Table [1 1 1 1 [ [ <FF8000> ] ]] >>");
  CIE_BuildLUT(c, nullptr, 4, nullptr);
  // Four inputs use 12 grid points each, 12^4 = 20736, with four bytes of CMYK per point.
  EXPECT_EQ(c->lutBytes, 20736 * 4);
  // RGB (1, 0.5, 0) with no procedures: C M Y = 0 0.5 1, K = 0.
  EXPECT_EQ(std::vector<int>(c->lut, c->lut + 4), (std::vector<int>{0, 127, 255, 0}));
  GCO_Discard(c);
}

}  // namespace
