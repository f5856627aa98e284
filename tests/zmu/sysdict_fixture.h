// An interpreter brought up the way start-up does it, up to the end of the
// system dictionary build and the binding after it, for the tests of the
// error machinery, the resource categories and the parameters. Standard
// output and standard error go to memory, so what = and == print and what
// the error reporter writes can be compared.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ffs/ffs.h"
#include "gco/gco_options.h"
#include "ps_harness.h"
#include "psio/exec.h"
#include "psio/ostack.h"
#include "psio/vmstate.h"
#include "runtime_fixture.h"
#include "zmu/gxseam.h"
#include "zmu/psdict.h"
#include "zmu/pserror.h"
#include "zmu/psnative.h"
#include "zmu/psstr.h"
#include "zmu/psvm.h"
#include "zmu/sysdict.h"

namespace sysdict_fixture {

struct Options {
  uint32_t noInternalDict = 0;
};

class SysInterp {
 public:
  explicit SysInterp(const Options& o = {}) {
    c = static_cast<InterpContext*>(rt_clalloc(sizeof(InterpContext)));
    c->host.KeepSetImageFill = 1;
    c->host.NoInternalDict = o.noInternalDict;
    psminit_(c);
    c->Exec = ExecNew(0, c);
    psnamini_(c);
    c->RandomSeed = 1;
    out_ = gco::Up<FFs>(FFsBufNewOwnedWriter());
    err_ = gco::Up<FFs>(FFsBufNewOwnedWriter());
    in_ = gco::Up<FFs>(FFsBufNew("", 0));
    c->StdOut = out_;
    c->StdErr = err_;
    c->StdIn = in_;
    VmState* level0 = ps_vmstate(c);
    ::Stack* gx = VmStateGxStack(level0);
    StackPushPtr(gx, GxStateNew(nullptr, c));
    ps_gxs_live(c, GxStateRecord(StackTopPtr<GxState>(gx)), 0, 0);
    VmStateSetGlobal(level0, 1);
    built = psldsysd(c);
    psldsysd_bindops(c);
  }
  ~SysInterp() {
    c->StdOut = c->StdErr = c->StdIn = nullptr;
    GCO_Discard(c->Exec);
    c->Exec = nullptr;
    psmfin_(c);
    rt_free(c);
    GCO_Discard(out_);
    GCO_Discard(err_);
    GCO_Discard(in_);
  }
  SysInterp(const SysInterp&) = delete;
  SysInterp& operator=(const SysInterp&) = delete;

  // Runs the text as an executable file on an empty operand stack; the
  // outcome holds the operand stack as == text and the error that left the
  // run (empty when none).
  ps_harness::Outcome Run(const std::string& text) {
    OSTACK_Drop(&c->OperandStack, OSTACK_Size(&c->OperandStack));
    ExecClear(c->Exec);
    ExecResetDeferral(c->Exec);
    FFs* s = gco::Up<FFs>(FFsBufNew(text.data(), text.size()));
    PsObject f;
    ps_file(&f, s);
    f = ps_make(kPsFile, kPsExec, f.value);
    ps_harness::Outcome r;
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
    r.stack = ps_harness::StackText(c);
    return r;
  }
  // The stack text of a run that must not fail.
  std::string Stack(const std::string& text) {
    const ps_harness::Outcome r = Run(text);
    EXPECT_EQ(r.error, "") << text;
    return r.stack;
  }

  // What standard output and standard error received since the last call.
  std::string Output() { return Take(out_); }
  std::string Errors() { return Take(err_); }

  PsDict* SystemDictionary() { return pssystemdict_(c)->value.dict; }

  InterpContext* c = nullptr;
  int32_t built = -1;

 private:
  static std::string Take(FFs* stream) {
    FFsFlush(stream);
    int64_t n = 0;
    const uint8_t* data = FFsBufGetData(reinterpret_cast<FFsBuf*>(stream), &n, nullptr);
    std::string text(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
    FFsBufResetForWrite(reinterpret_cast<FFsBuf*>(stream));
    return text;
  }

  FFs* out_ = nullptr;
  FFs* err_ = nullptr;
  FFs* in_ = nullptr;
};

// Each test gets a freshly built interpreter; every block it allocates is
// freed again when the interpreter ends.
class SysdictStepTest : public RuntimeTest {
 protected:
  void BindMore() override {
    ini_UnloadGlobals();  // options another test left behind
    Pse_Code(0);
    Psfe_Code(0);
    // One build binds every class a build uses, so that what binding keeps
    // until GCO_Done is not counted as a leak.
    SysInterp warm;
    warm.Run("1 2 add (x) cvx exec [ 1 ] << /a 1 >> { } forall 1 dict /b 2 put (x) ==");
  }
  void SetUp() override {
    RuntimeTest::SetUp();
    interp_ = std::make_unique<SysInterp>(options_);
    ctx = interp_->c;
    ASSERT_EQ(interp_->built, 0);
  }
  void TearDown() override {
    interp_.reset();
    ini_UnloadGlobals();
    RuntimeTest::TearDown();
  }
  ps_harness::Outcome Run(const std::string& text) { return interp_->Run(text); }
  std::string Stack(const std::string& text) { return interp_->Stack(text); }
  SysInterp& I() { return *interp_; }

  Options options_;
  InterpContext* ctx = nullptr;
  std::unique_ptr<SysInterp> interp_;
};

}  // namespace sysdict_fixture
