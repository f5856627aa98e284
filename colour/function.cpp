// Dictionary functions: sampled (type 0), exponential (type 2) and
// stitching (type 3), the one-input adapter and the digests.
#include "colour/function.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "interp/pserror.h"
#include "runtime/rt_error.h"
#include "streams/ffs.h"

namespace {

// FunctionError_InvalidObject looks its code up by position, as entry 0, so this pair has to stay
// first if others are added.
ErrorPair gFunctionErrorPairs[] = {
    {"invalidobject: Invalid function dictionary", nullptr},
};

// The code is fetched at each throw through the bound FunctionError class, not kept in a static.
// The caller's file and line come in as arguments because the FN_INVALID macro expands them where
// the problem was found.
[[noreturn]] void Invalid(const char* file, int line) {
  const rt_Code code = FunctionError_InvalidObject();
  rt_Error_Throw2(code, code, file, line);
}
#define FN_INVALID() Invalid(__FILE__, __LINE__)

// ----- the base interface -----------------------------------------------------------------

int32_t Function_NoCount(Function*) { return 0; }

// ----- construction helpers ------------------------------------------------------------------

// The numbers under key in a new block (null and n = 0 when absent).
double* ReadReals(UniDict* d, const char* key, int32_t* n) {
  *n = UniDictGetReals(d, key, nullptr, 0);
  if (*n <= 0) return nullptr;
  auto* v = static_cast<double*>(rt_allocX(*n, sizeof(double)));
  rt_TryBlock blk;
  RT_TRY(blk) { UniDictGetReals(d, key, v, *n); }
  RT_CATCH(blk) {
    // Until it is returned, no function object knows the block, so a failed copy has to free it
    // here before the error travels on.
    rt_free(v);
    rt_RethrowException(&blk.code);
  }
  return v;
}

bool Finite(const double* v, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// A NaN passes through unchanged, since both comparisons are false for it. The Eval methods
// therefore replace a NaN input with the lower Domain end before they clip.
inline double Clip(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }

// Maps x from [d0, d1] to [e0, e1]; an empty source interval maps to e0.
inline double Interpolate(double x, double d0, double d1, double e0, double e1) {
  // Avoids dividing by zero for a one-point Domain or an empty subdomain. Otherwise the map is
  // linear: x = 0.5 from [0, 1] to [0, 3] gives 1.5.
  if (d1 == d0) return e0;
  return (x - d0) * (e1 - e0) / (d1 - d0) + e0;
}

// Build state of one top-level construction: nesting depth and the count
// of functions made, bounding stitching functions whose Functions array
// names their own dictionary.
struct BuildBudget {
  int32_t depth = 0;
  // Grows for the whole construction and is not lowered when a scope ends, unlike depth. Depth
  // alone would not bound the work: 13 levels of dictionaries that each name the next one twice
  // stay under the depth limit, yet ask for 2^13 - 1 = 8191 functions, which passes 4096.
  int32_t made = 0;
};
// The budget of the construction in progress, or null when none is running. It points into the
// outermost BudgetScope, so it must be cleared before that scope goes away.
BuildBudget* gBudget = nullptr;

class BudgetScope {
 public:
  // The first scope lends its own counters to the scopes nested in it; later ones find gBudget set
  // and count there. A dictionary that names itself as a subfunction raises limitcheck on entering
  // level 17, before memory or stack use can run away.
  BudgetScope() {
    if (!gBudget) {
      gBudget = &own_;
      owner_ = true;
    }
    if (++gBudget->depth > kStitchMaxDepth || ++gBudget->made > kStitchMaxFunctions) {
      // C++ runs no destructor for an object whose constructor throws, so the depth, and for the
      // outermost scope the global pointer, must be restored by hand before the throw.
      Leave();
      PS_THROW(kPse_limitcheck);
    }
  }
  ~BudgetScope() { Leave(); }
  BudgetScope(const BudgetScope&) = delete;
  BudgetScope& operator=(const BudgetScope&) = delete;

 private:
  // The left_ flag makes a second call harmless. The depth is lowered first because gBudget may
  // become null on the next line.
  void Leave() {
    if (left_) return;
    left_ = true;
    --gBudget->depth;
    if (owner_) gBudget = nullptr;
  }
  // Counted in only when this scope is the owner; nested scopes leave theirs untouched.
  BuildBudget own_;
  bool owner_ = false;
  bool left_ = false;
};

// ----- UniFunc ----------------------------------------------------------------------------

void UniFunc_Destroy(UniFunc* f) {
  GCO_Discard(f->dict);
  GCO_Discard(f->digest);
  rt_free(f->domain);
  rt_free(f->range);
  rt_free(f->encode);
  rt_free(f->decode);
  gco::supercall<GenericOp::Destroy>(gFunction, gco::AsGeneric(f));
}

int32_t UniFunc_GetNInput(UniFunc* f) { return f->nIn; }
int32_t UniFunc_GetNOutput(UniFunc* f) { return f->nOut; }
int32_t UniFunc_GetType(UniFunc* f) { return f->type; }
UniDict* UniFunc_GetDict(UniFunc* f) { return f->dict; }
const double* UniFunc_GetDomain(UniFunc* f) { return f->domain; }
const double* UniFunc_GetRange(UniFunc* f) { return f->range; }
const double* UniFunc_GetEncode(UniFunc* f) { return f->encode; }
const double* UniFunc_GetDecode(UniFunc* f) { return f->decode; }
// The digest stored here is kept until it is replaced or the function is destroyed;
// UniFunc_Destroy gives its use back.
void UniFunc_SetDigest(UniFunc* f, FuncDig* d) { GCO_Assign(&f->digest, d); }
FuncDig* UniFunc_GetDigest(UniFunc* f) { return f->digest; }

// Clips the outputs to Range.
void ClipToRange(UniFunc* f, double* out) {
  // Range holds a low and high pair per output, so output j uses entries 2j and 2j + 1. With [0 1]
  // a result of 1.2 becomes 1 and -0.1 becomes 0.
  if (!f->range) return;
  for (int32_t j = 0; j < f->nOut; ++j) out[j] = Clip(out[j], f->range[2 * j], f->range[2 * j + 1]);
}

// First half of each dictionary constructor: it allocates the instance of class c, then derives
// nIn from Domain and nOut from Range. A Domain of [0 1 0 1] gives two inputs. On success the
// instance owns dict; on failure dict still belongs to the caller, which Construct relies on.
UniFunc* UniFunc_InitCommon(GcoClass* c, UniDict* dict, int32_t type) {
  UniFuncBind_C(c);
  auto* f = GenericAlloc<UniFunc>(c);
  f->dict = dict;
  f->type = type;
  rt_TryBlock blk;
  RT_TRY(blk) {
    int32_t n = 0;
    f->domain = ReadReals(dict, "Domain", &n);
    if (!f->domain || n < 2 || n % 2) FN_INVALID();
    // Must come before the order test below: a NaN end would make that comparison false and slip
    // through. Equal ends are accepted, and Interpolate copes with them.
    if (!Finite(f->domain, n)) PS_THROW(kPse_rangecheck);
    for (int32_t i = 0; i < n; i += 2)
      if (f->domain[i] > f->domain[i + 1]) PS_THROW(kPse_rangecheck);
    if (n / 2 > kFunctionMaxInputs) PS_THROW(kPse_limitcheck);
    f->nIn = n / 2;
    f->range = ReadReals(dict, "Range", &n);
    // Sampled functions need Range to know their output count. Types 2 and 3 may omit it; the 1
    // set here is a placeholder that their constructors overwrite with the count found in C0 and
    // C1 or in the subfunctions.
    if (!f->range) {
      if (type == 0 || type == 4) FN_INVALID();
      f->nOut = 1;
    } else {
      if (n < 2 || n % 2) FN_INVALID();
      if (!Finite(f->range, n)) PS_THROW(kPse_rangecheck);
      if (n / 2 > kFunctionMaxOutputs) PS_THROW(kPse_rangecheck);
      f->nOut = n / 2;
    }
  }
  RT_CATCH(blk) {
    // Without this, discarding the instance would discard dict too, and Construct's handler would
    // then discard it a second time.
    f->dict = nullptr;  // the factory's caller still holds it
    GCO_Discard(f);
    rt_RethrowException(&blk.code);
  }
  return f;
}

inline UniFunc* InitCommon(GcoClass* c, UniDict* dict, int32_t type) {
  return gco::ccall<UniFuncCls::InitCommon>(c, dict, type);
}

// Runs a constructor body on a fresh instance; a failure discards the
// instance (and with it the reader).
template <class T, class Body>
T* Construct(GcoClass* c, UniDict* dict, int32_t type, Body body) {
  // There are two guarded stages because ownership of dict changes between them. If InitCommon
  // fails, dict is still loose and is discarded directly; once it succeeds, f owns dict, and
  // discarding f releases both along with whatever the body had stored in its fields.
  UniFunc* f;
  {
    rt_TryBlock blk;
    RT_TRY(blk) { f = InitCommon(c, dict, type); }
    RT_CATCH(blk) {
      GCO_Discard(dict);
      rt_RethrowException(&blk.code);
    }
  }
  rt_TryBlock blk;
  RT_TRY(blk) { body(reinterpret_cast<T*>(f)); }
  RT_CATCH(blk) {
    GCO_Discard(f);
    rt_RethrowException(&blk.code);
  }
  return reinterpret_cast<T*>(f);
}

// Reads FunctionType and hands over to the New slot of the matching subclass. From the call on,
// dict belongs to this function: each way out either passes it to a subclass constructor, which
// discards it on failure, or discards it here.
UniFunc* UniFunc_New(GcoClass*, UniDict* dict) {
  if (!dict) FN_INVALID();
  // Declared outside the guarded block but started inside it. The scope then lasts while the
  // subclass constructor runs, so subfunctions nest in it, and a limitcheck from starting it still
  // reaches the handler that discards dict.
  std::optional<BudgetScope> budget;
  int32_t type = -1;
  {
    rt_TryBlock blk;
    RT_TRY(blk) {
      budget.emplace();
      type = UniDictGetInt(dict, "FunctionType", -1);
    }
    RT_CATCH(blk) {
      GCO_Discard(dict);
      rt_RethrowException(&blk.code);
    }
  }
  switch (type) {
    case 0:
      return gco::ccall<UniFuncCls::New>(UniFunc0Bind(), dict);
    case 2:
      return gco::ccall<UniFuncCls::New>(UniFunc2Bind(), dict);
    case 3:
      return gco::ccall<UniFuncCls::New>(UniFunc3Bind(), dict);
    default:
      // Reached for a missing FunctionType, which reads as -1, and for the types not listed above.
      GCO_Discard(dict);
      FN_INVALID();
  }
}

// ----- type 0 -------------------------------------------------------------------------------------

void UniFunc0_Destroy(UniFunc0* f) {
  rt_free(f->size);
  rt_free(f->samples);
  UniFunc_Destroy(gco::Up<UniFunc>(f));
}

int64_t UniFunc0_NumSamples(UniFunc0* f) { return f->nSamples; }
uint32_t UniFunc0_GetOrder(UniFunc0* f) { return f->order; }

// The raw value of output j of sample s.
inline uint32_t RawSample(const UniFunc0* f, int64_t s, int32_t j) {
  const uint32_t bps = f->bitsPerSample;
  const int64_t bit = (s * f->super.nOut + j) * int64_t{bps};
  const uint8_t* p = f->samples + (bit >> 3);
  switch (bps) {
    case 8:
      return p[0];
    case 16:
      return (uint32_t{p[0]} << 8) | p[1];
    case 24:
      return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    case 32:
      return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    case 12:
      // A 12-bit value starts either on a byte or in the middle of one. Sample 1 of a one-output
      // table starts at bit 12: the byte offset is 1 and bit & 7 is 4, so it takes the low half of
      // byte 1 and all of byte 2.
      return (bit & 7) ? ((uint32_t{p[0]} & 0x0F) << 8) | p[1] : (uint32_t{p[0]} << 4) | (p[1] >> 4);
    default: {  // 1, 2, 4: within one byte
      // Moves the value down to bit 0. With 2 bits per sample and a start at bit 4 of the byte,
      // the shift is 8 - 2 - 4 = 2.
      const uint32_t shift = 8 - bps - static_cast<uint32_t>(bit & 7);
      return (p[0] >> shift) & ((1u << bps) - 1);
    }
  }
}

// Maps 0 to the first Decode value and the largest raw value to the second. With 8 bits and Decode
// [0 1], 51 gives 51 / 255 = 0.2. v is a double so that Eval can pass a weighted mean of samples.
inline double DecodeSample(const UniFunc0* f, double v, int32_t j) {
  const double maxv = f->bitsPerSample == 32 ? 4294967295.0
                                             : static_cast<double>((uint64_t{1} << f->bitsPerSample) - 1);
  const double d0 = f->super.decode[2 * j], d1 = f->super.decode[2 * j + 1];
  return v * (d1 - d0) / maxv + d0;
}

void UniFunc0_GetSamples(UniFunc0* f, int64_t from, int64_t count, double* out) {
  // The last test subtracts instead of adding from and count, so a huge count cannot overflow. A
  // count of 0 is valid, even at the end of the table.
  if (from < 0 || count < 0 || from > f->nSamples || count > f->nSamples - from)
    PS_THROW(kPse_rangecheck);
  const int32_t n = f->super.nOut;
  for (int64_t s = 0; s < count; ++s)
    for (int32_t j = 0; j < n; ++j)
      out[s * n + j] = DecodeSample(f, RawSample(f, from + s, j), j);
}

// Linear interpolation in every input that falls between two samples. The first input varies
// fastest in the table: with sizes 4 and 3, grid point (1, 2) is sample 1 + 2 x 4 = 9. For one
// input of size 4 with Domain [0 1] and default Encode, x = 0.5 lands at 1.5 and the result is the
// mean of samples 1 and 2.
void UniFunc0_Eval(UniFunc0* f, const double* in, double* out) {
  const UniFunc& u = f->super;
  const int32_t m = u.nIn, n = u.nOut;
  // Position on the grid: the base sample and the inputs that fall between
  // two samples (each doubles the corners visited).
  int64_t base = 0, stride = 1;
  int64_t strides[kSampledMaxInterpolated];
  double fracs[kSampledMaxInterpolated];
  int32_t k = 0;
  for (int32_t i = 0; i < m; ++i) {
    const double d0 = u.domain[2 * i], d1 = u.domain[2 * i + 1];
    const double x = Clip(std::isnan(in[i]) ? d0 : in[i], d0, d1);
    const double top = static_cast<double>(f->size[i] - 1);
    double e = Interpolate(x, d0, d1, u.encode[2 * i], u.encode[2 * i + 1]);
    // Very large Encode values can overflow to a NaN, which would make the integer conversion
    // below undefined; it counts as 0. Clipping to the last index keeps base inside the table
    // whatever Encode says.
    e = Clip(std::isnan(e) ? 0.0 : e, 0.0, top);
    const double fl = std::floor(e);
    const double r = e - fl;
    base += static_cast<int64_t>(fl) * stride;
    // A fraction above 0 means e lies below the last index, so the neighbour one stride further
    // exists. An input with a single sample has top = 0 and adds no corner, which is why the
    // constructor counts just the sizes above 1 against the limit of 16.
    if (r > 0 && k < kSampledMaxInterpolated) {
      strides[k] = stride;
      fracs[k] = r;
      ++k;
    }
    stride *= f->size[i];
  }
  double acc[kFunctionMaxOutputs] = {};
  // Each bit of c picks, for one interpolated input, the lower sample (bit clear, weight 1 -
  // fraction) or the upper one (bit set, weight fraction). With k = 0 there is a single corner of
  // weight 1.
  const uint32_t corners = 1u << k;
  for (uint32_t c = 0; c < corners; ++c) {
    double w = 1.0;
    int64_t s = base;
    for (int32_t b = 0; b < k; ++b) {
      if (c & (1u << b)) {
        w *= fracs[b];
        s += strides[b];
      } else {
        w *= 1.0 - fracs[b];
      }
    }
    if (w == 0.0) continue;
    for (int32_t j = 0; j < n; ++j) acc[j] += w * RawSample(f, s, j);
  }
  // Decoding once after the sum gives the same result as decoding each corner, because decoding is
  // linear and the corner weights add up to 1.
  for (int32_t j = 0; j < n; ++j) out[j] = DecodeSample(f, acc[j], j);
  ClipToRange(&f->super, out);
}

bool ValidBitsPerSample(int32_t b) {
  return b == 1 || b == 2 || b == 4 || b == 8 || b == 12 || b == 16 || b == 24 || b == 32;
}

// Checks the dictionary before it allocates the table, so a bad size is refused before any large
// block is asked for. Each block goes into its field at once, so that a later throw lets
// Construct's discard free it.
UniFunc* UniFunc0_New(GcoClass* c, UniDict* dict) {
  return gco::Up<UniFunc>(Construct<UniFunc0>(c, dict, 0, [](UniFunc0* f) {
    UniFunc& u = f->super;
    if (u.nIn > kSampledMaxInputs) PS_THROW(kPse_limitcheck);
    const int32_t m = u.nIn, n = u.nOut;
    // Size: m integers, each at least 1; the table in 64 bits, capped.
    if (UniDictGetInts(u.dict, "Size", nullptr, 0) != m) FN_INVALID();
    std::vector<int32_t> size(static_cast<size_t>(m));
    UniDictGetInts(u.dict, "Size", size.data(), m);
    f->size = static_cast<uint32_t*>(rt_allocX(m, sizeof(uint32_t)));
    int64_t samples = 1;
    int32_t interpolated = 0;
    for (int32_t i = 0; i < m; ++i) {
      if (size[i] < 1) PS_THROW(kPse_rangecheck);
      f->size[i] = static_cast<uint32_t>(size[i]);
      if (size[i] > 1) ++interpolated;
      // Divides the cap instead of multiplying the sizes, so the running product cannot overflow
      // and stays at or below 2^24.
      if (size[i] > kSampledMaxValues / samples) PS_THROW(kPse_limitcheck);
      samples *= size[i];
    }
    // The cap applies to samples times outputs. A 256 x 256 x 256 grid holds 2^24 samples, which
    // fits with one output but raises limitcheck with three.
    if (samples > kSampledMaxValues / n || interpolated > kSampledMaxInterpolated)
      PS_THROW(kPse_limitcheck);
    f->nSamples = samples;
    const int32_t bps = UniDictGetInt(u.dict, "BitsPerSample", 0);
    if (bps == 0) FN_INVALID();
    if (!ValidBitsPerSample(bps)) PS_THROW(kPse_rangecheck);
    f->bitsPerSample = static_cast<uint32_t>(bps);
    const int32_t order = UniDictGetInt(u.dict, "Order", 1);
    if (order != 1 && order != 3) PS_THROW(kPse_rangecheck);
    f->order = static_cast<uint32_t>(order);
    // Encode and Decode.
    int32_t len = 0;
    u.encode = ReadReals(u.dict, "Encode", &len);
    if (u.encode) {
      if (len != 2 * m) FN_INVALID();
      if (!Finite(u.encode, len)) PS_THROW(kPse_rangecheck);
    } else {
      u.encode = static_cast<double*>(rt_allocX(2 * m, sizeof(double)));
      for (int32_t i = 0; i < m; ++i) {
        u.encode[2 * i] = 0;
        // By default the whole Domain spans the whole grid: a size of 4 gives the pair 0 and 3.
        u.encode[2 * i + 1] = f->size[i] - 1.0;
      }
    }
    u.nEncode = 2 * m;
    u.decode = ReadReals(u.dict, "Decode", &len);
    if (u.decode) {
      if (len != 2 * n) FN_INVALID();
      if (!Finite(u.decode, len)) PS_THROW(kPse_rangecheck);
    } else {
      u.decode = static_cast<double*>(rt_allocX(2 * n, sizeof(double)));
      // Range is known to be set and to hold 2n values here, since InitCommon refuses type 0
      // without it.
      std::memcpy(u.decode, u.range, sizeof(double) * 2 * n);
    }
    // The data: exactly the bytes the samples take, read from the source's
    // current position (a file is not read further).
    const int64_t bytes = (samples * n * bps + 7) / 8;
    FFs* source = UniDictGetDataSource(u.dict);
    if (!source) FN_INVALID();
    // The data source comes with one use for this function; hold gives it back at the end of the
    // body.
    GcoRef<FFs> hold(source);
    f->samples = static_cast<uint8_t*>(rt_alloc(bytes));
    f->sampleBytes = bytes;
    // A source that ends early makes the dictionary invalid, so RawSample can index any sample
    // without checking the length.
    if (FFsRead(source, f->samples, bytes) != bytes) FN_INVALID();
  }));
}

// ----- type 2 ------------------------------------------------------------------------------------

void UniFunc2_Destroy(UniFunc2* f) {
  rt_free(f->c0);
  rt_free(f->c1);
  UniFunc_Destroy(gco::Up<UniFunc>(f));
}

const double* UniFunc2_GetC0(UniFunc2* f) { return f->c0; }
const double* UniFunc2_GetC1(UniFunc2* f) { return f->c1; }
double UniFunc2_GetN(UniFunc2* f) { return f->exponent; }

// Computes C0 + x^N (C1 - C0) for each output, raising x to the power once. With C0 = 0, C1 = 1
// and N = 2, x = 0.5 gives 0.25.
void UniFunc2_Eval(UniFunc2* f, const double* in, double* out) {
  const UniFunc& u = f->super;
  const double x = Clip(std::isnan(in[0]) ? u.domain[0] : in[0], u.domain[0], u.domain[1]);
  double b = f->exponent == 1.0 ? x : std::pow(x, f->exponent);
  // A power that overflows or is undefined counts as 0, so the outputs fall back to C0 and no
  // infinity or NaN reaches the caller.
  if (!std::isfinite(b)) b = 0.0;
  for (int32_t j = 0; j < u.nOut; ++j) out[j] = f->c0[j] + b * (f->c1[j] - f->c0[j]);
  ClipToRange(&f->super, out);
}

UniFunc* UniFunc2_New(GcoClass* c, UniDict* dict) {
  return gco::Up<UniFunc>(Construct<UniFunc2>(c, dict, 2, [](UniFunc2* f) {
    UniFunc& u = f->super;
    if (u.nIn != 1) FN_INVALID();
    int32_t n0 = 0, n1 = 0;
    double* c0 = ReadReals(u.dict, "C0", &n0);
    // Stored before the next read, so that an error there still frees the block through
    // UniFunc2_Destroy.
    f->c0 = c0;
    double* c1 = ReadReals(u.dict, "C1", &n1);
    f->c1 = c1;
    if (c0 && c1 && n0 != n1) FN_INVALID();
    // The output count comes from whichever array is present, or is 1 when both are missing. The
    // absent array is then filled to that length, so C1 = [1 0 0] alone gives C0 = [0 0 0].
    const int32_t n = c0 ? n0 : (c1 ? n1 : 1);
    if (n > kFunctionMaxOutputs) PS_THROW(kPse_rangecheck);
    if ((c0 && !Finite(c0, n)) || (c1 && !Finite(c1, n))) PS_THROW(kPse_rangecheck);
    if (u.range && u.nOut != n) FN_INVALID();
    if (!c0) {
      f->c0 = static_cast<double*>(rt_allocX(n, sizeof(double)));
      for (int32_t j = 0; j < n; ++j) f->c0[j] = 0.0;
    }
    if (!c1) {
      f->c1 = static_cast<double*>(rt_allocX(n, sizeof(double)));
      for (int32_t j = 0; j < n; ++j) f->c1[j] = 1.0;
    }
    u.nOut = n;
    f->exponent = UniDictGetReal(u.dict, "N", 1.0);
    const double e = f->exponent;
    if (!std::isfinite(e)) PS_THROW(kPse_rangecheck);
    // x^N must be defined over the whole Domain.
    if (e != std::floor(e) && u.domain[0] < 0) PS_THROW(kPse_rangecheck);
    if (e < 0 && u.domain[0] <= 0 && u.domain[1] >= 0) PS_THROW(kPse_rangecheck);
    // From here range is set even when the dictionary has none. UniFunc3_New depends on this when
    // it reads the ranges of its subfunctions.
    if (!u.range) {
      u.range = static_cast<double*>(rt_allocX(2 * n, sizeof(double)));
      for (int32_t j = 0; j < n; ++j) {
        u.range[2 * j] = std::min(f->c0[j], f->c1[j]);
        u.range[2 * j + 1] = std::max(f->c0[j], f->c1[j]);
      }
    }
  }));
}

// ----- type 3 ----------------------------------------------------------------------------------

// The subfunction table: inline for up to kStitchInline, else allocated.
inline UniFunc** Funcs(UniFunc3* f) { return f->funcs ? f->funcs : f->inlineFuncs; }

// k counts the subfunctions stored so far, so a construction that failed halfway discards only
// those. The table is freed after the loop because the loop may be reading from it.
void UniFunc3_Destroy(UniFunc3* f) {
  for (int32_t i = 0; i < f->k; ++i) GCO_Discard(Funcs(f)[i]);
  rt_free(f->funcs);
  rt_free(f->bounds);
  UniFunc_Destroy(gco::Up<UniFunc>(f));
}

int32_t UniFunc3_NumFunctions(UniFunc3* f) { return f->k; }

void CheckIndex(UniFunc3* f, int32_t i) {
  if (i < 0 || i >= f->k) PS_THROW(kPse_rangecheck);
}

UniFunc* UniFunc3_GetFunction(UniFunc3* f, int32_t i) {
  CheckIndex(f, i);
  return Funcs(f)[i];
}

// Subdomain i runs from bound i - 1 to bound i, with the Domain ends standing in at both sides.
// With k = 1 both ends come from Domain and bounds, which is then null, is not touched.
void Subdomain(const UniFunc3* f, int32_t i, double* lo, double* hi) {
  const double* d = f->super.domain;
  *lo = i == 0 ? d[0] : f->bounds[i - 1];
  *hi = i == f->k - 1 ? d[1] : f->bounds[i];
}

void UniFunc3_GetSubdomain(UniFunc3* f, int32_t i, double* lo, double* hi) {
  CheckIndex(f, i);
  Subdomain(f, i, lo, hi);
}

void UniFunc3_GetEncodePair(UniFunc3* f, int32_t i, double* e0, double* e1) {
  CheckIndex(f, i);
  *e0 = f->super.encode[2 * i];
  *e1 = f->super.encode[2 * i + 1];
}

// Finds the subdomain holding x, maps x into that subfunction's input through its Encode pair, and
// clips the result. With Domain [0 1], Bounds [0.5] and Encode [0 1 0 1], x = 0.75 picks
// subfunction 1 and passes it 0.5.
void UniFunc3_Eval(UniFunc3* f, const double* in, double* out) {
  const UniFunc& u = f->super;
  const double x = Clip(std::isnan(in[0]) ? u.domain[0] : in[0], u.domain[0], u.domain[1]);
  // The last subfunction is the default because the others exclude their upper end: x equal to a
  // bound belongs to the right-hand piece, and x at the Domain's end matches none of the tests. An
  // empty subdomain in the loop is skipped the same way.
  int32_t i = f->k - 1;
  for (int32_t t = 0; t < f->k - 1; ++t) {
    double lo, hi;
    Subdomain(f, t, &lo, &hi);
    if (lo <= x && x < hi) {
      i = t;
      break;
    }
  }
  double lo, hi;
  Subdomain(f, i, &lo, &hi);
  const double xi = Interpolate(x, lo, hi, u.encode[2 * i], u.encode[2 * i + 1]);
  FunctionEval(gco::Up<Function>(Funcs(f)[i]), &xi, out);
  ClipToRange(&f->super, out);
}

// Encode fixes the number of subfunctions, k, and Bounds and Functions must agree with it. The
// subfunctions are built last, through UniFuncNew, which comes back here for nested stitching.
UniFunc* UniFunc3_New(GcoClass* c, UniDict* dict) {
  return gco::Up<UniFunc>(Construct<UniFunc3>(c, dict, 3, [](UniFunc3* f) {
    UniFunc& u = f->super;
    if (u.nIn != 1) FN_INVALID();
    int32_t len = 0;
    u.encode = ReadReals(u.dict, "Encode", &len);
    if (!u.encode || len < 2 || len % 2) FN_INVALID();
    if (!Finite(u.encode, len)) PS_THROW(kPse_rangecheck);
    u.nEncode = len;
    const int32_t k = len / 2;
    int32_t nb = 0;
    f->bounds = ReadReals(u.dict, "Bounds", &nb);
    // With one subfunction Bounds may be absent: ReadReals then answers null and 0, which equals k
    // - 1.
    if (nb != k - 1) FN_INVALID();
    double prev = u.domain[0];
    for (int32_t i = 0; i < nb; ++i) {
      // Bounds rise (equal neighbours give an empty subdomain) within Domain.
      if (!std::isfinite(f->bounds[i]) || f->bounds[i] < prev || f->bounds[i] > u.domain[1])
        PS_THROW(kPse_rangecheck);
      prev = f->bounds[i];
    }
    if (UniDictArrayLength(u.dict, "Functions") != k) FN_INVALID();
    // Funcs switches to the allocated table as soon as funcs is set, so this has to come before
    // the first entry is stored.
    if (k > kStitchInline) f->funcs = static_cast<UniFunc**>(rt_clallocX(k, sizeof(UniFunc*)));
    UniFunc** funcs = Funcs(f);
    int32_t n = -1;
    for (int32_t i = 0; i < k; ++i) {
      UniDict* sub = UniDictGetDictAt(u.dict, "Functions", i);
      if (!sub) RT_THROW_ERR(kErr_SyntaxError);
      // UniFuncNew takes over sub even when it fails, so nothing needs releasing here. It also
      // enters the shared budget, which is what stops a Functions array that leads back to this
      // dictionary.
      funcs[i] = UniFuncNew(sub);
      f->k = i + 1;  // owned from here
      if (funcs[i]->nIn != 1) FN_INVALID();
      // Eval writes whichever subfunction is chosen straight into the caller's buffer, so they
      // must agree on the output count. The first pass has n = -1 and sets it.
      if (n >= 0 && funcs[i]->nOut != n) FN_INVALID();
      n = funcs[i]->nOut;
    }
    if (u.range && u.nOut != n) FN_INVALID();
    u.nOut = n;
    if (!u.range) {
      u.range = static_cast<double*>(rt_allocX(2 * n, sizeof(double)));
      for (int32_t j = 0; j < n; ++j) {
        // Without a Range, each output gets the span that covers the ranges of its subfunctions:
        // [0 0.4] and [0.2 1] give [0 1].
        double lo = INFINITY, hi = -INFINITY;
        for (int32_t i = 0; i < k; ++i) {
          const double* r = funcs[i]->range;
          lo = std::min(lo, r[2 * j]);
          hi = std::max(hi, r[2 * j + 1]);
        }
        u.range[2 * j] = lo;
        u.range[2 * j + 1] = hi;
      }
    }
  }));
}

// ----- the one-input adapter -------------------------------------------------------------------

FunctionAdapterNiM* FunctionAdapterNiM_New(GcoClass* c, Function* wrapped) {
  FunctionAdapterNiMBind_C(c);
  if (!wrapped) PS_THROW(kPse_typecheck);
  auto* a = GenericAlloc<FunctionAdapterNiM>(c);
  // The adapter takes no use of the wrapped function and has no Destroy of its own, so the caller
  // must keep that function alive for as long as the adapter is used.
  a->wrapped = wrapped;
  return a;
}

void FunctionAdapterNiM_SetInput(FunctionAdapterNiM* a, int32_t i) {
  // Keeps input below the wrapped function's count, and so inside the inputs array that Eval
  // writes to.
  if (i < 0 || i >= FunctionGetNInput(a->wrapped)) PS_THROW(kPse_rangecheck);
  a->input = i;
}

int32_t FunctionAdapterNiM_GetNInput(FunctionAdapterNiM*) { return 1; }
int32_t FunctionAdapterNiM_GetNOutput(FunctionAdapterNiM* a) {
  return FunctionGetNOutput(a->wrapped);
}

void FunctionAdapterNiM_Eval(FunctionAdapterNiM* a, const double* in, double* out) {
  // Sized for the largest input count and zeroed on each call, so the inputs other than the chosen
  // one are 0 whatever earlier calls passed.
  double inputs[kFunctionMaxInputs] = {};
  inputs[a->input] = in[0];
  FunctionEval(a->wrapped, inputs, out);
}

}  // namespace

// Builds the instance directly, without the New slot, a reader or the build budget. The arrays are
// copied, so the caller keeps its own. Only n and the required pointers are checked: the caller
// answers for an ordered domain and an exponent that suits it.
UniFunc* UniFunc2_NewInterpolation(int32_t n, const double* c0, const double* c1, double exponent,
                                   const double* domain, const double* range) {
  if (n < 1 || n > kFunctionMaxOutputs || !c0 || !c1 || !domain) PS_THROW(kPse_rangecheck);
  auto* f = GenericAlloc<UniFunc2>(UniFunc2Bind());
  UniFunc& u = f->super;
  u.type = 2;
  u.nIn = 1;
  u.nOut = n;
  u.domain = static_cast<double*>(rt_allocX(2, sizeof(double)));
  u.domain[0] = domain[0];
  u.domain[1] = domain[1];
  f->c0 = static_cast<double*>(rt_allocX(n, sizeof(double)));
  f->c1 = static_cast<double*>(rt_allocX(n, sizeof(double)));
  u.range = static_cast<double*>(rt_allocX(2 * n, sizeof(double)));
  for (int32_t j = 0; j < n; ++j) {
    f->c0[j] = c0[j];
    f->c1[j] = c1[j];
    u.range[2 * j] = range ? range[2 * j] : std::min(c0[j], c1[j]);
    u.range[2 * j + 1] = range ? range[2 * j + 1] : std::max(c0[j], c1[j]);
  }
  f->exponent = exponent;
  return gco::Up<UniFunc>(f);
}

rt_Code FunctionError_InvalidObject() { return ErrorBase_CodeAt(FunctionErrorBind(), 0); }

GCO_ERROR_CLASS(FunctionError, gFunctionErrorPairs)

GCO_CLASS(Function, {
    .instance = {gco::slot<FunctionOp::GetNInput, Function_NoCount>(),
                 gco::slot<FunctionOp::GetNOutput, Function_NoCount>()},
    .klass = {},
})

GCO_CLASS(UniDict, {.instance = {}, .klass = {}})

GCO_CLASS(UniFunc, {
    .instance = {gco::slot<GenericOp::Destroy, UniFunc_Destroy>(),
                 gco::slot<FunctionOp::GetNInput, UniFunc_GetNInput>(),
                 gco::slot<FunctionOp::GetNOutput, UniFunc_GetNOutput>(),
                 gco::slot<UniFuncOp::GetType, UniFunc_GetType>(),
                 gco::slot<UniFuncOp::GetDict, UniFunc_GetDict>(),
                 gco::slot<UniFuncOp::GetDomain, UniFunc_GetDomain>(),
                 gco::slot<UniFuncOp::GetRange, UniFunc_GetRange>(),
                 gco::slot<UniFuncOp::GetEncode, UniFunc_GetEncode>(),
                 gco::slot<UniFuncOp::GetDecode, UniFunc_GetDecode>(),
                 gco::slot<UniFuncOp::SetDigest, UniFunc_SetDigest>(),
                 gco::slot<UniFuncOp::GetDigest, UniFunc_GetDigest>()},
    .klass = {gco::slot<UniFuncCls::New, UniFunc_New>(),
              gco::slot<UniFuncCls::InitCommon, UniFunc_InitCommon>()},
})

GCO_CLASS(UniFunc0, {
    .instance = {gco::slot<GenericOp::Destroy, UniFunc0_Destroy>(),
                 gco::slot<FunctionOp::Eval, UniFunc0_Eval>(),
                 gco::slot<UniFunc0Op::NumSamples, UniFunc0_NumSamples>(),
                 gco::slot<UniFunc0Op::GetSamples, UniFunc0_GetSamples>(),
                 gco::slot<UniFunc0Op::GetOrder, UniFunc0_GetOrder>()},
    .klass = {gco::slot<UniFuncCls::New, UniFunc0_New>()},
})

GCO_CLASS(UniFunc2, {
    .instance = {gco::slot<GenericOp::Destroy, UniFunc2_Destroy>(),
                 gco::slot<FunctionOp::Eval, UniFunc2_Eval>(),
                 gco::slot<UniFunc2Op::GetC0, UniFunc2_GetC0>(),
                 gco::slot<UniFunc2Op::GetC1, UniFunc2_GetC1>(),
                 gco::slot<UniFunc2Op::GetN, UniFunc2_GetN>()},
    .klass = {gco::slot<UniFuncCls::New, UniFunc2_New>()},
})

GCO_CLASS(UniFunc3, {
    .instance = {gco::slot<GenericOp::Destroy, UniFunc3_Destroy>(),
                 gco::slot<FunctionOp::Eval, UniFunc3_Eval>(),
                 gco::slot<UniFunc3Op::NumFunctions, UniFunc3_NumFunctions>(),
                 gco::slot<UniFunc3Op::GetFunction, UniFunc3_GetFunction>(),
                 gco::slot<UniFunc3Op::GetSubdomain, UniFunc3_GetSubdomain>(),
                 gco::slot<UniFunc3Op::GetEncodePair, UniFunc3_GetEncodePair>()},
    .klass = {gco::slot<UniFuncCls::New, UniFunc3_New>()},
})

GCO_CLASS(FunctionAdapterNiM, {
    .instance = {gco::slot<FunctionOp::GetNInput, FunctionAdapterNiM_GetNInput>(),
                 gco::slot<FunctionOp::GetNOutput, FunctionAdapterNiM_GetNOutput>(),
                 gco::slot<FunctionOp::Eval, FunctionAdapterNiM_Eval>(),
                 gco::slot<FunctionAdapterNiMOp::SetInput, FunctionAdapterNiM_SetInput>()},
    .klass = {gco::slot<FunctionAdapterNiMCls::New, FunctionAdapterNiM_New>()},
})
