// The ICC engine adapter: the engine's private context, profiles and
// transforms over Little CMS 2.
#include <lcms2.h>
#include <lcms2_plugin.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "colour/cmm.h"
#include "runtime/rt_error.h"
#include "runtime/rt_string.h"
#include "streams/ffs.h"
#include "streams/ffs_file.h"

namespace {

// ----- the engine's context ------------------------------------------------------------------

cmsContext gContext = nullptr;
// Raised where a profile is wrapped or a transform is created, lowered in the two Destroy methods
// when a handle is closed. CloseEngine deletes the context only at zero, so a handle that is taken
// or closed without its count would break that test.
int64_t gEngineObjects = 0;  // live profiles and transforms holding engine handles
// Holds the text of the last error and is not cleared by a later success, so it means something
// only right after a call has failed.
char gLastError[256];
// Holds one use of the module. Class set-up or GetDefaultCMM fills it, SetDefaultCMM replaces it
// and CMMi_FactoryDone gives it up.
CMM* gDefaultCMM = nullptr;

// The engine asks for no block larger than this; a larger request (a damaged
// or hostile profile) is refused as if memory had run out.
constexpr cmsUInt32Number kEngineMaxBlock = 256u << 20;

// Nothing may leave an engine callback by throwing: a failed allocation
// answers null, which the engine reports as its own error.
void* EngineMalloc(cmsContext, cmsUInt32Number size) noexcept {
  // A size of zero is refused too, so a non-null answer stands for a block of at least one byte.
  if (size == 0 || size > kEngineMaxBlock) return nullptr;
  void* block = nullptr;
  try {
    // Two nets: RT_CATCH takes the runtime's own errors, the outer catch any other exception. The
    // function is noexcept, so whatever slipped past both would end the process.
    rt_TryBlock blk;
    RT_TRY(blk) { block = rt_alloc_(size, __FILE__, __LINE__); }
    RT_CATCH(blk) { block = nullptr; }
  } catch (...) {
    block = nullptr;
  }
  return block;
}

void EngineFree(cmsContext, void* block) noexcept {
  // The engine may hand over null, which has nothing to free.
  if (block) rt_free(block);
}

void* EngineRealloc(cmsContext ctx, void* block, cmsUInt32Number size) noexcept {
  // As with the standard realloc, a null block means a fresh allocation.
  if (!block) return EngineMalloc(ctx, size);
  // On refusal the old block is untouched and still belongs to the engine. A size of zero does not
  // free it either; the engine has to call EngineFree.
  if (size == 0 || size > kEngineMaxBlock) return nullptr;
  void* grown = nullptr;
  try {
    rt_TryBlock blk;
    RT_TRY(blk) { grown = rt_realloc_(block, size, __FILE__, __LINE__); }
    RT_CATCH(blk) { grown = nullptr; }
  } catch (...) {
    grown = nullptr;
  }
  return grown;
}

// Passed to cmsCreateContext, so the context itself is allocated through these functions as well.
// The three null entries are optional (zeroed, array and duplicate allocation); the engine then
// builds them on the malloc given here, and the size limit holds for them too.
cmsPluginMemHandler gMemPlugin = {
    {cmsPluginMagicNumber, 2000, cmsPluginMemHandlerSig, nullptr},
    EngineMalloc,
    EngineFree,
    EngineRealloc,
    nullptr,
    nullptr,
    nullptr,
};

void EngineError(cmsContext, cmsUInt32Number, const char* text) noexcept {
  // Keeps at most 255 characters and a terminator, so a longer message is cut. A null text leaves
  // an empty string, not the previous message.
  size_t i = 0;
  if (text)
    for (; text[i] && i + 1 < sizeof gLastError; ++i) gLastError[i] = text[i];
  gLastError[i] = 0;
}

// May be called repeatedly; a context that exists is kept. The profile constructors that use
// gContext call it first, while transform creation does not and counts on a profile having been
// made before.
void OpenEngine() {
  if (gContext) return;
  gLastError[0] = 0;
  gContext = cmsCreateContext(&gMemPlugin, nullptr);
  if (!gContext) RT_FAIL("assert: the colour engine's context");
  // The handler is attached to a finished context, so a failure inside cmsCreateContext leaves no
  // text in gLastError and is reported by the RT_FAIL above instead.
  cmsSetLogErrorHandlerTHR(gContext, EngineError);
}

void CloseEngine() {
  // A profile or transform still alive keeps the context (its memory then
  // shows as a leak in the allocator's count).
  if (gContext && gEngineObjects == 0) {
    // Clearing the pointer lets a later OpenEngine build a new context instead of using the
    // deleted one.
    cmsDeleteContext(gContext);
    gContext = nullptr;
  }
}

constexpr uint32_t kFormatSwap16 = 0x800;  // 16-bit samples in the opposite byte order

// The engine's colour-space code of a kind, in the format's colour-space
// field (Lab is code 10, the version 4 encoding). The engine optimises a
// transform (precomputed device links) only when its formats name their
// colour spaces: without them rows convert about ten times slower.
uint32_t SpaceCode(ClrKind kind) {
  switch (kind) {
    case kClrKindGray:
      return PT_GRAY;
    case kClrKindRGB:
      return PT_RGB;
    case kClrKindCMYK:
      return PT_CMYK;
    case kClrKindCMY:
      return PT_CMY;
    case kClrKindXYZ:
      return PT_XYZ;
    case kClrKindLab:
      return PT_Lab;
    // A kind without a code still converts, since the format carries the channel count separately;
    // it just loses the optimisation.
    default:
      return PT_ANY;
  }
}

// Packs the engine's format word: bytes per sample in the low three bits, channels from bit 3, the
// swap flag at bit 11, the colour space from bit 16. CMYK (code 6) with 16-bit samples gives 4 * 8
// + 2 = 0x22, plus 0x60000, so 0x60022, or 0x60822 when swapped. Adding works because the fields
// do not overlap, which needs a channel count below 16.
uint32_t Format(uint32_t channels, uint32_t bytes, ClrKind kind, bool swapped) {
  return channels * 8 + bytes + (swapped ? kFormatSwap16 : 0) + (SpaceCode(kind) << 16);
}

// Whether data of the declared order differs from the host's.
bool Swapped(int32_t order) {
  // A negative order means least significant byte first, a positive one most significant first,
  // and 0 the host's own. On a little-endian host, order 1 is swapped while -1 and 0 are not.
  bool lsb = IsNativeLSB() != 0;
  return (order < 0 && !lsb) || (order > 0 && lsb);
}

ClrKind KindOfSpace(cmsColorSpaceSignature s) {
  switch (s) {
    case cmsSigGrayData:
      return kClrKindGray;
    case cmsSigRgbData:
      return kClrKindRGB;
    case cmsSigCmykData:
      return kClrKindCMYK;
    case cmsSigCmyData:
      return kClrKindCMY;
    case cmsSigXYZData:
      return kClrKindXYZ;
    case cmsSigLabData:
      return kClrKindLab;
    default:
      // A space not listed gets kind 0. Its channel count is still right for the engine, because
      // Wrap takes it from the signature and not from the kind.
      return 0;
  }
}

double Clamp01(double v) {
  // Written as a negated test so that NaN also gives 0; v <= 0 would let it through to the integer
  // conversion in TransformDouble.
  if (!(v > 0)) return 0;
  return v < 1 ? v : 1;
}

// ----- ColorProfileI -------------------------------------------------------------------------

ColorProfile* ColorProfileI_Wrap(GcoClass* c, void* handle, int describe) {
  ColorProfileIBind_C(c);
  // The constructors pass the engine's result straight on, so this one test turns an engine
  // failure into a null profile for them.
  if (!handle) return nullptr;
  auto* self = GenericAlloc<ColorProfileI>(c);
  // From here on the profile owns the handle: ColorProfileI_Destroy closes it and lowers the count
  // again.
  ++gEngineObjects;
  self->handle = handle;
  cmsColorSpaceSignature space = cmsGetColorSpace(static_cast<cmsHPROFILE>(handle));
  self->kind = KindOfSpace(space);
  self->nChannels = cmsChannelsOf(space);
  // Asked for with profiles read from data and with the built-in sRGB one. The Lab, gray and RGB
  // profiles made from numbers get no description, so ColorProfileI_IsSame answers 0 for them,
  // even when one is compared with itself.
  if (describe) {
    char text[256];
    cmsUInt32Number n = cmsGetProfileInfoASCII(static_cast<cmsHPROFILE>(handle), cmsInfoDescription,
                                               "en", "US", text, sizeof text);
    if (n > 0) {
      // A description longer than the buffer is cut, and this makes sure that it ends in a
      // terminator before rt_strdup reads it.
      text[sizeof text - 1] = 0;
      self->description = rt_strdup(text);
    }
  }
  return &self->super;
}

// Reads a whole file through the library's streams (at most
// kCmmMaxProfileSize bytes); false when it cannot be opened or read, or is
// larger.
bool ReadWholeFile(const char* path, std::vector<uint8_t>* data) {
  bool ok = false;
  rt_TryBlock blk;
  RT_TRY(blk) {
    GcoRef<FFsOS> file(FFsOSOpen(path, FFS_READ));
    if (file) {
      uint8_t chunk[16384];
      for (;;) {
        int64_t got = FFsRead(file.get(), chunk, sizeof chunk);
        if (got <= 0) break;
        // Tested before appending, so the vector does not grow past the limit. Clearing it is what
        // makes the function answer false: earlier chunks have already set ok, and the empty test
        // after the loop takes that back.
        if (static_cast<int64_t>(data->size()) + got > kCmmMaxProfileSize) {
          data->clear();
          break;
        }
        data->insert(data->end(), chunk, chunk + got);
        ok = true;
      }
      if (data->empty()) ok = false;
    }
  }
  RT_CATCH(blk) { ok = false; }
  return ok;
}

ColorProfile* ColorProfileI_FromMemory(GcoClass* c, const void* data, int64_t size) {
  OpenEngine();
  if (!data || size <= 0 || size > kCmmMaxProfileSize) return nullptr;
  // The caller may free the data afterwards, because the engine makes its own copy of a block it
  // opens for reading. ColorProfileI_FromFile depends on this, as its vector ends with the call.
  return ColorProfileI_Wrap(
      c, cmsOpenProfileFromMemTHR(gContext, data, static_cast<cmsUInt32Number>(size)), 1);
}

ColorProfile* ColorProfileI_FromFile(GcoClass* c, const char* path) {
  std::vector<uint8_t> data;
  // Reading the file here and not in the engine keeps file access in the library's streams; from
  // then on the profile is treated like one from memory, with the same size limit and a
  // description.
  if (!path || !ReadWholeFile(path, &data)) return nullptr;
  return ColorProfileI_FromMemory(c, data.data(), static_cast<int64_t>(data.size()));
}

cmsCIExyY XyY(const double* v) { return cmsCIExyY{v[0], v[1], v[2]}; }

ColorProfile* ColorProfileI_Lab(GcoClass* c, const double* white) {
  OpenEngine();
  cmsCIExyY wp = XyY(white);
  return ColorProfileI_Wrap(c, cmsCreateLab2ProfileTHR(gContext, white ? &wp : nullptr), 0);
}

ColorProfile* ColorProfileI_Gray(GcoClass* c, const double* white, double gamma) {
  OpenEngine();
  cmsToneCurve* curve = cmsBuildGamma(gContext, gamma);
  if (!curve) return nullptr;
  cmsCIExyY wp = XyY(white);
  cmsHPROFILE h = cmsCreateGrayProfileTHR(gContext, &wp, curve);
  // The profile holds its own copy of the curve, so this one is freed whether or not the profile
  // was made. A null h goes on to Wrap, which returns null.
  cmsFreeToneCurve(curve);
  return ColorProfileI_Wrap(c, h, 0);
}

ColorProfile* ColorProfileI_RGB(GcoClass* c, const double* white, const double* primaries,
                                const double* gammas) {
  OpenEngine();
  cmsCIExyY wp = XyY(white);
  // Nine numbers: x, y and Y for red, then for green, then for blue.
  cmsCIExyYTRIPLE prim = {XyY(primaries), XyY(primaries + 3), XyY(primaries + 6)};
  cmsToneCurve* curves[3] = {nullptr, nullptr, nullptr};
  bool ok = true;
  // Without gammas no curves are passed to the engine. With them, the && stops building at the
  // first failure: if the second curve fails, the third is not tried, h becomes null and the loop
  // below frees the first one.
  if (gammas)
    for (int i = 0; i < 3; ++i) ok = ok && (curves[i] = cmsBuildGamma(gContext, gammas[i]));
  cmsHPROFILE h = ok ? cmsCreateRGBProfileTHR(gContext, &wp, &prim, gammas ? curves : nullptr)
                     : nullptr;
  for (cmsToneCurve* t : curves)
    if (t) cmsFreeToneCurve(t);
  return ColorProfileI_Wrap(c, h, 0);
}

ColorProfile* ColorProfileI_RGBFromXYZ(GcoClass* c, const double* white, const double* primariesXYZ,
                                       const double* gammas) {
  OpenEngine();
  // No primaries means the engine's sRGB profile; white and gammas are then ignored. It is wrapped
  // with its description so that ColorProfileI_IsSame can recognise it.
  if (!primariesXYZ) return ColorProfileI_Wrap(c, cmsCreate_sRGBProfileTHRV(gContext, 2.1), 1);
  double xyY[9];
  // Only the primaries are converted, since white already arrives as xyY. XYZ (0.5, 0.25, 0.25)
  // has the sum 1 and becomes x = 0.5, y = 0.25, Y = 0.25.
  for (int i = 0; i < 3; ++i) {
    cmsCIEXYZ xyz = {primariesXYZ[3 * i], primariesXYZ[3 * i + 1], primariesXYZ[3 * i + 2]};
    cmsCIExyY p;
    cmsXYZ2xyY(&p, &xyz);
    xyY[3 * i] = p.x;
    xyY[3 * i + 1] = p.y;
    xyY[3 * i + 2] = p.Y;
  }
  return ColorProfileI_RGB(c, white, xyY, gammas);
}

void ColorProfileI_Destroy(ColorProfileI* self) {
  if (self->handle) {
    cmsCloseProfile(static_cast<cmsHPROFILE>(self->handle));
    self->handle = nullptr;
    --gEngineObjects;
  }
  rt_free(self->description);
  self->description = nullptr;
  // Comes last because the parent's Destroy finishes off the object; its fields must not be
  // touched afterwards.
  gco::supercall<GenericOp::Destroy>(gColorProfile, gco::AsGeneric(self));
}

// Profiles and transforms own engine handles: a clone shares the object.
Generic* SharedClone(Generic* self) {
  // The caller gets one more use of the same object and must give it up like any other. For a
  // transform, this means that clones also share the buffer formats last set by UseFormats.
  GCO_Use(self);
  return self;
}

ClrKind ColorProfileI_GetKind(ColorProfileI* self) { return self->kind; }

int ColorProfileI_IsSubtractive(ColorProfileI* self) {
  ClrKind k = self->kind;
  // Tests for the additive kinds, so the rest counts as subtractive: CMYK, CMY and also a space
  // that KindOfSpace could not name.
  return (k == kClrKindGray || k == kClrKindRGB || k == kClrKindLab || k == kClrKindXYZ) ? 0 : 1;
}

int32_t ColorProfileI_GetNComponents(ColorProfileI* self) {
  return static_cast<int32_t>(self->nChannels);
}

int64_t ColorProfileI_GetSavedSize(ColorProfileI* self) {
  cmsUInt32Number n = 0;
  // With a null buffer the engine writes nothing and only reports the size needed. A failure gives
  // 0, which ColorProfileI_SaveToFile takes as nothing to save.
  if (!cmsSaveProfileToMem(static_cast<cmsHPROFILE>(self->handle), nullptr, &n)) return 0;
  return n;
}

int64_t ColorProfileI_SaveToMemory(ColorProfileI* self, void* buffer, int64_t size) {
  // The engine counts in 32 bits, so a larger size is refused here and not cut by the cast below.
  // Callers get the size to allocate from ColorProfileI_GetSavedSize.
  if (!buffer || size <= 0 || size > UINT32_MAX) return 0;
  cmsUInt32Number n = static_cast<cmsUInt32Number>(size);
  if (!cmsSaveProfileToMem(static_cast<cmsHPROFILE>(self->handle), buffer, &n)) return 0;
  return n;
}

// Written through the library's streams, never by the engine.
int ColorProfileI_SaveToFile(ColorProfileI* self, const char* path) {
  int64_t size = ColorProfileI_GetSavedSize(self);
  if (size <= 0 || !path) return 0;
  // The profile is complete in memory before the file is created, so an engine failure does not
  // leave an empty file behind.
  std::vector<uint8_t> data(static_cast<size_t>(size));
  if (ColorProfileI_SaveToMemory(self, data.data(), size) <= 0) return 0;
  int ok = 0;
  rt_TryBlock blk;
  RT_TRY(blk) {
    GcoRef<FFs> file(FFS_Create(path));
    if (file) {
      FFsWrite(file.get(), data.data(), size);
      // Closed inside the try block, so that an error raised while closing also ends in 0; ok is
      // set only after that.
      FFsClose(file.get());
      ok = 1;
    }
  }
  RT_CATCH(blk) { ok = 0; }
  return ok;
}

int ColorProfileI_IsSame(ColorProfileI* self, ColorProfile* other) {
  auto* o = SafeCast<ColorProfileI>(other);
  // Compares descriptions, not contents: two different profiles with the same text count as the
  // same. A profile that is not the engine's, or has no description, is never the same.
  if (!o || !self->description || !o->description) return 0;
  // Two descriptions that both start with "sRGB " match whatever follows, so "sRGB IEC61966-2.1"
  // equals "sRGB built-in". Otherwise the whole text must agree, ignoring case.
  if (rt_strnicmp(self->description, "sRGB ", 5) == 0 && rt_strnicmp(o->description, "sRGB ", 5) == 0)
    return 1;
  return rt_stricmp(self->description, o->description) == 0 ? 1 : 0;
}

// ----- transforms -----------------------------------------------------------------------------

ClrKind ColorXformPartial_GetKindIn(ColorXformPartial* x) { return x->kindIn; }
int32_t ColorXformPartial_GetNComponentsIn(ColorXformPartial* x) {
  return static_cast<int32_t>(x->nIn);
}
ClrKind ColorXformPartial_GetKindOut(ColorXformPartial* x) { return x->kindOut; }
int32_t ColorXformPartial_GetNComponentsOut(ColorXformPartial* x) {
  return static_cast<int32_t>(x->nOut);
}
uint32_t ColorXformPartial_GetIntent(ColorXformPartial* x) { return x->intent; }

void ColorXformPartial_TransformDouble(ColorXformPartial* x, const double* in, double* out,
                                       int64_t n) {
  uint16_t a[kClrMaxComps], b[kClrMaxComps];
  uint32_t nIn = x->nIn < kClrMaxComps ? x->nIn : kClrMaxComps;
  uint32_t nOut = x->nOut < kClrMaxComps ? x->nOut : kClrMaxComps;
  // Goes through the object's own Transform16 slot, one pixel at a time in host byte order, so a
  // derived class gets floating-point conversion by supplying just Transform16. The price is a
  // slot call per pixel.
  ColorXform* self = &x->super;
  for (int64_t p = 0; p < n; ++p, in += x->nIn, out += x->nOut) {
    // Samples are expected from 0 to 1; others are clamped. The cast drops the fraction: 0.5 gives
    // 32767.5, stored as 32767. Lab values must first be brought into this range, as CMM_LabToUnit
    // does.
    for (uint32_t i = 0; i < nIn; ++i) a[i] = static_cast<uint16_t>(65535 * Clamp01(in[i]));
    ColorXformTransform16(self, reinterpret_cast<const uint8_t*>(a), 0,
                          reinterpret_cast<uint8_t*>(b), 0, 1);
    for (uint32_t i = 0; i < nOut; ++i) out[i] = b[i] / 65535.0;
  }
}

void ColorXformPartial_TransformFloat(ColorXformPartial* x, const float* in, float* out, int64_t n) {
  double a[kClrMaxComps], b[kClrMaxComps];
  uint32_t nIn = x->nIn < kClrMaxComps ? x->nIn : kClrMaxComps;
  uint32_t nOut = x->nOut < kClrMaxComps ? x->nOut : kClrMaxComps;
  for (int64_t p = 0; p < n; ++p, in += x->nIn, out += x->nOut) {
    for (uint32_t i = 0; i < nIn; ++i) a[i] = in[i];
    // Calls the slot, not the function above, so a class with its own TransformDouble serves float
    // input too. With the inherited one, the result still has just 16 bits of precision.
    ColorXformTransformDouble(&x->super, a, b, 1);
    for (uint32_t i = 0; i < nOut; ++i) out[i] = static_cast<float>(b[i]);
  }
}

ColorXformPartial* ColorXformI_New(GcoClass* c, ColorProfile* in, ColorProfile* out,
                                   uint32_t intent, uint32_t flags) {
  ColorXformIBind_C(c);
  // The cast relies on the object being allocated for class c, not for the partial type, and on
  // super being the first member of ColorXformI.
  auto* self = reinterpret_cast<ColorXformI*>(ColorXformPartial_NewSlot(c, in, out, intent, flags));
  bool swapped = false;
  // Starts with 16-bit samples in host order. The same two words go to the engine when the handle
  // is created, so the fields agree with it from the start and a first Transform16 with both
  // orders 0 changes nothing.
  self->inFormat = Format(self->super.nIn, 2, self->super.kindIn, swapped);
  self->outFormat = Format(self->super.nOut, 2, self->super.kindOut, swapped);
  return &self->super;
}

ColorXformI* ColorXformI_Create(GcoClass* c, ColorProfile* in, ColorProfile* out, uint32_t intent,
                                uint32_t flags) {
  auto* inI = SafeCast<ColorProfileI>(in);
  auto* outI = SafeCast<ColorProfileI>(out);
  // A profile without an engine handle, such as a StdProfile, gives null here, while
  // ColorXformI_CreateProofing treats it as an internal fault.
  if (!inI || !outI) return nullptr;
  auto* self = reinterpret_cast<ColorXformI*>(ColorXformI_New(c, in, out, intent, flags));
  // The engine does not need the profiles once the transform exists, so self keeps no use of them.
  self->handle = cmsCreateTransformTHR(gContext, inI->handle, self->inFormat, outI->handle,
                                       self->outFormat, intent, flags);
  if (!self->handle) {
    // Destroy finds a null handle and leaves gEngineObjects alone, which is why the count goes up
    // only after this test.
    GCO_Discard(self);
    return nullptr;
  }
  ++gEngineObjects;
  return self;
}

ColorXformI* ColorXformI_CreateProofing(GcoClass* c, ColorProfile* in, ColorProfile* out,
                                        ColorProfile* proof, uint32_t intent, uint32_t proofIntent,
                                        uint32_t flags) {
  auto* inI = SafeCast<ColorProfileI>(in);
  auto* outI = SafeCast<ColorProfileI>(out);
  if (!(inI && outI)) RT_FAIL("assert: input && output");
  auto* proofI = SafeCast<ColorProfileI>(proof);
  // The proof may be left out, but one that is given must be an engine profile.
  if ((proof != nullptr) != (proofI != nullptr))
    RT_FAIL("assert: (proofing != 0) == (iProofing != 0)");
  // Without this flag the engine would make a plain transform and ignore the proof profile. It is
  // set before the object is made, so that the stored flags show it as well.
  flags |= kCmmFlagSoftProofing;
  auto* self = reinterpret_cast<ColorXformI*>(ColorXformI_New(c, in, out, intent, flags));
  self->handle = cmsCreateProofingTransformTHR(gContext, inI->handle, self->inFormat, outI->handle,
                                               self->outFormat, proofI ? proofI->handle : nullptr,
                                               intent, proofIntent, flags);
  if (!self->handle) {
    GCO_Discard(self);
    return nullptr;
  }
  ++gEngineObjects;
  return self;
}

void ColorXformI_Destroy(ColorXformI* self) {
  if (self->handle) {
    cmsDeleteTransform(static_cast<cmsHTRANSFORM>(self->handle));
    self->handle = nullptr;
    --gEngineObjects;
  }
  gco::supercall<GenericOp::Destroy>(gColorXformPartial, gco::AsGeneric(self));
}

// Sets the buffer formats for a call; a format the engine refuses is a
// DataError (the rows are left as they are).
void UseFormats(ColorXformI* self, uint32_t in, uint32_t out) {
  // Rows usually come in the same format one after another, and this skips the engine call for
  // them. The formats belong to the transform, not to the call, so one transform must not run two
  // conversions at once.
  if (in == self->inFormat && out == self->outFormat) return;
  if (!cmsChangeBuffersFormat(static_cast<cmsHTRANSFORM>(self->handle), in, out))
    RT_THROW_MSG(Error_Code(kErr_DataError), "colour transform: sample format refused");
  // Recorded only after the engine has accepted them. If the fields ran ahead of the handle, a
  // later call could skip a change it needs and read samples at the wrong depth.
  self->inFormat = in;
  self->outFormat = out;
}

void Run(ColorXformI* self, const uint8_t* in, uint8_t* out, int64_t n, int64_t inPixel,
         int64_t outPixel) {
  // The engine takes a 32-bit pixel count while n has 64 bits, so long runs are split: 40000000
  // pixels go as 16777216, 16777216 and 6445568. inPixel and outPixel are bytes per pixel and move
  // the pointers between the pieces.
  constexpr int64_t kChunk = int64_t{1} << 24;
  while (n > 0) {
    int64_t k = n < kChunk ? n : kChunk;
    cmsDoTransform(static_cast<cmsHTRANSFORM>(self->handle), in, out,
                   static_cast<cmsUInt32Number>(k));
    in += k * inPixel;
    out += k * outPixel;
    n -= k;
  }
}

void ColorXformI_Transform8(ColorXformI* self, const uint8_t* in, uint8_t* out, int64_t n) {
  if (n <= 0) return;
  ColorXformPartial* x = &self->super;
  // Single bytes have no order, so neither side is swapped, and the channel count is also the
  // number of bytes per pixel.
  UseFormats(self, Format(x->nIn, 1, x->kindIn, false), Format(x->nOut, 1, x->kindOut, false));
  Run(self, in, out, n, x->nIn, x->nOut);
}

void ColorXformI_Transform16(ColorXformI* self, const uint8_t* in, int32_t inOrder, uint8_t* out,
                             int32_t outOrder, int64_t n) {
  if (n <= 0) return;
  ColorXformPartial* x = &self->super;
  // The two sides are judged separately, so a call can also turn the byte order round between
  // input and output.
  UseFormats(self, Format(x->nIn, 2, x->kindIn, Swapped(inOrder)),
             Format(x->nOut, 2, x->kindOut, Swapped(outOrder)));
  Run(self, in, out, n, 2 * int64_t{x->nIn}, 2 * int64_t{x->nOut});
}

// ----- CMMi --------------------------------------------------------------------------------------

ColorProfile* CMMi_OpenProfileFile(CMM*, const char* path) {
  // This and the other profile methods ignore the module argument and pass the work to the class
  // slots of ColorProfileI.
  return gco::ccall<ColorProfileICls::FromFile>(ColorProfileIBind(), path);
}
ColorProfile* CMMi_OpenProfileMemory(CMM*, const void* data, int64_t size) {
  return gco::ccall<ColorProfileICls::FromMemory>(ColorProfileIBind(), data, size);
}
ColorProfile* CMMi_CreateLabProfile(CMM*, const double* white) {
  return gco::ccall<ColorProfileICls::Lab>(ColorProfileIBind(), white);
}
ColorProfile* CMMi_CreateGrayProfile(CMM*, const double* white, double gamma) {
  return gco::ccall<ColorProfileICls::Gray>(ColorProfileIBind(), white, gamma);
}
ColorProfile* CMMi_CreateRGBProfile(CMM*, const double* white, const double* primaries,
                                    const double* gammas) {
  return gco::ccall<ColorProfileICls::RGB>(ColorProfileIBind(), white, primaries, gammas);
}
int CMMi_WhitePointFromTemp(CMM*, double kelvin, double* xyY) {
  // If the engine cannot handle the temperature (it covers roughly 4000 to 25000 K), these zeros
  // are what the caller receives, together with the result 0.
  cmsCIExyY wp = {0, 0, 0};
  int ok = cmsWhitePointFromTemp(&wp, kelvin) ? 1 : 0;
  xyY[0] = wp.x;
  xyY[1] = wp.y;
  xyY[2] = wp.Y;
  return ok;
}
void CMMi_XYZ2xyY(CMM*, const double* xyz, double* xyY) {
  cmsCIEXYZ v = {xyz[0], xyz[1], xyz[2]};
  cmsCIExyY r;
  cmsXYZ2xyY(&r, &v);
  xyY[0] = r.x;
  xyY[1] = r.y;
  xyY[2] = r.Y;
}
void CMMi_XYZ2Lab(CMM*, const double* xyz, double* lab, const double* white) {
  cmsCIEXYZ v = {xyz[0], xyz[1], xyz[2]};
  // The white point is given as XYZ here, not as xyY as in the profile constructors, and must not
  // be null. A colour equal to white comes out as L = 100, a = b = 0.
  cmsCIEXYZ w = {white[0], white[1], white[2]};
  cmsCIELab r;
  cmsXYZ2Lab(&w, &r, &v);
  lab[0] = r.L;
  lab[1] = r.a;
  lab[2] = r.b;
}
ColorProfile* CMMi_CreateRGBProfileXYZ(CMM*, const double* white, const double* primaries,
                                       const double* gammas) {
  return gco::ccall<ColorProfileICls::RGBFromXYZ>(ColorProfileIBind(), white, primaries, gammas);
}
ColorXform* CMMi_CreateTransform(CMM*, ColorProfile* in, ColorProfile* out, uint32_t intent,
                                 uint32_t flags) {
  auto* x = gco::ccall<ColorXformICls::Create>(ColorXformIBind(), in, out, intent, flags);
  return x ? gco::Up<ColorXform>(x) : nullptr;
}
ColorXform* CMMi_CreateProofingTransform(CMM*, ColorProfile* in, ColorProfile* out,
                                         ColorProfile* proof, uint32_t intent, uint32_t proofIntent,
                                         uint32_t flags) {
  auto* x = gco::ccall<ColorXformICls::CreateProofing>(ColorXformIBind(), in, out, proof, intent,
                                                       proofIntent, flags);
  return x ? gco::Up<ColorXform>(x) : nullptr;
}

// Class set-up of CMMi: the engine's context and the default module.
int CMMi_FactoryInit(GcoClass* c) {
  Generic_FactoryInit(c);
  // A class derived from CMMi may run this set-up too; the engine and the default module are set
  // up for CMMi itself only.
  if (c != gCMMi) return 0;
  OpenEngine();
  // Keeps a module that SetDefaultCMM has already put in place.
  if (!gDefaultCMM) gDefaultCMM = gco::Up<CMM>(GenericAlloc<CMMi>(c));
  return 0;
}

void CMMi_FactoryDone(GcoClass* c) {
  // The counterpart of the test in CMMi_FactoryInit: the end of a derived class must not close the
  // engine.
  if (c != gCMMi) return;
  GCO_DisPtr(&gDefaultCMM);
  CloseEngine();
}

}  // namespace

