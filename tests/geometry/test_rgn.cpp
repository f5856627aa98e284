// Regions: scan conversion against a pixel-centre oracle, the operations
// against pixel-set arithmetic, clipping against a literal pixel walk, and
// the round trip region -> polygons -> region.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "failure.h"
#include "runtime/gco.h"
#include "runtime/rt_error.h"
#include "geometry/gxe.h"
#include "geometry/rgn.h"
#include "runtime_fixture.h"
#include "geom_test.h"

namespace {

using testing_support::FailureOf;

// Fixture for all the tests below. GXEBind runs in the BindMore hook, so what it sets up exists
// before a test body starts. The tests share one pattern: build a region, read it back as a pixel
// grid with PixelsOf, and compare that grid with one reached by another route. Regions are held in
// GcoRef or released by hand with GCO_Discard.
class RgnTest : public RuntimeTest {
 protected:
  // Its error names are interned before the count starts.
  void BindMore() override { GXEBind(); }
};

using geom_test::Grid;
using geom_test::Mismatches;
using geom_test::Oracle;
using geom_test::PixelsOf;
using geom_test::Polygon;

// ----- scan conversion
// ----------------------------------------------------------------------------

struct ScanCase {
  // Goes into the failure trace here and into the labels of the mask and shape round trip.
  const char* name;
  // Each polygon is a flat list of x, y pairs; the closing edge is implied.
  std::vector<Polygon> polys;
};

// Shapes shared by the oracle test and the round-trip test. A shape added here runs in both,
// except that the round trip skips shapes whose padded box passes 340.
std::vector<ScanCase> ScanTable() {
  Polygon outer = {0, 0, 10, 0, 10, 10, 0, 10};
  // Wound like the outer square, so the winding inside is 2: filled under non-zero, a hole under
  // even-odd.
  Polygon innerSame = {3, 3, 7, 3, 7, 7, 3, 7};
  // Wound against the outer square, so the winding inside is 0 and both rules leave a hole.
  Polygon innerOpposite = {3, 3, 3, 7, 7, 7, 7, 3};
  return {
      {"triangle", {{0, 0, 10, 0, 0, 10}}},
      {"bow-tie", {{0, 0, 10, 10, 10, 0, 0, 10}}},
      {"nested squares, same orientation", {outer, innerSame}},
      {"nested squares, opposite orientation", {outer, innerOpposite}},
      {"L", {{0, 0, 10, 0, 10, 3, 3, 3, 3, 10, 0, 10}}},
      {"ring with a hole, one polygon",
       {{0, 0, 10, 0, 10, 10, 0, 10, 0, 0, 3, 3, 3, 7, 7, 7, 7, 3, 3, 3}}},
      {"one-pixel column", {{5, 2, 6, 2, 6, 9, 5, 9}}},
      {"squares sharing an edge", {outer, {10, 0, 20, 0, 20, 10, 10, 10}}},
      {"pentagram", {{50, 0, 80, 90, 0, 30, 100, 30, 20, 90}}},
      {"zig-zag", {{0, 0, 7, 13, 2, 20, 9, 31, 0, 40, 30, 40, 21, 30, 28, 18, 20, 9, 30, 0}}},
      {"long edge, 1000 across 3000 rows", {{0, 0, 1000, 3000, 0, 3000}}},
      {"long edge leaning left", {{1000, 0, 1000, 3000, 0, 3000}}},
      {"steep sliver", {{10, 0, 18, 10, 14, 10}}},
  };
}

// Gives the bounding box of all points, widened by two pixels on each side so that a pixel set
// just beyond the shape still lands in the compared grid. The sentinels rely on at least one
// point; with none the box would stay inverted.
void Box(const std::vector<Polygon>& polys, int64_t& x0, int64_t& y0, int64_t& x1, int64_t& y1) {
  x0 = y0 = INT64_MAX;
  x1 = y1 = INT64_MIN;
  for (const Polygon& p : polys)
    for (size_t i = 0; i < p.size(); i += 2) {
      // Index i is the x of a pair and i + 1 its y, hence the step of two.
      x0 = std::min<int64_t>(x0, p[i]);
      x1 = std::max<int64_t>(x1, p[i]);
      y0 = std::min<int64_t>(y0, p[i + 1]);
      y1 = std::max<int64_t>(y1, p[i + 1]);
    }
  x0 -= 2;
  y0 -= 2;
  x1 += 2;
  y1 += 2;
}

// Flattens the polygons into point counts plus one coordinate array and calls the set constructor,
// even for a single polygon. That is how tests reach the general conversion for shapes
// Rgn_NewPolygon would treat specially. The caller owns the result.
Rgn* ConvertSet(const std::vector<Polygon>& polys, int rule) {
  std::vector<int32_t> counts, xy;
  for (const Polygon& p : polys) {
    // The count is in points, half the number of coordinates.
    counts.push_back(int32_t(p.size() / 2));
    xy.insert(xy.end(), p.begin(), p.end());
  }
  return Rgn_NewPolygonSet(int32_t(counts.size()), counts.data(), xy.data(), rule);
}

TEST_F(RgnTest, ScanConversionMatchesThePixelCentreOracle) {
  for (const ScanCase& c : ScanTable()) {
    for (int rule : {kRgnEvenOdd, kRgnNonZero}) {
      SCOPED_TRACE(::testing::Message() << c.name << " rule " << rule);
      int64_t x0, y0, x1, y1;
      Box(c.polys, x0, y0, x1, y1);
      // The expected grid is computed once and serves both constructors below.
      Grid want = Oracle(c.polys, rule, x0, y0, x1, y1);
      GcoRef<Rgn> set(ConvertSet(c.polys, rule));
      int64_t outside = 0;
      EXPECT_EQ(Mismatches(PixelsOf(set.get(), x0, y0, x1, y1, &outside), want), 0);
      // The grid comparison cannot see pixels beyond the box, so their count is checked
      // separately.
      EXPECT_EQ(outside, 0);
      if (c.polys.size() == 1) {  // the single-polygon paths (rectangle, monotone, general)
        const Polygon& p = c.polys[0];
        GcoRef<Rgn> one(Rgn_NewPolygon(int32_t(p.size() / 2), p.data(), rule));
        EXPECT_EQ(Mismatches(PixelsOf(one.get(), x0, y0, x1, y1, &outside), want), 0);
        EXPECT_EQ(outside, 0);
      }
    }
  }
}

// Exact stepping: with a per-row step truncated to 1/256 the long edge would
// drift by 3000 / 256 pixels at its bottom.
TEST_F(RgnTest, LongEdgesDoNotDrift) {
  // The left edge is x = 0 and the right edge x = y / 3, a slope with no exact binary fraction.
  const Polygon tri = {0, 0, 1000, 3000, 0, 3000};
  GcoRef<Rgn> r(Rgn_NewPolygon(3, tri.data(), kRgnNonZero));
  // The rows are read directly below, which only makes sense for a complex region.
  ASSERT_EQ(r->kind, kRgnComplex);
  // The first rows, the middle and the last rows: accumulated error would be largest at the
  // bottom.
  for (int32_t y : {0, 1, 1499, 2998, 2999}) {
    // The row table starts at firstY, so a device row has to be rebased before indexing.
    const int32_t* row = r->rows[y - r->firstY];
    ASSERT_NE(row, nullptr);
    // The first entry of a row counts the numbers after it, two per span; both span ends are
    // inclusive.
    ASSERT_EQ(row[0], 2);
    // The right crossing is at (y + 0.5) / 3; the last centre left of it.
    double cross = (y + 0.5) / 3;
    // On row 2999 the crossing is 999.83 and the last pixel 999. On row 1 it is exactly 0.5, and
    // pixel 0, whose centre lies on it, still counts. On row 0 it is 0.17, giving -1: the row
    // stores the empty span 0 .. -1 rather than being absent.
    int32_t last = int32_t(std::floor(cross - 0.5));
    EXPECT_EQ(row[1], 0) << y;
    EXPECT_EQ(row[2], last) << y;
  }
}

TEST_F(RgnTest, MonotoneAndGeneralPathsAgreeOnRandomConvexPolygons) {
  // A fixed seed keeps the trials the same from run to run.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> c(-400, 400);
  for (int trial = 0; trial < 60; ++trial) {
    // A convex polygon: points on a circle-ish, sorted by angle.
    int n = 3 + trial % 9;
    // The angle is the first member of the pair, so the plain sort orders the points by angle
    // around the origin and falls back to x and y on ties.
    std::vector<std::pair<double, std::pair<int, int>>> pts;
    for (int i = 0; i < n; ++i) {
      int x = c(rng), y = c(rng);
      pts.push_back({std::atan2(double(y), double(x)), {x, y}});
    }
    std::sort(pts.begin(), pts.end());
    Polygon p;
    for (auto& q : pts) {
      p.push_back(q.second.first);
      p.push_back(q.second.second);
    }
    // The same points go through the single-polygon constructor and through the set constructor,
    // and the two grids must match cell for cell.
    GcoRef<Rgn> mono(Rgn_NewPolygon(n, p.data(), kRgnEvenOdd));
    GcoRef<Rgn> general(ConvertSet({p}, kRgnEvenOdd));
    // Coordinates stay within -400 .. 400, so this grid leaves a margin of two pixels around them.
    Grid a = PixelsOf(mono.get(), -402, -402, 402, 402);
    Grid b = PixelsOf(general.get(), -402, -402, 402, 402);
    EXPECT_TRUE(a.v == b.v) << "trial " << trial;
  }
}

TEST_F(RgnTest, RectanglesAndDegeneratePolygons) {
  // The first point is repeated at the end. Passing a count of 5 includes it; a count of 4 leaves
  // the closing edge implied.
  const int32_t closed[] = {0, 0, 10, 0, 10, 10, 0, 10, 0, 0};
  GcoRef<Rgn> a(Rgn_NewPolygon(5, closed, kRgnNonZero));
  EXPECT_EQ(a->kind, kRgnRect);
  EXPECT_EQ(a->x0, 0);
  EXPECT_EQ(a->y0, 0);
  // Rectangle bounds are half-open: x1 = 10 means the last column is 9.
  EXPECT_EQ(a->x1, 10);
  EXPECT_EQ(a->y1, 10);
  GcoRef<Rgn> b(Rgn_NewPolygon(4, closed, kRgnNonZero));  // monotone, then simplified
  EXPECT_EQ(b->kind, kRgnRect);
  EXPECT_EQ(b->x1, 10);
  EXPECT_EQ(b->y1, 10);
  // A vertical line has no width, yet it yields a region one pixel wide: columns 4 up to but not
  // including 5, rows 0 up to 10.
  const int32_t line[] = {4, 0, 4, 10, 4, 10, 4, 0, 4, 0};
  GcoRef<Rgn> c(Rgn_NewPolygon(5, line, kRgnNonZero));
  EXPECT_EQ(c->kind, kRgnRect);
  EXPECT_EQ(c->x0, 4);
  EXPECT_EQ(c->x1, 5);
  EXPECT_EQ(c->y1, 10);
  // Two points enclose nothing and give the null region, not an error.
  GcoRef<Rgn> d(Rgn_NewPolygon(2, closed, kRgnNonZero));
  EXPECT_EQ(d->kind, kRgnNull);
  // Unlike the vertical line above, a horizontal one covers no rows and ends up null.
  const int32_t flat[] = {0, 5, 10, 5, 20, 5};
  GcoRef<Rgn> e(Rgn_NewPolygon(3, flat, kRgnNonZero));
  EXPECT_EQ(e->kind, kRgnNull);
  // The corners arrive in reverse order; the constructor must sort each axis, giving 0, 5, 10, 20.
  const int32_t box[4] = {10, 20, 0, 5};
  GcoRef<Rgn> f(Rgn_NewRectangle(box));
  EXPECT_EQ(f->x0, 0);
  EXPECT_EQ(f->y0, 5);
  EXPECT_EQ(f->x1, 10);
  EXPECT_EQ(f->y1, 20);
  // Equal corners make a box without pixels, which becomes the null kind instead of a rectangle of
  // size zero.
  const int32_t empty[4] = {3, 3, 3, 3};
  GcoRef<Rgn> g(Rgn_NewRectangle(empty));
  EXPECT_EQ(g->kind, kRgnNull);
}

TEST_F(RgnTest, TriangleRowsAndTheSliver) {
  const int32_t tri[] = {0, 0, 10, 0, 0, 10};
  GcoRef<Rgn> t(Rgn_NewPolygon(3, tri, kRgnNonZero));
  ASSERT_EQ(t->kind, kRgnComplex);
  EXPECT_EQ(t->firstY, 0);
  EXPECT_EQ(t->rows[0][0], 2);
  EXPECT_EQ(t->rows[0][1], 0);
  // The slanted edge is x = 10 - y. At the centre of row 0 it crosses at 9.5, exactly on the
  // centre of pixel 9, which is included; at row 9 it crosses at 0.5 and leaves only pixel 0.
  EXPECT_EQ(t->rows[0][2], 9);
  EXPECT_EQ(t->rows[9][1], 0);
  EXPECT_EQ(t->rows[9][2], 0);
  // Crossings 10.2 and 10.4 on row 0: the span 10 .. 9 covers nothing.
  const int32_t sliver[] = {10, 0, 18, 10, 14, 10};
  GcoRef<Rgn> s(Rgn_NewPolygon(3, sliver, kRgnEvenOdd));
  ASSERT_EQ(s->kind, kRgnComplex);
  ASSERT_EQ(s->firstY, 0);
  EXPECT_EQ(s->rows[0][0], 2);
  // The first pixel is the first centre at or after 10.2, which is 10, and the last is the final
  // centre at or before 10.4, which is 9. The empty span is stored as it is, so code that reads
  // rows must accept an end one less than its start.
  EXPECT_EQ(s->rows[0][1], 10);
  EXPECT_EQ(s->rows[0][2], 9);
  const int32_t pt[2] = {10, 0};
  // Even the column where the empty span starts must test as outside.
  EXPECT_EQ(Rgn_IsPointInside(s.get(), pt), 0);
}

TEST_F(RgnTest, BowTieRowTwoHoldsTwoSpansUnderBothRules) {
  const int32_t bow[] = {0, 0, 10, 10, 10, 0, 0, 10};
  for (int rule : {kRgnEvenOdd, kRgnNonZero}) {
    GcoRef<Rgn> r(Rgn_NewPolygon(4, bow, rule));
    ASSERT_EQ(r->kind, kRgnComplex);
    // At the centre of row 2, y = 2.5, the edges cross at 0, 2.5, 7.5 and 10.
    const int32_t* row = r->rows[2 - r->firstY];
    // Four numbers are two spans. The windings of the first two crossings cancel, so non-zero
    // leaves the middle open just as even-odd does.
    EXPECT_EQ(row[0], 4) << rule;
  }
}

TEST_F(RgnTest, PathsDispatchOnTheirTypes) {
  const int32_t xy[] = {0, 0, 10, 0, 0, 10, 20, 0, 30, 0, 20, 10};
  // Type 0 starts a subpath and type 1 draws a line to the point, so the six points form two
  // triangles.
  const uint8_t two[] = {0, 1, 1, 0, 1, 1};
  GcoRef<Rgn> r(Rgn_NewPath(6, xy, two, kRgnNonZero));
  ASSERT_NE(r.get(), nullptr);
  Grid g = PixelsOf(r.get(), -2, -2, 34, 12);
  Grid want = Oracle({{0, 0, 10, 0, 0, 10}, {20, 0, 30, 0, 20, 10}}, kRgnNonZero, -2, -2, 34, 12);
  EXPECT_EQ(Mismatches(g, want), 0);
  // No point starts a subpath, so nothing is built and the result is a null pointer, not a null
  // region. A count of zero does the same.
  const uint8_t none[] = {1, 1, 1, 1, 1, 1};
  EXPECT_EQ(Rgn_NewPath(6, xy, none, kRgnNonZero), nullptr);
  EXPECT_EQ(Rgn_NewPath(0, xy, two, kRgnNonZero), nullptr);
  // Closepath points are ordinary vertices.
  const int32_t closedXy[] = {0, 0, 10, 0, 10, 10, 0, 10, 0, 0};
  const uint8_t closedTypes[] = {0, 1, 1, 1, 3};
  // The closing point repeats the first corner, and the result is still recognised as a rectangle.
  GcoRef<Rgn> sq(Rgn_NewPath(5, closedXy, closedTypes, kRgnNonZero));
  EXPECT_EQ(sq->kind, kRgnRect);
}

TEST_F(RgnTest, CurvesAreSteppedAndCheckedForTheirPoints) {
  // Collinear control points: D = 0, one edge from P0 to P3.
  const int32_t line[] = {0, 0, 3, 3, 6, 6, 9, 9, 0, 9};
  // Type 2 marks curve points, which come in threes: two control points, then the end point.
  const uint8_t lineTypes[] = {0, 2, 2, 2, 1};
  GcoRef<Rgn> a(Rgn_NewComplexShape(5, line, lineTypes, kRgnNonZero));
  // The temporary vector lives until the end of the full expression, so its data outlasts the
  // call.
  GcoRef<Rgn> b(Rgn_NewPolygon(3, std::vector<int32_t>{0, 0, 9, 9, 0, 9}.data(), kRgnNonZero));
  EXPECT_TRUE(PixelsOf(a.get(), -1, -1, 11, 11).v == PixelsOf(b.get(), -1, -1, 11, 11).v);
  // A real curve bulges out of the chord but stays in the control hull.
  const int32_t arc[] = {0, 0, 0, 100, 100, 100, 100, 0};
  const uint8_t arcTypes[] = {0, 2, 2, 2};
  GcoRef<Rgn> c(Rgn_NewComplexShape(4, arc, arcTypes, kRgnNonZero));
  ASSERT_EQ(c->kind, kRgnComplex);
  // At the curve's midpoint y is (0 + 3 * 100 + 3 * 100 + 0) / 8 = 75 with x = 50, so the two
  // probes lie just below and just above that height.
  const int32_t mid[2] = {50, 70}, out[2] = {50, 80};
  EXPECT_EQ(Rgn_IsPointInside(c.get(), mid), 1);
  EXPECT_EQ(Rgn_IsPointInside(c.get(), out), 0);  // the curve's top is at 75
  // A curve point without its two followers in the subpath.
  const uint8_t shortTypes[] = {0, 2, 2, 0};
  rt_TryBlock blk;
  int caught = 0;
  // The discard matters only if the call returns. The flag set in the handler makes a missing
  // error fail the test too.
  RT_TRY(blk) { GCO_Discard(Rgn_NewComplexShape(4, arc, shortTypes, kRgnNonZero)); }
  RT_CATCH(blk) {
    EXPECT_EQ(blk.code, GXE_Code(kGxe_RangeCheck));
    caught = 1;
  }
  EXPECT_EQ(caught, 1);
}

// Every subpath closes from its last point back to its first, like a
// polygon: under the non-zero rule an inner square drawn the other way is a
// hole, whichever constructor is used.
TEST_F(RgnTest, CurvedPathsCloseTheirSubpathsLikePolygons) {
  // The first four points run one way round and the last four the other; neither subpath repeats
  // its first point.
  const int32_t xy[] = {0, 0, 10, 0, 10, 10, 0, 10, 3, 3, 3, 7, 7, 7, 7, 3};
  const uint8_t types[] = {0, 1, 1, 1, 0, 1, 1, 1};
  GcoRef<Rgn> shape(Rgn_NewComplexShape(8, xy, types, kRgnNonZero));
  GcoRef<Rgn> set(
      ConvertSet({{0, 0, 10, 0, 10, 10, 0, 10}, {3, 3, 3, 7, 7, 7, 7, 3}}, kRgnNonZero));
  EXPECT_TRUE(PixelsOf(shape.get(), -1, -1, 12, 12).v == PixelsOf(set.get(), -1, -1, 12, 12).v);
  // At this point the windings of the two squares are +1 and -1, which add up to 0.
  const int32_t hole[2] = {5, 5};
  EXPECT_EQ(Rgn_IsPointInside(shape.get(), hole), 0);
}

TEST_F(RgnTest, MasksBecomeSpans) {
  // The highest bit is the leftmost pixel. With the mask placed at x = 100, 0xF0 gives columns 100
  // to 103, and 0x0F gives 100 + 8 + 4 = 112 to 115.
  const uint8_t bits[] = {0xF0, 0x0F};
  GcoRef<Rgn> r(Rgn_NewMask(100, 50, 16, 1, bits, 0));
  ASSERT_EQ(r->kind, kRgnComplex);
  ASSERT_EQ(r->firstY, 50);
  const int32_t* row = r->rows[0];
  ASSERT_EQ(row[0], 4);
  EXPECT_EQ(row[1], 100);
  EXPECT_EQ(row[2], 103);
  EXPECT_EQ(row[3], 112);
  EXPECT_EQ(row[4], 115);
  // Only the middle row has bits, nine in a run across the byte boundary, so the mask collapses to
  // the rectangle 0 .. 9 by 1 .. 2.
  const uint8_t rows2[] = {0x00, 0x00, 0xFF, 0x80, 0x00, 0x00};  // rowBytes 2, w 9
  GcoRef<Rgn> s(Rgn_NewMask(0, 0, 9, 3, rows2, 2));
  EXPECT_EQ(s->kind, kRgnRect);
  EXPECT_EQ(s->x0, 0);
  EXPECT_EQ(s->x1, 9);
  EXPECT_EQ(s->y0, 1);
  EXPECT_EQ(s->y1, 2);
  // The values are x, y, width, height and bytes per row. The first set has one byte per row where
  // nine pixels need two; in the second, x plus width passes the 32-bit range.
  for (auto bad :
       {std::vector<int32_t>{0, 0, 9, 3, 1}, std::vector<int32_t>{INT32_MAX - 3, 0, 9, 1, 2}}) {
    rt_TryBlock blk;
    int caught = 0;
    RT_TRY(blk) { GCO_Discard(Rgn_NewMask(bad[0], bad[1], bad[2], bad[3], rows2, bad[4])); }
    RT_CATCH(blk) {
      EXPECT_EQ(blk.code, GXE_Code(kGxe_RangeCheck));
      caught = 1;
    }
    EXPECT_EQ(caught, 1);
  }
}

// ----- bounded work
// ---------------------------------------------------------------------------------

TEST_F(RgnTest, FarPointsAreCutToTheGuardBox) {
  // The apex is so far away that within the guard box the sides move by only a few hundredths of a
  // pixel.
  const int32_t tri[] = {0, 0, 100, 0, 50, 2000000000};
  GcoRef<Rgn> r(Rgn_NewPolygon(3, tri, kRgnNonZero));
  // Within the guard the edges are all but vertical: one span on every row.
  ASSERT_EQ(r->kind, kRgnRect);
  EXPECT_EQ(r->x0, 0);
  EXPECT_EQ(r->x1, 100);
  EXPECT_EQ(r->y0, 0);
  EXPECT_EQ(r->y1, kRgnDefaultGuard);
  const int32_t leaning[] = {0, 0, 2000000, 0, 1000000, 2000000000};
  // Row 0 would reach to nearly x = 2000000, well past the guard, while the left side moves one
  // pixel in 2000 rows.
  GcoRef<Rgn> c(Rgn_NewPolygon(3, leaning, kRgnNonZero));
  ASSERT_EQ(c->kind, kRgnComplex);
  // Both sides are widened first so that the sum cannot overflow 32 bits.
  EXPECT_LE(int64_t{c->firstY} + c->rowCount, int64_t{kRgnDefaultGuard} + 1);
  EXPECT_EQ(c->rows[0][2], kRgnDefaultGuard - 1);  // cut at the guard's right side
  // The oracle looks at a small corner only; the whole region would be far too large for a pixel
  // grid.
  Grid want = Oracle({{0, 0, 2000000, 0, 1000000, 2000000000}}, kRgnNonZero, -2, -2, 102, 40);
  EXPECT_EQ(Mismatches(PixelsOf(c.get(), -2, -2, 102, 40), want), 0);

  int32_t old[4];
  // The guard box is state shared by all conversions, so the old one is saved before it is
  // replaced.
  Rgn_GetGuardBox(old);
  const int32_t guard[4] = {0, 0, 60, 20};
  Rgn_SetGuardBox(guard);
  const int32_t wide[] = {-2000000000, -2000000000, 2000000000, -2000000000, 0, 2000000000};
  GcoRef<Rgn> w(Rgn_NewPolygon(3, wide, kRgnNonZero));
  // Restored straight after the conversion, ahead of the checks, so that a failed check cannot
  // leave the small guard behind.
  Rgn_SetGuardBox(old);
  EXPECT_EQ(w->kind, kRgnRect);
  EXPECT_EQ(w->x0, 0);
  EXPECT_EQ(w->y0, 0);
  EXPECT_EQ(w->x1, 60);
  EXPECT_EQ(w->y1, 20);
}

TEST_F(RgnTest, TooMuchWorkRaisesLimitCheck) {
  // 300 tall slivers: 600 edges crossing 2^21 rows each.
  std::vector<int32_t> counts, xy;
  // Each sliver has two edges that cross rows, its top being horizontal. That makes 600 * 2^21,
  // about 1.26 billion edge steps, which must be refused instead of carried out.
  for (int i = 0; i < 300; ++i) {
    counts.push_back(3);
    xy.insert(xy.end(), {i * 4, -kRgnDefaultGuard, i * 4 + 2, -kRgnDefaultGuard, i * 4 + 1,
                         kRgnDefaultGuard});
  }
  rt_TryBlock blk;
  int caught = 0;
  RT_TRY(blk) { GCO_Discard(Rgn_NewPolygonSet(300, counts.data(), xy.data(), kRgnNonZero)); }
  RT_CATCH(blk) {
    EXPECT_EQ(blk.code, GXE_Code(kGxe_LimitCheck));
    caught = 1;
  }
  EXPECT_EQ(caught, 1);

  // The largest guard box: one edge across its whole height crosses 2^31
  // rows, more than a count of 32 bits holds; refused before it is stored,
  // for monotone and general polygons.
  int32_t old[4];
  Rgn_GetGuardBox(old);
  // From -2^30 to 2^30 is 2^31 rows, one more than INT32_MAX.
  const int32_t big[4] = {-(1 << 30), -(1 << 30), 1 << 30, 1 << 30};
  Rgn_SetGuardBox(big);
  const int32_t bowTie[] = {0, -(1 << 30), 10, 1 << 30, 10, -(1 << 30), 0, 1 << 30};
  const int32_t four[1] = {4};
  // A triangle whose two long sides each cross all 2^31 rows, for the monotone path.
  const int32_t tall[] = {0, -(1 << 30), 10, -(1 << 30), 5, 1 << 30};
  // ErrorOf runs the call and hands back the code it raised, so the same check needs no try block.
  EXPECT_EQ(ErrorOf([&] { GCO_Discard(Rgn_NewPolygonSet(1, four, bowTie, kRgnNonZero)); }),
            GXE_Code(kGxe_LimitCheck));
  EXPECT_EQ(ErrorOf([&] { GCO_Discard(Rgn_NewPolygon(4, bowTie, kRgnEvenOdd)); }),
            GXE_Code(kGxe_LimitCheck));
  EXPECT_EQ(ErrorOf([&] { GCO_Discard(Rgn_NewPolygon(3, tall, kRgnNonZero)); }),
            GXE_Code(kGxe_LimitCheck));
  // The guard outlives this test; later conversions would otherwise run with the huge box.
  Rgn_SetGuardBox(old);
}

// A clip of many subpaths over many rows: the work follows the edges that
// cross each row, not rows times subpaths, and rows nothing crosses are
// skipped. The pixels stay those of the oracle.
TEST_F(RgnTest, WorkFollowsTheEdgesOfEachRow) {
  std::vector<Polygon> squares;  // 3 rows tall each, one empty row between them
  for (int32_t i = 0; i < 2000; ++i)
    squares.push_back({0, 4 * i, 10, 4 * i, 10, 4 * i + 3, 0, 4 * i + 3});
  // Two small squares far apart: the rows between them are absent.
  std::vector<Polygon> far = {{0, 0, 5, 0, 5, 2, 0, 2},
                              {0, 900000, 5, 900000, 5, 900002, 0, 900002}};
  struct Case {
    const char* what;
    std::vector<Polygon>* polys;
    // Expected work: each square has two upright edges, so edge steps are squares * 2 * height.
    // For 2000 squares of 3 rows that is 6000 rows and 12000 steps; for the distant pair 4 rows
    // and 8 steps.
    int64_t rows, edgeSteps;
  } cases[] = {
      {"2000 subpaths over 8000 rows", &squares, 2000 * 3, 2000 * 2 * 3},
      {"two subpaths 900000 rows apart", &far, 2 * 2, 2 * 2 * 2},
  };
  for (const Case& c : cases) {
    for (int rule : {kRgnNonZero, kRgnEvenOdd}) {
      // The counters keep running across conversions, so only the difference between two readings
      // belongs to this one.
      const RgnScanWork before = Rgn_GetScanWork();
      GcoRef<Rgn> r(ConvertSet(*c.polys, rule));
      const RgnScanWork after = Rgn_GetScanWork();
      // The empty row below each subpath is looked at once.
      EXPECT_LE(after.rows - before.rows, c.rows + int64_t(c.polys->size())) << c.what;
      EXPECT_GE(after.rows - before.rows, c.rows) << c.what;
      // Exact, not a bound: an edge must cost one step on each row it crosses and nothing
      // elsewhere.
      EXPECT_EQ(after.edgeSteps - before.edgeSteps, c.edgeSteps) << c.what;
      ASSERT_EQ(r->kind, kRgnComplex) << c.what;
      for (const Polygon& p : *c.polys) {
        // p[5] is the y of the square's bottom corner. The bottom is exclusive, so that row is
        // already outside, and no other square starts on it.
        const int32_t inside[2] = {p[0] + 2, p[1] + 1}, below[2] = {p[0] + 2, p[5]};
        EXPECT_EQ(Rgn_IsPointInside(r.get(), inside), 1) << c.what;
        EXPECT_EQ(Rgn_IsPointInside(r.get(), below), 0) << c.what;
      }
    }
  }
  // Overlapping subpaths started in the same row keep their order: both
  // rules give the oracle's pixels.
  std::vector<Polygon> crossing;
  // All forty quadrilaterals have their first point on row 0 and overlap heavily. Coordinates stay
  // between 0 and 66, inside the grid used below.
  for (int32_t i = 0; i < 40; ++i)
    crossing.push_back({i, 0, 60 - i, 50, 30, 60 + i % 7, 2 * i % 13, 20});
  for (int rule : {kRgnNonZero, kRgnEvenOdd}) {
    GcoRef<Rgn> r(ConvertSet(crossing, rule));
    EXPECT_EQ(Mismatches(PixelsOf(r.get(), -2, -2, 70, 70), Oracle(crossing, rule, -2, -2, 70, 70)),
              0);
  }
}

// ----- operations
// --------------------------------------------------------------------------------------

Rgn* Complex(int32_t firstY, std::vector<std::vector<int32_t>> rows) {
  // Rows given as span lists; an empty vector is an absent row.
  std::vector<uint8_t> dummy;
  // The region is assembled field by field and never simplified, so it stays complex even when its
  // rows form a rectangle or hold nothing. Several tests depend on that.
  Rgn* r = GenericAlloc<Rgn>(RgnBind());
  r->kind = kRgnComplex;
  r->firstY = firstY;
  r->rowCount = int32_t(rows.size());
  // The row table has to start out as null pointers, because the loop skips absent rows without
  // writing to them.
  r->rows = static_cast<int32_t**>(rt_clallocX(r->rowCount, sizeof(int32_t*)));
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].empty()) continue;
    // One number more than the span list, for the count stored in front.
    r->rows[i] = static_cast<int32_t*>(rt_allocX(int64_t(rows[i].size()) + 1, sizeof(int32_t)));
    r->rows[i][0] = int32_t(rows[i].size());
    std::memcpy(r->rows[i] + 1, rows[i].data(), rows[i].size() * sizeof(int32_t));
  }
  return r;
}

