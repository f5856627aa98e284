// The execution engine: handlers by type, the run loops, the operator slots
// and the streams of executing strings.
#include "interp/exec.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "streams/ffs.h"
#include "runtime/gco_options.h"
#include "interp/ostack.h"
#include "interp/psarith.h"
#include "interp/psdict_imp.h"
#include "interp/vmstate.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#include "interp/psparse.h"
#include "interp/psstr.h"
#include "interp/psvm.h"

namespace {

constexpr int32_t kExecInitialSlots = 512;
// Objects between polls of the host in a synchronous run when the job has
// no step limit but a progress procedure.
constexpr uint32_t kExecPollPeriod = uint32_t{1} << 20;
constexpr int32_t kExecMaxSlots = 4096;

// ----- synchronous runs in progress ---------------------------------------------------------
//
// Synchronous runs nest on the native stack, so the record of each lives in
// the frame of the call that runs it, linked from the innermost. The list
// and the serial counter are per thread of control, which in this library
// is the one thread.

using SyncRun = ExecSyncRun;

SyncRun* gSyncHead = nullptr;
int32_t gSyncDepth = 0;
uint64_t gSyncSerial = 0;
// Objects synchronous runs have executed since the host was last asked
// (every engine's: a stream's procedure runs on an engine of its own).
uint32_t gCalloutCount = 0;

// Sentinel serials have a high half that is never 0, so they cannot be
// mistaken for placeholders (voids carrying an operator number).
uint64_t NextSerial() {
  ++gSyncSerial;
  return gSyncSerial | (uint64_t{1} << 63);
}

SyncRun* FindRun(uint64_t serial) {
  for (SyncRun* r = gSyncHead; r; r = r->outer)
    if (r->serial == serial) return r;
  return nullptr;
}

// ----- streams of executing strings -----------------------------------------------------------
//
// Executing a string reads a memory stream holding a copy of its
// characters, so that neither a change of the string nor a restore that
// frees it can pull the bytes away under the parser. A file object is a
// plain value that may be copied anywhere (execstack, the error machinery,
// currentfile), so these streams are never freed while the engine lives:
// an idle one is reused for the next string. A stream goes back to the pool
// when its file reaches its end, or, when a file was popped in any other
// way (stop, exit, an error), at a sweep that finds it no longer on the
// execution stack. A stale copy of a file object therefore always refers
// to a live stream.

}  // namespace

struct ExecStrStream {
  using Super = FFsBuf;
  FFsBuf super;
  int32_t poolIndex;
  uint32_t busy;  // a string is executing from it
};
GCO_DECLARE_CLASS(ExecStrStream);

struct ExecStringPool {
  ExecStrStream** streams;  // every stream made; one use each
  int32_t count;
  int32_t capacity;
  int32_t* idle;  // indexes of reusable streams
  int32_t idleCount;
  int32_t busyCount;
  int32_t sweepAt;  // busy count that makes the next acquisition sweep
};

// ----- the binding cache ---------------------------------------------------------------------

namespace {
constexpr int kBindBits = 11;
constexpr uint32_t kBindSlots = uint32_t{1} << kBindBits;
}  // namespace

struct ExecBindSlot {
  const char* chars;    // interned characters of the name (null: empty slot)
  PsDictEntry* entry;   // the entry found
  PsDict* holder;       // the dictionary that holds it
  uint32_t epoch;       // dictionary-stack epoch the slot was last checked at
  uint32_t generation;  // cache generation it was filled in
  uint32_t hash;        // the name's key hash
  uint16_t length;
  uint16_t depth;  // the holder's place on the dictionary stack, counted from the bottom
};

struct ExecBindCache {
  uint32_t epoch;       // +1 whenever the dictionary stack may have changed
  uint32_t generation;  // +1 when every slot is dropped
  const PsObject* dsTop;     // the dictionary stack's top at the last look
  const void* dsTopDict;     // and what it held
  const void* dsSecondDict;  // and what the entry below it held
  uint32_t dsGeneration;     // the generation at the last look (a restore since may have freed
                             // the dictionary popped since)
  ExecBindSlot slots[kBindSlots];
  // The entries with name keys of the small dictionary walked last (begin
  // and end of one dictionary in a loop walk it at every round): valid
  // while no key of any dictionary was added or removed and no restore ran
  // since (entries stay where they are while their keys do).
  const PsDict* memoDict;
  uint32_t memoGeneration;
  uint32_t memoCount;  // the dictionary's entry count when walked
  uint32_t memoNames;  // its entries with name keys in memoEntries
  PsDictEntry* memoEntries[64];
};
static_assert(offsetof(ExecBindSlot, generation) == offsetof(ExecBindSlot, epoch) + 4);
static_assert(offsetof(ExecBindCache, generation) == offsetof(ExecBindCache, epoch) + 4);

namespace {

// Epoch and generation as one word, to compare a slot's with the cache's.
inline uint64_t Stamp(const uint32_t* epoch) {
  uint64_t v;
  std::memcpy(&v, epoch, sizeof v);
  return v;
}

// The cache is two-way: a name's slot is one of the pair at BindIndex, so
// that two names of one loop whose characters hash alike do not keep
// replacing each other. Interned texts lie one after another in the name
// storage, so the bits of a text's address above its byte alignment tell
// neighbours apart.
inline uint32_t BindIndex(const char* chars) {
  const auto v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(chars));
  return static_cast<uint32_t>(v >> 3) & (kBindSlots - 2);
}

// The slot that holds the name's characters, or null.
[[gnu::always_inline]] inline const ExecBindSlot* FindSlot(const ExecBindCache* c,
                                                           const char* chars) {
  const ExecBindSlot* pair = &c->slots[BindIndex(chars)];
  if (pair[0].chars == chars) [[likely]]
    return pair;
  if (pair[1].chars == chars) return pair + 1;
  return nullptr;
}
inline ExecBindSlot* FindSlot(ExecBindCache* c, const char* chars) {
  return const_cast<ExecBindSlot*>(FindSlot(static_cast<const ExecBindCache*>(c), chars));
}

// The slot a new binding of the name goes into: its own, else a free or
// dropped one of its pair, else the first of the pair, whose binding moves
// to the second (the older one there goes).
ExecBindSlot* FillSlot(ExecBindCache* c, const char* chars) {
  ExecBindSlot* pair = &c->slots[BindIndex(chars)];
  for (int w = 0; w < 2; ++w)
    if (pair[w].chars == chars) return pair + w;
  for (int w = 0; w < 2; ++w)
    if (!pair[w].chars || pair[w].generation != c->generation) return pair + w;
  pair[1] = pair[0];
  return pair;
}

// Dictionaries up to this size that begin pushes or end pops change the
// slots of their own keys instead of making every slot be checked again.
constexpr uint32_t kBindSmallDict = 64;
constexpr uint32_t kBindSmallBuckets = 256;

// The slots of the dictionary's name keys change: after end, which popped
// the dictionary, they are cleared; after begin, which pushed it at place
// `depth` (counted from the bottom), each key's slot takes the dictionary's
// own entry (the dictionary shadows whatever held the name before). False
// when the dictionary is too big to walk.
bool RebindKeysOf(ExecBindCache* c, const PsDict* dict, int32_t depth) {
  const HTABLE* t = dict->table;
  if (t->count > kBindSmallDict || t->bucketCount > kBindSmallBuckets) return false;
  const auto settle = [&](PsDictEntry* entry) {
    const char* chars = entry->key.value.name;
    if (depth < 0 || depth > UINT16_MAX || entry->value.type == kPsVoid ||
        entry->key.length > kPsNameMax) {
      if (ExecBindSlot* slot = FindSlot(c, chars)) slot->chars = nullptr;
      return;
    }
    *FillSlot(c, chars) = ExecBindSlot{chars,
                                       entry,
                                       const_cast<PsDict*>(dict),
                                       c->epoch,
                                       c->generation,
                                       ps_storednamehash(chars),
                                       entry->key.length,
                                       static_cast<uint16_t>(depth)};
  };
  if (dict == c->memoDict && c->memoGeneration == c->generation && c->memoCount == t->count) {
    for (uint32_t k = 0; k < c->memoNames; ++k) settle(c->memoEntries[k]);
    return true;
  }
  static_assert(sizeof c->memoEntries / sizeof c->memoEntries[0] >= kBindSmallDict);
  c->memoDict = nullptr;
  uint32_t names = 0;
  uint32_t left = t->count;  // the walk ends with the last entry
  for (uint32_t b = 0; left > 0 && b < t->bucketCount; ++b) {
    for (const HtNode* p = t->buckets[b]; p && left > 0; p = p->next) {
      --left;
      auto* e = static_cast<PsDictEntry*>(p->entry);
      if (e->key.type != kPsName) continue;
      c->memoEntries[names++] = e;
      settle(e);
    }
  }
  if (left == 0) {
    c->memoDict = dict;
    c->memoGeneration = c->generation;
    c->memoCount = t->count;
    c->memoNames = names;
  }
  return true;
}

// A different top of the dictionary stack than at the last look. One small
// dictionary pushed on the stack as it was, or popped from it, changes the
// bindings of its own keys only (a binding held by a popped dictionary is
// one of its keys); after any other change every slot is checked again
// before it is used.
void DictStackChanged(ExecBindCache* c, const OSTACK* ds) {
  const PsObject* top = ds->top;
  const bool some = top && top < ds->end;
  const void* held = some ? top->value.p : nullptr;
  const void* second = some && top + 1 < ds->end ? top[1].value.p : nullptr;
  bool kept = false;
  if (some && c->dsTop && top + 1 == c->dsTop && second == c->dsTopDict &&
      top->type == kPsDict) {
    kept = RebindKeysOf(c, top->value.dict, static_cast<int32_t>(ds->end - 1 - top));  // begin
  } else if (some && c->dsTop && top - 1 == c->dsTop && held == c->dsSecondDict &&
             c->dsTopDict && c->dsGeneration == c->generation) {
    // end: the popped record is still there to read: only a restore frees a
    // dictionary, and a restore since the last look has dropped every slot
    // (the generation differs), so this branch is not taken then.
    const PsObject* popped = top - 1;
    kept = popped->type == kPsDict && popped->value.p == c->dsTopDict &&
           RebindKeysOf(c, popped->value.dict, -1);
  }
  if (!kept) ++c->epoch;
  c->dsGeneration = c->generation;
  c->dsTop = top;
  c->dsTopDict = held;
  c->dsSecondDict = second;
}

