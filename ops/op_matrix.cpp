// Matrix operators: the CTM of the current graphics state and matrices held
// in PostScript arrays, over the float-matrix toolkit (interp/psmatrix.h).
//
// Operators that take an optional matrix operand (translate, scale, rotate
// and the transform family) look at the top operand: an array is the
// matrix and the numbers lie below it. Every check, and every result,
// comes before an operand changes, so a failing operator leaves its
// operands as they were and the CTM untouched.
#include <cmath>
#include <cstring>

#include "interp/ostack.h"
#include "interp/gstate.h"
#include "interp/psmatrix.h"
#include "interp/psnative.h"
#include "interp/psobj.h"
#include "interp/pserror.h"
#include "ops/psops.h"

namespace {

// Degrees to radians (3.141592654 / 180), as psrotmtx converts them.
constexpr double kRadiansPerDegree = 0.017453292522222223;

float* Ctm(InterpContext* context) {
  float* ctm = psctm_(context);
  if (!ctm) PS_THROW(kPse_unregistered);
  return ctm;
}

// Makes m the CTM (undefinedresult for a matrix that is not finite, which
// would poison every later coordinate) and re-sets the current font.
void SetCtm(InterpContext* context, const float m[6]) {
  if (!psmtxfinite(m)) PS_THROW(kPse_undefinedresult);
  std::memcpy(Ctm(context), m, 6 * sizeof(float));
  psftreset_(context);
}

// A matrix to be written into a target array: finite, or undefinedresult.
void WriteMatrix(InterpContext* context, const float m[6], const PsObject* target) {
  if (!psmtxfinite(m)) PS_THROW(kPse_undefinedresult);
  psmtx2ar_(context, m, target);
}

// Operators writing a whole matrix into an array operand: shorter than six
// elements is a rangecheck before anything else is looked at.
PsObject* TargetArray(InterpContext* context, int32_t depth) {
  PsObject* a;
  psopget1_(context, kMaskArray, &a, depth);
  if (a->length < 6) PS_THROW(kPse_rangecheck);
  return a;
}

// The optional matrix operand of translate, scale and rotate: the array on
// top, or null; `numbers` operands below it (or on top without it) must be
// numbers.
PsObject* OptionalMatrix(InterpContext* context, int32_t numbers, float* values) {
  PsObject* top;
  psopget_(context, &top, 0);
  PsObject* m = top->type == kPsArray ? top : nullptr;
  const int32_t first = m ? numbers : numbers - 1;
  for (int32_t k = 0; k < numbers; ++k) {
    PsObject* n;
    psopget1_(context, kMaskNumber, &n, first - k);
    values[k] = ps_num(*n);
  }
  return m;
}

// Leaves the matrix operand in place of the deepest of `count` operands.
void ReturnMatrix(InterpContext* context, const PsObject* m, int32_t count) {
  const PsObject result = *m;
  psopdec_(context, count - 1);
  PsObject* slot;
  psopget_(context, &slot, 0);
  *slot = result;
}

// A scale factor within 0.01 of a non-zero integer becomes that integer.
float SnapScale(float s) {
  const float f = std::floor(s);
  if (f != 0.0f && static_cast<double>(std::fabs(f - s)) < 0.01) return f;
  const float c = std::ceil(s);
  if (c != 0.0f && static_cast<double>(std::fabs(c - s)) < 0.01) return c;
  return s;
}

// ----- operators ------------------------------------------------------------------------------

void op_concat(InterpContext* context, const PsObject*) {
  PsObject* a;
  psopget1_(context, kMaskArray, &a, 0);
  float m[6];
  psar2mtx(a, m);
  float r[6];
  psconcat(m, Ctm(context), r);
  SetCtm(context, r);
  psopdec_(context, 1);
}

void op_concatmatrix(InterpContext* context, const PsObject*) {
  PsObject *a, *b, *c;
  psopget3_(context, kMaskArray, kMaskArray, kMaskArray, &a, &b, &c, 2);
  float m1[6], m2[6], r[6];
  psar2mtx(a, m1);
  psar2mtx(b, m2);
  psconcat(m1, m2, r);
  WriteMatrix(context, r, c);
  ReturnMatrix(context, c, 3);
}

void op_currentmatrix(InterpContext* context, const PsObject*) {
  PsObject* a = TargetArray(context, 0);
  WriteMatrix(context, Ctm(context), a);
}

void op_identmatrix(InterpContext* context, const PsObject*) {
  PsObject* a = TargetArray(context, 0);
  static const float kIdentity[6] = {1, 0, 0, 1, 0, 0};
  psmtx2ar_(context, kIdentity, a);
}

void op_defaultmatrix(InterpContext* context, const PsObject*) {
  PsObject* a = TargetArray(context, 0);
  float m[6];
  psmtxini_(context, m, context->GState);
  WriteMatrix(context, m, a);
}

void op_initmatrix(InterpContext* context, const PsObject*) {
  float m[6];
  psmtxini_(context, m, context->GState);
  SetCtm(context, m);
}

void op_setmatrix(InterpContext* context, const PsObject*) {
  PsObject* a;
  psopget1_(context, kMaskArray, &a, 0);
  float m[6];
  psar2mtx(a, m);
  SetCtm(context, m);
  psopdec_(context, 1);
}

void op_invertmatrix(InterpContext* context, const PsObject*) {
  PsObject *a, *b;
  psopget2_(context, kMaskArray, kMaskArray, &a, &b, 1);
  float m[6], r[6];
  psar2mtx(a, m);
  if (!psismtx(b, 1)) PS_THROW(kPse_rangecheck);
  psinvmtx(m, r);
  WriteMatrix(context, r, b);
  ReturnMatrix(context, b, 2);
}

void op_matrix(InterpContext* context, const PsObject*) {
  PsObject a;
  psacreat_(context, &a, 0, 6);
  // The array is new: its slots need neither logging nor any access check,
  // so the reals are written as psaput_ would store them (at the level of
  // the array, which is the current one).
  static const float kIdentity[6] = {1, 0, 0, 1, 0, 0};
  for (int i = 0; i < 6; ++i) {
    PsObject r;
    ps_real(&r, kIdentity[i]);
    r.level = a.level;
    a.value.array[i] = r;
  }
  pspushobj(context, a);
}

void op_transform(InterpContext* context, const PsObject*) { pstransform_(context, 0, 0); }
void op_dtransform(InterpContext* context, const PsObject*) { pstransform_(context, 0, 1); }
void op_itransform(InterpContext* context, const PsObject*) { pstransform_(context, 1, 0); }
void op_idtransform(InterpContext* context, const PsObject*) { pstransform_(context, 1, 1); }

void op_translate(InterpContext* context, const PsObject*) {
  float t[2];
  PsObject* m = OptionalMatrix(context, 2, t);
  if (m) {
    const float r[6] = {1, 0, 0, 1, t[0], t[1]};
    WriteMatrix(context, r, m);
    ReturnMatrix(context, m, 3);
    return;
  }
  const float* ctm = Ctm(context);
  float dx, dy;
  pstrans(ctm, &dx, &dy, 1, t[0], t[1]);
  float r[6];
  std::memcpy(r, ctm, sizeof r);
  r[4] += dx;
  r[5] += dy;
  SetCtm(context, r);
  psopdec_(context, 2);
}

void op_scale(InterpContext* context, const PsObject*) {
  float s[2];
  PsObject* m = OptionalMatrix(context, 2, s);
  const float sx = SnapScale(s[0]);
  const float sy = SnapScale(s[1]);
  if (m) {
    const float r[6] = {sx, 0, 0, sy, 0, 0};
    WriteMatrix(context, r, m);
    ReturnMatrix(context, m, 3);
    return;
  }
  float r[6];
  std::memcpy(r, Ctm(context), sizeof r);
  r[0] *= sx;
  r[1] *= sx;
  r[2] *= sy;
  r[3] *= sy;
  SetCtm(context, r);
  psopdec_(context, 2);
}

void op_rotate(InterpContext* context, const PsObject*) {
  float angle;
  PsObject* m = OptionalMatrix(context, 1, &angle);
  if (m) {
    const double t = static_cast<double>(angle) * kRadiansPerDegree;
    const float c = static_cast<float>(std::cos(t));
    const float s = static_cast<float>(std::sin(t));
    const float r[6] = {c, s, -s, c, 0, 0};
    WriteMatrix(context, r, m);
    ReturnMatrix(context, m, 2);
    return;
  }
  float r[6];
  psrotmtx(Ctm(context), r, angle);
  SetCtm(context, r);
  psopdec_(context, 1);
}

}  // namespace

extern "C" void OpMatrixRegister(InterpContext* context) {
  psregister_(context, 23, "concat", op_concat);
  psregister_(context, 24, "concatmatrix", op_concatmatrix);
  psregister_(context, 39, "currentmatrix", op_currentmatrix);
  psregister_(context, 55, "dtransform", op_dtransform);
  psregister_(context, 81, "identmatrix", op_identmatrix);
  psregister_(context, 83, "idtransform", op_idtransform);
  psregister_(context, 94, "invertmatrix", op_invertmatrix);
  psregister_(context, 95, "itransform", op_itransform);
  psregister_(context, 104, "matrix", op_matrix);
  psregister_(context, 136, "rotate", op_rotate);
  psregister_(context, 139, "scale", op_scale);
  psregister_(context, 156, "setmatrix", op_setmatrix);
  psregister_(context, 172, "transform", op_transform);
  psregister_(context, 173, "translate", op_translate);
  psregister_(context, 289, "defaultmatrix", op_defaultmatrix);
  psregister_(context, 310, "initmatrix", op_initmatrix);
}
