// Path construction, clip and path-query operators (the family oppath).
//
// The current path lives in device space; user coordinates go in through
// the CTM and come back through its inverse. Operands are checked before
// any is popped, so a failing operator leaves its operands.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "geometry/path.h"
#include "interp/exec.h"
#include "interp/ostack.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#include "interp/psmatrix.h"
#include "interp/psnative.h"
#include "interp/pscan.h"
#include "interp/psstr.h"
#include "interp/psvm.h"
#include "interp/vmstate.h"
#include "ops/psops.h"
#include "paint/gxstate.h"
#include "paint/oppaint.h"
#include "paint/paint.h"

namespace {

// Multiplying by this turns degrees into radians; TangentArc divides by it to go back.
constexpr double kDegrees = 3.14159265358979323846 / 180.0;

// Encoded number strings (homogeneous number arrays).
bool NumStrCount(const PsObject* s, int32_t* count) {
  *count = PSCAN_GetHomoNElements(PSSTR_Ptr(s), s->length);
  // A negative count is the scanner's way of refusing the string.
  return *count >= 0;
}

// The index counts numbers, not bytes. The scanner's kind decides the result: below 0 is a failure
// that leaves out untouched, 0 is an integer taken from n, and anything above is a real taken from
// r.
bool NumStrGet(const PsObject* s, int32_t i, PsObject* out) {
  int32_t n = 0;
  float r = 0;
  const int32_t kind = PSCAN_GetHomoNumber(PSSTR_Ptr(s), s->length, i, &n, &r);
  if (kind < 0) return false;
  if (kind == 0)
    ps_int(out, n);
  else
    ps_real(out, r);
  return true;
}

// Raises unregistered unless there is both a graphics state and a path, so the operators below use
// gs->path without a test of their own.
GStateRecord* Gs(InterpContext* context) {
  GStateRecord* r = context->GState;
  if (!r || !r->path) PS_THROW(kPse_unregistered);
  return r;
}

Pth* CurPath(InterpContext* context) { return Gs(context)->path; }

double Num(InterpContext* context, int32_t depth) { return psopnum(context, depth); }

// A current point exists exactly when the path holds at least one point.
void RequirePoint(InterpContext* context) {
  if (PthCount(CurPath(context)) == 0) PS_THROW(kPse_nocurrentpoint);
}

// The current point in user space.
void CurrentUserPoint(InterpContext* context, double out[2]) {
  GStateRecord* gs = Gs(context);
  const int32_t n = PthCount(gs->path);
  if (n == 0) PS_THROW(kPse_nocurrentpoint);
  // The last point stored is the current point. It lies in device space and is taken back through
  // the CTM in force now, which may differ from the one it was entered with.
  PATH_GetPointCTM(gs->path, gs->ctm, n - 1, out);
}

// How an arc joins what is there: on an empty path its first point opens a subpath, otherwise a
// line runs to it from the current point.
void MoveOrLine(InterpContext* context, double x, double y) {
  GStateRecord* gs = Gs(context);
  const double pt[2] = {x, y};
  if (PthCount(gs->path) == 0)
    PATH_MoveToCTM(gs->path, gs->ctm, pt);
  else
    PATH_LineToCTM(gs->path, gs->ctm, pt);
}

// p holds three user-space pairs, two control points and the end point. The curve starts at the
// path's last point, so callers make sure there is one.
void Curve(InterpContext* context, const double* p) {
  GStateRecord* gs = Gs(context);
  PATH_CurveToCTM(gs->path, gs->ctm, p, p + 2, p + 4);
}

// ----- arcs ------------------------------------------------------------------------------

}  // namespace

