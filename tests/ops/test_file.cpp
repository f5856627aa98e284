// The file operators and the file layer: opening with access strings,
// reading and writing, positions, closing, run and its device
// pass-through, the standard files, and the file access policy against
// hostile names.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "streams/ffs_file.h"
#include "runtime/gco_options.h"
#include "psops_fixture.h"
#include "standin/disk_ioprocs.h"
#include "input/psfile.h"
#include "interp/vmstate.h"
#include "interp/psseams.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadText;
using testing_support::WriteFile;

// ----- file procedures: the disk, and standard files that read nothing ---------------------
//
// As in the filter: standard input has nothing to give (Read and Eof answer
// 0), and what is written to standard output and error is kept here.

struct Special {
  int32_t which;
};
Special gSpecial[3] = {{1}, {2}, {3}};
std::string gStdout, gStderr;

bool IsSpecial(void* h) { return h == &gSpecial[0] || h == &gSpecial[1] || h == &gSpecial[2]; }
const IOProcs* Disk() { return DiskIOProcs(); }

void* TOpen(const char* n, const char* m) { return Disk()->Open(n, m); }
void* TOpenSpecial(int32_t which) { return &gSpecial[which >= 1 && which <= 3 ? which - 1 : 2]; }
int32_t TClose(void* h) { return IsSpecial(h) ? 0 : Disk()->Close(h); }
int32_t TRead(void* b, int32_t s, int32_t n, void* h) {
  return IsSpecial(h) ? 0 : Disk()->Read(b, s, n, h);
}
int32_t TWrite(const void* b, int32_t s, int32_t n, void* h) {
  if (!IsSpecial(h)) return Disk()->Write(b, s, n, h);
  std::string& sink = static_cast<Special*>(h)->which == 2 ? gStdout : gStderr;
  sink.append(static_cast<const char*>(b), static_cast<size_t>(s) * static_cast<size_t>(n));
  return n;
}
int32_t TSeek(void* h, int32_t o, int32_t w) { return IsSpecial(h) ? 0 : Disk()->Seek(h, o, w); }
int32_t TTell(void* h) { return IsSpecial(h) ? 0 : Disk()->Tell(h); }
int32_t TFlush(void* h) { return IsSpecial(h) ? 0 : Disk()->Flush(h); }
int32_t TEof(void* h) { return IsSpecial(h) ? 0 : Disk()->Eof(h); }
const IOProcs kTestProcs = {TOpen, TOpenSpecial, TClose, TRead, TWrite, TSeek, TTell, TFlush, TEof};

// A PostScript string literal holding exactly these bytes.
std::string Lit(const std::string& bytes) {
  std::string s = "(";
  for (unsigned char c : bytes) {
    if (c >= 32 && c < 127 && c != '(' && c != ')' && c != '\\') {
      s.push_back(static_cast<char>(c));
    } else {
      char octal[8];
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      s += octal;
    }
  }
  return s + ")";
}

// A scratch tree: in/ (the search path), out/ (the write directory) and
// outside/ (neither), with a FIFO and links leading out in both, and in in/
// entries named like the job's input and the built-in resource files that
// lead out or are FIFOs. It goes with its scratch directory.
struct Tree {
  testing_support::TempDir dir{"vomex-file"};
  fs::path root, in, out, outside;
  Tree() {
    if (!dir.ok()) {
      ADD_FAILURE() << "no scratch directory";
      return;
    }
    root = dir.path();
    in = root / "in";
    out = root / "out";
    outside = root / "outside";
    for (const fs::path& d : {in, out, outside}) fs::create_directory(d);
    WriteFile(in / "good.ps", "1 2 add");
    WriteFile(in / "data.txt", "ab\r\ncd");
    WriteFile(outside / "secret.txt", "secret");
    WriteFile(out / "existing.txt", "old");
    mkfifo((in / "fifo").c_str(), 0600);
    mkfifo((out / "fifo").c_str(), 0600);
    fs::create_symlink(outside / "secret.txt", in / "link");
    fs::create_symlink(outside / "secret.txt", out / "link");
    fs::create_symlink(in / "data.txt", in / "innerlink");
    fs::create_hard_link(outside / "secret.txt", out / "hard");
    WriteFile(in / "job.ps", "(job) =");
    WriteFile(in / "job2.ps", "(job2) =");
    fs::create_symlink(outside / "secret.txt", in / "JOB.PS");
    mkfifo((in / "JOB2.PS").c_str(), 0600);
    fs::create_symlink(outside / "secret.txt", in / "f1.dat");
    mkfifo((in / "f2.dat").c_str(), 0600);
    fs::create_symlink(outside / "secret.txt", in / "ps-ffs-source");
  }
};

// The working directory for a scope.
struct InDirectory {
  explicit InDirectory(const fs::path& directory) : previous(fs::current_path()) {
    fs::current_path(directory);
  }
  ~InDirectory() { fs::current_path(previous); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;
  fs::path previous;
};

// The device calls of run files.
struct RunCall {
  int32_t operation;
  std::string name;
};
std::vector<RunCall> gRunCalls;
int32_t gRunAnswer = 1;
int32_t RunDevice(int32_t operation, void* record, InterpContext*) {
  if (operation == DV_RUN_BEGIN || operation == DV_RUN_END)
    gRunCalls.push_back({operation, static_cast<const char*>(record)});
  return operation == DV_RUN_BEGIN ? gRunAnswer : 1;
}

void StartFiles(InterpContext* c, const Tree& t) {
  QVRPS_SetIOProcs(&kTestProcs);
  c->host.SearchPath = t.in.c_str();
  c->host.SearchPath2 = t.out.c_str();
  psfinit_(c);
}

void StopFiles(InterpContext* c) {
  psfile_closeall_(c);
  psffin_(c);
}

}  // namespace

