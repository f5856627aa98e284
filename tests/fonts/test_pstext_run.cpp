// Text runs and glyph rendering by font kind: advances of real Type 1 and
// TrueType fonts, Type 3 fonts written in PostScript, device glyphs, long
// texts mapped in pieces, and the errors of bad glyph data.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "temp_dir.h"
#include "fonts/cjkinfo.h"
#include "text/encodings.h"
#include "text_fixture.h"

namespace {

// The name passed to the last glyph procedure that called trecord.
std::string gRecorded;

class Runs : public TextTest {
 protected:
  void SetUp() override {
    TextTest::SetUp();
    gRecorded.clear();
    // trecord: any -> (keeps its text), for glyph procedures.
    psregister_(c, text_fixture::kWidthOp + 1, "trecord", [](InterpContext* ctx, const PsObject*) {
      PsObject o;
      pspopobj(ctx, &o);
      gRecorded = o.type == kPsName ? std::string(o.value.name, o.length)
                                    : o.type == kPsInteger ? std::to_string(o.value.i) : "?";
    });
    // tmeasure: string -> (measures it in the current font), for glyph
    // procedures that show text themselves.
    psregister_(c, text_fixture::kWidthOp + 2, "tmeasure", [](InterpContext* ctx, const PsObject*) {
      PsObject s;
      pspopobj(ctx, &s);
      const std::string text(reinterpret_cast<const char*>(PSSTR_Ptr(&s)), s.length);
      Measure m;
      current->MeasureInto(&m, text, false, nullptr);
    });
    ASSERT_EQ(Ps("/enc 256 array def 0 1 255 { enc exch /.notdef put } for "
                 "enc 65 /A put enc 66 /B put"),
              "");
  }
  // A Type 1 font of plain charstrings (lenIV -1), current.
  void Plain(const std::string& charStrings, const std::string& puts = "") {
    ASSERT_EQ(Ps("/F << /FontType 1 /FontMatrix [0.001 0 0 0.001 0 0] /Encoding enc "
                 "/Private << /lenIV -1 >> /CharStrings << " +
                 charStrings + " >> >> def " + puts),
              "");
    ASSERT_EQ(Activate("F"), "");
  }
  static constexpr const char* kGlyph500 = "<8BF8880D8B8B15EF8B05090E>";
};

// ----- real fonts -----------------------------------------------------------------------------------

TEST_F(Runs, RealType1FontMeasuresItsMetricWidths) {
  const std::string file = testing_support::ReadText(kUrwDir + "NimbusRoman-Regular.t1");
  const std::string afm = testing_support::ReadText(kUrwDir + "NimbusRoman-Regular.afm");
  if (file.empty() || afm.empty()) GTEST_SKIP() << "fonts-urw-base35 not installed";
  // StandardEncoding as the font file expects it, and a definefont that
  // keeps the font.
  std::string enc = "/StandardEncoding [";
  for (int i = 0; i < 256; ++i) {
    const char* n = gStandardEncoding.glyphNames[i];
    enc += std::string(" /") + (n ? n : ".notdef");
  }
  enc += " ] def /definefont { exch pop dup userdict /TheFont 3 -1 roll put } def ";
  ASSERT_EQ(Ps(enc + file), "");
  ASSERT_EQ(Activate("TheFont"), "");
  ASSERT_EQ(Gs()->font_kind, 1);
  // The AFM's widths of the codes of a text.
  std::map<int, int> widths;
  for (size_t line = afm.find("\nC "); line != std::string::npos; line = afm.find("\nC ", line + 1)) {
    int code, wx;
    if (std::sscanf(afm.c_str() + line + 1, "C %d ; WX %d", &code, &wx) == 2 && code >= 0)
      widths[code] = wx;
  }
  ASSERT_EQ(widths['A'], 722);
  const Measure a = Width("A");
  EXPECT_NEAR(a.wx, 0.722, 1e-6);
  EXPECT_EQ(a.wy, 0);
  const std::string text = "Hello, World! Quartz jumps.";
  double expected = 0;
  for (unsigned char ch : text) expected += widths[ch] / 1000.0;
  EXPECT_NEAR(Width(text).wx, expected, 1e-4);
  // A long text is measured whole (the width cache answers the repeats).
  std::string longText;
  for (int i = 0; i < 100; ++i) longText += text;
  const Measure m = Width(longText);
  EXPECT_EQ(m.glyphs, static_cast<int32_t>(longText.size()));
  EXPECT_NEAR(m.wx, 100 * expected, 1e-2);
  // Drawn into a path: the outline lands in device space at the current
  // point, which moves by the advance.
  Pth* path = PathNew();
  PthMoveTo(path, 100, 200);
  const Measure drawn = Width("A", false, path);
  EXPECT_EQ(drawn.error, "");
  EXPECT_GT(PthCount(path), 5);
  double end[2];
  PthGetPoint(path, PthCount(path) - 1, end);
  EXPECT_NEAR(end[0], 100.722, 1e-4);
  EXPECT_NEAR(end[1], 200, 1e-6);
  GCO_Discard(gco::Up<Generic>(path));
}

TEST_F(Runs, TrueTypeFontMadeFromAFileMeasuresItsAdvances) {
  const std::string ttf = testing_support::ReadText(kDejaVuSans);
  if (ttf.empty()) GTEST_SKIP() << "fonts-dejavu-core not installed";
  const PsObject sfnts = Sfnts(ttf);
  // The glyph of "A" and the advance the face gives it.
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(ttf.data()),
                               static_cast<FT_Long>(ttf.size()), 0, &face),
            0);
  const FT_UInt gid = FT_Get_Char_Index(face, 'A');
  ASSERT_EQ(FT_Load_Glyph(face, gid, FT_LOAD_NO_SCALE), 0);
  const double advance = double(face->glyph->metrics.horiAdvance) / face->units_per_EM;
  FT_Done_Face(face);
  FT_Done_FreeType(lib);

  ASSERT_EQ(Ps("/F << /FontType 42 /FontMatrix [1 0 0 1 0 0] /Encoding enc /CharStrings << /.notdef 0 /A " +
               std::to_string(gid) + " /B (b) >> >> def"),
            "");
  psdict_put(c, Lookup("F").value.dict, "sfnts", &sfnts);
  ASSERT_EQ(Activate("F"), "");
  ASSERT_NE(Block().type42, nullptr);
  EXPECT_NEAR(Width("A").wx, advance, 1e-3);
  EXPECT_NEAR(Width("AAA").wx, 3 * advance, 3e-3);
  // A string value stands for the glyph of the code.
  EXPECT_EQ(Width("B").error, "");
  // Drawn: the outline goes into the path.
  Pth* path = PathNew();
  PthMoveTo(path, 0, 0);
  ASSERT_EQ(ps_harness::RunText(c, "72 72 scale").error, "");
  EXPECT_EQ(Width("A", false, path).error, "");
  EXPECT_GT(PthCount(path), 4);
  GCO_Discard(gco::Up<Generic>(path));
  // Any other CharStrings value is an invalid font.
  ASSERT_EQ(Ps("F /CharStrings get /A [1 2] put"), "");
  EXPECT_EQ(Width("A").error, "invalidfont");
}

