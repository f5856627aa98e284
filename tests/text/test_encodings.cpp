// The built-in encodings and the searches over glyph-name arrays.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "text/encodings.h"
#include "text/glyphnames.h"
#include "runtime_fixture.h"

namespace {

// Checks the built-in encoding tables against one another and against the glyph-name searches that
// work over them. The list kTables drives the structural tests, which walk each table's names,
// sort index, Unicode values and optional standard codes, while other tests pin chosen codes and
// names as literals. In these tables a null name means that the code is unnamed, and ".notdef"
// counts as a name. The searches need an index built by charenc_sort over the same name array, so
// tests with arrays of their own sort first and search afterwards. The tests share only constant
// tables and can run in any order.
class EncodingsTest : public RuntimeTest {};

// Counts the codes with a non-null name, adding each comparison as 0 or 1. ".notdef" is counted,
// which is why gStandardEncoding gives 150 and not 149.
int Named(const EncodingTable& t) {
  int n = 0;
  for (uint32_t i = 0; i < t.count; ++i) n += t.glyphNames[i] != nullptr;
  return n;
}

// The code is not checked against t.count, so callers must stay below it: 255 for most tables, 421
// for gFullStandardEncoding.
const char* At(const EncodingTable& t, int code) { return t.glyphNames[code]; }

// Compares by text and accepts null on either side: two nulls are equal, and a null never equals a
// name, not even "". The pointer test comes first so that strcmp is reached only with two real
// strings.
bool Same(const char* a, const char* b) { return a == b || (a && b && std::strcmp(a, b) == 0); }

struct TableCase {
  const EncodingTable* table;
  const char* name;
  uint32_t count;
  int named;  // codes with a name
  // Whether the table carries a standardCodes array; in the others that pointer is null and must
  // not be indexed.
  bool standardCodes;
};
// The order matters: the first nine rows stand in the order of the ids 1 to 9 in
// gCharacterEncodings, and TablesHaveTheirSizes relies on it. gFullStandardEncoding comes last
// because it is compared with no id there. A new row has to keep this correspondence.
const TableCase kTables[] = {
    {&gStandardEncoding, "StandardEncoding", 256, 150, false},  // 149 and ".notdef"
    {&gMacRomanEncoding, "MacRomanEncoding", 256, 208, true},
    {&gWinAnsiEncoding, "WinAnsiEncoding", 256, 256, true},
    {&gWinAnsiMSEncoding, "WinAnsiMSEncoding", 256, 218, true},
    {&gPdfDocEncoding, "PDFDocEncoding", 256, 230, false},
    {&gISOLatin1Encoding, "ISOLatin1Encoding", 256, 205, true},
    {&gMacExpertEncoding, "MacExpertEncoding", 256, 165, false},
    {&gSymbolEncoding, "SymbolEncoding", 256, 190, false},
    {&gZapfDingbatsEncoding, "ZapfDingbatsEncoding", 256, 202, false},
    {&gFullStandardEncoding, "FullStandardEncoding", 422, 316, false},  // 315 glyphs and ".notdef"
};

TEST_F(EncodingsTest, TablesHaveTheirSizes) {
  for (const TableCase& c : kTables) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(c.table->name, c.name);
    EXPECT_EQ(c.table->count, c.count);
    EXPECT_EQ(Named(*c.table), c.named);
    EXPECT_EQ(c.table->standardCodes != nullptr, c.standardCodes);
  }
  // Id 0 stands for no table, so an id must be checked for null before its table is used.
  EXPECT_EQ(gCharacterEncodings[0], nullptr);
  for (int id = 1; id <= 9; ++id) EXPECT_EQ(gCharacterEncodings[id], kTables[id - 1].table) << id;
  // These compare addresses, not text: each encoding must point at the named array itself, and an
  // equal copy would fail.
  EXPECT_EQ(gFullStandardEncoding.glyphNames, gFullStandardGlyphNames);
  EXPECT_EQ(gSymbolEncoding.glyphNames, gSymbolGlyphNames);
  EXPECT_EQ(gZapfDingbatsEncoding.glyphNames, gZapfDingbatsGlyphNames);
}

