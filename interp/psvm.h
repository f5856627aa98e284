// Virtual memory: the storage of strings, arrays and dictionaries.
//
// There is one global arena, whose contents live until the interpreter
// ends, and one local arena per save level; restore frees a level's arena
// wholesale. Every VM block is a back-pointer word, then the caller's bytes
// (callers receive the address after the back-pointer). A block of more
// than 128 bytes is one allocation of the runtime allocator, and its word
// points to its VmRef: the reference record knows the block's size, whether
// it is global, and an optional class-system object (its baggage) that dies
// with the block. Smaller blocks are cut from slabs of their arena and get a
// record only when one is asked for (psvmref, a baggage). Small fixed-size
// cells (8, 16 and 24 bytes) come from per-arena pools, have no reference
// record and go only with their arena.
//
// The VM is bounded: every block, cell and reference chunk counts against a
// cap (the option "ZMUMaxVMMB", megabytes, default kPsDefaultVmCapMB); an
// allocation past it raises VMerror. The figures `vmstatus` reports are
// kept apart from the cap, as the language defines them.
#pragma once

#include <cstdint>

#include "runtime/gco.h"
#include "interp/interp.h"
#include "interp/vmstate.h"

struct VmArena;

// The reference record of one VM block.
struct VmRef {
  void* Ptr;          // the block's back-pointer word; the free-list link once released
  uint32_t Info;      // bits 24-30: index in its chunk; bit 31: global
  uint32_t spare;
  int64_t Size;       // block bytes including the back-pointer; 0 once released
  Generic* Baggage;   // owned, or null
};
static_assert(sizeof(VmRef) == 32);

constexpr int kVmRefsPerChunk = 128;
constexpr uint32_t kVmRefGlobal = 0x80000000u;

struct VmRefChunk {
  VmArena* Arena;
  VmRefChunk* Next;   // the next older chunk
  VmRef Refs[kVmRefsPerChunk];
};

struct VmArena {
  VmArena* Parent;     // the arena of the save level below (local), else null
  VmArena* Child;      // the arena of the save level above, null for the newest
  int64_t Limit;       // the maximum vmstatus reports (10,000,000 for a new chain)
  int64_t Used;        // bytes in use as vmstatus reports them
  int32_t RefCount;    // reference records handed out so far (slot index source)
  int32_t Level;       // save level the arena belongs to (0 for base and global)
  VmRefChunk* Chunks;  // newest first
  VmRef* FreeRefs;     // released records, linked through Ptr
  // Cells of 8 (1,024 a block), 16 and 24 bytes (256 a block): each size
  // cuts its cells from the unused rest of its newest block; the blocks are
  // linked through their first word (Cells) and go with the arena.
  void* Cells[3];
  char* CellNext[3];
  char* CellEnd[3];
  int64_t CapBytes;    // bytes this arena counts against the VM cap
  uint32_t Global;     // 1 for the global arena
  InterpContext* Context;  // the interpreter the arena belongs to
  uint64_t Tag;            // a fixed mark while the record is live (checks back-pointers)
  // Small blocks (back-pointer included, up to 128 bytes) come from slabs
  // of the arena, eight sizes of 16 to 128 bytes, each with its list of
  // released blocks; they go with the arena's slabs.
  void* SmallFree[8];  // released small blocks of each size, linked through their first word
  void* Slabs;         // the arena's slabs, newest first, linked through their first word
  char* SlabNext;      // the unused rest of the newest slab
  char* SlabEnd;
};

constexpr int64_t kVmInitialLimit = 10000000;
constexpr int32_t kPsDefaultVmCapMB = 256;

// ----- allocation -------------------------------------------------------------------

// A VM block of n bytes in the arena of the allocation mode (global when
// the top save level is in global mode, else the current local arena).
// n < 0 raises limitcheck; past the VM cap raises VMerror.
void* psalloc_(InterpContext* context, int64_t n, const char* file, int32_t line);
#define psalloc(context, n) psalloc_((context), (n), __FILE__, __LINE__)
// The same in a given arena.
void* psalloc_in_(InterpContext* context, VmArena* arena, int64_t n, const char* file,
                  int32_t line);
