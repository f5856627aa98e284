// Number <-> text conversions that never depend on the locale, and
// multiplication with overflow tests.
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <locale.h>

#include "runtime/rt_format.h"
#include "runtime/rt_internal.h"
#include "runtime/rt_string.h"

using rt_internal::kPowersOfTen;

namespace {

// The six characters of isspace in the C locale, a narrower set than IsWhite, which takes every
// byte from 1 to 32.
bool IsScanSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Digits too large for the base become -1. Callers test for >= 0, so such a character simply ends
// the number.
int DigitValue(char c, unsigned base) {
  const int v = rt_hexdigit(static_cast<unsigned char>(c));
  return v < static_cast<int>(base) ? v : -1;
}

// The integer a scanf conversion would read at the start of text: white
// space, an optional sign, an optional 0x / 0X before hexadecimal digits,
// then at least one digit. The magnitude saturates at UINT64_MAX.
struct Scanned {
  bool ok = false;
  bool negative = false;
  bool saturated = false;
  uint64_t magnitude = 0;
};

Scanned ScanInteger(const char* text, unsigned base) {
  Scanned r;
  if (text == nullptr) return r;
  const char* p = text;
  while (IsScanSpace(*p)) ++p;
  if (*p == '+' || *p == '-') r.negative = *p++ == '-';
  // The prefix is skipped only if a hexadecimal digit follows; "0xg" therefore reads as the number
  // 0. Each test guards the next, so nothing behind the NUL is read.
  if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2], 16) >= 0)
    p += 2;
  for (int d; (d = DigitValue(*p, base)) >= 0; ++p) {
    r.ok = true;
    if (r.saturated) continue;
    uint64_t next;
    // Both steps need the test: 18446744073709551615 just fits, while a final 6 instead of 5
    // passes the multiplication and overflows in the addition.
    if (__builtin_mul_overflow(r.magnitude, uint64_t{base}, &next) ||
        __builtin_add_overflow(next, static_cast<uint64_t>(d), &next)) {
      r.saturated = true;
      r.magnitude = UINT64_MAX;
    } else {
      r.magnitude = next;
    }
  }
  // Text behind the digits is ignored: "12ab" gives 12 with ok set.
  return r;
}

// Clamps to [min, max] of a signed type.
template <class T>
T ToSigned(const Scanned& s) {
  using L = std::numeric_limits<T>;
  uint64_t maxMagnitude = static_cast<uint64_t>(L::max());
  if (s.negative) {
    // For int32_t, "-2147483648" has a magnitude one above max() and returns min(), its exact
    // value. The negation below thus only sees magnitudes that fit.
    if (s.magnitude > maxMagnitude) return L::min();
    return static_cast<T>(-static_cast<int64_t>(s.magnitude));
  }
  return s.magnitude > maxMagnitude ? L::max() : static_cast<T>(s.magnitude);
}

// An unsigned type: beyond its range the result is its maximum (whatever
// the sign); otherwise '-' negates modulo the type's range.
template <class T>
T ToUnsigned(const Scanned& s) {
  uint64_t maxValue = std::numeric_limits<T>::max();
  // As uint32_t, "-1" gives 4294967295, and "-4294967296" gives the same maximum because its
  // magnitude is out of range.
  if (s.magnitude > maxValue) return static_cast<T>(maxValue);
  T v = static_cast<T>(s.magnitude);
  return s.negative ? static_cast<T>(0 - v) : v;
}

// Returns 0 without touching *out when there is no digit. An out-of-range number is a success with
// the clamped value; a null out just tests the text.
template <class T>
int ParseSigned(const char* text, T* out) {
  Scanned s = ScanInteger(text, 10);
  if (!s.ok) return 0;
  if (out) *out = ToSigned<T>(s);
  return 1;
}

// Created on the first call and kept for the life of the process. It is null if newlocale fails,
// so the caller has to check it.
locale_t CLocale() {
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

constexpr double kNegativePowersOfTen[17] = {1e-0, 1e-1,  1e-2,  1e-3,  1e-4,  1e-5,
                                             1e-6, 1e-7,  1e-8,  1e-9,  1e-10, 1e-11,
                                             1e-12, 1e-13, 1e-14, 1e-15, 1e-16};

}  // namespace

// ---------------------------------------------------------------------------
// Numbers to text.

