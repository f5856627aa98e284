// Targets, mirrors and turns, axis-aligned placement, stream and JPEG
// targets (a round trip checked against djpeg), the resampling target and
// the pump of an image with its mask.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "image/image_size.h"
#include "image/image_target.h"
#include "image_test.h"
#include "standin/disk_ioprocs.h"
#include "temp_dir.h"

using namespace image_test;

namespace {

using ImageTargets = ImageTest;

// A buffer filled with the pattern, row by row.
ImageBuffer* Filled(int32_t w, int32_t h, int32_t n, int32_t bpc, uint32_t orientation = 1,
                    uint32_t seed = 3) {
  // Null data with size 0 makes the buffer allocate its own rows. Two calls with the same
  // arguments give equal buffers, and the tests use this to keep an untouched original beside the
  // one they change.
  ImageBuffer* b = ImageBuffer_Create(nullptr, 0, h, w, n, bpc, 0, orientation);
  const int64_t d = RowBytes(*ImageInfoOf(b));
  const Bytes p = Pattern(static_cast<size_t>(d * h), seed);
  // Goes through the row pointer rather than copying one block, so the pattern lands in the right
  // rows whatever the buffer's stride is.
  for (int32_t y = 0; y < h; ++y) std::memcpy(ImageBufferRowPointer(b, y), p.data() + y * d, d);
  return b;
}

// Pixel (x, y) of a buffer as its bits, for any depth.
std::vector<uint32_t> PixelAt(ImageBuffer* b, int32_t x, int32_t y) {
  const ImageInfo* i = ImageInfoOf(b);
  const int64_t d = RowBytes(*i);
  const uint8_t* row = ImageBufferRowPointer(b, y);
  // Unpacks the whole row into samples and then picks the pixel's own, so no bit offsets have to
  // be worked out here. With 3 components, pixel 2 is samples 6, 7 and 8.
  const auto s = Unpack(Bytes(row, row + d), static_cast<size_t>(i->Width) * i->NComponents,
                        i->BitsPerComponent);
  return std::vector<uint32_t>(s.begin() + x * i->NComponents, s.begin() + (x + 1) * i->NComponents);
}

TEST_F(ImageTargets, MirrorXReversesPixelsOfEveryDepth) {
  GcoRef<ImageBuffer> one(ImageBuffer_Create(nullptr, 0, 1, 3, 1, 1, 0, 1));
  ImageBufferRowPointer(one.get(), 0)[0] = 0xC0;
  ImageBufferMirrorX(one.get());
  // The three pixels 110 become 011, or 0x60. The mask 0xE0 leaves out the five pad bits, whose
  // value is not tested.
  EXPECT_EQ(ImageBufferRowPointer(one.get(), 0)[0] & 0xE0, 0x60);
  // Seven pixels of 1 x 4, 3 x 12 or 1 x 2 bits do not fill whole bytes, so swapping bytes alone
  // would leave the pixels shifted by the pad bits. The odd width also leaves a middle pixel that
  // must stay in place.
  for (auto [n, bpc] : {std::pair{3, 8}, {1, 4}, {2, 16}, {3, 12}, {1, 2}}) {
    GcoRef<ImageBuffer> b(Filled(7, 3, n, bpc));
    GcoRef<ImageBuffer> orig(Filled(7, 3, n, bpc));
    ImageBufferMirrorX(b.get());
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 7; ++x)
        EXPECT_EQ(PixelAt(b.get(), x, y), PixelAt(orig.get(), 6 - x, y)) << n << "x" << bpc;
    ImageBufferMirrorY(b.get());
    ImageBufferRotate180(b.get());  // mirror y, then x: back to the original
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 7; ++x) EXPECT_EQ(PixelAt(b.get(), x, y), PixelAt(orig.get(), x, y));
  }
}

