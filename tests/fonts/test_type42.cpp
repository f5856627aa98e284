// Type 42 fonts built in the test from a TrueType file of Debian's
// fonts-liberation: sfnts strings, OrigMatrix modes, outlines into a path,
// bitmaps, the GlyphDirectory served on demand, the same-font check, and
// dictionaries that are not Type 42 fonts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "fonts/type42.h"
#include "geometry/gxe.h"
#include "geometry/pth.h"
#include "standin/disk_ioprocs.h"
#include "temp_dir.h"

namespace {

const std::string kLiberationMono = "/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf";

uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The glyf data of each glyph of a TrueType file, through its loca table.
std::vector<std::string> GlyphData(const std::vector<uint8_t>& f) {
  const uint16_t tables = Be16(&f[4]);
  uint32_t glyf = 0, loca = 0, head = 0, maxp = 0;
  for (uint16_t i = 0; i < tables; ++i) {
    const uint8_t* rec = &f[12 + 16 * i];
    const std::string tag(reinterpret_cast<const char*>(rec), 4);
    const uint32_t offset = Be32(rec + 8);
    if (tag == "glyf") glyf = offset;
    if (tag == "loca") loca = offset;
    if (tag == "head") head = offset;
    if (tag == "maxp") maxp = offset;
  }
  const bool longOffsets = Be16(&f[head + 50]) != 0;
  const uint16_t count = Be16(&f[maxp + 4]);
  auto at = [&](int i) {
    return longOffsets ? Be32(&f[loca + 4 * i]) : uint32_t{Be16(&f[loca + 2 * i])} * 2;
  };
  std::vector<std::string> out;
  for (int g = 0; g < count; ++g)
    out.emplace_back(reinterpret_cast<const char*>(&f[glyf + at(g)]), at(g + 1) - at(g));
  return out;
}

class Type42Test : public CoreTest {
 protected:
  void BindMore() override {
    CoreTest::BindMore();
    GXE_Code(kGxe_FreeTypeError);
    DiskIOProcs_Install();
  }
  void SetUp() override {
    CoreTest::SetUp();
    file_ = testing_support::ReadBytes(kLiberationMono);
    ASSERT_GT(file_.size(), 70000u);
  }
  void TearDown() override {
    UnbindClass(gType42);
    CoreTest::TearDown();
  }
  PsObject Bytes(const std::string& s) {
    PsObject o;
    PSSTR_NewAlloc(ctx, s.data(), static_cast<int64_t>(s.size()), &o);
    return o;
  }
  // The file as sfnts strings of at most 65534 bytes, plus extra strings.
  PsObject Sfnts(const std::vector<std::string>& extra = {}) {
    std::vector<PsObject> parts;
    for (size_t at = 0; at < file_.size(); at += 65534)
      parts.push_back(Bytes(std::string(reinterpret_cast<const char*>(&file_[at]),
                                        std::min<size_t>(65534, file_.size() - at))));
    for (const std::string& e : extra) parts.push_back(Bytes(e));
    PsObject a;
    psacreat_(ctx, &a, 0, static_cast<int64_t>(parts.size()));
    for (size_t i = 0; i < parts.size(); ++i) psaput_(ctx, &a, static_cast<int64_t>(i), &parts[i]);
    return a;
  }
  PsDict* FontDict(const PsObject& sfnts) {
    PsObject d = Dict(8);
    psdict_put(ctx, d.value.dict, "sfnts", &sfnts);
    return d.value.dict;
  }
  std::vector<uint8_t> file_;
};

TEST_F(Type42Test, SfntsMakeAFace) {
  // A last string of odd length ending in a zero byte loses that byte.
  PsDict* d = FontDict(Sfnts({std::string(1, '\0')}));
  Type42* t = Type42NewFromDict(d, ctx);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->size, file_.size());
  EXPECT_FALSE(Type42IsFromFile(t));
  EXPECT_EQ(Type42HasGlyphDirectory(t), 0u);
  const uint32_t a = Type42CharIndex(t, 'A');
  EXPECT_GT(a, 0u);
  EXPECT_EQ(Type42GlyphByName(t, "A"), a);
  EXPECT_EQ(Type42GlyphByName(t, "no-such-glyph"), 0u);
  char name[64];
  EXPECT_EQ(Type42GlyphName(t, a, name, sizeof name), 0);
  EXPECT_STREQ(name, "A");
  EXPECT_EQ(Type42GlyphName(t, 1000000, name, sizeof name), -1);
  Type42SetUserWord(t, 77);
  EXPECT_EQ(Type42UserWord(t), 77u);
  EXPECT_EQ(Type42IsSameFont(t, d), 1);
  GCO_Discard(gco::AsGeneric(t));
  // One that ends in another byte keeps it (and is then not a clean file,
  // which the rasteriser still opens).
  Type42* kept = Type42NewFromDict(FontDict(Sfnts({std::string(1, 'x')})), ctx);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->size, file_.size() + 1);
  GCO_Discard(gco::AsGeneric(kept));
}

