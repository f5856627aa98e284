// Wide character maps: CMaps found by name under "EncodingDir" (the Debian
// poppler-data CMaps and small hand-made ones, usecmap chains, cycles and
// corrupt files), the names a lookup accepts, the Unicode maps behind a
// CMap, the table converters and the UTF converters with surrogates.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "fonts/widecmap.h"
#include "interp/interp.h"
#include "streams/ffs_file.h"
#include "geometry/gxe.h"
#include "runtime/gco_options.h"
#include "runtime_fixture.h"
#include "standin/disk_ioprocs.h"
#include "streams/ffs.h"
#include "temp_dir.h"

namespace {

using testing_support::TempDir;

const char kPoppler[] = "/usr/share/poppler/cMap";

bool HavePoppler() {
  struct stat st;
  return stat((std::string(kPoppler) + "/Adobe-Japan1/90ms-RKSJ-H").c_str(), &st) == 0;
}

// A one-byte CMap named `name`: codes 20..7E to CIDs from `cid`, optionally
// using another.
std::string SmallCMap(const std::string& name, int cid, const std::string& uses = "") {
  std::string s = "%!PS-Adobe-3.0 Resource-CMap\n/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n";
  if (!uses.empty()) s += "/" + uses + " usecmap\n";
  s += "/CMapName /" + name + " def\n1 begincodespacerange <00> <FF> endcodespacerange\n";
  s += "1 begincidrange <20> <7e> " + std::to_string(cid) + " endcidrange\n";
  s += "endcmap CMapName currentdict /CMap defineresource pop end end\n";
  return s;
}

class WideMaps : public RuntimeTest {
 protected:
  // The CMap parser's error class interns its names on first use.
  // The options database is made on first use too.
  void BindMore() override {
    GXE_Code(kGxe_RangeCheck);
    ini_SetString("EncodingDir", EncodingDir().c_str());
  }
  virtual std::string EncodingDir() { return dir_.path(); }
  void SetUp() override {
    RuntimeTest::SetUp();
    DiskIOProcs_Install();
  }
  void TearDown() override {
    ini_SetString("EncodingDir", nullptr);
    encoding_done();  // the registry holds what the lookups loaded
    RuntimeTest::TearDown();
  }
  // The values a map produces, big- or native-endian.
  static std::vector<uint16_t> Run(CharMap* m, const std::string& in, bool big, int32_t capacity = 256) {
    std::vector<uint8_t> out(static_cast<size_t>(capacity));
    int32_t produced = 0;
    CharMapConvert(m, reinterpret_cast<const uint8_t*>(in.data()), static_cast<int32_t>(in.size()), out.data(),
                   capacity, &produced);
    std::vector<uint16_t> v;
    for (int32_t i = 0; i + 1 < produced; i += 2) {
      uint16_t u;
      if (big)
        u = static_cast<uint16_t>(out[static_cast<size_t>(i)] << 8 | out[static_cast<size_t>(i) + 1]);
      else
        std::memcpy(&u, &out[static_cast<size_t>(i)], 2);
      v.push_back(u);
    }
    return v;
  }
  static std::string Units(std::initializer_list<uint16_t> units) {
    std::string s;
    for (uint16_t u : units) s.append(reinterpret_cast<const char*>(&u), 2);
    return s;
  }
  TempDir dir_{"charmap"};
};

// "EncodingDir" names the poppler-data tree: its collection subdirectories
// are searched.
class PopplerMaps : public WideMaps {
 protected:
  std::string EncodingDir() override { return kPoppler; }
};

TEST_F(PopplerMaps, CMapThroughItsUsecmapChainAndToUnicode) {
  if (!HavePoppler()) GTEST_SKIP() << "poppler-data not installed";
  WideCMap* v = WideCMapNewByName("90ms-RKSJ-V");
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(CharMapName(v), "90ms-RKSJ-V");
  EXPECT_EQ(WideCMapCharSet(v), 128);
  ASSERT_NE(v->record->parent, nullptr);  // usecmap 90ms-RKSJ-H, loaded and registered
  EXPECT_EQ(encoding_find("90ms-RKSJ-H"), v->record->parent);
  // ASCII from CID 231 (in the parent), the ideographic space 8140 is CID 633,
  // the vertical comma 8141 has a vertical form of its own (CID 7887).
  EXPECT_EQ(Run(gco::Up<CharMap>(v), " A\x81\x40\x81\x41", true), (std::vector<uint16_t>{231, 264, 633, 7887}));
  // On to Unicode through Adobe-Japan1-UCS2.
  CharMap* u = WideCMapToUnicodeMap(v);
  ASSERT_NE(u, nullptr);
  EXPECT_STREQ(CharMapName(u), "Adobe-Japan1-UCS2");
  // (CID 231, the half-width space, is U+2002 in that map.)
  EXPECT_EQ(Run(u, " A\x81\x40", false), (std::vector<uint16_t>{0x2002, 0x41, 0x3000}));
  CharMap* cid = WideCMapCidToUnicodeMap(v);
  ASSERT_NE(cid, nullptr);
  EXPECT_EQ(Run(cid, std::string("\x00\x22", 2), false), (std::vector<uint16_t>{0x41}));
  GCO_Discard(cid);
  GCO_Discard(u);
  // A second lookup shares the registered record.
  WideCMap* again = WideCMapNewNative("90ms-RKSJ-V");
  EXPECT_EQ(again->record, v->record);
  EXPECT_EQ(Run(gco::Up<CharMap>(again), "A", false), (std::vector<uint16_t>{264}));
  GCO_Discard(again);
  GCO_Discard(v);
}

TEST_F(PopplerMaps, UnicodeCMapsConvertFromUnicode) {
  if (!HavePoppler()) GTEST_SKIP() << "poppler-data not installed";
  WideCMap* uni = WideCMapNewByName("UniJIS-UCS2-H");
  ASSERT_NE(uni, nullptr);
  EXPECT_EQ(WideCMapCharSet(uni), 128);
  // U+3000 (big-endian 16-bit codes) is CID 633.
  EXPECT_EQ(Run(gco::Up<CharMap>(uni), std::string("\x30\x00", 2), true), (std::vector<uint16_t>{633}));
  // Its from-Unicode map is itself, named in any case.
  CharMap* from = WideCMapFromUnicodeMap(uni);
  EXPECT_NE(SafeCast<NativeToProperMap>(from), nullptr);
  GCO_Discard(from);
  GCO_Discard(uni);
  // poppler-data's file of this name holds Adobe-CNS1-ETenms-B5.
  WideCMap* quirk = WideCMapNewByName("Adobe-CNS1-ETen-B5");
  ASSERT_NE(quirk, nullptr);
  EXPECT_STREQ(CharMapName(quirk), "Adobe-CNS1-ETenms-B5");
  GCO_Discard(quirk);
}

TEST_F(WideMaps, HandMadeChainsCyclesAndCorruptFiles) {
  dir_.Add("Base-H", SmallCMap("Base-H", 1));
  dir_.Add("Child-H", SmallCMap("Child-H", 100, "Base-H"));
  // Two maps that use each other, and one that uses itself.
  dir_.Add("CycA-H", SmallCMap("CycA-H", 10, "CycB-H"));
  dir_.Add("CycB-H", SmallCMap("CycB-H", 20, "CycA-H"));
  dir_.Add("Self-H", SmallCMap("Self-H", 30, "Self-H"));
  // A chain deeper than a lookup follows.
  for (int i = 0; i < kEncodingMaxChain + 8; ++i)
    dir_.Add("Deep" + std::to_string(i), SmallCMap("Deep" + std::to_string(i), i + 1, "Deep" + std::to_string(i + 1)));
  dir_.Add("Broken-H", "%!PS\nbegincmap 1 begincodespacerange <4G> <80> endcodespacerange endcmap\n");
  dir_.Add("Other-H", SmallCMap("Different-H", 5));
  dir_.Add("lower-h", SmallCMap("Lower-H", 7));

  WideCMap* child = WideCMapNewByName("Child-H");
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(Run(gco::Up<CharMap>(child), "A", true), (std::vector<uint16_t>{133}));
  ASSERT_NE(child->record->parent, nullptr);
  EXPECT_STREQ(child->record->parent->name, "Base-H");
  GCO_Discard(child);

  WideCMap* a = WideCMapNewByName("CycA-H");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->record->parent, nullptr);
  EXPECT_STREQ(a->record->parent->name, "CycB-H");
  EXPECT_EQ(a->record->parent->parent, nullptr);  // the cycle ends at the name being loaded
  GCO_Discard(a);
  WideCMap* self = WideCMapNewByName("Self-H");
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->record->parent, nullptr);
  GCO_Discard(self);

  WideCMap* deep = WideCMapNewByName("Deep0");
  ASSERT_NE(deep, nullptr);
  int depth = 0;
  for (const EncodingRecord* r = deep->record; r; r = r->parent) ++depth;
  EXPECT_LE(depth, kEncodingMaxChain);
  GCO_Discard(deep);

  EXPECT_EQ(WideCMapNewByName("Broken-H"), nullptr);
  // A file that holds a map of another name is found by the name it was
  // looked up by, loaded once.
  WideCMap* other = WideCMapNewByName("Other-H");
  ASSERT_NE(other, nullptr);
  EXPECT_STREQ(CharMapName(other), "Different-H");
  WideCMap* again = WideCMapNewByName("Other-H");
  EXPECT_EQ(again->record, other->record);
  GCO_Discard(again);
  GCO_Discard(other);
  // Aliases are bounded: past them such files are refused, not loaded anew
  // at every lookup.
  for (int i = 0; i < 40; ++i) dir_.Add("Alias" + std::to_string(i), SmallCMap("Target" + std::to_string(i), 1));
  int found = 0;
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 40; ++i) {
      WideCMap* m = WideCMapNewByName(("Alias" + std::to_string(i)).c_str());
      found += m != nullptr;
      GCO_Discard(m);
    }
  EXPECT_EQ(found, 2 * 31);  // 32 aliases, one taken by Other-H
  // Found under its lower-case name.
  WideCMap* lower = WideCMapNewByName("Lower-H");
  ASSERT_NE(lower, nullptr);
  GCO_Discard(lower);
}

