// The colour manager and the process-wide instance.
#include "colour/clrmgr.h"

#include <cmath>
#include <cstring>
#include <string>

#include "colour/clrcms.h"
#include "colour/clrdev.h"
#include "runtime/gco_array.h"
#include "runtime/gco_options.h"
#include "runtime/gco_strmap.h"
#include "runtime/rt_error.h"
#include "runtime/rt_string.h"
#include "streams/ffs_file.h"

// Columns are name, the x,y chromaticities of red, green and blue, gamma, and white temperature in
// kelvin. ColorMgrI_LoadProfile matches the name exactly, case included. The row count 16 is
// repeated as a literal there and in ColorMgrI_ProfileFromRgbSpec, so a new row means changing
// those bounds too.
const RgbSpec gRgbSpecs[16] = {
    {"Adobe_RGB", {0.64, 0.33}, {0.21, 0.71}, {0.15, 0.06}, 2.2, 6504},
    {"Apple_RGB", {0.625, 0.34}, {0.28, 0.595}, {0.155, 0.07}, 1.8, 6504},
    {"CIE_RGB", {0.7355, 0.2645}, {0.2658, 0.7243}, {0.1669, 0.0085}, 2.2, 6504},
    {"CMatch_RGB", {0.63, 0.34}, {0.295, 0.605}, {0.155, 0.077}, 1.8, 5003},
    {"EBU_RGB", {0.624, 0.339}, {0.285, 0.604}, {0.15, 0.065}, 2.2, 5003},
    {"Ekta_RGB", {0.696, 0.3}, {0.215, 0.765}, {0.13, 0.035}, 2.2, 5003},
    {"Fuji_RGB", {0.7347, 0.2653}, {0.215, 0.775}, {0.13, 0.035}, 2.2, 5003},
    {"HDTV_RGB", {0.67, 0.33}, {0.21, 0.71}, {0.15, 0.06}, 2.2, 6504},
    {"IEC_RGB", {0.64, 0.33}, {0.3, 0.6}, {0.15, 0.06}, 2.2, 6504},
    {"NTSC_RGB", {0.67, 0.33}, {0.21, 0.71}, {0.14, 0.08}, 2.2, 6504},
    {"OPTI-50_RGB", {0.734, 0.266}, {0.1, 0.9}, {0.12, 0.0001}, 2.2, 5003},
    {"OPTI-65_RGB", {0.64, 0.33}, {0.28, 0.65}, {0.15, 0.06}, 2.2, 6504},
    {"ProPhoto_RGB", {0.7347, 0.2653}, {0.1596, 0.8404}, {0.0366, 0.0001}, 1.8, 5003},
    {"ROMM_RGB", {0.7347, 0.2653}, {0.1596, 0.8404}, {0.0366, 0.0001}, 2.2, 5003},
    {"SMPTE_RGB", {0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}, 2.2, 6504},
    {"Wide_RGB", {0.7347, 0.2653}, {0.1152, 0.8264}, {0.1566, 0.0177}, 2.2, 5003},
};

