// Memory streams: readers, growable writers, seeking, taking the block,
// string-list readers and ReusableStreamDecode.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "failure.h"
#include "streams/ffs.h"
#include "ffs_fixture.h"

using namespace ffs_testing;
using testing_support::FailureOf;

namespace {

// Checks memory streams through their visible state: mode, buffer size, position, the bytes read
// back and the count of live blocks. Most tests build a stream, write or seek, then reset it and
// read the result. The fixture binds the stream classes first and then takes its block count
// again, so the leak check at the end of each test sees only what the test allocated. Failures are
// told apart as raised stream errors, caught with ErrorOf, and failed assertions, whose text
// FailureOf returns.
class MemoryStreams : public StreamTest {
 protected:
  void SetUp() override {
    StreamTest::SetUp();
    FFsBufBind();
    FFsRsdBind();
    FFsBufCSABind();
    // Replaces the count taken by the base SetUp, which came before these three binds and would
    // show their allocations as leaks.
    start_ = rt_LiveBlocks();
  }
};

FFs* AsFFs(FFsBuf* b) { return &b->super; }

TEST_F(MemoryStreams, AWriterBecomesAReaderOfWhatWasWritten) {
  GcoRef<FFsBuf> w(FFsBufNewOwnedWriter());
  EXPECT_EQ(w->super.Mode, FFS_WRITE | FFS_RANDOM);
  FFsWrite(w.get(), "hello", 5);
  EXPECT_EQ(FFsTell(w.get()), 5);
  EXPECT_EQ(FFsGetSize(w.get()), 5);
  // Turns the writer into a reader placed at the start of what was written.
  FFsReset(w.get());
  EXPECT_EQ(w->super.Mode, FFS_READ | FFS_RANDOM);
  EXPECT_EQ(ReadAll(AsFFs(w.get())), "hello");
  // Reading to the end leaves no read window, yet the position must still be reported as 5.
  EXPECT_EQ(w->super.ReadPtr, nullptr);
  EXPECT_EQ(FFsTell(w.get()), 5);
  // Starts over: the old "hello" must not show behind the shorter "xy".
  FFsBufResetForWrite(w.get());
  FFsWrite(w.get(), "xy", 2);
  FFsReset(w.get());
  EXPECT_EQ(ReadAll(AsFFs(w.get())), "xy");
}

TEST_F(MemoryStreams, AWriterGrowsByHalfAndTrimsWhenTheBlockIsTaken) {
  GcoRef<FFsBuf> w(FFsBufNewWriter());
  std::string data(2000, 'q');
  // A changing pattern, so bytes lost or moved while the block grows show up in the comparison
  // below.
  for (int i = 0; i < 2000; ++i) data[i] = static_cast<char>(i * 7);
  FFsWrite(w.get(), data.data(), 1000);
  EXPECT_EQ(w->super.BufferSize, 1024u);
  FFsWrite(w.get(), data.data() + 1000, 24);  // fills the block: it grows at once
  EXPECT_EQ(w->super.BufferSize, 1536u);
  FFsWrite(w.get(), data.data() + 1024, 976);
  // Growth adds half each time: 1024 + 512 = 1536, then 1536 + 768 = 2304, which holds all 2000
  // bytes.
  EXPECT_EQ(w->super.BufferSize, 2304u);
  // Position starts at -1 so that the 0 expected below must have been stored by the call.
  int64_t length = 0, position = -1;
  uint8_t* block = FFsBufGetData(w.get(), &length, &position);
  EXPECT_EQ(length, 2000);
  EXPECT_EQ(position, 0);
  EXPECT_EQ(w->super.BufferSize, 2000u);
  EXPECT_EQ(std::memcmp(block, data.data(), 2000), 0);
  w.reset();       // a plain writer never frees its block ...
  rt_free(block);  // ... the caller took it
}

TEST_F(MemoryStreams, ATrimmedTinyBlockStillGrows) {
  // Trimmed to its data, a block may be smaller than 8 bytes; a writer over
  // it must still gain room rather than loop.
  GcoRef<FFsBuf> w(FFsBufNewOwnedWriter());
  FFsWrite(w.get(), "abc", 3);
  FFsReset(w.get());  // trims to 3 bytes
  EXPECT_EQ(w->super.BufferSize, 3u);
  FFsBufResetForWrite(w.get());
  std::string text(300, 'k');
  FFsWrite(w.get(), text.data(), 300);
  FFsReset(w.get());
  EXPECT_EQ(ReadAll(AsFFs(w.get())), text);
  FFsBufResetForWrite(w.get());
  FFsBufResize(w.get(), 0);  // an empty block is 1 byte ...
  EXPECT_EQ(w->super.BufferSize, 1u);
  FFsWrite(w.get(), text.data(), 300);  // ... and grows too
  FFsReset(w.get());
  EXPECT_EQ(ReadAll(AsFFs(w.get())), text);
}

TEST_F(MemoryStreams, ResizeBeyondTheLimitRaisesOutOfMemoryAndKeepsTheBlock) {
  GcoRef<FFsBuf> w(FFsBufNewOwnedWriter());
  FFsWrite(w.get(), "abc", 3);
  // Kept to show that the failed resize neither moved nor replaced the block.
  uint8_t* before = w->super.Buffer;
  EXPECT_EQ(ErrorOf([&] { FFsBufResize(w.get(), kFFsBufMaxSize + 1); }), Code(kErr_OutOfMemory));
  EXPECT_EQ(w->super.Buffer, before);
  EXPECT_EQ(FFsTell(w.get()), 3);
}

TEST_F(MemoryStreams, SeekClampsToTheDataAndAnswersWhetherItWasInside) {
  const char text[] = "0123456789";
  GcoRef<FFsBuf> r(FFsBufNew(text, 10));
  // The cases run in order on one stream, so each FFS_CURRENT case starts where the one before it
  // stopped. From 4, an offset of 2 gives 6; from 7, an offset of 5 gives 12, which is clamped to
  // 10 and answered with 0. Position 10, just past the last byte, still counts as inside.
  // INT64_MAX from position 10 would overflow a plain sum, so it checks that the clamping copes
  // with that.
  struct Case {
    int64_t offset;
    int origin;
    int answer;
    int64_t tell;
  } cases[] = {
      {-1, FFS_BEGIN, 0, 0},      {4, FFS_BEGIN, 1, 4},
      {2, FFS_CURRENT, 1, 6},     {0, FFS_END, 1, 10},
      {-3, FFS_END, 1, 7},        {5, FFS_CURRENT, 0, 10},
      {11, FFS_BEGIN, 0, 10},     {INT64_MAX, FFS_CURRENT, 0, 10},
      {INT64_MIN, FFS_END, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FFsSeek(r.get(), c.offset, c.origin), c.answer) << c.offset;
    EXPECT_EQ(FFsTell(r.get()), c.tell) << c.offset;
  }
  FFsSeek(r.get(), 0, FFS_END);
  EXPECT_EQ(FFS_GetByte(r.get()), -1);
  EXPECT_EQ(FFsSeek(r.get(), 8, FFS_BEGIN), 1);  // readable again after the end
  EXPECT_EQ(ReadAll(AsFFs(r.get())), "89");
}

TEST_F(MemoryStreams, AWriterSoughtBackOverwritesAndSeeksFromItsWritePosition) {
  GcoRef<FFsBuf> w(FFsBufNewOwnedWriter());
  FFsWrite(w.get(), "abcdef", 6);
  EXPECT_EQ(FFsSeek(w.get(), 0, FFS_BEGIN), 1);
  FFsWrite(w.get(), "XY", 2);
  // The two new bytes leave the write position at 2, so one step on is 3 and "c" survives; "Z"
  // then replaces "d".
  EXPECT_EQ(FFsSeek(w.get(), 1, FFS_CURRENT), 1);  // from the write position
  EXPECT_EQ(FFsTell(w.get()), 3);
  FFsWrite(w.get(), "Z", 1);
  // The end is still at 6, since overwriting earlier bytes does not shorten the data.
  EXPECT_EQ(FFsSeek(w.get(), 0, FFS_END), 1);
  EXPECT_EQ(FFsTell(w.get()), 6);
  int64_t length = 0;
  uint8_t* block = FFsBufGetData(w.get(), &length, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 6), "XYcZef");
}

