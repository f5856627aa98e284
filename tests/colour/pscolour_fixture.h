// A fixture for the PostScript side of the colour layer: a started
// interpreter with every operator family (ps_harness), helpers that run
// PostScript text and hand back the object it leaves, and the leak check
// of RuntimeTest.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "interp/ostack.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#include "ps_harness.h"
#include "runtime_fixture.h"

class PsColourTest : public RuntimeTest {
 protected:
  void BindMore() override {
    Pse_Code(0);
    Psfe_Code(0);
    // One run binds every class the interpreter uses, so that what binding
    // keeps until GCO_Done is not counted as a leak.
    ps_harness::Interp warm;
    warm.Run("1 2 add (x) cvx exec [ 1 ] << /a 1 >> { } forall 1 dict /b 2 put 1 0 idiv");
    WarmMore(warm.c);
  }
  // Subclasses bind further classes on the warm interpreter.
  virtual void WarmMore(InterpContext*) {}
  void SetUp() override {
    RuntimeTest::SetUp();
    interp_ = std::make_unique<ps_harness::Interp>();
    ctx = interp_->c;
  }
  void TearDown() override {
    interp_.reset();
    RuntimeTest::TearDown();
  }

  ps_harness::Outcome Run(const std::string& program) { return interp_->Run(program); }
  // The object a program leaves on top of the operand stack (it stays in
  // VM); the program must not fail.
  PsObject Obj(const std::string& program) {
    const ps_harness::Outcome r = Run(program);
    EXPECT_EQ(r.error, "") << program;
    PsObject o;
    ps_null(&o);
    if (OSTACK_Size(&ctx->OperandStack) > 0) pspopobj(ctx, &o);
    return o;
  }
  int32_t Depth() { return OSTACK_Size(&ctx->OperandStack); }
  static std::string Name(rt_Code code) { return code ? rt_CodeName(code) : ""; }

  InterpContext* ctx = nullptr;

 private:
  std::unique_ptr<ps_harness::Interp> interp_;
};
