// The general-purpose Stack, save levels (VmState), save and restore.
#include "interp/vmstate.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/gco_props.h"
#include "interp/exec.h"
#include "interp/ostack.h"
#include "interp/gstate.h"
#include "interp/htable.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#include "interp/psvm.h"

// ----- Stack -----------------------------------------------------------------------------

namespace {

constexpr uint32_t kStackInitialCapacity = 16;

// Position 0 is the bottom of the stack and count - 1 the top. The product is formed in size_t, so
// on a 64-bit build a large stack's offset does not wrap at 32 bits.
uint8_t* SlotAt(Stack* s, uint32_t position) {
  return s->storage + size_t{position} * s->elementSize;
}

// What Index and Pop hand out for the element at a storage position.
void* ElementAt(Stack* s, uint32_t position) {
  // In value mode the caller gets an address inside the storage, good only until a push, pop or
  // drop reallocates it. In pointer mode it gets the stored pointer itself, which does not depend
  // on the storage.
  uint8_t* slot = SlotAt(s, position);
  if (!s->pointerMode) return slot;
  void* p;
  std::memcpy(&p, slot, sizeof p);
  return p;
}

// Halves the storage once fewer than capacity / 2 - 16 elements remain. With 64 slots that happens
// at 15 elements, leaving 32 slots and room for 17 pushes before the next growth, so pushing and
// popping around one size does not reallocate each time. The arithmetic is signed because the
// threshold is 0 at 32 slots and -8 at 16; those sizes are thus never shrunk.
void Shrink(Stack* s) {
  if (static_cast<int64_t>(s->count) < static_cast<int64_t>(s->capacity) / 2 - 16) {
    s->capacity /= 2;
    s->storage = static_cast<uint8_t*>(rt_reallocX(s->storage, s->capacity, s->elementSize));
  }
}

// Reverses the elements at storage positions [first, last).
void ReverseRange(Stack* s, uint32_t first, uint32_t last) {
  std::vector<uint8_t> temp(s->elementSize);
  // Swaps from both ends inward. An empty or one-element range is left alone, and the middle
  // element of an odd range stays in place.
  while (first + 1 < last) {
    --last;
    uint8_t* a = SlotAt(s, first);
    uint8_t* b = SlotAt(s, last);
    std::memcpy(temp.data(), a, s->elementSize);
    std::memcpy(a, b, s->elementSize);
    std::memcpy(b, temp.data(), s->elementSize);
    ++first;
  }
}

// An element size of 0 selects pointer mode: slots then hold a pointer, and the release function
// gets that pointer instead of the slot's address. A negative size yields null. The release
// function may be null, in which case popping only forgets the element.
Stack* Stack_New(GcoClass* c, int32_t elementSize, StackRelease release) {
  if (elementSize < 0) return nullptr;
  StackBind_C(c);
  auto* s = GenericAlloc<Stack>(c);
  s->pointerMode = elementSize == 0;
  s->elementSize = elementSize == 0 ? sizeof(void*) : static_cast<uint32_t>(elementSize);
  s->release = release;
  s->capacity = kStackInitialCapacity;
  s->count = 0;
  s->storage = static_cast<uint8_t*>(rt_allocX(s->capacity, s->elementSize));
  return s;
}

uint32_t Stack_Count(Stack* s) { return s->count; }

bool Stack_Pop(Stack* s, void* argument) {
  if (s->count == 0) return false;
  // The count goes down before the release function runs, so that function already sees the stack
  // without the element, while the slot's bytes are still in place.
  const uint32_t position = --s->count;
  if (s->release)
    s->release(ElementAt(s, position), argument, s->storage, static_cast<int32_t>(position));
  // Shrinking has to wait until the release function is done: it may move the storage, and in
  // value mode the element passed was an address inside it.
  Shrink(s);
  return true;
}

void Stack_Clear(Stack* s) {
  while (Stack_Pop(s, nullptr)) {
  }
}

void Stack_Push(Stack* s, const void* element) {
  if (s->count == s->capacity) {
    // Keeps the doubling within 32 bits: 2^30 slots may still grow to 2^31, but a further doubling
    // would wrap to 0.
    RT_ASSERT(s->capacity <= UINT32_MAX / 2);
    s->capacity *= 2;
    s->storage = static_cast<uint8_t*>(rt_reallocX(s->storage, s->capacity, s->elementSize));
  }
  uint8_t* slot = SlotAt(s, s->count);
  // In pointer mode the argument is itself the value to store, so its own bytes are copied;
  // otherwise it is the address of elementSize bytes.
  if (s->pointerMode)
    std::memcpy(slot, &element, sizeof element);
  else
    std::memcpy(slot, element, s->elementSize);
  ++s->count;
}

// Removes the top element without calling the release function, so whatever the element owned
// passes to the caller. PopGxLevel relies on this to keep a level alive.
bool Stack_Drop(Stack* s) {
  if (s->count == 0) return false;
  --s->count;
  Shrink(s);
  return true;
}

bool Stack_PopN(Stack* s, int32_t n) {
  // The count is checked before anything is popped, so a request that is too large fails with the
  // stack unchanged.
  if (n < 0 || static_cast<uint32_t>(n) > s->count) return false;
  for (int32_t k = 0; k < n; ++k) Stack_Pop(s, nullptr);
  return true;
}

// Index 0 is the top. Out of range gives null, which in pointer mode cannot be told from a stored
// null pointer.
void* Stack_Index(Stack* s, int32_t i) {
  if (i < 0 || static_cast<uint32_t>(i) >= s->count) return nullptr;
  return ElementAt(s, s->count - 1 - static_cast<uint32_t>(i));
}

void* Stack_Top(Stack* s) { return Stack_Index(s, 0); }

bool Stack_CopyTop(Stack* s, int32_t i, int32_t n, void* out) {
  // i is the depth of the deepest element wanted and n how many to take from there towards the
  // top, so n may be at most i + 1: i = 2 allows n = 3 (2 - 3 = -1) but not n = 4. An empty stack
  // fails even for n = 0.
  if (i < 0 || n < 0 || static_cast<uint32_t>(i) >= s->count || i - n < -1) return false;
  // The deepest element comes first in the output. The slots are copied raw and the stack keeps
  // its elements, so pointers copied this way carry no ownership of their own.
  auto* dst = static_cast<uint8_t*>(out);
  for (int32_t k = 0; k < n; ++k)
    std::memcpy(dst + size_t(k) * s->elementSize, SlotAt(s, s->count - 1 - uint32_t(i - k)),
                s->elementSize);
  return true;
}

// Takes the group as CopyTop does, so it need not reach the top of the stack: i = 3, n = 2 rolls
// only the elements at depths 3 and 2.
bool Stack_Roll(Stack* s, int32_t i, int32_t n, int32_t j) {
  if (i < 0 || n < 0 || static_cast<uint32_t>(i) >= s->count || i - n < -1) return false;
  // Groups of 0 or 1 have nothing to move, and leaving here also keeps a zero n away from the
  // remainder below.
  if (n < 2) return true;
  j %= n;
  if (j == 0) return true;
  // The remainder keeps the sign of j, so a negative roll becomes the equivalent positive one: n =
  // 3, j = -1 turns into 2.
  if (j < 0) j += n;
  // The group occupies storage positions [first, first + n), its topmost
  // element last. Rolling by j moves the top j elements to the deep end: a
  // right rotation by j, done as three reversals.
  const uint32_t first = s->count - 1 - static_cast<uint32_t>(i);
  const uint32_t end = first + static_cast<uint32_t>(n);
  // For a b c (c on top) with n = 3, j = 1: reversing all gives c b a, reversing the first one
  // leaves c, and reversing the rest gives c a b.
  ReverseRange(s, first, end);
  ReverseRange(s, first, first + static_cast<uint32_t>(j));
  ReverseRange(s, first + static_cast<uint32_t>(j), end);
  return true;
}

bool Stack_Exch(Stack* s) {
  if (s->count < 2) return false;
  ReverseRange(s, s->count - 2, s->count);
  return true;
}

void Stack_Destroy(Stack* s) {
  // The elements are popped through the release function while the storage still exists; only then
  // can the storage be freed.
  Stack_Clear(s);
  rt_free(s->storage);
  s->storage = nullptr;
  Generic_Destroy(gco::AsGeneric(s));
}

// Two stacks must never share their storage.
Generic* Stack_Clone(Stack*) {
  RT_FAIL("assert: 0");
}

}  // namespace

