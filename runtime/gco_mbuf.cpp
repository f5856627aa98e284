// MBuf (resizable byte buffer), MVec (buffer of fixed-size items) and IntSet
// (bit set over an MBuf).
#include <algorithm>
#include <cstring>

#include "runtime/gco_array.h"
#include "runtime/rt_error.h"

namespace {

// Holds resizable memory in three forms: plain bytes, items of a fixed size, and a fixed range of
// bits. A buffer's data is either its own heap block or memory lent by the caller, and comparing
// data with outside tells which, so lent memory is not freed here. MVec turns item counts into
// bytes and leaves the work to MBuf. Growth goes from Reserve to Resize, which may move the data,
// so pointers fetched earlier must be fetched again. Sizes arrive in 64 bits and are checked
// against the limit before they are stored in 32.
constexpr int64_t kMaxBufBytes = INT32_MAX;

int32_t CheckedSize(int64_t n) {
  RT_ASSERT(n >= 0);
  if (n > kMaxBufBytes) RT_THROW_ERR(kErr_LimitCheck);
  return static_cast<int32_t>(n);
}

// ----- MBuf --------------------------------------------------------------------

void InitBuf(MBuf* b, void* data, int32_t size, void* outside) {
  b->data = data;
  b->size = size;
  b->outside = outside;
}

MBuf* MBuf_NewOver(GcoClass* c, void* data, int64_t size) {
  MBufBind_C(c);
  if (!data) return nullptr;
  RT_ASSERT(size >= 0);
  // Checked before the object is allocated. The caller has already given up the block, so it has
  // to be freed before the throw.
  if (size > kMaxBufBytes) {
    rt_free(data);  // taken over even when refused
    RT_THROW_ERR(kErr_LimitCheck);
  }
  const int32_t n = static_cast<int32_t>(size);
  auto* b = GenericAlloc<MBuf>(c);
  if (!b) return nullptr;
  InitBuf(b, data, n, nullptr);
  return b;
}

// An empty buffer is allowed: it has no data until it grows.
MBuf* MBuf_New(GcoClass* c, int64_t size) {
  MBufBind_C(c);
  int32_t n = CheckedSize(size);
  auto* b = GenericAlloc<MBuf>(c);
  if (!b) return nullptr;
  InitBuf(b, n ? rt_clalloc(n) : nullptr, n, nullptr);
  return b;
}

MBuf* MBuf_NewInPlace(GcoClass* c, void* memory, void* buffer, int64_t size) {
  MBufBind_C(c);
  RT_ASSERT(memory != nullptr);
  int32_t n = CheckedSize(size);
  RT_ASSERT(buffer != nullptr || n == 0);
  auto* b = GenericAlloc<MBuf>(c, memory);
  // Passing the buffer as outside as well marks it as lent: Destroy leaves it alone, and the first
  // resize to another nonzero size copies it to the heap.
  InitBuf(b, buffer, n, buffer);
  return b;
}

bool OwnsData(const MBuf* b) { return b->data && b->data != b->outside; }

void MBuf_Destroy(MBuf* b) {
  if (OwnsData(b)) rt_free(b->data);
  b->data = nullptr;
  b->size = 0;
  gco::supercall<GenericOp::Destroy>(gGeneric, b);
}

Generic* MBuf_Clone(MBuf* b) {
  auto* copy = reinterpret_cast<MBuf*>(gco::supercall<GenericOp::Clone>(gGeneric, b));
  if (!copy) return nullptr;
  // The copy gets a heap block of its own, so it must not keep the source's mark for lent memory.
  copy->outside = nullptr;
  copy->data = b->size > 0 && b->data ? rt_dupe(b->data, b->size) : nullptr;
  // Keeps the size in step with the data: a copy without a block has size 0.
  if (!copy->data) copy->size = 0;
  return gco::AsGeneric(copy);
}

void* MBuf_Data(MBuf* b) { return b->data; }

int32_t MBuf_Size(MBuf* b) { return b->size; }

void* MBuf_Resize(MBuf* b, int64_t n64) {
  const int32_t n = CheckedSize(n64);
  if (n == b->size) return b->data;
  if (n == 0) {
    if (OwnsData(b)) rt_free(b->data);
    b->data = nullptr;
    b->size = 0;
    return nullptr;
  }
  // The bytes that survive: growing from 10 to 16 keeps 10 and zeroes 6, shrinking from 16 to 10
  // keeps 10 and zeroes none.
  const int32_t keep = std::min(b->size, n);
  if (!OwnsData(b)) {
    // Lent memory cannot be passed to rt_realloc, so its contents move to a new block. A buffer
    // without data also comes this way, with nothing to copy.
    void* block = rt_alloc(n);
    if (keep > 0 && b->data) std::memcpy(block, b->data, static_cast<size_t>(keep));
    std::memset(static_cast<char*>(block) + keep, 0, static_cast<size_t>(n - keep));
    b->data = block;
  } else {
    b->data = rt_realloc(b->data, n);
    if (n > keep) std::memset(static_cast<char*>(b->data) + keep, 0, static_cast<size_t>(n - keep));
  }
  b->size = n;
  return b->data;
}

// Doubling growth, or the next multiple of the size above n; an empty buffer
// grows to n. Sizes are capped at the largest a buffer can have.
void* MBuf_Reserve(MBuf* b, int64_t n) {
  RT_ASSERT(n >= 0);
  if (b->size >= n) return b->data;
  if (n > kMaxBufBytes) RT_THROW_ERR(kErr_LimitCheck);
  // Held in 64 bits so that doubling cannot overflow. From size 10, a request for 15 gives 20, one
  // for 25 gives 30 and one for 30 gives 40.
  const int64_t size = b->size;
  int64_t grown;
  if (size == 0)
    grown = n;
  else if (n > 2 * size)
    grown = (n / size + 1) * size;
  else
    grown = 2 * size;
  // From 1500000000 bytes, a request for 1600000000 doubles to 3000000000 and is cut to
  // 2147483647, which still covers the request.
  grown = std::max(n, std::min(grown, kMaxBufBytes));
  return MBufResize(b, grown);
}

void* MBuf_TakeData(MBuf* b) {
  void* data = nullptr;
  // An owned block is handed over as it is. Lent memory is duplicated, so the caller gets a heap
  // block in both cases.
  if (OwnsData(b))
    data = b->data;
  else if (b->data && b->size > 0)
    data = rt_dupe(b->data, b->size);
  // Cleared before the discard, since Destroy would otherwise free the block being returned. This
  // call also uses up the caller's use of the buffer.
  b->data = nullptr;
  b->size = 0;
  GCO_Discard(b);
  return data;
}

// ----- MVec --------------------------------------------------------------------

MVec* MVec_New(GcoClass* c, uint32_t itemSize, int64_t count) {
  MVecBind_C(c);
  RT_ASSERT(itemSize > 0);
  RT_ASSERT(count >= 0);
  // Dividing the limit avoids an overflow in the product. With 8-byte items the largest count is
  // 268435455.
  if (count > kMaxBufBytes / itemSize) RT_THROW_ERR(kErr_LimitCheck);
  auto* v = reinterpret_cast<MVec*>(
      gco::superclasscall<MBufCls::New>(gMBuf, c, static_cast<int64_t>(itemSize) * count));
  if (v) v->itemSize = itemSize;
  return v;
}

MVec* MVec_NewInPlace(GcoClass* c, void* memory, void* buffer, uint32_t itemSize, int64_t count) {
  MVecBind_C(c);
  RT_ASSERT(itemSize > 0);
  RT_ASSERT(count >= 0);
  if (count > kMaxBufBytes / itemSize) RT_THROW_ERR(kErr_LimitCheck);
  auto* v = reinterpret_cast<MVec*>(gco::superclasscall<MBufCls::NewInPlace>(
      gMBuf, c, memory, buffer, static_cast<int64_t>(itemSize) * count));
  v->itemSize = itemSize;
  return v;
}

int32_t MVec_Count(MVec* v) {
  // Rounds down, so 10 bytes of 4-byte items count as 2.
  return static_cast<int32_t>(v->super.size / static_cast<int64_t>(v->itemSize));
}

void* MVec_Reserve(MVec* v, int64_t n) {
  RT_ASSERT(n >= 0);
  if (n > kMaxBufBytes / v->itemSize) RT_THROW_ERR(kErr_LimitCheck);
  // Calls MBuf's own Reserve, which expects bytes. Doubling or taking a multiple of a whole number
  // of items gives whole items again.
  return gco::supercall<MBufOp::Reserve>(gMBuf, gco::Up<MBuf>(v), n * v->itemSize);
}

// ----- IntSet ------------------------------------------------------------------

void CheckIndex(IntSet* s, int32_t index) {
  if (!(index >= 0 && index < s->maxbits)) RT_FAIL("assert: index >= 0 && index < self->maxbits");
}

IntSet* IntSet_New(GcoClass* c, int32_t maxbits) {
  IntSetBind_C(c);
  RT_ASSERT(maxbits >= 0);
  auto* s = GenericAlloc<IntSet>(c);
  if (!s) return nullptr;
  // Rounds up to whole bytes, so 10 bits take 2. The sum is made in 64 bits because adding 7 to a
  // maxbits near INT32_MAX would overflow.
  const int64_t bytes = (static_cast<int64_t>(maxbits) + 7) / 8;
  s->bits = MBufNew(bytes);  // zeroed
  // start and end point straight into the buffer's data, so bits must not be resized while the set
  // is in use. With maxbits 0 both are null.
  s->start = static_cast<uint8_t*>(MBufData(s->bits));
  s->end = s->start ? s->start + bytes : nullptr;
  s->maxbits = maxbits;
  return s;
}

void IntSet_Destroy(IntSet* s) {
  GCO_DisPtr(&s->bits);
  s->start = s->end = nullptr;
  gco::supercall<GenericOp::Destroy>(gGeneric, s);
}

Generic* IntSet_Clone(IntSet*) { return nullptr; }

void IntSet_Set(IntSet* s, int32_t i, int32_t on) {
  CheckIndex(s, i);
  // Bit 0 is the highest bit of byte 0. Index 10 falls in byte 1 with mask 0x20.
  const uint8_t mask = static_cast<uint8_t>(0x80u >> (i % 8));
  if (on)
    s->start[i / 8] |= mask;
  else
    s->start[i / 8] &= static_cast<uint8_t>(~mask);
}

int32_t IntSet_Test(IntSet* s, int32_t i) {
  CheckIndex(s, i);
  return (s->start[i / 8] & (0x80u >> (i % 8))) ? 1 : 0;
}

int32_t IntSet_Next(IntSet* s, int32_t i) {
  if (i >= s->maxbits - 1) return -1;  // also covers i >= maxbits
  int64_t bit = i < 0 ? 0 : static_cast<int64_t>(i) + 1;
  const int64_t bytes = s->end - s->start;
  // The rest of the current byte, bit by bit.
  for (; bit % 8 != 0 && bit < s->maxbits; ++bit)
    if (s->start[bit / 8] & (0x80u >> (bit % 8))) return static_cast<int32_t>(bit);
  // Then whole bytes, skipping zero ones.
  for (int64_t byte = bit / 8; byte < bytes; ++byte) {
    const uint8_t v = s->start[byte];
    if (!v) continue;
    for (int k = 0; k < 8; ++k) {
      if (v & (0x80u >> k)) {
        const int64_t found = byte * 8 + k;
        // The last byte may have spare bits past the range: with maxbits 10 these are 10 to 15,
        // and they do not count as members.
        return found < s->maxbits ? static_cast<int32_t>(found) : -1;
      }
    }
  }
  return -1;
}

// Passing -1 starts the scan at bit 0, which is on a byte boundary, so the byte loop does all the
// work.
int32_t IntSet_First(IntSet* s) { return IntSetNext(s, -1); }

}  // namespace

