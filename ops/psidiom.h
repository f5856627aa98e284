// The idiom recognizer that `bind` consults.
//
// An IdiomSet resource instance is a dictionary of name -> [template
// substitute]; when a procedure given to bind matches a template (element
// by element, recursively, equal under `eq`; attributes not compared), bind
// answers the substitute instead. The recognizer keeps a table of the pairs
// of all global IdiomSet instances and rebuilds it whenever the instances
// changed (their change counters) or a restore went below the save level at
// which it was built; it reads the template and substitute of each pair
// when it compares, so it never holds an object that a restore could have
// freed. The user parameter IdiomRecognition (userdict's @userparms,
// default true) switches it off.
#pragma once

#include <cstdint>

#include "runtime/gco.h"
#include "interp/interp.h"
#include "interp/psobj.h"

struct PsDict;

struct IdiomStamp;

struct Idiomizer {
  using Super = Generic;
  Generic super;
  InterpContext* context;
  uint32_t recognition;    // the cached IdiomRecognition flag
  uint32_t userStamp;      // change count of the user parameters when the flag was read
  PsDict* userParams;      // userdict's @userparms
  PsDict* instances;       // the IdiomSet category's GInstances
  int32_t count;           // pairs in the table
  PsObject* pairs;         // the [template substitute] arrays, in table order (rt_alloc)
  IdiomStamp* stamp;       // the instances' change counters at the build (rt_alloc)
  int32_t stampCount;
  int32_t builtLevel;      // save level of the build, and that level's serial
  uint32_t builtSerial;
  uint32_t built;          // 0 until the first build
};
GCO_DECLARE_CLASS(Idiomizer);
GCO_SLOT_COUNTS(Idiomizer, 5, 5);

namespace IdiomizerOp {
// (recognizer, procedure) -> 1 with the procedure object replaced by the
// substitute of the first matching template, or 0. Raises limitcheck for a
// comparison nested deeper than kPsMaxMatchDepth or longer than
// kPsMaxMatchWork element comparisons.
using Substitute = gco::Slot<6, int32_t(Idiomizer*, PsObject* procedure)>;
}  // namespace IdiomizerOp
namespace IdiomizerCls {
// (class, context) -> the recognizer of the context. It reads userdict's
// @userparms and systemdict's @category /IdiomSet /GInstances (each must
// exist: asserted) and is tracked as global, so the global tracked list
// owns it (the pointer answered is lent); its destruction clears the
// context's IdiomRecognizer when it is the one stored there.
using New = gco::Slot<6, Idiomizer*(GcoClass*, InterpContext* context)>;
}  // namespace IdiomizerCls

inline Idiomizer* IdiomizerNew(InterpContext* context) {
  return gco::ccall<IdiomizerCls::New>(IdiomizerBind(), context);
}
inline int32_t IdiomizerSubstitute(Idiomizer* r, PsObject* procedure) {
  return gco::vcall<IdiomizerOp::Substitute>(r, procedure);
}

// Offers a procedure to the context's recognizer: 1 when it was replaced,
// 0 when it was not or the context has none.
int32_t recognizer(InterpContext* context, PsObject* procedure);

// Deepest nesting an idiom comparison follows, and the most element
// comparisons one Substitute makes (limitcheck beyond either).
constexpr int32_t kPsMaxMatchDepth = 64;
constexpr int64_t kPsMaxMatchWork = 1000000;
