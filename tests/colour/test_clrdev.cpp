// Separation and DeviceN colours and the custom-colour registry.
#include <string>
#include <vector>

#include "colour/clrdev.h"
#include "colour/clrmgr.h"
#include "colour_test.h"
#include "failure.h"
#include "streams/ffs.h"

// out[j] = base[j] + slope[j] x in[j mod inputs]; counts its evaluations.
struct LineFunc {
  using Super = Function;
  Function super;
  int32_t nIn, nOut;
  double base[32], slope[32];
  // Lets a test tell a transform sampled once in advance (256 evaluations) from one run for each
  // pixel. Line does not set it, so the exact counts rely on GenericAlloc returning zeroed memory.
  int32_t evals;
};
GCO_DECLARE_CLASS(LineFunc);
namespace {
int32_t Line_NIn(LineFunc* f) { return f->nIn; }
int32_t Line_NOut(LineFunc* f) { return f->nOut; }
// Inputs are reused in turn when there are more outputs than inputs: with 2 inputs, output 2 reads
// input 0 again, and a slope of 0 cancels it. Results are not limited to 0..1, so that a test can
// feed out-of-range values to the code that stores them.
void Line_Eval(LineFunc* f, const double* in, double* out) {
  ++f->evals;
  for (int32_t j = 0; j < f->nOut; ++j) out[j] = f->base[j] + f->slope[j] * in[j % f->nIn];
}
}  // namespace
GCO_CLASS(LineFunc, {
                        .instance = {gco::slot<FunctionOp::GetNInput, Line_NIn>(),
                                     gco::slot<FunctionOp::GetNOutput, Line_NOut>(),
                                     gco::slot<FunctionOp::Eval, Line_Eval>()},
                        .klass = {},
                    })

