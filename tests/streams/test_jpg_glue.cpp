// The libjpeg glue over memory callbacks: round trips, exact agreement with
// the system's cjpeg/djpeg, partial rows, the read position after the
// image, errors raised by callbacks and by libjpeg, and the size limits.
#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "failure.h"
#include "runtime/rt.h"
#include "runtime/rt_error.h"
#include "streams/jpg_glue.h"
#include "runtime_fixture.h"
#include "temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::WarningCapture;
using testing_support::HaveTool;
using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::WriteFile;

// Passes file and line through, so that rt_alloc_ sees the place named by the glue and not this
// helper.
void* Alloc(int64_t size, const char* file, int32_t line) { return rt_alloc_(size, file, line); }

// A source over a byte vector, handing it out in windows of `window` bytes.
struct MemSource {
  Bytes data;
  // The default is large enough to hand out a small image whole. Tests shrink it to force refills.
  size_t window = 1 << 20;
  size_t pos = 0;        // start of the window handed out
  size_t end = 0;        // end of it
  bool failInput = false;  // getInput raises IOError
  // SIZE_MAX means that EndInput has not run yet.
  size_t finalPos = SIZE_MAX;
  int refills = 0;
};

// Moves pos to the first 0xFF byte, so leading junk is gone before the glue sees anything. Without
// such a byte it returns null and a length of 0. It does not check which marker follows.
const uint8_t* FindStart(void* c, int64_t* n) {
  auto* m = static_cast<MemSource*>(c);
  while (m->pos < m->data.size() && m->data[m->pos] != 0xFF) ++m->pos;
  m->end = std::min(m->data.size(), m->pos + m->window);
  *n = static_cast<int64_t>(m->end - m->pos);
  return *n ? m->data.data() + m->pos : nullptr;
}
const uint8_t* GetInput(void* c, int64_t* n) {
  auto* m = static_cast<MemSource*>(c);
  // Raised before any field changes, so a failed call neither counts as a refill nor moves the
  // window.
  if (m->failInput) RT_THROW_ERR(kErr_IOError);
  ++m->refills;
  // The old window counts as used up in full. With 150 bytes and a window of 61 the calls hand out
  // 0 to 61, 61 to 122 and 122 to 150, then null.
  m->pos = m->end;
  m->end = std::min(m->data.size(), m->pos + m->window);
  *n = static_cast<int64_t>(m->end - m->pos);
  return *n ? m->data.data() + m->pos : nullptr;
}
// The windows point straight into data, so subtracting its start turns the pointer into an offset.
// The vector must therefore not be resized while a decoder is open. A null position is recorded as
// the end of the data.
void EndInput(void* c, const uint8_t* position) {
  auto* m = static_cast<MemSource*>(c);
  m->finalPos = position ? static_cast<size_t>(position - m->data.data()) : m->data.size();
}

// A sink collecting the output through a small window.
struct MemSink {
  Bytes out;
  // Small, so that even short images call MoreOutput several times.
  uint8_t window[97];
};
uint8_t* StartOutput(void* c, int64_t* room) {
  *room = sizeof static_cast<MemSink*>(c)->window;
  return static_cast<MemSink*>(c)->window;
}
uint8_t* MoreOutput(void* c, int64_t* room) {
  auto* m = static_cast<MemSink*>(c);
  // Takes the whole window, so this may be called only once all 97 bytes have been filled.
  m->out.insert(m->out.end(), m->window, m->window + sizeof m->window);
  *room = sizeof m->window;
  return m->window;
}
// position is one past the last byte written, so only the used part of the window is added.
void EndOutput(void* c, uint8_t* position) {
  auto* m = static_cast<MemSink*>(c);
  m->out.insert(m->out.end(), m->window, position);
}

// The entries are matched by position, so their order must follow the declaration of JpgCallbacks.
const JpgCallbacks kCallbacks = {Alloc,     rt_free,    FindStart, GetInput, EndInput,
                                 StartOutput, MoreOutput, EndOutput, nullptr,  nullptr};

