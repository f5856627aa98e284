// Line emulation: dash pieces, stroke outlines and arcs as Bezier curves.
#include "geometry/lineemul.h"

#include <cmath>
#include <vector>

#include "geometry/gxe.h"
#include "geometry/matrix.h"

namespace {

constexpr double kPi = 3.141592654;
constexpr double kTwoPi = 6.283185308;

struct Pt {
  double x, y;
};

// The points of every subpath of a path: a subpath starts at record 0 and at
// every later moveto; each record counts as a point (closepath records carry
// their start point).
template <class F>
void ForEachSubpathPoints(Pth* path, F&& fn) {
  int32_t n = PthCount(path);
  std::vector<Pt> pts;
  for (int32_t i = 0; i < n;) {
    pts.clear();
    do {
      double xy[2];
      PthGetPoint(path, i, xy);
      pts.push_back({xy[0], xy[1]});
      ++i;
    } while (i < n && PthGetPoint(path, i, nullptr) != static_cast<int32_t>(kPthMoveTo));
    fn(pts);
  }
}

// ----- dashes -------------------------------------------------------------------------

struct DashState {
  int idx;
  bool drawing;
  double offset;
};

DashState DashStart(int count, const double* dashes, double phase) {
  double sum = 0;
  for (int i = 0; i < count; ++i) sum += dashes[i];
  // An odd-length pattern swaps drawing and gaps on each pass, so its
  // period is two passes.
  double period = count % 2 == 0 ? sum : 2 * sum;
  double p = std::isfinite(phase) ? std::fmod(phase, period) : 0.0;
  if (!(p >= 0)) p += period;  // a negative phase counts back from the period
  if (!(p >= 0 && p < period)) p = 0;
  DashState s{0, true, p};
  if (p == 0 || p < dashes[0]) return s;
  // At most two passes: p is below the period.
  for (int steps = 0; p != 0 && dashes[s.idx] <= p && steps < 2 * count + 2; ++steps) {
    p -= dashes[s.idx];
    s.idx = (s.idx + 1) % count;
    s.drawing = !s.drawing;
  }
  s.offset = p < dashes[s.idx] ? p : dashes[s.idx];
  return s;
}

// Cuts are placed by their distance from the start of their segment, not
// stepped on from the last cut: a piece shorter than the spacing of doubles
// at the coordinates would not move the point, and the walk would go on
// visiting pattern entries without reaching the segment's end. The walk also
// stops with LimitCheck once the output passes `budget` records (the bound
// checked before the walk).
void DashSubpath(Pth* out, const std::vector<Pt>& pts, int count, const double* dashes,
                 DashState s, double budget) {
  size_t last = pts.size() - 1;
  Pt cur = pts[0];
  size_t seg = 1;
  double along = 0;  // distance from pts[seg - 1] to cur
  for (;;) {
    double left = dashes[s.idx] - s.offset;
    s.offset = 0;
    if (s.drawing) PthMoveTo(out, cur.x, cur.y);
    if (!(left > 0)) {
      if (s.drawing) PthLineTo(out, cur.x, cur.y);  // a dot
    } else {
      while (seg <= last) {
        const Pt& from = pts[seg - 1];
        const Pt& end = pts[seg];
        double r = std::hypot(end.x - from.x, end.y - from.y);
        if (!std::isfinite(r) || r - along <= left) {
          // The rest of the segment (one without a usable length is taken
          // whole, so the walk always moves on).
          cur = end;
          ++seg;
          if (s.drawing) PthLineTo(out, cur.x, cur.y);
          if (std::isfinite(r)) left -= r - along;
          along = 0;
          if (!(left > 0)) break;
        } else {
          along += left;
          double t = along / r;
          cur = {from.x + (end.x - from.x) * t, from.y + (end.y - from.y) * t};
          if (s.drawing) PthLineTo(out, cur.x, cur.y);
          break;
        }
      }
    }
    if (seg > last) return;
    if (!(PthCount(out) <= budget)) GXE_THROW(kGxe_LimitCheck);
    s.idx = (s.idx + 1) % count;
    s.drawing = !s.drawing;
  }
}

// ----- stroke outlines ------------------------------------------------------------------------

bool Close(const Pt& a, const Pt& b) {
  return std::fabs(a.x - b.x) < 1e-6 && std::fabs(a.y - b.y) < 1e-6;
}

// Writes the points of one end piece into the outline, in a local frame at p
// whose u axis has angle `theta` and whose v axis points to its left.
class PieceWriter {
 public:
  explicit PieceWriter(Pth* out) : out_(out) {}
  bool Started() const { return !first_; }
  void Frame(const Pt& p, double theta) {
    p_ = p;
    ux_ = std::cos(theta);
    uy_ = std::sin(theta);
  }
  void Point(double s, double t) {
    Pt d = Map(s, t);
    if (first_) {
      PthMoveTo(out_, d.x, d.y);
      first_ = false;
    } else {
      PthLineTo(out_, d.x, d.y);
    }
  }
  void Curve(double s1, double t1, double s2, double t2, double s3, double t3) {
    Pt a = Map(s1, t1), b = Map(s2, t2), c = Map(s3, t3);
    PthCurveTo(out_, a.x, a.y, b.x, b.y, c.x, c.y);
  }

