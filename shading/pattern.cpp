// Pattern colours and the tiling and shading patterns behind them.
#include "shading/pattern.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "colour/cspace.h"
#include "geometry/matrix.h"
#include "geometry/path.h"
#include "interp/exec.h"
#include "interp/gstate.h"
#include "interp/ostack.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#include "interp/psnative.h"
#include "interp/psvm.h"
#include "interp/vmstate.h"
#include "paint/gxstate.h"
#include "paint/paint.h"

namespace {

constexpr int32_t kOpClip = 20;
constexpr int32_t kOpClosepath = 22;
constexpr int32_t kOpLineto = 99;
constexpr int32_t kOpMoveto = 107;
constexpr int32_t kOpNewpath = 111;
constexpr int32_t kOpSetgstate = 151;

// ps_dictfind returns 0 on success; this turns it into true for found.
bool Find(PsDict* d, const char* key, PsObject* out) { return ps_dictfind(d, key, out) == 0; }

// An integer entry, `absent` when the key is missing; typecheck for another type.
int32_t IntEntry(PsDict* d, const char* key, int32_t absent) {
  PsObject o;
  if (!Find(d, key, &o)) return absent;
  if (o.type != kPsInteger) PS_THROW(kPse_typecheck);
  return o.value.i;
}

float RealEntry(PsDict* d, const char* key) {
  PsObject o;
  // A missing key reads as 0, which PsTilePat_New then refuses as a step with a rangecheck.
  if (!Find(d, key, &o)) return 0;
  if (!ps_is_number(o)) PS_THROW(kPse_typecheck);
  return ps_num(o);
}


// grestore until the current save level holds `depth` graphics-state levels
// (stops when a grestore makes no progress).
void GRestoreTo(InterpContext* c, int32_t depth) {
  while (psgsavedepth(c) > depth) {
    const int32_t before = psgsavedepth(c);
    psgrestor_(c);
    if (psgsavedepth(c) >= before) break;
  }
}

// What a pattern fill keeps of the caller's graphics state and puts into the
// pattern's: the blend mode and the two alphas.
struct Blend {
  // These are copied by value, so they survive the setgstate that replaces the current graphics
  // state.
  uint32_t mode;
  float stroke, fill;
  explicit Blend(const GStateRecord* g)
      : mode(g->blend_mode), stroke(g->stroke_alpha), fill(g->fill_alpha) {}
  void Into(GStateRecord* g) const {
    g->blend_mode = mode;
    g->stroke_alpha = stroke;
    g->fill_alpha = fill;
  }
};

// gsave, then the pattern's graphics state (Implementation) made current,
// with the caller's blend mode and alphas; the current path becomes a copy
// of the path to fill.
void EnterPatternState(PsPattern* p, Pth* path) {
  // Leaves one extra gsave level behind, which the caller must pop with GRestoreTo, also after an
  // error part way through.
  InterpContext* c = p->context;
  const Blend blend(c->GState);
  psgsave_(c);
  pspushobj(c, p->Implementation);
  ExecExecuteOp(c->Exec, kOpSetgstate);
  // Fetched again after gsave and setgstate, so the blend values and the path go into the state
  // that is current now.
  GStateRecord* g = c->GState;
  blend.Into(g);
  // Cloned before the old path is discarded, so this also works when both are the same object.
  Pth* copy = GenericClone(path);
  GCO_Discard(g->path);
  g->path = copy;
}

// The clip becomes the clip intersected with the rectangle (user space).
void ClipRect(InterpContext* c, double x0, double y0, double x1, double y1) {
  Exec* e = c->Exec;
  // Starts from an empty path, so that nothing but the rectangle takes part in the clip. The
  // newpath at the end removes the rectangle again, leaving the caller with no current path.
  ExecExecuteOp(e, kOpNewpath);
  OpReal_(c, x0), OpReal_(c, y0), ExecExecuteOp(e, kOpMoveto);
  OpReal_(c, x1), OpReal_(c, y0), ExecExecuteOp(e, kOpLineto);
  OpReal_(c, x1), OpReal_(c, y1), ExecExecuteOp(e, kOpLineto);
  OpReal_(c, x0), OpReal_(c, y1), ExecExecuteOp(e, kOpLineto);
  ExecExecuteOp(e, kOpClosepath);
  ExecExecuteOp(e, kOpClip);
  ExecExecuteOp(e, kOpNewpath);
}

// The cells whose box [i step + b0, i step + b1] overlaps [lo, hi] (more
// than at an edge): first and last index. A BBox of no width stands for
// one step.
bool CellRange(double lo, double hi, double step, double b0, double b1, double* first,
               double* last) {
  // With step 4 and box 0 to 4, the range 0 to 10 gives first = floor(-1) + 1 = 0 and last =
  // ceil(2.5) - 1 = 2. If the range ends at 8, last is ceil(2) - 1 = 1, as cell 2 would only touch
  // the edge.
  if (!(b1 > b0)) b0 = 0, b1 = step;
  *first = std::floor((lo - b1) / step) + 1;
  *last = std::ceil((hi - b0) / step) - 1;
  // An empty range, an infinity or a NaN gives false, and the outputs must not be used then.
  return std::isfinite(*first) && std::isfinite(*last) && *last >= *first;
}

}  // namespace

