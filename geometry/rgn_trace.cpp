// Regions back to closed polygons: the outline tracer and its straight-run
// reducer.
//
// The tracer works on a normalised copy of the rows: slivers dropped, spans
// sorted and merged where they overlap or abut, each held as the half-open
// column range [a, b) (b = xb + 1). The outline of the pixel set is made of
// one vertical edge per span end and row, running down along right ends
// (x = b) and up along left ends (x = a), so that the region always lies to
// the right of the direction of travel; the horizontal pieces between them
// follow from which span the next vertical edge belongs to. Pixels touching
// only at a corner count as connected (the outline passes through the
// corner). Outer outlines come out clockwise on the device and holes
// counter-clockwise, so both fill rules give back the pixel set.
#include <algorithm>
#include <cstring>
#include <vector>

#include "geometry/rgn_imp.h"

using namespace rgn_imp;

namespace {

// Straight runs longer than this are cut, which bounds the reducer's work.
constexpr int32_t kMaxRun = 256;

struct Pt {
  int64_t x, y;
  bool operator==(const Pt& o) const { return x == o.x && y == o.y; }
};

struct Rows {
  int64_t firstY = 0;
  int32_t count = 0;
  std::vector<int32_t> start;  // count + 1 offsets into a and b
  std::vector<int64_t> a, b;   // span [a, b)

  int32_t Len(int32_t r) const { return r < 0 || r >= count ? 0 : start[r + 1] - start[r]; }
  int64_t A(int32_t r, int32_t s) const { return a[start[r] + s]; }
  int64_t B(int32_t r, int32_t s) const { return b[start[r] + s]; }
  // First span of row r with b >= x; Len(r) when none.
  int32_t FirstEndingAtOrAfter(int32_t r, int64_t x) const {
    int32_t lo = 0, hi = Len(r);
    while (lo < hi) {
      int32_t mid = lo + (hi - lo) / 2;
      if (B(r, mid) >= x)
        hi = mid;
      else
        lo = mid + 1;
    }
    return lo;
  }
  // Last span of row r with a <= x; -1 when none.
  int32_t LastStartingAtOrBefore(int32_t r, int64_t x) const {
    int32_t lo = 0, hi = Len(r);
    while (lo < hi) {
      int32_t mid = lo + (hi - lo) / 2;
      if (A(r, mid) <= x)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo - 1;
  }
};

Rows Normalise(const Rgn* rgn) {
  Rows rows;
  rows.firstY = rgn->firstY;
  rows.count = rgn->rowCount;
  rows.start.assign(size_t(rgn->rowCount) + 1, 0);
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (int32_t r = 0; r < rgn->rowCount; ++r) {
    rows.start[r] = static_cast<int32_t>(rows.a.size());
    const int32_t* row = rgn->rows[r];
    if (!row) continue;
    spans.clear();
    for (int32_t k = 0; k < row[0] / 2; ++k)
      if (row[1 + 2 * k] <= row[2 + 2 * k])
        spans.push_back({row[1 + 2 * k], int64_t{row[2 + 2 * k]} + 1});
    std::sort(spans.begin(), spans.end());
    for (const auto& s : spans) {
      if (!rows.a.empty() && int64_t(rows.a.size()) > rows.start[r] && s.first <= rows.b.back()) {
        rows.b.back() = std::max(rows.b.back(), s.second);
        continue;
      }
      rows.a.push_back(s.first);
      rows.b.push_back(s.second);
    }
    if (rows.a.size() > size_t(INT32_MAX / 2)) RGN_LIMITCHECK();
  }
  rows.start[rgn->rowCount] = static_cast<int32_t>(rows.a.size());
  return rows;
}

// A vertical edge of the outline: the left (up) or right (down) end of
// span s of row r.
struct VEdge {
  int32_t r, s;
  bool down;
  bool operator==(const VEdge& o) const { return r == o.r && s == o.s && down == o.down; }
};

// The vertical edge that follows e along the outline.
VEdge Next(const Rows& rows, const VEdge& e) {
  const int64_t a = rows.A(e.r, e.s), b = rows.B(e.r, e.s);
  if (e.down) {
    // Arrived at (b, r + 1); look at the row below.
    const int32_t below = e.r + 1;
    int32_t k = rows.FirstEndingAtOrAfter(below, b);
    bool touches = k < rows.Len(below) && rows.A(below, k) <= b;
    if (touches) {
      if (rows.A(below, k) <= b - 1 && rows.B(below, k) == b) return {below, k, true};
      // Along the top of span k to the east: up the next span of this row
      // when it starts before span k ends (or just there), else down k's end.
      int32_t next = e.s + 1;
      if (next < rows.Len(e.r) && rows.A(e.r, next) <= rows.B(below, k)) return {e.r, next, false};
      return {below, k, true};
    }
    // Along the bottom of this span to the west: down the last span below
    // that ends within (or at the corner of) this span, else up our own left end.
    int32_t prev = k - 1;
    if (prev >= 0 && rows.B(below, prev) >= a) return {below, prev, true};
    return {e.r, e.s, false};
  }
  // Arrived at (a, r); look at the row above.
  const int32_t above = e.r - 1;
  int32_t k = rows.LastStartingAtOrBefore(above, a);
  bool touches = k >= 0 && rows.B(above, k) >= a;
  if (touches) {
    if (rows.B(above, k) > a && rows.A(above, k) == a) return {above, k, false};
    // Along the bottom of span k to the west: down the previous span of this
    // row when it ends after span k starts (or just there), else up k's start.
    int32_t prev = e.s - 1;
    if (prev >= 0 && rows.B(e.r, prev) >= rows.A(above, k)) return {e.r, prev, true};
    return {above, k, false};
  }
  // Along the top of this span to the east: up the first span above that
  // starts within (or at the corner of) this span, else down our right end.
  int32_t next = k + 1;
  if (next < rows.Len(above) && rows.A(above, next) <= b) return {above, next, false};
  return {e.r, e.s, true};
}

class Emitter {
 public:
  explicit Emitter(int32_t tolerance) : tol_(tolerance) {}

