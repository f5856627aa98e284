// Arithmetic, bitwise, boolean and relational operators, run as programs.
#include "psops_fixture.h"

namespace {

using MathTest = PsOpsTest;

// Integer results stay integers while they fit 32 bits. 46340 squared is 2147395600 and fits;
// 46341 squared is 2147488281, past 2147483647, so it must become a real.
TEST_F(MathTest, AddSubMulAreExactOrBecomeReal) {
  // A row is a program, the operand stack it must leave and the error name, empty on success. A
  // failed operator leaves its operands there, as `1 (a) add` shows.
  Check({
      {"1 2 add", "3", ""},
      {"1 2.5 add", "3.5", ""},
      {"5 7 sub", "-2", ""},
      {"3 4 mul", "12", ""},
      {"1.5 2 mul", "3.0", ""},
      // An exact result beyond 32 bits is a real (test_conformance.cpp
      // has the table).
      {"2147483647 1 add", "2.14748e+09", ""},
      {"2147483647 1 add type", "realtype", ""},
      {"-2147483648 1 sub", "-2.14748e+09", ""},
      {"65536 65536 mul", "4.29497e+09", ""},
      {"-46340 46340 mul", "-2147395600", ""},
      {"46341 46341 mul", "2.14749e+09", ""},
      {"-2147483648 -1 mul", "2.14748e+09", ""},
      {"add", "", "stackunderflow"},
      {"1 add", "1", "stackunderflow"},
      {"1 (a) add", "1 (a)", "typecheck"},
      {"/a 1 sub", "/a 1", "typecheck"},
  });
}

// Reals have single-precision range, about 3.4e38, so 1e38 times 10 is an error instead of an
// infinity. The operand 1e-10 merely prints as 0.0; it is not zero.
TEST_F(MathTest, NonFiniteRealResultsAreUndefinedResult) {
  Check({
      {"1e38 10 mul", "1.0e+38 10", "undefinedresult"},
      {"3e38 3e38 add", "3.0e+38 3.0e+38", "undefinedresult"},
      {"1 0 div", "1 0", "undefinedresult"},
      {"1 0.0 div", "1 0.0", "undefinedresult"},
      {"1e38 1e-10 div", "1.0e+38 0.0", "undefinedresult"},
      {"10 100 exp", "10 100", "undefinedresult"},
      {"0 -1 exp", "0 -1", "undefinedresult"},
  });
}

// idiv cuts the quotient towards zero, -3.5 to -3, and mod takes the sign of the dividend: -7 -
// (-3 * 2) = -1. Both refuse reals, even whole ones.
TEST_F(MathTest, Division) {
  Check({
      {"1 4 div", "0.25", ""},
      {"7 2 div", "3.5", ""},
      {"7 -2 idiv", "-3", ""},
      {"-7 2 idiv", "-3", ""},
      {"-7 2 mod", "-1", ""},
      {"7 -2 mod", "1", ""},
      {"1 0 idiv", "1 0", "undefinedresult"},
      {"1 0 mod", "1 0", "undefinedresult"},
      // The one quotient that does not fit wraps; neither traps.
      {"-2147483648 -1 idiv", "-2147483648", ""},
      {"-2147483648 -1 mod", "0", ""},
      {"1.5 2 idiv", "1.5 2", "typecheck"},
      {"7 2.0 mod", "7 2.0", "typecheck"},
  });
}

// neg and abs keep integers where the result fits; sqrt, log, ln, sin and cos give reals even for
// integer operands. Angles are in degrees.
TEST_F(MathTest, UnaryNumbers) {
  Check({
      {"-5 abs", "5", ""},
      {"-2.5 abs", "2.5", ""},
      {"3 neg", "-3", ""},
      {"2.5 neg", "-2.5", ""},
      // The negation of the most negative integer is a real.
      {"-2147483648 neg", "2.14748e+09", ""},
      {"-2147483648 abs", "2.14748e+09", ""},
      {"(a) neg", "(a)", "typecheck"},
      {"16 sqrt", "4.0", ""},
      {"2 sqrt", "1.4142", ""},
      {"-1 sqrt", "-1", "rangecheck"},
      {"100 log", "2.0", ""},
      {"1 ln", "0.0", ""},
      {"0 ln", "0", "rangecheck"},
      {"-1 log", "-1", "rangecheck"},
      {"90 sin", "1.0", ""},
      {"0 cos", "1.0", ""},
      {"180 cos", "-1.0", ""},
  });
}

// Halves round upwards, -2.5 to -2.0 and 2.5 to 3.0. The 0.49999997 row catches a single-precision
// floor(x + 0.5), whose sum already rounds to 1.0.
TEST_F(MathTest, RoundingStaysRealAndHandlesEveryMagnitude) {
  Check({
      {"-2.5 round", "-2.0", ""},
      {"2.5 round", "3.0", ""},
      {"-0.7 round", "-1.0", ""},
      {"0.49999997 round", "0.0", ""},
      {"-1.5 floor", "-2.0", ""},
      {"1.2 ceiling", "2.0", ""},
      {"-1.2 ceiling", "-1.0", ""},
      {"-1.7 truncate", "-1.0", ""},
      {"-0.3 truncate", "0.0", ""},
      {"3 floor", "3", ""},
      {"-7 round", "-7", ""},
      // Beyond the integer range a float is integral already.
      {"1e20 truncate", "1.0e+20", ""},
      {"-3e9 floor", "-3.0e+09", ""},
      {"3e9 round", "3.0e+09", ""},
      {"(x) round", "(x)", "typecheck"},
  });
}

// Angles run from 0 up to 360 degrees, so -1 over 0 is 270, not -90. A negative base needs a whole
// exponent, since -8 to the 0.5 has no real value.
TEST_F(MathTest, AtanAndExp) {
  Check({
      {"0 0 atan", "0 0", "undefinedresult"},
      {"0 -1 atan", "180.0", ""},
      {"-1 0 atan", "270.0", ""},
      {"1 1 atan", "45.0", ""},
      {"1 0 atan", "90.0", ""},
      {"0 1 atan", "0.0", ""},
      {"0 0 exp", "0 0", "undefinedresult"},
      {"-8 0.5 exp", "-8 0.5", "undefinedresult"},
      {"-2 3 exp", "-8.0", ""},
      {"2 10 exp", "1024.0", ""},
      {"4 0.5 exp", "2.0", ""},
  });
}

// Negative counts shift right and keep the sign. The count -2147483648 has no 32-bit negation, so
// negating it to get a shift distance would overflow.
TEST_F(MathTest, BitsAndBooleans) {
  Check({
      {"-8 -1 bitshift", "-4", ""},
      {"1 31 bitshift", "-2147483648", ""},
      {"3 1 bitshift", "6", ""},
      // Shifts of 32 or more: every bit gone (left), only the sign (right).
      {"1 32 bitshift", "0", ""},
      {"5 2147483647 bitshift", "0", ""},
      {"-1 -32 bitshift", "-1", ""},
      {"1 -40 bitshift", "0", ""},
      {"-5 -2147483648 bitshift", "-1", ""},
      {"1.0 1 bitshift", "1.0 1", "typecheck"},
      {"true false and", "false", ""},
      {"true false or", "true", ""},
      {"true true xor", "false", ""},
      {"12 10 and", "8", ""},
      {"12 10 or", "14", ""},
      {"12 10 xor", "6", ""},
      {"true 1 and", "true 1", "typecheck"},
      {"5 not", "-6", ""},
      {"true not", "false", ""},
      {"1.0 not", "1.0", "typecheck"},
  });
}

// 16777217 is 2^24 + 1, which a float cannot hold, so comparing as floats would call the first
// pair equal. Characters compare as unsigned bytes: \377 is 255, above 97 for a. Arrays are equal
// by identity, not contents.
TEST_F(MathTest, Comparisons) {
  Check({
      {"16777217 16777216 gt", "true", ""},
      {"(abc) (abd) lt", "true", ""},
      {"(ab) (abc) lt", "true", ""},
      {"(b) (abc) gt", "true", ""},
      {"(\\377) (a) gt", "true", ""},
      {"2 1.5 ge", "true", ""},
      {"1 1 le", "true", ""},
      {"1 2 gt", "false", ""},
      {"1 (a) lt", "1 (a)", "typecheck"},
      {"/a /b lt", "/a /b", "typecheck"},
      {"1 1.0 eq", "true", ""},
      {"(abc) /abc eq", "true", ""},
      {"1 2 ne", "true", ""},
      {"[1] dup eq", "true", ""},
      {"[1] [1] eq", "false", ""},
      {"/add load dup eq", "true", ""},
      {"/add load /sub load ne", "true", ""},
      {"null null eq", "true", ""},
      {"1 eq", "1", "stackunderflow"},
  });
}

// From seed 1 come 16807 and 16807 * 16807 = 282475249. Seeds of zero or less are made positive:
// -5 gives 5 + 1 = 6, and -2147483648 gives 2147483648 mod 2147483646 + 1 = 3.
TEST_F(MathTest, RandomNumbers) {
  Check({
      {"1 srand rand rand", "16807 282475249", ""},
      {"5 srand rrand", "5", ""},
      {"0 srand rrand", "1", ""},
      {"-5 srand rrand", "6", ""},
      {"2147483647 srand rrand", "2147483646", ""},
      {"-2147483648 srand rrand", "3", ""},
      {"2147483646 srand rand 0 gt", "true", ""},
      {"1.5 srand", "1.5", "typecheck"},
      {"true false", "true false", ""},
  });
}

}  // namespace