TEST_F(ImageTargets, TurnsPlacePixelsByDirectionAndOrientation) {
  {
    // A 2 x 3 buffer turned positive with Orientation 1: (0, 0) at row 0, column 2.
    GcoRef<ImageBuffer> b(Filled(2, 3, 1, 8));
    // With a null target the turn allocates the buffer it returns, and the caller owns it.
    GcoRef<ImageBuffer> t(ImageBufferTurnPositive(b.get(), nullptr));
    EXPECT_EQ(ImageInfoOf(t.get())->Width, 3);
    EXPECT_EQ(PixelAt(t.get(), 2, 0), PixelAt(b.get(), 0, 0));
  }
  for (uint32_t orientation : {0u, 1u})
    for (uint32_t dir : {0u, 1u})
      for (auto [n, bpc] : {std::pair{1, 1}, {3, 8}, {1, 4}}) {
        GcoRef<ImageBuffer> b(Filled(5, 3, n, bpc, orientation));
        GcoRef<ImageBuffer> t(dir ? ImageBufferTurnPositive(b.get(), nullptr)
                                  : ImageBufferTurnNegative(b.get(), nullptr));
        // Orientation 1 stores the rows the other way up, so the same turn runs in the opposite
        // direction in memory. The variable eff is the direction after that correction.
        const uint32_t eff = orientation == 1 ? !dir : dir;
        for (int32_t y = 0; y < 3; ++y)
          for (int32_t x = 0; x < 5; ++x) {
            // With eff 1, pixel (x, y) of the 5 x 3 buffer goes to column y, row 4 - x; with eff
            // 0, to column 2 - y, row x. Pixel (0, 0) thus lands at the bottom left or at the top
            // right.
            const int32_t row = eff ? 5 - 1 - x : x, col = eff ? y : 3 - 1 - y;
            EXPECT_EQ(PixelAt(t.get(), col, row), PixelAt(b.get(), x, y));
          }
        // A target of the wrong shape is refused.
        GcoRef<ImageBuffer> wrong(ImageBuffer_Create(nullptr, 0, 3, 5, n, bpc, 0, orientation));
        EXPECT_EQ(ErrorOf([&] { ImageBufferTurnPositive(b.get(), wrong.get()); }), RangeCheck());
      }
}

TEST_F(ImageTargets, RotatingTargetWritesRowsAsColumns) {
  for (uint32_t orientation : {0u, 1u})
    for (uint32_t dir : {0u, 1u})
      for (uint32_t flip : {0u, 1u})
        for (auto [n, bpc] : {std::pair{1, 1}, {3, 8}}) {
          // The buffer is 4 wide and 6 high; the rows written are 6 long.
          GcoRef<ImageBuffer> buf(ImageBuffer_Create(nullptr, 0, 6, 4, n, bpc, 0, orientation));
          // The target writes into buf, which the test goes on holding to read the pixels back.
          GcoRef<ImageBufferTarget> t(RotImageBufferTargetNew(buf.get(), dir, flip));
          EXPECT_NE(SafeCast<RotImageBufferTarget>(t.get()), nullptr);
          // The bit depth decides the class: 1-bit pixels need single bits moved, while 3 x 8
          // pixels can be moved as whole bytes.
          if (bpc == 1)
            EXPECT_NE(SafeCast<IBT_Rot90Mono_>(t.get()), nullptr);
          else
            EXPECT_NE(SafeCast<IBT_Rot90Bytes_>(t.get()), nullptr);
          const ImageInfo* ti = ImageInfoOf(t.get());
          // The target shows its writer the turned shape, so its width is the buffer's height and
          // its height the buffer's width.
          ASSERT_EQ(ti->Width, 6);
          ASSERT_EQ(ti->Height, 4);
          const int64_t d = RowBytes(*ti);
          const Bytes rows = Pattern(static_cast<size_t>(d * 4), 11);
          EXPECT_EQ(ImageTargetWrite(t.get(), rows.data(), 4), 4);
          const uint32_t eff = orientation == 1 ? !dir : dir;
          for (int32_t k = 0; k < 4; ++k) {
            const auto in = Unpack(Bytes(rows.begin() + k * d, rows.begin() + (k + 1) * d),
                                   static_cast<size_t>(6 * n), bpc);
            for (int32_t j = 0; j < 6; ++j) {
              // Written row k becomes column k, or 3 - k when eff is 0. Along that column the
              // pixels run downwards if eff equals flip and upwards otherwise. With orientation 0,
              // dir 1 and flip 0, pixel j of row k lands at column k, row 5 - j.
              const int32_t col = eff ? k : 4 - 1 - k, row = eff == flip ? j : 6 - 1 - j;
              EXPECT_EQ(PixelAt(buf.get(), col, row),
                        std::vector<uint32_t>(in.begin() + j * n, in.begin() + (j + 1) * n));
            }
          }
        }
}

