// Affine matrix arithmetic on six-element arrays, rectangles, point lists and
// the Matrix object.
#include "geometry/matrix.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "runtime/rt_error.h"

namespace {

// The conversion of degrees used throughout the graphics library: this
// decimal value of pi, not the full-precision constant.
constexpr double kDegToRad = 3.141592654 / 180.0;

// Unscoped so the names index the arrays directly. m[A], m[B] is the image of the x unit vector
// and m[C], m[D] that of the y unit vector.
enum { A, B, C, D, TX, TY };

}  // namespace

void matrix_init(double* m) {
  m[A] = 1;
  m[B] = 0;
  m[C] = 0;
  m[D] = 1;
  m[TX] = 0;
  m[TY] = 0;
}

void matrix_settranslate(double* m, double tx, double ty) {
  matrix_init(m);
  m[TX] = tx;
  m[TY] = ty;
}

void matrix_setscale(double* m, double sx, double sy) {
  matrix_init(m);
  m[A] = sx;
  m[D] = sy;
}

// A positive angle turns the x axis towards the y axis: 90 degrees sends (1, 0) to about (0, 1).
void matrix_setrotate(double* m, double deg) {
  double t = deg * kDegToRad;
  double c = std::cos(t), s = std::sin(t);
  m[A] = c;
  m[B] = s;
  m[C] = -s;
  m[D] = c;
  m[TX] = 0;
  m[TY] = 0;
}

void matrix_concat(double* r, const double* a, const double* b) {
  // Every input is read before anything is stored, so r may be a or b.
  double ra, rb, rc, rd, rtx, rty;
  // The test is exact, so a tiny off-diagonal entry takes the general branch.
  if (a[B] == 0 && a[C] == 0) {
    // Diagonal linear part: the terms through b's off-diagonal entries are
    // added only where those are nonzero.
    ra = a[A] * b[A];
    // Skipping the product matters when a[A] is infinite, since inf * 0 would store NaN.
    rb = b[B] != 0 ? a[A] * b[B] : 0.0;
    rc = b[C] != 0 ? a[D] * b[C] : 0.0;
    rd = a[D] * b[D];
    // The translation of a passes through b as a point. With a translating by (10, 0) and b
    // scaling by 2, rtx is 20; with the operands swapped it would be 10.
    rtx = b[C] != 0 ? a[TX] * b[A] + a[TY] * b[C] + b[TX] : a[TX] * b[A] + b[TX];
    rty = b[B] != 0 ? a[TX] * b[B] + a[TY] * b[D] + b[TY] : a[TY] * b[D] + b[TY];
  } else {
    ra = a[A] * b[A] + a[B] * b[C];
    rb = a[A] * b[B] + a[B] * b[D];
    rc = a[C] * b[A] + a[D] * b[C];
    rd = a[C] * b[B] + a[D] * b[D];
    rtx = a[TX] * b[A] + a[TY] * b[C] + b[TX];
    rty = a[TX] * b[B] + a[TY] * b[D] + b[TY];
  }
  r[A] = ra;
  r[B] = rb;
  r[C] = rc;
  r[D] = rd;
  r[TX] = rtx;
  r[TY] = rty;
}

// TX and TY stay as they are, unlike a matrix_concat with a scale as second operand, which would
// scale the translation too.
void matrix_scale(double* m, double sx, double sy) {
  // L x S: columns of the result scale the outputs.
  m[A] *= sx;
  m[C] *= sx;
  m[B] *= sy;
  m[D] *= sy;
}

// Gives the same matrix as matrix_concat(m, R, m) with a pure rotation R, which is why the
// translation needs no update.
void matrix_rotate(double* m, double deg) {
  double t = deg * kDegToRad;
  double c = std::cos(t), s = std::sin(t);
  // R x L with R = [c, s, -s, c].
  double a = c * m[A] + s * m[C];
  double b = c * m[B] + s * m[D];
  double cc = -s * m[A] + c * m[C];
  double d = -s * m[B] + c * m[D];
  // Stored only after all four results exist, because each pair of them reads the same old
  // entries.
  m[A] = a;
  m[B] = b;
  m[C] = cc;
  m[D] = d;
}

// The offset is given in the coordinates before m is applied: under a scale of 2, a shift of (5,
// 0) adds 10 to TX.
void matrix_translate(double* m, double dx, double dy) {
  double ox, oy;
  matrix_distance2(m, &ox, &oy, dx, dy);
  m[TX] += ox;
  m[TY] += oy;
}

