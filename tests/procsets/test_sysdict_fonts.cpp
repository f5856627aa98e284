// The font resources of the system dictionary: the font directories in
// local and global mode, definefont and findfont through the Font
// category, the global copier, the CIDFont category, the device-font
// dictionary @fakefont, and the font procedures written in PostScript
// (fontalias, composefont, selectfont, scalefont, Type1BuildChar).
#include <gtest/gtest.h>

#include <string>

#include "sysdict_fixture.h"

namespace {

using sysdict_fixture::SysdictStepTest;

class SysdictFontsTest : public SysdictStepTest {};

// A small Type 3 font dictionary (not yet defined).
const char kFont[] =
    "<< /FontType 3 /FontMatrix [ 1 0 0 1 0 0 ] /FontBBox [ 0 0 1 1 ] "
    "/Encoding StandardEncoding /BuildChar { pop pop } >> ";

TEST_F(SysdictFontsTest, DirectoriesAndTheirModes) {
  EXPECT_EQ(Stack("FontDirectory LocalFontDirectory eq SharedFontDirectory GlobalFontDirectory eq "
                  "GlobalFontDirectory gcheck LocalFontDirectory gcheck"),
            "true true true false");
  // A global font is in both directories, a local one only in the local one.
  EXPECT_EQ(Stack(std::string("true setglobal /G ") + kFont + "definefont pop false setglobal "
                  "/L " + kFont + "definefont pop "
                  "LocalFontDirectory /G known GlobalFontDirectory /G known "
                  "LocalFontDirectory /L known GlobalFontDirectory /L known"),
            "true true true false");
  // In global mode FontDirectory is the global directory, and a local font
  // without Device or Embed is not found there: the lookup leaves what lay
  // below the key alone.
  EXPECT_EQ(Stack("true setglobal FontDirectory GlobalFontDirectory eq "
                  "7 /L @fntfind 7 /G @fntfind exch pop false setglobal"),
            "true 7 false 7 true");
  // A local device font is copied into global VM for a global lookup.
  EXPECT_EQ(Stack(std::string("/D ") + kFont + "dup /Device true put definefont pop "
                  "true setglobal /D @fntfind exch dup gcheck exch /Device get false setglobal"),
            "true true true");
  // Undefining in local mode leaves the global directory alone.
  EXPECT_EQ(Stack("/G undefinefont LocalFontDirectory /G known GlobalFontDirectory /G known"),
            "false true");
}

TEST_F(SysdictFontsTest, DefinefontMarksTheFontAndFindsItAgain) {
  EXPECT_EQ(Stack(std::string("/F ") + kFont + "definefont dup /F findfont eq exch "
                  "dup /FID get exch dup /@name get exch wcheck @fnt_lastdef"),
            "true 1 /F false /F");
  // A string key becomes a name; string values are copied.
  EXPECT_EQ(Stack("(Foo) << /FontType 3 /FontMatrix [ 1 0 0 1 0 0 ] /S (abc) >> definefont "
                  "/S get LocalFontDirectory /Foo known systemdict /@fnt_deffed get"),
            "(abc) true /Foo");
  // The for-all hands the keys of the current directory over as strings.
  EXPECT_EQ(Run("(F*) { = } 100 string /Font resourceforall").error, "");
  const std::string out = I().Output();
  EXPECT_NE(out.find("Foo\n"), std::string::npos);
  EXPECT_NE(out.find("F\n"), std::string::npos);
  EXPECT_EQ(Stack("/Foo /Font resourcestatus"), "0 -1 true");
}

TEST_F(SysdictFontsTest, CopierMakesGlobalCopiesOrGivesTheObjectBack) {
  EXPECT_EQ(Stack("[ 1 (ab) << /k [ 2 ] >> ] cvx @copyl2g dup gcheck exch dup xcheck exch "
                  "dup 1 get gcheck exch 2 get /k get gcheck"),
            "true true true true");
  // Objects that are not local come back as they are.
  EXPECT_EQ(Stack("GlobalFontDirectory dup @copyl2g eq"), "true");
  EXPECT_EQ(Stack("5 @copyl2g"), "5");
}

TEST_F(SysdictFontsTest, CIDFontDefinitionFillsTypeAndMatrix) {
  EXPECT_EQ(Stack("/C << /CIDFontType 2 >> /CIDFont defineresource dup /FontType get exch "
                  "/FontMatrix get aload pop"),
            "11 0.001 0 0 0.001 0 0");
  EXPECT_EQ(Stack("/C /CIDFont findresource /CIDFontType get"), "2");
  EXPECT_EQ(Run("/C << /CIDFontType 7 >> /CIDFont defineresource").error, "rangecheck");
  EXPECT_EQ(Run("/C << >> /CIDFont defineresource").error, "undefined");
}

TEST_F(SysdictFontsTest, FakefontBuildsADeviceFont) {
  const struct {
    int kind;
    const char* name;
    const char* encoding;
    int glyphs;
  } cases[] = {
      {1, "Symbol", "SymbolEncoding", 191},
      {2, "ZapfDingbats", "ZapfDingbatsEncoding", -1},
      {0, "Dev", "StandardEncoding", 316},
  };
  for (const auto& k : cases) {
    const std::string setup = std::to_string(k.kind) + " /" + k.name +
                              " [ 0.001 0 0 0.001 0 0 ] 9 @fakefont ";
    ASSERT_EQ(Stack(setup), "") << k.name;
    EXPECT_EQ(Stack(std::string("/") + k.name + " findfont dup /Encoding get " + k.encoding +
                    " eq exch dup /Device get exch dup /UniqID get exch /@basename get"),
              std::string("true true 9 /") + k.name);
    if (k.glyphs > 0)
      EXPECT_EQ(Stack(std::string("/") + k.name + " findfont /CharStrings get dup length exch "
                      "/.notdef known"),
                std::to_string(k.glyphs) + " true");
  }
  // FontBBox: (1, 1) through the inverse FontMatrix; the underline from
  // the matrix's first element.
  EXPECT_EQ(Stack("/Dev findfont /FontBBox get dup xcheck exch { round cvi } forall"),
            "true 0 0 1000 1000");
  EXPECT_EQ(Stack("/Dev findfont /FontInfo get dup /UnderlineThickness get round cvi "
                  "exch /UnderlinePosition get round cvi"),
            "50 -100");
}

TEST_F(SysdictFontsTest, FontaliasNamesTheFontTwice) {
  EXPECT_EQ(Stack(std::string("/A ") + kFont + "definefont pop /B /A fontalias "
                  "FontDirectory /B get FontDirectory /A get eq"),
            "true");
}

TEST_F(SysdictFontsTest, ComposefontBuildsACompositeFont) {
  EXPECT_EQ(Stack(std::string("/K << /WMode 1 >> [ ") + kFont + kFont + kFont + "] composefont "
                  "dup /Encoding get aload pop 4 -1 roll dup /FMapType get exch dup /WMode get "
                  "exch dup /FontType get exch /FDepVector get length /K findfont /FontType get"),
            "0 1 2 9 1 0 3 0");
  // A first descendant that is no font: the font named descendant-cmap.
  EXPECT_EQ(Stack(std::string("/A-B ") + kFont + "definefont pop "
                  "/K2 /B [ /A ] composefont FontDirectory /A-B get eq"),
            "true");
}

TEST_F(SysdictFontsTest, PercentType1BuildCharIsAName) {
  EXPECT_EQ(Stack("(%Type1BuildChar) cvn load xcheck /Type1BuildChar load xcheck"), "true true");
}

}  // namespace

