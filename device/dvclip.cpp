// The device clipper.
#include "device/dvclip.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>

#include "colour/clr.h"
#include "geometry/gxe.h"
#include "geometry/pth.h"
#include "geometry/rgn.h"

namespace {

// Two output arrays of the region functions, freed when the scope ends.
struct IntArrays {
  int32_t* xy = nullptr;
  uint8_t* types = nullptr;
  IntArrays() = default;
  IntArrays(const IntArrays&) = delete;
  IntArrays& operator=(const IntArrays&) = delete;
  ~IntArrays() {
    rt_free(xy);
    rt_free(types);
  }
};

Dv* Next(DvClipper* c) { return c->super.next; }
Dv* AsDv(DvClipper* c) { return &c->super.super; }

// Region rule of a fill rule: non-zero winding for 0, even-odd for any other.
int RegionRule(uint32_t fillRule) { return fillRule == 0 ? kRgnNonZero : kRgnEvenOdd; }

void ReplaceClip(DvClipper* c, Rgn* region) {
  Rgn* old = c->clip;
  c->clip = region;
  GCO_Discard(old);
}

// How n integer points lie against the clip: -1 nothing visible, 1 no
// clipping needed, 0 partly inside.
int BoundsCheck(DvClipper* c, int64_t n, const int32_t* xy) {
  if (c->clipKind == kRgnNull || n <= 0) return -1;
  if (c->clipPassed) return 1;
  // The box starts at the first point, so points beyond any start value
  // still bound it.
  int32_t box[4] = {xy[0], xy[1], xy[0], xy[1]};
  for (int64_t i = 1; i < n; ++i) {
    box[0] = std::min(box[0], xy[2 * i]);
    box[1] = std::min(box[1], xy[2 * i + 1]);
    box[2] = std::max(box[2], xy[2 * i]);
    box[3] = std::max(box[3], xy[2 * i + 1]);
  }
  return Rgn_RectangleCheck(c->clip, box);
}

// The region one clip path contributes. A path that encloses no area (no
// points, no subpath, or a box without width or height) is the empty
// region: an empty clip clips everything away. (The rectangle shortcut of
// the region constructor would give such a box one row or column of pixels.)
Rgn* ClipPathRegion(Pth* path, uint32_t rule) {
  if (!path) return Rgn_NewNull();
  PthIntLock ints(path);
  const int64_t n = ints.count();
  if (n < 1) return Rgn_NewNull();
  const int32_t* xy = ints.xy();
  int32_t x0 = xy[0], y0 = xy[1], x1 = xy[0], y1 = xy[1];
  for (int64_t i = 1; i < n; ++i) {
    x0 = std::min(x0, xy[2 * i]);
    y0 = std::min(y0, xy[2 * i + 1]);
    x1 = std::max(x1, xy[2 * i]);
    y1 = std::max(y1, xy[2 * i + 1]);
  }
  if (x0 == x1 || y0 == y1) return Rgn_NewNull();
  Rgn* r = Rgn_NewPath(ints.count(), ints.xy(), ints.types(), RegionRule(rule));
  return r ? r : Rgn_NewNull();
}

// Forwards the region as one path of closed polygons with rule 0.
void SendClip(DvClipper* c) {
  IntArrays out;
  const int32_t n = Rgn_ReturnPath(c->clip, &out.xy, &out.types);
  GcoRef<Pth> path(PthNewFromInts(n, out.types, out.xy));
  Pth* paths[1] = {path.get()};
  const uint32_t rules[1] = {0};
  DvSetClip(Next(c), paths, rules, 1);
  c->clipPassed = 1;
  c->deviceClipSent = 1;
}

// The fill's region within the clip, forwarded as rule-independent polygons.
int32_t FillThroughRegions(DvClipper* c, const PthIntLock& ints) {
  Rgn* own = Rgn_NewPath(ints.count(), ints.xy(), ints.types(), RegionRule(AsDv(c)->fillRule));
  if (!own) return 1;
  IntArrays out;
  int32_t n;
  {
    GcoRef<Rgn> visible(Rgn_Merge(own, c->clip));
    n = Rgn_ReturnPath(visible.get(), &out.xy, &out.types);
  }
  if (n <= 0) return 1;
  GcoRef<Pth> path(PthNewFromInts(n, out.types, out.xy));
  return DvFillPath(Next(c), path.get());
}

// The pieces of the stroke's centre line inside the clip. Curves are
// flattened on a copy first, since the region clips polylines.
void StrokeClipped(DvClipper* c, Pth* path, const PthIntLock& ints) {
  const int64_t n = ints.count();
  bool curves = false;
  for (int64_t i = 0; i < n && !curves; ++i) curves = ints.types()[i] == kPthCurve;
  GcoRef<Pth> flat;
  const PthIntLock* lines = &ints;
  std::optional<PthIntLock> flatInts;
  if (curves) {
    flat.reset(GenericClone(path));
    PthFlatten(flat.get());
    flatInts.emplace(flat.get());
    lines = &*flatInts;
  }
  IntArrays out;
  const int32_t m =
      Rgn_ClipPath(c->clip, lines->count(), lines->xy(), lines->types(), &out.xy, &out.types);
  if (m <= 0) return;
  GcoRef<Pth> pieces(PthNewFromInts(m, out.types, out.xy));
  DvStrokePath(Next(c), pieces.get());
}

// The common body of Dv.FillPath and Dv.StrokePath; the result is that of
// Dv.FillPath (1 for everything but a forwarded fill, which answers the
// device's answer).
int32_t Draw(DvClipper* c, Pth* path, bool stroke) {
  PthIntLock ints(path);
  const int k = BoundsCheck(c, ints.count(), ints.xy());
  if (k < 0) return 1;
  if (k > 0) {
    if (stroke) {
      DvStrokePath(Next(c), path);
      return 1;
    }
    // A rule the device cannot fill goes the region way, whose polygons
    // fill the same under either rule.
    return c->ruleNative ? DvFillPath(Next(c), path) : FillThroughRegions(c, ints);
  }
  if (stroke) {
    StrokeClipped(c, path, ints);
    return 1;
  }
  return FillThroughRegions(c, ints);
}

// ----- images ----------------------------------------------------------------------------

// Puts a colour into a device's fill-colour field for a scope and brings
// the colour that was there back (also when an error leaves the scope).
class FillColourSwap {
 public:
  FillColourSwap(Dv* d, Clr* colour) : d_(d), kept_(d->fillColor) { d->fillColor = colour; }
  ~FillColourSwap() { d_->fillColor = kept_; }
  FillColourSwap(const FillColourSwap&) = delete;
  FillColourSwap& operator=(const FillColourSwap&) = delete;

