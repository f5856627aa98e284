// The system dictionary build: the operator list and numbering, the
// placeholders and the operators whose layers have not landed, the build
// tokens, the binding after the build, and the procedures written in
// PostScript run on small programs.
//
// Tests that need a step of another part of the build (the error
// machinery, the version values, userdict) skip while that step is still a
// seam.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "streams/ffs.h"
#include "runtime/gco_options.h"
#include "ps_harness.h"
#include "interp/exec.h"
#include "interp/ostack.h"
#include "interp/vmstate.h"
#include "runtime_fixture.h"
#include "standin/disk_ioprocs.h"
#include "sysdict_fixture.h"
#include "temp_dir.h"
#include "interp/gstate.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#include "interp/psnative.h"
#include "interp/psseams.h"
#include "interp/psstr.h"
#include "procsets/sysdict.h"
#include "job/zmu.h"

namespace {

using BuildOptions = sysdict_fixture::Options;

std::vector<std::pair<int32_t, std::string>>* gDeviceCalls = nullptr;

// Records the operation numbers sent to the device (and the == text of
// pdfmark's array); answers 0 (done).
int32_t RecordingDevice(int32_t operation, void* record, InterpContext* context) {
  if (gDeviceCalls) {
    std::string text;
    if (operation == 30 && record)
      text = ps_harness::Print(context, *static_cast<PsObject*>(record));
    gDeviceCalls->emplace_back(operation, text);
  }
  return 0;
}

// An interpreter brought up the way start-up does it, up to and including
// the system dictionary build and the binding after it, with the recording
// device; standard output and standard error go to memory.
class Interp : public sysdict_fixture::SysInterp {
 public:
  explicit Interp(BuildOptions o = {}) : SysInterp(Recording(o)) {}

 private:
  static BuildOptions Recording(BuildOptions o) {
    o.deviceProc = RecordingDevice;
    return o;
  }
};

// A program, the stack it leaves (not checked when null) and the name of
// the error it raises ("" for none).
struct ProgramCase {
  const char* program;
  const char* stack;
  const char* error;
};

class SysdictTest : public RuntimeTest {
 protected:
  void BindMore() override {
    Pse_Code(0);
    Psfe_Code(0);
    // One build binds every class the build uses, so that what binding
    // keeps until GCO_Done is not counted as a leak.
    Interp warm;
    warm.Run("1 2 add (x) cvx exec [ 1 ] << /a 1 >> { } forall 1 dict /b 2 put 1 0 idiv");
  }
  void SetUp() override {
    RuntimeTest::SetUp();
    interp_ = std::make_unique<Interp>();
    ctx = interp_->c;
  }
  void TearDown() override {
    interp_.reset();
    ini_UnloadGlobals();
    RuntimeTest::TearDown();
  }
  ps_harness::Outcome Run(const std::string& text) { return interp_->Run(text); }
  Interp& I() { return *interp_; }

  // True when the error machinery of the build is in place.
  bool HaveErrordict() { return I().Has("errordict", kPsDict); }

  void RunCases(std::span<const ProgramCase> cases) {
    for (const ProgramCase& k : cases) {
      const ps_harness::Outcome r = Run(k.program);
      if (k.stack) {
        EXPECT_EQ(r.stack, k.stack) << k.program;
      }
      EXPECT_EQ(r.error, k.error) << k.program;
    }
  }
  // Runs a program that catches an error with stopped and checks the stack
  // it leaves, then the error's name and command as $error holds them. (The
  // handler resets the current file: $error is read in a second run.)
  void ExpectCaught(const std::string& program, const std::string& stack,
                    const std::string& nameAndCommand) {
    EXPECT_EQ(Run(program).stack, stack) << program;
    EXPECT_EQ(Run("$error /errorname get $error /command get").stack, nameAndCommand) << program;
  }

