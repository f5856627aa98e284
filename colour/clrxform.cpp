// Device-model profiles and the transforms that need no ICC engine.
#include "colour/clrxform.h"

#include <cmath>
#include <cstring>

#include "runtime/rt_error.h"

namespace {

// ----- StdProfile --------------------------------------------------------------------------

StdProfile* StdProfile_New(GcoClass* c, ClrKind kind) {
  StdProfileBind_C(c);
  // Only the three device models are accepted, because the kind's number is stored below as the
  // component count as well.
  if (kind != kClrKindGray && kind != kClrKindRGB && kind != kClrKindCMYK) RT_FAIL("assert: FALSE");
  auto* self = GenericAlloc<StdProfile>(c);
  self->kind = kind;
  // The kind doubles as the number of components: Gray is 1, RGB 3 and CMYK 4. Renumbering the
  // kinds would break this and the converter lookup in ConverterOf.
  self->nComps = kind;
  return self;
}

// Cloning adds a use and hands back the same object. That is enough for a StdProfile because none
// of its methods changes a field after StdProfile_New.
Generic* SharedClone(Generic* self) {
  GCO_Use(self);
  return self;
}

ClrKind StdProfile_GetKind(StdProfile* self) { return self->kind; }
int StdProfile_IsSubtractive(StdProfile* self) { return self->kind == kClrKindCMYK ? 1 : 0; }
int32_t StdProfile_GetNComponents(StdProfile* self) { return static_cast<int32_t>(self->nComps); }
// A device-model profile has no saved form, so all three save methods report 0 and leave the file
// or buffer untouched.
int StdProfile_SaveToFile(StdProfile*, const char*) { return 0; }
int64_t StdProfile_GetSavedSize(StdProfile*) { return 0; }
int64_t StdProfile_SaveToMemory(StdProfile*, void*, int64_t) { return 0; }
// Two device-model profiles match when their component counts agree. When the cast gives null the
// answer is 0, even if the counts are equal.
int StdProfile_IsSame(StdProfile* self, ColorProfile* other) {
  auto* o = SafeCast<StdProfile>(other);
  return o && o->nComps == self->nComps ? 1 : 0;
}

// ----- byte order -----------------------------------------------------------------------------

bool IsBigEndian(int32_t order) { return order > 0 || (order == 0 && !IsNativeLSB()); }

// Swaps in place and counts 16-bit samples, not bytes or pixels, so callers pass pixels times
// components.
void Swap16(uint8_t* p, int64_t samples) {
  for (int64_t i = 0; i < samples; ++i, p += 2) {
    uint8_t t = p[0];
    p[0] = p[1];
    p[1] = t;
  }
}

// The bytes 12 34 (hex) read as 0x1234 when bigEndian is set and as 0x3412 when it is not. Reading
// byte by byte also puts no alignment demand on p.
uint32_t Read16(const uint8_t* p, bool bigEndian) {
  return bigEndian ? (uint32_t{p[0]} << 8) | p[1] : (uint32_t{p[1]} << 8) | p[0];
}

// The high byte goes first for big-endian output and second otherwise. Bits above the low 16 are
// dropped, so callers keep v within 0..65535.
void Write16(uint8_t* p, uint32_t v, bool bigEndian) {
  p[bigEndian ? 0 : 1] = static_cast<uint8_t>(v >> 8);
  p[bigEndian ? 1 : 0] = static_cast<uint8_t>(v);
}

// ----- StdXform -----------------------------------------------------------------------------

StdXform* StdXform_New(GcoClass* c, ColorProfile* in, ColorProfile* out, uint32_t intent,
                       uint32_t flags) {
  StdXformBind_C(c);
  auto* self = reinterpret_cast<StdXform*>(ColorXformPartial_NewSlot(c, in, out, intent, flags));
  // The fast-CMYK setting is read once, here. Changing it later does not affect transforms that
  // already exist.
  self->fastCMYK = Clr_UseFastCMYK() ? 1 : 0;
  return self;
}

// Device kinds are their component counts.
ClrRowConverter ConverterOf(const StdXform* self, int bits) {
  return CLR_RowConverter(self->super.nIn, self->super.nOut, bits, self->fastCMYK != 0);
}

void StdXform_Transform8(StdXform* self, const uint8_t* in, uint8_t* out, int64_t n) {
  if (n <= 0) return;
  // Equal counts mean the same device model, so the row is copied unchanged. memmove allows in and
  // out to overlap.
  if (self->super.nIn == self->super.nOut) {
    std::memmove(out, in, static_cast<size_t>(n * self->super.nIn));
    return;
  }
  // With no converter for this pair of counts, the output row is left as it was and no error is
  // raised.
  if (ClrRowConverter fn = ConverterOf(self, 8)) fn(in, out, n);
}

void StdXform_Transform16(StdXform* self, const uint8_t* in, int32_t inOrder, uint8_t* out,
                          int32_t outOrder, int64_t n) {
  if (n <= 0) return;
  const int64_t nIn = self->super.nIn, nOut = self->super.nOut;
  // A positive order means big-endian, 0 the machine's own order and a negative one little-endian.
  bool inBig = IsBigEndian(inOrder), outBig = IsBigEndian(outOrder);
  if (nIn == nOut) {
    // A copy; samples change byte order when the two sides' orders differ.
    std::memmove(out, in, static_cast<size_t>(2 * n * nIn));
    // The swap is done on the copy, so the caller's input keeps its byte order unless the two
    // buffers overlap.
    if (inBig != outBig) Swap16(out, n * nIn);
    return;
  }
  ClrRowConverter fn = ConverterOf(self, 16);
  if (!fn) return;
  // The converter is always given big-endian samples. Little-endian input is therefore copied one
  // pixel at a time into a local buffer and swapped there, which leaves the caller's row
  // unmodified.
  if (!inBig) {
    uint8_t pixel[2 * kClrMaxComps];
    for (int64_t p = 0; p < n; ++p) {
      std::memcpy(pixel, in + 2 * p * nIn, static_cast<size_t>(2 * nIn));
      Swap16(pixel, nIn);
      // Order 1 marks the swapped pixel as big-endian, so the nested call skips this branch and
      // recursion stops at one level. It also puts the output into outOrder, which is why nothing
      // is swapped after the loop.
      StdXform_Transform16(self, pixel, 1, out + 2 * p * nOut, outOrder, 1);
    }
    return;
  }
  fn(in, out, n);
  // The converter's samples are taken as big-endian too, so little-endian output needs one swap
  // over the finished row.
  if (!outBig) Swap16(out, n * nOut);
}

// ----- SmartXform ---------------------------------------------------------------------------

SmartXform* SmartXform_New(GcoClass* c, ColorXform* wrapped) {
  SmartXformBind_C(c);
  auto* self = GenericAlloc<SmartXform>(c);
  ColorXformPartial* x = &self->super;
  // The counts, kinds and intent are copied from the wrapped transform, so callers see the same
  // two ends as without the wrapper.
  x->nIn = static_cast<uint32_t>(ColorXformGetNComponentsIn(wrapped));
  x->nOut = static_cast<uint32_t>(ColorXformGetNComponentsOut(wrapped));
  x->kindIn = ColorXformGetKindIn(wrapped);
  x->kindOut = ColorXformGetKindOut(wrapped);
  x->intent = ColorXformGetIntent(wrapped);
  x->flags = 0;
  // No extra use is taken here, yet SmartXform_Destroy gives one up, so the caller's use of
  // wrapped passes to this object.
  self->wrapped = wrapped;
  return self;
}

void SmartXform_Destroy(SmartXform* self) {
  GCO_DisPtr(&self->wrapped);
  gco::supercall<GenericOp::Destroy>(gColorXformPartial, gco::AsGeneric(self));
}

// The output of one pixel as values 0..max.
void Fill(double* out, uint32_t nOut, double a, double b, double c, double d) {
  const double v[4] = {a, b, c, d};
  // A gray output takes only a, an RGB output a, b and c. The bound of 4 keeps the read inside v.
  for (uint32_t i = 0; i < nOut && i < 4; ++i) out[i] = v[i];
}

void White(double* out, uint32_t nOut, double max) {
  // Four outputs are ink amounts, so white is no ink at all; with one or three outputs it is max
  // in each channel.
  if (nOut == 4) Fill(out, 4, 0, 0, 0, 0);
  else Fill(out, nOut, max, max, max, max);
}

void Black(double* out, uint32_t nOut, double max) {
  // Black in CMYK is the K channel alone at max, not a mix of all four inks.
  if (nOut == 4) Fill(out, 4, 0, 0, 0, max);
  else Fill(out, nOut, 0, 0, 0, 0);
}

// A neutral: rgbValue in every channel of an RGB or gray output; cmy, cmy,
// cmy, k as CMYK.
void Neutral(double* out, uint32_t nOut, double rgbValue, double cmy, double k) {
  if (nOut == 4) Fill(out, 4, cmy, cmy, cmy, k);
  else Fill(out, nOut, rgbValue, rgbValue, rgbValue, rgbValue);
}

// Corrects one pixel whose input is neutral; false when it is left alone.
// Values are on 0..max; eps is the tolerance of "equal", "zero" and "max".
bool Correct(const double* in, uint32_t nIn, double* out, uint32_t nOut, double max, double eps,
             bool exactFourMax) {
  // Every path that returns false leaves out unwritten. The callers depend on this, since out
  // already holds the wrapped transform's result for that pixel.
  if (nOut != 1 && nOut != 3 && nOut != 4) return false;
  auto eq = [eps](double a, double b) { return std::fabs(a - b) <= eps; };
  // For gray and RGB input only the two ends are corrected. In 8 bits, 255,255,255 becomes white
  // and 0,0,0 black, while 128,128,128 keeps the wrapped transform's result.
  if (nIn == 1 || (nIn == 3 && eq(in[0], in[1]) && eq(in[1], in[2]))) {
    if (eq(in[0], max)) {
      White(out, nOut, max);
      return true;
    }
    if (eq(in[0], 0)) {
      Black(out, nOut, max);
      return true;
    }
    return false;
  }
  if (nIn != 4) return false;
  double c = in[0], m = in[1], y = in[2], k = in[3];
  if (eq(c, m) && eq(m, y)) {
    // Black ink alone stays black ink alone in CMYK, with an amount within eps of zero set to
    // exactly 0. For other outputs it is inverted: 8-bit 0,0,0,55 gives 255 - 55 = 200 in each
    // channel.
    if (eq(c, 0)) {
      if (nOut == 4) Fill(out, 4, 0, 0, 0, eq(k, 0) ? 0 : k);
      else Neutral(out, nOut, max - k, 0, k);
      return true;
    }
    // Equal C, M and Y without K count as a neutral: 8-bit 100,100,100,0 gives RGB 155,155,155,
    // and CMYK output keeps 100,100,100,0.
    if (eq(k, 0)) {
      Neutral(out, nOut, max - c, c, 0);
      return true;
    }
    // With exactFourMax, C and K must be identical as well as near max. On a 0..1 scale with eps
    // 1.5e-5, C and K both at 0.99999 pass, but 0.99999 with 1.0 does not. With eps 0 the two
    // forms agree.
    bool fourMax = exactFourMax ? (c == k && eq(c, max)) : (eq(c, max) && eq(k, max));
    if (fourMax) {
      if (nOut == 4) Fill(out, 4, max, max, max, max);
      else Black(out, nOut, max);
      return true;
    }
    // Equal C, M and Y mixed with some K, such as 50,50,50,50, stay with the wrapped transform.
    return false;
  }
  // From CMYK to CMYK, a single ink without black is kept pure: 0,200,0,0 stays as it is. Two
  // inks, such as 0,200,200,0, keep the wrapped transform's result.
  if (nOut == 4 && eq(k, 0)) {
    int inks = (c != 0) + (m != 0) + (y != 0);
    if (inks <= 1) {
      Fill(out, 4, c, m, y, k);
      return true;
    }
  }
  return false;
}

void SmartXform_Transform8(SmartXform* self, const uint8_t* in, uint8_t* out, int64_t n) {
  if (n <= 0) return;
  // The wrapped transform converts the whole row first, then single pixels are overwritten.
  // Because in is read again afterwards, it must not overlap out.
  ColorXformTransform8(self->wrapped, in, out, n);
  const uint32_t nIn = self->super.nIn, nOut = self->super.nOut;
  // The work arrays hold four values, so pixels with more components on either side get no
  // correction.
  if (nIn > 4 || nOut > 4) return;
  double a[4], b[4];
  for (int64_t p = 0; p < n; ++p) {
    for (uint32_t i = 0; i < nIn; ++i) a[i] = in[p * nIn + i];
    // Tolerance 0 makes the tests exact, which suits whole-number samples. The results are whole
    // numbers within 0..255 too, so the cast below loses nothing.
    if (!Correct(a, nIn, b, nOut, 255, 0, false)) continue;
    for (uint32_t i = 0; i < nOut; ++i) out[p * nOut + i] = static_cast<uint8_t>(b[i]);
  }
}

void SmartXform_Transform16(SmartXform* self, const uint8_t* in, int32_t inOrder, uint8_t* out,
                            int32_t outOrder, int64_t n) {
  if (n <= 0) return;
  ColorXformTransform16(self->wrapped, in, inOrder, out, outOrder, n);
  const uint32_t nIn = self->super.nIn, nOut = self->super.nOut;
  if (nIn > 4 || nOut > 4) return;
  bool inBig = IsBigEndian(inOrder), outBig = IsBigEndian(outOrder);
  double a[4], b[4];
  for (int64_t p = 0; p < n; ++p) {
    // Samples are decoded in the caller's order so that Correct compares real values, and the
    // results are encoded separately in the output's order.
    for (uint32_t i = 0; i < nIn; ++i) a[i] = Read16(in + 2 * (p * nIn + i), inBig);
    if (!Correct(a, nIn, b, nOut, 65535, 0, false)) continue;
    for (uint32_t i = 0; i < nOut; ++i)
      Write16(out + 2 * (p * nOut + i), static_cast<uint32_t>(b[i]), outBig);
  }
}

void SmartXform_TransformDouble(SmartXform* self, const double* in, double* out, int64_t n) {
  if (n <= 0) return;
  ColorXformTransformDouble(self->wrapped, in, out, n);
  const uint32_t nIn = self->super.nIn, nOut = self->super.nOut;
  if (nIn > 4 || nOut > 4) return;
  // Correct writes straight into the output row, so its return value is not needed: a pixel it
  // declines keeps the wrapped result.
  for (int64_t p = 0; p < n; ++p) Correct(in + p * nIn, nIn, out + p * nOut, nOut, 1.0, 1.5e-5, true);
}

// ----- ChainXform ---------------------------------------------------------------------------

ChainXform* ChainXform_New(GcoClass* c, ColorXform* first, ColorXform* second, uint32_t intent,
                           uint32_t flags) {
  ChainXformBind_C(c);
  // The second transform reads what the first wrote, pixel for pixel, so their counts must agree
  // at the join.
  if (ColorXformGetNComponentsOut(first) != ColorXformGetNComponentsIn(second))
    RT_FAIL("assert: ColorXform_GetNComponentsOut(iFirst) == ColorXform_GetNComponentsIn(iSecond)");
  auto* self = GenericAlloc<ChainXform>(c);
  ColorXformPartial* x = &self->super;
  x->nIn = static_cast<uint32_t>(ColorXformGetNComponentsIn(first));
  x->kindIn = ColorXformGetKindIn(first);
  x->nOut = static_cast<uint32_t>(ColorXformGetNComponentsOut(second));
  x->kindOut = ColorXformGetKindOut(second);
  x->intent = intent;
  x->flags = flags;
  // Both uses pass to the chain, which gives them up in ChainXform_Destroy.
  self->first = first;
  self->second = second;
  self->nMid = static_cast<uint32_t>(ColorXformGetNComponentsOut(first));
  return self;
}

void ChainXform_Destroy(ChainXform* self) {
  GCO_DisPtr(&self->first);
  GCO_DisPtr(&self->second);
  gco::supercall<GenericOp::Destroy>(gColorXformPartial, gco::AsGeneric(self));
}

void ChainXform_Transform8(ChainXform* self, const uint8_t* in, uint8_t* out, int64_t n) {
  if (n <= 0) return;
  const int64_t nIn = self->super.nIn, nOut = self->super.nOut;
  // When both ends are the same kind, neither transform runs and the row is copied, avoiding any
  // loss from a round trip. The copy is sized by nOut, so equal kinds must mean equal component
  // counts.
  if (self->super.kindIn == self->super.kindOut) {
    std::memmove(out, in, static_cast<size_t>(n * nOut));
    return;
  }
  uint8_t buffer[kChainBufferBytes];
  // The chunk is a number of whole pixels, so no pixel is split between passes; 1000 bytes at 3
  // components would give 333. The buffer must hold at least one middle pixel, as a chunk of 0
  // would never reduce n.
  const int64_t chunk = kChainBufferBytes / (self->nMid ? self->nMid : 1);
  while (n > 0) {
    int64_t k = n < chunk ? n : chunk;
    ColorXformTransform8(self->first, in, buffer, k);
    ColorXformTransform8(self->second, buffer, out, k);
    in += k * nIn;
    out += k * nOut;
    n -= k;
  }
}

void ChainXform_Transform16(ChainXform* self, const uint8_t* in, int32_t inOrder, uint8_t* out,
                            int32_t outOrder, int64_t n) {
  if (n <= 0) return;
  const int64_t nIn = self->super.nIn, nOut = self->super.nOut;
  if (self->super.kindIn == self->super.kindOut) {
    std::memmove(out, in, static_cast<size_t>(2 * n * nOut));
    if (IsBigEndian(inOrder) != IsBigEndian(outOrder)) Swap16(out, n * nOut);
    return;
  }
  uint8_t buffer[kChainBufferBytes];
  // Samples take two bytes here, so half as many pixels fit as in the 8-bit version.
  const int64_t chunk = kChainBufferBytes / 2 / (self->nMid ? self->nMid : 1);
  while (n > 0) {
    int64_t k = n < chunk ? n : chunk;
    // The middle samples are written and read in the same order, outOrder. The two calls must
    // agree on it, or the second would see swapped bytes.
    ColorXformTransform16(self->first, in, inOrder, buffer, outOrder, k);
    ColorXformTransform16(self->second, buffer, outOrder, out, outOrder, k);
    in += 2 * k * nIn;
    out += 2 * k * nOut;
    n -= k;
  }
}

}  // namespace