// The release function for pointer-mode stacks that own class-system objects: each element must
// bring one use, which the pop gives up.
void Stack_DiscardRelease(void* element, void*, void*, int32_t) {
  GCO_Discard(static_cast<Generic*>(element));
}

// ----- VmState ---------------------------------------------------------------------------

namespace {

// Puts a record at the head of the level's log, so the log runs from newest to oldest, the order
// in which it must be undone. Every field is set because the storage may be a cell, which is not
// cleared. The allocation comes first: if it raises VMerror, the log is unchanged.
VmChange* NewChange(VmState* v, uint32_t kind, void* target) {
  auto* record = static_cast<VmChange*>(pschgalloc(v->context, sizeof(VmChange)));
  record->kind = kind;
  record->spare = 0;
  record->target = target;
  record->words[0] = record->words[1] = 0;
  record->next = v->log;
  v->log = record;
  return record;
}

// Copies the slot's present contents, so it has to be called before the new value is stored.
void VmState_LogSlot(VmState* v, PsObject* slot) {
  VmChange* record = NewChange(v, kVmChangeSlot, slot);
  static_assert(sizeof record->words == sizeof(PsObject));
  std::memcpy(record->words, slot, sizeof(PsObject));
}

void VmState_LogKeyAdded(VmState* v, PsDict* dict, PsObject* entry) {
  VmChange* record = NewChange(v, kVmChangeKeyAdded, dict);
  record->words[0] = reinterpret_cast<uintptr_t>(entry);
}

// Only the two addresses are kept. The entry and its node must therefore stay allocated after the
// removal, since the undo hands both back to HTABLE_Insert.
void VmState_LogEntryRemoved(VmState* v, PsDict* dict, PsObject* entry, void* node) {
  VmChange* record = NewChange(v, kVmChangeEntryRemoved, dict);
  record->words[0] = reinterpret_cast<uintptr_t>(entry);
  record->words[1] = reinterpret_cast<uintptr_t>(node);
}

// Word 0 keeps the level the dictionary's header was logged at before, which
// the undo puts back: the levels below then log it again only where they
// have not yet.
void VmState_LogDictHeader(VmState* v, PsDict* dict) {
  // Only the old level is recorded here; loggedLevel itself is left for the caller to change.
  NewChange(v, kVmChangeDictHeader, dict)->words[0] = dict->loggedLevel;
}

// Keeps RestoreInProgress set while a log is undone, however the undo ends.
class RestoreFlag {
 public:
  explicit RestoreFlag(InterpContext* context) : context_(context) {
    context->RestoreInProgress = 1;
  }
  ~RestoreFlag() { context_->RestoreInProgress = 0; }
  RestoreFlag(const RestoreFlag&) = delete;
  RestoreFlag& operator=(const RestoreFlag&) = delete;