// A compiled encoding (not starting with '%') is found by name too, and its
// TOUNICODE map by that name.
TEST_F(WideMaps, CompiledEncodingByNameWithItsUnicodeMap) {
  dir_.Add("Comp-H",
           "ENCODING: Comp-H\nTOUNICODE: CompU\nFROMUNICODE: UniComp\nWINCHARSET: 128\nNCIDS1: 1\nNRANGES1: 1\n"
           "CIDS1: {\n{0x20, 0x7e, 1}\n};\nRANGES1: {\n00,FF\n};\n");
  dir_.Add("CompU", "%!PS\nbegincmap /CMapName /CompU def 1 begincodespacerange <0000> <FFFF> endcodespacerange "
                    "1 begincidrange <0001> <005F> 32 endcidrange endcmap\n");
  WideCMap* m = WideCMapNewByName("Comp-H");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(WideCMapCharSet(m), 128);
  EXPECT_EQ(Run(gco::Up<CharMap>(m), "A ", true), (std::vector<uint16_t>{34, 1}));
  CharMap* u = WideCMapToUnicodeMap(m);
  ASSERT_NE(u, nullptr);
  EXPECT_STREQ(CharMapName(u), "CompU");
  EXPECT_EQ(Run(u, "Az", false), (std::vector<uint16_t>{0x41, 0x7A}));
  GCO_Discard(u);
  // Back from native Unicode to big-endian CIDs through the from-Unicode map.
  dir_.Add("UniComp", "%!PS\nbegincmap /CMapName /UniComp def 1 begincodespacerange <0000> <FFFF> endcodespacerange "
                      "1 begincidrange <0041> <005A> 34 endcidrange endcmap\n");
  CharMap* from = WideCMapFromUnicodeMap(m);
  ASSERT_NE(from, nullptr);
  EXPECT_EQ(Run(from, Units({0x42}), true), (std::vector<uint16_t>{35}));
  GCO_Discard(from);
  // A byte is skipped before each code.
  WideCMapSetSkipByte(m);
  EXPECT_EQ(Run(gco::Up<CharMap>(m), std::string("\x00" "A\x00 ", 4), true), (std::vector<uint16_t>{34, 1}));
  GCO_Discard(m);
}

