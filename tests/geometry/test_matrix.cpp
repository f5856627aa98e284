// Affine matrices: products, inversion, validity, rotation and scaling,
// rectangles and point lists, and the Matrix object.
#include <cmath>
#include <vector>

#include "geom_test.h"
#include "geometry/matrix.h"


// A C host declares the class binder by its plain name, as it does the
// matrix functions; this declaration agrees with the library's only when
// the binder has C linkage.
extern "C" GcoClass* MatrixBind();

namespace {

class MatrixTest : public geom_test::Fixture {};

// A tolerance of 0 demands equal values, because the check passes only when the difference is at
// most tol. Callers use 0 where every step is exact in binary, and a small tolerance where
// rounding or the decimal pi comes in.
void ExpectNear6(const double* got, const double* want, double tol = 1e-9) {
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], want[i], tol) << "entry " << i;
}

TEST_F(MatrixTest, ConcatAppliesFirstThenSecondAndAllowsAliasing) {
  const double mats[][6] = {
      {2, 0, 0, 3, 5, 7},       // diagonal: the shortcut branch
      {0, 1, -1, 0, 2, -4},     // rotation
      {1.5, 0.25, -0.75, 2, 10, 20},
      {1, 0, 0, 1, 0, 0},
  };
  for (const auto& a : mats) {
    // Each ordered pair is tried, a matrix with itself included, so a diagonal matrix meets a
    // general one on either side.
    for (const auto& b : mats) {
      double r[6];
      matrix_concat(r, a, b);
      // The product maps a point as a, then b.
      double x = 3.5, y = -1.25, ax, ay, bx, by, rx, ry;
      // The expected image goes through a and then b in two steps, so swapped operands show up for
      // any pair that does not commute.
      matrix_absolute2(a, &ax, &ay, x, y);
      matrix_absolute2(b, &bx, &by, ax, ay);
      matrix_absolute2(r, &rx, &ry, x, y);
      EXPECT_NEAR(rx, bx, 1e-9);
      EXPECT_NEAR(ry, by, 1e-9);
      // The in-place products run on copies, since a and b are used again by later pairs. Writing
      // an entry before all inputs have been read would spoil the later ones; the results must
      // equal r to the last bit.
      double ra[6], rb[6];
      std::copy(a, a + 6, ra);
      std::copy(b, b + 6, rb);
      matrix_concat(ra, ra, b);
      matrix_concat(rb, a, rb);
      for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(ra[i], r[i]);
        EXPECT_EQ(rb[i], r[i]);
      }
    }
  }
}

TEST_F(MatrixTest, InverseOfDiagonalAndGeneralMatrices) {
  double r[6];
  const double diag[6] = {2, 0, 0, 4, 6, 8};
  matrix_invert2(r, diag);
  // The inverse undoes x' = 2x + 6 and y' = 4y + 8: the scales become 1/2 and 1/4, the offsets
  // -6/2 = -3 and -8/4 = -2. All are exact in binary, hence the tolerance of 0.
  const double want[6] = {0.5, 0, 0, 0.25, -3, -2};
  ExpectNear6(r, want, 0);

  const double m[6] = {1.5, 0.25, -0.75, 2, 10, 20};
  matrix_invert2(r, m);
  double id[6], ident[6];
  matrix_concat(id, m, r);
  matrix_init(ident);
  ExpectNear6(id, ident, 1e-12);

  // Nearly singular still inverts: only exact singularity is an error.
  const double tiny[6] = {1, 1e-12, 0, 1e-12, 0, 0};
  // The determinant is 1 * 1e-12 - 1e-12 * 0 = 1e-12: not zero, so inversion goes ahead, yet below
  // the 1e-10 that matrix_isvalid asks for. Passing the inversion therefore does not imply
  // validity.
  EXPECT_EQ(ErrorOf([&] { matrix_invert2(r, tiny); }), nullptr);
  EXPECT_EQ(matrix_isvalid(tiny), 0);
}

