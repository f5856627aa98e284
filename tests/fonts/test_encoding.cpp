// Compiled encodings: the loader's rules and messages, the registry, usecmap
// links, and encoding_apply over one-, two- and four-byte codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fonts/encoding.h"
#include "runtime_fixture.h"
#include "temp_dir.h"

namespace {

using testing_support::TempDir;

// Compiled encodings are checked from text to lookup: some tests write encoding text to a
// temporary file and load it, others fill an EncodingRecord by hand and pass it to encoding_build.
// The records then go through encoding_apply, which turns input codes into 16-bit values, through
// parent links, or into the registry. A record the test keeps is released with rt_free, while one
// given to encoding_add belongs to the registry and goes with encoding_done. The fixture carries
// the temporary directory and a counter for file names.
class Encodings : public RuntimeTest {
 protected:
  // The registry is emptied before the base teardown, so that records a test registered are
  // already gone when the runtime fixture finishes its own work.
  void TearDown() override {
    encoding_done();
    RuntimeTest::TearDown();
  }
  // Each call writes a new file (enc0, enc1 and so on), so two loads in one test never share a
  // path. The caller owns the record returned and frees it; a failed load gives null.
  EncodingRecord* Load(const std::string& text) {
    const std::string path = dir_.Add("enc" + std::to_string(n_++), text);
    return encoding_load(path.c_str());
  }
  TempDir dir_;
  int n_ = 0;
};

TEST_F(Encodings, LoaderRulesAndMessages) {
  struct Case {
    const char* what;
    std::string text;
    const char* error;  // null: loads
    int32_t line;
  } cases[] = {
      {"no section key", "ENCODING: X\nNCIDS1: 1\n", "", 0},
      {"short section before the next", "ENCODING:X\nNCIDS1:2\nCIDS1:{\n20,30,5\nRANGES1:{\n", "Insufficient Data", 5},
      {"MAP8 count", "ENCODING:X\nNMAP8: 255\n", "MAP8: must be 0 or 256", 2},
      {"section before ENCODING", "CIDS1: {\n", "missing ENCODING: name", 1},
      {"lower-case key after ENCODING", "ENCODING: X\nencoding: Y\n", "unrecognized key", 2},
      {"lower-case key alone", "encoding: Y\n", "missing ENCODING: name", 1},
      {"too many rows", "ENCODING:X\nNCIDS1:1\nCIDS1:{\n1,2,3\n4,5,6\n", "too much data", 5},
      {"bad number", "ENCODING:X\nNCIDS1:1\nCIDS1:{\nzz,2,3\n", "Number format error", 4},
      {"a count beyond the bound", "ENCODING:X\nNCIDS2: 99999999\n", "alloc failed", 2},
      {"negative count", "ENCODING:X\nNCIDS2: -4\n", "alloc failed", 2},
  };
  for (const Case& c : cases) {
    EncodingRecord* r = Load(c.text);
    if (c.error && *c.error) {
      EXPECT_EQ(r, nullptr) << c.what;
      EXPECT_STREQ(encoding_load_errstring(), c.error) << c.what;
      EXPECT_EQ(encoding_load_errline(), c.line) << c.what;
    } else {
      EXPECT_EQ(r, nullptr) << c.what;
    }
    // A record that loads against expectation is still freed, so that one failed case does not
    // also upset the block count.
    if (r) rt_free(r);
  }
}

TEST_F(Encodings, TablesAsWrittenAndShortSections) {
  // A section closed by "};" keeps its missing row as 0; blanks anywhere are
  // removed; MAP8 ignores the text after the last comma.
  EncodingRecord* r = Load(
      "ENCODING: My Enc\r\nTOUNICODE: UniX\nWINCHARSET: 128\nNCIDS1: 2\nNRANGES1: 1\nNMAP8: 256\n"
      "CIDS1: {\n{0x20 , 0x7e , 1}\n};\nRANGES1: {\n00,80\n};\nMAP8:{\n65,66,67\n};\n");
  ASSERT_NE(r, nullptr) << encoding_load_errstring();
  // The first line ends in CRLF, so the name must lose the carriage return as well as the blank
  // inside it.
  EXPECT_STREQ(r->name, "MyEnc");
  EXPECT_STREQ(r->toUnicode, "UniX");
  EXPECT_STREQ(r->fromUnicode, "");
  EXPECT_EQ(r->charSet, 128);
  // CIDS1 rows land in ranges1, and the 2 comes from NCIDS1; NRANGES1, which is 1 here, sizes
  // another table.
  ASSERT_EQ(r->nRanges1, 2);
  EXPECT_EQ(r->ranges1[0].first, 0x20);
  EXPECT_EQ(r->ranges1[0].last, 0x7e);
  EXPECT_EQ(r->ranges1[0].value, 1);
  EXPECT_EQ(r->ranges1[1].last, 0);
  ASSERT_NE(r->map8, nullptr);
  EXPECT_EQ(r->map8[0], 65);
  EXPECT_EQ(r->map8[1], 66);
  EXPECT_EQ(r->map8[2], 0);  // "67" has no comma after it
  EXPECT_EQ(encoding_count(r), 2);
  EXPECT_TRUE(encmap_isNarrowInput(r));
  rt_free(r);

  // A MAP8 row with text left once 256 values are in.
  // Lines are read in pieces of 255 characters: 64 values a row.
  std::string row;
  // Sixty-four times "1," is 128 characters, well inside one 255-character piece, and four such
  // rows give exactly the 256 values allowed.
  for (int r = 0; r < 4; ++r) {
    for (int i = 0; i < 64; ++i) row += "1,";
    row += "\n";
  }
  EncodingRecord* full = Load("ENCODING:X\nNMAP8:256\nMAP8:{\n" + row + "};\n");
  EXPECT_NE(full, nullptr);
  if (full) rt_free(full);
  // The added "2," is value number 257, which must fail the load instead of being dropped.
  EXPECT_EQ(Load("ENCODING:X\nNMAP8:256\nMAP8:{\n" + row + "2,\n};\n"), nullptr);
  EXPECT_STREQ(encoding_load_errstring(), "Number format error");
  EXPECT_EQ(encoding_load((dir_ / "missing").c_str()), nullptr);
}

// A record with two-byte codes: bytes 00-7f one-byte, 81-9f two-byte.
EncodingRecord* Sjisish() {
  static EncSpace16 s1[] = {{0x00, 0x7f}};
  static EncRange16 r1[] = {{0x20, 0x7e, 1}};
  static EncSpace16 s2[] = {{0x8140, 0x9ffc}};
  // The first range maps 63 codes to 633..695, so the second goes on at 696. Code 0x817f lies
  // between them: inside the code space, but with no value in either range.
  static EncRange16 r2[] = {{0x8140, 0x817e, 633}, {0x8180, 0x81ac, 696}};
  static EncRange16 nd[] = {{0x00, 0x1f, 0}};
  // Value-initialising leaves each table not set below with a null pointer and a zero count.
  EncodingRecord p{};
  p.name = const_cast<char*>("90ms-RKSJ-H-ish");
  p.spaces1 = s1;
  p.nSpaces1 = 1;
  p.ranges1 = r1;
  p.nRanges1 = 1;
  p.spaces2 = s2;
  p.nSpaces2 = 1;
  p.ranges2 = r2;
  p.nRanges2 = 2;
  p.notdefs = nd;
  p.nNotdefs = 1;
  return encoding_build(p);
}

// Reads the output bytes back as 16-bit units, either high byte first or in the machine's own
// order. Bytes 00 22 read big-endian give 34. An odd last byte is left out.
std::vector<uint16_t> Units(const uint8_t* out, int32_t n, bool big) {
  std::vector<uint16_t> u;
  for (int32_t i = 0; i + 1 < n; i += 2) {
    uint16_t v;
    if (big) v = static_cast<uint16_t>(out[i] << 8 | out[i + 1]);
    else std::memcpy(&v, out + i, 2);
    u.push_back(v);
  }
  return u;
}

TEST_F(Encodings, ApplyOverMixedCodes) {
  EncodingRecord* r = Sjisish();
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(encmap_isMixedInput(r));
  const uint8_t in[] = {'A', 0x81, 0x41, 0x81, 0x80, 0x05, 0x81};  // the last code is cut off
  uint8_t out[64];
  // Starts at a value no call should report, so the check on produced fails if it is never
  // written.
  int32_t produced = -7;
  // Seven bytes hold four whole codes of 1, 2, 2 and 1 bytes, each giving one two-byte unit, hence
  // 8. The lone 0x81 at the end adds nothing and is not an error.
  EXPECT_EQ(encoding_apply(r, kEncOutBigEndian, in, sizeof in, out, sizeof out, &produced), 8);
  EXPECT_EQ(produced, 8);
  // 'A' = 0x41 -> 1 + (0x41 - 0x20) = 34; 8141 -> 634; 8180 -> 696; 05 -> notdef value 0.
  EXPECT_EQ(Units(out, produced, true), (std::vector<uint16_t>{34, 634, 696, 0}));
  // Mode 4: a value 0 becomes 1; mode 32 skips a byte before every code.
  const uint8_t skip[] = {0, 'A', 0, 0x05};
  EXPECT_EQ(encoding_apply(r, kEncByteNonZero | kEncSkipLeadByte, skip, sizeof skip, out, sizeof out, &produced), 4);
  // Without kEncOutBigEndian the units come out in machine order, so they are read back that way.
  EXPECT_EQ(Units(out, produced, false), (std::vector<uint16_t>{34, 1}));
  // An output that fills while input remains.
  uint8_t small[3];
  EXPECT_EQ(encoding_apply(r, 0, in, sizeof in, small, sizeof small, &produced), -1);
  // Three bytes have room for one unit. The call fails with -1 but still reports the 2 bytes it
  // wrote.
  EXPECT_EQ(produced, 2);
  EXPECT_EQ(encoding_apply(r, 0, in, 0, out, sizeof out, &produced), 0);
  EXPECT_EQ(encoding_apply(r, 0, in, 1, out, 1, &produced), -1);
  rt_free(r);
}

TEST_F(Encodings, WideInputMultiValuesAndParents) {
  static EncSpace16 s2[] = {{0x0000, 0xffff}};
  static EncRange16 r2[] = {{0x0100, 0x01ff, 5000}};
  static EncMulti multi[] = {{0x0042, 3, {0x66, 0x66, 0x69}}};
  EncodingRecord p{};
  p.name = const_cast<char*>("Wide");
  p.spaces2 = s2;
  p.nSpaces2 = 1;
  p.ranges2 = r2;
  p.nRanges2 = 1;
  p.multi = multi;
  p.nMulti = 1;
  EncodingRecord* parent = encoding_build(p);
  EncodingRecord child{};
  child.name = const_cast<char*>("Child");
  // The child has one range of its own and no code space, so whatever else it answers below has to
  // come from the parent.
  static EncRange16 own[] = {{0x0300, 0x0300, 7}};
  child.ranges2 = own;
  child.nRanges2 = 1;
  EncodingRecord* c = encoding_build(child);
  EXPECT_EQ(encoding_uses(c, nullptr), -1);
  EXPECT_EQ(encoding_uses(c, parent), 0);
  EXPECT_TRUE(encmap_isWideInput(c));
  // The lookup gives a pointer into the parent's own table, not a copy, so it is good only as long
  // as the parent record is.
  EXPECT_EQ(encmap_lookupWide(c, 0x42), &parent->multi[0]);
  const uint8_t in[] = {0x00, 0x42, 0x01, 0x05, 0x03, 0x00, 0x00, 0x00, 0x77, 0x77};
  uint8_t out[64];
  int32_t produced = 0;
  EXPECT_EQ(encoding_apply(c, kEncOutBigEndian | kEncWideInput, in, sizeof in, out, sizeof out, &produced), 14);
  // Code 0042 gives its three units and 0105 gives 5000 + 5. The child's own range supplies 7 for
  // 0300. Codes 0000 and 7777 are in no range: the first comes out as 0x20, the second as 0xFFFF.
  // Seven units make the 14 bytes.
  EXPECT_EQ(Units(out, produced, true), (std::vector<uint16_t>{0x66, 0x66, 0x69, 5005, 7, 0x20, 0xFFFF}));
  EXPECT_EQ(encoding_apply(c, 0, in, sizeof in, out, 4, &produced), -1);  // more input than room
  // A parent chain that would come back to the record is refused.
  EXPECT_EQ(encoding_uses(parent, c), -1);
  rt_free(c);
  rt_free(parent);
}

TEST_F(Encodings, RegistryAndSmallHelpers) {
  EncodingRecord p{};
  p.name = const_cast<char*>("Adobe-Identity-UCS");
  static EncSpace16 s1[] = {{0, 0xff}};
  static EncRange16 r1[] = {{33, 255, 33}};
  p.spaces1 = s1;
  p.nSpaces1 = 1;
  p.ranges1 = r1;
  p.nRanges1 = 1;
  EncodingRecord* a = encoding_build(p);
  EXPECT_TRUE(encoding_snowed(a));
  encoding_add(a);
  // Only the name changes between the two records, so the different answers of encoding_snowed
  // come from the name and not from the tables.
  p.name = const_cast<char*>("Other");
  encoding_add(encoding_build(p));
  EXPECT_EQ(encoding_find("Adobe-Identity-UCS"), a);
  EXPECT_EQ(encoding_find("nope"), nullptr);
  EXPECT_FALSE(encoding_snowed(encoding_find("Other")));
  const uint8_t be[] = {0x12, 0x34, 0xAB, 0xCD};
  uint16_t native[2];
  // The length here is in bytes, 4 for two units, while has_unicode_char and has_any_wide_char
  // below count units.
  encoding_2nativeByteOrder(be, 4, native);
  EXPECT_EQ(native[0], 0x1234);
  uint8_t back[4];
  encoding_native2proper(native, 4, back);
  EXPECT_EQ(std::memcmp(back, be, 4), 0);
  EXPECT_TRUE(has_unicode_char(native, 2, 0xABCD));
  EXPECT_FALSE(has_unicode_char(native, 2, 1));
  EXPECT_TRUE(has_any_wide_char(native, 2));
  // 255 is the largest value that does not count as wide.
  const uint16_t narrow[] = {65, 255};
  EXPECT_FALSE(has_any_wide_char(narrow, 2));
  // TearDown calls encoding_done again after this, so it has to accept a registry that is already
  // empty.
  encoding_done();  // frees the registered records (the fixture checks the count)
  EXPECT_EQ(encoding_find("Other"), nullptr);
}

}  // namespace
