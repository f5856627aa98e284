// The chained hash table with caller-supplied memory, hashing and compare.
#include "interp/htable.h"

#include "interp/pserror.h"

namespace {

// Permutation of the byte values used by both hash chains.
// clang-format off
constexpr uint8_t kPearson[256] = {
    59,  150, 203, 174, 45,  184, 216, 42,  228, 117, 116, 160, 171, 75,  110, 172,
    80,  205, 31,  65,  87,  120, 20,  82,  168, 28,  10,  217, 167, 16,  102, 250,
    35,  178, 52,  164, 122, 223, 118, 109, 176, 200, 98,  11,  22,  141, 192, 222,
    147, 58,  143, 57,  208, 29,  12,  8,   37,  186, 4,   71,  218, 62,  195, 138,
    119, 173, 67,  221, 115, 113, 233, 111, 41,  21,  48,  219, 198, 69,  232, 81,
    225, 169, 13,  251, 153, 133, 107, 125, 47,  64,  104, 78,  86,  74,  91,  182,
    142, 33,  100, 248, 18,  24,  157, 244, 5,   124, 226, 99,  246, 44,  220, 166,
    188, 40,  121, 97,  1,   227, 149, 243, 89,  131, 238, 68,  23,  123, 79,  105,
    214, 212, 201, 213, 249, 39,  247, 56,  151, 108, 2,   25,  72,  242, 215, 83,
    0,   159, 95,  155, 148, 129, 161, 224, 158, 152, 53,  229, 55,  191, 255, 162,
    38,  165, 3,   254, 144, 202, 19,  30,  114, 194, 60,  240, 34,  183, 84,  210,
    252, 204, 139, 70,  206, 6,   235, 175, 17,  199, 163, 73,  132, 231, 14,  134,
    15,  51,  112, 156, 90,  135, 43,  237, 96,  236, 76,  7,   245, 50,  190, 189,
    88,  85,  63,  197, 146, 209, 126, 77,  145, 46,  36,  27,  127, 32,  170, 241,
    211, 179, 180, 130, 207, 181, 61,  239, 101, 49,  106, 234, 193, 103, 187, 253,
    140, 26,  9,   92,  177, 196, 66,  137, 54,  93,  136, 185, 128, 94,  230, 154,
};
// clang-format on

bool ValidBucketCount(int32_t n) {
  // Accepts 2, 4, 8 and so on up to kHtMaxBuckets. The range test on the next line turns away 0,
  // 1, 3 and negative counts before the bit test, which would let 0 and 1 through.
  if (n == 2) return true;
  if (n < 4 || n > static_cast<int32_t>(kHtMaxBuckets)) return false;
  // A power of two has a single bit set, so clearing its lowest bit leaves zero: 16 & 15 is 0,
  // while 12 & 11 is 8 and is refused. HTABLE_BucketOf relies on this, since its mask is the count
  // less one.
  return (n & (n - 1)) == 0;
}

// The bucket index of a key: the callback's hash masked to the table, so
// that a callback answering too much cannot reach past the heads.
uint32_t BucketOf(const HTABLE* t, const void* key) {
  return HTABLE_BucketOf(t, t->hash(t->context, key));
}

// A rewind leaves the cursor at -1 and HTABLE_Next sets it to bucketCount at the end; both lie
// outside the range tested here. An iteration given up halfway still counts as in progress, and so
// holds back growth until HTABLE_Rewind.
bool IterationInProgress(const HTABLE* t) {
  return t->cursorBucket >= 0 && t->cursorBucket < static_cast<int32_t>(t->bucketCount);
}

// Besides locating the heads, this address tells the array inside the table's own block from one
// supplied by growBuckets, which is released separately.
HtNode** InlineHeads(HTABLE* t) { return reinterpret_cast<HtNode**>(t + 1); }

// Doubles the bucket array when one more entry would pass the load. Every
// chain splits into the bucket it was in and the one a bucket count above
// it; each part keeps its nodes' relative order.
void MaybeGrow(HTABLE* t) {
  // Splitting the chains under a running iteration would leave the cursor's bucket index and next
  // node describing the old layout.
  if (!t->growBuckets || IterationInProgress(t)) return;
  // The sum and product are taken in 64 bits so that a large load cannot wrap. With 4 buckets and
  // a load of 2, the eighth entry still fits (8 <= 8) and the ninth doubles the table.
  if (t->count + uint64_t{1} <= uint64_t{t->bucketCount} * t->growLoad) return;
  if (t->bucketCount >= kHtMaxGrownBuckets) return;
  const uint32_t old = t->bucketCount;
  const uint32_t grown = old * 2;
  HtNode** heads = t->growBuckets(t->context, t, grown);
  if (!heads) return;
  HtNode** from = t->buckets;
  // Both hashes must agree for an entry, or a node would be relinked into a bucket where a later
  // lookup does not search.
  const HtHashFn hash = t->storedHash ? t->storedHash : t->hash;
  // Each old chain fills two new heads, and both lists are ended with null even when they stay
  // empty, so the new array needs no clearing beforehand.
  for (uint32_t b = 0; b < old; ++b) {
    HtNode** low = &heads[b];
    HtNode** high = &heads[b + old];
    for (HtNode* p = from[b]; p;) {
      HtNode* next = p->next;
      // The bit worth `old` is the one the wider mask adds. Going from 4 to 8 buckets, hashes 9
      // and 13 both sat in bucket 1; 9 & 4 is 0 and stays there, 13 & 4 is 4 and moves to bucket
      // 5. `tail` selects which list's open link receives the node.
      HtNode*** tail = (hash(t->context, p->entry) & old) ? &high : &low;
      **tail = p;
      *tail = &p->next;
      p = next;
    }
    *low = nullptr;
    *high = nullptr;
  }
  t->buckets = heads;
  t->bucketCount = grown;
  // The first heads are part of the table's block and go only with it.
  if (from != InlineHeads(t) && t->freeBuckets) t->freeBuckets(t->context, t, from);
}

}  // namespace

