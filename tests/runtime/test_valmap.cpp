// The value map: signed keys, deep paths, removal, owned values and pools.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "failure.h"
#include "runtime/gco_valmap.h"
#include "runtime_fixture.h"

using testing_support::FailureOf;

// An object that counts its destructions.
struct MapToken {
  using Super = Generic;
  // Stays the first member, so that a token and its Generic part share one address.
  Generic super;
  int64_t id;
};
GCO_DECLARE_CLASS(MapToken);

namespace {

// Set back to zero in SetUp, so each test counts from its own start.
int gTokensDestroyed = 0;

// Counts first, then hands over to the Destroy of the parent class. Without that call the parent's
// part of the destruction would be skipped.
void MapToken_Destroy(MapToken* t) {
  ++gTokensDestroyed;
  gco::supercall<GenericOp::Destroy>(gGeneric, t);
}

// The token comes with one use, which an owning map takes over when it is stored.
MapToken* NewToken(int64_t id) {
  auto* t = GenericAlloc<MapToken>(MapTokenBind());
  t->id = id;
  return t;
}

class ValMapTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    gTokensDestroyed = 0;
  }
};

// Maps each key to an odd word, so no value is ever null: 0 gives 1 and -1 gives -1. Very large
// keys would overflow the multiplication, so callers reduce them or pass another number.
void* V(int64_t k) { return reinterpret_cast<void*>(static_cast<intptr_t>(k * 2 + 1)); }

// Checks the trie's invariants below node; returns the number of nodes.
int64_t CheckTrie(const ValMapNode* node, int depth, uint64_t lowBits) {
  if (!node) return 0;
  EXPECT_LE(depth, 64);
  // Selects the bits already decided on the way down; at depth 3 the mask is 7. Shifting a 64-bit
  // value by 64 is undefined, hence the separate case for the deepest level.
  uint64_t mask = depth >= 64 ? ~uint64_t{0} : (uint64_t{1} << depth) - 1;
  EXPECT_EQ(static_cast<uint64_t>(node->key) & mask, lowBits & mask) << node->key;
  // Every child has a larger key than its parent, so the smallest key of the map is at the root.
  if (node->left) {
    EXPECT_GT(node->left->key, node->key);
  }
  if (node->right) {
    EXPECT_GT(node->right->key, node->key);
  }
  uint64_t bit = depth >= 64 ? 0 : uint64_t{1} << depth;
  // The bit at the current depth is 0 for the left subtree and 1 for the right. Key 6, binary 110,
  // can thus only lie to the left of the root, then right, then right again.
  return 1 + CheckTrie(node->left, depth + 1, lowBits) +
         CheckTrie(node->right, depth + 1, lowBits | bit);
}

int Height(const ValMapNode* node) {
  return node ? 1 + std::max(Height(node->left), Height(node->right)) : 0;
}

// Every entry the iterator visits, as key -> value (each once).
std::map<int64_t, void*> Visit(ValMap* m) {
  std::map<int64_t, void*> seen;
  // The iterator is built in this buffer and not on the heap, so there is nothing to discard
  // afterwards. The alignment is needed because a plain byte array does not guarantee it.
  alignas(ValMapIter) unsigned char memory[sizeof(ValMapIter)];
  auto* it = reinterpret_cast<ValMapIter*>(memory);
  // Creation already moves to the first entry and returns 0 if there is none, so the body runs
  // before the first Next. A key visited twice makes emplace report false and fails the test.
  for (int32_t more = ValMapIterNewIn(memory, m); more; more = ValMapIterNext(it))
    EXPECT_TRUE(seen.emplace(ValMapIterKey(it), ValMapIterValue(it)).second);
  return seen;
}

}  // namespace

GCO_CLASS(MapToken, {.instance = {gco::slot<GenericOp::Destroy, MapToken_Destroy>()}, .klass = {}})

