// The shading device over the interpreter's painting operators.
#include <cmath>
#include <cstring>

#include "geometry/matrix.h"
#include "interp/exec.h"
#include "interp/gstate.h"
#include "interp/ostack.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#include "interp/psmatrix.h"
#include "interp/psnative.h"
#include "geometry/path.h"
#include "interp/vmstate.h"
#include "paint/dvzmu.h"
#include "paint/gxstate.h"
#include "paint/paint.h"
#include "shading/psshade.h"

namespace {

// Operator numbers of the painting operators the device runs.
enum : int32_t {
  kShArc = 5,
  kShArcn = 6,
  kShClip = 20,
  kShClosepath = 22,
  kShCurveto = 43,
  kShEofill = 59,
  kShFill = 66,
  kShGrestore = 77,
  kShGsave = 78,
  kShLineto = 99,
  kShMoveto = 107,
  kShNewpath = 111,
  kShSetcolor = 221,
  kShSetalpha = 544,
};

// Runs the operator by its number through the interpreter, so it takes its operands from the
// operand stack; callers push them first, in the order the operator expects.
void Op(ShaderDev* d, int32_t n) { ExecExecuteOp(d->context->Exec, n); }
void Reals(ShaderDev* d, std::initializer_list<double> v) {
  for (double x : v) OpReal_(d->context, x);
}
void Point(ShaderDev* d, double x, double y, int32_t op) {
  Reals(d, {x, y});
  Op(d, op);
}

// Pushes the colour's components and runs setcolor (and setalpha).
void SetColour(ShaderDev* d, const double* colour) {
  // The alpha sits right after the colour components, so with alpha on, the array must hold n + 1
  // values: for a three-component space, colour[0] to colour[2] go to setcolor and colour[3] goes
  // to setalpha.
  const int32_t n = ClrGetNComps(d->colour);
  for (int32_t i = 0; i < n; ++i) OpReal_(d->context, colour[i]);
  Op(d, kShSetcolor);
  if (d->alpha) {
    OpReal_(d->context, colour[n]);
    Op(d, kShSetalpha);
  }
}

// The graphics state's colour becomes the device's colour object.
void TakeColour(ShaderDev* d) {
  GStateRecord* g = d->context->GState;
  // The colour object is assigned directly, without running setcolor, so its components must be up
  // to date before a fill relies on it.
  GCO_Assign(&g->color, d->colour);
}

}  // namespace

// The spec and the context are kept as plain pointers and Destroy releases just the colour, so
// both must outlive the device.
static ShaderDev* ShaderDev_New(GcoClass* c, ShaderSpec* spec, InterpContext* context) {
  ShaderDevBind_C(c);
  ShaderDev* d = GenericAlloc<ShaderDev>(c);
  d->spec = spec;
  d->context = context;
  GCO_Assign(&d->colour, ShaderSpecGetColorSpace(spec));
  return d;
}

static void ShaderDev_Destroy(ShaderDev* d) {
  GCO_DisPtr(&d->colour);
  gco::supercall<GenericOp::Destroy>(gShaderEx, d);
}

// The gsave comes before the colour is assigned, so that the grestore in End undoes the colour
// change along with whatever clip and path the drawing leaves behind.
static void ShaderDev_Begin(ShaderDev* d, const double* rect) {
  ShaderEx_Begin(&d->super, rect);
  d->context->paint.ShadingEmulation = 1;
  Op(d, kShGsave);
  TakeColour(d);
}

// Closes the level Begin opened. It must run once for each Begin, or the gsave stays on the
// graphics-state stack and the emulation flag stays set.
static void ShaderDev_End(ShaderDev* d) {
  d->context->paint.ShadingEmulation = 0;
  Op(d, kShGrestore);
}

static void ShaderDev_SetAlpha(ShaderDev* d, uint32_t flag) { d->alpha = flag; }

// Measures the segment in device pixels and turns it into inches, from which the base class
// chooses the step count. With a matrix that scales by 2 and a device of 144 dpi, a horizontal
// segment of 72 units covers 144 pixels, which is 1 inch.
static int32_t ShaderDev_StepsForSegment(ShaderDev* d, int32_t type, double x0, double y0, double x1,
                                         double y1) {
  const float* f = d->context->GState->ctm;
  double m[6];
  for (int i = 0; i < 6; ++i) m[i] = f[i];
  double ax, ay, bx, by;
  matrix_absolute2(m, &ax, &ay, x0, y0);
  matrix_absolute2(m, &bx, &by, x1, y1);
  // Both ends are rounded to single precision before the subtraction, so the length is that of the
  // float device coordinates, not of the double results.
  const double dx = static_cast<float>(bx) - static_cast<float>(ax);
  const double dy = static_cast<float>(by) - static_cast<float>(ay);
  // A resolution of zero or less falls back to 72, which also keeps the division below from
  // dividing by zero. The horizontal resolution serves both directions.
  const int32_t dpi = d->context->DevCaps.x_dpi > 0 ? d->context->DevCaps.x_dpi : 72;
  return ShaderExStepsForInches(&d->super, type, std::sqrt(dx * dx + dy * dy) / dpi);
}

