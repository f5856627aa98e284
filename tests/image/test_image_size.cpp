// Resampling (area averages computed here), nearest-sample 1-bit sizing,
// the resizer's limits, truncated sources, draining, and crop rectangles.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "image/image_size.h"
#include "image/image_target.h"
#include "runtime/gco_options.h"
#include "image_test.h"

using namespace image_test;

namespace {

using ImageSize = ImageTest;

// Sends data through a stream source and a resizer and returns the target rows. A bpcOut of 0
// keeps the source's depth, and the component count is always the source's. The resizer takes over
// the stream source, so releasing s frees both. Rows are pulled two at a time, so a target of odd
// height also tests a short last answer.
Bytes Resize(const ImageInfo& src, const Bytes& data, int32_t wt, int32_t ht, int32_t bpcOut = 0) {
  ImageInfo target = Info(wt, ht, src.NComponents, bpcOut ? bpcOut : src.BitsPerComponent);
  GcoRef<ImageSource> s(SizeImageSourceNew(gco::Up<ImageSource>(StreamSource(src, data)), &target));
  return ReadAll(s.get(), 2);
}

// The exact area average of the source over target pixel (tx, ty), one
// component, 8 bits.
double AreaAverage(const Bytes& src, int ws, int hs, int n, int k, int wt, int ht, int tx, int ty) {
  // The target pixel's edges in source coordinates. Going from 17 columns to 5, pixel 0 spans 0 to
  // 3.4: source columns 0, 1 and 2 count in full and column 3 with 0.4.
  const double x0 = double(tx) * ws / wt, x1 = double(tx + 1) * ws / wt;
  const double y0 = double(ty) * hs / ht, y1 = double(ty + 1) * hs / ht;
  double sum = 0, area = 0;
  for (int y = int(std::floor(y0)); y < std::min<double>(hs, std::ceil(y1)); ++y)
    for (int x = int(std::floor(x0)); x < std::min<double>(ws, std::ceil(x1)); ++x) {
      // The weight is the overlap of source pixel (x, y) with the target pixel, width times
      // height. When enlarging, the target pixel can lie inside a single source pixel, and the
      // overlap is then less than 1 both ways.
      const double w = (std::min<double>(x + 1, x1) - std::max<double>(x, x0)) *
                       (std::min<double>(y + 1, y1) - std::max<double>(y, y0));
      sum += w * src[(y * ws + x) * n + k];
      area += w;
    }
  return sum / area;
}

TEST_F(ImageSize, HalvingAveragesTwoByTwoBlocks) {
  // The left block is (0 + 100 + 100 + 100) / 4 = 75. The right one is (200 + 50 + 100 + 100) / 4
  // = 112.5, and the expected 112 shows that the fraction is dropped, not rounded up.
  const Bytes data = {0, 100, 200, 50, 100, 100, 100, 100};
  EXPECT_EQ(Resize(Info(4, 2, 1, 8), data, 2, 1), (Bytes{75, 112}));
}

TEST_F(ImageSize, EnlargingRepeatsAndSameSizeKeepsTheRows) {
  EXPECT_EQ(Resize(Info(1, 1, 1, 8), {77}, 2, 2), (Bytes{77, 77, 77, 77}));
  const Bytes data = Pattern(9 * 7 * 3);
  EXPECT_EQ(Resize(Info(9, 7, 3, 8), data, 9, 7), data);
  // Integer enlargement: each sample fills its 3 x 2 block.
  const Bytes small = Pattern(4 * 3);
  // Target pixel (7, 3) comes from row 3 / 2 = 1 and column 7 / 3 = 2, which is small[6].
  const Bytes big = Resize(Info(4, 3, 1, 8), small, 12, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 12; ++x) EXPECT_EQ(big[y * 12 + x], small[(y / 2) * 4 + x / 3]);
}

TEST_F(ImageSize, PowerOfTwoReductionsAreExactAreaAverages) {
  // The component counts go past the usual 1, 3 and 4, so that 5 and 9 components a pixel are
  // resized as well. The count also seeds the pattern.
  for (int n : {1, 3, 4, 5, 9}) {
    const int ws = 32, hs = 16;
    const Bytes data = Pattern(static_cast<size_t>(ws * hs * n), static_cast<uint32_t>(n));
    for (int f : {2, 4}) {
      const Bytes got = Resize(Info(ws, hs, n, 8), data, ws / f, hs / f);
      ASSERT_EQ(got.size(), static_cast<size_t>(ws / f * hs / f * n));
      for (int ty = 0; ty < hs / f; ++ty)
        for (int tx = 0; tx < ws / f; ++tx)
          for (int k = 0; k < n; ++k) {
            // Sums the f x f source block by hand. For f = 4, target pixel (1, 0) covers columns 4
            // to 7 of rows 0 to 3, 16 samples in all. The integer division below drops the
            // fraction just as the resizer is expected to.
            int sum = 0;
            for (int y = 0; y < f; ++y)
              for (int x = 0; x < f; ++x) sum += data[((ty * f + y) * ws + tx * f + x) * n + k];
            EXPECT_EQ(got[(ty * (ws / f) + tx) * n + k], sum / (f * f))
                << "n " << n << " f " << f << " at " << tx << "," << ty;
          }
    }
  }
}

TEST_F(ImageSize, OtherRatiosStayWithinTheWeightQuantisation) {
  // Weights are in 1/256 of a target pixel: a target sample may be off the
  // exact area average by a few units, never more.
  struct Case {
    // The first case has the whole ratio 3, but a third of a target pixel is 85.33 of 256 units,
    // so even it cannot be exact. The next two have fractional ratios, and the last one enlarges
    // from 5 x 4 to 13 x 9.
    int ws, hs, wt, ht, n;
  } cases[] = {{30, 21, 10, 7, 3}, {17, 13, 5, 4, 1}, {10, 10, 7, 3, 4}, {5, 4, 13, 9, 2}};
  for (const Case& c : cases) {
    const Bytes data = Pattern(static_cast<size_t>(c.ws * c.hs * c.n), 7);
    const Bytes got = Resize(Info(c.ws, c.hs, c.n, 8), data, c.wt, c.ht);
    // An assertion rather than an expectation, because the loops below index got up to this size.
    ASSERT_EQ(got.size(), static_cast<size_t>(c.wt * c.ht * c.n));
    for (int ty = 0; ty < c.ht; ++ty)
      for (int tx = 0; tx < c.wt; ++tx)
        for (int k = 0; k < c.n; ++k)
          EXPECT_NEAR(got[(ty * c.wt + tx) * c.n + k],
                      AreaAverage(data, c.ws, c.hs, c.n, k, c.wt, c.ht, tx, ty), 4.0)
              << c.ws << "x" << c.hs << "->" << c.wt << "x" << c.ht << " at " << tx << "," << ty;
  }
}

TEST_F(ImageSize, SixteenBitRowsKeepTheirPrecision) {
  // 2 x 1 -> 1 x 1: (0x1234 + 0x5678) / 2 = 0x3456.
  const Bytes data = {0x12, 0x34, 0x56, 0x78};
  // Samples of 16 bits are stored high byte first. Averaging the bytes separately would lose the
  // carry between them.
  EXPECT_EQ(Resize(Info(2, 1, 1, 16), data, 1, 1), (Bytes{0x34, 0x56}));
  // Going down to 8 bits keeps the high byte of 0x3456. Going up from 8 to 16, 0x80 becomes
  // 0x8080, which is 0x80 * 257.
  EXPECT_EQ(Resize(Info(2, 1, 1, 16), data, 1, 1, 8), (Bytes{0x34}));
  EXPECT_EQ(Resize(Info(1, 1, 1, 8), {0x80}, 1, 1, 16), (Bytes{0x80, 0x80}));
}

TEST_F(ImageSize, MonoSizerPicksTheNearestSamples) {
  // 8 -> 4 pixels keeps source bits 0, 2, 4, 6: 1011 0010 -> 1101.
  const ImageInfo info = Info(8, 2, 1, 1);
  // The second row, 0x55, is 0101 0101, with zeros at bits 0, 2, 4 and 6, so it shrinks to 0x00.
  const Bytes data = {0xB2, 0x55};
  ImageInfo target = Info(4, 2, 1, 1);
  GcoRef<ImageSource> s(SizeImageSourceNew(gco::Up<ImageSource>(StreamSource(info, data)), &target));
  // SizeImageSourceNew picks the class itself; a 1-bit source with a 1-bit target gets the
  // MonoSizer.
  EXPECT_NE(SafeCast<MonoSizer>(s.get()), nullptr);
  EXPECT_EQ(ReadAll(s.get()), (Bytes{0xD0, 0x00}));
  // Doubling repeats bits and rows.
  ImageInfo twice = Info(16, 4, 1, 1);
  GcoRef<ImageSource> d(SizeImageSourceNew(gco::Up<ImageSource>(StreamSource(info, data)), &twice));
  // Doubling 1011 gives 1100 1111, or 0xCF, and 0010 gives 0x0C; 0101 gives 0x33. Each source row
  // then appears twice.
  EXPECT_EQ(ReadAll(d.get()), (Bytes{0xCF, 0x0C, 0xCF, 0x0C, 0x33, 0x33, 0x33, 0x33}));
}

TEST_F(ImageSize, ResizerSizesAreCheckedAndCapped) {
  const Bytes data(64);
  // The expected error is held as a function and called at the comparison, so the table does not
  // need the code's value when it is built.
  struct Case {
    std::string name;
    ImageInfo target;
    rt_Code (*want)();
  } cases[] = {
      {"zero width", Info(0, 4, 1, 8), RangeCheck},
      {"negative height", Info(4, -4, 1, 8), RangeCheck},
      {"other components", Info(4, 4, 3, 8), RangeCheck},
      {"12-bit target", Info(4, 4, 1, 12), RangeCheck},
      {"accumulators beyond the cap", Info(1 << 26, 4, 1, 8), LimitCheck},
  };
  for (const Case& c : cases) {
    // Made anew for every case. The refused resizer leaves it with one use, which the loop then
    // discards.
    FFsImageSource* up = StreamSource(Info(8, 8, 1, 8), data);
    EXPECT_EQ(ErrorOf([&] { SizeImageSourceNew(gco::Up<ImageSource>(up), &c.target); }), c.want())
        << c.name;
    EXPECT_EQ(GCO_GetUseCount(up), 1);
    GCO_Discard(up);
  }
  // The cap follows "ImageResizerMaxMB".
  ini_SetInt("ImageResizerMaxMB", 1);
  // That is 200000 samples a row at 8 bytes a sum, above the cap of 1 MB and far below the 512 set
  // next.
  ImageInfo wide = Info(100000, 4, 2, 8);  // 1.6 MB of sums
  FFsImageSource* up = StreamSource(Info(8, 8, 2, 8), data);
  EXPECT_EQ(ErrorOf([&] { SizeImageSourceNew(gco::Up<ImageSource>(up), &wide); }), LimitCheck());
  ini_SetInt("ImageResizerMaxMB", 512);
  // The same upstream that was just refused is now accepted, which shows that the cap is read at
  // construction. The resizer takes over its use, so there is no discard for it here.
  GcoRef<ImageSource> ok(SizeImageSourceNew(gco::Up<ImageSource>(up), &wide));
  // Drops the option again, so that this test's cap does not reach the tests after it.
  ini_UnloadGlobals();
}

TEST_F(ImageSize, ATruncatedSourceEndsTheResizedImage) {
  // 4 rows to 2: the first target row needs source rows 0 and 1.
  struct Case {
    // The table counts source rows present against target rows delivered. With three rows, the
    // second target row has source row 2 but lacks row 3, and it is still delivered: one source
    // row is enough to start a target row, and no rows give none.
    int32_t have, want;
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}};
  for (const Case& c : cases) {
    const Bytes data = Pattern(static_cast<size_t>(4 * c.have));
    EXPECT_EQ(Resize(Info(4, 4, 1, 8), data, 2, 2).size(), static_cast<size_t>(2 * c.want))
        << c.have << " rows";
  }
  // The 1-bit sizer follows the same rule. One source row of four gives the first target row, a
  // single byte, and the second would need a later source row.
  EXPECT_EQ(Resize(Info(8, 4, 1, 1), {0xFF}, 8, 2).size(), 1u);
  EXPECT_EQ(Resize(Info(8, 4, 1, 1), {}, 8, 8).size(), 0u);
}

