// The shading framework: the ShaderSpec's own operations, mesh data decoding, the
// engine's device base with its tuning tables, the renderer base and the
// factory.
#include "shading/shader.h"

#include <cmath>
#include <cstring>
#include <iterator>

#include "geometry/matrix.h"
#include "interp/pserror.h"
#include "runtime/gco_options.h"
#include "runtime/rt_format.h"
#include "shading/renderers.h"

namespace {

// ShaderError_Syntax finds its code by position, so the SyntaxError entry has to stay first in
// this table.
ErrorPair gShaderErrorPairs[] = {
    {"SyntaxError: Malformed shading", nullptr},
};

// Takes the caller's file and line through SHADER_SYNTAX, so the error points at the failed check
// and not at this helper.
[[noreturn]] void Syntax(const char* file, int line) {
  const rt_Code code = ShaderError_Syntax();
  rt_Error_Throw2(code, code, file, line);
}
#define SHADER_SYNTAX() Syntax(__FILE__, __LINE__)

// Compares exactly, without tolerance, because the callers look for marker rectangles made of
// literal 0.0 or -1.0. A NaN matches nothing.
bool AllEqual(const double* v, int n, double x) {
  for (int i = 0; i < n; ++i)
    if (v[i] != x) return false;
  return true;
}

}  // namespace

rt_Code ShaderError_Syntax() { return ErrorBase_CodeAt(ShaderErrorBind(), 0); }

// ----- ShaderSpec ------------------------------------------------------------------

void ShaderSpec_InitFields(ShaderSpec* s, int32_t type, Clr* space, const double* bbox) {
  // Both checks come before the first write, so a rejected type or colour space leaves s
  // untouched.
  if (type < 1 || type > 7) PS_THROW(kPse_rangecheck);
  // A null space counts as 0 components and therefore ends in limitcheck below.
  const int32_t n = space ? ClrGetNComps(space) : 0;
  if (n < 1 || n > kShaderMaxComps) PS_THROW(kPse_limitcheck);
  s->ShadingType = type;
  s->NComponents = n;
  GCO_Assign(&s->ColorSpace, space);
  // With a null bbox the field keeps what it held, so "no BBox" depends on s arriving with zeroed
  // fields. Clip and HasAlpha are not set here either.
  if (bbox) std::memcpy(s->BBox, bbox, sizeof s->BBox);
}

void ShaderSpec_NumbersN(ShaderSpec* s, const char* key, double* out, int32_t n) {
  // GetNumbers may write up to kShaderDecodeValues numbers whatever n is, so the values land here
  // first and out needs room for n only.
  double tmp[kShaderDecodeValues];
  if (n > kShaderDecodeValues) PS_THROW(kPse_limitcheck);
  // An array longer than n is accepted and its tail ignored; only a shorter one raises.
  const int32_t got = ShaderSpecFindNumbers(s, key, tmp, n);
  if (got == 0) {
    ShaderSpecGetNumbers(s, key, tmp);  // the defaults, or SyntaxError
  } else if (got < n) {
    PS_THROW(kPse_rangecheck);
  }
  for (int32_t i = 0; i < n; ++i) {
    // Numbers are checked and copied one at a time, so out may be partly written when a later one
    // is infinite or NaN.
    if (!std::isfinite(tmp[i])) PS_THROW(kPse_rangecheck);
    out[i] = tmp[i];
  }
}

static void ShaderSpec_Destroy(ShaderSpec* s) {
  GCO_DisPtr(&s->ColorSpace);
  gco::supercall<GenericOp::Destroy>(gGeneric, s);
}
static int32_t ShaderSpec_GetShadingType(ShaderSpec* s) { return s->ShadingType; }
static int32_t ShaderSpec_GetNComponents(ShaderSpec* s) { return s->NComponents; }
// Lends a pointer to the stored box, not a copy, so a caller's changes reach the spec.
static double* ShaderSpec_GetBBox(ShaderSpec* s) {
  return AllEqual(s->BBox, 4, 0.0) ? nullptr : s->BBox;
}
static Clr* ShaderSpec_GetColorSpace(ShaderSpec* s) { return s->ColorSpace; }
static void ShaderSpec_ResetClip(ShaderSpec* s) { ShaderSpecIntersectClip(s, nullptr); }