// ----- PsPattern --------------------------------------------------------------------------------

static PsPattern* PsPattern_Init(GcoClass* c, const PsObject* dict, InterpContext* context) {
  PsPatternBind_C(c);
  PsPattern* p = GenericAlloc<PsPattern>(c);
  p->context = context;
  // A borrowed pointer: the pattern does not keep the dictionary alive. PsPatternAnchor_Destroy
  // sets it to null when the dictionary goes, so each use has to test it first.
  p->dict = dict->value.dict;
  p->dictObject = *dict;
  if (!Find(p->dict, "Implementation", &p->Implementation)) {
    GCO_Discard(p);
    PS_THROW(kPse_undefined);
  }
  // EnterPatternState pushes this object for setgstate, so anything but a graphics state is
  // refused here, before a fill can start.
  if (p->Implementation.type != kPsGState) {
    GCO_Discard(p);
    PS_THROW(kPse_typecheck);
  }
  return p;
}

// The default for both fill slots paints nothing; PsShadePat replaces just FillPath.
static void PsPattern_Fill(PsPattern*, Clr*, Pth*, int32_t) {}

// Declared early because the class table below names it, while its body needs the two subclasses
// defined further down.
static PsPattern* PsPattern_New(GcoClass*, const PsObject* dict, InterpContext* context);

GCO_CLASS(PsPattern, {
    .instance = {gco::slot<PsPatternOp::FillPath, PsPattern_Fill>(),
                 gco::slot<PsPatternOp::FillPathUnclipped, PsPattern_Fill>()},
    .klass = {gco::slot<PsPatternCls::Init, PsPattern_Init>(),
              gco::slot<PsPatternCls::New, PsPattern_New>()},
})

// ----- the anchor on a dictionary -----------------------------------------------------------

// What a pattern leaves as baggage on its dictionary (and on its Shading
// dictionary): one use of the pattern. When the dictionary goes (a restore
// frees it), the anchor goes with it and the pattern forgets the
// dictionary and its graphics state, so a colour that outlived them (in a
// gstate object, say) paints nothing instead of reading freed memory.
struct PsPatternAnchor {
  using Super = Generic;
  Generic super;
  PsPattern* pattern;  // one use
};
GCO_DECLARE_CLASS(PsPatternAnchor);

namespace {

// The anchor takes its own use of p and gives it back in PsPatternAnchor_Destroy. The caller's use
// is unchanged.
void Anchor(InterpContext* c, PsDict* d, PsPattern* p) {
  auto* a = GenericAlloc<PsPatternAnchor>(PsPatternAnchorBind());
  a->pattern = p;
  GCO_Use(p);
  psdsetbaggage(c, d, gco::AsGeneric(a));
}

}  // namespace

static void PsPatternAnchor_Destroy(PsPatternAnchor* a) {
  if (PsPattern* p = a->pattern) {
    // The fields are cleared before the use is dropped, since dropping it may free the pattern. A
    // null dict is what the fill methods and Tiling test to find that the pattern is dead.
    p->dict = nullptr;
    ps_null(&p->dictObject);
    ps_null(&p->Implementation);
    GCO_DisPtr(&a->pattern);
  }
  gco::supercall<GenericOp::Destroy>(gGeneric, a);
}

GCO_CLASS(PsPatternAnchor, {
    .instance = {gco::slot<GenericOp::Destroy, PsPatternAnchor_Destroy>()},
    .klass = {},
})

// ----- PsTilePat --------------------------------------------------------------------------------

namespace PsTilePatCls {
using New = gco::Slot<8, PsTilePat*(GcoClass*, const PsObject* dict, InterpContext* context)>;
}

