// The output device object: its senders, attribute queries, fills,
// strokes, clips, pages, shadings, transparency and extension slots.
#include "paint/dvzmu.h"
#include "paint/dvzmu_imp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "colour/clr.h"
#include "geometry/gxe.h"
#include "geometry/pth.h"
#include "interp/gstate.h"
#include "interp/pserror.h"
#include "paint/dvsend.h"
#include "runtime/gco_options.h"

namespace {

using namespace dvzmu_detail;

// Turns the drawing requests made on a Dv into records and sends them to the context's device
// procedure. Fills, strokes, shadings, groups and soft masks pass through DvZmu_Call, which puts a
// Snapshot of the graphics state in place for the length of the call; clips, pages and some
// extensions go through Direct and see the live state. Slots for optional features read the
// capability block first and answer without a call when the device lacks the feature. Records
// borrow locked path points and colours, so they hold good only until the call returns. Shadings
// share two pieces of state: the installed shader-info function and the context's ShadingEmulation
// flag, set by a refused shading and cleared by DvZmu_EndShading.
DvShaderInfo gShaderInfo = nullptr;




// A direct call: no snapshot, no marks.
int32_t Direct(DvZmu* self, int32_t op, void* record) {
  return dv_send(self->context, op, record, kDvNoCount);
}

// The live graphics state put back however the call ends.
class Snapshot {
 public:
  // Without a live state nothing is swapped, and the destructor then has nothing to put back.
  // Otherwise the copy becomes GState and the live record becomes OuterGState, so a device can
  // still reach the real state during the call.
  Snapshot(InterpContext* context, DvZmu* self, Clr* colour, uint32_t overprint)
      : context_(context), live_(context->GState), outer_(context->OuterGState) {
    if (!live_) return;
    copy_ = *live_;
    copy_.color = colour;
    copy_.overprint = overprint;
    copy_.overprint_mode = self->overprintMode;
    copy_.blend_mode = AsDv(self)->blendMode;
    copy_.stroke_alpha = static_cast<float>(AsDv(self)->strokeAlpha);
    copy_.fill_alpha = static_cast<float>(AsDv(self)->fillAlpha);
    context->OuterGState = live_;
    context->GState = &copy_;
  }
  // Restores both pointers, not just GState, so nested calls unwind in order: an inner snapshot
  // gives back the outer one's copy. What the device wrote into the copy's own fields is dropped
  // with it.
  ~Snapshot() {
    if (!live_) return;
    context_->GState = live_;
    context_->OuterGState = outer_;
  }
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

 private:
  InterpContext* context_;
  GStateRecord* live_;
  GStateRecord* outer_;
  GStateRecord copy_;
};

// Integer points and types of a path, unlocked at the end of the scope.
class LockedPath {
 public:
  // The lock hands out a types array and a flat x, y array, which points() presents as pairs.
  // Pointers stored in a record from here dangle once this object goes out of scope, so the device
  // call must happen inside that scope.
  explicit LockedPath(Pth* p) : p_(p) { n_ = PthLock(p, &types_, &xy_); }
  ~LockedPath() { PthUnlock(p_, types_, xy_); }
  LockedPath(const LockedPath&) = delete;
  LockedPath& operator=(const LockedPath&) = delete;
  int32_t count() const { return n_; }
  uint8_t* types() const { return types_; }
  int32_t (*points() const)[2] { return reinterpret_cast<int32_t(*)[2]>(xy_); }

