// Control, type, VM and internal operators, and the execution-stack frames
// of the looping operators.
//
// Loops are frames on the execution stack topped by a continuation
// operator; each time the body finishes the engine meets the continuation
// operator, whose procedure schedules the next iteration or pops the frame.
// Every frame starts (at its bottom) with a frame tag: an object of an
// internal type that no document can make, hold or run (the engine refuses
// to execute it, `execstack` hands it out as null). A continuation operator
// acts only on a frame that carries its tag at the expected place, so one
// that a document runs by name, out of its frame, raises unregistered
// instead of reading or changing whatever lies on the execution stack.
//
// Frames, bottom to top (the body copy that runs sits above them):
//
//   loop      tag(524) proc IN_loop
//   repeat    tag(525) count proc IN_repeat
//   for       tag(526) control increment limit proc IN_for
//   stopped   tag(527) flag IN_stopped         (flag 0, sysstopped 0x80000000)
//   forall    tag(529) index container proc IN_forall
//   run       name tag(539) END_run            (then the file entries above)
//
// The flag of a stopped frame lies directly below IN_stopped, as the job
// monitor expects; `stop` sets its bit 0.
//
// Synchronous runs from native code (psexec_) keep a sentinel below the
// object they run. `exit` never crosses the sentinel of a run in progress
// (invalidexit), and `stop` never resumes a native caller: when it meets
// such a sentinel before a stopped frame it pops everything down to and
// including the sentinel and raises the fatal error Stop (psstop_code()),
// which leaves that run and travels through its native caller like any
// error. Where it arrives the stop goes on (psstop_ again): psexec_ and
// psexec_canned do so while their own sentinel is still on the stack, and
// the job monitor does so at job level (psstop_resume_). The sentinel of a
// run that an error abandoned is passed over like any other entry.
#pragma once

#include <cstdint>

#include "runtime/rt_error.h"
#include "interp/interp.h"
#include "interp/psobj.h"

// ----- operator numbers ------------------------------------------------------------------

enum PsControlOp : int32_t {
  kOpBind = 14,
  kOpCvi = 44,
  kOpCvlit = 45,
  kOpCvn = 46,
  kOpCvr = 47,
  kOpCvrs = 48,
  kOpCvs = 49,
  kOpCvx = 50,
  kOpExecOp = 63,
  kOpExit = 64,
  kOpFor = 72,
  kOpIf = 84,
  kOpIfelse = 85,
  kOpLoop = 101,
  kOpNull = 113,
  kOpRepeat = 131,
  kOpStop = 162,
  kOpStopped = 163,
  kOpType = 175,
  kOpCountexecstack = 272,
  kOpExecstack = 298,
  kOpExecuteonly = 299,
  kOpNoaccess = 320,
  kOpQuit = 324,
  kOpRcheck = 326,
  kOpReadonly = 327,
  kOpWcheck = 369,
  kOpXcheck = 370,
  kOpCharpath = 17,
  kOpStroke = 167,
  kOpCharpathstroke = 536,
  kOpNoopOp = 537,
  kOpCopytoglobal = 535,
  kOpQuarkxupl = 538,
  kOpDriverEscape = 540,
  kOpInsidemacro = 543,
};

// ----- frame tags ------------------------------------------------------------------------

// The internal type of frame tags (one of the type numbers the engine
// refuses to execute).
constexpr uint8_t kPsFrameTag = 13;

// A frame tag for the frame of continuation operator `kind`, with a small
// word of frame state (0 for a new frame).
void psframe_tag(PsObject* out, int32_t kind, uint32_t state = 0);
// True when the object is the tag of a frame of `kind`.
inline bool psframe_istag(const PsObject* object, int32_t kind) {
  return object && object->type == kPsFrameTag &&
         static_cast<int32_t>(object->value.bits & 0xFFFFFFFFu) == kind;
}
// The state word of a tag.
inline uint32_t psframe_state(const PsObject* tag) {
  return static_cast<uint32_t>(tag->value.bits >> 32);
}

// ----- unwinding ---------------------------------------------------------------------------

