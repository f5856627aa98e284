// Colour values: device colours, equality, Indexed and indirect colours, the
// Pattern interface and the row converters between the device models.
#include <cmath>
#include <string>
#include <vector>

#include "colour/clr.h"
#include "colour_test.h"
#include "failure.h"

namespace {

using colour_test::Be16;
using colour_test::Bytes;
using colour_test::FromBe16;
using colour_test::Ints;
using colour_test::Ref;

class ClrTest : public colour_test::Fixture {};

// ----- row converters ---------------------------------------------------------------------

struct RowCase {
  const char* name;
  ClrRowConverter fn;
  int inComps, outComps;
  bool sixteen;
  std::vector<int> in, out;  // sample values (16-bit cases in 0..65535)
};

// Serialises samples the way the converters read them, the high byte first in 16-bit cases: 1000
// (0x03E8) becomes the bytes 03 E8. There is no range check, so an 8-bit sample above 255 would
// silently keep just its low byte.
std::vector<uint8_t> Pack(const std::vector<int>& v, bool sixteen) {
  std::vector<uint8_t> out;
  for (int x : v) {
    if (sixteen) out.push_back(static_cast<uint8_t>(x >> 8));
    out.push_back(static_cast<uint8_t>(x));
  }
  return out;
}

std::vector<int> Unpack(const std::vector<uint8_t>& b, bool sixteen) {
  return sixteen ? FromBe16(b) : Ints(b);
}

TEST_F(ClrTest, RowConvertersGiveKnownValues) {
  // The 8-bit gray weights 77, 151 and 28 add up to 256, so the sum is shifted right by 8: pure
  // red gives 77 x 255 = 19635, which shifts to 76. Results are cut, not rounded. In the fast CMYK
  // cases ink plus black is subtracted from 255 and floored at 0, so C 100 with K 200 gives red 0,
  // while M 0 with K 200 gives green 55.
  const RowCase cases[] = {
      {"rgb-gray8", CLR_RGB2Gray8, 3, 1, false, {255, 255, 255, 0, 0, 0, 255, 0, 0, 100, 150, 200},
       {255, 0, 76, (77 * 100 + 151 * 150 + 28 * 200) >> 8}},
      {"rgb-gray16", CLR_RGB2Gray16, 3, 1, true, {65535, 65535, 65535, 0, 0, 0, 0, 65535, 0},
       {65535, 0, 59 * 65535 / 100}},
      {"cmyk-gray8", CLR_CMYK2Gray8, 4, 1, false,
       {0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 128, 255, 0, 0, 0},
       {255, 0, 127, (151 * 255 + 28 * 255) >> 8}},
      {"cmyk-gray16", CLR_CMYK2Gray16, 4, 1, true,
       {0, 0, 0, 0, 65535, 65535, 65535, 65535, 0, 0, 0, 65535}, {65535, 0, 0}},
      {"gray-rgb8", CLR_Gray2RGB8, 1, 3, false, {0, 128, 255}, {0, 0, 0, 128, 128, 128, 255, 255, 255}},
      {"gray-rgb16", CLR_Gray2RGB16, 1, 3, true, {1, 65535}, {1, 1, 1, 65535, 65535, 65535}},
      {"gray-cmyk8", CLR_Gray2CMYK8, 1, 4, false, {0, 200, 255}, {0, 0, 0, 255, 0, 0, 0, 55, 0, 0, 0, 0}},
      {"gray-cmyk16", CLR_Gray2CMYK16, 1, 4, true, {0, 65535}, {0, 0, 0, 65535, 0, 0, 0, 0}},
      {"rgb-cmyk8", CLR_RGB2CMYK8, 3, 4, false, {255, 0, 10}, {0, 255, 245, 0}},
      {"rgb-cmyk16", CLR_RGB2CMYK16, 3, 4, true, {65535, 0, 1000}, {0, 65535, 64535, 0}},
      {"cmyk-rgb8-fast", CLR_CMYK2RGB8_Fast, 4, 3, false,
       {255, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 200, 0, 0, 0, 255}, {0, 255, 255, 255, 255, 255, 0, 55, 55, 0, 0, 0}},
      {"cmyk-rgb16-fast", CLR_CMYK2RGB16_Fast, 4, 3, true, {0, 0, 0, 0, 65535, 0, 1000, 0},
       {65535, 65535, 65535, 0, 65535, 64535}},
      {"cmyk-rgb8-smart", CLR_CMYK2RGB8_Smart, 4, 3, false,
       {255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 255, 255, 255, 0, 0, 0, 0, 255, 0, 0, 0, 0},
       {0, 174, 239, 236, 0, 140, 255, 242, 0, 54, 54, 57, 0, 0, 0, 255, 255, 255}},
      {"cmyk-rgb16-smart", CLR_CMYK2RGB16_Smart, 4, 3, true,
       {0, 0, 0, 0, 65535, 0, 0, 0, 0, 0, 0, 65535},
       {65535, 65535, 65535, 0, 174 * 257, 239 * 257, 0, 0, 0}},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> in = Pack(c.in, c.sixteen);
    // The count passed to a converter is in pixels, not samples or bytes: the 12 samples of
    // rgb-gray8 make 4 pixels.
    int64_t n = static_cast<int64_t>(c.in.size()) / c.inComps;
    // The buffer has exactly the size the converter should fill, two bytes per sample in 16-bit
    // cases. The 0xEE filling makes a byte that was left unwritten show up in the comparison.
    std::vector<uint8_t> out(static_cast<size_t>(n * c.outComps * (c.sixteen ? 2 : 1)), 0xEE);
    c.fn(in.data(), out.data(), n);
    EXPECT_EQ(Unpack(out, c.sixteen), c.out);
    // A count of 0 or below writes nothing.
    std::vector<uint8_t> untouched(out.size(), 0xEE);
    c.fn(in.data(), untouched.data(), 0);
    // The count is signed, and a negative one has to end the loop at once; read as an unsigned
    // number, -3 would run far past both buffers.
    c.fn(in.data(), untouched.data(), -3);
    EXPECT_EQ(untouched, std::vector<uint8_t>(out.size(), 0xEE));
  }
}

// Mid-point of the corner blend, computed here from the corner table.
TEST_F(ClrTest, SmartBlendMidPoint) {
  // C = 0.5, everything else 0: half white, half cyan corner.
  std::vector<uint8_t> in = Bytes({255, 0, 0, 0, 0, 0, 0, 0});
  in[0] = 51;  // c = 0.2
  std::vector<uint8_t> out(6);
  CLR_CMYK2RGB8_Smart(in.data(), out.data(), 2);
  double c = 51 / 255.0;
  // The white and the cyan corner are weighted by 1 - c and c, and the sum is cut to an integer.
  // With c = 0.2, green is 204 + 34.8 = 238.8, stored as 238, and blue is 204 + 47.8 = 251.8,
  // stored as 251.
  EXPECT_EQ(out[0], static_cast<int>((1 - c) * 255 + c * 0));
  EXPECT_EQ(out[1], static_cast<int>((1 - c) * 255 + c * 174));
  EXPECT_EQ(out[2], static_cast<int>((1 - c) * 255 + c * 239));
  EXPECT_EQ(Ints(out).back(), 255);  // the white pixel after it
}

// The 8-bit blend remembers the previous pixel: a run of equal pixels, a
// white pixel in between and the first pixel of a new call all give the
// values a single conversion gives.
TEST_F(ClrTest, SmartBlendRunsAndWhite) {
  std::vector<uint8_t> one = Bytes({10, 200, 30, 40});
  std::vector<uint8_t> expect(3);
  CLR_CMYK2RGB8_Smart(one.data(), expect.data(), 1);
  // The third pixel repeats the first across a white one, so white must not leave a stale result
  // behind. The fourth differs from the third by 1 in K alone, which catches a comparison with the
  // previous pixel that leaves K out.
  std::vector<uint8_t> row = Bytes({10, 200, 30, 40, 0, 0, 0, 0, 10, 200, 30, 40, 10, 200, 30, 41});
  std::vector<uint8_t> out(12);
  CLR_CMYK2RGB8_Smart(row.data(), out.data(), 4);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 3), expect);
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 3, out.begin() + 6), Bytes({255, 255, 255}));
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 6, out.begin() + 9), expect);
  std::vector<uint8_t> last(3);
  // Byte 12 is the start of the fourth pixel (3 pixels x 4 inks). Converting it in a call of its
  // own gives the reference value for the end of the row.
  CLR_CMYK2RGB8_Smart(row.data() + 12, last.data(), 1);
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 9, out.end()), last);
}

