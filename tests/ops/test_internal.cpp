// General and internal operators, and the idiom recognizer.
#include <string>

#include "control_fixture.h"
#include "interp/pscan.h"
#include "input/psstreams.h"
#include "ops/psidiom.h"
#include "job/zmu.h"

namespace {

using Internal = ControlTest;

// ----- bind -----------------------------------------------------------------------------------

class Bind : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    // Stand-ins for the painting operators bind fuses, where the painting
    // family has not registered them.
    if (!ExecOpName(ctx->Exec, kOpCharpath)) psregister_(ctx, kOpCharpath, "charpath", Nop);
    if (!ExecOpName(ctx->Exec, kOpStroke)) psregister_(ctx, kOpStroke, "stroke", Nop);
  }
  // Only the name and number matter for these two. The Bind tests inspect what bind wrote and
  // never execute charpath or stroke, so an empty body is enough.
  static void Nop(InterpContext*, const PsObject*) {}
  // The element types of the procedure a program leaves, as text.
  std::string Kinds(const std::string& program) {
    // The loop below reads the result as an array without checking its type, so the program must
    // leave a procedure or array on top.
    const PsObject p = TopAfter(program);
    std::string s;
    for (int32_t i = 0; i < p.length; ++i) {
      const PsObject& e = p.value.array[i];
      if (!s.empty()) s += ' ';
      // An operator is shown with its number, so "op1" is add. Literal and executable names both
      // read "name", and nested procedures are not entered.
      s += e.type == kPsOperator ? "op" + std::to_string(e.value.i)
           : e.type == kPsName   ? "name"
           : e.type == kPsArray  ? "array"
                                 : "other";
    }
    return s;
  }
};

// Only an executable name that finds an operator is replaced. The literal /add, the undefined name
// and f, which finds a procedure, all stay names, and none of them is an error.
TEST_F(Bind, ReplacesOperatorNames) {
  EXPECT_EQ(Kinds("{ 1 add } bind"), "other op1");
  EXPECT_EQ(Kinds("{ /add } bind"), "name");
  EXPECT_EQ(Kinds("{ nosuchname } bind"), "name");
  EXPECT_EQ(Kinds("/f { 1 } def { f } bind"), "name");
  Check({
      {"5 { 1 add } bind exec", "6", ""},
      {"{ 1 add } bind xcheck", "true", ""},
      {"[ 1 /add cvx ] bind 1 get type", "operatortype", ""},
      {"1 bind", "1", "typecheck"},
      {"bind", "", "stackunderflow"},
  });
}

// The adjacent pair becomes two other operators, 536 and 537, so the procedure keeps its four
// elements. Alone or in the opposite order, the two keep their own numbers, 17 and 167.
TEST_F(Bind, CharpathStrokeIsFused) {
  EXPECT_EQ(Kinds("{ (a) 1 charpath stroke } bind"), "other other op536 op537");
  EXPECT_EQ(Kinds("{ charpath } bind"), "op17");
  EXPECT_EQ(Kinds("{ stroke charpath } bind"), "op167 op17");
}

TEST_F(Bind, PackedAndReadOnlyProcedures) {
  // A packed procedure is bound and stays packed and read-only.
  EXPECT_EQ(Kinds("true setpacking { 1 add } false setpacking bind"), "other op1");
  // Element 1 is the add, so its type tells whether bind wrote to that procedure: nametype if left
  // alone, operatortype if bound. The access rule is applied to nested procedures one by one, as
  // the second and last rows show.
  Check({
      {"true setpacking { 1 add } false setpacking bind wcheck", "false", ""},
      // A read-only procedure is left alone, without an error.
      {"{ 1 add } readonly bind 1 get type", "nametype", ""},
      {"[ { 1 add } readonly ] cvx bind 0 get 1 get type", "nametype", ""},
      {"[ { 1 add } executeonly ] cvx bind 0 get rcheck", "false", ""},
      {"[ { 1 add } ] cvx bind 0 get 1 get type", "operatortype", ""},
  });
}

