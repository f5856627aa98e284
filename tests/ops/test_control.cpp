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

TEST_F(Control, ForAtTheEndsOfTheIntegerRange) {
  Check({
      {"2147483645 1 2147483647 { } for", "2147483645 2147483646 2147483647", ""},
      {"-2147483648 1 -2147483646 { } for", "-2147483648 -2147483647 -2147483646", ""},
      {"-2147483646 -1 -2147483648 { } for", "-2147483646 -2147483647 -2147483648", ""},
      {"2147483647 -1 2147483645 { } for", "2147483647 2147483646 2147483645", ""},
      // The next value would leave the range: the loop ends after the last
      // one inside it.
      {"-2147483648 -2147483648 -2147483648 { } for", "-2147483648", ""},
      {"-2147483648 2147483647 2147483647 { } for", "-2147483648 -1 2147483646", ""},
      {"2147483647 -2147483648 -2147483648 { } for", "2147483647 -1", ""},
      {"0 -2147483648 -2147483648 { } for", "0 -2147483648", ""},
      {"-2147483648 1 2147483647 { exit } for", "-2147483648", ""},
      // Limits already passed, and a limit met exactly.
      {"5 1 4 { } for", "", ""},
      {"5 -1 6 { } for", "", ""},
      {"5 -1 5 { } for", "5", ""},
      {"-5 2 -4 { } for", "-5", ""},
      // A zero increment counts as rising: it runs until exit while the
      // value is not above the limit.
      {"0 1 0 1 { pop 1 add dup 4 eq { exit } if } for", "4", ""},
      {"0 1 0 -1 { pop 1 add dup 4 eq { exit } if } for", "0", ""},
  });
}

TEST_F(Control, ForWithReals) {
  Check({
      {"0.5 0.25 1.25 { } for", "0.5 0.75 1.0 1.25", ""},
      {"1.0 -0.5 0.0 { } for", "1.0 0.5 0.0", ""},
      {"1 0.5 2 { } for", "1.0 1.5 2.0", ""},
      {"1 1 2.0 { } for", "1.0 2.0", ""},
      {"3 -1 1.5 { } for", "3.0 2.0", ""},
      // Single-precision sums: 0.1 three times reaches the limit 0.3
      // exactly (in double precision it would pass it).
      {"0 0 0.1 0.3 { pop 1 add } for", "4", ""},
      {"0 0 1e-7 1e-6 { pop 1 add } for", "10", ""},
      // -0.0 counts as rising, like 0.
      {"0 1 -0.0 1 { pop 1 add dup 3 eq { exit } if } for", "3", ""},
      {"0 1.0 -0.0 0.5 { pop 1 add } for", "0", ""},
  });
}

TEST_F(Control, LoopsGrowTheOperandStack) {
  // Each loop pushes past the operand stack's first capacity, so some of
  // its rounds find no room and take the growing path.
  Check({
      {"[ 1 1 3000 { } for ] dup length exch 0 exch { add } forall", "3000 4501500", ""},
      {"[ 0.5 1 3000 { } for ] dup length exch 2999 get", "3000 2999.5", ""},
      {"[ 3000 { 7 } repeat ] dup length exch 0 exch { add } forall", "3000 21000", ""},
      {"[ 0 { 1 add dup dup 3000 eq { exit } if } loop ] length", "3001", ""},
      {"[ 3000 array { } forall ] length", "3000", ""},
      {"[ 3000 string { } forall ] length", "3000", ""},
      {"/d 2000 dict def 0 1 1999 { d exch dup 1 add put } for "
       "[ d { } forall ] dup length exch 0 exch { add } forall",
       "4000 4000000", ""},
  });
}

