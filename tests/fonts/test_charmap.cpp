// Simple-font encodings and the character maps over them: built-in tables
// (Standard, ISOLatin1, WinAnsi, Symbol), custom encodings with Differences
// and numeric glyph names, conversions to and from Unicode, between
// encodings (ligatures), widening, glyph indices and standard-font widths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "failure.h"
#include "fonts/charmap.h"
#include "runtime_fixture.h"
#include "text/encodings.h"

namespace {

using testing_support::FailureOf;

class CharMaps : public RuntimeTest {
 protected:
  // A 256-name array that stays alive for the test.
  struct Names {
    const char* at[256] = {};
    std::vector<std::string> keep;
    Names& Set(int code, const std::string& name) {
      keep.reserve(512);
      keep.push_back(name);
      at[code] = keep.back().c_str();
      return *this;
    }
  };
  static std::vector<uint16_t> Native16(const uint8_t* bytes, int32_t n) {
    std::vector<uint16_t> v(static_cast<size_t>(n / 2));
    std::memcpy(v.data(), bytes, v.size() * 2);
    return v;
  }
};

TEST_F(CharMaps, BuiltInEncodingsGiveNamesUnicodeAndStandardCodes) {
  struct Row {
    int32_t id;
    int code;
    const char* name;  // null: no name
    uint16_t unicode;
    uint16_t standard;
  };
  const Row rows[] = {
      {kEnc_Standard, 65, "A", 0x41, 65},
      {kEnc_Standard, 0xAE, "fi", 0xFB01, 0xAE},
      {kEnc_Standard, 160, nullptr, 0, 160},
      {kEnc_ISOLatin1, 233, "eacute", 0xE9, static_cast<uint16_t>(charenc_findstd("eacute"))},
      {kEnc_ISOLatin1, 45, "minus", 0x2212, static_cast<uint16_t>(charenc_findstd("minus"))},
      {kEnc_WinAnsi, 1, "bullet", 0, 1},  // codes 0..31 carry "bullet" without a value
      {kEnc_WinAnsi, 149, "bullet", 0x2022, static_cast<uint16_t>(charenc_findstd("bullet"))},
      {kEnc_WinAnsi, 128, "Euro", 0x20AC, static_cast<uint16_t>(charenc_findstd("Euro"))},
      {kEnc_Symbol, 0x61, "alpha", 0x3B1, 0x61},
      {kEnc_ZapfDingbats, 0x21, "a1", 0x2701, 0x21},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.id) + "/" + std::to_string(r.code));
    CharEnc* e = CharEncNew(r.id);
    EXPECT_EQ(CharEncEncodingId(e), r.id);
    EXPECT_FALSE(CharEncIsCustom(e));
    EXPECT_FALSE(CharEncHasOwnNames(e));
    const char* name = CharEncGlyphNames(e)[r.code];
    if (r.name) {
      ASSERT_NE(name, nullptr);
      EXPECT_STREQ(name, r.name);
      EXPECT_GE(CharEncFindCode(e, r.name), 0);
    } else {
      EXPECT_EQ(name, nullptr);
    }
    EXPECT_EQ(CharEncUnicodeTable(e)[r.code], r.unicode);
    EXPECT_EQ(CharEncStandardCodes(e)[r.code], r.standard);
    GCO_Discard(e);
  }
  CharEnc* std = CharEncNew(kEnc_Standard);
  EXPECT_EQ(CharEncGlyphCount(std), 149);  // .notdef at 0 is no glyph
  EXPECT_EQ(CharEncFindCode(std, "A"), 65);
  EXPECT_EQ(CharEncFindCode(std, "nosuchglyph"), -1);
  GCO_Discard(std);
}

TEST_F(CharMaps, IdsAndNamesOfEncodings) {
  struct Row {
    const char* name;
    int32_t id;
  };
  for (const Row& r : {Row{"symbolfoo", 8}, Row{"isolatin1encoding", 6}, Row{"IdentityH", 0}, Row{"Custom", -1},
                       Row{"adobestandardencoding", 1}, Row{"WinAnsiEncoding", 3}, Row{"PDFDocEncoding", 5}}) {
    EXPECT_EQ(CharEncIdFromName(r.name), r.id) << r.name;
  }
  EXPECT_STREQ(CharEncNameOfId(2), "MacRomanEncoding");
  EXPECT_EQ(FailureOf([] { CharEncNameOfId(10); }),
            "assert: encoding > 0 && encoding < numberof(gCharacterEncodings)");
  EXPECT_EQ(FailureOf([] { CharEncNew(12); }), "assert: encoding > 0 && encoding < numberof(gCharacterEncodings)");
}

