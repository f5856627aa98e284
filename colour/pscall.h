// Calling PostScript from native code.
//
// Colour spaces, halftones and rendering dictionaries hand numbers to
// procedures a document wrote (tint transforms, Indexed lookup procedures,
// spot functions, transfer, black-generation and undercolour-removal
// procedures, rendering-dictionary procedures) and take numbers back. Every
// such call goes through ps_call: the procedure runs synchronously inside
// gsave, its results are checked for count and type, and on every path,
// also when the procedure raises, the operand and dictionary stacks are
// brought back to what they were before the call (the caller's operands
// included, should the procedure pop them), saves the procedure left open
// are restored, the graphics state is restored, and calls nest at most
// kPsCallMaxDepth deep (limitcheck beyond: a tint transform that sets its
// own colour space, say). What the procedure stores into dictionaries
// outside its own saves stays, as for any procedure.
#pragma once

#include <cstdint>

#include "interp/interp.h"
#include "interp/psobj.h"

// Deepest nesting of ps_call.
constexpr int32_t kPsCallMaxDepth = 16;
// Caller operands (nearest the top) and dictionary-stack entries that a
// call puts back should the procedure remove or overwrite them.
constexpr int32_t kPsCallGuardedOperands = 32;
constexpr int32_t kPsCallGuardedDicts = 16;

// Pushes the nargs objects (args[0] first), runs the procedure and takes
// nres results: each must match resultMask (a ps_verify mask of simple
// types, kMaskNumber for numbers), else typecheck; fewer than nres results
// is a stackunderflow. results[0] receives the deepest result. Whatever
// happens, the operand stack is left as it was before the call: the
// arguments, the results and anything else the procedure left are gone.
void ps_call(InterpContext* context, const PsObject* procedure, const PsObject* args,
             int32_t nargs, PsObject* results, int32_t nres, uint32_t resultMask);

// The numeric form: the m inputs go in as reals, the n results come back
// as doubles (integers converted); out[0] is the deepest result.
void ps_call_numbers(InterpContext* context, const PsObject* procedure, const double* in,
                     int32_t m, double* out, int32_t n);

// The current nesting of ps_call (0 outside any call).
int32_t ps_call_depth();
