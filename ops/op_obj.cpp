// Stack, array, dictionary and string operators, and forall.
//
// The operators work on the three object stacks of the context and on the
// composite storage primitives (psaput_, psdadd_, the string stores), which
// keep the save-level rules. What is particular here:
//
// - Reading an array, string or dictionary needs read access (invalidaccess
//   for execute-only and no-access objects), and so does begin; writing an
//   array, string or dictionary (put, def, store, undef, copy) needs
//   unlimited access. Read-only dictionaries that the interpreter itself
//   keeps up to date (systemdict) are written by the system-dictionary
//   build and by the built-in procedure sets only: while LimitAccess is
//   negative (the build runs so, and the procedures that write them turn
//   it so), or from the PostScript body of an operator (see BuiltInStore).
//   Native code stores through the dictionary primitives directly.
// - Every check comes before anything changes: a failing operator leaves
//   its operands (and the containers it would have written) as they were.
//   Multi-element stores (astore, copy, dictstack, packedarray) check every
//   element before the first is stored, and pushes of several objects make
//   room first.
// - A local composite may not be stored into a global container while the
//   context's LimitAccess is 0 or more (invalidaccess): a global container
//   outlives restore, so it would keep a reference to freed storage. The
//   array primitives check array stores; the dictionary stores of def,
//   put, store and copy check here, keys as well as values (string and
//   name keys are interned by the dictionary, so they are safe).
// - forall (whose frame the control family builds) keeps its position in
//   its own frame, and copy walks a dictionary without the table's cursor,
//   so a nested forall over the same dictionary, or a copy from it, leaves
//   the outer enumeration alone.
#include <cstring>
#include <unordered_set>
#include <vector>

#include "interp/exec.h"
#include "interp/ostack.h"
#include "interp/vmstate.h"
#include "ops/op_control.h"
#include "interp/gstate.h"
#include "interp/interp.h"
#include "interp/psdict.h"
#include "interp/psdict_imp.h"
#include "interp/pserror.h"
#include "interp/psnative.h"
#include "interp/psobj.h"
#include "ops/psops.h"
#include "interp/psseams.h"
#include "interp/psstr.h"
#include "interp/psutil.h"
#include "interp/psvm.h"