// Pins single codes, many of them where the tables part ways. Code 39, for example, is
// "quoteright" in gStandardEncoding and gISOLatin1Encoding but "quotesingle" in gWinAnsiEncoding
// and gPdfDocEncoding. A null name in a row says that the code must be unnamed.
TEST_F(EncodingsTest, SelectedCodes) {
  struct Case {
    const EncodingTable* table;
    int code;
    const char* name;
  } cases[] = {
      {&gStandardEncoding, 0, ".notdef"},
      {&gStandardEncoding, 1, nullptr},
      {&gStandardEncoding, 39, "quoteright"},
      {&gStandardEncoding, 96, "quoteleft"},
      {&gStandardEncoding, 164, "fraction"},
      {&gStandardEncoding, 251, "germandbls"},
      {&gStandardEncoding, 127, nullptr},
      {&gMacRomanEncoding, 202, "space"},
      {&gMacRomanEncoding, 219, "currency"},
      {&gMacRomanEncoding, 240, nullptr},
      {&gMacRomanEncoding, 173, nullptr},
      {&gWinAnsiEncoding, 0, "bullet"},
      {&gWinAnsiEncoding, 31, "bullet"},
      {&gWinAnsiEncoding, 39, "quotesingle"},
      {&gWinAnsiEncoding, 96, "grave"},
      {&gWinAnsiEncoding, 127, "bullet"},
      {&gWinAnsiEncoding, 128, "Euro"},
      {&gWinAnsiEncoding, 159, "Ydieresis"},
      {&gWinAnsiEncoding, 160, "space"},
      {&gWinAnsiEncoding, 173, "hyphen"},
      {&gWinAnsiMSEncoding, 0, nullptr},
      {&gWinAnsiMSEncoding, 127, nullptr},
      {&gWinAnsiMSEncoding, 157, nullptr},
      {&gWinAnsiMSEncoding, 149, "bullet"},
      {&gPdfDocEncoding, 9, nullptr},
      {&gPdfDocEncoding, 24, "breve"},
      {&gPdfDocEncoding, 31, "tilde"},
      {&gPdfDocEncoding, 127, nullptr},
      {&gPdfDocEncoding, 128, "bullet"},
      {&gPdfDocEncoding, 158, "zcaron"},
      {&gPdfDocEncoding, 159, nullptr},
      {&gPdfDocEncoding, 160, "Euro"},
      {&gPdfDocEncoding, 39, "quotesingle"},
      {&gISOLatin1Encoding, 39, "quoteright"},
      {&gISOLatin1Encoding, 45, "minus"},
      {&gISOLatin1Encoding, 144, "dotlessi"},
      {&gISOLatin1Encoding, 153, nullptr},
      {&gISOLatin1Encoding, 156, nullptr},
      {&gISOLatin1Encoding, 159, "caron"},
      {&gISOLatin1Encoding, 173, "hyphen"},
      {&gISOLatin1Encoding, 255, "ydieresis"},
      {&gMacExpertEncoding, 33, "exclamsmall"},
      {&gMacExpertEncoding, 86, "ff"},
      {&gSymbolEncoding, 97, "alpha"},
      {&gSymbolEncoding, 160, "Euro"},
      {&gSymbolEncoding, 240, "apple"},
      {&gZapfDingbatsEncoding, 33, "a1"},
      {&gZapfDingbatsEncoding, 254, "a191"},
      {&gFullStandardEncoding, 0, ".notdef"},
      {&gFullStandardEncoding, 256, "Aacute"},
      {&gFullStandardEncoding, 421, "zdotaccent"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Same(At(*c.table, c.code), c.name))
        << c.table->name << " " << c.code << ": "
        << (At(*c.table, c.code) ? At(*c.table, c.code) : "(none)");
  }
}

