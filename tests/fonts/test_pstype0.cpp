// Composite fonts: the selection machine for every FMapType (the codes and
// descendants it picks, nested hierarchies, cut-off codes, the errors of
// broken fonts), the walk that shows the runs (recorded through its
// callback, then through the show operators), the CMap compiler over
// hand-made CMaps and the Debian poppler-data CMaps (compared with the CMap
// file parser's reading of the same files), the checks that a forged
// CodeMap must pass, and a CID-keyed TrueType font shown through zmurun.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fonts/cmapload.h"
#include "fonts/encoding.h"
#include "fonts/pstype0.h"
#include "geometry/pth.h"
#include "interp/gstate.h"
#include "interp/psstr.h"
#include "procsets/sysdict_steps.h"
#include "standin/disk_ioprocs.h"
#include "streams/ffs_file.h"
#include "sysdict_fixture.h"
#include "temp_dir.h"
#include "zmurun_tool.h"

namespace {

using sysdict_fixture::SysdictStepTest;

std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  unsigned v = 0;
  int digits = 0;
  for (char ch : hex) {
    int d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
          : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
    if (d < 0) continue;
    v = v * 16 + static_cast<unsigned>(d);
    if (++digits == 2) {
      bytes.push_back(static_cast<uint8_t>(v));
      v = 0;
      digits = 0;
    }
  }
  return bytes;
}

// Base fonts carry an /Id; "n B" makes one. The CMap T-H: one-byte codes
// 00..7F and two-byte codes 8140..9FFC; 20..7E -> CID 1.., 8140..817E ->
// 633.. in font 0, 8240 -> CID 5 in font 1 (which has a matrix).
const char* const kPrelude = R"PS(
  /B { 4 dict begin /Id exch def /FontType 1 def /FontMatrix [0.001 0 0 0.001 0 0] def
       currentdict end } def
  /CIDInit /ProcSet findresource begin
  12 dict begin begincmap
  /CMapName /T-H def
  2 begincodespacerange <00> <7f> <8140> <9ffc> endcodespacerange
  2 begincidrange <20> <7e> 1 <8140> <817e> 633 endcidrange
  1 usefont 1 begincidchar <8240> 5 endcidchar
  1 beginusematrix [2 0 0 2 0 0] endusematrix
  endcmap CMapName currentdict /CMap defineresource pop end end
)PS";

class Type0Test : public SysdictStepTest {
 protected:
  void SetUp() override {
    SysdictStepTest::SetUp();
    ASSERT_EQ(Run(kPrelude).error, "");
  }
  // The character-set lookups of the walk may load encodings into the
  // process's registry (where an earlier test of the process pointed the
  // encoding directory): they go with the test.
  void TearDown() override {
    encoding_done();
    SysdictStepTest::TearDown();
  }

 public:
  // The segments the bytes give in the font F, as "id:code" (hex), a
  // matrix other than the identity appended as "@a"; or the error's name.
  std::string Select(const std::string& hex, const char* font = "F") {
    const std::vector<uint8_t> bytes = Hex(hex);
    PsObject f;
    if (ps_dictsfind_(ctx, font, &f) != 0) return "no font";
    Type0Segments segments;
    if (rt_Code e = ErrorOf([&] {
          t0_selectfont(ctx, nullptr, &f, 0, false, bytes.data(), bytes.data() + bytes.size(),
                        &segments);
        }))
      return rt_CodeName(e);
    std::string out;
    for (int32_t i = 0; i < segments.count; ++i) {
      char text[64];
      std::snprintf(text, sizeof text, "%s%d:%x", out.empty() ? "" : " ",
                    psdict_getint(segments.fonts[i].value.dict, "Id", -1), segments.codes[i]);
      out += text;
      if (segments.matrices[i][0] != 1) {
        std::snprintf(text, sizeof text, "@%g", segments.matrices[i][0]);
        out += text;
      }
    }
    return out;
  }
  // Defines F from the text (which leaves the font dictionary).
  void Font(const std::string& text) { ASSERT_EQ(Run(text + " /F exch def").error, "") << text; }

  // The CodeMap of a CMap resource, as bytes.
  std::vector<uint8_t> CodeMapBytes(const char* cmap) {
    const ps_harness::Outcome r =
        Run(std::string("/") + cmap + " /CMap findresource /CodeMap get");
    EXPECT_EQ(r.error, "");
    PsObject* o = psopat_(ctx, 0);
    std::vector<uint8_t> bytes;
    if (o->type == kPsString) bytes.assign(PSSTR_Ptr(o), PSSTR_Ptr(o) + o->length);
    Run("");
    return bytes;
  }
};

// ----- one table per map type ----------------------------------------------------------------------

struct SelectCase {
  const char* font;  // PostScript leaving the composite font
  const char* bytes;
  const char* expect;
};

void RunCases(Type0Test* t, const SelectCase* cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    t->Font(cases[i].font);
    EXPECT_EQ(t->Select(cases[i].bytes), cases[i].expect)
        << cases[i].font << " / " << cases[i].bytes;
  }
}

#define FONT(type, extra, enc, deps) \
  "<< /FontType 0 /FMapType " #type " " extra " /Encoding [" enc "] /FDepVector [" deps "] >>"