namespace {

// Holds one use of the manager. ColorMgr_SetTheColorMgr and ColorMgr_GetTheColorMgr are the two
// places that write it; readers get it lent.
ColorMgr* gTheColorMgr = nullptr;

// The position is the stage number: ReadConfig uses one index both to pick the name and as the
// stage it passes on, so the order must follow the stage constants.
constexpr const char* kStageNames[3] = {"Input", "Output", "Proof"};
// Runs parallel to kModelKinds: index 0 is Gray, 1 is RGB, 2 is CMYK. The same index selects the
// row in the per-model arrays of the manager.
constexpr const char* kModelNames[3] = {"Gray", "RGB", "CMYK"};
constexpr const char* kModeNames[4] = {"Fill", "Stroke", "Image", "Text"};
// The inverse of DeviceModelIndex; the two must change together.
constexpr ClrKind kModelKinds[3] = {kClrKindGray, kClrKindRGB, kClrKindCMYK};
// The position of a name is the value stored as the intent, so the order matters.
constexpr const char* kIntentNames[4] = {"Perceptual", "Relative", "Saturated", "Absolute"};

void CheckStage(int32_t stage) {
  if (!(stage >= kInputStage && stage <= kProofStage))
    RT_FAIL("assert: stage >= kInputStage && stage <= kProofStage");
}
void CheckMode(int32_t mode) {
  if (!(mode >= kFirstColorMode && mode <= kLastColorMode))
    RT_FAIL("assert: mode >= kFirstColorMode && mode <= kLastColorMode");
}

// The model index of a kind (kinds outside 1..14 count as RGB).
int ModelIndex(ClrKind kind) {
  switch (Clr_KindToModel(kind)) {
    case kClrKindGray:
      return 0;
    case kClrKindCMYK:
      return 2;
    default:
      return 1;
  }
}

// The model index of a device kind; any other kind is an internal fault.
int DeviceModelIndex(ClrKind kind) {
  switch (kind) {
    case kClrKindGray:
      return 0;
    case kClrKindRGB:
      return 1;
    case kClrKindCMYK:
      return 2;
    default:
      RT_FAIL("assert: 0");
  }
}

// False for null as well, so a caller that needs a real profile must test for null separately.
bool IsStd(ColorProfile* p) { return p && SafeCast<StdProfile>(p) != nullptr; }

// Releases a profile slot and stores p (taking over one use).
void Store(ColorProfile** slot, ColorProfile* p) {
  // The slot gets its new value before the old profile is released, so whatever the release sets
  // off does not find a dying profile in the slot.
  ColorProfile* old = *slot;
  *slot = p;
  GCO_Discard(old);
}

// For a profile the caller keeps or that sits in another slot. The extra use is taken before Store
// releases the old one, so storing the profile a slot already holds cannot drop its last use.
void StoreShared(ColorProfile** slot, ColorProfile* p) {
  if (p) GCO_Use(p);
  Store(slot, p);
}

// Setters mark the manager dirty and the work is done here, on the first question that depends on
// it. Several changes in a row thus cost one configuration.
void ConfigureIfDirty(ColorMgrI* self) {
  if (self->dirty) ColorMgrIConfigure(self);
}

// ----- simple operations ----------------------------------------------------------------------

CMM* ColorMgrI_GetCMM(ColorMgrI* self) { return self->cmm; }

// A null directory is ignored, and the list is made on the first real one. ProfileFile joins an
// entry and a file name without a separator, so the entry must end with one.
void ColorMgrI_AddProfileDirectory(ColorMgrI* self, const char* dir) {
  if (!dir) return;
  if (!self->directories) self->directories = StringArrayNew();
  gco::vcall<StringArrayOp::Add>(self->directories, dir);
}

ColorProfile* ColorMgrI_OpenProfileMemory(ColorMgrI* self, const void* data, int64_t size) {
  return CMMOpenProfileMemory(self->cmm, data, size);
}

// The engine takes the white as xyY chromaticity, hence the conversion from XYZ first. The RGB and
// gray variants below do the same.
ColorProfile* ColorMgrI_CreateLabProfile(ColorMgrI* self, const double* whiteXYZ) {
  double xyY[3];
  CMMXYZ2xyY(self->cmm, whiteXYZ, xyY);
  return CMMCreateLabProfile(self->cmm, xyY);
}

ColorProfile* ColorMgrI_CreateRGBProfile(ColorMgrI* self, const double* whiteXYZ,
                                         const double* primaries, const double* gammas) {
  double xyY[3];
  CMMXYZ2xyY(self->cmm, whiteXYZ, xyY);
  return CMMCreateRGBProfileXYZ(self->cmm, xyY, primaries, gammas);
}

ColorProfile* ColorMgrI_CreateGrayProfile(ColorMgrI* self, const double* whiteXYZ, double gamma) {
  double xyY[3];
  CMMXYZ2xyY(self->cmm, whiteXYZ, xyY);
  return CMMCreateGrayProfile(self->cmm, xyY, gamma);
}

void ColorMgrI_XYZ2Lab(ColorMgrI* self, const double* xyz, double* lab, const double* white) {
  CMMXYZ2Lab(self->cmm, xyz, lab, white);
}

// A kind other than Gray, RGB or CMYK is stored as 0, which lets ColorMgrI_Configure choose the
// model. Setting the same model again does not mark the manager dirty, so existing transforms
// survive.
void ColorMgrI_SetOutputModel(ColorMgrI* self, ClrKind kind) {
  ClrKind k = (kind == kClrKindGray || kind == kClrKindRGB || kind == kClrKindCMYK) ? kind : 0;
  if (k != self->outputModel) self->dirty = 1;
  self->outputModel = k;
}

// Takes over the caller's use of the profile on success; null empties the slot. When the TypeError
// is thrown the use is still the caller's.
void ColorMgrI_SetProfile(ColorMgrI* self, int32_t stage, ClrKind kind, int32_t mode,
                          ColorProfile* profile) {
  CheckStage(stage);
  int model = DeviceModelIndex(kind);
  // This works because a device kind has the value of its component count, so a three-component
  // profile fits RGB alone.
  if (profile && ColorProfileGetNComponents(profile) != static_cast<int32_t>(kind))
    RT_THROW_ERR(kErr_TypeError);
  if (mode == kAllColorModes) {
    // Each inner call consumes one use, so one is added per mode. The caller's own use is then
    // left over and is released after the loop.
    for (int32_t m = kFirstColorMode; m <= kLastColorMode; ++m) {
      if (profile) GCO_Use(profile);
      ColorMgrI_SetProfile(self, stage, kind, m, profile);
    }
    GCO_Discard(profile);
    return;
  }
  CheckMode(mode);
  self->dirty = 1;
  Store(&self->profiles[stage][model][mode], profile);
}

// The returned profile is lent: its use has gone to the slots. A null name empties the slots and
// returns null. A name that cannot be loaded also returns null, but leaves the slots as they were.
ColorProfile* ColorMgrI_SetProfileByName(ColorMgrI* self, int32_t stage, ClrKind kind,
                                         int32_t mode, const char* name) {
  ColorProfile* p = nullptr;
  if (name) {
    p = ColorMgrLoadProfile(&self->super, name);
    if (!p) return nullptr;
    // ColorMgrI_SetProfile makes the same test, but a throw from there would leave the freshly
    // loaded use unreleased. Testing here allows the release before the throw.
    if (ColorProfileGetNComponents(p) != static_cast<int32_t>(kind)) {
      GCO_Discard(p);
      RT_THROW_ERR(kErr_TypeError);
    }
  }
  ColorMgrI_SetProfile(self, stage, kind, mode, p);
  return p;
}

// Calls f for the one mode, or for each mode from first to last when given kAllColorModes. A
// single mode is range-checked first because f indexes arrays with it.
template <class F>
void ForModes(int32_t mode, F&& f) {
  if (mode == kAllColorModes) {
    for (int32_t m = kFirstColorMode; m <= kLastColorMode; ++m) f(m);
  } else {
    CheckMode(mode);
    f(mode);
  }
}

void ColorMgrI_SetIntent(ColorMgrI* self, ClrKind kind, int32_t mode, uint32_t intent) {
  int model = DeviceModelIndex(kind);
  ForModes(mode, [&](int32_t m) { self->intents[model][m] = intent; });
}

void ColorMgrI_SetProofIntent(ColorMgrI* self, ClrKind kind, int32_t mode, uint32_t intent) {
  int model = DeviceModelIndex(kind);
  ForModes(mode, [&](int32_t m) { self->proofIntents[model][m] = intent; });
}

void ColorMgrI_SetFlag(ColorMgrI* self, ClrKind kind, int32_t mode, uint32_t flag, int on) {
  int model = DeviceModelIndex(kind);
  // Other flag bits are ignored without an error.
  if (flag != kClrMgrSmarter && flag != kClrMgrBlackPoint) return;
  ForModes(mode, [&](int32_t m) {
    if (on) self->managerFlags[model][m] |= flag;
    else self->managerFlags[model][m] &= ~flag;
    // Black point compensation is done by the engine, so the bit is mirrored into the flags handed
    // to it. The smarter flag has no engine counterpart; the manager reads it itself when it makes
    // a transform.
    if (flag == kClrMgrBlackPoint) {
      if (on) self->engineFlags[model][m] |= kCmmFlagBlackPointCompensation;
      else self->engineFlags[model][m] &= ~kCmmFlagBlackPointCompensation;
    }
  });
}

// The answer comes from the Fill slot of the input stage alone. A missing profile or a StdProfile
// there means that plain device colours are enough for this model.
int ColorMgrI_IsUnmanaged(ColorMgrI* self, ClrKind kind) {
  ConfigureIfDirty(self);
  ColorProfile* p = self->profiles[kInputStage][ModelIndex(kind)][kClrModeFill];
  return !p || IsStd(p) ? 1 : 0;
}

// Looking at Fill is enough once step 1 of ColorMgrI_Configure has run, since that step fills the
// empty modes of a model that has at least one output profile.
bool HasOutput(ColorMgrI* self, int model) {
  return self->profiles[kOutputStage][model][kClrModeFill] != nullptr;
}

// Preference order: the chosen output model, the colour's own model, then CMYK, RGB, Gray.
// Example: RGB is chosen but output profiles exist for Gray and CMYK only. A Gray colour then goes
// to Gray, and an RGB colour to CMYK.
ClrKind ColorMgrI_GetOutputModel(ColorMgrI* self, ClrKind kind) {
  ConfigureIfDirty(self);
  if (self->outputModel && HasOutput(self, DeviceModelIndex(self->outputModel)))
    return self->outputModel;
  int own = ModelIndex(kind);
  if (HasOutput(self, own)) return kModelKinds[own];
  for (int model : {2, 1, 0})
    if (HasOutput(self, model)) return kModelKinds[model];
  return self->outputModel ? self->outputModel : kClrKindRGB;
}

// The profile is lent, and no configuration is run: a slot still waiting to be filled by
// ColorMgrI_Configure reads as null.
ColorProfile* ColorMgrI_GetProfile(ColorMgrI* self, int32_t stage, ClrKind kind, int32_t mode) {
  CheckStage(stage);
  CheckMode(mode);
  return self->profiles[stage][DeviceModelIndex(kind)][mode];
}

// Unlike ColorMgrI_GetProfile, this returns a use that the caller must release. The first name
// that loads is kept for later calls; a failure is not remembered, so the next call tries the
// names again.
ColorProfile* ColorMgrI_GetDefaultInputProfile(ColorMgrI* self, ClrKind kind, int32_t mode) {
  CheckMode(mode);
  int model = DeviceModelIndex(kind);
  if (ColorProfile* p = self->defaultInput[model][mode]) {
    GCO_Use(p);
    return p;
  }
  // Tried in this order. The last name comes from gRgbSpecs and needs no file, so RGB has a
  // default even where no profile files are installed.
  static const char* const kRgb[] = {"sRGB Color Space Profile.icm", "sRGB", "IEC_RGB"};
  static const char* const kCmyk[] = {"USWebCoatedSWOP.icc"};
  static const char* const kGray[] = {"Gray 5000 2.2"};
  const char* const* names = model == 0 ? kGray : (model == 1 ? kRgb : kCmyk);
  int count = model == 1 ? 3 : 1;
  ColorProfile* p = nullptr;
  for (int i = 0; i < count && !p; ++i) p = ColorMgrLoadProfile(&self->super, names[i]);
  if (!p) return nullptr;
  // Fills the modes that are still empty, each with its own use. The use that came from loading is
  // the one returned to the caller.
  for (int32_t m = kFirstColorMode; m <= kLastColorMode; ++m)
    if (!self->defaultInput[model][m]) StoreShared(&self->defaultInput[model][m], p);
  return p;
}

// Builds the profile from one table row; null when the engine finds no white point for the
// temperature. The caller owns the result.
ColorProfile* ColorMgrI_ProfileFromRgbSpec(ColorMgrI* self, int32_t index) {
  if (!(index >= 0 && index < 16)) RT_FAIL("assert: whichRgb >= 0 && whichRgb < numberof(gRgbSpecs)");
  const RgbSpec& s = gRgbSpecs[index];
  // Three xyY triples with Y set to 1. The first row of the table gives 0.64, 0.33, 1, then 0.21,
  // 0.71, 1, then 0.15, 0.06, 1.
  const double primaries[9] = {s.red[0],  s.red[1],  1.0, s.green[0], s.green[1],
                               1.0,       s.blue[0], s.blue[1], 1.0};
  double white[3];
  if (!CMMWhitePointFromTemp(self->cmm, s.whiteKelvin, white)) return nullptr;
  const double gammas[3] = {s.gamma, s.gamma, s.gamma};
  return CMMCreateRGBProfile(self->cmm, white, primaries, gammas);
}

// Equal profiles and StdProfiles go to StdXform, and the engine is asked only for two different
// real profiles. Null when either side is missing, or when the engine fails, so callers must test
// the result.
ColorXform* ColorMgrI_CreateTransform(ColorMgrI* self, ColorProfile* in, ColorProfile* out,
                                      int32_t, uint32_t intent, uint32_t flags) {
  if (!in || !out) return nullptr;
  if (in == out || ColorProfileIsSame(in, out) || IsStd(in) || IsStd(out))
    return StdXformNew(in, out, intent, flags);
  return CMMCreateTransform(self->cmm, in, out, intent, flags);
}

// Releases the global's use, which may be the last one, so nothing here may touch the manager
// afterwards.
void ColorMgrI_Uninstall(ColorMgrI*) { ColorMgr_SetTheColorMgr(nullptr); }

// The transform is lent. Null is a normal answer: ColorMgrI_Configure makes none when input and
// output are the same profile and there is no proof.
ColorXform* ColorMgrI_GetTransform(ColorMgrI* self, ClrKind kind, int32_t mode) {
  ConfigureIfDirty(self);
  CheckMode(mode);
  return self->transforms[ModelIndex(kind)][mode];
}

bool IsStdXform(ColorXform* x) { return SafeCast<StdXform>(x) != nullptr; }

// Null and StdXform pass through unchanged; other transforms are wrapped.
ColorXform* Smarter(ColorXform* x) { return x && !IsStdXform(x) ? SmartXformNew(x) : x; }

// Makes a transform from an arbitrary profile to the current output, and the caller owns it. It
// follows the rules of ColorMgrI_Configure where it can, but looks harder for a real output
// profile because the source is a real one.
ColorXform* ColorMgrI_NewTransformForProfile(ColorMgrI* self, int32_t mode, ColorProfile* profile) {
  if (!profile) RT_FAIL("assert: profile");
  CheckMode(mode);
  ClrKind srcKind = ColorProfileGetKind(profile);
  bool device = srcKind == kClrKindGray || srcKind == kClrKindRGB || srcKind == kClrKindCMYK;
  // A source that is not Gray, RGB or CMYK, such as Lab, borrows the intents and flags of the RGB
  // row.
  int src = device ? DeviceModelIndex(srcKind) : 1;
  uint32_t intent = self->intents[src][mode], flags = self->engineFlags[src][mode];
  uint32_t mflags = self->managerFlags[src][mode];
  // This call also runs a pending configuration, so it must come before the output and proof slots
  // and proofModel are read below.
  ClrKind outKind = ColorMgrI_GetOutputModel(self, srcKind);
  int outModel = DeviceModelIndex(outKind);
  ColorProfile* out = self->profiles[kOutputStage][outModel][mode];
  ColorProfile* proof = self->proofModel
                            ? self->profiles[kProofStage][DeviceModelIndex(self->proofModel)][mode]
                            : nullptr;
  // Keeps the default profile's use until the function returns, since out is a bare pointer to it.
  GcoRef<ColorProfile> defaultOut;
  // A StdProfile carries no engine profile, so the input profile of the same model stands in for
  // it, and after that the model's default.
  if (IsStd(out)) out = self->profiles[kInputStage][outModel][mode];
  if (!out || IsStd(out)) {
    defaultOut.reset(ColorMgrI_GetDefaultInputProfile(self, outKind, mode));
    out = defaultOut.get();
  }
  if (!out) {
    // No engine profile for the output model: through the default RGB
    // profile, then the device formulas.
    ColorProfile* finalOut = self->profiles[kOutputStage][outModel][mode];
    GcoRef<ColorProfile> rgb(ColorMgrI_GetDefaultInputProfile(self, kClrKindRGB, mode));
    ColorXform* first = rgb ? ColorMgrI_CreateTransform(self, profile, rgb.get(), mode, intent, flags)
                            : nullptr;
    if (first && finalOut) {
      // Two steps: the engine takes the source to the default RGB profile, then the device
      // formulas take RGB to the output model.
      ColorXform* second = StdXformNew(rgb.get(), finalOut, intent, flags);
      return ChainXformNew(first, second, intent, flags);
    }
    // Reached when one of the two halves is missing. What is left is the direct device formula, or
    // null without an output profile.
    GCO_Discard(first);
    return finalOut ? StdXformNew(profile, finalOut, intent, flags) : nullptr;
  }
  ColorXform* x = proof ? CMMCreateProofingTransform(self->cmm, profile, out, proof, intent,
                                                     self->proofIntents[src][mode], flags)
                        : ColorMgrI_CreateTransform(self, profile, out, mode, intent, flags);
  if (device && (mflags & kClrMgrSmarter)) x = Smarter(x);
  return x;
}

Clr* ColorMgrI_NewOutputColor(ColorMgrI* self, ClrKind kind) {
  return Clr_NewDevBase(ColorMgrI_GetOutputModel(self, kind));
}

Clr* ColorMgrI_NewOutputColorFor(ColorMgrI* self, ColorProfile* profile) {
  return ColorMgrI_NewOutputColor(self, ColorProfileGetKind(profile));
}

// Accepts kinds 1, 3 and 4; kind 2 throws RangeCheck and anything else is an internal fault. A
// managed colour is a clone of a prototype made once per kind.
Clr* ColorMgrI_NewColor(ColorMgrI* self, ClrKind kind) {
  if (!(kind >= 1 && kind <= 4)) RT_FAIL("assert: model >= 1 && model <= 4");
  if (kind == 2) RT_THROW_ERR(kErr_RangeCheck);
  // Asked before the prototype is looked at, because it may run a configuration, and that drops
  // the prototypes.
  if (ColorMgrI_IsUnmanaged(self, kind)) return Clr_NewDevBase(kind);
  Clr*& proto = self->deviceColors[kind - 1];
  if (!proto) proto = ClrCmsDev_NewForKind(kind);
  return GenericClone(proto);
}

// Uses change hands without being counted: the slot takes the caller's use of the colour, and the
// old colour is returned with the slot's. After swapping in null, the next ColorMgrI_NewColor of
// that kind makes a fresh prototype.
Clr* ColorMgrI_SwapDeviceColor(ColorMgrI* self, ClrKind kind, Clr* colour) {
  if (!(kind >= 1 && kind <= 4)) RT_FAIL("assert: model >= 1 && model <= 4");
  Clr* old = self->deviceColors[kind - 1];
  self->deviceColors[kind - 1] = colour;
  return old;
}

// The colorant database is asked first. Null from it means that it has no answer, and the general
// DeviceN colour is made instead. ColorMgrI_NewSeparation follows the same pattern.
Clr* ColorMgrI_NewDeviceN(ColorMgrI* self, const char* const* names, int32_t n, Clr* alternate,
                          Function* tint) {
  if (self->colorantDB)
    if (Clr* c = gco::vcall<ColorantDBOp::NewDeviceN>(self->colorantDB, names, n, alternate, tint))
      return c;
  return ClrDev_New(names, n, alternate, tint);
}

Clr* ColorMgrI_NewSeparation(ColorMgrI* self, const char* name, Clr* alternate, Function* tint) {
  if (self->colorantDB)
    if (Clr* c = gco::vcall<ColorantDBOp::NewSeparation>(self->colorantDB, name, alternate, tint))
      return c;
  return ClrSep_New(name, alternate, tint);
}

// Takes over one use of db and releases the previous database. Passing the one already held
// changes no use count.
void ColorMgrI_SetColorantDB(ColorMgrI* self, ColorantDB* db) {
  ColorantDB* old = self->colorantDB;
  self->colorantDB = db;
  if (old != db) GCO_Discard(old);
}

ColorantDB* ColorMgrI_GetColorantDB(ColorMgrI* self) { return self->colorantDB; }

// ----- loading profiles --------------------------------------------------------------------------

// "Gray [temperature [gamma]]": a gray profile.
ColorProfile* GrayFromName(ColorMgrI* self, const char* rest) {
  // Defaults for missing, unreadable or out-of-range words. For "Gray 5000 2.2" the rest is "5000
  // 2.2", giving 5000 K and gamma 2.2; "Gray 500" falls below the 1000 K limit and gives 5003 K
  // and 2.2.
  double kelvin = 5003, gamma = 2.2;
  char tokens[2][64] = {{0}, {0}};
  int count = 0;
  for (const char* p = rest; *p && count < 2;) {
    while (*p == ' ') ++p;
    // Trailing spaces end the scan here instead of counting as an empty word.
    if (!*p) break;
    size_t n = 0;
    while (p[n] && p[n] != ' ') ++n;
    // A long word is cut to 63 characters, while p still moves on by its full length, so the
    // cut-off tail is not read as the next word.
    size_t keep = n < sizeof tokens[0] - 1 ? n : sizeof tokens[0] - 1;
    std::memcpy(tokens[count], p, keep);
    tokens[count][keep] = 0;
    ++count;
    p += n;
  }
  // Has no value until rt_str2double succeeds; the order of the && terms keeps it from being read
  // before that.
  double v;
  if (count >= 1 && rt_str2double(tokens[0], &v) && v >= 1000 && v <= 100000)
    kelvin = std::trunc(v);
  if (count >= 2 && rt_str2double(tokens[1], &v) && v > 0 && v <= 10) gamma = v;
  double white[3];
  if (!CMMWhitePointFromTemp(self->cmm, kelvin, white)) return nullptr;
  return CMMCreateGrayProfile(self->cmm, white, static_cast<float>(gamma));
}

// The white point from the temperature is already in the form the engine wants, so the XYZ
// conversion of ColorMgrI_CreateLabProfile is not needed.
ColorProfile* LabFromTemp(ColorMgrI* self, double kelvin) {
  double white[3];
  if (!CMMWhitePointFromTemp(self->cmm, kelvin, white)) return nullptr;
  return CMMCreateLabProfile(self->cmm, white);
}

// Tries the name as given, then the added directories by index, then the search path, then "color"
// under the search path. The first file that opens as a profile wins.
ColorProfile* ProfileFile(ColorMgrI* self, const char* name) {
  std::string file = name;
  // A dot anywhere counts as an extension, even one in a directory part of the name.
  if (file.find('.') == std::string::npos) file += ".icc";
  if (ColorProfile* p = CMMOpenProfileFile(self->cmm, file.c_str())) return p;
  if (self->directories) {
    int32_t n = gco::vcall<StringArrayOp::Count>(self->directories);
    for (int32_t i = 0; i < n; ++i) {
      std::string path = gco::vcall<StringArrayOp::At>(self->directories, i);
      path += file;
      if (ColorProfile* p = CMMOpenProfileFile(self->cmm, path.c_str())) return p;
    }
  }
  char buffer[kFFsNameSize];
  if (FFS_ApplySearchPath(buffer, sizeof buffer, file.c_str()))
    if (ColorProfile* p = CMMOpenProfileFile(self->cmm, buffer)) return p;
  char joined[kFFsNameSize] = "color";
  FFS_CatPath(joined, sizeof joined, file.c_str());
  if (FFS_ApplySearchPath(buffer, sizeof buffer, joined))
    if (ColorProfile* p = CMMOpenProfileFile(self->cmm, buffer)) return p;
  return nullptr;
}

// The caller gets its own use of the profile. Built-in names are tried before files, so a file
// called exactly like one of them is not reached by that name. Failures are logged but not cached,
// so a file that appears later can still be loaded.
ColorProfile* ColorMgrI_LoadProfile(ColorMgrI* self, const char* name) {
  if (!name) return nullptr;
  // The cache is keyed by the full name as passed in, not by the bounded copy made below.
  if (auto* cached = static_cast<ColorProfile*>(StrMapGet(self->cache, name))) {
    GCO_Use(cached);
    return cached;
  }
  char copy[256];
  rt_strncpyz(copy, sizeof copy, name, static_cast<int64_t>(std::strlen(name)));
  ColorProfile* p = nullptr;
  int spec = -1;
  for (int i = 0; i < 16; ++i)
    if (std::strcmp(copy, gRgbSpecs[i].name) == 0) spec = i;
  if (spec >= 0) {
    p = ColorMgrI_ProfileFromRgbSpec(self, spec);
  } else if (std::strcmp(copy, "sRGB") == 0) {
    // The nulls leave white, primaries and gammas to the engine.
    p = CMMCreateRGBProfileXYZ(self->cmm, nullptr, nullptr, nullptr);
  } else if (std::strncmp(copy, "Gray ", 5) == 0) {
    // The trailing space is part of the match: "Gray" alone is looked up as a file.
    p = GrayFromName(self, copy + 5);
  } else if (std::strcmp(copy, "CIELAB D50") == 0 || std::strcmp(copy, "CIELAB") == 0) {
    p = LabFromTemp(self, 5003);
  } else if (std::strcmp(copy, "CIELAB D65") == 0) {
    p = LabFromTemp(self, 6504);
  } else {
    p = ProfileFile(self, copy);
  }
  if (!p) {
    rt_Log(kLogProfiles, "ColorMgr: failed to load profile %s", name);
    return nullptr;
  }
  // One use goes to the cache, which owns its entries, and the other to the caller.
  GCO_Use(p);
  StrMapPut(self->cache, name, p);
  rt_Log(kLogProfiles, "ColorMgr: loaded profile %s", name);
  return p;
}

// ----- configuration ------------------------------------------------------------------------------

std::string Key(const char* name, std::initializer_list<const char*> parts) {
  // Builds configuration keys such as ColorProfile[Output][CMYK][All], cut to 255 characters.
  std::string k = name;
  for (const char* p : parts) (k += '[') += p, k += ']';
  return k.size() > 255 ? k.substr(0, 255) : k;
}

// The modes a usage name covers.
void UsageModes(const char* usage, bool modes[4]) {
  for (int m = 0; m < 4; ++m) modes[m] = false;
  if (std::strcmp(usage, "All") == 0) {
    for (int m = 0; m < 4; ++m) modes[m] = true;
  } else if (std::strcmp(usage, "Vector") == 0) {
    // Fill, Stroke and Text: everything but Image.
    modes[0] = modes[1] = modes[3] = true;
  } else {
    for (int m = 0; m < 4; ++m) modes[m] = std::strcmp(usage, kModeNames[m]) == 0;
  }
}

// Runs from general to specific, and ReadConfig relies on that: a later usage overwrites an
// earlier one. With A under "All" and B under "Image", images get B and the other three modes get
// A.
constexpr const char* kUsages[6] = {"All", "Vector", "Fill", "Stroke", "Image", "Text"};

// Goes through the ordinary setters, so the manager is marked dirty as needed. Keys that are
// absent leave the current settings alone, which allows a second run over a manager that already
// has values.
void ReadConfig(ColorMgrI* self) {
  for (int stage = 0; stage < 3; ++stage)
    for (int model = 0; model < 3; ++model)
      for (const char* usage : kUsages) {
        const char* name = ini_GetString(Key("ColorProfile", {kStageNames[stage], kModelNames[model], usage}).c_str());
        if (!name) continue;
        bool modes[4];
        UsageModes(usage, modes);
        for (int m = 0; m < 4; ++m) {
          if (!modes[m]) continue;
          // A profile of the wrong model is ignored like one that fails to load.
          rt_TryBlock blk;
          RT_TRY(blk) { ColorMgrI_SetProfileByName(self, stage, kModelKinds[model], m, name); }
          RT_CATCH(blk) {
            // Only a model mismatch is tolerated; other errors, such as lack of memory, go on to
            // the caller.
            if (blk.code != Error_Code(kErr_TypeError)) rt_RethrowException(&blk.code);
            rt_Warning_printf(__FILE__, __LINE__, "ColorMgr: profile %s does not fit %s", name,
                              kModelNames[model]);
          }
        }
      }
  for (int model = 0; model < 3; ++model)
    for (const char* usage : kUsages) {
      bool modes[4];
      UsageModes(usage, modes);
      auto each = [&](auto&& f) {
        for (int m = 0; m < 4; ++m)
          if (modes[m]) f(m);
      };
      // The first round reads "Intent", the second "ProofIntent". A text that matches none of the
      // four names leaves the intent as it was.
      for (int which = 0; which < 2; ++which) {
        const char* text = ini_GetString(Key(which ? "ProofIntent" : "Intent", {kModelNames[model], usage}).c_str());
        if (!text) continue;
        for (uint32_t i = 0; i < 4; ++i)
          if (std::strcmp(text, kIntentNames[i]) == 0)
            each([&](int m) { (which ? self->proofIntents : self->intents)[model][m] = i; });
      }
      // The default of -1 tells a missing key from one set to false. Without it, a missing "Image"
      // key would clear what "All" had just set.
      int32_t bpc = ini_GetBool(Key("BlackPointCompensation", {kModelNames[model], usage}).c_str(), -1);
      if (bpc >= 0)
        each([&](int m) { ColorMgrI_SetFlag(self, kModelKinds[model], m, kClrMgrBlackPoint, bpc); });
      int32_t smart = ini_GetBool(Key("SmarterTransform", {kModelNames[model], usage}).c_str(), -1);
      if (smart >= 0)
        each([&](int m) { ColorMgrI_SetFlag(self, kModelKinds[model], m, kClrMgrSmarter, smart); });
    }
}

// The lowest mode wins, so Fill is preferred when several are set.
ColorProfile* FirstOf(ColorProfile* const modes[4]) {
  for (int m = 0; m < 4; ++m)
    if (modes[m]) return modes[m];
  return nullptr;
}

// The device colour prototypes go too, as they were made under the old configuration. The slots
// must end up null: ColorMgrI_Configure skips a filled transform slot, and ColorMgrI_NewColor
// makes a prototype only for an empty one.
void ReleaseTransforms(ColorMgrI* self) {
  for (auto& row : self->transforms)
    for (ColorXform*& x : row) GCO_DisPtr(&x);
  for (Clr*& c : self->deviceColors) GCO_DisPtr(&c);
}

void ColorMgrI_Configure(ColorMgrI* self) {
  // Cleared first because ColorMgrI_GetOutputModel, called below, would otherwise start the
  // configuration again without end. It also stays cleared after the failure thrown at the end, so
  // that is reported once and later calls use the replacements.
  self->dirty = 0;
  // 1. Output and proof stages: empty modes take the first profile found.
  int outputs = 0, lastOutput = -1, lastProof = 0;
  for (int stage : {kOutputStage, kProofStage})
    for (int model = 0; model < 3; ++model) {
      // With a profile set for Image alone, for instance, the other three modes share that one.
      ColorProfile** slots = self->profiles[stage][model];
      ColorProfile* first = FirstOf(slots);
      if (!first) continue;
      for (int m = 0; m < 4; ++m)
        if (!slots[m]) StoreShared(&slots[m], first);
      if (stage == kOutputStage) {
        ++outputs;
        // Ends up as the highest model with an output profile. It decides the output model when
        // RGB has none: Gray and CMYK outputs give CMYK.
        lastOutput = model;
      } else {
        lastProof = model;
      }
    }
  // 2. Output and proof models.
  if (!self->outputModel && outputs > 0)
    self->outputModel = HasOutput(self, 1) ? kClrKindRGB : kModelKinds[lastOutput];
  // Without a proof profile this is Gray, whose proof slots are then empty; anyProof tells the two
  // cases apart.
  self->proofModel = kModelKinds[lastProof];
  bool anyProof = false;
  for (int model = 0; model < 3; ++model) anyProof = anyProof || FirstOf(self->profiles[kProofStage][model]);
  // 3. Input stage.
  if (outputs > 0)
    for (int model = 0; model < 3; ++model) {
      ColorProfile** slots = self->profiles[kInputStage][model];
      // An empty input mode takes the model's first input profile, else the output profile of the
      // same model, else the default.
      ColorProfile* first = FirstOf(slots);
      for (int m = 0; m < 4; ++m) {
        if (slots[m]) continue;
        if (first) {
          StoreShared(&slots[m], first);
        } else if (ColorProfile* out = self->profiles[kOutputStage][model][m]) {
          // Input and output then hold the same profile, so colours already in the output model
          // need no transform unless there is a proof.
          StoreShared(&slots[m], out);
        } else {
          // Store and not StoreShared, since the default profile arrives with a use of its own. It
          // may be null, and step 5 then skips the slot.
          Store(&slots[m], ColorMgrI_GetDefaultInputProfile(self, kModelKinds[model], m));
        }
      }
    }
  // 4. Everything made before goes.
  ReleaseTransforms(self);
  if (outputs == 0) return;
  // 5. The transforms. One the engine cannot make is replaced by the device
  // formulas, so that no slot a colour later calls is left empty; the
  // failure is then reported.
  bool failed = false;
  int proofModel = DeviceModelIndex(self->proofModel);
  for (int src = 0; src < 3; ++src) {
    int outModel = DeviceModelIndex(ColorMgrI_GetOutputModel(self, kModelKinds[src]));
    for (int mode = 0; mode < 4; ++mode) {
      // Already filled by the sharing loop of an earlier mode.
      if (self->transforms[src][mode]) continue;
      ColorProfile* in = self->profiles[kInputStage][src][mode];
      ColorProfile* out = self->profiles[kOutputStage][outModel][mode];
      if (!in || !out) continue;
      ColorProfile* proof = nullptr;
      if (anyProof) {
        proof = self->profiles[kProofStage][proofModel][mode];
        if (!proof) proof = FirstOf(self->profiles[kProofStage][proofModel]);
      }
      // Nothing to convert; the slot stays null. With a proof the conversion is still needed, to
      // show the proof's effect.
      if (!proof && in == out) continue;
      uint32_t intent = self->intents[src][mode], flags = self->engineFlags[src][mode];
      uint32_t mflags = self->managerFlags[src][mode];
      ColorXform* x;
      // A StdProfile cannot take part in an engine proof, so with one as output, input or proof
      // the transform is made without proofing.
      if (IsStd(out)) x = ColorMgrI_CreateTransform(self, in, out, mode, intent, flags);
      else if (proof)
        x = IsStd(in) || IsStd(proof)
                ? ColorMgrI_CreateTransform(self, in, out, mode, intent, flags)
                : CMMCreateProofingTransform(self->cmm, in, out, proof, intent,
                                             self->proofIntents[src][mode], flags);
      else x = ColorMgrI_CreateTransform(self, in, out, mode, intent, flags);
      if (!x) {
        rt_Warning_Message("Color Manager Configuration Failed", __FILE__, __LINE__);
        failed = true;
        // Fresh StdProfiles stand in for the real ones, so the device formulas of the two models
        // apply. The replacement is not wrapped by Smarter.
        GcoRef<ColorProfile> a(StdProfileNew(kModelKinds[src]));
        GcoRef<ColorProfile> b(StdProfileNew(kModelKinds[outModel]));
        x = StdXformNew(a.get(), b.get(), intent, flags);
      } else if (mflags & kClrMgrSmarter) {
        x = Smarter(x);
      }
      self->transforms[src][mode] = x;
      // Later modes with the same settings share it.
      for (int later = mode + 1; later < 4; ++later) {
        if (self->transforms[src][later]) continue;
        ColorProfile* laterProof = nullptr;
        if (anyProof) {
          laterProof = self->profiles[kProofStage][proofModel][later];
          if (!laterProof) laterProof = FirstOf(self->profiles[kProofStage][proofModel]);
        }
        // Everything that went into making x must agree. The proof intent counts only when there
        // is a proof, as it has no effect otherwise.
        bool same = self->profiles[kInputStage][src][later] == in &&
                    self->profiles[kOutputStage][outModel][later] == out && laterProof == proof &&
                    self->intents[src][later] == intent && self->engineFlags[src][later] == flags &&
                    self->managerFlags[src][later] == mflags &&
                    (!proof || self->proofIntents[src][later] == self->proofIntents[src][mode]);
        if (!same) continue;
        GCO_Use(x);
        self->transforms[src][later] = x;
      }
    }
  }
  // Thrown after the last slot is done, so a caller that catches it has a complete, usable set of
  // transforms.
  if (failed) RT_THROW_MSG(Error_Code(kErr_DataError), "Color Manager Configuration Failed");
}

// ----- construction -----------------------------------------------------------------------------

ColorMgrI* ColorMgrI_NewSlot(GcoClass* c, CMM* cmm) {
  ColorMgrIBind_C(c);
  auto* self = GenericAlloc<ColorMgrI>(c);
  // Releases the half-built manager if reading the configuration throws.
  GcoRef<ColorMgrI> guard(self);
  // No use is added here although ColorMgrI_Destroy releases one, so a caller's engine passes to
  // the manager.
  self->cmm = cmm ? cmm : GetDefaultCMM();
  self->cache = StrMapNewOwning();
  self->dirty = 1;
  ReadConfig(self);
  // Replaces the profiles just read: input and output get the StdProfile of their model and the
  // proof slots become empty. The intents and flags from the configuration stay, and a plain
  // manager starts out unmanaged.
  for (int model = 0; model < 3; ++model) {
    GcoRef<ColorProfile> std(StdProfileNew(kModelKinds[model]));
    for (int m = 0; m < 4; ++m) {
      StoreShared(&self->profiles[kInputStage][model][m], std.get());
      // The same object as in the input slot, which is why a model converted to itself needs no
      // transform by default.
      StoreShared(&self->profiles[kOutputStage][model][m], std.get());
      Store(&self->profiles[kProofStage][model][m], nullptr);
    }
  }
  return guard.release();
}

ColorMgrI* ColorMgrI_NewConfiguredSlot(GcoClass* c, CMM* cmm) {
  ColorMgrI* self = ColorMgrI_NewSlot(c, cmm);
  GcoRef<ColorMgrI> guard(self);
  // The second reading puts the configured profiles over the StdProfiles that ColorMgrI_NewSlot
  // stored. Slots without a configured profile keep the StdProfile.
  ReadConfig(self);
  return guard.release();
}

void ColorMgrI_Destroy(ColorMgrI* self) {
  ReleaseTransforms(self);
  for (auto& stage : self->profiles)
    for (auto& model : stage)
      for (ColorProfile*& p : model) GCO_DisPtr(&p);
  for (auto& model : self->defaultInput)
    for (ColorProfile*& p : model) GCO_DisPtr(&p);
  GCO_DisPtr(&self->colorantDB);
  GCO_DisPtr(&self->cache);
  GCO_DisPtr(&self->directories);
  GCO_DisPtr(&self->cmm);
  // Comes last, after the members are released, because the object must not be touched once the
  // base class has destroyed it.
  gco::supercall<GenericOp::Destroy>(gColorMgr, gco::AsGeneric(self));
}

// A manager is shared, not copied: the clone is the same object with one more use, so a change
// through one is seen through the other.
Generic* ColorMgrI_Clone(ColorMgrI* self) {
  GCO_Use(self);
  return gco::AsGeneric(self);
}

int ColorMgrI_FactoryInit(GcoClass* c) {
  Generic_FactoryInit(c);
  CMMiBind();
  return 0;
}

void ColorMgrI_FactoryDone(GcoClass* c) {
  // Acts for this class itself and not for a derived one. The global manager has to go before its
  // class does.
  if (c == gColorMgrI) ColorMgr_SetTheColorMgr(nullptr);
}

}  // namespace

