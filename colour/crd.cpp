// Colour-rendering dictionaries and the device lookup tables.
#include "colour/crd.h"

#include <cmath>
#include <cstring>

#include "colour/clr.h"
#include "colour/pscall.h"
#include "interp/psdict.h"
#include "interp/pserror.h"

namespace {

[[noreturn]] void Unregistered() { PS_THROW(kPse_unregistered); }

// NaN is handled first because both comparisons below are false for it and it would pass through
// to a cast.
inline double Clamp(double v, double lo, double hi) {
  if (std::isnan(v)) return lo;
  return v < lo ? lo : (v > hi ? hi : v);
}

// A device value as a byte: clamped to 0..1 first (NaN as 0).
inline uint8_t ToByte(double v) { return static_cast<uint8_t>(std::trunc(255 * Clamp(v, 0, 1))); }

// Callers check the array's length before asking for an element.
PsObject Element(const PsObject& array, int32_t i) {
  PsObject e;
  psaget(&array, i, &e);
  return e;
}

// The stages and the table copy belong to the dictionary, so they go before the base part is
// destroyed.
void CIE_CRD_Destroy(CIE_CRD* crd) {
  CIE_OBJ_Delete(crd->lmn);
  CIE_OBJ_Delete(crd->abc);
  rt_free(crd->table);
  Generic_Destroy(gco::AsGeneric(crd));
}

// An encoding stage: range, matrix and the procedures sampled over the range.
CieStage* ReadStage(InterpContext* context, const PsObject* dict, const char* range,
                    const char* matrix, const char* encode) {
  // Allocated before the try block, so the handler can delete the stage when a read raises, and
  // then passes the same error on.
  CieStage* s = CIE_StageNew(3);
  rt_TryBlock blk;
  RT_TRY(blk) {
    CIE_ReadRange(dict, range, 3, s->range);
    CIE_ReadMatrix(dict, matrix, &s->matrix);
    CIE_ReadProcs(context, dict, encode, s);
  }
  RT_CATCH(blk) {
    CIE_OBJ_Delete(s);
    rt_RethrowException(&blk.code);
  }
  return s;
}

// Reads the RenderTable [NA NB NC table m T1 .. Tm] on first use.
void ReadRenderTable(CIE_CRD* crd) {
  const PsObject& rt = crd->renderTable;
  if (rt.type != kPsArray) PS_THROW(kPse_typecheck);
  // Five elements are needed just to reach m; the procedures then need m more, so m = 4 asks for
  // nine in all.
  if (rt.length < 5) Unregistered();
  const PsObject mo = Element(rt, 4);
  if (mo.type != kPsInteger) PS_THROW(kPse_typecheck);
  const int32_t m = mo.value.i;
  if ((m != 3 && m != 4) || rt.length < m + 5) Unregistered();
  int64_t points = 1;
  for (int32_t i = 0; i < 3; ++i) {
    const PsObject n = Element(rt, i);
    if (!ps_is_number(n)) PS_THROW(kPse_typecheck);
    // Real sizes are cut to whole numbers, so 2.9 counts as 2. The negated test below rejects NaN
    // together with anything under 1.
    const double v = std::trunc(static_cast<double>(ps_num(n)));
    if (!(v >= 1)) PS_THROW(kPse_rangecheck);
    // Dividing the limit by the product so far keeps the multiplication from overflowing, and it
    // bounds v before the cast to 32 bits. After sizes 10 and 20, the third is held to the limit
    // over 200.
    if (v > static_cast<double>(kCieMaxTablePoints) / static_cast<double>(points))
      PS_THROW(kPse_limitcheck);
    crd->tableSize[i] = static_cast<uint32_t>(v);
    points *= crd->tableSize[i];
  }
  PsObject procs[4];
  for (int32_t j = 0; j < m; ++j) {
    procs[j] = Element(rt, 5 + j);
    if (ps_verify(kMaskProc, &procs[j]) != 0) PS_THROW(kPse_typecheck);
  }
  const PsObject data = Element(rt, 3);
  if (data.type != kPsArray) PS_THROW(kPse_typecheck);
  if (data.length < crd->tableSize[0]) Unregistered();
  // Each string holds one slice of the first dimension. Sizes 4, 5, 6 with m = 3 need four strings
  // of 90 bytes, 360 in all.
  const int64_t row = int64_t{crd->tableSize[1]} * crd->tableSize[2] * m;
  auto* table = static_cast<uint8_t*>(rt_alloc(points * m));
  for (uint32_t a = 0; a < crd->tableSize[0]; ++a) {
    const PsObject s = Element(data, static_cast<int32_t>(a));
    if (s.type != kPsString || s.length < row) {
      // The raw buffer is not yet owned by the dictionary, so it is freed before either error is
      // raised.
      rt_free(table);
      if (s.type != kPsString) PS_THROW(kPse_typecheck);
      Unregistered();
    }
    // Copying means later writes to the PostScript strings do not change the table. Bytes beyond
    // `row` in a longer string are ignored.
    std::memcpy(table + a * row, s.value.str->chars + s.offset, static_cast<size_t>(row));
  }
  crd->table = table;
  crd->tableBytes = points * m;
  crd->m = m;
  for (int32_t j = 0; j < m; ++j) crd->procs[j] = procs[j];
  crd->renderTableRead = 1;
}

void ToPQR(const CIE_CRD* crd, const double* xyz, double* out) {
  CIE_MatrixTransform(out, &crd->matrixPQR, xyz);
}

}  // namespace

