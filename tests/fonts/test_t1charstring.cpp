// Type 1 and CIDFontType 0 charstrings: charstring programs encoded and
// encrypted by the test with the published cipher, run through the
// interpreter, and their points, widths and errors compared with what the
// program draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <map>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fonts/t1charstring.h"
#include "interp/ostack.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#include "ps_harness.h"
#include "runtime_fixture.h"
#include "temp_dir.h"

namespace {

// ----- charstring assembly ------------------------------------------------------------------

struct Cs {
  std::string bytes;
  // Picks the shortest encoding by range. 500 becomes 392 after 108 is taken off, so the bytes are
  // 248 and 136; -500 gives 252 and 136. Only values from -1131 to -108 are negated, so INT_MIN
  // goes to the five-byte form without overflowing.
  Cs& n(int32_t v) {
    if (v >= -107 && v <= 107) {
      bytes += static_cast<char>(v + 139);
    } else if (v >= 108 && v <= 1131) {
      v -= 108;
      bytes += static_cast<char>(247 + v / 256);
      bytes += static_cast<char>(v % 256);
    } else if (v >= -1131 && v <= -108) {
      v = -v - 108;
      bytes += static_cast<char>(251 + v / 256);
      bytes += static_cast<char>(v % 256);
    } else {
      bytes += static_cast<char>(255);
      // Four bytes, highest first. The cast to unsigned makes the shift well defined for negative
      // values, and the cast to char keeps the low eight bits of each step.
      for (int s = 24; s >= 0; s -= 8) bytes += static_cast<char>(static_cast<uint32_t>(v) >> s);
    }
    return *this;
  }
  // Writes the code unchecked, which lets a test put in a command the interpreter does not know,
  // such as 15.
  Cs& op(int code) {
    bytes += static_cast<char>(code);
    return *this;
  }
  // Two-byte commands: 12 announces that the next byte is to be looked up among the escaped codes.
  Cs& esc(int code) {
    bytes += static_cast<char>(12);
    bytes += static_cast<char>(code);
    return *this;
  }
};

// One-byte commands, to be written with op(). The numbers overlap with the escaped ones below: 6
// is kHlineto here and kSeac there, so the wrong builder method yields a different command and no
// complaint.
enum { kHstem = 1, kVmoveto = 4, kRlineto = 5, kHlineto = 6, kRrcurveto = 8, kClosepath = 9,
       kCallsubr = 10, kReturn = 11, kHsbw = 13, kEndchar = 14, kRmoveto = 21, kHmoveto = 22 };
// Commands that follow the escape byte, to be written with esc().
enum { kSeac = 6, kSbw = 7, kDiv = 12, kCallothersubr = 16, kPop = 17, kSetcurrentpoint = 33 };

// The charstring cipher: c = p ^ (r >> 8), r = (c + r) * 52845 + 22719,
// r starting at 4330, behind lenIV bytes of padding.
std::string Encrypt(const std::string& plain, int lenIV = 4) {
  // lenIV must not be negative here, since it is used as a length. Tests of a negative lenIV pass
  // their plain bytes on without calling this.
  std::string in = std::string(static_cast<size_t>(lenIV), 'x') + plain;
  std::string out;
  uint32_t r = 4330;
  for (unsigned char p : in) {
    // Worked for the first padding byte: 'x' is 120 and 4330 >> 8 is 16, so c is 104, and the next
    // r is (104 + 4330) * 52845 + 22719 modulo 65536, which is 46249.
    const unsigned char c = static_cast<unsigned char>(p ^ (r >> 8));
    out += static_cast<char>(c);
    // The key moves on with the cipher byte, not the plain one, so a decoder can follow it from
    // the encrypted data alone. With c at 255 and r at 65535 the sum still fits in 32 bits before
    // the mask.
    r = ((c + r) * 52845 + 22719) & 0xFFFF;
  }
  return out;
}

// Writes the bytes as a PostScript hexadecimal string, so that binary charstrings can stand in
// program text whatever bytes they hold.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s = "<";
  // Reading each byte as unsigned keeps the digit index between 0 and 15 for bytes of 128 and
  // above.
  for (unsigned char c : bytes) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s + ">";
}

// What one charstring run left behind, copied out of the interpreter's vectors. points and types
// run in parallel, one type for each point, and error is empty when nothing was raised.
struct Glyph {
  std::vector<CharstringPoint> points;
  std::vector<uint8_t> types;
  int32_t metrics[2] = {0, 0};
  std::string error;
};

