// The ICC engine adapter: profiles and transforms over the engine's private
// context, checked against the engine called directly.
#include <lcms2.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "colour/cmm.h"
#include "colour_test.h"
#include "failure.h"
#include "icc_test.h"
#include "standin/disk_ioprocs.h"
#include "temp_dir.h"

// A transform that records the 16-bit samples it is given and copies them.
struct Recorder {
  using Super = ColorXformPartial;
  // The base part has to come first: TransformDoubleSamples casts the new ColorXformPartial
  // straight to Recorder, which holds only if both start at the same address.
  ColorXformPartial super;
  // Holds the samples of one pixel. Recorder_T16 fills it by the transform's nIn without a bound,
  // so a Recorder may be made only for profiles of at most four components.
  uint16_t last[4];
};
GCO_DECLARE_CLASS(Recorder);
void Recorder_T8(Recorder*, const uint8_t*, uint8_t*, int64_t) {}
// The two byte orders and the pixel count are ignored, so one call handles just the first pixel.
// The factor 2 is the size of a 16-bit sample. The output is taken from the input, which needs nIn
// to be at least nOut.
void Recorder_T16(Recorder* self, const uint8_t* in, int32_t, uint8_t* out, int32_t, int64_t) {
  std::memcpy(self->last, in, 2 * self->super.nIn);
  std::memcpy(out, in, 2 * self->super.nOut);
}
GCO_CLASS(Recorder, {
                        .instance = {gco::slot<ColorXformOp::Transform8, Recorder_T8>(),
                                     gco::slot<ColorXformOp::Transform16, Recorder_T16>()},
                        .klass = {},
                    })

namespace {

using colour_test::Ref;

// Holds one reference to the default CMM for the length of a test. Srgb and LabD50 return new
// profiles that the caller must release, by Ref or GCO_Discard.
class CmmTest : public colour_test::CmmFixture {
 protected:
  void SetUp() override {
    CmmFixture::SetUp();
    cmm_ = GetDefaultCMM();
  }
  // The CMM is released before the base fixture tears down, because the fixture checks the
  // live-block count.
  void TearDown() override {
    GCO_Discard(cmm_);
    CmmFixture::TearDown();
  }
  // With no white point, primaries or gammas given, the result is the built-in sRGB profile.
  ColorProfile* Srgb() { return CMMCreateRGBProfileXYZ(cmm_, nullptr, nullptr, nullptr); }
  ColorProfile* LabD50() {
    // Chromaticity x and y of D50, with luminance 1; this is also the white the engine uses for a
    // Lab profile made with a null white point.
    const double d50[3] = {0.3457, 0.3585, 1.0};
    return CMMCreateLabProfile(cmm_, d50);
  }
  CMM* cmm_ = nullptr;
};

// Lab of the sRGB primaries, white and black through the built-in sRGB
// profile, against the engine's own sRGB profile and Lab transform.
TEST_F(CmmTest, LabOfSrgbPrimariesMatchesTheEngine) {
  Ref<ColorProfile> srgb(Srgb()), lab(LabD50());
  ASSERT_TRUE(srgb && lab);
  Ref<ColorXform> x(CMMCreateTransform(cmm_, srgb.get(), lab.get(), 0, 0));
  ASSERT_TRUE(x);
  EXPECT_EQ(ColorXformGetKindOut(x.get()), kClrKindLab);

  cmsHPROFILE eSrgb = cmsCreate_sRGBProfile();
  cmsHPROFILE eLab = cmsCreateLab4Profile(nullptr);
  // The last two arguments, intent and flags, have to match those given to CMMCreateTransform
  // above. TYPE_Lab_DBL yields real L*, a* and b* values.
  cmsHTRANSFORM ex = cmsCreateTransform(eSrgb, TYPE_RGB_DBL, eLab, TYPE_Lab_DBL, 0, 0);
  ASSERT_NE(ex, nullptr);
  const double colours[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}, {0, 0, 0}, {0.5, 0.5, 0.5}};
  for (const auto& rgb : colours) {
    double unit[3], ours[3];
    ColorXformTransformDouble(x.get(), rgb, unit, 1);
    // The adapter returns Lab as fractions from 0 to 1, so they are turned into real Lab units
    // before the comparison with the engine.
    CMM_UnitToLab(unit, ours);
    double in[3] = {rgb[0], rgb[1], rgb[2]};
    cmsCIELab theirs;
    cmsDoTransform(ex, in, &theirs, 1);
    SCOPED_TRACE(std::to_string(rgb[0]) + " " + std::to_string(rgb[1]) + " " + std::to_string(rgb[2]));
    // The two sides use separately made sRGB profiles and the adapter's doubles pass through
    // 16-bit samples, so the values are close and not identical.
    EXPECT_NEAR(ours[0], theirs.L, 0.5);
    EXPECT_NEAR(ours[1], theirs.a, 0.8);
    EXPECT_NEAR(ours[2], theirs.b, 0.8);
  }
  cmsDeleteTransform(ex);
  cmsCloseProfile(eSrgb);
  cmsCloseProfile(eLab);
}

