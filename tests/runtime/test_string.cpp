// Text and number utilities: bounded copies, lengths and searches,
// comparisons, editing, number conversions, overflow tests, UTF-8/UTF-16,
// arguments, tokens, wildcards and the process helpers.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "failure.h"
#include "runtime/rt.h"
#include "runtime/rt_error.h"
#include "runtime/rt_string.h"
#include "runtime_fixture.h"
#include "temp_dir.h"

using testing_support::FailureOf;

namespace {

using StringTest = RuntimeTest;

// Copies the units up to the first zero and then adds that zero itself, since the loop stops
// before it. The vector owns the text: W(u"x").data() inside a call is good until that full
// expression ends, so a pointer needed for longer wants a named vector.
std::vector<uint16_t> W(const char16_t* s) {
  std::vector<uint16_t> v;
  for (; *s; ++s) v.push_back(static_cast<uint16_t>(*s));
  v.push_back(0);
  return v;
}

// The explicit length keeps NULs in the comparison, which EXPECT_STREQ would stop at. All n bytes
// at p must be readable.
std::string Bytes(const char* p, size_t n) { return std::string(p, n); }

// A heap block holding exactly the given bytes (no terminator), so that
// reading past it is caught.
struct Exact {
  // The block is exactly s.size() bytes from rt_alloc and goes back through rt_free. Keep an Exact
  // as a plain local: a copy would share p, and both destructors would free it.
  explicit Exact(const std::string& s) : p(static_cast<char*>(rt_alloc(static_cast<int64_t>(s.size())))) {
    memcpy(p, s.data(), s.size());
  }
  ~Exact() { rt_free(p); }
  char* p;
};

// ----- bounded copy and append ------------------------------------------------------

TEST_F(StringTest, StrcatzKeepsWithinSize) {
  // size counts the whole buffer, terminator included. With "abc" and size 8 there is room for 8 -
  // 3 - 1 = 4 more characters, so "defghij" gives "defg".
  struct Case {
    const char* initial;
    int64_t size;
    const char* source;
    const char* expected;
  } cases[] = {
      {"abc", 8, "defghij", "abcdefg"}, {"abc", 8, "de", "abcde"}, {"", 1, "xyz", ""},
      {"ab", 3, "cd", "ab"},            {"", 4, "", ""},
  };
  for (const Case& c : cases) {
    char buffer[16];
    memset(buffer, '#', sizeof buffer);
    strcpy(buffer, c.initial);
    EXPECT_EQ(rt_strcatz(buffer, c.size, c.source), buffer);
    EXPECT_STREQ(buffer, c.expected) << c.initial << "+" << c.source;
    // Everything from size onward still has to hold the '#' filler, so one byte written too far is
    // seen. This needs every initial text, with its NUL, to fit within size, or the strcpy above
    // would disturb the filler itself.
    for (int64_t i = c.size; i < 16; ++i) ASSERT_EQ(buffer[i], '#');
  }
}

TEST_F(StringTest, BoundedCopiesFailOnBadArguments) {
  char full[4] = {'a', 'b', 'c', 'd'};  // no terminator within 4
  char buffer[8] = "abc";
  // The failing calls run while this table is being built, and the loop below only compares the
  // collected messages. rt_strprez reports an unterminated destination with the rt_strcatz
  // wording. In the last row neither factor is out of range alone, but INT64_MAX / 2 times 3 does
  // not fit in 64 bits.
  struct Case {
    std::string message;
    const char* expected;
  } cases[] = {
      {FailureOf([&] { rt_strcatz(full, 4, "x"); }), "rt_strcatz destination already overflowed"},
      {FailureOf([&] { rt_strcatz(nullptr, 4, "x"); }), "assert: d"},
      {FailureOf([&] { rt_strcatz(buffer, 8, nullptr); }), "assert: s"},
      {FailureOf([&] { rt_strcatz(buffer, -1, "x"); }), "SIZE_TOO_BIG"},
      {FailureOf([&] { rt_strncatz(buffer, 8, "x", -1); }), "SIZE_TOO_BIG"},
      {FailureOf([&] { rt_strprez(full, 4, "x"); }), "rt_strcatz destination already overflowed"},
      {FailureOf([&] { rt_strncpyz(nullptr, 4, "x", 1); }), "assert: d"},
      {FailureOf([&] { rt_wstrcpyz(reinterpret_cast<uint16_t*>(buffer), 0, W(u"x").data()); }),
       "assert: maxSHORTs >= 1"},
      {FailureOf([&] { rt_copyX(buffer, full, -1, 1); }), "SIZE_TOO_BIG"},
      {FailureOf([&] { rt_copyX(buffer, full, 0, 1); }), "rt_copyX: parms <= 0"},
      {FailureOf([&] { rt_copyX(buffer, full, INT64_MAX / 2, 3); }), "rt_copyX: overflow"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.message, c.expected);
}

TEST_F(StringTest, StrcpyzOfSizeZeroFailsWithoutWriting) {
  // Size 0 leaves no room even for a terminator, so the calls must fail, and the single 'X' shows
  // whether a byte was written first.
  char cell[1] = {'X'};
  EXPECT_EQ(FailureOf([&] { rt_strcpyz(cell, 0, "a"); }), "rt_strcatz destination already overflowed");
  EXPECT_EQ(FailureOf([&] { rt_strncpyz(cell, 0, "a", 1); }), "rt_strcatz destination already overflowed");
  EXPECT_EQ(cell[0], 'X');
  // A null destination or a negative size copies nothing.
  EXPECT_EQ(rt_strcpyz(nullptr, 4, "a"), nullptr);
  // This differs from rt_strcatz, which fails with SIZE_TOO_BIG on a negative size. Likewise
  // rt_strncpyz fails on a null destination where rt_strcpyz returns it.
  EXPECT_EQ(rt_strcpyz(cell, -1, "a"), cell);
  EXPECT_EQ(cell[0], 'X');
}

TEST_F(StringTest, CopyVariants) {
  char buffer[8];
  EXPECT_STREQ(rt_strcpyz(buffer, 8, "0123456789"), "0123456");
  EXPECT_STREQ(rt_strncpyz(buffer, 8, "abcdef", 3), "abc");
  // Appends to the "abc" left by the line before, so these calls depend on their order. The count
  // 2 takes "xy" from "xyz".
  EXPECT_STREQ(rt_strncatz(buffer, 8, "xyz", 2), "abcxy");
  // The source of rt_strncatz need not be terminated within n.
  Exact raw("pq");
  // The source block is two bytes with no NUL, so the count has to bound the reading; taking its
  // length first would run past the block.
  EXPECT_STREQ(rt_strncpyz(buffer, 8, raw.p, 2), "pq");

  strcpy(buffer, "def");
  // Prepending is all or nothing, where appending cuts the source. "xy" is refused whole in the
  // next call, while the single "x" after it makes 7 characters and a NUL, filling the 8 bytes
  // exactly.
  EXPECT_STREQ(rt_strprez(buffer, 8, "abc"), "abcdef");
  EXPECT_STREQ(rt_strprez(buffer, 8, "xy"), "abcdef");  // 6 + 2 is not below 8
  EXPECT_STREQ(rt_strprez(buffer, 8, "x"), "xabcdef");

  char moved[6] = "ab";
  // The arguments are source, destination, element count and element size. 3 times 2 is 6 bytes:
  // the five letters and the NUL, which fill moved exactly.
  EXPECT_EQ(rt_copyX("hello", moved, 3, 2), moved);
  EXPECT_EQ(Bytes(moved, 6), Bytes("hello", 6));
}

TEST_F(StringTest, WideCopyAndAppend) {
  // The sizes given to rt_wstrcpyz and rt_wstrcatz are in 16-bit units: 6 units hold "abcde" and
  // the zero, so "fg" is dropped. rt_str2wstr and rt_str2wstrBOM below take bytes instead.
  uint16_t d[6];
  rt_wstrcpyz(d, 6, W(u"ab").data());
  rt_wstrcatz(d, 6, W(u"cdefg").data());
  EXPECT_EQ(rt_wstrcmp(d, W(u"abcde").data()), 0);
  uint16_t full[2] = {'a', 'b'};
  EXPECT_EQ(FailureOf([&] { rt_wstrcatz(full, 2, W(u"x").data()); }), "invalid wstrlen");
  EXPECT_EQ(FailureOf([&] { rt_wstrcatz(nullptr, 2, W(u"x").data()); }), "assert: d && s");

  // Widening and its BOM form.
  uint16_t w[4];
  // 8 bytes are 4 units, so three characters and the zero fit and the 'z' is lost. The byte 0xE9
  // must widen to 0x00E9; a sign-extended char would give 0xFFE9.
  EXPECT_EQ(rt_str2wstr(w, sizeof w, "\xE9xyz"), 3);
  EXPECT_EQ(w[0], 0xE9);
  EXPECT_EQ(w[3], 0);
  // The returned 3 counts the mark as a unit: mark, 'a', 'b', with the zero in the fourth place.
  EXPECT_EQ(rt_str2wstrBOM(w, sizeof w, "ab"), 3);
  EXPECT_EQ(rt_hasBOM(w), -1);
  EXPECT_EQ(w[1], 'a');
  EXPECT_EQ(w[3], 0);
  EXPECT_EQ(FailureOf([&] { rt_str2wstrBOM(w, 1, "a"); }), "assert: maxBYTES >= sizeof(short)");
}

TEST_F(StringTest, UstringCopiesFollowTheBom) {
  // A native 16-bit ustring: BOM, 'h', 'i', terminator.
  alignas(2) char wide[8];
  // The 8 bytes are filled exactly by four units. The char arrays are aligned to 2 because they
  // are also accessed as uint16_t.
  rt_str2wstrBOM(reinterpret_cast<uint16_t*>(wide), sizeof wide, "hi");
  alignas(2) char d[16];
  rt_ustrcpyz(d, sizeof d, wide);
  // The length is 3 because the mark counts as a unit like 'h' and 'i'.
  EXPECT_EQ(rt_wstrlen(reinterpret_cast<uint16_t*>(d)), 3);
  EXPECT_EQ(Bytes(d, 8), Bytes(wide, 8));
  // d still holds the 16-bit text here. The form of the source decides how to copy, not what the
  // destination held before.
  rt_ustrcpyz(d, sizeof d, "plain");
  EXPECT_STREQ(d, "plain");

  // The copy belongs to the caller and is released with rt_free.
  char* copy = rt_ustrdup(wide);
  EXPECT_EQ(Bytes(copy, 8), Bytes(wide, 8));
  rt_free(copy);

  // rt_strdup ends in NUL bytes up to an even size: readable as units.
  char* s = rt_strdup("abc");
  EXPECT_STREQ(s, "abc");
  // Seen as units, "abc" is "ab", "c" with a NUL, and then one whole zero unit, which makes 6
  // bytes. An even length such as "ab" needs only two NULs, 4 bytes in all.
  EXPECT_EQ(Bytes(s, 6), Bytes("abc\0\0\0", 6));
  rt_free(s);
  char* t = rt_strdup("ab");
  EXPECT_EQ(Bytes(t, 4), Bytes("ab\0\0", 4));
  rt_free(t);
  EXPECT_EQ(rt_strdup(nullptr), nullptr);
}

// ----- lengths and searches ---------------------------------------------------------

TEST_F(StringTest, Lengths) {
  // With no NUL among the first 4 bytes the limit itself is returned. The checked form below
  // treats the same situation as a failure.
  EXPECT_EQ(rt_strnlen("abcdef", 4), 4);
  EXPECT_EQ(rt_strnlen("ab", 4), 2);
  // The NUL must lie inside the limit: for "ab" it is at index 2, below 3, but for "abc" it is at
  // index 3 and the call fails.
  EXPECT_EQ(rt_strlenchecked("ab", 3), 2);
  EXPECT_EQ(FailureOf([] { rt_strlenchecked("abc", 3); }), "assert: s < maxD");
  EXPECT_EQ(FailureOf([] { rt_strnlen("abc", 0); }), "assert: d && maxD");
  // A null pointer and a zero limit share one assert, while a negative limit is reported
  // separately as SIZE_TOO_BIG.
  EXPECT_EQ(FailureOf([] { rt_strnlen(nullptr, 3); }), "assert: d && maxD");
  EXPECT_EQ(FailureOf([] { rt_strnlen("abc", -3); }), "SIZE_TOO_BIG");

  auto w = W(u"abcab");
  EXPECT_EQ(rt_wstrlen(w.data()), 5);
  EXPECT_EQ(rt_wstrnlen(w.data(), 3), 3);
  EXPECT_EQ(rt_wstrlenchecked(w.data(), 6), 5);
  EXPECT_EQ(FailureOf([&] { rt_wstrlenchecked(w.data(), 5); }), "invalid wstrlen");
  EXPECT_EQ(FailureOf([] { rt_wstrlen(nullptr); }), "assert: sp");
  EXPECT_EQ(rt_wstrchr(w.data(), 'b'), w.data() + 1);
  EXPECT_EQ(rt_wstrrchr(w.data(), 'b'), w.data() + 4);
  EXPECT_EQ(rt_wstrchr(w.data(), 'z'), nullptr);
  // Searching for 0 finds nothing, unlike strchr, which would return the address of the
  // terminator.
  EXPECT_EQ(rt_wstrchr(w.data(), 0), nullptr);
  EXPECT_EQ(rt_wstrrchr(w.data(), 0), nullptr);

  EXPECT_EQ(rt_countchar("a,b,,c", ','), 3);
  EXPECT_EQ(FailureOf([] { rt_countchar(nullptr, ','); }), "assert: buf");
}

TEST_F(StringTest, MemorySearches) {
  // The array has no terminator at its end and a NUL in the middle, so only the lengths passed in
  // can bound these searches.
  const char hay[] = {'a', 'b', 0, 'c', 'a', 'b', 'x'};
  EXPECT_EQ(rt_memmem(hay, 7, "ab", 2), hay);
  EXPECT_EQ(rt_memmem(hay, 7, "\0c", 2), hay + 2);  // the haystack may hold NULs
  EXPECT_EQ(rt_memmem(hay, 2, "abc", 3), nullptr);
  EXPECT_EQ(rt_memmem(hay, 7, "zz", 2), nullptr);
  // The needle is a C string here. "ab" occurs at 0 and 4: rt_memstr reports the first place and
  // rt_memrstr the last.
  EXPECT_EQ(rt_memstr(hay, 7, "ab"), hay);
  EXPECT_EQ(rt_memrstr(hay, 7, "ab"), hay + 4);
  // "abx" starts at 4 and needs index 6, which lies outside a length of 6 even though the 'x' is
  // there in the array. One more byte of length finds it.
  EXPECT_EQ(rt_memrstr(hay, 6, "abx"), nullptr);
  EXPECT_EQ(rt_memrstr(hay, 7, "abx"), hay + 4);
  EXPECT_EQ(FailureOf([&] { rt_memmem(hay, -1, "a", 1); }), "SIZE_TOO_BIG");
}

// ----- comparison -------------------------------------------------------------------

TEST_F(StringTest, Comparisons) {
  EXPECT_EQ(rt_stricmp("Hello", "hELLO"), 0);
  // The result is the difference of the upper-cased bytes, not just a sign. In the next line the
  // shorter text contributes its NUL, giving 0 - 'C' = -67; folding to lower case would give -99.
  EXPECT_EQ(rt_stricmp("abc", "abd"), 'C' - 'D');
  EXPECT_EQ(rt_stricmp("ab", "abc"), -'C');
  EXPECT_GT(rt_stricmp("\xE9", "a"), 0);  // high bytes compare as unsigned
  EXPECT_EQ(rt_stricmp("\xE9", "\xC9"), 0xE9 - 0xC9);  // only ASCII letters fold
  // The first three letters match without regard to case, and the limit stops the comparison
  // before 'X' meets 'y'.
  EXPECT_EQ(rt_strnicmp("abcX", "ABCy", 3), 0);
  EXPECT_NE(rt_strnicmp("abcX", "ABCy", 4), 0);

  auto a = W(u"abc"), b = W(u"abd"), upper = W(u"ABC");
  // The 16-bit comparisons return exactly -1, 0 or 1, where the 8-bit ones above return a
  // difference.
  EXPECT_EQ(rt_wstrcmp(a.data(), b.data()), -1);
  EXPECT_EQ(rt_wstrcmp(b.data(), a.data()), 1);
  EXPECT_EQ(rt_wstrcmp(a.data(), a.data()), 0);
  EXPECT_EQ(rt_wstricmp(a.data(), upper.data()), 0);
  EXPECT_EQ(rt_wstricmp(a.data(), b.data()), -1);

  alignas(2) char wa[10], wb[10];
  rt_str2wstrBOM(reinterpret_cast<uint16_t*>(wa), sizeof wa, "Path");
  rt_str2wstrBOM(reinterpret_cast<uint16_t*>(wb), sizeof wb, "PATH");
  EXPECT_EQ(rt_ustrcmp("x", "x"), 0);
  // Both texts begin with the 16-bit mark and are compared as units. They differ only in case, so
  // only the folding form calls them equal.
  EXPECT_NE(rt_ustrcmp(wa, wb), 0);
  EXPECT_EQ(rt_ustricmp(wa, wb), 0);
  EXPECT_EQ(rt_ustrcmp(wa, "Path"), 1);  // 16-bit against 8-bit never matches
  EXPECT_EQ(rt_ustricmp("path", "PATH"), 0);

  const char* keys[] = {"alpha", "beta", nullptr, "delta", "beta"};
  // "beta" stands at 1 and 4 and the first is reported. The null entry at 2 is passed over, so
  // "delta" at 3 is found when the count reaches it.
  EXPECT_EQ(rt_findkey("beta", keys, 5), 1);
  EXPECT_EQ(rt_findkey("delta", keys, 5), 3);
  EXPECT_EQ(rt_findkey("delta", keys, 3), -1);
  // The table must stay in byte order: 'A' is 65 and 'a' is 97, so "Apple" comes before "apple",
  // and the lookup tells them apart. Each index is tried, both ends included; a missing key or a
  // count of 0 gives -1.
  const char* sorted[] = {"Apple", "apple", "banana", "cherry", "date"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rt_bfindkey(sorted[i], sorted, 5), i);
  EXPECT_EQ(rt_bfindkey("blueberry", sorted, 5), -1);
  EXPECT_EQ(rt_bfindkey("apple", sorted, 0), -1);
}

// ----- white space and editing ------------------------------------------------------

TEST_F(StringTest, StripAndWhiteSpace) {
  // White here includes control bytes such as 0x01, not just the usual blanks, but 0xA0 stays
  // because high bytes do not count as white.
  struct Case {
    const char* text;
    const char* stripped;
  } cases[] = {{"  a b  ", "a b"}, {"   ", ""}, {"", ""}, {"\t\r\nx\x01", "x"}, {"\xA0y\xA0", "\xA0y\xA0"}};
  for (const Case& c : cases) {
    // Works on a copy because the trailing blanks are cut by ending the text in place, and a
    // literal may not be written to.
    std::string s = c.text;
    char* r = rt_strip(s.data());
    EXPECT_STREQ(r, c.stripped) << '"' << c.text << '"';
    if (c.stripped[0] == 0) {
      // For a text with nothing left the result is the start of the buffer, not the place where
      // the leading blanks end.
      EXPECT_EQ(r, s.data());
    }
  }
  char text[] = "ab cd";
  EXPECT_EQ(rt_firstwhite(text), text + 2);
  // From text + 3 only "cd" remains, so there is no blank to find and the result is null, not the
  // address of the terminator.
  EXPECT_EQ(rt_firstwhite(text + 3), nullptr);
  char blank[] = "  z ";
  EXPECT_EQ(rt_firstnonwhite(blank), blank + 2);
  EXPECT_EQ(rt_lastnonwhite(blank), blank + 2);
  EXPECT_EQ(rt_firstnonwhite(blank + 3), nullptr);
  EXPECT_EQ(FailureOf([] { rt_firstwhite(nullptr); }), "assert: s");
  EXPECT_EQ(FailureOf([] { rt_firstnonwhite(nullptr); }), "assert: p");
}

TEST_F(StringTest, InPlaceEditing) {
  // 0xC9 must survive both calls, since only ASCII letters change case. The second call works on
  // the result of the first.
  char a[] = "Hello, World \xC9";
  EXPECT_STREQ(rt_strupper(a), "HELLO, WORLD \xC9");
  EXPECT_STREQ(rt_strlower(a), "hello, world \xC9");
  char b[] = "a-b--c";
  // The result is the number of characters removed, not the new length; both happen to be 3 here.
  // The next case tells them apart: four brackets go and two letters stay.
  EXPECT_EQ(rt_dropchr(b, '-'), 3);
  EXPECT_STREQ(b, "abc");
  char c[] = "(a)(b)";
  EXPECT_EQ(rt_dropset(c, "()"), 4);
  EXPECT_STREQ(c, "ab");
  char d[] = " a\tb\fc\rd\ne\vf ";
  // Two spaces, a tab, a form feed, a CR and an LF are removed, which makes 6. The vertical tab is
  // kept.
  EXPECT_EQ(rt_whitewash(d), 6);
  EXPECT_STREQ(d, "abcde\vf");
  char e[] = "a.b.c";
  EXPECT_EQ(rt_replchr(e, '.', ','), 2);
  EXPECT_STREQ(e, "a,b,c");
}

// ----- numbers and text -------------------------------------------------------------

TEST_F(StringTest, IntegerToText) {
  char buffer[32];
  EXPECT_STREQ(rt_int2str(-42, buffer, sizeof buffer), "-42");
  EXPECT_STREQ(rt_int2hex(0xBEEF, buffer, sizeof buffer), "beef");
  EXPECT_STREQ(rt_int2oct(8, buffer, sizeof buffer), "10");
  // The lowest value has no positive counterpart in its own type, so a conversion that simply
  // negates and then writes digits would break here.
  EXPECT_STREQ(rt_long2str(LONG_MIN, buffer, sizeof buffer), "-9223372036854775808");
  EXPECT_STREQ(rt_int642str(INT64_MAX, buffer, sizeof buffer), "9223372036854775807");
  EXPECT_STREQ(rt_size_t2str(123, buffer, sizeof buffer), "123");
  // A size of 4 leaves the leading three digits and the terminator. The result is the buffer as
  // usual, so the cut is not signalled and callers must give enough room.
  EXPECT_STREQ(rt_int2str(123456, buffer, 4), "123");
}

TEST_F(StringTest, TextToIntegersSaturateAndNeverOverflow) {
  // ok says that digits were found, not that the number fitted: 2147483648 returns 1 and gives
  // INT32_MAX in 32 bits, but its true value in 64. Trailing text is ignored, and a sign must be
  // followed directly by a digit, so "+ 5" fails. The i64 column also serves rt_str2long, which
  // takes long to be 64 bits wide.
  struct Case {
    const char* text;
    int ok;
    int32_t i32;
    int64_t i64;
  } cases[] = {
      {"42", 1, 42, 42},
      {"  +17xyz", 1, 17, 17},
      {"\n\t-5", 1, -5, -5},
      {"2147483647", 1, INT32_MAX, 2147483647},
      {"2147483648", 1, INT32_MAX, 2147483648LL},
      {"-2147483648", 1, INT32_MIN, -2147483648LL},
      {"-2147483649", 1, INT32_MIN, -2147483649LL},
      {"9223372036854775807", 1, INT32_MAX, INT64_MAX},
      {"9223372036854775808", 1, INT32_MAX, INT64_MAX},
      {"-9223372036854775808", 1, INT32_MIN, INT64_MIN},
      {"-99999999999999999999999999999999999999", 1, INT32_MIN, INT64_MIN},
      {"00000000000000000000000000000000000012", 1, 12, 12},
      {"abc", 0, 0, 0},
      {"-", 0, 0, 0},
      {"", 0, 0, 0},
      {"+ 5", 0, 0, 0},
  };
  for (const Case& c : cases) {
    // -77 is a marker that no row expects: after a failed conversion the output must still hold
    // it.
    int32_t i = -77;
    int64_t l = -77;
    long lg = -77;
    EXPECT_EQ(rt_str2int(c.text, &i), c.ok) << c.text;
    EXPECT_EQ(rt_str2int64(c.text, &l), c.ok) << c.text;
    EXPECT_EQ(rt_str2long(c.text, &lg), c.ok) << c.text;
    EXPECT_EQ(i, c.ok ? c.i32 : -77) << c.text;
    EXPECT_EQ(l, c.ok ? c.i64 : -77) << c.text;
    EXPECT_EQ(lg, c.ok ? c.i64 : -77) << c.text;
  }
  int64_t sz;
  EXPECT_EQ(rt_str2size_t("4096", &sz), 1);
  EXPECT_EQ(sz, 4096);

  unsigned long ul;
  // Three ways to the same value: the first is the largest number that fits, the second is one
  // more and is clamped, and "-1" wraps round as it does with strtoul.
  EXPECT_EQ(rt_str2ul("18446744073709551615", &ul), 1);
  EXPECT_EQ(ul, ULONG_MAX);
  EXPECT_EQ(rt_str2ul("18446744073709551616", &ul), 1);
  EXPECT_EQ(ul, ULONG_MAX);
  EXPECT_EQ(rt_str2ul("-1", &ul), 1);
  EXPECT_EQ(ul, ULONG_MAX);
  uint16_t us;
  // The 16-bit form keeps the low bits and does not clamp: 70000 - 65536 = 4464.
  EXPECT_EQ(rt_str2us("70000", &us), 1);
  EXPECT_EQ(us, 70000 & 0xFFFF);
}

TEST_F(StringTest, HexTextToIntegers) {
  // The prefix is optional and may be in either case, but a digit must follow it, so "0x" fails. A
  // repeated prefix is accepted: "0x0x10" gives 16. Eighteen f digits are 72 bits, too wide for
  // the type, and are clamped.
  struct Case {
    const char* text;
    int ok;
    unsigned long value;
  } cases[] = {
      {"0x1F", 1, 0x1F},   {"1f", 1, 0x1F},     {"0X1f", 1, 0x1F}, {"  ff", 1, 0xFF},
      {"0xg", 0, 0},       {"0x", 0, 0},        {"zz", 0, 0},      {"0x0x10", 1, 0x10},
      {"ffffffffffffffffff", 1, ULONG_MAX},     {"0", 1, 0},
  };
  for (const Case& c : cases) {
    unsigned long v = 77;
    EXPECT_EQ(rt_hexstr2ul(c.text, &v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 77) << c.text;
  }
  uint16_t us;
  EXPECT_EQ(rt_hexstr2us("0x12345", &us), 1);
  EXPECT_EQ(us, 0x2345);
}

TEST_F(StringTest, TextToDouble) {
  // A value too large is a failure here, not a clamped success as for integers, while one too
  // small, such as 1e-400, succeeds as 0. The words "inf" and "nan" are not accepted.
  struct Case {
    const char* text;
    int ok;
    double value;
  } cases[] = {
      {"0.1", 1, 0.1},
      {"  -2.5e-3x", 1, -0.0025},
      {"+.5", 1, 0.5},
      {"5.", 1, 5.0},
      {"1e5", 1, 1e5},
      {"1E+2", 1, 100.0},
      {"3e", 1, 3.0},   // an exponent without digits is not part of the number
      {"0x10", 1, 0.0}, // no hexadecimal forms: the number is the 0
      {"9007199254740993", 1, 9007199254740992.0},  // ties round to even
      {"2.2250738585072011e-308", 1, 2.2250738585072011e-308},
      {"1.7976931348623157e308", 1, DBL_MAX},
      {"1e-400", 1, 0.0},
      {"1e400", 0, 0},
      {"-1e400", 0, 0},
      {"inf", 0, 0},
      {"nan", 0, 0},
      {".", 0, 0},
      {"-", 0, 0},
      {"e5", 0, 0},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    // The marker shows that a failed conversion leaves the output alone.
    double v = -77.0;
    EXPECT_EQ(rt_str2double(c.text, &v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : -77.0) << c.text;
  }
  // A long digit string is still rounded correctly.
  std::string longText = "0." + std::string(400, '0') + "1e401";
  // 400 zeros put the 1 in decimal place 401, and e401 moves it back to exactly 1. A parser that
  // stopped after a fixed number of digits would see only zeros.
  double v = 0;
  EXPECT_EQ(rt_str2double(longText.c_str(), &v), 1);
  EXPECT_EQ(v, 1.0);
}

// Switches LC_NUMERIC to a locale with a decimal comma while alive: an
// installed one, or one compiled into a scratch directory when the locale
// sources are present.
class CommaLocale {
 public:
  CommaLocale() {
    const char* previous = setlocale(LC_NUMERIC, nullptr);
    // The name is copied because later setlocale calls may overwrite the string that the pointer
    // refers to.
    saved_ = previous ? previous : "C";
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
      if (setlocale(LC_NUMERIC, name) != nullptr) return;
    // The scratch directory is made only when no installed locale could be selected. Each early
    // return from here on leaves the locale as it was, so Active() reports false.
    dir_.emplace("rt_locale");
    if (!dir_->ok()) return;
    const std::string command =
        "localedef -i de_DE -f UTF-8 " + (*dir_ / "de_DE.UTF-8") + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return;
    // LOCPATH has to be set before the setlocale call below, because that is where the C library
    // looks for the compiled files. The result of that call is not tested, since Active() checks
    // what really took effect.
    setenv("LOCPATH", dir_->path().c_str(), 1);
    setlocale(LC_NUMERIC, "de_DE.UTF-8");
  }
  ~CommaLocale() {
    // The old locale comes back before LOCPATH goes. The scratch directory outlives both steps,
    // because members are destroyed after the destructor body.
    setlocale(LC_NUMERIC, saved_.c_str());
    if (dir_ && dir_->ok()) unsetenv("LOCPATH");
  }
  // Asks the C library for its decimal point instead of remembering which call succeeded, so it
  // answers correctly for every path through the constructor.
  bool Active() const { return localeconv()->decimal_point[0] == ','; }

 private:
  std::string saved_;
  std::optional<testing_support::TempDir> dir_;  // the compiled locale, when one was needed
};

TEST_F(StringTest, NumbersIgnoreTheLocale) {
  CommaLocale comma;
  // A machine without such a locale skips the test instead of failing it. The skip returns from
  // the test body, so comma is still destroyed.
  if (!comma.Active()) GTEST_SKIP() << "no locale with a decimal comma available";
  ASSERT_EQ(strtod("2.75", nullptr), 2.0);  // the C library now stops at the '.'
  double v = 0;
  EXPECT_EQ(rt_str2double("2.75", &v), 1);
  EXPECT_EQ(v, 2.75);
  // The comma is not a decimal point even in this locale: parsing stops there and reports success
  // with 2.
  EXPECT_EQ(rt_str2double("2,75", &v), 1);
  EXPECT_EQ(v, 2.0);
  char buffer[32];
  EXPECT_STREQ(rt_double2str(4, buffer, sizeof buffer, 2.75), "2.75");
}

TEST_F(StringTest, RealToText) {
  // decimals is an upper limit, as trailing zeros are dropped: 2.5 with 4 stays "2.5". Halves go
  // up, so 2.5 with 0 gives "3", where printf would round to the even "2". A count of -1 acts like
  // 0. A tiny negative value keeps its sign as "-0", but -0.0, which is not below zero, gives "0".
  struct Case {
    int decimals;
    double value;
    const char* expected;
  } cases[] = {
      {4, 3.14159, "3.1416"},
      {4, 2.5, "2.5"},
      {4, 1.0, "1"},
      {4, 1e12, "1000000000000.000000"},
      {4, -1e12, "-1000000000000.000000"},
      {4, -0.00001, "-0"},
      {4, -0.0, "0"},
      {4, 0.00005, "0.0001"},  // halves round up
      {4, 0.99999, "1"},
      {4, -12.3, "-12.3"},
      {4, 0.0102, "0.0102"},
      {4, 999999999.0, "999999999"},
      {4, 999999999.5, "999999999.500000"},  // above the limit: "%g" form
      {0, 2.5, "3"},
      {0, 2.4, "2"},
      {2, 0.125, "0.13"},
      {-1, 1.75, "2"},
      {40, 0.5, "0.5"},
      {4, INFINITY, "inf"},
      {4, -INFINITY, "-inf"},
      {4, NAN, "nan"},
  };
  for (const Case& c : cases) {
    char buffer[64];
    EXPECT_STREQ(rt_double2str(c.decimals, buffer, sizeof buffer, c.value), c.expected)
        << c.value << " with " << c.decimals;
  }
}

TEST_F(StringTest, RealToTextStaysWithinSize) {
  char buffer[8];
  memset(buffer, '#', sizeof buffer);
  // Size 4 holds "-3." and the NUL. The cut falls wherever the room ends, even right after the
  // point, and the filler at index 4 must survive.
  rt_double2str(4, buffer, 4, -3.14159);
  EXPECT_STREQ(buffer, "-3.");
  EXPECT_EQ(buffer[4], '#');
  // The long form is bounded in the same way: four digits of 1000000000000 and the NUL.
  rt_double2str(4, buffer, 5, 1e12);
  EXPECT_STREQ(buffer, "1000");
}

// ----- multiplication with overflow tests -------------------------------------------

TEST_F(StringTest, SafeMultiplication) {
  uint32_t u32 = 7;
  // 65536 * 65535 is 4294901760 and fits in 32 bits; one more in the second factor makes 2^32,
  // which does not.
  EXPECT_EQ(safe_umul32(65536, 65535, &u32), 1);
  EXPECT_EQ(u32, 65536u * 65535u);
  // Reset so that the failing call below can be seen to leave the output untouched.
  u32 = 7;
  EXPECT_EQ(safe_umul32(65536, 65536, &u32), 0);
  EXPECT_EQ(u32, 7u);

  int32_t i32 = 7;
  // The product is -2^31, the lowest 32-bit value. The same factors with a positive sign give
  // 2^31, one above the highest, so the range has to be tested by sign.
  EXPECT_EQ(safe_mul32(-65536, 32768, &i32), 1);
  EXPECT_EQ(i32, INT32_MIN);
  EXPECT_EQ(safe_mul32(65536, 32768, &i32), 0);
  // Still the value of the earlier success, because the failed call stored nothing.
  EXPECT_EQ(i32, INT32_MIN);
  EXPECT_EQ(safe_mul32(-1, INT32_MIN, &i32), 0);

  uint64_t u64 = 7;
  EXPECT_EQ(safe_umul64(UINT64_MAX, 1, &u64), 1);
  EXPECT_EQ(safe_umul64(1ull << 32, 1ull << 32, &u64), 0);
  EXPECT_EQ(u64, UINT64_MAX);

  int64_t i64 = 7;
  EXPECT_EQ(safe_mul64(-1, INT64_MIN, &i64), 0);
  EXPECT_EQ(i64, 7);
  // -3 times 2^61 is about -6.9e18, inside the limit of about -9.2e18.
  EXPECT_EQ(safe_mul64(-3, 1ll << 61, &i64), 1);
  EXPECT_EQ(i64, -3 * (1ll << 61));

  // The checked forms return the product and raise a failure instead of a flag. 46341 * 46340 is
  // 2147441940, just inside the range, while 46341 squared is 2147488281, which is 4634 too many.
  EXPECT_EQ(checked_mul32(-46341, 46340), -46341 * 46340);
  EXPECT_EQ(checked_mul64(1ll << 31, 1ll << 31), 1ll << 62);
  EXPECT_EQ(FailureOf([] { checked_mul32(46341, 46341); }), "mul32 overflow");
  EXPECT_EQ(FailureOf([] { checked_mul64(INT64_MIN, -1); }), "mul64 overflow");
}

// ----- UTF-8 ------------------------------------------------------------------------

TEST_F(StringTest, Utf8Decoding) {
  // code is what utf8_next stores, even when it returns null. For the bytes E2 82 the lead gives 2
  // and the next byte gives 2, so the partial value is 2 * 64 + 2 = 0x82. length is the number of
  // bytes consumed and is used only for valid rows.
  struct Case {
    const char* bytes;
    bool valid;
    int32_t code;
    int length;
  } cases[] = {
      {"A", true, 'A', 1},
      {"\xC3\xA9", true, 0xE9, 2},
      {"\xE2\x82\xAC", true, 0x20AC, 3},
      {"\xF0\x9F\x98\x80", true, 0x1F600, 4},
      {"\xC3", false, 3, 0},            // NUL inside: partial value
      {"\xE2\x82", false, 0x82, 0},
      {"\x80", false, 0x80, 0},         // continuation byte as lead
      {"\xF8\x80\x80\x80\x80", false, 0xF8, 0},
      {"\xC3\x41", false, (3 << 6) | 1, 0},  // bad continuation still contributes
      {"\xED\xA0\x80", true, 0xD800, 3},     // surrogates are not rejected
      {"\xC0\x80", true, 0, 2},              // nor overlong forms
  };
  for (const Case& c : cases) {
    // Starts at -1 so that a decoder storing nothing on failure would be noticed.
    int32_t code = -1;
    const char* next = utf8_next(c.bytes, &code);
    EXPECT_EQ(next != nullptr, c.valid) << std::hex << static_cast<int>(static_cast<uint8_t>(c.bytes[0]));
    EXPECT_EQ(code, c.code);
    if (c.valid) {
      EXPECT_EQ(next - c.bytes, c.length);
      EXPECT_EQ(utf8_codeValue(c.bytes), c.code);
    } else {
      // utf8_codeValue hides the partial value and returns 0. The valid form C0 80 also decodes to
      // 0, so a 0 alone does not prove an error.
      EXPECT_EQ(utf8_codeValue(c.bytes), 0);
    }
  }
  const char* text = "a\xC3\xA9";
  const char* p = text;
  // Each call moves p past the sequence it read, one byte for 'a' and two for the next, which ends
  // at text + 3.
  EXPECT_EQ(utf8_nextCode(&p), 'a');
  EXPECT_EQ(utf8_nextCode(&p), 0xE9);
  EXPECT_EQ(p, text + 3);
  const char* bad = "\x80";
  EXPECT_EQ(utf8_nextCode(&bad), 0);
  // A bad sequence sets the pointer to null, so a reading loop must test the pointer before it
  // goes on.
  EXPECT_EQ(bad, nullptr);

  // The rows sit at both ends of each range of lead bytes. A continuation byte gives -1, and 0xF8
  // and above give 0, so a caller must not use the result as a step without checking it.
  struct Lead {
    uint8_t byte;
    int length;
  } leads[] = {{0x00, 1}, {0x7F, 1}, {0x80, -1}, {0xBF, -1}, {0xC0, 2},
               {0xDF, 2}, {0xE0, 3}, {0xEF, 3},  {0xF0, 4},  {0xF7, 4}, {0xF8, 0}, {0xFF, 0}};
  for (const Lead& l : leads) EXPECT_EQ(utf8_codeLengthV(l.byte), l.length) << int(l.byte);
}

TEST_F(StringTest, Utf8Encoding) {
  // n is 0 for codes that are refused. Surrogates are refused here although the decoder accepts
  // them, and the upper limit is what four bytes can carry, 0x1FFFFF, not the Unicode limit
  // 0x10FFFF.
  struct Case {
    int32_t code;
    const char* bytes;
    int n;
  } cases[] = {{0x41, "A", 1},
               {0xE9, "\xC3\xA9", 2},
               {0x7FF, "\xDF\xBF", 2},
               {0x20AC, "\xE2\x82\xAC", 3},
               {0xFFFF, "\xEF\xBF\xBF", 3},
               {0x1F600, "\xF0\x9F\x98\x80", 4},
               {0x1FFFFF, "\xF7\xBF\xBF\xBF", 4},
               {0xD800, "", 0},
               {0xDFFF, "", 0},
               {0x200000, "", 0},
               {-1, "", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_nBytesForCode(c.code), c.n) << std::hex << c.code;
    char out[8];
    memset(out, '#', sizeof out);
    char* end = utf8_putCode(out, out + sizeof out, c.code);
    if (c.n == 0) {
      EXPECT_EQ(end, nullptr);
      // A refused code must not leave part of a sequence behind.
      EXPECT_EQ(out[0], '#');
    } else {
      ASSERT_EQ(end, out + c.n);
      EXPECT_EQ(Bytes(out, c.n), c.bytes);
    }
  }
  // One byte to spare for a terminator is required.
  char two[2];
  EXPECT_EQ(utf8_putCode(two, two + 2, 0xE9), nullptr);
  char three[3];
  EXPECT_EQ(utf8_putCode(three, three + 3, 0xE9), three + 2);
}

// ----- UTF-16 -----------------------------------------------------------------------

TEST_F(StringTest, Utf16Units) {
  uint16_t pair[] = {0xD83D, 0xDE00};
  uint16_t broken[] = {0xD83D, 0x0041};
  uint16_t low[] = {0xDE00, 0};
  uint16_t plain[] = {0x00E9, 0};
  // 0xD83D - 0xD800 is 0x3D and 0xDE00 - 0xDC00 is 0x200, so the code is 0x10000 + 0x3D * 0x400 +
  // 0x200 = 0x1F600.
  EXPECT_EQ(utf16_codeValue(pair), 0x1F600);
  EXPECT_EQ(utf16_codeValue(broken), 0);
  // A lone low surrogate comes back negated and its length is -1, while a high one without its
  // partner gives 0, so the two errors can be told apart.
  EXPECT_EQ(utf16_codeValue(low), -0xDE00);
  EXPECT_EQ(utf16_codeValue(plain), 0xE9);
  EXPECT_EQ(utf16_codeLength(pair), 2);
  EXPECT_EQ(utf16_codeLength(low), -1);
  EXPECT_EQ(utf16_codeLength(plain), 1);
  // Big-endian units read as bytes.
  const unsigned char be[] = {0xD8, 0x3D, 0xDE, 0x00};
  EXPECT_EQ(utf16_codeLengthFromSwapped(reinterpret_cast<const uint16_t*>(be)), 2);
  EXPECT_EQ(utf16_codeValueFromSwapped(reinterpret_cast<const uint16_t*>(be)), 0x1F600);

  struct Shorts {
    int32_t code;
    int n;
  } shorts[] = {{0, 1}, {0xD7FF, 1}, {0xD800, 0}, {0xDFFF, 0}, {0xFFFF, 1},
                {0x10000, 2}, {0x10FFFF, 2}, {0x110000, 0}, {-5, 0}};
  // The limit is 0x10FFFF, the most a surrogate pair can carry, so it is lower than that of the
  // UTF-8 encoder.
  for (const Shorts& s : shorts) EXPECT_EQ(utf16_nShortsForCode(s.code), s.n) << std::hex << s.code;

  uint16_t out[3];
  // Three units are the least that works for a pair: two for the code and one to spare.
  EXPECT_EQ(utf16_putCode(out, out + 3, 0x1F600), out + 2);
  EXPECT_EQ(out[0], 0xD83D);
  EXPECT_EQ(out[1], 0xDE00);
  EXPECT_EQ(utf16_putCode(out, out + 2, 0x1F600), nullptr);  // no unit to spare
  EXPECT_EQ(utf16_putCode(out, out + 2, 'A'), out + 1);
  EXPECT_EQ(utf16_putCode(out, out + 3, 0xDC00), nullptr);

  uint16_t text[] = {0xDC00, 0xDC01, 'A', 0xD83D, 0xDE00, 0xD83D};
  int32_t code = 0;
  // The two low surrogates at 0 and 1 are passed over, 'A' is read at 2, and the result points at
  // 3.
  const uint16_t* p = utf16_getCode(text, text + 6, &code);
  EXPECT_EQ(p, text + 3);  // lone low surrogates are skipped
  EXPECT_EQ(code, 'A');
  p = utf16_getCode(p, text + 6, &code);
  EXPECT_EQ(p, text + 5);
  EXPECT_EQ(code, 0x1F600);
  // The last unit is a high surrogate and its partner would be at text + 6, the end, so nothing
  // may be read there.
  EXPECT_EQ(utf16_getCode(p, text + 6, &code), nullptr);  // pair cut by the end
}

TEST_F(StringTest, ByteOrderMarks) {
  unsigned char le[] = {0xFF, 0xFE, 'a', 0};
  unsigned char be[] = {0xFE, 0xFF, 0, 'a'};
  EXPECT_EQ(rt_hasBOM(le), -1);
  EXPECT_EQ(rt_hasBOM(be), 1);
  EXPECT_EQ(rt_hasBOM("ab"), 0);
  // The test expects a little-endian host; the -1 results for marks written in native order rest
  // on the same thing.
  EXPECT_EQ(rt_nativeIsLSB(), 1);
  EXPECT_EQ(utf16_is_native(le, 4), 1);
  EXPECT_EQ(utf16_is_native(be, 4), 0);
  // The mark alone is not enough, as at least one byte must follow it. Data without a mark is a
  // failure too, not a 0.
  EXPECT_EQ(FailureOf([&] { utf16_is_native(le, 2); }), "assert: nBytes > 2");
  EXPECT_EQ(FailureOf([] { utf16_is_native("abcd", 4); }), "assert: bom");

  // An empty string in a one-byte block: only its first byte is read.
  Exact empty(std::string(1, '\0'));
  EXPECT_EQ(rt_hasBOM(empty.p), 0);
  EXPECT_EQ(rt_hasUtf8Bom(empty.p), 0);
  EXPECT_EQ(rt_hasUtf8Bom("\xEF\xBB\xBFx"), 1);
  EXPECT_EQ(rt_hasUtf8Bom("\xEF\xBBx"), 0);

  // The result is the byte order found on entry, 1 for big-endian and -1 for little-endian, so it
  // tells whether this call swapped. The mark is swapped along with the text, which is why a
  // second call changes nothing.
  EXPECT_EQ(utf16_to_native(be, 4), 1);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(be), 4), Bytes("\xFF\xFE" "a\0", 4));
  EXPECT_EQ(utf16_to_native(be, 4), -1);  // already native: unchanged
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(be), 4), Bytes("\xFF\xFE" "a\0", 4));
  // Here the target is big-endian, so the -1 found on entry means that the bytes were swapped.
  EXPECT_EQ(utf16_to_proper(le, 4), -1);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(le), 4), Bytes("\xFE\xFF\0a", 4));
  EXPECT_EQ(utf16_to_native(le, 1), 0);

  unsigned char odd[] = {1, 2, 3};
  // Only whole pairs are exchanged; the odd last byte keeps its place.
  utf16_swap(odd, 3);
  EXPECT_EQ(odd[0], 2);
  EXPECT_EQ(odd[1], 1);
  EXPECT_EQ(odd[2], 3);

  char mark[4];
  EXPECT_EQ(rt_makeBOM(mark), mark + 2);
  EXPECT_EQ(rt_hasBOM(mark), -1);
  EXPECT_EQ(rt_skipBOM(mark), mark + 2);
}