static PsTilePat* PsTilePat_New(GcoClass* c, const PsObject* dict, InterpContext* context) {
  PsTilePatBind_C(c);
  // Init runs with the subclass c, so the object it allocates is a whole PsTilePat. The GcoRef
  // owns it until release() passes it to the caller.
  GcoRef<PsTilePat> t(reinterpret_cast<PsTilePat*>(
      gco::ccall<PsPatternCls::Init>(c, dict, context)));
  PsDict* d = dict->value.dict;
  t->PaintType = IntEntry(d, "PaintType", -1);
  // -1 marks a missing key, so a dictionary that really holds -1 also gets undefined rather than
  // rangecheck.
  if (t->PaintType == -1) PS_THROW(kPse_undefined);
  if (t->PaintType != 1 && t->PaintType != 2) PS_THROW(kPse_rangecheck);
  PsObject o;
  // BBox may be absent. If present, it must be an array of exactly four finite numbers; the
  // corners may come in either order, as PsTilePat_Tile sorts them.
  if (Find(d, "BBox", &o)) {
    if (o.type != kPsArray) PS_THROW(kPse_typecheck);
    if (o.length != 4) PS_THROW(kPse_rangecheck);
    for (int32_t i = 0; i < 4; ++i) {
      PsObject e;
      psaget(&o, i, &e);
      if (!ps_is_number(e)) PS_THROW(kPse_typecheck);
      t->BBox[i] = ps_num(e);
      if (!std::isfinite(t->BBox[i])) PS_THROW(kPse_rangecheck);
    }
  }
  // A negative step describes the same grid of cells as a positive one, and CellRange divides by
  // the step on the assumption that it is above zero.
  t->XStep = std::fabs(RealEntry(d, "XStep"));
  t->YStep = std::fabs(RealEntry(d, "YStep"));
  // A step of zero, or one that is not a number, tiles nothing sensible.
  if (!(t->XStep > 0) || !(t->YStep > 0) || !std::isfinite(t->XStep) || !std::isfinite(t->YStep))
    PS_THROW(kPse_rangecheck);
  if (!Find(d, "PaintProc", &t->PaintProc)) PS_THROW(kPse_undefined);
  if (t->PaintProc.type != kPsArray) PS_THROW(kPse_typecheck);
  // The linear part starts as the identity and is used in GetTileInfo until SetPatternMatrix
  // supplies another.
  t->matrix[0] = t->matrix[3] = 1;
  return t.release();
}

// The tiling fill: PaintProc once per cell of the tiling that covers the
// path, clipped to the path (unless unclipped) and to the cell's BBox.
static void PsTilePat_Tile(PsTilePat* t, Clr* base, Pth* path) {
  PsPattern* p = &t->super;
  InterpContext* c = p->context;
  GStateRecord* g = c->GState;
  double box[4];
  // The path's box is measured through the pattern's own matrix, so it can be compared directly
  // with BBox, XStep and YStep.
  PATH_GetBBoxCTM(path, g->ctm, box);
  const double bx0 = std::min(t->BBox[0], t->BBox[2]), bx1 = std::max(t->BBox[0], t->BBox[2]);
  const double by0 = std::min(t->BBox[1], t->BBox[3]), by1 = std::max(t->BBox[1], t->BBox[3]);
  double i0, i1, j0, j1;
  // An axis without cells ends the fill before anything is counted or painted.
  if (!CellRange(box[0], box[2], t->XStep, bx0, bx1, &i0, &i1) ||
      !CellRange(box[1], box[3], t->YStep, by0, by1, &j0, &j1))
    return;
  // Counted in doubles: no cast sees a count that does not fit.
  const double cells = (i1 - i0 + 1) * (j1 - j0 + 1);
  // The sum runs across nested fills, since only the outermost one resets it. An outer fill of 100
  // cells, each starting an inner fill of 100, reaches 100 + 100 * 100 = 10100, although no single
  // fill is that large.
  c->paint.TilingCells += cells;
  if (!(cells <= double(kPatternMaxCells)) || !(c->paint.TilingCells <= double(kPatternMaxCells)))
    PS_THROW(kPse_limitcheck);
  // A BBox without area would clip everything away, so no cell clip is set for it.
  const bool clipCells = bx1 > bx0 && by1 > by0;
  for (double j = j0; j <= j1; ++j) {
    for (double i = i0; i <= i1; ++i) {
      // Taken for each cell, so levels that PaintProc pushes and leaves behind are popped before
      // the next cell starts.
      const int32_t depth = psgsavedepth(c);
      psgsave_(c);
      rt_TryBlock blk;
      RT_TRY(blk) {
        GStateRecord* cell = c->GState;
        // PaintType 2 cells are painted in the caller's base colour. It is cloned because the
        // cell's state owns its colour and discards it later.
        if (t->PaintType == 2 && base) {
          Clr* clone = GenericClone(base);
          GCO_Discard(cell->color);
          cell->color = clone;
        }
        if (!t->Unclipped) {
          // Offsets are measured from the pattern origin, not from the previous cell: the gsave
          // and GRestoreTo around each cell undo the translate.
          OpReal_(c, i * t->XStep);
          OpReal_(c, j * t->YStep);
          ExecExecuteOp(c->Exec, kOpTranslate);
        }
        // Must follow the translate, so that the rectangle moves along with its cell.
        if (clipCells) ClipRect(c, bx0, by0, bx1, by1);
        // PaintProc takes the pattern dictionary as its operand, so it is pushed just before the
        // call.
        pspushobj(c, p->dictObject);
        psexec_(c, &t->PaintProc);
      }
      RT_CATCH(blk) {
        rt_TryBlock saved = blk;  // rethrown whole: code, message and place
        rt_RunDropping([&] { GRestoreTo(c, depth); });
        rt_RethrowException(&saved.code);
      }
      GRestoreTo(c, depth);
    }
  }
}

