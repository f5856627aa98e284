// The painting and graphics-state operators through the trace device:
// tables of (capability profile, PostScript program, the drawing calls the
// device must see), and of programs whose printed answers or errors tell
// the operators' rules. Every job runs whole through zmusys, so the
// runtime fixture checks that the allocator's live count comes back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geometry/rgn.h"
#include "job_fixture.h"
#include "paint/dvrec.h"
#include "paint/dvtrace.h"
#include "trace_profile.h"

namespace {

std::vector<std::string>& Lines() {
  static std::vector<std::string> lines;
  return lines;
}
void Collect(void*, const char* line, size_t length) { Lines().emplace_back(line, length); }

// The drawing calls: clips, polygons, polylines, pages and palettes.
bool Drawing(const std::string& line) {
  for (const char* p : {"DV_CLIP", "DV_POLYGON", "DV_POLYLINE", "DV_PAGE", "DV_PALETTE"})
    if (line.rfind(p, 0) == 0) return true;
  return false;
}

constexpr char kPage[] = "DV_CLIP clips=1 paths=1 [rect 0,0 4400,4400 #0+5] n=5 : m 0,0 l 4400,0 "
                         "l 4400,4400 l 0,4400 l 0,0";
// A device that draws everything natively except curves, clipping one
// region (a complex clip is the device's).
constexpr char kRegion[] = "profile native\nclip_level 2\ndraw_clip_level 2\n";
constexpr char kEvenOddOnly[] = "profile native\nfill_rules 1\n";
constexpr char kNoFills[] = "profile native\nfill_rules 0\nmin_pen_width 0.5\n";
constexpr char kGray16[] = "profile native\nnative_color 1\nwide_components 1\n";
constexpr char kRgb[] = "profile native\nnative_color 3\n";
constexpr char kFewDashes[] = "profile native\nmax_dashes 1\n";
// A pen plotter: no colour intensities, a downloaded palette of 256 pens.
constexpr char kPens[] =
    "profile native\nline_flags 0x3f\npalette_flags 1\npalette_size 256\nnative_color 4\n";

class PaintTraceTest : public ApiJobTest {
 protected:
  // The drawing calls of a job on a device of the profile (a named profile
  // or the text of a capabilities file).
  std::vector<std::string> Trace(const std::string& caps, const std::string& program,
                                 bool all = false) {
    const DvTraceProfile p = testing_support::TraceProfile(caps);
    Lines().clear();
    dv_trace_start(&p, Collect, nullptr);
    last_ = RunText("%!PS\n" + program + "\n",
                    [](InterpContext* c) { c->host.DeviceProc = dv_trace_device; });
    dv_trace_stop();
    std::vector<std::string> out;
    for (const std::string& l : Lines())
      if (all || Drawing(l)) out.push_back(l);
    return out;
  }
  job_test::Job last_;
};

struct TraceCase {
  const char* what;
  const char* caps;
  const char* program;
  std::vector<std::string> expected;  // an entry ending in "*" matches a line that starts with it
};

void ExpectLines(const std::vector<std::string>& got, const TraceCase& c, const std::string& err) {
  ASSERT_EQ(got.size(), c.expected.size()) << c.what << "\n" << ::testing::PrintToString(got) << err;
  for (size_t i = 0; i < got.size(); ++i) {
    const std::string& e = c.expected[i];
    if (!e.empty() && e.back() == '*')
      EXPECT_EQ(got[i].substr(0, e.size() - 1), e.substr(0, e.size() - 1)) << c.what;
    else
      EXPECT_EQ(got[i], e) << c.what;
  }
}

TEST_F(PaintTraceTest, FillsWithEachRuleAndDevice) {
  const std::vector<TraceCase> cases = {
      {"non-zero fill, native", "native", "0 0 moveto 10 0 lineto 10 10 lineto closepath fill",
       {kPage, "DV_POLYGON rule=nonzero color=0,0,0,255 alpha=1 path=yes n=4 : m 0,0 l 55,0 l 55,55 "
               "h 0,0"}},
      {"even-odd fill", "polygons", "0 0 moveto 10 0 lineto 10 10 lineto closepath eofill",
       {kPage, "DV_POLYGON rule=evenodd color=0,0,0,255 alpha=1 path=yes n=4 : m 0,0 l 55,0 l "
               "55,55 h 0,0"}},
      // A device without the non-zero rule: the polygon engine cuts the
      // crossing bow tie into its two faces, which any rule fills alike.
      {"non-zero on an even-odd device", kEvenOddOnly,
       "0 0 moveto 20 0 lineto 0 15 lineto 20 15 lineto closepath fill",
       {kPage,
        "DV_POLYGON rule=nonzero color=0,0,0,255 alpha=1 path=no n=4 : m 0,0 l 111,0 l 55,41 l 0,0",
        "DV_POLYGON rule=nonzero color=0,0,0,255 alpha=1 path=no n=4 : m 0,83 l 111,83 l 55,41 l "
        "0,83"}},
      // Two triangles of opposite turns: under non-zero winding their
      // common hexagon is empty, six points of the star are left.
      {"a star without its middle", kEvenOddOnly,
       "0 0 moveto 100 0 lineto 50 80 lineto closepath 20 60 moveto 80 60 lineto 50 -10 lineto "
       "closepath fill",
       {kPage, "DV_POLYGON rule=nonzero *", "DV_POLYGON rule=nonzero *", "DV_POLYGON rule=nonzero *",
        "DV_POLYGON rule=nonzero *", "DV_POLYGON rule=nonzero *", "DV_POLYGON rule=nonzero *"}},
      // A simple square comes back as its one face.
      {"a simple polygon", kEvenOddOnly, "0 0 10 10 rectfill",
       {kPage, "DV_POLYGON rule=nonzero color=0,0,0,255 alpha=1 path=no n=5 : m 0,0 l 55,0 l "
               "55,55 l 0,55 l 0,0"}},
      // A device that fills nothing: horizontal lines one unit apart (a pen
      // of 0.5 units would make the step 0), from the top down.
      {"line emulation", kNoFills, "0 0 moveto 0.5 0 lineto 0.5 0.5 lineto closepath fill",
       {kPage,
        "DV_POLYLINE width=1 widthf=0.5 cap=butt join=miter miter=10 color=0,0,0,255 alpha=1 "
        "path=no n=2 : m 1,1 l 2,1",
        "DV_POLYLINE width=1 widthf=0.5 cap=butt join=miter miter=10 color=0,0,0,255 alpha=1 "
        "path=no n=2 : m 0,0 l 2,0"}},
      {"curves stay curves on a device that takes them", "native",
       "100 100 10 0 90 arc fill",
       {kPage, "DV_POLYGON rule=nonzero color=0,0,0,255 alpha=1 path=yes n=4 : m 611,555 c 611,586 "
               "c 586,611 c 555,611"}},
      // (The clip is brought up to date first, whatever the path.)
      {"an empty path draws nothing", "native", "newpath fill 0 0 moveto fill", {kPage}},
      {"a fill outside the clip draws nothing and clears the path", "native",
       "0 0 10 10 rectclip 100 100 moveto 110 100 lineto 110 110 lineto fill "
       "{ currentpoint } stopped { 0 0 1 1 rectfill } if",
       {"DV_CLIP clips=2 paths=2 [rect 0,0 4400,4400 #0+5] [rect 0,0 55,55 #5+5] n=10 : m 0,0 l "
        "4400,0 l 4400,4400 l 0,4400 l 0,0 m 0,0 l 55,0 l 55,55 l 0,55 h 0,0",
        "DV_POLYGON rule=nonzero color=0,0,0,255 alpha=1 path=yes n=5 : m 0,0 l 5,0 l 5,5 l 0,5 h "
        "0,0"}},
  };
  for (const TraceCase& c : cases) ExpectLines(Trace(c.caps, c.program), c, last_.err);
}

TEST_F(PaintTraceTest, StrokesNativeAndAsOutlines) {
  const std::vector<TraceCase> cases = {
      {"round caps and joins with a dash, native", "native",
       "2 setlinewidth 1 setlinecap 1 setlinejoin [3 1] 1 setdash 0 0 moveto 10 0 lineto 10 10 "
       "lineto stroke",
       {kPage, "DV_POLYLINE width=11 widthf=11.111 dash=16.667,5.556 offset=5.556 cap=round "
               "join=round miter=10 color=0,0,0,255 alpha=1 path=yes n=3 : m 0,0 l 55,0 l 55,55"}},
      {"a line width of 0 is one unit", "native", "0 setlinewidth 0 0 moveto 10 0 lineto stroke",
       {kPage, "DV_POLYLINE width=1 widthf=0 cap=butt join=miter miter=10 color=0,0,0,255 alpha=1 "
               "path=yes n=2 : m 0,0 l 55,0"}},
      {"square caps outlined on a device without lines", "polygons",
       "4 setlinewidth 2 setlinecap 0 0 moveto 10 0 lineto stroke",
       {kPage, "DV_POLYGON rule=nonzero color=0,0,0,255 alpha=1 path=yes n=9 : m 0,-11 l -11,-11 "
               "l -11,11 l 0,11 l 55,11 l 66,11 l 66,-11 l 55,-11 h 0,-11"}},
      // Stroke outlines go one polygon per segment (their overlaps must
      // not cancel under the device's rule).
      {"bevel joins outlined", "polygons",
       "2 setlinejoin 10 setlinewidth 10 10 moveto 100 10 lineto 100 100 lineto stroke",
       {kPage,
        "DV_POLYGON rule=nonzero color=0,0,0,255 alpha=1 path=yes n=6 : m 55,27 l 55,83 l 555,83 "
        "l 583,55 l 555,27 h 55,27",
        "DV_POLYGON rule=nonzero color=0,0,0,255 alpha=1 path=yes n=6 : m 583,55 l 555,27 l "
        "527,55 l 527,555 l 583,555 h 583,55"}},
      {"more dashes than the device takes are made by the interpreter", kFewDashes,
       "[2 2] 0 setdash 0 0 moveto 8 0 lineto stroke",
       {kPage, "DV_POLYLINE width=6 widthf=5.556 cap=butt join=miter miter=10 color=0,0,0,255 "
               "alpha=1 path=yes n=4 : m 0,0 l 11,0 m 22,0 l 33,0"}},
      {"a pen squeezed by the matrix is outlined", "native",
       "1 3 scale 10 setlinewidth 0 0 moveto 100 0 lineto stroke",
       {kPage, "DV_POLYGON rule=nonzero color=0,0,0,255 alpha=1 path=yes *"}},
  };
  for (const TraceCase& c : cases) ExpectLines(Trace(c.caps, c.program), c, last_.err);
}

TEST_F(PaintTraceTest, ClipsAreSentOnceAndAgainOnANewPage) {
  const std::string inner =
      "DV_CLIP clips=2 paths=2 [rect 0,0 4400,4400 #0+5] [rect 0,0 55,55 #5+5] n=10 : m 0,0 l "
      "4400,0 l 4400,4400 l 0,4400 l 0,0 m 0,0 l 55,0 l 55,55 l 0,55 h 0,0";
  const std::string small =
      "DV_POLYGON rule=nonzero color=0,0,0,255 alpha=1 path=yes n=5 : m 0,0 l 27,0 l 27,27 l 0,27 "
      "h 0,0";
  const std::vector<TraceCase> cases = {
      {"the same clip set again is not sent again", "native",
       "gsave 0 0 10 10 rectclip 0 0 5 5 rectfill grestore "
       "gsave 0 0 10 10 rectclip 0 0 5 5 rectfill grestore",
       {inner, small, small}},
      // After a page the device is unclipped: the clip goes again, even
      // when it equals the last one sent before the page.
      {"a page boundary forgets the last clip", "native",
       "0 0 5 5 rectfill copypage erasepage 0 0 5 5 rectfill",
       {kPage, small, "DV_PAGE output=1 copies=1 size=0x0", "DV_PAGE output=0 copies=0 size=0x0",
        kPage, small}},
      {"an empty clip is empty", "native", "newpath clip 0 0 5 5 rectfill",
       {"DV_CLIP clips=2 paths=2 [rect 0,0 4400,4400 #0+5] [rect 0,0 0,0 #5+0] n=5 : m 0,0 l "
        "4400,0 l 4400,4400 l 0,4400 l 0,0"}},
      {"an empty clip in region mode", kRegion, "newpath clip 0 0 5 5 rectfill",
       {"DV_CLIP clips=1 paths=1 [rect 0,0 0,0 #0+2] n=2 : m 0,0 l 0,0"}},
      {"clipsave and cliprestore", "native",
       "clipsave 0 0 10 10 rectclip cliprestore 0 0 5 5 rectfill", {kPage, small}},
      {"initclip inside gsave", "native",
       "gsave 0 0 10 10 rectclip initclip 0 0 5 5 rectfill grestore", {kPage, small}},
      {"a circle clips as a path in region mode", kRegion,
       "100 100 50 0 360 arc clip 0 0 500 500 rectfill",
       {"DV_CLIP clips=1 paths=1 [path nonzero *",
        "DV_POLYGON rule=nonzero color=0,0,0,255 alpha=1 path=yes n=5 : m 0,0 l 2777,0 l "
        "2777,2777 l 0,2777 h 0,0"}},
      // Without device clipping the fill is cut in software.
      {"software clipping", "noclip", "0 0 10 10 rectclip 0 0 20 20 rectfill",
       {"DV_POLYGON rule=evenodd color=0,0,0,255 alpha=1 path=no n=5 : m 0,0 l 55,0 l 55,55 l "
        "0,55 l 0,0"}},
  };
  for (const TraceCase& c : cases) ExpectLines(Trace(c.caps, c.program), c, last_.err);
}

// Fills cut in software (or drawn as lines) on devices without clipping
// make only what the clip's box can show: a stroke a million points wide,
// slivers across the whole coordinate range, a huge area as lines. The
// visible result is that of the same fill kept small.
TEST_F(PaintTraceTest, SoftwareClippedFillsWorkOnlyInsideTheClip) {
  struct Case {
    const char* what;
    const char* caps;
    const char* program;
    const char* same;           // a small program drawing the same, or null
    int64_t maxRows;            // rows scan conversion may look at
    size_t minCalls, maxCalls;  // drawing calls (polygons or lines)
  } cases[] = {
      {"a stroke wider than the coordinate range", "noclip",
       "1e6 setlinewidth 0 0 moveto 100 100 lineto stroke",
       "1000 setlinewidth 0 0 moveto 100 100 lineto stroke", 2 * 4401, 1, 1},
      // 600 edges across the 2^21 rows of the default guard would pass the
      // cap on edge rows (limitcheck).
      {"slivers far above and below the clip", "noclip",
       "0 0 72 72 rectclip 0 1 299 { 0.2 mul -1e6 moveto 0.1 0 rlineto -0.05 2e6 rlineto "
       "closepath } for fill",
       nullptr, 2 * 401, 1, 1},
      // One line per row of the clip (and of the pen's margin around it).
      {"a huge area as lines", kNoFills,
       "0 0 72 72 rectclip -1e6 -1e6 moveto 2e6 0 rlineto 0 2e6 rlineto closepath fill", nullptr,
       2 * 409, 400, 410},
      // A clip path is scan-converted only inside the clip in force.
      {"a clip path far larger than the clip in force", "polygons",
       "0 0 72 72 rectclip gsave 1e6 1e6 scale 0 0 moveto 1 0 1 1 0 1 curveto closepath clip "
       "grestore 10 10 20 20 rectfill",
       nullptr, 4 * 402, 1, 1},
  };
  for (const Case& c : cases) {
    const RgnScanWork before = Rgn_GetScanWork();
    const std::vector<std::string> got = Trace(c.caps, c.program);
    const RgnScanWork after = Rgn_GetScanWork();
    EXPECT_EQ(last_.result, 0) << c.what << last_.err;
    EXPECT_LE(after.rows - before.rows, c.maxRows) << c.what;
    size_t calls = 0;
    for (const std::string& l : got)
      if (l.rfind("DV_POLYGON", 0) == 0 || l.rfind("DV_POLYLINE", 0) == 0) ++calls;
    EXPECT_GE(calls, c.minCalls) << c.what;
    EXPECT_LE(calls, c.maxCalls) << c.what;
    if (c.same) EXPECT_EQ(got, Trace(c.caps, c.same)) << c.what;
  }
}

TEST_F(PaintTraceTest, ColoursInEveryDeviceModel) {
  const std::string box = " alpha=1 path=yes n=5 : m 0,0 l 27,0 l 27,27 l 0,27 h 0,0";
  const std::vector<TraceCase> cases = {
      {"rgb and cmyk on a cmyk device", "native",
       "1 0 0 setrgbcolor 0 0 5 5 rectfill 0 1 0 0 setcmykcolor 0 0 5 5 rectfill",
       {kPage, "DV_POLYGON rule=nonzero color=0,255,255,0" + box,
        "DV_POLYGON rule=nonzero color=0,255,0,0" + box}},
      {"gray and an indexed colour on an rgb device", kRgb,
       "0.5 setgray 0 0 5 5 rectfill [/Indexed /DeviceRGB 1 <ff000000ff00>] setcolorspace 1 "
       "setcolor 0 0 5 5 rectfill",
       {kPage, "DV_POLYGON rule=nonzero color=128,128,128" + box,
        "DV_POLYGON rule=nonzero color=0,255,0" + box}},
      {"an inverting transfer on a 16-bit gray device", kGray16,
       "{1 exch sub} settransfer 0 setgray 0 0 5 5 rectfill",
       {kPage, "DV_POLYGON rule=nonzero color=65535" + box}},
      {"black generation and undercolour removal of the state", "native",
       "{pop 0} setblackgeneration {pop 0} setundercolorremoval 0 0 0 setrgbcolor 0 0 5 5 rectfill",
       {kPage, "DV_POLYGON rule=nonzero color=255,255,255,0" + box}},
      // The generated palette: a cube of side 6 (216 entries) and a black
      // ramp of 40; black is the ramp's last pen, red the cube's entry 210.
      {"palette indices of a generated palette", kPens,
       "0 0 0 1 setcmykcolor 0 0 5 5 rectfill 1 0 0 setrgbcolor 0 0 5 5 rectfill",
       {"DV_PALETTE count=256 : 0,0,0,0 51,0,0,0 *", kPage,
        "DV_POLYGON rule=nonzero color=255,0,0,255" + box,
        "DV_POLYGON rule=nonzero color=210,255,255,0" + box}},
      {"a hue beyond 1 is reduced", kRgb, "2.5 1 1 sethsbcolor 0 0 5 5 rectfill",
       {kPage, "DV_POLYGON rule=nonzero color=0,255,255" + box}},
  };
  for (const TraceCase& c : cases) ExpectLines(Trace(c.caps, c.program), c, last_.err);
}

TEST_F(PaintTraceTest, PagesAndPageDevices) {
  const std::vector<TraceCase> cases = {
      {"showpage: EndPage true", "native", "showpage",
       {"DV_PAGE output=1 copies=1 size=0x0", "DV_PAGE output=0 copies=0 size=0x0"}},
      {"showpage: EndPage false sends nothing", "native",
       "<< /EndPage { pop pop false } >> setpagedevice showpage", {}},
      {"page sizes by name", "native", "a4 b3 letter",
       {"DV_PAGE output=0 copies=0 size=595x842", "DV_PAGE output=0 copies=0 size=1002x1418",
        "DV_PAGE output=0 copies=0 size=612x792"}},
      {"#copies and NumCopies", "native",
       "/#copies 3 def copypage << /NumCopies 2 >> setpagedevice copypage",
       {"DV_PAGE output=1 copies=3 size=0x0", "DV_PAGE output=1 copies=2 size=0x0"}},
      {"a #copies that is no positive integer counts as 1", "native",
       "/#copies (3) def copypage /#copies -4 def copypage",
       {"DV_PAGE output=1 copies=1 size=0x0", "DV_PAGE output=1 copies=1 size=0x0"}},
      {"nulldevice ends with its gsave level", "native",
       "gsave nulldevice 0 0 5 5 rectfill copypage erasepage grestore copypage 0 0 5 5 rectfill",
       {"DV_PAGE output=1 copies=1 size=0x0", kPage,
        "DV_POLYGON rule=nonzero color=0,0,0,255 alpha=1 path=yes n=5 : m 0,0 l 27,0 l 27,27 l 0,27 "
        "h 0,0"}},
  };
  for (const TraceCase& c : cases) ExpectLines(Trace(c.caps, c.program), c, last_.err);
}

// The graphics-state announcements: one per gsave, grestore, save,
// restore, setgstate and initgraphics (the first is start-up's); the
// isolation of a tint transform run from native code announces nothing.
TEST_F(PaintTraceTest, GraphicsStateChangesAreAnnounced) {
  std::vector<std::string> kinds;
  for (const std::string& l :
       Trace("native",
             "gsave grestore save restore gstate setgstate initgraphics "
             "[/Separation /Spot /DeviceCMYK { dup dup dup }] setcolorspace 0.5 setcolor "
             "0 0 moveto 1 0 lineto 1 1 lineto fill",
             true))
    if (l.rfind("DV_GSTATE", 0) == 0) kinds.push_back(l.substr(l.find('=') + 1));
  EXPECT_EQ(kinds, (std::vector<std::string>{"initgraphics", "gsave", "grestore", "gsave",
                                             "grestore", "setgstate", "initgraphics"}));
}

struct AnswerCase {
  const char* program;
  const char* out;  // what the program prints
};

TEST_F(PaintTraceTest, OperatorsAnswerAndRefuse) {
  const std::vector<AnswerCase> cases = {
      // Page device: copy on write, EndPage with reason 2 at grestore.
      {"gsave << /PageSize [100 200] /EndPage { (E) print == == true } >> setpagedevice "
       "currentpagedevice /PageSize get == grestore currentpagedevice /PageSize get ==",
       "[100 200]\nE2\n0\n[792 792]\n"},
      {"<< /NumCopies (2) >> { setpagedevice } stopped ==", "true\n"},
      {"<< /NumCopies -1 >> { setpagedevice } stopped ==", "true\n"},
      {"<< /Unknown 1 >> setpagedevice currentpagedevice length ==", "31\n"},
      {"<< /InputAttributes << 0 << /PageSize [1 1] >> >> >> setpagedevice "
       "currentpagedevice /InputAttributes get 0 known ==",
       "true\n"},
      {"currentpagedevice /OutputDevice get ==", "/Vellinore-ZMU\n"},
      // BeginPage runs with the page count after showpage.
      {"<< /BeginPage { (B) print == } >> setpagedevice showpage (.) =", "B0\nB1\n.\n"},
      // Line parameters.
      {"[1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17] 0 { setdash } stopped ==", "true\n"},
      {"[0 0] 0 { setdash } stopped == [] 0 setdash currentdash == ==", "true\n0.0\n[]\n"},
      {"3 { setlinecap } stopped == 0.5 { setmiterlimit } stopped ==", "true\ntrue\n"},
      {"0 setflat currentflat == 1000 setflat currentflat ==", "0.2\n100.0\n"},
      {"currentundercolorremoval == currentblackgeneration length ==", "{}\n0\n"},
      // Paths.
      {"{ 1 1 rmoveto } stopped == { rlineto } stopped ==", "true\ntrue\n"},
      {"0 0 moveto 10 0 lineto 10 10 lineto closepath "
       "{ (m) print pop pop } { (l) print pop pop } { (c) print 6 { pop } repeat } { (h) print } "
       "pathforall () =",
       "mllh\n"},
      // The enumeration runs over a copy: newpath inside does not stop it.
      {"0 0 moveto 5 5 lineto { pop pop newpath } { pop pop (l) print } {} {} pathforall () =",
       "l\n"},
      {"0 0 moveto 1 1 lineto { pop pop } dup {} {} pathforall { exit } dup dup dup pathforall (ok) =",
       "ok\n"},
      {"0 0 moveto 10 0 lineto 10 10 lineto false upath ==",
       "{0.0 0.0 10.0 10.0 setbbox 0.0 0.0 moveto 10.0 0.0 lineto 10.0 10.0 lineto}\n"},
      {"0 0 moveto 0 0 1 1e30 1e31 arc (done) =", "done\n"},
      {"0 0 moveto 10 0 10 10 5 arcto 4 array astore ==", "[5.0 0.0 10.0 5.0]\n"},
      {"0 0 moveto 5 0 10 0 5 arcto 4 array astore ==", "[5.0 0.0 5.0 0.0]\n"},
      {"0 0 moveto 10 0 lineto 10 10 lineto closepath 5 5 infill == 20 20 infill ==",
       "true\nfalse\n"},
      {"[1 0 0 1 0 0] @ismatrix == [1 0 0 1 0 /x] @ismatrix ==", "true\nfalse\n"},
      {"{ 0 0 moveto 10 0 lineto 10 10 lineto closepath } ufill (filled) =", "filled\n"},
      {"0 0 moveto 100 100 lineto 0 0 1 3 rectstroke pathbbox 4 array astore ==",
       "[0.0 0.0 100.0 100.0]\n"},
      // Colour queries.
      {"0.3 0.5 0.7 sethsbcolor currenthsbcolor 3 array astore ==", "[0.3 0.5 0.7]\n"},
      {"0.5 setgray currentcmykcolor 4 array astore ==", "[0.0 0.0 0.0 0.5]\n"},
      {"/DeviceRGB setcolorspace currentcolorspace ==", "[/DeviceRGB]\n"},
      {"currentscreen 3 1 roll == == type /dicttype eq ==", "0.0\n10.0\ntrue\n"},
      {"{ 1 exch sub } settransfer currenttransfer == [ currentcolortransfer ] length ==",
       "{1 exch sub}\n4\n"},
      // Bounds on document input: tiny dashes and too many clip paths.
      {"[0.0001 0.0001] 0 setdash 0 0 moveto 1000 0 lineto { strokepath } stopped == "
       "$error /errorname get ==",
       "true\n/limitcheck\n"},
      {"{ 70 { 0 0 10 10 rectclip } repeat } stopped == $error /errorname get ==",
       "true\n/limitcheck\n"},
      // setpagedevice merges into a dictionary of its own level's device.
      {"currentpagedevice /InputAttributes get /ia exch def gsave "
       "<< /InputAttributes << 99 << >> >> >> setpagedevice "
       "currentpagedevice /InputAttributes get 99 known == grestore ia 99 known ==",
       "true\nfalse\n"},
      // A gstate made inside a save cannot outlive the restore.
      {"{ save gstate exch restore } stopped == $error /errorname get ==",
       "true\n/invalidrestore\n"},
      // Graphics-state objects copy every clip level.
      {"gstate clipsave 0 0 1 1 rectclip currentgstate setgstate cliprestore (ok) =", "ok\n"},
  };
  for (const AnswerCase& c : cases) {
    Trace("native", c.program);
    EXPECT_EQ(last_.out, c.out) << c.program << "\n" << last_.err;
  }
}

// Save, restore, gsave and grestore with clips, transfer tables and page
// devices in every level: every level and object goes again (the fixture
// checks the allocator's live count).
TEST_F(PaintTraceTest, SaveAndGsaveStressKeepsNoObject) {
  const std::string program =
      "/n 0 def 200 { save gsave 0 0 n 1 add dup rectclip clipsave 10 10 moveto 20 20 lineto clip "
      "{ } settransfer gstate pop << /PageSize [100 100] >> setpagedevice gsave 0 0 1 1 rectfill "
      "grestore cliprestore grestore restore /n n 1 add def } repeat "
      "1 1 100 { gsave pop } for grestoreall (done) =";
  Trace("native", program);
  EXPECT_EQ(last_.out, "done\n") << last_.err;
}

}  // namespace