  InterpContext* ctx = nullptr;
  std::unique_ptr<Interp> interp_;
};

// ----- the operator list -------------------------------------------------------------------

TEST_F(SysdictTest, EveryOperatorHasItsNumberAndName) {
  EXPECT_EQ(I().built, 0);
  int32_t count = 0;
  const SysdictOp* ops = psldsysd_oplist(&count);
  ASSERT_EQ(count, kPsRegisteredOps);
  Exec* e = ctx->Exec;
  int32_t withoutNative = 0;
  std::set<int32_t> numbers;
  for (int32_t i = 0; i < count; ++i) {
    const SysdictOp& op = ops[i];
    EXPECT_TRUE(numbers.insert(op.number).second) << op.name;
    ASSERT_NE(ExecOpName(e, op.number), nullptr) << op.number;
    EXPECT_STREQ(ExecOpName(e, op.number), op.name) << op.number;
    EXPECT_EQ(ExecOpProc(e, op.number) != nullptr, op.native) << op.name;
    if (!op.native) ++withoutNative;
  }
  EXPECT_EQ(withoutNative, kPsOpsWithoutNative);

  // Nothing else below the host's numbers has a slot.
  int32_t named = 0;
  for (int32_t n = 0; n < kExecFirstHostOp; ++n)
    if (ExecOpName(e, n)) ++named;
  EXPECT_EQ(named, kPsRegisteredOps);

  // The numbers the language and the engine rely on.
  const struct {
    int32_t number;
    const char* name;
  } kNumbers[] = {
      {0, "abs"},
      {1, "add"},
      {51, "def"},
      {67, "findfont"},
      {120, "put"},
      {170, "systemdict"},
      {186, "where"},
      {225, "setpattern"},
      {256, "="},
      {257, "=="},
      {260, "["},
      {261, "]"},
      {375, "cleardictstack"},
      {429, "<<"},
      {430, ">>"},
      {455, "GlobalFontDirectory"},
      {333, "rootfont"},
      {374, "UserObjects"},
      {500, "wild"},
      {501, "limitaccess"},
      {502, "eexec"},
      {504, "errortrap"},
      {505, "debug"},
      {506, "signalerror"},
      {507, "fontcheck"},
      {508, "efontcheck"},
      {509, "fontload"},
      {510, "efontload"},
      {511, "uappendencoded"},
      {512, "xyineofill"},
      {513, "xyinfill"},
      {514, "xyinstroke"},
      {515, "intersectingpaths"},
      {518, "setimagefill"},
      {519, "setsmoothness"},
      {520, "currentsmoothness"},
      {521, "clipsave"},
      {522, "cliprestore"},
      {523, "shfill"},
      {524, "IN_loop"},
      {525, "IN_repeat"},
      {526, "IN_for"},
      {527, "IN_stopped"},
      {528, "IN_filenameforall"},
      {529, "IN_forall"},
      {530, "IN_eexec"},
      {531, "IN_pathforall"},
      {532, "callCeeProc"},
      {533, "currentoverprintmode"},
      {534, "setoverprintmode"},
      {535, "copytoglobal"},
      {536, "charpathstroke"},
      {537, "noop"},
      {538, "quarkxupl"},
      {539, "END_run"},
      {540, "DriverEscape"},
      {541, "settextrenderingmode"},
      {542, "sysstopped"},
      {543, "insidemacro"},
      {544, "setalpha"},
      {545, "setblendmode"},
      {546, "beginxpcgroup"},
      {547, "endxpcgroup"},
      {548, "beginsoftmask"},
      {549, "endsoftmask"},
      {550, "initsoftmask"},
  };
  for (const auto& k : kNumbers) {
    ASSERT_NE(ExecOpName(e, k.number), nullptr) << k.number;
    EXPECT_STREQ(ExecOpName(e, k.number), k.name);
  }
  for (int32_t free : {503, 516, 517}) EXPECT_EQ(ExecOpName(e, free), nullptr) << free;
}

TEST_F(SysdictTest, NamesThatAreNoOperatorsGetNoSlot) {
  Exec* e = ctx->Exec;
  // The language's operators this interpreter does not provide, font
  // names, single letters and the table's filter names.
  const struct {
    int32_t number;
    const char* name;
  } kAbsent[] = {{52, "defineusername"},
                 {60, "eoviewclip"},
                 {91, "initviewclip"},
                 {130, "rectviewclip"},
                 {184, "viewclip"},
                 {185, "viewclippath"},
                 {192, "wtranslation"},
                 {263, "banddevice"},
                 {268, "condition"},
                 {278, "currentcontext"},
                 {292, "detach"},
                 {293, "deviceinfo"},
                 {304, "fork"},
                 {305, "framedevice"},
                 {313, "join"},
                 {316, "lock"},
                 {319, "monitor"},
                 {321, "notify"},
                 {330, "renderbands"},
                 {368, "wait"},
                 {371, "yield"},
                 {199, "Courier"},
                 {211, "Times-Roman"},
                 {376, "A"},
                 {427, "z"},
                 {456, "ASCII85Decode"}};
  for (const auto& a : kAbsent) {
    EXPECT_EQ(ExecOpName(e, a.number), nullptr) << a.name;
    EXPECT_FALSE(I().Has(a.name, kPsOperator)) << a.name;
    EXPECT_FALSE(I().Has(a.name, kPsVoid)) << a.name;
  }
  EXPECT_EQ(Run("/fork where /Courier where /A where").stack, "false false false");
}

TEST_F(SysdictTest, OperatorNamesForPrinting) {
  char buffer[32];
  psopnam_(ctx, 448, buffer, 4, 0);
  EXPECT_STREQ(buffer, "set");  // setcolorrendering cut to the buffer
  psopnam_(ctx, 265, buffer, sizeof buffer, 0);
  EXPECT_STREQ(buffer, "cachestatus");  // a body, no native procedure
  // == stays a plain procedure: its slot has neither procedure nor body.
  EXPECT_EQ(ErrorOf([&] { psopnam_(ctx, 257, buffer, sizeof buffer, 0); }),
            Pse_Code(kPse_unregistered));
  psopnam_(ctx, 257, buffer, sizeof buffer, 1);
  EXPECT_STREQ(buffer, "==");
  EXPECT_EQ(ErrorOf([&] { psopnam_(ctx, 503, buffer, sizeof buffer, 1); }),
            Pse_Code(kPse_unregistered));
  EXPECT_EQ(ErrorOf([&] { psopnam_(ctx, 700, buffer, sizeof buffer, 1); }),
            Pse_Code(kPse_unregistered));
  // rootfont has neither procedure nor body: named only on request.
  EXPECT_EQ(ErrorOf([&] { psopnam_(ctx, 333, buffer, sizeof buffer, 0); }),
            Pse_Code(kPse_unregistered));
  psopnam_(ctx, 333, buffer, sizeof buffer, 1);
  EXPECT_STREQ(buffer, "rootfont");
}

// ----- placeholders and operators of layers still to come --------------------------------------

TEST_F(SysdictTest, PlaceholdersRaiseUndefinedInsteadOfEndingTheJob) {
  // No step defines UserObjects: it keeps its placeholder. (rootfont is
  // the font setfont set last: the empty font of the build's last step.)
  PsObject v;
  ASSERT_EQ(ps_dictfind(I().SystemDictionary(), "UserObjects", &v), 0);
  EXPECT_EQ(v.type, kPsVoid);
  EXPECT_EQ(v.value.i, 374);
  EXPECT_EQ(Run("rootfont currentfont eq").stack, "true");

  const ps_harness::Outcome byName = Run("1 UserObjects 2");
  EXPECT_EQ(byName.error, "undefined");
  EXPECT_EQ(byName.stack, "1");

  // Looked up, it counts as absent.
  EXPECT_EQ(Run("/UserObjects load").error, "undefined");

  // Reached as an object, the placeholder is an undefined operator too,
  // reported under its name, and the job does not go on as if it had
  // finished.
  ASSERT_EQ(ps_dictfind(I().SystemDictionary(), "UserObjects", &v), 0);
  Exec* e = ctx->Exec;
  ExecClear(e);
  OSTACK_Drop(&ctx->OperandStack, OSTACK_Size(&ctx->OperandStack));
  PsObject body;
  psacreat_(ctx, &body, kPsExec, 3);
  PsObject one, two;
  ps_int(&one, 1);
  ps_int(&two, 2);
  psaput_(ctx, &body, 0, &one);
  psaput_(ctx, &body, 1, &v);
  psaput_(ctx, &body, 2, &two);
  ExecPush(e, &body);
  EXPECT_EQ(ErrorOf([&] {
              while (ExecRun(e) == 0) {
              }
            }),
            Pse_Code(kPse_undefined));
  EXPECT_EQ(ps_harness::StackText(ctx), "1");
  ASSERT_GE(ExecDepth(e), 1);
  const PsObject* top = ExecIndex(e, 0);
  ASSERT_EQ(top->type, kPsName);
  EXPECT_TRUE(ps_is_exec(*top));
  EXPECT_EQ(std::string(top->value.name, top->length), "UserObjects");
  ExecClear(e);

  // Inside a synchronous run as well.
  EXPECT_EQ(ErrorOf([&] { psexec_(ctx, &v); }), Pse_Code(kPse_undefined));
  ExecClear(e);
  // A plain void (no operator number) still ends the run at job level.
  PsObject plain;
  ps_void(&plain);
  ExecPush(e, &plain);
  EXPECT_EQ(ExecRun(e), 0);
}

TEST_F(SysdictTest, OperatorsOfLayersStillToComeFailCleanly) {
  int32_t count = 0;
  const SysdictOp* ops = psldsysd_oplist(&count);
  Exec* e = ctx->Exec;
  int32_t waiting = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (!ops[i].native || ExecOpProc(e, ops[i].number) != psldsysd_notyet_) continue;
    ++waiting;
    EXPECT_FALSE(psldsysd_ready(ctx, ops[i].number));
    // Run as the job would run it: a clean error, the stack untouched.
    OSTACK_Drop(&ctx->OperandStack, OSTACK_Size(&ctx->OperandStack));
    pspushint(ctx, 7);
    PsObject op;
    ps_oper(&op, ops[i].number);
    EXPECT_EQ(ErrorOf([&] { psexec_(ctx, &op); }), Pse_Code(kPse_unregistered)) << ops[i].name;
    EXPECT_EQ(OSTACK_Size(&ctx->OperandStack), 1) << ops[i].name;
  }
  // The layers whose operators registered themselves are ready.
  EXPECT_TRUE(psldsysd_ready(ctx, 1));     // add
  EXPECT_TRUE(psldsysd_ready(ctx, 532));   // callCeeProc
  EXPECT_FALSE(psldsysd_ready(ctx, 333));  // rootfont: no procedure at all
  EXPECT_FALSE(psldsysd_ready(ctx, 503));
  if (waiting > 0) {
    const ps_harness::Outcome r = Run("1 2 fill 3");
    if (ExecOpProc(e, 66) == psldsysd_notyet_) {
      EXPECT_EQ(r.error, "unregistered");
      EXPECT_EQ(r.stack, "1 2");
    }
  }
}

