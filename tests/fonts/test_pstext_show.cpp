// The show cores and glyph output through the trace device: tables of
// (capability profile, PostScript program, the text calls the device must
// see), with chosen answers for chosen calls (a device that refuses a row,
// takes glyph brackets, draws xshow runs itself ...). The cores are called
// through host operators of the test (t.show, t.kshow, ...), so each case
// reaches exactly one core; fonts are the standard fonts of the system's
// Type 1 files and a TrueType face as a Type 42 font.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "trace_profile.h"
#include "fonts/fnt_ft.h"
#include "fonts/fontmap.h"
#include "fonts/ftoutline.h"
#include "fonts/pstext.h"
#include "fonts/type42.h"
#include "geometry/pth.h"
#include "interp/ostack.h"
#include "interp/pserror.h"
#include "interp/psstr.h"
#include "tests/paint/image_trace.h"

namespace {

// ----- the cores as host operators ---------------------------------------------------------

// The string operand at depth d.
struct Text {
  const uint8_t* bytes;
  int32_t length;
};
Text StringAt(InterpContext* c, int32_t d) {
  PsObject* s;
  psopget1_(c, kMaskString, &s, d);
  return {PSSTR_Ptr(s), s->length};
}

// The numbers of an array operand, in an allocated table of `n` values (the
// last repeated), as the text operators make them: a core that reads past
// n reads past the table.
struct Numbers {
  float* v = nullptr;
  ~Numbers() { rt_free(v); }
};
void NumbersAt(InterpContext* c, int32_t d, int32_t n, int32_t stride, int32_t first,
               Numbers* out) {
  PsObject* a;
  psopget1_(c, kMaskArray, &a, d);
  if (a->length == 0 || n <= 0) PS_THROW(kPse_rangecheck);
  out->v = static_cast<float*>(rt_alloc(static_cast<int64_t>(n) * sizeof(float)));
  for (int32_t i = 0; i < n; ++i) {
    int32_t k = i * stride + first;
    if (k >= a->length) k = a->length - 1;
    out->v[i] = ps_num(a->value.array[k]);
  }
}

// The operands are popped before the core runs: the core must not rely on
// the operand stack to keep its string or procedure alive.
int32_t OpSetFont(InterpContext* c, const PsObject*, int32_t) {
  PsObject f;
  pspopobj(c, &f);
  psftset_(c, &f);
  return 0;
}
int32_t OpShow(InterpContext* c, const PsObject*, int32_t) {
  const Text t = StringAt(c, 0);
  psopdec_(c, 1);
  psshow_(c, 0, 0, t.bytes, t.length, 0, 0, 0, 0);
  return 0;
}
// The string's bytes as big-endian 16-bit codes already selected.
int32_t OpShow16(InterpContext* c, const PsObject*, int32_t) {
  const Text t = StringAt(c, 0);
  psopdec_(c, 1);
  std::vector<uint16_t> units(static_cast<size_t>(t.length / 2));
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<uint16_t>(t.bytes[2 * i] << 8 | t.bytes[2 * i + 1]);
  psshow_(c, 0, 0, units.data(), -static_cast<int32_t>(units.size()), 0, 0, 0, 0);
  return 0;
}
// cx cy char ax ay string
int32_t OpAWidthShow(InterpContext* c, const PsObject*, int32_t) {
  const Text t = StringAt(c, 0);
  const float ay = psopnum(c, 1), ax = psopnum(c, 2);
  const int32_t ch = psopint(c, 3);
  const float cy = psopnum(c, 4), cx = psopnum(c, 5);
  psopdec_(c, 6);
  psshow_(c, 1, static_cast<uint32_t>(ch), t.bytes, t.length, ax, ay, cx, cy);
  return 0;
}
int32_t OpGlyphShow(InterpContext* c, const PsObject*, int32_t) {
  PsObject* n;
  psopget1_(c, kMaskName, &n, 0);
  const std::string name(n->value.name, n->length);
  psopdec_(c, 1);
  psglyphshow_(c, name.c_str());
  return 0;
}
// proc string: kshow, cshow.
template <void (*Core)(InterpContext*, const PsObject*, const void*, int32_t)>
int32_t OpProcShow(InterpContext* c, const PsObject*, int32_t) {
  const Text t = StringAt(c, 0);
  const PsObject proc = *psopat_(c, 1);
  psopdec_(c, 2);
  Core(c, &proc, t.bytes, t.length);
  return 0;
}
// string numbers: x offsets, y offsets or both (interleaved).
template <int Which>
int32_t OpXYShow(InterpContext* c, const PsObject*, int32_t) {
  const Text t = StringAt(c, 1);
  const int32_t n = pstxlen_(c, t.bytes, t.length);
  Numbers xs, ys;
  if (Which == 0 || Which == 2) NumbersAt(c, 0, n, Which == 2 ? 2 : 1, 0, &xs);
  if (Which == 1 || Which == 2) NumbersAt(c, 0, n, Which == 2 ? 2 : 1, Which == 2 ? 1 : 0, &ys);
  psopdec_(c, 2);
  psxyshow_(c, xs.v, ys.v, t.bytes, t.length);
  return 0;
}
// string bool
int32_t OpCharPath(InterpContext* c, const PsObject*, int32_t) {
  const bool stroke = pspopbool(c);
  const Text t = StringAt(c, 0);
  psopdec_(c, 1);
  pscharpath_(c, stroke ? 1 : 0, t.bytes, t.length);
  return 0;
}
int32_t OpStringWidth(InterpContext* c, const PsObject*, int32_t) {
  const Text t = StringAt(c, 0);
  psopdec_(c, 1);
  float wx = 0, wy = 0;
  psstringwidth_(c, nullptr, t.bytes, t.length, &wx, &wy);
  pspushfloat(c, wx);
  pspushfloat(c, wy);
  return 0;
}
int32_t OpTextLength(InterpContext* c, const PsObject*, int32_t) {
  const Text t = StringAt(c, 0);
  psopdec_(c, 1);
  pspushint(c, pstxlen_(c, t.bytes, t.length));
  return 0;
}
// The words of the context the cores must put back: cshow state, bracket
// depth, glyph-fill flag.
int32_t OpWords(InterpContext* c, const PsObject*, int32_t) {
  pspushint(c, c->font.CshowState);
  pspushint(c, c->font.GlyphBracketDepth);
  pspushint(c, static_cast<int32_t>(c->font.GlyphPainting));
  return 0;
}
// bool: a copy of the current path filled as a glyph, with or without the
// extra outline stroke.
int32_t OpFillGlyph(InterpContext* c, const PsObject*, int32_t) {
  const bool noStroke = pspopbool(c);
  GcoRef<Pth> path(GenericClone(c->GState->path));
  pstx_fillglyph(c, path.get(), noStroke ? 1 : 0);
  return 0;
}
// The marks counter.
int32_t OpMarks(InterpContext* c, const PsObject*, int32_t) {
  pspushint(c, c->DeclinedCalls);
  return 0;
}
// int: the glyph resolution as a device could leave it.
int32_t OpGlyphResolution(InterpContext* c, const PsObject*, int32_t) {
  c->DevCaps.glyph_resolution = pspopint(c);
  return 0;
}

struct HostOp {
  const char* name;
  PsHostOpProc proc;
};
const HostOp kOps[] = {
    {"t.setfont", OpSetFont},
    {"t.show", OpShow},
    {"t.show16", OpShow16},
    {"t.awidthshow", OpAWidthShow},
    {"t.glyphshow", OpGlyphShow},
    {"t.kshow", OpProcShow<pskshow_>},
    {"t.cshow", OpProcShow<pscshow_>},
    {"t.xshow", OpXYShow<0>},
    {"t.yshow", OpXYShow<1>},
    {"t.xyshow", OpXYShow<2>},
    {"t.charpath", OpCharPath},
    {"t.stringwidth", OpStringWidth},
    {"t.txlen", OpTextLength},
    {"t.words", OpWords},
    {"t.glyphres", OpGlyphResolution},
    {"t.marks", OpMarks},
    {"t.fillglyph", OpFillGlyph},
};
int32_t Enumerate(int32_t i, char* name, PsHostOpProc* proc, InterpContext*) {
  if (!name) return static_cast<int32_t>(sizeof kOps / sizeof kOps[0]);
  std::snprintf(name, kExtOpNameBufferSize, "%s", kOps[i].name);
  *proc = kOps[i].proc;
  return 0;
}

// ----- the device ----------------------------------------------------------------------------

// Extra answers of the device beyond the trace device's: glyph outlines of
// its own fonts (a square) and a code mapping that takes two bytes for one
// code.
struct Extras {
  bool squareGlyphs = false;
  bool mapPairs = false;
};
Extras& X() {
  static Extras e;
  return e;
}

// A glyph bitmap as the device received it: its place and its pixels'
// coverage (0..1), rows from the corner toward smaller y.
struct Bitmap {
  double x0 = 0, y0 = 0, w = 0, h = 0;  // corner and device size
  int32_t width = 0, rows = 0;
  std::vector<double> coverage;  // rows x width
};
std::vector<Bitmap>& Bitmaps() {
  static std::vector<Bitmap> b;
  return b;
}

// Keeps the bitmaps of DV_GLYPHBITMAP and of one-bit glyph images (their
// rows read in full: 16-bit words).
void KeepBitmap(int32_t op, const void* record, int32_t answer) {
  std::vector<Bitmap>& all = Bitmaps();
  if (op == DV_GLYPHBITMAP && answer == 0) {
    const auto& r = *static_cast<const DevGlyphBitmapRecord*>(record);
    Bitmap b{static_cast<double>(r.corner[0]),
             static_cast<double>(r.corner[1]),
             static_cast<double>(r.size[0]),
             static_cast<double>(r.size[1]),
             static_cast<int32_t>(r.width),
             static_cast<int32_t>(r.rows),
             {}};
    for (uint32_t y = 0; y < r.rows; ++y)
      for (uint32_t x = 0; x < r.width; ++x)
        b.coverage.push_back(r.pixels[y * r.stride + x] / 255.0);
    all.push_back(b);
  } else if (op == DV_IMAGE_BEGIN && answer == 0) {
    const auto& r = *static_cast<const DevImageRecord*>(record);
    all.push_back({static_cast<double>(r.corners[0]),
                   static_cast<double>(r.corners[1]),
                   static_cast<double>(r.corners[2] - r.corners[0]),
                   static_cast<double>(r.corners[1] - r.corners[5]),
                   r.width,
                   r.height,
                   {}});
  } else if (op == DV_IMAGE_ROW && !all.empty()) {
    const auto& r = *static_cast<const DevImageRowRecord*>(record);
    Bitmap& b = all.back();
    const int64_t bytes = (static_cast<int64_t>(r.width) + 15) / 16 * 2;
    uint8_t last = 0;
    for (int64_t i = 0; i < bytes; ++i) last ^= r.row[i];  // the whole padded row is readable
    (void)last;
    for (uint64_t x = 0; x < r.width; ++x) b.coverage.push_back((r.row[x / 8] >> (7 - x % 8)) & 1);
  }
}

int32_t Device(int32_t op, void* record, InterpContext* context) {
  const int32_t answer = image_trace::Device(op, record, context);
  if (record) KeepBitmap(op, record, answer);
  if (op == DV_GLYPH && record && X().squareGlyphs) {
    auto* r = static_cast<DevGlyphRequest*>(record);
    if (r->want_outline) {
      const int32_t sq[5][2] = {{0, 0}, {500, 0}, {500, 500}, {0, 500}, {0, 0}};
      for (int i = 0; i < 5; ++i) {
        r->points[i][0] = sq[i][0];
        r->points[i][1] = sq[i][1];
        r->types[i] = i == 0 ? 0 : i == 4 ? 3 : 1;
      }
      r->n_points = 5;  // in the font's own units
    }
  }
  if (op == DV_MAPTEXT && record && X().mapPairs) {
    auto* r = static_cast<DevMapTextRecord*>(record);
    r->n_codes = static_cast<uint32_t>((r->n_bytes + 1) / 2);
    for (uint32_t i = 0; i < r->n_codes; ++i) r->codes[i] = 'A';
    return 0;
  }
  return answer;
}

// ----- fonts ---------------------------------------------------------------------------------

const std::string kUrw = "/usr/share/fonts/type1/urw-base35/";
const std::string kTtf = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A Type 1 font file as a program that defines its font without eexec:
// the clear part, then the encrypted part decrypted, up to the point where
// it closes its file (the program goes on after it).
std::string Decrypted(const std::string& path) {
  std::string file;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) file.append(buffer, n);
    std::fclose(f);
  }
  const size_t at = file.find("currentfile eexec");
  if (at == std::string::npos) return "(no font file) =\n";
  size_t i = at + 17;
  while (i < file.size() && std::isspace(static_cast<unsigned char>(file[i]))) ++i;
  std::string plain;
  uint16_t r = 55665;
  for (; i < file.size(); ++i) {
    const auto c = static_cast<uint8_t>(file[i]);
    plain += static_cast<char>(c ^ (r >> 8));
    r = static_cast<uint16_t>((c + r) * 52845u + 22719u);
  }
  plain = plain.substr(4);
  return file.substr(0, at) + "\n" + plain.substr(0, plain.find("currentfile closefile")) +
         " cleartomark\n";
}