 private:
  InterpContext* context_;
};

void Undo(const VmChange* record) {
  // Meaningful only for the dictionary kinds. For a slot change the target is a PsObject, and this
  // pointer is not used.
  auto* dict = static_cast<PsDict*>(record->target);
  switch (record->kind) {
    case kVmChangeSlot:
      std::memcpy(record->target, record->words, sizeof(PsObject));
      break;
    case kVmChangeKeyAdded: {
      auto* entry = reinterpret_cast<PsObject*>(static_cast<uintptr_t>(record->words[0]));
      HtNode* node = nullptr;  // a cell of the level's arena, which goes with it
      HTABLE_Remove(dict->table, entry, &node);
      // The count moves on rather than back, so a count noted before the undo does not match the
      // dictionary afterwards.
      dict->changeCount += 1;
      break;
    }
    case kVmChangeEntryRemoved: {
      auto* entry = reinterpret_cast<PsObject*>(static_cast<uintptr_t>(record->words[0]));
      auto* node = reinterpret_cast<HtNode*>(static_cast<uintptr_t>(record->words[1]));
      HTABLE_Insert(dict->table, entry, 0, node);
      dict->changeCount += 1;
      break;
    }
    case kVmChangeDictHeader:
      dict->changeCount += 1;
      dict->loggedLevel = static_cast<uint16_t>(record->words[0]);
      break;
    default:
      RT_ASSERT(!"unknown change record");
  }
}

void VmState_Restore(VmState* v) {
  InterpContext* context = v->context;
  RestoreFlag flag(context);
  // Entries and dictionaries of the level go: no binding may refer to them.
  psexec_bindingsreset_(context);
  // Newest first matters when one slot was logged twice: for A, then B, then C, the records hold B
  // and A, and undoing them in that order ends with A. This must precede the arena's release, as
  // the records themselves lie in the level's local arena.
  for (const VmChange* record = v->log; record; record = record->next) Undo(record);
  v->log = nullptr;
  // Objects tracked during the level (streams over its strings, say) are
  // released before the level's memory goes, so that closing them never
  // touches freed storage; no PostScript runs while the flag is set.
  GCO_DisPtr(&context->LocalTracked);
  // The list that was current before the save becomes current again. Taking it out of the state
  // also keeps VmState_Destroy from discarding objects that belong to the level below.
  context->LocalTracked = std::exchange(v->savedTracked, nullptr);
  if (v->arena) {
    psvmrelease_(context, v->arena);
    v->arena = nullptr;
  }
}

uint32_t VmState_IsGlobal(VmState* v) { return v->globalMode; }
uint32_t VmState_IsPacking(VmState* v) { return v->packingMode; }
uint32_t VmState_ObjectFormat(VmState* v) { return v->objectFormat; }
void VmState_SetGlobal(VmState* v, uint32_t on) { v->globalMode = on ? 1 : 0; }
void VmState_SetPacking(VmState* v, uint32_t on) { v->packingMode = on ? 1 : 0; }
void VmState_SetObjectFormat(VmState* v, uint32_t format) { v->objectFormat = format; }
Stack* VmState_GxStack(VmState* v) { return v->gxStack; }

// Looks only at the list set aside when this level was made, that is, at objects tracked before
// it. Objects tracked since then are in the context's LocalTracked or a later level's list.
uint32_t VmState_IsTracked(VmState* v, Generic* object) {
  OwnershipList* list = v->savedTracked;
  return list && object && ObListFindLink(gco::Up<ObList>(list), object) ? 1 : 0;
}

VmState* VmState_New(GcoClass* c, VmState* previous, InterpContext* context) {
  VmStateBind_C(c);
  auto* v = GenericAlloc<VmState>(c);
  v->context = context;
  // The state takes the current local arena as its own, so the caller must have made the level's
  // arena first, as pssave_ does.
  v->arena = context->LocalArena;
  // Sets the list so far aside and leaves the context with none, so whatever is tracked from here
  // on belongs to the new level and goes at its restore.
  v->savedTracked = std::exchange(context->LocalTracked, nullptr);
  v->serial = ++context->core.SaveSerial;
  v->gxStack = StackNew(0, Stack_DiscardRelease);
  if (previous) {
    v->objectFormat = previous->objectFormat;
    v->globalMode = previous->globalMode;
    v->packingMode = previous->packingMode;
    // A copy of the level in force (none before the graphics set-up).
    if (GxState* top = StackTopPtr<GxState>(previous->gxStack))
      StackPushPtr(v->gxStack, GxStateNew(top, context));
  } else {
    v->objectFormat = 1;
    v->globalMode = 1;
    v->packingMode = 0;
  }
  return v;
}

// Neither undoes the log nor frees the arena. When a level is restored, VmState_Restore must have
// run first; otherwise the saved list is discarded here instead of being handed back.
void VmState_Destroy(VmState* v) {
  GCO_DisPtr(&v->gxStack);
  GCO_DisPtr(&v->savedTracked);
  Generic_Destroy(gco::AsGeneric(v));
}

Generic* VmState_Clone(VmState*) { RT_FAIL("assert: 0"); }

}  // namespace

