// The native-code interface: synchronous runs, the pushers, OpLiteral_ and
// the operator-table access of native code.
#include "interp/psnative.h"

#include <cstring>

#include "interp/exec.h"
#include "interp/ostack.h"
#include "interp/pscan.h"
#include "interp/vmstate.h"
#include "interp/gstate.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#include "interp/psseams.h"
#include "interp/psstr.h"
#include "interp/psvm.h"

namespace {

PsObject MarkObject(int32_t kind) {
  PsObject m;
  ps_mark(&m, kind);
  return m;
}

// The mark object is run through the engine instead of being pushed as data, so the engine acts on
// it at once and the call returns when it has finished. OpLiteral_ uses this for both braces and
// for the closing tokens.
void RunMark(InterpContext* context, int32_t kind) {
  const PsObject m = MarkObject(kind);
  psexec_(context, &m);
}

}  // namespace

// ----- synchronous execution ----------------------------------------------------------------

void psexec_(InterpContext* context, const PsObject* object) {
  ExecSyncRun run(psexec_engine_(context));
  run.Push(object);
  run.Run();
}

void psexec_canned(InterpContext* context, const PsObject* procedure, int32_t n) {
  Exec* e = psexec_engine_(context);
  // Copied first, so nothing below depends on the caller's pointer staying valid while the stacks
  // change.
  const PsObject proc = *procedure;
  const int32_t operandDepth = OSTACK_Size(&context->OperandStack);
  const int32_t dictDepth = OSTACK_Size(&context->DictStack);
  ExecSyncRun run(e);
  // Measured once the run object exists but before the procedure is pushed: cutting back to this
  // depth drops the procedure and whatever it left, and keeps everything beneath it.
  const int32_t execDepth = ExecDepth(e);
  run.Push(&proc);

  rt_TryBlock error;
  bool failed = false;

  // The isolated unit: gsave sharing the caller's current path, then save.
  GStateRecord* outer = context->GState;
  // Null and -1 mean "step not reached". The clean-up tests these values, so a failure halfway
  // through the set-up undoes only the steps that completed.
  void* setAside = nullptr;
  int32_t gsaveDepth = -1;
  int32_t baseLevel = -1;
  int32_t innerLevel = -1;
  // The order matters: gsaveDepth already counts the new graphics level, while baseLevel is the
  // save depth before the new save. If pssave_ raises, innerLevel stays -1, the restore is skipped
  // and the graphics level is still undone.
  rt_KeepFirstError(&error, &failed, [&] {
    psgsave_(context);
    setAside = ps_gxs_sharepath(context, context->GState, outer);
    gsaveDepth = psgsavedepth(context);
    baseLevel = pssavedepth(context);
    innerLevel = pssave_(context);
  });
  if (!failed) rt_KeepFirstError(&error, &failed, [&] { run.Run(); });

  // With 5 objects on the operand stack at the call and n = 2, the target depth is 3, so the
  // operands count as consumed even on failure. A negative n is treated as 0.
  if (failed) {
    // Trim what the procedure left: its operands as well, and everything
    // above the stacks' depths at the call.
    OSTACK_CutTo(&context->OperandStack, operandDepth - (n > 0 ? n : 0));
    OSTACK_CutTo(&e->stack, execDepth);
    OSTACK_CutTo(&context->DictStack, dictDepth);
  }

  // Clean-up, whatever happened: each step runs even when one before it
  // failed.
  if (innerLevel > 0 && pssavedepth(context) >= innerLevel) {
    // The procedure may itself have restored past innerLevel; the depth test then skips this
    // block, as that level no longer exists. The first attempt reports into its own error record
    // so that a failure can be answered with a retry.
    bool restoreFailed = false;
    rt_TryBlock restoreError;
    rt_KeepFirstError(&restoreError, &restoreFailed, [&] { psrestor_(context, innerLevel); });
    if (restoreFailed) {
      // Objects of the inner level are still reachable from the stacks:
      // they are the procedure's leftovers; they go, and the restore is
      // made again (the error is reported after the clean-up).
      if (!failed) {
        // An error from the procedure takes precedence; the restore's error is reported only when
        // nothing failed earlier.
        error = restoreError;
        failed = true;
      }
      psscrubstack_(context, &context->OperandStack, innerLevel);
      psscrubstack_(context, &context->DictStack, innerLevel);
      psscrubstack_(context, &e->stack, innerLevel);
      rt_KeepFirstError(&error, &failed, [&] { psrestor_(context, innerLevel); });
    }
  }
  // Graphics levels are unwound only once the save depth is back at its value before pssave_. The
  // loop removes levels the procedure left open above the one made here.
  if (gsaveDepth >= 0 && pssavedepth(context) == baseLevel) {
    while (psgsavedepth(context) > gsaveDepth) {
      const int32_t before = psgsavedepth(context);
      rt_KeepFirstError(&error, &failed, [&] { psgrestor_(context); });
      // A grestore that does not lower the depth would make this loop endless, so it gives up.
      if (psgsavedepth(context) >= before) break;
    }
    // At this depth the current graphics state is the one made by the gsave above. The path
    // sharing must be ended on it before the last grestore discards it.
    if (psgsavedepth(context) == gsaveDepth) {
      ps_gxs_unsharepath(context, context->GState, setAside);
      rt_KeepFirstError(&error, &failed, [&] { psgrestor_(context); });
    }
  }
  // Raised last, so the caller sees the error only after all clean-up steps have had their turn.
  if (failed) rt_RethrowException(&error.code);
}

