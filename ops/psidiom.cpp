// The idiom recognizer: the table of template pairs of the IdiomSet
// instances and the comparison of procedures with templates.
#include "ops/psidiom.h"

#include <set>
#include <tuple>
#include <vector>

#include "interp/vmstate.h"
#include "interp/htable.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#include "interp/psvm.h"

struct IdiomStamp {
  PsDict* dict;
  uint32_t changes;
};

namespace {

// The entries of a dictionary in enumeration order (buckets in index
// order, each from its front), without the table's own cursor.
template <class F>
void ForEachEntry(PsDict* dict, F&& fn) {
  HTABLE* t = dict->table;
  for (uint32_t b = 0; b < t->bucketCount; ++b)
    for (HtNode* node = t->buckets[b]; node; node = node->next)
      fn(*static_cast<const PsDictEntry*>(node->entry));
}

// The change counters the table depends on: the instance dictionary's and
// those of the instances in it.
std::vector<IdiomStamp> CurrentStamp(PsDict* instances) {
  std::vector<IdiomStamp> s{{instances, instances->changeCount}};
  ForEachEntry(instances, [&](const PsDictEntry& e) {
    if (e.value.type == kPsDict) s.push_back({e.value.value.dict, e.value.value.dict->changeCount});
  });
  return s;
}


// The table holds objects that existed at the save level of its build: it
// must be built again once that level has been restored.
bool LevelLive(const Idiomizer* r) {
  InterpContext* c = r->context;
  if (pssavedepth(c) < r->builtLevel) return false;
  VmState* v = ps_vmstate_at(c, r->builtLevel);
  return v && v->serial == r->builtSerial;
}

// Whether the table still holds what the instances hold. The instance
// dictionary's counter moves with every change of its entries (restores
// included), so while it stands still the instances the table was built
// from are the ones it holds, and their counters can be read.
bool Fresh(const Idiomizer* r) {
  if (!r->built || !LevelLive(r) || r->stampCount < 1) return false;
  if (r->stamp[0].dict != r->instances || r->instances->changeCount != r->stamp[0].changes)
    return false;
  for (int32_t i = 1; i < r->stampCount; ++i)
    if (r->stamp[i].dict->changeCount != r->stamp[i].changes) return false;
  return true;
}

bool IsPair(const PsObject& o) {
  return o.type == kPsArray && o.length == 2 && o.value.array[0].type == kPsArray &&
         o.value.array[1].type == kPsArray;
}

void Build(Idiomizer* r, std::vector<IdiomStamp>&& stamp) {
  rt_free(r->pairs);
  rt_free(r->stamp);
  r->pairs = nullptr;
  r->stamp = nullptr;
  r->count = 0;
  r->stampCount = 0;
  int64_t entries = 0;
  ForEachEntry(r->instances, [&](const PsDictEntry& e) {
    if (e.value.type == kPsDict) entries += psdict_length(e.value.value.dict);
  });
  if (entries > 0) r->pairs = static_cast<PsObject*>(rt_allocX(entries, sizeof(PsObject)));
  int32_t n = 0;
  ForEachEntry(r->instances, [&](const PsDictEntry& set) {
    if (set.value.type != kPsDict) return;
    ForEachEntry(set.value.value.dict, [&](const PsDictEntry& e) {
      if (IsPair(e.value) && n < entries) r->pairs[n++] = e.value;
    });
  });
  r->count = n;
  r->stamp = static_cast<IdiomStamp*>(rt_allocX(static_cast<int64_t>(stamp.size()), sizeof(IdiomStamp)));
  for (size_t i = 0; i < stamp.size(); ++i) r->stamp[i] = stamp[i];
  r->stampCount = static_cast<int32_t>(stamp.size());
  r->builtLevel = pssavedepth(r->context);
  r->builtSerial = ps_vmstate(r->context)->serial;
  r->built = 1;
}

// A pair of arrays under comparison (elements, elements, length).
using PairKey = std::tuple<const PsObject*, const PsObject*, uint16_t>;

PairKey KeyOf(const PsObject& a, const PsObject& b) {
  return {a.value.array, b.value.array, a.length};
}

// Whether a procedure matches a template: equal under eq, or arrays of one
// length whose elements match pairwise. The walk keeps its own stack; a
// pair of arrays met again while it is being compared counts as matching
// (so cyclic structures end), and pairs already found to match are not
// compared again (so shared structures cost no more than their arrays).
class Matcher {
 public:
  explicit Matcher(int64_t* work) : work_(work) {}

