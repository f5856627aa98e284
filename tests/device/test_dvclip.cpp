// The device clipper: tables of slot call sequences against the calls that
// reach a recording device of each clip capability (no clipping, rectangles
// only, any path), clipped fills against the pixel-centre oracle, and the
// faults it must not have.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "colour/clr.h"
#include "device/dvclip.h"
#include "geometry/gxe.h"
#include "geometry/pth.h"
#include "geometry/rgn.h"
#include "rec_device.h"
#include "tests/geometry/geom_test.h"

namespace {

using geom_test::Grid;
using geom_test::Oracle;
using geom_test::Polygon;
using rec::FormatPath;
using rec::NewRecDv;
using rec::ParsePath;
using rec::TestImage;

// A Chain puts the clipper in front of a recording device of a chosen clip capability; the tests
// send slot calls to its head and judge the clipper by what arrives in the log behind it. The
// table holds fixed sequences with the expected lines written out. Random fills are parsed back
// from the log into polygons and compared with the oracle pixel by pixel. The remaining tests
// cover far coordinates, many clip paths, refused cells, errors thrown in the middle of a drawing,
// and the release of chains.
class ClipTest : public geom_test::Fixture {};

// A recording device with the given capabilities behind a clipper.
struct Chain {
  // Declared before head so that it is destroyed after it: the device keeps a pointer to this
  // state and counts its own destruction in it.
  RecState state;
  GcoRef<Dv> head;
  // Level 0 stands for no clipping, 1 for rectangles only, 2 for any path; evenOdd and nonZero say
  // which fill rules the device knows. The answers are filled in first because DVCLIPPER_IfNeeded
  // queries the device at once.
  Chain(int32_t level, int32_t evenOdd, int32_t nonZero) {
    state.query[kDvQueryClipLevel] = level;
    state.query[kDvQueryEvenOdd] = evenOdd;
    state.query[kDvQueryNonZero] = nonZero;
    head.reset(DVCLIPPER_IfNeeded(NewRecDv(&state)));
  }
  // Good only while a clipper stands in front, as for levels 0 to 2. At level 3 or 7 the head is
  // the device itself and has no next field.
  Dv* next() { return reinterpret_cast<DvFilter*>(head.get())->next; }
};

// Several paths separated by '|'.
std::vector<Pth*> ParsePaths(const std::string& text) {
  std::vector<Pth*> out;
  std::stringstream in(text);
  std::string one;
  while (std::getline(in, one, '|')) out.push_back(ParsePath(one));
  // Splitting an empty text yields no piece at all, but here it means one path without points,
  // which clips everything. No paths, which means no clip, is written @none and handled in
  // RunStep.
  if (out.empty()) out.push_back(ParsePath(""));
  return out;
}

// Gives every path the same rule, 0 for non-zero and 1 for even-odd. The paths are discarded as
// soon as the call returns, so a clipper that kept a bare pointer to them would fail later.
void SetClip(Dv* d, const std::string& text, uint32_t rule = 0) {
  std::vector<Pth*> paths = ParsePaths(text);
  std::vector<uint32_t> rules(paths.size(), rule);
  DvSetClip(d, paths.data(), rules.data(), int32_t(paths.size()));
  for (Pth* p : paths) GCO_Discard(p);
}

// A 2 x 2 gray image (values 0, 0.25, 0.5, 0.75).
TestImage Gray2x2() { return TestImage{2, 2, 1, {0, 0.25, 0.5, 0.75}}; }

// An image on the device box (x0, y0)-(x1, y1): unit-square corners.
void DrawImageOn(Dv* d, TestImage* image, double x0, double y0, double x1, double y1) {
  // The order is row by row, not around the edge: the images of (0,0), (1,0), (0,1) and (1,1). The
  // box 0 0 40 40 is therefore logged as 0,0,40,0,0,40,40,40.
  const double corners[8] = {x0, y0, x1, y0, x0, y1, x1, y1};
  DvDrawImage(d, rec::AsSource(image), corners);
}

// ----- the table -----------------------------------------------------------------------------

enum class Op { Clip, InitClip, Rule, Fill, Stroke, Image };
struct Step {
  Op op;
  std::string arg;  // path(s); for Image "x0 y0 x1 y1"
  // Read by Clip and Rule only; InitClip and Rule in turn ignore arg.
  uint32_t rule = 0;
};
struct ClipCase {
  const char* name;
  int32_t level, evenOdd, nonZero;
  std::vector<Step> steps;
  // Calls at the device other than Dv.Query; a line ending in "..." matches
  // any line that starts with the text before it.
  std::vector<std::string> expected;
};

const char* kRect = "M10,10 L50,10 L50,50 L10,50 Z";  // clip region (10, 10, 50, 50)
const char* kTriangle = "M10,10 L50,10 L10,50 Z";     // a complex clip
const char* kInside = "M20,20 L30,20 L30,30 Z";
const char* kCrossing = "M0,0 L30,0 L30,30 L0,30 Z";

// Each row starts on a new Chain. A clip that leaves nothing to draw has no line of its own in
// expected: the clipper keeps it and drops the drawing, so the device is not even told.
std::vector<ClipCase> Table() {
  // The cell row traced: the 2 x 2 image on 0..40 has pixels 20 wide, so the first cell is the
  // square 0..20. Cut by kRect, which starts at 10, it arrives as 10..20 with the gray value 0.
  // The stroke from x = 0 to 40 at y = 20 is cut in the same way to 10..40. A rule the device
  // lacks is not sent; the shape is turned into a region outline and filled with rule 0.
  return {
      // ----- the device clips any path -----
      {"paths: a rectangle clip reaches the device as one 5-point path with rule 0",
       2, 1, 1,
       {{Op::Clip, kRect, 1}, {Op::Rule, "", 0}, {Op::Fill, kInside}, {Op::Fill, kCrossing},
        {Op::Stroke, "M0,20 L40,20"}, {Op::Image, "0 0 40 40"}},
       {"SetClip n=1 rule=0 [M10,10 L50,10 L50,50 L10,50 L10,10]", "SetFillRule 0",
        "FillPath rule=0 colour=none [M20,20 L30,20 L30,30 Z]",
        "FillPath rule=0 colour=none [M0,0 L30,0 L30,30 L0,30 Z]",
        "StrokePath width=0 [M0,20 L40,20]", "DrawImage 0,0,40,0,0,40,40,40",
        "DrawImage whole"}},
      {"paths: the clip is the intersection of its paths",
       2, 1, 1,
       {{Op::Clip, std::string(kCrossing) + "|" + kRect}},
       {"SetClip n=1 rule=0 [M10,10 L30,10 L30,30 L10,30 L10,10]"}},
      {"paths: a complex clip is forwarded as polygons, then removed",
       2, 1, 1,
       {{Op::Clip, kTriangle}, {Op::InitClip, ""}, {Op::Fill, kCrossing}},
       {"SetClip n=1 rule=0 [M10,10 ...", "InitClip",
        "FillPath rule=0 colour=none [M0,0 L30,0 L30,30 L0,30 Z]"}},
      {"paths: a null clip draws nothing until the next initclip",
       2, 1, 1,
       {{Op::Clip, "M0,0 L10,0 L10,10 L0,10 Z|M20,0 L30,0 L30,10 L20,10 Z"},
        {Op::Fill, kInside}, {Op::Stroke, "M0,20 L40,20"}, {Op::Image, "0 0 40 40"},
        {Op::InitClip, ""}, {Op::Fill, kInside}},
       {"InitClip", "FillPath rule=0 colour=none [M20,20 L30,20 L30,30 Z]"}},
      {"paths: a clip without area clips everything (never a 1 x 1 box)",
       2, 1, 1,
       {{Op::Clip, "M0,0 L0,0 L0,0 L0,0 Z"}, {Op::Fill, kInside},
        {Op::Clip, "M5,0 L5,10 L5,10 L5,0 Z"}, {Op::Fill, kInside}, {Op::Image, "0 0 40 40"}},
       {}},
      {"paths: a clip path without points clips everything",
       2, 1, 1,
       {{Op::Clip, kRect}, {Op::Clip, ""}, {Op::Fill, kInside}, {Op::Stroke, "M0,20 L40,20"}},
       {"SetClip n=1 rule=0 [M10,10 L50,10 L50,50 L10,50 L10,10]"}},
      {"paths: no paths at all is no clip",
       2, 1, 1,
       {{Op::Clip, kRect}, {Op::Clip, "@none"}, {Op::Fill, kCrossing}},
       {"SetClip n=1 rule=0 [M10,10 L50,10 L50,50 L10,50 L10,10]", "InitClip",
        "FillPath rule=0 colour=none [M0,0 L30,0 L30,30 L0,30 Z]"}},

      // ----- the device clips rectangles only -----
      {"rectangles: a rectangle is forwarded, a complex clip removes it and is kept",
       1, 1, 1,
       {{Op::Clip, kRect}, {Op::Clip, kTriangle}, {Op::Rule, "", 0}, {Op::Fill, kCrossing},
        {Op::Fill, "M12,12 L20,12 L12,20 Z"}},
       {"SetClip n=1 rule=0 [M10,10 L50,10 L50,50 L10,50 L10,10]", "InitClip",
        "SetFillRule 0", "FillPath rule=0 colour=none [M10,10 ...",
        "FillPath rule=0 colour=none [M12,12 L20,12 L12,20 Z]"}},
      {"rectangles: a complex clip with nothing sent before sends nothing",
       1, 1, 1,
       {{Op::Clip, kTriangle}, {Op::InitClip, ""}},
       {"InitClip"}},

      // ----- the device cannot clip -----
      {"none: no clip reaches the device; a crossing fill arrives as the intersection",
       0, 1, 1,
       {{Op::Clip, kRect}, {Op::Rule, "", 0}, {Op::Fill, kInside}, {Op::Fill, kCrossing},
        {Op::InitClip, ""}, {Op::Fill, kCrossing}},
       {"SetFillRule 0", "FillPath rule=0 colour=none [M20,20 L30,20 L30,30 Z]",
        "FillPath rule=0 colour=none [M10,10 L30,10 L30,30 L10,30 L10,10]",
        "FillPath rule=0 colour=none [M0,0 L30,0 L30,30 L0,30 Z]"}},
      {"none: strokes are cut to the clip by their centre line",
       0, 1, 1,
       {{Op::Clip, kRect}, {Op::Stroke, "M0,20 L40,20"}, {Op::Stroke, "M20,20 L30,30"},
        {Op::Stroke, "M60,0 L90,0"}},
       {"StrokePath width=0 [M10,20 L40,20]", "StrokePath width=0 [M20,20 L30,30]"}},
      {"none: a fill with a rule the device lacks takes the region way even inside",
       0, 0, 1,
       {{Op::Clip, kRect}, {Op::Rule, "", 1}, {Op::Fill, "M20,20 L30,20 L30,30 L20,30 Z"},
        {Op::Rule, "", 0}, {Op::Fill, "M20,20 L30,20 L30,30 L20,30 Z"}},
       {"FillPath rule=0 colour=none [M20,20 L30,20 L30,30 L20,30 L20,20]", "SetFillRule 0",
        "FillPath rule=0 colour=none [M20,20 L30,20 L30,30 L20,30 Z]"}},
      {"none: an image across the clip edge is drawn as clipped cells",
       0, 1, 1,
       {{Op::Clip, kRect}, {Op::Rule, "", 0}, {Op::Image, "0 0 40 40"}},
       {"SetFillRule 0", "SetCellCallback ...", "DrawImage 0,0,40,0,0,40,40,40",
        "FillPath rule=0 colour=k1(0) [M10,10 L20,10 L20,20 L10,20 L10,10]",
        "FillPath rule=0 colour=k1(0.25) [M20,10 L40,10 L40,20 L20,20 L20,10]",
        "FillPath rule=0 colour=k1(0.5) [M10,20 L20,20 L20,40 L10,40 L10,20]",
        "FillPath rule=0 colour=k1(0.75) [M20,20 L40,20 L40,40 L20,40]",
        "SetCellCallback ..."}},
      {"none: images inside are forwarded whole, images outside dropped",
       0, 1, 1,
       {{Op::Clip, kRect}, {Op::Image, "20 20 30 30"}, {Op::Image, "100 100 140 140"}},
       {"DrawImage 20,20,30,20,20,30,30,30", "DrawImage whole"}},
      {"none: a null clip drops images",
       0, 1, 1,
       {{Op::Clip, "M0,0 L10,0 L10,10 L0,10 Z|M20,0 L30,0 L30,10 L20,10 Z"},
        {Op::Image, "0 0 40 40"}},
       {}},
  };
}

bool Matches(const std::string& want, const std::string& got) {
  const std::string dots = "...";
  // The length is tested first because size() - 3 would wrap around for a shorter text. A got line
  // shorter than the prefix compares unequal.
  if (want.size() >= dots.size() && want.compare(want.size() - 3, 3, dots) == 0)
    return got.compare(0, want.size() - 3, want, 0, want.size() - 3) == 0;
  return want == got;
}

void RunStep(Dv* d, const Step& s) {
  switch (s.op) {
    case Op::Clip:
      if (s.arg == "@none") {
        DvSetClip(d, nullptr, nullptr, 0);
      } else {
        SetClip(d, s.arg, s.rule);
      }
      break;
    case Op::InitClip:
      DvInitClip(d);
      break;
    case Op::Rule:
      DvSetFillRule(d, s.rule);
      break;
    case Op::Fill: {
      GcoRef<Pth> p(ParsePath(s.arg));
      // Also holds for rows whose clip swallows the fill: dropping it still gives an answer other
      // than 0.
      EXPECT_NE(DvFillPath(d, p.get()), 0);
      break;
    }
    case Op::Stroke: {
      GcoRef<Pth> p(ParsePath(s.arg));
      DvStrokePath(d, p.get());
      break;
    }
    case Op::Image: {
      double b[4];
      std::istringstream(s.arg) >> b[0] >> b[1] >> b[2] >> b[3];
      TestImage image = Gray2x2();
      DrawImageOn(d, &image, b[0], b[1], b[2], b[3]);
      break;
    }
  }
}

TEST_F(ClipTest, CallSequencesReachTheDeviceAsTheTableSays) {
  for (const ClipCase& c : Table()) {
    SCOPED_TRACE(c.name);
    Chain chain(c.level, c.evenOdd, c.nonZero);
    // No row sets a fill colour, so this is the null of a new device, and plain fills are logged
    // as colour=none. Only the cells put a colour into the field.
    Clr* colourBefore = chain.next()->fillColor;
    for (const Step& s : c.steps) RunStep(chain.head.get(), s);
    const std::vector<std::string> got = chain.state.Drawing();
    ASSERT_EQ(got.size(), c.expected.size()) << ::testing::PrintToString(got);
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_TRUE(Matches(c.expected[i], got[i])) << c.expected[i] << "\n got " << got[i];
    // Cells borrow the device's fill-colour field and give it back.
    EXPECT_EQ(chain.next()->fillColor, colourBefore);
    // Strokes through regions never carry curves.
    for (const std::string& line : got) {
      // An rfind from position 0 tests for a prefix, and in the log a curve is a C after a blank.
      // Level 2 is left out because there the device clips and gets the stroke whole.
      if (line.rfind("StrokePath", 0) == 0 && c.level < 2) {
        EXPECT_EQ(line.find(" C"), std::string::npos);
      }
    }
  }
}

TEST_F(ClipTest, TheChainAnswersAsADeviceThatClipsAnyPath) {
  for (int32_t level : {0, 1, 2}) {
    // The device claims to know neither fill rule, yet the head answers 1 for both, because the
    // clipper can turn a fill into a region outline first.
    Chain chain(level, 0, 0);
    chain.state.query[3] = 42;
    EXPECT_NE(chain.head.get(), chain.next());  // a clipper stands in front
    EXPECT_EQ(DvQuery(chain.head.get(), kDvQueryClipLevel), 2);
    EXPECT_EQ(DvQuery(chain.head.get(), kDvQueryEvenOdd), 1);
    EXPECT_EQ(DvQuery(chain.head.get(), kDvQueryNonZero), 1);
    EXPECT_EQ(DvQuery(chain.head.get(), 3), 42);  // others are the device's
  }
  // At these levels no clipper is made. The same pointer with a use count of 1 shows that nothing
  // was wrapped and no use added, so one discard must destroy the device.
  for (int32_t level : {3, 7}) {
    RecState s;
    s.query[kDvQueryClipLevel] = level;
    Dv* d = NewRecDv(&s);
    Dv* same = DVCLIPPER_IfNeeded(d);
    EXPECT_EQ(same, d);
    EXPECT_EQ(GCO_GetUseCount(same), 1);
    GCO_Discard(same);
    EXPECT_EQ(s.destroyed, 1);
  }
}

TEST_F(ClipTest, AStrokeWithCurvesAcrossTheEdgeArrivesFlattenedAndCut) {
  Chain chain(0, 1, 1);
  SetClip(chain.head.get(), kRect);
  // Starts at x = 0, left of the clip, and ends inside it at x = 40, so the curve is cut once, at
  // x = 10.
  GcoRef<Pth> p(ParsePath("M0,30 C10,0 30,60 40,30"));
  const std::string before = FormatPath(p.get());
  DvStrokePath(chain.head.get(), p.get());
  EXPECT_EQ(FormatPath(p.get()), before);  // the caller's path is unchanged
  const std::vector<std::string> got = chain.state.Drawing();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rfind("StrokePath width=0 [M10,", 0), 0u) << got[0];
  EXPECT_EQ(got[0].find(" C"), std::string::npos) << got[0];
  // A curve replaced by its chord would leave a single L; more than four show that it was split
  // into short lines.
  EXPECT_GT(std::count(got[0].begin(), got[0].end(), 'L'), 4);
}

