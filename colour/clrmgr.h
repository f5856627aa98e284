// The colour manager: which profile describes each source model (Gray, RGB,
// CMYK) in each usage mode (Fill, Stroke, Image, Text) at each stage (Input,
// Output, Proof), which model the output uses, and which transform turns one
// into the other. It reads its configuration from the options database
// (keys "ColorProfile[stage][model][usage]", "Intent[model][usage]",
// "ProofIntent[...]", "BlackPointCompensation[...]", "SmarterTransform[...]"),
// loads profiles by name with a cache, and hands out the device colours that
// carry the chosen transforms (Clr_NewBase).
//
// There is one process-wide manager, made on first use
// (ColorMgr_GetTheColorMgr). With no configuration every profile is a
// StdProfile: every model is unmanaged and conversions use the CLR_ formulas.
#pragma once

#include "colour/clr.h"
#include "colour/clrxform.h"
#include "colour/cmm.h"

struct Function;

// Stages, model indices and modes.
constexpr int32_t kInputStage = 0;
constexpr int32_t kOutputStage = 1;
constexpr int32_t kProofStage = 2;
constexpr int32_t kFirstColorMode = 0;
constexpr int32_t kLastColorMode = 3;
// Mode argument of SetProfile and SetProfileByName: all four modes.
constexpr int32_t kAllColorModes = -1;
// Manager flags.
constexpr uint32_t kClrMgrSmarter = 4;
constexpr uint32_t kClrMgrBlackPoint = 8;

// ----- the colorant database ------------------------------------------------------------------

struct ColorantDB {
  using Super = Generic;
  Generic super;
};
GCO_DECLARE_CLASS(ColorantDB);
GCO_SLOT_COUNTS(ColorantDB, 6, 4);
namespace ColorantDBOp {
using NewDeviceN = gco::Slot<6, Clr*(ColorantDB*, const char* const* names, int32_t n,
                                     Clr* alternate, Function* tint)>;
using NewSeparation = gco::Slot<7, Clr*(ColorantDB*, const char* name, Clr* alternate,
                                        Function* tint)>;
}  // namespace ColorantDBOp

// ----- ColorMgr ------------------------------------------------------------------------------------

struct ColorMgr {
  using Super = Generic;
  Generic super;
};
GCO_DECLARE_CLASS(ColorMgr);
GCO_SLOT_COUNTS(ColorMgr, 35, 4);