// Defines /Times (Times-Roman at size 1, as the font file defines it) and
// /F10 (at size 10); definefont only hands the dictionary back.
std::string TimesFonts() {
  static const std::string font = Decrypted(kUrw + "NimbusRoman-Regular.t1");
  return "/definefont { exch pop dup /Times exch def } def\n" + font +
         "/Sized { Times dup length dict copy dup /FontMatrix 4 -1 roll put } def\n"
         "/F10 [0.01 0 0 0.01 0 0] Sized def\n";
}

// /T42: a TrueType face as a Type 42 font at size 10 with A, B and space.
std::string Type42Font() {
  return "/ttf (" + kTtf +
         ") (r) file def\n"
         "/sfnts [ { ttf 65534 string readstring /more exch def dup length 0 eq { pop exit } if "
         "more not { exit } if } loop ] def\n"
         "/T42 10 dict dup begin /FontType 42 def /FontMatrix [10 0 0 10 0 0] def "
         "/Encoding StandardEncoding def /PaintType 0 def /FontBBox [-1 -1 2 2] def "
         "/sfnts sfnts def /CharStrings 4 dict dup begin /.notdef 0 def /A 36 def /B 37 def "
         "/space 3 def end def end def\n";
}

// ----- the fixture ---------------------------------------------------------------------------