RT_EXPORT char* rt_int2str(int32_t value, char* buffer, int64_t size) {
  rt_snprintf(buffer, size, "%d", value);
  return buffer;
}

// Without the '#' flag the digits carry no 0x prefix.
RT_EXPORT char* rt_int2hex(uint32_t value, char* buffer, int64_t size) {
  rt_snprintf(buffer, size, "%x", value);
  return buffer;
}

RT_EXPORT char* rt_int2oct(uint32_t value, char* buffer, int64_t size) {
  rt_snprintf(buffer, size, "%o", value);
  return buffer;
}

RT_EXPORT char* rt_long2str(long value, char* buffer, int64_t size) {
  rt_snprintf(buffer, size, "%ld", value);
  return buffer;
}

RT_EXPORT char* rt_int642str(int64_t value, char* buffer, int64_t size) {
  rt_snprintf(buffer, size, "%lld", static_cast<long long>(value));
  return buffer;
}

RT_EXPORT char* rt_size_t2str(int64_t value, char* buffer, int64_t size) {
  rt_snprintf(buffer, size, "%ld", static_cast<long>(value));
  return buffer;
}

RT_EXPORT char* rt_double2str(int decimals, char* buffer, int64_t size, double value) {
  if (buffer == nullptr || size <= 0) return buffer;
  // Such values go through the engine's %g, which writes fixed point with its default of 6
  // decimals; the decimals argument has no effect on them.
  if (!std::isfinite(value) || std::fabs(value) > 999999999.0) {
    rt_snprintf(buffer, size, "%g", value);
    return buffer;
  }
  // Both power tables have 17 entries, so the index must stay within 0 to 16.
  if (decimals < 0) decimals = 0;
  if (decimals > 16) decimals = 16;
  bool negative = value < 0;
  // Adding half a unit of the last decimal turns the truncations below into rounding, carry
  // included: 9.96 with 1 decimal becomes 10.01, hence integer 10, digits 0 and the text "10".
  double magnitude = std::fabs(value) + 0.5 * kNegativePowersOfTen[decimals];
  // Below 1e9 + 1 the integer part always fits a 64-bit integer.
  int64_t integer = static_cast<int64_t>(magnitude);
  double fraction = magnitude - static_cast<double>(integer);
  int64_t digits = static_cast<int64_t>(fraction * kPowersOfTen[decimals]);

  char text[64];
  int n = rt_snprintf(text, sizeof text, "%s%ld", negative ? "-" : "", static_cast<long>(integer));
  // A zero fraction gets no decimal point. Otherwise a nonzero digit is present, which stops the
  // removal of trailing zeros before it reaches the integer part.
  if (digits != 0) {
    // Padding to the number of decimals keeps leading zeros: 3.0625 with 4 decimals has digits
    // 625, written ".0625". 2.5 with 3 decimals gives ".500", then ".5".
    n += rt_snprintf(text + n, static_cast<int64_t>(sizeof text) - n, ".%0*ld", decimals,
                     static_cast<long>(digits));
    while (text[n - 1] == '0') text[--n] = 0;
  }
  // Built in text first, so the zeros are stripped from the full number before size cuts it.
  rt_snprintf(buffer, size, "%s", text);
  return buffer;
}

// ---------------------------------------------------------------------------
// Text to numbers.

RT_EXPORT int rt_str2int(const char* text, int32_t* out) { return ParseSigned(text, out); }
RT_EXPORT int rt_str2long(const char* text, long* out) { return ParseSigned(text, out); }
RT_EXPORT int rt_str2int64(const char* text, int64_t* out) { return ParseSigned(text, out); }
RT_EXPORT int rt_str2size_t(const char* text, int64_t* out) { return ParseSigned(text, out); }

RT_EXPORT int rt_str2ul(const char* text, unsigned long* out) {
  Scanned s = ScanInteger(text, 10);
  if (!s.ok) return 0;
  if (out) *out = ToUnsigned<unsigned long>(s);
  return 1;
}

// Parsed as int32_t, then reduced to the low 16 bits: "65535" and "-1" both give 65535.
RT_EXPORT int rt_str2us(const char* text, uint16_t* out) {
  int32_t v;
  if (!rt_str2int(text, &v)) return 0;
  if (out) *out = static_cast<uint16_t>(v);
  return 1;
}

