// StrMap (ternary search trie with packed terminals), StrMapIterator,
// StringSet, StringMap and StringIndex.
//
// Every walk over the trie is iterative (keys may be long, so the trie may be
// deep). Removing keys can leave a test node whose equal word is null while
// it still has both a lo and a hi subtree; lookups pass such nodes and the
// iterator skips them.
#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/gco_strmap.h"
#include "runtime/rt_error.h"
#include "runtime/rt_internal.h"
#include "runtime/rt_string.h"

using rt_internal::IsWhite;
using rt_internal::Unclonable;

namespace {

constexpr uint32_t kNodesPerBlock = 64;
// One entry for each value of a uint8_t, so a key byte can index the array directly without a
// range check.
constexpr int kIndexEntries = 256;

inline bool IsTerminal(const StrMapNode* n) { return n->split == 0; }
// The first tail byte alone decides this, because a key never contains a zero byte. A terminal
// with an empty tail ends its key at the bytes already consumed on the way down.
inline bool IsPacked(const StrMapNode* n) { return n->split == 0 && n->tail[0] != 0; }

int TailLength(const StrMapNode* n) {
  // The bound of 3 matters because a full tail has no zero byte after it. Tail "de" gives 2, tail
  // "cde" gives 3.
  int t = 0;
  while (t < 3 && n->tail[t]) ++t;
  return t;
}

// The lengths are compared first, so a stored tail that is only a prefix of the rest of the key
// does not match, and memcmp stays within both buffers.
bool TailMatches(const StrMapNode* n, const uint8_t* rest, int64_t restLength) {
  const int t = TailLength(n);
  return restLength == t && std::memcmp(n->tail, rest, static_cast<size_t>(t)) == 0;
}

StrMapNode* NewNode(StrMap* m, StrMapNode* parent) {
  auto* n = static_cast<StrMapNode*>(FxAllocAlloc(m->pool));
  // The zero fill makes every new node a plain terminal with null words and links. Callers rely on
  // this and set only the fields that differ.
  std::memset(static_cast<void*>(n), 0, sizeof *n);
  n->parent = parent;
  return n;
}

void FreeNode(StrMap* m, StrMapNode* n) { FxAllocFree(m->pool, n); }

void DiscardWord(void* word) {
  if (word) GCO_Discard(static_cast<Generic*>(word));
}

// Discards what an owning map owns in one terminal.
void DropOwned(StrMap* m, void* value, void* second) {
  // The comparisons are cumulative: mode 2 passes both tests, so it discards the value as well as
  // the second word.
  if (m->mode >= 1) DiscardWord(value);
  if (m->mode >= 2) DiscardWord(second);
}

// Stores both words into a terminal, then drops what an owning map owned
// before (after the store, so that re-storing the same object is safe).
void ReplaceWords(StrMap* m, StrMapNode* n, void* value, void* second) {
  void* oldValue = n->value;
  void* oldSecond = n->second;
  n->value = value;
  n->second = second;
  DropOwned(m, oldValue, oldSecond);
}

// Calls fn on every terminal node of the map.
template <class F>
void ForEachTerminal(StrMap* m, F&& fn) {
  std::vector<StrMapNode*> stack;
  // Entries are pushed from high to low and subtrees as hi, eq, lo, so that popping visits the
  // terminals in increasing key order.
  if (m->index) {
    for (int i = kIndexEntries - 1; i >= 0; --i)
      if (m->index[i]) stack.push_back(m->index[i]);
  } else if (m->root) {
    stack.push_back(m->root);
  }
  while (!stack.empty()) {
    StrMapNode* n = stack.back();
    stack.pop_back();
    if (IsTerminal(n)) {
      // Only hi is a link in a terminal. Its lo and eq share storage with the second word and the
      // value, so following them would treat caller data as nodes.
      if (n->hi) stack.push_back(n->hi);
      fn(n);
    } else {
      if (n->hi) stack.push_back(n->hi);
      if (n->eq) stack.push_back(n->eq);
      if (n->lo) stack.push_back(n->lo);
    }
  }
}

void DropAllOwned(StrMap* m) {
  if (m->mode == 0) return;
  // Collect first: discarding may run arbitrary destructors.
  std::vector<std::pair<void*, void*>> owned;
  // Each word is cleared as it is collected, so code run by a later discard that looks into this
  // map finds null and not an object about to be dropped.
  ForEachTerminal(m, [&](StrMapNode* n) {
    owned.emplace_back(n->value, n->second);
    n->value = nullptr;
    n->second = nullptr;
  });
  for (auto& [value, second] : owned) DropOwned(m, value, second);
}

// The start of a walk: the word that holds the top of the trie for a key,
// and the offset of the key byte the walk starts at.
StrMapNode** TopLink(StrMap* m, const uint8_t* key, int64_t length, int64_t* start) {
  // With an index the first key byte is consumed by choosing the entry: "cat" starts at entry 99
  // with offset 1. The empty key uses entry 0 with offset 0, which no other key can share because
  // keys have no zero byte.
  if (!m->index) {
    *start = 0;
    return &m->root;
  }
  *start = length > 0 ? 1 : 0;
  return &m->index[length > 0 ? key[0] : 0];
}

// The word of the parent (or the top link) that points to n.
StrMapNode** LinkTo(StrMapNode* n, StrMapNode** top) {
  // A null parent marks a top node, whose link lies in the map itself. That is why callers must
  // pass the top link of the same key that led them to n.
  StrMapNode* p = n->parent;
  if (!p) return top;
  // A terminal parent can hold n only through hi. Comparing its lo or eq would compare n with the
  // user's words.
  if (!IsTerminal(p)) {
    if (p->lo == n) return &p->lo;
    if (p->eq == n) return &p->eq;
  }
  RT_ASSERT(p->hi == n);
  return &p->hi;
}

bool HasNul(const char* bytes, int64_t length) {
  // The length test comes first so that a null pointer with length 0 never reaches memchr.
  return length > 0 && std::memchr(bytes, 0, static_cast<size_t>(length)) != nullptr;
}

// Hangs the nodes for the rest of a key at *link: test nodes while four or
// more bytes remain, then one terminal packing the last one to three bytes.
StrMapNode* Hang(StrMap* m, StrMapNode** link, StrMapNode* parent, const uint8_t* rest,
                 int64_t restLength) {
  // For "abcde" this makes test nodes for 'a' and 'b' and leaves "cde" for the terminal. The new
  // nodes form a chain through eq, and the caller must pass a link that is currently null.
  while (restLength >= 4) {
    StrMapNode* n = NewNode(m, parent);
    n->split = rest[0];
    *link = n;
    parent = n;
    link = &n->eq;
    ++rest;
    --restLength;
  }
  // With no bytes left the tail stays zero, which gives a plain terminal: the key ends exactly
  // where the walk stands.
  StrMapNode* t = NewNode(m, parent);
  std::memcpy(t->tail, rest, static_cast<size_t>(restLength));
  *link = t;
  return t;
}

// A packed terminal becomes a test node on its first tail byte; the value
// moves into a new terminal below it that keeps the remaining tail bytes.
void Unpack(StrMap* m, StrMapNode* n) {
  // The words must be copied out before lo and eq are rewritten, since they occupy the same
  // storage. Node n keeps its address, so the link above it and its own parent stay valid. Tail
  // "cde" becomes a test on 'c' with a terminal "de" under eq; tail "c" leaves a plain terminal
  // below.
  StrMapNode* t = NewNode(m, n);
  t->value = n->value;
  t->second = n->second;
  t->tail[0] = n->tail[1];
  t->tail[1] = n->tail[2];
  n->split = n->tail[0];
  n->tail[0] = n->tail[1] = n->tail[2] = 0;
  n->lo = nullptr;
  n->eq = t;
}

// Walks down by link address and not by node, so that a missing node can be hung directly where
// the walk ended. With "abcde" stored, inserting "abcx" passes 'a' and 'b', unpacks "cde" into 'c'
// and "de", unpacks "de" into 'd' and "e", then finds 'x' greater than 'd' and hangs "x" at that
// hi. The key bytes are copied into nodes, so the caller's buffer is not kept.
void* InsertBytes(StrMap* m, const uint8_t* key, int64_t length, void* value, void* second) {
  int64_t i;
  StrMapNode** link = TopLink(m, key, length, &i);
  StrMapNode* parent = nullptr;
  for (;;) {
    StrMapNode* n = *link;
    if (!n) {
      // Checked before any node is created, so a full map is left unchanged. Replacing the words
      // of an existing key is still possible at the limit because it does not raise the count.
      if (m->count == INT32_MAX) RT_THROW_ERR(kErr_LimitCheck);
      StrMapNode* t = Hang(m, link, parent, key + i, length - i);
      t->value = value;
      t->second = second;
      ++m->count;
      return second;
    }
    // Zero stands for the end of the key. It is below every key byte, so a key sorts before the
    // longer keys it is a prefix of.
    const uint8_t c = i < length ? key[i] : 0;
    if (IsPacked(n)) {
      if (c != 0 && TailMatches(n, key + i, length - i)) {
        ReplaceWords(m, n, value, second);
        return second;
      }
      // One unpacking moves a single byte, so keys that share more tail bytes pass here again one
      // level further down.
      Unpack(m, n);
      continue;  // the same node, now a test node
    }
    parent = n;
    if (c == n->split) {
      // Both the key and the node end here, so this is the plain terminal of this very key.
      if (c == 0) {
        ReplaceWords(m, n, value, second);
        return second;
      }
      link = &n->eq;
      ++i;
    } else {
      // At a plain terminal split is 0 and c is not, so a longer key always goes to hi. The lo
      // link is taken only on test nodes, where it really is a link.
      link = c < n->split ? &n->lo : &n->hi;
    }
  }
}

// Kept apart from allocation because StringMap embeds a StrMap and sets up that part with the same
// code.
void InitMap(StrMap* m, int32_t mode) {
  m->count = 0;
  m->root = nullptr;
  m->index = nullptr;
  m->pool = FxAllocNew(sizeof(StrMapNode), kNodesPerBlock);
  m->mode = mode;
}

// ----- StrMap --------------------------------------------------------------------

StrMap* NewMap(GcoClass* c, int32_t mode) {
  StrMapBind_C(c);
  auto* m = GenericAlloc<StrMap>(c);
  if (m) InitMap(m, mode);
  return m;
}

StrMap* StrMap_New(GcoClass* c) { return NewMap(c, 0); }
StrMap* StrMap_NewOwning(GcoClass* c) { return NewMap(c, 1); }
StrMap* StrMap_NewOwningBoth(GcoClass* c) { return NewMap(c, 2); }

void StrMap_Destroy(StrMap* m) {
  // The owned words are stored in the nodes, so they have to be gathered before the pool that
  // holds the nodes is released.
  DropAllOwned(m);
  GCO_DisPtr(&m->pool);
  rt_free(m->index);
  m->index = nullptr;
  m->root = nullptr;
  m->count = 0;
  gco::supercall<GenericOp::Destroy>(gGeneric, m);
}

void StrMap_ResetPool(StrMap* m) {
  DropAllOwned(m);
  GCO_DisPtr(&m->pool);
  m->pool = FxAllocNew(sizeof(StrMapNode), kNodesPerBlock);
  m->root = nullptr;
  // The index array itself is kept, so the map stays in indexed form, but its entries pointed into
  // the old pool and must be cleared.
  if (m->index) std::memset(m->index, 0, sizeof(StrMapNode*) * kIndexEntries);
  m->count = 0;
}

void* StrMap_Insert(StrMap* m, const char* key, void* value, void* second) {
  RT_ASSERT(key);
  return InsertBytes(m, reinterpret_cast<const uint8_t*>(key),
                     static_cast<int64_t>(std::strlen(key)), value, second);
}

// Goes through the dispatched insert and not InsertBytes, so a subclass that overrides Insert, as
// StringMap does to copy the value, also takes effect for Put.
void StrMap_Put(StrMap* m, const char* key, void* value) { StrMapInsert(m, key, value, nullptr); }

void* StrMap_FindBytes(StrMap* m, const char* bytes, int64_t length, void** second) {
  StrMapNode* n = StrMap_Lookup(m, bytes, length);
  if (second) *second = n ? n->second : nullptr;
  // A key stored with a null value gives the same result as an absent key. Code that must tell
  // them apart needs StrMap_Lookup, as StringSet_Contains does.
  return n ? n->value : nullptr;
}

void* StrMap_Find(StrMap* m, const char* key, void** second) {
  RT_ASSERT(key);
  return StrMapFindBytes(m, key, static_cast<int64_t>(std::strlen(key)), second);
}

void* StrMap_Get(StrMap* m, const char* key) { return StrMapFind(m, key, nullptr); }

// Removes the terminal, then releases the nodes above it that no longer lead
// to a key: each is replaced in its parent's word by its only remaining lo or
// hi subtree. A test node that still has an equal subtree, or both a lo and
// a hi one, ends the climb.
int32_t StrMap_Remove(StrMap* m, const char* key) {
  RT_ASSERT(key);
  const auto* k = reinterpret_cast<const uint8_t*>(key);
  const int64_t length = static_cast<int64_t>(std::strlen(key));
  StrMapNode* n = StrMap_Lookup(m, key, length);
  if (!n) return 0;
  int64_t start;
  StrMapNode** top = TopLink(m, k, length, &start);
  // The words are taken out first because the node is returned to the pool before they are
  // discarded.
  void* oldValue = n->value;
  void* oldSecond = n->second;
  n->value = nullptr;
  n->second = nullptr;
  --m->count;
  for (;;) {
    StrMapNode* replacement;
    if (IsTerminal(n)) {
      // The keys that continue past the removed one hang on hi and must survive. A packed terminal
      // has none there, so its link simply becomes null.
      replacement = n->hi;
    } else {
      if (n->eq || (n->lo && n->hi)) break;
      replacement = n->lo ? n->lo : n->hi;
    }
    StrMapNode* p = n->parent;
    *LinkTo(n, top) = replacement;
    // Without this, the iterator's climb and later removals would follow a parent pointer to a
    // freed node.
    if (replacement) replacement->parent = p;
    FreeNode(m, n);
    // A terminal parent is a key of its own and must stay even with nothing under its hi.
    if (!p || IsTerminal(p) || p->eq) break;
    n = p;
  }
  // Discarding comes last because it may run destructors; by now the trie and the count already
  // agree again.
  DropOwned(m, oldValue, oldSecond);
  return 1;
}

int32_t StrMap_Count(StrMap* m) { return m->count; }

void StrMap_UseFirstByteIndex(StrMap* m) {
  // Only an empty map may switch. Once the index exists TopLink ignores root, so keys already
  // stored there could no longer be reached.
  if (m->index || m->count != 0 || m->root) return;
  m->index = static_cast<StrMapNode**>(rt_clallocX(kIndexEntries, sizeof(StrMapNode*)));
}

// ----- StrMapIterator ---------------------------------------------------------------

char* KeyBuffer(StrMapIterator* it) { return it->longKey ? it->longKey : it->key; }

// Room for need bytes in the key buffer, keeping the collected bytes.
void EnsureKey(StrMapIterator* it, int64_t need) {
  const int64_t capacity = it->longKey ? it->longCapacity : kStrMapKeyBuffer;
  if (need <= capacity) return;
  // At least doubling keeps the number of copies small for a key that grows byte by byte: the
  // first growth from 256 goes to 512.
  const int64_t grown = std::max(need, 2 * capacity);
  char* block = static_cast<char*>(rt_alloc(grown));
  // Only the collected bytes are copied, not a tail placed behind them. This must precede the
  // free, since the source may be the old heap block.
  std::memcpy(block, KeyBuffer(it), static_cast<size_t>(it->keyLength));
  rt_free(it->longKey);
  it->longKey = block;
  it->longCapacity = grown;
}

void AppendKeyByte(StrMapIterator* it, uint8_t byte) {
  // Stops a little below the integer limit so that adding the tail length to keyLength in Position
  // cannot overflow.
  if (it->keyLength == INT32_MAX - 8) RT_THROW_ERR(kErr_LimitCheck);
  EnsureKey(it, static_cast<int64_t>(it->keyLength) + 1);
  KeyBuffer(it)[it->keyLength++] = static_cast<char>(byte);
}

// Completes the key by writing the tail behind the collected bytes. keyLength is left unchanged,
// so the next step overwrites the tail and the climb takes back only bytes that came from test
// nodes.
const char* Position(StrMapIterator* it, StrMapNode* t) {
  it->current = t;
  // Room for at most three tail bytes and the closing zero.
  EnsureKey(it, static_cast<int64_t>(it->keyLength) + 4);
  char* k = KeyBuffer(it);
  const int tail = TailLength(t);
  std::memcpy(k + it->keyLength, t->tail, static_cast<size_t>(tail));
  k[it->keyLength + tail] = 0;
  return k;
}

// The top of the next non-empty index entry, with its byte as the key so far.
StrMapNode* NextIndexTop(StrMapIterator* it) {
  StrMap* m = it->map;
  if (!m->index) return nullptr;
  for (int slot = it->indexSlot + 1; slot < kIndexEntries; ++slot) {
    if (!m->index[slot]) continue;
    it->indexSlot = slot;
    // Drops the byte of the previous entry. The entry number is itself the first byte of each key
    // below, and it is stored in no node, so it has to be added here.
    it->keyLength = 0;
    if (slot != 0) AppendKeyByte(it, static_cast<uint8_t>(slot));  // entry 0: the empty key
    return m->index[slot];
  }
  // Leaves the slot past the end, so another call finds nothing and does not scan again.
  it->indexSlot = kIndexEntries;
  return nullptr;
}

// Walks from n: descending finds the first terminal of n's subtree;
// otherwise n's subtree is done and the walk climbs to what follows it.
const char* Walk(StrMapIterator* it, StrMapNode* n, bool descending) {
  for (;;) {
    if (descending) {
      if (IsTerminal(n)) return Position(it, n);
      if (n->lo) {
        n = n->lo;
        continue;
      }
      if (n->eq) {
        // The byte joins the key only on the way into eq, because the keys under lo and hi have a
        // different byte at this position.
        AppendKeyByte(it, n->split);
        n = n->eq;
        continue;
      }
      if (n->hi) {
        n = n->hi;
        continue;
      }
      descending = false;  // a test node that leads nowhere
    }
    StrMapNode* p = n->parent;
    // The whole trie is finished. Without an index NextIndexTop gives null and the walk ends; with
    // one it goes on in the next filled entry.
    if (!p) {
      n = NextIndexTop(it);
      if (!n) {
        it->current = nullptr;
        return nullptr;
      }
      descending = true;
      continue;
    }
    if (!IsTerminal(p)) {
      if (n == p->lo) {
        if (p->eq) {
          AppendKeyByte(it, p->split);
          n = p->eq;
          descending = true;
          continue;
        }
        if (p->hi) {
          n = p->hi;
          descending = true;
          continue;
        }
      } else if (n == p->eq) {
        // Takes back the byte added when eq was entered, before hi or any higher node is visited.
        --it->keyLength;
        if (p->hi) {
          n = p->hi;
          descending = true;
          continue;
        }
      }
    }
    // Reached from hi, from a terminal parent, or when nothing follows in this node. A terminal
    // parent was reported before its hi subtree, so it is not reported again.
    n = p;
  }
}

const char* StrMapIterator_First(StrMapIterator* it) {
  it->keyLength = 0;
  // NextIndexTop begins at the slot after this one, so -1 makes it start with entry 0, the empty
  // key.
  it->indexSlot = -1;
  it->current = nullptr;
  StrMapNode* top = it->map->index ? NextIndexTop(it) : it->map->root;
  return top ? Walk(it, top, true) : nullptr;
}

const char* StrMapIterator_Next(StrMapIterator* it) {
  StrMapNode* t = it->current;
  if (!t) return nullptr;
  // Walk stops at a terminal as soon as it meets one, so the longer keys behind a plain terminal
  // have to be entered from here. They share its collected bytes, which are still in the buffer.
  if (!IsPacked(t) && t->hi) return Walk(it, t->hi, true);
  return Walk(it, t, false);
}

const char* StrMapIterator_Key(StrMapIterator* it) {
  return it->current ? KeyBuffer(it) : nullptr;
}

void* StrMapIterator_Value(StrMapIterator* it) {
  return it->current ? it->current->value : nullptr;
}

void* StrMapIterator_Second(StrMapIterator* it) {
  return it->current ? it->current->second : nullptr;
}

void StrMapIterator_SetValue(StrMapIterator* it, void* value) {
  if (!it->current) return;
  void* old = it->current->value;
  // Stored before the old word is discarded, so the node never refers to an object that is already
  // being dropped.
  it->current->value = value;
  if (it->map->mode >= 1) DiscardWord(old);
}

void StrMapIterator_SetSecond(StrMapIterator* it, void* second) {
  if (!it->current) return;
  void* old = it->current->second;
  it->current->second = second;
  if (it->map->mode >= 2) DiscardWord(old);
}

StrMapIterator* StrMapIterator_New(GcoClass* c, StrMap* map) {
  StrMapIteratorBind_C(c);
  RT_ASSERT(map);
  auto* it = GenericAlloc<StrMapIterator>(c);
  if (!it) return nullptr;
  GCO_Use(map);
  it->map = map;
  StrMapIteratorFirst(it);
  return it;
}

void StrMapIterator_Destroy(StrMapIterator* it) {
  rt_free(it->longKey);
  it->longKey = nullptr;
  it->current = nullptr;
  GCO_DisPtr(&it->map);
  gco::supercall<GenericOp::Destroy>(gGeneric, it);
}

Generic* StrMapIterator_Clone(StrMapIterator* it) {
  auto* copy =
      reinterpret_cast<StrMapIterator*>(gco::supercall<GenericOp::Clone>(gGeneric, it));
  if (!copy) return nullptr;
  // The copy holds the same map pointer and its Destroy drops a use of it, so it needs a use of
  // its own.
  GCO_Use(copy->map);
  // The full capacity is duplicated, not just the key, because the copied longCapacity must be
  // true for the new block too. Sharing the block would make both iterators free it.
  if (it->longKey) copy->longKey = static_cast<char*>(rt_dupe(it->longKey, it->longCapacity));
  return gco::AsGeneric(copy);
}

// ----- StringSet -------------------------------------------------------------------

struct StringSetData {
  int32_t chunkSize;
};

StringSet* StringSet_New(GcoClass* c) {
  StringSetBind_C(c);
  auto* s = GenericAlloc<StringSet>(c);
  if (!s) return nullptr;
  s->map = StrMapNew();
  s->pool = StringPoolNew(gco::ClassData<StringSetData>(c)->chunkSize);
  return s;
}

void StringSet_Destroy(StringSet* s) {
  GCO_DisPtr(&s->map);
  GCO_DisPtr(&s->pool);
  gco::supercall<GenericOp::Destroy>(gGeneric, s);
}

const char* StringSet_Intern(StringSet* s, const char* string, void* code) {
  if (!string) return nullptr;
  const int64_t length = static_cast<int64_t>(std::strlen(string));
  // An existing entry returns its first copy and the given code is ignored. The node is tested,
  // not its value.
  if (StrMapNode* n = StrMap_Lookup(s->map, string, length)) return static_cast<char*>(n->value);
  char* copy = StringPoolAdd(s->pool, string);
  InsertBytes(s->map, reinterpret_cast<const uint8_t*>(string), length, copy, code);
  return copy;
}

const char* StringSet_InternBytes(StringSet* s, const char* bytes, int64_t length, void* code) {
  RT_ASSERT(length >= 0);
  RT_ASSERT(bytes || length == 0);
  // Cuts "ab", zero, "cd" of length 5 down to length 2. Without the cut the lookup would reject
  // the bytes every time.
  if (const void* nul = length > 0 ? std::memchr(bytes, 0, static_cast<size_t>(length)) : nullptr)
    length = static_cast<const char*>(nul) - bytes;
  if (StrMapNode* n = StrMap_Lookup(s->map, bytes, length)) return static_cast<char*>(n->value);
  char* copy = StringPool_AddBytes(s->pool, bytes, length);
  InsertBytes(s->map, reinterpret_cast<const uint8_t*>(copy), length, copy, code);
  return copy;
}

const char* StringSet_Add(StringSet* s, const char* string) {
  return StringSetIntern(s, string, nullptr);
}

const char* StringSet_AddBytes(StringSet* s, const char* bytes, int64_t length) {
  return StringSetInternBytes(s, bytes, length, nullptr);
}

int32_t StringSet_Contains(StringSet* s, const char* string) {
  // Looks for the node itself, so a string whose code word is null still counts as present.
  return string && StrMap_Lookup(s->map, string, static_cast<int64_t>(std::strlen(string))) ? 1
                                                                                            : 0;
}

void* StringSet_CodeOf(StringSet* s, const char* string) {
  if (!string) return nullptr;
  StrMapNode* n = StrMap_Lookup(s->map, string, static_cast<int64_t>(std::strlen(string)));
  // Null means either an absent string or one that was added with a null code.
  return n ? n->second : nullptr;
}

// ----- StringMap -------------------------------------------------------------------

struct StringMapData {
  int32_t chunkSize;
};

// One line "key separator value", cut in place; false when it holds no pair.
bool SplitLine(char* line, char separator, char comment, char** key, char** value) {
  while (IsWhite(*line)) ++line;
  // The end of the line is tested first, so a comment byte of 0 turns comment lines off.
  if (*line == 0 || *line == comment) return false;
  char* cut = line;
  if (separator != 0) {
    // Only the first separator cuts: with '=', "a = b = c" gives key "a" and value "b = c".
    cut = std::strchr(line, separator);
  } else {
    while (*cut && !IsWhite(*cut)) ++cut;
    // The end was reached without white space, so a lone word is no pair.
    if (*cut == 0) cut = nullptr;
  }
  if (!cut) return false;
  *cut = 0;
  *key = rt_strip(line);
  *value = rt_strip(cut + 1);
  return true;
}

// Ownership of lines passes in at once, so it is discarded even when no map can be allocated.
StringMap* StringMap_NewFromLines(GcoClass* c, StringArray* lines, char separator, char comment) {
  StringMapBind_C(c);
  auto* m = GenericAlloc<StringMap>(c);
  if (!m) {
    GCO_Discard(lines);
    return nullptr;
  }
  // Mode 0, because the values are plain character pointers into the lines or the string pool.
  // Passing them to GCO_Discard as objects would be invalid.
  InitMap(gco::Up<StrMap>(m), 0);
  m->values = StringPoolNew(gco::ClassData<StringMapData>(c)->chunkSize);
  m->lines = lines;
  // Taken after lines is stored in the map, so if an insert throws, giving up the map also gives
  // up the lines.
  GcoRef<StringMap> hold(m);
  const int32_t n = lines ? StringArrayCount(lines) : 0;
  for (int32_t i = 0; i < n; ++i) {
    // SplitLine writes zero bytes into this string and the supercall below stores a pointer into
    // it without a copy. The lines must therefore live as long as the map.
    char* line = StringArrayAt(lines, i);
    char *key, *value;
    if (line && SplitLine(line, separator, comment, &key, &value))
      gco::supercall<StrMapOp::Insert>(gStrMap, gco::Up<StrMap>(m), key, value, nullptr);
  }
  return hold.release();
}

StringMap* StringMap_New(GcoClass* c) {
  StringMapBind_C(c);
  // With no lines the loop is not entered, so the separator passed here has no effect.
  return gco::ccall<StringMapCls::NewFromLines>(c, nullptr, '=', 0);
}

StringMap* StringMap_NewFromText(GcoClass* c, char* text, char separator, char comment) {
  StringMapBind_C(c);
  StringArray* lines = StringArrayNewFromLines(text);
  if (!lines) return nullptr;
  return gco::ccall<StringMapCls::NewFromLines>(c, lines, separator, comment);
}

StringMap* StringMap_NewFromTextCopy(GcoClass* c, const char* text, char separator,
                                     char comment) {
  StringMapBind_C(c);
  StringArray* lines = StringArrayNewFromLinesCopy(text);
  if (!lines) return nullptr;
  return gco::ccall<StringMapCls::NewFromLines>(c, lines, separator, comment);
}

// A StringMap's values are strings it copies; it cannot own objects.
StrMap* StringMap_NewOwning(GcoClass*) { RT_FAIL("assert: 0"); }

void StringMap_Destroy(StringMap* m) {
  // The strings may go before the trie, because a map in mode 0 never reads its words while it is
  // destroyed.
  GCO_DisPtr(&m->lines);
  GCO_DisPtr(&m->values);
  gco::supercall<GenericOp::Destroy>(gStrMap, m);
}

void* StringMap_Insert(StringMap* m, const char* key, void* value, void* second) {
  // The copy frees the caller from keeping the value alive. A copy replaced by a later insert is
  // not released here but stays with the pool.
  char* copy = StringPoolAdd(m->values, static_cast<const char*>(value));
  return gco::supercall<StrMapOp::Insert>(gStrMap, gco::Up<StrMap>(m), key, copy, second);
}

// ----- StringIndex -----------------------------------------------------------------

inline void* NumberWord(int64_t n) { return reinterpret_cast<void*>(static_cast<intptr_t>(n + 1)); }
// Undoes the offset of one, which exists so that number 0 is stored as 1 and differs from the null
// of an absent key. A null word turns into -1, which equals no valid number.
inline int64_t WordNumber(void* w) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(w)) - 1; }

