// The ICC engine behind the colour manager: three small interfaces, the
// colour-management module `CMM`, the profile `ColorProfile` and the
// transform `ColorXform`, and their implementations over Little CMS 2
// (`CMMi`, `ColorProfileI`, `ColorXformI`).
//
// The engine runs in a private context made when `CMMi` is bound: its memory
// goes to the counted allocator and its error messages are recorded, never
// printed; every engine call names that context, so the engine's global state
// (which a host may use itself) is never touched. Profiles are read through
// the library's own file streams and handed to the engine from memory; the
// engine never opens a path.
//
// Sample formats: 8-bit or 16-bit samples, channels interleaved. A 16-bit
// byte-order argument is 0 for native order, negative for little-endian,
// positive for big-endian. A Lab side of a transform reads and writes the
// ICC version 4 encoding of Lab (L 0..100 on 0..65535, a and b -128..127 with
// 0 at 0x8080); CMM_LabToUnit and CMM_UnitToLab convert to and from that
// encoding as fractions 0..1 (the form TransformDouble takes).
#pragma once

#include <cstdint>

#include "colour/clr.h"
#include "runtime/gco.h"

// ----- ColorProfile ------------------------------------------------------------------------

struct ColorProfile {
  using Super = Generic;
  Generic super;
};
GCO_DECLARE_CLASS(ColorProfile);
GCO_SLOT_COUNTS(ColorProfile, 11, 4);

namespace ColorProfileOp {
using GetKind = gco::Slot<6, ClrKind(ColorProfile*)>;
using IsSubtractive = gco::Slot<7, int(ColorProfile*)>;
using GetNComponents = gco::Slot<8, int32_t(ColorProfile*)>;
// 1 when the profile was written.
using SaveToFile = gco::Slot<9, int(ColorProfile*, const char* path)>;
// The size of the saved profile, 0 on failure.
using GetSavedSize = gco::Slot<10, int64_t(ColorProfile*)>;
// Writes the profile into buffer (size bytes); the bytes written, 0 on failure.
using SaveToMemory = gco::Slot<11, int64_t(ColorProfile*, void* buffer, int64_t size)>;
using IsSame = gco::Slot<12, int(ColorProfile*, ColorProfile* other)>;
}  // namespace ColorProfileOp

inline ClrKind ColorProfileGetKind(ColorProfile* p) { return gco::vcall<ColorProfileOp::GetKind>(p); }
inline int ColorProfileIsSubtractive(ColorProfile* p) {
  return gco::vcall<ColorProfileOp::IsSubtractive>(p);
}
inline int32_t ColorProfileGetNComponents(ColorProfile* p) {
  return gco::vcall<ColorProfileOp::GetNComponents>(p);
}
inline int ColorProfileSaveToFile(ColorProfile* p, const char* path) {
  return gco::vcall<ColorProfileOp::SaveToFile>(p, path);
}
inline int64_t ColorProfileGetSavedSize(ColorProfile* p) {
  return gco::vcall<ColorProfileOp::GetSavedSize>(p);
}
inline int64_t ColorProfileSaveToMemory(ColorProfile* p, void* buffer, int64_t size) {
  return gco::vcall<ColorProfileOp::SaveToMemory>(p, buffer, size);
}
inline int ColorProfileIsSame(ColorProfile* p, ColorProfile* other) {
  return gco::vcall<ColorProfileOp::IsSame>(p, other);
}

// An engine profile. The description is that of language "en", country
// "US" (null for the made Lab, gray and RGB profiles).
struct ColorProfileI {
  using Super = ColorProfile;
  ColorProfile super;
  void* handle;  // the engine's profile, owned
  uint32_t nChannels;
  ClrKind kind;  // from the colour-space signature; 0 for one outside the list
  char* description;
};
GCO_DECLARE_CLASS(ColorProfileI);
GCO_SLOT_COUNTS(ColorProfileI, 11, 11);

