// Colour values: the base colour operations, the device colours, the
// separation None, the Pattern interface, indirect and Indexed colours.
#include "colour/clr.h"

#include <cmath>
#include <cstring>
#include <iterator>

#include "runtime/gco_options.h"
#include "runtime/rt_error.h"

// ----- base operations ------------------------------------------------------------------

Clr* Clr_NewSlot(GcoClass* c) {
  // The colour is built for the class passed in, not for Clr itself, so subclass constructors such
  // as ClrCmyk_New can call this and then fill in their own extra fields.
  ClrBind_C(c);
  auto* clr = GenericAlloc<Clr>(c);
  // Kind and component count come from the class data of c, so a subclass needs no constructor of
  // its own just to set them.
  const ClrClassData* data = gco::ClassData<ClrClassData>(c);
  clr->kind = data->kind;
  clr->nComps = data->nComps;
  clr->mode = kClrModeFill;
  return clr;
}

namespace {

// Kinds and counts are asked through the virtual callers, but same-kind components are compared
// directly from comps. The test is exact, so a NaN component makes two colours unequal, even a
// colour compared with itself.
int Clr_Equals(Clr* self, Clr* other) {
  ClrKind k1 = ClrGetKind(self), k2 = ClrGetKind(other);
  if (k1 == k2) {
    if (k1 == kClrKindPattern) return 0;
    int32_t n = ClrGetNComps(self);
    // With no components there is nothing that could differ, so two colours of the same kind count
    // as equal.
    if (n < 1) return 1;
    if (n > kClrMaxComps) n = kClrMaxComps;
    for (int32_t i = 0; i < n; ++i)
      if (!(self->comps[i] == other->comps[i])) return 0;
    return 1;
  }
  // Gray against RGB is the one pair of different kinds that can match. Both are brought to RGB
  // and compared in 8-bit steps: 0.5 and 0.501 give 127.5 and 127.755, both truncated to 127, and
  // so count as equal.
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
// A plain colour is its own base, so callers can ask for the base without first testing whether
// the colour is indirect. The pointer is handed out without taking a use.
Clr* Clr_GetBase(Clr* c) { return c; }
int32_t Clr_GetNComps(Clr* c) { return c->nComps; }

// The pairs are filled with the default 0 to 1, yet the answer is 0, meaning the space has no
// special ranges. ReadRanges relies on that answer to skip scaling. A class with real ranges must
// answer nonzero.
int Clr_GetRanges(Clr* c, double* pairs) {
  if (!pairs) return 0;
  int32_t n = ClrGetNComps(c);
  for (int32_t i = 0; i < n && i < kClrMaxComps; ++i) {
    pairs[2 * i] = 0;
    pairs[2 * i + 1] = 1;
  }
  return 0;
}

// The count n is checked against the capacity of comps, not against nComps, and nComps does not
// change. Components past n keep their old values, and n of 0 or below stores nothing.
void Clr_SetComponents(Clr* c, int32_t n, const double* values) {
  if (n > kClrMaxComps) RT_THROW_ERR(kErr_RangeCheck);
  if (n > 0) std::memcpy(c->comps, values, sizeof(double) * static_cast<size_t>(n));
}

// Copies nComps values with no limit passed in, so out needs room for all of them; kClrMaxComps
// doubles is enough for every colour.
int32_t Clr_GetComponents(Clr* c, double* out) {
  int32_t n = c->nComps;
  if (n > 0) std::memcpy(out, c->comps, sizeof(double) * static_cast<size_t>(n));
  return n;
}

// Goes through the virtual GetComponents, so a plain colour answers with its own values while
// ClrIndirect replaces this slot to ask its base.
int32_t Clr_GetBaseComponents(Clr* c, double* out) { return ClrGetComponents(c, out); }

// The float versions here and below fetch doubles through the virtual call and then narrow them. A
// subclass that replaces just the double slot therefore gets a matching float version with no
// extra code.
int32_t Clr_GetBaseComponentsF(Clr* c, float* out) {
  double d[kClrMaxComps];
  int32_t n = ClrGetBaseComponents(c, d);
  for (int32_t i = 0; i < n && i < kClrMaxComps; ++i) out[i] = static_cast<float>(d[i]);
  return n;
}

void Clr_SetComponentsF(Clr* c, int32_t n, const float* values) {
  // This must come before the loop, because d holds kClrMaxComps values and a larger n would write
  // past it. The check in Clr_SetComponents would come too late.
  if (n > kClrMaxComps) RT_THROW_ERR(kErr_RangeCheck);
  double d[kClrMaxComps];
  for (int32_t i = 0; i < n; ++i) d[i] = values[i];
  // The virtual call matters: for an Indexed colour it reaches ClrIndex_SetComponents, which also
  // looks up the entry and updates the base.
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

// Answers 0 for any kind that is not a device model, for instance Separation or Pattern. Indirect
// colours replace this slot and answer for their base.
ClrKind Clr_GetDeviceKind(Clr* c) {
  ClrKind k = c->kind;
  return (k == kClrKindGray || k == kClrKindRGB || k == kClrKindCMYK) ? k : 0;
}

void Clr_GetWhite(Clr* c, double* out) {
  // In a subtractive space the components are amounts of ink, so white is all 0; in an additive
  // space they are amounts of light, so white is all 1.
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

// Grants requests of up to 40 bytes and answers null for larger ones, so the caller must have
// another buffer ready. The buffer is part of the colour: each user overwrites what the last one
// left, and it goes away with the colour.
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
  // Gray goes entirely into the black component, so gray 0.25 becomes (0, 0, 0, 0.75).
  out[3] = 1 - c->comps[0];
}

void ClrGray_SetFromRGB(Clr* c, const double* rgb) {
  // The weights add up to 1, so white stays 1 and black stays 0; pure red gives 0.3. ClrRgb_ToGray
  // and ClrCmyk_ToGray use the same weights and should be changed together with this.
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

// Plain complement with no black generation: RGB black becomes (1, 1, 1, 0), whereas
// ClrGray_ToCMYK turns gray black into (0, 0, 0, 1).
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


// ----- DeviceCMYK ---------------------------------------------------------------------------

// A component as a 16-bit sample: clamped to 0..1 first (a NaN counts as 0).
uint16_t Sample16(double v) {
  // Written as a negated comparison so that a NaN, which fails every comparison, also ends here
  // and does not reach the integer cast below.
  if (!(v > 0)) return 0;
  if (v >= 1) return 65535;
  // Truncates rather than rounds: 0.5 gives 32767.5 and so 32767.
  return static_cast<uint16_t>(65535 * v);
}

double Clamp01(double v) {
  if (!(v > 0)) return 0;
  return v < 1 ? v : 1;
}

Clr* ClrCmyk_New(GcoClass* c) {
  auto* clr = reinterpret_cast<ClrCmyk*>(Clr_NewSlot(c));
  // The option is read once, when the colour is made. Changing it later affects new colours, not
  // this one.
  clr->fastCMYK = Clr_UseFastCMYK() ? 1 : 0;
  return &clr->super;
}

void ClrCmyk_ToGray(Clr* c, double* out) {
  const double* v = c->comps;
  // Takes the gray of the complemented C, M and Y and subtracts K. Full cyan alone gives 0.7, and
  // 0.3 of K on top lowers that to 0.4. Heavy ink sums would go below 0, hence the clamp.
  out[0] = Clamp01(0.3 * (1 - v[0]) + 0.59 * (1 - v[1]) + 0.11 * (1 - v[2]) - v[3]);
}

void ClrCmyk_ToRGB(ClrCmyk* self, double* out) {
  const double* v = self->super.comps;
  if (self->fastCMYK) {
    // Adds K to each ink before complementing: cyan 0.2 with K 0.3 gives red 0.5. The sum can pass
    // 1, which the clamp turns into 0.
    for (int i = 0; i < 3; ++i) out[i] = Clamp01(1 - (v[i] + v[3]));
    return;
  }
  // The blend lives in the row converter, so the colour is passed to it as a row of one pixel.
  // Samples are big-endian: 0.5 becomes 32767, stored as the bytes 0x7F and 0xFF. Going through
  // the same converter keeps single colours in step with rows converted by it.
  uint8_t in[8], rgb[6];
  for (int i = 0; i < 4; ++i) {
    uint16_t s = Sample16(v[i]);
    in[2 * i] = static_cast<uint8_t>(s >> 8);
    in[2 * i + 1] = static_cast<uint8_t>(s);
  }
  CLR_CMYK2RGB16_Smart(in, rgb, 1);
  // Puts the two big-endian bytes together again; dividing by 65535 makes a full sample exactly
  // 1.0.
  for (int i = 0; i < 3; ++i) out[i] = ((rgb[2 * i] << 8) | rgb[2 * i + 1]) / 65535.0;
}

void ClrCmyk_ToCMYK(Clr* c, double* out) {
  for (int i = 0; i < 4; ++i) out[i] = c->comps[i];
}

// The counterpart of ClrRgb_ToCMYK, with K left at 0. For values in 0 to 1 the fast formula in
// ClrCmyk_ToRGB undoes this, apart from rounding.
void ClrCmyk_SetFromRGB(Clr* c, const double* rgb) {
  for (int i = 0; i < 3; ++i) c->comps[i] = 1 - rgb[i];
  c->comps[3] = 0;
}

// The base version would set all four inks to 1 for a subtractive space. Here black is K alone.
void ClrCmyk_GetBlack(Clr*, double* out) {
  out[0] = out[1] = out[2] = 0;
  out[3] = 1;
}

int ClrCmyk_IsSubtractive(Clr*) { return 1; }

constexpr const char* kCmykNames[] = {"Cyan", "Magenta", "Yellow", "Black"};

int32_t ClrCmyk_GetColorantNames(Clr*, const char** names, int32_t max) {
  // Room for five pointers is required: the four names and the null that ends the list. A smaller
  // max is treated as an internal fault, not as a request for a shorter list. The returned count
  // leaves out the null.
  if (!(max > static_cast<int32_t>(std::size(kCmykNames))))
    RT_FAIL("assert: maxNames > numberof(cmyk)");
  for (size_t i = 0; i < std::size(kCmykNames); ++i) names[i] = kCmykNames[i];
  names[std::size(kCmykNames)] = nullptr;
  return static_cast<int32_t>(std::size(kCmykNames));
}

// ----- the separation None ------------------------------------------------------------------

int ClrNone_IsNone(Clr*) { return 1; }

int32_t ClrNone_GetColorantNames(Clr*, const char** names, int32_t max) {
  // One slot is enough, since no closing null is written; the returned count gives the length.
  if (!names || max < 1) return 0;
  names[0] = "None";
  return 1;
}

// ----- the Pattern interface ----------------------------------------------------------------

[[noreturn]] void Abstract() { RT_THROW_ERR(kErr_AbstractMethod); }
// One function serves the ToGray, ToRGB and ToCMYK slots, because a pattern has no single colour
// to convert. The drawing slots below answer 0 or do nothing by default, but GetShaderSpec raises
// as well.
void ClrPat_ToColour(Clr*, double*) { Abstract(); }
void ClrPat_SetFromRGB(Clr*, const double*) { Abstract(); }
int ClrPat_FillPath(ClrPat*, Pth*, int32_t) { return 0; }
void ClrPat_SetPattern(ClrPat*, Generic*) {}
int32_t ClrPat_GetPaintType(ClrPat*) { return 0; }
void* ClrPat_GetTileInfo(ClrPat*, PsTileInfo*) { return nullptr; }
ShaderSpec* ClrPat_GetShaderSpec(ClrPat*) { Abstract(); }
void ClrPat_SetPatternMatrix(ClrPat*, const double*) {}
int ClrPat_Spare(ClrPat*) { return 0; }

// ----- indirect colours ---------------------------------------------------------------------

void ClrIndirect_Destroy(ClrIndirect* self) {
  // The use of the base is released while the object is still whole; the parent's Destroy has to
  // come last.
  GCO_DisPtr(&self->base);
  gco::supercall<GenericOp::Destroy>(gClr, gco::AsGeneric(self));
}

Generic* ClrIndirect_Clone(ClrIndirect* self) {
  auto* copy = reinterpret_cast<ClrIndirect*>(
      gco::supercall<GenericOp::Clone>(gClr, gco::AsGeneric(self)));
  // The copy gets a base of its own. Setting components on an Indexed colour writes into its base,
  // so with a shared base a change to the copy would also change the original. The pointer is
  // stored directly, without releasing what the parent's Clone left there.
  copy->base = self->base ? GenericClone(self->base) : nullptr;
  return gco::AsGeneric(copy);
}

int ClrIndirect_Equals(ClrIndirect* self, Clr* other) {
  // The operands are swapped on purpose. This call unwraps self; if other is indirect too, the
  // swapped call lands here again and unwraps other, so the comparison ends between two base
  // colours. An indirect colour can therefore equal a plain one.
  return ClrEquals(other, ClrGetBase(&self->super));
}

Clr* ClrIndirect_GetBase(ClrIndirect* self) { return self->base; }

int32_t ClrIndirect_GetBaseComponents(ClrIndirect* self, double* out) {
  return ClrGetBaseComponents(self->base, out);
}
int32_t ClrIndirect_GetBaseComponentsF(ClrIndirect* self, float* out) {
  return ClrGetBaseComponentsF(self->base, out);
}
void ClrIndirect_ToGray(ClrIndirect* self, double* out) { ClrToGray(self->base, out); }
void ClrIndirect_ToRGB(ClrIndirect* self, double* out) { ClrToRGB(self->base, out); }
void ClrIndirect_ToCMYK(ClrIndirect* self, double* out) { ClrToCMYK(self->base, out); }
void ClrIndirect_SetFromRGB(ClrIndirect* self, const double* rgb) {
  // Changes the base alone; the colour's own components keep their old values.
  ClrSetFromRGB(self->base, rgb);
}
ClrKind ClrIndirect_GetDeviceKind(ClrIndirect* self) { return ClrGetDeviceKind(self->base); }
// Answers from the flag cached by ClrIndirect_SetBase, so the base must be replaced through that
// function and not by writing the field.
int ClrIndirect_IsSubtractive(ClrIndirect* self) { return self->baseSubtractive ? 1 : 0; }

void ClrIndirect_SetMode(ClrIndirect* self, ClrMode mode) {
  Clr* c = &self->super;
  double saved[kClrMaxComps];
  // The components are read before the mode changes so that they can be set again afterwards. That
  // second, virtual set makes the class work out its base values afresh under the new mode. The
  // base is told the mode even if it is unchanged, but the components are set again just on a real
  // change.
  int32_t n = ClrGetComponents(c, saved);
  ClrMode old = c->mode;
  c->mode = mode;
  ClrSetMode(self->base, mode);
  if (old != mode) ClrSetComponents(c, n, saved);
}


// ----- Indexed colours ----------------------------------------------------------------------

int64_t TableBytes(const ClrIndex* self) {
  // For 256 entries over an RGB base this is 256 x 3 = 768 bytes, doubled when twoByte is set. The
  // product is taken in 64 bits from its first factor on.
  return int64_t{self->count} * self->super.baseNComps * (self->twoByte ? 2 : 1);
}

void ReadRanges(ClrIndex* self) {
  double pairs[2 * kClrMaxComps];
  self->hasRanges = 0;
  // When the base reports no special ranges, mins and widths stay as they were and hasRanges tells
  // ClrIndex_SetComponents to ignore them.
  if (!ClrGetRanges(self->super.base, pairs)) return;
  self->hasRanges = 1;
  for (int32_t j = 0; j < self->super.baseNComps && j < kClrMaxComps; ++j) {
    self->mins[j] = pairs[2 * j];
    // Stores the width rather than the maximum, so a lookup is one multiply and one add. A range
    // of -100 to 100 gives min -100 and width 200: byte 0 becomes -100 and byte 255 becomes 100.
    self->widths[j] = pairs[2 * j + 1] - pairs[2 * j];
  }
}

void ClrIndex_Destroy(ClrIndex* self) {
  rt_free(self->table);
  self->table = nullptr;
  gco::supercall<GenericOp::Destroy>(gClrIndirect, gco::AsGeneric(self));
}

Generic* ClrIndex_Clone(ClrIndex* self) {
  auto* copy = reinterpret_cast<ClrIndex*>(
      gco::supercall<GenericOp::Clone>(gClrIndirect, gco::AsGeneric(self)));
  // Each colour frees its table in ClrIndex_Destroy, so the copy must own a separate one; sharing
  // the pointer would free it twice.
  copy->table = self->table ? static_cast<uint8_t*>(rt_dupe(self->table, TableBytes(self)))
                            : nullptr;
  return gco::AsGeneric(copy);
}

// The entry a colour value selects: trunc(value + 0.5) clamped to the table.
int32_t IndexOf(const ClrIndex* self, double value) {
  double x = value + 0.5;
  // The limits are tested on the double, before the cast, so huge values and NaN do not reach the
  // conversion. With 256 entries, 2.4 selects 2, 2.5 selects 3, -7 selects 0 and 300 selects 255.
  if (!(x >= 1)) return 0;  // also a NaN
  if (x >= self->count) return self->count - 1;
  return static_cast<int32_t>(x);
}

void ClrIndex_SetComponents(ClrIndex* self, int32_t n, const double* values) {
  // Calls the base implementation directly, because the virtual caller would come straight back
  // here. The index is stored as given, neither rounded nor clamped, and this is what
  // GetComponents later returns.
  Clr_SetComponents(&self->super.super, n, values);
  // Without an index there is nothing to look up, and the base keeps its current colour.
  if (n < 1) return;
  int32_t baseN = self->super.baseNComps;
  const uint8_t* entry = self->table + int64_t{IndexOf(self, values[0])} * baseN;
  double v[kClrMaxComps];
  for (int32_t j = 0; j < baseN && j < kClrMaxComps; ++j) {
    // A table byte stands for a fraction of the component's range: 51 gives 0.2, which is then
    // scaled if the base has ranges of its own.
    v[j] = entry[j] / 255.0;
    if (self->hasRanges) v[j] = v[j] * self->widths[j] + self->mins[j];
  }
  ClrSetComponents(self->super.base, baseN, v);
}

// The entry an 8-bit sample selects.
int32_t RowIndex8(const ClrIndex* self, uint32_t s) {
  int64_t count = self->count;
  int64_t i = s;
  // An 8-bit sample cannot name every entry of a table of more than 256, so samples are spread
  // over the whole table. With 1000 entries, 128 gives 127999 / 255 = 501 and 255 gives 254999 /
  // 255 = 999; subtracting 1 keeps the top sample on the last entry. Smaller tables use the sample
  // as the index.
  if (count > 256) i = s == 0 ? 0 : (int64_t{s} * count - 1) / 255;
  // In a table of fewer than 256 entries, samples past the end select the last one.
  return static_cast<int32_t>(i < count ? i : count - 1);
}

// Copies table bytes as they stand, without applying mins and widths, since the output is base
// samples and not component values. Neither the colour's own components nor its base are touched.
void ClrIndex_ConvertRow8(ClrIndex* self, const uint8_t* in, uint8_t* out, int64_t n) {
  int32_t baseN = self->super.baseNComps;
  for (int64_t p = 0; p < n; ++p) {
    const uint8_t* entry = self->table + int64_t{RowIndex8(self, in[p])} * baseN;
    std::memcpy(out, entry, static_cast<size_t>(baseN));
    out += baseN;
  }
}

void ClrIndex_ConvertRow16(ClrIndex* self, const uint8_t* in, uint8_t* out, int64_t n) {
  int32_t baseN = self->super.baseNComps;
  for (int64_t p = 0; p < n; ++p) {
    // A 16-bit sample is the index itself, with no spreading as in RowIndex8: sample 3 is entry 3
    // whatever the table size, and anything past the end takes the last entry.
    int64_t i = (in[2 * p] << 8) | in[2 * p + 1];
    if (i >= self->count) i = self->count - 1;
    const uint8_t* entry = self->table + i * baseN;
    // Writing the byte twice multiplies it by 257, so 0x80 becomes 0x8080 and 0xFF becomes 0xFFFF,
    // which keeps full scale exact.
    for (int32_t j = 0; j < baseN; ++j) {
      *out++ = entry[j];
      *out++ = entry[j];
    }
  }
}

int32_t ClrIndex_GetEntry(ClrIndex* self, int32_t i, uint32_t* out) {
  // Nothing is written to out for a bad index, so the caller has to check the answer before using
  // it.
  if (i < 0 || i >= self->count) return 0;
  int32_t baseN = self->super.baseNComps;
  const uint8_t* entry = self->table + int64_t{i} * baseN;
  for (int32_t j = 0; j < baseN; ++j) out[j] = entry[j];
  return baseN;
}

int32_t ClrIndex_GetCount(ClrIndex* self) { return self->count; }
// Hands out the colour's own table, not a copy. Writing to it changes later lookups, but the base
// shows the change only after the components are set again. ClrIndex_Flatten replaces the table,
// so a pointer fetched earlier must not be used after it.
uint8_t* ClrIndex_GetTable(ClrIndex* self) { return self->table; }

void ClrIndex_Flatten(ClrIndex* self) {
  auto* inner = SafeCast<ClrIndirect>(self->super.base);
  // A base that is not indirect leaves the colour as it was. One call removes one level: if the
  // inner base is itself indirect, it simply becomes the new base.
  if (!inner) return;
  Clr* innerBase = inner->base;
  int64_t bytes = int64_t{self->count} * inner->baseNComps;
  auto* table = static_cast<uint8_t*>(rt_allocX(bytes, 1));
  // The old table is treated as a row of count pixels in the inner space and converted in one
  // pass. For 256 entries of a one-component colour over CMYK, 256 bytes become 1024. The old
  // table is the input, so it can be freed only afterwards.
  ClrIndirectConvertRow8(inner, self->table, table, self->count);
  rt_free(self->table);
  self->table = table;
  self->twoByte = 0;
  // May release the last use of inner, so inner must not be read after this. The new base also
  // updates baseNComps, which has to match the layout of the new table.
  ClrIndirect_SetBase(&self->super, innerBase);
  // Has to follow the change of base, because the ranges cached so far belong to the old one.
  ReadRanges(self);
}


}  // namespace

// ----- constructors ---------------------------------------------------------------------------

ClrIndirect* ClrIndirect_NewSlot(GcoClass* c, Clr* base) {
  ClrIndirectBind_C(c);
  auto* self = reinterpret_cast<ClrIndirect*>(Clr_NewSlot(c));
  ClrIndirect_SetBase(self, base);
  return self;
}

void ClrIndirect_SetBase(ClrIndirect* self, Clr* base) {
  // A null base is accepted and caches a count of 0 and a flag of 0. Classes that cache more about
  // the base must refresh it themselves, as ClrIndex_Flatten does with ReadRanges.
  GCO_Assign(&self->base, base);
  self->baseNComps = base ? ClrGetNComps(base) : 0;
  self->baseSubtractive = base && ClrIsSubtractive(base) ? 1 : 0;
}

ClrIndex* ClrIndex_NewSlot(GcoClass* c, Clr* base, int32_t count, const uint8_t* table,
                           uint32_t twoByte) {
  ClrIndexBind_C(c);
  // Checked before anything is allocated, so a bad count leaves no half-built colour behind.
  if (count < 1 || count > kClrIndexMaxCount) RT_THROW_ERR(kErr_RangeCheck);
  auto* self = reinterpret_cast<ClrIndex*>(ClrIndirect_NewSlot(c, base));
  ReadRanges(self);
  self->count = count;
  self->twoByte = twoByte ? 1 : 0;
  // Needs the base, count and twoByte to be in place, since all three enter the size. A given
  // table must hold at least this many bytes.
  int64_t bytes = TableBytes(self);
  // At least one byte is requested, so table is a real allocation even when the base has no
  // components and the size comes out as 0.
  self->table = static_cast<uint8_t*>(rt_clallocX(bytes > 0 ? bytes : 1, 1));
  if (table && bytes > 0) std::memcpy(self->table, table, static_cast<size_t>(bytes));
  // No entry has been selected yet: the base keeps the components it came with until the first
  // ClrSetComponents.
  return self;
}

Clr* Clr_NewDevBase(ClrKind kind) {
  switch (kind) {
    case kClrKindGray:
      return ClrGrayNew();
    case kClrKindRGB:
      return ClrRgbNew();
    case kClrKindCMYK:
      return ClrCmykNew();
    default:
      RT_FAIL("assert: 0");
  }
}

bool Clr_UseFastCMYK() { return ini_GetBool("FastCMYK", 0) != 0; }

ClrKind Clr_KindToModel(ClrKind kind) {
  if (kind == kClrKindGray) return kClrKindGray;
  // kClrKindCMY and kClrKindCIEBasedA share the value 14, so a CIEBasedA kind answers CMYK here
  // too. Separation, DeviceN, Indexed and Pattern fall through to RGB.
  if (kind == kClrKindCMYK || kind == kClrKindCMY) return kClrKindCMYK;
  return kClrKindRGB;
}

// ToGray, ToRGB, ToCMYK and SetFromRGB have no entry here, although Clr_Equals and the float
// conversions call them; a concrete class has to supply them itself or inherit them from a parent
// that does.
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

GCO_CLASS_WITH_DATA(ClrCmyk, ClrClassData, (ClrClassData{kClrKindCMYK, 4}),
                    {
                        .instance = {gco::slot<ClrOp::ToGray, ClrCmyk_ToGray>(),
                                     gco::slot<ClrOp::ToRGB, ClrCmyk_ToRGB>(),
                                     gco::slot<ClrOp::ToCMYK, ClrCmyk_ToCMYK>(),
                                     gco::slot<ClrOp::SetFromRGB, ClrCmyk_SetFromRGB>(),
                                     gco::slot<ClrOp::GetBlack, ClrCmyk_GetBlack>(),
                                     gco::slot<ClrOp::IsSubtractive, ClrCmyk_IsSubtractive>(),
                                     gco::slot<ClrOp::GetColorantNames,
                                               ClrCmyk_GetColorantNames>()},
                        .klass = {gco::slot<ClrCls::New, ClrCmyk_New>()},
                    })

GCO_CLASS_WITH_DATA(ClrNone, ClrClassData, (ClrClassData{kClrKindSeparation, 1}),
                    {
                        .instance = {gco::slot<ClrOp::IsNone, ClrNone_IsNone>(),
                                     gco::slot<ClrOp::GetColorantNames,
                                               ClrNone_GetColorantNames>()},
                        .klass = {},
                    })

GCO_CLASS_WITH_DATA(ClrPat, ClrClassData, (ClrClassData{kClrKindPattern, 1}),
                    {
                        .instance = {gco::slot<ClrOp::ToGray, ClrPat_ToColour>(),
                                     gco::slot<ClrOp::ToRGB, ClrPat_ToColour>(),
                                     gco::slot<ClrOp::ToCMYK, ClrPat_ToColour>(),
                                     gco::slot<ClrOp::SetFromRGB, ClrPat_SetFromRGB>(),
                                     gco::slot<ClrPatOp::FillPath, ClrPat_FillPath>(),
                                     gco::slot<ClrPatOp::SetPattern, ClrPat_SetPattern>(),
                                     gco::slot<ClrPatOp::GetPaintType, ClrPat_GetPaintType>(),
                                     gco::slot<ClrPatOp::GetTileInfo, ClrPat_GetTileInfo>(),
                                     gco::slot<ClrPatOp::GetShaderSpec, ClrPat_GetShaderSpec>(),
                                     gco::slot<ClrPatOp::SetPatternMatrix,
                                               ClrPat_SetPatternMatrix>(),
                                     gco::slot<ClrPatOp::FillPathUnclipped, ClrPat_FillPath>(),
                                     gco::slot<ClrPatOp::Spare1, ClrPat_Spare>(),
                                     gco::slot<ClrPatOp::Spare2, ClrPat_Spare>()},
                        .klass = {},
                    })

GCO_CLASS_WITH_DATA(ClrIndirect, ClrClassData, (ClrClassData{kClrKindRGB, 1}),
                    {
                        .instance = {gco::slot<GenericOp::Destroy, ClrIndirect_Destroy>(),
                                     gco::slot<GenericOp::Clone, ClrIndirect_Clone>(),
                                     gco::slot<ClrOp::Equals, ClrIndirect_Equals>(),
                                     gco::slot<ClrOp::GetBase, ClrIndirect_GetBase>(),
                                     gco::slot<ClrOp::GetBaseComponents,
                                               ClrIndirect_GetBaseComponents>(),
                                     gco::slot<ClrOp::GetBaseComponentsF,
                                               ClrIndirect_GetBaseComponentsF>(),
                                     gco::slot<ClrOp::ToGray, ClrIndirect_ToGray>(),
                                     gco::slot<ClrOp::ToRGB, ClrIndirect_ToRGB>(),
                                     gco::slot<ClrOp::ToCMYK, ClrIndirect_ToCMYK>(),
                                     gco::slot<ClrOp::SetFromRGB, ClrIndirect_SetFromRGB>(),
                                     gco::slot<ClrOp::GetDeviceKind, ClrIndirect_GetDeviceKind>(),
                                     gco::slot<ClrOp::IsSubtractive, ClrIndirect_IsSubtractive>(),
                                     gco::slot<ClrOp::SetMode, ClrIndirect_SetMode>()},
                        .klass = {gco::slot<ClrIndirectCls::New, ClrIndirect_NewSlot>()},
                    })

GCO_CLASS_WITH_DATA(ClrIndex, ClrClassData, (ClrClassData{kClrKindIndexed, 1}),
                    {
                        .instance = {gco::slot<GenericOp::Destroy, ClrIndex_Destroy>(),
                                     gco::slot<GenericOp::Clone, ClrIndex_Clone>(),
                                     gco::slot<ClrOp::SetComponents, ClrIndex_SetComponents>(),
                                     gco::slot<ClrIndirectOp::ConvertRow8, ClrIndex_ConvertRow8>(),
                                     gco::slot<ClrIndirectOp::ConvertRow16,
                                               ClrIndex_ConvertRow16>(),
                                     gco::slot<ClrIndexOp::GetEntry, ClrIndex_GetEntry>(),
                                     gco::slot<ClrIndexOp::GetCount, ClrIndex_GetCount>(),
                                     gco::slot<ClrIndexOp::GetTable, ClrIndex_GetTable>(),
                                     gco::slot<ClrIndexOp::Flatten, ClrIndex_Flatten>()},
                        .klass = {gco::slot<ClrIndexCls::New, ClrIndex_NewSlot>()},
                    })