TEST_F(Bind, NestedDepthIsBounded) {
  // 33 levels: levels 1 to 32 are bound, the 33rd keeps its name.
  std::string p = "{ add }";
  // Each turn wraps the text once more, so 32 turns around the innermost { add } give 33 levels.
  // In each level but the innermost, element 0 is add and element 1 is the next level.
  for (int i = 0; i < 32; ++i) p = "{ add " + p + " }";
  TopAfter(p + " bind");
  PsObject a = *OSTACK_At(&ctx->OperandStack, 0);
  for (int level = 1; level <= 33; ++level) {
    const PsObject& first = a.value.array[0];
    EXPECT_EQ(first.type, level <= 32 ? kPsOperator : kPsName) << level;
    // The innermost procedure has one element, so there is no element 1 to step into at level 33.
    if (level < 33) a = a.value.array[1];
  }
}

// Bind has to recognize procedures it has already met. Without that, the self-reference would
// never end, and the doubled nesting would be walked once for each path instead of once for each
// array.
TEST_F(Bind, CyclicAndSharedProceduresEnd) {
  // A procedure that holds itself.
  EXPECT_EQ(Run("/p [ /add cvx null ] cvx def /p load 1 /p load put /p load bind 0 get type").stack,
            "operatortype");
  // 40 levels, each holding the next one twice: 2^40 paths, 40 arrays.
  EXPECT_EQ(Run("{ add } 40 { dup 2 array astore cvx } repeat bind pop").error, "");
  // Met first at depth 32 through one path (where its own procedure lies
  // beyond the depth) and nearer the top through another, a shared
  // procedure is bound as far as it is reachable.
  std::string deep =
      "/s { { add } } def /n /s load def 30 { /n [ /n load ] cvx def } repeat "
      "[ /n load /s load ] cvx bind pop ";
  // The outer array is level 1 and the 30 wrappers are levels 2 to 31, which puts s at 32 and its
  // inner { add } at 33, out of reach. Through the outer array's second element s is at level 2
  // and { add } at 3, so the add must still be bound. Marking s as finished on the first visit
  // would leave it a name.
  EXPECT_EQ(Run(deep + "/s load 0 get 0 get type").stack, "operatortype");
}

// ----- idiom recognition ------------------------------------------------------------------------

class Idiom : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    // The category dictionaries are made with global allocation on, because a global dictionary
    // may not normally hold local composite objects. The user parameters go back to local VM.
    ASSERT_EQ(Run("true setglobal systemdict /@category << /IdiomSet << /GInstances 10 dict >> "
                  ">> put false setglobal userdict /@userparms << /IdiomRecognition true >> put")
                  .error,
              "");
    ctx->IdiomRecognizer = IdiomizerNew(ctx);
    // An instance is a pair: the template to look for, then its replacement. The template says
    // //add because it is compared with a procedure whose names bind has already turned into
    // operators. The replacement deliberately computes something else, so the result tells which
    // of the two ran.
    ASSERT_EQ(Run("/GI systemdict /@category get /IdiomSet get /GInstances get def "
                  "true setglobal GI /Set1 << /i1 [ { 1 //add } { 2 add } ] >> put "
                  "false setglobal")
                  .error,
              "");
  }
};

// A match turns { 1 add } into { 2 add }, so 5 gives 7 instead of 6. The real 1.0 matches the
// integer 1. A different operator does not match, nor does a longer procedure that merely begins
// like the template.
TEST_F(Idiom, MatchingProcedureIsReplaced) {
  Check({
      {"5 { 1 add } bind exec", "7", ""},
      {"5 { 1.0 add } bind exec", "7", ""},
      {"5 { 2 add } bind exec", "7", ""},
      {"5 { 1 sub } bind exec", "4", ""},
      {"5 { 1 add 0 add } bind exec", "6", ""},
  });
}

