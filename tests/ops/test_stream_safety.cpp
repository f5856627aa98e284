// Streams as documents use them at their edges: strings as data targets,
// reads after the end of the data, and procedure sources and targets that
// reach back into the streams they serve (closing, reading, flushing or
// executing them, restoring the save they were made in, or leaving the
// wrong results). Where the peer interpreter follows the language as this
// interpreter does, the same table runs through it too.
#include <string>
#include <vector>

#include "input/psfile.h"
#include "standin/disk_ioprocs.h"
#include "streams/ffs_file.h"
#include "job_fixture.h"
#include "peer.h"
#include "psops_fixture.h"

namespace {

using StreamSafety = PsOpsTest;
using testing_support::ExpectPeerAgrees;

// ----- strings as data targets ---------------------------------------------------------

// Writing fills the string from its start; writing past its end is an
// ioerror (at the write that goes past it, or at the flush that passes the
// data on).
const std::vector<PsCase>& StringTargetTable() {
  static const std::vector<PsCase> t = {
      {"/s 20 string def /e s /ASCIIHexEncode filter def e (AB) writestring e closefile "
       "s 0 5 getinterval",
       "(4142>)", ""},
      {"/s 20 string def /e s /NullEncode filter def e (ABCDEFG) writestring e closefile "
       "s 0 7 getinterval",
       "(ABCDEFG)", ""},
      {"/s 5 string def /e s /NullEncode filter def e (ABCDE) writestring e closefile s",
       "(ABCDE)", ""},
      {"/s 5 string def /e s /ASCIIHexEncode filter def e (AB) writestring e closefile s",
       "(4142>)", ""},
      // The encoder passes its data on when it is closed.
      {"/s 4 string def /e s /ASCIIHexEncode filter def e (AB) writestring e closefile",
       "-file-", "ioerror"},
      {"/s 5 string def /e s /NullEncode filter def e (ABCDEF) writestring e closefile",
       "-file-", "ioerror"},
      // An empty target takes nothing.
      {"() /NullEncode filter dup (a) writestring closefile", "-file-", "ioerror"},
      // The encoders round-trip through a string.
      {"/s 100 string def /e s /ASCII85Encode filter def e (Hello, world) writestring "
       "e closefile s /ASCII85Decode filter 100 string readstring",
       "(Hello, world) false", ""},
      {"/s 100 string def /e s /LZWEncode filter def e (abcabcabcabc) writestring "
       "e closefile s /LZWDecode filter 100 string readstring",
       "(abcabcabcabc) false", ""},
      {"/s 100 string def /e s /FlateEncode filter def e (abcabcabcabc) writestring "
       "e closefile s /FlateDecode filter 100 string readstring",
       "(abcabcabcabc) false", ""},
      {"/s 100 string def /e s 0 /RunLengthEncode filter def e (aaaaabcd) writestring "
       "e closefile s /RunLengthDecode filter 100 string readstring",
       "(aaaaabcd) false", ""},
  };
  return t;
}

TEST_F(StreamSafety, StringTargets) {
  Check(StringTargetTable());
  Check({
      // A read-only string cannot be a target.
      {"(abc) readonly /NullEncode filter", "(abc) /NullEncode", "invalidaccess"},
      // Past the end at a write once the filter's own buffer passes its
      // data on.
      {"/s 10 string def /e s /NullEncode filter def 1 1 5000 { pop e (x) writestring } for",
       "-file- (x)", "ioerror"},
      {"s", "(xxxxxxxxxx)", ""},
      // A filter over a filter into a string (the peer writes capital
      // hexadecimal digits).
      {"/s 40 string def /h s /ASCIIHexEncode filter def /e h /NullEncode filter def "
       "e (xyz) writestring e closefile h closefile s 0 7 getinterval",
       "(78797A>)", ""},
  });
}

// Every encoder over a target that takes nothing: the error comes where
// the first bytes go out (some encoders write a header when they are
// made), and nothing is left behind.
TEST_F(StreamSafety, EncodersOverAnEmptyString) {
  const char* const encoders[] = {
      "/ASCIIHexEncode", "/ASCII85Encode", "/LZWEncode", "/FlateEncode", "0 /RunLengthEncode",
      "<< /Columns 8 >> /CCITTFaxEncode", "<< /Columns 2 /Rows 2 /Colors 1 >> /DCTEncode",
      "/NullEncode"};
  for (const char* e : encoders) {
    const std::string program = "() " + std::string(e) + " filter dup (abcd) writestring closefile";
    EXPECT_EQ(Run(program).error, "ioerror") << program;
  }
}

// closefile of a string target's filter while another filter still writes
// into it keeps the filter (closed for the document) past the restore of
// its save level, which frees the string: what reaches it afterwards is
// refused, never written into the freed storage.
TEST_F(StreamSafety, StringTargetsOutlivedByTheirFilters) {
  psfinit_(ctx);
  const char* const programs[] = {
      "/s0 save def /f0 94 string /NullEncode filter def /f1 f0 /LZWEncode filter def "
      "f1 (qqqqqqqqqqqqqqq) writestring f0 closefile s0 restore",
      "/s0 save def /f0 157 string /ASCII85Encode filter def /f1 f0 /LZWEncode filter def "
      "f1 65 write f0 300 string writestring { f0 closefile } stopped pop s0 restore",
      "/s0 save def /f0 29 string /ASCIIHexEncode filter def /f1 f0 /ASCIIHexEncode filter def "
      "/f2 f1 /FlateEncode filter def f1 closefile s0 restore",
  };
  for (const char* p : programs) EXPECT_EQ(Run(p).error, "") << p;
  psfile_closeall_(ctx);
  psffin_(ctx);
}

TEST_F(StreamSafety, StringTargetsAgreeWithPeer) { ExpectPeerAgrees(StringTargetTable()); }

// ----- reading after the end of the data ---------------------------------------------------

// Once a file has delivered its last byte every read answers the end
// again: read false, the string readers an empty string and false, token
// false, bytesavailable -1 (0 for a positionable stream at its end).
std::string AfterTheEnd(const std::string& make) {
  return "/f " + make +
         " def [ f 100 string readstring exch length exch f read f read "
         "f 10 string readstring exch length exch f 10 string readline exch length exch "
         "f 10 string readhexstring exch length exch f token f bytesavailable f read ]";
}

const std::vector<PsCase>& AfterTheEndTable() {
  static const std::vector<std::string> programs = {
      AfterTheEnd("(414243>) /ASCIIHexDecode filter"),
      AfterTheEnd("(9jqo^~>) /ASCII85Decode filter"),
      AfterTheEnd("<02414243 80> /RunLengthDecode filter"),
      AfterTheEnd("<801048443808> /LZWDecode filter"),
      AfterTheEnd("<789C7374720600018D00C7> /FlateDecode filter"),
      AfterTheEnd("(abcdef) 0 (d) /SubFileDecode filter"),
      AfterTheEnd("(abcdef) 3 () /SubFileDecode filter"),
      AfterTheEnd("{ () } /ASCIIHexDecode filter"),
      AfterTheEnd("(abc) /ReusableStreamDecode filter"),
  };
  static const std::vector<PsCase> t = {
      {programs[0].c_str(), "[3 false false false 0 false 0 false 0 false false -1 false]", ""},
      {programs[1].c_str(), "[4 false false false 0 false 0 false 0 false false -1 false]", ""},
      {programs[2].c_str(), "[3 false false false 0 false 0 false 0 false false -1 false]", ""},
      {programs[3].c_str(), "[3 false false false 0 false 0 false 0 false false -1 false]", ""},
      {programs[4].c_str(), "[3 false false false 0 false 0 false 0 false false -1 false]", ""},
      {programs[5].c_str(), "[3 false false false 0 false 0 false 0 false false -1 false]", ""},
      {programs[6].c_str(), "[3 false false false 0 false 0 false 0 false false -1 false]", ""},
      {programs[7].c_str(), "[0 false false false 0 false 0 false 0 false false -1 false]", ""},
      {programs[8].c_str(), "[3 false false false 0 false 0 false 0 false false 0 false]", ""},
  };
  return t;
}

TEST_F(StreamSafety, ReadsAfterTheEndOfTheData) { Check(AfterTheEndTable()); }

TEST_F(StreamSafety, ReadsAfterTheEndAgreeWithPeer) { ExpectPeerAgrees(AfterTheEndTable()); }

TEST_F(StreamSafety, ClosedByClosefileStaysAnIoerror) {
  // (The peer answers the end of the data here; the language allows the
  // error.)
  Check({
      {"/f <02414243 80> /RunLengthDecode filter def f closefile f read", "-file-", "ioerror"},
      {"/f (abc) /ASCIIHexDecode filter def f closefile f token", "-file-", "ioerror"},
      {"/f (abc) /ASCIIHexDecode filter def f closefile f bytesavailable", "-1", ""},
  });
}

// ----- procedure sources and targets that reach their own streams ----------------------------
//
// While an operation of a stream runs its procedure, the streams of that
// chain are busy: the procedure's read, write, flush, exec or close of
// any of them is an ioerror, and the operation goes on (or ends with that
// error) on intact streams.

struct Chain {
  const char* filters;  // what is built over the procedure
  const char* data;     // what the procedure delivers
};

const Chain kChains[] = {
    {"/LZWDecode filter", "(0000)"},
    {"0 () /SubFileDecode filter /LZWDecode filter", "(0000)"},
    {"0 () /SubFileDecode filter /ASCII85Decode filter", "(0000)"},
    {"0 () /SubFileDecode filter /ASCIIHexDecode filter", "(0000)"},
    {"0 () /SubFileDecode filter /RunLengthDecode filter", "(0000)"},
    {"0 () /SubFileDecode filter /RunLengthDecode filter", "<ffd8ff>"},
    {"/ASCIIHexDecode filter 0 () /SubFileDecode filter", "(4142)"},
    {"/FlateDecode filter", "<789c>"},
    {"/DCTDecode filter", "(0000)"},
    {"/DCTDecode filter", "<ffd8ffe000104a464946000101000001000100>"},
    {"/CCITTFaxDecode filter", "(0000)"},
};

const char* const kReentries[] = {
    "f closefile", "f read", "f 5 string readline", "f 3 string readstring",
    "f 2 string readhexstring", "f token", "f flushfile", "f cvx exec",
    "f /ASCIIHexDecode filter 1 string readstring",
};

// The error handlers reset the current file, which may be the very stream
// a data procedure serves (its own stopped catching an error): a reset of
// a busy stream leaves it as it is.
TEST_F(StreamSafety, SourceProcedureResettingItsChainLeavesItAlone) {
  for (const Chain& c : kChains) {
    const std::string program = std::string("/f null def /k 0 def /f { /k k 1 add def ") +
                                "f resetfile k 3 gt { () } { " + c.data + " } ifelse } " +
                                c.filters + " def 5 { f 1000 string readstring pop pop } repeat";
    Run(program);
    const ps_harness::Outcome after = Run("f closefile (closed)");
    EXPECT_EQ(after.error, "") << program;
  }
  Check({
      {"/f { currentfile resetfile f resetfile (41) } /ASCIIHexDecode filter def "
       "f 3 string readstring",
       "(AAA) true", ""},
      {"/k 0 def /f { /k k 1 add def k 3 gt { () } { f resetfile (4142) } ifelse } "
       "/ASCIIHexDecode filter def f 10 string readstring",
       "(ABABAB) false", ""},
  });
}

TEST_F(StreamSafety, SourceProcedureReachingItsChainIsAnIoerror) {
  for (const Chain& c : kChains) {
    for (const char* reentry : kReentries) {
      // On the first call, and on a later one (the decoder is then inside
      // its data).
      for (int call : {1, 2}) {
        const std::string program = "/f null def /k 0 def /f { /k k 1 add def k " +
                                    std::to_string(call) + " eq { " + reentry + " } if " +
                                    "k 3 gt { () } { " + c.data + " } ifelse } " + c.filters +
                                    " def 5 { f 1000 string readstring pop pop } repeat";
        const ps_harness::Outcome r = Run(program);
        // Without the re-entry the loop ends at the end of the data with
        // an error of the decoder's own, or at the second call.
        if (call == 2 && r.error != "ioerror") continue;
        EXPECT_EQ(r.error, "ioerror") << program;
        // The chain is intact: it can be closed.
        const ps_harness::Outcome after = Run("f closefile (closed)");
        EXPECT_EQ(after.error, "") << program;
      }
    }
  }
}

TEST_F(StreamSafety, TargetProcedureReachingItsChainIsAnIoerror) {
  const char* const encoders[] = {
      "/NullEncode filter",
      "/NullEncode filter /NullEncode filter",
      "/ASCIIHexEncode filter",
      "/ASCII85Encode filter",
      "/LZWEncode filter",
      "/FlateEncode filter",
      "3 /RunLengthEncode filter",
      "<< /Columns 256 /Rows 256 /Colors 1 >> /DCTEncode filter",
      "<< /Columns 8 /Rows 4 >> /CCITTFaxEncode filter",
  };
  const char* const reentries[] = {"f closefile", "f (x) writestring", "f flushfile",
                                   "f 65 write"};
  for (const char* e : encoders) {
    for (const char* reentry : reentries) {
      // Data that do not compress away, so the encoders pass some on.
      const std::string program = "/d 3000 string def 0 1 2999 { d exch dup 7 mul 13 xor 255 "
                                  "and put } for /f null def /f { pop pop " +
                                  std::string(reentry) + " 100 string } " + e +
                                  " def 8 { f d writestring } repeat f closefile";
      const ps_harness::Outcome r = Run(program);
      EXPECT_EQ(r.error, "ioerror") << program;
    }
  }
}

// The procedure may restore only the saves it made itself: the operation
// holds its operands, streams and buffers meanwhile.
TEST_F(StreamSafety, RestoreFromInsideAProcedure) {
  // The procedure pops the operands of writestring, which it never sees.
  EXPECT_EQ(Run("/s save def /t { pop pop pop pop s restore } def "
                "/t load 3 /RunLengthEncode filter 3000 string writestring")
                .error,
            "stackunderflow");
  EXPECT_EQ(Run("/s save def /t { pop pop s restore 10 string } def "
                "/t load 3 /RunLengthEncode filter 3000 string writestring")
                .error,
            "invalidrestore");
  Check({
      {"/s save def /f { s restore (abc) } def /f load /ASCIIHexDecode filter read",
       "-save- -file-", "invalidrestore"},
      // A save made before the operation but after the filter.
      {"/f { s restore (abc) } /ASCIIHexDecode filter def /s save def f read", "-save- -file-",
       "invalidrestore"},
      // Its own saves it may restore.
      {"/k 0 def /f { /k k 1 add def save k 1 eq { (4142) } { () } ifelse exch restore } "
       "/ASCIIHexDecode filter def f 5 string readstring",
       "(AB) false", ""},
  });
}

// The procedure of a data source must leave exactly one string in place of
// what it was given; the reading operator takes its own operands off the
// stack first, so nothing the procedure does makes it consume others.
TEST_F(StreamSafety, ProcedureResultsAreChecked) {
  Check({
      {"/f { 101 102 103 (AB) } 0 () /SubFileDecode filter def (mark) f read",
       "(mark) 101 102 103 (AB) -file-", "typecheck"},
      {"/f { } 0 () /SubFileDecode filter def (mark) f read", "(mark) -file-", "typecheck"},
      {"/f { 5 } 0 () /SubFileDecode filter def (mark) f read", "(mark) 5 -file-", "typecheck"},
      {"/f { pop (AB) } 0 () /SubFileDecode filter def (m) (n) f read", "(m) (AB) -file-",
       "typecheck"},
      {"/f { (AB) } 0 () /SubFileDecode filter def (mark) f read", "(mark) 65 true", ""},
      {"/f { (AB) } 0 () /SubFileDecode filter def (mark) f 5 string readstring pop",
       "(mark) (ABABA)", ""},
      // Targets likewise: exactly one string for the two operands.
      {"/f { pop pop 1 (xx) } /NullEncode filter def f (abc) writestring f closefile",
       "1 (xx) -file-", "typecheck"},
      {"/f { pop pop 10 string } /NullEncode filter def (m) f (abc) writestring f closefile",
       "(m)", ""},
  });
}

// A DCT encoder whose procedure target gives no string: its data cannot be
// passed on, and the job's end releases it without running PostScript.
TEST_F(StreamSafety, DctEncoderOverATargetThatGivesNothing) {
  Check({
      {"/f { } << /Columns 1 /Rows 1 /Colors 3 >> /DCTEncode filter def "
       "f 3 string writestring (done)",
       "(done)", ""},
  });
  psfile_closeall_(ctx);
  // Closed by the document, the encoder is released too (its errors at
  // the close are dropped, as for missing rows).
  const ps_harness::Outcome r = Run("/g { } << /Columns 1 /Rows 1 /Colors 3 >> /DCTEncode "
                                    "filter def g 3 string writestring g closefile (closed)");
  EXPECT_EQ(r.error, "");
  // (What the procedure left of its calls stays below.)
  EXPECT_EQ(r.stack.substr(r.stack.size() - 8), "(closed)");
}

// An eexec section whose source procedure closes the section's filter
// once decryption is under way.
TEST_F(StreamSafety, EexecSourceClosingItsFilter) {
  EXPECT_EQ(Run("/f null def /k 0 def /f { /k k 1 add def k 2 eq { f closefile } if "
                "(0000000000) } /EncryptDecode filter def 5 { f 100 string readstring pop pop } "
                "repeat")
                .error,
            "ioerror");
}

// ----- progressive JPEG ---------------------------------------------------------------------

// A progressive JPEG header: one 8-bit gray component of width x height,
// its DC scan and `acScans` empty AC scans.
std::string ProgressiveJpeg(int width, int height, int acScans) {
  std::string j = "\xff\xd8";
  j += std::string("\xff\xdb\x00\x43\x00", 5) + std::string(64, '\x01');
  j += std::string("\xff\xc2\x00\x0b\x08", 5);
  j += static_cast<char>(height >> 8);
  j += static_cast<char>(height & 255);
  j += static_cast<char>(width >> 8);
  j += static_cast<char>(width & 255);
  j += std::string("\x01\x01\x11\x00", 4);
  // One DC code of length 1 (category 0), one AC code (end of band).
  j += std::string("\xff\xc4\x00\x14\x00\x01", 6) + std::string(15, '\0') + '\0';
  j += std::string("\xff\xc4\x00\x14\x10\x01", 6) + std::string(15, '\0') + '\0';
  j += std::string("\xff\xda\x00\x08\x01\x01\x00\x00\x00\x00", 10) + '\0';
  for (int i = 0; i < acScans; ++i) j += std::string("\xff\xda\x00\x08\x01\x01\x00\x01\x3f\x00", 10) + '\0';
  j += "\xff\xd9";
  return j;
}

std::string HexString(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string s = "<";
  for (unsigned char c : bytes) {
    s += kHex[c >> 4];
    s += kHex[c & 15];
  }
  return s + ">";
}

TEST_F(StreamSafety, ProgressiveJpegMemoryCountsAgainstTheVmCap) {
  // 16384 x 16384: a coefficient buffer of 512 MB, beyond the VM cap.
  const std::string big = HexString(ProgressiveJpeg(16384, 16384, 0));
  const ps_harness::Outcome r =
      Run("/j " + big + " def [ 4 { j /DCTDecode filter dup read pop pop } repeat ] length");
  EXPECT_EQ(r.error, "limitcheck");
  // Many scans over such an image are refused as soon (nothing is decoded).
  const std::string scans = HexString(ProgressiveJpeg(16384, 16384, 499));
  EXPECT_EQ(Run(scans + " /DCTDecode filter read").error, "limitcheck");
  // A small progressive image decodes, and its memory is given back.
  const int64_t before = ctx->core.VmBytes;
  const std::string small = HexString(ProgressiveJpeg(64, 32, 3));
  const ps_harness::Outcome ok = Run("/g " + small +
                                     " /DCTDecode filter def g 4096 string readstring "
                                     "exch length exch g closefile");
  EXPECT_EQ(ok.error, "");
  EXPECT_EQ(ok.stack, "2048 false");
  EXPECT_LE(ctx->core.VmBytes, before + 16384);
}

// ----- eexec ---------------------------------------------------------------------------------

// The key stream of the largest cipher bytes and keys (the products pass
// 2^31): eexec over bytes 0xFF runs without overflow.
TEST_F(StreamSafety, EexecOfHighBytes) {
  const ps_harness::Outcome r = Run("<ffffffffffffffffffffffff> /EncryptDecode filter "
                                    "100 string readstring exch length exch");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.stack, "8 false");
}