TEST_F(MatrixTest, OnlyExactlySingularMatricesRaiseUndefinedResult) {
  const double singular[][6] = {
      {0, 0, 0, 4, 1, 1},  // diagonal with a zero
      {3, 0, 0, 0, 1, 1},
      {1, 2, 2, 4, 0, 0},  // determinant exactly 0
      {0, 0, 0, 0, 0, 0},
  };
  rt_Code undefinedResult = geom_test::StdCode(kErr_UndefinedResult);
  for (const auto& m : singular) {
    double r[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(ErrorOf([&] { matrix_invert2(r, m); }), undefinedResult);
    // In-place inversion gets a copy, so that m remains as the reference for the check that the
    // error came before any entry was written.
    double copy[6];
    std::copy(m, m + 6, copy);
    EXPECT_EQ(ErrorOf([&] { matrix_invert(copy); }), undefinedResult);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(copy[i], m[i]) << "in-place inversion left m alone";
    double x = 1, y = 1;
    EXPECT_EQ(ErrorOf([&] { matrix_iabsolute(m, &x, &y); }), undefinedResult);
    // Distances ignore the translation but still need the inverse of the 2x2 part, so they fail on
    // the same matrices.
    EXPECT_EQ(ErrorOf([&] { matrix_idistance(m, &x, &y); }), undefinedResult);
  }
}

TEST_F(MatrixTest, Validity) {
  // The small diagonal case has determinant 1e-6 * 1e-5 = 1e-11, just under the limit, although it
  // could be inverted.
  struct Case {
    double m[6];
    int valid;
  } cases[] = {
      {{1, 0, 0, 1, 0, 0}, 1},
      {{0, 0, 1, 1, 5, 5}, 0},      // zero row
      {{1, 0, 1, 0, 0, 0}, 0},      // zero column
      {{1, 2, 2, 4, 0, 0}, 0},      // det 0
      {{1e-6, 0, 0, 1e-5, 0, 0}, 0},  // |det| < 1e-10
      {{0, 1, -1, 0, 3, 3}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(matrix_isvalid(c.m), c.valid);
}

TEST_F(MatrixTest, RotationUsesTheDecimalPiAndScaleRotateOrder) {
  double m[6];
  matrix_setrotate(m, 90);
  // The constant is about 4.1e-10 above pi, so 90 degrees lands 2.05e-10 past the quarter turn and
  // the cosine is slightly negative instead of about 6e-17. The sine differs from 1 by only about
  // 2e-20, which rounds to exactly 1.0.
  double c = std::cos(90 * 3.141592654 / 180);
  EXPECT_EQ(m[0], c);
  EXPECT_EQ(m[3], c);
  EXPECT_NEAR(c, -2.05e-10, 1e-11);
  EXPECT_EQ(m[1], 1.0);
  EXPECT_EQ(m[2], -1.0);

  double s[6] = {0, 1, -1, 0, 5, 7};
  // The x outputs are multiplied by 2 and the y outputs by 3, so c goes from -1 to -2 and b from 1
  // to 3, while the translation stays 5, 7.
  matrix_scale(s, 2, 3);
  const double scaled[6] = {0, 3, -2, 0, 5, 7};
  ExpectNear6(s, scaled, 0);

  double r[6] = {2, 0, 0, 3, 5, 7};
  matrix_rotate(r, 90);
  // The rotation is applied before the existing matrix, which leaves 5, 7 alone. The tolerance
  // covers the inexact cosine: the diagonal entries come out near 2 * -2.05e-10 and 3 * -2.05e-10,
  // not 0.
  ExpectNear6(r, scaled, 1e-9);

  double t[6] = {2, 0, 0, 3, 5, 7};
  // The shift is applied before the matrix and so gets scaled: 1 * 2 + 5 = 7 and 1 * 3 + 7 = 10.
  matrix_translate(t, 1, 1);
  EXPECT_EQ(t[4], 7);
  EXPECT_EQ(t[5], 10);
}

TEST_F(MatrixTest, RectanglesAndCorners) {
  double out[4];
  const double a[4] = {0, 0, 1, 1}, b[4] = {1, 0, 2, 1};
  // The squares share only the edge x = 1. A zero-width overlap counts as none, but the output
  // rectangle is written all the same.
  EXPECT_EQ(m_intersect_rect(a, b, out), 0);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[2], 1);
  const double c[4] = {0.5, 0.5, 3, 3};
  EXPECT_EQ(m_intersect_rect(a, c, nullptr), 1);

  // A point on the left edge counts as outside.
  EXPECT_EQ(m_point_in_rectangle(a, 0, 0.5), 0);
  EXPECT_EQ(m_point_in_rectangle(a, 0.5, 0.5), 1);

  const double pts[2] = {3, 4};
  // With a count of 0 the box still collapses onto the first point, so the array must hold at
  // least one.
  m_get_bounds(pts, 0, out);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[1], 4);
  EXPECT_EQ(out[2], 3);
  EXPECT_EQ(out[3], 4);

  double r[4] = {5, 6, 1, 2};
  m_normalize_rect(r);
  EXPECT_EQ(r[0], 1);
  EXPECT_EQ(r[1], 2);
  EXPECT_EQ(r[2], 5);
  EXPECT_EQ(r[3], 6);

  const double m[6] = {1.5, 0.25, -0.75, 2, 10, 20};
  double corners[8], back[6];
  matrix_tocorners(m, corners);
  matrix_fromcorners(back, corners);
  ExpectNear6(back, m, 1e-12);
  // The last corner is the image of (1, 1), with x = tx + a + c = 10.75. This order differs from
  // m_rect_to_points below, which walks round the perimeter.
  EXPECT_NEAR(corners[6], 10 + 1.5 - 0.75, 1e-12);

  double rp[8];
  const double rect[4] = {0, 1, 2, 3};
  m_rect_to_points(rect, rp);
  const double want[8] = {0, 1, 2, 1, 2, 3, 0, 3};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(rp[i], want[i]);
}

TEST_F(MatrixTest, ConvertBoundsThroughInverseThenForward) {
  const double scale[6] = {2, 0, 0, 2, 0, 0};
  const double shift[6] = {1, 0, 0, 1, 10, 0};
  const double box[4] = {4, 8, 0, 2};  // unordered on purpose
  double out[4];
  // The inverse of the scale takes x 4..0 to 2..0 and y 8..2 to 4..1; the shift then adds 10 to x.
  // The result comes out ordered, as 10, 1, 12, 4.
  m_convert_bounds(box, scale, shift, out);
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], 12);
  EXPECT_EQ(out[3], 4);

  const double singular[6] = {1, 2, 2, 4, 0, 0};
  double pts[4] = {1, 2, 3, 4};
  // The inversion fails before a point is changed, so the caller's array keeps its values.
  EXPECT_EQ(ErrorOf([&] { m_convert_points(pts, 2, singular, nullptr); }),
            geom_test::StdCode(kErr_UndefinedResult));
  EXPECT_EQ(pts[0], 1);
}