class Charstrings : public RuntimeTest {
 protected:
  void BindMore() override {
    Pse_Code(0);
    Psfe_Code(0);
    ps_harness::Interp warm;
    // Runs a short program through a temporary interpreter and ignores its outcome. It ends in a
    // division by zero, so the error path is gone through as well.
    warm.Run("1 2 add (x) cvx exec [ 1 ] << /a 1 >> { } forall 1 dict /b 2 put 1 0 idiv");
    MVec* v = MVecNew(8, 0);
    GCO_Discard(v);
  }
  void SetUp() override {
    RuntimeTest::SetUp();
    // Each test gets its own interpreter, so a font defined as /F in one test is not seen by the
    // next. ctx_ only borrows the context and is valid as long as interp_ lives.
    interp_ = std::make_unique<ps_harness::Interp>();
    ctx_ = interp_->c;
  }
  void TearDown() override {
    // The interpreter goes before the base class tears down, the reverse of the order in SetUp.
    interp_.reset();
    RuntimeTest::TearDown();
  }

  // Defines /F: a Type 1 font dictionary with the given Private entries
  // (PostScript text) and CharStrings.
  void Font(const std::string& privateEntries, const std::vector<std::pair<std::string, std::string>>& glyphs) {
    std::string cs;
    // The bytes are written as they come, so callers encrypt them first. Names are pasted in
    // unescaped and must not contain blanks or PostScript delimiters.
    for (const auto& [name, bytes] : glyphs) cs += "/" + name + " " + Hex(bytes) + " ";
    // Calling this again within a test binds /F to a new dictionary, and later runs use that one.
    const std::string program = "/F << /FontType 1 /Private << " + privateEntries + " >> /CharStrings << " + cs +
                                " >> >> def";
    // A failed assertion returns from this helper only; the calling test carries on.
    ASSERT_EQ(interp_->Run(program).error, "") << program;
  }
  // Looks the name up through the dictionary stack, so a program must have defined it as a
  // dictionary before. The object's type is not checked here.
  PsDict* Dict(const char* name) {
    PsObject o;
    EXPECT_EQ(ps_dictsfind_(ctx_, name, &o), 0);
    return o.value.dict;
  }
  // Decodes one charstring against /F and gathers everything the tests compare. The bytes go in as
  // they are, so the caller encrypts them. lenIV counts only when explicitLenIV is set; otherwise
  // the decoder is left to find it through the font.
  Glyph Run(const std::string& encrypted, int widthOnly = 0, int32_t lenIV = 4, bool explicitLenIV = false) {
    Glyph g;
    // The element sizes must match the types the data is read back as below: a CharstringPoint for
    // each point and a single byte for each type.
    MVec* points = MVecNew(sizeof(CharstringPoint), 0);
    MVec* types = MVecNew(1, 0);
    uint32_t count = 0;
    // ErrorOf turns an error raised inside the decoder into a code, so the vectors are still read
    // and discarded after a failed run.
    rt_Code code = ErrorOf([&] {
      const auto* b = reinterpret_cast<const uint8_t*>(encrypted.data());
      if (explicitLenIV)
        pscdecodeLenIV(ctx_, Dict("F"), b, static_cast<int32_t>(encrypted.size()), &count, points, types,
                       g.metrics, widthOnly, lenIV);
      else
        pscdecodeFont(ctx_, Dict("F"), b, static_cast<int32_t>(encrypted.size()), &count, points, types,
                      g.metrics, widthOnly);
    });
    g.error = code ? rt_CodeName(code) : "";
    auto* p = static_cast<CharstringPoint*>(MVecData(points));
    auto* t = static_cast<uint8_t*>(MVecData(types));
    // Copies as many entries as the decoder reported in count, which starts at 0, so a run that
    // fails before setting it yields no points.
    for (uint32_t i = 0; i < count; ++i) {
      g.points.push_back(p[i]);
      g.types.push_back(t[i]);
    }
    // p and t point into these vectors, so they may be discarded only after the copying.
    GCO_Discard(points);
    GCO_Discard(types);
    return g;
  }
  std::unique_ptr<ps_harness::Interp> interp_;
  InterpContext* ctx_ = nullptr;
};

// Prints a glyph as text for comparison. Type 0 becomes m, 1 becomes l and 2 becomes c, followed
// by the absolute position; a curve shows as three c entries because its control points are listed
// too.
std::string Str(const Glyph& g) {
  std::string s;
  for (size_t i = 0; i < g.points.size(); ++i)
    s += "mlc"[g.types[i]] + std::to_string(g.points[i].x) + "," + std::to_string(g.points[i].y) + " ";
  return s;
}