// ----- clipped fills against the oracle ----------------------------------------------------

// The polygons of a path of moveto and lineto records (closepaths ignored:
// a polygon closes itself).
std::vector<Polygon> PolygonsOf(Pth* p) {
  std::vector<Polygon> out;
  for (int32_t i = 0; i < PthCount(p); ++i) {
    double pt[2];
    const int32_t type = PthGetPoint(p, i, pt);
    if (type == kPthClose) continue;
    if (type == kPthMoveTo || out.empty()) out.emplace_back();
    out.back().push_back(int32_t(pt[0]));
    out.back().push_back(int32_t(pt[1]));
  }
  return out;
}

std::vector<Polygon> ParsePolygons(const std::string& text) {
  GcoRef<Pth> p(ParsePath(text));
  return PolygonsOf(p.get());
}

// A device that keeps the polygons of every fill that reaches it.
struct Collect {
  RecState state;
  std::vector<Polygon> polys;
};

std::string RandomPolygonPath(std::mt19937& rng, int n, int lo, int hi) {
  std::uniform_int_distribution<int> coord(lo, hi);
  std::string s;
  for (int i = 0; i < n; ++i)
    s += (i ? " L" : "M") + std::to_string(coord(rng)) + "," + std::to_string(coord(rng));
  return s + " Z";
}

