// PostScript objects as functions: a function dictionary read through the
// `UniDict` interface (`PsUniDict`), the factory over PostScript function
// dictionaries (PsFunctionNew) and a procedure used as a function
// (`PsProc`: the tint transforms of Separation and DeviceN spaces).
#pragma once

#include <cstdint>

#include "colour/function.h"
#include "interp/interp.h"
#include "interp/psobj.h"

// A reader over a PostScript dictionary (which lives in VM and is not
// owned). Integers are read from integers or reals (truncated toward zero;
// one outside the 32-bit range is a rangecheck), reals from either; a
// value of another type is a typecheck.
struct PsUniDict {
  using Super = UniDict;
  UniDict super;
  PsDict* dict;
};
GCO_DECLARE_CLASS(PsUniDict);
GCO_SLOT_COUNTS(PsUniDict, 12, 5);
namespace PsUniDictCls {
using New = gco::Slot<6, PsUniDict*(GcoClass*, PsDict* dict)>;
}
// A reader (one use), or null for a null dictionary.
inline PsUniDict* PsUniDictNew(PsDict* dict) {
  return gco::ccall<PsUniDictCls::New>(PsUniDictBind(), dict);
}

// A function from a PostScript function dictionary (one use): not a
// dictionary is a typecheck; otherwise UniFuncNew's errors.
UniFunc* PsFunctionNew(const PsObject* object);

// A procedure as a function of m inputs and n outputs. Eval pushes the
// inputs as reals, runs the procedure through ps_call and pops n numbers
// (the deepest is output 0); errors of the procedure, and too few or
// non-numeric results, travel to the caller with the stacks, the save
// level and the graphics state as they were.
struct PsProc {
  using Super = Function;
  Function super;
  InterpContext* context;
  PsObject procedure;
  uint32_t nIn;
  uint32_t nOut;
};
GCO_DECLARE_CLASS(PsProc);
GCO_SLOT_COUNTS(PsProc, 7, 5);
namespace PsProcCls {
// m and n outside 0..32 raise rangecheck.
using New = gco::Slot<6, PsProc*(GcoClass*, InterpContext* context, const PsObject* procedure,
                                 int32_t m, int32_t n)>;
}
inline PsProc* PsProcNew(InterpContext* context, const PsObject* procedure, int32_t m,
                         int32_t n) {
  return gco::ccall<PsProcCls::New>(PsProcBind(), context, procedure, m, n);
}