namespace {

OSTACK* Ops(InterpContext* context) { return &context->OperandStack; }
OSTACK* Dicts(InterpContext* context) { return &context->DictStack; }

// Room for n more objects on a stack (its overflow error otherwise, with
// nothing changed).
void Room(OSTACK* s, int32_t n) {
  if (s->top - n < s->limit) OSTACK_Expand(s, n);
}

// A string object that is duplicated onto a stack becomes a further view.
void NoteCopy(const PsObject& o) {
  if (o.type == kPsString) PSSTR_Use(&o);
}

bool Writable(const PsObject& o) { return (o.attributes & kPsAccessMask) == 0; }

// Reading a container needs unlimited or read-only access (a dictionary's
// access is in its record); execute-only and no access raise invalidaccess.
void CheckReadable(const PsObject& o) {
  const uint8_t access = o.type == kPsDict ? o.value.dict->access : (o.attributes & kPsAccessMask);
  if (access == kPsExecuteOnly || access == kPsNoAccess) PS_THROW(kPse_invalidaccess);
}

// Whether the storage of procedure `running` is `proc`, or one of the
// procedures inside it (depth levels down). Each procedure is looked into
// once, so shared and cyclic procedures cost no more than plain ones.
bool HoldsProcedure(const PsObject& proc, const PsObject* running, int depth,
                    std::unordered_set<const PsObject*>* seen) {
  if (proc.value.array == running) return true;
  if (depth == 0 || !seen->insert(proc.value.array).second) return false;
  for (int32_t k = 0; k < proc.length; ++k) {
    const PsObject& e = proc.value.array[k];
    if ((e.type == kPsArray || e.type == kPsSeqArray) && e.length > 0 && ps_is_exec(e) &&
        HoldsProcedure(e, running, depth - 1, seen))
      return true;
  }
  return false;
}

// Whether the store now being made comes from the PostScript body of an
// operator (a built-in procedure such as defineuserobject): the procedure
// running directly below the storing operator is such a body, or a
// procedure inside one.
bool BuiltInStore(InterpContext* context) {
  Exec* e = psexec_engine_(context);
  if (!e || ExecDepth(e) == 0) return false;
  const PsObject* top = ExecIndex(e, 0);
  if ((top->type != kPsArray && top->type != kPsSeqArray) || !(top->attributes & kPsRunning) ||
      top->length == 0)
    return false;
  // The bodies are made in global VM by the system-dictionary build.
  if (!psisglob_(context, top)) return false;
  constexpr int kNesting = 8;
  std::unordered_set<const PsObject*> seen;
  for (int32_t n = 0; n < kExecOpSlots; ++n) {
    const PsObject* body = ExecOpObject(e, n);
    if (body && (body->type == kPsArray || body->type == kPsSeqArray) && body->length > 0 &&
        HoldsProcedure(*body, top->value.array, kNesting, &seen))
      return true;
  }
  return false;
}

// Writing a dictionary (put, def, store, undef, copy into it) needs
// unlimited access, except for the built-in procedure sets (see above).
void CheckWritable(InterpContext* context, PsDict* dict) {
  if (dict->access == kPsUnlimited || context->LimitAccess < 0) return;
  if (BuiltInStore(context)) return;
  PS_THROW(kPse_invalidaccess);
}

// Would storing `value` into a container (global or not) leave a global
// container holding local storage?
bool LocalIntoGlobal(InterpContext* context, bool containerGlobal, const PsObject& value) {
  return containerGlobal && context->LimitAccess >= 0 && ps_is_composite(value.type) &&
         !psisglob_(context, &value);
}

// The local-into-global check of a dictionary store (key and value).
void CheckDictStore(InterpContext* context, PsDict* dict, const PsObject& key,
                    const PsObject& value) {
  if (key.type == kPsNull) PS_THROW(kPse_typecheck);  // null is no key
  if (!dict->global) return;
  const bool keyInterned = key.type == kPsString || key.type == kPsName;
  if ((!keyInterned && LocalIntoGlobal(context, true, key)) ||
      LocalIntoGlobal(context, true, value))
    PS_THROW(kPse_invalidaccess);
}

// The checks psaput_ makes, for n values to be stored from index 0 of an
// array (value k at values + k * step), all before the first store.
void CheckArrayStores(InterpContext* context, const PsObject& array, const PsObject* values,
                      int64_t n, int64_t step = 1) {
  if (n > array.length) PS_THROW(kPse_rangecheck);
  if (n == 0) return;
  if (!Writable(array)) PS_THROW(kPse_invalidaccess);
  const bool global = psisglob_(context, &array) != 0;
  if (!global) return;
  for (int64_t k = 0; k < n; ++k)
    if (LocalIntoGlobal(context, global, values[k * step])) PS_THROW(kPse_invalidaccess);
}

// The depth of the nearest kind-0 mark (objects above it), or -1.
int32_t CountToMark(InterpContext* context) {
  OSTACK* s = Ops(context);
  for (PsObject* p = s->top; p < s->end; ++p)
    if (p->type == kPsMark && p->value.i == kMarkOpen) return static_cast<int32_t>(p - s->top);
  return -1;
}

// Operands of any type (operators and placeholders included, which have no
// type-mask bit): top first, so a short stack fails before anything else.
void AnyOperands(InterpContext* context, PsObject** deeper, PsObject** top, int32_t d) {
  psopget_(context, top, d - 1);
  psopget_(context, deeper, d);
}

int32_t IntegerOperand(InterpContext* context, int32_t d) {
  PsObject* p;
  psopget1_(context, kMaskInteger, &p, d);
  return p->value.i;
}

// A void value is an operator placeholder: it counts as absent.
bool Lookup(PsDict* dict, const PsObject& key, PsObject* value) {
  return psdsrch(dict, &key, value) == 0 && value->type != kPsVoid;
}

// ----- stack ----------------------------------------------------------------------------------

void op_pop(InterpContext* context, const PsObject*) { psopdec_(context, 1); }

void op_dup(InterpContext* context, const PsObject*) {
  const PsObject o = *psopat_(context, 0);
  pspushobj(context, o);
  NoteCopy(o);
}

void op_exch(InterpContext* context, const PsObject*) {
  PsObject* a = psopat_(context, 1);
  PsObject* b = psopat_(context, 0);
  const PsObject t = *a;
  *a = *b;
  *b = t;
}

void op_index(InterpContext* context, const PsObject*) {
  const int32_t n = IntegerOperand(context, 0);
  if (n < 0) PS_THROW(kPse_rangecheck);
  if (n > OSTACK_Size(Ops(context)) - 2) PS_THROW(kPse_stackunderflow);
  const PsObject o = *psopat_(context, n + 1);
  NoteCopy(o);
  *psopat_(context, 0) = o;
}

void op_roll(InterpContext* context, const PsObject*) {
  PsObject *pn, *pj;
  psopget2_(context, kMaskInteger, kMaskInteger, &pn, &pj, 1);
  const int32_t n = pn->value.i, j = pj->value.i;
  if (n < 0) PS_THROW(kPse_rangecheck);
  if (n > OSTACK_Size(Ops(context)) - 2) PS_THROW(kPse_stackunderflow);
  psopdec_(context, 2);
  _OSTACK_Roll(Ops(context), n, j);  // linear in n, j reduced modulo n
}

void op_clear(InterpContext* context, const PsObject*) {
  psopdec_(context, OSTACK_Size(Ops(context)));
}

void op_count(InterpContext* context, const PsObject*) {
  pspushint(context, OSTACK_Size(Ops(context)));
}

void op_mark(InterpContext* context, const PsObject*) { OpLiteral_(context, "["); }

void op_cleartomark(InterpContext* context, const PsObject*) {
  const int32_t n = CountToMark(context);
  if (n < 0) PS_THROW(kPse_unmatchedmark);
  psopdec_(context, n + 1);
}

void op_counttomark(InterpContext* context, const PsObject*) {
  const int32_t n = CountToMark(context);
  if (n < 0) PS_THROW(kPse_unmatchedmark);
  pspushint(context, n);
}

void op_rightbracket(InterpContext* context, const PsObject*) { psexec_closearray_(context); }
void op_rightdict(InterpContext* context, const PsObject*) { psexec_closedict_(context); }

// ----- copy -----------------------------------------------------------------------------------

void CopyStack(InterpContext* context, int32_t n) {
  if (n < 0) PS_THROW(kPse_rangecheck);
  OSTACK* s = Ops(context);
  if (n > OSTACK_Size(s) - 1) PS_THROW(kPse_rangecheck);
  if (n == 0) {
    psopdec_(context, 1);
    return;
  }
  Room(s, n - 1);
  psopdec_(context, 1);
  // The n objects are at depths n-1..0; each push moves them one deeper.
  for (int32_t k = 0; k < n; ++k) {
    const PsObject o = s->top[n - 1];
    NoteCopy(o);
    OSTACK_Push(s, o);
  }
}

void CopyArray(InterpContext* context, PsObject* source, PsObject* destination) {
  CheckReadable(*source);
  const int64_t n = source->length;
  if (destination->length < n) PS_THROW(kPse_rangecheck);
  // Through a copy: source and destination may overlap in one block.
  std::vector<PsObject> elements(source->value.array, source->value.array + n);
  CheckArrayStores(context, *destination, elements.data(), n);
  psaputn_(context, destination, elements.data(), 1, n);
  PsObject view;
  psagetin_(destination, 0, n, &view);
  psopdec_(context, 1);
  *source = view;
}

// Visits the entries of a dictionary in table order without the table's
// own cursor (so that an enumeration in progress is not disturbed), with
// the bucket each lies in.
template <class F>
void EachEntry(PsDict* dict, F&& fn) {
  HTABLE* t = dict->table;
  for (uint32_t b = 0; b < t->bucketCount; ++b)
    for (HtNode* node = t->buckets[b]; node; node = node->next)
      fn(*static_cast<PsDictEntry*>(node->entry), b);
}

// The entry of `table` under a key stored in another dictionary. Stored
// keys are integers, interned names and the other simple or identity keys:
// integers and names are looked for here without the general probe (a name
// by its characters, which the interning makes the key; a name text copied
// into a dictionary is no interned one and is not found, which only sends
// the store the general way). Other keys take the general probe. An
// integer's bucket is `bucket` when the caller knows it (its table has as
// many buckets as `table`: both hash a key alike), else kAnyBucket.
constexpr uint32_t kAnyBucket = UINT32_MAX;
const PsDictEntry* HeldEntry(const HTABLE* table, const PsObject& key, uint32_t bucket) {
  if (key.type == kPsName)
    return ps_dictprobename(table, key.value.name, key.length,
                            ps_storednamehash(key.value.name));
  if (key.type != kPsInteger) return ps_dictprobe(table, &key);
  if (bucket == kAnyBucket) bucket = HTABLE_BucketOf(table, ps_inthash(key.value.u));
  for (HtNode* p = table->buckets[bucket]; p; p = p->next) {
    const auto* e = static_cast<const PsDictEntry*>(p->entry);
    if (e->key.type == kPsInteger && e->key.value.u == key.value.u) return e;
  }
  return nullptr;
}

void CopyDict(InterpContext* context, PsObject* source, PsObject* destination) {
  CheckReadable(*source);
  PsDict* from = source->value.dict;
  PsDict* to = destination->value.dict;
  CheckWritable(context, to);
  if (from != to) {
    // The entries to store are gathered first: storing into `to` must not
    // be seen by the walk of `from`, and every check comes before the first
    // store. An entry whose value `to` holds already is left out: psdadd_
    // would change nothing for it but the sharing of a string value.
    std::vector<PsDictEntry> entries;
    const bool global = to->global != 0;
    const HTABLE* table = to->table;
    const bool sameBuckets = table->bucketCount == from->table->bucketCount;
    EachEntry(from, [&](const PsDictEntry& e, uint32_t bucket) {
      if (global || e.key.type == kPsNull) CheckDictStore(context, to, e.key, e.value);
      const PsDictEntry* held = HeldEntry(table, e.key, sameBuckets ? bucket : kAnyBucket);
      if (held && ps_dstoresame(held->value, e.value)) {
        NoteCopy(e.value);
        return;
      }
      entries.push_back(e);
    });
    for (const PsDictEntry& e : entries) psdadd_(context, to, &e.key, &e.value, 1);
  }
  const PsObject result = *destination;
  psopdec_(context, 1);
  *source = result;
}

void CopyString(InterpContext* context, PsObject* source, PsObject* destination) {
  CheckReadable(*source);
  const int32_t n = source->length;
  if (destination->length < n) PS_THROW(kPse_rangecheck);
  if (!Writable(*destination)) PS_THROW(kPse_invalidaccess);
  if (n > 0) {
    std::memmove(PSSTR_Ptr(destination), PSSTR_Ptr(source), static_cast<size_t>(n));
    PSSTR_Changed(destination);  // the font caches must see new content
  }
  PsObject view = *destination;
  view.length = static_cast<uint16_t>(n);
  if (n != destination->length) PSSTR_Use(destination);
  psopdec_(context, 1);
  *source = view;
}

void op_copy(InterpContext* context, const PsObject*) {
  PsObject* top = psopat_(context, 0);
  if (top->type == kPsInteger) {
    CopyStack(context, top->value.i);
    return;
  }
  PsObject* below;
  switch (top->type) {
    case kPsArray:
      psopget1_(context, kMaskArray, &below, 1);
      CopyArray(context, below, top);
      return;
    case kPsDict:
      psopget1_(context, kMaskDict, &below, 1);
      CopyDict(context, below, top);
      return;
    case kPsString:
      psopget1_(context, kMaskString, &below, 1);
      CopyString(context, below, top);
      return;
    case kPsGState: {
      psopget1_(context, kMaskGState, &below, 1);
      psgscopy_(context, below->value.gstate, top->value.gstate);
      const PsObject result = *top;
      psopdec_(context, 1);
      *below = result;
      return;
    }
    default:
      PS_THROW(kPse_typecheck);
  }
}

// ----- arrays -----------------------------------------------------------------------------------

// A size a document asks for: negative -> rangecheck, above the largest
// the object can hold -> limitcheck.
void CheckSize(int32_t n, int32_t max) {
  if (n < 0) PS_THROW(kPse_rangecheck);
  if (n > max) PS_THROW(kPse_limitcheck);
}

void op_array(InterpContext* context, const PsObject*) {
  const int32_t n = IntegerOperand(context, 0);
  CheckSize(n, kPsMaxArray);
  PsObject a;
  psacreat_(context, &a, 0, n);
  *psopat_(context, 0) = a;
}

void op_aload(InterpContext* context, const PsObject*) {
  PsObject* a;
  psopget1_(context, kMaskArray, &a, 0);
  CheckReadable(*a);
  const PsObject array = *a;
  const int32_t n = array.length;
  OSTACK* s = Ops(context);
  Room(s, n);
  psopdec_(context, 1);
  // Room is made: the elements go straight into the slots above the top.
  PsObject* top = s->top - (n + 1);
  for (int32_t k = 0; k < n; ++k) top[n - k] = array.value.array[k];
  top[0] = array;
  s->top = top;
}

// Stores the n objects below the top into `array` (deepest first).
void StoreFromStack(InterpContext* context, const PsObject& array, int32_t n) {
  OSTACK* s = Ops(context);
  if (OSTACK_Size(s) - 1 < n) PS_THROW(kPse_stackunderflow);
  // Element k comes from depth n - k; the stores change nothing on the
  // stack, so the values are read where they lie.
  const PsObject* deepest = s->top + n;
  CheckArrayStores(context, array, deepest, n, -1);
  psaputn_(context, &array, deepest, -1, n);
}

void op_astore(InterpContext* context, const PsObject*) {
  PsObject* a;
  psopget1_(context, kMaskArray, &a, 0);
  const PsObject array = *a;
  const int32_t n = array.length;
  if (n == 0) return;
  StoreFromStack(context, array, n);
  psopdec_(context, n + 1);
  pspushobj(context, array);
}

void op_packedarray(InterpContext* context, const PsObject*) {
  const int32_t n = IntegerOperand(context, 0);
  CheckSize(n, kPsMaxArray);
  if (OSTACK_Size(Ops(context)) - 1 < n) PS_THROW(kPse_stackunderflow);
  PsObject a;
  psacreat_(context, &a, 0, n);
  StoreFromStack(context, a, n);
  PsObject packed = a;
  packed.attributes = static_cast<uint8_t>(packed.attributes | kPsPacked | kPsReadOnly);
  psopdec_(context, n);
  *psopat_(context, 0) = packed;
}

// ----- element access ---------------------------------------------------------------------------

void op_get(InterpContext* context, const PsObject*) {
  PsObject *c, *k;
  psopget_(context, &k, 0);
  psopget1_(context, kMaskArray | kMaskDict | kMaskString, &c, 1);
  CheckReadable(*c);
  PsObject v;
  if (c->type == kPsDict) {
    if (!Lookup(c->value.dict, *k, &v)) PS_THROW(kPse_undefined);
  } else {
    if (k->type != kPsInteger) PS_THROW(kPse_typecheck);
    const int32_t i = k->value.i;
    if (i < 0 || i >= c->length) PS_THROW(kPse_rangecheck);
    if (c->type == kPsArray)
      psaget(c, i, &v);
    else
      ps_int(&v, PSSTR_Ptr(c)[i]);
  }
  psopdec_(context, 1);
  *c = v;
}

void op_put(InterpContext* context, const PsObject*) {
  PsObject *c, *k, *v;
  AnyOperands(context, &k, &v, 1);
  psopget1_(context, kMaskArray | kMaskDict | kMaskString, &c, 2);
  if (c->type == kPsDict) {
    PsDict* dict = c->value.dict;
    CheckWritable(context, dict);
    CheckDictStore(context, dict, *k, *v);
    psdadd_(context, dict, k, v, 1);
  } else {
    if (k->type != kPsInteger) PS_THROW(kPse_typecheck);
    const int32_t i = k->value.i;
    if (i < 0 || i >= c->length) PS_THROW(kPse_rangecheck);
    if (c->type == kPsArray) {
      psaput_(context, c, i, v);
    } else {
      if (v->type != kPsInteger) PS_THROW(kPse_typecheck);
      if (v->value.i < 0 || v->value.i > 255) PS_THROW(kPse_rangecheck);  // a character code
      if (!Writable(*c)) PS_THROW(kPse_invalidaccess);
      PSSTR_Ptr(c)[i] = static_cast<uint8_t>(v->value.i);
      PSSTR_Changed(c);
    }
  }
  psopdec_(context, 3);
}

void op_getinterval(InterpContext* context, const PsObject*) {
  PsObject *c, *pi, *pn;
  psopget3_(context, kMaskArray | kMaskString, kMaskInteger, kMaskInteger, &c, &pi, &pn, 2);
  CheckReadable(*c);
  const int64_t i = pi->value.i, n = pn->value.i;
  if (i < 0 || n < 0 || i + n > c->length) PS_THROW(kPse_rangecheck);
  PsObject view;
  if (c->type == kPsArray) {
    psagetin_(c, i, n, &view);
  } else {
    // A view of the same storage with the operand's attributes.
    view = *c;
    view.offset = static_cast<uint16_t>(c->offset + i);
    view.length = static_cast<uint16_t>(n);
    PSSTR_Use(c);
  }
  psopdec_(context, 2);
  *c = view;
}

void op_putinterval(InterpContext* context, const PsObject*) {
  PsObject *d, *pi, *s;
  psopget3_(context, kMaskArray | kMaskString, kMaskInteger, kMaskArray | kMaskString, &d, &pi,
            &s, 2);
  if (d->type != s->type) PS_THROW(kPse_typecheck);
  CheckReadable(*s);
  const int64_t i = pi->value.i;
  if (d->type == kPsArray) {
    psaputin_(context, d, s, i);
  } else {
    if (i < 0 || i + s->length > d->length) PS_THROW(kPse_rangecheck);
    if (!Writable(*d)) PS_THROW(kPse_invalidaccess);
    if (s->length > 0) {
      std::memmove(PSSTR_Ptr(d) + i, PSSTR_Ptr(s), s->length);
      PSSTR_Changed(d);
    }
  }
  psopdec_(context, 3);
}

void op_length(InterpContext* context, const PsObject*) {
  PsObject* o;
  psopget1_(context, kMaskArray | kMaskDict | kMaskName | kMaskString, &o, 0);
  if (o->type != kPsName) CheckReadable(*o);
  const int32_t n = o->type == kPsDict ? psdict_length(o->value.dict) : o->length;
  PsObject r;
  ps_int(&r, n);
  *o = r;
}

// ----- strings ------------------------------------------------------------------------------------

void op_string(InterpContext* context, const PsObject*) {
  const int32_t n = IntegerOperand(context, 0);
  CheckSize(n, kPsMaxString);  // lengths are 16 bits wide in the object
  PsObject s;
  PSSTR_NewAlloc(context, nullptr, n, &s);
  *psopat_(context, 0) = s;
}

// Both strings must be readable; pssrch_ checks their types.
void Search(InterpContext* context, int anchored) {
  PsObject *string, *seek;
  psopget2_(context, kMaskString, kMaskString, &string, &seek, 1);
  CheckReadable(*string);
  CheckReadable(*seek);
  pssrch_(context, anchored);
}

void op_search(InterpContext* context, const PsObject*) { Search(context, 0); }
void op_anchorsearch(InterpContext* context, const PsObject*) { Search(context, 1); }

// ----- dictionaries -----------------------------------------------------------------------------

void op_dict(InterpContext* context, const PsObject*) {
  const int32_t n = IntegerOperand(context, 0);
  CheckSize(n, kPsDictMaxLength);
  PsObject d;
  psdcreat_(context, &d, n);
  *psopat_(context, 0) = d;
}

void op_maxlength(InterpContext* context, const PsObject*) {
  PsObject* d;
  psopget1_(context, kMaskDict, &d, 0);
  const uint32_t m = d->value.dict->maxLength;
  PsObject r;
  ps_int(&r, m > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(m));
  *d = r;
}

PsDict* CurrentDict(InterpContext* context) {
  OSTACK* ds = Dicts(context);
  if (OSTACK_Empty(ds) || ds->top->type != kPsDict) PS_THROW(kPse_unregistered);
  return ds->top->value.dict;
}

void op_def(InterpContext* context, const PsObject*) {
  PsObject *k, *v;
  AnyOperands(context, &k, &v, 1);
  PsDict* dict = CurrentDict(context);
  CheckWritable(context, dict);
  CheckDictStore(context, dict, *k, *v);
  psdadd_(context, dict, k, v, 1);
  psopdec_(context, 2);
}

void op_store(InterpContext* context, const PsObject*) {
  PsObject *k, *v;
  AnyOperands(context, &k, &v, 1);
  PsDict* dict = psdswhere_(context, k, nullptr, 1);  // a placeholder is found here
  if (!dict) dict = CurrentDict(context);
  CheckWritable(context, dict);
  CheckDictStore(context, dict, *k, *v);
  psdadd_(context, dict, k, v, 1);
  psopdec_(context, 2);
}

void op_load(InterpContext* context, const PsObject*) {
  PsObject* k;
  psopget_(context, &k, 0);
  if (k->type == kPsNull) PS_THROW(kPse_typecheck);  // null is no key
  PsObject v;
  if (psdssrch_(context, k, &v) != 0) PS_THROW(kPse_undefined);
  *k = v;
}

void op_known(InterpContext* context, const PsObject*) {
  PsObject *d, *k;
  psopget_(context, &k, 0);
  psopget1_(context, kMaskDict, &d, 1);
  CheckReadable(*d);
  if (k->type == kPsNull) PS_THROW(kPse_typecheck);
  PsObject v;
  const bool known = Lookup(d->value.dict, *k, &v);
  psopdec_(context, 1);
  ps_bool(d, known);
}

void op_undef(InterpContext* context, const PsObject*) {
  PsObject *d, *k;
  psopget_(context, &k, 0);
  psopget1_(context, kMaskDict, &d, 1);
  CheckWritable(context, d->value.dict);
  if (k->type == kPsNull) PS_THROW(kPse_typecheck);
  psddel_(context, d->value.dict, k);  // an absent key is no error
  psopdec_(context, 2);
}

void op_where(InterpContext* context, const PsObject*) {
  PsObject* k;
  psopget_(context, &k, 0);
  if (k->type == kPsNull) PS_THROW(kPse_typecheck);
  PsDict* dict = psdswhere_(context, k, nullptr, 0);
  if (!dict) {
    ps_bool(k, false);
    return;
  }
  // The dictionary object as the dictionary stack holds it.
  PsObject found = *pssystemdict_(context);
  for (PsObject* p = Dicts(context)->top; p < Dicts(context)->end; ++p)
    if (p->type == kPsDict && p->value.dict == dict) {
      found = *p;
      break;
    }
  Room(Ops(context), 1);
  *k = found;
  pspushbool(context, true);
}

void op_begin(InterpContext* context, const PsObject*) {
  PsObject* d;
  psopget1_(context, kMaskDict, &d, 0);
  CheckReadable(*d);
  OSTACK_Push(Dicts(context), *d);  // dictstackoverflow at the maximum
  psopdec_(context, 1);
}

// The permanent dictionaries stay: ending one of them is dictstackunderflow.
void op_end(InterpContext* context, const PsObject*) {
  OSTACK* ds = Dicts(context);
  if (OSTACK_Size(ds) <= kPsPermanentDicts) PS_THROW(kPse_dictstackunderflow);
  OSTACK_Drop(ds, 1);
}

void op_cleardictstack(InterpContext* context, const PsObject*) {
  OSTACK* ds = Dicts(context);
  const int32_t n = OSTACK_Size(ds);
  if (n > kPsPermanentDicts) OSTACK_Drop(ds, n - kPsPermanentDicts);
}

void op_currentdict(InterpContext* context, const PsObject*) {
  OSTACK* ds = Dicts(context);
  if (OSTACK_Empty(ds)) PS_THROW(kPse_unregistered);
  pspushobj(context, *ds->top);
}

void op_systemdict(InterpContext* context, const PsObject*) {
  const PsObject* sd = pssystemdict_(context);
  if (!sd) PS_THROW(kPse_unregistered);
  pspushobj(context, *sd);
}

void op_countdictstack(InterpContext* context, const PsObject*) {
  pspushint(context, OSTACK_Size(Dicts(context)));
}

void op_dictstack(InterpContext* context, const PsObject*) {
  PsObject* a;
  psopget1_(context, kMaskArray, &a, 0);
  OSTACK* ds = Dicts(context);
  const int32_t n = OSTACK_Size(ds);
  if (n > a->length) PS_THROW(kPse_rangecheck);
  std::vector<PsObject> dicts(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) dicts[static_cast<size_t>(k)] = ds->end[-1 - k];  // bottom first
  const PsObject array = *a;
  CheckArrayStores(context, array, dicts.data(), n);
  psaputn_(context, &array, dicts.data(), 1, n);
  PsObject view;
  psagetin_(&array, 0, n, &view);
  *a = view;
}

void op_currentpacking(InterpContext* context, const PsObject*) {
  pspushbool(context, VmStateIsPacking(ps_vmstate(context)) != 0);
}

void op_setpacking(InterpContext* context, const PsObject*) {
  PsObject* b;
  psopget1_(context, kMaskBoolean, &b, 0);
  VmStateSetPacking(ps_vmstate(context), b->value.u != 0);
  psopdec_(context, 1);
}

// ----- forall -----------------------------------------------------------------------------------
//
// The frame (tag, position, container, procedure, IN_forall) belongs to the
// control family, whose exit and stop unwind it: forall keeps its place in
// a dictionary in the frame itself, never in the table's own cursor.

void op_forall(InterpContext* context, const PsObject*) { psforall_start_(context); }

}  // namespace