// The calls of glyph output.
bool TextCall(const std::string& line) {
  for (const char* p : {"DV_TEXT", "DV_CHAR_", "DV_GLYPHBITMAP", "DV_IMAGE_", "DV_POLYGON",
                        "DV_POLYLINE", "DV_XYSHOW_", "DV_MAPTEXT", "DV_PATTERN_FILL"})
    if (line.rfind(p, 0) == 0) return true;
  return false;
}
// The operation name of a trace line.
std::string OpName(const std::string& line) { return line.substr(0, line.find(' ')); }

using Answers = std::map<int32_t, std::vector<int32_t>>;

class ShowTest : public ApiJobTest {
 public:
  // The text calls of a job on the profile (a named profile or the text of
  // a capabilities file); the job's standard output in out_.
  std::vector<std::string> Trace(const std::string& profile, const std::string& program,
                                 const Answers& answers = {}, Extras extras = {},
                                 bool prelude = true) {
    const DvTraceProfile p = testing_support::TraceProfile(profile);
    image_trace::State& s = image_trace::S();
    s = image_trace::State{};
    s.answers = answers;
    // The device takes the fonts it is asked to draw or to know.
    s.answers.insert({DV_FONT, {0}});
    s.answers.insert({DV_FONT_OWN, {0}});
    X() = extras;
    Bitmaps().clear();
    // The font files lie outside the job's directory.
    ini_SetString("ResourceDir", "/usr/share/fonts");
    dv_trace_start(&p, image_trace::Collect, nullptr);
    last_ =
        RunText("%!PS\n" + (prelude ? TimesFonts() : "") + program + "\n", [](InterpContext* c) {
          c->host.DeviceProc = Device;
          c->host.ExtOpEnumerator = Enumerate;
        });
    dv_trace_stop();
    std::vector<std::string> out;
    for (const std::string& l : s.lines)
      if (TextCall(l)) out.push_back(l);
    return out;
  }
  // Only the operation names.
  std::vector<std::string> Ops(const std::string& profile, const std::string& program,
                               const Answers& answers = {}, Extras extras = {}) {
    std::vector<std::string> ops;
    for (const std::string& l : Trace(profile, program, answers, extras)) ops.push_back(OpName(l));
    return ops;
  }
  job_test::Job last_;

 protected:
  // The rasteriser's library, the outline classes and the Type 42 class
  // keep process-wide state once bound: those a job of the test bound
  // first are released before the live blocks are counted.
  void SetUp() override {
    ApiJobTest::SetUp();
    for (size_t i = 0; i < kClasses; ++i)
      boundBefore_[i] = (Classes()[i]->fgClassFlags & kClassBound) != 0;
  }
  void TearDown() override {
    for (size_t i = 0; i < kClasses; ++i)
      if (!boundBefore_[i]) UnbindClass(Classes()[i]);
    ApiJobTest::TearDown();
  }

 private:
  static constexpr size_t kClasses = 5;
  static GcoClass* const* Classes() {
    static GcoClass* const classes[kClasses] = {gFtOutline, gFtGrayMap, gType42, gFntFiles, gFntFT};
    return classes;
  }
  bool boundBefore_[kClasses] = {};
};

std::vector<std::string> Repeat(const std::vector<std::string>& part, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Capability profiles.
// Outlines only: polygons, no bitmaps, no optional calls.
constexpr char kPolygons[] = "polygons";
// 8-bit glyph bitmaps (the native profile).
constexpr char kGray[] = "native";
// One-bit glyph images only.
constexpr char kMono[] = "profile native\nimage_flags 2\nimage_formats 1\n";
// Device text runs for device fonts, whole runs or character by character.
constexpr char kRuns[] = "profile polygons\nfont_flags 1\ntext_flags 1\ntext_runs 1\n";
constexpr char kChars[] = "profile polygons\nfont_flags 1\ntext_flags 1\ntext_runs 0\n";
constexpr char kMapped[] =
    "profile polygons\nfont_flags 1\ntext_flags 1\ntext_runs 1\ndevice_code_map 1\n";
// Device text with Unicode values.
constexpr char kUnicode[] =
    "profile polygons\nfont_flags 1\ntext_flags 3\ntext_runs 1\ntext_info 1\n";
constexpr char kBrackets[] = "profile polygons\nglyph_brackets 1\n";
constexpr char kTextInfo[] = "profile polygons\ntext_flags 2\n";
constexpr char kXYShow[] = "profile polygons\nxyshow 1\n";

// A device font: the font dictionary marked as drawn by the device.
constexpr char kDeviceFont[] = "/Dev F10 dup length 1 add dict copy dup /Device true put def\n";

struct Case {
  const char* what;
  std::string profile;
  std::string program;
  std::vector<std::string> ops;  // the operation names of the text calls, in order
  Answers answers = {};
  Extras extras = {};
};

void Check(ShowTest* t, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::vector<std::string> lines = t->Ops(c.profile, c.program, c.answers, c.extras);
    EXPECT_EQ(lines, c.ops) << c.what << " (" << lines.size() << " calls)\n"
                            << t->last_.out << t->last_.err;
  }
}

}  // namespace