  void Polygon(std::vector<Pt>& raw) {
    std::vector<Pt> pts;
    pts.reserve(raw.size());
    for (const Pt& p : raw)
      if (pts.empty() || !(pts.back() == p)) pts.push_back(p);
    while (pts.size() > 1 && pts.back() == pts.front()) pts.pop_back();
    if (tol_ > 0) {
      DropCollinear(pts);
      Reduce(pts);
    }
    if (pts.size() < 3) return;
    Emit(pts);
  }

  void Emit(const std::vector<Pt>& pts) {
    if (int64_t(types_.size()) + int64_t(pts.size()) + 1 > kRgnMaxOutputPoints) RGN_LIMITCHECK();
    for (size_t k = 0; k <= pts.size(); ++k) {
      const Pt& p = pts[k % pts.size()];
      xy_.push_back(static_cast<int32_t>(p.x));
      xy_.push_back(static_cast<int32_t>(p.y));
      types_.push_back(k == 0 ? 0 : 1);
    }
  }

  int32_t Finish(int32_t** xy, uint8_t** types) {
    if (types_.empty()) {
      *xy = nullptr;
      *types = nullptr;
      return 0;
    }
    int32_t n = static_cast<int32_t>(types_.size());
    *xy = static_cast<int32_t*>(rt_dupeX(xy_.data(), n, 2 * sizeof(int32_t)));
    *types = static_cast<uint8_t*>(rt_dupe(types_.data(), n));
    return n;
  }

 private:
  static bool Collinear(const Pt& p, const Pt& q, const Pt& r) {
    return (p.x == q.x && q.x == r.x) || (p.y == q.y && q.y == r.y);
  }