HTABLE* HTABLE_New(int32_t n, HtAllocFn allocate, HtFreeFn free, HtCopyFn copy, HtReleaseFn release,
                   HtHashFn hash, HtCompareFn compare, void* context) {
  if (!ValidBucketCount(n)) PS_THROW(kPse_unregistered);
  RT_ASSERT(allocate && hash && compare);
  // Each head is an 8-byte pointer, so 16 buckets add 128 bytes to the header.
  int64_t bytes = static_cast<int64_t>(sizeof(HTABLE)) + static_cast<int64_t>(n) * 8;
  auto* t = static_cast<HTABLE*>(allocate(context, bytes));
  t->count = 0;
  t->bucketCount = static_cast<uint32_t>(n);
  t->buckets = reinterpret_cast<HtNode**>(t + 1);
  for (int32_t i = 0; i < n; ++i) t->buckets[i] = nullptr;
  t->cursorBucket = -1;
  t->cursorNode = nullptr;
  t->allocate = allocate;
  t->free = free;
  t->copy = copy;
  t->release = release;
  t->hash = hash;
  t->compare = compare;
  t->context = context;
  t->baggage = nullptr;
  t->growBuckets = nullptr;
  t->freeBuckets = nullptr;
  t->growLoad = 0;
  t->spare = 0;
  t->storedHash = nullptr;
  t->newNode = nullptr;
  return t;
}

void HTABLE_SetGrowth(HTABLE* t, HtBucketsFn grow, HtBucketsFreeFn release, uint32_t load) {
  t->growBuckets = grow;
  t->freeBuckets = release;
  // A load of 0 would make the limit zero and double the table on every insertion.
  t->growLoad = load < 1 ? 1 : load;
}

void HTABLE_SetStoredHash(HTABLE* t, HtHashFn storedHash) { t->storedHash = storedHash; }

void HTABLE_SetNewNode(HTABLE* t, HtNewNodeFn newNode) { t->newNode = newNode; }

namespace {

// Links a new entry, known to be absent, under its hash. Growth comes
// before the new node is made, so that a failing growth procedure leaves
// the table as it was.
void* InsertNew(HTABLE* t, void* entry, uint32_t hash, HtNode* node) {
  MaybeGrow(t);
  // The index is taken after MaybeGrow because growth changes the mask.
  const uint32_t b = HTABLE_BucketOf(t, hash);
  if (node) {
    node->entry = entry;
  } else if (t->newNode) {
    node = t->newNode(t->context, entry);
  } else {
    node = static_cast<HtNode*>(t->allocate(t->context, sizeof(HtNode)));
    node->entry = t->copy ? t->copy(t->context, entry, 0) : entry;
  }
  // Linking waits until the node and its entry are complete, so a callback that throws leaves no
  // half-made node in the chain.
  node->next = t->buckets[b];
  t->buckets[b] = node;
  ++t->count;
  return node->entry;
}

}  // namespace

// When an equal entry is found, `node` is not linked and stays with the caller. A replacement
// keeps the existing node, its place in the chain and the count.
void* HTABLE_Insert(HTABLE* t, void* entry, int replace, HtNode* node) {
  const uint32_t hash = t->hash(t->context, entry);
  for (HtNode* p = t->buckets[HTABLE_BucketOf(t, hash)]; p; p = p->next) {
    if (!t->compare(t->context, entry, p->entry)) continue;
    if (!replace) return p->entry;
    if (t->release) t->release(t->context, p->entry);
    p->entry = t->copy ? t->copy(t->context, entry, 1) : entry;
    return p->entry;
  }
  return InsertNew(t, entry, hash, node);
}

// Nothing checks the promise of absence: a duplicate would be counted twice and would hide the
// older entry from HTABLE_Find, being nearer the front.
void* HTABLE_InsertAbsent(HTABLE* t, void* entry, uint32_t hash, HtNode* node) {
  return InsertNew(t, entry, hash, node);
}

void* HTABLE_Find(const HTABLE* t, const void* key) {
  for (HtNode* p = t->buckets[BucketOf(t, key)]; p; p = p->next)
    if (t->compare(t->context, key, p->entry)) return p->entry;
  return nullptr;
}