// With the parameter false the procedure runs as written and gives 6. An integer in its place
// raises no error and does not turn recognition off.
TEST_F(Idiom, RecognitionFollowsTheUserParameter) {
  Check({
      {"userdict /@userparms get /IdiomRecognition false put 5 { 1 add } bind exec", "6", ""},
      {"userdict /@userparms get /IdiomRecognition true put 5 { 1 add } bind exec", "7", ""},
      {"userdict /@userparms get /IdiomRecognition 3 put 5 { 1 add } bind exec", "7", ""},
  });
}

// The rows build on each other: the third changes the Set2 that the second defined. The results go
// from 5 + 3 = 8 to 5 + 30 = 35 and then 5 + 300 = 305, so both a new instance dictionary and a
// changed entry inside an existing one must be noticed after the recognizer has been used.
TEST_F(Idiom, NewInstancesAreSeen) {
  Check({
      {"5 { 3 add } bind exec", "8", ""},
      {"true setglobal GI /Set2 << /j [ { 3 //add } { 30 add } ] >> put false setglobal "
       "5 { 3 add } bind exec",
       "35", ""},
      {"true setglobal GI /Set2 get /j [ { 3 //add } { 300 add } ] put false setglobal "
       "5 { 3 add } bind exec",
       "305", ""},
  });
}

// The exch brings the save object above the integer result so that restore can take it. After the
// restore the first row computes 5 + 4 = 9, with no template left, and the second is back to the
// fixture's { 2 add }, 5 + 2 = 7.
TEST_F(Idiom, InstanceOfASaveLevelGoesWithIt) {
  // Defined at a save level (in local VM, with the check off as the
  // resource machinery does), used, then restored: the table is built
  // again and holds nothing of the freed level.
  Check({
      {"save false limitaccess GI /Loc << /k [ { 4 //add } { 40 add } ] >> put true "
       "limitaccess 5 { 4 add } bind exec exch restore 5 { 4 add } bind exec GI /Loc known",
       "45 9 false", ""},
      {"save false limitaccess GI /Set1 get /i1 [ { 1 //add } { 10 add } ] put true "
       "limitaccess 5 { 1 add } bind exec exch restore 5 { 1 add } bind exec",
       "15 7", ""},
  });
}

// The template and the procedure have the same shape, each holding itself as its second element.
// The 99 shows that the comparison ends and counts as a match; running the procedure itself would
// meet the undefined name x.
TEST_F(Idiom, HostileTemplates) {
  // Cyclic template and cyclic procedure: matched without end.
  Check({
      {"true setglobal /t [ /x cvx null ] cvx def /t load 1 /t load put "
       "GI /Cyc << /c [ /t load { 99 } ] >> put false setglobal "
       "/p [ /x cvx null ] cvx def /p load 1 /p load put /p load bind exec",
       "99", ""},
  });
  // Deeper than the comparison follows.
  std::string deep = "{ 1 }";
  for (int i = 0; i < 80; ++i) deep = "{ " + deep + " }";
  // Template and procedure are the same text, 81 levels deep, so no early difference stops the
  // comparison before its depth limit. The limit is reported as an error, not taken as a mismatch.
  EXPECT_EQ(Run("true setglobal GI /Deep << /d [ " + deep + " { 98 } ] >> put false setglobal " +
                deep + " bind")
                .error,
            "limitcheck");
}

TEST_F(Idiom, RecognizerLeavesWithGlobalVm) {
  // The tracked list owns it; its destruction clears the context field.
  EXPECT_NE(ctx->IdiomRecognizer, nullptr);
  psobjpurge_(ctx);
  EXPECT_EQ(ctx->IdiomRecognizer, nullptr);
  // The result is 6, not the 7 of the replacement: bind goes on working without a recognizer.
  EXPECT_EQ(Run("5 { 1 add } bind exec").stack, "6");
}

// ----- the small operators ----------------------------------------------------------------------

