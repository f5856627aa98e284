// Runs PostScript text on a started interpreter and answers the operand
// stack as == text, for table-driven tests of the operators.
//
// The interpreter has VM, the name table, systemdict (global), globaldict
// (global) and userdict (local) on the dictionary stack, a graphics-state
// level with the identity CTM, the engine, and every operator family that
// OpRegisterAll registers.
//
// Free of GoogleTest, so benchmarks can use it too.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "streams/ffs.h"
#include "paint/gxstate.h"
#include "runtime/gco.h"
#include "interp/exec.h"
#include "interp/ostack.h"
#include "interp/vmstate.h"
#include "interp/gstate.h"
#include "interp/interp.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#include "interp/psnative.h"
#include "interp/psobj.h"
#include "ops/psops.h"
#include "procsets/sysdict.h"
#include "interp/psstr.h"
#include "interp/psvm.h"

namespace ps_harness {

// The stack text and the error of one run.
struct Outcome {
  std::string stack;  // the operand stack, bottom first, as == text joined by blanks
  std::string error;  // the PostScript error that ended the run, empty when none
};

// The == text of one object (without the newline); an object that cannot be
// printed gives the error's name in angle brackets.
inline std::string Print(InterpContext* c, const PsObject& o) {
  FFs* out = gco::Up<FFs>(FFsBufNewOwnedWriter());
  FFs* saved = c->StdOut;
  c->StdOut = out;
  rt_TryBlock blk;
  std::string text;
  RT_TRY(blk) { psobjprint_(c, &o); }
  RT_CATCH(blk) { text = std::string("<") + rt_CodeName(blk.code) + ">\n"; }
  c->StdOut = saved;
  int64_t n = 0;
  const uint8_t* data = FFsBufGetData(reinterpret_cast<FFsBuf*>(out), &n, nullptr);
  if (text.empty()) text.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
  GCO_Discard(out);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The operand stack as == text, bottom first.
inline std::string StackText(InterpContext* c) {
  std::string s;
  OSTACK* ops = &c->OperandStack;
  for (int32_t d = OSTACK_Size(ops) - 1; d >= 0; --d) {
    if (!s.empty()) s += ' ';
    s += Print(c, *OSTACK_At(ops, d));
  }
  return s;
}

// An executable file object reading the text; the stream (the caller's to
// discard) goes to `stream`.
inline PsObject TextFile(const std::string& text, FFs** stream) {
  *stream = gco::Up<FFs>(FFsBufNew(text.data(), text.size()));
  PsObject f;
  ps_file(&f, *stream);
  return ps_make(kPsFile, kPsExec, f.value);
}

// Runs the text as an executable file on the operand stack as it is (the
// execution stack emptied first); the outcome holds the operand stack as
// == text and the error that left the run (empty when none).
inline Outcome RunText(InterpContext* c, const std::string& text) {
  ExecClear(c->Exec);
  ExecResetDeferral(c->Exec);
  FFs* s = nullptr;
  const PsObject f = TextFile(text, &s);
  Outcome r;
  rt_TryBlock blk;
  RT_TRY(blk) {
    ExecPush(c->Exec, &f);
    while (ExecRun(c->Exec) == 0) {
    }
  }
  RT_CATCH(blk) { r.error = rt_CodeName(blk.code); }
  ExecClear(c->Exec);
  ExecResetDeferral(c->Exec);
  if (c->TopInputFile == s) c->TopInputFile = nullptr;
  GCO_Discard(s);
  r.stack = StackText(c);
  return r;
}

class Interp {
 public:
  Interp() {
    c = static_cast<InterpContext*>(rt_clalloc(sizeof(InterpContext)));
    psminit_(c);
    gx_install(c);
    psnamini_(c);
    c->RandomSeed = 1;
    VmState* level0 = ps_vmstate(c);
    VmStateSetGlobal(level0, 1);
    PsObject sd, gd, ud;
    psdcreat_(c, &sd, 512);
    OSTACK_Push(&c->DictStack, sd);
    c->Exec = ExecNew(0, c);
    // The graphics state: one level with the identity CTM.
    Stack* gx = VmStateGxStack(level0);
    StackPushPtr(gx, GxStateNew(nullptr, c));
    ps_gxs_live(c, GxStateRecord(StackTopPtr<GxState>(gx)), 0, 0);
    OpRegisterAll(c);
    psdcreat_(c, &gd, 64);
    VmStateSetGlobal(level0, 0);
    psdcreat_(c, &ud, 64);
    Define(sd.value.dict, "globaldict", gd);
    Define(sd.value.dict, "userdict", ud);
    OSTACK_Push(&c->DictStack, gd);
    OSTACK_Push(&c->DictStack, ud);
  }
  ~Interp() {
    GCO_Discard(c->Exec);
    c->Exec = nullptr;
    psmfin_(c);
    rt_free(c);
  }
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;

  // Runs the text as an executable file on empty operand and execution
  // stacks (the dictionary stack and VM keep what earlier runs left).
  Outcome Run(const std::string& text) {
    OSTACK_Drop(&c->OperandStack, OSTACK_Size(&c->OperandStack));
    return RunText(c, text);
  }

  InterpContext* c = nullptr;

 private:
  void Define(PsDict* d, const char* name, const PsObject& value) {
    PsObject key;
    psnamobj_(c, &key, name, static_cast<int32_t>(std::strlen(name)));
    const int32_t saved = c->LimitAccess;
    c->LimitAccess = -1;
    psdadd_(c, d, &key, &value, 1);
    c->LimitAccess = saved;
  }
};

}  // namespace ps_harness
