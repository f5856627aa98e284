// Object constructors, type checking and comparison.
#include "interp/psobj.h"

#include <algorithm>
#include <cstring>

#include "interp/ostack.h"
#include "interp/interp.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#include "interp/psstr.h"
#include "interp/psvm.h"

namespace {

// Builds whole PostScript objects from raw values, names an object's type and decides equality and
// order between two objects. The constructors put their payload into a PsValue and pass it to
// ps_make, which sets level and offset to zero, so the target is overwritten in full. psobjeq just
// reads the two objects it is given, while psobjcmp_ takes its operands from the operand stack and
// pops them before returning a result. In both, two integers compare exactly and a number pair
// with a real in it compares as floats.
PsValue ValueOfInt(int32_t n) {
  PsValue v;
  // Writing i sets only the low 32 bits of the union. Clearing all 64 first keeps the upper half
  // defined, since save objects are compared by the whole of bits.
  v.bits = 0;
  v.i = n;
  return v;
}

PsValue ValueOfPtr(void* p) {
  PsValue v;
  v.p = p;
  return v;
}

// The type names of the `type` operator, without the "type" suffix.
constexpr const char* kTypeName[kPsLastType + 1] = {
    "null", "integer", "real",   "boolean", "operator", "mark", "file", "save", "", "",
    "array", "",       "dict",   "",        "name",     "string", "path", "gstate",
    "array",  // a binary object sequence's top array executes as an array
};

}  // namespace

// ----- constructors ---------------------------------------------------------------

void ps_oper(PsObject* out, int32_t n) { *out = ps_make(kPsOperator, kPsExec, ValueOfInt(n)); }
void ps_mark(PsObject* out, int32_t kind) { *out = ps_make(kPsMark, 0, ValueOfInt(kind)); }

void ps_file(PsObject* out, FFs* stream) {
  PsValue v;
  v.file = stream;
  *out = ps_make(kPsFile, 0, v);
}

void ps_save(PsObject* out, int32_t level) { *out = ps_make(kPsSave, 0, ValueOfInt(level)); }

void ps_gstate(PsObject* out, GStateRecord* record) {
  PsValue v;
  v.gstate = record;
  *out = ps_make(kPsGState, 0, v);
}

void ps_void(PsObject* out) { *out = ps_make(kPsVoid, 0, ValueOfPtr(nullptr)); }

// The pointer is stored as given, so the characters must outlive the object. The length is clamped
// to its 16-bit field: 70000 becomes 65535 instead of wrapping to 4464, and a negative n becomes
// 0.
void ps_name(PsObject* out, const char* characters, int32_t n) {
  PsValue v;
  v.name = characters;
  *out = ps_make(kPsName, 0, v, static_cast<uint16_t>(n < 0 ? 0 : (n > 0xFFFF ? 0xFFFF : n)));
}

void ps_make_real(PsObject* object) {
  if (object->type != kPsInteger) return;
  PsObject r;
  // Floats hold 24 significant bits, so large integers round: 16777217 becomes 16777216.
  ps_real(&r, static_cast<double>(object->value.i));
  *object = r;
}

PsObject* pssystemdict_(InterpContext* context) {
  OSTACK* s = &context->DictStack;
  // The stack grows downwards from end, so its bottom entry lies just below end.
  if (!s->end || OSTACK_Empty(s)) return nullptr;
  return s->end - 1;
}

// ----- type checking -----------------------------------------------------------------

void psobjtyp_(InterpContext* context, const PsObject* object, PsObject* out) {
  const uint8_t t = object->type;
  const char* base = t <= kPsLastType ? kTypeName[t] : "";
  if (t == kPsArray && (object->attributes & kPsPacked)) base = "packedarray";
  // The longest result, "packedarraytype", takes 15 bytes. No terminator is written because the
  // length is passed along.
  char text[32];
  const size_t n = std::strlen(base);
  std::memcpy(text, base, n);
  std::memcpy(text + n, "type", 4);
  const int32_t length = static_cast<int32_t>(n + 4);
  PsValue v;
  v.name = psname_(context, text, length, 1);
  *out = ps_make(kPsName, kPsExec, v, static_cast<uint16_t>(length));
}

// ----- stored elements -------------------------------------------------------------------

int32_t psslotlevel_(InterpContext* context, const PsObject* element) {
  return ps_has_storage_level(element->type) ? psobjlevel_(context, element) : element->level;
}

// ----- comparison ----------------------------------------------------------------------

namespace {

// The text of a name or a string.
const uint8_t* TextOf(const PsObject* o) {
  return o->type == kPsString ? o->value.str->chars + o->offset
                              : reinterpret_cast<const uint8_t*>(o->value.name);
}

bool IsText(const PsObject* o) { return o->type == kPsString || o->type == kPsName; }

}  // namespace

bool psobjeq(const PsObject* a, const PsObject* b) {
  if (ps_is_number(*a) && ps_is_number(*b)) {
    if (a->type == kPsInteger && b->type == kPsInteger) return a->value.i == b->value.i;
    return ps_num(*a) == ps_num(*b);
  }
  if (IsText(a) && IsText(b)) {
    if (a->length != b->length) return false;
    return a->length == 0 || std::memcmp(TextOf(a), TextOf(b), a->length) == 0;
  }
  // Reached only after the number and text cases, which may match across types: 1 equals 1.0, and
  // a name equals a string with the same characters.
  if (a->type != b->type) return false;
  switch (a->type) {
    case kPsArray:
    case kPsSeqArray:
      return a->value.array == b->value.array && a->length == b->length;
    case kPsDict:
      return a->value.dict == b->value.dict;
    case kPsFile:
    case kPsGState:
    case kPsPath:
      return a->value.p == b->value.p;
    case kPsSave:
      return a->value.bits == b->value.bits;
    default:
      return a->value.u == b->value.u;
  }
}

bool psobjcmp_(InterpContext* context, int32_t code) {
  constexpr uint32_t kMask = kMaskNumber | kMaskString;
  PsObject* a;
  PsObject* b;
  psopget2_(context, kMask, kMask, &a, &b, 1);
  int order;  // sign of a - b
  if (a->type == kPsString && b->type == kPsString) {
    const size_t n = std::min(a->length, b->length);
    // Only the common prefix is compared; on a tie the shorter string sorts first, so "abc"
    // against "abcd" gives -1.
    const int c = n ? std::memcmp(PSSTR_Ptr(a), PSSTR_Ptr(b), n) : 0;
    order = c != 0 ? c : (a->length < b->length ? -1 : (a->length > b->length ? 1 : 0));
  } else if (ps_is_number(*a) && ps_is_number(*b)) {
    if (a->type == kPsInteger && b->type == kPsInteger) {
      order = a->value.i < b->value.i ? -1 : (a->value.i > b->value.i ? 1 : 0);
    } else {
      const float x = ps_num(*a);
      const float y = ps_num(*b);
      // NaN compares false under every relation.
      if (!(x == x) || !(y == y)) {
        // This exit bypasses the common pop below and so pops for itself. No value of order would
        // do instead, as 0 satisfies both ge and le.
        psopdec_(context, 2);
        return false;
      }
      order = x < y ? -1 : (x > y ? 1 : 0);
    }
  } else {
    PS_THROW(kPse_typecheck);
  }
  psopdec_(context, 2);
  switch (code) {
    case 0: return order >= 0;
    case 1: return order > 0;
    case 2: return order <= 0;
    default: return order < 0;
  }
}