TEST_F(ImageTargets, OrthoCheckClassifiesCorners) {
  // The corners are four x, y pairs. If the first two share y, the image is upright; if they share
  // x, it is turned, and the rotation is 90 or -90. In the fourth case (10, 20) to (10, 50) is
  // vertical, which gives -90. The last case is a diamond with no edge along an axis, so the
  // result is 0.
  struct Case {
    int32_t in[8];
    uint32_t topDown;
    int32_t result;
    uint32_t hflip, vflip;
    int32_t rotation;
    int32_t out[8];
  } cases[] = {
      {{10, 20, 30, 20, 10, 60, 30, 60}, 1, 1, 0, 1, 0, {10, 20, 30, 20, 10, 60, 30, 60}},
      {{10, 20, 30, 20, 10, 60, 30, 60}, 0, 1, 0, 0, 0, {10, 20, 30, 20, 10, 60, 30, 60}},
      {{30, 60, 10, 60, 30, 20, 10, 20}, 1, 1, 1, 0, 0, {10, 20, 30, 20, 10, 60, 30, 60}},
      {{10, 20, 10, 50, 40, 20, 40, 50}, 1, 1, 0, 0, -90, {10, 20, 40, 20, 10, 50, 40, 50}},
      {{10, 50, 10, 20, 40, 50, 40, 20}, 1, 1, 0, 0, 90, {10, 20, 40, 20, 10, 50, 40, 50}},
      {{10, 50, 10, 20, 40, 50, 40, 20}, 0, 1, 0, 1, -90, {10, 20, 40, 20, 10, 50, 40, 50}},
      {{0, 0, 10, 10, -10, 10, 0, 20}, 1, 0, 0, 0, 0, {0, 0, 10, 10, -10, 10, 0, 20}},
  };
  for (const Case& c : cases) {
    int32_t corners[8];
    std::memcpy(corners, c.in, sizeof corners);
    // Values the check does not return in these cases, so an output it left unwritten would fail
    // the comparison, also where the result is 0.
    uint32_t h = 9, v = 9;
    int32_t rot = 9;
    EXPECT_EQ(OrthoImage_Check(corners, c.topDown, &h, &v, &rot), c.result);
    EXPECT_EQ(h, c.hflip);
    EXPECT_EQ(v, c.vflip);
    EXPECT_EQ(rot, c.rotation);
    // The check rewrites the corners in place, which is why it works on a copy. An accepted
    // placement comes back with the smallest x and y first; the diamond comes back unchanged.
    EXPECT_EQ(std::vector<int32_t>(corners, corners + 8), std::vector<int32_t>(c.out, c.out + 8));
  }
}

