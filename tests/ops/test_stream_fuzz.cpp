// A small mutation fuzzer over the entry points where documents meet the
// streams: the scanner (text and binary tokens), every filter with string,
// file and procedure sources and targets, eexec, the file operators on
// filters, and save and restore around streams.
//
// Even cases are a seed program below with a few token-level mutations
// (replacements from a vocabulary, insertions, deletions, duplications,
// swaps, splices from other seeds, boundary numbers, random bytes and
// binary tokens); odd cases are generated chains of filters with
// procedure sources and targets that reach back into their chain. Each
// runs in a fresh interpreter with a step budget and a
// small VM cap, then shut down as a job ends (psfile_closeall_). The suite
// runs a few hundred cases; a long run is asked for through the
// environment:
//
//   VOMEX_FUZZ_CASES=100000 VOMEX_FUZZ_FIRST=0 VOMEX_FUZZ_LAST=/tmp/case.ps
//   test_ops --gtest_filter=StreamFuzz.*   (with those three in the environment)
//
// VOMEX_FUZZ_LAST names a file that holds the case about to run, so the
// case that crashed or hung (a watchdog ends a case after 10 seconds) is
// at hand; tools/fuzz_streams.sh drives such runs in parallel shards.
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "input/psfile.h"
#include "streams/ffs_file.h"
#include "job_fixture.h"
#include "ps_harness.h"
#include "interp/psvm.h"
#include "runtime/gco_options.h"
#include "runtime_fixture.h"

