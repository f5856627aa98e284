// The glyph list and its searches, Unicode blocks, ligatures and control
// names.
#include <cstring>
#include <set>
#include <string>

#include "text/glyphnames.h"
#include "runtime_fixture.h"

namespace {

class GlyphNamesTest : public RuntimeTest {};

TEST_F(GlyphNamesTest, ListsAreSortedAndMirrorEachOther) {
  // The Adobe Glyph List's 4,200 names of a single code point and the 201
  // ITC Zapf Dingbats names.
  ASSERT_EQ(GlyphList.count, 4401);
  std::set<int> positions;
  for (int32_t i = 0; i < GlyphList.count; ++i) {
    const GlyphListEntry& e = GlyphList.byName[i];
    EXPECT_NE(e.value, 0) << e.name;
    if (i > 0) {
      EXPECT_LT(std::strcmp(GlyphList.byName[i - 1].name, e.name), 0) << e.name;
    }

    const GlyphValueEntry& v = GlyphList.byValue[i];
    ASSERT_LT(v.position, GlyphList.count);
    EXPECT_EQ(v.value, GlyphList.byName[v.position].value);
    positions.insert(v.position);
    if (i > 0) {
      const GlyphValueEntry& p = GlyphList.byValue[i - 1];
      ASSERT_LE(p.value, v.value);
      if (p.value == v.value) {
        EXPECT_LT(std::strcmp(GlyphList.byName[p.position].name, GlyphList.byName[v.position].name),
                  0);
      }
    }
  }
  EXPECT_EQ(static_cast<int32_t>(positions.size()), GlyphList.count);
  int shared = 0;  // values with more than one name
  for (int32_t i = 1; i < GlyphList.count; ++i) {
    bool first = GlyphList.byValue[i].value != GlyphList.byValue[i - 1].value;
    bool next =
        i + 1 < GlyphList.count && GlyphList.byValue[i + 1].value == GlyphList.byValue[i].value;
    shared += !first && (i + 1 == GlyphList.count || !next);
  }
  EXPECT_EQ(shared, 404);

  int dingbats = 0;
  for (int n = 1; n <= 206; ++n) {
    std::string name = "a" + std::to_string(n);
    bool listed = glyph2unicode(name.c_str()) != 0;
    bool expected = n != 80 && !(n >= 113 && n <= 116);
    EXPECT_EQ(listed, expected) << name;
    dingbats += listed;
  }
  EXPECT_EQ(dingbats, 201);
}

TEST_F(GlyphNamesTest, GlyphToUnicode) {
  std::string longName(300, 'x');
  std::string longSuffixed = "A." + std::string(300, 'y');
  struct Case {
    const char* name;
    uint32_t value;
  } cases[] = {
      {"A", 0x41},
      {"Euro", 0x20AC},
      {"a1", 0x2701},  // a dingbat
      {"A.sc", 0x41},  // suffix after the first '.'
      {"A.sc.alt", 0x41},
      {"Agrave.x", 0xC0},
      {"nosuch.sc", 0},  // the base is looked up, nothing else
      {"U0041.sc", 0},
      {".notdef", 0},
      {".A", 0},        // a leading '.' does not split
      {"U0041", 0x41},  // "U" and hexadecimal digits
      {"U20ac", 0x20AC},
      {"U0x41", 0x41},
      {"U1F600", 0x1F600},
      {"U10FFFF", 0x10FFFF},
      // The number itself, also where no code point has it; beyond 32 bits
      // it saturates rather than keep its low bits.
      {"U110000", 0x110000},
      {"UFFFFFFFF", 0xFFFFFFFF},
      {"U100000041", 0xFFFFFFFF},
      {"U-1", 0xFFFFFFFF},  // "%lx" takes a sign
      {"U-41", 0xFFFFFFFF},
      {"U", 0x55},  // a listed name
      {"U.sc", 0x55},
      {"Uxyz", 0},
      {"uni0041", 0},  // only the upper-case 'U' form is read
      {"u0041", 0},
      {"Uacute", 0xDA},        // listed names win over the number form
      {"dalethatafpatah", 0},  // names of several code points are not listed
      {"", 0},
      {longName.c_str(), 0},
      {longSuffixed.c_str(), 0x41},
  };
  for (const Case& c : cases) EXPECT_EQ(glyph2unicode(c.name), c.value) << c.name;
  EXPECT_EQ(glyph2unicode(nullptr), 0u);
}

TEST_F(GlyphNamesTest, UnicodeToGlyphFindsANameOfEveryListedValue) {
  for (int32_t i = 0; i < GlyphList.count; ++i) {
    uint16_t v = GlyphList.byValue[i].value;
    const char* name = unicode2glyph(v);
    ASSERT_NE(name, nullptr) << std::hex << v;
    EXPECT_EQ(glyph2unicode(name), v) << name;
  }
  for (uint32_t v : {0u, 0x80u, 0xFFFFu, 0x10000u, 0x1F600u, 0xFFFFFFFFu})
    EXPECT_EQ(unicode2glyph(v), nullptr) << v;
  EXPECT_STREQ(unicode2glyph(0x41), "A");
  EXPECT_STREQ(unicode2glyph(0x2701), "a1");
}

TEST_F(GlyphNamesTest, UnicodeToGlyphAmongSeveralNamesTakesTheFirstHalvingHit) {
  // Which of a value's names the halving search meets first depends on the
  // whole list; these pin the current list's answers.
  struct Case {
    uint32_t value;
    const char* name;
  } cases[] = {
      {0x00B5, "mu"},      {0x2206, "increment"}, {0x20AC, "Euro"},
      {0x00A0, "nbspace"}, {0x2126, "Omega"},
  };
  for (const Case& c : cases) EXPECT_STREQ(unicode2glyph(c.value), c.name) << std::hex << c.value;
}

TEST_F(GlyphNamesTest, UnicodeBlocks) {
  for (int32_t i = 0; i < kUnicodeBlockCount; ++i) {
    EXPECT_LE(UnicodeBlocks[i].first, UnicodeBlocks[i].last);
    if (i > 0) {
      EXPECT_LT(UnicodeBlocks[i - 1].last, UnicodeBlocks[i].first);
    }
  }
  struct Case {
    uint32_t value;
    int32_t block;
  } cases[] = {
      {0x0000, 0},   {0x007F, 0},   {0x0080, 1},   {0x0750, -1},     {0x077F, -1},
      {0x0780, 14},  {0x1E95, -1},  {0x1EF1, 47},  {0x1EF2, 48},     {0x4E00, 89},
      {0xFFFE, 106}, {0xFFFF, 107}, {0x10000, -1}, {0xFFFFFFFF, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(unicodeRange(c.value), c.block) << std::hex << c.value;
  // The halving search agrees with a plain scan everywhere.
  for (uint32_t v = 0; v <= 0x10010; ++v) {
    int32_t want = -1;
    for (int32_t i = 0; i < kUnicodeBlockCount; ++i) {
      if (v >= UnicodeBlocks[i].first && v <= UnicodeBlocks[i].last) want = i;
    }
    ASSERT_EQ(unicodeRange(v), want) << std::hex << v;
  }
}

TEST_F(GlyphNamesTest, UnicodeRangeFlags) {
  const uint16_t values[] = {0x41, 0x1E95, 0x20AC, 0x42, 0xFFFF};
  uint16_t flags[kUnicodeBlockCount];
  for (auto& f : flags) f = 7;
  flags[0] = 0;
  unicodeRanges(flags, values, 5);
  for (int32_t i = 0; i < kUnicodeBlockCount; ++i) {
    uint16_t want = (i == 0 || i == 52 || i == 107) ? 1 : 7;
    EXPECT_EQ(flags[i], want) << i;
  }
  unicodeRanges(flags, nullptr, 0);

  EXPECT_EQ(has_unicode_range(values, 5, 0), 1);
  EXPECT_EQ(has_unicode_range(values, 5, 52), 1);
  EXPECT_EQ(has_unicode_range(values, 5, 46), 0);  // 0x1E95 is just past block 46
  EXPECT_EQ(has_unicode_range(values, 5, 47), 0);
  EXPECT_EQ(has_unicode_range(values, 0, 0), 0);
  EXPECT_EQ(has_unicode_range(values, 5, -1), 0);
  EXPECT_EQ(has_unicode_range(values, 5, kUnicodeBlockCount), 0);
}

TEST_F(GlyphNamesTest, LigatureNames) {
  for (int32_t i = 0; i < kLigatureCount; ++i) {
    EXPECT_EQ(charenc_isligature(LigatureNames[i]), LigatureNames[i]);
    std::string copy = LigatureNames[i];
    EXPECT_EQ(charenc_isligature(copy.c_str()), LigatureNames[i]);
  }
  for (const char* name : {"f", "s", "fj", "Ff", "ffii", "t", "", "sf"}) {
    EXPECT_EQ(charenc_isligature(name), nullptr) << name;
  }
  EXPECT_EQ(charenc_isligature(nullptr), nullptr);
}

TEST_F(GlyphNamesTest, LigatureCodes) {
  struct Case {
    uint16_t codes[4];
    int32_t count;
    uint16_t result;
  } cases[] = {
      {{'f', 'f'}, 2, 0xFB00},      {{'f', 'i'}, 2, 0xFB01},
      {{'f', 'l'}, 2, 0xFB02},      {{'f', 'f', 'i'}, 3, 0xFB03},
      {{'f', 'f', 'l'}, 3, 0xFB04}, {{'f', 't'}, 2, 0xFB05},
      {{'s', 't'}, 2, 0xFB06},      {{'f', 'f', 'i', 'x'}, 4, 0},  // four codes
      {{'f', 'f', 'i'}, 4, 0},      {{'f'}, 1, 0},
      {{'t', 'f'}, 2, 0},           {{'f', 0x169}, 2, 0},   // above 255
      {{0x166, 'i'}, 2, 0},         {{'f', 'f', 0}, 3, 0},  // a 0 code spells nothing
      {{'f', 'i'}, 0, 0},           {{'f', 'i'}, -1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wreligature(c.codes, c.count), c.result)
        << c.codes[0] << " " << c.codes[1] << " n=" << c.count;
  }
}

TEST_F(GlyphNamesTest, ControlNames) {
  for (int i = 0; i < 33; ++i) {
    ASSERT_NE(controls[i], nullptr) << i;
    EXPECT_TRUE(is_control_char(controls[i])) << controls[i];
    if (i > 0) {
      EXPECT_LT(std::strcmp(controls[i - 1], controls[i]), 0);
    }
  }
  for (const char* name : {"nul", "NULL", "SP", "", "A", "ZZ"})
    EXPECT_FALSE(is_control_char(name)) << name;
  EXPECT_FALSE(is_control_char(nullptr));
}

}  // namespace
