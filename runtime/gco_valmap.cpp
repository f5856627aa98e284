// Value map (ValMap) and its iterator (ValMapIter).
//
// Invariants of the trie: a node at depth d (the top at depth 0) is reached
// by bits 0 to d - 1 of its key; every key in a node's subtrees is larger
// than the node's own. A key present in the map is therefore met before any
// larger key on its path, and a node at depth 64 would have all its bits
// fixed, so no path is longer than 65 nodes.
#include <utility>

#include "runtime/gco_valmap.h"
#include "runtime/rt_internal.h"

namespace {

constexpr uint32_t kNodesPerBlock = 64;

inline uint64_t Bits(int64_t key) { return static_cast<uint64_t>(key); }

ValMapNode* NewNode(ValMap* m, int64_t key, void* value) {
  auto* n = static_cast<ValMapNode*>(FxAllocAlloc(m->fNodes));
  *n = ValMapNode{key, value, nullptr, nullptr};
  return n;
}

bool SharesPool(const ValMap* m) { return m->fNodes && m->super.spare != kPoolOwned; }

// ----- the walk shared by the iterator and the releasing passes ------------------

void Push(ValMapIter* it, ValMapNode* n) {
  RT_ASSERT(it->depth < kValMapMaxDepth);
  it->stack[it->depth++] = n;
}

// Descends from n through its left children; the last one becomes current.
void Descend(ValMapIter* it, ValMapNode* n) {
  while (n->left) {
    Push(it, n);
    n = n->left;
  }
  it->current = n;
  it->pending = n->right;
}

int32_t WalkStart(ValMapIter* it, ValMapNode* root) {
  it->depth = 0;
  it->current = nullptr;
  it->pending = nullptr;
  if (!root) return 0;
  Descend(it, root);
  return 1;
}

int32_t WalkNext(ValMapIter* it) {
  ValMapNode* done = it->current;
  if (!done) return 0;
  it->current = nullptr;
  if (it->releasing) {
    // The right child was noted as pending, so nothing reads the node again.
    ValMap* m = it->map;
    void* value = done->value;
    FxAllocFree(m->fNodes, done);
    if (m->owning && value) ValMapDiscardValue(m, value);
  }
  if (ValMapNode* right = it->pending) {
    it->pending = nullptr;
    Descend(it, right);
    return 1;
  }
  if (it->depth == 0) return 0;
  it->current = it->stack[--it->depth];
  it->pending = it->current->right;
  return 1;
}

// Gives every node of a detached tree back to the pool, discarding owned
// values. The map already looks empty, so a value's destruction that calls
// back into the map finds a consistent (empty) map.
void ReleaseTree(ValMap* m, ValMapNode* root) {
  ValMapIter walk{};
  walk.map = m;
  walk.releasing = 1;
  for (int32_t more = WalkStart(&walk, root); more;) more = WalkNext(&walk);
}

// ----- ValMap ------------------------------------------------------------------------

ValMap* NewMap(GcoClass* c, int32_t owning) {
  ValMapBind_C(c);
  auto* m = GenericAlloc<ValMap>(c);
  if (m) m->owning = owning;
  return m;
}

ValMap* ValMap_New(GcoClass* c) { return NewMap(c, 0); }
ValMap* ValMap_NewOwning(GcoClass* c) { return NewMap(c, 1); }

void ValMap_Destroy(ValMap* m) {
  ValMapNode* root = std::exchange(m->fRoot, nullptr);
  m->count = 0;
  if (root && (m->owning || SharesPool(m))) ReleaseTree(m, root);
  FxAlloc* pool = std::exchange(m->fNodes, nullptr);
  if (pool && m->super.spare != kPoolShared) GCO_Discard(pool);
  gco::supercall<GenericOp::Destroy>(gGeneric, m);
}

void ValMap_SetPool(ValMap* m, FxAlloc* pool, int32_t mode) {
  if (m->fNodes) RT_FAIL("assert: !self->fNodes");
  if (m->fRoot) RT_FAIL("assert: !self->fRoot");
  RT_ASSERT(pool != nullptr);
  if (FxAllocItemSize(pool) != sizeof(ValMapNode))
    RT_FAIL("assert: pool->itemSize == sizeof(ValMapNode)");
  m->fNodes = pool;
  m->super.spare = (mode == kPoolOwned || mode == kPoolShared) ? static_cast<uint8_t>(mode)
                                                               : uint8_t{kPoolSharedOwned};
}

void ValMap_Clear(ValMap* m) {
  ValMapNode* root = std::exchange(m->fRoot, nullptr);
  m->count = 0;
  // Nodes go back to a shared pool even when no value needs discarding, so
  // that clearing never strands nodes in a pool that outlives the map.
  if (root && (m->owning || SharesPool(m))) ReleaseTree(m, root);
  if (m->fNodes && m->super.spare == kPoolOwned) {
    // A fresh pool of the map's own is made at the next insertion.
    GCO_Discard(std::exchange(m->fNodes, nullptr));
  }
}

void ValMap_Put(ValMap* m, int64_t key, void* value) {
  if (!m->fNodes) {
    m->fNodes = FxAllocNew(sizeof(ValMapNode), kNodesPerBlock);
    m->super.spare = kPoolOwned;
  }
  if (!m->fRoot) {
    m->fRoot = NewNode(m, key, value);
    m->count = 1;
    return;
  }
  ValMapNode* node = m->fRoot;
  for (uint64_t bit = 1;; bit <<= 1) {
    if (node->key == key) {
      // Only the key given can match: a carried key is unique in the tree.
      void* old = std::exchange(node->value, value);
      if (m->owning && old) ValMapDiscardValue(m, old);
      return;
    }
    if (key < node->key) {
      // The node keeps the smaller key; the larger one goes on down.
      std::swap(key, node->key);
      std::swap(value, node->value);
    }
    ValMapNode** child = (Bits(key) & bit) ? &node->right : &node->left;
    if (!*child) {
      *child = NewNode(m, key, value);
      ++m->count;
      return;
    }
    node = *child;
  }
}

// The node holding key and the link that points to it, or null.
ValMapNode* FindNode(ValMap* m, int64_t key, ValMapNode*** link) {
  ValMapNode** at = &m->fRoot;
  for (uint64_t bit = 1; *at; bit <<= 1) {
    ValMapNode* node = *at;
    if (node->key == key) {
      if (link) *link = at;
      return node;
    }
    if (node->key > key) return nullptr;
    at = (Bits(key) & bit) ? &node->right : &node->left;
  }
  return nullptr;
}

void* ValMap_Find(ValMap* m, int64_t key, int32_t* found) {
  ValMapNode* node = FindNode(m, key, nullptr);
  if (found) *found = node ? 1 : 0;
  return node ? node->value : nullptr;
}

void* ValMap_Get(ValMap* m, int64_t key) { return ValMap_Find(m, key, nullptr); }

void ValMap_Remove(ValMap* m, int64_t key) {
  ValMapNode** link = nullptr;
  ValMapNode* node = FindNode(m, key, &link);
  if (!node) return;
  void* old = node->value;
  // Refill from below: each node takes its smaller child's entry (the smallest
  // of its subtree), down to a leaf, which is then unlinked.
  while (node->left || node->right) {
    ValMapNode** child;
    if (node->left && node->right)
      child = node->left->key < node->right->key ? &node->left : &node->right;
    else
      child = node->left ? &node->left : &node->right;
    node->key = (*child)->key;
    node->value = (*child)->value;
    link = child;
    node = *child;
  }
  *link = nullptr;
  --m->count;
  FxAllocFree(m->fNodes, node);
  if (m->owning && old) ValMapDiscardValue(m, old);
}

int64_t ValMap_Count(ValMap* m) { return m->count; }

void ValMap_DiscardValue(ValMap*, void* value) { GCO_Discard(static_cast<Generic*>(value)); }

// ----- ValMapIter ----------------------------------------------------------------------

int32_t ValMapIter_First(ValMapIter* it) { return WalkStart(it, it->map->fRoot); }

int32_t ValMapIter_Next(ValMapIter* it) { return WalkNext(it); }

void ValMapIter_SetValue(ValMapIter* it, void* value) {
  RT_ASSERT(it->current != nullptr);
  void* old = std::exchange(it->current->value, value);
  if (it->map->owning && old) ValMapDiscardValue(it->map, old);
}

ValMapIter* ValMapIter_New(GcoClass* c, ValMap* map) {
  ValMapIterBind_C(c);
  RT_ASSERT(map != nullptr);
  auto* it = GenericAlloc<ValMapIter>(c);
  if (it) it->map = map;
  return it;
}

int32_t ValMapIter_NewIn(GcoClass* c, void* memory, ValMap* map) {
  ValMapIterBind_C(c);
  RT_ASSERT(memory != nullptr);
  RT_ASSERT(map != nullptr);
  auto* it = GenericAlloc<ValMapIter>(c, memory);
  it->map = map;
  return ValMapIterFirst(it);
}

}  // namespace