// A device that hands out soft-mask handles.
int32_t SoftMaskDevice(int32_t op, void* record, InterpContext* context) {
  const int32_t answer = dv_trace_device(op, record, context);
  if (op == DV_SOFTMASK_END && record) static_cast<DevSoftMaskHandle*>(record)->handle = 7;
  return answer;
}

// Every graphics-state copy holds a use of the soft mask: the handle is
// freed once, after the last state that holds it has gone.
TEST_F(PaintTraceTest, SoftMasksAreCountedByGraphicsStateCopies) {
  DvTraceProfile p;
  const std::string caps = "profile native\ntransparency 1\ngstate_signals 0\n";
  char why[96] = {};
  ASSERT_EQ(dv_trace_profile_read(caps.data(), caps.size(), &p, why, sizeof why), 0) << why;
  Lines().clear();
  dv_trace_start(&p, Collect, nullptr);
  last_ = RunText(
      "%!PS\n0 0 0 10 10 beginsoftmask endsoftmask gsave /g gstate def grestore "
      "initsoftmask g setgstate gsave grestore initsoftmask (ok) =\n",
      [](InterpContext* c) { c->host.DeviceProc = SoftMaskDevice; });
  dv_trace_stop();
  std::vector<std::string> masks;
  for (const std::string& l : Lines())
    if (l.rfind("DV_SOFTMASK", 0) == 0) masks.push_back(l);
  EXPECT_EQ(last_.out, "ok\n") << last_.err;
  EXPECT_EQ(masks, (std::vector<std::string>{
                       "DV_SOFTMASK_BEGIN bbox=0,0,55.556,55.556", "DV_SOFTMASK_END handle=0",
                       "DV_SOFTMASK_SET handle=0", "DV_SOFTMASK_SET handle=7",
                       "DV_SOFTMASK_SET handle=0", "DV_SOFTMASK_FREE handle=7"}))
      << ::testing::PrintToString(masks);
}

