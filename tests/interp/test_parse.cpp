// The token parser (zmuparse, binary object sequences, homogeneous number
// arrays) and the structuring-comment hook.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dict_fixture.h"
#include "paint/gxstate.h"
#include "runtime/gco_strmap.h"
#include "interp/exec.h"
#include "interp/pscan.h"
#include "interp/gstate.h"
#include "interp/psparse.h"
#include "interp/psseams.h"

namespace {

using Bytes = std::string;

// ----- building binary object sequences ------------------------------------------------

Bytes U16(uint32_t v, bool lsb) {
  // The value is cut to its low 16 bits. 3 gives 03 00 with the low-order byte first and 00 03
  // otherwise.
  return lsb ? Bytes{char(v), char(v >> 8)} : Bytes{char(v >> 8), char(v)};
}
Bytes U32(uint32_t v, bool lsb) {
  return lsb ? Bytes{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}
             : Bytes{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// One 8-byte object record.
Bytes Rec(int type, uint32_t length, uint32_t value, bool exec = false, bool lsb = false) {
  // Byte 0 is the type with its top bit as the executable flag, byte 1 stays zero, then come a
  // 16-bit length and a 32-bit value. Rec(3, 3, 104, true) gives 83 00 00 03 00 00 00 68. A value
  // used as an offset counts from the first record, not from the sequence's header.
  Bytes r;
  r.push_back(static_cast<char>(type | (exec ? 0x80 : 0)));
  r.push_back(0);
  return r + U16(length, lsb) + U32(value, lsb);
}

// A sequence of `count` top-level records followed by the rest of `body`.
Bytes Seq(int token, uint32_t count, const Bytes& body, bool extended = false) {
  // Odd tokens (129, 131) store numbers with the low-order byte first. Records placed in the body
  // must be built with the same order, because this function only encodes the header.
  const bool lsb = (token & 1) != 0;
  // The short header is 4 bytes: token, count, 16-bit total size including the header. One record
  // under token 128 gives 80 01 00 0C, since 8 + 4 = 12. A zero in the count byte announces the
  // 8-byte extended header, so a count of 0 cannot use the short form.
  if (!extended && count < 256 && count > 0 && body.size() + 4 <= 65535)
    return Bytes{char(token), char(count)} + U16(static_cast<uint32_t>(body.size() + 4), lsb) +
           body;
  // The extended header holds a 16-bit count and a 32-bit total size, which includes these 8
  // header bytes.
  return Bytes{char(token), 0} + U16(count, lsb) +
         U32(static_cast<uint32_t>(body.size() + 8), lsb) + body;
}

// Copies the bit pattern through memcpy, so a sign of zero survives and no pointer of the wrong
// type is read.
uint32_t FloatBits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

class ParseTest : public DictInterpTest {
 protected:
  // After the base class has bound its part, this creates and drops a stream, a map and an
  // executor. The executor needs a context that has been through psminit_ and gx_install, and it
  // is discarded before that context is finished and freed.
  void BindMore() override {
    DictInterpTest::BindMore();
    GCO_Discard(FFsBufNew("x", 1));
    GCO_Discard(StrMapNewOwningBoth());
    InterpContext* scratch = NewContext();
    psminit_(scratch);
    gx_install(scratch);
    GCO_Discard(ExecNew(0, scratch));
    psmfin_(scratch);
    rt_free(scratch);
  }
  // Clears what individual tests hang on the shared context, before the base class tears down. The
  // map and the executor are discarded. GState is only reset, because the test that sets it points
  // it at a local record which is gone by now.
  void TearDown() override {
    GCO_Discard(ctx->FontMatchMap);
    ctx->FontMatchMap = nullptr;
    ctx->GState = nullptr;
    GCO_Discard(ctx->Exec);
    ctx->Exec = nullptr;
    DictInterpTest::TearDown();
  }

  // Every object of the text, in order, until the end of the stream.
  std::vector<PsObject> ParseAll(const Bytes& text, std::vector<int32_t>* flags = nullptr) {
    // The stream is created outside the caught section, so the discard below is reached whether
    // parsing ends normally or raises.
    FFs* s = gco::Up<FFs>(FFsBufNew(text.data(), text.size()));
    std::vector<PsObject> out;
    rt_Code code = DictCaught([&] {
      for (;;) {
        PsObject o;
        // -1 is neither of the flag values the tests expect (0 and 1), so a flag that the parser
        // leaves unset shows up in the comparison.
        int32_t flag = -1;
        // Any nonzero return ends the loop. Errors do not come this way: they are raised, and
        // DictCaught turns them into the code checked below.
        if (zmuparse(ctx, s, &o, &flag) != 0) break;
        out.push_back(o);
        if (flags) flags->push_back(flag);
      }
    });
    GCO_Discard(s);
    EXPECT_EQ(code, nullptr) << "parsing raised " << (code ? static_cast<const char*>(code) : "");
    return out;
  }
  // The error parsing the text raises, or null.
  rt_Code ParseError(const Bytes& text) {
    // Objects are thrown away here, since only the raised code counts. A text that parses to its
    // end yields null, which no expected error code in these tests should match.
    FFs* s = gco::Up<FFs>(FFsBufNew(text.data(), text.size()));
    rt_Code code = DictCaught([&] {
      PsObject o;
      int32_t flag;
      while (zmuparse(ctx, s, &o, &flag) == 0) {
      }
    });
    GCO_Discard(s);
    return code;
  }
  PsObject One(const Bytes& text) {
    std::vector<PsObject> all = ParseAll(text);
    // A non-fatal check, because the fatal ASSERT forms need a function returning void. The next
    // line therefore has to cope with an empty result itself.
    EXPECT_EQ(all.size(), 1u) << text;
    return all.empty() ? PsObject{} : all[0];
  }
  static rt_Code Pse(int k) { return Pse_Code(k); }
  const char* Interned(const char* text) {
    // Returns the name table's own pointer. Comparing it with EXPECT_EQ compares addresses, not
    // characters, so equality proves that a parsed name was interned.
    return psname_(ctx, text, static_cast<int32_t>(std::strlen(text)), 0);
  }
  void Comment(const std::string& line) {
    // The line is passed with its length and without its first percent sign: a file's
    // "%%BoundingBox:" arrives here as "%BoundingBox:".
    ps_comment(ctx, line.data(), static_cast<int64_t>(line.size()));
  }
};

// ----- text tokens ----------------------------------------------------------------------

struct Expect {
  // Type and attributes are compared for every object. Which of the remaining fields counts
  // depends on the type, and the helpers below leave the others zero or empty.
  uint8_t type;
  uint8_t attributes;
  int32_t i;         // integer, boolean, mark kind
  double r;          // real
  std::string text;  // name or string characters
};

Expect EInt(int32_t v) { return {kPsInteger, 0, v, 0, {}}; }
Expect EReal(double v) { return {kPsReal, 0, 0, v, {}}; }
// The only helper that expects the executable attribute. All the others expect attributes of
// exactly 0.
Expect ExName(std::string t) { return {kPsName, kPsExec, 0, 0, std::move(t)}; }
Expect LitName(std::string t) { return {kPsName, 0, 0, 0, std::move(t)}; }
Expect EStr(std::string t) { return {kPsString, 0, 0, 0, std::move(t)}; }
Expect Mark(int32_t kind) { return {kPsMark, 0, kind, 0, {}}; }
Expect EBool(bool b) { return {kPsBoolean, 0, b ? 1 : 0, 0, {}}; }

TEST_F(ParseTest, TextTokensBecomeObjects) {
  struct Case {
    // Cases with embedded zero bytes give an explicit length, as a plain literal would stop at the
    // first zero. Some literals are split after a hex escape because the letters "abc" would
    // otherwise be read as more hex digits.
    Bytes text;
    std::vector<Expect> objects;
  };
  // Several rows show a conversion rule. 2147483648 is one more than a 32-bit integer holds and
  // becomes a real. 37#1 has a radix above 36 and stays a name. The odd digit in <414> is padded
  // with 0, giving 41 40, "A@". In <~!!!!#~> the digits are 0 0 0 0 2 in base 85, hence the value
  // 2 in four bytes. true and false come out as executable names, while the binary token 8D gives
  // a real boolean.
  const std::vector<Case> cases = {
      {"[1 2]", {ExName("["), EInt(1), EInt(2), ExName("]")}},
      {"<</a 1>>", {ExName("<<"), LitName("a"), EInt(1), ExName(">>")}},
      {"{add}", {Mark(kMarkOpenProc), ExName("add"), Mark(kMarkCloseProc)}},
      {"0005 16#FF 1e10 .5 5. -0",
       {EInt(5), EInt(255), EReal(1e10), EReal(0.5), EReal(5.0), EInt(0)}},
      {"1.2.3 00abc 37#1", {ExName("1.2.3"), ExName("00abc"), ExName("37#1")}},
      {"2147483648", {EReal(2147483648.0)}},
      {"true false", {ExName("true"), ExName("false")}},
      {"(a(b)c)", {EStr("a(b)c")}},
      {"(\\101\\\nB)", {EStr("AB")}},
      {"<48 65 6C6C 6F>", {EStr("Hello")}},
      {"<414>", {EStr("A@")}},
      {"<~z~>", {EStr(Bytes(4, '\0'))}},
      {"<~!!!!#~>", {EStr(Bytes("\0\0\0\x02", 4))}},
      {"()", {EStr("")}},
      {"/abc abc", {LitName("abc"), ExName("abc")}},
      {"%!PS-Adobe-3.0\n%%BoundingBox: 0 0 1 1\n42 % trailing\n", {EInt(42)}},
      {"\x04 1 \x1b 2", {EInt(1), EInt(2)}},
      {"/" + std::string(127, 'q'), {LitName(std::string(127, 'q'))}},
      // Binary tokens (object format 1 at the first save level).
      {Bytes("\x88\xff", 2), {EInt(-1)}},
      {Bytes("\x8d\x01", 2), {EBool(true)}},
      {Bytes("\x8e\x03"
             "abc",
             5),
       {EStr("abc")}},
      {Bytes("\x8e\x00", 2), {EStr("")}},
      {Bytes("\x91\x05\x92\x6b", 4), {LitName("arc"), ExName("moveto")}},
      {Bytes("\x8a\x3f\xc0\x00\x00", 5), {EReal(1.5)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<PsObject> got = ParseAll(c.text);
    // Must be fatal: the loop below indexes the expected objects by the parsed count.
    ASSERT_EQ(got.size(), c.objects.size());
    for (size_t k = 0; k < got.size(); ++k) {
      SCOPED_TRACE(k);
      const PsObject& o = got[k];
      const Expect& e = c.objects[k];
      // Also fatal, since the type decides which member of the value may be read.
      ASSERT_EQ(o.type, e.type);
      EXPECT_EQ(o.attributes, e.attributes);
      switch (o.type) {
        case kPsInteger:
        case kPsBoolean:
        case kPsMark:
          EXPECT_EQ(o.value.i, e.i);
          break;
        case kPsReal:
          // The object holds a float, so the expected double is rounded the same way before the
          // exact comparison.
          EXPECT_EQ(o.value.r, static_cast<float>(e.r));
          break;
        case kPsName:
          EXPECT_EQ(Text(o), e.text);
          // Interned: the characters are the name table's.
          EXPECT_EQ(o.value.name, Interned(e.text.c_str()));
          break;
        case kPsString:
          EXPECT_EQ(Text(o), e.text);
          break;
      }
    }
  }
}

// The last comment is closed by the end of the data instead of a line end. The second call checks
// that the end is repeatable: a finished stream keeps returning -1.
TEST_F(ParseTest, OnlyCommentsYieldTheEnd) {
  FFs* s = gco::Up<FFs>(FFsBufNew("%a\n%%b\r\n%c", 11));
  PsObject o;
  int32_t flag = 0;
  EXPECT_EQ(zmuparse(ctx, s, &o, &flag), -1);
  EXPECT_EQ(zmuparse(ctx, s, &o, &flag), -1);
  GCO_Discard(s);
}

// With object format 0 the bytes 88 FF are ordinary name characters. The same two bytes give the
// integer -1 in the text token cases, where the format is 1.
TEST_F(ParseTest, BinaryTokensFollowTheObjectFormat) {
  VmStateSetObjectFormat(ps_vmstate(ctx), 0);
  std::vector<PsObject> got = ParseAll(Bytes("\x88\xff", 2));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, kPsName);
  EXPECT_EQ(Text(got[0]), "\x88\xff");
}

TEST_F(ParseTest, ImmediatelyEvaluatedNames) {
  PsDict* d = psdcreate_(ctx, 4, 0);
  PsObject v = Int(42);
  psdict_put(ctx, d, "x", &v);
  // Name lookup goes through the dictionary stack, so the definition is visible to the parser only
  // once the dictionary is pushed.
  PushDict(d);
  std::vector<int32_t> flags;
  std::vector<PsObject> got = ParseAll("//x /x x", &flags);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].type, kPsInteger);
  EXPECT_EQ(got[0].value.i, 42);
  // The flag is 1 just for the object that replaced //x. /x and x stay names with flag 0 although
  // x is defined.
  EXPECT_EQ(flags, (std::vector<int32_t>{1, 0, 0}));
  EXPECT_EQ(ParseError("//nosuch"), Pse(kPse_undefined));
}

TEST_F(ParseTest, ErrorsOfTextTokens) {
  struct Case {
    Bytes text;
    int error;
  };
  // Limits are tested one step past the edge. A name may have 127 characters, so 128 is a
  // syntaxerror. A string may have 65535 bytes, so 65536 characters, or 131072 hex digits, are a
  // limitcheck. Token 8E promises 5 bytes but has 2, which is an ioerror rather than a
  // syntaxerror, and 8D accepts only 0 or 1 as its boolean.
  const std::vector<Case> cases = {
      {")", kPse_syntaxerror},
      {"> ", kPse_syntaxerror},
      {"(abc", kPse_syntaxerror},
      {"<41", kPse_syntaxerror},
      {"<~!~>", kPse_syntaxerror},
      {"/" + std::string(128, 'q'), kPse_syntaxerror},
      {std::string(128, 'q'), kPse_syntaxerror},
      {"(" + std::string(65536, 's') + ")", kPse_limitcheck},
      {"<" + std::string(2 * 65536, 'a') + ">", kPse_limitcheck},
      {Bytes("\x8e\x05"
             "ab",
             4),
       kPse_ioerror},
      {Bytes("\x8d\x07", 2), kPse_syntaxerror},
      {Bytes("\x97", 1), kPse_syntaxerror},
  };
  for (const Case& c : cases) {
    // Cut short because some of these texts are over 65000 characters long.
    SCOPED_TRACE(c.text.substr(0, 20));
    EXPECT_EQ(ParseError(c.text), Pse(c.error));
  }
  // The longest string still fits.
  PsObject s = One("(" + std::string(65535, 's') + ")");
  EXPECT_EQ(s.type, kPsString);
  EXPECT_EQ(s.length, 65535);
}

// ----- binary object sequences ------------------------------------------------------------

TEST_F(ParseTest, BinaryObjectSequence) {
  // Runs the same content in both byte orders: 128 is high-order byte first, 129 low-order first.
  for (int token : {128, 129}) {
    SCOPED_TRACE(token);
    const bool lsb = token == 129;
    // Top level (9 records at 0..71), then an array's 2 records (72..87),
    // a dictionary's 2 records (88..103), then the characters (104..).
    Bytes body;
    // The order of these additions is the layout. Thirteen records of 8 bytes end at 104, so "abc"
    // starts at 104, "de" at 107 and "k" at 109. Inserting a record shifts every offset after it.
    body += Rec(0, 0, 0, false, lsb);                 // null
    body += Rec(1, 0, 0xFFFFFFF9u, false, lsb);       // -7
    body += Rec(2, 0, FloatBits(-0.0f), false, lsb);  // IEEE real -0.0
    // For a real, the length field selects the representation: 0 is a float's bits, 8 is fixed
    // point with 8 fraction bits. 0x180 is 384, and 384 / 256 = 1.5.
    body += Rec(2, 8, 0x180, false, lsb);             // fixed 1.5
    body += Rec(3, 3, 104, true, lsb);                // executable name "abc"
    // Length 0xFFFF turns the value into an index in the system name table. That it equals the
    // offset of "de" used by the next record is a coincidence.
    body += Rec(3, 0xFFFF, 107, false, lsb);          // system name 107: moveto
    body += Rec(5, 2, 107, false, lsb);               // string "de"
    body += Rec(9, 2, 72, true, lsb);                 // procedure of two elements
    // A dictionary's length counts records, not pairs, so one pair has length 2.
    body += Rec(15, 2, 88, false, lsb);               // dictionary of one pair
    body += Rec(4, 0, 1, false, lsb);                 // array element: true
    body += Rec(10, 0, 0, false, lsb);                // array element: mark
    body += Rec(3, 1, 109, false, lsb);               // key /k
    body += Rec(1, 0, 5, false, lsb);                 // value 5
    body += "abcdek";
    PsObject seq = One(Seq(token, 9, body));
    ASSERT_EQ(seq.type, kPsSeqArray);
    EXPECT_TRUE(ps_is_exec(seq));
    ASSERT_EQ(seq.length, 9);
    const PsObject* e = seq.value.array;
    EXPECT_EQ(e[0].type, kPsNull);
    ASSERT_EQ(e[1].type, kPsInteger);
    EXPECT_EQ(e[1].value.i, -7);
    ASSERT_EQ(e[2].type, kPsReal);
    // Compares bits, because -0.0f == 0.0f would hide a lost sign.
    EXPECT_EQ(e[2].value.u, FloatBits(-0.0f));
    ASSERT_EQ(e[3].type, kPsReal);
    EXPECT_EQ(e[3].value.r, 1.5f);
    ASSERT_EQ(e[4].type, kPsName);
    EXPECT_TRUE(ps_is_exec(e[4]));
    EXPECT_EQ(Text(e[4]), "abc");
    EXPECT_EQ(e[4].value.name, Interned("abc"));
    ASSERT_EQ(e[5].type, kPsName);
    EXPECT_EQ(Text(e[5]), "moveto");
    EXPECT_FALSE(ps_is_exec(e[5]));
    ASSERT_EQ(e[6].type, kPsString);
    EXPECT_EQ(Text(e[6]), "de");
    ASSERT_EQ(e[7].type, kPsArray);
    EXPECT_TRUE(ps_is_exec(e[7]));
    ASSERT_EQ(e[7].length, 2);
    EXPECT_EQ(e[7].value.array[0].type, kPsBoolean);
    EXPECT_EQ(e[7].value.array[0].value.i, 1);
    EXPECT_EQ(e[7].value.array[1].type, kPsMark);
    ASSERT_EQ(e[8].type, kPsDict);
    PsObject five;
    // The key was sent as a name record and is found again by its characters.
    EXPECT_EQ(ps_dictfind(e[8].value.dict, "k", &five), 0);
    EXPECT_EQ(five.value.i, 5);
  }
}

TEST_F(ParseTest, SequenceWithExtendedHeaderAndLongString) {
  // Extended header, native reals (131: low-order byte first), and a string
  // whose length does not fit in 15 bits.
  const uint32_t n = 40000;
  // The string's characters start at 16, right behind the two records. Read as a signed 16-bit
  // number, a length of 40000 would become -25536.
  Bytes body = Rec(5, n, 16, false, true) + Rec(2, 0, FloatBits(2.5f), false, true);
  body += Bytes(n, 'w');
  // The extended header is forced here: the body of 40016 bytes would still fit the short form.
  PsObject seq = One(Seq(131, 2, body, true));
  ASSERT_EQ(seq.type, kPsSeqArray);
  ASSERT_EQ(seq.length, 2);
  EXPECT_EQ(seq.value.array[0].type, kPsString);
  EXPECT_EQ(seq.value.array[0].length, n);
  EXPECT_EQ(seq.value.array[1].value.r, 2.5f);
}

TEST_F(ParseTest, SequenceImmediateName) {
  PsDict* d = psdcreate_(ctx, 4, 0);
  PsObject v = Int(9);
  psdict_put(ctx, d, "iv", &v);
  PushDict(d);
  // A type 6 record is looked up while the sequence is converted, so the element is the integer 9
  // and not the name. Its characters lie at offset 8, behind the single record.
  PsObject seq = One(Seq(128, 1, Rec(6, 2, 8) + "iv"));
  ASSERT_EQ(seq.length, 1);
  EXPECT_EQ(seq.value.array[0].type, kPsInteger);
  EXPECT_EQ(seq.value.array[0].value.i, 9);
  EXPECT_EQ(ParseError(Seq(128, 1, Rec(6, 2, 8) + "zz")), Pse(kPse_undefined));
}

TEST_F(ParseTest, HostileSequences) {
  struct Case {
    const char* what;
    Bytes seq;
    int error;
  };
  // An array record pointing at itself, and a chain of nested arrays.
  Bytes deep;
  const int levels = kPsMaxBosDepth + 2;
  // Array k sits at 8k and holds one element, the record at 8(k + 1). The null added after the
  // loop ends the chain, so only its depth can be rejected, not a cycle.
  for (int k = 0; k < levels; ++k) deep += Rec(9, 1, static_cast<uint32_t>(8 * (k + 1)));
  deep += Rec(0, 0, 0);
  // Shared records: each of 16 arrays holds the next one twice, so the tree
  // they spell out has 2^16 leaves although the sequence holds 33 records.
  Bytes shared;
  const int fan = 16;
  shared += Rec(9, 2, 8);
  for (int k = 0; k < fan; ++k) {
    // Pair k sits at 8 + 16k, and both of its arrays point to pair k + 1. The first pair (8 and
    // 16) points to 24, the last (248 and 256) to the two nulls at 264. No array contains itself,
    // so a check for cycles alone would not stop this.
    const uint32_t next = static_cast<uint32_t>(8 + 16 * (k + 1));
    shared += Rec(9, 2, next) + Rec(9, 2, next);
  }
  shared += Rec(0, 0, 0) + Rec(0, 0, 0);
  // The error tells the kinds of fault apart. Data outside the sequence and excessive nesting give
  // limitcheck, while cycles and malformed records give syntaxerror. In the wrapping case
  // 0xFFFFFFFF + 0xFFFF is 0xFFFE in 32 bits, so a sum kept to that width would look small. A name
  // of 200 characters is a limitcheck here, although an overlong name in text is a syntaxerror.
  const std::vector<Case> cases = {
      {"name beyond the data", Rec(3, 4, 8) + "ab", kPse_limitcheck},
      {"name offset beyond", Rec(3, 1, 0xFFFFFFF0u), kPse_limitcheck},
      {"string beyond the data", Rec(5, 10, 8) + "abc", kPse_limitcheck},
      {"string offset wraps", Rec(5, 0xFFFF, 0xFFFFFFFFu), kPse_limitcheck},
      {"array beyond the data", Rec(9, 3, 8) + Rec(0, 0, 0), kPse_limitcheck},
      {"dictionary beyond the data", Rec(15, 4, 8) + Rec(0, 0, 0), kPse_limitcheck},
      {"name of length 0", Rec(3, 0, 0), kPse_syntaxerror},
      {"empty system name", Rec(3, 0xFFFF, 230), kPse_syntaxerror},
      {"system name out of range", Rec(3, 0xFFFF, 100000), kPse_syntaxerror},
      {"array holding itself", Rec(9, 1, 0), kPse_syntaxerror},
      {"array holding its parent", Rec(9, 1, 8) + Rec(9, 1, 0), kPse_syntaxerror},
      {"nesting too deep", deep, kPse_limitcheck},
      {"shared records", shared, kPse_limitcheck},
      {"unknown type", Rec(7, 0, 0), kPse_syntaxerror},
      {"dictionary key without value", Rec(15, 1, 8) + Rec(1, 0, 1), kPse_syntaxerror},
      {"fixed-point representation", Rec(2, 60, 0), kPse_syntaxerror},
      {"name too long", Rec(3, 200, 8) + Bytes(200, 'n'), kPse_limitcheck},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Seq writes a header that agrees with the body, so each error comes from the records and not
    // from the header.
    EXPECT_EQ(ParseError(Seq(128, 1, c.seq)), Pse(c.error));
  }
  // A short stream is a header-level fault; top-level records beyond the
  // sequence are the converter's rangecheck, read from a stream (in either
  // header form) or handed to the converter directly.
  EXPECT_EQ(ParseError(Bytes("\x80\x01\x00\x20", 4) + Rec(1, 0, 1)), Pse(kPse_syntaxerror));
  // Three records need 4 + 24 = 28 bytes, but the header states 12. The 12 bytes are all present,
  // so reading succeeds and the count is what fails. In the extended form below, two records need
  // 8 + 16 = 24 bytes of a stated 16.
  EXPECT_EQ(ParseError(Bytes("\x80\x03\x00\x0c", 4) + Rec(1, 0, 1)), Pse(kPse_rangecheck));
  EXPECT_EQ(ParseError(Bytes("\x80\x00\x00\x02\x00\x00\x00\x10", 8) + Rec(1, 0, 1)),
            Pse(kPse_rangecheck));
  const Bytes bad = Bytes("\x80\x03\x00\x0c", 4) + Rec(1, 0, 1);
  PsObject out;
  // Calls the converter without a stream, which shows that it checks the record count itself and
  // does not depend on the parser having done so.
  EXPECT_EQ(DictCaught([&] {
              psbosconvert_(ctx, reinterpret_cast<const uint8_t*>(bad.data()),
                            static_cast<int64_t>(bad.size()), &out);
            }),
            Pse(kPse_rangecheck));
}

TEST_F(ParseTest, HomogeneousNumberArray) {
  // After token 95 come the representation, a 16-bit count and the bare numbers. Representation
  // 0x20 means 16-bit integers with the high-order byte first, so FF F0 is -16.
  const Bytes homo = Bytes("\x95\x20\x00\x03\x00\x07\xff\xf0\x00\x00", 10);
  PsObject a = One(homo);
  ASSERT_EQ(a.type, kPsArray);
  EXPECT_FALSE(ps_is_exec(a));
  ASSERT_EQ(a.length, 3);
  EXPECT_EQ(a.value.array[0].value.i, 7);
  EXPECT_EQ(a.value.array[1].value.i, -16);
  EXPECT_EQ(a.value.array[2].value.i, 0);
  // Representation 8 is 32-bit fixed point with 8 fraction bits: 0x180 / 256 = 1.5. Such elements
  // become reals even when the others in this test become integers.
  PsObject b = One(Bytes("\x95\x08\x00\x01\x00\x00\x01\x80", 8));
  ASSERT_EQ(b.length, 1);
  EXPECT_EQ(b.value.array[0].type, kPsReal);
  EXPECT_EQ(b.value.array[0].value.r, 1.5f);
  // Two 32-bit numbers are announced and only one follows. Missing data is a syntaxerror here,
  // unlike the ioerror of a short string token.
  EXPECT_EQ(ParseError(Bytes("\x95\x00\x00\x02\x00\x00\x00\x01", 8)), Pse(kPse_syntaxerror));
}

// ----- the structuring-comment hook -------------------------------------------------------

// Comment lines reach the device through the painting layer's hook
// (tests/paint/test_dvsend.cpp).

TEST_F(ParseTest, BoundingBoxes) {
  struct Case {
    std::string line;
    bool accepted;
    int32_t box[4];
  };
  // Fractions are cut toward zero: -20.9 gives -20, where rounding down would give -21. The bound
  // of 250000 is inclusive in both directions. The colon is required, but the blank after it is
  // not.
  const std::vector<Case> cases = {
      {"%BoundingBox: 10 20 600 800", true, {10, 20, 600, 800}},
      {"%BoundingBox:0 0 1 2", true, {0, 0, 1, 2}},
      {"%HiResBoundingBox: 10.7 -20.9 600.2 800.5", true, {10, -20, 600, 800}},
      {"%PageBoundingBox: 1 2 3 4", true, {1, 2, 3, 4}},
      {"%CropBox: 5 6 7 8", true, {5, 6, 7, 8}},
      {"%BoundingBox: -250000 -250000 250000 250000", true, {-250000, -250000, 250000, 250000}},
      {"%BoundingBox: (atend)", false, {}},
      {"%BoundingBox: 1 2 3", false, {}},
      {"%BoundingBox: 1 2 3 x", false, {}},
      {"%BoundingBox: 1 2 3 250001", false, {}},
      {"%BoundingBox: 1 2 3 1e30", false, {}},
      {"%BoundingBox: 1 2 3 1e39", false, {}},  // beyond the real range: no number
      {"%BoundingBox 1 2 3 4", false, {}},
      {"BoundingBox: 1 2 3 4", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Values that no accepted case uses, so a rejected line is seen to leave all four fields
    // alone, with no partial update after "1 2 3 x".
    const int32_t before[4] = {-1, -2, -3, -4};
    std::memcpy(ctx->LastBBox, before, sizeof before);
    Comment(c.line);
    const int32_t* want = c.accepted ? c.box : before;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(ctx->LastBBox[k], want[k]) << k;
  }
  EXPECT_EQ(ctx->host.BBoxTranslated, 0u);  // the device did not ask for translation
}

// translate as the hook runs it: records its two operands.
std::vector<std::pair<int32_t, int32_t>>* gTranslations = nullptr;
void RecordTranslate(InterpContext* context, const PsObject*) {
  // ty was pushed last and is popped first. Both operands are popped even when nothing records
  // them, to leave the stack as the hook's caller expects.
  const int32_t ty = pspopint(context);
  const int32_t tx = pspopint(context);
  if (gTranslations) gTranslations->emplace_back(tx, ty);
}

TEST_F(ParseTest, BoundingBoxMovesTheOriginOncePerJob) {
  std::vector<std::pair<int32_t, int32_t>> moves;
  // Points at a local vector, so the pointer has to be cleared before the test returns.
  gTranslations = &moves;
  ctx->Exec = ExecNew(0, ctx);
  // Replaces translate with the recorder, so the hook's moves are observed without a real graphics
  // state.
  ExecRegisterOp(ctx->Exec, kOpTranslate, "translate", RecordTranslate);
  using Moves = std::vector<std::pair<int32_t, int32_t>>;

  Comment("%BoundingBox: 10 20 600 800");  // the device did not ask
  EXPECT_TRUE(moves.empty());
  EXPECT_EQ(ctx->host.BBoxTranslated, 0u);

  ps_devcaps_setword(ctx, kDevCapsCommentOrigin, 1);
  Comment("%PageBoundingBox: 5 5 100 100");  // a page box moves nothing
  EXPECT_TRUE(moves.empty());
  Comment("%BoundingBox: 10 20 600 800");
  // The move is the negated lower left corner, which brings the box's corner (10, 20) to the
  // origin.
  EXPECT_EQ(moves, (Moves{{-10, -20}}));
  EXPECT_EQ(ctx->host.BBoxTranslated, 1u);
  EXPECT_EQ(ctx->host.BBoxOffset[0], -10.0f);
  EXPECT_EQ(ctx->host.BBoxOffset[1], -20.0f);
  Comment("%BoundingBox: 30 40 50 60");  // recorded, but no second move
  EXPECT_EQ(moves.size(), 1u);
  EXPECT_EQ(ctx->LastBBox[0], 30);
  // The hook leaves no operands behind after running translate.
  EXPECT_EQ(Depth(), 0);

  // Pages after the first shift down by the box's top when the device asks.
  ps_devcaps_setword(ctx, kDevCapsCommentPageShift, 1);
  Comment("%BoundingBox: 30 40 50 60");
  // The shift is enabled, but the page counter is still 0, so the first page stays where it is.
  EXPECT_EQ(moves.size(), 1u);
  ctx->PageCounter = 1;
  Comment("%HiResBoundingBox: 30 40 50 60.5");
  // The top, 60.5, is cut to 60 before it is negated. The shift is vertical only, and it is not
  // held back by the job's origin having moved already.
  EXPECT_EQ(moves, (Moves{{-10, -20}, {0, -60}}));

  // A first box at the origin marks the job without moving anything.
  ctx->host.BBoxTranslated = 0;
  // The page shift is still enabled, so the counter must return to 0 or the boxes below would be
  // recorded as page shifts.
  ctx->PageCounter = 0;
  moves.clear();
  Comment("%BoundingBox: 0 0 10 10");
  EXPECT_EQ(ctx->host.BBoxTranslated, 1u);
  Comment("%BoundingBox: 1 1 10 10");
  EXPECT_TRUE(moves.empty());
  gTranslations = nullptr;
}

TEST_F(ParseTest, BoundingBoxInsideAProcedureMovesNothing) {
  std::vector<std::pair<int32_t, int32_t>> moves;
  gTranslations = &moves;
  ctx->Exec = ExecNew(0, ctx);
  ExecRegisterOp(ctx->Exec, kOpTranslate, "translate", RecordTranslate);
  ps_devcaps_setword(ctx, kDevCapsCommentOrigin, 1);
  ps_devcaps_setword(ctx, kDevCapsCommentPageShift, 1);
  // With both requests enabled and a later page, an origin move and a page shift would both be
  // due. Only the open procedure can hold them back.
  ctx->PageCounter = 1;
  // While a "{" is open, the hook must not collect a translation into the
  // procedure being read, nor mark the job's origin as moved.
  ctx->Exec->deferral = 1;
  Comment("%BoundingBox: 10 20 600 800");
  EXPECT_TRUE(moves.empty());
  EXPECT_EQ(Depth(), 0) << "nothing collected as data";
  EXPECT_EQ(ctx->host.BBoxTranslated, 0u);
  EXPECT_EQ(ctx->host.BBoxOffset[0], 0.0f);
  EXPECT_EQ(ctx->host.BBoxOffset[1], 0.0f);
  EXPECT_EQ(ctx->LastBBox[2], 600) << "the box is still recorded";
  // The next box outside the procedure moves the origin as the first one.
  ctx->Exec->deferral = 0;
  // Back on the first page, so that the origin move is the only one expected.
  ctx->PageCounter = 0;
  Comment("%BoundingBox: 10 20 600 800");
  EXPECT_EQ(moves, (std::vector<std::pair<int32_t, int32_t>>{{-10, -20}}));
  EXPECT_EQ(ctx->host.BBoxTranslated, 1u);
  gTranslations = nullptr;
}

// The flag follows a run of comment lines: a colour comment sets it, "%+" keeps it, and another
// comment clears it. "%+" cannot start a run by itself.
TEST_F(ParseTest, CustomColourRuns) {
  Comment("%CMYKCustomColor: 0 0 0 1 (Black)");
  EXPECT_EQ(ctx->CustomColorRun, 1u);
  Comment("%+ 1 0 0 0 (Cyan)");
  EXPECT_EQ(ctx->CustomColorRun, 1u);
  Comment("%EndComments");
  EXPECT_EQ(ctx->CustomColorRun, 0u);
  Comment("%+ 1 0 0 0 (Cyan)");
  EXPECT_EQ(ctx->CustomColorRun, 0u);
  // A new colour comment right after a run starts a new run.
  Comment("%CMYKCustomColor: 0 1 0 0 (M)");
  Comment("%CMYKCustomColor: 0 0 1 0 (Y)");
  EXPECT_EQ(ctx->CustomColorRun, 1u);
}

TEST_F(ParseTest, WindowsDriverFonts) {
  Comment("%IncludeResource: font Early");
  // The map is created on demand, so a font named before the driver is recognised leaves it null.
  EXPECT_EQ(ctx->FontMatchMap, nullptr);
  Comment("%Creator: PScript5.dll Version 5.2.2");
  EXPECT_EQ(ctx->WindowsDriver, 1u);
  Comment("%IncludeResource: font   Arial-BoldMT  ");
  Comment("%IncludeResource: font Arial-BoldMT");
  Comment("%IncludeResource: font TimesNewRomanPSMT");
  Comment("%IncludeResource: procset Foo");
  ASSERT_NE(ctx->FontMatchMap, nullptr);
  // Blanks around the name are dropped, so the two Arial-BoldMT lines count once. With
  // TimesNewRomanPSMT that makes 2, and the procset line adds nothing.
  EXPECT_EQ(StrMapCount(ctx->FontMatchMap), 2);
  EXPECT_NE(StrMap_Lookup(ctx->FontMatchMap, "Arial-BoldMT", 12), nullptr);
  Comment("%Creator: Some Application");
  EXPECT_EQ(ctx->WindowsDriver, 0u);
  Comment("%IncludeResource: font Later");
  // A different creator stops further collecting but keeps the names already gathered.
  EXPECT_EQ(StrMapCount(ctx->FontMatchMap), 2);
  Comment("%Creator: PScript.drv");
  EXPECT_EQ(ctx->WindowsDriver, 0u);
}

TEST_F(ParseTest, OrientationAndPageSize) {
  struct Case {
    std::string line;
    int32_t orientation;
  };
  // Only the two quarter turns set a value. The identity, a matrix that is no rotation and a line
  // with three numbers leave the preset 7 in place.
  for (const Case& c : std::vector<Case>{{"%ViewingOrientation: 0 1 -1 0", -90},
                                         {"%ViewingOrientation: 0 -1 1 0", 90},
                                         {"%ViewingOrientation: 1 0 0 1", 7},
                                         {"%ViewingOrientation: 0 1 1 0", 7},
                                         {"%ViewingOrientation: 0 1 -1", 7}}) {
    SCOPED_TRACE(c.line);
    ctx->host.Orientation = 7;
    Comment(c.line);
    EXPECT_EQ(ctx->host.Orientation, c.orientation);
  }
  struct Size {
    std::string line;
    int32_t w, h;
  };
  // Sizes are in points, width first. Trailing blanks and the lower-case "legal" are accepted, and
  // B5, which is not recognised, leaves the preset 1 and 2.
  for (const Size& s : std::vector<Size>{{"%BeginFeature: *PageSize A4", 595, 842},
                                         {"%BeginFeature: *PageSize Letter  ", 612, 792},
                                         {"%BeginFeature: *PageSize legal", 612, 1008},
                                         {"%BeginFeature: *PageSize A3", 842, 1190},
                                         {"%BeginFeature: *PageSize B5", 1, 2}}) {
    SCOPED_TRACE(s.line);
    ctx->host.FeaturePageSize[0] = 1;
    ctx->host.FeaturePageSize[1] = 2;
    Comment(s.line);
    EXPECT_EQ(ctx->host.FeaturePageSize[0], s.w);
    EXPECT_EQ(ctx->host.FeaturePageSize[1], s.h);
  }
}

TEST_F(ParseTest, EndPageSetupRotatesThePage) {
  GStateRecord record{};
  // At 72 units per inch one device unit is one point, so the page size appears unscaled in the
  // matrices below.
  record.resolution[0] = record.resolution[1] = 72;
  struct Case {
    int32_t orientation;
    float ctm[6];
  };
  // For -90 a point (x, y) goes to (y, 595 - x), so the corner (595, 0) lands on the origin. For
  // 90 it goes to (842 - y, x), and (0, 842) lands there. Either way the page stays in the
  // positive quadrant, now 842 wide and 595 high.
  for (const Case& c :
       std::vector<Case>{{-90, {0, -1, 1, 0, 0, 595}}, {90, {0, 1, -1, 0, 842, 0}}}) {
    SCOPED_TRACE(c.orientation);
    const float identity[6] = {1, 0, 0, 1, 0, 0};
    // The hook changes the matrix in place, so each pass has to start from the identity again.
    std::memcpy(record.ctm, identity, sizeof identity);
    ctx->GState = &record;
    ctx->host.Orientation = c.orientation;
    ctx->host.FeaturePageSize[0] = 595;
    ctx->host.FeaturePageSize[1] = 842;
    Comment("%EndPageSetup");
    for (int k = 0; k < 6; ++k) EXPECT_EQ(record.ctm[k], c.ctm[k]) << k;
  }
  // Without an orientation nothing changes.
  const float before[6] = {2, 0, 0, 2, 5, 5};
  std::memcpy(record.ctm, before, sizeof before);
  ctx->host.Orientation = 0;
  Comment("%EndPageSetup");
  for (int k = 0; k < 6; ++k) EXPECT_EQ(record.ctm[k], before[k]);
}

}  // namespace