GCO_CLASS(ValMap, {
    .instance = {gco::slot<GenericOp::Destroy, ValMap_Destroy>(),  // releases entries and pool
                 gco::slot<GenericOp::Clone, rt_internal::Unclonable>(),  // would share the nodes
                 gco::slot<ValMapOp::SetPool, ValMap_SetPool>(),
                 gco::slot<ValMapOp::Clear, ValMap_Clear>(),
                 gco::slot<ValMapOp::Put, ValMap_Put>(),
                 gco::slot<ValMapOp::Get, ValMap_Get>(),
                 gco::slot<ValMapOp::Find, ValMap_Find>(),
                 gco::slot<ValMapOp::Remove, ValMap_Remove>(),
                 gco::slot<ValMapOp::Count, ValMap_Count>(),
                 gco::slot<ValMapOp::DiscardValue, ValMap_DiscardValue>()},
    .klass = {gco::slot<ValMapCls::New, ValMap_New>(),
              gco::slot<ValMapCls::NewOwning, ValMap_NewOwning>()},
})

// Iterators in their creator's memory are not counted, so they need no discard.
GCO_CLASS_WITH_FLAGS(ValMapIter, kClassUncountedCallerMemory,
                     {
                         .instance = {gco::slot<ValMapIterOp::First, ValMapIter_First>(),
                                      gco::slot<ValMapIterOp::Next, ValMapIter_Next>(),
                                      gco::slot<ValMapIterOp::SetValue, ValMapIter_SetValue>()},
                         .klass = {gco::slot<ValMapIterCls::New, ValMapIter_New>(),
                                   gco::slot<ValMapIterCls::NewIn, ValMapIter_NewIn>()},
                     })
