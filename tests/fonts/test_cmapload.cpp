// CMap files read into encoding records: small hand-made CMaps for each
// rule, corrupt ones refused with the warning, the Debian poppler-data
// CMaps converted through encoding_apply, and the character-set guess.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fonts/cmapload.h"
#include "geometry/gxe.h"
#include "runtime_fixture.h"
#include "standin/disk_ioprocs.h"
#include "streams/ffs_file.h"
#include "temp_dir.h"

namespace {

using testing_support::ReadText;

// Fixture for tests that parse a CMap held in a string. While a test runs, a counting handler
// stands in for the warning handler, so a refused CMap shows up both as a null record and as one
// more warning. The test owns a parsed record and hands it to rt_free.
class CMaps : public RuntimeTest {
 protected:
  void BindMore() override { GXE_Code(kGxe_RangeCheck); }
  void SetUp() override {
    RuntimeTest::SetUp();
    // The handler that was in place is kept, because TearDown has to put it back before the base
    // class is torn down.
    previous_ = ERR_SetWarningHandler(&Count);
    warnings_ = 0;
  }
  void TearDown() override {
    ERR_SetWarningHandler(previous_);
    RuntimeTest::TearDown();
  }
  // A plain function pointer carries no object, so the handler is static and so is the counter it
  // raises. SetUp sets the counter back to zero because it outlives the single test.
  static int Count(const char* message, const char* file, int32_t) {
    // Message and source must both match; a warning from elsewhere leaves the count alone and
    // cannot pass for a refused CMap.
    if (std::strcmp(message, "cmap (/ToUnicode) failed to load") == 0 && std::strcmp(file, "gfx/cmapload") == 0)
      ++warnings_;
    return 0;
  }
  EncodingRecord* Parse(const std::string& text, int32_t mode = 0) {
    return cmap_parse(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int64_t>(text.size()), mode);
  }
  // The 16-bit values of the bytes (big-endian output).
  static std::vector<uint16_t> Apply(const EncodingRecord* r, const std::string& bytes, int32_t mode = 0) {
    // Room for 128 values of two bytes, far more than the short strings in these tests produce.
    uint8_t out[256];
    int32_t produced = 0;
    encoding_apply(r, mode | kEncOutBigEndian, reinterpret_cast<const uint8_t*>(bytes.data()),
                   static_cast<int32_t>(bytes.size()), out, sizeof out, &produced);
    std::vector<uint16_t> v;
    // Joins two bytes, high one first: 02 79 becomes 0x0279, which is 633. An odd last byte would
    // be dropped by the loop condition.
    for (int32_t i = 0; i + 1 < produced; i += 2) v.push_back(static_cast<uint16_t>(out[i] << 8 | out[i + 1]));
    return v;
  }
  static inline int warnings_ = 0;
  rt_WarningHandler previous_ = nullptr;
};

TEST_F(CMaps, OneByteCodesGetATable) {
  EncodingRecord* r = Parse(
      "%!PS\n/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "/CMapName /Test-H def\n1 begincodespacerange <00> <80> endcodespacerange\n"
      "1 begincidrange <20> <7e> 1 endcidrange\nendcmap CMapName currentdict /CMap defineresource pop end end\n");
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->name, "Test-H");
  EXPECT_EQ(r->nSpaces1, 1);
  EXPECT_EQ(r->nRanges1, 1);
  ASSERT_NE(r->map8, nullptr);
  // The range starts with CID 1 at code 0x20, so 0x41 lies 33 codes further on and gives 1 + 33 =
  // 34.
  EXPECT_EQ(r->map8[0x41], 34);
  EXPECT_EQ(Apply(r, "AB"), (std::vector<uint16_t>{34, 35}));
  rt_free(r);
}