TEST_F(EncodingsTest, DerivedTablesFollowTheirSources) {
  for (int code = 32; code <= 126; ++code) {
    // The two quote codes differ: gStandardEncoding has "quoteright" at 39 and "quoteleft" at 96,
    // where gWinAnsiEncoding has "quotesingle" and "grave".
    if (code != 39 && code != 96) {
      EXPECT_STREQ(At(gWinAnsiEncoding, code), At(gStandardEncoding, code)) << code;
    }
    EXPECT_STREQ(At(gPdfDocEncoding, code), At(gWinAnsiEncoding, code)) << code;
    // gISOLatin1Encoding has "minus" at 45, with "hyphen" at 173 instead.
    if (code != 45) {
      EXPECT_STREQ(At(gISOLatin1Encoding, code), At(gStandardEncoding, code)) << code;
    }
  }
  for (int code = 160; code <= 255; ++code) {
    EXPECT_STREQ(At(gWinAnsiEncoding, code), At(gISOLatin1Encoding, code)) << code;
    // Code 160 is left out because gPdfDocEncoding has "Euro" there, while the other two have
    // "space".
    if (code > 160) {
      EXPECT_STREQ(At(gPdfDocEncoding, code), At(gISOLatin1Encoding, code)) << code;
    }
  }
  for (int code = 0; code < 256; ++code) {
    // The codes that gWinAnsiEncoding fills with "bullet" and gWinAnsiMSEncoding leaves unnamed:
    // 32 below 32 and six more, so 256 - 38 = 218, the count in kTables. Code 149 is not among
    // them, since it is "bullet" in both tables.
    bool bullet = code < 32 || code == 127 || code == 129 || code == 141 || code == 143 ||
                  code == 144 || code == 157;
    EXPECT_TRUE(Same(At(gWinAnsiMSEncoding, code), bullet ? nullptr : At(gWinAnsiEncoding, code)))
        << code;
    if (bullet) {
      EXPECT_STREQ(At(gWinAnsiEncoding, code), "bullet") << code;
    }
    // The first 256 entries of the full table repeat gStandardEncoding, gaps included, so a
    // standard code keeps its meaning in both.
    EXPECT_TRUE(Same(At(gFullStandardEncoding, code), At(gStandardEncoding, code))) << code;
  }
}

TEST_F(EncodingsTest, FullStandardEncodingAddsTheLatinSet) {
  // The order of the list is part of the check: name i must sit at code 256 + i, from "Aacute" at
  // 256 to "zdotaccent" at 421.
  const char* kFurther =
      "Aacute Abreve Acircumflex Adieresis Agrave Amacron Aogonek Aring Atilde Cacute Ccaron "
      "Ccedilla "
      "Dcaron Dcroat Delta Eacute Ecaron Ecircumflex Edieresis Edotaccent Egrave Emacron Eogonek "
      "Eth "
      "Euro Gbreve Gcommaaccent Iacute Icircumflex Idieresis Idotaccent Igrave Imacron Iogonek "
      "Kcommaaccent Lacute Lcaron Lcommaaccent Nacute Ncaron Ncommaaccent Ntilde Oacute "
      "Ocircumflex "
      "Odieresis Ograve Ohungarumlaut Omacron Otilde Racute Rcaron Rcommaaccent Sacute Scaron "
      "Scedilla "
      "Scommaaccent Tcaron Tcommaaccent Thorn Uacute Ucircumflex Udieresis Ugrave Uhungarumlaut "
      "Umacron Uogonek Uring Yacute Ydieresis Zacute Zcaron Zdotaccent aacute abreve acircumflex "
      "adieresis agrave amacron aogonek aring atilde brokenbar cacute ccaron ccedilla commaaccent "
      "copyright dcaron dcroat degree divide eacute ecaron ecircumflex edieresis edotaccent egrave "
      "emacron eogonek eth gbreve gcommaaccent greaterequal iacute icircumflex idieresis igrave "
      "imacron "
      "iogonek kcommaaccent lacute lcaron lcommaaccent lessequal logicalnot lozenge minus mu "
      "multiply "
      "nacute ncaron ncommaaccent notequal ntilde oacute ocircumflex odieresis ograve "
      "ohungarumlaut "
      "omacron onehalf onequarter onesuperior otilde partialdiff plusminus racute radical rcaron "
      "rcommaaccent registered sacute scaron scedilla scommaaccent summation tcaron tcommaaccent "
      "thorn "
      "threequarters threesuperior trademark twosuperior uacute ucircumflex udieresis ugrave "
      "uhungarumlaut umacron uogonek uring yacute ydieresis zacute zcaron zdotaccent";
  std::istringstream in(kFurther);
  std::vector<std::string> names;
  for (std::string n; in >> n;) names.push_back(n);
  // Stops the test before the loop could index past the array: 256 + 166 = 422 entries. The same
  // 166 names added to the 150 of gStandardEncoding give the 316 in kTables.
  ASSERT_EQ(names.size(), 166u);
  for (size_t i = 0; i < names.size(); ++i)
    EXPECT_STREQ(gFullStandardGlyphNames[256 + i], names[i].c_str()) << i;
}