TEST_F(Internal, Quarkxupl) {
  // The doubled backslashes leave the octal escapes to the PostScript scanner. The byte 0x41 is
  // dropped and the two bytes after it are copied, while 0x28 becomes 0x08 and 0x21 becomes 0x01.
  // Input that ends early is no error: \105ab gives just the two bytes present, and a lone
  // trailing b gives nothing.
  Check({
      {"(\\101xy) quarkxupl", "(xy)", ""},
      {"(\\(\\)) quarkxupl", "(\\010\\011)", ""},
      {"(!) quarkxupl", "(\\001)", ""},
      {"() quarkxupl", "()", ""},
      {"(\\105ab) quarkxupl", "(ab)", ""},
      {"(\\101xyb) quarkxupl", "(xy)", ""},
      {"(\\101xy\\101zw) quarkxupl", "(xyzw)", ""},
      {"(a) readonly quarkxupl", "(a)", "invalidaccess"},
      {"5 quarkxupl", "5", "typecheck"},
  });
}

// The subject stays under the boolean, and it may be a string or a name, but the pattern must be a
// string. After C++ and PostScript have each removed one layer of escapes, the pattern (\\\\*) is
// a backslash and a star, which matches only a literal star.
TEST_F(Internal, Wild) {
  Check({
      {"(abc) (a*) wild", "(abc) true", ""},
      {"/aXa (*a) wild", "/aXa false", ""},
      {"/aXa (a*) wild", "/aXa true", ""},
      {"(*) (\\\\*) wild", "(*) true", ""},
      {"(x) (\\\\*) wild", "(x) false", ""},
      {"(ab) (?b) wild", "(ab) true", ""},
      {"() () wild", "() true", ""},
      {"1 (a) wild", "1 (a)", "typecheck"},
      {"(a) /a wild", "(a) /a", "typecheck"},
  });
}

TEST_F(Internal, LimitaccessMovesTheCounter) {
  EXPECT_EQ(ctx->LimitAccess, 0);
  Run("false limitaccess");
  EXPECT_EQ(ctx->LimitAccess, -1);
  Run("true limitaccess");
  EXPECT_EQ(ctx->LimitAccess, 0);
  Run("true limitaccess true limitaccess false limitaccess");
  EXPECT_EQ(ctx->LimitAccess, 1);
  EXPECT_EQ(Run("1 limitaccess").error, "typecheck");
  // At the lowest value a further false leaves the counter where it is; wrapping around would turn
  // it into a large positive count.
  ctx->LimitAccess = INT32_MIN;
  Run("false limitaccess");
  EXPECT_EQ(ctx->LimitAccess, INT32_MIN);
  ctx->LimitAccess = 0;
}

TEST_F(Internal, Signalerror) {
  ctx->ErrorResult = 0;
  ctx->ApiResult = 0;
  Check({{"/typecheck signalerror", "", ""}});
  EXPECT_EQ(ctx->ApiResult, 1u);  // unregistered
  ctx->ApiResult = 0;
  // The operand's type is not checked: an integer is consumed and gives the same result as an
  // error name.
  Check({{"5 signalerror", "", ""}});
  EXPECT_EQ(ctx->ApiResult, 1u);
  // Inside an error handler the monitor has recorded the error's result.
  ctx->ErrorResult = 11;
  Check({{"/typecheck signalerror", "", ""}});
  EXPECT_EQ(ctx->ApiResult, 11u);
  ctx->ErrorResult = 0;
  Check({{"signalerror", "", "stackunderflow"}});
}

// Codes from three separate families map to one range of small results, and different codes may
// share one: typecheck and Stop both give 11, unregistered and errhndlr both give 1.
TEST_F(Internal, CleanErrorTable) {
  EXPECT_EQ(clean_error(Pse_Code(kPse_undefinedresult)), 2u);
  EXPECT_EQ(clean_error(Pse_Code(kPse_VMerror)), 3u);
  EXPECT_EQ(clean_error(Pse_Code(kPse_interrupt)), 5u);
  EXPECT_EQ(clean_error(Pse_Code(kPse_undefinedfilename)), 6u);
  EXPECT_EQ(clean_error(Pse_Code(kPse_ioerror)), 10u);
  EXPECT_EQ(clean_error(Pse_Code(kPse_typecheck)), 11u);
  EXPECT_EQ(clean_error(Pse_Code(kPse_unregistered)), 1u);
  EXPECT_EQ(clean_error(Psfe_Code(kPsfe_inimem)), 12u);
  EXPECT_EQ(clean_error(Psfe_Code(kPsfe_errhndlr)), 1u);
  EXPECT_EQ(clean_error(Psfe_Code(kPsfe_Stop)), 11u);
  EXPECT_EQ(clean_error(Error_Code(kErr_VersionError)), 13u);
  EXPECT_EQ(clean_error(Error_Code(kErr_Unimplemented)), 14u);
}

