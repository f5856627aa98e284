// The text and font operators, through whole jobs on the trace device:
// makefont's cache of derived fonts, the Type 3 width operators, the
// offsets of xshow, yshow and xyshow, the font loaders with the font map
// and with a device that has fonts of its own, selectfont and composefont,
// findfont's substitute for an unknown font; and the font-matrix
// utilities of the device procedures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "fonts/fontmap.h"
#include "fonts/op_text.h"
#include "paint/dvrec.h"
#include "paint/dvtrace.h"
#include "job_fixture.h"
#include "temp_dir.h"
#include "zmurun_tool.h"
#include "trace_profile.h"

namespace {

using testing_support::TempDir;

// What a device with fonts of its own was asked (DV_FONT), and how it
// answers: `fontAnswer` to every DV_FONT, with the matrix [0.001 0 0 0.001
// 0 0] and font number 7 written back.
struct FontDevice {
  struct Request {
    uint32_t subop;
    std::string name;
    uint32_t charset;
    std::string cleaned;
    bool names;
  };
  std::vector<Request> requests;
  std::vector<std::string> lines;
  int32_t fontAnswer = 1;
  bool writeMatrix = true;  // false: a device that says yes and answers nothing
  // Glyph brackets: the fonts drawn here are announced and taken, and the
  // code of every glyph drawn is kept.
  bool brackets = false;
  std::string codes;
};
FontDevice& D() {
  static FontDevice d;
  return d;
}

void Collect(void*, const char* line, size_t length) { D().lines.emplace_back(line, length); }

int32_t Device(int32_t op, void* record, InterpContext* context) {
  int32_t answer = dv_trace_device(op, record, context);
  if (D().brackets && op == DV_FONT_OWN) answer = 0;
  if (D().brackets && op == DV_CHAR_BEGIN && record)
    D().codes += static_cast<char>(static_cast<const DevCharEmRecord*>(record)->code);
  if (op == DV_FONT && record) {
    auto* r = static_cast<DevFontRequest*>(record);
    D().requests.push_back({r->subop, r->name ? r->name : "", r->charset,
                            r->font_name ? r->font_name : "", r->glyph_names != nullptr});
    if (r->subop != kDvFontSelect) {
      answer = D().fontAnswer;
      if (answer == 0 && D().writeMatrix) {
        const float m[6] = {0.001f, 0, 0, 0.001f, 0, 0};
        std::copy(m, m + 6, r->matrix);
        r->font_number = 7;
      }
    }
  }
  return answer;
}

// A composite font over Identity-V whose collection nobody knows.
const char kIdentityVFont[] = R"PS(
    /C << /FontType 0 /FMapType 9 /FontMatrix [ 1 0 0 1 0 0 ] /Encoding [ 0 ]
          /CMap << /CMapName /Identity-V >>
          /CIDSystemInfo << /Registry (Nobody) /Ordering (Nothing) /Supplement 0 >>
          /FDepVector [ << /FontType 3 /FontMatrix [ 1 0 0 1 0 0 ] /BuildChar { pop pop } >> ] >>
    definefont /Embed known =
)PS";

class TextOpsTest : public ApiJobTest {
 protected:


  // Runs a job on the trace device with a capability profile (a named one,
  // or settings over "native"); answers what it printed.
  std::string Job(const std::string& program, const std::string& profile = "native") {
    const DvTraceProfile p = testing_support::TraceProfile(profile, "native");
    D().requests.clear();
    D().lines.clear();
    D().codes.clear();
    dv_trace_start(&p, Collect, nullptr);
    last_ = RunText(program, [this](InterpContext* c) {
      c->host.DeviceProc = Device;
      if (!searchPath_.empty()) c->host.SearchPath = searchPath_.c_str();
    });
    dv_trace_stop();
    EXPECT_EQ(last_.result, 0) << program << "\n" << last_.err;
    return last_.out;
  }
  size_t Lines(const char* prefix) const {
    size_t n = 0;
    for (const std::string& l : D().lines) n += l.rfind(prefix, 0) == 0;
    return n;
  }
  // A job whose font map is `map`: the map file is read from the current
  // directory first, so the job runs in the map's directory.
  // The font finder reads its map when it is bound, so it is bound again
  // for the job and once more, with the usual map, after it.
  std::string JobWithFontMap(const std::string& map, const std::string& program) {
    Write("fonts.linux", map);
    char saved[4096];
    if (!getcwd(saved, sizeof saved)) saved[0] = 0;
    EXPECT_EQ(chdir(dir_.path().c_str()), 0);
    UnbindClass(gFntFiles);
    const std::string out = Job(program);
    UnbindClass(gFntFiles);
    if (saved[0]) EXPECT_EQ(chdir(saved), 0);
    FntFilesLookupMap("Times-Roman");
    return out;
  }