  static void DropCollinear(std::vector<Pt>& pts) {
    std::vector<Pt> out;
    out.reserve(pts.size());
    for (const Pt& p : pts) {
      while (out.size() >= 2 && Collinear(out[out.size() - 2], out.back(), p)) out.pop_back();
      out.push_back(p);
    }
    size_t head = 0;
    bool changed = true;
    while (changed && out.size() - head >= 3) {
      changed = false;
      if (Collinear(out[out.size() - 2], out.back(), out[head])) {
        out.pop_back();
        changed = true;
      } else if (Collinear(out.back(), out[head], out[head + 1])) {
        ++head;
        changed = true;
      }
    }
    pts.assign(out.begin() + long(head), out.end());
  }

  // Whether the chain pts[a .. c] (index m is pts[0] again) can become the
  // single edge pts[a] -> pts[c]: every corner in between lies within the
  // tolerance of that edge, and the edge crosses every row's centre where
  // the chain did, to the same pixel.
  bool Accept(const std::vector<Pt>& pts, size_t a, size_t c) const {
    const size_t m = pts.size();
    const Pt A = pts[a], P = pts[c % m];
    if (A == P) return false;
    const int64_t dx = P.x - A.x, dy = P.y - A.y;
    const bool shallow = (dy < 0 ? -dy : dy) <= (dx < 0 ? -dx : dx);
    const int64_t slope = shallow ? (dy * 1024) / dx : (dx * 1024) / dy;
    for (size_t q = a + 1; q < c; ++q) {
      const Pt& Q = pts[q];
      int64_t dev;
      if (shallow) {
        if (Q.x < std::min(A.x, P.x) || Q.x > std::max(A.x, P.x)) return false;
        dev = (Q.x - A.x) * slope - (Q.y - A.y) * 1024;
      } else {
        if (Q.y < std::min(A.y, P.y) || Q.y > std::max(A.y, P.y)) return false;
        dev = (Q.y - A.y) * slope - (Q.x - A.x) * 1024;
      }
      if ((dev < 0 ? -dev : dev) > tol_) return false;
    }
    if (dy == 0) {
      for (size_t q = a; q < c; ++q)
        if (pts[q].y != pts[(q + 1) % m].y) return false;
      return true;
    }
    const Pt top = dy > 0 ? A : P, bottom = dy > 0 ? P : A;
    for (size_t q = a; q < c; ++q) {
      const Pt& u = pts[q];
      const Pt& v = pts[(q + 1) % m];
      if (u.x != v.x || u.y == v.y) continue;  // only vertical pieces cross row centres
      const bool down = v.y > u.y;
      if (down != (dy > 0)) return false;
      const int64_t r0 = std::min(u.y, v.y), r1 = std::max(u.y, v.y) - 1;
      for (int64_t row : {r0, r1}) {
        int64_t cx = CrossingAt(top.x, top.y, bottom.x, bottom.y, row);
        // Down a right end: the last pixel is x - 1; up a left end: the
        // first pixel is x. A crossing exactly on that pixel's centre is
        // refused, so that no row of a span narrows to nothing and two
        // outline edges never coincide.
        if (down ? SpanRight(cx) != u.x - 1 || cx == 256 * (u.x - 1) + 128
                 : SpanLeft(cx) != u.x || cx == 256 * u.x + 128)
          return false;
      }
    }
    return true;
  }

  void Reduce(std::vector<Pt>& pts) const {
    const size_t m = pts.size();
    if (m < 4) return;
    std::vector<Pt> out;
    out.push_back(pts[0]);
    size_t a = 0, e = 1;
    while (e < m) {
      size_t c = e + 1;
      if (c <= m && c - a <= size_t(kMaxRun) && Accept(pts, a, c)) {
        e = c;
        continue;
      }
      out.push_back(pts[e]);
      a = e;
      e = a + 1;
    }
    pts.swap(out);
  }