// 8-bit CMYK to RGB through a CMYK profile made in the test: the adapter's
// results equal the engine's on the same profile bytes.
TEST_F(CmmTest, CmykProfileConversionEqualsTheEngine) {
  std::vector<uint8_t> bytes = colour_test::MakeCmykProfile();
  Ref<ColorProfile> cmyk(CMMOpenProfileMemory(cmm_, bytes.data(), static_cast<int64_t>(bytes.size())));
  ASSERT_TRUE(cmyk);
  EXPECT_EQ(ColorProfileGetKind(cmyk.get()), kClrKindCMYK);
  EXPECT_EQ(ColorProfileGetNComponents(cmyk.get()), 4);
  EXPECT_TRUE(ColorProfileIsSubtractive(cmyk.get()));
  Ref<ColorProfile> made(Srgb());
  // The saved size is asked first, so that the buffer fits the whole profile before it is written.
  std::vector<uint8_t> ourSrgb(static_cast<size_t>(ColorProfileGetSavedSize(made.get())));
  ASSERT_GT(ColorProfileSaveToMemory(made.get(), ourSrgb.data(), static_cast<int64_t>(ourSrgb.size())), 0);
  // Both sides read the same bytes.
  Ref<ColorProfile> srgb(CMMOpenProfileMemory(cmm_, ourSrgb.data(), static_cast<int64_t>(ourSrgb.size())));
  ASSERT_TRUE(srgb);
  Ref<ColorXform> x(CMMCreateTransform(cmm_, cmyk.get(), srgb.get(), 1, 0));
  ASSERT_TRUE(x);

  cmsHPROFILE eCmyk = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
  cmsHPROFILE eSrgb = cmsOpenProfileFromMem(ourSrgb.data(), static_cast<cmsUInt32Number>(ourSrgb.size()));
  // The engine called as the adapter calls it: made with 16-bit formats,
  // then changed to 8-bit ones.
  cmsHTRANSFORM ex = cmsCreateTransform(eCmyk, TYPE_CMYK_16, eSrgb, TYPE_RGB_16, 1, 0);
  ASSERT_NE(ex, nullptr);
  // The engine picks its optimised path when a transform is created, partly from the formats. A
  // transform made directly with 8-bit formats could therefore round differently and break the
  // exact comparison below.
  ASSERT_TRUE(cmsChangeBuffersFormat(ex, TYPE_CMYK_8, TYPE_RGB_8));
  std::vector<uint8_t> in;
  // Spreads 64 pixels over the CMYK range. For i = 1 the four samples are 37, 128, 219 and 310 %
  // 256 = 54. As 37 is odd, no channel repeats a value within the 64 pixels.
  for (int i = 0; i < 64; ++i)
    for (int k = 0; k < 4; ++k) in.push_back(static_cast<uint8_t>((i * 37 + k * 91) % 256));
  std::vector<uint8_t> ours(64 * 3), theirs(64 * 3);
  ColorXformTransform8(x.get(), in.data(), ours.data(), 64);
  cmsDoTransform(ex, in.data(), theirs.data(), 64);
  // Same profile bytes, intent and formats on both sides, so the bytes must be equal without a
  // tolerance.
  EXPECT_EQ(ours, theirs);
  cmsDeleteTransform(ex);
  cmsCloseProfile(eCmyk);
  cmsCloseProfile(eSrgb);
}

