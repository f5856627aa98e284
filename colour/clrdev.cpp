// Separation and DeviceN colours and the custom-colour registry.
#include "colour/clrdev.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "colour/clrcms.h"
#include "runtime/gco_array.h"
#include "runtime/gco_options.h"
#include "runtime/gco_strmap.h"
#include "runtime/rt_error.h"
#include "runtime/rt_format.h"
#include "runtime/rt_string.h"
#include "streams/ffs.h"

namespace {

// Made by the first ClrSeps_Add and dropped by ClrSeps_Clear or when the ClrSep class is done.
// Null means that nothing has been registered since, which is what ClrSeps_Exists reports.
StrMap* gCustomColours = nullptr;  // colorant name -> Separation colour

// An alternate value as a fraction 0..1 of its range.
double Normalised(const ClrDev* self, int32_t j, double v) {
  // Without ranges the value is taken to be a fraction already.
  if (!self->hasRanges) return v;
  double width = self->ranges[j][1];
  // A range of zero width would divide by zero, so its values read as 0.
  if (!(width != 0)) return 0;
  // With minimum -128 and width 255, for example, the value -0.5 gives 127.5 / 255 = 0.5.
  return (v - self->ranges[j][0]) / width;
}

// Clamps, then truncates rather than rounds: 0.5 gives 127.5 and so 127. The negated test also
// catches NaN, which becomes 0 and never reaches the cast.
uint8_t Byte(double v) {
  if (!(v >= 0)) return 0;
  if (v > 1) return 255;
  return static_cast<uint8_t>(255 * v);
}

// The 16-bit counterpart of Byte, with the same clamping and truncation: 0.5 gives 32767.
uint32_t Word(double v) {
  if (!(v >= 0)) return 0;
  if (v > 1) return 65535;
  return static_cast<uint32_t>(65535 * v);
}

// The alternate's ranges as (minimum, width) pairs.
uint32_t ReadRanges(Clr* alternate, double ranges[][2]) {
  double pairs[2 * kClrMaxComps];
  // On this path ranges stays unwritten, so callers must test the result before they read it.
  if (!ClrGetRanges(alternate, pairs)) return 0;
  int32_t m = ClrGetNComps(alternate);
  for (int32_t j = 0; j < m && j < kClrMaxComps; ++j) {
    ranges[j][0] = pairs[2 * j];
    // The maximum is turned into a width here, so the pair -128, 127 is kept as (-128, 255).
    // Normalised divides by that width directly.
    ranges[j][1] = pairs[2 * j + 1] - pairs[2 * j];
  }
  return 1;
}

// Evaluates a tint transform on n tints into out (kClrMaxComps doubles;
// inputs the transform takes beyond n read 0, outputs it lacks stay 0).
void EvalTint(Function* tint, int32_t n, const double* tints, double* out) {
  double in[kFunctionMaxInputs] = {};
  for (int32_t i = 0; i < n && i < kFunctionMaxInputs; ++i) in[i] = tints[i];
  double result[kFunctionMaxOutputs] = {};
  FunctionEval(tint, in, result);
  // Fills all kClrMaxComps doubles whatever the alternate needs, so the caller's array must be
  // that large even for a one-component alternate.
  for (int32_t j = 0; j < kClrMaxComps; ++j) out[j] = result[j];
}

// ----- ClrDev ------------------------------------------------------------------------------

ClrDev* ClrDev_NewSlot(GcoClass* c, const char* const* names, int32_t n, Clr* alternate,
                       Function* tint) {
  ClrDevBind_C(c);
  // The pixel and tint code uses fixed arrays of kClrMaxComps doubles and loops up to nComps
  // without a further check, so this test is what keeps those loops inside their arrays.
  if (n < 1 || n > kClrMaxComps) RT_THROW_ERR(kErr_RangeCheck);
  auto* self = reinterpret_cast<ClrDev*>(ClrIndirect_NewSlot(c, alternate));
  // From here to the release an exception drops the half-made colour instead of leaking it.
  GcoRef<ClrDev> guard(self);
  // The superclass constructor is told only about the alternate, so the number of tints has to be
  // set here. It is independent of baseNComps, the number of values the conversion writes.
  self->super.super.nComps = n;
  // The colour holds its own use of the tint transform, given up in ClrDev_Destroy; the caller
  // keeps its own.
  if (tint) GCO_Use(tint);
  self->tint = tint;
  self->names = StringArrayNew();
  if (names)
    for (int32_t i = 0; i < n; ++i)
      if (names[i]) gco::vcall<StringArrayOp::Add>(self->names, names[i]);
  // The ranges are read once, so they describe the alternate as it was at construction. The row
  // converters use them to scale alternate values to the full byte or word range.
  self->hasRanges = ReadRanges(alternate, self->ranges);
  return guard.release();
}

// Gives up what this class added before the superclass takes the rest of the object apart. The
// cache is a plain allocation, so it is freed rather than released.
void ClrDev_Destroy(ClrDev* self) {
  GCO_DisPtr(&self->tint);
  GCO_DisPtr(&self->names);
  rt_free(self->cache);
  self->cache = nullptr;
  gco::supercall<GenericOp::Destroy>(gClrIndirect, gco::AsGeneric(self));
}

// The copy shares the tint transform and the names but needs a use of its own for each, since both
// objects will release them in ClrDev_Destroy.
Generic* ClrDev_Clone(ClrDev* self) {
  auto* copy = reinterpret_cast<ClrDev*>(
      gco::supercall<GenericOp::Clone>(gClrIndirect, gco::AsGeneric(self)));
  GCO_Use(copy->tint);
  GCO_Use(copy->names);
  // The cache is freed by its owner, so sharing the pointer would free it twice. Its size is 256
  // entries of baseNComps bytes, as ClrDev_ConvertRow8 lays it out.
  if (self->cache)
    copy->cache = static_cast<uint8_t*>(rt_dupe(self->cache, int64_t{256} * self->super.baseNComps));
  return gco::AsGeneric(copy);
}

// Compares the other colour with the base, that is with the converted alternate colour. The names,
// the tints and the tint transform are not looked at directly.
int ClrDev_Equals(ClrDev* self, Clr* other) { return ClrEquals(other, self->super.base); }

void ClrDev_SetComponents(ClrDev* self, int32_t n, const double* tints) {
  // Calls the version of Clr, not of ClrIndirect, so this step only concerns the tints themselves;
  // the base is set separately below.
  gco::supercall<ClrOp::SetComponents>(gClr, gco::Up<Clr>(self), n, tints);
  // Without a tint transform the base keeps whatever components it had.
  if (!self->tint) return;
  double out[kClrMaxComps];
  // Evaluates the stored components rather than the argument, so the transform gets nComps values
  // even if the caller passed a different count.
  EvalTint(self->tint, self->super.super.nComps, self->super.super.comps, out);
  ClrSetComponents(self->super.base, self->super.baseNComps, out);
}

// Converts one pixel of n tint bytes into m alternate bytes: bytes to fractions, through the tint
// transform, then scaled by the alternate's ranges. Without a transform the alternate values are
// all 0. The base colour's components are not touched.
void DevPixel8(ClrDev* self, const uint8_t* in, uint8_t* out) {
  int32_t n = self->super.super.nComps, m = self->super.baseNComps;
  double tints[kClrMaxComps], v[kClrMaxComps] = {};
  for (int32_t i = 0; i < n; ++i) tints[i] = in[i] / 255.0;
  if (self->tint) EvalTint(self->tint, n, tints, v);
  for (int32_t j = 0; j < m; ++j) out[j] = Byte(Normalised(self, j, v[j]));
}

void ClrDev_ConvertRow8(ClrDev* self, const uint8_t* in, uint8_t* out, int64_t n) {
  int32_t nIn = self->super.super.nComps, m = self->super.baseNComps;
  if (n <= 0) return;
  // One colorant has just 256 possible samples, so each is converted once and then looked up. With
  // more colorants the combinations are too many, and each pixel is evaluated.
  if (nIn == 1) {
    if (!self->cache) {
      auto* cache = static_cast<uint8_t*>(rt_allocX(256, m));
      for (int s = 0; s < 256; ++s) {
        uint8_t b = static_cast<uint8_t>(s);
        DevPixel8(self, &b, cache + int64_t{s} * m);
      }
      // The pointer is set only after all 256 entries are filled, so a failing tint evaluation
      // cannot leave a partly filled table to be used by the next row. The table is never rebuilt:
      // changing the tint transform or ranges after the first row would leave it stale.
      self->cache = cache;
    }
    // Entry s starts at s * m: with m = 4 the sample 200 copies bytes 800 to 803.
    for (int64_t p = 0; p < n; ++p, out += m) std::memcpy(out, self->cache + int64_t{in[p]} * m, m);
    return;
  }
  for (int64_t p = 0; p < n; ++p, in += nIn, out += m) DevPixel8(self, in, out);
}

// Samples are big-endian in both directions: the bytes 80 00 (hex) read as 32768 / 65535. There is
// no cache here, so the tint transform runs for every pixel, even with one colorant.
void ClrDev_ConvertRow16(ClrDev* self, const uint8_t* in, uint8_t* out, int64_t n) {
  int32_t nIn = self->super.super.nComps, m = self->super.baseNComps;
  for (int64_t p = 0; p < n; ++p, in += 2 * nIn, out += 2 * m) {
    double tints[kClrMaxComps], v[kClrMaxComps] = {};
    for (int32_t i = 0; i < nIn; ++i) tints[i] = ((in[2 * i] << 8) | in[2 * i + 1]) / 65535.0;
    if (self->tint) EvalTint(self->tint, nIn, tints, v);
    for (int32_t j = 0; j < m; ++j) {
      uint32_t w = Word(Normalised(self, j, v[j]));
      out[2 * j] = static_cast<uint8_t>(w >> 8);
      out[2 * j + 1] = static_cast<uint8_t>(w);
    }
  }
}

// Writes at most max pointers but returns the number of components, which can be larger than max.
// The array needs room for max entries only.
int32_t ClrDev_GetColorantNames(ClrDev* self, const char** names, int32_t max) {
  int32_t count = gco::vcall<StringArrayOp::Count>(self->names);
  for (int32_t i = 0; i < count && i < max; ++i)
    names[i] = gco::vcall<StringArrayOp::At>(self->names, i);
  return self->super.super.nComps;
}

// ----- ClrDevSeps ------------------------------------------------------------------------------

// Sums the separations' colours at the tints into the alternate's values a.
void SumSeparations(ClrDevSeps* self, const double* tints, double* a) {
  ClrDev* dev = &self->super;
  int32_t n = dev->super.super.nComps, A = dev->super.baseNComps;
  // Amounts of ink can be added, amounts of light cannot. For an additive base each value is
  // therefore complemented, summed as ink and complemented back at the end.
  bool subtractive = ClrIsSubtractive(dev->super.base) != 0;
  for (int32_t j = 0; j < A; ++j) a[j] = 0;
  for (int32_t i = 0; i < n; ++i) {
    // None colorants and empty places leave no mark, so their tints are ignored.
    if (self->none[i] || !self->seps[i]) continue;
    double t = tints[i];
    // In linear mode the separation is always asked for its full-strength colour, which is then
    // scaled by the tint below. Otherwise it is asked for its colour at this tint, which follows
    // its own curve.
    double s = self->linear ? 1.0 : t;
    // This overwrites the separation's current components. Converting a row or setting this colour
    // therefore changes the separation objects, which the constructor shares with its caller.
    ClrSetComponents(self->seps[i], 1, &s);
    double c[kClrMaxComps] = {};
    // With mixed bases the values are only comparable after conversion to CMYK, which is then also
    // the base. Otherwise the base's own components are used.
    if (self->cmykSum) ClrToCMYK(self->seps[i], c);
    else ClrGetComponents(ClrGetBase(self->seps[i]), c);
    for (int32_t j = 0; j < A; ++j) {
      double cj = subtractive ? c[j] : 1 - c[j];
      // Additive example in linear mode: full-strength values 0.8 and 0.5 at tints 0.5 and 1 give
      // inks 0.2 * 0.5 + 0.5 * 1 = 0.6, so the result is 0.4.
      a[j] += self->linear ? cj * t : cj;
    }
  }
  for (int32_t j = 0; j < A; ++j) {
    double v = subtractive ? a[j] : 1 - a[j];
    // Overlapping inks can sum to more than 1, so the result is limited to 0..1; NaN becomes 0.
    a[j] = !(v > 0) ? 0 : (v < 1 ? v : 1);
  }
}

ClrDevSeps* ClrDevSeps_NewSlot(GcoClass* c, const char* const* names, Clr* const* seps, int32_t n,
                               Clr* alternate) {
  ClrDevSepsBind_C(c);
  if (n < 1 || n > kClrMaxComps) RT_THROW_ERR(kErr_RangeCheck);
  ClrKind altKind = ClrGetKind(alternate);
  bool differ = false;
  // Null and None separations add no colour, so their base does not count as a difference.
  for (int32_t i = 0; i < n; ++i)
    if (seps[i] && !ClrIsNone(seps[i]) && ClrGetKind(ClrGetBase(seps[i])) != altKind) differ = true;
  // If the separations do not all share the alternate's kind, the alternate is replaced by a CMYK
  // base and the sum is made there. The reference gives up one use when it goes out of scope: that
  // is the new colour's own use in one case, and the one added on the next line in the other, so
  // the caller's use of the alternate stays intact.
  GcoRef<Clr> alt(differ ? Clr_NewBase(kClrKindCMYK) : alternate);
  if (!differ) GCO_Use(alternate);
  // No tint transform is passed: this class overrides the conversions and sums the separations
  // instead.
  auto* self = reinterpret_cast<ClrDevSeps*>(ClrDev_NewSlot(c, names, n, alt.get(), nullptr));
  self->cmykSum = differ ? 1 : 0;
  for (int32_t i = 0; i < n; ++i) {
    self->seps[i] = seps[i];
    GCO_Use(seps[i]);
    // Cached because SumSeparations asks for it for every separation of every pixel.
    self->none[i] = seps[i] && ClrIsNone(seps[i]) ? 1 : 0;
  }
  // Read once per object, so a later change of the option does not affect colours that already
  // exist.
  self->linear = ini_GetBool("DeviceNLinearColorants", 1) ? 1 : 0;
  return self;
}

void ClrDevSeps_Destroy(ClrDevSeps* self) {
  // Walks the whole array, not just the first nComps places, so it depends on the unused ones
  // being null.
  for (Clr*& s : self->seps) GCO_DisPtr(&s);
  gco::supercall<GenericOp::Destroy>(gClrDev, gco::AsGeneric(self));
}

Generic* ClrDevSeps_Clone(ClrDevSeps* self) {
  auto* copy = reinterpret_cast<ClrDevSeps*>(
      gco::supercall<GenericOp::Clone>(gClrDev, gco::AsGeneric(self)));
  // The separations are cloned rather than shared, because SumSeparations overwrites their
  // components and the two objects would disturb each other. Only non-null places are replaced,
  // and the copy then owns the clones.
  for (Clr*& s : copy->seps)
    if (s) s = GenericClone(s);
  return gco::AsGeneric(copy);
}

void ClrDevSeps_SetComponents(ClrDevSeps* self, int32_t n, const double* tints) {
  // Goes straight to Clr and skips ClrDev's version, whose tint transform this class does not use.
  gco::supercall<ClrOp::SetComponents>(gClr, gco::Up<Clr>(self), n, tints);
  double a[kClrMaxComps];
  SumSeparations(self, self->super.super.super.comps, a);
  ClrSetComponents(self->super.super.base, self->super.super.baseNComps, a);
}

// Nothing is cached, so each pixel runs through SumSeparations, which sets the components of every
// contributing separation. Afterwards they hold the values of the last pixel, or full strength in
// linear mode.
void ClrDevSeps_ConvertRow8(ClrDevSeps* self, const uint8_t* in, uint8_t* out, int64_t n) {
  ClrDev* dev = &self->super;
  int32_t nIn = dev->super.super.nComps, m = dev->super.baseNComps;
  for (int64_t p = 0; p < n; ++p, in += nIn, out += m) {
    double tints[kClrMaxComps], a[kClrMaxComps];
    for (int32_t i = 0; i < nIn; ++i) tints[i] = in[i] / 255.0;
    SumSeparations(self, tints, a);
    for (int32_t j = 0; j < m; ++j) out[j] = Byte(Normalised(dev, j, a[j]));
  }
}

// The same path as the 8-bit row, with big-endian 16-bit samples on both sides.
void ClrDevSeps_ConvertRow16(ClrDevSeps* self, const uint8_t* in, uint8_t* out, int64_t n) {
  ClrDev* dev = &self->super;
  int32_t nIn = dev->super.super.nComps, m = dev->super.baseNComps;
  for (int64_t p = 0; p < n; ++p, in += 2 * nIn, out += 2 * m) {
    double tints[kClrMaxComps], a[kClrMaxComps];
    for (int32_t i = 0; i < nIn; ++i) tints[i] = ((in[2 * i] << 8) | in[2 * i + 1]) / 65535.0;
    SumSeparations(self, tints, a);
    for (int32_t j = 0; j < m; ++j) {
      uint32_t w = Word(Normalised(dev, j, a[j]));
      out[2 * j] = static_cast<uint8_t>(w >> 8);
      out[2 * j + 1] = static_cast<uint8_t>(w);
    }
  }
}

Clr* ClrDevSeps_GetComponentColor(ClrDevSeps* self, int32_t i) {
  // The caller gets no use of its own. Null means an index out of range or a place without a
  // separation.
  return i >= 0 && i < self->super.super.super.nComps ? self->seps[i] : nullptr;
}

// Writes a PostScript procedure that does the linear form of the sum: it turns the n tints on the
// stack into four CMYK totals. It uses full-strength colours whatever the linear setting is, and
// the totals are not limited to 1.
void ClrDevSeps_WriteTintProc(ClrDevSeps* self, FFs* stream) {
  if (!(self->super.super.baseNComps == 4)) RT_FAIL("assert: self->NComps == 4");
  FFsWriteString(stream, "{0 0 0 0\n");
  // The last tint lies on top of the stack, just below the running totals, so the separations are
  // taken from last to first.
  for (int32_t i = self->super.super.super.nComps - 1; i >= 0; --i) {
    // Null and None separations keep zeros but are still written, since their tint has to be taken
    // off the stack.
    double cmyk[4] = {0, 0, 0, 0};
    if (self->seps[i] && !self->none[i]) {
      const double one = 1.0;
      ClrSetComponents(self->seps[i], 1, &one);
      ClrToCMYK(self->seps[i], cmyk);
    }
    char text[512];
    // With t C M Y K on the stack, "4 index" fetches t, and the multiplications leave c m y k, its
    // share of each ink. Each "index add, 4 1 roll" step then adds one old total, K first, and
    // tucks the sum under the other three, which is why the index grows from 4 to 7. At the end "9
    // 4 roll" moves the new totals below t and the old ones, and the five pops remove those.
    rt_snprintf(text, sizeof text,
                "4 index\ndup %.4f mul exch\ndup %.4f mul exch\ndup %.4f mul exch\n%.4f mul\n"
                "4 index add\n4 1 roll\n5 index add\n4 1 roll\n"
                "6 index add\n4 1 roll\n7 index add\n4 1 roll\n"
                "9 4 roll pop pop pop pop pop\n",
                cmyk[0], cmyk[1], cmyk[2], cmyk[3]);
    FFsWriteString(stream, text);
  }
  FFsWriteString(stream, "}\n");
}

// ----- ClrDevJoin --------------------------------------------------------------------------------

ClrDevJoin* ClrDevJoin_NewSlot(GcoClass* c, const char* const* names, Clr* const* seps, int32_t n,
                               Clr* alternate, int32_t k) {
  ClrDevJoinBind_C(c);
  // The first k of the n components are real separations and the other n - k carry the alternate's
  // values directly, so k has to lie within 0..n.
  if (k < 0 || k > n) RT_THROW_ERR(kErr_RangeCheck);
  // Calls the constructor of ClrDev, not of ClrDevSeps, so the settings for summing are not made.
  // The overridden conversions below do not need them.
  auto* self = reinterpret_cast<ClrDevJoin*>(ClrDev_NewSlot(c, names, n, alternate, nullptr));
  GcoRef<ClrDevJoin> guard(self);
  for (int32_t i = 0; i < n; ++i) {
    if (i < k) {
      self->super.seps[i] = seps[i];
      GCO_Use(seps[i]);
    } else {
      // The places that carry alternate values get None colours, so that each component has a
      // colour object.
      self->super.seps[i] = ClrNoneNew();
      self->super.none[i] = 1;
    }
  }
  self->k = static_cast<uint32_t>(k);
  // The tint transform drops the first k inputs and passes on the rest, so the alternate should
  // have n - k components. The new function's use goes straight to the colour, with no extra use
  // taken; ClrDev_Destroy releases it.
  self->super.super.tint = DropperFunc_New(k, n);
  return guard.release();
}

void ClrDevJoin_WriteTintProc(ClrDevJoin* self, FFs* stream) {
  char text[64];
  FFsWriteString(stream, "{\n");
  // With 5 components and k = 2 this writes "5 -2 roll" and two pops: the stack s1 s2 r g b
  // becomes r g b s1 s2 and then r g b. It is the PostScript form of DropperFunc_Eval.
  rt_snprintf(text, sizeof text, "%d -%d roll\n", self->super.super.super.super.nComps,
              static_cast<int32_t>(self->k));
  FFsWriteString(stream, text);
  for (uint32_t i = 0; i < self->k; ++i) FFsWriteString(stream, "pop\n");
  FFsWriteString(stream, "}\n");
}

// The inherited version would sum the separations. Calling ClrDev's directly runs the dropping
// tint transform instead, as the two row converters below also do.
void ClrDevJoin_SetComponents(ClrDevJoin* self, int32_t n, const double* tints) {
  ClrDev_SetComponents(&self->super.super, n, tints);
}
void ClrDevJoin_ConvertRow8(ClrDevJoin* self, const uint8_t* in, uint8_t* out, int64_t n) {
  ClrDev_ConvertRow8(&self->super.super, in, out, n);
}
void ClrDevJoin_ConvertRow16(ClrDevJoin* self, const uint8_t* in, uint8_t* out, int64_t n) {
  ClrDev_ConvertRow16(&self->super.super, in, out, n);
}

Clr* ClrDevJoin_NewJoin(GcoClass*, Clr* source, Clr* indexed, Clr* rgb) {
  // The references take over the caller's uses of all three arguments, without adding any, so
  // these are given up on every return, including those with null.
  GcoRef<Clr> src(source), idx(indexed), rgbRef(rgb);
  auto* srcIndex = SafeCast<ClrIndex>(source);
  // Only an indexed colour whose base is a ClrDevSeps can be joined; for others the result is
  // null.
  auto* seps = srcIndex ? SafeCast<ClrDevSeps>(srcIndex->super.base) : nullptr;
  if (!seps || !indexed) return nullptr;
  if (!rgbRef) {
    ClrCms* made = ClrCms_NewFromProfileName("IEC_RGB");
    rgbRef.reset(made ? gco::Up<Clr>(made) : nullptr);
  }
  if (!rgbRef) return nullptr;
  int32_t s = seps->super.super.super.nComps, r = ClrGetNComps(rgbRef.get());
  // The joined colour needs a component for each separation and each value of the RGB colour, and
  // must still fit the fixed arrays.
  if (s + r > kClrMaxComps) return nullptr;
  const char* names[kClrMaxComps];
  int32_t got = ClrGetColorantNames(gco::Up<Clr>(seps), names, kClrMaxComps);
  for (int32_t i = got; i < s; ++i) names[i] = "";
  for (int32_t i = s; i < s + r; ++i) names[i] = "/None";
  // Each of the 256 entries holds s separation bytes followed by r colour bytes. With s = 2 and r
  // = 3, entry 10 starts at byte 50 and its colour at byte 52.
  std::vector<uint8_t> table(static_cast<size_t>(256 * (s + r)));
  for (int32_t i = 0; i < 256; ++i) {
    uint32_t entry[kClrMaxComps] = {};
    ClrIndexGetEntry(srcIndex, i, entry);
    for (int32_t j = 0; j < s; ++j) table[static_cast<size_t>(i * (s + r) + j)] = static_cast<uint8_t>(entry[j]);
    // The component of the indexed colour is the index itself, 0 to 255, not a fraction. Setting
    // it overwrites the components of the caller's object.
    const double index = i;
    ClrSetComponents(idx.get(), 1, &index);
    double v[4] = {};
    if (r == 3) ClrToRGB(idx.get(), v);
    else ClrToCMYK(idx.get(), v);
    // Only four values are available in v; colour bytes beyond them keep the table's initial 0.
    for (int32_t j = 0; j < r && j < 4; ++j)
      table[static_cast<size_t>(i * (s + r) + s + j)] = Byte(v[j]);
  }
  // Passing s as k makes the separations the dropped components, so the joined colour displays
  // through the r values alone while the table still carries the separation tints.
  GcoRef<ClrDevJoin> joined(ClrDevJoin_NewSlot(ClrDevJoinBind(), names, seps->seps, s + r,
                                               rgbRef.get(), s));
  ClrIndex* result = ClrIndex_New(gco::Up<Clr>(joined.get()), 256, table.data(), 0);
  return gco::Up<Clr>(result);
}

// ----- ClrSep -------------------------------------------------------------------------------------

Clr* ClrSep_NewSlot(GcoClass* c, const char* name, Clr* alternate, Function* tint) {
  ClrSepBind_C(c);
  const char* plain = name && name[0] == '/' ? name + 1 : (name ? name : "");
  // A None colorant yields an object of another class, so the result is typed Clr and callers
  // cannot assume a ClrSep.
  if (rt_stricmp(plain, "None") == 0) return ClrNoneNew();
  int32_t m = ClrGetNComps(alternate);
  double ranges[kClrMaxComps][2];
  uint32_t hasRanges = ReadRanges(alternate, ranges);
  // Without a tint transform the table stays zero for every tint.
  std::vector<uint8_t> table(static_cast<size_t>(256 * m), 0);
  if (tint) {
    for (int i = 0; i < 256; ++i) {
      // The transform is sampled at 256 even steps, entry i standing for the tint i / 255; tints
      // between the steps are not evaluated later.
      double t = i / 255.0, v[kClrMaxComps];
      EvalTint(tint, 1, &t, v);
      for (int32_t j = 0; j < m; ++j) {
        double x = v[j];
        // The same scaling as in Normalised, repeated because no ClrDev exists here to hold the
        // ranges.
        if (hasRanges) x = ranges[j][1] != 0 ? (x - ranges[j][0]) / ranges[j][1] : 0;
        table[static_cast<size_t>(i * m + j)] = Byte(x);
      }
    }
  }
  auto* self = reinterpret_cast<ClrSep*>(ClrIndex_NewSlot(c, alternate, 256, table.data(), 0));
  rt_strncpyz(self->name, sizeof self->name, plain, static_cast<int64_t>(std::strlen(plain)));
  return gco::Up<Clr>(self);
}

void ClrSep_SetComponents(ClrSep* self, int32_t n, const double* tints) {
  if (n > kClrMaxComps) RT_THROW_ERR(kErr_RangeCheck);
  // No tint means no change; tints after the first are ignored.
  if (n < 1) return;
  // Tint 0..1 becomes a table position: with 256 entries, 0.5 gives 127.5.
  double index = (self->super.count - 1) * tints[0];
  gco::supercall<ClrOp::SetComponents>(gClrIndex, gco::Up<Clr>(self), 1, &index);
  // Must follow the call above, which was given the table index: the colour's visible component is
  // the tint.
  self->super.super.super.comps[0] = tints[0];
}

void ClrSep_ConvertRow16(ClrSep* self, const uint8_t* in, uint8_t* out, int64_t n) {
  int32_t m = self->super.super.baseNComps;
  for (int64_t p = 0; p < n; ++p) {
    int64_t s = (in[2 * p] << 8) | in[2 * p + 1];
    // Spreads 0..65535 over 256 entries. The - 1 keeps full tint in the table: 65535 gives
    // 16776959 / 65535 = 255, where without it the result would be 256. The sample 32768 gives
    // 128, and 0 gives -1 / 65535, which truncates to 0.
    int64_t i = (s * 256 - 1) / 65535;
    if (i > 255) i = 255;
    if (i < 0) i = 0;
    const uint8_t* entry = self->super.table + i * m;
    // Writing the table byte twice widens it to 16 bits exactly: 255 becomes 65535 and 128 becomes
    // 32896.
    for (int32_t j = 0; j < m; ++j) {
      *out++ = entry[j];
      *out++ = entry[j];
    }
  }
}

int32_t ClrSep_GetColorantNames(ClrSep* self, const char** names, int32_t max) {
  if (!(max >= 1)) RT_FAIL("assert: maxNames >= 1");
  // Points into the colour itself, so the name is valid only as long as the colour lives.
  names[0] = self->name;
  return 1;
}

void ClrSep_FactoryDone(GcoClass* c) {
  // The test leaves the registry alone when the slot is called for a class other than ClrSep.
  if (c == gClrSep) GCO_DisPtr(&gCustomColours);
}

// ----- single-colorant classes ----------------------------------------------------------------

bool IsNoneName(const char* name) {
  // Accepts the name with or without its leading slash, and null as an empty name, which is not
  // None.
  const char* plain = name && name[0] == '/' ? name + 1 : (name ? name : "");
  return rt_stricmp(plain, "None") == 0;
}

void StoreName(char* out, int64_t size, const char* name) {
  // Strips the slash just as IsNoneName does, so the stored names never keep that first slash.
  const char* plain = name && name[0] == '/' ? name + 1 : (name ? name : "");
  rt_strncpyz(out, size, plain, static_cast<int64_t>(std::strlen(plain)));
}

void CheckOneTint(int32_t n) {
  if (!(n == 1)) RT_FAIL("assert: nvals == 1");
}

Clr* ClrSepTint_NewSlot(GcoClass* c, Clr* alternate, const char* name, const double* values,
                        int32_t m) {
  ClrSepTintBind_C(c);
  // Tested before the count, so a None colorant gives a None colour even if m is out of range.
  if (IsNoneName(name)) return ClrNoneNew();
  // The converters write m values per pixel, so m has to match the alternate exactly.
  if (m < 1 || m > kClrMaxComps || m != ClrGetNComps(alternate)) RT_THROW_ERR(kErr_RangeCheck);
  auto* self = reinterpret_cast<ClrSepTint*>(ClrIndirect_NewSlot(c, alternate));
  self->super.super.nComps = 1;
  self->m = static_cast<uint32_t>(m);
  StoreName(self->name, sizeof self->name, name);
  bool subtractive = ClrIsSubtractive(alternate) != 0;
  for (int32_t j = 0; j < m; ++j) {
    double v = !(values[j] > 0) ? 0 : (values[j] < 1 ? values[j] : 1);
    uint32_t b = static_cast<uint32_t>(255 * v), w = static_cast<uint32_t>(65535 * v);
    // Keeps the full-strength colour as an amount of ink, so that scaling by the tint goes from
    // paper to full colour. For an additive alternate that is the complement: 0.5 gives the byte
    // 127, kept as 128.
    self->full[j] = subtractive ? v : 1 - v;
    self->full8[j] = subtractive ? b : 255 - b;
    self->full16[j] = subtractive ? w : 65535 - w;
  }
  return gco::Up<Clr>(self);
}

void ClrSepTint_SetComponents(ClrSepTint* self, int32_t n, const double* tints) {
  CheckOneTint(n);
  Clr* c = gco::Up<Clr>(self);
  c->comps[0] = tints[0];
  bool subtractive = ClrIsSubtractive(self->super.base) != 0;
  double v[kClrMaxComps];
  for (uint32_t j = 0; j < self->m; ++j)
    v[j] = subtractive ? self->full[j] * tints[0] : 1 - self->full[j] * tints[0];
  ClrSetComponents(self->super.base, static_cast<int32_t>(self->m), v);
}

void ClrSepTint_ConvertRow8(ClrSepTint* self, const uint8_t* in, uint8_t* out, int64_t n) {
  bool subtractive = ClrIsSubtractive(self->super.base) != 0;
  for (int64_t p = 0; p < n; ++p)
    for (uint32_t j = 0; j < self->m; ++j) {
      // Divides by 256 instead of 255; the added 255 keeps the ends exact. Sample 255 returns
      // full8 itself, as in (128 * 255 + 255) >> 8 = 128, and sample 0 gives 0.
      uint32_t v = (self->full8[j] * in[p] + 255) >> 8;
      *out++ = static_cast<uint8_t>(subtractive ? v : 255 - v);
    }
}

void ClrSepTint_ConvertRow16(ClrSepTint* self, const uint8_t* in, uint8_t* out, int64_t n) {
  bool subtractive = ClrIsSubtractive(self->super.base) != 0;
  for (int64_t p = 0; p < n; ++p) {
    uint64_t t = (uint64_t{in[2 * p]} << 8) | in[2 * p + 1];
    for (uint32_t j = 0; j < self->m; ++j) {
      // The same shortcut in 16 bits: at 65535 * 65535 the added 65535 makes the shift give
      // exactly 65535.
      uint64_t v = (self->full16[j] * t + 65535) >> 16;
      uint64_t w = subtractive ? v : 65535 - v;
      *out++ = static_cast<uint8_t>(w >> 8);
      *out++ = static_cast<uint8_t>(w);
    }
  }
}

int32_t ClrSepTint_GetColorantNames(ClrSepTint* self, const char** names, int32_t max) {
  if (!(max >= 1)) RT_FAIL("assert: maxNames >= 1");
  names[0] = self->name;
  return 1;
}

Clr* ClrSepScaled_NewSlot(GcoClass* c, Clr* alternate, const char* name, const double* samples,
                          int32_t m) {
  ClrSepScaledBind_C(c);
  if (IsNoneName(name)) return ClrNoneNew();
  if (m < 1 || m > kClrMaxComps || m != ClrGetNComps(alternate)) RT_THROW_ERR(kErr_RangeCheck);
  auto* self = reinterpret_cast<ClrSepScaled*>(ClrIndirect_NewSlot(c, alternate));
  self->super.super.nComps = 1;
  self->m = static_cast<uint32_t>(m);
  StoreName(self->name, sizeof self->name, name);
  self->table8 = static_cast<uint8_t*>(rt_allocX(256, m));
  self->table16 = static_cast<uint16_t*>(rt_allocX(256 * int64_t{m}, sizeof(uint16_t)));
  for (int32_t j = 0; j < m; ++j)
    for (int i = 0; i < 256; ++i) {
      // The samples come as 256 values per component, while the tables are stored entry by entry
      // so that a pixel is one contiguous run. With m = 4, sample 2 * 256 + 10 = 522 goes to slot
      // 10 * 4 + 2 = 42.
      double v = samples[j * 256 + i];
      v = !(v > 0) ? 0 : (v < 1 ? v : 1);
      self->table8[i * m + j] = static_cast<uint8_t>(255 * v);
      self->table16[i * m + j] = static_cast<uint16_t>(65535 * v);
    }
  return gco::Up<Clr>(self);
}

void ClrSepScaled_Destroy(ClrSepScaled* self) {
  rt_free(self->table8);
  rt_free(self->table16);
  self->table8 = nullptr;
  self->table16 = nullptr;
  gco::supercall<GenericOp::Destroy>(gClrIndirect, gco::AsGeneric(self));
}

Generic* ClrSepScaled_Clone(ClrSepScaled* self) {
  auto* copy = reinterpret_cast<ClrSepScaled*>(
      gco::supercall<GenericOp::Clone>(gClrIndirect, gco::AsGeneric(self)));
  // Destroy frees both tables, so the copy needs its own. The sizes are in bytes: 256 entries of m
  // bytes, and twice that for the 16-bit table.
  copy->table8 = static_cast<uint8_t*>(rt_dupe(self->table8, 256 * int64_t{self->m}));
  copy->table16 = static_cast<uint16_t*>(rt_dupe(self->table16, 512 * int64_t{self->m}));
  return gco::AsGeneric(copy);
}

void ClrSepScaled_SetComponents(ClrSepScaled* self, int32_t n, const double* tints) {
  CheckOneTint(n);
  // Negative tints and NaN become 0; a tint above 1 is stored as given and limited only in the
  // table index.
  double t = !(tints[0] > 0) ? 0 : tints[0];
  double x = 255 * t + 0.5;
  // Rounds to the nearest entry: 0.5 gives 128. Comparing before the cast keeps huge tints from
  // overflowing the integer.
  int32_t i = x >= 255 ? 255 : static_cast<int32_t>(x);
  gco::Up<Clr>(self)->comps[0] = t;
  double v[kClrMaxComps];
  // Uses the 16-bit table, so the base gets finer values than the 8-bit rows do.
  for (uint32_t j = 0; j < self->m; ++j) v[j] = self->table16[i * self->m + j] / 65535.0;
  ClrSetComponents(self->super.base, static_cast<int32_t>(self->m), v);
}

void ClrSepScaled_ConvertRow8(ClrSepScaled* self, const uint8_t* in, uint8_t* out, int64_t n) {
  for (int64_t p = 0; p < n; ++p, out += self->m)
    std::memcpy(out, self->table8 + int64_t{in[p]} * self->m, self->m);
}

// The 16-bit row takes the entry of the sample's high byte (the table has
// 256 entries per component).
void ClrSepScaled_ConvertRow16(ClrSepScaled* self, const uint8_t* in, uint8_t* out, int64_t n) {
  for (int64_t p = 0; p < n; ++p) {
    const uint16_t* e = self->table16 + int64_t{in[2 * p]} * self->m;
    for (uint32_t j = 0; j < self->m; ++j) {
      *out++ = static_cast<uint8_t>(e[j] >> 8);
      *out++ = static_cast<uint8_t>(e[j]);
    }
  }
}

int32_t ClrSepScaled_GetColorantNames(ClrSepScaled* self, const char** names, int32_t max) {
  if (!(max >= 1)) RT_FAIL("assert: maxNames >= 1");
  names[0] = self->name;
  return 1;
}

// ----- DropperFunc ------------------------------------------------------------------------------

int32_t DropperFunc_GetNInput(DropperFunc* f) { return f->n; }
int32_t DropperFunc_GetNOutput(DropperFunc* f) { return f->n - f->k; }
void DropperFunc_Eval(DropperFunc* f, const double* in, double* out) {
  // With k = 2 and n = 5, inputs 2 to 4 become outputs 0 to 2.
  for (int32_t i = f->k; i < f->n; ++i) out[i - f->k] = in[i];
}

}  // namespace