// ----- public functions ---------------------------------------------------------------------------

ColorXformPartial* ColorXformPartial_NewSlot(GcoClass* c, ColorProfile* in, ColorProfile* out,
                                             uint32_t intent, uint32_t flags) {
  ColorXformPartialBind_C(c);
  auto* self = GenericAlloc<ColorXformPartial>(c);
  // Counts and kinds are read once through the profile's slots, so any kind of ColorProfile will
  // do, and the transform does not depend on the profiles afterwards.
  self->nIn = static_cast<uint32_t>(ColorProfileGetNComponents(in));
  self->nOut = static_cast<uint32_t>(ColorProfileGetNComponents(out));
  self->kindIn = ColorProfileGetKind(in);
  self->kindOut = ColorProfileGetKind(out);
  self->intent = intent;
  self->flags = flags;
  return self;
}

void* ColorProfileI_Handle(ColorProfile* p) {
  // The handle stays the profile's own: it must not be closed by the caller and is valid only as
  // long as the profile lives.
  auto* i = SafeCast<ColorProfileI>(p);
  return i ? i->handle : nullptr;
}

double ColorProfileI_Version(ColorProfile* p) {
  void* h = ColorProfileI_Handle(p);
  // A profile without an engine handle has no ICC version and answers 0.
  return h ? cmsGetProfileVersion(static_cast<cmsHPROFILE>(h)) : 0;
}

