// The polygon engine: splitting, merging, face tracing, holes and fill rules,
// checked against a brute-force winding and parity oracle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "runtime/gco.h"
#include "geometry/ply.h"
#include "runtime_fixture.h"

namespace {

using Poly = std::vector<std::pair<double, double>>;  // closed: first point repeated

using PlyTest = RuntimeTest;

Poly Closed(std::initializer_list<std::pair<double, double>> pts) {
  // The list must hold at least one point, because front() is undefined on an empty vector.
  Poly p(pts);
  p.push_back(p.front());
  return p;
}

PlyPolygon* ToPolygon(const Poly& p) {
  // The argument sets the capacity in points, with x and y interleaved in the array. The count has
  // to be set separately once the points are in. The caller owns the result and frees it with
  // PlyFreePolygonList.
  PlyPolygon* poly = PlyNewPolygon(static_cast<uint32_t>(p.size()));
  for (size_t i = 0; i < p.size(); ++i) {
    poly->points[2 * i] = p[i].first;
    poly->points[2 * i + 1] = p[i].second;
  }
  poly->count = static_cast<uint32_t>(p.size());
  return poly;
}

void AddAll(Ply* e, const std::vector<Poly>& polys) {
  for (const Poly& p : polys) {
    PlyPolygon* poly = ToPolygon(p);
    EXPECT_EQ(PlyAddPolygon(e, poly), 0);
    // The polygon is freed right after it is added, so the tests depend on the engine keeping no
    // pointer into it. The check for 0 limits this helper to input that the engine accepts.
    PlyFreePolygonList(poly);
  }
}

// ----- the oracle ---------------------------------------------------------------------------

// Winding number and crossing count of the input polygons at (x, y).
void Oracle(const std::vector<Poly>& polys, double x, double y, int& winding, int& crossings) {
  winding = 0;
  crossings = 0;
  for (const Poly& p : polys)
    for (size_t i = 0; i + 1 < p.size(); ++i) {
      double x0 = p[i].first, y0 = p[i].second, x1 = p[i + 1].first, y1 = p[i + 1].second;
      // An edge counts only when exactly one of its ends lies above y. This skips horizontal
      // edges, counts a vertex at height y consistently for the two edges meeting there, and makes
      // sure that y1 - y0 below is not zero.
      if ((y0 > y) == (y1 > y)) continue;
      double cx = x0 + (y - y0) * (x1 - x0) / (y1 - y0);
      // Only crossings to the right of the point count, as for a ray towards +x. Points on an edge
      // have no dependable answer, so callers keep their samples away from edges.
      if (cx <= x) continue;
      ++crossings;
      // Upward edges add 1 and downward ones subtract 1. For the square (0,0), (10,0), (10,10),
      // (0,10) and the point (5, 5), only the right side is crossed, upwards: winding 1, crossings
      // 1.
      winding += y1 > y0 ? 1 : -1;
    }
}

double SegmentDistance(double px, double py, double x0, double y0, double x1, double y1) {
  double dx = x1 - x0, dy = y1 - y0;
  double l2 = dx * dx + dy * dy;
  // The projection onto the line is clamped to the segment, so beyond an end the distance is to
  // that end. A zero-length segment takes t = 0, which avoids dividing by zero and measures to its
  // single point.
  double t = l2 > 0 ? ((px - x0) * dx + (py - y0) * dy) / l2 : 0;
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  return std::hypot(px - (x0 + t * dx), py - (y0 + t * dy));
}

bool NearAnEdge(const std::vector<Poly>& polys, double x, double y, double margin) {
  for (const Poly& p : polys)
    for (size_t i = 0; i + 1 < p.size(); ++i)
      if (SegmentDistance(x, y, p[i].first, p[i].second, p[i + 1].first, p[i + 1].second) < margin)
        return true;
  return false;
}

// The kept regions, each as its polygons.
std::vector<std::vector<Poly>> Regions(Ply* e) {
  std::vector<std::vector<Poly>> out;
  // An engine whose regions are not built yet reports one region with a null list, which becomes
  // an empty entry here.
  for (int r = 0; r < PlyRegionCount(e); ++r) {
    PlyPolygon* list = PlyRegionPolygons(e, r);
    std::vector<Poly> polys;
    for (PlyPolygon* q = list; q; q = q->next) {
      Poly p;
      for (uint32_t k = 0; k < q->count; ++k) p.push_back({q->points[2 * k], q->points[2 * k + 1]});
      polys.push_back(p);
    }
    // The list belongs to the caller, so it is freed once its points are copied out.
    PlyFreePolygonList(list);
    out.push_back(polys);
  }
  return out;
}

// The return value of each stage, with the regions copied into plain vectors so that they outlive
// the engine.
struct EngineRun {
  int intersect, build, attach, removedHoles, removedByRule;
  std::vector<std::vector<Poly>> regions;
};

// Runs the stages in the order the engine demands. Holes are attached to their faces before the
// hole regions are removed, and the fill rule then drops faces that should not be painted. Later
// stages run even when an earlier one fails, so that the caller can check that they refuse.
EngineRun Pipeline(const std::vector<Poly>& polys, int flipY, int nonZero) {
  Ply* e = PlyNew(flipY);
  AddAll(e, polys);
  EngineRun r{};
  r.intersect = PlyIntersect(e);
  r.build = PlyBuildRegions(e);
  r.attach = PlyAttachHoles(e);
  r.removedHoles = PlyRemoveHoles(e);
  r.removedByRule = PlyApplyFillRule(e, nonZero);
  r.regions = Regions(e);
  GCO_Discard(e);
  return r;
}

// Compares the engine's faces with the oracle at sample points of a grid
// over the box, skipping points close to an input edge. Returns false when
// the engine gave up on the input (it then refuses everything after, so the
// fill code sends the path unchanged), which the random inputs may cause.
bool CheckAgainstOracle(const std::vector<Poly>& polys, int flipY, int nonZero, double step,
                        const char* what) {
  SCOPED_TRACE(::testing::Message() << what << " flipY=" << flipY << " nonZero=" << nonZero);
  EngineRun run = Pipeline(polys, flipY, nonZero);
  // After a failed intersection the build must refuse with 1, and the two removing stages must
  // report that nothing was removed. The regions are not looked at in that case.
  if (run.intersect) {
    EXPECT_EQ(run.build, 1);
    EXPECT_EQ(run.removedHoles, 0);
    EXPECT_EQ(run.removedByRule, 0);
    return false;
  }
  EXPECT_EQ(run.build, 0);
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  for (const Poly& p : polys)
    for (auto& pt : p) {
      x0 = std::min(x0, pt.first);
      y0 = std::min(y0, pt.second);
      x1 = std::max(x1, pt.first);
      y1 = std::max(y1, pt.second);
    }
  int checked = 0;
  // The grid starts half a unit outside the box, so the outside is sampled too. The uneven offsets
  // keep samples off round coordinates: from y0 = 0 with a step of 0.5 the rows are -0.3766,
  // 0.1234, 0.6234 and so on.
  for (double y = y0 - 0.5 + 0.1234; y < y1 + 0.5; y += step) {
    for (double x = x0 - 0.5 + 0.2345; x < x1 + 0.5; x += step) {
      // The engine may merge points that lie within its vertex tolerance, so close to an edge it
      // can rightly differ from the oracle. The margin of 0.02 is over ten times the 0.0016 step
      // that already makes an edge of its own.
      if (NearAnEdge(polys, x, y, 0.02)) continue;
      int w, c;
      Oracle(polys, x, y, w, c);
      bool expected = nonZero ? w != 0 : (c % 2) != 0;
      // Counts the faces that contain the sample. Faces must not overlap, so it is 1 where the
      // fill rule paints and 0 elsewhere.
      int covering = 0;
      for (const auto& region : run.regions) {
        int rw, rc;
        Oracle(region, x, y, rw, rc);
        // Holes run against their outer contour: the region's own winding is
        // 0 or +-1 and agrees with its parity.
        EXPECT_LE(std::abs(rw), 1) << "at " << x << "," << y;
        EXPECT_EQ(rw != 0, (rc % 2) != 0) << "at " << x << "," << y;
        if (rc % 2) ++covering;
      }
      EXPECT_LE(covering, 1) << "faces overlap at " << x << "," << y;
      EXPECT_EQ(covering == 1, expected) << "at " << x << "," << y << " winding " << w;
      ++checked;
    }
  }
  // Without this check, a shape whose samples were all skipped would pass without being tested.
  EXPECT_GT(checked, 0);
  return true;
}

// ----- shapes -----------------------------------------------------------------------------------

struct Shape {
  const char* name;
  std::vector<Poly> polys;
};

std::vector<Shape> ShapeTable() {
  Poly outer = Closed({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  Poly innerSame = Closed({{3, 3}, {7, 3}, {7, 7}, {3, 7}});
  // Run the other way round, this square cancels the outer one: winding 1 - 1 = 0 at (5, 5), empty
  // under both rules. innerSame gives 2 there, filled by non-zero and empty under even-odd.
  Poly innerOpposite = Closed({{3, 3}, {3, 7}, {7, 7}, {7, 3}});
  return {
      {"triangle", {Closed({{0, 0}, {10, 0}, {0, 10}})}},
      {"bow-tie", {Closed({{0, 0}, {10, 10}, {10, 0}, {0, 10}})}},
      {"nested squares, same orientation", {outer, innerSame}},
      {"nested squares, opposite orientation", {outer, innerOpposite}},
      {"L", {Closed({{0, 0}, {10, 0}, {10, 3}, {3, 3}, {3, 10}, {0, 10}})}},
      {"ring with a hole, one polygon",
       {Closed(
           {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {3, 3}, {3, 7}, {7, 7}, {7, 3}, {3, 3}})}},
      {"square given twice", {outer, outer}},
      {"squares sharing an edge",
       {Closed({{0, 0}, {10, 0}, {10, 10}, {0, 10}}),
        Closed({{10, 0}, {20, 0}, {20, 10}, {10, 10}})}},
      {"overlapping squares", {outer, Closed({{5, 5}, {15, 5}, {15, 15}, {5, 15}})}},
      {"pentagram", {Closed({{5, 0}, {8, 9}, {0, 3}, {10, 3}, {2, 9}})}},
      {"square with a collinear overlap", {outer, Closed({{2, 0}, {6, 0}, {6, -4}, {2, -4}})}},
      {"T-junction", {outer, Closed({{10, 4}, {14, 4}, {14, 6}, {10, 6}})}},
      {"island in a face of an island",
       {Closed({{0, 0}, {30, 0}, {30, 30}, {0, 30}}), Closed({{5, 5}, {25, 5}, {25, 25}, {5, 25}}),
        Closed({{10, 10}, {20, 10}, {20, 20}, {10, 20}})}},
      // Each closing step is under the vertex tolerance, together they are
      // over it: the square must still close and keep its face.
      {"square closed by steps under the tolerance, beside a bow-tie",
       {Poly{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0.0016}, {0, 0.0008}, {0, 0}},
        Closed({{20, 0}, {30, 10}, {30, 0}, {20, 10}})}},
      {"test point beside a nearly vertical edge",
       {Closed({{0, 0}, {0.0015, 0}, {5, 5}, {0.0009, 5}})}},
      {"two squares joined by a doubled line",
       {Closed({{0, 0},
                {4, 0},
                {4, 4},
                {10, 4},
                {10, 0},
                {14, 0},
                {14, 8},
                {10, 8},
                {10, 4},
                {4, 4},
                {4, 8},
                {0, 8}})}},
  };
}

TEST_F(PlyTest, FacesAgreeWithTheOracleOnTheShapeTable) {
  // Each shape runs with both axis directions and both fill rules. A false result fails the test,
  // so unlike the random inputs these shapes must not make the engine give up.
  for (const Shape& s : ShapeTable())
    for (int flipY = 0; flipY < 2; ++flipY)
      for (int nonZero = 0; nonZero < 2; ++nonZero)
        EXPECT_TRUE(CheckAgainstOracle(s.polys, flipY, nonZero, 0.5, s.name));
}

// Random polygons, self-crossing and crossing each other: on the integer
// grid (many shared vertices, collinear overlaps and vertices on edges), off
// it, and nudged by fractions of the vertex tolerance. The engine may give up
// on a rare near-degenerate input, but never answers wrongly.
TEST_F(PlyTest, FacesAgreeWithTheOracleOnRandomPolygons) {
  // The seed is fixed, so a failing trial number can be run again. The generator's sequence is set
  // by the standard but the distributions' results are not, so another standard library may
  // produce other polygons.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> coord(0, 16);
  std::uniform_int_distribution<int> count(4, 12);
  const int trials = 90;
  int gaveUp = 0;
  for (int trial = 0; trial < trials; ++trial) {
    std::vector<Poly> polys;
    // The number of polygons is tied to the kind of coordinates chosen below by the same trial %
    // 3: one polygon on the grid, two off it, three nudged.
    int n = 1 + trial % 3;
    for (int k = 0; k < n; ++k) {
      Poly p;
      int m = count(rng);
      for (int i = 0; i < m; ++i) {
        double x = coord(rng), y = coord(rng);
        switch (trial % 3) {
          case 1:
            x += std::generate_canonical<double, 53>(rng);
            y += std::generate_canonical<double, 53>(rng);
            break;
          case 2:
            // With coord up to 16, the nudges reach 0.016 in x and 0.0064 in y, in steps of 0.001
            // and 0.0004. Nearly equal points thus fall on both sides of the vertex tolerance.
            x += 0.25 + 0.001 * coord(rng);
            y += 0.0004 * coord(rng);
            break;
          default:
            break;
        }
        p.push_back({x, y});
      }
      p.push_back(p.front());
      polys.push_back(p);
    }
    std::string name = "random trial " + std::to_string(trial);
    // Any four trials in a row cover all four pairs of axis direction and fill rule.
    if (!CheckAgainstOracle(polys, trial % 2, trial % 4 < 2, 0.37, name.c_str())) ++gaveUp;
  }
  // At most 3 of the 90 trials may give up. A wrong answer is not counted here; it fails inside
  // the check.
  EXPECT_LE(gaveUp, trials / 30);
}

// Near-degenerate polygons: vertices on a small grid nudged by fractions of
// the vertex tolerance, with runs of steps each shorter than the tolerance
// (that add up to more) after some of them.
TEST_F(PlyTest, FacesAgreeWithTheOracleOnNearDegeneratePolygons) {
  std::mt19937 rng(4);
  // Nudges reach 6 * 0.0005 = 0.003 on a grid of only four cells a side, so many vertices nearly
  // coincide without being equal.
  std::uniform_int_distribution<int> cell(0, 3), nudge(0, 6), count(3, 9), run(0, 3), step(-1, 1);
  const int trials = 120;
  int gaveUp = 0;
  for (int trial = 0; trial < trials; ++trial) {
    std::vector<Poly> polys;
    for (int k = 0; k < 1 + trial % 3; ++k) {
      Poly p;
      for (int i = 0, m = count(rng); i < m; ++i) {
        double x = cell(rng) + 0.0005 * nudge(rng), y = cell(rng) + 0.0005 * nudge(rng);
        p.push_back({x, y});
        for (int j = 0, r = run(rng); j < r; ++j) {
          // The steps accumulate: each is at most 0.0006 per axis, about 0.00085 along the
          // diagonal, but three in one direction move the point by 0.0018 per axis.
          x += 0.0006 * step(rng);
          y += 0.0006 * step(rng);
          p.push_back({x, y});
        }
      }
      p.push_back(p.front());
      polys.push_back(p);
    }
    std::string name = "near-degenerate trial " + std::to_string(trial);
    // Direction and rule come from different bits of the trial number, so all four pairs occur in
    // every four trials.
    if (!CheckAgainstOracle(polys, trial % 2, (trial / 2) % 2, 0.29, name.c_str())) ++gaveUp;
  }
  // Giving up sends the path unchanged, which is sound but should stay the
  // exception even here.
  EXPECT_LE(gaveUp, trials / 3);
}

// ----- the stages -------------------------------------------------------------------------------

TEST_F(PlyTest, SquareGivenTwiceMergesIntoFourEdgesCountedTwice) {
  Poly sq = Closed({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  Ply* e = PlyNew(0);
  AddAll(e, {sq, sq});
  ASSERT_EQ(PlyIntersect(e), 0);
  // Coinciding edges are stored once, with a count for each direction of travel. Both squares run
  // the same way, so each side has two forward passes and no backward one.
  ASSERT_EQ(e->edgeCount, 4u);
  for (uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(e->edges[k].forward, 2u);
    EXPECT_EQ(e->edges[k].backward, 0u);
  }
  GCO_Discard(e);
  // Winding 2 fills; the even-odd rule sees two crossings of every edge and
  // leaves the square empty.
  EXPECT_EQ(Pipeline({sq, sq}, 0, 1).regions.size(), 1u);
  EXPECT_EQ(Pipeline({sq, sq}, 0, 0).regions.size(), 0u);
}

TEST_F(PlyTest, SharedEdgeOfOppositeDirectionsMergesForwardAndBackward) {
  Ply* e = PlyNew(0);
  AddAll(e, {Closed({{0, 0}, {10, 0}, {10, 10}, {0, 10}}),
             Closed({{10, 0}, {20, 0}, {20, 10}, {10, 10}})});
  ASSERT_EQ(PlyIntersect(e), 0);
  // Two squares have eight sides and share one. The first square runs up x = 10 and the second
  // runs down it, so the merged edge has one pass in each direction.
  EXPECT_EQ(e->edgeCount, 7u);
  int merged = 0;
  for (uint32_t k = 0; k < e->edgeCount; ++k)
    if (e->edges[k].forward == 1 && e->edges[k].backward == 1) {
      ++merged;
      EXPECT_EQ(e->edges[k].x0, e->edges[k].x1);
      EXPECT_EQ(e->edges[k].x0, 10);
    }
  EXPECT_EQ(merged, 1);
  GCO_Discard(e);
  // Both squares survive under both rules (the shared edge is two crossings).
  EXPECT_EQ(Pipeline({Closed({{0, 0}, {10, 0}, {10, 10}, {0, 10}}),
                      Closed({{10, 0}, {20, 0}, {20, 10}, {10, 10}})},
                     0, 0)
                .regions.size(),
            2u);
}

TEST_F(PlyTest, BowTieGivesTwoTrianglesAndOneOutline) {
  Ply* e = PlyNew(0);
  AddAll(e, {Closed({{0, 0}, {10, 10}, {10, 0}, {0, 10}})});
  ASSERT_EQ(PlyIntersect(e), 0);
  // The two diagonals cross at (5, 5) and are split there into two pieces each; with the two
  // upright sides that makes 4 + 2 = 6 edges.
  EXPECT_EQ(e->edgeCount, 6u);
  bool centre = false;
  for (uint32_t v = 0; v < e->vertexCount; ++v)
    if (std::fabs(e->vertices[v].x - 5) < 1e-9 && std::fabs(e->vertices[v].y - 5) < 1e-9)
      centre = true;
  EXPECT_TRUE(centre);
  ASSERT_EQ(PlyBuildRegions(e), 0);
  // Tracing finds the two triangles and also the outside of the whole figure, which is a region
  // flagged as a hole until a later stage removes it.
  ASSERT_EQ(e->regionCount, 3u);
  int holes = 0;
  for (uint32_t r = 0; r < 3; ++r) {
    if (e->regions[r].flags & kPlyHole) {
      ++holes;
      // For these single-contour regions offsets[1] is the end of the contour, and so its number
      // of edges: all six for the outline, three for each triangle.
      EXPECT_EQ(e->regions[r].offsets[1], 6u);
    } else {
      EXPECT_EQ(e->regions[r].offsets[1], 3u);
    }
  }
  EXPECT_EQ(holes, 1);
  GCO_Discard(e);
  for (int rule = 0; rule < 2; ++rule)
    EXPECT_EQ(Pipeline({Closed({{0, 0}, {10, 10}, {10, 0}, {0, 10}})}, 0, rule).regions.size(), 2u);
}

TEST_F(PlyTest, NestedSquaresKeepTheRingWithTwoContours) {
  Poly outer = Closed({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  Poly inner = Closed({{3, 3}, {7, 3}, {7, 7}, {3, 7}});
  // The inner square has winding 2. Non-zero keeps both the ring and the inner face, while
  // even-odd drops the inner face and leaves the ring, whose second contour is the hole.
  EngineRun nz = Pipeline({outer, inner}, 0, 1);
  ASSERT_EQ(nz.regions.size(), 2u);
  EngineRun eo = Pipeline({outer, inner}, 0, 0);
  ASSERT_EQ(eo.regions.size(), 1u);
  ASSERT_EQ(eo.regions[0].size(), 2u);
  EXPECT_EQ(eo.regions[0][0].size(), 5u);  // four edges, closed
  EXPECT_EQ(eo.regions[0][1].size(), 5u);
  // The outer contour comes first.
  double minx = 1e9;
  for (auto& pt : eo.regions[0][0]) minx = std::min(minx, pt.first);
  // The outer square starts at x = 0 and the inner one at x = 3, so the smallest x tells which
  // contour was listed first.
  EXPECT_EQ(minx, 0);
}

// A face thinner than the 0.01 step off its start edge: its test point is
// taken inside it, so the rule sees the face's own winding.
TEST_F(PlyTest, ThinFacesAreClassifiedByAPointInsideThem) {
  Poly square = Closed({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  Poly sliver = Closed({{0, 0}, {10, 0}, {10, 0.005}});  // inside the square, winding 2
  for (int flipY = 0; flipY < 2; ++flipY) {
    EngineRun eo = Pipeline({square, sliver}, flipY, 0);
    EngineRun nz = Pipeline({square, sliver}, flipY, 1);
    int inEo = 0, inNz = 0;
    for (const auto& region : eo.regions) {
      int w, c;
      // The sliver is 0.0025 high at x = 5, so (5, 0.001) lies inside it. The winding there is 2:
      // no even-odd region may cover the point, and exactly one non-zero region must.
      Oracle(region, 5, 0.001, w, c);
      inEo += c % 2;
    }
    for (const auto& region : nz.regions) {
      int w, c;
      Oracle(region, 5, 0.001, w, c);
      inNz += c % 2;
    }
    EXPECT_EQ(inEo, 0) << "flipY " << flipY;
    EXPECT_EQ(inNz, 1) << "flipY " << flipY;
  }
}

TEST_F(PlyTest, PointsCloserThanTheToleranceMakeNoEdge) {
  Ply* e = PlyNew(0);
  AddAll(e, {{{0, 0}, {0.0005, 0}, {10, 0}, {10, 10}, {0, 0}}});
  // The point at 0.0005 is dropped, leaving a triangle. Edges and vertices are already made while
  // the polygon is being added, so no intersection step is needed before counting them.
  EXPECT_EQ(e->edgeCount, 3u);
  EXPECT_EQ(e->vertexCount, 3u);
  GCO_Discard(e);
  // Points are compared with the vertex reached, not with the point before:
  // two steps of 0.0008 make one edge of 0.0016.
  e = PlyNew(0);
  AddAll(e, {{{0, 0}, {0.0008, 0}, {0.0016, 0}, {10, 0}, {10, 10}, {0, 0}}});
  // The point at 0.0008 is too close to (0, 0) and is skipped, but the one at 0.0016 is still
  // measured from (0, 0) and makes an edge. Comparing with the previous point instead would lose
  // both steps.
  ASSERT_EQ(e->edgeCount, 4u);
  EXPECT_EQ(e->edges[0].x1, 0.0016);
  EXPECT_EQ(e->edges[1].x0, 0.0016);
  GCO_Discard(e);
}

TEST_F(PlyTest, CallsOutOfOrderAreRefused) {
  Ply* e = PlyNew(0);
  // Until the regions are built the count reads 1, with no polygons behind it, so it cannot be
  // used to tell whether the build has run.
  EXPECT_EQ(PlyRegionCount(e), 1);
  EXPECT_EQ(PlyBuildRegions(e), 1);
  // The fill rule returns how many regions it removed, so a refusal shows as 0, whereas the stages
  // that return a status refuse with 1.
  EXPECT_EQ(PlyApplyFillRule(e, 1), 0);
  EXPECT_EQ(PlyRegionPolygons(e, 0), nullptr);
  AddAll(e, {Closed({{0, 0}, {10, 0}, {0, 10}})});
  EXPECT_EQ(PlyIntersect(e), 0);
  PlyPolygon* poly = ToPolygon(Closed({{0, 0}, {1, 0}, {0, 1}}));
  // No polygon can be added once the edges have been intersected. A refused polygon still belongs
  // to the caller, who frees it.
  EXPECT_EQ(PlyAddPolygon(e, poly), 1);
  PlyFreePolygonList(poly);
  EXPECT_EQ(PlyIntersect(e), 1);
  EXPECT_EQ(PlyRegionCount(e), 1);
  // The refused calls above did no harm to the engine, and the build still succeeds. A second
  // build, like a second attaching of holes, is refused.
  EXPECT_EQ(PlyBuildRegions(e), 0);
  EXPECT_EQ(PlyBuildRegions(e), 1);
  EXPECT_EQ(PlyAttachHoles(e), 0);
  EXPECT_EQ(PlyAttachHoles(e), 1);
  // One triangle gives two regions, its face and the outline around it. Index 2 is therefore the
  // first one past the end and yields null.
  EXPECT_EQ(PlyRegionCount(e), 2);
  EXPECT_EQ(PlyRegion(e, 2), nullptr);
  const double* box = PlyRegion(e, 0);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box[0], 0);
  EXPECT_EQ(box[2], 10);
  GCO_Discard(e);
}

TEST_F(PlyTest, BadCoordinatesFailTheEngineSoThePathIsSentUnchanged) {
  // The last value is finite, so a test for NaN and infinity alone would let it through; its size
  // is what must be rejected.
  const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(), -1e300};
  for (double v : bad) {
    Ply* e = PlyNew(0);
    // A good polygon goes in first, so the failure hits an engine that already holds edges and
    // must make it refuse those as well.
    AddAll(e, {Closed({{0, 0}, {10, 0}, {0, 10}})});
    PlyPolygon* poly = ToPolygon(Closed({{0, 0}, {v, 5}, {5, 5}}));
    EXPECT_EQ(PlyAddPolygon(e, poly), 1);
    PlyFreePolygonList(poly);
    EXPECT_EQ(e->state, kPlyFailed);
    // Failure is lasting: the status stages return 1 from here on and the removing stages return
    // 0, leaving only the discard to do.
    EXPECT_EQ(PlyIntersect(e), 1);
    EXPECT_EQ(PlyBuildRegions(e), 1);
    EXPECT_EQ(PlyAttachHoles(e), 1);
    EXPECT_EQ(PlyRemoveHoles(e), 0);
    EXPECT_EQ(PlyApplyFillRule(e, 1), 0);
    GCO_Discard(e);
  }
}

TEST_F(PlyTest, TooManyEdgesFailTheEngine) {
  Poly zigzag;
  // The loop makes kPlyMaxEdges + 2 points and so kPlyMaxEdges + 1 edges, one more than allowed.
  // The y values alternate between 0 and 1, so each step is far longer than the vertex tolerance
  // and none is dropped.
  for (uint32_t i = 0; i <= kPlyMaxEdges + 1; ++i) zigzag.push_back({double(i), double(i % 2)});
  Ply* e = PlyNew(0);
  PlyPolygon* poly = ToPolygon(zigzag);
  EXPECT_EQ(PlyAddPolygon(e, poly), 1);
  PlyFreePolygonList(poly);
  EXPECT_EQ(e->state, kPlyFailed);
  EXPECT_EQ(PlyIntersect(e), 1);
  GCO_Discard(e);
}

TEST_F(PlyTest, KeepInsideAndRemoveInsideSelectByTestPoint) {
  // Stops before the fill rule, so selection by the mask is the only thing that removes faces
  // below. The engine returned belongs to the caller.
  auto faces = [](const std::vector<Poly>& polys) {
    Ply* e = PlyNew(0);
    AddAll(e, polys);
    PlyIntersect(e);
    PlyBuildRegions(e);
    PlyAttachHoles(e);
    PlyRemoveHoles(e);
    return e;
  };
  // Two separate squares; the mask covers only the first.
  std::vector<Poly> two = {Closed({{0, 0}, {4, 0}, {4, 4}, {0, 4}}),
                           Closed({{10, 0}, {14, 0}, {14, 4}, {10, 4}})};
  std::vector<Poly> mask = {Closed({{-1, -1}, {5, -1}, {5, 5}, {-1, 5}})};
  Ply* m = faces(mask);
  Ply* keep = faces(two);
  Ply* remove = faces(two);
  ASSERT_EQ(PlyRegionCount(keep), 2);
  // The same mask serves both calls, so selecting must leave it usable. It spans -1 to 5 and holds
  // the first square, 0 to 4; the second starts at 10.
  EXPECT_EQ(PlyKeepInside(keep, m), 0);
  ASSERT_EQ(PlyRegionCount(keep), 1);
  // The region's box tells which square is left: its right side for the kept one, and its left
  // side in the opposite case below.
  EXPECT_LT(PlyRegion(keep, 0)[2], 5);
  EXPECT_EQ(PlyRemoveInside(remove, m), 0);
  ASSERT_EQ(PlyRegionCount(remove), 1);
  EXPECT_GT(PlyRegion(remove, 0)[0], 5);
  Ply* fresh = PlyNew(0);
  // An engine without built regions refuses the selection, even when the mask itself is ready.
  EXPECT_EQ(PlyKeepInside(fresh, m), 1);
  GCO_Discard(fresh);
  GCO_Discard(m);
  GCO_Discard(keep);
  GCO_Discard(remove);
}

TEST_F(PlyTest, PolygonListsCloneInTheirOrderAndCloneOfTheEngineIsDeep) {
  PlyPolygon* a = PlyNewPolygon(2);
  PlyPolygon* b = PlyNewPolygon(3);
  PlyPolygon* c = PlyNewPolygon(0);
  a->next = b;
  b->next = c;
  // Count and capacity are set to different values, and the capacities differ from each other, so
  // the capacity can identify each polygon in the copy.
  a->count = 1;
  b->count = 2;
  PlyPolygon* copy = PlyClonePolygonList(a);
  ASSERT_NE(copy, nullptr);
  // The head stays first and the rest come out reversed: capacities 2, 3, 0 become 2, 0, 3. Code
  // that relies on the first polygon being the outer contour still works on a copy.
  EXPECT_EQ(copy->capacity, 2u);
  ASSERT_NE(copy->next, nullptr);
  EXPECT_EQ(copy->next->capacity, 0u);  // the others in reverse order
  ASSERT_NE(copy->next->next, nullptr);
  EXPECT_EQ(copy->next->next->capacity, 3u);
  EXPECT_EQ(copy->next->next->next, nullptr);
  EXPECT_NE(copy->points, a->points);
  // A polygon of capacity 0 has no point array at all.
  EXPECT_EQ(c->points, nullptr);
  PlyFreePolygonList(copy);
  // Freeing the head frees b and c too, since they are linked from it. A null list is accepted.
  PlyFreePolygonList(a);
  PlyFreePolygonList(nullptr);

  Ply* e = PlyNew(0);
  AddAll(e, {Closed({{0, 0}, {10, 0}, {0, 10}})});
  PlyIntersect(e);
  PlyBuildRegions(e);
  Ply* twin = GenericClone(e);
  // The twin needs its own edge array, and each region its own edge list. If they were shared,
  // changing one engine would alter the other, and discarding both would free the same memory
  // twice.
  EXPECT_NE(twin->edges, e->edges);
  EXPECT_NE(twin->regions[0].edges, e->regions[0].edges);
  EXPECT_EQ(PlyApplyFillRule(twin, 1), 1);  // the outline goes; the original keeps it
  EXPECT_EQ(PlyRegionCount(e), 2);
  GCO_Discard(twin);
  GCO_Discard(e);
}

}  // namespace
