// The stream core: the read and write window contracts, the free functions
// on any stream, the filter base (close, flush, tell, base replacement) and
// the stream error class.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "failure.h"
#include "streams/ffs.h"
#include "ffs_fixture.h"
#include "runtime/rt_string.h"

using namespace ffs_testing;
using testing_support::FailureOf;

namespace {

class StreamCore : public StreamTest {};

// ----- reading -------------------------------------------------------------------------

TEST_F(StreamCore, ReadOfNothingDoesNotRefillAndReadAtTheEndStaysAtTheEnd) {
  GcoRef<FFs> s(NewChunkReader("abc", 2));
  char buffer[8];
  EXPECT_EQ(FFsRead(s.get(), buffer, 0), 0);
  EXPECT_EQ(AsChunk(s.get())->fills, 0);
  // The read runs through the windows "ab" and "c" and then meets the end, so 8 requested bytes
  // give a short count of 3. Reaching the end leaves ReadPtr null, and that null is what later
  // calls go by.
  EXPECT_EQ(FFsRead(s.get(), buffer, 8), 3);
  EXPECT_EQ(s->ReadPtr, nullptr);
  // The number of fills up to here is the baseline: another read at the end has to answer 0 from
  // the null ReadPtr without raising it.
  int fills = AsChunk(s.get())->fills;
  EXPECT_EQ(FFsRead(s.get(), buffer, 8), 0);
  EXPECT_EQ(s->ReadPtr, nullptr);
  EXPECT_EQ(AsChunk(s.get())->fills, fills) << "FillBuffer must not run again after the end";
  EXPECT_EQ(FFS_GetByte(s.get()), -1);
}

TEST_F(StreamCore, ReadCrossesRefillsAndEmptyWindows) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += static_cast<char>('a' + i % 26);
  // Chunk 1 refills for every byte and 1024 holds the whole 300-byte text at once. The empty
  // windows mixed in must not be taken for the end of data, or the text would come back short.
  for (int64_t chunk : {1, 3, 7, 64, 1024}) {
    GcoRef<FFs> s(NewChunkReader(text, chunk, /*emptyEvery=*/3));
    EXPECT_EQ(ReadAll(s.get()), text) << "chunk " << chunk;
  }
}

TEST_F(StreamCore, ByteHelpersWorkOnTheWindow) {
  GcoRef<FFs> s(NewChunkReader("xy", 1, 2));
  EXPECT_EQ(FFS_PeekByte(s.get()), 'x');
  EXPECT_EQ(FFS_GetByte(s.get()), 'x');
  // FFS_Available counts what is left in the window, not in the stream: it is 0 here although 'y'
  // is still to come. A caller must refill before concluding that the data has ended.
  EXPECT_EQ(FFS_Available(s.get()), 0);
  EXPECT_TRUE(FFS_Refill(s.get()));  // passes over an empty window
  EXPECT_EQ(FFS_GetByte(s.get()), 'y');
  EXPECT_FALSE(FFS_Refill(s.get()));
  EXPECT_EQ(FFS_PeekByte(s.get()), -1);
}

TEST_F(StreamCore, ErrorsOfFillBufferLeaveReadUnchanged) {
  // The first two fills deliver "ab" and "cd"; the third one reaches offset 4 and throws.
  GcoRef<FFs> s(NewChunkReader("abcdef", 2, 0, /*failAt=*/4));
  char buffer[8];
  EXPECT_EQ(ErrorOf([&] { FFsRead(s.get(), buffer, 8); }), Code(kErr_IOError));
  // The error replaces the return value, so the caller gets no count, but the four bytes read
  // before it have already been copied to the buffer.
  EXPECT_EQ(std::string(buffer, 4), "abcd");
}

// ----- lines ----------------------------------------------------------------------------

struct LineCase {
  const char* input;
  int64_t chunk;
  // The size handed to FFS_ReadLine includes the terminating NUL. With 3, "abcde" is stored as
  // "ab" while the result still counts all 5 characters. It must not exceed the 16 bytes of the
  // buffer in the loop below.
  int64_t size;
  std::vector<std::pair<int64_t, std::string>> lines;  // result, stored text
};

