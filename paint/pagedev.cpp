// The page device (see pagedev.h).
#include "paint/pagedev.h"

#include <cstring>
#include <initializer_list>
#include <vector>

#include "interp/exec.h"
#include "interp/htable.h"
#include "interp/ostack.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#include "interp/psnative.h"
#include "interp/psvm.h"
#include "interp/vmstate.h"

namespace {

// An entry's position is its index in kAllowed and in a device's values array, and the kPd
// constants and the literal indexes in Defaults rely on it too. Inserting or reordering a key
// means changing all of them together.
constexpr const char* kKeys[kPageDevKeys] = {
    "PageSize",     "MediaColor",     "MediaWeight",   "MediaType",   "InputAttributes",
    "ManualFeed",   "ImagingBBox",    "OutputType",    "OutputAttributes", "NumCopies",
    "Collate",      "Duplex",         "Tumble",        "OutputFaceUp", "Jog",
    "Separations",  "HWResolution",   "Margins",       "NegativePrint", "MirrorPrint",
    "Orientation",  "CutMedia",       "AdvanceMedia",  "AdvanceDistance", "Policies",
    "Install",      "BeginPage",      "EndPage",       "OutputDevice", "ProcessColorModel",
    "DeviceRenderingInfo",
};

constexpr uint32_t kNull = 0x1, kArr = 0x2, kStr = 0x4, kNum = 0x8, kInt = 0x10, kDict = 0x20,
                   kBool = 0x40, kProc = 0x80, kName = 0x100;
// One mask per key, in kKeys order. The keys that Defaults leaves null (1, 2, 3, 6, 7, 9 and 29)
// all carry kNull here.
constexpr uint32_t kAllowed[kPageDevKeys] = {
    kArr,         kStr | kNull, kNum | kNull, kStr | kNull, kDict, kBool,  kArr | kNull,
    kStr | kNull, kDict,        kInt | kNull, kBool,        kBool, kBool,  kBool,
    kInt,         kBool,        kArr,         kArr,         kBool, kBool,  kInt,
    kInt,         kInt,         kInt,         kDict,        kProc, kProc,  kProc,
    kStr | kName, kName | kNull, kDict,
};

// An integer satisfies kInt or kNum, a real only kNum: 2.0 is refused for NumCopies but accepted
// for MediaWeight. A kProc entry needs an executable array, while kArr takes an array whether
// executable or not.
bool TypeAllowed(uint32_t mask, const PsObject& v) {
  switch (v.type) {
    case kPsNull: return mask & kNull;
    case kPsInteger: return mask & (kInt | kNum);
    case kPsReal: return mask & kNum;
    case kPsString: return mask & kStr;
    case kPsName: return mask & kName;
    case kPsDict: return mask & kDict;
    case kPsBoolean: return mask & kBool;
    case kPsArray:
    case kPsSeqArray:
      return (mask & kArr) || ((mask & kProc) && ps_is_exec(v));
    default: return false;
  }
}

// Lengths are compared first because text is counted and need not end in a zero byte; memcmp then
// stays within both strings. The match is exact, including case.
int32_t KeyIndex(const char* text, size_t n) {
  for (int32_t i = 0; i < kPageDevKeys; ++i)
    if (std::strlen(kKeys[i]) == n && std::memcmp(kKeys[i], text, n) == 0) return i;
  return -1;
}

PsObject IntPair(InterpContext* context, int32_t a, int32_t b) {
  PsObject arr;
  psacreat_(context, &arr, 0, 2);
  const PsObject v[2] = {ps_intobj(a), ps_intobj(b)};
  for (int k = 0; k < 2; ++k) psaput_(context, &arr, k, &v[k]);
  return arr;
}

PsObject Dict(InterpContext* context) {
  PsObject d;
  psdcreat_(context, &d, 4);
  return d;
}

PsObject ExecName(InterpContext* context, const char* text) {
  PsObject n;
  psnamobj_(context, &n, text, static_cast<int32_t>(std::strlen(text)));
  n.attributes |= kPsExec;
  return n;
}

// An executable array of the executable names (the names are looked up
// when the procedure runs).
PsObject Proc(InterpContext* context, std::initializer_list<const char*> names) {
  PsObject arr;
  psacreat_(context, &arr, kPsExec, static_cast<int64_t>(names.size()));
  int64_t i = 0;
  for (const char* n : names) {
    const PsObject v = ExecName(context, n);
    psaput_(context, &arr, i++, &v);
  }
  return arr;
}

// The defaults, made in local VM.
void Defaults(InterpContext* context, PageDev* d) {
  // New composite objects follow globalMode, so it is forced to 0 for the allocations below, and
  // the destructor puts the caller's mode back when the function is left.
  VmState* v = ps_vmstate(context);
  const uint32_t was = v ? v->globalMode : 0;
  struct Restore {
    VmState* v;
    uint32_t was;
    ~Restore() {
      if (v) v->globalMode = was;
    }
  } restore{v, was};
  if (v) v->globalMode = 0;
  // Everything starts null, so keys not assigned below still hold a valid object.
  for (PsObject& o : d->values) ps_null(&o);
  d->values[0] = IntPair(context, 792, 792);
  d->values[4] = Dict(context);
  d->values[8] = Dict(context);
  for (int i : {5, 10, 11, 12, 13, 15, 18, 19}) ps_bool(&d->values[i], false);
  for (int i : {14, 20, 21, 22, 23}) ps_int(&d->values[i], 0);
  d->values[16] = IntPair(context, 400, 400);
  d->values[17] = IntPair(context, 0, 0);
  d->values[24] = Dict(context);
  d->values[25] = Proc(context, {});
  // The two page procedures must balance what pd_beginpage and pd_endpage push: BeginPage drops
  // the page count; EndPage drops the reason and the count, then leaves the true that pd_endpage
  // reads.
  d->values[26] = Proc(context, {"pop"});
  d->values[27] = Proc(context, {"pop", "pop", "true"});
  psnamobj_(context, &d->values[28], "Vellinore-ZMU", 13);
  d->values[30] = Dict(context);
  PsObject key, inner = Dict(context);
  psnamobj_(context, &key, "VirtualColorDevice", 18);
  psdadd_(context, d->values[30].value.dict, &key, &inner, 0);
}

PageDev* PageDev_New(GcoClass* c, InterpContext* context) {
  PageDevBind_C(c);
  auto* d = GenericAlloc<PageDev>(c);
  d->context = context;
  for (PsObject& v : d->values) ps_null(&v);
  return d;
}

// Copies the object handles, not what they refer to, so both devices share arrays and
// dictionaries. PageDevPut therefore replaces a stored dictionary instead of adding to it in
// place.
Generic* PageDev_Clone(PageDev* d) {
  PageDev* copy = PageDev_New(gPageDev, d->context);
  copy->isNull = d->isNull;
  std::memcpy(copy->values, d->values, sizeof d->values);
  return gco::AsGeneric(copy);
}

// Identity, not content: two separate arrays both holding 400 400 differ, and so do integer 1 and
// real 1.0.
bool SameObject(const PsObject& a, const PsObject& b) {
  return a.type == b.type && a.value.bits == b.value.bits && a.length == b.length &&
         a.offset == b.offset;
}

}  // namespace