 private:
  Dv* d_;
  Clr* kept_;
};

// One image cell, filled through the clipper in its own colour.
int CellCallback(void* context, const int32_t* corners, const double* colour, int32_t ncomps) {
  if (!corners) return 0;
  auto* c = static_cast<DvClipper*>(context);
  // Device values only: 1 gray, 3 RGB, 4 CMYK, and exactly that many read.
  if ((ncomps != 1 && ncomps != 3 && ncomps != 4) || !colour) GXE_THROW(kGxe_RangeCheck);
  GcoRef<Pth> cell(PthNew());
  GcoRef<Clr> paint(Clr_NewDevBase(static_cast<ClrKind>(ncomps)));
  ClrSetComponents(paint.get(), ncomps, colour);
  PthMoveTo(cell.get(), corners[0], corners[1]);
  for (int k = 1; k < 4; ++k) PthLineTo(cell.get(), corners[2 * k], corners[2 * k + 1]);
  FillColourSwap swap(Next(c), paint.get());
  DvFillPath(AsDv(c), cell.get());
  return 1;
}

// Installs the clipper's cell callback on the next device for a scope and
// puts back the callback the device held before, also when the drawing
// raises, so the device is never left calling a clipper that may be gone.
class CellCallbackScope {
 public:
  explicit CellCallbackScope(DvClipper* c)
      : d_(Next(c)), fn_(d_->cellCallback), context_(d_->cellContext) {
    DvSetCellCallback(d_, &CellCallback, c);
  }
  ~CellCallbackScope() noexcept(false) {
    if (std::uncaught_exceptions() > uncaught_)
      rt_RunDropping([this] { DvSetCellCallback(d_, fn_, context_); });
    else
      DvSetCellCallback(d_, fn_, context_);
  }
  CellCallbackScope(const CellCallbackScope&) = delete;
  CellCallbackScope& operator=(const CellCallbackScope&) = delete;