TEST_F(CharMaps, PreconditionsFailFatally) {
  CharEnc* e = CharEncNew(kEnc_Custom);
  EXPECT_EQ(FailureOf([&] { CharEncSetGlyph(e, 256, "A"); }), "assert: charNum >= 0 && charNum < 256");
  EXPECT_EQ(FailureOf([&] { GCO_Discard(GenericClone(e)); }), "assert: 0");
  EXPECT_EQ(FailureOf([] { CharMapPairNew(); }), "assert: 0");
  GCO_Discard(e);
}

// A font's Differences over StandardEncoding: names set on a built-in id
// find their standard codes; names outside FullStandardEncoding fall back to
// the glyph list; unknown names count as unmapped.
TEST_F(CharMaps, DifferencesOverABuiltInEncoding) {
  CharEnc* e = CharEncNew(kEnc_Standard);
  EXPECT_EQ(CharEncSetGlyph(e, 128, "Aacute"), 0xC1u);
  EXPECT_EQ(CharEncStandardCodes(e)[128], 256);  // first of the 166 extra names
  EXPECT_TRUE(CharEncHasOwnNames(e));
  EXPECT_EQ(CharEncSetGlyph(e, 129, "afii10017"), 0x410u);  // glyph list only
  EXPECT_EQ(CharEncStandardCodes(e)[129], 32);
  EXPECT_EQ(CharEncSetGlyph(e, 130, "zzunknown"), 0xFFFFu);
  EXPECT_EQ(CharEncUnmappedCount(e), 1);
  // An alternate in the table stands in: "copyrightserif" is not in
  // FullStandardEncoding, "copyright" is.
  CharEncSetGlyph(e, 131, "copyrightserif");
  EXPECT_EQ(CharEncStandardCodes(e)[131], charenc_findstd("copyright"));
  // The lazy sort index follows the new names.
  EXPECT_EQ(CharEncFindCode(e, "Aacute"), 128);
  uint32_t codes[4];
  CharEncSetGlyph(e, 132, "A");
  EXPECT_EQ(CharEncFindCodes(e, "A", codes, 4), 2);
  EXPECT_EQ(codes[0], 65u);
  EXPECT_EQ(codes[1], 132u);
  // Clearing a name keeps its old values and drops it from the count.
  const int32_t before = CharEncGlyphCount(e);
  CharEncSetGlyph(e, 132, nullptr);
  EXPECT_EQ(CharEncGlyphCount(e), before - 1);
  EXPECT_EQ(CharEncFindCode(e, "A"), 65);
  GCO_Discard(e);
}

TEST_F(CharMaps, NumericGlyphNamesAreReplacedByGlyphListNames) {
  {  // uni00E9 is lettered: the hexadecimal form is in use.
    Names n;
    n.Set(65, "uni0041").Set(233, "uni00E9").Set(66, "B");
    CharEnc* e = CharEncNewFromNames(n.at);
    EXPECT_STREQ(CharEncGlyphNames(e)[65], "A");
    EXPECT_STREQ(CharEncGlyphNames(e)[233], "eacute");
    EXPECT_EQ(CharEncUnicodeTable(e)[233], 0xE9);
    EXPECT_EQ(e->numericCount, 2u);
    EXPECT_EQ(CharEncUnmappedCount(e), 0);
    GCO_Discard(e);
  }
  {  // uni0041 alone is not lettered and there are no decimal names.
    Names n;
    n.Set(65, "uni0041");
    CharEnc* e = CharEncNewFromNames(n.at);
    EXPECT_STREQ(CharEncGlyphNames(e)[65], "uni0041");
    GCO_Discard(e);
  }
  {  // g65 becomes A; g10 stays and counts as a control name.
    Names n;
    n.Set(65, "g65").Set(10, "g10");
    CharEnc* e = CharEncNewFromNames(n.at);
    EXPECT_STREQ(CharEncGlyphNames(e)[65], "A");
    EXPECT_STREQ(CharEncGlyphNames(e)[10], "g10");
    EXPECT_EQ(CharEncUnmappedCount(e), 1);
    EXPECT_EQ(CharEncGlyphCount(e), 2);
    GCO_Discard(e);
  }
}