TEST_F(WideMaps, DocumentNamesAreNamesNotPaths) {
  const std::string outside = dir_.Add("Outside-H", SmallCMap("Outside-H", 1));
  mkdir((dir_ / "enc").c_str(), 0700);
  ini_SetString("EncodingDir", (dir_ / "enc").c_str());
  // A link inside the directory that leads out of it.
  ASSERT_EQ(symlink(outside.c_str(), (dir_ / "enc/Link-H").c_str()), 0);
  for (const char* name : {"", ".", "..", "../Outside-H", "enc/../Outside-H", "/etc/passwd", "Outside-H",
                           "Link-H", "a b", "name\\x", "%stdin"}) {
    EXPECT_EQ(WideCMapNewByName(name), nullptr) << name;
  }
  EXPECT_EQ(WideCMapNewByName(nullptr), nullptr);
  EXPECT_FALSE(Encoding_IsValidName(std::string(256, 'a').c_str()));
  EXPECT_TRUE(Encoding_IsValidName("UniJIS-UCS2-H"));
  EXPECT_TRUE(Encoding_IsValidName("a.b_c+d-9"));
}

// With an interpreter's file context, a file found on the search path is
// read only when the interpreter's read policy allows it.
TEST_F(WideMaps, LookupsFollowTheInterpretersReadPolicy) {
  TempDir other("charmap-other");
  other.Add("Extra-H", SmallCMap("Extra-H", 1));
  FFS_AppendSearchPath(other.path().c_str());
  dir_.Add("Mine-H", SmallCMap("Mine-H", 1));
  auto* context = static_cast<InterpContext*>(rt_clalloc(sizeof(InterpContext)));
  Encoding_SetFileContext(context);
  EXPECT_EQ(WideCMapNewByName("Extra-H"), nullptr);  // not a directory of the policy
  WideCMap* mine = WideCMapNewByName("Mine-H");       // under "EncodingDir"
  EXPECT_NE(mine, nullptr);
  GCO_Discard(mine);
  Encoding_SetFileContext(nullptr);
  WideCMap* extra = WideCMapNewByName("Extra-H");
  EXPECT_NE(extra, nullptr);
  GCO_Discard(extra);
  rt_free(context);
  FFS_ClearSearchPaths();
}

