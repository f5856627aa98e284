// Object stacks, operand access and the PostScript error classes.
#include <algorithm>
#include <vector>

#include "core_fixture.h"
#include "failure.h"
#include "interp/exec.h"

namespace {

// Drives the object stacks to the points where their behaviour changes: growth, the hand-over of
// the reserve, the maximum and re-arming. A stack fills from end downwards, so depth 0 is the
// object pushed last, and limit sits at end less capacity plus whatever reserve is still held
// back. Later tests reach the operand stack through typed getters that raise PostScript errors,
// and others check the tables, messages and reports behind those error codes.
class OstackTest : public CoreTest {};

rt_Code Pse(int k) { return Pse_Code(k); }

// ----- growth, reserve and overflow ------------------------------------------------------

TEST_F(OstackTest, OperandStackGrowsWithoutMovingAndOverflowsAtItsMaximum) {
  OSTACK* s = &ctx->OperandStack;
  EXPECT_EQ(s->capacity, 1024);
  EXPECT_EQ(s->reserve, 512);
  for (int32_t i = 0; i < 512; ++i) OSTACK_Push(s, Int(i));
  EXPECT_EQ(s->capacity, 1024);
  // Depth 511 is the first object pushed. Its address must survive each growth, so that pointers
  // to operands remain valid while more are pushed.
  PsObject* bottom = OSTACK_At(s, 511);
  // The 513th push grows the stack to 2,048 slots; the objects stay put.
  OSTACK_Push(s, Int(512));
  EXPECT_EQ(s->capacity, 2048);
  EXPECT_EQ(OSTACK_At(s, 512), bottom);
  EXPECT_EQ(bottom->value.i, 0);

  while (OSTACK_Size(s) < 65024) OSTACK_Push(s, Int(OSTACK_Size(s)));
  // Growth stops at 65536 slots, of which 512 are held back, so 65536 - 512 = 65024 is where the
  // first overflow comes.
  EXPECT_EQ(s->capacity, 65536);
  EXPECT_EQ(OSTACK_At(s, 65023), bottom);
  EXPECT_EQ(ErrorOf([&] { OSTACK_Push(s, Int(-1)); }), Pse(kPse_stackoverflow));
  EXPECT_EQ(OSTACK_Size(s), 65024) << "a refused push pushes nothing";
  // The reserve is the error handler's: 512 more pushes, then overflow again.
  for (int32_t i = 0; i < 512; ++i) OSTACK_Push(s, Int(i));
  EXPECT_EQ(ErrorOf([&] { OSTACK_Push(s, Int(-1)); }), Pse(kPse_stackoverflow));
  EXPECT_EQ(OSTACK_Size(s), 65536);
  EXPECT_EQ(OSTACK_At(s, 65535), bottom);
  EXPECT_EQ(ErrorOf([&] { OSTACK_Push(s, Int(-1)); }), Pse(kPse_stackoverflow));
}

TEST_F(OstackTest, ReserveIsHeldBackAgainOnceTheStackIsLowEnough) {
  OSTACK* s = &ctx->OperandStack;
  // Counted in objects from the present limit, end - 1024 + 512. Subtracting 64512 gives end -
  // 65024, which holds because growth leaves end where it is.
  PsObject* const limit = s->limit - (65536 - 1024);  // the limit at the maximum
  // The refused push has a side effect the rest relies on: it hands over the reserve if that is
  // still held back, so later pushes can go on.
  auto overflowAt = [&](int32_t depth) {
    while (OSTACK_Size(s) < depth) OSTACK_Push(s, Int(0));
    EXPECT_EQ(ErrorOf([&] { OSTACK_Push(s, Int(-1)); }), Pse(kPse_stackoverflow));
    EXPECT_EQ(OSTACK_Size(s), depth);
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    overflowAt(65024);
    EXPECT_EQ(s->limit, limit - 512) << "the reserve is handed over";
    // Not yet low enough: less than a reserve below the limit.
    OSTACK_Drop(s, 511);
    // 65024 - 511 leaves 64513 objects, 511 below the normal limit. One more drop makes the gap
    // 512, the full reserve, and re-arming takes effect.
    OSTACK_Rearm(s);
    EXPECT_EQ(s->limit, limit - 512);
    OSTACK_Drop(s, 1);
    OSTACK_Rearm(s);
    EXPECT_EQ(s->limit, limit);
    EXPECT_EQ(s->reserve, 512);
    OSTACK_Rearm(s);  // nothing to do
    EXPECT_EQ(s->limit, limit);
  }
  // A stack that stays full keeps only what is left of the reserve.
  overflowAt(65024);
  overflowAt(65536);
  OSTACK_Rearm(s);
  EXPECT_EQ(s->limit, limit - 512);
  OSTACK_Drop(s, OSTACK_Size(s));
  OSTACK_Rearm(s);
  EXPECT_EQ(s->limit, limit);
}

TEST_F(OstackTest, ReserveHandedOverBeforeTheMaximumStillGrows) {
  // A request too large for the maximum hands the reserve over at a small
  // capacity; later growth leaves it handed over, and re-arming gives it
  // back at the grown capacity.
  OSTACK* s = &ctx->OperandStack;
  // 70000 exceeds the maximum of 65536, so the stack does not grow, yet the failure still gives up
  // the reserve: limit moves from end - 512 to end - 1024.
  EXPECT_EQ(ErrorOf([&] { OSTACK_Expand(s, 70000); }), Pse(kPse_stackoverflow));
  EXPECT_EQ(s->capacity, 1024);
  EXPECT_EQ(s->limit, s->end - 1024);
  while (OSTACK_Size(s) < 3000) OSTACK_Push(s, Int(0));
  EXPECT_EQ(s->capacity, 4096);
  EXPECT_EQ(s->limit, s->end - 4096);
  OSTACK_Rearm(s);
  // 3000 objects lie 584 below the restored limit of 3584, more than one reserve, so re-arming
  // takes effect.
  EXPECT_EQ(s->limit, s->end - 4096 + 512);
  OSTACK_Drop(s, OSTACK_Size(s));
}

TEST_F(OstackTest, DictionaryStackUsesItsOwnLimitsAndError) {
  OSTACK* s = &ctx->DictStack;
  EXPECT_EQ(s->capacity, 128);
  // This stack ends at 2048 slots with 64 held back, hence 2048 - 64 = 1984 pushes before the
  // first error and 64 more before the second.
  for (int32_t i = 0; i < 1984; ++i) OSTACK_Push(s, Int(i));
  EXPECT_EQ(s->capacity, 2048);
  EXPECT_EQ(ErrorOf([&] { OSTACK_Push(s, Int(0)); }), Pse(kPse_dictstackoverflow));
  for (int32_t i = 0; i < 64; ++i) OSTACK_Push(s, Int(i));
  EXPECT_EQ(ErrorOf([&] { OSTACK_Push(s, Int(0)); }), Pse(kPse_dictstackoverflow));
  OSTACK_Drop(s, OSTACK_Size(s));
}

TEST_F(OstackTest, ExpandForManyObjectsAtOnceChecksTheWholeNeed) {
  OSTACK* s = &ctx->OperandStack;
  // Doubling from 1024 passes 32768, too small for 40000, and reaches 65536 in a single call. The
  // reserve stays held back because the need fits below it.
  OSTACK_Expand(s, 40000);
  EXPECT_EQ(s->capacity, 65536);
  EXPECT_EQ(s->reserve, 512);
  EXPECT_EQ(ErrorOf([&] { OSTACK_Expand(s, 70000); }), Pse(kPse_stackoverflow));
  EXPECT_EQ(OSTACK_Size(s), 0);
}

TEST_F(OstackTest, UnboundedStackMovesItsObjectsWhenItGrows) {
  OSTACK s{};
  OSTACK_New(&s, 4, 0, Pse(kPse_stackoverflow));
  for (int32_t i = 0; i < 100; ++i) OSTACK_Push(&s, Int(i));
  EXPECT_EQ(OSTACK_Size(&s), 100);
  EXPECT_GE(s.capacity, 100 + s.reserve);
  for (int32_t d = 0; d < 100; ++d) EXPECT_EQ(OSTACK_At(&s, d)->value.i, 99 - d);
  OSTACK_Delete(&s);
  EXPECT_EQ(s.base, nullptr);
}

// ----- roll and GetN -------------------------------------------------------------------------

std::vector<int32_t> StackInts(OSTACK* s) {  // bottom first
  std::vector<int32_t> v;
  for (int32_t d = OSTACK_Size(s) - 1; d >= 0; --d) v.push_back(OSTACK_At(s, d)->value.i);
  return v;
}

TEST_F(OstackTest, RollFollowsTheRollOperator) {
  struct Case {
    int32_t n, j;
    std::vector<int32_t> expected;  // stack 1 2 3 4 (4 on top), bottom first
  };
  // j counts modulo n: 4 acts like 1 for n = 3, and 1000000001 like 1 for n = 4. A positive j
  // sends top objects to the bottom of the group. With n = 0 there is no remainder to take, and
  // nothing moves.
  const Case cases[] = {
      {3, 1, {1, 4, 2, 3}},  {3, -1, {1, 3, 4, 2}}, {3, 4, {1, 4, 2, 3}},
      {3, -4, {1, 3, 4, 2}}, {3, 3, {1, 2, 3, 4}},  {3, 0, {1, 2, 3, 4}},
      {4, 2, {3, 4, 1, 2}},  {1, 5, {1, 2, 3, 4}},  {0, 7, {1, 2, 3, 4}},
      {4, 1000000001, {4, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    OSTACK* s = &ctx->OperandStack;
    OSTACK_Drop(s, OSTACK_Size(s));
    for (int32_t i = 1; i <= 4; ++i) OSTACK_Push(s, Int(i));
    _OSTACK_Roll(s, c.n, c.j);
    EXPECT_EQ(StackInts(s), c.expected) << "n " << c.n << " j " << c.j;
  }
}

TEST_F(OstackTest, RollOfMoreObjectsThanTheStackHoldsIsAnInternalFailure) {
  OSTACK* s = &ctx->OperandStack;
  for (int32_t i = 1; i <= 3; ++i) OSTACK_Push(s, Int(i));
  // A count above the stack's size breaks the caller's side of the contract, so it ends in an
  // assertion and not in a PostScript error.
  EXPECT_EQ(testing_support::FailureOf([&] { _OSTACK_Roll(s, 4, 1); }),
            "assert: n <= OSTACK_Size(*stack)");
  EXPECT_EQ(StackInts(s), (std::vector<int32_t>{1, 2, 3})) << "nothing moved";
}

TEST_F(OstackTest, RollOfFewAndOfMoreObjectsMatchesARotation) {
  // A few objects are rolled through a copy, more by reversals: both ways
  // around the boundary, every j from -2n to 2n.
  OSTACK* s = &ctx->OperandStack;
  for (int32_t n = 1; n <= 12; ++n) {
    for (int32_t j = -2 * n; j <= 2 * n; ++j) {
      OSTACK_Drop(s, OSTACK_Size(s));
      std::vector<int32_t> ref;  // bottom first; one object below those rolled
      for (int32_t i = 0; i <= n; ++i) {
        OSTACK_Push(s, Int(i));
        ref.push_back(i);
      }
      _OSTACK_Roll(s, n, j);
      // A roll by one moves the top object to the bottom of the n.
      const int32_t k = ((j % n) + n) % n;
      // The % operator keeps the sign of j, hence the added n above: j = -4 with n = 3 gives -1,
      // then 2. Rotating 1 2 3 by 2 gives 2 3 1, and the 0 beneath must not move.
      std::rotate(ref.begin() + 1, ref.end() - k, ref.end());
      EXPECT_EQ(StackInts(s), ref) << "n " << n << " j " << j;
    }
  }
}

TEST_F(OstackTest, RollOfManyObjectsMatchesStepwiseRolling) {
  OSTACK* s = &ctx->OperandStack;
  const int32_t n = 5000;
  for (int32_t i = 0; i < n; ++i) OSTACK_Push(s, Int(i));
  const int32_t j = -1237;
  _OSTACK_Roll(s, n, j);
  // Reference: the top object of a roll by one goes to depth n - 1.
  std::vector<int32_t> ref(n);
  for (int32_t i = 0; i < n; ++i) ref[i] = i;  // bottom first
  // Rolling by -1237 brings the lowest 1237 objects to the top, the same as turning the
  // bottom-first list left, so object 1237 ends up at the bottom.
  std::rotate(ref.begin(), ref.begin() + 1237, ref.end());
  EXPECT_EQ(StackInts(s), ref);
}

TEST_F(OstackTest, GetNCopiesFromADepthTowardTheTop) {
  OSTACK* s = &ctx->OperandStack;
  for (int32_t i = 1; i <= 5; ++i) OSTACK_Push(s, Int(i));
  PsObject out[3];
  _OSTACK_GetN(s, 3, 3, out);  // depths 3, 2, 1
  EXPECT_EQ(out[0].value.i, 2);
  EXPECT_EQ(out[1].value.i, 3);
  EXPECT_EQ(out[2].value.i, 4);
}

// ----- operand access ------------------------------------------------------------------------

TEST_F(OstackTest, OperandGettersCheckBeforeTheyPop) {
  EXPECT_EQ(ErrorOf([&] { psopdec_(ctx, 1); }), Pse(kPse_stackunderflow));
  Push(Str("s"));
  Push(Int(7));
  EXPECT_EQ(ErrorOf([&] { psopdec_(ctx, 3); }), Pse(kPse_stackunderflow));
  EXPECT_EQ(Depth(), 2) << "a refused psopdec_ pops nothing";
  EXPECT_EQ(ErrorOf([&] { pspopbool(ctx); }), Pse(kPse_typecheck));
  EXPECT_EQ(ErrorOf([&] { pspopname(ctx); }), Pse(kPse_typecheck));
  EXPECT_EQ(Depth(), 2);
  EXPECT_EQ(psopint(ctx, 0), 7);
  EXPECT_EQ(ErrorOf([&] { psopint(ctx, 1); }), Pse(kPse_typecheck));
  EXPECT_EQ(pspopnum(ctx), 7.0f);
  EXPECT_EQ(ErrorOf([&] { pspopnum(ctx); }), Pse(kPse_typecheck));
  psopdec_(ctx, 1);
  EXPECT_EQ(Depth(), 0);
  // A junk non-null start value shows that the getter itself writes null when it fails, so the
  // caller is not left with an old pointer.
  PsObject* p = reinterpret_cast<PsObject*>(1);
  EXPECT_EQ(ErrorOf([&] { psopget_(ctx, &p, 0); }), Pse(kPse_stackunderflow));
  EXPECT_EQ(p, nullptr);
}

TEST_F(OstackTest, TwoAndThreeOperandGettersLookFromTheTopDown) {
  PsObject* a;
  PsObject* b;
  PsObject* c;
  Push(Str("x"));
  // One operand of a wrong type: the top is checked (typecheck) before the
  // missing one below it is looked for.
  EXPECT_EQ(ErrorOf([&] { psopget2_(ctx, kMaskInteger, kMaskInteger, &a, &b, 1); }),
            Pse(kPse_typecheck));
  EXPECT_EQ(ErrorOf([&] { psopget2_(ctx, kMaskInteger, kMaskString, &a, &b, 1); }),
            Pse(kPse_stackunderflow));
  Push(Int(1));
  Push(Real(2.5));
  // Masks and results are listed deepest first, and the last argument is the depth of a. Here a is
  // the string at depth 2 and c the real 2.5 on top, and nothing is popped.
  psopget3_(ctx, kMaskString, kMaskInteger, kMaskNumber, &a, &b, &c, 2);
  EXPECT_EQ(a->type, kPsString);
  EXPECT_EQ(b->value.i, 1);
  EXPECT_EQ(c->value.r, 2.5f);
  EXPECT_EQ(ErrorOf([&] {
              psopget3_(ctx, kMaskInteger, kMaskInteger, kMaskNumber, &a, &b, &c, 2);
            }),
            Pse(kPse_typecheck));
  EXPECT_EQ(Depth(), 3);
  PsObject proc = Array({Int(1)}, kPsExec);
  Push(proc);
  psopget1_(ctx, kMaskProc, &a, 0);
  EXPECT_EQ(ErrorOf([&] { psopget1_(ctx, kMaskProc, &a, 1); }), Pse(kPse_typecheck));
  psopdec_(ctx, 4);
}

TEST_F(OstackTest, PushersMakeNumbersAndBooleans) {
  pspushint(ctx, -3);
  pspushfloat(ctx, 0.1);
  pspushbool(ctx, true);
  EXPECT_TRUE(pspopbool(ctx));
  EXPECT_EQ(Top().type, kPsReal);
  EXPECT_EQ(pspopnum(ctx), static_cast<float>(0.1));
  EXPECT_EQ(pspopint(ctx), -3);
}

// ----- errors ----------------------------------------------------------------------------------

TEST_F(OstackTest, ErrorTablesHoldTheirNamesInOrder) {
  const char* const pse[] = {
      "configurationerror", "dictfull",          "dictstackoverflow", "dictstackunderflow",
      "execstackoverflow",  "interrupt",         "invalidaccess",     "invalidexit",
      "invalidfileaccess",  "invalidfont",       "invalidrestore",    "ioerror",
      "limitcheck",         "nocurrentpoint",    "rangecheck",        "stackoverflow",
      "stackunderflow",     "syntaxerror",       "timeout",           "typecheck",
      "undefined",          "undefinedfilename", "undefinedresource", "undefinedresult",
      "unmatchedmark",      "unregistered",      "VMerror"};
  // The count is asserted first because the loop indexes pse up to it. The walk with the cursor
  // must then give the same order as Pse_Code and end with nullptr.
  ASSERT_EQ(ErrorBase_Count(PSEBind()), kPse_Count);
  int32_t cursor = 0;
  rt_Code code = gco::ccall<ErrorBaseCls::FirstCode>(PSEBind(), &cursor);
  for (int k = 0; k < kPse_Count; ++k) {
    EXPECT_STREQ(code, pse[k]);
    EXPECT_EQ(code, Pse(k));
    code = gco::ccall<ErrorBaseCls::NextCode>(PSEBind(), &cursor);
  }
  EXPECT_EQ(code, nullptr);
  const char* const psfe[] = {"Exit",     "Stop",    "inimem",   "ininam", "inifil", "sysdic",
                              "sysarg",   "startup", "errhndlr", "inigfx", "Exec"};
  ASSERT_EQ(ErrorBase_Count(PSFEBind()), kPsfe_Count);
  for (int k = 0; k < kPsfe_Count; ++k) EXPECT_STREQ(Psfe_Code(k), psfe[k]);
  EXPECT_STREQ(ErrorMgr_Message(Psfe_Code(kPsfe_sysdic)),
               "sysdic: Fatal error: initializing system dictionary");
}

TEST_F(OstackTest, ThrownErrorsCarryTheirCodeAsTheMessage) {
  rt_TryBlock blk;
  RT_TRY(blk) { PS_THROW(kPse_rangecheck); }
  RT_CATCH(blk) {
    EXPECT_EQ(blk.code, Pse(kPse_rangecheck));
    EXPECT_STREQ(blk.message, "rangecheck");
  }
  EXPECT_TRUE(ps_is_error(Pse(kPse_VMerror), kPse_VMerror));
}

TEST_F(OstackTest, ErrorReportsGoToTheStandardErrorFile) {
  pser_print_(nullptr, "nothing happens");
  pser_print_(ctx, "no file: nothing happens either");
  CaptureErrors();
  pserror_(ctx, Pse(kPse_typecheck));
  const rt_Code stranger = "mystery";  // not an interned error name
  pserror_(ctx, stranger);
  // Neither of the first two messages appears, since they were printed with no context or before
  // errors were captured. A code outside the table is reported as fatal, with its own text in
  // place of a description.
  EXPECT_EQ(Errors(),
            "typecheck: Operand of wrong type\n"
            "Fatal Error: unrecognized error mystery\n");
}

}  // namespace

namespace {

// Adds an execution engine to the context. It is made after the base set-up, which provides ctx,
// and released before the base tear-down, while ctx can still be used.
class ExecStackTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    ctx->Exec = ExecNew(0, ctx);
  }
  void TearDown() override {
    GCO_DisPtr(&ctx->Exec);
    CoreTest::TearDown();
  }
};

TEST_F(ExecStackTest, ExecutionStackAccessRaisesUnregistered) {
  PsObject* p = nullptr;
  // An access past the execution stack raises unregistered, not the stackunderflow that the
  // operand getters raise, and the pointer is left null.
  EXPECT_EQ(ErrorOf([&] { psxget_(ctx, &p, 0); }), Pse_Code(kPse_unregistered));
  EXPECT_EQ(p, nullptr);
  for (int32_t i = 1; i <= 3; ++i) ExecPush(ctx->Exec, Ref(Int(i)));
  psxget_(ctx, &p, 2);
  EXPECT_EQ(p->value.i, 1);
  EXPECT_EQ(ErrorOf([&] { psxget_(ctx, &p, 3); }), Pse_Code(kPse_unregistered));
  EXPECT_EQ(ErrorOf([&] { psxdec_(ctx, 4); }), Pse_Code(kPse_unregistered));
  EXPECT_EQ(ExecDepth(ctx->Exec), 3) << "nothing popped";
  psxdec_(ctx, 2);
  EXPECT_EQ(ExecDepth(ctx->Exec), 1);
  psxget_(ctx, &p, 0);
  EXPECT_EQ(p->value.i, 1);
  psxdec_(ctx, 1);
}

TEST_F(ExecStackTest, RestoreLooksAtTheExecutionStack) {
  struct Case {
    const char* what;
    int32_t position;  // -1: the array is not running
    bool refused;
  };
  const Case cases[] = {
      {"literal array made after the save", -1, true},
      {"running procedure with elements left", 1, true},
      {"running procedure that handed out its last element", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pssave_(ctx);
    PsObject proc = Array({Int(1), Int(2)}, c.position < 0 ? 0 : kPsExec);
    // The position lies beneath the procedure and is the index of the next element. At 1 of 2 an
    // element is still to be read, while at 2 none is left, so the restore goes through.
    if (c.position >= 0) ExecPush(ctx->Exec, Ref(Int(c.position)));
    ExecPush(ctx->Exec, &proc);
    // The engine marks the copy it steps through as running.
    if (c.position >= 0)
      *ExecIndex(ctx->Exec, 0) = ps_make(kPsArray, kPsExec | kPsRunning, proc.value, proc.length);
    if (c.refused) {
      EXPECT_EQ(ErrorOf([&] { psrestor_(ctx, 1); }), Pse_Code(kPse_invalidrestore));
      // A refused restore leaves the save in place. Once the execution stack is cleared, the same
      // restore succeeds below.
      EXPECT_EQ(pssavedepth(ctx), 1);
      ExecClear(ctx->Exec);
    }
    psrestor_(ctx, 1);
    EXPECT_EQ(pssavedepth(ctx), 0);
    ExecClear(ctx->Exec);
  }
}

}  // namespace
