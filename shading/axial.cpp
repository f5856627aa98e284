// Axial shadings: strips perpendicular to the axis, one flat colour each,
// drawn per segment of the function's piecewise-linear digest and merged
// while their colours agree; the Extend areas beyond both ends. Also the box
// functions the radial renderer shares.
#include <cmath>
#include <cstring>

#include "geometry/matrix.h"
#include "interp/pserror.h"
#include "shading/renderers.h"
#include "shading/shading_internal.h"

// ----- box functions ----------------------------------------------------------------------

double point_direction(double x0, double y0, double x1, double y1, double x2, double y2) {
  return (x2 - x1) * (y1 - y0) - (y2 - y1) * (x1 - x0);
}

namespace {
constexpr int kMaxIntersectMoves = 8;
// One bit per side the point lies beyond: 1 above, 2 below, 4 right, 8 left. The comparisons are
// strict, so a point on the border is inside; box must be ordered low to high.
int Outcode(const double* box, const double* p) {
  int c = 0;
  if (p[1] > box[3]) c |= 1;
  if (p[1] < box[1]) c |= 2;
  if (p[0] > box[2]) c |= 4;
  if (p[0] < box[0]) c |= 8;
  return c;
}
}  // namespace

// Cuts the segment a-b to the box in place, keeping its direction. Returns 0 when it misses, and
// then a and b are untouched because the work is done on copies.
int intersect_box(const double* box, double* a, double* b) {
  double p[2] = {a[0], a[1]}, q[2] = {b[0], b[1]};
  bool swapped = false;
  for (int moves = 0;; ++moves) {
    int ca = Outcode(box, p), cb = Outcode(box, q);
    if ((ca | cb) == 0) break;
    // A shared bit means both ends lie beyond the same side, so the segment cannot enter the box.
    if (ca & cb) return 0;
    if (moves == kMaxIntersectMoves) return 0;  // only floating-point trouble gets here
    // Only p is ever moved, so an inside p trades places with q. The flag lets the end of the
    // function undo this.
    if (ca == 0) {
      std::swap(p[0], q[0]);
      std::swap(p[1], q[1]);
      std::swap(ca, cb);
      swapped = !swapped;
    }
    const double dx = q[0] - p[0], dy = q[1] - p[1];
    // The divisor cannot be zero: p is beyond this side and q is not, so they differ in that
    // coordinate. With top 10, p (0,20) and q (10,0), p.x becomes 0 + 10 * -10 / -20 = 5. Storing
    // the side's own value clears the bit exactly.
    if (ca & 1) p[0] += dx * (box[3] - p[1]) / dy, p[1] = box[3];
    else if (ca & 2) p[0] += dx * (box[1] - p[1]) / dy, p[1] = box[1];
    else if (ca & 4) p[1] += dy * (box[2] - p[0]) / dx, p[0] = box[2];
    else p[1] += dy * (box[0] - p[0]) / dx, p[0] = box[0];
  }
  if (swapped) {
    std::swap(p[0], q[0]);
    std::swap(p[1], q[1]);
  }
  a[0] = p[0], a[1] = p[1], b[0] = q[0], b[1] = q[1];
  return 1;
}

namespace {
// 0 left, 1 top, 2 right, 3 bottom.
int EdgeOf(const double* box, const double* p) {
  constexpr double kEps = 1e-8;
  if (std::fabs(p[0] - box[0]) < kEps) return 0;
  if (std::fabs(p[0] - box[2]) < kEps) return 2;
  if (std::fabs(p[1] - box[1]) < kEps) return 3;
  return 1;
}
}  // namespace

// Writes from, the corners passed and to, and returns the number of points; out needs room for ten
// doubles. Clockwise from left to right passes both top corners and gives four points. If both
// points are on one edge no corner is added in either direction.
int walk_box(const double* box, int clockwise, const double* from, const double* to, double* out) {
  // The corner at the end of each edge, walking clockwise and counter-clockwise.
  const double cw[4][2] = {{box[0], box[3]}, {box[2], box[3]}, {box[2], box[1]}, {box[0], box[1]}};
  const double ccw[4][2] = {{box[0], box[1]}, {box[0], box[3]}, {box[2], box[3]}, {box[2], box[1]}};
  int n = 0;
  auto put = [&](const double* p) {
    out[2 * n] = p[0];
    out[2 * n + 1] = p[1];
    ++n;
  };
  put(from);
  int e = EdgeOf(box, from);
  const int te = EdgeOf(box, to);
  // Two edges apart at most three corners lie between: at most 5 points.
  for (int steps = 0; e != te && steps < 3; ++steps) {
    put(clockwise ? cw[e] : ccw[e]);
    // Adding 3 modulo 4 steps one edge back without going negative.
    e = clockwise ? (e + 1) % 4 : (e + 3) % 4;
  }
  put(to);
  return n;
}

