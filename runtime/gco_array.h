// Growable arrays, string pools and buffers.
//
// - `PgArray`: a `Blocks` (gco_blocks.h) used as a table of pointers or
//   records; it adds nothing but its own class.
// - `StringPool`: chunked storage for many small strings, all released with
//   the pool. Chunks come zeroed from a `PgArray` (one chunk per block);
//   requests larger than half a chunk that do not fit get a block of their
//   own.
// - `StringArray`: a growable list of strings whose copies live in a
//   `StringPool`; it also splits texts into lines.
// - `MBuf`: a resizable byte buffer that may start on memory supplied by its
//   creator; `MVec`: an `MBuf` of fixed-size items; `IntSet`: a bit set.
//
// Sizes are 64-bit at the interface. An `MBuf` holds at most INT32_MAX bytes
// and a `StringArray` at most INT32_MAX strings; a request beyond that throws
// LimitCheck. Misuse by the calling code (a bad index, a null string) is a
// fatal "assert: ..." failure.
#pragma once

#include <cstdint>

#include "runtime/gco.h"
#include "runtime/gco_blocks.h"

// ----- PgArray ---------------------------------------------------------------

struct PgArray {
  using Super = Blocks;
  Blocks super;
};
GCO_DECLARE_CLASS(PgArray);

// An empty array of items of itemSize bytes, itemsPerBlock to a block.
inline PgArray* PgArrayNew(uint32_t itemSize, uint32_t itemsPerBlock) {
  return reinterpret_cast<PgArray*>(
      gco::ccall<BlocksCls::New>(PgArrayBind(), itemSize, itemsPerBlock));
}
inline Blocks* PgArrayAsBlocks(PgArray* a) { return gco::Up<Blocks>(a); }

// ----- StringPool ------------------------------------------------------------

struct StringPool {
  using Super = Generic;
  Generic super;
  PgArray* chunks;      // one chunk per block, zeroed when created
  int32_t chunkSize;    // bytes
  int32_t chunkCount;   // chunks started so far
  char* position;       // next free byte of the current chunk
  int32_t space;        // bytes left in the current chunk (0 before the first)
  void* largeBlocks;    // blocks for oversized requests; each starts with its link
};
GCO_DECLARE_CLASS(StringPool);
GCO_SLOT_COUNTS(StringPool, 7, 5);

namespace StringPoolOp {
using Alloc = gco::Slot<6, void*(StringPool*, int64_t n)>;
using Add = gco::Slot<7, char*(StringPool*, const char* ustring)>;
using NewChunk = gco::Slot<8, char*(StringPool*)>;
}  // namespace StringPoolOp
namespace StringPoolCls {
using New = gco::Slot<6, StringPool*(GcoClass*, int32_t chunkSize)>;
}  // namespace StringPoolCls

// An empty pool with chunks of chunkSize bytes (at least 16; smaller sizes
// are raised to 16).
inline StringPool* StringPoolNew(int32_t chunkSize) {
  return gco::ccall<StringPoolCls::New>(StringPoolBind(), chunkSize);
}
// n bytes that live as long as the pool. Bytes carved from a chunk are zero;
// a block of its own (n above half a chunk that does not fit) is not
// cleared. n = 0 is taken as 1.
inline void* StringPoolAlloc(StringPool* p, int64_t n) {
  return gco::vcall<StringPoolOp::Alloc>(p, n);
}
// A pooled copy of a ustring: a 16-bit string (it starts with a byte-order
// mark) is copied unit by unit with its 0 unit; a zero-terminated string with
// its NUL and a second NUL (length + 2, made even), so that every copy ends
// in two NUL bytes. Null for a null string.
inline char* StringPoolAdd(StringPool* p, const char* ustring) {
  return gco::vcall<StringPoolOp::Add>(p, ustring);
}
// Starts a fresh chunk (the rest of the current one is abandoned); returns
// its start.
inline char* StringPoolNewChunk(StringPool* p) { return gco::vcall<StringPoolOp::NewChunk>(p); }
// A pooled copy of length bytes followed by NUL bytes (length + 2, made even).
char* StringPool_AddBytes(StringPool* p, const char* bytes, int64_t length);