namespace {

// ----- seeds -------------------------------------------------------------------------------
//
// Tokens are separated by blanks (the mutator works on blank-separated
// tokens), so literal strings hold no blanks.

const char* const kSeeds[] = {
    // Procedure sources under decoders, reaching back into their chain.
    "/f { (0000) } /LZWDecode filter def f 100 string readstring pop pop f closefile",
    "/f null def /f { f closefile (0000) } 0 () /SubFileDecode filter /ASCII85Decode filter def "
    "f read",
    "/f null def /k 0 def /f { /k k 1 add def k 2 eq { f read } if (4142) } /ASCIIHexDecode "
    "filter def f 10 string readstring",
    "/f null def /f { { f 5 string readline } stopped pop (0000) } /RunLengthDecode filter def "
    "f read",
    "/f null def /f { f flushfile <ffd8ff> } 0 () /SubFileDecode filter /DCTDecode filter def "
    "f 10 string readstring",
    "/f null def /f { f cvx exec (4142) } /ASCIIHexDecode filter 0 () /SubFileDecode filter def "
    "f token",
    "/f { 101 102 (AB) } 0 () /SubFileDecode filter def (mark) f read",
    // Procedure targets.
    "/s save def /t { pop pop (xx) } def /t load 3 /RunLengthEncode filter dup 300 string "
    "writestring closefile s restore",
    "/f null def /f { pop pop f closefile 7 string } /NullEncode filter /NullEncode filter def f "
    "3000 string writestring",
    "/e { pop pop 50 string } << /Columns 2 /Rows 2 /Colors 1 >> /DCTEncode filter def e (abcd) "
    "writestring e closefile",
    "/e { } << /Columns 1 /Rows 1 /Colors 3 >> /DCTEncode filter def e 3 string writestring",
    "/e { pop pop 10 string } /FlateEncode filter def e (hellohellohello) writestring e flushfile "
    "e closefile",
    "/e { pop pop 10 string } /LZWEncode filter /ASCII85Encode filter def e (abcabcabc) "
    "writestring e closefile",
    "/e { pop pop 10 string } << /Columns 16 /K -1 >> /CCITTFaxEncode filter def e (ab) "
    "writestring e closefile",
    // String targets.
    "/s 100 string def /e s /ASCIIHexEncode filter def e (ABC) writestring e closefile s "
    "/ASCIIHexDecode filter 10 string readstring",
    "/s 5 string def /e s /NullEncode filter def e (ABCDEFG) writestring e closefile s",
    "/s 40 string def /e s /LZWEncode filter def e (abababab) writestring e closefile s "
    "/LZWDecode filter 40 string readstring",
    // Decoders over strings, read after their end.
    "<ffd8ffe000104a464946000101000001000100> /DCTDecode filter dup read pop pop closefile",
    "/f <02414243 80> /RunLengthDecode filter def f 10 string readstring f read f read f token",
    "<789C7374720600018D00C7> /FlateDecode filter 10 string readstring",
    "<801048443808> /LZWDecode filter 10 string readline",
    "(9jqo^~>) /ASCII85Decode filter 10 string readhexstring",
    "<00ff00ff> << /K -1 /Columns 8 >> /CCITTFaxDecode filter 10 string readstring",
    "<0201020304> << /Predictor 12 /Columns 2 >> /FlateDecode filter 10 string readstring",
    "/f (abcdef) /ReusableStreamDecode filter def f 2 setfileposition f fileposition f "
    "bytesavailable f resetfile f read",
    "(abcdefgh) << /Filter /ASCIIHexDecode >> /ReusableStreamDecode filter 10 string readstring",
    "/f (1 2 (x) /y {z}) 0 () /SubFileDecode filter def f token f token f token f token",
    "currentfile /ASCIIHexDecode filter 10 string readstring 414243> pop",
    "currentfile 0 (END) /SubFileDecode filter 100 string readstring abc END pop",
    // eexec.
    "<ffffffffffffffff> eexec",
    "(a1b2c3d4e5f60718293a) eexec",
    "<4c00aa33ff12> /EncryptDecode filter 10 string readstring",
    "/f { (d9d66f633b846a989b99) } /EncryptDecode filter def f 20 string readstring",
    // Save and restore around streams.
    "save /f (4142) /ASCIIHexDecode filter def f read exch restore",
    "/g save def /f { g restore (a) } /ASCIIHexDecode filter def f read",
    "/f { save (4142) exch restore } /ASCIIHexDecode filter def f 3 string readstring",
    "save /s 10 string def /e s /NullEncode filter def e (x) writestring restore",
    // The scanner.
    "(abc\\101\\n) <414243> <~87cURD]i,\"Ebo80~> 1.5e3 16#ff /name {1 2 add} cvx exec [1 2 3] "
    "<< /a 1 >>",
    "(1 2 {3} /x) token pop exch token pop exch token",
    "<~z!!~> <~~> <7> (\\377) 8#777 36#zz -.5 1e-40 2147483648",
    "{ { { } } } [ [ ] ] << << >> >> //add",
    // writeobject into filters.
    "/s 100 string def /e s /NullEncode filter def 1 setobjectformat e [1 (a) /b 2.5] 0 "
    "writeobject e closefile s",
    "/e { pop pop 10 string } /NullEncode filter def 1 setobjectformat e << /a [1 2] >> 3 "
    "writeobject e closefile",
};

// Binary tokens (the scanner's number, string and object-sequence forms),
// inserted raw.
const char* const kBinary[] = {
    "\x84\x00\x00\x00\x07",  "\x85\x07\x00\x00\x00",  "\x86\x00\x01",
    "\x88\x05",              "\x89\x00\x00\x01\x00",  "\x8a\x3f\x80\x00\x00",
    "\x8e\x03" "abc",        "\x8f\x00\x03" "abc",    "\x90\x00\x02" "xy",
    "\x91\x05",              "\x92\x2a",              "\x80\x01\x00\x0c\x01\x00\x00\x00\x00\x00\x00\x01",
    "\x95\x20\x03\x00\x01\x02\x03", "\x8b\x00\x00\x00\x00\x80\x3f", "\x9f",
};

const char* const kVocabulary[] = {
    "/ASCIIHexDecode", "/ASCIIHexEncode", "/ASCII85Decode", "/ASCII85Encode", "/LZWDecode",
    "/LZWEncode", "/RunLengthDecode", "/RunLengthEncode", "/CCITTFaxDecode", "/CCITTFaxEncode",
    "/DCTDecode", "/DCTEncode", "/FlateDecode", "/FlateEncode", "/SubFileDecode", "/NullEncode",
    "/EncryptDecode", "/ReusableStreamDecode", "filter", "read", "readstring", "readline",
    "readhexstring", "token", "write", "writestring", "writehexstring", "flushfile", "closefile",
    "resetfile", "bytesavailable", "fileposition", "setfileposition", "status", "exec", "cvx",
    "eexec", "save", "restore", "stopped", "pop", "exch", "dup", "copy", "index", "roll", "clear",
    "count", "mark", "cleartomark", "def", "string", "putinterval", "getinterval", "length",
    "get", "put", "begin", "end", "dict", "repeat", "if", "ifelse", "not", "currentfile",
    "writeobject", "setobjectformat", "f", "g", "e", "s", "t", "k", "(0000)", "()", "<ffd8ff>",
    "<789c>", "(4142>)", "<ffd8ffe000104a464946000101000001000100>", "3", "0", "-1", "100",
    "1000", "{", "}", "[", "]", "<<", ">>", "true", "false", "null", "/Predictor", "/Columns",
    "/Rows", "/Colors", "/K", "/EODCount", "/EODString", "/Filter", "/f", "/g", "/e", "/s",
    "{ f closefile }", "{ f read }", "{ () }", "{ (0000) }", "{ pop pop 5 string }",
    "{ save exch restore }", "f closefile", "f read pop", "save", "restore",
};

const char* const kNumbers[] = {"0", "1", "-1", "2", "7", "255", "256", "1024", "65535", "65536",
                                "2147483647", "-2147483648", "3.5", "-0.0", "1e30", "16#7fffffff"};

// ----- the mutator ---------------------------------------------------------------------------

class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
  uint64_t Next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
  }
  size_t Below(size_t n) { return n ? static_cast<size_t>(Next() % n) : 0; }

 private:
  uint64_t state_;
};