 private:
  Pth* p_;
  uint8_t* types_ = nullptr;
  int32_t* xy_ = nullptr;
  int32_t n_ = 0;
};

[[noreturn]] void Failure() { GXE_THROW(kGxe_Failure); }

// ----- construction ---------------------------------------------------------------------------

int32_t SaturatingMegabytes(int32_t mb) {
  // The product is taken in 64 bits so that it can't overflow: 512 gives 536870912, 2048 would
  // give 2147483648 and is held at 2147483647, and a negative setting becomes 0.
  const int64_t bytes = int64_t{mb} * 1048576;
  return bytes > INT32_MAX ? INT32_MAX : bytes < 0 ? 0 : static_cast<int32_t>(bytes);
}

DvZmu* DvZmu_New(GcoClass* c, ::DeviceProc proc, InterpContext* context) {
  DvZmuBind_C(c);
  // The procedure is stored in the context, not in this object, so it replaces the one used by
  // everything else on the same context. A null proc keeps the one already there.
  if (proc) context->host.DeviceProc = proc;
  DvZmu* d = GenericAlloc<DvZmu>(c);
  d->context = context;
  // Both alphas start opaque, since Snapshot and the records read them even when no caller has set
  // them.
  AsDv(d)->fillAlpha = AsDv(d)->strokeAlpha = 1.0;
  d->imageColourKind = kClrKindRGB;
  d->resizerBytes = SaturatingMegabytes(ini_GetInt("ImageResizerMaxMB", 512));
  d->resizerMinWH = ini_GetInt("ImageResizerMinWH", 32);
  d->resizerOversample = ini_GetInt("ImageResizerMaxOversample", 8);
  d->resizerResolution = ini_GetInt("ImageResizerMaxResolution", 720);
  d->unicodeDingbats = ini_GetBool("UnicodeDingbats", 0) ? 1 : 0;
  d->grabIccJpeg = ini_GetBool("GrabIccJpeg", 0) ? 1 : 0;
  return d;
}

// The glyph work buffers of the text slots, then the Dv part.
void DvZmu_Destroy(DvZmu* self) {
  rt_free(self->glyphPoints);
  rt_free(self->glyphTypes);
  rt_free(self->glyphTags);
  rt_free(self->glyphCounts);
  // The pointers are cleared so that no stale buffer address remains while the Dv finalizer runs.
  self->glyphPoints = nullptr;
  self->glyphTypes = nullptr;
  self->glyphTags = nullptr;
  self->glyphCounts = nullptr;
  gco::supercall<GenericOp::Destroy>(gDv, self);
}

// ----- attributes -----------------------------------------------------------------------------

int32_t Flag(uint32_t word, uint32_t bit) { return Bit(word, bit) ? -1 : 0; }

// Answers come straight from the capability block, apart from the matrix (0) and the device font
// (15). Where `out` is used it must hold six doubles for query 0 and four for query 30; it may be
// null. A number without a case answers 0.
int32_t DvZmu_Query(DvZmu* self, uint32_t what, void* out) {
  const DevCaps& c = Caps(self);
  switch (what) {
    case 0: {
      const GStateRecord* g = self->context->GState;
      if (out && g)
        for (int i = 0; i < 6; ++i) static_cast<double*>(out)[i] = g->ctm[i];
      // The answer is 1 even when nothing was written, for want of `out` or of a graphics state.
      return 1;
    }
    case 1: return c.x_dpi;
    case 2: return c.y_dpi;
    case 3: return Trunc(c.min_pen_width);
    case 5: return c.clip_level;
    case 6: return c.max_dashes;
    case 7: case 8: case 9: case 10: case 11: case 12:
      // Queries 7 to 12 map to bits 0 to 5 of line_flags; query 9, for example, tests 1 << 2,
      // which is 4.
      return Flag(c.line_flags, 1u << (what - 7));
    case 13: return static_cast<int32_t>(c.any_pen_shape);
    case 14: return 1;
    case 15: return self->deviceFontUsable ? 1 : 0;
    case 16: return Flag(c.text_flags, kDevTextInfo);
    case 17: return Flag(c.curve_flags, kDevCurveImages);
    case 18: case 19: return Flag(c.curve_flags, kDevCurveMasks);
    case 20: return Flag(c.image_flags, kDevImageMask8);
    case 21: return Flag(c.curve_flags, kDevCurvePolygons);
    case 22: return Flag(c.curve_flags, kDevCurveLines);
    case 23: return Flag(c.curve_flags, kDevCurveClips);
    case 24: return Flag(c.fill_rules, kDevFillEvenOdd);
    case 25: return Flag(c.fill_rules, kDevFillNonZero);
    // Three kinds of answer: 8 when the device takes glyph bitmaps, 0 when it has no glyph
    // resolution, otherwise -1 or 0 from the glyph-image format bit. The order matters, as the
    // first test wins even with a resolution of 0.
    case 26:
      if (Bit(c.image_flags, kDevImageGlyphBitmaps)) return 8;
      if (c.glyph_resolution == 0) return 0;
      return Flag(c.image_formats, kDevFormatGlyphImages);
    case 27: return c.glyph_resolution;
    case 28: return static_cast<int32_t>(c.glyph_brackets);
    case 29: return static_cast<int32_t>(c.want_textmode);
    case 30:
      if (c.page_box[2] == 0 || c.page_box[3] == 0) return 0;
      if (out)
        for (int i = 0; i < 4; ++i) static_cast<double*>(out)[i] = c.page_box[i];
      return 1;
    default:
      return 0;
  }
}

// Writes into the context's current graphics state, narrowing to float: six doubles for 0, one for
// 1. DvZmu_StrokePath doesn't read this line width; it uses the Dv's own lineWidth.
void DvZmu_Set(DvZmu* self, int32_t what, void* value) {
  GStateRecord* g = self->context->GState;
  if (!g || !value) return;
  const double* v = static_cast<const double*>(value);
  if (what == 0)
    for (int i = 0; i < 6; ++i) g->ctm[i] = static_cast<float>(v[i]);
  else if (what == 1)
    g->line_width = static_cast<float>(v[0]);
}

// Only stores the words. They reach the device in the next Snapshot: the fill word through
// DvZmu_Send, the stroke word through DvZmu_StrokePath, and the mode with either.
void DvZmu_SetOverprint(DvZmu* self, uint32_t stroke, uint32_t fill, uint32_t mode) {
  self->strokeOverprint = stroke;
  self->fillOverprint = fill;
  self->overprintMode = mode;
}

// ----- fills and strokes ----------------------------------------------------------------------

void PolygonArea(DvZmu* self, const LockedPath& lp, Pth* path, DevPolygonRecord* r) {
  r->n_points = lp.count();
  r->points = lp.points();
  r->types = lp.types();
  r->even_odd = AsDv(self)->fillRule == 1 ? 1 : 0;
  DvZmu_NativeColor(self, AsDv(self)->fillColor, &r->color);
  r->alpha = static_cast<float>(AsDv(self)->fillAlpha);
  r->shading_emulation = self->context->paint.ShadingEmulation;
  r->path = path;
}

// Answers 1 when the fill is done and 0 when the device did not do it, leaving the caller to paint
// another way. An empty path counts as done, but an unsupported pattern answers 0 before the path
// is looked at.
int32_t DvZmu_FillPath(DvZmu* self, Pth* path) {
  Clr* fill = AsDv(self)->fillColor;
  const bool pattern = fill && ClrGetKind(fill) == kClrKindPattern;
  if (pattern) {
    // Patterns are offered only to a device that takes them, and not while an earlier pattern fill
    // of this object is still running: a fill made by the device from inside DV_PATTERN_FILL gets
    // 0 here instead of recursing.
    ClrPat* p = SafeCast<ClrPat>(fill);
    if (!p || ClrPatGetPaintType(p) == 0 || Caps(self).pattern_fills == 0 || self->patternFillGuard)
      return 0;
  }
  if (!path || PthCount(path) == 0) return 1;
  uint32_t answer;
  if (pattern) {
    // The reference gives back one use at the end of the scope, so one is added to match it. This
    // keeps the path alive if the device's work drops other uses. It is declared before the lock
    // so that the path is unlocked first and released after.
    GcoRef<Pth> keep(path);
    GCO_Use(path);
    LockedPath lp(path);
    DevPatternFillRecord r{};
    PolygonArea(self, lp, path, &r.area);
    r.pattern = fill;
    self->patternFillGuard = 1;
    // Clears the guard from a destructor, because the call may raise; a guard left set would
    // refuse every later pattern fill of this object.
    struct Clear {
      uint32_t* g;
      ~Clear() { *g = 0; }
    } clear{&self->patternFillGuard};
    answer = DvZmu_Send(self, DV_PATTERN_FILL, &r);
  } else {
    LockedPath lp(path);
    DevPolygonRecord r{};
    PolygonArea(self, lp, path, &r);
    answer = DvZmu_Send(self, DV_POLYGON, &r);
  }
  return answer == 0 ? 1 : 0;
}

// Has no answer through which to ask for another way of drawing, so a refusal by the device raises
// a failure. An empty path sends nothing.
void DvZmu_StrokePath(DvZmu* self, Pth* path) {
  if (!path || PthCount(path) == 0) return;
  Dv* d = AsDv(self);
  DevLineRecord r{};
  r.width = Trunc(d->lineWidth);
  // The integer width is at least 1 for a thin line: 0.4 truncates to 0 and is sent as 1, while
  // width_f still carries 0.4.
  if (r.width == 0) r.width = 1;
  r.width_f = static_cast<float>(d->lineWidth);
  // The dash count is held within the record's fixed array, so dashes beyond kDvMaxDashes are left
  // out and a negative count means none.
  r.n_dashes = std::clamp(d->dashCount, 0, kDvMaxDashes);
  for (int32_t i = 0; i < r.n_dashes; ++i) r.dashes[i] = static_cast<float>(d->dashes[i]);
  r.dash_offset = static_cast<float>(d->dashOffset);
  r.cap = d->lineCap;
  r.join = d->lineJoin;
  r.miter_limit = static_cast<float>(d->miterLimit);
  DvZmu_NativeColor(self, d->strokeColor, &r.color);
  r.alpha = static_cast<float>(d->strokeAlpha);
  uint32_t answer;
  {
    LockedPath lp(path);
    r.n_points = lp.count();
    r.points = lp.points();
    r.types = lp.types();
    r.path = path;
    // Uses DvZmu_Call directly, since DvZmu_Send would put the fill colour and fill overprint word
    // into the snapshot.
    answer = DvZmu_Call(self, DV_POLYLINE, &r, d->strokeColor, self->strokeOverprint);
  }
  if (answer != 0) Failure();
}

// ----- clips and pages ------------------------------------------------------------------------

bool PageBox(DvZmu* self, int32_t box[4]) {
  const float* b = Caps(self).page_box;
  if (b[0] == 0 && b[2] == 0) return false;
  for (int i = 0; i < 4; ++i) box[i] = Trunc(b[i]);
  return true;
}

// Resets the clip to the page box as a single rectangle, or sends an empty clip list when there is
// no box. A closed gate returns quietly; a call that is made and refused raises.
void DvZmu_InitClip(DvZmu* self) {
  DevClipEntry entry{};
  DevClipRecord r{};
  int32_t box[4];
  if (PageBox(self, box)) {
    entry.x0 = box[0];
    entry.y0 = box[1];
    entry.x1 = box[2];
    entry.y1 = box[3];
    r.n_clips = 1;
    r.clips = &entry;
  }
  if (!dv_gate_open(self->context, DV_CLIP)) return;
  if (Direct(self, DV_CLIP, &r) != 0) PS_THROW(kPse_unregistered);
}

// Writes a closed outline of five points, the last repeating the first, which matches the count of
// 5 given to rectangle entries.
void RectPoints(int32_t (*p)[2], int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  const int32_t xy[5][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
  for (int i = 0; i < 5; ++i) {
    p[i][0] = xy[i][0];
    p[i][1] = xy[i][1];
  }
}

// Builds one clip list from the page box and the paths: each entry names a run of points in shared
// arrays by its first index and count. Paths may be changed in place, by flattening or by the
// lone-point case. Null paths are skipped, and null `rules` means rule 0 throughout.
void DvZmu_SetClip(DvZmu* self, Pth** paths, const uint32_t* rules, int32_t n) {
  // With the page box in front, 15 paths make at most 16 entries.
  n = std::clamp(n, 0, 15);
  std::vector<DevClipEntry> entries;
  std::vector<int32_t> xy;  // pairs
  std::vector<uint8_t> types;
  auto addRect = [&](const int32_t b[4]) {
    DevClipEntry e{};
    e.kind = 0;
    e.x0 = b[0];
    e.y0 = b[1];
    e.x1 = b[2];
    e.y1 = b[3];
    e.first = static_cast<uint32_t>(types.size());
    e.count = 5;
    int32_t p[5][2];
    RectPoints(p, b[0], b[1], b[2], b[3]);
    for (auto& q : p) {
      xy.push_back(q[0]);
      xy.push_back(q[1]);
      types.push_back(&q == &p[0] ? kDvMoveTo : kDvLineTo);
    }
    entries.push_back(e);
  };
  const bool curvesInClips = DvZmu_Query(self, 23, nullptr) != 0;
  // A lone point clips everything away.
  for (int32_t i = 0; i < n; ++i) {
    if (!paths || !paths[i] || PthCount(paths[i]) != 1) continue;
    Pth* p = paths[i];
    // The path itself is rewritten as five points at the origin, and the matching entry is the
    // only one sent. Its `first` stays 0 because nothing has been added to the arrays yet.
    PthClear(p);
    PthMoveTo(p, 0, 0);
    for (int k = 0; k < 4; ++k) PthLineTo(p, 0, 0);
    DevClipEntry e{};
    e.kind = 1;
    e.rule = rules ? rules[i] : 0;
    e.count = 5;
    entries.push_back(e);
    for (int k = 0; k < 5; ++k) {
      xy.push_back(0);
      xy.push_back(0);
      types.push_back(k == 0 ? kDvMoveTo : kDvLineTo);
    }
    // A negative n skips the page box and the other paths below, and is sent as a path count of 0.
    n = -1;  // nothing else goes
    break;
  }
  if (n >= 0) {
    int32_t box[4];
    if (PageBox(self, box)) addRect(box);
    for (int32_t i = 0; i < n; ++i) {
      Pth* p = paths ? paths[i] : nullptr;
      if (!p) continue;
      // Flattening comes before the lock, since it changes the points that the lock hands out.
      if (!curvesInClips) PthFlatten(p);
      LockedPath lp(p);
      int32_t count = lp.count();
      while (count > 0 && lp.types()[count - 1] == kDvMoveTo) --count;
      DevClipEntry e{};
      e.kind = 1;
      e.rule = rules ? rules[i] : 0;
      e.first = static_cast<uint32_t>(types.size());
      e.count = static_cast<uint32_t>(count);
      // Keeps the start of the current subpath, because a close becomes an explicit line back to
      // it. After a move to (10, 20), a close is stored as a line to (10, 20), so the entry holds
      // no close types.
      int32_t mx = 0, my = 0;
      for (int32_t k = 0; k < count; ++k) {
        int32_t x = lp.points()[k][0], y = lp.points()[k][1];
        uint8_t t = lp.types()[k];
        if (t == kDvMoveTo) {
          mx = x;
          my = y;
        } else if (t == kDvClose) {
          t = kDvLineTo;
          x = mx;
          y = my;
        }
        xy.push_back(x);
        xy.push_back(y);
        types.push_back(t);
      }
      double rect[4];
      // A path that is a plain rectangle is marked as kind 0, which lets it join the merging
      // below. Its five points stay in the arrays as well.
      if (count == 5 && PthIsRect(p, rect)) {
        e.kind = 0;
        e.x0 = Trunc(rect[0]);
        e.y0 = Trunc(rect[1]);
        e.x1 = Trunc(rect[2]);
        e.y1 = Trunc(rect[3]);
      }
      entries.push_back(e);
    }
    // Neighbouring rectangles become their intersection.
    for (size_t i = 0; i + 1 < entries.size();) {
      DevClipEntry& a = entries[i];
      const DevClipEntry& b = entries[i + 1];
      if (a.kind != 0 || b.kind != 0) {
        ++i;
        continue;
      }
      // Corners may come in either order, hence the inner min and max. For (0, 0, 612, 792) and
      // (100, 700, 50, 900) the result is (50, 700, 100, 792).
      int32_t x0 = std::max(std::min(a.x0, a.x1), std::min(b.x0, b.x1));
      int32_t y0 = std::max(std::min(a.y0, a.y1), std::min(b.y0, b.y1));
      int32_t x1 = std::min(std::max(a.x0, a.x1), std::max(b.x0, b.x1));
      int32_t y1 = std::min(std::max(a.y0, a.y1), std::max(b.y0, b.y1));
      // Rectangles that don't overlap, or only touch, become an empty one at the origin; the entry
      // must remain, since dropping it would lift the clip instead of hiding everything.
      if (x1 <= x0 || y1 <= y0) x0 = y0 = x1 = y1 = 0;
      a.x0 = x0;
      a.y0 = y0;
      a.x1 = x1;
      a.y1 = y1;
      // The stored outline must agree with the new corners. `first` counts points and xy holds two
      // numbers a point, so an entry starting at point 5 begins at xy[10].
      if (a.count == 5) {
        int32_t p[5][2];
        RectPoints(p, x0, y0, x1, y1);
        for (int k = 0; k < 5; ++k) {
          xy[2 * (a.first + k)] = p[k][0];
          xy[2 * (a.first + k) + 1] = p[k][1];
        }
      }
      // Only the entry goes; its points stay in the arrays unused, so the `first` index of later
      // entries remains right.
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
  }
  // The addresses of the vectors are taken only now, as adding to them could have moved their
  // storage. They live until this method returns, which covers the call.
  DevClipRecord r{};
  r.n_clips = static_cast<uint32_t>(entries.size());
  r.clips = entries.empty() ? nullptr : entries.data();
  r.n_points = static_cast<uint32_t>(types.size());
  r.points = xy.empty() ? nullptr : reinterpret_cast<int32_t(*)[2]>(xy.data());
  r.types = types.empty() ? nullptr : types.data();
  r.n_paths = static_cast<uint32_t>(std::max(n, 0));
  r.paths = paths;
  r.rules = const_cast<uint32_t*>(rules);
  // Marks the clip as no longer the initial one, and does so even if the gate then keeps the call
  // from being made.
  if (GStateRecord* g = self->context->GState) g->initial_clip = 0;
  if (!dv_gate_open(self->context, DV_CLIP)) return;
  if (Direct(self, DV_CLIP, &r) != 0) Failure();
}

void DvZmu_BeginPage(DvZmu* self, const double* box) {
  if (!box) return;
  DevPageRecord r{};
  // Adding 0.5 before truncation rounds to the nearest whole size: a width of 612.4 gives 612 and
  // 612.6 gives 613. The device's answer is not looked at.
  r.width = Trunc(box[2] - box[0] + 0.5);
  r.height = Trunc(box[3] - box[1] + 0.5);
  Direct(self, DV_PAGE, &r);
}

// ----- shadings -------------------------------------------------------------------------------

int32_t DvZmu_BeginShading(DvZmu* self, void*, Pth* path, void*, ShaderSpec* spec) {
  InterpContext* ctx = self->context;
  double matrix[6] = {1, 0, 0, 1, 0, 0};
  const int32_t type = spec && gShaderInfo ? gShaderInfo(spec, matrix) : 0;
  // Bit type - 1 of shading_types stands for each type, so type 3 needs bit 4. The range test
  // comes first, as type 0 (no spec or no installed function) would give a negative shift.
  if (type < 1 || type > 7 || !Bit(Caps(self).shading_types, 1u << (type - 1))) {
    ctx->paint.ShadingEmulation = 1;
    return 0;
  }
  // A device without curved polygons gets straight lines; the caller's path is flattened in place
  // and stays so if the shading is then refused.
  if (path && !Bit(Caps(self).curve_flags, kDevCurvePolygons)) PthFlatten(path);
  DevShadingRecord r{};
  r.shading_type = static_cast<uint32_t>(type);
  r.shading = spec;
  for (int i = 0; i < 6; ++i) r.matrix[i] = static_cast<float>(matrix[i]);
  uint32_t answer;
  if (path) {
    if (PthCount(path) == 0) return 1;
    LockedPath lp(path);
    PolygonArea(self, lp, path, &r.area);
    answer = DvZmu_Send(self, DV_SHADING, &r);
  } else {
    // Without a path there is no outline or colour to describe, so the area carries the alpha
    // alone.
    r.area.alpha = static_cast<float>(AsDv(self)->fillAlpha);
    answer = DvZmu_Send(self, DV_SHADING, &r);
  }
  if (answer == 0) return 1;
  ctx->paint.ShadingEmulation = 1;
  return 0;
}

void DvZmu_EndShading(DvZmu* self) { self->context->paint.ShadingEmulation = 0; }

// ----- transparency ---------------------------------------------------------------------------

bool Transparency(DvZmu* self) { return Caps(self).transparency != 0; }

// A device colour of n components (1, 3 or 4), or null.
Clr* DeviceBase(uint32_t n) {
  if (n != 1 && n != 3 && n != 4) return nullptr;
  // The kinds for one, three and four components have those same numbers, which is what allows the
  // cast.
  return Clr_NewDevBase(static_cast<ClrKind>(n));
}

int32_t DvZmu_BeginXpcGroup(DvZmu* self, const double* bbox, uint32_t ncomps, uint32_t flags) {
  if (!Transparency(self)) return 0;
  // Holds the new colour until the call is over, then drops it; the record only borrows it.
  // Another component count sends a null base.
  GcoRef<Clr> base(DeviceBase(ncomps));
  DevGroupRecord r{};
  if (bbox)
    for (int i = 0; i < 4; ++i) r.bbox[i] = bbox[i];
  r.color_base = base.get();
  r.flags = flags;
  return DvZmu_Send(self, DV_GROUP_BEGIN, &r) == 0 ? 1 : 0;
}

void DvZmu_EndXpcGroup(DvZmu* self) {
  if (Transparency(self)) DvZmu_Send(self, DV_GROUP_END, nullptr);
}

// Answers 1 only if the device accepted the mask. `a` and `b` are passed through as they come,
// around the box, base colour and transfer data.
int32_t DvZmu_BeginSoftMask(DvZmu* self, const double* bbox, uint32_t ncomps,
                            const uint8_t* transfer, uint64_t a, uint64_t b) {
  if (!Transparency(self)) return 0;
  GcoRef<Clr> base(DeviceBase(ncomps));
  DevSoftMaskRecord r{};
  r.first = a;
  if (bbox)
    for (int i = 0; i < 4; ++i) r.bbox[i] = bbox[i];
  r.color_base = base.get();
  // A given table must be at least as long as the record's transfer field, since that whole size
  // is copied. Without one, four components get four doubles of 1 at the front of the field, and
  // other counts leave it zero.
  if (transfer) {
    std::memcpy(r.transfer, transfer, sizeof r.transfer);
  } else if (ncomps == 4) {
    const double ones[4] = {1, 1, 1, 1};
    std::memcpy(r.transfer, ones, sizeof ones);
  }
  r.second = b;
  return DvZmu_Send(self, DV_SOFTMASK_BEGIN, &r) == 0 ? 1 : 0;
}

// Gives the device's handle to a new DvZmuSoftMask, whose finalizer frees it, so the caller owns
// the result. A refusal or a handle of 0 answers null and leaves `out` alone.
Generic* DvZmu_EndSoftMask(DvZmu* self, uint32_t* out) {
  if (!Transparency(self)) return nullptr;
  DevSoftMaskHandle r{};
  if (DvZmu_Send(self, DV_SOFTMASK_END, &r) != 0 || r.handle == 0) return nullptr;
  if (out) *out = static_cast<uint32_t>(r.handle);
  return gco::AsGeneric(DvZmuSoftMaskNew(self->context, r.handle));
}

void DvZmu_SetSoftMask(DvZmu* self, Generic* mask) {
  if (!Transparency(self)) return;
  DevSoftMaskHandle r{};
  // The handle stays 0 unless `mask` is a DvZmuSoftMask, and the call is made either way.
  if (DvZmuSoftMask* m = SafeCast<DvZmuSoftMask>(mask)) r.handle = m->handle;
  DvZmu_Send(self, DV_SOFTMASK_SET, &r);
}

// ----- extensions -----------------------------------------------------------------------------

int32_t DvZmu_Extension23(DvZmu* self, void* a, uint32_t flags, void* b) {
  if (!Caps(self).ext_a) return static_cast<int32_t>(flags & 1);
  DevExt23Record r{};
  r.a = reinterpret_cast<uint64_t>(a);
  r.b = reinterpret_cast<uint64_t>(b);
  // Spreads the low five bits over five words: 19 becomes 1, 1, 0, 0, 1. The device may change the
  // first word, which is the answer; left alone, it equals the answer given without the
  // capability.
  for (int i = 0; i < 5; ++i) r.flags[i] = (flags >> i) & 1;
  Direct(self, DV_EXT23, &r);
  return static_cast<int32_t>(r.flags[0]);
}
void DvZmu_Extension24(DvZmu* self, void* a) {
  if (!Caps(self).ext_a) return;
  DevExt24Record r{};
  r.a = reinterpret_cast<uint64_t>(a);
  r.minus_one = -1;
  Direct(self, DV_EXT24, &r);
}
void DvZmu_Extension28(DvZmu* self) {
  if (Caps(self).ext_b) Direct(self, DV_EXT28, nullptr);
}
void DvZmu_Extension29(DvZmu* self) {
  if (Caps(self).ext_b) Direct(self, DV_EXT29, nullptr);
}
// Answers 1 without the capability, otherwise whatever the device returns. The position array is
// lent to the device as entries, not copied here, and `count` gives its length in entries.
int32_t DvZmu_BeginXYShow(DvZmu* self, const double* positions, uint32_t count) {
  if (!Caps(self).xyshow) return 1;
  DevXYShowRecord r{};
  r.entries = reinterpret_cast<DevXYShowEntry*>(const_cast<double*>(positions));
  r.count = count;
  return Direct(self, DV_XYSHOW_BEGIN, &r);
}
void DvZmu_EndXYShow(DvZmu* self, const double* positions) {
  if (!Caps(self).xyshow) return;
  // The end call names the same array but leaves the count at 0.
  DevXYShowRecord r{};
  r.entries = reinterpret_cast<DevXYShowEntry*>(const_cast<double*>(positions));
  Direct(self, DV_XYSHOW_END, &r);
}
int32_t DvZmu_Extension41(DvZmu* self, void* record) {
  if (!Caps(self).ext_c) return 0;
  // Success is all bits set here (-1 from the device), unlike the group and mask calls, where 0
  // means accepted.
  return DvZmu_Send(self, DV_EXT41, record) == 0xFFFFFFFFu ? 1 : 0;
}
void DvZmu_Extension42(DvZmu* self) {
  if (Caps(self).ext_c) DvZmu_Send(self, DV_EXT42, nullptr);
}
int32_t DvZmu_Extension43(DvZmu* self, void* record) {
  if (!Caps(self).ext_d) return 0;
  return static_cast<int32_t>(DvZmu_Send(self, DV_EXT43, record));
}
void DvZmu_Extension44(DvZmu* self, void* record) {
  if (Caps(self).ext_d) DvZmu_Send(self, DV_EXT44, record);
}

// ----- soft-mask handles ----------------------------------------------------------------------

DvZmuSoftMask* DvZmuSoftMask_New(GcoClass* c, InterpContext* context, uint64_t handle) {
  DvZmuSoftMaskBind_C(c);
  DvZmuSoftMask* m = GenericAlloc<DvZmuSoftMask>(c);
  m->context = context;
  m->handle = handle;
  return m;
}

void DvZmuSoftMask_Destroy(DvZmuSoftMask* self) {
  // Calls the procedure itself rather than going through dv_send. A context whose procedure has
  // been removed gets no call.
  if (self->context && self->context->host.DeviceProc) {
    DevSoftMaskHandle r{};
    r.handle = self->handle;
    self->context->host.DeviceProc(DV_SOFTMASK_FREE, &r, self->context);
  }
  gco::supercall<GenericOp::Destroy>(gGeneric, self);
}

}  // namespace

// Drawing calls count their mark in the sender before they are made; every
// other call of this object counts one when the device took it.
uint32_t DvZmu_Call(DvZmu* self, int32_t op, void* record, Clr* colour, uint32_t overprint) {
  InterpContext* ctx = self->context;
  // These three operations pass 0 as the counting mode; everything else passes kDvCountDone.
  const bool before = op == DV_POLYLINE || op == DV_POLYGON || op == DV_PATTERN_FILL;
  Snapshot snapshot(ctx, self, colour, overprint);
  // A shading offer passes the gate of its ShadingType.
  const uint32_t gate =
      op == DV_SHADING && record ? static_cast<const DevShadingRecord*>(record)->shading_type : 0;
  return static_cast<uint32_t>(dv_send(ctx, op, record, before ? 0 : kDvCountDone, gate));
}

uint32_t DvZmu_Send(DvZmu* self, int32_t op, void* record) {
  return DvZmu_Call(self, op, record, AsDv(self)->fillColor, self->fillOverprint);
}

// Writes only the components the colour has, so callers start from a zeroed record. A pattern
// gives the components of its base colour; others are converted to the device's model, or keep
// their own components if native_color names none of 1, 3 and 4.
void DvZmu_NativeColor(DvZmu* self, Clr* colour, NativeColor* out) {
  if (!colour) return;
  double v[kClrMaxComps] = {};
  int32_t n;
  if (ClrGetKind(colour) == kClrKindPattern) {
    n = ClrGetBaseComponents(colour, v);
  } else {
    switch (Caps(self).native_color) {
      case 3: ClrToRGB(colour, v); n = 3; break;
      case 4: ClrToCMYK(colour, v); n = 4; break;
      case 1: ClrToGray(colour, v); n = 1; break;
      default: n = ClrGetBaseComponents(colour, v); break;
    }
  }
  n = std::clamp(n, 0, kClrMaxComps);
  const double scale = Caps(self).wide_components ? 65535.0 : 255.0;
  for (int32_t i = 0; i < n; ++i) {
    // A NaN fails the comparison with itself and becomes 0; clamping alone would let it through to
    // the integer conversion. With rounding, 0.5 becomes 128 on the 255 scale and 32768 on the
    // 65535 scale.
    const double x = std::clamp(v[i] == v[i] ? v[i] : 0.0, 0.0, 1.0);
    out->c[i] = static_cast<uint16_t>(x * scale + 0.5);
  }
}

uint32_t DvZmu_ColorFamily(Clr* colour) {
  if (!colour) return 3;
  const ClrKind k = ClrGetKind(colour);
  switch (k) {
    case 1: case 10: return 1;
    case 3: case 11: return 3;
    // An indexed colour takes the family of its base, found by the same rules, so an indexed
    // colour over RGB answers 3.
    case kClrKindIndexed: return DvZmu_ColorFamily(ClrGetBase(colour));
    default: return static_cast<uint32_t>(k);
  }
}

// The pointer is shared by every device object in the process. Setting null makes
// DvZmu_BeginShading fall back to emulation again.
void dvzmu_set_shader_info(DvShaderInfo info) { gShaderInfo = info; }

namespace {
void DvZmu_DrawImageSlot(DvZmu* self, ImageSource* source, const double* corners) {
  DvZmu_DrawImage(self, source, corners);
}
void DvZmu_DrawGlyphBitmapSlot(DvZmu* self, const DvBitmap* b, const double* o, const double* s) {
  DvZmu_DrawGlyphBitmap(self, b, o, s);
}
}  // namespace

// A method here takes effect only through its slot in this table; the text slots are absent, which
// leaves them with the Dv behaviour for a subclass to replace.
GCO_CLASS(DvZmu, {
    .instance = {gco::slot<GenericOp::Destroy, DvZmu_Destroy>(),  // frees the glyph buffers
                 gco::slot<DvOp::Query, DvZmu_Query>(),
                 gco::slot<DvOp::Set, DvZmu_Set>(),
                 gco::slot<DvOp::StrokePath, DvZmu_StrokePath>(),
                 gco::slot<DvOp::FillPath, DvZmu_FillPath>(),
                 gco::slot<DvOp::SetClip, DvZmu_SetClip>(),
                 gco::slot<DvOp::InitClip, DvZmu_InitClip>(),
                 gco::slot<DvOp::BeginPage, DvZmu_BeginPage>(),
                 gco::slot<DvOp::DrawGlyphBitmap, DvZmu_DrawGlyphBitmapSlot>(),
                 gco::slot<DvOp::DrawImage, DvZmu_DrawImageSlot>(),
                 gco::slot<DvOp::BeginShading, DvZmu_BeginShading>(),
                 gco::slot<DvOp::EndShading, DvZmu_EndShading>(),
                 gco::slot<DvOp::SetOverprint, DvZmu_SetOverprint>(),
                 gco::slot<DvOp::Extension23, DvZmu_Extension23>(),
                 gco::slot<DvOp::Extension24, DvZmu_Extension24>(),
                 gco::slot<DvOp::Extension28, DvZmu_Extension28>(),
                 gco::slot<DvOp::Extension29, DvZmu_Extension29>(),
                 gco::slot<DvOp::BeginXYShow, DvZmu_BeginXYShow>(),
                 gco::slot<DvOp::EndXYShow, DvZmu_EndXYShow>(),
                 gco::slot<DvOp::BeginSoftMask, DvZmu_BeginSoftMask>(),
                 gco::slot<DvOp::EndSoftMask, DvZmu_EndSoftMask>(),
                 gco::slot<DvOp::SetSoftMask, DvZmu_SetSoftMask>(),
                 gco::slot<DvOp::BeginXpcGroup, DvZmu_BeginXpcGroup>(),
                 gco::slot<DvOp::EndXpcGroup, DvZmu_EndXpcGroup>(),
                 gco::slot<DvOp::Extension41, DvZmu_Extension41>(),
                 gco::slot<DvOp::Extension42, DvZmu_Extension42>(),
                 gco::slot<DvOp::Extension43, DvZmu_Extension43>(),
                 gco::slot<DvOp::Extension44, DvZmu_Extension44>()},
    .klass = {gco::slot<DvZmuCls::New, DvZmu_New>()},
})

GCO_CLASS(DvZmuSoftMask, {
    .instance = {gco::slot<GenericOp::Destroy, DvZmuSoftMask_Destroy>()},  // DV_SOFTMASK_FREE
    .klass = {gco::slot<DvZmuSoftMaskCls::New, DvZmuSoftMask_New>()},
})
