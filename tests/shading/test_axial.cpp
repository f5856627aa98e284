// Axial shadings: strips against the exact colour, merging within the
// tolerance, the Extend areas, reversed domains and degenerate axes.
#include "shading_test.h"

using namespace shading_test;

namespace {

// Paints axial shadings on the recording device and compares the fills with the function's value
// at sampled points. Build fills the model and makes the spec, device and renderer; Shade then
// paints, and the Expect helpers read the fills left in rec_. Fills and functions accumulate, so a
// test that wants a second picture calls Reset before the next Build.
class AxialTest : public Fixture {
 protected:
  void Build(std::vector<double> coords, std::vector<double> extend = {0, 0},
             std::vector<double> c0 = {1, 0, 0}, std::vector<double> c1 = {0, 0, 1}) {
    model_->numbers["Coords"] = std::move(coords);
    model_->numbers["Extend"] = std::move(extend);
    // Decided before c0 is moved from. One value per end means gray, otherwise RGB; the default
    // colours run from red to blue.
    const ClrKind kind = c0.size() == 1 ? kClrKindGray : kClrKindRGB;
    model_->funcs.push_back(Linear(std::move(c0), std::move(c1)));
    Make(2, kind);
  }
  // The exact colour at (x, y): the function at the projection on the axis,
  // clamped to the ends.
  std::vector<double> Exact(double x, double y) {
    // Projects the point on the axis: with Coords 0 0 288 0, x = 144 gives 144 * 288 / 288² = 0.5.
    // The axis must have a length, and t goes straight to the function, so this holds for the
    // default Domain only.
    const auto& k = model_->numbers["Coords"];
    const double dx = k[2] - k[0], dy = k[3] - k[1];
    double t = ((x - k[0]) * dx + (y - k[1]) * dy) / (dx * dx + dy * dy);
    t = std::fmin(1.0, std::fmax(0.0, t));
    double out[kFunctionMaxOutputs];
    FunctionEval(gco::Up<Function>(model_->funcs[0]), &t, out);
    return std::vector<double>(out, out + rec_.ncolour);
  }
  // Every sample point of the rectangle is covered by a fill whose colour is
  // within tol of the exact colour.
  void ExpectColours(const double* r, double tol) {
    // The 0.7 offset starts the grid off the left and bottom edges, where the point in polygon
    // test could go either way.
    for (double x = r[0] + 0.7; x < r[2]; x += (r[2] - r[0]) / 37)
      for (double y = r[1] + 0.7; y < r[3]; y += (r[3] - r[1]) / 23) {
        const int i = FillAt(rec_, x, y);
        ASSERT_GE(i, 0) << x << " " << y;
        const auto want = Exact(x, y);
        for (size_t k = 0; k < want.size(); ++k)
          ASSERT_NEAR(rec_.fills[size_t(i)].colour[k], want[k], tol) << x << " " << y;
      }
  }
  // Looks at polygon points only; the slack of 1e-6 absorbs rounding where strips are cut at the
  // clip.
  void ExpectInside(const double* r) {
    for (const Fill& f : rec_.fills)
      for (size_t i = 0; i < f.pts.size(); i += 2) {
        EXPECT_GE(f.pts[i], r[0] - 1e-6);
        EXPECT_LE(f.pts[i], r[2] + 1e-6);
        EXPECT_GE(f.pts[i + 1], r[1] - 1e-6);
        EXPECT_LE(f.pts[i + 1], r[3] + 1e-6);
      }
  }
};

TEST_F(AxialTest, StripsFollowTheFunctionWithinTheTolerance) {
  Build({0, 0, 288, 0});
  const double rect[4] = {0, 0, 288, 100};
  ASSERT_EQ(Shade(rect), nullptr);
  // Four inches at 48 strips an inch, merged while within 1/48.
  EXPECT_LE(rec_.fills.size(), 192u);
  // Red and blue each change by 1 along the axis, so pieces of at most 1/48 leave about 48 fills;
  // fewer than 40 would mean merging past the tolerance.
  EXPECT_GE(rec_.fills.size(), 40u);
  // One merge tolerance, plus one step between 192 samples (1/191), plus rounding.
  ExpectColours(rect, 1.0 / 48 + 1.0 / 191 + 1e-9);
  ExpectInside(rect);
  EXPECT_EQ(rec_.clips, 1);
  EXPECT_EQ(rec_.clip[2], 288);
  EXPECT_EQ(rec_.begins, rec_.ends);
}

TEST_F(AxialTest, DiagonalAxisWithBothEndsExtended) {
  // The corners of the clip lie past both ends, so full coverage depends on both Extend flags. The
  // axis is about 186 units or 2.6 inches long, some 124 strips, so one step is about 0.008 and
  // fits in the 0.02 allowed below.
  Build({50, 40, 200, 150}, {1, 1});
  const double rect[4] = {0, 0, 300, 300};
  ASSERT_EQ(Shade(rect), nullptr);
  ExpectColours(rect, 1.0 / 48 + 0.02);
  ExpectInside(rect);
}

TEST_F(AxialTest, AnAlmostHorizontalAxisIsHorizontal) {
  // Treated as slanted, strip edges would shift by about 0.00035 over the 100 units of height, far
  // more than the 1e-9 accepted below.
  Build({0, 0, 288, 0.001});
  const double rect[4] = {0, -50, 288, 50};
  ASSERT_EQ(Shade(rect), nullptr);
  for (const Fill& f : rec_.fills) {
    double lo = 1e9, hi = -1e9;
    for (size_t i = 0; i < f.pts.size(); i += 2) lo = std::fmin(lo, f.pts[i]), hi = std::fmax(hi, f.pts[i]);
    // Each strip is a rectangle: two distinct x values.
    for (size_t i = 0; i < f.pts.size(); i += 2)
      EXPECT_TRUE(std::fabs(f.pts[i] - lo) < 1e-9 || std::fabs(f.pts[i] - hi) < 1e-9);
  }
}

TEST_F(AxialTest, AFlatFunctionIsOneFill) {
  // The whole change of 0.01 is below 1/48, about 0.021, so all strips merge and the fill keeps
  // the starting colour 0.5.
  Build({0, 0, 288, 0}, {0, 0}, {0.5}, {0.51});
  const double rect[4] = {0, 0, 288, 100};
  ASSERT_EQ(Shade(rect), nullptr);
  ASSERT_EQ(rec_.fills.size(), 1u);
  EXPECT_NEAR(rec_.fills[0].colour[0], 0.5, 1e-9);
}

TEST_F(AxialTest, AClipBeyondTheEnd) {
  const double rect[4] = {400, 0, 500, 100};
  Build({0, 0, 288, 0}, {0, 1});
  ASSERT_EQ(Shade(rect), nullptr);
  ASSERT_EQ(rec_.fills.size(), 1u);
  // Blue is 1 at the end of the axis, and the extension carries that colour on.
  EXPECT_NEAR(rec_.fills[0].colour[2], 1.0, 1e-12);
  EXPECT_GE(FillAt(rec_, 450, 50), 0);

  Reset();
  Build({0, 0, 288, 0}, {0, 0});
  ASSERT_EQ(Shade(rect), nullptr);
  EXPECT_EQ(rec_.fills.size(), 0u);
  EXPECT_EQ(rec_.begins, 0);  // the device is not opened
}

TEST_F(AxialTest, ExtendAreasOnlyWhereTheClipReachesTheEnds) {
  Build({0, 0, 288, 0}, {1, 1});
  const double rect[4] = {100, 0, 200, 100};
  ASSERT_EQ(Shade(rect), nullptr);
  // Blue at x = 100 is about 0.347, less one tolerance 0.326. A fill for the area before the start
  // would have blue 0 and fail.
  for (const Fill& f : rec_.fills) EXPECT_GT(f.colour[2], 100.0 / 288 - 1.0 / 48);
  ExpectColours(rect, 1.0 / 48 + 1.0 / 191 + 1e-9);
}

TEST_F(AxialTest, AReversedDomainPaintsTheSamePicture) {
  const double rect[4] = {-100, -20, 400, 120};
  Build({0, 0, 288, 50}, {1, 0});
  // Set after Build but before Shade. With the function run backwards, (0, 0) gets blue and (288,
  // 50) red, just as the swapped Coords of the second picture give.
  model_->numbers["Domain"] = {1, 0};
  ASSERT_EQ(Shade(rect), nullptr);
  // Copied because Reset clears rec_.
  const Record first = rec_;
  Reset();
  Build({288, 50, 0, 0}, {0, 1});
  ASSERT_EQ(Shade(rect), nullptr);
  for (double x = -95; x < 400; x += 11)
    for (double y = -15; y < 120; y += 9) {
      const int a = FillAt(first, x, y), b = FillAt(rec_, x, y);
      ASSERT_EQ(a < 0, b < 0) << x << " " << y;
      if (a < 0) continue;
      // Each picture may be off by 1/48 on its own, so two of them may differ by 1/24.
      for (size_t k = 0; k < 3; ++k)
        ASSERT_NEAR(first.fills[size_t(a)].colour[k], rec_.fills[size_t(b)].colour[k], 1.0 / 24);
    }
  // Extend stays with its own end point (0, 0): painted beyond it, not beyond
  // the other end.
  EXPECT_GE(FillAt(rec_, -50, 0), 0);
  EXPECT_LT(FillAt(rec_, 350, 60), 0);
}

TEST_F(AxialTest, ADegenerateAxisPaintsNothing) {
  // Both end points coincide, so there is no direction to project on. That is no error, and even
  // with both Extend flags set nothing is painted.
  Build({5, 5, 5, 5}, {1, 1});
  const double rect[4] = {0, 0, 100, 100};
  EXPECT_EQ(Shade(rect), nullptr);
  EXPECT_EQ(rec_.fills.size(), 0u);
}

TEST_F(AxialTest, AnUnboundedShadingIsARangecheck) {
  Build({0, 0, 100, 0});
  // With neither a rectangle nor a BBox there is no limit to the area to fill.
  EXPECT_EQ(Shade(nullptr), Pse_Code(kPse_rangecheck));
  EXPECT_EQ(rec_.begins, rec_.ends);
}

TEST_F(AxialTest, TheBBoxNarrowsTheClip) {
  model_->numbers["Coords"] = {0, 0, 288, 0};
  model_->funcs.push_back(Linear({1, 0, 0}, {0, 0, 1}));
  const double bbox[4] = {0, 0, 50, 50};
  Make(2, kClrKindRGB, bbox);
  // Starts the clip from the BBox; the wider rectangle given to Shade then only intersects with
  // it, leaving 50 by 50.
  ShaderSpecResetClip(&spec_->super);
  const double rect[4] = {0, 0, 288, 100};
  ASSERT_EQ(Shade(rect), nullptr);
  ExpectInside(bbox);
  EXPECT_EQ(rec_.clip[2], 50);
}

TEST_F(AxialTest, StripCountFollowsShaderPPI2) {
  const double rect[4] = {0, 0, 288, 100};
  ini_SetInt("ShaderPPI2", 12);
  // With tolerance 0 any change of colour keeps strips apart, so 4 inches at 12 give exactly 48
  // fills.
  ini_SetDouble("ShaderConvergence2", 0);
  Build({0, 0, 288, 0});
  ASSERT_EQ(Shade(rect), nullptr);
  EXPECT_EQ(rec_.fills.size(), 48u);  // 12 an inch, none merged
  // Asks for 4 * 1048576 strips, past the cap. The same renderer sees the new value, and the
  // device must be closed again although the shading fails.
  ini_SetInt("ShaderPPI2", 1 << 20);
  EXPECT_EQ(Shade(rect), Pse_Code(kPse_limitcheck));
  EXPECT_EQ(rec_.begins, rec_.ends);
}

}  // namespace
