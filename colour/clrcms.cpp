// ICC-based colours and the managed device colours.
#include "colour/clrcms.h"

#include <cstring>

#include "runtime/rt_error.h"

namespace {

// Implements two kinds of colour that keep their own components and push each change, converted,
// into a base colour. ClrCms converts with transforms built from its profile, one per rendering
// mode, which clones borrow from the colour they came from. ClrCmsDev stands for a plain device
// model; it asks the process-wide manager for a transform at each use and falls back to the device
// formulas when there is none. A ClrCms can hand chosen modes over to such a device colour, and
// then setters, getters and row conversions all go to it instead of the base.
constexpr int32_t kMaxComps = kClrMaxComps;

Clr* AsClr(ClrCms* c) { return gco::Up<Clr>(c); }

// These are the counts of Gray, RGB and CMYK. Code here casts between a ClrKind and a component
// count, which works because the two numbers agree for these models.
bool DeviceCount(int32_t n) { return n == 1 || n == 3 || n == 4; }

// Run before the copy into comps: the count must be exactly the colour's own, so a short or long
// list of values is refused rather than cut or padded.
void CheckCount(Clr* c, int32_t n) {
  if (!(n == c->nComps && n <= kMaxComps))
    RT_FAIL("assert: nvals == self->NVals && nvals <= MAX_COLOR_COMPONENTS");
}

// Converts one pixel of components through a transform into the base.
void ThroughTransform(ColorXform* x, const double* values, Clr* base, int32_t baseN) {
  // Zeroed at full size, so base components that the transform does not write are set to 0 rather
  // than to stray values.
  double out[kMaxComps] = {};
  ColorXformTransformDouble(x, values, out, 1);
  ClrSetComponents(base, baseN, out);
}

// The device formulas between two device models for one pixel, when there is
// no transform: equal models copy, others go through the 16-bit converters.
void ThroughFormulas(ClrKind from, const double* values, Clr* base) {
  ClrKind to = ClrGetKind(base);
  int32_t baseN = ClrGetNComps(base);
  // The copy stops at the shorter count and leaves the rest 0: RGB into a base of five components
  // gives three values and two zeros.
  if (from == to || !DeviceCount(baseN)) {
    double v[kMaxComps] = {};
    for (int32_t i = 0; i < static_cast<int32_t>(from) && i < baseN; ++i) v[i] = values[i];
    ClrSetComponents(base, baseN, v);
    return;
  }
  // Eight bytes hold the largest pixel here, four 16-bit samples of CMYK.
  uint8_t in[8], out[8];
  for (uint32_t i = 0; i < from; ++i) {
    // The negated test also turns NaN into 0. Clamping must come before the integer cast; 0.5 then
    // gives 32767, stored as bytes 127 and 255.
    double x = !(values[i] > 0) ? 0 : (values[i] < 1 ? values[i] : 1);
    uint32_t s = static_cast<uint32_t>(65535 * x);
    in[2 * i] = static_cast<uint8_t>(s >> 8);
    in[2 * i + 1] = static_cast<uint8_t>(s);
  }
  ClrRowConverter fn = CLR_RowConverter(from, to, 16, Clr_UseFastCMYK());
  double v[4] = {};
  // With no converter for the pair, v stays zero and the base is still set.
  if (fn) {
    fn(in, out, 1);
    for (int32_t i = 0; i < baseN; ++i) v[i] = ((out[2 * i] << 8) | out[2 * i + 1]) / 65535.0;
  }
  ClrSetComponents(base, baseN, v);
}

// Rows without a transform: copies between equal models, the converters
// between others (never more bytes than the base's pixels hold).
void RowsByFormulas(ClrKind from, ClrKind to, const uint8_t* in, uint8_t* out, int64_t n, int bits) {
  // A negative n would turn into a huge size_t in the copy below.
  if (n <= 0) return;
  if (from == to) {
    // The kind serves as the number of samples per pixel, so RGB at 16 bits copies 3 * 2 = 6 bytes
    // for each. memmove allows the two rows to overlap.
    std::memmove(out, in, static_cast<size_t>(n * from * (bits / 8)));
    return;
  }
  if (ClrRowConverter fn = CLR_RowConverter(from, to, bits, Clr_UseFastCMYK())) fn(in, out, n);
}

// ----- ClrCms ----------------------------------------------------------------------------------

// The transform of a mode, made on first need and shared with the master.
ColorXform* TransformFor(ClrCms* self, ClrMode mode) {
  // Modes beyond the four slots share slot 0, which keeps the index inside the array.
  if (mode > 3) mode = 0;
  if (ColorXform* x = self->transforms[mode]) return x;
  // A clone copies the master's pointer without taking a use of its own. That holds because the
  // clone keeps its master alive and its Destroy leaves the transforms alone.
  if (self->master && self->master->transforms[mode]) {
    self->transforms[mode] = self->master->transforms[mode];
    return self->transforms[mode];
  }
  ClrCms* owner = self->master ? self->master : self;
  ColorXform* x = ColorMgrNewTransformForProfile(self->manager, static_cast<int32_t>(mode),
                                                 self->profile);
  // A mode whose transform fails borrows the one for kClrModeFill. The recursion ends there, since
  // a failure in that mode is not retried and yields null. The extra use is needed because two
  // slots of the owner now hold the same transform and Destroy drops each slot.
  if (!x && mode != kClrModeFill) {
    rt_Warning_Message("failed to create color transform", __FILE__, __LINE__);
    x = TransformFor(self, kClrModeFill);
    GCO_Use(x);
  }
  // The owner's slot is filled as well, so a transform first needed by a clone is found by the
  // master and its other clones. A null result leaves the slot empty, and the next call tries
  // again.
  owner->transforms[mode] = x;
  self->transforms[mode] = x;
  return x;
}

// The range test comes first because mode indexes deviceMode. The flag alone is not enough: the
// device colour must exist too.
bool InDeviceMode(ClrCms* self) {
  ClrMode mode = self->super.super.mode;
  return mode <= 3 && self->deviceMode[mode] && self->device;
}

ClrCms* ClrCms_NewSlot(GcoClass* c, ColorMgr* manager, Clr* base, ColorProfile* profile,
                       int32_t nComps, ClrKind kind) {
  ClrCmsBind_C(c);
  // The guards take over the caller's profile and base, so the early returns below drop them as
  // well. The profile passes to the new colour at release.
  GcoRef<ColorProfile> prof(profile);
  GcoRef<Clr> baseRef(base);
  if (!manager) manager = ColorMgr_GetTheColorMgr();
  if (!manager || !profile || nComps < 1 || nComps > kMaxComps) return nullptr;
  if (!baseRef) baseRef.reset(ColorMgrNewOutputColorFor(manager, profile));
  auto* self = reinterpret_cast<ClrCms*>(ClrIndirect_NewSlot(c, baseRef.get()));
  GcoRef<ClrCms> guard(self);
  // This use is matched by the one dropped in Destroy, whether the manager was passed in or is the
  // process-wide one.
  GCO_Use(manager);
  self->manager = manager;
  self->profile = prof.release();
  self->super.super.kind = kind;
  self->super.super.nComps = nComps;
  // Manager and profile must be set before this call, which reads both. Building the transform
  // here makes a profile that cannot be used fail at creation, with null as the result.
  if (!TransformFor(self, kClrModeFill)) return nullptr;
  return guard.release();
}

ClrCms* ClrCms_NewFromProfileNameSlot(GcoClass* c, const char* name) {
  ColorMgr* m = ColorMgr_GetTheColorMgr();
  ColorProfile* p = m ? ColorMgrLoadProfile(m, name) : nullptr;
  if (!p) return nullptr;
  return ClrCms_NewSlot(c, m, nullptr, p, ColorProfileGetNComponents(p), ColorProfileGetKind(p));
}

void ClrCms_Destroy(ClrCms* self) {
  // Only a colour without a master owns its profile and transforms. A clone borrowed its
  // transforms, so it drops its use of the master instead; dropping them here too would release
  // them twice.
  if (!self->master) {
    GCO_DisPtr(&self->profile);
    for (ColorXform*& x : self->transforms) GCO_DisPtr(&x);
  } else {
    GCO_DisPtr(&self->master);
  }
  GCO_DisPtr(&self->device);
  GCO_DisPtr(&self->manager);
  gco::supercall<GenericOp::Destroy>(gClrIndirect, gco::AsGeneric(self));
}

Generic* ClrCms_Clone(ClrCms* self) {
  auto* copy = reinterpret_cast<ClrCms*>(
      gco::supercall<GenericOp::Clone>(gClrIndirect, gco::AsGeneric(self)));
  // A clone of a clone points to the first colour, not to its direct source. The chain is thus one
  // step long, which is all that TransformFor looks up.
  copy->master = self->master ? self->master : self;
  GCO_Use(copy->master);
  // The manager pointer is not set here, so this relies on the superclass Clone having carried it
  // over. The device is cloned rather than shared, so that setting one colour leaves the other's
  // device alone.
  GCO_Use(copy->manager);
  if (self->device) copy->device = GenericClone(self->device);
  return gco::AsGeneric(copy);
}

void ClrCms_SetComponents(ClrCms* self, int32_t n, const double* values) {
  Clr* c = AsClr(self);
  CheckCount(c, n);
  // The values are kept even when the device colour does the work, so they can be applied again
  // under another mode. memmove allows values to be comps itself.
  std::memmove(c->comps, values, sizeof(double) * static_cast<size_t>(n));
  // In a device mode the base is not updated and keeps its earlier colour, so readers must make
  // the same test before choosing where to read.
  if (InDeviceMode(self)) {
    ClrSetComponents(self->device, n, values);
    return;
  }
  ColorXform* x = TransformFor(self, c->mode);
  if (x) ThroughTransform(x, c->comps, self->super.base, self->super.baseNComps);
}

int32_t ClrCms_GetBaseComponents(ClrCms* self, double* out) {
  // The answer comes from whichever colour SetComponents writes to in this mode; the three
  // conversions below choose the same way.
  if (InDeviceMode(self)) return ClrGetBaseComponents(self->device, out);
  return ClrGetBaseComponents(self->super.base, out);
}

void ClrCms_ToGray(ClrCms* self, double* out) {
  ClrToGray(InDeviceMode(self) ? self->device : self->super.base, out);
}
void ClrCms_ToRGB(ClrCms* self, double* out) {
  ClrToRGB(InDeviceMode(self) ? self->device : self->super.base, out);
}
void ClrCms_ToCMYK(ClrCms* self, double* out) {
  ClrToCMYK(InDeviceMode(self) ? self->device : self->super.base, out);
}

void ClrCms_SetMode(ClrCms* self, ClrMode mode) {
  Clr* c = AsClr(self);
  // The new mode is tested directly, since InDeviceMode would still look at the old one. The
  // device has to be in the new mode before the components are applied again.
  if (mode <= 3 && self->deviceMode[mode] && self->device) ClrSetMode(self->device, mode);
  // Always re-applied, so that the components go through the new mode's
  // transform even when the mode does not change.
  c->mode = mode + 1;
  // The stored mode now differs from the requested one: asking for 2 while in 2 has stored 3, so
  // the superclass sees a change.
  gco::supercall<ClrOp::SetMode>(gClrIndirect, c, mode);
}

void ClrCms_ConvertRow8(ClrCms* self, const uint8_t* in, uint8_t* out, int64_t n) {
  if (InDeviceMode(self)) {
    // The cast relies on the device being a ClrCmsDev, which is what SetDeviceForMode creates.
    ClrIndirectConvertRow8(reinterpret_cast<ClrIndirect*>(self->device), in, out, n);
    return;
  }
  // Without a transform the output row is left as it was.
  if (ColorXform* x = TransformFor(self, self->super.super.mode)) ColorXformTransform8(x, in, out, n);
}

void ClrCms_ConvertRow16(ClrCms* self, const uint8_t* in, uint8_t* out, int64_t n) {
  if (InDeviceMode(self)) {
    ClrIndirectConvertRow16(reinterpret_cast<ClrIndirect*>(self->device), in, out, n);
    return;
  }
  if (ColorXform* x = TransformFor(self, self->super.super.mode))
    ColorXformTransform16(x, in, 1, out, 1, n);
}

ColorProfile* ClrCms_GetProfile(ClrCms* self) { return self->profile; }

void ClrCms_SetDeviceForMode(ClrCms* self, ClrMode mode, int on) {
  int32_t n = self->super.super.nComps;
  // A profile with, say, two components has no device model to stand in for it, so the request is
  // ignored.
  if (!DeviceCount(n) || mode > 3) return;
  self->deviceMode[mode] = on ? 1 : 0;
  // The device is made once, on the first switch on, and kept when a mode is switched off again.
  // The current components are not passed to it here; they arrive with the next SetComponents.
  if (on && !self->device)
    self->device = gco::Up<Clr>(ClrCmsDev_New(static_cast<ClrKind>(n), n));
}

// ----- ClrCmsDev -------------------------------------------------------------------------------

// The manager's transform for the colour's model and mode, or null. The
// process-wide manager is asked each time: the manager holds these colours as
// prototypes, so they hold no use of it.
ColorXform* DevTransform(ClrCmsDev* self) {
  ColorMgr* m = ColorMgr_GetTheColorMgr();
  // The pointer is refreshed without taking a use, and ClrCmsDev lists no Destroy of its own that
  // would drop one.
  self->manager = m;
  return m ? ColorMgrGetTransform(m, self->model, static_cast<int32_t>(self->super.super.mode)) : nullptr;
}

ClrCmsDev* ClrCmsDev_NewSlot(GcoClass* c, ClrKind model, int32_t nComps) {
  ClrCmsDevBind_C(c);
  ColorMgr* m = ColorMgr_GetTheColorMgr();
  // Without a manager the base is a plain RGB device colour, and the formulas then convert into
  // it.
  GcoRef<Clr> base(m ? ColorMgrNewOutputColor(m, model) : Clr_NewDevBase(kClrKindRGB));
  auto* self = reinterpret_cast<ClrCmsDev*>(ClrIndirect_NewSlot(c, base.get()));
  GcoRef<ClrCmsDev> guard(self);
  self->manager = m;
  self->model = model;
  self->super.super.kind = static_cast<ClrKind>(nComps);
  self->super.super.nComps = nComps;
  if (model == kClrKindCMYK) self->super.baseSubtractive = 1;
  const double zeros[kMaxComps] = {};
  // Must come last, because setting components reads the model, the count and the base. It brings
  // the base into line with the zero components, which mean black for Gray and RGB but no ink for
  // CMYK.
  ClrSetComponents(gco::Up<Clr>(self), nComps, zeros);
  return guard.release();
}

void ClrCmsDev_SetComponents(ClrCmsDev* self, int32_t n, const double* values) {
  Clr* c = gco::Up<Clr>(self);
  CheckCount(c, n);
  std::memmove(c->comps, values, sizeof(double) * static_cast<size_t>(n));
  // Looked up on every call, so a change in the manager takes effect with the next colour set,
  // with nothing to invalidate here.
  if (ColorXform* x = DevTransform(self)) {
    ThroughTransform(x, c->comps, self->super.base, self->super.baseNComps);
    return;
  }
  ThroughFormulas(self->model, c->comps, self->super.base);
}

void ClrCmsDev_ConvertRow8(ClrCmsDev* self, const uint8_t* in, uint8_t* out, int64_t n) {
  if (ColorXform* x = DevTransform(self)) {
    ColorXformTransform8(x, in, out, n);
    return;
  }
  // The base's kind decides the output layout: a CMYK colour over an RGB base reads 4 * n bytes
  // and writes 3 * n.
  RowsByFormulas(self->model, ClrGetKind(self->super.base), in, out, n, 8);
}

void ClrCmsDev_ConvertRow16(ClrCmsDev* self, const uint8_t* in, uint8_t* out, int64_t n) {
  if (ColorXform* x = DevTransform(self)) {
    ColorXformTransform16(x, in, 1, out, 1, n);
    return;
  }
  RowsByFormulas(self->model, ClrGetKind(self->super.base), in, out, n, 16);
}

// Each constructor passes a count equal to its model's number, which the cast from count to kind
// in ClrCmsDev_NewSlot depends on.
Clr* ClrDevGray_New(GcoClass* c) { return gco::Up<Clr>(ClrCmsDev_NewSlot(c, kClrKindGray, 1)); }
Clr* ClrDevRgb_New(GcoClass* c) { return gco::Up<Clr>(ClrCmsDev_NewSlot(c, kClrKindRGB, 3)); }
Clr* ClrDevCmyk_New(GcoClass* c) { return gco::Up<Clr>(ClrCmsDev_NewSlot(c, kClrKindCMYK, 4)); }

}  // namespace

