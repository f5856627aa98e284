// The font over the rasteriser: Type 1 files of fonts-urw-base35 and a
// TrueType file of fonts-dejavu-core opened through the layer; advances
// against the AFM files, outlines, bitmaps, matrices a document can make
// singular or huge, clones, memory faces and the counted memory of the
// rasteriser.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "font_fixture.h"
#include "fonts/charmap.h"
#include "geometry/gxe.h"
#include "temp_dir.h"
#include "runtime/rt_string.h"
#include "text/encodings.h"

namespace {

// code -> WX of the encoded characters of an AFM file.
std::map<int, int> AfmWidths(const std::string& path) {
  std::map<int, int> out;
  // A file that cannot be opened yields an empty map, which callers must check for.
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    int code = 0, wx = 0;
    // Both numbers must convert, so other AFM lines are passed over. "C 65 ; WX 722 ;" stores 722
    // under 65. Glyphs outside the encoding carry code -1 and are dropped.
    if (std::sscanf(line.c_str(), "C %d ; WX %d ;", &code, &wx) == 2 && code >= 0) out[code] = wx;
  }
  return out;
}

class FntFTTest : public FontTest {};

TEST_F(FntFTTest, Type1AdvancesMatchTheirAfm) {
  for (const char* base : {"NimbusRoman-Regular", "NimbusSans-Bold", "NimbusMonoPS-Regular",
                           "StandardSymbolsPS"}) {
    FontRef font(FntFTNew((kUrwDir + base + ".t1").c_str()));
    ASSERT_NE(font.f, nullptr) << base;
    EXPECT_EQ(FntKind(font.fnt()), 1u) << base;
    const std::map<int, int> widths = AfmWidths(kUrwDir + base + ".afm");
    // Without this an unread AFM file would leave the loop below with nothing to compare, and the
    // test would pass. AFM widths are in thousandths of the em, so 722 is compared with an advance
    // of 0.722.
    ASSERT_GT(widths.size(), 90u) << base;
    for (const auto& [code, wx] : widths)
      EXPECT_NEAR(FntAdvanceWidth(font.fnt(), code), wx / 1000.0, 1e-9) << base << " code " << code;
  }
  FontRef times(FntFTNew((kUrwDir + "NimbusRoman-Regular.t1").c_str()));
  EXPECT_DOUBLE_EQ(FntAdvanceWidth(times.fnt(), 'A'), 0.722);
  EXPECT_STREQ(FntName(times.fnt()), "Nimbus Roman");
  // Of a Type 1 face's two charmaps, the first is the synthesised Unicode
  // one: the font's own encoding is chosen.
  ASSERT_EQ(times.f->face->num_charmaps, 2);
  EXPECT_EQ(times.f->face->charmaps[0]->encoding, FT_ENCODING_UNICODE);
  EXPECT_EQ(times.f->face->charmap, times.f->face->charmaps[1]);
  EXPECT_TRUE(FntHasFlags(times.fnt(), kFntSerif));
  FontRef mono(FntFTNew((kUrwDir + "NimbusMonoPS-Regular.t1").c_str()));
  EXPECT_TRUE(FntHasFlags(mono.fnt(), kFntFixedPitch));
}

// Opening by path reports failure with a null result, unlike FntFTNewFromMemory, which raises an
// error for bytes it cannot use.
TEST_F(FntFTTest, MissingFileGivesNull) {
  EXPECT_EQ(FntFTNew("/nonexistent/font.t1"), nullptr);
  EXPECT_EQ(FntFTNew(""), nullptr);
  // FreeType takes a negative face index as a query about the file, not as a face to use, so here
  // it must end in null even though the file is good.
  EXPECT_EQ(FntFTNewFromFile((kUrwDir + "NimbusRoman-Regular.t1").c_str(), -1), nullptr);
}