static void PsTilePat_FillPath(PsTilePat* t, Clr* base, Pth* path, int32_t rule) {
  PsPattern* p = &t->super;
  InterpContext* c = p->context;
  // The flag is a one-shot message from PsTilePat_FillPathUnclipped. It is read and cleared at
  // once, so an early return or a limitcheck cannot leave it set for the next ordinary fill.
  const bool unclipped = t->Unclipped != 0;
  t->Unclipped = 0;
  if (!p->dict || !path) return;
  // Checked before any state is changed, so this throw needs no clean-up. It also stops a pattern
  // whose PaintProc fills with the pattern itself.
  if (c->paint.TilingFills >= kPatternMaxNesting) PS_THROW(kPse_limitcheck);
  // Holds a use of the path for the whole fill, because the state changes and the PaintProc below
  // may drop other uses of it.
  GcoRef<Pth> keep(path);
  GCO_Use(path);
  // Taken before the gsave, because the caller's clip is still needed after the pattern's state
  // has become current.
  GStateRecord* caller = c->GState;
  // These four depths describe the stacks as the caller left them, and the clean-up returns to
  // them after success and failure alike.
  const int32_t operandDepth = OSTACK_Size(&c->OperandStack);
  const int32_t dictDepth = OSTACK_Size(&c->DictStack);
  const int32_t gsaveDepth = psgsavedepth(c);
  const int32_t baseLevel = pssavedepth(c);
  const bool outermost = c->paint.TilingFills == 0;
  const uint32_t inDeviceFill = c->paint.InPatternFill;
  int32_t innerLevel = -1;
  rt_TryBlock error;
  bool failed = false;
  rt_KeepFirstError(&error, &failed, [&] {
    EnterPatternState(p, path);
    GStateRecord* g = c->GState;
    if (unclipped) {
      psclpini_(c, g);
    } else {
      // The pattern's saved state brings a clip of its own, so the caller's clip is put in its
      // place. The psclip_ below then narrows it to the path, which EnterPatternState made
      // current.
      psgsclipcopy_(c, caller, g);
      pssetclip_(c, g);
    }
    if (unclipped) {
      // An unclipped fill uses the linear part of the default matrix and no offset, in place of
      // the matrix kept in Implementation.
      std::memcpy(g->ctm, c->paint.DefaultMatrix, sizeof g->ctm);
      g->ctm[4] = g->ctm[5] = 0;
    } else if (inDeviceFill && c->paint.TilingFills > 0) {
      // For a tiling nested in a pattern fill on the device, just the offset is dropped; scale and
      // rotation stay.
      g->ctm[4] = g->ctm[5] = 0;
    }
    // Set again for PsTilePat_Tile, which reads the flag from the pattern and not from an
    // argument.
    t->Unclipped = unclipped ? 1 : 0;
    if (!unclipped) psclip_(c, rule == 0 ? 0 : 1);
    ++c->paint.TilingFills;
    if (outermost) c->paint.TilingCells = 0;
    // Taken before the first cell, so that restoring it gives back the memory PaintProc uses while
    // painting.
    innerLevel = pssave_(c);
    // The clip took the path; the cells start from an empty one.
    Pth* fill = GenericClone(g->path);
    PthClear(g->path);
    GcoRef<Pth> held(fill);
    PsTilePat_Tile(t, base, fill);
  });
  t->Unclipped = 0;
  // Clean-up, whatever happened: what the cells left on the stacks goes,
  // the save is restored and the graphics-state levels are popped back.
  OSTACK_CutTo(&c->OperandStack, operandDepth);
  // Both stacks are cut before the restore, because a PostScript restore fails with invalidrestore
  // while they still hold composite objects made after the save.
  OSTACK_CutTo(&c->DictStack, dictDepth);
  // PaintProc may itself have restored past this level; then the save is already gone and must not
  // be restored again.
  if (innerLevel > 0 && pssavedepth(c) >= innerLevel)
    rt_KeepFirstError(&error, &failed, [&] { psrestor_(c, innerLevel); });
  if (innerLevel > 0) --c->paint.TilingFills;
  if (outermost) c->paint.TilingCells = 0;
  // Graphics-state levels are counted within the current save level, so gsaveDepth means something
  // only once that level is back at baseLevel.
  if (pssavedepth(c) == baseLevel)
    rt_KeepFirstError(&error, &failed, [&] { GRestoreTo(c, gsaveDepth); });
  // Thrown last, so the caller gets the first error with the clean-up already done.
  if (failed) rt_RethrowException(&error.code);
}