// A block of n bytes in the arena of the allocation mode that counts as
// one of n + 8 (against the VM cap and in the reported figures, also when
// freed): a string record and its characters in one block count as the two
// blocks, each with its back-pointer, that they would otherwise take. Raises
// as psalloc_.
void* psallocpadded(InterpContext* context, int64_t n);
// A cell of the allocation mode's arena: n <= 8 from the 8-byte pool, up to
// 16 the 16-byte pool, up to 24 the 24-byte pool; larger through psalloc_.
// Cells are not cleared.
void* psdictalloc(InterpContext* context, int64_t n);
// A block for a table node and the entry it holds: 16 + n bytes (n up to
// 40) in the arena of the allocation mode, the node first. The node counts
// only against the VM cap, as a cell does: the reported figure counts the
// block as one of n bytes. psfree takes the whole block back; such a block
// never has a reference record (psvmref asserts). Past the VM cap: VMerror.
void* psnodealloc(InterpContext* context, int64_t n);
// Storage for a change-log record, always in the current local arena (the
// record lives exactly as long as the level that logs it): a 24-byte cell up
// to 24 bytes, else a block.
void* pschgalloc(InterpContext* context, int64_t n);
// Frees a VM block (null does nothing): its baggage is discarded, its
// record goes to its arena's free list. A pointer that is no VM block is an
// internal failure ("assert: ref->Ptr == pnt").
void psfree(InterpContext* context, void* block);
// Attaches a class-system object to a block, taking over the caller's use;
// a previous, different baggage is discarded (re-setting the same object
// drops the extra use).
void pssetbaggage(InterpContext* context, void* block, Generic* object);
// The block's baggage (lent), or null.
Generic* psgetbaggage(InterpContext* context, void* block);
// The reference record of a VM block (asserts "assert: pnt" and the
// back-pointer); a small block without one is given one.
VmRef* psvmref(const void* block);
// The arena a VM block belongs to.
VmArena* psvmarena(const void* block);

// ----- global and local ------------------------------------------------------------------

// 1 when the object's storage is global (dictionaries by their record's
// flag, strings by their store, arrays by their element block); every other
// object counts as global.
int psisglob_(InterpContext* context, const PsObject* object);
// The save level at which a composite object's storage was made (0 for
// global storage and for objects that are not composite).
int32_t psobjlevel_(InterpContext* context, const PsObject* object);
// The arena of the allocation mode.
VmArena* psallocarena(InterpContext* context);
// 1 while the allocation mode is global.
int psisglobalmode(InterpContext* context);

// ----- status and limits ----------------------------------------------------------------

// Used bytes and limit of the allocation mode's arena; when used + 1,000,000
// reaches the limit, the limit is raised to the next million above used
// plus 2,000,000 (both figures clamped to 32 bits).
void ps_vmstatus(InterpContext* context, int32_t* used, int32_t* limit);
// The current save level (the save-stack depth minus 1): the plain save
// stack's count, read without the class call.
inline int32_t pssavedepth(InterpContext* context) {
  return context->SaveStack ? static_cast<int32_t>(context->SaveStack->count) - 1 : 0;
}
// Sets the VM cap in bytes (at least 1 MB is sensible); returns the previous
// cap. For hosts and tests; psminit_ sets it from the options.
int64_t ps_vmsetcap(InterpContext* context, int64_t bytes);
// Bytes currently counted against the cap.
int64_t ps_vmbytes(InterpContext* context);
// Whether `bytes` more fit under the VM cap (always, when there is none).
bool ps_vmroom(InterpContext* context, int64_t bytes);

// ----- start and end --------------------------------------------------------------------

// Starts VM: resets every context field outside `host` (by value), creates
// the operand and dictionary stacks, the save stack with level 0, the
// global and the base local arena.
void psminit_(InterpContext* context);
// Ends VM: tracked objects and the save stack go first (while VM still
// exists), then every arena and the two object stacks.
void psmfin_(InterpContext* context);
// Frees the arena chain from `arena` upward; LocalArena becomes its parent.
void psvmrelease_(InterpContext* context, VmArena* arena);
// A new arena: a child of `parent` (same limit and used figure) or, without
// one, the start of a new chain.
VmArena* psvmnewarena(InterpContext* context, VmArena* parent, int32_t level, uint32_t global);

// ----- tracked objects ---------------------------------------------------------------------
//
// The tracked lists keep an index from each object to a link holding it:
// finding an object in a list (ObListFindLink, and the queries below) walks
// none of its links, so the cost of a query does not grow with the number
// of objects tracked.

// Adds a class-system object to GlobalTracked or LocalTracked, which takes
// over the caller's use; null is ignored.
void psobjtrack2_(InterpContext* context, Generic* object, int global);
// The same in the current allocation mode.
void psobjtrack_(InterpContext* context, Generic* object);
// 1 when the object is tracked: in either list or in a save level's saved list.
int psobjistracked(InterpContext* context, Generic* object);
// 1 when the object was tracked at save level `level` or later (so that
// restoring that level discards it).
int psobjtrackedsince(InterpContext* context, Generic* object, int32_t level);
// 1 when restoring save level `level` frees what the object refers to: a
// composite whose storage was made at that level or later, a file whose
// stream was tracked since then, a save object of a level above it.
int psobjfreedby_(InterpContext* context, const PsObject* object, int32_t level);
// Replaces by null every entry of the stack that restoring save level
// `level` would free (what a procedure left behind that lives in it).
void psscrubstack_(InterpContext* context, OSTACK* stack, int32_t level);
// 1 when the object, stored into a global container, refers to what a
// restore can free: a local composite of a save level above 0, or a file
// whose stream a restore will discard (such stores are logged, so that the
// restore takes them out again).
int psobjdangles_(InterpContext* context, const PsObject* object);
// Discards GlobalTracked (and every object it alone holds).
void psobjpurge_(InterpContext* context);
