// Graphics-state, device and parameter operators (OpStateRegister).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "colour/clr.h"
#include "colour/cspace.h"
#include "colour/halftone.h"
#include "geometry/path.h"
#include "interp/exec.h"
#include "interp/ostack.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#include "interp/psmatrix.h"
#include "interp/psnative.h"
#include "interp/psvm.h"
#include "interp/vmstate.h"
#include "ops/psops.h"
#include "paint/dvsend.h"
#include "paint/gxstate.h"
#include "paint/oppaint.h"
#include "paint/pagedev.h"
#include "paint/paint.h"

namespace {

// Unlike its namesakes in the paint and path operators, this checks for the state alone and makes
// no promise about a path.
GStateRecord* Gs(InterpContext* context) {
  GStateRecord* r = context->GState;
  if (!r) PS_THROW(kPse_unregistered);
  return r;
}

float Num(InterpContext* c, int32_t d) { return psopnum(c, d); }

void PushProcOrEmpty(InterpContext* c, const PsObject& p) {
  // Null stands for a procedure that was not set. It is reported as an empty executable array,
  // which a program can run or hand back to the setter, whose operand must be a procedure.
  if (p.type == kPsNull) {
    PsObject empty;
    psacreat_(c, &empty, kPsExec, 0);
    pspushobj(c, empty);
  } else {
    pspushobj(c, p);
  }
}

void RunByName(InterpContext* c, const char* name) {
  PsObject v;
  // Looked up in systemdict and not along the dictionary stack, so a definition of the same name
  // in a user's dictionary does not take effect here.
  if (ps_dictfind(pssystemdict_(c)->value.dict, name, &v) != 0) PS_THROW(kPse_undefined);
  psexec_(c, &v);
}

// ----- line parameters ------------------------------------------------------------------------

void op_setlinewidth(InterpContext* c, const PsObject*) {
  float w = Num(c, 0);
  GStateRecord* gs = Gs(c);
  const int32_t k = c->DevCaps.line_width_units;
  // With line width units on the device, the width is multiplied by them and taken through the
  // inverse CTM, and the x result is stored. currentlinewidth then returns that number and not the
  // operand. A width of 0 skips this and stays 0.
  if (w != 0 && k != 0) {
    float x, y;
    psitrans(gs->ctm, &x, &y, 1, w * k, w * k);
    w = x;
  }
  gs->line_width = w;
  psopdec_(c, 1);
}
void op_currentlinewidth(InterpContext* c, const PsObject*) { pspushfloat(c, Gs(c)->line_width); }

// Shared by line cap and line join, which both allow 0, 1 and 2. The caller passes the address of
// the field; a value out of range leaves the field and the operand as they were.
void SetEnum(InterpContext* c, uint32_t* field) {
  const int32_t v = psopint(c, 0);
  if (v < 0 || v > 2) PS_THROW(kPse_rangecheck);
  *field = static_cast<uint32_t>(v);
  psopdec_(c, 1);
}
void op_setlinecap(InterpContext* c, const PsObject*) { SetEnum(c, &Gs(c)->line_cap); }
void op_setlinejoin(InterpContext* c, const PsObject*) { SetEnum(c, &Gs(c)->line_join); }
void op_currentlinecap(InterpContext* c, const PsObject*) {
  pspushint(c, static_cast<int32_t>(Gs(c)->line_cap));
}
void op_currentlinejoin(InterpContext* c, const PsObject*) {
  pspushint(c, static_cast<int32_t>(Gs(c)->line_join));
}
void op_setmiterlimit(InterpContext* c, const PsObject*) {
  const float m = Num(c, 0);
  // Written as a negation so that NaN, which fails every comparison, is refused as well.
  if (!(m >= 1)) PS_THROW(kPse_rangecheck);
  Gs(c)->miter_limit = m;
  psopdec_(c, 1);
}
void op_currentmiterlimit(InterpContext* c, const PsObject*) { pspushfloat(c, Gs(c)->miter_limit); }

void op_setdash(InterpContext* c, const PsObject*) {
  PsObject *a, *o;
  psopget2_(c, kMaskArray, kMaskNumber, &a, &o, 1);
  // Also the size of the local array below.
  if (a->length > 16) PS_THROW(kPse_limitcheck);
  float values[16];
  double sum = 0;
  for (int32_t i = 0; i < a->length; ++i) {
    PsObject e;
    psaget(a, i, &e);
    if (!ps_is_number(e)) PS_THROW(kPse_typecheck);
    values[i] = ps_num(e);
    // The negated test catches NaN; infinity needs the second one.
    if (!(values[i] >= 0) || !std::isfinite(values[i])) PS_THROW(kPse_rangecheck);
    sum += values[i];
  }
  // Dashes that are all zero would never advance along the line. An empty array is allowed and
  // stores a count of 0; [3 0] passes, [0 0] does not.
  if (a->length > 0 && !(sum > 0)) PS_THROW(kPse_rangecheck);
  // The state is written only after the whole array has passed, so an error leaves the previous
  // dash complete.
  GStateRecord* gs = Gs(c);
  gs->dash_offset = ps_num(*o);
  std::memcpy(gs->dash, values, sizeof(float) * a->length);
  gs->dash_count = a->length;
  psopdec_(c, 2);
}

void op_currentdash(InterpContext* c, const PsObject*) {
  GStateRecord* gs = Gs(c);
  PsObject arr;
  // A new array on each call: a program that writes into it does not change the state's dash.
  psacreat_(c, &arr, 0, gs->dash_count);
  for (int32_t i = 0; i < gs->dash_count; ++i) {
    PsObject v;
    ps_real(&v, gs->dash[i]);
    psaput_(c, &arr, i, &v);
  }
  pspushobj(c, arr);
  pspushfloat(c, gs->dash_offset);
}

void op_setflat(InterpContext* c, const PsObject*) {
  const float f = Num(c, 0);
  // Out-of-range values are pulled in and not refused: 0 becomes 0.2 and 500 becomes 100. NaN
  // would pass through clamp unchanged, hence its own case.
  Gs(c)->flatness = std::isnan(f) ? 1.0f : std::clamp(f, 0.2f, 100.0f);
  psopdec_(c, 1);
}
void op_currentflat(InterpContext* c, const PsObject*) { pspushfloat(c, Gs(c)->flatness); }
void op_setsmoothness(InterpContext* c, const PsObject*) {
  const float s = Num(c, 0);
  // An error here, where setflat would clamp; NaN fails too.
  if (!(s >= 0 && s <= 1)) PS_THROW(kPse_rangecheck);
  Gs(c)->smoothness = s;
  psopdec_(c, 1);
}
void op_currentsmoothness(InterpContext* c, const PsObject*) { pspushfloat(c, Gs(c)->smoothness); }

// Stores 0 or 1 in the field whose address the caller passes, after checking that the operand is a
// boolean.
void SetBool(InterpContext* c, uint32_t* field) {
  PsObject* b;
  psopget1_(c, kMaskBoolean, &b, 0);
  *field = b->value.u != 0;
  psopdec_(c, 1);
}
void op_setstrokeadjust(InterpContext* c, const PsObject*) { SetBool(c, &Gs(c)->stroke_adjust); }
void op_currentstrokeadjust(InterpContext* c, const PsObject*) {
  pspushbool(c, Gs(c)->stroke_adjust != 0);
}
void op_setoverprint(InterpContext* c, const PsObject*) { SetBool(c, &Gs(c)->overprint); }
void op_currentoverprint(InterpContext* c, const PsObject*) { pspushbool(c, Gs(c)->overprint != 0); }
void op_setoverprintmode(InterpContext* c, const PsObject*) { SetBool(c, &Gs(c)->overprint_mode); }
void op_currentoverprintmode(InterpContext* c, const PsObject*) {
  pspushbool(c, Gs(c)->overprint_mode != 0);
}

// ----- colour --------------------------------------------------------------------------------

void SetColorSpace(InterpContext* c, const PsObject* space) {
  GStateRecord* gs = Gs(c);
  // Built before the old colour is released: if the space is invalid and this throws, the state
  // keeps its colour and its space.
  Clr* colour = CSpace_New(space, c);
  GCO_DisPtr(&gs->color);
  gs->color = colour;
  // Kept beside the colour object so that currentcolorspace can return what was set.
  gs->color_space = *space;
}

void op_setcolorspace(InterpContext* c, const PsObject*) {
  PsObject* s;
  psopget1_(c, kMaskName | kMaskArray, &s, 0);
  // A copy, so that the value no longer depends on the operand's stack slot.
  const PsObject space = *s;
  SetColorSpace(c, &space);
  psopdec_(c, 1);
}

void op_currentcolorspace(InterpContext* c, const PsObject*) {
  GStateRecord* gs = Gs(c);
  // A space set by name is returned in array form: /DeviceRGB comes back as [/DeviceRGB].
  if (gs->color_space.type == kPsName) {
    PsObject arr;
    psacreat_(c, &arr, 0, 1);
    psaput_(c, &arr, 0, &gs->color_space);
    pspushobj(c, arr);
  } else {
    pspushobj(c, gs->color_space);
  }
}

// setcolor in a Pattern space: the dictionary on top becomes the colour's
// pattern; an uncoloured pattern takes the base colour's components below
// it. A failure leaves the colour as it was.
void SetPatternColor(InterpContext* c, GStateRecord* gs) {
  PsObject* top;
  psopget1_(c, kMaskDict, &top, 0);
  // The clone is the way back: the calls below change the state's colour in place and may fail
  // halfway.
  GcoRef<Clr> before(GenericClone(gs->color));
  rt_TryBlock blk;
  RT_TRY(blk) {
    // Must come first, because the paint type tested next belongs to the pattern just set.
    CSPACE_SetPatternDict(gs->color, top);
    ClrPat* p = SafeCast<ClrPat>(gs->color);
    // Paint type 2 is an uncoloured pattern, the one kind that brings colour components of its
    // own.
    if (p && ClrPatGetPaintType(p) == 2) {
      const int32_t n = ClrGetNComps(gs->color);
      double v[kClrMaxComps];
      // The dictionary is at depth 0, so the components start one deeper than in SetColorCore:
      // with n = 3 they are read at depths 3, 2 and 1.
      for (int32_t i = 0; i < n; ++i) v[i] = Num(c, n - i);
      ClrSetComponents(gs->color, n, v);
      psopdec_(c, n + 1);
    } else {
      psopdec_(c, 1);
    }
  }
  RT_CATCH(blk) {
    // The two trade places: the state gets the clone back, and the half-changed colour passes to
    // before, which then owns it.
    Clr* changed = gs->color;
    gs->color = before.release();
    before.reset(changed);
    rt_RethrowException(&blk.code);
  }
}

void SetColorCore(InterpContext* c) {
  GStateRecord* gs = Gs(c);
  Clr* colour = gs->color;
  if (!colour) PS_THROW(kPse_unregistered);
  // A pattern has a dictionary on top of the stack, so it takes its own route and pops its own
  // operands.
  if (ClrGetKind(colour) == kClrKindPattern) return SetPatternColor(c, gs);
  const int32_t n = ClrGetNComps(colour);
  double v[kClrMaxComps];
  for (int32_t i = 0; i < n; ++i) v[i] = Num(c, n - 1 - i);
  // Set before the pop, so components that are refused are still on the stack.
  ClrSetComponents(colour, n, v);
  psopdec_(c, n);
  if (ClrGetKind(colour) == kClrKindDeviceN) {
    // Nothing reads scratch afterwards; what counts is what the call itself does or throws. By now
    // the operands are gone.
    uint16_t scratch[32];
    psnatfillcolor(c, scratch);
  }
}

void op_setcolor(InterpContext* c, const PsObject*) {
  // Sent before the colour changes and without a record. A null device is told nothing.
  if (c->host.KeepSetImageFill && !Gs(c)->null_device) dv_send(c, DV_SETCOLOR, nullptr);
  SetColorCore(c);
}

void op_currentcolor(InterpContext* c, const PsObject*) {
  Clr* colour = Gs(c)->color;
  if (!colour) PS_THROW(kPse_unregistered);
  double v[kClrMaxComps];
  const int32_t n = ClrGetComponents(colour, v);
  // Pushed in the order setcolor reads them, with the pattern's dictionary, if there is one, on
  // top.
  for (int32_t i = 0; i < n; ++i) pspushfloat(c, static_cast<float>(v[i]));
  if (ClrGetKind(colour) == kClrKindPattern) {
    if (const PsObject* dict = CSPACE_GetPatternDictObject(colour)) {
      pspushobj(c, *dict);
    } else {
      // A pattern space in which no pattern has been set yet still yields a dictionary, an empty
      // one.
      PsObject empty;
      psdcreat_(c, &empty, 0);
      pspushobj(c, empty);
    }
  }
}

void op_sethsbcolor(InterpContext* c, const PsObject*) {
  float v[3];
  for (int32_t i = 0; i < 3; ++i) v[i] = Num(c, 2 - i);
  // NaN and infinities count as 0; clamp would let NaN through.
  for (float& x : v)
    if (!std::isfinite(x)) x = 0;
  // A hue outside 0..1 is taken modulo 1 (never looped on).
  v[0] = v[0] - std::floor(v[0]);
  // Rounding can bring the hue back up to 1: -1e-9 minus its floor of -1 is 1.0 in float. As 0 and
  // 1 are the same hue, it becomes 0.
  if (v[0] >= 1) v[0] = 0;
  v[1] = std::clamp(v[1], 0.0f, 1.0f);
  v[2] = std::clamp(v[2], 0.0f, 1.0f);
  PsObject rgb;
  psnamobj_(c, &rgb, "DeviceRGB", 9);
  SetColorSpace(c, &rgb);
  pshsb2rgb(&v[0], &v[1], &v[2]);
  // The converted values overwrite h s b on the stack, so SetColorCore reads and pops them as an
  // ordinary RGB colour. The space was switched to DeviceRGB above, which makes it expect three.
  for (int32_t i = 0; i < 3; ++i) ps_real(psopat_(c, 2 - i), v[i]);
  SetColorCore(c);
}

// Returns the current colour as gray (1), RGB (3) or CMYK (4). The numbers are also compared with
// ClrKind, so they must agree with that enum.
void CurrentAs(InterpContext* c, int32_t kind) {
  Clr* colour = Gs(c)->color;
  if (!colour) PS_THROW(kPse_unregistered);
  float v[4] = {0, 0, 0, 0};
  int32_t n = 0;
  // A colour already of the wanted kind is returned as stored, with no conversion to disturb its
  // values.
  if (ClrGetKind(colour) == static_cast<ClrKind>(kind)) {
    n = ClrGetComponentsF(colour, v);
  } else if (kind == 1) {
    ClrToGrayF(colour, v), n = 1;
  } else if (kind == 3) {
    ClrToRGBF(colour, v), n = 3;
  } else {
    ClrToCMYKF(colour, v), n = 4;
  }
  for (int32_t i = 0; i < n; ++i) pspushfloat(c, v[i]);
}
void op_currentgray(InterpContext* c, const PsObject*) { CurrentAs(c, 1); }
void op_currentrgbcolor(InterpContext* c, const PsObject*) { CurrentAs(c, 3); }
void op_currentcmykcolor(InterpContext* c, const PsObject*) { CurrentAs(c, 4); }
void op_currenthsbcolor(InterpContext* c, const PsObject*) {
  Clr* colour = Gs(c)->color;
  if (!colour) PS_THROW(kPse_unregistered);
  float v[3];
  // HSB is derived from RGB: an RGB colour gives its own components, others are converted first.
  if (ClrGetKind(colour) == kClrKindRGB)
    ClrGetComponentsF(colour, v);
  else
    ClrToRGBF(colour, v);
  psrgb2hsb(&v[0], &v[1], &v[2]);
  for (float x : v) pspushfloat(c, x);
}

// The type check by mask comes before the write, so a wrong operand leaves the field unchanged.
// Callers fetch the field's address through Gs, which throws when there is no state.
void StoreObject(InterpContext* c, uint32_t mask, PsObject* field) {
  PsObject* o;
  psopget1_(c, mask, &o, 0);
  *field = *o;
  psopdec_(c, 1);
}
void op_setcolorrendering(InterpContext* c, const PsObject*) {
  StoreObject(c, kMaskDict, &Gs(c)->color_rendering);
}
void op_currentcolorrendering(InterpContext* c, const PsObject*) {
  pspushobj(c, Gs(c)->color_rendering);
}
void op_setblackgeneration(InterpContext* c, const PsObject*) {
  StoreObject(c, kMaskProc, &Gs(c)->black_generation);
}
void op_currentblackgeneration(InterpContext* c, const PsObject*) {
  PushProcOrEmpty(c, Gs(c)->black_generation);
}
void op_setundercolorremoval(InterpContext* c, const PsObject*) {
  StoreObject(c, kMaskProc, &Gs(c)->undercolor_removal);
}
void op_currentundercolorremoval(InterpContext* c, const PsObject*) {
  PushProcOrEmpty(c, Gs(c)->undercolor_removal);
}

void op_settransfer(InterpContext* c, const PsObject*) {
  PsObject* p;
  psopget1_(c, kMaskProc, &p, 0);
  // One procedure serves all four slots.
  const PsObject procs[4] = {*p, *p, *p, *p};
  pstransinst(c, procs);
  psopdec_(c, 1);
}
void op_setcolortransfer(InterpContext* c, const PsObject*) {
  PsObject procs[4];
  for (int32_t i = 0; i < 4; ++i) {
    PsObject* p;
    // The deepest operand goes to slot 0 and the top one to slot 3. Nothing is installed until all
    // four have been checked.
    psopget1_(c, kMaskProc, &p, 3 - i);
    procs[i] = *p;
  }
  pstransinst(c, procs);
  psopdec_(c, 4);
}
// Reports slot 3, the last of the four, which setcolortransfer fills from its top operand.
void op_currenttransfer(InterpContext* c, const PsObject*) { PushProcOrEmpty(c, Gs(c)->transfer[3]); }
void op_currentcolortransfer(InterpContext* c, const PsObject*) {
  // Pushed in slot order, so the result can be fed straight back to setcolortransfer.
  for (const PsObject& p : Gs(c)->transfer) PushProcOrEmpty(c, p);
}

// ----- screens and halftones -------------------------------------------------------------------

void SetHalftone(InterpContext* c, const PsObject& dict, uint32_t origin) {
  GStateRecord* gs = Gs(c);
  // Built first: a dictionary that is refused throws here, before the state has lost its old
  // halftone.
  PsHt* ht = PsHtNew(&dict, c);
  gs->halftone = dict;
  // 1 for a dictionary the program supplied, 0 for one that setscreen or setcolorscreen put
  // together. CurrentScreen reports it as a boolean.
  gs->halftone_origin = origin;
  // Releases the state's hold on the old object before the pointer is replaced. The new one is
  // stored without a further use, so the state takes over the reference from PsHtNew.
  GCO_DisPtr(&gs->halftone_object);
  gs->halftone_object = gco::AsGeneric(ht);
}

void op_sethalftone(InterpContext* c, const PsObject*) {
  PsObject* d;
  psopget1_(c, kMaskDict, &d, 0);
  // SetHalftone gets a copy and not a pointer into the operand stack.
  const PsObject dict = *d;
  SetHalftone(c, dict, 1);
  psopdec_(c, 1);
}
void op_currenthalftone(InterpContext* c, const PsObject*) { pspushobj(c, Gs(c)->halftone); }

void PutEntry(InterpContext* c, PsDict* d, const char* key, const PsObject& v) {
  PsObject k;
  psnamobj_(c, &k, key, static_cast<int32_t>(std::strlen(key)));
  psdadd_(c, d, &k, &v, 0);
}

void op_setscreen(InterpContext* c, const PsObject*) {
  PsObject* top;
  psopget1_(c, kMaskProc | kMaskDict, &top, 0);
  // A dictionary in the place of the spot function is the halftone itself; the frequency and angle
  // below it are ignored but popped with it.
  if (top->type == kPsDict) {
    const PsObject dict = *top;
    SetHalftone(c, dict, 1);
    psopdec_(c, 3);
    return;
  }
  PsObject *freq, *angle;
  psopget2_(c, kMaskNumber, kMaskNumber, &freq, &angle, 2);
  // Copies, because the trial calls push onto the stack these pointers refer to.
  const PsObject f = *freq, a = *angle, proc = *top;
  // A trial of the spot function on 16 points: an error leaves the state.
  for (double y : {-0.9, -0.45, 0.0, 0.45})
    for (double x : {-0.9, -0.45, 0.0, 0.45}) {
      pspushfloat(c, x);
      pspushfloat(c, y);
      psexec_(c, &proc);
      // The spot function turns x y into one value, which is dropped unread; only whether the call
      // succeeds matters. Dropping it also brings the three operands back to the top for the next
      // round.
      psopdec_(c, 1);
    }
  PsObject dict;
  // Room for exactly the four entries that follow.
  psdcreat_(c, &dict, 4);
  PutEntry(c, dict.value.dict, "HalftoneType", ps_intobj(1));
  PutEntry(c, dict.value.dict, "SpotFunction", proc);
  PutEntry(c, dict.value.dict, "Angle", a);
  PutEntry(c, dict.value.dict, "Frequency", f);
  SetHalftone(c, dict, 0);
  // The operands go last, so an error in the trial or in SetHalftone finds them still in place.
  psopdec_(c, 3);
}

void op_setcolorscreen(InterpContext* c, const PsObject*) {
  PsObject* top;
  psopget1_(c, kMaskProc | kMaskDict, &top, 0);
  // The results are thrown away: the calls see to it that all twelve operands exist before
  // anything is built or changed.
  for (int32_t i = 0; i < 12; ++i) psopat_(c, i);
  if (top->type == kPsDict) {
    const PsObject dict = *top;
    SetHalftone(c, dict, 1);
    psopdec_(c, 12);
    return;
  }
  static constexpr const char* kColours[4] = {"Red", "Green", "Blue", "Gray"};
  PsObject dict;
  // One type entry plus three entries for each of four colours makes 13.
  psdcreat_(c, &dict, 13);
  PutEntry(c, dict.value.dict, "HalftoneType", ps_intobj(2));
  for (int32_t k = 0; k < 4; ++k) {
    // The depth of a colour's frequency, with its angle and procedure just above. Red (k = 0) uses
    // depths 11, 10 and 9, and Gray (k = 3) uses 2, 1 and 0.
    const int32_t base = 11 - 3 * k;
    char key[32];
    std::snprintf(key, sizeof key, "%sFrequency", kColours[k]);
    PutEntry(c, dict.value.dict, key, *psopat_(c, base));
    std::snprintf(key, sizeof key, "%sAngle", kColours[k]);
    PutEntry(c, dict.value.dict, key, *psopat_(c, base - 1));
    std::snprintf(key, sizeof key, "%sSpotFunction", kColours[k]);
    PutEntry(c, dict.value.dict, key, *psopat_(c, base - 2));
  }
  SetHalftone(c, dict, 0);
  psopdec_(c, 12);
}

// Leaves the work to PostScript procedures: the named systemdict array holds one for each halftone
// type from 1 to 5, and the chosen one runs with the halftone dictionary open.
void CurrentScreen(InterpContext* c, const char* table) {
  GStateRecord* gs = Gs(c);
  if (gs->halftone.type != kPsDict) PS_THROW(kPse_undefined);
  PsObject funcs;
  if (ps_dictfind(pssystemdict_(c)->value.dict, table, &funcs) != 0) PS_THROW(kPse_undefined);
  // A dictionary without the entry counts as type 1.
  const int32_t type = psdict_getint(gs->halftone.value.dict, "HalftoneType", 1);
  // Bounds the index used below: type 5 reads element 4, so the table must have at least five.
  if (type < 1 || type > 5 || funcs.type != kPsArray || funcs.length < 5)
    PS_THROW(kPse_rangecheck);
  PsObject f;
  psaget(&funcs, type - 1, &f);
  // Pushed below the dictionary. begin takes the dictionary away, and the procedure then starts
  // with this boolean on top.
  pspushbool(c, gs->halftone_origin != 0);
  pspushobj(c, gs->halftone);
  RunByName(c, "begin");
  rt_TryBlock blk;
  RT_TRY(blk) { psexec_(c, &f); }
  // end has to run on this way too, or the halftone dictionary would stay on the dictionary stack
  // after an error.
  RT_CATCH(blk) {
    RunByName(c, "end");
    rt_RethrowException(&blk.code);
  }
  RunByName(c, "end");
}
void op_currentscreen(InterpContext* c, const PsObject*) { CurrentScreen(c, "@screenfuncs"); }
void op_currentcolorscreen(InterpContext* c, const PsObject*) {
  CurrentScreen(c, "@colorscreenfuncs");
}

void op_sethalftonephase(InterpContext* c, const PsObject*) {
  // Both are read before either is stored, so a bad operand cannot leave half a phase behind.
  const int32_t x = psopint(c, 1), y = psopint(c, 0);
  GStateRecord* gs = Gs(c);
  gs->halftone_phase[0] = x;
  gs->halftone_phase[1] = y;
  psopdec_(c, 2);
}
void op_currenthalftonephase(InterpContext* c, const PsObject*) {
  pspushint(c, Gs(c)->halftone_phase[0]);
  pspushint(c, Gs(c)->halftone_phase[1]);
}

// ----- transparency -------------------------------------------------------------------------

void op_setalpha(InterpContext* c, const PsObject*) {
  const float a = Num(c, 0);
  GStateRecord* gs = Gs(c);
  // One operand sets both; there is no operator here for stroke or fill alone.
  gs->stroke_alpha = gs->fill_alpha = a;
  psopdec_(c, 1);
}

void op_setblendmode(InterpContext* c, const PsObject*) {
  // The position in this list is the value stored in the state, so the order matters to whatever
  // reads blend_mode.
  static constexpr const char* kModes[16] = {
      "Normal",   "Multiply",   "Screen",    "Overlay",    "Darken",    "Lighten",
      "ColorDodge", "ColorBurn", "HardLight", "SoftLight", "Difference", "Exclusion",
      "Hue",      "Saturation", "Color",     "Luminosity"};
  PsObject* n;
  psopget1_(c, kMaskName, &n, 0);
  // A name that matches none of the modes keeps 0, which is Normal, and raises no error.
  uint32_t index = 0;
  for (uint32_t i = 0; i < 16; ++i)
    if (std::strlen(kModes[i]) == n->length && std::memcmp(kModes[i], n->value.name, n->length) == 0)
      index = i;
  Gs(c)->blend_mode = index;
  psopdec_(c, 1);
}

void op_settextrenderingmode(InterpContext* c, const PsObject*) {
  Gs(c)->text_render_mode = static_cast<uint32_t>(psopint(c, 0));
  psopdec_(c, 1);
}

void DeviceBox(InterpContext* c, double box[4]) {
  float v[4];
  // These pops consume the box, top operand first, so callers check the operands beforehand.
  for (int32_t i = 0; i < 4; ++i) v[i] = pspopnum(c);  // ury, urx, lly, llx
  const float llx = v[3], lly = v[2], urx = v[1], ury = v[0];
  const float* ctm = Gs(c)->ctm;
  // Starts inside out, so the first corner replaces all four bounds.
  box[0] = box[1] = 1e300;
  box[2] = box[3] = -1e300;
  for (float x : {llx, urx})
    for (float y : {lly, ury}) {
      float dx, dy;
      // All four corners go through the CTM because a rotation changes which are extreme. With [0
      // 1 -1 0 0 0] the box 0 0 10 20 becomes -20 0 0 10.
      pstrans(ctm, &dx, &dy, 0, x, y);
      box[0] = std::min<double>(box[0], dx);
      box[1] = std::min<double>(box[1], dy);
      box[2] = std::max<double>(box[2], dx);
      box[3] = std::max<double>(box[3], dy);
    }
}

bool PopFlag(InterpContext* c) {
  PsObject o;
  PsObject* p;
  psopget1_(c, kMaskInteger | kMaskBoolean, &p, 0);
  // Copied out before the pop gives up the slot. Booleans and integers are both read through
  // value.i, so a nonzero integer counts as true.
  o = *p;
  psopdec_(c, 1);
  return o.value.i != 0;
}

void op_beginxpcgroup(InterpContext* c, const PsObject*) {
  // All six operands are checked in place before the first is popped, so a type error leaves the
  // stack as it was: the box at depths 0 to 3, the two flags at 4 and 5.
  for (int32_t i = 0; i < 4; ++i) {
    PsObject* p;
    psopget1_(c, kMaskNumber, &p, i);
  }
  for (int32_t i = 4; i < 6; ++i) {
    PsObject* p;
    psopget1_(c, kMaskInteger | kMaskBoolean, &p, i);
  }
  DevGroupRecord r{};
  DeviceBox(c, r.bbox);
  // With the box gone, the upper flag is on top and sets bit 2; the one beneath it sets bit 1.
  if (PopFlag(c)) r.flags |= 2;
  if (PopFlag(c)) r.flags |= 1;
  // Comes after the pops, so the operator uses up its operands whether or not the device handles
  // transparency.
  if (!c->DevCaps.transparency) return;
  // The reference owns the base colour until the operator returns; the record merely borrows the
  // pointer for the send.
  GcoRef<Clr> base(Clr_NewDevBase(static_cast<ClrKind>(c->DevCaps.native_color)));
  r.color_base = base.get();
  dv_send(c, DV_GROUP_BEGIN, &r);
}

void op_endxpcgroup(InterpContext* c, const PsObject*) {
  // The same test as in op_beginxpcgroup, so a device that was sent no begin is sent no end.
  if (c->DevCaps.transparency) dv_send(c, DV_GROUP_END, nullptr);
}

void op_beginsoftmask(InterpContext* c, const PsObject*) {
  for (int32_t i = 0; i < 4; ++i) {
    PsObject* p;
    psopget1_(c, kMaskNumber, &p, i);
  }
  // A fifth operand must exist below the box, but its type is not looked at; it is popped unread
  // further down.
  psopat_(c, 4);
  DevSoftMaskRecord r{};
  DeviceBox(c, r.bbox);
  psopdec_(c, 1);
  if (!c->DevCaps.transparency) return;
  GcoRef<Clr> base(Clr_NewDevBase(static_cast<ClrKind>(c->DevCaps.native_color)));
  r.color_base = base.get();
  dv_send(c, DV_SOFTMASK_BEGIN, &r);
}

// ----- soft masks -------------------------------------------------------------------------------

}  // namespace

