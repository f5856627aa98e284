// The input preparation: DOS EPS, packet streams, byte-order marks, PFB
// fonts, leading white space, printer-job wrappers and the binary protocol
// decoder; hostile wrapper headers; file-based entry points.
#include <string>
#include <vector>

#include "input_fixture.h"

namespace {

using namespace input_test;

// Kept apart from the text that follows it because a hex escape takes every hex digit after it:
// written in one literal, "\x1b" followed by "E" would be read as a single, longer escape.
const std::string kEsc = "\x1b";
// Nine bytes long; the position arithmetic in ByteAtATimeTakesLittleMoreThanItDelivers counts 9
// for each one dropped.
const std::string kUel = kEsc + "%-12345X";
const std::string kPs = "%!PS-Adobe-3.0\n/x 1 def\nshowpage\n";

using Preparation = InputTest;

// ----- what each wrapper leaves of the input ---------------------------------------------

struct UnwrapCase {
  const char* name;
  std::string input;
  // A refused input is written as the text "<null>", which keeps it apart from an accepted input
  // that yields no bytes: a DOS EPS offset past the end expects "<null>", a length of 0 expects
  // "".
  std::string expected;
};

TEST_F(Preparation, RemovesEachWrapper) {
  const std::string font1 = "%!PS-AdobeFont-1.0: Test\ncurrentfile eexec\n";
  // The explicit length keeps the zero byte and what follows it: 4 bytes up to FF plus the 7 of "
  // binary" make 11. Without it the string would stop after two bytes.
  const std::string font2 = std::string("\x01\x02\x00\xFF binary", 11);
  const std::string font3 = "\ncleartomark\n";
  // In the binary protocol rows, the byte after a quoting 01 comes out with bit 40 hex flipped:
  // "[" (5B) gives 1B, "A" (41) gives 01 and "\" (5C) gives 1C, while an unquoted 04 vanishes. The
  // literal is broken between "c\x01" and "Ad" because A and d are hex digits and would join the
  // escape.
  const std::vector<UnwrapCase> cases = {
      {"plain PostScript", kPs, kPs},
      {"DOS EPS: the PostScript section only, job-like text kept", DosEps("@PJL SET X=1\r\n" + kPs),
       "@PJL SET X=1\r\n" + kPs},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + kPs, kPs},
      {"PFB segments 1, 2, 1 and the end",
       PfbSegment(1, font1) + PfbSegment(2, font2) + PfbSegment(1, font3) + PfbSegment(3),
       font1 + font2 + font3},
      {"PFB-like data whose second byte is not 1", "\x80\x02" + kPs, "\x80\x02" + kPs},
      {"job-language line with CR LF", "@PJL ENTER LANGUAGE=POSTSCRIPT\r\n" + kPs, kPs},
      {"white space before the job-language lines", "\r\n \t @PJL JOB\n@PJL ENTER X\n\n" + kPs,
       kPs},
      {"universal exits around a job: dropped with the job-language lines",
       kUel + "@PJL JOB\r\n@PJL ENTER LANGUAGE=PS\r\n" + kPs + kUel, kPs},
      {"program text on the first line after the job-language lines",
       kUel + "@PJL JOB\r\n@PJL ENTER LANGUAGE=POSTSCRIPT\r\n(line1) =\n(line2) =\n",
       "(line1) =\n(line2) =\n"},
      {"program text right after a universal exit", kUel + "(a) =\n" + kUel + "(b) =",
       "(a) =\n(b) ="},
      {"an escape that does not complete a universal exit is data",
       kUel + "(a)" + kEsc + "%-1234(b)" + kEsc, "(a)" + kEsc + "%-1234(b)" + kEsc},
      {"printer command block at the job start", kUel + "!R! RES; exit;\r\n" + kPs, kPs},
      {"binary protocol: quoted bytes and dropped control bytes",
       kUel + "\x01M" + "a\x01[b\x04" + "c\x01" + "Ad\x01\\",
       "a\x1b" + std::string("bc\x01") + "d\x1c"},
      {"binary protocol switched off by a universal exit",
       "\x01M" + std::string("x\x04") + kUel + "y\x04", "xy\x04"},
      {"01 M after data is data while the protocol waits for a job start",
       kEsc + "E%!PS\n\x01M\x04", kEsc + "E%!PS\n\x01M\x04"},
      {"packet stream: the data packets' contents",
       Packet(1, "ignored") + DataPacket("%!PS\n") + Packet(7, "") + DataPacket("showpage\n"),
       "%!PS\nshowpage\n"},
      {"packet stream beginning a PCL XL stream", DataPacket(") HP-PCL XL;2;0\n"),
       "@PJL ENTER LANGUAGE=PCLXL\r\n) HP-PCL XL;2;0\n"},
      {"empty input", "", ""},
      {"one byte", "%", "%"},
      {"two bytes", "%!", "%!"},
      {"a byte-order mark alone is kept", "\xEF\xBB\xBF", "\xEF\xBB\xBF"},
  };
  for (const UnwrapCase& c : cases) {
    // Names the row in a failure message; the EXPECT below lets the remaining rows run after a
    // mismatch.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Prepared(c.input), c.expected);
  }
}