// ----- StringArray -----------------------------------------------------------

struct StringArray {
  using Super = Generic;
  Generic super;
  PgArray* table;       // pointer-sized items
  StringPool* pool;     // holds the copies
  int32_t fNStrs;       // number of strings
  int32_t dropped;      // entries dropped by shrinking or removal (counted only)
  char* ownedText;      // runtime block the entries point into, or null
};
GCO_DECLARE_CLASS(StringArray);
GCO_SLOT_COUNTS(StringArray, 11, 10);

namespace StringArrayOp {
using Count = gco::Slot<6, int32_t(StringArray*)>;
using SetCount = gco::Slot<7, void(StringArray*, int64_t n)>;
using GrowTo = gco::Slot<8, void(StringArray*, int64_t n)>;
using Add = gco::Slot<9, int32_t(StringArray*, const char* string)>;
using At = gco::Slot<10, char*(StringArray*, int64_t i)>;
using SetAt = gco::Slot<11, void(StringArray*, int64_t i, const char* string)>;
using Remove = gco::Slot<12, void(StringArray*, int64_t at, int64_t n)>;
}  // namespace StringArrayOp
namespace StringArrayCls {
using New = gco::Slot<6, StringArray*(GcoClass*)>;
using NewSized = gco::Slot<7, StringArray*(GcoClass*, uint32_t itemsPerBlock, uint32_t fanOut,
                                           int32_t chunkSize)>;
using NewOverText = gco::Slot<8, StringArray*(GcoClass*, char* text, char* const* pointers,
                                              int64_t n)>;
using NewFromStrings = gco::Slot<9, StringArray*(GcoClass*, const char* const* strings,
                                                 int64_t n)>;
using NewFromLines = gco::Slot<10, StringArray*(GcoClass*, char* text)>;
using NewFromLinesCopy = gco::Slot<11, StringArray*(GcoClass*, const char* text)>;
}  // namespace StringArrayCls

// StringArray.NewSized(32, 32, 512).
inline StringArray* StringArrayNew() { return gco::ccall<StringArrayCls::New>(StringArrayBind()); }
// A table with itemsPerBlock pointers to a block (at least 2) and a pool with
// chunks of chunkSize bytes; fanOut has no effect.
inline StringArray* StringArrayNewSized(uint32_t itemsPerBlock, uint32_t fanOut,
                                        int32_t chunkSize) {
  return gco::ccall<StringArrayCls::NewSized>(StringArrayBind(), itemsPerBlock, fanOut, chunkSize);
}
// Entries are the n given pointers (not copied); the array takes over text,
// a block from the runtime allocator (or null), and frees it.
inline StringArray* StringArrayNewOverText(char* text, char* const* pointers, int64_t n) {
  return gco::ccall<StringArrayCls::NewOverText>(StringArrayBind(), text, pointers, n);
}
// n entries; copies of the non-null strings at their positions.
inline StringArray* StringArrayNewFromStrings(const char* const* strings, int64_t n) {
  return gco::ccall<StringArrayCls::NewFromStrings>(StringArrayBind(), strings, n);
}
// The lines of text (line ends CR, LF, CR LF are cut in place); the array
// takes over text, which must be a block from the runtime allocator. A last
// empty line is not counted, so an empty text has no lines. Null for null.
inline StringArray* StringArrayNewFromLines(char* text) {
  return gco::ccall<StringArrayCls::NewFromLines>(StringArrayBind(), text);
}
// The same over a copy of text.
inline StringArray* StringArrayNewFromLinesCopy(const char* text) {
  return gco::ccall<StringArrayCls::NewFromLinesCopy>(StringArrayBind(), text);
}

