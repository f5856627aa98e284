// The colour manager, the device transforms and the managed colours.
#include <lcms2.h>

#include <cstring>
#include <string>
#include <vector>

#include "colour/clrcms.h"
#include "colour/clrmgr.h"
#include "colour/clrxform.h"
#include "colour_test.h"
#include "standin/disk_ioprocs.h"
#include "failure.h"
#include "icc_test.h"
#include "temp_dir.h"

// A transform that answers one fixed colour for every pixel (an engine
// transform that maps CMYK 0, 0, 0, 255 to RGB 35, 31, 32), and counts the
// pixels of each call.
struct FixedXform {
  using Super = ColorXformPartial;
  // The base object must stay the first member, because NewFixed casts the base class pointer
  // straight to this type.
  ColorXformPartial super;
  uint32_t calls;
  // Pixel counts of the first 16 calls; later calls still raise `calls` but are not recorded. The
  // chain test reads the chunk sizes from here.
  int64_t counts[16];
  uint8_t value[4];
};
GCO_DECLARE_CLASS(FixedXform);
namespace {
// The input is ignored, so an output other than `value` proves that the transform wrapped around
// this one supplied the answer.
void Fixed_T8(FixedXform* self, const uint8_t*, uint8_t* out, int64_t n) {
  if (self->calls < 16) self->counts[self->calls] = n;
  ++self->calls;
  for (int64_t p = 0; p < n; ++p)
    for (uint32_t i = 0; i < self->super.nOut; ++i) out[p * self->super.nOut + i] = self->value[i];
}
// Writing the same byte into both halves gives value x 257, which reads the same in either byte
// order. That is why the two order arguments can be ignored.
void Fixed_T16(FixedXform* self, const uint8_t*, int32_t, uint8_t* out, int32_t, int64_t n) {
  if (self->calls < 16) self->counts[self->calls] = n;
  ++self->calls;
  for (int64_t p = 0; p < n; ++p)
    for (uint32_t i = 0; i < self->super.nOut; ++i) {
      out[2 * (p * self->super.nOut + i)] = self->value[i];
      out[2 * (p * self->super.nOut + i) + 1] = self->value[i];
    }
}
}  // namespace
// The 8-bit and 16-bit operations are replaced here and the double one is not, so a call with
// doubles goes through whatever ColorXformPartial provides.
GCO_CLASS(FixedXform, {
                          .instance = {gco::slot<ColorXformOp::Transform8, Fixed_T8>(),
                                       gco::slot<ColorXformOp::Transform16, Fixed_T16>()},
                          .klass = {},
                      })