// Narrows the clip to the rectangle r, given as x0, y0, x1, y1. The first newpath keeps an older
// path out of the clip; the second is needed because clip leaves the current path in place, and
// the next fill would paint the rectangle too.
static void ShaderDev_ClipRect(ShaderDev* d, const double* r) {
  Op(d, kShNewpath);
  Point(d, r[0], r[1], kShMoveto);
  Point(d, r[2], r[1], kShLineto);
  Point(d, r[2], r[3], kShLineto);
  Point(d, r[0], r[3], kShLineto);
  Op(d, kShClosepath);
  Op(d, kShClip);
  Op(d, kShNewpath);
}

// Fills n points, stored as x, y pairs, with one colour by the even-odd rule. With curves set, the
// first point starts the outline and each following group of three is a Bezier segment: two
// control points and an end point.
static void ShaderDev_FillPolygon(ShaderDev* d, const double* pts, uint32_t n, const double* colour,
                                  uint32_t curves) {
  if (n == 0) return;
  // The components are written straight into the colour object and then assigned to the graphics
  // state, in that order, in place of a setcolor call. Alpha has no place in that object and still
  // goes through its operator.
  ClrSetComponents(d->colour, ClrGetNComps(d->colour), colour);
  if (d->alpha) {
    OpReal_(d->context, colour[ClrGetNComps(d->colour)]);
    Op(d, kShSetalpha);
  }
  TakeColour(d);
  Point(d, pts[0], pts[1], kShMoveto);
  if (!curves) {
    for (uint32_t i = 1; i < n; ++i) Point(d, pts[2 * i], pts[2 * i + 1], kShLineto);
  } else {
    // The condition i + 2 < n admits complete triples only. With n = 7 the loop runs for i = 1 and
    // i = 4 and draws two curves; with n = 6 it stops after the first and leaves the last two
    // points unused.
    for (uint32_t i = 1; i + 2 < n; i += 3) {
      const double* p = pts + 2 * i;
      Reals(d, {p[0], p[1], p[2], p[3], p[4], p[5]});
      Op(d, kShCurveto);
    }
  }
  // The operator closes open subpaths by itself and empties the current path, so the next polygon
  // starts afresh.
  Op(d, kShEofill);
}

// Paints the area between two circles, each given as centre x, centre y and radius. The first is
// drawn counterclockwise and the second clockwise, so under the nonzero rule the windings cancel
// where both overlap (1 - 1 = 0) and a hole remains. Either circle may be null, which leaves a
// full disc of the other.
static void ShaderDev_FillRing(ShaderDev* d, const double* c1, const double* c2, const double* colour) {
  SetColour(d, colour);
  if (c1) {
    // Starts at the circle's point at angle 0, since arc would otherwise join the previous current
    // point to its start with a line. For centre (10, 20) and radius 5 that is (15, 20).
    Point(d, c1[0] + c1[2], c1[1], kShMoveto);
    Reals(d, {c1[0], c1[1], c1[2]});
    OpInteger_(d->context, 0);
    OpInteger_(d->context, 360);
    Op(d, kShArc);
  }
  if (c2) {
    Point(d, c2[0] + c2[2], c2[1], kShMoveto);
    Reals(d, {c2[0], c2[1], c2[2]});
    OpInteger_(d->context, 360);
    OpInteger_(d->context, 0);
    Op(d, kShArcn);
  }
  Op(d, kShFill);
}

// Fills the area between an arc and a chain of points. The outline starts at the last point,
// follows the circle back to the direction of the first, then runs through the points in order to
// where it began.
static void ShaderDev_FillSector(ShaderDev* d, const double* pts, int32_t n, uint32_t clockwise,
                                 const double* colour, double cx, double cy, double r) {
  // Without a point there is no last one to start from, and the pointer below would fall before
  // the array.
  if (n < 1) return;
  SetColour(d, colour);
  auto angle = [&](const double* p) {
    double a = std::atan2(p[1] - cy, p[0] - cx) * 180 / M_PI;
    // atan2 answers between -180 and 180 degrees; negative angles move up a full turn, so a point
    // straight below the centre gives 270 instead of -90.
    return a < 0 ? a + 360 : a;
  };
  const double* last = pts + 2 * (n - 1);
  Point(d, last[0], last[1], kShMoveto);
  Reals(d, {cx, cy, r, angle(last), angle(pts)});
  // The operator adds or takes off full turns until the end angle lies in its own direction: arc
  // from 350 to 10 sweeps 20 degrees through 0, while arcn sweeps the other 340.
  Op(d, clockwise ? kShArcn : kShArc);
  for (int32_t i = 0; i < n; ++i) Point(d, pts[2 * i], pts[2 * i + 1], kShLineto);
  Op(d, kShFill);
}

