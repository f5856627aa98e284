// Virtual memory: arenas, blocks, cells, baggage, tracked objects and the
// start and end of VM.
#include "interp/psvm.h"

#include <cstddef>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VM_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define VM_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define VM_POISON(p, n) ((void)(p), (void)(n))
#define VM_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

#include "runtime/gco_blocks.h"
#include "runtime/gco_props.h"
#include "runtime/gco_valmap.h"
#include "interp/ostack.h"
#include "interp/vmstate.h"
#include "interp/gstate.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#if __has_include("runtime/gco_options.h")
#include "runtime/gco_options.h"
#define ZMU_VM_HAVE_OPTIONS 1
#endif

// A list of tracked objects: an ownership list with an index from each
// object to a link that holds it, so that finding an object (FindLink, and
// with it psobjistracked) takes no walk of the list. Objects enter through
// psobjtrack2_, which indexes the link it makes; every link that leaves
// (released, its object dying, the list going) leaves the index in Unlink.
struct PsTrackedList {
  using Super = OwnershipList;
  OwnershipList super;
  ValMap* Objects;  // object -> a LinkToOwned of this list that holds it
  ValMap* Links;    // LinkToOwned -> its object (a leaving link no longer names it)
  ValMap* Extra;    // object -> links beyond the first that hold it (rare; made when needed)
};
GCO_DECLARE_CLASS(PsTrackedList);

