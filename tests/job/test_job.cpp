// Whole jobs through the programming interface: results, error reports and
// the error protocol of the job monitor, StopOnError, interrupts, start-up
// failures, host operators, the job source, pages and the page transform,
// and jobs run one after another in one process.
#include <cmath>
#include <limits>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "streams/ffs.h"
#include "job_fixture.h"
#include "peer.h"
#include "interp/ostack.h"
#include "input/pspag.h"
#include "interp/psnative.h"
#include "interp/psvm.h"

using job_test::Job;

namespace {

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// ----- host operators ------------------------------------------------------------------------

// A table of host operators for ExtOpEnumerator: names and procedures.
struct HostOp {
  const char* name;
  PsHostOpProc proc;
};
std::vector<HostOp>& HostTable() {
  static std::vector<HostOp> t;
  return t;
}
// The enumerator's protocol: (0, null, null, null) answers the count, then
// (i, name buffer, slot, context) fills operator i.
int32_t EnumerateTable(int32_t i, char* name, PsHostOpProc* proc, InterpContext*) {
  if (!name) return static_cast<int32_t>(HostTable().size());
  std::snprintf(name, kExtOpNameBufferSize, "%s", HostTable()[i].name);
  *proc = HostTable()[i].proc;
  return 0;
}

// Pushes its own index.
int32_t PushIndex(InterpContext* c, const PsObject*, int32_t i) {
  pspushint(c, i);
  return 0;
}
int32_t Refuse(InterpContext*, const PsObject*, int32_t) { return 1; }
// A violated invariant inside an operator.
int32_t Broken(InterpContext*, const PsObject*, int32_t) {
  RT_FAIL("assert: host operator invariant");
  return 0;
}
// Raises a runtime error whose name no dictionary knows.
int32_t Unimplemented(InterpContext*, const PsObject*, int32_t) {
  RT_THROW_ERR(kErr_Unimplemented);
}
// Raises the runtime error FileNotFound (listed in @errormap).
int32_t NotFound(InterpContext*, const PsObject*, int32_t) { RT_THROW_ERR(kErr_FileNotFound); }
// Raises the stream layer's DataError (not listed in @errormap).
int32_t BadData(InterpContext*, const PsObject*, int32_t) { FFS_THROW(kErr_DataError); }
// Leaves the VM little room.
int32_t SmallVm(InterpContext* c, const PsObject*, int32_t) {
  ps_vmsetcap(c, ps_vmbytes(c) + (1 << 20));
  return 0;
}

void WithHostOps(InterpContext* c, std::vector<HostOp> ops) {
  HostTable() = std::move(ops);
  c->host.ExtOpEnumerator = EnumerateTable;
}

// Announces `gCount` operators named op0, op1, ...; records the calls.
int32_t gCount = 0;
int32_t gFillCalls = 0;
int32_t EnumerateMany(int32_t i, char* name, PsHostOpProc* proc, InterpContext* c) {
  if (!name) {
    EXPECT_EQ(i, 0);
    EXPECT_EQ(proc, nullptr);
    EXPECT_EQ(c, nullptr);
    return gCount;
  }
  EXPECT_EQ(proc, &c->HostOps[i]);  // the slot of operator i itself
  ++gFillCalls;
  std::snprintf(name, kExtOpNameBufferSize, "op%d", static_cast<int>(i));
  *proc = PushIndex;
  return 0;
}

// ----- devices -------------------------------------------------------------------------------

std::vector<int32_t>& Calls() {
  static std::vector<int32_t> calls;
  return calls;
}
int32_t RecordingDevice(int32_t op, void*, InterpContext*) {
  Calls().push_back(op);
  return 0;
}
int32_t RefusingDevice(int32_t op, void*, InterpContext*) {
  Calls().push_back(op);
  return op == 0 ? 1 : 0;
}

}  // namespace

// ----- results and reports -------------------------------------------------------------------

TEST_F(ApiJobTest, ResultsOfSmallDocuments) {
  struct Case {
    const char* program;
    int32_t result;
    const char* out;      // expected standard output
    const char* errPart;  // a part of standard error ("" for none expected)
  };
  const Case cases[] = {
      {"(hello) = 1 2 add ==", 0, "hello\n3\n", ""},
      {"(a) = 1 (b) add (c) =", 11, "a\n", "Error Type:     typecheck"},
      {"nosuchname", 11, "", "Current Object: nosuchname\n"},
      {"1 (b) add", 11, "", "Current Object: add\n"},
      {"1 0 idiv", 2, "", "Error Type:     undefinedresult"},
      {"(no-such-file.ps) run", 6, "", "Error Type:     undefinedfilename"},
      {"(x) = quit (y) =", 0, "x\n", ""},
      {"{ 1 (b) add } stopped = (after) =", 0, "true\nafter\n", ""},
      {"/typecheck signalerror quit", 1, "", ""},
      // A stop without an error ends the document and reports nothing.
      {"(a) = stop (b) =", 0, "a\n", ""},
      {"(a) = { stop } exec (b) =", 0, "a\n", ""},
      {"(a) = { stop } stopped = $error /newerror get = (b) =", 0, "a\ntrue\nfalse\nb\n", ""},
  };
  for (const Case& k : cases) {
    const Job job = RunText(k.program);
    EXPECT_EQ(job.result, k.result) << k.program;
    EXPECT_EQ(job.out, k.out) << k.program;
    if (*k.errPart)
      EXPECT_TRUE(Has(job.err, k.errPart)) << k.program << "\n" << job.err;
    else
      EXPECT_EQ(job.err, "") << k.program;
  }
}