// Inputs too short for any header answer "not this format" without
// raising, even with no try block around the call.
TEST_F(Preparation, ShortInputsNeedNoTryBlock) {
  // The first two signature bytes are not enough for a yes; with the third, 10, the answer turns
  // to 1.
  EXPECT_EQ(FFsCanonSniff(reinterpret_cast<const uint8_t*>("\xCD\xCA"), 2), 0);
  EXPECT_EQ(FFsCanonSniff(reinterpret_cast<const uint8_t*>("\xCD\xCA\x10"), 3), 1);
  for (const std::string& in : {std::string(), std::string("\xCD"), std::string("\xCD\xCA")}) {
    // Called directly, not through ErrorOf, since the point is that nothing is raised here. The
    // pointer is raw, so the loop has to discard it itself.
    FFs* s = FFSPS_NewOn(Mem(in), 0, nullptr, nullptr, nullptr);
    ASSERT_TRUE(s);
    EXPECT_EQ(ReadAll(s), in);
    GCO_Discard(s);
  }
}

// ----- hostile wrapper headers -----------------------------------------------------------------

TEST_F(Preparation, HostileHeaderLengthsAreCheckedAgainstTheData) {
  const std::string ps = "%!PS\n";
  // For the length past the end, 37 bytes are expected: the 5 of the program, then the 8 and 24
  // bytes that DosEps places behind it. The garbage "xyzzy!" has six bytes, the size of a PFB
  // segment header, so shortness is not what gets it refused. A data packet's payload starts with
  // a zero byte that is not data, which is why a payload of one zero byte adds nothing.
  const std::vector<UnwrapCase> cases = {
      {"DOS EPS offset past the end", DosEps(ps, 0x7FFFFFF0), "<null>"},
      {"DOS EPS offset and length at the 32-bit maximum", DosEps(ps, 0xFFFFFFFF, 0xFFFFFFFF),
       "<null>"},
      {"DOS EPS offset inside its own header", DosEps(ps, 4), "<null>"},
      {"DOS EPS length past the end: cut at the end", DosEps(ps, 30, 0xFFFFFFFF),
       ps + std::string("II*\0\x08\0\0\0", 8) + std::string(24, '\x55')},
      {"DOS EPS length 0", DosEps(ps, 30, 0), ""},
      {"PFB segment longer than the file", PfbSegment(1, "abc", 0xFFFFFFF0) + PfbSegment(3),
       "<null>"},
      {"PFB second segment longer than the file",
       PfbSegment(1, "abc") + PfbSegment(2, "de", 0x7FFFFFFF) + PfbSegment(3), "<null>"},
      {"PFB without an end segment", PfbSegment(1, "abc"), "<null>"},
      {"PFB with a truncated header", PfbSegment(1, "abc") + "\x80\x02\x01", "<null>"},
      {"PFB with an unknown segment type", PfbSegment(1, "abc") + PfbSegment(5, "x"), "<null>"},
      {"PFB with garbage after a segment", PfbSegment(1, "abc") + "xyzzy!", "<null>"},
      {"packet payload longer than the data ends the data",
       Packet(2, std::string("\0abc", 4), 0xFFFF), "abc"},
      {"skipped packet longer than the data ends quietly",
       DataPacket("ab") + Packet(9, "xyz", 0xFFFF), "ab"},
      {"truncated packet header ends quietly", DataPacket("ab") + "\xCD\xCA\x10\x02", "ab"},
      {"data packets without data carry nothing",
       DataPacket("a") + Packet(2, "", 0) + Packet(2, std::string(1, '\0')) + DataPacket("b"),
       "ab"},
  };
  for (const UnwrapCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got;
    // Checked apart from the text: after a raise, got would still be empty and the rows that
    // expect "" would pass unnoticed.
    EXPECT_EQ(ErrorOf([&] { got = Prepared(c.input); }), nullptr);
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(Preparation, PfbAllowsSixteenDataSegmentsAndNoMore) {
  std::string sixteen, expected;
  for (int i = 0; i < 16; ++i) {
    const std::string d(1, static_cast<char>('a' + i));
    // Types alternate 1, 2, 1, 2 from "a" to "p". The seventeenth segment below, "q" of type 1,
    // continues the pattern, so the count is what makes the difference. The end segment does not
    // count towards the sixteen.
    sixteen += PfbSegment(i % 2 ? 2 : 1, d);
    expected += d;
  }
  EXPECT_EQ(Prepared(sixteen + PfbSegment(3)), expected);
  EXPECT_EQ(Prepared(sixteen + PfbSegment(1, "q") + PfbSegment(3)), "<null>");
}

TEST_F(Preparation, MalformedPacketsRaiseIOError) {
  // Each row starts with a good data packet, so the stream is recognised and the fault is met at a
  // later header. The value packet declares 4 bytes and brings 2; unlike a skipped packet cut
  // short, which ends the data quietly, it must raise.
  const std::vector<UnwrapCase> cases = {
      {"a later header without the signature", DataPacket("ab") + std::string(20, 'x'), ""},
      {"a later header without FF FF",
       DataPacket("ab") +
           [] {
             std::string p = Packet(2, "\x00q");
             // Spoils one byte of the FF FF pair after Packet has built the header.
             p[11] = 0;
             return p;
           }(),
       ""},
      {"a short value packet", DataPacket("ab") + Packet(3, "\x07\xD7", 4, 0x0015), ""},
  };
  for (const UnwrapCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Builds the packet reader directly instead of going through FFSPS_NewOn, with a callback that
    // ignores reported values.
    GcoRef<FFsCanon> s(FFsCanonNew(
        Mem(c.input), [](void*, uint32_t) {}, nullptr));
    GCO_Discard(FFsFile(s.get()));  // the reader holds the only use now
    std::string got;
    EXPECT_EQ(ErrorOf([&] { got = ReadAll(gco::Up<FFs>(s.get())); }), Code(kErr_IOError));
    EXPECT_EQ(FFS_GetByte(s.get()), -1);  // and the data stay ended
  }
}

// ----- the packet stream ------------------------------------------------------------------------

TEST_F(Preparation, PacketStreamReportsCopiesRewindsAndRefusesOtherSeeks) {
  std::vector<uint32_t> copies;
  // Captures nothing, so that it converts to a plain function pointer; the vector reaches it
  // through the context argument.
  auto record = [](void* context, uint32_t value) {
    static_cast<std::vector<uint32_t>*>(context)->push_back(value);
  };
  // Both value packets have the same type and id, but the one starting with 07 D7 is reported, its
  // last two bytes 00 03 giving 3. The one starting with 01 02 must not report its 9.
  const std::string in =
      DataPacket(")xl") + Packet(3, std::string("\x07\xD7\x00\x03", 4), -1, 0x0015) +
      Packet(3, std::string("\x01\x02\x00\x09", 4), -1, 0x0015) + DataPacket("end");
  GcoRef<FFs> s(FFSPS_NewOn(Mem(in), 0, nullptr, record, &copies));
  // The packet reader itself is the stream handed out, with no job decoder around it; the
  // job-language line put before the data is therefore still there when read.
  ASSERT_TRUE(SafeCast<FFsCanon>(s.get()));
  const std::string first = ReadAll(s.get());
  EXPECT_EQ(first, "@PJL ENTER LANGUAGE=PCLXL\r\n)xlend");
  // Compared before the rewind, because the second read passes the same value packets again.
  EXPECT_EQ(copies, std::vector<uint32_t>({3}));
  EXPECT_EQ(FFsSeek(s.get(), 0, FFS_BEGIN), 1);
  EXPECT_EQ(ReadAll(s.get()), first);  // a rewind reads the same data again
  EXPECT_EQ(ErrorOf([&] { FFsSeek(s.get(), 5, FFS_CURRENT); }), Code(kErr_Failure));
  EXPECT_EQ(ErrorOf([&] { FFsGetSize(s.get()); }), Code(kErr_AbstractMethod));
  // Pins down that writing raises, but not with which code.
  EXPECT_NE(ErrorOf([&] { FFsWrite(s.get(), "x", 1); }), nullptr);
}

// ----- the job decoder --------------------------------------------------------------------------

TEST_F(Preparation, BadQuotedBytesRaiseIOError) {
  // Three ways to spoil a quoted byte: a character that cannot be quoted, the end of the data
  // right after 01, and a raw control byte, which would merely be dropped if no 01 stood before
  // it.
  for (const std::string& in :
       {kUel + "\x01Mab\x01x", kUel + "\x01Mab\x01", kUel + "\x01Mab\x01\x04"}) {
    SCOPED_TRACE(in);
    EXPECT_EQ(ErrorOf([&] { Prepared(in); }), Code(kErr_IOError));
  }
  // Deep in the data the error comes from a later refill.
  const std::string late = kUel + "\x01M" + std::string(5000, 'a') + "\x01?";
  // Creation stays outside ErrorOf and has to succeed: the 5000 good bytes exceed one refill, so
  // the bad pair is not reached until ReadAll.
  GcoRef<FFs> s(FFSPS_NewOn(Mem(late), 0, nullptr, nullptr, nullptr));
  ASSERT_TRUE(s);
  EXPECT_EQ(ErrorOf([&] { ReadAll(s.get()); }), Code(kErr_IOError));
}

// The bytes decoded do not depend on where refills fall: a job start
// announced at the very end of one refill still drops the job-language
// line at the start of the next, and a decoder that refills after every
// byte decodes what the ordinary one decodes.
TEST_F(Preparation, DecodingDoesNotDependOnRefillBoundaries) {
  std::vector<std::string> inputs = {
      kUel + "@PJL JOB\r\n@PJL ENTER LANGUAGE=PS\r\n" + kPs + kUel + "@PJL EOJ\r\n" + kUel,
      kUel + "\x01M" + "ab\x01[\x04" + kUel + "!R! UNIT C; EXIT;\n" + kPs,
      "@PJL\n\x01Mq\x01Q\x13" + kUel + "\r\n@PJL X\n" + kPs,
  };
  // White space after a universal exit that fills a refill of the 1024-byte
  // buffer (each refill stops at 1016 decoded bytes): the job start it
  // keeps carries over into the next refill.
  inputs.push_back(kUel + std::string(1015, 'x') + kUel + "\r\n@PJL EOJ\r\n" + kPs);
  // Matched to inputs by index, so keep the order the same. In the last pair, 1015 x's and the CR
  // make 1016 bytes, so the refill ends between CR and LF; the line end is kept and the
  // job-language line after it still goes.
  const std::vector<std::string> expected = {
      kPs,
      "ab\x1b" + kPs,
      "q\x11\r\n" + kPs,
      std::string(1015, 'x') + "\r\n" + kPs,
  };
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Prepared(inputs[i]), expected[i]);
    // A fresh source, since decoding uses up the one it reads from.
    GcoRef<FFs> src(Mem(inputs[i]));
    GcoRef<FFsTbcp> slow(FFsTbcpNewByteAtATime(src.get()));
    EXPECT_EQ(ReadAll(gco::Up<FFs>(slow.get())), expected[i]);
  }
}

