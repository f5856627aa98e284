// Triangle meshes (free-form and lattice) and function-based shadings: the
// fills they make, their colours against the exact colour of the shading,
// the budget of fills, and the faults of their data.
#include "shading_test.h"

using namespace shading_test;

namespace {

// The largest colour error accepted at a piece's centre. Tests add 1e-4 for values stored in 16
// bits, or double it where the sampled point may lie away from the centre.
constexpr double kTol36 = 1.0 / 36;

// Free-form vertices with 8-bit flags, 16-bit coordinates (decoded 0..65535)
// and 16-bit components (decoded 0..1).
class MeshTest : public Fixture {
 protected:
  // Appends one vertex record. The flag is written for type 4 alone, so Build must run first to
  // set type_. Coordinates are cut to whole numbers and must lie in 0..65535, while components are
  // rounded: 0.5 becomes 32768, which decodes to about 0.500008.
  void Vertex(int flag, double x, double y, std::vector<double> c) {
    if (type_ == 4) w_.Put(static_cast<uint64_t>(flag), 8);
    w_.Put(static_cast<uint64_t>(x), 16);
    w_.Put(static_cast<uint64_t>(y), 16);
    for (double v : c) w_.Put(static_cast<uint64_t>(std::lround(v * 65535)), 16);
  }
  // Describes the data without making the shading, which leaves room to add entries such as
  // VerticesPerRow before Finish. ncolour must equal the number of components given to each
  // Vertex, because it sets the number of colour pairs in Decode.
  void Build(int type, ClrKind kind = kClrKindRGB, int ncolour = 3) {
    type_ = type;
    model_->ints = {{"BitsPerFlag", 8}, {"BitsPerCoordinate", 16}, {"BitsPerComponent", 16}};
    std::vector<double> decode = {0, 65535, 0, 65535};
    for (int i = 0; i < ncolour; ++i) decode.push_back(0), decode.push_back(1);
    model_->numbers["Decode"] = decode;
    kind_ = kind;
  }
  void Finish(double scale = 1.0) { Make(type_, kind_, nullptr, scale, &w_.bytes()); }
  std::vector<double> Tri(size_t i) { return rec_.fills[i].pts; }
  BitWriter w_;
  int type_ = 4;
  ClrKind kind_ = kClrKindRGB;
};

// The exact colour of a Gouraud triangle at (x, y).
std::vector<double> Barycentric(const double* p, const std::vector<double>* c, double x, double y) {
  // Twice the signed area of the triangle; a degenerate one would divide by zero. For (0,0),
  // (288,0), (0,288) it is 288 * 288 = 82944, and at the centroid (96,96) each weight comes to
  // 1/3.
  const double d = (p[3] - p[5]) * (p[0] - p[4]) + (p[4] - p[2]) * (p[1] - p[5]);
  const double l0 = ((p[3] - p[5]) * (x - p[4]) + (p[4] - p[2]) * (y - p[5])) / d;
  const double l1 = ((p[5] - p[1]) * (x - p[4]) + (p[0] - p[4]) * (y - p[5])) / d;
  const double l2 = 1 - l0 - l1;
  std::vector<double> out(c[0].size());
  for (size_t k = 0; k < out.size(); ++k) out[k] = l0 * c[0][k] + l1 * c[1][k] + l2 * c[2][k];
  return out;
}

TEST_F(MeshTest, OneFlatTriangleIsOneFill) {
  Build(4);
  Vertex(0, 0, 0, {0.2, 0.4, 0.6});
  Vertex(0, 300, 0, {0.2, 0.4, 0.6});
  Vertex(0, 0, 300, {0.2, 0.4, 0.6});
  Finish();
  ASSERT_EQ(Shade(nullptr), nullptr);
  ASSERT_EQ(rec_.fills.size(), 1u);
  EXPECT_EQ(Tri(0), (std::vector<double>{0, 0, 300, 0, 0, 300}));
  EXPECT_NEAR(rec_.fills[0].colour[1], 0.4, 1e-4);
  EXPECT_EQ(rec_.begins, 1);
  EXPECT_EQ(rec_.ends, 1);
}

TEST_F(MeshTest, ATriangleWithinMinPatchIsOneFillInTheAverageColour) {
  Build(4);
  // The corner colours differ by a whole unit, far beyond the tolerance, so it is the short legs
  // of 2 units that keep this triangle in one piece.
  Vertex(0, 10, 10, {1, 0, 0});
  Vertex(0, 12, 10, {0, 1, 0});
  Vertex(0, 10, 12, {0, 0, 1});
  Finish();
  ASSERT_EQ(Shade(nullptr), nullptr);
  ASSERT_EQ(rec_.fills.size(), 1u);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(rec_.fills[0].colour[size_t(k)], 1.0 / 3, 1e-4);
}

TEST_F(MeshTest, GouraudTriangleColoursAreWithinTheTolerance) {
  Build(4);
  const double p[6] = {0, 0, 288, 0, 0, 288};
  const std::vector<double> c[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int i = 0; i < 3; ++i) Vertex(0, p[2 * i], p[2 * i + 1], c[i]);
  Finish();
  ASSERT_EQ(Shade(nullptr), nullptr);
  // Split at most 12 times along a branch: at most 4096 pieces.
  EXPECT_GT(rec_.fills.size(), 36u);
  EXPECT_LE(rec_.fills.size(), 4096u);
  for (const Fill& f : rec_.fills) {
    const double cx = (f.pts[0] + f.pts[2] + f.pts[4]) / 3, cy = (f.pts[1] + f.pts[3] + f.pts[5]) / 3;
    const auto exact = Barycentric(p, c, cx, cy);
    for (size_t k = 0; k < 3; ++k) ASSERT_NEAR(f.colour[k], exact[k], kTol36 + 1e-4);
  }
  // The pieces cover the triangle.
  for (double x = 2; x < 288; x += 13)
    for (double y = 2; x + y < 286; y += 13) ASSERT_GE(FillAt(rec_, x, y), 0) << x << " " << y;
}

TEST_F(MeshTest, ATriangleThatNeverConvergesIsAtMost4096Pieces) {
  // No colour difference can be as low as -1, and legs of 60000 keep the pieces large, so the
  // depth limit has to end the splitting: 2^12 = 4096.
  ini_SetDouble("ShaderConvergence4", -1);
  Build(4);
  Vertex(0, 0, 0, {1, 0, 0});
  Vertex(0, 60000, 0, {0, 1, 0});
  Vertex(0, 0, 60000, {0, 0, 1});
  Finish();
  ASSERT_EQ(Shade(nullptr), nullptr);
  EXPECT_EQ(rec_.fills.size(), 4096u);  // 12 splits along every branch
}

TEST_F(MeshTest, FlagsReuseTheEdgesAndUnknownFlagsAreSkipped) {
  Build(4, kClrKindGray, 1);
  Vertex(0, 0, 0, {0.5});      // A
  Vertex(0, 100, 0, {0.5});    // B
  Vertex(0, 0, 100, {0.5});    // C
  Vertex(1, 100, 100, {0.5});  // D: B C D
  // A skipped vertex still takes its full 7 bytes from the stream and must leave the previous
  // triangle B C D in place. Otherwise the next record would be misread, or E would not be joined
  // to B and D.
  Vertex(7, 1, 1, {0.5});      // skipped
  Vertex(2, 200, 200, {0.5});  // E: B D E
  Vertex(0, 5, 5, {0.5});      // a triangle whose data end after two vertices
  Vertex(0, 6, 6, {0.5});
  Finish();
  ASSERT_EQ(Shade(nullptr), nullptr);
  ASSERT_EQ(rec_.fills.size(), 3u);
  EXPECT_EQ(Tri(1), (std::vector<double>{100, 0, 0, 100, 100, 100}));
  EXPECT_EQ(Tri(2), (std::vector<double>{100, 0, 100, 100, 200, 200}));
}

TEST_F(MeshTest, LatticeOfThreeByThreeGivesEightTriangles) {
  Build(5, kClrKindGray, 1);
  model_->ints["VerticesPerRow"] = 3;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) Vertex(0, c * 100, r * 100, {0.25});
  Finish();
  ASSERT_EQ(Shade(nullptr), nullptr);
  ASSERT_EQ(rec_.fills.size(), 8u);
  // The first cell: (A0, B0, A1) and (A1, B1, B0).
  EXPECT_EQ(Tri(0), (std::vector<double>{0, 0, 0, 100, 100, 0}));
  EXPECT_EQ(Tri(1), (std::vector<double>{100, 0, 100, 100, 0, 100}));
}