namespace {

constexpr int64_t kBackPointer = sizeof(void*);
constexpr int64_t kChunkBytes = sizeof(VmRefChunk);
constexpr uint32_t kCellSize[3] = {8, 16, 24};
constexpr uint32_t kCellsPerBlock[3] = {1024, 256, 256};
// What one arena costs besides its blocks and cells: the record and the
// save level's objects that come with it.
constexpr int64_t kArenaOverhead = sizeof(VmArena) + 512;
constexpr int64_t kMinCap = int64_t{1} << 20;
constexpr int64_t kMaxCap = int64_t{1} << 40;

// Counts bytes against the VM cap; VMerror (nothing counted) past it.
void Charge(InterpContext* context, VmArena* arena, int64_t bytes) {
  if (bytes > context->core.VmCap - context->core.VmBytes) PS_THROW(kPse_VMerror);
  context->core.VmBytes += bytes;
  arena->CapBytes += bytes;
}

void Credit(InterpContext* context, VmArena* arena, int64_t bytes) {
  context->core.VmBytes -= bytes;
  arena->CapBytes -= bytes;
}

VmRefChunk* ChunkOf(VmRef* ref) {
  const uint32_t index = (ref->Info >> 24) & 0x7F;
  VmRef* first = ref - index;
  return reinterpret_cast<VmRefChunk*>(reinterpret_cast<char*>(first) -
                                       offsetof(VmRefChunk, Refs));
}

// A reference record of the arena: from its free list, else the next slot
// of the newest chunk (a new chunk when the slot index wraps to 0). The
// chunk bytes were charged by the caller (NeedsChunk).
VmRef* TakeRef(VmArena* arena) {
  if (VmRef* ref = arena->FreeRefs) {
    arena->FreeRefs = static_cast<VmRef*>(ref->Ptr);
    ref->Ptr = nullptr;
    return ref;
  }
  const int32_t index = arena->RefCount & (kVmRefsPerChunk - 1);
  if (index == 0) {
    // Not cleared: a record is filled when it is handed out, and only the
    // records handed out so far are ever looked at (ForEachLiveRef).
    auto* chunk = static_cast<VmRefChunk*>(rt_alloc(kChunkBytes));
    chunk->Arena = arena;
    chunk->Next = arena->Chunks;
    arena->Chunks = chunk;
  }
  ++arena->RefCount;
  VmRef* ref = &arena->Chunks->Refs[index];
  ref->Info = static_cast<uint32_t>(index) << 24;
  return ref;
}

bool NeedsChunk(const VmArena* arena) {
  static_assert((kVmRefsPerChunk & (kVmRefsPerChunk - 1)) == 0);
  return !arena->FreeRefs && (arena->RefCount & (kVmRefsPerChunk - 1)) == 0;
}

// Calls fn(ref) for every live record of the arena, newest chunk first and
// within a chunk from the highest used index down.
template <class F>
void ForEachLiveRef(VmArena* arena, F&& fn) {
  bool newest = true;
  for (VmRefChunk* chunk = arena->Chunks; chunk; chunk = chunk->Next) {
    int32_t used = kVmRefsPerChunk;
    if (newest) {
      used = arena->RefCount & (kVmRefsPerChunk - 1);
      if (used == 0) used = kVmRefsPerChunk;
      newest = false;
    }
    for (int32_t i = used - 1; i >= 0; --i) {
      VmRef* ref = &chunk->Refs[i];
      if (ref->Size != 0) fn(ref);
    }
  }
}

// ----- small blocks ----------------------------------------------------------------
//
// Blocks of up to 128 bytes (back-pointer included) are cut from slabs of
// their arena (the first 4 KB, each next one twice the size of the one
// before up to a large page) instead of coming one by one from the
// allocator: the scanner's strings, dictionary entries, matrices and other
// small arrays are mostly such blocks. A released one goes to its size's
// list for the next block of that size; the slabs go with the arena. Under
// the address sanitizer every byte of a slab that no live block asked for is
// poisoned, so reads past a block's end and uses after its release are still
// caught.
//
// A small block has no reference record until something asks for one
// (psvmref, a baggage): its back-pointer word holds instead its arena's
// address, its size and a tag bit (a record's address is even).

constexpr int64_t kSmallMax = 128;
constexpr int kSmallClasses = 8;  // 16, 32, ..., 128 bytes
constexpr int64_t kFirstSlabBytes = 4096;
// Slabs grow to a large page: an arena that fills that much fills more.
constexpr int64_t kMaxSlabBytes = kRtLargePage;
// The link to the next (older) slab and the slab's size.
constexpr int64_t kSlabHeader = 16;
constexpr uint32_t kVmRefSmall = 1;  // Info bit: a small block; bits 1-3 its size class
constexpr uint32_t kVmRefClassMask = 7;

constexpr int SmallClass(int64_t bytes) { return static_cast<int>((bytes - 1) >> 4); }
constexpr int64_t SmallSize(int k) { return int64_t{k + 1} << 4; }
static_assert(SmallClass(kSmallMax) == kSmallClasses - 1);
static_assert(kSmallClasses == sizeof(VmArena::SmallFree) / sizeof(void*));
static_assert(SmallClass(kSmallMax) <= static_cast<int>(kVmRefClassMask));

// The back-pointer word of a small block without a record.
constexpr uintptr_t kSlabTag = 1;
constexpr int kSizeShift = 48;  // user-space addresses use the low 47 bits
constexpr uintptr_t kArenaMask = ((uintptr_t{1} << kSizeShift) - 1) & ~kSlabTag;
// Set for a node block (psnodealloc): its leading node is left out of the
// reported figure.
constexpr uintptr_t kNodeFlag = uintptr_t{1} << 56;
constexpr int64_t kNodeBytes = 16;
// Set for a padded block (psallocpadded): its slab block is kPadBytes
// shorter than the bytes it counts.
constexpr uintptr_t kPadFlag = uintptr_t{1} << 57;
constexpr int64_t kPadBytes = 8;
// What a live arena record holds in its Tag, which a word naming it must find.
constexpr uint64_t kArenaTag = 0x564D4172656E6121u;

inline bool IsSlabWord(uintptr_t word) { return (word & kSlabTag) != 0; }
inline uintptr_t SlabWord(const VmArena* arena, int64_t bytes) {
  return reinterpret_cast<uintptr_t>(arena) | static_cast<uintptr_t>(bytes) << kSizeShift |
         kSlabTag;
}
inline VmArena* WordArena(uintptr_t word) { return reinterpret_cast<VmArena*>(word & kArenaMask); }
inline int64_t SlabBlockBytes(uintptr_t word) {
  return static_cast<int64_t>((word >> kSizeShift) & 0xFF);
}
// The bytes of the block that the reported figure counts.
inline int64_t SlabReported(uintptr_t word) {
  return SlabBlockBytes(word) - ((word & kNodeFlag) ? kNodeBytes : 0);
}
// The bytes the block takes in its slab.
inline int64_t SlabStored(uintptr_t word) {
  return SlabBlockBytes(word) - ((word & kPadFlag) ? kPadBytes : 0);
}
inline int64_t SlabBytes(const void* slab) {
  int64_t bytes;
  std::memcpy(&bytes, static_cast<const char*>(slab) + sizeof(void*), sizeof bytes);
  return bytes;
}

inline uintptr_t BackWord(const void* base) {
  uintptr_t word;
  std::memcpy(&word, base, sizeof word);
  return word;
}

// Starts the arena's next slab (twice the size of the one before, up to
// kMaxSlabBytes); what was left of the one before stays unused.
[[gnu::noinline]] void NewSlab(VmArena* arena) {
  const int64_t previous = arena->Slabs ? SlabBytes(arena->Slabs) : 0;
  const int64_t slabBytes =
      previous == 0 ? kFirstSlabBytes : (previous < kMaxSlabBytes ? previous * 2 : previous);
  auto* fresh =
      static_cast<char*>(slabBytes >= kRtLargePage ? rt_allocpages(slabBytes) : rt_alloc(slabBytes));
  std::memcpy(fresh, &arena->Slabs, sizeof(void*));
  std::memcpy(fresh + sizeof(void*), &slabBytes, sizeof slabBytes);
  arena->Slabs = fresh;
  arena->SlabNext = fresh + kSlabHeader;
  arena->SlabEnd = fresh + slabBytes;
  VM_POISON(arena->SlabNext, slabBytes - kSlabHeader);
}

// A small block (base, back-pointer word written, with `flags`) of class k
// for `bytes` (the padding of a padded block is not there to be used).
inline void* TakeSmall(VmArena* arena, int64_t bytes, int k, uintptr_t flags = 0) {
  char* block = static_cast<char*>(arena->SmallFree[k]);
  if (block) {
    VM_UNPOISON(block, sizeof(void*));
    std::memcpy(&arena->SmallFree[k], block, sizeof(void*));
  } else {
    const int64_t size = SmallSize(k);
    if (arena->SlabEnd - arena->SlabNext < size) NewSlab(arena);
    block = arena->SlabNext;
    arena->SlabNext += size;
  }
  VM_UNPOISON(block, (flags & kPadFlag) ? bytes - kPadBytes : bytes);
  const uintptr_t word = SlabWord(arena, bytes) | flags;
  std::memcpy(block, &word, sizeof word);
  return block;
}

// Releases a small block to its size's list.
void PutSmall(VmArena* arena, char* block, int k) {
  VM_POISON(block, SmallSize(k));
  VM_UNPOISON(block, sizeof(void*));
  std::memcpy(block, &arena->SmallFree[k], sizeof(void*));
  VM_POISON(block, SmallSize(k));
  arena->SmallFree[k] = block;
}

// Reverses a list of memory blocks linked through their first word.
void* Reversed(void* head) {
  void* reversed = nullptr;
  while (head) {
    void* next;
    std::memcpy(&next, head, sizeof next);
    std::memcpy(head, &reversed, sizeof reversed);
    reversed = head;
    head = next;
  }
  return reversed;
}

// Frees a list of memory blocks linked through their first word, oldest
// (the list's end) first: blocks made one after the other lie in that order
// in the heap, and freeing the newest, topmost one first would have the
// heap trimmed again at every step.
void FreeOldestFirst(void*& head) {
  for (void* b = Reversed(head); b;) {
    void* next;
    std::memcpy(&next, b, sizeof next);
    rt_free(b);
    b = next;
  }
  head = nullptr;
}

void FreeSlabs(VmArena* arena) {
  for (void* slab = arena->Slabs; slab;) {
    VM_UNPOISON(slab, SlabBytes(slab));
    slab = *static_cast<void**>(slab);
  }
  FreeOldestFirst(arena->Slabs);
}

// Frees one arena: blocks, chunks, pools and the record, each kind oldest
// first (see FreeOldestFirst). Baggage has been discarded already.
void FreeArena(InterpContext* context, VmArena* arena) {
  const int32_t newestUsed = ((arena->RefCount - 1) & (kVmRefsPerChunk - 1)) + 1;
  VmRefChunk* oldest = nullptr;
  for (VmRefChunk* chunk = arena->Chunks; chunk;) {
    VmRefChunk* next = chunk->Next;
    chunk->Next = oldest;
    oldest = chunk;
    chunk = next;
  }
  arena->Chunks = nullptr;
  for (VmRefChunk* chunk = oldest; chunk;) {
    const int32_t used = chunk->Next ? kVmRefsPerChunk : newestUsed;
    for (int32_t i = 0; i < used; ++i) {
      VmRef* ref = &chunk->Refs[i];
      if (ref->Size != 0 && !(ref->Info & kVmRefSmall)) rt_free(ref->Ptr);
      ref->Size = 0;
    }
    VmRefChunk* next = chunk->Next;
    rt_free(chunk);
    chunk = next;
  }
  FreeSlabs(arena);
  for (void*& block : arena->Cells) FreeOldestFirst(block);
  context->core.VmBytes -= arena->CapBytes;
  arena->Tag = 0;
  rt_free(arena);
}

// Frees the chain from `arena` upward. Every baggage of the chain goes
// first, while all of the chain's blocks still exist, so that an attached
// object may look at VM while it is destroyed.
void FreeChain(InterpContext* context, VmArena* arena) {
  if (!arena) return;
  if (arena->Parent) arena->Parent->Child = nullptr;
  std::vector<Generic*> baggage;
  for (VmArena* a = arena; a; a = a->Child) {
    ForEachLiveRef(a, [&](VmRef* ref) {
      if (ref->Baggage) baggage.push_back(ref->Baggage);
      ref->Baggage = nullptr;
    });
  }
  for (Generic* g : baggage) GCO_Discard(g);
  for (VmArena* a = arena; a;) {
    VmArena* next = a->Child;
    FreeArena(context, a);
    a = next;
  }
}

// Cells are never given back one by one: each size cuts them from its
// newest block, and a new block (its cells charged whole) is made when that
// one is used up.
constexpr int64_t kCellHeader = 16;  // the link to the next block, padded

void* NewCellBlock(InterpContext* context, VmArena* arena, int k) {
  const int64_t cells = int64_t{kCellSize[k]} * kCellsPerBlock[k];
  Charge(context, arena, cells);
  auto* block = static_cast<char*>(rt_alloc(kCellHeader + cells));
  *reinterpret_cast<void**>(block) = arena->Cells[k];
  arena->Cells[k] = block;
  arena->CellNext[k] = block + kCellHeader + kCellSize[k];
  arena->CellEnd[k] = block + kCellHeader + cells;
  return block + kCellHeader;
}

inline void* TakeCell(InterpContext* context, VmArena* arena, int k) {
  char* cell = arena->CellNext[k];
  if (cell == arena->CellEnd[k]) return NewCellBlock(context, arena, k);
  arena->CellNext[k] = cell + kCellSize[k];
  return cell;
}

void* CellIn(InterpContext* context, VmArena* arena, int64_t n, const char* file, int32_t line) {
  if (n < 0) PS_THROW(kPse_limitcheck);
  if (n <= 8) return TakeCell(context, arena, 0);
  if (n <= 16) return TakeCell(context, arena, 1);
  if (n <= 24) return TakeCell(context, arena, 2);
  return psalloc_in_(context, arena, n, file, line);
}

// The arena of the allocation mode: the top save level's mode read without
// the class call, as every allocation asks for it.
inline VmArena* AllocArena(InterpContext* context) {
  const VmState* top = ps_vmstate(context);
  return top && top->globalMode ? context->GlobalArena : context->LocalArena;
}

OwnershipList*& TrackedList(InterpContext* context, int global) {
  return global ? context->GlobalTracked : context->LocalTracked;
}

bool ListHolds(OwnershipList* list, Generic* object) {
  return list && ObListFindLink(gco::Up<ObList>(list), object) != nullptr;
}

int64_t Key(const void* p) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p)); }