TEST_F(Charstrings, OutlinesWidthsAndClosing) {
  Font("/lenIV 4", {});
  struct Case {
    const char* what;
    Cs program;
    // In the form Str prints. For the square, hsbw puts the current point at x 50, 10 20 rmoveto
    // moves it to 60,20, and closepath adds the last line back to 60,20.
    std::string points;
    int32_t width;
  } cases[] = {
      {"square with closepath",
       Cs().n(50).n(500).op(kHsbw).n(10).n(20).op(kRmoveto).n(100).n(0).op(kRlineto).n(0).n(100).op(kRlineto)
           .op(kClosepath).op(kEndchar),
       "m60,20 l160,20 l160,120 l60,20 ", 500},
      {"subpath already closed gets no extra point",
       Cs().n(0).n(300).op(kHsbw).n(0).op(kHmoveto).n(10).op(kHlineto).n(-10).op(kHlineto).op(kClosepath).op(kEndchar),
       "m0,0 l10,0 l0,0 ", 300},
      {"curve points are relative to each other",
       Cs().n(0).n(1000).op(kHsbw).n(5).op(kVmoveto).n(1).n(2).n(3).n(4).n(5).n(6).op(kRrcurveto).op(kEndchar),
       "m0,5 c1,7 c4,11 c9,17 ", 1000},
      {"integer division truncates", Cs().n(0).n(0).op(kHsbw).n(2).n(3).esc(kDiv).op(kHmoveto).n(-7).n(2)
                                         .esc(kDiv).op(kHmoveto).op(kEndchar),
       "m0,0 m-3,0 ", 0},
      {"division by zero and of the smallest integer", Cs().n(0).n(0).op(kHsbw).n(5).n(0).esc(kDiv).op(kHmoveto)
                                                           .n(INT_MIN).n(-1).esc(kDiv).op(kHmoveto).op(kEndchar),
       "m0,0 m-2147483648,0 ", 0},
      {"large numbers in every form", Cs().n(0).n(0).op(kHsbw).n(1131).n(-1131).op(kRmoveto).n(100000).n(-100000)
                                          .op(kRlineto).op(kEndchar),
       "m1131,-1131 l101131,-101131 ", 0},
      {"sbw sets both advance parts and the side bearing point",
       Cs().n(7).n(8).n(600).n(700).esc(kSbw).n(1).op(kHmoveto).op(kEndchar), "m8,8 ", 600},
      {"closepath without a moveto starts at the first point",
       Cs().n(0).n(0).op(kHsbw).n(5).n(0).op(kRlineto).n(0).n(5).op(kRlineto).op(kClosepath).op(kEndchar),
       "l5,0 l5,5 l5,0 ", 0},
      {"hints and unknown codes leave the stack alone",
       Cs().n(0).n(0).op(kHsbw).n(1).n(2).op(kHstem).op(15).esc(0).esc(99).n(4).op(kHmoveto).op(kEndchar),
       "m4,0 ", 0},
  };
  // The division cases show their result as a move: 2 / 3 gives 0 and -7 / 2 gives -3, where
  // rounding down would give -4.
  for (const Case& c : cases) {
    const Glyph g = Run(Encrypt(c.program.bytes));
    EXPECT_EQ(g.error, "") << c.what;
    EXPECT_EQ(Str(g), c.points) << c.what;
    EXPECT_EQ(g.metrics[0], c.width) << c.what;
  }
}

TEST_F(Charstrings, WidthOnlyStopsAtTheWidth) {
  Font("", {});
  // Without the width-only flag the hmoveto would add a point at 15,0. The font names no lenIV, so
  // reading 250 correctly also shows that four padding bytes are assumed.
  const Glyph g = Run(Encrypt(Cs().n(10).n(250).op(kHsbw).n(5).op(kHmoveto).op(kEndchar).bytes), 1);
  EXPECT_EQ(g.error, "");
  EXPECT_TRUE(g.points.empty());
  EXPECT_EQ(g.metrics[0], 250);
}

TEST_F(Charstrings, UnencryptedWithNegativeLenIV) {
  Font("/lenIV -1", {});
  // Passed without Encrypt, since a lenIV of -1 means the charstring is stored in plain form.
  const Glyph g = Run(Cs().n(0).n(90).op(kHsbw).n(3).op(kHmoveto).op(kEndchar).bytes);
  EXPECT_EQ(g.error, "");
  EXPECT_EQ(Str(g), "m3,0 ");
  // The explicit lenIV of 2 must win over the -1 in the font; otherwise the encrypted bytes would
  // be run as commands.
  const Glyph h = Run(Encrypt(Cs().n(0).n(91).op(kHsbw).op(kEndchar).bytes, 2), 0, 2, true);
  EXPECT_EQ(h.metrics[0], 91);
}