TEST_F(Type0Test, EightEight) {
  const char* f = FONT(2, "", "2 0 1", "10 B 11 B 12 B");
  const SelectCase cases[] = {
      {f, "01 41 01 42", "10:41 10:42"},  // Encoding[1] = 0
      {f, "00 41 02 7f", "12:41 11:7f"},
      {f, "01 41 01", "10:41"},  // a cut-off code ends the walk
      {f, "01", ""},
      {f, "", ""},
      {f, "03 41", "invalidfont"},  // font number = Encoding length
  };
  RunCases(this, cases, std::size(cases));
}

TEST_F(Type0Test, Escape) {
  const char* f = FONT(3, "/EscChar 255", "0 1 2", "10 B 11 B 12 B");
  const SelectCase cases[] = {
      {f, "41 ff 02 42 43", "10:41 12:42 12:43"},  // font 2 stays selected
      {f, "ff 01 41 ff 00 42", "11:41 10:42"},
      {f, "41 ff", "10:41"},
      {f, "41 ff 02", "10:41"},
      {f, "ff 05 41", "invalidfont"},
      {FONT(3, "", "0", "10 B"), "41", "invalidfont"},  // no EscChar
  };
  RunCases(this, cases, std::size(cases));
}

TEST_F(Type0Test, OneSevenAndNineSeven) {
  const SelectCase cases[] = {
      {FONT(4, "", "0 1", "10 B 11 B"), "41 c1 80", "10:41 11:41 11:0"},
      {FONT(5, "", "0 1 2 3", "10 B 11 B 12 B 13 B"), "01 85 00 05", "13:5 10:5"},
      {FONT(5, "", "0 1 2 3", "10 B 11 B 12 B 13 B"), "01 85 01", "13:5"},
      {FONT(5, "", "0", "10 B"), "01 05", "invalidfont"},
  };
  RunCases(this, cases, std::size(cases));
}

TEST_F(Type0Test, LongStringsGrowTheCollector) {
  // 300 one-byte codes, more than the collector holds without allocating.
  Font(FONT(4, "", "0 1", "10 B 11 B"));
  std::string hex, expect;
  for (int i = 0; i < 300; ++i) {
    const int b = i % 2 ? 0x80 | (i & 0x7f) : i & 0x7f;
    char text[16];
    std::snprintf(text, sizeof text, "%02x ", b);
    hex += text;
    std::snprintf(text, sizeof text, "%s%d:%x", i ? " " : "", b >> 7 ? 11 : 10, b & 0x7f);
    expect += text;
  }
  EXPECT_EQ(Select(hex), expect);
}

TEST_F(Type0Test, SubsVector) {
  const SelectCase cases[] = {
      {FONT(6, "/SubsVector <004080>", "0 1", "10 B 11 B"), "45 10", "11:5 10:10"},
      {FONT(6, "/SubsVector <004080>", "0 1", "10 B 11 B"), "d0", "invalidfont"},  // past both
      // Two-byte codes with ranges of 0x100 and 0x8000.
      {FONT(6, "/SubsVector <01 0100 8000>", "0 1", "10 B 11 B"), "00 41 80 02", "10:41 11:7f02"},
      {FONT(6, "/SubsVector <01 0100 8000>", "0 1", "10 B 11 B"), "00 41 81", "10:41"},
      // Four-byte codes: a code beyond 16 bits selects code 0.
      {FONT(6, "/SubsVector <03 00010000 ffffffff>", "0 1", "10 B 11 B"), "00 00 ff ff 00 02 00 01",
       "10:ffff 11:0"},
      {FONT(6, "/SubsVector <>", "0", "10 B"), "41", "invalidfont"},
      {FONT(6, "/SubsVector <04 0000000001>", "0", "10 B"), "41", "invalidfont"},  // 5 bytes
      {FONT(6, "", "0", "10 B"), "41", "invalidfont"},
  };
  RunCases(this, cases, std::size(cases));
}

TEST_F(Type0Test, DoubleEscape) {
  // 258 Encoding entries: 0..255 -> 0 and 256, 257 -> 1, 2.
  const char* f =
      "<< /FontType 0 /FMapType 7 /EscChar 255 /Encoding [ 256 { 0 } repeat 1 2 ] "
      "/FDepVector [10 B 11 B 12 B] >>";
  const SelectCase cases[] = {
      {f, "ff ff 01 41 42", "12:41 12:42"},  // font 257
      {f, "ff ff 00 41 ff 05 42", "11:41 10:42"},
      {f, "ff ff 01", ""},
      {f, "41 ff ff", "10:41"},
      {f, "ff ff 02 41", "invalidfont"},
  };
  RunCases(this, cases, std::size(cases));
}

TEST_F(Type0Test, Shift) {
  const char* f = FONT(8, "/ShiftIn 15 /ShiftOut 14", "0 1", "10 B 11 B");
  const SelectCase cases[] = {
      {f, "41 0e 42 43 0f 44", "10:41 11:42 11:43 10:44"},
      {f, "0e 42 0e", "11:42"},
      {FONT(8, "/ShiftIn 15", "0 1", "10 B 11 B"), "41", "invalidfont"},
  };
  RunCases(this, cases, std::size(cases));
}

