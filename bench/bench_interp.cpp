// Interpreter throughput: scans and executes a loop-heavy PostScript program
// (arithmetic, dictionary lookups, procedure calls, a recursive procedure)
// and prints the objects executed per second. The operators are the small
// test set of tests/support/exec_harness.h until the operator families
// exist.

#include <chrono>
#include <cstdio>
#include <string>

#include "gco/gco.h"
#include "gco/rt_error.h"
#include "tests/support/exec_harness.h"

namespace {

const char kProgram[] =
    "/n 0 def\n"
    "/inc { n 1 add /n exch def } def\n"
    "/sq { dup mul } def\n"
    "/fib { dup 2 lt { } { dup 1 sub fib exch 2 sub fib add } ifelse } def\n"
    "/counters 10 dict def\n"
    "counters begin /hits 0 def end\n"
    "/body { pop inc 3 sq 4 sq add pop counters begin hits 1 add /hits exch def end } def\n"
    "1 1 300000 { body } for\n"
    "20 { 18 fib pop } repeat\n"
    "n\n";

// Runs the program once; answers the objects executed (counted in budgets
// of kSlice objects, the last one partly) and the result on the stack.
int64_t RunOnce(double* seconds, int32_t* result) {
  constexpr uint32_t kSlice = 10000;
  InterpContext* c = exec_harness::Start();
  const std::string text = kProgram;
  PsObject file = exec_harness::TextFile(text);
  ExecPush(c->Exec, &file);
  ExecSetStepLimit(c->Exec, kSlice - 1);
  int64_t objects = 0;
  const auto start = std::chrono::steady_clock::now();
  rt_TryBlock blk;
  RT_TRY(blk) {
    while (ExecRun(c->Exec) == 0) objects += kSlice;
  }
  RT_CATCH(blk) { std::fprintf(stderr, "error: %s\n", blk.message); }
  const auto stop = std::chrono::steady_clock::now();
  *seconds = std::chrono::duration<double>(stop - start).count();
  PsObject* top = OSTACK_At(&c->OperandStack, 0);
  *result = top && top->type == kPsInteger ? top->value.i : -1;
  GCO_Discard(file.value.file);
  exec_harness::Stop(c);
  return objects;
}

}  // namespace

int main() {
  GCO_Init();
  Error_Code(kErr_Unknown);
  double best = 0;
  int64_t objects = 0;
  int32_t result = 0;
  for (int round = 0; round < 3; ++round) {
    double seconds = 0;
    objects = RunOnce(&seconds, &result);
    const double rate = seconds > 0 ? objects / seconds : 0;
    if (rate > best) best = rate;
  }
  std::printf("interpreter: %lld objects per run (result %d), %.1f million objects/s\n",
              static_cast<long long>(objects), result, best / 1e6);
  GCO_Done();
  return 0;
}
