// The float-matrix toolkit (see interp/psmatrix.h).
#include "interp/psmatrix.h"

#include <cmath>
#include <cstring>

#include "interp/ostack.h"
#include "interp/gstate.h"
#include "interp/pserror.h"
#include "interp/psvm.h"

namespace {

// Degrees to radians as the interpreter has always converted them
// (3.141592654 / 180).
constexpr double kRadiansPerDegree = 0.017453292522222223;

bool Finite(const float* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

}  // namespace

void psconcat(const float m1[6], const float m2[6], float out[6]) {
  float r[6];
  if (m1[1] == 0.0f && m1[2] == 0.0f) {
    r[0] = m1[0] * m2[0];
    r[1] = m1[0] * m2[1];
    r[2] = m1[3] * m2[2];
    r[3] = m1[3] * m2[3];
  } else {
    r[0] = m1[0] * m2[0] + m1[1] * m2[2];
    r[1] = m1[0] * m2[1] + m1[1] * m2[3];
    r[2] = m1[2] * m2[0] + m1[3] * m2[2];
    r[3] = m1[2] * m2[1] + m1[3] * m2[3];
  }
  r[4] = m1[4] * m2[0] + m1[5] * m2[2] + m2[4];
  r[5] = m1[4] * m2[1] + m1[5] * m2[3] + m2[5];
  std::memcpy(out, r, sizeof r);
}

void psrotmtx(const float m[6], float out[6], double angle) {
  double c, s;
  const double k = std::trunc(angle);
  // A whole multiple of 90 degrees takes its cosine and sine exactly. The
  // quarter turn is counted in two's complement (-90 is three quarters).
  if (k == angle && std::fabs(k) < 2147483648.0 && static_cast<int64_t>(k) % 90 == 0) {
    const uint32_t q =
        static_cast<uint32_t>(static_cast<int32_t>(static_cast<int64_t>(k) / 90)) & 3u;
    static const double kCos[4] = {1, 0, -1, 0};
    static const double kSin[4] = {0, 1, 0, -1};
    c = kCos[q];
    s = kSin[q];
  } else {
    const double t = angle * kRadiansPerDegree;
    c = std::cos(t);
    s = std::sin(t);
  }
  const double a = m[0], b = m[1], cc = m[2], d = m[3];
  const float tx = m[4], ty = m[5];
  out[0] = static_cast<float>(c * a + s * cc);
  out[1] = static_cast<float>(c * b + s * d);
  out[2] = static_cast<float>(c * cc - s * a);
  out[3] = static_cast<float>(c * d - s * b);
  out[4] = tx;
  out[5] = ty;
}

void psinvmtx(const float m[6], float out[6]) {
  const float a = m[0], b = m[1], c = m[2], d = m[3], tx = m[4], ty = m[5];
  float r[6];
  if (b == 0.0f && c == 0.0f) {
    if (a == 0.0f || d == 0.0f) PS_THROW(kPse_undefinedresult);
    r[0] = 1.0f / a;
    r[1] = 0.0f;
    r[2] = 0.0f;
    r[3] = 1.0f / d;
    r[4] = -tx / a;
    r[5] = -ty / d;
  } else {
    const float det = a * d - b * c;
    if (det == 0.0f) PS_THROW(kPse_undefinedresult);
    const double dd = det;
    r[0] = static_cast<float>(d / dd);
    r[1] = static_cast<float>(-b / dd);
    r[2] = static_cast<float>(-c / dd);
    r[3] = static_cast<float>(a / dd);
    r[4] = -(tx * r[0] + ty * r[2]);
    r[5] = -(tx * r[1] + ty * r[3]);
  }
  // A nearly singular matrix (a determinant that underflows the inverse's
  // range) has no usable inverse either.
  if (!psmtxfinite(r)) PS_THROW(kPse_undefinedresult);
  std::memcpy(out, r, sizeof r);
}

void pstrans(const float m[6], float* xOut, float* yOut, int noTranslation, float x, float y) {
  float xr = static_cast<float>(static_cast<double>(m[0]) * x);
  if (m[2] != 0.0f) xr += static_cast<float>(static_cast<double>(m[2]) * y);
  float yr = static_cast<float>(static_cast<double>(m[3]) * y);
  if (m[1] != 0.0f) yr += static_cast<float>(static_cast<double>(m[1]) * x);
  if (!noTranslation) {
    xr += m[4];
    yr += m[5];
  }
  *xOut = xr;
  *yOut = yr;
}

void psitrans(const float m[6], float* xOut, float* yOut, int delta, double x, double y) {
  float inverse[6];
  psinvmtx(m, inverse);
  pstrans(inverse, xOut, yOut, delta, static_cast<float>(x), static_cast<float>(y));
}

int psismtx(const PsObject* array, int allowNulls) {
  if (array->type != kPsArray || array->length != 6) return 0;
  // Integer and real are types 1 and 2, null is 0: one unsigned compare
  // per element.
  const PsObject* e = array->value.array;
  const unsigned low = allowNulls ? kPsNull : kPsInteger;
  const auto bad = [&](int i) { return static_cast<unsigned>(e[i].type - low) > kPsReal - low; };
  return bad(0) | bad(1) | bad(2) | bad(3) | bad(4) | bad(5) ? 0 : 1;
}

void psmtx2ar_(InterpContext* context, const float m[6], const PsObject* array) {
  if (!psismtx(array, 1)) PS_THROW(kPse_rangecheck);
  // psaput_'s access check, made once before anything is written.
  if ((array->attributes & kPsAccessMask) != 0) PS_THROW(kPse_invalidaccess);
  // A real needs no local-into-global check and never dangles, so psaput_
  // only stores it, unless the slot is to be logged for restore: that is
  // never so at save level 0, nor when the slot (a number or a null, which
  // carry the level of their store) was stored at the current level or
  // later. Those slots are written here as psaput_ writes them; any other
  // goes through psaput_.
  const int32_t current = pssavedepth(context);
  PsObject* slots = array->value.array;
  if (current == 0) {
    for (int i = 0; i < 6; ++i) ps_real(&slots[i], m[i]);  // level 0
    return;
  }
  for (int i = 0; i < 6; ++i) {
    PsObject r;
    ps_real(&r, m[i]);
    r.level = static_cast<uint16_t>(current);
    PsObject* slot = slots + i;
    if (slot->level >= current)
      *slot = psobjsame(slot, &r) ? *slot : r;
    else
      psaput_(context, array, i, &r);
  }
}

void psar2mtx(const PsObject* array, float out[6]) {
  if (array->type != kPsArray || array->length != 6) PS_THROW(kPse_typecheck);
  const PsObject* e = array->value.array;
  // Each element read as both kinds of number; its type picks one.
  float m[6];
  const auto number = [&](int i) {
    const float integer = static_cast<float>(e[i].value.i);
    m[i] = e[i].type == kPsReal ? e[i].value.r : integer;
    return static_cast<unsigned>(e[i].type - kPsInteger) > kPsReal - kPsInteger;
  };
  if (number(0) | number(1) | number(2) | number(3) | number(4) | number(5))
    PS_THROW(kPse_typecheck);
  std::memcpy(out, m, sizeof m);
}

void psmtxini_(InterpContext* context, float out[6], const GStateRecord* record) {
  float m[6];
  if (context->DevCaps.own_matrix != 0) {
    std::memcpy(m, context->DevCaps.matrix, sizeof m);
  } else {
    const double x = record ? record->resolution[0] : 72;
    const double y = record ? record->resolution[1] : 72;
    m[0] = static_cast<float>(x / 72);
    m[1] = 0;
    m[2] = 0;
    m[3] = static_cast<float>(y / 72);
    m[4] = 0;
    m[5] = 0;
    const int32_t height = context->DevCaps.device_height;
    if (height != 0) {
      // The device origin is at the top left: y is flipped.
      m[3] = static_cast<float>(-y / 72);
      m[5] = static_cast<float>(height);
    }
  }
  const InterpHost& h = context->host;
  const float ox = h.PageTranslation[0] + h.BBoxOffset[0];
  const float oy = h.PageTranslation[1] + h.BBoxOffset[1];
  if (ox != 0.0f || oy != 0.0f) {
    float dx, dy;
    pstrans(m, &dx, &dy, 1, ox, oy);
    m[4] += dx;
    m[5] += dy;
  }
  const float sx = h.PageScale[0], sy = h.PageScale[1];
  if (sx != 0.0f && sy != 0.0f && !(sx == 1.0f && sy == 1.0f)) {
    m[0] *= sx;
    m[1] *= sx;
    m[2] *= sy;
    m[3] *= sy;
  }
  if (h.PageRotation != 0) psrotmtx(m, m, h.PageRotation);
  std::memcpy(out, m, sizeof m);
}

float* psctm_(InterpContext* context) { return context->GState ? context->GState->ctm : nullptr; }

namespace {

// The operands of the transform family, checked but not changed.
struct TransformOperands {
  PsObject* x;
  PsObject* y;
  PsObject* m;  // the matrix operand, or null
  float matrix[6];
};

void FetchTransformOperands(InterpContext* context, int want, TransformOperands* t) {
  PsObject* top;
  psopget_(context, &top, 0);
  if (top->type == kPsArray) {
    psopget2_(context, kMaskNumber, kMaskNumber, &t->x, &t->y, 2);
    t->m = top;
    if (want) psar2mtx(top, t->matrix);
  } else {
    psopget2_(context, kMaskNumber, kMaskNumber, &t->x, &t->y, 1);
    t->m = nullptr;
    const float* ctm = psctm_(context);
    if (!ctm) PS_THROW(kPse_unregistered);
    std::memcpy(t->matrix, ctm, sizeof t->matrix);
  }
}

}  // namespace

void psmtxget_(InterpContext* context, PsObject** x, PsObject** y, PsObject** m, int want,
               float out[6]) {
  TransformOperands t;
  FetchTransformOperands(context, want, &t);
  ps_make_real(t.x);
  ps_make_real(t.y);
  *x = t.x;
  *y = t.y;
  *m = t.m;
  if (want || !t.m) std::memcpy(out, t.matrix, sizeof t.matrix);
}

void pstransform_(InterpContext* context, int inverse, int noTranslation) {
  TransformOperands t;
  FetchTransformOperands(context, 1, &t);
  float r[2];
  if (inverse)
    psitrans(t.matrix, &r[0], &r[1], noTranslation, ps_num(*t.x), ps_num(*t.y));
  else
    pstrans(t.matrix, &r[0], &r[1], noTranslation, ps_num(*t.x), ps_num(*t.y));
  if (!Finite(r, 2)) PS_THROW(kPse_undefinedresult);
  ps_real(t.x, r[0]);
  ps_real(t.y, r[1]);
  if (t.m) psopdec_(context, 1);
}

double psdist(const float p[2], const float q[2]) {
  if (p[0] == q[0] && p[1] == q[1]) return 0.0;
  const float dx = p[0] - q[0];
  const float dy = p[1] - q[1];
  return std::sqrt(dx * dx + dy * dy);
}
