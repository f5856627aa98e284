// Block arrays, item pools and the leaf-block iterator.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "failure.h"
#include "runtime/gco_blocks.h"
#include "runtime/rt_error.h"
#include "runtime_fixture.h"

using testing_support::FailureOf;

namespace {

using BlocksTest = RuntimeTest;

// Asks for the block count alone, passing null for the outputs that are not wanted. The count
// takes in pointer blocks as well as leaves.
int32_t BlockCount(Blocks* b) {
  int32_t n = 0;
  BlocksInfo(b, nullptr, nullptr, nullptr, nullptr, &n);
  return n;
}

// Goes through BlocksAt, so naming an item creates the leaf and the pointer blocks on its path,
// even when the caller only reads.
int32_t& IntAt(Blocks* b, int64_t n) { return *static_cast<int32_t*>(BlocksAt(b, n)); }
// Creates nothing and gives 0 for an item whose leaf is absent. A stored zero looks the same, so
// tests that care about existence call BlocksPeek directly.
int32_t PeekInt(Blocks* b, int64_t n) {
  auto* p = static_cast<int32_t*>(BlocksPeek(b, n));
  return p ? *p : 0;
}

}  // namespace

TEST_F(BlocksTest, PeekOnEmptyOrBeyondTheTreeCreatesNothing) {
  GcoRef<Blocks> b(BlocksNew(4, 4));
  EXPECT_EQ(BlocksPeek(b.get(), 0), nullptr);
  EXPECT_EQ(BlocksPeek(b.get(), 1000), nullptr);
  EXPECT_EQ(BlockCount(b.get()), 0);
  // Depth is the number of pointer levels above the leaves: -1 while there is no tree, 0 once a
  // single leaf is the top.
  EXPECT_EQ(b->depth, -1);
  BlocksAt(b.get(), 0);
  EXPECT_EQ(BlocksPeek(b.get(), 4), nullptr);  // block 1 is beyond a leaf-only tree
  EXPECT_EQ(BlocksPeek(b.get(), 1 << 20), nullptr);
  EXPECT_EQ(BlockCount(b.get()), 1);
}

TEST_F(BlocksTest, LargeIndexOnEmptyArrayBuildsOnlyItsPath) {
  // 4-byte items, 4 per block: 16-byte blocks, fan-out 2.
  GcoRef<Blocks> b(BlocksNew(4, 4));
  const int64_t n = 4 * 37 + 2;  // block 37 = 100101b: six digits
  IntAt(b.get(), n) = 99;
  EXPECT_EQ(b->depth, 6);
  // One pointer block for each of the six binary digits, plus the leaf. Filling in every leaf up
  // to block 37 would take far more.
  EXPECT_EQ(BlockCount(b.get()), 7);
  EXPECT_EQ(PeekInt(b.get(), n), 99);
  EXPECT_NE(BlocksPeek(b.get(), 4 * 37), nullptr);   // same leaf
  EXPECT_EQ(BlocksPeek(b.get(), 0), nullptr);        // other leaves absent
  EXPECT_EQ(BlocksPeek(b.get(), 4 * 36), nullptr);
  EXPECT_EQ(BlocksPeek(b.get(), 4 * 38), nullptr);
  // The span is the highest block number plus one, 37 + 1, however few of those blocks exist.
  uint64_t span = 0;
  BlocksInfo(b.get(), nullptr, nullptr, nullptr, &span, nullptr);
  EXPECT_EQ(span, 38u);
}

TEST_F(BlocksTest, GrowingAtTheTopKeepsEarlierItems) {
  GcoRef<Blocks> b(BlocksNew(4, 4));
  // The address is taken once and compared after each growth. New levels go on above the old top,
  // so a leaf never moves and pointers to its items stay valid.
  int32_t* first = &IntAt(b.get(), 0);
  *first = 7;
  // These indices fall in blocks 1, 2, 100 and 2^38, so each step needs more binary digits than
  // the one before and forces new levels on top.
  for (int64_t n : {int64_t{4}, int64_t{9}, int64_t{400}, int64_t{1} << 40}) {
    IntAt(b.get(), n) = static_cast<int32_t>(n % 1000);
    EXPECT_EQ(&IntAt(b.get(), 0), first) << n;
    EXPECT_EQ(*first, 7) << n;
  }
  EXPECT_EQ(PeekInt(b.get(), 400), 400);
  EXPECT_EQ(PeekInt(b.get(), 9), 9);
}

