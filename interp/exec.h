// The execution engine: the execution stack, the 700 operator slots and the
// run loops.
//
// The run loop repeatedly looks at the object on top of the execution stack
// and hands it to the handler of its type: literals go to the operand stack,
// names are looked up through the dictionary stack, procedures are stepped
// element by element (a position integer below the running procedure),
// files and executable strings are read token by token through the parser,
// and operator objects call their native procedures. Loops and the other
// control structures are frames of ordinary objects topped by continuation
// operators, so the native call stack stays flat: the loop is iterative and
// can return to the host between any two objects.
//
// While a "{" is open (deferral depth above 0) executable objects are pushed
// as data, so procedure bodies written in the source, and bodies built from
// native code with OpLiteral_ and Exec.ExecuteOp, are assembled by the same
// machinery.
//
// The execution stack is an OSTACK whose storage never moves, so a pointer
// into it (Exec.Index) stays a valid address across pushes; what it points
// at changes when the stack is popped and pushed again.
//
// Stepping a procedure executes its elements in place where that is the
// same as going round the loop: literals go straight to the operand stack,
// an operator (bound, or the value of a name) is called without being
// pushed, a procedure that is the value of a name starts at once, and when
// a procedure ends the engine goes on with what is below it. Anything else
// (and any case where a stack lacks room) goes onto the execution stack and
// round the loop as before, so errors see the same stacks. Every element
// counts against the step budget.
//
// Name lookups from procedures go through a binding cache (state of the
// engine, one per interpreter): a slot per interned name text holds the
// entry found, its dictionary and that dictionary's place on the dictionary
// stack. A slot is used as it is while the dictionary stack is unchanged;
// after a change (seen as a different top of the dictionary stack after an
// operator, or announced with psexec_dictstackchanged_) it is checked again
// against the dictionaries above its holder before it is used. A new key
// and a removed key clear the slot of their name; a restore drops every
// slot. A few common operators (integer and real arithmetic, comparisons,
// stack operators, if and ifelse) run in place while their slot holds the
// procedure registered first, and always give what their procedure gives.
#pragma once

#include <cstdint>

#include "runtime/gco.h"
#include "interp/interp.h"
#include "interp/psobj.h"

// ----- operator numbers --------------------------------------------------------------

constexpr int32_t kExecOpSlots = 700;
constexpr int32_t kExecFirstInternalOp = 500;
constexpr int32_t kExecFirstHostOp = 600;

// Standard operators used by the engine and its native-code interface
// (an operator's number is the index of its name in SystemNameTable).
enum ExecOpNumber : int32_t {
  kOpAbs = 0,
  kOpAdd = 1,
  kOpAload = 2,
  kOpBegin = 13,
  kOpCleartomark = 19,
  kOpCurrentdict = 30,
  kOpDef = 51,
  kOpDup = 56,
  kOpEnd = 57,
  kOpExch = 62,
  kOpExec = 63,
  kOpGet = 75,
  kOpGrestore = 77,
  kOpGsave = 78,
  kOpMark = 318,
  kOpPop = 117,
  kOpPut = 120,
  kOpRestore = 132,
  kOpRoll = 135,
  kOpSave = 138,
  kOpSystemdict = 170,
  kOpTranslate = 173,
  kOpUndef = 180,
  kOpEqual = 256,         // "="
  kOpEqualEqual = 257,    // "=="
  kOpLeftBracket = 260,   // "["
  kOpRightBracket = 261,  // "]"
  kOpLeftDict = 429,      // "<<"
  kOpRightDict = 430,     // ">>"
  // Internal operators.
  kOpWild = 500,
  kOpLimitaccess = 501,
  kOpEexec = 502,
  kOpErrortrap = 504,
  kOpSignalerror = 506,
  kOpShfill = 523,
  kOpINLoop = 524,
  kOpINRepeat = 525,
  kOpINFor = 526,
  kOpINStopped = 527,
  kOpINFilenameforall = 528,
  kOpINForall = 529,
  kOpINEexec = 530,
  kOpINPathforall = 531,
  kOpCallCeeProc = 532,  // runs a native-procedure object
  kOpNoop = 537,
  kOpENDRun = 539,
  kOpSysstopped = 542,
};

