// Small routines shared by several operator families: the string search of
// `search` and `anchorsearch`, the text form of an object (`cvs`), the real
// number text (`cvs`, `cvrs`, `=` and `==`), the wildcard match of
// `resourceforall`, `filenameforall` and `wild`, and number promotion.
#pragma once

#include <cstdint>

#include "interp/psobj.h"

struct InterpContext;

// Core of `search` (anchored 0) and `anchorsearch` (1). Operands: string
// (depth 1), seek (top), both strings (typecheck otherwise). No match: the
// seek is replaced by false. A match: both are replaced by post, match and,
// when not anchored, pre (views of the string's storage), then true.
void pssrch_(InterpContext* context, int anchored);

// Flags of ps_realtext.
constexpr int kPsRealPointZero = 1;  // an integral text gets ".0"

// The text of a real: fixed point with at most 4 decimals (halves rounded
// up) and trailing zeros dropped; a magnitude above 999999999 in exponent
// form with 6 significant digits ("1.23457e+09", "1.0e+10"). With
// kPsRealPointZero a text without "." and without an exponent gets ".0"
// when it is shorter than size - 3. Infinite and NaN values give "inf",
// "-inf" and "nan". Writes at most size - 1 characters and a zero; answers
// the length written.
int32_t ps_realtext(double value, char* buffer, int32_t size, int flags);

// The text form of an object for `cvs`, zero-terminated in the buffer
// (size at least 1): integer, real, boolean, string (its characters, cut to
// size - 2), name (its text; a name of size characters or more →
// rangecheck), operator (its name); anything else "--nostringval--".
// Answers the length of the text (for a string: the characters copied).
int32_t pscvs(InterpContext* context, const PsObject* object, char* buffer, int32_t size);

// Wildcard match of n name bytes against m template bytes: "?" matches one
// character, "*" any run (matching goes on after the first occurrence of
// the literal run that follows it, never trying a later one), "\" makes the
// next template character literal (a "\" ending the template stands for
// itself). An empty template matches only an empty name. 1 or 0.
int ps_wild(const char* name, int32_t n, const char* templ, int32_t m);

// When either object is real, both are made real (integers converted).
void psexnum(PsObject* a, PsObject* b);
