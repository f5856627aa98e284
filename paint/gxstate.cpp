// Graphics-state levels and clip-save levels (see gxstate.h).
#include "paint/gxstate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "colour/clr.h"
#include "colour/cspace.h"
#include "colour/pscall.h"
#include "geometry/gxe.h"
#include "geometry/path.h"
#include "interp/psmatrix.h"
#include "interp/pserror.h"
#include "interp/psdict.h"
#include "interp/vmstate.h"
#include "interp/psvm.h"
#include "paint/paint.h"
#include "paint/dvsend.h"
#include "paint/pagedev.h"

namespace {

// ----- ClpState ---------------------------------------------------------------------------

ClpState* ClpState_New(GcoClass* c, ClpState* previous, InterpContext* context);

// Releases the uses this level holds. Only the first nPaths entries of paths are in use, and
// Generic_Destroy comes last because the fields are read before it.
void ClpState_Destroy(ClpState* s) {
  GCO_DisPtr(&s->region);
  GCO_DisPtr(&s->clipPath);
  for (int32_t i = 0; i < s->nPaths; ++i) GCO_DisPtr(&s->paths[i]);
  Generic_Destroy(gco::AsGeneric(s));
}

// The clone shares the region and paths of s; each side then changes its clip through calls that
// replace its own pointers.
Generic* ClpState_Clone(ClpState* s) { return gco::AsGeneric(ClpStateNew(s, s->context)); }

// The region, private to this level (cloned when another level shares it).
Rgn* OwnRegion(ClpState* s) {
  // A null region means unclipped elsewhere too (ClpIsUnclipped), so an infinite one stands in and
  // the callers have something to intersect with.
  if (!s->region) {
    s->region = Rgn_NewInfinite();
  } else if (gco::AsGeneric(s->region)->useCount > 1) {
    // The copy is made before this level gives up its use. Callers store the result of Rgn_Merge
    // over the region, so merging into a shared one would change the clip of other levels as well.
    Rgn* copy = GenericClone(s->region);
    GCO_Discard(s->region);
    s->region = copy;
  }
  return s->region;
}

// Must run on each change of the clip: ClpClipPath returns a cached clipPath without checking it
// against the region or the path list.
void DropCache(ClpState* s) { GCO_DisPtr(&s->clipPath); }

int32_t Trunc(double v) { return PthToInt32(v); }

// ----- records -----------------------------------------------------------------------------

// Releases what a record owns or holds a use of (not the clip stack).
void ReleaseParts(GStateRecord* r) {
  // The clip stack is left out because Op_Copy keeps the target's stack for reuse, while
  // GxState_Destroy releases it separately.
  GCO_DisPtr(&r->path);
  GCO_DisPtr(&r->color);
  GCO_DisPtr(&r->font_info[0]);
  GCO_DisPtr(&r->font_info[1]);
  GCO_DisPtr(&r->halftone_object);
  GCO_DisPtr(&r->soft_mask);
}

// After a byte copy: the record's own path and colour, and uses of the
// shared objects.
void TakeParts(GStateRecord* r) {
  // After the byte copy these pointers still belong to the source record. They are overwritten,
  // not released, since a release here would take away a use the source holds.
  if (r->path) r->path = GenericClone(r->path);
  if (r->color) r->color = GenericClone(r->color);
  GCO_Use(r->font_info[0]);
  GCO_Use(r->font_info[1]);
  GCO_Use(r->halftone_object);
  GCO_Use(r->soft_mask);
}

// Rebuilds the target's clip stack level by level, each new level sharing the regions and paths of
// its source. The two records must have different stacks, because the target's is cleared before
// the source's is read.
void CopyClipLevels(InterpContext* context, const GStateRecord* source, GStateRecord* target) {
  StackClear(target->clip_stack);
  Stack* from = source->clip_stack;
  const int32_t n = from ? static_cast<int32_t>(StackCount(from)) : 0;
  // Index 0 is the top of a stack, so counting down pushes the oldest level first and keeps the
  // order: three levels are pushed as 2, 1, 0.
  for (int32_t i = n - 1; i >= 0; --i)
    StackPushPtr(target->clip_stack, ClpStateNew(StackIndexPtr<ClpState>(from, i), context));
  // A record keeps at least one clip level, here an unclipped one, so that gx_clip finds something
  // to return.
  if (StackCount(target->clip_stack) == 0)
    StackPushPtr(target->clip_stack, ClpStateNew(nullptr, context));
}

// ----- GxState -----------------------------------------------------------------------------

GxState* GxState_New(GcoClass* c, GxState* previous, InterpContext* context) {
  // Makes a level either as a copy of previous, with its own path and colour and shared fonts,
  // halftone, mask and page device, or from the initial values when previous is null.
  GxStateBind_C(c);
  auto* g = GenericAlloc<GxState>(c);
  g->context = context;
  GStateRecord& r = g->record;
  if (previous) {
    r = previous->record;
    // The byte copy brought along the previous level's stack pointer. This record releases its own
    // stack when destroyed, so it must not hold that one.
    r.clip_stack = nullptr;
    TakeParts(&r);
    r.clip_stack = StackNew(0, Stack_DiscardRelease);
    ClpState* top = gx_clip(&previous->record);
    // Only the current clip is carried over, not the clip levels saved beneath it; Op_Copy, in
    // contrast, copies them all.
    StackPushPtr(r.clip_stack, ClpStateNew(top, context));
    g->pageDevice = previous->pageDevice;
    GCO_Use(GxAsGeneric(g->pageDevice));
  } else {
    r.clip_stack = StackNew(0, Stack_DiscardRelease);
    StackPushPtr(r.clip_stack, ClpStateNew(nullptr, context));
    g->pageDevice = PageDevNew(context);
    // Comes after the clip stack has its first level, because psgsini_ also initialises the clip
    // of the record through psclpini_.
    psgsini_(context, &r);
  }
  return g;
}

void GxState_Destroy(GxState* g) {
  // The context may still point into this object. Clearing the pointer lets users such as psfill_
  // and ps_gxs_blackgeneration see that there is no state instead of reading freed memory.
  if (g->context && g->context->GState == &g->record) g->context->GState = nullptr;
  ReleaseParts(&g->record);
  GCO_DisPtr(&g->record.clip_stack);
  if (g->pageDevice) GCO_Discard(GxAsGeneric(g->pageDevice));
  g->pageDevice = nullptr;
  Generic_Destroy(gco::AsGeneric(g));
}

Generic* GxState_Clone(GxState* g) { return gco::AsGeneric(GxState_New(gGxState, g, g->context)); }

// ----- the operations the core calls -------------------------------------------------------------

GxState* Op_NewLevel(GxState* previous, InterpContext* context) {
  return GxState_New(GxStateBind(), previous, context);
}

// The new device gets its use before the old one loses it, so setting the device already in place
// cannot destroy it on the way. A null device just drops the old one.
void Op_SetPageDevice(GxState* g, PageDev* device) {
  if (device) GCO_Use(GxAsGeneric(device));
  PageDev* old = std::exchange(g->pageDevice, device);
  if (old) GCO_Discard(GxAsGeneric(old));
}

// Finds the page device a grestore would return to: the level below on this stack, or, when only
// one is left, the top level of the enclosing save level. The result carries no use of its own.
PageDev* Op_Previous(InterpContext* context) {
  VmState* v = ps_vmstate(context);
  Stack* gx = v ? v->gxStack : nullptr;
  if (!gx) return nullptr;
  GxState* below = nullptr;
  if (StackCount(gx) >= 2) {
    below = StackIndexPtr<GxState>(gx, 1);
  } else if (VmState* lower = ps_vmstate_at(context, pssavedepth(context) - 1)) {
    below = StackTopPtr<GxState>(lower->gxStack);
  }
  return below ? below->pageDevice : nullptr;
}

// Makes a record current and brings the dependent layers in line with it. The record is installed
// first because psftreset_ and ps_setsoftmask get only the context. A null record leaves no
// current state, and kind 0 sends no signal.
void Op_Live(InterpContext* context, GStateRecord* record, uint32_t changes, int32_t kind) {
  context->GState = record;
  if (!record) return;
  if (changes & kGxsClipChanged) pssetclip_(context, record);
  if (changes & kGxsAlways) psftreset_(context);  // the font layer re-sets the record's font
  if (changes & kGxsSoftMask) ps_setsoftmask(context);
  if (kind != 0) psgxsignal(context, static_cast<uint32_t>(kind));
}

// Tells Op_Live which layers need an update when moving between two records. With either record
// missing the clip counts as changed, since there is nothing to compare.
uint32_t Op_Changes(InterpContext*, GStateRecord* to, GStateRecord* from) {
  uint32_t bits = kGxsAlways;
  if (!to || !from) return bits | kGxsClipChanged;
  ClpState* a = gx_clip(to);
  ClpState* b = gx_clip(from);
  // Clips are compared by their contents' identity: the same region object
  // or the same clip path objects (a cached path alone would call two
  // uncached different clips equal).
  if (!a || !b || a->region != b->region || a->nPaths != b->nPaths || a->empty != b->empty ||
      std::memcmp(a->paths, b->paths, sizeof(Pth*) * a->nPaths) != 0)
    bits |= kGxsClipChanged;
  // The mask is compared by pointer, which works because TakeParts shares the object between
  // levels instead of cloning it.
  if (to->soft_mask != from->soft_mask) bits |= kGxsSoftMask;
  return bits;
}

void Op_GSave(InterpContext* context) {
  VmState* v = ps_vmstate(context);
  RT_ASSERT(v && v->gxStack);
  // The new level copies the current top, so its clip and soft mask are the same objects and no
  // change bits are passed on below.
  StackPushPtr(v->gxStack, GxState_New(GxStateBind(), StackTopPtr<GxState>(v->gxStack), context));
  ps_gxs_live(context, GxStateRecord(StackTopPtr<GxState>(v->gxStack)), 0, 2);
}

// Replaces all of the target's record, clip levels included, but not the page device, which lives
// in GxState outside the record. Copying a record onto itself returns early, as releasing its
// parts would destroy what is to be copied.
int32_t Op_Copy(InterpContext* context, const GStateRecord* source, GStateRecord* target) {
  if (source == target) return 0;
  // The assignment below overwrites the pointer to the target's own stack, so it is saved here,
  // put back and then refilled from the source's levels.
  Stack* keep = target->clip_stack;
  ReleaseParts(target);
  *target = *source;
  target->clip_stack = keep ? keep : StackNew(0, Stack_DiscardRelease);
  TakeParts(target);
  CopyClipLevels(context, source, target);
  return 0;
}

// With two or more levels the top one is popped. The last level of a save level is never popped:
// it takes over the contents of the state saved below, which stays there, so a grestore can be
// repeated. An empty stack is left alone.
void Op_GRestore(InterpContext* context) {
  VmState* v = ps_vmstate(context);
  Stack* gx = v ? v->gxStack : nullptr;
  if (!gx || StackCount(gx) == 0) return;
  GxState* top = StackTopPtr<GxState>(gx);
  uint32_t changes = 0;
  GcoRef<Generic> departing;
  if (StackCount(gx) >= 2) {
    GxState* below = StackIndexPtr<GxState>(gx, 1);
    if (top->pageDevice == below->pageDevice) {
      // The level below holds its own use of the same device, so the device outlives the pop and
      // no page ends.
      Op_SetPageDevice(top, nullptr);
    } else if (top->pageDevice) {
      // This extra use, handed to departing, keeps the device alive after the top level is gone,
      // until its page has been ended at the bottom of the function.
      GCO_Use(GxAsGeneric(top->pageDevice));
      departing.reset(GxAsGeneric(top->pageDevice));
    }
    // Must be worked out before the pop, while the top record still exists.
    changes = Op_Changes(context, &below->record, &top->record);
    StackPop(gx);
  } else if (VmState* lower = ps_vmstate_at(context, pssavedepth(context) - 1)) {
    GxState* saved = StackTopPtr<GxState>(lower->gxStack);
    if (saved) {
      changes = Op_Changes(context, &saved->record, &top->record);
      Op_Copy(context, &saved->record, &top->record);
      // Op_Copy leaves the page device alone, so a different one is switched here, again keeping
      // the old one alive for the end of its page.
      if (saved->pageDevice != top->pageDevice) {
        if (top->pageDevice) {
          GCO_Use(GxAsGeneric(top->pageDevice));
          departing.reset(GxAsGeneric(top->pageDevice));
        }
        Op_SetPageDevice(top, saved->pageDevice);
      }
    }
  }
  // Read again because the pop may have made another level the top.
  GxState* now = StackTopPtr<GxState>(gx);
  ps_gxs_live(context, GxStateRecord(now), changes, 3);
  if (departing) {
    // The old device's page ends only after the restored state is live, and before the page of the
    // restored device begins.
    pd_endpage(context, reinterpret_cast<PageDev*>(departing.get()), 2);
    pd_beginpage(context, now->pageDevice);
  }
}

// Lets the inner record work on the outer one's path, so that changes to it show in both. The
// inner path is returned with its use intact and must be handed to Op_UnsharePath; null comes back
// when there is nothing to share.
void* Op_SharePath(InterpContext*, GStateRecord* inner, GStateRecord* outer) {
  if (!inner || !outer || inner == outer) return nullptr;
  Pth* aside = inner->path;
  inner->path = outer->path;
  GCO_Use(inner->path);
  return aside;
}

// Drops the use of the shared path and puts the set-aside one back with the use it already
// carries. Whatever pointer is passed, null included, becomes the inner record's path.
void Op_UnsharePath(InterpContext*, GStateRecord* inner, void* setAside) {
  if (!inner) return;
  GCO_DisPtr(&inner->path);
  inner->path = static_cast<Pth*>(setAside);
}

// The entries are matched by position, so their order must follow the members of GxLevelOps.
const GxLevelOps kOps = {
    Op_NewLevel, Op_SetPageDevice, Op_Previous, Op_Live,  Op_Changes,      pd_endpage,
    pd_beginpage, Op_GSave,        Op_GRestore, Op_Copy, Op_SharePath, Op_UnsharePath,
};

}  // namespace

