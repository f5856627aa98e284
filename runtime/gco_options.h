// The options database: typed options (boolean, integer, double, string,
// object) keyed by name, with a plain-text loader.
//
// - `rt_OptDB`: a database keyed by name. The process-wide one belongs to
//   the class `rt_Options` and is read through the `ini_` getters, each with
//   a default at the point of use; it is filled only by the loaders and
//   setters, so without them every key keeps its default. Stand-alone
//   databases come from `ini_loadFile` / `ini_loadBuf`, and any object can
//   carry one as a property (`rt_Stuff_` functions).
// - `rt_OptAR`: the same records addressed by index instead of name.
//
// Option text (rt_OptDBParseText): lines end at line feeds and are cut to
// 4,095 characters; a line whose first character is ';' or '#' is a comment;
// "key = value" with both sides trimmed (a line without '=' is skipped). The
// value is typed, first match wins: one of "+TYty" is true and one of
// "-FNfn" false; an optional '-' and digits only an integer; an optional '-'
// and digits and '.' only a double (as far as it parses); anything else a
// string, a leading double quote removed together with a closing one. A key
// given again replaces the earlier value. Numbers are read the same in every
// locale.
//
// Strings returned by the getters point into the database's pool: they stay
// valid until the database goes, but a later SetString of the same key may
// overwrite them in place.
#pragma once

#include <cstdint>

#include "runtime/gco.h"
#include "runtime/gco_array.h"
#include "runtime/gco_strmap.h"

enum rt_OptType : uint32_t {
  kOptNone = 0,  // a record never written (rt_OptAR)
  kOptString = 1,
  kOptBool = 2,
  kOptInt = 3,
  kOptDouble = 4,
  kOptObject = 5,
};

// One option.
struct rt_OptRecord {
  uint32_t type;       // rt_OptType
  const char* key;     // pooled copy of the name (null in an rt_OptAR)
  uint32_t logged;     // the value has been logged by a getter
  union {
    char* string;      // == buffer
    int32_t boolean;
    int32_t integer;
    double real;
    Generic* object;   // holds one use
  } value;
  char* buffer;        // pooled text buffer, kept for reuse by later strings
  int64_t bufferSize;  // its size in bytes
};
static_assert(sizeof(rt_OptRecord) == 48);
static_assert(offsetof(rt_OptRecord, value) == 24);

struct rt_OptDB {
  using Super = Generic;
  Generic super;
  StrMap* map;         // key -> record
  PgArray* records;    // rt_OptRecord items, in creation order
  int32_t count;
  StringPool* pool;    // keys and string values
};
GCO_DECLARE_CLASS(rt_OptDB);
GCO_SLOT_COUNTS(rt_OptDB, 17, 5);

namespace rt_OptDBOp {
using SetBool = gco::Slot<6, void(rt_OptDB*, const char* key, int32_t value)>;
using SetInt = gco::Slot<7, void(rt_OptDB*, const char* key, int32_t value)>;
using SetDouble = gco::Slot<8, void(rt_OptDB*, const char* key, double value)>;
using SetString = gco::Slot<9, void(rt_OptDB*, const char* key, const char* text)>;
using SetObject = gco::Slot<10, void(rt_OptDB*, const char* key, Generic* object)>;
using FindBool = gco::Slot<11, int32_t(rt_OptDB*, const char* key, int32_t* value)>;
using FindInt = gco::Slot<12, int32_t(rt_OptDB*, const char* key, int32_t* value)>;
using FindDouble = gco::Slot<13, int32_t(rt_OptDB*, const char* key, double* value)>;
using FindString = gco::Slot<14, const char*(rt_OptDB*, const char* key)>;
using FindObject = gco::Slot<15, Generic*(rt_OptDB*, const char* key)>;
using ParseText = gco::Slot<16, void(rt_OptDB*, const char* text)>;
using Count = gco::Slot<17, int32_t(rt_OptDB*)>;
using At = gco::Slot<18, rt_OptRecord*(rt_OptDB*, int32_t i)>;
}  // namespace rt_OptDBOp
namespace rt_OptDBCls {
using New = gco::Slot<6, rt_OptDB*(GcoClass*)>;
}  // namespace rt_OptDBCls