TEST_F(ImageSize, DestroyingAResizerDrainsItsSource) {
  // Sixty bytes of image followed by a marker byte that belongs to whatever comes next in the
  // stream.
  const Bytes data = [] {
    Bytes d = Pattern(6 * 10);
    d.push_back('Z');
    return d;
  }();
  FFsBuf* buf = FFsBufNew(data.data(), data.size());
  GCO_Use(buf);
  {
    const ImageInfo info = Info(6, 10, 1, 8);
    ImageInfo target = Info(3, 5, 1, 8);
    GcoRef<ImageSource> s(SizeImageSourceNew(
        gco::Up<ImageSource>(FFsImageSourceNew(&info, gco::Up<FFs>(buf))), &target));
    uint8_t row[3];
    // One target row needs two source rows, so 48 image bytes are not yet used. The resizer's
    // release has to read past them, or the next byte of the stream would be a pixel and not the
    // 'Z'.
    EXPECT_EQ(ImageSourceRead(s.get(), row, 1), 1);
  }
  EXPECT_EQ(FFS_GetByte(buf), 'Z');
  GCO_Discard(buf);
}

// ----- cropping ------------------------------------------------------------------------------

TEST_F(ImageSize, CropRectanglesAtTheEdges) {
  const int32_t w = 7, h = 5, n = 3;
  const Bytes data = Pattern(static_cast<size_t>(w * h * n));
  // The whole image, single pixels in opposite corners, the last column, the last row, an inner
  // part, and one that touches both far edges, since 3 + 4 = 7 and 2 + 3 = 5.
  struct Rect {
    int32_t x, y, cw, ch;
  } rects[] = {{0, 0, 7, 5}, {0, 0, 1, 1}, {6, 4, 1, 1}, {6, 0, 1, 5},
               {0, 4, 7, 1}, {2, 1, 3, 3}, {3, 2, 4, 3}};
  for (const Rect& r : rects) {
    GcoRef<CropImageSource> c(
        CropImageSourceNew(gco::Up<ImageSource>(StreamSource(Info(w, h, n, 8), data)), r.x, r.y,
                           r.cw, r.ch));
    ASSERT_NE(c.get(), nullptr);
    EXPECT_EQ(ImageGetInfo(c.get())->Width, r.cw);
    Bytes want;
    // The expected rows are cut straight from the data. For the rectangle at (2, 1) of width 3,
    // row 1 runs from byte (7 + 2) * 3 = 27 up to 36.
    for (int y = r.y; y < r.y + r.ch; ++y)
      want.insert(want.end(), data.begin() + (y * w + r.x) * n, data.begin() + (y * w + r.x + r.cw) * n);
    EXPECT_EQ(ReadAll(gco::Up<ImageSource>(c.get()), 2), want) << r.x << "," << r.y;
  }
}