TEST_F(BlocksTest, EveryItemHasItsOwnStorage) {
  // Geometries from the smallest pointer block up; item i holds i.
  struct Case {
    uint32_t itemSize, perBlock;
  } cases[] = {{4, 4}, {8, 2}, {16, 1}, {3, 7}, {8, 64}, {24, 256}, {1, 4096}};
  for (const Case& c : cases) {
    GcoRef<Blocks> b(BlocksNew(c.itemSize, c.perBlock));
    // Forty full blocks and three items more, so the last leaf is only partly used when a block
    // holds more than three items.
    const int64_t count = int64_t{c.perBlock} * 40 + 3;
    std::set<void*> seen;
    for (int64_t i = 0; i < count; ++i) {
      void* p = BlocksAt(b.get(), i);
      // A repeated address makes the insert fail. Items that merely overlap pass here and show up
      // in the second loop, which reads only after every item has been written.
      EXPECT_TRUE(seen.insert(p).second) << c.itemSize << "x" << c.perBlock << " item " << i;
      // Copying bytes avoids misaligned access for the 3-byte items and stores no more than the
      // item can hold, which is the low end of i on a little-endian machine.
      std::memcpy(p, &i, std::min<size_t>(c.itemSize, sizeof i));
    }
    for (int64_t i = 0; i < count; ++i) {
      int64_t v = 0;
      std::memcpy(&v, BlocksPeek(b.get(), i), std::min<size_t>(c.itemSize, sizeof v));
      // Narrow items keep only their low bits: with 1-byte items, item 300 reads back as 44. Sizes
      // of 8 and up bypass the mask, because shifting by 64 bits or more is undefined.
      int64_t expected = c.itemSize >= 8 ? i : i & ((int64_t{1} << (8 * c.itemSize)) - 1);
      ASSERT_EQ(v, expected) << c.itemSize << "x" << c.perBlock << " item " << i;
    }
  }
}

TEST_F(BlocksTest, IndicesUpToInt64MaxWork) {
  struct Case {
    uint32_t itemSize, perBlock;
    int32_t depth;
  } cases[] = {
      {16, 1, 63},   // fan-out 2, block INT64_MAX: 63 digits
      {8, 2, 62},    // fan-out 2, block 2^62 - 1
      {8, 512, 6},   // fan-out 512: 54 bits in 9-bit digits
  };
  for (const Case& c : cases) {
    GcoRef<Blocks> b(BlocksNew(c.itemSize, c.perBlock));
    *static_cast<char*>(BlocksAt(b.get(), INT64_MAX)) = 'z';
    *static_cast<char*>(BlocksAt(b.get(), 0)) = 'a';
    // The far item was created first, so the tree already has its full depth, and adding item 0
    // only fills in a path below the top.
    EXPECT_EQ(b->depth, c.depth);
    EXPECT_EQ(*static_cast<char*>(BlocksPeek(b.get(), INT64_MAX)), 'z');
    EXPECT_EQ(*static_cast<char*>(BlocksPeek(b.get(), 0)), 'a');
    // One block's worth of items earlier is the block just before the last one, which was never
    // created.
    EXPECT_EQ(BlocksPeek(b.get(), INT64_MAX - c.perBlock), nullptr);
    // 2^63 is a multiple of each perBlock used here, so INT64_MAX is the last item of its block
    // and the run is one item long.
    EXPECT_EQ(BlocksRunLength(b.get(), INT64_MAX), 1u);
    GcoRef<BlockIter> it(BlockIterNew(b.get(), 0));
    std::vector<int64_t> leaves;
    for (void* leaf = BlockIterFirst(it.get()); leaf; leaf = BlockIterNext(it.get()))
      leaves.push_back(it->current);
    // Only the two leaves at the extremes exist. The walk has to skip the absent subtrees between
    // them, as stepping through every block number would not finish.
    EXPECT_EQ(leaves, (std::vector<int64_t>{0, INT64_MAX / c.perBlock}));
    EXPECT_EQ(BlockIterNext(it.get()), nullptr);
  }
}