TEST_F(ValMapTest, KeysCompareAsSignedValues) {
  GcoRef<ValMap> m(ValMapNew());
  for (int64_t k : {0, 1, 2, 3}) ValMapPut(m.get(), k, V(k));
  // As a signed value -1 is smaller than the keys already there and must take over the root.
  // Compared unsigned it would be the largest.
  ValMapPut(m.get(), -1, V(-1));
  EXPECT_EQ(m->fRoot->key, -1);
  ValMapPut(m.get(), INT64_MIN, V(7));
  ValMapPut(m.get(), INT64_MAX, V(8));
  EXPECT_EQ(m->fRoot->key, INT64_MIN);
  for (int64_t k : {0, 1, 2, 3, -1}) EXPECT_EQ(ValMapGet(m.get(), k), V(k)) << k;
  EXPECT_EQ(ValMapGet(m.get(), INT64_MIN), V(7));
  EXPECT_EQ(ValMapGet(m.get(), INT64_MAX), V(8));
  EXPECT_EQ(ValMapGet(m.get(), 4), nullptr);
  EXPECT_EQ(ValMapGet(m.get(), -2), nullptr);
  // Preset to a value that is neither 0 nor 1, so the check proves that a miss writes the flag.
  int32_t found = 7;
  EXPECT_EQ(ValMapFind(m.get(), 5, &found), nullptr);
  EXPECT_EQ(found, 0);
  ValMapPut(m.get(), 5, nullptr);  // a null value is still an entry
  EXPECT_EQ(ValMapFind(m.get(), 5, &found), nullptr);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(ValMapCount(m.get()), 8);
  EXPECT_EQ(CheckTrie(m->fRoot, 0, 0), 8);
}

TEST_F(ValMapTest, DescendingInsertionMovesSmallerKeysUp) {
  GcoRef<ValMap> m(ValMapNew());
  // Each key is smaller than all before it, so every insert replaces the root and pushes the old
  // entry down.
  for (int64_t k = 300; k >= 0; --k) ValMapPut(m.get(), k, V(k));
  EXPECT_EQ(m->fRoot->key, 0);
  EXPECT_EQ(CheckTrie(m->fRoot, 0, 0), 301);
  for (int64_t k = 0; k <= 300; ++k) ASSERT_EQ(ValMapGet(m.get(), k), V(k)) << k;
  EXPECT_EQ(Visit(m.get()).size(), 301u);
}

TEST_F(ValMapTest, LongestPathsAreWalkedAndRemoved) {
  // Keys whose low bits agree make the deepest paths: INT64_MIN + 2^d is a
  // multiple of 2^d, and each is larger than the one before.
  std::vector<int64_t> keys{INT64_MIN, 0, INT64_MAX, -1};
  // INT64_MIN + 2^d stays negative for each d up to 62, so these keys neither overflow nor meet
  // the positive powers of two added next.
  for (int d = 0; d < 63; ++d) keys.push_back(INT64_MIN + (int64_t{1} << d));
  for (int d = 1; d < 63; ++d) keys.push_back(int64_t{1} << d);
  for (int pass = 0; pass < 2; ++pass) {
    GcoRef<ValMap> m(ValMapNew());
    // The second pass inserts the same keys in the opposite order, so the long paths are also
    // built from the other end.
    if (pass == 1) std::reverse(keys.begin(), keys.end());
    // The remainder keeps the argument of V small enough to multiply, even for INT64_MIN and
    // INT64_MAX.
    for (int64_t k : keys) ValMapPut(m.get(), k, V(k % 1000));
    EXPECT_EQ(CheckTrie(m->fRoot, 0, 0), static_cast<int64_t>(keys.size()));
    EXPECT_GE(Height(m->fRoot), 63);
    auto seen = Visit(m.get());
    ASSERT_EQ(seen.size(), keys.size());
    for (int64_t k : keys) EXPECT_EQ(seen[k], V(k % 1000));
    // Removes every second of the 129 keys, which takes entries out along the long paths while
    // their neighbours must stay reachable.
    for (size_t i = 0; i < keys.size(); i += 2) ValMapRemove(m.get(), keys[i]);
    for (size_t i = 0; i < keys.size(); ++i)
      EXPECT_EQ(ValMapGet(m.get(), keys[i]), i % 2 ? V(keys[i] % 1000) : nullptr) << keys[i];
    CheckTrie(m->fRoot, 0, 0);
  }
}