// Converts a level into a depth from the top: with level 3 current, level 1 is index 2. A level
// above the current one gives a negative index and so null.
VmState* ps_vmstate_at(InterpContext* context, int32_t level) {
  if (!context->SaveStack) return nullptr;
  return StackIndexPtr<VmState>(context->SaveStack, pssavedepth(context) - level);
}

// ----- save and restore --------------------------------------------------------------------

int32_t pssave_(InterpContext* context) {
  const int32_t current = pssavedepth(context);
  if (current >= kPsMaxSaveLevel) PS_THROW(kPse_limitcheck);
  // The order counts: VmState_New records context->LocalArena as the arena to release at restore.
  // Made the other way round, the state would name the arena of the level below.
  context->LocalArena = psvmnewarena(context, context->LocalArena, current + 1, 0);
  StackPushPtr(context->SaveStack, VmStateNew(ps_vmstate(context), context));
  // The record that becomes current is a fresh copy of the one below, hence the empty set of
  // changes.
  ps_gxs_live(context, GxStateRecord(ps_gxs_top(context)), 0, 2);
  return current + 1;
}

void psmksave_(InterpContext* context, PsObject* out) {
  const int32_t level = pssave_(context);
  PsValue v;
  // The serial fills the upper half and the level the lower: serial 5 at level 2 gives
  // 0x0000000500000002. psrestorobj_ reads the level back through value.i and the serial by
  // shifting.
  v.bits = (uint64_t{ps_vmstate(context)->serial} << 32) | static_cast<uint32_t>(level);
  *out = ps_make(kPsSave, 0, v);
}