// ----- build frame -------------------------------------------------------------------------------

TEST_F(SysdictTest, SetimagefillLeavesSystemdictWithoutExtendedDevice) {
  EXPECT_EQ(Run("/setimagefill where { pop true } { false } ifelse").stack, "true");
  BuildOptions o;
  o.keepSetImageFill = 0;
  Interp plain(o);
  EXPECT_EQ(plain.Run("/setimagefill where { pop true } { false } ifelse").stack, "false");
  EXPECT_EQ(plain.Run("setimagefill").error, "undefined");
  EXPECT_STREQ(ExecOpName(plain.c->Exec, 518), "setimagefill");
}

TEST_F(SysdictTest, BindDefIsABoundProcedureOfOperators) {
  PsObject bd;
  ASSERT_EQ(ps_dictfind(I().SystemDictionary(), "@bd", &bd), 0);
  ASSERT_EQ(bd.type, kPsArray);
  EXPECT_TRUE(ps_is_exec(bd));
  ASSERT_EQ(bd.length, 2);
  PsObject a, b;
  psaget(&bd, 0, &a);
  psaget(&bd, 1, &b);
  EXPECT_EQ(a.type, kPsOperator);
  EXPECT_EQ(a.value.i, 14);  // bind
  EXPECT_EQ(b.type, kPsOperator);
  EXPECT_EQ(b.value.i, 51);  // def
  // Everything the build made is in global VM, at save level 0.
  EXPECT_EQ(Run("/@bd load gcheck systemdict gcheck").stack, "true true");
}

