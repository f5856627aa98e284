// Fill: a path becomes a DevPolygonRecord that reaches the device as it is,
// clipped in software against the clip region, converted into polygons
// that fill the same under either rule (when the device lacks the rule
// asked for), split one record per subpath (stroke outlines), or emulated
// by horizontal lines (a device that fills nothing).
#include <algorithm>
#include <cmath>
#include <vector>

#include "colour/clr.h"
#include "geometry/path.h"
#include "geometry/ply.h"
#include "geometry/rgn.h"
#include "interp/pserror.h"
#include "paint/dvsend.h"
#include "paint/gxstate.h"
#include "paint/paint.h"

namespace {

// Fill decisions.
constexpr int kNothing = -1;
constexpr int kAsIs = 0;
constexpr int kSoftClip = 1;
constexpr int kConvert = 2;
constexpr int kLines = 3;

// The integer form of a path for one fill (released on every path out).
struct Points {
  uint8_t* types = nullptr;
  int32_t* xy = nullptr;
  int32_t n = 0;
  Pth* path = nullptr;
  void Take(Pth* p) {
    Release();
    path = p;
    n = PthLock(p, &types, &xy);
  }
  void Release() {
    if (path) PthUnlock(path, types, xy);
    path = nullptr;
    types = nullptr;
    xy = nullptr;
    n = 0;
  }
  ~Points() { Release(); }
};

// The point and type arrays a region function hands back (freed at the
// end of the scope).
struct Owned {
  int32_t* xy = nullptr;
  uint8_t* types = nullptr;
  ~Owned() {
    rt_free(xy);
    rt_free(types);
  }
};

void BoxOf(const int32_t* xy, int32_t n, int32_t box[4]) {
  box[0] = box[1] = 999999999;
  box[2] = box[3] = -999999999;
  for (int32_t i = 0; i < n; ++i) {
    box[0] = std::min(box[0], xy[2 * i]);
    box[1] = std::min(box[1], xy[2 * i + 1]);
    box[2] = std::max(box[2], xy[2 * i]);
    box[3] = std::max(box[3], xy[2 * i + 1]);
  }
}

int RuleCheck(const InterpContext* context, uint32_t evenOdd) {
  const uint8_t rules = context->DevCaps.fill_rules;
  if (evenOdd == 0) return (rules & 2) ? kAsIs : kConvert;
  return (rules & 1) ? kAsIs : kConvert;
}

int FillType(InterpContext* context, const DevPolygonRecord* r) {
  psclipflush_(context);
  const DevCaps& caps = context->DevCaps;
  if ((caps.fill_rules & 3) == 0) return kLines;
  int32_t box[4];
  BoxOf(&r->points[0][0], r->n_points, box);
  ClpState* c = gx_clip(context->GState);
  const int where = c ? ClpCheckBox(c, box) : 1;
  if (where < 0) {
    if (caps.draw_clip_level >= 3 && caps.glyph_brackets && context->font.GlyphBracketDepth > 0)
      return kAsIs;
    return kNothing;
  }
  if (where == 0 && pscliptype_(context) > caps.draw_clip_level) return kSoftClip;
  return RuleCheck(context, r->even_odd);
}

int RegionRule(uint32_t evenOdd) { return evenOdd == 0 ? kRgnNonZero : kRgnEvenOdd; }

// The box of what the clip lets through (the page's when the clip region
// leaves it open): 1 with a box, 0 when nothing is visible, -1 without a
// bound.
int VisibleBox(InterpContext* context, int32_t box[4]) {
  ClpState* c = gx_clip(context->GState);
  if (c && c->empty) return 0;
  const int kind = c && c->region ? Rgn_GetBox(c->region, box) : -1;
  if (kind >= 0) return kind;
  const float* page = context->DevCaps.page_box;
  if (page[0] == 0 && page[2] == 0) return -1;
  const double edges[4] = {std::floor(std::min(page[0], page[2])),
                           std::floor(std::min(page[1], page[3])),
                           std::ceil(std::max(page[0], page[2])) + 1,
                           std::ceil(std::max(page[1], page[3])) + 1};
  for (int i = 0; i < 4; ++i) {
    if (!(std::fabs(edges[i]) < 2e9)) return -1;
    box[i] = static_cast<int32_t>(edges[i]);
  }
  return 1;
}

int32_t Device(InterpContext* context, int32_t op, DevPolygonRecord* r) {
  r->shading_emulation = context->paint.ShadingEmulation;
  return dv_send(context, op, r, op == DV_POLYGON ? kDvMandatory : 0);
}

// Sends a polygon whose points are replaced by region outlines.
int32_t SendOutline(InterpContext* context, DevPolygonRecord* r, Rgn* region, uint32_t evenOdd) {
  Owned out;
  // Outlines with straight runs merged where the pixels stay the same.
  const int32_t n = Region2Polygons(region, &out.xy, &out.types, 1024);
  if (n <= 0) return 0;
  DevPolygonRecord copy = *r;
  copy.even_odd = evenOdd;
  copy.n_points = n;
  copy.points = reinterpret_cast<int32_t(*)[2]>(out.xy);
  copy.types = out.types;
  copy.path = nullptr;
  return Device(context, DV_POLYGON, &copy);
}

// A device without the rule asked for: the polygon engine splits the
// (flattened) subpaths at their crossings into faces and drops the holes
// and the faces the rule leaves unfilled; each face left goes as a polygon
// of its own (its outline and holes), which any rule fills alike. When the
// engine removes nothing (or gives up on the input) the fill goes as it is.
int32_t Convert(InterpContext* context, DevPolygonRecord* r) {
  const DevCaps& caps = context->DevCaps;
  if (r->n_points <= 0 || (caps.max_convert_points > 0 && r->n_points >= caps.max_convert_points))
    return Device(context, DV_POLYGON, r);
  GcoRef<Ply> engine(PlyNew(caps.device_height != 0));
  int32_t start = 0;
  while (start < r->n_points) {
    int32_t end = start + 1;
    while (end < r->n_points && r->types[end] != kDvMoveTo) ++end;
    const uint32_t n = static_cast<uint32_t>(end - start);
    PlyPolygon* poly = PlyNewPolygon(n + 1);
    for (uint32_t i = 0; i < n; ++i) {
      poly->points[2 * i] = r->points[start + i][0];
      poly->points[2 * i + 1] = r->points[start + i][1];
    }
    poly->points[2 * n] = r->points[start][0];  // closed on its first point
    poly->points[2 * n + 1] = r->points[start][1];
    poly->count = n + 1;
    PlyAddPolygon(engine.get(), poly);
    PlyFreePolygonList(poly);
    start = end;
  }
  if (PlyIntersect(engine.get()) != 0 || PlyBuildRegions(engine.get()) != 0)
    return Device(context, DV_POLYGON, r);
  PlyAttachHoles(engine.get());
  const int removed = PlyRemoveHoles(engine.get()) + PlyApplyFillRule(engine.get(), r->even_odd == 0);
  if (removed == 0) return Device(context, DV_POLYGON, r);
  std::vector<int32_t> xy;
  std::vector<uint8_t> types;
  for (int i = 0, count = PlyRegionCount(engine.get()); i < count; ++i) {
    PlyPolygon* list = PlyRegionPolygons(engine.get(), i);
    xy.clear();
    types.clear();
    for (PlyPolygon* p = list; p; p = p->next)
      for (uint32_t k = 0; k < p->count; ++k) {
        xy.push_back(PthToInt32(p->points[2 * k]));
        xy.push_back(PthToInt32(p->points[2 * k + 1]));
        types.push_back(k == 0 ? kDvMoveTo : kDvLineTo);
      }
    PlyFreePolygonList(list);
    if (types.empty()) continue;
    DevPolygonRecord face = *r;
    face.even_odd = 0;
    face.path = nullptr;
    face.n_points = static_cast<int32_t>(types.size());
    face.points = reinterpret_cast<int32_t(*)[2]>(xy.data());
    face.types = types.data();
    face.shading_emulation = 0;
    if (const int32_t answer = dv_send(context, DV_POLYGON, &face, kDvMandatory)) return answer;
  }
  return 0;
}

int32_t Send(InterpContext* context, int32_t op, DevPolygonRecord* r, int decision) {
  psclipflush_(context);
  switch (decision) {
    case kAsIs:
      return Device(context, op, r);
    case kSoftClip: {
      // Only what the clip's box holds is scan converted; the intersection
      // with the clip region is the same.
      int32_t clipBox[4];
      const ScanWithin within(VisibleBox(context, clipBox), clipBox, 0);
      if (within.Empty()) return 0;
      Rgn* own = Rgn_NewPath(r->n_points, &r->points[0][0], r->types, RegionRule(r->even_odd));
      if (!own) return 0;
      ClpState* c = gx_clip(context->GState);
      GcoRef<Rgn> visible(c && c->region ? Rgn_Merge(own, c->region) : own);
      const uint32_t rule = (context->DevCaps.fill_rules & 1) ? 0xFFFFFFFFu : 0;
      return SendOutline(context, r, visible.get(), rule);
    }
    case kConvert:
      return Convert(context, r);
    case kLines: {
      int32_t box[4];
      BoxOf(&r->points[0][0], r->n_points, box);
      const double pen = context->DevCaps.min_pen_width;
      // Lines within a pen's width and a step of the visible box are drawn
      // (whoever clips them); the region and the lines stop there.
      int32_t clipBox[4];
      const int64_t margin = 2 + static_cast<int64_t>(std::min(1e6, std::max(0.0, 2 * pen)));
      const ScanWithin within(VisibleBox(context, clipBox), clipBox, margin);
      if (within.Empty()) return 0;
      int32_t guard[4];
      within.Box(guard);
      GcoRef<Rgn> own(
          Rgn_NewPath(r->n_points, &r->points[0][0], r->types, RegionRule(r->even_odd)));
      if (!own) return 0;
      DevLineRecord line{};
      line.width = std::max(1, static_cast<int32_t>(pen));
      line.width_f = static_cast<float>(pen);
      line.miter_limit = 10.0f;
      line.color = r->color;
      line.alpha = 1.0f;
      // A pen thinner than 0.75 units would make the step 0: one unit then.
      const int32_t step = std::max(1, static_cast<int32_t>(4.0 / 3.0 * pen));
      // The same rows from the top down, the first one below the guard's
      // bottom skipped to (the region holds nothing outside the guard).
      int64_t top = box[3];
      if (top >= guard[3]) top -= (top - guard[3]) / step * step;
      const int64_t bottom = std::max<int64_t>(box[1], guard[1] - 1);
      const int32_t left = std::max(box[0], guard[0] - 1);
      const int32_t right = std::min(box[2], guard[2]);
      if (left > right) return 0;
      for (int64_t y = top; y >= bottom; y -= step) {
        const int32_t seg[4] = {left, static_cast<int32_t>(y), right, static_cast<int32_t>(y)};
        const uint8_t segTypes[2] = {kDvMoveTo, kDvLineTo};
        Owned cut;
        const int32_t n = Rgn_ClipPath(own.get(), 2, seg, segTypes, &cut.xy, &cut.types);
        if (n <= 0 || !cut.xy) continue;
        line.n_points = n;
        line.points = reinterpret_cast<int32_t(*)[2]>(cut.xy);
        line.types = cut.types;
        psline_(context, &line);
      }
      return 0;
    }
    default:
      return 0;
  }
}

// Each subpath a record of its own (stroke outlines on a device without
// pattern fills: the segment polygons must not cancel each other).
void FillSubpaths(InterpContext* context, Pth* path, const DevPolygonRecord* r) {
  const int32_t n = r->n_points;
  int32_t start = 0;
  while (start < n) {
    int32_t end = start + 1;
    while (end < n && r->types[end] != kDvMoveTo) ++end;
    DevPolygonRecord one = *r;
    one.n_points = end - start;
    one.points = r->points + start;
    one.types = r->types + start;
    GcoRef<Pth> scratch(PthNewFromInts(one.n_points, one.types, &one.points[0][0], PathBind()));
    one.path = scratch.get();
    const int decision = FillType(context, &one);
    Send(context, DV_POLYGON, &one, decision);
    start = end;
  }
  (void)path;
}

// The fill colour as a Pattern colour, or null (also while the host asks
// for Pattern colours to be filled like plain ones).
ClrPat* PatternOf(InterpContext* context, Clr* colour) {
  if (!colour || context->paint.PatternBypass || ClrGetKind(colour) != kClrKindPattern)
    return nullptr;
  return SafeCast<ClrPat>(colour);
}

// The pattern paints the path itself; the current path is emptied after.
void PaintPattern(ClrPat* pattern, Pth* path, uint32_t rule, bool current) {
  GcoRef<Pth> keep(path);
  GCO_Use(path);
  ClrPatFillPath(pattern, path, static_cast<int32_t>(rule));
  if (current) PthClear(path);
}

void FlattenForFill(Pth* path) {
  PthFlatten(path);
  PthDropNearPoints(path, 1e-6);
  PthCloseSubpaths(path);
}

}  // namespace

