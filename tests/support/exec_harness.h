// A small interpreter for tests and benchmarks of the execution engine: a
// context with VM, stacks, the name table, a systemdict (global) and a
// userdict (local) on the dictionary stack, an engine, and a handful of
// operators written here (the real operator families are not part of the
// engine). The loop operators keep their frames on the execution stack with
// continuation operators, as the control operators do.
//
// Free of GoogleTest, so the benchmarks can use it too.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "streams/ffs.h"
#include "paint/gxstate.h"
#include "runtime/gco.h"
#include "interp/exec.h"
#include "interp/ostack.h"
#include "interp/pscan.h"
#include "interp/vmstate.h"
#include "interp/gstate.h"
#include "interp/interp.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#include "interp/psnative.h"
#include "interp/psobj.h"
#include "interp/psstr.h"
#include "interp/psvm.h"

namespace exec_harness {

// Numbers of the operators below that the engine does not name.
constexpr int32_t kOpAdd = 1;
constexpr int32_t kOpGsave = 78;
constexpr int32_t kOpRepeatNext = 525;  // IN_repeat
constexpr int32_t kOpForNext = 526;     // IN_for
constexpr int32_t kOpStoppedEnd = 527;  // IN_stopped
constexpr int32_t kOpRestore = 132;
constexpr int32_t kOpSave = 138;

inline OSTACK* Ops(InterpContext* c) { return &c->OperandStack; }
inline PsObject* Opnd(InterpContext* c, int32_t d) {
  PsObject* p;
  psopget_(c, &p, d);
  return p;
}
inline void PushInt(InterpContext* c, int32_t n) { pspushint(c, n); }

// ----- arithmetic and comparison -----------------------------------------------------------

template <class IntOp, class RealOp>
inline void Arith(InterpContext* c, IntOp iop, RealOp rop) {
  PsObject *a, *b;
  psopget2_(c, kMaskNumber, kMaskNumber, &a, &b, 1);
  PsObject r;
  if (a->type == kPsInteger && b->type == kPsInteger) {
    const int64_t v = iop(int64_t{a->value.i}, int64_t{b->value.i});
    if (v >= INT32_MIN && v <= INT32_MAX)
      ps_int(&r, static_cast<int32_t>(v));
    else
      ps_real(&r, static_cast<double>(v));
  } else {
    ps_real(&r, rop(static_cast<double>(ps_num(*a)), static_cast<double>(ps_num(*b))));
  }
  psopdec_(c, 1);
  *Opnd(c, 0) = r;
}
inline void op_add(InterpContext* c, const PsObject*) {
  Arith(
      c, [](int64_t x, int64_t y) { return x + y; }, [](double x, double y) { return x + y; });
}
inline void op_sub(InterpContext* c, const PsObject*) {
  Arith(
      c, [](int64_t x, int64_t y) { return x - y; }, [](double x, double y) { return x - y; });
}
inline void op_mul(InterpContext* c, const PsObject*) {
  Arith(
      c, [](int64_t x, int64_t y) { return x * y; }, [](double x, double y) { return x * y; });
}
inline void op_lt(InterpContext* c, const PsObject*) {
  PsObject *a, *b;
  psopget2_(c, kMaskNumber, kMaskNumber, &a, &b, 1);
  const bool r = ps_num(*a) < ps_num(*b);
  psopdec_(c, 1);
  ps_bool(Opnd(c, 0), r);
}
inline void op_eq(InterpContext* c, const PsObject*) {
  PsObject *a, *b;
  psopget2_(c, kMaskAny, kMaskAny, &a, &b, 1);
  const bool r = psobjeq(a, b);
  psopdec_(c, 1);
  ps_bool(Opnd(c, 0), r);
}

// ----- stack ----------------------------------------------------------------------------------

inline void op_dup(InterpContext* c, const PsObject*) {
  const PsObject o = *Opnd(c, 0);
  pspushobj(c, o);
}
inline void op_exch(InterpContext* c, const PsObject*) {
  PsObject* a = Opnd(c, 1);
  PsObject* b = Opnd(c, 0);
  const PsObject t = *a;
  *a = *b;
  *b = t;
}
inline void op_pop(InterpContext* c, const PsObject*) { psopdec_(c, 1); }
inline void op_index(InterpContext* c, const PsObject*) {
  const int32_t n = psopint(c, 0);
  if (n < 0) PS_THROW(kPse_rangecheck);
  const PsObject o = *Opnd(c, n + 1);
  *Opnd(c, 0) = o;
}
inline void op_count(InterpContext* c, const PsObject*) { PushInt(c, OSTACK_Size(Ops(c))); }
inline void op_clear(InterpContext* c, const PsObject*) { psopdec_(c, OSTACK_Size(Ops(c))); }
inline void op_mark(InterpContext* c, const PsObject*) {
  PsObject m;
  ps_mark(&m, kMarkOpen);
  pspushobj(c, m);
}
inline void op_rightbracket(InterpContext* c, const PsObject*) { psexec_closearray_(c); }
inline void op_rightdict(InterpContext* c, const PsObject*) { psexec_closedict_(c); }

// ----- dictionaries ---------------------------------------------------------------------------

inline void op_dict(InterpContext* c, const PsObject*) {
  const int32_t n = psopint(c, 0);
  PsObject d;
  psdcreat_(c, &d, n);
  *Opnd(c, 0) = d;
}
inline void op_def(InterpContext* c, const PsObject*) {
  PsObject *k, *v;
  psopget2_(c, kMaskAny, kMaskAny, &k, &v, 1);
  PsObject* top = c->DictStack.top;
  psdadd_(c, top->value.dict, k, v, 1);
  psopdec_(c, 2);
}
inline void op_load(InterpContext* c, const PsObject*) {
  PsObject* k = Opnd(c, 0);
  PsObject v;
  if (psdssrch_(c, k, &v) != 0) PS_THROW(kPse_undefined);
  *k = v;
}
inline void op_begin(InterpContext* c, const PsObject*) {
  PsObject* d;
  psopget1_(c, kMaskDict, &d, 0);
  OSTACK_Push(&c->DictStack, *d);
  psopdec_(c, 1);
}
inline void op_end(InterpContext* c, const PsObject*) {
  if (OSTACK_Size(&c->DictStack) <= 2) PS_THROW(kPse_dictstackunderflow);
  OSTACK_Drop(&c->DictStack, 1);
}
inline void op_cvx(InterpContext* c, const PsObject*) {
  PsObject* o = Opnd(c, 0);
  PsObject x = *o;
  x.attributes |= kPsExec;
  *o = x;
}

// ----- control ----------------------------------------------------------------------------------

inline Exec* E(InterpContext* c) { return c->Exec; }
inline void PushOpX(InterpContext* c, int32_t n) {
  PsObject op;
  ps_oper(&op, n);
  ExecPush(E(c), &op);
}

inline void op_exec(InterpContext* c, const PsObject*) {
  const PsObject o = *Opnd(c, 0);
  ExecPush(E(c), &o);
  psopdec_(c, 1);
}
inline void op_if(InterpContext* c, const PsObject*) {
  PsObject *b, *p;
  psopget2_(c, kMaskBoolean, kMaskProc, &b, &p, 1);
  const bool t = b->value.u != 0;
  const PsObject proc = *p;
  psopdec_(c, 2);
  if (t) ExecPush(E(c), &proc);
}
inline void op_ifelse(InterpContext* c, const PsObject*) {
  PsObject *b, *p1, *p2;
  psopget3_(c, kMaskBoolean, kMaskProc, kMaskProc, &b, &p1, &p2, 2);
  const PsObject proc = b->value.u ? *p1 : *p2;
  psopdec_(c, 3);
  ExecPush(E(c), &proc);
}
// repeat: frame {count, proc, IN_repeat}.
inline void op_in_repeat(InterpContext* c, const PsObject*) {
  Exec* e = E(c);
  PsObject* count = ExecIndex(e, 1);
  if (count->value.i < 1) {
    ExecPopN(e, 2);
    return;
  }
  const PsObject proc = *ExecIndex(e, 0);
  ps_int(count, count->value.i - 1);
  PushOpX(c, kOpRepeatNext);
  ExecPush(e, &proc);
}
inline void op_repeat(InterpContext* c, const PsObject*) {
  PsObject *n, *p;
  psopget2_(c, kMaskInteger, kMaskProc, &n, &p, 1);
  if (n->value.i < 0) PS_THROW(kPse_rangecheck);
  const PsObject count = *n, proc = *p;
  ExecPush(E(c), &count);
  ExecPush(E(c), &proc);
  psopdec_(c, 2);
  op_in_repeat(c, nullptr);
}
// for (integers): frame {control, increment, limit, proc, IN_for}.
inline void op_in_for(InterpContext* c, const PsObject*) {
  Exec* e = E(c);
  PsObject* control = ExecIndex(e, 3);
  const int32_t inc = ExecIndex(e, 2)->value.i;
  const int32_t limit = ExecIndex(e, 1)->value.i;
  const int32_t v = control->value.i;
  if ((inc >= 0 && v > limit) || (inc < 0 && v < limit)) {
    ExecPopN(e, 4);
    return;
  }
  PushInt(c, v);
  ps_int(control, v + inc);
  const PsObject proc = *ExecIndex(e, 0);
  PushOpX(c, kOpForNext);
  ExecPush(e, &proc);
}
inline void op_for(InterpContext* c, const PsObject*) {
  PsObject *a, *b, *l, *p;
  psopget3_(c, kMaskInteger, kMaskInteger, kMaskInteger, &a, &b, &l, 3);
  psopget1_(c, kMaskProc, &p, 0);
  const PsObject o[4] = {*a, *b, *l, *p};
  for (const PsObject& x : o) ExecPush(E(c), &x);
  psopdec_(c, 4);
  op_in_for(c, nullptr);
}
// stopped: frame {flag, IN_stopped}. stop unwinds to it; a synchronous-run
// sentinel met first is popped with everything above it and the fatal
// error Stop leaves that run (stop_resume continues it further out).
inline void op_in_stopped(InterpContext* c, const PsObject*) {
  Exec* e = E(c);
  const int32_t flag = ExecIndex(e, 0)->value.i & 0x7FFFFFFF;
  ExecPop(e);
  pspushbool(c, flag != 0);
  if (c->SentinelCrossed) psexec_pushcrossed_(c);
}
inline void op_stopped(InterpContext* c, const PsObject*) {
  const PsObject o = *Opnd(c, 0);
  PsObject flag;
  ps_int(&flag, 0);
  ExecPush(E(c), &flag);
  PushOpX(c, kOpStoppedEnd);
  ExecPush(E(c), &o);
  psopdec_(c, 1);
}
inline void op_stop(InterpContext* c, const PsObject*) {
  Exec* e = E(c);
  for (int32_t i = 0, n = ExecDepth(e); i < n; ++i) {
    PsObject* o = ExecIndex(e, i);
    if (o->type == kPsOperator && o->value.i == kOpStoppedEnd) {
      if (PsObject* flag = ExecIndex(e, i + 1)) ps_int(flag, flag->value.i | 1);
      ExecPopN(e, i);
      return;
    }
    if (psexec_issentinel(o)) {
      ExecPopN(e, i + 1);
      PS_THROW_FATAL(kPsfe_Stop);
    }
  }
  PS_THROW(kPse_unregistered);
}
// xstop: a stop that unwinds past sentinels, recording them, so that the
// interrupted runs end once IN_stopped has run.
inline void op_xstop(InterpContext* c, const PsObject*) {
  Exec* e = E(c);
  for (int32_t i = 0, n = ExecDepth(e); i < n; ++i) {
    PsObject* o = ExecIndex(e, i);
    if (o->type == kPsOperator && o->value.i == kOpStoppedEnd) {
      if (PsObject* flag = ExecIndex(e, i + 1)) ps_int(flag, flag->value.i | 1);
      ExecPopN(e, i);
      return;
    }
    if (o->type == kPsVoid) psexec_notecrossed_(c, o);
  }
  PS_THROW(kPse_unregistered);
}
inline int stop_resume(InterpContext* c, rt_Code code) {
  if (code != Psfe_Code(kPsfe_Stop)) return 0;
  op_stop(c, nullptr);
  return 1;
}

// ----- native code
// --------------------------------------------------------------------------------

// nativeexec: pops an object and runs it synchronously with psexec_, then
// pushes the marker integer 777 (so a test sees whether the native code
// after the run went on in the right order).
inline void op_nativeexec(InterpContext* c, const PsObject*) {
  PsObject o;
  pspopobj(c, &o);
  psexec_(c, &o);
  PushInt(c, 777);
}
// showpage: outputs a page (advances PageCounter).
inline void op_showpage(InterpContext* c, const PsObject*) { ++c->PageCounter; }
// callCeeProc: runs the native-procedure object on the operand stack.
inline void op_callceeproc(InterpContext* c, const PsObject*) {
  PsObject o;
  pspopobj(c, &o);
  pscallnative_(c, &o);
}
// opnum: pushes the number of the operator object the procedure was
// called with.
inline void op_opnum(InterpContext* c, const PsObject* op) { PushInt(c, op->value.i); }

struct OpDef {
  int32_t number;
  const char* name;
  PsOperatorProc proc;
};

// Standard numbers where the operator has one; the test-only operators use
// free host numbers.
inline const OpDef kOps[] = {
    {1, "add", op_add},
    {169, "sub", op_sub},
    {110, "mul", op_mul},
    {100, "lt", op_lt},
    {60, "eq", op_eq},
    {56, "dup", op_dup},
    {62, "exch", op_exch},
    {117, "pop", op_pop},
    {88, "index", op_index},
    {27, "count", op_count},
    {17, "clear", op_clear},
    {318, "mark", op_mark},
    {260, "[", op_mark},
    {261, "]", op_rightbracket},
    {429, "<<", op_mark},
    {430, ">>", op_rightdict},
    {53, "dict", op_dict},
    {51, "def", op_def},
    {97, "load", op_load},
    {13, "begin", op_begin},
    {57, "end", op_end},
    {50, "cvx", op_cvx},
    {63, "exec", op_exec},
    {84, "if", op_if},
    {85, "ifelse", op_ifelse},
    {131, "repeat", op_repeat},
    {525, "IN_repeat", op_in_repeat},
    {72, "for", op_for},
    {526, "IN_for", op_in_for},
    {163, "stopped", op_stopped},
    {527, "IN_stopped", op_in_stopped},
    {162, "stop", op_stop},
    {532, "callCeeProc", op_callceeproc},
    {690, "nativeexec", op_nativeexec},
    {691, "showpage", op_showpage},
    {692, "opnum", op_opnum},
    {696, "xstop", op_xstop},
};

// Starts an interpreter with the operators above. The caller owns it.
inline InterpContext* Start() {
  auto* c = static_cast<InterpContext*>(rt_clalloc(sizeof(InterpContext)));
  psminit_(c);
  gx_install(c);
  psnamini_(c);
  VmState* level0 = ps_vmstate(c);
  // The first graphics-state level, as start-up makes it.
  StackPushPtr(VmStateGxStack(level0), GxStateNew(nullptr, c));
  ps_gxs_live(c, GxStateRecord(ps_gxs_top(c)), 0, 0);
  VmStateSetGlobal(level0, 1);
  PsObject sd;
  psdcreat_(c, &sd, 256);
  OSTACK_Push(&c->DictStack, sd);
  c->Exec = ExecNew(0, c);
  psexec_setstopresume_(c, stop_resume);
  for (const OpDef& d : kOps) psregister_(c, d.number, d.name, d.proc);
  PsObject v;
  ps_bool(&v, true);
  psdict_put(c, sd.value.dict, "true", &v);
  ps_bool(&v, false);
  psdict_put(c, sd.value.dict, "false", &v);
  ps_null(&v);
  psdict_put(c, sd.value.dict, "null", &v);
  VmStateSetGlobal(level0, 0);
  PsObject ud;
  psdcreat_(c, &ud, 64);
  OSTACK_Push(&c->DictStack, ud);
  return c;
}

inline void Stop(InterpContext* c) {
  GCO_Discard(c->Exec);
  c->Exec = nullptr;
  psmfin_(c);
  rt_free(c);
}

// An executable file reading the text (which must outlive the run).
inline PsObject TextFile(const std::string& text) {
  FFs* s = gco::Up<FFs>(FFsBufNew(text.data(), text.size()));
  PsObject f;
  ps_file(&f, s);
  f = ps_make(kPsFile, kPsExec, f.value);
  return f;
}

}  // namespace exec_harness