// The type checks raise before anything is allocated; from the allocation on, errors go through
// the handler, which discards the object and rethrows. WhitePoint and TransformPQR are required,
// while RangePQR falls back to 0..1 and RenderTable may be missing.
CIE_CRD* CIE_CRD_New(const PsObject* dict, InterpContext* context) {
  if (!dict || dict->type != kPsDict) PS_THROW(kPse_typecheck);
  PsObject t;
  if (ps_dictfind(dict->value.dict, "ColorRenderingType", &t) != 0) Unregistered();
  if (t.type != kPsInteger) PS_THROW(kPse_typecheck);
  auto* crd = GenericAlloc<CIE_CRD>(CIE_CRDBind());
  crd->context = context;
  crd->type = t.value.i;
  // Null stands for "no render table", which CIE_CRD_RenderTableEval tests for.
  ps_null(&crd->renderTable);
  rt_TryBlock blk;
  RT_TRY(blk) {
    if (!CIE_ReadNumbers(dict, "WhitePoint", 3, crd->white.v)) Unregistered();
    CIE_ReadNumbers(dict, "BlackPoint", 3, crd->black.v);
    if (!CIE_ReadNumbers(dict, "RangePQR", 6, crd->rangePQR))
      for (int c = 0; c < 3; ++c) {
        crd->rangePQR[2 * c] = 0;
        crd->rangePQR[2 * c + 1] = 1;
      }
    PsObject tp;
    if (ps_dictfind(dict->value.dict, "TransformPQR", &tp) != 0) Unregistered();
    if (tp.type != kPsArray) PS_THROW(kPse_typecheck);
    // An executable array is itself one procedure, shared by the three components; a literal array
    // must hold one for each.
    if (ps_is_exec(tp)) {
      for (PsObject& p : crd->transformPQR) p = tp;
    } else {
      if (tp.length < 3) Unregistered();
      for (int32_t c = 0; c < 3; ++c) {
        crd->transformPQR[c] = Element(tp, c);
        if (ps_verify(kMaskProc, &crd->transformPQR[c]) != 0) PS_THROW(kPse_typecheck);
      }
    }
    CIE_ReadMatrix(dict, "MatrixPQR", &crd->matrixPQR);
    // CIE_XYZToRGB uses the inverse to return to XYZ after the white mapping, so it must follow
    // the reading of the matrix.
    CIE_MatrixInverse(&crd->inversePQR, &crd->matrixPQR);
    PsObject rt;
    // Only the object is kept here. Its contents are checked at first use, so a malformed table
    // raises during rendering rather than at this point.
    if (ps_dictfind(dict->value.dict, "RenderTable", &rt) == 0) crd->renderTable = rt;
    crd->lmn = ReadStage(context, dict, "RangeLMN", "MatrixLMN", "EncodeLMN");
    crd->abc = ReadStage(context, dict, "RangeABC", "MatrixABC", "EncodeABC");
  }
  RT_CATCH(blk) {
    GCO_Discard(crd);
    rt_RethrowException(&blk.code);
  }
  return crd;
}