namespace {

using colour_test::Be16;
using colour_test::FromBe16;
using colour_test::Ints;
using colour_test::Ref;

// slope needs at least as many values as base, since base alone sets the number of outputs, and
// that number may not exceed the 32 slots of the arrays. nIn must not be 0, because Line_Eval
// divides by it. The new object is returned as a raw pointer, which the tests put into a Ref.
LineFunc* Line(int32_t nIn, std::vector<double> base, std::vector<double> slope) {
  auto* f = GenericAlloc<LineFunc>(LineFuncBind());
  f->nIn = nIn;
  f->nOut = static_cast<int32_t>(base.size());
  for (size_t j = 0; j < base.size(); ++j) {
    f->base[j] = base[j];
    f->slope[j] = slope[j];
  }
  return f;
}
Function* Fn(LineFunc* f) { return gco::Up<Function>(f); }

class ClrDevTest : public colour_test::Fixture {
 protected:
  // The registry and the current manager are global and outlive a test, so both are emptied before
  // the base fixture shuts down. CustomColourRegistry starts by expecting an empty registry and
  // depends on this.
  void TearDown() override {
    ClrSeps_Clear();
    ColorMgr_SetTheColorMgr(nullptr);
    Fixture::TearDown();
  }
  void BindColour() override {
    CMMiBind();
    ColorMgrIBind();
  }
};

// A Separation whose colour at full tint is `full` in the alternate.
Clr* Spot(const char* name, ClrKind altKind, std::vector<double> full, bool additive = false) {
  Ref<> alt(Clr_NewDevBase(altKind));
  // Tint 0 must mean no ink, which is 0 in a subtractive alternate and 1 in an additive one; the
  // slope then leads to `full` at tint 1. For the additive {0, 1, 1} the base is 1, 1, 1 and the
  // slope -1, 0, 0, so tint 0.5 gives 0.5, 1, 1.
  std::vector<double> base(full.size(), additive ? 1.0 : 0.0), slope(full.size());
  for (size_t j = 0; j < full.size(); ++j) slope[j] = full[j] - base[j];
  Ref<LineFunc> tint(Line(1, base, slope));
  return ClrSep_New(name, alt.get(), Fn(tint.get()));
}

TEST_F(ClrDevTest, SeparationNames) {
  Ref<> spot(Spot("/Gold", kClrKindCMYK, {0, 0.2, 1, 0}));
  EXPECT_EQ(ClrGetKind(spot.get()), kClrKindSeparation);
  const char* names[2];
  ASSERT_EQ(ClrGetColorantNames(spot.get(), names, 2), 1);
  // The leading slash of a PostScript or PDF name is not part of the colorant name that is
  // reported.
  EXPECT_STREQ(names[0], "Gold");
  EXPECT_EQ(testing_support::FailureOf([&] { ClrGetColorantNames(spot.get(), names, 0); }),
            "assert: maxNames >= 1");
  // The name None is recognised whatever its case and yields a ClrNone; the tint function and
  // alternate given here do not turn it into an ordinary separation.
  Ref<> none(Spot("none", kClrKindCMYK, {1, 1, 1, 1}));
  EXPECT_TRUE(ClrIsNone(none.get()));
  EXPECT_NE(SafeCast<ClrNone>(none.get()), nullptr);
}

TEST_F(ClrDevTest, SeparationTableIsSampledAndClamped) {
  Ref<> alt(ClrRgbNew());
  // The line leaves 0..1 on purpose: red reaches 1.2 at full tint and green is -0.1 throughout.
  // The table stores bytes, so both have to be limited before they are stored.
  Ref<LineFunc> tint(Line(1, {0, -0.1, 0}, {1.2, 0, 0.5}));
  Ref<> spot(ClrSep_New("Spot", alt.get(), Fn(tint.get())));
  // The transform is sampled once for each of the 256 table entries while the colour is being
  // created. Later lookups read the table, which the second check of this counter confirms.
  EXPECT_EQ(tint->evals, 256);
  auto* idx = SafeCast<ClrIndex>(spot.get());
  ASSERT_NE(idx, nullptr);
  uint32_t e[3];
  ClrIndexGetEntry(idx, 255, e);
  EXPECT_EQ(e[0], 255u);  // 1.2 stored as 255
  EXPECT_EQ(e[1], 0u);    // -0.1 stored as 0
  // Blue is 0.5 x 255 = 127.5, which is cut to 127 when it is stored.
  EXPECT_EQ(e[2], 127u);
  const double half = 0.5;
  ClrSetComponents(spot.get(), 1, &half);
  double own, base[3];
  ClrGetComponents(spot.get(), &own);
  EXPECT_EQ(own, 0.5);
  ClrGetBaseComponents(spot.get(), base);
  ClrIndexGetEntry(idx, 128, e);  // trunc(127.5 + 0.5)
  EXPECT_DOUBLE_EQ(base[2], e[2] / 255.0);
  EXPECT_EQ(tint->evals, 256);  // setting the colour never runs the transform
  std::vector<uint8_t> in16 = Be16({0, 65535, 32768}), out16(18);
  ClrIndirectConvertRow16(gco::Up<ClrIndirect>(idx), in16.data(), out16.data(), 3);
  std::vector<int> w = FromBe16(out16);
  EXPECT_EQ(w[0], 0);
  EXPECT_EQ(w[3], 255 * 257);
  // A 16-bit tint selects entry (v x 256 - 1) / 65535. For 32768 that is 8388607 / 65535 = 128,
  // and for 65535 it is 255; without the -1, full tint would select entry 256, one past the table.
  ClrIndexGetEntry(idx, (32768 * 256 - 1) / 65535, e);
  EXPECT_EQ(w[8], static_cast<int>(e[2] * 257));
}

TEST_F(ClrDevTest, DeviceNThroughItsTintTransform) {
  Ref<> alt(ClrCmykNew());
  // The first input goes to cyan and the second to magenta. Yellow and black have a slope of 0, so
  // they stay 0 whatever the tints are.
  Ref<LineFunc> tint(Line(2, {0, 0, 0, 0}, {1, 1, 0, 0}));
  const char* names[2] = {"Cyan", "Magenta"};
  Ref<> dn(ClrDev_New(names, 2, alt.get(), Fn(tint.get())));
  EXPECT_EQ(ClrGetKind(dn.get()), kClrKindDeviceN);
  EXPECT_EQ(ClrGetNComps(dn.get()), 2);
  const double t[2] = {0.5, 0.25};
  ClrSetComponents(dn.get(), 2, t);
  double cmyk[4];
  ClrGetBaseComponents(dn.get(), cmyk);
  EXPECT_EQ(std::vector<double>(cmyk, cmyk + 4), (std::vector<double>{0.5, 0.25, 0, 0}));
  const char* got[3];
  ASSERT_EQ(ClrGetColorantNames(dn.get(), got, 3), 2);
  EXPECT_STREQ(got[1], "Magenta");
  Ref<> same(ClrCmykNew());
  ClrSetComponents(same.get(), 4, cmyk);
  // The DeviceN colour is compared through its alternate: a plain CMYK colour holding the
  // converted values 0.5, 0.25, 0, 0 counts as equal, though its kind differs.
  EXPECT_TRUE(ClrEquals(dn.get(), same.get()));
  const uint8_t row[4] = {255, 0, 128, 64};
  uint8_t out[8];
  ClrIndirectConvertRow8(reinterpret_cast<ClrIndirect*>(dn.get()), row, out, 2);
  EXPECT_EQ(std::vector<int>(out, out + 8), (std::vector<int>{255, 0, 0, 0, 128, 64, 0, 0}));
  std::vector<const char*> many(33, "X");
  EXPECT_EQ(ErrorOf([&] { ClrDev_New(many.data(), 33, alt.get(), nullptr); }), Error_Code(kErr_RangeCheck));
  Ref<> clone(GenericClone(dn.get()));
  EXPECT_EQ(ClrGetColorantNames(clone.get(), got, 3), 2);
}

// One colorant: 256 evaluations for a whole image row, whatever its length.
TEST_F(ClrDevTest, OneColorantRowsAreCached) {
  Ref<> alt(ClrRgbNew());
  Ref<LineFunc> tint(Line(1, {1, 1, 1}, {-1, -0.5, 0}));
  const char* names[1] = {"Spot"};
  Ref<> dn(ClrDev_New(names, 1, alt.get(), Fn(tint.get())));
  std::vector<uint8_t> row(1000), out(3000);
  // The product wraps at 256, and because 7 is odd the first 256 pixels take every byte value
  // once. The row therefore needs each possible tint, the most work a cache for one colorant can
  // meet.
  for (int i = 0; i < 1000; ++i) row[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7);
  ClrIndirectConvertRow8(reinterpret_cast<ClrIndirect*>(dn.get()), row.data(), out.data(), 1000);
  ClrIndirectConvertRow8(reinterpret_cast<ClrIndirect*>(dn.get()), row.data(), out.data(), 1000);
  // Two calls with 1000 pixels each still cost 256 evaluations, so the cached values survive from
  // one call to the next.
  EXPECT_EQ(tint->evals, 256);
  EXPECT_EQ(out[0], 255);
  // Pixel 1 has tint 7, and red falls by one step for each step of tint: 255 - 7 = 248.
  EXPECT_EQ(out[3 * 1 + 0], 255 - 7);
}

TEST_F(ClrDevTest, SeparationSumsInTheAlternate) {
  // Over CMYK, linear: tints 0.5, 0.25 of cyan and magenta.
  Ref<> cyan(Spot("Cyan", kClrKindCMYK, {1, 0, 0, 0})), magenta(Spot("Magenta", kClrKindCMYK, {0, 1, 0, 0}));
  Ref<> alt(ClrCmykNew());
  const char* names[2] = {"Cyan", "Magenta"};
  Clr* seps[2] = {cyan.get(), magenta.get()};
  // No tint function is passed here. The colour adds up what each separation gives in the
  // alternate at its tint, so 0.5 of cyan and 0.25 of magenta become 0.5, 0.25, 0, 0.
  Ref<> dn(ClrDevSeps_New(names, seps, 2, alt.get()));
  const double t[2] = {0.5, 0.25};
  ClrSetComponents(dn.get(), 2, t);
  double v[4];
  ClrGetBaseComponents(dn.get(), v);
  EXPECT_EQ(std::vector<double>(v, v + 4), (std::vector<double>{0.5, 0.25, 0, 0}));
  EXPECT_EQ(ClrDevSepsGetComponentColor(SafeCast<ClrDevSeps>(dn.get()), 1), magenta.get());
  // An index equal to the number of separations gives null, so a loop over the component colours
  // can stop there.
  EXPECT_EQ(ClrDevSepsGetComponentColor(SafeCast<ClrDevSeps>(dn.get()), 2), nullptr);
  const uint8_t row[2] = {255, 51};
  uint8_t out[4];
  ClrIndirectConvertRow8(reinterpret_cast<ClrIndirect*>(dn.get()), row, out, 1);
  EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{255, 51, 0, 0}));

  // Over RGB, summed in 1 - x form.
  Ref<> s1(Spot("A", kClrKindRGB, {0, 1, 1}, true)), s2(Spot("B", kClrKindRGB, {1, 0, 1}, true));
  Ref<> rgb(ClrRgbNew());
  Clr* rgbSeps[2] = {s1.get(), s2.get()};
  Ref<> dn2(ClrDevSeps_New(names, rgbSeps, 2, rgb.get()));
  ClrSetComponents(dn2.get(), 2, t);
  ClrGetBaseComponents(dn2.get(), v);
  // In an additive space the amounts taken away from white are summed: A removes 0.5 of the red
  // and B removes 0.25 of the green, which leaves 0.5, 0.75, 1. Adding the RGB values themselves
  // would run past 1.
  EXPECT_EQ(std::vector<double>(v, v + 3), (std::vector<double>{0.5, 0.75, 1}));

  // RGB-based separations with a CMYK alternate: a new CMYK alternate, summed
  // from the separations' CMYK conversions.
  Ref<> dn3(ClrDevSeps_New(names, rgbSeps, 2, alt.get()));
  auto* ds = SafeCast<ClrDevSeps>(dn3.get());
  // Each separation is turned into CMYK before the sum. A at tint 0.5 is RGB 0.5, 1, 1, hence C
  // 0.5, and B at 0.25 adds M 0.25. The base is a colour of its own, not the alternate that was
  // passed in.
  EXPECT_EQ(ds->cmykSum, 1u);
  EXPECT_NE(ClrGetBase(dn3.get()), alt.get());
  ClrSetComponents(dn3.get(), 2, t);
  ClrGetBaseComponents(dn3.get(), v);
  EXPECT_EQ(std::vector<double>(v, v + 4), (std::vector<double>{0.5, 0.25, 0, 0}));
}