TEST_F(StreamCore, ReadLineEndsAtLfCrOrCrLfAndCountsDroppedCharacters) {
  // With chunk 3 the first window of "ab\r\ncd" is "ab\r", and the LF arrives with the next one.
  // It has to be dropped there, or an extra line {0, ""} would appear before "cd". In "\r\r" there
  // is no LF to join, so two empty lines are right.
  const LineCase cases[] = {
      {"ab\r\ncd", 64, 16, {{2, "ab"}, {2, "cd"}, {-1, ""}}},
      {"ab\r\ncd", 3, 16, {{2, "ab"}, {2, "cd"}, {-1, ""}}},  // CR | LF across a refill
      {"abcde\nf", 64, 3, {{5, "ab"}, {1, "f"}, {-1, ""}}},
      {"a\rb\nc\n", 1, 16, {{1, "a"}, {1, "b"}, {1, "c"}, {-1, ""}}},
      {"\n\r\nx", 2, 16, {{0, ""}, {0, ""}, {1, "x"}, {-1, ""}}},
      {"", 4, 16, {{-1, ""}}},
      {"\r\r", 4, 16, {{0, ""}, {0, ""}, {-1, ""}}},
  };
  for (const LineCase& c : cases) {
    GcoRef<FFs> s(NewChunkReader(c.input, c.chunk));
    for (const auto& [result, text] : c.lines) {
      char buffer[16];
      // The '#' bytes expose a missing terminator: the comparison below would run into them. This
      // covers the -1 result too, where an empty string must still be stored.
      std::memset(buffer, '#', sizeof buffer);
      EXPECT_EQ(FFS_ReadLine(s.get(), buffer, c.size), result) << c.input;
      EXPECT_EQ(std::string(buffer), text) << c.input;
    }
  }
}

// ----- ReadUntil -------------------------------------------------------------------------

TEST_F(StreamCore, ReadUntilLeavesTheStopByteUnread) {
  // The list holds one byte, and the rows use it with a count of 1, 0 or -1. With -1 the slash
  // still stops the read, as the \xA0 row shows, besides the range 128..159.
  const uint8_t slash[] = {'/'};
  struct Case {
    const char* input;
    int32_t stopCount;
    int64_t n;
    int64_t copied;
    // The byte that ended the read, or -1 when the count or the end of data did.
    int32_t stop;
    int next;
  } cases[] = {
      {"ab/c", 1, 10, 2, '/', '/'},       {"abcd", 1, 3, 3, -1, 'd'},  // the count ends it
      {"ab", 1, 10, 2, -1, -1},                                        // the end of data ends it
      {"ab\x85/", -1, 10, 2, 0x85, 0x85},  // negative count: 128..159 stop too
      {"ab\xA0/", -1, 10, 3, '/', '/'},    // 160 does not
      {"ab/c", 0, 10, 4, -1, -1},          // no stop bytes: a plain read
  };
  for (const Case& c : cases) {
    GcoRef<FFs> s(NewChunkReader(c.input, 1));
    char buffer[16] = {};
    // 99 is no expected result, so the check fails if the function leaves stop unset when no stop
    // byte was met.
    int32_t stop = 99;
    EXPECT_EQ(FFsReadUntil(s.get(), buffer, c.n, slash, c.stopCount, &stop), c.copied) << c.input;
    EXPECT_EQ(stop, c.stop) << c.input;
    // The stop byte must come out of the next read: for "ab/c" two bytes are copied and this
    // returns '/'.
    EXPECT_EQ(FFS_GetByte(s.get()), c.next) << c.input;
  }
}

// ----- ReadUntilString ----------------------------------------------------------------------

TEST_F(StreamCore, ReadUntilStringFindsOverlappingCandidates) {
  struct Case {
    const char* input;
    const char* pattern;
    int found;
    // What the stream still holds after the search. A match is consumed together with everything
    // before it; a failed search consumes the whole input, so the rest is empty.
    std::string rest;
  } cases[] = {
      {"aaab!", "aab", 1, "!"}, {"xxabababc-", "ababc", 1, "-"},
      {"abcab", "abd", 0, ""},  {"%%EOF\n%%EOF", "%%EOF", 1, "\n%%EOF"},
      {"q", "q", 1, ""},
  };
  // In "aaab!" the third 'a' breaks the match of "aab" after two characters, but the last two
  // still form a candidate. Starting again from nothing would miss the match. In "xxabababc-" the
  // candidate "abab" must likewise shrink to "ab" when 'a' comes instead of 'c'.
  for (const Case& c : cases) {
    // Chunks of 1 and 2 split the pattern over several windows, so the partial match has to
    // survive a refill.
    for (int64_t chunk : {1, 2, 64}) {
      GcoRef<FFs> s(NewChunkReader(c.input, chunk));
      EXPECT_EQ(FFS_ReadUntilString(s.get(), c.pattern, std::strlen(c.pattern)), c.found)
          << c.input << " / " << c.pattern;
      EXPECT_EQ(ReadAll(s.get()), c.rest) << c.input;
    }
  }
}