  job_test::Job last_;
  std::string searchPath_;
};

// A Type 3 font whose glyphs are 500 units wide (of 1000) and draw nothing.
const char kType3[] =
    "/T3 << /FontType 3 /FontMatrix [ 0.001 0 0 0.001 0 0 ] /FontBBox [ 0 0 1000 1000 ] "
    "/Encoding StandardEncoding /BuildChar { pop pop 500 0 setcharwidth } >> definefont pop\n";
const char kTimes[] = "/Times-Roman findfont 10 scalefont setfont\n";

// ----- makefont ------------------------------------------------------------------------------

TEST_F(TextOpsTest, MakefontReturnsTheSameFontForTheSameMatrix) {
  const std::string out = Job(std::string(kType3) + R"PS(
    /T3 findfont 10 scalefont /T3 findfont 10 scalefont eq =
    /T3 findfont [ 10 0 0 10 0 0 ] makefont /T3 findfont 10 scalefont eq =
    /T3 findfont 20 scalefont
    dup /OrigFont get /T3 findfont eq =
    % The newest derived font is the first of the chain, the earlier one next.
    /T3 findfont /@Next get dup 3 -1 roll eq = /@Next get /FontMatrix get 0 get =
    % A derived font of a derived font still starts at the origin font.
    /T3 findfont 10 scalefont 2 scalefont /OrigFont get /T3 findfont eq =
    /T3 findfont 20 scalefont /ScaleMatrix get 0 get =
    /T3 findfont 20 scalefont /OrigMatrix get 0 get =
    % Another Encoding: another font.
    /T3 findfont 10 scalefont dup length dict copy dup /Encoding ISOLatin1Encoding put
    1 scalefont /T3 findfont 10 scalefont ne =
  )PS");
  EXPECT_EQ(out, "true\ntrue\ntrue\ntrue\n0.01\ntrue\n20.0\n0.001\ntrue\n");
}

TEST_F(TextOpsTest, MakefontOnADeviceBoundFontScalesItsOwnMatrix) {
  const std::string out = Job(R"PS(
    << /FontType 3 /FontMatrix [ 1 0 0 1 0 0 ] /FontMatrix_ [ 2 0 0 2 0 0 ]
       /Encoding StandardEncoding /BuildChar { pop pop } >>
    [ 3 0 0 3 0 0 ] makefont
    dup /FontMatrix_ get 0 get = dup /FontMatrix get 0 get = /OrigMatrix known =
  )PS");
  EXPECT_EQ(out, "6.0\n3.0\nfalse\n");
}

TEST_F(TextOpsTest, MakefontSearchEndsOnAChainAProgramMadeEndless) {
  // @Next pointing back at the font itself, and a long chain made by hand:
  // the search ends and the new font is made, not linked.
  const std::string out = Job(R"PS(
    /C << /FontType 3 /FontMatrix [ 1 0 0 1 0 0 ] /BuildChar { pop pop } >> def
    C /@Next C put
    C 7 scalefont /FontMatrix get 0 get = C /@Next get C eq =
    /D C length dict C copy def D /@Next undef
    /last D def
    100 { << /FontMatrix [ 9 0 0 9 0 0 ] >> dup last /@Next 3 -1 roll put /last exch def } repeat
    D 5 scalefont /FontMatrix get 0 get = D /@Next get /FontMatrix get 0 get =
    D 9 scalefont D /@Next get eq =
  )PS");
  EXPECT_EQ(out, "7.0\ntrue\n5.0\n9\ntrue\n");
}