TEST_F(ApiJobTest, ErrorReportNamesTheErrorAndWhereItHappened) {
  const Job job = RunText("(ok) = 1 (b) add");
  EXPECT_EQ(job.result, 11);
  EXPECT_TRUE(Has(job.err, "Error Type:     typecheck\n")) << job.err;
  EXPECT_TRUE(Has(job.err, "Current Object: ")) << job.err;
  EXPECT_TRUE(Has(job.err, "Module:         ")) << job.err;
  EXPECT_TRUE(Has(job.err, "Line Number:    ")) << job.err;
  // The document is a seekable file: the offset is where reading stood.
  EXPECT_TRUE(Has(job.err, "File Offset:    ")) << job.err;
}

TEST_F(ApiJobTest, ErrorStateHoldsModuleLineAndOffset) {
  // $error after a caught error: the module is the source file that raised
  // it, the line a number, the offset a position inside the document.
  const std::string program =
      "{ 1 (b) add } stopped pop\n"
      "$error /errorname get =\n"
      "$error /$module get type =\n"
      "$error /$line get type =\n"
      "$error /$offset get dup 0 gt exch 200 lt and =\n"
      "$error /newerror get =\n";
  const Job job = RunText(program);
  EXPECT_EQ(job.result, 0) << job.err;
  EXPECT_EQ(job.out, "typecheck\nstringtype\nintegertype\ntrue\ntrue\n");
}

TEST_F(ApiJobTest, CommandIsWhatWasBeingExecuted) {
  // The operator that raised the error, the name that was not found, or
  // the file being read when the scanner failed.
  const Job job = RunText(
      "{ 1 (a) add } stopped pop $error /command get ==\n"
      "{ [1] 3 get } stopped pop $error /command get ==\n"
      "{ nosuch } stopped pop $error /command get ==\n"
      "{ 1 { } forall } stopped pop $error /command get ==\n"
      "{ (1 2 }) cvx exec } stopped pop $error /errorname get ==\n");
  EXPECT_EQ(job.result, 0) << job.err;
  EXPECT_EQ(job.out, "--add--\n--get--\nnosuch\n--forall--\n/syntaxerror\n");
}