// Paints the rectangle with a round hole. The circle runs counterclockwise and the rectangle, with
// rect[0] < rect[2] and rect[1] < rect[3], clockwise, so the winding is 0 where they overlap and
// -1 in the rest of the rectangle. Reversing one of them would fill the hole.
static void ShaderDev_FillCircleRect(ShaderDev* d, const double* rect, const double* colour, double cx,
                                     double cy, double r) {
  SetColour(d, colour);
  Point(d, cx + r, cy, kShMoveto);
  Reals(d, {cx, cy, r, 0.0, 360.0});
  Op(d, kShArc);
  Point(d, rect[0], rect[1], kShMoveto);
  Point(d, rect[0], rect[3], kShLineto);
  Point(d, rect[2], rect[3], kShLineto);
  Point(d, rect[2], rect[1], kShLineto);
  Point(d, rect[0], rect[1], kShLineto);
  Op(d, kShFill);
}

GCO_CLASS(ShaderDev, {
    .instance = {gco::slot<GenericOp::Destroy, ShaderDev_Destroy>(),
                 gco::slot<ShaderExOp::Begin, ShaderDev_Begin>(),
                 gco::slot<ShaderExOp::End, ShaderDev_End>(),
                 gco::slot<ShaderExOp::SetAlpha, ShaderDev_SetAlpha>(),
                 gco::slot<ShaderExOp::StepsForSegment, ShaderDev_StepsForSegment>(),
                 gco::slot<ShaderExOp::ClipRect, ShaderDev_ClipRect>(),
                 gco::slot<ShaderExOp::FillPolygon, ShaderDev_FillPolygon>(),
                 gco::slot<ShaderExOp::FillRing, ShaderDev_FillRing>(),
                 gco::slot<ShaderExOp::FillSector, ShaderDev_FillSector>(),
                 gco::slot<ShaderExOp::FillCircleRect, ShaderDev_FillCircleRect>()},
    .klass = {gco::slot<ShaderDevCls::New, ShaderDev_New>()},
})

// ----- PsShade ---------------------------------------------------------------------------------