TEST_F(TextOpsTest, MakefontErrors) {
  const std::string out = Job(R"PS(
    { << >> 2 scalefont } stopped = $error /errorname get =
    { << /FontMatrix [ 1 0 0 1 0 0 ] >> [ 1 2 3 ] makefont } stopped = $error /errorname get =
    { << /FontMatrix [ 1 0 0 1 0 0 ] /Encoding 5 >> dup 2 scalefont pop 2 scalefont } stopped =
    $error /errorname get =
  )PS");
  EXPECT_EQ(out, "true\ninvalidfont\ntrue\ntypecheck\ntrue\ntypecheck\n");
}

TEST_F(TextOpsTest, ASingularFontMatrixDoesNotCrashLaterText) {
  const std::string out = Job(R"PS(
    /Times-Roman findfont 0 scalefont setfont 10 10 moveto
    { (abc) show } stopped pop { (abc) stringwidth pop pop } stopped pop
    { (abc) [ 1 2 3 ] xshow } stopped pop { (a) true charpath } stopped pop
    /Times-Roman findfont [ 0 0 0 0 0 0 ] makefont setfont
    { (abc) show } stopped pop { (abc) [ 1 ] xyshow } stopped pop
    (done) =
  )PS");
  EXPECT_EQ(out, "done\n");
}

// ----- Type 3 widths ------------------------------------------------------------------------

TEST_F(TextOpsTest, CacheDeviceOperatorsTakeTheirOperandsAndTheWidth) {
  const std::string out = Job(R"PS(
    1 2 3 4 5 6 7 8 setcachedevice count = clear
    1 2 3 4 5 6 7 8 9 10 11 setcachedevice2 count = clear
    /W << /FontType 3 /FontMatrix [ 0.001 0 0 0.001 0 0 ] /FontBBox [ 0 0 1 1 ]
          /Encoding StandardEncoding
          /BuildChar { pop pop 500 0 0 0 (x) /y (z) [ ] 9 9 setcachedevice2 } >> definefont pop
    /W findfont 12 scalefont setfont (ab) stringwidth = =
    { (a) 0 1 1 1 1 setcachedevice } stopped = $error /errorname get = clear
    { 1 2 3 setcachedevice } stopped = $error /errorname get = clear
    { 1 2 3 4 5 6 7 8 9 setcachedevice2 } stopped = $error /errorname get =
  )PS");
  EXPECT_EQ(out, "2\n1\n0.0\n12.0\ntrue\ntypecheck\ntrue\nstackunderflow\ntrue\nstackunderflow\n");
}

// ----- the show family -----------------------------------------------------------------------

TEST_F(TextOpsTest, ShowOperatorsMoveTheCurrentPoint) {
  // Every glyph of T3 is 500 units of 1000 wide: 5 at size 10.
  const std::string out = Job(std::string(kType3) + R"PS(
    /T3 findfont 10 scalefont setfont
    0 0 moveto (abc) show currentpoint exch = =
    0 0 moveto 1 2 (abc) ashow currentpoint exch = =
    0 0 moveto 3 0 98 (abcb) widthshow currentpoint exch = =
    0 0 moveto 3 0 98 1 0 (abcb) awidthshow currentpoint exch = =
    % The shown string stays intact when the same literal is shown again.
    0 0 moveto 3 { (abc) show } repeat currentpoint pop =
    0 0 moveto { pop pop (-) = } (abc) kshow currentpoint pop =
    % cshow hands code wx wy to its procedure and draws nothing.
    0 0 moveto { exch = exch = = } (ab) cshow currentpoint pop =
    0 0 moveto /a glyphshow currentpoint pop =
    { 5 glyphshow } stopped = $error /errorname get =
    (abc) stringwidth = =
  )PS");
  EXPECT_EQ(out,
            "15.0\n0.0\n18.0\n6.0\n26.0\n0.0\n30.0\n0.0\n45.0\n-\n-\n15.0\n"
            "5.0\n97\n0.0\n5.0\n98\n0.0\n0.0\n5.0\ntrue\ntypecheck\n0.0\n15.0\n");
}