// ----- ClpState operations -------------------------------------------------------------------

namespace {

// Shares everything the previous level holds, the cached clip path too, since an equal clip gives
// an equal path. Nothing is cloned until one level clips further and OwnRegion finds the region in
// use twice.
ClpState* ClpState_New(GcoClass* c, ClpState* previous, InterpContext* context) {
  ClpStateBind_C(c);
  auto* s = GenericAlloc<ClpState>(c);
  s->context = context;
  if (previous) {
    s->region = previous->region;
    GCO_Use(s->region);
    s->clipPath = previous->clipPath;
    GCO_Use(s->clipPath);
    s->nPaths = previous->nPaths;
    for (int32_t i = 0; i < s->nPaths; ++i) {
      s->paths[i] = previous->paths[i];
      GCO_Use(s->paths[i]);
      s->rules[i] = previous->rules[i];
    }
    std::memcpy(s->bbox, previous->bbox, sizeof s->bbox);
    s->empty = previous->empty;
  } else {
    s->region = Rgn_NewInfinite();
  }
  return s;
}

}  // namespace

ClpState* ClpStateNew(ClpState* previous, InterpContext* context) {
  return ClpState_New(ClpStateBind(), previous, context);
}

// Chooses between two ways to hold a clip. From clip level 3 up, paths and rules list the clip
// paths and the region is just a rectangle; below that, the region itself is the clip and the list
// stays empty.
bool ClpPathMode(const InterpContext* context) { return context->DevCaps.clip_level >= 3; }