CMM* GetDefaultCMM() {
  // Binding comes first because it sets gCMMi, which the next line needs. Class set-up normally
  // makes the default already; the test below covers the case where it was since set to null.
  CMMiBind();
  if (!gDefaultCMM) gDefaultCMM = gco::Up<CMM>(GenericAlloc<CMMi>(gCMMi));
  // The caller receives a use of its own and must give it up when done.
  GCO_Use(gDefaultCMM);
  return gDefaultCMM;
}

void SetDefaultCMM(CMM* cmm) {
  CMM* old = gDefaultCMM;
  // No use is added for the new module. The new one is in place before the old one is released, so
  // code run by that release already sees the new default.
  gDefaultCMM = cmm;
  if (old != cmm) GCO_Discard(old);
}

int IsNativeLSB() {
  const uint16_t one = 1;
  uint8_t first;
  // The value 1 is stored as the bytes 1, 0 on a little-endian host and 0, 1 on a big-endian one,
  // so the first byte decides.
  std::memcpy(&first, &one, 1);
  return first == 1 ? 1 : 0;
}

// Null until OpenEngine has run and again after CloseEngine has deleted the context.
void* CMM_EngineContext() { return gContext; }
// Points at the static buffer that the next engine error overwrites; copy the text to keep it.
const char* CMM_LastEngineError() { return gLastError; }