// The device's soft-mask handle, shared by the graphics states that hold it
// (one use each); the last use frees the handle on the device.
struct GxSoftMask {
  using Super = Generic;
  // Must stay the first member: the object is cast between Generic and GxSoftMask by pointer
  // alone, as ps_setsoftmask does.
  Generic super;
  // Needed on destruction to reach the device. It is a plain pointer, so the context must outlive
  // the mask.
  InterpContext* context;
  // The device's own identifier; 0 means there is none to free.
  uint64_t handle;
};
GCO_DECLARE_CLASS(GxSoftMask);

namespace {

void GxSoftMask_Destroy(GxSoftMask* m) {
  // With no context, no handle or no way to send to the device, just the memory is released.
  if (m->context && m->handle && m->context->paint.DeviceSend) {
    DevSoftMaskHandle h{};
    h.handle = m->handle;
    dv_send(m->context, DV_SOFTMASK_FREE, &h);
  }
  // Last, because it ends the object whose fields were used above.
  Generic_Destroy(gco::AsGeneric(m));
}

void op_endsoftmask(InterpContext* c, const PsObject*) {
  GStateRecord* gs = Gs(c);
  // The previous mask is given up in each case, even if the device then returns no new one.
  GCO_DisPtr(&gs->soft_mask);
  if (!c->DevCaps.transparency) return;
  DevSoftMaskHandle h{};
  // Two conditions: the send must succeed and the handle must be nonzero. Otherwise the state is
  // left without a mask.
  if (dv_send(c, DV_SOFTMASK_END, &h) == 0 && h.handle != 0) {
    auto* m = GenericAlloc<GxSoftMask>(GxSoftMaskBind());
    m->context = c;
    m->handle = h.handle;
    // The state takes over the reference from the allocation, so no extra use is counted.
    gs->soft_mask = gco::AsGeneric(m);
  }
}

void op_initsoftmask(InterpContext* c, const PsObject*) {
  // The reference goes first: ps_setsoftmask reads the same field and then tells the device that
  // there is no mask.
  GCO_DisPtr(&Gs(c)->soft_mask);
  ps_setsoftmask(c);
}

// ----- graphics-state objects and clip levels ------------------------------------------------

void op_gsave(InterpContext* c, const PsObject*) { psgsave_(c); }
void op_grestore(InterpContext* c, const PsObject*) { psgrestor_(c); }
// Stops at depth 1, so the lowest state remains in place.
void op_grestoreall(InterpContext* c, const PsObject*) {
  while (psgsavedepth(c) >= 2) psgrestor_(c);
}

void op_gstate(InterpContext* c, const PsObject*) {
  GxState* g = gx_new_copy(c);
  // Tracked in the save level: restore (or the end of the job) releases it.
  psobjtrack_(c, gco::AsGeneric(g));
  PsObject o;
  // The PostScript object points at the record inside g, so it is good only as long as g lives;
  // the tracking above decides that.
  ps_gstate(&o, &g->record);
  pspushobj(c, o);
}

void op_currentgstate(InterpContext* c, const PsObject*) {
  PsObject* g;
  psopget1_(c, kMaskGState, &g, 0);
  // Copies the current state into the object on the stack. The operand is not popped, since it is
  // also the result.
  psgscopy_(c, Gs(c), g->value.gstate);
}

void op_setgstate(InterpContext* c, const PsObject*) {
  PsObject* g;
  psopget1_(c, kMaskGState, &g, 0);
  GStateRecord* source = g->value.gstate;
  GStateRecord* current = Gs(c);
  // The differences must be found before the copy, which makes the two states alike. ps_gxs_live
  // then acts on them once the new values are in place.
  const uint32_t changes = ps_gxs_changes(c, source, current);
  psgscopy_(c, source, current);
  ps_gxs_live(c, current, changes, 1);
  psopdec_(c, 1);
}

void op_clipsave(InterpContext* c, const PsObject*) {
  GStateRecord* gs = Gs(c);
  // Saves a new state made from the current clip; op_cliprestore pops it.
  StackPushPtr(gs->clip_stack, ClpStateNew(gx_clip(gs), c));
}

void op_cliprestore(InterpContext* c, const PsObject*) {
  GStateRecord* gs = Gs(c);
  // With two or more entries, popping uncovers the clip saved before. The last entry is not simply
  // popped, since the stack must keep one: it is replaced by the clip of the enclosing graphics
  // state.
  if (StackCount(gs->clip_stack) >= 2) {
    StackPop(gs->clip_stack);
  } else {
    VmState* v = ps_vmstate(c);
    GxState* outer = nullptr;
    // The enclosing state is the next one down on this save level's stack or, if this level has
    // just one, the top state of the save level below.
    if (v && StackCount(v->gxStack) >= 2)
      outer = StackIndexPtr<GxState>(v->gxStack, 1);
    else if (VmState* lower = ps_vmstate_at(c, pssavedepth(c) - 1))
      outer = StackTopPtr<GxState>(lower->gxStack);
    if (outer) {
      // Copied before the pop, so that an error while copying does not leave the clip stack short
      // of its entry.
      ClpState* copy = ClpStateNew(gx_clip(&outer->record), c);
      StackPop(gs->clip_stack);
      StackPushPtr(gs->clip_stack, copy);
    }
  }
  // Reinstalls the clip on each path through, including the one where no enclosing state was found
  // and the clip is unchanged.
  pssetclip_(c, gs);
}

// ----- page device and page ---------------------------------------------------------------------

void op_currentpagedevice(InterpContext* c, const PsObject*) {
  PageDev* d = PageDevCurrent(c);
  PsObject dict;
  if (d) {
    PageDevToDict(d, &dict);
  } else {
    // Without a page device the answer is an empty dictionary, not an error.
    psdcreat_(c, &dict, 0);
  }
  pspushobj(c, dict);
}

void op_setpagedevice(InterpContext* c, const PsObject*) {
  PsObject* d;
  psopget1_(c, kMaskDict, &d, 0);
  const PsObject dict = *d;
  PageDev* current = PageDevCurrent(c);
  if (!current) PS_THROW(kPse_unregistered);
  // trial takes the new entries first: a bad one throws here while the current device is still
  // untouched, and the comparison below shows whether anything differs. keep holds the settings
  // from before the change for pd_endpage.
  GcoRef<PageDev> trial(PageDevCopy(current));
  GcoRef<PageDev> keep(PageDevCopy(current));
  PageDevPutAll(trial.get(), &dict);
  const bool changed = !PageDevSameAs(trial.get(), current);
  if (changed) PageDevPutAll(PageDevWritable(c), &dict);
  // Fetched again, because the device may not be the same object after PageDevWritable.
  PageDev* now = PageDevCurrent(c);
  const PsObject install = now->values[kPdInstall];
  // Install runs on each call, even if no setting has changed.
  if (install.type == kPsArray && install.length > 0) psexec_(c, &install);
  // The dictionary is the operand still (Install ran above it).
  psopdec_(c, 1);
  float size[2];
  // The procedure just run may have changed the device, so it is fetched once more. Without a page
  // size the page is not erased.
  if (PageDevPageSize(PageDevCurrent(c), size)) op_erasepage_core(c);
  PsObject ig;
  if (ps_dictfind(pssystemdict_(c)->value.dict, "initgraphics", &ig) == 0 && ig.type != kPsVoid)
    psexec_(c, &ig);
  if (changed) {
    // Only a real change ends the old page and begins a new one. The end is announced for the old
    // settings in keep, with 2 as the reason where showpage gives 0.
    pd_endpage(c, keep.get(), 2);
    pd_beginpage(c, PageDevCurrent(c));
  }
}

void op_copypage(InterpContext* c, const PsObject*) { op_copypage_core(c); }

void op_showpage(InterpContext* c, const PsObject*) {
  PageDev* d = PageDevCurrent(c);
  // With the use counted on the next line, this keeps the device alive through pd_endpage, even if
  // the current device is replaced meanwhile.
  GcoRef<Generic> held(d ? GxAsGeneric(d) : nullptr);
  if (d) GCO_Use(GxAsGeneric(d));
  // Cleared before the erase below, so op_erasepage_core sends the new page's size without
  // swapping its sides.
  c->host.Orientation = 0;
  // The result decides whether the page is put out. If not, it is neither copied nor erased, and
  // its marks stay for the next page.
  if (pd_endpage(c, d, 0)) {
    op_copypage_core(c);
    op_erasepage_core(c);
  }
  c->host.BBoxOffset[0] = c->host.BBoxOffset[1] = 0;
  c->host.BBoxTranslated = 0;
  // Throws undefined if systemdict lacks the procedure, since it has no native code in the table
  // below.
  RunByName(c, "initgraphics");
  // Counts each showpage, including those whose page was not put out.
  c->PageCounter += 1;
  c->DeclinedCalls = 0;
  c->font.FontChanged = 1;
  c->font.FontToken = 0;
  // Comes last, so the new page begins with the graphics state already reset. The device is
  // fetched again in case it changed above.
  pd_beginpage(c, PageDevCurrent(c));
}

void op_nulldevice(InterpContext* c, const PsObject*) {
  GStateRecord* gs = Gs(c);
  // Erasing, copying and setcolor test this flag before they send to the device. Being part of the
  // graphics state, like the CTM reset below, it is undone by a grestore.
  gs->null_device = 1;
  const float identity[6] = {1, 0, 0, 1, 0, 0};
  std::memcpy(gs->ctm, identity, sizeof identity);
}

// ----- virtual memory ------------------------------------------------------------------------

void op_vmstatus(InterpContext* c, const PsObject*) {
  int32_t used = 0, limit = 0;
  ps_vmstatus(c, &used, &limit);
  // The lowest level is not counted as a save: a depth of 1 is reported as 0, and the result does
  // not go below that.
  pspushint(c, pssavedepth(c) - 1 < 0 ? 0 : pssavedepth(c) - 1);
  pspushint(c, used);
  pspushint(c, limit);
}
void op_vmreclaim(InterpContext* c, const PsObject*) {
  const int32_t v = psopint(c, 0);
  // The operand is checked for type and range and then dropped; no memory is reclaimed at this
  // point.
  if (v < -2 || v > 2) PS_THROW(kPse_rangecheck);
  psopdec_(c, 1);
}
void op_setvmthreshold(InterpContext* c, const PsObject*) {
  // Called for its type check; the value is accepted and not used.
  psopint(c, 0);
  psopdec_(c, 1);
}

}  // namespace