// After its first refill the byte-at-a-time decoder takes one decoded byte
// (and a dropped universal exit before it) from its source per refill.
TEST_F(Preparation, ByteAtATimeTakesLittleMoreThanItDelivers) {
  const std::string in = kUel + "@PJL JOB\r\n" + std::string(1100, 'a') + kUel + "b";
  GcoRef<FFs> src(Mem(in));
  GcoRef<FFsTbcp> t(FFsTbcpNewByteAtATime(src.get()));
  FFs* s = gco::Up<FFs>(t.get());
  // The constructor has already done the first refill, so there is a window to look at before any
  // call to FFsFillBuffer.
  ASSERT_TRUE(s->ReadPtr);
  std::string got(reinterpret_cast<char*>(s->ReadPtr),
                  static_cast<size_t>(s->ReadLimit - s->ReadPtr));
  EXPECT_EQ(got, std::string(1016, 'a'));  // the first refill fills the whole buffer
  // Marks the window as consumed, so that the next refill brings new bytes; the loop does the same
  // after each step.
  s->ReadPtr = s->ReadLimit;
  std::vector<int64_t> windows;
  while (FFsFillBuffer(s)) {
    windows.push_back(s->ReadLimit - s->ReadPtr);
    got.append(reinterpret_cast<char*>(s->ReadPtr), static_cast<size_t>(s->ReadLimit - s->ReadPtr));
    // The source gave exactly what was decoded, the dropped universal
    // exits and the dropped line.
    const int64_t dropped = got.size() <= 1100 ? 9 + 10 : 9 + 10 + 9;
    // After the first one-byte refill, 1017 bytes are decoded and the source stands at 1017 + 19 =
    // 1036. After the "b" it stands at 1101 + 28 = 1129, the whole input.
    EXPECT_EQ(FFsTell(src.get()), static_cast<int64_t>(got.size()) + dropped);
    s->ReadPtr = s->ReadLimit;
  }
  EXPECT_EQ(got, std::string(1100, 'a') + "b");
  // The first refill took 1016 of the 1100 a's; the other 84 and the "b" make 85 windows of one
  // byte.
  EXPECT_EQ(windows, std::vector<int64_t>(85, 1));
}

