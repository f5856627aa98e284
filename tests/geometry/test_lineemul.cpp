// Line emulation: dash pieces, stroke outline polygons and arcs.
#include <cmath>
#include <vector>

#include "geom_test.h"
#include "geometry/gxe.h"
#include "geometry/lineemul.h"


namespace {

class LineEmulTest : public geom_test::Fixture {};

struct Piece {
  double from, to;  // x extent of one dash piece on a horizontal line
};

// The pieces of a dashed horizontal path: each moveto starts one, its last
// lineto ends it.
std::vector<Piece> Pieces(Pth* p) {
  std::vector<Piece> out;
  for (int32_t i = 0; i < PthCount(p); ++i) {
    double xy[2];
    int32_t t = PthGetPoint(p, i, xy);
    if (t == 0)
      out.push_back({xy[0], xy[0]});
    else
      out.back().to = xy[0];
  }
  return out;
}

Pth* Line(double x0, double x1) {
  Pth* p = PthNew();
  PthMoveTo(p, x0, 0);
  PthLineTo(p, x1, 0);
  return p;
}

TEST_F(LineEmulTest, DashPieces) {
  const double d31[2] = {3, 1};
  const double d2[1] = {2};
  const double d02[2] = {0, 2};
  struct Case {
    const double* dashes;
    int count;
    double phase;
    std::vector<Piece> want;
  } cases[] = {
      {d31, 2, 0, {{0, 3}, {4, 7}, {8, 10}}},
      {d31, 2, 2, {{0, 1}, {2, 5}, {6, 9}}},
      {d31, 2, 5, {{0, 2}, {3, 6}, {7, 10}}},
      {d31, 2, 3, {{1, 4}, {5, 8}, {9, 10}}},    // starts exactly at the gap
      {d31, 2, -1, {{1, 4}, {5, 8}, {9, 10}}},   // -1 is 3 into the pattern
      {d31, 2, 4e15 + 2, {{0, 1}, {2, 5}, {6, 9}}},  // reduced modulo the period
      {d31, 2, -4e15 - 1, {{1, 4}, {5, 8}, {9, 10}}},
      {d31, 2, INFINITY, {{0, 3}, {4, 7}, {8, 10}}},
      {d2, 1, 0, {{0, 2}, {4, 6}, {8, 10}}},     // odd pattern: dash and gap alternate
      {d2, 1, 2, {{2, 4}, {6, 8}}},
      {d2, 1, 6, {{2, 4}, {6, 8}}},              // period of an odd pattern is twice its sum
      {d02, 2, 0, {{0, 0}, {2, 2}, {4, 4}, {6, 6}, {8, 8}}},  // zero entries: dots
  };
  GcoRef<Pth> line(Line(0, 10));
  for (const auto& c : cases) {
    GcoRef<Pth> out(LINEMU_Dashes(line.get(), c.count, c.dashes, c.phase));
    auto got = Pieces(out.get());
    ASSERT_EQ(got.size(), c.want.size()) << "phase " << c.phase;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].from, c.want[i].from, 1e-9) << "phase " << c.phase << " piece " << i;
      EXPECT_NEAR(got[i].to, c.want[i].to, 1e-9) << "phase " << c.phase << " piece " << i;
    }
  }
}

TEST_F(LineEmulTest, DashesFollowCornersAndRestartPerSubpath) {
  GcoRef<Pth> p(PthNew());
  PthMoveTo(p.get(), 0, 0);
  PthLineTo(p.get(), 2, 0);
  PthLineTo(p.get(), 2, 2);  // the first dash of 3 turns the corner
  PthMoveTo(p.get(), 10, 0);
  PthLineTo(p.get(), 12, 0);
  const double d[2] = {3, 1};
  GcoRef<Pth> out(LINEMU_Dashes(p.get(), 2, d, 0));
  struct R {
    int32_t t;
    double x, y;
  } want[] = {{0, 0, 0}, {1, 2, 0}, {1, 2, 1}, {0, 10, 0}, {1, 12, 0}};
  ASSERT_EQ(PthCount(out.get()), 5);
  for (int32_t i = 0; i < 5; ++i) {
    double xy[2];
    EXPECT_EQ(PthGetPoint(out.get(), i, xy), want[i].t);
    EXPECT_NEAR(xy[0], want[i].x, 1e-12);
    EXPECT_NEAR(xy[1], want[i].y, 1e-12);
  }
}