// Bounds are half-open here but inclusive in the rows given to Complex: Rect(0, 0, 10, 10) covers
// the same pixels as ten rows of {0, 9}.
Rgn* Rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  const int32_t b[4] = {x0, y0, x1, y1};
  return Rgn_NewRectangle(b);
}

TEST_F(RgnTest, SimplifyTrimsAndFindsRectangles) {
  // The first row is 20 and absent, so the pixels lie on rows 21 and 22 in columns 5 to 9, giving
  // the half-open bounds 5, 21, 10, 23.
  Rgn* r = Complex(20, {{}, {5, 9}, {5, 9}, {}});
  // The region is changed in place and returned, so the caller still holds just one object to
  // release.
  EXPECT_EQ(Rgn_Simplify(r), r);
  EXPECT_EQ(r->kind, kRgnRect);
  EXPECT_EQ(r->x0, 5);
  EXPECT_EQ(r->y0, 21);
  EXPECT_EQ(r->x1, 10);
  EXPECT_EQ(r->y1, 23);
  GCO_Discard(r);
  Rgn* n = Complex(0, {{}, {}});
  Rgn_Simplify(n);
  EXPECT_EQ(n->kind, kRgnNull);
  GCO_Discard(n);
  // The two middle rows differ, so no rectangle fits; only the absent rows at both ends are
  // trimmed, which moves firstY to 1.
  Rgn* c = Complex(0, {{}, {1, 2}, {1, 3}, {}});
  Rgn_Simplify(c);
  EXPECT_EQ(c->kind, kRgnComplex);
  EXPECT_EQ(c->firstY, 1);
  EXPECT_EQ(c->rowCount, 2);
  GCO_Discard(c);
}