void CMM_LabToUnit(const double* lab, double* unit) {
  // Negated like the test in Clamp01, so NaN becomes the lower bound.
  auto clamp = [](double v, double lo, double hi) { return !(v > lo) ? lo : (v < hi ? v : hi); };
  unit[0] = clamp(lab[0], 0, 100) / 100;
  // Shifts -128..127 to 0..255 before dividing, so a neutral a or b of 0 becomes 128 / 255, about
  // 0.502, and not 0.5. An a of -200 is clamped to -128 and gives 0.
  unit[1] = (clamp(lab[1], -128, 127) + 128) / 255;
  unit[2] = (clamp(lab[2], -128, 127) + 128) / 255;
}

void CMM_UnitToLab(const double* unit, double* lab) {
  // Undoes CMM_LabToUnit for values that were not clamped there, and does not clamp itself. A unit
  // value of 0.5 gives L = 50 but a = 127.5 - 128 = -0.5.
  lab[0] = unit[0] * 100;
  lab[1] = unit[1] * 255 - 128;
  lab[2] = unit[2] * 255 - 128;
}

// ----- classes --------------------------------------------------------------------------------------

GCO_CLASS(ColorProfile, {.instance = {}, .klass = {}})

GCO_CLASS(ColorProfileI,
          {
              .instance = {gco::slot<GenericOp::Destroy, ColorProfileI_Destroy>(),
                           gco::slot<GenericOp::Clone, SharedClone>(),
                           gco::slot<ColorProfileOp::GetKind, ColorProfileI_GetKind>(),
                           gco::slot<ColorProfileOp::IsSubtractive, ColorProfileI_IsSubtractive>(),
                           gco::slot<ColorProfileOp::GetNComponents, ColorProfileI_GetNComponents>(),
                           gco::slot<ColorProfileOp::SaveToFile, ColorProfileI_SaveToFile>(),
                           gco::slot<ColorProfileOp::GetSavedSize, ColorProfileI_GetSavedSize>(),
                           gco::slot<ColorProfileOp::SaveToMemory, ColorProfileI_SaveToMemory>(),
                           gco::slot<ColorProfileOp::IsSame, ColorProfileI_IsSame>()},
              .klass = {gco::slot<ColorProfileICls::Wrap, ColorProfileI_Wrap>(),
                        gco::slot<ColorProfileICls::FromFile, ColorProfileI_FromFile>(),
                        gco::slot<ColorProfileICls::FromMemory, ColorProfileI_FromMemory>(),
                        gco::slot<ColorProfileICls::Lab, ColorProfileI_Lab>(),
                        gco::slot<ColorProfileICls::Gray, ColorProfileI_Gray>(),
                        gco::slot<ColorProfileICls::RGB, ColorProfileI_RGB>(),
                        gco::slot<ColorProfileICls::RGBFromXYZ, ColorProfileI_RGBFromXYZ>()},
          })