namespace {

// Makes all its checks before anything is undone, so a refused restore leaves VM and the save
// stack as they were.
void CheckRestore(InterpContext* context, int32_t level) {
  // A stream operation that runs a procedure holds its operands, its
  // streams and their buffers natively: the procedure may restore only
  // the saves it made itself.
  if (level <= context->core.CalloutLevel) PS_THROW(kPse_invalidrestore);
  OSTACK* operands = &context->OperandStack;
  for (PsObject* o = operands->top; o < operands->end; ++o)
    if (psobjfreedby_(context, o, level)) PS_THROW(kPse_invalidrestore);
  OSTACK* dicts = &context->DictStack;
  for (PsObject* o = dicts->top; o < dicts->end; ++o)
    if (psobjfreedby_(context, o, level)) PS_THROW(kPse_invalidrestore);
  if (::Exec* exec = context->Exec) {
    for (int32_t i = 0, n = ExecDepth(exec); i < n; ++i) {
      const PsObject* o = ExecIndex(exec, i);
      if (o->type == kPsArray && (o->attributes & kPsRunning)) {
        // A running procedure that has handed out its last element is done
        // with its storage.
        const PsObject* position = i + 1 < n ? ExecIndex(exec, i + 1) : nullptr;
        // The position is the entry after the procedure on the execution stack. A three-element
        // procedure at position 3 is skipped; at position 2 it still needs its storage and is
        // checked below.
        if (position && position->type == kPsInteger && position->value.i == o->length) continue;
      }
      if (psobjfreedby_(context, o, level)) PS_THROW(kPse_invalidrestore);
    }
  }
}

// Owns the graphics-state level that holds the record current when the
// restore began, and leaves the context's current record valid however the
// restore ends.
class KeptLevel {
 public:
  explicit KeptLevel(InterpContext* context) : context_(context), start_(context->GState) {}
  ~KeptLevel() {
    if (!level_) return;
    // Matters when a page hook throws before psrestor_ has made the new record current: the
    // context would otherwise keep pointing into the level discarded on the next line.
    if (context_->GState == &level_->record) context_->GState = GxStateRecord(ps_gxs_top(context_));
    GCO_Discard(level_);
  }
  KeptLevel(const KeptLevel&) = delete;
  KeptLevel& operator=(const KeptLevel&) = delete;
  GStateRecord* start() const { return start_; }
  // True at most for one level: once one is kept, or if no record was current at the start, the
  // others are popped as usual.
  bool Takes(GxState* g) const { return !level_ && GxStateRecord(g) == start_ && start_; }
  void Keep(GxState* g) { level_ = g; }

