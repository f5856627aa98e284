// The ASCII85, ASCIIHex and RunLength filters.
#include <gtest/gtest.h>

#include <string>

#include "failure.h"
#include "streams/ffs_filters.h"
#include "filter_support.h"

using namespace fsupport;

namespace {

FFs* New85(FFs* s, uint32_t mode) { return &FFs85New(s, mode)->super.super.super; }
FFs* NewHex(FFs* s, uint32_t mode) { return &FFsHexNew(s, mode)->super.super.super; }
FFs* NewRlc(FFs* s, int32_t record, uint32_t mode) {
  return &FFsRlcNew(s, record, mode)->super.super.super;
}

const Maker kDec85 = [](FFs* s) { return New85(s, FFS_READ); };
const Maker kEnc85 = [](FFs* s) { return New85(s, FFS_WRITE); };
const Maker kDecHex = [](FFs* s) { return NewHex(s, FFS_READ); };
const Maker kEncHex = [](FFs* s) { return NewHex(s, FFS_WRITE); };
const Maker kDecRlc = [](FFs* s) { return NewRlc(s, 0, FFS_READ); };
Maker EncRlc(int32_t record) {
  return [record](FFs* s) { return NewRlc(s, record, FFS_WRITE); };
}

// Decodes input and also returns what the decoder left in its source.
std::pair<Bytes, Bytes> DecodeAndRest(const Maker& make, const Bytes& input, size_t window = 0) {
  GcoRef<FFs> source(NewTrickle(input, window));
  GcoRef<FFs> filter(make(source.get()));
  Bytes out = ReadAll(filter.get());
  return {out, Rest(source.get())};
}

std::vector<size_t> Lengths() {
  std::vector<size_t> v;
  for (size_t n = 0; n <= 20; ++n) v.push_back(n);
  for (size_t n : {127u, 128u, 129u, 255u, 256u, 257u, 1023u, 1024u, 1025u, 4096u, 10001u})
    v.push_back(n);
  return v;
}

struct Family {
  const char* name;
  Maker decode;
  Maker encode;
};

class AsciiFilters : public StreamTest {};

// Every encoder's output decodes to its input, whatever the length, the
// data, the write chunking and the windows the source hands out.
TEST_F(AsciiFilters, RoundTrips) {
  const Family families[] = {
      {"ASCII85", kDec85, kEnc85},
      {"ASCIIHex", kDecHex, kEncHex},
      {"RunLength streaming", kDecRlc, EncRlc(0)},
      {"RunLength records of 1", kDecRlc, EncRlc(1)},
      {"RunLength records of 5", kDecRlc, EncRlc(5)},
      {"RunLength records of 1000", kDecRlc, EncRlc(1000)},
      {"RunLength records of 3000", kDecRlc, EncRlc(3000)},
  };
  struct Data {
    const char* name;
    std::function<Bytes(size_t)> make;
  };
  const Data datas[] = {
      {"random", [](size_t n) { return RandomBytes(n, uint32_t(n)); }},
      {"zeros", [](size_t n) { return Bytes(n, 0); }},
      {"runs", [](size_t n) { return RunBytes(n, uint32_t(n) + 1, 300); }},
      {"short runs", [](size_t n) { return RunBytes(n, uint32_t(n) + 2, 3); }},
  };
  for (const Family& f : families) {
    for (const Data& d : datas) {
      for (size_t n : Lengths()) {
        Bytes in = d.make(n);
        for (size_t chunk : {size_t(1), size_t(37), SIZE_MAX}) {
          Bytes enc = Encode(f.encode, in, chunk);
          for (size_t window : {size_t(1), size_t(0)}) {
            ASSERT_EQ(Decode(f.decode, enc, window), in)
                << f.name << ", " << d.name << ", length " << n << ", chunk " << chunk
                << ", window " << window;
          }
        }
      }
    }
  }
}

// ----- ASCII85 -------------------------------------------------------------------------------

TEST_F(AsciiFilters, Ascii85EncodesZerosAndShortGroups) {
  EXPECT_EQ(S(Encode(kEnc85, Bytes(4, 0))), "z~>");
  EXPECT_EQ(S(Encode(kEnc85, Bytes(1, 0))), "!!~>");  // a short group is never "z"
  EXPECT_EQ(Decode(kDec85, B("!!~>")), Bytes(1, 0));
  EXPECT_EQ(S(Encode(kEnc85, B("Man "))), "9jqo^~>");
  EXPECT_EQ(S(Encode(kEnc85, B("Man"))), "9jqo~>");

  EXPECT_EQ(S(Encode(kEnc85, Bytes(60, 0))), std::string(15, 'z') + "~>");
  std::string text = S(Encode(kEnc85, Bytes(80, 0xAB)));
  ASSERT_EQ(text.size(), 100u + 1 + 2);
  EXPECT_EQ(text.find('\n'), 70u);  // lines of 70 to 74 characters
  EXPECT_EQ(text.substr(101), "~>");
}

TEST_F(AsciiFilters, Ascii85DecodingEndsQuietlyOnMalformedInput) {
  struct Case {
    const char* name;
    std::string input;
    std::string output;
    std::string rest;  // left in the source
  };
  const Case cases[] = {
      {"partial groups", "9jqo^9jqo~>tail", "Man Man", "tail"},
      {"single digit before the end", "9jqo^9~>", "Man ", ""},
      {"white space and high bytes", " 9j\n\tqo\x80\xff^~>", "Man ", ""},
      {"z inside a group", "9jqo^9jz^", "Man ", "z^"},
      {"character beyond u", "9jqo^{more", "Man ", "{more"},
      {"tilde without >", "9jqo^~x9jqo^", "Man ", "9jqo^"},
      {"source ends before the end", "9jqo^9jq", "Man ", ""},
      {"z", "zz~>", std::string(8, '\0'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t window : {size_t(1), size_t(0)}) {
      auto [out, rest] = DecodeAndRest(kDec85, B(c.input), window);
      EXPECT_EQ(S(out), c.output);
      EXPECT_EQ(S(rest), c.rest);
    }
  }
}

// After a refill that fills the buffer the decoder looks for the end
// marker: "~>" ends the data there, a broken one is an error, reported
// after the bytes decoded before it.
TEST_F(AsciiFilters, Ascii85LooksAheadForTheEndMarker) {
  std::string groups;
  for (int i = 0; i < 256; ++i) groups += "9jqo^";  // exactly one buffer of 1024 bytes
  Bytes expect;
  for (int i = 0; i < 256; ++i) expect.insert(expect.end(), {'M', 'a', 'n', ' '});

  auto [out, rest] = DecodeAndRest(kDec85, B(groups + " \n~>next"));
  EXPECT_EQ(out, expect);
  EXPECT_EQ(S(rest), "next");

  GcoRef<FFs> source(NewTrickle(B(groups + "~x")));
  GcoRef<FFs> filter(New85(source.get(), FFS_READ));
  Bytes got(2048);
  EXPECT_EQ(FFsRead(filter.get(), got.data(), 1024), 1024);
  EXPECT_EQ(ErrorOf([&] { FFsRead(filter.get(), got.data(), 1); }), Err(kErr_DataError));
  EXPECT_EQ(FFsRead(filter.get(), got.data(), 1), 0);  // ended after the error
}

// ----- ASCIIHex ------------------------------------------------------------------------------

TEST_F(AsciiFilters, AsciiHexDecoding) {
  struct Case {
    const char* name;
    std::string input;
    Bytes output;
    std::string rest;
  };
  const Case cases[] = {
      {"a pair", "41>tail", {0x41}, "tail"},
      {"a lone digit at the end", "4", {0x40}, ""},
      {"a lone digit before >", "414>", {0x41, 0x40}, ""},
      {"G ends the data unread", "41G42", {0x41}, "G42"},
      {"white space and lower case", " 4 1\n\ta b\r>", {0x41, 0xAB}, ""},
      {"odd digit then other character", "4x", {0x40}, "x"},
      {"high byte ends the data", "41\xC0", {0x41}, "\xC0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t window : {size_t(1), size_t(0)}) {
      auto [out, rest] = DecodeAndRest(kDecHex, B(c.input), window);
      EXPECT_EQ(out, c.output);
      EXPECT_EQ(S(rest), c.rest);
    }
  }
  // A full buffer followed by white space and ">" ends there.
  auto [out, rest] = DecodeAndRest(kDecHex, B(std::string(2048, 'F') + " \n>rest"));
  EXPECT_EQ(out, Bytes(1024, 0xFF));
  EXPECT_EQ(S(rest), "rest");
}

TEST_F(AsciiFilters, AsciiHexEncodingWritesLinesOf64Digits) {
  std::string expect;
  for (int i = 0; i < 32; ++i) expect += "5A";
  expect += '\n';
  for (int i = 0; i < 8; ++i) expect += "5A";
  expect += '>';
  EXPECT_EQ(S(Encode(kEncHex, Bytes(40, 0x5A))), expect);
  EXPECT_EQ(S(Encode(kEncHex, {})), ">");
  EXPECT_EQ(S(Encode(kEncHex, {0x00, 0xFF, 0x7E})), "00FF7E>");
}

// ----- RunLength -----------------------------------------------------------------------------

TEST_F(AsciiFilters, RunLengthDecoding) {
  struct Case {
    const char* name;
    Bytes input;
    Bytes output;
    Bytes rest;
  };
  const Case cases[] = {
      {"a run", {254, 97}, {97, 97, 97}, {}},
      {"a literal", {2, 1, 2, 3}, {1, 2, 3}, {}},
      {"the end marker", {128, 9}, {}, {9}},
      {"a short literal ends the data", {5, 'a', 'b'}, {'a', 'b'}, {}},
      {"a run without its byte", {1, 7, 7, 250}, {7, 7}, {}},
      {"data after the end", {0, 5, 128, 1, 2}, {5}, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [out, rest] = DecodeAndRest(kDecRlc, c.input, 1);
    EXPECT_EQ(out, c.output);
    EXPECT_EQ(rest, c.rest);
  }
  // A full buffer followed at once by the end marker ends there.
  Bytes input;
  for (int i = 0; i < 8; ++i) input.insert(input.end(), {129, 0x33});  // 8 x 128 bytes
  input.insert(input.end(), {128, 'r'});
  auto [out, rest] = DecodeAndRest(kDecRlc, input);
  EXPECT_EQ(out, Bytes(1024, 0x33));
  EXPECT_EQ(rest, Bytes{'r'});
}

TEST_F(AsciiFilters, RunLengthEncoding) {
  EXPECT_EQ(Encode(EncRlc(0), {7, 7, 7}), (Bytes{254, 7, 128}));
  EXPECT_EQ(Encode(EncRlc(4), Bytes(8, 7)), (Bytes{253, 7, 253, 7, 128}));  // runs stop at records
  EXPECT_EQ(Encode(EncRlc(0), {}), Bytes{128});
  EXPECT_EQ(Encode(EncRlc(0), {1, 2, 3}), (Bytes{2, 1, 2, 3, 128}));
  // Streaming keeps runs whole across buffer flushes: 3000 equal bytes
  // written one at a time are 23 runs of 128 and one of 56.
  Bytes enc = Encode(EncRlc(0), Bytes(3000, 9), 1);
  EXPECT_EQ(enc.size(), 24u * 2 + 1);
  EXPECT_EQ(enc[0], 129);
  EXPECT_EQ(enc[46], 257 - 56);
  // Literals go in pieces of at most 128.
  Bytes lit(300);
  for (size_t i = 0; i < lit.size(); ++i) lit[i] = uint8_t(i * 7 % 251);  // no two equal neighbours
  enc = Encode(EncRlc(0), lit);
  ASSERT_EQ(enc.size(), 300u + 3 + 1);
  EXPECT_EQ(enc[0], 127);
  EXPECT_EQ(enc[129], 127);
  EXPECT_EQ(enc[258], 300 - 256 - 1);
}

TEST_F(AsciiFilters, RunLengthRecordSizesAreChecked) {
  GcoRef<FFs> sink(&FFsBufNewOwnedWriter()->super);
  EXPECT_EQ(ErrorOf([&] { NewRlc(sink.get(), -1, FFS_WRITE); }), Err(kErr_RangeCheck));
  EXPECT_EQ(ErrorOf([&] { NewRlc(sink.get(), INT32_MAX, FFS_WRITE); }), Err(kErr_LimitCheck));
  EXPECT_EQ(GCO_GetUseCount(sink.get()), 1);
}

TEST_F(AsciiFilters, RunLengthDecoderLetsASharedSourceGoAtClose) {
  GcoRef<FFs> source(NewTrickle({0, 1, 128}));
  FFs* filter = NewRlc(source.get(), 0, FFS_READ);
  EXPECT_EQ(GCO_GetUseCount(source.get()), 2);
  FFsClose(filter);
  EXPECT_EQ(GCO_GetUseCount(source.get()), 1);
  EXPECT_TRUE(FFsIsOpen(source.get()));
  GCO_Discard(filter);
}

// The decoder closes itself once a refill finds its data ended: a source
// others also hold is let go at once and left right after the data, one
// only the filter holds is closed.
TEST_F(AsciiFilters, RunLengthDecoderClosesItselfAtTheEndOfItsData) {
  struct Case {
    const char* name;
    Bytes input;
    size_t decoded;
    Bytes rest;
  };
  const Case cases[] = {
      {"the end marker", {254, 'a', 128, 'x', 'y'}, 3, {'x', 'y'}},
      {"the end of the source", {254, 'a', 1, 'b', 'c'}, 5, {}},
      {"a short literal", {4, 'a', 'b'}, 2, {}},
  };
  for (const Case& c : cases)
    for (size_t window : {size_t(0), size_t(1)}) {
      SCOPED_TRACE(std::string(c.name) + ", window " + std::to_string(window));
      GcoRef<FFs> source(NewTrickle(c.input, window));
      GcoRef<FFs> filter(NewRlc(source.get(), 0, FFS_READ));
      uint8_t out[16];
      ASSERT_EQ(FFsRead(filter.get(), out, int64_t(c.decoded)), int64_t(c.decoded));
      EXPECT_TRUE(FFsIsOpen(filter.get()));  // the end has not been asked for yet
      EXPECT_EQ(FFsRead(filter.get(), out, 1), 0);
      EXPECT_FALSE(FFsIsOpen(filter.get()));
      EXPECT_EQ(GCO_GetUseCount(source.get()), 1);
      EXPECT_TRUE(FFsIsOpen(source.get()));
      EXPECT_EQ(Rest(source.get()), c.rest);
      // Reading, flushing and closing the closed filter are quiet.
      EXPECT_EQ(FFsRead(filter.get(), out, 1), 0);
      FFsFlush(filter.get());
      FFsClose(filter.get());
    }
  // A source only the filter holds is closed with it.
  FFs* source = NewTrickle({0, 'a', 128});
  GcoRef<FFs> filter(NewRlc(source, 0, FFS_READ));
  GCO_Discard(source);
  EXPECT_EQ(ReadAll(filter.get()), Bytes{'a'});
  EXPECT_FALSE(FFsIsOpen(filter.get()));
  ASSERT_EQ(FFsGetSource(filter.get()), source);
  EXPECT_FALSE(FFsIsOpen(source));
}

// Encoders whose target fails raise the target's error and leak nothing.
TEST_F(AsciiFilters, EncodersPassOnTheTargetsError) {
  for (const Maker& make : {kEnc85, kEncHex, EncRlc(0)}) {
    GcoRef<FFs> sink(NewFailingSink(100));
    GcoRef<FFs> filter(make(sink.get()));
    Bytes data = RandomBytes(5000, 3);
    EXPECT_EQ(ErrorOf([&] {
                FFsWrite(filter.get(), data.data(), int64_t(data.size()));
                FFsClose(filter.get());
              }),
              Err(kErr_DiskFull));
  }
}

}  // namespace
