// CIE-based colour spaces: reading the dictionaries, the stages and the
// matrices.
#include "colour/cie.h"

#include <cmath>
#include <cstring>

#include "colour/pscall.h"
#include "interp/psdict.h"
#include "interp/pserror.h"

namespace {

// Raised for required entries that are missing, arrays or strings that are too short, singular
// matrices and null matrix arguments. Wrong types raise typecheck instead.
[[noreturn]] void Unregistered() { PS_THROW(kPse_unregistered); }

// NaN becomes lo; without that test it would fail both comparisons and pass through unchanged.
inline double Clamp(double v, double lo, double hi) {
  if (std::isnan(v)) return lo;
  return v < lo ? lo : (v > hi ? hi : v);
}

// The caller must already know that dict is a dictionary, as its value is used unchecked; CIE_New
// tests this once for all the readers.
bool Lookup(const PsObject* dict, const char* key, PsObject* out) {
  return ps_dictfind(dict->value.dict, key, out) == 0;
}

// Rejects infinities and NaN here, so ranges, matrices and grid sizes read through it are finite.
double Number(const PsObject& o) {
  if (!ps_is_number(o)) PS_THROW(kPse_typecheck);
  const double v = ps_num(o);
  if (!std::isfinite(v)) PS_THROW(kPse_rangecheck);
  return v;
}

// A grid size: a number, a real truncated, at least 1.
uint32_t Size(const PsObject& o) {
  // 2.9 becomes 2, while 0.5 becomes 0 and raises rangecheck. Both limits are tested on the
  // double, before the cast to 32 bits.
  const double v = std::trunc(Number(o));
  if (v < 1) PS_THROW(kPse_rangecheck);
  if (v > static_cast<double>(kCieMaxTablePoints)) PS_THROW(kPse_limitcheck);
  return static_cast<uint32_t>(v);
}

// The result of psaget is ignored, so callers check the array's length before asking for an
// element.
PsObject Element(const PsObject& array, int32_t i) {
  PsObject e;
  psaget(&array, i, &e);
  return e;
}

// The bytes of a string element of at least `need` bytes (else unregistered).
const uint8_t* StringBytes(const PsObject& s, int64_t need) {
  // Returns a pointer into the string's own storage, not a copy; ReadTable copies from it at once.
  if (s.type != kPsString) PS_THROW(kPse_typecheck);
  if (s.length < need) Unregistered();
  return s.value.str->chars + s.offset;
}

// Reads a DEF ([NH NI NJ table]) or DEFG ([NH NI NJ NK table]) Table.
void ReadTable(const PsObject* dict, CieStage* s, int32_t dims) {
  PsObject t;
  if (!Lookup(dict, "Table", &t)) Unregistered();
  if (t.type != kPsArray) PS_THROW(kPse_typecheck);
  if (t.length < dims + 1) Unregistered();
  int64_t points = 1;
  for (int32_t i = 0; i < dims; ++i) {
    s->tableSize[i] = Size(Element(t, i));
    // Dividing the limit tests the product before it is formed, so points stays within the limit.
    // points starts at 1 and each size is at least 1, so the divisor is not zero.
    if (s->tableSize[i] > kCieMaxTablePoints / points) PS_THROW(kPse_limitcheck);
    points *= s->tableSize[i];
  }
  const PsObject data = Element(t, dims);
  if (data.type != kPsArray) PS_THROW(kPse_typecheck);
  const uint32_t nh = s->tableSize[0], ni = s->tableSize[1];
  // Bytes in one string, which spans the last two dimensions at 3 bytes a point. Sizes 2, 3, 4
  // need 2 strings of 36 bytes, 72 in all; with four dimensions the strings sit one array deeper.
  const int64_t row = int64_t{3} * s->tableSize[dims - 2] * s->tableSize[dims - 1];
  if (data.length < nh) Unregistered();
  s->tableBytes = points * 3;
  // Stored in the stage before the copying starts, so a throw from a bad row still leaves the
  // block where CIE_Destroy can free it.
  s->table = static_cast<uint8_t*>(rt_alloc(s->tableBytes));
  uint8_t* at = s->table;
  for (uint32_t h = 0; h < nh; ++h) {
    const PsObject e = Element(data, static_cast<int32_t>(h));
    if (dims == 3) {
      std::memcpy(at, StringBytes(e, row), static_cast<size_t>(row));
      at += row;
      continue;
    }
    if (e.type != kPsArray) PS_THROW(kPse_typecheck);
    if (e.length < ni) Unregistered();
    for (uint32_t i = 0; i < ni; ++i) {
      std::memcpy(at, StringBytes(Element(e, static_cast<int32_t>(i)), row), static_cast<size_t>(row));
      at += row;
    }
  }
}

void FreeStage(CieStage*& s) {
  CIE_OBJ_Delete(s);
  s = nullptr;
}

// Also runs on a space that CIE_New gave up halfway, so stages not yet built must be null, which
// CIE_OBJ_Delete accepts. The base Destroy comes last, after the fields have been read.
void CIE_Destroy(CIE* cie) {
  FreeStage(cie->lmn);
  FreeStage(cie->abc);
  FreeStage(cie->a);
  FreeStage(cie->def);
  FreeStage(cie->defg);
  rt_free(cie->lut);
  Generic_Destroy(gco::AsGeneric(cie));
}

// Reads the DEF or DEFG stage's decode, clamps and the table lookup into
// ABC values scaled into RangeABC.
void TableToABC(CIE* cie, const CieStage* s, int32_t dims, double* out, const double* in) {
  double p[4];
  for (int32_t c = 0; c < dims; ++c) {
    double v = Clamp(in[c], s->range[2 * c], s->range[2 * c + 1]);
    v = CIE_ApplySamples(s, c, v);
    // A decode procedure may return values outside its target range, so they are clamped again
    // before they become a grid position.
    v = Clamp(v, s->range2[2 * c], s->range2[2 * c + 1]);
    p[c] = CIE_Position(v, s->range2[2 * c], s->range2[2 * c + 1], s->tableSize[c]);
  }
  double abc[3];
  CIE_TableInterpolate(s->table, dims, s->tableSize, 3, p, abc);
  for (int32_t c = 0; c < 3; ++c) {
    const double lo = cie->abc->range[2 * c], hi = cie->abc->range[2 * c + 1];
    // Table bytes span RangeABC: 0 gives lo and 255 gives hi, so 127.5 in a range of -1 to 1 gives
    // 0.
    out[c] = lo + (hi - lo) * (abc[c] / 255.0);
  }
}

}  // namespace