TEST_F(FntFTTest, TrueTypeByNameAndByUnicode) {
  // The expected glyph and advance come from a separate FreeType library, so the layer is not
  // compared with itself.
  FT_Library lib = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face ref = nullptr;
  ASSERT_EQ(FT_New_Face(lib, kDejaVuSans.c_str(), 0, &ref), 0);
  const FT_UInt gA = FT_Get_Char_Index(ref, 'A');
  // FT_LOAD_NO_SCALE leaves the advance in font units. Dividing by units_per_EM gives the fraction
  // of the em that FntAdvanceWidth returns.
  ASSERT_EQ(FT_Load_Glyph(ref, gA, FT_LOAD_NO_SCALE), 0);
  const double expected = static_cast<double>(ref->glyph->advance.x) / ref->units_per_EM;
  // The glyph slot goes with the face, so the advance has to be read before this, and the face is
  // closed before its library.
  FT_Done_Face(ref);
  FT_Done_FreeType(lib);
  {
    FontRef font(FntFTNew(kDejaVuSans.c_str()));
    ASSERT_NE(font.f, nullptr);
    EXPECT_EQ(FntKind(font.fnt()), 2u);
    EXPECT_EQ(FntCharSet(font.fnt()), 0);
    // Platform 3 with encoding 1 is the Windows Unicode charmap of a TrueType font.
    EXPECT_EQ(font.f->face->charmap->platform_id, 3);
    EXPECT_EQ(font.f->face->charmap->encoding_id, 1);
    EXPECT_EQ(FntFT_GlyphIndex(font.f, 'A'), static_cast<int32_t>(gA));
    EXPECT_DOUBLE_EQ(FntAdvanceWidth(font.fnt(), 'A'), expected);
    EXPECT_EQ(FntUnitsPerEm(font.fnt()), 2048u);
    EXPECT_TRUE(FntHasFlags(font.fnt(), kFntSerif));  // the name starts with neither A nor H
    // With no table and a length of 0 the call only returns a count, so a caller can ask for the
    // size first.
    EXPECT_GT(FntFTGlyphToCharTable(font.f, nullptr, 0), 1000);
    std::vector<uint16_t> table(6000);
    FntFTGlyphToCharTable(font.f, table.data(), static_cast<int32_t>(table.size()));
    // The table is indexed by glyph and holds characters, the reverse of FntFT_GlyphIndex.
    EXPECT_EQ(table[gA], 'A');
  }
  // Opened for Unicode, the codes are Unicode values.
  std::vector<uint8_t> bytes = testing_support::ReadBytes(kDejaVuSans);
  ASSERT_FALSE(bytes.empty());
  // The first 0 after the size leaves the bytes with the caller. A FreeType memory face reads from
  // its buffer while it is open, so the vector is declared before the font and outlives it.
  FontRef uni(FntFTNewFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, 0, 0));
  EXPECT_EQ(FntCharSet(uni.fnt()), 1);
  EXPECT_EQ(FntFT_GlyphIndex(uni.f, 0x20AC), static_cast<int32_t>(FT_Get_Char_Index(uni.f->face, 0x20AC)));
  // Glyph 0 is the missing glyph. The comparison above would also hold if both lookups failed, so
  // this line makes sure the euro sign was found.
  EXPECT_GT(FntFT_GlyphIndex(uni.f, 0x20AC), 0);
}

TEST_F(FntFTTest, MemoryFaceThatFailsLeavesTheCallersBytes) {
  std::vector<uint8_t> junk(64);
  // A fixed pattern (1, 8, 15 and so on) keeps the junk the same in every run.
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 7 + 1);
  const std::vector<uint8_t> before = junk;
  const rt_Code code = ErrorOf([&] {
    FntFTNewFromMemory(junk.data(), static_cast<uint32_t>(junk.size()), 0, 1, 0);
  });
  EXPECT_EQ(code, GXE_Code(kGxe_FreeTypeError));
  EXPECT_EQ(junk, before);  // the retry works on a copy
  // An owned block is freed by the failure (the live count says so).
  auto* owned = static_cast<uint8_t*>(rt_alloc(32));
  std::memset(owned, 0x55, 32);
  // The 1 after the size hands the block over, so the test must not free it itself, even though
  // the call fails.
  EXPECT_EQ(ErrorOf([&] { FntFTNewFromMemory(owned, 32, 1, 1, 0); }), GXE_Code(kGxe_FreeTypeError));
}