static void PsTilePat_FillPathUnclipped(PsTilePat* t, Clr* base, Pth* path, int32_t rule) {
  t->Unclipped = 1;
  PsTilePat_FillPath(t, base, path, rule);
}

GCO_CLASS(PsTilePat, {
    .instance = {gco::slot<PsPatternOp::FillPath, PsTilePat_FillPath>(),
                 gco::slot<PsPatternOp::FillPathUnclipped, PsTilePat_FillPathUnclipped>()},
    .klass = {gco::slot<PsTilePatCls::New, PsTilePat_New>()},
})

// ----- PsShadePat -------------------------------------------------------------------------------

namespace PsShadePatCls {
using New = gco::Slot<8, PsShadePat*(GcoClass*, const PsObject* dict, InterpContext* context)>;
}

static PsShadePat* PsShadePat_New(GcoClass* c, const PsObject* dict, InterpContext* context) {
  PsShadePatBind_C(c);
  PsObject shading;
  if (!Find(dict->value.dict, "Shading", &shading)) PS_THROW(kPse_undefined);
  if (shading.type != kPsDict) PS_THROW(kPse_typecheck);
  // Built before the pattern, so an unusable Shading dictionary is reported before any pattern is
  // allocated. The GcoRef owns the shading until release() hands it to the pattern, whose Destroy
  // gives it up.
  GcoRef<PsShade> shade(PsShadeNew(&shading, context));
  auto* s = reinterpret_cast<PsShadePat*>(gco::ccall<PsPatternCls::Init>(c, dict, context));
  s->shade = shade.release();
  // The shading's ShaderSpec reads the Shading dictionary: the pattern
  // must know when it goes.
  if (!psdgetbaggage(context, shading.value.dict)) Anchor(context, shading.value.dict, &s->super);
  return s;
}

static void PsShadePat_Destroy(PsShadePat* s) {
  GCO_DisPtr(&s->shade);
  gco::supercall<GenericOp::Destroy>(gPsPattern, s);
}

static void PsShadePat_FillPath(PsShadePat* s, Clr*, Pth* path, int32_t rule) {
  PsPattern* p = &s->super;
  InterpContext* c = p->context;
  // dict is null once either anchored dictionary has gone, and the fill then paints nothing.
  if (!path || !s->shade || !p->dict) return;
  GcoRef<Pth> keep(path);
  GCO_Use(path);
  const int32_t gsaveDepth = psgsavedepth(c);
  const int32_t operandDepth = OSTACK_Size(&c->OperandStack);
  rt_TryBlock error;
  bool failed = false;
  rt_KeepFirstError(&error, &failed, [&] {
    EnterPatternState(p, path);
    // Runs inside the guarded block, so an error while drawing still reaches the stack and
    // graphics-state clean-up below before it is thrown again.
    PsShadeDraw(s->shade, path, rule == 0 ? 0 : 1);
  });
  OSTACK_CutTo(&c->OperandStack, operandDepth);
  rt_KeepFirstError(&error, &failed, [&] { GRestoreTo(c, gsaveDepth); });
  if (failed) rt_RethrowException(&error.code);
}

