// The scanner: token kinds and values, the body readers, the binary
// encodings, number text and the system-name table.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "streams/ffs.h"
#include "runtime/rt.h"
#include "runtime/rt_string.h"
#include "interp/exec.h"
#include "interp/pscan.h"
#include "runtime_fixture.h"
#include "tests/interp/trickle_stream.h"
#include "interp/pserror.h"

// ----- a reader that hands out its bytes a few at a time ------------------------------

struct ScanTrickle {
  using Super = FFs;
  // The embedded base is what callers hold: TrickleReader returns its address, and the slot
  // functions reach the stream state through &self->super.
  FFs super;
  uint8_t* data;
  int64_t size;
  int64_t pos;
  // The most bytes a single refill hands over. TrickleReader makes it at least 1, so a reader with
  // bytes left moves forward on each refill.
  int64_t window;
};
GCO_DECLARE_CLASS(ScanTrickle);

namespace {

// Frees the reader's own copy of the input first and hands over to the base destructor last,
// because the base state lives inside the same object.
void Trickle_Destroy(ScanTrickle* self) {
  rt_free(self->data);
  self->data = nullptr;
  FFs_Destroy(&self->super);
}

// Copies the next min(window, bytes left) bytes into the stream buffer and makes exactly those the
// readable window. With 5 bytes and a window of 2, the refills give 2, 2 and 1 bytes, and the next
// call reports the end of data.
int Trickle_FillBuffer(ScanTrickle* self) {
  FFs* s = &self->super;
  if (!s->ReadPtr) return 0;
  int64_t n = self->size - self->pos;
  // The memcpy below relies on Buffer holding at least window bytes, which is the figure
  // TrickleReader passes to FFsMake. Capping here also forces a longer token to be pieced together
  // over several refills.
  if (n > self->window) n = self->window;
  // An empty input ends up here on its first refill, so the null data pointer it carries never
  // reaches memcpy.
  if (n <= 0) return FFS_EndOfData(s);
  std::memcpy(s->Buffer, self->data + self->pos, static_cast<size_t>(n));
  self->pos += n;
  return FFS_SetWindow(s, s->Buffer, s->Buffer + n);
}

// The reader is used for reading only, so there is nothing to write out and 0 is returned.
int Trickle_FlushBuffer(ScanTrickle*) { return 0; }

}  // namespace

FFS_CLASS(ScanTrickle, {
                           .instance = {gco::slot<FFsOp::Destroy, Trickle_Destroy>(),
                                        gco::slot<FFsOp::FillBuffer, Trickle_FillBuffer>(),
                                        gco::slot<FFsOp::FlushBuffer, Trickle_FlushBuffer>()},
                           .klass = {},
                       })

FFs* TrickleReader(const std::string& bytes, int64_t window) {
  // A window of zero or less means the whole input in one refill. Empty input falls back to 1, so
  // the size given to FFsMake is never zero.
  if (window <= 0) window = bytes.size() ? static_cast<int64_t>(bytes.size()) : 1;
  auto* s = FFsMake<ScanTrickle>(ScanTrickleBind(), nullptr, static_cast<uint64_t>(window));
  s->super.Mode = FFS_READ;
  s->size = static_cast<int64_t>(bytes.size());
  // The bytes are copied because the string passed in is often a temporary that is gone before the
  // stream is read. Trickle_Destroy frees the copy.
  s->data = s->size ? static_cast<uint8_t*>(rt_dupe(bytes.data(), s->size)) : nullptr;
  s->window = window;
  // The caller owns the returned stream and releases it with GCO_Discard, as Stream does in its
  // destructor.
  return &s->super;
}

namespace {

using Bytes = std::string;

FFs* Reader(const Bytes& bytes, int64_t window = 0) { return TrickleReader(bytes, window); }

// Owns a stream for a scope.
struct Stream {
  explicit Stream(const Bytes& bytes, int64_t window = 0) : s(Reader(bytes, window)) {}
  // Running from the destructor, the release also happens when a failed ASSERT leaves the function
  // early.
  ~Stream() { GCO_Discard(s); }
  // Lets a Stream be passed straight to the functions that take an FFs pointer, while the object
  // keeps ownership.
  operator FFs*() const { return s; }
  FFs* s;
};

// Drains the stream, so it has to be the last thing done with it. The loop keeps the result in an
// int so that byte 0xFF stays different from the negative value that marks the end.
std::string Rest(FFs* s) {
  std::string r;
  for (int c; (c = FFS_GetByte(s)) >= 0;) r.push_back(static_cast<char>(c));
  return r;
}

// Gives the bit pattern of a float for exact comparison. With ==, 0.0 and -0.0 would pass as
// equal, although their patterns are 0 and 0x80000000. The copy through memcpy avoids reading a
// float through an integer pointer.
uint32_t FloatBits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

class ScanTest : public RuntimeTest {
 protected:
  // Touches the error codes and the reader class once, outside the test bodies. The reader is
  // discarded at once, so nothing is left for the tests to release.
  void BindMore() override {
    Pse_Code(0);
    GCO_Discard(Reader("x"));
  }
  // Turns an error number into the rt_Code form that ErrorOf returns, so that the two can be
  // compared directly.
  static rt_Code Pse(int k) { return Pse_Code(k); }
};

// What one PSCAN_Next call is expected to yield.
struct TokenCase {
  Bytes input;
  int binary;
  int32_t kind;
  // Selects which of the three fields below CheckToken compares. With kNone the kind alone is
  // checked and the fields are ignored.
  enum { kNone, kInt, kReal, kText } value;
  int32_t i;
  double r;
  std::string text;
};

TokenCase Int(Bytes in, int32_t v, int binary = 0) {
  return {std::move(in), binary, kPscanInteger, TokenCase::kInt, v, 0, {}};
}
// For binary tokens that carry an integer under another kind: the truth value of a boolean, or the
// byte count of a binary string whose body is still in the stream.
TokenCase Value(Bytes in, int32_t kind, int32_t v) {
  return {std::move(in), 1, kind, TokenCase::kInt, v, 0, {}};
}
// The expected value is given as a double and narrowed to float in CheckToken, so 1e-40 can be
// written plainly and still be compared as a single-precision denormal.
TokenCase Real(Bytes in, double v, int binary = 0) {
  return {std::move(in), binary, kPscanReal, TokenCase::kReal, 0, v, {}};
}
TokenCase Text(Bytes in, int32_t kind, std::string text, int binary = 0) {
  return {std::move(in), binary, kind, TokenCase::kText, 0, 0, std::move(text)};
}
TokenCase Kind(Bytes in, int32_t kind, int binary = 0) {
  return {std::move(in), binary, kind, TokenCase::kNone, 0, 0, {}};
}

// Scans one token from a fresh stream and compares its kind and then its value. PSCAN_Next leaves
// the value in the buffer in a form that depends on the kind: PSCAN_TokenInt and PSCAN_TokenReal
// decode numbers, while names and punctuation are read as zero-terminated text.
void CheckToken(const TokenCase& c, int64_t window) {
  SCOPED_TRACE(::testing::Message()
               << "input \"" << c.input << "\" binary " << c.binary << " window " << window);
  Stream s(c.input, window);
  char buffer[kPscanBufferSize];
  const int32_t kind = PSCAN_Next(s, buffer, sizeof buffer, c.binary);
  // A wrong kind leaves the function here, because the buffer would otherwise be decoded as the
  // wrong type. The calling loop still goes on to the next case.
  ASSERT_EQ(kind, c.kind);
  switch (c.value) {
    case TokenCase::kInt:
      EXPECT_EQ(PSCAN_TokenInt(buffer), c.i);
      break;
    case TokenCase::kReal: {
      const float want = static_cast<float>(c.r);
      const float got = PSCAN_TokenReal(buffer);
      // A NaN cannot be matched with ==, and its payload is not compared here, so any NaN is
      // accepted for an expected NaN.
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got));
      } else {
        // Comparing bits makes -0.0 and 0.0 differ, which the "-0.0" and "-1e-50" rows depend on.
        EXPECT_EQ(FloatBits(got), FloatBits(want)) << got << " vs " << want;
      }
      break;
    }
    case TokenCase::kText:
      EXPECT_EQ(std::string(buffer), c.text);
      break;
    case TokenCase::kNone:
      break;
  }
}