// Runs 2 levels x 3 clips x 2 clip rules x 6 trials = 72 random fills, and for each compares three
// grids: the fill, the clip, and what reached the device.
TEST_F(ClipTest, ClippedFillsCoverExactlyTheFillInsideTheClip) {
  const std::vector<std::string> clips = {
      kTriangle,
      "M40,0 L70,60 L10,25 L70,25 L10,60 Z",                        // a pentagram
      "M0,0 L60,0 L60,60 L0,60 Z M20,20 L20,40 L40,40 L40,20 Z",   // a ring
  };
  std::mt19937 rng(1234);
  int fills = 0;
  for (int32_t level : {0, 1}) {
    for (const std::string& clip : clips) {
      for (uint32_t clipRule : {0u, 1u}) {
        for (int trial = 0; trial < 6; ++trial) {
          const uint32_t fillRule = trial % 2;
          // Coordinates not below 0: the integer form of a path truncates
          // toward zero, which the oracle would have to repeat.
          const std::string fill = RandomPolygonPath(rng, 3 + trial, 0, 80);
          SCOPED_TRACE(clip + " / " + fill);
          Chain chain(level, 1, 1);
          SetClip(chain.head.get(), clip, clipRule);
          DvSetFillRule(chain.head.get(), fillRule);
          // Only lines of the fill may be left: SetClip or SetFillRule lines would fail the
          // FillPath check below.
          chain.state.log.clear();
          GcoRef<Pth> p(ParsePath(fill));
          DvFillPath(chain.head.get(), p.get());
          // Parse back what reached the device.
          std::vector<Polygon> got;
          // Shapes that were cut arrive as region outlines under rule 0. Only a fill passed on
          // untouched can carry rule=1, and then the oracle has to read it as even-odd.
          int32_t deviceRule = kRgnNonZero;
          for (const std::string& line : chain.state.Drawing()) {
            ASSERT_EQ(line.rfind("FillPath", 0), 0u) << line;
            const size_t open = line.find('[');
            // From behind the opening bracket up to but without the closing one: size - open - 2
            // characters.
            std::string body = line.substr(open + 1, line.size() - open - 2);
            for (char& ch : body)
              if (ch == '[' || ch == ']') ch = ' ';
            std::vector<Polygon> polys = ParsePolygons(body);
            got.insert(got.end(), polys.begin(), polys.end());
            // An unclipped fill keeps its own rule.
            if (line.find("rule=1") != std::string::npos) deviceRule = kRgnEvenOdd;
          }
          const int fr = fillRule == 0 ? kRgnNonZero : kRgnEvenOdd;
          const int cr = clipRule == 0 ? kRgnNonZero : kRgnEvenOdd;
          // All three grids use the same window, so index i is the same pixel in each. It goes
          // beyond the fill's 0..80 on both sides, so paint spilled just outside would be seen.
          Grid want = Oracle(ParsePolygons(fill), fr, -12, -12, 82, 82);
          Grid inClip = Oracle(ParsePolygons(clip), cr, -12, -12, 82, 82);
          Grid have = Oracle(got, deviceRule, -12, -12, 82, 82);
          int64_t bad = 0, covered = 0;
          for (size_t i = 0; i < want.v.size(); ++i) {
            // A pixel marked 2 in any of the grids is left undecided and not judged.
            if (want.v[i] == 2 || inClip.v[i] == 2 || have.v[i] == 2) continue;
            const bool expect = want.v[i] == 1 && inClip.v[i] == 1;
            if (expect != (have.v[i] == 1)) ++bad;
            covered += expect;
          }
          EXPECT_EQ(bad, 0);
          if (covered) ++fills;
        }
      }
    }
  }
  // Without this, random fills that all missed their clip would pass with nothing compared. More
  // than 20 of the 72 must cover a pixel.
  EXPECT_GT(fills, 20);  // the random fills did meet the clips
}