TEST_F(TextOpsTest, DisplacementShowsTakeTheirOffsets) {
  const std::string out = Job(std::string(kType3) + R"PS(
    /T3 findfont 10 scalefont setfont
    0 0 moveto (abc) [ 5 ] xshow currentpoint exch = =
    0 0 moveto (abc) [ 1 2 3 ] yshow currentpoint exch = =
    0 0 moveto (ab) [ 10 0 20 0 ] xyshow currentpoint exch = =
    0 0 moveto (abc) <95200003000500060007> xshow currentpoint exch = =
    0 0 moveto () [ ] xshow count =
  )PS");
  EXPECT_EQ(out, "15.0\n0.0\n0.0\n6.0\n30.0\n0.0\n18.0\n0.0\n0\n");
  const std::string errors = Job(std::string(kType3) + R"PS(
    /T3 findfont 10 scalefont setfont 0 0 moveto
    { (abc) [ 1 2 3 4 5 ] xyshow } stopped = $error /errorname get = clear
    { (abc) [ ] xshow } stopped = $error /errorname get = clear
    { (abc) [ 1 (x) ] yshow } stopped = $error /errorname get = clear
    { (abc) (xyz) xshow } stopped = $error /errorname get = clear
    { (abc) 5 xshow } stopped = $error /errorname get = clear
    currentpoint exch = =
  )PS");
  EXPECT_EQ(errors,
            "true\nrangecheck\ntrue\nrangecheck\ntrue\ntypecheck\ntrue\nunregistered\n"
            "true\ntypecheck\n0.0\n0.0\n");
}

// A composite font yields fewer characters than bytes: the offsets are
// counted by character, and the buffers still cover every byte.
TEST_F(TextOpsTest, DisplacementShowsCountTheCharactersOfACompositeFont) {
  const std::string out = Job(std::string(kType3) + R"PS(
    /C << /FontType 0 /FMapType 2 /FontMatrix [ 1 0 0 1 0 0 ] /Encoding [ 0 ]
          /FDepVector [ /T3 findfont ] >> definefont 10 scalefont setfont
    0 0 moveto (\000a\000b) [ 10 0 20 0 ] xyshow currentpoint exch = =
    0 0 moveto (\000a\000b\000c) [ 7 ] xshow currentpoint exch = =
  )PS");
  EXPECT_EQ(out, "30.0\n0.0\n21.0\n0.0\n");
}

TEST_F(TextOpsTest, CharpathAppendsOutlinesAndCharpathstrokeStrokesThem) {
  const std::string out = Job(std::string(kTimes) + R"PS(
    newpath 0 0 moveto (H) false charpath pathbbox 4 { cvi 4 1 roll } repeat = = = =
    newpath 100 100 moveto (H) true charpathstroke (done) =
  )PS");
  EXPECT_EQ(out.substr(out.size() - 5), "done\n");
  EXPECT_NE(out.substr(0, out.size() - 5), "0\n0\n0\n0\n");
  EXPECT_GT(Lines("DV_POLY"), 0u);
}

// ----- fonts and the font map ---------------------------------------------------------------------

TEST_F(TextOpsTest, FindfontLoadsStandardFontsAndSubstitutesUnknownOnes) {
  const std::string out = Job(R"PS(
    /Times-Roman fontcheck = /NoSuchFont fontcheck = (../../etc/passwd) fontcheck =
    /Helvetica findfont dup /FontName get = FontDirectory /Helvetica get eq =
    /Helvetica findfont /FontType get =
    /NoSuchFont findfont /Times-Roman findfont eq = FontDirectory /NoSuchFont known =
    /Helvetica /Font resourcestatus = = = /Courier /Font resourcestatus = = = /Nope /Font resourcestatus =
    /Courier 12 selectfont currentfont /FontMatrix get 0 get =
    /Courier [ 12 0 0 6 0 0 ] selectfont currentfont /FontMatrix get 3 get =
    rootfont currentfont eq =
  )PS");
  EXPECT_EQ(out,
            "true\nfalse\nfalse\nNimbusSans-Regular\ntrue\n1\ntrue\nfalse\n"
            "true\n-1\n0\ntrue\n-1\n2\nfalse\n0.012\n0.006\ntrue\n");
}

