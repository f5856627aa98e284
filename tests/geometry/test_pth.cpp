// The path record: construction, block storage, declared boxes, queries,
// editing, flattening, the integer form and the hit tests.
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "geom_test.h"
#include "geometry/gxe.h"
#include "geometry/matrix.h"
#include "geometry/pth.h"
#include "geometry/rgn.h"


namespace {

// Error tests compare complete codes: Gxe turns one of the small kGxe_ numbers into the rt_Code
// that ErrorOf returns.
class PthTest : public geom_test::Fixture {
 protected:
  rt_Code Gxe(int k) { return GXE_Code(k); }
};

// One record as PthGetPoint reports it. Type 0 is a moveto, 1 a lineto, 2 a curve point and 3 a
// closepath. A curve takes three type 2 records in a row: two control points, then the end point.
struct Rec {
  int32_t type;
  double x, y;
};

// Reads the path back through its public calls, so tests compare stored records without depending
// on the block layout. The path is only borrowed.
std::vector<Rec> Records(Pth* p) {
  std::vector<Rec> out;
  for (int32_t i = 0; i < PthCount(p); ++i) {
    double xy[2];
    int32_t t = PthGetPoint(p, i, xy);
    out.push_back({t, xy[0], xy[1]});
  }
  return out;
}

// Compares with ==, without tolerance, so expected values must be exact doubles. A wrong count
// leaves this helper before the loop can index past the shorter list, but the calling test carries
// on.
void ExpectRecords(Pth* p, const std::vector<Rec>& want) {
  auto got = Records(p);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].type, want[i].type) << "record " << i;
    EXPECT_EQ(got[i].x, want[i].x) << "record " << i;
    EXPECT_EQ(got[i].y, want[i].y) << "record " << i;
  }
}

// Returns a new path that the caller must own, here through GcoRef. Its five records run x0,y0,
// then x1,y0, then x1,y1, then x0,y1, and a closepath back at x0,y0.
Pth* RectPath(double x0, double y0, double x1, double y1) {
  Pth* p = PthNew();
  PthAddRect(p, x0, y0, x1, y1);
  return p;
}

// ----- construction -------------------------------------------------------------------

TEST_F(PthTest, ConstructionRules) {
  // On an empty path a line, a curve and a box query all lack a current point. The count of 0
  // afterwards shows that the refused calls stored nothing.
  GcoRef<Pth> p(PthNew());
  EXPECT_EQ(ErrorOf([&] { PthLineTo(p.get(), 1, 1); }), Gxe(kGxe_NoCurrentPoint));
  EXPECT_EQ(ErrorOf([&] { PthCurveTo(p.get(), 1, 1, 2, 2, 3, 3); }),
            Gxe(kGxe_NoCurrentPoint));
  EXPECT_EQ(ErrorOf([&] { double b[4]; PthGetBBox(p.get(), b); }), Gxe(kGxe_NoCurrentPoint));
  EXPECT_EQ(PthCount(p.get()), 0);

  PthMoveTo(p.get(), 1, 2);
  PthMoveTo(p.get(), 3, 4);  // replaces the first
  PthLineTo(p.get(), 5, 6);
  PthClosePath(p.get());
  PthClosePath(p.get());  // nothing after a closepath
  // The closepath record carries the start of its subpath, 3,4, and not the last point drawn.
  ExpectRecords(p.get(), {{0, 3, 4}, {1, 5, 6}, {3, 3, 4}});
  // With three records the valid indexes are 0 to 2, so 3 is the first one refused.
  EXPECT_EQ(ErrorOf([&] { PthGetPoint(p.get(), 3, nullptr); }), Gxe(kGxe_RangeCheck));
  EXPECT_EQ(ErrorOf([&] { PthGetPoint(p.get(), -1, nullptr); }), Gxe(kGxe_RangeCheck));
  // The GXE RangeCheck is the standard RangeCheck.
  EXPECT_EQ(Gxe(kGxe_RangeCheck), geom_test::StdCode(kErr_RangeCheck));

  // Closing an empty path is accepted and stores a closepath at 0,0. That record even serves as a
  // current point for the lineto below, but not as a subpath start for a second closepath.
  GcoRef<Pth> q(PthNew());
  PthClosePath(q.get());
  ExpectRecords(q.get(), {{3, 0, 0}});
  // A closepath needs a moveto to return to.
  PthLineTo(q.get(), 1, 1);
  EXPECT_EQ(ErrorOf([&] { PthClosePath(q.get()); }), Gxe(kGxe_RangeCheck));

  PthSetAux(q.get(), 77);
  EXPECT_EQ(PthGetAux(q.get()), 77u);
  // Clearing resets the aux value along with the records, so a reused path doesn't keep its old
  // 77.
  PthClear(q.get());
  EXPECT_EQ(PthCount(q.get()), 0);
  EXPECT_EQ(PthGetAux(q.get()), 0u);
}