TEST_F(BlocksTest, RangesPastInt64MaxAreRefused) {
  GcoRef<Blocks> b(BlocksNew(4, 4));
  int32_t items[2] = {1, 2};
  rt_Code limit = Error_Code(kErr_LimitCheck);
  // The second item would need index INT64_MAX + 1. The insert below fails likewise, since it
  // would move the end two past INT64_MAX.
  EXPECT_EQ(ErrorOf([&] { BlocksWrite(b.get(), INT64_MAX, items, 2); }), limit);
  EXPECT_EQ(ErrorOf([&] { BlocksInsert(b.get(), 0, items, 2, INT64_MAX); }), limit);
  // A single item at INT64_MAX still fits, so the limit is exact; a null code means that no error
  // was raised.
  EXPECT_EQ(ErrorOf([&] { BlocksWrite(b.get(), INT64_MAX, items, 1); }), nullptr);
  EXPECT_EQ(PeekInt(b.get(), INT64_MAX), 1);
  // The pool that would have to grow past the last block is refused too.
  GcoRef<FxAlloc> pool(FxAllocNew(8, 2));
  // Fakes a pool that already spans 2^62 blocks. With two items per block, the next block would
  // begin at item 2^63, one past the largest index.
  pool->super.blockSpan = INT64_MAX / 2 + 1;
  EXPECT_EQ(ErrorOf([&] { FxAllocGrow(pool.get()); }), limit);
  // No block stands behind the faked span, so it goes back to zero before the holder discards the
  // pool.
  pool->super.blockSpan = 0;
}

TEST_F(BlocksTest, RunLength) {
  GcoRef<Blocks> b(BlocksNew(4, 8));
  struct {
    int64_t n;
    uint32_t run;
  } cases[] = {{0, 8}, {7, 1}, {8, 8}, {13, 3}, {INT64_MAX - 7, 8}};
  // The run is what is left of the item's block: item 13 is at offset 5 of 8, leaving 3. The array
  // stays empty throughout, so no block has to exist for the answer.
  for (auto& c : cases) EXPECT_EQ(BlocksRunLength(b.get(), c.n), c.run) << c.n;
}

TEST_F(BlocksTest, InsertAndDeleteMatchAVector) {
  struct Case {
    const char* op;
    // Here end is one past the last item that takes part in the move, and may be less than the
    // number of items stored.
    int64_t at, count, end;
  } cases[] = {
      {"insert", 0, 1, 20},  {"insert", 5, 3, 20}, {"insert", 3, 9, 20},
      {"insert", 19, 4, 20}, {"insert", 20, 2, 20}, {"insert", 2, 1, 3},
      {"delete", 0, 1, 20},  {"delete", 5, 3, 20}, {"delete", 2, 9, 20},
      {"delete", 6, 14, 20}, {"delete", 17, 3, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.op << " " << c.at << " " << c.count << " " << c.end);
    GcoRef<Blocks> b(BlocksNew(4, 4));
    std::vector<int32_t> model;
    for (int32_t i = 0; i < 20; ++i) {
      IntAt(b.get(), i) = i + 100;
      model.push_back(i + 100);
    }
    if (c.op[0] == 'i') {
      std::vector<int32_t> fresh(c.count);
      // New items are negative and old ones start at 100, so a misplaced item cannot pass for the
      // right one.
      for (int64_t k = 0; k < c.count; ++k) fresh[k] = static_cast<int32_t>(-1 - k);
      BlocksInsert(b.get(), c.at, fresh.data(), c.count, c.end);
      // Only the case {2, 1, 3} has a tail. Items 0, 1, 2 become 0, 1, new, 2; old item 3 is
      // overwritten and items 4 to 19 stay where they were.
      std::vector<int32_t> tail(model.begin() + c.end, model.end());
      model.resize(c.end);
      model.insert(model.begin() + c.at, fresh.begin(), fresh.end());
      // Items past end were overwritten by the moved ones, not shifted.
      for (size_t k = c.count; k < tail.size(); ++k) model.push_back(tail[k]);
      for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(PeekInt(b.get(), i), model[i]) << i;
    } else {
      BlocksDelete(b.get(), c.at, c.count, c.end);
      model.erase(model.begin() + c.at, model.begin() + c.at + c.count);
      // Only the items kept before the new end are compared. What a delete leaves in the vacated
      // places up to the old end is not part of this check.
      for (int64_t i = 0; i < c.end - c.count; ++i) ASSERT_EQ(PeekInt(b.get(), i), model[i]) << i;
    }
  }
}