TEST_F(ValMapTest, RandomOperationsMatchAStdMap) {
  std::mt19937_64 rng(12345);
  GcoRef<ValMap> m(ValMapNew());
  std::map<int64_t, void*> model;
  // Keys from a few shapes: small, sparse high bits, and shared low bits.
  auto key = [&] {
    switch (rng() % 3) {
      // Gives -32 to 31, a range small enough that keys repeat and replacements and successful
      // removals really occur.
      case 0: return static_cast<int64_t>(rng() % 64) - 32;
      case 1: return static_cast<int64_t>(rng());
      default: return static_cast<int64_t>((rng() % 16) << (rng() % 60));
    }
  };
  for (int step = 0; step < 6000; ++step) {
    int64_t k = key();
    // Half of the steps store, a quarter remove and a quarter look up, so the map grows over the
    // run.
    switch (rng() % 4) {
      case 0:
      case 1:
        ValMapPut(m.get(), k, V(step));
        model[k] = V(step);
        break;
      case 2:
        ValMapRemove(m.get(), k);
        model.erase(k);
        break;
      default: {
        auto at = model.find(k);
        ASSERT_EQ(ValMapGet(m.get(), k), at == model.end() ? nullptr : at->second);
      }
    }
    ASSERT_EQ(ValMapCount(m.get()), static_cast<int64_t>(model.size()));
  }
  EXPECT_EQ(CheckTrie(m->fRoot, 0, 0), static_cast<int64_t>(model.size()));
  EXPECT_EQ(Visit(m.get()), model);
  // Removed nodes went back to the pool: one node is handed out per entry.
  EXPECT_EQ(FxAllocCount(m->fNodes), model.size());
}

TEST_F(ValMapTest, RemovingTheTopKeepsTheRest) {
  GcoRef<ValMap> m(ValMapNew());
  for (int64_t k : {10, 3, 7, 12, 5, 8, 1}) ValMapPut(m.get(), k, V(k));
  EXPECT_EQ(m->fRoot->key, 1);
  ValMapRemove(m.get(), 1);
  ValMapRemove(m.get(), 99);  // absent: nothing happens
  EXPECT_EQ(ValMapCount(m.get()), 6);
  // With 1 gone, the smallest key left has to move up to the root.
  EXPECT_EQ(m->fRoot->key, 3);
  for (int64_t k : {10, 3, 7, 12, 5, 8}) EXPECT_EQ(ValMapGet(m.get(), k), V(k));
  for (int64_t k : {3, 5, 7, 8, 10, 12}) ValMapRemove(m.get(), k);
  EXPECT_EQ(m->fRoot, nullptr);
  EXPECT_EQ(ValMapCount(m.get()), 0);
  EXPECT_EQ(FxAllocCount(m->fNodes), 0u);
}

TEST_F(ValMapTest, OwningMapDiscardsWhatItDrops) {
  ValMap* m = ValMapNewOwning();
  for (int64_t k = 0; k < 5; ++k) ValMapPut(m, k, NewToken(k));
  ValMapPut(m, 2, NewToken(20));  // replaces: the old token goes
  EXPECT_EQ(gTokensDestroyed, 1);
  MapToken* same = static_cast<MapToken*>(ValMapGet(m, 3));
  GCO_Use(same);
  // The extra use brings the count to 2, and replacing the entry drops the old one, so it returns
  // to 1 and the token survives.
  ValMapPut(m, 3, same);  // the same object again, with the caller's new use
  EXPECT_EQ(gTokensDestroyed, 1);
  EXPECT_EQ(GCO_GetUseCount(same), 1);
  ValMapRemove(m, 4);
  ValMapRemove(m, 44);
  EXPECT_EQ(gTokensDestroyed, 2);
  ValMapPut(m, 9, nullptr);  // null values are never discarded
  ValMapRemove(m, 9);
  {
    ValMapIter* it = ValMapIterNew(m);
    // Replaces the token of key 0 through the iterator, which discards the old value just as a Put
    // does.
    for (int32_t more = ValMapIterFirst(it); more; more = ValMapIterNext(it))
      if (ValMapIterKey(it) == 0) ValMapIterSetValue(it, NewToken(100));
    GCO_Discard(it);
  }
  EXPECT_EQ(gTokensDestroyed, 3);
  EXPECT_EQ(static_cast<MapToken*>(ValMapGet(m, 0))->id, 100);
  // Keys 0 to 3 still hold a token each, so the number destroyed rises from 3 to 7.
  ValMapClear(m);
  EXPECT_EQ(gTokensDestroyed, 7);
  EXPECT_EQ(ValMapCount(m), 0);
  // A fresh pool serves the map after Clear.
  ValMapPut(m, 5, NewToken(5));
  EXPECT_EQ(ValMapGet(m, 5) != nullptr, true);
  GCO_Discard(m);
  EXPECT_EQ(gTokensDestroyed, 8);
}