// ----- public functions -------------------------------------------------------------------------

Clr* ClrDev_New(const char* const* names, int32_t n, Clr* alternate, Function* tint) {
  return gco::Up<Clr>(gco::ccall<ClrDevCls::New>(ClrDevBind(), names, n, alternate, tint));
}

Clr* ClrDevSeps_New(const char* const* names, Clr* const* seps, int32_t n, Clr* alternate) {
  return gco::Up<Clr>(gco::ccall<ClrDevSepsCls::New>(ClrDevSepsBind(), names, seps, n, alternate));
}

Clr* ClrDevJoin_New(Clr* source, Clr* indexed, Clr* rgb) {
  // Takes over the caller's uses of all three arguments, even when the result is null.
  return gco::ccall<ClrDevJoinCls::NewJoin>(ClrDevJoinBind(), source, indexed, rgb);
}

Clr* ClrSep_New(const char* name, Clr* alternate, Function* tint) {
  return gco::ccall<ClrSepCls::New>(ClrSepBind(), name, alternate, tint);
}

Clr* ClrSepTint_New(Clr* alternate, const char* name, const double* values, int32_t m) {
  // Called directly, because this class registers no constructor slot.
  return ClrSepTint_NewSlot(ClrSepTintBind(), alternate, name, values, m);
}

