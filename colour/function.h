// Functions of m real inputs and n real outputs.
//
// `Function` is the interface every function answers: its input and output
// counts and Eval, which writes exactly GetNOutput values. Callers hand in
// buffers of kFunctionMaxOutputs doubles (and as many inputs as the
// function takes, at most kFunctionMaxInputs), so no function is built with
// more outputs than that.
//
// `UniFunc` and its subclasses are the functions of the function
// dictionaries (FunctionType 0 sampled, 2 exponential, 3 stitching), built
// from any dictionary that answers the `UniDict` reading interface and
// evaluated in double precision. A malformed dictionary raises invalidobject
// (`FunctionError`); sizes a document cannot have (too many inputs or
// outputs, tables past the caps) raise the PostScript errors rangecheck and
// limitcheck.
//
// For one-input functions the shading engine asks for a digest (`FuncDig`):
// segments over which the function is linear or nearly so.
#pragma once

#include <cstdint>

#include "runtime/gco.h"
#include "runtime/rt_error.h"

struct FFs;

// The largest output count, and the size of the result buffers callers hand
// to Eval.
constexpr int32_t kFunctionMaxOutputs = 32;
// The largest input count of any function (a sampled function takes fewer,
// see kSampledMaxInputs).
constexpr int32_t kFunctionMaxInputs = 32;
// A sampled function takes at most 31 inputs, of which at most 16 may have
// more than one sample (each such input doubles the corners an evaluation
// visits).
constexpr int32_t kSampledMaxInputs = 31;
constexpr int32_t kSampledMaxInterpolated = 16;
// The most sample values (samples x outputs) a sampled function may hold.
constexpr int64_t kSampledMaxValues = int64_t{1} << 24;
// Nesting depth and total count of the functions one stitching function
// may be built from (a Functions array may name its own dictionary).
constexpr int32_t kStitchMaxDepth = 16;
constexpr int32_t kStitchMaxFunctions = 4096;

// ----- the function interface --------------------------------------------------------

struct Function {
  using Super = Generic;
  Generic super;
};
GCO_DECLARE_CLASS(Function);
GCO_SLOT_COUNTS(Function, 7, 4);

namespace FunctionOp {
using GetNInput = gco::Slot<6, int32_t(Function*)>;
using GetNOutput = gco::Slot<7, int32_t(Function*)>;
using Eval = gco::Slot<8, void(Function*, const double* in, double* out)>;
}  // namespace FunctionOp

inline int32_t FunctionGetNInput(Function* f) { return gco::vcall<FunctionOp::GetNInput>(f); }
inline int32_t FunctionGetNOutput(Function* f) { return gco::vcall<FunctionOp::GetNOutput>(f); }
// Writes exactly GetNOutput values into out.
inline void FunctionEval(Function* f, const double* in, double* out) {
  gco::vcall<FunctionOp::Eval>(f, in, out);
}

// The error class of malformed function dictionaries: "invalidobject".
struct FunctionError {
  using Super = ErrorBase;
  ErrorBase super;
};
GCO_DECLARE_CLASS(FunctionError);
rt_Code FunctionError_InvalidObject();

// ----- the dictionary reader -------------------------------------------------------------
//
// Keys are zero-terminated. Array getters answer the array's length (0 when
// the key is absent) and, with `out`, copy the elements; a non-zero
// `expected` that differs from the length raises rangecheck.

struct UniDict {
  using Super = Generic;
  Generic super;
};
GCO_DECLARE_CLASS(UniDict);
GCO_SLOT_COUNTS(UniDict, 12, 4);

namespace UniDictOp {
using GetInt = gco::Slot<6, int32_t(UniDict*, const char* key, int32_t defaultValue)>;
using GetInts = gco::Slot<7, int32_t(UniDict*, const char* key, int32_t* out, int32_t expected)>;
using GetReal = gco::Slot<8, double(UniDict*, const char* key, double defaultValue)>;
using GetReals = gco::Slot<9, int32_t(UniDict*, const char* key, double* out, int32_t expected)>;
// out receives a new reader (one use) per element.
using GetDicts = gco::Slot<10, int32_t(UniDict*, const char* key, UniDict** out, int32_t expected)>;
// The "DataSource" entry as a stream (one use for the caller), or null.
using GetDataSource = gco::Slot<11, FFs*(UniDict*)>;
using ArrayLength = gco::Slot<12, int32_t(UniDict*, const char* key)>;
// A new reader for element i of the array under key (rangecheck for i out of
// range), or null when the key is absent.
using GetDictAt = gco::Slot<13, UniDict*(UniDict*, const char* key, int32_t i)>;
}  // namespace UniDictOp

