// Control operators: exec, if, ifelse, the loops and their frames, exit,
// stop, stopped, quit and the execution-stack queries, with the hostile
// cases of the frames (continuation operators out of their frames, what
// execstack hands out, exit and stop at the sentinel of a native run).
#include "control_fixture.h"
#include "interp/pscan.h"

namespace {

using Control = ControlTest;

TEST_F(Control, ExecIfIfelse) {
  Check({
      {"{ 1 2 add } exec", "3", ""},
      {"5 exec", "5", ""},
      {"/x exec", "/x", ""},
      {"(3 4 add) cvx exec", "7", ""},
      {"true { 1 } if", "1", ""},
      {"false { 1 } if", "", ""},
      {"1 { 1 } if", "1 {1}", "typecheck"},
      {"true [ 1 ] if", "true [1]", "typecheck"},
      {"{ 1 } if", "{1}", "stackunderflow"},
      {"true { 1 } { 2 } ifelse", "1", ""},
      {"false { 1 } { 2 } ifelse", "2", ""},
      {"{ 1 } { 2 } ifelse", "{1} {2}", "stackunderflow"},
      {"0 { 1 } { 2 } ifelse", "0 {1} {2}", "typecheck"},
      {"exec", "", "stackunderflow"},
  });
}

TEST_F(Control, LoopsAndExit) {
  Check({
      {"0 { 1 add dup 5 eq { exit } if } loop", "5", ""},
      {"{ exit } loop 7", "7", ""},
      {"1 loop", "1", "typecheck"},
      {"[ 1 ] loop", "[1]", "typecheck"},
      {"0 3 { 1 add } repeat", "3", ""},
      {"0 { 1 } repeat", "", ""},
      {"-1 { } repeat", "-1 {}", "rangecheck"},
      {"1.5 { } repeat", "1.5 {}", "typecheck"},
      {"5 { 1 exit } repeat 2", "1 2", ""},
      {"2 { 2 { 1 } repeat } repeat", "1 1 1 1", ""},
      {"1.0 1 3 { } for", "1.0 2.0 3.0", ""},
      {"0 0.5 1 { } for", "0.0 0.5 1.0", ""},
      {"1 -1 5 { } for", "", ""},
      {"3 -1 1 { } for", "3 2 1", ""},
      {"0 1.0 2 { } for", "0.0 1.0 2.0", ""},
      {"0 5 0 5 { pop 1 add dup 3 eq { exit } if } for", "3", ""},
      {"1 1 { } for", "1 1 {}", "stackunderflow"},
      {"(a) 1 2 { } for", "(a) 1 2 {}", "typecheck"},
      {"1 2 3 4 for", "1 2 3 4", "typecheck"},
      // Nested loops: exit ends the innermost only.
      {"0 1 2 { { exit } loop } for", "0 1 2", ""},
      {"3 { 0 1 { exit } repeat } repeat", "0 0 0", ""},
  });
}

TEST_F(Control, ForControlValueNeverWraps) {
  Check({
      {"2147483646 1 2147483647 { } for", "2147483646 2147483647", ""},
      {"-2147483647 -1 -2147483648 { } for", "-2147483647 -2147483648", ""},
      {"2147483647 2147483647 2147483647 { } for", "2147483647", ""},
      // Integral reals beyond the 32-bit range stay reals.
      {"0 0 1e10 3e10 { pop 1 add } for", "4", ""},
      {"0 0 3000000000.0 6000000000.0 { pop 1 add } for", "3", ""},
  });
}

TEST_F(Control, StoppedAndStop) {
  Check({
      {"{ stop } stopped", "true", ""},
      {"{ } stopped", "false", ""},
      {"{ stop } sysstopped", "true", ""},
      {"{ 1 stop 2 } stopped", "1 true", ""},
      {"5 stopped", "5 false", ""},
      {"{ 1 { stop } loop } stopped", "1 true", ""},
      {"{ { stop } stopped { 2 } if stop } stopped", "2 true", ""},
      {"{ { exit } loop 5 } stopped", "5 false", ""},
      {"0 { { exit } stopped } loop", "0", "invalidexit"},
      {"{ exit } stopped", "", "invalidexit"},
      {"stopped", "", "stackunderflow"},
      {"quit", "", "interrupt"},
  });
}

TEST_F(Control, UnframedExitAndStopScheduleQuit) {
  CaptureErrors();
  EXPECT_EQ(Run("1 exit 2").error, "interrupt");
  EXPECT_EQ(Errors(), "Exit: Fatal error: exit\n");
  EXPECT_EQ(Run("1 stop 2").error, "interrupt");
  EXPECT_EQ(Errors(), "Exit: Fatal error: exit\nStop: Fatal error: stop\n");
}

TEST_F(Control, ExecStackQueries) {
  Check({
      {"countexecstack { countexecstack } exec exch sub", "2", ""},
      {"0 array execstack", "[]", "rangecheck"},
      {"execstack", "", "stackunderflow"},
      {"5 execstack", "5", "typecheck"},
      {"3 array readonly execstack", "[null null null]", "invalidaccess"},
  });
}

TEST_F(Control, ExecstackHandsOutNoLiveFrames) {
  // The loop frame: file, tag, procedure, IN_loop, position, running body.
  const ps_harness::Outcome r = Run("{ 20 array execstack exit } loop");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.stack,
            "[-file- null {20 array execstack exit} --IN_loop-- 3 {20 array execstack exit}]");
  const PsObject a = *OSTACK_At(&ctx->OperandStack, 0);
  for (int32_t i = 0; i < a.length; ++i) {
    const PsObject& e = a.value.array[i];
    EXPECT_NE(e.type, kPsFrameTag);
    EXPECT_NE(e.type, kPsVoid);
    EXPECT_EQ(e.attributes & kPsRunning, 0) << i;
  }
  // The running body handed out runs as a fresh procedure; the copied
  // continuation operator refuses to act out of its frame.
  Check({
      {"/s 20 array def { s execstack pop exit } loop s 5 get xcheck", "true", ""},
      {"/s 20 array def { s execstack pop exit } loop s 3 get exec", "", "unregistered"},
      {"/s 20 array def { s execstack pop exit } loop s 1 get type", "nulltype", ""},
  });
  // Sentinels of native runs are handed out as null.
  const ps_harness::Outcome n = Run("{ 20 array execstack } nativeexec pop");
  EXPECT_EQ(n.error, "");
  EXPECT_EQ(n.stack.find("--"), std::string::npos) << n.stack;
}

