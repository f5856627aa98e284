// Radial shadings: rings against the exact colour, the narrowing of
// concentric shadings to the visible radii, the Extend areas, and the
// faults of radii and ring counts.
#include "shading_test.h"

using namespace shading_test;

namespace {

// Fixture for radial shadings whose single linear function returns the parameter as gray, so a
// fill's colour reads directly as its position between the start circle (0) and the end circle
// (1).
class RadialTest : public Fixture {
 protected:
  // Coords are x, y, radius of the start circle, then of the end circle; both extends are off by
  // default. The function is appended, so a test that builds twice calls Reset in between.
  void Build(std::vector<double> coords, std::vector<double> extend = {0, 0}) {
    model_->numbers["Coords"] = std::move(coords);
    model_->numbers["Extend"] = std::move(extend);
    model_->funcs.push_back(Linear({0}, {1}));
    Make(3, kClrKindGray);
  }
  int Count(FillKind k) {
    int n = 0;
    for (const Fill& f : rec_.fills) n += f.kind == k;
    return n;
  }
};

TEST_F(RadialTest, ZeroRadiiPaintNothing) {
  Build({10, 10, 0, 10, 10, 0}, {1, 1});
  const double rect[4] = {0, 0, 100, 100};
  ASSERT_EQ(Shade(rect), nullptr);
  EXPECT_EQ(rec_.fills.size(), 0u);
  EXPECT_EQ(rec_.begins, 0);
}

TEST_F(RadialTest, RingsFollowTheRadiusWithinHalfAStep) {
  Build({0, 0, 0, 0, 0, 144});
  const double rect[4] = {-100, -100, 100, 100};
  ASSERT_EQ(Shade(rect), nullptr);
  // Narrowed to the far corner (141.4): about 94 rings of 1/48 inch.
  EXPECT_EQ(Count(kRing), static_cast<int>(rec_.fills.size()));
  EXPECT_LE(rec_.fills.size(), 96u);
  EXPECT_GE(rec_.fills.size(), 90u);
  for (double x = -99; x < 100; x += 7.3)
    for (double y = -99; y < 100; y += 6.1) {
      const int i = FillAt(rec_, x, y);
      ASSERT_GE(i, 0) << x << " " << y;
      // Rings are 1.5 points wide (1/48 inch), which over a radius of 144 is a parameter step of
      // 1/96; the 1e-3 is slack.
      EXPECT_NEAR(rec_.fills[size_t(i)].colour[0], std::hypot(x, y) / 144, 1.0 / 96 + 1e-3);
    }
}

TEST_F(RadialTest, ConcentricRingsStopAtTheFarthestCorner) {
  Build({0, 0, 0, 0, 0, 1000});
  const double rect[4] = {-5, -5, 5, 5};
  ASSERT_EQ(Shade(rect), nullptr);
  ASSERT_FALSE(rec_.fills.empty());
  double outer = 0, top = 0;
  for (const Fill& f : rec_.fills) {
    // Reading c2 relies on Extend being off: the disc painted for an extended start has an empty
    // c2.
    outer = std::fmax(outer, std::fmax(f.c1[2], f.c2[2]));
    top = std::fmax(top, f.colour[0]);
  }
  EXPECT_NEAR(outer, std::sqrt(50.0), 1e-9);
  EXPECT_LT(top, std::sqrt(50.0) / 1000);  // parameters scaled with the radii
  // The radius 7.07 at 1.5 points a ring gives 5 rings; the middle of the last is at 0.9 of
  // 0.00707, about 0.0064, between the two bounds.
  EXPECT_GT(top, 0.8 * std::sqrt(50.0) / 1000);  // the middle of the last of 5 rings
}

TEST_F(RadialTest, ExtendAtTheStartFillsTheStartDiscFirst) {
  Build({0, 0, 10, 0, 0, 100}, {1, 0});
  const double rect[4] = {-200, -200, 200, 200};
  ASSERT_EQ(Shade(rect), nullptr);
  const Fill& f = rec_.fills.front();
  ASSERT_EQ(f.kind, kRing);
  EXPECT_EQ(f.c1, (std::vector<double>{0, 0, 10}));
  EXPECT_TRUE(f.c2.empty());
  EXPECT_EQ(f.colour[0], 0);
}

TEST_F(RadialTest, ExtendAtTheEndFillsTheBoxOutsideTheEndCircleLast) {
  Build({0, 0, 10, 0, 0, 100}, {0, 1});
  const double rect[4] = {-200, -200, 200, 200};
  ASSERT_EQ(Shade(rect), nullptr);
  const Fill& f = rec_.fills.back();
  ASSERT_EQ(f.kind, kCircleRect);
  EXPECT_EQ(f.r, 100);
  EXPECT_EQ(f.colour[0], 1);
  EXPECT_EQ(FillAt(rec_, 150, 150), static_cast<int>(rec_.fills.size()) - 1);
  EXPECT_EQ(Count(kCircleRect), 1);
}

TEST_F(RadialTest, EqualCirclesSideBySideExtendAsHalfStrips) {
  Build({0, 0, 20, 100, 0, 20}, {1, 1});
  const double rect[4] = {-200, -100, 300, 100};
  ASSERT_EQ(Shade(rect), nullptr);
  ASSERT_EQ(Count(kSector), 2);
  // pts holds x, y pairs, so 16 values are at most 8 corners.
  for (const Fill& f : rec_.fills)
    if (f.kind == kSector) EXPECT_LE(f.pts.size(), 16u);
  const int left = FillAt(rec_, -150, 0), right = FillAt(rec_, 250, 0);
  ASSERT_GE(left, 0);
  ASSERT_GE(right, 0);
  EXPECT_EQ(rec_.fills[size_t(left)].colour[0], 0);
  EXPECT_EQ(rec_.fills[size_t(right)].colour[0], 1);
  // Both radii are 20, so the tangents run at y = -20 and y = 20, and y = 50 misses the strip.
  EXPECT_LT(FillAt(rec_, -150, 50), 0);  // outside the parallel tangents
}

TEST_F(RadialTest, ASmallerStartCircleExtendsToTheConeTip) {
  Build({0, 0, 10, 100, 0, 30}, {1, 0});
  const double rect[4] = {-200, -200, 200, 200};
  ASSERT_EQ(Shade(rect), nullptr);
  const Fill& f = rec_.fills.front();
  ASSERT_EQ(f.kind, kSector);
  ASSERT_EQ(f.pts.size(), 6u);
  // The radius is 10 + 20t, zero at t = -0.5, where the centre x = 100t is -50.
  EXPECT_NEAR(f.pts[2], -50, 1e-6);  // the tip, where the radius reaches 0
  EXPECT_NEAR(f.pts[3], 0, 1e-6);
  EXPECT_GE(FillAt(rec_, -30, 0), 0);
}

TEST_F(RadialTest, NegativeRadiiAndRunawayRingCounts) {
  Build({0, 0, -1, 0, 0, 10});
  const double rect[4] = {0, 0, 10, 10};
  EXPECT_EQ(Shade(rect), Pse_Code(kPse_rangecheck));
  Reset();
  // The centres differ, so the narrowing for concentric circles cannot shrink the radius; 1e9
  // points at 1.5 a ring would need over 600 million rings.
  Build({0, 0, 1, 500, 0, 1e9});
  EXPECT_EQ(Shade(rect), Pse_Code(kPse_limitcheck));
  // A refused shading must still leave each begin on the device paired with an end.
  EXPECT_EQ(rec_.begins, rec_.ends);
}

}  // namespace