namespace {

// Installs the disk file procedures for a scope.
class DiskFiles {
 public:
  // Has to be created before a manager reads a profile from disk. The destructor sets the
  // procedures to null and does not restore earlier ones, so two of these scopes must not be
  // nested.
  DiskFiles() { DiskIOProcs_Install(); }
  ~DiskFiles() { QVRPS_SetIOProcs(nullptr); }
};

using colour_test::Bytes;
using colour_test::Be16;
using colour_test::FromBe16;
using colour_test::Ints;
using colour_test::Ref;

// The output kind fixes how many of the values are used for each pixel, and the field holds four
// at most. The generic constructor receives this class as its first argument, so the object it
// allocates has room for the extra fields.
FixedXform* NewFixed(ClrKind in, ClrKind out, std::vector<int> value) {
  Ref<ColorProfile> a(StdProfileNew(in)), b(StdProfileNew(out));
  auto* x = reinterpret_cast<FixedXform*>(ColorXformPartial_NewSlot(FixedXformBind(), a.get(), b.get(), 0, 0));
  for (size_t i = 0; i < value.size(); ++i) x->value[i] = static_cast<uint8_t>(value[i]);
  return x;
}

class ClrMgrTest : public colour_test::CmmFixture {};

// ----- device transforms ---------------------------------------------------------------------

TEST_F(ClrMgrTest, StdXformWhiteIsExactWhite) {
  // The kind numbers equal the number of components: 4 is CMYK and 3 is RGB, with 1 for gray in
  // the tests below.
  Ref<ColorProfile> cmyk(StdProfileNew(4)), rgb(StdProfileNew(3));
  Ref<ColorXform> x(StdXformNew(cmyk.get(), rgb.get(), 0, 0));
  const uint8_t white8[4] = {0, 0, 0, 0};
  uint8_t out8[3];
  ColorXformTransform8(x.get(), white8, out8, 1);
  EXPECT_EQ(std::vector<int>(out8, out8 + 3), (std::vector<int>{255, 255, 255}));
  std::vector<uint8_t> white16 = Be16({0, 0, 0, 0}), out16(6);
  ColorXformTransform16(x.get(), white16.data(), 1, out16.data(), 1, 1);
  EXPECT_EQ(FromBe16(out16), (std::vector<int>{65535, 65535, 65535}));
  double d[3];
  const double zero[4] = {0, 0, 0, 0};
  ColorXformTransformDouble(x.get(), zero, d, 1);
  EXPECT_EQ(d[0], 1.0);
}

// Little-endian input converts pixel by pixel to the same values as
// big-endian input; equal counts swap bytes when the orders differ.
TEST_F(ClrMgrTest, StdXformTransform16ByteOrders) {
  Ref<ColorProfile> cmyk(StdProfileNew(4)), rgb(StdProfileNew(3));
  Ref<ColorXform> x(StdXformNew(cmyk.get(), rgb.get(), 0, 0));
  // The four pixels cover ordinary values, full cyan, full black and values so small that they sit
  // entirely in the low byte. A mistake in the byte order would turn 1 into 256, so the last pixel
  // is the most sensitive.
  std::vector<uint8_t> be = Be16({100, 2000, 30000, 0, 65535, 0, 0, 0, 0, 0, 0, 65535, 1, 2, 3, 4});
  std::vector<uint8_t> le = be;
  for (size_t i = 0; i < le.size(); i += 2) std::swap(le[i], le[i + 1]);
  std::vector<uint8_t> a(24), b(24);
  ColorXformTransform16(x.get(), be.data(), 1, a.data(), 1, 4);
  // The arguments after the two buffers give their byte orders: 1 for big-endian and -1 for
  // little-endian. Input and output orders are independent of each other.
  ColorXformTransform16(x.get(), le.data(), -1, b.data(), 1, 4);
  EXPECT_EQ(a, b);
  std::vector<uint8_t> c(24);
  ColorXformTransform16(x.get(), be.data(), 1, c.data(), -1, 4);
  for (size_t i = 0; i < c.size(); i += 2) std::swap(c[i], c[i + 1]);
  EXPECT_EQ(a, c);

  Ref<ColorXform> same(StdXformNew(rgb.get(), rgb.get(), 0, 0));
  std::vector<uint8_t> in = Be16({0x1234, 0xABCD, 7}), out(6);
  ColorXformTransform16(same.get(), in.data(), 1, out.data(), -1, 1);
  // Between equal kinds no colour is computed, so the transform just swaps the bytes: 0x1234 comes
  // out as 34 12. With equal orders, as in the next call, the data is copied unchanged.
  EXPECT_EQ(Ints(out), (std::vector<int>{0x34, 0x12, 0xCD, 0xAB, 7, 0}));
  ColorXformTransform16(same.get(), in.data(), 1, out.data(), 1, 1);
  EXPECT_EQ(out, in);
}

TEST_F(ClrMgrTest, SmartXformNeutrals) {
  struct Case {
    ClrKind out;
    std::vector<int> in, engine, expect;
  };
  // Where `expect` equals `engine`, the wrapper let the engine answer, as for 10, 10, 20, 0, which
  // is not neutral. Neutral input is computed instead: equal C, M and Y of 128 give 255 - 128 =
  // 127, and K 100 gives 155. With CMYK output, a single ink, an equal C, M, Y mix and white keep
  // their own ink values.
  const Case cases[] = {
      {3, {0, 0, 0, 255}, {35, 31, 32}, {0, 0, 0}},
      {3, {128, 128, 128, 0}, {35, 31, 32}, {127, 127, 127}},
      {3, {0, 0, 0, 0}, {250, 251, 252}, {255, 255, 255}},
      {3, {0, 0, 0, 100}, {1, 2, 3}, {155, 155, 155}},
      {3, {255, 255, 255, 255}, {35, 31, 32}, {0, 0, 0}},
      {3, {10, 10, 20, 0}, {35, 31, 32}, {35, 31, 32}},
      {4, {0, 200, 0, 0}, {9, 9, 9, 9}, {0, 200, 0, 0}},
      {4, {50, 50, 50, 0}, {9, 9, 9, 9}, {50, 50, 50, 0}},
      {4, {0, 0, 0, 0}, {9, 9, 9, 9}, {0, 0, 0, 0}},
      {1, {0, 0, 0, 77}, {9}, {178}},
  };
  for (const Case& c : cases) {
    Ref<ColorXform> x(SmartXformNew(gco::Up<ColorXform>(NewFixed(4, c.out, c.engine))));
    // The output kind doubles as the number of output bytes for the one pixel converted here.
    std::vector<uint8_t> in(c.in.begin(), c.in.end()), out(c.out);
    ColorXformTransform8(x.get(), in.data(), out.data(), 1);
    EXPECT_EQ(Ints(out), c.expect) << c.in[0] << " " << c.in[1] << " " << c.in[2] << " " << c.in[3];
  }
  // RGB and gray inputs.
  Ref<ColorXform> rgb(SmartXformNew(gco::Up<ColorXform>(NewFixed(3, 4, {1, 2, 3, 4}))));
  uint8_t out[4];
  const uint8_t white[3] = {255, 255, 255}, black[3] = {0, 0, 0};
  ColorXformTransform8(rgb.get(), white, out, 1);
  EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{0, 0, 0, 0}));
  // RGB black has to become black ink alone. The engine's answer, 1, 2, 3, 4, would spread it over
  // all four inks.
  ColorXformTransform8(rgb.get(), black, out, 1);
  EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{0, 0, 0, 255}));
  // The double form uses a tolerance.
  Ref<ColorXform> d(SmartXformNew(gco::Up<ColorXform>(NewFixed(4, 3, {35, 31, 32}))));
  // Both values are off by one millionth, which still has to count as pure black. The engine's
  // answer would be 35 / 255 = 0.137, far outside the tolerance of the check.
  const double k[4] = {1e-6, 0, 0, 1.0 - 1e-6};
  double rgbOut[3];
  ColorXformTransformDouble(d.get(), k, rgbOut, 1);
  EXPECT_NEAR(rgbOut[0], 0, 1e-5);
}