// The coordinates are passed on by value, so writing the results through the same pointers can't
// disturb the inputs.
void matrix_absolute(const double* m, double* x, double* y) {
  matrix_absolute2(m, x, y, *x, *y);
}

void matrix_absolute2(const double* m, double* ox, double* oy, double x, double y) {
  double rx = m[A] * x + m[C] * y + m[TX];
  double ry = m[B] * x + m[D] * y + m[TY];
  *ox = rx;
  *oy = ry;
}

void matrix_distance(const double* m, double* dx, double* dy) {
  matrix_distance2(m, dx, dy, *dx, *dy);
}

void matrix_distance2(const double* m, double* ox, double* oy, double dx, double dy) {
  double rx = m[A] * dx + m[C] * dy;
  double ry = m[B] * dx + m[D] * dy;
  *ox = rx;
  *oy = ry;
}

// The negated comparison makes NaN count as different. The tolerance is absolute, so entries of
// 1e-7 and 5e-7 count as equal.
int matrix_equal(const double* m1, const double* m2) {
  for (int i = 0; i < 6; ++i)
    if (!(std::fabs(m1[i] - m2[i]) < 1e-6)) return 0;
  return 1;
}

int matrix_partial_equal(const double* m1, const double* m2) {
  for (int i = 0; i < 4; ++i)
    if (!(std::fabs(m1[i] - m2[i]) < 1e-6)) return 0;
  return 1;
}

// Stricter than inversion: a scale of 1e-6 on both axes has determinant 1e-12 and is rejected
// here, though matrix_invert2 would invert it.
int matrix_isvalid(const double* m) {
  if (std::fabs(m[A] * m[D] - m[B] * m[C]) < 1e-10) return 0;
  // With finite entries a zero pair already gives determinant 0. These tests matter when another
  // entry is infinite, as 0 * inf makes the determinant NaN, which passes the test above.
  if ((m[A] == 0 && m[B] == 0) || (m[C] == 0 && m[D] == 0)) return 0;
  if ((m[A] == 0 && m[C] == 0) || (m[B] == 0 && m[D] == 0)) return 0;
  return 1;
}

void matrix_invert2(double* r, const double* m) {
  // Diagonal matrices are inverted without a determinant, whose product could underflow: scales of
  // 1e-200 multiply to 0, yet each has a finite reciprocal.
  if (m[B] == 0 && m[C] == 0) {
    if (m[A] == 0 || m[D] == 0) RT_THROW_ERR(kErr_UndefinedResult);
    r[A] = 1 / m[A];
    r[B] = 0;
    r[C] = 0;
    r[D] = 1 / m[D];
    r[TX] = -m[TX] / m[A];
    r[TY] = -m[TY] / m[D];
    return;
  }
  double det = m[A] * m[D] - m[B] * m[C];
  if (det == 0) RT_THROW_ERR(kErr_UndefinedResult);
  r[A] = m[D] / det;
  r[B] = -m[B] / det;
  r[C] = -m[C] / det;
  r[D] = m[A] / det;
  // Uses the entries of r just stored along with m's translation, so r must not overlap m. The
  // result sends m's origin image back to (0, 0).
  r[TX] = -(m[TX] * r[A] + m[TY] * r[C]);
  r[TY] = -(m[TX] * r[B] + m[TY] * r[D]);
}

// Works through a temporary because matrix_invert2 reads m while it writes r. If it raises, m is
// unchanged.
void matrix_invert(double* m) {
  double t[6];
  matrix_invert2(t, m);
  std::memcpy(m, t, sizeof t);
}

// Inverts on every call; for many points m_convert_points inverts just once.
void matrix_idistance(const double* m, double* dx, double* dy) {
  double inv[6];
  matrix_invert2(inv, m);
  matrix_distance(inv, dx, dy);
}

void matrix_iabsolute(const double* m, double* x, double* y) {
  double inv[6];
  matrix_invert2(inv, m);
  matrix_absolute(inv, x, y);
}

void matrix_tocorners(const double* m, double* out8) {
  double tx = m[TX], ty = m[TY];
  out8[0] = tx;
  out8[1] = ty;
  out8[2] = tx + m[A];
  out8[3] = ty + m[B];
  out8[4] = tx + m[C];
  out8[5] = ty + m[D];
  out8[6] = tx + m[A] + m[C];
  out8[7] = ty + m[B] + m[D];
}