TEST_F(ShowTest, GlyphsGoAsOutlinesBitmapsOrImages) {
  const std::string show = "F10 t.setfont 100 100 moveto (AB) t.show";
  const std::vector<std::string> image = {"DV_IMAGE_BEGIN", "DV_IMAGE_ROW"};
  Check(this,
        {
            {"outlines filled", kPolygons, show, {"DV_POLYGON", "DV_POLYGON"}},
            {"8-bit bitmaps", kGray, show, {"DV_GLYPHBITMAP", "DV_GLYPHBITMAP"}},
            {"a space draws nothing", kGray, "F10 t.setfont 100 100 moveto ( ) t.show", {}},
            {"nothing under the null device", kGray, "nulldevice " + show, {}},
            {"a clip the device leaves to us: outlines, no bitmaps",
             "profile native\ndraw_clip_level 0\n",
             "0 0 300 300 rectclip " + show,
             {"DV_POLYGON", "DV_POLYGON"}},
            {"no brackets under the null device", kBrackets, "nulldevice " + show, {}},
            {"charpath draws nothing",
             kGray,
             "F10 t.setfont 100 100 moveto (AB) false t.charpath",
             {}},
            {"a refused bitmap is filled",
             kGray,
             show,
             {"DV_GLYPHBITMAP", "DV_POLYGON", "DV_GLYPHBITMAP"},
             {{DV_GLYPHBITMAP, {1, 0}}}},
            {"a refused image is filled",
             kMono,
             show,
             {"DV_IMAGE_BEGIN", "DV_POLYGON", "DV_IMAGE_BEGIN", "DV_POLYGON"},
             {{DV_IMAGE_BEGIN, {1}}}},
            {"a glyph in a pattern colour is filled, never a bitmap",
             kGray,
             "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
             "/PaintProc { pop 0 0 5 5 rectfill } >> matrix makepattern setpattern " +
                 show,
             {"DV_PATTERN_FILL", "DV_PATTERN_FILL"}},
            {"Type 42 glyphs as the face's bitmaps",
             kGray,
             Type42Font() + "T42 t.setfont 100 100 moveto (AB) t.show",
             {"DV_GLYPHBITMAP", "DV_GLYPHBITMAP"}},
            {"Type 42 with a refused bitmap: the outline",
             "profile polygons\nimage_flags 64\n",
             Type42Font() + "T42 t.setfont 100 100 moveto (A) t.show",
             {"DV_GLYPHBITMAP", "DV_GLYPHBITMAP", "DV_POLYGON"},
             {{DV_GLYPHBITMAP, {1}}}},
        });
  // One-bit images: begun, every row, ended.
  const std::vector<std::string> ops = Ops(kMono, show);
  ASSERT_GE(ops.size(), 6u) << last_.err;
  EXPECT_EQ(ops.front(), "DV_IMAGE_BEGIN");
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "DV_IMAGE_BEGIN"), 2);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "DV_IMAGE_END"), 2);
  EXPECT_EQ(ops.back(), "DV_IMAGE_END");
}

// The centre and area of the coverage of the job's only bitmap.
struct Coverage {
  double cx = 0, cy = 0, area = 0;
};
Coverage Measure(const Bitmap& b) {
  double sum = 0, cx = 0, cy = 0;
  const double pw = b.w / b.width, ph = b.h / b.rows;
  for (int32_t r = 0; r < b.rows; ++r)
    for (int32_t c = 0; c < b.width; ++c) {
      const double v = b.coverage[static_cast<size_t>(r) * b.width + c];
      sum += v;
      cx += v * (b.x0 + (c + 0.5) * pw);
      cy += v * (b.y0 - (r + 0.5) * ph);
    }
  return sum > 0 ? Coverage{cx / sum, cy / sum, sum * pw * ph} : Coverage{};
}

TEST_F(ShowTest, BitmapsLieWhereTheGlyphIs) {
  // The device's square glyph (5 x 5 units at size 10) shown at 100 100:
  // the coverage of the bitmap has the square's area and centre, for 8-bit
  // and one-bit bitmaps and either direction of the device's y axis.
  // Bitmaps at the device's resolution, at a higher and at a lower one.
  for (const char* depth : {"image_flags 64\n", "image_flags 2\nimage_formats 1\n"})
    for (const char* height : {"device_height 0\n", "device_height 4400\n"})
      for (const char* resolution : {"400", "800", "150"}) {
        const std::string profile = std::string("profile native\nfont_flags 1\n") + depth + height +
                                    "# glyph resolution " + resolution + "\n";
        Trace(profile,
              std::string(kDeviceFont) + resolution +
                  " t.glyphres Dev t.setfont 100 100 moveto (A) t.show 102.5 102.5 transform exch "
                  "== == 5 5 dtransform abs exch abs mul ==",
              {}, {true, false});
        ASSERT_EQ(Bitmaps().size(), 1u)
            << profile << last_.err << ::testing::PrintToString(image_trace::S().lines);
        const Bitmap& b = Bitmaps()[0];
        ASSERT_EQ(b.coverage.size(), static_cast<size_t>(b.width) * b.rows) << profile;
        double ex = 0, ey = 0, area = 0;
        ASSERT_EQ(std::sscanf(last_.out.c_str(), "%lf %lf %lf", &ex, &ey, &area), 3) << last_.out;
        const Coverage got = Measure(b);
        ASSERT_GT(got.area, 0) << profile;
        // Within half a device unit, or half a pixel of a coarser bitmap.
        const double near = 0.5 * std::max(1.0, std::max(b.w / b.width, b.h / b.rows));
        EXPECT_NEAR(got.cx, ex, near) << profile;
        EXPECT_NEAR(got.cy, ey, near) << profile;
        EXPECT_NEAR(got.area, area, area * 0.1) << profile;
      }
}