namespace ColorMgrOp {
using GetCMM = gco::Slot<6, CMM*(ColorMgr*)>;
using AddProfileDirectory = gco::Slot<7, void(ColorMgr*, const char* dir)>;
using LoadProfile = gco::Slot<8, ColorProfile*(ColorMgr*, const char* name)>;
using OpenProfileMemory = gco::Slot<9, ColorProfile*(ColorMgr*, const void* data, int64_t size)>;
using CreateLabProfile = gco::Slot<10, ColorProfile*(ColorMgr*, const double* whiteXYZ)>;
using CreateRGBProfile = gco::Slot<11, ColorProfile*(ColorMgr*, const double* whiteXYZ,
                                                     const double* primariesXYZ,
                                                     const double* gammas)>;
using CreateGrayProfile = gco::Slot<12, ColorProfile*(ColorMgr*, const double* whiteXYZ,
                                                      double gamma)>;
using XYZ2Lab = gco::Slot<13, void(ColorMgr*, const double* xyz, double* lab,
                                   const double* whiteXYZ)>;
using SetOutputModel = gco::Slot<14, void(ColorMgr*, ClrKind kind)>;
using SetProfile = gco::Slot<15, void(ColorMgr*, int32_t stage, ClrKind kind, int32_t mode,
                                      ColorProfile* profile)>;
using SetProfileByName = gco::Slot<16, ColorProfile*(ColorMgr*, int32_t stage, ClrKind kind,
                                                     int32_t mode, const char* name)>;
using SetIntent = gco::Slot<17, void(ColorMgr*, ClrKind kind, int32_t mode, uint32_t intent)>;
using SetProofIntent = gco::Slot<18, void(ColorMgr*, ClrKind kind, int32_t mode, uint32_t intent)>;
using SetFlag = gco::Slot<19, void(ColorMgr*, ClrKind kind, int32_t mode, uint32_t flag, int on)>;
using IsUnmanaged = gco::Slot<20, int(ColorMgr*, ClrKind kind)>;
using GetOutputModel = gco::Slot<21, ClrKind(ColorMgr*, ClrKind kind)>;
using GetProfile = gco::Slot<22, ColorProfile*(ColorMgr*, int32_t stage, ClrKind kind, int32_t mode)>;
using GetDefaultInputProfile = gco::Slot<23, ColorProfile*(ColorMgr*, ClrKind kind, int32_t mode)>;
using ProfileFromRgbSpec = gco::Slot<24, ColorProfile*(ColorMgr*, int32_t index)>;
using CreateTransform = gco::Slot<25, ColorXform*(ColorMgr*, ColorProfile* in, ColorProfile* out,
                                                  int32_t mode, uint32_t intent, uint32_t flags)>;
using Uninstall = gco::Slot<26, void(ColorMgr*)>;
using GetTransform = gco::Slot<27, ColorXform*(ColorMgr*, ClrKind kind, int32_t mode)>;
using NewTransformForProfile = gco::Slot<28, ColorXform*(ColorMgr*, int32_t mode,
                                                         ColorProfile* profile)>;
using NewOutputColor = gco::Slot<29, Clr*(ColorMgr*, ClrKind kind)>;
using NewOutputColorFor = gco::Slot<30, Clr*(ColorMgr*, ColorProfile* profile)>;
using NewColor = gco::Slot<31, Clr*(ColorMgr*, ClrKind kind)>;
using SwapDeviceColor = gco::Slot<32, Clr*(ColorMgr*, ClrKind kind, Clr* colour)>;
using NewDeviceN = gco::Slot<33, Clr*(ColorMgr*, const char* const* names, int32_t n,
                                      Clr* alternate, Function* tint)>;
using NewSeparation = gco::Slot<34, Clr*(ColorMgr*, const char* name, Clr* alternate,
                                         Function* tint)>;
using SetColorantDB = gco::Slot<35, void(ColorMgr*, ColorantDB* db)>;
using GetColorantDB = gco::Slot<36, ColorantDB*(ColorMgr*)>;
}  // namespace ColorMgrOp