TEST_F(MeshTest, LatticeColoursFollowTheVertices) {
  Build(5, kClrKindGray, 1);
  model_->ints["VerticesPerRow"] = 2;
  Vertex(0, 0, 0, {0});
  Vertex(0, 288, 0, {1});
  Vertex(0, 0, 288, {0});
  Vertex(0, 288, 288, {1});
  Finish();
  ASSERT_EQ(Shade(nullptr), nullptr);
  EXPECT_GT(rec_.fills.size(), 20u);
  EXPECT_LE(rec_.fills.size(), 2u * 4096u);
  for (double x = 3; x < 288; x += 17)
    for (double y = 3; y < 288; y += 17) {
      const int i = FillAt(rec_, x, y);
      ASSERT_GE(i, 0);
      EXPECT_NEAR(rec_.fills[size_t(i)].colour[0], x / 288, 2 * kTol36);
    }
}

TEST_F(MeshTest, LatticeRowsThatCannotBeReadGiveNothing) {
  for (int vpr : {1, 0, -5, 1 << 30}) {
    // The fixture lives through the whole loop, so the recorded fills and the bit stream are
    // renewed; otherwise each case would read the vertices of the case before it.
    Reset();
    w_ = BitWriter();
    Build(5, kClrKindGray, 1);
    model_->ints["VerticesPerRow"] = vpr;
    for (int i = 0; i < 6; ++i) Vertex(0, i, i, {0.5});
    Finish();
    EXPECT_EQ(Shade(nullptr), nullptr) << vpr;
    EXPECT_EQ(rec_.fills.size(), 0u) << vpr;
  }
  // A missing VerticesPerRow is an error of the ShaderSpec.
  Reset();
  w_ = BitWriter();
  // Build replaces the whole map of integers, which removes the VerticesPerRow set in the loop.
  Build(5, kClrKindGray, 1);
  Vertex(0, 0, 0, {0});
  EXPECT_EQ(ErrorOf([&] { Finish(); }), Pse_Code(kPse_undefined));
}

