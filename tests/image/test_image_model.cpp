// The image record and its checks, the stream and buffer sources, the row
// filter base, the bit inverter and the row pump.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "image/image.h"
#include "image/image_target.h"
#include "image_test.h"

using namespace image_test;

// ----- the scripted source -------------------------------------------------------------------

namespace {

// Hands out the scripted rows in order, at most maxPerCall at a time, and moves State->next past
// them. With rows 4 and maxPerCall 1, an ask for 5 rows gets 1 row; the fifth ask gets 0, and so
// do later ones, since next no longer moves. A test can thus play a source that delivers in small
// pieces or ends early.
int32_t ScriptSource_Read(ScriptSource_* self, uint8_t* rows, int32_t nrows) {
  ScriptState* st = self->State;
  // Counted before the early return, so an ask that gets no rows shows up in calls too.
  ++st->calls;
  st->largestAsk = std::max(st->largestAsk, nrows);
  const int32_t n = std::min({nrows, st->maxPerCall, st->rows - st->next});
  // Covers the end of the script as well as an ask for zero or fewer rows, so the copy below is
  // not reached with a zero or negative count.
  if (n < 1) return 0;
  // The rows lie in data back to back, so a test has to fill it with at least rows * rowBytes
  // bytes.
  std::memcpy(rows, st->data.data() + st->next * st->rowBytes, static_cast<size_t>(n * st->rowBytes));
  st->next += n;
  return n;
}
// Counts the release while self is still whole, then lets the base class do its part. The state
// belongs to the test and is not freed here, so it must be declared before whatever holds the
// source, to outlive it.
void ScriptSource_Destroy(ScriptSource_* self) {
  ++self->State->destroyed;
  gco::supercall<GenericOp::Destroy>(gImageSource, self);
}

}  // namespace

GCO_CLASS(ScriptSource_, {
    .instance = {gco::slot<GenericOp::Destroy, ScriptSource_Destroy>(),
                 gco::slot<ImageSourceOp::Read, ScriptSource_Read>()},
    .klass = {},
})

ScriptSource_* image_test::ScriptSourceNew(const ImageInfo& info, ScriptState* state) {
  // The source keeps a pointer to the state, not a copy, so a test can watch the counters while
  // rows are read. The record is copied plainly, with no use taken here on a mask it names.
  auto* s = GenericAlloc<ScriptSource_>(ScriptSource_Bind());
  s->super.super.Info = info;
  ImageFixRowBytes(&s->super.super.Info);
  // Read scales its offsets by this value, so it has to be set before the first ask. It comes from
  // the caller's record, not from the copy whose stride was just fixed.
  state->rowBytes = RowBytes(info);
  s->State = state;
  return s;
}