// ----- stages ------------------------------------------------------------------------------

CieStage* CIE_StageNew(int32_t n) {
  // samples and table must start out null: CIE_ApplySamples takes null samples to mean no decode,
  // and CIE_OBJ_Delete frees whatever is set.
  auto* s = static_cast<CieStage*>(rt_clalloc(sizeof(CieStage)));
  s->n = n;
  // All four pairs get the default 0 to 1, whatever n is.
  for (int32_t c = 0; c < 4; ++c) {
    s->range[2 * c] = s->range2[2 * c] = 0;
    s->range[2 * c + 1] = s->range2[2 * c + 1] = 1;
  }
  CIE_MatrixSetIdentity(&s->matrix);
  return s;
}

void CIE_OBJ_Delete(CieStage* s) {
  if (!s) return;
  for (double* p : s->samples) rt_free(p);
  rt_free(s->table);
  rt_free(s);
}

// Returns false only when the key is absent, leaving out untouched so that callers can preset
// defaults. Elements beyond n are ignored, and a bad element throws after the earlier ones have
// been written.
bool CIE_ReadNumbers(const PsObject* dict, const char* key, int32_t n, double* out) {
  PsObject a;
  if (!Lookup(dict, key, &a)) return false;
  if (a.type != kPsArray) PS_THROW(kPse_typecheck);
  if (a.length < n) Unregistered();
  for (int32_t i = 0; i < n; ++i) out[i] = Number(Element(a, i));
  return true;
}

void CIE_ReadRange(const PsObject* dict, const char* key, int32_t n, double* out) {
  if (!CIE_ReadNumbers(dict, key, 2 * n, out)) {
    for (int32_t c = 0; c < n; ++c) {
      out[2 * c] = 0;
      out[2 * c + 1] = 1;
    }
  }
}

// An explicit identity matrix gets the identity flag too, so it takes the same short path as an
// absent one.
void CIE_ReadMatrix(const PsObject* dict, const char* key, CieMatrix* out) {
  double v[9];
  if (CIE_ReadNumbers(dict, key, 9, v))
    CIE_MatrixNew(out, 1, v);
  else
    CIE_MatrixSetIdentity(out);
}