// ----- the engine -----------------------------------------------------------------------

// Continues a stop that left an inner synchronous run (see psexec_ below):
// answers 1 when the stop went on (the run is resumed), 0 when the code is
// not a stop; may raise the code again when the stop meets the next
// sentinel.
using PsStopResume = int (*)(InterpContext* context, rt_Code code);
// Handles an error raised inside a synchronous run whose own procedure
// waits in a stopped above the run's sentinel (`sentinelDepth` entries of
// the execution stack lie below the sentinel): runs the error's handler as
// the job's errors are handled, so that its stop ends in that stopped.
// Answers 1 when handled (the run goes on), 0 to leave the error to the
// native caller; may raise.
using PsErrorHook = int (*)(InterpContext* context, rt_Code code, const char* file, int32_t line,
                            int32_t sentinelDepth);

struct Exec {
  using Super = Generic;
  Generic super;
  InterpContext* context;
  uint32_t stopFlag;                // set by a handler to make the run loop return
  OSTACK stack;                     // the execution stack (512 slots, growing to 4,096)
  uint32_t stackBorrowed;           // 1 in a clone: the stack belongs to the engine cloned
  uint32_t stepLimit;               // objects Exec.Run executes per call beyond the first (0: none)
  uint32_t deferral;                // "{" marks whose "}" has not been met
  const char* names[kExecOpSlots];  // operator name of each slot, or null
  PsOperatorProc procs[kExecOpSlots];  // native procedure, or null
  PsObject defaults[kExecOpSlots];     // PostScript body of an operator without procedure
  // Beyond the specified fields:
  uint64_t crossedSentinel;  // outermost synchronous-run sentinel recorded by psexec_notecrossed_
  PsStopResume stopResume;   // continues a stop that left an inner synchronous run
  struct ExecStringPool* strings;  // streams of executing strings (shared with clones)
  struct ExecBindCache* bindings;  // the binding cache (shared with clones)
  uint8_t standard[kExecOpSlots];  // 1 while the slot holds the procedure registered first
  PsErrorHook errorHook;           // errors inside synchronous runs (the job monitor's)
  uint32_t runCount;               // objects the last Exec.Run counted (with a step limit;
                                   // not set when it raises)
};
GCO_DECLARE_CLASS(Exec);
GCO_SLOT_COUNTS(Exec, 24, 5);

namespace ExecOp {
using SetStepLimit = gco::Slot<6, uint32_t(Exec*, int64_t n)>;
using ResetDeferral = gco::Slot<7, void(Exec*)>;
using RegisterOp =
    gco::Slot<8, PsOperatorProc(Exec*, int32_t number, const char* name, PsOperatorProc procedure)>;
using OpName = gco::Slot<9, const char*(Exec*, int32_t n)>;
using OpProc = gco::Slot<10, PsOperatorProc(Exec*, int32_t n)>;
using OpObject = gco::Slot<11, PsObject*(Exec*, int32_t n)>;
using ExecuteOp = gco::Slot<12, void(Exec*, int32_t n)>;
using Depth = gco::Slot<13, int32_t(Exec*)>;
using Push = gco::Slot<14, void(Exec*, const PsObject* object)>;
using Pop = gco::Slot<15, void(Exec*)>;
using PopN = gco::Slot<16, void(Exec*, int32_t n)>;
using Index = gco::Slot<17, PsObject*(Exec*, int32_t i)>;
using Clear = gco::Slot<18, void(Exec*)>;
using Roll = gco::Slot<19, void(Exec*, int32_t n, int32_t j)>;
using Run = gco::Slot<20, int32_t(Exec*)>;
using RunUntilResult = gco::Slot<21, int32_t(Exec*)>;
using BindSystemOps = gco::Slot<22, void(Exec*)>;
using ResolveOp = gco::Slot<23, void(Exec*, const char* name)>;
using FindOpByName = gco::Slot<24, int32_t(Exec*, const char* name, PsObject* out)>;
using SetOpProc = gco::Slot<25, void(Exec*, int32_t n, PsOperatorProc procedure)>;
}  // namespace ExecOp
namespace ExecCls {
using New = gco::Slot<6, Exec*(GcoClass*, uint32_t stepLimit, InterpContext* context)>;
}  // namespace ExecCls