namespace {
constexpr int32_t kShClippath = 21;
constexpr int32_t kShPathbbox = 115;
constexpr int32_t kShCurrentpagedevice = 434;

// The PageSize of the current page device (false when it has none).
bool PageSize(InterpContext* c, double* w, double* h) {
  ExecExecuteOp(c->Exec, kShCurrentpagedevice);
  PsObject device;
  // The result is popped at once, whatever its type, so the operand stack keeps its depth on each
  // return below.
  pspopobj(c, &device);
  PsObject size;
  if (device.type != kPsDict || ps_dictfind(device.value.dict, "PageSize", &size) != 0 ||
      size.type != kPsArray || size.length < 2)
    return false;
  PsObject e[2];
  psaget(&size, 0, &e[0]);
  psaget(&size, 1, &e[1]);
  if (!ps_is_number(e[0]) || !ps_is_number(e[1])) return false;
  *w = ps_num(e[0]);
  *h = ps_num(e[1]);
  // The outputs are already written here even when the answer is false, so a caller may use them
  // only after true.
  return *w > 0 && *h > 0;
}

// The user-space bounds of the current clip: its clip path's bounding box,
// else the document's bounding box or the page size mapped from the
// default page space; false when none is known.
bool ClipBounds(PsShade* s, double* out) {
  InterpContext* c = s->context;
  // The depth is noted so that whatever a failed pathbbox leaves on the stack can be dropped
  // later.
  const int32_t depth = OSTACK_Size(&c->OperandStack);
  // The clip path has to become the current path to be measured; the gsave protects the caller's
  // own path from that.
  ExecExecuteOp(c->Exec, kShGsave);
  ExecExecuteOp(c->Exec, kShNewpath);
  ExecExecuteOp(c->Exec, kShClippath);
  rt_TryBlock blk;
  bool got = false;
  RT_TRY(blk) {
    ExecExecuteOp(c->Exec, kShPathbbox);
    got = true;
  }
  RT_CATCH(blk) {
    // The nocurrentpoint error means the clip path is empty and leads to the fallbacks below. Any
    // other error closes the gsave level first and then travels on.
    if (blk.code != Pse_Code(kPse_nocurrentpoint)) {
      ExecExecuteOp(c->Exec, kShGrestore);
      rt_RethrowException(&blk.code);
    }
  }
  ExecExecuteOp(c->Exec, kShGrestore);
  if (got) {
    // The four numbers survive the grestore because the operand stack is not part of the graphics
    // state. The upper y is on top, so the array is filled from its end.
    for (int i = 3; i >= 0; --i) out[i] = pspopnum(c);
    return true;
  }
  // An empty clip path: the document's bounding box, else the page size.
  if (OSTACK_Size(&c->OperandStack) > depth) OSTACK_Drop(&c->OperandStack, OSTACK_Size(&c->OperandStack) - depth);
  // The document's box counts as known when its upper right coordinates are both nonzero.
  // Otherwise the lower left stays 0, 0 and PageSize supplies the other corner, for example 0 0
  // 612 792.
  double b[4] = {0, 0, double(c->LastBBox[2]), double(c->LastBBox[3])};
  if (c->LastBBox[2] != 0 && c->LastBBox[3] != 0) {
    b[0] = c->LastBBox[0];
    b[1] = c->LastBBox[1];
  } else if (!PageSize(c, &b[2], &b[3])) {
    return false;
  }
  float dm[6];
  psmtxini_(c, dm, c->GState);
  double d[6], m[6], inv[6];
  for (int i = 0; i < 6; ++i) d[i] = dm[i], m[i] = c->GState->ctm[i];
  // The inverse needs a matrix that is not degenerate; PsShade_Draw tests the determinant before
  // it calls here.
  matrix_invert2(inv, m);
  // Each corner goes to device space through the default matrix and back through the inverse of
  // the current one. With scales of 2 and 4, the corner (612, 792) becomes (1224, 1584) and then
  // (306, 396). Four corners are needed because a rotated matrix can make any of them the extreme
  // one.
  double pts[8] = {b[0], b[1], b[2], b[1], b[2], b[3], b[0], b[3]};
  for (int i = 0; i < 4; ++i) {
    matrix_absolute(d, &pts[2 * i], &pts[2 * i + 1]);
    matrix_absolute(inv, &pts[2 * i], &pts[2 * i + 1]);
  }
  m_get_bounds(pts, 4, out);
  return true;
}
}  // namespace

// The spec comes first because the shader and the device are both built on it. Attaching the
// device last is what makes ShaderShade draw through this object's ShaderDev.
static PsShade* PsShade_New(GcoClass* c, const PsObject* dict, InterpContext* context) {
  PsShadeBind_C(c);
  GcoRef<PsShade> s(GenericAlloc<PsShade>(c));
  s->context = context;
  s->spec = PsShaderSpecNew(dict, context);
  s->shader = Shader_New(&s->spec->super);
  s->device = ShaderDevNew(&s->spec->super, context);
  ShaderAttachDevice(s->shader, &s->device->super);
  return s.release();
}

// The device goes before the spec, as it holds a plain pointer to it.
static void PsShade_Destroy(PsShade* s) {
  GCO_DisPtr(&s->device);
  GCO_DisPtr(&s->shader);
  GCO_DisPtr(&s->spec);
  gco::supercall<GenericOp::Destroy>(gGeneric, s);
}

namespace {

// The graphics-state record one gsave level below the current one.
GStateRecord* LevelBelow(InterpContext* c) {
  Stack* levels = VmStateGxStack(ps_vmstate(c));
  // With fewer than two saved levels there is nothing below, and PsShade_Draw then keeps the clip
  // it has.
  if (!levels || StackCount(levels) < 2) return nullptr;
  return GxStateRecord(StackIndexPtr<GxState>(levels, 1));
}

// Offers the whole shading to a device that takes its ShadingType
// (DV_SHADING through the output device); true when the device painted it.
bool DevicePainted(PsShade* s, Pth* path) {
  InterpContext* c = s->context;
  ShaderSpec* spec = &s->spec->super;
  const int32_t type = ShaderSpecGetShadingType(spec);
  // Type t is bit t - 1 of the capability mask, so type 3 tests the value 4. The range test must
  // come first to keep the shift count valid.
  if (type < 1 || type > 7 || (c->DevCaps.shading_types & (1u << (type - 1))) == 0 ||
      c->GState->null_device)
    return false;
  psclipflush_(c);
  GcoRef<DvZmu> dv(DvZmuNew(c));
  // The device may flatten the path it is handed: a copy of it.
  GcoRef<Pth> area(path ? GenericClone(path) : nullptr);
  const int32_t painted = DvBeginShading(DvZmuAsDv(dv.get()), nullptr, area.get(), nullptr, spec);
  DvEndShading(DvZmuAsDv(dv.get()));
  return painted != 0;
}

}  // namespace