class FileTest : public PsOpsTest {
 protected:
  void BindMore() override {
    PsOpsTest::BindMore();
    unsetenv("ZMU_PATH");
    // One pass over the main paths binds every class they use.
    Tree t;
    {
      ps_harness::Interp warm;
      StartFiles(warm.c, t);
      warm.Run(
          "(good.ps) run (data.txt) (r) file dup 9 string readline pop pop dup read pop pop "
          "dup token pop pop closefile (x.txt) (w) file dup (ab) writestring closefile "
          "(x.txt) (y.txt) renamefile (y.txt) deletefile (good.ps) status (12 x) token "
          "(x) print (%stdin) (r) file read");
      warm.Run(
          "(x.txt) (w) file /ASCIIHexEncode filter closefile "
          "{ pop pop 8 string } /ASCIIHexEncode filter closefile");
      StopFiles(warm.c);
    }
    QVRPS_SetIOProcs(nullptr);
  }
  void SetUp() override {
    PsOpsTest::SetUp();
    tree_ = std::make_unique<Tree>();
    StartFiles(ctx, *tree_);
    gStdout.clear();
    gStderr.clear();
    gRunCalls.clear();
    gRunAnswer = 1;
  }
  void TearDown() override {
    StopFiles(ctx);
    ctx->host.DeviceProc = nullptr;
    PsOpsTest::TearDown();
    QVRPS_SetIOProcs(nullptr);
    tree_.reset();
  }

  const Tree& T() const { return *tree_; }

  // Runs the program (through psexec_, so that nothing of the harness's
  // input file is on the execution stack) over the file object alone on
  // the operand stack; answers the name of the error it raised ("none").
  std::string ErrorOver(const PsObject& file, const char* program) {
    OSTACK_Drop(&ctx->OperandStack, OSTACK_Size(&ctx->OperandStack));
    pspushobj(ctx, file);
    ExecClear(ctx->Exec);
    const rt_Code code = ErrorOf([&] {
      PsObject text;
      PSSTR_NewAlloc(ctx, program, static_cast<int64_t>(std::strlen(program)), &text);
      text.attributes = kPsExec;
      psexec_(ctx, &text);
    });
    OSTACK_Drop(&ctx->OperandStack, OSTACK_Size(&ctx->OperandStack));
    ExecClear(ctx->Exec);
    return code ? rt_CodeName(code) : "none";
  }

 private:
  std::unique_ptr<Tree> tree_;
};

// ----- opening -----------------------------------------------------------------------------------

TEST_F(FileTest, AccessStringsAndModes) {
  Check({
      {"(x) (rw) file", "(x) (rw)", "invalidfileaccess"},
      {"(x) () file", "(x) ()", "invalidfileaccess"},
      {"(x) (r++) file", "(x) (r++)", "invalidfileaccess"},
      {"(x) (q) file", "(x) (q)", "invalidfileaccess"},
      {"(missing) (r) file", "(missing) (r)", "undefinedfilename"},
      {"(good.ps) (r) file type", "filetype", ""},
      {"(existing.txt) (r+) file dup 3 string readstring pop exch closefile", "(old)", ""},
      {"(nothere.txt) (r+) file", "(nothere.txt) (r+)", "undefinedfilename"},
      {"(x) file", "(x)", "stackunderflow"},
      {"1 (r) file", "1 (r)", "typecheck"},
  });
  // "w" creates and truncates, "a" appends, "w+" creates (read and write).
  EXPECT_EQ(Run("(new.txt) (w) file dup (one) writestring closefile "
                "(new.txt) (a) file dup (two) writestring closefile "
                "(plus.txt) (w+) file dup (three) writestring closefile")
                .error,
            "");
  EXPECT_EQ(ReadText(T().out / "new.txt"), "onetwo");
  EXPECT_EQ(ReadText(T().out / "plus.txt"), "three");
  // Files of the write directory read back.
  EXPECT_EQ(Run("(new.txt) (r) file 10 string readstring").stack, "(onetwo) false");
  // The file-name part is tried once more for reading.
  EXPECT_EQ(Run("(some/dir/good.ps) (r) file type").stack, "filetype");
}

TEST_F(FileTest, WriteNamesLoseTheirDirectoryPart) {
  // The file is the write directory's, named by the last component.
  EXPECT_EQ(Run("(dir/out.txt) (w) file dup (one) writestring closefile "
                "(./dot.txt) (w) file dup (two) writestring closefile "
                "(a\\\\b\\\\back.txt) (a) file dup (three) writestring closefile")
                .error,
            "");
  EXPECT_EQ(ReadText(T().out / "out.txt"), "one");
  EXPECT_EQ(ReadText(T().out / "dot.txt"), "two");
  EXPECT_EQ(ReadText(T().out / "back.txt"), "three");
  EXPECT_FALSE(fs::exists(T().out / "dir"));
  EXPECT_EQ(Run("(x/out.txt) (y/moved.txt) renamefile").error, "");
  EXPECT_EQ(ReadText(T().out / "moved.txt"), "one");
  EXPECT_EQ(Run("(z/moved.txt) deletefile").error, "");
  EXPECT_FALSE(fs::exists(T().out / "moved.txt"));
  // What is left must still be a plain name, and a drive-letter form is
  // refused whole.
  Check({
      {"(dir/) (w) file", "(dir/) (w)", "invalidfileaccess"},
      {"(dir/.) (w) file", "(dir/.) (w)", "invalidfileaccess"},
      {"(dir/..) (w) file", "(dir/..) (w)", "invalidfileaccess"},
      {"(C:x.txt) (w) file", "(C:x.txt) (w)", "invalidfileaccess"},
      {"(C:\\\\x.txt) (w) file", "(C:\\\\x.txt) (w)", "invalidfileaccess"},
      {"(dir/) deletefile", "(dir/)", "invalidfileaccess"},
      {"(dot.txt) (dir/..) renamefile", "(dot.txt) (dir/..)", "invalidfileaccess"},
  });
  EXPECT_FALSE(fs::exists(T().out / "x.txt"));
}

