// Colours that carry a transform: ClrCms, a colour in an ICC-based space, and
// the managed device colours ClrCmsDev (ClrDevGray, ClrDevRgb, ClrDevCmyk)
// that the colour manager hands out through Clr_NewBase. Both are indirect
// colours whose base is a plain colour of the output model; setting the
// components converts them through the transform of the current usage mode.
#pragma once

#include "colour/clr.h"
#include "colour/clrmgr.h"

struct ClrCms {
  using Super = ClrIndirect;
  ClrIndirect super;
  ColorMgr* manager;
  ClrCms* master;          // the colour this one was cloned from (one use), or null
  ColorProfile* profile;   // owned by a colour without a master
  ColorXform* transforms[4];  // per mode, made on first need
  uint32_t deviceMode[4];
  Clr* device;             // the device colour of device modes (owned), or null
};
GCO_DECLARE_CLASS(ClrCms);
GCO_SLOT_COUNTS(ClrCms, 35, 7);

namespace ClrCmsOp {
using GetProfile = gco::Slot<35, ColorProfile*(ClrCms*)>;
using SetDeviceForMode = gco::Slot<36, void(ClrCms*, ClrMode mode, int on)>;
}  // namespace ClrCmsOp

namespace ClrCmsCls {
// (manager or null for the process-wide one, base or null, profile, component
// count, kind): the profile's use passes to the colour. Null when the Fill
// transform cannot be made.
using New = gco::Slot<7, ClrCms*(GcoClass*, ColorMgr* manager, Clr* base, ColorProfile* profile,
                                 int32_t nComps, ClrKind kind)>;
using NewFromProfileName = gco::Slot<8, ClrCms*(GcoClass*, const char* name)>;
}  // namespace ClrCmsCls

inline ClrCms* ClrCms_New(ColorMgr* manager, Clr* base, ColorProfile* profile, int32_t nComps,
                          ClrKind kind) {
  return gco::ccall<ClrCmsCls::New>(ClrCmsBind(), manager, base, profile, nComps, kind);
}
inline ClrCms* ClrCms_NewFromProfileName(const char* name) {
  return gco::ccall<ClrCmsCls::NewFromProfileName>(ClrCmsBind(), name);
}
inline ColorProfile* ClrCmsGetProfile(ClrCms* c) { return gco::vcall<ClrCmsOp::GetProfile>(c); }
inline void ClrCmsSetDeviceForMode(ClrCms* c, ClrMode mode, int on) {
  gco::vcall<ClrCmsOp::SetDeviceForMode>(c, mode, on);
}

// A managed device colour of model 1, 3 or 4: components in the model,
// converted by the manager's transform of (model, mode) into the base.
struct ClrCmsDev {
  using Super = ClrIndirect;
  ClrIndirect super;
  ColorMgr* manager;
  ClrKind model;
};
GCO_DECLARE_CLASS(ClrCmsDev);
GCO_SLOT_COUNTS(ClrCmsDev, 33, 6);

namespace ClrCmsDevCls {
using New = gco::Slot<7, ClrCmsDev*(GcoClass*, ClrKind model, int32_t nComps)>;
}  // namespace ClrCmsDevCls
inline ClrCmsDev* ClrCmsDev_New(ClrKind model, int32_t nComps) {
  return gco::ccall<ClrCmsDevCls::New>(ClrCmsDevBind(), model, nComps);
}

struct ClrDevGray {
  using Super = ClrCmsDev;
  ClrCmsDev super;
};
GCO_DECLARE_CLASS(ClrDevGray);
struct ClrDevRgb {
  using Super = ClrCmsDev;
  ClrCmsDev super;
};
GCO_DECLARE_CLASS(ClrDevRgb);
// Subtractive although its base (usually RGB) is additive.
struct ClrDevCmyk {
  using Super = ClrCmsDev;
  ClrCmsDev super;
};
GCO_DECLARE_CLASS(ClrDevCmyk);

namespace ClrCmsDevModelCls {
using New = gco::Slot<6, Clr*(GcoClass*)>;
}  // namespace ClrCmsDevModelCls
// The managed device colour of kind 1, 3 or 4.
Clr* ClrCmsDev_NewForKind(ClrKind kind);