StringIndex* StringIndex_New(GcoClass* c) {
  StringIndexBind_C(c);
  auto* x = GenericAlloc<StringIndex>(c);
  if (!x) return nullptr;
  x->strings = StringArrayNew();
  x->map = StrMapNew();
  return x;
}

void StringIndex_Destroy(StringIndex* x) {
  GCO_DisPtr(&x->strings);
  GCO_DisPtr(&x->map);
  gco::supercall<GenericOp::Destroy>(gGeneric, x);
}

void StringIndex_SetAt(StringIndex* x, int32_t number, const char* string) {
  RT_ASSERT(number >= 0);
  RT_ASSERT(string);
  // The count has to become number + 1, which would not fit for the largest int32_t.
  if (number == INT32_MAX) RT_THROW_ERR(kErr_LimitCheck);
  StringArrayGrowTo(x->strings, static_cast<int64_t>(number) + 1);
  if (const char* old = StringArrayAt(x->strings, number)) {
    // The same string may have been stored later under another number, and then the map entry
    // belongs to that one and stays. If "x" is set at 0 and then at 1, replacing number 0 leaves
    // "x" mapped to 1. The removal comes before the overwrite because old points at the stored
    // string.
    if (WordNumber(StrMapGet(x->map, old)) == number) StrMapRemove(x->map, old);
  }
  StringArraySetAt(x->strings, number, string);
  // The key is read back from the array, so this step does not depend on the caller's pointer
  // after the entry was overwritten.
  StrMapPut(x->map, StringArrayAt(x->strings, number), NumberWord(number));
}