extern "C" void OpObjRegister(InterpContext* context) {
  psregister_(context, 2, "aload", op_aload);
  psregister_(context, 3, "anchorsearch", op_anchorsearch);
  psregister_(context, 9, "array", op_array);
  psregister_(context, 11, "astore", op_astore);
  psregister_(context, 13, "begin", op_begin);
  psregister_(context, 18, "clear", op_clear);
  psregister_(context, 19, "cleartomark", op_cleartomark);
  psregister_(context, 25, "copy", op_copy);
  psregister_(context, 26, "count", op_count);
  psregister_(context, 27, "counttomark", op_counttomark);
  psregister_(context, 30, "currentdict", op_currentdict);
  psregister_(context, 51, "def", op_def);
  psregister_(context, 53, "dict", op_dict);
  psregister_(context, 57, "end", op_end);
  psregister_(context, 56, "dup", op_dup);
  psregister_(context, 62, "exch", op_exch);
  psregister_(context, 73, "forall", op_forall);
  psregister_(context, kOpINForall, "IN_forall", op_IN_forall);
  psregister_(context, 75, "get", op_get);
  psregister_(context, 76, "getinterval", op_getinterval);
  psregister_(context, 88, "index", op_index);
  psregister_(context, 96, "known", op_known);
  psregister_(context, 98, "length", op_length);
  psregister_(context, 100, "load", op_load);
  psregister_(context, 105, "maxlength", op_maxlength);
  psregister_(context, 117, "pop", op_pop);
  psregister_(context, 120, "put", op_put);
  psregister_(context, 121, "putinterval", op_putinterval);
  psregister_(context, 135, "roll", op_roll);
  psregister_(context, 141, "search", op_search);
  psregister_(context, 159, "shareddict", nullptr);
  psregister_(context, 164, "store", op_store);
  psregister_(context, 165, "string", op_string);
  psregister_(context, 170, "systemdict", op_systemdict);
  psregister_(context, 180, "undef", op_undef);
  psregister_(context, 182, "userdict", nullptr);
  psregister_(context, 186, "where", op_where);
  psregister_(context, 219, "globaldict", nullptr);
  psregister_(context, 271, "countdictstack", op_countdictstack);
  psregister_(context, 284, "currentpacking", op_currentpacking);
  psregister_(context, 294, "dictstack", op_dictstack);
  psregister_(context, 297, "errordict", nullptr);
  psregister_(context, 318, "mark", op_mark);
  psregister_(context, 260, "[", op_mark);
  psregister_(context, 261, "]", op_rightbracket);
  psregister_(context, 429, "<<", op_mark);
  psregister_(context, 430, ">>", op_rightdict);
  psregister_(context, 348, "setpacking", op_setpacking);
  psregister_(context, 359, "statusdict", nullptr);
  psregister_(context, 375, "cleardictstack", op_cleardictstack);
  psregister_(context, 323, "packedarray", op_packedarray);
}
