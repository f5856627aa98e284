// Font activation: font kinds, the font token, what the device hears of a
// font and when, refusals, and the errors of bad font dictionaries.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "fonts/widecmap.h"
#include "job_fixture.h"
#include "paint/dvtrace.h"
#include "runtime/gco_strmap.h"

#include "text_fixture.h"
#include "trace_profile.h"

namespace {

// A simple encoding with A and B, and a Type 1 font whose glyphs are plain
// charstrings (lenIV -1): "0 500 hsbw 0 0 rmoveto 100 0 rlineto closepath
// endchar".
const char* kBase =
    "/enc 256 array def 0 1 255 { enc exch /.notdef put } for enc 65 /A put enc 66 /B put "
    "/glyph <8BF8880D8B8B15EF8B05090E> def "
    "/t1 { << /FontType 1 /FontMatrix [0.001 0 0 0.001 0 0] /Encoding enc "
    "/Private << /lenIV -1 >> /CharStrings << /.notdef glyph /A glyph /B glyph >> >> } def ";

class Activation : public TextTest {
 protected:
  void SetUp() override {
    TextTest::SetUp();
    ASSERT_EQ(Ps(kBase), "");
  }
  // Defines name as the Type 1 font with extra entries put into it.
  void T1(const std::string& name, const std::string& puts = "") {
    ASSERT_EQ(Ps("/" + name + " t1 def " + puts), "") << puts;
  }
};

TEST_F(Activation, KindComesFromFontTypeDeviceAndEmbed) {
  struct Case {
    const char* puts;  // applied to a fresh Type 1 font F
    int32_t kind;
  } cases[] = {
      {"", 1},
      {"F /Device true put", 101},
      {"F /Embed true put", 201},
      {"F /Device true put F /Embed true put", 301},
      {"F /FontType 0 put F /Device true put", 0},
      {"F /FontType 0 put F /Device true put F /Embed true put", 200},
      {"F /FontType 3 put F /BuildChar { pop pop } put", 3},
      {"F /FontType 42 put", 42},
  };
  for (const Case& k : cases) {
    T1("F", k.puts);
    EXPECT_EQ(Activate("F"), "") << k.puts;
    EXPECT_EQ(Gs()->font_kind, k.kind) << k.puts;
    EXPECT_EQ(c->font.FontChanged, 0u);
    EXPECT_EQ(c->font.ActivationBusy, 0u);
  }
}

TEST_F(Activation, BlockHoldsNamesMatricesAndCharstringSettings) {
  T1("F", "F /FontBBox [-10 -20 600 700] put F /Private << /lenIV 2 /Subrs [ <00> <01> ] >> put");
  ASSERT_EQ(Activate("F"), "");
  const GStateFont& f = Block();
  EXPECT_EQ(f.name_count, 256);
  EXPECT_STREQ(f.enc_names[65], "A");
  EXPECT_EQ(f.enc_length[65], 1);
  EXPECT_STREQ(f.enc_names[0], ".notdef");
  EXPECT_FLOAT_EQ(f.font_matrix[0], 0.001f);
  EXPECT_FLOAT_EQ(f.font_matrix_[3], 0.001f);  // a copy of FontMatrix
  EXPECT_FLOAT_EQ(f.font_bbox[3], 700);
  EXPECT_EQ(f.len_iv, 2);
  EXPECT_EQ(f.subr_count, 2u);
  EXPECT_EQ(f.text_code_mode, 0);
}

TEST_F(Activation, EncodingStopsAtAnEntryThatIsNoNameAndTakesStrings) {
  T1("F", "F /Encoding [ /a (b) 3 /d ] put");
  ASSERT_EQ(Activate("F"), "");
  EXPECT_EQ(Block().name_count, 2);
  EXPECT_STREQ(Block().enc_names[1], "b");  // zero-terminated, from the string
  EXPECT_EQ(Block().enc_names[2], nullptr);
}

TEST_F(Activation, TokenFollowsEncodingEditsAndStaysForAnUnchangedFont) {
  T1("F");
  const PsObject font = Lookup("F");
  const uint32_t t0 = psfont_token(&font);
  EXPECT_EQ(t0, psfont_token(&font));
  ASSERT_EQ(Ps("F /Encoding get 65 /C put"), "");
  const uint32_t t1 = psfont_token(&font);
  EXPECT_NE(t1, t0);
  // The edit re-runs activation: the block sees the new name.
  ASSERT_EQ(Activate("F"), "");
  ASSERT_EQ(Ps("F /Encoding get 66 /D put"), "");
  ASSERT_EQ(psftflush_(c), 0);
  EXPECT_STREQ(Block().enc_names[66], "D");
}

TEST_F(Activation, DeviceHearsOfAnUnchangedFontOnce) {
  T1("F", "F /Device true put F /UniqID 7 put");
  ASSERT_EQ(Activate("F"), "");
  ASSERT_EQ(Activate("F"), "");  // setfont again: same font, same matrix
  ASSERT_EQ(Count(DV_FONT), 1);
  const DevFontRequest& r = calls.back().font;
  EXPECT_EQ(r.subop, kDvFontSelect);
  EXPECT_EQ(r.font_number, 7);
  EXPECT_FLOAT_EQ(r.matrix[0], 0.001f);
  EXPECT_FLOAT_EQ(r.scale_matrix[0], 1.0f);
  // A new CTM changes the text matrix: the font is sent again.
  ASSERT_EQ(Ps("2 2 scale"), "");
  ASSERT_EQ(psftflush_(c), 0);
  EXPECT_EQ(Count(DV_FONT), 2);
  EXPECT_FLOAT_EQ(calls.back().font.matrix[0], 0.002f);
  // And a changed Encoding too.
  ASSERT_EQ(Ps("F /Encoding get 65 /C put"), "");
  ASSERT_EQ(psftflush_(c), 0);
  EXPECT_EQ(Count(DV_FONT), 3);
}

TEST_F(Activation, DistinctFontsAreNeverTakenAsOneByTheirUniqID) {
  // Two device fonts sharing a UniqID, and a font drawn here between two
  // device fonts (which once turned the last UniqID 0 into 1).
  T1("A", "A /Device true put A /UniqID 5 put");
  T1("B", "B /Device true put B /UniqID 5 put");
  T1("Z", "Z /Device true put");
  T1("One", "One /Device true put One /UniqID 1 put");
  T1("Own");
  for (const char* name : {"A", "B", "Z", "Own", "One"}) ASSERT_EQ(Activate(name), "") << name;
  EXPECT_EQ(Count(DV_FONT), 4);
  EXPECT_EQ(Count(DV_FONT_OWN), 0);  // own fonts go only to a device with glyph brackets
}

TEST_F(Activation, OwnFontsGoToADeviceWithGlyphBrackets) {
  c->DevCaps.glyph_brackets = 1;
  T1("F");
  ASSERT_EQ(Activate("F"), "");
  ASSERT_EQ(Count(DV_FONT_OWN), 1);
  EXPECT_NE(calls.back().font.glyph_names, nullptr);
  EXPECT_EQ(calls.back().font.advances, nullptr);
  // Declining the announcement is no error: the font is drawn here anyway.
  answer = [](int32_t op, void*) { return op == DV_FONT_OWN ? 1 : 0; };
  T1("G", "G /ScaleMatrix [1 0 0 1 0 0] put");
  EXPECT_EQ(Activate("G"), "");
  EXPECT_EQ(Gs()->font_kind, 1);
  EXPECT_EQ(Count(DV_FONT_OWN), 2);
}

TEST_F(Activation, RefusedDeviceFontIsUnregistered) {
  T1("F", "F /Device true put");
  answer = [](int32_t op, void*) { return op == DV_FONT ? 1 : 0; };
  EXPECT_EQ(Activate("F"), "unregistered");
  EXPECT_EQ(c->font.ActivationBusy, 0u);
  // The device changes its mind: the same font activates and is sent.
  answer = nullptr;
  ASSERT_EQ(psftflush_(c), 0);
  EXPECT_EQ(Gs()->font_kind, 101);
  EXPECT_EQ(Count(DV_FONT), 2);
}

TEST_F(Activation, RefusedEmbeddedFontIsDrawnHere) {
  T1("F",
     "F /Embed true put F /EFontMatrix [0.002 0 0 0.002 0 0] put F /ScaleMatrix [10 0 0 10 0 0] put "
     "F /FontMatrix_ [1 0 0 1 0 0] put F /FontMatrix [0.001 0 0 0.001 0 0] put");
  answer = [](int32_t op, void*) { return op == DV_FONT ? 1 : 0; };
  ASSERT_EQ(Activate("F"), "");
  EXPECT_EQ(Gs()->font_kind, 1);
  EXPECT_EQ(Stack("F /Embed known F /FontMatrix_ known F /EFontMatrix known"), "false false false");
  EXPECT_EQ(Stack("F /OrigMatrix get"), "[0.002 0 0 0.002 0 0]");
  EXPECT_EQ(Stack("F /FontMatrix get"), "[0.02 0.0 0.0 0.02 0.0 0.0]");
  // The embedded font's advances were measured first, in glyph space and
  // at the device's scale for embedded fonts.
  EXPECT_FLOAT_EQ(Block().advances[65][0], 500 * 0.71f);
}

TEST_F(Activation, SingularFontMatrixIsNoDivision) {
  T1("F", "F /Device true put F /FontMatrix [0 0 0 0 0 0] put");
  ASSERT_EQ(Activate("F"), "");
  ASSERT_EQ(Count(DV_FONT), 1);
  for (float v : calls.back().font.scale_matrix) EXPECT_EQ(v, 0.0f);
  T1("G", "G /Device true put G /OrigMatrix [0 0 0 0 0 0] put");
  ASSERT_EQ(Activate("G"), "");
  for (float v : calls.back().font.scale_matrix) EXPECT_FALSE(std::isnan(v));
}

TEST_F(Activation, BadFontDictionariesAreInvalidfontAndLeaveActivationUsable) {
  struct Case {
    const char* puts;
    const char* error;
  } cases[] = {
      {"F /FontType undef", "invalidfont"},
      {"F /FontType (1) put", "invalidfont"},
      {"F /FontMatrix undef", "invalidfont"},
      {"F /FontMatrix [1 2 3] put", "invalidfont"},
      {"F /FontType 3 put", "invalidfont"},  // neither BuildGlyph nor BuildChar
  };
  for (const Case& k : cases) {
    T1("F", k.puts);
    EXPECT_EQ(Activate("F"), k.error) << k.puts;
    EXPECT_EQ(c->font.ActivationBusy, 0u) << k.puts;
    EXPECT_EQ(c->font.NestDepth, 0) << k.puts;
    T1("G");
    EXPECT_EQ(Activate("G"), "") << k.puts;
    EXPECT_EQ(Gs()->font_kind, 1);
  }
}

TEST_F(Activation, CtmOperatorsAndGrestoreSetTheFontAgain) {
  T1("F");
  ASSERT_EQ(Activate("F"), "");
  ASSERT_EQ(c->font.FontChanged, 0u);
  ASSERT_EQ(Ps("10 0 translate"), "");
  EXPECT_NE(c->font.FontChanged, 0u);
  ASSERT_EQ(psftflush_(c), 0);
  ASSERT_EQ(Ps("gsave grestore"), "");
  EXPECT_NE(c->font.FontChanged, 0u);
}

TEST_F(Activation, ARestoredLevelStillActiveIsNotActivatedAgain) {
  T1("F", "F /Device true put");
  ASSERT_EQ(Activate("F"), "");
  Block().width_valid['A'] = 1;  // a measurement this level keeps
  ASSERT_EQ(Ps("gsave grestore"), "");
  ASSERT_NE(c->font.FontChanged, 0u);
  ASSERT_EQ(psftflush_(c), 0);
  EXPECT_EQ(c->font.FontChanged, 0u);
  EXPECT_EQ(Block().width_valid['A'], 1);
  EXPECT_EQ(Count(DV_FONT), 1);
  // Another font sent in between: the restored level sends its own again.
  T1("G", "G /Device true put");
  ASSERT_EQ(Ps("gsave"), "");
  ASSERT_EQ(Activate("G"), "");
  ASSERT_EQ(Ps("grestore"), "");
  ASSERT_EQ(psftflush_(c), 0);
  EXPECT_EQ(Count(DV_FONT), 3);
  EXPECT_EQ(calls.back().font.font_dict, Lookup("F").value.dict);
  // So does one under another CTM, and a FontMatrix changed in place.
  ASSERT_EQ(Ps("gsave 2 2 scale"), "");
  ASSERT_EQ(psftflush_(c), 0);
  ASSERT_EQ(Ps("grestore"), "");
  ASSERT_EQ(psftflush_(c), 0);
  EXPECT_EQ(Count(DV_FONT), 5);
  ASSERT_EQ(Ps("F /FontMatrix get 0 0.5 put gsave grestore"), "");
  ASSERT_EQ(psftflush_(c), 0);
  EXPECT_FLOAT_EQ(Block().font_matrix[0], 0.5f);
}

TEST_F(Activation, SymbolFontsAndTheUnicodeTableOfDeviceFonts) {
  c->DevCaps.text_info = 1;
  T1("S", "S /Device true put S /FontName /Symbol put");
  T1("Z", "Z /Device true put Z /FontName (ZapfDingbats) put");
  T1("D", "D /Device true put D /FontName /Times-Roman put");
  ASSERT_EQ(Activate("S"), "");
  EXPECT_EQ(Block().symbol_kind, kFontSymbol);
  EXPECT_EQ(Block().text_code_mode, 0);
  ASSERT_EQ(Activate("Z"), "");
  EXPECT_EQ(Block().symbol_kind, kFontZapfDingbats);
  EXPECT_EQ(Block().text_code_mode, 0);  // only with the option UnicodeDingbats
  ASSERT_EQ(Activate("D"), "");
  EXPECT_EQ(Block().symbol_kind, kFontSymbolNone);
  EXPECT_EQ(Block().text_code_mode, 1);
  EXPECT_EQ(Block().unicode[65], 'A');
  EXPECT_EQ(Block().unicode[0], 32);  // .notdef counts as a space
  EXPECT_EQ(calls.back().font.glyph_names, nullptr);  // Unicode instead of names
}

TEST_F(Activation, SmallRoutines) {
  T1("F", "F /FontName /Times-Roman put F /@name (Alias) put");
  char buffer[256];
  PsDict* d = Lookup("F").value.dict;
  psft_fontname(d, buffer);
  EXPECT_STREQ(buffer, "Alias");
  EXPECT_EQ(psft_dictname(d, "FontName", buffer), 1);
  EXPECT_STREQ(buffer, "Times-Roman");
  EXPECT_EQ(psft_dictname(d, "FontType", buffer), 0);
  EXPECT_EQ(psfttype(d), 1);
  ASSERT_EQ(Ps("/E << >> def"), "");
  psft_fontname(Lookup("E").value.dict, buffer);
  EXPECT_STREQ(buffer, "UNKNOWN");
  EXPECT_EQ(psftchk("/NoSuchFontAnywhere", buffer, sizeof buffer), 1);
}

TEST_F(Activation, EmbeddedType3FontMeasuresEveryCodeOnce) {
  ASSERT_EQ(Ps(Type3Font("T", "/Embed true /BuildGlyph { exch pop /A eq { 400 } { 1 0 div } ifelse "
                              "0 tsetwidth } ")),
            "");
  ASSERT_EQ(Activate("T"), "");
  EXPECT_EQ(Gs()->font_kind, 203);
  EXPECT_FLOAT_EQ(Block().advances['A'][0], 400 * 0.71f);
  EXPECT_EQ(Block().advances['B'][0], 0);  // its procedure failed: contained
  ASSERT_EQ(Count(DV_FONT), 1);
  EXPECT_EQ(calls.back().font.advances, Block().advances);
  EXPECT_EQ(OSTACK_Size(&c->OperandStack), 0);
}

TEST_F(Activation, GlyphIndexNamesOfAMatchedDeviceFontBecomeRealNames) {
  const std::string ttf = testing_support::ReadText(kDejaVuSans);
  if (ttf.empty()) GTEST_SKIP() << "fonts-dejavu-core not installed";
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Face(lib, kDejaVuSans.c_str(), 0, &face), 0);
  const FT_UInt gid = FT_Get_Char_Index(face, 'A');
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  FntFilesAddEntry("MatchedFont", kDejaVuSans.c_str());
  char path[1024];
  EXPECT_EQ(psftchk("/MatchedFont", path, sizeof path), 0);
  EXPECT_EQ(path, kDejaVuSans);
  c->FontMatchMap = StrMapNewOwningBoth();
  StrMapInsert(c->FontMatchMap, "MatchedFont", nullptr, nullptr);
  T1("F", "F /Device true put F /FontName /MatchedFont put F /Encoding [ /.notdef /g" +
              std::to_string(gid) + " /g99999 ] put");
  ASSERT_EQ(Activate("F"), "");
  EXPECT_STREQ(Block().enc_names[1], "A");
  EXPECT_STREQ(Block().enc_names[2], "g99999");  // beyond the font's glyphs
  // A second font of the same name takes the table kept in the map.
  T1("G", "G /Device true put G /FontName /MatchedFont put G /Encoding [ /g" + std::to_string(gid) +
              " ] put");
  ASSERT_EQ(Activate("G"), "");
  EXPECT_STREQ(Block().enc_names[0], "A");
  // Names that are not all glyph indices stay.
  T1("H", "H /Device true put H /FontName /MatchedFont put H /Encoding [ /g" + std::to_string(gid) +
              " /B ] put");
  ASSERT_EQ(Activate("H"), "");
  EXPECT_STREQ(Block().enc_names[0], ("g" + std::to_string(gid)).c_str());
  GCO_Discard(gco::Up<Generic>(c->FontMatchMap));
  c->FontMatchMap = nullptr;
}