GCO_CLASS(MBuf, {
    .instance = {gco::slot<GenericOp::Destroy, MBuf_Destroy>(),  // frees a heap block
                 gco::slot<GenericOp::Clone, MBuf_Clone>(),      // over a heap copy
                 gco::slot<MBufOp::Data, MBuf_Data>(),
                 gco::slot<MBufOp::Size, MBuf_Size>(),
                 gco::slot<MBufOp::Resize, MBuf_Resize>(),
                 gco::slot<MBufOp::Reserve, MBuf_Reserve>(),
                 gco::slot<MBufOp::TakeData, MBuf_TakeData>()},
    .klass = {gco::slot<MBufCls::New, MBuf_New>(),
              gco::slot<MBufCls::NewOver, MBuf_NewOver>(),
              gco::slot<MBufCls::NewInPlace, MBuf_NewInPlace>()},
})

GCO_CLASS(MVec, {
    .instance = {gco::slot<MVecOp::Count, MVec_Count>(),       // items, not bytes
                 gco::slot<MVecOp::Reserve, MVec_Reserve>()},  // in items
    .klass = {gco::slot<MVecCls::New, MVec_New>(),
              gco::slot<MVecCls::NewInPlace, MVec_NewInPlace>()},
})

GCO_CLASS(IntSet, {
    .instance = {gco::slot<GenericOp::Destroy, IntSet_Destroy>(),
                 gco::slot<GenericOp::Clone, IntSet_Clone>(),  // not supported: null
                 gco::slot<IntSetOp::Set, IntSet_Set>(),
                 gco::slot<IntSetOp::Test, IntSet_Test>(),
                 gco::slot<IntSetOp::First, IntSet_First>(),
                 gco::slot<IntSetOp::Next, IntSet_Next>()},
    .klass = {gco::slot<IntSetCls::New, IntSet_New>()},
})