// Approximates an elliptical arc inside box (left, bottom, right, top) by Bezier pieces; start and
// sweep are in degrees. Each piece takes 8 doubles in out: start, two control points, end. The
// result is the number of pieces, and the caller must have room for that many. A return of 0 means
// the sweep was negligible and out holds just the start point.
int32_t psarcbezier(const double box[4], double* out, double start, double sweep) {
  int32_t n = 1;
  const double whole = std::floor(std::fabs(sweep));
  // Rounds whole / 90 up: a sweep of 270 gives 359 / 90, cut to 3, and 91 gives 180 / 90 = 2. The
  // fraction is dropped first, so 90.5 stays one piece and a piece can slightly exceed 90 degrees.
  if (whole > 90) n = static_cast<int32_t>((whole + 89) / 90);
  const double piece = sweep / n;
  const double cx = (box[0] + box[2]) / 2, cy = (box[1] + box[3]) / 2;
  const double rx = std::fabs(box[2] - box[0]) / 2, ry = std::fabs(box[3] - box[1]) / 2;
  const double h = piece * kDegrees / 2;
  // h is half a piece in radians. Near zero the formula for k would divide 0 by 0, so the arc
  // shrinks to its start point.
  if (std::fabs(h) < 1e-6) {
    out[0] = rx * std::cos(start * kDegrees) + cx;
    out[1] = ry * std::sin(start * kDegrees) + cy;
    return 0;
  }
  // The length of the control arms on a unit circle, 4/3 tan(h/2). For a 90 degree piece h is 45
  // degrees and k about 0.5523.
  double k = std::fabs(4.0 / 3.0 * (1 - std::cos(h)) / std::sin(h));
  // The sign sends the arms along the direction of travel. From 0 through 90 degrees on a unit
  // circle, k = -0.5523 puts the control points at (1, 0.5523) and (0.5523, 1).
  if (sweep > 0) k = -k;
  for (int32_t i = 0; i < n; ++i) {
    // Both angles are worked out from start and not accumulated, so the end of one piece and the
    // start of the next come from the same expression and meet exactly.
    const double a0 = (start + piece * i) * kDegrees, a1 = (start + piece * (i + 1)) * kDegrees;
    double* o = out + 8 * i;
    o[0] = rx * std::cos(a0) + cx;
    o[1] = ry * std::sin(a0) + cy;
    o[2] = (std::cos(a0) + k * std::sin(a0)) * rx + cx;
    o[3] = (std::sin(a0) - k * std::cos(a0)) * ry + cy;
    o[4] = (std::cos(a1) - k * std::sin(a1)) * rx + cx;
    o[5] = (std::sin(a1) + k * std::cos(a1)) * ry + cy;
    o[6] = rx * std::cos(a1) + cx;
    o[7] = ry * std::sin(a1) + cy;
  }
  return n;
}

int32_t psarc2curve(double cx, double cy, double* out, double r, double start, double end) {
  // Sweeps beyond two turns are cut to one turn plus the remainder, keeping the direction: 800
  // becomes 360 + 80 = 440, and -800 becomes -440. What reaches psarcbezier is at most 720
  // degrees, or 8 pieces.
  double sweep = end - start;
  if (sweep > 720)
    sweep = 360 + std::fmod(sweep, 360);
  else if (sweep < -720)
    sweep = -360 - std::fmod(-sweep, 360);
  // A negative r only swaps the corners; psarcbezier takes the absolute size, so the arc is that
  // of the positive radius.
  const double box[4] = {cx - r, cy - r, cx + r, cy + r};
  return psarcbezier(box, out, start, sweep);
}