TEST_F(FntFTTest, OutlinesInCubicForm) {
  FontRef sans(FntFTNew((kUrwDir + "NimbusSans-Regular.t1").c_str()));
  FontRef dejavu(FntFTNew(kDejaVuSans.c_str()));
  // A scale of 100 puts 100 pixels to the em, so 729 thousandths of the em become 72.9 pixels.
  const double m[6] = {100, 0, 0, 100, 0, 0};
  struct Case {
    FontRef* font;
    int code;
    int contours;
    bool curves;
  } cases[] = {{&sans, 'I', 1, false}, {&sans, 'O', 2, true}, {&dejavu, 'O', 2, true},
               {&dejavu, 'I', 1, false}, {&sans, ' ', 0, false}};
  for (const Case& c : cases) {
    Fnt* f = c.font->fnt();
    FntSetMatrix(f, m);
    FntOutline* o = FntGlyphOutline(f, c.code);
    // A space has no contours but still gives an outline object. Null is kept for glyphs that
    // cannot be outlined at all.
    ASSERT_NE(o, nullptr) << c.code;
    EXPECT_EQ(o->contours, c.contours) << c.code;
    // The flags array exists only when the outline has curves, so code that walks the points must
    // accept null there.
    EXPECT_EQ(o->flags != nullptr, c.curves) << c.code;
    // Index of the current contour's first point. Contours lie one after another and x and y
    // alternate, so point i is at 2 * i and 2 * i + 1. After the loop it equals the total number
    // of points.
    int64_t at = 0;
    for (int k = 0; k < o->contours; ++k) {
      const uint32_t n = o->counts[k];
      ASSERT_GE(n, 3u);
      // Each contour returns to its start.
      EXPECT_EQ(o->points[2 * at], o->points[2 * (at + n - 1)]);
      EXPECT_EQ(o->points[2 * at + 1], o->points[2 * (at + n - 1) + 1]);
      at += n;
    }
    if (c.code == 'I' && c.font == &sans) {
      // Helvetica's I is the box 100..194 x 0..729 of the em: in 26.6 units
      // at 100 pixels.
      int32_t xmin = INT32_MAX, xmax = INT32_MIN, ymax = INT32_MIN;
      for (int64_t i = 0; i < at; ++i) {
        xmin = std::min(xmin, o->points[2 * i]);
        xmax = std::max(xmax, o->points[2 * i]);
        ymax = std::max(ymax, o->points[2 * i + 1]);
      }
      // There are 64 units to a pixel: the left edge at 100 thousandths is 10 pixels, or about 640
      // units. The tolerance of 0.05 is about three units.
      EXPECT_NEAR(xmin / 64.0, 10.0, 0.05);
      EXPECT_NEAR(xmax / 64.0, 19.4, 0.05);
      EXPECT_NEAR(ymax / 64.0, 72.9, 0.05);
    }
    FntFreeOutline(f, o);
  }
}

TEST_F(FntFTTest, BitmapsOfAKnownGlyph) {
  FontRef sans(FntFTNew((kUrwDir + "NimbusSans-Regular.t1").c_str()));
  const double m[6] = {100, 0, 0, 100, 0, 0};
  FntSetMatrix(sans.fnt(), m);
  for (int depth : {8, 1}) {
    FntBitmap* b = FntPlainBitmap(sans.fnt(), 'I', depth);
    ASSERT_NE(b, nullptr) << depth;
    EXPECT_EQ(b->depth, static_cast<uint32_t>(depth));
    // The outline is 72.9 pixels high and 9.4 wide. Rounding out to whole pixels gives about 73 by
    // 10, and one pixel either way is allowed.
    EXPECT_NEAR(b->rows, 73, 1) << depth;
    EXPECT_NEAR(b->width, 10, 1) << depth;
    EXPECT_NEAR(b->left, 10, 1) << depth;
    EXPECT_NEAR(b->top, 73, 1) << depth;
    // An advance of 278 thousandths at 100 pixels is 27.8 pixels, which integer arithmetic makes
    // 1779 units. The tolerance of 64 is one pixel.
    EXPECT_NEAR(b->advanceX, 278 * 100 * 64 / 1000, 64) << "26.6 advance";
    // The middle row is ink across the stem.
    const uint8_t* row = b->pixels + (b->rows / 2) * b->pitch;
    const uint32_t mid = b->width / 2;
    // At depth 8 a fully covered pixel is 255. At depth 1 eight pixels share a byte, the leftmost
    // in the highest bit: pixel 5 is byte 0, shifted right by 2.
    const bool ink = depth == 8 ? row[mid] == 255 : (row[mid / 8] >> (7 - mid % 8)) & 1;
    EXPECT_TRUE(ink) << depth;
  }
  // Synthetic bold widens the stem.
  const uint32_t plain = FntPlainBitmap(sans.fnt(), 'I', 8)->width;
  EXPECT_GT(FntBoldBitmap(sans.fnt(), 'I', 8)->width, plain);
}

