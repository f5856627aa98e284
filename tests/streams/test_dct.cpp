// The DCT filters: round trips through streams, the source's position after
// the image, GetInfo and GetSource, the quality setting, errors and the
// system's djpeg as a reference.
#include <gtest/gtest.h>

#include <algorithm>


#include <cstdlib>
#include <string>

#include "failure.h"
#include "streams/ffs.h"
#include "streams/ffs_dct.h"
#include "filter_support.h"
#include "runtime/gco_options.h"
#include "temp_dir.h"

namespace {

using fsupport::B;
using fsupport::Bytes;
using fsupport::Err;
using fsupport::ErrorOf;
using testing_support::HaveTool;
using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::WarningCapture;
using testing_support::WriteFile;

Bytes Picture(int w, int h, int comps) {
  Bytes b(static_cast<size_t>(w) * h * comps);
  // A smooth ramp across the row with a step of 15 every 8 lines, which lossy coding reproduces
  // closely. The largest value is 200 + 30 + 15 = 245 with four components, so nothing wraps in a
  // byte. std::max keeps a width of 1 from dividing by zero.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < comps; ++c)
        b[(static_cast<size_t>(y) * w + x) * comps + c] =
            static_cast<uint8_t>(x * 200 / std::max(1, w - 1) + c * 10 + (y % 16 > 7 ? 30 : 0) / 2);
  return b;
}

// Pieces of 77 bytes do not line up with the rows: 64 pixels of 3 components take 192 bytes. The
// encoder therefore has to collect rows across several writes.
Bytes EncodeDct(const Bytes& pixels, int w, int h, int comps, size_t chunk = 77) {
  return fsupport::Encode(
      [&](FFs* target) { return gco::Up<FFs>(FFsJpegNew(target, w, h, comps, FFS_WRITE)); },
      pixels, chunk);
}

// The zeros stand for width, height and components, which a decoder takes from the image header.
FFsJpeg* NewDecoder(FFs* source) { return FFsJpegNew(source, 0, 0, 0, FFS_READ); }

int WorstDifference(const Bytes& a, const Bytes& b) {
  // A byte difference is at most 255, so 1000 for unequal sizes fails whatever limit the caller
  // compares with.
  int worst = a.size() == b.size() ? 0 : 1000;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
  return worst;
}

// The first value of the first quantisation table.
int FirstQuantValue(const Bytes& jpeg) {
  // After the marker 0xFF 0xDB come two length bytes and one byte with the precision and the table
  // number, so the first value is at i + 5. The loop bound keeps that index inside the data.
  for (size_t i = 0; i + 5 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDB) return jpeg[i + 5];
  return -1;
}

class Dct : public fsupport::StreamTest {};

TEST_F(Dct, RoundTripsThroughStreamsAndLeavesTheSourceAfterTheImage) {
  // 23x17 and 31x5 are not multiples of the 8x8 block, so the coder has to pad the edges and the
  // decoder has to cut them off again.
  struct Case {
    int w, h, comps;
  } cases[] = {{64, 40, 3}, {23, 17, 1}, {16, 16, 4}, {31, 5, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "x" + std::to_string(c.comps));
    const Bytes pixels = Picture(c.w, c.h, c.comps);
    const Bytes jpeg = EncodeDct(pixels, c.w, c.h, c.comps);
    Bytes input = B("junk before\n");  // skipped up to the first 0xFF
    input.insert(input.end(), jpeg.begin(), jpeg.end());
    const std::string after = "(continues) show\n";
    input.insert(input.end(), after.begin(), after.end());
    // Window 0 delivers the whole input at once, so the decoder sees the bytes after the image and
    // must leave them in the source. Window 1 makes it wait for more data at every possible place.
    for (size_t window : {size_t{0}, size_t{1}, size_t{100}}) {
      GcoRef<FFs> source(fsupport::NewTrickle(input, window));
      GcoRef<FFsJpeg> f(NewDecoder(source.get()));
      ASSERT_TRUE(f);
      // The coding is lossy, so the pixels are compared within a tolerance. Reads of 29 bytes end
      // in the middle of rows, which the decoder has to carry over to the next read.
      EXPECT_LE(WorstDifference(fsupport::ReadAll(gco::Up<FFs>(f.get()), 29), pixels), 24);
      EXPECT_EQ(fsupport::S(fsupport::Rest(source.get())), after) << "window " << window;
    }
  }
}

TEST_F(Dct, GetInfoAndGetSourceLeaveABufferedImageUntouched) {
  const Bytes jpeg = EncodeDct(Picture(12, 8, 3), 12, 8, 3);
  {
    GcoRef<FFs> source(fsupport::NewTrickle(jpeg, 0));  // all in the first window
    GcoRef<FFsJpeg> f(NewDecoder(source.get()));
    uint32_t w = 0, h = 0, c = 0;
    // 1 reports the size with the source still at the start of the image. Further down, -1 is the
    // answer when the header had to be gathered from several windows, and 0 when the data is no
    // JPEG.
    EXPECT_EQ(FFsJpegGetInfo(f.get(), &w, &h, &c), 1);
    EXPECT_EQ(w, 12u);
    EXPECT_EQ(h, 8u);
    EXPECT_EQ(c, 3u);
    FFs* src = FFsGetSource(f.get());
    EXPECT_EQ(src, source.get());
    EXPECT_EQ(fsupport::Rest(src), jpeg);  // nothing consumed
  }
  {
    GcoRef<FFs> source(fsupport::NewTrickle(jpeg, 40));  // the header spans windows
    GcoRef<FFsJpeg> f(NewDecoder(source.get()));
    // The three results may be null when only the answer itself is wanted.
    EXPECT_EQ(FFsJpegGetInfo(f.get(), nullptr, nullptr, nullptr), -1);
    // Decoding continues after the header was read.
    EXPECT_EQ(fsupport::ReadAll(gco::Up<FFs>(f.get())).size(), 12u * 8 * 3);
  }
  {
    WarningCapture quiet;
    GcoRef<FFs> source(fsupport::NewTrickle(B("not a JPEG at all"), 0));
    GcoRef<FFsJpeg> f(NewDecoder(source.get()));
    EXPECT_EQ(FFsJpegGetInfo(f.get(), nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(FFsJpegCast(f.get()), f.get());
    EXPECT_EQ(FFsJpegCast(source.get()), nullptr);
  }
}

TEST_F(Dct, QualityComesFromTheClassAndCanBeChanged) {
  const Bytes pixels = Picture(16, 16, 1);
  // The standard table starts with 16, scaled by 200 - 2 * quality percent. Quality 75 gives 50
  // percent and thus 8; quality 90 gives 20 percent, 3.2, and thus 3.
  EXPECT_EQ(FirstQuantValue(EncodeDct(pixels, 16, 16, 1)), 8);  // quality 75
  // The call returns the setting it replaces. The last call in this test uses that to check the 90
  // and also restores 75, since the setting belongs to the class and not to one stream.
  EXPECT_EQ(FFsJpegSetQuality(90), 75u);
  EXPECT_EQ(FirstQuantValue(EncodeDct(pixels, 16, 16, 1)), 3);  // quality 90
  EXPECT_EQ(FFsJpegSetQuality(75), 90u);
}

// The test calls GCO_Init and GCO_Done itself because the option has to be set between the start
// of the run and the binding of the class, which reads it.
TEST(DctOptions, TheOptionSetsTheQualityWhenTheClassIsBound) {
  GCO_Init();
  ini_SetInt("JpegOutputQuality", 50);
  FFsJpegBind();
  EXPECT_EQ(FFsJpegSetQuality(75), 50u);  // put back for the other tests
  ini_UnloadGlobals();
  GCO_Done();
}

TEST_F(Dct, ErrorsOfDataSizesAndTargets) {
  WarningCapture quiet;
  // Corrupt data after a sound header: DataError from the read.
  Bytes jpeg = EncodeDct(Picture(32, 32, 3), 32, 32, 3);
  size_t sos = 0;
  // Finds the start of the scan, 0xFF 0xDA. Inside the coded data a 0xFF is followed by a zero
  // byte or a restart marker, so the search cannot take pixel data for this marker.
  for (size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) sos = i;
  Bytes bad(jpeg.begin(), jpeg.begin() + static_cast<long>(sos));
  // The length field counts its own two bytes, so a length of 2 leaves no room for the component
  // list.
  bad.insert(bad.end(), {0xFF, 0xDA, 0x00, 0x02});  // a scan header of no length
  {
    GcoRef<FFs> source(fsupport::NewTrickle(bad, 0));
    GcoRef<FFsJpeg> f(NewDecoder(source.get()));
    uint8_t px[16];
    EXPECT_EQ(ErrorOf([&] { FFsRead(f.get(), px, 16); }), Err(kErr_DataError));
    FFsClose(f.get());
  }
  // Encoder sizes from the document.
  GcoRef<FFsBuf> sink(FFsBufNewOwnedWriter());
  FFs* target = gco::Up<FFs>(sink.get());
  EXPECT_EQ(ErrorOf([&] { FFsJpegNew(target, 0, 10, 3, FFS_WRITE); }), Err(kErr_RangeCheck));
  EXPECT_EQ(ErrorOf([&] { FFsJpegNew(target, 10, 10, -3, FFS_WRITE); }), Err(kErr_RangeCheck));
  // JPEG stores each dimension in 16 bits, so 70000 cannot be represented; that is a limit, while
  // zero or negative sizes are range errors.
  EXPECT_EQ(ErrorOf([&] { FFsJpegNew(target, 70000, 10, 3, FFS_WRITE); }), Err(kErr_LimitCheck));
  // Rows missing at Close: the encoder's error is dropped, nothing leaks.
  {
    GcoRef<FFsJpeg> f(FFsJpegNew(target, 8, 8, 1, FFS_WRITE));
    uint8_t row[8] = {};
    // One of the eight rows is written, so the image is still incomplete when the filter is
    // closed.
    FFsWrite(f.get(), row, 8);
    EXPECT_EQ(ErrorOf([&] { FFsClose(f.get()); }), nullptr);
  }
  // A failing target: the error is dropped at Close as well.
  {
    GcoRef<FFs> failing(fsupport::NewFailingSink(50));
    GcoRef<FFsJpeg> f(FFsJpegNew(failing.get(), 64, 64, 3, FFS_WRITE));
    const Bytes pixels = Picture(64, 64, 3);
    // The result is ignored on purpose: whether the failure already shows in this write depends on
    // how much output has reached the target. The rule tested is that Close raises nothing.
    ErrorOf([&] { FFsWrite(f.get(), pixels.data(), static_cast<int64_t>(pixels.size())); });
    EXPECT_EQ(ErrorOf([&] { FFsClose(f.get()); }), nullptr);
  }
}

TEST_F(Dct, DecodesExactlyAsDjpeg) {
  if (!HaveTool("cjpeg") || !HaveTool("djpeg")) GTEST_SKIP() << "cjpeg/djpeg not installed";
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const int w = 90, h = 61;
  Bytes pnm = B("P6\n90 61\n255\n");
  const Bytes pixels = Picture(w, h, 3);
  pnm.insert(pnm.end(), pixels.begin(), pixels.end());
  WriteFile(dir / "in.ppm", pnm);
  // A progressive image spreads each block over several scans, so the decoder must take in more
  // than one scan before the pixels are final.
  ASSERT_EQ(std::system(("cjpeg -progressive -outfile " + (dir / "a.jpg") + " " + (dir / "in.ppm") +
                         " && djpeg -outfile " + (dir / "a.ppm") + " " + (dir / "a.jpg"))
                            .c_str()),
            0);
  const Bytes jpeg = ReadBytes(dir / "a.jpg");
  const Bytes ppm = ReadBytes(dir / "a.ppm");
  GcoRef<FFs> source(fsupport::NewTrickle(jpeg, 57));
  GcoRef<FFsJpeg> f(NewDecoder(source.get()));
  const Bytes ours = fsupport::ReadAll(gco::Up<FFs>(f.get()), 1000);
  // Guards the subtraction below: the file has to be longer than the pixels, because it also holds
  // the header.
  ASSERT_GT(ppm.size(), ours.size());
  // Comparing the tail skips the PPM header whatever its length. The match must be exact, since
  // both sides decode the same JPEG.
  EXPECT_EQ(ours, Bytes(ppm.end() - static_cast<long>(ours.size()), ppm.end()));
  EXPECT_EQ(ours.size(), pixels.size());
}

}  // namespace
