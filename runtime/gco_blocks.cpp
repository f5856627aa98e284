// Block arrays (Blocks), item pools (FxAlloc) and the leaf-block iterator.
//
// The tree: the top block sits at height `depth`, leaf blocks at height 0. A
// pointer block at height h holds fanOut child pointers; the slot taken at
// height h is digit h - 1 of the leaf-block number written in base fanOut.
// A tree of depth d therefore holds leaf blocks 0 to fanOut^d - 1; the power
// is computed saturating, so no depth can overflow it.
//
// Blocks may come from a pool whose items are not pointer-aligned (any item
// size is allowed), so pointer slots and free-list links are read and
// written with memcpy.
#include <algorithm>
#include <cstring>

#include "runtime/gco_blocks.h"
#include "runtime/rt_error.h"
#include "runtime/rt_internal.h"

using rt_internal::LoadPtr;
using rt_internal::StorePtr;

namespace {

inline uint32_t BlockBytes(const Blocks* b) { return b->itemSize * b->itemsPerBlock; }

// base^exponent, saturating at UINT64_MAX.
uint64_t SatPow(uint64_t base, int exponent) {
  uint64_t r = 1;
  for (int i = 0; i < exponent; ++i) {
    if (r > UINT64_MAX / base) return UINT64_MAX;
    r *= base;
  }
  return r;
}

// Number of base-fanOut digits of a leaf-block number (0 for 0).
int DigitCount(uint64_t block, uint32_t fanOut) {
  int n = 0;
  for (; block; block /= fanOut) ++n;
  return n;
}

// Throws LimitCheck unless the indices first .. first + count - 1 exist.
void CheckRange(int64_t first, int64_t count) {
  RT_ASSERT(first >= 0);
  RT_ASSERT(count >= 0);
  if (count > 0 && first > INT64_MAX - (count - 1)) RT_THROW_ERR(kErr_LimitCheck);
}

void* NewBlock(Blocks* b) {
  void* block;
  if (b->pool) {
    block = FxAllocAlloc(b->pool);
    std::memset(block, 0, BlockBytes(b));
  } else {
    block = rt_clalloc(BlockBytes(b));
  }
  ++b->blockCount;
  return block;
}

void ReleaseBlock(Blocks* b, void* block) {
  if (b->pool)
    FxAllocFree(b->pool, block);
  else
    rt_free(block);
  --b->blockCount;
}

// Releases a block at height h and everything below it, children first.
void ReleaseTree(Blocks* b, void* block, int h) {
  if (h > 0) {
    for (uint32_t s = 0; s < b->fanOut; ++s)
      if (void* child = LoadPtr(block, s)) ReleaseTree(b, child, h - 1);
  }
  ReleaseBlock(b, block);
}

// The walk behind At, Peek and the iterator. Returns the address of item n,
// or null when its block is missing and create is off. With rec, the blocks
// passed and the digits taken are recorded there.
void* Locate(Blocks* b, int64_t n, bool create, BlockIter* rec) {
  const uint64_t block = static_cast<uint64_t>(n) / b->itemsPerBlock;
  const uint32_t offset = static_cast<uint32_t>(static_cast<uint64_t>(n) % b->itemsPerBlock);
  if (rec) {
    rec->offset = offset;
    rec->leaf = nullptr;
  }
  const bool fits = b->topBlock && block < SatPow(b->fanOut, b->depth);
  if (!fits) {
    if (!create) return nullptr;
    const int need = DigitCount(block, b->fanOut);
    if (!b->topBlock) {
      b->depth = need;  // the walk below creates the top block
    } else {
      while (b->depth < need) {
        void* top = NewBlock(b);
        if (LoadPtr(top, 0) != nullptr) RT_FAIL("assert: *ip==0");
        StorePtr(top, 0, b->topBlock);
        b->topBlock = top;
        ++b->depth;
      }
    }
  }
  uint32_t digit[kBlocksMaxDepth + 1];
  uint64_t rest = block;
  for (int h = 0; h < b->depth; ++h) {
    digit[h] = static_cast<uint32_t>(rest % b->fanOut);
    rest /= b->fanOut;
  }
  // Walk down from the top; `holder`/`slot` name the word that points to the
  // block at height h (the top-block field for the top).
  void* holder = nullptr;
  uint32_t slot = 0;
  void* current = b->topBlock;
  for (int h = b->depth;; --h) {
    if (!current) {
      if (!create) return nullptr;
      current = NewBlock(b);
      if (holder)
        StorePtr(holder, slot, current);
      else
        b->topBlock = current;
    }
    if (rec) rec->path[h] = current;
    if (h == 0) break;
    holder = current;
    slot = digit[h - 1];
    if (rec) rec->digit[h - 1] = slot;
    current = LoadPtr(holder, slot);
  }
  if (create && block >= b->blockSpan) b->blockSpan = block + 1;
  if (rec) {
    rec->depth = b->depth;
    rec->leaf = current;
  }
  return static_cast<char*>(current) + static_cast<uint64_t>(offset) * b->itemSize;
}

// Writes len items from src (null: zero items) at dest, one destination block
// at a time. Pieces are copied from the high end down when `downwards`, so a
// move up inside the array never overwrites source items not yet copied;
// `onlyExisting` zeroes existing destination blocks without creating any.
void WriteRun(Blocks* b, int64_t dest, const char* src, int64_t len, bool downwards,
              bool onlyExisting) {
  const int64_t per = b->itemsPerBlock;
  auto piece = [&](int64_t start, int64_t count) {
    void* d = onlyExisting ? BlocksPeek(b, start) : BlocksAt(b, start);
    if (!d) return;
    size_t bytes = static_cast<size_t>(count) * b->itemSize;
    if (src)
      std::memmove(d, src + static_cast<size_t>(start - dest) * b->itemSize, bytes);
    else
      std::memset(d, 0, bytes);
  };
  if (len <= 0) return;
  if (downwards) {
    int64_t last = dest + (len - 1);  // inclusive, so nothing passes INT64_MAX
    for (;;) {
      int64_t start = std::max(dest, last - last % per);
      piece(start, last - start + 1);
      if (start == dest) break;
      last = start - 1;
    }
  } else {
    int64_t left = len;
    for (int64_t start = dest;;) {
      int64_t count = std::min<int64_t>(left, per - start % per);
      piece(start, count);
      left -= count;
      if (left == 0) break;
      start += count;
    }
  }
}

// ----- Blocks --------------------------------------------------------------------

Blocks* Blocks_New(GcoClass* c, uint32_t itemSize, uint32_t itemsPerBlock) {
  BlocksBind_C(c);
  RT_ASSERT(itemSize > 0);
  RT_ASSERT(itemsPerBlock > 0);
  const uint64_t blockBytes = static_cast<uint64_t>(itemSize) * itemsPerBlock;
  RT_ASSERT(blockBytes <= UINT32_MAX);
  RT_ASSERT(blockBytes >= 2 * sizeof(void*));  // a pointer block holds at least two
  auto* b = GenericAlloc<Blocks>(c);
  if (!b) return nullptr;
  b->depth = -1;
  b->itemSize = itemSize;
  b->itemsPerBlock = itemsPerBlock;
  b->fanOut = static_cast<uint32_t>(blockBytes / sizeof(void*));
  return b;
}

void Blocks_Destroy(Blocks* b) {
  FxAlloc* pool = b->pool;
  const uint8_t mode = b->super.spare;
  if (b->topBlock && !(pool && mode == kPoolOwned)) ReleaseTree(b, b->topBlock, b->depth);
  b->topBlock = nullptr;
  b->depth = -1;
  b->pool = nullptr;
  if (pool && mode != kPoolShared) GCO_Discard(pool);
  gco::supercall<GenericOp::Destroy>(gGeneric, b);
}

Generic* Blocks_Clone(Blocks*) { RT_FAIL("assert: 0"); }

void Blocks_SetPool(Blocks* b, FxAlloc* pool, int32_t mode) {
  if (b->topBlock) RT_FAIL("assert: !self->topBlock");
  if (b->pool) RT_FAIL("assert: !self->pool");
  RT_ASSERT(pool != nullptr);
  if (pool->super.itemSize != BlockBytes(b))
    RT_FAIL("assert: pool->itemSize == self->itemSize * self->itemsPerBlock");
  // No pool can draw on its client: a pool's blocks hold at least two of its
  // items, so block sizes grow strictly along a chain of pools.
  b->pool = pool;
  b->super.spare = (mode == kPoolOwned || mode == kPoolShared) ? static_cast<uint8_t>(mode)
                                                               : uint8_t{kPoolSharedOwned};
}

void* Blocks_At(Blocks* b, int64_t n) {
  RT_ASSERT(n >= 0);
  return Locate(b, n, true, nullptr);
}

void* Blocks_Peek(Blocks* b, int64_t n) {
  RT_ASSERT(n >= 0);
  return Locate(b, n, false, nullptr);
}

uint32_t Blocks_RunLength(Blocks* b, int64_t n) {
  RT_ASSERT(n >= 0);
  return b->itemsPerBlock - static_cast<uint32_t>(n % b->itemsPerBlock);
}

void Blocks_Write(Blocks* b, int64_t n, const void* items, int64_t count) {
  CheckRange(n, count);
  WriteRun(b, n, static_cast<const char*>(items), count, false, false);
}

void Blocks_Insert(Blocks* b, int64_t at, const void* items, int64_t count, int64_t end) {
  CheckRange(at, count);
  RT_ASSERT(end >= 0);
  if (count == 0) return;
  if (end > at) {
    if (end - 1 > INT64_MAX - count) RT_THROW_ERR(kErr_LimitCheck);  // moved items end there
    const int64_t per = b->itemsPerBlock;
    // Source runs from the top down, each inside one source block.
    for (int64_t last = end - 1;;) {
      int64_t start = std::max(at, last - last % per);
      const char* src = static_cast<const char*>(BlocksPeek(b, start));
      WriteRun(b, start + count, src, last - start + 1, true, src == nullptr);
      if (start == at) break;
      last = start - 1;
    }
  }
  Blocks_Write(b, at, items, count);
}

void Blocks_Delete(Blocks* b, int64_t at, int64_t count, int64_t end) {
  RT_ASSERT(at >= 0);
  RT_ASSERT(count >= 0);
  if (count == 0 || end <= at || count >= end - at) return;
  const int64_t per = b->itemsPerBlock;
  for (int64_t p = at + count; p < end;) {
    const int64_t toBlockEnd = per - p % per;
    const int64_t runEnd = end - p <= toBlockEnd ? end : p + toBlockEnd;
    const char* src = static_cast<const char*>(BlocksPeek(b, p));
    WriteRun(b, p - count, src, runEnd - p, false, src == nullptr);
    p = runEnd;
  }
}

FxAlloc* Blocks_Info(Blocks* b, uint32_t* itemSize, uint32_t* itemsPerBlock,
                     uint32_t* blockBytes, uint64_t* blockSpan, int32_t* blockCount) {
  if (itemSize) *itemSize = b->itemSize;
  if (itemsPerBlock) *itemsPerBlock = b->itemsPerBlock;
  if (blockBytes) *blockBytes = BlockBytes(b);
  if (blockSpan) *blockSpan = b->blockSpan;
  if (blockCount) *blockCount = b->blockCount;
  return b->pool;
}

// ----- FxAlloc ---------------------------------------------------------------------

Blocks* FxAlloc_New(GcoClass* c, uint32_t itemSize, uint32_t itemsPerBlock) {
  FxAllocBind_C(c);
  RT_ASSERT(itemSize >= sizeof(void*));  // a free item holds the link word
  RT_ASSERT(itemsPerBlock >= 2);
  return gco::superclasscall<BlocksCls::New>(gBlocks, c, itemSize, itemsPerBlock);
}

void* FxAlloc_Grow(FxAlloc* p) {
  Blocks* b = &p->super;
  const int64_t per = b->itemsPerBlock;
  if (b->blockSpan > static_cast<uint64_t>(INT64_MAX / per)) RT_THROW_ERR(kErr_LimitCheck);
  char* base = static_cast<char*>(BlocksAt(b, static_cast<int64_t>(b->blockSpan) * per));
  // Items 1 .. per - 1 join the front of the free list, in order.
  for (int64_t i = 1; i < per; ++i) {
    void* next = i + 1 < per ? base + (i + 1) * b->itemSize : p->freeList;
    StorePtr(base + i * b->itemSize, 0, next);
  }
  p->freeList = base + b->itemSize;
  ++p->count;
  p->lastItem = base;
  return base;
}

void* FxAlloc_Alloc(FxAlloc* p) {
  void* item = p->freeList;
  if (!item) return FxAllocGrow(p);
  p->freeList = LoadPtr(item, 0);
  ++p->count;
  p->lastItem = item;
  return item;
}

void FxAlloc_Free(FxAlloc* p, void* item) {
  if (!item) return;
  RT_ASSERT(p->count > 0);
  StorePtr(item, 0, p->freeList);
  p->freeList = item;
  --p->count;
}

uint32_t FxAlloc_Count(FxAlloc* p) { return p->count; }

int64_t FxAlloc_FreeCount(FxAlloc* p) {
  int64_t n = 0;
  for (void* item = p->freeList; item; item = LoadPtr(item, 0)) ++n;
  return n;
}

// ----- BlockIter ---------------------------------------------------------------------

// The smallest existing leaf-block number from `start` to `last` under
// `block` (at height h, whose first leaf is `prefix` <= last), or -1.
// Records the path on the way down.
int64_t SearchLeaf(BlockIter* it, void* block, int h, int64_t prefix, int64_t start,
                   int64_t last) {
  it->path[h] = block;
  if (h == 0) return prefix;
  Blocks* b = it->blocks;
  const uint64_t span = SatPow(b->fanOut, h - 1);  // leaves under each child
  const uint64_t room = static_cast<uint64_t>(last - prefix);
  uint64_t s = start > prefix ? static_cast<uint64_t>(start - prefix) / span : 0;
  for (; s < b->fanOut && s <= room / span; ++s) {
    void* child = LoadPtr(block, s);
    if (!child) continue;
    const int64_t childPrefix = prefix + static_cast<int64_t>(s * span);
    it->digit[h - 1] = static_cast<uint32_t>(s);
    int64_t r = SearchLeaf(it, child, h - 1, childPrefix, std::max(start, childPrefix), last);
    if (r >= 0) return r;
  }
  return -1;
}

void* BlockIter_Next(BlockIter* it) {
  Blocks* b = it->blocks;
  const int64_t per = b->itemsPerBlock;
  if (it->create) {
    if (it->current >= INT64_MAX / per) RT_THROW_ERR(kErr_LimitCheck);
    int64_t next = it->current + 1;
    void* item = Locate(b, next * per, true, it);
    it->current = next;
    it->leaf = item;
    return item;
  }
  // At the end the current block stays the last one visited.
  it->leaf = nullptr;
  if (!b->topBlock || it->current == INT64_MAX) return nullptr;
  const int64_t start = it->current + 1;
  const int64_t last = static_cast<int64_t>(b->blockSpan - 1);
  if (start > last) return nullptr;
  it->depth = b->depth;
  it->offset = 0;
  int64_t found = SearchLeaf(it, b->topBlock, b->depth, 0, start, last);
  if (found < 0) return nullptr;
  it->current = found;
  it->leaf = it->path[0];
  return it->leaf;
}

void* BlockIter_First(BlockIter* it) {
  it->current = -1;
  it->leaf = nullptr;
  return BlockIterNext(it);
}

void* BlockIter_Seek(BlockIter* it, int64_t n, uint32_t* remaining) {
  RT_ASSERT(n >= 0);
  Blocks* b = it->blocks;
  it->current = n / b->itemsPerBlock;
  if (remaining) *remaining = BlocksRunLength(b, n);
  return Locate(b, n, it->create != 0, it);
}

void InitIter(BlockIter* it, Blocks* blocks, int32_t create) {
  RT_ASSERT(blocks != nullptr);
  it->blocks = blocks;
  it->create = create ? 1 : 0;
  it->depth = blocks->depth;
  it->itemSize = blocks->itemSize;
  it->itemsPerBlock = blocks->itemsPerBlock;
  it->current = -1;
  it->leaf = nullptr;
}

BlockIter* BlockIter_New(GcoClass* c, Blocks* blocks, int32_t create) {
  BlockIterBind_C(c);
  auto* it = GenericAlloc<BlockIter>(c);
  if (it) InitIter(it, blocks, create);
  return it;
}

BlockIter* BlockIter_NewIn(GcoClass* c, void* memory, Blocks* blocks, int32_t create) {
  BlockIterBind_C(c);
  RT_ASSERT(memory != nullptr);
  auto* it = GenericAlloc<BlockIter>(c, memory);
  InitIter(it, blocks, create);
  BlockIterFirst(it);
  return it;
}

}  // namespace

