// The eexec cipher stream, the procedure streams and the string streams.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "psstream_fixture.h"

namespace {

// The published cipher, written out independently of the stream.
std::string Encrypt(const std::string& plain, uint16_t r = 55665) {
  std::string out;
  for (unsigned char p : plain) {
    const auto c = static_cast<uint8_t>(p ^ (r >> 8));
    r = static_cast<uint16_t>((c + r) * 52845u + 22719u);
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::string Hex(const std::string& bytes, int perLine = 0) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  int n = 0;
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
    if (perLine && (n += 2) % perLine == 0) out.push_back('\n');
  }
  return out;
}

}  // namespace

using PsStreamTest = StreamOpTest;

// ----- eexec ---------------------------------------------------------------------------

TEST_F(PsStreamTest, EexecKnownCipherText) {
  // Four zero lead bytes and a line of text, encrypted with the key 55665.
  const std::string cipher = "\xD9\xD6\x6F\x63\x70\xEB\x70\x2F\x43\x4E\x61\x35\x29\x67\xD5\x07"
                             "\x7D\xA6\x15\x4F\x43\xFE\x98\x7F\x2B\xC8";
  EXPECT_EQ(Encrypt(std::string(4, '\0') + "/Foo 12 def\n(abc) pop\n"), cipher);
  GcoRef<FFsBuf> src(FFsBufNew(cipher.data(), cipher.size()));
  GcoRef<FFsEExec> d(FFsEExecNewDecoder(gco::Up<FFs>(src.get())));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Binary, 1u);
  EXPECT_EQ(ReadAll(gco::Up<FFs>(d.get())), "/Foo 12 def\n(abc) pop\n");
}

TEST_F(PsStreamTest, EexecRoundTripThroughTheEncoder) {
  std::string plain;
  for (int i = 0; i < 3000; ++i) plain.push_back(static_cast<char>((i * 7) & 0xFF));
  GcoRef<FFs> sink(gco::Up<FFs>(FFsBufNewOwnedWriter()));
  {
    GcoRef<FFsEExec> e(FFsEExecNewEncoder(sink.get()));
    ASSERT_TRUE(e);
    FFsWrite(e.get(), plain.data(), static_cast<int64_t>(plain.size()));
    FFsClose(e.get());
  }
  int64_t n = 0;
  uint8_t* data = FFsBufGetData(reinterpret_cast<FFsBuf*>(sink.get()), &n, nullptr);
  const std::string cipher(reinterpret_cast<char*>(data), static_cast<size_t>(n));
  ASSERT_EQ(cipher.size(), plain.size() + 4);
  EXPECT_EQ(cipher, Encrypt(std::string(4, '\0') + plain));
  GcoRef<FFsBuf> src(FFsBufNew(cipher.data(), cipher.size()));
  GcoRef<FFsEExec> d(FFsEExecNewDecoder(gco::Up<FFs>(src.get())));
  ASSERT_TRUE(d);
  EXPECT_EQ(ReadAll(gco::Up<FFs>(d.get())), plain);
}