void PushFortyTwo(InterpContext* c) { pspushint(c, 42); }
// This one is never passed to OpFunc_, so callCeeProc must refuse it. A -1 on the stack would show
// that it had run.
void NeverRegistered(InterpContext* c) { pspushint(c, -1); }

TEST_F(Internal, CallCeeProcCallsOnlyGenuineNativeProcedures) {
  Run("");
  // OpFunc_ leaves the native object on the operand stack. RunKeeping is used from here on because
  // Run would clear that operand before the program starts.
  OpFunc_(ctx, PushFortyTwo);
  EXPECT_EQ(RunKeeping("callCeeProc").stack, "42");
  // A native procedure pushed by psinvoke.
  PsObject native = *OSTACK_At(&ctx->OperandStack, 0);
  Run("");
  OpFunc_(ctx, PushFortyTwo);
  native = *OSTACK_At(&ctx->OperandStack, 0);
  OSTACK_Drop(&ctx->OperandStack, 1);
  psinvoke(ctx, &native);
  EXPECT_EQ(ps_harness::StackText(ctx), "42");
  // The slot procedure of an operator.
  PsObject add;
  psgetoperator(ctx, "add", &add);
  Run("");
  pspushint(ctx, 2);
  pspushint(ctx, 3);
  pspushobj(ctx, add);
  EXPECT_EQ(RunKeeping("callCeeProc").stack, "5");

  // Forged objects: a number, a number with the native attributes over an
  // unregistered procedure, and arithmetic on a genuine one.
  EXPECT_EQ(Run("5 callCeeProc").error, "invalidaccess");
  PsValue v{};
  v.native = NeverRegistered;
  Run("");
  // The type and access are those of a native object, so only the check on the procedure itself
  // can reject it.
  pspushobj(ctx, ps_make(kPsInteger, kPsExecuteOnly, v));
  EXPECT_EQ(RunKeeping("callCeeProc").error, "invalidaccess");
  Run("");
  OpFunc_(ctx, PushFortyTwo);
  // The addition yields a new number, which no longer passes as a native procedure. Changing only
  // the executable attribute, as cvx cvlit does below, keeps the object valid.
  EXPECT_EQ(RunKeeping("1 add callCeeProc").error, "invalidaccess");
  Run("");
  OpFunc_(ctx, PushFortyTwo);
  EXPECT_EQ(RunKeeping("cvx cvlit callCeeProc").stack, "42");
  // An operator-slot object whose slot holds another procedure.
  PsObject forged = add;
  forged.offset = kOpDup;
  Run("");
  pspushobj(ctx, forged);
  EXPECT_EQ(RunKeeping("callCeeProc").error, "invalidaccess");
  Run("");
  EXPECT_EQ(RunKeeping("callCeeProc").error, "stackunderflow");
}

TEST_F(Internal, DriverEscapeSendsOnlyObjectRecords) {
  RecordDevice();
  Check({
      {"(x) 30 DriverEscape", "", ""},
      {"[ 1 ] 45 DriverEscape", "", ""},
      {"1 1000 DriverEscape", "", ""},
      {"(x) 5 DriverEscape", "(x) 5", "rangecheck"},
      {"(x) 44 DriverEscape", "(x) 44", "rangecheck"},
      {"(x) -1 DriverEscape", "(x) -1", "rangecheck"},
      {"(x) 0 DriverEscape", "(x) 0", "rangecheck"},
      {"(x) (y) DriverEscape", "(x) (y)", "typecheck"},
      {"30 DriverEscape", "30", "stackunderflow"},
  });
  // Only the first three rows reached the device; the refused ones failed before any call and left
  // their operands in place.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].operation, 30);
  EXPECT_EQ(calls[0].record.type, kPsString);
  EXPECT_EQ(calls[1].operation, 45);
  EXPECT_EQ(calls[1].record.type, kPsArray);
  EXPECT_EQ(calls[2].operation, 1000);
  // Without a device procedure the operator still takes its operands and reports no error.
  ctx->host.DeviceProc = nullptr;
  Check({{"(x) 30 DriverEscape", "", ""}});
}

