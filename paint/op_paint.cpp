// Painting operators (the family oppaint): fill, stroke, the rectangle
// painters, the point tests and erasepage. Images wait for the output
// device object and shadings for the shading layer: until they land their
// operators raise undefined.
#include <cmath>
#include <algorithm>
#include <cstring>

#include "geometry/path.h"
#include "interp/ostack.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#include "interp/psmatrix.h"
#include "interp/psnative.h"
#include "ops/psops.h"
#include "paint/dvsend.h"
#include "paint/gxstate.h"
#include "paint/oppaint.h"
#include "paint/pagedev.h"
#include "paint/paint.h"
#include "paint/imageop.h"

namespace {

// The shared guard of these operators: a missing graphics state or path raises unregistered, so
// callers may use path without testing it.
GStateRecord* Gs(InterpContext* context) {
  GStateRecord* r = context->GState;
  if (!r || !r->path) PS_THROW(kPse_unregistered);
  return r;
}

// The second argument picks the rule: 0 for fill, 1 for eofill. InFill counts the other way round,
// with 1 for xyinfill and 0 for xyineofill.
void op_fill(InterpContext* c, const PsObject*) { psfill_(c, 0, Gs(c)->path); }
void op_eofill(InterpContext* c, const PsObject*) { psfill_(c, 1, Gs(c)->path); }
void op_stroke(InterpContext* c, const PsObject*) {
  // Called for its check alone; psstroke_ is handed the context and no path.
  Gs(c);
  psstroke_(c);
}

// Runs a procedure body under gsave; grestore runs however it ends.
template <class F>
void UnderGsave(InterpContext* c, F body) {
  // Stays outside the try block: if gsave itself throws, there is no level for a grestore to take
  // back.
  psgsave_(c);
  rt_TryBlock blk;
  RT_TRY(blk) { body(); }
  RT_CATCH(blk) {
    psgrestor_(c);
    rt_RethrowException(&blk.code);
  }
  psgrestor_(c);
}

void op_rectfill(InterpContext* c, const PsObject*) {
  PsObject* top;
  // The type check comes before gsave. The operand is the height of a single x y w h, or a string
  // or array of rectangles, and stays on the stack for OpPathRectPath.
  psopget1_(c, kMaskNumber | kMaskString | kMaskArray, &top, 0);
  UnderGsave(c, [&] {
    OpPathRectPath(c);
    psfill_(c, 0, Gs(c)->path);
  });
}

void op_rectstroke(InterpContext* c, const PsObject*) {
  PsObject* top;
  psopget1_(c, kMaskNumber | kMaskString | kMaskArray, &top, 0);
  float m[6];
  bool matrix = false;
  // Six numbers cannot be mistaken for rectangles, whose count must be a multiple of 4.
  if (top->type == kPsArray && top->length == 6 && psismtx(top, 0)) {
    psar2mtx(top, m);
    matrix = true;
    // With the matrix read into m, popping it brings the rectangle operand to the top, where
    // OpPathRectPath looks for it.
    psopdec_(c, 1);
    psopget1_(c, kMaskNumber | kMaskString | kMaskArray, &top, 0);
  }
  UnderGsave(c, [&] {
    OpPathRectPath(c);
    // The path is already in device space, so the matrix reshapes the pen and not the rectangles:
    // [2 0 0 1 0 0] widens it along x alone. The grestore puts the CTM back.
    if (matrix) {
      GStateRecord* gs = Gs(c);
      float out[6];
      psconcat(m, gs->ctm, out);
      std::memcpy(gs->ctm, out, sizeof out);
    }
    psstroke_(c);
  });
}

// The point (x, y) through the CTM.
void DevicePoint(InterpContext* c, double pt[2]) {
  const float x = psopnum(c, 1), y = psopnum(c, 0);
  float dx, dy;
  pstrans(Gs(c)->ctm, &dx, &dy, 0, x, y);
  pt[0] = dx;
  pt[1] = dy;
}

void Answer(InterpContext* c, bool b) {
  // With y popped, the answer overwrites x: two numbers in, one boolean out.
  psopdec_(c, 1);
  ps_bool(psopat_(c, 0), b);
}

void InFill(InterpContext* c, int32_t rule) {
  double pt[2];
  DevicePoint(c, pt);
  Pth* path = Gs(c)->path;
  // Truncation is toward zero: 10.7 gives 10 and -0.7 gives 0. op_xyinstroke tests the untruncated
  // point.
  pt[0] = std::trunc(pt[0]);
  pt[1] = std::trunc(pt[1]);
  const bool in = PthCount(path) > 0 && PthInFill(path, pt, rule) != 0;
  Answer(c, in);
}
void op_xyinfill(InterpContext* c, const PsObject*) { InFill(c, 1); }
void op_xyineofill(InterpContext* c, const PsObject*) { InFill(c, 0); }
void op_xyinstroke(InterpContext* c, const PsObject*) {
  double pt[2];
  DevicePoint(c, pt);
  GStateRecord* gs = Gs(c);
  const bool in = PthCount(gs->path) > 0 && PthInStroke(gs->path, pt, gs->line_width) != 0;
  Answer(c, in);
}

void op_erasepage(InterpContext* c, const PsObject*) { op_erasepage_core(c); }

}  // namespace