// Back to unclipped. The region is replaced, not changed, so levels sharing the old one keep it.
// bbox may stay stale because ClpCheckBox does not read it while nPaths is 0.
void ClpReset(ClpState* c) {
  DropCache(c);
  for (int32_t i = 0; i < c->nPaths; ++i) GCO_DisPtr(&c->paths[i]);
  c->nPaths = 0;
  c->empty = 0;
  GCO_DisPtr(&c->region);
  c->region = Rgn_NewInfinite();
}

void ClpClipRect(ClpState* c, double x0, double y0, double x1, double y1) {
  DropCache(c);
  // Corners may come in any order: x from 10 to 5 becomes 5 to 10, as the box needs its lower edge
  // first.
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  const int32_t box[4] = {Trunc(x0), Trunc(y0), Trunc(x1), Trunc(y1)};
  if (ClpPathMode(c->context)) {
    // Checked before anything is added, so a full list keeps its entries when the error is raised.
    if (c->nPaths >= kClpMaxPaths) PS_THROW(kPse_limitcheck);
    Pth* p = PathNew();
    PthMoveTo(p, x0, y0);
    PthLineTo(p, x1, y0);
    PthLineTo(p, x1, y1);
    PthLineTo(p, x0, y1);
    PthLineTo(p, x0, y0);
    c->paths[c->nPaths] = p;
    // Rule 0 is non-zero winding, as in ClpClipWithPath; for a single rectangle either rule gives
    // the same area.
    c->rules[c->nPaths++] = 0;
    c->bbox[0] = static_cast<float>(x0);
    c->bbox[1] = static_cast<float>(y0);
    c->bbox[2] = static_cast<float>(x1);
    c->bbox[3] = static_cast<float>(y1);
    GCO_DisPtr(&c->region);
    c->region = Rgn_NewRectangle(box);
    return;
  }
  GcoRef<Rgn> rect(Rgn_NewRectangle(box));
  Rgn* own = OwnRegion(c);
  // rect is only borrowed by the merge and released at the end of the scope, while the merged
  // region takes the place of own.
  c->region = Rgn_Merge(own, rect.get());
}