// Clip moves between three states: unbounded, a normalised rectangle, and empty. A null r restarts
// from the BBox, while any other r can only narrow what is there. The result is 0 once the clip is
// empty, else 1.
static int ShaderSpec_IntersectClip(ShaderSpec* s, const double* r) {
  if (!r) {
    if (double* bbox = ShaderSpecGetBBox(s)) {
      // With the base GetBBox this puts the spec's own BBox in order in place, not just the copy
      // in Clip.
      m_normalize_rect(bbox);
      std::memcpy(s->Clip, bbox, sizeof s->Clip);
    } else {
      std::memset(s->Clip, 0, sizeof s->Clip);
    }
    return 1;
  }
  if (AllEqual(s->Clip, 4, 0.0)) {
    std::memcpy(s->Clip, r, sizeof s->Clip);
    m_normalize_rect(s->Clip);
    return 1;
  }
  // Empty is final until a reset with null; without this test the -1.0 marker would be intersected
  // as if it were a real rectangle.
  if (AllEqual(s->Clip, 4, -1.0)) return 0;
  double nr[4];
  // r is const and may have swapped corners, so it is normalised into a copy before the
  // intersection.
  m_normalize_rect2(r, nr);
  if (!m_intersect_rect(s->Clip, nr, s->Clip)) {
    // Writes the empty marker over whatever the intersection left. For example, a Clip of 0 0 10
    // 10 met by 20 20 30 30 becomes four times -1.0.
    for (double& v : s->Clip) v = -1.0;
    return 0;
  }
  return 1;
}

// Walks round the rectangle so the points form a proper outline: 0 0 2 1 gives (0,0), (2,0),
// (2,1), (0,1).
static void Corners(const double* r, double* out8) {
  const double c[8] = {r[0], r[1], r[2], r[1], r[2], r[3], r[0], r[3]};
  std::memcpy(out8, c, sizeof c);
}

// Maps the device rectangle back to shading space and clips to the upright box around its four
// corners. Under rotation that box is larger than the rectangle: a unit square turned by 45
// degrees gives a box about 1.41 wide, so the clip may keep too much but does not cut into the
// rectangle.
static int ShaderSpec_IntersectClipDevice(ShaderSpec* s, const double* r) {
  double inv[6], pts[8], b[4];
  ShaderSpecGetInverseMatrix(s, inv);
  Corners(r, pts);
  for (int i = 0; i < 4; ++i) matrix_absolute(inv, &pts[2 * i], &pts[2 * i + 1]);
  m_get_bounds(pts, 4, b);
  return ShaderSpecIntersectClip(s, b);
}

// Answers 1 for a real rectangle, 0 for unbounded and -1 for empty. The raw Clip is copied in
// every state, so test the result before using out as coordinates.
static int ShaderSpec_GetClip(ShaderSpec* s, double* out) {
  if (out) std::memcpy(out, s->Clip, sizeof s->Clip);
  if (AllEqual(s->Clip, 4, 0.0)) return 0;
  if (AllEqual(s->Clip, 4, -1.0)) return -1;
  return 1;
}

static int ShaderSpec_GetClipCornersDevice(ShaderSpec* s, double* out8) {
  double c[4];
  const int st = ShaderSpecGetClip(s, c);
  // The corners are written only for a real rectangle; in the other two states out8 is left alone.
  if (st == 1) {
    Corners(c, out8);
    ShaderSpecToDevice(s, out8, 4);
  }
  return st;
}

static int ShaderSpec_GetClipBoundsDevice(ShaderSpec* s, double* out) {
  double pts[8];
  const int st = ShaderSpecGetClipCornersDevice(s, pts);
  if (st == 1) m_get_bounds(pts, 4, out);
  else ShaderSpecGetClip(s, out);
  return st;
}