TEST_F(ClrMgrTest, ChainXformRunsInChunks) {
  FixedXform* first = NewFixed(3, 3, {1, 2, 3});
  first->super.kindOut = kClrKindLab;  // kinds differ, so the chain converts
  FixedXform* second = NewFixed(3, 4, {4, 5, 6, 7});
  Ref<ColorXform> chain(ChainXformNew(gco::Up<ColorXform>(first), gco::Up<ColorXform>(second), 0, 0));
  std::vector<uint8_t> in(5000 * 3), out(5000 * 4);
  ColorXformTransform8(chain.get(), in.data(), out.data(), 5000);
  ASSERT_EQ(first->calls, 4u);
  // The chain converts in pieces through an intermediate buffer: 5000 pixels become three pieces
  // of 1365 and one of 905. 1365 pixels of 3 bytes, and 682 pixels of 6 bytes in the 16-bit call
  // below, are the most whole pixels that fit into 4096 bytes.
  EXPECT_EQ(first->counts[0], 1365);
  EXPECT_EQ(first->counts[3], 5000 - 3 * 1365);
  EXPECT_EQ(out[4 * 4999 + 3], 7);
  std::vector<uint8_t> in16(3000 * 6), out16(3000 * 8);
  ColorXformTransform16(chain.get(), in16.data(), 1, out16.data(), 1, 3000);
  // Calls 0 to 3 belong to the 8-bit conversion above, so record 4 is the first piece of the
  // 16-bit one.
  EXPECT_EQ(first->counts[4], 682);
  // Same kinds at both ends: the samples are copied.
  FixedXform* a = NewFixed(4, 3, {1, 1, 1});
  FixedXform* b = NewFixed(3, 4, {9, 9, 9, 9});
  Ref<ColorXform> copy(ChainXformNew(gco::Up<ColorXform>(a), gco::Up<ColorXform>(b), 0, 0));
  const uint8_t cmyk[4] = {1, 2, 3, 4};
  uint8_t o[4];
  ColorXformTransform8(copy.get(), cmyk, o, 1);
  EXPECT_EQ(std::vector<int>(o, o + 4), (std::vector<int>{1, 2, 3, 4}));
  // Copying the samples avoids the loss of a round trip through RGB. Had the second transform run,
  // the output would be 9 in every component.
  EXPECT_EQ(a->calls, 0u);
}

// ----- the manager -------------------------------------------------------------------------------

std::vector<std::string>& Logged() {
  // The log handler is a plain function without a context argument, so the messages have to be
  // kept in storage shared by the whole program.
  static std::vector<std::string> log;
  return log;
}
void CollectLog(uint32_t, const char* text) { Logged().push_back(text); }