TEST_F(MemoryStreams, AReaderRefusesWritesAndLeavesItsDataAlone) {
  // The reader works on this array itself, so a write that got through would change the text
  // compared below.
  char text[] = "const data";
  GcoRef<FFsBuf> r(FFsBufNew(text, 10));
  EXPECT_EQ(ErrorOf([&] { FFsWrite(r.get(), "XXXX", 4); }), Code(kErr_IOError));
  // The single-byte path is checked separately from FFsWrite.
  EXPECT_EQ(ErrorOf([&] { FFS_PutByte(r.get(), 'X'); }), Code(kErr_IOError));
  EXPECT_STREQ(text, "const data");
  EXPECT_EQ(FailureOf([&] { FFsBufResize(r.get(), 100); }), "assert: self->Allocated");
}

TEST_F(MemoryStreams, OwnedReadersFreeTheirDataAndInPlaceReadersUseCallerMemory) {
  // Counted before the data block is allocated, so the count matches again only if discarding the
  // stream frees both the stream and its data.
  int64_t before = rt_LiveBlocks();
  auto* data = static_cast<char*>(rt_alloc(4));
  std::memcpy(data, "wxyz", 4);
  GCO_Discard(FFsBufNewOwned(data, 4));
  EXPECT_EQ(rt_LiveBlocks(), before);

  // The caller's memory must be large enough and aligned for an FFsBuf, as the stream object is
  // placed right at its start.
  alignas(FFsBuf) unsigned char memory[sizeof(FFsBuf)];
  FFsBuf* b = FFsBufNewInPlace(memory, sizeof memory, "abc", 3);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(b), memory);
  EXPECT_EQ(rt_LiveBlocks(), before);
  EXPECT_EQ(ReadAll(AsFFs(b)), "abc");
  // Ends the stream without touching the count of live blocks, since its memory belongs to this
  // function.
  GCO_Discard(b);
  EXPECT_EQ(rt_LiveBlocks(), before);
  // A null data pointer is refused even with length 0.
  EXPECT_EQ(FailureOf([&] { FFsBufNewInPlace(memory, sizeof memory, nullptr, 0); }), "assert: buf");
}