TEST_F(FntFTTest, MatricesADocumentCanMake) {
  FontRef sans(FntFTNew((kUrwDir + "NimbusSans-Regular.t1").c_str()));
  Fnt* f = sans.fnt();
  struct Case {
    const char* what;
    double m[6];
    bool outline;
  } cases[] = {
      {"0 scalefont", {0, 0, 0, 0, 0, 0}, false},
      {"singular: no vertical scale", {10, 0, 0, 0, 0, 0}, false},
      {"below one pixel", {0.01, 0, 0, 0.01, 0, 0}, true},
      {"not a number", {NAN, 0, 0, 10, 0, 0}, false},
      {"infinite", {10, 0, 0, INFINITY, 0, 0}, false},
      {"huge", {1e12, 0, 0, 1e12, 0, 0}, false},
      {"rotated", {0, 12, -12, 0, 0, 0}, true},
  };
  // One font goes through all the matrices in turn, so a refused one must not spoil the next: the
  // rotated case follows the huge one and still has to give an outline.
  for (const Case& c : cases) {
    FntSetMatrix(f, c.m);
    FntOutline* o = FntGlyphOutline(f, 'O');
    EXPECT_EQ(o != nullptr, c.outline) << c.what;
    // Also called when the outline is null, so freeing null must do nothing.
    FntFreeOutline(f, o);
    FntBitmap* b = FntPlainBitmap(f, 'O', 8);
    // Bitmaps are checked only where no outline is possible. Below one pixel the outline exists,
    // and the test leaves open whether a bitmap does.
    if (!c.outline) EXPECT_EQ(b, nullptr) << c.what;
  }
  // A size far beyond any page is refused as a bitmap (the caller fills
  // the outline), not rendered.
  const double big[6] = {60000, 0, 0, 60000, 0, 0};
  FntSetMatrix(f, big);
  EXPECT_EQ(FntPlainBitmap(f, 'O', 8), nullptr);
}

TEST_F(FntFTTest, ClonesShareTheFaceAndHoldItsOwner) {
  FntFT* master = FntFTNew((kUrwDir + "NimbusRoman-Regular.t1").c_str());
  ASSERT_NE(master, nullptr);
  FntFT* a = GenericClone(master);
  FntFT* b = GenericClone(a);  // a clone of a clone keeps the first master
  EXPECT_EQ(a->master, master);
  EXPECT_EQ(b->master, master);
  // The master has its creator's use plus one for each clone, 3 in all. The second clone holds the
  // master and not the clone it was made from, so a stays at 1.
  EXPECT_EQ(GCO_GetUseCount(master), 3);
  EXPECT_EQ(GCO_GetUseCount(a), 1);
  EXPECT_EQ(b->face, master->face);
  EXPECT_NE(a->names, nullptr);
  // Dropping the creator's use takes the master from 3 to 2, and discarding a takes it to 1. The
  // use held by b keeps the shared face open for the width lookup that follows.
  GCO_Discard(gco::AsGeneric(master));
  GCO_Discard(gco::AsGeneric(a));
  EXPECT_DOUBLE_EQ(FntAdvanceWidth(&b->super, 'A'), 0.722);
  GCO_Discard(gco::AsGeneric(b));
}