TEST_F(ImageSize, CropRefusesWhatItCannotCutAndWhatLiesOutside) {
  const Bytes data(64);
  // There are two kinds of refusal. With error false the constructor just returns null; with error
  // true it raises a range check. In the last case x + w does not fit in 32 bits, so a sum that
  // wrapped to a negative number would wrongly look as if it were inside.
  struct Case {
    ImageInfo info;
    int32_t x, y, w, h;
    bool error;
  } nulls[] = {
      {Info(16, 4, 1, 1), 4, 0, 8, 2, false},   // 1-bit, not on a byte
      {Info(16, 4, 1, 8), 0, 0, 0, 2, false},   // width 0
      {Info(16, 4, 1, 8), 0, 0, 2, 0, false},   // height 0
      {Info(8, 4, 1, 4), 0, 0, 2, 2, false},    // 4-bit
      {Info(16, 4, 1, 8), 10, 0, 7, 2, true},   // past the right edge
      {Info(16, 4, 1, 8), 0, 3, 2, 2, true},    // past the bottom
      {Info(16, 4, 1, 8), -1, 0, 2, 2, true},
      {Info(16, 4, 1, 8), 0, 0, -2, 2, true},
      {Info(16, 4, 1, 8), INT32_MAX, 0, 2, 2, true},
  };
  for (const Case& c : nulls) {
    FFsImageSource* up = StreamSource(c.info, data);
    rt_Code code = ErrorOf([&] {
      // In the cases that raise, control leaves the call before this comparison is made, so null
      // is checked just where the constructor returns.
      EXPECT_EQ(CropImageSourceNew(gco::Up<ImageSource>(up), c.x, c.y, c.w, c.h), nullptr);
    });
    EXPECT_EQ(code, c.error ? RangeCheck() : nullptr) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    // Both kinds of refusal leave the upstream with the caller, so it must be discarded here.
    EXPECT_EQ(GCO_GetUseCount(up), 1);
    GCO_Discard(up);
  }
  // 1-bit on a byte boundary is fine.
  const Bytes bits = {0x12, 0x34, 0x56, 0x78};
  GcoRef<CropImageSource> c(
      CropImageSourceNew(gco::Up<ImageSource>(StreamSource(Info(16, 2, 1, 1), bits)), 8, 1, 8, 1));
  // A row is two bytes, so x = 8 skips one byte and y = 1 skips the first row, leaving the last
  // byte.
  EXPECT_EQ(ReadAll(gco::Up<ImageSource>(c.get())), (Bytes{0x78}));
}

