// The library's own printf engine: bounded, locale-independent, the same on
// every platform. Floating-point values are always written in fixed-point
// notation.
//
// Conversions: d i u o x X p c s e E f g G n % (and w, which skips the next
// format character); flags - + blank # 0; width and precision as digits or
// '*'; length modifiers h, l, ll, L. Any other conversion character outputs
// nothing. Notes on the details:
// - 'h' reads an int unchanged; l and ll read 64-bit integers; 'L' reads a
//   long double for e E f g G.
// - e E f g G all write fixed point: precision 6 by default, at most 16
//   fraction digits, no exponent form, halves rounded up. Values of any
//   finite magnitude, up to the largest double, are written with their full
//   count of integer digits; the digit procedure works in double arithmetic,
//   so digits beyond about the 15th significant one are approximate.
// - Infinite and NaN doubles are written "inf", "-inf" and "nan" (a '+' or
//   ' ' flag adds its sign as for numbers, NaN never has '-'), padded with
//   blanks to the width and left-justified with '-'; the '0' flag and the
//   precision do not apply to them.
// - %s with a precision reads at most that many bytes, so the string need
//   not be terminated within the precision; the width pads with blanks.
//   A null string is written "<NULL>".
// - The '0' flag fills integers with zeros up to the width, also with '-'
//   or a precision.
// - A negative width from '*' pads nothing; a negative precision from '*'
//   counts as none. Width and precision digits saturate at INT_MAX.
// - %n stores the length so far (short with h, int64_t with l or ll, else
//   int); a null pointer is ignored.
// - A length above INT_MAX is returned as INT_MAX.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "runtime/rt.h"

// Formats into buffer, storing at most size - 1 characters and a NUL (nothing
// when size is 0; buffer may then be null). Returns the length of the whole
// result, which may exceed size - 1.
RT_EXPORT int rt_vsnprintf(char* buffer, int64_t size, const char* format, va_list args);
RT_EXPORT int rt_snprintf(char* buffer, int64_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Formats into a new block from rt_alloc_ stored in *result (the caller frees
// it with rt_free). Returns the length; 0 or less leaves *result untouched,
// -1 when the allocation failed.
RT_EXPORT int rt_vasprintf(char** result, const char* format, va_list args);
RT_EXPORT int rt_asprintf(char** result, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