const char* StringIndex_At(StringIndex* x, int32_t number) {
  if (number < 0 || number >= StringArrayCount(x->strings)) return nullptr;
  return StringArrayAt(x->strings, number);
}

int32_t StringIndex_IndexOf(StringIndex* x, const char* string) {
  if (!string) return -1;
  void* w = StrMapGet(x->map, string);
  if (!w) return -1;
  const int64_t n = WordNumber(w);
  // SetCount changes only the array, so the map can still hold a number at or beyond the count.
  // Such a number is reported as -1.
  return n < StringArrayCount(x->strings) ? static_cast<int32_t>(n) : -1;
}

int32_t StringIndex_Count(StringIndex* x) { return StringArrayCount(x->strings); }

void StringIndex_SetCount(StringIndex* x, int32_t n) { StringArraySetCount(x->strings, n); }

int32_t StringIndex_Add(StringIndex* x, const char* string) {
  const int32_t n = StringArrayCount(x->strings);
  if (n == INT32_MAX) RT_THROW_ERR(kErr_LimitCheck);
  // The new number exists as an empty entry before SetAt fills it, so SetAt finds the array
  // already long enough.
  StringArraySetCount(x->strings, static_cast<int64_t>(n) + 1);
  StringIndexSetAt(x, n, string);
  return n;
}