// Looks the key up first and falls back to a default that depends on the ShadingType. A found key
// returns its count but a default returns 1: an absent Extend on type 2 writes two zeros and
// returns 1. Use the result as a yes, not as a length.
static int ShaderSpec_GetNumbers(ShaderSpec* s, const char* key, double* out) {
  static const double kDomain1[] = {0, 1, 0, 1};
  static const double kMatrix[] = {1, 0, 0, 1, 0, 0};
  static const double kDomain[] = {0, 1};
  static const double kExtend[] = {0, 0};
  if (const int32_t n = ShaderSpecFindNumbers(s, key, out, kShaderDecodeValues)) return n;
  const int32_t t = s->ShadingType;
  const double* d = nullptr;
  size_t n = 0;
  if (t == 1 && std::strcmp(key, "Domain") == 0) d = kDomain1, n = 4;
  else if (t == 1 && std::strcmp(key, "Matrix") == 0) d = kMatrix, n = 6;
  else if ((t == 2 || t == 3) && std::strcmp(key, "Domain") == 0) d = kDomain, n = 2;
  else if ((t == 2 || t == 3) && std::strcmp(key, "Extend") == 0) d = kExtend, n = 2;
  // Keys without a default end here, which includes every absent key of types 4 to 7.
  if (!d) SHADER_SYNTAX();
  std::memcpy(out, d, n * sizeof(double));
  return 1;
}

static int ShaderSpec_HasAlpha(ShaderSpec* s) {
  // ConvertColor reads this field and not the slot, so an override that reports alpha must set the
  // field as well.
  s->HasAlpha = 0;
  return 0;
}

// Derived from GetMatrix on each call, so a subclass that supplies the matrix gets a matching
// inverse and nothing can go stale.
static void ShaderSpec_GetInverseMatrix(ShaderSpec* s, double* out) {
  double m[6];
  ShaderSpecGetMatrix(s, m);
  matrix_invert2(out, m);
}

static void ShaderSpec_ToDevice(ShaderSpec* s, double* pts, int32_t n) {
  double m[6];
  ShaderSpecGetMatrix(s, m);
  for (int32_t i = 0; i < n; ++i) matrix_absolute(m, &pts[2 * i], &pts[2 * i + 1]);
}

// Converts in place: values holds the components on entry and the result on return, whose length
// is returned with alpha included. The buffer must fit the larger of the two.
static int32_t ShaderSpec_ConvertColor(ShaderSpec* s, double* values, int32_t model) {
  const int32_t n = s->NComponents;
  // Saved first because the result may overwrite it. With RGB in and CMYK out, alpha sits at index
  // 3, where the fourth CMYK value goes; it is put back at index 4 and the result is 5.
  const double alpha = s->HasAlpha ? values[n] : 1.0;
  Clr* c = s->ColorSpace;
  ClrSetComponents(c, n, values);
  int32_t out;
  switch (model) {
    case 1: ClrToGray(c, values), out = 1; break;
    case 3: ClrToRGB(c, values), out = 3; break;
    case 4: ClrToCMYK(c, values), out = 4; break;
    default: out = ClrGetBaseComponents(c, values); break;
  }
  if (s->HasAlpha) values[out++] = alpha;
  return out;
}

GCO_ERROR_CLASS(ShaderError, gShaderErrorPairs)

GCO_CLASS(ShaderSpec, {
    .instance = {gco::slot<GenericOp::Destroy, ShaderSpec_Destroy>(),
                 gco::slot<ShaderSpecOp::GetShadingType, ShaderSpec_GetShadingType>(),
                 gco::slot<ShaderSpecOp::GetNComponents, ShaderSpec_GetNComponents>(),
                 gco::slot<ShaderSpecOp::GetBBox, ShaderSpec_GetBBox>(),
                 gco::slot<ShaderSpecOp::GetColorSpace, ShaderSpec_GetColorSpace>(),
                 gco::slot<ShaderSpecOp::ResetClip, ShaderSpec_ResetClip>(),
                 gco::slot<ShaderSpecOp::IntersectClip, ShaderSpec_IntersectClip>(),
                 gco::slot<ShaderSpecOp::IntersectClipDevice, ShaderSpec_IntersectClipDevice>(),
                 gco::slot<ShaderSpecOp::GetClip, ShaderSpec_GetClip>(),
                 gco::slot<ShaderSpecOp::GetClipBoundsDevice, ShaderSpec_GetClipBoundsDevice>(),
                 gco::slot<ShaderSpecOp::GetClipCornersDevice, ShaderSpec_GetClipCornersDevice>(),
                 gco::slot<ShaderSpecOp::GetNumbers, ShaderSpec_GetNumbers>(),
                 gco::slot<ShaderSpecOp::HasAlpha, ShaderSpec_HasAlpha>(),
                 gco::slot<ShaderSpecOp::GetInverseMatrix, ShaderSpec_GetInverseMatrix>(),
                 gco::slot<ShaderSpecOp::ToDevice, ShaderSpec_ToDevice>(),
                 gco::slot<ShaderSpecOp::ConvertColor, ShaderSpec_ConvertColor>()},
    .klass = {},
})

