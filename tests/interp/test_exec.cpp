// The execution engine: handlers, run loops, step limits, procedure
// assembly, marks, operator slots and the streams of executing strings.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "exec_fixture.h"
#include "tests/interp/trickle_stream.h"
#include "interp/psseams.h"

namespace {

using Ints = std::vector<int32_t>;

// ----- running text -------------------------------------------------------------------------

TEST_F(ExecTest, RunsTextThroughScannerParserAndEngine) {
  struct Case {
    const char* text;
    Ints stack;
  } cases[] = {
      {"1 2 add", {3}},
      {"/sq { dup mul } def 7 sq", {49}},
      {"/x 5 def x x add", {10}},  // a name bound to a literal pushes it
      {"{ 1 2 } exec add", {3}},
      {"3 { 10 } repeat add add", {30}},
      {"0 1 1 4 { add } for", {10}},
      {"true { 1 } { 2 } ifelse false { 3 } { 4 } ifelse", {1, 4}},
      {"/f { dup 1 lt { pop 0 } { dup 1 sub f add } ifelse } def 6 f", {21}},
      {"5 dict begin /v 9 def v end", {9}},
      {"{ } exec 4", {4}},  // an empty procedure is popped at once
      {"(2 3 mul) cvx exec", {6}},
      {"( ) cvx exec () cvx exec 1", {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(Run(c.text), nullptr);
    EXPECT_EQ(Operands(), c.stack);
    EXPECT_EQ(ExecDepth(e), 0);
    psopdec_(ctx, Depth());
  }
}

TEST_F(ExecTest, ProcedureInsideRunningProcedureIsData) {
  ASSERT_EQ(Run("{ { 1 } 2 } exec"), nullptr);
  ASSERT_EQ(Depth(), 2);
  EXPECT_EQ(IntAt(0), 2);
  EXPECT_EQ(Top(1).type, kPsArray);
  EXPECT_TRUE(Top(1).attributes & kPsExec);
  EXPECT_FALSE(Top(1).attributes & kPsRunning);
}

TEST_F(ExecTest, ProcedureFromFileIsOneArray) {
  ASSERT_EQ(Run("{a b}"), nullptr);
  ASSERT_EQ(Depth(), 1);
  PsObject p = Top();
  EXPECT_EQ(p.type, kPsArray);
  EXPECT_EQ(p.attributes, kPsExec);
  ASSERT_EQ(p.length, 2);
  EXPECT_EQ(NameText(p.value.array[0]), "a");
  EXPECT_EQ(NameText(p.value.array[1]), "b");
  EXPECT_TRUE(p.value.array[1].attributes & kPsExec);
  EXPECT_EQ(e->deferral, 0u);

  // With packing on, the closed procedure is packed and read-only; nested
  // procedures are closed the same way.
  VmStateSetPacking(ps_vmstate(ctx), 1);
  ASSERT_EQ(Run("{ 1 { 2 } }"), nullptr);
  PsObject q = Top();
  EXPECT_EQ(q.attributes, kPsExec | kPsPacked | kPsReadOnly);
  ASSERT_EQ(q.length, 2);
  EXPECT_EQ(q.value.array[1].attributes, kPsExec | kPsPacked | kPsReadOnly);
}

TEST_F(ExecTest, ArraysAndDictionariesFromMarks) {
  ASSERT_EQ(Run("[ 1 2 3 ] << /a 1 /b 2 >>"), nullptr);
  ASSERT_EQ(Depth(), 2);
  PsObject a = Top(1);
  EXPECT_EQ(a.type, kPsArray);
  EXPECT_EQ(a.attributes, 0);
  ASSERT_EQ(a.length, 3);
  EXPECT_EQ(a.value.array[0].value.i, 1);
  EXPECT_EQ(a.value.array[2].value.i, 3);
  PsObject d = Top(0);
  ASSERT_EQ(d.type, kPsDict);
  EXPECT_EQ(psdict_length(d.value.dict), 2);
  PsObject v;
  ASSERT_EQ(ps_dictfind(d.value.dict, "b", &v), 0);
  EXPECT_EQ(v.value.i, 2);
}

TEST_F(ExecTest, MarkErrors) {
  struct Case {
    const char* text;
    int error;
    int32_t depth;  // operands left for the error handler
  } cases[] = {
      {"}", kPse_syntaxerror, 0},          {"1 ]", kPse_unmatchedmark, 1},
      {"1 >>", kPse_unmatchedmark, 1},     {"<< /x >>", kPse_rangecheck, 2},
      {"<< 1 2 3 >>", kPse_rangecheck, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ExecClear(e);
    psopdec_(ctx, Depth());
    EXPECT_EQ(Run(c.text), Code(c.error));
    EXPECT_EQ(Depth(), c.depth);
  }
}

TEST_F(ExecTest, MarkThatRaisesIsOffTheExecutionStack) {
  // A handler that returns resumes with the object below the mark; the
  // mark itself must not run again (it would raise the same error for
  // ever).
  EXPECT_EQ(Run("} 7"), Code(kPse_syntaxerror));
  ASSERT_EQ(ExecDepth(e), 1);
  EXPECT_EQ(ExecIndex(e, 0)->type, kPsFile);
  EXPECT_EQ(RunAll(), nullptr);
  EXPECT_EQ(Operands(), (Ints{7}));
  psopdec_(ctx, Depth());

  // Marks built from native code: a close without its open, and a mark of
  // no known kind.
  PsValue v{};
  v.i = kMarkCloseArray;
  const PsObject close = ps_make(kPsMark, kPsExec, v);
  v.i = 99;
  const PsObject unknown = ps_make(kPsMark, kPsExec, v);
  const struct {
    PsObject mark;
    int error;
  } marks[] = {{close, kPse_unmatchedmark}, {unknown, kPse_unregistered}};
  for (const auto& m : marks) {
    SCOPED_TRACE(m.error);
    const PsObject below = Int(5);
    ExecPush(e, &below);
    ExecPush(e, &m.mark);
    EXPECT_EQ(RunAll(), Code(m.error));
    ASSERT_EQ(ExecDepth(e), 1);
    EXPECT_EQ(ExecIndex(e, 0)->type, kPsInteger);
    EXPECT_EQ(RunAll(), nullptr);
    EXPECT_EQ(Operands(), (Ints{5}));
    psopdec_(ctx, Depth());
  }
}

TEST_F(ExecTest, InputEndingInsideAProcedureIsASyntaxError) {
  struct Case {
    const char* text;
    Ints operands;  // what is left: nothing of the unfinished procedure
    int32_t execDepth;
  } cases[] = {
      {"1 { 2 3", {1}, 0},
      {"1 { 2 { 3 } 4 { 5", {1}, 0},
      {"1 { 2 } {", {1, -9999}, 0},
      {"1 (2 { 3 { 4 } 5) cvx exec 6", {1, 2}, 1},  // the outer file goes on
      {"({) cvx exec 6", {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ExecClear(e);
    psopdec_(ctx, Depth());
    EXPECT_EQ(Run(c.text), Code(kPse_syntaxerror));
    EXPECT_EQ(e->deferral, 0u);
    EXPECT_EQ(Operands(), c.operands);
    EXPECT_EQ(ExecDepth(e), c.execDepth);
    // The engine is not left collecting: what follows runs.
    EXPECT_EQ(RunAll(), nullptr);
    psopdec_(ctx, Depth());
    ASSERT_EQ(Run("2 3 add"), nullptr);
    EXPECT_EQ(Operands(), (Ints{5}));
    psopdec_(ctx, Depth());
  }
}

TEST_F(ExecTest, CloseMarksWhileDeferredAreStoredAndActLater) {
  // Built from native code: "]" and ">>" inside an open procedure become
  // mark objects in the body.
  OpLiteral_(ctx, "{");
  OpLiteral_(ctx, "[");
  OpLiteral_(ctx, "1");
  OpLiteral_(ctx, "]");
  OpLiteral_(ctx, "<<");
  OpLiteral_(ctx, "/k");
  OpLiteral_(ctx, "2");
  OpLiteral_(ctx, ">>");
  OpLiteral_(ctx, "}");
  ASSERT_EQ(Depth(), 1);
  PsObject body = Top();
  ASSERT_EQ(body.length, 7);
  EXPECT_EQ(body.value.array[2].type, kPsMark);
  EXPECT_EQ(body.value.array[2].value.i, kMarkCloseArray);
  EXPECT_EQ(body.value.array[6].value.i, kMarkCloseDict);
  psopdec_(ctx, 1);
  psexec_(ctx, &body);
  ASSERT_EQ(Depth(), 2);
  EXPECT_EQ(Top(1).type, kPsArray);
  EXPECT_EQ(Top(1).length, 1);
  EXPECT_EQ(Top(0).type, kPsDict);

  // Read from a file, "]" is an executable name collected into the body.
  psopdec_(ctx, 2);
  ASSERT_EQ(Run("{ [ 1 ] }"), nullptr);
  ASSERT_EQ(Top().length, 3);
  EXPECT_EQ(Top().value.array[2].type, kPsName);
}

TEST_F(ExecTest, DeepNestingRaisesTheStacksErrors) {
  // Procedures nested deeper than the operand stack holds marks.
  std::string open(70000, '{');
  EXPECT_EQ(Run(open), Code(kPse_stackoverflow));
  // Recursion that is not a tail call fills the execution stack.
  ExecClear(e);
  psopdec_(ctx, Depth());
  e->deferral = 0;
  EXPECT_EQ(Run("/r { r 1 } def r"), Code(kPse_execstackoverflow));
  EXPECT_GE(ExecDepth(e), 3840);
}

TEST_F(ExecTest, DataFromAFileOverflowsTheOperandStackAsItsHandlerDoes) {
  // Numbers, literal names and strings read from a file go straight to the
  // operand stack; the one that finds it full is raised by its handler, so
  // it is the object being executed (on top of the execution stack, the
  // file below it).
  for (const char* token : {"7 ", "/n ", "(s) "}) {
    SCOPED_TRACE(token);
    std::string text;
    for (int i = 0; i < 70000; ++i) text += token;
    EXPECT_EQ(Run(text), Code(kPse_stackoverflow));
    ASSERT_GE(ExecDepth(e), 2);
    const PsObject top = *OSTACK_At(&e->stack, 0);
    EXPECT_EQ(top.type, token[0] == '7' ? kPsInteger : token[0] == '/' ? kPsName : kPsString);
    EXPECT_EQ(OSTACK_At(&e->stack, 1)->type, kPsFile);
    ExecClear(e);
    psopdec_(ctx, Depth());
  }
}

// Makes translate, which the comment hook runs for a bounding box, schedule
// the integer 99 on the execution stack.
void ScheduleOnBoundingBox(InterpContext* ctx) {
  psregister_(ctx, kOpTranslate, "translate", [](InterpContext* c, const PsObject*) {
    psopdec_(c, 2);
    PsObject o;
    ps_int(&o, 99);
    ExecPush(c->Exec, &o);
  });
  ps_devcaps_setword(ctx, kDevCapsCommentOrigin, 1);
}

TEST_F(ExecTest, FileEndsBelowWhatReadingItPushed) {
  // Reading the last line (a bounding-box comment) runs translate from the
  // comment hook; here translate schedules an object on the execution
  // stack, above the file. The file that then ends is taken from its own
  // slot, and the scheduled object still runs.
  ScheduleOnBoundingBox(ctx);
  ASSERT_EQ(Run("1\n%%BoundingBox: 10 20 30 40"), nullptr);
  EXPECT_EQ(Operands(), (Ints{1, 99}));
  EXPECT_EQ(ExecDepth(e), 0);
}

TEST_F(ExecTest, ObjectScheduledWhileReadingRunsBeforeTheNextTokens) {
  // The object runs after the token whose reading met the comment and
  // before the tokens after it.
  ScheduleOnBoundingBox(ctx);
  ASSERT_EQ(Run("1 2\n%%BoundingBox: 10 20 30 40\n3 4 5"), nullptr);
  EXPECT_EQ(Operands(), (Ints{1, 2, 3, 99, 4, 5}));
  EXPECT_EQ(ExecDepth(e), 0);
}

// ----- step limits and the stop flag
// ----------------------------------------------------------------

TEST_F(ExecTest, StepLimitCountsOneMoreObject) {
  for (int i = 0; i < 5; ++i) {
    PsObject o = Int(i);
    ExecPush(e, &o);
  }
  EXPECT_EQ(ExecSetStepLimit(e, 1), 0u);
  EXPECT_EQ(ExecRun(e), 0);
  EXPECT_EQ(Depth(), 2);
  EXPECT_EQ(ExecDepth(e), 3);
  EXPECT_EQ(ExecSetStepLimit(e, -1), 1u);  // a query only
  EXPECT_EQ(ExecSetStepLimit(e, 0), 1u);
  EXPECT_EQ(ExecRun(e), -1);
  EXPECT_EQ(Depth(), 5);
}

TEST_F(ExecTest, StepLimitCountsTheTokensOfAFile) {
  // Without a limit the data of a file is read in one turn; with one, each
  // token is a turn of its own.
  ExecSetStepLimit(e, 2);
  PushText("1 2 3 4 5 6 7 8 9 10 11 12");
  int32_t rounds = 0;
  int32_t most = 0;
  while (ExecRun(e) == 0) {
    ++rounds;
    EXPECT_LE(Depth() - most, 3) << "one run read more than its budget";
    most = Depth();
    ASSERT_LT(rounds, 100);
  }
  ExecSetStepLimit(e, 0);
  EXPECT_GE(rounds, 3);
  EXPECT_EQ(Depth(), 12);
}

// ----- data tokens read in one loop and one at a time -----------------------------------

class ExecWindowTest : public ExecTest {
 protected:
  void BindMore() override {
    ExecTest::BindMore();
    GCO_Discard(TrickleReader("x"));
  }

  static std::string Describe(const PsObject& o) {
    std::string s = std::to_string(o.type) + ((o.attributes & kPsExec) ? "x:" : ":");
    switch (o.type) {
      case kPsInteger:
      case kPsBoolean:
      case kPsMark:
        return s + std::to_string(o.value.i);
      case kPsReal: {
        uint32_t bits;
        std::memcpy(&bits, &o.value.r, 4);
        return s + std::to_string(bits);
      }
      case kPsName:
        return s + std::string(o.value.name, o.length);
      case kPsString:
        return s + std::string(reinterpret_cast<const char*>(PSSTR_Ptr(&o)), o.length);
      case kPsArray:
        s += "[";
        for (uint16_t i = 0; i < o.length; ++i) s += " " + Describe(o.value.array[i]);
        return s + " ]";
      default:
        return s;
    }
  }

  // Everything running the text from a stream that hands it out `window`
  // bytes at a time leaves: the operand stack, bottom first, and after an
  // error its name, the object being executed, the procedure nesting and
  // the bytes left unread.
  std::string Outcome(const std::string& text, int64_t window, uint32_t stepLimit) {
    FFs* s = TrickleReader(text, window);
    PsObject f;
    ps_file(&f, s);
    f = ps_make(kPsFile, kPsExec, f.value);
    ExecPush(e, &f);
    ExecSetStepLimit(e, static_cast<int32_t>(stepLimit));
    const rt_Code code = RunAll();
    ExecSetStepLimit(e, 0);
    std::string out;
    for (int32_t d = Depth() - 1; d >= 0; --d) out += Describe(Top(d)) + " ";
    if (code) {
      out += std::string("error ") + static_cast<const char*>(code) + " executing " +
             (ExecDepth(e) > 0 ? Describe(*ExecIndex(e, 0)) : "nothing") + " deferral " +
             std::to_string(e->deferral) + " rest '";
      for (int c; (c = FFS_GetByte(s)) >= 0;) out.push_back(static_cast<char>(c));
      out += "'";
    }
    ExecClear(e);
    e->deferral = 0;
    psopdec_(ctx, Depth());
    GCO_Discard(s);
    return out;
  }
};

TEST_F(ExecWindowTest, DataTokensReadInOneLoopAsOneAtATime) {
  // Without a step limit the data tokens that lie in the read window go
  // to the operand stack in one loop; with one, every token is read on its
  // own turn, and a window of one byte sends every token through the
  // stream's general reader. All must leave the same objects, errors and
  // stream positions.
  const std::string longName(128, 'n');
  const std::vector<std::string> texts = {
      "mark 12 345 -7 /abc 3.25 (a string) /name5 (a longer string \\(nested\\)) 99 1.5e3 "
      "<414243> cleartomark 5",
      "1 2 add /x 7 def x //x 3 //add",
      "{ 1 /a b [ ] << >> (s) <41> { 2 c } //x //add 1.5 } 7 [ 8 (t) ] << /k 9 >> 0 00 -0 "
      "0000000000000000000001.5 16#ff 1e3 .5e1 12abc 007",
      "(a\\101\\nb) (x(y)z) <4 1 42> <> () /n1 /n1 n1",
      "1 2 ) 3", "1 1e39 2", "1 16#100000000 2", "1 //nosuch 2", "{ 1 //nosuch 2 } 3",
      "{ 1 ) } 2", "{ 1 (abc", "1 (abc", "1 <41 4g> 2", "1 " + longName + " 2",
      "{ " + longName + " } 2", "/" + longName + " 2", "{ 1 2", "} 1", "1 % note\n2 %x\r3",
      "1 \x1b 2", "1 \x04 2", "1 \x80\x01 2",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 90));
    const std::string reference = Outcome(text, 1, 1);
    for (int64_t window : {0, 1, 2, 3, 7}) {
      for (uint32_t stepLimit : {0u, 1u}) {
        EXPECT_EQ(Outcome(text, window, stepLimit), reference)
            << "window " << window << " step limit " << stepLimit;
      }
    }
  }
}

TEST_F(ExecWindowTest, DataTokensReadInOneLoopAsOneAtATimeOnMixedTexts) {
  // Texts pieced together from tokens of every kind, procedure bodies and
  // bytes that end or break tokens (a fixed seed, so every run sees the same
  // texts).
  const std::vector<std::string> pieces = {
      "1",   "-2",  "3.5", "007", "1e3", "/a", "b",     "(s)",  "(t\\)u)", "<41>", "{",  "}",
      "[",   "]",   "<<",  ">>",  "//x", " ",  "\n",    "\r\n", "%c\n",    ")",    "(",  "<",
      "1e39", "\x80", "mark", "pop", "12abc", "/" + std::string(130, 'n'), "16#7f", "\x04", "//"};
  uint32_t seed = 2024;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int k = 0; k < 300; ++k) {
    std::string text = "/x 7 def ";
    const uint32_t n = 1 + next() % 30;
    for (uint32_t i = 0; i < n; ++i) text += pieces[next() % pieces.size()] + (next() % 2 ? " " : "");
    SCOPED_TRACE(text);
    const std::string reference = Outcome(text, 1, 1);
    for (int64_t window : {0, 3}) ASSERT_EQ(Outcome(text, window, 0), reference) << "window " << window;
  }
}

TEST_F(ExecTest, VoidAndPageChangeEndTheJobLevelRun) {
  PsObject three = Int(3), v;
  ps_void(&v);
  ExecPush(e, &three);
  ExecPush(e, &v);
  EXPECT_EQ(ExecRun(e), 0);  // the void ends this run
  EXPECT_EQ(ExecDepth(e), 1);
  EXPECT_EQ(ExecRun(e), -1);

  PushText("1 showpage 2");
  EXPECT_EQ(ExecRun(e), 0);
  EXPECT_EQ(ctx->PageCounter, 1);
  EXPECT_EQ(Operands(), (Ints{3, 1}));
  EXPECT_EQ(ExecRun(e), -1);
  EXPECT_EQ(Operands(), (Ints{3, 1, 2}));
}

// ----- operator slots
// ---------------------------------------------------------------------------------

TEST_F(ExecTest, OperatorWithoutProcedureRunsItsBody) {
  psregister_(ctx, 693, "twice", nullptr);
  PsObject placeholder;
  ASSERT_EQ(ps_dictfind(SystemDict(), "twice", &placeholder), 0);
  EXPECT_EQ(placeholder.type, kPsVoid);
  EXPECT_EQ(placeholder.value.i, 693);
  EXPECT_EQ(ErrorOf([&] { ExecExecuteOp(e, 693); }), Code(kPse_unregistered));

  // The body the system-dictionary build defines, then the binding.
  ASSERT_EQ(Run("{ 2 mul }"), nullptr);
  PsObject body;
  pspopobj(ctx, &body);
  psdict_put(ctx, SystemDict(), "twice", &body);
  ExecBindSystemOps(e);
  PsObject bound;
  ASSERT_EQ(ps_dictfind(SystemDict(), "twice", &bound), 0);
  EXPECT_EQ(bound.type, kPsOperator);
  EXPECT_EQ(bound.value.i, 693);
  ASSERT_NE(ExecOpObject(e, 693), nullptr);

  OpInteger_(ctx, 21);
  ExecExecuteOp(e, 693);
  EXPECT_EQ(Depth(), 1);  // not run yet: the body waits on the execution stack
  EXPECT_EQ(ExecDepth(e), 1);
  EXPECT_EQ(ExecRun(e), -1);
  EXPECT_EQ(IntAt(), 42);

  ASSERT_EQ(Run("twice"), nullptr);
  EXPECT_EQ(IntAt(), 84);

  // ResolveOp makes the name a plain procedure again.
  ExecResolveOp(e, "twice");
  ASSERT_EQ(ps_dictfind(SystemDict(), "twice", &bound), 0);
  EXPECT_EQ(bound.type, kPsArray);
  EXPECT_EQ(ExecOpObject(e, 693), nullptr);
  EXPECT_EQ(ErrorOf([&] { ExecResolveOp(e, "nosuchname"); }), Code(kPse_undefined));
}

TEST_F(ExecTest, NameBoundToVoidIsUndefined) {
  psregister_(ctx, 694, "placeholder", nullptr);
  EXPECT_EQ(Run("placeholder"), Code(kPse_undefined));
  ASSERT_EQ(ExecDepth(e), 2);  // the name is still on top, for the error handler
  EXPECT_EQ(NameText(*ExecIndex(e, 0)), "placeholder");
  EXPECT_EQ(Run("nosuch"), Code(kPse_undefined));
}

TEST_F(ExecTest, SlotRangeAndRegistration) {
  EXPECT_EQ(ErrorOf([&] { ExecExecuteOp(e, 700); }), Code(kPse_unregistered));
  EXPECT_EQ(ErrorOf([&] { ExecExecuteOp(e, -1); }), Code(kPse_unregistered));
  EXPECT_EQ(ErrorOf([&] { ExecOpName(e, 700); }), Code(kPse_unregistered));
  EXPECT_EQ(ErrorOf([&] { psregister_(ctx, 700, "x", nullptr); }), Code(kPse_unregistered));
  EXPECT_STREQ(ExecOpName(e, 1), "add");
  EXPECT_EQ(ExecOpProc(e, 1), &exec_harness::op_add);
  EXPECT_EQ(ExecOpName(e, 2), nullptr);
  // Registering the same procedure again is harmless.
  EXPECT_EQ(ExecRegisterOp(e, 1, "add", exec_harness::op_add), &exec_harness::op_add);
  EXPECT_EQ(ExecFindOpByName(e, "add", nullptr), 1);
  EXPECT_EQ(ExecFindOpByName(e, "nosuch", nullptr), -1);
}

TEST_F(ExecTest, ExecuteOpWhileDeferredCollectsTheOperator) {
  OpLiteral_(ctx, "{");
  ExecExecuteOp(e, exec_harness::kOpAdd);
  OpLiteral_(ctx, "}");
  PsObject p = Top();
  ASSERT_EQ(p.length, 1);
  EXPECT_EQ(p.value.array[0].type, kPsOperator);
  EXPECT_EQ(p.value.array[0].value.i, exec_harness::kOpAdd);
}

TEST_F(ExecTest, OperatorProceduresGetTheirOwnObject) {
  ctx->CurrentOperator = kExecOpSlots;  // no operator running
  ASSERT_EQ(Run("opnum"), nullptr);
  EXPECT_EQ(IntAt(), 692);
  ExecExecuteOp(e, 692);
  EXPECT_EQ(IntAt(), 692);
  // A normal return gives the outer operator back; an error leaves the
  // number of the operator that raised it.
  EXPECT_EQ(ctx->CurrentOperator, static_cast<uint32_t>(kExecOpSlots));
  EXPECT_NE(Run("1 (a) add"), nullptr);
  EXPECT_EQ(ctx->CurrentOperator, static_cast<uint32_t>(exec_harness::kOpAdd));
}

// ----- object types
// ------------------------------------------------------------------------------------

TEST_F(ExecTest, TypesWithoutHandler) {
  struct Case {
    uint8_t type;
    int error;
  } cases[] = {{9, kPse_unregistered},       {11, kPse_unregistered}, {13, kPse_unregistered},
               {kPsPath, kPse_unregistered}, {19, kPse_typecheck},    {200, kPse_typecheck}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.type));
    ExecClear(e);
    PsValue v{};
    PsObject o = ps_make(c.type, kPsExec, v);
    ExecPush(e, &o);
    EXPECT_EQ(RunAll(), Code(c.error));
    EXPECT_EQ(ExecDepth(e), 1);
  }
}

TEST_F(ExecTest, SequenceArrayRunsAsProcedure) {
  ASSERT_EQ(Run("{ 4 5 add }"), nullptr);
  PsObject p;
  pspopobj(ctx, &p);
  PsObject seq = ps_make(kPsSeqArray, kPsExec, p.value, p.length);
  ExecPush(e, &seq);
  EXPECT_EQ(ExecRun(e), -1);
  EXPECT_EQ(IntAt(), 9);
}

TEST_F(ExecTest, CopiedRunningProcedureRunsFromItsStart) {
  // A copy of a running procedure (as execstack would hand out) carries the
  // running bit; executed again it is an ordinary procedure.
  ASSERT_EQ(Run("{ 1 2 add }"), nullptr);
  PsObject p;
  pspopobj(ctx, &p);
  PsObject running = ps_make(kPsArray, kPsExec | kPsRunning, p.value, p.length);
  ExecPush(e, &running);
  EXPECT_EQ(ExecRun(e), -1);
  EXPECT_EQ(IntAt(), 3);
}

TEST_F(ExecTest, LiteralObjectsArePushed) {
  ASSERT_EQ(Run("/lit (str) [ 1 ] { } 1.5 true"), nullptr);
  ASSERT_EQ(Depth(), 6);
  EXPECT_EQ(Top(5).type, kPsName);
  EXPECT_EQ(Top(4).type, kPsString);
  EXPECT_EQ(Top(0).type, kPsBoolean);
  EXPECT_EQ(Top(1).type, kPsReal);
}

// ----- the execution stack
// ------------------------------------------------------------------------------

TEST_F(ExecTest, StackOperations) {
  for (int i = 0; i < 4; ++i) {
    PsObject o = Int(i);
    ExecPush(e, &o);
  }
  EXPECT_EQ(ExecDepth(e), 4);
  EXPECT_EQ(ExecIndex(e, 0)->value.i, 3);
  EXPECT_EQ(ExecIndex(e, 4), nullptr);
  EXPECT_EQ(ExecIndex(e, -1), nullptr);
  ExecRoll(e, 3, 1);  // 0 1 2 3 -> 0 3 1 2
  EXPECT_EQ(ExecIndex(e, 0)->value.i, 2);
  EXPECT_EQ(ExecIndex(e, 2)->value.i, 3);
  EXPECT_EQ(ErrorOf([&] { ExecRoll(e, 5, 1); }), Code(kPse_unregistered));
  ExecPopN(e, 10);
  EXPECT_EQ(ExecDepth(e), 0);
  ExecPop(e);  // nothing when empty
  EXPECT_EQ(ExecRun(e), -1);
}

TEST_F(ExecTest, CloneSharesTheStack) {
  PsObject o = Int(7);
  ExecPush(e, &o);
  ExecSetStepLimit(e, 5);
  e->deferral = 2;
  Exec* clone = ExecClone(e);
  EXPECT_EQ(clone->stackBorrowed, 1u);
  EXPECT_EQ(clone->stepLimit, 0u);
  EXPECT_EQ(clone->deferral, 0u);
  EXPECT_EQ(ExecDepth(clone), 1);
  EXPECT_EQ(ExecIndex(clone, 0), ExecIndex(e, 0));
  GCO_Discard(clone);  // leaves the stack and the string streams alone
  e->deferral = 0;
  EXPECT_EQ(ExecIndex(e, 0)->value.i, 7);
}

// ----- token reading
// ------------------------------------------------------------------------------------

TEST_F(ExecTest, TokenOfABinaryObjectSequenceIsAPlainArray) {
  VmStateSetObjectFormat(ps_vmstate(ctx), 1);
  PsObject v;
  ps_void(&v);
  ExecPush(e, &v);
  // One sequence holding the integer 42.
  PushText(std::string("\x80\x01\x00\x0c\x01\x00\x00\x00\x00\x00\x00\x2a", 12));
  EXPECT_EQ(ExecRunUntilResult(e), 0);
  ASSERT_EQ(Depth(), 1);
  const PsObject a = Top();
  EXPECT_EQ(a.type, kPsArray);
  EXPECT_TRUE(a.attributes & kPsExec);
  ASSERT_EQ(a.length, 1);
  EXPECT_EQ(a.value.array[0].value.i, 42);
  EXPECT_EQ(ExecRunUntilResult(e), -1);
}

TEST_F(ExecTest, RunUntilResultDeliversOneTokenAtATime) {
  PsObject v;
  ps_void(&v);
  ExecPush(e, &v);
  PushText("1 { 2 { 3 } } /n");
  EXPECT_EQ(ExecRunUntilResult(e), 0);
  EXPECT_EQ(Operands(), (Ints{1}));
  EXPECT_EQ(ExecRunUntilResult(e), 0);
  ASSERT_EQ(Depth(), 2);
  EXPECT_EQ(Top().type, kPsArray);
  EXPECT_EQ(Top().length, 2);
  EXPECT_EQ(ExecRunUntilResult(e), 0);
  EXPECT_EQ(Top().type, kPsName);
  EXPECT_EQ(ExecRunUntilResult(e), -1);  // the source is exhausted: its void ends the loop
  EXPECT_EQ(ExecDepth(e), 0);
}

// ----- executing strings
// -----------------------------------------------------------------------------

TEST_F(ExecTest, StringStreamsAreReused) {
  ASSERT_EQ(Run("0 1 1 300 { pop (1 add) cvx exec } for"), nullptr);
  EXPECT_EQ(IntAt(), 300);
  EXPECT_EQ(psexec_stringstreams(e), 1);
  // Strings left by stop are found again by a sweep.
  ASSERT_EQ(Run("1 1 300 { pop (stop 1) cvx stopped pop } for"), nullptr);
  EXPECT_LE(psexec_stringstreams(e), 64);
  EXPECT_EQ(ExecDepth(e), 0);
}

TEST_F(ExecTest, StringStreamsAreMarked) {
  ASSERT_EQ(Run("(1) cvx exec"), nullptr);
  PushText("2");
  EXPECT_FALSE(psexec_isstringstream(ExecIndex(e, 0)->value.file));
  ASSERT_EQ(Run("(1 stop) cvx stopped"), nullptr);
  // A string reached its end: the top input file is never a string stream.
  EXPECT_EQ(ctx->TopInputFile, nullptr);
}

void op_save(InterpContext* c, const PsObject*) {
  PsObject s;
  psmksave_(c, &s);
  pspushobj(c, s);
}
void op_restore(InterpContext* c, const PsObject*) {
  PsObject* s;
  psopget1_(c, kMaskSave, &s, 0);
  const PsObject save = *s;
  psopdec_(c, 1);
  psrestorobj_(c, &save);
}

TEST_F(ExecTest, StringExecutionSurvivesARestoreOfItsStorage) {
  psregister_(ctx, exec_harness::kOpSave, "save", op_save);
  psregister_(ctx, exec_harness::kOpRestore, "restore", op_restore);
  // The string is made after the save; restoring the save frees its
  // characters while the string is still being executed.
  ASSERT_EQ(Run("save (restore 5 6 add) cvx exec"), nullptr);
  EXPECT_EQ(Operands(), (Ints{11}));
  EXPECT_EQ(pssavedepth(ctx), 0);
}

}  // namespace