inline rt_OptDB* rt_OptDBNew() { return gco::ccall<rt_OptDBCls::New>(rt_OptDBBind()); }
// Setters: the key's record, created when missing, takes the value; a
// record of another type is reset first (an object value is discarded).
inline void rt_OptDBSetBool(rt_OptDB* d, const char* key, int32_t value) {
  gco::vcall<rt_OptDBOp::SetBool>(d, key, value);
}
inline void rt_OptDBSetInt(rt_OptDB* d, const char* key, int32_t value) {
  gco::vcall<rt_OptDBOp::SetInt>(d, key, value);
}
inline void rt_OptDBSetDouble(rt_OptDB* d, const char* key, double value) {
  gco::vcall<rt_OptDBOp::SetDouble>(d, key, value);
}
// A null text is stored as the empty string.
inline void rt_OptDBSetString(rt_OptDB* d, const char* key, const char* text) {
  gco::vcall<rt_OptDBOp::SetString>(d, key, text);
}
// Adds a use to object and stores it.
inline void rt_OptDBSetObject(rt_OptDB* d, const char* key, Generic* object) {
  gco::vcall<rt_OptDBOp::SetObject>(d, key, object);
}
// 1 for a boolean, or an integer 0 or 1 (*value set when given); else 0.
inline int32_t rt_OptDBFindBool(rt_OptDB* d, const char* key, int32_t* value) {
  return gco::vcall<rt_OptDBOp::FindBool>(d, key, value);
}
// 1 for an integer, or a double truncated toward zero (clamped to the int
// range; NaN is no integer); else 0.
inline int32_t rt_OptDBFindInt(rt_OptDB* d, const char* key, int32_t* value) {
  return gco::vcall<rt_OptDBOp::FindInt>(d, key, value);
}
// 1 for a double, or an integer converted; else 0.
inline int32_t rt_OptDBFindDouble(rt_OptDB* d, const char* key, double* value) {
  return gco::vcall<rt_OptDBOp::FindDouble>(d, key, value);
}
// The text of a string record, else null.
inline const char* rt_OptDBFindString(rt_OptDB* d, const char* key) {
  return gco::vcall<rt_OptDBOp::FindString>(d, key);
}
// The object of an object record with an added use, else null.
inline Generic* rt_OptDBFindObject(rt_OptDB* d, const char* key) {
  return gco::vcall<rt_OptDBOp::FindObject>(d, key);
}
// Reads option text (see above); null or empty text does nothing.
inline void rt_OptDBParseText(rt_OptDB* d, const char* text) {
  gco::vcall<rt_OptDBOp::ParseText>(d, text);
}
inline int32_t rt_OptDBCount(rt_OptDB* d) { return gco::vcall<rt_OptDBOp::Count>(d); }
// Record i in creation order, null outside 0 .. count - 1.
inline rt_OptRecord* rt_OptDBAt(rt_OptDB* d, int32_t i) { return gco::vcall<rt_OptDBOp::At>(d, i); }

// ----- rt_OptAR ----------------------------------------------------------------

struct rt_OptAR {
  using Super = Generic;
  Generic super;
  PgArray* records;    // rt_OptRecord items by index
  int32_t count;       // highest index written + 1
  StringPool* pool;
};
GCO_DECLARE_CLASS(rt_OptAR);
GCO_SLOT_COUNTS(rt_OptAR, 16, 5);

namespace rt_OptAROp {
using Count = gco::Slot<6, int32_t(rt_OptAR*)>;
using SetBool = gco::Slot<7, void(rt_OptAR*, int32_t i, int32_t value)>;
using SetInt = gco::Slot<8, void(rt_OptAR*, int32_t i, int32_t value)>;
using SetDouble = gco::Slot<9, void(rt_OptAR*, int32_t i, double value)>;
using SetString = gco::Slot<10, void(rt_OptAR*, int32_t i, const char* text)>;
using SetObject = gco::Slot<11, void(rt_OptAR*, int32_t i, Generic* object)>;
using FindBool = gco::Slot<12, int32_t(rt_OptAR*, int32_t i, int32_t* value)>;
using FindInt = gco::Slot<13, int32_t(rt_OptAR*, int32_t i, int32_t* value)>;
using FindDouble = gco::Slot<14, int32_t(rt_OptAR*, int32_t i, double* value)>;
using FindString = gco::Slot<15, const char*(rt_OptAR*, int32_t i)>;
using FindObject = gco::Slot<16, Generic*(rt_OptAR*, int32_t i)>;
using At = gco::Slot<17, rt_OptRecord*(rt_OptAR*, int32_t i)>;
}  // namespace rt_OptAROp
namespace rt_OptARCls {
using New = gco::Slot<6, rt_OptAR*(GcoClass*)>;
}  // namespace rt_OptARCls

