// Colour values: the base colour operations and the DeviceGray and DeviceRGB
// colours.
#include "colour/clr.h"

#include <cmath>
#include <cstring>

#include "runtime/rt_error.h"

// ----- base operations ------------------------------------------------------------------

Clr* Clr_NewSlot(GcoClass* c) {
  ClrBind_C(c);
  auto* clr = GenericAlloc<Clr>(c);
  const ClrClassData* data = gco::ClassData<ClrClassData>(c);
  clr->kind = data->kind;
  clr->nComps = data->nComps;
  clr->mode = kClrModeFill;
  return clr;
}

namespace {

int Clr_Equals(Clr* self, Clr* other) {
  ClrKind k1 = ClrGetKind(self), k2 = ClrGetKind(other);
  if (k1 == k2) {
    if (k1 == kClrKindPattern) return 0;
    int32_t n = ClrGetNComps(self);
    if (n < 1) return 1;
    if (n > kClrMaxComps) n = kClrMaxComps;
    for (int32_t i = 0; i < n; ++i)
      if (!(self->comps[i] == other->comps[i])) return 0;
    return 1;
  }
  bool grayRgb = (k1 == kClrKindGray && k2 == kClrKindRGB) ||
                 (k1 == kClrKindRGB && k2 == kClrKindGray);
  if (!grayRgb) return 0;
  double a[3], b[3];
  ClrToRGB(self, a);
  ClrToRGB(other, b);
  // Compared as doubles: trunc of a NaN never matches, and no value reaches
  // an integer cast.
  for (int i = 0; i < 3; ++i)
    if (!(std::trunc(255 * a[i]) == std::trunc(255 * b[i]))) return 0;
  return 1;
}

ClrKind Clr_GetKind(Clr* c) { return c->kind; }
Clr* Clr_GetBase(Clr* c) { return c; }
int32_t Clr_GetNComps(Clr* c) { return c->nComps; }

int Clr_GetRanges(Clr* c, double* pairs) {
  if (!pairs) return 0;
  int32_t n = ClrGetNComps(c);
  for (int32_t i = 0; i < n && i < kClrMaxComps; ++i) {
    pairs[2 * i] = 0;
    pairs[2 * i + 1] = 1;
  }
  return 0;
}

void Clr_SetComponents(Clr* c, int32_t n, const double* values) {
  if (n > kClrMaxComps) RT_THROW_ERR(kErr_RangeCheck);
  if (n > 0) std::memcpy(c->comps, values, sizeof(double) * static_cast<size_t>(n));
}

int32_t Clr_GetComponents(Clr* c, double* out) {
  int32_t n = c->nComps;
  if (n > 0) std::memcpy(out, c->comps, sizeof(double) * static_cast<size_t>(n));
  return n;
}

int32_t Clr_GetBaseComponents(Clr* c, double* out) { return ClrGetComponents(c, out); }

int32_t Clr_GetBaseComponentsF(Clr* c, float* out) {
  double d[kClrMaxComps];
  int32_t n = ClrGetBaseComponents(c, d);
  for (int32_t i = 0; i < n && i < kClrMaxComps; ++i) out[i] = static_cast<float>(d[i]);
  return n;
}

void Clr_SetComponentsF(Clr* c, int32_t n, const float* values) {
  if (n > kClrMaxComps) RT_THROW_ERR(kErr_RangeCheck);
  double d[kClrMaxComps];
  for (int32_t i = 0; i < n; ++i) d[i] = values[i];
  ClrSetComponents(c, n, d);
}

int32_t Clr_GetComponentsF(Clr* c, float* out) {
  double d[kClrMaxComps];
  int32_t n = ClrGetComponents(c, d);
  for (int32_t i = 0; i < n && i < kClrMaxComps; ++i) out[i] = static_cast<float>(d[i]);
  return n;
}

void Clr_ToGrayF(Clr* c, float* out) {
  double d[1];
  ClrToGray(c, d);
  out[0] = static_cast<float>(d[0]);
}

void Clr_ToRGBF(Clr* c, float* out) {
  double d[3];
  ClrToRGB(c, d);
  for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(d[i]);
}

void Clr_ToCMYKF(Clr* c, float* out) {
  double d[4];
  ClrToCMYK(c, d);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<float>(d[i]);
}

ClrKind Clr_GetDeviceKind(Clr* c) {
  ClrKind k = c->kind;
  return (k == kClrKindGray || k == kClrKindRGB || k == kClrKindCMYK) ? k : 0;
}

void Clr_GetWhite(Clr* c, double* out) {
  double v = ClrIsSubtractive(c) ? 0.0 : 1.0;
  int32_t n = ClrGetNComps(c);
  for (int32_t i = 0; i < n && i < kClrMaxComps; ++i) out[i] = v;
}

void Clr_GetBlack(Clr* c, double* out) {
  double v = ClrIsSubtractive(c) ? 1.0 : 0.0;
  int32_t n = ClrGetNComps(c);
  for (int32_t i = 0; i < n && i < kClrMaxComps; ++i) out[i] = v;
}

int Clr_IsSubtractive(Clr*) { return 0; }
int Clr_IsNone(Clr*) { return 0; }
void Clr_SetMode(Clr* c, ClrMode mode) { c->mode = mode; }
ClrMode Clr_GetMode(Clr* c) { return c->mode; }

int32_t Clr_GetColorantNames(Clr*, const char** names, int32_t max) {
  if (names && max > 0) names[0] = nullptr;
  return 0;
}

void* Clr_GetInlineBuffer(Clr* c, int32_t size) {
  return size < 41 ? static_cast<void*>(c->inlineBuffer) : nullptr;
}

// ----- DeviceGray ---------------------------------------------------------------------------

void ClrGray_ToGray(Clr* c, double* out) { out[0] = c->comps[0]; }

void ClrGray_ToRGB(Clr* c, double* out) {
  double g = c->comps[0];
  out[0] = g;
  out[1] = g;
  out[2] = g;
}

void ClrGray_ToCMYK(Clr* c, double* out) {
  out[0] = 0;
  out[1] = 0;
  out[2] = 0;
  out[3] = 1 - c->comps[0];
}

void ClrGray_SetFromRGB(Clr* c, const double* rgb) {
  c->comps[0] = 0.3 * rgb[0] + 0.59 * rgb[1] + 0.11 * rgb[2];
}

// ----- DeviceRGB ----------------------------------------------------------------------------

void ClrRgb_ToGray(Clr* c, double* out) {
  out[0] = 0.3 * c->comps[0] + 0.59 * c->comps[1] + 0.11 * c->comps[2];
}

void ClrRgb_ToRGB(Clr* c, double* out) {
  out[0] = c->comps[0];
  out[1] = c->comps[1];
  out[2] = c->comps[2];
}

void ClrRgb_ToCMYK(Clr* c, double* out) {
  out[0] = 1 - c->comps[0];
  out[1] = 1 - c->comps[1];
  out[2] = 1 - c->comps[2];
  out[3] = 0;
}

void ClrRgb_SetFromRGB(Clr* c, const double* rgb) {
  c->comps[0] = rgb[0];
  c->comps[1] = rgb[1];
  c->comps[2] = rgb[2];
}

}  // namespace