// A glyph procedure runs inside a save: a disk font it asks for is loaded
// in global VM, so the restore after each glyph keeps it and the font file
// is read once, not once per glyph. The caller's allocation mode and
// FontDirectory come back, and a font asked for in global mode is found
// again in local mode.
TEST_F(TextOpsTest, AFontLoadedInsideAGlyphProcedureIsReadOnce) {
  const std::string out = Job(R"PS(
    /F1 << /FontType 3 /FontMatrix [ 0.001 0 0 0.001 0 0 ] /FontBBox [ 0 0 1000 1000 ]
           /Encoding StandardEncoding
           /BuildChar { pop pop 500 0 setcharwidth /Helvetica findfont 100 scalefont setfont
                        0 0 moveto (a) show } >> definefont pop
    /F1 findfont 12 scalefont setfont 100 100 moveto (abcdefghij) show
    currentglobal = /Helvetica findfont dup gcheck = /FontName get =
    FontDirectory GlobalFontDirectory eq =
    true setglobal /Courier findfont pop false setglobal /Courier findfont /FontName get =
  )PS");
  EXPECT_EQ(out, "false\ntrue\nNimbusSans-Regular\nfalse\nNimbusMonoPS-Regular\n");
  size_t helvetica = 0;
  for (const std::string& l : D().lines)
    helvetica += l.rfind("DV_RUN_BEGIN", 0) == 0 && l.find("NimbusSans-Regular") != std::string::npos;
  EXPECT_EQ(helvetica, 1u);
}

TEST_F(TextOpsTest, FontMapAliasesLoopsAndTrueTypeFiles) {
  const std::string out = JobWithFontMap(
      "Times-Roman /usr/share/fonts/type1/urw-base35/NimbusRoman-Regular.t1\n"
      "LoopA /LoopB\nLoopB /LoopA\n"
      "Broken /NotInTheMap\n"
      "Sans /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf\n",
      R"PS(
    /LoopA fontcheck = { /LoopA fontload } stopped = $error /errorname get =
    /LoopA findfont /FontName get =
    /Broken fontload FontDirectory /Broken get /FontName get =
    /Sans findfont dup /FontType get = dup /Device known = /CharStrings get /.notdef get =
  )PS");
  EXPECT_EQ(out, "false\ntrue\ninvalidfont\nNimbusRoman-Regular\nNimbusRoman-Regular\n42\nfalse\n0\n");
}

TEST_F(TextOpsTest, DeviceFontsComeFromTheDevice) {
  D().fontAnswer = 0;
  const std::string out = Job(R"PS(
    /DevFont findfont dup /Device get = dup /UniqID get = dup /FontMatrix get 0 get =
    /Encoding get StandardEncoding eq =
    /Symbol findfont /Encoding get SymbolEncoding eq =
  )PS", "font_flags 1\n");
  EXPECT_EQ(out, "true\n7\n0.001\ntrue\ntrue\n");
  ASSERT_FALSE(D().requests.empty());
  EXPECT_EQ(D().requests[0].subop, kDvFontQuery);
  EXPECT_EQ(D().requests[0].name, "DevFont");
  D().fontAnswer = 1;
}

