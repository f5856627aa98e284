// Type, attribute and conversion operators: type, cvlit, cvx, xcheck, the
// access operators, and the conversions cvi, cvn, cvr, cvrs and cvs.
//
// Operators that work in place replace the operand by a whole new object
// (a copy with the changed attribute, or the result); only the attribute
// operators carry the value over, so no operator turns a number into an
// object of another kind. Every real-to-integer conversion is checked
// against the 32-bit range first (rangecheck).
#include <cmath>
#include <cstring>

#include "interp/ostack.h"
#include "interp/pscan.h"
#include "ops/op_control.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#include "interp/psnative.h"
#include "interp/psstr.h"
#include "interp/psutil.h"

namespace {

constexpr uint32_t kMaskAccessible = kMaskArray | kMaskDict | kMaskFile | kMaskString;
// Text of a number given to cvi or cvr: at most this many characters.
constexpr int32_t kNumberText = 254;
// Text of any other object given to cvs or cvrs.
constexpr int32_t kTextBuffer = 256;

uint8_t AccessOf(const PsObject* o) {
  return o->type == kPsDict ? o->value.dict->access : (o->attributes & kPsAccessMask);
}
bool Readable(const PsObject* o) {
  const uint8_t a = AccessOf(o);
  return a == kPsUnlimited || a == kPsReadOnly;
}
bool Writable(const PsObject* o) { return AccessOf(o) == kPsUnlimited; }

PsObject WithAccess(const PsObject& o, uint8_t access) {
  PsObject r = o;
  r.attributes = static_cast<uint8_t>((o.attributes & ~kPsAccessMask) | access);
  return r;
}

// A real truncated toward zero; rangecheck outside the 32-bit range (NaN
// included).
int32_t Truncated(double r) {
  const double t = std::trunc(r);
  if (!(t >= -2147483648.0 && t <= 2147483647.0)) PS_THROW(kPse_rangecheck);
  return static_cast<int32_t>(t);
}

bool IsWhite(uint8_t c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

// Parses the text of a string operand as a number token: at most
// kNumberText characters, trimmed of surrounding white space when asked.
// No token at all (empty or blank text): syntaxerror; a token that is no
// number (a name such as abc or 1x): typecheck.
PsObject ParseString(const PsObject* s, bool trim) {
  if (!Readable(s)) PS_THROW(kPse_invalidaccess);
  char text[kNumberText + 1];
  int32_t n = s->length < kNumberText ? s->length : kNumberText;
  if (n > 0) std::memcpy(text, PSSTR_Ptr(s), static_cast<size_t>(n));
  text[n] = 0;
  int32_t start = 0;
  if (trim) {
    while (start < n && IsWhite(static_cast<uint8_t>(text[start]))) ++start;
    while (n > start && IsWhite(static_cast<uint8_t>(text[n - 1]))) text[--n] = 0;
  }
  PsValue v{};
  switch (PSCAN_ParseNumber(text + start, &v)) {
    case kPscanInteger:
      return ps_make(kPsInteger, 0, v);
    case kPscanReal:
      return ps_make(kPsReal, 0, v);
    case kPscanOutOfRange:
      PS_THROW(kPse_limitcheck);
    default:
      for (int32_t i = start; i < n; ++i)
        if (!IsWhite(static_cast<uint8_t>(text[i]))) PS_THROW(kPse_typecheck);
      PS_THROW(kPse_syntaxerror);
  }
}

// The decimal text of an integer (at most 11 characters: a sign and ten
// digits) written at `out`, without a terminating zero; answers its length.
int32_t IntegerText(int32_t value, char* out) {
  // The magnitude in 32 unsigned bits holds INT32_MIN too.
  uint32_t u = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  int32_t digits = 1;
  for (uint32_t limit = 10; digits < 10 && u >= limit; limit *= 10) ++digits;
  const int32_t n = digits + (value < 0 ? 1 : 0);
  out[0] = '-';
  // From the last digit back, two at a time.
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char* p = out + n;
  while (u >= 100) {
    const uint32_t pair = (u % 100) * 2;
    u /= 100;
    *--p = kPairs[pair + 1];
    *--p = kPairs[pair];
  }
  if (u >= 10) {
    *--p = kPairs[u * 2 + 1];
    *--p = kPairs[u * 2];
  } else {
    *--p = static_cast<char>('0' + u);
  }
  return n;
}

// The result of cvs and cvrs: the leading n characters of the string
// (written), a view that keeps the string's attributes.
PsObject WriteText(const PsObject* string, const void* text, int32_t n) {
  if (n > string->length) PS_THROW(kPse_rangecheck);
  if (n > 0) {
    std::memmove(PSSTR_Ptr(string), text, static_cast<size_t>(n));
    PSSTR_Changed(string);
  }
  PsObject view = *string;
  view.length = static_cast<uint16_t>(n);
  return view;
}

}  // namespace

void op_type(InterpContext* context, const PsObject*) {
  PsObject* o;
  psopget_(context, &o, 0);
  PsObject name;
  psobjtyp_(context, o, &name);
  *o = name;
}

void op_cvlit(InterpContext* context, const PsObject*) {
  PsObject* o;
  psopget_(context, &o, 0);
  PsObject r = *o;
  r.attributes &= static_cast<uint8_t>(~kPsExec);
  *o = r;
}

void op_cvx(InterpContext* context, const PsObject*) {
  PsObject* o;
  psopget_(context, &o, 0);
  PsObject r = *o;
  r.attributes |= kPsExec;
  *o = r;
}

void op_xcheck(InterpContext* context, const PsObject*) {
  PsObject* o;
  psopget_(context, &o, 0);
  *o = ps_boolobj((o->attributes & kPsExec) != 0);
}

void op_executeonly(InterpContext* context, const PsObject*) {
  PsObject* o;
  psopget1_(context, kMaskAccessible, &o, 0);
  if ((o->attributes & kPsAccessMask) != kPsNoAccess) *o = WithAccess(*o, kPsExecuteOnly);
}

void op_noaccess(InterpContext* context, const PsObject*) {
  PsObject* o;
  psopget1_(context, kMaskAccessible, &o, 0);
  if (o->type == kPsDict) o->value.dict->access = kPsNoAccess;
  *o = WithAccess(*o, kPsNoAccess);
}

void op_readonly(InterpContext* context, const PsObject*) {
  PsObject* o;
  psopget1_(context, kMaskAccessible, &o, 0);
  if (o->type == kPsDict) {
    PsDict* d = o->value.dict;
    if (d->access == kPsUnlimited) d->access = kPsReadOnly;
  }
  const uint8_t a = o->attributes & kPsAccessMask;
  if (a == kPsUnlimited) *o = WithAccess(*o, kPsReadOnly);
}

void op_rcheck(InterpContext* context, const PsObject*) {
  PsObject* o;
  psopget1_(context, kMaskAccessible, &o, 0);
  *o = ps_boolobj(Readable(o));
}

void op_wcheck(InterpContext* context, const PsObject*) {
  PsObject* o;
  psopget1_(context, kMaskAccessible, &o, 0);
  *o = ps_boolobj(Writable(o));
}

void op_cvi(InterpContext* context, const PsObject*) {
  PsObject* o;
  psopget1_(context, kMaskNumber | kMaskString, &o, 0);
  PsObject v = o->type == kPsString ? ParseString(o, true) : *o;
  PsObject r;
  ps_int(&r, v.type == kPsReal ? Truncated(v.value.r) : v.value.i);
  *o = r;
}

void op_cvr(InterpContext* context, const PsObject*) {
  PsObject* o;
  psopget1_(context, kMaskNumber | kMaskString, &o, 0);
  PsObject v = o->type == kPsString ? ParseString(o, false) : *o;
  PsObject r;
  ps_real(&r, v.type == kPsReal ? static_cast<double>(v.value.r) : static_cast<double>(v.value.i));
  *o = r;
}

void op_cvn(InterpContext* context, const PsObject*) {
  PsObject* s;
  psopget1_(context, kMaskString, &s, 0);
  if (!Readable(s)) PS_THROW(kPse_invalidaccess);
  if (s->length > kPsNameMax) PS_THROW(kPse_limitcheck);
  const char* text = s->length ? reinterpret_cast<const char*>(PSSTR_Ptr(s)) : "";
  PsValue v{};
  v.name = psname_(context, text, s->length, 1);
  *s = ps_make(kPsName, s->attributes & kPsExec, v, s->length);
}

void op_cvrs(InterpContext* context, const PsObject*) {
  PsObject *num, *radix, *string;
  psopget3_(context, kMaskNumber, kMaskInteger, kMaskString, &num, &radix, &string, 2);
  const int32_t base = radix->value.i;
  if (base < 2 || base > 36) PS_THROW(kPse_rangecheck);
  if (!Writable(string)) PS_THROW(kPse_invalidaccess);
  char text[kTextBuffer];
  int32_t n;
  if (base == 10) {
    if (num->type == kPsInteger)
      n = IntegerText(num->value.i, text);
    else
      n = ps_realtext(num->value.r, text, sizeof text, 0);
  } else {
    uint32_t u = static_cast<uint32_t>(num->type == kPsReal ? Truncated(num->value.r) : num->value.i);
    char digits[33];
    int32_t k = 0;
    do {
      const uint32_t d = u % static_cast<uint32_t>(base);
      digits[k++] = static_cast<char>(d < 10 ? '0' + d : 'A' + (d - 10));
      u /= static_cast<uint32_t>(base);
    } while (u != 0);
    for (n = 0; n < k; ++n) text[n] = digits[k - 1 - n];
    text[n] = 0;
  }
  const PsObject result = WriteText(string, text, n);
  psopdec_(context, 2);
  *num = result;
}

void op_cvs(InterpContext* context, const PsObject*) {
  PsObject *any, *string;
  psopget1_(context, kMaskString, &string, 0);
  psopget_(context, &any, 1);
  if (!Writable(string)) PS_THROW(kPse_invalidaccess);
  char buffer[kTextBuffer];
  const void* text = buffer;
  int32_t n;
  switch (any->type) {
    case kPsString:
      if (!Readable(any)) PS_THROW(kPse_invalidaccess);
      text = any->length ? PSSTR_Ptr(any) : nullptr;
      n = any->length;
      break;
    case kPsName:
      text = any->value.name;
      n = any->length;
      break;
    case kPsOperator:
      psopnam_(context, any->value.i, buffer, sizeof buffer, 1);
      n = static_cast<int32_t>(std::strlen(buffer));
      break;
    case kPsInteger:
      n = IntegerText(any->value.i, buffer);
      break;
    case kPsReal:
    case kPsBoolean:
      n = pscvs(context, any, buffer, sizeof buffer);
      break;
    default:
      n = pscvs(context, any, buffer, sizeof buffer);  // "--nostringval--"
      break;
  }
  const PsObject result = WriteText(string, text, n);
  psopdec_(context, 1);
  *any = result;
}