TEST_F(CharMaps, ValuesBeyondSixteenBitsAreNotTruncated) {
  Names n;
  n.Set(1, "U1F600").Set(2, "U20AC");
  CharEnc* e = CharEncNewFromNames(n.at);
  // The name spells U+1F600, which a 16-bit table cannot hold: not U+F600.
  EXPECT_EQ(CharEncUnicodeTable(e)[1], 0xFFFF);
  EXPECT_EQ(CharEncUnicodeTable(e)[2], 0x20AC);
  GCO_Discard(e);
}

TEST_F(CharMaps, BestStandardMatch) {
  Names zapf;
  for (int c = 0x21; c < 0x30; ++c) zapf.Set(c, "a" + std::to_string(c - 0x20));
  EXPECT_EQ(CharEncBestStandardMatch(zapf.at), 9);
  Names symbol;
  symbol.Set(0x61, "alpha").Set(0x62, "beta").Set(0x63, "chi");
  EXPECT_EQ(CharEncBestStandardMatch(symbol.at), 8);
  Names latin;
  latin.Set(0x41, "A").Set(0x42, "B");
  EXPECT_EQ(CharEncBestStandardMatch(latin.at), 1);
  Names none;
  EXPECT_EQ(CharEncBestStandardMatch(none.at), 0);
}

TEST_F(CharMaps, BytesToUnicodeAndBack) {
  CharEnc* latin = CharEncNew(kEnc_ISOLatin1);
  UniMap* to = UniMapNew(latin);
  const uint8_t text[] = {'A', 0xE9, 0xFF};
  uint8_t out[6];
  int32_t produced = -1;
  EXPECT_EQ(CharMapConvert(to, text, 3, out, 6, &produced), 6);
  EXPECT_EQ(produced, 6);
  EXPECT_EQ(Native16(out, 6), (std::vector<uint16_t>{0x41, 0xE9, 0xFF}));
  // A short output converts what fits; the result still counts all.
  EXPECT_EQ(CharMapConvert(to, text, 3, out, 3, &produced), 6);
  EXPECT_EQ(produced, 2);
  GCO_Discard(to);

  CharEnc* std = CharEncNew(kEnc_Standard);
  FromUniMap* from = FromUniMapNew(std, 1);  // big-endian input
  const uint8_t units[] = {0x00, 0x41, 0x4E, 0x00, 0xFB, 0x01};
  uint8_t bytes[3];
  EXPECT_EQ(CharMapConvert(from, units, 6, bytes, 3, &produced), 3);
  EXPECT_EQ(produced, 3);
  EXPECT_EQ(bytes[0], 65);
  EXPECT_EQ(bytes[1], 0x20);  // U+4E00: no code
  EXPECT_EQ(bytes[2], 0xAE);  // fi
  GCO_Discard(from);
  // The maps held their encodings.
  EXPECT_EQ(GCO_GetUseCount(std), 1);
  GCO_Discard(std);
  GCO_Discard(latin);
}

TEST_F(CharMaps, BetweenEncodingsLigaturesSpellTheirLetters) {
  Names n;
  n.Set(0xAE, "fi").Set('A', "A").Set('B', "Bogus");
  CharEnc* target = CharEncNew(kEnc_ISOLatin1);  // has no "fi"
  CharEncMap* m = CharEncMapNewFromNames(n.at, target);
  ASSERT_NE(m, nullptr);
  const uint8_t in[] = {'A', 0xAE, 'B'};
  uint8_t out[8];
  int32_t produced = 0;
  EXPECT_EQ(CharMapConvert(m, in, 3, out, 8, &produced), 4);
  EXPECT_EQ(produced, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), std::string("Afi \0", 5));
  // A ligature that does not fit whole is not begun.
  EXPECT_EQ(CharMapConvert(m, in, 3, out, 2, &produced), 4);
  EXPECT_EQ(produced, 1);
  EXPECT_EQ(out[0], 'A');
  uint8_t inverse[256];
  EXPECT_EQ(CharEncMapInverse(m, inverse), 256);
  EXPECT_EQ(inverse['A'], 'A');
  GCO_Discard(m);
  // Nothing maps: no map.
  Names none;
  none.Set(1, "zzz");
  EXPECT_EQ(CharEncMapNewFromNames(none.at, target), nullptr);
  GCO_Discard(target);
}