GCO_CLASS(Blocks, {
    .instance = {gco::slot<GenericOp::Destroy, Blocks_Destroy>(),  // releases blocks and pool
                 gco::slot<GenericOp::Clone, Blocks_Clone>(),      // not supported
                 gco::slot<BlocksOp::SetPool, Blocks_SetPool>(),
                 gco::slot<BlocksOp::At, Blocks_At>(),
                 gco::slot<BlocksOp::Peek, Blocks_Peek>(),
                 gco::slot<BlocksOp::RunLength, Blocks_RunLength>(),
                 gco::slot<BlocksOp::Write, Blocks_Write>(),
                 gco::slot<BlocksOp::Insert, Blocks_Insert>(),
                 gco::slot<BlocksOp::Delete, Blocks_Delete>(),
                 gco::slot<BlocksOp::Info, Blocks_Info>()},
    .klass = {gco::slot<BlocksCls::New, Blocks_New>()},
})

GCO_CLASS(FxAlloc, {
    .instance = {gco::slot<FxAllocOp::Alloc, FxAlloc_Alloc>(),  // free list, else Grow
                 gco::slot<FxAllocOp::Free, FxAlloc_Free>(),
                 gco::slot<FxAllocOp::Grow, FxAlloc_Grow>(),    // one fresh block
                 gco::slot<FxAllocOp::Count, FxAlloc_Count>(),
                 gco::slot<FxAllocOp::FreeCount, FxAlloc_FreeCount>()},
    .klass = {gco::slot<BlocksCls::New, FxAlloc_New>()},       // checks the item geometry
})

// Iterators in their creator's memory are not counted, so they need no discard.
GCO_CLASS_WITH_FLAGS(BlockIter, kClassUncountedCallerMemory,
                     {
                         .instance = {gco::slot<BlockIterOp::First, BlockIter_First>(),
                                      gco::slot<BlockIterOp::Next, BlockIter_Next>(),
                                      gco::slot<BlockIterOp::Seek, BlockIter_Seek>()},
                         .klass = {gco::slot<BlockIterCls::New, BlockIter_New>(),
                                   gco::slot<BlockIterCls::NewIn, BlockIter_NewIn>()},
                     })