ObList* AsList(PsTrackedList* l) { return gco::Up<ObList>(l); }

// Indexes a link that has just entered the list.
void IndexLink(PsTrackedList* l, ObLink* d, Generic* object) {
  if (!l->Objects) return;
  ValMapPut(l->Links, Key(d), object);
  int32_t found = 0;
  ValMapFind(l->Objects, Key(object), &found);
  if (!found) {
    ValMapPut(l->Objects, Key(object), d);
    return;
  }
  if (!l->Extra) l->Extra = ValMapNew();
  const auto extra = reinterpret_cast<intptr_t>(ValMapGet(l->Extra, Key(object)));
  ValMapPut(l->Extra, Key(object), reinterpret_cast<void*>(extra + 1));
}

// Takes a leaving link out of the index. When it was the indexed link of
// an object that other links hold too, one of those is indexed instead
// (the only case that looks at the other links).
void ForgetLink(PsTrackedList* l, ObLink* d) {
  if (!l->Objects) return;
  int32_t found = 0;
  auto* object = static_cast<Generic*>(ValMapFind(l->Links, Key(d), &found));
  if (!found) return;
  ValMapRemove(l->Links, Key(d));
  const intptr_t extra =
      l->Extra ? reinterpret_cast<intptr_t>(ValMapGet(l->Extra, Key(object))) : 0;
  if (extra > 0) {
    if (extra == 1)
      ValMapRemove(l->Extra, Key(object));
    else
      ValMapPut(l->Extra, Key(object), reinterpret_cast<void*>(extra - 1));
  }
  if (ValMapGet(l->Objects, Key(object)) != d) return;
  if (extra == 0) {
    ValMapRemove(l->Objects, Key(object));
    return;
  }
  for (ObLink* other = AsList(l)->Head; other; other = other->next) {
    if (other == d) continue;
    if (ValMapGet(l->Links, Key(other)) == object) {
      ValMapPut(l->Objects, Key(object), other);
      return;
    }
  }
  ValMapRemove(l->Objects, Key(object));
}