TEST_F(Charstrings, SubroutinesFlexAndHintReplacement) {
  // Subrs 0-2 are the usual flex subroutines, 3 hint replacement.
  const std::string subrs[] = {
      Encrypt(Cs().n(3).n(0).esc(kCallothersubr).esc(kPop).esc(kPop).esc(kSetcurrentpoint).op(kReturn).bytes),
      Encrypt(Cs().n(0).n(1).esc(kCallothersubr).op(kReturn).bytes),
      Encrypt(Cs().n(0).n(2).esc(kCallothersubr).op(kReturn).bytes),
      Encrypt(Cs().n(3).op(kReturn).bytes),
      Encrypt(Cs().n(5).n(6).op(kRlineto).op(kReturn).bytes),
  };
  std::string s = "[";
  // The position in this list is the number callsubr uses, so the order matters.
  for (const auto& x : subrs) s += " " + Hex(x);
  Font("/Subrs " + s + " ]", {});
  // Flex: start, the reference point and six points, end at (70,0).
  Cs flex;
  // Subroutine 1 opens the flex. From here until subroutine 0 is called, the moves collect curve
  // points and do not start new subpaths.
  flex.n(0).n(500).op(kHsbw).n(0).op(kHmoveto).n(1).op(kCallsubr);
  // Relative steps. The first goes to the reference point 10,0, which does not appear in the
  // outline; the following ones add up to 20,5, 30,10, 40,0, 50,5, 60,10 and 70,0, the two curves
  // expected below.
  const int32_t d[7][2] = {{10, 0}, {10, 5}, {10, 5}, {10, -10}, {10, 5}, {10, 5}, {10, -10}};
  for (const auto& p : d) flex.n(p[0]).n(p[1]).op(kRmoveto).n(2).op(kCallsubr);
  // Pushes the flex height 50 and the end point 70,0, then the subroutine number 0. The line of
  // 0,3 that follows ends at 70,3 only if the current point was left at the flex's end.
  flex.n(50).n(70).n(0).n(0).op(kCallsubr).n(0).n(3).op(kRlineto).op(kEndchar);
  const Glyph g = Run(Encrypt(flex.bytes));
  EXPECT_EQ(g.error, "");
  EXPECT_EQ(Str(g), "m0,0 c20,5 c30,10 c40,0 c50,5 c60,10 c70,0 l70,3 ");
  // Hint replacement: `pop callsubr` runs subroutine 3, which the interpreter
  // declines; a plain subroutine adds to the same points.
  const Glyph h = Run(Encrypt(Cs().n(0).n(0).op(kHsbw).n(1).n(1).n(3).esc(kCallothersubr).esc(kPop).op(kCallsubr)
                                  .op(kHstem).n(4).op(kCallsubr).op(kEndchar).bytes));
  EXPECT_EQ(h.error, "");
  EXPECT_EQ(Str(h), "l5,6 ");
}

TEST_F(Charstrings, OtherSubrsRunAsPostScript) {
  // The list counts from 0, so { add } is number 5. The charstring below pushes the arguments,
  // then how many there are, then this number.
  Font("/OtherSubrs [ {} {} {} {} {} { add } ]", {});
  // 1 2 are handed over with the topmost argument deepest: add leaves 3.
  const Glyph g = Run(Encrypt(
      Cs().n(0).n(0).op(kHsbw).n(1).n(2).n(2).n(5).esc(kCallothersubr).esc(kPop).op(kHmoveto).op(kEndchar).bytes));
  EXPECT_EQ(g.error, "");
  EXPECT_EQ(Str(g), "m3,0 ");
  // An othersubr beyond the list leaves its arguments on the charstring stack.
  const Glyph h = Run(Encrypt(Cs().n(0).n(0).op(kHsbw).n(9).n(1).n(40).esc(kCallothersubr).op(kHmoveto).op(kEndchar).bytes));
  EXPECT_EQ(Str(h), "m9,0 ");
  // An error inside the procedure leaves the dictionary stack as it was.
  Font("/OtherSubrs [ {} {} {} {} {} { undefinedname } ]", {});
  // Taken after the font is defined and before the failing run, so a difference can only come from
  // the run itself.
  const int32_t dicts = OSTACK_Size(&ctx_->DictStack);
  const Glyph e = Run(Encrypt(Cs().n(0).n(0).op(kHsbw).n(0).n(5).esc(kCallothersubr).op(kEndchar).bytes));
  EXPECT_EQ(e.error, "undefined");
  EXPECT_EQ(OSTACK_Size(&ctx_->DictStack), dicts);
}