// White is exact white and black exact black in every CMYK-to-RGB path, and
// at every corner of the CMYK hypercube the 8-bit and 16-bit converters and
// the colour's own ToRGB agree (the 16-bit value is the 8-bit one x 257).
TEST_F(ClrTest, CmykToRgbPathsAgreeAtTheCorners) {
  for (int fast = 0; fast < 2; ++fast) {
    // The setting has to be in place before ClrCmykNew, because a CMYK colour keeps the mode it
    // was created under; FastCmykFlagIsFixedAtCreation checks that rule.
    ini_SetBool("FastCMYK", fast);
    Ref<> cmyk(ClrCmykNew());
    for (int corner = 0; corner < 16; ++corner) {
      SCOPED_TRACE(std::to_string(fast) + "/" + std::to_string(corner));
      double v[4];
      std::vector<uint8_t> in8, in16;
      for (int i = 0; i < 4; ++i) {
        // Bit i of the corner number switches ink i fully on, so corner 5 (binary 0101) is cyan
        // plus yellow and corners 8 to 15 contain black. A full 16-bit sample is 255 in both
        // bytes, which is 65535.
        v[i] = (corner >> i) & 1;
        in8.push_back(v[i] ? 255 : 0);
        in16.push_back(v[i] ? 255 : 0);
        in16.push_back(v[i] ? 255 : 0);
      }
      std::vector<uint8_t> out8(3), out16(6);
      (fast ? CLR_CMYK2RGB8_Fast : CLR_CMYK2RGB8_Smart)(in8.data(), out8.data(), 1);
      (fast ? CLR_CMYK2RGB16_Fast : CLR_CMYK2RGB16_Smart)(in16.data(), out16.data(), 1);
      ClrSetComponents(cmyk.get(), 4, v);
      double rgb[3];
      ClrToRGB(cmyk.get(), rgb);
      std::vector<int> w = FromBe16(out16);
      for (int k = 0; k < 3; ++k) {
        // Multiplying by 257 repeats the byte in both halves of the 16-bit value, so 255 becomes
        // 65535 and 174 becomes 44718. At the corners no rounding can separate the two depths.
        EXPECT_EQ(w[k], out8[k] * 257);
        EXPECT_DOUBLE_EQ(rgb[k] * 255, out8[k]);
      }
      if (corner == 0) {
        EXPECT_EQ(Ints(out8), (std::vector<int>{255, 255, 255}));
      }
      if (corner & 8) {
        EXPECT_EQ(Ints(out8), (std::vector<int>{0, 0, 0}));
      }
    }
  }
}

