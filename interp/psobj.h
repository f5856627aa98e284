// The PostScript object: a 16-byte record passed and copied by value, on
// the stacks, inside arrays and as dictionary keys and values.
//
// Results are always written as whole new objects (the constructors below
// fill every field); code never patches the value of an existing object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

struct InterpContext;
struct PsObject;
struct PsDict;
struct PsStrStore;
struct FFs;
struct GStateRecord;

// Type numbers.
enum PsType : uint8_t {
  kPsNull = 0,
  kPsInteger = 1,
  kPsReal = 2,
  kPsBoolean = 3,
  kPsOperator = 4,
  kPsMark = 5,
  kPsFile = 6,
  kPsSave = 7,
  kPsVoid = 8,
  kPsArray = 10,
  kPsDict = 12,
  kPsName = 14,
  kPsString = 15,
  kPsPath = 16,
  kPsGState = 17,
  kPsSeqArray = 18,  // top-level array of a binary object sequence
};
constexpr uint8_t kPsLastType = 18;
// Types above 9 are composite: the value points at shared storage.
inline bool ps_is_composite(uint8_t type) { return type > 9; }

// Attribute bits.
constexpr uint8_t kPsExec = 0x80;       // executable (literal when clear)
constexpr uint8_t kPsRunning = 0x40;    // execution-stack copy of a running procedure
constexpr uint8_t kPsAccessMask = 0x30;
constexpr uint8_t kPsUnlimited = 0x00;
constexpr uint8_t kPsReadOnly = 0x10;
constexpr uint8_t kPsExecuteOnly = 0x20;
constexpr uint8_t kPsNoAccess = 0x30;
constexpr uint8_t kPsPacked = 0x08;

// Type-mask bits of ps_verify / the operand getters.
constexpr uint32_t kMaskInteger = 0x1;
constexpr uint32_t kMaskReal = 0x2;
constexpr uint32_t kMaskNumber = kMaskInteger | kMaskReal;
constexpr uint32_t kMaskBoolean = 0x4;
constexpr uint32_t kMaskString = 0x8;
constexpr uint32_t kMaskName = 0x10;
constexpr uint32_t kMaskDict = 0x20;
constexpr uint32_t kMaskSave = 0x40;
constexpr uint32_t kMaskArray = 0x80;
constexpr uint32_t kMaskFile = 0x100;
constexpr uint32_t kMaskGState = 0x200;
constexpr uint32_t kMaskNull = 0x400;
constexpr uint32_t kMaskMark = 0x800;
constexpr uint32_t kMaskProc = 0x1000;  // an executable array
constexpr uint32_t kMaskAny = 0x1FFF;

// Mark kinds (the value of a mark object).
enum PsMarkKind : int32_t {
  kMarkOpen = 0,        // "[", "<<" and mark
  kMarkCloseArray = 1,  // "]"
  kMarkCloseDict = 2,   // ">>"
  kMarkOpenProc = 3,    // "{"
  kMarkCloseProc = 4,   // "}"
};

// A native procedure run by callCeeProc (an integer object with attributes
// 0x20 and length 0 carries its address), and the procedure of an operator.
using PsNativeProc = void (*)(InterpContext* context);
using PsOperatorProc = void (*)(InterpContext* context, const PsObject* op);

union PsValue {
  int32_t i;            // integer, operator number, mark kind, save level
  float r;              // real
  uint32_t u;           // boolean and the raw 32 bits
  void* p;
  const char* name;     // name characters
  PsObject* array;      // first element of the view
  PsDict* dict;
  PsStrStore* str;
  FFs* file;
  GStateRecord* gstate;
  PsNativeProc native;
  uint64_t bits;        // the raw 64 bits (a save object's level and serial)
};
static_assert(sizeof(PsValue) == 8);

struct PsObject {
  uint8_t type;
  uint8_t attributes;
  uint16_t level;    // save level of the storage (arrays, dicts) or of the store
  uint16_t offset;   // strings: first character in the storage; arrays: first
                     // element of the view, counted in elements from the block start
  uint16_t length;   // strings: characters; arrays: elements; names: bytes
  PsValue value;
};
static_assert(sizeof(PsObject) == 16);
static_assert(offsetof(PsObject, type) == 0);
static_assert(offsetof(PsObject, attributes) == 1);
static_assert(offsetof(PsObject, level) == 2);
static_assert(offsetof(PsObject, offset) == 4);
static_assert(offsetof(PsObject, length) == 6);
static_assert(offsetof(PsObject, value) == 8);
static_assert(std::is_standard_layout_v<PsObject> && std::is_trivially_copyable_v<PsObject>);

// The storage shared by every view of one string.
struct PsStrStore {
  uint8_t* chars;
  uint16_t capacity;
  uint16_t sharing;  // 1: one view owns it; 2: shared
  uint32_t token;    // content token, 0 until computed
};
static_assert(sizeof(PsStrStore) == 16);