// As whole jobs: the re-entry raises ioerror, which the procedure's own
// stopped sees (the job monitor handles errors of a procedure run from a
// stream operation as it handles any other: the operation itself ends
// with the error), and the job goes on to its end with its streams intact.
using StreamSafetyJobs = ApiJobTest;

// An error inside a procedure a stream operation runs (here the re-entry of
// its own chain) ends that stream operation: the procedure's own stopped
// does not resume it, since its native caller is gone, and the error is the
// operation's (caught by the stopped around it).
TEST_F(StreamSafetyJobs, ProcedureErrorEndsItsStreamOperation) {
  // The procedure's own stopped catches the error of the re-entrant use
  // (and prints true); the operation itself goes on or fails cleanly.
  const struct {
    const char* program;
    const char* out;
  } cases[] = {
      {"/k 0 def /f0 null def /s0 save def "
       "/f0 { /k k 1 add def k 3 eq { { f0 closefile } stopped = } if save pop pop pop 34 string } "
       "2 /RunLengthEncode filter def "
       "{ f0 closefile } stopped pop clear { s0 restore } stopped pop (end) =",
       "true\nend\n"},
      {"/f null def /k 0 def "
       "/f { /k k 1 add def k 1 eq { { f read } stopped = } if k 3 lt { (4142) } { () } ifelse } "
       "/ASCIIHexDecode filter def { f 10 string readstring } stopped pop clear (end) =",
       "true\nend\n"},
      // This one looped for ever: the procedure was resumed by its stopped
      // and the file read it again. Now its stopped catches idiv, and the
      // result (with the operands idiv left below it) is a typecheck of exec.
      {"{ { { 1 0 idiv } stopped pop (41) } /ASCIIHexDecode filter cvx exec } stopped pop clear "
       "(end) =",
       "end\n"},
  };
  for (const auto& c : cases) {
    const job_test::Job job = RunText(c.program);
    EXPECT_EQ(job.result, 0) << c.program;
    EXPECT_EQ(job.out, c.out) << c.program;
  }
}

}  // namespace