void psfill_(InterpContext* context, uint32_t rule, Pth* path) {
  GStateRecord* gs = context->GState;
  if (!gs || !path) PS_THROW(kPse_unregistered);
  if (gs->no_paint) {
    gs->paint_kind = 0;
    return;
  }
  const bool current = path == gs->path;
  // A Pattern colour paints itself when the device takes no pattern fills,
  // while one is being offered, or when it is no tiling pattern.
  ClrPat* pattern = PatternOf(context, gs->color);
  if (pattern && (ClrPatGetPaintType(pattern) == 0 || !context->DevCaps.pattern_fills ||
                  context->paint.InPatternFill)) {
    PaintPattern(pattern, path, rule, current);
    return;
  }
  psclipflush_(context);
  // Nothing to fill: no records, or move-tos only.
  bool area = false;
  for (int32_t i = 0, n = PthCount(path); i < n && !area; ++i)
    area = PthGetPoint(path, i, nullptr) != kPthMoveTo;
  if (!area) {
    if (current) PthClear(path);
    return;
  }
  DevPolygonRecord r{};
  if (!psnatfillcolor(context, r.color.c)) {
    if (current) PthClear(path);
    return;
  }
  const DevCaps& caps = context->DevCaps;
  r.alpha = gs->fill_alpha;
  if ((caps.line_flags & 0x40) == 0) r.color.c[0] = static_cast<uint16_t>(psgetclrindex_(context, r.color.c));
  r.even_odd = rule;
  r.path = path;
  Points pts;
  pts.Take(path);
  r.n_points = pts.n;
  r.points = reinterpret_cast<int32_t(*)[2]>(pts.xy);
  r.types = pts.types;
  int decision = FillType(context, &r);
  if (decision != kNothing &&
      ((caps.curve_flags & 4) == 0 || decision == kSoftClip || decision == kLines ||
       decision == kConvert)) {
    FlattenForFill(path);
    pts.Take(path);
    r.n_points = pts.n;
    r.points = reinterpret_cast<int32_t(*)[2]>(pts.xy);
    r.types = pts.types;
  }
  if (decision != kNothing && r.n_points > 0 && pattern) {
    // Offered whole to the device; refused, the pattern paints itself.
    DevPatternFillRecord offer{};
    offer.area = r;
    offer.pattern = gs->color;
    offer.area.shading_emulation = context->paint.ShadingEmulation;
    context->paint.InPatternFill = 1;
    int32_t answer;
    {
      struct Clear {
        uint32_t* flag;
        ~Clear() { *flag = 0; }
      } clear{&context->paint.InPatternFill};
      answer = dv_send(context, DV_PATTERN_FILL, &offer, 0);
    }
    pts.Release();
    if (answer != 0) return PaintPattern(pattern, path, rule, current);
  } else if (decision != kNothing && r.n_points > 0) {
    if (!caps.pattern_fills && PthGetAux(path) == 1)
      FillSubpaths(context, path, &r);
    else
      Send(context, DV_POLYGON, &r, decision);
  }
  pts.Release();
  if (current) PthClear(path);
}

void psline_(InterpContext* context, DevLineRecord* r) {
  const DevCaps& caps = context->DevCaps;
  if (pscliptype_(context) > caps.draw_clip_level) {
    ClpState* c = gx_clip(context->GState);
    if (c && c->region) {
      Owned pieces;
      const int32_t n = Rgn_ClipPath(c->region, r->n_points, &r->points[0][0], r->types,
                                     &pieces.xy, &pieces.types);
      if (n <= 0 || !pieces.xy) return;
      DevLineRecord cut = *r;
      cut.n_points = n;
      cut.points = reinterpret_cast<int32_t(*)[2]>(pieces.xy);
      cut.types = pieces.types;
      dv_send(context, DV_POLYLINE, &cut, kDvMandatory);
      return;
    }
  }
  dv_send(context, DV_POLYLINE, r, kDvMandatory);
}