TEST_F(Activation, Type42FontKeepsItsTrueTypeObjectWhileTheDataStay) {
  const std::string ttf = testing_support::ReadText(kDejaVuSans);
  if (ttf.empty()) GTEST_SKIP() << "fonts-dejavu-core not installed";
  T1("F", "F /FontType 42 put F /FontMatrix [1 0 0 1 0 0] put");
  const PsObject sfnts = Sfnts(ttf);
  psdict_put(c, Lookup("F").value.dict, "sfnts", &sfnts);
  ASSERT_EQ(Activate("F"), "");
  ASSERT_NE(Block().type42, nullptr);
  Generic* first = Block().type42;
  ASSERT_EQ(Activate("F"), "");
  EXPECT_EQ(Block().type42, first);
  // An sfnts array without usable data leaves no object: no glyphs.
  ASSERT_EQ(Ps("F /sfnts [ (abc) ] put"), "");
  ASSERT_EQ(Activate("F"), "");
  EXPECT_EQ(Block().type42, nullptr);
}

}  // namespace

// ----- whole jobs -----------------------------------------------------------------------------------

namespace {

int32_t gSelects = 0;
int32_t gAnnouncements = 0;

// The trace device, refusing to select any font it was asked to draw and
// declining the announcement of fonts drawn here.
int32_t RefusingDevice(int32_t op, void* record, InterpContext* context) {
  const int32_t answer = dv_trace_device(op, record, context);
  if (op == DV_FONT && record && static_cast<DevFontRequest*>(record)->subop == kDvFontSelect) {
    ++gSelects;
    return 1;
  }
  if (op == DV_FONT_OWN) {
    ++gAnnouncements;
    return 1;
  }
  return answer;
}

std::string gTrace;
void Collect(void*, const char* line, size_t length) {
  gTrace.append(line, length);
  gTrace += '\n';
}

class ActivationJob : public ApiJobTest {
 protected:
  void TearDown() override {
    for (GcoClass* k : {gFntFiles, gFtOutline, gFtGrayMap, gFntFT, gType42, gFontInfo, gWideCMap})
      UnbindClass(k);
    ApiJobTest::TearDown();
  }
  job_test::Job Job(const std::string& program, const std::string& settings) {
    const DvTraceProfile p = testing_support::TraceProfile("profile native\n" + settings);
    gSelects = 0;
    gAnnouncements = 0;
    gTrace.clear();
    dv_trace_start(&p, Collect, nullptr);
    job_test::Job j = RunText(program, [](InterpContext* c) { c->host.DeviceProc = RefusingDevice; });
    dv_trace_stop();
    return j;
  }
};

// A font the device was to draw but refuses: with font_flags bit 0 it is
// loaded from its font file instead, keeping its Encoding and CharStrings
// and scaled by its ScaleMatrix; without, the show is unregistered.
const char* kRefusedDeviceFont = R"PS(
  /TR /Times-Roman findfont def
  /Dev << /FontType 1 /Device true /FontName /Times-Roman /FontMatrix [0.012 0 0 0.012 0 0]
          /ScaleMatrix [12 0 0 12 0 0] /Encoding TR /Encoding get /CharStrings TR /CharStrings get
       >> def
  Dev setfont 72 72 moveto { (AB) show } stopped { $error /errorname get = } if
  currentfont /Device known = (A) stringwidth pop =
)PS";

