// The LZW codec (plain functions) and the LZW filter over it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "failure.h"
#include "streams/lzw.h"
#include "runtime/rt.h"
#include "runtime/rt_error.h"
#include "runtime_fixture.h"

using testing_support::FailureOf;
using Bytes = std::vector<uint8_t>;

namespace {

int64_t Collect(void* context, const uint8_t* bytes, int64_t n) {
  auto* out = static_cast<Bytes*>(context);
  out->insert(out->end(), bytes, bytes + n);
  return n;
}

void* NoMemory(int64_t, const char*, int32_t) { return nullptr; }

// Packs codes of given widths, most or least significant bit first.
class BitWriter {
 public:
  explicit BitWriter(bool lsb = false) : lsb_(lsb) {}
  void Put(uint32_t code, int width) {
    if (lsb_) {
      acc_ |= uint64_t{code} << count_;
      count_ += width;
      while (count_ >= 8) {
        bytes_.push_back(uint8_t(acc_));
        acc_ >>= 8;
        count_ -= 8;
      }
    } else {
      acc_ = (acc_ << width) | code;
      count_ += width;
      while (count_ >= 8) {
        count_ -= 8;
        bytes_.push_back(uint8_t(acc_ >> count_));
      }
      acc_ &= (uint64_t{1} << count_) - 1;
    }
  }
  Bytes Finish() {
    if (count_ > 0) bytes_.push_back(lsb_ ? uint8_t(acc_) : uint8_t(acc_ << (8 - count_)));
    count_ = 0;
    return bytes_;
  }