inline int32_t UniDictGetInt(UniDict* d, const char* key, int32_t dflt) {
  return gco::vcall<UniDictOp::GetInt>(d, key, dflt);
}
inline int32_t UniDictGetInts(UniDict* d, const char* key, int32_t* out, int32_t expected) {
  return gco::vcall<UniDictOp::GetInts>(d, key, out, expected);
}
inline double UniDictGetReal(UniDict* d, const char* key, double dflt) {
  return gco::vcall<UniDictOp::GetReal>(d, key, dflt);
}
inline int32_t UniDictGetReals(UniDict* d, const char* key, double* out, int32_t expected) {
  return gco::vcall<UniDictOp::GetReals>(d, key, out, expected);
}
inline int32_t UniDictGetDicts(UniDict* d, const char* key, UniDict** out, int32_t expected) {
  return gco::vcall<UniDictOp::GetDicts>(d, key, out, expected);
}
inline FFs* UniDictGetDataSource(UniDict* d) { return gco::vcall<UniDictOp::GetDataSource>(d); }
inline int32_t UniDictArrayLength(UniDict* d, const char* key) {
  return gco::vcall<UniDictOp::ArrayLength>(d, key);
}
inline UniDict* UniDictGetDictAt(UniDict* d, const char* key, int32_t i) {
  return gco::vcall<UniDictOp::GetDictAt>(d, key, i);
}

// ----- dictionary functions ------------------------------------------------------------------

struct FuncDig;

struct UniFunc {
  using Super = Function;
  Function super;
  UniDict* dict;     // owned
  int32_t type;      // FunctionType
  int32_t nIn;       // m
  int32_t nOut;      // n
  double* domain;    // 2m
  double* range;     // 2n or null
  double* encode;    // pairs or null (types 0 and 3)
  double* decode;    // 2n or null (type 0)
  int32_t nEncode;   // values in encode
  FuncDig* digest;   // cached digest (one use) or null
};
GCO_DECLARE_CLASS(UniFunc);
GCO_SLOT_COUNTS(UniFunc, 15, 6);

namespace UniFuncOp {
using GetType = gco::Slot<9, int32_t(UniFunc*)>;
using GetDict = gco::Slot<10, UniDict*(UniFunc*)>;
using GetDomain = gco::Slot<11, const double*(UniFunc*)>;
using GetRange = gco::Slot<12, const double*(UniFunc*)>;
using GetEncode = gco::Slot<13, const double*(UniFunc*)>;
using GetDecode = gco::Slot<14, const double*(UniFunc*)>;
using SetDigest = gco::Slot<15, void(UniFunc*, FuncDig* digest)>;
using GetDigest = gco::Slot<16, FuncDig*(UniFunc*)>;
}  // namespace UniFuncOp
namespace UniFuncCls {
// The factory: takes over the reader's use (discarded when construction
// fails) and answers a function with one use.
using New = gco::Slot<6, UniFunc*(GcoClass*, UniDict* dict)>;
// Allocates an instance of the class and reads Domain and Range.
using InitCommon = gco::Slot<7, UniFunc*(GcoClass*, UniDict* dict, int32_t type)>;
}  // namespace UniFuncCls

inline UniFunc* UniFuncNew(UniDict* dict) { return gco::ccall<UniFuncCls::New>(UniFuncBind(), dict); }
inline int32_t UniFuncGetType(UniFunc* f) { return gco::vcall<UniFuncOp::GetType>(f); }
inline UniDict* UniFuncGetDict(UniFunc* f) { return gco::vcall<UniFuncOp::GetDict>(f); }
inline const double* UniFuncGetDomain(UniFunc* f) { return gco::vcall<UniFuncOp::GetDomain>(f); }
inline const double* UniFuncGetRange(UniFunc* f) { return gco::vcall<UniFuncOp::GetRange>(f); }
inline const double* UniFuncGetEncode(UniFunc* f) { return gco::vcall<UniFuncOp::GetEncode>(f); }
inline const double* UniFuncGetDecode(UniFunc* f) { return gco::vcall<UniFuncOp::GetDecode>(f); }
inline void UniFuncSetDigest(UniFunc* f, FuncDig* d) { gco::vcall<UniFuncOp::SetDigest>(f, d); }
inline FuncDig* UniFuncGetDigest(UniFunc* f) { return gco::vcall<UniFuncOp::GetDigest>(f); }