TEST_F(StringTest, Utf16ToUtf8) {
  // 'A', e-acute, euro, a lone low surrogate (dropped), U+1F600.
  const uint16_t units[] = {'A', 0xE9, 0x20AC, 0xDC00, 0xD83D, 0xDE00};
  const int64_t bytes = sizeof units;
  const std::string expected = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  // 1 + 2 + 3 + 4 bytes and the terminator make 11; the lone surrogate adds nothing.
  EXPECT_EQ(utf8_from_utf16_count(units, bytes), 11);
  // 11 bytes are five units and an odd byte. The high surrogate has lost its partner, leaving 1 +
  // 2 + 3 and the terminator, 7. With a single byte there is no unit at all and the count is 0,
  // without even a terminator.
  EXPECT_EQ(utf8_from_utf16_count(units, bytes + 1 - 2), 7);  // pair cut, odd byte ignored
  EXPECT_EQ(utf8_from_utf16_count(units, 1), 0);

  char out[32];
  EXPECT_EQ(utf8_from_utf16(units, bytes, out, sizeof out), 11);
  EXPECT_EQ(std::string(out), expected);

  // Cut output: -1, stopped after the last whole sequence, terminated.
  struct Cut {
    // size includes the NUL. With 3 bytes the two-byte letter after 'A' would leave no room for
    // it, so only "A" is kept; 4 is the first size that takes both. With 10 the last sequence
    // still lacks one byte.
    int64_t size;
    const char* text;
  } cuts[] = {{1, ""}, {2, "A"}, {3, "A"}, {4, "A\xC3\xA9"}, {7, "A\xC3\xA9\xE2\x82\xAC"}, {10, "A\xC3\xA9\xE2\x82\xAC"}};
  for (const Cut& c : cuts) {
    memset(out, '#', sizeof out);
    EXPECT_EQ(utf8_from_utf16(units, bytes, out, c.size), -1) << c.size;
    EXPECT_STREQ(out, c.text) << c.size;
    for (int64_t i = c.size; i < static_cast<int64_t>(sizeof out); ++i) ASSERT_EQ(out[i], '#');
  }
  // The size given by the count function is exactly enough, with the terminator included.
  EXPECT_EQ(utf8_from_utf16(units, bytes, out, 11), 11);

  // Big-endian units, and the BOM-driven forms.
  const unsigned char be[] = {0xFE, 0xFF, 0x00, 'h', 0x20, 0xAC};
  // Skips the mark by hand, as this form expects bare units. 'h' takes 1 byte, the euro sign 3 and
  // the terminator 1.
  EXPECT_EQ(utf8_from_swapped_utf16_count(be + 2, 4), 5);
  EXPECT_EQ(utf8_from_swapped_utf16(be + 2, 4, out, sizeof out), 5);
  EXPECT_STREQ(out, "h\xE2\x82\xAC");
  EXPECT_EQ(utf8_from_utf16_wbom_count(be, 6), 5);
  memset(out, '#', sizeof out);
  EXPECT_EQ(utf8_from_utf16_wbom(be, 6, out, sizeof out), 5);
  EXPECT_STREQ(out, "h\xE2\x82\xAC");
  const unsigned char le[] = {0xFF, 0xFE, 'h', 0x00, 0xAC, 0x20};
  EXPECT_EQ(utf8_from_utf16_wbom(le, 6, out, sizeof out), 5);
  EXPECT_STREQ(out, "h\xE2\x82\xAC");
  memset(out, '#', sizeof out);
  // Without a mark the byte order is unknown, so nothing is converted, but the output is still
  // ended as an empty string.
  EXPECT_EQ(utf8_from_utf16_wbom("h\0i\0", 4, out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(utf8_from_utf16_wbom_count("h\0i\0", 4), 0);
}

TEST_F(StringTest, Utf8ToUtf16) {
  const std::string text = "A\xC3\xA9\xF0\x9F\x98\x80";
  // The result is in bytes and leaves out the terminator, unlike utf8_from_utf16_count: 1 + 1 + 2
  // units are 8 bytes.
  EXPECT_EQ(utf16_from_utf8_count(text.data(), static_cast<int64_t>(text.size())), 8);

  uint16_t out[8];
  // A block of exactly the counted size takes the whole text.
  memset(out, 0xAB, sizeof out);
  EXPECT_EQ(utf16_from_utf8(text.data(), static_cast<int64_t>(text.size()), out, 8), 1);
  EXPECT_EQ(out[0], 'A');
  EXPECT_EQ(out[1], 0xE9);
  EXPECT_EQ(out[2], 0xD83D);
  EXPECT_EQ(out[3], 0xDE00);
  EXPECT_EQ(out[4], 0xABAB);  // no room for the terminator: none written
  // With room the terminator follows.
  EXPECT_EQ(utf16_from_utf8(text.data(), static_cast<int64_t>(text.size()), out, 10), 1);
  EXPECT_EQ(out[4], 0);
  // Too small: -1, whole codes only, then the terminator.
  memset(out, 0xAB, sizeof out);
  // 6 bytes are three units. After two codes one unit is left, too little for the pair, so it
  // takes the zero and no half pair is written.
  EXPECT_EQ(utf16_from_utf8(text.data(), static_cast<int64_t>(text.size()), out, 6), -1);
  EXPECT_EQ(out[0], 'A');
  EXPECT_EQ(out[1], 0xE9);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 0xABAB);

  // An invalid sequence ends the count; its value is still written.
  const std::string bad = "a\x80z";
  // Only the 'a' is counted, 2 bytes, yet the conversion below writes two units. For invalid text
  // the count is therefore not the amount written, and the output size must always be passed as
  // the real limit.
  EXPECT_EQ(utf16_from_utf8_count(bad.data(), 3), 2);
  EXPECT_EQ(utf16_from_utf8(bad.data(), 3, out, sizeof out), 1);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(out[1], 0x80);
  EXPECT_EQ(out[2], 0);

  // A sequence cut by the end of a block is never read past the block.
  Exact cut("ab\xE2\x82");
  // Only 'a' and 'b' count, 4 bytes. The cut sequence needs a third byte that lies outside the
  // block.
  EXPECT_EQ(utf16_from_utf8_count(cut.p, 4), 4);
  EXPECT_EQ(utf16_from_utf8(cut.p, 4, out, sizeof out), 1);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(out[1], 'b');
}

TEST_F(StringTest, Utf8Utf16RoundTrip) {
  std::string text;
  for (int32_t c : {0x24, 0xA2, 0x939, 0x20AC, 0xD55C, 0x10348, 0x10FFFF}) {
    // Four bytes for the longest sequence and the one to spare that utf8_putCode asks for.
    char seq[5];
    char* end = utf8_putCode(seq, seq + 5, c);
    ASSERT_NE(end, nullptr);
    text.append(seq, end);
  }
  int64_t n16 = utf16_from_utf8_count(text.data(), static_cast<int64_t>(text.size()));
  // One unit more than the count, because the count has no place for the terminator; the size
  // passed below adds the same 2 bytes. Seven codes, two of them pairs, give 9 units and a vector
  // of 10.
  std::vector<uint16_t> wide(static_cast<size_t>(n16 / 2 + 1));
  ASSERT_EQ(utf16_from_utf8(text.data(), static_cast<int64_t>(text.size()), wide.data(), n16 + 2), 1);
  int64_t n8 = utf8_from_utf16_count(wide.data(), n16);
  // This count does include the terminator, hence the 1. The sequences take 1 + 2 + 3 + 3 + 3 + 4
  // + 4 = 20 bytes, so n8 is 21.
  EXPECT_EQ(n8, static_cast<int64_t>(text.size()) + 1);
  std::string back(static_cast<size_t>(n8), '#');
  EXPECT_EQ(utf8_from_utf16(wide.data(), n16, back.data(), n8), n8);
  EXPECT_EQ(std::string(back.c_str()), text);
}

// ----- arguments --------------------------------------------------------------------

TEST_F(StringTest, Arguments) {
  {
    char a0[] = "-o", a1[] = "x", a2[] = "y";
    char* argv[] = {a0, a1, a2, nullptr};
    int argc = 3;
    // The option and its value are both taken out of argv, so 3 arguments become 1. The closing
    // null moves down with the rest and ends up at argv[1].
    EXPECT_STREQ(rt_hasargwith("-o", &argc, argv), "x");
    EXPECT_EQ(argc, 1);
    EXPECT_STREQ(argv[0], "y");
    EXPECT_EQ(argv[1], nullptr);
  }
  {
    char a0[] = "y", a1[] = "-o";
    char* argv[] = {a0, a1};
    int argc = 2;
    // An option in last place has no value: the result is null and the option stays in argv.
    EXPECT_EQ(rt_hasargwith("-o", &argc, argv), nullptr);
    EXPECT_EQ(argc, 2);
    EXPECT_STREQ(argv[1], "-o");
  }
  {
    char a0[] = "prog", a1[] = "-v", a2[] = "-n", a3[] = "12", a4[] = "-m", a5[] = "x";
    char* argv[] = {a0, a1, a2, a3, a4, a5};
    int argc = 6;
    // The calls eat up the list step by step, argc going from 6 to 5, 3 and 1, so their order
    // matters. The second "-v" finds nothing because the first removed it.
    EXPECT_EQ(rt_hasarg("-v", &argc, argv), 1);
    EXPECT_EQ(rt_hasarg("-v", &argc, argv), 0);
    EXPECT_EQ(rt_hasargwithi("-n", &argc, argv, 5), 12);
    // "x" is not a number, which gives -1 and not the default; the option and its value are
    // removed all the same. The default 5 is for an option that is absent.
    EXPECT_EQ(rt_hasargwithi("-m", &argc, argv, 5), -1);
    EXPECT_EQ(rt_hasargwithi("-k", &argc, argv, 5), 5);
    EXPECT_EQ(argc, 1);
    EXPECT_STREQ(argv[0], "prog");
  }
  {
    char a0[] = "a", a1[] = "-k", a2[] = "v";
    char* argv[] = {a0, a1, a2};
    int argc = 3, index = -1;
    EXPECT_EQ(rt_hasargat("-k", &argc, argv, &index), 1);
    EXPECT_EQ(index, 1);
    // The option itself is gone, so the reported index now holds the argument that followed it.
    EXPECT_STREQ(argv[index], "v");
    EXPECT_EQ(argc, 2);
    rt_droparg(&argc, argv, 7);  // out of range: nothing
    EXPECT_EQ(argc, 2);
    rt_droparg(&argc, argv, 0);
    EXPECT_EQ(argc, 1);
    EXPECT_STREQ(argv[0], "v");
  }
}

// ----- tokens, lines and wildcards --------------------------------------------------

TEST_F(StringTest, Tokenize) {
  // When max is reached, the last token keeps the rest of the text with its blanks. A max of 1
  // therefore returns the whole text and 0 stores nothing.
  struct Case {
    const char* text;
    int max;
    std::vector<std::string> tokens;
  } cases[] = {
      {"a b c d", 2, {"a", "b c d"}},
      {"  a\tbb \n c  ", 8, {"a", "bb", "c"}},
      {"a b", 2, {"a", "b"}},
      {"   ", 4, {}},
      {"one", 0, {}},
      {"x  y z", 1, {"x  y z"}},
  };
  for (const Case& c : cases) {
    std::string s = c.text;
    // Must have at least as many places as the largest max in the table. The pointers lead into s,
    // so they are copied into strings while s is alive.
    char* tokens[8];
    int n = rt_tokenize(s.data(), tokens, c.max);
    std::vector<std::string> got(tokens, tokens + n);
    EXPECT_EQ(got, c.tokens) << c.text;
  }
}

TEST_F(StringTest, StrtokR) {
  char text[] = ",,a,b;;c,";
  char* state = nullptr;
  std::vector<std::string> got;
  // The text is passed only the first time; later calls pass null and continue from state. Runs of
  // separators, also at the ends, give no empty tokens.
  for (char* t = rt_strtok_r(text, ",;", &state); t; t = rt_strtok_r(nullptr, ",;", &state))
    got.push_back(t);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(rt_strtok_r(nullptr, ",;", &state), nullptr);

  // Two tokenizers interleaved keep their own state.
  char x[] = "1 2", y[] = "p q";
  char *sx = nullptr, *sy = nullptr;
  EXPECT_STREQ(rt_strtok_r(x, " ", &sx), "1");
  EXPECT_STREQ(rt_strtok_r(y, " ", &sy), "p");
  EXPECT_STREQ(rt_strtok_r(nullptr, " ", &sx), "2");
  EXPECT_STREQ(rt_strtok_r(nullptr, " ", &sy), "q");
}

TEST_F(StringTest, NextLine) {
  char a[] = "a\r\nb";
  // Ends the line in place and returns the start of the next one. CR followed by LF counts as one
  // line end; a last line without an end gives null.
  char* next = rt_nextline(a);
  EXPECT_STREQ(a, "a");
  EXPECT_STREQ(next, "b");
  EXPECT_EQ(rt_nextline(next), nullptr);
  char b[] = "x\ry\nz";
  next = rt_nextline(b);
  EXPECT_STREQ(b, "x");
  EXPECT_STREQ(next, "y\nz");
  char c[] = "\n\rq";  // LF then CR: two line ends
  next = rt_nextline(c);
  EXPECT_EQ(next, c + 1);
  EXPECT_EQ(rt_nextline(next), c + 2);
}

TEST_F(StringTest, Wildcards) {
  // A pattern must cover the whole text. A backslash makes the next character literal, and one at
  // the end of the pattern matches nothing. For "abcbc" against "a*bc" the first "bc" leaves text
  // over, so the star has to be tried again further on.
  struct Case {
    const char* text;
    const char* pattern;
    int match;
  } cases[] = {
      {"abc", "a*c", 1},    {"abc", "a?c", 1},   {"a*c", "a\\*c", 1}, {"abc", "a\\*c", 0},
      {"", "**", 1},        {"abc", "a*b", 0},   {"abc", "", 0},      {"", "", 1},
      {"abc", "*", 1},      {"abc", "***c", 1},  {"abc", "abc*", 1},  {"abcbc", "a*bc", 1},
      {"ab", "a\\", 0},     {"a\\", "a\\\\", 1}, {"ABC", "abc", 0},   {"mississippi", "m*ss*pi", 1},
      {"mississippi", "m*ss*pp", 0}, {"ab", "?", 0}, {"a", "??", 0}, {"xyz", "*?", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rt_matchwild(c.text, c.pattern), c.match) << c.text << " ~ " << c.pattern;
  // Lengths rather than terminators.
  EXPECT_EQ(rt_matchwildn("abcdef", 3, "a*c", 3), 1);
  // Only "a*c" counts as the pattern. In the next line the NUL is a character like any other,
  // which '?' matches.
  EXPECT_EQ(rt_matchwildn("abc", 3, "a*cdef", 3), 1);
  EXPECT_EQ(rt_matchwildn("a\0c", 3, "a?c", 3), 1);
}

// ----- process helpers --------------------------------------------------------------

TEST_F(StringTest, EnvironmentCopy) {
  setenv("RT_STRING_TEST_VAR", "abc", 1);
  char buffer[8];
  memset(buffer, '#', sizeof buffer);
  // "abc" needs 6 bytes, the value and three NULs, the same padding as rt_strdup gives it; 5 is
  // refused. The '#' at index 6 shows that nothing beyond the size was written.
  EXPECT_EQ(rt_getenv_r("RT_STRING_TEST_VAR", buffer, 6), 0);
  EXPECT_EQ(Bytes(buffer, 7), Bytes("abc\0\0\0#", 7));
  EXPECT_EQ(rt_getenv_r("RT_STRING_TEST_VAR", buffer, 5), -1);
  unsetenv("RT_STRING_TEST_VAR");
  // An unset variable gives the same -1 as a buffer that is too small, so the result does not tell
  // them apart.
  EXPECT_EQ(rt_getenv_r("RT_STRING_TEST_VAR", buffer, 8), -1);
}

TEST_F(StringTest, ExecutablePaths) {
  char name[4096], dir[4096];
  int64_t n = rt_getexename(name, sizeof name);
  ASSERT_GT(n, 0);
  EXPECT_EQ(name[0], '/');
  // The returned length leaves out the terminator.
  EXPECT_EQ(static_cast<int64_t>(strlen(name)), n);
  int64_t d = rt_getexedir(dir, sizeof dir);
  ASSERT_GT(d, 0);
  // The directory keeps its final slash, so it is a literal prefix of the full name and a file
  // name can be added directly.
  EXPECT_EQ(dir[d - 1], '/');
  EXPECT_EQ(std::string(name).compare(0, static_cast<size_t>(d), dir), 0);
  EXPECT_EQ(rt_exists(name), 1);
  EXPECT_EQ(rt_exists(dir), 1);
  EXPECT_EQ(rt_exists("/nonexistent/rt_string_test"), 0);
  // A path that does not fit leaves the buffer empty.
  char small[4] = "xyz";
  EXPECT_EQ(rt_getexename(small, sizeof small), 0);
  EXPECT_STREQ(small, "");
}

// ----- sorting ----------------------------------------------------------------------

struct Item {
  // key is what the sort compares; order records the original position, so that equal keys can be
  // checked for stability.
  int key;
  int order;
};

int ByKey(void* context, const void* a, const void* b) {
  // Counting through context proves that the caller's pointer reaches the comparison.
  ++*static_cast<int*>(context);
  int x = static_cast<const Item*>(a)->key, y = static_cast<const Item*>(b)->key;
  return x < y ? -1 : x > y;
}

TEST_F(StringTest, SortIsStableAndPassesTheContext) {
  std::vector<Item> items;
  // The 200 items share 11 keys, so each key occurs 18 or 19 times and stability is really put to
  // the test.
  for (int i = 0; i < 200; ++i) items.push_back({(i * 37) % 11, i});
  int calls = 0;
  rt_qsort_r(items.data(), static_cast<int64_t>(items.size()), sizeof(Item), &calls, ByKey);
  EXPECT_GT(calls, 0);
  for (size_t i = 1; i < items.size(); ++i) {
    ASSERT_LE(items[i - 1].key, items[i].key);
    if (items[i - 1].key == items[i].key) {
      ASSERT_LT(items[i - 1].order, items[i].order);
    }
  }
  rt_qsort_r(items.data(), 1, sizeof(Item), &calls, ByKey);
  // No elements and a null array must be accepted, just like a single element above.
  rt_qsort_r(nullptr, 0, sizeof(Item), &calls, ByKey);
}

// A comparison that itself sorts: the context is never a shared slot.
struct Nested {
  int inner[4];
  int outerCalls;
};

int IntCompare(void* context, const void* a, const void* b) {
  ++*static_cast<int*>(context);
  int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
  return x < y ? -1 : x > y;
}

int SortingCompare(void* context, const void* a, const void* b) {
  Nested* n = static_cast<Nested*>(context);
  ++n->outerCalls;
  int innerCalls = 0;
  int scratch[4] = {4, 3, 2, 1};
  // Runs a complete sort while the outer one is under way, with a context of its own. If the sort
  // kept the context in one shared place, the outer sort would go on with innerCalls in place of
  // its Nested.
  rt_qsort_r(scratch, 4, sizeof(int), &innerCalls, IntCompare);
  memcpy(n->inner, scratch, sizeof scratch);
  // The difference cannot overflow for the values 1 to 5 used here.
  return *static_cast<const int*>(a) - *static_cast<const int*>(b);
}

TEST_F(StringTest, SortCallsMayNest) {
  Nested n{};
  int values[] = {5, 1, 4, 2, 3};
  rt_qsort_r(values, 5, sizeof(int), &n, SortingCompare);
  EXPECT_EQ(std::vector<int>(values, values + 5), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(std::vector<int>(n.inner, n.inner + 4), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_GT(n.outerCalls, 0);
}

int ThrowingCompare(void* context, const void* a, const void* b) {
  // Throws at the 25th call, in the middle of the work: putting 64 distinct values in order takes
  // at least 63 comparisons.
  if (++*static_cast<int*>(context) == 25) RT_THROW_ERR(kErr_RangeCheck);
  return *static_cast<const int*>(a) - *static_cast<const int*>(b);
}

TEST_F(StringTest, SortLeavesAPermutationWhenTheComparisonThrows) {
  std::vector<int> values;
  // 29 and 64 have no common factor, so this gives each number from 0 to 63 exactly once, in mixed
  // order.
  for (int i = 0; i < 64; ++i) values.push_back((i * 29) % 64);
  int calls = 0;
  rt_TryBlock blk;
  bool caught = false;
  RT_TRY(blk) { rt_qsort_r(values.data(), 64, sizeof(int), &calls, ThrowingCompare); }
  RT_CATCH(blk) { caught = blk.code == Error_Code(kErr_RangeCheck); }
  EXPECT_TRUE(caught);
  std::vector<int> seen(64, 0);
  // The values may be in any order after the failure, but none may be lost or doubled, so each
  // must be counted exactly once.
  for (int v : values) ++seen[static_cast<size_t>(v)];
  EXPECT_EQ(seen, std::vector<int>(64, 1));
  // The scratch block is released (checked by the fixture).
}

}  // namespace