Clr* ClrSepScaled_New(Clr* alternate, const char* name, const double* samples, int32_t m) {
  return ClrSepScaled_NewSlot(ClrSepScaledBind(), alternate, name, samples, m);
}

Function* DropperFunc_New(int32_t k, int32_t n) {
  auto* f = GenericAlloc<DropperFunc>(DropperFuncBind());
  // Nothing is checked here; 0 <= k <= n must hold, which ClrDevJoin_NewSlot tests before it
  // calls.
  f->k = k;
  f->n = n;
  return gco::Up<Function>(f);
}

void ClrSeps_Add(const char* name, Clr* colour) {
  // The class is bound first because its FactoryDone is what finally releases the registry.
  ClrSepBind();
  if (!name || !colour) return;
  if (!gCustomColours) gCustomColours = StrMapNewOwning();
  // The owning map needs a use of its own, so the caller keeps the one it has.
  GCO_Use(colour);
  StrMapPut(gCustomColours, name, colour);
}

Clr* ClrSeps_Find(const char* name) {
  if (!gCustomColours || !name) return nullptr;
  // No use is added for the caller. The name is looked up as given, with no slash stripped, so it
  // has to be spelled as it was for ClrSeps_Add.
  return static_cast<Clr*>(StrMapGet(gCustomColours, name));
}