namespace {

// Most pieces an arc gives (a sweep of at most 1,080 degrees).
constexpr int32_t kArcPieces = 13;

void AppendArc(InterpContext* context, double x, double y, double r, double a1, double a2) {
  double out[8 * kArcPieces];
  const int32_t n = psarc2curve(x, y, out, r, a1, a2);
  // No pieces means a zero sweep: the arc still contributes its start point.
  if (n == 0) {
    MoveOrLine(context, out[0], out[1]);
  } else if (std::fabs(r) < 1e-6) {
    MoveOrLine(context, x, y);
  } else {
    MoveOrLine(context, out[0], out[1]);
    // The + 2 skips each piece's start point, which the path has already reached by the line
    // before or by the previous curve.
    for (int32_t i = 0; i < n; ++i) Curve(context, out + 8 * i + 2);
  }
}

void Arc(InterpContext* context, bool clockwise) {
  double v[5];
  // Fills v in the order x, y, r, start angle, end angle, from the deepest operand up.
  for (int32_t i = 0; i < 5; ++i) v[i] = static_cast<float>(Num(context, 4 - i));
  // Checked before the path is touched: an infinite angle would turn into NaN in fmod and leave
  // psarcbezier without a valid piece count.
  for (double d : v)
    if (!std::isfinite(d)) PS_THROW(kPse_undefinedresult);
  double a1 = v[3], a2 = v[4];
  // The end angle is brought within one turn of the start with fmod, not
  // by steps of 360 (which never end for huge angles).
  if (clockwise) {
    // arcn must run downwards. From 0 to 90, m is 90 and the end becomes 0 - 270 = -270. A whole
    // number of turns leaves m at 0 and gives an empty sweep, so arcn from 0 to 360 adds one
    // point.
    if (a2 > a1) {
      const double m = std::fmod(a2 - a1, 360.0);
      a2 = m == 0 ? a1 : a1 - (360.0 - m);
    }
  } else if (a2 < a1) {
    const double m = std::fmod(a1 - a2, 360.0);
    a2 = m == 0 ? a1 : a1 + (360.0 - m);
  }
  AppendArc(context, v[0], v[1], v[2], a1, a2);
  psopdec_(context, 5);
}

void op_arc(InterpContext* c, const PsObject*) { Arc(c, false); }
void op_arcn(InterpContext* c, const PsObject*) { Arc(c, true); }

// Tangent arc from the current point over (x1, y1) towards (x2, y2): false
// when degenerate (collinear points), else the tangent points and the arc.
bool TangentArc(InterpContext* context, double t[4]) {
  // The operands are read but not popped here, because arct and arcto leave different results
  // behind.
  RequirePoint(context);
  double v[5];
  for (int32_t i = 0; i < 5; ++i) v[i] = Num(context, 4 - i);
  const double r = v[4];
  if (r < 0) PS_THROW(kPse_undefinedresult);
  double p0[2];
  CurrentUserPoint(context, p0);
  const double p1[2] = {v[0], v[1]}, p2[2] = {v[2], v[3]};
  // Both legs point away from the corner, towards the current point and towards the second operand
  // point.
  const double d1[2] = {p0[0] - p1[0], p0[1] - p1[1]}, d2[2] = {p2[0] - p1[0], p2[1] - p1[1]};
  const double l1 = std::hypot(d1[0], d1[1]), l2 = std::hypot(d2[0], d2[1]);
  const double L = l1 * l2;
  const double cross = d1[1] * d2[0] - d2[1] * d1[0];
  const double dot = d1[0] * d2[0] + d1[1] * d2[1];
  // The cross product vanishes for collinear legs, and L - dot, the divisor below, for legs in the
  // same direction. The arc then becomes a line to the corner, reported as both tangent points.
  // The limits are absolute, not relative to the leg lengths.
  if (std::fabs(cross) < 1e-6 || std::fabs(L - dot) < 1e-6 || l1 == 0 || l2 == 0) {
    MoveOrLine(context, p1[0], p1[1]);
    t[0] = t[2] = p1[0];
    t[1] = t[3] = p1[1];
    return false;
  }
  // The distance from the corner to each tangent point, r / tan(half the corner angle). Two legs
  // of 10 at a right angle with r = 2 give 2 * 100 / (100 - 0) = 2. A zero radius gives 0 and ends
  // in a plain line to the corner.
  const double dist = std::fabs(r * cross / (L - dot));
  t[0] = p1[0] + d1[0] * dist / l1;
  t[1] = p1[1] + d1[1] * dist / l1;
  t[2] = p1[0] + d2[0] * dist / l2;
  t[3] = p1[1] + d2[1] * dist / l2;
  // The centre on the bisector, at sqrt(dist^2 + r^2) from the corner.
  double u[2] = {d1[0] / l1 + d2[0] / l2, d1[1] / l1 + d2[1] / l2};
  const double ul = std::hypot(u[0], u[1]);
  u[0] /= ul;
  u[1] /= ul;
  const double cd = std::sqrt(dist * dist + r * r);
  const double cx = p1[0] + u[0] * cd, cy = p1[1] + u[1] * cd;
  const double s = std::atan2(t[1] - cy, t[0] - cx), e = std::atan2(t[3] - cy, t[2] - cx);
  // Brought into the half turn that the arc really covers. With the corner at the origin, legs
  // along +x and +y and r = 2, the centre is (2, 2), s is -90 and e is 180 degrees: the difference
  // of 270 becomes -90.
  double sweep = e - s;
  while (sweep > 3.14159265358979323846) sweep -= 2 * 3.14159265358979323846;
  while (sweep <= -3.14159265358979323846) sweep += 2 * 3.14159265358979323846;
  const double box[4] = {cx - r, cy - r, cx + r, cy + r};
  // Room for two pieces is enough, since the sweep is at most half a turn.
  double out[8 * 2];
  const int32_t n = psarcbezier(box, out, s / kDegrees, sweep / kDegrees);
  MoveOrLine(context, t[0], t[1]);
  for (int32_t i = 0; i < n; ++i) Curve(context, out + 8 * i + 2);
  return true;
}

void op_arct(InterpContext* c, const PsObject*) {
  double t[4];
  // The tangent points are of no use here; arct leaves nothing on the stack.
  TangentArc(c, t);
  psopdec_(c, 5);
}

void op_arcto(InterpContext* c, const PsObject*) {
  double t[4];
  TangentArc(c, t);
  // Five operands become four results: r is popped and the other four slots are overwritten with
  // the two tangent points, the first one deepest.
  psopdec_(c, 1);
  for (int32_t i = 0; i < 4; ++i) ps_real(psopat_(c, 3 - i), t[i]);
}

// ----- construction -------------------------------------------------------------------------

void op_newpath(InterpContext* c, const PsObject*) { PthClear(CurPath(c)); }

void op_moveto(InterpContext* c, const PsObject*) {
  const double pt[2] = {Num(c, 1), Num(c, 0)};
  GStateRecord* gs = Gs(c);
  PATH_MoveToCTM(gs->path, gs->ctm, pt);
  psopdec_(c, 2);
}

void op_lineto(InterpContext* c, const PsObject*) {
  const double pt[2] = {Num(c, 1), Num(c, 0)};
  GStateRecord* gs = Gs(c);
  PATH_LineToCTM(gs->path, gs->ctm, pt);
  psopdec_(c, 2);
}

void op_curveto(InterpContext* c, const PsObject*) {
  double p[6];
  for (int32_t i = 0; i < 6; ++i) p[i] = Num(c, 5 - i);
  // Comes after the operands are read, so a wrong operand is reported ahead of a missing current
  // point.
  RequirePoint(c);
  Curve(c, p);
  psopdec_(c, 6);
}

// rmoveto and rlineto: the offsets added to the current point in user space.
void Relative(InterpContext* c, bool line) {
  RequirePoint(c);
  double cp[2];
  CurrentUserPoint(c, cp);
  const double pt[2] = {cp[0] + Num(c, 1), cp[1] + Num(c, 0)};
  GStateRecord* gs = Gs(c);
  if (line)
    PATH_LineToCTM(gs->path, gs->ctm, pt);
  else
    PATH_MoveToCTM(gs->path, gs->ctm, pt);
  psopdec_(c, 2);
}
void op_rmoveto(InterpContext* c, const PsObject*) { Relative(c, false); }
void op_rlineto(InterpContext* c, const PsObject*) { Relative(c, true); }

void op_rcurveto(InterpContext* c, const PsObject*) {
  RequirePoint(c);
  double cp[2], p[6];
  CurrentUserPoint(c, cp);
  // Even entries are x and odd ones y. All three pairs are offsets from the same starting point,
  // not from one another.
  for (int32_t i = 0; i < 6; ++i) p[i] = Num(c, 5 - i) + cp[i % 2];
  Curve(c, p);
  psopdec_(c, 6);
}

void op_closepath(InterpContext* c, const PsObject*) { PthClosePath(CurPath(c)); }

void op_currentpoint(InterpContext* c, const PsObject*) {
  double cp[2];
  // Throws on an empty path before anything is pushed.
  CurrentUserPoint(c, cp);
  pspushfloat(c, static_cast<float>(cp[0]));
  pspushfloat(c, static_cast<float>(cp[1]));
}

void op_pathbbox(InterpContext* c, const PsObject*) {
  GStateRecord* gs = Gs(c);
  // A box declared by setbbox answers even while the path has no points.
  if (PthCount(gs->path) == 0 && !gs->path->boxDeclared) PS_THROW(kPse_nocurrentpoint);
  double box[4];
  PATH_GetBBoxCTM(gs->path, gs->ctm, box);
  for (double v : box) pspushfloat(c, static_cast<float>(v));
}

void op_setbbox(InterpContext* c, const PsObject*) {
  double box[4];
  for (int32_t i = 0; i < 4; ++i) box[i] = Num(c, 3 - i);
  // Equal edges pass, so a box of zero width or height is accepted; reversed corners are not.
  if (box[0] > box[2] || box[1] > box[3]) PS_THROW(kPse_rangecheck);
  GStateRecord* gs = Gs(c);
  PATH_SetBBoxCTM(gs->path, gs->ctm, box);
  psopdec_(c, 4);
}

void op_flattenpath(InterpContext* c, const PsObject*) {
  GStateRecord* gs = Gs(c);
  if (PthCount(gs->path) == 0) return;
  const DevCaps& caps = c->DevCaps;
  PthFlattenAt(gs->path, gs->flatness, caps.x_dpi / caps.min_pen_width);
  PthDropNearPoints(gs->path, 1e-6);
}

void op_reversepath(InterpContext* c, const PsObject*) { PthReverse(CurPath(c)); }

void op_strokepath(InterpContext* c, const PsObject*) { psstrokepath_(c); }

// ----- clip ----------------------------------------------------------------------------------

void op_clip(InterpContext* c, const PsObject*) { psclip_(c, 0); }
void op_eoclip(InterpContext* c, const PsObject*) { psclip_(c, 1); }
void op_clippath(InterpContext* c, const PsObject*) { psclippath_(c); }
void op_initclip(InterpContext* c, const PsObject*) { psclpini_(c, Gs(c)); }

void op_rectclip(InterpContext* c, const PsObject*) {
  // No gsave as in rectfill, because a grestore would undo the new clip. The rectangles therefore
  // replace the caller's path, which is empty afterwards.
  OpPathRectPath(c);
  psclip_(c, 0);
  PthClear(CurPath(c));
}

// ----- pathforall -------------------------------------------------------------------------------

// The frame (from the top of the execution stack): IN_pathforall, close,
// curve, line, move, the path copy, the index.
PsObject* XAt(InterpContext* c, int32_t i) { return ExecIndex(psexec_engine_(c), i); }

// One turn of the loop: pushes the points of one segment and schedules the matching procedure. The
// operator pushes itself back first, so the engine returns here when that procedure ends. The
// loop's progress lives in the execution stack and not in C++ variables.
void PathforallStep(InterpContext* c) {
  Exec* e = psexec_engine_(c);
  PsObject self;
  ps_oper(&self, kOpINPathforall);
  self.attributes |= kPsExec;
  ExecPush(e, &self);
  PsObject* index = XAt(c, 6);
  PsObject* holder = XAt(c, 5);
  if (!index || !holder || holder->type != kPsPath) PS_THROW(kPse_unregistered);
  Pth* copy = reinterpret_cast<Pth*>(psgetbaggage(c, holder->value.p));
  const int32_t at = index->value.i;
  // At the end of the path, the block is freed and the whole frame of 7 entries goes, including
  // the operator pushed above.
  if (!copy || at >= PthCount(copy)) {
    if (holder->value.p) psfree(c, holder->value.p);
    ExecPopN(e, 7);
    return;
  }
  GStateRecord* gs = Gs(c);
  double pt[2];
  const int32_t type = PthGetPoint(copy, at, nullptr);
  // Defaults for a move; the tests below change them. proc is the procedure's depth in the frame.
  int32_t points = 1, proc = 4;
  if (type == kPthLineTo) proc = 3;
  if (type == kPthCurve) points = 3, proc = 2;
  if (type == kPthClose) points = 0, proc = 1;
  // A curve is stored as three consecutive points, and all of them must lie within the copy.
  if (type == kPthCurve && at + 2 >= PthCount(copy)) PS_THROW(kPse_unregistered);
  for (int32_t k = 0; k < points; ++k) {
    // Uses the CTM as it is at this step, so a procedure that changes it affects the points still
    // to come.
    PATH_GetPointCTM(copy, gs->ctm, at + k, pt);
    pspushfloat(c, static_cast<float>(pt[0]));
    pspushfloat(c, static_cast<float>(pt[1]));
  }
  // Advances by the points used: 3 for a curve, 1 for a move or line. A close yields no
  // coordinates but still fills one place.
  index->value.i = at + (points > 0 ? points : 1);
  // Copied before the push, which would shift the depths by one.
  const PsObject body = *XAt(c, proc);
  ExecPush(e, &body);
}

void op_pathforall(InterpContext* c, const PsObject*) {
  PsObject* p[4];
  // The procedures lie in the order move, line, curve, close, with move deepest.
  for (int32_t i = 0; i < 4; ++i) psopget1_(c, kMaskProc, &p[i], 3 - i);
  GStateRecord* gs = Gs(c);
  if (PthCount(gs->path) == 0) {
    psopdec_(c, 4);
    return;
  }
  Exec* e = psexec_engine_(c);
  // Copied by value, since the operands are popped further down.
  const PsObject procs[4] = {*p[0], *p[1], *p[2], *p[3]};
  // The copy is the baggage of a VM block, so a frame that exit or stop
  // removes leaves nothing behind once its VM goes.
  void* block = psalloc_(c, 8, __FILE__, __LINE__);
  // The loop walks a clone, so its procedures may change or clear the current path freely.
  pssetbaggage(c, block, gco::AsGeneric(GenericClone(gs->path)));
  PsValue v;
  v.p = block;
  const PsObject holder = ps_make(kPsPath, 0, v);
  const PsObject zero = ps_intobj(0);
  // Pushed from the bottom of the frame upwards; PathforallStep relies on this order for its
  // depths.
  ExecPush(e, &zero);
  ExecPush(e, &holder);
  for (const PsObject& proc : procs) ExecPush(e, &proc);
  psopdec_(c, 4);
  PathforallStep(c);
}

// The engine has taken the operator off the execution stack; the step
// puts it back.
void op_IN_pathforall(InterpContext* c, const PsObject*) { PathforallStep(c); }

// ----- encoded user paths ------------------------------------------------------------------

void op_uappendencoded(InterpContext* c, const PsObject*) {
  PsObject* a;
  psopget1_(c, kMaskArray, &a, 0);
  if (a->length != 2) PS_THROW(kPse_typecheck);
  PsObject data, ops;
  psaget(a, 0, &data);
  psaget(a, 1, &ops);
  if ((data.type != kPsArray && data.type != kPsString) || ops.type != kPsString)
    PS_THROW(kPse_typecheck);
  // Both tables are indexed by the operation byte: how many numbers it takes, and the number of
  // the operator that uses them. Byte 3 takes 2 and runs 99, lineto. The numbers must match those
  // in OpPathRegister. -1 marks a byte that runs nothing.
  static constexpr int32_t kCount[12] = {4, 2, 2, 2, 2, 6, 6, 5, 5, 5, 0, 0};
  static constexpr int32_t kOp[12] = {143, 107, 134, 99, 133, 43, 122, 5, 6, 7, 22, -1};
  const uint8_t* bytes = PSSTR_Ptr(&ops);
  const int32_t n = ops.length;
  // a points into the operand stack, which the operators below push to and pop from; the copy
  // identifies the operand at the end.
  const PsObject keep = *a;
  Exec* e = psexec_engine_(c);
  int32_t index = 0, repeat = 1;
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t b = bytes[i];
    // A byte above 32 is a repeat count for the next operation: 35 means 3 times. Of two counts in
    // a row, the later one holds.
    if (b > 32) {
      repeat = b - 32;
      continue;
    }
    if (b >= 12) PS_THROW(kPse_typecheck);
    // Each repetition takes fresh numbers, so 35 followed by 3 draws three lines from six numbers.
    // When the data run out, an array gives rangecheck and a string typecheck.
    for (int32_t r = 0; r < repeat; ++r) {
      for (int32_t k = 0; k < kCount[b]; ++k) {
        PsObject v;
        if (data.type == kPsArray) {
          if (index >= data.length) PS_THROW(kPse_rangecheck);
          psaget(&data, index++, &v);
        } else if (!NumStrGet(&data, index++, &v)) {
          PS_THROW(kPse_typecheck);
        }
        pspushobj(c, v);
      }
      if (kOp[b] >= 0) ExecExecuteOp(e, kOp[b]);
    }
    repeat = 1;
  }
  // The operand is below what the operators consumed.
  PsObject* top = psopat_(c, 0);
  // Popped only if the top is still that same array, by type and storage.
  if (top->type == keep.type && top->value.p == keep.value.p) psopdec_(c, 1);
}