TEST_F(PsStreamTest, EexecForms) {
  const std::string text = "dup /Private 8 dict dup begin\n/lenIV 4 def\n";
  const std::string cipher = Encrypt("abcd" + text);
  struct Case {
    const char* what;
    std::string input;
    uint32_t binary;
  } cases[] = {
      {"binary", cipher, 1},
      {"hexadecimal, one line", Hex(cipher), 0},
      {"hexadecimal, 64 digits a line", Hex(cipher, 64), 0},
      {"hexadecimal after white space", "\r\n \t" + Hex(cipher, 10), 0},
      {"lower-case hexadecimal", [&] {
         std::string h = Hex(cipher);
         for (char& ch : h) ch = static_cast<char>(std::tolower(ch));
         return h;
       }(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GcoRef<FFsBuf> src(FFsBufNew(c.input.data(), c.input.size()));
    GcoRef<FFsEExec> d(FFsEExecNewDecoder(gco::Up<FFs>(src.get())));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Binary, c.binary);
    EXPECT_EQ(ReadAll(gco::Up<FFs>(d.get())), text);
  }
}

TEST_F(PsStreamTest, EexecLeadingWhiteSpaceIsSkippedEvenInBinary) {
  // Binary cipher text whose first byte is a space: the space is taken for
  // white space before the section, so decryption starts one byte later
  // (encrypters choose lead bytes that avoid this).
  const std::string cipher = " " + Encrypt("wxyzhello");
  GcoRef<FFsBuf> src(FFsBufNew(cipher.data(), cipher.size()));
  GcoRef<FFsEExec> d(FFsEExecNewDecoder(gco::Up<FFs>(src.get())));
  ASSERT_TRUE(d);
  EXPECT_EQ(ReadAll(gco::Up<FFs>(d.get())), "hello");
}

TEST_F(PsStreamTest, EexecDecoderIsRefusedForShortOrUnreadableSources) {
  for (const std::string& input : {std::string(""), std::string("  \n\x01\x02"),
                                   std::string("ABCD12"), std::string("\r\n")}) {
    GcoRef<FFsBuf> src(FFsBufNew(input.data(), input.size()));
    EXPECT_EQ(FFsEExecNewDecoder(gco::Up<FFs>(src.get())), nullptr) << Hex(input);
  }
  EXPECT_EQ(FFsEExecNewDecoder(nullptr), nullptr);
  GcoRef<FFs> writer(gco::Up<FFs>(FFsBufNewOwnedWriter()));
  EXPECT_EQ(FFsEExecNewDecoder(writer.get()), nullptr);
  GcoRef<FFsBuf> reader(FFsBufNew("abcd", 4));
  EXPECT_EQ(FFsEExecNewEncoder(gco::Up<FFs>(reader.get())), nullptr);
}

TEST_F(PsStreamTest, EexecDeliversALineAtATime) {
  // The interpreter reads the plain text a line at a time, so that the
  // decoder takes little more of its source than is read.
  const std::string text = "first line\nsecond\n";
  const std::string cipher = Encrypt("abcd" + text) + "cleartext after";
  GcoRef<FFsBuf> src(FFsBufNew(cipher.data(), cipher.size()));
  GcoRef<FFsEExec> d(FFsEExecNewDecoder(gco::Up<FFs>(src.get())));
  ASSERT_TRUE(d);
  FFs* s = gco::Up<FFs>(d.get());
  ASSERT_TRUE(FFS_Refill(s));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s->ReadPtr), s->ReadLimit - s->ReadPtr), "first ");
  s->ReadPtr = s->ReadLimit;
  ASSERT_TRUE(FFS_Refill(s));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s->ReadPtr), s->ReadLimit - s->ReadPtr), "line\n");
  // The source is positioned right after the bytes decrypted so far.
  FFs* base = gco::Up<FFs>(src.get());
  EXPECT_EQ(base->ReadPtr - base->Buffer, 4 + 11);
}

TEST_F(PsStreamTest, EexecOddFinalHexDigitIsCompletedWithZero) {
  const std::string cipher = Encrypt("abcdXY");
  std::string hex = Hex(cipher);
  hex.pop_back();  // the last byte's low digit is missing
  GcoRef<FFsBuf> src(FFsBufNew(hex.data(), hex.size()));
  GcoRef<FFsEExec> d(FFsEExecNewDecoder(gco::Up<FFs>(src.get())));
  ASSERT_TRUE(d);
  const std::string plain = ReadAll(gco::Up<FFs>(d.get()));
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0], 'X');
  uint16_t r = 55665;
  for (int i = 0; i < 5; ++i) ps_eexec_decrypt(static_cast<uint8_t>(cipher[i]), &r);
  EXPECT_EQ(static_cast<uint8_t>(plain[1]),
            ps_eexec_decrypt(static_cast<uint8_t>(cipher[5] & 0xF0), &r));
}

// ----- string streams ---------------------------------------------------------------------

TEST_F(PsStreamTest, StringStreamOnceAndRepeating) {
  const PsObject abc = Str("abc");
  {
    GcoRef<FFsPsString> once(FFsPsStringNewOnce(&abc));
    EXPECT_EQ(ReadAll(gco::Up<FFs>(once.get())), "abc");
  }
  GcoRef<FFsPsString> rep(FFsPsStringNewRepeating(&abc));
  FFs* s = gco::Up<FFs>(rep.get());
  // The window is the string's own characters, again on every refill.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(FFS_Refill(s));
    EXPECT_EQ(s->ReadPtr, PSSTR_Ptr(&abc));
    EXPECT_EQ(s->ReadLimit - s->ReadPtr, 3);
    s->ReadPtr = s->ReadLimit;
  }
  char buffer[8];
  EXPECT_EQ(FFsRead(s, buffer, 8), 8);
  EXPECT_EQ(std::string(buffer, 8), "abcabcab");
}

TEST_F(PsStreamTest, RepeatingStringStreamOverAnEmptyStringEnds) {
  const PsObject empty = Str("");
  GcoRef<FFsPsString> rep(FFsPsStringNewRepeating(&empty));
  char buffer[4];
  EXPECT_EQ(FFsRead(rep.get(), buffer, 4), 0);
  EXPECT_EQ(rep->super.ReadPtr, nullptr);
}