class LogCapture {
 public:
  // Each setter returns the previous value, which is kept for the destructor, so the capture ends
  // with its scope. The shared list is emptied here, and a nested capture would therefore erase
  // the messages of the outer one.
  LogCapture() : handler_(ERR_SetLogHandler(CollectLog)), mask_(ERR_SetLogLevel(kLogProfiles)) {
    Logged().clear();
  }
  ~LogCapture() {
    ERR_SetLogHandler(handler_);
    ERR_SetLogLevel(mask_);
  }
  int Count(const std::string& text) const {
    int n = 0;
    for (const std::string& s : Logged()) n += s == text;
    return n;
  }

 private:
  rt_LogHandler handler_;
  uint32_t mask_;
};

TEST_F(ClrMgrTest, UnconfiguredManagerIsUnmanaged) {
  Ref<ColorMgr> m(ColorMgrI_NewConfigured(nullptr));
  EXPECT_TRUE(ColorMgrIsUnmanaged(m.get(), 4));
  EXPECT_EQ(ColorMgrGetOutputModel(m.get(), 4), 3u);
  Ref<> c(ColorMgrNewColor(m.get(), 4));
  EXPECT_NE(SafeCast<ClrCmyk>(c.get()), nullptr);
  // Model 2 lies within the asserted range but no colour exists for it, so it raises an error that
  // can be caught. Model 5 is outside the range and fails the assertion instead.
  EXPECT_EQ(ErrorOf([&] { ColorMgrNewColor(m.get(), 2); }), Error_Code(kErr_RangeCheck));
  EXPECT_EQ(testing_support::FailureOf([&] { ColorMgrNewColor(m.get(), 5); }),
            "assert: model >= 1 && model <= 4");
  // Gray to the RGB output goes through the device formulas; RGB to RGB needs none.
  EXPECT_NE(SafeCast<StdXform>(ColorMgrGetTransform(m.get(), 1, 0)), nullptr);
  EXPECT_EQ(ColorMgrGetTransform(m.get(), 3, 0), nullptr);
  EXPECT_STREQ(ColorMgr_GetModelString(4), "CMYK");
  EXPECT_EQ(ColorMgr_GetModelString(2), nullptr);
  EXPECT_STREQ(ColorMgr_GetModeString(2), "Image");
  EXPECT_EQ(ColorMgr_GetModeString(4), nullptr);
}

TEST_F(ClrMgrTest, LoadProfileRulesAndCache) {
  Ref<ColorMgr> m(ColorMgrI_New(nullptr));
  LogCapture log;
  Ref<ColorProfile> gray(ColorMgrLoadProfile(m.get(), "Gray 6504"));
  ASSERT_TRUE(gray);
  EXPECT_EQ(ColorProfileGetKind(gray.get()), kClrKindGray);
  Ref<ColorProfile> again(ColorMgrLoadProfile(m.get(), "Gray 6504"));
  // The second request returns the same object from the cache, and the count of 1 below shows that
  // the profile was loaded just once.
  EXPECT_EQ(again.get(), gray.get());
  EXPECT_EQ(log.Count("ColorMgr: loaded profile Gray 6504"), 1);
  Ref<ColorProfile> lab(ColorMgrLoadProfile(m.get(), "CIELAB D65"));
  EXPECT_EQ(ColorProfileGetKind(lab.get()), kClrKindLab);
  Ref<ColorProfile> adobe(ColorMgrLoadProfile(m.get(), "Adobe_RGB"));
  EXPECT_EQ(ColorProfileGetKind(adobe.get()), kClrKindRGB);
  Ref<ColorProfile> srgb(ColorMgrLoadProfile(m.get(), "sRGB"));
  EXPECT_NEAR(ColorProfileI_Version(srgb.get()), 2.1, 1e-9);
  // A name that cannot be resolved gives null and a log message, not an error, so a caller has to
  // test the result.
  EXPECT_EQ(ColorMgrLoadProfile(m.get(), "sRGB IEC61966"), nullptr);
  EXPECT_EQ(log.Count("ColorMgr: failed to load profile sRGB IEC61966"), 1);
  EXPECT_EQ(testing_support::FailureOf([&] { ColorMgrProfileFromRgbSpec(m.get(), 16); }),
            "assert: whichRgb >= 0 && whichRgb < numberof(gRgbSpecs)");
}