// Call before CIE_CRD_Transform, and again whenever the source white or black changes. It takes
// the source and device end points into PQR once, so the per-colour work is only arithmetic.
void CIE_CRD_TransformInit(CIE_CRD* crd, const double* srcWhite, const double* srcBlack) {
  if (!crd || !srcWhite || !srcBlack) Unregistered();
  for (int c = 0; c < 3; ++c) {
    crd->srcWhite[c] = srcWhite[c];
    crd->srcBlack[c] = srcBlack[c];
  }
  ToPQR(crd, srcWhite, crd->ws);
  ToPQR(crd, srcBlack, crd->bs);
  ToPQR(crd, crd->white.v, crd->wd);
  ToPQR(crd, crd->black.v, crd->bd);
  crd->initialised = 1;
}

// Maps each component linearly so that source black lands on device black and source white on
// device white. With blacks 0, source white 0.9 and device white 1, 0.45 becomes 0.5. Before
// CIE_CRD_TransformInit the values pass unchanged.
void CIE_CRD_Transform(CIE_CRD* crd, double pqr[3]) {
  if (!crd->initialised) return;
  for (int c = 0; c < 3; ++c) {
    const double span = crd->ws[c] - crd->bs[c];
    // Equal source white and black leave no scale to divide by, so the component goes to device
    // black.
    pqr[c] = span == 0 ? crd->bd[c]
                       : (crd->wd[c] - crd->bd[c]) * (pqr[c] - crd->bs[c]) / span + crd->bd[c];
  }
}

void CIE_CRD_AdjustRange(CIE_CRD* crd, double v[3]) {
  if (!crd || !v) Unregistered();
  for (int c = 0; c < 3; ++c) v[c] = Clamp(v[c], crd->rangePQR[2 * c], crd->rangePQR[2 * c + 1]);
}

// Returns 0 when there is no table and `out` got the three ABC values, or 1 when it got m values;
// `out` therefore needs room for four.
int32_t CIE_CRD_RenderTableEval(CIE_CRD* crd, double* out, const double abc[3]) {
  if (crd->renderTable.type == kPsNull) {
    for (int c = 0; c < 3; ++c) out[c] = abc[c];
    return 0;
  }
  if (!crd->renderTableRead) ReadRenderTable(crd);
  double p[3];
  for (int c = 0; c < 3; ++c)
    p[c] = CIE_Position(abc[c], crd->abc->range[2 * c], crd->abc->range[2 * c + 1],
                        crd->tableSize[c]);
  double v[4];
  CIE_TableInterpolate(crd->table, 3, crd->tableSize, crd->m, p, v);
  for (int32_t j = 0; j < crd->m; ++j) {
    // Table entries are bytes, and the procedures take their input as 0..1.
    const double in = v[j] / 255.0;
    ps_call_numbers(crd->context, &crd->procs[j], &in, 1, &out[j], 1);
  }
  return 1;
}

