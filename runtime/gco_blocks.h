// Block arrays and item pools.
//
// `Blocks` is a sparse array of fixed-size items addressed by a non-negative
// 64-bit index. Items live in equal-sized leaf blocks under a tree of pointer
// blocks of the same size; the tree grows at the top when a larger index is
// first touched, and blocks are created zeroed on demand. Every index from 0
// to INT64_MAX can be addressed: the tree never needs more than 63 pointer
// levels (a pointer block holds at least two pointers).
//
// `FxAlloc` turns a `Blocks` into an allocator of fixed-size items with a free
// list. Items are never returned to the heap one by one; their memory is the
// array's blocks and goes when the pool is destroyed. A `Blocks` can take its
// blocks from an `FxAlloc` whose item size is one block (`BlocksSetPool`).
//
// `BlockIter` walks the leaf blocks of a `Blocks` in index order. It lends
// the array: the array must outlive the iterator.
//
// Programming errors (a negative index, a bad geometry, a pool given twice)
// are fatal "assert: ..." failures; an index range that would pass INT64_MAX
// throws LimitCheck.
#pragma once

#include <cstdint>

#include "runtime/gco.h"

// How a `Blocks` treats the pool given by `BlocksSetPool` when destroyed.
enum BlocksPoolMode : uint8_t {
  kPoolOwned = 0,          // the array took over a use; the pool is discarded
                           // without giving the blocks back (use only for a
                           // pool that serves this array alone)
  kPoolShared = 1,         // no use is held: the pool must outlive the array;
                           // every block goes back to it
  kPoolSharedOwned = 2,    // the array took over a use; every block goes back,
                           // then the pool is discarded
};

// The deepest tree: a pointer block holds at least two pointers, so a leaf-
// block number below 2^63 has at most 63 digits.
constexpr int kBlocksMaxDepth = 63;

struct Blocks {
  using Super = Generic;
  Generic super;          // super.spare: the pool-sharing mode (BlocksPoolMode)
  FxAlloc* pool;          // supplies the blocks, or null for heap blocks
  void* topBlock;         // null while the array is empty
  int32_t depth;          // pointer levels above the leaves; -1 while empty
  uint32_t itemSize;      // bytes
  uint32_t itemsPerBlock;
  uint32_t fanOut;        // pointers per pointer block (block bytes / 8)
  uint64_t blockSpan;     // highest leaf-block number created + 1 (up to 2^63)
  int32_t blockCount;     // blocks allocated, leaf and pointer
};
GCO_DECLARE_CLASS(Blocks);
GCO_SLOT_COUNTS(Blocks, 12, 5);

struct FxAlloc {
  using Super = Blocks;
  Blocks super;
  void* freeList;         // first word of a free item links to the next
  void* lastItem;         // the item last handed out
  uint32_t count;         // items handed out
};
GCO_DECLARE_CLASS(FxAlloc);
GCO_SLOT_COUNTS(FxAlloc, 17, 5);

// Positioned on one leaf block of an array; see BlockIterNext.
struct BlockIter {
  using Super = Generic;
  Generic super;
  Blocks* blocks;         // lent, not held
  int32_t create;         // Next and Seek create missing blocks
  int32_t depth;          // the array's depth when the path was recorded
  uint32_t offset;        // offset in the leaf of the last Seek
  uint32_t itemSize;
  uint32_t itemsPerBlock;
  int64_t current;        // current leaf-block number, -1 before the first
  void* leaf;             // the current leaf block, or null
  uint32_t digit[kBlocksMaxDepth + 1];    // digit[h]: slot taken at height h + 1
  void* path[kBlocksMaxDepth + 1];        // path[h]: block at height h (0 = leaf)
};
GCO_DECLARE_CLASS(BlockIter);
GCO_SLOT_COUNTS(BlockIter, 7, 6);

namespace BlocksOp {
using SetPool = gco::Slot<6, void(Blocks*, FxAlloc* pool, int32_t mode)>;
using At = gco::Slot<7, void*(Blocks*, int64_t n)>;
using Peek = gco::Slot<8, void*(Blocks*, int64_t n)>;
using RunLength = gco::Slot<9, uint32_t(Blocks*, int64_t n)>;
using Write = gco::Slot<10, void(Blocks*, int64_t n, const void* items, int64_t count)>;
using Insert =
    gco::Slot<11, void(Blocks*, int64_t at, const void* items, int64_t count, int64_t end)>;
using Delete = gco::Slot<12, void(Blocks*, int64_t at, int64_t count, int64_t end)>;
using Info = gco::Slot<13, FxAlloc*(Blocks*, uint32_t* itemSize, uint32_t* itemsPerBlock,
                                    uint32_t* blockBytes, uint64_t* blockSpan,
                                    int32_t* blockCount)>;
}  // namespace BlocksOp
namespace BlocksCls {
using New = gco::Slot<6, Blocks*(GcoClass*, uint32_t itemSize, uint32_t itemsPerBlock)>;
}  // namespace BlocksCls

namespace FxAllocOp {
using Alloc = gco::Slot<14, void*(FxAlloc*)>;
using Free = gco::Slot<15, void(FxAlloc*, void* item)>;
using Grow = gco::Slot<16, void*(FxAlloc*)>;
using Count = gco::Slot<17, uint32_t(FxAlloc*)>;
using FreeCount = gco::Slot<18, int64_t(FxAlloc*)>;
}  // namespace FxAllocOp