StringIndex* StringIndex_NewFromStrings(GcoClass* c, const char* const* strings, int64_t n) {
  StringIndexBind_C(c);
  RT_ASSERT(n >= 0);
  RT_ASSERT(n == 0 || strings);
  StringIndex* x = gco::ccall<StringIndexCls::New>(c);
  if (!x) return nullptr;
  // Gives the unfinished index up if one of the calls in the loop throws.
  GcoRef<StringIndex> hold(x);
  for (int64_t i = 0; i < n; ++i) {
    if (strings[i]) {
      StringIndexAdd(x, strings[i]);
    } else {
      if (StringIndexCount(x) == INT32_MAX) RT_THROW_ERR(kErr_LimitCheck);
      // A null string still uses up a number: "a", null, "b" gives "a" number 0 and "b" number 2,
      // with a count of 3.
      StringIndexSetCount(x, StringIndexCount(x) + 1);
    }
  }
  return hold.release();
}

}  // namespace

StrMapNode* StrMap_Lookup(StrMap* m, const char* bytes, int64_t length) {
  RT_ASSERT(length >= 0);
  RT_ASSERT(bytes || length == 0);
  // Needed for correctness as well: the walk reads 0 as the end of the key, so a zero byte inside
  // could match a shorter key by mistake.
  if (HasNul(bytes, length)) return nullptr;  // no key holds a NUL byte
  const auto* k = reinterpret_cast<const uint8_t*>(bytes);
  int64_t i;
  StrMapNode* n = *TopLink(m, k, length, &i);
  while (n) {
    // Must agree with InsertBytes in how the end of the key is represented and in the choice of
    // link, or stored keys would not be found.
    const uint8_t c = i < length ? k[i] : 0;
    if (IsPacked(n)) {
      // Unlike an insert, a lookup never unpacks. A different tail means the key is absent, and
      // the null hi of a packed terminal ends the loop.
      if (c != 0 && TailMatches(n, k + i, length - i)) return n;
      n = n->hi;
    } else if (c == n->split) {
      if (c == 0) return n;
      n = n->eq;
      ++i;
    } else {
      n = c < n->split ? n->lo : n->hi;
    }
  }
  return nullptr;
}