TEST_F(MeshTest, HugeRowsAndHugeDataAreALimitcheck) {
  // One-bit fields: a gray lattice vertex is 3 bits, 3 values.
  model_->ints = {{"BitsPerCoordinate", 1}, {"BitsPerComponent", 1}, {"VerticesPerRow", 70000}};
  model_->numbers["Decode"] = {0, 1, 0, 1, 0, 1};
  // Two complete rows: 2 * 70000 * 3 bits are 52500 bytes, plus one. The data suffice for a row of
  // cells, so the error comes from the row length and not from a short stream.
  const std::vector<uint8_t> rows(2 * 70000 * 3 / 8 + 1, 0x5a);
  EXPECT_EQ(ErrorOf([&] { Make(5, kClrKindGray, nullptr, 1.0, &rows); }), Pse_Code(kPse_limitcheck));
  Reset();
  model_->ints = {{"BitsPerCoordinate", 1}, {"BitsPerComponent", 1}, {"VerticesPerRow", 2}};
  model_->numbers["Decode"] = {0, 1, 0, 1, 0, 1};
  const std::vector<uint8_t> data((int64_t{1} << 24) / 8 + 3, 0);  // more than 2^24 values
  EXPECT_EQ(ErrorOf([&] { Make(5, kClrKindGray, nullptr, 1.0, &data); }), Pse_Code(kPse_limitcheck));
}