// ----- Axial ---------------------------------------------------------------------------

namespace {

// Shared tolerance for the axis slope, the distance between polygon points, the unit-square
// coordinates and the gap in t at the ends.
constexpr double kNear = 0.0001;

struct Segment {
  // p0 to p1 runs along the axis on the lower side and p2 to p3 on the upper side, the same order
  // as Axial's P.
  double p[8];  // p0 p1 p2 p3
  double c0[kShaderMaxValues], c1[kShaderMaxValues];
  uint32_t evaluate;
  double ta, tb;
};

// Copies the whole buffer whatever the number of components, so out must hold kShaderMaxValues
// doubles.
void Eval(Axial* a, double t, double* out) {
  double buf[kShaderMaxValues];
  ShaderSpecEvalFunctions(a->super.spec, &t, buf);
  std::memcpy(out, buf, sizeof buf);
}

// Answers 0 when nothing is to be painted.
int Init(Axial* a, const double* rect, double* clip) {
  ShaderSpec* spec = a->super.spec;
  if (rect) ShaderSpecIntersectClip(spec, rect);
  double c[4];
  const int st = ShaderSpecGetClip(spec, c);
  if (st < 0) return 0;
  if (st == 0) PS_THROW(kPse_rangecheck);  // an unbounded clip cannot be covered by strips
  m_normalize_rect(c);
  std::memcpy(a->clip, c, sizeof c);
  if (clip) std::memcpy(clip, c, sizeof c);
  double ext[2];
  ShaderSpec_NumbersN(spec, "Extend", ext, 2);
  ShaderSpec_NumbersN(spec, "Domain", a->Domain, 2);
  ShaderSpec_NumbersN(spec, "Coords", a->Coords, 4);
  a->Extend[0] = ext[0] != 0;
  a->Extend[1] = ext[1] != 0;
  double* k = a->Coords;
  // A descending domain is turned round together with the axis ends and the Extend flags, so every
  // place keeps its colour. Domain 1 0 with Coords 0 0 100 0 becomes 0 1 with 100 0 0 0. Later
  // code relies on Domain[0] <= Domain[1].
  if (a->Domain[1] < a->Domain[0]) {
    std::swap(k[0], k[2]);
    std::swap(k[1], k[3]);
    std::swap(a->Domain[0], a->Domain[1]);
    std::swap(a->Extend[0], a->Extend[1]);
  }
  double dx = k[2] - k[0], dy = k[3] - k[1];
  // A degenerate axis has no direction: nothing is painted.
  if (dx == 0 && dy == 0) return 0;
  double angle;
  // A nearly horizontal or vertical axis is made exactly so: dx 1000 and dy 0.05 give a ratio of
  // 0.00005, and dy becomes 0. Comparing sizes first keeps the division from meeting a zero
  // divisor.
  if (std::fabs(dy) < std::fabs(dx) && std::fabs(dy / dx) < kNear) {
    k[3] = k[1], dy = 0;
    angle = dx < 0 ? M_PI : 0;
  } else if (std::fabs(dx) < std::fabs(dy) && std::fabs(dx / dy) < kNear) {
    k[2] = k[0], dx = 0;
    angle = dy < 0 ? -M_PI / 2 : M_PI / 2;
  } else {
    angle = std::atan2(dy, dx);
  }
  const double ux = std::cos(angle), uy = std::sin(angle);
  const double L = std::sqrt(dx * dx + dy * dy);
  // The extent of the clip along the axis and across it.
  const double corners[8] = {c[0], c[1], c[2], c[1], c[2], c[3], c[0], c[3]};
  // For an axis from (0,0) to (100,0) and clip 20 -10 60 30 the loop finds s = 20, e = 60, nlo =
  // -10, nhi = 30.
  double s = INFINITY, e = -INFINITY, nlo = INFINITY, nhi = -INFINITY;
  for (int i = 0; i < 4; ++i) {
    const double rx = corners[2 * i] - k[0], ry = corners[2 * i + 1] - k[1];
    const double along = rx * ux + ry * uy, across = -rx * uy + ry * ux;
    s = std::fmin(s, along), e = std::fmax(e, along);
    nlo = std::fmin(nlo, across), nhi = std::fmax(nhi, across);
  }
  a->TMin = a->Domain[0];
  a->TMax = a->Domain[1];
  // The digest survives between runs but the t window may differ, so -1 makes SegmentRange search
  // again.
  a->first = a->last = -1;
  // The clip lies wholly before the axis, so only the start extension can paint. P is not set on
  // this path; TMin and TMax keep the full domain, which EndColor relies on.
  if (e < 0) {
    a->DegenerateSide = -1;
    return a->Extend[0];
  }
  if (s > L) {
    a->DegenerateSide = 1;
    return a->Extend[1];
  }
  a->DegenerateSide = 0;
  s = std::fmax(s, 0.0);
  e = std::fmin(e, L);
  const double t0 = a->Domain[0], t1 = a->Domain[1];
  // Maps distance to parameter: with L = 100, s = 20, e = 60 and domain 0 1, the window is 0.2 to
  // 0.6.
  a->TMin = t0 + s / L * (t1 - t0);
  a->TMax = t0 + e / L * (t1 - t0);
  auto at = [&](double along, double across, double* out) {
    out[0] = k[0] + along * ux - across * uy;
    out[1] = k[1] + along * uy + across * ux;
  };
  at(s, nlo, &a->P[0]);
  at(e, nlo, &a->P[2]);
  at(s, nhi, &a->P[4]);
  at(e, nhi, &a->P[6]);
  return 1;
}

// The digest's segment range; 0 without a function (nothing to paint).
int32_t SegmentRange(Axial* a) {
  ShaderSpec* spec = a->super.spec;
  // The digest is built on first use and kept in the object until Axial_Destroy releases it.
  if (!a->digest) {
    UniFunc* f[kFuncDigValues];
    const int32_t n = ShaderSpecGetFunctions(spec, nullptr, 0);
    if (n < 1) return 0;
    if (n > kFuncDigValues) PS_THROW(kPse_limitcheck);
    ShaderSpecGetFunctions(spec, f, n);
    a->digest = n == 1 ? FuncDigNew(f[0], 1) : ComboFuncDigNew(f, n, 1);
  }
  const int32_t count = FuncDigGetNSegments(a->digest);
  if (count < 1) return 0;
  // The whole digest is the default and the searches narrow it. Segments are half-open, so a TMax
  // equal to the last t1 matches none and last rightly stays count - 1.
  if (a->first < 0) {
    const FuncDigSegment* g = FuncDigGetSegments(a->digest);
    a->first = 0;
    a->last = count - 1;
    for (int32_t i = 0; i < count; ++i)
      if (g[i].t0 <= a->TMin && a->TMin < g[i].t1) {
        a->first = i;
        break;
      }
    for (int32_t i = count - 1; i >= 0; --i)
      if (g[i].t0 <= a->TMax && a->TMax < g[i].t1) {
        a->last = i;
        break;
      }
  }
  return count;
}

void GetSegment(Axial* a, int32_t i, Segment* sg) {
  const FuncDigSegment& g = FuncDigGetSegments(a->digest)[i];
  const int32_t nv = a->super.NValues;
  // The first and last segments may reach outside the visible window, so both ends are trimmed and
  // the colours interpolated to match. A segment 0 to 0.5 with values 0 to 1, trimmed at 0.2,
  // starts at 0.4.
  const double ta = std::fmax(g.t0, a->TMin), tb = std::fmin(g.t1, a->TMax);
  const double span = g.t1 - g.t0;
  for (int32_t k = 0; k < nv && k < kFuncDigValues; ++k) {
    const double d = g.end[k] - g.start[k];
    sg->c0[k] = span > 0 ? g.start[k] + d * (ta - g.t0) / span : g.start[k];
    sg->c1[k] = span > 0 ? g.start[k] + d * (tb - g.t0) / span : g.end[k];
  }
  sg->evaluate = g.exact != nullptr;
  sg->ta = ta;
  sg->tb = tb;
  const double w = a->TMax - a->TMin;
  // Position of the trimmed ends within the window: for a window 0.2 to 0.6, ta = 0.5 gives 0.75
  // of the way from P0 to P1. An empty window gives 0.
  const double fa = w > 0 ? (ta - a->TMin) / w : 0, fb = w > 0 ? (tb - a->TMin) / w : 0;
  const double* P = a->P;
  for (int k = 0; k < 2; ++k) {
    sg->p[0 + k] = P[0 + k] + (P[2 + k] - P[0 + k]) * fa;
    sg->p[2 + k] = P[0 + k] + (P[2 + k] - P[0 + k]) * fb;
    sg->p[4 + k] = P[4 + k] + (P[6 + k] - P[4 + k]) * fa;
    sg->p[6 + k] = P[4 + k] + (P[6 + k] - P[4 + k]) * fb;
  }
}

void ColourAt(Axial* a, const Segment& sg, double t, double* out) {
  const int32_t nv = a->super.NValues;
  // Segments carrying an exact function are evaluated at t; the others are interpolated between
  // their end colours.
  if (sg.evaluate) return Eval(a, t, out);
  const double span = sg.tb - sg.ta;
  const double f = span > 0 ? (t - sg.ta) / span : 0;
  for (int32_t k = 0; k < nv; ++k) out[k] = sg.c0[k] + (sg.c1[k] - sg.c0[k]) * f;
}

// The polygon of the clip quadrilateral q (u, v coordinates) cut to the
// band vlo..vhi, mapped back through m; answers its point count.
int32_t BandPolygon(const double* q, double vlo, double vhi, const double* m, double* out) {
  const double band[4] = {0, vlo, 1, vhi};
  int32_t n = 0;
  auto put = [&](const double* p) {
    double x, y;
    matrix_absolute2(m, &x, &y, p[0], p[1]);
    // Neighbouring edges share a corner, so a point equal to the previous one is dropped. The
    // closing duplicate is removed after the loop.
    if (n > 0 && std::fabs(x - out[2 * n - 2]) < kNear && std::fabs(y - out[2 * n - 1]) < kNear)
      return;
    // Eight points fill the caller's array of sixteen doubles.
    if (n == 8) return;
    out[2 * n] = x, out[2 * n + 1] = y;
    ++n;
  };
  for (int i = 0; i < 4; ++i) {
    double p[2] = {q[2 * i], q[2 * i + 1]};
    double r[2] = {q[(2 * i + 2) % 8], q[(2 * i + 3) % 8]};
    if (intersect_box(band, p, r)) put(p), put(r);
  }
  if (n > 1 && std::fabs(out[0] - out[2 * n - 2]) < kNear && std::fabs(out[1] - out[2 * n - 1]) < kNear)
    --n;
  return n;
}

void DrawSegment(Axial* a, const Segment& sg) {
  ShaderEx* dev = a->super.device;
  const double tol = ShaderExGetConvergence(dev, 2);
  const double* p = sg.p;
  const double vx = p[2] - p[0], vy = p[3] - p[1];  // along the axis
  const double ux = p[4] - p[0], uy = p[5] - p[1];  // across
  if ((vx == 0 && vy == 0) || (ux == 0 && uy == 0)) return;
  int32_t n = ShaderExStepsForSegment(dev, 2, 0, 0, vx, vy);
  // tOf divides by n - 1, so two strips are the minimum.
  if (n < 2) n = 2;
  // Maps the unit square to the segment, u across the axis and v along it. Its inverse takes the
  // clip corners into that square, where a strip is simply a range of v.
  const double m[6] = {ux, uy, vx, vy, p[0], p[1]};
  double inv[6];
  matrix_invert2(inv, m);
  const double* c = a->clip;
  double q[8] = {c[0], c[1], c[2], c[1], c[2], c[3], c[0], c[3]};
  for (int i = 0; i < 4; ++i) {
    matrix_absolute(inv, &q[2 * i], &q[2 * i + 1]);
    for (int k = 0; k < 2; ++k) {
      double& v = q[2 * i + k];
      // Snaps rounding noise at the borders of the square. Otherwise a corner at u = -1e-12 would
      // count as outside the band and its edge could be lost.
      if (v > -kNear && v < 0) v = 0;
      if (v > 1 && v < 1 + kNear) v = 1;
    }
  }
  const double nn = n;
  // Strip colours run from exactly ta to exactly tb: with five strips over 0 to 1 they are taken
  // at 0, 0.25, 0.5, 0.75 and 1, while the strips themselves are a fifth wide.
  auto tOf = [&](int32_t k) { return sg.ta + k * (sg.tb - sg.ta) / (nn - 1); };
  double colour[kShaderMaxValues], next[kShaderMaxValues], poly[16];
  const double* pair[2] = {colour, next};
  ColourAt(a, sg, tOf(0), colour);
  for (int32_t k = 0; k < n;) {
    int32_t j = k;
    while (j + 1 < n) {
      ColourAt(a, sg, tOf(j + 1), next);
      // The comparison is with the first strip of the run, not the preceding one, so small
      // differences cannot add up unnoticed.
      if (!Shader_ColorsConverge(pair, 2, a->super.NValues, tol)) break;
      ++j;
    }
    const int32_t pts = BandPolygon(q, k / nn, j + 1 == n ? 1.0 : (j + 1) / nn, m, poly);
    if (pts >= 3) ShaderExFillPolygon(dev, poly, static_cast<uint32_t>(pts), colour, 0);
    k = j + 1;
    // The run ended because next did not match, so next already holds the colour of the new run.
    // After the last strip the copy goes unused.
    std::memcpy(colour, next, sizeof colour);
  }
}

int EndColor(Axial* a, int side, double* out) {
  if (!a->Extend[side]) return 0;
  // If the window starts or ends inside the domain, the clip does not reach that end of the axis
  // and there is nothing to extend. For a clip entirely beyond an end, Init leaves the window
  // equal to the domain, so the gap is 0.
  const double gap = side == 0 ? a->TMin - a->Domain[0] : a->Domain[1] - a->TMax;
  if (gap > kNear) return 0;
  Eval(a, a->Domain[side], out);
  return 1;
}

void FillExtension(Axial* a, int side) {
  double colour[kShaderMaxValues];
  if (!EndColor(a, side, colour)) return;
  const double* P = a->P;
  double pa[2], pb[2];
  if (side == 0) pa[0] = P[0], pa[1] = P[1], pb[0] = P[4], pb[1] = P[5];
  else pa[0] = P[2], pa[1] = P[3], pb[0] = P[6], pb[1] = P[7];
  if (!intersect_box(a->clip, pa, pb)) return;
  const double* other = side == 0 ? &a->Coords[2] : &a->Coords[0];
  // Chooses the way round the box that leads away from the axis's other end. For a rightward axis,
  // pa is at the bottom and pb at the top of the start edge. The other end lies to the right, so
  // the walk goes clockwise through the two left corners.
  const int cw = point_direction(pa[0], pa[1], pb[0], pb[1], other[0], other[1]) > 0;
  // Holds the five points walk_box can give and the two added to close the shape.
  double poly[14];
  int n = walk_box(a->clip, cw, pa, pb, poly);
  poly[2 * n] = pb[0], poly[2 * n + 1] = pb[1];
  poly[2 * n + 2] = pa[0], poly[2 * n + 3] = pa[1];
  n += 2;
  ShaderExFillPolygon(a->super.device, poly, static_cast<uint32_t>(n), colour, 0);
}

}  // namespace