// ----- ShaderData ------------------------------------------------------------------

namespace {

// Reads fields of up to 32 bits, most significant bit first, with no
// realignment between fields.
struct BitReader {
  const uint8_t* data;
  int64_t bits;  // 8 x length
  int64_t pos = 0;
  // Does no bounds check, so the caller must compare Left() with the bits it needs first. For
  // example, the byte 0xB4 read as 3 and then 5 bits gives 5 and 20. A width of 0 reads nothing
  // and gives 0.
  uint32_t Read(int32_t b) {
    uint64_t v = 0;
    for (int32_t i = 0; i < b; ++i, ++pos)
      v = (v << 1) | ((data[pos >> 3] >> (7 - (pos & 7))) & 1u);
    return static_cast<uint32_t>(v);
  }
  int64_t Left() const { return bits - pos; }
};

double DecodeField(uint32_t r, int32_t b, double dmin, double dmax) {
  // The largest value b bits can hold, so r = 0 maps to dmin and all ones to dmax: r = 51 of 8
  // bits over 0 to 10 gives 2. Working in doubles keeps b = 32 exact, where a 32-bit shift would
  // overflow. b must be at least 1 or this divides by zero.
  const double maxv = std::ldexp(1.0, b) - 1.0;
  return dmin + static_cast<double>(r) * (dmax - dmin) / maxv;
}

// Decodes the vertices (types 4, 5) or patches (6, 7) into out, or only
// counts the values when out is null. Only whole elements are decoded: a
// truncated last vertex or patch is dropped.
int64_t DecodeMesh(ShaderData* d, int32_t type, double* out) {
  // The length is widened before use because 8 times a 32-bit byte count can exceed 32 bits.
  BitReader br{d->Data, int64_t{8} * d->Length};
  const int32_t vpc = d->ValuesPerColour;
  const int32_t bf = d->BitsPerFlag, bc = d->BitsPerCoordinate, bk = d->BitsPerComponent;
  const double* dec = d->Decode;
  int64_t n = 0;
  // Counts whether or not it stores, so the counting pass and the storing pass follow the same
  // path and agree on the size.
  auto put = [&](double v) {
    if (out) out[n] = v;
    ++n;
  };
  // Two statements fix the order, x before y; as arguments of one call the two reads could happen
  // either way round.
  auto point = [&] {
    put(DecodeField(br.Read(bc), bc, dec[0], dec[1]));
    put(DecodeField(br.Read(bc), bc, dec[2], dec[3]));
  };
  auto colour = [&] {
    for (int32_t k = 0; k < vpc; ++k)
      put(DecodeField(br.Read(bk), bk, dec[4 + 2 * k], dec[5 + 2 * k]));
  };
  if (type == 4 || type == 5) {
    // With an 8-bit flag, 16-bit coordinates and three 8-bit colour values a vertex takes 64 bits,
    // so 20 bytes give two vertices and the last 4 bytes are dropped. Coordinates have at least 1
    // bit, so this is above 0 and the loop ends.
    const int64_t vertexBits = int64_t{bf} + 2 * int64_t{bc} + int64_t{vpc} * bk;
    while (br.Left() >= vertexBits) {
      if (bf) put(static_cast<double>(br.Read(bf)));
      point();
      colour();
    }
    return n;
  }
  const int64_t pointBits = 2 * int64_t{bc}, colourBits = int64_t{vpc} * bk;
  const int32_t full = type == 6 ? 12 : 16;
  // Tests for the smallest type 6 patch, which is enough to read the flag. The exact size depends
  // on that flag and is checked below.
  while (br.Left() >= bf + 8 * pointBits + 2 * colourBits) {
    const int64_t start = br.pos;
    const uint32_t flag = br.Read(bf);
    // A nonzero flag marks a patch that shares an edge with the one before, so 4 points and 2
    // colours are absent from the data. The shared values are not filled in here; the reader of
    // Values has to do that.
    const int32_t points = flag == 0 ? full : full - 4;
    const int32_t colours = flag == 0 ? 4 : 2;
    if (br.Left() < points * pointBits + colours * colourBits) {
      br.pos = start;
      break;  // the data end inside this patch
    }
    // Stored only after the size check, so a dropped patch leaves no stray flag. Elements differ
    // in length: a type 6 patch with 3 colour values takes 1 + 24 + 12 = 37 numbers for flag 0 and
    // 1 + 16 + 6 = 23 otherwise.
    put(static_cast<double>(flag));
    for (int32_t i = 0; i < points; ++i) point();
    for (int32_t i = 0; i < colours; ++i) colour();
  }
  return n;
}

}  // namespace