// ----- faults that must not come back ----------------------------------------------------

TEST_F(ClipTest, AClipFarOutsideTheGuardBoxIsEmptyAndCheap) {
  Chain chain(0, 1, 1);
  // Parsed before the live count is taken, so that its blocks belong to the baseline.
  GcoRef<Pth> p(ParsePath(kInside));
  const int64_t live = rt_LiveBlocks();  // the clipper holds one (infinite) region
  // A complex shape a billion units away is empty at once.
  SetClip(chain.head.get(), "M1000000000,1000000000 L1900000000,1000000000 L1000000000,1900000000 Z");
  EXPECT_EQ(rt_LiveBlocks(), live);  // one null region in its place
  DvFillPath(chain.head.get(), p.get());
  EXPECT_TRUE(chain.state.Drawing().empty());
  // A clip reaching far beyond the guard box on every side costs no more
  // than its rectangle; drawing inside it reaches the device again.
  SetClip(chain.head.get(),
          "M-2000000000,-2000000000 L2000000000,-2000000000 L2000000000,2000000000 "
          "L-2000000000,2000000000 Z");
  EXPECT_EQ(rt_LiveBlocks(), live);
  DvFillPath(chain.head.get(), p.get());
  EXPECT_EQ(chain.state.Drawing().size(), 1u);
}