TEST_F(StreamCore, ReadUntilStringOfNothingIsFatal) {
  GcoRef<FFs> s(NewChunkReader("abc", 4));
  EXPECT_EQ(FailureOf([&] { FFS_ReadUntilString(s.get(), "", 0); }), "assert: s && length > 0");
  EXPECT_EQ(FailureOf([] { FFS_printf(nullptr, "x"); }), "assert: ffs");
}

// ----- writing --------------------------------------------------------------------------

TEST_F(StreamCore, WriteFlushesEveryFullWindowAndFlushPassesTheRest) {
  std::string out;
  GcoRef<FFs> s(NewSink(&out, 4));
  EXPECT_EQ(FFsWrite(s.get(), "abcdefghij", 10), 10);
  EXPECT_EQ(out, "abcdefgh");  // two full windows, eagerly
  EXPECT_EQ(AsSink(s.get())->flushes, 2);
  // After two flushed windows "ij" is still waiting. 'k' and 'l' fill the window of 4 again, so
  // the string "lm" is split over two windows and 'm' needs the explicit flush.
  FFS_PutByte(s.get(), 'k');
  EXPECT_EQ(FFsWriteString(s.get(), "lm"), 2);
  FFsFlush(s.get());
  EXPECT_EQ(out, "abcdefghijklm");
  EXPECT_EQ(FFsWrite(s.get(), "x", 0), 0);
}

TEST_F(StreamCore, WritingToAClosedStreamIsFatal) {
  std::string out;
  GcoRef<FFs> s(NewSink(&out));
  FFsClose(s.get());
  // This is a failed assertion and not a stream error, so the test uses FailureOf, which yields
  // its text, in place of ErrorOf, which yields an error code.
  EXPECT_EQ(FailureOf([&] { FFsWrite(s.get(), "x", 1); }), "assert: !self->Closed");
}

TEST_F(StreamCore, PrintfWritesShortAndLongTexts) {
  std::string out;
  GcoRef<FFs> s(NewSink(&out, 64));
  EXPECT_EQ(FFS_printf(s.get(), "%d-%s|", 42, "x"), 5);
  std::string big(5000, 'z');
  EXPECT_EQ(FFS_printf(s.get(), "%s", big.c_str()), 5000);  // beyond the stack buffer
  // A null format writes the bare number, and -1 digits selects the default precision, which turns
  // 3.14159 into 3.1416. With a format the number is passed as text, hence %s below.
  FFS_printd(s.get(), nullptr, -1, 3.14159);
  FFS_printd(s.get(), "<%s>", 1, 2.5);
  FFsFlush(s.get());
  EXPECT_EQ(out, "42-x|" + big + "3.1416<2.5>");
}

// ----- copying ---------------------------------------------------------------------------

TEST_F(StreamCore, CopyToAndCopyBytesTo) {
  // Declared outside the block so that it outlives the sink, which keeps its address.
  std::string out;
  {
    GcoRef<FFs> s(NewChunkReader("0123456789", 3, 2));
    GcoRef<FFs> sink(NewSink(&out, 5));
    EXPECT_EQ(FFS_CopyBytesTo(s.get(), 4, sink.get()), 4);
    // Reading '4' directly takes it out of the copy: the sink gets "0123" before and "56789"
    // after, which makes the 9 characters checked at the end.
    EXPECT_EQ(FFS_GetByte(s.get()), '4');
    EXPECT_EQ(FFsCopyTo(s.get(), sink.get()), 5);
    EXPECT_EQ(FFS_CopyBytesTo(s.get(), 3, sink.get()), 0);
    FFsFlush(sink.get());
  }
  EXPECT_EQ(out, "012356789");
}

TEST_F(StreamCore, AsDataTakesTheRestWithTwoNulsAndReleasesTheStream) {
  // A plain pointer, not a GcoRef: FFS_AsData uses up the reference, and a GcoRef would release it
  // a second time.
  FFs* s = NewChunkReader("hello world", 4);
  FFS_GetByte(s);
  int64_t length = 0;
  uint8_t* block = FFS_AsData(s, &length);  // takes over the use of s
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(length, 10);
  // The 12 bytes compared are the 10 of the text and the two NULs, which length does not count.
  // The block belongs to the caller and goes back through rt_free.
  EXPECT_EQ(std::memcmp(block, "ello world\0\0", 12), 0);
  rt_free(block);
}