TEST_F(FileTest, WritingNeedsAWriteDirectory) {
  ctx->host.SearchPath2 = nullptr;
  Check({
      {"(out.txt) (w) file", "(out.txt) (w)", "invalidfileaccess"},
      {"(out.txt) (a) file", "(out.txt) (a)", "invalidfileaccess"},
      {"(good.ps) (r+) file", "(good.ps) (r+)", "invalidfileaccess"},
      {"(existing.txt) deletefile", "(existing.txt)", "invalidfileaccess"},
      {"(existing.txt) (x.txt) renamefile", "(existing.txt) (x.txt)", "invalidfileaccess"},
  });
  ctx->host.SearchPath2 = "";
  EXPECT_EQ(Run("(out.txt) (w) file").error, "invalidfileaccess");
  EXPECT_FALSE(fs::exists(T().out / "out.txt"));
}

TEST_F(FileTest, StandardFiles) {
  Check({
      {"(%stdout) (r) file (%stdout) (w) file eq", "true", ""},
      {"(%stderr) (w) file (%stdout) (w) file eq", "false", ""},
      {"(%stdin) (r) file status", "true", ""},
      {"(%stdin) (r) file read", "false", ""},
  });
  // Standard output collects what print, = and flush send.
  EXPECT_EQ(Run("(hello) print (%stdout) (w) file dup (, world) writestring flushfile flush").error,
            "");
  EXPECT_EQ(gStdout, "hello, world");
  // closefile on a standard file flushes it and leaves it open.
  EXPECT_EQ(Run("(%stdout) (w) file dup (!) writestring dup closefile status").stack, "true");
  EXPECT_EQ(gStdout, "hello, world!");
  EXPECT_EQ(Run("(more) print").error, "");
  EXPECT_EQ(gStdout, "hello, world!more");
}

TEST_F(FileTest, StdoutOptionSharesStderr) {
  // With "ZMUstdout" false, standard output is the standard error stream,
  // and shut-down releases the extra use (the leak check sees it).
  StopFiles(ctx);
  ini_SetBool("ZMUstdout", 0);
  StartFiles(ctx, T());
  ini_UnloadGlobals();
  EXPECT_EQ(ctx->StdOut, ctx->StdErr);
  EXPECT_EQ(Run("(to stderr) print").error, "");
  EXPECT_EQ(gStdout, "");
  EXPECT_EQ(gStderr, "to stderr");
}

// ----- reading -----------------------------------------------------------------------------------

TEST_F(FileTest, Readline) {
  WriteFile(T().in / "lines.txt", "ab\r\ncd");
  WriteFile(T().in / "long.txt", "abcdef\n");
  WriteFile(T().in / "exact.txt", "abc\rd");
  Check({
      {"(lines.txt) (r) file dup 10 string readline 3 -1 roll 10 string readline",
       "(ab) true (cd) false", ""},
      {"(long.txt) (r) file 3 string readline", "-file- (abc)", "rangecheck"},
      {"(exact.txt) (r) file dup 3 string readline 3 -1 roll 3 string readline",
       "(abc) true (d) false", ""},
      {"(lines.txt) (r) file (x) readonly readline", "-file- (x)", "invalidaccess"},
  });
}

TEST_F(FileTest, ReadhexstringReadstringRead) {
  WriteFile(T().in / "hex.txt", "4 1x6");
  WriteFile(T().in / "abc.txt", "abc");
  Check({
      // The unpaired last digit is dropped.
      {"(hex.txt) (r) file 2 string readhexstring", "(A) false", ""},
      {"(hex.txt) (r) file 0 string readhexstring", "() true", ""},
      {"(abc.txt) (r) file dup 2 string readstring 3 -1 roll 2 string readstring",
       "(ab) true (c) false", ""},
      {"(abc.txt) (r) file dup read pop pop dup read pop pop dup read pop pop read", "false", ""},
      {"(abc.txt) (r) file read", "97 true", ""},
  });
}

TEST_F(FileTest, Token) {
  WriteFile(T().in / "tokens.ps", "/a 12 { 1 2 } x");
  WriteFile(T().in / "open.ps", "{ 1 2");
  Check({
      {"() token", "false", ""},
      {"(   ) token", "false", ""},
      {"(12 34) token", "(34) 12 true", ""},
      {"(abc/def) token", "(/def) abc true", ""},
      {"({1 2} x) token pop exch pop", "{1 2}", ""},
      {"(tokens.ps) (r) file dup token pop exch dup token pop exch dup token pop exch token pop",
       "/a 12 {1 2} x", ""},
      {"(open.ps) (r) file token", "-file-", "syntaxerror"},
      {"(} x) token", "(} x)", "syntaxerror"},
      {"(tokens.ps) (r) file dup closefile token", "-file-", "ioerror"},
  });
  // Nothing is left on the execution stack.
  EXPECT_EQ(ExecDepth(ctx->Exec), 0);
}

TEST_F(FileTest, Positions) {
  WriteFile(T().in / "abc.txt", "abcdef");
  Check({
      {"(abc.txt) (r) file dup 2 setfileposition dup fileposition exch read pop", "2 99", ""},
      {"(abc.txt) (r) file dup read pop pop bytesavailable", "5", ""},
      {"(abc.txt) (r) file -1 setfileposition", "-file- -1", "rangecheck"},
      {"(%stdin) (r) file bytesavailable", "-1", ""},
      {"(%stdin) (r) file fileposition", "-file-", "ioerror"},
      {"(abc.txt) (r) file dup closefile fileposition", "-file-", "ioerror"},
      {"(abc.txt) (r) file dup closefile bytesavailable", "-1", ""},
      {"(abc.txt) (r) file dup resetfile status", "true", ""},
      {"(good.ps) status", "7 7 0 0 true", ""},
      {"(missing.ps) status", "false", ""},
      {"5 setobjectformat", "5", "rangecheck"},
      {"-1 setobjectformat", "-1", "rangecheck"},
      {"currentobjectformat 0 setobjectformat currentobjectformat", "1 0", ""},
  });
}