// A rewound job reads as it did the first time (the job-language lines
// dropped again); another seek leaves the protocol off.
TEST_F(Preparation, JobDecoderSeeks) {
  const std::string in = "@PJL ENTER LANGUAGE=POSTSCRIPT\r\n\x01M%!PS\x01[\x04 end";
  GcoRef<FFs> s(FFSPS_NewOn(Mem(in), 0, nullptr, nullptr, nullptr));
  ASSERT_TRUE(SafeCast<FFsTbcp>(s.get()));
  EXPECT_EQ(ReadAll(s.get()), "%!PS\x1b end");
  EXPECT_EQ(FFsSeek(s.get(), 0, FFS_BEGIN), 1);
  EXPECT_EQ(ReadAll(s.get()), "%!PS\x1b end");
  // The size is that of the raw input, counting the dropped line and the protocol bytes, not the
  // number of decoded bytes.
  EXPECT_EQ(FFsGetSize(s.get()), static_cast<int64_t>(in.size()));
  // Just behind the 01 M pair, so a read from here never meets the switch that turns the protocol
  // on.
  const int64_t protocolData = static_cast<int64_t>(in.find("%!PS"));
  EXPECT_EQ(FFsSeek(s.get(), protocolData, FFS_BEGIN), 1);
  EXPECT_EQ(SafeCast<FFsTbcp>(s.get())->State, kTbcpOff);
  EXPECT_EQ(ReadAll(s.get()), "%!PS\x01[\x04 end");  // raw: the protocol waits for "01 M"
}