TEST_F(ClrMgrTest, ProfilesFromFilesAlongTheSearchPath) {
  DiskFiles disk;
  testing_support::TempDir dir;
  std::vector<uint8_t> bytes = colour_test::MakeCmykProfile();
  testing_support::WriteFile(dir / "press.icc", bytes);
  Ref<ColorMgr> m(ColorMgrI_New(nullptr));
  // The failed lookup is not remembered: the same name succeeds once the directory has been added
  // to the search path.
  EXPECT_EQ(ColorMgrLoadProfile(m.get(), "press"), nullptr);
  ColorMgrAddProfileDirectory(m.get(), (dir.path() + "/").c_str());
  Ref<ColorProfile> p(ColorMgrLoadProfile(m.get(), "press"));  // ".icc" appended
  ASSERT_TRUE(p);
  EXPECT_EQ(ColorProfileGetKind(p.get()), kClrKindCMYK);
  // A profile must match the model it is set for. This one is CMYK and the slot is RGB, so it is
  // refused, whether it is given by name or as an object.
  EXPECT_EQ(ErrorOf([&] { ColorMgrSetProfileByName(m.get(), kInputStage, 3, 0, "press"); }),
            Error_Code(kErr_TypeError));
  // The extra reference covers the refused call, and the discard after it brings the count back to
  // what p holds.
  GCO_Use(p.get());
  EXPECT_EQ(ErrorOf([&] { ColorMgrSetProfile(m.get(), kInputStage, 3, 0, p.get()); }),
            Error_Code(kErr_TypeError));
  GCO_Discard(p.get());
}

TEST_F(ClrMgrTest, ConfigurationKeys) {
  DiskFiles disk;
  testing_support::TempDir dir;
  std::vector<uint8_t> bytes = colour_test::MakeCmykProfile();
  std::string path = dir / "press.icc";
  testing_support::WriteFile(path, bytes);
  // A key names the stage, the model and the mode. Vector covers fill but not image, so the checks
  // below find the file's profile for fill and the built-in one for image.
  ini_SetString("ColorProfile[Input][CMYK][Vector]", path.c_str());
  ini_SetString("ColorProfile[Output][RGB][All]", "sRGB");
  ini_SetString("Intent[RGB][All]", "Relative");
  // The key for a single mode wins over All: RGB fill ends up with intent 1, relative, and RGB
  // image with 0, perceptual.
  ini_SetString("Intent[RGB][Image]", "Perceptual");
  // Intent names are case-sensitive. The lower-case spelling is not recognised, and gray stays at
  // intent 0.
  ini_SetString("Intent[Gray][All]", "relative");
  ini_SetBool("BlackPointCompensation[CMYK][Text]", 1);
  Ref<ColorMgr> m(ColorMgrI_NewConfigured(nullptr));
  auto* mi = reinterpret_cast<ColorMgrI*>(m.get());
  EXPECT_EQ(mi->intents[1][0], 1u);
  EXPECT_EQ(mi->intents[1][2], 0u);
  EXPECT_EQ(mi->intents[0][0], 0u);
  // Switching black point compensation on sets a bit in the engine's flags and another in the
  // manager's, for CMYK text (row 2, column 3).
  EXPECT_EQ(mi->engineFlags[2][3], 0x2000u);
  EXPECT_EQ(mi->managerFlags[2][3], 8u);
  ColorProfile* fill = ColorMgrGetProfile(m.get(), kInputStage, 4, kClrModeFill);
  EXPECT_EQ(ColorProfileGetKind(fill), kClrKindCMYK);
  EXPECT_EQ(SafeCast<StdProfile>(fill), nullptr);
  EXPECT_NE(SafeCast<StdProfile>(ColorMgrGetProfile(m.get(), kInputStage, 4, kClrModeImage)), nullptr);
  EXPECT_FALSE(ColorMgrIsUnmanaged(m.get(), 4));
  EXPECT_EQ(ColorMgrGetOutputModel(m.get(), 4), 3u);
  // A managed CMYK colour converts through the profile to RGB.
  ColorMgr_SetTheColorMgr(m.release());
  Ref<> c(Clr_NewBase(4));
  // Because a profile is configured for CMYK, the manager creates a managed colour and not a plain
  // ClrCmyk. Its base is RGB, the model of the output.
  EXPECT_NE(SafeCast<ClrDevCmyk>(c.get()), nullptr);
  EXPECT_TRUE(ClrIsSubtractive(c.get()));
  EXPECT_NE(SafeCast<ClrRgb>(ClrGetBase(c.get())), nullptr);
  const double white[4] = {0, 0, 0, 0};
  ClrSetComponents(c.get(), 4, white);
  double rgb[3];
  ClrToRGB(c.get(), rgb);
  // A profile conversion is not exact, so white just has to come close to 1; the device formulas
  // tested above give exactly 1.
  for (double v : rgb) EXPECT_GT(v, 0.97);
}

