// Integer arithmetic of the language: the sum, difference or product of two
// integers, and the negation or absolute value of one, is an integer when
// the exact result fits in 32 bits and otherwise the real nearest to it
// (2147483647 1 add is 2147483648.0, -2147483648 neg is 2147483648.0), as
// the language defines it. A wrapped result would be a silently wrong
// number in a document's coordinates.
//
// Inline, so that the arithmetic operators and the execution engine's fast
// paths give the same results: the engine may keep a result in place with
// ps_int32_add and its siblings (false on overflow) and fall back to
// ps_intresult for the rest.
#pragma once

#include <cstdint>

#include "interp/psobj.h"

// The integer v when it fits in 32 bits, else the nearest single-precision
// real (always finite: |v| is at most 2^62).
inline PsObject ps_intresult(int64_t v) {
  PsValue value;
  value.bits = 0;
  if (v >= INT32_MIN && v <= INT32_MAX) {
    value.i = static_cast<int32_t>(v);
    return ps_make(kPsInteger, 0, value);
  }
  value.r = static_cast<float>(v);
  return ps_make(kPsReal, 0, value);
}

inline PsObject ps_intadd(int32_t a, int32_t b) { return ps_intresult(int64_t{a} + b); }
inline PsObject ps_intsub(int32_t a, int32_t b) { return ps_intresult(int64_t{a} - b); }
inline PsObject ps_intmul(int32_t a, int32_t b) { return ps_intresult(int64_t{a} * b); }
inline PsObject ps_intneg(int32_t a) { return ps_intresult(-int64_t{a}); }
inline PsObject ps_intabs(int32_t a) { return ps_intresult(a < 0 ? -int64_t{a} : int64_t{a}); }

// The 32-bit result in *r, or false when the exact result does not fit
// (the caller then makes the real with ps_intresult of the 64-bit value).
inline bool ps_int32_add(int32_t a, int32_t b, int32_t* r) { return !__builtin_add_overflow(a, b, r); }
inline bool ps_int32_sub(int32_t a, int32_t b, int32_t* r) { return !__builtin_sub_overflow(a, b, r); }
inline bool ps_int32_mul(int32_t a, int32_t b, int32_t* r) { return !__builtin_mul_overflow(a, b, r); }