TEST_F(FntFTTest, EncodingByGlyphNames) {
  FontRef times(FntFTNew((kUrwDir + "NimbusRoman-Regular.t1").c_str()));
  // Entries not set below stay null.
  const char* names[256] = {};
  names[1] = "A";
  names[2] = "Euro";      // in the font
  names[3] = "nosuchglyph";
  names[4] = "mu";        // not in the font under this name: its alternate is
  ASSERT_EQ(FntFT_ApplyEncodingNames(times.f, names), 1);
  // Code 65 has a null name in the table but must still find its glyph, so a null entry does not
  // clear the code.
  EXPECT_EQ(FntFT_GlyphIndex(times.f, 1), FntFT_GlyphIndex(times.f, 'A'));
  EXPECT_GT(times.f->codeToGlyph[2], 0);
  EXPECT_EQ(times.f->codeToGlyph[3], 0);
  EXPECT_DOUBLE_EQ(FntAdvanceWidth(times.fnt(), 1), 0.722);
  EXPECT_EQ(FntFTSetGlyphByName(times.f, 5, "B"), 1);
  EXPECT_EQ(FntFTSetGlyphByName(times.f, 6, "nosuchglyph"), 0);
  // An unknown name set for a single code falls back to the space glyph, whereas the same name in
  // a whole table gives glyph 0, as checked for code 3.
  EXPECT_EQ(times.f->codeToGlyph[6], times.f->spaceGlyph);
  // Code 300 is beyond the 256 codes of the table, so it is refused even though the font has a B.
  EXPECT_EQ(FntFTSetGlyphByName(times.f, 300, "B"), 0);
  // Codes that are glyphs, and an explicit table, take precedence.
  uint16_t table[2] = {7, 9};
  // The calls go from lowest to highest precedence. Code 1 meant the glyph of A by name, becomes 9
  // through this table, and is glyph 1 itself once codes are taken as glyphs.
  FntFTSetGlyphTable(times.f, table, 2);
  EXPECT_EQ(FntFT_GlyphIndex(times.f, 1), 9);
  FntFTSetCodesAreGlyphs(times.f);
  EXPECT_EQ(FntFT_GlyphIndex(times.f, 1), 1);
}

TEST_F(FntFTTest, EncodingObjects) {
  {
    // A Type 1 face's own encoding, from its charmap.
    FontRef times(FntFTNew((kUrwDir + "NimbusRoman-Regular.t1").c_str()));
    CharEnc* enc = FntEncoding(times.fnt());
    ASSERT_NE(enc, nullptr);
    EXPECT_EQ(FntEncoding(times.fnt()), enc);  // built once
    EXPECT_STREQ(CharEncGlyphNames(enc)[65], "A");
    EXPECT_STREQ(CharEncGlyphNames(enc)[0xE1], "AE");
    // A clone shares it and holds a use of its own.
    FntFT* clone = GenericClone(times.f);
    EXPECT_EQ(FntEncoding(&clone->super), enc);
    // The clone gives up its own use only; enc stays valid through the original font.
    GCO_Discard(gco::AsGeneric(clone));
    // A standard encoding applied by name: code 0xC6 is "breve" there.
    CharEnc* standard = CharEncNew(1);
    EXPECT_EQ(FntFTApplyEncoding(times.f, standard), 1);
    EXPECT_GT(times.f->codeToGlyph[0xC6], 0);
    GCO_Discard(gco::AsGeneric(standard));
    // With no encoding to apply the call returns 0, the same answer as for the Unicode face below.
    EXPECT_EQ(FntFTApplyEncoding(times.f, nullptr), 0);
  }
  {
    // A face addressed by Unicode values has none.
    std::vector<uint8_t> bytes = testing_support::ReadBytes(kDejaVuSans);
    FontRef uni(FntFTNewFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, 0, 0));
    EXPECT_EQ(FntEncoding(uni.fnt()), nullptr);
    CharEnc* standard = CharEncNew(1);
    EXPECT_EQ(FntFTApplyEncoding(uni.f, standard), 0);
    GCO_Discard(gco::AsGeneric(standard));
  }
  // The base font makes its standard encoding on first use.
  Fnt* f = FntNew();
  CharEnc* e = FntEncoding(f);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(FntEncodingId(f), 1);
  f->encodingId = 0;
  GCO_Discard(gco::AsGeneric(f));
  Fnt* none = FntNew();
  // Id 0 stands for no standard encoding, so nothing is made and the caller gets null.
  none->encodingId = 0;
  EXPECT_EQ(FntEncoding(none), nullptr);
  GCO_Discard(gco::AsGeneric(none));
}