TEST_F(Control, StackOverflowInsideLoops) {
  // At the operand stack's maximum the step raises stackoverflow before it
  // pushes anything: a dictionary's key never goes without its value.
  for (const char* fill : {"", "0 "}) {
    const std::string program =
        std::string("/d 40000 dict def 0 1 39999 { d exch 1 put } for ") + fill + "d { } forall";
    FFs* s = PushProgram(program);
    EXPECT_EQ(RunEngine(), Pse_Code(kPse_stackoverflow)) << fill;
    const PsObject* top = ExecIndex(ctx->Exec, 0);
    ASSERT_EQ(top->type, kPsOperator);
    EXPECT_EQ(top->value.i, kOpINForall);
    OSTACK* ops = &ctx->OperandStack;
    const int32_t pushed = OSTACK_Size(ops) - (*fill ? 1 : 0);
    EXPECT_EQ(pushed % 2, 0) << fill;
    EXPECT_EQ(OSTACK_At(ops, 0)->type, kPsInteger);  // the value 1
    EXPECT_EQ(OSTACK_At(ops, 0)->value.i, 1);
    ExecClear(ctx->Exec);
    OSTACK_Drop(ops, OSTACK_Size(ops));
    DropProgram(s);
  }
  for (const char* program : {"{ 1 } loop", "1000000 { 1 } repeat", "0 1 1000000 { } for",
                              "0.0 1 1000000 { } for",
                              "0 1 2000 { } for 65000 string { } forall",
                              "0 1 2000 { } for 65000 array { } forall"})
    EXPECT_EQ(Run(program).error, "stackoverflow") << program;
}

TEST_F(Control, LoopStepAtTheExecutionStackMaximum) {
  // Recursion takes the execution stack near its maximum before a for
  // starts; at some depth the step's own room check fails: it raises
  // execstackoverflow with the frame whole and IN_for on top. A level takes
  // four entries and each stopped around the recursion five, so that with 0
  // to 3 of them some run meets the step's check exactly.
  Run("/r { dup 0 gt { 1 sub r 0 pop } { pop 0 1 1 3 { add } for } ifelse } def");
  bool seen = false;
  for (int32_t depth = 900; depth < 1100 && !seen; ++depth) {
    for (int32_t wraps = 0; wraps < 4 && !seen; ++wraps) {
      std::string program = std::to_string(depth) + " r";
      for (int32_t k = 0; k < wraps; ++k) program = "{ " + program + " } stopped pop";
      FFs* s = PushProgram(program);
      const rt_Code code = RunEngine();
      if (code) {
        EXPECT_EQ(code, Pse_Code(kPse_execstackoverflow)) << program;
        const PsObject* top = ExecIndex(ctx->Exec, 0);
        seen = top->type == kPsOperator && top->value.i == kOpINFor &&
               psframe_istag(ExecIndex(ctx->Exec, 5), kOpINFor);
      } else {
        EXPECT_EQ(ps_harness::StackText(ctx), "6") << program;
      }
      ExecClear(ctx->Exec);
      OSTACK_Drop(&ctx->OperandStack, OSTACK_Size(&ctx->OperandStack));
      DropProgram(s);
    }
  }
  EXPECT_TRUE(seen);
}