// ----- Type 3 fonts ------------------------------------------------------------------------------

TEST_F(Runs, Type3GlyphsAreMeasuredAndDrawnByTheirProcedures) {
  ASSERT_EQ(Ps(Type3Font("T")), "");
  ASSERT_EQ(Activate("T"), "");
  ASSERT_EQ(Gs()->font_kind, 3);
  const Measure m = Width("AAB");
  EXPECT_EQ(m.error, "");
  EXPECT_EQ(m.glyphs, 3);
  EXPECT_NEAR(m.wx, 1.5, 1e-6);
  // Measuring paints nothing, drawing into a path gives the square.
  EXPECT_EQ(Count(DV_POLYGON), 0);
  Pth* path = PathNew();
  PthMoveTo(path, 10, 10);
  EXPECT_EQ(Width("A", false, path).error, "");
  double end[2];
  PthGetPoint(path, PthCount(path) - 1, end);
  EXPECT_NEAR(end[0], 10.5, 1e-5);
  GCO_Discard(gco::Up<Generic>(path));
  EXPECT_EQ(Count(DV_POLYGON), 0);
  EXPECT_EQ(OSTACK_Size(&c->OperandStack), 0);
}

TEST_F(Runs, BuildGlyphOfACodeWithoutANameGetsNotdef) {
  ASSERT_EQ(Ps(Type3Font("T", "/BuildGlyph { exch pop trecord 300 0 tsetwidth } "
                              "/Encoding [ /A ] ")),
            "");
  ASSERT_EQ(Activate("T"), "");
  EXPECT_NEAR(Width(std::string(1, '\0')).wx, 0.3, 1e-6);
  EXPECT_EQ(gRecorded, "A");
  EXPECT_NEAR(Width("\x05").wx, 0.3, 1e-6);  // beyond the Encoding array
  EXPECT_EQ(gRecorded, ".notdef");
}