// The unwinding of `stop`: pops the execution stack down to the innermost
// stopped frame and sets its flag (IN_stopped then runs and pushes true).
// At a synchronous-run sentinel met first it pops down to and including
// the sentinel and raises psstop_code(). With no stopped frame at all it
// pushes `quit` and writes "Stop: Fatal error: stop" to the standard error
// file.
void psstop_(InterpContext* context);
// The unwinding of `exit`: pops the innermost loop frame and everything
// above it. A stopped frame or a synchronous-run sentinel met first raises
// invalidexit. With no frame at all it pushes `quit` and writes "Exit:
// Fatal error: exit" to the standard error file.
void psexit_(InterpContext* context);
// The code a stop travels with when it leaves a synchronous run (the fatal
// error Stop). Look it up where it is used; never keep it.
rt_Code psstop_code();
// For a run loop that caught an error from Exec.Run (the engine's
// synchronous runs, whose stop-resume procedure it is, and the job
// monitor): when the code is psstop_code(), the stop goes on from the
// current top of the execution stack (psstop_) and the answer is 1 (the
// caller runs the engine again); psstop_ raises the code once more when it
// meets the sentinel of a run in progress. Any other code answers 0.
int psstop_resume_(InterpContext* context, rt_Code code);
// The number of stopped frames of the document on the execution stack
// (stopped, not sysstopped), as the job monitor counts them.
int32_t psstopped_usercount_(InterpContext* context);
// True when a stopped frame lies whole above the entry at `depth` from the
// bottom of the execution stack (inside the synchronous run whose sentinel
// is that entry).
bool psstopped_above_(InterpContext* context, int32_t depth);

// ----- frames built for other families ------------------------------------------------------

// forall: operands container (array, packed array, dictionary or string;
// depth 1) and procedure (top). Checks them (typecheck, invalidaccess for a
// container without read access), pushes the forall frame, pops both and
// runs the first step. Dictionaries are walked bucket by bucket by position
// (the table's own cursor is left alone, so nested forall over one
// dictionary works); a dictionary changed during the walk may repeat or
// skip entries, never more.
void psforall_start_(InterpContext* context);
// The continuation operator of forall (529); the stack/dictionary family
// registers it.
void op_IN_forall(InterpContext* context, const PsObject* op);

// run: pushes the end-of-run frame (the name string, its tag and END_run)
// on the execution stack; the caller then pushes the file entries above it.
// With `notifyDevice` END_run sends DV_RUN_END with the name.
void psrun_pushend_(InterpContext* context, const PsObject* name, int notifyDevice);
// The continuation operator of run (539); the file family registers it. It
// acts on its frame only (unregistered otherwise): releases the name string
// and, when the frame asks for it, sends DV_RUN_END.
void op_END_run(InterpContext* context, const PsObject* op);

// ----- native procedures ----------------------------------------------------------------------


// ----- registration ------------------------------------------------------------------------

// Control and type operators (31), VM operators (18), internal and
// miscellaneous operators (28).
extern "C" void OpCtlTypRegister(InterpContext* context);
extern "C" void OpMemRegister(InterpContext* context);
extern "C" void OpMiscRegister(InterpContext* context);

// ----- operator procedures shared with native code -------------------------------------------

void op_exec(InterpContext* context, const PsObject* op);
void op_exit(InterpContext* context, const PsObject* op);
void op_stop(InterpContext* context, const PsObject* op);
void op_stopped(InterpContext* context, const PsObject* op);
void op_sysstopped(InterpContext* context, const PsObject* op);
void op_IN_stopped(InterpContext* context, const PsObject* op);
void op_quit(InterpContext* context, const PsObject* op);
void op_bind(InterpContext* context, const PsObject* op);
void op_save(InterpContext* context, const PsObject* op);
void op_restore(InterpContext* context, const PsObject* op);

// Nesting that bind descends (deeper arrays are left as they are). The walk
// keeps its own stack and visits each array once per depth, so shared and
// cyclic procedures cost no more than their distinct arrays.
constexpr int32_t kPsMaxBindDepth = 32;
