// The ShaderSpec read from a PostScript shading dictionary.
#include "shading/psshade.h"

#include <cmath>
#include <cstring>

#include "colour/cspace.h"
#include "colour/psfunction.h"
#include "interp/gstate.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#include "streams/ffs.h"

namespace {

// True when the dictionary holds the key (its value in out).
bool Find(PsDict* d, const char* key, PsObject* out) { return ps_dictfind(d, key, out) == 0; }

// Numbers of an array (integers, reals, booleans as 0 or 1) into out; more
// than max elements is unregistered. Answers the element count.
int32_t ReadNumbers(const PsObject& a, double* out, int32_t max) {
  // An array shorter than max is accepted: only the elements present are written, the rest of out
  // keeps what it held, and the count tells the caller how many are good.
  if (a.type != kPsArray) PS_THROW(kPse_typecheck);
  if (a.length > max) PS_THROW(kPse_unregistered);
  for (int32_t i = 0; i < a.length; ++i) {
    PsObject e;
    psaget(&a, i, &e);
    // Integers and booleans are widened to double, so [0 true 2.5] gives 0, 1 and 2.5. Another
    // type raises typecheck with the earlier elements already in out.
    if (e.type == kPsInteger) out[i] = e.value.i;
    else if (e.type == kPsReal) out[i] = e.value.r;
    else if (e.type == kPsBoolean) out[i] = e.value.u ? 1 : 0;
    else PS_THROW(kPse_typecheck);
  }
  return a.length;
}

// A string or file DataSource, read whole (at most kPsShadeMaxData bytes).
uint8_t* ReadBytes(UniDict* d, uint32_t* length) {
  // Null means the dictionary offers no stream. The caller's length is then left as it was, so it
  // must be set beforehand.
  GcoRef<FFs> s(UniDictGetDataSource(d));
  if (!s) return nullptr;
  int64_t n = 0, cap = 1024;
  auto* buf = static_cast<uint8_t*>(rt_alloc(cap));
  rt_TryBlock blk;
  RT_TRY(blk) {
    for (;;) {
      if (n == cap) {
        // The capacity doubles from 1024 bytes, so after 18 doublings it reaches 2^28 and the next
        // growth is refused. Without this check an endless file source would grow the buffer until
        // memory ran out.
        if (cap >= kPsShadeMaxData) PS_THROW(kPse_limitcheck);
        cap *= 2;
        buf = static_cast<uint8_t*>(rt_realloc(buf, cap));
      }
      // Reads are at most 1024 bytes and never more than the room left in buf, which the growth
      // step above keeps above zero. A count of zero or less ends the loop.
      const int64_t got = FFsRead(s.get(), buf + n, cap - n < 1024 ? cap - n : 1024);
      if (got <= 0) break;
      n += got;
    }
  }
  RT_CATCH(blk) {
    // The buffer belongs to nobody else yet, so it is freed here before the error from the read or
    // the limit travels on.
    rt_free(buf);
    rt_RethrowException(&blk.code);
  }
  *length = static_cast<uint32_t>(n);
  return buf;
}

// The decoded values of an array DataSource.
ShaderData* ArrayData(ShaderSpec* spec, const PsObject& a) {
  GcoRef<ShaderData> d(ShaderDataNew(spec, nullptr, 0));
  if (a.length > 0) {
    // An empty array skips this allocation and still yields a data object, unlike an empty string,
    // which the constructor rejects.
    d->Values = static_cast<double*>(rt_allocX(a.length, sizeof(double)));
    for (int32_t i = 0; i < a.length; ++i) {
      PsObject e;
      psaget(&a, i, &e);
      if (!ps_is_number(e)) PS_THROW(kPse_typecheck);
      d->Values[i] = e.type == kPsInteger ? e.value.i : e.value.r;
    }
    // Count is set only once every element has been converted, so it never covers values that were
    // not filled in.
    d->Count = a.length;
  }
  return d.release();
}

// The function of a dictionary, checked against what the ShadingType
// hands it and what the colour buffers hold.
UniFunc* CheckedFunction(const PsObject& o, int32_t inputs, int32_t maxOutputs) {
  GcoRef<UniFunc> f(PsFunctionNew(&o));
  Function* g = gco::Up<Function>(f.get());
  // The input count must match exactly, because the evaluator passes a plain pointer to that many
  // doubles. Outputs have only an upper limit: with three components a single function may give up
  // to 4, and a function from an array only 1.
  if (FunctionGetNInput(g) != inputs || FunctionGetNOutput(g) > maxOutputs) PS_THROW(kPse_rangecheck);
  return f.release();
}

}  // namespace