TEST_F(Runs, GlyphProceduresThatShowTheirOwnFontStopAtTheNestingLimit) {
  ASSERT_EQ(Ps(Type3Font("T", "/BuildChar { pop pop (A) tmeasure 500 0 tsetwidth } ")), "");
  ASSERT_EQ(Activate("T"), "");
  const int32_t dicts = OSTACK_Size(&c->DictStack);
  const int32_t saves = pssavedepth(c);
  EXPECT_EQ(Width("A").error, "limitcheck");
  EXPECT_EQ(c->font.NestDepth, 0);
  EXPECT_EQ(OSTACK_Size(&c->DictStack), dicts);
  EXPECT_EQ(pssavedepth(c), saves);
  EXPECT_EQ(psgsavedepth(c), 1);
}

TEST_F(Runs, Type1GlyphDataOfTheWrongKindAreErrors) {
  struct Case {
    const char* charStrings;
    const char* error;
  } cases[] = {
      {"/.notdef <8BF8880D8B8B15EF8B05090E> /A 7", "typecheck"},
      {"/.notdef <8BF8880D8B8B15EF8B05090E> /A [1]", "typecheck"},
      {"/A <8BF8880D8B8B15EF8B05090E>", ""},
      {"/B <8BF8880D8B8B15EF8B05090E>", "invalidfont"},  // neither A nor .notdef
      {"/.notdef <8BF8880D8B8B15EF8B05090E> /A { pop 400 0 tsetwidth }", ""},
  };
  for (const Case& k : cases) {
    Plain(k.charStrings);
    EXPECT_EQ(Width("A").error, k.error) << k.charStrings;
  }
  // A procedure is a Type 3 glyph: its width is its own.
  EXPECT_NEAR(Width("A").wx, 0.4, 1e-6);
  // CharStrings that is no dictionary.
  Plain("", "F /CharStrings 5 put");
  EXPECT_EQ(Width("A").error, "invalidfont");
  // Subroutines that are no array: a call of one is an invalid font.
  // "0 callsubr 0 500 hsbw endchar"
  for (const char* subrs : {"5", "(abc)", "[ 7 ]", "<< >>"}) {
    Plain("/A <8B0A8BF8880D0E>",
          std::string("F /Private << /lenIV -1 /Subrs ") + subrs + " /OtherSubrs 3 >> put");
    EXPECT_EQ(Width("A").error, "invalidfont") << subrs;
  }
}

TEST_F(Runs, NegativeLenIVMeansPlainCharstrings) {
  for (const char* lenIV : {"-1", "-2", "-1000"}) {
    Plain(std::string("/A ") + kGlyph500, std::string("F /Private << /lenIV ") + lenIV + " >> put");
    const Measure m = Width("A");
    EXPECT_EQ(m.error, "") << lenIV;
    EXPECT_NEAR(m.wx, 0.5, 1e-6) << lenIV;
  }
}