void psinvoke(InterpContext* context, const PsObject* object) {
  if (ps_isnative(object)) {
    pspushobj(context, *object);
    ExecExecuteOp(psexec_engine_(context), kOpCallCeeProc);
    return;
  }
  psexec_(context, object);
}

void pscallnative_(InterpContext* context, const PsObject* native) {
  if (!ps_isnative(native) || !native->value.p) PS_THROW(kPse_typecheck);
  // Length 1 marks an operator procedure, whose offset holds the slot number. Its address is
  // copied out of the value's bits because its function type differs from that of the native
  // member.
  if (native->length == 1) {
    PsOperatorProc proc;
    std::memcpy(&proc, &native->value.bits, sizeof proc);
    PsObject op;
    ps_oper(&op, native->offset);
    proc(context, &op);
    return;
  }
  native->value.native(context);
}

// ----- operator table access -------------------------------------------------------------------

void pssetoperator(InterpContext* context, const char* name, PsOperatorProc procedure) {
  Exec* e = psexec_engine_(context);
  const int32_t n = ExecFindOpByName(e, name, nullptr);
  if (n < 0) PS_THROW(kPse_undefined);
  ExecSetOpProc(e, n, procedure);
}

int32_t psgetoperator(InterpContext* context, const char* name, PsObject* out) {
  const int32_t n = ExecFindOpByName(psexec_engine_(context), name, out);
  if (n < 0) PS_THROW(kPse_undefined);
  return n;
}

// ----- pushers
// ----------------------------------------------------------------------------------------

void OpInteger_(InterpContext* context, int32_t n) { pspushint(context, n); }

void OpReal_(InterpContext* context, double x) { pspushfloat(context, x); }

void OpBool_(InterpContext* context, uint32_t b) { pspushbool(context, b != 0); }

void OpName_(InterpContext* context, const char* text) {
  const size_t n = std::strlen(text);
  // These characters are not interned, so the limit is 65535 and not the kPsNameMax that psnamobj_
  // enforces.
  if (n > 65535) PS_THROW(kPse_rangecheck);
  PsObject o;
  ps_name(&o, text, static_cast<int32_t>(n));
  pspushobj(context, o);
}

void OpString_(InterpContext* context, const char* text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  int64_t n;
  // An empty text fails on its first byte, so the second is not read. For FE FF 00 41 00 00 the
  // loop stops at n = 4, where strlen would have stopped at 2. UTF-16 text must therefore end in a
  // whole zero unit; an overlong one leaves the loop and raises limitcheck.
  if ((bytes[0] == 0xFE && bytes[1] == 0xFF) || (bytes[0] == 0xFF && bytes[1] == 0xFE)) {
    // UTF-16: units up to the first zero unit, 2 bytes each.
    n = 2;
    while (n <= kPsMaxString && (bytes[n] != 0 || bytes[n + 1] != 0)) n += 2;
  } else {
    n = static_cast<int64_t>(std::strlen(text));
  }
  if (n > kPsMaxString) PS_THROW(kPse_limitcheck);
  PsObject o;
  PSSTR_NewAlloc(context, bytes, n, &o);
  pspushobj(context, o);
}