inline int32_t StringArrayCount(StringArray* a) { return gco::vcall<StringArrayOp::Count>(a); }
// Growing: the new entries are null, or hold the strings an earlier shrink
// or removal left behind. Shrinking keeps the strings in the pool.
inline void StringArraySetCount(StringArray* a, int64_t n) {
  gco::vcall<StringArrayOp::SetCount>(a, n);
}
// Grows to n entries when shorter.
inline void StringArrayGrowTo(StringArray* a, int64_t n) {
  gco::vcall<StringArrayOp::GrowTo>(a, n);
}
// Appends a copy; returns its index.
inline int32_t StringArrayAdd(StringArray* a, const char* string) {
  return gco::vcall<StringArrayOp::Add>(a, string);
}
// The string at i (null for an entry never written); 0 <= i < count.
inline char* StringArrayAt(StringArray* a, int64_t i) { return gco::vcall<StringArrayOp::At>(a, i); }
// Stores a pooled copy of a non-null string at i; 0 <= i < count.
inline void StringArraySetAt(StringArray* a, int64_t i, const char* string) {
  gco::vcall<StringArrayOp::SetAt>(a, i, string);
}
// Removes n > 0 entries from at; the later entries move down.
inline void StringArrayRemove(StringArray* a, int64_t at, int64_t n) {
  gco::vcall<StringArrayOp::Remove>(a, at, n);
}

// ----- MBuf and MVec ---------------------------------------------------------

struct MBuf {
  using Super = Generic;
  Generic super;
  void* data;           // heap block, the outside buffer, or null
  int32_t size;         // bytes
  void* outside;        // buffer supplied by the creator (never freed), or null
};
GCO_DECLARE_CLASS(MBuf);
GCO_SLOT_COUNTS(MBuf, 9, 7);

namespace MBufOp {
using Data = gco::Slot<6, void*(MBuf*)>;
using Size = gco::Slot<7, int32_t(MBuf*)>;
using Resize = gco::Slot<8, void*(MBuf*, int64_t n)>;
using Reserve = gco::Slot<9, void*(MBuf*, int64_t n)>;
using TakeData = gco::Slot<10, void*(MBuf*)>;
}  // namespace MBufOp
namespace MBufCls {
using New = gco::Slot<6, MBuf*(GcoClass*, int64_t size)>;
using NewOver = gco::Slot<7, MBuf*(GcoClass*, void* data, int64_t size)>;
using NewInPlace = gco::Slot<8, MBuf*(GcoClass*, void* memory, void* buffer, int64_t size)>;
}  // namespace MBufCls

// A buffer of size zeroed bytes (size 0: no data yet).
inline MBuf* MBufNew(int64_t size) { return gco::ccall<MBufCls::New>(MBufBind(), size); }
// Takes over a heap block of size bytes; null data gives null.
inline MBuf* MBufNewOver(void* data, int64_t size) {
  return gco::ccall<MBufCls::NewOver>(MBufBind(), data, size);
}
// The instance in memory (sizeof(MBuf) bytes) over the creator's buffer,
// which is copied to the heap before the first change of size and never
// freed. The instance must still be discarded (it may own a heap block).
inline MBuf* MBufNewInPlace(void* memory, void* buffer, int64_t size) {
  return gco::ccall<MBufCls::NewInPlace>(MBufBind(), memory, buffer, size);
}
inline void* MBufData(MBuf* b) { return gco::vcall<MBufOp::Data>(b); }
inline int32_t MBufSize(MBuf* b) { return gco::vcall<MBufOp::Size>(b); }
// Sets the size to n bytes, keeping the first min(size, n) bytes; new bytes
// are zero. n = 0 releases the data. Returns the data.
inline void* MBufResize(MBuf* b, int64_t n) { return gco::vcall<MBufOp::Resize>(b, n); }
// At least n bytes: doubles the size, or grows to the next multiple of the
// size above n when that is more (an empty buffer grows to n).
inline void* MBufReserve(MBuf* b, int64_t n) { return gco::vcall<MBufOp::Reserve>(b, n); }
// Hands the data to the caller (who frees it with rt_free; an outside buffer
// is copied first; null when empty) and discards the buffer.
inline void* MBufTakeData(MBuf* b) { return gco::vcall<MBufOp::TakeData>(b); }