TEST_F(SysdictTest, TheBuildEndsAtSaveLevelZeroWithSystemdictAtTheBottom) {
  EXPECT_EQ(pssavedepth(ctx), 0);
  PsObject* bottom = OSTACK_At(&ctx->DictStack, OSTACK_Size(&ctx->DictStack) - 1);
  ASSERT_NE(bottom, nullptr);
  EXPECT_EQ(bottom->value.dict, I().SystemDictionary());
  EXPECT_EQ(Run("systemdict /where known systemdict /@bd known").stack, "true true");
  // The store check is back on: lowered once for the build, raised once.
  EXPECT_EQ(ctx->LimitAccess, 0);
  // The job starts in local VM with systemdict, globaldict and userdict.
  EXPECT_EQ(Run("currentglobal countdictstack systemdict wcheck").stack, "false 3 false");
  // The idiom recognizer exists for this context.
  EXPECT_NE(ctx->IdiomRecognizer, nullptr);
}

TEST_F(SysdictTest, FontDirectoriesFollowTheAllocationMode) {
  EXPECT_EQ(Run("LocalFontDirectory gcheck GlobalFontDirectory gcheck "
                "SharedFontDirectory GlobalFontDirectory eq")
                .stack,
            "false true true");
  EXPECT_EQ(Run("FontDirectory LocalFontDirectory eq").stack, "true");
  EXPECT_EQ(Run("true setglobal FontDirectory GlobalFontDirectory eq false setglobal "
                "FontDirectory LocalFontDirectory eq")
                .stack,
            "true true");
}

// ----- build tokens ------------------------------------------------------------------------------

TEST_F(SysdictTest, BuildTokensMakeProceduresAsTheScannerWould) {
  OSTACK_Drop(&ctx->OperandStack, OSTACK_Size(&ctx->OperandStack));
  psldsysd_run(ctx, "{ 1 add [ 2.5 /x (a\\n\\051b) <4142> ] 3 repeat findfont nosuch { exch } }");
  ASSERT_EQ(OSTACK_Size(&ctx->OperandStack), 1);
  const PsObject proc = *OSTACK_At(&ctx->OperandStack, 0);
  ASSERT_EQ(proc.type, kPsArray);
  EXPECT_TRUE(ps_is_exec(proc));
  ASSERT_EQ(proc.length, 13);
  PsObject el;
  psaget(&proc, 1, &el);  // add: the operator itself
  EXPECT_EQ(el.type, kPsOperator);
  EXPECT_EQ(el.value.i, 1);
  psaget(&proc, 2, &el);  // "[": a mark, "]" acts when the body runs
  EXPECT_EQ(el.type, kPsMark);
  psaget(&proc, 5, &el);
  ASSERT_EQ(el.type, kPsString);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(PSSTR_Ptr(&el)), el.length), "a\n)b");
  psaget(&proc, 6, &el);
  ASSERT_EQ(el.type, kPsString);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(PSSTR_Ptr(&el)), el.length), "AB");
  psaget(&proc, 9, &el);  // repeat goes by name
  EXPECT_EQ(el.type, kPsName);
  EXPECT_TRUE(ps_is_exec(el));
  psaget(&proc, 10, &el);  // no native procedure: a name
  EXPECT_EQ(el.type, kPsName);
  psaget(&proc, 11, &el);
  EXPECT_EQ(el.type, kPsName);
  psaget(&proc, 12, &el);  // a nested body holds operators too
  ASSERT_EQ(el.type, kPsArray);
  PsObject inner;
  psaget(&el, 0, &inner);
  EXPECT_EQ(inner.type, kPsOperator);
  EXPECT_EQ(inner.value.i, 62);
  OSTACK_Drop(&ctx->OperandStack, 1);

  // Outside braces words run at once, procedures that operators push
  // included; comments are skipped.
  psldsysd_run(ctx, "% a comment\n 1 2 add true { 10 mul } if /sd_x 5 def sd_x //sd_x");
  EXPECT_EQ(ps_harness::StackText(ctx), "30 5 5");
  OSTACK_Drop(&ctx->OperandStack, OSTACK_Size(&ctx->OperandStack));

  EXPECT_EQ(ErrorOf([&] { psldsysd_run(ctx, "(unbalanced"); }), Pse_Code(kPse_syntaxerror));
  EXPECT_EQ(ErrorOf([&] { psldsysd_run(ctx, "//nosuchname"); }), Pse_Code(kPse_undefined));
}

// ----- binding after the build
// --------------------------------------------------------------------