TEST_F(CMaps, TwoByteRowsSplitByTheirHighByte) {
  EncodingRecord* r = Parse(
      "begincmap 2 begincodespacerange <00> <80> <8140> <9FFC> endcodespacerange\n"
      "1 begincidrange <8140> <8240> 633 endcidrange\n2 begincidchar <8340> 900 <41> 5 endcidchar endcmap");
  ASSERT_NE(r, nullptr);
  // The range 8140 to 8240 crosses from high byte 81 to 82 and becomes two ranges; the single code
  // 8340 is the third. The one-byte code 41 is not counted here.
  ASSERT_EQ(r->nRanges2, 3);
  EXPECT_EQ(r->ranges2[0].first, 0x8140);
  EXPECT_EQ(r->ranges2[0].last, 0x8140);
  EXPECT_EQ(r->ranges2[0].value, 633);
  EXPECT_EQ(r->ranges2[1].first, 0x8240);
  // The low byte runs from 40 to 40, so the first row uses up one CID and the second goes on with
  // 633 + 1 = 634.
  EXPECT_EQ(r->ranges2[1].value, 634);
  // One- and two-byte codes are mixed: 81 40, then 41, then 83 40. The literal is split before the
  // A because a hex escape would otherwise take that letter as another digit.
  EXPECT_EQ(Apply(r, "\x81\x40" "A\x83\x40"), (std::vector<uint16_t>{633, 5, 900}));
  rt_free(r);
}

TEST_F(CMaps, UnicodeSequencesAndArrays) {
  EncodingRecord* r = Parse(
      "begincmap 1 begincodespacerange <00> <FF> endcodespacerange\n"
      "2 beginbfchar <20> <D83DDE00> <21> <00410301> endbfchar\n"
      "1 beginbfrange <41> <43> [<0061> <0062>] endbfrange\n"
      "1 beginbfrange <50> <51> <0000000000410042> endbfrange endcmap", 1);
  ASSERT_NE(r, nullptr);
  // Two sequences come from the bfchar entries and two from the codes 50 and 51. The array entries
  // are single units and land in map8 instead.
  ASSERT_EQ(r->nMulti, 4);
  EXPECT_EQ(r->multi[0].code, 0x20);
  EXPECT_EQ(r->multi[0].count, 2);
  EXPECT_EQ(r->multi[0].values[0], 0xD83D);
  EXPECT_EQ(r->multi[0].values[1], 0xDE00);
  EXPECT_EQ(r->multi[1].values[0], 0x0041);
  EXPECT_EQ(r->multi[1].values[1], 0x0301);
  EXPECT_EQ(r->multi[2].code, 0x50);
  EXPECT_EQ(r->multi[2].count, 4);
  EXPECT_EQ(r->multi[3].values[3], 0x0043);  // the last unit counts up
  ASSERT_NE(r->map8, nullptr);
  EXPECT_EQ(r->map8[0x41], 0x61);
  EXPECT_EQ(r->map8[0x42], 0x62);
  EXPECT_EQ(r->map8[0x43], 0);  // left unmapped
  rt_free(r);
  // A cidrange given as an array of CIDs, one per code.
  EncodingRecord* c = Parse("begincmap 1 begincodespacerange <00> <FF> endcodespacerange "
                            "1 begincidrange <30> <32> [7 8 9] endcidrange endcmap");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Apply(c, "012"), (std::vector<uint16_t>{7, 8, 9}));
  rt_free(c);
}