TEST_F(Control, LoopFramesTakenApartRaiseUnregistered) {
  // Native code that changes a loop's frame while its body runs: the next
  // step finds the frame is not its own and raises unregistered. While the
  // body runs, entries 0 and 1 are the body and its position, 2 is the
  // continuation operator and the frame lies below it (top first: the
  // procedure, then for's limit, increment, control value and tag;
  // forall's container, index and tag; repeat's count and tag; loop's tag).
  psregister_(ctx, 694, "tamper", [](InterpContext* c, const PsObject*) {
    const int32_t k = pspopint(c);
    PsObject o;
    pspopobj(c, &o);
    *ExecIndex(c->Exec, k) = o;
  });
  psregister_(ctx, 695, "copyentry", [](InterpContext* c, const PsObject*) {
    const int32_t to = pspopint(c);
    const int32_t from = pspopint(c);
    *ExecIndex(c->Exec, to) = *ExecIndex(c->Exec, from);
  });
  Check({
      {"1 1 3 { 5 3 tamper } for", "1", "unregistered"},
      {"1 1 3 { 1.5 4 tamper } for", "1", "unregistered"},
      {"1 1 3 { null 5 tamper } for", "1", "unregistered"},
      {"1 1 3 { (a) 6 tamper } for", "1", "unregistered"},
      {"1.0 1 3 { 2 6 tamper } for", "1.0", "unregistered"},
      {"1 1 3 { null 7 tamper } for", "1", "unregistered"},
      // The tag of another loop's frame is no tag of for.
      {"1 { 1 1 3 { 13 7 copyentry } for } repeat", "1", "unregistered"},
      {"3 { null 5 tamper } repeat", "", "unregistered"},
      {"3 { 1.0 4 tamper } repeat", "", "unregistered"},
      {"3 { 0 3 tamper } repeat", "", "unregistered"},
      {"{ null 4 tamper } loop", "", "unregistered"},
      {"{ 1 3 tamper } loop", "", "unregistered"},
      {"[ 1 2 ] { pop null 6 tamper } forall", "", "unregistered"},
      {"[ 1 2 ] { pop 1.0 5 tamper } forall", "", "unregistered"},
      {"[ 1 2 ] { pop 7 4 tamper } forall", "", "unregistered"},
      {"[ 1 2 ] { pop 7 3 tamper } forall", "", "unregistered"},
      {"<< /a 1 /b 2 >> { pop pop null 6 tamper } forall", "", "unregistered"},
      {"<< /a 1 /b 2 >> { pop pop (x) 5 tamper } forall", "", "unregistered"},
  });
  // The frame checked does not outlast the tampering: a frame put back
  // before the round ends goes on.
  EXPECT_EQ(Run("0 1 1 3 { add 7 7 copyentry } for").stack, "6");
}

TEST_F(Control, ForallOverArraysStringsAndPackedArrays) {
  Check({
      {"[ 1 (a) /n ] { } forall", "1 (a) /n", ""},
      {"{ 1 2 add } { } forall", "1 2 add", ""},
      {"true setpacking { 1 2 3 } false setpacking { } forall", "1 2 3", ""},
      {"true setpacking { 1 2 3 } false setpacking 1 2 getinterval { } forall", "2 3", ""},
      {"[ 1 2 3 4 5 ] 1 3 getinterval { } forall", "2 3 4", ""},
      {"(abcde) 1 2 getinterval { } forall", "98 99", ""},
      {"[ ] { 1 } forall () { 1 } forall", "", ""},
      // The procedure sees stores into the array as the walk reaches them.
      {"/a [ 1 2 3 ] def a { a 2 99 put } forall", "1 2 99", ""},
      {"/s (abc) def s { s 2 65 put } forall", "97 98 65", ""},
      {"0 [ 1 2 3 ] { add } forall", "6", ""},
  });
}

namespace {

// Keys seen by the procedure of a dictionary forall, and the keys the walk
// rule names for each next step (a null object for the end of the walk).
std::vector<PsObject> gGot, gExpected;

// The entry the rule of the dictionary walk hands out next from a place:
// the bucket, and 0 at its start, else 1 + the number of nodes that
// followed the entry handed out last (the node counted from the end of
// the chain, the chain counted again at every step); null at the end.
const PsDictEntry* RuleNext(const HTABLE* t, uint32_t bucket, uint32_t place) {
  for (; bucket < t->bucketCount; ++bucket, place = 0) {
    if (place == 1) continue;
    HtNode* head = t->buckets[bucket];
    uint32_t length = 0;
    for (HtNode* n = head; n; n = n->next) ++length;
    if (length == 0) continue;
    const uint32_t after = place == 0 ? length : place - 1;
    const uint32_t k = after < length ? length - after : 0;
    HtNode* node = head;
    for (uint32_t j = 0; j < k; ++j) node = node->next;
    return static_cast<const PsDictEntry*>(node->entry);
  }
  return nullptr;
}

bool SameKey(const PsObject& a, const PsObject& b) {
  return a.type == b.type && (a.type == kPsNull || a.value.bits == b.value.bits);
}

}  // namespace