// ----- error paths, through whole jobs ------------------------------------------------------------

#include "job_fixture.h"

namespace {

// Each program runs under stopped; the job prints the stopped result, the
// error's name and command, and whether a local array may then go into a
// global dictionary (it may not: the store check is on again).
TEST_F(ApiJobTest, FontProcedureErrors) {
  const struct {
    const char* program;
    const char* error;
    const char* command;
  } kCases[] = {
      {"/N /Missing fontalias", "undefined", "get"},
      {"/X 5 definefont", "typecheck", "forall"},
      {"/K (B) [ /Nope ] composefont", "typecheck", "composefont"},
      {"/K /NoSuchCMap [ << /FontType 3 /FontMatrix [ 1 0 0 1 0 0 ] >> ] composefont",
       "undefinedresource", "findresource"},
      {"/C << >> /CIDFont defineresource", "undefined", nullptr},
  };
  for (const auto& k : kCases) {
    const std::string program =
        std::string("{ ") + k.program + " } stopped = $error /errorname get = " +
        "$error /command get = $error /newerror false put "
        "clear { globaldict /y [ 1 ] put } stopped = $error /errorname get =";
    const job_test::Job job = RunText(program);
    EXPECT_EQ(job.result, 0) << k.program << "\n" << job.err;
    std::string expected = std::string("true\n") + k.error + "\n";
    if (k.command) {
      expected += k.command + std::string("\n");
    } else {
      const size_t at = job.out.find('\n', expected.size());
      if (at != std::string::npos) expected += job.out.substr(expected.size(), at + 1 - expected.size());
    }
    EXPECT_EQ(job.out, expected + "true\ninvalidaccess\n") << k.program;
  }
}

// A descendant named by composefont is a CIDFont instance when there is
// one, else the Font resource of that name.
TEST_F(ApiJobTest, ComposefontFindsFontDescendants) {
  const job_test::Job job = RunText(
      "/A << /FontType 3 /FontMatrix [ 1 0 0 1 0 0 ] /BuildChar { pop pop } >> definefont pop "
      "/K << /WMode 0 >> [ /A ] composefont /FDepVector get 0 get /A findfont eq = "
      "{ /A /CIDFont findresource } stopped = "
      "/C << /CIDFontType 0 >> /CIDFont defineresource pop "
      "/K2 << >> [ /C ] composefont /FDepVector get 0 get /C /CIDFont findresource eq =");
  EXPECT_EQ(job.result, 0) << job.err;
  EXPECT_EQ(job.out, "true\ntrue\ntrue\n");
}

}  // namespace