TEST_F(Type0Test, CMapLookups) {
  const char* f = "<< /FontType 0 /FMapType 9 /CMap /T-H /CMap findresource /Encoding [0 1] "
                  "/FDepVector [10 B 11 B] >>";
  const SelectCase cases[] = {
      {f, "41 81 42", "10:22 10:27b"},
      {f, "82 40 20", "11:5@2 10:1"},  // font 1 carries its use-matrix
      {f, "ff ff 41", "10:1 10:22"},   // in no codespace: two bytes, CID 1 of font 0
      {f, "41 81", "10:22"},           // a cut-off two-byte code
      {f, "7f", ""},                   // in a codespace, mapped nowhere: CID 1 needs 2 bytes
      {"<< /FontType 0 /FMapType 9 /Encoding [0] /FDepVector [10 B] >>", "41", "invalidfont"},
      {"<< /FontType 0 /FMapType 9 /CMap << >> /Encoding [0] /FDepVector [10 B] >>", "41",
       "invalidfont"},
  };
  RunCases(this, cases, std::size(cases));
}

TEST_F(Type0Test, MissingKeysAreInvalidFonts) {
  const SelectCase cases[] = {
      {"<< /FontType 0 /Encoding [0] /FDepVector [10 B] >>", "41", "invalidfont"},
      {"<< /FontType 0 /FMapType 4 /FDepVector [10 B] >>", "41", "invalidfont"},
      {"<< /FontType 0 /FMapType 4 /Encoding [0] >>", "41", "invalidfont"},
      {FONT(4, "", "(x)", "10 B"), "41", "invalidfont"},  // an index that is no integer
      {FONT(4, "", "1", "10 B"), "41", "invalidfont"},    // an index past FDepVector
      {FONT(4, "", "0", "5"), "41", "invalidfont"},       // a descendant that is no font
  };
  RunCases(this, cases, std::size(cases));
}

// ----- hierarchies -----------------------------------------------------------------------------------

TEST_F(Type0Test, NestedLevelsTakeTheirCodesFromTheParent) {
  // Under an 8/8 parent a nested 1/7 font handles exactly the one code its
  // parent passes down.
  ASSERT_EQ(Run("/N " FONT(4, "", "0 1", "20 B 21 B") " def").error, "");
  Font(FONT(2, "", "0 1", "10 B N"));
  EXPECT_EQ(Select("01 c1 00 41 01 05"), "21:41 10:41 20:5");
  // Under an 8/8 parent a nested 8/8 font reads one more byte for its code.
  ASSERT_EQ(Run("/N " FONT(2, "", "0 1", "20 B 21 B") " def").error, "");
  Font(FONT(2, "", "0 1", "10 B N"));
  EXPECT_EQ(Select("01 01 41 00 42"), "21:41 10:42");
  // Under an escape parent a nested font goes on until the escape byte,
  // which switches the parent.
  ASSERT_EQ(Run("/N " FONT(4, "", "0 1", "20 B 21 B") " def").error, "");
  Font(FONT(3, "/EscChar 255", "0 1", "10 B N"));
  EXPECT_EQ(Select("ff 01 41 c2 43 ff 00 44"), "20:41 21:42 20:43 10:44");
  // The same under a shift parent.
  Font(FONT(8, "/ShiftIn 15 /ShiftOut 14", "0 1", "10 B N"));
  EXPECT_EQ(Select("41 0e 41 c2 0f 44"), "10:41 20:41 21:42 10:44");
  // A nested CMap font under an 8/8 parent reads its code from the byte
  // the parent consumed last.
  ASSERT_EQ(Run("/N << /FontType 0 /FMapType 9 /CMap /T-H /CMap findresource /Encoding [0 1] "
                "/FDepVector [20 B 21 B] >> def")
                .error,
            "");
  Font(FONT(2, "", "0 1", "10 B N"));
  EXPECT_EQ(Select("01 41 00 41"), "20:22 10:41");
}

TEST_F(Type0Test, HierarchiesAreBounded) {
  // Nine composite levels (the root and eight below it) are allowed; ten
  // are not.
  ASSERT_EQ(Run("/L 10 B def 9 { /L " FONT(4, "", "0", "L") " def } repeat /F L def").error, "");
  EXPECT_EQ(Select("41"), "10:41");
  ASSERT_EQ(Run("/F " FONT(4, "", "0", "F") " def").error, "");
  EXPECT_EQ(Select("41"), "invalidfont");
  // A font that holds itself: a 1/7 font recurses without reading.
  ASSERT_EQ(Run("/F " FONT(4, "", "0", "null") " def F /FDepVector get 0 F put").error, "");
  EXPECT_EQ(Select("41"), "invalidfont");
  // An escape font holding itself stops at the depth bound as well.
  ASSERT_EQ(Run("/F " FONT(3, "/EscChar 255", "0", "null") " def F /FDepVector get 0 F put")
                .error,
            "");
  EXPECT_EQ(Select("41 42 43 44 45 46 47 48 49 4a 4b"), "invalidfont");
}