// Checks the stored index twice: against a fresh charenc_sort, and against the order itself, so
// that a mistake shared by the sort and the stored data would still show.
TEST_F(EncodingsTest, SortIndexesMatchTheSortAndTheOrder) {
  for (const TableCase& c : kTables) {
    const EncodingTable& t = *c.table;
    SCOPED_TRACE(t.name);
    std::vector<uint16_t> sorted(t.count);
    charenc_sort(t.glyphNames, sorted.data(), static_cast<int32_t>(t.count));
    EXPECT_TRUE(std::equal(sorted.begin(), sorted.end(), t.sortIndex));
    std::vector<bool> seen(t.count);
    for (uint32_t i = 0; i < t.count; ++i) {
      // Has to be an assertion that ends the test, because the value indexes both seen and
      // glyphNames next.
      ASSERT_LT(t.sortIndex[i], t.count);
      seen[t.sortIndex[i]] = true;
      if (i == 0) continue;
      const char* a = t.glyphNames[t.sortIndex[i - 1]];
      const char* b = t.glyphNames[t.sortIndex[i]];
      ASSERT_TRUE(!a || b) << i;  // unnamed codes first
      if (a && b) {
        int cmp = std::strcmp(a, b);
        // Codes that share a name must follow in ascending order. The searches' results depend on
        // this, as they report the lowest code first.
        EXPECT_TRUE(cmp < 0 || (cmp == 0 && t.sortIndex[i - 1] < t.sortIndex[i])) << a << " " << b;
      }
    }
    // With t.count entries, all in range, t.count different codes seen means that none is missing
    // or repeated.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), static_cast<long>(t.count));
  }
}

TEST_F(EncodingsTest, StandardCodesAndUnicodeValues) {
  for (const TableCase& c : kTables) {
    const EncodingTable& t = *c.table;
    SCOPED_TRACE(t.name);
    bool winAnsi = &t == &gWinAnsiEncoding;
    for (uint32_t code = 0; code < t.count; ++code) {
      const char* name = t.glyphNames[code];
      if (t.standardCodes) {
        uint16_t std = t.standardCodes[code];
        // An unnamed code maps to itself, and so do the codes of gWinAnsiEncoding below 32
        // although they are named "bullet". Its "bullet" at 127 is not exempt and must map to the
        // standard code of that name.
        if (!name || (winAnsi && code < 32)) {
          EXPECT_EQ(std, code);
        } else {
          ASSERT_LT(std, kFullStandardCount);
          EXPECT_STREQ(gFullStandardGlyphNames[std], name) << code;
          EXPECT_EQ(std, charenc_findstd(name)) << name;
        }
      }
      // The expected value is the name's Unicode value cut to 16 bits, or 0 for an unnamed code.
      // Two exceptions follow: gWinAnsiEncoding has 0 below 32 despite the names, and
      // gPdfDocEncoding keeps 9, 10 and 13 as their own values.
      uint16_t want = name ? static_cast<uint16_t>(glyph2unicode(name)) : 0;
      if (winAnsi && code < 32) want = 0;
      if (&t == &gPdfDocEncoding && (code == 9 || code == 10 || code == 13))
        want = static_cast<uint16_t>(code);
      EXPECT_EQ(t.unicodes[code], want) << code;
    }
  }
  // Literal values, because the loop above takes its expectations from glyph2unicode and would not
  // notice a wrong answer there.
  EXPECT_EQ(gWinAnsiEncoding.unicodes[128], 0x20AC);
  EXPECT_EQ(gZapfDingbatsEncoding.unicodes[33], 0x2701);
  EXPECT_EQ(gStandardEncoding.unicodes[0], 0);  // ".notdef" has no value
}