// Tells the device which mask the current graphics state holds. Without one it sends handle 0,
// which clears the mask. It does nothing when there is no state or the device has no transparency.
void ps_setsoftmask(InterpContext* c) {
  if (!c->DevCaps.transparency || !c->GState) return;
  DevSoftMaskHandle h{};
  if (Generic* m = c->GState->soft_mask) h.handle = reinterpret_cast<GxSoftMask*>(m)->handle;
  dv_send(c, DV_SOFTMASK_SET, &h);
}

GCO_CLASS(GxSoftMask, {
    .instance = {gco::slot<GenericOp::Destroy, GxSoftMask_Destroy>()},  // frees the device handle
    .klass = {},
})

extern "C" void OpStateRegister(InterpContext* context) {
  // One row of the table below. A null proc registers the number and name without native code.
  struct Entry {
    int32_t number;
    const char* name;
    PsOperatorProc proc;
  };
  // showpage and setpagedevice look up initgraphics in systemdict, and its row here has no
  // procedure, so a definition has to come from elsewhere before showpage can complete.
  static constexpr Entry kOps[] = {
      {28, "currentcmykcolor", op_currentcmykcolor},
      {29, "currentdash", op_currentdash},
      {33, "currentgray", op_currentgray},
      {34, "currentgstate", op_currentgstate},
      {35, "currenthsbcolor", op_currenthsbcolor},
      {36, "currentlinecap", op_currentlinecap},
      {37, "currentlinejoin", op_currentlinejoin},
      {38, "currentlinewidth", op_currentlinewidth},
      {41, "currentrgbcolor", op_currentrgbcolor},
      {77, "grestore", op_grestore},
      {78, "gsave", op_gsave},
      {79, "gstate", op_gstate},
      {147, "setcmykcolor", nullptr},
      {148, "setdash", op_setdash},
      {150, "setgray", nullptr},
      {151, "setgstate", op_setgstate},
      {152, "sethsbcolor", op_sethsbcolor},
      {153, "setlinecap", op_setlinecap},
      {154, "setlinejoin", op_setlinejoin},
      {155, "setlinewidth", op_setlinewidth},
      {157, "setrgbcolor", nullptr},
      {161, "showpage", op_showpage},
      {213, "currentcolor", op_currentcolor},
      {214, "currentcolorspace", op_currentcolorspace},
      {221, "setcolor", op_setcolor},
      {222, "setcolorspace", op_setcolorspace},
      {224, "setpagedevice", op_setpagedevice},
      {265, "cachestatus", nullptr},
      {269, "copypage", op_copypage},
      {274, "currentblackgeneration", op_currentblackgeneration},
      {275, "currentcacheparams", nullptr},
      {276, "currentcolorscreen", op_currentcolorscreen},
      {277, "currentcolortransfer", op_currentcolortransfer},
      {279, "currentflat", op_currentflat},
      {280, "currenthalftone", op_currenthalftone},
      {281, "currenthalftonephase", op_currenthalftonephase},
      {282, "currentmiterlimit", op_currentmiterlimit},
      {285, "currentscreen", op_currentscreen},
      {286, "currentstrokeadjust", op_currentstrokeadjust},
      {287, "currenttransfer", op_currenttransfer},
      {288, "currentundercolorremoval", op_currentundercolorremoval},
      {306, "grestoreall", op_grestoreall},
      {309, "initgraphics", nullptr},
      {322, "nulldevice", op_nulldevice},
      {337, "setblackgeneration", op_setblackgeneration},
      {338, "setcachelimit", nullptr},
      {339, "setcacheparams", nullptr},
      {340, "setcolorscreen", op_setcolorscreen},
      {341, "setcolortransfer", op_setcolortransfer},
      {343, "setflat", op_setflat},
      {344, "sethalftone", op_sethalftone},
      {345, "sethalftonephase", op_sethalftonephase},
      {346, "setmiterlimit", op_setmiterlimit},
      {349, "setscreen", op_setscreen},
      {350, "setstrokeadjust", op_setstrokeadjust},
      {351, "settransfer", op_settransfer},
      {352, "setucacheparams", nullptr},
      {353, "setundercolorremoval", op_setundercolorremoval},
      {361, "ucachestatus", nullptr},
      {366, "vmreclaim", op_vmreclaim},
      {367, "vmstatus", op_vmstatus},
      {428, "setvmthreshold", op_setvmthreshold},
      {431, "currentcolorrendering", op_currentcolorrendering},
      {432, "currentdevparams", nullptr},
      {433, "currentoverprint", op_currentoverprint},
      {434, "currentpagedevice", op_currentpagedevice},
      {435, "currentsystemparams", nullptr},
      {436, "currentuserparams", nullptr},
      {448, "setcolorrendering", op_setcolorrendering},
      {449, "setdevparams", nullptr},
      {450, "setoverprint", op_setoverprint},
      {451, "setsystemparams", nullptr},
      {452, "setuserparams", nullptr},
      {519, "setsmoothness", op_setsmoothness},
      {520, "currentsmoothness", op_currentsmoothness},
      {521, "clipsave", op_clipsave},
      {522, "cliprestore", op_cliprestore},
      {533, "currentoverprintmode", op_currentoverprintmode},
      {534, "setoverprintmode", op_setoverprintmode},
      {541, "settextrenderingmode", op_settextrenderingmode},
      {544, "setalpha", op_setalpha},
      {545, "setblendmode", op_setblendmode},
      {546, "beginxpcgroup", op_beginxpcgroup},
      {547, "endxpcgroup", op_endxpcgroup},
      {548, "beginsoftmask", op_beginsoftmask},
      {549, "endsoftmask", op_endsoftmask},
      {550, "initsoftmask", op_initsoftmask},
  };
  // Fails the build when a row is added or lost without changing the count.
  static_assert(sizeof kOps / sizeof kOps[0] == 87);
  for (const Entry& e : kOps) psregister_(context, e.number, e.name, e.proc);
}