// A device that accepts every font request without answering a matrix has
// no fonts after all: the font map's fonts and the substitute stand in.
TEST_F(TextOpsTest, ADeviceThatAnswersNoMatrixHasNoFonts) {
  D().fontAnswer = 0;
  D().writeMatrix = false;
  const std::string out = Job(R"PS(
    /Courier findfont dup /FontName get = /Device known =
    /NoSuchFont findfont /FontName get =
    /Courier 10 selectfont (abc) stringwidth pop =
  )PS", "font_flags 3\n");
  EXPECT_EQ(out, "NimbusMonoPS-Regular\nfalse\nNimbusRoman-Regular\n18.0\n");
  D().fontAnswer = 1;
  D().writeMatrix = true;
}

TEST_F(TextOpsTest, EfontcheckNeedsADeviceThatReencodes) {
  const std::string program = std::string(kType3) + "/T3 findfont /Embed known =\n";
  // Fonts but no re-encoding: no device call, the font as it is.
  D().fontAnswer = 0;
  EXPECT_EQ(Job(program, "font_flags 1\n"), "false\n");
  EXPECT_TRUE(D().requests.empty());
  // Both bits: the device takes the font (efontload marks it embedded).
  EXPECT_EQ(Job(program + "/T3 findfont dup /UniqID get = /EFontMatrix get 0 get =",
                "font_flags 3\n"),
            "true\n7\n0.001\n");
  ASSERT_FALSE(D().requests.empty());
  EXPECT_EQ(D().requests[0].subop, kDvFontQuery);
  EXPECT_TRUE(D().requests[0].names);
  // A composite font over Identity-V with a collection nobody knows.
  Job(kIdentityVFont, "font_flags 3\n");
  EXPECT_EQ(last_.out, "true\n");
  ASSERT_FALSE(D().requests.empty());
  EXPECT_EQ(D().requests[0].name, "C-Identity-V");
  EXPECT_EQ(D().requests[0].charset, 16384u);
  D().fontAnswer = 1;
}

TEST_F(TextOpsTest, ComposefontLoadsANamedCMapFile) {
  searchPath_ = dir_.path();
  Write("TestCMap",
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap "
        "/CMapName /TestCMap def /WMode 1 def "
        "1 begincodespacerange <00> <ff> endcodespacerange "
        "CMapName currentdict /CMap defineresource pop end end\n");
  const std::string out = Job(R"PS(
    /K /TestCMap [ << /FontType 3 /FontMatrix [ 1 0 0 1 0 0 ] /BuildChar { pop pop } >> ]
    composefont dup /CMap get /CMapName get = /WMode get =
    /TestCMap /CMap findresource type =
    % A CMap named by a path is not looked up.
    (/etc/passwd) /CMap findresource type =
  )PS");
  EXPECT_EQ(out, "TestCMap\n1\ndicttype\nstringtype\n");
}

// ----- documents of Debian tools ------------------------------------------------------------

