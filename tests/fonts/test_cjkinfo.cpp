// CJK font information: the "*Font " list of a PPD file, the character set
// and Unicode map of a font found from its CMap suffix, the PPD list or the
// default encoding (poppler-data CMaps), collections and font descriptions.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "fonts/cjkinfo.h"
#include "geometry/gxe.h"
#include "runtime/gco_options.h"
#include "runtime_fixture.h"
#include "standin/disk_ioprocs.h"
#include "temp_dir.h"

namespace {

using testing_support::TempDir;

// Looks up CJK fonts by name and checks the character set, the cleaned name and the maps that come
// back. The fixture writes a small PPD file and one CMap to a temporary directory, points the
// options at them and only then binds FontInfo, which reads the PPD list at that moment. Lookups
// go by the CMap suffix of the name, the PPD list or, on request, a default encoding. The maps
// returned are run on sample bytes through Native, and the tests discard each one. Tests that load
// the installed CMaps skip themselves when those are absent.
const char kPoppler[] = "/usr/share/poppler/cMap";

// Probes a single CMap and takes it as a sign that the whole directory is installed.
bool HavePoppler() {
  struct stat st;
  return stat((std::string(kPoppler) + "/Adobe-Japan1/90ms-RKSJ-V").c_str(), &st) == 0;
}

// A usable line has a name, an encoding, a quoted version, a character set and a closing word.
// Short lacks one of these, and Courier appears only under DefaultFont, so neither may be found.
const char kPpd[] =
    "*PPD-Adobe: \"4.3\"\n"
    "*DefaultFont: Courier\n"
    "*Font Ryumin-Light-83pv-RKSJ-H: JIS \"(003.000)\" 83pv ROM\n"
    "*Font Short: JIS \"(001.000)\" X\n"
    "*Font Times-Roman: Standard \"(001.007S)\" Standard ROM\n"
    "*Font MyGothic: UniGB-UCS2-H \"(1.0)\" Adobe-GB1-2 ROM\n"
    "*Font MyIdent: Identity-H \"(1.0)\" Identity ROM\n";

class CjkInfo : public RuntimeTest {
 protected:
  // The PPD list is read when FontInfo is bound.
  void BindMore() override {
    // Makes the error class intern its names now, before the live count starts, so that they do
    // not look like a leak.
    GXE_Code(kGxe_RangeCheck);
    DiskIOProcs_Install();
    dir_.Add("test.ppd", kPpd);
    // A native map for glyph-index fonts, in a directory searched first.
    dir_.Add("WinCharSetFFFF-V2",
             "%!PS\nbegincmap /CMapName /WinCharSetFFFF-V2 def 1 begincodespacerange <0000> <FFFF> "
             "endcodespacerange 1 begincidrange <0000> <FFFF> 0 endcidrange endcmap\n");
    // The list is separated by semicolons and searched in order, so the temporary directory has to
    // come first.
    ini_SetString("EncodingDir", (dir_.path() + ";" + kPoppler).c_str());
    ini_SetString("PPDFile", (dir_ / "test.ppd").c_str());
    ini_SetString("PPDDefaultEncoding", nullptr);
    // Has to stay after the options: bound earlier, FontInfo would read its PPD list without this
    // file.
    FontInfoBind();
  }
  void TearDown() override {
    // DefaultEncodingOnlyWhenAsked sets this option; clearing it keeps the value from reaching the
    // next test.
    ini_SetString("PPDDefaultEncoding", nullptr);
    // Runs before the base TearDown, so that what the encoding layer holds is released before live
    // allocations are compared.
    encoding_done();
    RuntimeTest::TearDown();
  }
  // Returns the output as 16-bit units in native order. The buffer takes 32 units, and the length
  // comes from produced because the return value of CharMapConvert also counts output that did not
  // fit.
  static std::vector<uint16_t> Native(CharMap* m, const std::string& in) {
    uint8_t out[64];
    int32_t produced = 0;
    CharMapConvert(m, reinterpret_cast<const uint8_t*>(in.data()), static_cast<int32_t>(in.size()), out,
                   sizeof out, &produced);
    std::vector<uint16_t> v(static_cast<size_t>(produced / 2));
    std::memcpy(v.data(), out, v.size() * 2);
    return v;
  }
  TempDir dir_{"cjkinfo"};
};

TEST_F(CjkInfo, PpdFontLines) {
  PpdFile* ppd = PpdFileNew((dir_ / "test.ppd").c_str());
  ASSERT_NE(ppd, nullptr);
  const char* encoding = nullptr;
  const char* charSet = nullptr;
  ASSERT_TRUE(PpdFileFindFont(ppd, "Ryumin-Light-83pv-RKSJ-H", &encoding, &charSet));
  EXPECT_STREQ(encoding, "JIS");
  EXPECT_STREQ(charSet, "83pv");
  EXPECT_TRUE(PpdFileFindFont(ppd, "Times-Roman", &encoding, &charSet));
  EXPECT_FALSE(PpdFileFindFont(ppd, "Short", &encoding, &charSet));  // three tokens once the version is gone
  // Names are matched with case.
  EXPECT_FALSE(PpdFileFindFont(ppd, "times-roman", &encoding, &charSet));
  EXPECT_FALSE(PpdFileFindFont(ppd, "Courier", &encoding, &charSet));
  // A font added again replaces the first.
  PpdFileAddFont(ppd, "Times-Roman", "Other", "Set");
  EXPECT_TRUE(PpdFileFindFont(ppd, "Times-Roman", &encoding, &charSet));
  EXPECT_STREQ(encoding, "Other");
  GCO_Discard(ppd);
  // A file that cannot be opened gives null, not an error.
  EXPECT_EQ(PpdFileNew((dir_ / "missing.ppd").c_str()), nullptr);
}

TEST_F(CjkInfo, CharacterSetsAndMapsFromFontNames) {
  if (!HavePoppler()) GTEST_SKIP() << "poppler-data not installed";
  // A negative charSet means vertical writing: the -V suffix of 90ms-RKSJ gives -128, while plain
  // -H gives 128. Cleaning happens even where no map is found: pdf-MSMincho-12 loses both its
  // prefix and its number.
  struct Row {
    const char* font;
    int32_t charSet;
    const char* cleaned;
    bool map;
  };
  const Row rows[] = {
      {"Ryumin-Light-90ms-RKSJ-V", -128, "Ryumin-Light", true},
      {"pdf-MSMincho-12", 0, "MSMincho", false},
      {"Foo-Identity-H", 16384, "Foo", true},
      {"FooH", 0, "FooH", false},  // no '-' before the suffix
      {"Foo-H", 128, "Foo", true},
      {"Arial-WinCharSetFFFF-V2", -8192, "Arial", true},
      {"HYGoThic-Medium-KSCms-UHC-HW-V", -129, "HYGoThic-Medium", true},
      {"MSung-Light-UniCNS-UCS2-H", 136, "MSung-Light", true},
      {"MyGothic", 134, "MyGothic", true},  // listed in the PPD file
      {"MyIdent", 16384, "MyIdent", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.font);
    // This text and the 7 below are markers: a lookup that finds nothing must still overwrite
    // both, as FooH does with its own name and 0.
    char cleaned[256] = "unchanged";
    int32_t set = 7;
    CharMap* m = FontInfoCMapForFont(r.font, cleaned, sizeof cleaned, &set, 0, nullptr);
    EXPECT_EQ(set, r.charSet);
    EXPECT_STREQ(cleaned, r.cleaned);
    EXPECT_EQ(m != nullptr, r.map);
    // In the rows without a map m is null here, so the loop relies on GCO_Discard accepting null.
    GCO_Discard(m);
  }
}

TEST_F(CjkInfo, TheUnicodeMapsConvert) {
  if (!HavePoppler()) GTEST_SKIP() << "poppler-data not installed";
  int32_t set = 0;
  WideCMap* wide = nullptr;
  // The cleaned name is optional. The last argument asks for the font's own CMap as well, a second
  // object with its own use to discard.
  CharMap* m = FontInfoCMapForFont("Ryumin-Light-90ms-RKSJ-H", nullptr, 0, &set, 0, &wide);
  ASSERT_NE(m, nullptr);
  ASSERT_NE(wide, nullptr);
  EXPECT_STREQ(CharMapName(wide), "90ms-RKSJ-H");
  // Codes have mixed lengths: A is one byte, while 81 40 is a two-byte code for the ideographic
  // space, U+3000.
  EXPECT_EQ(Native(m, "A\x81\x40"), (std::vector<uint16_t>{0x41, 0x3000}));
  GCO_Discard(wide);
  GCO_Discard(m);
  // Identity: big-endian codes to native.
  CharMap* id = FontInfoCMapForFont("Foo-Identity-H", nullptr, 0, &set, 0, nullptr);
  EXPECT_EQ(Native(id, std::string("\x12\x34", 2)), (std::vector<uint16_t>{0x1234}));
  GCO_Discard(id);
  // By CMap name.
  CharMap* info = FontInfoCMapInfo("UniKS-UCS2-H", &set, nullptr);
  EXPECT_NE(info, nullptr);
  EXPECT_EQ(set, 129);
  GCO_Discard(info);
  EXPECT_EQ(FontInfoCMapInfo("No-Such-CMap", &set, nullptr), nullptr);
  // The CID-to-Unicode map of a collection: CID 34 is "A".
  WideCMap* u = FontInfoUnicodeCMap(-128);
  ASSERT_NE(u, nullptr);
  // The length is given because the string starts with a zero byte; 0x0022 is CID 34.
  EXPECT_EQ(Native(gco::Up<CharMap>(u), std::string("\x00\x22", 2)), (std::vector<uint16_t>{0x41}));
  GCO_Discard(u);
  EXPECT_EQ(FontInfoUnicodeCMap(5), nullptr);
}

TEST_F(CjkInfo, DefaultEncodingOnlyWhenAsked) {
  if (!HavePoppler()) GTEST_SKIP() << "poppler-data not installed";
  // Set after FontInfo was bound and still honoured, so this option is read at lookup, unlike the
  // PPD file.
  ini_SetString("PPDDefaultEncoding", "UniGB-UCS2-H");
  int32_t set = 0;
  char cleaned[256];
  // SomeFont has neither a suffix nor a PPD entry, so the 1 that allows the default is what yields
  // a map, and set 134 comes from UniGB-UCS2-H.
  CharMap* m = FontInfoCMapForFont("SomeFont", cleaned, sizeof cleaned, &set, 1, nullptr);
  EXPECT_NE(m, nullptr);
  EXPECT_EQ(set, 134);
  EXPECT_STREQ(cleaned, "SomeFont");
  GCO_Discard(m);
  EXPECT_EQ(FontInfoCMapForFont("SomeFont", nullptr, 0, &set, 0, nullptr), nullptr);
  // Left at 134 by the first lookup, so the 0 shows that a failed lookup resets it.
  EXPECT_EQ(set, 0);
}

TEST_F(CjkInfo, CollectionsAndDescriptions) {
  struct Row {
    const char* registry;
    const char* ordering;
    int32_t vertical;
    int32_t charSet;
  };
  // The vertical flag only turns the sign, as in Japan1 with 1 giving -128. An unknown ordering
  // gives 0, and so does a registry in the wrong case.
  for (const Row& r : {Row{"Adobe", "Japan1", 1, -128}, Row{"Adobe", "Japan2", 0, 0}, Row{"Adobe", "GB1", 0, 134},
                       Row{"Adobe", "CNS1", 0, 136}, Row{"Adobe", "Korea1", 1, -129}, Row{"adobe", "GB1", 0, 0}}) {
    EXPECT_EQ(FontInfoCharSetOfCollection(r.registry, r.ordering, 4, r.vertical), r.charSet) << r.ordering;
  }
  CjkFontDescription d;
  CharMap* m = FontInfoDescribeFont("Ryumin-Light-90ms-RKSJ-H", -128, &d);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(SafeCast<NativeToProperMap>(m), nullptr);
  EXPECT_STREQ(d.baseName, "Ryumin-Light");
  // The sign of the set decides the direction, not the name: the font ends in -H, but -128 selects
  // the -V CMap. The full name is then the base name, a hyphen and this CMap name.
  EXPECT_STREQ(d.cmapName, "UniJIS-UCS2-V");
  EXPECT_STREQ(d.fontName, "Ryumin-Light-UniJIS-UCS2-V");
  EXPECT_STREQ(d.registry, "Adobe");
  EXPECT_STREQ(d.ordering, "Japan1");
  EXPECT_EQ(d.supplement, 2u);
  GCO_Discard(m);
  m = FontInfoDescribeFont("pdf-Arial-3", 8192, &d);
  ASSERT_NE(m, nullptr);
  // For set 8192 the full name is the cleaned name alone, without the CMap name appended.
  EXPECT_STREQ(d.fontName, "Arial");
  EXPECT_STREQ(d.cmapName, "Identity-H");
  EXPECT_STREQ(d.registry, "Windows");
  EXPECT_STREQ(d.ordering, "GID");
  GCO_Discard(m);
  EXPECT_EQ(FontInfoDescribeFont("Foo", 5, &d), nullptr);
}

}  // namespace