TEST_F(Runs, KindFourDrawsNothingAndUnknownKindsAreInvalid) {
  Plain("", "F /FontType 4 put");
  ASSERT_EQ(Activate("F"), "");
  const Measure m = Width("AB");
  EXPECT_EQ(m.error, "");
  EXPECT_EQ(m.glyphs, 2);
  EXPECT_EQ(m.wx, 0);
  Plain("", "F /FontType 7 put");
  ASSERT_EQ(Activate("F"), "");
  EXPECT_EQ(Width("A").error, "invalidfont");
}

TEST_F(Runs, GlyphCodeOfANameFallsBackToNotdef) {
  Plain(std::string("/A ") + kGlyph500);
  EXPECT_EQ(pstx_glyphcode(c, "B"), 66);
  EXPECT_EQ(pstx_glyphcode(c, "zcaron"), 0);  // the first .notdef
  ASSERT_EQ(Ps("F /Encoding [ /A /B ] put"), "");
  ASSERT_EQ(psftflush_(c), 0);
  EXPECT_EQ(pstx_glyphcode(c, "zcaron"), 256);
}

TEST_F(Runs, MissingFontBBoxIsComputedOnce) {
  // "0 500 hsbw 0 0 rmoveto 100 0 rlineto 0 100 rlineto closepath endchar"
  Plain("/A <8BF8880D8B8B15EF8B058BEF05090E> /.notdef <8BF8880D0E>");
  pstx_fontbbox(c);
  EXPECT_EQ(Block().font_bbox[2], 100);
  EXPECT_EQ(Block().font_bbox[3], 100);
  EXPECT_EQ(Block().bbox_check, 2);
  EXPECT_EQ(Stack("F /_BBoxCheck get"), "2");
}

TEST_F(Runs, BitmapFontGlyphsTakeTheirMetrics) {
  ASSERT_EQ(Ps("/F << /FontType 33 /FontMatrix [0.001 0 0 0.001 0 0] /Encoding enc "
               "/GlyphMasks << 65 [ [600 0 0 0 8 8] <FF00FF00FF00FF00> ] "
               "66 [ [700 0 0 0 8 8 0 0 0 0] <FF00FF00FF00FF00> ] >> >> def"),
            "");
  ASSERT_EQ(Activate("F"), "");
  EXPECT_NEAR(Width("A").wx, 0.6, 1e-6);
  EXPECT_NEAR(Width("B").wx, 0.7, 1e-6);
  EXPECT_EQ(Width("C").error, "invalidfont");
}

// ----- device fonts and long texts ------------------------------------------------------------------

TEST_F(Runs, DeviceGlyphPointCountsAreClampedToTheBuffers) {
  Plain("", "F /Device true put");
  ASSERT_EQ(Activate("F"), "");
  ASSERT_EQ(Gs()->font_kind, 101);
  int32_t written = 0;
  answer = [&](int32_t op, void* record) {
    if (op != DV_GLYPH) return 0;
    auto* r = static_cast<DevGlyphRequest*>(record);
    r->advance[0] = 1000;
    r->n_points = -100000;  // more than the buffers hold, in 1/1000 em
    for (int i = 0; i < kDvGlyphPoints; ++i) {
      r->points[i][0] = i;
      r->points[i][1] = 0;
      r->types[i] = i == 0 ? 0 : 1;
    }
    written = kDvGlyphPoints;
    return 0;
  };
  const Measure m = Width("A");
  EXPECT_NEAR(m.wx, 0.71, 1e-6);  // device widths of device fonts
  Pth* path = PathNew();
  PthMoveTo(path, 0, 0);
  EXPECT_EQ(Width("A", false, path).error, "");
  EXPECT_EQ(written, kDvGlyphPoints);
  EXPECT_LE(PthCount(path), kDvGlyphPoints + 2);
  GCO_Discard(gco::Up<Generic>(path));
  answer = [](int32_t op, void*) { return op == DV_GLYPH ? 1 : 0; };
  EXPECT_EQ(Width("B").error, "unregistered");
}

