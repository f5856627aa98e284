// PostScript dictionaries: the object-mode table callbacks, lookup through
// the dictionary stack, stores and removals with their save-level logging,
// and the typed getters that native code reads parameter dictionaries with.
#include "interp/psdict.h"

#include <cstdarg>
#include <cstring>

#include "streams/ffs.h"
#include "interp/exec.h"
#include "interp/vmstate.h"
#include "interp/interp.h"
#include "interp/psdict_imp.h"
#include "interp/pserror.h"
#include "interp/psstr.h"
#include "interp/psvm.h"

namespace {

InterpContext* Ctx(void* context) { return static_cast<InterpContext*>(context); }

uint32_t HashPointer(const void* p) {
  const auto v = reinterpret_cast<uintptr_t>(p);
  return ps_wordhash(static_cast<uint32_t>(v >> 4) ^ static_cast<uint32_t>(uint64_t{v} >> 32));
}

bool IsText(const PsObject& o) { return o.type == kPsName || o.type == kPsString; }

const uint8_t* TextOf(const PsObject& o) {
  static const uint8_t kEmpty[1] = {0};
  if (o.type == kPsName)
    return o.value.name ? reinterpret_cast<const uint8_t*>(o.value.name) : kEmpty;
  return o.value.str ? PSSTR_Ptr(&o) : kEmpty;
}

// Types whose keys are told apart by the identity of what they refer to.
bool IsIdentityType(uint8_t type) {
  switch (type) {
    case kPsArray:
    case kPsSeqArray:
    case kPsDict:
    case kPsFile:
    case kPsPath:
    case kPsGState:
      return true;
    default:
      return false;
  }
}

// The bit pattern a real key hashes by: 0.0 and -0.0 are one key.
uint32_t RealBits(float r) {
  if (r == 0.0f) r = 0.0f;
  uint32_t bits;
  std::memcpy(&bits, &r, 4);
  return bits;
}

// Object-mode callbacks; the table's context word is the InterpContext.
void* DictAllocate(void* context, int64_t bytes) { return psdictalloc(Ctx(context), bytes); }

void* DictCopy(void* context, void* entry, int /*replacing*/) {
  auto* stored = static_cast<PsDictEntry*>(psalloc(Ctx(context), sizeof(PsDictEntry)));
  *stored = *static_cast<const PsDictEntry*>(entry);
  return stored;
}

// A new entry and its node are one block, the node first: a lookup finds
// the entry next to the node that leads to it.
HtNode* DictNewNode(void* context, void* entry) {
  auto* node = static_cast<HtNode*>(psnodealloc(Ctx(context), sizeof(PsDictEntry)));
  auto* stored = reinterpret_cast<PsDictEntry*>(node + 1);
  *stored = *static_cast<const PsDictEntry*>(entry);
  node->entry = stored;
  return node;
}

uint32_t DictHash(void* /*context*/, const void* key) {
  return ps_dictkeyhash(static_cast<const PsObject*>(key));
}

// True while a forall over the table's dictionary runs: its frame holds the
// dictionary on the execution stack, and the enumeration's place (a bucket
// and a place in its chain) must keep its meaning.
bool EnumerationRuns(InterpContext* context, const HTABLE* table) {
  const Exec* e = context->Exec;
  if (!e) return false;
  for (const PsObject* o = e->stack.top; o && o < e->stack.end; ++o)
    if (o->type == kPsDict && o->value.dict->table == table) return true;
  return false;
}

// Room kept under the VM cap when a table grows: growth is an optimisation,
// never the allocation that raises VMerror.
constexpr int64_t kGrowthMargin = 65536;

// A grown bucket array goes into the arena of the table block, so that it
// lives exactly as long as the table, whatever the save level it grows at.
HtNode** GrowBuckets(void* context, const HTABLE* table, uint32_t buckets) {
  InterpContext* c = Ctx(context);
  if (c->RestoreInProgress || EnumerationRuns(c, table)) return nullptr;
  const int64_t bytes = int64_t{buckets} * static_cast<int64_t>(sizeof(HtNode*));
  if (!ps_vmroom(c, bytes + kGrowthMargin)) return nullptr;
  return static_cast<HtNode**>(psalloc_in_(c, psvmarena(table), bytes, __FILE__, __LINE__));
}

void FreeBuckets(void* context, const HTABLE* /*table*/, HtNode** buckets) {
  psfree(Ctx(context), buckets);
}

uint32_t StartBuckets(int32_t n) {
  uint32_t b = kPsDictMinBuckets;
  while (b < static_cast<uint32_t>(n) && b < kPsDictStartBuckets) b *= 2;
  return b;
}

int DictCompare(void* /*context*/, const void* key, const void* stored) {
  return ps_dictkeyeq(static_cast<const PsObject*>(key),
                      &static_cast<const PsDictEntry*>(stored)->key);
}

// Name-mode callbacks: entries (and keys) are stored name texts {hash,
// length, characters, 0} (psdict_imp.h).
const char* NameChars(const void* entry) {
  return static_cast<const char*>(entry) + kPsNameTextOffset;
}

uint8_t NameLength(const void* entry) { return static_cast<const uint8_t*>(entry)[4]; }

void* NameCopy(void* context, void* entry, int /*replacing*/) {
  const int32_t n = NameLength(entry);
  void* stored = psalloc(Ctx(context), kPsNameTextOffset + n + 1);
  std::memcpy(stored, entry, static_cast<size_t>(kPsNameTextOffset + n + 1));
  return stored;
}

// The same for a name text short enough for a node block; a longer one
// gets a node cell and a block of its own.
constexpr int64_t kNodeEntryMax = 40;

HtNode* NameNewNode(void* context, void* entry) {
  const int64_t bytes = kPsNameTextOffset + NameLength(entry) + 1;
  HtNode* node;
  if (bytes <= kNodeEntryMax) {
    node = static_cast<HtNode*>(psnodealloc(Ctx(context), bytes));
    std::memcpy(node + 1, entry, static_cast<size_t>(bytes));
    node->entry = node + 1;
  } else {
    node = static_cast<HtNode*>(psdictalloc(Ctx(context), sizeof(HtNode)));
    node->entry = NameCopy(context, entry, 0);
  }
  return node;
}

uint32_t NameHash(void* /*context*/, const void* key) { return ps_storednamehash(NameChars(key)); }

int NameCompare(void* /*context*/, const void* key, const void* stored) {
  return NameHash(nullptr, key) == NameHash(nullptr, stored) &&
         NameLength(key) == NameLength(stored) &&
         std::memcmp(NameChars(key), NameChars(stored), NameLength(key)) == 0;
}

// The hash of a stored entry: a stored name key keeps the hash of its text.
uint32_t DictStoredHash(void* /*context*/, const void* entry) {
  const PsObject& key = static_cast<const PsDictEntry*>(entry)->key;
  return key.type == kPsName ? ps_storednamehash(key.value.name) : ps_dictkeyhash(&key);
}

// The value as it is stored: its level becomes the store's save level,
// except for arrays and dictionaries, whose level is that of their storage.
PsObject Stamped(const PsObject& value, int32_t level) {
  PsObject v = value;
  if (!ps_has_storage_level(v.type)) v.level = static_cast<uint16_t>(level);
  return v;
}

// The key as it is stored. A string key, or a name over characters that
// are not interned, becomes the interned name, so that the stored key never
// refers to storage that a restore or the caller could take away. A text
// that cannot be interned (too long for a name, or before the name table
// exists) is copied into the dictionary's VM instead, a name laid out as a
// stored name text. `hash` is the key's hash (ps_dictkeyhash).
PsObject StoredKey(InterpContext* context, const PsObject& key, uint32_t hash) {
  if (!IsText(key)) return key;
  const auto* text = reinterpret_cast<const char*>(TextOf(key));
  uint8_t attributes = key.type == kPsName ? key.attributes : (key.attributes & kPsExec);
  PsObject k;
  if (context->NameTable && key.length <= kPsNameMax) {
    ps_name(&k, ps_nameintern(context, text, key.length, hash), key.length);
  } else if (key.type == kPsName) {
    void* copy = psalloc(context, kPsNameTextOffset + key.length + 1);
    ps_name(&k, ps_storenametext(copy, text, key.length, hash), key.length);
  } else {
    PSSTR_NewAlloc(context, text, key.length, &k);
  }
  k.attributes = attributes;
  return k;
}

void Print(InterpContext* context, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Print(InterpContext* context, const char* format, ...) {
  if (!context->StdOut) return;
  va_list args;
  va_start(args, format);
  FFS_vprintf(context->StdOut, format, args);
  va_end(args);
}

// Entries psdict_dump prints at most, so that a dictionary graph that fans
// out (every value the same big dictionary) cannot keep it going for ever.
constexpr int64_t kDumpBudget = 100000;
constexpr int32_t kDumpDepth = 6;

struct DumpPath {
  const PsDict* dict;
  const DumpPath* outer;
};

void Dump(InterpContext* context, PsDict* dict, int32_t depth, const DumpPath* outer,
          int64_t* budget) {
  Print(context, "-----{ object %lx at depth %d:\n",
        static_cast<unsigned long>(reinterpret_cast<uintptr_t>(dict)), depth);
  if (depth >= kDumpDepth) {
    Print(context, "-----} stopping psdict_dump at depth\n");
    return;
  }
  DumpPath here{dict, outer};
  // Walks the buckets itself: the table's own cursor may belong to a
  // running forall.
  const HTABLE* t = dict->table;
  for (uint32_t b = 0; b < t->bucketCount; ++b) {
    for (const HtNode* p = t->buckets[b]; p; p = p->next) {
      if (--*budget < 0) {
        Print(context, "-----} stopping psdict_dump at its entry limit\n");
        return;
      }
      const auto* e = static_cast<const PsDictEntry*>(p->entry);
      psobjprint_(context, &e->key);
      bool onPath = false;
      if (e->value.type == kPsDict)
        for (const DumpPath* q = &here; q; q = q->outer) onPath |= q->dict == e->value.value.dict;
      if (e->value.type == kPsDict && !onPath)
        Dump(context, e->value.value.dict, depth + 1, &here, budget);
      else
        psobjprint_(context, &e->value);
    }
  }
  Print(context, "-----}\n");
}

bool Lookup(PsDict* dict, const char* key, PsObject* out) {
  return dict && ps_dictfind(dict, key, out) == 0;
}

[[noreturn]] void TypeCheck() { PS_THROW(kPse_typecheck); }

}  // namespace

// ----- keys --------------------------------------------------------------------------

uint32_t ps_dictkeyhash_(const PsObject* key) {
  switch (key->type) {
    case kPsInteger:
      return ps_inthash(key->value.u);
    case kPsBoolean:
    case kPsOperator:
    case kPsMark:
    case kPsVoid:
      return ps_wordhash(key->value.u);
    case kPsSave:  // level and serial
      return ps_wordhash(static_cast<uint32_t>(key->value.bits) ^
                         ps_wordhash(static_cast<uint32_t>(key->value.bits >> 32)));
    case kPsReal:
      return ps_wordhash(RealBits(key->value.r));
    case kPsName:
    case kPsString:
      return ps_texthash(TextOf(*key), key->length);
    default:
      if (IsIdentityType(key->type)) return HashPointer(key->value.p);
      return 0;
  }
}

int ps_dictkeyeq(const PsObject* a, const PsObject* b) {
  if (IsText(*a) && IsText(*b)) {
    if (a->length != b->length) return 0;
    const uint8_t* ta = TextOf(*a);
    const uint8_t* tb = TextOf(*b);
    return ta == tb || std::memcmp(ta, tb, a->length) == 0;
  }
  if (a->type != b->type) return 0;
  switch (a->type) {
    case kPsNull:
      return 1;
    case kPsInteger:
    case kPsBoolean:
    case kPsOperator:
    case kPsMark:
    case kPsVoid:
      return a->value.u == b->value.u;
    case kPsSave:
      return a->value.bits == b->value.bits;
    case kPsReal:
      // Equal floats, or the same bits (so that a NaN key can be found again).
      return a->value.r == b->value.r || a->value.u == b->value.u;
    default:
      return a->value.p == b->value.p;
  }
}

PsDictEntry* ps_dictprobehashed(const HTABLE* t, const PsObject* key, uint32_t hash) {
  HtNode* p = t->buckets[HTABLE_BucketOf(t, hash)];
  switch (key->type) {
    case kPsInteger:
      for (; p; p = p->next) {
        auto* e = static_cast<PsDictEntry*>(p->entry);
        if (e->key.type == kPsInteger && e->key.value.u == key->value.u) return e;
      }
      return nullptr;
    case kPsName:
    case kPsString: {
      // A stored name key keeps its text's hash: only one with the same
      // hash and length can be the key, and its own characters are it.
      const uint8_t* text = TextOf(*key);
      for (; p; p = p->next) {
        auto* e = static_cast<PsDictEntry*>(p->entry);
        if (e->key.type == kPsName) {
          const char* chars = e->key.value.name;
          if (e->key.length == key->length && ps_storednamehash(chars) == hash &&
              (reinterpret_cast<const uint8_t*>(chars) == text ||
               std::memcmp(chars, text, key->length) == 0))
            return e;
        } else if (ps_dictkeyeq(key, &e->key)) {
          return e;
        }
      }
      return nullptr;
    }
    default:
      for (; p; p = p->next) {
        auto* e = static_cast<PsDictEntry*>(p->entry);
        if (ps_dictkeyeq(key, &e->key)) return e;
      }
      return nullptr;
  }
}

PsDictEntry* ps_dictprobe(const HTABLE* table, const PsObject* key) {
  return ps_dictprobehashed(table, key, ps_dictkeyhash(key));
}

// ----- dictionaries ------------------------------------------------------------------------

PsDict* psdcreate_(InterpContext* context, int32_t n, int nameMode) {
  if (n < 0 || n > kPsDictMaxLength) PS_THROW(kPse_limitcheck);
  PsAllocModeScope mode(context, nameMode ? 1 : psisglobalmode(context));
  auto* d = static_cast<PsDict*>(psdictalloc(context, sizeof(PsDict)));
  std::memset(d, 0, sizeof *d);
  if (nameMode)
    d->table = HTABLE_New(static_cast<int32_t>(kPsDictStartBuckets), DictAllocate, nullptr,
                          NameCopy, nullptr, NameHash, NameCompare, context);
  else
    d->table = HTABLE_New(static_cast<int32_t>(StartBuckets(n)), DictAllocate, nullptr, DictCopy,
                          nullptr, DictHash, DictCompare, context);
  HTABLE_SetGrowth(d->table, GrowBuckets, FreeBuckets, 1);
  if (!nameMode) HTABLE_SetStoredHash(d->table, DictStoredHash);
  HTABLE_SetNewNode(d->table, nameMode ? NameNewNode : DictNewNode);
  int32_t level = pssavedepth(context);
  d->changeCount = 0;
  d->maxLength = static_cast<uint32_t>(n);
  d->level = static_cast<uint16_t>(level);
  d->global = psisglobalmode(context) ? 1 : 0;
  // A local dictionary needs no log at the level it is made at. A global
  // one outlives that level, so it claims no level: the first logged change
  // at any level logs its header.
  d->loggedLevel = static_cast<uint16_t>(d->global ? 0 : level);
  d->access = 0;
  return d;
}

void psdcreat_(InterpContext* context, PsObject* out, int32_t n) {
  PsDict* d = psdcreate_(context, n, 0);
  PsValue v{};
  v.dict = d;
  *out = ps_make(kPsDict, 0, v);
  out->level = static_cast<uint16_t>(pssavedepth(context));
}

int psdsrch(PsDict* dict, const PsObject* key, PsObject* out) {
  const PsDictEntry* e = ps_dictprobe(dict->table, key);
  if (!e) return 1;
  if (out) *out = e->value;
  return 0;
}

PsDict* psdswhere_(InterpContext* context, const PsObject* key, PsObject* out, int voidCounts) {
  const OSTACK& ds = context->DictStack;
  const uint32_t hash = ps_dictkeyhash(key);
  for (const PsObject* p = ds.top; p && p < ds.end; ++p) {
    if (p->type != kPsDict) continue;
    const PsDictEntry* e = ps_dictprobehashed(p->value.dict->table, key, hash);
    if (!e || (e->value.type == kPsVoid && !voidCounts)) continue;
    if (out) *out = e->value;
    return p->value.dict;
  }
  return nullptr;
}

int psdssrch_(InterpContext* context, const PsObject* key, PsObject* out) {
  return psdswhere_(context, key, out, 0) ? 0 : 1;
}

namespace {
// A local composite of a save level above 0 going into a global dictionary
// (stored while the local-into-global check is off), or a file whose stream
// a restore will discard: the store is logged, so that the restore that
// frees what the object refers to takes it out again.
bool Dangling(InterpContext* context, const PsDict* dict, const PsObject* o) {
  return dict->global && psobjdangles_(context, o);
}
}  // namespace

void psdadd_(InterpContext* context, PsDict* dict, const PsObject* key, const PsObject* value,
             int /*flag*/) {
  if (value->type == kPsString) PSSTR_Use(value);
  const uint32_t hash = ps_dictkeyhash(key);
  PsDictEntry* e = ps_dictprobehashed(dict->table, key, hash);
  if (e && ps_dstoresame(e->value, *value)) return;  // nothing changes
  const int32_t level = pssavedepth(context);
  if (e) {
    // A void value counts as absent in lookups: giving it a value is like
    // adding the key.
    if (e->value.type == kPsVoid && e->key.type == kPsName)
      psexec_namechanged_(context, e->key.value.name);
    if (!context->RestoreInProgress &&
        (Dangling(context, dict, value) ||
         (!dict->global && level > dict->level && level > psslotlevel_(context, &e->value)))) {
      VmState* v = ps_vmstate(context);
      VmStateLogSlot(v, &e->value);
      if (dict->loggedLevel != level) {
        VmStateLogDictHeader(v, dict);
        dict->loggedLevel = static_cast<uint16_t>(level);
      }
    }
    e->value = Stamped(*value, level);
  } else {
    PsAllocModeScope mode(context, dict->global);
    PsDictEntry entry{StoredKey(context, *key, hash), Stamped(*value, level)};
    if (dict->table->count >= dict->maxLength) {
      int64_t grown = static_cast<int64_t>(dict->table->count) * 2 + 2;
      dict->maxLength = static_cast<uint32_t>(grown > INT32_MAX ? INT32_MAX : grown);
    }
    // The key was looked for just above: the stored key (the same text, or
    // the key itself) goes in under the same hash.
    auto* stored =
        static_cast<PsDictEntry*>(HTABLE_InsertAbsent(dict->table, &entry, hash, nullptr));
    if (stored->key.type == kPsName) psexec_namechanged_(context, stored->key.value.name);
    if (!context->RestoreInProgress &&
        ((key->type != kPsString && Dangling(context, dict, key)) ||
         Dangling(context, dict, value) ||
         (!dict->global && level > dict->level)))
      VmStateLogKeyAdded(ps_vmstate(context), dict, &stored->key);
  }
  ++dict->changeCount;
}

int psddel_(InterpContext* context, PsDict* dict, const PsObject* key) {
  HtNode* node = nullptr;
  auto* e = static_cast<PsDictEntry*>(HTABLE_Remove(dict->table, key, &node));
  if (!e) return 1;
  if (e->key.type == kPsName) psexec_namechanged_(context, e->key.value.name);
  int32_t level = pssavedepth(context);
  // Global VM outlives every save level: a global pair needs no undo.
  bool globalPair = dict->global && psisglob_(context, &e->value);
  // A global dictionary counts as made at level 0: it outlives the level it
  // was made at, which a later level of the same depth is not.
  const int32_t dictLevel = dict->global ? 0 : dict->level;
  if (!globalPair && !context->RestoreInProgress && dictLevel < level) {
    VmStateLogEntryRemoved(ps_vmstate(context), dict, &e->key, node);
  } else if (!context->RestoreInProgress && !(dict->global && level > 0)) {
    // No change record refers to the entry (slot and key records are made
    // only for local dictionaries older than the level that makes them, and
    // for global dictionaries above level 0, and those levels are gone), so
    // its block (the node's: the two are one) can go now.
    RT_ASSERT(node && static_cast<void*>(node + 1) == e);
    psfree(context, node);
  }
  ++dict->changeCount;
  return 0;
}

void psdcopy_(InterpContext* context, PsDict* to, PsDict* from) {
  HTABLE_Rewind(from->table);
  while (auto* e = static_cast<PsDictEntry*>(HTABLE_Next(from->table)))
    psdadd_(context, to, &e->key, &e->value, 1);
}

int32_t psdict_length(const PsDict* dict) { return static_cast<int32_t>(dict->table->count); }

void psdsetbaggage(InterpContext* context, PsDict* dict, Generic* object) {
  pssetbaggage(context, dict->table, object);
}

Generic* psdgetbaggage(InterpContext* context, PsDict* dict) {
  return psgetbaggage(context, dict->table);
}

void psdict_dump(InterpContext* context, PsDict* dict) {
  int64_t budget = kDumpBudget;
  Dump(context, dict, 0, nullptr, &budget);
}

// ----- zero-terminated keys ----------------------------------------------------------------

namespace {
// A literal name over the text; false when the text is too long for any key.
bool TextKey(const char* text, PsObject* key) {
  size_t n = std::strlen(text);
  if (n > 65535) return false;
  ps_name(key, text, static_cast<int32_t>(n));
  return true;
}
}  // namespace

int ps_dictfind(PsDict* dict, const char* text, PsObject* out) {
  PsObject key;
  if (!TextKey(text, &key)) return 1;
  return psdsrch(dict, &key, out);
}

int ps_dictsfind_(InterpContext* context, const char* text, PsObject* out) {
  PsObject key;
  if (!TextKey(text, &key)) return 1;
  return psdssrch_(context, &key, out);
}

void psdict_put(InterpContext* context, PsDict* dict, const char* text, const PsObject* value) {
  PsObject key;
  if (!TextKey(text, &key)) PS_THROW(kPse_rangecheck);
  psdadd_(context, dict, &key, value, 1);
}

int psdict_delete(InterpContext* context, PsDict* dict, const char* text) {
  PsObject key;
  if (!TextKey(text, &key)) return 1;
  return psddel_(context, dict, &key);
}

// ----- typed getters -------------------------------------------------------------------------

PsDict* psdict_getdict(PsDict* dict, const char* key) {
  PsObject v;
  if (!Lookup(dict, key, &v)) return nullptr;
  if (v.type != kPsDict) TypeCheck();
  return v.value.dict;
}

int psdict_getmatrix(PsDict* dict, const char* key, float matrix[6]) {
  PsObject v;
  if (!Lookup(dict, key, &v)) TypeCheck();
  if (v.type != kPsArray || v.length != 6) TypeCheck();
  psar_getfloats(&v, matrix, 6);
  return 1;
}

PsObject* psdict_getarrayp(PsDict* dict, const char* key, int32_t* n, PsObject* out) {
  PsObject v;
  if (n) *n = 0;
  if (!Lookup(dict, key, &v)) return nullptr;
  if (v.type != kPsArray) TypeCheck();
  if (n) *n = v.length;
  *out = v;
  return out;
}

PsObject* psdict_getarray(PsDict* dict, const char* key, int32_t* n) {
  PsObject v;
  return psdict_getarrayp(dict, key, n, &v) ? v.value.array : nullptr;
}

int32_t psdict_getfloats(PsDict* dict, const char* key, float* out, int32_t n) {
  PsObject v;
  if (!Lookup(dict, key, &v)) return 0;
  if (v.type != kPsArray) TypeCheck();
  if (v.length != n) PS_THROW(kPse_rangecheck);
  psar_getfloats(&v, out, n);
  return n;
}

uint8_t* psdict_getstr(PsDict* dict, const char* key, int32_t* n) {
  PsObject v;
  if (n) *n = 0;
  if (!Lookup(dict, key, &v)) return nullptr;
  if (v.type != kPsString) TypeCheck();
  if (n) *n = v.length;
  return PSSTR_Ptr(&v);
}

const char* psdict_getname(PsDict* dict, const char* key) {
  PsObject v;
  if (!Lookup(dict, key, &v)) return nullptr;
  if (v.type != kPsName) TypeCheck();
  return v.value.name;
}

int psdict_getbool(PsDict* dict, const char* key, int defaultValue) {
  PsObject v;
  if (!Lookup(dict, key, &v)) return defaultValue;
  if (v.type != kPsBoolean) TypeCheck();
  return v.value.u != 0;
}

int32_t psdict_getint(PsDict* dict, const char* key, int32_t defaultValue) {
  PsObject v;
  if (!Lookup(dict, key, &v)) return defaultValue;
  if (v.type != kPsInteger) TypeCheck();
  return v.value.i;
}

float psdict_getreal(PsDict* dict, const char* key, float defaultValue) {
  PsObject v;
  if (!Lookup(dict, key, &v)) return defaultValue;
  if (v.type == kPsInteger) return static_cast<float>(v.value.i);
  if (v.type != kPsReal) TypeCheck();
  return v.value.r;
}
