// The filter and binary-object operators of the file family: `filter`
// (217), `writeobject` (190) and `printobject` (119, whose PostScript body
// the system-dictionary build supplies).
#pragma once

#include <cstdint>

#include "interp/interp.h"
#include "interp/psobj.h"

struct PsDict;

inline constexpr int32_t kOpNumberFilter = 217;
inline constexpr int32_t kOpNumberWriteobject = 190;
inline constexpr int32_t kOpNumberPrintobject = 119;

// Longest chain of filters a document may build (each one over the next);
// reading a longer chain would nest the refills too deep. Longer chains,
// and longer "Filter" arrays of ReusableStreamDecode, raise limitcheck.
inline constexpr int32_t kPsMaxFilterChain = 64;

// Registers filter, writeobject and printobject through psregister_. The
// file family's registration (OpFileRegister) calls it.
extern "C" void OpFilterRegister(InterpContext* context);

// An operator's operands, taken off the operand stack and held here before
// a stream operation that may run PostScript (a procedure source or
// target): whatever the procedure does to the stack, the operator neither
// consumes nor replaces other objects. When the operation raises an error,
// the operands go back on top of the stack for the error handler, as a
// failing operator leaves them.
class PsHeldOperands {
 public:
  // Copies the top n operands (n <= 5, checked by the caller) and pops them.
  PsHeldOperands(InterpContext* context, int32_t n);
  ~PsHeldOperands();
  PsHeldOperands(const PsHeldOperands&) = delete;
  PsHeldOperands& operator=(const PsHeldOperands&) = delete;
  // Operand i, 0 the deepest.
  const PsObject& operator[](int32_t i) const { return held_[i]; }

 private:
  InterpContext* context_;
  int32_t count_;
  int uncaught_;
  PsObject held_[5];
};

// Builds the named filter over a data source or target (file, string or
// executable array) with an optional parameter dictionary, as `filter`
// does, and answers the stream (one use; not tracked). For native callers
// that hold the parameters themselves; raises what `filter` raises.
FFs* psfilter_build_(InterpContext* context, const char* name, const PsObject* endpoint,
                     PsDict* parameters);

// writeobject (file object tag -> ): one object as a binary object sequence.
void op_writeobject(InterpContext* context, const PsObject* op);

// Deepest nesting of arrays and dictionaries writeobject writes; it is the
// deepest the token parser reads back. Deeper nesting, and an array or
// dictionary that contains itself, raise limitcheck.
inline constexpr int32_t kPsMaxWriteDepth = 64;
// Largest binary object sequence writeobject builds, header included
// (limitcheck beyond): the largest the scanner reads back.
inline constexpr int64_t kPsMaxWriteBytes = int64_t{64} << 20;