// A byte copy would share the node pool (and the pools of the classes built
// on maps), so the map classes cannot be cloned.
GCO_CLASS(StrMap, {
    .instance = {gco::slot<GenericOp::Destroy, StrMap_Destroy>(),  // owned words, pool, index
                 gco::slot<GenericOp::Clone, Unclonable>(),
                 gco::slot<StrMapOp::ResetPool, StrMap_ResetPool>(),
                 gco::slot<StrMapOp::Put, StrMap_Put>(),
                 gco::slot<StrMapOp::Get, StrMap_Get>(),
                 gco::slot<StrMapOp::Insert, StrMap_Insert>(),
                 gco::slot<StrMapOp::Find, StrMap_Find>(),
                 gco::slot<StrMapOp::FindBytes, StrMap_FindBytes>(),
                 gco::slot<StrMapOp::Remove, StrMap_Remove>(),
                 gco::slot<StrMapOp::Count, StrMap_Count>(),
                 gco::slot<StrMapOp::UseFirstByteIndex, StrMap_UseFirstByteIndex>()},
    .klass = {gco::slot<StrMapCls::New, StrMap_New>(),
              gco::slot<StrMapCls::NewOwning, StrMap_NewOwning>(),
              gco::slot<StrMapCls::NewOwningBoth, StrMap_NewOwningBoth>()},
})

