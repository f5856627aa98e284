// PostScript function dictionaries and procedures as functions.
#include "colour/psfunction.h"

#include <cmath>

#include "colour/pscall.h"
#include "input/psstreams.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#include "streams/ffs.h"

namespace {

// ----- PsUniDict ------------------------------------------------------------------------------

bool Find(PsUniDict* d, const char* key, PsObject* out) {
  // A reader with no dictionary behaves like one whose keys are all absent.
  return d->dict && ps_dictfind(d->dict, key, out) == 0;
}

// The array under key (false when absent); another type is a typecheck.
bool FindArray(PsUniDict* d, const char* key, PsObject* out) {
  if (!Find(d, key, out)) return false;
  if (out->type != kPsArray) PS_THROW(kPse_typecheck);
  return true;
}

// An expected count of 0 accepts an array of any length, so the caller's buffer must then have
// room for all of it; any other value must match exactly.
void CheckExpected(int32_t n, int32_t expected) {
  if (expected != 0 && n != expected) PS_THROW(kPse_rangecheck);
}

int32_t ToInt(const PsObject& o) {
  if (o.type == kPsInteger) return o.value.i;
  if (o.type != kPsReal) PS_THROW(kPse_typecheck);
  const double t = std::trunc(static_cast<double>(o.value.r));
  // The range is tested after truncation and in negated form, so a NaN, which fails both
  // comparisons, is a rangecheck too. The cast below is undefined for values outside the range.
  if (!(t >= -2147483648.0 && t <= 2147483647.0)) PS_THROW(kPse_rangecheck);
  return static_cast<int32_t>(t);
}

double ToReal(const PsObject& o) {
  if (o.type == kPsInteger) return o.value.i;
  if (o.type != kPsReal) PS_THROW(kPse_typecheck);
  return o.value.r;
}

int32_t PsUniDict_GetInt(PsUniDict* d, const char* key, int32_t dflt) {
  return d->dict ? psdict_getint(d->dict, key, dflt) : dflt;
}

double PsUniDict_GetReal(PsUniDict* d, const char* key, double dflt) {
  // The default is narrowed to float before the lookup, while a null dictionary hands it back as
  // the unchanged double.
  return d->dict ? static_cast<double>(psdict_getreal(d->dict, key, static_cast<float>(dflt)))
                 : dflt;
}

// Copies the elements of an array through convert (when out is given);
// answers the length.
template <class T, class Convert>
int32_t ReadElements(const PsObject& a, T* out, int32_t expected, Convert convert) {
  const int32_t n = a.length;
  // Without out this is a pure length query: neither the expected count nor the element types are
  // checked. A caller can therefore ask for the length first, size its buffer and call again.
  if (out) {
    CheckExpected(n, expected);
    for (int32_t i = 0; i < n; ++i) {
      PsObject e;
      psaget(&a, i, &e);
      out[i] = convert(e);
    }
  }
  return n;
}

int32_t PsUniDict_GetInts(PsUniDict* d, const char* key, int32_t* out, int32_t expected) {
  PsObject a;
  return FindArray(d, key, &a) ? ReadElements(a, out, expected, ToInt) : 0;
}

int32_t PsUniDict_GetReals(PsUniDict* d, const char* key, double* out, int32_t expected) {
  PsObject a;
  if (!Find(d, key, &a)) return 0;
  // A bare number reads as an array of one: 0.5 under the key gives out[0] = 0.5 and the answer 1,
  // but a rangecheck if three values were expected.
  if (ps_is_number(a)) {
    if (out) {
      CheckExpected(1, expected);
      out[0] = ToReal(a);
    }
    return 1;
  }
  if (a.type != kPsArray) PS_THROW(kPse_typecheck);
  return ReadElements(a, out, expected, ToReal);
}

int32_t PsUniDict_GetDicts(PsUniDict* d, const char* key, UniDict** out, int32_t expected) {
  PsObject a;
  if (!FindArray(d, key, &a)) return 0;
  const int32_t n = a.length;
  // Unlike the number readers, an expected count of 0 fills nothing here and just answers the
  // length, and a wrong count is a typecheck.
  if (out && expected) {
    if (n != expected) PS_THROW(kPse_typecheck);
    // Every element's type is checked before the first reader is made, so a non-dictionary at the
    // end of the array raises while out is still untouched and no reader needs releasing.
    for (int32_t i = 0; i < n; ++i) {
      PsObject e;
      psaget(&a, i, &e);
      if (e.type != kPsDict) PS_THROW(kPse_typecheck);
    }
    for (int32_t i = 0; i < n; ++i) {
      PsObject e;
      psaget(&a, i, &e);
      out[i] = gco::Up<UniDict>(PsUniDictNew(e.value.dict));
    }
  }
  return n;
}

FFs* PsUniDict_GetDataSource(PsUniDict* d) {
  PsObject s;
  // Null stands for both an absent key and an array; ArrayLength tells them apart unless the array
  // is empty.
  if (!Find(d, "DataSource", &s) || s.type == kPsArray) return nullptr;
  if (s.type == kPsString) return gco::Up<FFs>(FFsPsStringNewOnce(&s));
  if (s.type == kPsFile) {
    if (!s.value.file) PS_THROW(kPse_ioerror);
    // The dictionary's file object keeps its own use; the one added here goes to the caller, who
    // must discard it.
    GCO_Use(s.value.file);
    return s.value.file;
  }
  PS_THROW(kPse_typecheck);
}

// Absent and empty arrays both answer 0, so a loop up to this length never asks GetDictAt for a
// bad index.
int32_t PsUniDict_ArrayLength(PsUniDict* d, const char* key) {
  PsObject a;
  return FindArray(d, key, &a) ? a.length : 0;
}

UniDict* PsUniDict_GetDictAt(PsUniDict* d, const char* key, int32_t i) {
  PsObject a;
  if (!FindArray(d, key, &a)) return nullptr;
  // An absent key answers null above, but a bad index into an array that exists raises.
  if (i < 0 || i >= a.length) PS_THROW(kPse_rangecheck);
  PsObject e;
  psaget(&a, i, &e);
  if (e.type != kPsDict) PS_THROW(kPse_typecheck);
  return gco::Up<UniDict>(PsUniDictNew(e.value.dict));
}

PsUniDict* PsUniDict_New(GcoClass* c, PsDict* dict) {
  PsUniDictBind_C(c);
  if (!dict) return nullptr;
  auto* d = GenericAlloc<PsUniDict>(c);
  d->dict = dict;
  return d;
}

// ----- PsProc ----------------------------------------------------------------------------------

PsProc* PsProc_New(GcoClass* c, InterpContext* context, const PsObject* procedure, int32_t m,
                   int32_t n) {
  PsProcBind_C(c);
  if (!context || !procedure) PS_THROW(kPse_unregistered);
  // Both limits stay within the 64 numbers that ps_call_numbers accepts in each direction, so Eval
  // cannot fail on its counts.
  if (m < 0 || m > kFunctionMaxInputs || n < 0 || n > kFunctionMaxOutputs)
    PS_THROW(kPse_rangecheck);
  auto* p = GenericAlloc<PsProc>(c);
  p->context = context;
  // The object is copied, so the caller's PsObject may go away afterwards; the context is kept as
  // a bare pointer and must outlive the function.
  p->procedure = *procedure;
  p->nIn = static_cast<uint32_t>(m);
  p->nOut = static_cast<uint32_t>(n);
  return p;
}

int32_t PsProc_GetNInput(PsProc* p) { return static_cast<int32_t>(p->nIn); }
int32_t PsProc_GetNOutput(PsProc* p) { return static_cast<int32_t>(p->nOut); }

// With one input and four outputs, in[0] is pushed, and a procedure leaving 0.1 0.2 0.3 0.4 gives
// out[0] = 0.1 and out[3] = 0.4. Results are gathered in a local array first, so out is unchanged
// when the procedure raises.
void PsProc_Eval(PsProc* p, const double* in, double* out) {
  ps_call_numbers(p->context, &p->procedure, in, static_cast<int32_t>(p->nIn), out,
                  static_cast<int32_t>(p->nOut));
}

}  // namespace