// ----- constructors: each fills every field --------------------------------

inline PsObject ps_make(uint8_t type, uint8_t attributes, PsValue value, uint16_t length = 0) {
  PsObject o;
  o.type = type;
  o.attributes = attributes;
  o.level = 0;
  o.offset = 0;
  o.length = length;
  o.value = value;
  return o;
}

// The four simplest constructors are inline: operators make their results
// with them on every call.
inline void ps_null(PsObject* out) {
  PsValue v;
  v.p = nullptr;
  *out = ps_make(kPsNull, 0, v);
}
inline void ps_int(PsObject* out, int32_t n) {
  PsValue v;
  v.bits = 0;
  v.i = n;
  *out = ps_make(kPsInteger, 0, v);
}
inline void ps_real(PsObject* out, double x) {
  PsValue v;
  v.bits = 0;
  v.r = static_cast<float>(x);
  *out = ps_make(kPsReal, 0, v);
}
inline void ps_bool(PsObject* out, bool b) {
  PsValue v;
  v.bits = 0;
  v.i = b ? 1 : 0;
  *out = ps_make(kPsBoolean, 0, v);
}
void ps_oper(PsObject* out, int32_t n);
void ps_mark(PsObject* out, int32_t kind);
void ps_file(PsObject* out, FFs* stream);
void ps_save(PsObject* out, int32_t level);
void ps_gstate(PsObject* out, GStateRecord* record);
void ps_void(PsObject* out);
void ps_name(PsObject* out, const char* characters, int32_t n);
// The same as values (built as values, so that a result can stay in
// registers until it is stored).
[[gnu::always_inline]] inline PsObject ps_intobj(int32_t n) {
  PsValue v{};
  v.i = n;
  return ps_make(kPsInteger, 0, v);
}
[[gnu::always_inline]] inline PsObject ps_boolobj(bool b) {
  PsValue v{};
  v.i = b ? 1 : 0;
  return ps_make(kPsBoolean, 0, v);
}
// Copies an object as two 8-byte halves through general registers. Objects
// made as values (the constructors above, results of the operators) are
// stored as two halves; a 16-byte load of one just stored cannot take its
// bytes from the pending stores and waits for them to reach the cache.
// Stack copies in the hot paths go through this copy.
[[gnu::always_inline]] inline void ps_copyobj(PsObject* dst, const PsObject* src) {
  uint64_t head, value;
  std::memcpy(&head, src, 8);
  std::memcpy(&value, reinterpret_cast<const char*>(src) + 8, 8);
  asm("" : "+r"(head), "+r"(value));  // kept apart: not merged into one 16-byte move
  std::memcpy(dst, &head, 8);
  std::memcpy(reinterpret_cast<char*>(dst) + 8, &value, 8);
}
// Converts an integer object to a real in place; other objects unchanged.
void ps_make_real(PsObject* object);
// The bottom entry of the dictionary stack (systemdict).
PsObject* pssystemdict_(InterpContext* context);

inline bool ps_is_exec(const PsObject& o) { return (o.attributes & kPsExec) != 0; }
inline bool ps_is_number(const PsObject& o) { return o.type == kPsInteger || o.type == kPsReal; }
inline float ps_num(const PsObject& o) {
  return o.type == kPsInteger ? static_cast<float>(o.value.i) : o.value.r;
}

// ----- type checking -----------------------------------------------------------

// The type-mask bit of each type (0: none).
inline constexpr uint32_t kPsTypeMask[kPsLastType + 1] = {
    kMaskNull,  kMaskInteger, kMaskReal, kMaskBoolean, 0, kMaskMark,   kMaskFile,
    kMaskSave,  0,            0,         kMaskArray,   0, kMaskDict,   0,
    kMaskName,  kMaskString,  0,         kMaskGState,  0,
};
// 0 when the mask bit of the object's type is set (kMaskProc also accepts an
// executable array); non-zero otherwise. Inline: every operand fetch asks.
inline int ps_verify(uint32_t mask, const PsObject* object) {
  const uint8_t t = object->type;
  if (t <= kPsLastType && (kPsTypeMask[t] & mask) != 0) return 0;
  if ((mask & kMaskProc) && t == kPsArray && (object->attributes & kPsExec)) return 0;
  return 1;
}
// The executable interned name "<type>type".
void psobjtyp_(InterpContext* context, const PsObject* object, PsObject* out);

// ----- arrays ------------------------------------------------------------------------
//
// An array's storage is one VM block of consecutive elements; views made by
// getinterval point into the same block, their offset counting elements
// from the block's start (so the block of any view can be found).

constexpr int64_t kPsMaxArray = 65535;