// ----- the base class's answers -------------------------------------------------------------

TEST_F(StreamCore, PlainStreamsCannotSeekOrMeasureOrCloneOrChangeBase) {
  GcoRef<FFs> s(NewChunkReader("abc", 4));
  // Seeking and measuring raise an error on a class that does not implement them, while the
  // position and the clone are answered with -1 and null. Callers have to test for those two
  // values.
  EXPECT_EQ(ErrorOf([&] { FFsSeek(s.get(), 0, FFS_BEGIN); }), Code(kErr_AbstractMethod));
  EXPECT_EQ(ErrorOf([&] { FFsGetSize(s.get()); }), Code(kErr_AbstractMethod));
  EXPECT_EQ(FFsTell(s.get()), -1);
  EXPECT_EQ(FFsClone(s.get()), nullptr);
  // A stream without a source is its own base, so following a chain down to its base ends here.
  EXPECT_EQ(FFsGetBase(s.get()), s.get());
  EXPECT_EQ(FFsGetSource(s.get()), nullptr);
  EXPECT_EQ(FailureOf([&] { FFsSetBase(s.get(), s.get()); }), "Can't SetBase on FFsBase");
  EXPECT_EQ(FFsIsOpen(s.get()), 1);
  FFsClose(s.get());
  FFsClose(s.get());  // idempotent
  EXPECT_EQ(FFsIsOpen(s.get()), 0);
}

TEST_F(StreamCore, NewWithBufferRefusesHugeSizesAndUsesTheClassDefault) {
  EXPECT_EQ(
      ErrorOf([] { FFsMake<TestSinkStream>(TestSinkStreamBind(), nullptr, uint64_t{1} << 40); }),
      Code(kErr_LimitCheck));
  GcoRef<FFs> s(&FFsMake<TestSinkStream>(TestSinkStreamBind())->super);
  EXPECT_EQ(s->BufferSize, 1024u);
  EXPECT_EQ(s->OwnsBuffer, 1u);
  // A new writer starts with an empty window: ReadPtr is at the start of the buffer and WriteLimit
  // 1024 bytes further, at its end.
  EXPECT_EQ(s->ReadPtr, s->Buffer);
  EXPECT_EQ(s->WriteLimit, s->Buffer + 1024);
}

TEST_F(StreamCore, StreamErrorsAreTheStandardErrors) {
  ASSERT_EQ(ErrorBase_Count(FFsErrorBind()), kErr_Count);
  // The stream error class hands out the same codes as the standard one, so a handler that
  // compares with either recognises the error.
  for (int k = 0; k < kErr_Count; ++k) EXPECT_EQ(FFsError_Code(k), Error_Code(k)) << k;
  rt_TryBlock blk;
  RT_TRY(blk) { FFS_THROW(kErr_DiskFull); }
  RT_CATCH(blk) {}
  EXPECT_STREQ(blk.message, "DiskFull: No Space Left on Device");
}

// ----- the filter base ----------------------------------------------------------------------

TEST_F(StreamCore, ClosingAFilterClosesOnlyASourceItHoldsAlone) {
  FFs* shared = NewChunkReader("abc", 4);
  {
    GcoRef<FFsFilter> f(FFsInvertNew(shared, FFS_READ));
    // One use is the caller's and one the filter's own. Close looks at this count: at 2 the source
    // stays open, and at 1, as further below, it is closed along with the filter.
    EXPECT_EQ(GCO_GetUseCount(shared), 2);
    FFsClose(f.get());
    EXPECT_EQ(FFsIsOpen(shared), 1) << "the caller still holds it";
  }
  EXPECT_EQ(GCO_GetUseCount(shared), 1);
  GcoRef<FFsFilter> f(FFsInvertNew(shared, FFS_READ));
  GCO_Discard(shared);  // the filter now holds the last use
  FFsClose(f.get());
  // The closed filter keeps its use of the source until it is released, so File can still be read
  // here.
  EXPECT_EQ(FFsIsOpen(f->File), 0);
}

