// Helpers shared by the region sources: rows, exact edge stepping, the guard
// box and the errors.
#pragma once

#include <cstdint>

#include "geometry/gxe.h"
#include "geometry/rgn.h"

namespace rgn_imp {

// Floor division and the matching non-negative remainder, for b > 0.
inline __int128 FloorDiv(__int128 a, __int128 b) {
  __int128 q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}
inline __int128 FloorMod(__int128 a, __int128 b) { return a - FloorDiv(a, b) * b; }

// The 24.8 crossing (floor of 256 times the exact x) of the edge from
// (xt, yt) down to (xb, yb), yt < yb, with the centre line of row y
// (yt <= y < yb). Scan conversion steps its edges to exactly these values.
inline int64_t CrossingAt(int64_t xt, int64_t yt, int64_t xb, int64_t yb, int64_t y) {
  __int128 num = static_cast<__int128>(256 * (xb - xt)) * (2 * (y - yt) + 1);
  return static_cast<int64_t>(256 * xt + FloorDiv(num, 2 * (yb - yt)));
}

// Span ends from 24.8 crossings: the first column whose centre is at or
// right of L, the last whose centre is at or left of R.
inline int64_t SpanLeft(int64_t l) { return (l + 127) >> 8; }
inline int64_t SpanRight(int64_t r) { return (r - 128) >> 8; }

// Sets up edge e from (x0, y0) to (x1, y1) (y0 != y1), positioned on row
// startRow (between the two ends' rows) and crossing rowsLeft rows from it.
void EdgeInit(RgnEdge* e, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t startRow,
              int32_t rowsLeft);
// One row down: the crossing moves to the next row's centre.
inline void EdgeStep(RgnEdge* e) {
  e->x += e->xStep;
  e->rem += e->remStep;
  if (e->rem >= e->den) {
    e->x += 1;
    e->rem -= e->den;
  }
}

// A span list of n values (n + 1 int32), n stored; values uninitialised.
int32_t* NewRow(int32_t n);
// A copy of a span list.
int32_t* CopyRow(const int32_t* row);

// Frees the rows of a complex region and clears them (kind unchanged).
void FreeRows(Rgn* r);
// A new region of the given kind (one use).
Rgn* NewRegion(uint32_t kind);
// A new complex region with rowCount absent rows from firstY.
Rgn* NewComplex(int32_t firstY, int32_t rowCount);

// The guard box: pixels x0 .. x1 - 1 of rows y0 .. y1 - 1.
struct Guard {
  int32_t x0, y0, x1, y1;
};
Guard CurrentGuard();

[[noreturn]] inline void ThrowRangeCheck(const char* file, int32_t line) {
  rt_Error_Throw(GXE_Code(kGxe_RangeCheck), file, line);
}
[[noreturn]] inline void ThrowLimitCheck(const char* file, int32_t line) {
  rt_Error_Throw(GXE_Code(kGxe_LimitCheck), file, line);
}
#define RGN_RANGECHECK() ::rgn_imp::ThrowRangeCheck(__FILE__, __LINE__)
#define RGN_LIMITCHECK() ::rgn_imp::ThrowLimitCheck(__FILE__, __LINE__)

// Clamps a 64-bit value into int32.
inline int32_t ClampI32(int64_t v) {
  return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

}  // namespace rgn_imp