TEST_F(EncodingsTest, FindNamesThroughTheSortIndex) {
  // Sorting gives the index 1, 4, 2, 7, 0, 3, 6, 8, 5, 9: the two nulls, then "a", "b", "c" and
  // "d", with equal names by ascending code.
  const char* names[] = {"b", nullptr, "a", "b", nullptr, "c", "b", "a", "b", "d"};
  constexpr int32_t n = 10;
  uint16_t index[n];
  charenc_sort(names, index, n);

  struct Case {
    const char* name;
    // Caps how many codes are written and returned. The lowest are kept: "b" has the codes 0, 3, 6
    // and 8, and a maximum of 3 yields 0, 3 and 6.
    int32_t maximum;
    std::vector<uint32_t> codes;
  } cases[] = {
      {"b", 10, {0, 3, 6, 8}},
      {"b", 4, {0, 3, 6, 8}},
      {"b", 3, {0, 3, 6}},
      {"b", 1, {0}},
      {"a", 5, {2, 7}},
      {"c", 5, {5}},
      {"d", 2, {9}},
      {"e", 5, {}},
      {"", 5, {}},
      {"b", 0, {}},
  };
  for (const Case& c : cases) {
    // One element more than there are names, so codes[found] exists even if every name matched.
    // The filler value in it shows whether the search wrote past the count it returned.
    uint32_t codes[n + 1];
    for (auto& x : codes) x = 0xDEAD;
    int32_t found = charenc_findn(names, index, n, c.name, codes, c.maximum);
    ASSERT_EQ(found, static_cast<int32_t>(c.codes.size())) << c.name << " max " << c.maximum;
    for (int32_t i = 0; i < found; ++i) EXPECT_EQ(codes[i], c.codes[i]) << c.name;
    EXPECT_EQ(codes[found], 0xDEADu);
  }
  EXPECT_EQ(charenc_find(names, index, n, "b"), 0);
  EXPECT_EQ(charenc_find(names, index, n, "a"), 2);
  EXPECT_EQ(charenc_find(names, index, n, "zz"), -1);
  EXPECT_EQ(charenc_find(names, index, 0, "a"), -1);

  // Long runs of one name: the lowest code wherever the search lands.
  std::vector<const char*> many(300, nullptr);
  // The odd codes 17 to 299 are 142 entries. The last is then renamed "y", which leaves 141 for
  // "x", the count expected below.
  for (int i = 17; i < 300; i += 2) many[i] = "x";
  many[299] = "y";
  std::vector<uint16_t> idx(many.size());
  charenc_sort(many.data(), idx.data(), 300);
  EXPECT_EQ(charenc_find(many.data(), idx.data(), 300, "x"), 17);
  EXPECT_EQ(charenc_find(many.data(), idx.data(), 300, "y"), 299);
  uint32_t all[300];
  EXPECT_EQ(charenc_findn(many.data(), idx.data(), 300, "x", all, 300), 141);

  // With no names at all the search must report -1 without comparing a null as text.
  const char* none[] = {nullptr, nullptr, nullptr};
  uint16_t noneIndex[3];
  charenc_sort(none, noneIndex, 3);
  EXPECT_EQ(charenc_find(none, noneIndex, 3, "a"), -1);
}

TEST_F(EncodingsTest, Alternates) {
  for (const GlyphAlternate& row : GlyphAlternates) {
    // The result must be the row's own array, compared by address; it ends with a null, as the
    // "emdash" row shows.
    EXPECT_EQ(charenc_alts(row.name), row.alternates) << row.name;
    ASSERT_NE(row.alternates[0], nullptr);
  }
  for (int i = 1; i < kGlyphAlternateCount; ++i) {
    // Strictly ascending names also rule out two rows for one name.
    EXPECT_LT(std::strcmp(GlyphAlternates[i - 1].name, GlyphAlternates[i].name), 0);
  }
  const char* const* emdash = charenc_alts("emdash");
  ASSERT_NE(emdash, nullptr);
  EXPECT_STREQ(emdash[0], "minus");
  EXPECT_STREQ(emdash[1], "endash");
  EXPECT_STREQ(emdash[2], "hyphen");
  EXPECT_EQ(emdash[3], nullptr);
  // "Zcaronx" only extends a name that has alternates, so a match on the prefix would be caught
  // here.
  for (const char* name : {"A", "Z", "zz", "quotedbl", "", "Zcaronx"})
    EXPECT_EQ(charenc_alts(name), nullptr) << name;

  struct Case {
    const EncodingTable* table;
    const char* name;
    int32_t code;
  } cases[] = {
      {&gStandardEncoding, "bullet", 45},    // "hyphen"
      {&gISOLatin1Encoding, "bullet", 173},  // "hyphen" is preferred to "minus" at 45
      {&gStandardEncoding, "minus", 45},       {&gISOLatin1Encoding, "hyphen", 45},  // "minus"
      {&gStandardEncoding, "quotesingle", 39},                                       // "quoteright"
      {&gStandardEncoding, "degree", 202},                                           // "ring"
      {&gStandardEncoding, "copyright", -1},   {&gStandardEncoding, "A", -1},
      {&gStandardEncoding, "Zcaron", 90},
  };
  for (const Case& c : cases) {
    const EncodingTable& t = *c.table;
    EXPECT_EQ(charenc_findalt(t.glyphNames, t.sortIndex, 256, c.name), c.code)
        << t.name << " " << c.name;
  }
}

