// Arithmetic, bitwise, boolean and relational operators.
//
// Numbers are 32-bit integers and single-precision reals. A binary
// operator writes its result into the deeper operand's slot and pops the
// top one; a unary operator replaces its operand. Every check, and the
// result itself, comes before an operand changes, so a failing operator
// leaves its operands as they were.
//
// Integer add, sub, mul, neg and abs give the real result when the exact
// one does not fit in 32 bits (interp/psarith.h: 2147483647 1 add is
// 2147483648.0, -2147483648 neg and abs are 2147483648.0). idiv, mod and
// bitshift stay integers and never trap (-2147483648 -1 idiv wraps to
// -2147483648). Real results that are not finite (overflow, NaN) raise
// undefinedresult.
#include <cmath>
#include <cstdint>

#include "interp/ostack.h"
#include "interp/interp.h"
#include "interp/psnative.h"
#include "interp/psarith.h"
#include "interp/psobj.h"
#include "interp/pserror.h"
#include "ops/psops.h"

namespace {

// Degrees per radian.
constexpr double kDegreesPerRadian = 57.29577951;

PsObject IntObject(int32_t n) {
  PsObject o;
  ps_int(&o, n);
  return o;
}

// A real result: the value rounded to single precision, which must be
// finite (undefinedresult otherwise).
PsObject RealObject(double x) {
  const float f = static_cast<float>(x);
  if (!std::isfinite(f)) PS_THROW(kPse_undefinedresult);
  PsObject o;
  ps_real(&o, f);
  return o;
}

// The low 32 bits of a value, as a signed integer (wrap-around).
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// The two operands of a binary operator: a (deeper) and b (top).
void Binary(InterpContext* context, uint32_t mask, PsObject** a, PsObject** b) {
  psopget2_(context, mask, mask, a, b, 1);
}

// Replaces the two operands by the result.
void BinaryResult(InterpContext* context, PsObject* a, const PsObject& result) {
  psopdec_(context, 1);
  *a = result;
}

void Unary(InterpContext* context, uint32_t mask, PsObject** a) {
  psopget1_(context, mask, a, 0);
}

// ----- add, sub, mul ----------------------------------------------------------------------------

enum class Arith { kAdd, kSub, kMul };

void Arithmetic(InterpContext* context, Arith op) {
  PsObject *a, *b;
  Binary(context, kMaskNumber, &a, &b);
  PsObject r;
  if (a->type == kPsInteger && b->type == kPsInteger) {
    const int32_t x = a->value.i, y = b->value.i;
    r = op == Arith::kAdd ? ps_intadd(x, y) : op == Arith::kSub ? ps_intsub(x, y) : ps_intmul(x, y);
  } else {
    const float x = ps_num(*a), y = ps_num(*b);
    const float f = op == Arith::kAdd ? x + y : op == Arith::kSub ? x - y : x * y;
    r = RealObject(f);
  }
  BinaryResult(context, a, r);
}

void op_add(InterpContext* context, const PsObject*) { Arithmetic(context, Arith::kAdd); }
void op_sub(InterpContext* context, const PsObject*) { Arithmetic(context, Arith::kSub); }
void op_mul(InterpContext* context, const PsObject*) { Arithmetic(context, Arith::kMul); }

void op_div(InterpContext* context, const PsObject*) {
  PsObject *a, *b;
  Binary(context, kMaskNumber, &a, &b);
  const float x = ps_num(*a), y = ps_num(*b);
  if (y == 0.0f) PS_THROW(kPse_undefinedresult);
  BinaryResult(context, a, RealObject(x / y));
}

void op_idiv(InterpContext* context, const PsObject*) {
  PsObject *a, *b;
  Binary(context, kMaskInteger, &a, &b);
  const int64_t x = a->value.i, y = b->value.i;
  if (y == 0) PS_THROW(kPse_undefinedresult);
  // In 64 bits the quotient of the most negative integer by -1 exists; its
  // low 32 bits are the wrapped result.
  BinaryResult(context, a, IntObject(Wrap(x / y)));
}

void op_mod(InterpContext* context, const PsObject*) {
  PsObject *a, *b;
  Binary(context, kMaskInteger, &a, &b);
  const int64_t x = a->value.i, y = b->value.i;
  if (y == 0) PS_THROW(kPse_undefinedresult);
  BinaryResult(context, a, IntObject(Wrap(x % y)));  // the sign of the dividend
}

// ----- unary numeric operators -------------------------------------------------------------------

void op_abs(InterpContext* context, const PsObject*) {
  PsObject* a;
  Unary(context, kMaskNumber, &a);
  if (a->type == kPsInteger) {
    *a = ps_intabs(a->value.i);
  } else if (a->value.r < 0.0f) {
    *a = RealObject(-a->value.r);
  }
}

void op_neg(InterpContext* context, const PsObject*) {
  PsObject* a;
  Unary(context, kMaskNumber, &a);
  if (a->type == kPsInteger) {
    *a = ps_intneg(a->value.i);
  } else {
    PsObject r;
    ps_real(&r, -a->value.r);
    *a = r;
  }
}

enum class Rounding { kTruncate, kFloor, kCeiling, kRound };

// An integral value for a real. Below 2^31 in magnitude the value goes
// through an integer toward zero and is adjusted by one where the rule
// requires; a larger float is integral already and stays as it is (no
// conversion to an integer that cannot hold it).
float RoundReal(float x, Rounding how) {
  if (!(std::fabs(x) < 2147483648.0f)) return x;  // also inf and NaN
  const double v = x;
  const double t = std::trunc(v);
  double r = t;
  switch (how) {
    case Rounding::kTruncate:
      break;
    case Rounding::kFloor:
      if (v < t) r = t - 1;
      break;
    case Rounding::kCeiling:
      if (v > t) r = t + 1;
      break;
    case Rounding::kRound: {
      const double f = std::floor(v);
      r = v - f >= 0.5 ? f + 1 : f;  // halves toward +infinity
      break;
    }
  }
  return static_cast<float>(r + 0.0);  // an integer has no negative zero
}

void Round(InterpContext* context, Rounding how) {
  PsObject* a;
  Unary(context, kMaskNumber, &a);
  if (a->type != kPsReal) return;
  PsObject r;
  ps_real(&r, RoundReal(a->value.r, how));
  *a = r;
}

void op_truncate(InterpContext* context, const PsObject*) { Round(context, Rounding::kTruncate); }
void op_floor(InterpContext* context, const PsObject*) { Round(context, Rounding::kFloor); }
void op_ceiling(InterpContext* context, const PsObject*) { Round(context, Rounding::kCeiling); }
void op_round(InterpContext* context, const PsObject*) { Round(context, Rounding::kRound); }

void op_sqrt(InterpContext* context, const PsObject*) {
  PsObject* a;
  Unary(context, kMaskNumber, &a);
  const double x = ps_num(*a);
  if (x < 0) PS_THROW(kPse_rangecheck);
  *a = RealObject(std::sqrt(x));
}

void Logarithm(InterpContext* context, bool decimal) {
  PsObject* a;
  Unary(context, kMaskNumber, &a);
  const float x = ps_num(*a);
  if (!(x > 0.0f)) PS_THROW(kPse_rangecheck);
  *a = RealObject(decimal ? std::log10(x) : std::log(x));
}

void op_ln(InterpContext* context, const PsObject*) { Logarithm(context, false); }
void op_log(InterpContext* context, const PsObject*) { Logarithm(context, true); }

void Trig(InterpContext* context, bool sine) {
  PsObject* a;
  Unary(context, kMaskNumber, &a);
  const double t = static_cast<double>(ps_num(*a)) / kDegreesPerRadian;
  *a = RealObject(sine ? std::sin(t) : std::cos(t));
}

void op_sin(InterpContext* context, const PsObject*) { Trig(context, true); }
void op_cos(InterpContext* context, const PsObject*) { Trig(context, false); }

void op_atan(InterpContext* context, const PsObject*) {
  PsObject *a, *b;
  Binary(context, kMaskNumber, &a, &b);
  const double num = ps_num(*a), den = ps_num(*b);
  if (num == 0.0 && den == 0.0) PS_THROW(kPse_undefinedresult);
  double deg = std::atan2(num, den) * kDegreesPerRadian;
  if (deg < 0) deg += 360.0;
  float f = static_cast<float>(deg);
  if (f >= 360.0f) f = 0.0f;  // a tiny negative angle rounds up to a full turn
  BinaryResult(context, a, RealObject(f));
}

void op_exp(InterpContext* context, const PsObject*) {
  PsObject *a, *b;
  Binary(context, kMaskNumber, &a, &b);
  const double base = ps_num(*a), e = ps_num(*b);
  if (base == 0.0 && e == 0.0) PS_THROW(kPse_undefinedresult);
  if (base < 0.0 && e != std::trunc(e)) PS_THROW(kPse_undefinedresult);
  BinaryResult(context, a, RealObject(std::pow(base, e)));
}

// ----- bitwise and boolean ---------------------------------------------------------------------

enum class Logic { kAnd, kOr, kXor };

void Logical(InterpContext* context, Logic op) {
  PsObject *a, *b;
  Binary(context, kMaskInteger | kMaskBoolean, &a, &b);
  if (a->type != b->type) PS_THROW(kPse_typecheck);
  const uint32_t x = a->value.u, y = b->value.u;
  const uint32_t v = op == Logic::kAnd ? x & y : op == Logic::kOr ? x | y : x ^ y;
  PsObject r;
  if (a->type == kPsBoolean)
    ps_bool(&r, v != 0);
  else
    ps_int(&r, static_cast<int32_t>(v));
  BinaryResult(context, a, r);
}

void op_and(InterpContext* context, const PsObject*) { Logical(context, Logic::kAnd); }
void op_or(InterpContext* context, const PsObject*) { Logical(context, Logic::kOr); }
void op_xor(InterpContext* context, const PsObject*) { Logical(context, Logic::kXor); }

void op_not(InterpContext* context, const PsObject*) {
  PsObject* a;
  Unary(context, kMaskInteger | kMaskBoolean, &a);
  PsObject r;
  if (a->type == kPsBoolean)
    ps_bool(&r, a->value.u == 0);
  else
    ps_int(&r, static_cast<int32_t>(~a->value.u));
  *a = r;
}

void op_bitshift(InterpContext* context, const PsObject*) {
  PsObject *a, *b;
  Binary(context, kMaskInteger, &a, &b);
  const int32_t v = a->value.i;
  const int64_t shift = b->value.i;
  int32_t r;
  if (shift >= 32) {
    r = 0;  // every bit shifted out
  } else if (shift >= 0) {
    r = static_cast<int32_t>(static_cast<uint32_t>(v) << shift);
  } else if (shift <= -32) {
    r = v < 0 ? -1 : 0;  // only copies of the sign bit remain
  } else {
    r = v >> -shift;  // arithmetic: the sign bit is copied in
  }
  BinaryResult(context, a, IntObject(r));
}

// ----- comparison ------------------------------------------------------------------------------

void Equality(InterpContext* context, bool equal) {
  PsObject *a, *b;
  psopget_(context, &b, 0);
  psopget_(context, &a, 1);
  PsObject r;
  ps_bool(&r, psobjeq(a, b) == equal);
  BinaryResult(context, a, r);
}

void op_eq(InterpContext* context, const PsObject*) { Equality(context, true); }
void op_ne(InterpContext* context, const PsObject*) { Equality(context, false); }

void Relation(InterpContext* context, int32_t code) {
  const bool r = psobjcmp_(context, code);  // checks, then pops both
  pspushbool(context, r);
}

void op_ge(InterpContext* context, const PsObject*) { Relation(context, 0); }
void op_gt(InterpContext* context, const PsObject*) { Relation(context, 1); }
void op_le(InterpContext* context, const PsObject*) { Relation(context, 2); }
void op_lt(InterpContext* context, const PsObject*) { Relation(context, 3); }

void op_true(InterpContext* context, const PsObject*) { pspushbool(context, true); }
void op_false(InterpContext* context, const PsObject*) { pspushbool(context, false); }

// ----- random numbers --------------------------------------------------------------------------

constexpr int64_t kRandModulus = 2147483647;

void op_rand(InterpContext* context, const PsObject*) {
  // The minimal standard generator (16807 mod 2^31 - 1) by Schrage's
  // decomposition; 64-bit arithmetic keeps any seed defined.
  const int64_t s = context->RandomSeed;
  int64_t next = 16807 * (s % 127773) - 2836 * (s / 127773);
  if (next <= 0) next += kRandModulus;
  context->RandomSeed = Wrap(next);
  pspushint(context, context->RandomSeed);
}

void op_rrand(InterpContext* context, const PsObject*) { pspushint(context, context->RandomSeed); }

void op_srand(InterpContext* context, const PsObject*) {
  const int64_t s = pspopint(context);
  int64_t seed = s;
  if (seed == kRandModulus)
    seed = kRandModulus - 1;
  else if (seed <= 0)
    seed = 1 - (seed % (kRandModulus - 1));  // the remainder takes the sign of s
  context->RandomSeed = Wrap(seed);
}

}  // namespace