// The fourth corner, in8[6] and in8[7], is not read: three corners fix an affine map, and the
// fourth is taken to complete the parallelogram.
void matrix_fromcorners(double* m, const double* in8) {
  double x0 = in8[0], y0 = in8[1];
  m[A] = in8[2] - x0;
  m[B] = in8[3] - y0;
  m[C] = in8[4] - x0;
  m[D] = in8[5] - y0;
  m[TX] = x0;
  m[TY] = y0;
}

void fmtx2dmtx(const float* f6, double* d6) {
  for (int i = 0; i < 6; ++i) d6[i] = f6[i];
}

// Narrowing rounds to float precision, so a round trip through fmtx2dmtx need not restore the same
// doubles.
void dmtx2fmtx(const double* d6, float* f6) {
  for (int i = 0; i < 6; ++i) f6[i] = static_cast<float>(d6[i]);
}

// ----- rectangles and point lists ----------------------------------------------------

void m_normalize_rect(double* r) {
  if (r[0] > r[2]) std::swap(r[0], r[2]);
  if (r[1] > r[3]) std::swap(r[1], r[3]);
}

// All inputs are read before the first store, so in and out may be the same array. Where one of
// two coordinates is NaN, fmin and fmax both return the other.
void m_normalize_rect2(const double* in, double* out) {
  double x0 = std::fmin(in[0], in[2]), x1 = std::fmax(in[0], in[2]);
  double y0 = std::fmin(in[1], in[3]), y1 = std::fmax(in[1], in[3]);
  out[0] = x0;
  out[1] = y0;
  out[2] = x1;
  out[3] = y1;
}

// Expects ordered rectangles. Rectangles that only touch return 0: [0, 0, 1, 1] and [1, 0, 2, 1]
// give x0 = x1 = 1. Disjoint ones leave reversed edges in out.
int m_intersect_rect(const double* a, const double* b, double* out) {
  double x0 = a[0] > b[0] ? a[0] : b[0];
  double y0 = a[1] > b[1] ? a[1] : b[1];
  double x1 = a[2] < b[2] ? a[2] : b[2];
  double y1 = a[3] < b[3] ? a[3] : b[3];
  if (out) {
    out[0] = x0;
    out[1] = y0;
    out[2] = x1;
    out[3] = y1;
  }
  return (x1 > x0 && y1 > y0) ? 1 : 0;
}

int m_point_in_rectangle(const double* r, double x, double y) {
  return (r[0] < x && x < r[2] && r[1] < y && y < r[3]) ? 1 : 0;
}

void m_get_bounds(const double* pts, int32_t n, double* out) {
  double x0 = pts[0], y0 = pts[1], x1 = pts[0], y1 = pts[1];
  for (int32_t i = 1; i < n; ++i) {
    // The index is widened before doubling, since 2 * i can overflow 32 bits for large n.
    double x = pts[2 * static_cast<int64_t>(i)], y = pts[2 * static_cast<int64_t>(i) + 1];
    if (x < x0) x0 = x;
    if (x > x1) x1 = x;
    if (y < y0) y0 = y;
    if (y > y1) y1 = y;
  }
  out[0] = x0;
  out[1] = y0;
  out[2] = x1;
  out[3] = y1;
}

void m_rect_to_points(const double* r, double* out8) {
  double x0 = r[0], y0 = r[1], x1 = r[2], y1 = r[3];
  out8[0] = x0;
  out8[1] = y0;
  out8[2] = x1;
  out8[3] = y0;
  out8[4] = x1;
  out8[5] = y1;
  out8[6] = x0;
  out8[7] = y1;
}

void m_convert_points(double* pts, int32_t n, const double* inv, const double* fwd) {
  double im[6];
  // Inverted once ahead of the loop, so a singular inv raises before any point has changed.
  if (inv) matrix_invert2(im, inv);
  for (int32_t i = 0; i < n; ++i) {
    double* p = pts + 2 * static_cast<int64_t>(i);
    if (inv) matrix_absolute(im, &p[0], &p[1]);
    if (fwd) matrix_absolute(fwd, &p[0], &p[1]);
  }
}