inline void NoteDictStack(ExecBindCache* c, const OSTACK* ds) {
  const PsObject* top = ds->top;
  const void* held = top && top < ds->end ? top->value.p : nullptr;
  if (top != c->dsTop || held != c->dsTopDict) DictStackChanged(c, ds);
}

// A slot of an older epoch: its holder must still be at its place, and a
// dictionary above it that now holds the name (with a value that is not
// void) becomes the slot's holder. False when the slot no longer applies.
bool Recheck(ExecBindCache* c, ExecBindSlot* slot, const OSTACK& ds) {
  const int64_t size = ds.end - ds.top;
  if (slot->depth >= size) return false;
  const PsObject* held = ds.end - 1 - slot->depth;
  if (held->type != kPsDict || held->value.dict != slot->holder) return false;
  for (const PsObject* p = ds.top; p < held; ++p) {
    if (p->type != kPsDict) continue;
    PsDictEntry* e = ps_dictprobename(p->value.dict->table, slot->chars, slot->length, slot->hash);
    if (e && e->value.type != kPsVoid) {
      slot->entry = e;
      slot->holder = p->value.dict;
      slot->depth = static_cast<uint16_t>(ds.end - 1 - p);
      break;
    }
  }
  slot->epoch = c->epoch;
  return true;
}

// The lookup through the dictionaries from the top, filling the name's
// slot when the entry found proves its characters interned.
const PsObject* LookupSlow(Exec* e, const PsObject& name) {
  ExecBindCache* c = e->bindings;
  const OSTACK& ds = e->context->DictStack;
  const char* chars = name.value.name;
  // FindName has looked at both slots of the pair for a binding of the
  // current epoch; one of an older epoch may still apply.
  ExecBindSlot* slot = FindSlot(c, chars);
  if (slot && slot->length == name.length && slot->generation == c->generation &&
      slot->epoch != c->epoch && Recheck(c, slot, ds)) {
    const PsObject* v = &slot->entry->value;
    if (v->type != kPsVoid) return v;
  }
  const uint32_t hash = ps_dictkeyhash(&name);
  for (const PsObject* p = ds.top; p < ds.end; ++p) {
    if (p->type != kPsDict) continue;
    PsDictEntry* found = ps_dictprobehashed(p->value.dict->table, &name, hash);
    if (!found || found->value.type == kPsVoid) continue;
    // A stored key over the very same characters proves them interned: only
    // then does the name get a slot.
    if (found->key.type == kPsName && found->key.value.name == chars && chars &&
        name.length <= kPsNameMax && ds.end - 1 - p <= UINT16_MAX) {
      *FillSlot(c, chars) = ExecBindSlot{chars,         found, p->value.dict, c->epoch, c->generation,
                           hash,          name.length,
                           static_cast<uint16_t>(ds.end - 1 - p)};
    }
    return &found->value;
  }
  return nullptr;
}

// The value of an executable name through the dictionary stack, as
// psdssrch_ finds it (void values count as absent): false when undefined.
// The dictionary stack has been looked at (NoteDictStack) since the last
// code that could change it ran.
// FindName answers where the value is (in its dictionary entry, valid
// until the next change of a dictionary), or null.
// The name's slot when it holds a binding of the current epoch, else null.
[[gnu::always_inline]] inline const ExecBindSlot* CurrentSlot(const ExecBindCache* c,
                                                              const PsObject& name) {
  const ExecBindSlot* slot = FindSlot(c, name.value.name);
  return slot && Stamp(&slot->epoch) == Stamp(&c->epoch) && slot->length == name.length ? slot
                                                                                        : nullptr;
}
[[gnu::always_inline]] inline const PsObject* FindName(Exec* e, const PsObject& name) {
  if (const ExecBindSlot* slot = CurrentSlot(e->bindings, name)) {
    const PsObject* v = &slot->entry->value;
    if (v->type != kPsVoid) return v;
  }
  return LookupSlow(e, name);
}
inline bool LookupName(Exec* e, const PsObject& name, PsObject* out) {
  const PsObject* v = FindName(e, name);
  if (!v) return false;
  *out = *v;
  return true;
}

constexpr int32_t kStringPoolMax = 16384;
constexpr int32_t kStringSweepMin = 32;
const char kStringProperty[] = "String";
// An idle stream keeps a block of at most this size between strings.
constexpr uint64_t kStringKeepBytes = 4096;
constexpr uint64_t kStringStartBytes = 1024;

ExecStringPool* NewStringPool() {
  auto* p = static_cast<ExecStringPool*>(rt_clalloc(sizeof(ExecStringPool)));
  p->sweepAt = kStringSweepMin;
  return p;
}

void DeleteStringPool(ExecStringPool* p) {
  if (!p) return;
  for (int32_t i = 0; i < p->count; ++i) GCO_Discard(p->streams[i]);
  rt_free(p->streams);
  rt_free(p->idle);
  rt_free(p);
}

void MakeIdle(ExecStringPool* p, ExecStrStream* s) {
  if (!s->busy) return;  // already idle (a stale copy reached its end again)
  s->busy = 0;
  --p->busyCount;
  FFs* f = &s->super.super;
  if (f->Closed) return;  // a closed stream cannot be reused; it stays, idle, for stale copies
  FFsBufResetForWrite(&s->super);
  if (f->BufferSize > kStringKeepBytes) FFsBufResize(&s->super, kStringStartBytes);
  p->idle[p->idleCount++] = s->poolIndex;
}

// Returns the busy streams that no file object on the execution stack
// refers to.
void Sweep(ExecStringPool* p, Exec* e) {
  std::vector<const void*> live;
  for (PsObject* o = e->stack.top; o < e->stack.end; ++o)
    if (o->type == kPsFile) live.push_back(o->value.file);
  std::sort(live.begin(), live.end());
  for (int32_t i = 0; i < p->count; ++i) {
    ExecStrStream* s = p->streams[i];
    if (s->busy && !std::binary_search(live.begin(), live.end(), static_cast<const void*>(s)))
      MakeIdle(p, s);
  }
  p->sweepAt = std::max(kStringSweepMin, 2 * p->busyCount);
}

ExecStrStream* NewStringStream(int32_t index);

ExecStrStream* AcquireStringStream(Exec* e) {
  ExecStringPool* p = e->strings;
  if (p->idleCount == 0 && p->busyCount >= p->sweepAt) Sweep(p, e);
  ExecStrStream* s;
  if (p->idleCount > 0) {
    s = p->streams[p->idle[--p->idleCount]];
  } else {
    if (p->count >= kStringPoolMax) PS_THROW(kPse_limitcheck);
    if (p->count == p->capacity) {
      const int32_t grown = p->capacity ? p->capacity * 2 : 16;
      auto* streams = static_cast<ExecStrStream**>(
          rt_allocX(grown, static_cast<int64_t>(sizeof(ExecStrStream*))));
      auto* idle = static_cast<int32_t*>(rt_allocX(grown, sizeof(int32_t)));
      if (p->count > 0) {
        std::memcpy(streams, p->streams, sizeof(ExecStrStream*) * static_cast<size_t>(p->count));
        std::memcpy(idle, p->idle, sizeof(int32_t) * static_cast<size_t>(p->idleCount));
      }
      rt_free(p->streams);
      rt_free(p->idle);
      p->streams = streams;
      p->idle = idle;
      p->capacity = grown;
    }
    s = NewStringStream(p->count);
    p->streams[p->count++] = s;
  }
  s->busy = 1;
  ++p->busyCount;
  return s;
}

ExecStrStream* AsStringStream(FFs* stream) {
  return stream ? SafeCast<ExecStrStream>(stream) : nullptr;
}

// ----- small helpers --------------------------------------------------------------------------

inline OSTACK* Operands(Exec* e) { return &e->context->OperandStack; }

inline void PushOperand(Exec* e, const PsObject& o) { OSTACK_Push(Operands(e), o); }
// Only the procedure handler makes running procedures (with their position
// below them); a copy of one that reaches the execution stack any other way
// (through execstack and exec, a definition, a stored element) is an
// ordinary procedure again.
[[gnu::always_inline]] inline PsObject NotRunning(const PsObject& o) {
  PsObject c = o;
  c.attributes &= static_cast<uint8_t>(~kPsRunning);
  return c;
}
// The running copy of a procedure, written into `dst` as two 8-byte halves:
// the first with the running bit or-ed into the attributes (the object's
// second byte).
[[gnu::always_inline]] inline void PutRunning(PsObject* dst, const PsObject& proc) {
  static_assert(std::endian::native == std::endian::little && offsetof(PsObject, attributes) == 1);
  uint64_t head;
  std::memcpy(&head, &proc, 8);
  head |= uint64_t{kPsRunning} << 8;
  std::memcpy(dst, &head, 8);
  std::memcpy(reinterpret_cast<char*>(dst) + 8, &proc.value, 8);
}
inline void PushExec(Exec* e, const PsObject& o) { OSTACK_Push(&e->stack, NotRunning(o)); }
inline void PopExec(Exec* e) { ++e->stack.top; }

inline bool Executable(const PsObject& o) { return (o.attributes & kPsExec) != 0; }

[[gnu::always_inline]] inline PsObject WithAttributes(const PsObject& o, uint8_t attributes) {
  PsObject r = ps_make(o.type, attributes, o.value, o.length);
  r.level = o.level;
  r.offset = o.offset;
  return r;
}


inline PsObject OperatorObject(int32_t n) {
  PsValue v{};
  v.i = n;
  return ps_make(kPsOperator, kPsExec, v);
}

void CheckSlot(int32_t n) {
  if (n < 0 || n >= kExecOpSlots) PS_THROW(kPse_unregistered);
}

// Literal push of the top object: onto the operand stack, off the
// execution stack.
inline void AsData(Exec* e, PsObject* top) {
  const PsObject o = *top;
  PushOperand(e, o);
  PopExec(e);
}

// The depth of the nearest mark of `kind` on the operand stack, or -1.
int32_t FindMark(OSTACK* s, int32_t kind) {
  int32_t d = 0;
  for (PsObject* o = s->top; o < s->end; ++o, ++d)
    if (o->type == kPsMark && o->value.i == kind) return d;
  return -1;
}

// A local composite may not go into a global container unless the
// local-into-global check is off.
void CheckGlobalStore(InterpContext* context, const PsObject* o) {
  if (context->LimitAccess >= 0 && ps_is_composite(o->type) && !psisglob_(context, o))
    PS_THROW(kPse_invalidaccess);
}