// A run of regular characters is a number only if all of it parses as one; otherwise it is an
// executable name that keeps its text, such as 1.2.3 or 1e+. Radix numbers take bases 2 to 36 and
// no sign, and fill 32 bits, so 16#FFFFFFFF is -1. Plain decimals do not wrap: 2147483648 turns
// into a real.
TEST_F(ScanTest, NumbersAndNames) {
  // The long decimals sit beside a rounding midpoint. 1 + 2^-24 is 1.000000059604644775390625,
  // halfway between 1 and the next float, so the row ending in 6251 must go up and the one ending
  // in 6249 down. Going through a double would land both on the midpoint and then on 1.0. Likewise
  // 1152921573326323713 is 2^60 + 2^36 + 1, one above a midpoint.
  const std::vector<TokenCase> cases = {
      Int("0005", 5),
      Int("0", 0),
      Int("-0", 0),
      Int("+17", 17),
      Int("16#FF", 255),
      Int("16#ff", 255),
      Int("2#1010", 10),
      Int("36#Z", 35),
      Int("8#777", 511),
      Int("16#FFFFFFFF", -1),
      Int("16#7FFFFFFF", 2147483647),
      Int("016#1e5", 0x1E5),  // the base's leading zero is collapsed; "e" is a digit
      Text("37#1", kPscanExecName, "37#1"),
      Text("1#0", kPscanExecName, "1#0"),
      Text("-16#F", kPscanExecName, "-16#F"),
      Text("16#", kPscanExecName, "16#"),
      Text("16#G", kPscanExecName, "16#G"),
      Int("2147483647", 2147483647),
      Int("-2147483648", std::numeric_limits<int32_t>::min()),
      // Integers beyond 32 bits become reals.
      Real("2147483648", 2147483648.0),
      Real("-2147483649", -2147483649.0),
      Real("99999999999999999999", 1e20),
      Real("1e10", 1e10),
      Real("1E10", 1e10),
      Real("1e+10", 1e10),
      Real("2.5e-3", 0.0025),
      Real(".5", 0.5),
      Real("5.", 5.0),
      Real("-.5", -0.5),
      Real("0.1", 0.1),  // correctly rounded once
      Real("3.4028235e38", FLT_MAX),
      Real("1e-50", 0.0),
      Real("-1e-50", -0.0),
      Real("1e-40", 1e-40),  // a denormal
      Real("-0.0", -0.0),
      // Rounded once to single precision, not through a double.
      Real("1.0000000596046447753906251", 0x1.000002p0),
      Real("1.0000000596046447753906249", 1.0),
      Real("1152921573326323713", 0x1.000002p60),
      Real("0001.5", 1.5),
      Text(".", kPscanExecName, "."),
      Text("+", kPscanExecName, "+"),
      Text("-", kPscanExecName, "-"),
      Text("1.2.3", kPscanExecName, "1.2.3"),
      Text("1e", kPscanExecName, "1e"),
      Text("1e+", kPscanExecName, "1e+"),
      Text("1e5.3", kPscanExecName, "1e5.3"),
      Text("12abc", kPscanExecName, "12abc"),
      // Zero runs collapse for numbers only: a name keeps them.
      Text("00abc", kPscanExecName, "00abc"),
      Text("000#1", kPscanExecName, "000#1"),
      Text("abc", kPscanExecName, "abc"),
      Text("true", kPscanExecName, "true"),
      Text("a\x1a"
           "b",
           kPscanExecName,
           "a\x1a"
           "b"),  // Ctrl-Z is no delimiter
      Text("/abc", kPscanLitName, "abc"),
      Text("/", kPscanLitName, ""),
      Text("//abc", kPscanImmName, "abc"),
      Text("/12", kPscanLitName, "12"),
      Text("<<", kPscanDictOpen, "<<"),
      Text(">>", kPscanDictClose, ">>"),
      Text("[", kPscanArrayOpen, "["),
      Text("]", kPscanArrayClose, "]"),
      Text("{", kPscanProcOpen, "{"),
      Text("}", kPscanProcClose, "}"),
      Kind("%x", kPscanComment),
      Kind("(x)", kPscanString),
      Kind("<41>", kPscanHexString),
      Kind("<~z~>", kPscanBase85),
      Kind(">", kPscanMalformed),
      Kind(">a", kPscanMalformed),
      Kind(")", kPscanMalformed),
      Kind("\x04", kPscanCtrlD),
      Kind("\x1b", kPscanCtrlD),
      Kind("", kPscanEnd),
      Kind(" \t\r\n\f\x1a", kPscanEnd),
      Kind(Bytes("\0\0", 2), kPscanEnd),
      // Names: 127 characters are accepted, 128 are malformed.
      Text("/" + std::string(127, 'n'), kPscanLitName, std::string(127, 'n')),
      Kind("/" + std::string(128, 'n'), kPscanMalformed),
      Text(std::string(127, 'n'), kPscanExecName, std::string(127, 'n')),
      Kind(std::string(128, 'n'), kPscanMalformed),
      Kind("//" + std::string(128, 'n'), kPscanMalformed),
      Text("0" + std::string(126, 'n'), kPscanExecName, "0" + std::string(126, 'n')),
      Kind("00" + std::string(126, 'n'), kPscanMalformed),
      // A long run of zeros does not overflow a number.
      Int(std::string(1000, '0') + "7", 7),
      Kind("1" + std::string(300, '0'), kPscanMalformed),
      // Byte 136 and 255: a binary integer, or a two-byte name without binary tokens.
      Int("\x88\xff", -1, 1),
      Text("\x88\xff", kPscanExecName, "\x88\xff", 0),
  };
  // Window 0 offers the whole input at once, while window 1 puts a refill between any two bytes. A
  // case has to give the same token both ways.
  for (const TokenCase& c : cases) {
    CheckToken(c, 0);
    CheckToken(c, 1);
  }
}

// The first byte picks the encoding: 0x84 to 0x88 are integers of 32, 16 and 8 bits, 0x89 is fixed
// point, 0x8a to 0x8c are floats, 0x8d is a boolean, 0x8e to 0x90 give string lengths, and 0x91
// and 0x92 look a literal or executable name up by index. A token cut short, or an unused first
// byte, is malformed.
TEST_F(ScanTest, BinaryTokens) {
  const double inf = std::numeric_limits<double>::infinity();
  // Three times the smallest denormal has the bit pattern 3, so a conversion that flushes
  // denormals to zero would be noticed.
  const float denormal = std::numeric_limits<float>::denorm_min() * 3;
  const uint32_t db = FloatBits(denormal);
  // In the 0x89 rows the second byte gives width and scale: 0 to 31 is a 32-bit value with that
  // many fraction bits, 32 to 47 a 16-bit value with that number less 32, and adding 128 puts the
  // low byte first. So 0x24 is 36, meaning 4 fraction bits, and 0xFFE8 is -24, giving -24/16 =
  // -1.5. The machine-order row is written low byte first and so expects a little-endian machine.
  const std::vector<TokenCase> cases = {
      Int(Bytes("\x84\x12\x34\x56\x78", 5), 0x12345678, 1),
      Int(Bytes("\x85\x78\x56\x34\x12", 5), 0x12345678, 1),
      Int(Bytes("\x84\xff\xff\xff\xfe", 5), -2, 1),
      Int(Bytes("\x86\xff\xfe", 3), -2, 1),
      Int(Bytes("\x87\xfe\xff", 3), -2, 1),
      Int(Bytes("\x88\x7f", 2), 127, 1),
      Real(Bytes("\x89\x08\x00\x00\x01\x80", 6), 1.5, 1),  // 32-bit, 8 fraction bits
      Real(Bytes("\x89\x88\x80\x01\x00\x00", 6), 1.5, 1),  // the same, low byte first
      Real(Bytes("\x89\x24\xff\xe8", 4), -1.5, 1),         // 16-bit, 4 fraction bits
      Real(Bytes("\x89\x00\x00\x00\x00\x05", 6), 5.0, 1),  // scale 0
      Kind(Bytes("\x89\x30\x00\x00\x00\x00", 6), kPscanMalformed, 1),
      Real(Bytes("\x8a\x3f\xc0\x00\x00", 5), 1.5, 1),
      Real(Bytes("\x8b\x00\x00\xc0\x3f", 5), 1.5, 1),
      Real(Bytes("\x8a\x80\x00\x00\x00", 5), -0.0, 1),  // -0 keeps its sign
      Real(Bytes("\x8a\x7f\x80\x00\x00", 5), inf, 1),
      Real(Bytes("\x8a\x7f\xc0\x00\x00", 5), std::nan(""), 1),
      Real(Bytes("\x8a", 1) + Bytes{char(db >> 24), char(db >> 16), char(db >> 8), char(db)},
           denormal, 1),
      Real(Bytes("\x8c\x00\x00\xc0\x3f", 5), 1.5, 1),  // native: machine order
      Value(Bytes("\x8d\x01", 2), kPscanBoolean, 1),
      Kind(Bytes("\x8d\x02", 2), kPscanMalformed, 1),
      Value(Bytes("\x8e\x05", 2), kPscanBinString, 5),
      Value(Bytes("\x8f\x01\x02", 3), kPscanBinString, 258),
      Value(Bytes("\x90\x01\x02", 3), kPscanBinString, 513),
      Text(Bytes("\x91\x00", 2), kPscanLitName, "abs", 1),
      Text(Bytes("\x92\x05", 2), kPscanExecName, "arc", 1),
      Kind(Bytes("\x91\xe2", 2), kPscanMalformed, 1),  // 226: an empty entry
      Kind(Bytes("\x93", 1), kPscanMalformed, 1),
      Kind(Bytes("\x94", 1), kPscanMalformed, 1),
      Kind(Bytes("\x96", 1), kPscanMalformed, 1),
      Kind(Bytes("\xff", 1), kPscanMalformed, 1),
      Kind(Bytes("\x84\x01\x02", 3), kPscanMalformed, 1),  // short read
      Kind(Bytes("\x89", 1), kPscanMalformed, 1),
      Kind(Bytes("\x80\x01\x00\x0c", 4), kPscanBinObjSeq, 1),
      Kind(Bytes("\x95\x00\x00\x00", 4), kPscanHomoArray, 1),
      // Bytes 128..159 end a name.
      Text(Bytes("ab\x84", 3), kPscanExecName, "ab", 1),
  };
  for (const TokenCase& c : cases) {
    CheckToken(c, 0);
    CheckToken(c, 1);
  }
}