// ----- functions --------------------------------------------------------------------------------

ColorMgr* ColorMgr_GetTheColorMgr() {
  // The manager is lent, and is made from the configuration on first call. If that throws, the
  // error is swallowed and null returned, so callers need a fallback. The global then stays null
  // and the next call tries again.
  if (gTheColorMgr) return gTheColorMgr;
  ColorMgr* made = nullptr;
  rt_TryBlock blk;
  RT_TRY(blk) { made = ColorMgrI_NewConfigured(nullptr); }
  RT_CATCH(blk) { made = nullptr; }
  gTheColorMgr = made;
  return made;
}

// Takes over the caller's use. The global is changed before the old manager is released, so code
// run by its destruction does not find it there. Setting the same manager again leaves the use
// count alone.
void ColorMgr_SetTheColorMgr(ColorMgr* manager) {
  ColorMgr* old = gTheColorMgr;
  gTheColorMgr = manager;
  if (old != manager) GCO_Discard(old);
}

void ColorMgr_Uninstall() {
  // Tests the global directly, so that uninstalling does not first create a manager. The manager's
  // own method does the removal, which lets a derived class act on it.
  if (gTheColorMgr) ColorMgrUninstall(gTheColorMgr);
}

Clr* ColorMgr_GetOutputSpace() {
  ColorMgr* m = ColorMgr_GetTheColorMgr();
  // CMYK is a preference passed to ColorMgrI_GetOutputModel, not a promise: a chosen output model
  // with a profile comes first. Without a manager the answer is RGB.
  return m ? ColorMgrNewOutputColor(m, kClrKindCMYK) : Clr_NewDevBase(kClrKindRGB);
}