TEST_F(ClipTest, BoundsOfFarPointsAreTheirOwn) {
  // A rectangle clip beyond 999999999 and a fill well inside it: the fill is
  // inside and reaches the device unchanged.
  Chain chain(0, 1, 1);
  SetClip(chain.head.get(), "M1200000000,0 L1300000000,0 L1300000000,100 L1200000000,100 Z");
  DvSetFillRule(chain.head.get(), 0);
  chain.state.log.clear();
  GcoRef<Pth> p(ParsePath("M1210000000,10 L1220000000,10 L1220000000,20 Z"));
  DvFillPath(chain.head.get(), p.get());
  ASSERT_EQ(chain.state.Drawing().size(), 1u);
  // The caller's own path is expected, three corners and a Z. A fill taken through a region would
  // arrive as an outline that repeats its first point instead.
  EXPECT_EQ(chain.state.Drawing()[0], "FillPath rule=0 colour=none " + FormatPath(p.get()));
}

TEST_F(ClipTest, AnyNumberOfClipPathsIsTheirIntersection) {
  Chain chain(2, 1, 1);
  std::vector<Pth*> paths;
  for (int i = 0; i < 200; ++i) {
    Pth* p = PthNew();
    // Path i spans x from i * 0.1 to 1000 - i. The last one, i = 199, has the largest left edge,
    // 19.9, which becomes 19, and the smallest right edge, 801; those are the edges of the
    // expected rectangle.
    PthAddRect(p, i * 0.1, 0, 1000 - i, 1000);
    paths.push_back(p);
  }
  DvSetClip(chain.head.get(), paths.data(), nullptr, int32_t(paths.size()));
  for (Pth* p : paths) GCO_Discard(p);
  ASSERT_EQ(chain.state.Drawing().size(), 1u);
  EXPECT_EQ(chain.state.Drawing()[0], "SetClip n=1 rule=0 [M19,0 L801,0 L801,1000 L19,1000 L19,0]");
}

