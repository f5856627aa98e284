// Growable arrays, string pools and buffers: PgArray, StringPool,
// StringArray, MBuf, MVec and IntSet.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "failure.h"
#include "runtime/gco_array.h"
#include "runtime/rt_error.h"
#include "runtime/rt_string.h"
#include "runtime_fixture.h"

using testing_support::FailureOf;

namespace {

using Arrays = RuntimeTest;

std::vector<std::string> Strings(StringArray* a) {
  std::vector<std::string> v;
  for (int32_t i = 0; i < StringArrayCount(a); ++i) {
    const char* s = StringArrayAt(a, i);
    v.push_back(s ? s : "<null>");
  }
  return v;
}

// ----- PgArray and StringPool ---------------------------------------------------

TEST_F(Arrays, PgArrayIsABlocksOfItsOwnClass) {
  PgArray* a = PgArrayNew(16, 4);
  EXPECT_EQ(GCO_ClassOf(gco::AsGeneric(a)), gPgArray);
  EXPECT_NE(SafeCast<Blocks>(a), nullptr);
  auto* item = static_cast<char*>(BlocksAt(PgArrayAsBlocks(a), 9));
  std::memcpy(item, "fifteen bytes..", 16);
  EXPECT_EQ(BlocksPeek(PgArrayAsBlocks(a), 9), item);
  EXPECT_EQ(BlocksPeek(PgArrayAsBlocks(a), 4), nullptr);  // block 1 was never touched
  GCO_Discard(a);
}

TEST_F(Arrays, StringPoolCarvesChunksAndGivesLargeRequestsABlock) {
  StringPool* p = StringPoolNew(512);
  // Nothing fits before the first chunk: 300 is more than half a chunk.
  auto* big = static_cast<char*>(StringPoolAlloc(p, 300));
  EXPECT_EQ(p->chunkCount, 0);
  std::memset(big, 'x', 300);
  // 200 is at most half a chunk: a chunk is started for it.
  auto* a = static_cast<char*>(StringPoolAlloc(p, 200));
  EXPECT_EQ(p->chunkCount, 1);
  EXPECT_EQ(p->space, 312);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(a[i], 0) << i;  // chunks are zeroed
  // 300 fits in what is left of the chunk.
  auto* b = static_cast<char*>(StringPoolAlloc(p, 300));
  EXPECT_EQ(b, a + 200);
  EXPECT_EQ(p->space, 12);
  // 200 no longer fits: a new chunk, the rest of the old one abandoned.
  StringPoolAlloc(p, 200);
  EXPECT_EQ(p->chunkCount, 2);
  // More than a chunk always gets a block of its own.
  std::memset(StringPoolAlloc(p, 5000), 'y', 5000);
  EXPECT_EQ(p->chunkCount, 2);
  GCO_Discard(p);  // the large blocks go with it (checked by the live count)
}

TEST_F(Arrays, StringPoolCopiesEndInTwoNulBytes) {
  StringPool* p = StringPoolNew(64);
  for (const char* s : {"", "a", "ab", "abc", "a string longer than half of the chunk"}) {
    char* copy = StringPoolAdd(p, s);
    size_t n = std::strlen(s);
    EXPECT_STREQ(copy, s);
    EXPECT_EQ(copy[n], 0);
    EXPECT_EQ(copy[n + 1], 0) << s;
  }
  // A 16-bit string (native byte-order mark) is copied unit by unit.
  const unsigned char wide[] = {0xFF, 0xFE, 'H', 0, 'i', 0, 0, 0};
  char* w = StringPoolAdd(p, reinterpret_cast<const char*>(wide));
  EXPECT_EQ(std::memcmp(w, wide, sizeof wide), 0);
  EXPECT_EQ(StringPoolAdd(p, nullptr), nullptr);
  // A counted copy stops at its length.
  EXPECT_STREQ(StringPool_AddBytes(p, "abcdef", 3), "abc");
  GCO_Discard(p);
}

// ----- StringArray ------------------------------------------------------------------

TEST_F(Arrays, StringArrayAddRemoveAndCount) {
  StringArray* a = StringArrayNew();
  for (const char* s : {"zero", "one", "two", "three", "four"}) StringArrayAdd(a, s);
  const char* original = "one";
  EXPECT_NE(StringArrayAt(a, 1), original);  // a pooled copy
  StringArrayRemove(a, 1, 2);
  EXPECT_EQ(Strings(a), (std::vector<std::string>{"zero", "three", "four"}));
  EXPECT_EQ(a->dropped, 2);
  // Shrinking keeps the strings; growing back brings them again.
  StringArraySetCount(a, 1);
  StringArraySetCount(a, 3);
  EXPECT_EQ(Strings(a), (std::vector<std::string>{"zero", "three", "four"}));
  StringArraySetAt(a, 2, "FOUR");
  EXPECT_STREQ(StringArrayAt(a, 2), "FOUR");
  EXPECT_EQ(FailureOf([&] { StringArraySetAt(a, 3, "x"); }),
            "assert: n >= 0 && n < self->fNStrs");
  EXPECT_EQ(FailureOf([&] { StringArrayAt(a, -1); }), "assert: n >= 0 && n < self->fNStrs");
  EXPECT_EQ(FailureOf([&] { StringArrayRemove(a, 2, 2); }),
            "assert: at >= 0 && at+n <= self->fNStrs");
  EXPECT_EQ(FailureOf([&] { StringArrayRemove(a, 0, 0); }), "assert: n > 0");
  GCO_Discard(a);
}

TEST_F(Arrays, StringArrayGrowToLeavesNullEntriesAndCloneCopies) {
  StringArray* a = StringArrayNewSized(4, 0, 32);
  StringArrayGrowTo(a, 5);
  EXPECT_EQ(StringArrayCount(a), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(StringArrayAt(a, i), nullptr);
  StringArrayGrowTo(a, 2);  // never shrinks
  EXPECT_EQ(StringArrayCount(a), 5);
  StringArraySetAt(a, 3, "three");
  StringArrayAdd(a, "five");
  StringArray* b = GenericClone(a);
  EXPECT_EQ(Strings(b), (std::vector<std::string>{"<null>", "<null>", "<null>", "three", "<null>",
                                                  "five"}));
  EXPECT_NE(StringArrayAt(b, 3), StringArrayAt(a, 3));
  GCO_Discard(a);
  EXPECT_STREQ(StringArrayAt(b, 5), "five");  // the clone has its own pool
  GCO_Discard(b);
}

TEST_F(Arrays, StringArrayFromStringsSkipsNulls) {
  const char* in[] = {"a", nullptr, "c"};
  StringArray* a = StringArrayNewFromStrings(in, 3);
  EXPECT_EQ(Strings(a), (std::vector<std::string>{"a", "<null>", "c"}));
  GCO_Discard(a);
}

struct LinesCase {
  const char* text;
  std::vector<std::string> lines;
};

TEST_F(Arrays, StringArraySplitsLines) {
  const LinesCase cases[] = {
      {"a\r\nb\nc", {"a", "b", "c"}},
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\rb\r\nc\n", {"a", "b", "c"}},
      // Lone CR and LF mixed: more lines than either kind of line end.
      {"a\rb\nc\rd\ne", {"a", "b", "c", "d", "e"}},
      {"1\r2\r3\n4\n5\r6\n7", {"1", "2", "3", "4", "5", "6", "7"}},
  };
  for (const LinesCase& c : cases) {
    StringArray* a = StringArrayNewFromLinesCopy(c.text);
    EXPECT_EQ(Strings(a), c.lines) << c.text;
    GCO_Discard(a);
  }
  EXPECT_EQ(StringArrayNewFromLinesCopy(nullptr), nullptr);
  EXPECT_EQ(StringArrayNewFromLines(nullptr), nullptr);
}

TEST_F(Arrays, StringArraySplitsManyLinesAndOwnsTheText) {
  // More lines than fit the table on the stack; CR and LF alternate.
  std::string text;
  std::vector<std::string> expect;
  for (int i = 0; i < 3000; ++i) {
    expect.push_back("line" + std::to_string(i));
    text += expect.back() + (i % 2 ? "\r" : "\n");
  }
  char* block = rt_strdup(text.c_str());
  StringArray* a = StringArrayNewFromLines(block);  // takes over the block
  EXPECT_EQ(StringArrayCount(a), 3000);
  EXPECT_EQ(Strings(a), expect);
  EXPECT_EQ(StringArrayAt(a, 0), block);  // entries point into the text
  GCO_Discard(a);
}

// ----- MBuf and MVec ------------------------------------------------------------------

TEST_F(Arrays, MBufReserveGrowthRule) {
  struct Case {
    int64_t size, want, expect;
  };
  const Case cases[] = {
      {4, 10, 12},  // beyond twice the size: the next multiple above
      {4, 6, 8},    // doubling
      {4, 8, 8},
      {4, 3, 4},    // already big enough
      {0, 5, 5},    // empty: exactly what is asked
  };
  for (const Case& c : cases) {
    MBuf* b = MBufNew(c.size);
    MBufReserve(b, c.want);
    EXPECT_EQ(MBufSize(b), c.expect) << c.size << " " << c.want;
    GCO_Discard(b);
  }
}

TEST_F(Arrays, MBufResizeKeepsContentsAndZeroesNewBytes) {
  MBuf* b = MBufNew(4);
  std::memcpy(MBufData(b), "abcd", 4);
  auto* d = static_cast<char*>(MBufResize(b, 8));
  EXPECT_EQ(std::memcmp(d, "abcd\0\0\0\0", 8), 0);
  d = static_cast<char*>(MBufResize(b, 2));
  EXPECT_EQ(std::memcmp(d, "ab", 2), 0);
  EXPECT_EQ(MBufResize(b, 0), nullptr);
  EXPECT_EQ(MBufSize(b), 0);
  MBufReserve(b, 3);
  EXPECT_EQ(MBufSize(b), 3);
  GCO_Discard(b);
}

TEST_F(Arrays, MBufOverOutsideBufferCopiesBeforeGrowingAndNeverFreesIt) {
  char outside[6] = "hello";
  alignas(MBuf) unsigned char memory[sizeof(MBuf)];
  MBuf* b = MBufNewInPlace(memory, outside, 6);
  EXPECT_EQ(MBufData(b), outside);
  // Shrinking copies only the bytes that fit.
  auto* d = static_cast<char*>(MBufResize(b, 3));
  EXPECT_NE(d, outside);
  EXPECT_EQ(std::memcmp(d, "hel", 3), 0);
  d[0] = 'H';
  EXPECT_EQ(outside[0], 'h');
  GCO_Discard(b);  // frees the heap copy, not the outside buffer

  b = MBufNewInPlace(memory, outside, 6);
  d = static_cast<char*>(MBufReserve(b, 7));
  EXPECT_EQ(MBufSize(b), 12);
  EXPECT_STREQ(d, "hello");
  GCO_Discard(b);

  // Taking the data of an outside buffer hands over a heap copy.
  b = MBufNewInPlace(memory, outside, 6);
  auto* taken = static_cast<char*>(MBufTakeData(b));
  EXPECT_NE(taken, outside);
  EXPECT_STREQ(taken, "hello");
  rt_free(taken);
}

TEST_F(Arrays, MBufTakeDataAndClone) {
  MBuf* b = MBufNew(3);
  std::memcpy(MBufData(b), "xyz", 3);
  MBuf* c = GenericClone(b);
  EXPECT_NE(MBufData(c), MBufData(b));
  EXPECT_EQ(std::memcmp(MBufData(c), "xyz", 3), 0);
  void* data = MBufData(b);
  EXPECT_EQ(MBufTakeData(b), data);  // b is gone, the block is ours
  rt_free(data);
  GCO_Discard(c);
  EXPECT_EQ(MBufNewOver(nullptr, 4), nullptr);
}

TEST_F(Arrays, MVecCountsItems) {
  MVec* v = MVecNew(12, 3);
  EXPECT_EQ(MVecCount(v), 3);
  EXPECT_EQ(v->super.size, 36);  // MBuf.Size itself answers items for an MVec
  EXPECT_EQ(MBufSize(gco::Up<MBuf>(v)), 3);
  MVecReserve(v, 10);
  EXPECT_GE(MVecCount(v), 10);
  EXPECT_EQ(v->super.size % 12, 0);
  MVec* w = GenericClone(v);
  EXPECT_EQ(GCO_ClassOf(gco::AsGeneric(w)), gMVec);
  EXPECT_EQ(MVecCount(w), MVecCount(v));
  GCO_Discard(v);
  GCO_Discard(w);

  int32_t items[4] = {1, 2, 3, 4};
  alignas(MVec) unsigned char memory[sizeof(MVec)];
  MVec* in = MVecNewInPlace(memory, items, sizeof(int32_t), 4);
  EXPECT_EQ(MVecCount(in), 4);
  auto* grown = static_cast<int32_t*>(MVecReserve(in, 5));
  EXPECT_EQ(MVecCount(in), 8);
  EXPECT_EQ(grown[3], 4);
  GCO_Discard(in);

  MVec* empty = MVecNew(8, 0);
  EXPECT_EQ(MVecCount(empty), 0);
  MVecReserve(empty, 2);
  EXPECT_EQ(MVecCount(empty), 2);
  GCO_Discard(empty);
}

TEST_F(Arrays, BufferSizesBeyondTheLimitThrowLimitCheck) {
  auto codeOf = [](auto&& fn) -> rt_Code {
    rt_TryBlock blk;
    RT_TRY(blk) { fn(); }
    RT_CATCH(blk) { return blk.code; }
    return nullptr;
  };
  rt_Code limit = Error_Code(kErr_LimitCheck);
  MBuf* b = MBufNew(16);
  EXPECT_EQ(codeOf([&] { MBufReserve(b, int64_t{INT32_MAX} + 1); }), limit);
  EXPECT_EQ(codeOf([&] { MBufResize(b, int64_t{1} << 40); }), limit);
  EXPECT_EQ(MBufSize(b), 16);  // unchanged
  GCO_Discard(b);
  EXPECT_EQ(codeOf([] { MVecNew(8, int64_t{1} << 30); }), limit);
  MVec* v = MVecNew(4, 1);
  EXPECT_EQ(codeOf([&] { MVecReserve(v, int64_t{1} << 31); }), limit);
  GCO_Discard(v);
}

// ----- IntSet -------------------------------------------------------------------------

TEST_F(Arrays, IntSetNextWalksAcrossBytes) {
  IntSet* s = IntSetNew(29);  // the last byte is partly used
  const int32_t bits[] = {0, 7, 8, 15, 23, 28};
  for (int32_t i : bits) IntSetSet(s, i, 1);
  EXPECT_EQ(s->start[0], 0x81);
  std::vector<int32_t> seen;
  for (int32_t i = IntSetFirst(s); i >= 0; i = IntSetNext(s, i)) seen.push_back(i);
  EXPECT_EQ(seen, (std::vector<int32_t>(std::begin(bits), std::end(bits))));
  EXPECT_EQ(IntSetNext(s, 28), -1);
  EXPECT_EQ(IntSetNext(s, 1000), -1);
  EXPECT_EQ(IntSetNext(s, -5), 0);
  IntSetSet(s, 0, 0);
  IntSetSet(s, 7, 0);
  EXPECT_EQ(IntSetFirst(s), 8);
  EXPECT_EQ(IntSetTest(s, 8), 1);
  EXPECT_EQ(IntSetTest(s, 9), 0);
  EXPECT_EQ(GenericClone(s), nullptr);  // not supported
  GCO_Discard(s);

  IntSet* none = IntSetNew(0);
  EXPECT_EQ(IntSetFirst(none), -1);
  GCO_Discard(none);
}

TEST_F(Arrays, IntSetRejectsIndicesOutsideTheSet) {
  IntSet* s = IntSetNew(16);  // exactly two bytes: index 16 would be past them
  IntSetSet(s, 15, 1);
  EXPECT_EQ(IntSetTest(s, 15), 1);
  const char* expected = "assert: index >= 0 && index < self->maxbits";
  EXPECT_EQ(FailureOf([&] { IntSetSet(s, 16, 1); }), expected);
  EXPECT_EQ(FailureOf([&] { IntSetTest(s, 16); }), expected);
  EXPECT_EQ(FailureOf([&] { IntSetSet(s, -1, 1); }), expected);
  GCO_Discard(s);
}

}  // namespace