TEST_F(Type0Test, CharacterSetOfTheCMap) {
  const struct {
    const char* font;
    const char* key;
    const char* expect;
  } cases[] = {
      {"<< /CMap /90ms-RKSJ-V >>", "CMapName", "-128"},  // a CMap name; vertical
      {"<< /CMap << /CMapName /UniKS-UCS2-H >> >>", "CMapName", "129"},
      {"<< /CMap << /CMapName /X /.usesname /GBK-EUC-H >> >>", ".usesname", "134"},
      {"<< /CMap << /CMapName /NoSuchCMap >> >>", "CMapName", "0"},
      {"<< >>", "CMapName", "0"},
      {"<< /CMap << >> >>", "CMapName", "0"},
      {"<< /CMap << /CMapName (Identity-H) >> >>", "CMapName", "typecheck"},
      {"<< /CMap 5 >>", "CMapName", "typecheck"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Run(std::string("/C ") + c.font + " def").error, "");
    PsObject f;
    ASSERT_EQ(ps_dictsfind_(ctx, "C", &f), 0);
    std::string got;
    if (rt_Code e = ErrorOf([&] { got = std::to_string(t0_fontinfo(ctx, f.value.dict, c.key)); }))
      got = rt_CodeName(e);
    EXPECT_EQ(got, c.expect) << c.font;
  }
}

// ----- the walk ---------------------------------------------------------------------------------------

// What the callback saw of each run: the current font's Id and FontMatrix
// scale, the codes, whether rootfont was the composite font and the
// descendant's .dbcs.
struct WalkLog {
  std::string text;
  PsDict* composite = nullptr;
  bool fail = false;   // raise rangecheck in the second run
  bool draw = false;   // add a line to the current path
  int32_t runs = 0;
};

void LogRun(void* data, InterpContext* c, const uint16_t* codes, int32_t n) {
  auto* log = static_cast<WalkLog*>(data);
  PsDict* font = c->GState->font.value.dict;
  float m[6] = {};
  psdict_getmatrix(font, "FontMatrix", m);
  PsObject root;
  ps_dictfind(pssystemdict_(c)->value.dict, "rootfont", &root);
  char text[128];
  std::snprintf(text, sizeof text, "%s%dx%g:", log->text.empty() ? "" : " ",
                psdict_getint(font, "Id", -1), m[0]);
  log->text += text;
  for (int32_t i = 0; i < n; ++i) {
    std::snprintf(text, sizeof text, "%s%x", i ? "," : "", codes[i]);
    log->text += text;
  }
  if (root.type != kPsDict || root.value.dict != log->composite) log->text += "!root";
  std::snprintf(text, sizeof text, "/%d", psdict_getint(font, ".dbcs", -1));
  log->text += text;
  if (log->draw) PthLineTo(c->GState->path, 100.0 * ++log->runs, 0);
  if (log->fail && ++log->runs == 2) PS_THROW(kPse_rangecheck);
}

class Type0WalkTest : public Type0Test {
 public:
  // Sets F as the current font and walks the bytes; the log, or the error.
  std::string Walk(const std::string& hex, WalkLog log = {}) {
    EXPECT_EQ(Run("F setfont").error, "");
    PsObject f;
    ps_dictsfind_(ctx, "F", &f);
    log.composite = f.value.dict;
    const std::vector<uint8_t> bytes = Hex(hex);
    const int32_t depth = psgsavedepth(ctx);
    const rt_Code error = ErrorOf(
        [&] { t0_walk(ctx, bytes.data(), static_cast<int32_t>(bytes.size()), LogRun, &log); });
    // The graphics state is the walk's starting one again.
    EXPECT_EQ(psgsavedepth(ctx), depth);
    EXPECT_EQ(ctx->GState->font.value.dict, f.value.dict);
    return error ? log.text + " " + rt_CodeName(error) : log.text;
  }
};

TEST_F(Type0WalkTest, RunsShowConsecutiveCodesOfOneDescendant) {
  Font("<< /FontType 0 /FMapType 2 /FontMatrix [2 0 0 2 0 0] /Encoding [0 1] "
       "/FDepVector [10 B 11 B] >>");
  // Each run in its descendant scaled by the composite font's matrix, with
  // the composite font as rootfont; no CMap: character set 0.
  EXPECT_EQ(Walk("00 41 00 42 01 43 00 44"), "10x0.002:41,42/0 11x0.002:43/0 10x0.002:44/0");
  EXPECT_EQ(Stack("F /.dbcs get"), "0");
  // A CMap font: the CMap's use-matrix comes before the font matrix, and
  // the character set of the CMap name ("T-H" ends like the Japanese "H").
  Font("<< /FontType 0 /FMapType 9 /FontMatrix [1 0 0 1 0 0] /CMap /T-H /CMap findresource "
       "/Encoding [0 1] /FDepVector [10 B 11 B] >>");
  EXPECT_EQ(Walk("41 82 40"), "10x0.001:22/128 11x0.002:5/128");
}

