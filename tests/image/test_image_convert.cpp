// Colour converters: conversions checked against the colour layer's row
// converters, the packed layouts with alpha, transfer tables, byte swaps,
// indirect colours, host callbacks and the normalising chain.
#include <gtest/gtest.h>

#include <string>

#include "image/image_convert.h"
#include "image/image_decode.h"
#include "image_test.h"

using namespace image_test;

namespace {

using ImageConvert = ImageTest;

// Checks colour conversion by feeding small byte rows through a converter and comparing what is
// read back with literal bytes or with the colour layer's own row functions. The first two tests
// share one path: the row becomes a stream source, a converter is built on it, its output record
// is checked and the rows are read to the end. A converter that is made takes over its source,
// whereas one that is refused leaves the source to the caller, who discards it. The normalising
// chain differs, since it consumes its source even when it fails.
Bytes RunConverter(const Bytes& row, int32_t width, uint32_t from, uint32_t to, int32_t bpc) {
  const ImageInfo info = Info(width, 1, Image_FamilySamples(from), bpc);
  GcoRef<ImageColorConverter> c(
      ImageColorConverterNew(gco::Up<ImageSource>(StreamSource(info, row)), from, to));
  EXPECT_NE(c.get(), nullptr);
  // The expectation above does not stop the function, so a null converter has to be caught before
  // it is used.
  if (!c) return {};
  EXPECT_EQ(ImageGetInfo(c.get())->NComponents, Image_FamilySamples(to));
  EXPECT_EQ(ImageGetInfo(c.get())->ColorSpace, nullptr);
  return ReadAll(gco::Up<ImageSource>(c.get()));
}

TEST_F(ImageConvert, DeviceConversionsAgreeWithTheColourConverters) {
  // Codes 1, 3 and 4 stand for gray, RGB and CMYK rows; each pair names its 8-bit and its 16-bit
  // reference function.
  struct Case {
    uint32_t from, to;
    ClrRowConverter c8, c16;
  } cases[] = {
      {1, 3, CLR_Gray2RGB8, CLR_Gray2RGB16},     {1, 4, CLR_Gray2CMYK8, CLR_Gray2CMYK16},
      {3, 1, CLR_RGB2Gray8, CLR_RGB2Gray16},     {3, 4, CLR_RGB2CMYK8, CLR_RGB2CMYK16},
      {4, 1, CLR_CMYK2Gray8, CLR_CMYK2Gray16},   {4, 3, CLR_CMYK2RGB8_Smart, CLR_CMYK2RGB16_Smart},
  };
  const int32_t w = 37;
  for (const Case& c : cases)
    for (int32_t bpc : {8, 16}) {
      // Bytes per sample, 1 or 2. It scales the buffers, while the width passed to the reference
      // function stays in pixels.
      const int s = bpc / 8;
      // The seed differs for each pair, for example 10 for 1 to 3 and 22 for 3 to 1, so no two
      // pairs share a pattern.
      Bytes row = Pattern(static_cast<size_t>(w * Image_FamilySamples(c.from) * s), c.from * 7 + c.to);
      // This must follow the random fill, which would otherwise overwrite the zero pixel.
      std::memset(row.data(), 0, static_cast<size_t>(Image_FamilySamples(c.from) * s));  // white/black pixel
      Bytes want(static_cast<size_t>(w * Image_FamilySamples(c.to) * s));
      (bpc == 8 ? c.c8 : c.c16)(row.data(), want.data(), w);
      EXPECT_EQ(RunConverter(row, w, c.from, c.to, bpc), want) << c.from << "->" << c.to << " " << bpc;
    }
  // "FastCMYK" picks the fast converter when the converter is made.
  ini_SetBool("FastCMYK", 1);
  // Nine CMYK pixels of four bytes become nine RGB pixels, 27 bytes.
  const Bytes cmyk = Pattern(4 * 9, 99);
  Bytes fast(27);
  CLR_CMYK2RGB8_Fast(cmyk.data(), fast.data(), 9);
  EXPECT_EQ(RunConverter(cmyk, 9, 4, 3, 8), fast);
  // Unloading the options drops the setting, so it does not carry over into later tests.
  ini_UnloadGlobals();
}

TEST_F(ImageConvert, PackedLayoutsWithAlpha) {
  // Premultiplied samples are divided by alpha and cut, not rounded: 100 with alpha 200 gives 100
  // * 255 / 200 = 127.5, stored as 127, and 40 with alpha 128 gives 79. Alpha 0 cannot be divided
  // by and yields white, which is 255 in RGB and 0 in CMYK.
  struct Case {
    std::string name;
    uint32_t from, to;
    Bytes in, want;
  } cases[] = {
      {"premultiplied RGB", 7, 3, {100, 50, 0, 200, 10, 20, 30, 0, 1, 2, 3, 255}, {127, 63, 0, 255, 255, 255, 1, 2, 3}},
      {"premultiplied CMYK", 9, 4, {0, 0, 0, 0, 0, 10, 20, 30, 40, 128}, {0, 0, 0, 0, 19, 39, 59, 79}},
      {"premultiplied CMYK to RGB, no alpha", 9, 3, {9, 9, 9, 9, 0}, {255, 255, 255}},
      {"alpha of RGBA", 7, 20, {1, 2, 3, 4}, {4}},
      {"alpha of CMYKA", 9, 1, {1, 2, 3, 4, 5}, {5}},
      {"gray of gray+alpha", 2, 1, {7, 8, 9, 10}, {7, 9}},
      {"alpha of gray+alpha", 2, 20, {7, 8, 9, 10}, {8, 10}},
      {"RGB to BGR", 3, 5, {1, 2, 3}, {3, 2, 1}},
      {"BGR to RGB", 5, 3, {1, 2, 3}, {3, 2, 1}},
      {"RGBX", 6, 3, {1, 2, 3, 4}, {1, 2, 3}},
      {"CMYKX", 8, 4, {1, 2, 3, 4, 5}, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    // The width follows from the input: 12 bytes of four samples make 3 pixels.
    const int32_t w = static_cast<int32_t>(c.in.size()) / Image_FamilySamples(c.from);
    EXPECT_EQ(RunConverter(c.in, w, c.from, c.to, 8), c.want) << c.name;
  }
  // Five-sample CMYK to RGB goes through the CMYK converter.
  const Bytes cmyk5 = {255, 0, 0, 0, 77};
  Bytes want(3);
  // The reference function reads four samples, so the fifth, 77, must have no influence on the
  // result.
  CLR_CMYK2RGB8_Smart(cmyk5.data(), want.data(), 1);
  EXPECT_EQ(RunConverter(cmyk5, 1, 8, 3, 8), want);
  // The 16-bit forms of the layouts the 8-bit table alone knew.
  EXPECT_EQ(RunConverter({0x12, 0x34, 0x56, 0x78}, 1, 2, 20, 16), (Bytes{0x56, 0x78}));
  // Four zero inks under alpha 0x8000 stay zero after the division, and no ink is white in RGB.
  EXPECT_EQ(RunConverter({0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x00}, 1, 9, 3, 16),
            (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(ImageConvert, ConverterRefusesWhatItCannotConvert) {
  const Bytes row(64);
  {
    FFsImageSource* s = StreamSource(Info(4, 1, 3, 8), row);
    // Equal kinds need no converter, so the answer is null without an error and the source still
    // belongs to the test.
    EXPECT_EQ(ImageColorConverterNew(gco::Up<ImageSource>(s), 3, 3), nullptr);
    GCO_Discard(s);
  }
  struct Case {
    ImageInfo info;
    uint32_t from, to;
  } bad[] = {
      {Info(4, 1, 3, 4), 3, 1},   // 4-bit rows
      {Info(4, 1, 1, 8), 3, 1},   // rows of one sample where RGB is read
      {Info(4, 1, 4, 8), 3, 1},
      {Info(4, 1, 3, 8), 3, 9},   // no such pair
      {Info(4, 1, 3, 8), 42, 3},
  };
  for (const Case& c : bad) {
    FFsImageSource* s = StreamSource(c.info, row);
    EXPECT_EQ(ErrorOf([&] { ImageColorConverterNew(gco::Up<ImageSource>(s), c.from, c.to); }),
              RangeCheck());
    // A refused construction must neither keep a reference to the source nor drop the caller's.
    EXPECT_EQ(GCO_GetUseCount(s), 1);
    GCO_Discard(s);
  }
}

TEST_F(ImageConvert, GammaTablesPerComponent) {
  uint8_t identity[256], zero[256] = {}, invert[256];
  for (int i = 0; i < 256; ++i) identity[i] = static_cast<uint8_t>(i), invert[i] = static_cast<uint8_t>(255 - i);
  const Bytes row = Pattern(4 * 5);
  // Builds a converter over a fresh source and returns its rows. The number of tables comes from
  // the vector, so a short vector leaves the last components without one.
  auto run = [&](const ImageInfo& info, const Bytes& data, std::vector<const uint8_t*> tables,
                 uint32_t subtractive) {
    GcoRef<ImageGammaConverter> g(ImageGammaConverterNew(
        gco::Up<ImageSource>(StreamSource(info, data)), tables.data(),
        static_cast<int32_t>(tables.size()), 256, subtractive));
    return ReadAll(gco::Up<ImageSource>(g.get()));
  };
  const ImageInfo cmyk = Info(5, 1, 4, 8);
  EXPECT_EQ(run(cmyk, row, {identity, identity, identity, identity}, 1), row);
  // In the subtractive mode a sample is complemented before the lookup and again after it.
  // Identity tables therefore change nothing, since 255 - (255 - v) = v, while zero tables give
  // 255 - 0 = 255.
  EXPECT_EQ(run(cmyk, row, {zero, zero, zero, zero}, 1), Bytes(20, 255));
  Bytes mixed = row;
  // The second component of each four-sample pixel is the one that meets the inverting table.
  for (size_t i = 0; i < mixed.size(); i += 4) mixed[i + 1] = static_cast<uint8_t>(255 - mixed[i + 1]);
  // A component without a table passes unchanged.
  EXPECT_EQ(run(cmyk, row, {identity, invert}, 0), mixed);
  // A 16-bit sample is looked up by its high byte, and the result fills both bytes: 0x1234 becomes
  // 0x1212. The low byte is lost even with an identity table.
  EXPECT_EQ(run(Info(1, 1, 1, 16), {0x12, 0x34}, {identity}, 0), (Bytes{0x12, 0x12}));
  EXPECT_EQ(run(Info(1, 1, 1, 16), {0x12, 0x34}, {identity}, 1), (Bytes{0x12, 0x12}));
  // 31 tables are accepted, 32 are not; the length must be 256.
  std::vector<const uint8_t*> many(32, identity);
  const Bytes wide(31);
  GcoRef<ImageGammaConverter> ok(ImageGammaConverterNew(
      gco::Up<ImageSource>(StreamSource(Info(1, 1, 31, 8), wide)), many.data(), 31, 256, 0));
  EXPECT_NE(ok.get(), nullptr);
  // One count too high, one table length too short and one negative count, each wrong in a single
  // respect.
  for (auto [n, len] : {std::pair{32, 256}, {1, 255}, {-1, 256}}) {
    FFsImageSource* s = StreamSource(Info(1, 1, 31, 8), wide);
    EXPECT_EQ(ErrorOf([&] { ImageGammaConverterNew(gco::Up<ImageSource>(s), many.data(), n, len, 0); }),
              RangeCheck());
    GCO_Discard(s);
  }
}

TEST_F(ImageConvert, ByteSwapExchangesSampleBytes) {
  GcoRef<ImageByteSwap> b(
      ImageByteSwapNew(gco::Up<ImageSource>(StreamSource(Info(2, 1, 1, 16), {0x12, 0x34, 0x56, 0x78}))));
  EXPECT_EQ(ReadAll(gco::Up<ImageSource>(b.get())), (Bytes{0x34, 0x12, 0x78, 0x56}));
}

TEST_F(ImageConvert, IndirectColoursResolveToTheirBase) {
  Clr* rgb = ClrRgbNew();
  const uint8_t table[4 * 3] = {0, 0, 0, 255, 0, 0, 0, 255, 0, 9, 9, 9};
  ClrIndex* index = ClrIndex_New(rgb, 4, table, 0);
  // The index colour keeps its base alive, so the test can give up its own reference here.
  GCO_Discard(rgb);
  ImageInfo info = Info(5, 1, 1, 8);
  info.ColorSpace = gco::Up<Clr>(index);
  {
    // The table has entries 0 to 3. Index 200 lies beyond them and is held to the last entry,
    // which gives 9, 9, 9.
    GcoRef<ImageResolveIndirect> r(ImageResolveIndirectNew(
        gco::Up<ImageSource>(StreamSource(info, {0, 1, 2, 3, 200})), gco::Up<ClrIndirect>(index)));
    EXPECT_EQ(ImageGetInfo(r.get())->NComponents, 3);
    EXPECT_EQ(ImageGetInfo(r.get())->ColorSpace, ClrGetBase(gco::Up<Clr>(index)));
    // One reference is the test's and the other is held through the converter; closing the scope
    // gives the second one back.
    EXPECT_EQ(GCO_GetUseCount(index), 2);
    EXPECT_EQ(ReadAll(gco::Up<ImageSource>(r.get())),
              (Bytes{0, 0, 0, 255, 0, 0, 0, 255, 0, 9, 9, 9, 9, 9, 9}));
  }
  EXPECT_EQ(GCO_GetUseCount(index), 1);
  {
    ImageInfo wide = info;
    wide.BitsPerComponent = 16;
    GcoRef<ImageResolveIndirect> r(ImageResolveIndirectNew(
        gco::Up<ImageSource>(StreamSource(wide, {0, 1, 0, 0, 0, 2, 0, 3, 0, 1})), gco::Up<ClrIndirect>(index)));
    const Bytes got = ReadAll(gco::Up<ImageSource>(r.get()));
    // Five pixels of three 16-bit samples make 30 bytes. This is asserted because the next line
    // reads the first six.
    ASSERT_EQ(got.size(), 30u);
    // The first index is 1, pure red, and its 8-bit value 255 is widened to 0xFFFF.
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 6), (Bytes{0xFF, 0xFF, 0, 0, 0, 0}));
  }
  // Rows of three samples are not indices of a one-component colour.
  ImageInfo three = Info(5, 1, 3, 8);
  FFsImageSource* s = StreamSource(three, Bytes(15));
  EXPECT_EQ(ErrorOf([&] { ImageResolveIndirectNew(gco::Up<ImageSource>(s), gco::Up<ClrIndirect>(index)); }),
            RangeCheck());
  GCO_Discard(s);
  GCO_Discard(index);
}

struct CallbackLog {
  std::vector<int32_t> rows;
  uint32_t kind = 0;
  int32_t bpc = 0;
};
// Stands in for a host's conversion: it notes the row number, kind and depth, then writes one
// inverted sample for every three read. It treats samples as single bytes, so it fits 8-bit rows
// only.
void Invert3To1(void* ctx, uint32_t kind, Clr*, int32_t bpc, const uint8_t* src, uint8_t* dst,
                int32_t width, int32_t, int32_t row) {
  auto* log = static_cast<CallbackLog*>(ctx);
  log->rows.push_back(row);
  log->kind = kind;
  log->bpc = bpc;
  for (int32_t x = 0; x < width; ++x) dst[x] = static_cast<uint8_t>(255 - src[3 * x]);
}

TEST_F(ImageConvert, CallbackConverterHandsEachRowToTheHost) {
  CallbackLog log;
  const Bytes data = {10, 0, 0, 20, 0, 0, 30, 0, 0, 40, 0, 0};
  GcoRef<ImageCallbackConverter> c(ImageCallbackConverterNew(
      gco::Up<ImageSource>(StreamSource(Info(2, 2, 3, 8), data)), nullptr, 3, 1, Invert3To1, &log));
  EXPECT_EQ(ImageGetInfo(c.get())->NComponents, 1);
  // Reading one row at a time shows that the row number carries on between reads: the log holds 0
  // and 1, not 0 twice.
  EXPECT_EQ(ReadAll(gco::Up<ImageSource>(c.get()), 1), (Bytes{245, 235, 225, 215}));
  EXPECT_EQ(log.rows, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(log.kind, 3u);
  EXPECT_EQ(log.bpc, 8);
}

TEST_F(ImageConvert, NormalizeBuildsTheWholeChain) {
  // A 4-bit Indexed image over RGB, to 8-bit gray.
  Clr* rgb = ClrRgbNew();
  const uint8_t table[3 * 3] = {255, 255, 255, 255, 0, 0, 0, 0, 0};
  ClrIndex* index = ClrIndex_New(rgb, 3, table, 0);
  GCO_Discard(rgb);
  ImageInfo info = Info(4, 1, 1, 4);
  info.ColorSpace = gco::Up<Clr>(index);
  // Four-bit indices are packed two to a byte, high half first, giving 0x01 and 0x29. Index 9 is
  // past the last entry, 2, and resolves to black like that entry.
  const Bytes data = Pack({0, 1, 2, 9}, 4);
  ImageSource* chain = ImageSource_Normalize(gco::Up<ImageSource>(StreamSource(info, data)), 8, 1);
  const Bytes got = ReadAll(chain);
  // These are the RGB pixels the indices stand for: white, red, black and black. The expected gray
  // is computed from them by the colour layer.
  Bytes rows = {255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0}, want(4);
  CLR_RGB2Gray8(rows.data(), want.data(), 4);
  EXPECT_EQ(got, want);
  // Normalising also switches the index colour itself to the image mode, a change that outlasts
  // the chain.
  EXPECT_EQ(ClrGetMode(gco::Up<Clr>(index)), kClrModeImage);
  GCO_Discard(chain);
  // An 8-bit gray image with a reversing Decode to RGB.
  ImageInfo gray = Info(3, 1, 1, 8);
  Clr* g = ClrGrayNew();
  gray.ColorSpace = g;
  gray.HasDecode = 1;
  // A Decode running from 1 to 0 reverses the samples, so 100 becomes 255 - 100 = 155, which is
  // then repeated for red, green and blue.
  gray.Decode[0] = 1;
  gray.Decode[1] = 0;
  chain = ImageSource_Normalize(gco::Up<ImageSource>(StreamSource(gray, {0, 100, 255})), 8, 3);
  EXPECT_EQ(ReadAll(chain), (Bytes{255, 255, 255, 155, 155, 155, 0, 0, 0}));
  GCO_Discard(chain);
  // A failure releases everything it was given.
  ImageInfo odd = Info(3, 1, 2, 8);
  odd.ColorSpace = g;
  // Rows of two samples do not fit a gray colour of one component. No discard follows, because the
  // source has already been released by the failing call.
  EXPECT_EQ(ErrorOf([&] { ImageSource_Normalize(gco::Up<ImageSource>(StreamSource(odd, Bytes(6))), 8, 3); }),
            RangeCheck());
  // The gray colour is released last because the records above refer to it.
  GCO_Discard(g);
  GCO_Discard(index);
}

}  // namespace