// For object sequences and number arrays the scanner only reports the kind and leaves the first
// byte in the stream. PSCAN_ReadBinObjSeq and PSCAN_ReadHomoArray need it there, since the block
// they return begins with that byte. The kind comes back even though both headers here are
// incomplete.
TEST_F(ScanTest, UnreadTokenBytes) {
  char buffer[kPscanBufferSize];
  {
    Stream s(Bytes("\x80\x01", 2));
    EXPECT_EQ(PSCAN_Next(s, buffer, sizeof buffer, 1), kPscanBinObjSeq);
    EXPECT_EQ(FFS_PeekByte(s.s), 0x80);
  }
  {
    Stream s(Bytes("\x95\x00", 2));
    EXPECT_EQ(PSCAN_Next(s, buffer, sizeof buffer, 1), kPscanHomoArray);
    EXPECT_EQ(FFS_PeekByte(s.s), 0x95);
  }
}

TEST_F(ScanTest, TokenSequenceAndTerminators) {
  // A whitespace terminator is consumed (CR LF as one); delimiters are not.
  struct Step {
    int32_t kind;
    std::string text;
  };
  // After "abc" the CR LF pair goes with the token and the second LF stays, to be skipped as white
  // space by the next call. "x" ends at "(", which has to stay because it opens the next token.
  const Bytes input = "abc\r\n\nx(y)/n[{1 2}]<<>>def%c";
  // Windows 1 and 2 put the CR and its LF into different refills, so the scanner has to look past
  // the end of a window before it can treat the pair as one line end.
  for (int64_t window : {0, 1, 2, 3}) {
    SCOPED_TRACE(window);
    Stream s(input, window);
    char buffer[kPscanBufferSize];
    ASSERT_EQ(PSCAN_Next(s, buffer, sizeof buffer, 0), kPscanExecName);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(FFS_PeekByte(s.s), '\n');  // only one line end went with the token
    ASSERT_EQ(PSCAN_Next(s, buffer, sizeof buffer, 0), kPscanExecName);
    EXPECT_STREQ(buffer, "x");
    EXPECT_EQ(FFS_PeekByte(s.s), '(');
    // PSCAN_Next takes only the opening parenthesis. The body must be read with PSCAN_ReadString
    // before the next token is asked for, or its bytes would be scanned as tokens.
    ASSERT_EQ(PSCAN_Next(s, buffer, sizeof buffer, 0), kPscanString);
    uint8_t* body = nullptr;
    EXPECT_EQ(PSCAN_ReadString(s, &body), 1);
    EXPECT_EQ(body[0], 'y');
    // Bodies are allocated by the reader and belong to the caller, who frees them with rt_free.
    rt_free(body);
    ASSERT_EQ(PSCAN_Next(s, buffer, sizeof buffer, 0), kPscanLitName);
    EXPECT_STREQ(buffer, "n");
    EXPECT_EQ(PSCAN_Next(s, buffer, sizeof buffer, 0), kPscanArrayOpen);
    EXPECT_EQ(PSCAN_Next(s, buffer, sizeof buffer, 0), kPscanProcOpen);
    ASSERT_EQ(PSCAN_Next(s, buffer, sizeof buffer, 0), kPscanInteger);
    EXPECT_EQ(PSCAN_TokenInt(buffer), 1);
    ASSERT_EQ(PSCAN_Next(s, buffer, sizeof buffer, 0), kPscanInteger);
    EXPECT_EQ(PSCAN_TokenInt(buffer), 2);
    EXPECT_EQ(PSCAN_Next(s, buffer, sizeof buffer, 0), kPscanProcClose);
    EXPECT_EQ(PSCAN_Next(s, buffer, sizeof buffer, 0), kPscanArrayClose);
    EXPECT_EQ(PSCAN_Next(s, buffer, sizeof buffer, 0), kPscanDictOpen);
    EXPECT_EQ(PSCAN_Next(s, buffer, sizeof buffer, 0), kPscanDictClose);
    ASSERT_EQ(PSCAN_Next(s, buffer, sizeof buffer, 0), kPscanExecName);
    EXPECT_STREQ(buffer, "def");
    EXPECT_EQ(PSCAN_Next(s, buffer, sizeof buffer, 0), kPscanComment);
    char* comment = nullptr;
    // The percent sign went with the token, so the comment text starts at the "c" behind it.
    EXPECT_EQ(PSCAN_ReadComment(s, &comment), 1);
    EXPECT_STREQ(comment, "c");
    rt_free(comment);
    EXPECT_EQ(PSCAN_Next(s, buffer, sizeof buffer, 0), kPscanEnd);
  }
}

// The CR is followed by "d" and not by LF, so one byte only may go with the name. Taking a second
// byte without looking would lose the first letter of the data.
TEST_F(ScanTest, NameTerminatorIsConsumed) {
  Stream s("/abc\rdata");
  char buffer[kPscanBufferSize];
  ASSERT_EQ(PSCAN_Next(s, buffer, sizeof buffer, 0), kPscanLitName);
  EXPECT_EQ(Rest(s), "data");
}

// ----- whole tokens: from the read window and through the stream -----------------------

// Everything PSCAN_NextToken makes of a text, a line per token (its kind,
// its text, body or value, and the next byte left), up to the end or the
// first error (the error and the bytes left unread).
std::string Transcript(const Bytes& text, int64_t window, int binary) {
  Stream s(text, window);
  std::string out;
  PscanToken t;
  // The lambda loops until the end token returns from it or a scanner error stops it, and ErrorOf
  // turns that error into a code. Malformed tokens do not end the loop; they are recorded like any
  // other kind.
  const rt_Code code = ErrorOf([&] {
    for (;;) {
      int32_t kind = PSCAN_NextToken(s, &t, binary);
      // In ask mode the scanner reports a byte that could start a binary token instead of deciding
      // on it. The second call, with binary tokens on, then has to scan that same byte, and "ask"
      // records that the question came up.
      if (kind == kPscanBinaryByte) {
        out += "ask ";
        kind = PSCAN_NextToken(s, &t, 1);
      }
      out += std::to_string(kind);
      switch (kind) {
        case kPscanEnd:
          return;
        case kPscanMalformed:
        case kPscanCtrlD:
        case kPscanProcOpen:
        case kPscanProcClose:
          break;
        case kPscanInteger:
        case kPscanBoolean:
          out += " " + std::to_string(t.value.i);
          break;
        case kPscanReal:
          // The bits are written instead of the decimal value, since std::to_string rounds to six
          // decimals and would hide small differences.
          out += " bits " + std::to_string(FloatBits(t.value.r));
          break;
        case kPscanBinString: {
          // For a binary string the token value is the announced length. The body is then cut to
          // the count FFsRead delivers, so a string that runs past the end of the stream shows up
          // as a shorter text.
          Bytes body(static_cast<size_t>(t.value.i), '\0');
          body.resize(static_cast<size_t>(FFsRead(s.s, body.data(), t.value.i)));
          out += " '" + body + "'";
          break;
        }
        case kPscanComment: {
          // PSCAN_NextToken delivers string bodies itself, but a comment's text stays in the
          // stream and has to be fetched with its own reader.
          char* comment = nullptr;
          PSCAN_ReadComment(s, &comment);
          out += " '" + std::string(comment) + "'";
          rt_free(comment);
          break;
        }
        case kPscanBinObjSeq:
        case kPscanHomoArray: {
          uint8_t* block = nullptr;
          // Both readers take the block from its first byte on, so the transcript shows the header
          // as well as the contents.
          const int64_t n = kind == kPscanBinObjSeq ? PSCAN_ReadBinObjSeq(s, &block)
                                                    : PSCAN_ReadHomoArray(s, &block);
          out += " '" + Bytes(reinterpret_cast<char*>(block), static_cast<size_t>(n)) + "'";
          rt_free(block);
          break;
        }
        default:  // names, punctuation and string bodies
          // The text is taken by length and not as a C string, because a string body may contain
          // zero bytes.
          out += " '" + Bytes(reinterpret_cast<const char*>(t.text), static_cast<size_t>(t.length)) +
                 "'";
          // Memory that the token holds in t.heap is the caller's to free. The text was copied
          // just above, so nothing refers to it any more.
          rt_free(t.heap);
      }
      // Recording the next byte, or -1 at the end, shows a reader that stopped one byte too early
      // or too late, even when the token itself came out right.
      out += " next " + std::to_string(FFS_PeekByte(s.s)) + "\n";  // where the token ended
    }
  });
  // After an error the remaining bytes are drained into the text, so two runs agree only if they
  // also stopped at the same place in the stream.
  if (code) out += std::string("error ") + static_cast<const char*>(code) + " rest '" + Rest(s) + "'";
  return out;
}