TEST_F(PsStreamTest, StringStreamRefusesWritingAndNonStrings) {
  const PsObject abc = Str("abc");
  GcoRef<FFsPsString> s(FFsPsStringNewOnce(&abc));
  EXPECT_EQ(ErrorOf([&] { FFsFlushBuffer(s.get()); }), Code(kPse_ioerror));
  const PsObject n = Int(3);
  EXPECT_EQ(ErrorOf([&] { GCO_Discard(FFsPsStringNewOnce(&n)); }), Code(kPse_typecheck));
}

// ----- procedure streams -------------------------------------------------------------------

class ProcStreamTest : public StreamOpTest {
 protected:
  // The procedure the text denotes (an executable array).
  PsObject Proc(const std::string& text) {
    EXPECT_EQ(Run(text), nullptr);
    PsObject p = Top();
    EXPECT_EQ(p.type, kPsArray);
    psopdec_(ctx, 1);
    return p;
  }
  FFsProc* Source(const std::string& text) {
    const PsObject p = Proc(text);
    FFsProc* s = FFsProcNew(&p, ctx);
    EXPECT_NE(s, nullptr);
    return s;
  }
};

TEST_F(ProcStreamTest, SourceDeliversEachStringUntilAnEmptyOne) {
  // The same string each time until the counter runs out.
  psstream_test::S().same = Str("xyz");
  GcoRef<FFsProc> s(Source("{ tick same } "));
  GcoRef<FFs> limited(gco::Up<FFs>(FFsSubNew(gco::Up<FFs>(s.get()), 7, nullptr, 0, FFS_READ)));
  EXPECT_EQ(ReadAll(limited.get()), "xyzxyzx");
  EXPECT_EQ(psstream_test::S().ticks, 3);

  GcoRef<FFsProc> counted(Source("/n 0 def { /n n 1 add def n 3 lt { (ab) } { () } ifelse }"));
  EXPECT_EQ(ReadAll(gco::Up<FFs>(counted.get())), "abab");
  // The end of data is kept: the procedure is not run again.
  psstream_test::S().ticks = 0;
  char b;
  EXPECT_EQ(FFsRead(counted.get(), &b, 1), 0);
  EXPECT_EQ(Depth(), 0);
}

TEST_F(ProcStreamTest, SourceStringsLongerThanTheBuffer) {
  // A 3000-byte string arrives whole (the stream copies it, keeping no
  // pointer into VM).
  const std::string big(3000, 'q');
  psstream_test::S().same = Str(big);
  GcoRef<FFsProc> s(Source("{ same }"));
  ASSERT_TRUE(FFS_Refill(s.get()));
  EXPECT_EQ(s->super.ReadLimit - s->super.ReadPtr, 3000);
  EXPECT_NE(s->super.ReadPtr, PSSTR_Ptr(&psstream_test::S().same));
}

TEST_F(ProcStreamTest, SourceResultMustBeAString) {
  struct Case {
    const char* proc;
    int error;
  } cases[] = {
      {"{ 5 }", kPse_typecheck},
      {"{ }", kPse_typecheck},  // nothing left: no result at all
      {"{ 1 0 undefinedname }", kPse_undefined},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proc);
    GcoRef<FFsProc> s(Source(c.proc));
    EXPECT_EQ(ErrorOf([&] { FFS_Refill(s.get()); }), Code(c.error));
    // The context's own engine is current again, on a sound stack.
    EXPECT_EQ(ctx->Exec, e);
    EXPECT_EQ(s->Running, 0u);
    psopdec_(ctx, Depth());
    ExecClear(e);
  }
  // A string left by the caller below the procedure's results is not taken.
  PsObject callers = Str("caller");
  pspushobj(ctx, callers);
  GcoRef<FFsProc> s(Source("{ }"));
  EXPECT_EQ(ErrorOf([&] { FFS_Refill(s.get()); }), Code(kPse_typecheck));
  EXPECT_EQ(Depth(), 1);
}

TEST_F(ProcStreamTest, ProcedureRunsOnTheInterpretersGraphicsState) {
  GStateRecord own{}, snapshot{};
  ctx->GState = &snapshot;
  ctx->OuterGState = &own;  // as while a device call runs
  psstream_test::S().expectGState = &own;
  psstream_test::S().same = Str("t");
  GcoRef<FFsProc> s(Source("/k 0 def { /k k 1 add def "
                           "k 4 lt { gscheck { same } { () } ifelse } { () } ifelse }"));
  EXPECT_EQ(ReadAll(gco::Up<FFs>(s.get())), "ttt");
  EXPECT_EQ(ctx->GState, &snapshot);
  EXPECT_EQ(ctx->OuterGState, &own);
  // Also when the procedure fails.
  GcoRef<FFsProc> bad(Source("{ nosuchname }"));
  EXPECT_NE(ErrorOf([&] { FFS_Refill(bad.get()); }), nullptr);
  EXPECT_EQ(ctx->GState, &snapshot);
  EXPECT_EQ(ctx->OuterGState, &own);
  ExecClear(e);
  ctx->GState = nullptr;
  ctx->OuterGState = nullptr;
}