TEST_F(WideMaps, MapsFromStreamsOwnTheirRecords) {
  const std::string text =
      "%!PS\nbegincmap /CMapName /ToU def 1 begincodespacerange <00> <FF> endcodespacerange\n"
      "2 beginbfchar <41> <0391> <42> <D83DDE00> endbfchar\n1 beginbfrange <20> <21> <0020> endbfrange endcmap\n";
  WideCMap* m = WideCMapNewToUnicodeFromStream(gco::Up<FFs>(FFsBufNew(text.data(), text.size())));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->ownsRecord, 1u);
  EXPECT_EQ(encoding_find("ToU"), nullptr);  // not registered
  int32_t count = 0;
  const uint16_t* pair = WideCMapLookupWide(m, 0x42, &count);
  ASSERT_NE(pair, nullptr);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(pair[0], 0xD83D);
  EXPECT_EQ(pair[1], 0xDE00);
  EXPECT_EQ(WideCMapMultiCount(m), 1);
  uint16_t table[256];
  const int32_t n = WideCMapNarrowToUnicode(m, table);
  EXPECT_EQ(n, -1);  // a one-byte table, copied
  EXPECT_EQ(table[0x41], 0x391);
  // Bytes to UTF-16 with the pair from the multi-value entry.
  ToWide* w = ToWideNew(table);
  ToWideSetWideCMap(w, m);
  EXPECT_EQ(Run(gco::Up<CharMap>(w), "AB!", false), (std::vector<uint16_t>{0x391, 0xD83D, 0xDE00, 0x21}));
  // A pair that does not fit stops the conversion before it.
  EXPECT_EQ(Run(gco::Up<CharMap>(w), "AB", false, 4), (std::vector<uint16_t>{0x391}));
  GCO_Discard(w);
  GCO_Discard(m);
  const std::string corrupt = "%!PS\nbegincmap 1 begincodespacerange <4G> <80> endcodespacerange endcmap\n";
  EXPECT_EQ(WideCMapNewFromStream(gco::Up<FFs>(FFsBufNew(corrupt.data(), corrupt.size()))), nullptr);
}