 private:
  InterpContext* context_;
  GStateRecord* start_;
  GxState* level_ = nullptr;
};

// Pops the top graphics-state level of the top save level, running the
// page hooks when the page device in force changes.
void PopGxLevel(InterpContext* context, Stack* gx, KeptLevel& kept) {
  GxState* g = StackTopPtr<GxState>(gx);
  // Both devices are read before the pop: the one that will be in force afterwards and the one
  // this level holds.
  PageDev* const in = PageDevPrevious(context);
  PageDev* const out = GxStatePageDevice(g);
  // Each device gets a use of its own for the length of the call, because the pop, or the first
  // hook, may give up the last other one before the hooks below need it.
  GcoRef<Generic> arriving(in ? GxAsGeneric(in) : nullptr);
  if (arriving) GCO_Use(arriving.get());
  GcoRef<Generic> departing(out ? GxAsGeneric(out) : nullptr);
  if (departing) GCO_Use(departing.get());
  const bool changes = departing.get() != arriving.get();
  if (!changes) GxStateSetPageDevice(g, nullptr);
  if (kept.Takes(g)) {
    // Dropped rather than popped: a pop would run Stack_DiscardRelease and give up the very use
    // that kept takes over.
    StackDrop(gx);
    kept.Keep(g);
  } else {
    StackPop(gx);
  }
  // The hooks run once the level is off its stack, the departing device's before the arriving
  // one's.
  if (changes) {
    if (departing) psendpage_(context, out, 2);
    if (arriving) psbeginpage_(context, in);
  }
}

// Tells the levels being undone which level the restore goes back to.
class RestoreFloor {
 public:
  RestoreFloor(InterpContext* context, int32_t level)
      : context_(context), previous_(context->core.RestoreFloor) {
    context->core.RestoreFloor = level;
  }
  // Puts back the earlier value rather than a fixed one, so a restore nested in another leaves the
  // outer floor in force.
  ~RestoreFloor() { context_->core.RestoreFloor = previous_; }
  RestoreFloor(const RestoreFloor&) = delete;
  RestoreFloor& operator=(const RestoreFloor&) = delete;

 private:
  InterpContext* context_;
  int32_t previous_;
};

// Resets LimitAccess after a store that skips the local-into-global check.
class LimitAccessOff {
 public:
  explicit LimitAccessOff(InterpContext* context) : context_(context) { --context->LimitAccess; }
  ~LimitAccessOff() { ++context_->LimitAccess; }
  LimitAccessOff(const LimitAccessOff&) = delete;
  LimitAccessOff& operator=(const LimitAccessOff&) = delete;

 private:
  InterpContext* context_;
};

}  // namespace

void psrestor_(InterpContext* context, int32_t level) {
  // Level 0 is the base and cannot be restored.
  if (level < 1 || level > pssavedepth(context)) PS_THROW(kPse_invalidrestore);
  CheckRestore(context, level);
  {
    RestoreFloor floor(context, level);
    KeptLevel kept(context);
    // The state is read afresh at every step: the page hooks run PostScript.
    while (pssavedepth(context) >= level) {
      // Each pass takes off one graphics level or, when none is left, undoes one save level.
      // Restoring level 2 from level 3 undoes 3, then 2, and ends at level 1.
      VmState* v = ps_vmstate(context);
      if (StackCount(v->gxStack) > 0) {
        PopGxLevel(context, v->gxStack, kept);
        continue;
      }
      // Must come before the pop, which destroys the state along with its log pointer and saved
      // list.
      VmStateRestore(v);
      StackPop(context->SaveStack);
    }
    // Compares the record now on top with the one current at the start. If that one's level was
    // popped, kept still holds it, which is why this happens inside the block. With either record
    // absent, everything counts as changed.
    GStateRecord* record = GxStateRecord(ps_gxs_top(context));
    const uint32_t changes =
        record && kept.start() ? ps_gxs_changes(context, record, kept.start()) : kGxsAlways;
    ps_gxs_live(context, record, changes, 3);
  }
  // Comes last because the allocation mode is that of the level returned to, and it decides which
  // font directory applies.
  psresetfontdir_(context);
}