ObLink* PsTrackedList_FindLink(PsTrackedList* l, Generic* object) {
  // While the list is destroyed (the index goes first) the links are walked.
  if (!l->Objects) return gco::supercall<ObListOp::FindLink>(gOwnershipList, l, object);
  return static_cast<ObLink*>(ValMapGet(l->Objects, Key(object)));
}

void PsTrackedList_Unlink(PsTrackedList* l, ObLink* link) {
  ForgetLink(l, link);
  gco::supercall<ObListOp::Unlink>(gOwnershipList, l, link);
}

void PsTrackedList_Destroy(PsTrackedList* l) {
  GCO_DisPtr(&l->Objects);
  GCO_DisPtr(&l->Links);
  GCO_DisPtr(&l->Extra);
  gco::supercall<GenericOp::Destroy>(gOwnershipList, l);
}

OwnershipList* NewTrackedList() {
  auto* list = reinterpret_cast<PsTrackedList*>(gco::ccall<ObListCls::New>(PsTrackedListBind()));
  list->Objects = ValMapNew();
  list->Links = ValMapNew();
  return gco::Up<OwnershipList>(list);
}

// A block of n bytes in the arena that is not a small one (n < 0 raises
// limitcheck): one allocation of its own, with its record.
[[gnu::noinline]] void* AllocLarge(InterpContext* context, VmArena* arena, int64_t n,
                                   const char* file, int32_t line) {
  if (n < 0) PS_THROW(kPse_limitcheck);
  RT_ASSERT(arena);
  if (n > context->core.VmCap) PS_THROW(kPse_VMerror);
  const int64_t bytes = n + kBackPointer;
  Charge(context, arena, bytes + (NeedsChunk(arena) ? kChunkBytes : 0));
  VmRef* ref = TakeRef(arena);
  void* base = rt_alloc_(bytes, file, line);
  *static_cast<VmRef**>(base) = ref;
  ref->Ptr = base;
  ref->Size = bytes;
  ref->Info = (ref->Info & 0x7F000000u) | (arena->Global ? kVmRefGlobal : 0);
  ref->Baggage = nullptr;
  arena->Used += bytes;
  return static_cast<char*>(base) + kBackPointer;
}