// A record with one-byte ranges and no one-byte table (a compiled encoding
// may have one), registered so that a lookup by name finds it.
// The Unicode map of a CMap parsed from a stream reads the map's own record:
// it keeps the map alive.
TEST_F(WideMaps, UnicodeMapOutlivesTheStreamMapItCameFrom) {
  dir_.Add("Adobe-Japan1-UCS2",
           "%!PS\nbegincmap /CMapName /Adobe-Japan1-UCS2 def 1 begincodespacerange <0000> <FFFF> "
           "endcodespacerange 1 begincidrange <0022> <0023> 65 endcidrange endcmap\n");
  const std::string text =
      "%!PS\nbegincmap /Ordering (Japan1) def /CMapName /Mine-H def 1 begincodespacerange <00> <FF> "
      "endcodespacerange 1 begincidrange <41> <42> 34 endcidrange endcmap\n";
  WideCMap* m = WideCMapNewFromStream(gco::Up<FFs>(FFsBufNew(text.data(), text.size())));
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->record->toUnicode, "Adobe-Japan1-UCS2");
  CharMap* u = WideCMapToUnicodeMap(m);
  ASSERT_NE(u, nullptr);
  GCO_Discard(m);
  EXPECT_EQ(Run(u, "AB", false), (std::vector<uint16_t>{0x41, 0x42}));
  CharMap* copy = GenericClone(u);
  GCO_Discard(u);
  EXPECT_EQ(Run(copy, "B", false), (std::vector<uint16_t>{0x42}));
  GCO_Discard(copy);
}

TEST_F(WideMaps, NarrowToUnicodeOfRanges) {
  EncRange16 ranges[2] = {{0x00, 0x05, 500}, {0x20, 0x7E, 0x20}};
  EncSpace16 space = {0x00, 0xFF};
  EncodingRecord parts{};
  parts.name = const_cast<char*>("Ranges-H");
  parts.toUnicode = const_cast<char*>("");
  parts.fromUnicode = const_cast<char*>("");
  parts.spaces1 = &space;
  parts.nSpaces1 = 1;
  parts.ranges1 = ranges;
  parts.nRanges1 = 2;
  encoding_add(encoding_build(parts));
  WideCMap* m = WideCMapNewByName("Ranges-H");
  ASSERT_NE(m, nullptr);
  uint16_t table[256];
  EXPECT_EQ(WideCMapNarrowToUnicode(m, table), 95 + 5);
  EXPECT_EQ(table[0x20], 0x20);
  EXPECT_EQ(table[0x7E], 0x7E);
  EXPECT_EQ(table[0], 0);  // a range starting at code 0 leaves entry 0
  EXPECT_EQ(table[1], 501);
  GCO_Discard(m);
}

