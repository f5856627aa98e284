// Profile makers with a chosen ICC version, and the colour arithmetic they
// need (the Bradford adaptation and the RGB-to-XYZ matrix of a set of
// primaries), written beside the engine adapter.
#include <lcms2.h>

#include <cmath>

#include "colour/cmm.h"

namespace {

using Mat3 = double[3][3];

// The product is built in a local first, so `out` may be the same matrix as `a` or `b`.
void Mul(const Mat3 a, const Mat3 b, Mat3 out) {
  Mat3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i][j] = r[i][j];
}

// Works through a local copy like Mul, so a vector may be transformed in place.
void Apply(const Mat3 m, const double v[3], double out[3]) {
  double r[3];
  for (int i = 0; i < 3; ++i) r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
  for (int i = 0; i < 3; ++i) out[i] = r[i];
}

// false for a singular matrix.
bool Invert(const Mat3 m, Mat3 out) {
  // The inverse is the matrix of cofactors, transposed, over the determinant expanded along the
  // first row.
  double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
               m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  // The negated test also turns away a NaN determinant, which a plain `<=` would let through. On
  // failure `out` is left untouched.
  if (!(std::fabs(det) > 1e-12)) return false;
  Mat3 r;
  r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
  r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
  r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
  r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i][j] = r[i][j];
  return true;
}

// Rows turn XYZ into three cone-like responses, in which a change of white is a plain scaling of
// each response.
constexpr Mat3 kBradford = {{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367},
                            {0.0389, -0.0685, 1.0296}};

// The Bradford matrix that adapts XYZ under white `from` to white `to`.
bool AdaptationMatrix(const double from[3], const double to[3], Mat3 out) {
  // The result is inverse(Bradford) * scale * Bradford: go to cone responses, scale each, come
  // back. Matrices act on column vectors, so the rightmost factor applies first.
  Mat3 inverse;
  if (!Invert(kBradford, inverse)) return false;
  double a[3], b[3];
  Apply(kBradford, from, a);
  Apply(kBradford, to, b);
  Mat3 scale = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  for (int i = 0; i < 3; ++i) {
    // A source white with a zero or NaN response has no scale factor, so the caller gets false
    // instead of an infinite matrix.
    if (!(std::fabs(a[i]) > 1e-12)) return false;
    // This ratio takes the response of `from` exactly to that of `to`, so the finished matrix maps
    // one white onto the other.
    scale[i][i] = b[i] / a[i];
  }
  Mat3 t;
  Mul(scale, kBradford, t);
  Mul(inverse, t, out);
  return true;
}

// Divides by y, so callers check that y is not near zero first. For x 0.3127, y 0.329, Y 1 the
// result is about X 0.9505, Y 1, Z 1.0891.
void XyYToXYZ(const double xyY[3], double xyz[3]) {
  xyz[0] = xyY[0] / xyY[1] * xyY[2];
  xyz[1] = xyY[2];
  xyz[2] = (1 - xyY[0] - xyY[1]) / xyY[1] * xyY[2];
}

// The matrix from RGB to D50-adapted XYZ for the primaries and white (white Y
// taken as 1): its columns are the adapted red, green and blue colorants.
bool RgbToXyzMatrix(const double whitexyY[3], const double primaries[9], Mat3 out) {
  Mat3 prim;
  for (int c = 0; c < 3; ++c) {
    // Only x and y are used here; the third number of each primary, its Y, is skipped because the
    // white decides the luminances.
    double x = primaries[3 * c], y = primaries[3 * c + 1];
    if (!(std::fabs(y) > 1e-12)) return false;
    prim[0][c] = x;
    prim[1][c] = y;
    prim[2][c] = 1 - x - y;
  }
  Mat3 inverse;
  // Fails when the three primaries lie on one line, since they then span no colour triangle.
  if (!Invert(prim, inverse)) return false;
  if (!(std::fabs(whitexyY[1]) > 1e-12)) return false;
  // Y is forced to 1 whatever the caller passed, so the matrix is relative to a white of luminance
  // 1.
  const double whiteN[3] = {whitexyY[0], whitexyY[1], 1.0};
  double white[3];
  XyYToXYZ(whiteN, white);
  double s[3];
  // Solves prim * s = white, which gives the amount of each primary that makes RGB (1, 1, 1) come
  // out as the white.
  Apply(inverse, white, s);
  // Column c is s_c (x_c, y_c, z_c), scaled so that the columns sum to the white.
  Mat3 m;
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < 3; ++c) m[i][c] = prim[i][c] * s[c];
  // D50 is the white of the ICC profile connection space, so colorants have to be expressed
  // relative to it.
  const cmsCIEXYZ* d50 = cmsD50_XYZ();
  const double d50v[3] = {d50->X, d50->Y, d50->Z};
  Mat3 adapt;
  if (!AdaptationMatrix(white, d50v, adapt)) return false;
  // Adaptation is applied after the RGB matrix, so RGB (1, 1, 1) ends on D50 rather than on the
  // device white.
  Mul(adapt, m, out);
  return true;
}

// The engine stores its own copy of the text when the tag is written, so the MLU is freed here on
// success and on failure alike.
bool WriteText(cmsHPROFILE h, cmsContext ctx, cmsTagSignature sig, const char* text) {
  cmsMLU* mlu = cmsMLUalloc(ctx, 1);
  if (!mlu) return false;
  bool ok = cmsMLUsetASCII(mlu, "en", "US", text) && cmsWriteTag(h, sig, mlu);
  cmsMLUfree(mlu);
  return ok;
}

// The description and copyright tags every made profile carries.
bool WriteTextTags(cmsHPROFILE h, cmsContext ctx, const char* description) {
  return WriteText(h, ctx, cmsSigProfileDescriptionTag, description) &&
         WriteText(h, ctx, cmsSigCopyrightTag, "No copyright, free to use");
}

}  // namespace