// A new engine for the context (one use): an empty execution stack, empty
// slots, deferral depth 0 and the given step limit.
inline Exec* ExecNew(uint32_t stepLimit, InterpContext* context) {
  return gco::ccall<ExecCls::New>(ExecBind(), stepLimit, context);
}
// A clone shares the execution stack of the engine it was made from (and
// never frees it), with deferral depth 0 and no step limit (one use).
inline Exec* ExecClone(Exec* e) { return GenericClone(e); }

// Sets the step limit and answers the previous one; a negative n only asks.
inline uint32_t ExecSetStepLimit(Exec* e, int64_t n) {
  return gco::vcall<ExecOp::SetStepLimit>(e, n);
}
// Deferral depth 0 (after an error inside an open procedure).
inline void ExecResetDeferral(Exec* e) { gco::vcall<ExecOp::ResetDeferral>(e); }
// Fills slot `number` with its name and procedure (either may be null) and
// answers the previous procedure. A number outside 0..699 raises
// unregistered; a slot that already holds a different procedure is an
// internal failure. The name must live as long as the engine.
inline PsOperatorProc ExecRegisterOp(Exec* e, int32_t number, const char* name,
                                     PsOperatorProc procedure) {
  return gco::vcall<ExecOp::RegisterOp>(e, number, name, procedure);
}
// Slot n's name and procedure (null when empty); its default object, or
// null when it has none. n outside 0..699 raises unregistered.
inline const char* ExecOpName(Exec* e, int32_t n) { return gco::vcall<ExecOp::OpName>(e, n); }
inline PsOperatorProc ExecOpProc(Exec* e, int32_t n) { return gco::vcall<ExecOp::OpProc>(e, n); }
inline PsObject* ExecOpObject(Exec* e, int32_t n) { return gco::vcall<ExecOp::OpObject>(e, n); }
// Runs operator n from native code: its procedure is called now (with an
// executable operator object of number n), or its default object is pushed
// on the execution stack and runs when the engine next runs. While a
// procedure is open the operator object is pushed on the operand stack
// instead. A number outside 0..699, or a slot with neither procedure nor
// default object, raises unregistered. CurrentOperator is not changed.
inline void ExecExecuteOp(Exec* e, int32_t n) { gco::vcall<ExecOp::ExecuteOp>(e, n); }
inline int32_t ExecDepth(Exec* e) { return gco::vcall<ExecOp::Depth>(e); }
// Pushes a copy (execstackoverflow at the maximum, nothing pushed).
inline void ExecPush(Exec* e, const PsObject* object) { gco::vcall<ExecOp::Push>(e, object); }
// Pops one object (nothing when empty); n objects (at most all).
inline void ExecPop(Exec* e) { gco::vcall<ExecOp::Pop>(e); }
inline void ExecPopN(Exec* e, int32_t n) { gco::vcall<ExecOp::PopN>(e, n); }
// The i-th object from the top (0 = top), null beyond the bottom.
inline PsObject* ExecIndex(Exec* e, int32_t i) { return gco::vcall<ExecOp::Index>(e, i); }
inline void ExecClear(Exec* e) { gco::vcall<ExecOp::Clear>(e); }
// Rolls the top n objects by j (roll meaning); n above the depth or
// negative raises unregistered.
inline void ExecRoll(Exec* e, int32_t n, int32_t j) { gco::vcall<ExecOp::Roll>(e, n, j); }
// Runs until the execution stack is empty (-1), or a stop is requested or
// the step budget is spent (0). Errors of handlers and operators travel on
// as exceptions, leaving the stacks as they were at the error.
inline int32_t ExecRun(Exec* e) { return gco::vcall<ExecOp::Run>(e); }
// Runs with the token-reading file handler until a result is on the operand
// stack (0), or the stack empties or a stop is requested (-1).
inline int32_t ExecRunUntilResult(Exec* e) { return gco::vcall<ExecOp::RunUntilResult>(e); }
// After the system dictionary is built: slots with a name and no procedure
// take their body (an executable array in systemdict) as default object,
// and the name is redefined as the slot's operator object. A name absent
// from systemdict raises undefined.
inline void ExecBindSystemOps(Exec* e) { gco::vcall<ExecOp::BindSystemOps>(e); }
// Redefines a bound operator name in systemdict as its body again (the slot
// loses its default object). Absent name: undefined.
inline void ExecResolveOp(Exec* e, const char* name) { gco::vcall<ExecOp::ResolveOp>(e, name); }
// The slot of a named operator, or -1. `out` (may be null) receives the
// default object when the slot has no procedure, else a native-procedure
// object of the slot (see pscallnative_).
inline int32_t ExecFindOpByName(Exec* e, const char* name, PsObject* out) {
  return gco::vcall<ExecOp::FindOpByName>(e, name, out);
}
// Replaces slot n's procedure (n outside 0..699: unregistered).
inline void ExecSetOpProc(Exec* e, int32_t n, PsOperatorProc procedure) {
  gco::vcall<ExecOp::SetOpProc>(e, n, procedure);
}