std::vector<std::string> Tokens(const std::string& text) {
  std::vector<std::string> out;
  std::string t;
  for (char ch : text) {
    if (ch == ' ') {
      if (!t.empty()) out.push_back(t);
      t.clear();
    } else {
      t += ch;
    }
  }
  if (!t.empty()) out.push_back(t);
  return out;
}

template <size_t N>
const char* Pick(Rng& r, const char* const (&table)[N]) {
  return table[r.Below(N)];
}

bool IsNumber(const std::string& t) {
  return !t.empty() && (std::isdigit(static_cast<unsigned char>(t[0])) ||
                        (t.size() > 1 && t[0] == '-' && std::isdigit(static_cast<unsigned char>(t[1]))));
}

std::string Mutate(uint64_t index) {
  Rng r(index);
  std::vector<std::string> tokens = Tokens(Pick(r, kSeeds));
  const size_t mutations = 1 + r.Below(4);
  for (size_t m = 0; m < mutations; ++m) {
    const size_t n = tokens.size();
    const size_t at = r.Below(n + 1);
    switch (r.Below(10)) {
      case 0:
        if (at < n) tokens[at] = Pick(r, kVocabulary);
        break;
      case 1:
        tokens.insert(tokens.begin() + static_cast<long>(at), Pick(r, kVocabulary));
        break;
      case 2:
        if (at < n) tokens.erase(tokens.begin() + static_cast<long>(at));
        break;
      case 3:
        if (at < n) tokens.insert(tokens.begin() + static_cast<long>(at), tokens[at]);
        break;
      case 4:
        if (n > 1) std::swap(tokens[r.Below(n)], tokens[r.Below(n)]);
        break;
      case 5: {
        // A run of tokens of another seed.
        const std::vector<std::string> other = Tokens(Pick(r, kSeeds));
        const size_t from = r.Below(other.size());
        const size_t count = 1 + r.Below(6);
        for (size_t k = 0; k < count && from + k < other.size(); ++k)
          tokens.insert(tokens.begin() + static_cast<long>(std::min(at + k, tokens.size())),
                        other[from + k]);
        break;
      }
      case 6:
        for (std::string& t : tokens)
          if (IsNumber(t) && r.Below(3) == 0) t = Pick(r, kNumbers);
        break;
      case 7:
        // A byte of a literal changed.
        if (at < n && tokens[at].size() > 2) {
          std::string& t = tokens[at];
          t[1 + r.Below(t.size() - 2)] = static_cast<char>(r.Below(256));
        }
        break;
      case 8:
        tokens.insert(tokens.begin() + static_cast<long>(at), Pick(r, kBinary));
        break;
      default: {
        std::string junk;
        for (size_t k = 0, len = 1 + r.Below(6); k < len; ++k)
          junk += static_cast<char>(r.Below(256));
        tokens.insert(tokens.begin() + static_cast<long>(at), junk);
        break;
      }
    }
  }
  std::string text;
  for (const std::string& t : tokens) {
    if (!text.empty()) text += ' ';
    text += t;
  }
  return text;
}