GCO_CLASS(ColorXform, {.instance = {}, .klass = {}})

GCO_CLASS(ColorXformPartial,
          {
              .instance = {gco::slot<GenericOp::Clone, SharedClone>(),
                           gco::slot<ColorXformOp::GetKindIn, ColorXformPartial_GetKindIn>(),
                           gco::slot<ColorXformOp::GetNComponentsIn,
                                     ColorXformPartial_GetNComponentsIn>(),
                           gco::slot<ColorXformOp::GetKindOut, ColorXformPartial_GetKindOut>(),
                           gco::slot<ColorXformOp::GetNComponentsOut,
                                     ColorXformPartial_GetNComponentsOut>(),
                           gco::slot<ColorXformOp::GetIntent, ColorXformPartial_GetIntent>(),
                           gco::slot<ColorXformOp::TransformFloat, ColorXformPartial_TransformFloat>(),
                           gco::slot<ColorXformOp::TransformDouble,
                                     ColorXformPartial_TransformDouble>()},
              .klass = {gco::slot<ColorXformPartialCls::New, ColorXformPartial_NewSlot>()},
          })

GCO_CLASS(ColorXformI,
          {
              .instance = {gco::slot<GenericOp::Destroy, ColorXformI_Destroy>(),
                           gco::slot<ColorXformOp::Transform8, ColorXformI_Transform8>(),
                           gco::slot<ColorXformOp::Transform16, ColorXformI_Transform16>()},
              .klass = {gco::slot<ColorXformPartialCls::New, ColorXformI_New>(),
                        gco::slot<ColorXformICls::Create, ColorXformI_Create>(),
                        gco::slot<ColorXformICls::CreateProofing, ColorXformI_CreateProofing>()},
          })

