// The library's printf engine. Output is bounded, independent of the locale
// and identical on every platform; floating-point values are written in
// fixed-point notation only, by a digit procedure of its own. Nothing here
// allocates except rt_vasprintf's result block.
#include "runtime/rt_format.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "runtime/rt_internal.h"

using rt_internal::kPowersOfTen;

namespace {

// The bounded output step: a character is stored when the current length is
// below size; the length counts every character produced.
struct Output {
  char* buffer;
  int64_t size;
  int64_t length;

  void Put(char c) {
    if (length < size) buffer[length] = c;
    ++length;
  }
  // n copies of c (huge widths cost no more than the buffer holds).
  void Repeat(char c, int64_t n) {
    if (n <= 0) return;
    if (length < size) {
      int64_t room = size - length;
      memset(buffer + length, c, static_cast<size_t>(n < room ? n : room));
    }
    length += n;
  }
  void Write(const char* s, int64_t n) {
    for (int64_t i = 0; i < n; ++i) Put(s[i]);
  }
};

enum Length { kLenNone, kLenShort, kLenLong, kLenLongLong, kLenLongDouble };

struct Spec {
  bool left = false;   // '-'
  bool plus = false;   // '+'
  bool blank = false;  // ' '
  bool zero = false;   // '0'
  int width = 0;
  int precision = -1;  // -1: none
  Length length = kLenNone;
};

// Accumulates one decimal digit, saturating instead of overflowing.
int AddDigit(int value, char c) {
  int d = c - '0';
  if (value > (INT_MAX - d) / 10) return INT_MAX;
  return value * 10 + d;
}

char SignOf(bool negative, const Spec& spec) {
  if (negative) return '-';
  if (spec.plus) return '+';
  if (spec.blank) return ' ';
  return 0;
}

// ---------------------------------------------------------------------------
// Integers.

void FormatInteger(Output& out, const Spec& spec, uint64_t magnitude, char sign, unsigned base,
                   bool upper) {
  const char* digitsOf = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char digits[64];
  int n = 0;
  do {
    digits[n++] = digitsOf[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);

  int64_t precision = spec.precision;
  int64_t zeros = precision - n > 0 ? precision - n : 0;
  int64_t body = n > precision ? n : precision;
  int64_t spaces = static_cast<int64_t>(spec.width) - body - (sign ? 1 : 0);
  if (spaces < 0) spaces = 0;
  if (spec.zero) {
    // The padding turns into zeros, so the width is kept also when a
    // precision already asked for leading zeros.
    zeros += spaces;
    spaces = 0;
  }
  if (!spec.left) out.Repeat(' ', spaces);
  if (sign) out.Put(sign);
  out.Repeat('0', zeros);
  while (n > 0) out.Put(digits[--n]);
  if (spec.left) out.Repeat(' ', spaces);
}

void FormatSigned(Output& out, const Spec& spec, int64_t value, unsigned base) {
  bool negative = value < 0;
  // Negating in unsigned arithmetic keeps the smallest value defined.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  FormatInteger(out, spec, magnitude, SignOf(negative, spec), base, false);
}

// ---------------------------------------------------------------------------
// Strings.

void FormatString(Output& out, const Spec& spec, const char* s) {
  if (s == nullptr) s = "<NULL>";
  // With a precision at most that many bytes are read: the string need not
  // be terminated within it.
  int64_t length = spec.precision >= 0 ? static_cast<int64_t>(strnlen(s, spec.precision))
                                       : static_cast<int64_t>(strlen(s));
  int64_t fill = static_cast<int64_t>(spec.width) - length;
  if (fill < 0) fill = 0;
  if (!spec.left) out.Repeat(' ', fill);
  out.Write(s, length);
  if (spec.left) out.Repeat(' ', fill);
}

// ---------------------------------------------------------------------------
// Floating point.

// Tries to take a value apart before giving up. Every finite double gets
// below 2^63 within 300 scalings by 0.1 (DBL_MAX needs about 290).
constexpr int kSplitTries = 330;
// Nesting of the remainder splits; each level removes about 16 decimal
// orders of magnitude, so 1e308 needs some 20.
constexpr int kSplitDepth = 48;
constexpr double kTwo63 = 9223372036854775808.0;

// Converts y to a 64-bit integer when that is defined and the result lies
// within 1 of y.
bool ToInt64(double y, int64_t* l) {
  if (!(y < kTwo63 && y > -kTwo63)) return false;  // also rejects NaN
  int64_t v = static_cast<int64_t>(y);
  double d = y - static_cast<double>(v);
  if (!(d < 1.0 && d > -1.0)) return false;
  *l = v;
  return true;
}

// Splits y into an integer part and a fraction, taking large values apart
// in pieces that fit a 64-bit integer.
void Split(double y, double* integer, double* fraction, int depth = 0) {
  double scaled = y;
  double scale = 1.0;
  int64_t l = 0;
  int tries = 0;
  for (; tries < kSplitTries; ++tries) {
    if (ToInt64(scaled, &l)) break;
    scaled *= 0.1;
    scale *= 10.0;
  }
  if (tries == kSplitTries) {
    *integer = 0.0;
    *fraction = 0.0;
    return;
  }
  if (tries == 0) {
    *integer = static_cast<double>(l);
    *fraction = y - static_cast<double>(l);
    return;
  }
  double piece = static_cast<double>(l) * scale;
  if (!std::isfinite(piece)) {
    // Near the largest double the scaled piece can round past it; such a
    // value has no fraction bits, so it is its own integer part.
    *integer = y;
    *fraction = 0.0;
    return;
  }
  double restInteger = 0.0, restFraction = 0.0;
  if (depth < kSplitDepth) Split(y - piece, &restInteger, &restFraction, depth + 1);
  *integer = piece + restInteger;
  *fraction = restFraction;
}

// Produces the decimal digits of the integer-valued v, least significant
// first, into digits; returns their number (at least one, at most max).
int DigitsOf(double v, char* digits, int max) {
  int n = 0;
  do {
    double t = v * 0.1;
    double upper, rest;
    Split(t, &upper, &rest);
    double d = std::trunc((t - upper + 0.05) * 10.0);
    // Rounding in t can never make this a non-digit character.
    int digit = d < 0.0 ? 0 : d > 9.0 ? 9 : static_cast<int>(d);
    digits[n++] = static_cast<char>('0' + digit);
    v = upper;
  } while (v != 0.0 && n < max);
  return n;
}

void FormatNonFinite(Output& out, const Spec& spec, double x) {
  const char* text = std::isnan(x) ? "nan" : "inf";
  char sign = std::isnan(x) ? SignOf(false, spec) : SignOf(x < 0, spec);
  int64_t pad = static_cast<int64_t>(spec.width) - 3 - (sign ? 1 : 0);
  if (pad < 0) pad = 0;
  if (!spec.left) out.Repeat(' ', pad);
  if (sign) out.Put(sign);
  out.Write(text, 3);
  if (spec.left) out.Repeat(' ', pad);
}

void FormatDouble(Output& out, const Spec& spec, double x) {
  if (!std::isfinite(x)) {
    FormatNonFinite(out, spec, x);
    return;
  }
  int precision = spec.precision < 0 ? 6 : spec.precision > 16 ? 16 : spec.precision;
  char sign = SignOf(x < 0, spec);
  double magnitude = std::fabs(x);

  double integer, fraction;
  Split(magnitude, &integer, &fraction);

  double power = kPowersOfTen[precision];
  double product = fraction * power;
  double f = std::trunc(product);
  if (product - f >= 0.5) f += 1.0;
  if (f >= power) {
    integer += 1.0;
    f -= power;
  }

  char intDigits[311];
  char fracDigits[311];
  int nInt = DigitsOf(integer, intDigits, 310);
  int nFrac = f != 0.0 ? DigitsOf(f, fracDigits, 310) : 0;

  int64_t zeros = precision - nFrac;
  if (zeros < 0) zeros = 0;
  int64_t pad = static_cast<int64_t>(spec.width) - nInt - precision - (precision > 0 ? 1 : 0) -
                (sign ? 1 : 0);
  if (pad < 0) pad = 0;

  if (!spec.left && spec.zero) {
    if (sign) out.Put(sign);
    out.Repeat('0', pad);
  } else if (!spec.left) {
    out.Repeat(' ', pad);
    if (sign) out.Put(sign);
  } else if (sign) {
    out.Put(sign);
  }
  while (nInt > 0) out.Put(intDigits[--nInt]);
  if (precision > 0) {
    out.Put('.');
    out.Repeat('0', zeros);
    while (nFrac > 0) out.Put(fracDigits[--nFrac]);
  }
  if (spec.left) out.Repeat(' ', pad);
}

// ---------------------------------------------------------------------------
// The conversion driver.

void Convert(Output& out, const Spec& spec, char conversion, va_list& args) {
  bool wide = spec.length == kLenLong || spec.length == kLenLongLong;
  switch (conversion) {
    case 'd':
    case 'i': {
      int64_t v = wide ? va_arg(args, long long) : va_arg(args, int);
      FormatSigned(out, spec, v, 10);
      break;
    }
    case 'u':
    case 'o':
    case 'x':
    case 'X': {
      uint64_t v = wide ? va_arg(args, unsigned long long) : va_arg(args, unsigned int);
      unsigned base = conversion == 'u' ? 10 : conversion == 'o' ? 8 : 16;
      FormatInteger(out, spec, v, 0, base, conversion == 'X');
      break;
    }
    case 'p': {
      int64_t v = static_cast<int64_t>(reinterpret_cast<intptr_t>(va_arg(args, void*)));
      FormatSigned(out, spec, v, 16);
      break;
    }
    case 'c':
      out.Put(static_cast<char>(va_arg(args, int)));
      break;
    case 's':
      FormatString(out, spec, va_arg(args, const char*));
      break;
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G': {
      double v = spec.length == kLenLongDouble ? static_cast<double>(va_arg(args, long double))
                                               : va_arg(args, double);
      FormatDouble(out, spec, v);
      break;
    }
    case 'n': {
      void* target = va_arg(args, void*);
      if (target == nullptr) break;
      if (spec.length == kLenShort)
        *static_cast<short*>(target) = static_cast<short>(out.length);
      else if (wide)
        *static_cast<int64_t*>(target) = out.length;
      else
        *static_cast<int*>(target) = static_cast<int>(out.length > INT_MAX ? INT_MAX : out.length);
      break;
    }
    case '%':
      out.Put('%');
      break;
    default:
      break;
  }
}

}  // namespace