GCO_CLASS_WITH_DATA(Clr, ClrClassData, (ClrClassData{kClrKindRGB, 3}),
                    {
                        .instance = {gco::slot<ClrOp::Equals, Clr_Equals>(),
                                     gco::slot<ClrOp::GetKind, Clr_GetKind>(),
                                     gco::slot<ClrOp::GetBase, Clr_GetBase>(),
                                     gco::slot<ClrOp::GetNComps, Clr_GetNComps>(),
                                     gco::slot<ClrOp::GetRanges, Clr_GetRanges>(),
                                     gco::slot<ClrOp::SetComponents, Clr_SetComponents>(),
                                     gco::slot<ClrOp::GetComponents, Clr_GetComponents>(),
                                     gco::slot<ClrOp::GetBaseComponents, Clr_GetBaseComponents>(),
                                     gco::slot<ClrOp::GetBaseComponentsF,
                                               Clr_GetBaseComponentsF>(),
                                     gco::slot<ClrOp::SetComponentsF, Clr_SetComponentsF>(),
                                     gco::slot<ClrOp::GetComponentsF, Clr_GetComponentsF>(),
                                     gco::slot<ClrOp::ToGrayF, Clr_ToGrayF>(),
                                     gco::slot<ClrOp::ToRGBF, Clr_ToRGBF>(),
                                     gco::slot<ClrOp::ToCMYKF, Clr_ToCMYKF>(),
                                     gco::slot<ClrOp::GetDeviceKind, Clr_GetDeviceKind>(),
                                     gco::slot<ClrOp::GetWhite, Clr_GetWhite>(),
                                     gco::slot<ClrOp::GetBlack, Clr_GetBlack>(),
                                     gco::slot<ClrOp::IsSubtractive, Clr_IsSubtractive>(),
                                     gco::slot<ClrOp::IsNone, Clr_IsNone>(),
                                     gco::slot<ClrOp::SetMode, Clr_SetMode>(),
                                     gco::slot<ClrOp::GetMode, Clr_GetMode>(),
                                     gco::slot<ClrOp::GetColorantNames, Clr_GetColorantNames>(),
                                     gco::slot<ClrOp::GetInlineBuffer, Clr_GetInlineBuffer>()},
                        .klass = {gco::slot<ClrCls::New, Clr_NewSlot>()},
                    })

GCO_CLASS_WITH_DATA(ClrGray, ClrClassData, (ClrClassData{kClrKindGray, 1}),
                    {
                        .instance = {gco::slot<ClrOp::ToGray, ClrGray_ToGray>(),
                                     gco::slot<ClrOp::ToRGB, ClrGray_ToRGB>(),
                                     gco::slot<ClrOp::ToCMYK, ClrGray_ToCMYK>(),
                                     gco::slot<ClrOp::SetFromRGB, ClrGray_SetFromRGB>()},
                        .klass = {},
                    })

GCO_CLASS_WITH_DATA(ClrRgb, ClrClassData, (ClrClassData{kClrKindRGB, 3}),
                    {
                        .instance = {gco::slot<ClrOp::ToGray, ClrRgb_ToGray>(),
                                     gco::slot<ClrOp::ToRGB, ClrRgb_ToRGB>(),
                                     gco::slot<ClrOp::ToCMYK, ClrRgb_ToCMYK>(),
                                     gco::slot<ClrOp::SetFromRGB, ClrRgb_SetFromRGB>()},
                        .klass = {},
                    })