// ----- closed and stale streams ------------------------------------------------------------------

TEST_F(FileTest, ClosedStreamsRaiseIoerror) {
  Check({
      {"(good.ps) (r) file dup closefile read", "-file-", "ioerror"},
      {"(good.ps) (r) file dup closefile 9 string readstring",
       "-file- (\\000\\000\\000\\000\\000"
       "\\000\\000\\000\\000)",
       "ioerror"},
      {"(good.ps) (r) file dup closefile cvx exec", "-file-", "ioerror"},
      {"(good.ps) (r) file dup closefile status", "false", ""},
      {"(good.ps) (r) file dup closefile closefile", "", ""},
      {"(w.txt) (w) file dup closefile 65 write", "-file- 65", "ioerror"},
      {"(w.txt) (w) file dup closefile (x) writestring", "-file- (x)", "ioerror"},
      {"(w.txt) (w) file dup closefile (x) writehexstring", "-file- (x)", "ioerror"},
      {"(good.ps) (r) file 65 write", "-file- 65", "invalidfileaccess"},
      {"(w.txt) (w) file read", "-file-", "invalidfileaccess"},
  });
  // A writer filter whose target was closed: writing raises ioerror, and
  // neither the filter's close nor shut-down writes into a closed stream.
  EXPECT_EQ(Run("/t (f.txt) (w) file def /h t /ASCIIHexEncode filter def "
                "h (A) writestring t closefile h (B) writestring")
                .error,
            "ioerror");
  EXPECT_EQ(Run("h closefile t status h status").stack, "false false");
  EXPECT_EQ(ReadText(T().out / "f.txt"), "41>");
}

TEST_F(FileTest, StreamsNotKnownAliveAreClosed) {
  // A file object whose stream the VM does not hold (and that no stack
  // keeps running) is never read through.
  static const char kBytes[] = "xyz";
  GcoRef<FFs> loose(gco::Up<FFs>(FFsBufNew(kBytes, 3)));
  EXPECT_FALSE(psfile_usable_(ctx, loose.get()));
  PsObject f;
  ps_file(&f, loose.get());
  for (const char* program :
       {"read", "3 string readstring", "token", "fileposition", "cvx exec", "(x) writestring"})
    EXPECT_EQ(ErrorOver(f, program), "ioerror") << program;
  EXPECT_EQ(FFsTell(loose.get()), 0);  // nothing was read

  // A stream freed by a restore is not alive any more, and finding that out
  // reads nothing of it (the sanitizer would see a read of freed memory).
  const int32_t level = pssave_(ctx);
  PsObject opened;
  psf_openfile_(ctx, &opened, "good.ps", "r");
  EXPECT_TRUE(psfile_usable_(ctx, opened.value.file));
  EXPECT_TRUE(psfile_usable_(ctx, opened.value.file));  // a second time from the cache
  psrestor_(ctx, level);
  EXPECT_FALSE(psfile_usable_(ctx, opened.value.file));
  EXPECT_FALSE(psfile_isopen_(ctx, opened.value.file));
}

TEST_F(FileTest, FiltersEexecAndWriteobjectOverDeadFiles) {
  // A closed file, and a target that closefile only marked closed (a
  // filter still writes into it), give ioerror to whatever is built over
  // them or writes into them, as they do to read and write.
  Check({
      {"(good.ps) (r) file dup closefile /ASCIIHexDecode filter", "-file- /ASCIIHexDecode",
       "ioerror"},
      {"(good.ps) (r) file dup closefile /EncryptDecode filter", "-file- /EncryptDecode",
       "ioerror"},
      {"(good.ps) (r) file dup closefile eexec", "-file-", "ioerror"},
      {"(w.txt) (w) file dup closefile /ASCIIHexEncode filter", "-file- /ASCIIHexEncode",
       "ioerror"},
      {"/t (m.txt) (w) file def /h t /NullEncode filter def t closefile "
       "t /ASCIIHexEncode filter",
       "-file- /ASCIIHexEncode", "ioerror"},
      {"1 setobjectformat t [ 1 ] 0 writeobject", "-file- [1] 0", "ioerror"},
      {"1 setobjectformat h [ 1 ] 0 writeobject", "-file- [1] 0", "ioerror"},
      {"(w.txt) (w) file dup closefile 1 setobjectformat [ 1 ] 0 writeobject", "-file- [1] 0",
       "ioerror"},
      {"(good.ps) (r) file 1 setobjectformat [ 1 ] 0 writeobject", "-file- [1] 0",
       "invalidfileaccess"},
  });
  EXPECT_EQ(ReadText(T().out / "m.txt"), "");

  // A file object whose stream a restore freed: nothing is read through it
  // (the sanitizer would see a read of freed memory), and the result is
  // ioerror.
  const int32_t level = pssave_(ctx);
  PsObject stale;
  psf_openfile_(ctx, &stale, "good.ps", "r");
  psrestor_(ctx, level);
  ASSERT_FALSE(psfile_usable_(ctx, stale.value.file));
  for (const char* program :
       {"/ASCIIHexDecode filter", "/ReusableStreamDecode filter", "/NullEncode filter", "eexec",
        "1 setobjectformat [ 1 ] 0 writeobject"})
    EXPECT_EQ(ErrorOver(stale, program), "ioerror") << program;
}

TEST_F(FileTest, ShutdownClosesWithoutRunningPostScript) {
  // Pending output of a file is written out; a procedure target's filter
  // is closed without its procedure running.
  ASSERT_EQ(Run("/f (pending.txt) (w) file def f (data) writestring "
                "/p { pop pop (P) print 8 string } /ASCIIHexEncode filter def p (zz) writestring")
                .error,
            "");
  EXPECT_EQ(ReadText(T().out / "pending.txt"), "");
  psfile_closeall_(ctx);
  EXPECT_EQ(ReadText(T().out / "pending.txt"), "data");
  EXPECT_EQ(gStdout, "");
  EXPECT_EQ(Run("f status p status").stack, "false false");
}