TEST_F(Control, ExecstackIntoGlobalArrayChecksLocalEntries) {
  Check({
      {"true setglobal 3 array false setglobal { execstack } exec", "[null null null]",
       "invalidaccess"},
  });
}

TEST_F(Control, ContinuationOperatorsOutOfTheirFrames) {
  // Run by name, each finds no frame of its own and changes nothing.
  Check({
      {"IN_loop", "", "unregistered"},
      {"{ IN_loop } exec", "", "unregistered"},
      {"1 { IN_repeat } exec", "1", "unregistered"},
      {"1 2 3 { } { IN_for } exec", "1 2 3 {}", "unregistered"},
      {"IN_stopped", "", "unregistered"},
      {"{ IN_stopped } stopped", "", "unregistered"},
      {"{ IN_for } loop", "", "unregistered"},
      {"1 { IN_repeat } repeat", "", "unregistered"},
  });
  // The frame a document sees below it is a running procedure and its
  // position: IN_loop as the last element of a loop body leaves the loop
  // intact.
  EXPECT_EQ(Run("0 { 1 add dup 3 eq { exit } if IN_loop } loop").error, "unregistered");
}

TEST_F(Control, ContinuationErrorLeavesFrameWhole) {
  // The loop runs into the operand stack's maximum: the step raises
  // stackoverflow before it changes anything, the frame stays whole with
  // IN_for on top, and the loop goes on from the same value once there is
  // room again.
  FFs* s = PushProgram("1 1 70000 { } for");
  EXPECT_EQ(RunEngine(), Pse_Code(kPse_stackoverflow));
  const PsObject* top = ExecIndex(ctx->Exec, 0);
  ASSERT_EQ(top->type, kPsOperator);
  EXPECT_EQ(top->value.i, kOpINFor);
  EXPECT_TRUE(psframe_istag(ExecIndex(ctx->Exec, 5), kOpINFor));
  OSTACK* ops = &ctx->OperandStack;
  const int32_t first = OSTACK_Size(ops);
  EXPECT_EQ(OSTACK_At(ops, 0)->value.i, first);
  OSTACK_Drop(ops, first);
  EXPECT_EQ(RunEngine(), nullptr);
  EXPECT_EQ(OSTACK_Size(ops), 70000 - first);
  EXPECT_EQ(OSTACK_At(ops, 0)->value.i, 70000);
  EXPECT_EQ(OSTACK_At(ops, 70000 - first - 1)->value.i, first + 1);
  DropProgram(s);
}