static PsShaderSpec* PsShaderSpec_New(GcoClass* c, const PsObject* dict, InterpContext* context) {
  PsShaderSpecBind_C(c);
  if (!dict || dict->type != kPsDict) PS_THROW(kPse_unregistered);
  GcoRef<PsShaderSpec> s(GenericAlloc<PsShaderSpec>(c));
  s->context = context;
  // The dictionary pointer is stored without taking a use. It has to be set before the lookups
  // below and before the UniDict is requested for a DataSource.
  s->dict = dict->value.dict;
  PsObject o;
  if (!Find(s->dict, "ShadingType", &o) || o.type != kPsInteger || o.value.i < 1 ||
      o.value.i > 7)
    PS_THROW(kPse_unregistered);
  const int32_t type = o.value.i;
  if (!Find(s->dict, "ColorSpace", &o)) PS_THROW(kPse_unregistered);
  // A Pattern space is refused before a colour object is built from it.
  if (CSPACE_GetType(&o) == kClrKindPattern) PS_THROW(kPse_typecheck);
  {
    GcoRef<Clr> space(CSpace_New(&o, context));
    // This must come before the component count is read below, since the function checks depend on
    // NComponents.
    ShaderSpec_InitFields(&s->super, type, space.get(), nullptr);
  }
  const int32_t n = s->super.NComponents;
  if (Find(s->dict, "BBox", &o)) ReadNumbers(o, s->super.BBox, 4);
  // Type 1 functions take a point (x, y); the others take one parameter.
  const int32_t inputs = type == 1 ? 2 : 1;
  if (!Find(s->dict, "Function", &o)) {
    if (type == 1 || type == 3) PS_THROW(kPse_unregistered);
  } else if (o.type == kPsDict) {
    s->functions[0] = CheckedFunction(o, inputs, n + 1);
    s->NFunctions = 1;
  } else if (o.type == kPsArray) {
    // Extra array elements are ignored: with three components, an array of five functions uses the
    // first three.
    if (o.length < n) PS_THROW(kPse_unregistered);
    for (int32_t i = 0; i < n; ++i) {
      PsObject e;
      psaget(&o, i, &e);
      if (e.type != kPsDict) PS_THROW(kPse_typecheck);
      s->functions[i] = CheckedFunction(e, inputs, 1);
      // The count follows each stored function, so it never exceeds the slots filled, even if a
      // later element raises an error.
      s->NFunctions = i + 1;
    }
  } else {
    PS_THROW(kPse_typecheck);
  }
  if (!Find(s->dict, "DataSource", &o)) {
    if (type >= 4) PS_THROW(kPse_unregistered);
    return s.release();
  }
  // A DataSource in a type 1 to 3 dictionary is ignored without checking its type.
  if (type < 4) return s.release();  // the other types take no data
  if (o.type == kPsArray) {
    s->data = ArrayData(&s->super, o);
  } else if (o.type == kPsString || o.type == kPsFile) {
    if (o.type == kPsString && o.length == 0) PS_THROW(kPse_unregistered);
    uint32_t length = 0;
    uint8_t* bytes = ReadBytes(ShaderSpecGetUniDict(&s->super), &length);
    s->data = ShaderDataNew(&s->super, bytes, length);
  } else {
    PS_THROW(kPse_typecheck);
  }
  return s.release();
}

static void PsShaderSpec_Destroy(PsShaderSpec* s) {
  // The loop visits every slot, not just the first NFunctions, so unused slots must hold null. The
  // base class is destroyed last, after the members declared here are let go.
  for (UniFunc*& f : s->functions) GCO_DisPtr(&f);
  GCO_DisPtr(&s->data);
  GCO_DisPtr(&s->uniDict);
  gco::supercall<GenericOp::Destroy>(gShaderSpec, s);
}

static int32_t PsShaderSpec_FindNumbers(PsShaderSpec* s, const char* key, double* out, int32_t max) {
  PsObject o;
  // A missing key answers 0 and leaves out untouched, so callers can keep their defaults. A key
  // that is present but malformed still raises an error.
  if (!Find(s->dict, key, &o)) return 0;
  return ReadNumbers(o, out, max);
}