TEST_F(PthTest, RecordsCrossBlocksAndFreedBlocks) {
  GcoRef<Pth> p(PthNew());
  PthMoveTo(p.get(), 0, 0);
  // The moveto and 255 linetos are records 0 to 255, which fill block 0 exactly. Block 1 must not
  // exist until one more record arrives.
  for (int i = 1; i < 256; ++i) PthLineTo(p.get(), i, 0);
  EXPECT_EQ(p->blocks[1], nullptr);
  // Taken just before the next lineto, so the difference of one below can only come from the block
  // that call allocates.
  int64_t live = rt_LiveBlocks();
  PthLineTo(p.get(), 256, 0);  // record 256 opens block 1
  EXPECT_NE(p->blocks[1], nullptr);
  EXPECT_EQ(rt_LiveBlocks(), live + 1);
  double xy[2];
  EXPECT_EQ(PthGetPoint(p.get(), 256, xy), 1);
  EXPECT_EQ(xy[0], 256);
  // Every lineto after the first lies within 1000 of it: dropping them
  // frees block 1.
  PthDropNearPoints(p.get(), 1000);
  // The moveto at 0,0 and the first lineto at 1,0 remain. That lineto is kept although it is only
  // 1 away from the moveto, because a moveto is not a point to compare with.
  EXPECT_EQ(PthCount(p.get()), 2);
  EXPECT_EQ(p->blocks[1], nullptr);
  EXPECT_EQ(rt_LiveBlocks(), live);
}

TEST_F(PthTest, DeclaredBoxRejectsOutsidePointsAndKeepsThePath) {
  GcoRef<Pth> p(PthNew());
  const double box[4] = {0, 0, 10, 10};
  // Declared before any record exists, so each point added from here on is checked against the
  // box.
  PthSetBBox(p.get(), box);
  PthMoveTo(p.get(), 0, 0);
  PthLineTo(p.get(), 10, 10);  // on the border
  EXPECT_EQ(ErrorOf([&] { PthLineTo(p.get(), 10.5, 0); }), Gxe(kGxe_RangeCheck));
  // Only the end point, with y = 11, is outside, yet the whole curve is refused. The count of 2
  // below shows that its two valid control points were not stored either.
  EXPECT_EQ(ErrorOf([&] { PthCurveTo(p.get(), 1, 1, 2, 2, 3, 11); }), Gxe(kGxe_RangeCheck));
  // NaN fails every ordered comparison, so a check written as "less than the minimum or greater
  // than the maximum" would let it through. It has to be refused as well.
  EXPECT_EQ(ErrorOf([&] { PthLineTo(p.get(), NAN, 5); }), Gxe(kGxe_RangeCheck));
  EXPECT_EQ(PthCount(p.get()), 2);

  const double more[4] = {-5, 2, 8, 20};
  PthSetBBox(p.get(), more);  // union
  double b[4];
  // With a declared box the query returns that box and not the extent of the two records, which is
  // only 0 to 10. Each side is the outer of the two declarations: -5 from -5 and 0, 20 from 10 and
  // 20.
  PthGetBBox(p.get(), b);
  EXPECT_EQ(b[0], -5);
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(b[2], 10);
  EXPECT_EQ(b[3], 20);
  // This corner of the enlarged box would have been refused under the first one. The border still
  // counts as inside.
  PthLineTo(p.get(), -5, 20);
}

TEST_F(PthTest, BoundingBoxOfRecords) {
  GcoRef<Pth> p(PthNew());
  PthMoveTo(p.get(), 5, 5);
  PthLineTo(p.get(), 10, 10);
  PthMoveTo(p.get(), 100, 100);  // a trailing moveto is left out
  double b[4];
  PthGetBBox(p.get(), b);
  EXPECT_EQ(b[0], 5);
  EXPECT_EQ(b[1], 5);
  EXPECT_EQ(b[2], 10);
  EXPECT_EQ(b[3], 10);

  // A moveto that is the only record is not left out as a trailing one: it gives a box of zero
  // size at its point.
  GcoRef<Pth> one(PthNew());
  PthMoveTo(one.get(), 7, 8);
  PthGetBBox(one.get(), b);
  EXPECT_EQ(b[0], 7);
  EXPECT_EQ(b[1], 8);
  EXPECT_EQ(b[2], 7);
  EXPECT_EQ(b[3], 8);

  GcoRef<Pth> curve(PthNew());
  PthMoveTo(curve.get(), 0, 0);
  PthCurveTo(curve.get(), -3, 9, 4, 9, 1, 0);  // control points count
  PthGetBBox(curve.get(), b);
  // The curve itself rises only to y = 6.75, three quarters of 9, so a top of 9 proves that the
  // box is taken from the control points.
  EXPECT_EQ(b[0], -3);
  EXPECT_EQ(b[3], 9);
}

// ----- rectangles ----------------------------------------------------------------------------