TEST_F(StreamCore, DiscardingAWriterFilterFlushesItIntoItsTarget) {
  std::string out;
  FFs* sink = NewSink(&out, 8);
  FFsFilter* f = FFsInvertNew(sink, FFS_WRITE);
  const uint8_t bytes[] = {0x00, 0xFF, 0x0F};
  // Three bytes do not fill the window, so they wait in the filter until it is closed.
  FFsWrite(f, bytes, 3);
  // The filter's own use keeps the sink alive past this line, so the flush on the next one still
  // has a target.
  GCO_Discard(sink);
  GCO_Discard(f);  // the last use: close (flush) first, then release
  EXPECT_EQ(out, std::string("\xFF\x00\xF0", 3));
}

TEST_F(StreamCore, AFlushErrorOnReleaseIsDroppedAndNothingLeaks) {
  std::string out;
  FFs* sink = NewSink(&out, 8, /*failAfter=*/0);
  FFsFilter* f = FFsInvertNew(sink, FFS_WRITE);
  GCO_Discard(sink);
  // Two bytes fit into the filter's window, so this call succeeds. The sink refuses them only when
  // Close flushes.
  FFsWrite(f, "ab", 2);
  // An explicit close reports the error and leaves the filter open ...
  EXPECT_EQ(ErrorOf([&] { FFsClose(f); }), Code(kErr_DiskFull));
  EXPECT_EQ(FFsIsOpen(f), 1);
  // ... releasing it drops the error and frees everything.
  GCO_Discard(f);
  EXPECT_EQ(out, "");
}

TEST_F(StreamCore, FilterTellCorrectsTheSourcePositionByItsWindow) {
  const char text[] = "0123456789";
  GcoRef<FFsBuf> src(FFsBufNew(text, 10));
  GcoRef<FFsFilter> f(FFsInvertNew(&src->super, FFS_READ));
  FFS_GetByte(f.get());
  FFS_GetByte(f.get());
  EXPECT_EQ(FFsTell(&src->super), 10);  // the filter took the whole source
  // The source stands at 10 and 8 bytes are still unread in the filter's window: 10 - 8 = 2.
  EXPECT_EQ(FFsTell(f.get()), 2);

  std::string out;
  // Only the position matters here and nothing is written, so a reader can serve as the target.
  // Its -1 must be passed on as it is, not corrected by the window.
  GcoRef<FFs> sink(NewChunkReader("", 4));  // Tell -1: no position
  GcoRef<FFsFilter> w(FFsInvertNew(sink.get(), FFS_WRITE));
  EXPECT_EQ(FFsTell(w.get()), -1);
}

TEST_F(StreamCore, SetBaseReplacesTheInnermostStreamOfAChain) {
  // Held as plain pointers because their uses are counted by hand: a gets one from its creation
  // and one from the inner filter, while the creation use of b goes to the chain and is not
  // discarded here.
  FFs* a = NewChunkReader("aa", 4);
  FFs* b = NewChunkReader("bb", 4);
  GcoRef<FFsFilter> inner(FFsInvertNew(a, FFS_READ));
  GcoRef<FFsFilter> outer(FFsInvertNew(&inner->super, FFS_READ));
  EXPECT_EQ(FFsGetBase(outer.get()), a);
  EXPECT_EQ(FFsGetSource(outer.get()), &inner->super);
  FFs* old = FFsSetBase(outer.get(), b);  // the chain takes over b's use
  EXPECT_EQ(old, a);
  EXPECT_EQ(FFsGetBase(outer.get()), b);
  GCO_Discard(old);  // our use, and the one the chain gave back
  GCO_Discard(a);
  EXPECT_EQ(ReadAll(&outer->super), "bb");
}

TEST_F(StreamCore, StoringAPointerOutsideTheSourceWindowIsFatal) {
  GcoRef<FFs> src(NewChunkReader("abc", 4));
  GcoRef<FFsFilter> f(FFsInvertNew(src.get(), FFS_READ));
  // Fills the window with "abc", which puts ReadLimit at Buffer + 3. The positions accepted below
  // run from Buffer up to and including that limit.
  FFS_Refill(src.get());
  FFsFilter_SetInput(f.get(), src->ReadLimit);  // the end itself is fine
  FFsFilter_SetInput(f.get(), nullptr);         // so is the end of data
  // Gives the source a valid read position again after the null, so that the failure below comes
  // from the range check on Buffer + 4.
  src->ReadPtr = src->Buffer;
  EXPECT_EQ(FailureOf([&] { FFsFilter_SetInput(f.get(), src->ReadLimit + 1); }),
            "assert: !ibuf || (ibuf >= (self->File)->Buffer && ibuf <= (self->File)->ReadLimit)");
}

}  // namespace