// Flattens and closes the caller's path in place, so a caller that still needs the curves must
// pass a copy.
void ClpClipWithPath(ClpState* c, Pth* path, uint32_t rule, float flatness) {
  InterpContext* context = c->context;
  const DevCaps& caps = context->DevCaps;
  const bool pathMode = ClpPathMode(context);
  if (pathMode && c->nPaths >= kClpMaxPaths) PS_THROW(kPse_limitcheck);
  DropCache(c);
  if ((caps.curve_flags & 1) == 0) {
    PthFlattenAt(path, flatness, caps.x_dpi / caps.min_pen_width);
    PthDropNearPoints(path, 1e-6);
  }
  PthCloseSubpaths(path);
  const bool empty = PthCount(path) == 0;
  if (pathMode) {
    // A clone is stored after the flattening, so the list holds the path as it is used for
    // clipping, and later changes by the caller do not reach it.
    c->paths[c->nPaths] = GenericClone(path);
    c->rules[c->nPaths++] = rule;
  }
  if (empty) {
    // An empty clip path: nothing is visible (a null region, never a
    // sliver of pixels around the origin).
    c->empty = 1;
    // Unlike the region, the empty flag survives later clips; only ClpReset clears it. ClpCheckBox
    // tests it first, so nothing becomes visible again by adding another clip.
    GCO_DisPtr(&c->region);
    c->region = Rgn_NewNull();
    return;
  }
  if (pathMode) {
    double box[4];
    PthGetBBox(path, box);
    for (int i = 0; i < 4; ++i) c->bbox[i] = static_cast<float>(box[i]);
    const int32_t ibox[4] = {Trunc(box[0]), Trunc(box[1]), Trunc(box[2]), Trunc(box[3])};
    GCO_DisPtr(&c->region);
    c->region = Rgn_NewRectangle(ibox);
    return;
  }
  PthIntLock ints(path);
  // The new clip is the path's region within the one in force, so the path
  // is scan-converted only inside that region's box (a huge clip path
  // costs what the current clip lets through).
  int32_t within[4] = {};
  const int bounded = c->region ? Rgn_GetBox(c->region, within) : -1;
  Rgn* shape = nullptr;
  {
    // The block ends the limit on scan conversion before the merge. When the current clip holds
    // nothing, no scan is made and shape stays null.
    const ScanWithin scan(bounded, within, 1);
    if (!scan.Empty())
      shape = Rgn_NewPath(ints.count(), ints.xy(), ints.types(),
                          rule == 0 ? kRgnNonZero : kRgnEvenOdd);
  }
  // No shape means no pixel is covered, so a null region is merged in and the clip becomes empty.
  if (!shape) shape = Rgn_NewNull();
  GcoRef<Rgn> held(shape);
  Rgn* own = OwnRegion(c);
  c->region = Rgn_Merge(own, shape);
}