// One procedure run from the top level is not enough; a second must enclose it. A string executed
// in between makes the answer false even inside a procedure.
TEST_F(Internal, Insidemacro) {
  Check({
      {"insidemacro", "false", ""},
      {"{ insidemacro } exec", "false", ""},
      {"{ { insidemacro } exec } exec", "true", ""},
      {"/m { insidemacro } def m", "false", ""},
      {"/m { insidemacro } def { m } exec", "true", ""},
      {"(insidemacro) cvx exec", "false", ""},
      {"{ (insidemacro) cvx exec } exec", "false", ""},
      {"/m { insidemacro 1 } def { m pop } exec", "true", ""},
  });
}

// The copy keeps the shape of the original: a dictionary that holds itself holds its copy, and an
// array reached twice is copied once. Keys are copied as well as values, the allocation mode is
// left unchanged, and 10,000 nested arrays must not exhaust anything. In the save row the copy
// outlives the level its source was made in.
TEST_F(Internal, Copytoglobal) {
  Check({
      {"<< /a [ 1 2 ] >> copytoglobal dup gcheck exch /a get gcheck", "true true", ""},
      {"1 dict dup /me 2 index put copytoglobal dup /me get eq", "true", ""},
      {"currentglobal (x) copytoglobal pop currentglobal", "false false", ""},
      {"[ 1 ] dup 2 array astore copytoglobal dup 0 get exch 1 get eq", "true", ""},
      {"(abc) copytoglobal dup gcheck", "(abc) true", ""},
      {"5 copytoglobal", "5", ""},
      {"{ 1 add } copytoglobal dup xcheck exch gcheck", "true true", ""},
      {"<< [ 1 ] 2 >> copytoglobal { pop gcheck } forall", "true", ""},
      {"[ ] 10000 { 1 array astore } repeat copytoglobal gcheck", "true", ""},
      {"save << /a (x) >> copytoglobal exch restore /a get", "(x)", ""},
      {"copytoglobal", "", "stackunderflow"},
  });
}