TEST_F(WideMaps, TableConverters) {
  // ToNarrow: the highest code of a value wins.
  uint16_t table[256] = {};
  table[0x95] = 0x2022;
  table[0xB7] = 0x2022;
  table['A'] = 'A';
  ToNarrow* n = ToNarrowNew(table);
  const std::string in = Units({0x2022, 'A', 0x4E00});
  uint8_t out[3];
  int32_t produced = 0;
  EXPECT_EQ(CharMapConvert(n, reinterpret_cast<const uint8_t*>(in.data()), 6, out, 3, &produced), 3);
  EXPECT_EQ(out[0], 0xB7);
  EXPECT_EQ(out[1], 'A');
  EXPECT_EQ(out[2], 0);
  ToNarrow* copy = GenericClone(n);
  GCO_Discard(n);
  EXPECT_EQ(CharMapConvert(copy, reinterpret_cast<const uint8_t*>(in.data()), 6, out, 3, &produced), 3);
  EXPECT_EQ(out[0], 0xB7);
  GCO_Discard(copy);

  // WideToWide: big-endian in, native out; codes beyond the table give 0.
  const uint16_t wide[3] = {7, 8, 9};
  WideToWide* ww = WideToWideNew(wide, 3, 1, 0);
  EXPECT_EQ(Run(gco::Up<CharMap>(ww), std::string("\x00\x02\x00\x05\x00", 5), false),
            (std::vector<uint16_t>{9, 0}));
  WideToWide* clone = GenericClone(ww);
  GCO_Discard(ww);
  EXPECT_EQ(Run(gco::Up<CharMap>(clone), std::string("\x00\x01", 2), false), (std::vector<uint16_t>{8}));
  GCO_Discard(clone);

  // Byte order maps never write past the output.
  ProperToNativeMap* p2n = ProperToNativeMapNew();
  EXPECT_EQ(Run(gco::Up<CharMap>(p2n), std::string("\x12\x34\x56\x78", 4), false, 2), (std::vector<uint16_t>{0x1234}));
  NativeToProperMap* n2p = NativeToProperMapNew();
  EXPECT_EQ(Run(gco::Up<CharMap>(n2p), Units({0x1234}), true), (std::vector<uint16_t>{0x1234}));
  CleanCidMap* clean = CleanCidMapNew();
  EXPECT_EQ(Run(gco::Up<CharMap>(clean), Units({5, 6}) + "x", false), (std::vector<uint16_t>{5, 6}));
  GCO_Discard(clean);
  GCO_Discard(n2p);
  GCO_Discard(p2n);

  // ToWide: entries 0 and 0xFFFF are not taken.
  uint16_t codes[256];
  for (int i = 0; i < 256; ++i) codes[i] = static_cast<uint16_t>(i == 'a' ? 0x3B1 : i == 'b' ? 0xFFFF : i);
  ToWide* tw = ToWideNew(nullptr);
  ToWideSetCodes(tw, codes);
  uint16_t got[256];
  ToWideGetCodes(tw, got);
  EXPECT_EQ(got['a'], 0x3B1);
  EXPECT_EQ(got['b'], 0xFFFF);
  EXPECT_EQ(got[0], 0xFFFF);
  // Out of room: the rest is counted, 2 bytes a byte.
  int32_t written = 0;
  const uint8_t text[] = {'a', 'c', 'd'};
  uint8_t o[2];
  EXPECT_EQ(CharMapConvert(tw, text, 3, o, 2, &written), 6);
  EXPECT_EQ(written, 2);
  GCO_Discard(tw);
}

TEST_F(WideMaps, Utf8ToUtf16) {
  struct Row {
    std::string in;
    std::vector<uint16_t> out;
    int32_t result;
    int32_t capacity;
  };
  const Row rows[] = {
      {"\xC3\xA9", {0xE9}, 0, 8},
      {"A\xE2\x82\xAC", {'A', 0x20AC}, 0, 8},
      {"\xF0\x9F\x98\x80", {'?'}, -1, 8},           // four-byte forms are not decoded
      {"\xE2\x82", {'?'}, -1, 8},                   // cut off
      {"\xED\xA0\x80", {'?'}, 0, 8},                // a surrogate code point
      {"ab", {'a'}, 1, 1},                          // out of room
      {"\x80" "A", {'?', 'A'}, -1, 8},              // a stray continuation byte
      {"\xC3" "A", {'?', 'A'}, -1, 8},              // a broken sequence keeps the next character
      {"\xF0\x9F\x98" "A", {'?', 'A'}, -1, 8},
  };
  for (const Row& r : rows) {
    uint16_t out[8];
    int32_t produced = -1;
    EXPECT_EQ(UTF8_to_UTF16(reinterpret_cast<const uint8_t*>(r.in.data()), static_cast<int32_t>(r.in.size()), out,
                            r.capacity, &produced),
              r.result)
        << r.in;
    EXPECT_EQ(std::vector<uint16_t>(out, out + produced), r.out) << r.in;
  }
  Utf8Map* m = Utf8MapNew(0);
  EXPECT_EQ(Run(gco::Up<CharMap>(m), "\xC3\xA9z", false), (std::vector<uint16_t>{0xE9, 'z'}));
  GCO_Discard(m);
}

