// The guarded call of PostScript from native code.
#include "colour/pscall.h"

#include <algorithm>
#include <cstring>

#include "interp/exec.h"
#include "interp/gstate.h"
#include "interp/ostack.h"
#include "interp/psvm.h"
#include "interp/vmstate.h"
#include "interp/pserror.h"
#include "interp/psnative.h"
#include "runtime/rt_error.h"

namespace {

int32_t gCallDepth = 0;

// A copy of a stack's depth and of its top entries (up to `keep`), put
// back when the stack is found changed below the recorded depth.
class StackGuard {
 public:
  StackGuard(OSTACK* s, int32_t keep) : s_(s) {
    depth_ = OSTACK_Size(s);
    n_ = std::min(depth_, keep);
    if (n_ > 0) std::memcpy(copy_, s->top, sizeof(PsObject) * static_cast<size_t>(n_));
  }
  // True when the recorded entries are still in place (the stack may be
  // deeper).
  bool Intact() const {
    const int32_t now = OSTACK_Size(s_);
    if (now < depth_) return false;
    const PsObject* at = s_->top + (now - depth_);
    return n_ == 0 || std::memcmp(at, copy_, sizeof(PsObject) * static_cast<size_t>(n_)) == 0;
  }
  // Cuts the stack to the recorded depth and puts the recorded entries back.
  void Restore() {
    const int32_t now = OSTACK_Size(s_);
    if (now > depth_) OSTACK_Drop(s_, now - depth_);
    // Entries popped below the depth: room was there before, so the
    // storage (allocated at its maximum) still holds the slots.
    if (now < depth_) s_->top -= depth_ - now;
    if (n_ > 0) std::memcpy(s_->top, copy_, sizeof(PsObject) * static_cast<size_t>(n_));
  }
  int32_t Depth() const { return depth_; }

 private:
  OSTACK* s_;
  int32_t depth_;
  int32_t n_;
  PsObject copy_[kPsCallGuardedOperands > kPsCallGuardedDicts ? kPsCallGuardedOperands
                                                               : kPsCallGuardedDicts];
};

class DepthScope {
 public:
  DepthScope() {
    if (gCallDepth >= kPsCallMaxDepth) PS_THROW(kPse_limitcheck);
    ++gCallDepth;
  }
  ~DepthScope() { --gCallDepth; }
  DepthScope(const DepthScope&) = delete;
  DepthScope& operator=(const DepthScope&) = delete;
};

}  // namespace

int32_t ps_call_depth() { return gCallDepth; }

void ps_call(InterpContext* context, const PsObject* procedure, const PsObject* args,
             int32_t nargs, PsObject* results, int32_t nres, uint32_t resultMask) {
  if (!context || !procedure || nargs < 0 || nres < 0) PS_THROW(kPse_unregistered);
  DepthScope depth;
  const PsObject proc = *procedure;
  OSTACK* ops = &context->OperandStack;
  StackGuard operands(ops, kPsCallGuardedOperands);
  StackGuard dicts(&context->DictStack, kPsCallGuardedDicts);
  Exec* e = psexec_engine_(context);

  rt_TryBlock error;
  bool failed = false;
  // The arguments, then the procedure inside gsave.
  rt_KeepFirstError(&error, &failed, [&] {
    for (int32_t i = 0; i < nargs; ++i) pspushobj(context, args[i]);
  });
  int32_t gsaveDepth = -1, baseLevel = -1;
  ExecSyncRun run(e);
  const int32_t execDepth = ExecDepth(e);
  if (!failed)
    rt_KeepFirstError(&error, &failed, [&] {
      if (context->GState) {
        psgsave_(context);
        gsaveDepth = psgsavedepth(context);
      }
      baseLevel = pssavedepth(context);
      run.Push(&proc);
      run.Run();
    });
  // The results: their count, their types, and the caller's operands
  // below them untouched.
  if (!failed)
    rt_KeepFirstError(&error, &failed, [&] {
      if (!operands.Intact()) PS_THROW(kPse_stackunderflow);
      if (OSTACK_Size(ops) - operands.Depth() < nres) PS_THROW(kPse_stackunderflow);
      for (int32_t i = 0; i < nres; ++i) {
        const PsObject* r = OSTACK_At(ops, nres - 1 - i);
        if (ps_verify(resultMask, r) != 0 || ps_is_composite(r->type)) PS_THROW(kPse_typecheck);
        results[i] = *r;
      }
    });

  // Clean-up, whatever happened; each step runs even when one before failed.
  operands.Restore();
  dicts.Restore();
  if (failed) {
    const int32_t now = ExecDepth(e);
    if (now > execDepth) ExecPopN(e, now - execDepth);
  }
  // Saves the procedure left open are restored (what it defined before
  // them stays, as it would for any procedure).
  const int32_t innerLevel = baseLevel + 1;
  if (baseLevel >= 0 && pssavedepth(context) >= innerLevel) {
    bool restoreFailed = false;
    rt_TryBlock restoreError;
    rt_KeepFirstError(&restoreError, &restoreFailed, [&] { psrestor_(context, innerLevel); });
    if (restoreFailed) {
      psscrubstack_(context, ops, innerLevel);
      psscrubstack_(context, &context->DictStack, innerLevel);
      psscrubstack_(context, &e->stack, innerLevel);
      rt_KeepFirstError(&error, &failed, [&] { psrestor_(context, innerLevel); });
    }
  }
  if (gsaveDepth >= 0 && pssavedepth(context) == baseLevel) {
    while (psgsavedepth(context) >= gsaveDepth) {
      const int32_t before = psgsavedepth(context);
      rt_KeepFirstError(&error, &failed, [&] { psgrestor_(context); });
      if (psgsavedepth(context) >= before) break;
    }
  }
  if (failed) rt_RethrowException(&error.code);
}

void ps_call_numbers(InterpContext* context, const PsObject* procedure, const double* in,
                     int32_t m, double* out, int32_t n) {
  constexpr int32_t kMax = 64;
  if (m < 0 || n < 0 || m > kMax || n > kMax) PS_THROW(kPse_limitcheck);
  PsObject args[kMax];
  PsObject res[kMax];
  for (int32_t i = 0; i < m; ++i) ps_real(&args[i], in[i]);
  ps_call(context, procedure, args, m, res, n, kMaskNumber);
  for (int32_t i = 0; i < n; ++i)
    out[i] = res[i].type == kPsInteger ? static_cast<double>(res[i].value.i)
                                       : static_cast<double>(res[i].value.r);
}