TEST_F(SysdictTest, ProceduresBecomeOperatorsExceptTheFive) {
  // stack and pstack are defined here; they stay procedures.
  EXPECT_TRUE(I().Has("stack", kPsArray));
  EXPECT_TRUE(I().Has("pstack", kPsArray));
  // The other operators written in PostScript here load as operator
  // objects that run their bodies.
  for (const char* name :
       {"handleerror", "execuserobject", "undefineuserobject", "defineuserobject", "echo",
        "setcachelimit", "cachestatus", "setcacheparams", "currentcacheparams", "setucacheparams",
        "ucachestatus", "setshared", "currentshared", "printobject", "currentdevparams",
        "setdevparams", "startjob"}) {
    PsObject v;
    ASSERT_EQ(ps_dictfind(I().SystemDictionary(), name, &v), 0) << name;
    EXPECT_EQ(v.type, kPsOperator) << name;
    EXPECT_NE(ExecOpObject(ctx->Exec, v.value.i), nullptr) << name;
  }
  EXPECT_EQ(Run("/echo load type /operatortype eq /cachestatus load xcheck").stack, "true true");
  // Running the operator object runs its body.
  EXPECT_EQ(Run("/ucachestatus load exec").stack, "-mark- 0 0 0 0 0");
  // The auxiliary procedures are plain procedures.
  for (const char* name : {"prompt", "start", ".skipeof", "=print", "@PJL"})
    EXPECT_TRUE(I().Has(name, kPsArray)) << name;
  for (const char* name : {"@savglob", "@gxc_want_textmode"})
    EXPECT_TRUE(I().Has(name, kPsBoolean));
  EXPECT_EQ(Run("@cachelimit @cachesize @cachelower @ucachelimit").stack, "250 100000 25 0");
  // Names without a body keep their value.
  EXPECT_TRUE(I().Has("UserObjects", kPsVoid));
  EXPECT_EQ(ExecOpObject(ctx->Exec, 374), nullptr);
}

TEST_F(SysdictTest, UnboundBuildLeavesProceduresInSystemdict) {
  BuildOptions o;
  o.bind = false;
  Interp raw(o);
  EXPECT_TRUE(raw.Has("cachestatus", kPsArray));
  EXPECT_EQ(ExecOpObject(raw.c->Exec, 265), nullptr);
  psldsysd_bindops(raw.c);
  EXPECT_TRUE(raw.Has("cachestatus", kPsOperator));
  EXPECT_TRUE(raw.Has("stack", kPsArray));
  EXPECT_EQ(ExecOpObject(raw.c->Exec, 357), nullptr);  // stack: plain procedure again
}

// ----- procedures written in PostScript ------------------------------------------------------

TEST_F(SysdictTest, CacheAndDeviceParameterProcedures) {
  const ProgramCase cases[] = {
      {"cachestatus", "0 100000 0 40 0 500 250", ""},
      {"mark 10 20 30 setcacheparams currentcacheparams", "-mark- 10 20 30", ""},
      {"mark 77 setcacheparams currentcacheparams", "-mark- 10 20 77", ""},
      {"99 setcachelimit cachestatus", "0 10 0 40 0 500 99", ""},
      {"mark 5 setucacheparams ucachestatus", "-mark- 0 0 0 0 5", ""},
      {"ucachestatus", "-mark- 0 0 0 0 5", ""},
      {"true echo", "", ""},
      {"true (secret) startjob", "false", ""},
      {"false 0 startjob", "false", ""},
      {"/anything currentdevparams length", "0", ""},
      {"/anything 1 setdevparams", "", ""},
      {"true setshared currentshared false setshared currentshared", "true false", ""},
      {"1 2 3 4 setcacheparams", nullptr, "unmatchedmark"},
  };
  RunCases(cases);
  // Reported against their own names through errordict.
  if (!HaveErrordict()) GTEST_SKIP() << "the error machinery is not built yet";
  ExpectCaught("{ 1.5 setcachelimit } stopped", "1.5 true", "/typecheck /setcachelimit");
}

TEST_F(SysdictTest, UserObjects) {
  const ProgramCase cases[] = {
      {"0 42 defineuserobject userdict /UserObjects get length 0 execuserobject", "100 42", ""},
      {"100 (b) defineuserobject userdict /UserObjects get dup length exch 0 get", "200 42", ""},
      {"0 undefineuserobject userdict /UserObjects get 0 get", "null", ""},
      {"userdict /UserObjects get gcheck", "false", ""},
      {"true setglobal 250 1 defineuserobject currentglobal userdict /UserObjects get dup length "
       "exch gcheck false setglobal",
       "true 300 false", ""},
      {"350 execuserobject", nullptr, "rangecheck"},
  };
  RunCases(cases);
  if (!HaveErrordict()) GTEST_SKIP() << "the error machinery is not built yet";
  ExpectCaught("{ -1 5 defineuserobject } stopped", "-1 5 true", "/rangecheck /defineuserobject");
}

TEST_F(SysdictTest, UserObjectsFromAFreshUserdict) {
  EXPECT_EQ(Run("0 execuserobject").error, "undefined");  // no UserObjects yet
}

TEST_F(SysdictTest, PromptPjlAndSkipping) {
  EXPECT_EQ(Run("prompt").error, "");
  EXPECT_EQ(I().Output(), "PS> ");
  // A job-language line met at top level is skipped to its end.
  EXPECT_EQ(Run("1 @PJL SET JOB = \"x\" 9 9\n2").stack, "1 2");
  EXPECT_EQ(Run("1 @PJL to the end").stack, "1");
  EXPECT_EQ(Run("1 @PJL cr\r3").stack, "1 3");
  // Met while a procedure runs, it stops that procedure.
  EXPECT_EQ(Run("{ @PJL 5 } stopped 6").stack, "true 6");
  // .skipeof skips the current file to just after the string.
  EXPECT_EQ(Run("1 (%%EOF) .skipeof 2 3 %%EOF 4").stack, "1 4");
}