// All four corners are mapped because a rotation can make any of them an extreme. [0, 0, 1, 1]
// turned by 45 degrees has bounds of about [-0.707, 0, 0.707, 1.414], which two opposite corners
// alone would miss.
void m_convert_bounds(const double* r, const double* inv, const double* fwd, double* out) {
  double ordered[4], corners[8];
  m_normalize_rect2(r, ordered);
  m_rect_to_points(ordered, corners);
  m_convert_points(corners, 4, inv, fwd);
  m_get_bounds(corners, 4, out);
}

// ----- Matrix objects --------------------------------------------------------------------

namespace {

// Allocates for the class passed in and sets the identity at once, so callers get a usable matrix.
Matrix* Matrix_NewSlot(GcoClass* c) {
  MatrixBind_C(c);
  auto* m = GenericAlloc<Matrix>(c);
  matrix_init(m->m);
  return m;
}

}  // namespace

Matrix* Matrix_New() { return Matrix_NewSlot(MatrixBind()); }

void Matrix_SetValues(Matrix* m, const double* values) { std::memcpy(m->m, values, sizeof m->m); }

void Matrix_SetTranslate(Matrix* m, double tx, double ty) { matrix_settranslate(m->m, tx, ty); }

void Matrix_SetScale(Matrix* m, double sx, double sy) { matrix_setscale(m->m, sx, sy); }

void Matrix_SetRotate(Matrix* m, double deg) { matrix_setrotate(m->m, deg); }

// ax makes y grow with x and ay makes x grow with y: ax = 45 with ay = 0 sends (1, 0) to about (1,
// 1).
void Matrix_SetSkew(Matrix* m, double ax, double ay) {
  matrix_init(m->m);
  m->m[B] = std::tan(ax * kDegToRad);
  m->m[C] = std::tan(ay * kDegToRad);
}

// r may be the same object as a or b, as matrix_concat stores only after reading both.
void Matrix_Concat(Matrix* r, Matrix* a, Matrix* b) { matrix_concat(r->m, a->m, b->m); }

int Matrix_Equal(Matrix* m1, Matrix* m2) { return matrix_equal(m1->m, m2->m); }

void Matrix_Trans(Matrix* m, double* pt, double* out) {
  const double* v = m->m;
  double x = pt[0], y = pt[1];
  // The cross terms are left out where their factor is zero, so an infinite
  // coordinate does not turn into NaN through 0 * inf.
  double rx = v[A] * x;
  if (v[C] != 0) rx += v[C] * y;
  rx += v[TX];
  double ry = v[D] * y;
  if (v[B] != 0) ry += v[B] * x;
  ry += v[TY];
  if (!out) out = pt;
  out[0] = rx;
  out[1] = ry;
}

// Leaves out zero cross terms as Matrix_Trans does: (inf, 1) under scales 2 and 3 gives (inf, 3),
// not a NaN in y.
void Matrix_DistTrans(Matrix* m, double* v, double* out) {
  const double* k = m->m;
  double x = v[0], y = v[1];
  double rx = k[A] * x;
  if (k[C] != 0) rx += k[C] * y;
  double ry = k[D] * y;
  if (k[B] != 0) ry += k[B] * x;
  if (!out) out = v;
  out[0] = rx;
  out[1] = ry;
}

void Matrix_Invert(Matrix* m) { matrix_invert(m->m); }

Matrix* Matrix_CloneInv(Matrix* m) {
  double inv[6];
  matrix_invert2(inv, m->m);  // raises before anything is made
  Matrix* r = Matrix_New();
  Matrix_SetValues(r, inv);
  return r;
}

// The temporary inverse is held by a GcoRef for the length of the call. A singular m raises before
// pt or out is written.
void Matrix_InvTrans(Matrix* m, double* pt, double* out) {
  GcoRef<Matrix> inv(Matrix_CloneInv(m));
  Matrix_Trans(inv.get(), pt, out);
}

void Matrix_InvDistTrans(Matrix* m, double* v, double* out) {
  GcoRef<Matrix> inv(Matrix_CloneInv(m));
  Matrix_DistTrans(inv.get(), v, out);
}

void Matrix_ToCorners(Matrix* m, double* out8) { matrix_tocorners(m->m, out8); }

void Matrix_FromCorners(Matrix* m, const double* in8) { matrix_fromcorners(m->m, in8); }

GCO_CLASS(Matrix, {
    .instance = {},
    .klass = {gco::slot<MatrixCls::New, Matrix_NewSlot>()},
})