GCO_CLASS(StrMapIterator, {
    .instance = {gco::slot<GenericOp::Destroy, StrMapIterator_Destroy>(),  // drops the map
                 gco::slot<GenericOp::Clone, StrMapIterator_Clone>(),      // own key buffer
                 gco::slot<StrMapIteratorOp::First, StrMapIterator_First>(),
                 gco::slot<StrMapIteratorOp::Next, StrMapIterator_Next>(),
                 gco::slot<StrMapIteratorOp::Key, StrMapIterator_Key>(),
                 gco::slot<StrMapIteratorOp::Value, StrMapIterator_Value>(),
                 gco::slot<StrMapIteratorOp::Second, StrMapIterator_Second>(),
                 gco::slot<StrMapIteratorOp::SetValue, StrMapIterator_SetValue>(),
                 gco::slot<StrMapIteratorOp::SetSecond, StrMapIterator_SetSecond>()},
    .klass = {gco::slot<StrMapIteratorCls::New, StrMapIterator_New>()},
})

GCO_CLASS_WITH_DATA(StringSet, StringSetData, {256},
                    {
                        .instance = {gco::slot<GenericOp::Destroy, StringSet_Destroy>(),
                                     gco::slot<GenericOp::Clone, Unclonable>(),
                                     gco::slot<StringSetOp::Add, StringSet_Add>(),
                                     gco::slot<StringSetOp::AddBytes, StringSet_AddBytes>(),
                                     gco::slot<StringSetOp::Intern, StringSet_Intern>(),
                                     gco::slot<StringSetOp::InternBytes, StringSet_InternBytes>(),
                                     gco::slot<StringSetOp::Contains, StringSet_Contains>(),
                                     gco::slot<StringSetOp::CodeOf, StringSet_CodeOf>()},
                        .klass = {gco::slot<StringSetCls::New, StringSet_New>()},
                    })