static void Axial_Shade(Axial* a, const double* rect) {
  double clip[4];
  // Runs before ShaderExBegin, so when there is nothing to paint the device is never opened.
  if (!Init(a, rect, clip)) return;
  ShaderEx* dev = a->super.device;
  ShaderExBegin(dev, rect);
  shading_internal::EndOnError(dev, [&] {
    ShaderExClipRect(dev, clip);
    if (a->DegenerateSide != 0) {
      double colour[kShaderMaxValues];
      if (EndColor(a, a->DegenerateSide > 0 ? 1 : 0, colour)) {
        const double poly[8] = {clip[0], clip[1], clip[0], clip[3], clip[2], clip[3], clip[2], clip[1]};
        ShaderExFillPolygon(dev, poly, 4, colour, 0);
      }
      // Leaves only the lambda; ShaderExEnd below still runs.
      return;
    }
    FillExtension(a, 0);
    if (SegmentRange(a) > 0) {
      Segment sg;
      for (int32_t i = a->first; i <= a->last; ++i) {
        GetSegment(a, i, &sg);
        DrawSegment(a, sg);
      }
    }
    FillExtension(a, 1);
  });
  ShaderExEnd(dev);
}

static void Axial_Destroy(Axial* a) {
  // Drops the digest that SegmentRange may have cached, before the parent's cleanup runs.
  GCO_DisPtr(&a->digest);
  gco::supercall<GenericOp::Destroy>(gShader, a);
}

static Shader* Axial_New(GcoClass* c, ShaderSpec* spec) {
  AxialBind_C(c);
  Axial* a = reinterpret_cast<Axial*>(Shader_Construct(c, spec));
  a->first = a->last = -1;
  return &a->super;
}

GCO_CLASS(Axial, {
    .instance = {gco::slot<GenericOp::Destroy, Axial_Destroy>(),
                 gco::slot<ShaderOp::Shade, Axial_Shade>()},
    .klass = {gco::slot<ShaderCls::New, Axial_New>()},
})