// ----- current file, run and the device pass-through ---------------------------------------------

TEST_F(FileTest, CurrentfileAndRun) {
  WriteFile(T().in / "reads.ps", "currentfile read\nZ");
  WriteFile(T().in / "skip.ps", "1 currentfile closefile 2 3");
  WriteFile(T().in / "nested.ps", "(good.ps) run 10");
  WriteFile(T().in / "empty.ps", "");
  WriteFile(T().in / "one.ps", "7");
  Check({
      {"currentfile type", "filetype", ""},
      {"(good.ps) run", "3", ""},
      {"(reads.ps) run", "90 true", ""},
      {"(skip.ps) run", "1", ""},
      {"(nested.ps) run", "3 10", ""},
      {"(empty.ps) run", "", ""},
      {"(one.ps) run", "7", ""},
      {"(missing.ps) run", "(missing.ps)", "undefinedfilename"},
      {"1 run", "1", "typecheck"},
  });
  EXPECT_EQ(ExecDepth(ctx->Exec), 0);
}

TEST_F(FileTest, RunFilesPassThroughTheDevice) {
  ctx->host.DeviceProc = RunDevice;
  ps_devcaps_setword(ctx, kDevCapsRunFiles, 1);
  const std::string good = fs::canonical(T().in / "good.ps").string();
  EXPECT_EQ(Run("(good.ps) run").stack, "3");
  ASSERT_EQ(gRunCalls.size(), 2u);
  EXPECT_EQ(gRunCalls[0].operation, DV_RUN_BEGIN);
  EXPECT_EQ(gRunCalls[0].name, good);  // the checked path, not the document's name
  EXPECT_EQ(gRunCalls[1].operation, DV_RUN_END);
  EXPECT_EQ(gRunCalls[1].name, good);
  // A device that takes the file: it is not run.
  gRunCalls.clear();
  gRunAnswer = 0;
  const int32_t declined = ctx->DeclinedCalls;
  EXPECT_EQ(Run("(good.ps) run").stack, "");
  EXPECT_EQ(gRunCalls.size(), 1u);
  EXPECT_EQ(ctx->DeclinedCalls, declined + 1);
  // exec offers a file at its start too.
  gRunCalls.clear();
  EXPECT_EQ(Run("(good.ps) (r) file cvx exec").stack, "");
  ASSERT_EQ(gRunCalls.size(), 1u);
  EXPECT_EQ(gRunCalls[0].name, good);
  // With a device that lets it run, exec's file ends with DV_RUN_END too.
  gRunCalls.clear();
  gRunAnswer = 1;
  EXPECT_EQ(Run("(good.ps) (r) file cvx exec").stack, "3");
  ASSERT_EQ(gRunCalls.size(), 2u);
  EXPECT_EQ(gRunCalls[1].operation, DV_RUN_END);
  EXPECT_EQ(gRunCalls[1].name, good);
  // A name the policy refuses never reaches the device.
  gRunCalls.clear();
  EXPECT_EQ(Run("(/etc/passwd) run").error, "undefinedfilename");
  EXPECT_EQ(Run((std::string("(") + (T().outside / "secret.txt").string() + ") run")).error,
            "undefinedfilename");
  EXPECT_TRUE(gRunCalls.empty());
  ps_devcaps_setword(ctx, kDevCapsRunFiles, 0);
}

TEST_F(FileTest, InputAtItsEndAnswersEndOfData) {
  // Standard input reads nothing here; every read after its end answers the
  // end of the data again. The edit files are always at their end.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    Check({
        {"(%stdin) (r) file 10 string readline", "() false", ""},
        {"(%stdin) (r) file read", "false", ""},
        {"(%stdin) (r) file 4 string readstring", "() false", ""},
        {"(%stdin) (r) file 4 string readhexstring", "() false", ""},
        {"(%stdin) (r) file token", "false", ""},
        {"(%lineedit) (r) file read", "false", ""},
        {"(%lineedit) (r) file 10 string readline", "() false", ""},
        {"(%lineedit) (r) file status", "true", ""},
        {"(%statementedit) (r) file token", "false", ""},
        {"(%statementedit) (r) file cvx exec (after)", "(after)", ""},
        {"(%lineedit) (r) file (x) writestring", "-file- (x)", "invalidfileaccess"},
    });
  }
}

TEST_F(FileTest, FilenameforallEnumeratesNothing) {
  Check({
      {"(*) { (ran) print } 100 string filenameforall", "", ""},
      {"(/etc/*) { (ran) print } 100 string filenameforall", "", ""},
      {"(*) 1 3 string filenameforall", "(*) 1 (\\000\\000\\000)", "typecheck"},
      {"IN_filenameforall", "", "unregistered"},
  });
  EXPECT_EQ(gStdout, "");
}

TEST_F(FileTest, RenameAndDelete) {
  EXPECT_EQ(Run("(existing.txt) (renamed.txt) renamefile").error, "");
  EXPECT_FALSE(fs::exists(T().out / "existing.txt"));
  EXPECT_EQ(ReadText(T().out / "renamed.txt"), "old");
  EXPECT_EQ(Run("(renamed.txt) deletefile").error, "");
  EXPECT_FALSE(fs::exists(T().out / "renamed.txt"));
  Check({
      {"(renamed.txt) deletefile", "(renamed.txt)", "undefinedfilename"},
      {"(nothing.txt) (x.txt) renamefile", "(nothing.txt) (x.txt)", "undefinedfilename"},
  });
}

// ----- the access policy -------------------------------------------------------------------------