RT_EXPORT int rt_vsnprintf(char* buffer, int64_t size, const char* format, va_list args) {
  Output out{buffer, buffer ? (size > 0 ? size : 0) : 0, 0};
  va_list ap;
  va_copy(ap, args);
  const char* p = format ? format : "";
  while (*p) {
    if (*p != '%') {
      out.Put(*p++);
      continue;
    }
    ++p;
    Spec spec;
    for (;; ++p) {  // flags
      if (*p == '-') spec.left = true;
      else if (*p == '+') spec.plus = true;
      else if (*p == ' ') spec.blank = true;
      else if (*p == '#') continue;
      else if (*p == '0') spec.zero = true;
      else break;
    }
    if (*p == '*') {  // width
      spec.width = va_arg(ap, int);
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') spec.width = AddDigit(spec.width, *p++);
    }
    if (*p == '.') {  // precision
      ++p;
      spec.precision = 0;
      if (*p == '*') {
        spec.precision = va_arg(ap, int);
        if (spec.precision < 0) spec.precision = -1;
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') spec.precision = AddDigit(spec.precision, *p++);
      }
    }
    if (*p == 'h') {  // length modifier
      spec.length = kLenShort;
      ++p;
    } else if (*p == 'l') {
      spec.length = kLenLong;
      if (*++p == 'l') {
        spec.length = kLenLongLong;
        ++p;
      }
    } else if (*p == 'L') {
      spec.length = kLenLongDouble;
      ++p;
    }
    char conversion = *p;
    if (conversion == 0) break;  // the format ended inside a conversion
    ++p;
    if (conversion == 'w') {
      if (*p == 0) break;
      ++p;
      continue;
    }
    Convert(out, spec, conversion, ap);
  }
  va_end(ap);
  if (out.size > 0) out.buffer[out.length < out.size - 1 ? out.length : out.size - 1] = 0;
  return static_cast<int>(out.length > INT_MAX ? INT_MAX : out.length);
}

RT_EXPORT int rt_snprintf(char* buffer, int64_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = rt_vsnprintf(buffer, size, format, args);
  va_end(args);
  return n;
}

RT_EXPORT int rt_vasprintf(char** result, const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  int length = rt_vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) return length;
  char* block = static_cast<char*>(rt_alloc_(static_cast<int64_t>(length) + 1, __FILE__, __LINE__));
  if (block == nullptr) return -1;
  va_list format2;
  va_copy(format2, args);
  rt_vsnprintf(block, static_cast<int64_t>(length) + 1, format, format2);
  va_end(format2);
  *result = block;
  return length;
}

RT_EXPORT int rt_asprintf(char** result, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = rt_vasprintf(result, format, args);
  va_end(args);
  return n;
}