// Cuts a small block of `bytes` (back-pointer included, all of them charged)
// from the arena, taking `stored` bytes of its slab and adding `reported`
// to the arena's reported figure; `flags` go into its back-pointer word.
// Answers the caller's address.
[[gnu::always_inline]] inline void* CutSmall(InterpContext* context, VmArena* arena, int64_t bytes,
                                             int64_t stored, int64_t reported, uintptr_t flags) {
  Charge(context, arena, bytes);
  char* base = static_cast<char*>(TakeSmall(arena, bytes, SmallClass(stored), flags));
  arena->Used += reported;
  return base + kBackPointer;
}

// A block of n bytes in the arena (see psalloc_in_): a small one is cut
// right here, any other is made by AllocLarge.
inline void* AllocIn(InterpContext* context, VmArena* arena, int64_t n, const char* file,
                     int32_t line) {
  // One unsigned comparison: a negative n goes the long way too.
  if (static_cast<uint64_t>(n) > static_cast<uint64_t>(kSmallMax - kBackPointer))
    return AllocLarge(context, arena, n, file, line);
  RT_ASSERT(arena);
  const int64_t bytes = n + kBackPointer;
  return CutSmall(context, arena, bytes, bytes, bytes, 0);
}

// Gives a small block without a record one (charged past the cap if need
// be: the block is there already). Answers the record.
VmRef* GiveRef(void* base, uintptr_t word) {
  VmArena* arena = WordArena(word);
  const int64_t bytes = SlabBlockBytes(word);
  RT_ASSERT(!(word & kNodeFlag));  // a node block never has a record
  if (NeedsChunk(arena)) {
    arena->Context->core.VmBytes += kChunkBytes;
    arena->CapBytes += kChunkBytes;
  }
  VmRef* ref = TakeRef(arena);
  ref->Ptr = base;
  ref->Size = bytes;
  ref->Info = (ref->Info & 0x7F000000u) | (arena->Global ? kVmRefGlobal : 0) | kVmRefSmall |
              static_cast<uint32_t>(SmallClass(SlabStored(word))) << 1;
  ref->Baggage = nullptr;
  *static_cast<VmRef**>(base) = ref;
  return ref;
}