TEST_F(ShowTest, FaceBitmapsLieWhereTheOutlineIs) {
  // A Type 42 glyph as the face's own bitmap and, with a glyph resolution
  // above the device's (no whole step), as its outline rasterised here.
  for (const char* height : {"device_height 0\n", "device_height 4400\n"}) {
    Coverage got[2];
    for (int k = 0; k < 2; ++k) {
      Trace(std::string("profile native\n") + height,
            Type42Font() + (k ? "800" : "400") +
                " t.glyphres T42 t.setfont 100 100 moveto (A) t.show");
      ASSERT_EQ(Bitmaps().size(), 1u) << height << last_.err;
      got[k] = Measure(Bitmaps()[0]);
    }
    EXPECT_NEAR(got[0].cx, got[1].cx, 1.0) << height;
    EXPECT_NEAR(got[0].cy, got[1].cy, 1.0) << height;
    EXPECT_NEAR(got[0].area, got[1].area, got[1].area * 0.1) << height;
  }
}

TEST_F(ShowTest, ARefusedImageRowStillEndsTheImage) {
  // The second row is refused: no more rows, the image ends, the glyph is
  // filled as an outline.
  const std::vector<std::string> ops =
      Ops(kMono, "F10 t.setfont 100 100 moveto (A) t.show", {{DV_IMAGE_ROW, {0, 1, 0}}});
  EXPECT_EQ(ops, (std::vector<std::string>{"DV_IMAGE_BEGIN", "DV_IMAGE_ROW", "DV_IMAGE_ROW",
                                           "DV_IMAGE_END", "DV_POLYGON"}))
      << last_.err;
  // A face's bitmap refused half-way: its image ends, and the outline goes
  // as an image of its own.
  const std::vector<std::string> t42 = Ops(
      kMono, Type42Font() + "T42 t.setfont 100 100 moveto (A) t.show", {{DV_IMAGE_ROW, {0, 1, 0}}});
  ASSERT_GE(t42.size(), 4u) << last_.err;
  EXPECT_EQ(
      std::vector<std::string>(t42.begin(), t42.begin() + 4),
      (std::vector<std::string>{"DV_IMAGE_BEGIN", "DV_IMAGE_ROW", "DV_IMAGE_ROW", "DV_IMAGE_END"}));
  EXPECT_EQ(std::count(t42.begin(), t42.end(), "DV_IMAGE_BEGIN"), 2);
  EXPECT_EQ(std::count(t42.begin(), t42.end(), "DV_IMAGE_END"), 2);
  EXPECT_EQ(t42.back(), "DV_IMAGE_END");
}

TEST_F(ShowTest, GlyphResolutionWithoutWholeStepUsesTheOutline) {
  // 0, or above the device's resolution: no bitmap of the face at a step
  // of 0 (which would divide by zero); the outline goes its own way.
  for (const char* res : {"0", "800", "-5"}) {
    const std::vector<std::string> ops =
        Ops(kGray, Type42Font() + res + " t.glyphres T42 t.setfont 100 100 moveto (A) t.show");
    EXPECT_EQ(last_.result, 0) << res << last_.err;
    EXPECT_FALSE(ops.empty()) << res;
  }
}

TEST_F(ShowTest, AHugeFontBBoxDoesNotMakeAHugeBitmap) {
  const std::vector<std::string> lines =
      Trace(kGray,
            "/Big F10 dup length dict copy dup /FontBBox [-1e9 -1e9 1e9 1e9] put def "
            "Big t.setfont 100 100 moveto (A) t.show");
  ASSERT_EQ(lines.size(), 1u) << last_.err;
  ASSERT_EQ(OpName(lines[0]), "DV_GLYPHBITMAP");
  unsigned w = 0, h = 0;
  ASSERT_EQ(std::sscanf(lines[0].c_str(), "DV_GLYPHBITMAP size=%ux%u", &w, &h), 2) << lines[0];
  EXPECT_LT(w, 200u);
  EXPECT_LT(h, 200u);
}

TEST_F(ShowTest, DeviceTextRunsWholeOrPerCharacter) {
  const std::string show = std::string(kDeviceFont) + "Dev t.setfont 100 100 moveto (ABC) t.show";
  Check(
      this,
      {
          {"one run", kRuns, show, {"DV_TEXT"}},
          {"no run under the null device", kRuns, "nulldevice " + show, {}},
          {"a spaced run whole",
           kRuns,
           std::string(kDeviceFont) + "Dev t.setfont 100 100 moveto 0 0 32 1 0 (ABC) t.awidthshow",
           {"DV_TEXT"}},
          {"a spaced run split when the device asks",
           std::string(kRuns) + "split_spaced_runs 1\n",
           std::string(kDeviceFont) + "Dev t.setfont 100 100 moveto 0 0 32 1 0 (ABC) t.awidthshow",
           {"DV_TEXT", "DV_TEXT", "DV_TEXT"}},
          {"per character", kChars, show, {"DV_TEXT", "DV_TEXT", "DV_TEXT"}},
          {"a refused run is drawn as glyphs",
           kRuns,
           show,
           {"DV_TEXT", "DV_POLYGON", "DV_POLYGON", "DV_POLYGON"},
           {{DV_TEXT, {1}}},
           {true, false}},
          {"exactly the refused character is drawn",
           kChars,
           show,
           {"DV_TEXT", "DV_TEXT", "DV_POLYGON", "DV_TEXT"},
           {{DV_TEXT, {0, 1, 0}}},
           {true, false}},
          {"without the capability: glyphs",
           "profile polygons\nfont_flags 1\n",
           show,
           {"DV_POLYGON", "DV_POLYGON", "DV_POLYGON"},
           {},
           {true, false}},
          {"an ordinary font never goes as device text",
           kRuns,
           "F10 t.setfont 100 100 moveto (AB) t.show",
           {"DV_POLYGON", "DV_POLYGON"}},
      });
  const std::vector<std::string> lines = Trace(kRuns, show);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("DV_TEXT chars=3 text=\"ABC\" at=555,555 ", 0), 0u) << lines[0];
  // Extra spacing: the run ends after the last glyph's advance, before its
  // spacing; the current point after both. (The device's glyphs are 4.26
  // wide at size 10 for a device font.)
  const std::vector<std::string> spaced = Trace(
      kRuns, std::string(kDeviceFont) +
                 "Dev t.setfont 100 100 moveto 0 0 32 1 0 (AB) t.awidthshow currentpoint pop ==");
  ASSERT_EQ(spaced.size(), 1u) << last_.err;
  EXPECT_EQ(spaced[0].rfind("DV_TEXT chars=2 text=\"AB\" at=555,555 end=608,555 ", 0), 0u)
      << spaced[0];
  EXPECT_EQ(last_.out, "110.52\n");
}

