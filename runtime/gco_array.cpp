// PgArray, StringPool and StringArray.
#include <cstring>

#include "runtime/gco_array.h"
#include "runtime/rt_error.h"
#include "runtime/rt_internal.h"
#include "runtime/rt_string.h"

namespace {

// ----- StringPool ------------------------------------------------------------------

constexpr int32_t kMinChunk = 16;  // the smallest block a Blocks array takes

// The chunk array is created with an item size of chunkSize and one item per block, so item k of
// that array is the start of chunk k. No chunk is started here: space is 0 until the first
// allocation, which goes through NewChunk or gets a large block.
StringPool* StringPool_New(GcoClass* c, int32_t chunkSize) {
  StringPoolBind_C(c);
  RT_ASSERT(chunkSize > 0);
  if (chunkSize < kMinChunk) chunkSize = kMinChunk;
  auto* p = GenericAlloc<StringPool>(c);
  if (!p) return nullptr;
  p->chunks = PgArrayNew(static_cast<uint32_t>(chunkSize), 1);
  p->chunkSize = chunkSize;
  return p;
}

// Releases the large blocks by walking their chain, then the chunk array with the small strings.
// Pointers handed out by the pool end here.
void StringPool_Destroy(StringPool* p) {
  for (void* block = p->largeBlocks; block;) {
    // The link lives inside the block, so it must be read before the block is freed.
    void* next = rt_internal::LoadPtr(block, 0);
    rt_free(block);
    block = next;
  }
  p->largeBlocks = nullptr;
  GCO_DisPtr(&p->chunks);
  p->position = nullptr;
  p->space = 0;
  gco::supercall<GenericOp::Destroy>(gGeneric, p);
}

char* StringPool_NewChunk(StringPool* p) {
  if (p->chunkCount == INT32_MAX) RT_THROW_ERR(kErr_LimitCheck);
  ++p->chunkCount;
  // Chunks are numbered from 0, so the count just raised makes chunkCount - 1 the index of the new
  // chunk.
  p->position = static_cast<char*>(BlocksAt(PgArrayAsBlocks(p->chunks), p->chunkCount - 1));
  p->space = p->chunkSize;
  return p->position;
}

// Callers pass an n that fits: at most space, or at most half a chunk right after a new one was
// started. That also keeps the cast to 32 bits exact. The check matters when an overridden
// NewChunk leaves less space than chunkSize.
char* Carve(StringPool* p, int64_t n) {
  char* r = p->position;
  p->position += n;
  p->space -= static_cast<int32_t>(n);
  if (p->space < 0) RT_FAIL("assert: self->space >= 0");
  return r;
}

// Tries the current chunk first, then a block of its own, then a new chunk. With 512-byte chunks
// and 200 bytes left, a request for 300 exceeds 256 and gets its own block, leaving the 200 bytes
// usable; a request for 250 starts a new chunk and gives up those 200. So less than half a chunk
// is lost at each change.
void* StringPool_Alloc(StringPool* p, int64_t n) {
  RT_ASSERT(n >= 0);
  // An empty request still moves position, so it does not share its address with the next one.
  if (n == 0) n = 1;
  if (n <= p->space) return Carve(p, n);
  if (n > p->chunkSize / 2) {
    // A block of its own, with the list link in front.
    constexpr int64_t kLink = sizeof(void*);
    if (n > INT64_MAX - kLink) RT_THROW_ERR(kErr_LimitCheck);
    char* block = static_cast<char*>(rt_alloc(kLink + n));
    // The new block becomes the head of the chain that Destroy walks; the caller gets the address
    // behind the link, which must not be passed to rt_free.
    rt_internal::StorePtr(block, 0, p->largeBlocks);
    p->largeBlocks = block;
    return block + kLink;
  }
  StringPoolNewChunk(p);
  return Carve(p, n);
}

char* AddBytes(StringPool* p, const char* bytes, int64_t length) {
  RT_ASSERT(length >= 0);
  // Leaves room for the two NUL bytes and the one byte of rounding added below.
  if (length > INT64_MAX - 3) RT_THROW_ERR(kErr_LimitCheck);
  int64_t n = length + 2;
  // Length 3 gives 5, rounded to 6, so three NULs follow; length 4 gives 6, with two.
  n += n & 1;
  char* d = static_cast<char*>(StringPoolAlloc(p, n));
  if (length > 0) std::memcpy(d, bytes, static_cast<size_t>(length));
  std::memset(d + length, 0, static_cast<size_t>(n - length));  // large blocks are not zeroed
  return d;
}

char* StringPool_Add(StringPool* p, const char* s) {
  if (!s) return nullptr;
  // 16-bit text can contain zero bytes inside its units, so strlen would cut it short. The count
  // starts at the mark: a mark and two letters are 3 units, hence 8 bytes with the closing 0 unit.
  if (rt_hasBOM(s) != 0) {
    const int64_t units = rt_wstrlen(reinterpret_cast<const uint16_t*>(s));
    const int64_t bytes = 2 * units + 2;
    char* d = static_cast<char*>(StringPoolAlloc(p, bytes));
    std::memcpy(d, s, static_cast<size_t>(bytes));
    return d;
  }
  return AddBytes(p, s, static_cast<int64_t>(std::strlen(s)));
}

// ----- StringArray -----------------------------------------------------------------

constexpr int64_t kMaxStrings = INT32_MAX;
constexpr int64_t kStackLines = 1024;

Blocks* Table(StringArray* a) { return PgArrayAsBlocks(a->table); }

void CheckIndex(StringArray* a, int64_t n) {
  if (!(n >= 0 && n < a->fNStrs)) RT_FAIL("assert: n >= 0 && n < self->fNStrs");
}

StringArray* StringArray_NewSized(GcoClass* c, uint32_t itemsPerBlock, uint32_t fanOut,
                                  int32_t chunkSize) {
  StringArrayBind_C(c);
  auto* a = GenericAlloc<StringArray>(c);
  if (!a) return nullptr;
  if (itemsPerBlock < 2) itemsPerBlock = 2;  // a block holds at least two pointers
  a->table = PgArrayNew(sizeof(char*), itemsPerBlock);
  a->pool = StringPoolNew(chunkSize);
  return a;
}

StringArray* StringArray_New(GcoClass* c) {
  StringArrayBind_C(c);
  // Goes through the class slot, so a subclass with its own NewSized also changes what New builds.
  return gco::ccall<StringArrayCls::NewSized>(c, 32u, 32u, 512);
}

void StringArray_Destroy(StringArray* a) {
  GCO_DisPtr(&a->table);
  GCO_DisPtr(&a->pool);
  rt_free(a->ownedText);
  a->ownedText = nullptr;
  a->fNStrs = 0;
  gco::supercall<GenericOp::Destroy>(gGeneric, a);
}

int32_t StringArray_Count(StringArray* a) { return a->fNStrs; }

// Shrinking lowers only the count and leaves the table entries in place: going from 10 to 4 adds 6
// to dropped.
void StringArray_SetCount(StringArray* a, int64_t n) {
  RT_ASSERT(n >= 0);
  if (n > kMaxStrings) RT_THROW_ERR(kErr_LimitCheck);
  if (n > a->fNStrs) {
    BlocksAt(Table(a), n);  // the table reaches entry n + 1
  } else {
    a->dropped += static_cast<int32_t>(a->fNStrs - n);
  }
  a->fNStrs = static_cast<int32_t>(n);
}

void StringArray_GrowTo(StringArray* a, int64_t n) {
  if (a->fNStrs < n) StringArraySetCount(a, n);
}

char* StringArray_At(StringArray* a, int64_t i) {
  CheckIndex(a, i);
  void* item = BlocksPeek(Table(a), i);
  return item ? static_cast<char*>(rt_internal::LoadPtr(item, 0)) : nullptr;
}

// Replacing an entry leaves the earlier copy in the pool until the array is destroyed, so repeated
// writes to one index keep using memory. A null string fails the second assertion, since the pool
// returns null for it.
void StringArray_SetAt(StringArray* a, int64_t i, const char* string) {
  CheckIndex(a, i);
  void* p = BlocksAt(Table(a), i);
  RT_ASSERT(p);
  char* s = StringPoolAdd(a->pool, string);
  RT_ASSERT(s);
  rt_internal::StorePtr(p, 0, s);  // table items may be unaligned in a pool
}

int32_t StringArray_Add(StringArray* a, const char* string) {
  if (a->fNStrs >= kMaxStrings) RT_THROW_ERR(kErr_LimitCheck);
  // The count is raised first because SetAt accepts only indices below it.
  const int32_t i = a->fNStrs++;
  StringArraySetAt(a, i, string);
  return i;
}

void StringArray_Remove(StringArray* a, int64_t at, int64_t n) {
  if (!(n > 0)) RT_FAIL("assert: n > 0");
  // Compares at with fNStrs - n because at + n could overflow. With 5 strings and n = 2, at may be
  // 3 at most.
  if (!(at >= 0 && n <= a->fNStrs && at <= a->fNStrs - n))
    RT_FAIL("assert: at >= 0 && at+n <= self->fNStrs");
  // Needs the count from before the removal, so fNStrs is lowered afterwards.
  BlocksDelete(Table(a), at, n, a->fNStrs);
  a->fNStrs -= static_cast<int32_t>(n);
  a->dropped += static_cast<int32_t>(n);
}

// The copy has the same class but the sizes New chooses, not those of the source. Its strings go
// into its own pool, so it does not depend on the source's pool or ownedText. Null entries are
// skipped, as SetAt refuses them.
Generic* StringArray_Clone(StringArray* a) {
  StringArray* copy = gco::ccall<StringArrayCls::New>(GCO_ClassOf(gco::AsGeneric(a)));
  if (!copy) return nullptr;
  StringArraySetCount(copy, a->fNStrs);
  for (int32_t i = 0; i < a->fNStrs; ++i)
    if (const char* s = StringArrayAt(a, i)) StringArraySetAt(copy, i, s);
  return gco::AsGeneric(copy);
}

StringArray* StringArray_NewOverText(GcoClass* c, char* text, char* const* pointers, int64_t n) {
  StringArrayBind_C(c);
  RT_ASSERT(n >= 0);
  RT_ASSERT(n == 0 || pointers != nullptr);
  if (n > kMaxStrings) {
    rt_free(text);  // taken over even when refused
    RT_THROW_ERR(kErr_LimitCheck);
  }
  StringArray* a = gco::ccall<StringArrayCls::New>(c);
  if (!a) return nullptr;
  // From here on Destroy frees text. Entries later replaced through SetAt point into the pool
  // instead, so one table can hold both kinds.
  a->ownedText = text;
  StringArraySetCount(a, n);
  BlocksWrite(Table(a), 0, pointers, n);
  return a;
}

StringArray* StringArray_NewFromStrings(GcoClass* c, const char* const* strings, int64_t n) {
  StringArrayBind_C(c);
  RT_ASSERT(n >= 0);
  RT_ASSERT(n == 0 || strings != nullptr);
  StringArray* a = gco::ccall<StringArrayCls::New>(c);
  if (!a) return nullptr;
  // Holds the array while strings are copied; release() then hands it to the caller.
  GcoRef<StringArray> hold(a);
  StringArraySetCount(a, n);
  for (int64_t i = 0; i < n; ++i)
    if (strings[i]) StringArraySetAt(a, i, strings[i]);
  return hold.release();
}

// The table has one entry per line end plus two, so no line of a text that
// mixes lone CR and LF line ends is lost.
StringArray* StringArray_NewFromLines(GcoClass* c, char* text) {
  StringArrayBind_C(c);
  if (!text) return nullptr;
  int64_t ends = 0;
  for (const char* p = text; *p; ++p)
    if (*p == '\r' || *p == '\n') ++ends;
  // "a\r\nb" has two line end characters, so cap is 4 although only two lines are stored. The
  // spare room lets CR LF count twice without harm.
  const int64_t cap = ends + 2;
  char* onStack[kStackLines];
  // Up to 1024 entries fit on the stack; longer tables come from the heap, and freeTable releases
  // only those.
  char** table = cap <= kStackLines ? onStack : static_cast<char**>(rt_allocX(cap, sizeof(char*)));
  struct FreeTable {
    char** table;
    char** onStack;
    ~FreeTable() {
      if (table != onStack) rt_free(table);
    }
  } freeTable{table, onStack};
  int64_t count = 0;
  // The first line starts at text itself, even when it is empty; the loop adds only the lines
  // after it.
  table[count++] = text;
  for (char* line = text; count < cap;) {
    char* next = rt_nextline(line);
    if (!next || *next == 0) break;  // no further line, or an empty one at the end
    table[count++] = next;
    line = next;
  }
  // An empty text arrives here with count 1 and its only entry at the NUL, so the count becomes 0.
  if (table[count - 1] == nullptr || *table[count - 1] == 0) --count;
  return gco::ccall<StringArrayCls::NewOverText>(c, text, table, count);
}

StringArray* StringArray_NewFromLinesCopy(GcoClass* c, const char* text) {
  StringArrayBind_C(c);
  if (!text) return nullptr;
  // Splitting writes into the text and the array frees it later, so the caller's const text has to
  // be duplicated first.
  return gco::ccall<StringArrayCls::NewFromLines>(c, rt_strdup(text));
}

}  // namespace