TEST_F(Type42Test, OutlinesAndWidthsUnderSmallAndLargeMatrices) {
  Type42* t = Type42NewFromDict(FontDict(Sfnts()), ctx);
  ASSERT_NE(t, nullptr);
  const uint32_t g = Type42CharIndex(t, 'H');
  const double small[6] = {0.012, 0, 0, 0.012, 0, 0};
  const double large[6] = {12, 0, 0, 12, 100, 200};
  Pth* p = PthNew();
  const double wSmall = Type42GlyphOutline(t, g, small, nullptr);
  const double wLarge = Type42GlyphOutline(t, g, large, p);
  // LiberationMono advances are 1229/2048 em.
  EXPECT_NEAR(wLarge, 1229.0 / 2048, 1e-3);
  EXPECT_NEAR(wSmall, wLarge * 1000, 1e-6);
  ASSERT_GT(PthCount(p), 4);
  double box[4];
  PthGetBBox(p, box);
  // The H stands on the baseline, moved by the translation, 12 units an em.
  EXPECT_NEAR(box[1], 200, 0.01);
  EXPECT_GT(box[0], 100);
  EXPECT_LT(box[2], 100 + 12);
  const double height = box[3] - box[1];
  EXPECT_GT(height, 12 * 0.6);
  EXPECT_LT(height, 12 * 0.75);
  GCO_Discard(gco::AsGeneric(p));
  // Twice the matrix, twice the glyph.
  const double twice[6] = {24, 0, 0, 24, 0, 0};
  Pth* q = PthNew();
  Type42GlyphOutline(t, g, twice, q);
  PthGetBBox(q, box);
  EXPECT_NEAR(box[3] - box[1], 2 * height, 1e-6);
  GCO_Discard(gco::AsGeneric(q));
  EXPECT_EQ(Type42GlyphOutline(t, 1000000, large, nullptr), 0.0);
  GCO_Discard(gco::AsGeneric(t));
}

TEST_F(Type42Test, BitmapsAndTheOrigMatrixMode) {
  struct Case {
    const char* what;
    std::vector<double> orig;  // empty: no OrigMatrix
    int32_t mode;
  } cases[] = {{"none", {}, -1},
               {"thousandth", {0.001, 0, 0, 0.001, 0, 0}, 1},
               {"unit", {1, 0, 0, 1, 0, 0}, 0}};
  for (const Case& c : cases) {
    PsDict* d = FontDict(Sfnts());
    if (!c.orig.empty()) {
      PsObject m = Array({Real(c.orig[0]), Real(c.orig[1]), Real(c.orig[2]), Real(c.orig[3]),
                          Real(c.orig[4]), Real(c.orig[5])});
      psdict_put(ctx, d, "OrigMatrix", &m);
    }
    Type42* t = Type42NewFromDict(d, ctx);
    ASSERT_NE(t, nullptr) << c.what;
    EXPECT_EQ(t->matrixMode, c.mode) << c.what;
    const uint32_t g = Type42CharIndex(t, 'H');
    Type42Bitmap b{};
    const double m[6] = {0.05, 0, 0, 0.05, 0, 0};  // 50 pixels once scaled
    const int made = Type42GlyphBitmap(t, g, m, 8, &b);
    if (c.mode == 0) {
      // Taken as given, the glyph is a twentieth of a pixel.
      if (made) EXPECT_LE(b.rows, 2u) << c.what;
    } else {
      ASSERT_EQ(made, 1) << c.what;
      EXPECT_GT(b.rows, 30u) << c.what;
      EXPECT_LT(b.rows, 38u) << c.what;
    }
    // Outlines after a bitmap come at the face's own size again.
    const double big[6] = {12, 0, 0, 12, 0, 0};
    EXPECT_NEAR(Type42GlyphOutline(t, g, big, nullptr), 1229.0 / 2048, 1e-3) << c.what;
    GCO_Discard(gco::AsGeneric(t));
  }
}

