// Hit tests of a path: point in fill, point on stroke, and whether one path
// clips another.
#include <cmath>
#include <cstring>

#include "geometry/pth_imp.h"
#include "geometry/rgn.h"

namespace pth_imp {

// A path from which no region can be made (no records, or no moveto) is
// taken as an empty area: it holds no point, and clipping by it removes
// every point of a non-empty path.

int Pth_InFill(Pth* p, const double* pt, int32_t rule) {
  GcoRef<Rgn> rgn;
  {
    PthIntLock ip(p);
    rgn.reset(Rgn_NewPath(ip.count(), ip.xy(), ip.types(), rule));
  }
  if (!rgn) return 0;
  const int32_t q[2] = {PthToInt32(pt[0]), PthToInt32(pt[1])};
  return Rgn_IsPointInside(rgn.get(), q) ? 1 : 0;
}

int Pth_CutsPath(Pth* p, Pth* other, int32_t rule) {
  GcoRef<Rgn> rgn;
  {
    PthIntLock ip(p);
    rgn.reset(Rgn_NewPath(ip.count(), ip.xy(), ip.types(), rule));
  }
  PthIntLock theirs(other);
  if (!rgn) return theirs.count() > 0 ? 1 : 0;
  int32_t* xy = nullptr;
  uint8_t* types = nullptr;
  int32_t n = Rgn_ClipPath(rgn.get(), theirs.count(), theirs.xy(), theirs.types(), &xy, &types);
  bool same = n == theirs.count() &&
              (n == 0 || (std::memcmp(xy, theirs.xy(), sizeof(int32_t) * 2 * size_t(n)) == 0 &&
                          std::memcmp(types, theirs.types(), size_t(n)) == 0));
  rt_free(xy);
  rt_free(types);
  return same ? 0 : 1;
}

int Pth_InStroke(Pth* p, const double* pt, double width) {
  // The segments of the flattened path, generated on the fly: the caller's
  // path is left as it is.
  if (p->count < 2) return 0;
  const double px = pt[0], py = pt[1], half = width / 2;
  int hit = 0;
  int32_t emitted = 0;
  double x0 = 0, y0 = 0;
  WalkFlattened(p, 1.0, 1000.0, [&](uint32_t type, double x1, double y1) {
    bool segment = emitted++ > 0 && type != kPthMoveTo;
    double sx = x0, sy = y0;
    x0 = x1;
    y0 = y1;
    if (!segment) return true;
    double qx = px, qy = py, ax = sx, ay = sy, bx = x1, by = y1;
    if (!(std::fabs(y1 - sy) < 1e-6)) {
      // Rotate the segment onto the x axis; the angle and its cosine and
      // sine are taken in single precision.
      float angle = static_cast<float>(-std::atan2(y1 - sy, x1 - sx));
      float c = static_cast<float>(std::cos(angle));
      float s = static_cast<float>(std::sin(-angle));
      auto rotate = [c, s](double& x, double& y) {
        double rx = x * c + y * s;
        double ry = y * c - x * s;
        x = rx;
        y = ry;
      };
      rotate(qx, qy);
      rotate(ax, ay);
      rotate(bx, by);
    }
    double lo = ax < bx ? ax : bx, hi = ax < bx ? bx : ax;
    if (qx >= lo && qx <= hi && qy >= ay - half && qy <= ay + half) {
      hit = 1;
      return false;
    }
    return true;
  });
  return hit;
}

}  // namespace pth_imp