TEST_F(PthTest, RectangleRecognition) {
  // A rectangle needs five records, the last one back at the start. A lineto may stand in for the
  // closepath if it lands within 0.001: 0.0005 passes and 0.002 does not.
  struct Case {
    std::vector<Rec> recs;
    int isRect;
    // What PthKind returns: 0 for an empty path, 1 for a rectangle, 2 for any other path.
    int kind;
  } cases[] = {
      {{{0, 0, 0}, {1, 0, 5}, {1, 5, 5}, {1, 5, 0}, {3, 0, 0}}, 1, 1},
      {{{0, 0, 0}, {1, 5, 0}, {1, 5, 5}, {1, 0, 5}, {3, 0, 0}}, 1, 1},  // other way round
      {{{0, 0, 0}, {1, 5, 0}, {1, 5, 5}, {1, 0, 5}}, 0, 2},              // 4 records
      {{{0, 0, 0}, {1, 5, 0}, {1, 5, 5}, {1, 0, 5}, {1, 0.002, 0}}, 0, 2},
      {{{0, 0, 0}, {1, 5, 0}, {1, 6, 5}, {1, 0, 5}, {3, 0, 0}}, 0, 2},   // not a rectangle
      {{{0, 0, 0}, {1, 5, 0}, {1, 5, 5}, {1, 0, 5}, {1, 0.0005, 0}}, 1, 1},  // within 0.001
  };
  for (const auto& c : cases) {
    GcoRef<Pth> p(PthNew());
    for (const auto& r : c.recs) {
      if (r.type == 0) PthMoveTo(p.get(), r.x, r.y);
      else if (r.type == 1) PthLineTo(p.get(), r.x, r.y);
      else PthClosePath(p.get());
    }
    // No case has -1 as a corner, so the checks below pass only if PthIsRect really wrote the box.
    double box[4] = {-1, -1, -1, -1};
    EXPECT_EQ(PthIsRect(p.get(), box), c.isRect);
    EXPECT_EQ(PthKind(p.get()), c.kind);
    if (c.isRect) {
      EXPECT_EQ(box[0], 0);
      EXPECT_EQ(box[2], 5);
      EXPECT_EQ(box[3], 5);
    }
  }
  GcoRef<Pth> empty(PthNew());
  EXPECT_EQ(PthKind(empty.get()), 0);
}

// ----- integer form ------------------------------------------------------------------------------

TEST_F(PthTest, IntegerFormTruncatesAndSaturates) {
  // Values are cut toward zero, so -1.5 gives -1, but one just below a whole number counts as that
  // number: 2.9995 gives 3. Values beyond the range stop at its ends, and NaN becomes 0.
  struct Case {
    double v;
    int32_t want;
  } cases[] = {
      {2.9995, 3},     {-0.5, 0},        {-1.5, -1},     {7.0, 7},
      {1e20, INT32_MAX}, {-1e20, INT32_MIN}, {NAN, 0},       {INFINITY, INT32_MAX},
      {-INFINITY, INT32_MIN}, {2147483646.5, 2147483646},
  };
  GcoRef<Pth> p(PthNew());
  PthMoveTo(p.get(), 0, 0);
  // The y column holds the negated value, so both ends of the integer range are also reached from
  // the other side.
  for (const auto& c : cases) PthLineTo(p.get(), c.v, -c.v);
  int32_t n = PthCount(p.get());
  std::vector<uint8_t> types(n);
  // Each record takes two integers, x then y, so this array is twice as long as the one for types.
  std::vector<int32_t> xy(2 * n);
  EXPECT_EQ(PthGetIntPoints(p.get(), 0, n, types.data(), xy.data()), n);
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Record 0 is the moveto, so case i is record i + 1 and its x sits at twice that index.
    EXPECT_EQ(xy[2 * (i + 1)], cases[i].want) << cases[i].v;
    EXPECT_EQ(types[i + 1], 1);
  }
  // Checksums are defined whatever the coordinates are.
  (void)PthChecksum(p.get());

  // start is clamped into the path; count bounds the output.
  EXPECT_EQ(PthGetIntPoints(p.get(), n + 5, 10, types.data(), xy.data()), 1);
  // A start of -3 becomes 0 and both requested records are copied. A start past the end becomes
  // the last record, which is why the call before this one returns 1.
  EXPECT_EQ(PthGetIntPoints(p.get(), -3, 2, types.data(), xy.data()), 2);
  EXPECT_EQ(PthGetIntPoints(p.get(), 0, -1, types.data(), xy.data()), 0);
}

TEST_F(PthTest, ChecksumLockAndRebuild) {
  GcoRef<Pth> p(RectPath(0, 0, 5, 5));
  // 0+0, 5+0, 5+5, 0+5, 0+0.
  EXPECT_EQ(PthChecksum(p.get()), 20u);

  GcoRef<Pth> neg(PthNew());
  PthMoveTo(neg.get(), -3.7, 1);
  // -3.7 is cut to -3, so the sum is -2. The checksum is unsigned, and the cast wraps the expected
  // value in the same way.
  EXPECT_EQ(PthChecksum(neg.get()), static_cast<uint32_t>(-3 + 1));

  {
    PthIntLock lock(p.get());
    ASSERT_EQ(lock.count(), 5);
    const uint8_t wantTypes[5] = {0, 1, 1, 1, 3};
    EXPECT_EQ(std::memcmp(lock.types(), wantTypes, 5), 0);
    // Index 4 is the x of record 2, the corner at 5,5.
    EXPECT_EQ(lock.xy()[4], 5);
    GcoRef<Pth> back(PthNewFromInts(lock.count(), lock.types(), lock.xy()));
    // Closepath bytes are skipped on the way back.
    ExpectRecords(back.get(), {{0, 0, 0}, {1, 5, 0}, {1, 5, 5}, {1, 0, 5}});
  }
  GcoRef<Pth> empty(PthNew());
  PthIntLock lock(empty.get());
  EXPECT_EQ(lock.count(), 0);
  // Even with no records both arrays are non-null, so callers can pass them on without a special
  // case.
  EXPECT_NE(lock.xy(), nullptr);
  EXPECT_NE(lock.types(), nullptr);
}

