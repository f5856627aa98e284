// The parameters and start-up values of the system dictionary: system and
// user parameters with their operators, the version values, statusdict,
// internaldict, and the state the last build step leaves for a job.
#include <gtest/gtest.h>

#include <string>

#include "job_fixture.h"
#include "sysdict_fixture.h"

namespace {

using sysdict_fixture::SysdictStepTest;

// The tests share one way of checking: Stack runs a program and gives back what is left on the
// operand stack as text, bottom element first, and Run gives the name of the error raised.
// Definitions and parameter changes made by one call are still there for the next call in the same
// test, so the order of the calls matters.
class SysdictParamsTest : public SysdictStepTest {};

// ----- system and user parameters -------------------------------------------------------------

TEST_F(SysdictParamsTest, SystemParametersStartWithTheirTable) {
  // Each value is the text Stack prints, not a raw value, so the type is checked too: (/) with
  // parentheses is a string, 6110 an integer.
  const struct {
    const char* key;
    const char* value;
  } kSystem[] = {
      {"DoPrintErrors", "false"},
      {"GenericResourcePathSep", "(/)"},
      {"Revision", "6110"},
      {"BuildTime", "0"},
      {"RamSize", "10000000"},
      {"MaxGlobalVM", "2147483647"},
      {"MaxDisplayAndSourceList", "160000"},
      {"RealFormat", "(IEEE)"},
      {"GenericResourceDir", "(/Resource/)"},
      {"FontResourceDir", "(/Resource/Font)"},
      {"ByteOrder", "true"},
      {"CurPatterCache", "0"},
      {"MaxPatternCache", "100000"},
      {"CurFontCache", "0"},
      {"MaxFontCache", "500000"},
      {"CurSourceList", "0"},
      {"MaxSourceList", "25000"},
      {"CurDisplayList", "0"},
      {"MaxDisplayList", "140000"},
      {"CurUPathCache", "0"},
      {"MaxUPathCache", "300000"},
      {"CurFormCache", "0"},
      {"MaxFormCache", "100000"},
      {"CurScreenStorage", "0"},
      {"MaxScreenStorage", "84000"},
      {"CurOutlineCache", "0"},
      {"MaxOutlineCache", "65000"},
  };
  // The loop below looks up only the listed keys. The length, equal to the 27 rows of the table,
  // is what catches a parameter added without a row.
  EXPECT_EQ(Stack("currentsystemparams length @sysparms gcheck"), "27 true");
  for (const auto& k : kSystem)
    EXPECT_EQ(Stack(std::string("currentsystemparams /") + k.key + " get"), k.value) << k.key;
  // The strings of @sysparms are global; each call answers a new
  // dictionary made in the current mode.
  EXPECT_EQ(Stack("@sysparms /RealFormat get gcheck currentsystemparams gcheck "
                  "currentsystemparams currentsystemparams eq"),
            "true false false");
  // Local mode is set again at the end because the allocation mode would otherwise carry over into
  // whatever runs next.
  EXPECT_EQ(Stack("true setglobal currentsystemparams gcheck false setglobal"), "true");
}

TEST_F(SysdictParamsTest, UserParametersStartWithTheirTable) {
  const struct {
    const char* key;
    const char* value;
  } kUser[] = {
      {"AccurateScreens", "false"}, {"HalftoneMode", "0"},      {"IdiomRecognition", "true"},
      {"JobName", "(ZMU)"},         {"JobTimeout", "0"},        {"MaxDictStack", "500"},
      {"MaxExecStack", "250"},      {"MaxFontItem", "5000"},    {"MaxFormItem", "100000"},
      {"MaxLocalVM", "2147483647"}, {"MaxOpStack", "50000"},    {"MaxPatternItem", "20000"},
      {"MaxSuperScreen", "1016"},   {"MaxScreenItem", "48000"}, {"MaxUPathItem", "5000"},
      {"MinFontCompress", "500"},   {"MinScreenLevels", "1"},   {"VMReclaim", "0"},
      {"VMThreshold", "250000"},    {"WaitTimeout", "0"},
  };
  // Unlike @sysparms, this dictionary is local and is held in userdict, so save and restore act on
  // it. The 20 matches the rows above.
  EXPECT_EQ(Stack("currentuserparams length @userparms gcheck userdict /@userparms known"),
            "20 false true");
  for (const auto& k : kUser)
    EXPECT_EQ(Stack(std::string("currentuserparams /") + k.key + " get"), k.value) << k.key;
}

TEST_F(SysdictParamsTest, SettingMergesEveryEntryWithoutChecks) {
  // MaxFontCache replaces an existing entry and Foo, an unknown key, is added: 27 + 1 = 28
  // entries.
  EXPECT_EQ(Stack("<< /MaxFontCache 1 /Foo 2 >> setsystemparams "
                  "currentsystemparams dup /MaxFontCache get exch /Foo get "
                  "currentsystemparams length"),
            "1 2 28");
  // The array under the unknown key Bar shows that user parameters, too, accept any name with any
  // type of value.
  EXPECT_EQ(Stack("<< /JobName (Job) /Bar [ 1 ] >> setuserparams "
                  "currentuserparams dup /JobName get exch /Bar get"),
            "(Job) [1]");
  // Not a dictionary: the copy fails.
  EXPECT_EQ(Run("5 setsystemparams").error, "typecheck");
  EXPECT_EQ(Run("(x) setuserparams").error, "typecheck");
  // The four are operator objects after the build.
  EXPECT_EQ(Stack("/setsystemparams load type /currentuserparams load type"),
            "operatortype operatortype");
}

TEST_F(SysdictParamsTest, SystemParametersSurviveRestoreAndUserParametersDoNot) {
  // Both values are changed inside one save level. Restore does not roll back global VM, so
  // MaxFontCache stays 7; the local @userparms is rolled back, so JobName returns from (Inner) to
  // its starting value (ZMU).
  EXPECT_EQ(Stack("save << /MaxFontCache 7 >> setsystemparams "
                  "<< /JobName (Inner) >> setuserparams restore "
                  "currentsystemparams /MaxFontCache get currentuserparams /JobName get"),
            "7 (ZMU)");
}

TEST_F(SysdictParamsTest, LocalValuesStoredAsSystemParametersAreCopiedToGlobal) {
  // A local string, array and dictionary made inside a save level are
  // copied to global VM: after the restore that frees the originals,
  // @sysparms still holds valid (global) values.
  EXPECT_EQ(Stack("save << /GenericResourceDir (/X/) /List [ (a) 2 ] /Sub << /k (v) >> >> "
                  "setsystemparams restore "
                  "@sysparms dup /GenericResourceDir get exch dup /List get exch /Sub get /k get"),
            "(/X/) [(a) 2] (v)");
  // Uses the entries the previous call stored. The containers themselves must be global, not just
  // readable: local ones would be lost at a restore, and a global dictionary may not refer to
  // them.
  EXPECT_EQ(Stack("@sysparms dup /GenericResourceDir get gcheck exch dup /List get gcheck "
                  "exch /Sub get gcheck"),
            "true true true");
  // Also while the store check is off.
  EXPECT_EQ(Stack("save false limitaccess << /Late (late) >> setsystemparams true limitaccess "
                  "restore @sysparms /Late get dup gcheck"),
            "(late) true");
  // The field runs opposite to the operand of limitaccess: after true limitaccess it is 0, which
  // means the store check is on.
  EXPECT_EQ(ctx->LimitAccess, 0);
}

TEST_F(SysdictParamsTest, IdiomRecognitionFollowsTheUserParameter) {
  // The template bound as the build binds its own (add an operator).
  Stack("true setglobal /TestIdioms << /t [ { 1 2 add } bind { (substitute) } ] >> "
        "/IdiomSet defineresource pop false setglobal");
  // The template holds the operator add, while this procedure is written with the name. They match
  // because the names are already bound when the two are compared.
  EXPECT_EQ(Stack("{ 1 2 add } bind"), "{(substitute)}");
  // Only the substitution is switched off. Bind still replaces the name add by its operator,
  // printed as --add--.
  EXPECT_EQ(Stack("<< /IdiomRecognition false >> setuserparams { 1 2 add } bind"), "{1 2 --add--}");
  // The idiom set is still registered, so switching the parameter back on is enough; nothing has
  // to be defined again.
  EXPECT_EQ(Stack("<< /IdiomRecognition true >> setuserparams { 1 2 add } bind"),
            "{(substitute)}");
}

// ----- version values ----------------------------------------------------------------------------

TEST_F(SysdictParamsTest, VersionValues) {
  // The version is a string and the revision an integer, hence the parentheses around the first
  // only.
  EXPECT_EQ(Stack("version revision languagelevel product"),
            "(3010) 6110 3 (Korvane Systems - Vellinore PS)");
  // Values, not procedures: loading the name gives the value itself.
  EXPECT_EQ(Stack("/version load type /revision load type /product load gcheck"),
            "stringtype integertype true");
  EXPECT_EQ(Stack("currentsystemparams /Revision get revision eq"), "true");
}

// ----- statusdict ------------------------------------------------------------------------------

TEST_F(SysdictParamsTest, StatusDictionary) {
  EXPECT_EQ(Stack("statusdict length statusdict gcheck"), "23 false");
  // The same product text as systemdict's, in a different string.
  EXPECT_EQ(Stack("statusdict /product get product eq statusdict /product get gcheck"),
            "true false");
  // Overwriting the first character of the statusdict string must not reach systemdict's product,
  // which still begins with K.
  EXPECT_EQ(Stack("statusdict /product get 0 (X) putinterval product 0 1 getinterval"), "(K)");
  // The caller supplies the buffer and gets back the part that was filled: 7 of 20 characters
  // here. A buffer of 3 is too short and gives rangecheck.
  EXPECT_EQ(Stack("20 string statusdict /printername get exec"), "(korvane)");
  EXPECT_EQ(Run("3 string statusdict /printername get exec").error, "rangecheck");
  EXPECT_EQ(Stack("statusdict begin 5 setpagetype 2 setpapertray end "
                  "statusdict /pagetype get statusdict /papertray get"),
            "5 2");
  // The 9 at the bottom is a guard: setpage must take exactly three operands and the other four
  // procedures one each, leaving nothing behind.
  EXPECT_EQ(Stack("statusdict begin 9 1 2 3 setpage 4 setjobtimeout 1 setresolution "
                  "true setduplexmode false settumble end"),
            "9");
  EXPECT_EQ(Stack("statusdict dup /pagecount get exch dup /processcolors get exch "
                  "dup /manualfeed get exch dup /duplexmode get exch /tumble get"),
            "1 3 false false false");
  // Not bound: the control operator and statusdict stay names.
  EXPECT_EQ(Stack("statusdict /setpage get 2 get statusdict /setpapertray get 0 get"),
            "repeat statusdict");
  // With two operands instead of three the procedure runs out of stack.
  EXPECT_EQ(Run("statusdict begin 1 2 setpage end").error, "stackunderflow");
  // The tray procedures request their page sizes.
  EXPECT_EQ(Run("statusdict /a5tray get == statusdict /setpageparams get ==").error, "");
  // (The builder's brackets are mark objects inside a procedure.)
  EXPECT_EQ(I().Output(),
            "{-mark- /PageSize -mark- 419 595 -mark- -mark- --setpagedevice--}\n"
            "{--exch-- --pop-- -mark- /PageSize -mark- 6 -3 --roll-- 0 --eq-- {--exch--} --if-- "
            "-mark- -mark- --setpagedevice--}\n");
}

// ----- internaldict ------------------------------------------------------------------------------

TEST_F(SysdictParamsTest, InternaldictAnswersThePublishedOperandOnly) {
  // The dictionary starts empty and is local.
  EXPECT_EQ(Stack("1183615869 internaldict dup length exch gcheck"), "0 false");
  // For dictionaries eq tests identity, so both calls must hand out the same object, not a new one
  // each time.
  EXPECT_EQ(Stack("1183615869 internaldict 1183615869 internaldict eq"), "true");
  // Any other operand: invalidaccess against internaldict, the operand
  // left on the stack.
  const char* const kWrong[] = {"0", "(x)", "1183615869.0", "/internaldict"};
  // The type counts as well as the value: the real 1183615869.0 is refused although it is
  // numerically equal. Its expected text differs from the source because reals are printed with
  // six significant digits, as 1.18362e+09. Operands that are not numbers give invalidaccess too,
  // not typecheck.
  for (const char* w : kWrong) {
    EXPECT_EQ(Stack(std::string("{ ") + w +
                    " internaldict } stopped $error /errorname get $error /command get"),
              std::string(w == std::string("1183615869.0") ? "1.18362e+09" : w) +
                  " true /invalidaccess /internaldict")
        << w;
  }
}

class SysdictNoInternalDictTest : public SysdictStepTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp runs, so that the option is already in place when the system
    // dictionary is built.
    options_.noInternalDict = 1;
    SysdictStepTest::SetUp();
  }
};