TEST_F(RgnTest, MergeOfSimpleKinds) {
  GcoRef<Rgn> right(Rect(10, 0, 20, 10));
  // Merge takes over its first argument and only reads the second: the new rectangle is never
  // released here, while the other stays with its GcoRef. The two share the line x = 10 but no
  // pixel, so the result is null.
  GcoRef<Rgn> m1(Rgn_Merge(Rect(0, 0, 10, 10), right.get()));
  EXPECT_EQ(m1->kind, kRgnNull);
  GcoRef<Rgn> corner(Rect(5, 5, 20, 20));
  GcoRef<Rgn> m2(Rgn_Merge(Rect(0, 0, 10, 10), corner.get()));
  ASSERT_EQ(m2->kind, kRgnRect);
  EXPECT_EQ(m2->x0, 5);
  EXPECT_EQ(m2->y0, 5);
  EXPECT_EQ(m2->x1, 10);
  EXPECT_EQ(m2->y1, 10);
  GcoRef<Rgn> null(Rgn_NewNull());
  GcoRef<Rgn> m3(Rgn_Merge(Rgn_NewInfinite(), null.get()));
  EXPECT_EQ(m3->kind, kRgnNull);
  // The result must be an object of its own. Handing back the second argument would need an extra
  // reference, and the use count of 1 shows that none was taken.
  EXPECT_NE(m3.get(), null.get());
  EXPECT_EQ(GCO_GetUseCount(null.get()), 1);
  GcoRef<Rgn> inf(Rgn_NewInfinite());
  GcoRef<Rgn> m4(Rgn_Merge(Rect(1, 2, 3, 4), inf.get()));
  EXPECT_EQ(m4->kind, kRgnRect);
  GcoRef<Rgn> shape(Complex(0, {{0, 3, 6, 9}, {2, 4}}));
  GcoRef<Rgn> m5(Rgn_Merge(Rgn_NewInfinite(), shape.get()));
  ASSERT_EQ(m5->kind, kRgnComplex);
  // The rows are copied, not shared, so each region can be released independently.
  EXPECT_NE(m5->rows[0], shape->rows[0]);
  EXPECT_TRUE(PixelsOf(m5.get(), -1, -1, 12, 4).v == PixelsOf(shape.get(), -1, -1, 12, 4).v);
}

