// The native-code interface: synchronous runs and their sentinels,
// psexec_canned, the pushers and OpLiteral_, operator-table access,
// registration, operator names and host-operator dispatch.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec_fixture.h"
#include "paint/gxstate.h"
#include "interp/gstate.h"
#include "procsets/sysdict.h"

namespace {

using Ints = std::vector<int32_t>;

// ----- psexec_ ---------------------------------------------------------------------------------

TEST_F(ExecTest, SynchronousRunsNest) {
  ASSERT_EQ(Run("{ 1 { 2 } nativeexec 3 } nativeexec 4"), nullptr);
  EXPECT_EQ(Operands(), (Ints{1, 2, 777, 3, 777, 4}));
  EXPECT_EQ(psexec_syncdepth(), 0);
}

TEST_F(ExecTest, PageChangeDoesNotEndASynchronousRun) {
  PushText("{ 1 showpage 2 } nativeexec 3");
  EXPECT_EQ(ExecRun(e), 0);  // the job's run returns after the page...
  EXPECT_EQ(ctx->PageCounter, 1);
  EXPECT_EQ(Operands(), (Ints{1, 2, 777}));  // ...once the synchronous run is complete
  EXPECT_EQ(ExecRun(e), -1);
  EXPECT_EQ(Operands(), (Ints{1, 2, 777, 3}));
}

TEST_F(ExecTest, ForeignVoidDoesNotEndASynchronousRun) {
  // A placeholder void inside the run, and the stale sentinel of a run an
  // error abandoned below it: neither ends this run.
  PsObject placeholder;
  ps_void(&placeholder);
  PsValue stale{};
  stale.bits = (uint64_t{1} << 63) | 12345;
  PsObject staleSentinel = ps_make(kPsVoid, 0, stale);
  PsObject body;
  psacreat_(ctx, &body, kPsExec, 4);
  PsObject one = Int(1), two = Int(2);
  psaput_(ctx, &body, 0, &one);
  psaput_(ctx, &body, 1, &placeholder);
  psaput_(ctx, &body, 2, &staleSentinel);
  psaput_(ctx, &body, 3, &two);
  psexec_(ctx, &body);
  EXPECT_EQ(Operands(), (Ints{1, 2}));
  EXPECT_EQ(ExecDepth(e), 0);
}

TEST_F(ExecTest, AnErrorInASynchronousRunTakesItsRestAlong) {
  const int32_t depth = ExecDepth(e);
  EXPECT_EQ(Run("{ 1 nosuchname 2 } nativeexec"), Code(kPse_undefined));
  EXPECT_EQ(psexec_syncdepth(), 0);
  EXPECT_EQ(ExecSetStepLimit(e, -1), 0u);  // restored
  // The rest of the object and its sentinel go with the run: its native
  // caller is gone, so nothing may resume the procedure it ran.
  for (int32_t i = 0; i < ExecDepth(e); ++i) EXPECT_FALSE(psexec_issentinel(ExecIndex(e, i)));
  EXPECT_LE(ExecDepth(e), depth + 1);
  EXPECT_EQ(ExecRun(e), -1);
  EXPECT_EQ(Operands(), (Ints{1}));
}

TEST_F(ExecTest, StopLeavesTheNativeCallerAndIsResumedFurtherOut) {
  // stop meets the inner run's sentinel before the stopped frame: the inner
  // run and its native caller (which would push 777) are left with the
  // fatal error Stop; the outer synchronous run, whose sentinel is still in
  // place, continues the stop to the stopped frame and runs on.
  const std::string text = "{ { 5 stop 6 } nativeexec 7 } stopped 9";
  PsObject file = exec_harness::TextFile(text);
  EXPECT_EQ(ErrorOf([&] { psexec_(ctx, &file); }), nullptr);
  GCO_Discard(file.value.file);
  EXPECT_EQ(Operands(), (Ints{5, 1001, 9}));
  EXPECT_EQ(ExecDepth(e), 0);
  EXPECT_EQ(psexec_syncdepth(), 0);

  // Without a run further out the stop arrives as the error Stop (the job
  // monitor continues it there).
  EXPECT_EQ(Run("{ { stop } nativeexec } stopped"), Psfe_Code(kPsfe_Stop));
  ExecClear(e);
  psopdec_(ctx, Depth());
  // A resume procedure that declines leaves the error as it is.
  psexec_setstopresume_(ctx, [](InterpContext*, rt_Code) { return 0; });
  PsObject again = exec_harness::TextFile(text);
  EXPECT_EQ(ErrorOf([&] { psexec_(ctx, &again); }), Psfe_Code(kPsfe_Stop));
  GCO_Discard(again.value.file);
}

TEST_F(ExecTest, RecordedSentinelEndsTheInterruptedRun) {
  // An unwinding that pops a sentinel and records it: IN_stopped pushes it
  // again, so the inner run ends right after the stopped context, and its
  // native caller (pushing 777) goes on before the rest of the outer text.
  ASSERT_EQ(Run("{ { 5 xstop 6 } nativeexec 7 } stopped 9"), nullptr);
  EXPECT_EQ(Operands(), (Ints{5, 1001, 777, 9}));
  EXPECT_EQ(ctx->SentinelCrossed, 0u);
  EXPECT_EQ(psexec_syncdepth(), 0);
  // Two runs interrupted at once: both end.
  psopdec_(ctx, Depth());
  ASSERT_EQ(Run("{ { { xstop } nativeexec 6 } nativeexec 7 } stopped 9"), nullptr);
  EXPECT_EQ(Operands(), (Ints{1001, 777, 777, 9}));
}

TEST_F(ExecTest, StoppedInsideASynchronousRun) {
  ASSERT_EQ(Run("{ { stop } stopped { 2 } stopped } nativeexec"), nullptr);
  EXPECT_EQ(Operands(), (Ints{1001, 2, 1000, 777}));
}

TEST_F(ExecTest, SynchronousNestingIsBounded) {
  // Each level runs the next from native code; the nesting ends with an
  // error instead of exhausting the native stack.
  EXPECT_EQ(Run("/r { /r load nativeexec } def r"), Code(kPse_execstackoverflow));
  EXPECT_EQ(psexec_syncdepth(), 0);
  ExecClear(e);
  psopdec_(ctx, Depth());
  EXPECT_EQ(Run("{ 1 } nativeexec"), nullptr);
  EXPECT_EQ(Operands(), (Ints{1, 777}));
}

// ----- psexec_canned ----------------------------------------------------------------------------

TEST_F(ExecTest, CannedRunRestoresSaveAndGraphicsState) {
  const int32_t level = pssavedepth(ctx);
  const int32_t gdepth = psgsavedepth(ctx);
  GStateRecord* record = ctx->GState;
  ASSERT_EQ(Run("{ add }"), nullptr);
  PsObject proc;
  pspopobj(ctx, &proc);
  OpInteger_(ctx, 2);
  OpInteger_(ctx, 3);
  psexec_canned(ctx, &proc, 2);
  EXPECT_EQ(Operands(), (Ints{5}));
  EXPECT_EQ(pssavedepth(ctx), level);
  EXPECT_EQ(psgsavedepth(ctx), gdepth);
  EXPECT_EQ(ctx->GState, record);
  EXPECT_EQ(ExecDepth(e), 0);
  EXPECT_EQ(ExecSetStepLimit(e, -1), 0u);
}

TEST_F(ExecTest, CannedRunCleansUpAfterAnError) {
  psregister_(ctx, exec_harness::kOpGsave, "gsave",
              [](InterpContext* c, const PsObject*) { psgsave_(c); });
  const int32_t level = pssavedepth(ctx);
  const int32_t gdepth = psgsavedepth(ctx);
  ExecSetStepLimit(e, 9);
  OpInteger_(ctx, 100);  // the caller's
  ASSERT_EQ(Run("{ gsave gsave 5 dict begin 1 2 3 nosuchname }"), nullptr);
  PsObject proc;
  pspopobj(ctx, &proc);
  OpInteger_(ctx, 41);  // the procedure's operand
  const int32_t dicts = OSTACK_Size(&ctx->DictStack);
  EXPECT_EQ(ErrorOf([&] { psexec_canned(ctx, &proc, 1); }), Code(kPse_undefined));
  EXPECT_EQ(Operands(), (Ints{100}));  // cut below the operand
  EXPECT_EQ(OSTACK_Size(&ctx->DictStack), dicts);
  EXPECT_EQ(ExecDepth(e), 0);
  EXPECT_EQ(pssavedepth(ctx), level);
  EXPECT_EQ(psgsavedepth(ctx), gdepth);
  EXPECT_EQ(ExecSetStepLimit(e, -1), 9u);
  EXPECT_EQ(psexec_syncdepth(), 0);
}

TEST_F(ExecTest, CannedRunLeavingInnerObjectsStillRestores) {
  // The procedure leaves an array made inside its save level: the level is
  // restored all the same (the array goes) and invalidrestore is reported.
  ASSERT_EQ(Run("{ [ 1 2 ] }"), nullptr);
  PsObject proc;
  pspopobj(ctx, &proc);
  const int32_t level = pssavedepth(ctx);
  EXPECT_EQ(ErrorOf([&] { psexec_canned(ctx, &proc, 0); }), Code(kPse_invalidrestore));
  EXPECT_EQ(pssavedepth(ctx), level);
  ASSERT_EQ(Depth(), 1);
  EXPECT_EQ(Top().type, kPsNull);
}

// ----- pushers and OpLiteral_
// ---------------------------------------------------------------------

TEST_F(ExecTest, Pushers) {
  OpInteger_(ctx, -7);
  OpReal_(ctx, 0.1);
  OpBool_(ctx, 2);
  static const char kName[] = "caller";
  OpName_(ctx, kName);
  OpString_(ctx, "abc");
  ASSERT_EQ(Depth(), 5);
  EXPECT_EQ(Top(4).value.i, -7);
  EXPECT_EQ(Top(3).value.r, 0.1f);
  EXPECT_EQ(Top(2).value.u, 1u);
  EXPECT_EQ(Top(1).value.name, kName);  // over the caller's characters
  EXPECT_FALSE(Top(1).attributes & kPsExec);
  const PsObject abc = Top(0);
  EXPECT_EQ(abc.length, 3);
  EXPECT_EQ(std::memcmp(PSSTR_Ptr(&abc), "abc", 3), 0);

  // A UTF-16 text is copied 2 bytes per unit, its mark included.
  const char utf16[] = {'\xFE', '\xFF', 0, 'A', 0, 'B', 0, 0};
  OpString_(ctx, utf16);
  const PsObject wide = Top();
  EXPECT_EQ(wide.length, 6);
  EXPECT_EQ(std::memcmp(PSSTR_Ptr(&wide), utf16, 6), 0);
}

void NativeHello(InterpContext* c) { pspushint(c, 4242); }

TEST_F(ExecTest, NativeProceduresAndInvoke) {
  OpFunc_(ctx, NativeHello);
  PsObject f;
  pspopobj(ctx, &f);
  EXPECT_TRUE(ps_isnative(&f));
  EXPECT_EQ(f.length, 0);
  psinvoke(ctx, &f);  // through callCeeProc
  EXPECT_EQ(IntAt(), 4242);

  // An operator procedure fetched by name is called with its own operator.
  PsObject op;
  EXPECT_EQ(psgetoperator(ctx, "opnum", &op), 692);
  EXPECT_TRUE(ps_isnative(&op));
  psinvoke(ctx, &op);
  EXPECT_EQ(IntAt(), 692);

  // Any other object runs through psexec_.
  ASSERT_EQ(Run("{ 8 }"), nullptr);
  PsObject proc;
  pspopobj(ctx, &proc);
  psinvoke(ctx, &proc);
  EXPECT_EQ(IntAt(), 8);

  EXPECT_EQ(ErrorOf([&] { psgetoperator(ctx, "nosuch", nullptr); }), Code(kPse_undefined));
  PsObject i = Int(3);
  EXPECT_EQ(ErrorOf([&] { pscallnative_(ctx, &i); }), Code(kPse_typecheck));
}

TEST_F(ExecTest, SetOperatorReplacesTheProcedure) {
  pssetoperator(ctx, "opnum", [](InterpContext* c, const PsObject*) { pspushint(c, -1); });
  ASSERT_EQ(Run("opnum"), nullptr);
  EXPECT_EQ(IntAt(), -1);
  EXPECT_EQ(ErrorOf([&] { pssetoperator(ctx, "nosuch", nullptr); }), Code(kPse_undefined));
}

TEST_F(ExecTest, OpLiteralBuildsAProcedure) {
  for (const char* t : {"{", "1", "2.5", "/key", "add", "{", "dup", "}", "}"}) OpLiteral_(ctx, t);
  ASSERT_EQ(Depth(), 1);
  ASSERT_EQ(e->deferral, 0u);
  PsObject p = Top();
  EXPECT_EQ(p.attributes, kPsExec);
  ASSERT_EQ(p.length, 5);
  EXPECT_EQ(p.value.array[0].type, kPsInteger);
  EXPECT_EQ(p.value.array[1].type, kPsReal);
  EXPECT_EQ(p.value.array[2].type, kPsName);
  EXPECT_FALSE(p.value.array[2].attributes & kPsExec);
  EXPECT_EQ(NameText(p.value.array[3]), "add");
  EXPECT_TRUE(p.value.array[3].attributes & kPsExec);
  EXPECT_EQ(p.value.array[4].type, kPsArray);
  // The same text read from a file gives an equal body.
  ASSERT_EQ(Run("{ 1 2.5 /key add { dup } }"), nullptr);
  PsObject q = Top();
  ASSERT_EQ(q.length, p.length);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(psobjeq(&p.value.array[i], &q.value.array[i])) << i;
}

TEST_F(ExecTest, OpLiteralOutsideAProcedure) {
  OpLiteral_(ctx, "/v");
  OpLiteral_(ctx, "16#10");
  OpLiteral_(ctx, "def");
  OpLiteral_(ctx, "//v");
  OpLiteral_(ctx, "v");
  OpLiteral_(ctx, "add");
  EXPECT_EQ(Operands(), (Ints{32}));
  for (const char* t : {"[", "1", "2", "]", "<<", "/a", "3", ">>"}) OpLiteral_(ctx, t);
  EXPECT_EQ(Top(1).type, kPsArray);
  EXPECT_EQ(Top(0).type, kPsDict);
  EXPECT_EQ(ErrorOf([&] { OpLiteral_(ctx, "//unbound"); }), Code(kPse_undefined));
  EXPECT_EQ(ErrorOf([&] { OpExName_(ctx, "unbound"); }), Code(kPse_undefined));
}

// ----- registration and names
// ---------------------------------------------------------------------

TEST_F(ExecTest, OperatorNames) {
  char buffer[8];
  psopnam_(ctx, 1, buffer, sizeof buffer, 0);
  EXPECT_STREQ(buffer, "add");
  psopnam_(ctx, 690, buffer, 4, 0);
  EXPECT_STREQ(buffer, "nat");  // cut to the buffer
  EXPECT_EQ(ErrorOf([&] { psopnam_(ctx, 2, buffer, 8, 1); }), Code(kPse_unregistered));
  EXPECT_EQ(ErrorOf([&] { psopnam_(ctx, 700, buffer, 8, 1); }), Code(kPse_unregistered));
  psregister_(ctx, 695, "later", nullptr);
  psopnam_(ctx, 695, buffer, sizeof buffer, 1);
  EXPECT_STREQ(buffer, "later");
  EXPECT_EQ(ErrorOf([&] { psopnam_(ctx, 695, buffer, 8, 0); }), Code(kPse_unregistered));
}

TEST_F(ExecTest, RegistrationDefinesTheNameInSystemdict) {
  PsObject v;
  ASSERT_EQ(ps_dictfind(SystemDict(), "add", &v), 0);
  EXPECT_EQ(v.type, kPsOperator);
  EXPECT_EQ(v.attributes, kPsExec);
  EXPECT_EQ(v.value.i, 1);
}

TEST_F(ExecTest, RegisterAllKeepsSlotsAndSystemdictInStep) {
  // A fresh interpreter with only a systemdict: every family registers
  // (those that do not exist yet register nothing), and each named slot has
  // its entry in systemdict.
  auto* c = static_cast<InterpContext*>(rt_clalloc(sizeof(InterpContext)));
  psminit_(c);
  gx_install(c);
  psnamini_(c);
  StackPushPtr(VmStateGxStack(ps_vmstate(c)), GxStateNew(nullptr, c));
  ps_gxs_live(c, GxStateRecord(ps_gxs_top(c)), 0, 0);
  PsObject sd;
  psdcreat_(c, &sd, 512);
  OSTACK_Push(&c->DictStack, sd);
  c->Exec = ExecNew(0, c);
  EXPECT_EQ(ErrorOf([&] { OpRegisterAll(c); }), nullptr);
  for (int32_t n = 0; n < kExecOpSlots; ++n) {
    const char* name = ExecOpName(c->Exec, n);
    if (!name) continue;
    SCOPED_TRACE(name);
    PsObject value;
    ASSERT_EQ(ps_dictfind(sd.value.dict, name, &value), 0);
    EXPECT_EQ(value.type, ExecOpProc(c->Exec, n) ? kPsOperator : kPsVoid);
  }
  exec_harness::Stop(c);
}

int32_t gHostCalls[2];
int32_t HostOp(InterpContext*, const PsObject* op, int32_t i) {
  ++gHostCalls[i];
  return op->value.i == 600 + i ? 0 : 1;
}
int32_t FailingHostOp(InterpContext*, const PsObject*, int32_t) { return 5; }

TEST_F(ExecTest, HostOperatorsDispatchByTheirOwnNumber) {
  PsHostOpProc table[3] = {HostOp, HostOp, FailingHostOp};
  ctx->HostOps = table;
  ctx->HostOpCount = 3;
  gHostCalls[0] = gHostCalls[1] = 0;
  psregister_(ctx, 600, "host0", zmu_ext_op_dispatch);
  psregister_(ctx, 601, "host1", zmu_ext_op_dispatch);
  psregister_(ctx, 602, "host2", zmu_ext_op_dispatch);
  ctx->CurrentOperator = 600;  // stale: the dispatch does not read it
  ExecExecuteOp(e, 601);
  ASSERT_EQ(Run("host0 host1"), nullptr);
  EXPECT_EQ(gHostCalls[0], 1);
  EXPECT_EQ(gHostCalls[1], 2);
  EXPECT_EQ(Run("host2"), Code(kPse_unregistered));
  // Out of the host range or beyond the table: nothing is called.
  PsObject op;
  ps_oper(&op, 650);
  zmu_ext_op_dispatch(ctx, &op);
  ps_oper(&op, 5);
  zmu_ext_op_dispatch(ctx, &op);
  EXPECT_EQ(gHostCalls[0] + gHostCalls[1], 3);
  ctx->HostOps = nullptr;
  ctx->HostOpCount = 0;
}

}  // namespace