TEST_F(SysdictTest, EqualsPrintWritesWithoutLineEnd) {
  EXPECT_EQ(Run("(abc) =print").error, "");
  EXPECT_EQ(I().Output(), "abc");
  if (!I().Has("@$", kPsString)) GTEST_SKIP() << "the printing buffer is not built yet";
  EXPECT_EQ(Run("12 =print /x =print").error, "");
  EXPECT_EQ(I().Output(), "12x");
}

TEST_F(SysdictTest, StackAndPstackPrintFromTheTop) {
  if (!I().Has("=", kPsArray) || !I().Has("==", kPsArray))
    GTEST_SKIP() << "= and == are not built yet";
  EXPECT_EQ(Run("stack").stack, "");
  EXPECT_EQ(I().Output(), "");
  EXPECT_EQ(Run("1 (two) /three stack").stack, "1 (two) /three");
  EXPECT_EQ(I().Output(), "three\ntwo\n1\n");
  EXPECT_EQ(Run("1 (two) /three pstack").stack, "1 (two) /three");
  EXPECT_EQ(I().Output(), "/three\n(two)\n1\n");
}

TEST_F(SysdictTest, PrintobjectWritesABinaryObjectSequence) {
  EXPECT_EQ(Run("[ 1 2 ] 7 printobject").error, "");
  const std::string out = I().Output();
  ASSERT_GE(out.size(), 8u);
  EXPECT_GE(static_cast<uint8_t>(out[0]), 128);  // a binary object sequence token
  EXPECT_LE(static_cast<uint8_t>(out[0]), 131);
}

TEST_F(SysdictTest, HandleerrorRunsTheReporter) {
  if (!HaveErrordict()) GTEST_SKIP() << "the error machinery is not built yet";
  // What an errordict handler leaves, then the report (two runs: the
  // handler resets the current file).
  EXPECT_EQ(Run("{ /nosuchname errordict /undefined get exec } stopped").stack, "true");
  EXPECT_EQ(Run("handleerror").error, "");
  const std::string report = I().Errors();
  EXPECT_NE(report.find("Error Type:     undefined"), std::string::npos) << report;
  EXPECT_NE(report.find("Current Object: nosuchname"), std::string::npos) << report;
}

TEST_F(SysdictTest, StartPrintsTheBannerWhenEnabled) {
  ini_SetBool("ZMUShowStartupMessage", 0);
  EXPECT_EQ(Run("start").error, "");
  EXPECT_EQ(I().Output(), "");
  ini_SetBool("ZMUShowStartupMessage", 1);
  if (!I().Has("product", kPsString)) GTEST_SKIP() << "the version values are not built yet";
  EXPECT_EQ(Run("start").error, "");
  EXPECT_EQ(I().Output(), "Korvane Systems - Vellinore PS    Revision: 6.11\n");
}

TEST_F(SysdictTest, DeviceWordsReadAtBuildTime) {
  EXPECT_EQ(Run("@gxc_want_textmode").stack, "false");
  BuildOptions o;
  o.wantTextmode = 1;
  Interp text(o);
  EXPECT_EQ(text.Run("@gxc_want_textmode").stack, "true");
  // Later changes of the device word are not seen.
  ps_devcaps_setword(text.c, kDevCapsWantTextmode, 0);
  EXPECT_EQ(text.Run("@gxc_want_textmode").stack, "true");
}

TEST_F(SysdictTest, DistillerProceduresOnlyWithTheDistillerWord) {
  ASSERT_EQ(psdistillerword_(), 0u);
  EXPECT_EQ(Run("/pdfmark where /setdistillerparams where /currentdistillerparams where").stack,
            "false false false");
  EXPECT_EQ(Run("pdfmark").error, "undefined");

  const uint32_t previous = pssetdistillerparams(1);
  Interp distiller;
  pssetdistillerparams(previous);
  EXPECT_EQ(distiller.Run("currentdistillerparams /CoreDistVersion get").stack, "5000");
  EXPECT_EQ(distiller.Run("<< >> setdistillerparams").stack, "");
  // Without the device word the marked array is discarded.
  EXPECT_EQ(distiller.Run("7 mark /Title (x) /DOCINFO pdfmark").stack, "7");
  EXPECT_EQ(distiller.Run("/pdfmark load length").stack, "2");
}

TEST_F(SysdictTest, PdfmarkNativeProcedure) {
  // Without the device word the marked objects are discarded.
  EXPECT_EQ(Run("9 mark 1 2").error, "");
  c_pdfmark(ctx);
  EXPECT_EQ(ps_harness::StackText(ctx), "9");

  BuildOptions o;
  o.pdfmark = 1;
  Interp dev(o);
  if (!psldsysd_ready(dev.c, kSdOpDriverEscape)) GTEST_SKIP() << "DriverEscape is not built yet";
  std::vector<std::pair<int32_t, std::string>> calls;
  gDeviceCalls = &calls;
  EXPECT_EQ(dev.Run("9 mark 1 /A").error, "");
  const rt_Code error = ErrorOf([&] { c_pdfmark(dev.c); });
  gDeviceCalls = nullptr;
  EXPECT_EQ(error, nullptr);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, 30);
}