 private:
  Dv* d_;
  DvCellCallback fn_;
  void* context_;
  int uncaught_ = std::uncaught_exceptions();
};

// ----- slots -----------------------------------------------------------------------------

void DvClipper_Destroy(DvClipper* c) {
  GCO_DisPtr(&c->clip);
  gco::supercall<GenericOp::Destroy>(gDvFilter, c);
}

int32_t DvClipper_Query(DvClipper* c, uint32_t what, void* out) {
  switch (what) {
    case kDvQueryClipLevel:
      return kDvClipPaths;
    case kDvQueryEvenOdd:
    case kDvQueryNonZero:
      return 1;
    default:
      return DvQuery(Next(c), what, out);
  }
}

int32_t DvClipper_SetFillRule(DvClipper* c, uint32_t rule) {
  AsDv(c)->fillRule = rule;
  c->ruleNative = (rule != 0 ? c->evenOddNative : c->nonZeroNative) != 0;
  return c->ruleNative ? DvSetFillRule(Next(c), rule) : 0;
}

void DvClipper_StrokePath(DvClipper* c, Pth* path) { Draw(c, path, true); }

int32_t DvClipper_FillPath(DvClipper* c, Pth* path) {
  // A device that clips everything itself takes the fill directly, as long
  // as it holds the whole clip: the clipper's own clip (an empty one too)
  // still applies otherwise.
  if (DvQuery(Next(c), kDvQueryClipLevel) > kDvClipPaths && c->clipPassed &&
      c->clipKind != kRgnNull)
    return DvFillPath(Next(c), path);
  return Draw(c, path, false);
}

void DvClipper_SetClip(DvClipper* c, Pth** paths, const uint32_t* rules, int32_t n) {
  if (n < 0 || !paths) n = 0;
  ReplaceClip(c, Rgn_NewInfinite());
  for (int32_t i = 0; i < n; ++i) {
    GcoRef<Rgn> piece(ClipPathRegion(paths[i], rules ? rules[i] : 0));
    Rgn* current = c->clip;
    c->clip = nullptr;  // Rgn_Merge consumes it, also when it raises
    c->clip = Rgn_Merge(current, piece.get());
  }
  c->clipKind = static_cast<uint32_t>(Rgn_Type(c->clip));
  switch (c->clipKind) {
    case kRgnNull:
      return;  // every drawing is dropped until the next clip
    case kRgnInfinite:
      c->clipPassed = 1;
      if (c->deviceClipLevel != kDvClipNone) DvInitClip(Next(c));
      c->deviceClipSent = 0;
      return;
    default:
      break;
  }
  c->clipPassed = 0;
  if (c->deviceClipLevel == kDvClipNone) return;
  if (c->deviceClipLevel == kDvClipRects && c->clipKind == kRgnComplex) {
    if (c->deviceClipSent) DvInitClip(Next(c));
    c->deviceClipSent = 0;
    return;
  }
  SendClip(c);
}

void DvClipper_InitClip(DvClipper* c) {
  c->clipPassed = 1;
  if (c->clipKind == kRgnInfinite) return;
  ReplaceClip(c, Rgn_NewInfinite());
  c->clipKind = kRgnInfinite;
  if (c->deviceClipLevel != kDvClipNone) DvInitClip(Next(c));
  c->deviceClipSent = 0;
}

void DvClipper_DrawImage(DvClipper* c, ImageSource* source, const double* corners) {
  int32_t xy[8];
  for (int k = 0; k < 8; ++k) xy[k] = PthToInt32(corners[k]);  // saturating, NaN as 0
  const int k = BoundsCheck(c, 4, xy);
  if (k < 0) return;
  if (k > 0) {
    DvDrawImage(Next(c), source, corners);
    return;
  }
  CellCallbackScope cells(c);
  DvDrawImage(Next(c), source, corners);
}

DvFilter* DvClipper_New(GcoClass* cls, Dv* next) {
  DvClipperBind_C(cls);
  GcoRef<DvClipper> c(reinterpret_cast<DvClipper*>(DvFilter_NewSlot(cls, next)));
  c->clip = Rgn_NewInfinite();
  c->clipKind = kRgnInfinite;
  c->deviceClipLevel = DvQuery(next, kDvQueryClipLevel);
  c->evenOddNative = DvQuery(next, kDvQueryEvenOdd);
  c->nonZeroNative = DvQuery(next, kDvQueryNonZero);
  c->ruleNative = c->nonZeroNative != 0;  // the one of the current fill rule, 0
  return &c.release()->super;
}

}  // namespace

Dv* DVCLIPPER_IfNeeded(Dv* device) {
  GcoRef<Dv> held(device);
  if (DvQuery(device, kDvQueryClipLevel) > kDvClipPaths) return held.release();
  return AsDv(DvClipperNew(held.release()));
}

GCO_CLASS(DvClipper, {
    .instance = {gco::slot<GenericOp::Destroy, DvClipper_Destroy>(),  // region, then the filter's
                 gco::slot<DvOp::Query, DvClipper_Query>(),
                 gco::slot<DvOp::SetFillRule, DvClipper_SetFillRule>(),
                 gco::slot<DvOp::StrokePath, DvClipper_StrokePath>(),
                 gco::slot<DvOp::FillPath, DvClipper_FillPath>(),
                 gco::slot<DvOp::SetClip, DvClipper_SetClip>(),
                 gco::slot<DvOp::InitClip, DvClipper_InitClip>(),
                 gco::slot<DvOp::DrawImage, DvClipper_DrawImage>()},
    .klass = {gco::slot<DvFilterCls::New, DvClipper_New>()},
})
