// Number text the scanner reads by its short path (plain integers and plain
// decimals) gives the very values of the general conversion: each decimal
// is compared, bit for bit, with the same value written with an exponent
// (which takes the general path).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "interp/pscan.h"

namespace {

uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

TEST(ScanNumbers, PlainDecimalsEqualTheGeneralConversion) {
  std::mt19937 random(12345);
  for (int round = 0; round < 200000; ++round) {
    const int digits = 1 + static_cast<int>(random() % 7);
    const int fraction = static_cast<int>(random() % (digits + 1));
    std::string d;
    for (int k = 0; k < digits; ++k) d.push_back(static_cast<char>('0' + random() % 10));
    const bool negative = random() % 2;
    // "[-]int.frac" and "[-]digitsE-frac" name the same number.
    std::string plain = (negative ? "-" : "") + d.substr(0, static_cast<size_t>(digits - fraction)) +
                        "." + d.substr(static_cast<size_t>(digits - fraction));
    std::string exponent = (negative ? "-" : "") + d + "e-" + std::to_string(fraction);
    PsValue a{}, b{};
    ASSERT_EQ(PSCAN_ParseNumber(plain.c_str(), &a), kPscanReal) << plain;
    ASSERT_EQ(PSCAN_ParseNumber(exponent.c_str(), &b), kPscanReal) << exponent;
    ASSERT_EQ(Bits(a.r), Bits(b.r)) << plain << " against " << exponent;
  }
}

TEST(ScanNumbers, PlainIntegersAndTheirEdges) {
  struct Case {
    const char* text;
    int32_t kind;
    int32_t value;
  } cases[] = {
      {"0", kPscanInteger, 0},          {"-0", kPscanInteger, 0},
      {"+17", kPscanInteger, 17},       {"007", kPscanInteger, 7},
      {"999999999", kPscanInteger, 999999999},
      {"-999999999", kPscanInteger, -999999999},
      {"2147483647", kPscanInteger, 2147483647},  // ten digits: the general path
      {"-2147483648", kPscanInteger, INT32_MIN},
      {"12 ", kPscanInteger, 12},       {"  12", kPscanInteger, 12},
  };
  for (const Case& c : cases) {
    PsValue v{};
    EXPECT_EQ(PSCAN_ParseNumber(c.text, &v), c.kind) << c.text;
    EXPECT_EQ(v.i, c.value) << c.text;
  }
  // Not numbers, or not by the short path alone.
  for (const char* text : {"1.2.3", "12a", "-", ".", "+.", "1-"}) {
    PsValue v{};
    EXPECT_NE(PSCAN_ParseNumber(text, &v), kPscanInteger) << text;
  }
  PsValue v{};
  EXPECT_EQ(PSCAN_ParseNumber("2147483648", &v), kPscanReal);
  EXPECT_EQ(PSCAN_ParseNumber("5.", &v), kPscanReal);
  EXPECT_EQ(v.r, 5.0f);
  EXPECT_EQ(PSCAN_ParseNumber("-.5", &v), kPscanReal);
  EXPECT_EQ(v.r, -0.5f);
}

}  // namespace