TEST_F(ImageTargets, OrthoSizesAndTargets) {
  // Three rows of 10 * 3 = 30 bytes pad to 32 and make 96. Turned, there are ten rows of 3 * 3 = 9
  // bytes, padded to 12, which make 120.
  EXPECT_EQ(OrthoImage_Size(3, 10, 3, 8, 4, 0), 96);
  EXPECT_EQ(OrthoImage_Size(3, 10, 3, 8, 4, 1), 120);
  EXPECT_EQ(ErrorOf([] { OrthoImage_Size(0, 10, 3, 8, 4, 0); }), RangeCheck());
  EXPECT_EQ(ErrorOf([] { OrthoImage_Size(3, 10, 3, 7, 4, 0); }), RangeCheck());
  // The product is 2^50 bytes. Each factor fits in 32 bits, so it is the total that has to be
  // checked against the limit.
  EXPECT_EQ(ErrorOf([] { OrthoImage_Size(1 << 30, 1 << 20, 1, 8, 0, 0); }), LimitCheck());
  // Mirrored targets agree with mirroring a plain buffer afterwards.
  for (auto [h, v] : {std::pair{1u, 0u}, {0u, 1u}, {1u, 1u}, {0u, 0u}}) {
    GcoRef<ImageBuffer> plain(Filled(5, 4, 3, 8, 1, 21));
    GcoRef<ImageTarget> t(OrthoImage_Create(nullptr, 0, 4, 5, 3, 8, 0, 1, h, v, 0));
    // The source made inside this call lives until the whole statement ends, long enough for the
    // copy to read from it.
    EXPECT_EQ(Image_Copy(gco::Up<ImageSource>(GcoRef<ImageBufferSource>(
                                                  ImageBufferSourceNew(plain.get())).get()),
                         t.get()),
              4);
    if (h) ImageBufferMirrorX(plain.get());
    if (v) ImageBufferMirrorY(plain.get());
    // The create call returns the base type. The cast relies on all four flip combinations giving
    // some kind of buffer target, since that is what the accessor works on.
    ImageBuffer* out = ImageBufferTargetBuffer(reinterpret_cast<ImageBufferTarget*>(t.get()));
    EXPECT_EQ(Bytes(ImageBufferData(out), ImageBufferData(out) + 60),
              Bytes(ImageBufferData(plain.get()), ImageBufferData(plain.get()) + 60));
  }
  // Over the caller's data: a turned target fills it as a buffer of
  // width rows.
  Bytes mine(static_cast<size_t>(OrthoImage_Size(2, 3, 1, 8, 0, 1)));
  // The sizes given are those of the image as written, 2 rows of 3. The data behind it is filled
  // as 3 rows of 2, which is why its length was asked for with the turned flag set.
  GcoRef<ImageTarget> turned(OrthoImage_Create(mine.data(), static_cast<int64_t>(mine.size()), 2, 3,
                                               1, 8, 0, 0, 0, 0, 1));
  EXPECT_EQ(ImageInfoOf(turned.get())->Width, 3);
  EXPECT_EQ(ImageInfoOf(turned.get())->Height, 2);
  const Bytes rows = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(ImageTargetWrite(turned.get(), rows.data(), 2), 2);
  // Written as rows 1 2 3 and 4 5 6, the image is stored as 3 6, 2 5 and 1 4.
  EXPECT_EQ(mine, (Bytes{3, 6, 2, 5, 1, 4}));  // row k is column k, bottom up
}

TEST_F(ImageTargets, StreamTargetPadsRowsWithZeros) {
  FFsBuf* out = FFsBufNewOwnedWriter();
  // The target takes over one use, and this second one keeps the writer alive, so that its bytes
  // can be examined after the target is gone.
  GCO_Use(out);
  ImageInfo info = Info(3, 2, 1, 8);
  // Alignment -1 keeps the stride of 70, so every 3-byte row is followed by 67 zero bytes, the
  // last row included.
  info.Alignment = -1;
  info.BytesPerRow = 70;
  {
    GcoRef<FFsImageTarget> t(FFsImageTargetNew(&info, gco::Up<FFs>(out)));
    const Bytes rows = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(ImageTargetWrite(t.get(), rows.data(), 2), 2);
  }
  int64_t len = 0;
  const uint8_t* d = FFsBufGetData(out, &len, nullptr);
  // Stops the test if the length is wrong, because the comparison below reads 140 bytes from d.
  ASSERT_EQ(len, 140);
  Bytes want(140, 0);
  for (int i = 0; i < 3; ++i) want[i] = static_cast<uint8_t>(1 + i), want[70 + i] = static_cast<uint8_t>(4 + i);
  EXPECT_EQ(Bytes(d, d + len), want);
  GCO_Discard(out);
}