// The makers of engine profiles (each a new use, or null): a handle wrapped
// (with the description when describe is set), a file read through the
// library's streams, a profile image in memory, Lab, gray and RGB profiles
// (white and primaries as x, y, Y), and RGB from XYZ primaries (none: the
// built-in sRGB profile, ICC version 2.1).
namespace ColorProfileICls {
using Wrap = gco::Slot<6, ColorProfile*(GcoClass*, void* handle, int describe)>;
using FromFile = gco::Slot<7, ColorProfile*(GcoClass*, const char* path)>;
using FromMemory = gco::Slot<8, ColorProfile*(GcoClass*, const void* data, int64_t size)>;
using Lab = gco::Slot<9, ColorProfile*(GcoClass*, const double* whitexyY)>;
using Gray = gco::Slot<10, ColorProfile*(GcoClass*, const double* whitexyY, double gamma)>;
using RGB = gco::Slot<11, ColorProfile*(GcoClass*, const double* whitexyY, const double* primaries,
                                        const double* gammas)>;
using RGBFromXYZ = gco::Slot<12, ColorProfile*(GcoClass*, const double* whitexyY,
                                               const double* primariesXYZ, const double* gammas)>;
}  // namespace ColorProfileICls

// The engine's profile handle of a ColorProfileI (lent), or null.
void* ColorProfileI_Handle(ColorProfile* p);
// The ICC version the profile declares (for example 2.1 or 4.3); 0 for a
// profile without one.
double ColorProfileI_Version(ColorProfile* p);

// ----- ColorXform ----------------------------------------------------------------------------

struct ColorXform {
  using Super = Generic;
  Generic super;
};
GCO_DECLARE_CLASS(ColorXform);
GCO_SLOT_COUNTS(ColorXform, 13, 4);

namespace ColorXformOp {
using GetKindIn = gco::Slot<6, ClrKind(ColorXform*)>;
using GetNComponentsIn = gco::Slot<7, int32_t(ColorXform*)>;
using GetKindOut = gco::Slot<8, ClrKind(ColorXform*)>;
using GetNComponentsOut = gco::Slot<9, int32_t(ColorXform*)>;
using GetIntent = gco::Slot<10, uint32_t(ColorXform*)>;
// n pixels of 8-bit samples.
using Transform8 = gco::Slot<11, void(ColorXform*, const uint8_t* in, uint8_t* out, int64_t n)>;
// n pixels of 16-bit samples in the given byte orders.
using Transform16 = gco::Slot<12, void(ColorXform*, const uint8_t* in, int32_t inOrder,
                                       uint8_t* out, int32_t outOrder, int64_t n)>;
// n pixels of components 0..1.
using TransformFloat = gco::Slot<13, void(ColorXform*, const float* in, float* out, int64_t n)>;
using TransformDouble = gco::Slot<14, void(ColorXform*, const double* in, double* out, int64_t n)>;
}  // namespace ColorXformOp

inline ClrKind ColorXformGetKindIn(ColorXform* x) { return gco::vcall<ColorXformOp::GetKindIn>(x); }
inline int32_t ColorXformGetNComponentsIn(ColorXform* x) {
  return gco::vcall<ColorXformOp::GetNComponentsIn>(x);
}
inline ClrKind ColorXformGetKindOut(ColorXform* x) { return gco::vcall<ColorXformOp::GetKindOut>(x); }
inline int32_t ColorXformGetNComponentsOut(ColorXform* x) {
  return gco::vcall<ColorXformOp::GetNComponentsOut>(x);
}
inline uint32_t ColorXformGetIntent(ColorXform* x) { return gco::vcall<ColorXformOp::GetIntent>(x); }
inline void ColorXformTransform8(ColorXform* x, const uint8_t* in, uint8_t* out, int64_t n) {
  gco::vcall<ColorXformOp::Transform8>(x, in, out, n);
}
inline void ColorXformTransform16(ColorXform* x, const uint8_t* in, int32_t inOrder, uint8_t* out,
                                  int32_t outOrder, int64_t n) {
  gco::vcall<ColorXformOp::Transform16>(x, in, inOrder, out, outOrder, n);
}
inline void ColorXformTransformFloat(ColorXform* x, const float* in, float* out, int64_t n) {
  gco::vcall<ColorXformOp::TransformFloat>(x, in, out, n);
}
inline void ColorXformTransformDouble(ColorXform* x, const double* in, double* out, int64_t n) {
  gco::vcall<ColorXformOp::TransformDouble>(x, in, out, n);
}