static int32_t PsShaderSpec_GetInt(PsShaderSpec* s, const char* key) {
  // NComponents is not looked up in the dictionary; it comes from the colour space read at
  // construction. Any other key must be present as an integer, otherwise unregistered is raised.
  if (std::strcmp(key, "NComponents") == 0) return s->super.NComponents;
  PsObject o;
  if (!Find(s->dict, key, &o) || o.type != kPsInteger) PS_THROW(kPse_unregistered);
  return o.value.i;
}

static int32_t PsShaderSpec_GetNFunctions(PsShaderSpec* s) { return s->NFunctions; }

static void PsShaderSpec_EvalFunctions(PsShaderSpec* s, const double* in, double* out) {
  // A single function writes all its outputs straight into out, including an alpha if it has one,
  // so out needs room for components + 1 values.
  if (s->NFunctions == 1) {
    FunctionEval(gco::Up<Function>(s->functions[0]), in, out);
    return;
  }
  for (int32_t i = 0; i < s->NFunctions; ++i) {
    // Each function evaluates into a full-size scratch buffer and only its first value is kept, as
    // component i. With no functions the loop does not run and out is unchanged.
    double one[kFunctionMaxOutputs];
    FunctionEval(gco::Up<Function>(s->functions[i]), in, one);
    out[i] = one[0];
  }
}

static int PsShaderSpec_HasAlpha(PsShaderSpec* s) {
  const int32_t n = s->super.NComponents;
  // For a single function, alpha is the one output beyond the components: in a three-component
  // space 4 outputs mean alpha and 3 mean none. The answer is also stored in the base record's
  // HasAlpha field.
  const bool alpha = s->NFunctions == 1
                         ? FunctionGetNOutput(gco::Up<Function>(s->functions[0])) == n + 1
                         : s->NFunctions == n + 1;
  s->super.HasAlpha = alpha ? 1 : 0;
  return alpha ? 1 : 0;
}

static ShaderData* PsShaderSpec_GetData(PsShaderSpec* s) { return s->data; }

static void PsShaderSpec_GetMatrix(PsShaderSpec* s, double* out) {
  // The CTM is read from the graphics state at each call, so the answer follows later changes to
  // it. Without a context or state the result is the identity matrix.
  const GStateRecord* g = s->context ? s->context->GState : nullptr;
  for (int i = 0; i < 6; ++i) out[i] = g ? g->ctm[i] : (i == 0 || i == 3 ? 1.0 : 0.0);
}

static int32_t PsShaderSpec_GetFunctions(PsShaderSpec* s, UniFunc** out, int32_t max) {
  // A max of 0 asks only for the count, and out is not touched. Otherwise the pointers copied are
  // lent: no use is added, so they are valid only while this object holds them.
  if (max == 0) return s->NFunctions;
  const int32_t n = max < s->NFunctions ? max : s->NFunctions;
  for (int32_t i = 0; i < n; ++i) out[i] = s->functions[i];
  return n;
}

static UniDict* PsShaderSpec_GetUniDict(PsShaderSpec* s) {
  // The wrapper is made once and kept until Destroy; callers get the same lent object each time.
  if (!s->uniDict) s->uniDict = gco::Up<UniDict>(PsUniDictNew(s->dict));
  return s->uniDict;
}

GCO_CLASS(PsShaderSpec, {
    .instance = {gco::slot<GenericOp::Destroy, PsShaderSpec_Destroy>(),
                 gco::slot<ShaderSpecOp::FindNumbers, PsShaderSpec_FindNumbers>(),
                 gco::slot<ShaderSpecOp::GetInt, PsShaderSpec_GetInt>(),
                 gco::slot<ShaderSpecOp::GetNFunctions, PsShaderSpec_GetNFunctions>(),
                 gco::slot<ShaderSpecOp::EvalFunctions, PsShaderSpec_EvalFunctions>(),
                 gco::slot<ShaderSpecOp::HasAlpha, PsShaderSpec_HasAlpha>(),
                 gco::slot<ShaderSpecOp::GetData, PsShaderSpec_GetData>(),
                 gco::slot<ShaderSpecOp::GetMatrix, PsShaderSpec_GetMatrix>(),
                 gco::slot<ShaderSpecOp::GetFunctions, PsShaderSpec_GetFunctions>(),
                 gco::slot<ShaderSpecOp::GetUniDict, PsShaderSpec_GetUniDict>()},
    .klass = {gco::slot<PsShaderSpecCls::New, PsShaderSpec_New>()},
})
