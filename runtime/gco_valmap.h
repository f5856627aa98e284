// Value map: signed 64-bit keys to pointer-sized values.
//
// A bitwise trie: the path to a key follows its bits from the least
// significant (clear = left, set = right), and every node holds the smallest
// key of its subtree, so a search stops at the first larger key. The depth is
// bounded by the 64 key bits (at most 65 nodes on a path); nodes come from an
// `FxAlloc` pool (64 per block) and are recycled through its free list.
//
// An owning map (`ValMapNewOwning`) holds one use of every non-null value:
// `ValMapPut` takes over the caller's use, and the map discards a value
// (through `ValMapDiscardValue`) when it is replaced or removed, and at
// `ValMapClear` and destruction.
//
// `ValMapIter` visits every entry once, without heap memory; the order is not
// the order of the keys. The map must not change while an iterator walks it
// (except through `ValMapIterSetValue`).
#pragma once

#include <cstdint>

#include "runtime/gco_blocks.h"

struct ValMapNode {
  int64_t key;
  void* value;
  ValMapNode* left;   // next key bit 0
  ValMapNode* right;  // next key bit 1
};
static_assert(sizeof(ValMapNode) == 32);

struct ValMap {
  using Super = Generic;
  Generic super;      // super.spare: pool-sharing mode (BlocksPoolMode)
  ValMapNode* fRoot;  // null when empty
  int64_t count;
  FxAlloc* fNodes;    // the node pool, made at the first insertion unless given
  int32_t owning;     // values are objects the map discards
};
GCO_DECLARE_CLASS(ValMap);
GCO_SLOT_COUNTS(ValMap, 12, 6);

// The deepest path below the top node.
constexpr int kValMapMaxDepth = 64;

struct ValMapIter {
  using Super = Generic;
  Generic super;
  ValMap* map;                         // lent, not held
  ValMapNode* current;                 // the entry the iterator is on, or null
  ValMapNode* pending;                 // right child still to be visited
  ValMapNode* stack[kValMapMaxDepth];  // nodes whose right part is pending
  int32_t depth;                       // entries on the stack
  int32_t releasing;                   // Next gives the visited node back
};
GCO_DECLARE_CLASS(ValMapIter);
GCO_SLOT_COUNTS(ValMapIter, 7, 6);

namespace ValMapOp {
using SetPool = gco::Slot<6, void(ValMap*, FxAlloc* pool, int32_t mode)>;
using Clear = gco::Slot<7, void(ValMap*)>;
using Put = gco::Slot<8, void(ValMap*, int64_t key, void* value)>;
using Get = gco::Slot<9, void*(ValMap*, int64_t key)>;
using Find = gco::Slot<10, void*(ValMap*, int64_t key, int32_t* found)>;
using Remove = gco::Slot<11, void(ValMap*, int64_t key)>;
using Count = gco::Slot<12, int64_t(ValMap*)>;
using DiscardValue = gco::Slot<13, void(ValMap*, void* value)>;
}  // namespace ValMapOp
namespace ValMapCls {
using New = gco::Slot<6, ValMap*(GcoClass*)>;
using NewOwning = gco::Slot<7, ValMap*(GcoClass*)>;
}  // namespace ValMapCls

namespace ValMapIterOp {
using First = gco::Slot<6, int32_t(ValMapIter*)>;
using Next = gco::Slot<7, int32_t(ValMapIter*)>;
using SetValue = gco::Slot<8, void(ValMapIter*, void* value)>;
}  // namespace ValMapIterOp
namespace ValMapIterCls {
using New = gco::Slot<6, ValMapIter*(GcoClass*, ValMap* map)>;
using NewIn = gco::Slot<7, int32_t(GcoClass*, void* memory, ValMap* map)>;
}  // namespace ValMapIterCls

// An empty map (one use) whose values are plain words.
inline ValMap* ValMapNew() { return gco::ccall<ValMapCls::New>(ValMapBind()); }
// An empty map (one use) that owns its values (class-system objects).
inline ValMap* ValMapNewOwning() { return gco::ccall<ValMapCls::NewOwning>(ValMapBind()); }
// Uses pool (items of sizeof(ValMapNode)) for the nodes; only before the map
// has any. The use taken follows BlocksPoolMode: kPoolOwned and
// kPoolSharedOwned take over one use from the caller, kPoolShared takes none
// (the pool must outlive the map). Every mode but kPoolOwned gives the nodes
// back to the pool when the map is cleared or destroyed.
inline void ValMapSetPool(ValMap* m, FxAlloc* pool, int32_t mode) {
  gco::vcall<ValMapOp::SetPool>(m, pool, mode);
}
// Removes every entry (an owning map discards the values).
inline void ValMapClear(ValMap* m) { gco::vcall<ValMapOp::Clear>(m); }
// Adds key, or replaces its value; an owning map takes over the caller's use
// of value and discards a non-null old value.
inline void ValMapPut(ValMap* m, int64_t key, void* value) {
  gco::vcall<ValMapOp::Put>(m, key, value);
}
// The value of key (lent), or null when absent.
inline void* ValMapGet(ValMap* m, int64_t key) { return gco::vcall<ValMapOp::Get>(m, key); }
// The value of key, with *found (when given) 1 when present, else 0.
inline void* ValMapFind(ValMap* m, int64_t key, int32_t* found) {
  return gco::vcall<ValMapOp::Find>(m, key, found);
}
// Removes key (an owning map discards a non-null value); absent keys change
// nothing.
inline void ValMapRemove(ValMap* m, int64_t key) { gco::vcall<ValMapOp::Remove>(m, key); }
inline int64_t ValMapCount(ValMap* m) { return gco::vcall<ValMapOp::Count>(m); }
// How an owning map drops a value: GCO_Discard, unless a subclass says else.
inline void ValMapDiscardValue(ValMap* m, void* value) {
  gco::vcall<ValMapOp::DiscardValue>(m, value);
}

// An iterator on the heap (one use); call ValMapIterFirst before use.
inline ValMapIter* ValMapIterNew(ValMap* map) {
  return gco::ccall<ValMapIterCls::New>(ValMapIterBind(), map);
}
// An iterator in memory of sizeof(ValMapIter) bytes, on the first entry;
// returns 1, or 0 for an empty map. It needs no discard.
inline int32_t ValMapIterNewIn(void* memory, ValMap* map) {
  return gco::ccall<ValMapIterCls::NewIn>(ValMapIterBind(), memory, map);
}
// 1 and on the first entry, or 0 for an empty map.
inline int32_t ValMapIterFirst(ValMapIter* it) { return gco::vcall<ValMapIterOp::First>(it); }
// 1 and on the next entry, or 0 after the last.
inline int32_t ValMapIterNext(ValMapIter* it) { return gco::vcall<ValMapIterOp::Next>(it); }
// Replaces the current entry's value (an owning map discards the old one).
inline void ValMapIterSetValue(ValMapIter* it, void* value) {
  gco::vcall<ValMapIterOp::SetValue>(it, value);
}
inline int64_t ValMapIterKey(const ValMapIter* it) { return it->current->key; }
inline void* ValMapIterValue(const ValMapIter* it) { return it->current->value; }