extern "C" void OpMathRegister(InterpContext* context) {
  psregister_(context, 0, "abs", op_abs);
  psregister_(context, 1, "add", op_add);
  psregister_(context, 4, "and", op_and);
  psregister_(context, 15, "bitshift", op_bitshift);
  psregister_(context, 16, "ceiling", op_ceiling);
  psregister_(context, 54, "div", op_div);
  psregister_(context, 61, "eq", op_eq);
  psregister_(context, 69, "floor", op_floor);
  psregister_(context, 74, "ge", op_ge);
  psregister_(context, 80, "gt", op_gt);
  psregister_(context, 82, "idiv", op_idiv);
  psregister_(context, 97, "le", op_le);
  psregister_(context, 102, "lt", op_lt);
  psregister_(context, 106, "mod", op_mod);
  psregister_(context, 108, "mul", op_mul);
  psregister_(context, 109, "ne", op_ne);
  psregister_(context, 110, "neg", op_neg);
  psregister_(context, 112, "not", op_not);
  psregister_(context, 114, "or", op_or);
  psregister_(context, 137, "round", op_round);
  psregister_(context, 169, "sub", op_sub);
  psregister_(context, 174, "truncate", op_truncate);
  psregister_(context, 193, "xor", op_xor);
  psregister_(context, 262, "atan", op_atan);
  psregister_(context, 270, "cos", op_cos);
  psregister_(context, 300, "exp", op_exp);
  psregister_(context, 301, "false", op_false);
  psregister_(context, 315, "ln", op_ln);
  psregister_(context, 317, "log", op_log);
  psregister_(context, 325, "rand", op_rand);
  psregister_(context, 334, "rrand", op_rrand);
  psregister_(context, 354, "sin", op_sin);
  psregister_(context, 355, "sqrt", op_sqrt);
  psregister_(context, 356, "srand", op_srand);
  psregister_(context, 360, "true", op_true);
}