// ----- real documents and the peer -------------------------------------------------------------

#include <sstream>

#include "geometry/rgn.h"
#include "temp_dir.h"

namespace {

using testing_support::HaveTool;
using testing_support::ReadText;
using testing_support::TempDir;

// Documents written by Debian tools run to their end: line art of groff's
// pic, graphviz and gnuplot documents with their text.
TEST_F(PaintTraceTest, DocumentsOfDebianToolsRunToTheirEnd) {
  TempDir dir("paintdocs");
  struct Doc {
    const char* tool;
    std::string command;
    const char* stop;  // the error that ends it, or "" for none
  };
  const std::vector<Doc> docs = {
      {"groff",
       "printf '.PS\\nbox; arrow; circle; arrow; ellipse\\nline from 0,0 to 1,1 dashed\\n"
       "spline right then up then right\\narc cw\\n.PE\\n' | groff -p -Tps > " + (dir / "pic.ps"),
       ""},
      {"dot",
       "echo 'digraph G { node [shape=box, label=\"\"]; a -> b; b -> c; a -> c; c -> d; }' | "
       "dot -Tps > " + (dir / "dot.ps"),
       ""},
      {"gnuplot",
       "gnuplot -e 'set terminal postscript eps; set output \"" + (dir / "plot.eps") +
           "\"; unset key; plot sin(x) with lines'",
       ""},
  };
  const char* names[] = {"pic.ps", "dot.ps", "plot.eps"};
  for (size_t i = 0; i < docs.size(); ++i) {
    if (!HaveTool(docs[i].tool)) continue;
    ASSERT_EQ(std::system(docs[i].command.c_str()), 0) << docs[i].command;
    const std::string text = ReadText(dir / names[i]);
    ASSERT_FALSE(text.empty());
    const std::vector<std::string> lines = Trace("native", text.substr(text.find('\n') + 1));
    if (*docs[i].stop) {
      EXPECT_NE(last_.err.find(std::string("Current Object: ") + docs[i].stop), std::string::npos)
          << names[i] << "\n" << last_.err;
    } else {
      EXPECT_EQ(last_.err, "") << names[i];
      size_t drawn = 0;
      for (const std::string& l : lines) drawn += l.rfind("DV_POLY", 0) == 0;
      EXPECT_GT(drawn, 10u) << names[i];
    }
  }
}

// The polygons of a trace line as an integer path.
Rgn* RegionOfLine(const std::string& line) {
  const size_t colon = line.find(" : ");
  if (colon == std::string::npos) return nullptr;
  std::istringstream in(line.substr(colon + 3));
  std::vector<int32_t> xy;
  std::vector<uint8_t> types;
  std::string op, pt;
  while (in >> op >> pt) {
    const size_t comma = pt.find(',');
    xy.push_back(std::stoi(pt.substr(0, comma)));
    xy.push_back(std::stoi(pt.substr(comma + 1)));
    types.push_back(op == "m" ? 0 : op == "c" ? 2 : op == "h" ? 3 : 1);
  }
  const int rule = line.find("rule=nonzero") != std::string::npos ? kRgnNonZero : kRgnEvenOdd;
  return Rgn_NewPath(static_cast<int32_t>(types.size()), xy.data(), types.data(), rule);
}

// Pages compared with the peer: its 400 dpi bitmap of the page against the
// trace's polygons rasterised here, within a budget of differing pixels
// (edges may fall either way: the peer paints every pixel a fill touches,
// about one pixel along every edge; no shift of the grid does better).
class PeerTest : public PaintTraceTest {
 protected:
  // `budget`: the part of the peer's pixels that may differ (thin shapes
  // have more edge for their area).
  void Compare(const char* caps, const std::string& program, size_t polygons, int budget) {
    TempDir dir("paintpeer");
    const std::string ps = dir.Add("p.ps", "%!PS\n" + program + "\nshowpage\n");
    const std::string pgm = dir / "p.pgm";
    ASSERT_EQ(std::system(("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pgmraw -r400 -g400x400 "
                           "-dGraphicsAlphaBits=1 -sOutputFile=" + pgm + " " + ps +
                           " >/dev/null 2>&1")
                              .c_str()),
              0);
    const std::string image = ReadText(pgm);
    ASSERT_GT(image.size(), 400u * 400u);
    const uint8_t* pixels =
        reinterpret_cast<const uint8_t*>(image.data()) + image.size() - 400u * 400u;
    std::vector<Rgn*> regions;
    for (const std::string& l : Trace(caps, program))
      if (l.rfind("DV_POLYGON", 0) == 0)
        if (Rgn* r = RegionOfLine(l)) regions.push_back(r);
    EXPECT_EQ(regions.size(), polygons) << last_.err;
    int64_t painted = 0, differ = 0;
    for (int32_t row = 0; row < 400; ++row)
      for (int32_t x = 0; x < 400; ++x) {
        const bool peer = pixels[row * 400 + x] < 128;
        const int32_t pt[2] = {x, 399 - row};
        bool ours = false;
        for (Rgn* r : regions) ours = ours || Rgn_IsPointInside(r, pt);
        painted += peer;
        differ += peer != ours;
      }
    for (Rgn* r : regions) GCO_Discard(r);
    EXPECT_GT(painted, 5000);
    EXPECT_LT(differ, painted / budget) << differ << " of " << painted << " pixels differ";
  }
};

TEST_F(PeerTest, FillsMatchThePeersBitmap) {
  if (!HaveTool("gs")) GTEST_SKIP() << "no peer";
  Compare("native",
          "10 10 moveto 60 20 lineto 20 60 lineto 60 60 lineto 15 25 lineto closepath fill "
          "40 40 moveto 70 40 lineto 40 70 lineto 70 70 lineto closepath eofill "
          "20 50 12 0 360 arc fill 50 5 15 10 rectfill",
          4, 30);
}

// Strokes turned into outlines on a device that draws only polygons: each
// cap and join against the peer's own strokes.
TEST_F(PeerTest, StrokeOutlinesMatchThePeersStrokes) {
  if (!HaveTool("gs")) GTEST_SKIP() << "no peer";
  Compare("polygons",
          "6 setlinewidth 0 setlinejoin 10 10 moveto 30 60 lineto 50 10 lineto stroke "
          "1 setlinecap 1 setlinejoin 15 65 moveto 60 65 lineto 60 40 lineto stroke "
          "2 setlinecap 2 setlinejoin 55 25 moveto 68 5 lineto 68 30 lineto stroke",
          6, 20);
}
}  // namespace