// The base of every transform: counts and kinds from the two profiles, the
// rendering intent (0 Perceptual, 1 Relative, 2 Saturation, 3 Absolute) and
// the engine flags. TransformFloat and TransformDouble go pixel by pixel
// through Transform16 (double: trunc(65535 v) in, / 65535 out).
struct ColorXformPartial {
  using Super = ColorXform;
  ColorXform super;
  uint32_t nIn, nOut;
  ClrKind kindIn, kindOut;
  uint32_t intent;
  uint32_t flags;
};
GCO_DECLARE_CLASS(ColorXformPartial);
GCO_SLOT_COUNTS(ColorXformPartial, 13, 5);

namespace ColorXformPartialCls {
// Fills the partial fields on class c (a concrete subclass).
using New = gco::Slot<6, ColorXformPartial*(GcoClass*, ColorProfile* in, ColorProfile* out,
                                            uint32_t intent, uint32_t flags)>;
}  // namespace ColorXformPartialCls
ColorXformPartial* ColorXformPartial_NewSlot(GcoClass* c, ColorProfile* in, ColorProfile* out,
                                             uint32_t intent, uint32_t flags);

// An engine transform; it keeps its buffer formats and changes them only
// when a call asks for another sample size or byte order.
struct ColorXformI {
  using Super = ColorXformPartial;
  ColorXformPartial super;
  void* handle;  // the engine's transform, owned
  uint32_t inFormat, outFormat;
};
GCO_DECLARE_CLASS(ColorXformI);
GCO_SLOT_COUNTS(ColorXformI, 13, 7);

namespace ColorXformICls {
// Null when either profile is not an engine profile or the engine makes none.
using Create = gco::Slot<7, ColorXformI*(GcoClass*, ColorProfile* in, ColorProfile* out,
                                         uint32_t intent, uint32_t flags)>;
using CreateProofing = gco::Slot<8, ColorXformI*(GcoClass*, ColorProfile* in, ColorProfile* out,
                                                 ColorProfile* proof, uint32_t intent,
                                                 uint32_t proofIntent, uint32_t flags)>;
}  // namespace ColorXformICls

// ----- CMM ----------------------------------------------------------------------------------

struct CMM {
  using Super = Generic;
  Generic super;
};
GCO_DECLARE_CLASS(CMM);
GCO_SLOT_COUNTS(CMM, 15, 4);

namespace CMMOp {
using OpenProfileFile = gco::Slot<6, ColorProfile*(CMM*, const char* path)>;
using OpenProfileMemory = gco::Slot<7, ColorProfile*(CMM*, const void* data, int64_t size)>;
using CreateLabProfile = gco::Slot<8, ColorProfile*(CMM*, const double* whitexyY)>;
using CreateGrayProfile = gco::Slot<9, ColorProfile*(CMM*, const double* whitexyY, double gamma)>;
using CreateRGBProfile = gco::Slot<10, ColorProfile*(CMM*, const double* whitexyY,
                                                     const double* primariesxyY,
                                                     const double* gammas)>;
using WhitePointFromTemp = gco::Slot<11, int(CMM*, double kelvin, double* xyY)>;
using XYZ2xyY = gco::Slot<12, void(CMM*, const double* xyz, double* xyY)>;
using XYZ2Lab = gco::Slot<13, void(CMM*, const double* xyz, double* lab, const double* whiteXYZ)>;
using CreateRGBProfileXYZ = gco::Slot<14, ColorProfile*(CMM*, const double* whitexyY,
                                                        const double* primariesXYZ,
                                                        const double* gammas)>;
using CreateTransform = gco::Slot<15, ColorXform*(CMM*, ColorProfile* in, ColorProfile* out,
                                                  uint32_t intent, uint32_t flags)>;
using CreateProofingTransform =
    gco::Slot<16, ColorXform*(CMM*, ColorProfile* in, ColorProfile* out, ColorProfile* proof,
                              uint32_t intent, uint32_t proofIntent, uint32_t flags)>;
}  // namespace CMMOp