TEST_F(PthTest, NewFromIntsWithCurvesAndTruncatedCurves) {
  // The three 2s form one curve. Type 9 is unknown and is skipped together with its pair 5,5, so
  // types and coordinates stay in step and the last lineto gets 6,6.
  const uint8_t types[] = {0, 2, 2, 2, 1, 9, 1};
  const int32_t xy[] = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6};
  GcoRef<Pth> p(PthNewFromInts(7, types, xy));
  ExpectRecords(p.get(), {{0, 0, 0}, {2, 1, 1}, {2, 2, 2}, {2, 3, 3}, {1, 4, 4}, {1, 6, 6}});

  // A curve point without its two following points: RangeCheck, nothing leaks.
  const uint8_t cut[] = {0, 1, 2, 2};
  // The 2 at index 2 starts a curve, but only one more point follows where two are needed.
  EXPECT_EQ(ErrorOf([&] { PthNewFromInts(4, cut, xy); }), Gxe(kGxe_RangeCheck));
  // A lineto first: nocurrentpoint.
  const uint8_t noMove[] = {1};
  EXPECT_EQ(ErrorOf([&] { PthNewFromInts(1, noMove, xy); }), Gxe(kGxe_NoCurrentPoint));
}

TEST_F(PthTest, GetPointsCopiesARange) {
  GcoRef<Pth> p(RectPath(0, 0, 5, 5));
  double xy[10];
  uint8_t types[5];
  // Ten records are asked for from index 3, but only records 3 and 4 exist, so 2 is returned and
  // the output starts with record 3, the corner 0,5.
  EXPECT_EQ(PthGetPoints(p.get(), 3, 10, xy, types), 2);
  EXPECT_EQ(xy[0], 0);
  EXPECT_EQ(xy[1], 5);
  EXPECT_EQ(types[1], 3);
  // Unlike PthGetIntPoints, this call does not clamp the start: an index of 5 or -1 copies
  // nothing.
  EXPECT_EQ(PthGetPoints(p.get(), 5, 1, xy, types), 0);
  EXPECT_EQ(PthGetPoints(p.get(), -1, 1, xy, types), 0);
}

// ----- editing ---------------------------------------------------------------------------------

TEST_F(PthTest, ReverseEverySubpath) {
  GcoRef<Pth> p(PthNew());
  PthMoveTo(p.get(), 0, 0);                  // A
  PthLineTo(p.get(), 1, 0);                  // B
  PthCurveTo(p.get(), 2, 1, 3, 1, 4, 0);     // C1 C2 D
  PthMoveTo(p.get(), 10, 10);
  PthLineTo(p.get(), 11, 10);
  PthLineTo(p.get(), 11, 11);
  // Subpaths keep their order and each is turned round on its own. A B C1 C2 D becomes D C2 C1 B
  // A: B now ends the curve and so gets type 2, while A becomes the lineto.
  PthReverse(p.get());
  ExpectRecords(p.get(), {{0, 4, 0}, {2, 3, 1}, {2, 2, 1}, {2, 1, 0}, {1, 0, 0},
                          {0, 11, 11}, {1, 11, 10}, {1, 10, 10}});
}

TEST_F(PthTest, CloseSubpathsAddsReturnLines) {
  GcoRef<Pth> p(PthNew());
  PthMoveTo(p.get(), 0, 0);
  PthLineTo(p.get(), 5, 0);
  PthLineTo(p.get(), 5, 5);  // open
  PthMoveTo(p.get(), 10, 10);
  PthLineTo(p.get(), 12, 10);
  PthClosePath(p.get());     // ends on its start
  PthMoveTo(p.get(), 20, 20);
  PthLineTo(p.get(), 21, 20);  // open, last
  // An open subpath gets a lineto back to its start, not a closepath record. One that already ends
  // on its start is left as it is.
  PthCloseSubpaths(p.get());
  ExpectRecords(p.get(), {{0, 0, 0}, {1, 5, 0}, {1, 5, 5}, {1, 0, 0},
                          {0, 10, 10}, {1, 12, 10}, {3, 10, 10},
                          {0, 20, 20}, {1, 21, 20}, {1, 20, 20}});
  // A lone moveto has nothing to close, so no line of zero length is added.
  GcoRef<Pth> lone(PthNew());
  PthMoveTo(lone.get(), 3, 3);
  PthCloseSubpaths(lone.get());
  EXPECT_EQ(PthCount(lone.get()), 1);
}