TEST_F(ImageSize, CropDropsTheRowsAboveAndStopsAtItsHeight) {
  ScriptState st;
  st.data = Pattern(5 * 4);
  st.rows = 5;
  GcoRef<CropImageSource> c(
      CropImageSourceNew(gco::Up<ImageSource>(ScriptSourceNew(Info(4, 5, 1, 8), &st)), 0, 2, 4, 2));
  // Asks for 8 rows at a time although the rectangle has 2, so the crop has to cut the ask down to
  // its own height.
  EXPECT_EQ(ReadAll(gco::Up<ImageSource>(c.get()), 8), Bytes(st.data.begin() + 8, st.data.begin() + 16));
  // Two rows were dropped and two delivered; the fifth was not read.
  EXPECT_EQ(st.next, 4);
  // A source ending above the rectangle gives nothing; inside it, fewer rows.
  ScriptState early;
  early.data = Pattern(20);
  // Rows 0 and 1 lie above the rectangle, so row 2 is all it gets: 4 bytes instead of 12.
  early.rows = 3;
  GcoRef<CropImageSource> e(
      CropImageSourceNew(gco::Up<ImageSource>(ScriptSourceNew(Info(4, 5, 1, 8), &early)), 0, 2, 4, 3));
  EXPECT_EQ(ReadAll(gco::Up<ImageSource>(e.get())).size(), 4u);
}