// An array of the `count` operands above a mark (deepest first); nothing is
// popped.
void ArrayFromOperands(InterpContext* context, int32_t count, uint8_t attributes, PsObject* out) {
  OSTACK* s = &context->OperandStack;
  if (psisglobalmode(context))
    for (int32_t d = 0; d < count; ++d) CheckGlobalStore(context, s->top + d);
  PsObject a;
  psacreat_(context, &a, kPsExec & attributes, count);
  for (int32_t i = 0; i < count; ++i) psaput_(context, &a, i, s->top + (count - 1 - i));
  *out = WithAttributes(a, attributes);
}

// ----- synchronous-run sentinels (shared by both handler tables) ------------------------------

void VoidAction(Exec* e, PsObject* top, bool tokenReading) {
  const PsObject v = *top;
  if (!psexec_issentinel(&v) && v.value.bits != 0) {
    // A placeholder: the void that stands for an operator whose definition
    // no build step made. It is an undefined operator, reported under its
    // name (which replaces it on the execution stack), never the end of a
    // run.
    const uint64_t n = v.value.bits;
    if (n < static_cast<uint64_t>(kExecOpSlots) && e->names[n]) {
      PsObject name;
      ps_name(&name, e->names[n], static_cast<int32_t>(std::strlen(e->names[n])));
      *top = WithAttributes(name, kPsExec);
    }
    PS_THROW(kPse_undefined);
  }
  PopExec(e);
  if (psexec_issentinel(&v)) {
    if (SyncRun* r = FindRun(v.value.bits)) {
      // Every run from the innermost out to the one this sentinel belongs
      // to ends (more than one when `stop` unwound past inner sentinels).
      for (SyncRun* q = gSyncHead; q; q = q->outer) {
        q->endRequested = true;
        if (q == r) break;
      }
      e->stopFlag = 1;
      return;
    }
    // The sentinel of a run that an error abandoned: passed over.
    if (!tokenReading) return;
  }
  // A plain void ends the run at job level and the token-reading run of
  // `token` (whose own void marks the end of its source); inside a
  // synchronous run it would end the wrong run, so it is passed over.
  if (tokenReading || !gSyncHead) e->stopFlag = 1;
}

// ----- handlers ----------------------------------------------------------------------------------

using Handler = void (*)(Exec* e, PsObject* top);

void HandleLiteral(Exec* e, PsObject* top) { AsData(e, top); }

void HandleUnregistered(Exec*, PsObject*) { PS_THROW(kPse_unregistered); }

void HandleVoid(Exec* e, PsObject* top) { VoidAction(e, top, false); }
void HandleVoidToken(Exec* e, PsObject* top) { VoidAction(e, top, true); }

// Runs the procedure of operator `o` (its slot has one) as the run loop
// runs it. CurrentOperator names the operator while it runs; a normal
// return gives the outer one back, so after an error it names the operator
// that raised it (the job monitor's command). A page it output ends the
// job's own run (the stop flag): the host gets control after every page,
// but only between the objects of that run; a synchronous run goes on to
// its end.
[[gnu::always_inline]] inline void InvokeOperator(Exec* e, const PsObject& o) {
  InterpContext* context = e->context;
  const int32_t n = o.value.i;
  const uint32_t outer = context->CurrentOperator;
  context->CurrentOperator = static_cast<uint32_t>(n);
  const int32_t pages = context->PageCounter;
  e->procs[n](context, &o);
  context->CurrentOperator = outer;
  if (context->PageCounter != pages && !gSyncHead) e->stopFlag = 1;
}

void HandleOperator(Exec* e, PsObject* top) {
  if (!(top->attributes & (kPsExec | kPsRunning)) || e->deferral != 0) {
    AsData(e, top);
    return;
  }
  const PsObject op = *top;
  const int32_t n = op.value.i;
  CheckSlot(n);
  if (e->procs[n]) {
    PopExec(e);
    InvokeOperator(e, op);
    return;
  }
  const PsObject body = e->defaults[n];
  if (body.type == kPsNull) PS_THROW(kPse_unregistered);
  *top = NotRunning(body);  // the body runs in the operator's place
}

void HandleName(Exec* e, PsObject* top) {
  if (!Executable(*top) || e->deferral != 0) {
    AsData(e, top);
    return;
  }
  PsObject value;
  if (!LookupName(e, *top, &value)) PS_THROW(kPse_undefined);
  *top = NotRunning(value);  // handled by the next iteration
}

// The call of the operator that an executable name read from a file is
// bound to, made as the name's and the operator's handlers make it (see
// HandleFile): false, with nothing done, when the name's value is not an
// executable operator with a procedure or the run is to end first.
bool CallNamedOperator(Exec* e, const PsObject& name) {
  InterpContext* context = e->context;
  if (gSyncHead && gSyncHead->endRequested && gSyncHead->engine == e) return false;
  NoteDictStack(e->bindings, &context->DictStack);
  const PsObject* v = FindName(e, name);
  if (!v || v->type != kPsOperator || !Executable(*v)) return false;
  const PsObject op = NotRunning(*v);
  const int32_t n = op.value.i;
  if (n < 0 || n >= kExecOpSlots || !e->procs[n]) return false;
  InvokeOperator(e, op);
  return true;
}

void HandleString(Exec* e, PsObject* top) {
  if (!Executable(*top) || e->deferral != 0) {
    AsData(e, top);
    return;
  }
  const PsObject str = *top;
  if (str.length == 0) {
    PopExec(e);
    return;
  }
  ExecStrStream* s = AcquireStringStream(e);
  FFsWrite(&s->super, PSSTR_Ptr(&str), str.length);
  FFsReset(&s->super);
  PsObject file;
  ps_file(&file, &s->super.super);
  *top = WithAttributes(file, kPsExec);
}

void RunProcedure(Exec* e, PsObject* top);

void HandleArray(Exec* e, PsObject* top) {
  if (top->attributes & kPsRunning) {
    RunProcedure(e, top);
    return;
  }
  if (!Executable(*top) || e->deferral != 0) {
    AsData(e, top);
    return;
  }
  if (top->length == 0) {
    PopExec(e);
    return;
  }
  // The running copy goes on top with its position below it. The push
  // comes first, so that an overflow leaves the procedure as it was.
  PsObject running;
  PutRunning(&running, *top);
  OSTACK_Push(&e->stack, running);
  top[0] = ps_intobj(0);
}

// One element of the running procedure on top, the element pushed on the
// execution stack for the next iteration (the loop's own way, used when
// stepping in place is off).
void RunProcedure(Exec* e, PsObject* top) {
  const PsObject proc = *top;
  PsObject* position = top + 1;
  if (position >= e->stack.end || position->type != kPsInteger || position->value.i < 0)
    PS_THROW(kPse_unregistered);  // the frame was taken apart by native code
  int32_t i = position->value.i;
  for (;;) {
    if (i >= proc.length) {
      e->stack.top += 2;
      return;
    }
    const PsObject element = proc.value.array[i++];
    *position = ps_intobj(i);
    if (element.type == kPsArray && (element.attributes & kPsExec)) {
      PushOperand(e, element);  // a procedure inside a procedure is data
      continue;
    }
    PushExec(e, element);
    return;
  }
}

// ----- stepping in place ---------------------------------------------------------------------

// Numbers of the operators run in place.
namespace op {
constexpr int32_t kAdd = 1, kAnd = 4, kDup = 56, kEq = 61, kExch = 62, kExec = 63, kGe = 74,
                  kGt = 80, kIdiv = 82, kIf = 84, kIfelse = 85, kIndex = 88, kLe = 97, kLt = 102,
                  kMod = 106, kMul = 108, kNe = 109, kNeg = 110, kNot = 112, kOr = 114, kPop = 117,
                  kRoll = 135, kSub = 169, kDef = 51, kGet = 75, kPut = 120, kKnown = 96,
                  kLoad = 100, kLength = 98, kBegin = 13, kEnd = 57;
}  // namespace op

// The name each of them is registered under: a slot runs in place only
// when it was first registered with this name.
const char* InlineName(int32_t n) {
  switch (n) {
    case op::kAdd: return "add";
    case op::kAnd: return "and";
    case op::kDup: return "dup";
    case op::kEq: return "eq";
    case op::kExch: return "exch";
    case op::kExec: return "exec";
    case op::kGe: return "ge";
    case op::kGt: return "gt";
    case op::kIdiv: return "idiv";
    case op::kIf: return "if";
    case op::kIfelse: return "ifelse";
    case op::kIndex: return "index";
    case op::kLe: return "le";
    case op::kLt: return "lt";
    case op::kMod: return "mod";
    case op::kMul: return "mul";
    case op::kNe: return "ne";
    case op::kNeg: return "neg";
    case op::kNot: return "not";
    case op::kOr: return "or";
    case op::kPop: return "pop";
    case op::kRoll: return "roll";
    case op::kSub: return "sub";
    case op::kDef: return "def";
    case op::kGet: return "get";
    case op::kPut: return "put";
    case op::kKnown: return "known";
    case op::kLoad: return "load";
    case op::kLength: return "length";
    case op::kBegin: return "begin";
    case op::kEnd: return "end";
    // The loops' own steps: run without the look at the stacks that other
    // operators get afterwards, as they change nothing but their frame.
    case kOpINLoop: return "IN_loop";
    case kOpINRepeat: return "IN_repeat";
    case kOpINFor: return "IN_for";
    case kOpINForall: return "IN_forall";
    default: return nullptr;
  }
}

// What standard[n] holds for a slot that runs in place: the operators that
// touch the operand stack and dictionaries only, those that may start a
// procedure, and the loops' own steps.
enum InlineKinds : uint8_t {
  kInlineData = 1,
  kInlineControl = 2,
  kInlineLoopStep = 3,
};
uint8_t InlineKind(int32_t n) {
  if (n >= kExecFirstInternalOp) return kInlineLoopStep;
  if (n == op::kIf || n == op::kIfelse || n == op::kExec) return kInlineControl;
  return kInlineData;
}

inline bool RunningProc(const PsObject* o) {
  return o->type == kPsArray && (o->attributes & kPsRunning);
}
inline bool IsProcedure(const PsObject& o) {
  return o.type == kPsArray && (o.attributes & kPsExec);
}
[[gnu::always_inline]] inline PsObject RealResult(float f) {
  PsValue v;
  v.bits = 0;
  v.r = f;
  return ps_make(kPsReal, 0, v);
}

// Starts a procedure on the execution stack as HandleArray does, when there
// is room for its frame (false: nothing done).
[[gnu::always_inline]] inline bool StartInPlace(OSTACK* xs, const PsObject& proc) {
  if (proc.length == 0) return true;
  if (xs->top - 2 < xs->limit) return false;
  xs->top -= 2;
  xs->top[1] = ps_intobj(0);
  PutRunning(xs->top, proc);
  return true;
}

