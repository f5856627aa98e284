// Radial shadings: rings between consecutive circles of the family from the
// start circle to the end circle, one flat colour each (the function at the
// middle of the ring's parameter step), and the Extend areas beyond the two
// end circles, all as circles, arcs and straight edges.
#include <cmath>
#include <cstring>

#include "geometry/matrix.h"
#include "interp/pserror.h"
#include "shading/renderers.h"
#include "shading/shading_internal.h"

namespace {

// One tolerance serves for lengths, angles and the determinant in Meet, which is not scaled by the
// lengths of the direction vectors.
constexpr double kTiny = 1e-8;

void Eval(Radial* r, double t, double* out) {
  ShaderSpecEvalFunctions(r->super.spec, &t, out);
}

// Distance from c to the farthest box corner, capped at r; a larger circle about c would contain
// the whole box. For box 0 0 10 10 and c = (2, 3) the corner is (10, 10), so r = 50 gives about
// 10.6.
double Far(const double* c, double r, const double* box) {
  const double fx = c[0] < (box[0] + box[2]) / 2 ? box[2] : box[0];
  const double fy = c[1] < (box[1] + box[3]) / 2 ? box[3] : box[1];
  return std::fmin(r, std::hypot(fx - c[0], fy - c[1]));
}
// Distance from c to the nearest point of the box, but at least r. For box 0 0 10 10 and c = (-3,
// -4) the distance is 5, so r = 2 gives 5 and r = 8 stays 8. Inside the box the distance is 0 and
// r is returned.
double Near(const double* c, double r, const double* box) {
  const double dx = std::fmax(std::fmax(box[0] - c[0], 0.0), c[0] - box[2]);
  const double dy = std::fmax(std::fmax(box[1] - c[1], 0.0), c[1] - box[3]);
  return std::fmax(r, std::hypot(dx, dy));
}

// The box the Extend areas are cut to: the rectangle, else the ShaderSpec's clip;
// false when the shading is unbounded.
bool BoxOf(Radial* r, const double* rect, double* box) {
  if (rect) {
    std::memcpy(box, rect, 4 * sizeof(double));
  } else if (ShaderSpecGetClip(r->super.spec, box) != 1) {
    return false;
  }
  // The code below compares against box[0] and box[1] as the low edges, so the corners are put in
  // order first.
  m_normalize_rect(box);
  return true;
}

// The two points where the tangents from x touch the circle (c, radius).
void TangentPoints(const double* x, const double* c, double radius, double* t1, double* t2) {
  const double dx = x[0] - c[0], dy = x[1] - c[1];
  const double d = std::hypot(dx, dy);
  // From a point inside or on the circle no pair of tangents exists, and acos would get an
  // argument of 1 or more; both results then collapse to the centre.
  if (radius < 0.0001 || d <= radius) {
    t1[0] = t2[0] = c[0];
    t1[1] = t2[1] = c[1];
    return;
  }
  // At the centre, the angle between the direction to x and a touch point has cosine radius / d.
  // With x = (5, 0), c at the origin and radius 3, that is 0.6, giving (1.8, 2.4) and (1.8, -2.4).
  const double th = std::acos(radius / d), a = std::atan2(dy, dx);
  t1[0] = c[0] + radius * std::cos(a + th), t1[1] = c[1] + radius * std::sin(a + th);
  t2[0] = c[0] + radius * std::cos(a - th), t2[1] = c[1] + radius * std::sin(a - th);
}

// The point where lines p + s u and q + t v meet; false when nearly parallel.
bool Meet(const double* p, const double* u, const double* q, const double* v, double* out) {
  const double det = u[0] * v[1] - u[1] * v[0];
  if (std::fabs(det) < kTiny) return false;
  // Crossing both sides with v removes t and leaves s alone. On failure out is not written.
  const double s = ((q[0] - p[0]) * v[1] - (q[1] - p[1]) * v[0]) / det;
  out[0] = p[0] + s * u[0];
  out[1] = p[1] + s * u[1];
  return true;
}

// Continues the line from b through a to the box edge it reaches first
// along its main direction, then clips a-e to the box.
void ContinueToBox(const double* box, const double* b, const double* a, double* e) {
  const double dx = a[0] - b[0], dy = a[1] - b[1];
  double lam;
  // For box 0 0 10 10, b = (2, 2) and a = (4, 3), x is the main direction: lam = (10 - 4) / 2 = 3
  // and e = (10, 6). Equal points give lam = 0, so e is a itself.
  if (std::fabs(dx) > std::fabs(dy)) lam = ((dx > 0 ? box[2] : box[0]) - a[0]) / dx;
  else if (dy != 0) lam = ((dy > 0 ? box[3] : box[1]) - a[1]) / dy;
  else lam = 0;
  e[0] = a[0] + lam * dx;
  e[1] = a[1] + lam * dy;
  double s[2] = {a[0], a[1]};
  double t[2] = {e[0], e[1]};
  // intersect_box may move both ends, so it works on copies and only the far end is taken back.
  if (intersect_box(box, s, t)) e[0] = t[0], e[1] = t[1];
}

void ExtendArea(Radial* r, const double* c, int side, const double* rect) {
  ShaderEx* dev = r->super.device;
  // A is the end circle being extended and B the other one, so the cases below are written once
  // for both sides. The colour is that of the Domain limit at A.
  const double* A = side == 0 ? c : c + 3;
  const double* B = side == 0 ? c + 3 : c;
  double* colour = r->colour;
  Eval(r, side == 0 ? c[6] : c[7], colour);
  double box[4];
  const bool bounded = BoxOf(r, rect, box);
  const double rA = A[2], rB = B[2];
  const double ab = std::hypot(B[0] - A[0], B[1] - A[1]);
  // The circles coincide, so there is no direction to extend in: the start side fills the disc and
  // the end side fills the area outside it.
  if (ab < kTiny && std::fabs(rA - rB) < kTiny) {
    if (side == 0) ShaderExFillRing(dev, A, nullptr, colour);
    else if (bounded) ShaderExFillCircleRect(dev, box, colour, A[0], A[1], rA);
    return;
  }
  // B lies wholly inside A, so the circles keep growing past A and cover everything outside it,
  // which needs a box as its limit. With rA = 10, rB = 2 and centres 3 apart, 3 + 2 < 10 holds.
  if (rB <= rA && ab + rB < rA) {
    if (bounded) ShaderExFillCircleRect(dev, box, colour, A[0], A[1], rA);
    return;
  }
  // A lies wholly inside B, so the family shrinks to a point within A. Its disc is the whole area
  // and no box is needed.
  if (rB > rA && ab + rA < rB) {
    ShaderExFillRing(dev, A, nullptr, colour);
    return;
  }
  if (!bounded) return;
  // d is the unit vector perpendicular to the line of centres. Using the same d for both circles
  // keeps tA1 and tB1 on one common tangent, and tA2 and tB2 on the other.
  const double ang = std::atan2(A[0] - B[0], B[1] - A[1]);
  const double d[2] = {std::cos(ang), std::sin(ang)};
  double tA1[2], tA2[2], tB1[2], tB2[2], X[2];
  bool apex = false;
  // With unequal radii the outer tangents cross on the line of centres, where the line through the
  // two radius ends also meets it. For rA = 2 at (0, 0) and rB = 4 at (10, 0) that point is (-10,
  // 0). With equal radii the tangents are parallel and touch at the radius ends.
  if (std::fabs(rA - rB) >= kTiny) {
    const double pb[2] = {B[0] + rB * d[0], B[1] + rB * d[1]};
    const double pa[2] = {A[0] + rA * d[0], A[1] + rA * d[1]};
    const double u[2] = {pa[0] - pb[0], pa[1] - pb[1]};
    const double v[2] = {A[0] - B[0], A[1] - B[1]};
    apex = Meet(pb, u, B, v, X);
  }
  if (apex) {
    TangentPoints(X, A, rA, tA1, tA2);
    TangentPoints(X, B, rB, tB1, tB2);
  } else {
    for (int k = 0; k < 2; ++k) {
      tA1[k] = A[k] + rA * d[k], tA2[k] = A[k] - rA * d[k];
      tB1[k] = B[k] + rB * d[k], tB2[k] = B[k] - rB * d[k];
    }
  }
  if (rA < rB) {
    const double u1[2] = {tA1[0] - tB1[0], tA1[1] - tB1[1]};
    const double u2[2] = {tA2[0] - tB2[0], tA2[1] - tB2[1]};
    double T[2];
    // Past a smaller A the tangents converge. If they meet strictly inside the box, the area
    // closes there as a wedge of three points and the box edges are not needed.
    if (Meet(tB1, u1, tB2, u2, T) && box[0] < T[0] && T[0] < box[2] && box[1] < T[1] &&
        T[1] < box[3]) {
      const double pts[6] = {tA1[0], tA1[1], T[0], T[1], tA2[0], tA2[1]};
      const int cw = point_direction(A[0], A[1], tA1[0], tA1[1], T[0], T[1]) > 0;
      ShaderExFillSector(dev, pts, 3, cw, colour, A[0], A[1], rA);
      return;
    }
  }
  // The local box is widened until each touch point lies strictly inside it; otherwise continuing
  // a tangent to the edge could run backwards or miss.
  for (const double* p : {tA1, tA2, tB1, tB2}) {
    if (p[0] <= box[0]) box[0] = p[0] - 1;
    if (p[0] >= box[2]) box[2] = p[0] + 1;
    if (p[1] <= box[1]) box[1] = p[1] - 1;
    if (p[1] >= box[3]) box[3] = p[1] + 1;
  }
  double E1[2], E2[2];
  ContinueToBox(box, tB1, tA1, E1);
  ContinueToBox(box, tB2, tA2, E2);
  double a1 = std::atan2(E1[1] - tA1[1], E1[0] - tA1[0]);
  double a2 = std::atan2(E2[1] - tA2[1], E2[0] - tA2[0]);
  // Parallel tangents have the same angle and would give no turning direction, so the angles are
  // taken again from the midpoint between A's touch points.
  if (std::fabs(a2 - a1) < kTiny) {
    const double m[2] = {(tA1[0] + tA2[0]) / 2, (tA1[1] + tA2[1]) / 2};
    a1 = std::atan2(E1[1] - m[1], E1[0] - m[0]);
    a2 = std::atan2(E2[1] - m[1], E2[0] - m[0]);
  }
  // The difference is brought into (-pi, pi] so that its sign picks the shorter way round the box:
  // from 170 to -170 degrees is -340, which becomes 20, an anticlockwise walk.
  double turn = a2 - a1;
  while (turn <= -M_PI) turn += 2 * M_PI;
  while (turn > M_PI) turn -= 2 * M_PI;
  double poly[16];
  poly[0] = tA1[0], poly[1] = tA1[1];
  // walk_box adds at most 5 points, so with the two touch points poly holds at most 7 of its 8.
  int n = 1 + walk_box(box, turn < 0, E1, E2, poly + 2);
  poly[2 * n] = tA2[0], poly[2 * n + 1] = tA2[1];
  ++n;
  const int cw = point_direction(A[0], A[1], tA1[0], tA1[1], E1[0], E1[1]) > 0;
  ShaderExFillSector(dev, poly, n, cw, colour, A[0], A[1], rA);
}

void RenderRings(Radial* r, double* c, const double* rect) {
  ShaderEx* dev = r->super.device;
  ShaderSpec* spec = r->super.spec;
  double ext[2];
  ShaderSpec_NumbersN(spec, "Extend", ext, 2);
  // The start extension is painted before the rings and the end extension after them, so where
  // areas overlap the later one lies on top.
  if (ext[0] != 0) ExtendArea(r, c, 0, rect);
  double box[4];
  double dc[4] = {c[0], c[1], c[3], c[4]};
  ShaderSpecToDevice(spec, dc, 2);
  const double r0 = c[2], r1 = c[5], t0 = c[6], t1 = c[7];
  double n0 = r0, n1 = r1;
  // When the centres are less than half a device unit apart on both axes, the rings are
  // practically concentric, and radii that cannot reach the box are skipped. The inner clamps keep
  // n0 and n1 within r0 to r1 and in their original order.
  if (std::fabs(dc[0] - dc[2]) < 0.5 && std::fabs(dc[1] - dc[3]) < 0.5 && r0 != r1 &&
      BoxOf(r, rect, box)) {
    if (r1 <= r0) {
      n0 = std::fmax(r1, Far(c, r0, box));
      n1 = std::fmin(Near(c + 3, r1, box), n0);
    } else {
      n0 = std::fmin(r1, Near(c, r0, box));
      n1 = std::fmax(Far(c + 3, r1, box), n0);
    }
  }
  // Radii and parameters of the visible part.
  const double k0 = r1 != r0 ? (n0 - r0) / (r1 - r0) : 0, k1 = r1 != r0 ? (n1 - r0) / (r1 - r0) : 1;
  // The parameter range shrinks with the radii so colours stay in place: radii 0 to 100 cut to 30
  // to 50 over Domain 0 to 1 give ta = 0.3 and tb = 0.5.
  const double ta = t0 + k0 * (t1 - t0), tb = t0 + k1 * (t1 - t0);
  const double length = std::fabs(n1 - n0) + std::hypot(c[3] - c[0], c[4] - c[1]);
  const int32_t n = ShaderExStepsForSegment(dev, 3, 0, 0, length, 0);
  for (int32_t k = 0; k < n; ++k) {
    // One ring's outer fraction is computed just as the next ring's inner one, so neighbours share
    // the same circle and leave no gap.
    const double slo = static_cast<double>(k) / n, shi = static_cast<double>(k + 1) / n;
    auto at = [&](double s, double* out) {
      out[0] = c[0] + s * (c[3] - c[0]);
      out[1] = c[1] + s * (c[4] - c[1]);
      out[2] = n0 + s * (n1 - n0);
    };
    double a[3], b[3];
    at(slo, a);
    at(shi, b);
    // With n = 4 over 0 to 1 the rings take the colours at 0.125, 0.375, 0.625 and 0.875.
    Eval(r, ta + (k + 0.5) * (tb - ta) / n, r->colour);
    ShaderExFillRing(dev, a, b, r->colour);
  }
  if (ext[1] != 0) ExtendArea(r, c, 1, rect);
}

}  // namespace

