// PostScript dictionaries and the name table.
//
// A dictionary is a small `PsDict` record in virtual memory owning one
// HTABLE; its entries are {key, value} pairs of PsObjects, each in one VM
// block with its table node. The table starts with a bucket per requested
// entry (a power of two from 8 to 1,024) and doubles its bucket array
// whenever it holds more entries than buckets, so lookups stay constant-time at any size; the
// grown array lives in the table's own arena, so it lasts as long as the
// dictionary whatever the save level it grows at. A dictionary does not grow
// while a forall over it is running (its frame is on the execution stack),
// so the enumeration's place stays right. Stores and removals are logged in the change
// log of the current save level so that restore undoes them. Dictionaries never fill up: maxlength
// grows (count * 2 + 2).
//
// Keys: integers, booleans, operators, marks, saves and voids are equal by
// their 32-bit value; reals by their float value (0.0 and -0.0 are one key);
// arrays, dictionaries, files, gstates and paths by the identity of what
// they refer to; names and strings by their text, a name and a string with
// the same text being the same key. Keys of different types never meet (the
// integer 1 and the real 1.0 are two keys). A string key, or a name over
// characters that are not interned, is stored as the interned name (a text
// too long for a name as a copy in the dictionary's VM), so a stored key
// never refers to storage that can go away under it.
//
// The name table interns name texts in global VM: each entry is a stored
// name text {hash of the text, length byte, characters, zero byte}; names
// are never removed. It grows its bucket array like a dictionary.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/gco.h"
#include "interp/htable.h"
#include "interp/psobj.h"

struct InterpContext;

// The longest name, in bytes, that the name table, the scanner and `cvn`
// accept (one limit shared by all of them).
constexpr int32_t kPsNameMax = 127;
// Buckets of a new dictionary's table: the requested maxlength rounded up to
// a power of two within these bounds (the table grows from there); the name
// table starts at the largest.
constexpr uint32_t kPsDictMinBuckets = 8;
constexpr uint32_t kPsDictStartBuckets = 1024;
// The largest maxlength `dict` and psdcreate_ accept.
constexpr int32_t kPsDictMaxLength = 65535;
// The dictionary stack's permanent entries (systemdict, globaldict and
// userdict), which end and cleardictstack leave.
constexpr int32_t kPsPermanentDicts = 3;

struct PsDict {
  HTABLE* table;         // the entries (a VM block)
  uint32_t changeCount;  // +1 for every store that changes something and every removal
  uint32_t maxLength;    // the `maxlength` answer; grows to count * 2 + 2 (saturating at INT32_MAX)
  uint16_t level;        // save level at which the dictionary was made
  uint16_t loggedLevel;  // save level at which the header was last logged
  uint8_t global;        // 1 when the dictionary lives in global VM
  uint8_t access;        // access bits (kPsAccessMask), shared by every reference
};
static_assert(sizeof(PsDict) == 24, "a dictionary record is one 24-byte cell");
static_assert(std::is_standard_layout_v<PsDict> && std::is_trivially_copyable_v<PsDict>);

// A stored dictionary entry (the HTABLE entry; its key comes first, so the
// entry also serves as its own lookup key). Restore undoes a logged new key
// with HTABLE_Remove(table, &entry->key, &node) and a logged removal with
// HTABLE_Insert(table, entry, 0, node): the table's node and entry blocks
// are never freed while a change record can still refer to them.
struct PsDictEntry {
  PsObject key;
  PsObject value;
};
static_assert(sizeof(PsDictEntry) == 32);

// ----- dictionaries ----------------------------------------------------------

