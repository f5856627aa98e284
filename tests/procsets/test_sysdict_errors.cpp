// The error machinery of the system dictionary (errordict, $error,
// @std_ehandler, the reporter, @errormap), the printing procedures = and
// ==, @StripPath and the encoding arrays, on programs run through an
// interpreter whose system dictionary was built.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "text/encodings.h"
#include "job_fixture.h"
#include "sysdict_fixture.h"
#include "procsets/sysdict_steps.h"

namespace {

using sysdict_fixture::SysdictStepTest;

class SysdictErrorsTest : public SysdictStepTest {};

// ----- = and == -------------------------------------------------------------------------------------

TEST_F(SysdictErrorsTest, PrintedFormsOfEveryType) {
  // The == form and the = form of each type (the forms of the language
  // reference: == shows the syntax, = the cvs text).
  const struct {
    const char* object;
    const char* equalsEquals;
    const char* equals;
  } kCases[] = {
      {"42", "42", "42"},
      {"-7", "-7", "-7"},
      {"1.5", "1.5", "1.5"},
      {"1.0", "1.0", "1.0"},
      {"true", "true", "true"},
      {"false", "false", "false"},
      {"null", "null", "--nostringval--"},
      {"(abc)", "(abc)", "abc"},
      {"(a\\(b\\)\\\\c)", "(a\\(b\\)\\\\c)", "a(b)\\c"},
      {"(\\001)", "(\\001)", "\001"},
      {"/x", "/x", "x"},
      {"/x cvx", "x", "x"},
      {"/add load", "--add--", "add"},
      {"mark", "-mark-", "--nostringval--"},
      {"1 dict", "-dict-", "--nostringval--"},
      {"[ 1 [ 2 3 ] { 4 } ]", "[1 [2 3] {4}]", "--nostringval--"},
      {"{ 1 add }", "{1 add}", "--nostringval--"},
      {"(%stdin) (r) file", "-file-", "--nostringval--"},
      {"save", "-save-", "--nostringval--"},
  };
  for (const auto& k : kCases) {
    const std::string object = k.object;
    EXPECT_EQ(Run(object + " ==").error, "") << object;
    EXPECT_EQ(I().Output(), std::string(k.equalsEquals) + "\n") << object << " ==";
    EXPECT_EQ(Run(object + " =").error, "") << object;
    EXPECT_EQ(I().Output(), std::string(k.equals) + "\n") << object << " =";
  }
}

TEST_F(SysdictErrorsTest, EqualsConsumesItsOperandAndSharesItsBuffer) {
  EXPECT_EQ(Stack("1 2 3 = 4 =="), "1 2");
  EXPECT_EQ(I().Output(), "3\n4\n");
  // = converts into the one buffer @$; == goes to the object printer.
  EXPECT_EQ(Stack("@$ length @$ gcheck /== load length /== load 0 get type"),
            "256 true 2 integertype");
  EXPECT_EQ(Stack("/== load 1 get"), "--callCeeProc--");
  // Both stay plain procedures that a job can load and redefine.
  EXPECT_EQ(Stack("/= load xcheck /= load type"), "true arraytype");
}

TEST_F(SysdictErrorsTest, EqualsPrintsTextsLongerThanItsBufferWhole) {
  const std::string text(300, 'q');
  EXPECT_EQ(Run("(" + text + ") =").error, "");
  EXPECT_EQ(I().Output(), text + "\n");
  // Exactly the buffer's size, and a name, still through the buffer.
  const std::string full(256, 'w');
  EXPECT_EQ(Run("(" + full + ") = /name =").error, "");
  EXPECT_EQ(I().Output(), full + "\nname\n");
}

TEST_F(SysdictErrorsTest, EqualsEqualsOnAnEmptyStackIsAStackunderflow) {
  EXPECT_EQ(Run("==").error, "stackunderflow");
  EXPECT_EQ(I().Output(), "");
}

TEST_F(SysdictErrorsTest, DeepAndSelfReferencingArraysAreBounded) {
  // An array that holds itself, and arrays nested deeper than the printer
  // goes, end in limitcheck (never in a native stack overflow); the depth
  // count is back at zero afterwards.
  EXPECT_EQ(Run("[ 0 ] dup dup 0 exch put ==").error, "limitcheck");
  EXPECT_EQ(ctx->PrintDepth, 0);
  EXPECT_EQ(Run("[ 0 ] 400 { 1 array dup 0 4 -1 roll put } repeat ==").error, "limitcheck");
  EXPECT_EQ(ctx->PrintDepth, 0);
  I().Output();
  // A procedure that holds itself, through pstack, which prints with ==.
  EXPECT_EQ(Run("{ 0 } dup dup 0 exch put pstack").error, "limitcheck");
  EXPECT_EQ(ctx->PrintDepth, 0);
  I().Output();
  // Moderate nesting prints.
  EXPECT_EQ(Run("[ 0 ] 50 { 1 array dup 0 4 -1 roll put } repeat ==").error, "");
  EXPECT_EQ(I().Output(), std::string(51, '[') + "0" + std::string(51, ']') + "\n");
  // = of such an array does not descend into it.
  EXPECT_EQ(Run("[ 0 ] dup dup 0 exch put =").error, "");
  EXPECT_EQ(I().Output(), "--nostringval--\n");
}

// ----- @StripPath ------------------------------------------------------------------------------

TEST_F(SysdictErrorsTest, StripPathKeepsTheTextAfterTheLastSeparator) {
  const struct {
    const char* in;
    const char* out;
  } kCases[] = {
      {"(C:\\\\dir/sub:file.ps)", "(file.ps)"},
      {"(plain.ps)", "(plain.ps)"},
      {"(/usr/lib/x.c)", "(x.c)"},
      {"(a\\\\b\\\\c)", "(c)"},
      {"(vol:dir:name)", "(name)"},
      {"(dir/)", "()"},
      {"()", "()"},
  };
  for (const auto& k : kCases)
    EXPECT_EQ(Stack(std::string(k.in) + " @StripPath"), k.out) << k.in;
  // The scratch dictionary is left again.
  EXPECT_EQ(Stack("countdictstack (a/b) @StripPath pop countdictstack eq"), "true");
}

// ----- errordict, $error, @std_ehandler --------------------------------------------------------

TEST_F(SysdictErrorsTest, ErrordictHoldsOneHandlerPerErrorInTableOrder) {
  EXPECT_EQ(Stack("errordict length"), "29");
  EXPECT_EQ(Stack("errordict /handleerror get errordict /@handleerror get eq"), "true");
  EXPECT_EQ(Stack("errordict gcheck $error gcheck @errormap gcheck"), "false false false");
  EXPECT_EQ(Stack("systemdict /errordict get errordict eq"), "true");
  // Every error of the PostScript error table, each handler the unbound
  // procedure { /e @std_ehandler }.
  for (int k = 0; k < kPse_Count; ++k) {
    const std::string e = rt_CodeName(Pse_Code(k));
    EXPECT_EQ(Stack("errordict /" + e + " get dup length exch dup 0 get exch 1 get dup xcheck"),
              "2 /" + e + " @std_ehandler true")
        << e;
  }
  EXPECT_EQ(Stack("errordict /typecheck get xcheck errordict /typecheck get gcheck"),
            "true false");
}

TEST_F(SysdictErrorsTest, ErrorStateStartsWithThreeEntries) {
  EXPECT_EQ(Stack("$error length $error /newerror get $error /recordstacks get $error /binary get"),
            "3 false true false");
  EXPECT_EQ(Stack("@err_name length @err_file type"), "20 filetype");
}

TEST_F(SysdictErrorsTest, StandardHandlerRecordsTheErrorAndStops) {
  // A handler run with the command below its error name: $error notes
  // both, newerror is set, allocation becomes local, and it stops; the
  // operands of the failing command stay where they were.
  EXPECT_EQ(Stack("true setglobal 7 { /cmd errordict /rangecheck get exec } stopped currentglobal"),
            "7 true false");
  EXPECT_EQ(Stack("$error /errorname get $error /command get $error /newerror get"),
            "/rangecheck /cmd true");
  // A job's own handler replaces the built-in one.
  EXPECT_EQ(Stack("errordict /typecheck { pop (mine) } put /x errordict /typecheck get exec"),
            "(mine)");
}

TEST_F(SysdictErrorsTest, ErrorMapNamesThePostScriptErrorOfRuntimeErrors) {
  EXPECT_EQ(Stack("@errormap length"), "12");
  const struct {
    const char* runtime;
    const char* ps;
  } kMap[] = {
      {"Abort", "interrupt"},           {"OutOfMemory", "VMerror"},
      {"RangeCheck", "rangecheck"},     {"LimitCheck", "limitcheck"},
      {"UndefinedResult", "undefinedresult"}, {"SyntaxError", "syntaxerror"},
      {"TypeError", "typecheck"},       {"IOError", "ioerror"},
      {"EOFError", "ioerror"},          {"DiskFull", "ioerror"},
      {"FileNotFound", "undefinedfilename"}, {"AccessDenied", "invalidaccess"},
  };
  for (const auto& m : kMap) {
    EXPECT_EQ(Stack(std::string("@errormap /") + m.runtime + " get dup errordict exch known"),
              std::string("/") + m.ps + " true")
        << m.runtime;
  }
}

// ----- the reporter ---------------------------------------------------------------------------

TEST_F(SysdictErrorsTest, ReporterWritesTheErrorAndTheCommand) {
  EXPECT_EQ(Stack("{ /nosuchname errordict /undefined get exec } stopped pop "
                  "errordict /handleerror get exec $error /newerror get"),
            "false");
  EXPECT_EQ(I().Errors(), "Error Type:     undefined\nCurrent Object: nosuchname\n");
  EXPECT_NE(ctx->ApiResult, 0u);  // signalerror recorded a result for the job

  // Typical errors and their commands.
  const struct {
    const char* command;
    const char* error;
    const char* shown;
  } kCases[] = {
      {"/add load", "typecheck", "add"},
      {"(some text)", "rangecheck", "some text"},
      {"42", "stackunderflow", "42"},
      {"[ 1 ]", "invalidaccess", "--nostringval--"},
      {"/VMerror", "VMerror", "VMerror"},
  };
  for (const auto& k : kCases) {
    Run(std::string("{ ") + k.command + " errordict /" + k.error + " get exec } stopped pop " +
        "errordict /@handleerror get exec");
    EXPECT_EQ(I().Errors(), std::string("Error Type:     ") + k.error + "\nCurrent Object: " +
                                k.shown + "\n")
        << k.command;
  }
}

TEST_F(SysdictErrorsTest, ReporterAddsModuleLineAndOffsetWhenKnown) {
  Run("{ /x errordict /ioerror get exec } stopped pop "
      "$error /$module (C:\\\\src\\\\ops/psfile.cpp) put $error /$line 812 put "
      "$error /$offset 4096 put handleerror");
  EXPECT_EQ(I().Errors(),
            "Error Type:     ioerror\nCurrent Object: x\n"
            "Module:         psfile.cpp\nLine Number:    812\n"
            "File Offset:    4096\n");
  // Without $module and $line, only the offset.
  Run("$error /$module undef $error /$line undef "
      "{ /y errordict /ioerror get exec } stopped pop handleerror");
  EXPECT_EQ(I().Errors(), "Error Type:     ioerror\nCurrent Object: y\nFile Offset:    4096\n");
}

TEST_F(SysdictErrorsTest, ReporterNeverFailsOnLongValues) {
  // A command text longer than the 256-byte buffer is shown cut to 256
  // characters; an error name longer than @err_name is shown whole.
  const std::string text(300, 'z');
  EXPECT_EQ(Run("{ (" + text + ") errordict /rangecheck get exec } stopped pop handleerror").error,
            "");
  EXPECT_EQ(I().Errors(),
            "Error Type:     rangecheck\nCurrent Object: " + std::string(256, 'z') + "\n");
  const std::string name = "a_very_long_error_name_of_the_job";
  EXPECT_EQ(Run("{ /cmd /" + name + " @std_ehandler } stopped pop handleerror").error, "");
  EXPECT_EQ(I().Errors(), "Error Type:     " + name + "\nCurrent Object: cmd\n");
}

// ----- encoding arrays ----------------------------------------------------------------------------

TEST_F(SysdictErrorsTest, EncodingArraysFollowTheTables) {
  const struct {
    const char* name;
    const EncodingTable* table;
  } kArrays[] = {
      {"StandardEncoding", &gStandardEncoding},
      {"@FullStandardEncoding", &gFullStandardEncoding},
      {"ISOLatin1Encoding", &gISOLatin1Encoding},
      {"SymbolEncoding", &gSymbolEncoding},
      {"ZapfDingbatsEncoding", &gZapfDingbatsEncoding},
      {"WinAnsiEncoding", &gWinAnsiMSEncoding},
  };
  for (const auto& a : kArrays) {
    const std::string name = a.name;
    // A literal, writable, global array of literal names.
    EXPECT_EQ(Stack(name + " dup length exch dup xcheck exch dup wcheck exch gcheck"),
              std::to_string(a.table->count) + " false true true")
        << name;
    std::string expected;
    for (uint32_t i = 0; i < a.table->count; ++i) {
      const char* g = a.table->glyphNames[i];
      if (!expected.empty()) expected += ' ';
      expected += std::string("/") + (g && *g ? g : ".notdef");
    }
    EXPECT_EQ(Stack(name + " aload pop"), expected) << name;
  }
  EXPECT_EQ(Stack("StandardEncoding 65 get StandardEncoding 0 get WinAnsiEncoding 127 get"),
            "/A /.notdef /.notdef");
  EXPECT_EQ(Stack("@FullStandardEncoding length StandardEncoding 0 get xcheck"), "422 false");
  // StandardEncoding and ISOLatin1Encoding stay values (they are operator
  // names of the language).
  EXPECT_EQ(Stack("/StandardEncoding load type /ISOLatin1Encoding load type"),
            "arraytype arraytype");
}

TEST_F(SysdictErrorsTest, AnEmptyTableGivesAnEmptyArray) {
  const EncodingTable empty{"Empty", nullptr, 0, nullptr, nullptr, nullptr};
  psldsysd_run(ctx, "userdict begin");
  psldsysd_encoding(ctx, "EmptyEncoding", &empty);
  psldsysd_encoding(ctx, "NoEncoding", nullptr);
  psldsysd_run(ctx, "end");
  EXPECT_EQ(Stack("EmptyEncoding length NoEncoding length EmptyEncoding type"),
            "0 0 arraytype");
}

}  // namespace