  int32_t tol_;
  std::vector<int32_t> xy_;
  std::vector<uint8_t> types_;
};

void RectanglePoints(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t** xy,
                     uint8_t** types) {
  const int32_t pts[10] = {x0, y0, x1, y0, x1, y1, x0, y1, x0, y0};
  const uint8_t kinds[5] = {0, 1, 1, 1, 1};
  *xy = static_cast<int32_t*>(rt_dupe(pts, sizeof pts));
  *types = static_cast<uint8_t*>(rt_dupe(kinds, sizeof kinds));
}

// Whether row r holds a span touching the columns [a, b) or their corners.
bool RowTouches(const Rows& rows, int32_t r, int64_t a, int64_t b) {
  int32_t k = rows.FirstEndingAtOrAfter(r, a);
  return k < rows.Len(r) && rows.A(r, k) <= b;
}

}  // namespace

int32_t Region2Polygons(Rgn* rgn, int32_t** xy, uint8_t** types, int32_t tolerance) {
  *xy = nullptr;
  *types = nullptr;
  if (rgn->kind == kRgnRect) {
    RectanglePoints(rgn->x0, rgn->y0, rgn->x1, rgn->y1, xy, types);
    return 5;
  }
  if (rgn->kind != kRgnComplex || rgn->rowCount <= 0) return 0;
  if (int64_t{rgn->firstY} + rgn->rowCount > INT32_MAX) RGN_RANGECHECK();
  const Rows rows = Normalise(rgn);
  for (int64_t b : rows.b)
    if (b > INT32_MAX) RGN_RANGECHECK();
  const int64_t entries = 2 * int64_t(rows.a.size());
  std::vector<uint8_t> visited(size_t(entries), 0);
  auto slot = [&](const VEdge& e) { return 2 * size_t(rows.start[e.r] + e.s) + (e.down ? 1 : 0); };
  Emitter out(tolerance < 0 ? 0 : tolerance);
  std::vector<Pt> raw;
  for (int32_t r = 0; r < rows.count; ++r) {
    for (int32_t s = 0; s < rows.Len(r); ++s) {
      for (int side = 0; side < 2; ++side) {
        VEdge start{r, s, side == 1};
        if (visited[slot(start)]) continue;
        const int64_t a = rows.A(r, s), b = rows.B(r, s);
        if (side == 0 && !RowTouches(rows, r - 1, a, b)) {
          // A stack of equal spans touching nothing above or below is a
          // rectangle.
          int32_t v = r + 1;
          bool plain = true;
          while (v < rows.count && RowTouches(rows, v, a, b)) {
            int32_t k = rows.FirstEndingAtOrAfter(v, a);
            if (rows.A(v, k) != a || rows.B(v, k) != b ||
                (k + 1 < rows.Len(v) && rows.A(v, k + 1) <= b)) {
              plain = false;
              break;
            }
            ++v;
          }
          if (plain) {
            for (int32_t w = r; w < v; ++w) {
              int32_t k = w == r ? s : rows.FirstEndingAtOrAfter(w, a);
              visited[2 * size_t(rows.start[w] + k)] = 1;
              visited[2 * size_t(rows.start[w] + k) + 1] = 1;
            }
            std::vector<Pt> rect = {{a, rows.firstY + r},
                                    {b, rows.firstY + r},
                                    {b, rows.firstY + v},
                                    {a, rows.firstY + v}};
            out.Emit(rect);
            continue;
          }
        }
        raw.clear();
        VEdge e = start;
        int64_t steps = 0;
        do {
          if (visited[slot(e)] || ++steps > entries) RGN_LIMITCHECK();  // cannot happen
          visited[slot(e)] = 1;
          const int64_t x = e.down ? rows.B(e.r, e.s) : rows.A(e.r, e.s);
          const int64_t y0 = rows.firstY + e.r;
          raw.push_back({x, e.down ? y0 : y0 + 1});
          raw.push_back({x, e.down ? y0 + 1 : y0});
          e = Next(rows, e);
        } while (!(e == start));
        out.Polygon(raw);
      }
    }
  }
  return out.Finish(xy, types);
}

int32_t Rgn_ReturnPath(Rgn* rgn, int32_t** xy, uint8_t** types) {
  *xy = nullptr;
  *types = nullptr;
  if (rgn->kind == kRgnRect) {
    RectanglePoints(rgn->x0, rgn->y0, rgn->x1, rgn->y1, xy, types);
    return 5;
  }
  if (rgn->kind != kRgnComplex) return 0;
  return Region2Polygons(rgn, xy, types, 512);
}