int ClrSeps_Exists() { return gCustomColours ? 1 : 0; }

void ClrSeps_Clear() { GCO_DisPtr(&gCustomColours); }

// ----- classes ------------------------------------------------------------------------------------

GCO_CLASS_WITH_DATA(ClrDev, ClrClassData, (ClrClassData{kClrKindDeviceN, 1}),
                    {
                        .instance = {gco::slot<GenericOp::Destroy, ClrDev_Destroy>(),
                                     gco::slot<GenericOp::Clone, ClrDev_Clone>(),
                                     gco::slot<ClrOp::Equals, ClrDev_Equals>(),
                                     gco::slot<ClrOp::SetComponents, ClrDev_SetComponents>(),
                                     gco::slot<ClrOp::GetColorantNames, ClrDev_GetColorantNames>(),
                                     gco::slot<ClrIndirectOp::ConvertRow8, ClrDev_ConvertRow8>(),
                                     gco::slot<ClrIndirectOp::ConvertRow16, ClrDev_ConvertRow16>()},
                        .klass = {gco::slot<ClrDevCls::New, ClrDev_NewSlot>()},
                    })

GCO_CLASS_WITH_DATA(ClrDevSeps, ClrClassData, (ClrClassData{kClrKindDeviceN, 1}),
                    {
                        .instance = {gco::slot<GenericOp::Destroy, ClrDevSeps_Destroy>(),
                                     gco::slot<GenericOp::Clone, ClrDevSeps_Clone>(),
                                     gco::slot<ClrOp::SetComponents, ClrDevSeps_SetComponents>(),
                                     gco::slot<ClrIndirectOp::ConvertRow8, ClrDevSeps_ConvertRow8>(),
                                     gco::slot<ClrIndirectOp::ConvertRow16,
                                               ClrDevSeps_ConvertRow16>(),
                                     gco::slot<ClrDevSepsOp::GetComponentColor,
                                               ClrDevSeps_GetComponentColor>(),
                                     gco::slot<ClrDevSepsOp::WriteTintProc, ClrDevSeps_WriteTintProc>()},
                        .klass = {gco::slot<ClrDevSepsCls::New, ClrDevSeps_NewSlot>()},
                    })