  bool Match(const PsObject& x, const PsObject& y) {
    if (psobjeq(&x, &y)) return true;
    if (!Comparable(x, y)) return false;
    struct Frame {
      PsObject a, b;
      int32_t i;
    };
    std::vector<Frame> stack{{x, y, 0}};
    active_.insert(KeyOf(x, y));
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.i == f.a.length) {
        const PairKey k = KeyOf(f.a, f.b);
        active_.erase(k);
        matched_.insert(k);
        stack.pop_back();
        continue;
      }
      const PsObject a = f.a.value.array[f.i];
      const PsObject b = f.b.value.array[f.i];
      ++f.i;
      if (++*work_ > kPsMaxMatchWork) PS_THROW(kPse_limitcheck);
      if (psobjeq(&a, &b)) continue;
      if (!Comparable(a, b)) return false;
      const PairKey k = KeyOf(a, b);
      if (active_.count(k) || matched_.count(k)) continue;
      if (static_cast<int32_t>(stack.size()) >= kPsMaxMatchDepth) PS_THROW(kPse_limitcheck);
      active_.insert(k);
      stack.push_back({a, b, 0});
    }
    return true;
  }

 private:
  static bool Comparable(const PsObject& a, const PsObject& b) {
    return a.type == kPsArray && b.type == kPsArray && a.length == b.length;
  }

  int64_t* work_;
  std::set<PairKey> active_;
  std::set<PairKey> matched_;
};

PsDict* DictValue(PsDict* dict, const char* key) {
  PsObject v;
  if (!dict || ps_dictfind(dict, key, &v) != 0 || v.type != kPsDict) return nullptr;
  return v.value.dict;
}

// ----- class -----------------------------------------------------------------------------------

Idiomizer* Idiomizer_New(GcoClass* c, InterpContext* context) {
  IdiomizerBind_C(c);
  PsObject* sd = pssystemdict_(context);
  PsDict* system = sd && sd->type == kPsDict ? sd->value.dict : nullptr;
  PsDict* user = DictValue(system, "userdict");
  PsObject parms;
  PsDict* userParams = nullptr;
  if (user) {
    userParams = DictValue(user, "@userparms");
  } else if (ps_dictsfind_(context, "@userparms", &parms) == 0 && parms.type == kPsDict) {
    userParams = parms.value.dict;
  }
  RT_ASSERT(userParams);
  PsDict* category = DictValue(system, "@category");
  RT_ASSERT(category);
  PsDict* idiomSet = DictValue(category, "IdiomSet");
  RT_ASSERT(idiomSet);
  PsDict* instances = DictValue(idiomSet, "GInstances");
  RT_ASSERT(instances);

  auto* r = GenericAlloc<Idiomizer>(c);
  r->context = context;
  r->userParams = userParams;
  r->userStamp = ~userParams->changeCount;  // the first use reads the flag
  r->recognition = 1;
  r->instances = instances;
  psobjtrack2_(context, gco::AsGeneric(r), 1);
  return r;
}

void Idiomizer_Destroy(Idiomizer* r) {
  if (r->context && r->context->IdiomRecognizer == r) r->context->IdiomRecognizer = nullptr;
  rt_free(r->pairs);
  rt_free(r->stamp);
  r->pairs = nullptr;
  r->stamp = nullptr;
  Generic_Destroy(gco::AsGeneric(r));
}

int32_t Idiomizer_Substitute(Idiomizer* r, PsObject* procedure) {
  if (r->userParams->changeCount != r->userStamp) {
    PsObject flag;
    // Anything but a boolean leaves recognition on.
    r->recognition =
        ps_dictfind(r->userParams, "IdiomRecognition", &flag) == 0 && flag.type == kPsBoolean
            ? flag.value.u != 0
            : 1;
    r->userStamp = r->userParams->changeCount;
  }
  if (!r->recognition) return 0;
  if (!Fresh(r)) Build(r, CurrentStamp(r->instances));

  int64_t work = 0;
  for (int32_t i = 0; i < r->count; ++i) {
    const PsObject pair = r->pairs[i];
    if (!IsPair(pair)) continue;  // changed since the build
    // What one comparison assumed or found holds for that comparison only.
    Matcher matcher(&work);
    if (matcher.Match(*procedure, pair.value.array[0])) {
      *procedure = pair.value.array[1];
      return 1;
    }
  }
  return 0;
}

}  // namespace

int32_t recognizer(InterpContext* context, PsObject* procedure) {
  Idiomizer* r = context->IdiomRecognizer;
  return r ? IdiomizerSubstitute(r, procedure) : 0;
}

GCO_CLASS(Idiomizer, {
    .instance = {gco::slot<GenericOp::Destroy, Idiomizer_Destroy>(),  // frees the tables
                 gco::slot<IdiomizerOp::Substitute, Idiomizer_Substitute>()},
    .klass = {gco::slot<IdiomizerCls::New, Idiomizer_New>()},
})
