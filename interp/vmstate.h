// Save levels and the general-purpose stack.
//
// `Stack` is a growable stack of fixed-size elements or, with element size
// 0, of pointers, with an optional release procedure for popped elements.
//
// The save stack (InterpContext.SaveStack) is a pointer Stack of `VmState`
// objects, one per save level: the level's local arena, its change log (the
// undo records of every change the level made to older local storage), its
// allocation, packing and object-format modes, its stack of graphics-state
// (gsave) levels and the tracked-object list of the level below. `save`
// pushes one, `restore` undoes and pops one or more.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/gco.h"
#include "interp/interp.h"

struct PsDict;
struct VmArena;
struct GxState;

// ----- Stack -----------------------------------------------------------------------------

// Called for a popped element: (element, argument given to Pop, storage,
// index). In pointer mode `element` is the pointer itself, otherwise the
// element's address.
using StackRelease = void (*)(void* element, void* argument, void* storage, int32_t index);

struct Stack {
  using Super = Generic;
  Generic super;
  uint32_t pointerMode;   // 1: elements are pointers
  uint32_t elementSize;   // bytes (8 in pointer mode)
  StackRelease release;   // or null
  uint32_t capacity;
  uint32_t count;
  uint8_t* storage;       // element 0 is the bottom
};
GCO_DECLARE_CLASS(Stack);
GCO_SLOT_COUNTS(Stack, 15, 5);

namespace StackOp {
using Count = gco::Slot<6, uint32_t(Stack*)>;
using Clear = gco::Slot<7, void(Stack*)>;
using Push = gco::Slot<8, void(Stack*, const void* element)>;
using Pop = gco::Slot<9, bool(Stack*, void* argument)>;
using Drop = gco::Slot<10, bool(Stack*)>;
using PopN = gco::Slot<11, bool(Stack*, int32_t n)>;
using Index = gco::Slot<12, void*(Stack*, int32_t i)>;
using CopyTop = gco::Slot<13, bool(Stack*, int32_t i, int32_t n, void* out)>;
using Top = gco::Slot<14, void*(Stack*)>;
using Roll = gco::Slot<15, bool(Stack*, int32_t i, int32_t n, int32_t j)>;
using Exch = gco::Slot<16, bool(Stack*)>;
}  // namespace StackOp
namespace StackCls {
using New = gco::Slot<6, Stack*(GcoClass*, int32_t elementSize, StackRelease release)>;
}  // namespace StackCls

// A stack of elements of elementSize bytes (0: pointer mode), capacity 16,
// one use; a negative size gives null.
inline Stack* StackNew(int32_t elementSize, StackRelease release) {
  return gco::ccall<StackCls::New>(StackBind(), elementSize, release);
}
inline uint32_t StackCount(Stack* s) { return gco::vcall<StackOp::Count>(s); }
// Pops until empty (each element released).
inline void StackClear(Stack* s) { gco::vcall<StackOp::Clear>(s); }
// Pushes a copy of the element's bytes; in pointer mode pass the pointer
// itself (StackPushPtr). A full stack doubles first.
inline void StackPush(Stack* s, const void* element) { gco::vcall<StackOp::Push>(s, element); }
// Removes the top element and releases it; false when empty.
inline bool StackPop(Stack* s, void* argument = nullptr) {
  return gco::vcall<StackOp::Pop>(s, argument);
}
// Removes the top element without releasing it; false when empty.
inline bool StackDrop(Stack* s) { return gco::vcall<StackOp::Drop>(s); }
// n Pops; false (nothing popped) when fewer than n.
inline bool StackPopN(Stack* s, int32_t n) { return gco::vcall<StackOp::PopN>(s, n); }
// Element i from the top (pointer mode: the pointer; else its address), or
// null when i is not below the count.
inline void* StackIndex(Stack* s, int32_t i) { return gco::vcall<StackOp::Index>(s, i); }
// Copies the elements at indexes i, i-1, ..., i-n+1 into out; false on bad
// arguments.
inline bool StackCopyTop(Stack* s, int32_t i, int32_t n, void* out) {
  return gco::vcall<StackOp::CopyTop>(s, i, n, out);
}
inline void* StackTop(Stack* s) { return gco::vcall<StackOp::Top>(s); }
// Rolls the n elements at indexes i down to i-n+1 by j (roll meaning); false
// for i or n negative, i >= count or i - n < -1. Linear in n.
inline bool StackRoll(Stack* s, int32_t i, int32_t n, int32_t j) {
  return gco::vcall<StackOp::Roll>(s, i, n, j);
}
inline bool StackExch(Stack* s) { return gco::vcall<StackOp::Exch>(s); }
// Pointer-mode helpers.
inline void StackPushPtr(Stack* s, void* p) { StackPush(s, p); }
template <class T>
inline T* StackTopPtr(Stack* s) {
  return static_cast<T*>(StackTop(s));
}
template <class T>
inline T* StackIndexPtr(Stack* s, int32_t i) {
  return static_cast<T*>(StackIndex(s, i));
}
// The release procedure that discards a class-system object (pointer mode).
void Stack_DiscardRelease(void* element, void* argument, void* storage, int32_t index);