TEST_F(ImageTargets, CopyWithMaskCompletesShortSourcesAndHoldsLongMaskRows) {
  // A one-byte image row and an eight-byte mask row share one area.
  ScriptState is, ms;
  is.data = {10, 20};
  is.rows = 2;
  ms.data = Pattern(8 * 3);
  ms.rows = 3;
  // Both records promise four rows, but the image source ends after two and the mask source after
  // three, so the two run out at different times.
  GcoRef<ScriptSource_> img(ScriptSourceNew(Info(1, 4, 1, 8), &is));
  GcoRef<ScriptSource_> mask(ScriptSourceNew(Info(64, 4, 1, 1), &ms));
  GcoRef<ImageBufferTarget> it(ImageBufferTarget_Create(4, 1, 1, 8, 0, 1));
  GcoRef<ImageBufferTarget> mt(ImageBufferTarget_Create(4, 64, 1, 1, 0, 1));
  EXPECT_EQ(Image_Copy2(gco::Up<ImageSource>(img.get()), gco::Up<ImageSource>(mask.get()),
                        gco::Up<ImageTarget>(it.get()), gco::Up<ImageTarget>(mt.get())),
            1);
  const uint8_t* id = ImageBufferData(ImageBufferTargetBuffer(it.get()));
  // The two missing image rows are completed with white, 0xFF for one component.
  EXPECT_EQ(Bytes(id, id + 4), (Bytes{10, 20, 0xFF, 0xFF}));
  const uint8_t* md = ImageBufferData(ImageBufferTargetBuffer(mt.get()));
  Bytes want = ms.data;
  // The missing fourth mask row is expected as zeros, not as the 0xFF used for the image.
  want.resize(32, 0);
  EXPECT_EQ(Bytes(md, md + 32), want);
  GcoRef<ImageBufferTarget> other(ImageBufferTarget_Create(4, 2, 1, 8, 0, 1));
  // A null mask and mask target are accepted. The 0 comes from the width, 2 in the target against
  // 1 in the source.
  EXPECT_EQ(Image_Copy2(gco::Up<ImageSource>(img.get()), nullptr, gco::Up<ImageTarget>(other.get()),
                        nullptr),
            0);
}

TEST_F(ImageTargets, ResamplingTargetAgreesWithTheResamplingSource) {
  struct Case {
    // Halving, doubling, a reduction by three and an unchanged size, with 1, 3 or 4 components.
    int ws, hs, wt, ht, n;
  } cases[] = {{8, 6, 4, 3, 3}, {4, 2, 8, 4, 1}, {30, 21, 10, 7, 3}, {9, 9, 9, 9, 4}};
  for (const Case& c : cases) {
    const ImageInfo src = Info(c.ws, c.hs, c.n, 8);
    const Bytes data = Pattern(static_cast<size_t>(c.ws * c.hs * c.n), 5);
    ImageInfo tinfo = Info(c.wt, c.ht, c.n, 8);
    GcoRef<ImageSource> pulled(SizeImageSourceNew(gco::Up<ImageSource>(StreamSource(src, data)), &tinfo));
    // The pulled result serves as the reference: pushing the same rows through the target must
    // give the same bytes, not just close ones.
    const Bytes want = ReadAll(pulled.get());
    GcoRef<ImageBufferTarget> out(ImageBufferTarget_Create(c.ht, c.wt, c.n, 8, 0, 1));
    // The source geometry is passed in, while the final size comes from the target behind it. That
    // target stays with its own GcoRef, declared first, so it outlives the resampler.
    GcoRef<SizeImageTarget> st(SizeImageTargetNew(&src, gco::Up<ImageTarget>(out.get())));
    // All the source rows go in with one call, and the count returned is of rows taken, not of the
    // fewer or more rows passed on.
    EXPECT_EQ(ImageTargetWrite(st.get(), data.data(), c.hs), c.hs);
    const uint8_t* d = ImageBufferData(ImageBufferTargetBuffer(out.get()));
    EXPECT_EQ(Bytes(d, d + want.size()), want) << c.ws << "x" << c.hs << "->" << c.wt << "x" << c.ht;
    EXPECT_EQ(ImageTargetWrite(st.get(), data.data(), 1), 0);  // every row was taken
  }
}