// Values stored in place by put and def: they need neither the
// local-into-global check nor a look at what a restore frees.
inline bool SimpleValue(uint8_t type) {
  return type == kPsInteger || type == kPsReal || type == kPsBoolean || type == kPsNull ||
         type == kPsOperator;
}
inline bool Readable(uint8_t access) {
  return access != kPsExecuteOnly && access != kPsNoAccess;
}

// A store of a simple value into an existing entry, as psdadd_ makes it at
// save level 0 (where nothing is logged): false when the entry is missing or
// the store needs more (a key to add, a void value to replace, a save
// level to log for, a dictionary that is not writable).
// Whether a store into the dictionary may be made in place at all.
inline bool InPlaceStoreAllowed(InterpContext* context, const PsDict* dict) {
  if ((dict->access != kPsUnlimited && context->LimitAccess >= 0) || context->RestoreInProgress)
    return false;
  return pssavedepth(context) == 0;
}
// The store itself, into an entry of the dictionary whose value is not void.
[[gnu::always_inline]] inline void StoreEntry(PsDict* dict, PsDictEntry* e, const PsObject& value) {
  if (psobjsame(&e->value, &value)) return;
  PsObject stored = value;
  stored.level = 0;
  e->value = stored;
  ++dict->changeCount;
}
bool StoreInPlace(InterpContext* context, PsDict* dict, const PsObject& key,
                  const PsObject& value) {
  if (!InPlaceStoreAllowed(context, dict)) return false;
  PsDictEntry* e = ps_dictprobe(dict->table, &key);
  if (!e || e->value.type == kPsVoid) return false;
  StoreEntry(dict, e, value);
  return true;
}

// What an operator run in place did.
enum Inline : int {
  kInlineNo = 0,       // nothing: the procedure is to run
  kInlineDone = 1,     // done; the execution stack is as it was
  kInlineStarted = 2,  // done, and a procedure was started on the execution stack
};

// The plain cases of the operators run in place, with the result their
// procedures give; anything else (an error to raise, a string to share, an
// operand of another type) is left to the procedure.
//
// The operand stack's top is the caller's `sp` (kept in a register while
// stepping); `end` and `limit` are the stack's. The stack's own top is not
// read or written.
// A procedure started (kInlineStarted) is also copied to `started`.
[[gnu::always_inline]] inline int RunInline(Exec* e, int32_t n, PsObject*& sp, const PsObject* end,
                                            const PsObject* limit, PsObject& started) {
  PsObject* t = sp;
  const int64_t depth = end - t;
  switch (n) {
    case op::kAdd:
    case op::kSub:
    case op::kMul: {
      if (depth < 2) return kInlineNo;
      PsObject* a = t + 1;
      const PsObject* b = t;
      if (a->type == kPsInteger && b->type == kPsInteger) {
        const int32_t x = a->value.i, y = b->value.i;
        int32_t r;
        const bool fits = n == op::kAdd   ? ps_int32_add(x, y, &r)
                          : n == op::kSub ? ps_int32_sub(x, y, &r)
                                          : ps_int32_mul(x, y, &r);
        *a = fits ? ps_intobj(r)
                  : (n == op::kAdd   ? ps_intadd(x, y)
                     : n == op::kSub ? ps_intsub(x, y)
                                     : ps_intmul(x, y));
      } else if (ps_is_number(*a) && ps_is_number(*b)) {
        const float x = ps_num(*a), y = ps_num(*b);
        const float f = n == op::kAdd ? x + y : n == op::kSub ? x - y : x * y;
        if (!std::isfinite(f)) return kInlineNo;
        *a = RealResult(f);
      } else {
        return kInlineNo;
      }
      sp = a;
      return kInlineDone;
    }
    case op::kIdiv:
    case op::kMod: {
      if (depth < 2 || t[0].type != kPsInteger || t[1].type != kPsInteger || t[0].value.i == 0)
        return kInlineNo;
      const int64_t x = t[1].value.i, y = t[0].value.i;
      const int64_t r = n == op::kIdiv ? x / y : x % y;
      t[1] = ps_intobj(static_cast<int32_t>(static_cast<uint32_t>(r)));
      sp = t + 1;
      return kInlineDone;
    }
    case op::kLt:
    case op::kGt:
    case op::kLe:
    case op::kGe: {
      if (depth < 2 || t[0].type != kPsInteger || t[1].type != kPsInteger) return kInlineNo;
      const int32_t x = t[1].value.i, y = t[0].value.i;
      const bool r = n == op::kLt ? x < y : n == op::kGt ? x > y : n == op::kLe ? x <= y : x >= y;
      t[1] = ps_boolobj(r);
      sp = t + 1;
      return kInlineDone;
    }
    case op::kEq:
    case op::kNe: {
      if (depth < 2 || t[0].type != t[1].type) return kInlineNo;
      bool same;
      if (t[0].type == kPsInteger || t[0].type == kPsBoolean)
        same = t[0].value.u == t[1].value.u;
      else if (t[0].type == kPsName && t[0].value.name == t[1].value.name &&
               t[0].length == t[1].length)
        same = true;
      else
        return kInlineNo;
      t[1] = ps_boolobj(same == (n == op::kEq));
      sp = t + 1;
      return kInlineDone;
    }
    case op::kNot:
      if (depth < 1) return kInlineNo;
      if (t->type == kPsBoolean)
        *t = ps_boolobj(t->value.u == 0);
      else if (t->type == kPsInteger)
        *t = ps_intobj(static_cast<int32_t>(~t->value.u));
      else
        return kInlineNo;
      return kInlineDone;
    case op::kAnd:
    case op::kOr: {
      if (depth < 2 || t[0].type != t[1].type) return kInlineNo;
      const uint32_t x = t[1].value.u, y = t[0].value.u;
      if (t[0].type == kPsBoolean) {
        t[1] = ps_boolobj(n == op::kAnd ? (x && y) : (x || y));
      } else if (t[0].type == kPsInteger) {
        t[1] = ps_intobj(static_cast<int32_t>(n == op::kAnd ? x & y : x | y));
      } else {
        return kInlineNo;
      }
      sp = t + 1;
      return kInlineDone;
    }
    case op::kNeg:
      if (depth < 1 || t->type != kPsInteger || t->value.i == INT32_MIN) return kInlineNo;
      *t = ps_intobj(-t->value.i);
      return kInlineDone;
    case op::kDup:
      if (depth < 1 || t->type == kPsString || t - 1 < limit) return kInlineNo;
      ps_copyobj(t - 1, t);
      sp = t - 1;
      return kInlineDone;
    case op::kExch: {
      if (depth < 2) return kInlineNo;
      PsObject x;
      ps_copyobj(&x, t);
      ps_copyobj(t, t + 1);
      ps_copyobj(t + 1, &x);
      return kInlineDone;
    }
    case op::kPop:
      if (depth < 1) return kInlineNo;
      sp = t + 1;
      return kInlineDone;
    case op::kIndex: {
      if (depth < 1 || t->type != kPsInteger) return kInlineNo;
      const int32_t k = t->value.i;
      if (k < 0 || k > depth - 2 || t[k + 1].type == kPsString) return kInlineNo;
      ps_copyobj(t, t + k + 1);
      return kInlineDone;
    }
    case op::kRoll: {
      if (depth < 2 || t[0].type != kPsInteger || t[1].type != kPsInteger) return kInlineNo;
      const int32_t k = t[1].value.i, j = t[0].value.i;
      if (k < 0 || k > depth - 2) return kInlineNo;
      // The stack's own roll, on the stack's record (its top is `sp` here).
      OSTACK* s = &e->context->OperandStack;
      s->top = t + 2;
      _OSTACK_Roll(s, k, j);
      sp = s->top;
      return kInlineDone;
    }
    case op::kIf: {
      if (depth < 2 || !IsProcedure(t[0]) || t[1].type != kPsBoolean) return kInlineNo;
      OSTACK* xs = &e->stack;
      if (xs->top - 2 < xs->limit) return kInlineNo;
      const PsObject proc = t[0];
      const bool yes = t[1].value.u != 0;
      sp = t + 2;
      if (!yes || proc.length == 0) return kInlineDone;
      StartInPlace(xs, proc);
      started = proc;
      return kInlineStarted;
    }
    case op::kIfelse: {
      if (depth < 3 || !IsProcedure(t[0]) || !IsProcedure(t[1]) || t[2].type != kPsBoolean)
        return kInlineNo;
      OSTACK* xs = &e->stack;
      if (xs->top - 2 < xs->limit) return kInlineNo;
      const PsObject proc = t[2].value.u ? t[1] : t[0];
      sp = t + 3;
      if (proc.length == 0) return kInlineDone;
      StartInPlace(xs, proc);
      started = proc;
      return kInlineStarted;
    }
    case op::kGet: {
      if (depth < 2) return kInlineNo;
      PsObject* c = t + 1;
      if (c->type == kPsDict) {
        if (!Readable(c->value.dict->access)) return kInlineNo;
        const PsDictEntry* found = ps_dictprobe(c->value.dict->table, t);
        if (!found || found->value.type == kPsVoid) return kInlineNo;
        *c = found->value;
      } else {
        if (t->type != kPsInteger || !Readable(c->attributes & kPsAccessMask)) return kInlineNo;
        const int32_t k = t->value.i;
        if (k < 0 || k >= c->length) return kInlineNo;
        if (c->type == kPsArray)
          ps_copyobj(c, c->value.array + k);
        else if (c->type == kPsString)
          *c = ps_intobj(PSSTR_Ptr(c)[k]);
        else
          return kInlineNo;
      }
      sp = t + 1;
      return kInlineDone;
    }
    case op::kPut: {
      if (depth < 3 || !SimpleValue(t->type)) return kInlineNo;
      PsObject* c = t + 2;
      const PsObject& key = t[1];
      if (c->type == kPsDict) {
        if ((key.type != kPsName && key.type != kPsInteger) ||
            !StoreInPlace(e->context, c->value.dict, key, *t))
          return kInlineNo;
      } else {
        if (key.type != kPsInteger || (c->attributes & kPsAccessMask) != kPsUnlimited)
          return kInlineNo;
        const int32_t k = key.value.i;
        if (k < 0 || k >= c->length) return kInlineNo;
        if (c->type == kPsArray) {
          InterpContext* context = e->context;
          if (context->RestoreInProgress || pssavedepth(context) != 0) return kInlineNo;
          // A simple value at level 0 is stored as it is: storing it over
          // an identical element changes nothing a later save relies on.
          PsObject stored = *t;
          stored.level = 0;
          c->value.array[k] = stored;
        } else if (c->type == kPsString) {
          if (t->type != kPsInteger || t->value.i < 0 || t->value.i > 255) return kInlineNo;
          PSSTR_Ptr(c)[k] = static_cast<uint8_t>(t->value.i);
          PSSTR_Changed(c);
        } else {
          return kInlineNo;
        }
      }
      sp = t + 3;
      return kInlineDone;
    }
    case op::kKnown: {
      if (depth < 2 || t[1].type != kPsDict || t->type == kPsString || t->type == kPsNull ||
          !Readable(t[1].value.dict->access))
        return kInlineNo;
      const PsDictEntry* found = ps_dictprobe(t[1].value.dict->table, t);
      t[1] = ps_boolobj(found && found->value.type != kPsVoid);
      sp = t + 1;
      return kInlineDone;
    }
    case op::kLength:
      // Of a readable array or string (dictionaries and names go to the
      // operator).
      if (depth < 1 || (t->type != kPsArray && t->type != kPsString) ||
          !Readable(t->attributes & kPsAccessMask))
        return kInlineNo;
      *t = ps_intobj(t->length);
      return kInlineDone;
    case op::kLoad: {
      // The name's binding as an executed name finds it.
      if (depth < 1 || t->type != kPsName) return kInlineNo;
      PsObject v;
      if (!LookupName(e, *t, &v)) return kInlineNo;
      *t = v;
      return kInlineDone;
    }
    case op::kDef: {
      if (depth < 2 || t[1].type != kPsName || !SimpleValue(t->type)) return kInlineNo;
      const OSTACK* ds = &e->context->DictStack;
      if (ds->top == ds->end || ds->top->type != kPsDict) return kInlineNo;
      PsDict* d = ds->top->value.dict;
      // The name's binding slot, when it holds this dictionary's entry,
      // saves the probe.
      const ExecBindSlot* slot = CurrentSlot(e->bindings, t[1]);
      if (slot && slot->holder == d && slot->entry->value.type != kPsVoid) {
        if (!InPlaceStoreAllowed(e->context, d)) return kInlineNo;
        StoreEntry(d, slot->entry, *t);
      } else if (!StoreInPlace(e->context, d, t[1], *t)) {
        return kInlineNo;
      }
      sp = t + 2;
      return kInlineDone;
    }
    case op::kBegin: {
      // A readable dictionary, while the dictionary stack has room; the
      // bindings follow the change at once, as after an operator.
      if (depth < 1 || t->type != kPsDict || !Readable(t->value.dict->access)) return kInlineNo;
      OSTACK* ds = &e->context->DictStack;
      if (ds->top - 1 < ds->limit) return kInlineNo;
      ps_copyobj(--ds->top, t);
      sp = t + 1;
      NoteDictStack(e->bindings, ds);
      return kInlineDone;
    }
    case op::kEnd: {
      OSTACK* ds = &e->context->DictStack;
      if (ds->end - ds->top <= kPsPermanentDicts) return kInlineNo;  // the operator's error
      ++ds->top;
      NoteDictStack(e->bindings, ds);
      return kInlineDone;
    }
    case op::kExec: {
      if (depth < 1 || !IsProcedure(t[0])) return kInlineNo;
      OSTACK* xs = &e->stack;
      if (xs->top - 2 < xs->limit) return kInlineNo;
      const PsObject proc = t[0];
      sp = t + 1;
      if (proc.length == 0) return kInlineDone;
      StartInPlace(xs, proc);
      started = proc;
      return kInlineStarted;
    }
    default:
      return kInlineNo;
  }
}