// The back-pointer word of a VM block, checked: a small block's names a
// live arena, any other's a record pointing back at it.
uintptr_t CheckedWord(const void* block) {
  const void* pnt = block ? static_cast<const char*>(block) - kBackPointer : nullptr;
  RT_ASSERT(pnt);
  const uintptr_t word = BackWord(pnt);
  if (IsSlabWord(word)) {
    RT_ASSERT(WordArena(word)->Tag == kArenaTag);
    return word;
  }
  const auto* ref = reinterpret_cast<const VmRef*>(word);
  RT_ASSERT(ref && ref->Ptr == pnt);
  return word;
}

}  // namespace

GCO_CLASS(PsTrackedList, {
    .instance = {gco::slot<GenericOp::Destroy, PsTrackedList_Destroy>(),  // the index first
                 gco::slot<ObListOp::FindLink, PsTrackedList_FindLink>(),  // from the index
                 gco::slot<ObListOp::Unlink, PsTrackedList_Unlink>()},  // leaves the index
    .klass = {},
})

// ----- blocks -----------------------------------------------------------------------

VmRef* psvmref(const void* block) {
  const uintptr_t word = CheckedWord(block);
  if (IsSlabWord(word)) {
    // VM owns the block: making its record changes no byte the caller sees.
    return GiveRef(const_cast<char*>(static_cast<const char*>(block)) - kBackPointer, word);
  }
  return reinterpret_cast<VmRef*>(word);
}

VmArena* psvmarena(const void* block) {
  const uintptr_t word = CheckedWord(block);
  if (IsSlabWord(word)) return WordArena(word);
  return ChunkOf(reinterpret_cast<VmRef*>(word))->Arena;
}

void* psalloc_in_(InterpContext* context, VmArena* arena, int64_t n, const char* file,
                  int32_t line) {
  return AllocIn(context, arena, n, file, line);
}

void* psalloc_(InterpContext* context, int64_t n, const char* file, int32_t line) {
  return AllocIn(context, AllocArena(context), n, file, line);
}

void* psallocpadded(InterpContext* context, int64_t n) {
  if (n < 0) PS_THROW(kPse_limitcheck);
  VmArena* arena = AllocArena(context);
  const int64_t counted = n + kPadBytes;
  // A block that is not a small one is as long as it counts.
  if (static_cast<uint64_t>(counted) > static_cast<uint64_t>(kSmallMax - kBackPointer))
    return AllocLarge(context, arena, counted, __FILE__, __LINE__);
  const int64_t bytes = counted + kBackPointer;
  return CutSmall(context, arena, bytes, bytes - kPadBytes, bytes, kPadFlag);
}

void* psnodealloc(InterpContext* context, int64_t n) {
  RT_ASSERT(n >= 0 && n + kNodeBytes + kBackPointer <= kSmallMax);
  VmArena* arena = AllocArena(context);
  const int64_t bytes = kNodeBytes + n + kBackPointer;
  return CutSmall(context, arena, bytes, bytes, bytes - kNodeBytes, kNodeFlag);
}

void* psdictalloc(InterpContext* context, int64_t n) {
  return CellIn(context, AllocArena(context), n, __FILE__, __LINE__);
}

void* pschgalloc(InterpContext* context, int64_t n) {
  return CellIn(context, context->LocalArena, n, __FILE__, __LINE__);
}

void psfree(InterpContext* context, void* block) {
  if (!block) return;
  const uintptr_t word = CheckedWord(block);
  if (IsSlabWord(word)) {
    VmArena* arena = WordArena(word);
    const int64_t bytes = SlabBlockBytes(word);
    arena->Used -= SlabReported(word);
    Credit(context, arena, bytes);
    PutSmall(arena, static_cast<char*>(block) - kBackPointer, SmallClass(SlabStored(word)));
    return;
  }
  auto* ref = reinterpret_cast<VmRef*>(word);
  VmArena* arena = ChunkOf(ref)->Arena;
  Generic* baggage = ref->Baggage;
  ref->Baggage = nullptr;
  arena->Used -= ref->Size;
  Credit(context, arena, ref->Size);
  void* base = ref->Ptr;
  const uint32_t info = ref->Info;
  ref->Size = 0;
  ref->Ptr = arena->FreeRefs;
  arena->FreeRefs = ref;
  if (info & kVmRefSmall)
    PutSmall(arena, static_cast<char*>(base), static_cast<int>((info >> 1) & kVmRefClassMask));
  else
    rt_free(base);
  GCO_Discard(baggage);
}

void pssetbaggage(InterpContext*, void* block, Generic* object) {
  VmRef* ref = psvmref(block);
  Generic* old = ref->Baggage;
  ref->Baggage = object;
  // The block holds exactly one use: the caller's, handed over.
  GCO_Discard(old);
}

