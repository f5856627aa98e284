// 2x3 affine matrices in double precision.
//
// A matrix is six doubles [a, b, c, d, tx, ty]; a point (x, y) maps to
// (a*x + c*y + tx, b*x + d*y + ty), a distance vector the same way without
// tx, ty. Rectangles are [x0, y0, x1, y1]; point lists are (x, y) pairs.
//
// Two corner orders exist and differ:
//   unit-square corners (matrix_tocorners / matrix_fromcorners): the images
//     of (0,0), (1,0), (0,1), (1,1);
//   rectangle corners (m_rect_to_points): (x0,y0), (x1,y0), (x1,y1), (x0,y1).
//
// Angles are in degrees, converted with the factor 3.141592654 / 180.
//
// Inversion raises the standard UndefinedResult only for an exactly singular
// matrix (a zero diagonal entry of a diagonal matrix, or a determinant of
// exactly 0); nearly singular matrices invert, and callers that must not
// raise test matrix_isvalid first. Values are not checked for NaN or
// infinity here: every consumer that turns coordinates into integers goes
// through the saturating conversions of geometry/pth.h.
//
// `Matrix` is a use-counted object wrapping one matrix; Matrix_New gives the
// identity and GCO_Discard releases it.
#pragma once

#include <cstdint>

#include "runtime/gco.h"

// ----- six-element arrays ----------------------------------------------------

RT_EXPORT void matrix_init(double* m);
RT_EXPORT void matrix_settranslate(double* m, double tx, double ty);
RT_EXPORT void matrix_setscale(double* m, double sx, double sy);
RT_EXPORT void matrix_setrotate(double* m, double deg);
// r = a x b: a applied first, then b. r may be a or b.
RT_EXPORT void matrix_concat(double* r, const double* a, const double* b);
// Linear part L becomes L x S (the scale applied after L).
RT_EXPORT void matrix_scale(double* m, double sx, double sy);
// Linear part L becomes R x L (the rotation applied before L).
RT_EXPORT void matrix_rotate(double* m, double deg);
// (dx, dy) through the linear part, added to (tx, ty).
RT_EXPORT void matrix_translate(double* m, double dx, double dy);
RT_EXPORT void matrix_absolute(const double* m, double* x, double* y);
RT_EXPORT void matrix_absolute2(const double* m, double* ox, double* oy, double x, double y);
RT_EXPORT void matrix_distance(const double* m, double* dx, double* dy);
RT_EXPORT void matrix_distance2(const double* m, double* ox, double* oy, double dx, double dy);
// Each of the six pairs differs by less than 1e-6.
RT_EXPORT int matrix_equal(const double* m1, const double* m2);
// The same on a, b, c, d only.
RT_EXPORT int matrix_partial_equal(const double* m1, const double* m2);
// 0 when |det| < 1e-10 or a row or column of the linear part is all zero.
RT_EXPORT int matrix_isvalid(const double* m);
// r = inverse of m (r and m distinct); UndefinedResult when singular.
RT_EXPORT void matrix_invert2(double* r, const double* m);
RT_EXPORT void matrix_invert(double* m);
RT_EXPORT void matrix_idistance(const double* m, double* dx, double* dy);
RT_EXPORT void matrix_iabsolute(const double* m, double* x, double* y);
RT_EXPORT void matrix_tocorners(const double* m, double* out8);
RT_EXPORT void matrix_fromcorners(double* m, const double* in8);
RT_EXPORT void fmtx2dmtx(const float* f6, double* d6);
RT_EXPORT void dmtx2fmtx(const double* d6, float* f6);

// ----- rectangles and point lists ----------------------------------------------

RT_EXPORT void m_normalize_rect(double* r);
RT_EXPORT void m_normalize_rect2(const double* in, double* out);
// Intersection written to out (when not null, even when empty); 1 when it
// has positive width and height.
RT_EXPORT int m_intersect_rect(const double* a, const double* b, double* out);
// Strictly inside.
RT_EXPORT int m_point_in_rectangle(const double* r, double x, double y);
// Bounds of n points; for n < 1 the first point (the array holds one).
RT_EXPORT void m_get_bounds(const double* pts, int32_t n, double* out);
RT_EXPORT void m_rect_to_points(const double* r, double* out8);
// Each point through the inverse of inv (when not null), then fwd (when not
// null).
RT_EXPORT void m_convert_points(double* pts, int32_t n, const double* inv, const double* fwd);
RT_EXPORT void m_convert_bounds(const double* r, const double* inv, const double* fwd,
                                double* out);

// ----- Matrix objects ------------------------------------------------------------

struct Matrix {
  using Super = Generic;
  Generic super;
  double m[6];
};
static_assert(offsetof(Matrix, m) == 24);
// The class binder is part of the exported C interface like the functions
// below; the class declaration that follows keeps this linkage.
RT_EXPORT GcoClass* MatrixBind();
GCO_DECLARE_CLASS(Matrix);
GCO_SLOT_COUNTS(Matrix, 4, 5);
namespace MatrixCls {
using New = gco::Slot<6, Matrix*(GcoClass*)>;  // the identity
}

RT_EXPORT Matrix* Matrix_New();
RT_EXPORT void Matrix_SetValues(Matrix* m, const double* values);
RT_EXPORT void Matrix_SetTranslate(Matrix* m, double tx, double ty);
RT_EXPORT void Matrix_SetScale(Matrix* m, double sx, double sy);
RT_EXPORT void Matrix_SetRotate(Matrix* m, double deg);
// [1, tan(ax), tan(ay), 1, 0, 0], angles in degrees.
RT_EXPORT void Matrix_SetSkew(Matrix* m, double ax, double ay);
RT_EXPORT void Matrix_Concat(Matrix* r, Matrix* a, Matrix* b);
RT_EXPORT int Matrix_Equal(Matrix* m1, Matrix* m2);
// Point pt through m into out, or in place when out is null.
RT_EXPORT void Matrix_Trans(Matrix* m, double* pt, double* out);
// Vector v through m (no translation) into out, or in place.
RT_EXPORT void Matrix_DistTrans(Matrix* m, double* v, double* out);
RT_EXPORT void Matrix_Invert(Matrix* m);
// A new object holding the inverse of m.
RT_EXPORT Matrix* Matrix_CloneInv(Matrix* m);
RT_EXPORT void Matrix_InvTrans(Matrix* m, double* pt, double* out);
RT_EXPORT void Matrix_InvDistTrans(Matrix* m, double* v, double* out);
RT_EXPORT void Matrix_ToCorners(Matrix* m, double* out8);
RT_EXPORT void Matrix_FromCorners(Matrix* m, const double* in8);