// ----- synchronous runs ----------------------------------------------------------------
//
// psexec_ (interp/psnative.h) runs an object to completion from native code:
// it pushes a sentinel (a void object carrying a serial unique to the call)
// below the object and runs the engine until exactly that sentinel is
// executed. A placeholder (a void carrying the number of an operator whose
// definition no build step made) raises undefined, reported under the
// operator's name. Any other void that is not the sentinel of a run in
// progress (a plain void, or the sentinel of a run abandoned by an error) is
// popped and passed over inside a synchronous run; at job level it makes
// the run return.
//
// `stop` never resumes a native caller: when it meets a sentinel before a
// stopped frame it pops down to and including the sentinel and raises the
// fatal error Stop, which leaves that run and travels through the native
// caller like any error. A synchronous run further out whose own sentinel
// is still in place continues the stop with the engine's stop-resume
// procedure and runs on.

// For unwinding code that pops sentinels and lets the interrupted runs end
// at the next frame instead (the protocol of `stop` above does not need
// these): psexec_notecrossed_ records a popped sentinel (the outermost one
// counts) and sets the context's SentinelCrossed flag; psexec_pushcrossed_
// pushes that sentinel again (a plain void when none was recorded) and
// clears the record and the flag, so that the runs whose sentinels were
// removed end when it is executed.
void psexec_notecrossed_(InterpContext* context, const PsObject* popped);
void psexec_pushcrossed_(InterpContext* context);
// True for a void object that is the sentinel of a synchronous run.
inline bool psexec_issentinel(const PsObject* o) {
  return o->type == kPsVoid && (o->value.bits >> 32) != 0;
}
// The context's engine; unregistered when it has none.
Exec* psexec_engine_(InterpContext* context);
// Installs the stop-resume procedure of the engine (the control operators
// install theirs, psstop_resume_, when they register). Null: a stop that
// left an inner synchronous run leaves the outer runs too.
void psexec_setstopresume_(InterpContext* context, PsStopResume procedure);
// Installs the handler of errors inside synchronous runs (the job monitor
// installs its own). Null: every such error goes to the native caller.
void psexec_seterrorhook_(InterpContext* context, PsErrorHook procedure);
// True for the sentinel of a synchronous run still in progress; false for
// any other object, the sentinel of a run that an error abandoned included.
bool psexec_islive(const PsObject* o);
// Deepest nesting of synchronous runs; one more raises execstackoverflow
// (the runs nest on the native stack).
constexpr int32_t kExecMaxSyncDepth = 64;
// Current nesting of synchronous runs (0 at job level).
int32_t psexec_syncdepth();