static void Radial_Shade(Radial* r, const double* rect) {
  ShaderSpec* spec = r->super.spec;
  double domain[2], coords[6];
  ShaderSpec_NumbersN(spec, "Domain", domain, 2);
  ShaderSpec_NumbersN(spec, "Coords", coords, 6);
  // Both radius checks come before Begin, so leaving here needs no matching End. Two zero radii
  // paint nothing, whatever Extend says.
  if (coords[2] < 0 || coords[5] < 0) PS_THROW(kPse_rangecheck);
  if (coords[2] == 0 && coords[5] == 0) return;
  // Each circle is stored as x, y, radius, so c and c + 3 can be passed as circles; the Domain
  // limits follow at 6 and 7.
  double c[8] = {coords[0], coords[1], coords[2], coords[3], coords[4], coords[5], domain[0], domain[1]};
  ShaderEx* dev = r->super.device;
  ShaderExBegin(dev, rect);
  // An error while rendering skips the End below, so this wrapper has to cover that path; the
  // device must not be left open.
  shading_internal::EndOnError(dev, [&] { RenderRings(r, c, rect); });
  ShaderExEnd(dev);
}

static Shader* Radial_New(GcoClass* c, ShaderSpec* spec) {
  RadialBind_C(c);
  return Shader_Construct(c, spec);
}

GCO_CLASS(Radial, {
    .instance = {gco::slot<ShaderOp::Shade, Radial_Shade>()},
    .klass = {gco::slot<ShaderCls::New, Radial_New>()},
})