// An array of n nulls in a new VM block, attributes as given, level = the
// current save level. n outside 0..65535 raises rangecheck.
void psacreat_(InterpContext* context, PsObject* out, uint8_t attributes, int64_t n);
// Element i: not an array -> typecheck; i outside 0..length-1 -> rangecheck.
void psaget(const PsObject* array, int64_t i, PsObject* out);
// The view of n elements from i (type, attributes and level kept): not an
// array -> typecheck; i < 0, n < 0 or i + n > length -> rangecheck.
void psagetin_(const PsObject* array, int64_t i, int64_t n, PsObject* out);
// Stores one element: a string value first counts as a further view; not an
// array -> typecheck; i out of range -> rangecheck; access bits not 0 ->
// invalidaccess; a local composite into a global array while LimitAccess >=
// 0 -> invalidaccess. An identical element stores nothing; an element of a
// local array older than the current save level is logged for restore.
void psaput_(InterpContext* context, const PsObject* array, int64_t i, const PsObject* value);
// Stores n values into elements 0..n-1 as psaput_ stores each (value k at
// first + k * step): not an array -> typecheck; n > length -> rangecheck;
// access bits not 0 -> invalidaccess, all before the first store. The
// local-into-global check of each value is the caller's, made beforehand.
void psaputn_(InterpContext* context, const PsObject* array, const PsObject* first,
              int64_t step, int64_t n);
// putinterval on arrays: not arrays -> typecheck; i < 0 or i + source length
// > length -> rangecheck; access bits not 0 -> invalidaccess; then every
// source element goes through psaput_ at i, i+1, ... (overlapping views of
// one block are copied as if through a temporary).
void psaputin_(InterpContext* context, const PsObject* array, const PsObject* source, int64_t i);
// The first n elements as floats: not an array -> typecheck; length < n ->
// rangecheck; the first element that is not a number -> typecheck.
void psar_getfloats(const PsObject* array, float* out, int64_t n);
// The element block of an array view (its first element).
inline PsObject* psa_block(const PsObject* array) { return array->value.array - array->offset; }

// ----- stored elements and the change log ------------------------------------------

// Arrays (packed ones included), sequence arrays and dictionaries carry the
// save level of their storage in their level field; every other object
// carries the level of the store that put it into its array slot or
// dictionary entry.
inline bool ps_has_storage_level(uint8_t type) {
  return type == kPsArray || type == kPsSeqArray || type == kPsDict;
}
// The save level up to which a stored element's slot is known to be in the
// change log: for arrays, sequence arrays and dictionaries the level of
// their storage (0 for global storage, whose level field may name a save
// level that a restore has since ended), for every other object the level
// of its store. A store at a higher level logs the slot first.
int32_t psslotlevel_(InterpContext* context, const PsObject* element);

// ----- comparison and printing ------------------------------------------------------

// The eq relation: numbers by value, names and strings by text, arrays by
// element pointer and length, dictionaries by record, save objects by level
// and serial (the whole value: a save object of a level that was restored
// and made again is another save), other types by the low 32 bits of the
// value.
bool psobjeq(const PsObject* a, const PsObject* b);
// Identity: same type, value (composites and files by pointer, reals as
// floats, save objects by level and serial), executable/running/access
// bits, offset and length. Inline: every store into a slot asks first.
inline bool psobjsame(const PsObject* a, const PsObject* b) {
  // Type, those attribute bits, offset and length are compared as one word:
  // the first eight bytes without the level (bytes 2 and 3).
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
  constexpr uint64_t kBits = kPsExec | kPsRunning | kPsAccessMask;
  constexpr uint64_t kHeader = 0xFFu | kBits << 8 | uint64_t{0xFFFFFFFFu} << 32;
  uint64_t ha, hb;
  std::memcpy(&ha, a, sizeof ha);
  std::memcpy(&hb, b, sizeof hb);
  if ((ha ^ hb) & kHeader) return false;
  const uint8_t t = a->type;
  if (t == kPsReal) return a->value.r == b->value.r;
  if (t == kPsFile || t == kPsSave || ps_is_composite(t)) return a->value.bits == b->value.bits;
  return a->value.u == b->value.u;
}
// Relational core of ge (0), gt (1), le (2), lt (3) on the top two operands
// (a below b): both numbers or both strings, else typecheck (nothing
// popped). Both are popped; returns the result for the caller to push.
bool psobjcmp_(InterpContext* context, int32_t code);
// Writes the == text of the object to the standard output file, and a
// newline unless it is printed as an element of an enclosing array. Arrays
// nested deeper than kPsMaxPrintDepth (for instance an array holding itself)
// raise limitcheck; void, path and sequence objects raise unregistered.
void psobjprint_(InterpContext* context, const PsObject* object);
constexpr int32_t kPsMaxPrintDepth = 256;