// One synchronous run, for psexec_ and its relatives: the constructor
// checks the nesting (execstackoverflow), sets the engine's step limit to
// the run's poll period and registers the run; Push places its sentinel and
// the object; Run runs the engine until that sentinel is executed (or the
// stack empties), resuming a stop that left an inner run and handing an
// error to the error hook when the run's procedure has a stopped of its
// own waiting for it. The destructor unregisters the run and restores the
// step limit, however the scope is left.
//
// A native operation cannot give the host control in its middle, so a run
// asks the host instead, as the job's own loop gives it control: after
// every period of objects (the job's step limit, else with a progress
// procedure installed its ProgressPeriod or 2^20) the host's progress
// procedure is called with percent -1, and a non-zero answer ends the run
// with the abort error (an interrupt of the job). Without a step limit and
// a progress procedure a run is not polled, like any loop of the job.
class ExecSyncRun {
 public:
  explicit ExecSyncRun(Exec* engine);
  ~ExecSyncRun();
  ExecSyncRun(const ExecSyncRun&) = delete;
  ExecSyncRun& operator=(const ExecSyncRun&) = delete;
  // Pushes the sentinel, then the object: both, or (overflow) neither.
  void Push(const PsObject* object);
  void Run();
  // True while this run's sentinel is still on the execution stack.
  bool SentinelInPlace() const;

  uint64_t serial;
  Exec* engine;
  ExecSyncRun* outer;
  bool endRequested;  // the run is to end: the sentinel of an enclosing run was met inside it
  uint32_t savedLimit;
  uint32_t period;  // objects between polls of the host (0: none)
  uint32_t callerOperator;  // CurrentOperator when the run started (the native caller's)
  int32_t sentinelDepth;  // execution-stack depth below the sentinel (-1 before Push)
};

// ----- procedures and bindings ------------------------------------------------------------

// Starts an executable array as a procedure on the execution stack (its
// running copy above its position), as the engine does when it meets one;
// an empty one does nothing. No room: execstackoverflow, nothing pushed.
void psexec_startproc_slow_(InterpContext* context, const PsObject* proc);
inline void psexec_startproc_(InterpContext* context, const PsObject* proc) {
  Exec* e = context->Exec;
  if (!e || e->stack.top - 2 < e->stack.limit) {
    psexec_startproc_slow_(context, proc);
    return;
  }
  if (proc->length == 0) return;
  OSTACK* xs = &e->stack;
  PsValue zero{};
  PsObject running = *proc;
  running.attributes |= kPsRunning;
  xs->top -= 2;
  xs->top[1] = ps_make(kPsInteger, 0, zero);
  xs->top[0] = running;
}
// For native code that rewrites the dictionary stack below its top (a
// change of the top is seen by itself): the binding cache checks every
// slot again before it uses it.
void psexec_dictstackchanged_(InterpContext* context);
// A key with these interned characters was added to or removed from a
// dictionary, or its void value was replaced: its binding slot is cleared.
void psexec_namechanged_(InterpContext* context, const char* chars);
// Every binding slot is dropped (restore: dictionaries and entries may go).
void psexec_bindingsreset_(InterpContext* context);

// ----- executing strings ------------------------------------------------------------------

// True when the stream is the memory stream of an executing string (marked
// with the stream property "String"); `currentfile` passes over these.
bool psexec_isstringstream(FFs* stream);
// The number of such streams the engine has made (they are reused; for
// tests and diagnostics).
int32_t psexec_stringstreams(Exec* engine);

// ----- marks -------------------------------------------------------------------------------

// The actions of "]" and ">>" on the operand stack, for the operators that
// share them: a literal array of the objects above the nearest mark, or a
// dictionary of the pairs above it (unmatchedmark without a mark; rangecheck
// for an odd count; the checks come before anything is popped).
void psexec_closearray_(InterpContext* context);
void psexec_closedict_(InterpContext* context);