TEST_F(CMaps, NarrowToUnicodeAndNames) {
  // With mode -1 the two-byte space 0000 to 00FF is kept as a one-byte space from 0 to FF, which
  // is why nSpaces1 is checked.
  EncodingRecord* r = Parse("begincmap 1 begincodespacerange <0000> <00FF> endcodespacerange endcmap", -1);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->nSpaces1, 1);
  EXPECT_EQ(r->spaces1[0].low, 0);
  EXPECT_EQ(r->spaces1[0].high, 0xFF);
  rt_free(r);
  struct Case {
    const char* text;
    const char* to;
    const char* from;
    int32_t set;
  } cases[] = {
      {"/CMapName /UniJIS-UCS2-H def", "", "UniJIS-UCS2-H", 128},
      {"/Ordering (Japan1) def /CMapName /90ms-RKSJ-H def", "Adobe-Japan1-UCS2", "UniJIS-UCS2", 128},
      {"/CMapName /Adobe-Korea1-UCS2 def", "Adobe-Korea1-UCS2", "UniKS-UCS2", 129},
      {"/Ordering (GB1) def /CMapName /GBK-EUC-H def", "Adobe-GB1-UCS2", "UniGB-UCS2", 134},
      {"/Ordering (Identity) def /CMapName /Identity-H def", "Adobe-Identity-UCS2", "", 0},
  };
  // A row without an /Ordering entry has to get its results from the CMap name alone; the other
  // rows give both.
  for (const Case& c : cases) {
    EncodingRecord* x = Parse(std::string("begincmap ") + c.text + " endcmap");
    ASSERT_NE(x, nullptr) << c.text;
    EXPECT_STREQ(x->toUnicode, c.to) << c.text;
    EXPECT_STREQ(x->fromUnicode, c.from) << c.text;
    EXPECT_EQ(x->charSet, c.set) << c.text;
    rt_free(x);
  }
  EncodingRecord* u = Parse("begincmap /Parent-H usecmap /CMapName /Child-H def endcmap");
  ASSERT_NE(u, nullptr);
  // The record keeps the parent's name; parsing succeeds here although the test supplies no parent
  // CMap.
  EXPECT_STREQ(u->usecmap, "Parent-H");
  rt_free(u);
}

TEST_F(CMaps, CorruptCMapsWarnAndGiveNull) {
  // An array that does not match its range stays pending: 129 values are too many.
  std::string many = "begincmap 1 begincidrange <20> <FF> [";
  for (int i = 0; i < 129; ++i) many += " " + std::to_string(i);
  many += " ] endcidrange endcmap";
  // The order matters: the first five entries must be refused and the sixth must load, and the
  // code below picks them by index. The first entry fails on G, which is no hexadecimal digit.
  const std::string cases[] = {
      "begincmap 1 begincodespacerange <4G> <80> endcodespacerange endcmap",
      many,
      "begincmap 1 beginbfrange <41> [<61>] endbfrange endcmap",              // one value before the array
      "begincmap 1 beginbfrange <0000> <FFFF> <0000000000410042> endbfrange endcmap",  // 65536 codes of sequences
      "begincmap 1 beginbfrange <00000000> <7FFFFFFF> <00410042> endbfrange endcmap",   // 2^31 codes
      "begincmap 1 begincodespacerange <00> <8> endcodespacerange endcmap",    // an odd digit is fine
  };
  int expected = 0;
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(Parse(cases[i]), nullptr) << cases[i];
    // Counting up by one per entry demands exactly one warning for each refusal, neither none nor
    // two.
    EXPECT_EQ(warnings_, ++expected) << cases[i];
  }
  EncodingRecord* ok = Parse(cases[5]);
  EXPECT_NE(ok, nullptr);
  rt_free(ok);
  // A CMap without endcmap is made of what was read; random damage never crashes.
  EncodingRecord* open = Parse("begincmap 1 begincodespacerange <00> <FF> endcodespacerange 1 begincidrange <20> <21> 3");
  EXPECT_NE(open, nullptr);
  rt_free(open);
  const std::string real = ReadText("/usr/share/poppler/cMap/Adobe-Japan1/90ms-RKSJ-H");
  if (!real.empty()) {
    // A fixed seed makes the 200 rounds damage the same bytes on each run, so a crash can be
    // repeated.
    uint32_t seed = 7;
    for (int round = 0; round < 200; ++round) {
      std::string s = real.substr(0, 6000);
      for (int k = 0; k < 6; ++k) {
        // The 32-bit unsigned product wraps, which is well defined. The position is taken from bit
        // 8 upwards, since the lowest bits of such a generator repeat after few steps.
        seed = seed * 1103515245 + 12345;
        s[(seed >> 8) % s.size()] = static_cast<char>(seed >> 24);
      }
      // Damaged text may be refused or accepted; both are fine, and a record that does come back
      // still has to be freed.
      if (EncodingRecord* x = Parse(s)) rt_free(x);
    }
  }
}