TEST_F(Charstrings, SeacComposesFromStandardEncoding) {
  // Base "A" (code 65) 600 wide with a point at its side bearing; accents
  // "acute" (194) 300 wide and "grave" (193) 700 wide.
  const std::string a = Encrypt(Cs().n(20).n(600).op(kHsbw).n(0).op(kHmoveto).op(kEndchar).bytes);
  const std::string acute = Encrypt(Cs().n(5).n(300).op(kHsbw).n(0).op(kHmoveto).op(kEndchar).bytes);
  const std::string grave = Encrypt(Cs().n(5).n(700).op(kHsbw).n(0).op(kHmoveto).op(kEndchar).bytes);
  // .notdef is there for the last case, where the base letter has a name but no charstring.
  Font("", {{"A", a}, {"acute", acute}, {"grave", grave}, {".notdef", acute}});
  // The operands are the accent's side bearing 0, its offset 100,200, the base code and the accent
  // code. The accent's own point at x 5 lands at 5 + 100, giving 105,200. No hsbw is given, so the
  // width comes from the two parts: the wider one in both cases.
  const Glyph narrow = Run(Encrypt(Cs().n(0).n(100).n(200).n(65).n(194).esc(kSeac).bytes));
  EXPECT_EQ(narrow.error, "");
  EXPECT_EQ(Str(narrow), "m20,0 m105,200 ");
  EXPECT_EQ(narrow.metrics[0], 600);  // the base's width
  const Glyph wide = Run(Encrypt(Cs().n(0).n(100).n(200).n(65).n(193).esc(kSeac).bytes));
  EXPECT_EQ(wide.metrics[0], 700);  // the accent's
  const Glyph missing = Run(Encrypt(Cs().n(0).n(0).n(0).n(65).n(130).esc(kSeac).bytes));  // 130 has no name
  EXPECT_EQ(missing.error, "invalidfont");
  // Codes index a table of 256 names, so 300 lies outside it.
  const Glyph range = Run(Encrypt(Cs().n(0).n(0).n(0).n(300).n(65).esc(kSeac).bytes));
  EXPECT_EQ(range.error, "invalidfont");
  const Glyph fallback = Run(Encrypt(Cs().n(0).n(0).n(0).n(66).n(194).esc(kSeac).bytes));  // no "B": .notdef
  EXPECT_EQ(fallback.error, "");
}

TEST_F(Charstrings, BadCharstringsRaiseInvalidfont) {
  // Becomes subroutine 0, which calls number 0 again.
  std::string self = Encrypt(Cs().n(0).op(kCallsubr).op(kReturn).bytes);
  // Ten-way fan-out at every level: bounded by the work cap.
  std::string subrs = "[";
  // These become subroutines 1 to 9, each calling the next one ten times. Starting at 1, the empty
  // subroutine 10 would be reached a thousand million times, although the nesting is only ten
  // deep.
  for (int i = 0; i < 9; ++i) {
    Cs c;
    for (int k = 0; k < 10; ++k) c.n(i + 2).op(kCallsubr);
    subrs += " " + Hex(Encrypt(c.op(kReturn).bytes));
  }
  // substr(1) drops the opening bracket, since the list is opened anew with the self-calling
  // subroutine in front.
  Font("/Subrs [ " + Hex(self) + " " + subrs.substr(1) + " " + Hex(Encrypt(Cs().op(kReturn).bytes)) + " ]", {});
  Cs over;
  over.n(0).n(0).op(kHsbw);
  // 65 numbers with no command to take them off, which must overflow the charstring stack.
  for (int i = 0; i < 65; ++i) over.n(i);
  struct Case {
    const char* what;
    std::string bytes;
    // Two cases do not end in invalidfont: data too short for its padding gives unregistered, and
    // a pop with nothing to fetch gives stackunderflow.
    const char* error;
  } cases[] = {
      {"underflow", Encrypt(Cs().n(0).n(0).op(kHsbw).n(1).op(kRlineto).bytes), "invalidfont"},
      {"overflow", Encrypt(over.bytes), "invalidfont"},
      {"a subroutine calling itself", Encrypt(Cs().n(0).n(0).op(kHsbw).n(0).op(kCallsubr).bytes), "invalidfont"},
      {"subroutines fanning out without end", Encrypt(Cs().n(1).op(kCallsubr).bytes), "invalidfont"},
      {"a subroutine beyond Subrs", Encrypt(Cs().n(99).op(kCallsubr).bytes), "invalidfont"},
      {"a number cut short", Encrypt(std::string(1, static_cast<char>(255)) + "ab"), "invalidfont"},
      {"an escape at the end", Encrypt(std::string(1, static_cast<char>(12))), "invalidfont"},
      {"shorter than lenIV", "ab", "unregistered"},
      {"seac underflow", Encrypt(Cs().n(1).esc(kSeac).bytes), "invalidfont"},
      {"othersubr count beyond the stack", Encrypt(Cs().n(5).n(3).esc(kCallothersubr).bytes), "invalidfont"},
      {"pop of a non-number", Encrypt(Cs().esc(kPop).bytes), "stackunderflow"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.bytes).error, c.error) << c.what;
}