// Calls the procedure of operator `o` (not on the execution stack) as
// HandleOperator does. True when stepping may go on (with whatever is on
// top of the execution stack now); false leaves the rest to the run loop.
[[gnu::always_inline]] inline bool CallOperator(Exec* e, const PsObject& o) {
  InvokeOperator(e, o);
  InterpContext* context = e->context;
  OSTACK* ds = &context->DictStack;
  NoteDictStack(e->bindings, ds);
  return !(e->stopFlag || (gSyncHead && gSyncHead->endRequested && gSyncHead->engine == e) ||
           e->deferral != 0 ||
           (e->stack.reserve | context->OperandStack.reserve | ds->reserve) < 0);
}

// Steps the running procedure on top of the execution stack in place (see
// the header), and the procedures and operators that follow it, until an
// element needs the run loop, the budget is spent or the stacks need a
// look of the loop. `count` is the run loop's step count; the element the
// loop was called for is its own step.
//
// Without a step limit (kCounted false) nothing is counted; a limit set by
// an operator called from here ends stepping, and the run loop goes on
// counting.
template <bool kCounted>
void StepInPlace(Exec* e, PsObject* top, uint32_t* count) {
  OSTACK* xs = &e->stack;
  OSTACK* operands = Operands(e);
  // The operand stack's top lives in a register while elements run in
  // place; the stack's own record gets it back before anything else can
  // look at the stack (an operator called, a push onto the execution stack
  // that may fail, the end of stepping).
  PsObject* sp = operands->top;
  const PsObject* oend = operands->end;
  const PsObject* olimit = operands->limit;
  const auto reload = [&] {
    sp = operands->top;
    oend = operands->end;
    olimit = operands->limit;
  };
  [[maybe_unused]] bool first = true;
  // The running procedure is `top`, on top of the execution stack, with its
  // position (the index of the element that follows) in the frame's second
  // object. While it runs here, `pc` is that element and `pend` the end of
  // its body.
  const PsObject* pc;
  const PsObject* pend;
  const auto savePosition = [&] { top[1].value.i = static_cast<int32_t>(pc - top->value.array); };
  PsObject started;  // a procedure started in place
  // The callers of the procedures started here, innermost last: a
  // procedure that ends goes back to its caller's place without reading
  // the caller's frame again. Only procedures started and ended here
  // change the execution stack while they are listed; anything else that
  // runs (an operator called, a loop's next round) empties the list. A
  // caller's position is still written into its frame at the call, and a
  // procedure whose caller is not listed (beyond the list's room) goes on
  // with the frame below it as the loop does.
  struct Caller {
    const PsObject* frame;
    const PsObject* pc;
    const PsObject* pend;
  };
  constexpr uint32_t kCallersMax = 32;
  Caller callers[kCallersMax];
  Caller* const callersEnd = callers + kCallersMax;
  Caller* lastCaller = callers;  // one past the innermost
  const auto noteCaller = [&] {
    if (lastCaller != callersEnd) *lastCaller++ = Caller{top, pc, pend};
  };
  for (;;) {
    {
      const PsObject* position = top + 1;
      if (position >= xs->end || position->type != kPsInteger || position->value.i < 0)
          [[unlikely]] {
        operands->top = sp;
        PS_THROW(kPse_unregistered);  // the frame was taken apart by native code
      }
      const uint32_t length = top->length;
      const uint32_t i = static_cast<uint32_t>(position->value.i);
      pc = top->value.array + (i < length ? i : length);
      pend = top->value.array + length;
    }
  enter:
    // A procedure just started here enters with its body known, without
    // reading its frame back.
    for (;;) {
      if (pc >= pend) [[unlikely]] {
        top += 2;  // the procedure is done; what is below it goes on
        xs->top = top;
        if (lastCaller != callers && lastCaller[-1].frame == top) [[likely]] {
          --lastCaller;
          pc = lastCaller->pc;
          pend = lastCaller->pend;
          continue;
        }
        if (top == xs->end) [[unlikely]]
          goto leave;
        if (RunningProc(top)) [[likely]]
          break;
        // A continuation operator (a loop's next round) runs at once.
        if (top->type != kPsOperator || !(top->attributes & (kPsExec | kPsRunning))) goto leave;
        PsObject o;
        ps_copyobj(&o, top);
        if (o.value.i < 0 || o.value.i >= kExecOpSlots || !e->procs[o.value.i]) goto leave;
        if constexpr (kCounted) {
          if (*count == e->stepLimit) goto leave;
          ++*count;
        }
        ++xs->top;
        lastCaller = callers;
        const int32_t n = o.value.i;
        if (e->standard[n] == kInlineLoopStep) {
          InterpContext* context = e->context;
          const uint32_t outer = context->CurrentOperator;
          context->CurrentOperator = static_cast<uint32_t>(n);
          operands->top = sp;
          e->procs[n](context, &o);
          reload();
          context->CurrentOperator = outer;
        } else {
          operands->top = sp;
          const bool more = CallOperator(e, o);
          reload();
          if (!more) goto leave;
        }
        if (!kCounted && e->stepLimit != 0) goto leave;
        top = xs->top;
        if (top == xs->end || !RunningProc(top)) goto leave;
        break;
      }
      if constexpr (kCounted) {
        if (!first) {
          if (*count == e->stepLimit) {
            savePosition();
            goto leave;
          }
          ++*count;
        }
        first = false;
      }
      // The position below the procedure is written back (as the index of
      // the element that follows) before anything that can look at the
      // execution stack or leave this loop; literals and the operators run
      // in place do neither.
      const PsObject* element = pc++;
      const PsObject* o = element;
      if (element->type == kPsName && (element->attributes & kPsExec)) [[likely]] {
        o = FindName(e, *element);
        if (!o) [[unlikely]] {
          savePosition();
          operands->top = sp;
          PushExec(e, *element);  // the loop raises undefined with the name on top
          goto leave;
        }
      }
      if (o->type == kPsOperator && (o->attributes & (kPsExec | kPsRunning))) [[likely]] {
        const int32_t n = o->value.i;
        // A slot that runs in place has a procedure.
        const uint8_t kind =
            static_cast<uint32_t>(n) < static_cast<uint32_t>(kExecOpSlots) ? e->standard[n] : 0;
        if (kind == kInlineData) [[likely]] {
          if (RunInline(e, n, sp, oend, olimit, started) == kInlineDone) [[likely]]
            continue;
        } else if (kind == 0 && (n < 0 || n >= kExecOpSlots || !e->procs[n])) {
          savePosition();
          operands->top = sp;
          PushExec(e, *o);
          goto leave;
        } else if (kind == kInlineControl) {
          savePosition();
          const int r = RunInline(e, n, sp, oend, olimit, started);
          if (r == kInlineDone) continue;
          if (r == kInlineStarted) {
            noteCaller();
            top = xs->top;
            pc = started.value.array;
            pend = pc + started.length;
            goto enter;
          }
        }
        savePosition();
        operands->top = sp;
        // The operator gets its own copy: the value may live in a dictionary
        // entry that its procedure changes.
        PsObject op;
        ps_copyobj(&op, o);
        lastCaller = callers;
        const bool more = CallOperator(e, op);
        reload();
        if (!more || (!kCounted && e->stepLimit != 0)) goto leave;
        top = xs->top;
        if (top == xs->end || !RunningProc(top)) goto leave;
        goto next_procedure;
      }
      constexpr uint32_t kPlainData = (1u << kPsInteger) | (1u << kPsReal) | (1u << kPsBoolean) |
                                      (1u << kPsNull) | (1u << kPsDict) | (1u << kPsSave) |
                                      (1u << kPsGState);
      if (o->type <= kPsLastType && ((kPlainData >> o->type) & 1)) {
        // data
      } else if (o->type == kPsArray && o != element && (o->attributes & kPsExec)) {
        // A procedure that is the value of a name starts at once.
        if (o->length == 0) continue;
        savePosition();
        if (!StartInPlace(xs, *o)) {
          operands->top = sp;
          PushExec(e, *o);
          goto leave;
        }
        noteCaller();
        top = xs->top;
        pc = o->value.array;
        pend = pc + o->length;
        goto enter;
      } else {
        switch (o->type) {
          case kPsName:
          case kPsString:
            if (o->attributes & kPsExec) {
              savePosition();
              operands->top = sp;
              PushExec(e, *o);
              goto leave;
            }
            break;
          case kPsArray:
            break;  // a procedure inside a procedure, or a literal array, is data
          case kPsOperator:
            break;  // a literal operator is data
          default:
            savePosition();
            operands->top = sp;
            PushExec(e, *o);
            goto leave;
        }
      }
      // Data: onto the operand stack. Short of room, a procedure inside the
      // procedure is pushed as the loop pushes it; anything else goes round
      // the loop.
      if (sp - 1 < olimit) [[unlikely]] {
        savePosition();
        if (o == element && o->type == kPsArray) {
          operands->top = sp;
          PushOperand(e, *element);
          reload();
          continue;
        }
        operands->top = sp;
        PushExec(e, *o);
        goto leave;
      }
      if (o->attributes & kPsRunning) [[unlikely]] {
        *--sp = NotRunning(*o);
      } else {
        ps_copyobj(--sp, o);
      }
    }
  next_procedure:;
  }
leave:
  operands->top = sp;
}