const char* PageDevKeyName(int32_t i) { return i >= 0 && i < kPageDevKeys ? kKeys[i] : nullptr; }

PageDev* PageDevNew(InterpContext* context) {
  PageDev* d = PageDev_New(PageDevBind(), context);
  // Holds the new device while Defaults allocates; release then passes the reference to the
  // caller.
  GcoRef<PageDev> held(d);
  // Without an interpreter (a context no start-up made) the values stay null.
  if (context && context->Exec) Defaults(context, d);
  return held.release();
}

PageDev* PageDevCurrent(InterpContext* context) {
  GxState* g = ps_gxs_top(context);
  return g ? g->pageDevice : nullptr;
}

// Callers that mean to change the current device go through here, so that one shared with the
// previous level is copied first. The graphics state keeps the reference; the returned pointer is
// borrowed.
PageDev* PageDevWritable(InterpContext* context) {
  GxState* g = ps_gxs_top(context);
  if (!g) PS_THROW(kPse_unregistered);
  PageDev* d = g->pageDevice;
  if (!d) {
    g->pageDevice = PageDevNew(context);
    return g->pageDevice;
  }
  if (d == PageDevPrevious(context)) {
    // The copy is made before this level's reference is given up, since cloning reads d.
    PageDev* copy = PageDevCopy(d);
    GCO_Discard(d);
    g->pageDevice = copy;
    return copy;
  }
  return d;
}

PageDev* PageDevCopy(PageDev* d) { return reinterpret_cast<PageDev*>(PageDev_Clone(d)); }

// A missing or null device counts as the same as any other, so true does not prove that both
// exist. A clone compares equal until a put changes one of its entries.
bool PageDevSameAs(PageDev* a, PageDev* b) {
  if (!a || !b || a->isNull || b->isNull) return true;
  for (int32_t i = 0; i < kPageDevKeys; ++i)
    if (!SameObject(a->values[i], b->values[i])) return false;
  return true;
}

// Only the flag changes; the values remain but put, get and the page calls ignore them. Clones
// inherit the flag.
void PageDevSetNull(PageDev* d) { d->isNull = 1; }