// The functions above sit in an unnamed namespace, so code outside this file reaches them through
// the slots bound in these tables.
GCO_CLASS(StdProfile,
          {
              .instance = {gco::slot<GenericOp::Clone, SharedClone>(),
                           gco::slot<ColorProfileOp::GetKind, StdProfile_GetKind>(),
                           gco::slot<ColorProfileOp::IsSubtractive, StdProfile_IsSubtractive>(),
                           gco::slot<ColorProfileOp::GetNComponents, StdProfile_GetNComponents>(),
                           gco::slot<ColorProfileOp::SaveToFile, StdProfile_SaveToFile>(),
                           gco::slot<ColorProfileOp::GetSavedSize, StdProfile_GetSavedSize>(),
                           gco::slot<ColorProfileOp::SaveToMemory, StdProfile_SaveToMemory>(),
                           gco::slot<ColorProfileOp::IsSame, StdProfile_IsSame>()},
              .klass = {gco::slot<StdProfileCls::New, StdProfile_New>()},
          })

GCO_CLASS(StdXform,
          {
              .instance = {gco::slot<ColorXformOp::Transform8, StdXform_Transform8>(),
                           gco::slot<ColorXformOp::Transform16, StdXform_Transform16>()},
              .klass = {gco::slot<StdXformCls::New, StdXform_New>()},
          })

GCO_CLASS(SmartXform,
          {
              .instance = {gco::slot<GenericOp::Destroy, SmartXform_Destroy>(),
                           gco::slot<ColorXformOp::Transform8, SmartXform_Transform8>(),
                           gco::slot<ColorXformOp::Transform16, SmartXform_Transform16>(),
                           gco::slot<ColorXformOp::TransformDouble, SmartXform_TransformDouble>()},
              .klass = {gco::slot<SmartXformCls::New, SmartXform_New>()},
          })

GCO_CLASS(ChainXform,
          {
              .instance = {gco::slot<GenericOp::Destroy, ChainXform_Destroy>(),
                           gco::slot<ColorXformOp::Transform8, ChainXform_Transform8>(),
                           gco::slot<ColorXformOp::Transform16, ChainXform_Transform16>()},
              .klass = {gco::slot<ChainXformCls::New, ChainXform_New>()},
          })