// Samples each decode procedure once, so later conversions need no interpreter. The stage's range
// must be read first, because the samples are spread over it. An absent key leaves the samples
// null.
void CIE_ReadProcs(InterpContext* context, const PsObject* dict, const char* key, CieStage* s) {
  PsObject o;
  if (!Lookup(dict, key, &o)) return;
  PsObject procs[4];
  // A procedure is itself an array, so an executable one is tested for first. It is accepted only
  // for a one-component stage, as with DecodeA; the others need an array of procedures.
  if (ps_verify(kMaskProc, &o) == 0 && ps_is_exec(o)) {
    if (s->n != 1) Unregistered();
    procs[0] = o;
  } else {
    if (o.type != kPsArray) PS_THROW(kPse_typecheck);
    if (o.length < s->n) Unregistered();
    for (int32_t c = 0; c < s->n; ++c) {
      procs[c] = Element(o, c);
      if (ps_verify(kMaskProc, &procs[c]) != 0) PS_THROW(kPse_typecheck);
    }
  }
  for (int32_t c = 0; c < s->n; ++c) {
    const double lo = s->range[2 * c], hi = s->range[2 * c + 1];
    // The first sample falls on lo and the last on hi, so there is one interval fewer than there
    // are samples.
    const double step = (hi - lo) / (kCieSamples - 1);
    // Attached to the stage before any procedure runs, so an error raised inside one does not lose
    // the block.
    s->samples[c] = static_cast<double*>(rt_allocX(kCieSamples, sizeof(double)));
    for (int32_t k = 0; k < kCieSamples; ++k) {
      const double x = lo + k * step;
      double y;
      ps_call_numbers(context, &procs[c], &x, 1, &y, 1);
      // A result that is not finite is stored as 0, which keeps NaN and infinity out of the
      // interpolation.
      s->samples[c][k] = std::isfinite(y) ? y : 0;
    }
  }
}

// Interpolates linearly between the two nearest samples. Callers clamp v to the stage's range
// first; a value below lo would be extrapolated from the first interval.
double CIE_ApplySamples(const CieStage* s, int32_t c, double v) {
  const double* smp = s->samples[c];
  if (!smp) return v;
  const double lo = s->range[2 * c], hi = s->range[2 * c + 1];
  const double step = (hi - lo) / (kCieSamples - 1);
  // An empty or reversed range has no usable step, so the first sample stands for the whole range
  // and nothing is divided by zero.
  if (!(step > 0) || std::isnan(v)) return smp[0];
  const double t = (v - lo) / step;
  // Returning here keeps smp[k + 1] below within the array when v is at the top of the range.
  if (t >= kCieSamples - 1) return smp[kCieSamples - 1];
  const int32_t k = t < 0 ? 0 : static_cast<int32_t>(t);
  return smp[k] + (smp[k + 1] - smp[k]) * (v - (lo + k * step)) / step;
}

// Maps min to 0 and max to n - 1: 0.6 in 0 to 1 with 5 points gives 2.4. An empty range, a single
// point or NaN gives 0.
double CIE_Position(double v, double min, double max, uint32_t n) {
  if (!(max > min) || n < 2 || std::isnan(v)) return 0;
  const double p = (n - 1.0) * (v - min) / (max - min);
  return Clamp(p, 0, n - 1.0);
}

// Multilinear interpolation: the result is the weighted sum of the 2^dims grid points around p, 8
// for DEF and 16 for DEFG, still on the 0 to 255 scale of the table.
void CIE_TableInterpolate(const uint8_t* table, int32_t dims, const uint32_t* sizes, int32_t m,
                          const double* p, double* out) {
  int64_t base = 0;
  int64_t strides[4];
  int64_t stride = m;
  // The last dimension varies fastest, matching the order in which ReadTable copies rows. Sizes 2,
  // 3, 4 with m = 3 give strides 36, 12 and 3.
  for (int32_t d = dims - 1; d >= 0; --d) {
    strides[d] = stride;
    stride *= sizes[d];
  }
  double frac[4];
  int64_t next[4];
  for (int32_t d = 0; d < dims; ++d) {
    const double f = std::floor(p[d]);
    int64_t i = static_cast<int64_t>(f);
    // Keeps the base point inside the grid. A position of exactly n - 1 yields the last point with
    // fraction 0.
    if (i > int64_t{sizes[d]} - 1) i = int64_t{sizes[d]} - 1;
    if (i < 0) i = 0;
    frac[d] = p[d] - static_cast<double>(i);
    // The last grid point stands in for the one past it.
    next[d] = i + 1 < int64_t{sizes[d]} ? strides[d] : 0;
    base += i * strides[d];
  }
  for (int32_t j = 0; j < m; ++j) out[j] = 0;
  // Bit d of corner picks the lower or upper neighbour along dimension d. At position 2.4 point 2
  // weighs 0.6 and point 3 weighs 0.4, and the products over all corners add up to 1.
  for (uint32_t corner = 0; corner < (1u << dims); ++corner) {
    double w = 1;
    int64_t at = base;
    for (int32_t d = 0; d < dims; ++d) {
      if (corner & (1u << d)) {
        w *= frac[d];
        at += next[d];
      } else {
        w *= 1 - frac[d];
      }
    }
    // On an exact grid point just one corner has weight, so the other reads are skipped.
    if (w == 0) continue;
    for (int32_t j = 0; j < m; ++j) out[j] += w * table[at + j];
  }
}

