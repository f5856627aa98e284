// The options database: rt_OptDB, rt_OptAR, the process database of
// rt_Options, the ini_ interface and per-object option sets (rt_Stuff_).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/gco_options.h"
#include "runtime/gco_props.h"
#include "runtime/rt_error.h"
#include "runtime/rt_internal.h"
#include "runtime/rt_string.h"

using rt_internal::Unclonable;

namespace {

// StrMapPut keeps bare pointers to records, so a record must stay at its address while the array
// grows. Records therefore live in blocks of 64, and the array is reached through BlocksAt and
// BlocksPeek by index.
constexpr uint32_t kRecordsPerBlock = 64;
constexpr int32_t kPoolChunk = 1024;
constexpr int64_t kMaxLine = 4095;  // characters kept of one option line

// ----- records ---------------------------------------------------------------------

// Makes r a record of type; returns an object value it dropped, which the
// caller discards once the record is consistent again.
Generic* Retype(rt_OptRecord* r, uint32_t type) {
  Generic* dropped = nullptr;
  // A record that already has the type is left as it is and null comes back, even for an object
  // record. StoreObject depends on this and fetches the old object itself.
  if (r->type != type) {
    if (r->type == kOptObject) dropped = r->value.object;
    // Clearing the whole union keeps bits of the old value from being read as the new type. The
    // text buffer lies outside the union and survives, so a record that turns from string to int
    // and back can use it again.
    std::memset(&r->value, 0, sizeof r->value);
    r->type = type;
  }
  return dropped;
}

// Any nonzero v is stored as 1, so 5 reads back as 1. As in the other Store functions, the discard
// comes last because it can run an object's destruction, which must find a finished record.
void StoreBool(rt_OptRecord* r, int32_t v) {
  Generic* old = Retype(r, kOptBool);
  r->value.boolean = v ? 1 : 0;
  GCO_Discard(old);
}

void StoreInt(rt_OptRecord* r, int32_t v) {
  Generic* old = Retype(r, kOptInt);
  r->value.integer = v;
  GCO_Discard(old);
}

void StoreDouble(rt_OptRecord* r, double v) {
  Generic* old = Retype(r, kOptDouble);
  r->value.real = v;
  GCO_Discard(old);
}

// The record keeps its text buffer: a text that fits is written over it.
void StoreString(StringPool* pool, rt_OptRecord* r, const char* text) {
  // Null text is stored as an empty string, so a later find yields "" and not null.
  if (!text) text = "";
  const int64_t length = static_cast<int64_t>(std::strlen(text));
  Generic* old = Retype(r, kOptString);
  // The strict comparison leaves room for the terminating zero.
  if (r->buffer && r->bufferSize > length) {
    std::memmove(r->buffer, text, static_cast<size_t>(length) + 1);  // may be its own text
  } else {
    // The record simply stops pointing to its former buffer here. Nothing is handed back to the
    // pool, so a value that keeps growing uses more pool space with each step.
    r->buffer = StringPool_AddBytes(pool, text, length);
    // The size is length + 2 rounded up to an even number: length 3 gives 6 and length 4 gives 6
    // as well. The check above trusts this figure, so it must not exceed what StringPool_AddBytes
    // sets aside.
    r->bufferSize = length + 2 + ((length + 2) & 1);
  }
  r->value.string = r->buffer;
  GCO_Discard(old);
}

void StoreObject(rt_OptRecord* r, Generic* object) {
  // The new use is taken before the old one is dropped. Storing the object that is already there
  // would otherwise discard its last use and keep a dead pointer.
  if (object) GCO_Use(object);
  Generic* old = Retype(r, kOptObject);
  // Retype gives null here in every case. If the record already held an object, this picks it up;
  // if the type has just changed, the union was zeroed and this reads null.
  if (!old) old = r->value.object;
  r->value.object = object;
  GCO_Discard(old);
}

// An integer 0 or 1 also counts as a boolean, because StoreTyped files the text "1" as an integer.
// An integer 2 is refused. On refusal *out stays untouched.
int32_t ReadBool(const rt_OptRecord* r, int32_t* out) {
  int32_t v;
  if (r->type == kOptBool)
    v = r->value.boolean;
  else if (r->type == kOptInt && (r->value.integer == 0 || r->value.integer == 1))
    v = r->value.integer;
  else
    return 0;
  // A null out is allowed and turns the call into a plain test for a readable value. ReadInt and
  // ReadDouble do the same.
  if (out) *out = v;
  return 1;
}

// Booleans are not converted: a key set to "T" has no integer value.
int32_t ReadInt(const rt_OptRecord* r, int32_t* out) {
  int32_t v;
  if (r->type == kOptInt) {
    v = r->value.integer;
  } else if (r->type == kOptDouble && !std::isnan(r->value.real)) {
    // Fractions are cut toward zero and the range is clamped before the cast, since casting an
    // out-of-range double to int32_t is undefined. So -2.7 gives -2 and 3e9 gives INT32_MAX. NaN
    // is refused above because it would pass through both comparisons to the cast.
    const double t = std::trunc(r->value.real);
    v = t <= INT32_MIN ? INT32_MIN : t >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(t);
  } else {
    return 0;
  }
  if (out) *out = v;
  return 1;
}

// Integers widen without loss, since a double holds every int32_t exactly.
int32_t ReadDouble(const rt_OptRecord* r, double* out) {
  double v;
  if (r->type == kOptDouble)
    v = r->value.real;
  else if (r->type == kOptInt)
    v = r->value.integer;
  else
    return 0;
  if (out) *out = v;
  return 1;
}

// The pointer leads into the record's own buffer. A later StoreString on the same record may
// overwrite the text in place, so callers that need it longer must copy it.
const char* ReadString(const rt_OptRecord* r) {
  return r && r->type == kOptString ? r->value.string : nullptr;
}

Generic* ReadObject(const rt_OptRecord* r) {
  if (!r || r->type != kOptObject || !r->value.object) return nullptr;
  // The caller receives a use of its own and has to discard it. A stored null object is reported
  // just like a missing one.
  GCO_Use(r->value.object);
  return r->value.object;
}

// Discards the object values of every record of a record array.
void DropObjects(PgArray* records) {
  Blocks* b = PgArrayAsBlocks(records);
  // The iterator is built in this stack buffer, so the walk needs no separate allocation for it.
  alignas(BlockIter) unsigned char memory[sizeof(BlockIter)];
  BlockIter* it = BlockIterNewIn(memory, b, 0);
  for (void* leaf = it->leaf; leaf; leaf = BlockIterNext(it)) {
    auto* r = static_cast<rt_OptRecord*>(leaf);
    // Whole blocks are walked, including slots beyond the owner's count, so the type field alone
    // decides whether a slot holds an object.
    for (uint32_t k = 0; k < b->itemsPerBlock; ++k) {
      if (r[k].type == kOptObject) {
        Generic* o = r[k].value.object;
        // The record is emptied before the discard, so code run by the object's destruction can't
        // find the dying object through it.
        r[k].value.object = nullptr;
        r[k].type = kOptNone;
        GCO_Discard(o);
      }
    }
  }
}

// ----- rt_OptDB --------------------------------------------------------------------

rt_OptRecord* FindRecord(rt_OptDB* d, const char* key) {
  // A null key finds nothing, which lets the Find functions accept one; MakeRecord asserts
  // instead.
  return key ? static_cast<rt_OptRecord*>(StrMapGet(d->map, key)) : nullptr;
}

rt_OptRecord* MakeRecord(rt_OptDB* d, const char* key) {
  RT_ASSERT(key);
  if (rt_OptRecord* r = FindRecord(d, key)) return r;
  // The count is an int32_t and also serves as the next index, so it must not be raised past
  // INT32_MAX.
  if (d->count == INT32_MAX) RT_THROW_ERR(kErr_LimitCheck);
  auto* r = static_cast<rt_OptRecord*>(BlocksAt(PgArrayAsBlocks(d->records), d->count));
  ++d->count;
  // The map is keyed by the pool's text and not by the caller's. ParseLine passes keys that lie in
  // a stack buffer, which is gone once the line is done.
  r->key = StringPoolAdd(d->pool, key);
  StrMapPut(d->map, r->key, r);
  return r;
}

// Returns null if the allocation fails. The map finds records by key, the array holds them in
// order of creation, and the pool holds the text of keys and string values.
rt_OptDB* rt_OptDB_New(GcoClass* c) {
  rt_OptDBBind_C(c);
  auto* d = GenericAlloc<rt_OptDB>(c);
  if (!d) return nullptr;
  d->map = StrMapNew();
  d->records = PgArrayNew(sizeof(rt_OptRecord), kRecordsPerBlock);
  d->pool = StringPoolNew(kPoolChunk);
  return d;
}

void rt_OptDB_Destroy(rt_OptDB* d) {
  // Objects go first, while the records that name them still exist. The map follows before the
  // records and the pool, because its values and keys point into those two.
  DropObjects(d->records);
  GCO_DisPtr(&d->map);
  GCO_DisPtr(&d->records);
  GCO_DisPtr(&d->pool);
  d->count = 0;
  gco::supercall<GenericOp::Destroy>(gGeneric, d);
}

void rt_OptDB_SetBool(rt_OptDB* d, const char* key, int32_t v) { StoreBool(MakeRecord(d, key), v); }
void rt_OptDB_SetInt(rt_OptDB* d, const char* key, int32_t v) { StoreInt(MakeRecord(d, key), v); }
void rt_OptDB_SetDouble(rt_OptDB* d, const char* key, double v) {
  StoreDouble(MakeRecord(d, key), v);
}
void rt_OptDB_SetString(rt_OptDB* d, const char* key, const char* text) {
  StoreString(d->pool, MakeRecord(d, key), text);
}
void rt_OptDB_SetObject(rt_OptDB* d, const char* key, Generic* object) {
  StoreObject(MakeRecord(d, key), object);
}

int32_t rt_OptDB_FindBool(rt_OptDB* d, const char* key, int32_t* v) {
  const rt_OptRecord* r = FindRecord(d, key);
  return r ? ReadBool(r, v) : 0;
}
int32_t rt_OptDB_FindInt(rt_OptDB* d, const char* key, int32_t* v) {
  const rt_OptRecord* r = FindRecord(d, key);
  return r ? ReadInt(r, v) : 0;
}
int32_t rt_OptDB_FindDouble(rt_OptDB* d, const char* key, double* v) {
  const rt_OptRecord* r = FindRecord(d, key);
  return r ? ReadDouble(r, v) : 0;
}
const char* rt_OptDB_FindString(rt_OptDB* d, const char* key) {
  return ReadString(FindRecord(d, key));
}
Generic* rt_OptDB_FindObject(rt_OptDB* d, const char* key) {
  return ReadObject(FindRecord(d, key));
}

int32_t rt_OptDB_Count(rt_OptDB* d) { return d->count; }

// Records are numbered in the order their keys were first set. Setting a key again reuses its
// record, and no function here removes one, so an index stays valid for the life of the database.
rt_OptRecord* rt_OptDB_At(rt_OptDB* d, int32_t i) {
  if (i < 0 || i >= d->count) return nullptr;
  return static_cast<rt_OptRecord*>(BlocksPeek(PgArrayAsBlocks(d->records), i));
}

// An empty string gives false, so a value without any characters isn't taken for a number.
bool AllOf(const char* s, const char* set) { return *s && s[std::strspn(s, set)] == 0; }

// Stores one value, typed by its text.
void StoreTyped(rt_OptDB* d, const char* key, char* value) {
  const size_t length = std::strlen(value);
  // The length test is needed for more than single letters: strchr also matches the terminating
  // zero, so an empty value would otherwise count as true. "Y" becomes a boolean, while "yes" goes
  // on and ends up as a string.
  if (length == 1 && std::strchr("+TYty", value[0])) return rt_OptDBSetBool(d, key, 1);
  if (length == 1 && std::strchr("-FNfn", value[0])) return rt_OptDBSetBool(d, key, 0);
  // One leading minus is skipped for the character tests only; the conversions below get the value
  // with its sign.
  const char* digits = value + (value[0] == '-' ? 1 : 0);
  if (AllOf(digits, "0123456789")) {
    int32_t i = 0;
    // Digits that rt_str2int refuses fall through and are kept as a string, so no text is lost.
    if (rt_str2int(value, &i)) return rt_OptDBSetInt(d, key, i);
  } else if (AllOf(digits, "0123456789.")) {
    double x = 0;
    // The character test lets "1.2.3" through, so the conversion has the last word and a refusal
    // leaves a string. "1e5" doesn't get here, because 'e' is not in the set, and is stored as a
    // string.
    if (rt_str2double(value, &x)) return rt_OptDBSetDouble(d, key, x);
  }
  char* text = value;
  // Quotes force a string: "12" in quotes fails the digit tests above and is stored as the text
  // 12. The closing quote is optional, and a value of one lone quote becomes the empty string.
  if (text[0] == '"') {
    ++text;
    const size_t n = std::strlen(text);
    if (n > 0 && text[n - 1] == '"') text[n - 1] = 0;
  }
  rt_OptDBSetString(d, key, text);
}

// One line of option text (without its line feed), cut to kMaxLine.
void ParseLine(rt_OptDB* d, const char* line, int64_t length) {
  char buffer[kMaxLine + 1];
  const int64_t n = length < kMaxLine ? length : kMaxLine;
  std::memcpy(buffer, line, static_cast<size_t>(n));
  buffer[n] = 0;
  // This looks at the first character before any stripping, so a ';' or '#' after a leading space
  // doesn't make the line a comment.
  if (buffer[0] == ';' || buffer[0] == '#') return;
  // The first '=' splits the line, so the value may contain more of them: a=b=c sets key a to
  // "b=c". A line without one is ignored.
  char* eq = std::strchr(buffer, '=');
  if (!eq) return;
  *eq = 0;
  StoreTyped(d, rt_strip(buffer), rt_strip(eq + 1));
}

void rt_OptDB_ParseText(rt_OptDB* d, const char* text) {
  if (!text) return;
  for (const char* p = text; *p;) {
    const char* end = std::strchr(p, '\n');
    const int64_t length = end ? end - p : static_cast<int64_t>(std::strlen(p));
    ParseLine(d, p, length);
    // The last line needs no line feed. If the text does end in one, p reaches the terminating
    // zero and the loop stops without parsing an empty line.
    if (!end) break;
    p = end + 1;
  }
}

// Reads a file line by line. Lines are read whole: characters past the
// first kMaxLine of a line are dropped, never taken as a line of their own.
void ParseFile(rt_OptDB* d, std::FILE* f) {
  char line[kMaxLine + 1];
  int64_t n = 0;
  bool pending = false;
  for (int ch; (ch = std::getc(f)) != EOF;) {
    if (ch == '\n') {
      ParseLine(d, line, n);
      n = 0;
      pending = false;
      continue;
    }
    pending = true;
    // Once the buffer is full, characters are still read up to the line feed but not stored. The
    // buffer has no terminating zero; ParseLine goes by the length and adds one to its copy.
    if (n < kMaxLine) line[n++] = static_cast<char>(ch);
  }
  // Takes the last line of a file that doesn't end in a line feed.
  if (pending) ParseLine(d, line, n);
}

// ----- rt_OptAR --------------------------------------------------------------------

rt_OptRecord* WriteSlot(rt_OptAR* a, int32_t i) {
  // A negative index appends: with a count of 3, index -1 writes slot 3.
  if (i < 0) i = a->count;
  if (i == INT32_MAX) RT_THROW_ERR(kErr_LimitCheck);  // the count would pass the range
  auto* r = static_cast<rt_OptRecord*>(BlocksAt(PgArrayAsBlocks(a->records), i));
  // Writing past the end stretches the count over the gap. With a count of 2, writing slot 5 makes
  // it 6, and slots 2 to 4 read as absent as long as their type is kOptNone.
  if (i >= a->count) a->count = i + 1;
  return r;
}

// An index out of range, a block that BlocksPeek doesn't give, and a slot without a value all come
// back as null, so the Find functions need one test only.
rt_OptRecord* ReadSlot(rt_OptAR* a, int32_t i) {
  if (i < 0 || i >= a->count) return nullptr;
  auto* r = static_cast<rt_OptRecord*>(BlocksPeek(PgArrayAsBlocks(a->records), i));
  return r && r->type != kOptNone ? r : nullptr;
}

rt_OptAR* rt_OptAR_New(GcoClass* c) {
  rt_OptARBind_C(c);
  auto* a = GenericAlloc<rt_OptAR>(c);
  if (!a) return nullptr;
  a->records = PgArrayNew(sizeof(rt_OptRecord), kRecordsPerBlock);
  a->pool = StringPoolNew(kPoolChunk);
  return a;
}

void rt_OptAR_Destroy(rt_OptAR* a) {
  // As in rt_OptDB, the object uses are dropped while the records are still there to name them.
  DropObjects(a->records);
  GCO_DisPtr(&a->records);
  GCO_DisPtr(&a->pool);
  a->count = 0;
  gco::supercall<GenericOp::Destroy>(gGeneric, a);
}

// This is the highest written index plus one, so slots skipped by a write past the end are
// included.
int32_t rt_OptAR_Count(rt_OptAR* a) { return a->count; }
void rt_OptAR_SetBool(rt_OptAR* a, int32_t i, int32_t v) { StoreBool(WriteSlot(a, i), v); }
void rt_OptAR_SetInt(rt_OptAR* a, int32_t i, int32_t v) { StoreInt(WriteSlot(a, i), v); }
void rt_OptAR_SetDouble(rt_OptAR* a, int32_t i, double v) { StoreDouble(WriteSlot(a, i), v); }
void rt_OptAR_SetString(rt_OptAR* a, int32_t i, const char* text) {
  StoreString(a->pool, WriteSlot(a, i), text);
}
void rt_OptAR_SetObject(rt_OptAR* a, int32_t i, Generic* object) {
  StoreObject(WriteSlot(a, i), object);
}
int32_t rt_OptAR_FindBool(rt_OptAR* a, int32_t i, int32_t* v) {
  const rt_OptRecord* r = ReadSlot(a, i);
  return r ? ReadBool(r, v) : 0;
}
int32_t rt_OptAR_FindInt(rt_OptAR* a, int32_t i, int32_t* v) {
  const rt_OptRecord* r = ReadSlot(a, i);
  return r ? ReadInt(r, v) : 0;
}
int32_t rt_OptAR_FindDouble(rt_OptAR* a, int32_t i, double* v) {
  const rt_OptRecord* r = ReadSlot(a, i);
  return r ? ReadDouble(r, v) : 0;
}
const char* rt_OptAR_FindString(rt_OptAR* a, int32_t i) { return ReadString(ReadSlot(a, i)); }
Generic* rt_OptAR_FindObject(rt_OptAR* a, int32_t i) { return ReadObject(ReadSlot(a, i)); }
rt_OptRecord* rt_OptAR_At(rt_OptAR* a, int32_t i) { return ReadSlot(a, i); }

// ----- rt_Options ------------------------------------------------------------------

// The process database lives until it is unloaded: it survives the end of a
// run of the class system.
struct OptionsData {
  // Null until rt_Options_Make first needs it, and null again after an unload.
  rt_OptDB* db;
  // Set only through MarkLoaded, which ini_LoadGlobalFile calls. Setting single options or loading
  // from text leaves it at 0.
  int32_t loaded;
};

OptionsData* Options() { return gco::ClassData<OptionsData>(grt_Options); }

// Gives the database without creating it, so the result may be null. The caller gets no use of its
// own.
rt_OptDB* rt_Options_Peek(GcoClass*) { return Options()->db; }

rt_OptDB* rt_Options_Make(GcoClass*) {
  if (!Options()->db) Options()->db = rt_OptDBNew();
  return Options()->db;
}

void rt_Options_MarkLoaded(GcoClass*) { Options()->loaded = 1; }

// Text returned by rt_Options_GetString lies in the database's pool, so it must not be kept across
// this call. A later set or load starts with an empty database.
void rt_Options_Unload(GcoClass*) {
  Options()->loaded = 0;
  GCO_DisPtr(&Options()->db);
}

void rt_Options_SetBool(GcoClass* c, const char* key, int32_t v) {
  // The key is tested before rt_Options_Make runs, so a null key neither creates the database nor
  // reaches the assertion in MakeRecord. The other setters do the same.
  if (key) rt_OptDBSetBool(rt_Options_Make(c), key, v);
}
void rt_Options_SetInt(GcoClass* c, const char* key, int32_t v) {
  if (key) rt_OptDBSetInt(rt_Options_Make(c), key, v);
}
void rt_Options_SetDouble(GcoClass* c, const char* key, double v) {
  if (key) rt_OptDBSetDouble(rt_Options_Make(c), key, v);
}
void rt_Options_SetString(GcoClass* c, const char* key, const char* text) {
  if (key) rt_OptDBSetString(rt_Options_Make(c), key, text);
}

// The stored record of key for a getter; null when there is none.
rt_OptRecord* Stored(const char* key) {
  // Reading doesn't create the database: with none present, each getter returns its fallback.
  rt_OptDB* db = Options()->db;
  return db ? FindRecord(db, key) : nullptr;
}

// True the first time a stored key is read.
bool FirstRead(rt_OptRecord* r) {
  // The flag belongs to the record and the Store functions leave it alone, so a key is logged once
  // even if its value or type changes later.
  if (r->logged) return false;
  r->logged = 1;
  return true;
}

constexpr const char* kInThread = " (in thread)";

int32_t rt_Options_GetBool(GcoClass*, const char* key, int32_t fallback) {
  rt_OptRecord* r = Stored(key);
  int32_t v;
  // The fallback also covers a stored value of an unsuitable type. The read comes before
  // FirstRead, so a failed read doesn't use up the key's one log entry.
  if (!r || !ReadBool(r, &v)) return fallback;
  if (FirstRead(r)) rt_Log(kLogOptions, "Ini: GetBool   %s=%s%s%s", key, "", v ? "T" : "F", kInThread);
  return v;
}

int32_t rt_Options_GetInt(GcoClass*, const char* key, int32_t fallback) {
  rt_OptRecord* r = Stored(key);
  int32_t v;
  if (!r || !ReadInt(r, &v)) return fallback;
  if (FirstRead(r)) rt_Log(kLogOptions, "Ini: GetInt    %s=%s%d%s", key, "", v, kInThread);
  return v;
}

double rt_Options_GetDouble(GcoClass*, const char* key, double fallback) {
  rt_OptRecord* r = Stored(key);
  double v;
  if (!r || !ReadDouble(r, &v)) return fallback;
  if (FirstRead(r)) rt_Log(kLogOptions, "Ini: GetFloat  %s=%s%g%s", key, "", v, kInThread);
  return v;
}

const char* rt_Options_GetString(GcoClass*, const char* key, const char* fallback) {
  rt_OptRecord* r = Stored(key);
  // Only string records count, and StoreTyped decides that by the text. A line port=5 is stored as
  // an integer and gives the fallback here, while port="5" gives the text 5.
  const char* v = r ? ReadString(r) : nullptr;
  if (!v) return fallback;
  if (FirstRead(r)) rt_Log(kLogOptions, "Ini: GetString %s=%s'%s'%s", key, "", v, kInThread);
  return v;
}

// ----- per-object option sets ------------------------------------------------------

rt_OptDB* StuffOf(Generic* object, bool create) {
  if (!object) return nullptr;
  // The set is an ordinary property of the object, found by class, and goes when the object's
  // property list lets it go. The returned pointer is borrowed and must not be discarded by the
  // caller.
  auto* db = PropsFind<rt_OptDB>(object);
  if (!db && create) {
    db = rt_OptDBNew();
    PropsAttach(object, gco::AsGeneric(db));  // the property takes the use
  }
  return db;
}

// Loading reads untrusted text: an error or a failure stops the load and is
// not passed on. The try block keeps a thrown error from reaching try blocks
// outside the guard.
template <class F>
bool Guarded(F&& fn) {
  // Both ways of stopping end in false: RT_CATCH handles a thrown error, and a nonzero result of
  // rt_RunGuarded handles a failure. Whatever fn stored before the stop stays stored.
  bool ok = true;
  if (rt_RunGuarded([&] {
        rt_TryBlock blk;
        RT_TRY(blk) { fn(); }
        RT_CATCH(blk) { ok = false; }
      }) != 0)
    ok = false;
  return ok;
}

}  // namespace