TEST_F(MemoryStreams, GetDataReportsTheReadPosition) {
  const char text[] = "abcdef";
  GcoRef<FFsBuf> r(FFsBufNew(text, 6));
  FFS_GetByte(r.get());
  FFS_GetByte(r.get());
  int64_t length = 0, position = 0;
  EXPECT_EQ(FFsBufGetData(r.get(), &length, &position), reinterpret_cast<const uint8_t*>(text));
  EXPECT_EQ(length, 6);
  EXPECT_EQ(position, 2);
  ReadAll(AsFFs(r.get()));
  // The position must be right after the end of the data too, and a null length pointer is
  // accepted.
  FFsBufGetData(r.get(), nullptr, &position);
  EXPECT_EQ(position, 6);
}

TEST_F(MemoryStreams, CopiesOfAStream) {
  GcoRef<FFs> src(NewChunkReader("0123456789", 3));
  // Four bytes span two chunks of 3. The "45" left over from the second chunk must stay in the
  // source for the next copy, which therefore begins at "4".
  GcoRef<FFsBuf> some(FFsBuf_NewSomeFromFFs(src.get(), 4));
  GcoRef<FFsBuf> rest(FFsBuf_NewFromFFs(src.get()));
  // A source with nothing left gives an empty stream rather than a null one, even when 100 bytes
  // are asked for.
  GcoRef<FFsBuf> none(FFsBuf_NewSomeFromFFs(src.get(), 100));
  EXPECT_EQ(ReadAll(AsFFs(some.get())), "0123");
  EXPECT_EQ(ReadAll(AsFFs(rest.get())), "456789");
  EXPECT_EQ(FFsGetSize(none.get()), 0);
}

TEST_F(MemoryStreams, StringListReaderReadsTheConcatenation) {
  // The empty string in the middle must not end the data; only the null entry does.
  const char* three[] = {"ab", "", "cde", "f", nullptr};
  GcoRef<FFsBufCSA> r(FFsBufCSANew(three));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->super.super.Mode, FFS_READ);
  EXPECT_EQ(ReadAll(&r->super.super), "abcdef");
  EXPECT_EQ(ErrorOf([&] { FFsSeek(r.get(), 0, FFS_BEGIN); }), Code(kErr_AbstractMethod));
  // A list with no strings gives no stream at all, the same answer as a null list.
  const char* empty[] = {nullptr};
  EXPECT_EQ(FFsBufCSANew(empty), nullptr);
  EXPECT_EQ(FFsBufCSANew(nullptr), nullptr);
}

TEST_F(MemoryStreams, ReusableStreamReadsAgainAfterReset) {
  // Held as a plain pointer because the new stream takes over its use; the leak check at the end
  // of the test shows that it is released.
  FFs* src = NewChunkReader("reusable bytes", 4);
  GcoRef<FFsRsd> r(FFsRsdNew(src, FFS_READ, 0, 0, /*release=*/1));  // takes src's use
  EXPECT_EQ(SafeCast<FFsRsd>(r.get()), r.get());
  EXPECT_EQ(ReadAll(&r->super.super), "reusable bytes");
  // The source cannot seek, so the second reading has to come from bytes the reusable stream kept.
  FFsReset(r.get());
  EXPECT_EQ(ReadAll(&r->super.super), "reusable bytes");
  FFsReset(r.get());
  EXPECT_EQ(FFS_GetByte(r.get()), 'r');
}

TEST_F(MemoryStreams, ReusableStreamFailingSourceLeavesTheSourceWithTheCaller) {
  // The source delivers "ab", "cd" and "e", then raises, and that happens while FFsRsdNew is still
  // running.
  GcoRef<FFs> src(NewChunkReader("abcdefgh", 2, 0, /*failAt=*/5));
  EXPECT_EQ(ErrorOf([&] { FFsRsdNew(src.get(), FFS_READ, 0, 0, 1); }), Code(kErr_IOError));
  // Although release was 1, a failed call must not use up the caller's hold, or GcoRef would
  // release the source a second time.
  EXPECT_EQ(GCO_GetUseCount(src.get()), 1);
  EXPECT_EQ(FailureOf([&] { FFsRsdNew(src.get(), FFS_WRITE, 0, 0, 0); }),
            "assert: mode == FFS_READ");
}

}  // namespace