// ----- the space -----------------------------------------------------------------------------

CIE* CIE_New(uint32_t kind, const PsObject* dict, InterpContext* context) {
  if (!dict || dict->type != kPsDict) PS_THROW(kPse_typecheck);
  auto* cie = GenericAlloc<CIE>(CIEBind());
  cie->context = context;
  cie->kind = kind;
  cie->lutGrid = kind == kCieA ? 256 : (kind == kCieDEFG ? 12 : 24);
  rt_TryBlock blk;
  // Stages are hung on cie as soon as they are made, so whatever fails while reading, including a
  // decode procedure, the handler can discard everything built so far and pass the same error on.
  RT_TRY(blk) {
    // WhitePoint is the one entry required of every kind; BlackPoint may be missing, and its
    // result is ignored.
    if (!CIE_ReadNumbers(dict, "WhitePoint", 3, cie->white)) Unregistered();
    CIE_ReadNumbers(dict, "BlackPoint", 3, cie->black);
    cie->lmn = CIE_StageNew(3);
    CIE_ReadRange(dict, "RangeLMN", 3, cie->lmn->range);
    CIE_ReadMatrix(dict, "MatrixLMN", &cie->lmn->matrix);
    CIE_ReadProcs(context, dict, "DecodeLMN", cie->lmn);
    // Shared by three kinds: DEF and DEFG tables yield ABC values, which then need the full ABC
    // stage.
    auto readABC = [&] {
      cie->abc = CIE_StageNew(3);
      CIE_ReadRange(dict, "RangeABC", 3, cie->abc->range);
      CIE_ReadMatrix(dict, "MatrixABC", &cie->abc->matrix);
      CIE_ReadProcs(context, dict, "DecodeABC", cie->abc);
    };
    switch (kind) {
      case kCieA: {
        cie->a = CIE_StageNew(1);
        CIE_ReadRange(dict, "RangeA", 1, cie->a->range);
        double m[3] = {1, 1, 1};
        CIE_ReadNumbers(dict, "MatrixA", 3, m);
        // Clears the matrix and its identity flag. MatrixA has just three numbers, kept in the
        // first row, which is the part CIE_AToLMN reads.
        CIE_MatrixNew(&cie->a->matrix, 0, nullptr);
        for (int i = 0; i < 3; ++i) cie->a->matrix.m[i] = m[i];
        CIE_ReadProcs(context, dict, "DecodeA", cie->a);
        break;
      }
      case kCieABC:
        readABC();
        break;
      case kCieDEF:
        cie->def = CIE_StageNew(3);
        ReadTable(dict, cie->def, 3);
        CIE_ReadRange(dict, "RangeDEF", 3, cie->def->range);
        // range bounds the input components, while range2 bounds the decoded values that index the
        // table.
        CIE_ReadRange(dict, "RangeHIJ", 3, cie->def->range2);
        CIE_ReadProcs(context, dict, "DecodeDEF", cie->def);
        readABC();
        break;
      case kCieDEFG:
        cie->defg = CIE_StageNew(4);
        ReadTable(dict, cie->defg, 4);
        CIE_ReadRange(dict, "RangeDEFG", 4, cie->defg->range);
        CIE_ReadRange(dict, "RangeHIJK", 4, cie->defg->range2);
        CIE_ReadProcs(context, dict, "DecodeDEFG", cie->defg);
        readABC();
        break;
      // Any other kind gets an LMN stage alone; CIE_NComponents then answers 0 and CIE_GetXYZ
      // raises unregistered.
      default:
        break;
    }
  }
  RT_CATCH(blk) {
    GCO_Discard(cie);
    rt_RethrowException(&blk.code);
  }
  return cie;
}