// Returns how many components were written, 3 or 4, so `out` must have room for four. The order is
// fixed: PQR mapping and clamp, back to XYZ, then LMN and ABC, each a matrix followed by its
// encoding and a clamp to its range, and the table last.
int32_t CIE_XYZToRGB(CIE* cie, CIE_CRD* crd, double* out, const double xyz[3]) {
  (void)cie;
  if (!crd) {
    // Without a dictionary the XYZ values are themselves clamped and used as RGB.
    for (int c = 0; c < 3; ++c) out[c] = Clamp(xyz[c], 0, 1);
    return 3;
  }
  double pqr[3], x2[3], lmn[3], abc[3];
  ToPQR(crd, xyz, pqr);
  CIE_CRD_Transform(crd, pqr);
  CIE_CRD_AdjustRange(crd, pqr);
  CIE_MatrixTransform(x2, &crd->inversePQR, pqr);
  CIE_MatrixTransform(lmn, &crd->lmn->matrix, x2);
  for (int c = 0; c < 3; ++c)
    lmn[c] = Clamp(CIE_ApplySamples(crd->lmn, c, lmn[c]), crd->lmn->range[2 * c],
                   crd->lmn->range[2 * c + 1]);
  CIE_MatrixTransform(abc, &crd->abc->matrix, lmn);
  for (int c = 0; c < 3; ++c)
    abc[c] = Clamp(CIE_ApplySamples(crd->abc, c, abc[c]), crd->abc->range[2 * c],
                   crd->abc->range[2 * c + 1]);
  if (CIE_CRD_RenderTableEval(crd, out, abc)) return crd->m;
  return 3;
}

// `out` needs four places here too, because a table with m = 4 fills them all.
int32_t CIE_GetRGB(CIE* cie, CIE_CRD* crd, double* out, const double* components) {
  double xyz[3];
  CIE_GetXYZ(cie, xyz, components);
  return CIE_XYZToRGB(cie, crd, out, xyz);
}

// Adds black to each ink and inverts: cyan 0.2 with black 0.3 gives red 0.5. A sum over 1 stops at
// 0.
void CIE_FourToRGB(const double* cmyk, double* rgb) {
  for (int c = 0; c < 3; ++c) rgb[c] = 1 - Clamp(cmyk[c] + cmyk[3], 0, 1);
}

// ----- lookup tables --------------------------------------------------------------------------