 private:
  bool lsb_;
  uint64_t acc_ = 0;
  int count_ = 0;
  Bytes bytes_;
};

// Reads codes back the way a decoder sizes them, to inspect an encoder's
// output: the code values in order and, for each clear code after the
// first, the number of table entries the decoder holds when it reads it.
struct CodeTrace {
  std::vector<int> codes;
  std::vector<int> entriesAtClear;
};
CodeTrace TraceCodes(const Bytes& data, int early) {
  CodeTrace trace;
  int width = 9, nextFree = 258;
  bool first = true;
  uint64_t acc = 0;
  int count = 0;
  size_t at = 0;
  for (;;) {
    while (count < width && at < data.size()) {
      acc = (acc << 8) | data[at++];
      count += 8;
    }
    if (count < width) break;
    count -= width;
    int code = int((acc >> count) & ((1u << width) - 1));
    acc &= (uint64_t{1} << count) - 1;
    trace.codes.push_back(code);
    if (code == 257) break;
    if (code == 256) {
      if (trace.codes.size() > 1) trace.entriesAtClear.push_back(nextFree);
      width = 9;
      nextFree = 258;
      first = true;
      continue;
    }
    if (!first && nextFree < 4096) {
      int k = nextFree++;
      if (k == (1 << width) - 1 - early && width < 12) ++width;
    }
    first = false;
  }
  return trace;
}

Bytes Encode(const Bytes& in, int early, size_t chunk = SIZE_MAX) {
  Bytes out;
  ActState* s = ActEncInit(Collect, &out, rt_alloc_, rt_free, 9, 12, 256, 257, 0, early);
  EXPECT_NE(s, nullptr);
  for (size_t at = 0; at < in.size(); at += std::min(chunk, in.size() - at))
    EXPECT_EQ(ActEncIn(s, in.data() + at, int64_t(std::min(chunk, in.size() - at))),
              int64_t(std::min(chunk, in.size() - at)));
  ActEncEnd(s);
  return out;
}

// Decodes all of data, chunk bytes at a time; *ended tells whether the end
// code was read. After the data run out the string of the last code is
// fetched too.
Bytes Decode(const Bytes& data, int early, size_t chunk = SIZE_MAX, bool* ended = nullptr,
             bool lsb = false, int width = 9, int clear = 256, int end = 257) {
  Bytes out;
  ActState* s = ActDecInit(Collect, &out, rt_alloc_, rt_free, width, 12, clear, end, lsb, early);
  EXPECT_NE(s, nullptr);
  size_t at = 0;
  bool sawEnd = false;
  for (;;) {
    size_t n = std::min(chunk, data.size() - at);
    int64_t r = ActDecIn(s, data.data() + at, int64_t(n));
    if (r < 0) {
      sawEnd = true;
      break;
    }
    at += size_t(r);
    if (at == data.size() && r == 0 && !ActDecWaiting(s)) break;
  }
  if (ended) *ended = sawEnd;
  ActDecEnd(s);
  return out;
}

Bytes RandomBytes(size_t n, uint32_t seed, int alphabet = 256) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(gen() % uint32_t(alphabet));
  return b;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

using LzwCodec = RuntimeTest;

TEST_F(LzwCodec, DecodesTheCodesOfAShortString) {
  BitWriter w;
  for (uint32_t c : {256u, 65u, 66u, 258u, 257u}) w.Put(c, 9);
  bool ended = false;
  EXPECT_EQ(Decode(w.Finish(), 1, SIZE_MAX, &ended), Text("ABAB"));
  EXPECT_TRUE(ended);
}

TEST_F(LzwCodec, EmptyInputEncodesAsClearAndEnd) {
  EXPECT_EQ(Encode({}, 1), (Bytes{0x80, 0x40, 0x40}));
  EXPECT_EQ(Encode({}, 0), (Bytes{0x80, 0x40, 0x40}));
}

TEST_F(LzwCodec, EncodesTheKnownCodeSequence) {
  EXPECT_EQ(TraceCodes(Encode(Text("ABAB"), 1), 1).codes,
            (std::vector<int>{256, 65, 66, 258, 257}));
}

// Both coders must agree on when codes widen: with early change the decoder
// reads 10-bit codes once it has added entry 510, otherwise after 511.
TEST_F(LzwCodec, CodeWidthGrowsAfterTheRightEntry) {
  for (int early : {0, 1}) {
    SCOPED_TRACE(early);
    // Code 1 adds nothing; codes 2..n add entries 258.. in turn.
    int narrowCodes = early ? 254 : 255;  // the last one adds entry 510 / 511
    BitWriter w;
    w.Put(256, 9);
    for (int i = 0; i < narrowCodes; ++i) w.Put(65, 9);
    w.Put(66, 10);
    w.Put(257, 10);
    Bytes expect(size_t(narrowCodes), 'A');
    expect.push_back('B');
    bool ended = false;
    EXPECT_EQ(Decode(w.Finish(), early, SIZE_MAX, &ended), expect);
    EXPECT_TRUE(ended);
  }
}

// Round trips over many lengths, so that the end of the data falls on every
// kind of boundary (width changes, the table clear), both early-change
// rules, and chunked feeding on both sides.
TEST_F(LzwCodec, RoundTripsAcrossLengthsAndBoundaries) {
  struct Case {
    const char* name;
    size_t maxLength;
    size_t step;
    int alphabet;
  };
  const Case cases[] = {
      {"random, every length", 1400, 1, 256},    // ends near entries 511/512 and 1023/1024
      {"random, long", 40000, 997, 256},         // several table clears
      {"few symbols", 60000, 4999, 3},           // long strings
      {"text-like", 9000, 131, 26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int early : {0, 1}) {
      for (size_t n = 0; n <= c.maxLength; n += c.step) {
        Bytes in = RandomBytes(n, uint32_t(n * 7 + early), c.alphabet);
        Bytes enc = Encode(in, early);
        bool ended = false;
        Bytes dec = Decode(enc, early, SIZE_MAX, &ended);
        ASSERT_TRUE(ended) << "length " << n << " early " << early;
        ASSERT_EQ(dec, in) << "length " << n << " early " << early;
      }
    }
  }
  Bytes in = RandomBytes(30000, 99, 16);
  for (size_t chunk : {size_t(1), size_t(7), size_t(4096)}) {
    Bytes enc = Encode(in, 1, chunk);
    EXPECT_EQ(enc, Encode(in, 1));
    EXPECT_EQ(Decode(enc, 1, chunk), in);
  }
  Bytes zeros(200000, 0);  // the longest strings
  EXPECT_EQ(Decode(Encode(zeros, 1), 1), zeros);
}

// The encoder writes a clear code right after it has added entry 4094 (the
// decoder then holds 4094 entries) and continues with 9-bit codes.
TEST_F(LzwCodec, EncoderClearsBeforeTheTableFills) {
  for (int early : {0, 1}) {
    Bytes in = RandomBytes(30000, 5);
    CodeTrace t = TraceCodes(Encode(in, early), early);
    ASSERT_GE(t.entriesAtClear.size(), 2u);
    for (int n : t.entriesAtClear) EXPECT_EQ(n, 4094);
    EXPECT_EQ(t.codes.back(), 257);
  }
}

TEST_F(LzwCodec, DecodesLowBitFirstAndSmallUnits) {
  BitWriter w(true);
  for (uint32_t c : {256u, 65u, 66u, 258u, 257u}) w.Put(c, 9);
  EXPECT_EQ(Decode(w.Finish(), 1, 1, nullptr, true), Text("ABAB"));

  // 3-bit units: clear 8, end 9, 4-bit codes at first.
  BitWriter u;
  for (uint32_t c : {8u, 1u, 2u, 10u, 9u}) u.Put(c, 4);
  EXPECT_EQ(Decode(u.Finish(), 1, SIZE_MAX, nullptr, false, 4, 8, 9), (Bytes{1, 2, 1, 2}));
}

TEST_F(LzwCodec, DataEndingWithoutTheEndCodeDeliverTheirLastString) {
  // Codes 256 65 66 258 260 66 257; the last two bytes hold the end code
  // and part of the final 66.
  Bytes enc = Encode(Text("ABABABAB"), 1);
  ASSERT_EQ(enc.size(), 8u);
  enc.resize(6);
  bool ended = true;
  EXPECT_EQ(Decode(enc, 1, SIZE_MAX, &ended), Text("ABABABA"));
  EXPECT_FALSE(ended);
}

TEST_F(LzwCodec, CheckEODSkipsOnlyAnEndCode) {
  Bytes out;
  ActState* s = ActDecInit(Collect, &out, rt_alloc_, rt_free, 9, 12, 256, 257, 0, 1);
  ASSERT_NE(s, nullptr);
  BitWriter w;
  for (uint32_t c : {256u, 65u, 257u}) w.Put(c, 9);
  Bytes data = w.Finish();  // 27 bits in 4 bytes
  EXPECT_EQ(ActDecIn(s, data.data(), 4), 3);  // clear and 'A' (waiting)
  EXPECT_EQ(ActDecCheckEOD(s, data.data() + 3, 1), 0);  // a string is waiting: no peek
  EXPECT_EQ(ActDecIn(s, data.data() + 3, 0), 0);  // hands out 'A'
  EXPECT_EQ(ActDecCheckEOD(s, data.data() + 3, 0), 0);  // too few bits
  EXPECT_EQ(ActDecCheckEOD(s, data.data() + 3, 1), 1);
  EXPECT_EQ(ActDecIn(s, nullptr, 0), -1);
  ActDecEnd(s);
  EXPECT_EQ(out, Text("A"));

  out.clear();
  s = ActDecInit(Collect, &out, rt_alloc_, rt_free, 9, 12, 256, 257, 0, 1);
  BitWriter v;
  for (uint32_t c : {256u, 65u, 66u, 257u}) v.Put(c, 9);
  data = v.Finish();  // 36 bits in 5 bytes
  EXPECT_EQ(ActDecIn(s, data.data(), 3), 3);
  EXPECT_EQ(ActDecIn(s, data.data() + 3, 0), 0);
  EXPECT_EQ(ActDecCheckEOD(s, data.data() + 3, 2), 0);  // 66 is no end code: bits kept
  EXPECT_EQ(ActDecIn(s, data.data() + 3, 2), 1);
  EXPECT_EQ(ActDecIn(s, data.data() + 4, 1), 1);  // hands out 'B', reads the end code
  EXPECT_EQ(ActDecIn(s, nullptr, 0), -1);
  EXPECT_EQ(out, Text("AB"));
  ActDecEnd(s);
}

TEST_F(LzwCodec, MalformedCodesRaiseDataError) {
  struct Case {
    const char* name;
    std::vector<uint32_t> codes;
  };
  const Case cases[] = {
      {"no clear first", {65, 66, 257}},
      {"multi-byte code after clear", {256, 258, 257}},
      {"code 300 after clear", {256, 300}},
      {"code beyond the next free entry", {256, 65, 66, 260, 257}},
      {"undefined code after a reclear", {256, 65, 66, 256, 65, 259, 257}},
  };
  rt_Code dataError = Error_Code(kErr_DataError);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BitWriter w;
    for (uint32_t code : c.codes) w.Put(code, 9);
    Bytes data = w.Finish();
    Bytes out;
    ActState* s = ActDecInit(Collect, &out, rt_alloc_, rt_free, 9, 12, 256, 257, 0, 1);
    rt_TryBlock blk;
    RT_TRY(blk) {
      size_t at = 0;
      for (int guard = 0; guard < 100; ++guard) {
        int64_t r = ActDecIn(s, data.data() + at, int64_t(data.size() - at));
        if (r < 0) break;
        at += size_t(r);
      }
    }
    RT_CATCH(blk) {}
    EXPECT_EQ(blk.code, dataError);
    ActDecEnd(s);
  }
}