TEST_F(ActivationJob, RefusedDeviceFontIsLoadedFromItsFontFile) {
  if (testing_support::ReadText(kUrwDir + "NimbusRoman-Regular.t1").empty())
    GTEST_SKIP() << "fonts-urw-base35 not installed";
  job_test::Job j = Job(kRefusedDeviceFont, "font_flags 1\n");
  EXPECT_EQ(j.result, 0) << j.err;
  EXPECT_EQ(j.out, "false\n8.664\n");
  EXPECT_EQ(gSelects, 1);
  // Without the reload every text operation in the font is refused.
  j = Job(kRefusedDeviceFont, "font_flags 0\n");
  EXPECT_EQ(j.out, "unregistered\ntrue\n");
  EXPECT_NE(j.err.find("unregistered"), std::string::npos);
}

TEST_F(ActivationJob, OwnFontsAreDrawnWhenTheDeviceDeclinesTheirAnnouncement) {
  if (testing_support::ReadText(kUrwDir + "NimbusRoman-Regular.t1").empty())
    GTEST_SKIP() << "fonts-urw-base35 not installed";
  // With glyph brackets the device hears of fonts drawn here; it declines.
  const job_test::Job j = Job(
      "/Times-Roman findfont 12 scalefont setfont 72 72 moveto (AB) show currentpoint = = showpage",
      "glyph_brackets 1\n");
  EXPECT_EQ(j.result, 0) << j.err;
  EXPECT_EQ(j.out, "72.0\n88.668\n");
  EXPECT_GE(gAnnouncements, 1);
  EXPECT_TRUE(gTrace.find("DV_GLYPHBITMAP") != std::string::npos ||
              gTrace.find("DV_POLYGON") != std::string::npos)
      << gTrace;
}

}  // namespace