// Each optional argument adds its own tags: a white gives the white point and adaptation, a white
// with primaries the colorants, curves the three TRC tags, and primaries alone still give the
// chromaticity tag. `ok` carries the first failure past the remaining steps to the single exit
// that closes the profile. The caller owns the returned handle.
void* cmsCreateRGBProfileTHRV(void* context, const double* whitexyY, const double* primaries,
                              void* const* transferCurves, double version) {
  cmsContext ctx = static_cast<cmsContext>(context);
  cmsHPROFILE h = cmsCreateProfilePlaceholder(ctx);
  if (!h) return nullptr;
  // The version first: it decides the types the tags are written in.
  cmsSetProfileVersion(h, version);
  cmsSetDeviceClass(h, cmsSigDisplayClass);
  cmsSetColorSpace(h, cmsSigRgbData);
  cmsSetPCS(h, cmsSigXYZData);
  cmsSetHeaderRenderingIntent(h, INTENT_PERCEPTUAL);
  bool ok = WriteTextTags(h, ctx, "RGB built-in");
  if (ok && whitexyY) {
    // The media white is written as D50 because the colorants are already adapted; the device's
    // real white survives through the adaptation matrix written next.
    ok = cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    double white[3];
    const double whiteN[3] = {whitexyY[0], whitexyY[1], 1.0};
    // Has to come before XyYToXYZ, which divides by this y.
    if (ok && !(std::fabs(whitexyY[1]) > 1e-12)) ok = false;
    Mat3 chad;
    if (ok) {
      XyYToXYZ(whiteN, white);
      const cmsCIEXYZ* d50 = cmsD50_XYZ();
      const double d50v[3] = {d50->X, d50->Y, d50->Z};
      ok = AdaptationMatrix(white, d50v, chad);
    }
    if (ok) {
      cmsFloat64Number flat[9];
      // Flattens row by row: index 5 is row 1, column 2.
      for (int i = 0; i < 9; ++i) flat[i] = chad[i / 3][i % 3];
      ok = cmsWriteTag(h, cmsSigChromaticAdaptationTag, flat);
    }
    if (ok && primaries) {
      Mat3 m;
      ok = RgbToXyzMatrix(whitexyY, primaries, m);
      const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                       cmsSigBlueColorantTag};
      for (int c = 0; ok && c < 3; ++c) {
        // A colorant is a column of the matrix, the XYZ of that channel at full drive with the
        // others at zero.
        cmsCIEXYZ colorant = {m[0][c], m[1][c], m[2][c]};
        ok = cmsWriteTag(h, tags[c], &colorant);
      }
    }
  }
  if (ok && transferCurves) {
    ok = cmsWriteTag(h, cmsSigRedTRCTag, transferCurves[0]);
    if (ok) {
      // Curves are compared by pointer. A shared curve is stored once and linked, so the profile
      // stays small; equal curves in separate objects are written separately.
      ok = transferCurves[1] == transferCurves[0]
               ? cmsLinkTag(h, cmsSigGreenTRCTag, cmsSigRedTRCTag)
               : cmsWriteTag(h, cmsSigGreenTRCTag, transferCurves[1]);
    }
    if (ok) {
      ok = transferCurves[2] == transferCurves[0]
               ? cmsLinkTag(h, cmsSigBlueTRCTag, cmsSigRedTRCTag)
               : cmsWriteTag(h, cmsSigBlueTRCTag, transferCurves[2]);
    }
  }
  if (ok && primaries) {
    cmsCIExyYTRIPLE chrm = {{primaries[0], primaries[1], primaries[2]},
                            {primaries[3], primaries[4], primaries[5]},
                            {primaries[6], primaries[7], primaries[8]}};
    ok = cmsWriteTag(h, cmsSigChromaticityTag, &chrm);
  }
  if (!ok) {
    // Closing drops the half-written profile with the tags it already holds, so a failure leaves
    // nothing for the caller to release.
    cmsCloseProfile(h);
    return nullptr;
  }
  return h;
}

void* cmsCreate_sRGBProfileTHRV(void* context, double version) {
  cmsContext ctx = static_cast<cmsContext>(context);
  const double white[3] = {0.3127, 0.329, 1.0};
  const double primaries[9] = {0.64, 0.33, 1.0, 0.30, 0.60, 1.0, 0.15, 0.06, 1.0};
  // Parametric type 4 is (a x + b)^g from d upwards and c x below it, in the order g, a, b, c, d.
  // At x = 1 the base is 1.055 / 1.055, so the result is 1; at 0.04045 the linear part gives about
  // 0.00313, where the two pieces meet.
  const cmsFloat64Number params[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(ctx, 4, params);
  if (!curve) return nullptr;
  // The same pointer three times makes the maker link green and blue to the red curve.
  void* curves[3] = {curve, curve, curve};
  void* h = cmsCreateRGBProfileTHRV(context, white, primaries, curves, version);
  // Tag writing copied the curve, so it can go before the result is checked, which covers both
  // outcomes.
  cmsFreeToneCurve(curve);
  if (!h) return nullptr;
  // Writes over the "RGB built-in" description that the general maker has already put in the
  // profile.
  if (!WriteTextTags(static_cast<cmsHPROFILE>(h), ctx, "sRGB built-in")) {
    cmsCloseProfile(static_cast<cmsHPROFILE>(h));
    return nullptr;
  }
  return h;
}

// "No context" means the adapter's own: the engine's global context is never
// used.
void* cmsCreate_sRGBProfileV(double version) {
  return cmsCreate_sRGBProfileTHRV(CMM_EngineContext(), version);
}