// Typed callers. Profiles, transforms and colours that a call makes come with
// one use for the caller (LoadProfile, OpenProfileMemory, Create*,
// GetDefaultInputProfile, ProfileFromRgbSpec, CreateTransform,
// NewTransformForProfile, New*); GetProfile, GetTransform, GetCMM and
// GetColorantDB lend theirs.
inline CMM* ColorMgrGetCMM(ColorMgr* m) { return gco::vcall<ColorMgrOp::GetCMM>(m); }
inline void ColorMgrAddProfileDirectory(ColorMgr* m, const char* dir) {
  gco::vcall<ColorMgrOp::AddProfileDirectory>(m, dir);
}
inline ColorProfile* ColorMgrLoadProfile(ColorMgr* m, const char* name) {
  return gco::vcall<ColorMgrOp::LoadProfile>(m, name);
}
inline ColorProfile* ColorMgrOpenProfileMemory(ColorMgr* m, const void* data, int64_t size) {
  return gco::vcall<ColorMgrOp::OpenProfileMemory>(m, data, size);
}
inline ColorProfile* ColorMgrCreateLabProfile(ColorMgr* m, const double* whiteXYZ) {
  return gco::vcall<ColorMgrOp::CreateLabProfile>(m, whiteXYZ);
}
inline ColorProfile* ColorMgrCreateRGBProfile(ColorMgr* m, const double* whiteXYZ,
                                              const double* primariesXYZ, const double* gammas) {
  return gco::vcall<ColorMgrOp::CreateRGBProfile>(m, whiteXYZ, primariesXYZ, gammas);
}
inline ColorProfile* ColorMgrCreateGrayProfile(ColorMgr* m, const double* whiteXYZ, double gamma) {
  return gco::vcall<ColorMgrOp::CreateGrayProfile>(m, whiteXYZ, gamma);
}
inline void ColorMgrXYZ2Lab(ColorMgr* m, const double* xyz, double* lab, const double* whiteXYZ) {
  gco::vcall<ColorMgrOp::XYZ2Lab>(m, xyz, lab, whiteXYZ);
}
inline void ColorMgrSetOutputModel(ColorMgr* m, ClrKind kind) {
  gco::vcall<ColorMgrOp::SetOutputModel>(m, kind);
}
// The caller's use of the profile passes to the manager. TypeError when its
// component count differs from the kind (1, 3 or 4); nothing is stored and
// the caller keeps its use.
inline void ColorMgrSetProfile(ColorMgr* m, int32_t stage, ClrKind kind, int32_t mode,
                               ColorProfile* profile) {
  gco::vcall<ColorMgrOp::SetProfile>(m, stage, kind, mode, profile);
}
// The profile stored (lent), or null when the name does not load.
inline ColorProfile* ColorMgrSetProfileByName(ColorMgr* m, int32_t stage, ClrKind kind,
                                              int32_t mode, const char* name) {
  return gco::vcall<ColorMgrOp::SetProfileByName>(m, stage, kind, mode, name);
}
inline void ColorMgrSetIntent(ColorMgr* m, ClrKind kind, int32_t mode, uint32_t intent) {
  gco::vcall<ColorMgrOp::SetIntent>(m, kind, mode, intent);
}
inline void ColorMgrSetProofIntent(ColorMgr* m, ClrKind kind, int32_t mode, uint32_t intent) {
  gco::vcall<ColorMgrOp::SetProofIntent>(m, kind, mode, intent);
}
inline void ColorMgrSetFlag(ColorMgr* m, ClrKind kind, int32_t mode, uint32_t flag, int on) {
  gco::vcall<ColorMgrOp::SetFlag>(m, kind, mode, flag, on);
}
inline int ColorMgrIsUnmanaged(ColorMgr* m, ClrKind kind) {
  return gco::vcall<ColorMgrOp::IsUnmanaged>(m, kind);
}
inline ClrKind ColorMgrGetOutputModel(ColorMgr* m, ClrKind kind) {
  return gco::vcall<ColorMgrOp::GetOutputModel>(m, kind);
}
inline ColorProfile* ColorMgrGetProfile(ColorMgr* m, int32_t stage, ClrKind kind, int32_t mode) {
  return gco::vcall<ColorMgrOp::GetProfile>(m, stage, kind, mode);
}
inline ColorProfile* ColorMgrGetDefaultInputProfile(ColorMgr* m, ClrKind kind, int32_t mode) {
  return gco::vcall<ColorMgrOp::GetDefaultInputProfile>(m, kind, mode);
}
inline ColorProfile* ColorMgrProfileFromRgbSpec(ColorMgr* m, int32_t index) {
  return gco::vcall<ColorMgrOp::ProfileFromRgbSpec>(m, index);
}
inline ColorXform* ColorMgrCreateTransform(ColorMgr* m, ColorProfile* in, ColorProfile* out,
                                           int32_t mode, uint32_t intent, uint32_t flags) {
  return gco::vcall<ColorMgrOp::CreateTransform>(m, in, out, mode, intent, flags);
}
inline void ColorMgrUninstall(ColorMgr* m) { gco::vcall<ColorMgrOp::Uninstall>(m); }
inline ColorXform* ColorMgrGetTransform(ColorMgr* m, ClrKind kind, int32_t mode) {
  return gco::vcall<ColorMgrOp::GetTransform>(m, kind, mode);
}
inline ColorXform* ColorMgrNewTransformForProfile(ColorMgr* m, int32_t mode, ColorProfile* profile) {
  return gco::vcall<ColorMgrOp::NewTransformForProfile>(m, mode, profile);
}
inline Clr* ColorMgrNewOutputColor(ColorMgr* m, ClrKind kind) {
  return gco::vcall<ColorMgrOp::NewOutputColor>(m, kind);
}
inline Clr* ColorMgrNewOutputColorFor(ColorMgr* m, ColorProfile* profile) {
  return gco::vcall<ColorMgrOp::NewOutputColorFor>(m, profile);
}
inline Clr* ColorMgrNewColor(ColorMgr* m, ClrKind kind) {
  return gco::vcall<ColorMgrOp::NewColor>(m, kind);
}
inline Clr* ColorMgrSwapDeviceColor(ColorMgr* m, ClrKind kind, Clr* colour) {
  return gco::vcall<ColorMgrOp::SwapDeviceColor>(m, kind, colour);
}
inline Clr* ColorMgrNewDeviceN(ColorMgr* m, const char* const* names, int32_t n, Clr* alternate,
                               Function* tint) {
  return gco::vcall<ColorMgrOp::NewDeviceN>(m, names, n, alternate, tint);
}
inline Clr* ColorMgrNewSeparation(ColorMgr* m, const char* name, Clr* alternate, Function* tint) {
  return gco::vcall<ColorMgrOp::NewSeparation>(m, name, alternate, tint);
}
inline void ColorMgrSetColorantDB(ColorMgr* m, ColorantDB* db) {
  gco::vcall<ColorMgrOp::SetColorantDB>(m, db);
}
inline ColorantDB* ColorMgrGetColorantDB(ColorMgr* m) {
  return gco::vcall<ColorMgrOp::GetColorantDB>(m);
}