TEST_F(ScanTest, WindowAndStreamReadTheSameTokens) {
  // Tokens that lie whole in a large window are read straight from it; a
  // window of one byte at a time sends every token through the stream. Both
  // must agree on every token, value, body, error and stream position.
  const std::string longName(127, 'n');
  const std::string longPlain(3000, 'p');
  std::string longEscaped;
  // Each round adds four raw bytes that decode to the three bytes "ab)", so 3200 bytes of input
  // become a body of 2400.
  for (int i = 0; i < 800; ++i) longEscaped += "ab\\)";
  // A transcript ends at its first error, so texts meant to raise one put it last or follow it
  // with bytes that should remain. In the long strings the limit counts decoded bytes: 65534 plus
  // an escaped newline is 65535 and passes, although it takes 65536 bytes of input, while 65535
  // plus the escape is one too many.
  const std::vector<Bytes> texts = {
      "mark 12 345 -7 /abc 3.25 (a string) /name5 (a longer string \\(nested\\)) 99 1.5e3 "
      "<414243> cleartomark ",
      // numbers and names that look like them
      "0 00 000000000012 0000000000000000000000000000000000000001.5 -0 +5 -.5 5. . .. + - -0.0 "
      "007 00a 0.5e1",
      "1e5 1E-3 1.5e+3 1.5e1000 12e 1e- 1.2.3 12345678 123456789 1234567890 2147483647 "
      "2147483648 -2147483648 -2147483649 99999999999 1.2345678 1.234567 0.0000001 123456.7 "
      "1234.56789 0.123456789 16777217.0 9.99999999",
      "16#FF 2#1010 36#Zz 37#1 1#0 16# #1 16#1g 8#777.5 3.5#1 12abc abc12 0x10 1,5 -x +.e1",
      "1" + std::string(300, '0') + " " + std::string(300, '9') + " " + longName + " " + longName +
          "x /" + longName + " /" + longName + "y //" + longName + "z",
      // names and punctuation
      "/ // //x /a/b [a]b{c}d <<>> x\r\ny x\ry x\n\ry x\r", "abc\r", "/abc\r\n", "12\r", "12",
      "[]{}<<>>", "a\x1b" "b\x04" "c\x1b\x04 d",
      // string bodies
      "(a\\\\b\\n\\r\\t\\b\\f\\(\\)\\q\\101\\60a\\0101\\777\\08) (a\rb\r\nc\r) (a(b)c) "
      "(\\\r\nx\\\ry\\\nz) () (\\",
      "(" + longPlain + ") (" + longEscaped + ") (\\" + longPlain + ")",
      "(" + std::string(65535, 'x') + ") (" + std::string(65536, 'y') + ") 5",
      "(" + std::string(65534, 'x') + "\\n) (" + std::string(65535, 'y') + "\\n) 5",
      "<41 42\n43> <4> <> <a b\tc> <4g> 7", "<~87cURD]i,\"Ebo80~> <~z~> <~a", "<41", "<", "(x",
      // comments, errors
      "% comment\n1 %x\r2 %\f3 %", ") 1", "> 1", ">", "1e39 7", "-1e39 7", "16#100000000 7",
      // bytes 128..255: binary tokens or regular bytes
      "\x84\x00\x00\x01\x00 \x86\x01\x02\x88\xff\x8a\x3f\x80\x00\x00\x8d\x01\x8e\x03" "abc"
      "\x91\x00\x92\x13",
      Bytes("\x80\x01\x00\x0c\x01\x00\x00\x00\x00\x00\x00\x07", 12) +
          Bytes("\x95\x00\x00\x02\x00\x00\x00\x01\x00\x00\x00\x02", 12) + " 5",
      "\xa0" "abc \x80x \xffy a\x85" "b", "\x8d\x05", "\x84\x00",
  };
  for (const Bytes& text : texts) {
    // Bytes from 128 up are regular characters with 0 and binary tokens with 1, and in ask mode
    // the choice goes back to the caller, so a text can have three different transcripts.
    for (int binary : {0, 1, kPscanBinaryAsk}) {
      SCOPED_TRACE(::testing::Message() << "text \"" << text.substr(0, 80) << "\" binary "
                                        << binary);
      // One byte at a time is the reference, since no token of two or more bytes can then lie
      // whole in the window.
      const std::string reference = Transcript(text, 1, binary);
      // The small windows put boundaries inside names, escapes and line ends. 4096 holds the
      // ordinary texts whole but still splits the strings of around 65,535 bytes.
      for (int64_t window : {0, 2, 3, 5, 8, 64, 4096}) {
        EXPECT_EQ(Transcript(text, window, binary), reference) << "window " << window;
      }
    }
  }
}

TEST_F(ScanTest, WindowAndStreamAgreeOnMixedTexts) {
  // Texts pieced together from fragments that meet at every kind of
  // boundary (a fixed seed, so every run sees the same texts).
  const std::vector<Bytes> pieces = {
      "1",  "0",  "00", "-",   "+",  ".",  "5.",   "e",    "E-", "e+3", "#",    "16#", "f",
      "x",  "/",  "//", " ",   "\r", "\n", "\r\n", "\t",   "(",  ")",   "\\",   "\\n", "\\0",
      "<",  ">",  "<<", ">>",  "<~", "~>", "[",    "]",    "{",  "}",   "%",    "a9",  "\x04",
      "\x1b", "\x80", "\xa0", "\x8d\x01", "12345", "1e39", "\\\r\n", "41", "z"};
  // The generator state is an unsigned 32-bit number, so the multiplication wraps in a defined way
  // and gives the same sequence on every platform.
  uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // Only the upper half is returned, because the low bits of a generator of this kind repeat
    // after very short periods.
    return seed >> 16;
  };
  for (int k = 0; k < 400; ++k) {
    Bytes text;
    const uint32_t n = 1 + next() % 40;
    for (uint32_t i = 0; i < n; ++i) text += pieces[next() % pieces.size()];
    // The subtraction maps 0, 1 and 2 to -1, 0 and 1, which relies on -1 being the value that asks
    // about binary bytes.
    const int binary = static_cast<int>(next() % 3) - 1;  // ask, 0 or 1
    SCOPED_TRACE(::testing::Message() << "text \"" << text << "\" binary " << binary);
    const std::string reference = Transcript(text, 1, binary);
    for (int64_t window : {0, 3, 7}) {
      // The first difference ends the test, as later texts would mostly repeat the same failure.
      ASSERT_EQ(Transcript(text, window, binary), reference) << "window " << window;
    }
  }
}

// ----- body readers -------------------------------------------------------------------

using BodyReader = int64_t (*)(FFs*, uint8_t**, int64_t);

// Binds an input to one of the three body readers. They share a signature whose last argument is
// the largest body accepted, so a single loop can run them all.
struct BodyCase {
  BodyReader read;
  Bytes input;  // after the opening bytes
  Bytes body;   // expected body
  Bytes rest;   // what the stream holds afterwards
};