GCO_CLASS(CMM, {.instance = {}, .klass = {}})

GCO_CLASS(CMMi,
          {
              .instance = {gco::slot<CMMOp::OpenProfileFile, CMMi_OpenProfileFile>(),
                           gco::slot<CMMOp::OpenProfileMemory, CMMi_OpenProfileMemory>(),
                           gco::slot<CMMOp::CreateLabProfile, CMMi_CreateLabProfile>(),
                           gco::slot<CMMOp::CreateGrayProfile, CMMi_CreateGrayProfile>(),
                           gco::slot<CMMOp::CreateRGBProfile, CMMi_CreateRGBProfile>(),
                           gco::slot<CMMOp::WhitePointFromTemp, CMMi_WhitePointFromTemp>(),
                           gco::slot<CMMOp::XYZ2xyY, CMMi_XYZ2xyY>(),
                           gco::slot<CMMOp::XYZ2Lab, CMMi_XYZ2Lab>(),
                           gco::slot<CMMOp::CreateRGBProfileXYZ, CMMi_CreateRGBProfileXYZ>(),
                           gco::slot<CMMOp::CreateTransform, CMMi_CreateTransform>(),
                           gco::slot<CMMOp::CreateProofingTransform,
                                     CMMi_CreateProofingTransform>()},
              .klass = {gco::slot<GenericCls::FactoryInit, CMMi_FactoryInit>(),
                        gco::slot<GenericCls::FactoryDone, CMMi_FactoryDone>()},
          })