// A new record: maxlength n (n < 0 or above 65535 → limitcheck), level and
// logged level = the current save level, the global flag of the allocation
// mode, access 0, change count 0, a growing table (see above). With `nameMode`
// the table holds stored name texts (the name table) and lives in global VM.
PsDict* psdcreate_(InterpContext* context, int32_t n, int nameMode);
// A dictionary object (type dict, attributes 0, level = the current save
// level) over a new psdcreate_ record.
void psdcreat_(InterpContext* context, PsObject* out, int32_t n);
// Looks a key up: 0 and the value in `out` (when not null), 1 when absent.
int psdsrch(PsDict* dict, const PsObject* key, PsObject* out);
// Searches the dictionary stack from the top; a void value counts as absent
// and the search goes on below. 0 found (value in `out` when not null), 1
// absent.
int psdssrch_(InterpContext* context, const PsObject* key, PsObject* out);
// Like psdssrch_, and answers the dictionary that holds the key (null when
// absent). Void values count as absent unless `voidCounts` is set.
PsDict* psdswhere_(InterpContext* context, const PsObject* key, PsObject* out, int voidCounts);
// Stores a value under a key with save-level logging (see the source). The
// flag has no effect. The local-into-global check is the callers'.
void psdadd_(InterpContext* context, PsDict* dict, const PsObject* key, const PsObject* value,
             int flag);
// Removes a key: 0 removed, 1 absent. Logged for restore when the dictionary
// is older than the current save level; every removal counts as a change.
int psddel_(InterpContext* context, PsDict* dict, const PsObject* key);
// Stores every entry of `from`, in its iteration order, into `to`
// (psdadd_). Steps `from`'s table cursor.
void psdcopy_(InterpContext* context, PsDict* to, PsDict* from);
int32_t psdict_length(const PsDict* dict);
// The baggage of the dictionary's table block (released with the block).
void psdsetbaggage(InterpContext* context, PsDict* dict, Generic* object);
Generic* psdgetbaggage(InterpContext* context, PsDict* dict);
// Debugging print of a dictionary to the standard output file.
void psdict_dump(InterpContext* context, PsDict* dict);

// The same with a zero-terminated key (a literal name over the text).
// ps_dictsfind_ leaves the context's PendingError alone on a miss (that
// word belongs to the job monitor); callers look at the answer.
int ps_dictfind(PsDict* dict, const char* text, PsObject* out);
int ps_dictsfind_(InterpContext* context, const char* text, PsObject* out);
void psdict_put(InterpContext* context, PsDict* dict, const char* text, const PsObject* value);
int psdict_delete(InterpContext* context, PsDict* dict, const char* text);

// ----- typed getters (zero-terminated key; dict may be null) ---------------
// Absent key or null dict: the value in brackets; wrong type: typecheck.

// [null] the dictionary record.
PsDict* psdict_getdict(PsDict* dict, const char* key);
// [typecheck] 1 and the matrix; not an array of six numbers → typecheck.
int psdict_getmatrix(PsDict* dict, const char* key, float matrix[6]);
// [null, n = 0] `out` holding the array object, n = its length.
PsObject* psdict_getarrayp(PsDict* dict, const char* key, int32_t* n, PsObject* out);
// [null] the array's first element, n = its length (n = 0 when absent).
PsObject* psdict_getarray(PsDict* dict, const char* key, int32_t* n);
// [0] n and the numbers as floats; an array of another length → rangecheck.
int32_t psdict_getfloats(PsDict* dict, const char* key, float* out, int32_t n);
// [null] the string's first character, n = its length (n = 0 when absent).
uint8_t* psdict_getstr(PsDict* dict, const char* key, int32_t* n);
// [null] the name's characters.
const char* psdict_getname(PsDict* dict, const char* key);
// [default] the boolean / the integer / a real (an integer converted).
int psdict_getbool(PsDict* dict, const char* key, int defaultValue);
int32_t psdict_getint(PsDict* dict, const char* key, int32_t defaultValue);
float psdict_getreal(PsDict* dict, const char* key, float defaultValue);

// ----- the name table ----------------------------------------------------------

// NameTable = psdcreate_(context, 1, name mode), made in global VM.
void psnamini_(InterpContext* context);
// The interned characters of a text (zero-terminated, the length byte just
// before them), or null: n < 0 or above kPsNameMax → rangecheck. With
// `create` a missing name is inserted (in global VM); without it only found.
const char* psname_(InterpContext* context, const char* text, int32_t n, int create);
// An interned literal name object (psname_ with create, then ps_name).
void psnamobj_(InterpContext* context, PsObject* out, const char* text, int32_t n);