TEST_F(Control, ExitAtNativeSentinelIsInvalid) {
  Check({
      {"{ { exit } nativeexec } loop", "", "invalidexit"},
      {"{ { { exit } loop 1 } nativeexec } exec", "1 777", ""},
  });
}

TEST_F(Control, StopLeavesNativeRunAndGoesOnOutside) {
  // Inside the native run a stopped context catches the stop there.
  EXPECT_EQ(RunResuming("{ { stop } stopped } nativeexec").stack, "true 777");
  // A stop that finds the native run's sentinel first leaves the run by an
  // error: the native caller never resumes (no 777), and the stop goes on
  // outside, to the document's stopped context.
  ps_harness::Outcome r = RunResuming("{ { 1 stop 2 } nativeexec 3 } stopped 4");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.stack, "1 true 4");
  EXPECT_EQ(ExecDepth(ctx->Exec), 0);
  // Nested native runs: each sentinel is left in turn.
  r = RunResuming("{ { { { stop } nativeexec } nativeexec } nativeexec } stopped");
  EXPECT_EQ(r.stack, "true");
  // Without a run loop that carries it on, the stop arrives as the error.
  r = Run("{ { stop } nativeexec } stopped");
  EXPECT_EQ(r.error, "Stop");
}

TEST_F(Control, StopFromAnInnerNativeRunIsCaughtInTheOuterOne) {
  // The inner native caller is left (no 777 from it); the outer run's own
  // stopped context catches the stop, and the outer caller goes on.
  EXPECT_EQ(Run("{ { { { stop } nativeexec } stopped } nativeexec } exec").stack, "true 777");
  // The same through an isolated run (gsave and save around it).
  psregister_(ctx, 693, "cannedexec", [](InterpContext* c, const PsObject*) {
    PsObject proc;
    pspopobj(c, &proc);
    psexec_canned(c, &proc, 0);
    pspushint(c, 777);
  });
  EXPECT_EQ(Run("{ { { stop } nativeexec } stopped } cannedexec").stack, "true 777");
  ps_harness::Outcome r = RunResuming("{ { 1 stop } cannedexec } stopped");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.stack, "true");
  EXPECT_EQ(pssavedepth(ctx), 0);
  EXPECT_EQ(ExecDepth(ctx->Exec), 0);
}

TEST_F(Control, StopOfAProcedureStreamLeavesTheOperatorThatRanIt) {
  // A stop (an error of the interpreter, not of the stream layer) that a
  // procedure target raises while writeobject writes or a filter is built
  // travels on to the enclosing stopped; it is no short write (ioerror).
  const char* kBig = "/big 60000 string def 1 setobjectformat ";
  EXPECT_EQ(RunResuming(std::string(kBig) +
                        "{ { pop pop stop } /NullEncode filter big 0 writeobject } stopped "
                        "/r exch def clear r")
                .stack,
            "true");
  EXPECT_EQ(RunResuming("{ { stop } /ASCIIHexDecode filter /EncryptDecode filter } stopped "
                        "/r exch def clear r")
                .stack,
            "true");
  EXPECT_EQ(
      RunResuming(std::string(kBig) + "{ pop pop 1 (x) add } /NullEncode filter big 0 writeobject")
          .error,
      "typecheck");
  // An abort (the host's interrupt) is no stream failure either: it leaves
  // the filter being built, and writeobject, as it is.
  psregister_(ctx, 697, "abortnow", [](InterpContext*, const PsObject*) {
    RT_THROW_ERR(kErr_Abort);
  });
  EXPECT_EQ(RunResuming("{ abortnow } /ASCIIHexDecode filter /EncryptDecode filter").error,
            rt_CodeName(Error_Code(kErr_Abort)));
  EXPECT_EQ(RunResuming(std::string(kBig) +
                        "{ pop pop abortnow } /NullEncode filter big 0 writeobject")
                .error,
            rt_CodeName(Error_Code(kErr_Abort)));
}