RT_EXPORT int rt_hexstr2ul(const char* text, unsigned long* out) {
  if (text == nullptr) return 0;
  // With the prefix gone a bare "0x" has no digits and fails, where ScanInteger alone would read
  // its 0.
  if (text[0] == '0' && text[1] == 'x') text += 2;
  Scanned s = ScanInteger(text, 16);
  if (!s.ok) return 0;
  if (out) *out = ToUnsigned<unsigned long>(s);
  return 1;
}

RT_EXPORT int rt_hexstr2us(const char* text, uint16_t* out) {
  if (text == nullptr) return 0;
  if (text[0] == '0' && text[1] == 'x') text += 2;
  Scanned s = ScanInteger(text, 16);
  if (!s.ok) return 0;
  // Saturates at 32 bits first, then keeps the low 16: "12345" gives 0x2345.
  if (out) *out = static_cast<uint16_t>(ToUnsigned<uint32_t>(s));
  return 1;
}

RT_EXPORT int rt_str2double(const char* text, double* out) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (IsScanSpace(*p)) ++p;
  const char* start = p;
  if (*p == '+' || *p == '-') ++p;
  int64_t digits = 0;
  while (*p >= '0' && *p <= '9') ++p, ++digits;
  if (*p == '.') {
    ++p;
    while (*p >= '0' && *p <= '9') ++p, ++digits;
  }
  // One digit on either side of the point is enough: ".5" and "5." are numbers, "." is not.
  if (digits == 0) return 0;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    if (*q == '+' || *q == '-') ++q;
    // An exponent belongs to the number only if it has digits; "1e+" reads as 1.
    if (*q >= '0' && *q <= '9') {
      while (*q >= '0' && *q <= '9') ++q;
      p = q;
    }
  }
  // The number is copied so that the conversion sees exactly the checked
  // text (nothing after it, such as a hexadecimal or "inf" continuation).
  size_t length = static_cast<size_t>(p - start);
  char small[128];
  std::string large;
  const char* number;
  // Up to 127 characters fit beside the NUL; only longer numbers use the heap.
  if (length < sizeof small) {
    memcpy(small, start, length);
    small[length] = 0;
    number = small;
  } else {
    large.assign(start, length);
    number = large.c_str();
  }
  locale_t c = CLocale();
  RT_ASSERT(c != static_cast<locale_t>(nullptr));
  char* end = nullptr;
  // The explicit C locale keeps '.' as the decimal point whatever setlocale has chosen.
  double v = strtod_l(number, &end, c);
  // A number too large for a double, such as "1e999", comes back infinite and is refused with *out
  // untouched.
  if (end == number || !std::isfinite(v)) return 0;
  if (out) *out = v;
  return 1;
}

// ---------------------------------------------------------------------------
// Multiplication with overflow tests.

namespace {
// The product of a and b in *r, or 0 (and *r untouched) when it overflows T.
template <class T>
int MulChecked(T a, T b, T* r) {
  // The product goes to a local first, since the builtin stores a wrapped result even on overflow.
  T p;
  if (__builtin_mul_overflow(a, b, &p)) return 0;
  *r = p;
  return 1;
}
}  // namespace

RT_EXPORT int safe_umul32(uint32_t a, uint32_t b, uint32_t* r) { return MulChecked(a, b, r); }
RT_EXPORT int safe_mul32(int32_t a, int32_t b, int32_t* r) { return MulChecked(a, b, r); }
RT_EXPORT int safe_umul64(uint64_t a, uint64_t b, uint64_t* r) { return MulChecked(a, b, r); }
RT_EXPORT int safe_mul64(int64_t a, int64_t b, int64_t* r) { return MulChecked(a, b, r); }

// For callers without an error path: overflow ends in rt_Failure_Exit instead of a 0 status as in
// safe_mul32.
RT_EXPORT int32_t checked_mul32(int32_t a, int32_t b) {
  int32_t p;
  if (__builtin_mul_overflow(a, b, &p)) rt_Failure_Exit("mul32 overflow", __FILE__, __LINE__);
  return p;
}

RT_EXPORT int64_t checked_mul64(int64_t a, int64_t b) {
  int64_t p;
  if (__builtin_mul_overflow(a, b, &p)) rt_Failure_Exit("mul64 overflow", __FILE__, __LINE__);
  return p;
}