TEST_F(Control, DictionaryForallFollowsTheWalkRuleWhileKeysChange) {
  // `got` records the key the round was given (below the value on the
  // operand stack); `expectnext`, the last thing of the round, records what
  // the rule names next from the place in the frame (while the body runs:
  // entry 4 the dictionary, 5 the index, 6 the tag).
  psregister_(ctx, 694, "got", [](InterpContext* c, const PsObject*) {
    gGot.push_back(*OSTACK_At(&c->OperandStack, 1));
  });
  psregister_(ctx, 695, "expectnext", [](InterpContext* c, const PsObject*) {
    const PsObject* dict = ExecIndex(c->Exec, 4);
    const PsObject* index = ExecIndex(c->Exec, 5);
    const PsObject* tag = ExecIndex(c->Exec, 6);
    ASSERT_EQ(dict->type, kPsDict);
    ASSERT_TRUE(psframe_istag(tag, kOpINForall));
    const uint32_t place = (uint32_t{index->level} << 16) | index->offset;
    const PsDictEntry* e = RuleNext(dict->value.dict->table, psframe_state(tag), place);
    gExpected.push_back(e ? e->key : PsObject{});
  });
  const std::string kIntegers = "/n 0 def /d 200 dict def 0 1 149 { d exch dup put } for ";
  // Few buckets for many keys: chains of several nodes.
  const std::string kChains = "/n 0 def /d 4 dict def 0 1 299 { 7919 mul 65521 mod d exch 1 put } for ";
  const std::string kNames = "/n 0 def /d 50 dict def 0 1 199 { 10 string cvs cvn d exch 1 put } for ";
  struct Case {
    std::string setup;
    const char* change;  // with the key in k
  } cases[] = {
      {kIntegers, ""},
      {kChains, ""},
      {kNames, ""},
      {kIntegers, "d k undef"},
      {kChains, "d k undef"},
      {kNames, "d k undef"},
      {kIntegers, "k 100000 lt { d k 100000 add 0 put } if"},
      {kChains, "k 100000 lt { d k 100000 add 0 put } if"},
      {kChains, "d k undef k 100000 lt { d k 100000 add 0 put } if"},
      {kChains, "d k 3 mul 65521 mod undef"},
      {kChains, "d k 7919 add 65521 mod undef d k 1 add 65521 mod undef"},
      {kIntegers, "k 50 eq { 0 1 149 { d exch undef } for } if"},
      {kChains, "/n n 1 add def n 150 eq { d { pop d exch undef } forall } if"},
      {kNames, "d k undef d k 1 put"},
  };
  for (const Case& c : cases) {
    gGot.clear();
    gExpected.clear();
    const std::string program =
        c.setup + "d { got pop /k exch def " + c.change + " expectnext } forall";
    const ps_harness::Outcome r = Run(program);
    ASSERT_EQ(r.error, "") << program;
    ASSERT_FALSE(gGot.empty()) << program;
    ASSERT_EQ(gExpected.size(), gGot.size()) << program;
    for (size_t i = 0; i + 1 < gGot.size(); ++i)
      EXPECT_TRUE(SameKey(gExpected[i], gGot[i + 1])) << program << " round " << i;
    EXPECT_EQ(gExpected.back().type, kPsNull) << program;
  }
  // Without changes every key comes once.
  gGot.clear();
  Run(kChains + "d { got pop pop expectnext } forall");
  EXPECT_EQ(gGot.size(), 300u);
  gGot.clear();
  gExpected.clear();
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