TEST_F(FileTest, HostileNamesAreRefusedEverywhere) {
  const std::string secret = (T().outside / "secret.txt").string();
  const std::string fifoIn = (T().in / "fifo").string();
  // In the search path, as a host's working directory would be: a name
  // found there first must still pass every check.
  InDirectory here(T().in);
  // The job's inputs: names that differ from them only in case are other
  // files, and an input that is no regular file is refused all the same. A
  // document handed over as a stream names no file.
  psfile_allow_input_(ctx, "job.ps");
  psfile_allow_input_(ctx, "job2.ps");
  psfile_allow_input_(ctx, "fifo");
  std::snprintf(ctx->host.SourceName, sizeof ctx->host.SourceName, "ps-ffs-source");
  struct Name {
    std::string bytes;
    const char* readError;      // of (name) (r) file
    bool plainWhenCut = false;  // renamefile's cut leaves a plain name to rename to
    // Writing drops the directory part: the file of the write directory
    // that the name then means (null: writes are refused).
    const char* writeLeaf = nullptr;
  };
  const std::vector<Name> names = {
      {"/etc/passwd", "invalidfileaccess", false, "passwd"},
      {secret, "invalidfileaccess", false, "secret.txt"},
      {"../outside/secret.txt", "invalidfileaccess", false, "secret.txt"},
      {"x/../../outside/secret.txt", "invalidfileaccess", false, "secret.txt"},
      {"/dev/zero", "invalidfileaccess", false, "zero"},
      {fifoIn, "invalidfileaccess"},
      {"fifo", "invalidfileaccess"},
      {"link", "invalidfileaccess"},
      {"JOB.PS", "invalidfileaccess", false, "JOB.PS"},
      {"JOB2.PS", "invalidfileaccess", false, "JOB2.PS"},
      {"f1.dat", "invalidfileaccess", false, "f1.dat"},
      {"f2.dat", "invalidfileaccess", false, "f2.dat"},
      {"ps-ffs-source", "invalidfileaccess", false, "ps-ffs-source"},
      {"C:\\x", "invalidfileaccess"},
      {"", "invalidfileaccess"},
      {".", "invalidfileaccess"},
      {"..", "invalidfileaccess"},
      {std::string("good.ps\0x", 9), "invalidfileaccess"},
      {std::string(600, 'a'), "undefinedfilename", true},
  };
  for (const Name& n : names) {
    const std::string p = Lit(n.bytes);
    SCOPED_TRACE(p.substr(0, 80));
    EXPECT_EQ(Run(p + " (r) file").error, n.readError);
    EXPECT_EQ(Run(p + " run").error, "undefinedfilename");
    EXPECT_EQ(Run(p + " status").stack, "false");
    if (n.writeLeaf) {
      const fs::path made = T().out / n.writeLeaf;
      for (const char* access : {"(w)", "(a)", "(w+)", "(r+)"})
        EXPECT_EQ(Run(p + " " + access + " file dup (x) writestring closefile").error, "")
            << access;
      EXPECT_EQ(ReadText(made), "x");
      EXPECT_EQ(Run("(existing.txt) " + p + " renamefile").error, "");
      EXPECT_EQ(ReadText(made), "old");
      EXPECT_EQ(Run(p + " (existing.txt) renamefile").error, "");
      EXPECT_EQ(Run(p + " (w) file closefile " + p + " deletefile").error, "");
      EXPECT_FALSE(fs::exists(made));
      EXPECT_EQ(Run(p + " deletefile").error, "undefinedfilename");
    } else {
      for (const char* access : {"(w)", "(a)", "(r+)", "(w+)"}) {
        const std::string e = Run(p + " " + access + " file").error;
        EXPECT_TRUE(e == "invalidfileaccess" || e == "undefinedfilename") << access << " " << e;
      }
      std::vector<std::string> programs = {p + " deletefile", p + " (fresh.txt) renamefile"};
      if (!n.plainWhenCut) programs.push_back("(existing.txt) " + p + " renamefile");
      for (const std::string& program : programs) {
        const std::string e = Run(program).error;
        EXPECT_TRUE(e == "invalidfileaccess" || e == "undefinedfilename") << program.substr(0, 60);
      }
    }
    EXPECT_EQ(Run(p + " { (ran) print } 100 string filenameforall").error, "");
  }
  // Nothing outside the write directory was read into, changed or moved.
  EXPECT_EQ(ReadText(T().outside / "secret.txt"), "secret");
  EXPECT_EQ(ReadText(T().out / "existing.txt"), "old");
  EXPECT_FALSE(fs::exists(T().out / "fresh.txt"));
  EXPECT_EQ(gStdout, "");
  // The job's own input reads, under its exact name.
  EXPECT_EQ(Run("(job.ps) (r) file 20 string readstring").stack, "(\\(job\\) =) false");
  EXPECT_EQ(Run("(job2.ps) status").stack, "8 8 0 0 true");
  // The write directory's own link and FIFO are refused too.
  for (const char* name : {"link", "fifo"}) {
    SCOPED_TRACE(name);
    for (const char* access : {"(w)", "(a)", "(r+)"})
      EXPECT_EQ(Run(Lit(name) + " " + access + " file").error, "invalidfileaccess");
    EXPECT_EQ(Run(Lit(name) + " deletefile").error, "invalidfileaccess");
    EXPECT_EQ(Run(Lit(name) + " (moved) renamefile").error, "invalidfileaccess");
    EXPECT_EQ(Run("(existing.txt) " + Lit(name) + " renamefile").error, "invalidfileaccess");
  }
  // A hard link: writing through it would change the file outside.
  for (const char* access : {"(w)", "(a)", "(r+)"})
    EXPECT_EQ(Run(std::string("(hard) ") + access + " file").error, "invalidfileaccess");
  EXPECT_TRUE(fs::is_symlink(T().out / "link"));
  EXPECT_EQ(ReadText(T().outside / "secret.txt"), "secret");
}