void op_intersectingpaths(InterpContext* c, const PsObject*) {
  VmState* v = ps_vmstate(c);
  // Needs a gsave before it: the path tested against the current one belongs to the state just
  // below the top.
  if (!v || StackCount(v->gxStack) < 2) PS_THROW(kPse_unregistered);
  GxState* below = StackIndexPtr<GxState>(v->gxStack, 1);
  Pth* other = below->record.path;
  Pth* mine = CurPath(c);
  // A missing or empty path on either side answers false without running the test.
  const bool cuts = other && PthCount(other) > 0 && PthCount(mine) > 0 &&
                    PthCutsPath(other, mine, 1) != 0;
  pspushbool(c, cuts);
}

}  // namespace

// ----- rectangles ---------------------------------------------------------------------------------

void OpPathRectPath(InterpContext* c) {
  PsObject* top;
  psopget1_(c, kMaskNumber | kMaskString | kMaskArray, &top, 0);
  PsObject draw;
  // The drawing itself is done by a systemdict procedure that takes x y w h from the operand
  // stack.
  if (ps_dictfind(pssystemdict_(c)->value.dict, "@drawrect", &draw) != 0) PS_THROW(kPse_undefined);
  // The rectangles replace the current path; callers that must keep it wrap this in a gsave.
  PthClear(CurPath(c));
  // In this form x y w h already lie where @drawrect expects them, and no operand of our own is
  // left to pop.
  if (top->type == kPsInteger || top->type == kPsReal) {
    psexec_(c, &draw);
    return;
  }
  // Copied because the numbers pushed below go on the same stack that top points into.
  const PsObject operand = *top;
  if (operand.type == kPsString) {
    int32_t count = 0;
    // Eight numbers make two rectangles; six are refused. An empty string passes and leaves an
    // empty path.
    if (!NumStrCount(&operand, &count) || count % 4 != 0) PS_THROW(kPse_rangecheck);
    for (int32_t i = 0; i < count; i += 4) {
      for (int32_t k = 0; k < 4; ++k) {
        PsObject v;
        if (!NumStrGet(&operand, i + k, &v)) PS_THROW(kPse_unregistered);
        pspushobj(c, v);
      }
      psexec_(c, &draw);
    }
  } else {
    if (operand.length % 4 != 0) PS_THROW(kPse_rangecheck);
    for (int32_t i = 0; i < operand.length; i += 4) {
      for (int32_t k = 0; k < 4; ++k) {
        PsObject v;
        psaget(&operand, i + k, &v);
        pspushobj(c, v);
      }
      psexec_(c, &draw);
    }
  }
  // The operand lies below whatever @drawrect consumed.
  psopdec_(c, 1);
}