namespace BlockIterOp {
using First = gco::Slot<6, void*(BlockIter*)>;
using Next = gco::Slot<7, void*(BlockIter*)>;
using Seek = gco::Slot<8, void*(BlockIter*, int64_t n, uint32_t* remaining)>;
}  // namespace BlockIterOp
namespace BlockIterCls {
using New = gco::Slot<6, BlockIter*(GcoClass*, Blocks* blocks, int32_t create)>;
using NewIn = gco::Slot<7, BlockIter*(GcoClass*, void* memory, Blocks* blocks, int32_t create)>;
}  // namespace BlockIterCls

// ----- Blocks ------------------------------------------------------------------

// An empty array of items of itemSize bytes, itemsPerBlock to a block (one
// use). Block bytes (itemSize x itemsPerBlock) must be at least 16 and fit in
// 32 bits ("assert: ..." otherwise).
inline Blocks* BlocksNew(uint32_t itemSize, uint32_t itemsPerBlock) {
  return gco::ccall<BlocksCls::New>(BlocksBind(), itemSize, itemsPerBlock);
}
// Takes blocks from pool from now on (see BlocksPoolMode for the use taken).
// Only while empty and only once; the pool's items must be one block.
inline void BlocksSetPool(Blocks* b, FxAlloc* pool, int32_t mode) {
  gco::vcall<BlocksOp::SetPool>(b, pool, mode);
}
// Address of item n, creating missing blocks zeroed. n >= 0 (fatal otherwise).
inline void* BlocksAt(Blocks* b, int64_t n) { return gco::vcall<BlocksOp::At>(b, n); }
// Address of item n, or null when its block does not exist; creates nothing.
inline void* BlocksPeek(Blocks* b, int64_t n) { return gco::vcall<BlocksOp::Peek>(b, n); }
// Items from n to the end of n's block.
inline uint32_t BlocksRunLength(Blocks* b, int64_t n) {
  return gco::vcall<BlocksOp::RunLength>(b, n);
}
// Copies count items from items into the array from index n (null items:
// zeroes). Throws LimitCheck when n + count passes the index range.
inline void BlocksWrite(Blocks* b, int64_t n, const void* items, int64_t count) {
  gco::vcall<BlocksOp::Write>(b, n, items, count);
}
// Moves the items [at, end) up by count, then writes count items at at.
// Absent source blocks read as zero items.
inline void BlocksInsert(Blocks* b, int64_t at, const void* items, int64_t count, int64_t end) {
  gco::vcall<BlocksOp::Insert>(b, at, items, count, end);
}
// Moves the items [at + count, end) down to at. Absent source blocks read as
// zero items; the items from end - count to end keep their contents.
inline void BlocksDelete(Blocks* b, int64_t at, int64_t count, int64_t end) {
  gco::vcall<BlocksOp::Delete>(b, at, count, end);
}
// Fills every non-null out argument; returns the pool (lent) or null.
inline FxAlloc* BlocksInfo(Blocks* b, uint32_t* itemSize, uint32_t* itemsPerBlock,
                           uint32_t* blockBytes, uint64_t* blockSpan, int32_t* blockCount) {
  return gco::vcall<BlocksOp::Info>(b, itemSize, itemsPerBlock, blockBytes, blockSpan, blockCount);
}

// ----- FxAlloc ------------------------------------------------------------------

// An empty pool of items of itemSize bytes (at least pointer-sized),
// itemsPerBlock (at least 2) to a block; one use.
inline FxAlloc* FxAllocNew(uint32_t itemSize, uint32_t itemsPerBlock) {
  return reinterpret_cast<FxAlloc*>(
      gco::ccall<BlocksCls::New>(FxAllocBind(), itemSize, itemsPerBlock));
}
// An item: from the free list, else from a fresh block. Not cleared on reuse.
inline void* FxAllocAlloc(FxAlloc* p) { return gco::vcall<FxAllocOp::Alloc>(p); }
// Puts an item back on the free list (null does nothing).
inline void FxAllocFree(FxAlloc* p, void* item) { gco::vcall<FxAllocOp::Free>(p, item); }
// A new item from a fresh block; the block's other items join the free list.
inline void* FxAllocGrow(FxAlloc* p) { return gco::vcall<FxAllocOp::Grow>(p); }
// Items handed out.
inline uint32_t FxAllocCount(FxAlloc* p) { return gco::vcall<FxAllocOp::Count>(p); }
// Length of the free list (walked).
inline int64_t FxAllocFreeCount(FxAlloc* p) { return gco::vcall<FxAllocOp::FreeCount>(p); }
// The pool's item size.
inline uint32_t FxAllocItemSize(FxAlloc* p) { return p->super.itemSize; }

// ----- BlockIter -----------------------------------------------------------------

// An iterator on the heap (one use); call BlockIterFirst before use.
inline BlockIter* BlockIterNew(Blocks* blocks, int32_t create) {
  return gco::ccall<BlockIterCls::New>(BlockIterBind(), blocks, create);
}
// An iterator in memory of sizeof(BlockIter) bytes, positioned on the first
// leaf block. It needs no discard (the class does not count such instances).
inline BlockIter* BlockIterNewIn(void* memory, Blocks* blocks, int32_t create) {
  return gco::ccall<BlockIterCls::NewIn>(BlockIterBind(), memory, blocks, create);
}
// Restarts: the first leaf block (block 0 when creating), or null.
inline void* BlockIterFirst(BlockIter* it) { return gco::vcall<BlockIterOp::First>(it); }
// The next existing leaf block in index order, or null after the last one;
// when creating, the next block number, created.
inline void* BlockIterNext(BlockIter* it) { return gco::vcall<BlockIterOp::Next>(it); }
// Address of item n (created when creating; else null when absent); the
// current block becomes n's, *remaining (when given) the items left in it.
inline void* BlockIterSeek(BlockIter* it, int64_t n, uint32_t* remaining) {
  return gco::vcall<BlockIterOp::Seek>(it, n, remaining);
}