// ----- the change log --------------------------------------------------------------------

enum VmChangeKind : uint32_t {
  kVmChangeSlot = 0,          // target: an object slot; words: its old 16 bytes
  kVmChangeKeyAdded = 1,      // target: the dictionary; word 0: the new entry
  kVmChangeEntryRemoved = 2,  // target: the dictionary; words: the entry and its node
  kVmChangeDictHeader = 3,    // target: the dictionary; word 0: its previous loggedLevel
};

struct VmChange {
  uint32_t kind;
  uint32_t spare;
  VmChange* next;  // the next older record
  void* target;
  uint64_t words[2];
};
static_assert(sizeof(VmChange) == 40);

// ----- VmState ---------------------------------------------------------------------------

struct VmState {
  using Super = Generic;
  Generic super;
  InterpContext* context;
  VmArena* arena;              // the level's local arena (null for level 0)
  VmChange* log;               // newest first
  uint32_t objectFormat;
  uint32_t globalMode;
  uint32_t packingMode;
  Stack* gxStack;              // GxState levels, discarded when popped
  OwnershipList* savedTracked; // the tracked list of the level below
  uint32_t serial;             // identifies this level in save objects
};
GCO_DECLARE_CLASS(VmState);
GCO_SLOT_COUNTS(VmState, 17, 5);

namespace VmStateOp {
using LogSlot = gco::Slot<6, void(VmState*, PsObject* slot)>;
using LogKeyAdded = gco::Slot<7, void(VmState*, PsDict* dict, PsObject* entry)>;
using LogEntryRemoved = gco::Slot<8, void(VmState*, PsDict* dict, PsObject* entry, void* node)>;
using LogDictHeader = gco::Slot<9, void(VmState*, PsDict* dict)>;
using Restore = gco::Slot<10, void(VmState*)>;
using IsGlobal = gco::Slot<11, uint32_t(VmState*)>;
using IsPacking = gco::Slot<12, uint32_t(VmState*)>;
using ObjectFormat = gco::Slot<13, uint32_t(VmState*)>;
using SetGlobal = gco::Slot<14, void(VmState*, uint32_t on)>;
using SetPacking = gco::Slot<15, void(VmState*, uint32_t on)>;
using SetObjectFormat = gco::Slot<16, void(VmState*, uint32_t format)>;
using GxStack = gco::Slot<17, Stack*(VmState*)>;
using IsTracked = gco::Slot<18, uint32_t(VmState*, Generic* object)>;
}  // namespace VmStateOp
namespace VmStateCls {
using New = gco::Slot<6, VmState*(GcoClass*, VmState* previous, InterpContext* context)>;
}  // namespace VmStateCls