TEST_F(ValMapTest, SharedPoolGetsItsNodesBack) {
  FxAlloc* pool = FxAllocNew(sizeof(ValMapNode), 8);
  ValMap* a = ValMapNew();
  ValMap* b = ValMapNew();
  ValMapSetPool(a, pool, kPoolShared);
  ValMapSetPool(b, pool, kPoolShared);
  for (int64_t k = 0; k < 20; ++k) ValMapPut(a, k, V(k));
  for (int64_t k = 0; k < 5; ++k) ValMapPut(b, k, V(k));
  // Both maps draw from one pool: 20 nodes for a and 5 for b.
  EXPECT_EQ(FxAllocCount(pool), 25u);
  ValMapClear(b);  // a plain map on a shared pool still gives its nodes back
  EXPECT_EQ(FxAllocCount(pool), 20u);
  GCO_Discard(a);
  EXPECT_EQ(FxAllocCount(pool), 0u);
  ValMapPut(b, 1, V(1));
  ValMap* c = ValMapNew();
  // kPoolSharedOwned consumes a use, so one is added first. The test's own use then keeps the pool
  // alive when c goes.
  GCO_Use(pool);
  ValMapSetPool(c, pool, kPoolSharedOwned);  // takes over that use
  ValMapPut(c, 2, V(2));
  EXPECT_EQ(ValMapGet(b, 1), V(1));
  EXPECT_EQ(ValMapGet(c, 2), V(2));
  GCO_Discard(c);
  EXPECT_EQ(FxAllocCount(pool), 1u);
  // The map goes before the pool, because its last node still lies there.
  GCO_Discard(b);
  GCO_Discard(pool);
}

TEST_F(ValMapTest, MisuseIsFatal) {
  GcoRef<ValMap> m(ValMapNew());
  GcoRef<FxAlloc> wrong(FxAllocNew(16, 8));
  EXPECT_EQ(FailureOf([&] { ValMapSetPool(m.get(), wrong.get(), kPoolShared); }),
            "assert: pool->itemSize == sizeof(ValMapNode)");
  // The first Put gives the map a pool of its own. From then on even a pool with the right item
  // size is refused, so a shared pool has to be set before anything is stored.
  ValMapPut(m.get(), 1, V(1));
  GcoRef<FxAlloc> right(FxAllocNew(sizeof(ValMapNode), 8));
  EXPECT_EQ(FailureOf([&] { ValMapSetPool(m.get(), right.get(), kPoolShared); }),
            "assert: !self->fNodes");
  EXPECT_EQ(FailureOf([&] { GenericClone(m.get()); }), "unimplemented");
}

TEST_F(ValMapTest, IteratorOnEmptyMap) {
  GcoRef<ValMap> m(ValMapNew());
  alignas(ValMapIter) unsigned char memory[sizeof(ValMapIter)];
  // The result 0 means there is no current entry, so key and value must not be read.
  EXPECT_EQ(ValMapIterNewIn(memory, m.get()), 0);
  GcoRef<ValMapIter> it(ValMapIterNew(m.get()));
  EXPECT_EQ(ValMapIterFirst(it.get()), 0);
  EXPECT_EQ(ValMapIterNext(it.get()), 0);
}
