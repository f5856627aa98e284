// A chained hash table whose memory, hashing and key comparison are supplied
// as callbacks. Dictionaries and the name table are built on it.
//
// An entry is an opaque block whose leading bytes are its key: the table
// hands an inserted entry to `hash` and to `compare` in the role of a key,
// and a lookup key to the same callbacks. Each bucket is a singly linked
// list of nodes {next, entry}; new nodes go to the front of their bucket.
//
// Iteration (HTABLE_Rewind / HTABLE_Next) visits the buckets in index order,
// each from its front. The cursor lives in the table, so there is one
// iteration at a time per table; removing the node the cursor stands on
// moves the cursor to the node after it.
//
// A table made by HTABLE_New keeps its bucket count. One given a growth
// procedure (HTABLE_SetGrowth) doubles its bucket array whenever an
// insertion would take the count past the bucket count times the load:
// the nodes are relinked into the new array in place (entries and nodes
// never move, so pointers to them stay valid), each chain keeping its
// relative order. The growth procedure may decline (answer null), and the
// table then stays as it is; a table whose iteration is in progress (between
// the first HTABLE_Next after a rewind and its end) never grows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/gco.h"

// The callbacks; `context` is the table's context word.
using HtAllocFn = void* (*)(void* context, int64_t bytes);
using HtFreeFn = void (*)(void* context, void* memory);
// Makes the stored copy of an inserted entry (replacing: 1 when it replaces
// an existing entry, 0 for a new one).
using HtCopyFn = void* (*)(void* context, void* entry, int replacing);
using HtReleaseFn = void (*)(void* context, void* entry);
// The hash of a key. The table masks it to its bucket count (always a power
// of two), so a callback can never index outside the table.
using HtHashFn = uint32_t (*)(void* context, const void* key);
// Non-zero when `key` equals the key of the stored entry.
using HtCompareFn = int (*)(void* context, const void* key, const void* stored);
struct HtNode;
struct HTABLE;
// Growth: a bucket array of `buckets` heads for the table (its contents are
// set by the table), or null to keep the present one; and the release of a
// bucket array the table no longer uses (never the heads kept after the
// header by HTABLE_New).
using HtBucketsFn = HtNode** (*)(void* context, const HTABLE* table, uint32_t buckets);
using HtBucketsFreeFn = void (*)(void* context, const HTABLE* table, HtNode** buckets);
// A node, its entry set to the stored copy of a new entry (both may be one
// block).
using HtNewNodeFn = HtNode* (*)(void* context, void* entry);

struct HtNode {
  HtNode* next;
  void* entry;
};
static_assert(sizeof(HtNode) == 16);

struct HTABLE {
  uint32_t count;        // entries in the table
  uint32_t bucketCount;  // a power of two: 2, or from 4 to 8,192 when made; more once grown
  HtNode** buckets;      // bucket heads, directly after this header until the table grows
  int32_t cursorBucket;  // iteration: bucket of cursorNode (-1 before the first)
  HtNode* cursorNode;    // iteration: next node to hand out
  HtAllocFn allocate;    // the table block and nodes
  HtFreeFn free;         // nodes and the table; may be null
  HtCopyFn copy;         // may be null: the entry itself is stored
  HtReleaseFn release;   // replaced and removed entries; may be null
  HtHashFn hash;
  HtCompareFn compare;
  void* context;     // handed to every callback
  Generic* baggage;  // discarded with the table
  HtBucketsFn growBuckets;       // null: the bucket count is fixed
  HtBucketsFreeFn freeBuckets;   // may be null
  uint32_t growLoad;             // entries per bucket past which the table doubles
  uint32_t spare;
  HtHashFn storedHash;           // the hash of a stored entry (growth); null: `hash`
  HtNewNodeFn newNode;           // the node of a new entry; null: `allocate`, then `copy`
};
static_assert(std::is_standard_layout_v<HTABLE> && std::is_trivially_copyable_v<HTABLE>);
static_assert(offsetof(HTABLE, count) == 0 && offsetof(HTABLE, bucketCount) == 4 &&
              offsetof(HTABLE, buckets) == 8);

