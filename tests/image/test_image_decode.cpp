// Decode mappings and bit-depth conversion: known values for every depth
// pair the device asks for, Decode arrays on every depth, round trips, and
// the decoder filter over a data stream.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "image/image_decode.h"
#include "image_test.h"

using namespace image_test;

namespace {

using ImageDecode = ImageTest;

// Runs one unpadded row through IMAGE_ChangeBPC_ by packing the samples at bpcIn and unpacking the
// result at bpcOut. The size of in must be a multiple of ncomps, because the pixel count is their
// integer quotient. Null M and B ask for the plain depth change without a mapping.
std::vector<uint32_t> Convert(const std::vector<uint32_t>& in, uint32_t ncomps, int bpcIn,
                              int bpcOut, uint32_t index = 0, const double* M = nullptr,
                              const double* B = nullptr) {
  const Bytes src = Pack(in, bpcIn);
  // The bit count is rounded up to whole bytes, plus four spare ones: three 12-bit samples take 36
  // bits, so 5 + 4 = 9 bytes.
  Bytes dst((in.size() * bpcOut + 7) / 8 + 4);
  IMAGE_ChangeBPC_(static_cast<uint32_t>(in.size() / ncomps), ncomps, bpcIn, src.data(), bpcOut,
                   dst.data(), index, M, B);
  return Unpack(dst, in.size(), bpcOut);
}

// M and B map raw input samples straight to output units, as out = M * in + B. The result is 0
// when no mapping is needed and 1 when M and B were filled. With index set, the Decode values
// count in samples rather than in 0..1, so {15, 0} at 4 bits gives 15 - s.
TEST_F(ImageDecode, PrepMBKnownMappings) {
  struct Case {
    std::string name;
    int32_t n, bpcIn;
    uint32_t bpcOut, index;
    std::vector<double> in, out;
    int32_t want;
    double m, b;
  } cases[] = {
      {"identity 8", 1, 8, 8, 0, {0, 1}, {}, 0, 0, 0},
      {"reversed 8", 1, 8, 8, 0, {1, 0}, {}, 1, -1, 255},
      {"narrow output", 1, 8, 8, 0, {0, 1}, {0, 0.5}, 1, 2, 0},
      {"equal arrays", 1, 8, 8, 0, {0.2, 0.7}, {0.2, 0.7}, 0, 0, 0},
      {"index identity", 1, 4, 8, 0 + 1, {0, 15}, {}, 0, 0, 0},
      {"index reversed", 1, 4, 8, 1, {15, 0}, {}, 1, -1, 15},
      {"16 to 8 scales", 1, 16, 8, 0, {0, 1}, {}, 1, 1.0 / 257, 0},
      {"reversed 1 to 8", 1, 1, 8, 0, {1, 0}, {}, 1, -255, 255},
      {"12 to 8 half", 1, 12, 8, 0, {0, 0.5}, {}, 1, 0.5 * 255 / 4095, 0},
  };
  for (const Case& c : cases) {
    double M[32] = {}, B[32] = {};
    EXPECT_EQ(IMAGE_PrepMB(c.n, c.bpcIn, c.bpcOut, c.index, c.in.empty() ? nullptr : c.in.data(),
                           c.out.empty() ? nullptr : c.out.data(), M, B),
              c.want)
        << c.name;
    // M and B are compared only when a mapping is reported; in the other rows m and b are ignored.
    // For "narrow output" the range 0..0.5 is stretched over the full output, hence the factor 1 /
    // 0.5 = 2.
    if (c.want) {
      EXPECT_NEAR(M[0], c.m, 1e-9) << c.name;
      EXPECT_NEAR(B[0], c.b, 1e-9) << c.name;
    }
  }
  double M[32], B[32];
  EXPECT_EQ(IMAGE_PrepMB(1, 8, 8, 0, nullptr, nullptr, M, B), 0);
  // Two values for each of 33 components, so the array itself is long enough and the refusal comes
  // from the component count, one more than M and B have room for.
  const std::vector<double> big(66, 0.5);
  EXPECT_EQ(ErrorOf([&] { IMAGE_PrepMB(33, 8, 8, 0, big.data(), nullptr, M, B); }), RangeCheck());
  EXPECT_EQ(ErrorOf([&] { IMAGE_PrepMB(1, 3, 8, 0, big.data(), nullptr, M, B); }), RangeCheck());
}

// Without index, samples are scaled to the full output range, so 2 at 2 bits becomes 2 * 85 = 170
// and 0xABC at 12 bits becomes 0xABCA at 16. With index, widening leaves the number alone, while
// 12 to 8 keeps only the bits above the low eight: 0xABC gives 0x0A.
TEST_F(ImageDecode, DepthChangesWithoutAMappingGiveTheTableValues) {
  struct Case {
    std::string name;
    int in, out;
    uint32_t index;
    std::vector<uint32_t> samples, want;
  } cases[] = {
      {"1->8", 1, 8, 0, {0, 1, 1, 0, 1}, {0, 255, 255, 0, 255}},
      {"1->8 index", 1, 8, 1, {0, 1, 1}, {0, 1, 1}},
      {"2->8", 2, 8, 0, {0, 1, 2, 3}, {0, 85, 170, 255}},
      {"2->8 index", 2, 8, 1, {0, 1, 2, 3}, {0, 1, 2, 3}},
      {"4->8", 4, 8, 0, {0, 1, 7, 15}, {0, 17, 119, 255}},
      {"4->8 index", 4, 8, 1, {0, 9, 15}, {0, 9, 15}},
      {"12->8", 12, 8, 0, {0xABC, 0x123, 0xFFF, 0}, {0xAB, 0x12, 0xFF, 0}},
      {"12->8 index", 12, 8, 1, {0xABC, 0x1FF}, {0x0A, 0x01}},
      {"12->16", 12, 16, 0, {0xABC, 0xFFF, 0}, {0xABCA, 0xFFFF, 0}},
      {"12->16 index", 12, 16, 1, {0xABC}, {0xABC}},
      {"16->8", 16, 8, 0, {0x1234, 0xFFFF, 0x00FF}, {0x12, 0xFF, 0x00}},
      {"8->16", 8, 16, 0, {0x80, 0xFF, 0}, {0x8080, 0xFFFF, 0}},
      {"8->1", 8, 1, 0, {0, 127, 128, 255, 3}, {0, 0, 1, 1, 0}},
      {"8->8", 8, 8, 0, {0, 100, 255}, {0, 100, 255}},
      {"4->4", 4, 4, 0, {1, 2, 15}, {1, 2, 15}},
      {"16->16", 16, 16, 0, {0xBEEF}, {0xBEEF}},
      // Pairs outside the device's list convert instead of failing.
      {"1->16", 1, 16, 0, {0, 1}, {0, 65535}},
      {"4->16", 4, 16, 0, {0, 15, 5}, {0, 65535, 21845}},
      {"16->4", 16, 4, 0, {0, 65535, 0x8000}, {0, 15, 8}},
      {"8->2", 8, 2, 0, {0, 255, 85}, {0, 3, 1}},
      {"2->16 index", 2, 16, 1, {3, 2}, {3, 2}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Convert(c.samples, 1, c.in, c.out, c.index), c.want) << c.name;
}

// The bytes AB C1 23 hold 0xABC and 0x123, the middle byte being shared between them. Each result
// is the top eight bits of its sample.
TEST_F(ImageDecode, TwelveBitSamplesPackTwoInThreeBytes) {
  const Bytes src = {0xAB, 0xC1, 0x23};
  Bytes dst(2);
  IMAGE_ChangeBPC_(2, 1, 12, src.data(), 8, dst.data(), 0, nullptr, nullptr);
  EXPECT_EQ(dst, (Bytes{0xAB, 0x12}));
}

// A reversed Decode array inverts the samples at every input depth.
TEST_F(ImageDecode, ReversedDecodeInvertsEveryDepth) {
  for (int bits : {1, 2, 4, 8, 12, 16}) {
    const uint32_t max = (1u << bits) - 1;
    std::vector<uint32_t> in;
    // The step gives about 38 samples at the larger depths (110 apart at 12 bits) and every value
    // at the small ones. The maximum is appended because the steps can miss it, and the check on
    // got.back() relies on it being last.
    for (uint32_t s = 0; s <= max; s += std::max(1u, max / 37)) in.push_back(s);
    in.push_back(max);
    const double decode[2] = {1, 0};
    for (int out : {8, 16}) {
      double M[32], B[32];
      ASSERT_EQ(IMAGE_PrepMB(1, bits, out, 0, decode, nullptr, M, B), 1);
      const uint32_t maxOut = (1u << out) - 1;
      const auto got = Convert(in, 1, bits, out, 0, M, B);
      for (size_t i = 0; i < in.size(); ++i) {
        // The exact value (max - s) scaled, truncated: the mapping may
        // lose at most one unit to floating point.
        const double exact = (max - in[i]) * static_cast<double>(maxOut) / max;
        // For example, 5 at 4 bits going to 8 gives (15 - 5) * 255 / 15 = 170. The 1e-9 keeps a
        // quotient that falls just short of a whole number from being floored one too low.
        EXPECT_NEAR(got[i], std::floor(exact + 1e-9), 1.0)
            << bits << "->" << out << " sample " << in[i];
      }
      EXPECT_EQ(got.front(), maxOut);
      EXPECT_EQ(got.back(), 0u);
    }
  }
  // One-bit stencils through the same-depth path are inverted bytewise;
  // with three components they are copied.
  const double M1[1] = {-1}, B1[1] = {1};
  Bytes one = {0xF0, 0x0F}, got(2);
  IMAGE_ChangeBPC_(16, 1, 1, one.data(), 1, got.data(), 0, M1, B1);
  EXPECT_EQ(got, (Bytes{0x0F, 0xF0}));
  const double M3[3] = {-1, -1, -1}, B3[3] = {1, 1, 1};
  // Five pixels of three components use 15 bits, yet both bytes must match. The last bit of got
  // was 0 after the previous call, so the unused bit has to be copied too.
  IMAGE_ChangeBPC_(5, 3, 1, one.data(), 1, got.data(), 0, M3, B3);
  EXPECT_EQ(got, one);
}

TEST_F(ImageDecode, MappedSamplesClampAndTruncate) {
  {
    const double M[1] = {-1}, B[1] = {255};
    EXPECT_EQ(Convert({0, 100, 255}, 1, 8, 8, 0, M, B), (std::vector<uint32_t>{255, 155, 0}));
  }
  {
    // The product is already in 16-bit output units: 0x80 * 2 = 256, stored high byte first as 01
    // 00.
    const double M[1] = {2}, B[1] = {0};
    const Bytes src = {0x80};
    Bytes dst(2);
    IMAGE_ChangeBPC_(1, 1, 8, src.data(), 16, dst.data(), 0, M, B);
    EXPECT_EQ(dst, (Bytes{0x01, 0x00}));
  }
  {
    const double M[1] = {1.0 / 257}, B[1] = {0};
    EXPECT_EQ(Convert({65535}, 1, 16, 8, 0, M, B), (std::vector<uint32_t>{255}));
    // 500 - 1000 is negative and clamps to 0; 65535 - 1000 = 64535 is above the 8-bit range and
    // clamps to 255.
    const double Mn[1] = {1}, Bn[1] = {-1000};
    EXPECT_EQ(Convert({500, 65535}, 1, 16, 8, 0, Mn, Bn), (std::vector<uint32_t>{0, 255}));
  }
  {
    // A degenerate or non-finite Decode range gives in-range values.
    const double M[1] = {NAN}, B[1] = {INFINITY};
    EXPECT_EQ(Convert({7, 9}, 1, 8, 8, 0, M, B), (std::vector<uint32_t>{0, 0}));
    const double decodeIn[2] = {0, 1}, decodeOut[2] = {0.5, 0.5};
    double Mz[32], Bz[32];
    EXPECT_EQ(IMAGE_PrepMB(1, 8, 8, 0, decodeIn, decodeOut, Mz, Bz), 1);
    const auto got = Convert({0, 1, 255}, 1, 8, 8, 0, Mz, Bz);
    for (uint32_t v : got) EXPECT_LE(v, 255u);
  }
  {
    // Per-component mappings of a multi-component 1-bit image.
    const double M[3] = {255, -255, 100}, B[3] = {0, 255, 50};
    EXPECT_EQ(Convert({1, 1, 1, 0, 0, 0}, 3, 1, 8, 0, M, B),
              (std::vector<uint32_t>{255, 0, 150, 0, 255, 50}));
  }
}

TEST_F(ImageDecode, RoundTripsBetweenDepths) {
  std::vector<uint32_t> all8(256);
  for (uint32_t i = 0; i < 256; ++i) all8[i] = i;
  // Widening repeats the byte (0x80 becomes 0x8080) and narrowing takes the high byte, so no value
  // is lost.
  EXPECT_EQ(Convert(Convert(all8, 1, 8, 16), 1, 16, 8), all8);
  for (int bits : {1, 2, 4}) {
    std::vector<uint32_t> all((1u << bits));
    for (uint32_t i = 0; i < all.size(); ++i) all[i] = i;
    EXPECT_EQ(Convert(Convert(all, 1, bits, 8), 1, 8, bits), all) << bits;
  }
  std::vector<uint32_t> s12;
  // 4095 is 13 * 315, so the steps include the largest sample. Both routes keep the top eight
  // bits: 0xABC goes to 0xABCA and then to 0xAB.
  for (uint32_t v = 0; v < 4096; v += 13) s12.push_back(v);
  const auto to8 = Convert(s12, 1, 12, 8);
  const auto via16 = Convert(Convert(s12, 1, 12, 16), 1, 16, 8);
  EXPECT_EQ(to8, via16);
}

TEST_F(ImageDecode, DecoderFilterChangesTheRecordAndTheRows) {
  // A 4-bit RGB image, 3 pixels by 2 rows, with Decode [1 0 0 1 0 1].
  const ImageInfo info = Info(3, 2, 3, 4);
  const std::vector<uint32_t> samples = {0, 15, 5, 1, 2, 3, 15, 0, 15, 7, 8, 9, 10, 11, 12, 13, 14, 0};
  Bytes data;
  for (int r = 0; r < 2; ++r) {
    // Rows are packed separately because each starts on a byte boundary: nine 4-bit samples are 36
    // bits, which fill 5 bytes with 4 bits of padding.
    const Bytes row = Pack({samples.begin() + r * 9, samples.begin() + r * 9 + 9}, 4);
    data.insert(data.end(), row.begin(), row.end());
  }
  const double decode[6] = {1, 0, 0, 1, 0, 1};
  GcoRef<ImageDecoder> d(ImageDecoderNew(gco::Up<ImageSource>(StreamSource(info, data)), 8, 0,
                                         decode, nullptr));
  const ImageInfo* out = ImageGetInfo(d.get());
  EXPECT_EQ(out->BitsPerComponent, 8);
  EXPECT_EQ(out->BytesPerRow, 9);
  // The mapping is already applied to the rows, so the record must not announce a Decode array
  // that a consumer would apply again.
  EXPECT_EQ(out->HasDecode, 0u);
  const Bytes rows = ReadAll(gco::Up<ImageSource>(d.get()));
  ASSERT_EQ(rows.size(), 18u);
  for (size_t i = 0; i < 18; ++i) {
    // 17 is 255 / 15, the step from 4 to 8 bits. Only the first component of a pixel is reversed:
    // the 7 that opens the second row becomes 255 - 119 = 136.
    const uint32_t v = samples[i] * 17;
    EXPECT_EQ(rows[i], i % 3 == 0 ? 255 - v : v) << i;
  }
}

TEST_F(ImageDecode, DecoderEndsWithATruncatedStreamAndRefusesBadDepths) {
  const ImageInfo info = Info(4, 10, 1, 16);
  // A row is 4 * 2 = 8 bytes, so the data holds three whole rows and 5 bytes of a fourth. The
  // partial row is dropped, leaving 3 * 4 = 12 output bytes.
  const Bytes data = Pattern(8 * 3 + 5);
  GcoRef<ImageDecoder> d(ImageDecoderNew(gco::Up<ImageSource>(StreamSource(info, data)), 8, 0,
                                         nullptr, nullptr));
  const Bytes rows = ReadAll(gco::Up<ImageSource>(d.get()), 4);
  ASSERT_EQ(rows.size(), 12u);
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(rows[i], data[2 * i]);
  for (uint32_t bad : {0u, 3u, 32u, 0xFFFFFFFFu}) {
    FFsImageSource* s = StreamSource(info, data);
    EXPECT_EQ(ErrorOf([&] { ImageDecoderNew(gco::Up<ImageSource>(s), bad, 0, nullptr, nullptr); }),
              RangeCheck());
    EXPECT_EQ(GCO_GetUseCount(s), 1);  // still the caller's
    GCO_Discard(s);
  }
}

}  // namespace
