// The filter operator and writeobject, run as PostScript text through the
// engine.
#include <gtest/gtest.h>

#include <string>

#include "psstream_fixture.h"
#include "streams/ffs_filters.h"
#include "interp/psparse.h"

namespace {

// Taking ints lets a test list bytes above 127 without a narrowing error; the cast keeps the low
// eight bits. Zero bytes survive too, because the string is built byte by byte and not from a C
// string.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

}  // namespace

// The tests push C++ made objects on the operand stack where needed, run PostScript text over
// them, and look at what the stack or the written bytes show. The context lives on between the
// programs of one test, so a test that runs several programs has to clear the operand stack
// itself, and after an error the execution stack as well.
class FilterTest : public StreamOpTest {
 protected:
  // Runs the program and answers the bytes of the string it leaves on top
  // (reading a file it leaves to its end first); an error fails the test.
  std::string Result(const std::string& program) {
    const rt_Code error = Run(program);
    // A non-fatal check is needed here, since the fatal ASSERT macros only work in functions
    // returning void. The "<error>" text below then makes the caller's comparison fail as well,
    // instead of reading the top of an empty stack.
    EXPECT_EQ(error, nullptr) << program << ": " << rt_CodeName(error);
    if (error || Depth() == 0) return "<error>";
    if (Top().type == kPsFile) return ReadAll(TopStream());
    return TopText();
  }
  // The name of the error the program raised ("none" without one).
  std::string ErrorName(const std::string& program) {
    // Whatever the program left on the operand stack stays there, so the caller can inspect the
    // operands and must pop them.
    return rt_CodeName(Run(program));
  }
};

// ----- decoding -------------------------------------------------------------------------