// Two modes with the same settings share one transform; a different intent
// splits them at the next configuration.
TEST_F(ClrMgrTest, IdenticalModesShareATransform) {
  ini_SetString("ColorProfile[Input][RGB][All]", "Adobe_RGB");
  ini_SetString("ColorProfile[Output][RGB][All]", "sRGB");
  Ref<ColorMgr> m(ColorMgrI_NewConfigured(nullptr));
  ColorXform* fill = ColorMgrGetTransform(m.get(), 3, kClrModeFill);
  ASSERT_NE(fill, nullptr);
  EXPECT_EQ(ColorMgrGetTransform(m.get(), 3, kClrModeImage), fill);
  ColorMgrSetIntent(m.get(), 3, kClrModeImage, 1);
  EXPECT_EQ(ColorMgrGetTransform(m.get(), 3, kClrModeImage), fill);  // no reconfiguration yet
  ColorMgrIConfigure(reinterpret_cast<ColorMgrI*>(m.get()));
  ColorXform* image = ColorMgrGetTransform(m.get(), 3, kClrModeImage);
  // The fill transform is fetched again and not compared through `fill`, since configuring the
  // manager may have replaced the object that pointer refers to.
  EXPECT_NE(image, ColorMgrGetTransform(m.get(), 3, kClrModeFill));
  EXPECT_EQ(ColorXformGetIntent(image), 1u);
}

// A Proof profile makes proofing transforms with the proofing intent.
TEST_F(ClrMgrTest, ProofProfileMakesProofingTransforms) {
  DiskFiles disk;
  testing_support::TempDir dir;
  std::string path = dir / "press.icc";
  testing_support::WriteFile(path, colour_test::MakeCmykProfile());
  ini_SetString("ColorProfile[Input][RGB][All]", "Adobe_RGB");
  ini_SetString("ColorProfile[Output][RGB][All]", "sRGB");
  ini_SetString("ColorProfile[Proof][CMYK][All]", path.c_str());
  ini_SetString("ProofIntent[RGB][All]", "Absolute");
  Ref<ColorMgr> m(ColorMgrI_NewConfigured(nullptr));
  ColorXform* x = ColorMgrGetTransform(m.get(), 3, kClrModeFill);
  ASSERT_NE(x, nullptr);
  auto* xi = SafeCast<ColorXformI>(x);
  ASSERT_NE(xi, nullptr);
  // The flag constant may consist of several bits, so the masked value is compared with the
  // constant itself and not merely with 0.
  EXPECT_EQ(xi->super.flags & kCmmFlagSoftProofing, kCmmFlagSoftProofing);
  EXPECT_EQ(reinterpret_cast<ColorMgrI*>(m.get())->proofModel, kClrKindCMYK);
  uint8_t white[3] = {255, 255, 255}, out[3];
  ColorXformTransform8(x, white, out, 1);
  // The absolute intent keeps the tone of the simulated paper, so white need not come out as 255.
  for (uint8_t v : out) EXPECT_GT(v, 200);
}

// A transform the engine cannot make: the warning and DataError, and no
// slot is left empty for a colour to call later.
TEST_F(ClrMgrTest, FailedConfigurationLeavesNoEmptySlot) {
  Ref<ColorMgr> m(ColorMgrI_New(nullptr));
  CMM* cmm = ColorMgrGetCMM(m.get());
  const double white[3] = {0.3127, 0.329, 1.0};
  const double prim[9] = {0.64, 0.33, 1, 0.3, 0.6, 1, 0.15, 0.06, 1};
  // Without tone curves the profile can still be created, but no transform can be made from it.
  // The failure therefore comes later, during configuration.
  ColorProfile* noCurves = CMMCreateRGBProfile(cmm, white, prim, nullptr);
  ASSERT_NE(noCurves, nullptr);
  ColorMgrSetProfile(m.get(), kInputStage, 3, kAllColorModes, noCurves);
  ColorMgrSetProfileByName(m.get(), kOutputStage, 3, kAllColorModes, "sRGB");
  testing_support::WarningCapture warnings;
  // Setting the profiles does not build any transform. The first request for one configures the
  // manager, so that is where the error is raised.
  EXPECT_EQ(ErrorOf([&] { ColorMgrGetTransform(m.get(), 3, 0); }), Error_Code(kErr_DataError));
  ASSERT_FALSE(warnings.Messages().empty());
  EXPECT_EQ(warnings.Messages()[0], "Color Manager Configuration Failed");
  for (int mode = 0; mode < 4; ++mode) {
    ColorXform* x = ColorMgrGetTransform(m.get(), 3, mode);
    ASSERT_NE(x, nullptr);
    uint8_t in[3] = {10, 20, 30}, out[3];
    ColorXformTransform8(x, in, out, 1);
    // After the failure each mode still has a transform, and it returns the samples unchanged, so
    // a colour that ignores the error can go on converting.
    EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{10, 20, 30}));
  }
}