ShaderData* ShaderData_New(GcoClass* c, ShaderSpec* spec, uint8_t* data, uint32_t length) {
  ShaderDataBind_C(c);
  ShaderData* d = GenericAlloc<ShaderData>(c);
  GcoRef<ShaderData> guard(d);
  // Ownership passes to d before any of the checks, so a throw further down releases the data
  // together with d.
  d->Data = data;
  d->Length = data ? length : 0;
  d->NFunctions = ShaderSpecGetNFunctions(spec);
  d->NComponents = ShaderSpecGetNComponents(spec);
  // With functions each colour is stored as a single input value for them; without, as its full
  // set of components.
  d->ValuesPerColour = d->NFunctions > 0 ? 1 : d->NComponents;
  if (!data) return guard.release();
  const int32_t type = ShaderSpecGetShadingType(spec);
  if (type < 4 || type > 7) PS_THROW(kPse_rangecheck);
  d->BitsPerCoordinate = ShaderSpecGetInt(spec, "BitsPerCoordinate");
  d->BitsPerComponent = ShaderSpecGetInt(spec, "BitsPerComponent");
  // A zero width is a SyntaxError, while a negative one or one above 32 gets past this test and
  // raises rangecheck below.
  if (d->BitsPerCoordinate == 0 || d->BitsPerComponent == 0) SHADER_SYNTAX();
  // Lattice vertices carry no flag, and a width of 0 makes DecodeMesh leave it out.
  d->BitsPerFlag = type == 5 ? 0 : ShaderSpecGetInt(spec, "BitsPerFlag");
  auto widthOk = [](int32_t b, bool zeroOk) { return (zeroOk && b == 0) || (b >= 1 && b <= 32); };
  if (!widthOk(d->BitsPerCoordinate, false) || !widthOk(d->BitsPerComponent, false) ||
      !widthOk(d->BitsPerFlag, type == 5))
    PS_THROW(kPse_rangecheck);
  // Decode needs 4 + 2 x 30 = 64 slots at this limit, exactly what the array holds, so colours of
  // 31 or 32 components without functions are refused.
  if (d->ValuesPerColour > kShaderMaxColourValues) PS_THROW(kPse_limitcheck);
  ShaderSpec_NumbersN(spec, "Decode", d->Decode, 4 + 2 * d->ValuesPerColour);
  const int64_t count = DecodeMesh(d, type, nullptr);
  // Checked between the two passes, before memory is requested and before the count is narrowed to
  // 32 bits.
  if (count > kShaderMaxDecoded) PS_THROW(kPse_limitcheck);
  d->Count = static_cast<int32_t>(count);
  if (count > 0) {
    d->Values = static_cast<double*>(rt_allocX(count, sizeof(double)));
    DecodeMesh(d, type, d->Values);
  }
  return guard.release();
}

static void ShaderData_Destroy(ShaderData* d) {
  rt_free(d->Data);
  rt_free(d->Values);
  d->Data = nullptr;
  d->Values = nullptr;
  gco::supercall<GenericOp::Destroy>(gGeneric, d);
}
static int32_t ShaderData_GetCount(ShaderData* d) { return d->Count; }
static int32_t ShaderData_CopyValues(ShaderData* d, int32_t index, int32_t count, double* out) {
  // Asking for nothing succeeds even with an index outside the data, because this comes before the
  // range check.
  if (count < 1) return 0;
  if (index < 0 || index >= d->Count) PS_THROW(kPse_rangecheck);
  // Subtracts rather than adding index and count, which could overflow. With Count 10, index 8 and
  // count 5 it copies 2.
  const int32_t n = count < d->Count - index ? count : d->Count - index;
  std::memcpy(out, d->Values + index, static_cast<size_t>(n) * sizeof(double));
  return n;
}
static double ShaderData_GetValue(ShaderData* d, int32_t index) {
  if (index < 0 || index >= d->Count) PS_THROW(kPse_rangecheck);
  return d->Values[index];
}