// A man page, a source listing and a graph with labels run to their end:
// through zmurun --trace their glyphs reach the device, and on a device
// that takes glyph brackets the codes of the glyphs drawn spell their text.
TEST_F(TextOpsTest, DocumentsOfDebianToolsShowTheirText) {
  const struct {
    const char* tool;
    std::string command;
    const char* file;
    std::vector<std::string> words;
  } docs[] = {
      {"groff",
       "printf '.TH TESTPAGE 1\\n.SH NAME\\ntestpage \\\\- checks text\\n.SH DESCRIPTION\\n"
       "Quick brown fox jumps.\\n' | groff -man -Tps > " + dir_.path() + "/man.ps",
       "man.ps", {"TESTPAGE(1)", "NAME", "DESCRIPTION", "Quick", "brown", "jumps."}},
      {"enscript",
       "printf 'int main(void) {\\n  return 42;\\n}\\n' > " + dir_.path() + "/src.c && enscript -q -p " +
           dir_.path() + "/listing.ps " + dir_.path() + "/src.c",
       "listing.ps", {"int main(void) {", "return 42;", "src.c"}},
      {"dot",
       "echo 'digraph G { Alpha -> Beta; Beta -> Gamma; }' | dot -Tps > " + dir_.path() + "/graph.ps",
       "graph.ps", {"Alpha", "Beta", "Gamma"}},
  };
  const std::string zmurun = testing_support::Zmurun();
  for (const auto& d : docs) {
    if (!testing_support::HaveTool(d.tool)) continue;
    ASSERT_EQ(std::system(d.command.c_str()), 0) << d.command;
    const std::string path = dir_.path() + "/" + d.file;
    const std::string text = testing_support::ReadText(path);
    ASSERT_FALSE(text.empty()) << d.file;
    if (!zmurun.empty()) {
      const std::string trace = path + ".trace", err = path + ".err";
      const int rc = std::system((zmurun + " --trace " + path + " > " + trace + " 2> " + err).c_str());
      EXPECT_EQ(rc, 0) << d.file;
      EXPECT_EQ(testing_support::ReadText(err), "") << d.file;
      size_t glyphs = 0;
      const std::string lines = testing_support::ReadText(trace);
      for (const char* call : {"\nDV_GLYPHBITMAP", "\nDV_IMAGE_BEGIN", "\nDV_POLYGON"})
        for (size_t at = lines.find(call); at != std::string::npos; at = lines.find(call, at + 1))
          ++glyphs;
      EXPECT_GT(glyphs, 10u) << d.file;
    }
    D().brackets = true;
    Job(text, "glyph_brackets 1\n");
    D().brackets = false;
    EXPECT_EQ(last_.err, "") << d.file;
    for (const std::string& w : d.words)
      EXPECT_NE(D().codes.find(w), std::string::npos) << d.file << ": " << w << " in " << D().codes;
  }
}

// ----- the font-matrix utilities ----------------------------------------------------------------

TEST(FontMatrixUtilities, InfoSkewMapAndCodeMap) {
  const struct {
    float m[6];
    double width, height, angle, skew;
  } cases[] = {
      {{12, 0, 0, 12, 0, 0}, 12, 12, 0, M_PI / 2},
      {{0, 0, 0, 0, 0, 0}, 1e-6, 1e-6, 0, 0},
      {{0, 10, -10, 0, 5, 5}, 10, 10, M_PI / 2, M_PI / 2},
      {{3, 4, 0, 2, 0, 0}, 5, 2, std::atan2(4.0, 3.0), M_PI / 2 - std::atan2(4.0, 3.0)},
  };
  for (const auto& k : cases) {
    double w = 0, h = 0, a = 0, s = 0;
    ps_ftinfo(k.m, &w, &h, &a);
    ps_ftskew(k.m, &s);
    EXPECT_NEAR(w, k.width, 1e-9);
    EXPECT_NEAR(h, k.height, 1e-9);
    EXPECT_NEAR(a, k.angle, 1e-6);
    EXPECT_NEAR(s, k.skew, 1e-6);
  }

  uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i) table[i] = 0x100 + 255 - i;
  uint8_t bytes[3] = {0, 1, 255};
  ps_ftmap(table, bytes, 3);
  EXPECT_EQ(bytes[0], 255);
  EXPECT_EQ(bytes[1], 254);
  EXPECT_EQ(bytes[2], 0);
  ps_ftmap(table, bytes, 0);
  EXPECT_EQ(bytes[0], 255);

  const char* source[256] = {};
  const char* target[256] = {};
  source[65] = "A";
  source[66] = "quotedblleft";
  source[67] = "bullet";
  source[68] = "ring";
  source[69] = ".hidden";
  source[70] = "nowhere";
  source[71] = "quotesingle";
  target[200] = ".A";
  target[201] = "A";
  ps_ftcodemap(source, target, table);
  EXPECT_EQ(table[65], 201u);
  EXPECT_EQ(table[66], 34u);
  EXPECT_EQ(table[67], 45u);
  EXPECT_EQ(table[68], 176u);
  EXPECT_EQ(table[69], 32u);
  EXPECT_EQ(table[70], 32u);
  EXPECT_EQ(table[71], 39u);
  EXPECT_EQ(table[0], 32u);
  ps_ftcodemap(nullptr, target, table);
  EXPECT_EQ(table[0], 0u);
  EXPECT_EQ(table[200], 200u);
}

}  // namespace