TEST_F(Preparation, JobDecoderTellCountsUnreadBytes) {
  const std::string in = "@PJL X\n%!PS 12345";
  GcoRef<FFs> s(FFSPS_NewOn(Mem(in), 0, nullptr, nullptr, nullptr));
  ASSERT_TRUE(s);
  EXPECT_EQ(FFS_GetByte(s.get()), '%');
  // The input has 17 bytes: 7 in the dropped line and 10 of program. After "%" the position is 8,
  // which leaves the 9 bytes of "!PS 12345" unread, however many the decoder has already buffered.
  EXPECT_EQ(FFsTell(s.get()), static_cast<int64_t>(in.size()) - 9);
  ReadAll(s.get());
  EXPECT_EQ(FFsTell(s.get()), static_cast<int64_t>(in.size()));
}

// ----- streams that cannot seek -----------------------------------------------------------------

TEST_F(Preparation, UnseekableStreamsKeepWhatTheyCannotUnwrap) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // The last row looks like the start of a PFB font and comes back unchanged, whereas marks, white
  // space and job-language lines are removed without seeking. Its literal is split because a, b
  // and c are hex digits.
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF" + kPs, kPs},
      {"  \r\n@PJL ENTER LANGUAGE=POSTSCRIPT\r\n" + kPs, kPs},
      {"\t" + kPs, kPs},
      {"\x80\x01"
       "abc",
       "\x80\x01"
       "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // Declared before the stream so that it is destroyed after it.
    Dribble d(c.input);
    GcoRef<FFs> s(FFSPS_NewOn(d.Open(), 0, nullptr, nullptr, nullptr));
    ASSERT_TRUE(s);
    EXPECT_EQ(ReadAll(s.get()), c.expected);
  }
}