// The built-in sRGB profile saved through the library's streams and read by
// Debian's transicc gives the Lab values the adapter gives.
TEST_F(CmmTest, SavedSrgbAgreesWithTransicc) {
  if (!testing_support::HaveTool("transicc")) GTEST_SKIP() << "transicc (liblcms2-utils) missing";
  // ColorProfileSaveToFile writes through the library's installed stream procedures, so the disk
  // ones must be in place before the save.
  DiskIOProcs_Install();
  testing_support::TempDir dir;
  std::string path = dir / "srgb.icc";
  Ref<ColorProfile> srgb(Srgb()), lab(LabD50());
  ASSERT_EQ(ColorProfileSaveToFile(srgb.get(), path.c_str()), 1);
  // The procedures are global to the process; they are reset once the file is written so that
  // later tests don't inherit them.
  QVRPS_SetIOProcs(nullptr);
  Ref<ColorXform> x(CMMCreateTransform(cmm_, srgb.get(), lab.get(), 1, 0));
  ASSERT_TRUE(x);
  const int colours[][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 64, 200}};
  for (const auto& c : colours) {
    std::string out = dir / "out.txt";
    // The doubled backslash leaves a \n for the shell's printf to expand, and the quotes keep the
    // shell from treating *Lab as a file pattern. -t1 asks for the same intent, 1, as the
    // transform above.
    std::string command = "printf '" + std::to_string(c[0]) + " " + std::to_string(c[1]) + " " +
                          std::to_string(c[2]) + "\\n' | transicc -i '" + path +
                          "' -o '*Lab' -t1 > '" + out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string text = testing_support::ReadText(out);
    double L = 0, a = 0, b = 0;
    // Parsing starts at the L* label, so whatever transicc prints before it does no harm.
    size_t at = text.find("L*=");
    ASSERT_NE(at, std::string::npos) << text;
    ASSERT_EQ(std::sscanf(text.c_str() + at, "L*=%lf a*=%lf b*=%lf", &L, &a, &b), 3) << text;
    uint8_t rgb[3] = {static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]), static_cast<uint8_t>(c[2])};
    // transicc takes components from 0 to 255 while the adapter takes fractions: 128 becomes 128 /
    // 255, about 0.502.
    double in[3] = {rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0}, unit[3], ours[3];
    ColorXformTransformDouble(x.get(), in, unit, 1);
    CMM_UnitToLab(unit, ours);
    EXPECT_NEAR(ours[0], L, 0.5) << text;
    EXPECT_NEAR(ours[1], a, 0.8) << text;
    EXPECT_NEAR(ours[2], b, 0.8) << text;
  }
}

TEST_F(CmmTest, ProfileKindsAndDescriptions) {
  Ref<ColorProfile> lab(LabD50());
  EXPECT_EQ(ColorProfileGetKind(lab.get()), kClrKindLab);
  EXPECT_EQ(ColorProfileGetNComponents(lab.get()), 3);
  EXPECT_FALSE(ColorProfileIsSubtractive(lab.get()));
  EXPECT_EQ(SafeCast<ColorProfileI>(lab.get())->description, nullptr);
  // Made Lab profiles have no descriptions: never the same, even themselves.
  EXPECT_FALSE(ColorProfileIsSame(lab.get(), lab.get()));

  Ref<ColorProfile> srgb(Srgb());
  EXPECT_STREQ(SafeCast<ColorProfileI>(srgb.get())->description, "sRGB built-in");
  EXPECT_NEAR(ColorProfileI_Version(srgb.get()), 2.1, 1e-9);
  // A profile described "sRGB IEC61966-2.1" counts as the same.
  cmsHPROFILE h = cmsCreate_sRGBProfile();
  // Built in the engine's global context, apart from the adapter's. cmsWriteTag keeps its own
  // copy, which is why the text can be freed before the profile is saved.
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(mlu, "en", "US", "sRGB IEC61966-2.1");
  cmsWriteTag(h, cmsSigProfileDescriptionTag, mlu);
  cmsMLUfree(mlu);
  std::vector<uint8_t> bytes = colour_test::SaveProfile(h);
  cmsCloseProfile(h);
  Ref<ColorProfile> other(CMMOpenProfileMemory(cmm_, bytes.data(), static_cast<int64_t>(bytes.size())));
  ASSERT_TRUE(other);
  // Checked in both directions, since the match between the two different descriptions must not
  // depend on which profile comes first.
  EXPECT_TRUE(ColorProfileIsSame(srgb.get(), other.get()));
  EXPECT_TRUE(ColorProfileIsSame(other.get(), srgb.get()));
  EXPECT_FALSE(ColorProfileIsSame(srgb.get(), lab.get()));

  const double white[3] = {0.3127, 0.329, 1.0};
  Ref<ColorProfile> gray(CMMCreateGrayProfile(cmm_, white, 2.2));
  EXPECT_EQ(ColorProfileGetKind(gray.get()), kClrKindGray);
  EXPECT_EQ(ColorProfileGetNComponents(gray.get()), 1);
}