TEST_F(SysdictNoInternalDictTest, LeavesInternaldictOut) {
  EXPECT_EQ(Stack("/internaldict where /@internaldict where"), "false false");
  // The error is undefined, not invalidaccess: the name itself is absent, rather than the operand
  // being refused.
  EXPECT_EQ(Run("0 internaldict").error, "undefined");
}

// ----- the state a job starts in ---------------------------------------------------------------

TEST_F(SysdictParamsTest, JobStartState) {
  EXPECT_EQ(Stack("systemdict wcheck globaldict gcheck userdict gcheck "
                  "shareddict globaldict eq currentglobal"),
            "false true false true false");
  // The three dictionaries are the standard systemdict, globaldict and userdict, with userdict on
  // top, so a job's plain definitions go there.
  EXPECT_EQ(Stack("countdictstack currentdict userdict eq globaldict maxlength userdict maxlength"),
            "3 true 200 200");
  // The scratch string is local and belongs to userdict, so a job can write to it even though
  // systemdict is read-only.
  EXPECT_EQ(Stack("=string length =string gcheck userdict /=string known"), "256 false true");
  EXPECT_EQ(Stack("/globaldict load type /userdict load type /statusdict load type"),
            "dicttype dicttype dicttype");
  // The store check is on again: a local array cannot go into a global
  // dictionary.
  EXPECT_EQ(ctx->LimitAccess, 0);
  EXPECT_EQ(Run("globaldict /x [ 1 ] put").error, "invalidaccess");
  // The same key in the same dictionary accepts an integer, so the failure above comes from the
  // array being local and not from globaldict being closed to writing.
  EXPECT_EQ(Stack("globaldict /x 1 put globaldict /x get"), "1");
}

}  // namespace