// Unlike Add, this does not look for a byte-order mark or stop at a NUL, so bytes may contain
// zeros. With length 0, bytes is not read and the result is two NULs.
char* StringPool_AddBytes(StringPool* p, const char* bytes, int64_t length) {
  return AddBytes(p, bytes, length);
}

// PgArray adds nothing to Blocks; BlocksNew on its class makes one.
GCO_CLASS(PgArray, {.instance = {}, .klass = {}})

GCO_CLASS(StringPool, {
    .instance = {gco::slot<GenericOp::Destroy, StringPool_Destroy>(),  // large blocks, chunks
                 gco::slot<GenericOp::Clone, rt_internal::Unclonable>(),  // would share the chunks
                 gco::slot<StringPoolOp::Alloc, StringPool_Alloc>(),
                 gco::slot<StringPoolOp::Add, StringPool_Add>(),
                 gco::slot<StringPoolOp::NewChunk, StringPool_NewChunk>()},
    .klass = {gco::slot<StringPoolCls::New, StringPool_New>()},
})

GCO_CLASS(StringArray, {
    .instance = {gco::slot<GenericOp::Destroy, StringArray_Destroy>(),
                 gco::slot<GenericOp::Clone, StringArray_Clone>(),  // copies every string
                 gco::slot<StringArrayOp::Count, StringArray_Count>(),
                 gco::slot<StringArrayOp::SetCount, StringArray_SetCount>(),
                 gco::slot<StringArrayOp::GrowTo, StringArray_GrowTo>(),
                 gco::slot<StringArrayOp::Add, StringArray_Add>(),
                 gco::slot<StringArrayOp::At, StringArray_At>(),
                 gco::slot<StringArrayOp::SetAt, StringArray_SetAt>(),
                 gco::slot<StringArrayOp::Remove, StringArray_Remove>()},
    .klass = {gco::slot<StringArrayCls::New, StringArray_New>(),
              gco::slot<StringArrayCls::NewSized, StringArray_NewSized>(),
              gco::slot<StringArrayCls::NewOverText, StringArray_NewOverText>(),
              gco::slot<StringArrayCls::NewFromStrings, StringArray_NewFromStrings>(),
              gco::slot<StringArrayCls::NewFromLines, StringArray_NewFromLines>(),
              gco::slot<StringArrayCls::NewFromLinesCopy, StringArray_NewFromLinesCopy>()},
})