// Adds nothing to the fixture; it gives the CID test a suite name of its own.
class CidCharstrings : public Charstrings {};

TEST_F(CidCharstrings, CidMapSubrMapAndGlyphDirectory) {
  // GlyphData: CIDMap of 3 entries + 1 (FDBytes 1, GDBytes 2), a SubrMap of
  // two subroutines (SDBytes 2), then the charstrings.
  const std::string subr0 = Encrypt(Cs().n(1).n(2).op(kRlineto).op(kReturn).bytes);
  const std::string subr1 = Encrypt(Cs().op(kReturn).bytes);
  const std::string g0 = Encrypt(Cs().n(0).n(400).op(kHsbw).n(0).op(kCallsubr).op(kEndchar).bytes);
  const std::string g1 = Encrypt(Cs().n(0).n(500).op(kHsbw).n(7).op(kHmoveto).op(kEndchar).bytes);
  // Three CIDs need four map entries, because a charstring's length is the next entry's offset
  // minus its own. An entry is one FD byte plus two offset bytes.
  const int mapEntries = 4, entry = 3;
  const int subrMap = mapEntries * entry;  // 12
  int at = subrMap + 3 * 2;                // the SubrMap: 2 subroutines + the end offset
  std::string data;
  // Appends v as n bytes, highest first, the order in which the maps store their offsets.
  auto put = [&](uint32_t v, int n) {
    for (int s = (n - 1) * 8; s >= 0; s -= 8) data += static_cast<char>(v >> s);
  };
  // Offsets count from the start of GlyphData. With four padding bytes each, the parts are 8, 5,
  // 11 and 11 bytes long, so they start at 18, 26, 31 and 42 and the data ends at 53.
  const int s0 = at, s1 = s0 + static_cast<int>(subr0.size()), gs0 = s1 + static_cast<int>(subr1.size());
  const int gs1 = gs0 + static_cast<int>(g0.size()), end = gs1 + static_cast<int>(g1.size());
  put(0, 1), put(gs0, 2);  // CID 0
  put(0, 1), put(gs1, 2);  // CID 1
  put(1, 1), put(end, 2);  // CID 2: FD 1 (none), empty
  put(0, 1), put(end, 2);  // the end
  // The last entry marks the end of subroutine 1, which is also where the first charstring starts.
  put(s0, 2), put(s1, 2), put(gs0, 2);
  // Must be joined in the order the offsets above were worked out.
  data += subr0 + subr1 + g0 + g1;
  const std::string program =
      "/CF << /CIDFontType 0 /CIDCount 3 /CIDMapOffset 0 /FDBytes 1 /GDBytes 2 /GlyphData " + Hex(data) +
      " /FDArray [ << /FontMatrix [0.001 0 0 0.001 0 0] /Private << /SubrMapOffset " + std::to_string(subrMap) +
      " /SDBytes 2 /SubrCount 2 >> >> ] >> def";
  ASSERT_EQ(interp_->Run(program).error, "");
  // The counterpart of Run for a CID font: the decoder finds the charstring by its CID, and fm,
  // which may be null, receives the font matrix.
  auto run = [&](int cid, float* fm) {
    Glyph g;
    MVec* points = MVecNew(sizeof(CharstringPoint), 0);
    MVec* types = MVecNew(1, 0);
    uint32_t count = 0;
    rt_Code code = ErrorOf([&] { pscidecodeFont(ctx_, Dict("CF"), cid, &count, points, types, g.metrics, 0, fm); });
    g.error = code ? rt_CodeName(code) : "";
    auto* p = static_cast<CharstringPoint*>(MVecData(points));
    auto* t = static_cast<uint8_t*>(MVecData(types));
    for (uint32_t i = 0; i < count; ++i) {
      g.points.push_back(p[i]);
      g.types.push_back(t[i]);
    }
    GCO_Discard(points);
    GCO_Discard(types);
    return g;
  };
  float fm[6] = {};
  const Glyph zero = run(0, fm);
  EXPECT_EQ(zero.error, "");
  // Glyph 0 draws nothing itself; its line comes from subroutine 0, so this passes only if the
  // SubrMap was followed.
  EXPECT_EQ(Str(zero), "l1,2 ");
  EXPECT_EQ(zero.metrics[0], 400);
  EXPECT_FLOAT_EQ(fm[0], 0.001f);
  EXPECT_EQ(Str(run(1, nullptr)), "m7,0 ");
  EXPECT_EQ(run(2, nullptr).error, "invalidfont");  // FD index 1 of a one-entry FDArray
  EXPECT_EQ(run(3, nullptr).metrics[0], 400);        // beyond CIDCount: CID 0
  EXPECT_EQ(run(-5, nullptr).metrics[0], 400);

  // A GlyphDirectory array of three entries serves index 7 with entry 0.
  const std::string gd = "/GF << /CIDCount 10 /FDBytes 0 /GlyphDirectory [ " + Hex(g1) + " " + Hex(g0) + " " +
                         Hex(g0) + " ] /FDArray [ << /Private << >> >> ] >> def";
  ASSERT_EQ(interp_->Run(gd).error, "");
  PsObject gdir;
  ASSERT_EQ(ps_dictfind(Dict("GF"), "GlyphDirectory", &gdir), 0);
  uint32_t n = 0;
  // Compares addresses, not contents: both calls must return the same string. The length alone
  // would not tell the entries apart, since g0 and g1 are both 11 bytes long.
  EXPECT_EQ(psft_gdir_lookup(ctx_, &gdir, 7, &n), psft_gdir_lookup(ctx_, &gdir, 0, &n));
  EXPECT_EQ(n, g1.size());
  ASSERT_EQ(interp_->Run("/GD << 2 (x) 0 (zero) 3 5 >> def").error, "");
  PsObject dict;
  ASSERT_EQ(ps_dictsfind_(ctx_, "GD", &dict), 0);
  // Builds the text from pointer and length, and shows a null result as a marker so that it can be
  // compared like the others.
  auto text = [&](int32_t index) {
    uint32_t length = 0;
    const uint8_t* chars = psft_gdir_lookup(ctx_, &dict, index, &length);
    return chars ? std::string(reinterpret_cast<const char*>(chars), length) : std::string("<none>");
  };
  EXPECT_EQ(text(2), "x");
  EXPECT_EQ(text(9), "zero");  // absent: key 0
  EXPECT_EQ(psft_gdir_lookup(ctx_, &dict, 3, &n), nullptr);  // not a string
}

}  // namespace