// Serves as the hook that OpShadingRegister hands to the output device code. A null spec answers
// type 0 and leaves the matrix unwritten.
int32_t PsShade_ShaderInfo(ShaderSpec* spec, double matrix[6]) {
  if (!spec) return 0;
  ShaderSpecGetMatrix(spec, matrix);
  return ShaderSpecGetShadingType(spec);
}

// Narrows the spec's clip step by step and stops as soon as nothing is left, then offers the
// shading to the output device and otherwise renders it in steps. With a path, the current path
// and clip are changed and not put back, so a caller that needs them must hold its own gsave level
// around the call.
static void PsShade_Draw(PsShade* s, Pth* path, int32_t rule) {
  InterpContext* c = s->context;
  const float* m = c->GState->ctm;
  // The determinant is the factor by which the matrix scales areas; a scale of 0.0005 both ways
  // gives 2.5e-7, which falls under the limit.
  const float det = m[0] * m[3] - m[1] * m[2];
  if (det > -1e-6f && det < 1e-6f) return;  // a degenerate matrix paints nothing
  ShaderSpec* spec = &s->spec->super;
  // The spec lives across draws, and intersecting can only shrink its clip, so an earlier draw's
  // clip must be cleared first.
  ShaderSpecResetClip(spec);
  double bounds[4];
  if (!ClipBounds(s, bounds)) return;
  ShaderSpecIntersectClip(spec, bounds);
  if (ShaderSpecGetClip(spec, nullptr) < 0) return;
  if (path) {
    // A pattern fill: the shading is clipped to the path and the caller's clip.
    double box[4];
    PATH_GetBBoxCTM(path, m, box);
    ShaderSpecIntersectClip(spec, box);
    if (ShaderSpecGetClip(spec, nullptr) < 0) return;
    GStateRecord* g = c->GState;
    // The clip is made from the current path, so a copy takes its place. The clearing below then
    // empties the copy, while the path itself is still whole for DevicePainted.
    Pth* copy = GenericClone(path);
    GCO_Discard(g->path);
    g->path = copy;
    // The clip of the level below replaces the present one before the path is applied, so the
    // result is the caller's clip cut by the path.
    if (GStateRecord* below = LevelBelow(c)) {
      psgsclipcopy_(c, below, g);
      pssetclip_(c, g);
    }
    psclip_(c, rule == 0 ? 0 : 1);
    PthClear(g->path);
    // The clip has changed since the first measurement. These tighter bounds are also the ones
    // handed to ShaderShade.
    if (!ClipBounds(s, bounds)) return;
    ShaderSpecIntersectClip(spec, bounds);
    if (ShaderSpecGetClip(spec, nullptr) < 0) return;
  }
  if (DevicePainted(s, path)) return;
  ShaderShade(s->shader, bounds);
}

static ShaderSpec* PsShade_GetSpec(PsShade* s) { return &s->spec->super; }

GCO_CLASS(PsShade, {
    .instance = {gco::slot<GenericOp::Destroy, PsShade_Destroy>(),
                 gco::slot<PsShadeOp::Draw, PsShade_Draw>(),
                 gco::slot<PsShadeOp::GetSpec, PsShade_GetSpec>()},
    .klass = {gco::slot<PsShadeCls::New, PsShade_New>()},
})

// ----- the shfill operator -------------------------------------------------------------------

void op_shfill(InterpContext* c, const PsObject*) {
  OSTACK* ops = &c->OperandStack;
  if (OSTACK_Size(ops) < 1) PS_THROW(kPse_stackunderflow);
  // The operand is copied but stays on the stack until the drawing is done, so an error raised on
  // the way leaves it in place.
  const PsObject dict = *OSTACK_At(ops, 0);
  if (dict.type != kPsDict) PS_THROW(kPse_typecheck);
  {
    GcoRef<PsShade> s(PsShadeNew(&dict, c));
    // On the null device the shading is still built from its dictionary; just the drawing is left
    // out.
    if (!c->GState->null_device) PsShadeDraw(s.get());
  }
  OSTACK_Drop(ops, 1);
}

void OpShadingRegister(InterpContext* context) {
  psregister_(context, 523, "shfill", op_shfill);
  dvzmu_set_shader_info(PsShade_ShaderInfo);
}