// Distance is measured per axis: 1.8,1.8 is 0.8 from 1,1 on each axis but about 1.13 in a straight
// line, and it is dropped at a limit of 1.0.
TEST_F(PthTest, DropNearPointsComparesWithTheKeptPoint) {
  GcoRef<Pth> p(PthNew());
  PthMoveTo(p.get(), 0, 0);
  PthLineTo(p.get(), 1, 1);
  PthLineTo(p.get(), 1.4, 1.4);  // near 1, 1: dropped
  PthLineTo(p.get(), 1.8, 1.8);  // near 1, 1 too (not near 1.4): dropped
  PthLineTo(p.get(), 2.2, 2.2);  // 1.2 away: kept
  PthMoveTo(p.get(), 2.3, 2.3);  // movetos are never dropped
  // Only 0.05 from the moveto, yet kept: the first lineto of a subpath has no earlier kept lineto
  // to be compared with.
  PthLineTo(p.get(), 2.35, 2.35);
  PthDropNearPoints(p.get(), 1.0);
  ExpectRecords(p.get(), {{0, 0, 0}, {1, 1, 1}, {1, 2.2, 2.2}, {0, 2.3, 2.3}, {1, 2.35, 2.35}});
}

TEST_F(PthTest, TransformCloneAndSwap) {
  GcoRef<Pth> p(RectPath(0, 0, 1, 2));
  GcoRef<Matrix> m(Matrix_New());
  // Scales x by 2 and y by 3, then shifts by 10,20, so the corner 1,2 lands on 12,26.
  const double v[6] = {2, 0, 0, 3, 10, 20};
  Matrix_SetValues(m.get(), v);
  PthTransform(p.get(), m.get());
  ExpectRecords(p.get(), {{0, 10, 20}, {1, 12, 20}, {1, 12, 26}, {1, 10, 26}, {3, 10, 20}});

  // The clone must have records of its own: a lineto and a second transform are applied to it, and
  // the original still has 5 records starting at x = 10.
  GcoRef<Pth> c(GenericClone(p.get()));
  PthLineTo(c.get(), 99, 99);
  PthTransform(c.get(), m.get());
  EXPECT_EQ(PthCount(p.get()), 5);
  double xy[2];
  PthGetPoint(p.get(), 0, xy);
  EXPECT_EQ(xy[0], 10);

  GcoRef<Pth> other(PthNew());
  PthMoveTo(other.get(), 1, 1);
  // The extra use makes the two counts differ, 2 against 1. Without it the checks below could not
  // tell whether PthSwap moved the counts along with the records.
  GCO_Use(other.get());
  PthSwap(p.get(), other.get());
  EXPECT_EQ(PthCount(p.get()), 1);
  EXPECT_EQ(PthCount(other.get()), 5);
  EXPECT_EQ(GCO_GetUseCount(other.get()), 2);
  EXPECT_EQ(GCO_GetUseCount(p.get()), 1);
  // Gives back the extra use taken above, leaving the one that GcoRef holds.
  GCO_Discard(other.get());
}

TEST_F(PthTest, NonFiniteMatrixValuesStayOutOfIntegerCasts) {
  GcoRef<Pth> p(RectPath(1, 1, 3, 3));
  GcoRef<Matrix> m(Matrix_New());
  const double v[6] = {NAN, INFINITY, -INFINITY, 1e300, NAN, 0};
  Matrix_SetValues(m.get(), v);
  PthTransform(p.get(), m.get());
  // Casting NaN or an out-of-range double to an integer is undefined in C++, so the integer form
  // must handle such values before it casts.
  PthIntLock lock(p.get());
  for (int32_t i = 0; i < 2 * lock.count(); ++i) {
    int32_t x = lock.xy()[i];
    // INT32_MIN is tested before std::abs is reached, because its absolute value does not fit in
    // an int32_t.
    EXPECT_TRUE(x == 0 || x == INT32_MAX || x == INT32_MIN || std::abs(x) < 10) << x;
  }
  (void)PthChecksum(p.get());
}

// ----- flattening --------------------------------------------------------------------------------

struct Curve {
  // Start point, two control points and end point, each as x then y.
  double p[4][2];
};

// The line count the flattening rule gives for one curve.
int32_t ExpectedLines(const Curve& c, double flatness, double resolution) {
  // Brings the coordinates to the given resolution; at 72 the factor is 1 and they stay as they
  // are.
  double s = resolution / 72.0, d = 0;
  for (int axis = 0; axis < 2; ++axis) {
    double d1 = (c.p[1][axis] - c.p[0][axis]) * s;
    double d2 = (c.p[2][axis] - c.p[1][axis]) * s;
    double d3 = (c.p[3][axis] - c.p[2][axis]) * s;
    // d is the largest change between neighbouring control point steps on either axis. It measures
    // the bend: evenly spaced points on a straight line give 0.
    d = std::fmax(d, std::fmax(std::fabs(d2 - d1), std::fabs(d3 - d2)));
  }
  // With d = 1000 and flatness 1 this is the root of 1060.66, about 32.57, so 32 lines. Four times
  // the flatness halves the count to 16.
  double v = std::floor(std::sqrt(1.06066 / flatness * d));
  // A curve always gives at least one line, or its end point would be lost, and at most 499.
  if (v <= 0) return 1;
  return v > 499 ? 499 : static_cast<int32_t>(v);
}