// A smooth test picture with one soft edge (no value above 245).
Bytes Picture(int w, int h, int comps) {
  // The largest sample is 180 + 3 * 15 + 20 = 245 with four components, so nothing wraps in a
  // byte. std::max(1, w - 1) avoids a division by zero for a picture one pixel wide.
  Bytes b(static_cast<size_t>(w) * h * comps);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < comps; ++c)
        b[(static_cast<size_t>(y) * w + x) * comps + c] =
            static_cast<uint8_t>(x * 180 / std::max(1, w - 1) + c * 15 + (y > h / 2 ? 20 : 0));
  return b;
}

Bytes EncodeJpeg(const Bytes& pixels, int w, int h, int comps, int quality) {
  MemSink sink;
  JpgState* s = JpgEncInit(&sink, &kCallbacks, w, h, comps, quality);
  EXPECT_NE(s, nullptr);
  // Rows in uneven pieces.
  size_t i = 0;
  // The steps run 1, 4, 13, 40, 20, 61 and so on, so the pieces start and stop inside rows and
  // pixels.
  for (size_t step = 1; i < pixels.size(); step = step * 3 % 101 + 1) {
    const size_t n = std::min(step, pixels.size() - i);
    JpgEncInN(s, pixels.data() + i, static_cast<int64_t>(n));
    i += n;
  }
  // The output is complete only after this call, since the last partial window reaches out through
  // EndOutput.
  JpgEncEnd(s);
  return sink.out;
}

struct DecodeResult {
  uint32_t w = 0, h = 0, comps = 0;
  Bytes pixels;
  size_t finalPos = 0;
};

// The source is taken by reference because the callbacks change it, and the caller may look at its
// counters afterwards.
DecodeResult DecodeJpeg(MemSource& src, int64_t piece) {
  DecodeResult r;
  JpgState* s = JpgDecInit(&src, &kCallbacks);
  EXPECT_NE(s, nullptr);
  EXPECT_EQ(JpgInfo(s, &r.w, &r.h, &r.comps), 1);
  Bytes buf(static_cast<size_t>(piece));
  for (;;) {
    const int64_t n = JpgDecGetN(s, buf.data(), piece);
    r.pixels.insert(r.pixels.end(), buf.begin(), buf.begin() + n);
    if (n < piece) break;
    // Needed when the image is a multiple of piece: the last read is then full and does not show
    // the end. A 1x1 gray image read one byte at a time leaves the loop here.
    if (JpgDecAtEOD(s)) break;
  }
  EXPECT_TRUE(JpgDecAtEOD(s));
  JpgDecEnd(s);
  // Copied only now, after JpgDecEnd, so that the position EndInput reported is in place.
  r.finalPos = src.finalPos;
  return r;
}

using JpgGlue = RuntimeTest;

// ----- round trips -------------------------------------------------------------------

