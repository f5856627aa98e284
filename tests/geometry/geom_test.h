// Shared helpers of the geometry tests (and of the device tests, which check
// clipped fills with the same oracle): a fixture that starts the runtime and
// checks that every block allocated by a test is freed, a catcher for thrown
// error codes (those of runtime_fixture.h), pixel grids and the pixel-centre
// oracle of scan conversion.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "runtime/gco.h"
#include "runtime/rt_error.h"
#include "geometry/gxe.h"
#include "geometry/rgn.h"
#include "runtime_fixture.h"
#include "interp/pserror.h"

namespace geom_test {

inline constexpr const char* kUndefinedResultMessage =
    "undefinedresult: Overflow, underflow, or meaningless result";

// The error tables intern their names when first bound: the geometry's are
// bound before counting, so that a raised error is not taken for a leak.
class Fixture : public RuntimeTest {
 protected:
  void BindMore() override {
    GXEBind();
    PSEBind();  // the PostScript errors of the path functions
  }
};

// The code fn throws, or null when it returns normally.
using ::ErrorOf;

inline rt_Code StdCode(int k) { return Error_Code(k); }

// ----- pixel grids and the pixel-centre oracle --------------------------------------------

// A window of pixels; 0 out, 1 in, 2 undecided (oracle only).
struct Grid {
  int64_t x0, y0, w, h;
  std::vector<uint8_t> v;
  Grid(int64_t x0_, int64_t y0_, int64_t x1, int64_t y1)
      : x0(x0_), y0(y0_), w(x1 - x0_), h(y1 - y0_), v(size_t(w * h), 0) {}
  uint8_t& at(int64_t x, int64_t y) { return v[size_t((y - y0) * w + (x - x0))]; }
  bool inside(int64_t x, int64_t y) const { return x >= x0 && x < x0 + w && y >= y0 && y < y0 + h; }
};

// The pixels of a region read straight from its representation; pixels
// outside the window are counted in *outside.
inline Grid PixelsOf(const Rgn* r, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
              int64_t* outside = nullptr) {
  Grid g(x0, y0, x1, y1);
  int64_t out = 0;
  auto run = [&](int64_t xa, int64_t xb, int64_t y) {  // pixels xa .. xb of row y
    if (xa > xb) return;
    int64_t n = xb - xa + 1;
    if (y < y0 || y >= y1) {
      out += n;
      return;
    }
    int64_t a = std::max(xa, x0), b = std::min(xb, x1 - 1);
    for (int64_t x = a; x <= b; ++x) g.at(x, y) = 1;
    out += n - std::max<int64_t>(0, b - a + 1);
  };
  if (r->kind == kRgnRect) {
    for (int64_t y = r->y0; y < r->y1; ++y) run(r->x0, int64_t{r->x1} - 1, y);
  } else if (r->kind == kRgnComplex) {
    for (int32_t i = 0; i < r->rowCount; ++i) {
      const int32_t* row = r->rows[i];
      if (!row) continue;
      for (int32_t k = 0; k < row[0] / 2; ++k) run(row[1 + 2 * k], row[2 + 2 * k], r->firstY + i);
    }
  }
  if (outside) *outside = out;
  return g;
}

using Polygon = std::vector<int32_t>;  // x, y pairs, closed implicitly

// Pixel-centre oracle: winding and crossings of the polygons at the centre
// of every pixel of the window, in exact integer arithmetic. A pixel whose
// centre lies within 1/128 of a crossing is left undecided (the converter
// rounds crossings to 1/256).
inline Grid Oracle(const std::vector<Polygon>& polys, int rule, int64_t x0, int64_t y0, int64_t x1,
            int64_t y1) {
  Grid g(x0, y0, x1, y1);
  for (int64_t py = y0; py < y1; ++py) {
    for (int64_t px = x0; px < x1; ++px) {
      int winding = 0, crossings = 0;
      bool undecided = false;
      for (const Polygon& p : polys) {
        size_t n = p.size() / 2;
        for (size_t i = 0; i < n; ++i) {
          size_t q = i == 0 ? n - 1 : i - 1;
          int64_t ax = p[2 * q], ay = p[2 * q + 1], bx = p[2 * i], by = p[2 * i + 1];
          // The centre line 2py + 1 (doubled) against the doubled ends.
          int64_t c = 2 * py + 1;
          if ((2 * ay > c) == (2 * by > c)) continue;
          int64_t d = by - ay;
          int64_t num =
              (2 * ax - (2 * px + 1)) * d + (c - 2 * ay) * (bx - ax);  // (cross - centre) * 2d
          if (128 * (num < 0 ? -num : num) < 2 * (d < 0 ? -d : d)) undecided = true;
          if ((num > 0) == (d > 0) && num != 0) {
            ++crossings;
            winding += d > 0 ? 1 : -1;
          }
        }
      }
      bool in = rule == kRgnNonZero ? winding != 0 : (crossings & 1);
      g.at(px, py) = undecided ? 2 : in ? 1 : 0;
    }
  }
  return g;
}

// Compares a region with the oracle; returns the number of mismatches.
inline int64_t Mismatches(const Grid& region, const Grid& oracle) {
  int64_t bad = 0;
  for (size_t i = 0; i < region.v.size(); ++i)
    if (oracle.v[i] != 2 && oracle.v[i] != region.v[i]) ++bad;
  return bad;
}

}  // namespace geom_test