TEST_F(ClipTest, CellsOfBadWidthAreRefusedWithoutReadingTheirColour) {
  Chain chain(0, 1, 1);
  SetClip(chain.head.get(), kRect);
  for (int32_t ncomps : {0, 2, 5, 33, -1}) {
    // A width of -1 cannot size the values, so the image is first made with one component and gets
    // the bad width only afterwards. For 0 the value list stays empty, so reading a colour from it
    // would fail.
    TestImage image{1, 1, ncomps < 0 ? 1 : ncomps, {}};
    image.values.assign(size_t(image.ncomps), 0.5);
    image.ncomps = ncomps;
    rt_Code code = geom_test::ErrorOf([&] { DrawImageOn(chain.head.get(), &image, 0, 0, 40, 40); });
    EXPECT_EQ(code, GXE_Code(kGxe_RangeCheck)) << ncomps;
    EXPECT_EQ(chain.next()->cellCallback, nullptr);
  }
  TestImage cmyk{1, 1, 4, {0.1, 0.2, 0.3, 0.4}};
  chain.state.log.clear();
  DrawImageOn(chain.head.get(), &cmyk, 0, 0, 40, 40);
  const std::vector<std::string> got = chain.state.Drawing();
  ASSERT_GE(got.size(), 2u);
  // The last line is the SetCellCallback that removes the callback, so the fill is the one before
  // it. The cell 0..40 cut by 10..50 leaves 10..40.
  EXPECT_EQ(got[got.size() - 2],
            "FillPath rule=0 colour=k4(0.1,0.2,0.3,0.4) [M10,10 L40,10 L40,40 L10,40 L10,10]");
}