// ----- ColorMgrI -------------------------------------------------------------------------------

struct StrMap;
struct StringArray;
struct ColorMgrI {
  using Super = ColorMgr;
  ColorMgr super;
  CMM* cmm;                    // owned
  StringArray* directories;    // owned, made on first use
  StrMap* cache;               // name -> profile, one use each
  ColorProfile* defaultInput[3][4];
  uint32_t dirty;
  ColorProfile* profiles[3][3][4];  // [stage][model][mode]
  uint32_t intents[3][4];
  uint32_t engineFlags[3][4];
  uint32_t managerFlags[3][4];
  uint32_t proofIntents[3][4];
  ColorXform* transforms[3][4];  // shared between identical modes, one use per slot
  ClrKind outputModel;           // 0 when not set
  ClrKind proofModel;
  Clr* deviceColors[4];          // prototypes by kind 1..4 (index kind - 1)
  ColorantDB* colorantDB;
};
GCO_DECLARE_CLASS(ColorMgrI);
GCO_SLOT_COUNTS(ColorMgrI, 36, 6);

namespace ColorMgrIOp {
// Rebuilds every transform (run by the queries while the dirty flag is set).
// A transform the engine cannot make: warning "Color Manager Configuration
// Failed" and DataError; the slots of a failed configuration stay empty and
// the next query configures again.
using Configure = gco::Slot<37, void(ColorMgrI*)>;
}  // namespace ColorMgrIOp
namespace ColorMgrICls {
using New = gco::Slot<6, ColorMgrI*(GcoClass*, CMM* cmm)>;
using NewConfigured = gco::Slot<7, ColorMgrI*(GcoClass*, CMM* cmm)>;
}  // namespace ColorMgrICls

// A manager over cmm (null: the default module; the caller's use passes to
// the manager), configured from the options database.
inline ColorMgr* ColorMgrI_New(CMM* cmm) {
  return gco::Up<ColorMgr>(gco::ccall<ColorMgrICls::New>(ColorMgrIBind(), cmm));
}
inline ColorMgr* ColorMgrI_NewConfigured(CMM* cmm) {
  return gco::Up<ColorMgr>(gco::ccall<ColorMgrICls::NewConfigured>(ColorMgrIBind(), cmm));
}
inline void ColorMgrIConfigure(ColorMgrI* m) { gco::vcall<ColorMgrIOp::Configure>(m); }

// ----- functions ------------------------------------------------------------------------------------

// The process-wide manager (lent), made on first use; null when it cannot be
// made (the next call tries again).
ColorMgr* ColorMgr_GetTheColorMgr();
// Installs another manager (the caller's use passes to it) or none.
void ColorMgr_SetTheColorMgr(ColorMgr* manager);
void ColorMgr_Uninstall();
// A new plain colour of the output model for CMYK sources.
Clr* ColorMgr_GetOutputSpace();
const char* ColorMgr_GetModelString(ClrKind kind);
const char* ColorMgr_GetModeString(int32_t mode);

// CIE XYZ as Lab for a transform from a Lab profile: X, Y and Z clamped to
// 0 .. 1.99997 (the range of the ICC's XYZ numbers, so that a white such as
// D65 with Z 1.089 is kept), converted relative to the white, L clamped to
// 0..100, a and b to -128..127, written as the 0..1 fractions of the Lab
// encoding the transforms read (CMM_LabToUnit).
void ColorMgr_XYZToLabUnit(ColorMgr* m, const double* xyz, const double* whiteXYZ, double* unit);

// The named RGB working spaces.
struct RgbSpec {
  const char* name;
  double red[2], green[2], blue[2];
  double gamma;
  double whiteKelvin;
};
extern const RgbSpec gRgbSpecs[16];
