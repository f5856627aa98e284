// The trace device: the line of each kind of record, its profiles and
// capabilities files, jobs traced in process, and zmurun --trace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "job_fixture.h"
#include "temp_dir.h"
#include "zmurun_tool.h"
#include "paint/dvcaps.h"
#include "paint/dvrec.h"
#include "paint/dvtrace.h"

namespace {

// Holds the trace lines that the in-process tests compare with literal text. Collect appends to
// this vector as the trace device or dv_trace_format hands over finished lines. LineOf clears it
// and formats one record by hand, while TracedJobTest::Trace clears it and runs a whole job with
// the device installed. Both return copies, so a result stays valid when the next trace clears the
// vector. The last test bypasses this store and reads the output of the zmurun program instead.
std::vector<std::string>& Lines() {
  static std::vector<std::string> lines;
  return lines;
}
// The line arrives as a pointer and a length, so the string is built from exactly that many bytes
// and no terminating zero is relied on.
void Collect(void*, const char* line, size_t length) { Lines().emplace_back(line, length); }

// Gives the first line the formatter emits, or an empty string when it emits none, so a silent
// record shows up as a failed comparison rather than a call to front() on an empty vector.
std::string LineOf(const InterpContext* context, int32_t op, const void* record) {
  Lines().clear();
  dv_trace_format(context, op, record, Collect, nullptr);
  return Lines().empty() ? "" : Lines().front();
}

// The records below borrow their arrays: polygon, line and clip share points and types and differ
// in how many entries they count. Everything they point to must live until the loop at the end has
// formatted it.
TEST(TraceLines, OneLinePerRecordKind) {
  static InterpContext context;  // zero but for the colour model
  // The expected lines depend on these two words: the polygon prints four colour components
  // (0,0,0,255) and the image mask three (9,0,0).
  context.DevCaps.native_color = 4;
  context.DevCaps.img_native_color = 3;
  // One point per path type, the close included, which is why the polygon ends in "h 10,20". The
  // line record counts two points and so stops after "l 30,20".
  int32_t points[4][2] = {{10, 20}, {30, 20}, {30, 40}, {10, 20}};
  uint8_t types[4] = {kDvMoveTo, kDvLineTo, kDvCurveTo, kDvClose};

  DevPolygonRecord polygon{};
  polygon.even_odd = 1;
  polygon.color.c[3] = 255;
  polygon.alpha = 1;
  polygon.n_points = 4;
  polygon.points = points;
  polygon.types = types;
  DevLineRecord line{};
  line.width = 3;
  line.width_f = 2.5f;
  line.n_dashes = 2;
  line.dashes[0] = 4;
  line.dashes[1] = 0.5f;
  line.cap = 1;
  line.join = 2;
  line.miter_limit = 10;
  line.alpha = 0.25f;
  line.n_points = 2;
  line.points = points;
  line.types = types;
  // The last two values come out as "#0+4", which agrees with the four points of the clip record
  // below.
  DevClipEntry entry{0, 0, 0, 0, 100, 200, 0, 4};
  DevClipRecord clip{};
  clip.n_clips = 1;
  clip.clips = &entry;
  clip.n_points = 4;
  clip.points = points;
  clip.types = types;
  clip.n_paths = 1;
  DevPageRecord page{1, 2, 0, 0};
  const char text[] = "%Title: a \"b\"\\\x01";
  // The length leaves out the terminating zero. The quote, the backslash and the control byte in
  // the text must come out as \x22, \x5c and \x01, so that the quoted field stays on one line and
  // has a clear end.
  DevCommentRecord comment{text, static_cast<uint32_t>(sizeof text - 1), 0};
  DevGStateSignal gsave{kDvGsSave};

  DevImageRecord image{};
  image.kind = kDvImageMask;
  image.color.c[0] = 9;
  image.width = 17;
  image.height = 2;
  const int32_t corners[8] = {0, 0, 17, 0, 0, 2, 17, 2};
  std::memcpy(image.corners, corners, sizeof corners);
  const float unit[6] = {17, 0, 0, 2, 0, 0};
  std::memcpy(image.image_matrix, unit, sizeof unit);
  image.sample_model = 3;
  image.bits = 1;
  image.n_components = 1;
  image.fill_alpha = 1;
  // Seventeen one-bit samples need (17 + 7) / 8 = 3 bytes. The expected line gives the width
  // alone, and the null last member stands for a row without mask data.
  const uint8_t row[3] = {0xFF, 0x00, 0x80};
  DevImageRowRecord imageRow{17, row, nullptr};
  DevFontRequest font{};
  font.subop = kDvFontCheck;
  font.name = "Helvetica";
  font.matrix[0] = font.matrix[3] = 0.001f;
  DevTextRecord run{};
  run.n_chars = 2;
  run.text = "Hi";
  run.x = 5;
  run.y = 6;
  run.end_x = 25;
  run.end_y = 6;
  // Text information: bytes with their glyph names (a code without one
  // gives an empty name), or UTF-16 units.
  char* names[256] = {};
  names['H'] = const_cast<char*>("H");
  names[0xAD] = const_cast<char*>("minus");
  DevTextInfoRecord info{};
  // The escape ends at the exclamation mark, which is no hex digit, so these are the three bytes
  // H, 0xAD and '!'. The last has no entry in names, hence the bare slash that ends "/H/minus/".
  info.text = "H\xad!";
  info.count = 3;
  info.box[0] = 5;
  info.box[2] = 40;
  info.glyph_names = names;
  // Covers three ways a unit is printed: 'A' as itself, 0xE9 with two hex digits, 0x2212 with
  // four. The count of 3 is in units, not bytes.
  const uint16_t units[3] = {'A', 0xE9, 0x2212};
  DevTextInfoRecord unicode{};
  unicode.text = units;
  unicode.count = 3;
  unicode.charset = 1;
  DevPaletteEntry entries[2] = {};
  entries[1].c[0] = 255;
  DevPaletteRecord palette{2, 0, entries};
  DevShadingRecord shading{};
  shading.shading_type = 2;
  shading.matrix[0] = shading.matrix[3] = 1;
  shading.area.alpha = 1;

  // The record is untyped because each operation has its own struct; op decides how the formatter
  // reads it, so the two must match in a row of the table. The last rows show that a missing
  // record gives the bare name and an unknown number gives "DV_#77".
  struct Case {
    int32_t op;
    const void* record;
    std::string line;
  };
  const std::vector<Case> cases = {
      {DV_POLYGON, &polygon,
       "DV_POLYGON rule=evenodd color=0,0,0,255 alpha=1 path=no n=4 : m 10,20 l 30,20 c 30,40 "
       "h 10,20"},
      {DV_POLYLINE, &line,
       "DV_POLYLINE width=3 widthf=2.5 dash=4,0.5 offset=0 cap=round join=bevel miter=10 "
       "color=0,0,0,0 alpha=0.25 path=no n=2 : m 10,20 l 30,20"},
      {DV_CLIP, &clip,
       "DV_CLIP clips=1 paths=1 [rect 0,0 100,200 #0+4] n=4 : m 10,20 l 30,20 c 30,40 h 10,20"},
      {DV_PAGE, &page, "DV_PAGE output=1 copies=2 size=0x0"},
      {DV_COMMENT, &comment, "DV_COMMENT line=\"%Title: a \\x22b\\x22\\x5c\\x01\""},
      {DV_GSTATE, &gsave, "DV_GSTATE kind=gsave"},
      {DV_IMAGE_BEGIN, &image,
       "DV_IMAGE_BEGIN kind=0 size=17x2 bits=1 comps=1 model=3 color=9,0,0 "
       "corners=0,0,17,0,0,2,17,2 matrix=17,0,0,2,0,0 alpha=1"},
      {DV_IMAGE_ROW, &imageRow, "DV_IMAGE_ROW width=17"},
      {DV_FONT, &font, "DV_FONT subop=1 name=\"Helvetica\" number=0 matrix=0.001,0,0,0.001,0,0"},
      {DV_TEXT, &run, "DV_TEXT chars=2 text=\"Hi\" at=5,6 end=25,6 color=0,0,0,0 mode=0"},
      {DV_TEXTINFO, &info,
       "DV_TEXTINFO count=3 box=5,0,40,0 charset=0 text=\"H\\xad!\" names=/H/minus/"},
      {DV_TEXTINFO, &unicode,
       "DV_TEXTINFO count=3 box=0,0,0,0 charset=1 text=\"A\\xe9\\u2212\""},
      {DV_PALETTE, &palette, "DV_PALETTE count=2 : 0,0,0,0 255,0,0,0"},
      {DV_SHADING, &shading,
       "DV_SHADING type=2 matrix=1,0,0,1,0,0 rule=nonzero color=0,0,0,0 alpha=1 path=no n=0"},
      {DV_IMAGE_END, nullptr, "DV_IMAGE_END"},
      {DV_SETCOLOR, nullptr, "DV_SETCOLOR"},
      {77, &page, "DV_#77"},
  };
  for (const Case& c : cases) EXPECT_EQ(LineOf(&context, c.op, c.record), c.line);
}

TEST(TraceProfiles, NamedProfilesAndCapabilitiesFiles) {
  DvTraceProfile p;
  EXPECT_TRUE(dv_trace_profile("native", &p));
  EXPECT_TRUE(dv_trace_profile("polygons", &p));
  EXPECT_TRUE(dv_trace_profile("noclip", &p));
  EXPECT_TRUE(dv_trace_profile("file", &p));
  EXPECT_EQ(p.count, 0);
  EXPECT_FALSE(dv_trace_profile("everything", &p));

  // The order of lines matters. The polygons profile brings its own line_flags, and the 0x3f two
  // lines later must replace it. The text also covers both comment signs, a hex number, a fraction
  // and a blank line.
  const std::string good = "# mine\nprofile polygons\nclip_level 0   ; none\nline_flags 0x3f\n"
                           "min_pen_width 0.5\n\ncomments 1\n";
  char why[96] = {};
  ASSERT_EQ(dv_trace_profile_read(good.data(), good.size(), &p, why, sizeof why), 0) << why;
  DevCaps caps{};
  // These two start non-zero so that the zeros expected below prove that the settings were
  // written.
  caps.clip_level = 2;
  caps.curve_flags = 0x1F;
  dv_trace_apply(&p, &caps);
  EXPECT_EQ(caps.clip_level, 0);
  EXPECT_EQ(caps.line_flags, 0x3F) << "the later setting wins";
  EXPECT_EQ(caps.curve_flags, 0) << "from the polygons profile";
  EXPECT_EQ(caps.min_pen_width, 0.5);
  EXPECT_EQ(caps.comments, 1u);

  // A failed read returns the number of the offending line, counted from 1: the second text has a
  // good first line and must report 2.
  struct Bad {
    std::string text;
    int32_t line;
  };
  const std::vector<Bad> bad = {
      {"clip_level\n", 1},   {"x_dpi 300\nno_such_word 1\n", 2}, {"x_dpi many\n", 1},
      {"x_dpi 1 2\n", 1},    {"profile everything\n", 1},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.text);
    EXPECT_EQ(dv_trace_profile_read(b.text.data(), b.text.size(), &p, why, sizeof why), b.line);
    EXPECT_NE(why[0], '\0');
  }
  // Values beyond a word's range saturate.
  const std::string big = "line_flags 4096\nx_dpi -1e30\n";
  ASSERT_EQ(dv_trace_profile_read(big.data(), big.size(), &p, why, sizeof why), 0);
  dv_trace_apply(&p, &caps);
  // Cutting 4096 down to eight bits would give 0; saturation gives 255. Likewise -1e30 has to be
  // clamped before conversion, since converting an out-of-range double to an integer is undefined.
  EXPECT_EQ(caps.line_flags, 255);
  EXPECT_EQ(caps.x_dpi, INT32_MIN);
}