// ----- a real font ------------------------------------------------------------------------------

namespace {

// The eexec-encrypted part of a Type 1 font file, decrypted (the first four
// bytes dropped).
std::string EexecPart(const std::string& file) {
  size_t at = file.find("eexec");
  if (at == std::string::npos) return "";
  // Steps over the five letters of the word; the blanks and line ends behind it are skipped next.
  at += 5;
  while (at < file.size() && (file[at] == '\r' || file[at] == '\n' || file[at] == ' ')) ++at;
  std::string out;
  // The same cipher as for charstrings with another starting key. It runs to the end of the file,
  // so anything after the encrypted part comes out as noise, and the parsing below has to stop by
  // itself.
  uint32_t r = 55665;
  for (size_t i = at; i < file.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(file[i]);
    out += static_cast<char>(c ^ (r >> 8));
    r = ((c + r) * 52845 + 22719) & 0xFFFF;
  }
  return out.size() > 4 ? out.substr(4) : "";
}

// "len RD <len bytes>" after position at: the bytes, at moved past them.
bool Binary(const std::string& s, size_t& at, std::string* out) {
  while (at < s.size() && s[at] == ' ') ++at;
  size_t end = at;
  while (end < s.size() && isdigit(static_cast<unsigned char>(s[end]))) ++end;
  // No digits means this is not a binary entry, which is how the loop over the glyphs finds its
  // end.
  if (end == at) return false;
  const size_t n = std::stoul(s.substr(at, end - at));
  at = end + 1;
  while (at < s.size() && s[at] != ' ') ++at;  // the RD token
  // Skips exactly one blank. The data may itself begin with a blank byte, so skipping more would
  // shift it.
  ++at;
  if (at + n > s.size()) return false;
  *out = s.substr(at, n);
  at += n;
  return true;
}

// box holds the left, bottom, right and top edges, in the order the AFM lists them.
struct AfmGlyph {
  int width;
  int box[4];
};

}  // namespace