// ----- function-based shadings ---------------------------------------------------------

class FunctionalTest : public Fixture {
 protected:
  void Build(std::vector<double> matrix) {
    // The function returns its two inputs as red and green, so the exact colour at a page point is
    // the point divided by the matrix scale, such as x / 144.
    model_->nFunctions = 1;
    model_->eval = [](const double* in, double* out) {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = 0.5;
    };
    model_->numbers["Matrix"] = std::move(matrix);
    Make(1, kClrKindRGB);
  }
};

TEST_F(FunctionalTest, SampledIntoALatticeWithinTheTolerance) {
  Build({144, 0, 0, 144, 0, 0});  // two inches square
  ASSERT_EQ(Shade(nullptr), nullptr);
  // 48 x 48 cells of colour steps 1/48, flat within 1/36: two triangles each.
  EXPECT_EQ(rec_.fills.size(), 48u * 48u * 2u);
  for (const Fill& f : rec_.fills) {
    const double cx = (f.pts[0] + f.pts[2] + f.pts[4]) / 3, cy = (f.pts[1] + f.pts[3] + f.pts[5]) / 3;
    ASSERT_NEAR(f.colour[0], cx / 144, kTol36);
    ASSERT_NEAR(f.colour[1], cy / 144, kTol36);
  }
}

TEST_F(FunctionalTest, FewerStepsWithALowerPPI) {
  // Six steps per inch over two inches give 12 cells a side. Their colour step of 1/12 is three
  // times the tolerance of 1/36, hence the further splitting.
  ini_SetInt("ShaderPPI1", 6);
  Build({144, 0, 0, 144, 0, 0});
  ASSERT_EQ(Shade(nullptr), nullptr);
  // 12 x 12 cells, each split further until flat within the tolerance.
  EXPECT_GE(rec_.fills.size(), 12u * 12u * 2u);
  EXPECT_LT(rec_.fills.size(), 48u * 48u * 2u);
}

TEST_F(FunctionalTest, ADomainSmallerThanAStepGetsAThreeByThreeLattice) {
  model_->nFunctions = 1;
  model_->eval = [](const double*, double* out) { out[0] = 0.3; };
  Make(1, kClrKindGray);
  ASSERT_EQ(Shade(nullptr), nullptr);
  EXPECT_EQ(rec_.fills.size(), 8u);
}

TEST_F(FunctionalTest, HugeLatticesAreALimitcheckAndCloseTheDevice) {
  // At the 3 units per step seen above, 3e4 already means 10000 steps a side, and the count for
  // 1e300 fits no integer type. The error is expected from Shade, after Make has accepted the
  // matrix.
  for (double s : {3e4, 1e7, 1e300}) {
    Reset();
    Build({s, 0, 0, s, 0, 0});
    EXPECT_EQ(Shade(nullptr), Pse_Code(kPse_limitcheck)) << s;
    EXPECT_EQ(rec_.begins, rec_.ends);
  }
}

TEST_F(FunctionalTest, AnErrorOfTheFunctionClosesTheDevice) {
  Build({144, 0, 0, 144, 0, 0});
  // A lattice of 48 x 48 cells has 49 x 49 = 2401 points, so the error strikes midway through the
  // sampling, when the device has already been begun and needs its matching end.
  model_->throwAfter = 60;
  EXPECT_EQ(Shade(nullptr), Pse_Code(kPse_rangecheck));
  EXPECT_EQ(rec_.begins, 1);
  EXPECT_EQ(rec_.ends, 1);
}

}  // namespace