// A table of regions: rectangles, masks, and the rows that exercise the
// rectangle-against-row bounds (a rectangle ending at, or starting on, a
// row's last column).
std::vector<Rgn*> RegionTable() {
  // The caller releases each entry. Order matters: the clipping test picks entry 5, the first
  // complex region, by its index, so new entries belong at the end.
  std::vector<Rgn*> t;
  t.push_back(Rect(0, 0, 10, 10));
  t.push_back(Rect(0, 0, 9, 3));
  t.push_back(Rect(9, 0, 20, 3));
  t.push_back(Rect(3, 2, 4, 3));
  t.push_back(Rect(-5, -5, 30, 30));
  // The last row ends in a single pixel at column 9. The rectangle ending at x1 = 9 must miss it,
  // and the one starting at x0 = 9 must hit it.
  t.push_back(Complex(0, {{0, 9}, {0, 9}, {2, 4, 9, 9}}));
  // Covers an absent row between filled ones and a span that begins at a negative column.
  t.push_back(Complex(1, {{0, 2, 5, 8}, {}, {9, 12}, {-3, 0}}));
  std::mt19937 rng(99);
  for (int k = 0; k < 4; ++k) {
    std::vector<uint8_t> bits(3 * 14);
    // Combining two draws with AND leaves about one bit in four set, which makes many short spans
    // and gaps.
    for (auto& b : bits) b = uint8_t(rng() & rng());
    t.push_back(Rgn_NewMask(-3 + k, -2 + k, 21, 14, bits.data(), 3));
  }
  return t;
}