// ----- through whole jobs (the job monitor runs the handlers) ---------------------------------


namespace {

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(ApiJobTest, UncaughtErrorsAreReportedOnStandardError) {
  // Errors the job monitor hands to errordict: the report names the error
  // and the failing command, then where the error was raised.
  const struct {
    const char* program;
    const char* type;
  } kRaised[] = {
      {"nosuchname", "undefined"},           {"1 (a) add", "typecheck"},
      {"pop", "stackunderflow"},             {"[ 1 2 ] 5 get", "rangecheck"},
      {"1 0 div", "undefinedresult"},        {"(nofile.ps) run", "undefinedfilename"},
  };
  for (const auto& k : kRaised) {
    const job_test::Job job = RunText(k.program);
    EXPECT_EQ(job.result, 11 - (k.type == std::string("undefinedresult") ? 9 : 0) -
                              (k.type == std::string("undefinedfilename") ? 5 : 0))
        << k.program;
    const std::string head = std::string("Error Type:     ") + k.type + "\nCurrent Object: ";
    EXPECT_EQ(job.err.substr(0, head.size()), head) << k.program << "\n" << job.err;
    // Each label is 16 characters wide.
    EXPECT_TRUE(Has(job.err, "\nModule:         ")) << job.err;
    EXPECT_TRUE(Has(job.err, "\nLine Number:    ")) << job.err;
    EXPECT_TRUE(Has(job.err, "\nFile Offset:    ")) << job.err;
  }
  EXPECT_TRUE(Has(RunText("nosuchname").err, "Current Object: nosuchname\n"));
  // Errors a procedure raises through errordict itself carry no position.
  const job_test::Job own = RunText("/x 5 internaldict");
  EXPECT_EQ(own.err, "Error Type:     invalidaccess\nCurrent Object: internaldict\n");
}

TEST_F(ApiJobTest, ErrorStateAroundAHandledError) {
  // Reporting an error records the job's result, even when the job goes on.
  const job_test::Job job = RunText(
      "{ nosuch } stopped =\n"
      "$error /errorname get = $error /command get = $error /newerror get =\n"
      "currentglobal =\n"
      "handleerror $error /newerror get = (on) =\n");
  EXPECT_EQ(job.result, 11) << job.err;
  EXPECT_EQ(job.out, "true\nundefined\nnosuch\ntrue\nfalse\nfalse\non\n");
  EXPECT_TRUE(Has(job.err, "Error Type:     undefined\nCurrent Object: nosuch\n")) << job.err;
}

TEST_F(ApiJobTest, PrintingInAJob) {
  const std::string text(1000, 'x');
  const job_test::Job job =
      RunText("(" + text + ") = [ 1 (two) /three { 4 } ] == 1.0 = true == /n = mark ==");
  EXPECT_EQ(job.result, 0) << job.err;
  EXPECT_EQ(job.out, text + "\n[1 (two) /three {4}]\n1.0\ntrue\nn\n-mark-\n");
  // A self-referencing array: a limitcheck that the job reports.
  const job_test::Job self = RunText("[ 0 ] dup dup 0 exch put == (after) =");
  EXPECT_EQ(self.result, 11);
  EXPECT_TRUE(Has(self.err, "Error Type:     limitcheck")) << self.err;
}

}  // namespace