Pth* CurvePath(const Curve& c) {
  Pth* p = PthNew();
  PthMoveTo(p, c.p[0][0], c.p[0][1]);
  PthCurveTo(p, c.p[1][0], c.p[1][1], c.p[2][0], c.p[2][1], c.p[3][0], c.p[3][1]);
  return p;
}

TEST_F(PthTest, FlatteningLineCounts) {
  struct Case {
    Curve c;
    double flatness, resolution;
    int32_t lines;
  } cases[] = {
      {{{{0, 0}, {0, 0}, {0, 0}, {0, 0}}}, 1.0, 72.0, 1},
      {{{{0, 0}, {0, 0}, {1000, 0}, {1000, 0}}}, 1.0, 72.0, 32},  // D = 1000
      {{{{0, 0}, {0, 0}, {0, 1000}, {0, 1000}}}, 4.0, 72.0, 16},  // sqrt(265.165)
      {{{{0, 0}, {1e7, 0}, {-1e7, 5}, {3, 3}}}, 1.0, 1000.0, 499},
      {{{{0, 0}, {1, 1}, {2, 2}, {3, 3}}}, 1.0, 1000.0, 1},       // straight: D = 0
      {{{{0, 0}, {0, 0.5}, {1, 0.5}, {1, 0}}}, 1.0, 72.0, 1},     // D = 1: one step
      {{{{0, 0}, {0, 10}, {10, 10}, {10, 0}}}, 0.5, 300.0, 0},    // from the rule
  };
  for (const auto& k : cases) {
    // A table count of 0 means that the rule supplies it. For that case d is about 41.67, the root
    // is about 9.4, and 9 lines are expected. The other rows also check ExpectedLines against
    // fixed numbers.
    int32_t want = k.lines ? k.lines : ExpectedLines(k.c, k.flatness, k.resolution);
    EXPECT_EQ(ExpectedLines(k.c, k.flatness, k.resolution), want);
    GcoRef<Pth> p(CurvePath(k.c));
    PthFlattenAt(p.get(), k.flatness, k.resolution);
    ASSERT_EQ(PthCount(p.get()), 1 + want);
    double end[2];
    EXPECT_EQ(PthGetPoint(p.get(), want, end), 1);
    EXPECT_EQ(end[0], k.c.p[3][0]);  // the last line ends exactly on P3
    EXPECT_EQ(end[1], k.c.p[3][1]);
  }
}

TEST_F(PthTest, FlatteningRandomCurvesFollowsTheRule) {
  // The fixed seed repeats the same random sequence on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> coord(-300, 300);
  const double flatness[] = {0.2, 1.0, 3.0};
  const double resolution[] = {72.0, 300.0, 1000.0};
  for (int i = 0; i < 60; ++i) {
    Curve c;
    for (auto& pt : c.p) pt[0] = coord(rng), pt[1] = coord(rng);
    // The two indexes step through all nine pairs of flatness and resolution every nine curves.
    double f = flatness[i % 3], r = resolution[(i / 3) % 3];
    GcoRef<Pth> p(CurvePath(c));
    PthFlattenAt(p.get(), f, r);
    int32_t n = ExpectedLines(c, f, r);
    ASSERT_EQ(PthCount(p.get()), 1 + n);
    // The middle point of an even subdivision is the curve at t = 1/2.
    if (n % 2 == 0 && n >= 2) {
      double mid[2];
      PthGetPoint(p.get(), n / 2, mid);
      // The cubic at t = 1/2 weights its points 1, 3, 3, 1 over 8. Only an even count has a record
      // exactly there. The tolerance allows for rounding, since the path may reach the point by
      // other arithmetic.
      double bx = (c.p[0][0] + 3 * c.p[1][0] + 3 * c.p[2][0] + c.p[3][0]) / 8;
      EXPECT_NEAR(mid[0], bx, 1e-9);
    }
  }
}

TEST_F(PthTest, FlatteningEdgeInputs) {
  // At flatness 1 and resolution 1000 this curve would take 38 lines by the rule, so the 499
  // expected below comes from the flatness value alone.
  Curve bent{{{0, 0}, {0, 100}, {100, 100}, {100, 0}}};
  Curve straight{{{0, 0}, {1, 0}, {2, 0}, {3, 0}}};
  struct Case {
    Curve c;
    double flatness, resolution;
    int32_t lines;
  } cases[] = {
      {bent, 0.0, 1000.0, 499},      // flatness 0: finest, no division by zero
      {straight, 0.0, 1000.0, 1},    // ... but a straight curve stays one line
      {bent, -1.0, 1000.0, 499},
      {bent, NAN, 1000.0, 499},
      {bent, 1.0, 0.0, 1},           // no resolution: nothing to subdivide
      {bent, 1.0, NAN, 1},
      {{{{0, 0}, {NAN, 1}, {2, 2}, {3, 3}}}, 1.0, 1000.0, 1},
      {{{{0, 0}, {INFINITY, 1}, {2, 2}, {3, 3}}}, 1.0, 1000.0, 1},
  };
  for (const auto& k : cases) {
    GcoRef<Pth> p(CurvePath(k.c));
    PthFlattenAt(p.get(), k.flatness, k.resolution);
    // The counts come from the table because ExpectedLines can't serve here: a NaN flatness would
    // pass both of its limits and reach the integer cast.
    EXPECT_EQ(PthCount(p.get()), 1 + k.lines) << k.flatness << " " << k.resolution;
  }
}