GCO_CLASS_WITH_DATA(ClrDevJoin, ClrClassData, (ClrClassData{kClrKindDeviceN, 1}),
                    {
                        .instance = {gco::slot<ClrOp::SetComponents, ClrDevJoin_SetComponents>(),
                                     gco::slot<ClrIndirectOp::ConvertRow8, ClrDevJoin_ConvertRow8>(),
                                     gco::slot<ClrIndirectOp::ConvertRow16, ClrDevJoin_ConvertRow16>(),
                                     gco::slot<ClrDevSepsOp::WriteTintProc, ClrDevJoin_WriteTintProc>()},
                        .klass = {gco::slot<ClrDevJoinCls::NewJoin, ClrDevJoin_NewJoin>()},
                    })

GCO_CLASS_WITH_DATA(ClrSep, ClrClassData, (ClrClassData{kClrKindSeparation, 1}),
                    {
                        .instance = {gco::slot<ClrOp::SetComponents, ClrSep_SetComponents>(),
                                     gco::slot<ClrOp::GetColorantNames, ClrSep_GetColorantNames>(),
                                     gco::slot<ClrIndirectOp::ConvertRow16, ClrSep_ConvertRow16>()},
                        .klass = {gco::slot<GenericCls::FactoryDone, ClrSep_FactoryDone>(),
                                  gco::slot<ClrSepCls::New, ClrSep_NewSlot>()},
                    })