TEST_F(ShowTest, LongStringsShowWhole) {
  const std::string a600 = "600 string dup 0 1 599 { 65 put dup } for pop";
  Check(this,
        {
            {"600 glyphs filled", kPolygons, "Times t.setfont 10 10 moveto " + a600 + " t.show",
             Repeat({"DV_POLYGON"}, 600)},
            {"600 characters of device text in one run",
             kRuns,
             std::string(kDeviceFont) + "Dev t.setfont 10 10 moveto " + a600 + " t.show",
             {"DV_TEXT"}},
            {"mapped by the device: pieces of 512 bytes",
             kMapped,
             std::string(kDeviceFont) + "Dev t.setfont 10 10 moveto " + a600 + " t.show",
             {"DV_MAPTEXT", "DV_TEXT", "DV_MAPTEXT", "DV_TEXT"}},
            {"Unicode device text: pieces of 512 characters",
             kUnicode,
             std::string(kDeviceFont) + "Dev t.setfont 10 10 moveto " + a600 + " t.show",
             {"DV_TEXT", "DV_TEXT"}},
            {"600 16-bit codes", kPolygons,
             "Times t.setfont 10 10 moveto 1200 string dup 0 2 1199 { 1 add 65 put dup } for pop "
             "t.show16",
             Repeat({"DV_POLYGON"}, 600)},
        });
  // Pairs and offsets across the pieces of a mapped text.
  Trace(kMapped, std::string(kDeviceFont) +
                     "Dev t.setfont 10 10 moveto /n 0 def "
                     "{ pop pop /n n 1 add def } " +
                     a600 + " t.kshow n == " + a600 +
                     " dup t.txlen == [1] t.xshow currentpoint pop round cvi ==");
  // (The device's glyphs are 600 units wide, 4.26 at size 10 for a device
  // font: 10 + 600 x 4.26 + 600 x 1.)
  EXPECT_EQ(last_.out, "599\n600\n3166\n") << last_.err;
  Trace(kPolygons, "F10 t.setfont 0 0 moveto " + a600 +
                       " dup t.show currentpoint exch round cvi == "
                       "round cvi == t.stringwidth exch round cvi == round cvi ==");
  EXPECT_EQ(last_.out, "4332\n0\n4332\n0\n") << last_.err;
}

TEST_F(ShowTest, GlyphBracketsNestOnce) {
  const std::string show = "F10 t.setfont 100 100 moveto (A) t.show";
  // A Type 3 glyph that shows text in another font: only the outer glyph
  // is bracketed.
  const std::string type3 =
      "/T3 8 dict dup begin /FontType 3 def /FontMatrix [1 0 0 1 0 0] def "
      "/FontBBox [0 0 10 10] def /Encoding StandardEncoding def "
      "/BuildChar { pop pop F10 t.setfont 0 0 moveto (AB) t.show } def end def "
      "T3 t.setfont 100 100 moveto (A) t.show";
  Check(this, {
                  {"refused: drawn between the brackets",
                   kBrackets,
                   show,
                   {"DV_CHAR_BEGIN", "DV_POLYGON", "DV_CHAR_END"}},
                  {"taken: the device draws",
                   kBrackets,
                   show,
                   {"DV_CHAR_BEGIN", "DV_CHAR_END"},
                   {{DV_CHAR_BEGIN, {0}}}},
                  {"taken and given back at the end: drawn once",
                   kBrackets,
                   show,
                   {"DV_CHAR_BEGIN", "DV_CHAR_END", "DV_POLYGON"},
                   {{DV_CHAR_BEGIN, {0}}, {DV_CHAR_END, {1}}}},
                  {"nested glyphs inside one bracket",
                   kBrackets,
                   type3,
                   {"DV_CHAR_BEGIN", "DV_POLYGON", "DV_POLYGON", "DV_CHAR_END"}},
                  {"a glyph only measured shows nothing",
                   kBrackets,
                   type3 + " T3 t.setfont (A) t.stringwidth pop pop",
                   {"DV_CHAR_BEGIN", "DV_POLYGON", "DV_POLYGON", "DV_CHAR_END"}},
              });
}

TEST_F(ShowTest, GlyphOutlinesFillAndStrokeOnce) {
  const std::string square = "newpath 10 10 moveto 20 10 lineto 20 20 lineto closepath ";
  Check(this,
        {
            {"filled only", kPolygons, square + "true t.fillglyph", {"DV_POLYGON"}},
            {"filled and stroked once",
             kPolygons,
             square + "false t.fillglyph",
             {"DV_POLYGON", "DV_POLYLINE"}},
            {"an empty path draws nothing", kPolygons, "newpath 0 0 moveto false t.fillglyph", {}},
        });
  const std::vector<std::string> lines = Trace(kPolygons, square + "false t.fillglyph");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("DV_POLYLINE width=1 widthf=1 ", 0), 0u) << lines[1];
}

TEST_F(ShowTest, AcceptedCallsAreCounted) {
  struct Marks {
    const char* what;
    const char* profile;
    std::string program;
    Answers answers;
    const char* out;
  };
  const std::string dev = std::string(kDeviceFont) + "Dev t.setfont ";
  const std::vector<Marks> cases = {
      {"two glyph bitmaps", kGray, "F10 t.setfont (AB) t.show", {}, "2\n"},
      {"refused bitmaps: two fills",
       kGray,
       "F10 t.setfont (AB) t.show",
       {{DV_GLYPHBITMAP, {1}}},
       "2\n"},
      {"one device text run", kRuns, dev + "(ABC) t.show", {}, "1\n"},
      {"a refused run: three fills", kRuns, dev + "(ABC) t.show", {{DV_TEXT, {1}}}, "3\n"},
      {"brackets the device took",
       kBrackets,
       "F10 t.setfont (AB) t.show",
       {{DV_CHAR_BEGIN, {0}}},
       "2\n"},
  };
  for (const Marks& m : cases) {
    Trace(m.profile, "100 100 moveto t.marks " + m.program + " t.marks exch sub ==", m.answers,
          {true, false});
    EXPECT_EQ(last_.out, m.out) << m.what << last_.err;
  }
}

TEST_F(ShowTest, TextInformationFollowsAGlyphRun) {
  const std::vector<std::string> lines =
      Trace(kTextInfo, "F10 t.setfont 100 100 moveto (AB) t.show");
  ASSERT_EQ(lines.size(), 3u) << last_.err;
  EXPECT_EQ(lines[2].rfind("DV_TEXTINFO count=2 box=555,555,", 0), 0u) << lines[2];
  // A font whose codes have Unicode values: the text goes as Unicode.
  const std::vector<std::string> unicode = Trace(
      "profile polygons\nfont_flags 1\ntext_flags 2\ntext_info 1\n",
      std::string(kDeviceFont) + "Dev t.setfont 100 100 moveto (AB) t.show", {}, {true, false});
  ASSERT_EQ(unicode.size(), 3u) << last_.err;
  EXPECT_EQ(unicode[2].rfind("DV_TEXTINFO count=2 box=555,555,", 0), 0u) << unicode[2];
  EXPECT_NE(unicode[2].find(" charset=1"), std::string::npos) << unicode[2];
}