// ----- the generator -----------------------------------------------------------------------
//
// Every other case is built rather than mutated: a chain of one to three
// filters over a string, a procedure or the current file (decoders) or
// over a string or a procedure (encoders), then a few operations on the
// chain's members; the procedure itself runs such operations on the chain
// it serves (reads, writes, closes, flushes, execs, new filters over it,
// save and restore, stack changes) before it answers its data.

struct FilterKind {
  const char* name;       // with its parameters
  const char* const* data; // encoded data it decodes (decoders)
};

const char* const kHexData[] = {"(4142434445)", "(41 42>)", "(4)", "()", "(zz)"};
const char* const k85Data[] = {"(9jqo^~>)", "(z~>)", "(!!!!!)", "(~>)", "(\\377)"};
const char* const kLzwData[] = {"<801048443808>", "<8000>", "<80>", "<ffffffff>", "()"};
const char* const kRleData[] = {"<02414243 80>", "<fe41 80>", "<81>", "<7f>", "()"};
const char* const kFlateData[] = {"<789C7374720600018D00C7>", "<789c>", "<7801010000ffff>", "<00>",
                                  "()"};
const char* const kDctData[] = {"<ffd8ffe000104a464946000101000001000100>", "<ffd8ff>", "<ffd9>",
                                "(0000)", "()"};
const char* const kFaxData[] = {"<00ff00ff>", "<ffffffff>", "<0010>", "<00>", "()"};
const char* const kTextData[] = {"(abc END def)", "(1 2 (x) /y {z})", "(a\\nb\\rc)", "()",
                                 "(%%EOF)"};
const char* const kEexecData[] = {"(d9d66f633b846a989b99)", "<ffffffffffffffff>", "(0000)",
                                  "(  a1b2c3d4e5f6)", "()"};

const FilterKind kDecoders[] = {
    {"/ASCIIHexDecode", kHexData},
    {"/ASCII85Decode", k85Data},
    {"/LZWDecode", kLzwData},
    {"<< /Predictor 2 /Columns 2 >> /LZWDecode", kLzwData},
    {"/RunLengthDecode", kRleData},
    {"/FlateDecode", kFlateData},
    {"<< /Predictor 12 /Columns 3 /Colors 1 >> /FlateDecode", kFlateData},
    {"/DCTDecode", kDctData},
    {"/CCITTFaxDecode", kFaxData},
    {"<< /K -1 /Columns 16 /Rows 2 >> /CCITTFaxDecode", kFaxData},
    {"0 (END) /SubFileDecode", kTextData},
    {"3 () /SubFileDecode", kTextData},
    {"<< /EODCount 0 /EODString (%%EOF) >> /SubFileDecode", kTextData},
    {"/EncryptDecode", kEexecData},
    {"/ReusableStreamDecode", kTextData},
    {"<< /Filter /ASCIIHexDecode >> /ReusableStreamDecode", kHexData},
};