const char* ColorMgr_GetModelString(ClrKind kind) {
  switch (kind) {
    case kClrKindGray:
      return "Gray";
    case kClrKindRGB:
      return "RGB";
    case kClrKindCMYK:
      return "CMYK";
    default:
      return nullptr;
  }
}

const char* ColorMgr_GetModeString(int32_t mode) {
  return mode >= 0 && mode <= 3 ? kModeNames[mode] : nullptr;
}

// Converts XYZ to Lab scaled to the unit range, limiting each component first.
void ColorMgr_XYZToLabUnit(ColorMgr* m, const double* xyz, const double* whiteXYZ, double* unit) {
  // About 1.99997, the largest value of the unsigned 1.15 fixed-point form that ICC profiles use
  // for XYZ.
  constexpr double kMaxXYZ = 1.0 + 32767.0 / 32768.0;
  double v[3], lab[3];
  // 2.5 becomes about 1.99997, -0.1 becomes 0 and 0.5 stays. Written as !(x > 0), the test also
  // turns NaN into 0, which x <= 0 would let through.
  for (int i = 0; i < 3; ++i) v[i] = !(xyz[i] > 0) ? 0 : (xyz[i] < kMaxXYZ ? xyz[i] : kMaxXYZ);
  ColorMgrXYZ2Lab(m, v, lab, whiteXYZ);
  CMM_LabToUnit(lab, unit);
}