TEST_F(BlocksTest, AbsentSourceBlocksMoveAsZeroItems) {
  GcoRef<Blocks> b(BlocksNew(4, 4));
  for (int32_t i : {0, 1, 2, 3, 12, 13, 14, 15}) IntAt(b.get(), i) = i + 1;
  // Items 8..11 were never created: deleting 0..7 brings zeros to 0..3.
  BlocksDelete(b.get(), 0, 8, 16);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(PeekInt(b.get(), i), 0) << i;
  // Old items 12 to 15, holding 13 to 16, land on 4 to 7. Block 1 did not exist before and is
  // created to receive them.
  for (int32_t i = 4; i < 8; ++i) EXPECT_EQ(PeekInt(b.get(), i), i + 9) << i;
  EXPECT_EQ(BlocksPeek(b.get(), 8), nullptr);  // nothing created for zeros
  // Inserting in front of a hole shifts the hole as zeros too.
  GcoRef<Blocks> c(BlocksNew(4, 4));
  // Blocks 0 and 2 exist and block 1 is the hole. The insert below moves everything up by exactly
  // one block.
  for (int32_t i : {0, 1, 2, 3, 8, 9, 10, 11}) IntAt(c.get(), i) = 50 + i;
  BlocksInsert(c.get(), 0, nullptr, 4, 12);  // null items: four zeros
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(PeekInt(c.get(), i), 0);
  for (int32_t i = 4; i < 8; ++i) EXPECT_EQ(PeekInt(c.get(), i), 46 + i);
  // Block 2 held 58 to 61 before the insert, so these zeros must really be written; leaving the
  // block alone because its source is absent would keep the old values.
  for (int32_t i = 8; i < 12; ++i) EXPECT_EQ(PeekInt(c.get(), i), 0) << i;  // the hole
  for (int32_t i = 12; i < 16; ++i) EXPECT_EQ(PeekInt(c.get(), i), 46 + i) << i;
}

TEST_F(BlocksTest, ProgrammingErrorsAreFatal) {
  GcoRef<Blocks> b(BlocksNew(4, 4));
  // The whole message is compared, so rewording an assertion's expression in the runtime breaks
  // these checks.
  EXPECT_EQ(FailureOf([&] { BlocksAt(b.get(), -1); }), "assert: n >= 0");
  EXPECT_EQ(FailureOf([&] { BlocksPeek(b.get(), -5); }), "assert: n >= 0");
  EXPECT_EQ(FailureOf([&] { GenericClone(b.get()); }), "assert: 0");
  // Eight bytes hold one pointer, and a pointer block needs at least two children for a new level
  // to widen the range.
  EXPECT_EQ(FailureOf([] { BlocksNew(4, 2); }), "assert: blockBytes >= 2 * sizeof(void*)");
  // The 16-byte block would satisfy the rule above, but a pool has a stricter one of its own: at
  // least two items per block. The next case fails on item size alone, its 32-byte block being
  // large enough.
  EXPECT_EQ(FailureOf([] { FxAllocNew(16, 1); }), "assert: itemsPerBlock >= 2");
  EXPECT_EQ(FailureOf([] { FxAllocNew(4, 8); }), "assert: itemSize >= sizeof(void*)");
}

TEST_F(BlocksTest, SetPoolChecks) {
  GcoRef<FxAlloc> pool(FxAllocNew(16, 4));
  GcoRef<FxAlloc> wrong(FxAllocNew(32, 4));
  GcoRef<Blocks> b(BlocksNew(4, 4));
  EXPECT_EQ(FailureOf([&] { BlocksSetPool(b.get(), wrong.get(), kPoolShared); }),
            "assert: pool->itemSize == self->itemSize * self->itemsPerBlock");
  // The refused call above left the array without a pool, so this one succeeds. After it a second
  // call is refused, even with the same pool.
  BlocksSetPool(b.get(), pool.get(), kPoolShared);
  EXPECT_EQ(FailureOf([&] { BlocksSetPool(b.get(), pool.get(), kPoolShared); }),
            "assert: !self->pool");
  GcoRef<Blocks> full(BlocksNew(4, 4));
  // Creates a top block before any pool is set. Setting one now would mix blocks from two sources
  // in one tree.
  BlocksAt(full.get(), 0);
  EXPECT_EQ(FailureOf([&] { BlocksSetPool(full.get(), pool.get(), kPoolShared); }),
            "assert: !self->topBlock");
}