TEST_F(ImageTargets, JpegRoundTripAgreesWithDjpeg) {
  if (!testing_support::HaveTool("djpeg")) GTEST_SKIP() << "djpeg not installed";
  // Has to come before the first constructor that opens a file by name.
  DiskIOProcs_Install();
  testing_support::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string jpg = dir / "round.jpg";
  const int w = 45, h = 31;
  Bytes pixels(static_cast<size_t>(w * h * 3));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Smooth ramps survive lossy coding well, which keeps the error bound below meaningful. Blue
      // reaches (44 + 30) * 2 = 148 at most, so it does not wrap and make a hard edge.
      uint8_t* p = &pixels[(y * w + x) * 3];
      p[0] = static_cast<uint8_t>(x * 255 / (w - 1));
      p[1] = static_cast<uint8_t>(y * 255 / (h - 1));
      p[2] = static_cast<uint8_t>((x + y) * 2);
    }
  const ImageInfo info = Info(w, h, 3, 8);
  {
    // The inner scope releases the target before the file is opened again for reading.
    GcoRef<JpegImageTarget> t(JpegImageTargetNewFile(&info, jpg.c_str()));
    ASSERT_NE(t.get(), nullptr);
    GcoRef<FFsImageSource> s(StreamSource(info, pixels));
    EXPECT_EQ(Image_Copy(gco::Up<ImageSource>(s.get()), gco::Up<ImageTarget>(t.get())), h);
  }
  GcoRef<JpegImageSource> js(JpegImageSourceNewFile(jpg.c_str()));
  ASSERT_NE(js.get(), nullptr);
  const ImageInfo* ji = ImageGetInfo(js.get());
  EXPECT_EQ(ji->Width, w);
  EXPECT_EQ(ji->Height, h);
  EXPECT_EQ(ji->NComponents, 3);
  const Bytes ours = ReadAll(gco::Up<ImageSource>(js.get()), 4);
  ASSERT_EQ(ours.size(), pixels.size());
  int worst = 0;
  // The bytes are widened to int before the subtraction, so a negative difference is measured
  // correctly.
  for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(ours[i] - pixels[i]));
  EXPECT_LT(worst, 40);  // lossy, but the picture
  ASSERT_EQ(testing_support::Shell("djpeg -outfile " + (dir / "round.ppm") + " " + jpg), 0);
  const Bytes ppm = testing_support::ReadBytes(dir / "round.ppm");
  ASSERT_GT(ppm.size(), ours.size());
  // A PPM file has its pixels at the end, behind a text header, so the comparison counts back from
  // the end. The bytes must be equal, which holds the decoder to the same result as djpeg.
  EXPECT_EQ(Bytes(ppm.end() - static_cast<long>(ours.size()), ppm.end()), ours);
  // Refused records and missing files.
  ImageInfo twelve = Info(4, 4, 3, 12);
  // Records with 12 bits or with two components are refused with an error when the target is
  // built.
  EXPECT_EQ(ErrorOf([&] { JpegImageTargetNewFile(&twelve, (dir / "x.jpg").c_str()); }), RangeCheck());
  ImageInfo two = Info(4, 4, 2, 8);
  EXPECT_EQ(ErrorOf([&] { JpegImageTargetNewFile(&two, (dir / "x.jpg").c_str()); }), RangeCheck());
  // A missing file and a file that is no JPEG both give null from the constructor, so callers have
  // to test the pointer.
  EXPECT_EQ(JpegImageSourceNewFile((dir / "missing.jpg").c_str()), nullptr);
  testing_support::WriteFile(dir / "junk.jpg", std::string("not a jpeg at all"));
  EXPECT_EQ(JpegImageSourceNewFile((dir / "junk.jpg").c_str()), nullptr);
}

}  // namespace