TEST_F(EncodingsTest, StandardCodes) {
  struct Case {
    const char* name;
    int32_t code;
  } cases[] = {
      {"Aacute", 256},   {"zdotaccent", 421}, {"Euro", 280},  {"A", 65}, {"space", 32},
      {"fraction", 164}, {"foo", 0},          {".notdef", 0}, {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(charenc_findstd(c.name), c.code) << c.name;
  // Null, "" and unknown names all give 0, the code of ".notdef", so a result of 0 does not tell
  // whether the name was found.
  EXPECT_EQ(charenc_findstd(nullptr), 0);
}

// The two directions are not inverses: glyph2macos finds "currency" at 219 and gives 0 for "Euro",
// while macos2glyph names 219 "Euro". An alternate may also answer, as "hyphen" at 45 does for
// "minus".
TEST_F(EncodingsTest, MacintoshCodes) {
  struct Case {
    const char* name;
    int32_t code;
  } cases[] = {
      {"A", 65},         {"space", 32},                   // the lowest of its codes
      {"currency", 219}, {"bullet", 165}, {"minus", 45},  // "hyphen" stands in
      {"Euro", 0},       {"notequal", 0}, {"apple", 0},  {"foo", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(glyph2macos(c.name), c.code) << c.name;

  struct Change {
    int code;
    const char* name;
  } changes[] = {
      {173, "notequal"},    {176, "infinity"},  {178, "lessequal"}, {179, "greaterequal"},
      {182, "partialdiff"}, {183, "summation"}, {184, "product"},   {185, "pi"},
      {186, "integral"},    {189, "Omega"},     {195, "radical"},   {197, "approxequal"},
      {198, "Delta"},       {215, "lozenge"},   {219, "Euro"},      {240, "apple"},
  };
  // Starts from a copy of gMacRomanEncoding and overwrites the listed codes, so the loop also
  // proves that macos2glyph differs from the table nowhere else.
  std::vector<const char*> want(gMacRomanEncoding.glyphNames, gMacRomanEncoding.glyphNames + 256);
  for (const Change& c : changes) want[c.code] = c.name;
  for (uint32_t code = 0; code < 256; ++code)
    EXPECT_TRUE(Same(macos2glyph(code), want[code])) << code;
  // Codes past 255 give null, up to the largest 32-bit value.
  EXPECT_EQ(macos2glyph(256), nullptr);
  EXPECT_EQ(macos2glyph(0xFFFFFFFF), nullptr);
}

TEST_F(EncodingsTest, NormalCharacters) {
  for (const char* name : {"A", "Euro", "bullet", "quotesingle", "ydieresis", "Zcaron"}) {
    EXPECT_TRUE(CharEnc_IsNormalCharacter(name)) << name;
  }
  // Having a place in some built-in table is not enough: "minus" is at 45 in gISOLatin1Encoding
  // and "a1" at 33 in gZapfDingbatsEncoding, yet both are refused.
  for (const char* name : {"minus", "fi", "Lslash", ".notdef", "", "a1"}) {
    EXPECT_FALSE(CharEnc_IsNormalCharacter(name)) << name;
  }
}

}  // namespace