 private:
  Pt Map(double s, double t) const {
    return {p_.x + s * ux_ - t * uy_, p_.y + s * uy_ + t * ux_};
  }
  Pth* out_;
  bool first_ = true;
  Pt p_{};
  double ux_ = 1, uy_ = 0;
};

double Direction(const Pt& p, const Pt& q, bool firstPiece) {
  if (Close(p, q)) return firstPiece ? 0.0 : kPi;
  return std::atan2(q.y - p.y, q.x - p.x);
}

// A quarter circle from S to E with tangent corner C: S, S + 0.55 (C - S),
// E + 0.55 (C - E), E.
void Quarter(PieceWriter& w, double sx, double sy, double cx, double cy, double ex, double ey) {
  w.Curve(sx + 0.55 * (cx - sx), sy + 0.55 * (cy - sy), ex + 0.55 * (cx - ex),
          ey + 0.55 * (cy - ey), ex, ey);
}

void Cap(PieceWriter& w, const Pt& p, const Pt& q, int cap, double h, bool firstPiece) {
  w.Frame(p, Direction(p, q, firstPiece));
  switch (cap) {
    case kLineCapButt:
      w.Point(0, -h);
      w.Point(0, h);
      break;
    case kLineCapSquare:
      w.Point(0, -h);
      w.Point(-h, -h);
      w.Point(-h, h);
      w.Point(0, h);
      break;
    case kLineCapRound:
      w.Point(0, -h);
      Quarter(w, 0, -h, -h, -h, -h, 0);
      Quarter(w, -h, 0, -h, h, 0, h);
      break;
    default:
      break;
  }
}

void Join(PieceWriter& w, const Pt& p, const Pt& q, const Pt& r, int join, double h,
          double miterLimit, bool firstPiece) {
  if (Close(q, p) || Close(r, p) || join == kLineJoinRound) {
    Cap(w, p, q, kLineCapRound, h, firstPiece);
    return;
  }
  double toQ = std::atan2(q.y - p.y, q.x - p.x);
  double t = std::atan2(r.y - p.y, r.x - p.x) - toQ;
  if (t > kPi) t -= kTwoPi;
  if (t < -kPi) t += kTwoPi;
  w.Frame(p, toQ);
  double half = std::fabs(std::sin(t / 2));
  bool miter = join == kLineJoinMiter && !(half < 1e-6 || 1 / half > miterLimit);
  w.Point(0, -h);
  if (t < 0) {
    w.Point(h * std::sin(t), -h * std::cos(t));
    if (miter) w.Point(h / std::tan(t / 2), h);
  } else {
    if (miter) w.Point(-h / std::tan(t / 2), -h);
    w.Point(-h * std::sin(t), h * std::cos(t));
  }
  w.Point(0, h);
}

void PolygonizeSubpath(Pth* out, const std::vector<Pt>& pts, int cap, int join, double h,
                       double miterLimit) {
  size_t n = pts.size();
  if (n < 2) return;
  bool closed = n > 2 && Close(pts[0], pts[n - 1]);
  size_t k = n - 1;  // index of the last point
  for (size_t i = 0; i < k; ++i) {
    const Pt& a = pts[i];
    const Pt& b = pts[i + 1];
    // One writer for both pieces: the polygon's first point is its moveto
    // (a cap value that draws nothing leaves that to the other piece).
    PieceWriter w(out);
    if (i == 0) {
      if (closed)
        Join(w, a, b, pts[k - 1], join, h, miterLimit, true);
      else
        Cap(w, a, b, cap, h, true);
    } else {
      Join(w, a, b, pts[i - 1], join, h, miterLimit, true);
    }
    if (i == k - 1) {
      if (closed)
        Join(w, b, pts[k - 1], pts[1], join, h, miterLimit, false);
      else
        Cap(w, b, a, cap, h, false);
    } else {
      Join(w, b, a, pts[i + 2], join, h, miterLimit, false);
    }
    if (w.Started()) PthClosePath(out);
  }
}

}  // namespace