GCO_CLASS(PsShadePat, {
    .instance = {gco::slot<GenericOp::Destroy, PsShadePat_Destroy>(),
                 gco::slot<PsPatternOp::FillPath, PsShadePat_FillPath>()},
    .klass = {gco::slot<PsShadePatCls::New, PsShadePat_New>()},
})

static PsPattern* PsPattern_New(GcoClass*, const PsObject* dict, InterpContext* context) {
  // Creates the subclass that PatternType selects: 1 for tiling, 2 for shading. A missing key
  // gives undefined and another number rangecheck, in both cases before anything is allocated.
  if (!dict || dict->type != kPsDict) PS_THROW(kPse_typecheck);
  const int32_t type = IntEntry(dict->value.dict, "PatternType", -1);
  if (type == -1) PS_THROW(kPse_undefined);
  if (type == 1)
    return gco::Up<PsPattern>(gco::ccall<PsTilePatCls::New>(PsTilePatBind(), dict, context));
  if (type == 2)
    return gco::Up<PsPattern>(gco::ccall<PsShadePatCls::New>(PsShadePatBind(), dict, context));
  PS_THROW(kPse_rangecheck);
}

// ----- PsClrPat ---------------------------------------------------------------------------------

namespace {

// The colour's tiling pattern while its dictionary lives, else null.
PsTilePat* Tiling(PsClrPat* self) {
  // The cast gives null for a shading pattern, so callers need a single test for no pattern,
  // another kind of pattern and a dead dictionary.
  PsTilePat* t = self->pattern ? SafeCast<PsTilePat>(self->pattern) : nullptr;
  return t && t->super.dict ? t : nullptr;
}

}  // namespace

PsClrPat* PsClrPat_New(InterpContext* context, Clr* base) {
  auto* self = reinterpret_cast<PsClrPat*>(Clr_NewSlot(PsClrPatBind()));
  self->context = context;
  // Takes over the caller's use of base without adding one; PsClrPat_Destroy drops it. A colour
  // without a base has no components.
  self->base = base;
  self->super.super.nComps = base ? ClrGetNComps(base) : 0;
  return self;
}

PsPattern* PsClrPat_Pattern(Clr* colour) {
  PsClrPat* p = colour ? SafeCast<PsClrPat>(colour) : nullptr;
  return p ? p->pattern : nullptr;
}

static void PsClrPat_Destroy(PsClrPat* self) {
  GCO_DisPtr(&self->pattern);
  GCO_DisPtr(&self->base);
  gco::supercall<GenericOp::Destroy>(gClrPat, self);
}

static Generic* PsClrPat_Clone(PsClrPat* self) {
  auto* copy =
      reinterpret_cast<PsClrPat*>(gco::supercall<GenericOp::Clone>(gClrPat, gco::AsGeneric(self)));
  // The base is cloned so that SetComponents on one colour leaves the other alone. The pattern is
  // shared, and needs the extra use because each colour drops one in Destroy.
  copy->base = self->base ? GenericClone(self->base) : nullptr;
  GCO_Use(copy->pattern);
  return gco::AsGeneric(copy);
}

static Clr* PsClrPat_GetBase(PsClrPat* self) {
  // Returns a borrowed pointer, the colour itself if it has no base, and adds no use.
  return self->base ? self->base : gco::Up<Clr>(self);
}

static void PsClrPat_SetComponents(PsClrPat* self, int32_t n, const double* values) {
  if (!self->base || n <= 0) return;
  ClrSetComponents(self->base, n, values);
  double own[kClrMaxComps];
  // Read back from the base, so comps mirrors what the base holds after the call rather than the
  // raw input. The clamp keeps the copy within comps and makes a negative count copy nothing.
  const int32_t got = ClrGetComponents(self->base, own);
  Clr* c = gco::Up<Clr>(self);
  std::memcpy(c->comps, own, sizeof(double) * size_t(std::clamp(got, 0, kClrMaxComps)));
}

template <int N>
void OwnOrBase(PsClrPat* self, double* out, void (*convert)(Clr*, double*)) {
  // The base does the conversion when there is one. Otherwise the first N own components go out
  // unconverted.
  if (self->base) return convert(self->base, out);
  for (int i = 0; i < N; ++i) out[i] = gco::Up<Clr>(self)->comps[i];
}
static void PsClrPat_ToGray(PsClrPat* self, double* out) { OwnOrBase<1>(self, out, ClrToGray); }
static void PsClrPat_ToRGB(PsClrPat* self, double* out) { OwnOrBase<3>(self, out, ClrToRGB); }
static void PsClrPat_ToCMYK(PsClrPat* self, double* out) { OwnOrBase<4>(self, out, ClrToCMYK); }