// Gives the current clip as a path that the state owns; the caller gets no use of it. An unclipped
// state answers null in path mode and a path without points otherwise.
Pth* ClpClipPath(ClpState* c) {
  if (ClpPathMode(c->context)) {
    if (c->nPaths == 0) return nullptr;
    if (c->nPaths == 1) return c->paths[0];
    if (c->clipPath) return c->clipPath;
    double box[4] = {-1e300, -1e300, 1e300, 1e300};
    for (int32_t i = 0; i < c->nPaths; ++i) {
      double b[4];
      if (!PthIsRect(c->paths[i], b)) return c->paths[c->nPaths - 1];
      // Intersects the rectangles, whose corners may be in either order. With x ranges 0 to 10 and
      // 5 to 20 the result is 5 to 10.
      box[0] = std::max(box[0], std::min(b[0], b[2]));
      box[1] = std::max(box[1], std::min(b[1], b[3]));
      box[2] = std::min(box[2], std::max(b[0], b[2]));
      box[3] = std::min(box[3], std::max(b[1], b[3]));
    }
    Pth* p = PathNew();
    // Rectangles that only touch share no area: 0 to 10 and 10 to 20 leave 10 to 10, and a lone
    // move-to is returned instead of an outline.
    if (box[0] >= box[2] || box[1] >= box[3]) {
      PthMoveTo(p, 0, 0);
    } else {
      PthMoveTo(p, box[0], box[1]);
      PthLineTo(p, box[2], box[1]);
      PthLineTo(p, box[2], box[3]);
      PthLineTo(p, box[0], box[3]);
      PthLineTo(p, box[0], box[1]);
    }
    c->clipPath = p;
    return p;
  }
  if (c->clipPath) return c->clipPath;
  Pth* p = PathNew();
  const int kind = c->region ? Rgn_Type(c->region) : kRgnInfinite;
  if (kind == kRgnNull) {
    // A line back to its own start encloses nothing, yet differs from the pointless path of an
    // infinite region, so "nothing visible" is not mistaken for "unclipped".
    PthMoveTo(p, 0, 0);
    PthLineTo(p, 0, 0);
  } else if (kind != kRgnInfinite) {
    int32_t* xy = nullptr;
    uint8_t* types = nullptr;
    const int32_t n = Region2Polygons(c->region, &xy, &types, 0);
    for (int32_t i = 0; i < n; ++i) {
      if (types[i] == 0)
        PthMoveTo(p, xy[2 * i], xy[2 * i + 1]);
      else
        PthLineTo(p, xy[2 * i], xy[2 * i + 1]);
    }
    rt_free(xy);
    rt_free(types);
  }
  c->clipPath = p;
  return p;
}