TEST_F(CMaps, PopplerDataCMapsConvert) {
  const std::string dir = "/usr/share/poppler/cMap/";
  const std::string rksj = ReadText(dir + "Adobe-Japan1/90ms-RKSJ-H");
  const std::string ucs2 = ReadText(dir + "Adobe-Japan1/Adobe-Japan1-UCS2");
  if (rksj.empty() || ucs2.empty()) GTEST_SKIP() << "poppler-data not installed";
  EncodingRecord* r = Parse(rksj);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->name, "90ms-RKSJ-H");
  EXPECT_STREQ(r->toUnicode, "Adobe-Japan1-UCS2");
  EXPECT_EQ(r->charSet, 128);
  // ASCII from 0x20 (CID 231 at 0x20); the ideographic space 8140 is CID 633.
  EXPECT_EQ(Apply(r, " A\x81\x40"), (std::vector<uint16_t>{231, 231 + 33, 633}));
  const int32_t ranges = r->nRanges1 + r->nRanges2;
  EXPECT_GT(ranges, 100);
  rt_free(r);
  // The CID-to-Unicode map: CID 34 (A) is U+0041 (16-bit input).
  EncodingRecord* u = Parse(ucs2, 1);
  ASSERT_NE(u, nullptr);
  // The length is given because the first byte is zero and would end a C string. The two bytes 00
  // 22 are CID 34.
  const std::string cid34("\x00\x22", 2);
  EXPECT_EQ(Apply(u, cid34), (std::vector<uint16_t>{0x0041}));
  rt_free(u);
  // Through a stream of the file procedures.
  DiskIOProcs_Install();
  FFs* s = FFS_Open((dir + "Adobe-Japan1/90ms-RKSJ-H").c_str());
  ASSERT_NE(s, nullptr);
  EncodingRecord* viaStream = cmap_load(s);
  // The stream goes away before the record is looked at, so the record must not depend on it.
  GCO_Discard(s);
  ASSERT_NE(viaStream, nullptr);
  // Loading through the stream must find as many ranges as parsing the same file from memory did.
  EXPECT_EQ(viaStream->nRanges2 + viaStream->nRanges1, ranges);
  rt_free(viaStream);
}

TEST_F(CMaps, CharacterSetGuess) {
  uint16_t latin[256] = {};
  for (int i = 0x20; i < 0x7F; ++i) latin[i] = static_cast<uint16_t>(i);
  latin[0xE9] = 0xE9;
  EXPECT_EQ(narrow_guessCharSet(latin), 1);
  uint16_t cyrillic[256] = {};
  // Codes C0 to FF map to U+0410 to U+044F, one after the other; the codes below C0 stay zero.
  for (int i = 0xC0; i < 0x100; ++i) cyrillic[i] = static_cast<uint16_t>(0x0410 + (i - 0xC0));
  EXPECT_EQ(narrow_guessCharSet(cyrillic), 204);
  // Many codes onto one value: not text.
  EncodingRecord* same = Parse("begincmap 1 begincodespacerange <0000> <FFFF> endcodespacerange "
                               "10 begincidchar <0201> 9 <0202> 9 <0203> 9 <0204> 9 <0205> 9 <0206> 9 <0207> 9 "
                               "<0208> 9 <0209> 9 <020A> 9 endcidchar endcmap");
  ASSERT_NE(same, nullptr);
  // Ten different codes, 0201 to 020A, share the value 9, and the guess must come out as 0x8000
  // instead of a character set.
  EXPECT_EQ(cmap_guessCharSet(same), 0x8000);
  rt_free(same);
}

}  // namespace