// Answers false, changing nothing, for a null device, a key that is not a name or an unknown key.
// A known key with a value of the wrong type throws instead.
bool PageDevPut(PageDev* d, const PsObject* key, const PsObject* value) {
  if (d->isNull || key->type != kPsName) return false;
  const int32_t i = KeyIndex(key->value.name, key->length);
  if (i < 0) return false;
  if (!TypeAllowed(kAllowed[i], *value)) PS_THROW(kPse_configurationerror);
  InterpContext* context = d->context;
  // Null and 0 both pass; only a negative integer is refused.
  if (i == kPdNumCopies && value->type == kPsInteger && value->value.i < 0)
    PS_THROW(kPse_rangecheck);
  if (value->type == kPsDict && d->values[i].type == kPsDict) {
    // Merged into a dictionary of this device's own: the stored one may be
    // shared with the levels below (copy on write).
    PsObject merged;
    psdcreat_(context, &merged, psdict_length(d->values[i].value.dict) + 4);
    psdcopy_(context, merged.value.dict, d->values[i].value.dict);
    // Copied second so that incoming entries win over stored ones of the same key. The device's
    // entry is replaced only after both copies are done, so an error before that leaves it as it
    // was.
    psdcopy_(context, merged.value.dict, value->value.dict);
    d->values[i] = merged;
    return true;
  }
  d->values[i] = *value;
  return true;
}

// True means the key is known, not that it was set: NumCopies on a fresh device answers true with
// a null object. On false, out is untouched.
bool PageDevGet(PageDev* d, const char* key, PsObject* out) {
  if (!d || d->isNull) return false;
  const int32_t i = KeyIndex(key, std::strlen(key));
  if (i < 0) return false;
  *out = d->values[i];
  return true;
}

// Unknown keys are skipped silently. If one put throws, the entries already stored stay in force,
// so this is not all or nothing.
void PageDevPutAll(PageDev* d, const PsObject* dict) {
  if (d->isNull) return;
  // The entries are gathered first: a put may allocate (merged
  // dictionaries) and must not disturb the walk.
  HTABLE* table = dict->value.dict->table;
  std::vector<PsDictEntry> entries;
  HTABLE_Rewind(table);
  while (auto* e = static_cast<PsDictEntry*>(HTABLE_Next(table))) entries.push_back(*e);
  for (const PsDictEntry& e : entries)
    if (e.key.type == kPsName) PageDevPut(d, &e.key, &e.value);
}

void PageDevToDict(PageDev* d, PsObject* out) {
  InterpContext* context = d->context;
  psdcreat_(context, out, 10);
  if (d->isNull) return;
  for (int32_t i = 0; i < kPageDevKeys; ++i) {
    PsObject key;
    psnamobj_(context, &key, kKeys[i], static_cast<int32_t>(std::strlen(kKeys[i])));
    psdadd_(context, out->value.dict, &key, &d->values[i], 0);
  }
}

// Answers 1 only for a size other than the default. With 612 792 it fills out and answers 1; with
// 792 792 it fills out the same way but answers 0. An element that is not a number reads as 0.
int PageDevPageSize(PageDev* d, float out[2]) {
  out[0] = out[1] = 0;
  if (!d || d->isNull) return 0;
  const PsObject& a = d->values[kPdPageSize];
  if ((a.type != kPsArray && a.type != kPsSeqArray) || a.length < 2) return 0;
  PsObject e[2];
  for (int k = 0; k < 2; ++k) {
    psaget(&a, k, &e[k]);
    out[k] = ps_is_number(e[k]) ? ps_num(e[k]) : 0.0f;
  }
  return out[0] == 792 && out[1] == 792 ? 0 : 1;
}

// The count is pushed before the procedure is handed to ExecPush, because BeginPage expects it as
// its operand.
void pd_beginpage(InterpContext* context, PageDev* device) {
  if (!device || device->isNull) return;
  const PsObject proc = device->values[kPdBeginPage];
  if (proc.type != kPsArray && proc.type != kPsSeqArray) return;
  pspushint(context, context->PageCounter);
  ExecPush(psexec_engine_(context), &proc);
}

bool pd_endpage(InterpContext* context, PageDev* device, int32_t reason) {
  if (!device || device->isNull) return true;
  // Copied by value, so the procedure may replace the device's EndPage entry while it runs.
  const PsObject proc = device->values[kPdEndPage];
  if (proc.type != kPsArray && proc.type != kPsSeqArray) return true;
  pspushint(context, context->PageCounter);
  pspushint(context, reason);
  // Run through psexec_ rather than ExecPush because the boolean it leaves is needed right here.
  psexec_(context, &proc);
  PsObject* top;
  psopget1_(context, kMaskBoolean, &top, 0);
  // Read before the pop, as top points at the operand's stack slot.
  const bool answer = top->value.i != 0;
  psopdec_(context, 1);
  return answer;
}

GCO_CLASS(PageDev, {
    .instance = {gco::slot<GenericOp::Clone, PageDev_Clone>()},  // shares the parameter objects
    .klass = {},
})