void CIE_BuildLUT(CIE* cie, CIE_CRD* crd, uint32_t n, Clr* colour) {
  if (cie->lut) return;
  const int32_t nc = CIE_NComponents(cie);
  if (nc == 0) return;
  if (n != 1 && n != 3 && n != 4) PS_THROW(kPse_rangecheck);
  const int32_t grid = cie->lutGrid;
  int64_t points = 1;
  // The grid is a full cube: 9 steps and three components make 729 points of n bytes.
  for (int32_t c = 0; c < nc; ++c) points *= grid;
  auto* lut = static_cast<uint8_t*>(rt_clalloc(points * n));
  double ranges[8];
  CIE_GetInputRange(cie, ranges);
  rt_TryBlock blk;
  RT_TRY(blk) {
    for (int64_t pt = 0; pt < points; ++pt) {
      double in[4];
      int64_t rest = pt;
      // Unpacks the point number as digits in base `grid`. With a grid of 3 and three components,
      // point 14 gives 1, 1, 2.
      for (int32_t c = nc - 1; c >= 0; --c) {  // the last component varies fastest
        const int64_t k = rest % grid;
        rest /= grid;
        const double lo = ranges[2 * c], hi = ranges[2 * c + 1];
        // Both ends of the range fall on grid points. Over -100..100 with 5 steps, k = 1 gives
        // -50.
        in[c] = lo + static_cast<double>(k) * (hi - lo) / (grid - 1);
      }
      uint8_t* at = lut + pt * n;
      double dev[kClrMaxComps] = {};
      // With a colour object its own base components are stored and the dictionary is not
      // consulted.
      if (colour) {
        ClrSetComponents(colour, nc, in);
        ClrGetBaseComponents(colour, dev);
        for (uint32_t j = 0; j < n; ++j) at[j] = ToByte(dev[j]);
        continue;
      }
      double xyz[3];
      CIE_GetXYZ(cie, xyz, in);
      double rgb[4];
      // A four-component table result is stored as it is when four are wanted; otherwise it is
      // folded to RGB so that the grey and RGB branches below can use it.
      if (CIE_XYZToRGB(cie, crd, rgb, xyz) == 4) {
        if (n == 4) {
          for (int j = 0; j < 4; ++j) at[j] = ToByte(rgb[j]);
          continue;
        }
        const double four[4] = {rgb[0], rgb[1], rgb[2], rgb[3]};
        CIE_FourToRGB(four, rgb);
      }
      if (n == 4) {
        double cmyk[4];
        CSPACE_RGBtoCMYK(cie->context, rgb, cmyk);
        for (int j = 0; j < 4; ++j) at[j] = ToByte(cmyk[j]);
      } else if (n == 1) {
        // Weighted grey: pure green gives 150.
        at[0] = ToByte(0.3 * rgb[0] + 0.59 * rgb[1] + 0.11 * rgb[2]);
      } else {
        for (int j = 0; j < 3; ++j) at[j] = ToByte(rgb[j]);
      }
    }
  }
  RT_CATCH(blk) {
    // The object does not hold the buffer yet, so a failed build frees it here and a later call
    // can try again.
    rt_free(lut);
    rt_RethrowException(&blk.code);
  }
  // Published only when every point is filled, so no half-built table can be seen.
  cie->lut = lut;
  cie->lutBytes = points * n;
  cie->lutComps = static_cast<int32_t>(n);
}

// Needs a table from CIE_BuildLUT. `dst` must hold npixels times `lutComps` bytes, twice that for
// 16-bit samples.
void CIE_TransformRow_ToNative(CIE* cie, const uint8_t* src, uint8_t* dst, uint32_t npixels,
                               uint32_t sixteen) {
  if (!cie->lut) PS_THROW(kPse_unregistered);
  const int32_t nc = CIE_NComponents(cie), n = cie->lutComps;
  const uint32_t sizes[4] = {uint32_t(cie->lutGrid), uint32_t(cie->lutGrid), uint32_t(cie->lutGrid),
                             uint32_t(cie->lutGrid)};
  const double top = cie->lutGrid - 1;
  for (uint32_t px = 0; px < npixels; ++px) {
    double p[4];
    for (int32_t c = 0; c < nc; ++c) {
      double f;
      if (sixteen) {
        // 16-bit samples are read high byte first on any host.
        f = ((uint32_t{src[0]} << 8) | src[1]) / 65535.0;
        src += 2;
      } else {
        f = *src++ / 255.0;
      }
      // Sample 0 falls on the first grid point and full scale on the last, matching how the table
      // was filled. With 17 steps, byte 128 sits at about 8.03.
      p[c] = f * top;
    }
    double v[4];
    CIE_TableInterpolate(cie->lut, nc, sizes, n, p, v);
    for (int32_t j = 0; j < n; ++j) {
      // Interpolated values are already on the 0..255 scale; the clamp keeps the cast in range.
      const double b = v[j] < 0 ? 0 : (v[j] > 255 ? 255 : v[j]);
      const auto byte = static_cast<uint8_t>(b);
      *dst++ = byte;
      // Repeating the byte scales 8 to 16 bits exactly, since v * 257 / 65535 equals v / 255: 0x80
      // becomes 0x8080 and 0xFF becomes 0xFFFF.
      if (sixteen) *dst++ = byte;
    }
  }
}

GCO_CLASS(CIE_CRD, {
    .instance = {gco::slot<GenericOp::Destroy, CIE_CRD_Destroy>()},
    .klass = {},
})