GCO_CLASS(ShaderData, {
    .instance = {gco::slot<GenericOp::Destroy, ShaderData_Destroy>(),
                 gco::slot<ShaderDataOp::GetCount, ShaderData_GetCount>(),
                 gco::slot<ShaderDataOp::CopyValues, ShaderData_CopyValues>(),
                 gco::slot<ShaderDataOp::GetValue, ShaderData_GetValue>()},
    .klass = {gco::slot<ShaderDataCls::New, ShaderData_New>()},
})

// ----- ShaderEx ---------------------------------------------------------------------

namespace {
// Pairs by position with kConvergenceDefaults and ShaderEx::Convergence, so the three must change
// together. Type 3 has no entry, and GetConvergence raises rangecheck for it.
constexpr int kConvergenceTypes[6] = {1, 2, 4, 5, 6, 7};
constexpr double kConvergenceDefaults[6] = {1.0 / 36, 1.0 / 48, 1.0 / 36,
                                            1.0 / 36, 1.0 / 72, 1.0 / 72};
constexpr int32_t kPPIDefaults[7] = {24, 48, 48, 24, 24, 24, 24};
}  // namespace

// Rereads the options and restarts the fill count, so changed options apply from the next Begin.
// An override must call this, or the tables and the cap keep their old values.
void ShaderEx_Begin(ShaderEx* d, const double*) {
  char key[32];
  for (int i = 0; i < 7; ++i) {
    rt_snprintf(key, sizeof key, "ShaderPPI%d", i + 1);
    d->PPI[i] = ini_GetInt(key, kPPIDefaults[i]);
  }
  for (int i = 0; i < 6; ++i) {
    rt_snprintf(key, sizeof key, "ShaderConvergence%d", kConvergenceTypes[i]);
    d->Convergence[i] = ini_GetDouble(key, kConvergenceDefaults[i]);
  }
  d->Fills = 0;
}

void ShaderEx_CountFill(ShaderEx* d) {
  // Counts before comparing: exactly kShaderMaxFills fills pass and the next one raises before it
  // is drawn.
  if (++d->Fills > kShaderMaxFills) PS_THROW(kPse_limitcheck);
}

// Turns a length into a rounded step count of at least 1. At 24 steps per inch, 0.5 inch gives 12
// and 0.03 inch, or 0.72 of a step, gives 1.
int32_t ShaderEx_StepsForInches(ShaderEx* d, int32_t type, double inches) {
  if (type < 1 || type > 7) PS_THROW(kPse_rangecheck);
  const double v = d->PPI[type - 1] * inches;
  if (v < 1.0) return 1;  // also below 0
  // Must come before the cast, since converting a double beyond the int32_t range is undefined.
  if (!(v + 0.5 <= kShaderMaxSteps)) PS_THROW(kPse_limitcheck);  // NaN too
  return static_cast<int32_t>(v + 0.5);
}

static double ShaderEx_GetConvergence(ShaderEx* d, int32_t type) {
  for (int i = 0; i < 6; ++i)
    if (kConvergenceTypes[i] == type) return d->Convergence[i];
  PS_THROW(kPse_rangecheck);
}

static void ShaderEx_Nothing(ShaderEx*) {}
static void ShaderEx_SetAlpha(ShaderEx*, uint32_t) {}
// The base cannot measure a segment on a device and answers 0, a count StepsForInches itself does
// not return.
static int32_t ShaderEx_StepsForSegment(ShaderEx*, int32_t, double, double, double, double) {
  return 0;
}
static void ShaderEx_ClipRect(ShaderEx*, const double*) {}
// The base fills draw nothing, yet the typed callers in the header still count them towards the
// cap.
static void ShaderEx_FillPolygon(ShaderEx*, const double*, uint32_t, const double*, uint32_t) {}
static void ShaderEx_FillRing(ShaderEx*, const double*, const double*, const double*) {}
static void ShaderEx_FillSector(ShaderEx*, const double*, int32_t, uint32_t, const double*, double,
                                double, double) {}