TEST_F(Control, AnErrorTakesANativeRunsRestWithIt) {
  // An error that leaves a native run takes the run's frames and sentinel
  // off the execution stack (its native caller is gone); the stop of an
  // error handler at job level then reaches the stopped outside it, and the
  // native caller is not resumed (no 777).
  FFs* s = PushProgram("{ { 1 0 idiv } nativeexec } stopped");
  EXPECT_NE(RunEngine(), nullptr);
  bool sentinel = false;
  for (int32_t i = 0; i < ExecDepth(ctx->Exec); ++i)
    sentinel = sentinel || psexec_issentinel(ExecIndex(ctx->Exec, i));
  EXPECT_FALSE(sentinel);
  EXPECT_EQ(ErrorOf([&] { psstop_(ctx); }), nullptr);
  EXPECT_EQ(RunEngine(), nullptr);
  EXPECT_EQ(ps_harness::StackText(ctx), "1 0 true");
  DropProgram(s);
}

TEST_F(Control, StoppedFramesAsTheJobMonitorCountsThem) {
  int32_t seen = -1;
  static int32_t* out;
  out = &seen;
  psregister_(ctx, 691, "countstopped",
              [](InterpContext* c, const PsObject*) { *out = psstopped_usercount_(c); });
  Run("{ { { countstopped } sysstopped } stopped } stopped");
  EXPECT_EQ(seen, 2);
  Run("countstopped");
  EXPECT_EQ(seen, 0);
}

TEST_F(Control, ForallFrame) {
  // psforall_start_ and its continuation operator, with the slot of
  // IN_forall given to them for the test.
  PsOperatorProc family = ExecOpProc(ctx->Exec, kOpINForall);
  ExecSetOpProc(ctx->Exec, kOpINForall, op_IN_forall);
  psregister_(ctx, 692, "tforall", [](InterpContext* c, const PsObject*) { psforall_start_(c); });
  Check({
      {"[ 1 2 3 ] { } tforall", "1 2 3", ""},
      {"(ab) { } tforall", "97 98", ""},
      {"0 [ 1 2 3 ] { add } tforall", "6", ""},
      {"0 << /a 1 /b 2 /c 3 >> { exch pop add } tforall", "6", ""},
      // Nested over the same dictionary: each keeps its own place.
      {"/d << /a 1 /b 2 >> def 0 d { pop pop d { pop pop 1 add } tforall } tforall", "4", ""},
      {"[ 1 2 3 ] { exit } tforall", "1", ""},
      {"[ 1 2 ] { dup 2 eq { exit } if } tforall 9", "1 2 9", ""},
      {"1 { } tforall", "1 {}", "typecheck"},
      {"(ab) executeonly { } tforall", "(ab) {}", "invalidaccess"},
      {"IN_forall", "", "unregistered"},
      {"[ 1 ] { IN_forall } tforall", "1", "unregistered"},
  });
  ExecSetOpProc(ctx->Exec, kOpINForall, family);
}

TEST_F(Control, EndOfRunFrame) {
  RecordDevice();
  PsObject name;
  PSSTR_NewAlloc(ctx, "doc.ps", 6, &name);
  psrun_pushend_(ctx, &name, 1);
  EXPECT_EQ(ExecDepth(ctx->Exec), 3);
  ExecPop(ctx->Exec);  // END_run as the engine pops it
  op_END_run(ctx, nullptr);
  EXPECT_EQ(ExecDepth(ctx->Exec), 0);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].operation, 32);
  // Out of its frame END_run touches nothing (not even a string below it).
  PsObject s;
  PSSTR_NewAlloc(ctx, "x", 1, &s);
  ExecPush(ctx->Exec, &s);
  EXPECT_EQ(ErrorOf([&] { op_END_run(ctx, nullptr); }), Pse_Code(kPse_unregistered));
  EXPECT_EQ(ExecDepth(ctx->Exec), 1);
  ExecClear(ctx->Exec);
}

TEST_F(Control, RegisteredNamesAreTheSystemNames) {
  for (int32_t n : {44, 45, 46, 47, 48, 49, 50, 63, 64, 72, 84, 85, 101, 131, 162, 163, 175, 272,
                    298, 299, 320, 324, 326, 327, 369, 370}) {
    const char* name = ExecOpName(ctx->Exec, n);
    ASSERT_NE(name, nullptr) << n;
    EXPECT_STREQ(name, PSCAN_SystemName(n)) << n;
    EXPECT_NE(ExecOpProc(ctx->Exec, n), nullptr) << n;
  }
  for (int32_t n : {524, 525, 526, 527, 542}) EXPECT_NE(ExecOpProc(ctx->Exec, n), nullptr) << n;
}

}  // namespace