// An eexec section: four lead bytes and the text, encrypted and written in
// hexadecimal.
std::string EexecHex(const std::string& text) {
  uint16_t r = kEExecKey;
  std::string plain = std::string(4, 'L') + text;
  std::string hex;
  for (char c : plain) {
    // The call updates r after each byte, so the bytes must be encrypted in order, lead bytes
    // included, with one key state running through them all.
    const uint8_t b = ps_eexec_encrypt(static_cast<uint8_t>(c), &r);
    const char* digits = "0123456789abcdef";
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

TEST_F(Internal, Eexec) {
  const std::string program =
      "(" + EexecHex("1 2 add currentdict systemdict eq") + ") eexec currentdict systemdict eq";
  // Systemdict is current inside the section and no longer after it, hence true, then false.
  // Strings too short to hold the four lead bytes are refused. The row only borrows the text of
  // program, which therefore has to outlive the call.
  Check({
      {program.c_str(), "3 true false", ""},
      {"1 eexec", "1", "typecheck"},
      {"() eexec", "()", "invalidaccess"},
      {"(ab) eexec", "(ab)", "invalidaccess"},
      {"(abcd) noaccess eexec", "(abcd)", "invalidaccess"},
      {"IN_eexec countdictstack", "3", ""},
  });
}

TEST_F(Internal, StopAndExitLeavingAnEexecSectionEndIt) {
  // The section's systemdict goes with it, as at the end of its data; a
  // stop or exit that stays inside the section leaves systemdict current.
  const std::string stop = "(" + EexecHex("stop") + ") eexec";
  const std::string exit = "(" + EexecHex("exit") + ") eexec";
  // The string after the inner section would appear on the stack if the outer section went on
  // after the stop.
  const std::string nested = "(" + EexecHex(stop + " (not here)") + ") eexec";
  const std::string inside =
      "(" + EexecHex("{ stop } stopped currentdict systemdict eq countdictstack") + ") eexec";
  const std::string loopInside =
      "(" + EexecHex("{ exit } loop currentdict systemdict eq") + ") eexec";
  // The base depth is 3 and a section adds one, so 4 is expected inside and 3 after. In the row
  // with 1 dict begin, the 4 is that dictionary: only the section's own entry may be removed.
  const std::string programs[][2] = {
      {"{ " + stop + " } stopped countdictstack currentdict userdict eq", "true 3 true"},
      {"{ " + exit + " } loop countdictstack currentdict userdict eq", "3 true"},
      {"{ " + nested + " } stopped countdictstack", "true 3"},
      {"{ { " + nested + " } loop } stopped countdictstack", "true 3"},
      {"1 dict begin { " + stop + " } stopped countdictstack end", "true 4"},
      {inside + " countdictstack", "true true 4 3"},
      {loopInside + " countdictstack", "true 3"},
  };
  for (const auto& p : programs) {
    const ps_harness::Outcome r = Run(p[0]);
    EXPECT_EQ(r.error, "") << p[0];
    EXPECT_EQ(r.stack, p[1]) << p[0];
    // Leftover dictionaries would shift the depth that the next program counts.
    Run("clear cleardictstack");
  }
}

TEST_F(Internal, SmallOperators) {
  Check({
      {"null", "null", ""},
      {"noop debug setimagefill", "", ""},
      {"realtime usertime", "0 0", ""},
      {"true errortrap", "", ""},
      {"1 errortrap", "1", "typecheck"},
  });
  // The failed 1 errortrap in the last row has not changed the value set by true.
  EXPECT_EQ(ctx->ErrorTrap, 1u);
  EXPECT_EQ(ctx->SetImageFill, 1u);
  ctx->host.SerialNumber = 77;
  ctx->host.RealTimeProc = [](InterpContext*, int32_t) -> uint32_t { return 0x100000005u & 0xFFFFFFFF; };
  Check({{"serialnumber realtime", "77 5", ""}});
  ctx->host.RealTimeProc = nullptr;
}

TEST_F(Internal, RegistersTheFamily) {
  const std::pair<int32_t, const char*> named[] = {
      {500, "wild"},         {501, "limitaccess"}, {502, "eexec"},     {504, "errortrap"},
      {505, "debug"},        {506, "signalerror"}, {518, "setimagefill"}, {530, "IN_eexec"},
      {532, "callCeeProc"},  {535, "copytoglobal"}, {537, "noop"},     {538, "quarkxupl"},
      {540, "DriverEscape"}, {543, "insidemacro"}};
  for (const auto& [n, name] : named) {
    ASSERT_NE(ExecOpName(ctx->Exec, n), nullptr) << n;
    EXPECT_STREQ(ExecOpName(ctx->Exec, n), name);
    EXPECT_NE(ExecOpProc(ctx->Exec, n), nullptr) << n;
  }
  // These are registered under the scanner's own names and have a procedure.
  for (int32_t n : {14, 113, 328, 363, 447}) {
    EXPECT_STREQ(ExecOpName(ctx->Exec, n), PSCAN_SystemName(n)) << n;
    EXPECT_NE(ExecOpProc(ctx->Exec, n), nullptr) << n;
  }
  // These have only their name: the procedure is null, so a registered name does not imply that
  // there is something to call.
  for (int32_t n : {216, 220, 225, 295, 307, 365, 441, 442, 446}) {
    EXPECT_STREQ(ExecOpName(ctx->Exec, n), PSCAN_SystemName(n)) << n;
    EXPECT_EQ(ExecOpProc(ctx->Exec, n), nullptr) << n;
  }
}

}  // namespace
