// The interpreter's path class and its user-space access through the CTM.
#include "gfx/path.h"

#include "gco/rt_error.h"

namespace {

// ----- single-precision matrix arithmetic ---------------------------------------------
//
// The point mapping and inversion of the interpreter's float matrices, with
// the same arithmetic as its matrix toolkit (pstrans, psinvmtx, psitrans),
// which lives with the matrix operators. The interpreter's own functions
// take over these three once they are linked into this library's users.

// (x, y) through m: each product in double rounded to single, the sums in
// single precision; the cross terms only where their factor is nonzero.
void FmtxTrans(const float* m, float* ox, float* oy, bool noTranslation, double x, double y) {
  float rx = static_cast<float>(static_cast<double>(m[0]) * x);
  if (m[2] != 0) rx = rx + static_cast<float>(static_cast<double>(m[2]) * y);
  float ry = static_cast<float>(static_cast<double>(m[3]) * y);
  if (m[1] != 0) ry = ry + static_cast<float>(static_cast<double>(m[1]) * x);
  if (!noTranslation) {
    rx = rx + m[4];
    ry = ry + m[5];
  }
  *ox = rx;
  *oy = ry;
}

// The PostScript error undefinedresult: raised with its interned name as the
// code, which is the code the interpreter's error table gives it.
[[noreturn]] void ThrowUndefinedResult(const char* file, int32_t line) {
  rt_Code code = ErrorMgr_Register("undefinedresult: Overflow, underflow, or meaningless result");
  rt_ThrowException(code, code, file, line);
}

void FmtxInvert(const float* m, float* out) {
  float a = m[0], b = m[1], c = m[2], d = m[3], tx = m[4], ty = m[5];
  if (b == 0 && c == 0) {
    if (a == 0 || d == 0) ThrowUndefinedResult(__FILE__, __LINE__);
    out[0] = 1 / a;
    out[1] = 0;
    out[2] = 0;
    out[3] = 1 / d;
    out[4] = -tx / a;
    out[5] = -ty / d;
    return;
  }
  float det = a * d - b * c;
  if (det == 0) ThrowUndefinedResult(__FILE__, __LINE__);
  float ia = static_cast<float>(static_cast<double>(d) / det);
  float ib = static_cast<float>(-static_cast<double>(b) / det);
  float ic = static_cast<float>(-static_cast<double>(c) / det);
  float id = static_cast<float>(static_cast<double>(a) / det);
  out[0] = ia;
  out[1] = ib;
  out[2] = ic;
  out[3] = id;
  out[4] = -(tx * ia + ty * ic);
  out[5] = -(tx * ib + ty * id);
}

void FmtxITrans(const float* m, float* ox, float* oy, bool delta, double x, double y) {
  float inv[6];
  FmtxInvert(m, inv);
  FmtxTrans(inv, ox, oy, delta, x, y);
}

// ----- the path functions -------------------------------------------------------------------

void ToDevice(const float* ctm, const double* pt, double* out) {
  float x, y;
  FmtxTrans(ctm, &x, &y, false, pt[0], pt[1]);
  out[0] = x;
  out[1] = y;
}

// Bounds of four corners, from the start values 999999999 / -999999999.
void CornerBounds(const float* m, const double* box, double* out) {
  const double corners[4][2] = {
      {box[0], box[1]}, {box[2], box[1]}, {box[2], box[3]}, {box[0], box[3]}};
  double x0 = 999999999, y0 = 999999999, x1 = -999999999, y1 = -999999999;
  for (const auto& c : corners) {
    float x, y;
    FmtxTrans(m, &x, &y, false, c[0], c[1]);
    if (x < x0) x0 = x;
    if (x > x1) x1 = x;
    if (y < y0) y0 = y;
    if (y > y1) y1 = y;
  }
  out[0] = x0;
  out[1] = y0;
  out[2] = x1;
  out[3] = y1;
}

}  // namespace

void PATH_MoveToCTM(Pth* path, const float* ctm, const double* pt) {
  double d[2];
  ToDevice(ctm, pt, d);
  PthMoveToPt(path, d);
}

void PATH_LineToCTM(Pth* path, const float* ctm, const double* pt) {
  double d[2];
  ToDevice(ctm, pt, d);
  PthLineToPt(path, d);
}

void PATH_CurveToCTM(Pth* path, const float* ctm, const double* p1, const double* p2,
                     const double* p3) {
  double d1[2], d2[2], d3[2];
  ToDevice(ctm, p1, d1);
  ToDevice(ctm, p2, d2);
  ToDevice(ctm, p3, d3);
  PthCurveToPt(path, d1, d2, d3);
}

int32_t PATH_GetPointCTM(Pth* path, const float* ctm, int32_t i, double* out) {
  double d[2];
  int32_t type = PthGetPoint(path, i, d);
  if (out) {
    float x, y;
    FmtxITrans(ctm, &x, &y, false, d[0], d[1]);
    out[0] = x;
    out[1] = y;
  }
  return type;
}

void PATH_GetBBoxCTM(Pth* path, const float* ctm, double* box) {
  double device[4];
  PthGetBBox(path, device);
  float inv[6];
  FmtxInvert(ctm, inv);
  CornerBounds(inv, device, box);
}

void PATH_SetBBoxCTM(Pth* path, const float* ctm, const double* box) {
  double device[4];
  CornerBounds(ctm, box, device);
  PthSetBBox(path, device);
}

GCO_CLASS(Path, {
    .instance = {},
    .klass = {},
})
