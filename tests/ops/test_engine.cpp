// The execution engine's fast paths against the operators' own meaning:
// dictionaries and the name table growing under load (with a forall and a
// restore in the middle of it), the binding cache of names through def,
// undef, begin, end and restore (a dictionary begun again after a change
// of its keys, def through the binding), the operators run in place
// (results, errors, rolls against the operator, operands pushed in place
// as the next operator sees them, a host's replacement), procedures that
// end going back to their callers, and the step budget while a procedure
// is stepped in place.
#include <random>
#include <string>

#include "psops_fixture.h"
#include "interp/exec.h"
#include "interp/psdict.h"

namespace {

using EngineTest = PsOpsTest;

TEST_F(EngineTest, DictionariesStayRightWhileTheyGrow) {
  Check({
      // Integer keys far past the requested size, every one found again.
      {"/d 1 dict def 0 1 4999 { d exch dup 3 mul put } for "
       "0 0 1 4999 { d exch get add } for d length",
       "37492500 5000", ""},
      // Name keys made by cvn, and a lookup of each through the dictionary stack.
      {"/n 1 dict def 0 1 2999 { dup 12 string cvs cvn exch n 3 1 roll put } for "
       "n begin 0 0 1 2999 { 12 string cvs cvx exec add } for end n length",
       "4498500 3000", ""},
      // String keys are the same keys as the names.
      {"/s 2 dict def 0 1 999 { dup 8 string cvs exch s 3 1 roll put } for "
       "s /517 get s (999) get s length",
       "517 999 1000", ""},
      // Removals and re-insertions while the table grows.
      {"/r 1 dict def 0 1 1999 { r exch 1 put } for 0 2 1999 { r exch undef } for "
       "r length 0 0 1 1999 { r exch known { 1 } { 0 } ifelse add } for "
       "0 2 1999 { r exch 2 put } for r length",
       "1000 1000 2000", ""},
  });
}

TEST_F(EngineTest, ForallVisitsEveryEntryOnceWhileItsProcedureAddsKeys) {
  // Every entry met adds a key, far past the dictionary's buckets: the
  // enumeration meets each of the first hundred keys exactly once, and the
  // dictionary grows once it is done.
  Check({
      {"/d 4 dict def 0 1 99 { d exch 0 put } for "
       "/seen 100 array def 0 1 99 { seen exch 0 put } for "
       "d { pop dup 100 lt { seen exch 2 copy get 1 add put d 1000 d length add 0 put } "
       "{ pop } ifelse } forall "
       "true seen { 1 eq and } forall d length "
       "2000 1 2999 { d exch 0 put } for d length",
       "true 200 1200", ""},
  });
}

TEST_F(EngineTest, RestoreAcrossGrowthLeavesTheDictionaryWhole) {
  Check({
      // A dictionary older than the save grows inside it; the restore takes
      // the keys out again, and the dictionary grows again afterwards.
      {"/d 1 dict def d 0 0 put save 1 1 2999 { d exch dup put } for restore "
       "d length d 0 get 0 1 1 2999 { d exch known { 1 } { 0 } ifelse add } for "
       "0 1 2999 { d exch dup put } for d length d 2999 get",
       "1 0 0 3000 2999", ""},
      // Nested levels, growth in the inner one only.
      {"/e 1 dict def save e /a 1 put save 0 1 999 { e exch 0 put } for e length exch restore "
       "e length 3 -1 roll restore e length",
       "1001 1 0", ""},
      // A global dictionary keeps what a level added.
      {"true setglobal /g 1 dict def false setglobal save 0 1 999 { g exch dup put } for "
       "restore g length g 999 get",
       "1000 999", ""},
  });
}

TEST_F(EngineTest, TheNameTableGrowsAndInternsEachTextOnce) {
  const HTABLE* names = ctx->NameTable->table;
  const uint32_t before = names->bucketCount;
  Check({{"0 1 19999 { 10 string cvs cvn pop } for (x7) cvn /x7 eq (x19999) cvn /x19999 eq",
          "true true", ""}});
  EXPECT_GT(names->bucketCount, before);
  EXPECT_LE(names->count, names->bucketCount);
  EXPECT_EQ(psname_(ctx, "x12345", 6, 0), psname_(ctx, "x12345", 6, 1));
}

TEST_F(EngineTest, BindingsFollowDefUndefBeginEndAndRestore) {
  Check({
      // A dictionary pushed over the holder shadows it, and the shadow goes with end.
      {"/x 1 def /p { x } def p /d 1 dict def d begin /x 2 def p end p", "1 2 1", ""},
      // A key defined in the dictionary above after the first lookup.
      {"/y 1 def /q { y } def 1 dict begin q /y 9 def q end q", "1 9 1", ""},
      // undef uncovers the binding below.
      {"/z 1 def /r { z } def 2 dict begin /z 5 def r currentdict /z undef r end", "5 1", ""},
      // restore takes a definition back; the binding follows.
      {"/w 1 def /s { w } def save /w 7 def s exch restore s", "7 1", ""},
      // A key that a restore takes out of a dictionary above.
      {"/v 1 def /t { v } def 2 dict begin save /v 3 def t exch restore t end", "3 1", ""},
      // begin and end round a loop keep every definition in its place.
      {"/c 1 dict def c begin /hits 0 def end "
       "1 1 100 { pop c begin /hits hits 1 add def end } for c /hits get",
       "100", ""},
      // A store through a dictionary the stack does not hold, and then begin.
      {"/u 1 def /o { u } def /e 2 dict def e /u 4 put o e begin o end", "1 4", ""},
      // Redefining an operator's name.
      {"/plus { add } def 5 3 plus /add { sub } def 5 3 plus", "8 2", ""},
  });
}

TEST_F(EngineTest, BeginOfADictionaryWalkedBeforeSeesItsNewKeys) {
  Check({
      // The dictionary gets a key between two rounds of begin and end: the
      // second begin shadows the name's outer binding.
      {"/newkey 1 def /g { newkey } def /c 1 dict def "
       "1 1 3 { pop c begin g end } for c /newkey 7 put c begin g end g",
       "1 1 1 7 1", ""},
      // One key replaced by another between the rounds (the count stays).
      {"/newkey 1 def /g { newkey } def /c 1 dict def c /old 0 put "
       "1 1 3 { pop c begin g end } for c /old undef c /newkey 7 put c begin g end g",
       "1 1 1 7 1", ""},
      // A key taken out again between the rounds.
      {"/k 1 def /f { k } def /c 2 dict def c /k 2 put "
       "c begin f end c /k undef c begin f end",
       "2 1", ""},
      // The same dictionary begun twice over itself, and a def inside it.
      {"/k 1 def /f { k } def /c 1 dict def c /k 2 put "
       "c begin c begin f end f end f c begin /k 5 def f end f c /k get",
       "2 2 1 5 1 5", ""},
      // A dictionary begun over one that holds the name too.
      {"/k 1 def /f { k } def /a 1 dict def a /k 2 put /b 1 dict def b /k 3 put "
       "a begin f b begin f end f end f",
       "2 3 2 1", ""},
      // Another dictionary begun in between.
      {"/m 1 def /f { m } def /a 1 dict def a /m 2 put /b 1 dict def b /m 3 put "
       "a begin f end b begin f end a begin f end f",
       "2 3 2 1", ""},
  });
}

TEST_F(EngineTest, DefThroughTheBindingStoresWhereDefStores) {
  Check({
      // The binding holds the current dictionary's entry.
      {"/x 1 def { x /x 2 def x } exec x", "1 2 2", ""},
      // Inside a save the store is logged and the restore takes it back.
      {"/x 1 def { x pop } exec save { /x 3 def x } exec exch restore x", "3 1", ""},
      // The binding holds a dictionary below the current one: def goes to the top.
      {"/y 1 def /p { y } def p pop 1 dict begin { /y 4 def y } exec end y", "4 1", ""},
      // A read-only current dictionary refuses the store.
      {"/r 1 dict def r begin /q 5 def end r readonly pop /h { q } def "
       "r begin { h /q 6 def } exec",
       "5 /q 6", "invalidaccess"},
  });
}

TEST_F(EngineTest, BeginAndEndInsideAProcedureMatchTheOperators) {
  // begin and end run in place inside a procedure; at the top level they
  // are the operators. Both give the same stacks, errors and bindings.
  const char* kTexts[] = {
      "/x 1 def /d 1 dict def d /x 2 put x d begin x end x",
      "/d 1 dict def d begin /y 3 def end d /y get",
      "/d 1 dict def d begin d begin /z 4 def end z end",
      "/d 2 dict def d /w 5 put 1 1 3 { pop d begin w end } for",
      "1 begin",
      "begin",
      "1 dict noaccess begin",
      "1 dict executeonly begin",
      "end",
      "1 dict begin end end",
      "0 1 100 { pop 1 dict begin } for countdictstack",
      "/d 1 dict def 1 1 300 { pop d begin } for countdictstack",
  };
  for (const char* text : kTexts) {
    const ps_harness::Outcome direct = Run(text);
    Run("clear cleardictstack");
    const ps_harness::Outcome stepped = Run(std::string("{ ") + text + " } exec");
    Run("clear cleardictstack");
    EXPECT_EQ(stepped.stack, direct.stack) << text;
    EXPECT_EQ(stepped.error, direct.error) << text;
  }
}

TEST_F(EngineTest, RollInsideAProcedureMatchesTheOperator) {
  // Each roll runs once in place (inside a procedure) and once through the
  // operator (at the top level); both leave the same stack and error.
  const char* kRolls[] = {
      "0 0",  "1 5",  "2 1",  "3 1",  "3 -1", "3 7",  "3 -7", "4 2",  "5 -3",
      "8 3",  "8 -9", "9 4",  "9 -4", "11 6", "3 0",  "3 2147483647",
      "3 -2147483648", "12 1", "-1 1", "3 1.0", "2.0 1", "3 (x)",
  };
  for (const char* roll : kRolls) {
    // A roll of three has a way of its own, also with too few objects.
    for (const std::string data : {"1 2 3 4 5 6 7 8 9 10 11 ", "1 2 ", ""}) {
      const ps_harness::Outcome direct = Run(data + roll + " roll");
      Run("clear");
      const ps_harness::Outcome stepped = Run(data + "{ " + roll + " roll } exec");
      Run("clear");
      EXPECT_EQ(stepped.stack, direct.stack) << roll << " over " << data;
      EXPECT_EQ(stepped.error, direct.error) << roll << " over " << data;
      // The objects rolled pushed in place too, just before the roll.
      const ps_harness::Outcome inside = Run("{ " + data + roll + " roll } exec");
      Run("clear");
      EXPECT_EQ(inside.stack, direct.stack) << roll << " over " << data;
      EXPECT_EQ(inside.error, direct.error) << roll << " over " << data;
    }
  }
  Check({{"{ (a) (b) (c) 3 1 roll } exec", "(c) (a) (b)", ""}});
}

TEST_F(EngineTest, OperandsPushedInPlaceAreSeenByTheNextOperator) {
  Check({
      // Operators called out of line see what the elements before them pushed.
      {"{ 1 2 3 count 4 5 2 copy } exec", "1 2 3 3 4 5 4 5", ""},
      // An error raised by an operator called out of line, and by an
      // undefined name, sees the operands pushed in place before it.
      {"{ 1 2 (x) 3 getinterval } exec", "1 2 (x) 3", "typecheck"},
      {"{ 7 8 nosuchname 9 } exec", "7 8", "undefined"},
      // A procedure ends with its pushes in place and the loop goes on.
      {"0 1 1 3 { 10 mul add 1 2 pop pop } for", "60", ""},
  });
}

TEST_F(EngineTest, OperatorsRunInPlaceGiveTheirOperatorsResults) {
  Check({
      {"{ 2147483647 1 add type 3 4 add type -2147483648 1 sub type 65536 65536 mul type } exec",
       "realtype integertype realtype realtype", ""},
      {"{ 7 2 idiv -7 2 mod 1.5 2 mul 3 2.5 sub 1 2 lt 2 2 le 3 2 ge 1 1 eq /a /a eq /a /b ne } exec",
       "3 -1 3.0 0.5 true true true true true true", ""},
      {"{ true false or false not and 12 10 and 12 10 or 5 neg 1 2 3 3 1 roll 4 1 index } exec",
       "true 8 14 -5 3 1 2 4 2", ""},
      {"{ [ 1 2 3 ] 1 get (abc) 2 get << /k 5 >> /k get } exec", "2 99 5", ""},
      {"/a 3 array def { a 1 9 put a 1 get } exec /s (xyz) def { s 0 65 put s } exec",
       "9 (Ayz)", ""},
      {"/k 1 def { /k 2 def k } exec k", "2 2", ""},
      {"{ true { 1 } if false { 2 } if true { 3 } { 4 } ifelse { 5 } exec } exec", "1 3 5", ""},
      {"{ [ 1 2 3 ] length (abcd) length [ ] length () length /abc length << /a 1 >> length } exec",
       "3 4 0 0 3 1", ""},
      {"{ (ab) readonly length { 1 } executeonly length } exec", "2 {1}", "invalidaccess"},
      {"{ 5 length } exec", "5", "typecheck"},
      // Errors leave the operands the operator's own checks leave.
      {"{ 1 (a) add } exec", "1 (a)", "typecheck"},
      {"{ 1 0 idiv } exec", "1 0", "undefinedresult"},
      {"{ 1 pop pop } exec", "", "stackunderflow"},
      {"{ nosuchname } exec", "", "undefined"},
      {"{ [ 1 2 ] 5 get } exec", "[1 2] 5", "rangecheck"},
      {"{ [ 1 2 ] readonly 0 5 put } exec", "[1 2] 0 5", "invalidaccess"},
      {"{ 1 dict readonly /a 1 put } exec", "-dict- /a 1", "invalidaccess"},
  });
}

// A host procedure in the slot of add.
void HostAdd(InterpContext* context, const PsObject*) { pspushint(context, 99); }

TEST_F(EngineTest, AHostsProcedureInAnOperatorSlotIsCalled) {
  ExecSetOpProc(ctx->Exec, kOpAdd, HostAdd);
  Check({{"1 2 add { 3 4 add } exec", "1 2 99 3 4 99", ""}});
}

// Runs the text as an executable file in a fresh interpreter, with a step
// budget (0: none), and tells what it left: the operand stack, the error,
// the operator last called and what the execution stack held when the run
// ended.
std::string FileRun(const std::string& text, uint32_t budget) {
  ps_harness::Interp interp;
  InterpContext* c = interp.c;
  ExecSetStepLimit(c->Exec, budget);
  FFs* s = nullptr;
  const PsObject f = ps_harness::TextFile(text, &s);
  std::string error;
  rt_TryBlock blk;
  RT_TRY(blk) {
    ExecPush(c->Exec, &f);
    while (ExecRun(c->Exec) == 0) {
    }
  }
  RT_CATCH(blk) { error = rt_CodeName(blk.code); }
  std::string out = ps_harness::StackText(c) + " | " + error + " | operator " +
                    std::to_string(c->CurrentOperator) + " | execution stack";
  for (int32_t d = 0; d < ExecDepth(c->Exec); ++d) {
    const PsObject* o = ExecIndex(c->Exec, d);
    out += " " + std::to_string(o->type);
    if (o->type == kPsInteger) out += "=" + std::to_string(o->value.i);  // a frame's position
  }
  ExecClear(c->Exec);
  ExecResetDeferral(c->Exec);
  ExecSetStepLimit(c->Exec, 0);
  if (c->TopInputFile == s) c->TopInputFile = nullptr;
  GCO_Discard(s);
  return out;
}

TEST_F(EngineTest, OperatorsNamedInAFileRunAsTheyDoOneTurnAtATime) {
  // Without a budget an executable name read from a file that is bound to
  // an operator calls it at once; with a budget of one object a turn, the
  // name and the operator each take their turn. Both leave the same
  // stacks, errors and operator.
  const char* texts[] = {
      "1 2 add 3 mul",
      "1 add",                                // stackunderflow in the operator
      "(a) 1 add 5",                          // typecheck
      "1 nosuch 2",                           // undefined: the name is not called
      "/p { 2 add } def 1 p p",               // a procedure's name
      "/q /add load def 1 2 q",               // another name of the operator
      "/r /add load cvlit def 1 2 r",         // a literal operator is data
      "/x 1 def x /x 2 def x",                // a name defined again between its uses
      "1 dict begin /add { (y) } def 1 2 add end 3 4 add",
      "1 { 2 add } exec 3 mul",               // exec pushes above the file
      "{ 1 2 stop 3 } stopped 4",
      "currentfile 4 string readstring abcd pop length",
      "mark 1 2 counttomark cleartomark 7",
      "save 1 2 add exch restore",
      "(3 4 mul) cvx exec 2 sub",
      "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 count",
      "stop 1",
  };
  for (const char* text : texts) {
    EXPECT_EQ(FileRun(text, 0), FileRun(text, 1)) << text;
  }
}

TEST_F(EngineTest, ProceduresEndingInPlaceGoOnWhereTheirCallersLeftOff) {
  // A procedure that ends goes back to the element after its call, also
  // when calls nest deeper than the engine keeps track of, and when an
  // operator that changed the execution stack (a loop, exit, stop, an
  // error) ran in between. Stepped one object a turn, every frame is read
  // back from the stack; both runs must leave the same stacks, error and
  // execution stack (with each frame's position).
  const char* texts[] = {
      "/a { 1 add } def /b { a a } def /c { b b } def /d { c c } def 0 d 0 d add",
      "/r { dup 0 gt { 1 sub r } if 1 add } def 0 100 r",
      "/r { dup 0 gt { 1 sub r } { pop 1 0 idiv } ifelse 7 } def 0 50 r",
      "/f { 3 { 1 add } repeat 10 } def /g { f f add } def 0 g",
      "/q { exit } def /p { q 5 } def 1 1 3 { p } for 6",
      "/q { exit 8 } def /p { q 5 } def /s { { p } loop 9 } def s s",
      "/q { stop } def /p { q 5 } def /s { { p } stopped 9 } def s s",
      "/e { exec 4 } def /p { { 2 } e { 3 } e } def p p",
      "/i { 3 1 roll } def /t { dup i exec exch exec } def 0 { 3 add } t { 2 mul } t",
      "/x { [ 1 2 ] { 1 add } forall } def /y { x x 3 } def y",
      "/u { 1 0 idiv } def /v { u 3 } def /w { v 4 } def w",
      "/n { nosuch } def /m { 1 n 2 } def m",
      "/d { dup 40 lt { 1 add d } if } def /k { 0 d 5 } def k",
      "/s { /s2 { 1 } def s2 } def /t { s s 2 } def t",
  };
  for (const char* text : texts) {
    EXPECT_EQ(FileRun(text, 0), FileRun(text, 1)) << text;
  }
}

// A random program of procedures p0..p5, each calling only those after
// it, with loops, if and ifelse, exec, exit, stop and the odd error.
std::string RandomCallProgram(std::mt19937& rng) {
  constexpr int kProcs = 6;
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  std::string text;
  for (int p = kProcs - 1; p >= 0; --p) {
    // A body: a run of pieces, some holding a nested body (depth-bounded).
    const auto body = [&](auto&& self, int depth, bool guarded) -> std::string {
      std::string out;
      const int pieces = 1 + pick(6);
      for (int k = 0; k < pieces; ++k) {
        const int callee = p + 1 + pick(kProcs);
        // Errors come only inside stopped, which catches them, so that
        // most programs run to their end.
        const int kind = pick(depth > 1 ? 36 : 60);
        if (kind < 6) {
          out += " 1 add";
        } else if (kind < 12) {
          out += " " + std::to_string(pick(5));
        } else if (kind < 15) {
          out += pick(2) ? " dup pop" : " 1 exch";
        } else if (kind < 34) {
          if (callee < kProcs) out += " p" + std::to_string(callee);
        } else if (kind < 35) {
          if (guarded) out += pick(2) ? " 1 0 idiv" : " nosuch";
        } else if (kind < 36) {
          out += " count 200 gt { stop } if";
        } else if (kind < 40) {
          out += " {" + self(self, depth + 1, guarded) + " } exec";
        } else if (kind < 44) {
          out += " true {" + self(self, depth + 1, guarded) + " } if";
        } else if (kind < 48) {
          out += std::string(pick(2) ? " true" : " false") + " {" + self(self, depth + 1, guarded) + " } {" +
                 self(self, depth + 1, guarded) + " } ifelse";
        } else if (kind < 52) {
          out += " 2 {" + self(self, depth + 1, guarded) + " } repeat";
        } else if (kind < 55) {
          out += " {" + self(self, depth + 1, guarded) + " exit } loop";
        } else {
          out += " {" + self(self, depth + 1, true) + (pick(2) ? " stop" : "") + " } stopped pop";
        }
      }
      return out;
    };
    text += "/p" + std::to_string(p) + " {" + body(body, 0, false) + " } def\n";
  }
  text += "0 p0 0 p0 count";
  return text;
}

TEST_F(EngineTest, RandomCallsMatchOneTurnAtATime) {
  // Random programs of nested calls, run without a budget and one object a
  // turn: the same stacks, error, operator and execution stack.
  std::mt19937 rng(20261227);
  for (int n = 0; n < 300; ++n) {
    const std::string text = RandomCallProgram(rng);
    ASSERT_EQ(FileRun(text, 0), FileRun(text, 1)) << text;
  }
}

// Runs the procedure /p from the engine in calls of ExecRun until it is
// done, checking that no call pushed more than a budget of 2 allows; the
// number of calls that stopped on the budget.
int32_t RunInRounds(InterpContext* ctx) {
  PsObject p;
  EXPECT_EQ(ps_dictsfind_(ctx, "p", &p), 0);
  Exec* e = ctx->Exec;
  ExecPush(e, &p);
  int32_t rounds = 0;
  int32_t most = OSTACK_Size(&ctx->OperandStack);
  while (ExecRun(e) == 0) {
    ++rounds;
    const int32_t depth = OSTACK_Size(&ctx->OperandStack);
    EXPECT_LE(depth - most, 3) << "one call ran more than its budget";
    most = depth;
    if (rounds == 100) break;
  }
  return rounds;
}

TEST_F(EngineTest, TheStepBudgetStopsInsideAProcedure) {
  ASSERT_EQ(Run("/p { 1 2 3 4 5 6 7 8 9 10 11 12 } def").error, "");
  const uint32_t saved = ExecSetStepLimit(ctx->Exec, 2);
  EXPECT_GE(RunInRounds(ctx), 3);
  ExecSetStepLimit(ctx->Exec, saved);
  EXPECT_EQ(OSTACK_Size(&ctx->OperandStack), 12);
}

// An operator that sets a step budget while a procedure runs without one.
void SetBudgetOfTwo(InterpContext* context, const PsObject*) {
  ExecSetStepLimit(context->Exec, 2);
}

TEST_F(EngineTest, AStepBudgetSetByAnOperatorCountsFromTheNextStep) {
  // The procedure runs without a budget until its first element sets one;
  // from then on each call stops within it, inside the procedure and inside
  // a loop's body.
  for (const char* text : {"/p { add 1 2 3 4 5 6 7 8 9 10 11 12 } def",
                           "/p { add 6 { 1 2 } repeat } def"}) {
    SCOPED_TRACE(text);
    ASSERT_EQ(Run("clear").error, "");
    ASSERT_EQ(Run(text).error, "");
    Exec* e = ctx->Exec;
    const PsOperatorProc saved = ExecOpProc(e, kOpAdd);
    ExecSetOpProc(e, kOpAdd, SetBudgetOfTwo);
    const int32_t rounds = RunInRounds(ctx);
    ExecSetOpProc(e, kOpAdd, saved);
    ExecSetStepLimit(e, 0);
    EXPECT_GE(rounds, 4);
    EXPECT_LT(rounds, 100);
    EXPECT_EQ(OSTACK_Size(&ctx->OperandStack), 12);
  }
}

}  // namespace