Generic* psgetbaggage(InterpContext*, void* block) {
  const uintptr_t word = CheckedWord(block);
  return IsSlabWord(word) ? nullptr : reinterpret_cast<VmRef*>(word)->Baggage;
}

// ----- global and local ------------------------------------------------------------------

namespace {

// The VM block behind a string or array, or null for other objects and for
// objects without storage.
const void* StorageBlock(const PsObject* object) {
  switch (object->type) {
    case kPsString:
      return object->value.str;
    case kPsArray:
    case kPsSeqArray:
      return object->value.array ? psa_block(object) : nullptr;
    default:
      return nullptr;
  }
}

}  // namespace

int psisglob_(InterpContext*, const PsObject* object) {
  if (object->type == kPsDict) {
    const PsDict* pnt = object->value.dict;
    return pnt ? pnt->global != 0 : 1;
  }
  const void* pnt = StorageBlock(object);
  if (!pnt) return 1;
  return psvmarena(pnt)->Global != 0;
}

int32_t psobjlevel_(InterpContext*, const PsObject* object) {
  if (object->type == kPsDict) {
    const PsDict* d = object->value.dict;
    return d && !d->global ? d->level : 0;
  }
  const void* block = StorageBlock(object);
  if (!block) return 0;
  VmArena* arena = psvmarena(block);
  return arena->Global ? 0 : arena->Level;
}

VmArena* psallocarena(InterpContext* context) { return AllocArena(context); }

int psisglobalmode(InterpContext* context) {
  VmState* top = ps_vmstate(context);
  return top && top->globalMode ? 1 : 0;
}

// ----- status and limits ----------------------------------------------------------------

void ps_vmstatus(InterpContext* context, int32_t* used, int32_t* limit) {
  VmArena* arena = psallocarena(context);
  if (arena->Used + 1000000 >= arena->Limit)
    arena->Limit = (arena->Used / 1000000) * 1000000 + 2000000;
  auto clamp = [](int64_t v) { return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v); };
  if (used) *used = clamp(arena->Used);
  if (limit) *limit = clamp(arena->Limit);
}

int64_t ps_vmsetcap(InterpContext* context, int64_t bytes) {
  const int64_t previous = context->core.VmCap;
  context->core.VmCap = bytes < 0 ? 0 : bytes;
  return previous;
}

int64_t ps_vmbytes(InterpContext* context) { return context->core.VmBytes; }

bool ps_vmroom(InterpContext* context, int64_t bytes) {
  const int64_t cap = context->core.VmCap;
  return cap <= 0 || bytes <= cap - context->core.VmBytes;
}

// ----- arenas, start and end ------------------------------------------------------------

VmArena* psvmnewarena(InterpContext* context, VmArena* parent, int32_t level, uint32_t global) {
  if (kArenaOverhead > context->core.VmCap - context->core.VmBytes) PS_THROW(kPse_VMerror);
  auto* arena = static_cast<VmArena*>(rt_clalloc(sizeof(VmArena)));
  RT_ASSERT((reinterpret_cast<uintptr_t>(arena) & ~kArenaMask) == 0);  // fits a block's word
  arena->Parent = parent;
  arena->Level = level;
  arena->Global = global;
  arena->Limit = parent ? parent->Limit : kVmInitialLimit;
  arena->Used = parent ? parent->Used : 0;
  if (parent) parent->Child = arena;
  arena->CapBytes = kArenaOverhead;
  arena->Context = context;
  arena->Tag = kArenaTag;
  context->core.VmBytes += kArenaOverhead;
  return arena;
}

void psvmrelease_(InterpContext* context, VmArena* arena) {
  if (!arena) return;
  VmArena* parent = arena->Parent;
  FreeChain(context, arena);
  context->LocalArena = parent;
}

void psminit_(InterpContext* context) {
  InterpHost h = context->host;
  *context = {};
  context->host = h;

  int64_t capMB = kPsDefaultVmCapMB;
#ifdef ZMU_VM_HAVE_OPTIONS
  capMB = ini_GetInt("ZMUMaxVMMB", kPsDefaultVmCapMB);
#endif
  int64_t cap = capMB * (int64_t{1} << 20);
  if (cap < kMinCap) cap = kMinCap;
  if (cap > kMaxCap) cap = kMaxCap;
  context->core.VmCap = cap;

  OSTACK_New(&context->OperandStack, 1024, 65536, Pse_Code(kPse_stackoverflow));
  OSTACK_New(&context->DictStack, 128, 2048, Pse_Code(kPse_dictstackoverflow));
  context->SaveStack = StackNew(0, Stack_DiscardRelease);
  StackPushPtr(context->SaveStack, VmStateNew(nullptr, context));
  context->GlobalArena = psvmnewarena(context, nullptr, 0, 1);
  context->LocalArena = context->BaseLocalArena = psvmnewarena(context, nullptr, 0, 0);
}

