// The font finder over the project's map "fonts.linux" and the files of
// fonts-urw-base35: every standard name resolves and opens, unknown names
// get a standard substitute, names that are not plain font names are
// refused; the map file format, aliases (also cyclic ones), alternatives
// and styles; and the outline and pixel-map owners.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "font_fixture.h"
#include "fonts/charmap.h"
#include "runtime/gco_strmap.h"
#include "runtime/rt_string.h"
#include "temp_dir.h"
#include "text/afm.h"

namespace {

using testing_support::TempDir;

class FontMapTest : public FontTest {};

// The file is a base name alone; the tests put kUrwDir before it and ".t1" after it.
struct Standard {
  const char* name;
  const char* file;
};
// The pairs are spelled out because no simple rule links the names: Helvetica-Oblique is in an
// "-Italic" file, but Helvetica-Narrow-Oblique is in an "-Oblique" one.
const Standard kStandard35[] = {
    {"Times-Roman", "NimbusRoman-Regular"},
    {"Times-Italic", "NimbusRoman-Italic"},
    {"Times-Bold", "NimbusRoman-Bold"},
    {"Times-BoldItalic", "NimbusRoman-BoldItalic"},
    {"Helvetica", "NimbusSans-Regular"},
    {"Helvetica-Oblique", "NimbusSans-Italic"},
    {"Helvetica-Bold", "NimbusSans-Bold"},
    {"Helvetica-BoldOblique", "NimbusSans-BoldItalic"},
    {"Helvetica-Narrow", "NimbusSansNarrow-Regular"},
    {"Helvetica-Narrow-Oblique", "NimbusSansNarrow-Oblique"},
    {"Helvetica-Narrow-Bold", "NimbusSansNarrow-Bold"},
    {"Helvetica-Narrow-BoldOblique", "NimbusSansNarrow-BoldOblique"},
    {"Courier", "NimbusMonoPS-Regular"},
    {"Courier-Oblique", "NimbusMonoPS-Italic"},
    {"Courier-Bold", "NimbusMonoPS-Bold"},
    {"Courier-BoldOblique", "NimbusMonoPS-BoldItalic"},
    {"Symbol", "StandardSymbolsPS"},
    {"ZapfDingbats", "D050000L"},
    {"ZapfChancery-MediumItalic", "Z003-MediumItalic"},
    {"AvantGarde-Book", "URWGothic-Book"},
    {"AvantGarde-BookOblique", "URWGothic-BookOblique"},
    {"AvantGarde-Demi", "URWGothic-Demi"},
    {"AvantGarde-DemiOblique", "URWGothic-DemiOblique"},
    {"Bookman-Light", "URWBookman-Light"},
    {"Bookman-LightItalic", "URWBookman-LightItalic"},
    {"Bookman-Demi", "URWBookman-Demi"},
    {"Bookman-DemiItalic", "URWBookman-DemiItalic"},
    {"NewCenturySchlbk-Roman", "C059-Roman"},
    {"NewCenturySchlbk-Italic", "C059-Italic"},
    {"NewCenturySchlbk-Bold", "C059-Bold"},
    {"NewCenturySchlbk-BoldItalic", "C059-BdIta"},
    {"Palatino-Roman", "P052-Roman"},
    {"Palatino-Italic", "P052-Italic"},
    {"Palatino-Bold", "P052-Bold"},
    {"Palatino-BoldItalic", "P052-BoldItalic"},
};

// The file a font was opened from, through its clone's master.
std::string FileOf(FntFT* f) {
  FntFT* owner = f->master ? f->master : f;
  // A null path becomes an empty string, since a std::string must not be built from null; the
  // comparison with the expected path then fails in the normal way.
  return owner->path ? owner->path : "";
}

TEST_F(FontMapTest, TheMapResolvesEveryStandardName) {
  static_assert(sizeof kStandard35 / sizeof kStandard35[0] == 35);
  std::set<std::string> keys;
  for (const Standard& s : kStandard35) {
    // font_cookName takes a writable buffer, hence the copy of the literal. The set collects the
    // normalised keys for the count after the loop.
    char key[128];
    rt_strcpyz(key, sizeof key, s.name);
    keys.insert(font_cookName(key, sizeof key));
    const char* value = FntFilesLookupMap(s.name);
    ASSERT_NE(value, nullptr) << s.name;
    // A substring is enough here, as the map value may hold more than the base name. The exact
    // path is checked on the opened font.
    EXPECT_NE(std::strstr(value, s.file), nullptr) << s.name << " -> " << value;
    FontRef font(FntFilesFindFont(s.name));
    ASSERT_NE(font.f, nullptr) << s.name;
    EXPECT_EQ(FileOf(font.f), kUrwDir + s.file + ".t1") << s.name;
    EXPECT_STREQ(FntName(font.fnt()), s.name);
  }
  // If two names were normalised to the same key, the set would hold 34, and one standard font
  // would hide the other in the map.
  EXPECT_EQ(keys.size(), 35u) << "two standard names share a map key";
  // A second request is served from the cache: the same face.
  FontRef a(FntFilesFindFont("/Times-Roman"));
  FontRef b(FntFilesFindFont("Times-Roman"));
  // The leading slash of the first request makes no difference to the cache. Both requests share
  // one face yet get separate FntFT objects, which leaves room for settings that belong to one
  // request.
  EXPECT_EQ(a.f->face, b.f->face);
  EXPECT_NE(a.f, b.f);
  // Advance widths are fractions of the em: 722 units of 1000 give 0.722.
  EXPECT_DOUBLE_EQ(FntAdvanceWidth(a.fnt(), 'A'), 0.722);
}

TEST_F(FontMapTest, AliasesOfTheDefaultMapReachTheFiles) {
  struct Case {
    const char* name;
    const char* file;
  } cases[] = {{"Arial", "NimbusSans-Regular"},
               {"ArialMT", "NimbusSans-Regular"},
               {"TimesNewRomanPS-BoldMT", "NimbusRoman-Bold"},
               {"CourierNew", "NimbusMonoPS-Regular"},
               {"Arial-BoldItalicMT", "NimbusSans-BoldItalic"}};
  for (const Case& c : cases) {
    FontRef font(FntFilesFindFont(c.name));
    ASSERT_NE(font.f, nullptr) << c.name;
    EXPECT_EQ(FileOf(font.f), kUrwDir + c.file + ".t1") << c.name;
  }
}

TEST_F(FontMapTest, UnknownNamesGetASubstitute) {
  // The plain finder answers an unknown name with null; the substitutes below come from
  // FntFiles_FindOrSubstitute.
  EXPECT_EQ(FntFilesFindFont("NoSuchFont-Bold"), nullptr);
  // The expected file follows from words inside the name: Serif, Mono, Symbol and Dingbats choose
  // the family, a name without them gets the sans face, and Bold, Italic or Oblique choose the
  // style. NoSuchMono-Oblique therefore gives NimbusMonoPS-Italic.
  struct Case {
    const char* name;
    const char* file;
  } cases[] = {{"NoSuchFont", "NimbusSans-Regular"},
               {"NoSuchFont-BoldItalic", "NimbusSans-BoldItalic"},
               {"NoSuchSerif-Bold", "NimbusRoman-Bold"},
               {"NoSuchSerif-Italic", "NimbusRoman-Italic"},
               {"NoSuchMono-Oblique", "NimbusMonoPS-Italic"},
               {"MySymbolFont", "StandardSymbolsPS"},
               {"OldDingbats", "D050000L"}};
  for (const Case& c : cases) {
    FontRef font(FntFiles_FindOrSubstitute(c.name, nullptr));
    ASSERT_NE(font.f, nullptr) << c.name;
    EXPECT_EQ(FileOf(font.f), kUrwDir + c.file + ".t1") << c.name;
  }
}

TEST_F(FontMapTest, NamesThatAreNotFontNamesAreRefused) {
  // A map entry whose key would match after normalisation must not be
  // reachable through a name with other characters.
  FntFilesAddEntry("etcpasswd", "/etc/passwd");
  // The letter A is allowed, so this name is refused for its length. It is a named variable
  // because the list below keeps just a pointer into it.
  const std::string longName(200, 'A');
  for (const char* name : {"../../etc/passwd", "/etc/passwd", "etc/passwd", "Times Roman",
                           "Times-Roman\n", "x;rm", "%HOME%", "Times,Roman", "a[1]", "", "/",
                           longName.c_str()}) {
    // The check and both finders must agree: a refused name gets no substitute, unlike an unknown
    // name made of permitted characters.
    EXPECT_EQ(FntFiles_NameAllowed(name), 0) << name;
    EXPECT_EQ(FntFilesFindFont(name), nullptr) << name;
    EXPECT_EQ(FntFiles_FindOrSubstitute(name, nullptr), nullptr) << name;
  }
  EXPECT_EQ(FntFilesFindFont(nullptr), nullptr);
  // One leading slash is accepted before a plain name, while "/" by itself and a slash further in
  // are refused above.
  for (const char* name : {"Times-Roman", "/Times-Roman", "A.b_c+d-9"})
    EXPECT_EQ(FntFiles_NameAllowed(name), 1) << name;
}

TEST_F(FontMapTest, MapFileFormat) {
  TempDir dir;
  // Must be set before the map is read, because the values in the finished map are already
  // expanded. In a value % encloses a variable name; at the start of a line it begins a comment.
  setenv("VOMEX_TEST_FONTDIR", "/usr/share/fonts/type1/urw-base35", 1);
  const std::string path = dir.Add("fonts.map",
                                   "% a comment\n"
                                   "\n"
                                   "   Alpha   alpha.t1   extra words\n"
                                   "/Beta=(beta.t1);\n"
                                   "Gamma Sans=gamma.t1\n"
                                   "Delta /Alpha\n"
                                   "Epsilon %VOMEX_TEST_FONTDIR%/NimbusSans-Regular.t1\n"
                                   "Zeta %VOMEX_NO_SUCH_VARIABLE%/z.t1\n"
                                   "Alpha alpha2.t1\n"
                                   "lonely\n"
                                   "Eta /Theta\n");
  StringMap* map = FntFilesReadMapFile(path.c_str(), nullptr);
  ASSERT_NE(map, nullptr);
  // Normalises the name before the lookup, so "Gamma Sans" in the file and "GammaSans" here meet
  // at one key.
  auto get = [&](const char* name) {
    char key[128];
    rt_strcpyz(key, sizeof key, name);
    const char* v = StringMapGet(map, font_cookName(key, sizeof key));
    return std::string(v ? v : "(none)");
  };
  EXPECT_EQ(get("Alpha"), "alpha2.t1");  // the later line replaces
  // The slash before the name and the "=", parentheses and semicolon around the value are all
  // dropped.
  EXPECT_EQ(get("Beta"), "beta.t1");
  EXPECT_EQ(get("GammaSans"), "gamma.t1");
  // Delta stands before the second Alpha line and still gets alpha2.t1, so aliases must be
  // resolved after the last line is read.
  EXPECT_EQ(get("Delta"), "alpha2.t1");  // the alias is resolved
  EXPECT_EQ(get("Epsilon"), "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1");
  // An unset variable stays as written instead of turning into an empty string, which would leave
  // the path "/z.t1".
  EXPECT_EQ(get("Zeta"), "%VOMEX_NO_SUCH_VARIABLE%/z.t1");
  EXPECT_EQ(get("lonely"), "(none)");
  EXPECT_EQ(get("Eta"), "/Theta");  // a broken chain keeps its alias
  GCO_Discard(gco::AsGeneric(map));
  EXPECT_EQ(FntFilesReadMapFile((dir / "missing").c_str(), nullptr), nullptr);
  unsetenv("VOMEX_TEST_FONTDIR");
}

TEST_F(FontMapTest, AliasCyclesEnd) {
  // The first two links point at names not added yet, so they are stored as they are. The third
  // closes the ring A, B, C, A and is added with resolving on, which has to stop although each
  // alias leads to another. SelfAlias is the shortest such ring.
  FntFilesAddEntry("CycleA", "/CycleB");
  FntFilesAddEntry("CycleB", "/CycleC");
  FntFilesAddEntryResolved("CycleC", "/CycleA");
  FntFilesAddEntryResolved("SelfAlias", "/SelfAlias");
  EXPECT_EQ(FntFilesFindFont("CycleA"), nullptr);
  EXPECT_EQ(FntFilesFindFont("SelfAlias"), nullptr);
  // The lookup returns the stored value without following it, and the failed search has left it
  // unchanged.
  EXPECT_STREQ(FntFilesLookupMap("CycleA"), "/CycleB");
  // A chain that ends at a file is followed.
  FntFilesAddEntry("ChainOne", "/ChainTwo");
  FntFilesAddEntryResolved("ChainTwo", "/Helvetica");
  FontRef font(FntFilesFindFont("ChainOne"));
  ASSERT_NE(font.f, nullptr);
  EXPECT_EQ(FileOf(font.f), kUrwDir + "NimbusSans-Regular.t1");
}

TEST_F(FontMapTest, FileListsAlternativesStylesAndFaces) {
  const std::string sans = kUrwDir + "NimbusSans-Regular.t1";
  // Commas separate alternatives, tried from the left; a style and a face number may follow a
  // path. Their order counts: "+BOLD[0]" sets bold, while "[0]+BOLD" opens the face and leaves
  // bold unset. The flags reflect the style in the spec, not the file: ArialBold ends at a bold
  // file with bold false.
  struct Case {
    const char* name;
    std::string spec;
    std::string file;  // empty: falls back to a standard font or nothing
    bool bold;
    bool oblique;
  } cases[] = {
      {"AltFont", "/no/such/file.t1," + sans, sans, false, false},
      {"BoldFont", kDejaVuSans + "+BOLD[0]", kDejaVuSans, true, false},
      {"BracketFirst", kDejaVuSans + "[0]+BOLD", kDejaVuSans, false, false},
      {"ItalicFont", kDejaVuSans + "+ITALIC", kDejaVuSans, false, true},
      {"BadFace", kDejaVuSans + "[7]", "", false, false},
      // A file that does not open falls back to the standard font the name
      // stands for.
      {"ArialBold", "/no/such/arialbd.t1", kUrwDir + "NimbusSans-Bold.t1", false, false},
  };
  for (const Case& c : cases) {
    FntFilesAddEntry(c.name, c.spec.c_str());
    FontRef font(FntFilesFindFont(c.name));
    if (c.file.empty()) {
      EXPECT_EQ(font.f, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(font.f, nullptr) << c.name;
    EXPECT_EQ(FileOf(font.f), c.file) << c.name;
    EXPECT_EQ(font.f->bold != 0, c.bold) << c.name;
    EXPECT_EQ(font.f->oblique != 0, c.oblique) << c.name;
  }
}

TEST_F(FontMapTest, EncodingsAndNumberedFonts) {
  // An encoding given with the request is applied to the new font only.
  CharEnc* symbolic = CharEncNew(1);
  CharEncSetGlyph(symbolic, 0x41, "B");
  FontRef remapped(FntFilesFindFont("Times-Roman", symbolic));
  FontRef plain(FntFilesFindFont("Times-Roman"));
  // The test gives up its encoding before it uses the fonts. The lookups below must still find B,
  // so the font cannot depend on the caller's reference.
  GCO_Discard(gco::AsGeneric(symbolic));
  ASSERT_NE(remapped.f, nullptr);
  EXPECT_EQ(FntFT_GlyphIndex(remapped.f, 0x41), FntFT_GlyphIndex(plain.f, 'B'));
  // The plain font was requested after the remapped one, so this shows that the encoding did not
  // leak through the cache.
  EXPECT_EQ(FntFT_GlyphIndex(plain.f, 0x41), FntFT_GlyphIndex(plain.f, 'A'));
  EXPECT_DOUBLE_EQ(FntAdvanceWidth(remapped.fnt(), 0x41), 0.667);  // B of the AFM
  // The numbered horizontal and vertical fonts are map keys.
  FntFilesAddEntry("HFONT[2]", (kUrwDir + "NimbusSans-Bold.t1").c_str());
  FontRef h(FntFilesHorizontalFont(2));
  ASSERT_NE(h.f, nullptr);
  EXPECT_EQ(std::string(h.f->master->path), kUrwDir + "NimbusSans-Bold.t1");
  // No vertical entry was added, and the horizontal font of the same number does not stand in for
  // it.
  EXPECT_EQ(FntFilesVerticalFont(2), nullptr);
}

// The gray count sets the bits per pixel: 1, 4, 16 and 256 grays take 1, 2, 4 and 8 bits. A row is
// rounded up to bytes, then to the alignment, where 0 adds no padding: 17 pixels at 1 bit need 3
// bytes, which alignment 2 makes 4; 10 pixels at 4 bits need 5, which alignment 4 makes 8.
// Negative sizes are refused, but 0 by 0 gives a valid empty map.
TEST_F(FontMapTest, GrayMapPitches) {
  struct Case {
    int32_t width, rows, grays, alignment;
    int32_t pitch;  // -1: refused
  } cases[] = {{10, 5, 1, 2, 2},     {17, 5, 1, 2, 4},      {10, 5, 256, 0, 10},
               {10, 5, 4, 0, 3},     {10, 5, 16, 4, 8},     {0, 0, 256, 0, 0},
               {-1, 5, 256, 0, -1},  {5, -1, 1, 0, -1},     {40000, 10, 256, 0, -1},
               {30000, 30000, 256, 0, -1}};
  for (const Case& c : cases) {
    FtGrayMap* m = FtGrayMapNew(c.width, c.rows, c.grays, c.alignment);
    if (c.pitch < 0) {
      EXPECT_EQ(m, nullptr) << c.width << "x" << c.rows;
      continue;
    }
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(FtGrayMapPitch(m), c.pitch) << c.width << "x" << c.rows;
    EXPECT_EQ(FtGrayMapSize(m), static_cast<uint32_t>(c.pitch * c.rows));
    GCO_Discard(gco::AsGeneric(m));
  }
  FtGrayMap* m = FtGrayMapNew(8, 2, 1, 0);
  FtGrayMapInvert(m);
  // Eight pixels at 1 bit fill one byte. The value 0xFF shows that a new map starts at zero and
  // that inverting goes past the first row.
  EXPECT_EQ(FtGrayMapRow(m, 1)[0], 0xFF);
  FtGrayMapClear(m);
  EXPECT_EQ(FtGrayMapRow(m, 1)[0], 0);
  GCO_Discard(gco::AsGeneric(m));
}

// A square of side 16 pixels (26.6) at the origin.
const int32_t kSquare[] = {0, 0, 1024, 0, 1024, 1024, 0, 1024};

TEST_F(FontMapTest, OutlinesWithEmptyContoursRender) {
  struct Case {
    const char* what;
    std::vector<uint32_t> counts;
  } cases[] = {{"plain", {4}}, {"leading empty", {0, 4}}, {"empty between", {4, 0}},
               {"only empty", {0, 0}}};
  for (const Case& c : cases) {
    FtOutline* o = FtOutlineNew(static_cast<int32_t>(c.counts.size()), c.counts.data(), kSquare,
                                nullptr);
    ASSERT_NE(o, nullptr) << c.what;
    FtGrayMap* m = FtGrayMapNew(16, 16, 256, 0);
    EXPECT_EQ(FtOutlineRender(o, m), 0) << c.what;
    // Pixel 8,8 lies well inside the 16 by 16 square, so it is fully covered and gets 255.
    const bool inked = FtGrayMapRow(m, 8)[8] == 255;
    EXPECT_EQ(inked, c.what != std::string("only empty")) << c.what;
    GCO_Discard(gco::AsGeneric(m));
    GCO_Discard(gco::AsGeneric(o));
  }
  // The vector dies at the end of this statement, so the outline must not refer to the counts
  // afterwards.
  FtOutline* o = FtOutlineNew(1, std::vector<uint32_t>{4}.data(), kSquare, nullptr);
  int32_t box[4];
  // In 26.6 units this is 1 pixel right and 2 up: the far corner goes from 1024,1024 to 1088,1152.
  FtOutlineTranslate(o, 64, 128);
  FtOutlineBBox(o, box);
  EXPECT_EQ(box[0], 64);
  EXPECT_EQ(box[1], 128);
  EXPECT_EQ(box[2], 1088);
  EXPECT_EQ(box[3], 1152);
  FtOutlineTransform(o, 2, 0, 0, 1);
  FtOutlineBBox(o, box);
  // The matrix doubles x about the origin, offset included: 1088 becomes 2176.
  EXPECT_EQ(box[2], 2176);
  // A map whose rows hold 4 or 16 grays is not one the rasteriser can fill.
  FtGrayMap* narrow = FtGrayMapNew(16, 16, 4, 0);
  EXPECT_NE(FtOutlineRender(o, narrow), 0);
  GCO_Discard(gco::AsGeneric(narrow));
  GCO_Discard(gco::AsGeneric(o));
}

TEST_F(FontMapTest, PointCountsBeyondTheRasteriserAreRefused) {
  // 40000 is more than a signed 16-bit count can hold (32767). The points are null, so the refusal
  // has to come before they are read.
  const std::vector<uint32_t> tooMany = {40000};
  EXPECT_EQ(FtOutlineNew(1, tooMany.data(), nullptr, nullptr), nullptr);
  // In 32 bits these add up to 4, which would pass as a small outline; the sum must be checked for
  // overflow.
  const std::vector<uint32_t> wraps = {0xFFFFFFFFu, 5};
  EXPECT_EQ(FtOutlineNew(2, wraps.data(), nullptr, nullptr), nullptr);
}

}  // namespace
