// Stroke: the path goes to the device as a native polyline, or the stroke
// becomes its outline (strokepath) which is filled. The choice follows the
// device's capabilities: caps and joins it draws, dash entries it takes,
// curves in lines, clipping, and whether the pen stays round under the CTM.
#include <algorithm>
#include <cmath>

#include "colour/clr.h"
#include "geometry/lineemul.h"
#include "geometry/matrix.h"
#include "geometry/path.h"
#include "interp/psmatrix.h"
#include "interp/pserror.h"
#include "paint/dvsend.h"
#include "paint/gxstate.h"
#include "paint/paint.h"

namespace {

constexpr double kRoot2 = 1.414213;
// Most records a dashed or outlined stroke may produce: beyond it the
// stroke is a limitcheck (a document's tiny dashes or huge paths).
constexpr double kMaxStrokeRecords = 4.0e6;

void Distance(const float ctm[6], double x, double y, double* ox, double* oy) {
  *ox = ctm[0] * x + ctm[2] * y;
  *oy = ctm[1] * x + ctm[3] * y;
}

// The path through a matrix (or its inverse), in place.
void Through(Pth* path, const float ctm[6], bool inverse) {
  GcoRef<Matrix> m(gco::ccall<MatrixCls::New>(MatrixBind()));
  for (int i = 0; i < 6; ++i) m->m[i] = ctm[i];
  if (inverse) {
    const double det = m->m[0] * m->m[3] - m->m[1] * m->m[2];
    if (!(std::fabs(det) > 1e-12) || !std::isfinite(det)) PS_THROW(kPse_undefinedresult);
    matrix_invert(m->m);
  }
  PthTransform(path, m.get());
}

// Total length of a flattened path's segments.
double PathLength(Pth* path) {
  const int32_t n = PthCount(path);
  double total = 0, px = 0, py = 0;
  for (int32_t i = 0; i < n; ++i) {
    double pt[2];
    const int32_t t = PthGetPoint(path, i, pt);
    if (t != kPthMoveTo) total += std::hypot(pt[0] - px, pt[1] - py);
    px = pt[0];
    py = pt[1];
  }
  return total;
}

void FlattenPath(InterpContext* context, Pth* path, float flatness) {
  const DevCaps& caps = context->DevCaps;
  PthFlattenAt(path, flatness, caps.x_dpi / caps.min_pen_width);
  PthDropNearPoints(path, 1e-6);
}

// The current path replaced by its dashed version (user space).
void DashPath(InterpContext* context) {
  GStateRecord* gs = context->GState;
  if (gs->dash_count <= 0) return;
  double dashes[16], period = 0;
  for (int i = 0; i < gs->dash_count; ++i) {
    dashes[i] = gs->dash[i];
    period += dashes[i];
  }
  GcoRef<Pth> user(GenericClone(gs->path));
  Through(user.get(), gs->ctm, true);
  const double pieces = PathLength(user.get()) / period * gs->dash_count + PthCount(user.get());
  if (!(pieces < kMaxStrokeRecords)) PS_THROW(kPse_limitcheck);
  GcoRef<Pth> dashed(LINEMU_Dashes(user.get(), gs->dash_count, dashes, gs->dash_offset));
  Through(dashed.get(), gs->ctm, false);
  PthSwap(gs->path, dashed.get());
}

// The current path replaced by the outline of its stroke (user space).
void ThickenPath(InterpContext* context) {
  GStateRecord* gs = context->GState;
  double tx, ty;
  Distance(gs->ctm, gs->line_width, gs->line_width, &tx, &ty);
  if (std::fabs(tx) <= 1 && std::fabs(ty) <= 1) return;  // a thin line is its centre line
  if (PthCount(gs->path) * 110.0 > kMaxStrokeRecords) PS_THROW(kPse_limitcheck);
  GcoRef<Pth> user(GenericClone(gs->path));
  Through(user.get(), gs->ctm, true);
  GcoRef<Pth> outline(LINEMU_Polygonize(user.get(), static_cast<int>(gs->line_cap),
                                        static_cast<int>(gs->line_join), gs->line_width,
                                        gs->miter_limit));
  Through(outline.get(), gs->ctm, false);
  PthSwap(gs->path, outline.get());
}

bool PenNotRound(const InterpContext* context, const float ctm[6], double len) {
  auto ratio = [&](double ax, double ay, double bx, double by) {
    double x1, y1, x2, y2;
    Distance(ctm, ax, ay, &x1, &y1);
    Distance(ctm, bx, by, &x2, &y2);
    const double l1 = std::hypot(x1, y1);
    return l1 > 0 ? std::fabs(std::hypot(x2, y2) / l1 - 1) : 0.0;
  };
  const double pen = context->DevCaps.min_pen_width;
  for (double r : {ratio(100, 100, -100, 100), ratio(100, 0, 0, 100)})
    if (len * r > pen && r > 0.05) return true;
  return false;
}

void Outline(InterpContext* context) {
  psstrokepath_(context);
  psfill_(context, 0, context->GState->path);
}

}  // namespace