Pth* LINEMU_Dashes(Pth* path, int count, const double* dashes, double phase) {
  if (count == 0) return GenericClone(path);
  if (count < 0) GXE_THROW(kGxe_RangeCheck);
  double sum = 0;
  for (int i = 0; i < count; ++i) {
    if (!(dashes[i] >= 0) || !std::isfinite(dashes[i])) GXE_THROW(kGxe_RangeCheck);
    sum += dashes[i];
  }
  if (!(sum > 0) || !std::isfinite(sum)) GXE_THROW(kGxe_RangeCheck);
  DashState start = DashStart(count, dashes, phase);
  // Bound the result before doing the work: every pattern entry a subpath
  // visits adds at most a moveto and a lineto, and every vertex a lineto.
  double entriesPerPeriod = count % 2 == 0 ? count : 2.0 * count;
  double period = count % 2 == 0 ? sum : 2 * sum;
  double records = 0;
  ForEachSubpathPoints(path, [&](const std::vector<Pt>& pts) {
    double length = 0;
    for (size_t i = 1; i < pts.size(); ++i) {
      double r = std::hypot(pts[i].x - pts[i - 1].x, pts[i].y - pts[i - 1].y);
      if (std::isfinite(r)) length += r;
    }
    records += 2 * ((length / period + 2) * entriesPerPeriod) + pts.size();
  });
  if (!(records <= kPthMaxRecords)) GXE_THROW(kGxe_LimitCheck);
  GcoRef<Pth> out(PthNew());
  ForEachSubpathPoints(path, [&](const std::vector<Pt>& pts) {
    DashSubpath(out.get(), pts, count, dashes, start, records);
  });
  return out.release();
}

Pth* LINEMU_Polygonize(Pth* path, int cap, int join, double width, double miterLimit) {
  GcoRef<Pth> out(PthNew());
  double h = width / 2;
  ForEachSubpathPoints(path, [&](const std::vector<Pt>& pts) {
    PolygonizeSubpath(out.get(), pts, cap, join, h, miterLimit);
  });
  return out.release();
}

int xarc_to_bezier(const double* m, double* out, double start, double sweep) {
  if (!std::isfinite(start) || !std::isfinite(sweep)) {
    out[0] = m[4];
    out[1] = m[5];
    return 0;
  }
  constexpr double kFourPi = 12.566370614359172;
  if (std::fabs(sweep) > kFourPi)
    sweep = std::copysign(std::fmod(std::fabs(sweep), kFourPi) + 6.283185307179586, sweep);
  // Curves of at most 90 degrees each, counted on the sweep's magnitude so
  // that clockwise arcs are split as counter-clockwise ones are.
  int degrees = static_cast<int>(std::fabs(sweep) * (180.0 / 3.141592653589793));
  int n = degrees > 90 ? (degrees + 89) / 90 : 1;
  double s = sweep / n;
  if (std::fabs(m[0]) < 1e-6 && std::fabs(m[1]) < 1e-6 && std::fabs(m[2]) < 1e-6 &&
      std::fabs(m[3]) < 1e-6) {
    out[0] = m[4];
    out[1] = m[5];
    return 0;
  }
  if (std::fabs(s / 2) < 1e-6) {
    matrix_absolute2(m, &out[0], &out[1], std::cos(start), std::sin(start));
    return 0;
  }
  double k = std::fabs(4.0 / 3.0 * (1 - std::cos(s / 2)) / std::sin(s / 2));
  if (s > 0) k = -k;
  for (int i = 0; i < n; ++i) {
    double t0 = start + i * s, t1 = start + (i + 1) * s;
    double c0 = std::cos(t0), s0 = std::sin(t0), c1 = std::cos(t1), s1 = std::sin(t1);
    const double pts[4][2] = {
        {c0, s0}, {c0 + k * s0, s0 - k * c0}, {c1 - k * s1, s1 + k * c1}, {c1, s1}};
    double* o = out + 8 * i;
    for (int j = 0; j < 4; ++j) matrix_absolute2(m, &o[2 * j], &o[2 * j + 1], pts[j][0], pts[j][1]);
  }
  return n;
}