int32_t rt_Options_Loaded() { return Options()->loaded; }

// ----- exported interface -------------------------------------------------------------

int32_t ini_GetBool(const char* key, int32_t fallback) {
  return gco::ccall<rt_OptionsCls::GetBool>(rt_OptionsBind(), key, fallback);
}
int32_t ini_GetInt(const char* key, int32_t fallback) {
  return gco::ccall<rt_OptionsCls::GetInt>(rt_OptionsBind(), key, fallback);
}
double ini_GetDouble(const char* key, double fallback) {
  return gco::ccall<rt_OptionsCls::GetDouble>(rt_OptionsBind(), key, fallback);
}
const char* ini_GetString(const char* key) {
  return gco::ccall<rt_OptionsCls::GetString>(rt_OptionsBind(), key, nullptr);
}
void ini_SetBool(const char* key, int32_t value) {
  gco::ccall<rt_OptionsCls::SetBool>(rt_OptionsBind(), key, value);
}
void ini_SetInt(const char* key, int32_t value) {
  gco::ccall<rt_OptionsCls::SetInt>(rt_OptionsBind(), key, value);
}
void ini_SetDouble(const char* key, double value) {
  gco::ccall<rt_OptionsCls::SetDouble>(rt_OptionsBind(), key, value);
}
void ini_SetString(const char* key, const char* text) {
  gco::ccall<rt_OptionsCls::SetString>(rt_OptionsBind(), key, text);
}