// Creates the colour through the New slot of the class for that model, so the object belongs to
// that class rather than to plain ClrCmsDev. Kinds other than these three are a caller's error.
Clr* ClrCmsDev_NewForKind(ClrKind kind) {
  switch (kind) {
    case kClrKindGray:
      return gco::ccall<ClrCmsDevModelCls::New>(ClrDevGrayBind());
    case kClrKindRGB:
      return gco::ccall<ClrCmsDevModelCls::New>(ClrDevRgbBind());
    case kClrKindCMYK:
      return gco::ccall<ClrCmsDevModelCls::New>(ClrDevCmykBind());
    default:
      RT_FAIL("assert: 0");
  }
}

// The RGB kind and count of 3 are class data; ClrCms_NewSlot sets both again on each instance from
// its arguments. The functions above are reached through these slots, so a new override needs an
// entry here as well.
GCO_CLASS_WITH_DATA(ClrCms, ClrClassData, (ClrClassData{kClrKindRGB, 3}),
                    {
                        .instance = {gco::slot<GenericOp::Destroy, ClrCms_Destroy>(),
                                     gco::slot<GenericOp::Clone, ClrCms_Clone>(),
                                     gco::slot<ClrOp::SetComponents, ClrCms_SetComponents>(),
                                     gco::slot<ClrOp::GetBaseComponents, ClrCms_GetBaseComponents>(),
                                     gco::slot<ClrOp::ToGray, ClrCms_ToGray>(),
                                     gco::slot<ClrOp::ToRGB, ClrCms_ToRGB>(),
                                     gco::slot<ClrOp::ToCMYK, ClrCms_ToCMYK>(),
                                     gco::slot<ClrOp::SetMode, ClrCms_SetMode>(),
                                     gco::slot<ClrIndirectOp::ConvertRow8, ClrCms_ConvertRow8>(),
                                     gco::slot<ClrIndirectOp::ConvertRow16, ClrCms_ConvertRow16>(),
                                     gco::slot<ClrCmsOp::GetProfile, ClrCms_GetProfile>(),
                                     gco::slot<ClrCmsOp::SetDeviceForMode, ClrCms_SetDeviceForMode>()},
                        .klass = {gco::slot<ClrCmsCls::New, ClrCms_NewSlot>(),
                                  gco::slot<ClrCmsCls::NewFromProfileName,
                                            ClrCms_NewFromProfileNameSlot>()},
                    })