TEST_F(Type0WalkTest, ThePathSurvivesTheRunsAndErrorsRestoreTheState) {
  Font("<< /FontType 0 /FMapType 2 /FontMatrix [1 0 0 1 0 0] /Encoding [0 1] "
       "/FDepVector [10 B 11 B] >>");
  ASSERT_EQ(Run("newpath 0 0 moveto").error, "");
  WalkLog draw;
  draw.draw = true;
  EXPECT_EQ(Walk("00 41 01 42", draw), "10x0.001:41/0 11x0.001:42/0");
  EXPECT_EQ(Stack("currentpoint"), "200.0 0.0");
  WalkLog fail;
  fail.fail = true;
  EXPECT_EQ(Walk("00 41 01 42 00 43", fail), "10x0.001:41/0 11x0.001:42/0 rangecheck");
}

// ----- through the show operators ---------------------------------------------------------------

// Type 3 descendants whose glyphs are 100 x Id + code units wide (1/1000 of
// the font size) and draw nothing.
const char* const kWidthFonts = R"PS(
  /W { 8 dict begin /Id exch def /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def
       /FontBBox [0 0 1000 1000] def /Encoding 256 array def
       0 1 255 { Encoding exch /g put } for
       /BuildChar { exch /Id get 100 mul add 0 setcharwidth } def
       currentdict end } def
  /F /F << /FontType 0 /FMapType 2 /FontMatrix [1000 0 0 1000 0 0] /Encoding [0 1]
           /FDepVector [1 W 2 W] >> definefont def
)PS";