// ----- through whole jobs -----------------------------------------------------------------------


namespace {

TEST_F(ApiJobTest, JobStartsInTheStateTheBuildLeaves) {
  // Repeats checks of JobStartState from inside a complete job. Here = does the printing, so
  // strings come out without parentheses: 3010, not (3010).
  const job_test::Job job = RunText(
      "systemdict wcheck = globaldict gcheck = userdict gcheck = "
      "shareddict globaldict eq = currentglobal = currentdict userdict eq = "
      "countdictstack = version = product = "
      "currentuserparams /JobName get = 1183615869 internaldict length =");
  EXPECT_EQ(job.result, 0) << job.err;
  EXPECT_EQ(job.out,
            "false\ntrue\nfalse\ntrue\nfalse\ntrue\n3\n3010\nKorvane Systems - Vellinore PS\n"
            "ZMU\n0\n");
}

TEST_F(ApiJobTest, InternaldictRefusesOtherOperands) {
  // The two = print from the top of the stack down: first the true from stopped, then the operand
  // that internaldict left in place. Since stopped catches both errors, the job itself still ends
  // with result 0.
  const job_test::Job job = RunText(
      "{ 0 internaldict } stopped = = $error /errorname get = $error /command get = "
      "{ (x) internaldict } stopped = =");
  EXPECT_EQ(job.result, 0) << job.err;
  EXPECT_EQ(job.out, "true\n0\ninvalidaccess\ninternaldict\ntrue\nx\n");
}

TEST_F(ApiJobTest, SystemParameterStringsOutliveTheJobsSaveLevels) {
  // The loop allocates 1000 strings of 100 bytes after the restore. If the parameter still pointed
  // into the freed local memory, these would be likely to overwrite it and the printed text would
  // change.
  const job_test::Job job = RunText(
      "save << /GenericResourceDir (/Mine/) >> setsystemparams restore "
      "1000 { 100 string pop } repeat "
      "currentsystemparams /GenericResourceDir get =");
  EXPECT_EQ(job.result, 0) << job.err;
  EXPECT_EQ(job.out, "/Mine/\n");
}

}  // namespace