// Bucket counts accepted by HTABLE_New.
constexpr uint32_t kHtMinBuckets = 2;
constexpr uint32_t kHtMaxBuckets = 8192;
// The largest bucket count growth reaches.
constexpr uint32_t kHtMaxGrownBuckets = uint32_t{1} << 26;

// A table of n buckets made with `allocate` (one block: header and bucket
// heads). n must be 2 or a power of two from 4 to 8,192, else unregistered.
// The table starts rewound.
HTABLE* HTABLE_New(int32_t n, HtAllocFn allocate, HtFreeFn free, HtCopyFn copy, HtReleaseFn release,
                   HtHashFn hash, HtCompareFn compare, void* context);
// Inserts an entry. When an equal entry is stored: without `replace` it is
// answered unchanged; with it the old entry is released and the node takes
// copy(entry, 1) (or the entry itself without `copy`). Otherwise the entry
// goes into `node` when one is given (stored as it is), or into a new node
// holding copy(entry, 0) (or the entry itself); the node goes to the front
// of its bucket. Answers the stored entry.
void* HTABLE_Insert(HTABLE* table, void* entry, int replace, HtNode* node);
// Inserts an entry that the caller knows to be absent (it has just looked
// for it), under `hash`, the value the hash callback gives for it: no
// entry is compared and no hash computed. Otherwise as HTABLE_Insert for a
// new entry (growth, `node`, `copy`). Answers the stored entry.
void* HTABLE_InsertAbsent(HTABLE* table, void* entry, uint32_t hash, HtNode* node);
// The stored entry equal to key, or null.
void* HTABLE_Find(const HTABLE* table, const void* key);
// Unlinks the entry equal to key and answers it (null when absent). The
// entry is released and the node freed when those callbacks exist; when
// `node` is given the node is handed back instead of being freed.
void* HTABLE_Remove(HTABLE* table, const void* key, HtNode** node);
uint32_t HTABLE_Size(const HTABLE* table);
// Lets the table grow (see above): `load` entries per bucket (at least 1)
// before it doubles, `grow` supplying the bucket arrays and `release` (may
// be null) taking back those it replaced. A null `grow` fixes the count.
void HTABLE_SetGrowth(HTABLE* table, HtBucketsFn grow, HtBucketsFreeFn release, uint32_t load);
// A hash for stored entries only, which growth uses to relink the nodes; it
// must answer what the hash callback answers for the same entry (a table
// whose entries keep their hash can give it back without recomputing it).
void HTABLE_SetStoredHash(HTABLE* table, HtHashFn storedHash);
// Makes the node of every new entry that comes without one with `newNode`
// (which makes the stored copy too) instead of `allocate` and `copy`.
void HTABLE_SetNewNode(HTABLE* table, HtNewNodeFn newNode);
// The bucket of a hash value (the mask of the bucket count).
inline uint32_t HTABLE_BucketOf(const HTABLE* table, uint32_t hash) {
  return hash & (table->bucketCount - 1);
}
void HTABLE_Rewind(HTABLE* table);
// The next entry of the iteration, or null at its end.
void* HTABLE_Next(HTABLE* table);
// Used buckets, the longest chain and count / used buckets (0 when empty).
void HTABLE_Statistics(const HTABLE* table, uint32_t* used, uint32_t* longest, double* average);
// Attaches a class-system object (the table takes the use handed over); the
// previous baggage is discarded unless it is the same object.
void HTABLE_SetBaggage(HTABLE* table, Generic* object);
Generic* HTABLE_GetBaggage(const HTABLE* table);
// Releases every entry and frees every node, discards the baggage, then
// frees the table (and a bucket array of its growth), as far as the
// callbacks exist. Null is ignored.
void HTABLE_Delete(HTABLE* table);

// The 16-bit hash: two 8-bit Pearson chains (h1 from 0x55, h2 from 0xAA)
// over the bytes; h1 * 256 + h2. An empty buffer gives 0x55AA.
uint32_t HTABLE_HashFromBuffer(const void* bytes, int64_t n);
uint32_t HTABLE_HashFromString(const char* text);