int32_t CIE_NComponents(const CIE* cie) {
  switch (cie->kind) {
    case kCieA:
      return 1;
    case kCieABC:
    case kCieDEF:
      return 3;
    case kCieDEFG:
      return 4;
    default:
      return 0;
  }
}

// Copies the lo, hi pairs of the stage that takes the colour's components, so ranges needs room
// for 8 doubles with DEFG. An unknown kind returns 0 and writes nothing.
int32_t CIE_GetInputRange(CIE* cie, double* ranges) {
  const CieStage* s = cie->kind == kCieA     ? cie->a
                      : cie->kind == kCieABC ? cie->abc
                      : cie->kind == kCieDEF ? cie->def
                      : cie->kind == kCieDEFG ? cie->defg
                                              : nullptr;
  if (!s) return 0;
  std::memcpy(ranges, s->range, sizeof(double) * 2 * static_cast<size_t>(s->n));
  return s->n;
}

// One decoded value scales the three numbers of MatrixA: 0.5 with {1, 1, 1} gives 0.5 for each of
// L, M and N.
void CIE_AToLMN(CIE* cie, double* out, const double* in) {
  const CieStage* s = cie->a;
  double v = Clamp(in[0], s->range[0], s->range[1]);
  v = CIE_ApplySamples(s, 0, v);
  for (int i = 0; i < 3; ++i) out[i] = v * s->matrix.m[i];
}

void CIE_ABCToLMN(CIE* cie, double* out, const double* in) {
  const CieStage* s = cie->abc;
  double v[3];
  for (int c = 0; c < 3; ++c)
    v[c] = CIE_ApplySamples(s, c, Clamp(in[c], s->range[2 * c], s->range[2 * c + 1]));
  CIE_MatrixTransform(out, &s->matrix, v);
}

// The table lookup only replaces the input: its result still goes through the clamp, DecodeABC and
// MatrixABC.
void CIE_DEFToLMN(CIE* cie, double* out, const double* in) {
  double abc[3];
  TableToABC(cie, cie->def, 3, abc, in);
  CIE_ABCToLMN(cie, out, abc);
}

void CIE_DEFGToLMN(CIE* cie, double* out, const double* in) {
  double abc[3];
  TableToABC(cie, cie->defg, 4, abc, in);
  CIE_ABCToLMN(cie, out, abc);
}

void CIE_LMNToXYZ(CIE* cie, double* out, const double* in) {
  const CieStage* s = cie->lmn;
  double v[3];
  for (int c = 0; c < 3; ++c)
    v[c] = CIE_ApplySamples(s, c, Clamp(in[c], s->range[2 * c], s->range[2 * c + 1]));
  CIE_MatrixTransform(out, &s->matrix, v);
}

// Brings any kind to LMN first, then shares the last stage. components must hold as many values as
// CIE_NComponents reports.
void CIE_GetXYZ(CIE* cie, double xyz[3], const double* components) {
  double lmn[3];
  switch (cie->kind) {
    case kCieA:
      CIE_AToLMN(cie, lmn, components);
      break;
    case kCieABC:
      CIE_ABCToLMN(cie, lmn, components);
      break;
    case kCieDEF:
      CIE_DEFToLMN(cie, lmn, components);
      break;
    case kCieDEFG:
      CIE_DEFGToLMN(cie, lmn, components);
      break;
    default:
      PS_THROW(kPse_unregistered);
  }
  CIE_LMNToXYZ(cie, xyz, lmn);
}

// Resets the pointer and sizes together, so no stale size is left and CIE_Destroy does not free
// the block again.
void CIE_FreeLUT(CIE* cie) {
  rt_free(cie->lut);
  cie->lut = nullptr;
  cie->lutBytes = 0;
  cie->lutComps = 0;
}

// ----- matrices ----------------------------------------------------------------------------

namespace {
const double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// Compares exactly, so a matrix off by rounding is not flagged and takes the full multiplication.
uint32_t IsIdentity(const double* m) {
  for (int i = 0; i < 9; ++i)
    if (m[i] != kIdentity[i]) return 0;
  return 1;
}
}  // namespace

