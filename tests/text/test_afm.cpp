// The standard fonts' records and font-name normalisation.
#include <cstring>
#include <string>

#include "text/afm.h"
#include "text/encodings.h"
#include "runtime_fixture.h"

namespace {

// Checks a table of built-in font records against fixed figures, then the name handling that leads
// to them. The first two tests pin the order and metrics of gBuiltinFonts, and the later ones
// refer to fonts by index in that order: 4 is Helvetica, 8 Symbol, 12 Times-Roman, 13
// ZapfDingbats. The middle tests cover cooking, which strips separators and suffixes from a name,
// and the comparison of names. The last ones check that stored aliases are already cooked and that
// a lookup leads from a loosely spelt name to the right record. The fixture adds nothing to its
// base, so the base's leak check applies to these tests too.
class AfmTest : public RuntimeTest {};

// Counts the slots with a nonzero width; a zero marks a slot without a glyph, so a text font has
// 315 of its 422 slots filled.
int Covered(const BuiltinFont& f) {
  int n = 0;
  for (uint32_t i = 0; i < f.count; ++i) n += f.widths[i] != 0;
  return n;
}

TEST_F(AfmTest, Records) {
  // Rows stand in the order of gBuiltinFonts, since the loop pairs them by index. In the text
  // fonts a bold face adds 0x40000 to its family's flags and a slanted one 0x40: Helvetica's 0x20
  // becomes 0x40060 for Helvetica-BoldOblique.
  struct Case {
    const char* name;
    uint32_t flags;
    int glyphs;
  } cases[] = {
      {"Courier", 0x21, 315},
      {"Courier-Bold", 0x40021, 315},
      {"Courier-BoldOblique", 0x40061, 315},
      {"Courier-Oblique", 0x61, 315},
      {"Helvetica", 0x20, 315},
      {"Helvetica-Bold", 0x40020, 315},
      {"Helvetica-BoldOblique", 0x40060, 315},
      {"Helvetica-Oblique", 0x60, 315},
      {"Symbol", 4, 190},
      {"Times-Bold", 0x40022, 315},
      {"Times-BoldItalic", 0x40062, 315},
      {"Times-Italic", 0x62, 315},
      {"Times-Roman", 0x22, 315},
      {"ZapfDingbats", 4, 202},
  };
  for (int i = 0; i < kBuiltinFontCount; ++i) {
    const BuiltinFont& f = gBuiltinFonts[i];
    SCOPED_TRACE(cases[i].name);
    EXPECT_STREQ(f.name, cases[i].name);
    EXPECT_EQ(f.flags, cases[i].flags);
    EXPECT_EQ(Covered(f), cases[i].glyphs);
    const char* const* list = i == 8    ? gSymbolGlyphNames
                              : i == 13 ? gZapfDingbatsGlyphNames
                                        : gFullStandardGlyphNames;
    // Compares addresses: the text fonts must share one name list, not hold equal copies.
    EXPECT_EQ(f.glyphNames, list);
    EXPECT_EQ(f.count, (i == 8 || i == 13) ? 256u : 422u);
    // A width exactly where the list has a glyph (".notdef" has none).
    for (uint32_t k = 0; k < f.count; ++k) {
      // A null name also means no glyph, and must be ruled out before strcmp reads it.
      bool glyph = f.glyphNames[k] && std::strcmp(f.glyphNames[k], ".notdef") != 0;
      EXPECT_EQ(f.widths[k] != 0, glyph) << k;
    }
    EXPECT_LT(f.bbox[0], f.bbox[2]);
    EXPECT_LT(f.bbox[1], f.bbox[3]);
    EXPECT_GT(f.ascender, 0);
    EXPECT_LT(f.descender, 0);
  }
}

TEST_F(AfmTest, MetricsFromTheFontFiles) {
  const BuiltinFont& helvetica = gBuiltinFonts[4];
  EXPECT_EQ(helvetica.ascender, 718);
  EXPECT_EQ(helvetica.descender, -207);
  EXPECT_EQ(helvetica.widths['A'], 667);
  // Slots from 256 up lie beyond any one-byte code; only the 422-entry text fonts have them.
  EXPECT_EQ(helvetica.widths[256], 667);  // Aacute
  EXPECT_EQ(helvetica.widths[280], 556);  // Euro

  const BuiltinFont& times = gBuiltinFonts[12];
  const int16_t timesBox[4] = {-168, -218, 1000, 898};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(times.bbox[k], timesBox[k]);
  EXPECT_EQ(times.ascender, 683);
  EXPECT_EQ(times.widths[' '], 250);

  // Only null names are skipped, so a ".notdef" after slot 0 would fail here, as its width must be
  // 0.
  for (uint32_t k = 1; k < gBuiltinFonts[0].count; ++k) {
    if (gBuiltinFonts[0].glyphNames[k]) {
      EXPECT_EQ(gBuiltinFonts[0].widths[k], 600) << k;  // fixed pitch
    }
  }

  // The symbol fonts' files give no ascender or descender: their boxes do.
  const BuiltinFont& symbol = gBuiltinFonts[8];
  EXPECT_EQ(symbol.ascender, symbol.bbox[3]);
  EXPECT_EQ(symbol.descender, symbol.bbox[1]);
  EXPECT_EQ(symbol.widths[240], 790);            // apple
  EXPECT_EQ(symbol.widths[160], 750);            // Euro
  EXPECT_EQ(gBuiltinFonts[13].widths[33], 974);  // a1
}

// The name must fit the local buffer with its terminator, at most 255 characters. The result is
// copied into a string before that buffer goes.
std::string Cook(const char* name, const char* delimiter = "", int64_t size = 256) {
  char buffer[256];
  std::strcpy(buffer, name);
  return font_cookNameWithDelimiter(buffer, size, delimiter);
}

TEST_F(AfmTest, CookNames) {
  // With an empty delimiter the style is joined on as spelt; with a space its parts are separated
  // and "BoldIt" is written out as "Bold Italic". "Regular" is dropped either way.
  struct Case {
    const char* name;
    const char* delimiter;
    const char* cooked;
  } cases[] = {
      {"Arial,Bold", "", "ArialBold"},
      {"Arial-BoldMT", "", "ArialBold"},
      {"TimesNewRomanPSMT", "", "TimesNewRoman"},  // "MT" after 'S' stays until "PSMT" goes
      {"TimesNewRomanPS-ItalicMT", "", "TimesNewRomanItalic"},
      {"Helvetica-Oblique", "", "HelveticaOblique"},
      {"Times New Roman", "", "TimesNewRoman"},
      {"Arial-Regular", "", "Arial"},
      {"Arial Regular", "", "Arial"},
      {"Helvetica-bolditalic", "", "Helveticabolditalic"},  // the style keeps its spelling
      {"Bold", "", "Bold"},                                 // a style needs a character before it
      {"GaramondITC", "", "Garamond"},
      {"ABCMT", "", "ABCMT"},  // 'C' before the suffix keeps it
      {"AMT", "", "A"},
      {"ZMT", "", "Z"},
      {"MT", "", "MT"},
      {"Foo-ItalicPS", "", "FooItalic"},
      {"FooPS-Bold", "", "FooBold"},
      {"Arial-Bold", ",", "Arial,Bold"},
      {"Arial-Bold", " ", "Arial Bold"},
      {"Arial-BoldItalicMT", " ", "Arial Bold Italic"},
      {"Arial,BoldIt", " ", "Arial Bold Italic"},
      {"Arial-BoldOblique", " ", "Arial Bold Oblique"},
      {"Arial-bolditalic", " ", "Arial Bold italic"},
      {"Arial-Italic", " ", "Arial Italic"},
      {"Arial-Regular", " ", "Arial"},
      {"Arial", " ", "Arial"},
      {"", "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Cook(c.name, c.delimiter), c.cooked) << c.name << " '" << c.delimiter << "'";
}

TEST_F(AfmTest, CookingStaysInItsBuffer) {
  // "Ab Bold Italic" does not fit in 10 bytes.
  char buffer[16];
  // The name with its terminator fills exactly 10 bytes, so the marks from byte 10 on survive
  // unless cooking writes past the stated size.
  std::memset(buffer, '#', sizeof buffer);
  std::strcpy(buffer, "Ab-BoldIt");
  font_cookNameWithDelimiter(buffer, 10, " ");
  // Nine characters and the terminator use up the 10 bytes, which cuts "Italic" after its first
  // letter.
  EXPECT_STREQ(buffer, "Ab Bold I");
  for (size_t i = 10; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], '#') << i;

  // A stated size below the name's own length still leaves it readable.
  std::strcpy(buffer, "Arial-BoldMT");
  font_cookName(buffer, 4);
  EXPECT_STREQ(buffer, "ArialBold");
}

TEST_F(AfmTest, CompareNames) {
  EXPECT_EQ(font_cmpName("Arial-Bold", "Arial,Bold"), 0);
  EXPECT_EQ(font_cmpName("Helvetica Oblique", "Helvetica-Oblique"), 0);
  // Cooked, the first name is a prefix of the second, "ArialBold", and so sorts before it.
  EXPECT_LT(font_cmpName("Arial", "Arial-Bold"), 0);
  EXPECT_GT(font_cmpName("Times-Roman", "Arial"), 0);
  std::string huge(400, 'x');
  EXPECT_EQ(font_cmpName(huge.c_str(), huge.c_str()), 0);
}

TEST_F(AfmTest, AliasesAndStylesAreComplete) {
  for (const FontAlias& alias : FontAliases) {
    // Stops the test here, because Cook below would copy from a null pointer.
    ASSERT_NE(alias.name, nullptr);
    EXPECT_GE(alias.font, 0);
    EXPECT_LT(alias.font, kBuiltinFontCount);
    EXPECT_NE(alias.font, 8);  // no alias names a symbol font
    EXPECT_NE(alias.font, 13);
    // An entry such as "Arial,Bold" would fail, since it cooks to "ArialBold".
    EXPECT_EQ(Cook(alias.name), alias.name);  // stored in normalised form
  }
  for (const char* style : StyleSuffixes) ASSERT_NE(style, nullptr);
  EXPECT_STREQ(StyleSuffixes[kStyleSuffixCount - 1], "Regular");
}

TEST_F(AfmTest, FindStandardFonts) {
  // Leading slashes are ignored, and Italic and Oblique stand for each other: "Courier-Italic"
  // finds Courier-Oblique at 3. An unknown style does not fall back to the plain face, so
  // "Arial-Black" finds nothing.
  struct Case {
    const char* name;
    int font;  // -1: none
  } cases[] = {
      {"Courier", 0},
      {"/Courier", 0},
      {"Courier-BoldOblique", 2},
      {"Helvetica Bold Oblique", 6},
      {"/Arial,BoldItalic", 6},
      {"Times New Roman", 12},
      {"TimesNewRomanPS-ItalicMT", 11},
      {"TimesNewRomanPS-BoldMT", 9},
      {"TimesNewRomanPS-BoldItalicMT", 10},
      {"Arial-BoldMT", 5},
      {"ArialMT", 4},
      {"//Arial", 4},
      {"CourierNewPS-BoldItalicMT", 2},
      {"Courier New", 0},
      {"Courier-Italic", 3},
      {"Helvetica-Italic", 7},
      {"Symbol", 8},
      {"ZapfDingbats", 13},
      {"Times-Roman", 12},
      {"Palatino-Roman", -1},
      {"Arial-Black", -1},
      {"", -1},
  };
  for (const Case& c : cases) {
    const BuiltinFont* found = stdfont_find(c.name);
    if (c.font < 0) {
      // The message is evaluated only when the check fails, and then found is not null.
      EXPECT_EQ(found, nullptr) << c.name << " -> " << found->name;
    } else {
      // The lookup must answer the table's own record, not a copy.
      EXPECT_EQ(found, &gBuiltinFonts[c.font])
          << c.name << " -> " << (found ? found->name : "(none)");
    }
  }
  EXPECT_EQ(stdfont_find(nullptr), nullptr);
}

}  // namespace