void op_erasepage_core(InterpContext* c) {
  // output stays 0 here, while op_copypage_core sends the same DV_PAGE with 1. Without a page
  // size, width and height stay 0 too.
  DevPageRecord r{};
  float size[2];
  if (PageDevPageSize(PageDevCurrent(c), size)) {
    r.width = PthToInt32(size[0]);
    r.height = PthToInt32(size[1]);
    // A quarter turn swaps the sides: 612 by 792 goes out as 792 by 612.
    if (c->host.Orientation == 90 || c->host.Orientation == -90) std::swap(r.width, r.height);
  }
  if (c->GState && c->GState->null_device) return;
  dv_send(c, DV_PAGE, &r, kDvMandatory);
  // The device starts the page unclipped: the next drawing sends the clip.
  psclipforget_(c);
}

void op_copypage_core(InterpContext* c) {
  DevPageRecord r{};
  r.output = 1;
  // -1 means undecided: NumCopies is tried first, then #copies, then 1. A nonzero host count
  // overrides them.
  r.copies = -1;
  PageDev* d = PageDevCurrent(c);
  PsObject n;
  if (d && PageDevGet(d, "NumCopies", &n) && n.type == kPsInteger) r.copies = n.value.i;
  if (r.copies < 0) {
    r.copies = 1;
    PsObject key, value;
    psnamobj_(c, &key, "#copies", 7);
    // #copies must be a positive integer; anything else counts as 1.
    if (psdssrch_(c, &key, &value) == 0 && value.type == kPsInteger && value.value.i > 0)
      r.copies = value.value.i;
  }
  // Capped before the cast, so a count above INT32_MAX cannot turn negative.
  if (c->host.HostCopyCount) r.copies = static_cast<int32_t>(std::min<uint32_t>(c->host.HostCopyCount, INT32_MAX));
  if (c->GState && c->GState->null_device) return;
  dv_send(c, DV_PAGE, &r, kDvMandatory);
  psclipforget_(c);
}

extern "C" void OpPaintRegister(InterpContext* context) {
  psregister_(context, 59, "eofill", op_eofill);
  psregister_(context, 66, "fill", op_fill);
  OpImageRegister(context);  // image 86, imagemask 87, colorimage 267
  psregister_(context, 89, "ineofill", nullptr);
  psregister_(context, 90, "infill", nullptr);
  psregister_(context, 92, "inueofill", nullptr);
  psregister_(context, 93, "inufill", nullptr);
  psregister_(context, 128, "rectfill", op_rectfill);
  psregister_(context, 129, "rectstroke", op_rectstroke);
  psregister_(context, 167, "stroke", op_stroke);
  psregister_(context, 178, "ueofill", nullptr);
  psregister_(context, 179, "ufill", nullptr);
  psregister_(context, 183, "ustroke", nullptr);
  psregister_(context, 296, "erasepage", op_erasepage);
  psregister_(context, 311, "instroke", nullptr);
  psregister_(context, 312, "inustroke", nullptr);
  psregister_(context, 512, "xyineofill", op_xyineofill);
  psregister_(context, 513, "xyinfill", op_xyinfill);
  psregister_(context, 514, "xyinstroke", op_xyinstroke);
  // shfill (523) is registered by the shading layer.
}