TEST_F(ShowTest, DisplacementShows) {
  const std::string xshow = "F10 t.setfont 100 100 moveto (AB) [10 20] t.xshow ";
  Check(this, {
                  {"the device declines: glyphs between the calls",
                   kXYShow,
                   xshow,
                   {"DV_XYSHOW_BEGIN", "DV_POLYGON", "DV_POLYGON", "DV_XYSHOW_END"}},
                  {"the device draws the run",
                   kXYShow,
                   xshow,
                   {"DV_XYSHOW_BEGIN", "DV_XYSHOW_END"},
                   {{DV_XYSHOW_BEGIN, {0}}}},
                  {"x and y offsets never go to the device",
                   kXYShow,
                   "F10 t.setfont 100 100 moveto (AB) [10 0 20 0] t.xyshow",
                   {"DV_POLYGON", "DV_POLYGON"}},
              });
  struct Point {
    const char* what;
    std::string program;
    const char* answers;  // DV_XYSHOW_BEGIN answer
    std::string out;
  };
  const std::vector<Point> points = {
      {"xyshow (10 0 20 0)", "(AB) [10 0 20 0] t.xyshow", "1", "130.0\n100.0\n"},
      {"yshow", "(AB) [5 7] t.yshow", "1", "100.0\n112.0\n"},
      {"xshow drawn by the device", "(AB) [10 20] t.xshow", "0", "130.0\n100.0\n"},
      {"a short array repeats its last value", "(ABC) [4] t.xshow", "1", "112.0\n100.0\n"},
  };
  for (const Point& p : points) {
    Trace(kXYShow, "F10 t.setfont 100 100 moveto " + p.program + " currentpoint exch == ==",
          {{DV_XYSHOW_BEGIN, {p.answers[0] - '0'}}});
    EXPECT_EQ(last_.out, p.out) << p.what << last_.err;
  }
}

TEST_F(ShowTest, OffsetsAreReadPerCharacterTheStringYields) {
  // The device maps two bytes to one code: six bytes yield three
  // characters, and the offset table has three values.
  // With the device's xshow route on, the table has one entry a character.
  Extras pairs{false, true};
  for (const char* xyshow : {"xyshow 0\n", "xyshow 1\n"}) {
    const std::vector<std::string> lines =
        Trace(std::string(kMapped) + xyshow,
              std::string(kDeviceFont) +
                  "Dev t.setfont 100 100 moveto (ABCDEF) t.txlen == (ABCDEF) [1 2 3] t.xshow "
                  "currentpoint exch == ==",
              {}, pairs);
    EXPECT_EQ(last_.out, "3\n106.0\n100.0\n") << xyshow << last_.err;
    if (xyshow[7] == '1') {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(std::count(lines.begin(), lines.end(), "DV_XYSHOW_BEGIN count=3"), 1)
          << ::testing::PrintToString(lines);
    }
  }
}

TEST_F(ShowTest, KShowAndCShow) {
  Trace(kPolygons,
        "F10 t.setfont 100 100 moveto { 2 array astore == } (ABC) t.kshow currentpoint exch == ==");
  EXPECT_EQ(last_.out, "[65 66]\n[66 67]\n120.56\n100.0\n") << last_.err;
  // cshow draws nothing and moves nothing.
  const std::vector<std::string> ops =
      Ops(kPolygons,
          "F10 t.setfont 100 100 moveto { 3 array astore == } (AB) t.cshow "
          "currentpoint exch == ==");
  EXPECT_TRUE(ops.empty());
  EXPECT_EQ(last_.out, "[65 7.22 0.0]\n[66 6.67 0.0]\n100.0\n100.0\n") << last_.err;
  // In a font whose codes are Unicode values, a show inside the procedure
  // draws the character cshow stands at.
  const std::vector<std::string> inner =
      Trace(kUnicode, std::string(kDeviceFont) +
                          "Dev t.setfont 100 100 moveto { pop pop pop (XYZ) t.show } (AB) t.cshow");
  ASSERT_EQ(inner.size(), 2u) << last_.err;
  EXPECT_EQ(inner[0].rfind("DV_TEXT chars=1 text=\"A", 0), 0u) << inner[0];
  EXPECT_EQ(inner[1].rfind("DV_TEXT chars=1 text=\"B", 0), 0u) << inner[1];
  // cshow needs no current point (as the peer has it).
  Trace(kPolygons, "F10 t.setfont newpath { 3 array astore == } (A) t.cshow");
  EXPECT_EQ(last_.out, "[65 7.22 0.0]\n") << last_.err;
  // A one-character kshow never runs its procedure.
  Trace(kPolygons, "F10 t.setfont 0 0 moveto { (no) = } (A) t.kshow (done) =");
  EXPECT_EQ(last_.out, "done\n");
}

TEST_F(ShowTest, MetricsAndPaths) {
  struct Metric {
    const char* what;
    std::string program;
    std::string out;
  };
  const std::vector<Metric> cases = {
      {"stringwidth of A at size 1",
       "Times t.setfont (A) t.stringwidth exch == ==", "0.722\n0.0\n"},
      {"stringwidth needs no current point",
       "newpath F10 t.setfont (AB) t.stringwidth pop ==", "13.89\n"},
      {"the characters of a string", "F10 t.setfont (hello) t.txlen ==", "5\n"},
      {"awidthshow spacing",
       "F10 t.setfont 0 0 moveto 3 0 66 1 0 (ABB) t.awidthshow "
       "currentpoint exch == ==",
       "29.56\n0.0\n"},
      {"glyphshow advances by the glyph",
       "F10 t.setfont 0 0 moveto /A t.glyphshow currentpoint pop ==", "7.22\n"},
      {"charpath adds the outline",
       "F10 t.setfont newpath 0 0 moveto (A) false t.charpath "
       "pathbbox 4 { cvi 4 1 roll } repeat 4 array astore ==",
       "[0 0 7 6]\n"},
      {"show needs a current point", "F10 t.setfont newpath { (A) t.show } stopped ==", "true\n"},
  };
  for (const Metric& m : cases) {
    Trace(kPolygons, m.program);
    EXPECT_EQ(last_.out, m.out) << m.what << last_.err;
  }
}