void ini_LoadGlobals(const char* text) {
  // Empty text returns early, so it doesn't create the database. Otherwise the lines are merged
  // into the present options, and a key that occurs again replaces the earlier value.
  if (!text || !*text) return;
  Guarded([&] { rt_OptDBParseText(rt_OptionsMake(), text); });
}

int32_t ini_LoadGlobalFile(const char* path) {
  if (!path) return 0;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  Guarded([&] {
    ParseFile(rt_OptionsMake(), f);
    // Reached only when the whole file was parsed without a stop. The function's result is looser:
    // it is 1 as soon as the file could be opened.
    gco::ccall<rt_OptionsCls::MarkLoaded>(rt_OptionsBind());
  });
  // The close stands outside the guard, so it also runs when the load was stopped.
  std::fclose(f);
  return 1;
}

// The first argument is ignored; the path is built from the name of the running executable.
int32_t ini_LoadApplicationFile(const char*, const char* suffix) {
  char exe[4097];
  if (rt_getexename(exe, sizeof exe) == 0) return 0;
  std::string path(exe);
  size_t slash = path.rfind('/');
  // A backslash is looked for only if the path holds no forward slash at all.
  if (slash == std::string::npos) slash = path.rfind('\\');
  const size_t dot = path.rfind('.');
  // A dot counts as the start of an extension only after the last separator. With the suffix
  // ".ini", /opt/app.exe becomes /opt/app.ini, while /opt/v1.2/app keeps its directory and becomes
  // /opt/v1.2/app.ini.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.resize(dot);
  if (suffix) path += suffix;
  return ini_LoadGlobalFile(path.c_str());
}

