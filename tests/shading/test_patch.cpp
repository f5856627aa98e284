// Coons and tensor-product patch meshes: the patch reader with its reuse
// flags, the Coons interior points, subdivision against the exact bilinear
// colour, and the bound on the pieces of one patch.
#include "shading_test.h"

using namespace shading_test;

namespace {

class PatchTest : public Fixture {
 protected:
  void Header(int type, int ncolour = 1) {
    type_ = type;
    model_->ints = {{"BitsPerFlag", 8}, {"BitsPerCoordinate", 16}, {"BitsPerComponent", 16}};
    std::vector<double> decode = {0, 65535, 0, 65535};
    for (int i = 0; i < ncolour; ++i) decode.push_back(0), decode.push_back(1);
    model_->numbers["Decode"] = decode;
  }
  void Flag(int f) { w_.Put(static_cast<uint64_t>(f), 8); }
  void Point(double x, double y) {
    w_.Put(static_cast<uint64_t>(x), 16);
    w_.Put(static_cast<uint64_t>(y), 16);
  }
  void Colour(std::vector<double> c) {
    for (double v : c) w_.Put(static_cast<uint64_t>(std::lround(v * 65535)), 16);
  }
  // The boundary of the rectangle 0..w x 0..h with straight sides.
  void Rectangle(double w, double h) {
    const double p[12][2] = {{0, 0},     {w / 3, 0},     {2 * w / 3, 0}, {w, 0},
                             {w, h / 3}, {w, 2 * h / 3}, {w, h},         {2 * w / 3, h},
                             {w / 3, h}, {0, h},         {0, 2 * h / 3}, {0, h / 3}};
    for (const auto& q : p) Point(q[0], q[1]);
  }
  void Finish(ClrKind kind = kClrKindGray) { Make(type_, kind, nullptr, 1.0, &w_.bytes()); }
  TensorMesh* Renderer() { return reinterpret_cast<TensorMesh*>(shader_); }
  BitWriter w_;
  int type_ = 6;
};

TEST_F(PatchTest, AFlatRectangleIsOneFourCurveFill) {
  Header(6);
  Flag(0);
  Rectangle(300, 200);
  for (int i = 0; i < 4; ++i) Colour({0.5});
  Finish();
  ASSERT_EQ(Shade(nullptr), nullptr);
  ASSERT_EQ(rec_.fills.size(), 1u);
  const Fill& f = rec_.fills[0];
  EXPECT_TRUE(f.curves);
  ASSERT_EQ(f.pts.size(), 26u);
  EXPECT_EQ(f.pts[6], 300);   // P3
  EXPECT_EQ(f.pts[12], 300);  // P6
  EXPECT_EQ(f.pts[13], 200);
  EXPECT_EQ(f.pts[24], 0);  // closed at P0
  EXPECT_EQ(f.pts[25], 0);
  EXPECT_NEAR(f.colour[0], 0.5, 1e-4);
}

TEST_F(PatchTest, BilinearCoonsPatchGetsInteriorPointsOnTheGrid) {
  Header(6);
  Flag(0);
  Rectangle(300, 600);
  for (int i = 0; i < 4; ++i) Colour({0});
  Finish();
  Mesh* m = &Renderer()->super;
  ASSERT_TRUE(MeshNextElement(m));
  const double* P = Renderer()->P;
  EXPECT_NEAR(P[24], 100, 1e-9);  // P12 = p(1,1)
  EXPECT_NEAR(P[25], 200, 1e-9);
  EXPECT_NEAR(P[26], 200, 1e-9);  // P13 = p(1,2)
  EXPECT_NEAR(P[27], 200, 1e-9);
  EXPECT_NEAR(P[28], 200, 1e-9);  // P14 = p(2,2)
  EXPECT_NEAR(P[29], 400, 1e-9);
  EXPECT_NEAR(P[30], 100, 1e-9);  // P15 = p(2,1)
  EXPECT_NEAR(P[31], 400, 1e-9);
  EXPECT_FALSE(MeshNextElement(m));
}

TEST_F(PatchTest, ColoursFollowTheBilinearInterpolation) {
  Header(6);
  Flag(0);
  Rectangle(288, 288);
  Colour({0});  // C0 at P0
  Colour({1});  // C1 at P3
  Colour({1});  // C2 at P6
  Colour({0});  // C3 at P9
  Finish();
  ASSERT_EQ(Shade(nullptr), nullptr);
  // Splits alternate in direction, so a patch that needs 7 splits across
  // reaches the depth limit: 2^13 pieces.
  EXPECT_GE(rec_.fills.size(), 64u);
  EXPECT_LE(rec_.fills.size(), 8192u);
  for (double x = 2; x < 288; x += 11)
    for (double y = 2; y < 288; y += 13) {
      const int i = FillAt(rec_, x, y);
      ASSERT_GE(i, 0) << x << " " << y;
      EXPECT_NEAR(rec_.fills[size_t(i)].colour[0], x / 288, 1.0 / 72 + 1e-6);
    }
}

TEST_F(PatchTest, APatchThatNeverConvergesIsAtMost8192Pieces) {
  ini_SetDouble("ShaderConvergence6", -1);
  Header(6);
  Flag(0);
  Rectangle(2000, 2000);
  Colour({0});
  Colour({1});
  Colour({0});
  Colour({1});
  Finish();
  ASSERT_EQ(Shade(nullptr), nullptr);
  EXPECT_EQ(rec_.fills.size(), 8192u);
}

TEST_F(PatchTest, FlagThreeReusesTheFourthSideReversedAndItsColours) {
  Header(6);
  Flag(0);
  Rectangle(300, 300);
  Colour({0.1});
  Colour({0.2});
  Colour({0.3});
  Colour({0.4});
  Flag(3);
  for (int i = 0; i < 8; ++i) Point(10 * i, 5);
  Colour({0.7});
  Colour({0.8});
  Finish();
  Mesh* m = &Renderer()->super;
  ASSERT_TRUE(MeshNextElement(m));
  ASSERT_TRUE(MeshNextElement(m));
  const double* P = Renderer()->P;
  EXPECT_EQ(P[0], 0);  // previous P9
  EXPECT_EQ(P[1], 300);
  EXPECT_EQ(P[2], 0);  // previous P10
  EXPECT_EQ(P[3], 200);
  EXPECT_EQ(P[6], 0);  // previous P0
  EXPECT_EQ(P[7], 0);
  EXPECT_EQ(P[8], 0);  // the new points from P4
  EXPECT_EQ(P[10], 10);
  EXPECT_NEAR(Renderer()->C[0][0], 0.4, 1e-4);
  EXPECT_NEAR(Renderer()->C[1][0], 0.1, 1e-4);
  EXPECT_NEAR(Renderer()->C[2][0], 0.7, 1e-4);
  EXPECT_NEAR(Renderer()->C[3][0], 0.8, 1e-4);
  EXPECT_FALSE(MeshNextElement(m));
}

TEST_F(PatchTest, TensorPatchesWithAFunctionAndATruncatedTail) {
  Header(7);
  model_->nFunctions = 1;
  model_->eval = [](const double* in, double* out) { out[0] = in[0]; };
  Flag(0);
  Rectangle(288, 288);
  const double inner[4][2] = {{96, 96}, {192, 96}, {192, 192}, {96, 192}};
  for (const auto& q : inner) Point(q[0], q[1]);  // P12 P13 P14 P15
  Colour({0});
  Colour({1});
  Colour({1});
  Colour({0});
  Flag(1);
  for (int i = 0; i < 5; ++i) Point(1, 1);  // ends inside the second patch
  Finish();
  ASSERT_EQ(Shade(nullptr), nullptr);
  ASSERT_FALSE(rec_.fills.empty());
  for (double x = 2; x < 288; x += 19)
    for (double y = 2; y < 288; y += 23) {
      const int i = FillAt(rec_, x, y);
      ASSERT_GE(i, 0);
      EXPECT_NEAR(rec_.fills[size_t(i)].colour[0], x / 288, 1.0 / 72 + 1e-6);
    }
}

}  // namespace