// With init 0 the matrix is all zeros and values is ignored; otherwise null values mean the
// identity. The flag is worked out from the numbers, and code that writes m directly must keep it
// in step.
void CIE_MatrixNew(CieMatrix* out, int32_t init, const double* values) {
  if (!out) Unregistered();
  if (!init) {
    std::memset(out, 0, sizeof *out);
    return;
  }
  std::memcpy(out->m, values ? values : kIdentity, sizeof out->m);
  out->identity = IsIdentity(out->m);
}

void CIE_MatrixCopy(CieMatrix* dst, const CieMatrix* src) {
  if (!dst || !src) Unregistered();
  *dst = *src;
}

void CIE_MatrixSetIdentity(CieMatrix* m) { CIE_MatrixNew(m, 1, nullptr); }

// Gauss-Jordan elimination: the row operations that turn a into the identity turn inv into the
// inverse. Work is done on copies, so dst may be src, and a singular matrix throws before dst is
// changed.
int32_t CIE_MatrixInverse(CieMatrix* dst, const CieMatrix* src) {
  if (!dst || !src) Unregistered();
  CieMatrix inv;
  CIE_MatrixSetIdentity(&inv);
  if (src->identity) {
    *dst = inv;
    return 1;
  }
  double a[9];
  std::memcpy(a, src->m, sizeof a);
  for (int col = 0; col < 3; ++col) {
    int pivot = col;
    // Takes the largest entry left in the column as pivot, which limits rounding error and avoids
    // a zero on the diagonal when another row can serve.
    for (int r = col + 1; r < 3; ++r)
      if (std::fabs(a[r * 3 + col]) > std::fabs(a[pivot * 3 + col])) pivot = r;
    if (a[pivot * 3 + col] == 0 || !std::isfinite(a[pivot * 3 + col])) Unregistered();
    if (pivot != col)
      for (int k = 0; k < 3; ++k) {
        std::swap(a[pivot * 3 + k], a[col * 3 + k]);
        std::swap(inv.m[pivot * 3 + k], inv.m[col * 3 + k]);
      }
    // Saved first, because the loop overwrites the diagonal entry with 1 while later elements
    // still need the old value; f below is saved for the same reason.
    const double d = a[col * 3 + col];
    for (int k = 0; k < 3; ++k) {
      a[col * 3 + k] /= d;
      inv.m[col * 3 + k] /= d;
    }
    for (int r = 0; r < 3; ++r) {
      if (r == col) continue;
      const double f = a[r * 3 + col];
      for (int k = 0; k < 3; ++k) {
        a[r * 3 + k] -= f * a[col * 3 + k];
        inv.m[r * 3 + k] -= f * inv.m[col * 3 + k];
      }
    }
  }
  inv.identity = IsIdentity(inv.m);
  *dst = inv;
  return 1;
}

// With the row vectors of CIE_MatrixTransform, the product applies a first and then b. It is built
// in a local, so dst may be either operand. Returns the identity flag of the result, not a success
// code.
int32_t CIE_MatrixMultiply(CieMatrix* dst, const CieMatrix* a, const CieMatrix* b) {
  if (!dst || !a || !b) Unregistered();
  CieMatrix r;
  if (a->identity) {
    r = *b;
  } else if (b->identity) {
    r = *a;
  } else {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double s = 0;
        for (int k = 0; k < 3; ++k) s += a->m[i * 3 + k] * b->m[k * 3 + j];
        r.m[i * 3 + j] = s;
      }
  }
  r.identity = IsIdentity(r.m);
  *dst = r;
  return static_cast<int32_t>(r.identity);
}

void CIE_MatrixTransform(double* out, const CieMatrix* m, const double* in) {
  if (!out || !m || !in) Unregistered();
  if (m->identity) {
    const double v[3] = {in[0], in[1], in[2]};
    std::memcpy(out, v, sizeof v);
    return;
  }
  // Treats the input as a row vector, so (0, 1, 0) picks out m[3], m[4] and m[5]. The copy lets
  // out and in be the same array.
  const double v[3] = {in[0], in[1], in[2]};
  for (int j = 0; j < 3; ++j) out[j] = v[0] * m->m[j] + v[1] * m->m[3 + j] + v[2] * m->m[6 + j];
}

GCO_CLASS(CIE, {
    .instance = {gco::slot<GenericOp::Destroy, CIE_Destroy>()},
    .klass = {},
})