TEST_F(Type42Test, GlyphDirectoryServesGlyphData) {
  const std::vector<std::string> glyphs = GlyphData(file_);
  ASSERT_GT(glyphs.size(), 100u);
  Type42* plain = Type42NewFromDict(FontDict(Sfnts()), ctx);
  ASSERT_NE(plain, nullptr);
  const uint32_t gA = Type42CharIndex(plain, 'A'), gB = Type42CharIndex(plain, 'B');
  // A directory whose entry for A holds B's data.
  PsObject dir;
  psacreat_(ctx, &dir, 0, static_cast<int64_t>(glyphs.size()));
  for (size_t g = 0; g < glyphs.size(); ++g) {
    PsObject s = Bytes(g == gA ? glyphs[gB] : glyphs[g]);
    psaput_(ctx, &dir, static_cast<int64_t>(g), &s);
  }
  PsDict* d = FontDict(Sfnts());
  psdict_put(ctx, d, "GlyphDirectory", &dir);
  Type42* t = Type42NewFromDict(d, ctx);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Type42HasGlyphDirectory(t), 1u);
  const double m[6] = {100, 0, 0, 100, 0, 0};
  auto box = [&](Type42* font, uint32_t g) {
    Pth* p = PthNew();
    Type42GlyphOutline(font, g, m, p);
    double b[4] = {0, 0, 0, 0};
    if (PthCount(p) > 0) PthGetBBox(p, b);
    GCO_Discard(gco::AsGeneric(p));
    // The glyph's size (its place follows the metrics of the index asked).
    return std::vector<double>{b[2] - b[0], b[3] - b[1]};
  };
  const std::vector<double> served = box(t, gA), b = box(plain, gB), a = box(plain, gA);
  EXPECT_NEAR(served[0], b[0], 1e-9);
  EXPECT_NEAR(served[1], b[1], 1e-9);
  EXPECT_GT(std::abs(served[0] - a[0]) + std::abs(served[1] - a[1]), 1.0);
  // Same sfnts, one with a directory and one without: not the same font.
  EXPECT_EQ(Type42IsSameFont(t, d), 1);
  EXPECT_EQ(Type42IsSameFont(plain, d), 0);
  EXPECT_EQ(Type42IsSameFont(t, FontDict(Sfnts())), 0);
  // Changed sfnts are another font.
  EXPECT_EQ(Type42IsSameFont(plain, FontDict(Sfnts({"xy"}))), 0);
  GCO_Discard(gco::AsGeneric(t));
  GCO_Discard(gco::AsGeneric(plain));
}

TEST_F(Type42Test, DictionariesThatAreNotType42Fonts) {
  PsObject d = Dict(4);
  EXPECT_EQ(Type42NewFromDict(d.value.dict, ctx), nullptr);  // no sfnts
  PsObject notArray = Int(3);
  EXPECT_EQ(Type42NewFromDict(FontDict(notArray), ctx), nullptr);
  EXPECT_EQ(Type42NewFromDict(FontDict(Array({Int(1)})), ctx), nullptr);
  EXPECT_EQ(Type42NewFromDict(FontDict(Array({Str("not a font at all")})), ctx), nullptr);
  EXPECT_EQ(Type42NewFromDict(FontDict(Array({})), ctx), nullptr);
  EXPECT_EQ(Type42NewFromDict(nullptr, ctx), nullptr);
}

TEST_F(Type42Test, FromAFile) {
  Type42* t = Type42NewFromFile(kLiberationMono.c_str(), ctx);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(Type42IsFromFile(t));
  EXPECT_EQ(t->notSfnt, 0u);
  EXPECT_GT(Type42CharIndex(t, 'A'), 0u);
  Type42* same = GenericClone(t);
  EXPECT_EQ(same, t);
  GCO_Discard(gco::AsGeneric(same));
  GCO_Discard(gco::AsGeneric(t));
  EXPECT_EQ(Type42NewFromFile("/no/such/font.ttf", ctx), nullptr);
  testing_support::TempDir dir;
  EXPECT_EQ(Type42NewFromFile(dir.Add("junk.ttf", "junk").c_str(), ctx), nullptr);
}

}  // namespace