UniFunc* PsFunctionNew(const PsObject* object) {
  if (!object || object->type != kPsDict) PS_THROW(kPse_typecheck);
  return UniFuncNew(gco::Up<UniDict>(PsUniDictNew(object->value.dict)));
}

// Neither class below lists a Destroy slot, because their own fields are borrowed pointers, plain
// numbers and a copied object; a field that owns something would need one.
GCO_CLASS(PsUniDict, {
    .instance = {gco::slot<UniDictOp::GetInt, PsUniDict_GetInt>(),
                 gco::slot<UniDictOp::GetInts, PsUniDict_GetInts>(),
                 gco::slot<UniDictOp::GetReal, PsUniDict_GetReal>(),
                 gco::slot<UniDictOp::GetReals, PsUniDict_GetReals>(),
                 gco::slot<UniDictOp::GetDicts, PsUniDict_GetDicts>(),
                 gco::slot<UniDictOp::GetDataSource, PsUniDict_GetDataSource>(),
                 gco::slot<UniDictOp::ArrayLength, PsUniDict_ArrayLength>(),
                 gco::slot<UniDictOp::GetDictAt, PsUniDict_GetDictAt>()},
    .klass = {gco::slot<PsUniDictCls::New, PsUniDict_New>()},
})

GCO_CLASS(PsProc, {
    .instance = {gco::slot<FunctionOp::GetNInput, PsProc_GetNInput>(),
                 gco::slot<FunctionOp::GetNOutput, PsProc_GetNOutput>(),
                 gco::slot<FunctionOp::Eval, PsProc_Eval>()},
    .klass = {gco::slot<PsProcCls::New, PsProc_New>()},
})