// A new level over the context's LocalArena; it takes over LocalTracked
// (which becomes empty). With a previous level the modes are copied and the
// graphics-state stack starts with a copy of the previous level's top
// GxState; without, object format 1, global mode on, packing off and an
// empty graphics-state stack.
inline VmState* VmStateNew(VmState* previous, InterpContext* context) {
  return gco::ccall<VmStateCls::New>(VmStateBind(), previous, context);
}
// Prepend an undo record (callers log only local targets older than the
// current level, never while a restore runs).
inline void VmStateLogSlot(VmState* v, PsObject* slot) { gco::vcall<VmStateOp::LogSlot>(v, slot); }
inline void VmStateLogKeyAdded(VmState* v, PsDict* dict, PsObject* entry) {
  gco::vcall<VmStateOp::LogKeyAdded>(v, dict, entry);
}
inline void VmStateLogEntryRemoved(VmState* v, PsDict* dict, PsObject* entry, void* node) {
  gco::vcall<VmStateOp::LogEntryRemoved>(v, dict, entry, node);
}
inline void VmStateLogDictHeader(VmState* v, PsDict* dict) {
  gco::vcall<VmStateOp::LogDictHeader>(v, dict);
}
// Undoes the log (newest first), frees the level's arena chain and puts
// back the tracked list of the level below.
inline void VmStateRestore(VmState* v) { gco::vcall<VmStateOp::Restore>(v); }
inline uint32_t VmStateIsGlobal(VmState* v) { return gco::vcall<VmStateOp::IsGlobal>(v); }
inline uint32_t VmStateIsPacking(VmState* v) { return gco::vcall<VmStateOp::IsPacking>(v); }
inline uint32_t VmStateObjectFormat(VmState* v) { return gco::vcall<VmStateOp::ObjectFormat>(v); }
inline void VmStateSetGlobal(VmState* v, uint32_t on) { gco::vcall<VmStateOp::SetGlobal>(v, on); }
inline void VmStateSetPacking(VmState* v, uint32_t on) {
  gco::vcall<VmStateOp::SetPacking>(v, on);
}
inline void VmStateSetObjectFormat(VmState* v, uint32_t format) {
  gco::vcall<VmStateOp::SetObjectFormat>(v, format);
}
// The level's graphics-state stack (lent).
inline Stack* VmStateGxStack(VmState* v) { return gco::vcall<VmStateOp::GxStack>(v); }
// Whether the level's saved tracked list holds the object.
inline uint32_t VmStateIsTracked(VmState* v, Generic* object) {
  return gco::vcall<VmStateOp::IsTracked>(v, object);
}

// The top save level (lent), null before psminit_. The save stack is a
// plain pointer-mode Stack (psminit_ makes it), read here without the class
// call: every VM allocation asks for its mode.
inline VmState* ps_vmstate(InterpContext* context) {
  const Stack* s = context->SaveStack;
  if (!s || s->count == 0) return nullptr;
  RT_ASSERT(s->pointerMode);
  VmState* top;
  std::memcpy(&top, s->storage + size_t{s->count - 1} * sizeof top, sizeof top);
  return top;
}
// The save level `level` (0 = bottom), or null.
VmState* ps_vmstate_at(InterpContext* context, int32_t level);

// ----- save and restore --------------------------------------------------------------------

// Deepest save nesting; one more save raises limitcheck.
constexpr int32_t kPsMaxSaveLevel = 4096;

// save: a new local arena and save level whose graphics-state stack starts
// with a copy of the current graphics state (made current). Returns the
// new level.
int32_t pssave_(InterpContext* context);
// pssave_ and the save object for it (carrying the level's serial, so that
// psrestorobj_ refuses a save object of a level that has been restored).
void psmksave_(InterpContext* context, PsObject* out);
// restore to `level` (the value of the save object). Raises invalidrestore,
// changing nothing, when the level is not live (below 1 or above the
// current level) or when an object that the restore would free is still
// reachable from a stack: a newer save object on the operand stack; a local
// array, dictionary or string made at `level` or later on the operand or
// execution stack (except a running procedure that has handed out its last
// element); such a dictionary on the dictionary stack; a file on any stack
// whose stream is tracked at `level` or later.
void psrestor_(InterpContext* context, int32_t level);
// restore with a save object: invalidrestore also when the object's level
// has been restored and re-created since.
void psrestorobj_(InterpContext* context, const PsObject* save);
// Redefines systemdict's FontDirectory as GlobalFontDirectory (global mode)
// or LocalFontDirectory (local mode) when systemdict holds both names with
// non-void values; the store skips the local-into-global check.
void psresetfontdir_(InterpContext* context);