double gx_transformed_length(const float ctm[6], double w) {
  double x, y;
  Distance(ctm, w, w, &x, &y);
  return std::hypot(x, y);
}

void psstrokepath_(InterpContext* context) {
  GStateRecord* gs = context->GState;
  if (!gs || !gs->path) PS_THROW(kPse_unregistered);
  FlattenPath(context, gs->path, gs->flatness);
  // An error while dashing or outlining puts the path back as it was.
  GcoRef<Pth> before(GenericClone(gs->path));
  rt_TryBlock blk;
  RT_TRY(blk) {
    DashPath(context);
    ThickenPath(context);
  }
  RT_CATCH(blk) {
    PthSwap(gs->path, before.get());
    rt_RethrowException(&blk.code);
  }
  PthSetAux(gs->path, 1);
}

void psstroke_(InterpContext* context) {
  GStateRecord* gs = context->GState;
  if (!gs || !gs->path) PS_THROW(kPse_unregistered);
  psclipflush_(context);
  if (gs->no_paint) {
    gs->paint_kind = 1;
    return;
  }
  Pth* path = gs->path;
  if (PthCount(path) == 0) return;
  const DevCaps& caps = context->DevCaps;
  if ((caps.line_flags & 7) == 0) return Outline(context);
  double tx, ty;
  Distance(gs->ctm, gs->line_width, gs->line_width, &tx, &ty);
  tx = std::fabs(tx);
  ty = std::fabs(ty);
  const double len = std::hypot(tx, ty);
  const bool thin = tx <= 2 * caps.min_pen_width && ty <= 2 * caps.min_pen_width;
  const int32_t clipKind = pscliptype_(context);
  if (!thin) {
    if (gs->color && ClrGetKind(gs->color) == kClrKindPattern) return Outline(context);
    if (!caps.any_pen_shape && PenNotRound(context, gs->ctm, len)) return Outline(context);
    if (clipKind > caps.draw_clip_level) return Outline(context);
    if (gs->line_cap > 2 || !(caps.line_flags & (1u << gs->line_cap))) return Outline(context);
    if (PthCount(path) >= 3 && (gs->line_join > 2 || !(caps.line_flags & (8u << gs->line_join))))
      return Outline(context);
  }
  DevLineRecord r{};
  bool flattened = false;
  if (gs->dash_count > caps.max_dashes) {
    FlattenPath(context, path, gs->flatness);
    DashPath(context);
    flattened = true;
  } else {
    r.n_dashes = gs->dash_count;
  }
  if (!flattened && ((caps.curve_flags & 2) == 0 || clipKind > caps.draw_clip_level))
    FlattenPath(context, path, gs->flatness);
  r.width_f = static_cast<float>(len / kRoot2);
  r.width = std::max(1, static_cast<int32_t>(std::min(r.width_f + 0.5, 2.0e9)));
  for (int32_t i = 0; i < r.n_dashes && i < kDvMaxDashes; ++i)
    r.dashes[i] = static_cast<float>(gx_transformed_length(gs->ctm, gs->dash[i]) / kRoot2);
  r.dash_offset = static_cast<float>(gx_transformed_length(gs->ctm, gs->dash_offset) / kRoot2);
  if (gs->dash_offset < 0) r.dash_offset = -r.dash_offset;
  r.cap = gs->line_cap;
  r.join = gs->line_join;
  r.miter_limit = gs->miter_limit;
  if (!psnatstrokecolor(context, r.color.c)) {
    PthClear(path);
    return;
  }
  r.alpha = gs->stroke_alpha;
  if ((caps.line_flags & 0x40) == 0)
    r.color.c[0] = static_cast<uint16_t>(psgetclrindex_(context, r.color.c));
  PthIntLock ints(path);
  if (ints.count() > 0) {
    r.n_points = ints.count();
    r.points = reinterpret_cast<int32_t(*)[2]>(ints.xy());
    r.types = ints.types();
    r.path = path;
    psline_(context, &r);
  }
  PthClear(path);
}