// Reads each body twice, once into memory and once with a null pointer that only skips. Both
// passes must report the decoded length and leave the stream right behind the closing delimiter.
TEST_F(ScanTest, StringBodies) {
  // An octal escape takes at most three digits: \0101 is byte 8 followed by "1", and \08 is byte 0
  // followed by "8". \777 is 511, of which the low eight bits give 0xFF. An odd last hexadecimal
  // digit is padded with 0, so "414" ends in 0x40, "@". In base 85, "#" stands for 2, so "!!!!#"
  // is the number 2 in four bytes, and a last group of four digits gives three bytes.
  const std::vector<BodyCase> cases = {
      {PSCAN_ReadString, "a(b)c)z", "a(b)c", "z"},
      {PSCAN_ReadString, ")", "", ""},
      {PSCAN_ReadString, "\\101\\60a\\0101)", "A0a\b1", ""},
      {PSCAN_ReadString, "\\777\\08)",
       Bytes("\xff\x00"
             "8",
             3),
       ""},
      {PSCAN_ReadString, "\\n\\r\\t\\b\\f\\\\\\(\\)\\q)", "\n\r\t\b\f\\()q", ""},
      {PSCAN_ReadString, "ab\\\ncd\\\r\nef\\\rgh)", "abcdefgh", ""},
      {PSCAN_ReadString, "a\rb\r\nc\nd\n\re)", "a\nb\nc\nd\n\ne", ""},
      {PSCAN_ReadString, "((()))))", "((()))", ")"},
      {PSCAN_ReadHexString, "48 65 6C6C\n6F>", "Hello", ""},
      {PSCAN_ReadHexString, "414>x", "A@", "x"},
      {PSCAN_ReadHexString, "4a4B>", "JK", ""},
      {PSCAN_ReadHexString, ">", "", ""},
      {PSCAN_ReadBase85String, "z~>", Bytes(4, '\0'), ""},
      {PSCAN_ReadBase85String, "!!!!#~>", Bytes("\0\0\0\x02", 4), ""},
      {PSCAN_ReadBase85String, "87cURD_*#4DfTZ)+T~>", "Hello, World!", ""},
      {PSCAN_ReadBase85String, "z@:E^~>rest", Bytes("\0\0\0\0abc", 7), "rest"},
      {PSCAN_ReadBase85String, "s8W-!~>", "\xff\xff\xff\xff", ""},
      {PSCAN_ReadBase85String, "87cUR\n D_*#4~>", "Hello, W", ""},
      {PSCAN_ReadBase85String, "~>", "", ""},
      // White space (Ctrl-Z included) is passed over; "z" may follow a
      // complete group.
      {PSCAN_ReadHexString, Bytes("4\t1\r\n\f4\0" "2\x1a>", 11), "AB", ""},
      {PSCAN_ReadBase85String, "87cURz D_*#4~>", Bytes("Hell\0\0\0\0o, W", 12), ""},
      {PSCAN_ReadBase85String, Bytes("8\t7\0c\x1aU R~>", 11), "Hell", ""},
  };
  for (const BodyCase& c : cases) {
    for (int64_t window : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << "input \"" << c.input << "\" window " << window);
      Stream s(c.input, window);
      uint8_t* body = nullptr;
      const int64_t n = c.read(s, &body, kPscanMaxString);
      EXPECT_EQ(Bytes(reinterpret_cast<char*>(body), static_cast<size_t>(n)), c.body);
      // An empty body leaves the pointer null, so a caller has to go by the returned length and
      // not take null for a failure.
      EXPECT_EQ(body == nullptr, n == 0);
      rt_free(body);
      EXPECT_EQ(Rest(s), c.rest);
      // Skipping reads the same body.
      Stream t(c.input, window);
      // The result counts decoded bytes and not the bytes passed over: a body of \101 counts as 1.
      EXPECT_EQ(c.read(t, nullptr, kPscanMaxString), static_cast<int64_t>(c.body.size()));
      EXPECT_EQ(Rest(t), c.rest);
    }
  }
}

TEST_F(ScanTest, LongHexBodiesAcrossWindowsAndCaps) {
  // Hexadecimal bodies long enough to be decoded in several runs, with white
  // space now and then and an odd last digit, read through windows of every
  // size; with a cap, the byte past it raises limitcheck with the reader
  // just past its second digit.
  Bytes digits, expected;
  for (int i = 0; i < 700; ++i) {
    // 37 is odd, so any 256 rounds in a row go through every byte value once, and 700 rounds cover
    // them all more than twice.
    const int v = (i * 37 + 11) & 0xFF;
    static const char* kHex = "0123456789abcdefABCDEF";
    digits += kHex[v >> 4];
    // The white space falls between the two digits of a byte, so the decoder has to keep the first
    // digit while it skips.
    if (i % 97 == 0) digits += i % 2 ? "\n" : " ";
    // The digit table holds 0 to 9, then a to f from index 10 and A to F from index 16. Adding 6
    // to a value of 10 or more therefore picks the same digit in upper case, and the input mixes
    // both cases.
    digits += (i % 3 == 0 && (v & 15) >= 10) ? kHex[(v & 15) + 6] : kHex[v & 15];
    expected += static_cast<char>(v);
  }
  const Bytes input = digits + "7>rest";
  // The lone last digit 7 counts as 70, which makes 701 bytes in all.
  expected += '\x70';
  for (int64_t window : {0, 1, 7, 300}) {
    SCOPED_TRACE(::testing::Message() << "window " << window);
    {
      Stream s(input, window);
      uint8_t* body = nullptr;
      const int64_t n = PSCAN_ReadHexString(s, &body);
      EXPECT_EQ(Bytes(reinterpret_cast<char*>(body), static_cast<size_t>(n)), expected);
      rt_free(body);
      EXPECT_EQ(Rest(s), "rest");
    }
    {
      Stream s(input, window);
      EXPECT_EQ(PSCAN_ReadHexString(s, nullptr), static_cast<int64_t>(expected.size()));
      EXPECT_EQ(Rest(s), "rest");
    }
    // Each cap is below 701, so every pass must raise the error. 0 refuses the very first byte,
    // and 255 to 257 step across a power of two.
    for (int64_t max : {0, 1, 255, 256, 257, 600}) {
      SCOPED_TRACE(::testing::Message() << "cap " << max);
      Stream s(input, window);
      uint8_t* body = nullptr;
      EXPECT_EQ(ErrorOf([&] { PSCAN_ReadHexString(s, &body, max); }), Pse(kPse_limitcheck));
      EXPECT_EQ(body, nullptr);
      // Just past the digits of max + 1 bytes (and the white space among
      // them).
      size_t at = 0;
      // Finds the index just behind digit number 2 * (max + 1), counting digits and passing over
      // white space. With a cap of 0 the input starts "0 B", so two digits are reached after three
      // characters.
      for (int64_t seen = 0; seen < 2 * (max + 1); ++at)
        if (rt_hexdigit(static_cast<uint8_t>(digits[at])) >= 0) ++seen;
      EXPECT_EQ(Rest(s), input.substr(at));
    }
  }
}

// Whatever is wrong with a body, the reader must answer with syntaxerror and leave the output
// pointer null, so there is nothing to free after a failure.
TEST_F(ScanTest, MalformedBodiesRaiseSyntaxError) {
  // "(abc)" fails because its parentheses close only the inner pair and the string itself stays
  // open. "uuuuu" is five times the highest digit, 84, which makes 85^5 - 1 = 4437053124 and
  // exceeds the largest 32-bit number, 4294967295. In "87zcUR" the "z" comes in the middle of a
  // group, where it is not allowed.
  const std::vector<std::pair<BodyReader, Bytes>> cases = {
      {PSCAN_ReadString, "abc"},
      {PSCAN_ReadString, "(abc)"},
      {PSCAN_ReadString, "abc\\"},
      {PSCAN_ReadHexString, "4142"},
      {PSCAN_ReadBase85String, "!!!!"},
      {PSCAN_ReadBase85String, "!~>"},      // one digit encodes no byte
      {PSCAN_ReadBase85String, "uuuuu~>"},  // a group beyond 32 bits
      {PSCAN_ReadBase85String, "!!~"},
      // Only digits and white space inside "<" ... ">".
      {PSCAN_ReadHexString, "41 4x>"},
      {PSCAN_ReadHexString, "41g>"},
      {PSCAN_ReadHexString, "41~>"},
      {PSCAN_ReadHexString, "4<1>"},
      {PSCAN_ReadHexString, "41\x80>"},
      // Only the alphabet, "z" for a whole group and white space inside
      // "<~" ... "~>", which must end it.
      {PSCAN_ReadBase85String, "87cUR{D~>"},
      {PSCAN_ReadBase85String, "87cURv~>"},
      {PSCAN_ReadBase85String, "87cUR\x7f~>"},
      {PSCAN_ReadBase85String, "87zcUR~>"},
      {PSCAN_ReadBase85String, "87cURDZ~x"},
      {PSCAN_ReadBase85String, "87cURDZ~ >"},
  };
  for (const auto& [read, input] : cases) {
    SCOPED_TRACE(input);
    Stream s(input);
    uint8_t* body = nullptr;
    EXPECT_EQ(ErrorOf([&] { read(s, &body, kPscanMaxString); }), Pse(kPse_syntaxerror));
    EXPECT_EQ(body, nullptr);
  }
}