TEST_F(RgnTest, MergeIsThePixelIntersection) {
  std::vector<Rgn*> table = RegionTable();
  for (size_t i = 0; i < table.size(); ++i)
    for (size_t j = 0; j < table.size(); ++j) {
      Grid a = PixelsOf(table[i], -8, -8, 32, 32);
      Grid b = PixelsOf(table[j], -8, -8, 32, 32);
      // The clone is needed because Merge uses up its first argument, while the table entry is
      // needed again for the other pairs.
      GcoRef<Rgn> m(Rgn_Merge(GenericClone(table[i]), table[j]));
      Grid got = PixelsOf(m.get(), -8, -8, 32, 32);
      // Grid cells are 0 or 1, so a bitwise AND of the two inputs is the expected intersection.
      for (size_t k = 0; k < got.v.size(); ++k)
        ASSERT_EQ(got.v[k], a.v[k] & b.v[k]) << i << " x " << j << " at " << k;
    }
  for (Rgn* r : table) GCO_Discard(r);
}

TEST_F(RgnTest, PointTestsAgreeForRectangleAndComplexForms) {
  GcoRef<Rgn> rect(Rect(0, 0, 10, 10));
  std::vector<std::vector<int32_t>> rows(10, std::vector<int32_t>{0, 9});
  GcoRef<Rgn> same(Complex(0, rows));  // the same pixels, not simplified
  const int32_t edge[2] = {0, 5}, in[2] = {1, 5}, right[2] = {10, 5};
  EXPECT_EQ(Rgn_IsPointInside(rect.get(), edge), 1);
  EXPECT_EQ(Rgn_IsPointInside(rect.get(), in), 1);
  EXPECT_EQ(Rgn_IsPointInside(rect.get(), right), 0);
  // Starts two pixels before the region and runs to one past its exclusive edge, so each border is
  // probed from both sides.
  for (int32_t y = -2; y < 12; ++y)
    for (int32_t x = -2; x < 12; ++x) {
      const int32_t pt[2] = {x, y};
      EXPECT_EQ(Rgn_IsPointInside(rect.get(), pt), Rgn_IsPointInside(same.get(), pt))
          << x << "," << y;
    }
  GcoRef<Rgn> inf(Rgn_NewInfinite()), null(Rgn_NewNull());
  EXPECT_EQ(Rgn_IsPointInside(inf.get(), in), 1);
  EXPECT_EQ(Rgn_IsPointInside(null.get(), in), 0);
}

TEST_F(RgnTest, RectangleCheck) {
  GcoRef<Rgn> rect(Rect(0, 0, 10, 10));
  // The box bounds are closed: a box starting at 10 touches the corner of a region that ends at 10
  // and counts as partly inside, while one starting at 11 is clear of it.
  const int32_t touching[4] = {10, 10, 12, 12}, away[4] = {11, 0, 12, 5}, inside[4] = {2, 2, 5, 5};
  EXPECT_EQ(Rgn_RectangleCheck(rect.get(), touching), 0);
  EXPECT_EQ(Rgn_RectangleCheck(rect.get(), away), -1);
  EXPECT_EQ(Rgn_RectangleCheck(rect.get(), inside), 1);
  // An L: columns 0 to 9 on rows 0 and 1, columns 0 to 2 on rows 2 and 3.
  GcoRef<Rgn> l(Complex(0, {{0, 9}, {0, 9}, {0, 2}, {0, 2}}));
  // The first box reaches rows 0 and 1 only and is inside; the second goes down to row 3, where
  // columns 3 to 8 are missing. The third touches row 1 from below but has no region pixel
  // strictly inside, so it is outside.
  const int32_t inTop[4] = {1, 0, 8, 1}, across[4] = {1, 0, 8, 3}, beside[4] = {5, 2, 8, 3},
                below[4] = {0, 6, 3, 8};
  EXPECT_EQ(Rgn_RectangleCheck(l.get(), inTop), 1);
  EXPECT_EQ(Rgn_RectangleCheck(l.get(), across), 0);
  EXPECT_EQ(Rgn_RectangleCheck(l.get(), beside), -1);
  EXPECT_EQ(Rgn_RectangleCheck(l.get(), below), -1);
  GcoRef<Rgn> inf(Rgn_NewInfinite()), null(Rgn_NewNull());
  EXPECT_EQ(Rgn_RectangleCheck(inf.get(), inside), 1);
  EXPECT_EQ(Rgn_RectangleCheck(null.get(), inside), -1);
}