TEST_F(Type0Test, ShowOperatorsWalkTheRuns) {
  ASSERT_EQ(Run(kWidthFonts).error, "");
  const struct {
    const char* program;
    const char* stack;
  } cases[] = {
      // 0x41 + 100 = 165, 0x42 + 100 = 166, 0x43 + 200 = 267.
      {"F setfont 0 0 moveto <0041 0042 0143> show currentpoint", "598.0 0.0"},
      {"F setfont <0041 0143> stringwidth", "432.0 0.0"},
      {"F setfont 0 0 moveto <0041 0042 0143> [10 0 20 5 30 0] xyshow currentpoint", "60.0 5.0"},
      // kshow runs its procedure between the codes of one run only.
      {"F setfont 0 0 moveto 0 { pop pop 1 add } <0041 0042 0143> kshow", "1"},
      {"F setfont 0 0 moveto [ { pop pop } <0041 0143> cshow ]", "[65 67]"},
      {"F setfont 0 0 moveto 1 2 <0041 0143> ashow currentpoint", "434.0 4.0"},
      {"F setfont newpath 0 0 moveto <0041 0143> false charpath currentpoint", "432.0 0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Stack(c.program), c.stack) << c.program;
}

TEST_F(Type0Test, ARestoreInARunProcedureEndsTheWalk) {
  // The procedure restores a save made before the show, which frees the
  // composite font and its descendants, and sets a font that survives: the
  // walk must not go on to the next run.
  ASSERT_EQ(Run(R"PS(
    true setglobal
    /W { 8 dict begin /Id exch def /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def
         /FontBBox [0 0 1000 1000] def /Encoding 256 array def
         0 1 255 { Encoding exch /g put } for
         /BuildChar { exch /Id get 100 mul add 0 setcharwidth } def
         currentdict end } def
    /G /G 9 W definefont def
    false setglobal
    /P { pop pop s restore G setfont 0 0 moveto } def
    /Q { pop pop pop /s where { pop s restore G setfont 0 0 moveto } if } def
    /T <0041 0042 0143 0044> def
  )PS").error, "");
  for (const char* show : {"/P load T kshow", "/Q load T cshow"}) {
    EXPECT_EQ(Run(std::string("/s save def /F /F << /FontType 0 /FMapType 2 /FontMatrix [1000 0 0 1000 0 0] "
                              "/Encoding [0 1] /FDepVector [1 W 2 W] >> definefont def "
                              "F setfont 0 0 moveto ") + show)
                  .error,
              "invalidrestore")
        << show;
  }
}

// ----- the compiler -------------------------------------------------------------------------------

std::vector<uint32_t> Words(const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> w(bytes.size() / 4);
  std::memcpy(w.data(), bytes.data(), w.size() * 4);
  return w;
}

TEST_F(Type0Test, CompilerLaysOutTheSections) {
  ASSERT_EQ(Run(R"PS(
    /CIDInit /ProcSet findresource begin 12 dict begin begincmap
    /CMapName /S-H def
    1 begincodespacerange <00> <ff> endcodespacerange
    2 usefont 1 begincidrange <20> <7e> 100 endcidrange
    1 beginnotdefrange <00> <1f> 7 endnotdefrange
    endcmap CMapName currentdict /CMap defineresource pop end end
  )PS").error, "");
  const std::vector<uint8_t> bytes = CodeMapBytes("S-H");
  ASSERT_EQ(bytes.size(), 20u + 28 + 40 + 36);
  const std::vector<uint32_t> expected = {
      20, 48, 88, 124, 124,            // header
      40, 48, 48, 48, 48, 0x00, 0xff,  // codespace: directory, one entry
      68, 88, 88, 88, 88, 0x20, 0x7e, 2, 100, 0,  // mappings
      108, 124, 124, 124, 124, 0x00, 0x1f, 2, 7,  // notdefs
  };
  EXPECT_EQ(Words(bytes), expected);
}

TEST_F(Type0Test, CompilerPutsNamesInThePool) {
  ASSERT_EQ(Run(R"PS(
    /CIDInit /ProcSet findresource begin 12 dict begin begincmap
    /CMapName /N-H def
    1 begincodespacerange <0000> <ffff> endcodespacerange
    1 beginbfrange <0041> <0042> [/A /B] endbfrange
    endcmap CMapName currentdict /CMap defineresource pop end end
  )PS").error, "");
  const std::vector<uint8_t> bytes = CodeMapBytes("N-H");
  const std::vector<uint32_t> w = Words(bytes);
  ASSERT_GE(w.size(), 24u);
  // One two-byte mapping entry whose destination is the pool offset of
  // "A", name count 2; the pool holds "A\0B\0".
  const uint32_t entry = w[w[1] / 4 + 1] / 4;  // directory d1: the two-byte entries
  EXPECT_EQ(w[entry], 0x41u);
  EXPECT_EQ(w[entry + 4], 2u);
  EXPECT_EQ(w[entry + 3], w[3]);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + w[3], 4),
            std::string("A\0B\0", 4));
  EXPECT_EQ(w[4], bytes.size());
  // The walk cannot show names: an orderly invalidfont.
  Font("<< /FontType 0 /FMapType 9 /CMap /N-H /CMap findresource /Encoding [0] "
       "/FDepVector [10 B] >>");
  EXPECT_EQ(Select("00 41"), "invalidfont");
}

TEST_F(Type0Test, CompilerErrors) {
  const struct {
    const char* body;  // between begincmap and endcmap
    const char* error;
  } cases[] = {
      {"currentdict /.space undef", "undefined"},
      {"/.range 5 def", "typecheck"},
      {".range (A) 5 put", "typecheck"},
      {".range (ABCDE) [(A) (A) 1 0] put", "rangecheck"},
      {".space (A) [(A)] put", "rangecheck"},
      {".range (A) [(A) (ABCDE) 1 0] put", "rangecheck"},
      {".range (A) [(A) 1 1 0] put", "typecheck"},
      {".range (A) [(A) (A) 1 (x)] put", "typecheck"},
      {".range (A) [(A) (A) [1] 0] put", "typecheck"},
      {".nrange (A) [(A) (A) /n 0] put", "typecheck"},
  };
  for (const auto& c : cases) {
    const ps_harness::Outcome r =
        Run(std::string("/CIDInit /ProcSet findresource begin 12 dict begin begincmap ") +
            c.body + " endcmap");
    EXPECT_EQ(r.error, c.error) << c.body;
  }
}

TEST_F(Type0Test, LargeMapsBecomeArraysOfStrings) {
  // 4,000 two-byte characters take 80,000 bytes of mapping entries.
  ASSERT_EQ(Run(R"PS(
    /CIDInit /ProcSet findresource begin 12 dict begin begincmap
    /CMapName /L-H def
    1 begincodespacerange <0000> <ffff> endcodespacerange
    4000 begincidchar
    0 1 3999 { /i exch def 2 string dup 0 i -8 bitshift put dup 1 i 255 and put i 100 add } for
    endcidchar
    endcmap CMapName currentdict /CMap defineresource pop end end
    /L-H /CMap findresource /CodeMap get dup type exch length
  )PS").stack, "arraytype 3");
  Font("<< /FontType 0 /FMapType 9 /CMap /L-H /CMap findresource /Encoding [0] "
       "/FDepVector [10 B] >>");
  EXPECT_EQ(Select("00 00 0f 9f 07 00 ff ff"), "10:64 10:1003 10:764 10:1");
}

// ----- forged maps --------------------------------------------------------------------------------

TEST_F(Type0Test, ForgedCodeMapsAreRefused) {
  const std::vector<uint8_t> good = CodeMapBytes("T-H");
  ASSERT_GT(good.size(), 100u);
  const uint32_t size = static_cast<uint32_t>(good.size());
  auto word = [&](std::vector<uint8_t>& b, uint32_t at) -> uint32_t* {
    return reinterpret_cast<uint32_t*>(b.data() + at);
  };
  const std::vector<uint32_t> w = Words(good);
  const uint32_t mapping = w[1], notdef = w[2];
  const struct {
    const char* what;
    uint32_t at;       // byte offset of the word changed
    uint32_t value;
    int32_t cut;       // bytes removed from the end
  } cases[] = {
      {"intact", 0, 20, 0},
      {"codespace offset", 0, 24, 0},
      {"mapping section past the end", 4, size + 4, 0},
      {"mapping section unaligned", 4, mapping + 2, 0},
      {"sections out of order", 8, mapping - 4, 0},
      {"total beyond the string", 16, size + 1, 0},
      {"directory start", mapping, mapping + 24, 0},
      {"group past its section", mapping + 16, notdef + 20, 0},
      {"group of a partial entry", mapping + 4, mapping + 28, 0},
      {"string cut short", 0, 20, 4},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> forged = good;
    *word(forged, c.at) = c.value;
    forged.resize(forged.size() - c.cut);
    PsObject s;
    PSSTR_NewAlloc(ctx, forged.data(), static_cast<int64_t>(forged.size()), &s);
    CodeMapView view;
    EXPECT_EQ(t0_codemapview(&s, &view), std::string(c.what) == "intact") << c.what;
  }
  // Neither a short string, a number nor an array with a chunk of the
  // wrong size is a map.
  PsObject s, n = ps_intobj(5);
  CodeMapView view;
  PSSTR_NewAlloc(ctx, good.data(), 40, &s);
  EXPECT_FALSE(t0_codemapview(&s, &view));
  EXPECT_FALSE(t0_codemapview(&n, &view));
  ASSERT_EQ(Run("/A [ 100 string 100 string ] def").error, "");
  PsObject a;
  ASSERT_EQ(ps_dictsfind_(ctx, "A", &a), 0);
  EXPECT_FALSE(t0_codemapview(&a, &view));

  // Through a font: a forged map in the CMap is an invalid font.
  ASSERT_EQ(Run("/T-H /CMap findresource dup length dict copy dup /CodeMap 100 string put "
                "/FC exch def")
                .error,
            "");
  Font("<< /FontType 0 /FMapType 9 /CMap FC /Encoding [0] /FDepVector [10 B] >>");
  EXPECT_EQ(Select("41"), "invalidfont");
}

TEST_F(Type0Test, UsedMapsAreFollowedBoundedly) {
  // A CMap that uses T-H: its own map is searched first, then T-H's.
  ASSERT_EQ(Run(R"PS(
    /CIDInit /ProcSet findresource begin 12 dict begin begincmap
    /CMapName /U-H def
    /T-H usecmap
    1 begincidrange <41> <41> 900 endcidrange
    endcmap CMapName currentdict /CMap defineresource pop end end
  )PS").error, "");
  Font("<< /FontType 0 /FMapType 9 /CMap /U-H /CMap findresource /Encoding [0 1] "
       "/FDepVector [10 B 11 B] >>");
  EXPECT_EQ(Select("41 42 82 40"), "10:384 10:23 11:5");
  // A chain that comes back to itself ends in invalidfont for a code it
  // maps nowhere, and still maps what it has.
  ASSERT_EQ(Run("/U-H /CMap findresource /.usesmap /U-H /CMap findresource put").error, "");
  EXPECT_EQ(Select("41"), "10:384");
  EXPECT_EQ(Select("42"), "invalidfont");
  // A used CMap without a map is an invalid font.
  ASSERT_EQ(Run("/U-H /CMap findresource /.usesmap << >> put").error, "");
  EXPECT_EQ(Select("42"), "invalidfont");
}

// ----- the poppler-data CMaps ---------------------------------------------------------------------

const char* const kCMapRoot = "/usr/share/poppler/cMap";

class Type0CMapFiles : public Type0Test {
 protected:
  void SetUp() override {
    DiskIOProcs_Install();
    Type0Test::SetUp();
  }
  void TearDown() override {
    ctx->host.SearchPath = nullptr;
    Type0Test::TearDown();
    QVRPS_SetIOProcs(nullptr);
  }
  // Loads a CMap file the way usecmap and composefont do.
  void Load(const char* name) {
    const rt_Code error = ErrorOf([&] {
      OpString_(ctx, name);
      c_loadCMap(ctx);
    });
    ExecClear(ctx->Exec);
    ASSERT_EQ(error, nullptr) << name << " " << rt_CodeName(error);
  }
  static EncodingRecord* Parse(const std::string& path) {
    const std::string text = testing_support::ReadText(path);
    return cmap_parse(reinterpret_cast<const uint8_t*>(text.data()),
                      static_cast<int64_t>(text.size()), 0);
  }
  // Every one-byte code and every stride-th two-byte code that the compiled
  // map of the CMap resource maps: the parser's record gives the same CID.
  // Answers the number of codes compared.
  int32_t Compare(const char* name, const EncodingRecord* record, uint32_t stride) {
    EXPECT_EQ(Run(std::string("/") + name + " /CMap findresource dup /CodeMap get").error, "");
    PsObject map = *psopat_(ctx, 0), cmap = *psopat_(ctx, 1);
    CodeMapView view;
    EXPECT_TRUE(t0_codemapview(&map, &view)) << name;
    int32_t mapped = 0;
    for (uint32_t code = 0; code <= 0xFFFF; code += code < 0x100 ? 1 : stride) {
      const bool one = code < 0x100;
      uint8_t bytes[2] = {static_cast<uint8_t>(one ? code : code >> 8), static_cast<uint8_t>(code)};
      int32_t length = 0;
      CodeMapEntry e;
      if (!t0_cmapcode(ctx, cmap.value.dict, view, bytes, one ? 1 : 2, &length, &e) ||
          length != (one ? 1 : 2))
        continue;
      ++mapped;
      uint8_t out[8];
      int32_t produced = 0;
      encoding_apply(record, kEncOutBigEndian, bytes, one ? 1 : 2, out, sizeof out, &produced);
      EXPECT_EQ(produced, 2) << name << " code " << code;
      if (produced == 2)
        EXPECT_EQ(out[0] << 8 | out[1], static_cast<int>(code - e.low + e.destination))
            << name << " code " << code;
    }
    Run("");
    return mapped;
  }
};

TEST_F(Type0CMapFiles, CompiledMapsAgreeWithTheParser) {
  const struct {
    const char* collection;
    const char* name;
    const char* parent;  // the CMap it uses, or null
    uint32_t stride;
    int32_t least;       // codes it maps at least
  } cases[] = {
      {"Adobe-Japan1", "90ms-RKSJ-H", nullptr, 1, 7000},
      {"Adobe-Japan1", "90ms-RKSJ-V", "90ms-RKSJ-H", 1, 7000},
      {"Adobe-Korea1", "KSCms-UHC-V", "KSCms-UHC-H", 1, 17000},
      {"Adobe-CNS1", "ETen-B5-V", "ETen-B5-H", 1, 13000},
      {"Adobe-GB1", "GBK-EUC-H", nullptr, 3, 7000},
      {"Adobe-Japan1", "UniJIS-UCS2-H", nullptr, 29, 300},  // a map of several strings
  };
  for (const auto& c : cases) {
    const std::string dir = std::string(kCMapRoot) + "/" + c.collection;
    if (testing_support::ReadText(dir + "/" + c.name).empty()) {
      GTEST_SKIP() << "poppler-data is not installed";
    }
    SCOPED_TRACE(c.name);
    ctx->host.SearchPath = dir.c_str();
    Load(c.name);
    EncodingRecord* record = Parse(dir + "/" + c.name);
    EncodingRecord* parent = c.parent ? Parse(dir + "/" + c.parent) : nullptr;
    ASSERT_NE(record, nullptr);
    if (c.parent) {
      // The usecmap chain: the compiled CMap refers to its parent's.
      ASSERT_NE(parent, nullptr);
      ASSERT_EQ(encoding_uses(record, parent), 0);
      EXPECT_EQ(Stack(std::string("/") + c.name + " /CMap findresource /.usesmap get /CMapName get"),
                std::string("/") + c.parent);
    }
    EXPECT_GE(Compare(c.name, record, c.stride), c.least);
    rt_free(record);
    rt_free(parent);
    ctx->host.SearchPath = nullptr;
  }
  EXPECT_EQ(Stack("/UniJIS-UCS2-H /CMap findresource /CodeMap get type"), "arraytype");
}

// ----- a CID-keyed font end to end ---------------------------------------------------------------

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A CIDFontType 2 font made from a DejaVu TrueType file and the Identity-H
// CMap of poppler-data (both run from the document), composed with
// composefont and shown: the walk gives the two-byte codes to the CIDFont
// as CIDs, which are its glyph indices.
TEST(Type0Zmurun, ACidKeyedTrueTypeFontIsShown) {
  const std::string tool = testing_support::Zmurun();
  if (tool.empty()) GTEST_SKIP() << "zmurun is not built";
  const std::string font = testing_support::ReadText("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
  const std::string cmap = testing_support::ReadText("/usr/share/poppler/cMap/Identity-H");
  if (font.empty() || cmap.empty()) GTEST_SKIP() << "fonts-dejavu-core or poppler-data is not installed";
  std::string sfnts;
  static const char kDigits[] = "0123456789abcdef";
  for (size_t at = 0; at < font.size(); at += 32000) {
    sfnts += "<";
    for (size_t i = at; i < font.size() && i < at + 32000; ++i) {
      const uint8_t b = static_cast<uint8_t>(font[i]);
      sfnts += kDigits[b >> 4];
      sfnts += kDigits[b & 15];
    }
    sfnts += ">\n";
  }
  // Glyphs 36 and 37 are A and B.
  const std::string doc = "%!PS\n" + cmap + R"PS(
/DejaVu-CID
<< /CIDFontType 2 /CIDFontName /DejaVu-CID
   /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>
   /FontMatrix [1 0 0 1 0 0] /FontBBox [0 0 1 1] /CIDCount 65535 /GDBytes 2 /CIDMap 0
   /CharStrings << /.notdef 0 >> /Encoding [] /sfnts [
)PS" + sfnts + R"PS(] >>
/CIDFont defineresource pop
/DV /Identity-H [/DejaVu-CID] composefont pop
/DV findfont dup /FMapType get = /CMap get /CMapName get =
/DV 24 selectfont 72 700 moveto <00240025> show
currentpoint pop 72 sub 0.5 add cvi =
showpage
)PS";
  testing_support::TempDir dir("t0cid");
  const std::string path = dir.Add("cid.ps", doc);
  const std::string trace = testing_support::CommandOutput(tool + " --trace " + path + " 2>&1; echo exit=$?");
  EXPECT_NE(trace.find("exit=0"), std::string::npos) << trace.substr(trace.size() > 3000 ? trace.size() - 3000 : 0);
  EXPECT_EQ(trace.find("Error"), std::string::npos) << trace.substr(trace.size() > 3000 ? trace.size() - 3000 : 0);
  // FMapType 9 over Identity-H, and the advance of two glyphs of 1233/2048
  // em at 24 (the trace lines come between the printed ones).
  EXPECT_NE(trace.find("\n9\nIdentity-H\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("\n29\n"), std::string::npos) << trace;
  EXPECT_GE(Count(trace, "DV_POLYGON") + Count(trace, "DV_GLYPHBITMAP") + Count(trace, "DV_IMAGE_BEGIN"), 2);
}

}  // namespace