TEST_F(ScanTest, BodiesStopAtTheCap) {
  // 65,535 bytes are a string; the next one raises limitcheck, and the
  // reader has not gone further into the stream than that byte.
  const Bytes full(65535, 'x');
  {
    Stream s(full + ")");
    uint8_t* body = nullptr;
    EXPECT_EQ(PSCAN_ReadString(s, &body), 65535);
    rt_free(body);
  }
  {
    Stream s(full + "yTAIL)");
    uint8_t* body = nullptr;
    EXPECT_EQ(ErrorOf([&] { PSCAN_ReadString(s, &body); }), Pse(kPse_limitcheck));
    EXPECT_EQ(body, nullptr);
    // The "y" is byte 65536: it has been consumed when the error is raised, and nothing behind it
    // has.
    EXPECT_EQ(Rest(s), "TAIL)");
  }
  {
    Bytes hex;
    for (int i = 0; i < 70000; ++i) hex += "41";
    Stream s(hex + ">");
    uint8_t* body = nullptr;
    EXPECT_EQ(ErrorOf([&] { PSCAN_ReadHexString(s, &body); }), Pse(kPse_limitcheck));
    // The digits of 65536 bytes are gone, the last pair being the one over the limit. What remains
    // is 4464 pairs and the closing ">", or 8929 characters.
    EXPECT_EQ(Rest(s).size(), (70000 - 65536) * 2 + 1);
  }
  {
    // Each "z" stands for four zero bytes, so these 20000 characters would decode to 80000 bytes.
    // The limit applies to the decoded size, which passes it at the 16384th "z".
    Stream s(Bytes(20000, 'z') + "~>");
    uint8_t* body = nullptr;
    EXPECT_EQ(ErrorOf([&] { PSCAN_ReadBase85String(s, &body); }), Pse(kPse_limitcheck));
  }
  {
    Stream s("abcd)");
    uint8_t* body = nullptr;
    // With a cap of 3, "d" is the fourth byte and raises the error before the closing parenthesis
    // is seen.
    EXPECT_EQ(ErrorOf([&] { PSCAN_ReadString(s, &body, 3); }), Pse(kPse_limitcheck));
  }
}

// A comment ends at CR, LF, form feed or the end of the data, and that terminator stays in the
// stream. This differs from names, whose white space terminator goes with the token.
TEST_F(ScanTest, Comments) {
  struct Case {
    Bytes input;
    std::string text;
    int next;  // the byte left unread, -1 at the end
  };
  const std::vector<Case> cases = {
      {"%BoundingBox: 1 2\r\nx", "%BoundingBox: 1 2", '\r'},
      {"abc\ndef", "abc", '\n'},
      {"abc\fdef", "abc", '\f'},
      {"abc", "abc", -1},
      {"\n", "", '\n'},
      {"", "", -1},
      {std::string(3000, 'c') + "\n", std::string(3000, 'c'), '\n'},
  };
  for (const Case& c : cases) {
    for (int64_t window : {0, 1, 7}) {
      SCOPED_TRACE(::testing::Message() << c.input.substr(0, 20) << " window " << window);
      Stream s(c.input, window);
      char* text = nullptr;
      EXPECT_EQ(PSCAN_ReadComment(s, &text), static_cast<int64_t>(c.text.size()));
      // Unlike the string readers, the comment reader allocates even for an empty text, so the
      // result can be used as a C string at once.
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(std::string(text), c.text);
      rt_free(text);
      EXPECT_EQ(FFS_PeekByte(s.s), c.next);
    }
  }
  // A line beyond the kept length is cut; the rest of it is dropped.
  Stream s(std::string(100000, 'q') + "\nnext");
  char* text = nullptr;
  // The returned length is that of the kept text, not of the whole line, and it agrees with the
  // terminating zero checked below.
  EXPECT_EQ(PSCAN_ReadComment(s, &text), kPscanMaxComment);
  EXPECT_EQ(std::strlen(text), static_cast<size_t>(kPscanMaxComment));
  rt_free(text);
  EXPECT_EQ(Rest(s), "\nnext");
}

// ----- binary object sequences ------------------------------------------------------------