TEST_F(CharMaps, WideningAndUnwidening) {
  const uint8_t in[] = {0x41, 0xE9};
  uint8_t out[4];
  int32_t produced = 0;
  WidenMap* w = WidenMapNew();
  EXPECT_EQ(CharMapConvert(w, in, 2, out, 4, &produced), 4);
  EXPECT_EQ(Native16(out, 4), (std::vector<uint16_t>{0x41, 0xE9}));
  WidenProper* p = WidenProperNew();
  EXPECT_TRUE(SafeCast<WidenMap>(p) != nullptr);
  EXPECT_EQ(CharMapConvert(p, in, 2, out, 4, &produced), 4);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0, 0x41, 0, 0xE9}));

  // Big-endian codes to their low bytes, through WidenMap again. The input
  // is exactly three bytes: only the one whole code is read.
  UnwidenProperAndMap* u = UnwidenProperAndMapNew(gco::Up<CharMap>(w));
  std::vector<uint8_t> odd = {0x00, 0x42, 0x00};
  EXPECT_EQ(CharMapConvert(u, odd.data(), 3, out, 4, &produced), 2);
  EXPECT_EQ(produced, 2);
  EXPECT_EQ(Native16(out, 2), (std::vector<uint16_t>{0x42}));
  GCO_Discard(u);
  GCO_Discard(p);
  GCO_Discard(w);
}

TEST_F(CharMaps, GlyphIndicesFromGlyphNames) {
  const char* glyphs[] = {".notdef", "A", "space", "f", "i", "B"};
  CharGlyphMap* m = CharGlyphMapNew(6, glyphs);
  Names n;
  n.Set('A', "A").Set(' ', "space").Set(0xAE, "fi").Set('f', "f").Set('i', "i").Set('Z', "Zcaron");
  CharGlyphMapSetEncodingNames(m, n.at);
  const uint8_t text[] = {'A', 0xAE, ' ', 'Q'};
  uint16_t out[8];
  int32_t produced = 0;
  EXPECT_EQ(CharGlyphMapConvert(m, text, 4, out, 8, &produced), 5);
  EXPECT_EQ(produced, 5);
  EXPECT_EQ(std::vector<uint16_t>(out, out + 5), (std::vector<uint16_t>{1, 3, 4, 2, 2}));
  // Capacity in units: the rest is only counted.
  EXPECT_EQ(CharGlyphMapConvert(m, text, 4, out, 2, &produced), 5);
  EXPECT_EQ(produced, 2);
  EXPECT_EQ(FailureOf([&] { CharGlyphMapSetGlyphName(m, 6, "x"); }), "assert: index < self->NGlyphs");
  GCO_Discard(m);
}

// A font that names the code of 'f' "ff" makes "ff" a ligature of the code
// of 'f': its characters are converted as plain codes, not expanded again.
TEST_F(CharMaps, LigatureOfItsOwnLetterDoesNotRecurse) {
  const char* glyphs[] = {"space", "f"};
  CharGlyphMap* m = CharGlyphMapNew(2, glyphs);
  Names n;
  n.Set('f', "ff");
  CharGlyphMapSetEncodingNames(m, n.at);
  const uint8_t text[] = {'f'};
  uint16_t out[4];
  int32_t produced = 0;
  EXPECT_EQ(CharGlyphMapConvert(m, text, 1, out, 4, &produced), 2);
  EXPECT_EQ(produced, 2);
  GCO_Discard(m);
  EXPECT_NE(ErrorOf([] { CharGlyphMapNew(70000, nullptr); }), nullptr);
}

TEST_F(CharMaps, StandardFontWidths) {
  StdFontEnc* times = StdFontEncNew("Times-Roman", nullptr);
  ASSERT_NE(times, nullptr);
  EXPECT_STREQ(StdFontEncFontName(times), "Times-Roman");
  EXPECT_EQ(StdFontEncFontFlags(times), 0x22u);
  EXPECT_EQ(CharEncEncodingId(times), kEnc_Standard);
  EXPECT_EQ(StdFontEncWidths(times)['A'], 722);
  GCO_Discard(times);
  // Differences move glyphs and their widths with them.
  Names n;
  n.Set('A', "W");
  StdFontEnc* moved = StdFontEncNew("Helvetica", n.at);
  EXPECT_EQ(StdFontEncWidths(moved)['A'], StdFontEncWidths(moved)['W']);
  GCO_Discard(moved);
  StdFontEnc* symbol = StdFontEncNew("Symbol", nullptr);
  EXPECT_EQ(CharEncEncodingId(symbol), kEnc_Symbol);
  GCO_Discard(symbol);
  EXPECT_EQ(StdFontEncNew("NoSuchFont", nullptr), nullptr);
}

}  // namespace
