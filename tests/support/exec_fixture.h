// A GoogleTest fixture over the engine harness (exec_harness.h): a started
// interpreter with test operators, helpers to run PostScript text and to
// look at the stacks, and the leak check of RuntimeTest.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "exec_harness.h"
#include "runtime_fixture.h"

class ExecTest : public RuntimeTest {
 protected:
  void BindMore() override {
    Pse_Code(0);
    Psfe_Code(0);
    // One full run binds every class the engine uses (streams of executing
    // strings and their property set included), so that what binding keeps
    // until GCO_Done is not counted as a leak.
    InterpContext* c = exec_harness::Start();
    const std::string text = "(1 pop) cvx exec { 1 } exec << >> [ ] pop pop";
    PsObject f = exec_harness::TextFile(text);
    ExecPush(c->Exec, &f);
    ExecRun(c->Exec);
    GCO_Discard(f.value.file);
    pssave_(c);
    psrestor_(c, 1);
    exec_harness::Stop(c);
  }
  void SetUp() override {
    RuntimeTest::SetUp();
    ctx = exec_harness::Start();
    e = ctx->Exec;
  }
  void TearDown() override {
    for (FFs* s : streams_) GCO_Discard(s);
    exec_harness::Stop(ctx);
    RuntimeTest::TearDown();
  }

  // Pushes an executable file reading the text on the execution stack.
  void PushText(const std::string& text) {
    texts_.push_back(text);
    PsObject f = exec_harness::TextFile(texts_.back());
    streams_.push_back(f.value.file);
    ExecPush(e, &f);
  }
  // Runs until the execution stack is empty; the code of the error that
  // ended the run, or null.
  rt_Code RunAll() {
    rt_TryBlock blk;
    RT_TRY(blk) {
      while (ExecRun(e) == 0) {
      }
    }
    RT_CATCH(blk) { return blk.code; }
    return nullptr;
  }
  rt_Code Run(const std::string& text) {
    PushText(text);
    return RunAll();
  }
  int32_t Depth() { return OSTACK_Size(&ctx->OperandStack); }
  PsObject Top(int32_t d = 0) { return *OSTACK_At(&ctx->OperandStack, d); }
  int32_t IntAt(int32_t d = 0) {
    PsObject o = Top(d);
    EXPECT_EQ(o.type, kPsInteger);
    return o.value.i;
  }
  // The operand stack, bottom first, as integers (other types as -9999).
  std::vector<int32_t> Operands() {
    std::vector<int32_t> v;
    for (int32_t d = Depth() - 1; d >= 0; --d) {
      PsObject o = Top(d);
      v.push_back(o.type == kPsInteger   ? o.value.i
                  : o.type == kPsBoolean ? 1000 + o.value.i
                                         : -9999);
    }
    return v;
  }
  static std::string NameText(const PsObject& o) { return std::string(o.value.name, o.length); }
  PsObject Int(int32_t n) {
    PsObject o;
    ps_int(&o, n);
    return o;
  }
  PsObject ExecName(const char* text) {
    PsObject o;
    psnamobj_(ctx, &o, text, static_cast<int32_t>(std::strlen(text)));
    return ps_make(kPsName, kPsExec, o.value, o.length);
  }
  PsDict* SystemDict() { return pssystemdict_(ctx)->value.dict; }
  static rt_Code Code(int k) { return Pse_Code(k); }

  InterpContext* ctx = nullptr;
  Exec* e = nullptr;

 private:
  std::deque<std::string> texts_;
  std::vector<FFs*> streams_;
};