namespace {

using ImageModel = ImageTest;

// ----- record checks --------------------------------------------------------------------------

TEST_F(ImageModel, FixRowBytesAlignsOrKeepsTheStride) {
  // Ten pixels of three 8-bit components need 30 bytes. Alignment 4 or 16 rounds that up to 32,
  // while 0 and 1 leave it at 30. Alignment -1 keeps the stride it is given, here 40, unless that
  // is 0; then the 30 bytes are used.
  struct Case {
    int32_t align, bytesPerRow, wantBpr;
  } cases[] = {{4, 0, 32}, {0, 0, 30}, {-1, 40, 40}, {1, 0, 30}, {16, 0, 32}, {-1, 0, 30}};
  for (const Case& c : cases) {
    ImageInfo info = Info(10, 2, 3, 8);
    info.Alignment = c.align;
    info.BytesPerRow = c.bytesPerRow;
    // The return value is the unpadded row in every case, while the padded stride goes into the
    // record.
    EXPECT_EQ(ImageFixRowBytes(&info), 30);
    EXPECT_EQ(info.BytesPerRow, c.wantBpr) << "alignment " << c.align;
  }
}

TEST_F(ImageModel, RecordsADocumentControlsAreCheckedNotTrusted) {
  // The limit flag picks the expected error: a malformed field gives a range check, a row that is
  // merely too long gives a limit check. The last case needs (2^24 + 1) * 4 = 67108868 bytes a
  // row, which would still fit in 32 bits but is refused.
  struct Case {
    int32_t w, h, n, bpc, align, bpr;
    bool limit;
  } cases[] = {
      {0, 1, 1, 8, 0, 0, false},       {-5, 1, 1, 8, 0, 0, false},
      {1, 0, 1, 8, 0, 0, false},       {1, -1, 1, 8, 0, 0, false},
      {1, 1, 0, 8, 0, 0, false},       {1, 1, 33, 8, 0, 0, false},
      {1, 1, -2, 8, 0, 0, false},      {1, 1, 1, 3, 0, 0, false},
      {1, 1, 1, 0, 0, 0, false},       {1, 1, 1, 32, 0, 0, false},
      {1, 1, 1, 7, 0, 0, false},       {10, 1, 3, 8, 3, 0, false},   // alignment no power of two
      {10, 1, 3, 8, -1, 20, false},    // kept stride shorter than a row
      {10, 1, 3, 8, -1, -8, false},
      {INT32_MAX, 1, 32, 16, 0, 0, true},  // a row of 2^37 bytes
      {(1 << 24) + 1, 1, 4, 8, 0, 0, true},
  };
  for (const Case& c : cases) {
    ImageInfo info = Info(c.w, c.h, c.n, c.bpc);
    info.Alignment = c.align;
    info.BytesPerRow = c.bpr;
    EXPECT_EQ(ErrorOf([&] { ImageFixRowBytes(&info); }), c.limit ? LimitCheck() : RangeCheck())
        << c.w << "x" << c.h << " n" << c.n << " bpc" << c.bpc;
    // Every constructor that takes a record checks it the same way.
    Bytes data(16);
    // Just a non-null code is asked for here, so which of the two errors a constructor raises is
    // left open.
    EXPECT_NE(ErrorOf([&] { GCO_Discard(StreamSource(info, data)); }), nullptr);
    EXPECT_NE(ErrorOf([&] { GCO_Discard(ImageBufferNew(&info)); }), nullptr);
  }
}

TEST_F(ImageModel, BufferSizesAreCappedBeforeAnythingIsAllocated) {
  // The baseline for both comparisons below: a refused constructor must leave as many live blocks
  // as it found. A block taken and given back in between would not show in this count.
  const int64_t before = rt_LiveBlocks();
  ImageInfo huge = Info(1 << 20, 1 << 20, 1, 8);  // a terabyte of rows
  EXPECT_EQ(ErrorOf([&] { GCO_Discard(ImageBufferNew(&huge)); }), LimitCheck());
  EXPECT_EQ(rt_LiveBlocks(), before);
  ImageInfo small = Info(10, 10, 1, 8);
  // Ten rows of 10 bytes need 100, so 99 is one byte short, both for the copying constructor and
  // for the one that works on the caller's data.
  Bytes data(99);
  EXPECT_EQ(ErrorOf([&] { GCO_Discard(ImageBufferNewCopy(&small, data.data(), 99)); }), RangeCheck());
  EXPECT_EQ(ErrorOf([&] { GCO_Discard(ImageBufferNewOnData(&small, data.data(), 99)); }),
            RangeCheck());
  EXPECT_EQ(rt_LiveBlocks(), before);
}

// ----- stream source ----------------------------------------------------------------------------

TEST_F(ImageModel, StreamSourceEndingInsideARowDeliversTheCompleteRows) {
  const ImageInfo info = Info(4, 10, 3, 8);  // 12 bytes a row
  const Bytes data = Pattern(12 * 5 + 7);  // ends in row 5
  GcoRef<FFsImageSource> s(StreamSource(info, data));
  // An ask for zero rows needs no buffer and must not use up any data, or the full read below
  // would miss its first row.
  EXPECT_EQ(ImageSourceRead(s.get(), nullptr, 0), 0);
  // The 67 bytes hold five rows of 12 and 7 bytes of a sixth. Reading four rows at a time, the
  // second ask gets a short answer of one row, and the 7 loose bytes are not delivered.
  const Bytes got = ReadAll(gco::Up<ImageSource>(s.get()), 4);
  EXPECT_EQ(got, Bytes(data.begin(), data.begin() + 60));
  Bytes row(12);
  EXPECT_EQ(ImageSourceRead(s.get(), row.data(), 1), 0);
}

TEST_F(ImageModel, StreamSourceSkipsRowPaddingOfAnySize) {
  // With 3 bytes of pixels, these strides leave 1, 97 and 4997 bytes of padding to skip.
  for (int32_t stride : {4, 100, 5000}) {
    ImageInfo info = Info(3, 4, 1, 8);
    info.Alignment = -1;
    info.BytesPerRow = stride;
    Bytes data;
    for (int r = 0; r < 4; ++r) {
      // The filler 0xEE is larger than any sample used here, the highest being 32, so a stray pad
      // byte in the result is easy to spot.
      Bytes row(stride, 0xEE);
      for (int i = 0; i < 3; ++i) row[i] = static_cast<uint8_t>(r * 10 + i);
      data.insert(data.end(), row.begin(), row.end());
    }
    GcoRef<FFsImageSource> s(StreamSource(info, data));
    EXPECT_EQ(ReadAll(gco::Up<ImageSource>(s.get())),
              (Bytes{0, 1, 2, 10, 11, 12, 20, 21, 22, 30, 31, 32}))
        << "stride " << stride;
  }
}

TEST_F(ImageModel, SkipRestLeavesTheStreamBehindTheImageData) {
  const ImageInfo info = Info(5, 6, 1, 8);
  Bytes data = Pattern(30);
  data.push_back('%');
  data.push_back('!');
  FFsBuf* buf = FFsBufNew(data.data(), data.size());
  // The source takes over one use of the buffer. This second one belongs to the test and keeps the
  // buffer alive for the reads and counts below.
  GCO_Use(buf);
  {
    GcoRef<FFsImageSource> s(FFsImageSourceNew(&info, gco::Up<FFs>(buf)));
    uint8_t rows[10];
    EXPECT_EQ(ImageSourceRead(s.get(), rows, 2), 2);
    // Two rows took 10 of the 30 image bytes. The skip has to pass over the other 20 and stop
    // there, so that the next byte is the '%'.
    FFsImageSourceSkipRest(s.get());
    EXPECT_EQ(FFsImageSourceStream(s.get()), gco::Up<FFs>(buf));
    EXPECT_EQ(FFS_GetByte(buf), '%');
  }
  EXPECT_EQ(GCO_GetUseCount(buf), 1);  // the source released its use
  // A stream shorter than the image is simply passed over.
  {
    // The record promises 5 * 2^30 bytes, more than 32 bits can count, while the stream holds 10.
    // The skip must end with the stream, not with the promised size.
    ImageInfo tall = Info(5, 1 << 30, 1, 8);
    GcoRef<FFsImageSource> s(FFsImageSourceNew(&tall, gco::Up<FFs>(FFsBufNew(data.data(), 10))));
    FFsImageSourceSkipRest(s.get());
  }
  GCO_Discard(buf);
}

// ----- filters --------------------------------------------------------------------------------

TEST_F(ImageModel, SourceNotInvertsEveryBitOfTheRowsPadBitsIncluded) {
  // Nine 1-bit pixels take two bytes a row, with 7 pad bits in the second. The 0x80 becomes 0x7F,
  // so the pad bits turn to ones as well.
  const ImageInfo info = Info(9, 2, 1, 1);
  const Bytes data = {0x12, 0x80, 0xF0, 0x00};
  GcoRef<ImageSourceNot> s(ImageSourceNotNew(gco::Up<ImageSource>(StreamSource(info, data))));
  EXPECT_EQ(ReadAll(gco::Up<ImageSource>(s.get())), (Bytes{0xED, 0x7F, 0x0F, 0xFF}));
}

TEST_F(ImageModel, RowFilterPassesRowsAndEndsWithATruncatedUpstream) {
  ScriptState st;
  const ImageInfo info = Info(2, 6, 2, 8);
  // The record promises six rows of 4 bytes, but the script below stops after four and gives them
  // one by one, so the filter must go on asking until it has them or gets 0.
  st.data = Pattern(4 * 6);
  st.rows = 4;
  st.maxPerCall = 1;
  GcoRef<ImageSourceRow> f(ImageSourceRowNew(gco::Up<ImageSource>(ScriptSourceNew(info, &st))));
  EXPECT_EQ(ReadAll(gco::Up<ImageSource>(f.get()), 5), Bytes(st.data.begin(), st.data.begin() + 16));
  const int32_t calls = st.calls;
  uint8_t row[4];
  EXPECT_EQ(ImageSourceRead(f.get(), row, 1), 0);
  EXPECT_EQ(st.calls, calls);  // an ended image does not ask its upstream again
}

TEST_F(ImageModel, ReleasingTheLastElementReleasesTheChainOnce) {
  ScriptState st;
  st.data = Pattern(64);
  st.rows = 8;
  // Each filter takes over the use of its upstream, so the variable can be reassigned at every
  // step and one discard at the end releases the whole chain.
  ImageSource* chain = gco::Up<ImageSource>(ScriptSourceNew(Info(8, 8, 1, 8), &st));
  chain = gco::Up<ImageSource>(ImageSourceRowNew(chain));
  chain = gco::Up<ImageSource>(ImageSourceNotNew(chain));
  chain = gco::Up<ImageSource>(ImageSourceRowNew(chain));
  GCO_Discard(chain);
  EXPECT_EQ(st.destroyed, 1);
}

TEST_F(ImageModel, AFailedConstructorLeavesTheUpstreamWithItsCaller) {
  ScriptState st;
  ImageSource* zero = gco::Up<ImageSource>(FFsImageSourceNew(nullptr, gco::Up<FFs>(FFsBufNew("", 0))));
  // A zeroed record describes no image: nothing can be built on it.
  EXPECT_EQ(ErrorOf([&] { ImageSourceRowNew(zero); }), RangeCheck());
  // A source with a zeroed record answers 0 without touching the null row pointer.
  EXPECT_EQ(ImageSourceRead(zero, nullptr, 5), 0);
  // The refused constructor took nothing over, so the one use is still the test's to discard.
  EXPECT_EQ(GCO_GetUseCount(zero), 1);
  GCO_Discard(zero);
}

TEST_F(ImageModel, CloningAnImageIsRefused) {
  const ImageInfo info = Info(2, 2, 1, 8);
  Bytes data(4);
  GcoRef<FFsImageSource> s(StreamSource(info, data));
  // The failure is matched by its text, so a change to the assertion's wording breaks this test.
  EXPECT_EQ(testing_support::FailureOf([&] { GenericClone(s.get()); }), "assert: 0");
}

// ----- buffers ---------------------------------------------------------------------------------

TEST_F(ImageModel, BufferFromSourceRoundTripsThroughABufferSource) {
  ImageInfo info = Info(7, 5, 3, 8);
  // A row is 7 * 3 = 21 bytes, and alignment 8 makes that 24, hence the 3 filler bytes after each
  // stored row.
  info.Alignment = 8;
  const Bytes data = Pattern(21 * 5);
  Bytes stored;  // the rows as the stream holds them, padded to 24 bytes
  for (int r = 0; r < 5; ++r) {
    stored.insert(stored.end(), data.begin() + r * 21, data.begin() + r * 21 + 21);
    stored.insert(stored.end(), 3, 0xEE);
  }
  GcoRef<FFsImageSource> s(StreamSource(info, stored));
  // The source stays with its GcoRef: building a buffer reads the rows but does not take over the
  // caller's use.
  GcoRef<ImageBuffer> b(ImageBufferNewFromSource(gco::Up<ImageSource>(s.get())));
  EXPECT_EQ(ImageBufferDataSize(b.get()), 24 * 5);
  EXPECT_EQ(ImageBufferRowPointer(b.get(), 1) - ImageBufferData(b.get()), 24);
  GcoRef<ImageBufferSource> bs(ImageBufferSourceNew(b.get()));
  // The buffer keeps the 24-byte stride, but its source gives out rows of 21 bytes, equal to the
  // data before padding.
  EXPECT_EQ(ReadAll(gco::Up<ImageSource>(bs.get()), 2), data);
  EXPECT_EQ(ImageAsImageBuffer(b.get()), b.get());
  EXPECT_EQ(ImageAsImageSource(b.get()), nullptr);
  EXPECT_EQ(ImageAsImageSource(bs.get()), gco::Up<ImageSource>(bs.get()));
}

TEST_F(ImageModel, BufferFromATruncatedSourceKeepsZeroRows) {
  ScriptState st;
  st.data = Bytes(6, 0x55);
  // Two of the four rows exist. The buffer keeps its full height, and rows 2 and 3 read as zeros.
  st.rows = 2;
  GcoRef<ScriptSource_> s(ScriptSourceNew(Info(3, 4, 1, 8), &st));
  GcoRef<ImageBuffer> b(ImageBufferNewFromSource(gco::Up<ImageSource>(s.get())));
  const uint8_t* d = ImageBufferData(b.get());
  EXPECT_EQ(Bytes(d, d + 12), (Bytes{0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0, 0, 0, 0, 0, 0}));
}

TEST_F(ImageModel, BufferHoldsAUseOfItsColourAndFreesOwnedData) {
  Clr* gray = ClrGrayNew();
  ImageInfo info = Info(4, 4, 1, 8);
  info.ColorSpace = gray;
  {
    GcoRef<ImageBuffer> b(ImageBufferNew(&info));
    // One use is the test's and one the buffer's; the second is gone once the block ends.
    EXPECT_EQ(GCO_GetUseCount(gray), 2);
    ImageBufferClear(b.get());
    // Declared after the buffer, so it is destroyed first. Releasing the buffer must therefore not
    // touch data set from outside.
    Bytes mine(16, 7);
    ImageBufferSetData(b.get(), mine.data());  // frees the owned block
    EXPECT_EQ(ImageBufferRowPointer(b.get(), 3)[0], 7);
    EXPECT_EQ(testing_support::FailureOf([&] { ImageBufferRowPointer(b.get(), 4); }),
              "assert: row >= 0 && row < self->Info.Height");
  }
  EXPECT_EQ(GCO_GetUseCount(gray), 1);
  GCO_Discard(gray);
}

// ----- the row pump ---------------------------------------------------------------------------

TEST_F(ImageModel, CopyRefusesAnotherGeometryWithoutReading) {
  ScriptState st;
  st.data = Pattern(30);
  st.rows = 3;
  GcoRef<ScriptSource_> s(ScriptSourceNew(Info(10, 3, 1, 8), &st));
  // The create calls take the height before the width, the reverse of Info. This target is 3 rows
  // of 11 pixels against a source 10 wide, and the mismatch is found before the first row is asked
  // for.
  GcoRef<ImageBufferTarget> t(ImageBufferTarget_Create(3, 11, 1, 8, 0, 1));
  EXPECT_EQ(Image_Copy(gco::Up<ImageSource>(s.get()), gco::Up<ImageTarget>(t.get())), 0);
  EXPECT_EQ(st.calls, 0);
}

TEST_F(ImageModel, CopyAsksForAsManyRowsAsFitItsArea) {
  // With a 4096-byte area, width 10 would fit 409 rows, so the ask is for all 6; width 4096 fits
  // one. At 5000 the quotient is 0, yet one row must still be asked for and held.
  for (int32_t width : {10, 4096, 5000}) {
    ScriptState st;
    st.data = Pattern(static_cast<size_t>(width) * 6);
    st.rows = 6;
    GcoRef<ScriptSource_> s(ScriptSourceNew(Info(width, 6, 1, 8), &st));
    GcoRef<ImageBufferTarget> t(ImageBufferTarget_Create(6, width, 1, 8, 0, 1));
    EXPECT_EQ(Image_Copy(gco::Up<ImageSource>(s.get()), gco::Up<ImageTarget>(t.get())), 6);
    EXPECT_EQ(st.largestAsk, std::min(6, std::max(1, 4096 / width)));
    const uint8_t* d = ImageBufferData(ImageBufferTargetBuffer(t.get()));
    EXPECT_EQ(Bytes(d, d + st.data.size()), st.data);
  }
}

TEST_F(ImageModel, CopyFillCompletesAShortImageWithWhite) {
  // White is zero ink with four components, but full intensity with one or three, so the filler
  // depends on the component count.
  struct Case {
    int32_t n;
    uint8_t filler;
  } cases[] = {{4, 0x00}, {3, 0xFF}, {1, 0xFF}};
  for (const Case& c : cases) {
    for (bool fill : {false, true}) {
      ScriptState st;
      st.data = Pattern(static_cast<size_t>(2 * c.n) * 3);
      st.rows = 3;
      GcoRef<ScriptSource_> s(ScriptSourceNew(Info(2, 10, c.n, 8), &st));
      GcoRef<ImageBufferTarget> t(ImageBufferTarget_Create(10, 2, c.n, 8, 0, 1));
      auto* src = gco::Up<ImageSource>(s.get());
      auto* dst = gco::Up<ImageTarget>(t.get());
      // The filled copy counts the rows it made up, so it returns 10, while the plain one returns
      // the 3 rows that were read.
      EXPECT_EQ(fill ? Image_Copy_Fill(src, dst) : Image_Copy(src, dst), fill ? 10 : 3);
      const uint8_t* d = ImageBufferData(ImageBufferTargetBuffer(t.get()));
      // With n = 4, head is 24 bytes and total is 80, leaving 56 filler bytes to compare.
      const size_t head = st.data.size(), total = static_cast<size_t>(2 * c.n) * 10;
      EXPECT_EQ(Bytes(d, d + head), st.data);
      if (fill) {
        EXPECT_EQ(Bytes(d + head, d + total), Bytes(total - head, c.filler)) << c.n;
      }
    }
  }
  // Without a target the rows are read and dropped.
  ScriptState st;
  st.data = Pattern(20);
  st.rows = 10;
  GcoRef<ScriptSource_> s(ScriptSourceNew(Info(2, 10, 1, 8), &st));
  EXPECT_EQ(Image_Copy(gco::Up<ImageSource>(s.get()), nullptr), 10);
  EXPECT_EQ(st.next, 10);
}

TEST_F(ImageModel, FinishWritesTheMissingRows) {
  GcoRef<ImageBufferTarget> t(ImageBufferTarget_Create(10, 3, 1, 8, 0, 1));
  const Bytes rows(21, 1);
  EXPECT_EQ(ImageTargetWrite(t.get(), rows.data(), 7), 7);
  // The 7 is the number of rows already written. Rows 7 to 9 are missing, 3 bytes each, which
  // gives the 9 filler bytes checked below.
  ImageTarget_Finish(gco::Up<ImageTarget>(t.get()), 7, 0xAB);
  const uint8_t* d = ImageBufferData(ImageBufferTargetBuffer(t.get()));
  EXPECT_EQ(Bytes(d + 21, d + 30), Bytes(9, 0xAB));
  EXPECT_EQ(ImageTargetWrite(t.get(), rows.data(), 1), 0);  // the target is full
}

}  // namespace