GCO_CLASS_WITH_DATA(
    StringMap, StringMapData, {256},
    {
        .instance = {gco::slot<GenericOp::Destroy, StringMap_Destroy>(),  // lines and values
                     gco::slot<StrMapOp::Insert, StringMap_Insert>()},    // copies the value
        .klass = {gco::slot<StringMapCls::New, StringMap_New>(),
                  gco::slot<StrMapCls::NewOwning, StringMap_NewOwning>(),      // not supported
                  gco::slot<StrMapCls::NewOwningBoth, StringMap_NewOwning>(),  // not supported
                  gco::slot<StringMapCls::NewFromLines, StringMap_NewFromLines>(),
                  gco::slot<StringMapCls::NewFromTextCopy, StringMap_NewFromTextCopy>(),
                  gco::slot<StringMapCls::NewFromText, StringMap_NewFromText>()},
    })

GCO_CLASS(StringIndex, {
    .instance = {gco::slot<GenericOp::Destroy, StringIndex_Destroy>(),
                 gco::slot<GenericOp::Clone, Unclonable>(),
                 gco::slot<StringIndexOp::SetAt, StringIndex_SetAt>(),
                 gco::slot<StringIndexOp::At, StringIndex_At>(),
                 gco::slot<StringIndexOp::IndexOf, StringIndex_IndexOf>(),
                 gco::slot<StringIndexOp::Count, StringIndex_Count>(),
                 gco::slot<StringIndexOp::SetCount, StringIndex_SetCount>(),
                 gco::slot<StringIndexOp::Add, StringIndex_Add>()},
    .klass = {gco::slot<StringIndexCls::New, StringIndex_New>(),
              gco::slot<StringIndexCls::NewFromStrings, StringIndex_NewFromStrings>()},
})