Bytes Be16(uint32_t v) { return Bytes{char(v >> 8), char(v)}; }
// Each shift brings one byte to the low end and the char conversion keeps just that byte. Be32(7)
// gives 00 00 00 07, and Le32(7) gives 07 00 00 00.
Bytes Be32(uint32_t v) { return Bytes{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
Bytes Le16(uint32_t v) { return Bytes{char(v), char(v >> 8)}; }
Bytes Le32(uint32_t v) { return Bytes{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

TEST_F(ScanTest, BinObjSeqHeaders) {
  // One integer record: normal header (big-endian), extended header (little-endian).
  const Bytes record = Bytes("\x01\x00", 2) + Be16(0) + Be32(7);
  // The normal header is four bytes: token, a one-byte count and a 16-bit total length. That
  // length includes the header, so one record of eight bytes makes 12.
  const Bytes normal = Bytes("\x80\x01", 2) + Be16(12) + record;
  // A zero where the count would be marks the extended header of eight bytes, with a 16-bit count
  // and a 32-bit length. The same single record then makes 16. Token 0x81 puts the low byte first
  // throughout.
  const Bytes extended =
      Bytes("\x81\x00", 2) + Le16(1) + Le32(16) + Bytes("\x01\x00", 2) + Le16(0) + Le32(7);
  for (const Bytes& seq : {normal, extended}) {
    for (int64_t window : {0, 1, 5}) {
      Stream s(seq + "tail", window);
      uint8_t* block = nullptr;
      const int64_t n = PSCAN_ReadBinObjSeq(s, &block);
      EXPECT_EQ(n, static_cast<int64_t>(seq.size()));
      EXPECT_EQ(Bytes(reinterpret_cast<char*>(block), static_cast<size_t>(n)), seq);
      int32_t token = 0, count = 0, header = 0;
      EXPECT_EQ(PSCAN_GetBOSInfo(block, n, &token, &count, &header), 0);
      // The cast matters because char may be signed, in which case 0x80 would compare as -128.
      EXPECT_EQ(token, static_cast<uint8_t>(seq[0]));
      EXPECT_EQ(count, 1);
      EXPECT_EQ(header, seq == normal ? 4 : 8);
      EXPECT_EQ(PSCAN_GetBOSLength(block, n), n);
      rt_free(block);
      EXPECT_EQ(Rest(s), "tail");
    }
  }
  // Where the top-level records lie is not the reader's check: 2 records
  // announced in 12 bytes are read whole (the converter refuses them).
  {
    // Two records of eight bytes and a four-byte header would need 20 bytes, but the announced
    // length is 12. The reader goes by the length alone and leaves "z" in the stream.
    const Bytes short2 = Bytes("\x80\x02\x00\x0c", 4) + Bytes(8, '\0');
    Stream s(short2 + "z");
    uint8_t* block = nullptr;
    EXPECT_EQ(PSCAN_ReadBinObjSeq(s, &block), 12);
    rt_free(block);
    EXPECT_EQ(Rest(s), "z");
  }
  // Skipping.
  Stream s(normal + "z");
  // Skipping reports the full length, header included, just as reading does.
  EXPECT_EQ(PSCAN_ReadBinObjSeq(s, nullptr), 12);
  EXPECT_EQ(Rest(s), "z");
  // 0x84 is the token of an integer and starts no sequence, hence -1. The three outputs may be
  // null for a caller who only wants to know whether the header is valid.
  EXPECT_EQ(PSCAN_GetBOSInfo(reinterpret_cast<const uint8_t*>("\x84\x01\x00\x08"), 4, nullptr,
                             nullptr, nullptr),
            -1);
}

TEST_F(ScanTest, HostileBinObjSeqHeaders) {
  struct Case {
    Bytes input;
    int error;
  };
  // A zero count calls for the eight-byte header, so "80 00" with three more bytes is too short.
  // 0x14 announces 20 bytes where 12 are present. 60 << 20 is 62914560 bytes, announced over a
  // stream of 108: it passes the size limit and fails when the data runs out, whereas 0xFFFFFFF0
  // is refused by the limit itself.
  const std::vector<Case> cases = {
      {Bytes("\x84\x01\x00\x0c", 4), kPse_syntaxerror},                   // no sequence token
      {Bytes("\x80\x01\x00", 3), kPse_syntaxerror},                       // short header
      {Bytes("\x80\x00\x00\x01\x00", 5), kPse_syntaxerror},               // short extended header
      {Bytes("\x80\x01\x00\x03", 4), kPse_syntaxerror},                   // length below the header
      {Bytes("\x80\x01\x00\x14", 4) + Bytes(8, '\0'), kPse_syntaxerror},  // stream too short
      // An absurd announced length over a short stream: read only what is
      // there, then syntaxerror.
      {Bytes("\x80\x00", 2) + Be16(1) + Be32(60u << 20) + Bytes(100, '\0'), kPse_syntaxerror},
      // Beyond the largest accepted sequence.
      {Bytes("\x80\x00", 2) + Be16(1) + Be32(0xFFFFFFF0u) + Bytes(8, '\0'), kPse_limitcheck},
  };
  for (const Case& c : cases) {
    Stream s(c.input);
    uint8_t* block = nullptr;
    EXPECT_EQ(ErrorOf([&] { PSCAN_ReadBinObjSeq(s, &block); }), Pse(c.error));
    // The pointer stays null after a failure, even when part of the sequence had already been
    // read.
    EXPECT_EQ(block, nullptr);
  }
}

// ----- homogeneous number arrays ------------------------------------------------------------

TEST_F(ScanTest, HomogeneousArrays) {
  struct Case {
    Bytes block;
    int32_t count;
    std::vector<std::pair<int32_t, double>> values;  // kind, value
  };
  const float third = 1.0f / 3.0f;
  // Behind 0x95 come the representation byte, a 16-bit count and the numbers. The representation
  // is read as in a fixed-point token: 0x08 has 8 fraction bits, so 0x180 is 384/256 = 1.5, and
  // 0x22 is a 16-bit value with 2, so 0xFFFA is -6/4 = -1.5. Adding 0x80 puts the low byte first
  // in the count too. With a scale of 0 the numbers come back as integers, kind 0.
  const std::vector<Case> cases = {
      {Bytes("\x95\x00", 2) + Be16(2) + Be32(5) + Be32(0xFFFFFFFF), 2, {{0, 5}, {0, -1}}},
      {Bytes("\x95\x80", 2) + Le16(2) + Le32(5) + Le32(0xFFFFFFFE), 2, {{0, 5}, {0, -2}}},
      {Bytes("\x95\x20", 2) + Be16(2) + Be16(7) + Be16(0xFFF0), 2, {{0, 7}, {0, -16}}},
      {Bytes("\x95\x08", 2) + Be16(1) + Be32(0x180), 1, {{1, 1.5}}},
      {Bytes("\x95\x22", 2) + Be16(1) + Be16(0xFFFA), 1, {{1, -1.5}}},
      {Bytes("\x95\x30", 2) + Be16(1) + Be32(FloatBits(third)), 1, {{1, third}}},
      {Bytes("\x95\xb0", 2) + Le16(1) + Le32(FloatBits(-2.5f)), 1, {{1, -2.5}}},
      {Bytes("\x95\x31", 2) + Be16(1) + Be32(FloatBits(0.25f)), 1, {{1, 0.25}}},
      {Bytes("\x95\x00", 2) + Be16(0), 0, {}},
  };
  for (const Case& c : cases) {
    const auto* b = reinterpret_cast<const uint8_t*>(c.block.data());
    const int64_t n = static_cast<int64_t>(c.block.size());
    EXPECT_EQ(PSCAN_GetHomoNElements(b, n), c.count);
    for (size_t i = 0; i < c.values.size(); ++i) {
      int32_t iv = 0;
      float rv = 0;
      const int32_t kind = PSCAN_GetHomoNumber(b, n, static_cast<int32_t>(i), &iv, &rv);
      EXPECT_EQ(kind, c.values[i].first);
      if (kind == 0) {
        EXPECT_EQ(iv, static_cast<int32_t>(c.values[i].second));
      } else {
        // The expected value went from float to double, which is exact, so narrowing it again
        // gives the same float and == is a fair test even for a third.
        EXPECT_EQ(rv, static_cast<float>(c.values[i].second));
      }
    }
    // Valid indexes run from 0 to count - 1. The count itself and -1 must be refused, and for the
    // empty array that covers index 0.
    EXPECT_EQ(PSCAN_GetHomoNumber(b, n, c.count, nullptr, nullptr), -1);
    EXPECT_EQ(PSCAN_GetHomoNumber(b, n, -1, nullptr, nullptr), -1);
    // Read from a stream, the block is the same bytes.
    Stream s(c.block + "x", 3);
    uint8_t* block = nullptr;
    EXPECT_EQ(PSCAN_ReadHomoArray(s, &block), n);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(block), static_cast<size_t>(n)), c.block);
    rt_free(block);
    EXPECT_EQ(Rest(s), "x");
  }
  // Not arrays: a wrong first byte, a representation above 49, a length
  // that does not match the count.
  const Bytes bad[] = {Bytes("\x94\x00", 2) + Be16(0), Bytes("\x95\x32", 2) + Be16(0),
                       Bytes("\x95\x00", 2) + Be16(2) + Be32(1), Bytes("\x95", 1)};
  for (const Bytes& x : bad) {
    const auto* b = reinterpret_cast<const uint8_t*>(x.data());
    EXPECT_EQ(PSCAN_GetHomoNElements(b, static_cast<int64_t>(x.size())), -1);
    // An element lookup has to check the whole block itself. Index 0 is refused here even for the
    // block whose first number is complete, because a count of 2 needs 12 bytes and there are 8.
    EXPECT_EQ(PSCAN_GetHomoNumber(b, static_cast<int64_t>(x.size()), 0, nullptr, nullptr), -1);
  }
  // Read from a stream, the same faults and a header cut off after three bytes raise syntaxerror
  // instead of returning -1.
  for (const Bytes& x : {Bytes("\x95\x00", 2) + Be16(2) + Be32(1), Bytes("\x95\x32", 2) + Be16(0),
                         Bytes("\x95\x00\x00", 3)}) {
    Stream s(x);
    uint8_t* block = nullptr;
    EXPECT_EQ(ErrorOf([&] { PSCAN_ReadHomoArray(s, &block); }), Pse(kPse_syntaxerror));
    EXPECT_EQ(block, nullptr);
  }
}

// ----- number conversions -------------------------------------------------------------------

TEST_F(ScanTest, NumberConversionsAreBitExact) {
  const float denormal = std::numeric_limits<float>::denorm_min();
  for (float f :
       {0.0f, -0.0f, 1.0f, -2.5f, denormal, -denormal, FLT_MAX,
        std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
    // Bits are compared because -0.0 and the denormals could lose their sign or turn to zero
    // without == showing the former.
    EXPECT_EQ(FloatBits(PSCAN_IEEE2Native(FloatBits(f))), FloatBits(f));
    EXPECT_EQ(FloatBits(PSCAN_Fixed2Native(48, FloatBits(f))), FloatBits(f));
    EXPECT_EQ(FloatBits(PSCAN_Fixed2Native(49, FloatBits(f))), FloatBits(f));
  }
  EXPECT_TRUE(std::isnan(PSCAN_IEEE2Native(0x7FC00001u)));
  // The payload of a NaN has to survive as well, and only the bit pattern can show that.
  EXPECT_EQ(FloatBits(PSCAN_IEEE2Native(0x7FC00001u)), 0x7FC00001u);
  EXPECT_EQ(PSCAN_Fixed2Native(0, 0xFFFFFFFFu), -1.0f);
  // 0x18000 is 98304, and with 16 fraction bits it is divided by 65536, which gives 1.5.
  EXPECT_EQ(PSCAN_Fixed2Native(16, 0x00018000u), 1.5f);
  // With 31 fraction bits the lowest 32-bit integer is divided by 2^31, so -1.0 is the lowest
  // value this scale can give.
  EXPECT_EQ(PSCAN_Fixed2Native(31, 0x80000000u), -1.0f);
  EXPECT_EQ(PSCAN_Fixed2Native(32, 0x1234FFFFu), -1.0f);  // only the low 16 bits
  // 47 means a 16-bit value with 47 - 32 = 15 fraction bits, so 0x4000 is 16384/32768 = 0.5.
  EXPECT_EQ(PSCAN_Fixed2Native(47, 0x4000u), 0.5f);
  // 2^31 - 1 is rounded once to the nearest float.
  EXPECT_EQ(PSCAN_Fixed2Native(0, 0x7FFFFFFFu), 2147483648.0f);
  // Representations outside 0 to 49 give 0 and raise no error, so a caller has to check the range
  // before converting.
  EXPECT_EQ(PSCAN_Fixed2Native(50, 123), 0.0f);
  EXPECT_EQ(PSCAN_Fixed2Native(-1, 123), 0.0f);
}

TEST_F(ScanTest, ParseNumberText) {
  PsValue v{};
  // Leading white space is skipped and parsing stops at the first white space after the number, so
  // whatever follows does not matter.
  EXPECT_EQ(PSCAN_ParseNumber("  12 34", &v), kPscanInteger);
  EXPECT_EQ(v.i, 12);
  EXPECT_EQ(PSCAN_ParseNumber("1.5 junk", &v), kPscanReal);
  EXPECT_EQ(v.r, 1.5f);
  EXPECT_EQ(PSCAN_ParseNumber("", &v), 0);
  EXPECT_EQ(PSCAN_ParseNumber("   ", &v), 0);
  EXPECT_EQ(PSCAN_ParseNumber(nullptr, &v), 0);
  EXPECT_EQ(PSCAN_ParseNumber("1,5", &v), 0);  // no locale: a comma is no decimal point
  EXPECT_EQ(PSCAN_ParseNumber("0x10", &v), 0);
  // 255 characters are still accepted as a number. The next line has 256 digits and gets 0, not
  // kPscanOutOfRange, so length is judged before the value.
  EXPECT_EQ(PSCAN_ParseNumber(("0." + std::string(253, '1')).c_str(), &v), kPscanReal);
  EXPECT_EQ(PSCAN_ParseNumber((std::string(256, '1') + " 2").c_str(), &v), 0);
  EXPECT_EQ(PSCAN_ParseNumber("inf", &v), 0);
  EXPECT_EQ(PSCAN_ParseNumber("nan", &v), 0);
  // Beyond the single-precision range: its own answer, the value untouched.
  v.r = 2.0f;
  // An exponent of thirteen digits does not fit in 32 bits, so the parser must not let it wrap
  // round to something small. The negative one further down has to end at plain zero.
  EXPECT_EQ(PSCAN_ParseNumber("1e1000000000000", &v), kPscanOutOfRange);
  EXPECT_EQ(PSCAN_ParseNumber("-1e39", &v), kPscanOutOfRange);
  EXPECT_EQ(PSCAN_ParseNumber(std::string(40, '9').c_str(), &v), kPscanOutOfRange);
  EXPECT_EQ(PSCAN_ParseNumber("16#100000000", &v), kPscanOutOfRange);  // radix: 32 bits at most
  EXPECT_EQ(v.r, 2.0f);
  EXPECT_EQ(PSCAN_ParseNumber("1e-1000000000000", &v), kPscanReal);
  EXPECT_EQ(FloatBits(v.r), 0u);
  EXPECT_EQ(PSCAN_ParseNumber("0.30000000000000004", &v), kPscanReal);
  EXPECT_EQ(v.r, 0.3f);
  // A value just below the rounding point of FLT_MAX stays finite.
  EXPECT_EQ(PSCAN_ParseNumber("3.4028235677973362e38", &v), kPscanReal);
  EXPECT_EQ(v.r, FLT_MAX);
  EXPECT_EQ(PSCAN_ParseNumber("3.4028236e38", &v), kPscanOutOfRange);
}

// A text with the form of a number but too large a value raises limitcheck and is not taken for a
// name. Plain decimals are bounded by the float range, radix numbers by 32 bits: 2#1 followed by
// 32 zeros is 2^32 and needs 33.
TEST_F(ScanTest, NumbersBeyondTheSinglePrecisionRangeRaiseLimitcheck) {
  for (const Bytes& text : {Bytes("1e39"), Bytes("-1e39"), Bytes("1e400"), Bytes("3.5e38"),
                            Bytes("3.4028236e38"), Bytes("1e1000000000000"),
                            Bytes("99999999999999999999999999999999999999999"),
                            Bytes("16#100000000"), Bytes("2#1") + std::string(32, '0'),
                            Bytes("36#ZZZZZZZZZZZZZZZZZZ"),
                            Bytes("-") + std::string(60, '9')}) {
    for (int64_t window : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << text << " window " << window);
      Stream s(text + " 7", window);
      char buffer[kPscanBufferSize];
      // The error must come after the whole number has been read. Otherwise the next call would
      // pick up leftover digits instead of the 7.
      EXPECT_EQ(ErrorOf([&] { PSCAN_Next(s, buffer, sizeof buffer, 0); }),
                Pse(kPse_limitcheck));
      // The number is consumed: the next token follows.
      ASSERT_EQ(PSCAN_Next(s, buffer, sizeof buffer, 0), kPscanInteger);
      EXPECT_EQ(PSCAN_TokenInt(buffer), 7);
    }
  }
}

// ----- system names ------------------------------------------------------------------------

TEST_F(ScanTest, SystemNameTable) {
  // Numbers the system relies on: binary-encoding names, operator numbers
  // run from native code, and the further names of the table.
  const std::vector<std::pair<int, const char*>> names = {
      {0, "abs"},
      {1, "add"},
      {2, "aload"},
      {5, "arc"},
      {6, "arcn"},
      {13, "begin"},
      {14, "bind"},
      {19, "cleartomark"},
      {20, "clip"},
      {21, "clippath"},
      {22, "closepath"},
      {30, "currentdict"},
      {43, "curveto"},
      {51, "def"},
      {56, "dup"},
      {57, "end"},
      {58, "eoclip"},
      {59, "eofill"},
      {62, "exch"},
      {63, "exec"},
      {66, "fill"},
      {68, "flattenpath"},
      {75, "get"},
      {77, "grestore"},
      {78, "gsave"},
      {87, "imagemask"},
      {98, "length"},
      {99, "lineto"},
      {107, "moveto"},
      {111, "newpath"},
      {115, "pathbbox"},
      {117, "pop"},
      {120, "put"},
      {132, "restore"},
      {135, "roll"},
      {138, "save"},
      {149, "setfont"},
      {151, "setgstate"},
      {168, "strokepath"},
      {170, "systemdict"},
      {173, "translate"},
      {180, "undef"},
      {186, "where"},
      {221, "setcolor"},
      {223, "setglobal"},
      {225, "setpattern"},
      {256, "="},
      {257, "=="},
      {260, "["},
      {261, "]"},
      {269, "copypage"},
      {296, "erasepage"},
      {318, "mark"},
      {344, "sethalftone"},
      {376, "A"},
      {401, "Z"},
      {402, "a"},
      {427, "z"},
      {428, "setvmthreshold"},
      {429, "<<"},
      {430, ">>"},
      {434, "currentpagedevice"},
      {455, "GlobalFontDirectory"},
      {456, "ASCII85Decode"},
      {477, "separation"},
      {480, "DeviceN"},
  };
  for (const auto& [i, name] : names) {
    // A missing entry ends the test here, before the null pointer is printed or compared as a
    // string.
    ASSERT_NE(PSCAN_SystemName(i), nullptr) << i;
    EXPECT_STREQ(PSCAN_SystemName(i), name) << i;
    // The lookup by name has to be the exact inverse of the lookup by number. It takes the length
    // separately, so the name is passed with its count of characters.
    EXPECT_EQ(PSCAN_SystemNameIndex(name, static_cast<int32_t>(std::strlen(name))), i);
  }
  // The engine's operator numbers name the same operators.
  const std::vector<std::pair<int, const char*>> engine = {
      {kOpAbs, "abs"},
      {kOpAdd, "add"},
      {kOpAload, "aload"},
      {kOpBegin, "begin"},
      {kOpCleartomark, "cleartomark"},
      {kOpCurrentdict, "currentdict"},
      {kOpDef, "def"},
      {kOpDup, "dup"},
      {kOpEnd, "end"},
      {kOpExch, "exch"},
      {kOpExec, "exec"},
      {kOpGet, "get"},
      {kOpGrestore, "grestore"},
      {kOpGsave, "gsave"},
      {kOpMark, "mark"},
      {kOpPop, "pop"},
      {kOpPut, "put"},
      {kOpRestore, "restore"},
      {kOpRoll, "roll"},
      {kOpSave, "save"},
      {kOpSystemdict, "systemdict"},
      {kOpTranslate, "translate"},
      {kOpUndef, "undef"},
      {kOpEqual, "="},
      {kOpEqualEqual, "=="},
      {kOpLeftBracket, "["},
      {kOpRightBracket, "]"},
      {kOpLeftDict, "<<"},
      {kOpRightDict, ">>"},
  };
  // Ties the operator constants to the table. If an entry moves without its constant, or the other
  // way round, this line reports the number that no longer matches.
  for (const auto& [i, name] : engine) EXPECT_STREQ(PSCAN_SystemName(i), name) << i;
  // These indexes are a gap in the table. A binary name token that points there, such as 91 E2 for
  // 226, is malformed for that reason.
  for (int i = 226; i <= 255; ++i) EXPECT_EQ(PSCAN_SystemName(i), nullptr) << i;
  EXPECT_EQ(PSCAN_SystemName(-1), nullptr);
  // 480 is the last name, so 481 is the first number past the table and has to give null, just
  // like a negative one.
  EXPECT_EQ(PSCAN_SystemName(481), nullptr);
  EXPECT_EQ(PSCAN_SystemNameIndex("nosuchname", 10), -1);
  // Every present entry is a distinct name.
  for (int i = 0; i < kPscanSystemNames; ++i) {
    const char* a = SystemNameTable[i];
    // Gaps have no name to look up and are passed over.
    if (!a) continue;
    // If a name stood at two indexes, the lookup could return only one of them and the comparison
    // would fail at the other, so this loop also proves that the names are distinct.
    EXPECT_EQ(PSCAN_SystemNameIndex(a, static_cast<int32_t>(std::strlen(a))), i) << a;
  }
}

}  // namespace