TEST_F(SysdictTest, StartupMessageAndWinAnsiNatives) {
  OSTACK_Drop(&ctx->OperandStack, OSTACK_Size(&ctx->OperandStack));
  c_startupmessage(ctx);
  ini_SetBool("ZMUShowStartupMessage", 0);
  c_startupmessage(ctx);
  c_wantwinansi(ctx);
  ps_devcaps_setword(ctx, kDevCapsWantWinansi, 1);
  c_wantwinansi(ctx);
  EXPECT_EQ(ps_harness::StackText(ctx), "true false false true");
}

// ----- internaldict choice ---------------------------------------------------------------

TEST_F(SysdictTest, NoInternalDictLeavesItOut) {
  BuildOptions o;
  o.noInternalDict = 1;
  Interp none(o);
  EXPECT_EQ(none.Run("/internaldict where").stack, "false");
  EXPECT_EQ(none.Run("/@internaldict where").stack, "false");
}

// ----- the default start-up procedure ------------------------------------------------------------

class SysdictStartupTest : public SysdictTest {
 protected:
  void SetArgs(Interp& in, const std::vector<std::string>& args) {
    InterpContext* c = in.c;
    OSTACK_Drop(&c->OperandStack, OSTACK_Size(&c->OperandStack));
    VmStateSetGlobal(ps_vmstate(c), 0);
    OpLiteral_(c, "[");
    for (const std::string& a : args) OpString_(c, a.c_str());
    OpLiteral_(c, "]");
    PsObject array;
    pspopobj(c, &array);
    const int32_t saved = c->LimitAccess;
    c->LimitAccess = -1;
    psdict_put(c, in.SystemDictionary(), "@args", &array);
    c->LimitAccess = saved;
  }
  // Builds the start-up procedure and runs it as the job.
  ps_harness::Outcome RunStartup(Interp& in) {
    InterpContext* c = in.c;
    OSTACK_Drop(&c->OperandStack, OSTACK_Size(&c->OperandStack));
    zmudefaultstartup(c);
    EXPECT_EQ(OSTACK_Size(&c->OperandStack), 1);
    PsObject proc;
    pspopobj(c, &proc);
    EXPECT_EQ(proc.type, kPsArray);
    EXPECT_TRUE(ps_is_exec(proc));
    ps_harness::Outcome r;
    ExecClear(c->Exec);
    rt_TryBlock blk;
    RT_TRY(blk) {
      ExecPush(c->Exec, &proc);
      while (ExecRun(c->Exec) == 0) {
      }
    }
    RT_CATCH(blk) { r.error = rt_CodeName(blk.code); }
    ExecClear(c->Exec);
    r.stack = ps_harness::StackText(c);
    return r;
  }
};

TEST_F(SysdictStartupTest, DefaultStartupIsOneBoundProcedure) {
  OSTACK_Drop(&ctx->OperandStack, OSTACK_Size(&ctx->OperandStack));
  zmudefaultstartup(ctx);
  ASSERT_EQ(OSTACK_Size(&ctx->OperandStack), 1);
  const PsObject proc = *OSTACK_At(&ctx->OperandStack, 0);
  ASSERT_EQ(proc.type, kPsArray);
  EXPECT_TRUE(ps_is_exec(proc));
  // Bound: the control operators handed over by name are operators now.
  bool sawStopped = false;
  std::vector<PsObject> todo{proc};
  while (!todo.empty()) {
    const PsObject a = todo.back();
    todo.pop_back();
    for (int32_t i = 0; i < a.length; ++i) {
      PsObject el;
      psaget(&a, i, &el);
      if (el.type == kPsArray) todo.push_back(el);
      if (el.type == kPsOperator && el.value.i == 163) sawStopped = true;
      if (el.type == kPsName && ps_is_exec(el)) {
        EXPECT_NE(std::string(el.value.name, el.length), "stopped");
      }
    }
  }
  EXPECT_TRUE(sawStopped);
}

TEST_F(SysdictStartupTest, SingleArgumentRunsStandardInput) {
  BuildOptions o;
  o.stdinText = "7 8 add /sd_ran true def";
  Interp in(o);
  ini_SetBool("ZMUShowStartupMessage", 0);
  SetArgs(in, {"startup.ps"});
  const ps_harness::Outcome r = RunStartup(in);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.stack, "15");
  EXPECT_EQ(in.Run("sd_ran").stack, "true");
  // @inp, @pmt, @execut and executive are in userdict.
  EXPECT_EQ(in.Run("userdict /@inp known userdict /@pmt known userdict /@execut known "
                   "userdict /executive known")
                .stack,
            "true true true true");
}

TEST_F(SysdictStartupTest, PrefixRunsFirst) {
  BuildOptions o;
  o.stdinText = "2";
  Interp in(o);
  ini_SetBool("ZMUShowStartupMessage", 0);
  SetArgs(in, {"startup.ps"});
  EXPECT_EQ(in.Run("userdict /@prefix (1) put").error, "");
  const ps_harness::Outcome r = RunStartup(in);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.stack, "1 2");
}

// ----- psaddpagesize ---------------------------------------------------------------------------

