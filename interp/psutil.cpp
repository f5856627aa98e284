// String search, text forms, the wildcard match and number promotion.
#include "interp/psutil.h"

#include <cmath>
#include <cstring>
#include <string>

#include "runtime/rt_format.h"
#include "interp/ostack.h"
#include "interp/interp.h"
#include "interp/pserror.h"
#include "interp/psstr.h"
#if __has_include("interp/psnative.h")
#include "interp/psnative.h"
#define ZMU_HAVE_OPNAMES 1
#endif

namespace {

// Copies a zero-terminated text into the buffer, cut to size - 1; answers
// the length written.
int32_t Put(char* buffer, int32_t size, const char* text) {
  if (size <= 0) return 0;
  size_t n = std::strlen(text);
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = 0;
  return static_cast<int32_t>(n);
}

// The exponent form of a finite magnitude above 999999999: six significant
// digits, halves rounded up, trailing zeros dropped but a point kept
// ("1.23457e+09", "1.0e+10").
void ExponentText(double value, char* out, size_t size) {
  char digits[400];
  rt_snprintf(digits, sizeof digits, "%.0f", std::fabs(value));
  int32_t count = static_cast<int32_t>(std::strlen(digits));
  int32_t exponent = count - 1;
  char m[8] = {0};
  for (int i = 0; i < 6; ++i) m[i] = i < count ? digits[i] : '0';
  if (count > 6 && digits[6] >= '5') {
    int i = 5;
    while (i >= 0 && m[i] == '9') m[i--] = '0';
    if (i >= 0) {
      ++m[i];
    } else {
      m[0] = '1';
      ++exponent;
    }
  }
  int last = 5;
  while (last > 1 && m[last] == '0') --last;
  char fraction[8] = {0};
  std::memcpy(fraction, m + 1, static_cast<size_t>(last));
  rt_snprintf(out, static_cast<int64_t>(size), "%s%c.%se+%02d", value < 0 ? "-" : "", m[0],
              fraction, exponent);
}

}  // namespace

int32_t ps_realtext(double value, char* buffer, int32_t size, int flags) {
  if (size <= 0) return 0;
  char text[64];
  if (std::isnan(value)) return Put(buffer, size, "nan");
  if (std::isinf(value)) return Put(buffer, size, value < 0 ? "-inf" : "inf");
  if (std::fabs(value) > 999999999.0) {
    ExponentText(value, text, sizeof text);
    return Put(buffer, size, text);
  }
  rt_snprintf(text, sizeof text, "%.4f", value);
  size_t n = std::strlen(text);
  if (std::strchr(text, '.')) {
    while (n > 0 && text[n - 1] == '0') text[--n] = 0;
    if (n > 0 && text[n - 1] == '.') text[--n] = 0;
  }
  if ((flags & kPsRealPointZero) && !std::strchr(text, '.') &&
      static_cast<int64_t>(n) < static_cast<int64_t>(size) - 3) {
    text[n++] = '.';
    text[n++] = '0';
    text[n] = 0;
  }
  return Put(buffer, size, text);
}