bool ClpIsSimple(ClpState* c) {
  if (ClpPathMode(c->context)) return true;
  return !c->region || Rgn_Type(c->region) != kRgnComplex;
}

bool ClpIsUnclipped(ClpState* c) {
  if (ClpPathMode(c->context)) return c->nPaths == 0;
  return !c->region || Rgn_Type(c->region) == kRgnInfinite;
}

// Answers -1 when the box lies outside the clip, 1 when inside and 0 when undecided; FillType
// skips a fill on -1 and considers software clipping on 0. In path mode bbox is used: against 0 to
// 100, a range of 101 to 120 gives -1 and 90 to 110 gives 0.
int ClpCheckBox(ClpState* c, const int32_t box[4]) {
  if (c->empty) return -1;
  if (ClpPathMode(c->context)) {
    if (c->nPaths == 0) return 0;
    const float* b = c->bbox;
    if (box[2] < b[0] || box[0] > b[2] || box[3] < b[1] || box[1] > b[3]) return -1;
    if (box[0] >= b[0] && box[2] <= b[2] && box[1] >= b[1] && box[3] <= b[3]) return 1;
    return 0;
  }
  return c->region ? Rgn_RectangleCheck(c->region, box) : 1;
}

// ----- records ------------------------------------------------------------------------------

GStateRecord* STATE_GXS(InterpContext* context) { return GxStateRecord(ps_gxs_top(context)); }

// The top of the clip stack is the clip in force. Null comes back without a record, stack or
// level, and FillType takes that as unclipped.
ClpState* gx_clip(GStateRecord* record) {
  if (!record || !record->clip_stack || StackCount(record->clip_stack) == 0) return nullptr;
  return StackTopPtr<ClpState>(record->clip_stack);
}