TEST_F(LineEmulTest, BadDashArraysAndHugeResults) {
  GcoRef<Pth> line(Line(0, 10));
  const double zeros[2] = {0, 0}, negative[2] = {3, -1}, nan[1] = {NAN}, inf[1] = {INFINITY};
  for (const double* d : {zeros, negative, nan, inf}) {
    int n = (d == nan || d == inf) ? 1 : 2;
    EXPECT_EQ(ErrorOf([&] { LINEMU_Dashes(line.get(), n, d, 0); }),
              GXE_Code(kGxe_RangeCheck));
  }
  // Far more pieces than a path may hold: refused before any work is done.
  GcoRef<Pth> longLine(Line(0, 1e9));
  const double tiny[1] = {1e-3};
  EXPECT_EQ(ErrorOf([&] { LINEMU_Dashes(longLine.get(), 1, tiny, 0); }),
            GXE_Code(kGxe_LimitCheck));
  // Dashes below the spacing of doubles at the coordinates (0.125 at 1e15):
  // the cuts still advance along the line, so the walk ends with as many
  // pieces as the same line near the origin has, ending at the line's end.
  for (double base : {1000.0, 1e15}) {
    GcoRef<Pth> farLine(Line(base, base + 1000));
    const double fine[2] = {0.01, 0.01};
    GcoRef<Pth> out(LINEMU_Dashes(farLine.get(), 2, fine, 0));
    EXPECT_EQ(PthCount(out.get()), 100002) << base;
    double xy[2];
    PthGetPoint(out.get(), PthCount(out.get()) - 1, xy);
    EXPECT_EQ(xy[0], base + 1000) << base;
  }
  // No dash array: a copy.
  GcoRef<Pth> copy(LINEMU_Dashes(line.get(), 0, nullptr, 0));
  EXPECT_NE(copy.get(), line.get());
  EXPECT_EQ(PthCount(copy.get()), 2);
}

struct Pt {
  double x, y;
};

// The polygons of an outline path, as point lists (closepath records left
// out; curve records included).
std::vector<std::vector<Pt>> Polygons(Pth* p) {
  std::vector<std::vector<Pt>> out;
  for (int32_t i = 0; i < PthCount(p); ++i) {
    double xy[2];
    int32_t t = PthGetPoint(p, i, xy);
    if (t == 0) out.emplace_back();
    if (t != 3) out.back().push_back({xy[0], xy[1]});
  }
  return out;
}

void ExpectPolygon(const std::vector<Pt>& got, const std::vector<Pt>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, 1e-9) << "point " << i;
    EXPECT_NEAR(got[i].y, want[i].y, 1e-9) << "point " << i;
  }
}

TEST_F(LineEmulTest, CapsOfASingleSegment) {
  GcoRef<Pth> line(Line(0, 10));
  {
    GcoRef<Pth> out(LINEMU_Polygonize(line.get(), kLineCapButt, kLineJoinMiter, 2, 10));
    auto polys = Polygons(out.get());
    ASSERT_EQ(polys.size(), 1u);
    ExpectPolygon(polys[0], {{0, -1}, {0, 1}, {10, 1}, {10, -1}});
    EXPECT_EQ(PthGetPoint(out.get(), PthCount(out.get()) - 1, nullptr), 3);
  }
  {
    GcoRef<Pth> out(LINEMU_Polygonize(line.get(), kLineCapSquare, kLineJoinMiter, 2, 10));
    auto polys = Polygons(out.get());
    ASSERT_EQ(polys.size(), 1u);
    ExpectPolygon(polys[0], {{0, -1}, {-1, -1}, {-1, 1}, {0, 1},
                             {10, 1}, {11, 1}, {11, -1}, {10, -1}});
  }
  {
    GcoRef<Pth> out(LINEMU_Polygonize(line.get(), kLineCapRound, kLineJoinMiter, 2, 10));
    // moveto, two quarter curves, lineto, two quarter curves, closepath.
    ASSERT_EQ(PthCount(out.get()), 15);
    double xy[2];
    EXPECT_EQ(PthGetPoint(out.get(), 1, xy), 2);
    EXPECT_NEAR(xy[0], -0.55, 1e-9);  // S + 0.55 (C - S) behind the start
    EXPECT_NEAR(xy[1], -1, 1e-9);
    EXPECT_EQ(PthGetPoint(out.get(), 3, xy), 2);
    EXPECT_NEAR(xy[0], -1, 1e-9);  // the half circle's far point
    EXPECT_NEAR(xy[1], 0, 1e-9);
  }
}