TEST_F(ClipTest, ImageCornersBeyondTheIntegerRangeAreSafe) {
  Chain chain(0, 1, 1);
  SetClip(chain.head.get(), kRect);
  TestImage image = Gray2x2();
  // Mixes NaN, an infinity and values far outside int32_t. No particular output is demanded, only
  // that the call returns and the callback is taken off again.
  const double huge[8] = {-1e300, NAN, 1e300, 0, 0, INFINITY, 1e20, 1e20};
  DvDrawImage(chain.head.get(), rec::AsSource(&image), huge);  // partly inside: as cells
  EXPECT_EQ(chain.next()->cellCallback, nullptr);
}

TEST_F(ClipTest, AFailingDrawingPutsTheCallbackAndTheColourBack) {
  Chain chain(0, 1, 1);
  SetClip(chain.head.get(), kRect);
  GcoRef<Clr> own(ClrGrayNew());
  DvSetFillColor(chain.next(), own.get());
  Clr* kept = chain.next()->fillColor;
  auto earlier = [](void*, const int32_t*, const double*, int32_t) { return 0; };
  int marker = 0;
  DvSetCellCallback(chain.next(), earlier, &marker);
  int fills = 0;
  chain.state.hook = [&](const char* slot) {
    // Throws at the second cell, when one cell has been drawn and the cell colour is already in
    // the device's field, so both the colour and the callback have to be put back on the way out.
    if (std::string(slot) == "FillPath" && ++fills == 2) GXE_THROW(kGxe_Failure);
  };
  TestImage image = Gray2x2();
  rt_Code code = geom_test::ErrorOf([&] { DrawImageOn(chain.head.get(), &image, 0, 0, 40, 40); });
  EXPECT_EQ(code, GXE_Code(kGxe_Failure));
  EXPECT_EQ(chain.next()->fillColor, kept);  // the cell colour is gone again
  EXPECT_EQ(chain.next()->cellCallback, +earlier);
  EXPECT_EQ(chain.next()->cellContext, &marker);
  // Without a failure the earlier callback comes back too.
  chain.state.hook = nullptr;
  DrawImageOn(chain.head.get(), &image, 0, 0, 40, 40);
  EXPECT_EQ(chain.next()->cellCallback, +earlier);
}

