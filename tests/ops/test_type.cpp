// Type, attribute and conversion operators.
#include <cstdint>
#include <string>
#include <vector>

#include "control_fixture.h"
#include "interp/psutil.h"

namespace {

using Type = ControlTest;

// A literal array and a procedure both answer arraytype, since the difference between them is the
// executable attribute and not the type. The name that type pushes is itself executable, which the
// xcheck row shows.
TEST_F(Type, TypeNames) {
  Check({
      {"1 type", "integertype", ""},
      {"1.0 type", "realtype", ""},
      {"true type", "booleantype", ""},
      {"(a) type", "stringtype", ""},
      {"/a type", "nametype", ""},
      {"[ 1 ] type", "arraytype", ""},
      {"{ 1 } type", "arraytype", ""},
      {"null type", "nulltype", ""},
      {"mark type", "marktype", ""},
      {"1 dict type", "dicttype", ""},
      {"save type", "savetype", ""},
      {"/add load type", "operatortype", ""},
      {"1 type xcheck", "true", ""},
      {"type", "", "stackunderflow"},
  });
}

// The attribute belongs to the object and can be turned on and off without touching its value,
// even on an integer, where it has no visible effect. The expected stack shows it in the printing:
// braces against brackets, and a name without its slash.
TEST_F(Type, LiteralAndExecutable) {
  Check({
      {"{ 1 } cvlit", "[1]", ""},
      {"[ 1 ] cvx", "{1}", ""},
      {"/a cvx", "a", ""},
      {"/a cvx cvlit", "/a", ""},
      {"/a cvx xcheck", "true", ""},
      {"{ 1 } xcheck", "true", ""},
      {"(a) xcheck", "false", ""},
      {"1 cvx xcheck", "true", ""},
      {"cvx", "", "stackunderflow"},
  });
}

// Access can be lowered but not raised again: readonly after executeonly leaves the string
// unreadable. Types that carry no access, such as integers, names and null, give typecheck and
// stay on the stack.
TEST_F(Type, Access) {
  Check({
      {"(abc) rcheck", "true", ""},
      {"(abc) wcheck", "true", ""},
      {"(abc) readonly rcheck", "true", ""},
      {"(abc) readonly wcheck", "false", ""},
      {"(abc) executeonly rcheck", "false", ""},
      {"(abc) executeonly readonly rcheck", "false", ""},
      {"(abc) noaccess executeonly rcheck", "false", ""},
      {"(abc) noaccess readonly xcheck", "false", ""},
      {"{ 1 } readonly wcheck", "false", ""},
      {"{ 1 } executeonly xcheck", "true", ""},
      // A dictionary keeps its access in its record, for every reference.
      {"1 dict dup readonly pop wcheck", "false", ""},
      {"1 dict dup noaccess pop rcheck", "false", ""},
      {"1 dict readonly rcheck", "true", ""},
      {"1 rcheck", "1", "typecheck"},
      {"/a readonly", "/a", "typecheck"},
      {"1 executeonly", "1", "typecheck"},
      {"null noaccess", "null", "typecheck"},
  });
}

TEST_F(Type, Cvi) {
  Check({
      {"3.7 cvi", "3", ""},
      {"-3.7 cvi", "-3", ""},
      {"7 cvi", "7", ""},
      {"( 12 ) cvi", "12", ""},
      {"(\t12\n) cvi", "12", ""},
      {"(3.7) cvi", "3", ""},
      {"(16#FF) cvi", "255", ""},
      {"(1e3) cvi", "1000", ""},
      {"(1 2) cvi", "1", ""},
      {"(abc) cvi", "(abc)", "typecheck"},
      {"() cvi", "()", "syntaxerror"},
      {"(3000000000) cvi", "(3000000000)", "rangecheck"},
      // Number text beyond the single-precision range.
      {"(1e39) cvi", "(1e39)", "limitcheck"},
      {"(-1e400) cvi", "(-1e400)", "limitcheck"},
      {"-2147483648.0 cvi", "-2147483648", ""},
      {"2147483647.0 cvi", "2.14748e+09", "rangecheck"},
      {"(abc) executeonly cvi", "(abc)", "invalidaccess"},
      {"/a cvi", "/a", "typecheck"},
  });
}

TEST_F(Type, CviOfHugeReals) {
  for (const char* p : {"1e10 cvi", "-1e10 cvi", "1e38 cvi", "(3.4e38) cvr cvi"}) {
    const ps_harness::Outcome r = Run(p);
    EXPECT_EQ(r.error, "rangecheck") << p;
    // The size must be checked before the object at index 0 is read; a failure here ends the whole
    // test, so the remaining programs do not run.
    ASSERT_EQ(OSTACK_Size(&ctx->OperandStack), 1) << p;
    // The operand must still be a real: a failed cvi may not convert it in place before the range
    // is known to fit.
    EXPECT_EQ(OSTACK_At(&ctx->OperandStack, 0)->type, kPsReal) << p;
  }
}

// Strings go through the number scanner as in cvi, so radix numbers work: 8#17 is 1 * 8 + 7 = 15.
// Digits too many for an integer become a real, and the long run of nines is then too large for
// that as well.
TEST_F(Type, Cvr) {
  Check({
      {"1 cvr", "1.0", ""},
      {"2.5 cvr", "2.5", ""},
      {"(1e3) cvr", "1000.0", ""},
      {"( 5 ) cvr", "5.0", ""},
      {"(8#17) cvr", "15.0", ""},
      {"(abc) cvr", "(abc)", "typecheck"},
      {"true cvr", "true", "typecheck"},
      // Beyond the single-precision range: limitcheck; below it: zero.
      {"(1e39) cvr", "(1e39)", "limitcheck"},
      {"(-1e39) cvr", "(-1e39)", "limitcheck"},
      {"(99999999999999999999999999999999999999999) cvr",
       "(99999999999999999999999999999999999999999)", "limitcheck"},
      {"(1e-50) cvr", "0.0", ""},
  });
}

TEST_F(Type, Cvn) {
  // The lengths lie on either side of the longest name allowed, 127 characters.
  std::string s127(127, 'n'), s128(128, 'n');
  Check({
      {"(abc) cvn", "/abc", ""},
      {"(abc) cvx cvn", "abc", ""},
      {"(abc) cvn /abc eq", "true", ""},
      {"() cvn length", "0", ""},
  });
  EXPECT_EQ(Run("(" + s127 + ") cvn length").stack, "127");
  EXPECT_EQ(Run("(" + s128 + ") cvn").error, "limitcheck");
  EXPECT_EQ(Run("(abc) noaccess cvn").error, "invalidaccess");
  EXPECT_EQ(Run("5 cvn").error, "typecheck");
}

// Radix 10 writes the signed number, reals included. In other radixes the number is first cut to
// an integer and its 32 bits are written unsigned: -2.5 becomes -2, then FFFFFFFE. The radix runs
// from 2 to 36. 255 in radix 2 needs eight digits, so a string of four is a rangecheck and keeps
// its zeros.
TEST_F(Type, Cvrs) {
  Check({
      {"255 16 10 string cvrs", "(FF)", ""},
      {"-1 16 10 string cvrs", "(FFFFFFFF)", ""},
      {"1.5 10 10 string cvrs", "(1.5)", ""},
      {"3.0 10 10 string cvrs", "(3)", ""},
      {"-17 10 10 string cvrs", "(-17)", ""},
      {"0 2 5 string cvrs", "(0)", ""},
      {"35 36 2 string cvrs", "(Z)", ""},
      {"-2.5 16 10 string cvrs", "(FFFFFFFE)", ""},
      {"5 2 10 string cvrs", "(101)", ""},
      {"255 2 4 string cvrs", "255 2 (\\000\\000\\000\\000)", "rangecheck"},
      {"10 1 5 string cvrs", "10 1 (\\000\\000\\000\\000\\000)", "rangecheck"},
      {"10 37 1 string cvrs", "10 37 (\\000)", "rangecheck"},
      {"10 16 (abc) readonly cvrs", "10 16 (abc)", "invalidaccess"},
      {"10 16.0 3 string cvrs", "10 16.0 (\\000\\000\\000)", "typecheck"},
  });
}

TEST_F(Type, CvrsOfRealsOutOfRange) {
  // 3e9 would fit 32 unsigned bits, but the cut goes through a signed integer, whose largest value
  // is 2147483647.
  const ps_harness::Outcome r = Run("3e9 16 10 string cvrs");
  EXPECT_EQ(r.error, "rangecheck");
  EXPECT_EQ(OSTACK_Size(&ctx->OperandStack), 3);
  // Radix 10 writes the real itself.
  EXPECT_EQ(Run("3e9 10 20 string cvrs").error, "");
}

// The result is the part of the string that was filled, so 123 in a string of 5 gives (123).
// Unlike radix-10 cvrs, a whole real keeps its .0. In the dup row source and target share their
// storage, and the copy onto itself must leave the text intact.
TEST_F(Type, Cvs) {
  Check({
      {"3.0 10 string cvs", "(3.0)", ""},
      {"3.14159 10 string cvs", "(3.1416)", ""},
      {"0.00001 10 string cvs", "(0.0)", ""},
      {"123 5 string cvs", "(123)", ""},
      {"-5 2 string cvs", "(-5)", ""},
      {"true 5 string cvs", "(true)", ""},
      {"/abc 5 string cvs", "(abc)", ""},
      {"(xy) 5 string cvs", "(xy)", ""},
      {"/add load 5 string cvs", "(add)", ""},
      {"[ 1 ] 20 string cvs", "(--nostringval--)", ""},
      {"(ab) 1 string cvs", "(ab) (\\000)", "rangecheck"},
      {"12345 3 string cvs", "12345 (\\000\\000\\000)", "rangecheck"},
      {"(abc) dup cvs", "(abc)", ""},
      {"1 (ab) readonly cvs", "1 (ab)", "invalidaccess"},
      {"(ab) noaccess 5 string cvs", "(ab) (\\000\\000\\000\\000\\000)", "invalidaccess"},
      {"1 2 cvs", "1 2", "typecheck"},
  });
  // A string is copied whole, past the 256 bytes of other texts.
  EXPECT_EQ(Run("300 string 300 string cvs length").stack, "300");
}

// cvs and radix-10 cvrs write an integer's digits themselves: the same text
// as the general conversion (pscvs), at the ends of the range and across
// every change in the number of digits, and rangecheck (nothing written) in
// a string one character too short.
TEST_F(Type, CvsOfIntegers) {
  std::vector<int32_t> values = {0, INT32_MAX, INT32_MIN, INT32_MIN + 1, INT32_MAX - 1};
  // Each power of ten gives the values on both sides of a digit change, in both signs: 1000 gives
  // 999, 1000, -1000 and -999. The counter is 64 bits wide because its last step reaches 10^10,
  // past the 32-bit range.
  for (int64_t p = 1; p <= 1000000000; p *= 10)
    for (int64_t v : {p - 1, p, -p, 1 - p}) values.push_back(static_cast<int32_t>(v));
  for (int32_t v : values) {
    char general[32];
    const PsObject object = ps_intobj(v);
    const int32_t n = pscvs(ctx, &object, general, sizeof general);
    const std::string number = std::to_string(v);
    // The returned length sizes the strings used below, so a wrong one must stop the test here.
    ASSERT_EQ(std::string(general, n), number);
    const std::string fits = std::to_string(n) + " string";
    EXPECT_EQ(Run(number + " " + fits + " cvs").stack, "(" + number + ")") << v;
    EXPECT_EQ(Run(number + " 10 " + fits + " cvrs").stack, "(" + number + ")") << v;
    // For a one-digit number this is a string of length 0, and the expected text below is then ().
    const std::string shorter = std::to_string(n - 1) + " string";
    const ps_harness::Outcome cvs = Run(number + " " + shorter + " cvs");
    EXPECT_EQ(cvs.error, "rangecheck") << v;
    std::string zeros;
    for (int32_t i = 0; i < n - 1; ++i) zeros += "\\000";
    EXPECT_EQ(cvs.stack, number + " (" + zeros + ")") << v;
    EXPECT_EQ(Run(number + " 10 " + shorter + " cvrs").error, "rangecheck") << v;
  }
}

}  // namespace