TEST_F(LineEmulTest, JoinsOfAClosedSquare) {
  GcoRef<Pth> sq(PthNew());
  PthAddRect(sq.get(), 0, 0, 10, 10);
  GcoRef<Pth> out(LINEMU_Polygonize(sq.get(), kLineCapRound, kLineJoinMiter, 2, 10));
  auto polys = Polygons(out.get());
  ASSERT_EQ(polys.size(), 4u);  // one per side, no caps
  // The bottom side: miter at (0, 0) against (0, 10), at (10, 0) against
  // (10, 10); the outer corners are the miter tips.
  ExpectPolygon(polys[0], {{0, -1}, {-1, -1}, {-1, 0}, {0, 1},
                           {10, 1}, {11, 0}, {11, -1}, {10, -1}});
  for (const auto& poly : polys) EXPECT_EQ(poly.size(), 8u);
}

TEST_F(LineEmulTest, MiterLimitAndJoinKinds) {
  // An open path turning at (10, 0): a right angle, and a 10 degree spike.
  auto corner = [](double angleDeg) {
    Pth* p = PthNew();
    PthMoveTo(p, 0, 0);
    PthLineTo(p, 10, 0);
    double a = (180 - angleDeg) * 3.141592653589793 / 180;
    PthLineTo(p, 10 + 10 * std::cos(a), 10 * std::sin(a));
    return p;
  };
  GcoRef<Pth> right(corner(90)), spike(corner(10));
  struct Case {
    Pth* path;
    int join;
    size_t firstPolygonPoints;
  } cases[] = {
      {right.get(), kLineJoinMiter, 6},  // butt cap 2 + join 3 + the miter tip
      {spike.get(), kLineJoinMiter, 5},  // 1 / sin(5 degrees) = 11.47 > 10: bevel
      {right.get(), kLineJoinBevel, 5},
  };
  for (const auto& c : cases) {
    GcoRef<Pth> out(LINEMU_Polygonize(c.path, kLineCapButt, c.join, 2, 10));
    auto polys = Polygons(out.get());
    ASSERT_EQ(polys.size(), 2u);
    EXPECT_EQ(polys[0].size(), c.firstPolygonPoints) << c.join;
  }
  GcoRef<Pth> round(LINEMU_Polygonize(right.get(), kLineCapButt, kLineJoinRound, 2, 10));
  int curves = 0;
  for (int32_t i = 0; i < PthCount(round.get()); ++i)
    curves += PthGetPoint(round.get(), i, nullptr) == 2;
  EXPECT_EQ(curves, 2 * 2 * 3);  // a round join at each side of the corner
}

TEST_F(LineEmulTest, ArcsAsBezierCurves) {
  const double ident[6] = {1, 0, 0, 1, 0, 0};
  double out[8 * kArcMaxCurves];
  const double twoPi = 6.283185307179586, deg = 3.141592653589793 / 180;
  struct Case {
    double start, sweep;
    int curves;
  } cases[] = {
      {0, twoPi, 4},     {0, 100 * deg, 2}, {0, -twoPi, 4},  // clockwise arcs split the same
      {1, 90 * deg, 1},  {0, 5 * twoPi, 8},                   // reduced to 2 pi + (10 pi mod 4 pi)
      {0, -250 * deg, 3},
  };
  for (const auto& c : cases) {
    int n = xarc_to_bezier(ident, out, c.start, c.sweep);
    EXPECT_EQ(n, c.curves) << c.sweep;
    for (int i = 0; i < n; ++i) {
      const double* k = out + 8 * i;
      EXPECT_NEAR(std::hypot(k[0], k[1]), 1, 1e-12);
      EXPECT_NEAR(std::hypot(k[6], k[7]), 1, 1e-12);
      // The curve's middle stays close to the circle.
      double mx = (k[0] + 3 * k[2] + 3 * k[4] + k[6]) / 8;
      double my = (k[1] + 3 * k[3] + 3 * k[5] + k[7]) / 8;
      EXPECT_NEAR(std::hypot(mx, my), 1, 3e-4);
    }
  }
  // 100 degrees: two curves of 50.
  xarc_to_bezier(ident, out, 0, 100 * deg);
  EXPECT_NEAR(std::atan2(out[7], out[6]), 50 * deg, 1e-12);

  const double flat[6] = {0, 0, 0, 0, 3, 4};
  EXPECT_EQ(xarc_to_bezier(flat, out, 0, 1), 0);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[1], 4);
  const double shift[6] = {2, 0, 0, 2, 1, 1};
  EXPECT_EQ(xarc_to_bezier(shift, out, 0, 1e-7), 0);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(xarc_to_bezier(shift, out, 0, NAN), 0);
  EXPECT_EQ(xarc_to_bezier(shift, out, INFINITY, 1), 0);
}

}  // namespace