TEST_F(FileTest, WritesNeverFollowLinks) {
  // Entries that became a link, a FIFO, a directory or a second name after
  // the policy looked at them: the open itself refuses them, and nothing
  // outside is created, truncated or written.
  fs::create_symlink(T().outside / "secret.txt", T().out / "swapped");
  fs::create_symlink(T().outside / "created.txt", T().out / "dangling");
  fs::create_directory(T().out / "dir");
  const uint32_t modes[] = {FFS_WRITE, FFS_WRITE | FFS_APPEND, FFS_READ | FFS_WRITE,
                            FFS_READ | FFS_WRITE | FFS_TRUNCATE, FFS_READ | FFS_WRITE | FFS_APPEND};
  for (const char* entry : {"swapped", "dangling", "fifo", "dir", "hard"}) {
    for (const uint32_t mode : modes) {
      SCOPED_TRACE(std::string(entry) + " mode " + std::to_string(mode));
      const std::string path = (T().out / entry).string();
      const rt_Code code = ErrorOf([&] {
        if (FFs* s = psfile_openwrite_(path, mode)) GCO_Discard(s);
      });
      EXPECT_STREQ(code ? rt_CodeName(code) : "none", "invalidfileaccess");
    }
  }
  EXPECT_EQ(ReadText(T().outside / "secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(T().outside / "created.txt"));
  EXPECT_TRUE(fs::is_symlink(T().out / "swapped"));

  // A regular file: each access keeps its meaning, and the stream carries
  // the file's own path.
  const std::string path = (T().out / "plain.txt").string();
  EXPECT_EQ(psfile_openwrite_(path, FFS_READ | FFS_WRITE), nullptr);  // "r+" creates nothing
  EXPECT_FALSE(fs::exists(path));
  auto write = [&](uint32_t mode, const char* text) {
    FFs* s = psfile_openwrite_(path, mode);
    ASSERT_NE(s, nullptr);
    FFsOS* os = SafeCast<FFsOS>(s);
    ASSERT_NE(os, nullptr);
    EXPECT_STREQ(FFsOSGetName(os), path.c_str());
    FFsWrite(s, text, static_cast<int64_t>(std::strlen(text)));
    FFsClose(s);
    GCO_Discard(s);
  };
  write(FFS_WRITE, "first");
  EXPECT_EQ(ReadText(path), "first");
  write(FFS_WRITE | FFS_APPEND, "+more");
  EXPECT_EQ(ReadText(path), "first+more");
  write(FFS_READ | FFS_WRITE, "F");
  EXPECT_EQ(ReadText(path), "First+more");
  write(FFS_WRITE, "new");
  EXPECT_EQ(ReadText(path), "new");
  write(FFS_READ | FFS_WRITE | FFS_TRUNCATE, "w+");
  EXPECT_EQ(ReadText(path), "w+");
}

TEST_F(FileTest, WhatThePolicyAllows) {
  std::string path;
  // Files under the search path, and a link that stays inside it.
  EXPECT_EQ(psfile_may_read_(ctx, "good.ps", &path), kPsFileAllowed);
  EXPECT_EQ(path, fs::canonical(T().in / "good.ps").string());
  EXPECT_EQ(psfile_may_read_(ctx, (T().in / "good.ps").string(), &path), kPsFileAllowed);
  EXPECT_EQ(psfile_may_read_(ctx, "innerlink", &path), kPsFileAllowed);
  EXPECT_EQ(path, fs::canonical(T().in / "data.txt").string());
  // The built-in resource files are read where they lie, in the library's
  // directory ("ZMU_PATH" names another one), and nowhere else.
  const fs::path resources = T().root / "resources";
  fs::create_directory(resources);
  WriteFile(resources / "f13.dat", "r");
  fs::create_symlink(T().outside / "secret.txt", resources / "f12.dat");
  {
    InDirectory here(resources);
    EXPECT_EQ(psfile_may_read_(ctx, "f13.dat", &path), kPsFileMissing);
  }
  setenv("ZMU_PATH", resources.c_str(), 1);
  EXPECT_EQ(psfile_may_read_(ctx, "f13.dat", &path), kPsFileAllowed);
  EXPECT_EQ(path, fs::canonical(resources / "f13.dat").string());
  EXPECT_EQ(psfile_may_read_(ctx, "f12.dat", &path), kPsFileRefused);
  EXPECT_EQ(psfile_may_read_(ctx, "f14.dat", &path), kPsFileMissing);
  unsetenv("ZMU_PATH");
  // The job's input may lie outside every root: it is read under its exact
  // name, resolved.
  const std::string secret = (T().outside / "secret.txt").string();
  const std::string other = (T().outside / "Secret.txt").string();
  WriteFile(other, "other");
  EXPECT_EQ(psfile_may_read_(ctx, secret, &path), kPsFileRefused);
  std::snprintf(ctx->host.SourceName, sizeof ctx->host.SourceName, "%s", secret.c_str());
  EXPECT_EQ(psfile_may_read_(ctx, secret, &path), kPsFileAllowed);
  EXPECT_EQ(path, fs::canonical(secret).string());
  EXPECT_EQ(psfile_may_read_(ctx, other, &path), kPsFileRefused);
  // The job's input runs (its text is the undefined name secret).
  EXPECT_EQ(Run(Lit(secret) + " run").error, "undefined");
  ctx->host.SourceName[0] = '\0';
  {
    // A relative input is found as the host found it, in the working
    // directory; one that is a FIFO there is refused.
    InDirectory here(T().outside);
    WriteFile(T().outside / "doc.ps", "(doc) =");
    mkfifo((T().outside / "pipe.ps").c_str(), 0600);
    WriteFile(T().outside / "ps-ffs-source", "source");
    psfile_allow_input_(ctx, "doc.ps");
    psfile_allow_input_(ctx, "pipe.ps");
    EXPECT_EQ(psfile_may_read_(ctx, "doc.ps", &path), kPsFileAllowed);
    EXPECT_EQ(path, fs::canonical(T().outside / "doc.ps").string());
    EXPECT_EQ(psfile_may_read_(ctx, "DOC.PS", &path), kPsFileMissing);
    EXPECT_EQ(psfile_may_read_(ctx, "pipe.ps", &path), kPsFileRefused);
    // The source name of a document handed over as a stream is no file:
    // the name is looked for in the roots only (where in/ has a link of
    // that name leading out).
    std::snprintf(ctx->host.SourceName, sizeof ctx->host.SourceName, "ps-ffs-source");
    EXPECT_EQ(psfile_may_read_(ctx, "ps-ffs-source", &path), kPsFileRefused);
    ctx->host.SourceName[0] = '\0';
  }
  // A directory the configuration names.
  ini_SetString("ResourceDir", (T().root.string() + "/nowhere;" + T().outside.string()).c_str());
  EXPECT_EQ(psfile_may_read_(ctx, secret, &path), kPsFileAllowed);
  EXPECT_EQ(psfile_may_read_(ctx, "secret.txt", &path), kPsFileAllowed);
  ini_UnloadGlobals();
  EXPECT_EQ(psfile_may_read_(ctx, "secret.txt", &path), kPsFileMissing);
  psfile_allow_read_dir_(ctx, T().outside.c_str());
  EXPECT_EQ(psfile_may_read_(ctx, "secret.txt", &path), kPsFileAllowed);
  // The C form for the resource loaders.
  char small[8];
  EXPECT_EQ(psfile_may_read(ctx, "good.ps", small, sizeof small), kPsFileRefused);
  std::vector<char> buffer(kFFsNameSize);
  EXPECT_EQ(psfile_may_read(ctx, "good.ps", buffer.data(), kFFsNameSize), kPsFileAllowed);
  EXPECT_EQ(std::string(buffer.data()), fs::canonical(T().in / "good.ps").string());
  // Write names.
  for (const char* name : {"", ".", "..", "a/b", "/abs", "C:x", "a\\b"})
    EXPECT_FALSE(psfile_isplainname(name)) << name;
  EXPECT_TRUE(psfile_isplainname("out.txt"));
  EXPECT_EQ(psfile_may_write_(ctx, "existing.txt", &path), kPsFileAllowed);
  EXPECT_EQ(psfile_may_write_(ctx, "new.txt", &path), kPsFileMissing);
  EXPECT_EQ(path, fs::canonical(T().out).string() + "/new.txt");
  EXPECT_EQ(psfile_may_write_(ctx, "sub/dir/new.txt", &path), kPsFileMissing);
  EXPECT_EQ(path, fs::canonical(T().out).string() + "/new.txt");
}

TEST_F(FileTest, OpenFilesAreBounded) {
  WriteFile(T().in / "empty.ps", "");
  WriteFile(T().in / "stops.ps", "stop");
  const int64_t before = psfile_livecount_();
  EXPECT_EQ(Run("(good.ps) (r) file (good.ps) (r) file").error, "");
  EXPECT_EQ(psfile_livecount_(), before + 2);
  // Closed files do not count: closefile, the end of a run, and the files
  // of runs that a stop left.
  for (const char* program : {
           "0 1 5000 { pop (good.ps) (r) file closefile } for",
           "0 1 5000 { pop save (empty.ps) run restore } for",
           "0 1 5000 { pop (empty.ps) run } for",
           "0 1 5000 { pop { (stops.ps) run } stopped pop } for",
       }) {
    SCOPED_TRACE(program);
    EXPECT_EQ(Run(program).error, "");
    EXPECT_LE(psfile_livecount_(), kPsMaxOpenFiles);
  }
  // A run file that a stop left stays open while the document can still
  // read it; it is closed only when the limit is met.
  WriteFile(T().in / "keeps.ps", "/kept currentfile def stop\nrest");
  EXPECT_EQ(Run("{ (keeps.ps) run } stopped kept 10 string readstring").stack, "true (rest) false");
  // Open files do count, and are released with the save level that opened
  // them.
  EXPECT_EQ(Run("/s save def").error, "");
  EXPECT_EQ(Run("0 1 4200 { pop (good.ps) (r) file pop } for").error, "limitcheck");
  EXPECT_EQ(psfile_livecount_(), kPsMaxOpenFiles);
  EXPECT_EQ(Run("(empty.ps) run").error, "limitcheck");
  EXPECT_EQ(Run("s restore").error, "");
  EXPECT_LE(psfile_livecount_(), before + 2 + 1);
  EXPECT_EQ(Run("(good.ps) (r) file closefile").error, "");
}

TEST_F(FileTest, AMarkedTargetIsClosedOnceItsFilterHasGone) {
  // closefile of a target that a filter still writes into only marks it
  // closed; once the filter has gone (its level restored), the next
  // closefile closes the target too.
  const int64_t live = psfile_livecount_();
  EXPECT_EQ(Run("/t (m.txt) (w) file def").error, "");
  const int32_t level = pssave_(ctx);
  EXPECT_EQ(
      Run("t /ASCIIHexEncode filter dup (A) writestring t closefile closefile t status").stack,
      "false");
  psrestor_(ctx, level);
  EXPECT_EQ(psfile_livecount_(), live + 1) << "open underneath";
  EXPECT_EQ(Run("(good.ps) (r) file closefile").error, "");
  EXPECT_EQ(psfile_livecount_(), live);
  EXPECT_EQ(ReadText(T().out / "m.txt"), "41>");
}

TEST_F(FileTest, KeptStreamsCountAgainstTheVmCap) {
  // A closed stream is kept while file objects may still name it, so its
  // memory counts against the VM cap until its save level is restored.
  const int64_t base = ps_vmbytes(ctx);
  ASSERT_EQ(Run("(good.ps) (r) file closefile").error, "");
  const int64_t one = ps_vmbytes(ctx) - base;
  EXPECT_GE(one, static_cast<int64_t>(sizeof(FFsOS)));
  ps_vmsetcap(ctx, ps_vmbytes(ctx) + 100 * one);
  EXPECT_EQ(Run("/s save def 0 1 500 { pop (good.ps) (r) file closefile } for").error, "VMerror");
  EXPECT_EQ(Run("s restore").error, "");
  EXPECT_LT(ps_vmbytes(ctx) - base, 2 * one);
  EXPECT_EQ(Run("save 0 1 50 { pop (good.ps) (r) file closefile } for restore").error, "");
}