TEST_F(Runs, LongTextsAreMappedWholeInPieces) {
  c->DevCaps.text_info = 1;
  Plain("", "F /Device true put");
  ASSERT_EQ(Activate("F"), "");
  ASSERT_EQ(Block().text_code_mode, 1);
  answer = [](int32_t op, void* record) {
    if (op == DV_GLYPH) static_cast<DevGlyphRequest*>(record)->advance[0] = 100;
    return 0;
  };
  // Unicode units of a byte text.
  const std::string bytes(1500, 'A');
  Measure m = Width(bytes);
  EXPECT_EQ(m.glyphs, 1500);
  EXPECT_EQ(m.codes.back(), static_cast<uint32_t>('A'));
  // 16-bit text.
  std::string wide;
  for (int i = 0; i < 1300; ++i) wide += std::string("\x42\x00", 2);
  m = Width(wide, true);
  EXPECT_EQ(m.glyphs, 1300);
  EXPECT_EQ(m.codes[1299], 0x42u);
  // 16-bit text in a device font without Unicode: the low bytes are the codes.
  c->DevCaps.text_info = 0;
  ASSERT_EQ(Activate("F"), "");
  ASSERT_EQ(Block().text_code_mode, 0);
  std::string units;
  for (int i = 0; i < 700; ++i) units += std::string("\x41\x01", 2);
  m = Width(units, true);
  EXPECT_EQ(m.glyphs, 700);
  EXPECT_EQ(m.codes[699], 0x41u);
  // Codes the device maps, 512 bytes at a time, its count clamped.
  c->DevCaps.device_code_map = 1;
  ASSERT_EQ(Activate("F"), "");
  int32_t maps = 0;
  answer = [&](int32_t op, void* record) {
    if (op == DV_MAPTEXT) {
      auto* r = static_cast<DevMapTextRecord*>(record);
      EXPECT_LE(r->n_bytes, 512);
      for (int32_t i = 0; i < r->n_bytes; ++i) r->codes[i] = 0x1000 + r->text[i];
      r->n_codes = ++maps == 2 ? 100000 : static_cast<uint32_t>(r->n_bytes);
    }
    if (op == DV_GLYPH) static_cast<DevGlyphRequest*>(record)->advance[0] = 100;
    return 0;
  };
  m = Width(std::string(1200, 'B'));
  EXPECT_EQ(maps, 3);
  EXPECT_EQ(m.glyphs, 512 + 512 + 176);
  EXPECT_EQ(m.codes[0], 0x1042u);
}

TEST_F(Runs, CjkFontsMapTheirTextToUnicodeAndWriteVertically) {
  Plain(std::string("/.notdef ") + kGlyph500, "F /FontName /Foo-Identity-H put");
  ASSERT_EQ(Activate("F"), "");
  ASSERT_EQ(Block().text_code_mode, kCharSet_Identity);
  ASSERT_NE(Gs()->font_info[0], nullptr);
  // Two bytes a unit, whole however long.
  std::string text;
  for (int i = 0; i < 1500; ++i) text += std::string("\x30\x42", 2);
  const Measure m = Width(text);
  EXPECT_EQ(m.error, "");
  EXPECT_EQ(m.glyphs, 1500);
  EXPECT_EQ(m.codes[1499], 0x3042u);
  // Vertical writing advances one em down, whatever the glyph's width.
  Plain(std::string("/.notdef ") + kGlyph500, "F /FontName /Foo-Identity-V put");
  ASSERT_EQ(Activate("F"), "");
  ASSERT_EQ(Block().text_code_mode, -kCharSet_Identity);
  const Measure v = Width(std::string("\x30\x42\x30\x44", 4));
  EXPECT_EQ(v.glyphs, 2);
  EXPECT_EQ(v.wx, 0);
  EXPECT_NEAR(v.wy, -2, 1e-6);
}

