// Float matrices: the interpreter keeps its current transformation matrix
// and every matrix a PostScript program hands over as six single-precision
// floats [a b c d tx ty]; a point (x, y) maps to
// (a*x + c*y + tx, b*x + d*y + ty).
//
// The toolkit below is pure arithmetic (apart from the array conversions
// and the default matrix, which read interpreter state) and is shared by
// the matrix operators, the dictionary getters, the structuring-comment
// hook, the job monitor, user paths, patterns, shadings, text and painting.
#pragma once

#include <cstdint>

#include "runtime/rt.h"
#include "interp/interp.h"
#include "interp/psobj.h"

struct GStateRecord;

// out = m1 x m2 (m1 applied first). out may be the storage of either input.
// When m1 has b = c = 0 the products with those zero terms are left out.
RT_EXPORT void psconcat(const float m1[6], const float m2[6], float out[6]);
// out = R x m for the rotation by `angle` degrees, R = [cos sin -sin cos 0 0]:
// an integral multiple of 90 degrees takes (cos, sin) exactly from its
// quarter turn; any other angle computes them in double. tx and ty are
// copied unchanged. out may be m.
RT_EXPORT void psrotmtx(const float m[6], float out[6], double angle);
// The inverse of m into out (out may be m); a singular matrix raises
// undefinedresult and leaves out alone.
RT_EXPORT void psinvmtx(const float m[6], float out[6]);
// Maps (x, y) through m: x' = a*x (+ c*y when c != 0), y' = d*y (+ b*x when
// b != 0), each product in double rounded to single, the sums in single
// precision; then tx and ty are added unless noTranslation is set.
RT_EXPORT void pstrans(const float m[6], float* xOut, float* yOut, int noTranslation, float x,
                       float y);
// Maps (x, y) through the inverse of m (psinvmtx: undefinedresult when m is
// singular), without the translation when `delta` is set.
RT_EXPORT void psitrans(const float m[6], float* xOut, float* yOut, int delta, double x,
                        double y);
// Whether all six elements are finite: x - x is 0 for a finite x and NaN
// for an infinite or NaN one, and a NaN makes the sum NaN.
inline bool psmtxfinite(const float m[6]) {
  return (m[0] - m[0]) + (m[1] - m[1]) + (m[2] - m[2]) + (m[3] - m[3]) + (m[4] - m[4]) +
             (m[5] - m[5]) ==
         0.0f;
}
// True (1) when the object is an array of exactly six elements, each an
// integer or a real (or a null when allowNulls is set).
RT_EXPORT int psismtx(const PsObject* array, int allowNulls);
// Writes the matrix into a 6-element array of numbers or nulls as six reals
// through psaput_ (its access and local/global rules apply); any other
// object raises rangecheck.
RT_EXPORT void psmtx2ar_(InterpContext* context, const float m[6], const PsObject* array);
// Reads a 6-element array of numbers (integers converted); anything else
// raises typecheck.
RT_EXPORT void psar2mtx(const PsObject* array, float out[6]);
// The default matrix of the page for a graphics-state record: the device's
// own matrix, or its resolution over 72 (y flipped to a top-left origin
// when the device has a height), then the page offset (PageTranslation +
// BBoxOffset as a distance), the page scale and the page rotation of the
// context.
RT_EXPORT void psmtxini_(InterpContext* context, float out[6], const GStateRecord* record);
// The operands of the transform family: with an array on top it is the
// matrix (*m points at it) and the numbers are at depths 2 and 1, otherwise
// at depths 1 and 0 (*m = null). Numbers are checked (typecheck) and made
// real in place; with `want` and a matrix operand the matrix is read into
// out (psar2mtx), without a matrix operand out receives the current CTM.
// Nothing is popped.
RT_EXPORT void psmtxget_(InterpContext* context, PsObject** x, PsObject** y, PsObject** m,
                         int want, float out[6]);
// Core of transform (0, 0), dtransform (0, 1), itransform (1, 0) and
// idtransform (1, 1): the results replace the two number operands, a
// matrix operand is popped. Every check (operand types, the matrix, an
// invertible matrix, finite results) comes before anything changes.
RT_EXPORT void pstransform_(InterpContext* context, int inverse, int noTranslation);
// The distance of two float points: 0 when they are equal, else the single
// precision square root of dx^2 + dy^2 (answered as a double).
RT_EXPORT double psdist(const float p[2], const float q[2]);

// The CTM of the current graphics state (null when there is none).
float* psctm_(InterpContext* context);

// Re-sets the current font after a change of the CTM: the font layer stores
// the graphics state's font object again (psftset_), which raises the
// font-changed flag so that the next show re-activates the font under the
// new CTM, and raises invalidfont when the font is not valid. The CTM
// operators and the restoration of a graphics state call it after every
// change. The font layer defines it.
extern "C" void psftreset_(InterpContext* context);