TEST_F(LzwCodec, UnusableParametersOrMemoryGiveNoCodec) {
  Bytes out;
  struct Params {
    int initial, maximum, clear, end;
  };
  for (Params p : {Params{1, 12, 2, 3}, Params{9, 13, 256, 257}, Params{10, 9, 256, 257},
                   Params{9, 12, 257, 258}, Params{9, 12, 256, 256}, Params{9, 12, 256, 511},
                   Params{4, 12, 8, 15}, Params{9, 12, 0, 257}}) {
    EXPECT_EQ(ActDecInit(Collect, &out, rt_alloc_, rt_free, p.initial, p.maximum, p.clear, p.end,
                         0, 1),
              nullptr);
    EXPECT_EQ(ActEncInit(Collect, &out, rt_alloc_, rt_free, p.initial, p.maximum, p.clear, p.end,
                         0, 1),
              nullptr);
  }
  EXPECT_EQ(ActEncInit(Collect, &out, rt_alloc_, rt_free, 4, 12, 8, 9, 0, 1), nullptr);
  EXPECT_EQ(ActDecInit(Collect, &out, NoMemory, rt_free, 9, 12, 256, 257, 0, 1), nullptr);
  EXPECT_EQ(ActEncInit(Collect, &out, NoMemory, rt_free, 9, 12, 256, 257, 0, 1), nullptr);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(FailureOf([&] { ActEncInit(Collect, &out, rt_alloc_, rt_free, 9, 12, 256, 257, 1, 1); }),
            "assert: !lsb");
}