void HandleSeqArray(Exec* e, PsObject* top) {
  PsObject a = *top;
  a.type = kPsArray;
  *top = a;
  HandleArray(e, top);
}

void HandleMark(Exec* e, PsObject* top) {
  InterpContext* context = e->context;
  const int32_t kind = top->value.i;
  switch (kind) {
    case kMarkOpen:
      AsData(e, top);
      return;
    case kMarkOpenProc:
      AsData(e, top);
      ++e->deferral;
      return;
    case kMarkCloseArray:
    case kMarkCloseDict:
      if (e->deferral != 0) {
        AsData(e, top);  // acts when the finished procedure runs
        return;
      }
      // Off the execution stack first: a handler that returns from an
      // error of the close does not meet the mark again.
      PopExec(e);
      if (kind == kMarkCloseArray)
        psexec_closearray_(context);
      else
        psexec_closedict_(context);
      return;
    case kMarkCloseProc: {
      OSTACK* s = &context->OperandStack;
      const int32_t count = FindMark(s, kMarkOpenProc);
      if (count < 0) {
        // A "}" that closes nothing goes from the execution stack first, so
        // that a handler that returns does not meet it again.
        PopExec(e);
        PS_THROW(kPse_syntaxerror);
      }
      uint8_t attributes = kPsExec;
      if (VmStateIsPacking(ps_vmstate(context))) attributes |= kPsPacked | kPsReadOnly;
      PsObject a;
      ArrayFromOperands(context, count, attributes, &a);
      OSTACK_Drop(s, count);
      *s->top = a;  // in the mark's slot
      if (e->deferral > 0) --e->deferral;
      PopExec(e);
      return;
    }
    default:
      PopExec(e);
      PS_THROW(kPse_unregistered);
  }
}

// The end of an executable file: the file object goes from the execution
// stack (from its own slot: reading may have run native code, the comment
// hook, that pushed above it).
void FileEnded(Exec* e, PsObject* slot, FFs* stream) {
  InterpContext* context = e->context;
  OSTACK* xs = &e->stack;
  if (slot >= xs->top && slot < xs->end && slot->type == kPsFile && slot->value.file == stream) {
    std::memmove(xs->top + 1, xs->top, sizeof(PsObject) * static_cast<size_t>(slot - xs->top));
    ++xs->top;
  }
  if (stream == context->TopInputFile) {
    context->TopInputFile = nullptr;
  } else if (ExecStrStream* s = AsStringStream(stream)) {
    MakeIdle(e->strings, s);
  }
}

// Reads the next token of an executable file; false at its end (the file
// is then popped).
bool NextToken(Exec* e, PsObject* slot, FFs* stream, PsObject* token, int32_t* evaluated) {
  const FFs* f = FFsView(stream);
  if (f->Closed || !(f->Mode & FFS_READ) || zmuparse(e->context, stream, token, evaluated) < 0) {
    FileEnded(e, slot, stream);
    return false;
  }
  return true;
}

// The input of an executable file ended inside a procedure (the file has
// been popped): what was collected of the procedure goes from the operand
// stack, from its outermost "{" up, the deferral ends, and syntaxerror is
// raised.
void UnclosedProcedure(Exec* e) {
  OSTACK* s = Operands(e);
  uint32_t open = 0;
  for (PsObject* o = s->top; o < s->end; ++o) {
    if (o->type == kPsMark && o->value.i == kMarkOpenProc && ++open == e->deferral) {
      s->top = o + 1;
      break;
    }
  }
  e->deferral = 0;
  PS_THROW(kPse_syntaxerror);
}

// A token read from a file whose handler would only move it to the operand
// stack: a number or a boolean, and a name or string that is not executed
// (literal, or inside a procedure body).
inline bool FileData(const Exec* e, const PsObject& token) {
  switch (token.type) {
    case kPsInteger:
    case kPsReal:
    case kPsBoolean:
      return true;
    case kPsName:
    case kPsString:
      return !Executable(token) || e->deferral != 0;
    default:
      return false;
  }
}

void HandleFile(Exec* e, PsObject* top) {
  if (!Executable(*top)) {
    AsData(e, top);
    return;
  }
  InterpContext* context = e->context;
  FFs* stream = top->value.file;
  if (!stream) PS_THROW(kPse_ioerror);
  if (!context->TopInputFile && !psexec_isstringstream(stream)) context->TopInputFile = stream;
  // Without a step limit to count turns against, the next token is read
  // at once after a data token, unless reading it scheduled something to
  // run first (the comment hook may push above the file) or a stack holds
  // its reserve out (the run loop takes it back between turns).
  const auto readOn = [e, top, context] {
    return e->stepLimit == 0 && e->stack.top == top && !e->stopFlag &&
           (e->stack.reserve | context->OperandStack.reserve | context->DictStack.reserve) >= 0;
  };
  const FFs* view = FFsView(stream);
  PsObject token;
  int32_t evaluated = 0;
  for (;;) {
    // While reading goes on after data, the data tokens that lie whole in
    // the read window go to the operand stack in one loop, up to the first
    // other token (nothing comes between them that readOn would see).
    if (!(readOn() && !view->Closed && (view->Mode & FFS_READ) &&
          zmuparse_data(context, stream, e->deferral != 0, &token, &evaluated)) &&
        !NextToken(e, top, stream, &token, &evaluated))
      break;
    // The value of an immediately evaluated name is data inside a
    // procedure body; at the top level it is executed like any object read
    // from the file (a procedure read from a file is data).
    if (evaluated && (e->deferral != 0 || IsProcedure(token))) {
      PushOperand(e, token);
      continue;
    }
    // Data goes to the operand stack at once, as its handler would put it
    // there on the next turn of the run loop, while the stack has room (a
    // full stack leaves the overflow to that handler, with the token as the
    // object being executed).
    OSTACK* operands = Operands(e);
    if (FileData(e, token) && operands->top - 1 >= operands->limit) {
      *--operands->top = NotRunning(token);
      if (readOn()) continue;
      return;
    }
    // An executable name bound to an operator is called at once, as the
    // name's and the operator's handlers would call it on the next two
    // turns (the file on top of the execution stack); the next token is
    // read on the next turn. Anything else (an undefined name, a value of
    // another kind) takes those turns.
    if (token.type == kPsName && Executable(token) && e->deferral == 0 && readOn() &&
        CallNamedOperator(e, token))
      return;
    PushExec(e, token);
    return;
  }
  if (e->deferral != 0) UnclosedProcedure(e);
}

// A token handed out as data: the top-level array of a binary object
// sequence becomes a plain array (its own type only tells the run loop to
// execute it).
inline PsObject AsDataToken(const PsObject& token) {
  PsObject o = token;
  if (o.type == kPsSeqArray) o.type = kPsArray;
  return o;
}

void HandleFileToken(Exec* e, PsObject* top) {
  if (!Executable(*top)) {
    AsData(e, top);
    return;
  }
  FFs* stream = top->value.file;
  if (!stream) PS_THROW(kPse_ioerror);
  PsObject token;
  int32_t evaluated = 0;
  while (NextToken(e, top, stream, &token, &evaluated)) {
    const bool opensProc = token.type == kPsMark && token.value.i == kMarkOpenProc;
    if (e->deferral == 0 && !opensProc) {
      PushOperand(e, AsDataToken(token));
      return;
    }
    if (evaluated) {
      PushOperand(e, token);
      continue;
    }
    PushExec(e, token);  // a procedure body being assembled
    return;
  }
}

struct HandlerTable {
  Handler h[kPsLastType + 1];
};

constexpr HandlerTable MakeTable(bool tokenReading) {
  HandlerTable t{};
  t.h[kPsNull] = HandleLiteral;
  t.h[kPsInteger] = HandleLiteral;
  t.h[kPsReal] = HandleLiteral;
  t.h[kPsBoolean] = HandleLiteral;
  t.h[kPsOperator] = HandleOperator;
  t.h[kPsMark] = HandleMark;
  t.h[kPsFile] = tokenReading ? HandleFileToken : HandleFile;
  t.h[kPsSave] = HandleLiteral;
  t.h[kPsVoid] = tokenReading ? HandleVoidToken : HandleVoid;
  t.h[9] = HandleUnregistered;
  t.h[kPsArray] = HandleArray;
  t.h[11] = HandleUnregistered;
  t.h[kPsDict] = HandleLiteral;
  t.h[13] = HandleUnregistered;
  t.h[kPsName] = HandleName;
  t.h[kPsString] = HandleString;
  t.h[kPsPath] = HandleUnregistered;
  t.h[kPsGState] = HandleLiteral;
  t.h[kPsSeqArray] = HandleSeqArray;
  return t;
}