// A procedure that reaches the stream it serves finds it busy: reading or
// closing it raises the stream layer's IOError (which the file operators
// report as ioerror), and the stream stays as it was.
TEST_F(ProcStreamTest, ProcedureMayNotReadOrCloseItsOwnStream) {
  const rt_Code busy = FFsError_Code(kErr_IOError);
  for (const char* body : {"{ same readall }", "{ same closestream (ab) }"}) {
    GcoRef<FFsProc> s(Source("{ () }"));
    PsObject self;
    ps_file(&self, gco::Up<FFs>(s.get()));
    psstream_test::S().same = self;
    s->Procedure = Proc(body);
    s->super.Mode = FFS_READ;
    EXPECT_EQ(ErrorOf([&] { FFS_Refill(s.get()); }), busy) << body;
    EXPECT_FALSE(s->super.Closed) << body;
    EXPECT_NE(s->Engine, nullptr) << body;
    EXPECT_EQ(s->super.BusyCount, 0) << body;
    EXPECT_EQ(ctx->Exec, e);
    EXPECT_EQ(ctx->core.CalloutLevel, 0);
    psopdec_(ctx, Depth());
    ExecClear(e);
  }

  GcoRef<FFsProc> t(Source("{ () }"));
  PsObject self;
  ps_file(&self, gco::Up<FFs>(t.get()));
  psstream_test::S().same = self;
  t->Procedure = Proc("{ pop pop same closestream (abc) }");
  t->super.Mode = FFS_WRITE;
  FFsWrite(t.get(), "xy", 2);
  EXPECT_EQ(ErrorOf([&] { FFsFlush(t.get()); }), busy);
  EXPECT_FALSE(t->super.Closed);
  EXPECT_NE(t->Engine, nullptr);
  psopdec_(ctx, Depth());
  ExecClear(e);
  GCO_DisPtr(&t->Engine);  // no last call at its release
}

TEST_F(ProcStreamTest, TargetHandsDataOverInPiecesOfTheBufferString) {
  psstream_test::S().chunk = 4;
  const PsObject p = Proc("{ collect }");
  GcoRef<FFsProc> t(FFsProcNew(&p, ctx));
  t->super.Mode = FFS_WRITE;
  FFsWrite(t.get(), "0123456789", 10);
  FFsFlush(t.get());
  EXPECT_EQ(psstream_test::S().collected, "0123456789");
  FFsClose(t.get());
  // First an empty string and true; then pieces of 4 with true; last an
  // empty string and false.
  const std::vector<bool> flags = {true, true, true, true, false};
  EXPECT_EQ(psstream_test::S().flags, flags);
  EXPECT_EQ(Depth(), 0);
  EXPECT_EQ(t->Engine, nullptr);
}

TEST_F(ProcStreamTest, TargetWithAnEmptyBufferStringIsAnIoerror) {
  psstream_test::S().chunk = 0;
  const PsObject p = Proc("{ collect }");
  GcoRef<FFsProc> t(FFsProcNew(&p, ctx));
  t->super.Mode = FFS_WRITE;
  FFsWrite(t.get(), "ab", 2);
  EXPECT_EQ(ErrorOf([&] { FFsFlush(t.get()); }), Code(kPse_ioerror));
}

TEST_F(ProcStreamTest, ClosingWithoutAnEngineIsSafe) {
  psstream_test::S().chunk = 8;
  const PsObject p = Proc("{ collect }");
  FFsProc* t = FFsProcNew(&p, ctx);
  t->super.Mode = FFS_WRITE;
  FFsWrite(t, "ab", 2);
  FFsFlush(t);
  // The interpreter's engine is gone (as at the end of a job): the last
  // call cannot run, and the stream is still released.
  Exec* saved = ctx->Exec;
  ctx->Exec = nullptr;
  EXPECT_EQ(ErrorOf([&] { FFsClose(t); }), Code(kPse_ioerror));
  EXPECT_EQ(t->Engine, nullptr);
  EXPECT_TRUE(t->super.Closed);
  ctx->Exec = saved;
  GCO_Discard(t);
}

TEST_F(ProcStreamTest, NoStreamWithoutAnEngine) {
  const PsObject p = Proc("{ () }");
  Exec* saved = ctx->Exec;
  ctx->Exec = nullptr;
  EXPECT_EQ(FFsProcNew(&p, ctx), nullptr);
  ctx->Exec = saved;
}