// Every profile and transform comes with one use for the caller, or null.
inline ColorProfile* CMMOpenProfileFile(CMM* m, const char* path) {
  return gco::vcall<CMMOp::OpenProfileFile>(m, path);
}
inline ColorProfile* CMMOpenProfileMemory(CMM* m, const void* data, int64_t size) {
  return gco::vcall<CMMOp::OpenProfileMemory>(m, data, size);
}
inline ColorProfile* CMMCreateLabProfile(CMM* m, const double* whitexyY) {
  return gco::vcall<CMMOp::CreateLabProfile>(m, whitexyY);
}
inline ColorProfile* CMMCreateGrayProfile(CMM* m, const double* whitexyY, double gamma) {
  return gco::vcall<CMMOp::CreateGrayProfile>(m, whitexyY, gamma);
}
// primaries: x, y, Y of red, green, blue; gammas: three, or null for none.
inline ColorProfile* CMMCreateRGBProfile(CMM* m, const double* whitexyY, const double* primaries,
                                         const double* gammas) {
  return gco::vcall<CMMOp::CreateRGBProfile>(m, whitexyY, primaries, gammas);
}
inline int CMMWhitePointFromTemp(CMM* m, double kelvin, double* xyY) {
  return gco::vcall<CMMOp::WhitePointFromTemp>(m, kelvin, xyY);
}
inline void CMMXYZ2xyY(CMM* m, const double* xyz, double* xyY) {
  gco::vcall<CMMOp::XYZ2xyY>(m, xyz, xyY);
}
inline void CMMXYZ2Lab(CMM* m, const double* xyz, double* lab, const double* whiteXYZ) {
  gco::vcall<CMMOp::XYZ2Lab>(m, xyz, lab, whiteXYZ);
}
// Without primaries: the built-in sRGB profile (ICC version 2.1).
inline ColorProfile* CMMCreateRGBProfileXYZ(CMM* m, const double* whitexyY,
                                            const double* primariesXYZ, const double* gammas) {
  return gco::vcall<CMMOp::CreateRGBProfileXYZ>(m, whitexyY, primariesXYZ, gammas);
}
inline ColorXform* CMMCreateTransform(CMM* m, ColorProfile* in, ColorProfile* out, uint32_t intent,
                                      uint32_t flags) {
  return gco::vcall<CMMOp::CreateTransform>(m, in, out, intent, flags);
}
inline ColorXform* CMMCreateProofingTransform(CMM* m, ColorProfile* in, ColorProfile* out,
                                              ColorProfile* proof, uint32_t intent,
                                              uint32_t proofIntent, uint32_t flags) {
  return gco::vcall<CMMOp::CreateProofingTransform>(m, in, out, proof, intent, proofIntent, flags);
}

// The engine-backed module.
struct CMMi {
  using Super = CMM;
  CMM super;
};
GCO_DECLARE_CLASS(CMMi);

// The default module with one use for the caller, made when missing.
CMM* GetDefaultCMM();
// Replaces the default module (the previous one released; the new one's use
// taken over).
void SetDefaultCMM(CMM* cmm);
// 1 on a little-endian host.
int IsNativeLSB();

// The private engine context (valid while CMMi is bound), for tests and the
// ICC glue of other layers; null before.
void* CMM_EngineContext();
// The last message the engine reported in its context ("" when none).
const char* CMM_LastEngineError();

// Soft-proofing and black-point-compensation bits of the engine flags.
constexpr uint32_t kCmmFlagSoftProofing = 0x4000;
constexpr uint32_t kCmmFlagBlackPointCompensation = 0x2000;
// The largest profile the library reads (bytes).
constexpr int64_t kCmmMaxProfileSize = int64_t{64} << 20;

// Lab (L 0..100, a, b -128..127; clamped, a NaN counts as 0) as the 0..1
// fractions of the 16-bit encoding the transforms read, and back.
void CMM_LabToUnit(const double* lab, double* unit);
void CMM_UnitToLab(const double* unit, double* lab);

// The profile makers the engine lacks: the ICC version is an argument, set
// before any tag is written. Engine handles (cmsHPROFILE), null on failure.
void* cmsCreateRGBProfileTHRV(void* context, const double* whitexyY, const double* primariesxyY,
                              void* const* transferCurves, double version);
void* cmsCreate_sRGBProfileTHRV(void* context, double version);
void* cmsCreate_sRGBProfileV(double version);