namespace {

// ----- the registry of native procedures -----------------------------------------------------
//
// An open-addressed set of procedure addresses. Native procedures are code
// of this library, a fixed set, so the table never needs to grow.

constexpr uint32_t kNativeSlots = 4096;
// A null slot is free and ends a probe. Entries are not removed, so a probe chain never gets a
// gap.
PsNativeProc gNative[kNativeSlots];
uint32_t gNativeCount = 0;

// The shifts and the multiplication spread the address bits before the mask keeps the low 12,
// giving a slot from 0 to 4095. The mask needs kNativeSlots to be a power of two.
uint32_t NativeHash(PsNativeProc p) {
  uint64_t v = reinterpret_cast<uintptr_t>(p);
  v ^= v >> 29;
  v *= 0xBF58476D1CE4E5B9ull;
  v ^= v >> 32;
  return static_cast<uint32_t>(v) & (kNativeSlots - 1);
}

}  // namespace

void psnative_register_(PsNativeProc procedure) {
  if (!procedure) return;
  // Linear probing, wrapping from slot 4095 to 0. Registering a procedure twice finds the first
  // entry and changes nothing. The assertion keeps at least half the slots free, which ensures
  // that probes end.
  for (uint32_t i = NativeHash(procedure);; i = (i + 1) & (kNativeSlots - 1)) {
    if (gNative[i] == procedure) return;
    if (!gNative[i]) {
      RT_ASSERT(gNativeCount < kNativeSlots / 2);
      gNative[i] = procedure;
      ++gNativeCount;
      return;
    }
  }
}

bool psnative_isregistered_(PsNativeProc procedure) {
  if (!procedure) return false;
  for (uint32_t i = NativeHash(procedure);; i = (i + 1) & (kNativeSlots - 1)) {
    if (gNative[i] == procedure) return true;
    if (!gNative[i]) return false;
  }
}

void OpFunc_(InterpContext* context, PsNativeProc procedure) {
  psnative_register_(procedure);  // callCeeProc calls registered procedures only
  PsValue v{};
  v.native = procedure;
  pspushobj(context, ps_make(kPsInteger, kPsExecuteOnly, v));
}

void OpExName_(InterpContext* context, const char* text) {
  PsObject name;
  psnamobj_(context, &name, text, static_cast<int32_t>(std::strlen(text)));
  // The same interned characters and length, now with the executable attribute, so the engine
  // looks the name up instead of pushing it.
  const PsObject exec = ps_make(kPsName, kPsExec, name.value, name.length);
  psexec_(context, &exec);
}

void OpLiteral_(InterpContext* context, const char* token) {
  const size_t n = std::strlen(token);
  if (n == 1 && token[0] == '{') return RunMark(context, kMarkOpenProc);
  if (n == 1 && token[0] == '}') return RunMark(context, kMarkCloseProc);
  // Both opening tokens push the same mark as data; only the closing token decides between array
  // and dictionary.
  if ((n == 1 && token[0] == '[') || (n == 2 && token[0] == '<' && token[1] == '<'))
    return pspushobj(context, MarkObject(kMarkOpen));
  if (n == 1 && token[0] == ']') return RunMark(context, kMarkCloseArray);
  if (n == 2 && token[0] == '>' && token[1] == '>') return RunMark(context, kMarkCloseDict);
  // Tested before the single slash, which would also match. The value found is pushed, not
  // executed.
  if (n >= 2 && token[0] == '/' && token[1] == '/') {
    PsObject name, value;
    psnamobj_(context, &name, token + 2, static_cast<int32_t>(n - 2));
    if (psdssrch_(context, &name, &value) != 0) PS_THROW(kPse_undefined);
    return pspushobj(context, value);
  }
  // A lone "/" gives the empty name.
  if (n >= 1 && token[0] == '/') {
    PsObject name;
    psnamobj_(context, &name, token + 1, static_cast<int32_t>(n - 1));
    return pspushobj(context, name);
  }
  PsValue v{};
  // The parser fills v for both number kinds, so a real is wrapped as it stands. "12" is pushed as
  // an integer, while "add" is no number and runs as an executable name.
  switch (PSCAN_ParseNumber(token, &v)) {
    case kPscanInteger:
      return OpInteger_(context, v.i);
    case kPscanReal: {
      PsObject o = ps_make(kPsReal, 0, v);
      return pspushobj(context, o);
    }
    default:
      OpExName_(context, token);
  }
}

void zmu_ext_op_dispatch(InterpContext* context, const PsObject* op) {
  if (!op || op->type != kPsOperator) return;
  const int32_t i = op->value.i - kExecFirstHostOp;
  // Every bound is checked before the table is indexed, since the slot number comes from the
  // object.
  if (i < 0 || op->value.i >= kExecOpSlots || i >= context->HostOpCount || !context->HostOps)
    return;
  PsHostOpProc proc = context->HostOps[i];
  if (proc && proc(context, op, i) != 0) PS_THROW(kPse_unregistered);
}