TEST_F(MatrixTest, MatrixObjects) {
  GcoRef<Matrix> m(Matrix_New());
  EXPECT_EQ(GCO_ClassOf(gco::AsGeneric(m.get())), MatrixBind());
  const double ident[6] = {1, 0, 0, 1, 0, 0};
  ExpectNear6(m->m, ident, 0);

  const double v[6] = {2, 0, 0, 4, 6, 8};
  Matrix_SetValues(m.get(), v);
  double pt[2] = {1, 1}, out[2];
  // The point (1, 1) maps to 1 * 2 + 6 = 8 and 1 * 4 + 8 = 12; as a distance, below, it loses the
  // offsets and gives 2, 4.
  Matrix_Trans(m.get(), pt, out);
  EXPECT_EQ(out[0], 8);
  EXPECT_EQ(out[1], 12);
  Matrix_DistTrans(m.get(), pt, nullptr);  // in place
  EXPECT_EQ(pt[0], 2);
  EXPECT_EQ(pt[1], 4);
  double back[2] = {8, 12};
  Matrix_InvTrans(m.get(), back, nullptr);
  EXPECT_EQ(back[0], 1);
  EXPECT_EQ(back[1], 1);

  GcoRef<Matrix> inv(Matrix_CloneInv(m.get()));
  GcoRef<Matrix> prod(Matrix_New());
  Matrix_Concat(prod.get(), m.get(), inv.get());
  GcoRef<Matrix> id(Matrix_New());
  // The inverse has entries 0.5, 0.25, -3 and -2, all exact, so the product is the identity
  // without any rounding.
  EXPECT_EQ(Matrix_Equal(prod.get(), id.get()), 1);

  // A singular matrix: no inverse object is made and none leaks.
  const double bad[6] = {1, 2, 2, 4, 0, 0};
  Matrix_SetValues(m.get(), bad);
  EXPECT_EQ(ErrorOf([&] { Matrix_CloneInv(m.get()); }),
            geom_test::StdCode(kErr_UndefinedResult));
  EXPECT_EQ(ErrorOf([&] { Matrix_InvDistTrans(m.get(), pt, nullptr); }),
            geom_test::StdCode(kErr_UndefinedResult));

  // Setting a skew replaces the singular values left from above: entry 1 becomes tan 45 degrees,
  // entry 2 goes from 2 to tan 0 = 0.
  Matrix_SetSkew(m.get(), 45, 0);
  EXPECT_NEAR(m->m[1], 1.0, 1e-9);
  EXPECT_EQ(m->m[2], 0.0);
}

TEST_F(MatrixTest, TransLeavesOutZeroCrossTerms) {
  // With b = c = 0 an infinite coordinate on one axis does not poison the
  // other through 0 * inf.
  GcoRef<Matrix> m(Matrix_New());
  double pt[2] = {INFINITY, 3};
  // If c * x were added regardless, 0 * infinity would give NaN and y would no longer be 3.
  Matrix_Trans(m.get(), pt, nullptr);
  EXPECT_TRUE(std::isinf(pt[0]));
  EXPECT_EQ(pt[1], 3);
}

TEST_F(MatrixTest, FloatConversions) {
  const float f[6] = {0.1f, 1, 2, 3, 4, 5};
  double d[6];
  fmtx2dmtx(f, d);
  // Widening is exact, so the double holds the float nearest 0.1 and not the double nearest 0.1.
  // Narrowing it again gives back the same float.
  EXPECT_EQ(d[0], static_cast<double>(0.1f));
  float g[6];
  dmtx2fmtx(d, g);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(g[i], f[i]);
}

}  // namespace