GCO_CLASS_WITH_DATA(ClrSepTint, ClrClassData, (ClrClassData{kClrKindRGB, 1}),
                    {
                        .instance = {gco::slot<ClrOp::SetComponents, ClrSepTint_SetComponents>(),
                                     gco::slot<ClrOp::GetColorantNames, ClrSepTint_GetColorantNames>(),
                                     gco::slot<ClrIndirectOp::ConvertRow8, ClrSepTint_ConvertRow8>(),
                                     gco::slot<ClrIndirectOp::ConvertRow16, ClrSepTint_ConvertRow16>()},
                        .klass = {},
                    })

GCO_CLASS_WITH_DATA(ClrSepScaled, ClrClassData, (ClrClassData{kClrKindRGB, 1}),
                    {
                        .instance = {gco::slot<GenericOp::Destroy, ClrSepScaled_Destroy>(),
                                     gco::slot<GenericOp::Clone, ClrSepScaled_Clone>(),
                                     gco::slot<ClrOp::SetComponents, ClrSepScaled_SetComponents>(),
                                     gco::slot<ClrOp::GetColorantNames,
                                               ClrSepScaled_GetColorantNames>(),
                                     gco::slot<ClrIndirectOp::ConvertRow8, ClrSepScaled_ConvertRow8>(),
                                     gco::slot<ClrIndirectOp::ConvertRow16,
                                               ClrSepScaled_ConvertRow16>()},
                        .klass = {},
                    })

GCO_CLASS(DropperFunc,
          {
              .instance = {gco::slot<FunctionOp::GetNInput, DropperFunc_GetNInput>(),
                           gco::slot<FunctionOp::GetNOutput, DropperFunc_GetNOutput>(),
                           gco::slot<FunctionOp::Eval, DropperFunc_Eval>()},
              .klass = {},
          })