static void ShaderEx_FillCircleRect(ShaderEx*, const double*, const double*, double, double,
                                    double) {}

GCO_CLASS(ShaderEx, {
    .instance = {gco::slot<ShaderExOp::Begin, ShaderEx_Begin>(),
                 gco::slot<ShaderExOp::End, ShaderEx_Nothing>(),
                 gco::slot<ShaderExOp::SetAlpha, ShaderEx_SetAlpha>(),
                 gco::slot<ShaderExOp::StepsForSegment, ShaderEx_StepsForSegment>(),
                 gco::slot<ShaderExOp::ClipRect, ShaderEx_ClipRect>(),
                 gco::slot<ShaderExOp::FillPolygon, ShaderEx_FillPolygon>(),
                 gco::slot<ShaderExOp::FillRing, ShaderEx_FillRing>(),
                 gco::slot<ShaderExOp::FillSector, ShaderEx_FillSector>(),
                 gco::slot<ShaderExOp::FillCircleRect, ShaderEx_FillCircleRect>(),
                 gco::slot<ShaderExOp::GetConvergence, ShaderEx_GetConvergence>(),
                 gco::slot<ShaderExOp::StepsForInches, ShaderEx_StepsForInches>()},
    .klass = {},
})

// ----- Shader --------------------------------------------------------------------------

bool Shader_ColorsConverge(const double* const* colours, int32_t n, int32_t ncomp, double tol) {
  // Measures against colour 0 only, so two other colours may differ by up to twice tol. Fewer than
  // two colours always converge, and the negated test makes a NaN count as not converged.
  for (int32_t i = 1; i < n; ++i)
    for (int32_t k = 0; k < ncomp; ++k)
      if (!(std::fabs(colours[i][k] - colours[0][k]) <= tol)) return false;
  return true;
}

Shader* Shader_Construct(GcoClass* c, ShaderSpec* spec) {
  ShaderBind_C(c);
  Shader* s = GenericAlloc<Shader>(c);
  s->spec = spec;
  const int32_t n = ShaderSpecGetNComponents(spec);
  if (n < 1 || n > kShaderMaxComps) {
    // No guard holds s here, so it has to be discarded by hand before the throw.
    GCO_Discard(s);
    PS_THROW(kPse_limitcheck);
  }
  // Length of one colour buffer, with alpha as the last value when there is one.
  s->NValues = n + (ShaderSpecHasAlpha(spec) ? 1 : 0);
  return s;
}

static GcoClass* RendererClass(int32_t type) {
  switch (type) {
    case 1: return FunctionalBind();
    case 2: return AxialBind();
    case 3: return RadialBind();
    case 4: return FreeFormBind();
    case 5: return LatticeBind();
    case 6: return CoonsBind();
    case 7: return TensorBind();
    default: PS_THROW(kPse_rangecheck);
  }
}

// Passes the renderer's own class to its New slot, so the object is built as that class and not as
// the plain Shader this was called on.
static Shader* Shader_Factory(GcoClass*, ShaderSpec* spec) {
  GcoClass* c = RendererClass(ShaderSpecGetShadingType(spec));
  return gco::ccall<ShaderCls::New>(c, spec);
}

Shader* Shader_New(ShaderSpec* spec) {
  return gco::ccall<ShaderCls::Factory>(ShaderBind(), spec);
}

static void Shader_AttachDevice(Shader* s, ShaderEx* d) {
  s->device = d;
  // The alpha flag is sent once, on attaching; a later change in the spec does not reach the
  // device by itself.
  ShaderExSetAlpha(d, ShaderSpecHasAlpha(s->spec) ? 1u : 0u);
}
static void Shader_Shade(Shader*, const double*) {}

GCO_CLASS(Shader, {
    .instance = {gco::slot<ShaderOp::AttachDevice, Shader_AttachDevice>(),
                 gco::slot<ShaderOp::Shade, Shader_Shade>()},
    .klass = {gco::slot<ShaderCls::Factory, Shader_Factory>(),
              gco::slot<ShaderCls::New, Shader_Construct>()},
})
