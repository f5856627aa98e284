// An interpreter brought up the way start-up does it, up to the end of the
// system dictionary build and the binding after it, for the tests of the
// error machinery, the resource categories and the parameters. Standard
// output and standard error go to memory, so what = and == print and what
// the error reporter writes can be compared.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "streams/ffs.h"
#include "paint/gxstate.h"
#include "runtime/gco_options.h"
#include "ps_harness.h"
#include "interp/exec.h"
#include "interp/ostack.h"
#include "interp/vmstate.h"
#include "runtime_fixture.h"
#include "interp/gstate.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#include "interp/psnative.h"
#include "interp/psseams.h"
#include "interp/psstr.h"
#include "interp/psvm.h"
#include "procsets/sysdict.h"

namespace sysdict_fixture {

// How the interpreter is brought up.
struct Options {
  uint32_t keepSetImageFill = 1;
  uint32_t noInternalDict = 0;
  uint32_t wantTextmode = 0;  // the device capability words
  uint32_t pdfmark = 0;
  bool bind = true;  // the binding after the build
  const char* stdinText = "";
  ::DeviceProc deviceProc = nullptr;
};

class SysInterp {
 public:
  explicit SysInterp(const Options& o = {}) : stdinText_(o.stdinText) {
    c = static_cast<InterpContext*>(rt_clalloc(sizeof(InterpContext)));
    c->host.KeepSetImageFill = o.keepSetImageFill;
    c->host.NoInternalDict = o.noInternalDict;
    c->host.DeviceProc = o.deviceProc;
    psminit_(c);
    gx_install(c);
    c->Exec = ExecNew(0, c);
    psnamini_(c);
    c->RandomSeed = 1;
    out_ = gco::Up<FFs>(FFsBufNewOwnedWriter());
    err_ = gco::Up<FFs>(FFsBufNewOwnedWriter());
    in_ = gco::Up<FFs>(FFsBufNew(stdinText_.data(), stdinText_.size()));
    c->StdOut = out_;
    c->StdErr = err_;
    c->StdIn = in_;
    ps_devcaps_setword(c, kDevCapsWantTextmode, o.wantTextmode);
    ps_devcaps_setword(c, kDevCapsPdfmark, o.pdfmark);
    VmState* level0 = ps_vmstate(c);
    ::Stack* gx = VmStateGxStack(level0);
    StackPushPtr(gx, GxStateNew(nullptr, c));
    ps_gxs_live(c, GxStateRecord(StackTopPtr<GxState>(gx)), 0, 0);
    VmStateSetGlobal(level0, 1);
    built = psldsysd(c);
    if (o.bind) psldsysd_bindops(c);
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
    return RunKeeping(text);
  }
  // The same on the operand stack as it is.
  ps_harness::Outcome RunKeeping(const std::string& text) { return ps_harness::RunText(c, text); }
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
  // True when systemdict's value of the name has the type.
  bool Has(const char* name, uint8_t type) {
    PsObject v;
    return ps_dictfind(SystemDictionary(), name, &v) == 0 && v.type == type;
  }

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

  std::string stdinText_;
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