TEST_F(ClipTest, ADeviceThatClipsItselfStillGetsNothingUnderAnEmptyClip) {
  Chain chain(0, 1, 1);
  // The clipper was made at level 0 and stays in the chain; from now on the device says 3, a level
  // for which no clipper would be made.
  chain.state.query[kDvQueryClipLevel] = 3;  // the device changes its answer
  GcoRef<Pth> p(ParsePath(kCrossing));
  SetClip(chain.head.get(), "M0,0 L10,0 L10,10 L0,10 Z|M20,0 L30,0 L30,10 L20,10 Z");
  DvFillPath(chain.head.get(), p.get());
  EXPECT_TRUE(chain.state.Drawing().empty());
  // A clip the device never received is applied by the clipper.
  SetClip(chain.head.get(), kRect);
  DvFillPath(chain.head.get(), p.get());
  ASSERT_EQ(chain.state.Drawing().size(), 1u);
  EXPECT_EQ(chain.state.Drawing()[0],
            "FillPath rule=0 colour=none [M10,10 L30,10 L30,30 L10,30 L10,10]");
  // Without a clip it takes the fill directly.
  DvInitClip(chain.head.get());
  DvFillPath(chain.head.get(), p.get());
  EXPECT_EQ(chain.state.Drawing().back(), "FillPath rule=0 colour=none " + FormatPath(p.get()));
}

TEST_F(ClipTest, AClipperThatCannotBeMadeReleasesItsDeviceOnce) {
  // The first query is DVCLIPPER_IfNeeded's, the next ones the clipper's.
  for (int failAt : {1, 2, 3, 4}) {
    SCOPED_TRACE(failAt);
    RecState s;
    s.query[kDvQueryClipLevel] = 1;
    int n = 0;
    // Queries are counted from 1, so each round breaks at a different step of the making. By then
    // the device has been handed over and the test has no pointer to it: DVCLIPPER_IfNeeded must
    // release it itself, exactly once.
    s.onQuery = [&](uint32_t) {
      if (++n == failAt) GXE_THROW(kGxe_Failure);
    };
    rt_Code code = geom_test::ErrorOf([&] { GCO_Discard(DVCLIPPER_IfNeeded(NewRecDv(&s))); });
    EXPECT_EQ(code, GXE_Code(kGxe_Failure));
    EXPECT_EQ(s.destroyed, 1);
  }
}

TEST_F(ClipTest, ReleasingTheChainReleasesEveryElementOnce) {
  RecState s;
  s.query[kDvQueryClipLevel] = 0;
  Dv* clipper = DVCLIPPER_IfNeeded(NewRecDv(&s));
  DvFilter* top = DvFilterNew(clipper);
  SetClip(&top->super, kTriangle);  // the clipper holds a complex region
  // The single discard goes from the filter to the clipper, which frees its region, and on to the
  // device.
  GCO_Discard(top);
  EXPECT_EQ(s.destroyed, 1);
}

}  // namespace
