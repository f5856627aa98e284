// The native-code interface of the interpreter: running PostScript
// synchronously from native code, building objects and procedures with
// pushers, operator registration and operator names.
//
// Native code pushes operands with OpInteger_, OpName_ and their siblings
// and runs operators by number with ExecExecuteOp (interp/exec.h), or runs a
// whole object with psexec_. Between OpLiteral_("{") and OpLiteral_("}")
// the engine is deferred: names and operators are pushed as data, so the
// same calls build a procedure exactly as the same text read from a file
// would.
#pragma once

#include <cstdint>

#include "interp/interp.h"
#include "interp/psobj.h"

// ----- synchronous execution ------------------------------------------------------------

// Runs one object to completion: a sentinel unique to this call goes below
// it on the execution stack and the engine runs, with no step limit, until
// that sentinel is executed (a page change inside the run does not end it).
// An error travels on after the step limit is restored; the rest of the
// object then stays on the execution stack, as for any error. Runs nest at
// most kExecMaxSyncDepth deep (execstackoverflow beyond).
void psexec_(InterpContext* context, const PsObject* object);
// Runs a procedure with its n operands (on the operand stack) as an isolated
// unit: inside gsave (sharing the caller's current path) and save. Whatever
// happens, the save level and the graphics-state levels are restored and
// the step limit is put back; after an error the operand stack is cut to
// its depth at the call minus n, the execution and dictionary stacks to
// their depths at the call, and the error travels on.
void psexec_canned(InterpContext* context, const PsObject* procedure, int32_t n);
// A native-procedure object is pushed on the operand stack and callCeeProc
// (532) is executed; any other object goes to psexec_.
void psinvoke(InterpContext* context, const PsObject* object);
// Calls the procedure a native-procedure object carries: one made by
// OpFunc_ is called with the context; one made by Exec.FindOpByName
// (psgetoperator) is an operator procedure and is called with the context
// and an operator object of its slot. Any other object raises typecheck.
// callCeeProc calls this.
void pscallnative_(InterpContext* context, const PsObject* native);
// True for a native-procedure object (integer type, attributes 0x20).
inline bool ps_isnative(const PsObject* o) {
  return o->type == kPsInteger && o->attributes == kPsExecuteOnly;
}

// ----- operator table access ----------------------------------------------------------------

// Replaces the procedure of a named operator slot (undefined when no slot
// has the name).
void pssetoperator(InterpContext* context, const char* name, PsOperatorProc procedure);
// The slot number of a named operator (undefined when none); `out` (may be
// null) as Exec.FindOpByName gives it.
int32_t psgetoperator(InterpContext* context, const char* name, PsObject* out);

// ----- pushers ---------------------------------------------------------------------------------

void OpInteger_(InterpContext* context, int32_t n);
// Stored as single precision.
void OpReal_(InterpContext* context, double x);
void OpBool_(InterpContext* context, uint32_t b);
// A literal name over the caller's characters (not copied, not interned):
// the characters must outlive every use of the object.
void OpName_(InterpContext* context, const char* text);
// A new string copied into VM. A text that starts with a UTF-16 byte-order
// mark (FE FF or FF FE) is UTF-16: its units up to the first zero unit are
// copied as 2 bytes each (the mark included).
void OpString_(InterpContext* context, const char* text);
// A native-procedure object: type integer, attributes 0x20, value = the
// procedure (run only through callCeeProc).
void OpFunc_(InterpContext* context, PsNativeProc procedure);
// Executes the text as an executable (interned) name through psexec_; while
// a procedure is open the name is collected into it.
void OpExName_(InterpContext* context, const char* text);
// Handles one token of PostScript text: "{" "}" "[" "]" "<<" ">>", "/name",
// "//name" (undefined when it has no value), numbers, and any other text as
// an executable name.
void OpLiteral_(InterpContext* context, const char* token);

// ----- registration ------------------------------------------------------------------------------

// Registers operator `number` with the engine and defines its interned name
// in systemdict (the bottom of the dictionary stack): as an executable
// operator object, or, without a procedure, as a void placeholder carrying
// the number (replaced by the operator's body when the system dictionary is
// bound). A number outside 0..699, a missing engine or a missing systemdict
// raise unregistered.
void psregister_(InterpContext* context, int32_t number, const char* name,
                 PsOperatorProc procedure);
// Copies operator `number`'s name into the buffer (at most size - 1
// characters and a zero). Raises unregistered when the number has no name,
// or, with flag 0, when the slot has neither procedure nor default object.
void psopnam_(InterpContext* context, int32_t number, char* buffer, int32_t size, int32_t flag);

// The registry of native procedures that callCeeProc may call: OpFunc_
// registers each procedure it wraps. Process-wide (procedures are code).
void psnative_register_(PsNativeProc procedure);
bool psnative_isregistered_(PsNativeProc procedure);

// The native procedure of every host operator (numbers 600..699): calls
// HostOps[number - 600] with (context, operator, number - 600), the number
// taken from the operator object itself. A number outside the host range or
// beyond HostOpCount, or an empty entry, does nothing; a non-zero answer
// raises unregistered.
void zmu_ext_op_dispatch(InterpContext* context, const PsObject* op);

// psexec_canned shares the caller's current path with its gsave copy
// (ps_gxs_sharepath, interp/gstate.h).