// FunctionType 0.
struct UniFunc0 {
  using Super = UniFunc;
  UniFunc super;
  uint32_t* size;         // m
  uint32_t bitsPerSample;
  uint32_t order;
  uint8_t* samples;       // the bytes the samples need
  int64_t nSamples;       // product of Size
  int64_t sampleBytes;
};
GCO_DECLARE_CLASS(UniFunc0);
GCO_SLOT_COUNTS(UniFunc0, 18, 6);
namespace UniFunc0Op {
using NumSamples = gco::Slot<17, int64_t(UniFunc0*)>;
// Decoded values (n per sample, not clipped) of samples from .. from+count-1;
// a span outside the table raises rangecheck.
using GetSamples = gco::Slot<18, void(UniFunc0*, int64_t from, int64_t count, double* out)>;
using GetOrder = gco::Slot<19, uint32_t(UniFunc0*)>;
}  // namespace UniFunc0Op
inline int64_t UniFunc0NumSamples(UniFunc0* f) { return gco::vcall<UniFunc0Op::NumSamples>(f); }
inline void UniFunc0GetSamples(UniFunc0* f, int64_t from, int64_t count, double* out) {
  gco::vcall<UniFunc0Op::GetSamples>(f, from, count, out);
}
inline uint32_t UniFunc0GetOrder(UniFunc0* f) { return gco::vcall<UniFunc0Op::GetOrder>(f); }

// FunctionType 2.
struct UniFunc2 {
  using Super = UniFunc;
  UniFunc super;
  double* c0;  // n values (defaults filled in)
  double* c1;
  double exponent;
};
GCO_DECLARE_CLASS(UniFunc2);
GCO_SLOT_COUNTS(UniFunc2, 18, 6);
namespace UniFunc2Op {
using GetC0 = gco::Slot<17, const double*(UniFunc2*)>;
using GetC1 = gco::Slot<18, const double*(UniFunc2*)>;
using GetN = gco::Slot<19, double(UniFunc2*)>;
}  // namespace UniFunc2Op
// A native exponential function of one input (no dictionary): domain
// [d0 d1], n outputs C0 + x^N (C1 - C0), clipped to range (2n values) or,
// with null, to the span of C0 and C1. n outside 1..32 raises rangecheck.
UniFunc* UniFunc2_NewInterpolation(int32_t n, const double* c0, const double* c1, double exponent,
                                   const double* domain, const double* range);
inline const double* UniFunc2GetC0(UniFunc2* f) { return gco::vcall<UniFunc2Op::GetC0>(f); }
inline const double* UniFunc2GetC1(UniFunc2* f) { return gco::vcall<UniFunc2Op::GetC1>(f); }
inline double UniFunc2GetN(UniFunc2* f) { return gco::vcall<UniFunc2Op::GetN>(f); }

// FunctionType 3.
constexpr int32_t kStitchInline = 8;
struct UniFunc3 {
  using Super = UniFunc;
  UniFunc super;
  UniFunc* inlineFuncs[kStitchInline];
  UniFunc** funcs;   // an allocated table for more than 8, else null (inlineFuncs used)
  int32_t k;
  double* bounds;    // k - 1
};
GCO_DECLARE_CLASS(UniFunc3);
GCO_SLOT_COUNTS(UniFunc3, 19, 6);
namespace UniFunc3Op {
using NumFunctions = gco::Slot<17, int32_t(UniFunc3*)>;
// A bad index raises rangecheck.
using GetFunction = gco::Slot<18, UniFunc*(UniFunc3*, int32_t i)>;
using GetSubdomain = gco::Slot<19, void(UniFunc3*, int32_t i, double* lo, double* hi)>;
using GetEncodePair = gco::Slot<20, void(UniFunc3*, int32_t i, double* e0, double* e1)>;
}  // namespace UniFunc3Op
inline int32_t UniFunc3NumFunctions(UniFunc3* f) { return gco::vcall<UniFunc3Op::NumFunctions>(f); }
inline UniFunc* UniFunc3GetFunction(UniFunc3* f, int32_t i) {
  return gco::vcall<UniFunc3Op::GetFunction>(f, i);
}
inline void UniFunc3GetSubdomain(UniFunc3* f, int32_t i, double* lo, double* hi) {
  gco::vcall<UniFunc3Op::GetSubdomain>(f, i, lo, hi);
}
inline void UniFunc3GetEncodePair(UniFunc3* f, int32_t i, double* e0, double* e1) {
  gco::vcall<UniFunc3Op::GetEncodePair>(f, i, e0, e1);
}