TEST_F(Runs, CidGlyphsComeFromTheirGlyphDirectory) {
  ASSERT_EQ(Ps(std::string("/F << /FontType 9 /CIDFontType 0 /FontMatrix [0.001 0 0 0.001 0 0] "
                           "/CIDCount 3 /FDBytes 0 /GDBytes 0 /FDArray [ << /FontMatrix [1 0 0 1 0 0] "
                           "/Private << /lenIV -1 >> >> ] /GlyphDirectory << 0 ") +
               kGlyph500 + " 1 " + kGlyph500 + " >> >> def"),
            "");
  ASSERT_EQ(Activate("F"), "");
  ASSERT_EQ(Gs()->font_kind, 9);
  const std::string cids("\x00\x00\x01\x00\x07\x00", 6);  // CIDs 0, 1 and 7 (drawn as 0)
  Measure m = Width(cids, true);
  EXPECT_EQ(m.error, "");
  EXPECT_EQ(m.glyphs, 3);
  EXPECT_NEAR(m.wx, 1.5, 1e-6);
  Pth* path = PathNew();
  PthMoveTo(path, 0, 0);
  EXPECT_EQ(Width(cids, true, path).error, "");
  EXPECT_GT(PthCount(path), 3);
  GCO_Discard(gco::Up<Generic>(path));
  // Glyph data of the wrong type is an invalid font, never a crash.
  for (const char* gd : {"<< 0 5 >>", "7", "[ 1 2 ]"}) {
    ASSERT_EQ(Ps(std::string("F /GlyphDirectory ") + gd + " put"), "");
    EXPECT_EQ(Width(cids, true).error, "invalidfont") << gd;
  }
}

TEST_F(Runs, OutlinePointsGoThroughTheMatrixToTheOrigin) {
  Pth* path = PathNew();
  const int32_t points[][2] = {{0, 0}, {1000, 0}, {1000, 500}, {1500, 500}, {2000, 0}, {0, 0}, {0, 0}};
  const uint8_t types[] = {0, 1, 2, 2, 2, 3, 2};  // the last curve point has no partners: dropped
  const float matrix[6] = {0.01f, 0, 0, 0.02f, 99, 99};  // the translation is not used
  const float origin[2] = {5, 7};
  pstx_outline2path(path, origin, points, types, 7, matrix, 1000);
  ASSERT_EQ(PthCount(path), 6);  // moveto, lineto, one curve (3 records), closepath
  double p[2];
  EXPECT_EQ(PthGetPoint(path, 1, p), static_cast<int32_t>(kPthLineTo));
  EXPECT_NEAR(p[0], 5.01, 1e-6);
  EXPECT_NEAR(p[1], 7, 1e-6);
  PthGetPoint(path, 4, p);
  EXPECT_NEAR(p[0], 5.02, 1e-6);
  // The last point in user space through the inverse CTM.
  ASSERT_EQ(ps_harness::RunText(c, "2 4 scale").error, "");
  float x, y;
  PthMoveTo(path, 10, 20);
  pstx_currentpoint(c, path, 0, &x, &y);
  EXPECT_FLOAT_EQ(x, 5);
  EXPECT_FLOAT_EQ(y, 5);
  PthClear(path);
  EXPECT_EQ(rt_CodeName(ErrorOf([&] { pstx_currentpoint(c, path, 1, &x, &y); })),
            std::string("nocurrentpoint"));
  GCO_Discard(gco::Up<Generic>(path));
}

TEST_F(Runs, CshowCodeReplacesTheText) {
  Plain(std::string("/A ") + kGlyph500 + " /.notdef " + kGlyph500);
  c->font.CshowState = -2;
  c->font.CshowCode = 'B';
  const Measure m = Width("AAAA");
  c->font.CshowState = 0;
  EXPECT_EQ(m.glyphs, 1);
  EXPECT_EQ(m.codes[0], static_cast<uint32_t>('B'));
}

}  // namespace
