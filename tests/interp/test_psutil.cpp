// The wildcard match, the string search, text forms and number promotion.
#include <cmath>
#include <string>
#include <vector>

#include "dict_fixture.h"
#include "interp/psutil.h"

namespace {

// ----- ps_wild ----------------------------------------------------------------------------

int Wild(const std::string& name, const std::string& templ) {
  // Exact-size heap copies, so that reading past either end is caught.
  std::vector<char> n(name.begin(), name.end()), t(templ.begin(), templ.end());
  // An empty text goes in as a null pointer with length 0, so the rows with "" also require
  // ps_wild to go by the length alone.
  return ps_wild(n.empty() ? nullptr : n.data(), static_cast<int32_t>(n.size()),
                 t.empty() ? nullptr : t.data(), static_cast<int32_t>(t.size()));
}

// The star rows require a match without backtracking: a star runs to the first place where the
// text after it fits, and that choice stands. For "T*R*n" on "Times-Roman" the R is found at 6 and
// the n at 10, the last character, so nothing is left over and the result is 1.
TEST(PsWild, Templates) {
  struct Case {
    const char* name;
    const char* templ;
    // Compared for equality, so a match has to give exactly 1, not just some nonzero value.
    int match;
  } cases[] = {
      {"aXa", "*a", 0},  // the first a is taken, and the name goes on
      {"aXa", "a*", 1},
      {"*", "\\*", 1},
      {"a", "\\*", 0},
      {"**", "\\*", 0},
      {"", "", 1},
      {"a", "", 0},
      {"", "*", 1},
      {"anything", "*", 1},
      {"abc", "a?c", 1},
      {"ac", "a?c", 0},
      {"abc", "???", 1},
      {"ab", "???", 0},
      {"abc", "abc", 1},
      {"abd", "abc", 0},
      {"abcd", "abc", 0},
      {"a*c", "a\\*c", 1},
      {"abc", "a\\*c", 0},
      {"Times-Roman", "Times-*", 1},
      {"Times-Roman", "*-Roman", 1},
      {"Times-Roman", "T*R*n", 1},
      {"Helvetica", "T*", 0},
      {"xab", "*?b", 1},    // "?" right after "*" is passed over
      {"abab", "*b", 0},    // first b at 1; the rest "ab" is left over
      {"a*b", "*\\*b", 1},  // an escaped star inside the run after "*"
      {"a\\", "a\\", 1},    // a final backslash stands for itself
      {"ab", "a\\", 0},
      {"a\\", "*\\", 1},
      {"\\", "\\", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Wild(c.name, c.templ), c.match) << c.name << " ~ " << c.templ;
  // A negative length is no match even for "*", which does accept the empty name in the table.
  EXPECT_EQ(ps_wild("a", -1, "*", 1), 0);
}

// ----- text forms -----------------------------------------------------------------------------

TEST(PsRealText, FixedPointAndExponentForms) {
  struct Case {
    double value;
    // kPsRealPointZero only affects whole values in fixed-point form: 3.0 gives "3.0" with it and
    // "3" without. The exponent form keeps its ".0" either way, as both 1e10 rows show.
    int flags;
    const char* text;
  } cases[] = {
      {3.0, kPsRealPointZero, "3.0"},
      {3.0, 0, "3"},
      {3.14159, kPsRealPointZero, "3.1416"},
      {1.5, kPsRealPointZero, "1.5"},
      {-2.25, kPsRealPointZero, "-2.25"},
      {0.00001, kPsRealPointZero, "0.0"},
      {0.00005, 0, "0.0001"},  // halves rounded up
      {0.0, kPsRealPointZero, "0.0"},
      {100.0, kPsRealPointZero, "100.0"},
      {999999999.0, kPsRealPointZero, "999999999.0"},
      {1e10, kPsRealPointZero, "1.0e+10"},
      {1e10, 0, "1.0e+10"},
      {1234567890.0, kPsRealPointZero, "1.23457e+09"},
      {-1234567890.0, 0, "-1.23457e+09"},
      {9999995000.0, 0, "1.0e+10"},  // rounding carries into the exponent
      {3.4028234663852886e38, 0, "3.40282e+38"},
      {INFINITY, kPsRealPointZero, "inf"},
      {-INFINITY, 0, "-inf"},
      {NAN, kPsRealPointZero, "nan"},
  };
  for (const Case& c : cases) {
    char buffer[64];
    int32_t n = ps_realtext(c.value, buffer, sizeof buffer, c.flags);
    EXPECT_EQ(std::string(buffer), c.text) << c.value;
    // The result is the length of the text without its terminating zero.
    EXPECT_EQ(n, static_cast<int32_t>(std::string(c.text).size()));
  }
  // ".0" only when it fits: the text must be shorter than size - 3.
  char small[5];
  // With size 5 the limit is 5 - 3 = 2, and "12" is not shorter than that, so ".0" is left off
  // although "12.0" and its zero would just fill the buffer.
  ps_realtext(12.0, small, sizeof small, kPsRealPointZero);
  EXPECT_EQ(std::string(small), "12");
  char fits[6];
  // One byte more makes the limit 3; "12" is shorter, so ".0" is added.
  ps_realtext(12.0, fits, sizeof fits, kPsRealPointZero);
  EXPECT_EQ(std::string(fits), "12.0");
}

using PsUtilTest = DictInterpTest;

TEST_F(PsUtilTest, CvsTextForms) {
  char buffer[256];
  auto text = [&](const PsObject& o) {
    pscvs(ctx, &o, buffer, sizeof buffer);
    return std::string(buffer);
  };
  PsObject t, f, n, m;
  ps_bool(&t, true);
  ps_bool(&f, false);
  ps_null(&n);
  ps_mark(&m, kMarkOpen);
  EXPECT_EQ(text(Int(-42)), "-42");
  EXPECT_EQ(text(Real(3.0)), "3.0");
  EXPECT_EQ(text(Real(3.14159)), "3.1416");
  EXPECT_EQ(text(Real(1e10)), "1.0e+10");
  EXPECT_EQ(text(t), "true");
  EXPECT_EQ(text(f), "false");
  EXPECT_EQ(text(Str("some text")), "some text");
  EXPECT_EQ(text(Name("aname")), "aname");
  // Objects without a text form of their own (here a null, a mark and a dictionary) give this
  // fixed text and raise no error.
  EXPECT_EQ(text(n), "--nostringval--");
  EXPECT_EQ(text(m), "--nostringval--");
  PsObject d;
  psdcreat_(ctx, &d, 1);
  EXPECT_EQ(text(d), "--nostringval--");

  // A name that does not fit the buffer with its terminator.
  char four[4];
  PsObject abcd = Name("abcd"), abc = Name("abc");
  // "abcd" needs five bytes with its zero. A name raises rangecheck here, while a string that is
  // too long is shortened.
  EXPECT_EQ(DictCaught([&] { pscvs(ctx, &abcd, four, sizeof four); }), Pse_Code(kPse_rangecheck));
  EXPECT_EQ(pscvs(ctx, &abc, four, sizeof four), 3);
  // A string is cut to size - 2 characters.
  PsObject s = Str("abcdef");
  // The limit is 4 - 2 = 2 characters, one fewer than a name may have in the same buffer.
  EXPECT_EQ(pscvs(ctx, &s, four, sizeof four), 2);
  EXPECT_EQ(std::string(four), "ab");
}

// ----- search ---------------------------------------------------------------------------------

TEST_F(PsUtilTest, SearchAndAnchorsearch) {
  struct Case {
    const char* string;
    const char* seek;
    int anchored;
    // A match leaves the rest after it, the match, the part before it (not when anchored) and
    // true. A failure leaves the whole string and false. An empty seek matches at the start.
    std::vector<std::string> stack;  // bottom first; "true"/"false" for booleans
  } cases[] = {
      {"abc", "b", 0, {"c", "b", "a", "true"}},   {"abc", "x", 0, {"abc", "false"}},
      {"abc", "abcd", 0, {"abc", "false"}},       {"abcabc", "bc", 0, {"abc", "bc", "a", "true"}},
      {"abc", "abc", 0, {"", "abc", "", "true"}}, {"abc", "", 0, {"abc", "", "", "true"}},
      {"abc", "ab", 1, {"c", "ab", "true"}},      {"abc", "bc", 1, {"abc", "false"}},
      {"ab", "abc", 1, {"ab", "false"}},
  };
  OSTACK* stack = &ctx->OperandStack;
  for (const Case& c : cases) {
    // Clears what the previous case left, since the whole stack is compared below.
    OSTACK_Drop(stack, OSTACK_Size(stack));
    OSTACK_Push(stack, Str(c.string));
    OSTACK_Push(stack, Str(c.seek));
    pssrch_(ctx, c.anchored);
    std::vector<std::string> got;
    // Depth 0 is the top, so counting down from size - 1 lists the stack bottom first, as the
    // table does.
    for (int32_t d = OSTACK_Size(stack) - 1; d >= 0; --d) {
      const PsObject* o = OSTACK_At(stack, d);
      if (o->type == kPsBoolean)
        got.push_back(o->value.u ? "true" : "false");
      else
        got.push_back(Text(*o));
    }
    EXPECT_EQ(got, c.stack) << c.string << " / " << c.seek << " anchored " << c.anchored;
  }
}

TEST_F(PsUtilTest, SearchResultsShareTheStringStorage) {
  OSTACK* stack = &ctx->OperandStack;
  PsObject string = Str("hello world");
  OSTACK_Push(stack, string);
  OSTACK_Push(stack, Str("o w"));
  pssrch_(ctx, 0);
  // After a match true is at depth 0 and the part before the match at 1, which puts the match at 2
  // and the rest at 3.
  const PsObject* post = OSTACK_At(stack, 3);
  const PsObject* match = OSTACK_At(stack, 2);
  EXPECT_EQ(post->value.str, string.value.str);
  EXPECT_EQ(match->value.str, string.value.str);
  // "o w" starts at offset 4 of "hello world" and is three characters long, so the rest starts at
  // 7. The results are views into the original characters, not copies.
  EXPECT_EQ(PSSTR_Ptr(match), PSSTR_Ptr(&string) + 4);
  EXPECT_EQ(PSSTR_Ptr(post), PSSTR_Ptr(&string) + 7);
}

TEST_F(PsUtilTest, SearchChecksOperandsFirst) {
  OSTACK* stack = &ctx->OperandStack;
  OSTACK_Push(stack, Str("abc"));
  EXPECT_EQ(DictCaught([&] { pssrch_(ctx, 0); }), Pse_Code(kPse_stackunderflow));
  OSTACK_Push(stack, Int(1));
  EXPECT_EQ(DictCaught([&] { pssrch_(ctx, 0); }), Pse_Code(kPse_typecheck));
  // Both operands are still there, so neither failed call took anything off the stack before
  // raising its error.
  EXPECT_EQ(OSTACK_Size(stack), 2);
  EXPECT_EQ(OSTACK_At(stack, 0)->type, kPsInteger);
}

// ----- number promotion -----------------------------------------------------------------------

TEST_F(PsUtilTest, ExnumPromotesOnlyWhenOneIsReal) {
  PsObject a = Int(2), b = Real(0.5);
  // Promotion happens in place: the integer operand itself becomes a real, and the one that is
  // already real keeps its type.
  psexnum(&a, &b);
  EXPECT_EQ(a.type, kPsReal);
  EXPECT_EQ(a.value.r, 2.0f);
  EXPECT_EQ(b.type, kPsReal);
  PsObject c = Int(3), d = Int(4);
  psexnum(&c, &d);
  EXPECT_EQ(c.type, kPsInteger);
  EXPECT_EQ(d.type, kPsInteger);
  PsObject e = Real(1.0), s = Str("x");
  // A real beside something that is not a number must leave that other object's type alone.
  psexnum(&e, &s);
  EXPECT_EQ(s.type, kPsString);
}

}  // namespace