// ----- one input of a many-input function ------------------------------------------------

// A one-input view of a function: every other input is 0.
struct FunctionAdapterNiM {
  using Super = Function;
  Function super;
  Function* wrapped;  // not owned
  int32_t input;
};
GCO_DECLARE_CLASS(FunctionAdapterNiM);
GCO_SLOT_COUNTS(FunctionAdapterNiM, 8, 5);
namespace FunctionAdapterNiMOp {
// i outside the wrapped function's inputs raises rangecheck.
using SetInput = gco::Slot<9, void(FunctionAdapterNiM*, int32_t i)>;
}
namespace FunctionAdapterNiMCls {
using New = gco::Slot<6, FunctionAdapterNiM*(GcoClass*, Function* wrapped)>;
}
inline FunctionAdapterNiM* FunctionAdapterNiMNew(Function* wrapped) {
  return gco::ccall<FunctionAdapterNiMCls::New>(FunctionAdapterNiMBind(), wrapped);
}
inline void FunctionAdapterNiMSetInput(FunctionAdapterNiM* a, int32_t i) {
  gco::vcall<FunctionAdapterNiMOp::SetInput>(a, i);
}

// ----- digests ------------------------------------------------------------------------------

constexpr int32_t kFuncDigValues = 33;

// One segment: over [t0, t1] the function runs (nearly) linearly from the
// start values to the end values, unless `exact` names a function to
// evaluate instead (all bits set in a combined digest).
struct FuncDigSegment {
  double t0;
  double t1;
  double start[kFuncDigValues];
  double end[kFuncDigValues];
  void* exact;
};
static_assert(sizeof(FuncDigSegment) == 2 * 8 + 2 * 33 * 8 + 8);

struct FuncDig {
  using Super = Generic;
  Generic super;
  int32_t nSegments;
  int32_t nComps;
  FuncDigSegment* segments;  // owned
  int32_t capacity;
};
GCO_DECLARE_CLASS(FuncDig);
GCO_SLOT_COUNTS(FuncDig, 7, 6);
namespace FuncDigOp {
using GetNSegments = gco::Slot<6, int32_t(FuncDig*)>;
// Copies segment i; a bad index raises rangecheck.
using GetSegment = gco::Slot<7, void(FuncDig*, int32_t i, FuncDigSegment* out)>;
using GetSegments = gco::Slot<8, const FuncDigSegment*(FuncDig*)>;
}  // namespace FuncDigOp
namespace FuncDigCls {
// The digest of a one-input dictionary function (cached on it), with one
// use for the caller; subdivision outside 1..7 counts as 1.
using New = gco::Slot<6, FuncDig*(GcoClass*, UniFunc* function, int32_t subdivision)>;
// Combined digest of one-output functions.
using NewCombo = gco::Slot<7, FuncDig*(GcoClass*, UniFunc** functions, int32_t count,
                                       int32_t subdivision)>;
}  // namespace FuncDigCls

struct ComboFuncDig {
  using Super = FuncDig;
  FuncDig super;
};
GCO_DECLARE_CLASS(ComboFuncDig);

inline FuncDig* FuncDigNew(UniFunc* f, int32_t subdivision) {
  return gco::ccall<FuncDigCls::New>(FuncDigBind(), f, subdivision);
}
inline FuncDig* ComboFuncDigNew(UniFunc** functions, int32_t count, int32_t subdivision) {
  return gco::ccall<FuncDigCls::NewCombo>(ComboFuncDigBind(), functions, count, subdivision);
}
inline int32_t FuncDigGetNSegments(FuncDig* d) { return gco::vcall<FuncDigOp::GetNSegments>(d); }
inline void FuncDigGetSegment(FuncDig* d, int32_t i, FuncDigSegment* out) {
  gco::vcall<FuncDigOp::GetSegment>(d, i, out);
}
inline const FuncDigSegment* FuncDigGetSegments(FuncDig* d) {
  return gco::vcall<FuncDigOp::GetSegments>(d);
}
