// The printf engine: the bounded output step, the format state machine, the
// integer, string and fixed-point conversions, and the allocating forms.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "runtime/rt.h"
#include "runtime/rt_format.h"

namespace {

// Formats through a wrapper without the printf attribute, so the test can
// use the engine's own conversions (w, unknown characters) freely.
int VFormat(char* buffer, int64_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = rt_vsnprintf(buffer, size, format, args);
  va_end(args);
  return n;
}

template <class... A>
std::string F(const char* format, A... args) {
  char buffer[2048];
  int n = VFormat(buffer, sizeof buffer, format, args...);
  std::string s(buffer);
  EXPECT_EQ(n, static_cast<int>(s.size())) << format;
  return s;
}

// ----- bounded output ---------------------------------------------------------------

TEST(FormatOutput, MeasuresWithoutABuffer) {
  EXPECT_EQ(VFormat(nullptr, 0, "%d-%s", 12345, "abc"), 9);
  EXPECT_EQ(VFormat(nullptr, 0, ""), 0);
}

TEST(FormatOutput, CutsAtSizeAndReportsTheFullLength) {
  struct Case {
    int64_t size;
    const char* expected;
  } cases[] = {{1, ""}, {2, "h"}, {5, "hell"}, {11, "hello worl"}, {12, "hello world"}, {40, "hello world"}};
  for (const Case& c : cases) {
    char buffer[48];
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(VFormat(buffer, c.size, "hello %s", "world"), 11) << c.size;
    EXPECT_STREQ(buffer, c.expected) << c.size;
    // Nothing is stored at or beyond size.
    for (int64_t i = c.size; i < static_cast<int64_t>(sizeof buffer); ++i)
      ASSERT_EQ(buffer[i], '#') << "size " << c.size << " index " << i;
  }
}

TEST(FormatOutput, HugeWidthsAreCountedNotWritten) {
  char buffer[8];
  EXPECT_EQ(VFormat(buffer, sizeof buffer, "%2000000000d", 7), 2000000000);
  EXPECT_STREQ(buffer, "       ");
  // Lengths beyond the int range are reported as INT_MAX.
  EXPECT_EQ(VFormat(buffer, sizeof buffer, "%2000000000d%2000000000d", 1, 2), INT_MAX);
  // Width digits saturate instead of overflowing.
  EXPECT_EQ(VFormat(nullptr, 0, "%99999999999999999999s|", "x"), INT_MAX);
}

// ----- the state machine ------------------------------------------------------------

TEST(FormatParsing, ConversionsAndStates) {
  EXPECT_EQ(F("100%%"), "100%");
  EXPECT_EQ(F("[%5%]"), "[%]");            // '%' takes no width
  EXPECT_EQ(F("a%wXb"), "ab");             // w skips the next character
  EXPECT_EQ(F("a%w"), "a");                // ... but never the terminator
  EXPECT_EQ(F("%zu", 5), "u");             // z is no conversion: u is plain text
  EXPECT_EQ(F("%qd", 5), "d");
  EXPECT_EQ(F("abc%-5"), "abc");           // the format ends inside a conversion
  EXPECT_EQ(F("abc%"), "abc");
  EXPECT_EQ(F("%hhd", 5), "d");            // only one h is a modifier
  EXPECT_EQ(F("%#x %#o", 255, 8), "ff 10");  // '#' has no effect
  EXPECT_EQ(F("%*d|%-*d|", 5, 42, 4, 7), "   42|7   |");
  EXPECT_EQ(F("%*d|", -5, 42), "42|");     // a negative width pads nothing
  EXPECT_EQ(F("%.*d|%.*f|", 3, 7, 2, 1.0), "007|1.00|");
  EXPECT_EQ(F("%.*d|", -1, 7), "7|");      // a negative precision counts as none
}

TEST(FormatParsing, StoresTheCurrentLength) {
  int n = -1;
  short h = -1;
  int64_t l = -1;
  EXPECT_EQ(F("abc%n%hnde%lnf", &n, &h, &l), "abcdef");
  EXPECT_EQ(n, 3);
  EXPECT_EQ(h, 3);
  EXPECT_EQ(l, 5);
  // The length counts characters that did not fit.
  char small[4];
  VFormat(small, sizeof small, "abcdefg%n", &n);
  EXPECT_EQ(n, 7);
  EXPECT_EQ(F("x%ny", static_cast<int*>(nullptr)), "xy");  // a null target is ignored
}

// ----- integers ---------------------------------------------------------------------

TEST(FormatIntegers, IntConversions) {
  struct Case {
    const char* format;
    int value;
    const char* expected;
  } cases[] = {
      {"%d", 0, "0"},          {"%d", -17, "-17"},        {"%i", 42, "42"},
      {"%5d", 42, "   42"},    {"%-6d|", 42, "42    |"},  {"%+d", 0, "+0"},
      {"%+d", -3, "-3"},       {"% d", 5, " 5"},          {"%+ d", 5, "+5"},
      {"%.3d", 7, "007"},      {"%.0d", 0, "0"},          {"%05d", -42, "-0042"},
      {"%8.3d", -7, "    -007"}, {"%08.3d", 7, "00000007"}, {"%-05d|", 42, "00042|"},
      {"%x", 255, "ff"},       {"%X", 255, "FF"},         {"%o", 8, "10"},
      {"%hd", 70000, "70000"}, {"%d", INT_MIN, "-2147483648"}, {"%c", 'a', "a"},
      {"%5c", 'a', "a"},       {"%-5c|", 'b', "b|"},       {"%c", 0x141, "A"},
      {"%u", -1, "4294967295"}, {"%x", -1, "ffffffff"},
  };
  for (const Case& c : cases) EXPECT_EQ(F(c.format, c.value), c.expected) << c.format;
}

TEST(FormatIntegers, SixtyFourBitConversions) {
  struct Case {
    const char* format;
    unsigned long long value;
    const char* expected;
  } cases[] = {
      {"%llu", ULLONG_MAX, "18446744073709551615"},
      {"%llo", ULLONG_MAX, "1777777777777777777777"},
      {"%llo", static_cast<unsigned long long>(LLONG_MAX), "777777777777777777777"},
      {"%lld", static_cast<unsigned long long>(LLONG_MIN), "-9223372036854775808"},
      {"%ld", static_cast<unsigned long long>(-5LL), "-5"},
      {"%llx", 0xDEADBEEFCAFEull, "deadbeefcafe"},
      {"%lX", 0xDEADBEEFCAFEull, "DEADBEEFCAFE"},
      {"%20llu|", 1ull, "                   1|"},
  };
  for (const Case& c : cases) EXPECT_EQ(F(c.format, c.value), c.expected) << c.format;
}

TEST(FormatIntegers, PointerIsPlainLowerCaseHex) {
  EXPECT_EQ(F("%p", reinterpret_cast<void*>(0x7f00ab12)), "7f00ab12");
  EXPECT_EQ(F("%p", static_cast<void*>(nullptr)), "0");
}

// ----- strings ----------------------------------------------------------------------

TEST(FormatStrings, WidthPrecisionAndNull) {
  struct Case {
    const char* format;
    const char* value;
    const char* expected;
  } cases[] = {
      {"%s", "abc", "abc"},           {"%.2s", "abcdef", "ab"},
      {"%3s", "abcdef", "abcdef"},     {"%-8s|", "ab", "ab      |"},
      {"%8s|", "ab", "      ab|"},    {"%.0s|", "abc", "|"},
      {"%10.2s|", "abcdef", "        ab|"}, {"%-10.2s|", "abcdef", "ab        |"},
      {"%5.3s|", "abcdef", "  abc|"},  {"%3.5s|", "ab", " ab|"},
      {"%s", nullptr, "<NULL>"},       {"%10s", nullptr, "    <NULL>"},
      {"%.2s", nullptr, "<N"},
  };
  for (const Case& c : cases) EXPECT_EQ(F(c.format, c.value), c.expected) << c.format;
}

TEST(FormatStrings, PrecisionBoundsTheBytesRead) {
  // A block of exactly two bytes with no terminator: with a precision the
  // engine must not look past it, whatever the width.
  char* block = static_cast<char*>(rt_alloc(2));
  memcpy(block, "xy", 2);
  EXPECT_EQ(F("%10.2s|", block), "        xy|");
  EXPECT_EQ(F("%-4.2s|", block), "xy  |");
  EXPECT_EQ(F("%.1s|", block), "x|");
  rt_free(block);
}

// ----- floating point ---------------------------------------------------------------

TEST(FormatFloats, FixedPoint) {
  struct Case {
    const char* format;
    double value;
    const char* expected;
  } cases[] = {
      {"%5.2f", -3.14159, "-3.14"},
      {"%08.3f", -1.5, "-001.500"},
      {"%g", 0.5, "0.500000"},
      {"%e", 12.5, "12.500000"},
      {"%E", 12.5, "12.500000"},
      {"%G", 1e-7, "0.000000"},
      {"%.0f", 2.5, "3"},
      {"%.0f", 0.4, "0"},
      {"%.0f", 0.5, "1"},
      {"%5.0f", 3.0, "    3"},
      {"%.20f", 1.0 / 3.0, "0.3333333333333333"},
      {"%.16f", 0.1, "0.1000000000000000"},
      {"%f", 0.0, "0.000000"},
      {"%f", -0.0, "0.000000"},
      {"%+f", -0.0, "+0.000000"},
      {"% f", 1.0, " 1.000000"},
      {"%+.1f", 2.0, "+2.0"},
      {"%.2f", -0.001, "-0.00"},
      {"%.2f", 0.125, "0.13"},  // halves round up
      {"%.1f", 0.05, "0.1"},
      {"%.2f", 9.999, "10.00"},  // the fraction carries into the integer part
      {"%.4f", 2.0001, "2.0001"},
      {"%.3f", 1.0005, "1.000"},  // 1.0005 is slightly below the half
      {"%.4f", 0.00012, "0.0001"},
      {"%-10.2f|", 3.14159, "3.14      |"},
      {"%010.2f", -3.14159, "-000003.14"},
      {"%-010.2f|", 3.14159, "3.14      |"},  // '-' wins over '0'
      {"%8.3f", 1.5, "   1.500"},
      {"%f", 123456789.0, "123456789.000000"},
      {"%.2f", 1e15, "1000000000000000.00"},
      {"%f", 1e12, "1000000000000.000000"},
      {"%.0f", 1e19, "10000000000000000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(F(c.format, c.value), c.expected) << c.format;
}

TEST(FormatFloats, LongDoubleArgument) {
  EXPECT_EQ(F("%Lf", 2.5L), "2.500000");
  EXPECT_EQ(F("%.1Lf|%d", 1.25L, 7), "1.3|7");  // the argument list stays in step
}

TEST(FormatFloats, ValuesBeyondTheInt64RangeKeepTheirMagnitude) {
  // 2^63 and beyond are taken apart in pieces; the integer digits keep the
  // right count and leading digits up to the largest double.
  struct Case {
    double value;
    size_t digits;
    const char* leading;
  } cases[] = {
      {9223372036854775808.0, 19, "92233720368547"},
      {1.8446744073709552e19, 20, "18446744073709"},
      {1e30, 31, "100000000000000"},
      {1e200, 201, "1000000000000"},
      {DBL_MAX, 309, "17976931348623"},
      {-DBL_MAX, 309, "17976931348623"},
  };
  for (const Case& c : cases) {
    std::string s = F("%.0f", c.value);
    std::string digits = c.value < 0 ? s.substr(1) : s;
    EXPECT_EQ(digits.size(), c.digits) << s;
    EXPECT_EQ(digits.compare(0, strlen(c.leading), c.leading), 0) << s;
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << s;
    if (c.value < 0) {
      EXPECT_EQ(s[0], '-');
    }
  }
  EXPECT_EQ(F("%.2f", 1e19).substr(20), ".00");
}

TEST(FormatFloats, InfinityAndNaN) {
  struct Case {
    const char* format;
    double value;
    const char* expected;
  } cases[] = {
      {"%f", INFINITY, "inf"},      {"%f", -INFINITY, "-inf"},   {"%f", NAN, "nan"},
      {"%f", -NAN, "nan"},          {"%+f", INFINITY, "+inf"},   {"% f", INFINITY, " inf"},
      {"%+f", NAN, "+nan"},         {"%6f|", INFINITY, "   inf|"}, {"%-6f|", -INFINITY, "-inf  |"},
      {"%06f", INFINITY, "   inf"}, {"%.2f", NAN, "nan"},
  };
  for (const Case& c : cases) EXPECT_EQ(F(c.format, c.value), c.expected) << c.format;
}

// ----- allocating forms -------------------------------------------------------------

TEST(FormatAlloc, AllocatesTheExactResult) {
  int64_t live = rt_LiveBlocks();
  char* s = nullptr;
  EXPECT_EQ(rt_asprintf(&s, "%s-%04d-%.1f", "run", 7, 2.25), 12);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "run-0007-2.3");
  EXPECT_EQ(rt_LiveBlocks(), live + 1);
  rt_free(s);
  EXPECT_EQ(rt_LiveBlocks(), live);
}

TEST(FormatAlloc, EmptyResultLeavesTheTargetAlone) {
  int64_t live = rt_LiveBlocks();
  char sentinel = 0;
  char* s = &sentinel;
  EXPECT_EQ(rt_asprintf(&s, "%s", ""), 0);
  EXPECT_EQ(s, &sentinel);
  EXPECT_EQ(rt_LiveBlocks(), live);
}

}  // namespace
