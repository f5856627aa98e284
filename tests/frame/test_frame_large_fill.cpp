// Fills too large for one SVG element: psimport writes them in pieces that
// an SVG renderer reads, and the page looks as the peer draws it.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "frame_test.h"

namespace {

using frame_test::Raster;
using testing_support::TempDir;

// A wavy ring of 1,200,000 points with a hole of 200,000 (one subpath group,
// written as its pixels), and 10,000 bars in one fill (groups apart from
// each other, written as they are), the bars on whole pixels at 96 dpi so
// that neither renderer blends their edges.
constexpr char kDocument[] =
    "%!PS\n"
    "/N 1200000 def\n"
    "gsave 306 450 translate 250 0 moveto\n"
    "0 1 N 1 sub { 360 N div mul dup 40 mul sin 15 mul 250 add exch 2 copy cos mul 3 1 roll sin "
    "mul lineto } for closepath\n"
    "120 0 moveto 0 1 199999 { 0.0018 mul dup cos 120 mul exch sin 120 mul lineto } for closepath\n"
    "0.1 0.5 0.2 setrgbcolor eofill grestore\n"
    "0 1 9999 { dup 100 mod 5.25 mul 39 add exch 100 idiv 3 mul 21 add moveto 3 0 rlineto 0 1.5 "
    "rlineto -3 0 rlineto closepath } for\n"
    "0.8 0.1 0.1 setrgbcolor fill showpage\n";

// Pixels of `a` with no pixel of `b` near it (within one pixel, every
// channel within 96): anti-aliased edges of the two renderers may fall one
// pixel apart, nothing more. b is placed dy rows lower than a.
int64_t Unmatched(const Raster& a, const Raster& b, int dy) {
  int64_t bad = 0;
  auto at = [](const Raster& r, int x, int y) { return &r.rgb[3 * (size_t(y) * r.w + x)]; };
  for (int y = 1; y + 1 < a.h; ++y)
    for (int x = 1; x + 1 < std::min(a.w, b.w); ++x) {
      if (y + dy < 1 || y + dy + 1 >= b.h) continue;
      const uint8_t* p = at(a, x, y);
      bool near = false;
      for (int j = -1; j <= 1 && !near; ++j)
        for (int i = -1; i <= 1 && !near; ++i) {
          const uint8_t* q = at(b, x + i, y + dy + j);
          near = std::abs(p[0] - q[0]) <= 96 && std::abs(p[1] - q[1]) <= 96 &&
                 std::abs(p[2] - q[2]) <= 96;
        }
      bad += !near;
    }
  return bad;
}

TEST(LargeFill, PiecesRenderAsThePeerDrawsThePage) {
  for (const char* tool : {"rsvg-convert", "gs", "pngtopnm"})
    if (!testing_support::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  frame_test::UseBuiltLibrary();
  setenv("LD_LIBRARY_PATH", frame_test::kLibDir.c_str(), 1);
  unsetenv("TOVU_TRACE");
  TempDir dir("largefill");
  const std::string doc = dir / "ring.ps", out = dir.Mkdir("out"), page = out + "/page-1.svg";
  ASSERT_TRUE(testing_support::WriteFile(doc, kDocument));
  ASSERT_EQ(std::system((std::string(VOMEX_PSIMPORT) + " " + doc + " -o " + out +
                         " >/dev/null 2>&1")
                            .c_str()),
            0);
  const std::string svg = testing_support::ReadText(page);
  // Every element's path data stays small.
  size_t paths = 0, longest = 0;
  for (size_t at = svg.find(" d=\""); at != std::string::npos; at = svg.find(" d=\"", at + 1)) {
    ++paths;
    longest = std::max(longest, svg.find('"', at + 4) - (at + 4));
  }
  EXPECT_GT(paths, 4u);
  EXPECT_LT(longest, size_t{100000});
  const std::string ours = dir / "ours", peer = dir / "peer.ppm";
  ASSERT_EQ(testing_support::Shell("(rsvg-convert -o " + ours + ".png " + page + " && pngtopnm " +
                                   ours + ".png > " + ours + ".ppm)"),
            0);
  ASSERT_EQ(testing_support::Shell("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=ppmraw -r96 "
                                   "-dGraphicsAlphaBits=4 -o " + peer + " " + doc),
            0);
  const Raster a = frame_test::ReadPpm(ours + ".ppm"), b = frame_test::ReadPpm(peer);
  ASSERT_GT(a.w, 0);
  ASSERT_GT(b.w, 0);
  // The pages share their bottom edge.
  const int dy = b.h - a.h;
  int64_t green = 0, red = 0;
  for (size_t i = 0; i + 2 < a.rgb.size(); i += 3) {
    green += a.rgb[i + 1] > 100 && a.rgb[i] < 60;
    red += a.rgb[i] > 160 && a.rgb[i + 1] < 60;
  }
  EXPECT_GT(green, 150000);  // the ring
  EXPECT_GT(red, 30000);     // the bars
  const int64_t pixels = int64_t{a.w} * a.h;
  EXPECT_LT(Unmatched(a, b, dy), pixels / 500);
  EXPECT_LT(Unmatched(b, a, -dy), pixels / 500);
}

}  // namespace