TEST_F(SysdictTest, AddPageSizeFailsCleanlyWithoutAPageDevice) {
  const int32_t operands = OSTACK_Size(&ctx->OperandStack);
  const int32_t dicts = OSTACK_Size(&ctx->DictStack);
  const int32_t rc = psaddpagesize(ctx, 100, 200);
  if (psldsysd_ready(ctx, kSdOpCurrentpagedevice)) {
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Run("currentpagedevice /InputAttributes get dup length 1 sub get /PageSize get "
                  "aload pop")
                  .stack,
              "100 200");
  } else {
    EXPECT_EQ(rc, 1);  // an error, not a throw into the host
    EXPECT_EQ(OSTACK_Size(&ctx->OperandStack), operands);
    EXPECT_EQ(OSTACK_Size(&ctx->DictStack), dicts);
  }
  // The helpers are defined in the current dictionary either way.
  EXPECT_EQ(Run("currentdict /@NextPageSizeIndex known currentdict /@AppendPageSize known").stack,
            "true true");
  EXPECT_EQ(psaddpagesize(nullptr, 1, 1), 1);
}

// ----- whole jobs through the programming interface -------------------------------------------

// Runs a job with zmuint and zmumon on disk files of a scratch directory,
// standard error captured; the context is kept until Finish.
class SysdictJobTest : public SysdictTest {
 protected:
  void SetUp() override {
    SysdictTest::SetUp();
    ASSERT_TRUE(dir_.ok());
    DiskIOProcs_Install();
    ini_SetBool("ZMUShowStartupMessage", 0);
  }
  void TearDown() override {
    Finish();
    SysdictTest::TearDown();
  }
  std::string File(const std::string& name, const std::string& text) {
    return dir_.Add(name, text);
  }
  // Starts and runs the job to its end; answers the last zmumon answer.
  int32_t RunJob(const std::vector<std::string>& args) {
    job_ = static_cast<InterpContext*>(rt_clalloc(sizeof(InterpContext)));
    job_->host.SearchPath = dir_.path().c_str();
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    const std::string errPath = dir_ / "stderr.txt";
    std::fflush(stderr);
    const int saved = dup(2);
    const int capture = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(capture, 2);
    close(capture);
    int32_t answer = 1;
    started_ = zmuint(job_, static_cast<int32_t>(argv.size()), argv.data());
    if (started_ == 0) {
      while ((answer = zmumon(job_)) == 0) {
      }
    }
    if (job_->StdErr) FFsFlush(job_->StdErr);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    errors_ = testing_support::ReadText(errPath);
    return answer;
  }
  void Finish() {
    if (!job_) return;
    zmufin(job_);
    rt_free(job_);
    job_ = nullptr;
  }
  bool Defined(const char* name) {
    PsObject v;
    return ps_dictsfind_(job_, name, &v) == 0;
  }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  InterpContext* job_ = nullptr;
  int32_t started_ = -1;
  std::string errors_;

 private:
  testing_support::TempDir dir_{"sysdict_job"};
};

TEST_F(SysdictJobTest, OnlyTheArgumentsAfterTheFirstRun) {
  const std::string first = File("first.ps", "/sd_first true def");
  const std::string doc = File("doc.ps", "/sd_doc true def");
  EXPECT_LT(RunJob({first, doc}), 0);
  ASSERT_EQ(started_, 0);
  EXPECT_TRUE(Defined("sd_doc"));
  EXPECT_FALSE(Defined("sd_first"));
  EXPECT_EQ(errors_, "");
}

TEST_F(SysdictJobTest, AFailingArgumentIsReportedOnceAndTheRestSkipped) {
  const std::string a = File("a.ps", "/sd_a true def");
  const std::string b = File("b.ps", "1 nosuchname 2");
  const std::string c = File("c.ps", "/sd_c true def");
  RunJob({"startup.ps", a, b, c});
  ASSERT_EQ(started_, 0);
  EXPECT_TRUE(Defined("sd_a"));
  EXPECT_FALSE(Defined("sd_c"));
  EXPECT_EQ(Count(errors_, "Error Type:     undefined"), 1) << errors_;
  EXPECT_EQ(Count(errors_, "Current Object: nosuchname"), 1) << errors_;
}

TEST_F(SysdictJobTest, NoArgumentsRunNothing) {
  EXPECT_LT(RunJob({}), 0);
  EXPECT_EQ(started_, 0);
  EXPECT_EQ(ExecDepth(job_->Exec), 0);
}

TEST_F(SysdictJobTest, ThePostScriptOperatorsLoadAsOperatorsAfterStartUp) {
  const std::string doc = File("doc.ps", R"PS(
    /sd_equals /= load type def
    /sd_pstack /pstack load type def
    /sd_findresource /findresource load type def
    /sd_cachestatus /cachestatus load type def
    /sd_errordict systemdict /errordict get type def
    /sd_version version def
  )PS");
  RunJob({"startup.ps", doc});
  ASSERT_EQ(started_, 0);
  PsObject v;
  const struct {
    const char* name;
    const char* type;
  } kTypes[] = {{"sd_equals", "arraytype"},
                {"sd_pstack", "arraytype"},
                {"sd_findresource", "operatortype"},
                {"sd_cachestatus", "operatortype"},
                {"sd_errordict", "dicttype"}};
  for (const auto& k : kTypes) {
    ASSERT_EQ(ps_dictsfind_(job_, k.name, &v), 0) << k.name;
    ASSERT_EQ(v.type, kPsName) << k.name;
    EXPECT_EQ(std::string(v.value.name, v.length), k.type) << k.name;
  }
  ASSERT_EQ(ps_dictsfind_(job_, "sd_version", &v), 0);
  EXPECT_EQ(v.type, kPsString);
  EXPECT_NE(job_->IdiomRecognizer, nullptr);
}

}  // namespace