TEST_F(FilterTest, DecodeFiltersOverStrings) {
  struct Case {
    // Some inputs need arithmetic. A lone hex digit is completed with 0, so "4" gives 0x40, which
    // is '@'. In the run-length data \376 is 254 and repeats the next byte 257 - 254 = 3 times,
    // \002 copies the 3 bytes after it, and \200 (128) ends the data, leaving "tail" unread.
    const char* program;
    // For SubFileDecode with a marker string, count 2 over "a;b;c;d" passes two markers through
    // and stops after the second ("a;b;"), while count 0 stops before the first and drops it. With
    // an empty marker the count is a number of bytes, 4 giving "abcd", and 0 means up to the end
    // of the source.
    std::string expected;
  } cases[] = {
      {"(41 42\n43>) /ASCIIHexDecode filter", "ABC"},
      {"(4) /ASCIIHexDecode filter", "@"},
      {"(87cURD]i,\"Ebo80~>) /ASCII85Decode filter", "Hello World!"},
      {"(\\376a\\002xyz\\200tail) /RunLengthDecode filter", "aaaxyz"},
      {"(789ccb48cdc9c9d751c840a200442806d5) /ASCIIHexDecode filter /FlateDecode filter",
       "hello, hello, hello"},
      {"(789ccb48cdc9c9d751c840a200442806d5) /ASCIIHexDecode filter "
       "<< /Predictor 1 >> /FlateDecode filter",
       "hello, hello, hello"},
      {"(data%%EOFafter) 0 (%%EOF) /SubFileDecode filter", "data"},
      {"(abcdef) 4 () /SubFileDecode filter", "abcd"},
      {"(a;b;c;d) 2 (;) /SubFileDecode filter", "a;b;"},
      {"(a;b;c) << /EODCount 0 /EODString (;) >> /SubFileDecode filter", "a"},
      {"(abc;) << >> 0 (;) /SubFileDecode filter", "abc"},
      {"(whole) 0 () /SubFileDecode filter", "whole"},
      {"(4142) /ReusableStreamDecode filter", "4142"},
      {"(4142>) << /Filter /ASCIIHexDecode >> /ReusableStreamDecode filter", "AB"},
      {"(FE61>) << /Filter [/ASCIIHexDecode /RunLengthDecode] >> /ReusableStreamDecode filter",
       "aaa"},
      {"(ab;cd) << /Filter [/SubFileDecode] /DecodeParms [<< /EODCount 0 /EODString (;) >>] >> "
       "/ReusableStreamDecode filter",
       "ab"},
      {"() /ASCIIHexDecode filter", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(Result(c.program), c.expected);
    // Result leaves the filter it read on the stack, so it is popped before the next program runs.
    psopdec_(ctx, Depth());
  }
}

TEST_F(FilterTest, FilterReplacesTheSourceAndIsTracked) {
  // The 1 at the bottom is a sentinel. The operator takes source, dictionary and name and pushes
  // one file, so the depth falls from four to two and the 1 must be untouched beneath.
  ASSERT_EQ(Run("1 (41>) << >> /ASCIIHexDecode filter"), nullptr);
  ASSERT_EQ(Depth(), 2);
  EXPECT_EQ(IntAt(1), 1);
  FFs* s = TopStream();
  // The tracked list owns the filter and the operand adds no use of its own. Popping the object
  // therefore does not close or free the filter; it lives until the list lets it go, as a restore
  // does in later tests.
  EXPECT_TRUE(psobjistracked(ctx, gco::AsGeneric(s)));
  EXPECT_EQ(GCO_GetUseCount(s), 1);  // the tracked list's
  // SafeCast gives null for any other class, so this proves which decoder was built and not merely
  // that some file came back.
  EXPECT_NE(SafeCast<FFsHex>(s), nullptr);
  EXPECT_EQ(ReadAll(s), "A");
}

TEST_F(FilterTest, PredictorOneBuildsAPlainDecoder) {
  // The class on top tells which layer the reader meets first: predictor 1 adds none, 12 puts the
  // PNG stage over the decoder, and 2 puts the TIFF stage there. The earlier filters are left on
  // the stack, which does no harm because TopStream looks only at the top.
  ASSERT_EQ(Run("() << /Predictor 1 >> /FlateDecode filter"), nullptr);
  EXPECT_NE(SafeCast<FFsFlate>(TopStream()), nullptr);
  ASSERT_EQ(Run("() << /Predictor 12 /Columns 3 >> /FlateDecode filter"), nullptr);
  EXPECT_NE(SafeCast<FFsPngPre>(TopStream()), nullptr);
  ASSERT_EQ(Run("() << /Predictor 2 /Columns 3 /Colors 3 >> /LZWDecode filter"), nullptr);
  EXPECT_NE(SafeCast<FFsTiffP2>(TopStream()), nullptr);
}

TEST_F(FilterTest, ReusableDataCanBeReadAgain) {
  ASSERT_EQ(Run("(414243>) << /Filter /ASCIIHexDecode >> /ReusableStreamDecode filter"), nullptr);
  FFs* s = TopStream();
  EXPECT_EQ(ReadAll(s), "ABC");
  // The first read runs to the end of the data, so equal text after the reset shows that the
  // decoded bytes were kept; the source string itself went through ASCIIHexDecode only on the way
  // in.
  FFsReset(s);
  EXPECT_EQ(ReadAll(s), "ABC");
}

// ----- errors ---------------------------------------------------------------------------

TEST_F(FilterTest, ParameterErrors) {
  struct Case {
    // The expected error depends on the parameter and cannot be guessed from the kind of mistake:
    // /Colors -1 is a typecheck but /Colors 0 a rangecheck, and a negative /Rows is a typecheck
    // where a negative CCITT /Columns is a rangecheck. Code that shares parameter reading between
    // filters has to keep these differences.
    const char* program;
    // The limitcheck cases guard the row size arithmetic. 2,000,000,000 columns of 4 colors at 16
    // bits are 128,000,000,000 bits, or 16,000,000,000 bytes a row, which a 32-bit product would
    // wrap to a small, plausible number.
    const char* error;
  } cases[] = {
      {"(abc) /Foo filter", "undefined"},
      {"(abc) /asciihexdecode filter", "undefined"},
      {"(abc) (ASCIIHexDecode) filter", "typecheck"},
      {"/ASCIIHexDecode filter", "stackunderflow"},
      {"5 /ASCIIHexDecode filter", "typecheck"},
      {"[1 2] /ASCIIHexDecode filter", "typecheck"},
      // Predictors.
      {"(x) << /Predictor 5 >> /FlateDecode filter", "typecheck"},
      {"(x) << /Predictor (2) >> /FlateDecode filter", "typecheck"},
      {"(x) << /Predictor 12 /Colors -1 >> /FlateDecode filter", "typecheck"},
      {"(x) << /Predictor 12 /Colors 0 >> /FlateDecode filter", "rangecheck"},
      {"(x) << /Predictor 12 /Columns 0 >> /FlateDecode filter", "rangecheck"},
      {"(x) << /Predictor 12 /BitsPerComponent 3 >> /FlateDecode filter", "rangecheck"},
      {"(x) << /Predictor 2 /BitsPerComponent 4 >> /LZWDecode filter", "rangecheck"},
      {"(x) << /Predictor 15 /Columns 2000000000 /Colors 4 /BitsPerComponent 16 >> "
       "/FlateDecode filter",
       "limitcheck"},
      {"(x) << /Predictor 15 /Colors 2000000000 /BitsPerComponent 16 >> /FlateDecode filter",
       "limitcheck"},
      {"(x) << /EarlyChange true >> /LZWDecode filter", "typecheck"},
      // CCITT fax.
      {"(x) << /Rows -1 >> /CCITTFaxDecode filter", "typecheck"},
      {"(x) << /Columns 0 >> /CCITTFaxDecode filter", "rangecheck"},
      {"(x) << /Columns -5 >> /CCITTFaxDecode filter", "rangecheck"},
      {"(x) << /Columns 2000000 >> /CCITTFaxDecode filter", "limitcheck"},
      {"(x) << /BlackIs1 1 >> /CCITTFaxDecode filter", "typecheck"},
      // SubFileDecode.
      {"(x) << /EODCount 0 >> /SubFileDecode filter", "typecheck"},
      {"(x) << /EODString (a) >> /SubFileDecode filter", "typecheck"},
      {"(x) << /EODCount -1 /EODString (a) >> /SubFileDecode filter", "typecheck"},
      {"(x) << /EODCount 0 /EODString /a >> /SubFileDecode filter", "typecheck"},
      {"(x) -1 (a) /SubFileDecode filter", "typecheck"},
      {"(x) (a) /SubFileDecode filter", "typecheck"},
      {"(x) 5 /SubFileDecode filter", "typecheck"},
      // ReusableStreamDecode.
      {"(x) << /Filter 5 >> /ReusableStreamDecode filter", "typecheck"},
      {"(x) << /Filter [/ASCIIHexDecode 5] >> /ReusableStreamDecode filter", "typecheck"},
      {"(x) << /Filter /ASCIIHexEncode >> /ReusableStreamDecode filter", "undefined"},
      {"(x) << /Filter /Nonesuch >> /ReusableStreamDecode filter", "undefined"},
      {"(x) << /Filter /FlateDecode /DecodeParms 5 >> /ReusableStreamDecode filter", "typecheck"},
      {"(x) << /Filter /FlateDecode /DecodeParms << /Predictor 5 >> >> "
       "/ReusableStreamDecode filter",
       "typecheck"},
      {"(x) << /Filter /SubFileDecode >> /ReusableStreamDecode filter", "typecheck"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const int32_t before = Depth();
    EXPECT_EQ(ErrorName(c.program), c.error);
    // The operands stay for the error handler.
    EXPECT_GE(Depth(), before);
    psopdec_(ctx, Depth());
    // A program stopped by an error can leave unfinished work on the execution stack; it is
    // dropped here so that the next case does not continue it.
    ExecClear(e);
  }
}

TEST_F(FilterTest, OperandsStayAfterAnError) {
  EXPECT_EQ(ErrorName("(x) << /Rows -1 >> /CCITTFaxDecode filter"), "typecheck");
  // Name, dictionary and string are all back in their original order, so the operator may not
  // consume an operand before the parameters have been accepted.
  ASSERT_EQ(Depth(), 3);
  EXPECT_EQ(Top().type, kPsName);
  EXPECT_EQ(Top(1).type, kPsDict);
  EXPECT_EQ(Top(2).type, kPsString);
}

TEST_F(FilterTest, EncoderParameterErrors) {
  struct Case {
    // The target file is not part of the text. That is why /DCTEncode alone is a typecheck and no
    // stackunderflow: the file lies where the dictionary is expected. For the limitcheck, 60,000 x
    // 60,000 x 4 is 14,400,000,000 bytes, well beyond 32 bits.
    const char* program;
    const char* error;
  } cases[] = {
      {"-1 /RunLengthEncode filter", "rangecheck"},
      {"33554432 /RunLengthEncode filter", "limitcheck"},
      {"(8) /RunLengthEncode filter", "typecheck"},
      {"/DCTEncode filter", "typecheck"},
      {"<< /Columns 0 /Rows 1 /Colors 1 >> /DCTEncode filter", "typecheck"},
      {"<< /Columns 1 /Rows 0 /Colors 1 >> /DCTEncode filter", "typecheck"},
      {"<< /Columns 1 /Rows 1 /Colors 5 >> /DCTEncode filter", "typecheck"},
      {"<< /Columns 60000 /Rows 60000 /Colors 4 >> /DCTEncode filter", "limitcheck"},
      {"<< /Columns 0 >> /CCITTFaxEncode filter", "rangecheck"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    // Pushed before the program runs, so that the file lies beneath the parameters, as the
    // encoders expect it.
    pspushobj(ctx, WriterFile());
    EXPECT_EQ(ErrorName(c.program), c.error);
    psopdec_(ctx, Depth());
    ExecClear(e);
  }
}

TEST_F(FilterTest, FileEndpointsMustBeOpenAndOfTheRightDirection) {
  // Two kinds of refusal are told apart: an open file of the wrong direction is an
  // invalidfileaccess, while a file that can no longer be used is an ioerror.
  const PsObject reader = ReaderFile("41>");
  pspushobj(ctx, reader);
  EXPECT_EQ(ErrorName("/ASCIIHexEncode filter"), "invalidfileaccess");
  psopdec_(ctx, Depth());
  pspushobj(ctx, WriterFile());
  EXPECT_EQ(ErrorName("/ASCIIHexDecode filter"), "invalidfileaccess");
  psopdec_(ctx, Depth());
  // The same object is pushed again after its stream is closed, so only the open state differs
  // from a valid source.
  FFsClose(reader.value.file);
  pspushobj(ctx, reader);
  EXPECT_EQ(ErrorName("/ASCIIHexDecode filter"), "ioerror");
  psopdec_(ctx, Depth());
  PsObject none;
  // A file object without a stream counts as a closed file and must be caught before the stream is
  // used.
  ps_file(&none, nullptr);
  pspushobj(ctx, none);
  EXPECT_EQ(ErrorName("/ASCIIHexDecode filter"), "ioerror");
}

TEST_F(FilterTest, ChainsOfFiltersAreBounded) {
  // Each filter over the last: refills would nest as deep as the chain.
  EXPECT_EQ(ErrorName("(x) 100 { /ASCIIHexDecode filter } repeat"), "limitcheck");
  psopdec_(ctx, Depth());
  ExecClear(e);
  // Thirty pass-through filters and the hex decoder make a chain of 31, which must still work; the
  // bound therefore lies somewhere above 31 and below 101.
  EXPECT_EQ(Result("(41>) 30 { 0 () /SubFileDecode filter } repeat /ASCIIHexDecode filter"), "A");
}

TEST_F(FilterTest, ReusableStreamOfAnEndlessSourceIsALimitcheck) {
  // The cap is 4 MiB, 4,194,304 bytes. The source hands out 60,000 bytes a call and never an empty
  // string, so collecting it has to stop by the 70th call at the latest (4,200,000 bytes). Without
  // the check against the cap the operator would not return.
  ps_vmsetcap(ctx, int64_t{4} << 20);
  psstream_test::S().same = Str(std::string(60000, 'z'));
  EXPECT_EQ(ErrorName("{ same } /ReusableStreamDecode filter"), "limitcheck");
  psopdec_(ctx, Depth());
  // In the next program the counter reaches 3 on the third call, which returns the empty string
  // that ends a procedure source; two calls of 60,000 bytes make the 120,000.
  ExecClear(e);
  // Within the cap the data are kept.
  EXPECT_EQ(Result("/k 0 def { /k k 1 add def k 3 lt { same } { () } ifelse } "
                   "/ReusableStreamDecode filter").size(),
            120000u);
}

TEST_F(FilterTest, ReusableFiltersAliveShareTheVmCap) {
  // Room for three filters of 300,000 bytes, not for four; each one alone
  // fits.
  ps_vmsetcap(ctx, ps_vmbytes(ctx) + 1000000);
  psstream_test::S().same = Str(std::string(60000, 'z'));
  // Running mk builds a filter from five calls of 60,000 bytes, since the sixth call finds k at 6
  // and returns the end. Three filters make 900,000 of the 1,000,000 bytes of room, and a fourth
  // would need 1,200,000. The cap must thus count the data of living filters together.
  ASSERT_EQ(Run("/mk { /k 0 def { /k k 1 add def k 6 lt { same } { () } ifelse } "
                "/ReusableStreamDecode filter } def"),
            nullptr);
  // Taken after mk is defined and before the save, so the later differences measure the filters,
  // and mk itself survives the restore for the last check.
  const int64_t before = ps_vmbytes(ctx);
  pssave_(ctx);
  ASSERT_EQ(Run("mk mk mk"), nullptr);
  EXPECT_GE(ps_vmbytes(ctx) - before, 900000);
  EXPECT_EQ(ErrorName("mk"), "limitcheck");
  psopdec_(ctx, Depth());
  ExecClear(e);
  // What the filters held goes back when they go.
  psrestor_(ctx, 1);
  // The margin is smaller than the data of a single filter, so one filter left behind would show.
  // The final mk then proves that the room can really be used again.
  EXPECT_LT(ps_vmbytes(ctx) - before, 100000);
  EXPECT_EQ(Result("mk").size(), 300000u);
}

TEST_F(FilterTest, FiltersClosedOtherwiseGiveTheirBuffersBackWhenRoomRunsShort) {
  // A filter closed other than by closefile (a decoder closes itself at the
  // end of its data) still counts its buffer; once room runs short, what
  // such filters no longer hold is given back before VMerror is raised.
  pssave_(ctx);
  ASSERT_EQ(Run("/src (41>) def src /ASCIIHexDecode filter closestream"), nullptr);
  // One closed filter already exists at this point, so the next difference is the cost of one more
  // filter and nothing else.
  const int64_t base = ps_vmbytes(ctx);
  ASSERT_EQ(Run("src /ASCIIHexDecode filter closestream"), nullptr);
  const int64_t one = ps_vmbytes(ctx) - base;
  // More than 1 KB remains counted although the filter is closed, which shows that closing it this
  // way does not return the buffer at once.
  EXPECT_GT(one, 1024);
  ASSERT_EQ(Run("200 { src /ASCIIHexDecode filter closestream } repeat"), nullptr);
  // Leaves room for just one more filter. The 100 that follow can only succeed if buffers of the
  // closed ones are reclaimed on the way.
  const int64_t cap = ps_vmbytes(ctx) + one;
  ps_vmsetcap(ctx, cap);
  EXPECT_EQ(Run("100 { src /ASCIIHexDecode filter closestream } repeat"), nullptr);
  EXPECT_LE(ps_vmbytes(ctx), cap);
  // Open filters have nothing to give back.
  EXPECT_EQ(ErrorName("1000 { src /ASCIIHexDecode filter pop } repeat"), "VMerror");
  // In the loop above, pop only drops the operand; the filters stay open and tracked, so there is
  // nothing to reclaim and the cap is reached. The refused filter must not push the count past it.
  EXPECT_LE(ps_vmbytes(ctx), cap);
  psopdec_(ctx, Depth());
  ExecClear(e);
  psrestor_(ctx, 1);
}

// ----- procedure sources and targets, and files ------------------------------------------

TEST_F(FilterTest, ProcedureSources) {
  psstream_test::S().same = Str("4142");
  struct Case {
    // An empty string from the procedure ends the source, and the filters must join the pieces
    // across calls. Seven bytes of "abc" take three calls (3 + 3 + 1). Five bytes of the repeated
    // "4142" are "41424", whose odd last digit decodes as 0x40 and gives "AB@", while six bytes
    // are "414241" and give "ABA".
    const char* program;
    std::string expected;
  } cases[] = {
      {"{ (abc) } 7 () /SubFileDecode filter", "abcabca"},
      {"/n 0 def { /n n 1 add def n 3 lt { (34) } { () } ifelse } /ASCIIHexDecode filter", "44"},
      {"{ same } 6 () /SubFileDecode filter /ASCIIHexDecode filter", "ABA"},
      {"{ same } 5 () /SubFileDecode filter /ASCIIHexDecode filter", "AB@"},
      {"/n 0 def { /n n 1 add def n 2 lt { (FE61) } { (>) } ifelse } /ASCIIHexDecode filter "
       "/RunLengthDecode filter",
       "aaa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(Result(c.program), c.expected);
    psopdec_(ctx, Depth());
  }
}

TEST_F(FilterTest, ProcedureSourceErrorsComeWhenReading) {
  // Creating the filter does not run the procedure, so its wrong result, an integer in place of a
  // string, goes unnoticed until the first read.
  ASSERT_EQ(Run("{ 5 } /ASCIIHexDecode filter"), nullptr);
  FFs* s = TopStream();
  EXPECT_EQ(ErrorOf([&] { ReadAll(s); }), Code(kPse_typecheck));
  // The error leaves through a procedure call made in the middle of a read. The context must point
  // at the same execution state as before, or later programs would run on the wrong one.
  EXPECT_EQ(ctx->Exec, e);
}

TEST_F(FilterTest, EncryptDecodeFilter) {
  // "abcd" as lead bytes and "(ok)" encrypted, in hexadecimal.
  EXPECT_EQ(Result("(B8588DA5\n45FCE07E) /EncryptDecode filter"), "(ok)");
  psopdec_(ctx, Depth());
  // This error comes from the operator itself and not from a later read: three bytes cannot supply
  // the four lead bytes.
  EXPECT_EQ(ErrorName("(abc) /EncryptDecode filter"), "ioerror");
}

TEST_F(FilterTest, FiltersOverTheCurrentFile) {
  // The scanner goes on right after the data the filter took.
  struct Case {
    // Filter and scanner share one stream, so the position has to be exact on both sides. The
    // scanner takes the single white space after readall; if it did not, the five byte case would
    // yield " 1234". Nor may the filter read ahead past its end, or the string that follows would
    // be lost.
    const char* program;
    std::vector<std::string> strings;
  } cases[] = {
      {"currentfile /ASCIIHexDecode filter readall 48 49\n>(after)", {"HI", "after"}},
      {"currentfile 0 (%%EOF) /SubFileDecode filter readall\nline 1\n%%EOF (next)",
       {"line 1\n", "next"}},
      {"currentfile /ASCII85Decode filter readall 87cURD]i,\"Ebo80~>(z)", {"Hello World!", "z"}},
      {"currentfile 5 () /SubFileDecode filter readall 12345(6)", {"12345", "6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    ASSERT_EQ(Run(c.program), nullptr);
    ASSERT_EQ(Depth(), static_cast<int32_t>(c.strings.size()));
    // The expected strings are listed from the bottom of the stack up, while Top counts from the
    // top down: with two strings, i = 0 looks at Top(1).
    for (size_t i = 0; i < c.strings.size(); ++i)
      EXPECT_EQ(Text(Top(static_cast<int32_t>(c.strings.size() - 1 - i))), c.strings[i]);
    psopdec_(ctx, Depth());
  }
}

TEST_F(FilterTest, EncodersRoundTrip) {
  std::string data;
  // Every seventh byte is 'x' and the others step by 13 modulo 256, so the data mix a recurring
  // byte with values from the whole range, including zero and those above 127.
  for (int i = 0; i < 5000; ++i) data.push_back(static_cast<char>((i % 7 == 0) ? 'x' : i * 13));
  // Parameters that shape the code stream have to agree on both sides, hence /EarlyChange 0 and /K
  // -1 appear in both columns. The fax widths of 8 and 16 pixels are 1 and 2 bytes a row; both
  // divide 5000, so no row is left incomplete.
  const struct {
    const char* encode;
    const char* decode;
  } pairs[] = {
      {"/ASCIIHexEncode filter", "/ASCIIHexDecode filter"},
      {"/ASCII85Encode filter", "/ASCII85Decode filter"},
      {"/LZWEncode filter", "/LZWDecode filter"},
      {"<< /EarlyChange 0 >> /LZWEncode filter", "<< /EarlyChange 0 >> /LZWDecode filter"},
      {"0 /RunLengthEncode filter", "/RunLengthDecode filter"},
      {"100 /RunLengthEncode filter", "/RunLengthDecode filter"},
      {"/FlateEncode filter", "/FlateDecode filter"},
      {"/NullEncode filter", "0 () /SubFileDecode filter"},
      {"<< /Columns 8 >> /CCITTFaxEncode filter", "<< /Columns 8 >> /CCITTFaxDecode filter"},
      {"<< /Columns 16 /K -1 >> /CCITTFaxEncode filter",
       "<< /Columns 16 /K -1 >> /CCITTFaxDecode filter"},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.encode);
    pspushobj(ctx, WriterFile());
    ASSERT_EQ(Run(p.encode), nullptr);
    FFs* enc = TopStream();
    FFsWrite(enc, data.data(), static_cast<int64_t>(data.size()));
    // Closing writes out what the encoder still buffers together with its end marker, so it must
    // come before Written; otherwise the encoded data would be cut short.
    FFsClose(enc);
    psopdec_(ctx, 1);
    const std::string encoded = Written();
    EXPECT_FALSE(encoded.empty());
    pspushobj(ctx, ReaderFile(encoded));
    ASSERT_EQ(Run(p.decode), nullptr);
    EXPECT_EQ(ReadAll(TopStream()), data);
    psopdec_(ctx, Depth());
  }
}

TEST_F(FilterTest, DctEncoderAndDecoder) {
  std::string pixels;
  // A block of 16 x 8 pixels in one flat color (200, 40, 40), 384 bytes in all. Without edges the
  // lossy coding stays close to the input.
  for (int i = 0; i < 16 * 8 * 3; ++i) pixels.push_back(static_cast<char>(i % 3 == 0 ? 200 : 40));
  pspushobj(ctx, WriterFile());
  ASSERT_EQ(Run("<< /Columns 16 /Rows 8 /Colors 3 >> /DCTEncode filter"), nullptr);
  FFs* enc = TopStream();
  FFsWrite(enc, pixels.data(), static_cast<int64_t>(pixels.size()));
  FFsClose(enc);
  psopdec_(ctx, 1);
  const std::string jpeg = Written();
  ASSERT_GE(jpeg.size(), 4u);
  // FF D8 is the marker that starts a JPEG stream.
  EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
  pspushobj(ctx, ReaderFile(jpeg));
  ASSERT_EQ(Run("<< /Columns 99 >> /DCTDecode filter"), nullptr);  // no entry is read
  const std::string decoded = ReadAll(TopStream());
  ASSERT_EQ(decoded.size(), pixels.size());
  // JPEG does not give the exact bytes back, so they may differ by 12. The casts to uint8_t
  // matter: where char is signed, 200 would otherwise be compared as -56.
  for (size_t i = 0; i < decoded.size(); ++i)
    EXPECT_NEAR(static_cast<uint8_t>(decoded[i]), static_cast<uint8_t>(pixels[i]), 12) << i;
}

TEST_F(FilterTest, ProcedureTargets) {
  psstream_test::S().chunk = 3;
  ASSERT_EQ(Run("{ collect } /ASCIIHexEncode filter"), nullptr);
  FFs* enc = TopStream();
  FFsWrite(enc, "AB", 2);
  FFsClose(enc);
  EXPECT_EQ(psstream_test::S().collected, "4142>");
  ASSERT_FALSE(psstream_test::S().flags.empty());
  // The flag tells the procedure whether more data will follow, so the call made by the close has
  // to carry false.
  EXPECT_EQ(psstream_test::S().flags.back(), false);
  // Only the filter is left: the procedure calls made while writing and closing must not leave
  // anything on the caller's operand stack.
  EXPECT_EQ(Depth(), 1);
}

TEST_F(FilterTest, RestoreReleasesProcedureTargetsWithoutRunningThem) {
  // The level's storage (the procedure among it) goes with the filter: the
  // filter's last flush must not run the procedure any more.
  pssave_(ctx);
  ASSERT_EQ(Run("{ collect } /ASCIIHexEncode filter"), nullptr);
  // Two bytes stay in the filter's buffer, so there is unwritten data when the restore releases
  // it. Without pending data the test would prove nothing.
  FFsWrite(TopStream(), "AB", 2);
  psopdec_(ctx, Depth());
  ExecClear(e);
  psrestor_(ctx, 1);
  EXPECT_TRUE(psstream_test::S().flags.empty());
  // A global procedure outlives the level, but nothing runs while the
  // level's tracked objects are released.
  pssave_(ctx);
  // Global allocation is on just for the procedure and off again before the filter is made, so the
  // filter belongs to the saved level and the procedure does not.
  VmStateSetGlobal(ps_vmstate(ctx), 1);
  ASSERT_EQ(Run("{ collect }"), nullptr);
  VmStateSetGlobal(ps_vmstate(ctx), 0);
  ASSERT_EQ(Run("/ASCIIHexEncode filter"), nullptr);
  FFsWrite(TopStream(), "AB", 2);
  psopdec_(ctx, Depth());
  ExecClear(e);
  psrestor_(ctx, 1);
  EXPECT_TRUE(psstream_test::S().flags.empty());
  EXPECT_EQ(psstream_test::S().collected, "");
}

// ----- global VM ------------------------------------------------------------------------------

TEST_F(FilterTest, GlobalFiltersMayNotUseLocalStorage) {
  pssave_(ctx);
  // Global objects outlive a restore, so a global filter over local storage would be left pointing
  // at released memory. Both operands are made while allocation is local, the procedure beneath
  // the string.
  ASSERT_EQ(Run("{ () } (41>)"), nullptr);
  VmStateSetGlobal(ps_vmstate(ctx), 1);
  EXPECT_EQ(ErrorName("/ASCIIHexDecode filter"), "invalidaccess");
  // Takes off the name and the string that the error left, which uncovers the procedure as the
  // source for the second check.
  psopdec_(ctx, 2);
  ExecClear(e);
  EXPECT_EQ(ErrorName("/ASCIIHexDecode filter"), "invalidaccess");
  psopdec_(ctx, Depth());
  ExecClear(e);
  // So may a local filter (which may read local storage).
  VmStateSetGlobal(ps_vmstate(ctx), 0);
  ASSERT_EQ(Run("(41>) /ASCIIHexDecode filter"), nullptr);
  VmStateSetGlobal(ps_vmstate(ctx), 1);
  EXPECT_EQ(ErrorName("/ASCIIHexDecode filter"), "invalidaccess");
  psopdec_(ctx, Depth());
  ExecClear(e);
  // Global storage is fine.
  EXPECT_EQ(Result("(41>) /ASCIIHexDecode filter 0 () /SubFileDecode filter"), "A");
  psopdec_(ctx, Depth());
  VmStateSetGlobal(ps_vmstate(ctx), 0);
  psrestor_(ctx, 1);
}

// ----- writeobject ------------------------------------------------------------------------------

class WriteObjectTest : public FilterTest {
 protected:
  // The sequence the program writes (it finds the target file first).
  std::string Written(const std::string& program, int format = 1) {
    // The format decides the first byte and the byte order of what follows. It is set on every
    // call, so a case does not depend on the one before it.
    VmStateSetObjectFormat(ps_vmstate(ctx), static_cast<uint32_t>(format));
    pspushobj(ctx, WriterFile());
    const rt_Code error = Run(program);
    EXPECT_EQ(error, nullptr) << program << ": " << rt_CodeName(error);
    // A successful writeobject consumes file, object and tag and leaves no result.
    EXPECT_EQ(Depth(), 0);
    psopdec_(ctx, Depth());
    ExecClear(e);
    // The overload with a program hides the inherited one, so the base class has to be named to
    // fetch the bytes.
    return FilterTest::Written();
  }
  std::string WriteError(const std::string& program, int format = 1) {
    VmStateSetObjectFormat(ps_vmstate(ctx), static_cast<uint32_t>(format));
    pspushobj(ctx, WriterFile());
    std::string name = rt_CodeName(Run(program));
    psopdec_(ctx, Depth());
    ExecClear(e);
    return name;
  }
};

TEST_F(WriteObjectTest, Records) {
  struct Case {
    // A short sequence has a header of 4 bytes: format byte, number of top objects, and the total
    // length in 16 bits. Records of 8 bytes follow: type (plus 128 if executable), tag, a 16-bit
    // length and a 32-bit value. "1 0 writeobject" is thus 4 + 8 = 12 bytes long.
    const char* program;
    // The format byte is 127 plus this number. Formats 1 and 3 put the high byte first, 2 and 4
    // the low byte, in the header as well as in the records.
    int format;
    // Offsets count from the end of the header, and texts come after all the records. In "[1 [2 3]
    // 4]" the top record fills 0 to 7, its three elements start at 8 and the inner array's at 8 +
    // 3 x 8 = 32; six records and the header make 52 bytes. A dictionary's length counts keys and
    // values separately, so one entry gives 2.
    std::string expected;
  } cases[] = {
      {"1 0 writeobject", 1, Bytes({128, 1, 0, 12, 1, 0, 0, 0, 0, 0, 0, 1})},
      {"1 0 writeobject", 2, Bytes({129, 1, 12, 0, 1, 0, 0, 0, 1, 0, 0, 0})},
      {"-2 7 writeobject", 3, Bytes({130, 1, 0, 12, 1, 7, 0, 0, 255, 255, 255, 254})},
      {"1.0 0 writeobject", 1, Bytes({128, 1, 0, 12, 2, 0, 0, 0, 0x3F, 0x80, 0, 0})},
      {"-0.5 0 writeobject", 4, Bytes({131, 1, 12, 0, 2, 0, 0, 0, 0, 0, 0, 0xBF})},
      {"true 255 writeobject", 1, Bytes({128, 1, 0, 12, 4, 255, 0, 0, 0, 0, 0, 1})},
      {"null 0 writeobject", 1, Bytes({128, 1, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"mark 0 writeobject", 1, Bytes({128, 1, 0, 12, 10, 0, 0, 0, 0, 0, 0, 0})},
      {"/abc 0 writeobject", 1, Bytes({128, 1, 0, 15, 3, 0, 0, 3, 0, 0, 0, 8, 'a', 'b', 'c'})},
      {"/abc cvx 0 writeobject", 1,
       Bytes({128, 1, 0, 15, 0x83, 0, 0, 3, 0, 0, 0, 8, 'a', 'b', 'c'})},
      {"(hi) 0 writeobject", 2, Bytes({129, 1, 14, 0, 5, 0, 2, 0, 8, 0, 0, 0, 'h', 'i'})},
      // Operators (and everything a sequence cannot hold) are null.
      {"/add load 0 writeobject", 1, Bytes({128, 1, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"[] 0 writeobject", 1, Bytes({128, 1, 0, 12, 9, 0, 0, 0, 0, 0, 0, 8})},
      // The top array's element records are consecutive.
      {"[1 [2 3] 4] 0 writeobject", 1,
       Bytes({128, 1, 0, 52,                                      //
              9, 0, 0, 3, 0, 0, 0, 8,                             // [ ... ] at 8
              1, 0, 0, 0, 0, 0, 0, 1,                             // 1
              9, 0, 0, 2, 0, 0, 0, 32,                            // [2 3] at 32
              1, 0, 0, 0, 0, 0, 0, 4,                             // 4
              1, 0, 0, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0, 3})},  // 2 3
      {"<< /k 1 >> 0 writeobject", 1,
       Bytes({128, 1, 0, 29, 15, 0, 0, 2, 0, 0, 0, 8, 3, 0, 0, 1, 0, 0, 0, 24, 1, 0, 0, 0, 0, 0,
              0, 1, 'k'})},
      // One text for a name used twice.
      {"[/ab /ab] 0 writeobject", 1,
       Bytes({128, 1, 0, 30, 9, 0, 0, 2, 0, 0, 0, 8, 3, 0, 0, 2, 0, 0, 0, 24, 3, 0, 0, 2, 0, 0,
              0, 24, 'a', 'b'})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(Written(c.program, c.format), c.expected);
  }
}

TEST_F(WriteObjectTest, LongSequencesHaveTheExtendedHeader) {
  psstream_test::S().same = Str(std::string(40000, 'w'));
  const std::string out = Written("same 0 writeobject");
  // The extended header has 8 bytes, marked by a zero where the short one has its object count; a
  // 16-bit count and a 32-bit total length follow. The string's offset is still 8, since offsets
  // do not include the header, whichever form it has.
  ASSERT_EQ(out.size(), 8u + 8u + 40000u);
  EXPECT_EQ(out.substr(0, 8), Bytes({128, 0, 0, 1, 0, 0, 0x9C, 0x50}));  // 40016
  EXPECT_EQ(out.substr(8, 8), Bytes({5, 0, 0x9C, 0x40, 0, 0, 0, 8}));
}

TEST_F(WriteObjectTest, RoundTripThroughTheParser) {
  const std::string out =
      Written("[1 2.5 /name (text) [true false null] << /a [1 2] /b (x) >> /add load] "
              "3 writeobject");
  PsObject seq;
  psbosconvert_(ctx, reinterpret_cast<const uint8_t*>(out.data()), static_cast<int64_t>(out.size()),
                &seq);
  ASSERT_EQ(seq.type, kPsSeqArray);
  ASSERT_EQ(seq.length, 1);
  // The sequence comes back with a type of its own; relabeling this copy as an array lets psaget
  // fetch the element.
  seq.type = kPsArray;
  PsObject top;
  psaget(&seq, 0, &top);
  ASSERT_EQ(top.type, kPsArray);
  // Fatal, because the fetches below rely on all seven elements being there.
  ASSERT_EQ(top.length, 7);
  PsObject e0, e1, e2, e3, e4, e5, e6;
  psaget(&top, 0, &e0);
  psaget(&top, 1, &e1);
  psaget(&top, 2, &e2);
  psaget(&top, 3, &e3);
  psaget(&top, 4, &e4);
  psaget(&top, 5, &e5);
  psaget(&top, 6, &e6);
  EXPECT_EQ(e6.type, kPsNull);  // the operator
  EXPECT_EQ(e0.value.i, 1);
  // 2.5 has an exact binary form, so plain equality holds after the trip through four bytes.
  EXPECT_EQ(e1.value.r, 2.5f);
  EXPECT_EQ(NameText(e2), "name");
  EXPECT_EQ(Text(e3), "text");
  EXPECT_EQ(e4.length, 3);
  ASSERT_EQ(e5.type, kPsDict);
  PsObject a;
  // A return of 0 means the key was found; a is only meaningful then.
  ASSERT_EQ(ps_dictfind(e5.value.dict, "a", &a), 0);
  EXPECT_EQ(a.length, 2);
}

TEST_F(WriteObjectTest, Errors) {
  // Format 0 switches the operator off, which is reported as undefined even though the operands
  // are good.
  EXPECT_EQ(WriteError("1 0 writeobject", 0), "undefined");
  EXPECT_EQ(WriteError("1 256 writeobject"), "rangecheck");
  EXPECT_EQ(WriteError("1 -1 writeobject"), "rangecheck");
  EXPECT_EQ(WriteError("1 (t) writeobject"), "typecheck");
  // The leading pop removes the file the helper pushed, so here an integer lies in its place, and
  // in the next case the stack is empty.
  EXPECT_EQ(WriteError("pop 1 1 0 writeobject"), "typecheck");
  EXPECT_EQ(WriteError("pop writeobject"), "stackunderflow");
  pspushobj(ctx, ReaderFile("x"));
  EXPECT_EQ(ErrorName("1 0 writeobject"), "invalidfileaccess");
  psopdec_(ctx, Depth());
  // A closed file.
  VmStateSetObjectFormat(ps_vmstate(ctx), 1);
  const PsObject w = WriterFile();
  FFsClose(w.value.file);
  pspushobj(ctx, w);
  EXPECT_EQ(ErrorName("1 0 writeobject"), "ioerror");
  EXPECT_EQ(Depth(), 3);  // the operands stay
}

TEST_F(WriteObjectTest, NestingIsBounded) {
  std::string deep, deeper;
  for (int i = 0; i < 64; ++i) deep += "[";
  deep += "1";
  for (int i = 0; i < 64; ++i) deep += "]";
  deeper = "[" + deep + "]";
  const std::string out = Written(deep + " 0 writeobject");
  // 64 arrays of one element each and the innermost number make 65 records, 4 + 520 = 524 bytes.
  // One more level of brackets is refused below.
  EXPECT_EQ(out.size(), 4u + 8u * 65u);
  // What is written is read back.
  PsObject seq;
  // The parser has to accept the same depth as the writer, so the two limits must be changed
  // together.
  psbosconvert_(ctx, reinterpret_cast<const uint8_t*>(out.data()), static_cast<int64_t>(out.size()),
                &seq);
  EXPECT_EQ(WriteError(deeper + " 0 writeobject"), "limitcheck");
}

TEST_F(WriteObjectTest, ObjectsThatContainThemselves) {
  VmStateSetObjectFormat(ps_vmstate(ctx), 1);
  PsObject a;
  psacreat_(ctx, &a, 0, 2);
  psaput_(ctx, &a, 0, Ref(Int(1)));
  // The element refers to the same storage as the array itself, so following it never ends. The
  // nesting bound is what stops the writer.
  psaput_(ctx, &a, 1, &a);
  pspushobj(ctx, WriterFile());
  pspushobj(ctx, a);
  EXPECT_EQ(ErrorName("0 writeobject"), "limitcheck");
  psopdec_(ctx, Depth());
  // A dictionary holding itself, through an array.
  PsObject d;
  psdcreat_(ctx, &d, 2);
  PsObject inner;
  psacreat_(ctx, &inner, 0, 1);
  psaput_(ctx, &inner, 0, &d);
  psdict_put(ctx, d.value.dict, "self", &inner);
  pspushobj(ctx, WriterFile());
  pspushobj(ctx, d);
  EXPECT_EQ(ErrorName("0 writeobject"), "limitcheck");
  psopdec_(ctx, Depth());
  // Shared, not cyclic: written twice, no error.
  PsObject pair;
  psacreat_(ctx, &pair, 0, 2);
  psaput_(ctx, &pair, 0, &inner);
  psaput_(ctx, &pair, 1, &inner);
  // Breaks the cycle, since inner still holds d, and leaves d empty. The pair then takes five
  // records: itself, two arrays, and one empty dictionary for each of them.
  psdict_delete(ctx, d.value.dict, "self");
  pspushobj(ctx, WriterFile());
  pspushobj(ctx, pair);
  EXPECT_EQ(Run("0 writeobject"), nullptr);
  EXPECT_EQ(FilterTest::Written().size(), 4u + 8u * 5u);
}

TEST_F(WriteObjectTest, DictionariesBeyondTheLengthFieldAreALimitcheck) {
  VmStateSetObjectFormat(ps_vmstate(ctx), 1);
  PsObject d;
  psdcreat_(ctx, &d, 8);
  // Each entry counts twice in the 16-bit length field: 32,768 entries need 65,536, one more than
  // it can hold. Removing one entry below gives 65,534, the 0xFFFE checked at the end.
  for (int32_t i = 0; i < 32768; ++i) psdadd_(ctx, d.value.dict, Ref(Int(i)), Ref(Int(i)), 1);
  pspushobj(ctx, WriterFile());
  pspushobj(ctx, d);
  EXPECT_EQ(ErrorName("0 writeobject"), "limitcheck");
  psopdec_(ctx, Depth());
  psddel_(ctx, d.value.dict, Ref(Int(0)));
  pspushobj(ctx, WriterFile());
  pspushobj(ctx, d);
  EXPECT_EQ(Run("0 writeobject"), nullptr);
  const std::string out = FilterTest::Written();
  ASSERT_EQ(out.size(), 8u + 8u + 16u * 32767u);
  EXPECT_EQ(out.substr(8, 4), Bytes({15, 0, 0xFF, 0xFE}));
}

TEST_F(WriteObjectTest, DictionaryEnumerationInProgressIsUndisturbed) {
  // A forall over the dictionary may be under way while it is written.
  VmStateSetObjectFormat(ps_vmstate(ctx), 1);
  PsObject d;
  psdcreat_(ctx, &d, 8);
  for (int32_t i = 0; i < 5; ++i) psdadd_(ctx, d.value.dict, Ref(Int(i)), Ref(Int(10 * i)), 1);
  HTABLE* t = d.value.dict->table;
  // The table keeps its own enumeration position. Two steps find out which entry is second; after
  // a rewind and one step, the position again stands just before it.
  HTABLE_Rewind(t);
  HTABLE_Next(t);
  void* second = HTABLE_Next(t);
  HTABLE_Rewind(t);
  HTABLE_Next(t);
  pspushobj(ctx, WriterFile());
  pspushobj(ctx, d);
  ASSERT_EQ(Run("0 writeobject"), nullptr);
  // If the writer walked the table with the shared position and did not put it back, a different
  // entry would come out here.
  EXPECT_EQ(HTABLE_Next(t), second);
}

TEST_F(WriteObjectTest, ProcedureTargetsReceiveTheSequence) {
  psstream_test::S().chunk = 64;
  VmStateSetObjectFormat(ps_vmstate(ctx), 1);
  // The dup keeps a second reference to the filter, because writeobject consumes the first;
  // closestream needs it to send the buffered bytes on to the procedure.
  ASSERT_EQ(Run("{ collect } /NullEncode filter dup 5 0 writeobject closestream"), nullptr);
  EXPECT_EQ(psstream_test::S().collected, Bytes({128, 1, 0, 12, 1, 0, 0, 0, 0, 0, 0, 5}));
}