TEST_F(WideMaps, Utf16ToUtf8WithPairedAndUnpairedSurrogates) {
  struct Row {
    std::vector<uint16_t> in;
    std::string out;
    int32_t result;
    int32_t capacity;
    int32_t swap;
  };
  const Row rows[] = {
      {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80", 0, 16, 0},
      {{0x3DD8, 0x00DE}, "\xF0\x9F\x98\x80", 0, 16, 1},  // byte-reversed units
      {{0x0041, 0x00E9, 0x20AC}, "A\xC3\xA9\xE2\x82\xAC", 0, 16, -1},
      {{0xD83D, 0x0041}, "?A", 0, 16, 0},                // high surrogate, then no partner
      {{0xDE00, 0x0042}, "?B", 0, 16, 0},                // a lone low surrogate
      {{0x0041, 0xD83D}, "A?", 0, 16, 0},                // a high surrogate ends the input
      {{0x0041, 0xD83D, 0xDE00}, "A", 1, 4, 0},          // the pair does not fit
  };
  for (const Row& r : rows) {
    uint8_t out[16];
    int32_t produced = -1;
    EXPECT_EQ(UTF16_to_UTF8(r.in.data(), static_cast<int32_t>(r.in.size()), out, r.capacity, &produced, r.swap),
              r.result);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(produced)), r.out);
  }
}

TEST_F(WideMaps, Utf32ToUtf16) {
  auto be = [](std::initializer_list<uint32_t> v) {
    std::string s;
    for (uint32_t x : v) {
      s += static_cast<char>(x >> 24);
      s += static_cast<char>(x >> 16);
      s += static_cast<char>(x >> 8);
      s += static_cast<char>(x);
    }
    return s;
  };
  Utf32Map* yes = Utf32MapNew(1);
  Utf32Map* no = Utf32MapNew(0);
  const std::string in = be({0x41, 0x1F600, 0xD800, 0x110000});
  EXPECT_EQ(Run(gco::Up<CharMap>(yes), in, false), (std::vector<uint16_t>{0x41, 0xD83D, 0xDE00, 0x20, 0x20}));
  EXPECT_EQ(Run(gco::Up<CharMap>(no), in, false), (std::vector<uint16_t>{0x41, 0x20, 0x20, 0x20}));
  // Room for one unit only: the pair is not begun.
  EXPECT_EQ(Run(gco::Up<CharMap>(yes), be({0x1F600}), false, 3), (std::vector<uint16_t>{}));
  GCO_Discard(no);
  GCO_Discard(yes);
}

TEST_F(WideMaps, BuiltInMapsRememberThatTheyAreMissing) {
  EXPECT_EQ(WideCMapSymbolUtf16(), nullptr);
  dir_.Add("Symbol-UTF16", SmallCMap("Symbol-UTF16", 1));
  EXPECT_EQ(WideCMapSymbolUtf16(), nullptr);  // remembered until the class ends
  dir_.Add("Override-UTF16", SmallCMap("Override-UTF16", 1));
  WideCMap* o = WideCMapOverrideUtf16();
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->mode, static_cast<uint32_t>(kEncInNative));
  GCO_Discard(o);
  // Unknown names are looked up again each time.
  EXPECT_EQ(WideCMapNewByName("Later-H"), nullptr);
  dir_.Add("Later-H", SmallCMap("Later-H", 1));
  WideCMap* later = WideCMapNewByName("Later-H");
  EXPECT_NE(later, nullptr);
  GCO_Discard(later);
}

}  // namespace