TEST_F(LzwCodec, AnOutputThatFailsStillLetsTheEncoderFinish) {
  int calls = 0;
  auto output = [](void* ctx, const uint8_t*, int64_t n) -> int64_t {
    if (++*static_cast<int*>(ctx) > 1) RT_THROW_ERR(kErr_DiskFull);
    return n;
  };
  ActState* s = ActEncInit(output, &calls, rt_alloc_, rt_free, 9, 12, 256, 257, 0, 1);
  ASSERT_NE(s, nullptr);
  rt_TryBlock blk;
  RT_TRY(blk) { ActEncEnd(s); }  // frees the state although the output fails
  RT_CATCH(blk) {}
  EXPECT_EQ(blk.code, Error_Code(kErr_DiskFull));
}

}  // namespace

// ----- the filter ------------------------------------------------------------------------

#include "streams/ffs_filters.h"
#include "filter_support.h"

namespace {

using fsupport::Err;
using fsupport::ErrorOf;
using fsupport::Maker;

FFs* NewLzw(FFs* s, uint32_t mode, int early) { return &FFsLzwNew(s, mode, early)->super.super.super; }
Maker LzwDec(int early) {
  return [early](FFs* s) { return NewLzw(s, FFS_READ, early); };
}
Maker LzwEnc(int early) {
  return [early](FFs* s) { return NewLzw(s, FFS_WRITE, early); };
}

class LzwFilter : public fsupport::StreamTest {};

TEST_F(LzwFilter, RoundTripsThroughStreams) {
  for (int early : {0, 1}) {
    for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(1000), size_t(8193), size_t(70000)}) {
      for (int alphabet : {2, 256}) {
        Bytes in = RandomBytes(n, uint32_t(n + alphabet), alphabet);
        for (size_t chunk : {size_t(3), SIZE_MAX}) {
          Bytes enc = fsupport::Encode(LzwEnc(early), in, chunk);
          EXPECT_EQ(enc, Encode(in, early)) << "the filter writes what the codec makes";
          for (size_t window : {size_t(1), size_t(0)})
            ASSERT_EQ(fsupport::Decode(LzwDec(early), enc, window), in)
                << "early " << early << " length " << n << " window " << window;
        }
      }
    }
  }
  Bytes zeros(300000, 0);  // strings of the longest length
  EXPECT_EQ(fsupport::Decode(LzwDec(1), Encode(zeros, 1)), zeros);
}

TEST_F(LzwFilter, TheSourceIsLeftAfterTheEndCode) {
  for (size_t n : {size_t(0), size_t(5), size_t(5000), size_t(20000)}) {
    Bytes in = RandomBytes(n, 11, 4);
    Bytes data = Encode(in, 1);
    data.insert(data.end(), {'t', 'a', 'i', 'l'});
    GcoRef<FFs> source(fsupport::NewTrickle(data, 7));
    GcoRef<FFs> filter(NewLzw(source.get(), FFS_READ, 1));
    EXPECT_EQ(fsupport::ReadAll(filter.get()), in);
    EXPECT_EQ(fsupport::Rest(source.get()), Text("tail"));
  }
}

