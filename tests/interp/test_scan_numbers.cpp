// Number text the scanner reads by its short path (plain integers, plain
// decimals and decimals with a short exponent) gives the correctly rounded
// value: each is compared, bit for bit, with the C library's conversion of
// the same text (this process runs in the "C" locale).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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

TEST(ScanNumbers, DecimalsAreCorrectlyRounded) {
  std::mt19937 random(12345);
  for (int round = 0; round < 200000; ++round) {
    const int digits = 1 + static_cast<int>(random() % 8);
    const int fraction = static_cast<int>(random() % (digits + 1));
    std::string d;
    for (int k = 0; k < digits; ++k) d.push_back(static_cast<char>('0' + random() % 10));
    const bool negative = random() % 2;
    const std::string sign = negative ? "-" : "";
    // "[-]int.frac", "[-]digitsE-frac" and "[-]int.frac" with an exponent
    // from -13 to 13 (inside and beyond the short path's ten places).
    const std::string plain = sign + d.substr(0, static_cast<size_t>(digits - fraction)) + "." +
                              d.substr(static_cast<size_t>(digits - fraction));
    const int e = static_cast<int>(random() % 27) - 13;
    for (const std::string& text :
         {plain, sign + d + "e-" + std::to_string(fraction), plain + "e" + std::to_string(e),
          sign + d + (random() % 2 ? "E" : "e") + (e >= 0 && random() % 2 ? "+" : "") +
              std::to_string(e)}) {
      PsValue v{};
      ASSERT_EQ(PSCAN_ParseNumber(text.c_str(), &v), kPscanReal) << text;
      ASSERT_EQ(Bits(v.r), Bits(std::strtof(text.c_str(), nullptr))) << text;
    }
  }
}

TEST(ScanNumbers, ExponentForms) {
  struct Case {
    const char* text;
    int32_t kind;
  } cases[] = {
      {"1e3", kPscanReal},  {"1E3", kPscanReal},   {"1e+3", kPscanReal}, {"1e-3", kPscanReal},
      {"-.5e1", kPscanReal}, {"5.e1", kPscanReal}, {"1e001", kPscanReal}, {"1e5 ", kPscanReal},
      {"1e 5", 0},
      {"1e", 0},            {"1e+", 0},            {"1ee1", 0},          {"1e1x", 0},
      {"1.5e1.0", 0},       {"e5", 0},             {".e5", 0},
  };
  for (const Case& c : cases) {
    PsValue v{};
    EXPECT_EQ(PSCAN_ParseNumber(c.text, &v), c.kind) << c.text;
  }
  PsValue v{};
  ASSERT_EQ(PSCAN_ParseNumber("1.5e3", &v), kPscanReal);
  EXPECT_EQ(v.r, 1500.0f);
  ASSERT_EQ(PSCAN_ParseNumber("-25E-1", &v), kPscanReal);
  EXPECT_EQ(v.r, -2.5f);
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
