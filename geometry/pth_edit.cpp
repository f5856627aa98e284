// Editing a path in place: closing subpaths, reversing, thinning and
// flattening curves into lines.
//
// Edits that add or remove records rebuild the record sequence in one pass
// instead of shifting the tail once per inserted or deleted record, so their
// cost stays linear in the path's length.
#include <cmath>
#include <vector>

#include "geometry/pth_imp.h"

namespace pth_imp {

namespace {

// Calls fn(start, end) for every subpath: a moveto at `start` and the
// records after it up to `end` (exclusive: the next moveto or the count).
// Records before the first moveto belong to no subpath.
template <class F>
void ForEachSubpath(Pth* p, F&& fn) {
  int32_t n = p->count;
  int32_t i = 0;
  while (i < n && At(p, i).type != kPthMoveTo) ++i;
  while (i < n) {
    int32_t end = i + 1;
    while (end < n && At(p, end).type != kPthMoveTo) ++end;
    fn(i, end);
    i = end;
  }
}

}  // namespace

void Pth_CloseSubpaths(Pth* p) {
  auto open = [p](int32_t start, int32_t end) {
    if (end - start < 2) return false;  // a lone moveto is left alone
    const PthPoint& m = At(p, start);
    const PthPoint& last = At(p, end - 1);
    return !(last.x == m.x && last.y == m.y);
  };
  bool any = false;
  ForEachSubpath(p, [&](int32_t s, int32_t e) { any = any || open(s, e); });
  if (!any) return;
  Rebuild out(p);
  int32_t first = 0;
  while (first < p->count && At(p, first).type != kPthMoveTo) out.Add(At(p, first++));
  ForEachSubpath(p, [&](int32_t s, int32_t e) {
    for (int32_t i = s; i < e; ++i) out.Add(At(p, i));
    if (open(s, e)) out.Add(kPthLineTo, At(p, s).x, At(p, s).y);
  });
  out.Commit();
}

void Pth_Reverse(Pth* p) {
  std::vector<PthPoint> sub;
  ForEachSubpath(p, [&](int32_t s, int32_t e) {
    sub.clear();
    for (int32_t i = s; i < e; ++i) sub.push_back(At(p, i));
    int32_t len = e - s;
    // Record k of the reversed subpath is old record len - 1 - k and takes
    // the type of the record that followed it in the old order; the new
    // first record is the moveto.
    for (int32_t k = 0; k < len; ++k) {
      PthPoint& r = At(p, s + k);
      const PthPoint& old = sub[static_cast<size_t>(len - 1 - k)];
      r.x = old.x;
      r.y = old.y;
      r.type = k == 0 ? kPthMoveTo : sub[static_cast<size_t>(len - k)].type;
    }
  });
}

void Pth_DropNearPoints(Pth* p, double eps) {
  int32_t n = p->count;
  if (n < 2) return;
  int32_t kept = 1;
  for (int32_t i = 1; i < n; ++i) {
    const PthPoint r = At(p, i);
    const PthPoint& prev = At(p, kept - 1);
    if (r.type == kPthLineTo && prev.type == kPthLineTo && std::fabs(r.x - prev.x) < eps &&
        std::fabs(r.y - prev.y) < eps)
      continue;
    At(p, kept++) = r;
  }
  Truncate(p, kept);
}

int32_t FlattenSteps(const PthPoint& p0, const PthPoint& p1, const PthPoint& p2,
                     const PthPoint& p3, double flatness, double resolution) {
  double s = resolution / 72.0;
  double d1x = (p1.x - p0.x) * s, d1y = (p1.y - p0.y) * s;
  double d2x = (p2.x - p1.x) * s, d2y = (p2.y - p1.y) * s;
  double d3x = (p3.x - p2.x) * s, d3y = (p3.y - p2.y) * s;
  double d = std::fabs(d2x - d1x);
  d = std::fmax(d, std::fabs(d3x - d2x));
  d = std::fmax(d, std::fabs(d2y - d1y));
  d = std::fmax(d, std::fabs(d3y - d2y));
  if (std::isnan(d1x + d1y + d2x + d2y + d3x + d3y)) return 0;  // no usable geometry
  // A flatness of 0 (or below) asks for the finest subdivision: the curve
  // gets the largest step count unless it is straight.
  double q;
  if (flatness > 0)
    q = 1.06066 / flatness * d;
  else
    q = d > 0 ? INFINITY : 0.0;
  double v = std::sqrt(q);
  if (!(v >= 1)) return 0;
  if (v >= 499) return 499;
  return static_cast<int32_t>(std::floor(v));
}

void Pth_FlattenAt(Pth* p, double flatness, double resolution) {
  int32_t n = p->count;
  int32_t firstCurve = 0;
  while (firstCurve < n && At(p, firstCurve).type != kPthCurve) ++firstCurve;
  if (firstCurve == n) return;
  Rebuild out(p);
  WalkFlattened(p, flatness, resolution, [&](uint32_t type, double x, double y) {
    out.Add(type, x, y);
    return true;
  });
  out.Commit();
}

void Pth_Flatten(Pth* p) { PthFlattenAt(p, 1.0, 1000.0); }

}  // namespace pth_imp