TEST_F(ShowTest, ErrorsLeaveTheContextAsItWas) {
  // A Type 1 glyph procedure that fails half-way through a run.
  const std::string failing =
      "/Bad F10 dup length dict copy dup /CharStrings 2 copy get dup length 1 add dict copy "
      "dup /B { nosuchthing } put put def ";
  struct Step {
    const char* what;
    const char* profile;
    std::string program;
    std::string out;
    Answers answers = {};
  };
  const std::string words = "t.words 3 array astore ==";
  const std::vector<Step> cases = {
      {"a fill the device refuses inside a bracket",
       kBrackets,
       "F10 t.setfont 0 0 moveto { (AB) t.show } stopped == " + words,
       "true\n[0 0 0]\n",
       {{DV_POLYGON, {1}}}},
      {"brackets after a failing show", kBrackets,
       failing + "Bad t.setfont 0 0 moveto { (AB) t.show } stopped == t.words 3 array astore ==",
       "true\n[0 0 0]\n"},
      {"cshow state after a failing procedure", kPolygons,
       "F10 t.setfont 0 0 moveto { { nosuchthing } (AB) t.cshow } stopped == "
       "t.words 3 array astore ==",
       "true\n[0 0 0]\n"},
      {"charpath leaves the path as it was", kPolygons,
       failing + "Bad t.setfont newpath 5 5 moveto { (AB) false t.charpath } stopped == "
                 "0 { pop pop 1 add } { pop pop 1 add } { 6 { pop } repeat 1 add } { 1 add } "
                 "pathforall == currentpoint exch == ==",
       "true\n1\n5.0\n5.0\n"},
      {"show leaves the current point where it was", kPolygons,
       failing + "Bad t.setfont 5 5 moveto { (AB) t.show } stopped == currentpoint exch == ==",
       "true\n5.0\n5.0\n"},
  };
  for (const Step& s : cases) {
    Trace(s.profile, s.program, s.answers);
    EXPECT_EQ(last_.out, s.out) << s.what << last_.err;
  }
}

TEST_F(ShowTest, TheShownStringMayGoWhileTheRunUsesIt) {
  // The procedure restores the save level the string was made in (the
  // operator has already popped it).
  Trace(kPolygons,
        "F10 t.setfont 0 0 moveto /p { pop pop sv restore } def /sv save def "
        "/p load (AB) t.kshow (done) =");
  EXPECT_EQ(last_.out, "done\n") << last_.err;
}

TEST_F(ShowTest, TheTextOperatorsReachTheCores) {
  // The standard fonts through the font map, with the operators themselves.
  struct Op {
    const char* what;
    const char* program;
    const char* out;
  };
  const std::vector<Op> cases = {
      {"stringwidth of Times-Roman A at size 1",
       "/Times-Roman findfont 1 scalefont setfont (A) stringwidth exch == ==", "0.722\n0.0\n"},
      {"show moves by the advances",
       "/Times-Roman findfont 10 scalefont setfont 100 100 moveto "
       "(AB) show currentpoint exch == ==",
       "113.89\n100.0\n"},
      {"kshow pairs",
       "/Times-Roman findfont 10 scalefont setfont 0 0 moveto "
       "{ 2 array astore == } (ABC) kshow",
       "[65 66]\n[66 67]\n"},
      {"cshow codes and widths",
       "/Times-Roman findfont 10 scalefont setfont 0 0 moveto "
       "{ 3 array astore == } (AB) cshow",
       "[65 7.22 0.0]\n[66 6.67 0.0]\n"},
      {"xyshow (10 0 20 0)",
       "/Times-Roman findfont 10 scalefont setfont 100 100 moveto "
       "(AB) [10 0 20 0] xyshow currentpoint exch == ==",
       "130.0\n100.0\n"},
  };
  for (const Op& c : cases) {
    Trace(kPolygons, c.program, {}, {}, false);
    EXPECT_EQ(last_.out, c.out) << c.what << last_.err;
  }
  const std::vector<std::string> ops =
      Ops(kGray, "/Helvetica findfont 12 scalefont setfont 72 72 moveto (Hi) show");
  EXPECT_EQ(ops, (std::vector<std::string>{"DV_GLYPHBITMAP", "DV_GLYPHBITMAP"})) << last_.err;
}

TEST_F(ShowTest, PositionsAgreeWithThePeer) {
  if (!testing_support::HaveTool("gs")) GTEST_SKIP() << "no peer";
  // The current point after each show operator, and a charpath box, as this
  // interpreter and the peer leave them (the peer's widths are rounded
  // differently in the second decimal).
  const std::string program =
      "/Times-Roman findfont 10 scalefont setfont\n"
      "/p { currentpoint exch == == } def\n"
      "100 100 moveto (AB) show p 100 100 moveto 1 2 (AB) ashow p\n"
      "100 100 moveto 3 0 66 (ABB) widthshow p 100 100 moveto 3 0 66 1 0 (ABB) awidthshow p\n"
      "100 100 moveto { pop pop 5 0 rmoveto } (ABC) kshow p\n"
      "100 100 moveto (AB) [5 6] xshow p 100 100 moveto (AB) [5 6] yshow p\n"
      "100 100 moveto (AB) [5 6 7 8] xyshow p 100 100 moveto { pop pop pop } (AB) cshow p\n"
      "100 100 moveto /B glyphshow p\n"
      "newpath 100 100 moveto (A) false charpath pathbbox 4 { == } repeat\n"
      "(AB) stringwidth exch == ==\n";
  const std::string path = Write("peer.ps", program);
  const std::string out = path + ".out";
  ASSERT_EQ(
      std::system(("gs -q -dNODISPLAY -dBATCH -dNOPAUSE " + path + " >" + out + " 2>&1").c_str()),
      0);
  auto numbers = [](const std::string& text) {
    std::vector<double> v;
    std::istringstream in(text);
    for (double x; in >> x;) v.push_back(x);
    return v;
  };
  const std::vector<double> peer = numbers(testing_support::ReadText(out));
  Trace(kPolygons, program, {}, {}, false);
  const std::vector<double> ours = numbers(last_.out);
  ASSERT_EQ(ours.size(), peer.size()) << last_.out << last_.err;
  ASSERT_EQ(ours.size(), 26u);
  for (size_t i = 0; i < ours.size(); ++i) EXPECT_NEAR(ours[i], peer[i], 0.05) << "value " << i;
}