TEST_F(CmmTest, DamagedProfilesAreRefused) {
  // 300 bytes is longer than the 128-byte ICC header, so the refusal comes from the contents and
  // not from a short read.
  std::vector<uint8_t> junk(300, 0x5A);
  EXPECT_EQ(CMMOpenProfileMemory(cmm_, junk.data(), static_cast<int64_t>(junk.size())), nullptr);
  EXPECT_STRNE(CMM_LastEngineError(), "");
  EXPECT_EQ(CMMOpenProfileMemory(cmm_, junk.data(), 0), nullptr);
  // A negative length has to be caught while still signed; converted to an unsigned size it would
  // become huge.
  EXPECT_EQ(CMMOpenProfileMemory(cmm_, junk.data(), -5), nullptr);
  // A real profile cut short: its header may open, but no transform reads
  // past its end.
  std::vector<uint8_t> bytes = colour_test::MakeCmykProfile();
  bytes.resize(bytes.size() / 2);
  Ref<ColorProfile> cut(CMMOpenProfileMemory(cmm_, bytes.data(), static_cast<int64_t>(bytes.size())));
  // Either outcome is accepted at each step, a null result or a working object; the test only
  // requires that the calls return normally.
  if (cut) {
    Ref<ColorProfile> srgb(Srgb());
    Ref<ColorXform> x(CMMCreateTransform(cmm_, cut.get(), srgb.get(), 0, 0));
    if (x) {
      const uint8_t in[4] = {1, 2, 3, 4};
      uint8_t out[3];
      ColorXformTransform8(x.get(), in, out, 1);
    }
  }
  EXPECT_EQ(CMMOpenProfileFile(cmm_, "/nonexistent/profile.icc"), nullptr);
}

// The engine's memory is the counted allocator's: a live profile shows in
// the live-block count (and the fixture checks it returns).
TEST_F(CmmTest, EngineMemoryIsCounted) {
  int64_t before = rt_LiveBlocks();
  ColorProfile* p = Srgb();
  // One extra block would be explained by the profile object alone. Asking for more than one shows
  // that the engine's own allocations are counted too.
  EXPECT_GT(rt_LiveBlocks(), before + 1);
  GCO_Discard(p);
  EXPECT_EQ(rt_LiveBlocks(), before);
  EXPECT_NE(CMM_EngineContext(), nullptr);
}