void psmfin_(InterpContext* context) {
  // Class-system objects go while the VM they may look at still exists.
  GCO_DisPtr(&context->LocalTracked);
  GCO_DisPtr(&context->SaveStack);
  context->GState = nullptr;
  psobjpurge_(context);
  FreeChain(context, context->BaseLocalArena);
  FreeChain(context, context->GlobalArena);
  context->LocalArena = context->BaseLocalArena = context->GlobalArena = nullptr;
  OSTACK_Delete(&context->OperandStack);
  OSTACK_Delete(&context->DictStack);
}

// ----- tracked objects ---------------------------------------------------------------------

void psobjtrack2_(InterpContext* context, Generic* object, int global) {
  if (!object) return;
  OwnershipList*& list = TrackedList(context, global);
  if (!list) list = NewTrackedList();
  // OwnershipList.Own takes over the caller's use only for an object's first
  // owner; for a further owner it adds a use, which the caller's replaces.
  ListOfOwners* owners = PropsFind<ListOfOwners>(object);
  const bool owned = owners && owners->super.count > 0;
  ObLink* link = OwnershipListOwn(gco::AsGeneric(list), object);
  if (PsTrackedList* tracked = SafeCast<PsTrackedList>(gco::AsGeneric(list)))
    IndexLink(tracked, link, object);
  if (owned) GCO_Discard(object);
}

void psobjtrack_(InterpContext* context, Generic* object) {
  psobjtrack2_(context, object, psisglobalmode(context));
}

int psobjistracked(InterpContext* context, Generic* object) {
  if (!object) return 0;
  if (ListHolds(context->GlobalTracked, object) || ListHolds(context->LocalTracked, object))
    return 1;
  Stack* saves = context->SaveStack;
  if (!saves) return 0;
  for (uint32_t i = 0, n = StackCount(saves); i < n; ++i)
    if (VmStateIsTracked(StackIndexPtr<VmState>(saves, static_cast<int32_t>(i)), object)) return 1;
  return 0;
}

int psobjtrackedsince(InterpContext* context, Generic* object, int32_t level) {
  if (!object) return 0;
  const int32_t current = pssavedepth(context);
  if (level > current) return 0;
  if (ListHolds(context->LocalTracked, object)) return 1;
  // Level k's saved list holds what was tracked at level k - 1.
  for (int32_t k = current; k > level; --k) {
    VmState* v = ps_vmstate_at(context, k);
    if (v && ListHolds(v->savedTracked, object)) return 1;
  }
  return 0;
}

// The graphics-state level (tracked like a file) that a gstate object's
// record belongs to: a restore that would free it while the object is still
// reachable is an invalidrestore.
static Generic* GStateLevel(const PsObject* object) {
  if (!object->value.gstate) return nullptr;
  return reinterpret_cast<Generic*>(reinterpret_cast<uint8_t*>(object->value.gstate) -
                                    offsetof(GxState, record));
}

int psobjfreedby_(InterpContext* context, const PsObject* object, int32_t level) {
  switch (object->type) {
    case kPsString:
    case kPsArray:
    case kPsSeqArray:
    case kPsDict:
      return psobjlevel_(context, object) >= level;
    case kPsFile:
      return psobjtrackedsince(context, reinterpret_cast<Generic*>(object->value.file), level);
    case kPsGState:
      return psobjtrackedsince(context, GStateLevel(object), level);
    case kPsSave:
      return object->value.i > level;
    default:
      return 0;
  }
}

void psscrubstack_(InterpContext* context, OSTACK* stack, int32_t level) {
  for (PsObject* o = stack->top; o < stack->end; ++o)
    if (psobjfreedby_(context, o, level)) ps_null(o);
}

int psobjdangles_(InterpContext* context, const PsObject* object) {
  if (object->type == kPsFile)
    return psobjtrackedsince(context, reinterpret_cast<Generic*>(object->value.file), 1);
  if (object->type == kPsGState) return psobjtrackedsince(context, GStateLevel(object), 1);
  return ps_is_composite(object->type) && !psisglob_(context, object) &&
         psobjlevel_(context, object) > 0;
}

void psobjpurge_(InterpContext* context) { GCO_DisPtr(&context->GlobalTracked); }