TEST_F(Charstrings, EveryGlyphOfARealFontHasItsMetricWidthAndBox) {
  const std::string dir = "/usr/share/fonts/type1/urw-base35/";
  const std::string file = testing_support::ReadText(dir + "NimbusRoman-Regular.t1");
  const std::string afm = testing_support::ReadText(dir + "NimbusRoman-Regular.afm");
  if (file.empty() || afm.empty()) GTEST_SKIP() << "fonts-urw-base35 not installed";
  const std::string priv = EexecPart(file);
  ASSERT_FALSE(priv.empty());
  // Subrs: "dup i len RD bytes NP".
  std::string subrs = "[";
  size_t at = priv.find("/Subrs");
  ASSERT_NE(at, std::string::npos);
  // Binary moves at past each entry's data, so a "dup " that happens to occur inside the encrypted
  // bytes is not taken for an entry.
  for (size_t d; (d = priv.find("dup ", at)) != std::string::npos && d < priv.find("/CharStrings");) {
    // The subroutine's number is skipped and not stored, so the entries must be listed from 0
    // upwards without gaps to keep their positions.
    at = d + 4;
    while (isdigit(static_cast<unsigned char>(priv[at]))) ++at;
    std::string bytes;
    ASSERT_TRUE(Binary(priv, at, &bytes));
    subrs += " " + Hex(bytes);
  }
  subrs += " ]";
  // CharStrings: "/name len RD bytes ND".
  std::vector<std::pair<std::string, std::string>> glyphs;
  at = priv.find("/CharStrings");
  // Starts after "begin", so that the slash of /CharStrings itself is not read as a glyph name.
  at = priv.find("begin", at) + 5;
  for (size_t slash; (slash = priv.find('/', at)) != std::string::npos;) {
    size_t e = slash + 1;
    while (e < priv.size() && priv[e] != ' ') ++e;
    const std::string name = priv.substr(slash + 1, e - slash - 1);
    at = e;
    std::string bytes;
    if (!Binary(priv, at, &bytes)) break;
    // The bytes are still encrypted as charstrings, which is the form both Font and Run expect.
    glyphs.emplace_back(name, bytes);
  }
  ASSERT_GT(glyphs.size(), 500u);
  Font("/Subrs " + subrs, glyphs);
  // The AFM: "C code ; WX w ; N name ; B llx lly urx ury ;".
  std::map<std::string, AfmGlyph> metrics;
  for (size_t line = afm.find("\nC "); line != std::string::npos; line = afm.find("\nC ", line + 1)) {
    const std::string l = afm.substr(line + 1, afm.find('\n', line + 1) - line - 1);
    AfmGlyph g{};
    char name[64];
    int code;
    // Lines that do not give all seven values are left out. The limit of 63 characters leaves room
    // for the terminator in name.
    if (std::sscanf(l.c_str(), "C %d ; WX %d ; N %63s ; B %d %d %d %d", &code, &g.width, name, &g.box[0],
                    &g.box[1], &g.box[2], &g.box[3]) == 7)
      metrics[name] = g;
  }
  int checked = 0;
  for (const auto& [name, bytes] : glyphs) {
    auto m = metrics.find(name);
    if (m == metrics.end()) continue;
    const Glyph g = Run(bytes);
    ASSERT_EQ(g.error, "") << name;
    EXPECT_EQ(g.metrics[0], m->second.width) << name;
    // Glyphs without an outline, such as a space, have their width compared but no box, and do not
    // count as checked.
    if (g.points.empty()) continue;
    // The outline's extremes: on-curve points lie inside the box, and the
    // box lies inside the hull of all points (control points included).
    int lo[2] = {INT_MAX, INT_MAX}, hi[2] = {INT_MIN, INT_MIN};
    for (size_t i = 0; i < g.points.size(); ++i) {
      lo[0] = std::min(lo[0], g.points[i].x), hi[0] = std::max(hi[0], g.points[i].x);
      lo[1] = std::min(lo[1], g.points[i].y), hi[1] = std::max(hi[1], g.points[i].y);
    }
    const int* b = m->second.box;
    // Only one direction is tested, with one unit of slack: control points are included and may
    // lie outside the box, so the hull can be larger than the box but not smaller.
    EXPECT_LE(lo[0], b[0] + 1) << name;
    EXPECT_LE(lo[1], b[1] + 1) << name;
    EXPECT_GE(hi[0], b[2] - 1) << name;
    EXPECT_GE(hi[1], b[3] - 1) << name;
    ++checked;
  }
  // Keeps the test from passing when the names in the two files hardly match and the loop skips
  // nearly everything.
  EXPECT_GT(checked, 500);
  // Times-Roman's "A" is 722/1000 em.
  EXPECT_EQ(metrics["A"].width, 722);
}