// The trace device with only the words a test looks at: polygons, plus
// the comment, run-file and pdfmark calls.
constexpr char kQuiet[] = "profile polygons\ncomments 1\nrun_files 1\npdfmark 1\n";

class TracedJobTest : public ApiJobTest {
 protected:
  // Takes either a profile name or the text of a capabilities file, trying the name first. The
  // job's own output is left in last_ for the caller.
  std::vector<std::string> Trace(const std::string& caps, const std::string& program) {
    DvTraceProfile p;
    if (!dv_trace_profile(caps.c_str(), &p)) {
      char why[96] = {};
      // An ASSERT macro returns without a value and cannot be used in a function that returns a
      // vector, so a bad text is reported here and the run goes on.
      EXPECT_EQ(dv_trace_profile_read(caps.data(), caps.size(), &p, why, sizeof why), 0) << why;
    }
    Lines().clear();
    // Tracing brackets the whole run: it starts before the job so that DV_OPEN is caught, and
    // stops after RunText has returned so that DV_CLOSE is too.
    dv_trace_start(&p, Collect, nullptr);
    last_ = RunText(program, [](InterpContext* c) { c->host.DeviceProc = dv_trace_device; });
    dv_trace_stop();
    return Lines();
  }
  job_test::Job last_;
};

TEST_F(TracedJobTest, StartCommentsRunFilesAndEnd) {
  const std::string program = "%!PS\n%%BoundingBox: 0 0 10 10\n(x) =\n";
  // The device is offered the document itself as a run file.
  const std::vector<std::string> lines = Trace(kQuiet, program);
  ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
  // The path of the run file differs between runs, so the text after the record's name is taken
  // from the trace itself and must come back unchanged in DV_RUN_END.
  const std::string run = lines[1].substr(lines[1].find(' '));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "DV_OPEN dpi=400,400 height=0 color=4 images=3 clip=2 lines=0xc0 fills=0x3 "
                       "curves=0x0 dashes=0 fonts=32",
                       "DV_RUN_BEGIN" + run, "DV_COMMENT line=\"!PS\"",
                       "DV_COMMENT line=\"%BoundingBox: 0 0 10 10\"", "DV_RUN_END" + run,
                       "DV_CLOSE"}));
  EXPECT_NE(run.find("doc0.ps"), std::string::npos);
  EXPECT_EQ(last_.out, "x\n");
  // Without those words the device hears only its opening and closing.
  const std::vector<std::string> plain = Trace("polygons", program);
  ASSERT_EQ(plain.size(), 2u) << ::testing::PrintToString(plain);
  EXPECT_EQ(plain[1], "DV_CLOSE");
  // The native profile opens with everything native.
  const std::vector<std::string> native = Trace("native", program);
  ASSERT_FALSE(native.empty());
  EXPECT_EQ(native[0],
            "DV_OPEN dpi=400,400 height=0 color=4 images=3 clip=3 lines=0xff fills=0x3 "
            "curves=0x1f dashes=16 fonts=32");
}