// Setters take an index; a negative one appends at the count, one at or
// beyond it extends the count. Readers of a negative index or of a record
// never written find nothing. The rules of the types are rt_OptDB's.
inline rt_OptAR* rt_OptARNew() { return gco::ccall<rt_OptARCls::New>(rt_OptARBind()); }
inline int32_t rt_OptARCount(rt_OptAR* a) { return gco::vcall<rt_OptAROp::Count>(a); }
inline void rt_OptARSetBool(rt_OptAR* a, int32_t i, int32_t value) {
  gco::vcall<rt_OptAROp::SetBool>(a, i, value);
}
inline void rt_OptARSetInt(rt_OptAR* a, int32_t i, int32_t value) {
  gco::vcall<rt_OptAROp::SetInt>(a, i, value);
}
inline void rt_OptARSetDouble(rt_OptAR* a, int32_t i, double value) {
  gco::vcall<rt_OptAROp::SetDouble>(a, i, value);
}
inline void rt_OptARSetString(rt_OptAR* a, int32_t i, const char* text) {
  gco::vcall<rt_OptAROp::SetString>(a, i, text);
}
inline void rt_OptARSetObject(rt_OptAR* a, int32_t i, Generic* object) {
  gco::vcall<rt_OptAROp::SetObject>(a, i, object);
}
inline int32_t rt_OptARFindBool(rt_OptAR* a, int32_t i, int32_t* value) {
  return gco::vcall<rt_OptAROp::FindBool>(a, i, value);
}
inline int32_t rt_OptARFindInt(rt_OptAR* a, int32_t i, int32_t* value) {
  return gco::vcall<rt_OptAROp::FindInt>(a, i, value);
}
inline int32_t rt_OptARFindDouble(rt_OptAR* a, int32_t i, double* value) {
  return gco::vcall<rt_OptAROp::FindDouble>(a, i, value);
}
inline const char* rt_OptARFindString(rt_OptAR* a, int32_t i) {
  return gco::vcall<rt_OptAROp::FindString>(a, i);
}
inline Generic* rt_OptARFindObject(rt_OptAR* a, int32_t i) {
  return gco::vcall<rt_OptAROp::FindObject>(a, i);
}
// The record at i, or null (negative, beyond the count, or never written).
inline rt_OptRecord* rt_OptARAt(rt_OptAR* a, int32_t i) { return gco::vcall<rt_OptAROp::At>(a, i); }

// ----- rt_Options: the process database ------------------------------------------

// Used only through its class; the class data holds the database.
struct rt_Options {
  using Super = Generic;
  Generic super;
};
GCO_DECLARE_CLASS(rt_Options);
GCO_SLOT_COUNTS(rt_Options, 4, 20);

namespace rt_OptionsCls {
using SetBool = gco::Slot<6, void(GcoClass*, const char* key, int32_t value)>;
using SetInt = gco::Slot<7, void(GcoClass*, const char* key, int32_t value)>;
using SetDouble = gco::Slot<8, void(GcoClass*, const char* key, double value)>;
using SetString = gco::Slot<9, void(GcoClass*, const char* key, const char* text)>;
using GetBool = gco::Slot<10, int32_t(GcoClass*, const char* key, int32_t fallback)>;
using GetInt = gco::Slot<11, int32_t(GcoClass*, const char* key, int32_t fallback)>;
using GetDouble = gco::Slot<12, double(GcoClass*, const char* key, double fallback)>;
using GetString = gco::Slot<13, const char*(GcoClass*, const char* key, const char* fallback)>;
// Three slots each with one behaviour: the database or null / the database,
// created when missing.
using Peek = gco::Slot<14, rt_OptDB*(GcoClass*)>;
using PeekDB = gco::Slot<15, rt_OptDB*(GcoClass*)>;
using PeekOptions = gco::Slot<16, rt_OptDB*(GcoClass*)>;
using Make = gco::Slot<17, rt_OptDB*(GcoClass*)>;
using MakeDB = gco::Slot<18, rt_OptDB*(GcoClass*)>;
using MakeOptions = gco::Slot<19, rt_OptDB*(GcoClass*)>;
using MarkLoaded = gco::Slot<20, void(GcoClass*)>;
using Unload = gco::Slot<21, void(GcoClass*)>;
}  // namespace rt_OptionsCls

