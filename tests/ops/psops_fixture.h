// A GoogleTest fixture over the PostScript harness (ps_harness.h): a fresh
// interpreter per test, table runs of (program, expected stack, expected
// error), and the leak check of RuntimeTest.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ps_harness.h"
#include "runtime_fixture.h"
#include "interp/psmatrix.h"

// One table row: the program, the operand stack it leaves as == text
// (bottom first) and the error it raises ("" for none). After an error the
// stack shows what the failing operator left.
struct PsCase {
  const char* program;
  const char* stack;
  const char* error;
};

class PsOpsTest : public RuntimeTest {
 protected:
  void BindMore() override {
    Pse_Code(0);
    Psfe_Code(0);
    // One run binds every class the interpreter uses, so that what binding
    // keeps until GCO_Done is not counted as a leak.
    ps_harness::Interp warm;
    warm.Run("1 2 add (x) cvx exec [ 1 ] << /a 1 >> { } forall 1 dict /b 2 put 1 0 idiv");
  }
  void SetUp() override {
    RuntimeTest::SetUp();
    interp_ = std::make_unique<ps_harness::Interp>();
    ctx = interp_->c;
  }
  void TearDown() override {
    interp_.reset();
    RuntimeTest::TearDown();
  }

  // Runs a program with the identity CTM.
  ps_harness::Outcome Run(const std::string& program) {
    static const float kIdentity[6] = {1, 0, 0, 1, 0, 0};
    std::memcpy(psctm_(ctx), kIdentity, sizeof kIdentity);
    return interp_->Run(program);
  }

  void Check(const std::vector<PsCase>& cases) {
    for (const PsCase& c : cases) {
      const ps_harness::Outcome r = Run(c.program);
      EXPECT_EQ(r.stack, c.stack) << "program: " << c.program;
      EXPECT_EQ(r.error, c.error) << "program: " << c.program;
    }
  }

  InterpContext* ctx = nullptr;

 private:
  std::unique_ptr<ps_harness::Interp> interp_;
};