// ----- page selection through the preparation ---------------------------------------------------

const std::string kThreePages =
    "%!PS-Adobe-3.0\n%%Pages: 3\n%%EndComments\n/prolog 1 def\n%%EndProlog\n"
    "%%Page: 1 1\n(one) show\nshowpage\n"
    "%%Page: 2 2\n(two) show\nshowpage\n"
    "%%Page: 3 3\n(three) show\nshowpage\n"
    "%%Trailer\nend\n%%EOF\n";

// The search cannot stop at "%%Pages: 3" in the header, because an "s" stands there where the mark
// has its colon.
std::string Prolog() { return kThreePages.substr(0, kThreePages.find("%%Page: 1")); }
// Takes n from 1 to 3; other values index outside marks. A page runs from its own mark up to the
// next one, so PageText(2) is "%%Page: 2 2", "(two) show" and "showpage" with their line ends, and
// page 3 stops at the trailer.
std::string PageText(int n) {
  const std::string marks[] = {"%%Page: 1", "%%Page: 2", "%%Page: 3", "%%Trailer"};
  const size_t a = kThreePages.find(marks[n - 1]);
  return kThreePages.substr(a, kThreePages.find(marks[n]) - a);
}
std::string Trailer() { return kThreePages.substr(kThreePages.find("%%Trailer")); }

TEST_F(Preparation, SelectsOnePage) {
  // The expected prolog is copied verbatim, so the cut document still says "%%Pages: 3".
  EXPECT_EQ(Prepared(kThreePages, 2), Prolog() + PageText(2) + Trailer());
  EXPECT_EQ(Prepared(kThreePages, 9), Prolog() + PageText(3) + Trailer());  // reduced to the count
  // Zero and negative numbers select nothing and leave the document whole.
  EXPECT_EQ(Prepared(kThreePages, 0), kThreePages);
  EXPECT_EQ(Prepared(kThreePages, -4), kThreePages);
  // With a byte-order mark the page is cut from the program behind it.
  EXPECT_EQ(Prepared("\xEF\xBB\xBF" + kThreePages, 1), Prolog() + PageText(1) + Trailer());
  // A job-language line in front is dropped from the cut document too.
  EXPECT_EQ(Prepared("@PJL ENTER LANGUAGE=POSTSCRIPT\n" + kThreePages, 3),
            Prolog() + PageText(3) + Trailer());
  // A document the scanner refuses runs whole.
  const std::string unstructured = "%!PS-Adobe-2.0\n%%Page: 1 1\nshowpage\n";
  EXPECT_EQ(Prepared(unstructured, 1), unstructured);
}