TEST_F(JpgGlue, RoundTripsEveryComponentCountInAnyPieceSize) {
  // Several sizes are not multiples of 8, so the blocks at the right and bottom edges are only
  // partly covered by the image.
  struct Case {
    int w, h, comps;
  } cases[] = {{1, 1, 1}, {17, 9, 3}, {64, 48, 4}, {33, 20, 2}, {300, 7, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "x" + std::to_string(c.comps));
    const Bytes pixels = Picture(c.w, c.h, c.comps);
    const Bytes jpeg = EncodeJpeg(pixels, c.w, c.h, c.comps, 95);
    ASSERT_GT(jpeg.size(), 100u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    // The pieces are a single byte, a length unrelated to the rows, exactly one row, and more than
    // any image here holds (the largest has 64 * 48 * 4 = 12288 bytes).
    for (int64_t piece : {int64_t{1}, int64_t{7}, int64_t{c.w} * c.comps, int64_t{100000}}) {
      MemSource src;
      src.data = jpeg;
      src.window = 61;
      const DecodeResult r = DecodeJpeg(src, piece);
      EXPECT_EQ(r.w, static_cast<uint32_t>(c.w));
      EXPECT_EQ(r.h, static_cast<uint32_t>(c.h));
      EXPECT_EQ(r.comps, static_cast<uint32_t>(c.comps));
      ASSERT_EQ(r.pixels.size(), pixels.size());
      int worst = 0;
      for (size_t i = 0; i < pixels.size(); ++i)
        worst = std::max(worst, std::abs(int{r.pixels[i]} - int{pixels[i]}));
      // JPEG is lossy, so the samples need only come within 40 levels of the original.
      EXPECT_LE(worst, 40) << "piece " << piece;
    }
  }
}

TEST_F(JpgGlue, TwoComponentsMakeAnUnspecifiedColourSpace) {
  const Bytes jpeg = EncodeJpeg(Picture(16, 16, 2), 16, 16, 2, 75);
  // No JFIF or Adobe marker: neither gray, YCbCr nor CMYK is claimed.
  const std::string text(jpeg.begin(), jpeg.end());
  EXPECT_EQ(text.find("JFIF"), std::string::npos);
  EXPECT_EQ(text.find("Adobe"), std::string::npos);
  // The frame header lists two components.
  const size_t sof = text.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  // After the two marker bytes come the length (2), the precision (1), the height (2) and the
  // width (2), which puts the component count at offset 9.
  EXPECT_EQ(jpeg[sof + 9], 2);
}

TEST_F(JpgGlue, JunkBeforeTheImageIsSkippedAndTheSourceEndsAfterTheMarker) {
  const Bytes jpeg = EncodeJpeg(Picture(20, 10, 3), 20, 10, 3, 80);
  MemSource src;
  // The junk contains no 0xFF, so FindStart stops exactly at the image.
  const std::string junk = "junk\n", after = "showpage\n";
  src.data.assign(junk.begin(), junk.end());
  src.data.insert(src.data.end(), jpeg.begin(), jpeg.end());
  src.data.insert(src.data.end(), after.begin(), after.end());
  src.window = 50;
  // 600 bytes are the whole 20 x 10 x 3 image, so the first read is full and the end is found
  // through JpgDecAtEOD.
  const DecodeResult r = DecodeJpeg(src, 600);
  EXPECT_EQ(r.pixels.size(), 600u);
  // With windows of 50 bytes libjpeg can be handed part of the trailing text, so the glue has to
  // report where the image ended and not where the window did.
  EXPECT_EQ(r.finalPos, junk.size() + jpeg.size());
}

TEST_F(JpgGlue, ResetForgetsTheHeaderAndTheFirstWindowStaysUnconsumed) {
  const Bytes jpeg = EncodeJpeg(Picture(8, 8, 1), 8, 8, 1, 0);
  MemSource src;
  src.data = jpeg;
  JpgState* s = JpgDecInit(&src, &kCallbacks);
  uint32_t w = 0, h = 0, c = 0;
  ASSERT_EQ(JpgInfo(s, &w, &h, &c), 1);
  EXPECT_EQ(src.refills, 0);  // the whole file was in the first window
  JpgDecReset(s);
  // Reading the header did not move the source. After the reset the decoder can start over from
  // the same bytes, and the read below has to parse the header again.
  EXPECT_EQ(src.pos, 0u);
  Bytes px(64);
  EXPECT_EQ(JpgDecGetN(s, px.data(), 64), 64);
  JpgDecEnd(s);
}

// ----- errors ------------------------------------------------------------------------

TEST_F(JpgGlue, CallbackErrorsCrossLibjpegUnchanged) {
  const Bytes jpeg = EncodeJpeg(Picture(64, 64, 3), 64, 64, 3, 90);
  MemSource src;
  src.data = jpeg;
  src.window = 200;  // libjpeg must ask for more input
  // FindStart ignores this flag, so the first 200 bytes arrive normally and the error comes from
  // the first refill, in the middle of libjpeg's work.
  src.failInput = true;
  JpgState* s = JpgDecInit(&src, &kCallbacks);
  Bytes px(64 * 3);
  WarningCapture warnings;
  // The error starts in a callback beneath libjpeg's own frames and must come out with its code
  // intact, not turned into a general decoding failure.
  EXPECT_EQ(ErrorOf([&] { JpgDecGetN(s, px.data(), static_cast<int64_t>(px.size())); }),
            Error_Code(kErr_IOError));
  // Dead afterwards; ending frees everything.
  EXPECT_EQ(ErrorOf([&] { JpgDecGetN(s, px.data(), 1); }), Error_Code(kErr_Failure));
  JpgDecEnd(s);
}

TEST_F(JpgGlue, CorruptDataIsADataErrorAndTruncatedDataStillDecode) {
  const Bytes jpeg = EncodeJpeg(Picture(32, 32, 3), 32, 32, 3, 90);
  WarningCapture warnings;
  // Garbage after the start-of-image marker.
  MemSource bad;
  // FindStart stops at once on the leading 0xFF, so the failure has to come from parsing the bytes
  // behind the marker.
  bad.data = {0xFF, 0xD8, 0xFF, 0x01, 0x02, 0x03, 0x04, 0x05};
  JpgState* s = JpgDecInit(&bad, &kCallbacks);
  Bytes px(32 * 32 * 3);
  EXPECT_EQ(ErrorOf([&] { JpgDecGetN(s, px.data(), 10); }), Error_Code(kErr_DataError));
  EXPECT_FALSE(warnings.Messages().empty());  // libjpeg's text went to the channel
  JpgDecAbort(s);
  // Truncated in the middle of the scan: all rows arrive, with a warning.
  const size_t sos = std::string(jpeg.begin(), jpeg.end()).find("\xFF\xDA");
  ASSERT_NE(sos, std::string::npos);
  MemSource cut;
  // Cutting halfway between the start-of-scan marker and the end leaves the headers and tables
  // whole and loses only image data.
  cut.data.assign(jpeg.begin(), jpeg.begin() + static_cast<long>(sos + (jpeg.size() - sos) / 2));
  // Without this, messages left from the first half of the test would satisfy the last check.
  warnings.Messages().clear();
  const DecodeResult r = DecodeJpeg(cut, static_cast<int64_t>(px.size()));
  EXPECT_EQ(r.pixels.size(), px.size());
  EXPECT_FALSE(warnings.Messages().empty());
}

TEST_F(JpgGlue, NoImageMeansNoInfoAndFailureOnDecoding) {
  WarningCapture warnings;
  // The first two inputs have no 0xFF, so FindStart returns null. The third gets past it but goes
  // straight from the start marker to the end marker, with no frame between.
  for (const Bytes& data : {Bytes{}, Bytes{'%', '!', 'P', 'S'}, Bytes{0xFF, 0xD8, 0xFF, 0xD9}}) {
    MemSource src;
    src.data = data;
    JpgState* s = JpgDecInit(&src, &kCallbacks);
    uint32_t w = 7;
    // Outputs the caller does not want may be null.
    EXPECT_EQ(JpgInfo(s, &w, nullptr, nullptr), 0);
    uint8_t px[4];
    EXPECT_EQ(ErrorOf([&] { JpgDecGetN(s, px, 4); }), Error_Code(kErr_Failure));
    JpgDecEnd(s);
  }
}

TEST_F(JpgGlue, HeaderSizesBeyondTheLimitAreRefusedBeforeDecoding) {
  Bytes jpeg = EncodeJpeg(Picture(8, 8, 3), 8, 8, 3, 75);
  const std::string text(jpeg.begin(), jpeg.end());
  // The size fields lie behind the marker (2 bytes), the length (2) and the precision (1): height
  // at offsets 5 and 6, width at 7 and 8, high byte first. 0xEA60 is 60000.
  const size_t sof = text.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  // Height and width fields of the frame header: 60000 x 60000 x 3.
  jpeg[sof + 5] = 0xEA;
  jpeg[sof + 6] = 0x60;
  jpeg[sof + 7] = 0xEA;
  jpeg[sof + 8] = 0x60;
  MemSource src;
  src.data = jpeg;
  JpgState* s = JpgDecInit(&src, &kCallbacks);
  uint8_t px[16];
  // Each side alone is within libjpeg's limit of 65500. It is the total, 10.8 billion bytes, that
  // must be refused.
  EXPECT_EQ(ErrorOf([&] { JpgDecGetN(s, px, 16); }), Error_Code(kErr_LimitCheck));
  JpgDecEnd(s);
}

TEST_F(JpgGlue, EncoderSizesAreChecked) {
  MemSink sink;
  EXPECT_EQ(ErrorOf([&] { JpgEncInit(&sink, &kCallbacks, 0, 5, 3, 75); }), Error_Code(kErr_RangeCheck));
  EXPECT_EQ(ErrorOf([&] { JpgEncInit(&sink, &kCallbacks, 5, -1, 3, 75); }), Error_Code(kErr_RangeCheck));
  // One more than the 65500 libjpeg allows for a side. The next case does the same for components,
  // of which it allows 10.
  EXPECT_EQ(ErrorOf([&] { JpgEncInit(&sink, &kCallbacks, 65501, 5, 3, 75); }), Error_Code(kErr_LimitCheck));
  EXPECT_EQ(ErrorOf([&] { JpgEncInit(&sink, &kCallbacks, 5, 5, 11, 75); }), Error_Code(kErr_LimitCheck));
  EXPECT_EQ(ErrorOf([&] { JpgEncInit(&sink, &kCallbacks, 60000, 60000, 3, 75); }),
            Error_Code(kErr_LimitCheck));
  // Missing rows: finishing fails, and the state is freed all the same.
  WarningCapture warnings;
  // A 4 x 4 gray image needs four rows, but only one is written before the end.
  JpgState* s = JpgEncInit(&sink, &kCallbacks, 4, 4, 1, 75);
  uint8_t row[4] = {1, 2, 3, 4};
  JpgEncInN(s, row, 4);
  EXPECT_EQ(ErrorOf([&] { JpgEncEnd(s); }), Error_Code(kErr_Failure));
}

// ----- agreement with the system's tools -------------------------------------------------

// The samples of a binary PGM/PPM file.
Bytes PnmSamples(const Bytes& pnm) {
  size_t i = 0;
  // The four fields are the magic number, the width, the height and the maximum value. The header
  // must have no comment lines, as their words would be counted as fields.
  int fields = 0;
  while (i < pnm.size() && fields < 4) {
    while (i < pnm.size() && std::isspace(pnm[i])) ++i;
    while (i < pnm.size() && !std::isspace(pnm[i])) ++i;
    ++fields;
  }
  // i stands on the single white space after the maximum value. Only that one byte is skipped,
  // because the first samples may themselves look like white space.
  return Bytes(pnm.begin() + static_cast<long>(i + 1), pnm.end());
}
Bytes Pnm(const Bytes& samples, int w, int h, int comps) {
  // Any count other than 1 is written as P6, which holds three samples per pixel.
  const std::string head = std::string(comps == 1 ? "P5" : "P6") + "\n" + std::to_string(w) + " " +
                           std::to_string(h) + "\n255\n";
  Bytes b(head.begin(), head.end());
  b.insert(b.end(), samples.begin(), samples.end());
  return b;
}

TEST_F(JpgGlue, DecodesExactlyAsDjpegDoes) {
  if (!HaveTool("cjpeg") || !HaveTool("djpeg")) GTEST_SKIP() << "cjpeg/djpeg not installed";
  TempDir dir;
  const int w = 77, h = 45;
  struct Case {
    int comps;
    const char* options;
  } cases[] = {{3, ""}, {3, "-progressive"}, {1, "-grayscale"}, {3, "-restart 1 -sample 2x2"},
               {3, "-quality 30 -optimize"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    WriteFile(dir / "in.pnm", Pnm(Picture(w, h, 3), w, h, 3));
    // The && makes the exit status cover both tools, so a failing cjpeg cannot leave djpeg reading
    // an old file.
    const std::string cmd = "cjpeg " + std::string(c.options) + " -outfile " + (dir / "a.jpg") +
                            " " + (dir / "in.pnm") + " && djpeg -outfile " + (dir / "a.pnm") +
                            " " + (dir / "a.jpg");
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    MemSource src;
    src.data = ReadBytes(dir / "a.jpg");
    src.window = 113;
    const DecodeResult r = DecodeJpeg(src, 1000);
    EXPECT_EQ(r.comps, static_cast<uint32_t>(c.comps));
    // No tolerance here, unlike the round trips: both sides decode the same file, so any
    // difference in decoding settings shows.
    EXPECT_EQ(r.pixels, PnmSamples(ReadBytes(dir / "a.pnm")));
  }
}

TEST_F(JpgGlue, ProgressiveFilesOfTooManyScansAreRefused) {
  if (!HaveTool("cjpeg")) GTEST_SKIP() << "cjpeg not installed";
  TempDir dir;
  WriteFile(dir / "in.pnm", Pnm(Picture(16, 16, 3), 16, 16, 3));
  ASSERT_EQ(std::system(("cjpeg -progressive -outfile " + (dir / "p.jpg") + " " +
                         (dir / "in.pnm")).c_str()),
            0);
  const Bytes jpeg = ReadBytes(dir / "p.jpg");
  // The last scan repeated 600 times: libjpeg only warns about such a
  // progression, and would decode every one of them.
  size_t last = 0;
  // Finds the last start-of-scan marker. Compressed scan data cannot imitate it, since a 0xFF
  // among them is followed by a zero byte or a restart marker.
  for (size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) last = i;
  ASSERT_GT(last, 0u);
  // Both ranges leave out the two bytes of the end marker, which is put back once after the
  // repeated scans.
  const Bytes scan(jpeg.begin() + static_cast<long>(last), jpeg.end() - 2);
  Bytes many(jpeg.begin(), jpeg.end() - 2);
  for (int i = 0; i < 600; ++i) many.insert(many.end(), scan.begin(), scan.end());
  many.insert(many.end(), {0xFF, 0xD9});
  WarningCapture warnings;
  MemSource src;
  src.data = many;
  JpgState* s = JpgDecInit(&src, &kCallbacks);
  uint8_t px[16];
  EXPECT_EQ(ErrorOf([&] { JpgDecGetN(s, px, 16); }), Error_Code(kErr_LimitCheck));
  JpgDecEnd(s);
  // The file as made decodes.
  MemSource good;
  good.data = jpeg;
  // 768 is 16 * 16 * 3. This shows that the limit does not hit an ordinary progressive file.
  EXPECT_EQ(DecodeJpeg(good, 768).pixels.size(), 768u);
}

TEST_F(JpgGlue, DjpegReadsWhatTheEncoderWrites) {
  if (!HaveTool("djpeg")) GTEST_SKIP() << "djpeg not installed";
  TempDir dir;
  // Only 1 and 3 components, because the PGM and PPM files used for comparing hold nothing else.
  for (int comps : {1, 3}) {
    const Bytes jpeg = EncodeJpeg(Picture(50, 30, comps), 50, 30, comps, 85);
    WriteFile(dir / "b.jpg", jpeg);
    ASSERT_EQ(std::system(("djpeg -outfile " + (dir / "b.pnm") + " " + (dir / "b.jpg")).c_str()), 0);
    MemSource src;
    src.data = jpeg;
    // The colour image has 4500 bytes and so takes two reads, the second one short. The gray one
    // has 1500 and ends within the first.
    const DecodeResult r = DecodeJpeg(src, 4096);
    EXPECT_EQ(r.pixels, PnmSamples(ReadBytes(dir / "b.pnm")));
  }
}

}  // namespace