TEST_F(ClrTest, RowConverterLookup) {
  EXPECT_EQ(CLR_RowConverter(kClrKindCMYK, kClrKindRGB, 8, false), &CLR_CMYK2RGB8_Smart);
  EXPECT_EQ(CLR_RowConverter(kClrKindCMYK, kClrKindRGB, 16, true), &CLR_CMYK2RGB16_Fast);
  EXPECT_EQ(CLR_RowConverter(kClrKindGray, kClrKindCMYK, 16, false), &CLR_Gray2CMYK16);
  // A pair without a converter, such as equal kinds or Lab input, gives a null function pointer,
  // so a caller has to test the result before calling it.
  EXPECT_EQ(CLR_RowConverter(kClrKindRGB, kClrKindRGB, 8, false), nullptr);
  EXPECT_EQ(CLR_RowConverter(kClrKindLab, kClrKindRGB, 8, false), nullptr);
}

// ----- device colours -----------------------------------------------------------------------

TEST_F(ClrTest, DeviceColourConversions) {
  struct Case {
    ClrKind kind;
    std::vector<double> comps, gray, rgb, cmyk;
  };
  // Gray goes to CMYK as black alone (0.25 gives K 0.75), while RGB becomes 1 - x in C, M and Y
  // with K left at 0. CMYK to gray subtracts K from the weighted sum and stops at 0: full ink
  // would give 0 - 1 and yields 0. The last case works out to 0.24 + 0.354 + 0.044 - 0.1 = 0.538.
  const Case cases[] = {
      {kClrKindGray, {0.25}, {0.25}, {0.25, 0.25, 0.25}, {0, 0, 0, 0.75}},
      {kClrKindRGB, {1, 0.5, 0}, {0.3 + 0.295}, {1, 0.5, 0}, {0, 0.5, 1, 0}},
      {kClrKindCMYK, {0, 0, 0, 0}, {1}, {1, 1, 1}, {0, 0, 0, 0}},
      {kClrKindCMYK, {1, 1, 1, 1}, {0}, {0, 0, 0}, {1, 1, 1, 1}},
      {kClrKindCMYK, {0.2, 0.4, 0.6, 0.1}, {0.3 * 0.8 + 0.59 * 0.6 + 0.11 * 0.4 - 0.1}, {}, {0.2, 0.4, 0.6, 0.1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Ref<> clr(Clr_NewDevBase(c.kind));
    EXPECT_EQ(ClrGetKind(clr.get()), c.kind);
    EXPECT_EQ(ClrGetNComps(clr.get()), static_cast<int32_t>(c.comps.size()));
    EXPECT_EQ(ClrGetDeviceKind(clr.get()), c.kind);
    ClrSetComponents(clr.get(), static_cast<int32_t>(c.comps.size()), c.comps.data());
    double g[1], rgb[3], cmyk[4];
    ClrToGray(clr.get(), g);
    EXPECT_NEAR(g[0], c.gray[0], 1e-12);
    ClrToRGB(clr.get(), rgb);
    // The loop runs over the expected values, so a case with an empty rgb list leaves its RGB
    // result unchecked.
    for (size_t i = 0; i < c.rgb.size(); ++i) EXPECT_NEAR(rgb[i], c.rgb[i], 1e-12);
    ClrToCMYK(clr.get(), cmyk);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(cmyk[i], c.cmyk[i], 1e-12);
  }
}

TEST_F(ClrTest, CmykOutOfRangeComponentsAreClamped) {
  Ref<> cmyk(ClrCmykNew());
  const double v[4] = {-0.5, NAN, 2, 0};
  ClrSetComponents(cmyk.get(), 4, v);
  double rgb[3], g[1];
  ClrToRGB(cmyk.get(), rgb);  // no integer conversion of a NaN or of 2
  // Both comparisons are false for a NaN, so this also proves that the NaN component does not
  // reach the result.
  for (double x : rgb) EXPECT_TRUE(x >= 0 && x <= 1);
  ClrToGray(cmyk.get(), g);
  EXPECT_TRUE(g[0] >= 0 && g[0] <= 1);
}

TEST_F(ClrTest, FastCmykFlagIsFixedAtCreation) {
  ini_SetBool("FastCMYK", 1);
  Ref<> fast(ClrCmykNew());
  ini_SetBool("FastCMYK", 0);
  Ref<> smart(ClrCmykNew());
  const double cyan[4] = {1, 0, 0, 0};
  double a[3], b[3];
  ClrSetComponents(fast.get(), 4, cyan);
  ClrSetComponents(smart.get(), 4, cyan);
  ClrToRGB(fast.get(), a);
  ClrToRGB(smart.get(), b);
  // Green tells the two modes apart. The fast formula leaves it at 1 for pure cyan, whereas the
  // corner blend gives 174 / 255, and both colours keep their own mode although the setting
  // changed between their creations.
  EXPECT_EQ(a[1], 1.0);
  EXPECT_DOUBLE_EQ(b[1] * 255, 174);
}

TEST_F(ClrTest, Equality) {
  Ref<> g(ClrGrayNew()), rgb(ClrRgbNew()), rgb2(ClrRgbNew()), cmyk(ClrCmykNew());
  // The third component of `off` is just 0.002 away from gray, which already has to count as a
  // different colour.
  const double half = 0.5, grey[3] = {0.5, 0.5, 0.5}, off[3] = {0.5, 0.5, 0.502};
  ClrSetComponents(g.get(), 1, &half);
  ClrSetComponents(rgb.get(), 3, grey);
  ClrSetComponents(rgb2.get(), 3, off);
  EXPECT_TRUE(ClrEquals(g.get(), rgb.get()));
  EXPECT_TRUE(ClrEquals(rgb.get(), g.get()));
  EXPECT_FALSE(ClrEquals(g.get(), rgb2.get()));
  EXPECT_FALSE(ClrEquals(rgb.get(), rgb2.get()));
  EXPECT_FALSE(ClrEquals(g.get(), cmyk.get()));  // only Gray and RGB compare across kinds
  const double nan3[3] = {NAN, 0, 0};
  ClrSetComponents(rgb2.get(), 3, nan3);
  // A NaN is unequal to everything, itself included, so a colour that holds one is not even equal
  // to itself. The pattern colour below behaves the same way, which means ClrEquals cannot serve
  // as an identity test.
  EXPECT_FALSE(ClrEquals(rgb2.get(), rgb2.get()));
  Ref<> pat(ClrNew(ClrPatBind()));
  EXPECT_FALSE(ClrEquals(pat.get(), pat.get()));
}

TEST_F(ClrTest, WhiteBlackAndColorants) {
  Ref<> cmyk(ClrCmykNew()), rgb(ClrRgbNew()), none(ClrNoneNew());
  double w[4], b[4];
  ClrGetWhite(cmyk.get(), w);
  ClrGetBlack(cmyk.get(), b);
  EXPECT_EQ(std::vector<double>(w, w + 4), (std::vector<double>{0, 0, 0, 0}));
  EXPECT_EQ(std::vector<double>(b, b + 4), (std::vector<double>{0, 0, 0, 1}));
  ClrGetWhite(rgb.get(), w);
  EXPECT_EQ(std::vector<double>(w, w + 3), (std::vector<double>{1, 1, 1}));
  const char* names[5];
  ASSERT_EQ(ClrGetColorantNames(cmyk.get(), names, 5), 4);
  EXPECT_STREQ(names[3], "Black");
  // RGB has no named colorants: the count is 0 and the first slot is set to null, so a caller that
  // walks the list up to a null also stops correctly.
  EXPECT_EQ(ClrGetColorantNames(rgb.get(), names, 5), 0);
  EXPECT_EQ(names[0], nullptr);
  ASSERT_EQ(ClrGetColorantNames(none.get(), names, 5), 1);
  EXPECT_STREQ(names[0], "None");
  EXPECT_TRUE(ClrIsNone(none.get()));
  EXPECT_EQ(ClrGetKind(none.get()), kClrKindSeparation);
  EXPECT_EQ(ClrGetDeviceKind(none.get()), 0u);
  // The capacity must be strictly greater than the number of CMYK inks: 4 slots for 4 names fail
  // the assertion, and 5 are accepted above.
  EXPECT_EQ(testing_support::FailureOf([&] { ClrGetColorantNames(cmyk.get(), names, 4); }),
            "assert: maxNames > numberof(cmyk)");
}

TEST_F(ClrTest, ErrorsOfTheInterface) {
  Ref<> rgb(ClrRgbNew());
  // The arrays really hold 33 values, so the oversized count still describes readable memory and
  // the range check alone is being tested.
  double many[33] = {};
  float manyF[33] = {};
  EXPECT_EQ(ErrorOf([&] { ClrSetComponents(rgb.get(), 33, many); }), Error_Code(kErr_RangeCheck));
  EXPECT_EQ(ErrorOf([&] { ClrSetComponentsF(rgb.get(), 33, manyF); }), Error_Code(kErr_RangeCheck));
  Ref<> pat(ClrNew(ClrPatBind()));
  double out[4];
  // The base pattern class leaves conversion and shader access to its subclasses, so these calls
  // end in kErr_AbstractMethod. The paint type has a default instead and answers 0.
  EXPECT_EQ(ErrorOf([&] { ClrToRGB(pat.get(), out); }), Error_Code(kErr_AbstractMethod));
  EXPECT_EQ(ErrorOf([&] { ClrSetFromRGB(pat.get(), out); }), Error_Code(kErr_AbstractMethod));
  EXPECT_EQ(ErrorOf([&] { ClrPatGetShaderSpec(SafeCast<ClrPat>(pat.get())); }),
            Error_Code(kErr_AbstractMethod));
  EXPECT_EQ(ClrPatGetPaintType(SafeCast<ClrPat>(pat.get())), 0);
  EXPECT_EQ(testing_support::FailureOf([] { Clr_NewDevBase(2); }), "assert: 0");
}

TEST_F(ClrTest, InlineBufferAndFloatForms) {
  Ref<> rgb(ClrRgbNew());
  EXPECT_NE(ClrGetInlineBuffer(rgb.get(), 40), nullptr);
  // A request for 40 bytes fits the colour's inline buffer and one byte more gives null, so a
  // caller has to be ready to provide other storage.
  EXPECT_EQ(ClrGetInlineBuffer(rgb.get(), 41), nullptr);
  const float f[3] = {0.25f, 0.5f, 1};
  ClrSetComponentsF(rgb.get(), 3, f);
  float back[3], cmyk[4];
  EXPECT_EQ(ClrGetComponentsF(rgb.get(), back), 3);
  EXPECT_EQ(back[1], 0.5f);
  ClrToCMYKF(rgb.get(), cmyk);
  // Cyan is 1 - 0.25 = 0.75. The values used here are exact in binary floating point, which is why
  // the float results can be compared without a tolerance.
  EXPECT_EQ(cmyk[0], 0.75f);
}

// ----- Indexed colours ---------------------------------------------------------------------

Ref<ClrIndex> NewIndexed(int32_t count) {
  Ref<> base(ClrRgbNew());
  std::vector<uint8_t> table(static_cast<size_t>(count) * 3);
  for (int32_t i = 0; i < count; ++i) {
    // Each entry spells out its own index, the low byte in red and the high byte in green, with a
    // fixed 7 in blue. A converted pixel therefore shows which entry was used: entry 4095 reads
    // 255, 15, 7.
    table[3 * i] = static_cast<uint8_t>(i);
    table[3 * i + 1] = static_cast<uint8_t>(i >> 8);
    table[3 * i + 2] = 7;
  }
  return Ref<ClrIndex>(ClrIndex_New(base.get(), count, table.data(), 0));
}

TEST_F(ClrTest, IndexedSetComponentsClampsTheIndex) {
  Ref<ClrIndex> idx = NewIndexed(4);
  Clr* c = gco::Up<Clr>(idx.get());
  EXPECT_EQ(ClrGetKind(c), kClrKindIndexed);
  EXPECT_EQ(ClrGetDeviceKind(c), kClrKindRGB);
  const struct {
    double value;
    double red;
  } cases[] = {{2.6, 3}, {7, 3}, {-1, 0}, {1.49, 1}, {NAN, 0}, {1e300, 3}};
  // The index is rounded to the nearest entry and then limited to the table: 2.6 selects 3, 1.49
  // selects 1, 7 selects 3, and both -1 and NaN select 0. 1e300 fits no integer type, so the limit
  // has to be applied before the conversion to an integer.
  for (const auto& k : cases) {
    ClrSetComponents(c, 1, &k.value);
    double own, base[3];
    // The colour reports the component exactly as it was set, even when it lies outside the table;
    // the limited index shows up just in the base colour. NaN needs its own branch because it
    // never compares equal.
    ClrGetComponents(c, &own);
    ClrGetBaseComponents(c, base);
    if (std::isnan(k.value)) {
      EXPECT_TRUE(std::isnan(own));
    } else {
      EXPECT_EQ(own, k.value);
    }
    EXPECT_DOUBLE_EQ(base[0], k.red / 255);
    EXPECT_DOUBLE_EQ(base[2], 7 / 255.0);
  }
}

TEST_F(ClrTest, IndexedRows) {
  Ref<ClrIndex> small = NewIndexed(16);
  // With 16 entries the input byte is the index itself, and 200 is limited to the last entry, 15.
  std::vector<uint8_t> in = Bytes({200, 3}), out(6);
  ClrIndirectConvertRow8(gco::Up<ClrIndirect>(small.get()), in.data(), out.data(), 2);
  EXPECT_EQ(Ints(out), (std::vector<int>{15, 0, 7, 3, 0, 7}));

  // A byte cannot address 4096 entries directly, so it is scaled over the whole table: 255 reaches
  // entry 4095, and 1 gives 4095 / 255 = 16.06, cut to entry 16.
  Ref<ClrIndex> big = NewIndexed(4096);
  in = Bytes({255, 1, 0});
  out.assign(9, 0);
  ClrIndirectConvertRow8(gco::Up<ClrIndirect>(big.get()), in.data(), out.data(), 3);
  EXPECT_EQ(Ints(out), (std::vector<int>{4095 & 255, 15, 7, 16, 0, 7, 0, 0, 7}));

  std::vector<uint8_t> in16 = Be16({2, 60000}), out16(12);
  ClrIndirectConvertRow16(gco::Up<ClrIndirect>(small.get()), in16.data(), out16.data(), 2);
  EXPECT_EQ(FromBe16(out16), (std::vector<int>{2 * 257, 0, 7 * 257, 15 * 257, 0, 7 * 257}));

  uint32_t entry[3];
  EXPECT_EQ(ClrIndexGetEntry(small.get(), 5, entry), 3);
  EXPECT_EQ(entry[0], 5u);
  // Direct entry access does not limit the index as the row conversion does. Outside the table it
  // returns 0 components, inside it the number of base components.
  EXPECT_EQ(ClrIndexGetEntry(small.get(), 16, entry), 0);
  EXPECT_EQ(ClrIndexGetEntry(small.get(), -1, entry), 0);
  EXPECT_EQ(ClrIndexGetCount(small.get()), 16);
}

TEST_F(ClrTest, IndexedCountIsChecked) {
  Ref<> base(ClrRgbNew());
  EXPECT_EQ(ErrorOf([&] { ClrIndex_New(base.get(), 0, nullptr, 0); }), Error_Code(kErr_RangeCheck));
  EXPECT_EQ(ErrorOf([&] { ClrIndex_New(base.get(), kClrIndexMaxCount + 1, nullptr, 0); }),
            Error_Code(kErr_RangeCheck));
  Ref<ClrIndex> empty(ClrIndex_New(base.get(), 2, nullptr, 0));  // the caller fills it
  // Byte 5 is the last one of a table with 2 entries of 3 components. A null source table
  // therefore leaves the new table zeroed up to its end.
  EXPECT_EQ(ClrIndexGetTable(empty.get())[5], 0);
}

TEST_F(ClrTest, IndexedCloneOwnsItsTableAndBase) {
  Ref<ClrIndex> idx = NewIndexed(4);
  Ref<ClrIndex> copy(GenericClone(idx.get()));
  EXPECT_NE(ClrIndexGetTable(copy.get()), ClrIndexGetTable(idx.get()));
  EXPECT_NE(copy->super.base, idx->super.base);
  ClrIndexGetTable(idx.get())[0] = 99;
  EXPECT_EQ(ClrIndexGetTable(copy.get())[0], 0);
  const double one = 1;
  // Setting index 1 on the copy would put 1 / 255 into the red of a shared base, which the check
  // on the original's base would then find.
  ClrSetComponents(gco::Up<Clr>(copy.get()), 1, &one);
  double base[3];
  ClrGetBaseComponents(gco::Up<Clr>(idx.get()), base);
  EXPECT_EQ(base[0], 0.0);  // the original's base is untouched
}

// A mode change re-applies the components; setting the same mode does not.
TEST_F(ClrTest, IndirectModeChangeReappliesComponents) {
  Ref<ClrIndex> idx = NewIndexed(4);
  Clr* c = gco::Up<Clr>(idx.get());
  const double two = 2;
  ClrSetComponents(c, 1, &two);
  // Writing to the table directly leaves the base colour with the values computed earlier, so the
  // base shows whether the components were applied again. Byte 6 is entry 2 x 3 components.
  ClrIndexGetTable(idx.get())[6] = 255;  // entry 2, red
  // The colour is still in fill mode, so this call changes nothing and the base keeps the old 2 /
  // 255. The switch to image mode below looks entry 2 up again and finds 255.
  ClrSetMode(c, kClrModeFill);
  double base[3];
  ClrGetBaseComponents(c, base);
  EXPECT_DOUBLE_EQ(base[0], 2 / 255.0);
  ClrSetMode(c, kClrModeImage);
  ClrGetBaseComponents(c, base);
  EXPECT_EQ(base[0], 1.0);
  EXPECT_EQ(ClrGetMode(c), kClrModeImage);
  EXPECT_EQ(ClrGetMode(idx->super.base), kClrModeImage);
}

// Indexed over Indexed: flattening converts the table through the inner
// colour and re-bases onto the inner colour's base.
TEST_F(ClrTest, IndexedFlattenRebases) {
  Ref<ClrIndex> inner = NewIndexed(4);
  // These bytes are indices into the inner table, so the outer colour starts with one base
  // component per entry. After flattening, entry 0 holds the inner entry 3, which is 3, 0, 7.
  const uint8_t outer[3] = {3, 1, 2};
  Ref<ClrIndex> idx(ClrIndex_New(gco::Up<Clr>(inner.get()), 3, outer, 0));
  EXPECT_EQ(idx->super.baseNComps, 1);
  ClrIndexFlatten(idx.get());
  EXPECT_EQ(idx->super.base, inner->super.base);
  EXPECT_EQ(idx->super.baseNComps, 3);
  uint32_t e[3];
  ASSERT_EQ(ClrIndexGetEntry(idx.get(), 0, e), 3);
  EXPECT_EQ(e[0], 3u);
  EXPECT_EQ(e[2], 7u);
  ClrIndexFlatten(idx.get());  // a direct base: nothing changes
  EXPECT_EQ(idx->super.base, inner->super.base);
}

}  // namespace