struct MVec {
  using Super = MBuf;
  MBuf super;
  uint32_t itemSize;
};
GCO_DECLARE_CLASS(MVec);

namespace MVecOp {
using Count = gco::Slot<7, int32_t(MBuf*)>;      // replaces MBuf.Size
using Reserve = gco::Slot<9, void*(MBuf*, int64_t n)>;
}  // namespace MVecOp
namespace MVecCls {
using New = gco::Slot<6, MVec*(GcoClass*, uint32_t itemSize, int64_t count)>;
using NewInPlace =
    gco::Slot<8, MVec*(GcoClass*, void* memory, void* buffer, uint32_t itemSize, int64_t count)>;
}  // namespace MVecCls

// count zeroed items of itemSize (> 0) bytes.
inline MVec* MVecNew(uint32_t itemSize, int64_t count) {
  return gco::ccall<MVecCls::New>(MVecBind(), itemSize, count);
}
// In memory of sizeof(MVec) bytes over a buffer of count items.
inline MVec* MVecNewInPlace(void* memory, void* buffer, uint32_t itemSize, int64_t count) {
  return gco::ccall<MVecCls::NewInPlace>(MVecBind(), memory, buffer, itemSize, count);
}
inline int32_t MVecCount(MVec* v) { return gco::vcall<MVecOp::Count>(gco::Up<MBuf>(v)); }
// Room for at least n items (MBuf.Reserve of n x itemSize bytes).
inline void* MVecReserve(MVec* v, int64_t n) {
  return gco::vcall<MVecOp::Reserve>(gco::Up<MBuf>(v), n);
}
inline void* MVecData(MVec* v) { return MBufData(gco::Up<MBuf>(v)); }

// ----- IntSet ----------------------------------------------------------------

// Bit i is bit (0x80 >> (i % 8)) of byte i / 8.
struct IntSet {
  using Super = Generic;
  Generic super;
  MBuf* bits;
  uint8_t* start;       // first byte of the bits
  uint8_t* end;         // one past the last byte
  int32_t maxbits;      // valid indices are 0 .. maxbits - 1
};
GCO_DECLARE_CLASS(IntSet);
GCO_SLOT_COUNTS(IntSet, 8, 5);

namespace IntSetOp {
using Set = gco::Slot<6, void(IntSet*, int32_t i, int32_t on)>;
using Test = gco::Slot<7, int32_t(IntSet*, int32_t i)>;
using First = gco::Slot<8, int32_t(IntSet*)>;
using Next = gco::Slot<9, int32_t(IntSet*, int32_t i)>;
}  // namespace IntSetOp
namespace IntSetCls {
using New = gco::Slot<6, IntSet*(GcoClass*, int32_t maxbits)>;
}  // namespace IntSetCls

// An empty set of indices 0 .. maxbits - 1 (maxbits >= 0).
inline IntSet* IntSetNew(int32_t maxbits) { return gco::ccall<IntSetCls::New>(IntSetBind(), maxbits); }
// An index outside 0 .. maxbits - 1 is a fatal failure.
inline void IntSetSet(IntSet* s, int32_t i, int32_t on) { gco::vcall<IntSetOp::Set>(s, i, on); }
inline int32_t IntSetTest(IntSet* s, int32_t i) { return gco::vcall<IntSetOp::Test>(s, i); }
// The smallest set index, or -1.
inline int32_t IntSetFirst(IntSet* s) { return gco::vcall<IntSetOp::First>(s); }
// The smallest set index above i (any i), or -1.
inline int32_t IntSetNext(IntSet* s, int32_t i) { return gco::vcall<IntSetOp::Next>(s, i); }