TEST_F(TracedJobTest, EscapesReachTheDevice) {
  // DriverEscape hands the device a copy of its object: the pdfmark form
  // (operation 30, an array) and numbers without a meaning.
  const std::vector<std::string> lines =
      Trace(kQuiet, "[ /Title (t) /DOCINFO ] 30 DriverEscape (x) 77 DriverEscape\n");
  // Open and run begin come first, run end and close last, which puts the two escapes at 2 and 3.
  // The length of 3 counts /Title, (t) and /DOCINFO, not the mark.
  ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines) << last_.err;
  EXPECT_EQ(lines[2], "DV_PDFMARK length=3");
  EXPECT_EQ(lines[3], "DV_#77");
}

using testing_support::CommandOutput;
using testing_support::Zmurun;

TEST(ZmurunTrace, TracesTheJobOnStandardOutput) {
  const std::string tool = Zmurun();
  if (tool.empty()) GTEST_SKIP() << "zmurun is not built";
  testing_support::TempDir dir("zmutrace");
  const std::string doc = dir.Add("doc.ps", "%!PS\n(hello) =\n");
  const std::string quiet = dir.Add("quiet.caps", kQuiet);
  const std::string mine = dir.Add("mine.caps", "profile polygons # lines as outlines\nx_dpi 96\n");
  const std::string run = " file=\"" + doc + "\"\n";
  // With both streams merged, "hello" must fall between the comment and the end of the run file:
  // trace lines and job output keep their order.
  EXPECT_EQ(CommandOutput(tool + " --trace --caps " + quiet + " " + doc + " 2>&1"),
            "DV_OPEN dpi=400,400 height=0 color=4 images=3 clip=2 lines=0xc0 fills=0x3 "
            "curves=0x0 dashes=0 fonts=32\nDV_RUN_BEGIN" + run + "DV_COMMENT line=\"!PS\"\nhello\n"
            "DV_RUN_END" + run + "DV_CLOSE\n");
  EXPECT_EQ(CommandOutput(tool + " --trace --caps " + mine + " " + doc + " 2>&1"),
            "DV_OPEN dpi=96,400 height=0 color=4 images=3 clip=2 lines=0xc0 fills=0x3 "
            "curves=0x0 dashes=0 fonts=32\nhello\nDV_CLOSE\n");
  // The default profile is native.
  EXPECT_EQ(CommandOutput(tool + " --trace " + doc + " 2>&1").rfind(
                "DV_OPEN dpi=400,400 height=0 color=4 images=3 clip=3 lines=0xff", 0),
            0u);
  EXPECT_NE(CommandOutput(tool + " --trace --caps nowhere " + doc + " 2>&1").find("no such profile"),
            std::string::npos);
  // Giving --caps without --trace is answered with the usage text.
  EXPECT_NE(CommandOutput(tool + " --caps native " + doc + " 2>&1").find("usage"), std::string::npos);
}

}  // namespace