TEST_F(BlocksTest, PooledBlocksByMode) {
  // Shared: the blocks go back and the pool stays usable.
  GcoRef<FxAlloc> pool(FxAllocNew(16, 4));
  {
    GcoRef<Blocks> b(BlocksNew(4, 4));
    BlocksSetPool(b.get(), pool.get(), kPoolShared);
    IntAt(b.get(), 0) = 1;
    IntAt(b.get(), 4) = 2;  // block 1: a pointer block over leaves 0 and 1
    EXPECT_EQ(FxAllocCount(pool.get()), 3u);
    EXPECT_EQ(BlockCount(b.get()), 3);
  }
  EXPECT_EQ(FxAllocCount(pool.get()), 0u);
  {
    // Reused pool items come back zeroed as blocks.
    GcoRef<Blocks> b(BlocksNew(4, 4));
    BlocksSetPool(b.get(), pool.get(), kPoolShared);
    // This storage held items or pointers of the array released above, so leftovers would show
    // here if a block were not cleared when it is taken.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(IntAt(b.get(), i), 0);
  }
  // Shared and owned: two arrays each hold a use; the last one frees the pool.
  GcoRef<Blocks> x(BlocksNew(4, 4)), y(BlocksNew(4, 4));
  // Kept as a plain pointer because the arrays take over its uses: the one it is created with and
  // the one added by GCO_Use. The test must not discard it, nor touch it after y is reset.
  FxAlloc* shared = FxAllocNew(16, 2);
  GCO_Use(shared);
  BlocksSetPool(x.get(), shared, kPoolSharedOwned);
  BlocksSetPool(y.get(), shared, kPoolSharedOwned);
  // Item 50 is in block 12, 1100b, so x takes four pointer blocks and a leaf. All five have to be
  // back in the pool once x is gone, leaving only y's.
  IntAt(x.get(), 50) = 1;
  IntAt(y.get(), 3) = 2;
  x.reset();
  EXPECT_EQ(GCO_GetUseCount(shared), 1);
  EXPECT_EQ(FxAllocCount(shared), 1u);  // y's one block
  y.reset();
  // Owned: the pool goes with the array, blocks and all.
  GcoRef<Blocks> z(BlocksNew(4, 4));
  // The array takes over the new pool's only use, so nothing else here has to release it.
  BlocksSetPool(z.get(), FxAllocNew(16, 3), kPoolOwned);
  IntAt(z.get(), 1000) = 1;
}

TEST_F(BlocksTest, FxAllocRecyclesItems) {
  GcoRef<FxAlloc> p(FxAllocNew(24, 4));
  void* a = FxAllocAlloc(p.get());
  EXPECT_EQ(FxAllocCount(p.get()), 1u);
  EXPECT_EQ(FxAllocFreeCount(p.get()), 3);  // the rest of the first block
  std::set<void*> items{a};
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(items.insert(FxAllocAlloc(p.get())).second);
  EXPECT_EQ(FxAllocCount(p.get()), 10u);
  // Ten items out of three blocks of four leave two free; the pool grows by a block when its free
  // items run out.
  EXPECT_EQ(FxAllocFreeCount(p.get()), 2);
  EXPECT_EQ(BlockCount(&p->super), 3 + 1);  // three leaves under one pointer block
  FxAllocFree(p.get(), a);
  EXPECT_EQ(FxAllocCount(p.get()), 9u);
  // Two other items are free as well, so getting this address back shows that the item freed last
  // is handed out first.
  EXPECT_EQ(FxAllocAlloc(p.get()), a);
  EXPECT_EQ(p->lastItem, a);
  // Freeing null is allowed and does not change the count.
  FxAllocFree(p.get(), nullptr);
  EXPECT_EQ(FxAllocCount(p.get()), 10u);
}

// A class whose instances come from an item pool.
struct Pooled {
  using Super = Generic;
  Generic super;
  int64_t payload;
};
GCO_DECLARE_CLASS(Pooled);
// Both tables are empty, so every method is inherited from Generic and the pool is the only thing
// that sets this class apart.
GCO_CLASS(Pooled, {.instance = {}, .klass = {}})