TEST_F(ClrDevTest, TintProcedureTexts) {
  Ref<> cyan(Spot("Cyan", kClrKindCMYK, {1, 0, 0, 0}));
  Ref<> alt(ClrCmykNew());
  const char* names[1] = {"Cyan"};
  Clr* seps[1] = {cyan.get()};
  Ref<> dn(ClrDevSeps_New(names, seps, 1, alt.get()));
  Ref<FFsBuf> out(FFsBufNewOwnedWriter());
  ClrDevSepsWriteTintProc(SafeCast<ClrDevSeps>(dn.get()), gco::Up<FFs>(out.get()));
  int64_t length = 0, position = 0;
  uint8_t* data = FFsBufGetData(out.get(), &length, &position);
  std::string text(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  // rfind with position 0 can match at the start alone, so this is a prefix test. The procedure
  // begins with a running sum of four zeros, and `4 index` then fetches the tint lying beneath
  // them.
  EXPECT_EQ(text.rfind("{0 0 0 0\n4 index\ndup 1.0000 mul exch\ndup 0.0000 mul exch\n", 0), 0u) << text;
  // In PostScript, `9 4 roll` moves the top four of nine values below the other five. The five
  // pops then remove those, and the four CMYK results are what remains on the stack.
  EXPECT_NE(text.find("9 4 roll pop pop pop pop pop\n}\n"), std::string::npos);
}

TEST_F(ClrDevTest, DropperFunction) {
  Ref<Function> f(DropperFunc_New(2, 5));
  EXPECT_EQ(FunctionGetNInput(f.get()), 5);
  EXPECT_EQ(FunctionGetNOutput(f.get()), 3);
  const double in[5] = {1, 2, 3, 4, 5};
  double out[32];
  FunctionEval(f.get(), in, out);
  // The function drops the first 2 of its 5 inputs and passes the rest on in order. The duotone
  // join needs this kind of mapping to get from inks plus appearance to the appearance alone.
  EXPECT_EQ(std::vector<double>(out, out + 3), (std::vector<double>{3, 4, 5}));
}

// The duotone join: the source's separations and the RGB appearance of the
// document's Indexed colour side by side.
TEST_F(ClrDevTest, DuotoneJoin) {
  Ref<> black(Spot("Black", kClrKindCMYK, {0, 0, 0, 1})), gold(Spot("Gold", kClrKindCMYK, {0, 0.2, 1, 0}));
  Ref<> alt(ClrCmykNew());
  const char* names[2] = {"Black", "Gold"};
  Clr* seps[2] = {black.get(), gold.get()};
  Ref<> dn(ClrDevSeps_New(names, seps, 2, alt.get()));
  std::vector<uint8_t> srcTable(256 * 2), docTable(256 * 3);
  for (int i = 0; i < 256; ++i) {
    // The two inks run in opposite directions and the document's table has just red rising, so
    // entry 10 reads 10, 245 from the source and 10, 0, 0 from the document. A swapped column or
    // entry would be visible.
    srcTable[static_cast<size_t>(2 * i)] = static_cast<uint8_t>(i);
    srcTable[static_cast<size_t>(2 * i + 1)] = static_cast<uint8_t>(255 - i);
    docTable[static_cast<size_t>(3 * i)] = static_cast<uint8_t>(i);
  }
  Ref<> rgbBase(ClrRgbNew());
  Clr* source = gco::Up<Clr>(ClrIndex_New(dn.get(), 256, srcTable.data(), 0));
  Clr* indexed = gco::Up<Clr>(ClrIndex_New(rgbBase.get(), 256, docTable.data(), 0));
  Ref<> join(ClrDevJoin_New(source, indexed, ClrRgbNew()));
  ASSERT_TRUE(join);
  auto* idx = SafeCast<ClrIndex>(join.get());
  ASSERT_NE(idx, nullptr);
  Clr* joined = ClrGetBase(join.get());
  EXPECT_NE(SafeCast<ClrDevJoin>(joined), nullptr);
  // Two ink components and three for the RGB appearance make five; the appearance components come
  // last and carry the name None, the colorant that leaves no marks.
  EXPECT_EQ(ClrGetNComps(joined), 5);
  uint32_t e[5];
  ASSERT_EQ(ClrIndexGetEntry(idx, 10, e), 5);  // the source's inks, then the RGB appearance
  EXPECT_EQ(std::vector<uint32_t>(e, e + 5), (std::vector<uint32_t>{10, 245, 10, 0, 0}));
  const char* got[6];
  ASSERT_EQ(ClrGetColorantNames(joined, got, 6), 5);
  EXPECT_STREQ(got[1], "Gold");
  EXPECT_STREQ(got[4], "/None");
  const double ten = 10;
  ClrSetComponents(join.get(), 1, &ten);
  double rgb[3];
  ClrToRGB(join.get(), rgb);
  // The RGB result comes from the appearance part of the entry. Converting the inks, 10 of black
  // and 245 of gold, would give a quite different red.
  EXPECT_DOUBLE_EQ(rgb[0] * 255, 10);
  // Without a DeviceN source there is no join.
  Clr* plain = gco::Up<Clr>(ClrIndex_New(rgbBase.get(), 2, nullptr, 0));
  Clr* other = gco::Up<Clr>(ClrIndex_New(rgbBase.get(), 2, nullptr, 0));
  EXPECT_EQ(ClrDevJoin_New(plain, other, ClrRgbNew()), nullptr);
}

TEST_F(ClrDevTest, CustomColourRegistry) {
  EXPECT_FALSE(ClrSeps_Exists());
  EXPECT_EQ(ClrSeps_Find("Gold"), nullptr);
  Ref<> gold(Spot("Gold", kClrKindCMYK, {0, 0.2, 1, 0})), other(Spot("Gold", kClrKindCMYK, {0, 0.3, 1, 0}));
  ClrSeps_Add("Gold", gold.get());
  EXPECT_TRUE(ClrSeps_Exists());
  EXPECT_EQ(ClrSeps_Find("Gold"), gold.get());
  ClrSeps_Add("Gold", other.get());  // replaced
  EXPECT_EQ(ClrSeps_Find("Gold"), other.get());
  // Replacing an entry releases the registry's reference to the old colour, which leaves gold with
  // just the one held by this test. The new colour has two until the registry is cleared.
  EXPECT_EQ(GCO_GetUseCount(gold.get()), 1);
  EXPECT_EQ(GCO_GetUseCount(other.get()), 2);
  ClrSeps_Clear();
  EXPECT_EQ(GCO_GetUseCount(other.get()), 1);
}

TEST_F(ClrDevTest, TintAndScaledSeparations) {
  Ref<> cmyk(ClrCmykNew()), rgb(ClrRgbNew());
  const double full[4] = {0, 0.5, 1, 0};
  Ref<> tint(ClrSepTint_New(cmyk.get(), "/Orange", full, 4));
  const double half = 0.5;
  ClrSetComponents(tint.get(), 1, &half);
  double v[4];
  ClrGetBaseComponents(tint.get(), v);
  EXPECT_EQ(std::vector<double>(v, v + 4), (std::vector<double>{0, 0.25, 0.5, 0}));
  const uint8_t row[2] = {255, 0};
  uint8_t out[8];
  ClrIndirectConvertRow8(reinterpret_cast<ClrIndirect*>(tint.get()), row, out, 2);
  // The full colour is scaled in proportion to the tint: at 255, magenta is 0.5 x 255 = 127.5, cut
  // to 127, and at 0 no ink is left.
  EXPECT_EQ(std::vector<int>(out, out + 8), (std::vector<int>{0, 127, 255, 0, 0, 0, 0, 0}));
  const double redFull[3] = {1, 0, 0};
  Ref<> red(ClrSepTint_New(rgb.get(), "Red", redFull, 3));
  ClrSetComponents(red.get(), 1, &half);
  ClrGetBaseComponents(red.get(), v);
  // Over RGB the scaling starts from white, not from 0: half a tint of red keeps red at 1 and
  // lowers green and blue halfway to 0.
  EXPECT_EQ(std::vector<double>(v, v + 3), (std::vector<double>{1, 0.5, 0.5}));
  std::vector<uint8_t> in16 = Be16({65535}), out16(6);
  ClrIndirectConvertRow16(reinterpret_cast<ClrIndirect*>(red.get()), in16.data(), out16.data(), 1);
  EXPECT_EQ(FromBe16(out16), (std::vector<int>{65535, 0, 0}));
  EXPECT_EQ(testing_support::FailureOf([&] { ClrSetComponents(red.get(), 2, v); }), "assert: nvals == 1");
  Ref<> none(ClrSepTint_New(rgb.get(), "NONE", redFull, 3));
  EXPECT_TRUE(ClrIsNone(none.get()));

  // The samples are stored by component, not by entry: all 256 values of component 0 come first,
  // then those of component 1, then component 2. Component k of entry i is therefore at 256 x k +
  // i.
  std::vector<double> samples(3 * 256);
  for (int i = 0; i < 256; ++i) {
    samples[static_cast<size_t>(i)] = i / 255.0;
    samples[static_cast<size_t>(256 + i)] = 1;
    samples[static_cast<size_t>(512 + i)] = 0.5;
  }
  Ref<> scaled(ClrSepScaled_New(rgb.get(), "Ramp", samples.data(), 3));
  const double tenth = 0.1, below = -2;
  ClrSetComponents(scaled.get(), 1, &tenth);
  ClrGetBaseComponents(scaled.get(), v);
  EXPECT_NEAR(v[0], 26 / 255.0, 1e-4);  // entry trunc(25.5 + 0.5)
  EXPECT_EQ(v[1], 1.0);
  ClrSetComponents(scaled.get(), 1, &below);
  double own;
  ClrGetComponents(scaled.get(), &own);
  // This class limits the tint when it is set, so -2 reads back as 0. An Indexed colour differs
  // here and reports the value as it was given.
  EXPECT_EQ(own, 0.0);
  // A 16-bit sample selects the entry of its high byte, never past the table.
  std::vector<uint8_t> s16 = Be16({65535, 0x8000}), o16(12);
  ClrIndirectConvertRow16(reinterpret_cast<ClrIndirect*>(scaled.get()), s16.data(), o16.data(), 2);
  EXPECT_EQ(FromBe16(o16)[0], 65535);
  EXPECT_EQ(FromBe16(o16)[3], static_cast<int>(65535 * (128 / 255.0)));
  Ref<> copy(GenericClone(scaled.get()));
  uint8_t b[3];
  const uint8_t s8 = 255;
  ClrIndirectConvertRow8(reinterpret_cast<ClrIndirect*>(copy.get()), &s8, b, 1);
  // The clone converts rows correctly from its own state, including the constant third component,
  // 0.5 x 255 = 127.5 cut to 127.
  EXPECT_EQ(std::vector<int>(b, b + 3), (std::vector<int>{255, 255, 127}));
}

// Through the colour manager (no configuration: the plain classes).
TEST_F(ClrDevTest, ConstructorsThroughTheManager) {
  Ref<> alt(ClrCmykNew());
  Ref<LineFunc> tint(Line(1, {0, 0, 0, 0}, {0, 0, 0, 1}));
  // With no configuration present, the manager hands out the plain separation, DeviceN and RGB
  // classes. SafeCast returns null for an object of another class, so the checks here are checks
  // of the type.
  Ref<> sep(Clr_NewSeparation("Black", alt.get(), Fn(tint.get())));
  EXPECT_NE(SafeCast<ClrSep>(sep.get()), nullptr);
  const char* names[1] = {"Black"};
  Ref<> dn(Clr_NewDeviceN(names, 1, alt.get(), Fn(tint.get())));
  EXPECT_NE(SafeCast<ClrDev>(dn.get()), nullptr);
  Ref<> base(Clr_NewBase(3));
  EXPECT_NE(SafeCast<ClrRgb>(base.get()), nullptr);
}

}  // namespace