void psrestorobj_(InterpContext* context, const PsObject* save) {
  if (save->type != kPsSave) PS_THROW(kPse_typecheck);
  const int32_t level = save->value.i;
  const auto serial = static_cast<uint32_t>(save->value.bits >> 32);
  if (level < 1 || level > pssavedepth(context)) PS_THROW(kPse_invalidrestore);
  // Catches a stale save object: after save, restore and save again, the first object also says
  // level 1 but carries the older serial. A serial of 0 skips the comparison. The range check
  // above ensures that the level exists.
  if (serial != 0 && ps_vmstate_at(context, level)->serial != serial)
    PS_THROW(kPse_invalidrestore);
  psrestor_(context, level);
}

// Points FontDirectory in systemdict at the directory matching the allocation mode. It does
// nothing if systemdict, FontDirectory or that directory is absent; a void value counts as absent.
void psresetfontdir_(InterpContext* context) {
  PsObject* systemdict = pssystemdict_(context);
  if (!systemdict || systemdict->type != kPsDict) return;
  PsDict* d = systemdict->value.dict;
  PsObject current;
  PsObject directory;
  if (ps_dictfind(d, "FontDirectory", &current) != 0 || current.type == kPsVoid) return;
  const char* key = psisglobalmode(context) ? "GlobalFontDirectory" : "LocalFontDirectory";
  if (ps_dictfind(d, key, &directory) != 0 || directory.type == kPsVoid) return;
  // The local directory may be a local object going into a global dictionary, which the access
  // check would refuse. The check stays relaxed until the function returns, also if the store
  // throws.
  LimitAccessOff off(context);
  psdict_put(context, d, "FontDirectory", &directory);
}

// ----- classes ------------------------------------------------------------------------------

GCO_CLASS(Stack, {
    .instance = {gco::slot<GenericOp::Destroy, Stack_Destroy>(),  // pops everything, frees storage
                 gco::slot<GenericOp::Clone, Stack_Clone>(),      // not supported
                 gco::slot<StackOp::Count, Stack_Count>(),
                 gco::slot<StackOp::Clear, Stack_Clear>(),
                 gco::slot<StackOp::Push, Stack_Push>(),
                 gco::slot<StackOp::Pop, Stack_Pop>(),
                 gco::slot<StackOp::Drop, Stack_Drop>(),
                 gco::slot<StackOp::PopN, Stack_PopN>(),
                 gco::slot<StackOp::Index, Stack_Index>(),
                 gco::slot<StackOp::CopyTop, Stack_CopyTop>(),
                 gco::slot<StackOp::Top, Stack_Top>(),
                 gco::slot<StackOp::Roll, Stack_Roll>(),
                 gco::slot<StackOp::Exch, Stack_Exch>()},
    .klass = {gco::slot<StackCls::New, Stack_New>()},
})

GCO_CLASS(VmState, {
    .instance = {gco::slot<GenericOp::Destroy, VmState_Destroy>(),  // gsave levels, saved list
                 gco::slot<GenericOp::Clone, VmState_Clone>(),      // not supported
                 gco::slot<VmStateOp::LogSlot, VmState_LogSlot>(),
                 gco::slot<VmStateOp::LogKeyAdded, VmState_LogKeyAdded>(),
                 gco::slot<VmStateOp::LogEntryRemoved, VmState_LogEntryRemoved>(),
                 gco::slot<VmStateOp::LogDictHeader, VmState_LogDictHeader>(),
                 gco::slot<VmStateOp::Restore, VmState_Restore>(),
                 gco::slot<VmStateOp::IsGlobal, VmState_IsGlobal>(),
                 gco::slot<VmStateOp::IsPacking, VmState_IsPacking>(),
                 gco::slot<VmStateOp::ObjectFormat, VmState_ObjectFormat>(),
                 gco::slot<VmStateOp::SetGlobal, VmState_SetGlobal>(),
                 gco::slot<VmStateOp::SetPacking, VmState_SetPacking>(),
                 gco::slot<VmStateOp::SetObjectFormat, VmState_SetObjectFormat>(),
                 gco::slot<VmStateOp::GxStack, VmState_GxStack>(),
                 gco::slot<VmStateOp::IsTracked, VmState_IsTracked>()},
    .klass = {gco::slot<VmStateCls::New, VmState_New>()},
})