GCO_CLASS_WITH_DATA(ClrCmsDev, ClrClassData, (ClrClassData{kClrKindRGB, 3}),
                    {
                        .instance = {gco::slot<ClrOp::SetComponents, ClrCmsDev_SetComponents>(),
                                     gco::slot<ClrIndirectOp::ConvertRow8, ClrCmsDev_ConvertRow8>(),
                                     gco::slot<ClrIndirectOp::ConvertRow16, ClrCmsDev_ConvertRow16>()},
                        .klass = {gco::slot<ClrCmsDevCls::New, ClrCmsDev_NewSlot>()},
                    })

GCO_CLASS_WITH_DATA(ClrDevGray, ClrClassData, (ClrClassData{kClrKindGray, 1}),
                    {.instance = {}, .klass = {gco::slot<ClrCmsDevModelCls::New, ClrDevGray_New>()}})
GCO_CLASS_WITH_DATA(ClrDevRgb, ClrClassData, (ClrClassData{kClrKindRGB, 3}),
                    {.instance = {}, .klass = {gco::slot<ClrCmsDevModelCls::New, ClrDevRgb_New>()}})
GCO_CLASS_WITH_DATA(ClrDevCmyk, ClrClassData, (ClrClassData{kClrKindCMYK, 4}),
                    {.instance = {}, .klass = {gco::slot<ClrCmsDevModelCls::New, ClrDevCmyk_New>()}})