void ini_UnloadGlobals() { gco::ccall<rt_OptionsCls::Unload>(rt_OptionsBind()); }

rt_OptDB* ini_loadFile(const char* path) {
  if (!path) return nullptr;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return nullptr;
  rt_OptDB* db = nullptr;
  Guarded([&] {
    // db is set before parsing starts, so a load that stops midway still returns the database with
    // the lines read so far. The caller owns it and gives it back with ini_unload.
    db = rt_OptDBNew();
    ParseFile(db, f);
  });
  std::fclose(f);
  return db;
}

// Null text gives an empty database, not null, because rt_OptDB_ParseText ignores it. Null comes
// back only if the database could not be made.
rt_OptDB* ini_loadBuf(const char* text) {
  rt_OptDB* db = nullptr;
  Guarded([&] {
    db = rt_OptDBNew();
    rt_OptDBParseText(db, text);
  });
  return db;
}

// The text belongs to db, so it must not be used after ini_unload.
const char* ini_findstr(rt_OptDB* db, const char* key) {
  return db ? rt_OptDBFindString(db, key) : nullptr;
}

void ini_unload(rt_OptDB* db) { GCO_Discard(db); }

void rt_Stuff_fromBuf(Generic* object, const char* text) {
  // Empty text is turned away before StuffOf, so the object isn't given an option set for nothing.
  if (!object || !text || !*text) return;
  Guarded([&] { rt_OptDBParseText(StuffOf(object, true), text); });
}
void rt_Stuff_SetBool(Generic* object, const char* key, int32_t value) {
  // Both tests come before StuffOf, which would otherwise attach an empty set for a null key.
  if (object && key) rt_OptDBSetBool(StuffOf(object, true), key, value);
}
void rt_Stuff_SetInt(Generic* object, const char* key, int32_t value) {
  if (object && key) rt_OptDBSetInt(StuffOf(object, true), key, value);
}
void rt_Stuff_SetFloat(Generic* object, const char* key, double value) {
  if (object && key) rt_OptDBSetDouble(StuffOf(object, true), key, value);
}
void rt_Stuff_SetString(Generic* object, const char* key, const char* text) {
  if (object && key) rt_OptDBSetString(StuffOf(object, true), key, text);
}
// The set takes its own use of value, so the caller keeps the one it had.
void rt_Stuff_SetObject(Generic* object, const char* key, Generic* value) {
  if (object && key) rt_OptDBSetObject(StuffOf(object, true), key, value);
}
int32_t rt_Stuff_FindBool(Generic* object, const char* key, int32_t* value) {
  // Looking up doesn't attach a set: an object without one simply reports that nothing was found.
  rt_OptDB* db = StuffOf(object, false);
  return db ? rt_OptDBFindBool(db, key, value) : 0;
}
int32_t rt_Stuff_FindInt(Generic* object, const char* key, int32_t* value) {
  rt_OptDB* db = StuffOf(object, false);
  return db ? rt_OptDBFindInt(db, key, value) : 0;
}
int32_t rt_Stuff_FindFloat(Generic* object, const char* key, double* value) {
  rt_OptDB* db = StuffOf(object, false);
  return db ? rt_OptDBFindDouble(db, key, value) : 0;
}
const char* rt_Stuff_FindString(Generic* object, const char* key) {
  rt_OptDB* db = StuffOf(object, false);
  return db ? rt_OptDBFindString(db, key) : nullptr;
}
// A found object comes with a use that the caller must discard, unlike the borrowed text from
// rt_Stuff_FindString.
Generic* rt_Stuff_FindObject(Generic* object, const char* key) {
  rt_OptDB* db = StuffOf(object, false);
  return db ? rt_OptDBFindObject(db, key) : nullptr;
}