TEST_F(CmmTest, Transform16ByteOrdersAndFormats) {
  Ref<ColorProfile> srgb(Srgb());
  const double white[3] = {0.3127, 0.329, 1.0};
  Ref<ColorProfile> gray(CMMCreateGrayProfile(cmm_, white, 2.2));
  Ref<ColorXform> x(CMMCreateTransform(cmm_, srgb.get(), gray.get(), 0, 0));
  ASSERT_TRUE(x);
  auto* xi = SafeCast<ColorXformI>(x.get());
  ASSERT_NE(xi, nullptr);
  constexpr uint32_t kRgb = PT_RGB << 16, kGray = PT_GRAY << 16;
  // The format word holds the colour space from bit 16, the channel count from bit 3 and the bytes
  // per sample in the low bits: three channels of two bytes give 3 * 8 + 2 = 26.
  EXPECT_EQ(xi->inFormat, kRgb | (3u * 8 + 2));  // 16-bit native at creation
  const uint16_t native[3] = {0x1234, 0x8000, 0xF0F0};
  uint8_t be[6];
  for (int i = 0; i < 3; ++i) {
    // High byte first whatever the host order: 0x1234 is stored as 0x12, 0x34.
    be[2 * i] = static_cast<uint8_t>(native[i] >> 8);
    be[2 * i + 1] = static_cast<uint8_t>(native[i]);
  }
  uint16_t a = 0, b = 0;
  // The byte-order arguments are 0 for native, 1 for big-endian and -1 for little-endian, given
  // separately for input and output.
  ColorXformTransform16(x.get(), reinterpret_cast<const uint8_t*>(native), 0,
                        reinterpret_cast<uint8_t*>(&a), 0, 1);
  ColorXformTransform16(x.get(), be, 1, reinterpret_cast<uint8_t*>(&b), 0, 1);
  EXPECT_EQ(a, b);
  // The transform keeps the formats of its latest call, so these checks must come before the next
  // one. 0x800 is the engine's swap-bytes bit; it is set for the big-endian input and absent from
  // the native output.
  EXPECT_EQ(xi->inFormat, kRgb | (3u * 8 + 2) | 0x800);
  EXPECT_EQ(xi->outFormat, kGray | (1u * 8 + 2));
  uint16_t c = 0;
  ColorXformTransform16(x.get(), be, 1, reinterpret_cast<uint8_t*>(&c), -1, 1);
  EXPECT_EQ(c, a);  // little-endian is native here
  uint8_t g8;
  const uint8_t rgb8[3] = {0x12, 0x80, 0xF0};
  ColorXformTransform8(x.get(), rgb8, &g8, 1);
  EXPECT_EQ(xi->inFormat, kRgb | (3u * 8 + 1));
  // 65535 / 255 = 257 scales the 16-bit grey to 8 bits. The 8-bit input keeps only the high bytes
  // of the native samples, hence the tolerance.
  EXPECT_NEAR(g8, a / 257.0, 1.5);
}

// TransformDouble sends trunc(65535 v) of the clamped value through
// Transform16.
TEST_F(CmmTest, TransformDoubleSamples) {
  Ref<ColorProfile> srgb(Srgb());
  // sRGB on both sides gives three components in and out, which fits both the recorder's buffer
  // and its plain copy.
  auto* r = reinterpret_cast<Recorder*>(ColorXformPartial_NewSlot(RecorderBind(), srgb.get(), srgb.get(), 0, 0));
  // The Ref owns the object; r is only a second view of it and is valid as long as x lives.
  Ref<ColorXform> x(gco::Up<ColorXform>(r));
  const double in[3] = {1.0, 0.5, -3};
  double out[3];
  ColorXformTransformDouble(x.get(), in, out, 1);
  EXPECT_EQ(r->last[0], 65535);
  // 0.5 * 65535 = 32767.5, which is cut to 32767; rounding would give 32768.
  EXPECT_EQ(r->last[1], 32767);
  EXPECT_EQ(r->last[2], 0);
  EXPECT_EQ(out[0], 1.0);
  const double nan[3] = {NAN, 2, 0.25};
  ColorXformTransformDouble(x.get(), nan, out, 1);
  // NaN fails every ordinary comparison and has no defined integer conversion, so the clamp must
  // send it to 0 explicitly. The 2 beside it is clamped to 1, giving 65535.
  EXPECT_EQ(r->last[0], 0);
  EXPECT_EQ(r->last[1], 65535);
  float f[3] = {0.5f, 0.5f, 0.5f}, g[3];
  ColorXformTransformFloat(x.get(), f, g, 1);
  EXPECT_EQ(r->last[0], 32767);
}