TEST_F(PthTest, FlattenKeepsOtherRecordsAndFlattensEachCurveOnce) {
  GcoRef<Pth> p(PthNew());
  PthMoveTo(p.get(), 0, 0);
  PthCurveTo(p.get(), 0, 0, 1000, 0, 1000, 0);    // 32 lines at resolution 72
  PthLineTo(p.get(), 5, 5);
  PthCurveTo(p.get(), 5, 5, 5, 1005, 5, 1005);    // 32 lines
  PthClosePath(p.get());
  PthMoveTo(p.get(), 7, 7);
  PthFlattenAt(p.get(), 1.0, 72.0);
  auto recs = Records(p.get());
  // In order: the moveto, the first curve's lines, the lineto to 5,5, the second curve's lines,
  // the closepath and the trailing moveto, 68 in all.
  ASSERT_EQ(recs.size(), 1u + 32 + 1 + 32 + 1 + 1);
  EXPECT_EQ(recs[0].type, 0);
  for (int i = 1; i <= 32; ++i) EXPECT_EQ(recs[i].type, 1);
  EXPECT_EQ(recs[33].x, 5);
  EXPECT_EQ(recs[33].y, 5);
  // The second curve fills records 34 to 65, so this is its end point.
  EXPECT_EQ(recs[65].y, 1005);
  EXPECT_EQ(recs[66].type, 3);
  EXPECT_EQ(recs[67].type, 0);
  PthFlatten(p.get());  // nothing left to flatten
  EXPECT_EQ(PthCount(p.get()), 68);
}

TEST_F(PthTest, FlatteningAPathOfManyCurves) {
  // Each curve becomes 32 lines: the records of the whole path are rebuilt
  // once rather than shifted per inserted record.
  const int curves = 20000;
  GcoRef<Pth> p(PthNew());
  for (int i = 0; i < curves; ++i) {
    double y = 2.0 * i;
    PthMoveTo(p.get(), 0, y);
    PthCurveTo(p.get(), 0, y, 1000, y, 1000, y + 1);
  }
  PthFlattenAt(p.get(), 1.0, 72.0);
  // The rule uses only differences between points, so the curve at y = 0 stands for all of them.
  // The rise of 1 at the end is far below the 1000 in x and leaves the count at 32.
  int32_t perCurve = ExpectedLines({{{0, 0}, {0, 0}, {1000, 0}, {1000, 1}}}, 1.0, 72.0);
  EXPECT_EQ(perCurve, 32);
  EXPECT_EQ(PthCount(p.get()), curves * (1 + perCurve));
  double last[2];
  PthGetPoint(p.get(), PthCount(p.get()) - 1, last);
  EXPECT_EQ(last[1], 2.0 * (curves - 1) + 1);
}

// ----- hit tests ------------------------------------------------------------------------------------

TEST_F(PthTest, InStrokeOnSegments) {
  GcoRef<Pth> h(PthNew());
  PthMoveTo(h.get(), 0, 0);
  PthLineTo(h.get(), 10, 0);
  GcoRef<Pth> d(PthNew());  // diagonal
  PthMoveTo(d.get(), 0, 0);
  PthLineTo(d.get(), 10, 10);
  struct Case {
    // The cases borrow h and d, which stay alive for the whole loop.
    Pth* path;
    // The stroke reaches half the width to each side, border included: at width 2, y = 1 is in and
    // 1.01 is out. It does not extend past the ends, so 10.5,0 is out. From the diagonal, 5,5.5 is
    // about 0.35 away and in at width 1, while 5,6 is about 0.71 away and out.
    double x, y, width;
    int in;
  } cases[] = {
      {h.get(), 5, 1, 2, 1},      {h.get(), 5, 1.01, 2, 0}, {h.get(), 10.5, 0, 2, 0},
      {h.get(), 0, -1, 2, 1},     {h.get(), 10, 0, 0, 1},   {d.get(), 5, 5, 0.1, 1},
      {d.get(), 5, 6, 1, 0},      {d.get(), 5, 5.5, 1, 1},  {d.get(), 11, 11, 1, 0},
      {h.get(), NAN, 0, 2, 0},
  };
  for (const auto& c : cases) {
    const double pt[2] = {c.x, c.y};
    EXPECT_EQ(PthInStroke(c.path, pt, c.width), c.in) << c.x << "," << c.y;
  }
  // A single moveto has no segment, so even its own point is not on a stroke.
  GcoRef<Pth> single(PthNew());
  PthMoveTo(single.get(), 0, 0);
  const double origin[2] = {0, 0};
  EXPECT_EQ(PthInStroke(single.get(), origin, 10), 0);
}