// A managed device colour whose manager has no transform for it converts
// through the device formulas into its base, never past the base's pixels.
TEST_F(ClrMgrTest, ManagedColourWithoutTransform) {
  Ref<> c(gco::Up<Clr>(ClrCmsDev_New(4, 4)));  // base RGB under the default manager
  EXPECT_NE(SafeCast<ClrRgb>(ClrGetBase(c.get())), nullptr);
  // A manager whose output is CMYK: CMYK needs no transform.
  DiskFiles disk;
  testing_support::TempDir dir;
  std::string path = dir / "press.icc";
  testing_support::WriteFile(path, colour_test::MakeCmykProfile());
  ini_SetString("ColorProfile[Output][CMYK][All]", path.c_str());
  ini_SetString("ColorProfile[Input][CMYK][All]", path.c_str());
  ColorMgr* cmykOut = ColorMgrI_NewConfigured(nullptr);
  ColorMgrSetOutputModel(cmykOut, 4);
  // The colour was created under the earlier manager and keeps its RGB base, while this manager
  // sees no need to convert CMYK. Passing the samples through would hand four components to a base
  // that has three.
  ColorMgr_SetTheColorMgr(cmykOut);
  ASSERT_EQ(ColorMgrGetTransform(ColorMgr_GetTheColorMgr(), 4, 0), nullptr);
  const double cyan[4] = {1, 0, 0, 0};
  ClrSetComponents(c.get(), 4, cyan);
  double base[3];
  ClrGetBaseComponents(c.get(), base);
  EXPECT_DOUBLE_EQ(base[1] * 255, 174);
  std::vector<uint8_t> row = Bytes({255, 0, 0, 0, 0, 0, 0, 0});
  // Two CMYK pixels take 8 bytes, so copying the row unconverted would write 2 bytes past this
  // buffer.
  std::vector<uint8_t> out(6);  // exactly two RGB pixels
  ClrIndirectConvertRow8(reinterpret_cast<ClrIndirect*>(c.get()), row.data(), out.data(), 2);
  EXPECT_EQ(Ints(out), (std::vector<int>{0, 174, 239, 255, 255, 255}));
}

// ----- ICC-based colours -----------------------------------------------------------------------

TEST_F(ClrMgrTest, ClrCmsClonesShareTransformsThroughTheMaster) {
  ClrCms* master = ClrCms_NewFromProfileName("Adobe_RGB");
  ASSERT_NE(master, nullptr);
  Ref<ClrCms> m(master);
  EXPECT_EQ(ClrGetKind(gco::Up<Clr>(master)), kClrKindRGB);
  Ref<ClrCms> clone(GenericClone(master));
  EXPECT_EQ(clone->master, master);
  // Transforms are made for a mode when it is first used, so the stroke slot is still empty here.
  EXPECT_EQ(master->transforms[kClrModeStroke], nullptr);
  ClrSetMode(gco::Up<Clr>(clone.get()), kClrModeStroke);
  ASSERT_NE(clone->transforms[kClrModeStroke], nullptr);
  // The clone also stores the new transform in its master, so other clones can find it there and
  // need not build it again.
  EXPECT_EQ(master->transforms[kClrModeStroke], clone->transforms[kClrModeStroke]);
  Ref<ClrCms> second(GenericClone(clone.get()));
  // A clone of a clone refers to the original master, not to the clone it was made from, so there
  // is never a chain to follow.
  EXPECT_EQ(second->master, master);
}

// With a CMYK output and no CMYK profile anywhere (none ships), an ICC-based
// colour converts to the default RGB profile, then by the device formulas.
TEST_F(ClrMgrTest, IccColourToCmykOutputWithoutProfileChains) {
  ColorMgr* m = ColorMgrI_NewConfigured(nullptr);
  // The output model has to be set before the colour is created, because it decides the base, CMYK
  // here, and the transform prepared for fill mode.
  ColorMgrSetOutputModel(m, 4);
  ColorMgr_SetTheColorMgr(m);
  Ref<ClrCms> c(ClrCms_NewFromProfileName("Adobe_RGB"));
  ASSERT_TRUE(c);
  EXPECT_NE(SafeCast<ChainXform>(c->transforms[kClrModeFill]), nullptr);
  EXPECT_NE(SafeCast<ClrCmyk>(c->super.base), nullptr);
  const double white[3] = {1, 1, 1};
  ClrSetComponents(gco::Up<Clr>(c.get()), 3, white);
  double cmyk[4];
  ClrGetBaseComponents(gco::Up<Clr>(c.get()), cmyk);
  for (double v : cmyk) EXPECT_LT(v, 0.02);
}