// Random boxes against random regions, judged by the region's pixels. A
// box (x0, y0, x1, y1) has closed bounds: it reaches the pixels x0 .. x1 of
// rows y0 .. y1 and, with the edges it touches, the pixels around them;
// the pixels strictly inside it are x0 .. x1 - 1 of rows y0 .. y1 - 1. The
// answer may say "partly" where a box only touches the region, but:
// - 1 (inside) only when every pixel strictly inside is in the region, and
//   always when every pixel the box reaches is;
// - -1 (outside) only when no pixel strictly inside is in the region, and
//   always when no pixel it reaches or touches is.
TEST_F(RgnTest, RectangleCheckAgreesWithThePixelsOnRandomBoxes) {
  std::mt19937 rng(2024);
  // Draws a number from lo to hi, both included; the small bias of the modulo does not matter
  // here.
  auto uniform = [&](int32_t lo, int32_t hi) {
    return lo + static_cast<int32_t>(rng() % static_cast<uint32_t>(hi - lo + 1));
  };
  std::vector<Rgn*> regions = RegionTable();
  // Complex regions (not simplified) with solid blocks, so that boxes lie
  // wholly inside them near every edge.
  std::vector<std::vector<int32_t>> block(9, std::vector<int32_t>{0, 11});
  regions.push_back(Complex(2, block));
  // Four rows shifted right by four columns form a step, and the absent row inserted at index 3
  // then cuts the block in two.
  block.insert(block.end(), 4, std::vector<int32_t>{4, 15});
  block.insert(block.begin() + 3, std::vector<int32_t>{});
  regions.push_back(Complex(-4, block));
  // A hole in columns 5 to 7 that is closed by full rows below, followed by a row with only the
  // right-hand part.
  regions.push_back(Complex(5, {{-3, 4, 8, 20}, {-3, 4, 8, 20}, {-3, 20}, {-3, 20}, {8, 20}}));
  for (int k = 0; k < 12; ++k) {  // masks with long runs, holes and absent rows
    const int32_t w = uniform(1, 30), h = uniform(1, 20);
    const int32_t rb = (w + 7) / 8;
    std::vector<uint8_t> bits(size_t(rb * h), 0);
    // Selects the chance of switching between set and clear: one in 3, 6, 9 or 12 per pixel, hence
    // short to long runs.
    const uint32_t density = rng() % 4;
    for (int32_t y = 0; y < h; ++y) {
      if (rng() % 5 == 0) continue;  // an empty row
      bool on = rng() & 1;
      for (int32_t x = 0; x < w; ++x) {
        if (rng() % (3 + density * 3) == 0) on = !on;
        if (on) bits[size_t(y * rb + x / 8)] |= uint8_t(0x80 >> (x % 8));
      }
    }
    regions.push_back(Rgn_NewMask(uniform(-10, 10), uniform(-10, 10), w, h, bits.data(), rb));
  }
  // Tallies the answers -1, 0 and 1 at the indices 0, 1 and 2.
  int64_t answers[3] = {0, 0, 0};
  for (size_t i = 0; i < regions.size(); ++i) {
    Rgn* r = regions[i];
    if (!r) continue;
    // Large enough for the regions and for the boxes, which start at -15 or later and end at 49 or
    // before, plus the extra pixel counted around them.
    const Grid g = PixelsOf(r, -40, -40, 60, 60);
    auto in = [&](int64_t x, int64_t y) {
      return g.inside(x, y) && g.v[size_t((y - g.y0) * g.w + (x - g.x0))] != 0;
    };
    // Counts the region's pixels in columns xa .. xb of rows ya .. yb.
    auto count = [&](int64_t xa, int64_t ya, int64_t xb, int64_t yb) {
      int64_t n = 0;
      for (int64_t y = ya; y <= yb; ++y)
        for (int64_t x = xa; x <= xb; ++x) n += in(x, y);
      return n;
    };
    for (int t = 0; t < 400; ++t) {
      const bool near = t % 2 == 0;  // half of the boxes near the blocks
      int32_t b[4] = {near ? uniform(-8, 18) : uniform(-15, 35),
                      near ? uniform(-8, 18) : uniform(-15, 35), 0, 0};
      // A quarter of the boxes are at most two wide and another quarter at most two high. An
      // extent of zero is allowed, so boxes without interior occur as well.
      b[2] = b[0] + uniform(0, t % 4 == 0 ? 2 : 14);
      b[3] = b[1] + uniform(0, t % 4 == 1 ? 2 : 14);
      const int got = Rgn_RectangleCheck(r, b);
      ASSERT_TRUE(got >= -1 && got <= 1);
      ++answers[got + 1];
      const int64_t reached = (int64_t{b[2]} - b[0] + 1) * (int64_t{b[3]} - b[1] + 1);
      const bool allReached = count(b[0], b[1], b[2], b[3]) == reached;
      // The count begins one column and one row earlier because those pixels border the box's left
      // and top edges; on the right and bottom the closed bounds already take in the touching
      // pixels.
      const bool noneTouched = count(b[0] - 1, b[1] - 1, b[2], b[3]) == 0;
      const bool hasInterior = b[2] > b[0] && b[3] > b[1];
      // A box of zero width or height has no pixel strictly inside, so its count is set to 0
      // directly.
      const int64_t interior = hasInterior ? count(b[0], b[1], b[2] - 1, b[3] - 1) : 0;
      const int64_t interiorSize = (int64_t{b[2]} - b[0]) * (int64_t{b[3]} - b[1]);
      const std::string what = "region " + std::to_string(i) + " box " + std::to_string(b[0]) +
                               "," + std::to_string(b[1]) + "," + std::to_string(b[2]) + "," +
                               std::to_string(b[3]);
      if (allReached) EXPECT_EQ(got, 1) << what;
      if (noneTouched) EXPECT_EQ(got, -1) << what;
      if (got == 1 && hasInterior) EXPECT_EQ(interior, interiorSize) << what;
      if (got == -1) EXPECT_EQ(interior, 0) << what;
    }
  }
  // The boxes reach every answer.
  EXPECT_GT(answers[0], 100);
  EXPECT_GT(answers[1], 100);
  EXPECT_GT(answers[2], 100);
  for (Rgn* r : regions) GCO_Discard(r);
}

// ----- clipping polylines
// ---------------------------------------------------------------------------

struct Clipped {
  // Two numbers for each entry in types.
  std::vector<int32_t> xy;
  // 0 starts a new piece, 1 continues the current one.
  std::vector<uint8_t> types;
};

// Runs Rgn_ClipPath and copies its output into vectors, then frees the two arrays it handed over.
// The pointers start as null because a call that returns 0 may leave them untouched, as the null
// region does.
Clipped Clip(Rgn* r, const std::vector<int32_t>& xy, const std::vector<uint8_t>& types) {
  int32_t* oxy = nullptr;
  uint8_t* otypes = nullptr;
  int32_t n = Rgn_ClipPath(r, int32_t(types.size()), xy.data(), types.data(), &oxy, &otypes);
  Clipped c;
  if (n > 0) {
    c.xy.assign(oxy, oxy + 2 * n);
    c.types.assign(otypes, otypes + n);
  }
  rt_free(oxy);
  rt_free(otypes);
  return c;
}

// The walk written out literally: steps + 1 pixels, error sums per axis.
Clipped LiteralWalk(const Grid& g, const std::vector<int32_t>& xy,
                    const std::vector<uint8_t>& types) {
  // Holds points in pairs: where a segment enters the region, then where it leaves.
  std::vector<int32_t> pts;
  auto in = [&](int64_t x, int64_t y) {
    return g.inside(x, y) && const_cast<Grid&>(g).at(x, y) == 1;
  };
  for (size_t i = 0; i + 1 < types.size(); ++i) {
    // When the next point starts a new subpath, nothing connects the two.
    if (types[i + 1] == 0) continue;
    int64_t px = xy[2 * i], py = xy[2 * i + 1], qx = xy[2 * i + 2], qy = xy[2 * i + 3];
    // The longer axis sets the number of steps; the shorter one advances through its error sum.
    int64_t adx = std::abs(qx - px), ady = std::abs(qy - py), steps = std::max(adx, ady);
    int64_t sx = qx > px ? 1 : qx < px ? -1 : 0, sy = qy > py ? 1 : qy < py ? -1 : 0;
    int64_t ex = 0, ey = 0, x = px, y = py;
    bool inside = false;
    for (int64_t k = 0; k <= steps; ++k) {
      bool now = in(x, y);
      // A change of state records the current pixel. On leaving, that is the first pixel outside,
      // not the last one inside.
      if (now != inside) {
        pts.push_back(int32_t(x));
        pts.push_back(int32_t(y));
        inside = now;
      }
      ex += adx;
      // The comparison is strict, so the longer axis does not move after the first pass. With 4
      // steps the passes look at px, px, px + 1, px + 2, px + 3, never at the end point. Code
      // compared with this walk must keep the same rhythm.
      if (ex > steps) {
        x += sx;
        ex -= steps;
      }
      ey += ady;
      if (ey > steps) {
        y += sy;
        ey -= steps;
      }
    }
    // A segment that ends inside is closed with its own end point, which keeps the list in
    // complete pairs. For a segment of length zero this gives the same point twice.
    if (inside) {
      pts.push_back(int32_t(qx));
      pts.push_back(int32_t(qy));
    }
  }
  Clipped c;
  size_t m = pts.size() / 2;
  for (size_t k = 0; k + 1 < m; k += 2) {
    // Pieces are joined when one starts where the previous one ended, provided there are at least
    // two. The test for empty types comes before the reads of c.xy, which would otherwise look
    // into an empty vector.
    bool join = m > 3 && !c.types.empty() && c.xy[c.xy.size() - 2] == pts[2 * k] &&
                c.xy.back() == pts[2 * k + 1];
    if (!join) {
      c.xy.push_back(pts[2 * k]);
      c.xy.push_back(pts[2 * k + 1]);
      c.types.push_back(0);
    }
    c.xy.push_back(pts[2 * k + 2]);
    c.xy.push_back(pts[2 * k + 3]);
    c.types.push_back(1);
  }
  return c;
}

TEST_F(RgnTest, ClipToARectangle) {
  GcoRef<Rgn> rect(Rect(0, 0, 10, 10));
  Clipped a = Clip(rect.get(), {-10, 5, 20, 5}, {0, 1});
  // The rectangle case has its own rounding: it gives -1 and 9, where the pixel walk would record
  // 0 and 10. That is why rectangles are checked against literal values.
  EXPECT_EQ(a.xy, (std::vector<int32_t>{-1, 5, 9, 5}));
  EXPECT_EQ(a.types, (std::vector<uint8_t>{0, 1}));
  Clipped b = Clip(rect.get(), {10, 0, 10, 10}, {0, 1});
  // A line lying on x = 10 is kept although the last pixel column is 9; for lines the border
  // counts as inside.
  EXPECT_EQ(b.xy, (std::vector<int32_t>{10, 0, 10, 10}));
  Clipped c = Clip(rect.get(), {5, 5, 5, 5}, {0, 1});
  // A segment of length zero survives as two equal points and is not dropped.
  EXPECT_EQ(c.xy, (std::vector<int32_t>{5, 5, 5, 5}));
  Clipped d = Clip(rect.get(), {1, 1, 5, 1, 5, 5}, {0, 1, 1});
  EXPECT_EQ(d.xy, (std::vector<int32_t>{1, 1, 5, 1, 5, 5}));
  EXPECT_EQ(d.types, (std::vector<uint8_t>{0, 1, 1}));
  Clipped e = Clip(rect.get(), {20, 20, 30, 30}, {0, 1});
  EXPECT_TRUE(e.xy.empty());
  // Far coordinates: the 16.16 arithmetic runs in 64 bits.
  Clipped f = Clip(rect.get(), {-2000000000, 5, 2000000000, 5}, {0, 1});
  ASSERT_EQ(f.xy.size(), 4u);
  EXPECT_LE(std::abs(f.xy[0]), 1);
  EXPECT_LE(std::abs(f.xy[2] - 10), 1);
}