TEST_F(ImageSize, CropHoldsItsOwnUseOfTheMask) {
  ScriptState ms, is;
  ms.data = Bytes(8);
  ms.rows = 8;
  ImageSource* mask = gco::Up<ImageSource>(ScriptSourceNew(Info(8, 8, 1, 1), &ms));
  ImageInfo info = Info(8, 8, 1, 8);
  info.MaskType = kImageMaskSeparate;
  info.Mask = mask;
  is.data = Bytes(64);
  is.rows = 8;
  CropImageSource* c =
      CropImageSourceNew(gco::Up<ImageSource>(ScriptSourceNew(info, &is)), 0, 0, 4, 4);
  // One use is the test's and one the crop's. The scripted source copies its record without taking
  // a use, so it adds nothing to the count.
  EXPECT_EQ(GCO_GetUseCount(mask), 2);
  GCO_Discard(c);
  EXPECT_EQ(GCO_GetUseCount(mask), 1);
  EXPECT_EQ(is.destroyed, 1);
  GCO_Discard(mask);
  EXPECT_EQ(ms.destroyed, 1);
}

TEST_F(ImageSize, AWholeChainIsReleasedOnce) {
  const ImageInfo info = Info(30, 30, 3, 8);
  const Bytes data = Pattern(30 * 30 * 3);
  FFsBuf* buf = FFsBufNew(data.data(), data.size());
  GCO_Use(buf);
  ImageSource* chain = gco::Up<ImageSource>(FFsImageSourceNew(&info, gco::Up<FFs>(buf)));
  ImageInfo half = Info(10, 10, 3, 8);
  // Each constructor takes over the chain so far, so the resizer owns the stream source and the
  // crop owns the resizer.
  chain = SizeImageSourceNew(chain, &half);
  chain = gco::Up<ImageSource>(CropImageSourceNew(chain, 2, 2, 6, 6));
  uint8_t rows[18 * 2];
  // Reads two of the six cropped rows, so the chain is released halfway through the image and not
  // at its end.
  EXPECT_EQ(ImageSourceRead(chain, rows, 2), 2);
  GCO_Discard(chain);
  EXPECT_EQ(GCO_GetUseCount(buf), 1);
  GCO_Discard(buf);
}

}  // namespace