// Falls back to a plain device colour when no manager can be made, so callers need not handle that
// case. The two functions below do the same with the general Separation and DeviceN colours.
Clr* Clr_NewBase(ClrKind kind) {
  ColorMgr* m = ColorMgr_GetTheColorMgr();
  return m ? ColorMgrNewColor(m, kind) : Clr_NewDevBase(kind);
}

Clr* Clr_NewSeparation(const char* name, Clr* alternate, Function* tint) {
  ColorMgr* m = ColorMgr_GetTheColorMgr();
  return m ? ColorMgrNewSeparation(m, name, alternate, tint) : ClrSep_New(name, alternate, tint);
}

Clr* Clr_NewDeviceN(const char* const* names, int32_t n, Clr* alternate, Function* tint) {
  ColorMgr* m = ColorMgr_GetTheColorMgr();
  return m ? ColorMgrNewDeviceN(m, names, n, alternate, tint) : ClrDev_New(names, n, alternate, tint);
}

// ----- classes -----------------------------------------------------------------------------------

GCO_CLASS(ColorantDB, {.instance = {}, .klass = {}})
GCO_CLASS(ColorMgr, {.instance = {}, .klass = {}})

GCO_CLASS(ColorMgrI,
          {
              .instance =
                  {gco::slot<GenericOp::Destroy, ColorMgrI_Destroy>(),
                   gco::slot<GenericOp::Clone, ColorMgrI_Clone>(),
                   gco::slot<ColorMgrOp::GetCMM, ColorMgrI_GetCMM>(),
                   gco::slot<ColorMgrOp::AddProfileDirectory, ColorMgrI_AddProfileDirectory>(),
                   gco::slot<ColorMgrOp::LoadProfile, ColorMgrI_LoadProfile>(),
                   gco::slot<ColorMgrOp::OpenProfileMemory, ColorMgrI_OpenProfileMemory>(),
                   gco::slot<ColorMgrOp::CreateLabProfile, ColorMgrI_CreateLabProfile>(),
                   gco::slot<ColorMgrOp::CreateRGBProfile, ColorMgrI_CreateRGBProfile>(),
                   gco::slot<ColorMgrOp::CreateGrayProfile, ColorMgrI_CreateGrayProfile>(),
                   gco::slot<ColorMgrOp::XYZ2Lab, ColorMgrI_XYZ2Lab>(),
                   gco::slot<ColorMgrOp::SetOutputModel, ColorMgrI_SetOutputModel>(),
                   gco::slot<ColorMgrOp::SetProfile, ColorMgrI_SetProfile>(),
                   gco::slot<ColorMgrOp::SetProfileByName, ColorMgrI_SetProfileByName>(),
                   gco::slot<ColorMgrOp::SetIntent, ColorMgrI_SetIntent>(),
                   gco::slot<ColorMgrOp::SetProofIntent, ColorMgrI_SetProofIntent>(),
                   gco::slot<ColorMgrOp::SetFlag, ColorMgrI_SetFlag>(),
                   gco::slot<ColorMgrOp::IsUnmanaged, ColorMgrI_IsUnmanaged>(),
                   gco::slot<ColorMgrOp::GetOutputModel, ColorMgrI_GetOutputModel>(),
                   gco::slot<ColorMgrOp::GetProfile, ColorMgrI_GetProfile>(),
                   gco::slot<ColorMgrOp::GetDefaultInputProfile, ColorMgrI_GetDefaultInputProfile>(),
                   gco::slot<ColorMgrOp::ProfileFromRgbSpec, ColorMgrI_ProfileFromRgbSpec>(),
                   gco::slot<ColorMgrOp::CreateTransform, ColorMgrI_CreateTransform>(),
                   gco::slot<ColorMgrOp::Uninstall, ColorMgrI_Uninstall>(),
                   gco::slot<ColorMgrOp::GetTransform, ColorMgrI_GetTransform>(),
                   gco::slot<ColorMgrOp::NewTransformForProfile, ColorMgrI_NewTransformForProfile>(),
                   gco::slot<ColorMgrOp::NewOutputColor, ColorMgrI_NewOutputColor>(),
                   gco::slot<ColorMgrOp::NewOutputColorFor, ColorMgrI_NewOutputColorFor>(),
                   gco::slot<ColorMgrOp::NewColor, ColorMgrI_NewColor>(),
                   gco::slot<ColorMgrOp::SwapDeviceColor, ColorMgrI_SwapDeviceColor>(),
                   gco::slot<ColorMgrOp::NewDeviceN, ColorMgrI_NewDeviceN>(),
                   gco::slot<ColorMgrOp::NewSeparation, ColorMgrI_NewSeparation>(),
                   gco::slot<ColorMgrOp::SetColorantDB, ColorMgrI_SetColorantDB>(),
                   gco::slot<ColorMgrOp::GetColorantDB, ColorMgrI_GetColorantDB>(),
                   gco::slot<ColorMgrIOp::Configure, ColorMgrI_Configure>()},
              .klass = {gco::slot<GenericCls::FactoryInit, ColorMgrI_FactoryInit>(),
                        gco::slot<GenericCls::FactoryDone, ColorMgrI_FactoryDone>(),
                        gco::slot<ColorMgrICls::New, ColorMgrI_NewSlot>(),
                        gco::slot<ColorMgrICls::NewConfigured, ColorMgrI_NewConfiguredSlot>()},
          })