TEST_F(RgnTest, ClipToAComplexRegionFollowsThePixelWalk) {
  std::vector<Rgn*> table = RegionTable();
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> c(-12, 34);
  for (Rgn* r : table) {
    // Rectangles, including any a mask was simplified to, are clipped by other rules and skipped
    // here.
    if (r->kind != kRgnComplex) continue;
    Grid g = PixelsOf(r, -40, -40, 80, 80);
    for (int trial = 0; trial < 30; ++trial) {
      std::vector<int32_t> xy;
      std::vector<uint8_t> types;
      int n = 2 + trial % 4;
      for (int k = 0; k < n; ++k) {
        xy.push_back(c(rng));
        xy.push_back(c(rng));
        // In every third trial the third point, if there is one, starts a new subpath. With
        // exactly three points it stays alone and must contribute no segment.
        types.push_back(k == 0 || (k == 2 && trial % 3 == 0) ? 0 : 1);
      }
      Clipped got = Clip(r, xy, types);
      Clipped want = LiteralWalk(g, xy, types);
      EXPECT_EQ(got.xy, want.xy) << "trial " << trial;
      EXPECT_EQ(got.types, want.types) << "trial " << trial;
    }
  }
  // A segment four billion pixels long costs only the steps near the region.
  Rgn* r = table[5];
  // A horizontal line meets the same pixels however far its ends reach, so both calls must give
  // identical points.
  EXPECT_EQ(Clip(r, {-2000000000, 2, 2000000000, 2}, {0, 1}).xy,
            Clip(r, {-100, 2, 100, 2}, {0, 1}).xy);
  for (Rgn* q : table) GCO_Discard(q);
}

TEST_F(RgnTest, ClipByNullAndInfiniteRegions) {
  GcoRef<Rgn> null(Rgn_NewNull()), inf(Rgn_NewInfinite());
  const int32_t xy[] = {1, 2, 3, 4};
  const uint8_t types[] = {0, 1};
  // A marker that is no valid address: it shows whether the call wrote to the pointer. It is never
  // dereferenced.
  int32_t* oxy = reinterpret_cast<int32_t*>(0x1);
  uint8_t* otypes = reinterpret_cast<uint8_t*>(0x1);
  EXPECT_EQ(Rgn_ClipPath(null.get(), 2, xy, types, &oxy, &otypes), 0);
  EXPECT_EQ(oxy, reinterpret_cast<int32_t*>(0x1));  // untouched
  // The infinite region returns all the points in newly allocated arrays, which the caller frees.
  EXPECT_EQ(Rgn_ClipPath(inf.get(), 2, xy, types, &oxy, &otypes), 2);
  EXPECT_EQ(oxy[3], 4);
  EXPECT_EQ(otypes[1], 1);
  rt_free(oxy);
  rt_free(otypes);
}

// ----- bitmaps
// ------------------------------------------------------------------------------------

TEST_F(RgnTest, ReturnMask) {
  GcoRef<Rgn> rect(Rect(4, 0, 12, 2));
  // With no buffer given, the function allocates one that the caller frees. A row size of 0 means
  // tightly packed here: 16 pixels take 2 bytes, so row 1 starts at bits[2].
  uint8_t* bits = Rgn_ReturnMask(rect.get(), 0, 0, 16, 2, nullptr, 0);
  ASSERT_NE(bits, nullptr);
  // Columns 4 to 11 are the low half of the first byte and the high half of the second.
  EXPECT_EQ(bits[0], 0x0F);
  EXPECT_EQ(bits[1], 0xF0);
  EXPECT_EQ(bits[2], 0x0F);
  EXPECT_EQ(bits[3], 0xF0);
  rt_free(bits);
  std::vector<Rgn*> table = RegionTable();
  for (Rgn* r : table) {
    // Prefilled with a mixed pattern, so the call has to clear bits as well as set them.
    std::vector<uint8_t> mine(4 * 20, 0xAA);
    Rgn_ReturnMask(r, -5, -3, 27, 20, mine.data(), 4);
    // The same window as the mask: 27 columns from -5 and 20 rows from -3.
    Grid g = PixelsOf(r, -5, -3, 22, 17);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 27; ++x)
        EXPECT_EQ((mine[size_t(y * 4 + x / 8)] >> (7 - x % 8)) & 1, g.at(x - 5, y - 3))
            << x << "," << y;
  }
  for (Rgn* q : table) GCO_Discard(q);
  GcoRef<Rgn> inf(Rgn_NewInfinite());
  uint8_t one[2] = {0, 0};
  Rgn_ReturnMask(inf.get(), 0, 0, 12, 1, one, 2);
  EXPECT_EQ(one[0], 0xFF);
  // Only 12 pixels were asked for, yet the padding bits of the last byte are set too.
  EXPECT_EQ(one[1], 0xFF);
}

// ----- back to polygons
// -------------------------------------------------------------------------------

struct Outline {
  std::vector<std::vector<int32_t>> polys;  // each closed: last point = first
};

// Splits the point list of Region2Polygons, or of Rgn_ReturnPath, into polygons and checks that
// each is closed. Tolerance is ignored when returnPath is set.
Outline Polygons(Rgn* r, int32_t tolerance, bool returnPath = false) {
  int32_t* xy = nullptr;
  uint8_t* types = nullptr;
  int32_t n =
      returnPath ? Rgn_ReturnPath(r, &xy, &types) : Region2Polygons(r, &xy, &types, tolerance);
  Outline o;
  for (int32_t i = 0; i < n; ++i) {
    // The first entry has to be a start, because the lines below append to the last polygon.
    if (types[i] == 0) o.polys.emplace_back();
    o.polys.back().push_back(xy[2 * i]);
    o.polys.back().push_back(xy[2 * i + 1]);
  }
  if (n == 0) {
    EXPECT_EQ(xy, nullptr);
    EXPECT_EQ(types, nullptr);
  }
  rt_free(xy);
  rt_free(types);
  for (const auto& p : o.polys) {
    // Eight numbers are four points: three corners and the repeated first one.
    EXPECT_GE(p.size(), 8u);
    EXPECT_EQ(p[0], p[p.size() - 2]);
    EXPECT_EQ(p[1], p[p.size() - 1]);
  }
  return o;
}

// Twice the signed area on the device (positive: clockwise as seen with y down).
int64_t Area2(const std::vector<int32_t>& p) {
  int64_t s = 0;
  // Stops at the last edge and relies on the first point being repeated at the end. The single
  // pixel 7, 5, 8, 5, 8, 6, 7, 6, 7, 5 gives -5 + 8 + 6 - 7 = 2, twice its area.
  for (size_t i = 0; i + 3 < p.size(); i += 2)
    s += int64_t{p[i]} * p[i + 3] - int64_t{p[i + 2]} * p[i + 1];
  return s;
}

// Converts an outline back with both rules and compares the pixel sets.
void ExpectRoundTrip(Rgn* r, int32_t tolerance, const std::string& what) {
  SCOPED_TRACE(what + " tolerance " + std::to_string(tolerance));
  Outline o = Polygons(r, tolerance);
  std::vector<int32_t> xy;
  std::vector<uint8_t> types;
  for (const auto& p : o.polys)
    for (size_t i = 0; i < p.size(); i += 2) {
      xy.push_back(p[i]);
      xy.push_back(p[i + 1]);
      types.push_back(i == 0 ? 0 : 1);
    }
  Grid want = PixelsOf(r, -50, -50, 350, 350);
  for (int rule : {kRgnEvenOdd, kRgnNonZero}) {
    // Rgn_NewPath returns a null pointer for zero points, so an empty outline is represented by
    // the null region instead.
    GcoRef<Rgn> back(types.empty()
                         ? Rgn_NewNull()
                         : Rgn_NewPath(int32_t(types.size()), xy.data(), types.data(), rule));
    ASSERT_TRUE(back);
    int64_t outside = 0;
    Grid got = PixelsOf(back.get(), -50, -50, 350, 350, &outside);
    EXPECT_EQ(outside, 0);
    int64_t bad = 0;
    // Mismatches are counted first, so a bad region gives one failure and not one per pixel.
    for (size_t k = 0; k < got.v.size(); ++k) bad += got.v[k] != want.v[k];
    EXPECT_EQ(bad, 0) << "rule " << rule;
  }
}