// The process database (lent), or null / created when missing.
inline rt_OptDB* rt_OptionsPeek() { return gco::ccall<rt_OptionsCls::Peek>(rt_OptionsBind()); }
inline rt_OptDB* rt_OptionsMake() { return gco::ccall<rt_OptionsCls::Make>(rt_OptionsBind()); }
// 1 once a file was loaded into the process database (until it is unloaded).
int32_t rt_Options_Loaded();

// ----- exported interface -----------------------------------------------------------

// Typed reads of the process database with a default: the stored value when
// the key holds a usable type (the Find rules), else the default. The first
// read of each stored key is logged at level kLogOptions.
RT_EXPORT int32_t ini_GetBool(const char* key, int32_t fallback);
RT_EXPORT int32_t ini_GetInt(const char* key, int32_t fallback);
RT_EXPORT double ini_GetDouble(const char* key, double fallback);
// The stored text, or null.
RT_EXPORT const char* ini_GetString(const char* key);
RT_EXPORT void ini_SetBool(const char* key, int32_t value);
RT_EXPORT void ini_SetInt(const char* key, int32_t value);
RT_EXPORT void ini_SetDouble(const char* key, double value);
RT_EXPORT void ini_SetString(const char* key, const char* text);
// Parses option text into the process database.
RT_EXPORT void ini_LoadGlobals(const char* text);
// Reads an option file (whole lines, each cut to 4,095 characters) into the
// process database and marks it loaded; 1 when the file opened, else 0.
RT_EXPORT int32_t ini_LoadGlobalFile(const char* path);
// ini_LoadGlobalFile of the executable's path without its extension, with
// suffix appended; 0 when the executable's path is unavailable.
RT_EXPORT int32_t ini_LoadApplicationFile(const char* ignored, const char* suffix);
RT_EXPORT void ini_UnloadGlobals();
// Stand-alone databases: from a file (null when it does not open) or a text;
// read with ini_findstr (0 for a null database); released with ini_unload.
RT_EXPORT rt_OptDB* ini_loadFile(const char* path);
RT_EXPORT rt_OptDB* ini_loadBuf(const char* text);
RT_EXPORT const char* ini_findstr(rt_OptDB* db, const char* key);
RT_EXPORT void ini_unload(rt_OptDB* db);

// An object's option set: an rt_OptDB property of the object, created by the
// first write; it dies with the object. Readers give 0 / null when the
// object or its set does not exist.
RT_EXPORT void rt_Stuff_fromBuf(Generic* object, const char* text);
RT_EXPORT void rt_Stuff_SetBool(Generic* object, const char* key, int32_t value);
RT_EXPORT void rt_Stuff_SetInt(Generic* object, const char* key, int32_t value);
RT_EXPORT void rt_Stuff_SetFloat(Generic* object, const char* key, double value);
RT_EXPORT void rt_Stuff_SetString(Generic* object, const char* key, const char* text);
RT_EXPORT void rt_Stuff_SetObject(Generic* object, const char* key, Generic* value);
RT_EXPORT int32_t rt_Stuff_FindBool(Generic* object, const char* key, int32_t* value);
RT_EXPORT int32_t rt_Stuff_FindInt(Generic* object, const char* key, int32_t* value);
RT_EXPORT int32_t rt_Stuff_FindFloat(Generic* object, const char* key, double* value);
RT_EXPORT const char* rt_Stuff_FindString(Generic* object, const char* key);
// With an added use, or null.
RT_EXPORT Generic* rt_Stuff_FindObject(Generic* object, const char* key);