const char* const kEncoders[] = {
    "/ASCIIHexEncode", "/ASCII85Encode", "/LZWEncode", "/FlateEncode", "2 /RunLengthEncode",
    "/NullEncode", "<< /Columns 8 /K -1 >> /CCITTFaxEncode",
    "<< /Columns 2 /Rows 2 /Colors 1 >> /DCTEncode", "<< /Columns 1 /Rows 1 /Colors 3 >> /DCTEncode",
};

// An operation on chain member m (f0 the one over the source, f1 the next).
std::string ReadOp(Rng& r, const std::string& m) {
  switch (r.Below(16)) {
    case 0: return m + " read";
    case 1: return m + " " + std::to_string(r.Below(40)) + " string readstring";
    case 2: return m + " " + std::to_string(1 + r.Below(12)) + " string readline";
    case 3: return m + " " + std::to_string(r.Below(8)) + " string readhexstring";
    case 4: return m + " token";
    case 5: return m + " bytesavailable";
    case 6: return m + " closefile";
    case 7: return m + " flushfile";
    case 8: return m + " resetfile";
    case 9: return m + " " + std::to_string(r.Below(5)) + " setfileposition";
    case 10: return m + " fileposition";
    case 11: return m + " status";
    case 12: return m + " cvx exec";
    case 13: return m + " /ASCIIHexDecode filter 4 string readstring";
    case 14: return m + " 0 (x) /SubFileDecode filter 2 string readstring";
    default: return m + " 1000 string readstring";
  }
}

std::string WriteOp(Rng& r, const std::string& m) {
  switch (r.Below(10)) {
    case 0: return m + " 65 write";
    case 1: return m + " (" + std::string(r.Below(20), 'q') + ") writestring";
    case 2: return m + " " + std::to_string(r.Below(3000)) + " string writestring";
    case 3: return m + " <00ff> writehexstring";
    case 4: return m + " closefile";
    case 5: return m + " flushfile";
    case 6: return m + " /NullEncode filter dup (zz) writestring closefile";
    case 7: return "1 setobjectformat " + m + " [1 (a)] 0 writeobject";
    case 8: return m + " status";
    default: return m + " 300 string writestring";
  }
}

// Something the procedure does to the stack or VM besides streams.
std::string StackOp(Rng& r) {
  static const char* const kOps[] = {"pop", "pop pop", "1 2 3", "clear", "(x)", "mark",
                                     "save pop", "/sv save def", "sv restore", "count pop",
                                     "exch", "dup"};
  return kOps[r.Below(sizeof kOps / sizeof *kOps)];
}

// A procedure body: a few operations (in stopped or not), then its data.
std::string ProcBody(Rng& r, int members, bool writer, const char* const* data) {
  std::string body = "{ /k k 1 add def ";
  const size_t ops = r.Below(4);
  for (size_t i = 0; i < ops; ++i) {
    const std::string m = "f" + std::to_string(r.Below(static_cast<size_t>(members)));
    std::string op = r.Below(4) == 0 ? StackOp(r) : (writer ? WriteOp(r, m) : ReadOp(r, m));
    if (r.Below(3) == 0) op = "k " + std::to_string(1 + r.Below(3)) + " eq { " + op + " } if";
    if (r.Below(2) == 0) op = "mark { " + op + " } stopped pop cleartomark";
    body += op + " ";
  }
  if (writer) {
    if (r.Below(2)) body += "pop pop ";
    body += r.Below(5) == 0 ? "()" : std::to_string(1 + r.Below(60)) + " string";
  } else {
    const std::string d = data[r.Below(5)];
    body += r.Below(3) == 0 ? "k 3 gt { () } { " + d + " } ifelse" : "k 2 gt { () } { " + d + " } ifelse";
  }
  return body + " }";
}

