// Stream views and structural filters: masks, taps, look-back streams,
// SubFileDecode, byte transforms and the pass-through filter.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "failure.h"
#include "streams/ffs.h"
#include "ffs_fixture.h"

using namespace ffs_testing;
using testing_support::FailureOf;

namespace {

// Lays stream views over sources with known bytes and compares the bytes, positions, sizes and
// errors that come back. Data flows from a seekable buffer or a chunk reader through the view into
// ReadAll or FFS_GetByte; writers run the other way, into a string. Many tests then read the
// source itself, because where a view leaves its source is part of what is checked. Views are
// therefore often released by an inner scope first, and a small BufferSize is set before the first
// read to force refills.
class StreamViews : public StreamTest {
 protected:
  void SetUp() override {
    StreamTest::SetUp();
    for (int i = 0; i < 256; ++i) file_.push_back(static_cast<char>(i));
    // Set last, after the base set-up and the filling of file_, so nothing this method does comes
    // after the count.
    start_ = rt_LiveBlocks();
  }
  // A seekable reader over the bytes 0..255.
  FFsBuf* NewFile() { return FFsBufNew(file_.data(), file_.size()); }
  // Each byte's value equals its offset, so a byte read back tells which file position it came
  // from. Expected values below rely on this.
  std::string file_;
};

// Takes the address of the embedded base directly. As a non-template it wins overload resolution
// for FFsBuf, while other stream types go through the checked-by-type template below.
FFs* S(FFsBuf* b) { return &b->super; }
template <class T>
FFs* S(T* t) {
  return gco::Up<FFs>(t);
}

// Takes ints so that values above 127 can be listed without a narrowing error, and appends them
// one by one so that zero bytes are kept.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// ----- FFsMask ------------------------------------------------------------------------

TEST_F(StreamViews, MaskJoinsRangesAndSeeksInsideThem) {
  // The mask's positions 0 to 4 map to file bytes 10 to 14, and positions 5 to 7 map to bytes 100
  // to 102.
  GcoRef<FFsBuf> file(NewFile());
  const uint64_t offsets[] = {10, 100};
  const uint64_t lengths[] = {5, 3};
  GcoRef<FFsMask> m(FFsMaskNew(S(file.get()), 2, offsets, lengths));
  ASSERT_TRUE(m);
  EXPECT_EQ(FFsGetSize(m.get()), 8);
  EXPECT_EQ(ReadAll(S(m.get())), Bytes({10, 11, 12, 13, 14, 100, 101, 102}));
  EXPECT_EQ(FFsTell(m.get()), 8);
  // Position 6 is past the 5 bytes of the first range, so it lands 6 - 5 = 1 byte into the second,
  // on 101.
  EXPECT_EQ(FFsSeek(m.get(), 6, FFS_BEGIN), 1);
  EXPECT_EQ(FFsTell(m.get()), 6);
  EXPECT_EQ(ReadAll(S(m.get())), Bytes({101, 102}));
  // 8 - 4 = 4 is the last byte of the first range. Reading it moves to 5, and the relative step of
  // 1 then skips byte 100.
  EXPECT_EQ(FFsSeek(m.get(), -4, FFS_END), 1);
  EXPECT_EQ(FFS_GetByte(m.get()), 14);
  EXPECT_EQ(FFsSeek(m.get(), 1, FFS_CURRENT), 1);
  EXPECT_EQ(FFS_GetByte(m.get()), 101);
  // The position is 7 here, so the target would be -43. A mask clamps that to its start and
  // reports success, unlike a tap, which returns 0 for a negative target.
  EXPECT_EQ(FFsSeek(m.get(), -50, FFS_CURRENT), 1);
  EXPECT_EQ(FFS_GetByte(m.get()), 10);
  // A target beyond the 8 bytes also succeeds; the end shows only on the next read.
  EXPECT_EQ(FFsSeek(m.get(), 99, FFS_BEGIN), 1);
  EXPECT_EQ(FFS_GetByte(m.get()), -1);
}

TEST_F(StreamViews, MaskRangesPastTheSourceEndAndEmptyRanges) {
  GcoRef<FFsBuf> file(NewFile());
  // The empty first range adds nothing, and the third asks for 1000 bytes where the source has
  // 256. Ranges need be neither sorted nor disjoint: bytes 3 and 4 come out twice.
  const uint64_t offsets[] = {250, 3, 0};
  const uint64_t lengths[] = {0, 2, 1000};
  GcoRef<FFsMask> m(FFsMaskNew(S(file.get()), 3, offsets, lengths));
  std::string all = ReadAll(S(m.get()));
  EXPECT_EQ(all.size(), 258u);  // 2 + the whole 256-byte file
  EXPECT_EQ(all.substr(0, 4), Bytes({3, 4, 0, 1}));
  EXPECT_EQ(FFsSeek(m.get(), 1, FFS_BEGIN), 1);  // inside the second range
  EXPECT_EQ(FFS_GetByte(m.get()), 4);
}

TEST_F(StreamViews, MaskIsRefusedOrRangeChecked) {
  GcoRef<FFsBuf> file(NewFile());
  const uint64_t offsets[] = {0, uint64_t{1} << 63};
  const uint64_t lengths[] = {1, 1};
  // No ranges, or a source that cannot seek, gives a null result without raising an error, so
  // callers have to test for it.
  EXPECT_EQ(FFsMaskNew(S(file.get()), 0, offsets, lengths), nullptr);
  GcoRef<FFs> plain(NewChunkReader("abc", 2));
  EXPECT_EQ(FFsMaskNew(plain.get(), 1, offsets, lengths), nullptr);
  // An offset of 2^63 is one more than a signed 64-bit position can hold.
  EXPECT_EQ(ErrorOf([&] { FFsMaskNew(S(file.get()), 2, offsets, lengths); }),
            Code(kErr_RangeCheck));
  // Each length fits a signed 64-bit value by itself, but their sum is 2^63. The total has to be
  // checked as well as the single ranges.
  const uint64_t big[] = {uint64_t{1} << 62, uint64_t{1} << 62};
  const uint64_t at[] = {0, 0};
  EXPECT_EQ(ErrorOf([&] { FFsMaskNew(S(file.get()), 2, at, big); }), Code(kErr_RangeCheck));
}

TEST_F(StreamViews, MaskProgressIsReportedOnChangeAndCanAbort) {
  GcoRef<FFsBuf> file(NewFile());
  const uint64_t offsets[] = {0};
  const uint64_t lengths[] = {256};
  GcoRef<FFsMask> m(FFsMaskNew(S(file.get()), 1, offsets, lengths));
  m->super.super.super.BufferSize = 64;  // four refills
  // Static, because the callbacks are lambdas without captures that convert to plain function
  // pointers; they could not reach ordinary locals.
  static std::vector<int> seen;
  static int stopAt;
  seen.clear();
  // Above any percentage, so the callback returns 0 throughout the first pass.
  stopAt = 1000;
  FFsMaskSetProgressCallback(
      m.get(),
      [](int32_t percent, void*) {
        seen.push_back(percent);
        return percent >= stopAt ? 1 : 0;
      },
      nullptr);
  ReadAll(S(m.get()));
  // With 256 bytes in windows of 64, each refill adds 25 percent. The starting 0 makes five
  // reports for four refills.
  EXPECT_EQ(seen, (std::vector<int>{0, 25, 50, 75, 100}));
  stopAt = 50;
  seen.clear();
  FFsMaskSetProgressCallback(
      m.get(),
      [](int32_t percent, void*) {
        seen.push_back(percent);
        return percent >= stopAt ? 1 : 0;
      },
      nullptr);
  FFsSeek(m.get(), 0, FFS_BEGIN);
  // The callback returns 1 once 50 >= 50, and that nonzero result surfaces from the read as
  // kErr_Abort. 50 is still recorded, since the value is stored before the comparison.
  EXPECT_EQ(ErrorOf([&] { ReadAll(S(m.get())); }), Code(kErr_Abort));
  EXPECT_EQ(seen, (std::vector<int>{0, 25, 50}));
}

TEST_F(StreamViews, MaskWritingIsFatalAndCloneTapsIt) {
  GcoRef<FFsBuf> file(NewFile());
  const uint64_t offsets[] = {20};
  const uint64_t lengths[] = {4};
  GcoRef<FFsMask> m(FFsMaskNew(S(file.get()), 1, offsets, lengths));
  FFS_GetByte(m.get());
  // One byte, 20, has been read, so the clone starts at mask position 1. Draining it must not move
  // the mask, which then yields the same three bytes.
  GcoRef<FFs> tap(FFsClone(m.get()));
  ASSERT_TRUE(tap);
  EXPECT_EQ(ReadAll(tap.get()), Bytes({21, 22, 23}));
  EXPECT_EQ(ReadAll(S(m.get())), Bytes({21, 22, 23}));
  EXPECT_EQ(FailureOf([&] { FFsFlushBuffer(m.get()); }), "assert: 0");
}

// ----- FFsTap --------------------------------------------------------------------------------

TEST_F(StreamViews, TapsReadIndependentlyAndLeaveTheSourceWhereItWas) {
  GcoRef<FFsBuf> file(NewFile());
  FFsSeek(file.get(), 100, FFS_BEGIN);
  // A tap starts where the source stands when it is made: a at 100, b at 200. Later seeks on the
  // source do not move either of them.
  GcoRef<FFsTap> a(FFsTapNew(S(file.get())));
  FFsSeek(file.get(), 200, FFS_BEGIN);
  GcoRef<FFsTap> b(FFsTapNew(S(file.get())));
  FFsSeek(file.get(), 7, FFS_BEGIN);
  EXPECT_EQ(FFS_GetByte(a.get()), 100);
  EXPECT_EQ(FFS_GetByte(b.get()), 200);
  EXPECT_EQ(FFS_GetByte(a.get()), 101);
  EXPECT_EQ(FFsTell(a.get()), 102);
  EXPECT_EQ(FFsGetSize(a.get()), 256);
  // Reads through a and b interleave over one source, yet its own position stays at 7.
  EXPECT_EQ(FFsTell(file.get()), 7);
  EXPECT_EQ(FFS_GetByte(file.get()), 7);
  // b has delivered byte 200 only, so 201 to 255 remain, which is 55 bytes.
  EXPECT_EQ(ReadAll(S(b.get())).size(), 55u);
  EXPECT_EQ(FFsTell(file.get()), 8);
}

TEST_F(StreamViews, TapSeekIsRelativeToTheTapAndFlushDropsOnlyItsOwnRest) {
  GcoRef<FFsBuf> file(NewFile());
  GcoRef<FFsTap> t(FFsTapNew(S(file.get())));
  FFsSeek(file.get(), 50, FFS_BEGIN);
  // The tap was made at 0 and keeps its own position, so 10 and then 5 more give 15 even though
  // the source is at 50.
  EXPECT_EQ(FFsSeek(t.get(), 10, FFS_BEGIN), 1);
  EXPECT_EQ(FFsSeek(t.get(), 5, FFS_CURRENT), 1);
  EXPECT_EQ(FFsTell(t.get()), 15);
  EXPECT_EQ(FFS_GetByte(t.get()), 15);
  EXPECT_EQ(FFsSeek(t.get(), -1, FFS_END), 1);
  EXPECT_EQ(FFS_GetByte(t.get()), 255);
  EXPECT_EQ(FFsSeek(t.get(), -1, FFS_BEGIN), 0);
  EXPECT_EQ(FFsSeek(t.get(), 3, FFS_BEGIN), 1);
  // Flushing a reader discards what is left of it: the tap at 3 is now at its end, while the
  // source still stands at 50.
  FFsFlush(t.get());
  EXPECT_EQ(FFS_GetByte(t.get()), -1);
  EXPECT_EQ(FFsTell(file.get()), 50);
  EXPECT_EQ(FFS_GetByte(file.get()), 50);
  EXPECT_EQ(ErrorOf([&] { FFsFlushBuffer(t.get()); }), Code(kErr_AbstractMethod));
}

TEST_F(StreamViews, CloneAtTheEndIsRefused) {
  GcoRef<FFsBuf> file(NewFile());
  FFsSeek(file.get(), 250, FFS_BEGIN);
  GcoRef<FFs> tap(FFsClone(file.get()));
  ASSERT_TRUE(tap);
  // The checked cast succeeds only if the clone really is a tap; equal pointers also show that the
  // cast leaves the address unchanged.
  EXPECT_EQ(SafeCast<FFsTap>(tap.get()), reinterpret_cast<FFsTap*>(tap.get()));
  FFS_GetByte(tap.get());
  GcoRef<FFs> again(FFsClone(tap.get()));  // from the tap's position
  EXPECT_EQ(ReadAll(again.get()), Bytes({251, 252, 253, 254, 255}));
  ReadAll(tap.get());
  // At the end of the data the two kinds differ: cloning a tap raises an I/O error, while cloning
  // the buffer stream returns null.
  EXPECT_EQ(ErrorOf([&] { FFsClone(tap.get()); }), Code(kErr_IOError));
  ReadAll(S(file.get()));
  EXPECT_EQ(FFsClone(file.get()), nullptr);
  FFsClose(file.get());
  // A closed source gives a catchable error, but a writer trips an assertion: passing one is
  // treated as a mistake by the caller.
  EXPECT_EQ(ErrorOf([&] { FFsTapNew(S(file.get())); }), Code(kErr_IOError));
  GcoRef<FFsBuf> writer(FFsBufNewOwnedWriter());
  EXPECT_EQ(FailureOf([&] { FFsTapNew(S(writer.get())); }),
            "assert: FFS_IsRead(ffs) && FFS_IsRandom(ffs) && !FFS_IsWrite(ffs)");
}

// ----- FFsSeekRel -----------------------------------------------------------------------

TEST_F(StreamViews, LookBackWorksAcrossEveryRefillIncludingTheFirst) {
  std::string text;
  for (int i = 0; i < 40; ++i) text.push_back(static_cast<char>('A' + i));
  // The source hands out 3 bytes at a time while the look-back is 4, so backing up has to reach
  // past the source's current window.
  GcoRef<FFs> src(NewChunkReader(text, 3));
  GcoRef<FFsSeekRel> r(FFsSeekRelNew(src.get(), 4));
  r->super.BufferSize = 4 + 5;  // refill often: at most 5 new bytes each time
  std::string got;
  for (int i = 0; i < 40; ++i) {
    int c = FFS_GetByte(r.get());
    ASSERT_GE(c, 0);
    got.push_back(static_cast<char>(c));
    // Runs after every third byte. At i = 2 only three bytes exist, so it backs up 3; at i = 5 it
    // backs up 4 and rereads text[2] to text[5].
    if (i % 3 == 2) {
      // Back up four bytes, possibly across the last refill, and read them again.
      int back = i >= 3 ? 4 : i + 1;
      ASSERT_EQ(FFsSeek(r.get(), -back, FFS_CURRENT), 1) << i;
      for (int k = back; k > 0; --k) ASSERT_EQ(FFS_GetByte(r.get()), text[i + 1 - k]) << i;
    }
    // Seeking back and rereading must cancel out exactly, leaving i + 1 bytes consumed.
    ASSERT_EQ(FFsTell(r.get()), i + 1);
  }
  EXPECT_EQ(got, text);
  EXPECT_EQ(FFS_GetByte(r.get()), -1);
  EXPECT_EQ(FFsTell(r.get()), 40);
  // Position 37 is 3 bytes before the end at 40, within the look-back of 4, so the end state is
  // cleared and "fgh" is read again.
  EXPECT_EQ(FFsSeek(r.get(), 37, FFS_BEGIN), 1);  // readable again after the end
  EXPECT_EQ(ReadAll(S(r.get())), "fgh");
}

TEST_F(StreamViews, LookBackBeyondItsSizeIsAnErrorNotAnAssertion) {
  GcoRef<FFs> src(NewChunkReader("abcdefghijkl", 2));
  GcoRef<FFsSeekRel> r(FFsSeekRelNew(src.get(), 2));
  r->super.BufferSize = 2 + 3;
  for (int i = 0; i < 8; ++i) FFS_GetByte(r.get());
  // Going from 8 back to 0 needs 8 bytes where only 2 are promised. The failed seek must leave the
  // position at 8, as checked below.
  EXPECT_EQ(ErrorOf([&] { FFsSeek(r.get(), 0, FFS_BEGIN); }), Code(kErr_IOError));
  EXPECT_EQ(ErrorOf([&] { FFsSeek(r.get(), -100, FFS_CURRENT); }), Code(kErr_IOError));
  EXPECT_EQ(FFsTell(r.get()), 8);
  // 8 + 3 = 11, the last byte, 'l'. After it is read nothing remains, so a further step forward
  // returns 0 and raises no error.
  EXPECT_EQ(FFsSeek(r.get(), 3, FFS_CURRENT), 1);  // forward by reading
  EXPECT_EQ(FFS_GetByte(r.get()), 'l');
  EXPECT_EQ(FFsSeek(r.get(), 5, FFS_CURRENT), 0);  // the data end first
  // The size is rejected even with a null source, so it is checked before the source matters.
  EXPECT_EQ(ErrorOf([] { FFsSeekRelNew(nullptr, -1); }), Code(kErr_RangeCheck));
  EXPECT_EQ(FFsGetSize(r.get()), -1);
  EXPECT_EQ(FailureOf([&] { FFsFlushBuffer(r.get()); }), "unimplemented");
}

TEST_F(StreamViews, LookBackNeverWritesTheSourceBuffer) {
  // A string used as a data source must come out of the read unchanged.
  char text[] = "%%partial %% match across refills";
  const std::string original = text;
  GcoRef<FFsBuf> src(FFsBufNew(text, std::strlen(text)));
  GcoRef<FFsSeekRel> r(FFsSeekRelNew(S(src.get()), 3));
  // Seven bytes per buffer against a longer text forces many refills, each of which has to keep
  // the look-back bytes somewhere other than in the caller's array.
  r->super.BufferSize = 3 + 4;
  while (FFS_GetByte(r.get()) >= 0) {
    // Steps back one and rereads, so each pass still advances by one byte and the loop ends. This
    // exercises the look-back at every position, including refill boundaries.
    FFsSeek(r.get(), -1, FFS_CURRENT);
    FFS_GetByte(r.get());
  }
  EXPECT_EQ(std::string(text), original);
}

TEST_F(StreamViews, ReleasingALookBackStreamGivesItsUnreadBytesBack) {
  GcoRef<FFs> src(NewChunkReader("0123456789", 8));
  {
    GcoRef<FFsSeekRel> r(FFsSeekRelNew(src.get(), 2));
    EXPECT_EQ(FFS_GetByte(r.get()), '0');
    EXPECT_EQ(FFS_GetByte(r.get()), '1');
  }
  // The source had given out a larger window, but only two bytes were consumed through r; the
  // others must be readable again after its release.
  EXPECT_EQ(ReadAll(src.get()), "23456789");

  // Backed up across a refill of the source and read forward again.
  GcoRef<FFs> src2(NewChunkReader("abcdef", 3));
  {
    GcoRef<FFsSeekRel> r(FFsSeekRelNew(src2.get(), 2));
    r->super.BufferSize = 2 + 3;
    for (int i = 0; i < 4; ++i) FFS_GetByte(r.get());
    FFsSeek(r.get(), -2, FFS_CURRENT);  // back into bytes of the previous source window
    // Four bytes read, two back, one read again: the position is 3, exactly where the source's
    // second window begins, so nothing is lost.
    EXPECT_EQ(FFS_GetByte(r.get()), 'c');
  }
  EXPECT_EQ(ReadAll(src2.get()), "def");

  // Released while backed up into the previous source window: a seekable
  // source is sought back; one that cannot seek has lost that window and
  // resumes after it.
  GcoRef<FFsBuf> data(FFsBufNew("abcdef", 6));
  for (bool seekable : {true, false}) {
    GcoRef<FFs> src3(seekable ? S(FFsTapNew(S(data.get()))) : NewChunkReader("abcdef", 3));
    src3->BufferSize = 3;  // source windows "abc" and "def"
    {
      GcoRef<FFsSeekRel> r(FFsSeekRelNew(src3.get(), 2));
      r->super.BufferSize = 2 + 3;
      for (int i = 0; i < 4; ++i) FFS_GetByte(r.get());
      FFsSeek(r.get(), -2, FFS_CURRENT);
    }
    // The position at release is 2, on 'c'. The tap can be sought there; the chunk reader has only
    // its current window "def" to go back to.
    EXPECT_EQ(ReadAll(src3.get()), seekable ? "cdef" : "def");
  }
}

// Random data, source windows, look-backs, reads and seeks back: after the
// release a seekable source yields exactly the bytes not read; one that
// cannot seek yields a tail of the data starting no earlier than that and
// no later than the furthest byte read.
TEST_F(StreamViews, ReleasedLookBackLeavesTheSourceAtTheReadPosition) {
  // A fixed seed makes the trials the same on every run, so a failing trial number can be
  // reproduced.
  std::mt19937 rng(5);
  for (int trial = 0; trial < 400; ++trial) {
    const size_t n = rng() % 3000;
    std::string in(n, '\0');
    for (char& c : in) c = static_cast<char>(rng());
    const int32_t lookBack = static_cast<int32_t>(rng() % 100);
    const uint64_t window = 1 + rng() % 700;
    // Even trials use a tap, odd ones a chunk reader; both get the same range of window sizes, 1
    // to 700.
    const bool seekable = trial % 2 == 0;
    GcoRef<FFsBuf> data(FFsBufNew(in.data(), in.size()));
    GcoRef<FFs> src(seekable ? S(FFsTapNew(S(data.get())))
                             : NewChunkReader(in, static_cast<int64_t>(window)));
    if (seekable) src->BufferSize = window;
    size_t at = n ? rng() % (n + 1) : 0;
    // Kept apart from at, which moves back after a seek; together they bound where a source that
    // cannot seek may resume.
    const size_t furthest = at;
    {
      GcoRef<FFsSeekRel> r(FFsSeekRelNew(src.get(), lookBack));
      std::string head(at, '\0');
      ASSERT_EQ(FFsRead(r.get(), head.data(), static_cast<int64_t>(at)), static_cast<int64_t>(at));
      // Trial remainders 0 and 1 modulo 4 cover one seekable and one unseekable source. Requiring
      // at >= lookBack keeps the random step from passing the start of the data.
      if (trial % 4 < 2 && lookBack > 0 && at >= static_cast<size_t>(lookBack)) {
        ASSERT_EQ(FFsSeek(r.get(), -static_cast<int64_t>(rng() % (lookBack + 1)), FFS_CURRENT), 1);
        at = static_cast<size_t>(FFsTell(r.get()));
      }
    }
    const std::string rest = ReadAll(src.get());
    SCOPED_TRACE("trial " + std::to_string(trial) + ": " + std::to_string(n) + " bytes, read " +
                 std::to_string(furthest) + ", back to " + std::to_string(at));
    ASSERT_LE(rest.size(), n);
    // The length of the rest gives the resume point. With 1000 bytes, 600 read and a step back to
    // 550, a tap must leave 450 bytes, while a chunk reader may leave 400 to 450.
    const size_t resumed = n - rest.size();
    if (seekable) {
      EXPECT_EQ(resumed, at);
    }
    EXPECT_GE(resumed, at);
    EXPECT_LE(resumed, furthest);
    EXPECT_EQ(rest, in.substr(resumed));
  }
}

TEST_F(StreamViews, CloningALookBackStreamClonesItsSource) {
  GcoRef<FFsBuf> file(NewFile());
  GcoRef<FFsSeekRel> r(FFsSeekRelNew(S(file.get()), 4));
  FFS_GetByte(r.get());
  FFS_GetByte(r.get());
  GcoRef<FFs> copy(FFsClone(r.get()));
  ASSERT_TRUE(copy);
  // The clone continues at byte 2, the look-back stream's read position. r then reads 2 itself, so
  // the clone has not advanced it.
  EXPECT_EQ(FFS_GetByte(copy.get()), 2);
  EXPECT_EQ(FFS_GetByte(r.get()), 2);
  EXPECT_EQ(FFS_GetByte(r.get()), 3);
  GcoRef<FFs> plain(NewChunkReader("abc", 3));
  GcoRef<FFsSeekRel> p(FFsSeekRelNew(plain.get(), 1));
  // The clone depends on cloning the source, so over a chunk reader, which cannot seek, the result
  // is null.
  EXPECT_EQ(FFsClone(p.get()), nullptr);
}

// ----- FFsSub -----------------------------------------------------------------------------

struct SubCase {
  std::string input;
  // With an end string, the number of its occurrences to pass through; 0 stops before the first
  // one and swallows it. With an empty string it counts bytes, and 0 there means the whole source.
  uint32_t count;
  std::string endString;
  std::string yields;
  std::string rest;  // left in the source
};

TEST_F(StreamViews, SubFileDecodeEndsAtItsCountOrItsString) {
  std::string longEnd(1500, 'E');
  std::string overlap = "aaaaaaaab";
  // The overlapping cases need a partial match to fall back without losing bytes. In "ab%%%EOFcd"
  // the match starts at the second '%', so the first one is data. Counted matches are delivered
  // too: "1xx2xx3xx4" with 2 yields "1xx2xx".
  const SubCase cases[] = {
      {"a%b%%c", 0, "%%", "a%b", "c"},
      {"axbxc", 2, "x", "axbx", "c"},
      {"abcdef", 3, "", "abc", "def"},
      {"abcdef", 0, "", "abcdef", ""},
      {"%%%%x", 0, "%%%", "", "%x"},
      {"ab%%%EOFcd", 0, "%%EOF", "ab%", "cd"},
      {"abab aabab!", 0, "aabab", "abab ", "!"},
      {"tail %%EO", 0, "%%EOF", "tail %%EO", ""},   // the source ends inside a match
      {"x" + longEnd + "y", 0, longEnd, "x", "y"},  // longer than the buffer
      {"aaaaaaaaaaaab.", 0, overlap, "aaaa", "."},
      {"1xx2xx3xx4", 2, "xx", "1xx2xx", "3xx4"},
  };
  for (const SubCase& c : cases) {
    // Chunks of one byte split every longer match across refills; 1024 still splits the 1500-byte
    // end string.
    for (int64_t chunk : {1, 4, 1024}) {
      GcoRef<FFs> src(NewChunkReader(c.input, chunk, 3));
      GcoRef<FFsSub> f(FFsSubNew(src.get(), c.count,
                                 reinterpret_cast<const uint8_t*>(c.endString.data()),
                                 static_cast<int32_t>(c.endString.size()), FFS_READ));
      EXPECT_EQ(ReadAll(S(f.get())), c.yields) << c.input.substr(0, 20) << " chunk " << chunk;
      // Read after the filter has reached its end: the source must stand right behind the end
      // string, with nothing extra consumed.
      EXPECT_EQ(ReadAll(src.get()), c.rest) << c.input.substr(0, 20) << " chunk " << chunk;
    }
  }
}

TEST_F(StreamViews, SubFileDecodeOfAPathologicalStringReadsEachByteOnce) {
  // A long run of one byte against an end string that differs only in its
  // last byte: every source byte is examined a bounded number of times.
  std::string input(200000, 'a');
  std::string end(60000, 'a');
  end.back() = 'b';
  // The input now has 259,999 'a' bytes before the 'b', and the match takes the last 59,999 of
  // them, leaving 200,000 as data. Restarting the comparison at each byte would cost about 12
  // billion steps.
  input += end + "!";
  GcoRef<FFs> src(NewChunkReader(input, 4096));
  GcoRef<FFsSub> f(FFsSubNew(src.get(), 0, reinterpret_cast<const uint8_t*>(end.data()),
                             static_cast<int32_t>(end.size()), FFS_READ));
  EXPECT_EQ(ReadAll(S(f.get())), std::string(200000, 'a'));
  EXPECT_EQ(ReadAll(src.get()), "!");
}

TEST_F(StreamViews, SubFileDecodeFlushLeavesTheSourceAfterItsData) {
  GcoRef<FFs> src(NewChunkReader("abc%%def", 2));
  GcoRef<FFsSub> f(FFsSubNew(src.get(), 0, reinterpret_cast<const uint8_t*>("%%"), 2, FFS_READ));
  EXPECT_EQ(FFS_GetByte(f.get()), 'a');
  // Flushing reads on past "bc" and the end string rather than only dropping the buffer, so the
  // source continues at "def".
  FFsFlush(f.get());
  EXPECT_EQ(FFS_GetByte(f.get()), -1);
  EXPECT_EQ(ReadAll(src.get()), "def");
  // f is still alive here, so a count of 1 means that only the test's own reference is left.
  EXPECT_EQ(GCO_GetUseCount(src.get()), 1) << "the filter let go of its source at the end";
}

TEST_F(StreamViews, SubFileDecodeWriterPassesEverythingAndArgumentsAreChecked) {
  std::string out;
  {
    GcoRef<FFs> sink(NewSink(&out, 4));
    // Writing accepts neither a count nor a string. The inner scope releases w before sink, so
    // buffered bytes can still reach out before it is compared.
    GcoRef<FFsSub> w(FFsSubNew(sink.get(), 0, nullptr, 0, FFS_WRITE));
    FFsWrite(w.get(), "null encode", 11);
  }
  EXPECT_EQ(out, "null encode");
  GcoRef<FFs> src(NewChunkReader("x", 1));
  EXPECT_EQ(ErrorOf([&] {
              FFsSubNew(src.get(), 0, reinterpret_cast<const uint8_t*>("x"), -1, FFS_READ);
            }),
            Code(kErr_RangeCheck));
  EXPECT_EQ(FailureOf([&] { FFsSubNew(src.get(), 3, nullptr, 0, FFS_WRITE); }),
            "assert: mode == FFS_READ || (!count && !str)");
}

// ----- byte transforms and pass-through ----------------------------------------------------------

TEST_F(StreamViews, InvertAndByteSwapReadAndWrite) {
  GcoRef<FFs> src(NewChunkReader(Bytes({0x00, 0x0F, 0xF0, 0xFF, 0x12}), 2));
  GcoRef<FFsFilter> inv(FFsInvertNew(src.get(), FFS_READ));
  // Each byte becomes 255 minus itself, for example 0x12 becomes 0xED.
  EXPECT_EQ(ReadAll(&inv->super), Bytes({0xFF, 0xF0, 0x0F, 0x00, 0xED}));
  GcoRef<FFs> src2(NewChunkReader("abcde", 2));
  GcoRef<FFsFilter> swap(FFsByteSwapNew(src2.get(), FFS_READ));
  // Pairs are exchanged even across the source's windows, and an odd last byte passes through
  // unchanged.
  EXPECT_EQ(ReadAll(&swap->super), "badce");

  std::string out;
  {
    GcoRef<FFs> sink(NewSink(&out, 4));
    GcoRef<FFsFilter> w(FFsByteSwapNew(sink.get(), FFS_WRITE));
    FFsWrite(w.get(), "1234", 4);
    GcoRef<FFsFilter> w2(FFsInvertNew(sink.get(), FFS_WRITE));
    FFsWrite(w2.get(), Bytes({0xFE}).data(), 1);
    // w is declared before w2 and so released after it; flushing here sends "2143" on before w2 is
    // released.
    FFsFlush(w.get());
  }
  EXPECT_EQ(out, "2143" + Bytes({0x01}));
}

TEST_F(StreamViews, PassThruSharesTheSourceWindowAndPosition) {
  GcoRef<FFsBuf> file(NewFile());
  {
    GcoRef<FFsFilter> p(FFsPassThruNew(S(file.get()), FFS_READ));
    // The filter has no buffer of its own: it points into the window of its source, so both must
    // agree on position whenever control passes between them.
    EXPECT_EQ(p->super.Buffer, file->super.Buffer);
    EXPECT_EQ(FFS_GetByte(p.get()), 0);
    EXPECT_EQ(FFS_GetByte(p.get()), 1);
    EXPECT_EQ(FFsTell(p.get()), 2);
    EXPECT_EQ(FFsSeek(p.get(), 10, FFS_BEGIN), 1);
    EXPECT_EQ(FFS_GetByte(p.get()), 10);
    EXPECT_EQ(FFsGetSize(p.get()), 256);
  }
  // The filter sought to 10 and read one byte. Its release hands that position back, so the file
  // goes on at 11.
  EXPECT_EQ(FFS_GetByte(file.get()), 11);

  GcoRef<FFsBuf> w(FFsBufNewOwnedWriter());
  {
    GcoRef<FFsFilter> p(FFsPassThruNew(S(w.get()), FFS_WRITE));
    std::string big(3000, 'w');
    FFsWrite(p.get(), big.data(), 3000);  // the shared block grows under the filter
    // Growth may move the block, so the filter has to pick up the writer's new pointer instead of
    // keeping the one it started with.
    EXPECT_EQ(p->super.Buffer, w->super.Buffer);
  }
  EXPECT_EQ(FFsTell(w.get()), 3000);
}

}  // namespace