TEST_F(RgnTest, AnLBecomesOnePolygonOfItsCorners) {
  std::vector<std::vector<int32_t>> rows;
  for (int i = 0; i < 5; ++i) rows.push_back({0, 9});
  for (int i = 0; i < 5; ++i) rows.push_back({0, 2});
  GcoRef<Rgn> l(Complex(0, rows));
  Outline o = Polygons(l.get(), 512);
  ASSERT_EQ(o.polys.size(), 1u);
  // Six corners and the repeated first point. Spans ending at columns 9 and 2 put the edges at x =
  // 10 and x = 3, because outlines run along pixel borders.
  EXPECT_EQ(o.polys[0], (std::vector<int32_t>{0, 0, 10, 0, 10, 5, 3, 5, 3, 10, 0, 10, 0, 0}));
  EXPECT_GT(Area2(o.polys[0]), 0);
  ExpectRoundTrip(l.get(), 512, "L");
  ExpectRoundTrip(l.get(), 0, "L");
  // Without a tolerance every row's corners stay.
  Outline raw = Polygons(l.get(), 0);
  ASSERT_EQ(raw.polys.size(), 1u);
  EXPECT_GT(raw.polys[0].size(), o.polys[0].size());
}

TEST_F(RgnTest, AHoleIsTracedTheOtherWay) {
  // Columns 3 to 6 are missing on the third and fourth row, a hole of 4 by 2 pixels.
  std::vector<std::vector<int32_t>> rows = {{0, 9}, {0, 9}, {0, 2, 7, 9}, {0, 2, 7, 9}, {0, 9}};
  GcoRef<Rgn> ring(Complex(10, rows));
  Outline o = Polygons(ring.get(), 512);
  ASSERT_EQ(o.polys.size(), 2u);
  EXPECT_GT(Area2(o.polys[0]), 0);  // the outline, clockwise on the device
  EXPECT_LT(Area2(o.polys[1]), 0);  // the hole
  // The outline encloses 10 * 5 = 50 pixels and ignores the hole, which is counted with a negative
  // sign by its own polygon.
  EXPECT_EQ(Area2(o.polys[0]), 2 * 50);
  EXPECT_EQ(Area2(o.polys[1]), -2 * 8);
  ExpectRoundTrip(ring.get(), 512, "ring");
}

TEST_F(RgnTest, OnePixelRegionsKeepTheirPixel) {
  GcoRef<Rgn> dot(Complex(5, {{7, 7}}));
  Outline o = Polygons(dot.get(), 512);
  ASSERT_EQ(o.polys.size(), 1u);
  // A single pixel becomes a square of side one around it, not a point, so converting it back
  // restores the pixel.
  EXPECT_EQ(o.polys[0], (std::vector<int32_t>{7, 5, 8, 5, 8, 6, 7, 6, 7, 5}));
  ExpectRoundTrip(dot.get(), 512, "dot");
  // Pixels touching only at corners, and a rectangle region.
  GcoRef<Rgn> diag(Complex(0, {{0, 0}, {1, 1}, {2, 2, 4, 4}, {3, 3}}));
  ExpectRoundTrip(diag.get(), 512, "diagonal");
  ExpectRoundTrip(diag.get(), 0, "diagonal");
  GcoRef<Rgn> rect(Rect(3, 4, 4, 5));
  Outline r = Polygons(rect.get(), 0, true);
  ASSERT_EQ(r.polys.size(), 1u);
  EXPECT_EQ(r.polys[0], (std::vector<int32_t>{3, 4, 4, 4, 4, 5, 3, 5, 3, 4}));
}

TEST_F(RgnTest, RegionsWithoutPixelsGiveNoPolygons) {
  // Two rows holding only slivers: complex, but empty.
  const int32_t sliver[] = {10, 0, 18, 10, 14, 10};
  // Cuts the sliver to rows 0 and 1. On row 1 the crossings are 10.6 and 11.2, which gives the
  // span 11 .. 10, as empty as the one on row 0.
  GcoRef<Rgn> top(Rect(0, 0, 100, 2));
  GcoRef<Rgn> s(Rgn_Merge(Rgn_NewPolygon(3, sliver, kRgnEvenOdd), top.get()));
  ASSERT_EQ(s->kind, kRgnComplex);
  Outline o = Polygons(s.get(), 512);
  EXPECT_TRUE(o.polys.empty());
  int32_t* xy = reinterpret_cast<int32_t*>(0x1);
  uint8_t* types = nullptr;
  EXPECT_EQ(Rgn_ReturnPath(s.get(), &xy, &types), 0);
  // Unlike Rgn_ClipPath with a null region, this call overwrites the pointer with null when it has
  // nothing to return.
  EXPECT_EQ(xy, nullptr);
  GcoRef<Rgn> inf(Rgn_NewInfinite());
  EXPECT_EQ(Rgn_ReturnPath(inf.get(), &xy, &types), 0);
}

TEST_F(RgnTest, RoundTripOfMasksAndShapes) {
  std::mt19937 rng(2024);
  for (int trial = 0; trial < 24; ++trial) {
    int w = 8 + trial * 3, h = 6 + trial * 2;
    int rowBytes = (w + 7) / 8;
    std::vector<uint8_t> bits(size_t(rowBytes * h));
    for (auto& b : bits) {
      uint32_t v = rng();
      // Cycles through three densities: about a quarter, a half and three quarters of the bits
      // set.
      b = uint8_t(trial % 3 == 0 ? v & (v >> 8) : trial % 3 == 1 ? v : v | (v >> 8));
    }
    GcoRef<Rgn> r(Rgn_NewMask(-3, 2, w, h, bits.data(), rowBytes));
    for (int32_t tol : {0, 512, 2000})
      ExpectRoundTrip(r.get(), tol, "mask " + std::to_string(trial));
  }
  for (const ScanCase& c : ScanTable()) {
    int64_t x0, y0, x1, y1;
    Box(c.polys, x0, y0, x1, y1);
    // ExpectRoundTrip compares up to 350 only, so the shapes reaching to 1000 and 3000 are left
    // out.
    if (x1 > 340 || y1 > 340) continue;
    for (int rule : {kRgnEvenOdd, kRgnNonZero}) {
      GcoRef<Rgn> r(ConvertSet(c.polys, rule));
      ExpectRoundTrip(r.get(), 512, c.name);
    }
  }
}

TEST_F(RgnTest, StraightStaircasesAreMergedOnlyWhereThePixelsStay) {
  // Steep and shallow diagonal edges: the tolerance merges their corners,
  // and the scan conversion of the result still gives every pixel back.
  const std::vector<Polygon> shapes = {
      {0, 0, 100, 0, 0, 300}, {0, 0, 300, 0, 0, 100}, {0, 0, 10, 0, 290, 300, 0, 300}};
  for (const Polygon& p : shapes) {
    GcoRef<Rgn> r(Rgn_NewPolygon(int32_t(p.size() / 2), p.data(), kRgnNonZero));
    Outline exact = Polygons(r.get(), 0);
    Outline merged = Polygons(r.get(), 512);
    ASSERT_EQ(merged.polys.size(), 1u);
    // Proves that merging took place; without this, a tolerance that did nothing would still pass
    // the round trip.
    EXPECT_LT(merged.polys[0].size(), exact.polys[0].size());
    ExpectRoundTrip(r.get(), 512, "staircase");
  }
}

// ----- record arrays
// ------------------------------------------------------------------------------------

TEST_F(RgnTest, RecordArrays) {
  GcoRef<GxIPtArr> pts(GxIPtArrNew(0));
  // A requested capacity of 0 becomes 2.
  EXPECT_EQ(pts->super.capacity, 2);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(GxIPtArrAdd(pts.get(), i, -i), i);
  // Five records outgrow 2 and then 4, so the capacity has doubled twice.
  EXPECT_EQ(pts->super.capacity, 8);
  EXPECT_EQ(GxIPtArrAt(pts.get(), 4)[1], -4);
  auto* dup = static_cast<int32_t*>(RecArrayDupRecords(gco::Up<RecArray>(pts.get())));
  // Each record is two numbers, so index 6 is the x of record 3.
  EXPECT_EQ(dup[6], 3);
  rt_free(dup);
  GcoRef<GxIPtArr> twin(GenericClone(pts.get()));
  // The clone has its own block; with a shared one, both arrays would release the same memory.
  EXPECT_NE(twin->super.block, pts->super.block);
  EXPECT_EQ(GxIPtArrAt(twin.get(), 2)[0], 2);
  GcoRef<EdgeTArrArr> lists(EdgeTArrArrNew(1));
  // Add returns the index of the new entry, and the holder takes over the list passed in, so the
  // test never releases it.
  EXPECT_EQ(EdgeTArrArrAdd(lists.get(), EdgeTArrNew(4)), 0);
  EXPECT_EQ(EdgeTArrArrAdd(lists.get(), EdgeTArrNew(4)), 1);  // released with the holder
  // An array that owns other arrays refuses to be cloned and raises an error instead of copying
  // the inner pointers.
  EXPECT_EQ(FailureOf([&] { GenericClone(lists.get()); }), "Unimplemented");
}

}  // namespace