static ClrKind PsClrPat_GetDeviceKind(PsClrPat* self) {
  return self->base ? ClrGetDeviceKind(self->base) : kClrKindRGB;
}

static int PsClrPat_FillPath(PsClrPat* self, Pth* path, int32_t rule) {
  // The result tells whether a pattern took the fill, not whether anything was painted: a pattern
  // whose dictionary has gone still gives 1.
  if (!self->pattern) return 0;
  PsPatternFillPath(self->pattern, self->base, path, rule);
  return 1;
}

static int PsClrPat_FillPathUnclipped(PsClrPat* self, Pth* path, int32_t rule) {
  if (!self->pattern) return 0;
  PsPatternFillPathUnclipped(self->pattern, self->base, path, rule);
  return 1;
}

static void PsClrPat_SetPattern(PsClrPat* self, Generic* pattern) {
  // Takes over the caller's use of the pattern, also on failure, where it is discarded before the
  // typecheck. Because the new use is separate, setting the pattern already held does not free it
  // when the old use is dropped. Null just clears the pattern.
  PsPattern* p = pattern ? SafeCast<PsPattern>(pattern) : nullptr;
  if (pattern && !p) {
    GCO_Discard(pattern);
    PS_THROW(kPse_typecheck);
  }
  GCO_DisPtr(&self->pattern);
  self->pattern = p;
}

static int32_t PsClrPat_GetPaintType(PsClrPat* self) {
  PsTilePat* t = Tiling(self);
  // 0 means no live tiling pattern; PsTilePat_New accepts only 1 and 2, so the values cannot be
  // confused.
  return t ? t->PaintType : 0;
}

static void* PsClrPat_GetTileInfo(PsClrPat* self, PsTileInfo* out) {
  PsTilePat* t = Tiling(self);
  if (!t) return nullptr;
  // A null out is a plain query: the result says whether there is a tiling pattern, and nothing is
  // filled in.
  if (!out) return t;
  *out = PsTileInfo{};
  out->pattern = t;
  const float* pm = t->matrix;
  // Applies the pattern matrix without its offset, as suits distances. With a matrix scaling by 2
  // and 3, steps of 4 and 5 become (8, 15).
  auto linear = [pm](double x, double y, double* o) {
    o[0] = pm[0] * x + pm[2] * y;
    o[1] = pm[1] * x + pm[3] * y;
  };
  out->bboxOrigin[0] = t->BBox[0];
  out->bboxOrigin[1] = t->BBox[1];
  linear(t->BBox[2], t->BBox[3], out->bboxCorner);
  linear(t->XStep, t->YStep, out->step);
  const PsObject& impl = t->super.Implementation;
  double ctm[6] = {1, 0, 0, 1, 0, 0};
  if (impl.type == kPsGState && impl.value.gstate)
    for (int i = 0; i < 6; ++i) ctm[i] = impl.value.gstate->ctm[i];
  double dflt[6], inv[6], linearCtm[6] = {ctm[0], ctm[1], ctm[2], ctm[3], 0, 0};
  for (int i = 0; i < 6; ++i) dflt[i] = self->context->paint.DefaultMatrix[i];
  // A default matrix with determinant 0 has no inverse, so its linear part is replaced by the
  // identity first.
  if (dflt[0] * dflt[3] - dflt[1] * dflt[2] == 0) dflt[0] = dflt[3] = 1, dflt[1] = dflt[2] = 0;
  matrix_invert2(inv, dflt);
  // Takes the default matrix's scale out of the pattern's: a pattern scale of 4 over a default
  // scale of 2 leaves 2.
  matrix_concat(out->matrix, linearCtm, inv);
  // The inverse may bring in an offset of its own. It is cleared because the position is reported
  // separately in origin, straight from the pattern's matrix.
  out->matrix[4] = out->matrix[5] = 0;
  out->origin[0] = ctm[4];
  out->origin[1] = ctm[5];
  out->paintType = static_cast<uint32_t>(t->PaintType);
  for (int i = 0; i < 6; ++i) out->patternMatrix[i] = pm[i];
  return t;
}

static ShaderSpec* PsClrPat_GetShaderSpec(PsClrPat* self) {
  PsShadePat* s = self->pattern ? SafeCast<PsShadePat>(self->pattern) : nullptr;
  return s && s->shade ? PsShadeGetSpec(s->shade) : nullptr;
}