TEST_F(ApiJobTest, ErrorInsideAnEncryptedSectionGivesTheDictionaryStackBack) {
  // eexec pushes systemdict while its section runs; an error in the section
  // runs its end before the handler unwinds the section.
  const std::string plain = "abcd1 (a) add\n";
  std::string hex;
  uint16_t r = 55665;
  for (unsigned char p : plain) {
    const auto c = static_cast<uint8_t>(p ^ (r >> 8));
    r = static_cast<uint16_t>((c + r) * 52845u + 22719u);
    char two[3];
    std::snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  const Job job = RunText("countdictstack = { <" + hex + "> eexec } stopped = countdictstack =");
  EXPECT_EQ(job.result, 0) << job.err;
  EXPECT_EQ(job.out, "3\ntrue\n3\n");
}

TEST_F(ApiJobTest, OperandsStayForTheHandler) {
  // The handler sees the command on top of the operands the error left.
  const Job job = RunText(
      "errordict begin /typecheck { pop (handled) = } def end "
      "5 6 (x) add count = (go on) =");
  EXPECT_EQ(job.result, 0) << job.err;
  EXPECT_EQ(job.out, "handled\n3\ngo on\n");
}

TEST_F(ApiJobTest, HandlerThatReturnsDoesNotRetryAFailedLookup) {
  // A handler that ignores undefined: the job goes on after the name
  // instead of looking it up again for ever.
  const Job job = RunText("errordict /undefined { pop } put nosuch1 (after) = nosuch2 (end) =");
  EXPECT_EQ(job.result, 0) << job.err;
  EXPECT_EQ(job.out, "after\nend\n");
}

TEST_F(ApiJobTest, RuntimeErrorsReachPostScriptHandlers) {
  struct Case {
    PsHostOpProc proc;
    const char* handler;  // the errordict entry that runs
    int32_t result;
  };
  const Case cases[] = {
      {NotFound, "undefinedfilename", 6},   // through @errormap
      {BadData, "ioerror", 11},             // a stream error @errormap does not list
      {Unimplemented, "unregistered", 14},  // in neither dictionary
  };
  for (const Case& k : cases) {
    const Job job = RunText("raise", [&](InterpContext* c) {
      WithHostOps(c, {{"raise", k.proc}});
    });
    EXPECT_EQ(job.result, k.result) << k.handler;
    EXPECT_TRUE(Has(job.err, std::string("Error Type:     ") + k.handler)) << job.err;
  }
  // A handler stored under the runtime name itself is found first.
  const Job own = RunText("errordict /FileNotFound { pop (own handler) = } put raise (on) =",
                          [](InterpContext* c) {
                            WithHostOps(c, {{"raise", NotFound}});
                          });
  EXPECT_EQ(own.result, 0) << own.err;
  EXPECT_EQ(own.out, "own handler\non\n");
}

TEST_F(ApiJobTest, HandlerFailureEndsTheJob) {
  // A handler that raises an error itself: errhndlr, result 1.
  const Job job = RunText("errordict /typecheck { 1 0 div } put 1 (a) add (no) =");
  EXPECT_EQ(job.result, 1);
  EXPECT_EQ(job.out, "");
  EXPECT_TRUE(Has(job.err, "errhndlr: Fatal error: handling PostScript error")) << job.err;
}

TEST_F(ApiJobTest, LaterDocumentsAreSkippedAfterAnError) {
  const Job job = RunDocs({"(one) =", "(two) = 1 (x) add (two more) =", "(three) ="});
  EXPECT_EQ(job.result, 11);
  EXPECT_EQ(job.out, "one\ntwo\n");
  EXPECT_TRUE(Has(job.err, "Error Type:     typecheck")) << job.err;
}

// ----- StopOnError --------------------------------------------------------------------------

TEST_F(ApiJobTest, StopOnErrorEndsTheJobAtTheFirstUncaughtError) {
  auto stop = [](InterpContext* c) { c->host.StopOnError = 1; };
  const Job top = RunText("(a) = 1 (b) add (c) =", stop);
  EXPECT_EQ(top.result, 11);
  EXPECT_EQ(top.out, "a\n");
  EXPECT_EQ(top.err, "");  // no handler ran

  // An error that the document's own stopped catches does not end it.
  const Job caught = RunText("{ 1 (b) add } stopped = (c) =", stop);
  EXPECT_EQ(caught.result, 0) << caught.err;
  EXPECT_EQ(caught.out, "true\nc\n");

  // sysstopped is not the document's: it does not count.
  const Job sys = RunText("{ 1 (b) add } sysstopped = (c) =", stop);
  EXPECT_EQ(sys.result, 11);
  EXPECT_EQ(sys.out, "");
}

// ----- interrupts -------------------------------------------------------------------------------

TEST_F(ApiJobTest, InterruptEndsTheJob) {
  const Job job = RunDocs({"(a) = quit (b) =", "(second) ="});
  EXPECT_EQ(job.result, 0);
  EXPECT_EQ(job.abortSeen, 1u);
  EXPECT_EQ(job.out, "a\n");

  // From inside an error handler too.
  const Job handler = RunText("errordict /typecheck { quit } put 1 (a) add (b) =");
  EXPECT_EQ(handler.result, 0) << handler.err;
  EXPECT_EQ(handler.abortSeen, 1u);
  EXPECT_EQ(handler.out, "");
}

TEST_F(ApiJobTest, ProgressCallbackStopsTheJob) {
  const std::string path = Write("long.ps", "(start) =\n" + std::string(20000, ' ') + "(end) =\n");
  static int calls;
  calls = 0;
  auto setup = [&](InterpContext* c) {
    zmuprogress(
        c, path.c_str(),
        [](InterpContext*, void*, int32_t) -> int32_t { return ++calls > 1 ? 1 : 0; }, nullptr);
  };
  const Job job = RunArgs({"startup.ps", path.c_str()}, setup);
  EXPECT_GT(calls, 1);
  EXPECT_EQ(job.abortSeen, 1u);
  EXPECT_FALSE(Has(job.out, "end"));
}

TEST_F(ApiJobTest, VmErrorEndsTheJobWithResult3) {
  const Job job = RunText("smallvm { 1000 array pop } loop", [](InterpContext* c) {
    WithHostOps(c, {{"smallvm", SmallVm}});
  });
  EXPECT_EQ(job.result, 3);
  EXPECT_TRUE(Has(job.err, "VMerror")) << job.err;
}

// ----- start-up ---------------------------------------------------------------------------------

TEST_F(ApiJobTest, StartupFailures) {
  Calls().clear();
  const Job device =
      RunText("(x) =", [](InterpContext* c) { c->host.DeviceProc = RefusingDevice; });
  EXPECT_EQ(device.result, 12);
  EXPECT_EQ(device.api, 12u);
  EXPECT_TRUE(Has(device.err, "inigfx: Fatal error: initializing graphics")) << device.err;
  EXPECT_EQ(device.out, "");
  // The device is closed at shut-down all the same.
  ASSERT_FALSE(Calls().empty());
  EXPECT_EQ(Calls().back(), 2);

  const Job literal = RunText("(x) =", [](InterpContext* c) {
    c->host.StartupProc = [](InterpContext* k) {
      OpLiteral_(k, "[");
      OpLiteral_(k, "]");
    };
  });
  EXPECT_EQ(literal.result, 12);
  EXPECT_TRUE(Has(literal.err, "startup: Fatal error: setting up startup procedure"))
      << literal.err;

  // The count bounds the operators: 100 start, 101 (which would reach
  // number 700) and a negative count fail before any name is asked for.
  for (int32_t n : {100, 101, -1}) {
    gCount = n;
    gFillCalls = 0;
    const Job many =
        RunText("op99 =", [](InterpContext* c) { c->host.ExtOpEnumerator = EnumerateMany; });
    if (n == 100) {
      EXPECT_EQ(many.result, 0) << many.err;
      EXPECT_EQ(many.out, "99\n");
      EXPECT_EQ(gFillCalls, 100);
    } else {
      EXPECT_EQ(many.result, 12) << n;
      EXPECT_TRUE(Has(many.err, "sysarg: Fatal error: creating system arguments")) << many.err;
      EXPECT_EQ(gFillCalls, 0) << n;
    }
  }
  // No operators: nothing is asked for and nothing registered.
  gCount = 0;
  gFillCalls = 0;
  const Job none =
      RunText("(none) =", [](InterpContext* c) { c->host.ExtOpEnumerator = EnumerateMany; });
  EXPECT_EQ(none.result, 0) << none.err;
  EXPECT_EQ(none.out, "none\n");
  EXPECT_EQ(gFillCalls, 0);

  // Names that are empty or longer than a name may be fail the step.
  for (const std::string& bad : {std::string(), std::string(128, 'n')}) {
    const Job job =
        RunText("(x) =", [&](InterpContext* c) { WithHostOps(c, {{bad.c_str(), PushIndex}}); });
    EXPECT_EQ(job.result, 12) << bad.size();
    EXPECT_TRUE(Has(job.err, "sysarg: Fatal error: creating system arguments")) << job.err;
  }
  const std::string longest(127, 'n');
  const Job longName = RunText(longest + " =", [&](InterpContext* c) {
    WithHostOps(c, {{longest.c_str(), PushIndex}});
  });
  EXPECT_EQ(longName.result, 0) << longName.err;
  EXPECT_EQ(longName.out, "0\n");
}

TEST_F(ApiJobTest, StartsWithoutDeviceOrArguments) {
  // No device procedure: one that answers 0 to every call is installed.
  const Job job = RunText("(ok) =");
  EXPECT_EQ(job.result, 0) << job.err;
  EXPECT_EQ(job.out, "ok\n");

  // No arguments and no start-up procedure: nothing runs.
  job_test::Context ctx;
  EXPECT_EQ(zmusys(ctx.c, 0, nullptr), 0);
  EXPECT_EQ(ctx.c->ApiResult, 0u);

  // A host start-up procedure replaces the default one.
  const Job own = RunArgs({"startup.ps"}, [](InterpContext* c) {
    c->host.StartupProc = [](InterpContext* k) {
      OpLiteral_(k, "{");
      OpString_(k, "mine");
      OpLiteral_(k, "=");
      OpLiteral_(k, "}");
    };
  });
  EXPECT_EQ(own.result, 0) << own.err;
  EXPECT_EQ(own.out, "mine\n");
}

TEST_F(ApiJobTest, DeviceIsOpenedAndClosedOnce) {
  Calls().clear();
  const Job job = RunText("(x) =", [](InterpContext* c) { c->host.DeviceProc = RecordingDevice; });
  EXPECT_EQ(job.result, 0) << job.err;
  ASSERT_GE(Calls().size(), 2u);
  EXPECT_EQ(Calls().front(), 0);  // DV_OPEN
  EXPECT_EQ(Calls().back(), 2);   // DV_CLOSE
  EXPECT_EQ(std::count(Calls().begin(), Calls().end(), 0), 1);
  EXPECT_EQ(std::count(Calls().begin(), Calls().end(), 2), 1);
}

TEST_F(ApiJobTest, StandardInputIsTheProgramWithoutDocuments) {
  const Job job = RunArgs({"startup.ps"}, {}, "(from stdin) = 2 3 mul ==\n");
  EXPECT_EQ(job.result, 0) << job.err;
  EXPECT_EQ(job.out, "from stdin\n6\n");
}

TEST_F(ApiJobTest, ExecutiveEndsAtTheEndOfInput) {
  // The document asks for the executive; the executive then reads standard
  // input line by line, the last line without its line end included, and
  // the job ends with the input. The request is no error: nothing is
  // reported.
  const Job job =
      RunDocs({"(before) = executive (not reached) ="}, {}, "(line one) =\n(line two) =");
  EXPECT_EQ(job.result, 0) << job.err;
  EXPECT_EQ(job.out, "before\nPS> line one\nPS> line two\n");
  EXPECT_EQ(job.err, "");
  // A stop without an error of a standard-input program is not reported.
  const Job plain = RunArgs({"startup.ps"}, {}, "(x) = stop (y) =\n");
  EXPECT_EQ(plain.result, 0) << plain.err;
  EXPECT_EQ(plain.out, "x\n");
  EXPECT_EQ(plain.err, "");
  // A standard-input program may ask for the executive too: it then reads
  // the rest of the input. An error of such a program is reported once.
  const Job fromStdin = RunArgs({"startup.ps"}, {}, "(x) = executive\n(y) =\n");
  EXPECT_EQ(fromStdin.result, 0) << fromStdin.err;
  EXPECT_EQ(fromStdin.out, "x\nPS> y\nPS> ");
  EXPECT_EQ(fromStdin.err, "");
  const Job failing = RunArgs({"startup.ps"}, {}, "(x) = 1 (a) add (y) =\n");
  EXPECT_EQ(failing.out, "x\n");
  EXPECT_TRUE(Has(failing.err, "Error Type:     typecheck\n")) << failing.err;
  EXPECT_FALSE(Has(failing.err, "Fatal error")) << failing.err;
  // After an error the executive reports it and starts over.
  const Job again = RunDocs({"executive"}, {}, "1 (a) add\n(on) =\n");
  EXPECT_EQ(again.out, "PS> PS> on\nPS> ") << again.err;
  EXPECT_TRUE(Has(again.err, "Error Type:     typecheck\n")) << again.err;
}

// ----- host operators and failures -------------------------------------------------------

TEST_F(ApiJobTest, HostOperators) {
  const Job job = RunText("first second = = /first load type =", [](InterpContext* c) {
    WithHostOps(c, {{"first", PushIndex}, {"second", PushIndex}});
  });
  EXPECT_EQ(job.result, 0) << job.err;
  EXPECT_EQ(job.out, "1\n0\noperatortype\n");

  const Job refused = RunText("refuse", [](InterpContext* c) {
    WithHostOps(c, {{"refuse", Refuse}});
  });
  EXPECT_EQ(refused.result, 1);
  EXPECT_TRUE(Has(refused.err, "Error Type:     unregistered")) << refused.err;
}

TEST_F(ApiJobTest, FatalFailureInsideAnOperatorBecomesAResult) {
  const Job job = RunText("(before) = broken (after) =", [](InterpContext* c) {
    WithHostOps(c, {{"broken", Broken}});
  });
  EXPECT_EQ(job.result, 1);
  EXPECT_EQ(job.api, 1u);
  EXPECT_EQ(job.out, "before\n");
  EXPECT_TRUE(Has(job.err, "FAILURE: assert: host operator invariant")) << job.err;
  // The process goes on, and the next job runs normally.
  const Job next = RunText("(next) =");
  EXPECT_EQ(next.result, 0);
  EXPECT_EQ(next.out, "next\n");
}

TEST_F(ApiJobTest, ShutDownClosesWhatTheDocumentLeftOpen) {
  // Files a document opens and never closes are closed at shut-down, the
  // filter on top first, so everything written reaches the disk.
  const std::string program =
      "/f (out.txt) (w) file def f (plain ) writestring "
      "/h f /ASCIIHexEncode filter def h (kept) writestring";
  const Job job = RunText(program, [&](InterpContext* c) { c->host.SearchPath2 = dir_.path().c_str(); });
  EXPECT_EQ(job.result, 0) << job.err;
  EXPECT_EQ(testing_support::ReadText(dir_ / "out.txt"), "plain 6B657074>");
}

// ----- stepping the monitor ------------------------------------------------------------------

TEST_F(ApiJobTest, StepLimitReturnsToTheHostBetweenSteps) {
  const std::string path = Write("steps.ps", "0 1 1 100 { add } for =");
  job_test::Std() = job_test::Capture{};
  job_test::Context ctx;
  ctx.c->host.StepLimit = 50;
  const char* argv[] = {"startup.ps", path.c_str()};
  ASSERT_EQ(zmuint(ctx.c, 2, argv), 0);
  int32_t answer, calls = 0;
  while ((answer = zmumon(ctx.c)) == 0) ++calls;
  EXPECT_LT(answer, 0);
  EXPECT_GT(calls, 3);
  EXPECT_EQ(zmufin(ctx.c), 0);
  EXPECT_EQ(zmufin(ctx.c), 0);  // once only
  EXPECT_EQ(job_test::Std().out, "5050\n");
}

TEST_F(ApiJobTest, PrefixAndSourceDefinedByTheHost) {
  // The prefix, the source, what the job prints and a text its error
  // output holds ("" for none: it must then be empty).
  struct Case {
    const char* prefix;
    const char* source;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {"(prefix:) print", "(source) =\n", "prefix:source\n", ""},
      // A printer job wrapper (starts with ESC): decoded before it runs.
      {"(prefix:) print", "\x1b%-12345X@PJL ENTER LANGUAGE=POSTSCRIPT\r\n%!PS\n(wrapped) =\n",
       "prefix:wrapped\n", ""},
      // Program text on the first line after the job-language lines.
      {"(prefix:) print",
       "\x1b%-12345X@PJL JOB\r\n@PJL ENTER LANGUAGE=POSTSCRIPT\r\n(one) =\n(two) =\n\x1b%-12345X",
       "prefix:one\ntwo\n", ""},
      // A stop of the source ends it quietly; an error is reported once and
      // ends the job; an error in the prefix leaves the source unrun.
      {"(prefix:) print", "(a) = stop (b) =\n", "prefix:a\n", ""},
      {"(prefix:) print", "(a) = 1 (x) add (b) =\n", "prefix:a\n", "Error Type:     typecheck\n"},
      {"1 (x) add", "(source) =\n", "", "Error Type:     typecheck\n"},
  };
  for (const Case& k : cases) {
    job_test::Std() = job_test::Capture{};
    job_test::Context ctx;
    const char* argv[] = {"startup.ps"};
    ASSERT_EQ(zmuint(ctx.c, 1, argv), 0);
    EXPECT_EQ(zmusetprefixstring(ctx.c, k.prefix), 0);
    const size_t n = std::strlen(k.source);
    auto* bytes = static_cast<uint8_t*>(rt_alloc(static_cast<int64_t>(n)));
    std::memcpy(bytes, k.source, n);
    EXPECT_EQ(zmusetsource(ctx.c, gco::Up<FFs>(FFsBufNewOwned(bytes, n))), 0);
    int32_t answer;
    while ((answer = zmumon(ctx.c)) == 0) {
    }
    // The monitor answers the end of the job, or an error's result code.
    if (*k.err == 0) {
      EXPECT_LT(answer, 0) << job_test::Std().err;
    } else {
      EXPECT_GT(answer, 0) << job_test::Std().err;
    }
    zmufin(ctx.c);
    EXPECT_EQ(job_test::Std().out, k.out) << job_test::Std().err;
    const std::string& err = job_test::Std().err;
    if (*k.err == 0) {
      EXPECT_EQ(err, "") << k.source;
    } else {
      EXPECT_TRUE(Has(err, k.err)) << err;
      EXPECT_FALSE(Has(err, "Fatal error")) << err;
    }
  }

  // A source from memory, prepared as a document.
  job_test::Std() = job_test::Capture{};
  job_test::Context ctx;
  const char* argv[] = {"startup.ps"};
  ASSERT_EQ(zmuint(ctx.c, 1, argv), 0);
  const char text[] = "\xEF\xBB\xBF(buffer) =\n";
  EXPECT_EQ(zmusetbuffersource(ctx.c, text, sizeof text - 1), 0);
  while (zmumon(ctx.c) == 0) {
  }
  zmufin(ctx.c);
  EXPECT_EQ(job_test::Std().out, "buffer\n") << job_test::Std().err;
}

// ----- pages and the page transform ----------------------------------------------------------

TEST_F(ApiJobTest, PagesAndPageSelection) {
  const std::string structured = Write("pages.ps",
                                       "%!PS-Adobe-3.0\n%%Pages: 3\n%%EndComments\n"
                                       "%%Page: 1 1\n(page 1) =\n"
                                       "%%Page: 2 2\n(page 2) =\n"
                                       "%%Page: 3 3\n(page 3) =\n"
                                       "%%Trailer\n%%EOF\n");
  const std::string plain = Write("plain.ps", "(no comments) =\n");
  job_test::Context ctx;
  EXPECT_EQ(zmupages(ctx.c, structured.c_str()), 3);
  EXPECT_STREQ(ctx.c->host.SourceName, structured.c_str());
  EXPECT_EQ(zmupgbegin(ctx.c, 3), -1);
  EXPECT_EQ(zmupgbegin(ctx.c, -1), -1);
  EXPECT_EQ(zmupgbegin(ctx.c, 1), 0);
  EXPECT_EQ(ctx.c->host.SelectedPage, 1u);

  // The selected page alone runs.
  job_test::Std() = job_test::Capture{};
  const char* argv[] = {"startup.ps", structured.c_str()};
  EXPECT_EQ(zmusys(ctx.c, 2, argv), 0) << job_test::Std().err;
  EXPECT_EQ(job_test::Std().out, "page 2\n");
  zmufinpages(ctx.c);
  EXPECT_EQ(ctx.c->host.PageScanner, nullptr);

  EXPECT_EQ(zmupages(ctx.c, plain.c_str()), 1);  // not structured
  EXPECT_EQ(ctx.c->host.PageScanner, nullptr);
  EXPECT_EQ(zmupages(ctx.c, (dir_ / "missing.ps").c_str()), 0);
  // Without a scanner and a page count there is nothing to select.
  EXPECT_EQ(zmupgbegin(ctx.c, 0), 1);
  ctx.c->host.PageCount = 2;
  EXPECT_EQ(zmupgbegin(ctx.c, 1), 0);
  EXPECT_EQ(ctx.c->host.PdfPage, 1);
  EXPECT_EQ(ctx.c->host.PdfPageChosen, 1u);
  EXPECT_EQ(zmupgbegin(ctx.c, 2), -1);

  // Over an open stream.
  const char doc[] = "%!PS-Adobe-3.0\n%%Pages: 1\n%%Page: 1 1\n(p) =\n%%EOF\n";
  FFs* s = gco::Up<FFs>(FFsBufNew(doc, sizeof doc - 1));
  EXPECT_EQ(zmupages_ps_ffs(ctx.c, s), 1);
  EXPECT_STREQ(ctx.c->host.SourceName, "ps-ffs-source");
  GCO_Discard(s);
  EXPECT_EQ(zmupages_ps_ffs(ctx.c, nullptr), 0);
  zmufinpages(ctx.c);
  // The PDF counterparts accept nothing.
  ctx.c->host.PdfEnabled = 1;
  EXPECT_EQ(zmupages_pdfbuffer(ctx.c, doc, sizeof doc - 1), 0);
  EXPECT_EQ(zmuispdfencrypted(ctx.c), 0);
  EXPECT_EQ(zmupdfauthorize(ctx.c), -1);
}

TEST_F(ApiJobTest, PageTransform) {
  struct Case {
    int32_t rotation;
    int32_t stored;
    float tx, ty;
  };
  const Case cases[] = {
      {0, 0, 0, 0},    {90, 90, 72, 0},  {-90, 270, 0, 36},
      {-360, 0, 0, 0}, {450, 90, 72, 0}, {45, 45, 72, 36},
  };
  for (const Case& k : cases) {
    job_test::Context ctx;
    EXPECT_EQ(zmusetupxform(ctx.c, k.rotation, 300, 150, 300, 300, 2, 3), k.stored);
    EXPECT_EQ(ctx.c->host.PageRotation, k.stored);
    EXPECT_FLOAT_EQ(ctx.c->host.PageTranslation[0], k.tx) << k.rotation;
    EXPECT_FLOAT_EQ(ctx.c->host.PageTranslation[1], k.ty) << k.rotation;
    EXPECT_FLOAT_EQ(ctx.c->host.PageScale[0], 2);
    EXPECT_FLOAT_EQ(ctx.c->host.PageScale[1], 3);
    zmutranslate(ctx.c, 1, -1);
    EXPECT_FLOAT_EQ(ctx.c->host.PageTranslation[0], k.tx + 1);
    EXPECT_FLOAT_EQ(ctx.c->host.PageTranslation[1], k.ty - 1);
  }
  job_test::Context ctx;
  zmusetupxform(ctx.c, 45, 300, 150, 0, -1, 1, 1);  // no resolution: no translation
  EXPECT_EQ(ctx.c->host.PageTranslation[0], 0);
  EXPECT_EQ(ctx.c->host.PageTranslation[1], 0);
  // Host values beyond the float range are clamped, non-finite ones dropped.
  zmusetupxform(ctx.c, 45, 1e300, -1e300, 1, 1, std::nan(""), 1e300);
  EXPECT_EQ(ctx.c->host.PageTranslation[0], std::numeric_limits<float>::max());
  EXPECT_EQ(ctx.c->host.PageTranslation[1], -std::numeric_limits<float>::max());
  EXPECT_EQ(ctx.c->host.PageScale[0], 0);
  EXPECT_EQ(ctx.c->host.PageScale[1], std::numeric_limits<float>::max());
  zmutranslate(ctx.c, INFINITY, 0);
  EXPECT_EQ(ctx.c->host.PageTranslation[0], 0);
}

TEST_F(ApiJobTest, DistillerWordIsProcessWide) {
  const uint32_t before = pssetdistillerparams(7);
  EXPECT_EQ(psdistillerword_(), 7u);
  EXPECT_EQ(pssetdistillerparams(before), 7u);
}

// ----- jobs one after another ------------------------------------------------------------------

TEST_F(ApiJobTest, TwoJobsInOneProcess) {
  const std::string program = "/x 41 def x 1 add == (done) =";
  const Job first = RunText(program);
  const Job second = RunText(program);
  EXPECT_EQ(first.result, 0);
  EXPECT_EQ(second.result, 0);
  EXPECT_EQ(first.out, "42\ndone\n");
  EXPECT_EQ(second.out, first.out);
}

// Without a host that keeps the runtime started, each job starts and ends
// the class runtime itself: the second finds nothing of the first.
TEST(JobProcess, TwoJobsEachStartingTheRuntime) {
  job_test::InstallCapture();
  ini_SetBool("ZMUShowStartupMessage", 0);
  char path[] = "/tmp/zmujobXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const char text[] = "(run) = [1 2 3] { 2 mul } forall add add ==\n";
  ASSERT_EQ(write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
  close(fd);
  const char* argv[] = {"startup.ps", path};
  // The first job also fills the process-wide tables that live as long as
  // the process; from then on every job frees all it allocated.
  int64_t live = 0;
  for (int round = 0; round < 3; ++round) {
    job_test::Std() = job_test::Capture{};
    job_test::Context ctx;
    EXPECT_EQ(zmusys(ctx.c, 2, argv), 0) << job_test::Std().err;
    EXPECT_EQ(job_test::Std().out, "run\n12\n");
    EXPECT_EQ(ctx.c->core.RuntimeStarted, 0u);
    if (round == 0) live = rt_LiveBlocks();
  }
  EXPECT_EQ(rt_LiveBlocks(), live);
  std::remove(path);
  DiskIOProcs_Install();
}

// ----- procedures that native code runs ----------------------------------------------------
//
// A data procedure of a filter or a tint transform runs from the middle of
// a native operation. A stopped of its own catches its errors as it would
// anywhere else (the error's handler runs and its stop ends there), and the
// operation goes on with what the procedure gives; without one the error
// is the operation's.

struct CalloutCase {
  const char* program;
  const char* stack;  // the operand stack it leaves, as == text (bottom first)
  const char* error;
};

const std::vector<CalloutCase>& CalloutStoppedTable() {
  static const std::vector<CalloutCase> t = {
      {"{ { nosuchname } stopped pop (4142>) } /ASCIIHexDecode filter 10 string readstring",
       "(AB) false", ""},
      {"{ { 1 0 idiv } stopped { pop pop } if (41>) } /ASCIIHexDecode filter 10 string readstring",
       "(A) false", ""},
      {"{ { { 1 0 idiv } stopped pop pop pop } exec (4142>) } /ASCIIHexDecode filter "
       "10 string readstring",
       "(AB) false", ""},
      {"{ { (a) 0 300 put } stopped { pop pop pop } if (43>) } /ASCIIHexDecode filter "
       "1 string readstring",
       "(C) true", ""},
      // A stop of the procedure's own, in a procedure called many times.
      {"/n 0 def { /n n 1 add def { n 2 gt { stop } if } stopped { () } { (41) } ifelse } "
       "/ASCIIHexDecode filter 10 string readstring n",
       "(AA) false 3", ""},
      // Tint transforms.
      {"[/Separation /A /DeviceGray { { nosuchname } stopped pop pop 0.25 }] setcolorspace "
       "0.3 setcolor currentgray 0.2 gt",
       "true", ""},
      {"[/Separation /A /DeviceGray { pop { 1 0 idiv } stopped { pop pop } if 0.25 }] "
       "setcolorspace 0.3 setcolor currentgray 0.2 gt",
       "true", ""},
  };
  return t;
}

TEST_F(ApiJobTest, StoppedInsideCalloutsCatchesTheirErrors) {
  for (const CalloutCase& c : CalloutStoppedTable()) {
    // The operand stack the job leaves, as == text on one line.
    const Job job = RunText(std::string(c.program) + "\n count array astore { == } forall");
    std::string line = job.out;
    std::replace(line.begin(), line.end(), '\n', ' ');
    while (!line.empty() && line.back() == ' ') line.pop_back();
    EXPECT_EQ(line, c.stack) << c.program << "\n" << job.err;
    EXPECT_EQ(job.result, 0) << c.program;
  }
  // The procedure's error without a stopped of its own reaches the job.
  const Job job = RunText("{ 1 0 idiv (41>) } /ASCIIHexDecode filter 10 string readstring");
  EXPECT_TRUE(Has(job.err, "Error Type:     undefinedresult")) << job.err;
  // After a caught error the operation's own errors are named after it.
  const Job late = RunText("{ { 1 0 idiv } stopped pop (41) } /ASCIIHexDecode filter read");
  EXPECT_TRUE(Has(late.err, "Current Object: read")) << late.err;
}

TEST_F(ApiJobTest, StoppedInsideCalloutsAgreesWithPeer) {
  testing_support::ExpectPeerAgrees(CalloutStoppedTable());
}

namespace {
int gPolls = 0;
int gStopAt = 0;  // the poll that stops the job (0: none)
int32_t CountPolls(InterpContext*, void*, int32_t percent) {
  if (percent != -1) return 0;
  ++gPolls;
  return gStopAt != 0 && gPolls >= gStopAt ? 1 : 0;
}
}  // namespace

// A data procedure that never ends, read to its end by a native operation,
// gives the host control as a loop of the job would: the host's progress
// procedure is asked after every step budget of objects run inside native
// operations, and its answer stops the job.
TEST_F(ApiJobTest, EndlessDataProceduresAskTheHost) {
  const auto withLimit = [](InterpContext* c) {
    c->host.StepLimit = 1000;
    c->host.ProgressProc = CountPolls;
  };
  // The polls of start-up and of a job that ends by itself.
  gPolls = 0;
  gStopAt = 0;
  const Job plain = RunText("1 pop", withLimit);
  ASSERT_EQ(plain.result, 0);
  const int startup = gPolls;
  const char* programs[] = {
      "{ (41) } /ASCIIHexDecode filter flushfile",
      "{ (41) } /ASCIIHexDecode filter /ReusableStreamDecode filter",
      "[/Separation /A /DeviceGray { { } loop }] setcolorspace 0.3 setcolor",
  };
  for (const char* program : programs) {
    gPolls = 0;
    gStopAt = startup + 5;
    const Job job = RunText(program, withLimit);
    EXPECT_EQ(gPolls, startup + 5) << program;
    EXPECT_EQ(job.abortSeen, 1u) << program << "\n" << job.err;
  }
  // Without a step limit the progress period counts the objects.
  const auto withPeriod = [](InterpContext* c) {
    c->host.ProgressPeriod = 500;
    c->host.ProgressProc = CountPolls;
  };
  gPolls = 0;
  gStopAt = 0;
  ASSERT_EQ(RunText("1 pop", withPeriod).result, 0);
  gStopAt = gPolls + 5;
  gPolls = 0;
  const Job job = RunText("{ (41) } /ASCIIHexDecode filter flushfile", withPeriod);
  EXPECT_EQ(gPolls, gStopAt);
  EXPECT_EQ(job.abortSeen, 1u) << job.err;
  // A native operation that ends goes on however often the host is asked.
  gPolls = 0;
  gStopAt = 0;
  const Job done = RunText(
      "/n 0 def { n 20000 lt { /n n 1 add def (41) } { () } ifelse } /ASCIIHexDecode filter "
      "flushfile n =",
      withLimit);
  EXPECT_EQ(done.out, "20000\n");
  EXPECT_EQ(done.result, 0);
  EXPECT_GT(gPolls, startup + 50);  // 20,000 calls of about 10 objects, a poll every 1,000
}