namespace {

// Whether n bytes at a and b are the same; a few are compared in place.
bool SameBytes(const uint8_t* a, const uint8_t* b, int32_t n) {
  constexpr int32_t kInPlace = 16;
  if (n > kInPlace) return std::memcmp(a, b, static_cast<size_t>(n)) == 0;
  for (int32_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace

void pssrch_(InterpContext* context, int anchored) {
  PsObject* string = nullptr;
  PsObject* seek = nullptr;
  psopget2_(context, kMaskString, kMaskString, &string, &seek, 1);
  int32_t length = string->length;
  int32_t seekLength = seek->length;
  const uint8_t* s = length ? PSSTR_Ptr(string) : nullptr;
  const uint8_t* k = seekLength ? PSSTR_Ptr(seek) : nullptr;
  int32_t found = -1;
  if (seekLength == 0) {
    found = 0;
  } else if (seekLength <= length) {
    // Candidates are the places of the first character (memchr); only
    // those are compared in full.
    const int32_t lastStart = anchored ? 0 : length - seekLength;
    const uint8_t first = k[0];
    const uint8_t* end = s + lastStart + 1;
    for (const uint8_t* p = s; p < end;) {
      const auto* hit = static_cast<const uint8_t*>(std::memchr(p, first, static_cast<size_t>(end - p)));
      if (!hit) break;
      if (SameBytes(hit + 1, k + 1, seekLength - 1)) {
        found = static_cast<int32_t>(hit - s);
        break;
      }
      p = hit + 1;
    }
  }
  if (found < 0) {
    ps_bool(seek, false);
    return;
  }
  // Room for the results first, so that an overflow leaves the operands.
  OSTACK* stack = &context->OperandStack;
  int32_t extra = anchored ? 1 : 2;
  if (stack->top - extra < stack->limit) OSTACK_Expand(stack, extra);
  // The results are views within the string (PSSTR_Spawn's, made here
  // without its bounds checks, which they pass).
  PsStrStore* store = string->value.str;
  if (store && store->sharing == 1) store->sharing = 2;
  const auto view = [&](int32_t start, int32_t n) {
    PsValue v;
    v.str = store;
    PsObject o = ps_make(kPsString, 0, v, static_cast<uint16_t>(n));
    o.offset = static_cast<uint16_t>(string->offset + start);
    return o;
  };
  const PsObject post = view(found + seekLength, length - found - seekLength);
  const PsObject match = view(found, seekLength);
  const PsObject pre = view(0, found);
  PsObject yes;
  ps_bool(&yes, true);
  *string = post;
  *seek = match;
  if (!anchored) OSTACK_Push(stack, pre);
  OSTACK_Push(stack, yes);
}

int32_t pscvs(InterpContext* context, const PsObject* object, char* buffer, int32_t size) {
  if (size <= 0) return 0;
  buffer[0] = 0;
  switch (object->type) {
    case kPsInteger: {
      int n = rt_snprintf(buffer, size, "%d", object->value.i);
      return n < size ? n : size - 1;
    }
    case kPsReal:
      return ps_realtext(object->value.r, buffer, size, kPsRealPointZero);
    case kPsBoolean:
      return Put(buffer, size, object->value.u ? "true" : "false");
    case kPsString:
      return PSSTR_Getz(object, buffer, size);
    case kPsName:
      if (object->length >= size) PS_THROW(kPse_rangecheck);
      if (object->length) std::memcpy(buffer, object->value.name, object->length);
      buffer[object->length] = 0;
      return object->length;
    case kPsOperator:
#ifdef ZMU_HAVE_OPNAMES
      psopnam_(context, object->value.i, buffer, size, 1);
      return static_cast<int32_t>(std::strlen(buffer));
#else
      // Built without the operator registry: no name to give.
      (void)context;
      return Put(buffer, size, "--nostringval--");
#endif
    default:
      return Put(buffer, size, "--nostringval--");
  }
}

int ps_wild(const char* name, int32_t n, const char* templ, int32_t m) {
  if (n < 0 || m < 0) return 0;
  if (m == 0) return n == 0;
  int32_t i = 0;  // template position
  int32_t j = 0;  // name position
  while (i < m) {
    char c = templ[i];
    if (c == '?') {
      if (j >= n) return 0;
      ++i;
      ++j;
      continue;
    }
    if (c == '*') {
      while (i < m && (templ[i] == '*' || templ[i] == '?')) ++i;
      if (i >= m) return 1;  // a trailing star takes the rest of the name
      // The literal run up to the next unescaped "?" or "*".
      std::string run;
      while (i < m && templ[i] != '*' && templ[i] != '?') {
        char literal = templ[i];
        if (literal == '\\' && i + 1 < m) literal = templ[++i];
        ++i;
        run.push_back(literal);
      }
      // Its first occurrence from the current position; later ones are
      // never tried.
      int32_t r = static_cast<int32_t>(run.size());
      int32_t at = -1;
      for (int32_t p = j; p + r <= n; ++p) {
        if (std::memcmp(name + p, run.data(), static_cast<size_t>(r)) == 0) {
          at = p;
          break;
        }
      }
      if (at < 0) return 0;
      j = at + r;
      continue;
    }
    if (c == '\\' && i + 1 < m) c = templ[++i];  // a final "\" stands for itself
    if (j >= n || name[j] != c) return 0;
    ++i;
    ++j;
  }
  return j == n;
}

void psexnum(PsObject* a, PsObject* b) {
  if (a->type == kPsReal || b->type == kPsReal) {
    ps_make_real(a);
    ps_make_real(b);
  }
}