TEST_F(Preparation, UsesTheScannerItIsGiven) {
  GcoRef<FFs> whole(Mem(kThreePages));
  GcoRef<PsPag> scanner(PsPagNew(whole.get()));
  ASSERT_TRUE(scanner);
  EXPECT_EQ(Prepared(kThreePages, 2, scanner.get()), Prolog() + PageText(2) + Trailer());
  // The remaining use is the test's own: the preparation neither keeps the scanner nor takes over
  // the caller's use of it.
  EXPECT_EQ(GCO_GetUseCount(scanner.get()), 1);
  // A scanner made over a file with a byte-order mark cuts the same file.
  const std::string marked = "\xEF\xBB\xBF" + kThreePages;
  GcoRef<FFs> file(Mem(marked));
  GcoRef<PsPag> markedScanner(PsPagNew(file.get()));
  ASSERT_TRUE(markedScanner);
  EXPECT_EQ(Prepared(marked, 3, markedScanner.get()), Prolog() + PageText(3) + Trailer());
}

// ----- files ------------------------------------------------------------------------------------

TEST_F(Preparation, FilesAreOpenedPreparedAndTested) {
  TempDir dir;
  DiskIOProcs_Install();
  // The PostScript section opens with a space, a tab and a 04 byte, and still has to pass as
  // valid.
  const std::string eps = dir.Add("a.eps", DosEps(" \t\x04%!PS-Adobe-3.0 EPSF-3.0\n"));
  const std::string pjl = dir.Add("b.prn", "\r\n@PJL JOB\r\n" + kPs);
  // The two characters "%!" suffice for a yes; the next file, holding just "%", gets a no.
  const std::string two = dir.Add("c.ps", "%!");
  const std::string one = dir.Add("d.ps", "%");
  const std::string text = dir.Add("e.txt", "hello\n");
  const std::string badQuote = dir.Add("f.prn", kUel + "\x01M\x01?");
  const std::string big = dir.Add("g.ps", kPs + std::string(5000, ' '));
  EXPECT_EQ(FFSPS_IsValid(eps.c_str()), 1);
  EXPECT_EQ(FFSPS_IsValid(pjl.c_str()), 1);
  EXPECT_EQ(FFSPS_IsValid(two.c_str()), 1);
  EXPECT_EQ(FFSPS_IsValid(one.c_str()), 0);
  EXPECT_EQ(FFSPS_IsValid(text.c_str()), 0);
  EXPECT_EQ(FFSPS_IsValid(badQuote.c_str()), 0);  // answered, not raised
  // Adds a suffix to the path of a file that exists, giving a name in the same folder that was
  // never created.
  EXPECT_EQ(FFSPS_IsValid((dir.Add("h", "") + "-missing").c_str()), 0);
  EXPECT_EQ(FFSPS_IsValid(nullptr), 0);
  EXPECT_EQ(FFSPS_New("/nonexistent/file.ps", 0, nullptr, nullptr, nullptr, nullptr, nullptr),
            nullptr);

  std::vector<int32_t> percents;
  // Returning 0 lets the reading go on; the stop callback further down returns 1 to end it.
  auto progress = [](int32_t percent, void* data) {
    static_cast<std::vector<int32_t>*>(data)->push_back(percent);
    return 0;
  };
  GcoRef<FFs> s(FFSPS_New(big.c_str(), 0, nullptr, progress, &percents, nullptr, nullptr));
  ASSERT_TRUE(s);
  EXPECT_EQ(ReadAll(s.get()), kPs + std::string(5000, ' '));
  // An ASSERT, because front() on an empty vector is undefined.
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.front(), 0);
  // Strictly rising values also mean that no percentage is reported twice.
  for (size_t i = 1; i < percents.size(); ++i) EXPECT_GT(percents[i], percents[i - 1]);

  // Lets the report of 0 percent pass, so the stream can be created and the abort is raised while
  // it is being read.
  auto stop = [](int32_t percent, void*) { return percent > 0 ? 1 : 0; };
  GcoRef<FFs> stopped(FFSPS_New(big.c_str(), 0, nullptr, stop, nullptr, nullptr, nullptr));
  ASSERT_TRUE(stopped);
  EXPECT_EQ(ErrorOf([&] { ReadAll(stopped.get()); }), Code(kErr_Abort));
}

}  // namespace