TEST_F(CmmTest, ProofingTransformAddsTheSoftProofingFlag) {
  Ref<ColorProfile> srgb(Srgb()), lab(LabD50());
  std::vector<uint8_t> bytes = colour_test::MakeCmykProfile();
  Ref<ColorProfile> cmyk(CMMOpenProfileMemory(cmm_, bytes.data(), static_cast<int64_t>(bytes.size())));
  Ref<ColorXform> x(CMMCreateProofingTransform(cmm_, srgb.get(), lab.get(), cmyk.get(), 0, 1, 0x2000));
  ASSERT_TRUE(x);
  // The caller's 0x2000 must survive: the engine's soft-proofing bit 0x4000 is added to it, making
  // 0x6000.
  EXPECT_EQ(SafeCast<ColorXformPartial>(x.get())->flags, 0x2000u | 0x4000u);
  EXPECT_EQ(testing_support::FailureOf([&] {
              CMMCreateProofingTransform(cmm_, srgb.get(), nullptr, nullptr, 0, 0, 0);
            }),
            "assert: input && output");
}

TEST_F(CmmTest, MadeProfilesAndArithmetic) {
  double wp[3];
  ASSERT_TRUE(CMMWhitePointFromTemp(cmm_, 6504, wp));
  EXPECT_NEAR(wp[0], 0.3127, 2e-3);
  EXPECT_NEAR(wp[1], 0.329, 2e-3);
  const double d65[3] = {0.9505, 1.0, 1.089};
  double lab[3], xyY[3];
  // The colour is also passed as the reference white, so the result must be L* = 100 with a* and
  // b* at 0.
  CMMXYZ2Lab(cmm_, d65, lab, d65);
  EXPECT_NEAR(lab[0], 100, 1e-9);
  EXPECT_NEAR(lab[1], 0, 1e-9);
  CMMXYZ2xyY(cmm_, d65, xyY);
  EXPECT_NEAR(xyY[2], 1.0, 1e-12);
  // An RGB profile from primaries converts its white to white.
  const double prim[9] = {0.64, 0.33, 1, 0.3, 0.6, 1, 0.15, 0.06, 1};
  const double gammas[3] = {2.2, 2.2, 2.2};
  Ref<ColorProfile> rgb(CMMCreateRGBProfile(cmm_, wp, prim, gammas));
  ASSERT_TRUE(rgb);
  Ref<ColorProfile> srgb(Srgb());
  Ref<ColorXform> x(CMMCreateTransform(cmm_, rgb.get(), srgb.get(), 1, 0));
  ASSERT_TRUE(x);
  const uint8_t white[3] = {255, 255, 255};
  uint8_t out[3];
  ColorXformTransform8(x.get(), white, out, 1);
  // Allows two steps below 255, as the white point computed from a temperature and the plain 2.2
  // gammas differ slightly from sRGB's.
  for (uint8_t v : out) EXPECT_GE(v, 253);
}

// The one Lab encoding: fractions of the version 4 16-bit form, round trip.
TEST_F(CmmTest, LabEncoding) {
  const double lab[3] = {50, -128, 127};
  double unit[3], back[3];
  CMM_LabToUnit(lab, unit);
  // L* is divided by 100; a* and b* map as (v + 128) / 255, so -128 becomes 0 and 127 becomes 1.
  EXPECT_DOUBLE_EQ(unit[0], 0.5);
  EXPECT_DOUBLE_EQ(unit[1], 0);
  EXPECT_DOUBLE_EQ(unit[2], 1);
  CMM_UnitToLab(unit, back);
  EXPECT_NEAR(back[1], -128, 1e-12);
  const double wild[3] = {NAN, 500, -500};
  CMM_LabToUnit(wild, unit);
  // Out-of-range values are clamped and NaN becomes 0: (500 + 128) / 255 is above 1 and ends as 1.
  EXPECT_EQ(unit[0], 0);
  EXPECT_EQ(unit[1], 1);
  EXPECT_EQ(unit[2], 0);
  // a = b = 0 is the engine's 0x8080.
  const double grey[3] = {100, 0, 0};
  CMM_LabToUnit(grey, unit);
  // 128 / 255 * 65535 = 32896 = 0x8080. The cast truncates, so a fraction even slightly too small
  // would give 0x807F and tint neutral greys.
  EXPECT_EQ(static_cast<int>(65535 * unit[1]), 0x8080);
}

}  // namespace