// op_uappendencoded runs several of these operators by number, so a number changed here must be
// changed in its table as well.
extern "C" void OpPathRegister(InterpContext* context) {
  psregister_(context, 5, "arc", op_arc);
  psregister_(context, 6, "arcn", op_arcn);
  psregister_(context, 7, "arct", op_arct);
  psregister_(context, 8, "arcto", op_arcto);
  psregister_(context, 20, "clip", op_clip);
  psregister_(context, 21, "clippath", op_clippath);
  psregister_(context, 22, "closepath", op_closepath);
  psregister_(context, 40, "currentpoint", op_currentpoint);
  psregister_(context, 43, "curveto", op_curveto);
  psregister_(context, 58, "eoclip", op_eoclip);
  psregister_(context, 68, "flattenpath", op_flattenpath);
  psregister_(context, 99, "lineto", op_lineto);
  psregister_(context, 107, "moveto", op_moveto);
  psregister_(context, 111, "newpath", op_newpath);
  psregister_(context, 115, "pathbbox", op_pathbbox);
  psregister_(context, 116, "pathforall", op_pathforall);
  psregister_(context, kOpINPathforall, "IN_pathforall", op_IN_pathforall);
  psregister_(context, 122, "rcurveto", op_rcurveto);
  psregister_(context, 127, "rectclip", op_rectclip);
  psregister_(context, 133, "rlineto", op_rlineto);
  psregister_(context, 134, "rmoveto", op_rmoveto);
  psregister_(context, 143, "setbbox", op_setbbox);
  psregister_(context, 168, "strokepath", op_strokepath);
  psregister_(context, 176, "uappend", nullptr);
  psregister_(context, 177, "ucache", nullptr);
  psregister_(context, 181, "upath", nullptr);
  psregister_(context, 308, "initclip", op_initclip);
  psregister_(context, 332, "reversepath", op_reversepath);
  psregister_(context, 364, "ustrokepath", nullptr);
  psregister_(context, 511, "uappendencoded", op_uappendencoded);
  psregister_(context, 515, "intersectingpaths", op_intersectingpaths);
}
