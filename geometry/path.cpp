// The interpreter's path class and its user-space access through the CTM.
#include "geometry/path.h"

#include "runtime/rt_error.h"
#include "interp/psmatrix.h"

namespace {

// ----- the path functions -------------------------------------------------------------------

void ToDevice(const float* ctm, const double* pt, double* out) {
  float x, y;
  // The narrowing comes before the mapping, so 16777217 already counts as 16777216 when the matrix
  // is applied.
  pstrans(ctm, &x, &y, 0, static_cast<float>(pt[0]), static_cast<float>(pt[1]));
  out[0] = x;
  out[1] = y;
}

// Bounds of four corners, from the start values 999999999 / -999999999.
void CornerBounds(const float* m, const double* box, double* out) {
  // A rotated or skewed matrix can make any corner the extreme one: under [0 1 -1 0 0 0] the box 0
  // 0 2 1 becomes -1 0 0 2. The copy also lets box and out be the same array.
  const double corners[4][2] = {
      {box[0], box[1]}, {box[2], box[1]}, {box[2], box[3]}, {box[0], box[3]}};
  double x0 = 999999999, y0 = 999999999, x1 = -999999999, y1 = -999999999;
  for (const auto& c : corners) {
    float x, y;
    pstrans(m, &x, &y, 0, static_cast<float>(c[0]), static_cast<float>(c[1]));
    // Not else-if: the first corner has to replace both start values.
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
  // With a null out the CTM is never inverted, so a singular one raises nothing here.
  if (out) {
    float x, y;
    psitrans(ctm, &x, &y, 0, d[0], d[1]);
    out[0] = x;
    out[1] = y;
  }
  return type;
}

void PATH_GetBBoxCTM(Pth* path, const float* ctm, double* box) {
  double device[4];
  PthGetBBox(path, device);
  float inv[6];
  psinvmtx(ctm, inv);
  // The result can exceed the path's own user-space extent: a unit square under a 45 degree
  // rotation has a device box 1.414 wide, which maps back to one 2 wide.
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