// Sets the initial values in a record that may be new or already in use, so colour and path must
// be null or valid on entry: the old colour is released and an existing path is emptied and kept.
void psgsini_(InterpContext* context, GStateRecord* r) {
  const DevCaps& caps = context->DevCaps;
  if (!caps.own_matrix) {
    // A resolution that is not positive falls back to 72. This is done before psmtxini_, which is
    // handed the record.
    r->resolution[0] = caps.x_dpi > 0 ? caps.x_dpi : 72;
    r->resolution[1] = caps.y_dpi > 0 ? caps.y_dpi : 72;
  }
  psmtxini_(context, r->ctm, r);
  PsObject gray;
  psnamobj_(context, &gray, "DeviceGray", 10);
  Clr* colour = CSpace_New(&gray, context);
  // The old colour goes only after the new one exists, so the record is not left without a colour
  // if creating it fails.
  GCO_DisPtr(&r->color);
  r->color = colour;
  r->color_space = gray;
  if (r->path)
    PthClear(r->path);
  else
    r->path = PathNew();
  psclpini_(context, r);
  r->font.value.bits = 0;
  r->line_cap = 0;
  r->line_join = 0;
  r->dash_count = 0;
  r->dash_offset = 0;
  r->stroke_adjust = 0;
  r->overprint = 0;
  r->line_width = 1.0f;
  r->miter_limit = 10.0f;
  r->stroke_alpha = 1.0f;
  r->fill_alpha = 1.0f;
  r->overprint_mode = caps.initial_overprint_mode;
  r->flatness = 1.0f;
  r->smoothness = 0.0f;
  ps_null(&r->black_generation);
  ps_null(&r->undercolor_removal);
  for (PsObject& t : r->transfer) ps_null(&t);
  ps_null(&r->halftone);
  ps_null(&r->color_rendering);
  r->halftone_phase[0] = r->halftone_phase[1] = 0;
  r->null_device = 0;
  r->no_paint = 0;
  r->transfer_active = 0;
  // Identity tables, where entry 128 gives 128, so values pass unchanged until a transfer function
  // fills them.
  for (int ch = 0; ch < 4; ++ch)
    for (int j = 0; j < 256; ++j) r->transfer_tables[ch][j] = static_cast<uint8_t>(j);
}

void psgxsignal(InterpContext* context, uint32_t kind) {
  // The gsave that isolates a procedure called from native code (a tint
  // transform, a transfer function) is no change of the document's state.
  if (!context->DevCaps.gstate_signals || ps_call_depth() > 0) return;
  DevGStateSignal signal{};
  signal.kind = kind;
  dv_send(context, DV_GSTATE, &signal, kDvNoNullRule);
}

void ginit_signal(InterpContext* context) { psgxsignal(context, kDvGsInit); }

// Copies the clip levels and the initial clip only. It does not call pssetclip_, so the caller
// must see to that if the target is the current record.
int32_t psgsclipcopy_(InterpContext* context, const GStateRecord* source, GStateRecord* target) {
  CopyClipLevels(context, source, target);
  target->initial_clip = source->initial_clip;
  return 0;
}

// Returns a new level that the caller owns, with all clip levels of the current state but a page
// device of its own. held destroys the level if the copy fails.
GxState* gx_new_copy(InterpContext* context) {
  GxState* g = GxState_New(GxStateBind(), nullptr, context);
  GcoRef<Generic> held(gco::AsGeneric(g));
  if (context->GState) Op_Copy(context, context->GState, &g->record);
  held.release();
  return g;
}

// The core reaches this code through GxOps, so this must run before the first graphics-state level
// is made that way.
void gx_install(InterpContext* context) {
  context->paint.GxOps = &kOps;
  context->paint.AddCustomColor = ps_add_custom_color;
}

// The colour layer's view of the current state's procedures (colour/cspace.h).
namespace {
const PsObject* Present(const PsObject* o) { return o->type == kPsNull ? nullptr : o; }
}  // namespace
// Null means either no current state or no procedure set. Otherwise the pointer leads into the
// live record and is good only as long as that record is.
extern "C" const PsObject* ps_gxs_blackgeneration(InterpContext* context) {
  return context->GState ? Present(&context->GState->black_generation) : nullptr;
}
extern "C" const PsObject* ps_gxs_undercolorremoval(InterpContext* context) {
  return context->GState ? Present(&context->GState->undercolor_removal) : nullptr;
}
extern "C" const PsObject* ps_gxs_colorrendering(InterpContext* context) {
  return context->GState ? Present(&context->GState->color_rendering) : nullptr;
}

// ----- classes ------------------------------------------------------------------------------

GCO_CLASS(ClpState, {
    .instance = {gco::slot<GenericOp::Destroy, ClpState_Destroy>(),  // releases region and paths
                 gco::slot<GenericOp::Clone, ClpState_Clone>()},     // shares them, one use each
    .klass = {},
})

GCO_CLASS(GxState, {
    .instance = {gco::slot<GenericOp::Destroy, GxState_Destroy>(),  // releases the record's parts
                 gco::slot<GenericOp::Clone, GxState_Clone>()},     // a level copied from it
    .klass = {},
})