constexpr HandlerTable kRunTable = MakeTable(false);
constexpr HandlerTable kTokenTable = MakeTable(true);

// ----- Exec -----------------------------------------------------------------------------------

Exec* Exec_New(GcoClass* c, uint32_t stepLimit, InterpContext* context) {
  ExecBind_C(c);
  auto* e = GenericAlloc<Exec>(c);
  e->context = context;
  OSTACK_New(&e->stack, kExecInitialSlots, kExecMaxSlots, Pse_Code(kPse_execstackoverflow));
  e->stepLimit = stepLimit;
  e->strings = NewStringPool();
  e->bindings = static_cast<ExecBindCache*>(rt_clalloc(sizeof(ExecBindCache)));
  gCalloutCount = 0;
  return e;
}

void Exec_Destroy(Exec* e) {
  if (!e->stackBorrowed) {
    OSTACK_Delete(&e->stack);
    DeleteStringPool(e->strings);
    rt_free(e->bindings);
  }
  e->strings = nullptr;
  e->bindings = nullptr;
  Generic_Destroy(gco::AsGeneric(e));
}

Generic* Exec_Clone(Exec* e) {
  Generic* g = gco::supercall<GenericOp::Clone>(gGeneric, e);
  auto* copy = reinterpret_cast<Exec*>(g);
  copy->deferral = 0;
  copy->stepLimit = 0;
  copy->stopFlag = 0;
  copy->stackBorrowed = 1;
  copy->crossedSentinel = 0;
  return g;
}

uint32_t Exec_SetStepLimit(Exec* e, int64_t n) {
  const uint32_t previous = e->stepLimit;
  if (n >= 0) e->stepLimit = static_cast<uint32_t>(std::min<int64_t>(n, UINT32_MAX));
  return previous;
}

void Exec_ResetDeferral(Exec* e) { e->deferral = 0; }

PsOperatorProc Exec_RegisterOp(Exec* e, int32_t number, const char* name, PsOperatorProc proc) {
  CheckSlot(number);
  PsOperatorProc previous = e->procs[number];
  if (!(!previous || previous == proc))
    RT_FAIL("assert: !self->OpProcs[num] || self->OpProcs[num]==proc");
  e->names[number] = name;
  e->procs[number] = proc;
  if (!previous) {
    const char* inlined = InlineName(number);
    e->standard[number] =
        proc && name && inlined && std::strcmp(name, inlined) == 0 ? InlineKind(number) : 0;
  }
  return previous;
}

const char* Exec_OpName(Exec* e, int32_t n) {
  CheckSlot(n);
  return e->names[n];
}

PsOperatorProc Exec_OpProc(Exec* e, int32_t n) {
  CheckSlot(n);
  return e->procs[n];
}

PsObject* Exec_OpObject(Exec* e, int32_t n) {
  CheckSlot(n);
  return e->defaults[n].type == kPsNull ? nullptr : &e->defaults[n];
}

void Exec_ExecuteOp(Exec* e, int32_t n) {
  CheckSlot(n);
  PsOperatorProc proc = e->procs[n];
  if (!proc && e->defaults[n].type == kPsNull) PS_THROW(kPse_unregistered);
  const PsObject op = OperatorObject(n);
  if (e->deferral != 0) {
    PushOperand(e, op);
  } else if (proc) {
    proc(e->context, &op);
  } else {
    PushExec(e, e->defaults[n]);
  }
}

int32_t Exec_Depth(Exec* e) { return OSTACK_Size(&e->stack); }

void Exec_Push(Exec* e, const PsObject* o) { PushExec(e, *o); }

void Exec_Pop(Exec* e) {
  if (!OSTACK_Empty(&e->stack)) PopExec(e);
}

void Exec_PopN(Exec* e, int32_t n) {
  if (n <= 0) return;
  OSTACK_Drop(&e->stack, std::min(n, OSTACK_Size(&e->stack)));
}

PsObject* Exec_Index(Exec* e, int32_t i) { return OSTACK_At(&e->stack, i); }

void Exec_Clear(Exec* e) { e->stack.top = e->stack.end; }

void Exec_Roll(Exec* e, int32_t n, int32_t j) {
  if (n < 0 || n > OSTACK_Size(&e->stack)) PS_THROW(kPse_unregistered);
  _OSTACK_Roll(&e->stack, n, j);
}

// The run loop shared by Exec.Run and Exec.RunUntilResult.
template <bool kUntilResult>
int32_t RunLoop(Exec* e) {
  const HandlerTable& table = kUntilResult ? kTokenTable : kRunTable;
  OSTACK* xs = &e->stack;
  OSTACK* operands = Operands(e);
  OSTACK* dicts = &e->context->DictStack;
  const int32_t startDepth = OSTACK_Size(operands);
  e->stopFlag = 0;
  uint32_t count = 0;
  // Native code may have changed the dictionary stack since the last run.
  ++e->bindings->epoch;
  for (;;) {
    // A stack that overflowed holds its reserve back again once it is low
    // enough, so that the next overflow has room for its handler too.
    if ((xs->reserve | operands->reserve | dicts->reserve) < 0) {
      OSTACK_Rearm(xs);
      OSTACK_Rearm(operands);
      OSTACK_Rearm(dicts);
    }
    PsObject* top = xs->top;
    if (!top || top == xs->end) {
      e->stopFlag = 0;
      e->runCount = count;
      return -1;
    }
    const uint8_t type = top->type;
    if (type > kPsLastType) PS_THROW(kPse_typecheck);
    if (!kUntilResult && type == kPsArray && (top->attributes & kPsRunning) && e->deferral == 0 &&
        (xs->reserve | operands->reserve | dicts->reserve) >= 0) {
      if (e->stepLimit != 0)
        StepInPlace<true>(e, top, &count);
      else
        StepInPlace<false>(e, top, &count);
    } else {
      table.h[type](e, top);
      NoteDictStack(e->bindings, dicts);
    }
    if (e->stopFlag || (gSyncHead && gSyncHead->endRequested && gSyncHead->engine == e)) {
      e->stopFlag = 0;
      e->runCount = count;
      return kUntilResult ? -1 : 0;
    }
    if constexpr (kUntilResult) {
      if (e->deferral == 0 && OSTACK_Size(operands) > startDepth) return 0;
    } else {
      if (e->stepLimit != 0) {
        if (count == e->stepLimit) {
          e->runCount = count;
          return 0;
        }
        ++count;
      }
    }
  }
}

int32_t Exec_Run(Exec* e) { return RunLoop<false>(e); }
int32_t Exec_RunUntilResult(Exec* e) { return RunLoop<true>(e); }

PsDict* SystemDict(InterpContext* context) {
  PsObject* sd = pssystemdict_(context);
  if (!sd || sd->type != kPsDict) PS_THROW(kPse_undefined);
  return sd->value.dict;
}

PsObject NameKey(const char* name) {
  PsObject key;
  ps_name(&key, name, static_cast<int32_t>(std::strlen(name)));
  return key;
}

void Exec_BindSystemOps(Exec* e) {
  InterpContext* context = e->context;
  PsDict* sd = SystemDict(context);
  for (int32_t n = 0; n < kExecOpSlots; ++n) {
    if (!e->names[n] || e->procs[n]) continue;
    const PsObject key = NameKey(e->names[n]);
    PsObject value;
    if (psdsrch(sd, &key, &value) != 0) PS_THROW(kPse_undefined);
    if (value.type == kPsArray && (value.attributes & kPsExec)) {
      e->defaults[n] = value;
      const PsObject op = OperatorObject(n);
      psdadd_(context, sd, &key, &op, 1);
    } else {
      ps_null(&e->defaults[n]);
    }
  }
}

void Exec_ResolveOp(Exec* e, const char* name) {
  InterpContext* context = e->context;
  PsDict* sd = SystemDict(context);
  const PsObject key = NameKey(name);
  PsObject value;
  if (psdsrch(sd, &key, &value) != 0) PS_THROW(kPse_undefined);
  if (value.type != kPsOperator) return;
  const int32_t n = value.value.i;
  if (n < 0 || n >= kExecOpSlots) return;
  const PsObject body = e->defaults[n];
  if (body.type != kPsArray || !(body.attributes & kPsExec)) return;
  psdadd_(context, sd, &key, &body, 1);
  ps_null(&e->defaults[n]);
}

int32_t Exec_FindOpByName(Exec* e, const char* name, PsObject* out) {
  if (!name) return -1;
  for (int32_t n = 0; n < kExecOpSlots; ++n) {
    if (!e->names[n] || std::strcmp(e->names[n], name) != 0) continue;
    if (out) {
      if (!e->procs[n]) {
        *out = e->defaults[n];
      } else {
        // An operator procedure takes the operator object as well; length
        // 1 tells it from a plain native procedure, offset is the slot.
        PsValue v{};
        PsOperatorProc proc = e->procs[n];
        static_assert(sizeof proc == sizeof v.bits);
        std::memcpy(&v.bits, &proc, sizeof proc);
        *out = ps_make(kPsInteger, kPsExecuteOnly, v, 1);
        out->offset = static_cast<uint16_t>(n);
      }
    }
    return n;
  }
  return -1;
}

void Exec_SetOpProc(Exec* e, int32_t n, PsOperatorProc proc) {
  CheckSlot(n);
  e->procs[n] = proc;
  e->standard[n] = 0;  // a host's procedure: never run in place
}

// ----- the stream class of executing strings ----------------------------------------------------

ExecStrStream* NewStringStream(int32_t index) {
  auto* s = reinterpret_cast<ExecStrStream*>(FFsBuf_NewWith(ExecStrStreamBind(), 1, nullptr, 0));
  FFsBufSetGrowable(&s->super, 0);  // keep the block between strings
  s->poolIndex = index;
  rt_Stuff_SetBool(gco::AsGeneric(s), kStringProperty, 1);
  return s;
}

}  // namespace

// ----- synchronous-run support
// ---------------------------------------------------------------------

int32_t psexec_syncdepth() { return gSyncDepth; }

