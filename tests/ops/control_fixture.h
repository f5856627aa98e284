// The operator fixture with what the tests of the control, type, VM and
// internal operators add: an operator that runs an object synchronously
// from native code, a run loop that carries a stop out of a native run on
// at job level (as the job monitor does), the standard error text, and a
// recording device procedure.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "ops/op_control.h"
#include "psops_fixture.h"

class ControlTest : public PsOpsTest {
 protected:
  // Test operators, in the host range.
  static constexpr int32_t kOpNativeExec = 690;

  void SetUp() override {
    PsOpsTest::SetUp();
    psregister_(ctx, kOpNativeExec, "nativeexec", NativeExec);
  }
  void TearDown() override {
    ctx->StdErr = nullptr;
    GCO_Discard(err_);
    err_ = nullptr;
    ctx->host.DeviceProc = nullptr;
    PsOpsTest::TearDown();
  }

  // nativeexec: pops an object, runs it with psexec_, then pushes 777 (so
  // a test sees whether the native caller went on).
  static void NativeExec(InterpContext* c, const PsObject*) {
    PsObject o;
    pspopobj(c, &o);
    psexec_(c, &o);
    pspushint(c, 777);
  }

  // Pushes the program on the execution stack as an executable file (its
  // text is kept until the test ends); answers the file's stream, which
  // DropProgram lets go.
  FFs* PushProgram(const std::string& program) {
    texts_.push_back(program);
    FFs* s = gco::Up<FFs>(FFsBufNew(texts_.back().data(), texts_.back().size()));
    PsObject f;
    ps_file(&f, s);
    f = ps_make(kPsFile, kPsExec, f.value);
    ExecPush(ctx->Exec, &f);
    return s;
  }
  void DropProgram(FFs* s) {
    if (ctx->TopInputFile == s) ctx->TopInputFile = nullptr;
    GCO_Discard(s);
  }
  // Runs the execution stack until it is empty or an error leaves the run;
  // answers that error's code, or null.
  rt_Code RunEngine() {
    return ErrorOf([&] {
      while (ExecRun(ctx->Exec) == 0) {
      }
    });
  }

  // Runs a program as the job monitor would for stops: a stop that left a
  // native run by an error goes on at job level (psstop_resume_); any
  // other error ends the run.
  ps_harness::Outcome RunResuming(const std::string& program, bool keepOperands = false) {
    if (!keepOperands) OSTACK_Drop(&ctx->OperandStack, OSTACK_Size(&ctx->OperandStack));
    ExecClear(ctx->Exec);
    FFs* s = PushProgram(program);
    ps_harness::Outcome r;
    for (;;) {
      rt_Code code = RunEngine();
      if (!code) break;
      int resumed = 0;
      if (rt_Code again = ErrorOf([&] { resumed = psstop_resume_(ctx, code); })) {
        code = again;
        resumed = 0;
      }
      if (!resumed) {
        r.error = rt_CodeName(code);
        break;
      }
    }
    ExecClear(ctx->Exec);
    DropProgram(s);
    r.stack = ps_harness::StackText(ctx);
    return r;
  }

  // Runs a program over the operands already on the stack.
  ps_harness::Outcome RunKeeping(const std::string& program) { return RunResuming(program, true); }

  // Collects what the interpreter writes to its standard error file.
  void CaptureErrors() {
    err_ = gco::Up<FFs>(FFsBufNewOwnedWriter());
    ctx->StdErr = err_;
  }
  std::string Errors() {
    int64_t n = 0;
    const uint8_t* data = FFsBufGetData(reinterpret_cast<FFsBuf*>(err_), &n, nullptr);
    return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
  }

  // A device procedure that records every call.
  struct DeviceCall {
    int32_t operation;
    PsObject record;
  };
  static inline std::vector<DeviceCall> calls;
  static int32_t Recorder(int32_t operation, void* record, InterpContext*) {
    DeviceCall c{operation, {}};
    if (record && (operation == 30 || operation >= 45))
      c.record = *static_cast<const PsObject*>(record);
    calls.push_back(c);
    return 1;
  }
  void RecordDevice() {
    calls.clear();
    ctx->host.DeviceProc = Recorder;
  }

  // The object a program leaves on top (null when it leaves nothing).
  PsObject TopAfter(const std::string& program) {
    const ps_harness::Outcome r = Run(program);
    EXPECT_EQ(r.error, "") << program;
    if (OSTACK_Size(&ctx->OperandStack) == 0) return PsObject{};
    return *OSTACK_At(&ctx->OperandStack, 0);
  }

 private:
  FFs* err_ = nullptr;
  std::deque<std::string> texts_;  // stays in place as it grows
};