TEST_F(LzwFilter, ATruncatedStreamDeliversWhatItHolds) {
  Bytes in = RandomBytes(20000, 12, 16);
  Bytes enc = Encode(in, 1);
  enc.erase(enc.end() - 3, enc.end());  // the end code and part of the last code are gone
  Bytes out = fsupport::Decode(LzwDec(1), enc);
  ASSERT_LE(out.size(), in.size());
  EXPECT_GT(out.size(), in.size() - 100);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin()));
}

// A bad code: the bytes decoded before it are delivered, then DataError,
// then the end of data; nothing leaks.
TEST_F(LzwFilter, CorruptDataRaiseDataErrorAfterTheGoodBytes) {
  BitWriter w;
  w.Put(256, 9);
  for (int i = 0; i < 100; ++i) w.Put(65 + i % 3, 9);
  w.Put(4000, 9 + 0);  // far beyond the next free entry (9 bits still)
  w.Put(257, 9);
  Bytes data = w.Finish();
  GcoRef<FFs> source(fsupport::NewTrickle(data));
  GcoRef<FFs> filter(NewLzw(source.get(), FFS_READ, 1));
  int good = 0;  // a byte-wise reader sees every good byte before the error
  EXPECT_EQ(ErrorOf([&] {
              while (FFS_GetByte(filter.get()) >= 0) ++good;
            }),
            Err(kErr_DataError));
  EXPECT_EQ(good, 100);
  Bytes got(10);
  EXPECT_EQ(FFsRead(filter.get(), got.data(), 1), 0);

  // An error before any byte is raised at once.
  GcoRef<FFs> source2(fsupport::NewTrickle({0x41, 0x20, 0x80}));
  GcoRef<FFs> filter2(NewLzw(source2.get(), FFS_READ, 1));
  EXPECT_EQ(ErrorOf([&] { FFsRead(filter2.get(), got.data(), 1); }), Err(kErr_DataError));
}

TEST_F(LzwFilter, UnusableParametersGiveNoFilter) {
  GcoRef<FFs> source(fsupport::NewTrickle({1, 2, 3}));
  EXPECT_EQ(FFsLzwNewCustom(source.get(), FFS_READ, 9, 16, 256, 257, 0, 1), nullptr);
  EXPECT_EQ(FFsLzwNewCustom(source.get(), FFS_READ, 1, 12, 256, 257, 0, 1), nullptr);
  EXPECT_EQ(GCO_GetUseCount(source.get()), 1);
  // The codec's own parameters, spelled out, build the standard filter.
  Bytes enc = Encode(Text("ABABAB"), 0);
  GcoRef<FFs> s2(fsupport::NewTrickle(enc));
  GcoRef<FFsLzw> f(FFsLzwNewCustom(s2.get(), FFS_READ, 9, 12, 256, 257, 0, 0));
  ASSERT_TRUE(f);
  EXPECT_EQ(fsupport::ReadAll(&f->super.super.super), Text("ABABAB"));
}

TEST_F(LzwFilter, AFailingTargetIsReportedAndNothingLeaks) {
  Bytes data = RandomBytes(50000, 13);
  GcoRef<FFs> sink(fsupport::NewFailingSink(1000));
  GcoRef<FFs> filter(NewLzw(sink.get(), FFS_WRITE, 1));
  EXPECT_EQ(ErrorOf([&] {
              FFsWrite(filter.get(), data.data(), int64_t(data.size()));
              FFsClose(filter.get());
            }),
            Err(kErr_DiskFull));
  // Closing again (the first close failed) only releases.
  GcoRef<FFs> sink2(fsupport::NewFailingSink(2));
  GcoRef<FFs> filter2(NewLzw(sink2.get(), FFS_WRITE, 1));
  FFsWrite(filter2.get(), data.data(), 100);
  EXPECT_EQ(ErrorOf([&] { FFsClose(filter2.get()); }), Err(kErr_DiskFull));
  EXPECT_TRUE(FFsIsOpen(filter2.get()));  // a failed close leaves the filter open
  EXPECT_EQ(ErrorOf([&] { FFsClose(filter2.get()); }), nullptr);
  EXPECT_FALSE(FFsIsOpen(filter2.get()));
}

}  // namespace