ExecSyncRun::ExecSyncRun(Exec* e)
    : serial(0), engine(e), outer(gSyncHead), endRequested(false), sentinelDepth(-1) {
  if (gSyncDepth >= kExecMaxSyncDepth) PS_THROW(kPse_execstackoverflow);
  serial = NextSerial();
  savedLimit = e->stepLimit;
  const InterpContext* context = e->context;
  // An inner run polls with the period of the run it is part of.
  period = gSyncHead ? gSyncHead->period : savedLimit;
  if (period == 0 && context && context->host.ProgressProc)
    period = context->host.ProgressPeriod ? context->host.ProgressPeriod : kExecPollPeriod;
  e->stepLimit = 0;
  callerOperator = context ? context->CurrentOperator : 0;
  gSyncHead = this;
  ++gSyncDepth;
}

ExecSyncRun::~ExecSyncRun() {
  RT_ASSERT(gSyncHead == this);
  gSyncHead = outer;
  --gSyncDepth;
  engine->stepLimit = savedLimit;
}

void ExecSyncRun::Push(const PsObject* object) {
  OSTACK* xs = &engine->stack;
  if (xs->top - 2 < xs->limit) OSTACK_Expand(xs, 2);
  PsValue v{};
  v.bits = serial;
  sentinelDepth = OSTACK_Size(xs);
  PushExec(engine, ps_make(kPsVoid, 0, v));
  PushExec(engine, *object);
}

bool ExecSyncRun::SentinelInPlace() const {
  const OSTACK* xs = &engine->stack;
  if (sentinelDepth < 0 || OSTACK_Size(xs) <= sentinelDepth) return false;
  const PsObject* s = xs->end - sentinelDepth - 1;
  return s->type == kPsVoid && s->value.bits == serial;
}

void ExecSyncRun::Run() {
  for (;;) {
    rt_TryBlock blk;
    bool resumed = false;
    bool spent = false;
    // Each piece of the run stops where the period ends; the objects of
    // every synchronous run count, as a native loop calls one procedure
    // again and again.
    if (period != 0) engine->stepLimit = period - std::min(gCalloutCount, period - 1);
    engine->runCount = 0;
    RT_TRY(blk) { ExecRun(engine); }
    RT_CATCH(blk) {
      // A stop that left an inner run goes on here when this run's
      // sentinel is still in place; the procedure may raise it again when
      // the stop meets that sentinel, and then it leaves this run too.
      PsStopResume resume = engine->stopResume;
      PsErrorHook hook = engine->errorHook;
      if (blk.code == Psfe_Code(kPsfe_Stop) && resume && SentinelInPlace() &&
          resume(engine->context, blk.code))
        resumed = true;
      else if (blk.code != Psfe_Code(kPsfe_Stop) && hook && SentinelInPlace() &&
               hook(engine->context, blk.code, blk.throwFile, blk.throwLine, sentinelDepth)) {
        // The procedure's own stopped caught it (or the handler went on);
        // errors from here on are the native caller's again.
        engine->context->CurrentOperator = callerOperator;
        resumed = true;
      }
      else {
        // Any other error ends the run: the frames above its sentinel
        // belong to a procedure whose native caller is gone, so they go
        // with it. The error is then the native caller's, and no handler
        // can resume the abandoned procedure (its own stopped included)
        // and call the native caller's stream again in a loop.
        if (blk.code != Psfe_Code(kPsfe_Stop) && SentinelInPlace()) {
          const int32_t above = OSTACK_Size(&engine->stack) - sentinelDepth;
          if (above > 0) ExecPopN(engine, above);
        }
        rt_RethrowException(&blk.code);
      }
    }
    if (period != 0) {
      gCalloutCount += engine->runCount + 1;
      if (gCalloutCount >= period) {
        // A period of objects inside native operations: the host is asked.
        gCalloutCount = 0;
        const InterpContext* context = engine->context;
        if (context->host.ProgressProc &&
            context->host.ProgressProc(engine->context, context->host.ProgressData, -1) != 0) {
          // The run ends like one that an error leaves.
          if (SentinelInPlace()) ExecPopN(engine, OSTACK_Size(&engine->stack) - sentinelDepth);
          RT_THROW_ERR(kErr_Abort);
        }
      }
      spent = !blk.code && !endRequested && SentinelInPlace();
      if (spent) continue;
    }
    if (!resumed) return;
  }
}

Exec* psexec_engine_(InterpContext* context) {
  if (!context || !context->Exec) PS_THROW(kPse_unregistered);
  return context->Exec;
}

void psexec_setstopresume_(InterpContext* context, PsStopResume procedure) {
  if (context && context->Exec) context->Exec->stopResume = procedure;
}

void psexec_seterrorhook_(InterpContext* context, PsErrorHook procedure) {
  if (context && context->Exec) context->Exec->errorHook = procedure;
}

void psexec_notecrossed_(InterpContext* context, const PsObject* popped) {
  if (!popped || !psexec_issentinel(popped)) return;
  if (!FindRun(popped->value.bits)) return;  // an abandoned run's sentinel: nothing to end
  Exec* e = context->Exec;
  if (!e) return;
  // Serials grow with nesting, so the outermost run has the smallest.
  if (e->crossedSentinel == 0 || popped->value.bits < e->crossedSentinel)
    e->crossedSentinel = popped->value.bits;
  context->SentinelCrossed = 1;
}

bool psexec_islive(const PsObject* o) {
  return o && psexec_issentinel(o) && FindRun(o->value.bits) != nullptr;
}

void psexec_pushcrossed_(InterpContext* context) {
  Exec* e = context->Exec;
  if (!e) return;
  PsObject v;
  ps_void(&v);
  if (e->crossedSentinel != 0) {
    PsValue value{};
    value.bits = e->crossedSentinel;
    v = ps_make(kPsVoid, 0, value);
  }
  PushExec(e, v);
  e->crossedSentinel = 0;
  context->SentinelCrossed = 0;
}

void psexec_startproc_slow_(InterpContext* context, const PsObject* proc) {
  Exec* e = psexec_engine_(context);
  if (proc->length == 0) return;
  OSTACK* xs = &e->stack;
  if (xs->top - 2 < xs->limit) OSTACK_Expand(xs, 2);
  StartInPlace(xs, NotRunning(*proc));
}

void psexec_dictstackchanged_(InterpContext* context) {
  if (context && context->Exec && context->Exec->bindings) ++context->Exec->bindings->epoch;
}

void psexec_namechanged_(InterpContext* context, const char* chars) {
  if (!context || !context->Exec || !context->Exec->bindings || !chars) return;
  ExecBindCache* c = context->Exec->bindings;
  if (ExecBindSlot* slot = FindSlot(c, chars)) slot->chars = nullptr;
  c->memoDict = nullptr;  // the key may be one of that dictionary's
}

void psexec_bindingsreset_(InterpContext* context) {
  if (!context || !context->Exec || !context->Exec->bindings) return;
  ExecBindCache* c = context->Exec->bindings;
  ++c->generation;
  ++c->epoch;
}

int32_t psexec_stringstreams(Exec* engine) {
  return engine && engine->strings ? engine->strings->count : 0;
}

bool psexec_isstringstream(FFs* stream) {
  if (!stream) return false;
  int32_t value = 0;
  return rt_Stuff_FindBool(gco::AsGeneric(stream), kStringProperty, &value) && value;
}

// ----- mark actions
// ------------------------------------------------------------------------------------

void psexec_closearray_(InterpContext* context) {
  OSTACK* s = &context->OperandStack;
  const int32_t count = FindMark(s, kMarkOpen);
  if (count < 0) PS_THROW(kPse_unmatchedmark);
  PsObject a;
  ArrayFromOperands(context, count, 0, &a);
  OSTACK_Drop(s, count);
  *s->top = a;
}

void psexec_closedict_(InterpContext* context) {
  OSTACK* s = &context->OperandStack;
  const int32_t count = FindMark(s, kMarkOpen);
  if (count < 0) PS_THROW(kPse_unmatchedmark);
  if (count % 2 != 0) PS_THROW(kPse_rangecheck);
  // Keys are at the odd depths (a key below its value); null is no key.
  for (int32_t d = 1; d < count; d += 2)
    if (s->top[d].type == kPsNull) PS_THROW(kPse_typecheck);
  if (psisglobalmode(context))
    for (int32_t d = 0; d < count; ++d) CheckGlobalStore(context, s->top + d);
  PsObject d;
  psdcreat_(context, &d, count / 2);
  for (int32_t i = count - 1; i > 0; i -= 2)
    psdadd_(context, d.value.dict, s->top + i, s->top + i - 1, 1);
  OSTACK_Drop(s, count);
  *s->top = d;
}

// ----- classes
// -----------------------------------------------------------------------------------------

FFS_CLASS(ExecStrStream, {
                             .instance = {},
                             .klass = {},
                         })

GCO_CLASS(Exec, {
                    .instance = {gco::slot<GenericOp::Destroy, Exec_Destroy>(),
                                 gco::slot<GenericOp::Clone, Exec_Clone>(),
                                 gco::slot<ExecOp::SetStepLimit, Exec_SetStepLimit>(),
                                 gco::slot<ExecOp::ResetDeferral, Exec_ResetDeferral>(),
                                 gco::slot<ExecOp::RegisterOp, Exec_RegisterOp>(),
                                 gco::slot<ExecOp::OpName, Exec_OpName>(),
                                 gco::slot<ExecOp::OpProc, Exec_OpProc>(),
                                 gco::slot<ExecOp::OpObject, Exec_OpObject>(),
                                 gco::slot<ExecOp::ExecuteOp, Exec_ExecuteOp>(),
                                 gco::slot<ExecOp::Depth, Exec_Depth>(),
                                 gco::slot<ExecOp::Push, Exec_Push>(),
                                 gco::slot<ExecOp::Pop, Exec_Pop>(),
                                 gco::slot<ExecOp::PopN, Exec_PopN>(),
                                 gco::slot<ExecOp::Index, Exec_Index>(),
                                 gco::slot<ExecOp::Clear, Exec_Clear>(),
                                 gco::slot<ExecOp::Roll, Exec_Roll>(),
                                 gco::slot<ExecOp::Run, Exec_Run>(),
                                 gco::slot<ExecOp::RunUntilResult, Exec_RunUntilResult>(),
                                 gco::slot<ExecOp::BindSystemOps, Exec_BindSystemOps>(),
                                 gco::slot<ExecOp::ResolveOp, Exec_ResolveOp>(),
                                 gco::slot<ExecOp::FindOpByName, Exec_FindOpByName>(),
                                 gco::slot<ExecOp::SetOpProc, Exec_SetOpProc>()},
                    .klass = {gco::slot<ExecCls::New, Exec_New>()},
                })