static void PsClrPat_SetPatternMatrix(PsClrPat* self, const double* m) {
  PsTilePat* t = Tiling(self);
  if (!t || !m) return;
  // Stored in the pattern, not in the colour, so all colours sharing this pattern see the new
  // matrix in GetTileInfo. The values are narrowed to float.
  for (int i = 0; i < 6; ++i) t->matrix[i] = static_cast<float>(m[i]);
}

GCO_CLASS_WITH_DATA(PsClrPat, ClrClassData, (ClrClassData{kClrKindPattern, 1}),
                    {
                        .instance = {gco::slot<GenericOp::Destroy, PsClrPat_Destroy>(),
                                     gco::slot<GenericOp::Clone, PsClrPat_Clone>(),
                                     gco::slot<ClrOp::GetBase, PsClrPat_GetBase>(),
                                     gco::slot<ClrOp::SetComponents, PsClrPat_SetComponents>(),
                                     gco::slot<ClrOp::ToGray, PsClrPat_ToGray>(),
                                     gco::slot<ClrOp::ToRGB, PsClrPat_ToRGB>(),
                                     gco::slot<ClrOp::ToCMYK, PsClrPat_ToCMYK>(),
                                     gco::slot<ClrOp::GetDeviceKind, PsClrPat_GetDeviceKind>(),
                                     gco::slot<ClrPatOp::FillPath, PsClrPat_FillPath>(),
                                     gco::slot<ClrPatOp::SetPattern, PsClrPat_SetPattern>(),
                                     gco::slot<ClrPatOp::GetPaintType, PsClrPat_GetPaintType>(),
                                     gco::slot<ClrPatOp::GetTileInfo, PsClrPat_GetTileInfo>(),
                                     gco::slot<ClrPatOp::GetShaderSpec, PsClrPat_GetShaderSpec>(),
                                     gco::slot<ClrPatOp::SetPatternMatrix,
                                               PsClrPat_SetPatternMatrix>(),
                                     gco::slot<ClrPatOp::FillPathUnclipped,
                                               PsClrPat_FillPathUnclipped>()},
                        .klass = {},
                    })

// ----- the colour layer's entries --------------------------------------------------------------

extern "C" Clr* ps_new_pattern_colour(InterpContext* context, Clr* base) {
  return gco::Up<Clr>(PsClrPat_New(context, base));
}

PsDict* CSPACE_GetPatternDict(Clr* colour) {
  PsPattern* p = PsClrPat_Pattern(colour);
  if (!p) PS_THROW(kPse_typecheck);
  // Can be null even though no error was thrown, once the dictionary has gone.
  return p->dict;
}

const PsObject* CSPACE_GetPatternDictObject(Clr* colour) {
  PsPattern* p = PsClrPat_Pattern(colour);
  // Unlike CSPACE_GetPatternDict, this gives null instead of throwing. The pointer leads into the
  // pattern and is good only while the pattern lives; after the dictionary has gone it points to a
  // null object.
  return p ? &p->dictObject : nullptr;
}

void CSPACE_SetPatternDict(Clr* colour, const PsObject* dict) {
  PsClrPat* self = colour ? SafeCast<PsClrPat>(colour) : nullptr;
  if (!self || !dict || dict->type != kPsDict) PS_THROW(kPse_typecheck);
  InterpContext* c = self->context;
  PsDict* d = dict->value.dict;
  PsPatternAnchor* anchor = SafeCast<PsPatternAnchor>(psdgetbaggage(c, d));
  // The anchor serves as a cache, so setting the same dictionary again reuses its pattern. The
  // comparison with d matters because a Shading dictionary can carry an anchor too, whose pattern
  // belongs to a different dictionary.
  PsPattern* cached = anchor && anchor->pattern && anchor->pattern->dict == d ? anchor->pattern
                                                                              : nullptr;
  if (!cached) {
    GcoRef<PsPattern> made(PsPatternNew(dict, c));
    if (!made) PS_THROW(kPse_typecheck);
    // Gives the pattern a second use, which keeps cached valid when made drops the first at the
    // end of this block.
    Anchor(c, d, made.get());
    cached = made.get();
  }
  // This use is the one SetPattern takes over. For a new pattern the count runs 1 when made, 2
  // when anchored, 1 after the block and 2 here, leaving one use for the anchor and one for the
  // colour.
  GCO_Use(cached);
  ClrPatSetPattern(gco::Up<ClrPat>(self), gco::AsGeneric(cached));
}
