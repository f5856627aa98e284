// Colour-key masks with ranges on every component, one-bit indexed images,
// and the alpha, stencil and colour-transform sources.
#include <gtest/gtest.h>

#include <string>

#include "image/image_alpha.h"
#include "image/image_mask.h"
#include "image_test.h"

using namespace image_test;

// A colour transform of the tests' own: the mean of three samples, 8 or
// 16 bits, recording the byte orders it is asked for.
struct MeanXform_ {
  using Super = ColorXform;
  ColorXform super;
  // Written by Mean16 alone, so they mean something only after a 16-bit row has gone through the
  // transform.
  int32_t inOrder, outOrder;
};
GCO_DECLARE_CLASS(MeanXform_);

namespace {

ClrKind MeanKindIn(MeanXform_*) { return kClrKindRGB; }
ClrKind MeanKindOut(MeanXform_*) { return kClrKindGray; }
// The source's component count has to agree with this; TransformSourceRunsRowsThroughTheTransform
// expects a four-component source to be refused.
int32_t MeanNIn(MeanXform_*) { return 3; }
int32_t MeanNOut(MeanXform_*) { return 1; }
uint32_t MeanIntent(MeanXform_*) { return 0; }
// n counts pixels, not bytes: three bytes are read and one is written for each. The sum is formed
// in int, so 3 * 255 does not wrap before the truncating division.
void Mean8(MeanXform_*, const uint8_t* in, uint8_t* out, int64_t n) {
  for (int64_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((in[3 * i] + in[3 * i + 1] + in[3 * i + 2]) / 3);
}
// Reads and writes the high byte first whatever orders are passed in; they are only recorded for
// the test to check. The samples 3, 6 and 9 sum to 18 and come out as the bytes 0, 6.
void Mean16(MeanXform_* self, const uint8_t* in, int32_t inOrder, uint8_t* out, int32_t outOrder,
            int64_t n) {
  self->inOrder = inOrder;
  self->outOrder = outOrder;
  for (int64_t i = 0; i < n; ++i) {
    uint32_t sum = 0;
    for (int k = 0; k < 3; ++k) sum += (uint32_t{in[6 * i + 2 * k]} << 8) | in[6 * i + 2 * k + 1];
    out[2 * i] = static_cast<uint8_t>((sum / 3) >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(sum / 3);
  }
}
// The float and double versions leave the output untouched. They are there to fill their slots in
// the class table, so a test must not take results from them.
void MeanFloat(MeanXform_*, const float*, float*, int64_t) {}
void MeanDouble(MeanXform_*, const double*, double*, int64_t) {}

}  // namespace

GCO_CLASS(MeanXform_, {
    .instance = {gco::slot<ColorXformOp::GetKindIn, MeanKindIn>(),
                 gco::slot<ColorXformOp::GetNComponentsIn, MeanNIn>(),
                 gco::slot<ColorXformOp::GetKindOut, MeanKindOut>(),
                 gco::slot<ColorXformOp::GetNComponentsOut, MeanNOut>(),
                 gco::slot<ColorXformOp::GetIntent, MeanIntent>(),
                 gco::slot<ColorXformOp::Transform8, Mean8>(),
                 gco::slot<ColorXformOp::Transform16, Mean16>(),
                 gco::slot<ColorXformOp::TransformFloat, MeanFloat>(),
                 gco::slot<ColorXformOp::TransformDouble, MeanDouble>()},
    .klass = {},
})

namespace {

class ImageMasks : public ImageTest {
 protected:
  void BindMore() override {
    ImageTest::BindMore();
    // The process-wide colour manager is made on first use and lives until
    // the runtime ends.
    GCO_Discard(Clr_NewBase(kClrKindCMYK));
  }
};

// Pair k holds the lowest and highest key value of component k, both inclusive. There is one pair
// per component, in component order; components without a pair keep what Info set.
ImageInfo Keyed(int32_t w, int32_t h, int32_t n, int32_t bpc,
                std::vector<std::pair<uint32_t, uint32_t>> ranges) {
  ImageInfo info = Info(w, h, n, bpc);
  info.MaskType = kImageMaskColorKey;
  for (size_t k = 0; k < ranges.size(); ++k) {
    info.MaskRanges[k][0] = ranges[k].first;
    info.MaskRanges[k][1] = ranges[k].second;
  }
  return info;
}

// Reads image row, then its mask row, to the end; answers the mask rows.
Bytes MaskRows(ImageExplicitFromChromaKey* e) {
  // The mask is borrowed from the record of e, so it is not discarded here.
  ImageSource* mask = ImageGetInfo(e)->Mask;
  const int64_t d = RowBytes(*ImageGetInfo(e)), md = RowBytes(*ImageGetInfo(mask));
  Bytes row(static_cast<size_t>(d * 8)), mrow(static_cast<size_t>(md)), out;
  // Eight rows are asked for but one is expected back, since the image must not run ahead of its
  // mask. Any other result ends the loop, so the buffer has room for all eight although one is
  // used.
  while (ImageSourceRead(e, row.data(), 8) == 1) {
    EXPECT_EQ(ImageSourceRead(mask, mrow.data(), 1), 1);
    out.insert(out.end(), mrow.begin(), mrow.end());
  }
  return out;
}

TEST_F(ImageMasks, ColourKeyMarksPixelsInsideEveryRange) {
  // The second pixel fails on its middle component alone, 11 being just above 10. The other two
  // are inside all three ranges, giving the bits 1 0 1, or 0xA0 with the row padded to a byte.
  const ImageInfo info = Keyed(3, 1, 3, 8, {{0, 10}, {0, 10}, {200, 255}});
  GcoRef<ImageExplicitFromChromaKey> e(ImageExplicitFromChromaKeyNew(
      gco::Up<ImageSource>(StreamSource(info, {5, 10, 200, 5, 11, 200, 0, 0, 255}))));
  const ImageInfo* ei = ImageGetInfo(e.get());
  EXPECT_EQ(ei->MaskType, kImageMaskExplicit);
  ASSERT_NE(ei->Mask, nullptr);
  const ImageInfo* mi = ImageGetInfo(ei->Mask);
  EXPECT_EQ(mi->NComponents, 1);
  EXPECT_EQ(mi->BitsPerComponent, 1);
  EXPECT_EQ(mi->BytesPerRow, 1);
  EXPECT_EQ(mi->MaskType, kImageMaskNone);
  EXPECT_EQ(MaskRows(e.get()), (Bytes{0xA0}));
}

TEST_F(ImageMasks, EachComponentOutsideItsRangeKeepsThePixel) {
  for (int32_t n : {1, 2, 4})
    for (int32_t bpc : {8, 16}) {
      std::vector<std::pair<uint32_t, uint32_t>> ranges;
      std::vector<uint32_t> samples;
      for (int32_t k = 0; k < n; ++k) ranges.push_back({uint32_t(10 + k), uint32_t(20 + 3 * k)});
      // Pixel 0: every component inside (at the range ends); pixel k + 1:
      // component k just below its range; pixel n + k + 1: just above.
      for (int32_t k = 0; k < n; ++k) samples.push_back(k % 2 ? ranges[k].first : ranges[k].second);
      // The first n pixels go below a range and the next n above one, each with a single component
      // outside. For n = 2 they are (9, 11), (10, 10), (21, 11) and (10, 24).
      for (int32_t out = 0; out < 2 * n; ++out)
        for (int32_t k = 0; k < n; ++k) {
          const int32_t which = out % n;
          const bool below = out < n;
          samples.push_back(k != which ? ranges[k].first
                                       : below ? ranges[k].first - 1 : ranges[k].second + 1);
        }
      const int32_t w = 2 * n + 1;
      GcoRef<ImageExplicitFromChromaKey> e(ImageExplicitFromChromaKeyNew(
          gco::Up<ImageSource>(StreamSource(Keyed(w, 1, n, bpc, ranges), Pack(samples, bpc)))));
      // Only pixel 0 is keyed out, so the first bit alone is set. Four components make 9 pixels
      // and a second mask byte, which must stay 0.
      Bytes want((w + 7) / 8, 0);
      want[0] = 0x80;
      EXPECT_EQ(MaskRows(e.get()), want) << n << " components, " << bpc << " bits";
    }
}

TEST_F(ImageMasks, KeyMaskKeepsInStepWithTheImage) {
  const ImageInfo info = Keyed(2, 4, 1, 8, {{0, 0}});
  // The six bytes make three rows of two pixels: (0, 1), (1, 0) and (0, 0). With 0 as the key
  // value their masks are 0x80, 0x40 and 0xC0.
  GcoRef<ImageExplicitFromChromaKey> e(
      ImageExplicitFromChromaKeyNew(gco::Up<ImageSource>(StreamSource(info, {0, 1, 1, 0, 0, 0}))));
  ImageSource* mask = ImageGetInfo(e.get())->Mask;
  uint8_t rows[16], m[4];
  EXPECT_EQ(ImageSourceRead(mask, m, 1), 0);  // no image row read yet
  EXPECT_EQ(ImageSourceRead(e.get(), rows, 8), 1);
  EXPECT_EQ(ImageSourceRead(mask, m, 2), 1);  // only the row of the image row read
  EXPECT_EQ(m[0], 0x80);
  // A mask row is handed out once; the next one appears only after another image row has been
  // read.
  EXPECT_EQ(ImageSourceRead(mask, m, 1), 0);
  EXPECT_EQ(ImageSourceRead(e.get(), rows, 1), 1);
  EXPECT_EQ(ImageSourceRead(mask, m, 1), 1);
  EXPECT_EQ(m[0], 0x40);
  EXPECT_EQ(ImageSourceRead(e.get(), rows, 1), 1);
  EXPECT_EQ(ImageSourceRead(mask, m, 1), 1);
  EXPECT_EQ(m[0], 0xC0);
  // The data ends after three of four rows: image and mask end together.
  EXPECT_EQ(ImageSourceRead(e.get(), rows, 1), 0);
  EXPECT_EQ(ImageSourceRead(mask, m, 1), 0);
}

TEST_F(ImageMasks, KeyedChainReleasesMaskAndUpstreamOnce) {
  ScriptState st;
  st.data = Bytes(12);
  st.rows = 4;
  ImageExplicitFromChromaKey* e = ImageExplicitFromChromaKeyNew(
      gco::Up<ImageSource>(ScriptSourceNew(Keyed(3, 4, 1, 8, {{0, 5}}), &st)));
  ImageSource* mask = ImageGetInfo(e)->Mask;
  // The extra use lets the mask outlive e. Discarding e must still destroy the upstream source,
  // exactly once, and leave this use as the last one on the mask.
  GCO_Use(mask);  // a consumer keeps the mask a little longer
  GCO_Discard(e);
  EXPECT_EQ(st.destroyed, 1);
  EXPECT_EQ(GCO_GetUseCount(mask), 1);
  GCO_Discard(mask);
}

// ----- one-bit indexed images ----------------------------------------------------------------

Bytes PaletteOf(ImageSource* s) {
  // The colour space must be an indexed one; otherwise the check fails and an empty palette is
  // returned instead of following a null pointer.
  ClrIndex* p = SafeCast<ClrIndex>(ImageGetInfo(s)->ColorSpace);
  EXPECT_NE(p, nullptr);
  if (!p) return {};
  // The table holds one entry per index with as many bytes as the base colour has components, so
  // its length is the count times n.
  const int32_t n = ClrGetNComps(ClrGetBase(gco::Up<Clr>(p)));
  const uint8_t* t = ClrIndexGetTable(p);
  return Bytes(t, t + ClrIndexGetCount(p) * n);
}

TEST_F(ImageMasks, OneBitGrayBecomesATwoEntryPalette) {
  Clr* gray = ClrGrayNew();
  ImageInfo info = Info(10, 2, 1, 1);
  info.ColorSpace = gray;
  const Bytes data = {0xA5, 0xC0, 0x0F, 0x40};
  struct Case {
    uint32_t kind;
    Bytes palette;
  } cases[] = {{3, {0, 0, 0, 255, 255, 255}}, {1, {0, 255}}, {4, {0, 0, 0, 255, 0, 0, 0, 0}}};
  // The kind equals the number of components in a palette entry. Black comes first because sample
  // 0 is black in gray; as CMYK it is {0, 0, 0, 255}, and white is all zeros. The pixel bits pass
  // through unchanged, since each bit already serves as the index.
  for (const Case& c : cases) {
    GcoRef<ImageIndexedFromOneBpc> x(
        ImageIndexedFromOneBpcNew(gco::Up<ImageSource>(StreamSource(info, data)), c.kind));
    const ImageInfo* xi = ImageGetInfo(x.get());
    EXPECT_EQ(xi->NComponents, 1);
    EXPECT_EQ(xi->BitsPerComponent, 1);
    EXPECT_EQ(PaletteOf(gco::Up<ImageSource>(x.get())), c.palette) << c.kind;
    EXPECT_EQ(ReadAll(gco::Up<ImageSource>(x.get())), data);
  }
  // Once the sources are gone, the use held by the test must be the only one left on the colour.
  EXPECT_EQ(GCO_GetUseCount(gray), 1);
  GCO_Discard(gray);
}

TEST_F(ImageMasks, OneBitCmykBecomesSixteenDeviceColours) {
  const ImageInfo info = Info(3, 1, 4, 1);
  // Three pixels of four 1-bit components take 12 bits, which are read again as the 4-bit indices
  // 5, 10 and 15. No data has to move; only the record changes.
  const Bytes data = {0x5A, 0xF0};
  Bytes corners;
  for (int i = 0; i < 16; ++i)
    for (int b = 0; b < 4; ++b) corners.push_back((i >> (3 - b)) & 1 ? 255 : 0);
  Bytes rgb(48), gray(16);
  CLR_CMYK2RGB8_Smart(corners.data(), rgb.data(), 16);
  CLR_CMYK2Gray8(corners.data(), gray.data(), 16);
  struct Case {
    uint32_t kind;
    Bytes palette;
  } cases[] = {{4, corners}, {3, rgb}, {1, gray}};
  for (const Case& c : cases) {
    GcoRef<ImageIndexedFromOneBpc> x(
        ImageIndexedFromOneBpcNew(gco::Up<ImageSource>(StreamSource(info, data)), c.kind));
    EXPECT_EQ(ImageGetInfo(x.get())->BitsPerComponent, 4);
    EXPECT_EQ(ImageGetInfo(x.get())->NComponents, 1);
    EXPECT_EQ(PaletteOf(gco::Up<ImageSource>(x.get())), c.palette) << c.kind;
    EXPECT_EQ(ReadAll(gco::Up<ImageSource>(x.get())), data);
  }
  EXPECT_EQ(Bytes(corners.begin() + 20, corners.begin() + 24), (Bytes{0, 255, 0, 255}));
  // Refusals leave the source with its caller.
  Clr* g = ClrGrayNew();
  // In turn: a wrong depth, a wrong component count and no colour space. The record ok is
  // acceptable in itself, so its two refusals come from the kinds 2 and 21.
  ImageInfo eight = Info(3, 1, 1, 8), three = Info(3, 1, 3, 1), nocolour = Info(3, 1, 1, 1), ok = nocolour;
  eight.ColorSpace = three.ColorSpace = ok.ColorSpace = g;
  struct Bad {
    ImageInfo info;
    uint32_t kind;
  } bad[] = {{eight, 3}, {three, 3}, {nocolour, 3}, {ok, 2}, {ok, 21}};
  for (const Bad& b : bad) {
    FFsImageSource* s = StreamSource(b.info, Bytes(4));
    EXPECT_EQ(ErrorOf([&] { ImageIndexedFromOneBpcNew(gco::Up<ImageSource>(s), b.kind); }), RangeCheck());
    EXPECT_EQ(GCO_GetUseCount(s), 1);
    GCO_Discard(s);
  }
  GCO_Discard(g);
}

// ----- alpha, stencil and transform sources ------------------------------------------------------

TEST_F(ImageMasks, MonoAndSoftStencilPaintTheirColours) {
  {
    // A 1 bit takes the first colour and a 0 bit the second, so 0x80 paints the left pixel red and
    // the right one white.
    const double set[3] = {1, 0, 0}, clear[3] = {1, 1, 1};
    const ImageInfo rec = Info(2, 1, 3, 8);
    GcoRef<ImageFromMono> m(
        ImageFromMonoNew(gco::Up<ImageSource>(StreamSource(Info(2, 1, 1, 1), {0x80})), &rec, set, clear));
    EXPECT_EQ(ReadAll(gco::Up<ImageSource>(m.get())), (Bytes{255, 0, 0, 255, 255, 255}));
  }
  {
    // The colour is multiplied by the stencil value, which is then appended as alpha. 0.5 becomes
    // 127 by truncation, and at stencil 128 it gives (255 + 127 * 128) >> 8 = 64.
    const double colour[3] = {1, 0, 0.5};
    const ImageInfo rec = Info(2, 1, 4, 8);
    GcoRef<ImageFromSoftStencil> s(ImageFromSoftStencilNew(
        gco::Up<ImageSource>(StreamSource(Info(2, 1, 1, 8), {128, 255})), &rec, colour));
    EXPECT_EQ(ReadAll(gco::Up<ImageSource>(s.get())),
              (Bytes{128, 0, (255 + 127 * 128) >> 8, 128, 255, 0, (255 + 127 * 255) >> 8, 255}));
  }
  {
    const double colour[1] = {1};
    const ImageInfo rec = Info(1, 1, 2, 16);
    GcoRef<ImageFromSoftStencil> s(ImageFromSoftStencilNew(
        gco::Up<ImageSource>(StreamSource(Info(1, 1, 1, 16), {0x80, 0x00})), &rec, colour));
    // The 16-bit form of the same rounding gives 0x8000. The arithmetic has to be unsigned, as the
    // sum exceeds the largest 32-bit int.
    const uint32_t c = (65535 + 65535u * 0x8000) >> 16;
    EXPECT_EQ(ReadAll(gco::Up<ImageSource>(s.get())),
              (Bytes{static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c), 0x80, 0x00}));
  }
  // A record of another size or depth is refused.
  const double colour[4] = {};
  // The records differ in turn by width, by depth and by having a single component, which leaves
  // no room for a colour beside the alpha.
  for (const ImageInfo& rec : {Info(3, 1, 4, 8), Info(2, 1, 4, 16), Info(2, 1, 1, 8)}) {
    FFsImageSource* src = StreamSource(Info(2, 1, 1, 8), Bytes(2));
    EXPECT_EQ(ErrorOf([&] { ImageFromSoftStencilNew(gco::Up<ImageSource>(src), &rec, colour); }), RangeCheck());
    GCO_Discard(src);
  }
  const ImageInfo two = Info(2, 1, 2, 8);
  FFsImageSource* src = StreamSource(Info(2, 1, 1, 1), Bytes(1));
  EXPECT_EQ(ErrorOf([&] { ImageFromMonoNew(gco::Up<ImageSource>(src), &two, colour, colour); }), RangeCheck());
  GCO_Discard(src);
}

TEST_F(ImageMasks, ConstantAlphaPremultipliesAndAppends) {
  const Bytes rgb = {10, 200, 255, 0, 1, 2};
  {
    // With a null record the output layout is taken from the source, with one component added.
    // Alpha 1.0 becomes 255, and (c * 255 + 255) >> 8 gives back c exactly.
    GcoRef<ImageAlphaFromImage> a(
        ImageAlphaFromImageNew(gco::Up<ImageSource>(StreamSource(Info(2, 1, 3, 8), rgb)), nullptr, 1.0));
    EXPECT_EQ(ImageGetInfo(a.get())->NComponents, 4);
    EXPECT_EQ(ReadAll(gco::Up<ImageSource>(a.get())), (Bytes{10, 200, 255, 255, 0, 1, 2, 255}));
  }
  {
    GcoRef<ImageAlphaFromImage> a(
        ImageAlphaFromImageNew(gco::Up<ImageSource>(StreamSource(Info(2, 1, 3, 8), rgb)), nullptr, 0.5));
    Bytes want;
    for (int p = 0; p < 2; ++p) {
      // Alpha 0.5 is truncated to 127, so the sample 200 becomes (200 * 127 + 255) >> 8 = 100.
      for (int k = 0; k < 3; ++k) want.push_back(static_cast<uint8_t>((rgb[p * 3 + k] * 127 + 255) >> 8));
      want.push_back(127);
    }
    EXPECT_EQ(ReadAll(gco::Up<ImageSource>(a.get())), want);
  }
  {
    GcoRef<ImageAlphaFromImage> a(
        ImageAlphaFromImageNew(gco::Up<ImageSource>(StreamSource(Info(1, 1, 1, 16), {0xFF, 0xFF})), nullptr, 0.5));
    // 0.5 * 65535 truncates to 32767, and full white then premultiplies to the same 0x7FFF as the
    // alpha.
    const uint32_t a16 = 32767, c = (65535u * a16 + 65535) >> 16;
    EXPECT_EQ(ReadAll(gco::Up<ImageSource>(a.get())),
              (Bytes{static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c), 0x7F, 0xFF}));
  }
  const ImageInfo wrong = Info(2, 1, 3, 8);  // should have 4 components
  FFsImageSource* s = StreamSource(Info(2, 1, 3, 8), rgb);
  EXPECT_EQ(ErrorOf([&] { ImageAlphaFromImageNew(gco::Up<ImageSource>(s), &wrong, 1.0); }), RangeCheck());
  GCO_Discard(s);
}

TEST_F(ImageMasks, ExplicitMaskGivesTheAlpha) {
  const Bytes rgb = {10, 20, 30, 40, 50, 60};
  const ImageInfo rec = Info(2, 1, 4, 8);
  {
    // 1-bit mask: bit 1 clears the whole pixel, bit 0 keeps it opaque.
    GcoRef<ImageAlphaFromExplicit> a(ImageAlphaFromExplicitNew(
        gco::Up<ImageSource>(StreamSource(Info(2, 1, 3, 8), rgb)),
        gco::Up<ImageSource>(StreamSource(Info(2, 1, 1, 1), {0x40})), &rec, nullptr));
    EXPECT_EQ(ReadAll(gco::Up<ImageSource>(a.get())), (Bytes{10, 20, 30, 255, 0, 0, 0, 0}));
  }
  {
    // 8-bit mask through a transfer table.
    uint8_t transfer[256];
    // The table is applied before the mask value is used as alpha: 255 becomes 0 and clears the
    // first pixel, while 55 becomes 200 and turns the sample 40 into (40 * 200 + 255) >> 8 = 32.
    for (int i = 0; i < 256; ++i) transfer[i] = static_cast<uint8_t>(255 - i);
    GcoRef<ImageAlphaFromExplicit> a(ImageAlphaFromExplicitNew(
        gco::Up<ImageSource>(StreamSource(Info(2, 1, 3, 8), rgb)),
        gco::Up<ImageSource>(StreamSource(Info(2, 1, 1, 8), {255, 55})), &rec, transfer));
    Bytes want = {0, 0, 0, 0};
    for (int k = 0; k < 3; ++k) want.push_back(static_cast<uint8_t>((rgb[3 + k] * 200 + 255) >> 8));
    want.push_back(200);
    EXPECT_EQ(ReadAll(gco::Up<ImageSource>(a.get())), want);
  }
  {
    // A mask that ends early counts as 0 for the rest of the image.
    const ImageInfo tall = Info(1, 2, 4, 8);
    // The mask has data for one of its two rows. An alpha of 0 also zeroes the colours of the
    // second row, because the output is premultiplied.
    GcoRef<ImageAlphaFromExplicit> a(ImageAlphaFromExplicitNew(
        gco::Up<ImageSource>(StreamSource(Info(1, 2, 3, 8), rgb)),
        gco::Up<ImageSource>(StreamSource(Info(1, 2, 1, 8), {255})), &tall, nullptr));
    EXPECT_EQ(ReadAll(gco::Up<ImageSource>(a.get())), (Bytes{10, 20, 30, 255, 0, 0, 0, 0}));
  }
  // A record without room for the alpha, or a mask of another size, is
  // refused; both sources stay with the caller.
  const ImageInfo three = Info(2, 1, 3, 8);
  struct Bad {
    // The cases are a record of three components, then masks with a wrong width, two components
    // and a depth of 4 bits.
    ImageInfo rec, mask;
  } bad[] = {{three, Info(2, 1, 1, 1)}, {rec, Info(3, 1, 1, 1)}, {rec, Info(2, 1, 2, 8)}, {rec, Info(2, 1, 1, 4)}};
  for (const Bad& b : bad) {
    FFsImageSource* src = StreamSource(Info(2, 1, 3, 8), rgb);
    FFsImageSource* mask = StreamSource(b.mask, Bytes(8));
    EXPECT_EQ(ErrorOf([&] {
                ImageAlphaFromExplicitNew(gco::Up<ImageSource>(src), gco::Up<ImageSource>(mask), &b.rec, nullptr);
              }),
              RangeCheck());
    EXPECT_EQ(GCO_GetUseCount(src), 1);
    EXPECT_EQ(GCO_GetUseCount(mask), 1);
    GCO_Discard(src);
    GCO_Discard(mask);
  }
}

TEST_F(ImageMasks, TransformSourceRunsRowsThroughTheTransform) {
  // The test holds its own use of x throughout. Both sources borrow the same transform, and x is
  // still read after the first source has been released, so it is discarded last.
  MeanXform_* x = GenericAlloc<MeanXform_>(MeanXform_Bind());
  {
    // The means are (3 + 6 + 9) / 3 = 6 and 255 / 3 = 85, one output byte per pixel.
    GcoRef<ImageTransformSource> t(ImageTransformSourceNew(
        gco::Up<ImageSource>(StreamSource(Info(2, 1, 3, 8), {3, 6, 9, 0, 0, 255})), gco::Up<ColorXform>(x)));
    EXPECT_EQ(ImageGetInfo(t.get())->NComponents, 1);
    EXPECT_EQ(ReadAll(gco::Up<ImageSource>(t.get())), (Bytes{6, 85}));
  }
  {
    GcoRef<ImageTransformSource> t(ImageTransformSourceNew(
        gco::Up<ImageSource>(StreamSource(Info(1, 1, 3, 16), {0, 3, 0, 6, 0, 9})), gco::Up<ColorXform>(x)));
    EXPECT_EQ(ReadAll(gco::Up<ImageSource>(t.get())), (Bytes{0, 6}));
    EXPECT_GT(x->inOrder, 0);  // big-endian on both sides
    EXPECT_GT(x->outOrder, 0);
  }
  FFsImageSource* four = StreamSource(Info(2, 1, 4, 8), Bytes(8));
  EXPECT_EQ(ErrorOf([&] { ImageTransformSourceNew(gco::Up<ImageSource>(four), gco::Up<ColorXform>(x)); }),
            RangeCheck());
  GCO_Discard(four);
  GCO_Discard(x);
}

// The second and third components change from an offset to a signed form by flipping their top
// bit: 128 becomes 0, 0 becomes 128 and 2 becomes 130. At 16 bits only the high byte changes, so
// 0x0001 becomes 0x8001. The first component and a fourth one pass through, and a drop of 1 leaves
// the fourth out.
TEST_F(ImageMasks, IccLabBecomesSignedLab) {
  struct Case {
    ImageInfo info;
    uint32_t drop;
    Bytes in, want;
  } cases[] = {
      {Info(1, 1, 3, 8), 0, {200, 128, 0}, {200, 0, 128}},
      {Info(1, 1, 3, 16), 0, {0x12, 0x34, 0x80, 0x00, 0x00, 0x01}, {0x12, 0x34, 0x00, 0x00, 0x80, 0x01}},
      {Info(1, 1, 4, 8), 0, {1, 2, 3, 4}, {1, 130, 131, 4}},
      {Info(1, 1, 4, 8), 1, {1, 2, 3, 4}, {1, 130, 131}},
  };
  for (const Case& c : cases) {
    GcoRef<IccLabToCieLabConverter> l(
        IccLabToCieLabConverterNew(gco::Up<ImageSource>(StreamSource(c.info, c.in)), c.drop));
    EXPECT_EQ(ImageGetInfo(l.get())->ColorSpace, nullptr);
    EXPECT_EQ(ReadAll(gco::Up<ImageSource>(l.get())), c.want);
  }
  // Two components cannot hold a Lab colour, so the source is refused and remains for the test to
  // discard.
  FFsImageSource* two = StreamSource(Info(1, 1, 2, 8), Bytes(2));
  EXPECT_EQ(ErrorOf([&] { IccLabToCieLabConverterNew(gco::Up<ImageSource>(two), 0); }), RangeCheck());
  GCO_Discard(two);
}

}  // namespace