std::string Generate(uint64_t index) {
  Rng r(index ^ 0xA5A5A5A5ull);
  const bool writer = r.Below(3) == 0;
  const int members = 1 + static_cast<int>(r.Below(3));
  std::string p = "/k 0 def /sv null def";
  for (int i = 0; i < members; ++i) p += " /f" + std::to_string(i) + " null def";
  if (r.Below(3) == 0) p += " /s0 save def";
  std::string below;
  const FilterKind* first = &kDecoders[r.Below(sizeof kDecoders / sizeof *kDecoders)];
  if (writer) {
    below = r.Below(2) ? std::to_string(r.Below(200)) + " string" : ProcBody(r, members, true, nullptr);
  } else {
    switch (r.Below(3)) {
      case 0: below = first->data[r.Below(5)]; break;
      case 1: below = ProcBody(r, members, false, first->data); break;
      default: below = ProcBody(r, members, false, first->data); break;
    }
  }
  for (int i = 0; i < members; ++i) {
    const std::string name = writer ? kEncoders[r.Below(sizeof kEncoders / sizeof *kEncoders)]
                             : i == 0 ? first->name
                                      : kDecoders[r.Below(sizeof kDecoders / sizeof *kDecoders)].name;
    p += " /f" + std::to_string(i) + " " + (i == 0 ? below : "f" + std::to_string(i - 1)) + " " +
         name + " filter def";
    if (r.Below(4) == 0) p += " /s" + std::to_string(i + 1) + " save def";
  }
  const size_t ops = 1 + r.Below(6);
  for (size_t i = 0; i < ops; ++i) {
    const std::string m = "f" + std::to_string(r.Below(static_cast<size_t>(members)));
    switch (r.Below(8)) {
      case 0:
        p += " s0 type /savetype eq { s0 restore } if";
        break;
      case 1:
        p += " clear";
        break;
      default:
        p += " mark { " + (writer ? WriteOp(r, m) : ReadOp(r, m)) + " } stopped pop cleartomark";
    }
  }
  return p;
}

// ----- running a case ------------------------------------------------------------------------

constexpr uint32_t kStepsPerRound = 20000;
constexpr int kRounds = 50;          // steps of the main program: a million
constexpr int64_t kVmCap = 16 << 20;  // a small VM cap, so memory and reading stay bounded

const char* gLastCase = nullptr;

// File procedures of the cases: no file opens by name, standard input has
// nothing, what goes to standard output and error is dropped.
int32_t gSpecial[3];
void* NoOpen(const char*, const char*) { return nullptr; }
void* OpenSpecial(int32_t which) { return &gSpecial[which >= 1 && which <= 3 ? which - 1 : 2]; }
int32_t NoClose(void*) { return 0; }
int32_t NoRead(void*, int32_t, int32_t, void*) { return 0; }
int32_t Drop(const void*, int32_t, int32_t n, void*) { return n; }
int32_t NoSeek(void*, int32_t, int32_t) { return -1; }
int32_t NoTell(void*) { return -1; }
int32_t NoFlush(void*) { return 0; }
int32_t AtEof(void*) { return 1; }
const IOProcs kNoFiles = {NoOpen, OpenSpecial, NoClose, NoRead, Drop,
                          NoSeek, NoTell,      NoFlush, AtEof};

void OnWatchdog(int) {
  static const char kText[] = "stream fuzz: case did not finish in time\n";
  (void)!write(2, kText, sizeof kText - 1);
  _exit(86);
}

// The host's progress procedure as a job's host gives it: work inside a
// native operation (a data procedure that never ends, under flushfile for
// one) polls it, and it ends the case after as many polls as the main
// program has rounds.
int32_t EndAfterRounds(InterpContext*, void* data, int32_t) {
  int* polls = static_cast<int*>(data);
  return ++*polls > kRounds ? 1 : 0;
}