TEST_F(BlocksTest, PoolServesAsClassInstancePool) {
  GcoClass* c = PooledBind();
  FxAlloc* pool = FxAllocNew(sizeof(Pooled), 4);
  // Set before the first instance is made, so that all of them come from the pool. The class takes
  // over the pool's one use, and the test never discards it.
  c->pool = pool;
  std::vector<Pooled*> objects;
  for (int i = 0; i < 6; ++i) objects.push_back(GenericAlloc<Pooled>(c));
  EXPECT_EQ(FxAllocCount(pool), 6u);
  EXPECT_EQ(objects[0]->super.useCount, 1);
  Pooled* second = objects[1];
  GCO_Discard(second);
  EXPECT_EQ(FxAllocCount(pool), 5u);
  Pooled* again = GenericAlloc<Pooled>(c);
  EXPECT_EQ(again, second);
  EXPECT_EQ(again->payload, 0);  // zeroed by Generic.Alloc
  // Puts the new object in the discarded one's place, so the loop below discards each live object
  // exactly once.
  objects[1] = again;
  for (Pooled* o : objects) GCO_Discard(o);
  EXPECT_EQ(FxAllocCount(pool), 0u);
  UnbindClass(c);  // FactoryDone discards the idle pool
  EXPECT_EQ(c->pool, nullptr);
}

TEST_F(BlocksTest, IteratorVisitsExistingLeavesInOrder) {
  GcoRef<Blocks> b(BlocksNew(4, 4));  // fan-out 2: deep trees
  // Ascending and without repeats, because the walk's result is compared with this list element by
  // element.
  const int64_t blocks[] = {0, 3, 5, 6, 64, 700};
  // Writes the second item of each block, while the walk is still expected to report the address
  // of the block's first item.
  for (int64_t k : blocks) IntAt(b.get(), k * 4 + 1) = static_cast<int32_t>(k);
  GcoRef<BlockIter> it(BlockIterNew(b.get(), 0));
  std::vector<int64_t> seen;
  for (void* leaf = BlockIterFirst(it.get()); leaf; leaf = BlockIterNext(it.get())) {
    EXPECT_EQ(leaf, BlocksPeek(b.get(), it->current * 4));
    seen.push_back(it->current);
  }
  EXPECT_EQ(seen, std::vector<int64_t>(std::begin(blocks), std::end(blocks)));
  EXPECT_EQ(BlockIterNext(it.get()), nullptr);
  // Growth after the iterator was made is seen by the next walk.
  IntAt(b.get(), 4 * 5000) = 1;
  seen.clear();
  for (void* leaf = BlockIterFirst(it.get()); leaf; leaf = BlockIterNext(it.get()))
    seen.push_back(it->current);
  // Block 700 needs ten binary digits and block 5000 thirteen, so the tree has gained levels on
  // top. BlockIterFirst must start from the present top, not from one remembered at creation.
  EXPECT_EQ(seen.back(), 5000);
  EXPECT_EQ(seen.size(), 7u);
}

TEST_F(BlocksTest, IteratorInCallerMemoryAndCreating) {
  GcoRef<Blocks> empty(BlocksNew(8, 8));
  alignas(BlockIter) unsigned char memory[sizeof(BlockIter)];
  // With 0 as the last argument the iterator only visits leaves that exist; with 1 it creates
  // those it reaches. Either way it is already placed on its first leaf when the call returns.
  BlockIter* it = BlockIterNewIn(memory, empty.get(), 0);
  EXPECT_EQ(it->leaf, nullptr);  // nothing to visit
  it = BlockIterNewIn(memory, empty.get(), 1);
  EXPECT_EQ(it->current, 0);
  EXPECT_EQ(it->leaf, BlocksPeek(empty.get(), 0));
  EXPECT_NE(it->leaf, nullptr);
  // A creating iterator steps to the next block number and makes that block, so it does not run
  // out of leaves as the reading one does.
  void* next = BlockIterNext(it);
  EXPECT_EQ(it->current, 1);
  EXPECT_EQ(next, BlocksPeek(empty.get(), 8));
  uint32_t remaining = 0;
  // Item 245 is at offset 5 of block 30, which leaves 3 items in the block, itself included.
  void* item = BlockIterSeek(it, 8 * 30 + 5, &remaining);
  EXPECT_EQ(remaining, 3u);
  EXPECT_EQ(it->current, 30);
  EXPECT_EQ(item, BlocksPeek(empty.get(), 8 * 30 + 5));
  BlockIter* reader = BlockIterNewIn(memory, empty.get(), 0);
  // Block 31 was never created, so a reading seek finds no item. It still reports the full run of
  // 8, which lets a caller step over the hole.
  EXPECT_EQ(BlockIterSeek(reader, 8 * 31, &remaining), nullptr);
  EXPECT_EQ(remaining, 8u);
}