// A byte copy would share the map, the records and the pool.
GCO_CLASS(rt_OptDB, {
    .instance = {gco::slot<GenericOp::Destroy, rt_OptDB_Destroy>(),  // objects, map, records, pool
                 gco::slot<GenericOp::Clone, Unclonable>(),
                 gco::slot<rt_OptDBOp::SetBool, rt_OptDB_SetBool>(),
                 gco::slot<rt_OptDBOp::SetInt, rt_OptDB_SetInt>(),
                 gco::slot<rt_OptDBOp::SetDouble, rt_OptDB_SetDouble>(),
                 gco::slot<rt_OptDBOp::SetString, rt_OptDB_SetString>(),
                 gco::slot<rt_OptDBOp::SetObject, rt_OptDB_SetObject>(),
                 gco::slot<rt_OptDBOp::FindBool, rt_OptDB_FindBool>(),
                 gco::slot<rt_OptDBOp::FindInt, rt_OptDB_FindInt>(),
                 gco::slot<rt_OptDBOp::FindDouble, rt_OptDB_FindDouble>(),
                 gco::slot<rt_OptDBOp::FindString, rt_OptDB_FindString>(),
                 gco::slot<rt_OptDBOp::FindObject, rt_OptDB_FindObject>(),
                 gco::slot<rt_OptDBOp::ParseText, rt_OptDB_ParseText>(),
                 gco::slot<rt_OptDBOp::Count, rt_OptDB_Count>(),
                 gco::slot<rt_OptDBOp::At, rt_OptDB_At>()},
    .klass = {gco::slot<rt_OptDBCls::New, rt_OptDB_New>()},
})