// Runs one case in a fresh interpreter and shuts it down as a job's end
// does; answers the name of the error that ended it ("" when none).
std::string RunCase(const std::string& text) {
  ps_harness::Interp interp;
  InterpContext* c = interp.c;
  c->core.VmCap = kVmCap;
  int polls = 0;
  c->host.ProgressProc = EndAfterRounds;
  c->host.ProgressData = &polls;
  // The file layer as a job has it (closefile of a file a filter writes
  // into marks it closed, for one).
  QVRPS_SetIOProcs(&kNoFiles);
  psfinit_(c);
  Exec* e = c->Exec;
  ExecSetStepLimit(e, kStepsPerRound);
  FFs* s = nullptr;
  const PsObject f = ps_harness::TextFile(text, &s);
  std::string error;
  rt_TryBlock blk;
  RT_TRY(blk) {
    ExecPush(e, &f);
    for (int round = 0; round < kRounds && ExecRun(e) == 0; ++round) {
    }
  }
  RT_CATCH(blk) { error = rt_CodeName(blk.code); }
  ExecClear(e);
  ExecResetDeferral(e);
  if (c->TopInputFile == s) c->TopInputFile = nullptr;
  GCO_Discard(s);
  OSTACK_Drop(&c->OperandStack, OSTACK_Size(&c->OperandStack));
  psfile_closeall_(c);
  psffin_(c);
  return error;
}

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

class StreamFuzz : public RuntimeTest {
 protected:
  void BindMore() override {
    Pse_Code(0);
    Psfe_Code(0);
    // Every class the cases may bind, bound once before counting.
    RunCase("1 2 add (x) cvx exec [ 1 ] << /a 1 >> { } forall 1 dict /b 2 put");
    for (const char* seed : kSeeds) RunCase(seed);
  }
};

// Runs the cases the environment asks for (`suite` of them by default):
// run(text) answers whether the case ended with an error; each case must
// give back every block it took.
template <class F>
void RunCases(const char* label, uint64_t suite, F&& run) {
  const uint64_t first = EnvNumber("VOMEX_FUZZ_FIRST", 0);
  const uint64_t cases = EnvNumber("VOMEX_FUZZ_CASES", suite);
  gLastCase = std::getenv("VOMEX_FUZZ_LAST");
  std::signal(SIGALRM, OnWatchdog);
  uint64_t errors = 0;
  for (uint64_t i = first; i < first + cases; ++i) {
    const std::string text = (i & 1) ? Generate(i) : Mutate(i);
    if (gLastCase) {
      if (FILE* out = std::fopen(gLastCase, "wb")) {
        std::fprintf(out, "%% case %llu\n", static_cast<unsigned long long>(i));
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
      }
    }
    alarm(10);
    const int64_t live = rt_LiveBlocks();
    if (run(text)) ++errors;
    alarm(0);
    ASSERT_EQ(rt_LiveBlocks(), live) << "case " << i << " leaked:\n" << text;
  }
  std::printf("%s: %llu cases from %llu, %llu ended with an error\n", label,
              static_cast<unsigned long long>(cases), static_cast<unsigned long long>(first),
              static_cast<unsigned long long>(errors));
}

TEST_F(StreamFuzz, MutatedPrograms) {
  RunCases("stream fuzz", 300, [](const std::string& text) { return !RunCase(text).empty(); });
}

// The same cases as whole jobs (zmusys): start-up's procedure sets, the
// job monitor's error handling (so stopped catches errors and the case
// goes on after them) and its end. Slower; the suite runs a few.
class StreamFuzzJobs : public ApiJobTest {
 protected:
  void BindMore() override {
    ini_SetInt("ZMUMaxVMMB", 24);
    ApiJobTest::BindMore();
    for (size_t k = 0; k < sizeof kSeeds / sizeof *kSeeds; k += 7) RunText(kSeeds[k]);
  }
  void TearDown() override {
    ApiJobTest::TearDown();
    ini_SetInt("ZMUMaxVMMB", kPsDefaultVmCapMB);
  }
};

TEST_F(StreamFuzzJobs, MutatedPrograms) {
  RunCases("stream fuzz (jobs)", 24, [this](const std::string& text) {
    // The job's host polls as the fresh interpreters' does (inside native
    // operations, every round's worth of objects), so that a data procedure
    // that never ends under readhexstring, for one, ends the case.
    int polls = 0;
    const auto host = [&polls](InterpContext* c) {
      c->host.ProgressProc = EndAfterRounds;
      c->host.ProgressData = &polls;
      c->host.ProgressPeriod = kStepsPerRound;
    };
    return RunText(text, host).result != 0;
  });
}

}  // namespace