TEST_F(PthTest, InStrokeLeavesTheCallersPathAlone) {
  GcoRef<Pth> p(PthNew());
  PthMoveTo(p.get(), 0, 0);
  PthCurveTo(p.get(), 0, 100, 100, 100, 100, 0);
  // At t = 1/2 the curve is at x = (300 + 100) / 8 = 50 and y = (300 + 300) / 8 = 75.
  const double top[2] = {50, 75};  // the curve's top, on its flattened form
  EXPECT_EQ(PthInStroke(p.get(), top, 2), 1);
  // Under the arch but far from the line itself, which tells a stroke test from a fill test.
  const double inside[2] = {50, 40};
  EXPECT_EQ(PthInStroke(p.get(), inside, 2), 0);
  EXPECT_EQ(PthCount(p.get()), 4);
  // The null output asks for the type alone. It is still a curve point, so the flattening did not
  // touch this path.
  EXPECT_EQ(PthGetPoint(p.get(), 3, nullptr), 2);
}

TEST_F(PthTest, InFillUnderBothRules) {
  GcoRef<Pth> nested(PthNew());
  PthAddRect(nested.get(), 0, 0, 30, 30);
  // The inner square is wound twice in the same direction. Rule 1 fills any nonzero winding, so
  // 15,15 is in; rule 0 is even-odd, so the same point is out.
  PthAddRect(nested.get(), 10, 10, 20, 20);  // same orientation
  struct Case {
    double x, y;
    int rule;
    int in;
  } cases[] = {
      {5, 5, 1, 1}, {15, 15, 1, 1}, {15, 15, 0, 0}, {5, 5, 0, 1}, {35, 5, 1, 0}, {-1, 5, 0, 0},
  };
  for (const auto& c : cases) {
    const double pt[2] = {c.x, c.y};
    EXPECT_EQ(PthInFill(nested.get(), pt, c.rule), c.in) << c.x << "," << c.y << " " << c.rule;
  }
  GcoRef<Pth> empty(PthNew());
  const double pt[2] = {0, 0};
  EXPECT_EQ(PthInFill(empty.get(), pt, 1), 0);
}

// Far points saturate to the ends of the integer range; the region built
// from them still gives the right answers (a zigzag between y = -1e10 and
// 1e10 is filled between its 1st and 2nd and its 3rd and 4th crossings).
TEST_F(PthTest, InFillOfSaturatedCoordinates) {
  GcoRef<Pth> zigzag(PthNew());
  PthMoveTo(zigzag.get(), 0, -1e10);
  PthLineTo(zigzag.get(), 10, 1e10);
  PthLineTo(zigzag.get(), 20, -1e10);
  PthLineTo(zigzag.get(), 30, 1e10);
  PthLineTo(zigzag.get(), 40, -1e10);
  struct Case {
    double x;
    // The zigzag crosses y = 0 at x = 5, 15, 25 and 35, so 10 and 30 are inside while 2, 20 and 38
    // are not.
    int in;
  } cases[] = {{2, 0}, {10, 1}, {20, 0}, {30, 1}, {38, 0}};
  // A small guard box keeps the regions small; the far points still arrive
  // saturated.
  int32_t old[4];
  // The guard box outlives this test, so the old one is saved here and put back at the end.
  Rgn_GetGuardBox(old);
  const int32_t guard[4] = {-64, -64, 64, 64};
  Rgn_SetGuardBox(guard);
  // The filled strips are wound only once, so both rules must give the same answers.
  for (int rule = 0; rule < 2; ++rule)
    for (const auto& c : cases) {
      const double pt[2] = {c.x, 0};
      EXPECT_EQ(PthInFill(zigzag.get(), pt, rule), c.in) << c.x << " rule " << rule;
    }
  // Reached even after a failed check, because EXPECT_EQ does not leave the test. An ASSERT_EQ in
  // the loop could skip this and leave the small box to later tests.
  Rgn_SetGuardBox(old);
}

TEST_F(PthTest, CutsPathTellsWhetherClippingChangesAPath) {
  GcoRef<Pth> clip(RectPath(0, 0, 100, 100));
  GcoRef<Pth> inside(PthNew());
  PthMoveTo(inside.get(), 10, 10);
  PthLineTo(inside.get(), 20, 10);
  PthLineTo(inside.get(), 20, 20);
  GcoRef<Pth> crossing(PthNew());
  PthMoveTo(crossing.get(), 50, 50);
  // Leaves the clip square at x = 100, so clipping would shorten this line.
  PthLineTo(crossing.get(), 150, 50);
  EXPECT_EQ(PthCutsPath(clip.get(), inside.get(), 1), 0);
  EXPECT_EQ(PthCutsPath(clip.get(), crossing.get(), 1), 1);

  // A path that makes no region counts as an empty area.
  GcoRef<Pth> none(PthNew());
  GcoRef<Pth> empty(PthNew());
  // An empty clip area removes the whole of a path with content, which is a change. An empty path
  // has nothing to lose, so the next check expects 0.
  EXPECT_EQ(PthCutsPath(none.get(), inside.get(), 1), 1);
  EXPECT_EQ(PthCutsPath(none.get(), empty.get(), 1), 0);
}

}  // namespace