GCO_CLASS(rt_OptAR, {
    .instance = {gco::slot<GenericOp::Destroy, rt_OptAR_Destroy>(),
                 gco::slot<GenericOp::Clone, Unclonable>(),
                 gco::slot<rt_OptAROp::Count, rt_OptAR_Count>(),
                 gco::slot<rt_OptAROp::SetBool, rt_OptAR_SetBool>(),
                 gco::slot<rt_OptAROp::SetInt, rt_OptAR_SetInt>(),
                 gco::slot<rt_OptAROp::SetDouble, rt_OptAR_SetDouble>(),
                 gco::slot<rt_OptAROp::SetString, rt_OptAR_SetString>(),
                 gco::slot<rt_OptAROp::SetObject, rt_OptAR_SetObject>(),
                 gco::slot<rt_OptAROp::FindBool, rt_OptAR_FindBool>(),
                 gco::slot<rt_OptAROp::FindInt, rt_OptAR_FindInt>(),
                 gco::slot<rt_OptAROp::FindDouble, rt_OptAR_FindDouble>(),
                 gco::slot<rt_OptAROp::FindString, rt_OptAR_FindString>(),
                 gco::slot<rt_OptAROp::FindObject, rt_OptAR_FindObject>(),
                 gco::slot<rt_OptAROp::At, rt_OptAR_At>()},
    .klass = {gco::slot<rt_OptARCls::New, rt_OptAR_New>()},
})