TEST_F(FntFTTest, RasteriserMemoryIsCounted) {
  // Taken before the library exists, since FntFTLibrary creates it on first use and its blocks are
  // counted too.
  const int64_t start = rt_LiveBlocks();
  ASSERT_NE(FntFTLibrary(), nullptr);
  const int64_t withLibrary = rt_LiveBlocks();
  EXPECT_GT(withLibrary, start);
  FntFT* f = FntFTNew(kDejaVuSans.c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_GT(rt_LiveBlocks(), withLibrary);
  GCO_Discard(gco::AsGeneric(f));
  // Closing the font must return to exactly the library's level. Any difference is memory kept
  // from the face.
  EXPECT_EQ(rt_LiveBlocks(), withLibrary);
  // Unbinding the class releases the library itself, so it has to come after the last font is
  // gone.
  UnbindClass(gFntFT);
  EXPECT_EQ(rt_LiveBlocks(), start);
}

TEST_F(FntFTTest, BaseFontBehaviour) {
  Fnt* f = FntNew();
  EXPECT_EQ(FntEncodingId(f), 1);
  EXPECT_DOUBLE_EQ(FntFontMatrix(f)[0], 0.001);
  EXPECT_DOUBLE_EQ(FntFontMatrix(f)[3], 0.001);
  // The starting values differ from the expected 1.0, 0.0 and 0.86, so an output left unwritten is
  // caught.
  double o1 = 0, o2 = -1, o3 = 0;
  FntSyntheticMetrics(f, 'A', &o1, &o2, &o3);
  EXPECT_EQ(o1, 1.0);
  EXPECT_EQ(o2, 0.0);
  EXPECT_EQ(o3, 0.86);
  EXPECT_EQ(FntUniqueId(f), 0);
  EXPECT_EQ(FntGlyphOutline(f, 'A'), nullptr);
  // The base font has no clone method of its own, so cloning it raises an error instead of
  // returning null as the outline call does.
  EXPECT_EQ(ErrorOf([&] { GenericClone(f); }), Error_Code(kErr_AbstractMethod));
  rt_strcpyz(f->name, kFntNameSize, "/Foo");
  // A leading slash, as in a PostScript name, is not part of the name handed out.
  EXPECT_STREQ(FntName(f), "Foo");
  struct Sub {
    const char* name;
    uint32_t flags;
    int32_t encoding;
    const char* substitute;
  } subs[] = {
      {"Foo", kFntSerif, 1, "Times-Roman"},
      {"Foo-BoldItalic", kFntSerif, 1, "Times-BoldItalic"},
      {"Foo-Bold", 0, 1, "Helvetica-Bold"},
      {"SerifFoo-Oblique", 0, 1, "Times-Italic"},
      {"Foo-Medium", kFntFixedPitch, 1, "Courier-Bold"},
      {"Foo", 0, 8, "Symbol"},
      {"Foo", 0, 9, "ZapfDingbats"},
  };
  // The same object is given new values each time, so the substitute must be worked out afresh on
  // each call. The family comes from the flags or the name ("SerifFoo" gives Times with no flag
  // set), Medium counts as bold, and encodings 8 and 9 choose their own fonts.
  for (const Sub& s : subs) {
    rt_strcpyz(f->name, kFntNameSize, s.name);
    f->flags = s.flags;
    f->encodingId = s.encoding;
    EXPECT_STREQ(FntStandardSubstitute(f), s.substitute) << s.name;
  }
  GCO_Discard(gco::AsGeneric(f));
  // "Serif" after "Sans" does not set the serif flag, while the plain "Serif" in the next name
  // does.
  EXPECT_EQ(FntFlagsFromName("Sans-Serif-BoldItalic"), kFntBold | kFntItalic);
  EXPECT_EQ(FntFlagsFromName("Foo Serif-Condensed"), kFntSerif | kFntNarrow);
  EXPECT_EQ(FntFlagsFromName("Bold"), 0u);  // styles count after the first '-'
}

TEST_F(FntFTTest, TrickyNames) {
  // A leading slash is skipped before the name is tested. Only certain high bytes count: 0xB5
  // does, 0xC0 does not. "kai" alone is not enough, though "DFKaiShu" matches.
  struct Case {
    const char* name;
    int tricky;
  } cases[] = {{nullptr, 0}, {"", 0}, {"/\xB5X", 1}, {"\xC0X", 0}, {"PMingLiU", 1},
               {"DFKaiShu", 1}, {"kai", 0}, {"Times", 0}};
  for (const Case& c : cases) EXPECT_EQ(FntFT_LooksTricky(c.name), c.tricky) << (c.name ? c.name : "null");
}

}  // namespace