void* HTABLE_Remove(HTABLE* t, const void* key, HtNode** node) {
  if (node) *node = nullptr;
  // `link` is the pointer that leads to `p`, either the bucket head or the previous node's `next`,
  // so unlinking the first node needs no special case.
  HtNode** link = &t->buckets[BucketOf(t, key)];
  for (HtNode* p = *link; p; link = &p->next, p = p->next) {
    if (!t->compare(t->context, key, p->entry)) continue;
    *link = p->next;
    --t->count;
    // An iteration standing on the removed node goes on with its successor.
    if (t->cursorNode == p) t->cursorNode = p->next;
    // The entry is read out before the node can be freed. Where a release callback exists it has
    // already run on the answered pointer.
    void* entry = p->entry;
    if (t->release) t->release(t->context, entry);
    if (node) {
      p->next = nullptr;
      *node = p;
    } else if (t->free) {
      t->free(t->context, p);
    }
    return entry;
  }
  return nullptr;
}

uint32_t HTABLE_Size(const HTABLE* t) { return t->count; }

void HTABLE_Rewind(HTABLE* t) {
  t->cursorBucket = -1;
  t->cursorNode = nullptr;
}

void* HTABLE_Next(HTABLE* t) {
  while (!t->cursorNode) {
    if (t->cursorBucket + 1 >= static_cast<int32_t>(t->bucketCount)) {
      t->cursorBucket = static_cast<int32_t>(t->bucketCount);
      return nullptr;
    }
    ++t->cursorBucket;
    t->cursorNode = t->buckets[t->cursorBucket];
  }
  HtNode* p = t->cursorNode;
  // The cursor moves on before the entry is handed out, so the caller may remove that entry and
  // continue. An entry inserted meanwhile is met only if its bucket has not been reached yet.
  t->cursorNode = p->next;
  return p->entry;
}

void HTABLE_Statistics(const HTABLE* t, uint32_t* used, uint32_t* longest, double* average) {
  uint32_t u = 0, l = 0;
  for (uint32_t b = 0; b < t->bucketCount; ++b) {
    uint32_t chain = 0;
    for (HtNode* p = t->buckets[b]; p; p = p->next) ++chain;
    if (chain) ++u;
    if (chain > l) l = chain;
  }
  if (used) *used = u;
  if (longest) *longest = l;
  if (average) *average = u ? static_cast<double>(t->count) / u : 0.0;
}

void HTABLE_SetBaggage(HTABLE* t, Generic* object) {
  if (t->baggage == object) return;
  Generic* old = t->baggage;
  // The new object is in place before the old one is discarded, so the field never refers to a
  // discarded object.
  t->baggage = object;
  GCO_Discard(old);
}

Generic* HTABLE_GetBaggage(const HTABLE* t) { return t->baggage; }

void HTABLE_Delete(HTABLE* t) {
  if (!t) return;
  for (uint32_t b = 0; b < t->bucketCount; ++b) {
    HtNode* p = t->buckets[b];
    t->buckets[b] = nullptr;
    while (p) {
      // The successor is saved first, as the node may be gone after `free`.
      HtNode* next = p->next;
      if (t->release) t->release(t->context, p->entry);
      if (t->free) t->free(t->context, p);
      p = next;
    }
  }
  t->count = 0;
  Generic* baggage = t->baggage;
  t->baggage = nullptr;
  GCO_Discard(baggage);
  if (t->buckets != InlineHeads(t)) {
    HtNode** grown = t->buckets;
    // The table is pointed back at its own heads, with no buckets, before freeBuckets receives it,
    // so it no longer refers to the array being released.
    t->buckets = InlineHeads(t);
    t->bucketCount = 0;
    if (t->freeBuckets) t->freeBuckets(t->context, t, grown);
  }
  // This comes last because the header holds the callbacks and context used above.
  if (t->free) t->free(t->context, t);
}

uint32_t HTABLE_HashFromBuffer(const void* bytes, int64_t n) {
  const auto* c = static_cast<const uint8_t*>(bytes);
  uint8_t h1 = 0x55, h2 = 0xAA;
  for (int64_t i = 0; i < n; ++i) {
    // The exclusive or of two bytes stays within 0 to 255, so it always indexes inside the table.
    h1 = kPearson[h1 ^ c[i]];
    h2 = kPearson[h2 ^ c[i]];
  }
  // The low byte is h2, so tables of up to 256 buckets are spread by h2 alone; 8,192 buckets also
  // use the low five bits of h1.
  return static_cast<uint32_t>(h1) * 256u + h2;
}

// Gives the same value as HTABLE_HashFromBuffer over the bytes before the terminator, which is not
// hashed itself.
uint32_t HTABLE_HashFromString(const char* text) {
  const auto* c = reinterpret_cast<const uint8_t*>(text);
  uint8_t h1 = 0x55, h2 = 0xAA;
  for (; *c; ++c) {
    h1 = kPearson[h1 ^ *c];
    h2 = kPearson[h2 ^ *c];
  }
  return static_cast<uint32_t>(h1) * 256u + h2;
}