GCO_CLASS_WITH_DATA(rt_Options, OptionsData, (OptionsData{nullptr, 0}),
                    {
                        .instance = {},
                        .klass = {gco::slot<rt_OptionsCls::SetBool, rt_Options_SetBool>(),
                                  gco::slot<rt_OptionsCls::SetInt, rt_Options_SetInt>(),
                                  gco::slot<rt_OptionsCls::SetDouble, rt_Options_SetDouble>(),
                                  gco::slot<rt_OptionsCls::SetString, rt_Options_SetString>(),
                                  gco::slot<rt_OptionsCls::GetBool, rt_Options_GetBool>(),
                                  gco::slot<rt_OptionsCls::GetInt, rt_Options_GetInt>(),
                                  gco::slot<rt_OptionsCls::GetDouble, rt_Options_GetDouble>(),
                                  gco::slot<rt_OptionsCls::GetString, rt_Options_GetString>(),
                                  gco::slot<rt_OptionsCls::Peek, rt_Options_Peek>(),
                                  gco::slot<rt_OptionsCls::PeekDB, rt_Options_Peek>(),
                                  gco::slot<rt_OptionsCls::PeekOptions, rt_Options_Peek>(),
                                  gco::slot<rt_OptionsCls::Make, rt_Options_Make>(),
                                  gco::slot<rt_OptionsCls::MakeDB, rt_Options_Make>(),
                                  gco::slot<rt_OptionsCls::MakeOptions, rt_Options_Make>(),
                                  gco::slot<rt_OptionsCls::MarkLoaded, rt_Options_MarkLoaded>(),
                                  gco::slot<rt_OptionsCls::Unload, rt_Options_Unload>()},
                    })