TEST_F(ClrMgrTest, ClrCmsSetModeReappliesInTheSameMode) {
  Ref<ClrCms> c(ClrCms_NewFromProfileName("Adobe_RGB"));
  ASSERT_TRUE(c);
  Clr* clr = gco::Up<Clr>(c.get());
  const double v[3] = {0.2, 0.4, 0.6};
  ClrSetComponents(clr, 3, v);
  double before[3];
  ClrGetBaseComponents(clr, before);
  const double junk[3] = {9, 9, 9};
  // These values are written into the base behind the colour's back, so the base shows whether the
  // next call computes it afresh. An Indexed colour would leave them there, since it ignores a
  // repeated mode.
  ClrSetComponents(c->super.base, 3, junk);
  ClrSetMode(clr, kClrModeFill);
  double after[3];
  ClrGetBaseComponents(clr, after);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(after[i], before[i]);
  EXPECT_EQ(testing_support::FailureOf([&] { ClrSetComponents(clr, 2, v); }),
            "assert: nvals == self->NVals && nvals <= MAX_COLOR_COMPONENTS");
}

TEST_F(ClrMgrTest, ClrCmsDeviceMode) {
  Ref<ClrCms> c(ClrCms_NewFromProfileName("Adobe_RGB"));
  ASSERT_TRUE(c);
  Clr* clr = gco::Up<Clr>(c.get());
  // The device setting applies to image mode alone, so the colour has to be switched to that mode
  // before it takes effect.
  ClrCmsSetDeviceForMode(c.get(), kClrModeImage, 1);
  ASSERT_NE(c->device, nullptr);
  ClrSetMode(clr, kClrModeImage);
  const double v[3] = {0.25, 0.5, 0.75};
  ClrSetComponents(clr, 3, v);
  double out[3];
  ClrGetBaseComponents(clr, out);
  EXPECT_EQ(out[0], 0.25);  // the device colour's: no profile conversion
  const uint8_t row[3] = {1, 2, 3};
  uint8_t conv[3];
  ClrIndirectConvertRow8(gco::Up<ClrIndirect>(c.get()), row, conv, 1);
  // Rows follow the same setting: the input and the base are both RGB, so the bytes pass through
  // unchanged.
  EXPECT_EQ(std::vector<int>(conv, conv + 3), (std::vector<int>{1, 2, 3}));
}

// CIE XYZ to Lab for a Lab profile keeps D65's Z (1.089) instead of cutting
// it at 1, and uses the encoding the transforms read.
TEST_F(ClrMgrTest, XyzToLabKeepsD65) {
  Ref<ColorMgr> m(ColorMgrI_New(nullptr));
  const double d65[3] = {0.9505, 1.0, 1.089};
  double unit[3];
  // The colour is passed as its own white point, so the result must be L 100 with a and b at 0. In
  // the 0..1 encoding L is divided by 100, while a and b are stored as (value + 128) / 255, which
  // puts neutral at 128 / 255 and not at 0.5.
  ColorMgr_XYZToLabUnit(m.get(), d65, d65, unit);
  EXPECT_NEAR(unit[0], 1.0, 1e-9);
  EXPECT_NEAR(unit[1], 128.0 / 255, 1e-9);
  EXPECT_NEAR(unit[2], 128.0 / 255, 1e-9);
  // Through a Lab profile to sRGB: D65 white comes out white.
  Ref<ColorProfile> lab(ColorMgrCreateLabProfile(m.get(), d65));
  Ref<ColorProfile> srgb(ColorMgrLoadProfile(m.get(), "sRGB"));
  Ref<ColorXform> x(ColorMgrCreateTransform(m.get(), lab.get(), srgb.get(), 0, 3, 0));
  ASSERT_TRUE(x);
  double rgb[3];
  ColorXformTransformDouble(x.get(), unit, rgb, 1);
  for (double v : rgb) EXPECT_NEAR(v, 1.0, 0.01);
}

}  // namespace
