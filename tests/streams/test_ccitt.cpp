// The fax codec and the CCITTFax filters: the code tables, round trips over
// every combination of the coding parameters, exact bit patterns, resumable
// input, corrupt and truncated data, and cross-checks against the TIFF
// tools of the system.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "streams/ccitt.h"
#include "streams/ccitt_imp.h"
#include "streams/ffs.h"
#include "streams/ffs_filters.h"
#include "filter_support.h"
#include "runtime/rt.h"
#include "runtime/rt_error.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ----- helpers -----------------------------------------------------------------------

void* Alloc(int64_t size, const char* file, int32_t line) { return rt_clalloc_(size, file, line); }

struct Image {
  int32_t columns = 0;
  std::vector<Bytes> rows;
  int64_t RowBytes() const { return (int64_t{columns} + 7) / 8; }
};

// A deterministic mix of rows: solid, long runs, fine detail, noise.
Image MakeImage(int32_t columns, int nrows, uint32_t seed) {
  Image im;
  im.columns = columns;
  uint32_t r = seed;
  auto next = [&r] {
    r = r * 1103515245u + 12345u;
    return r >> 16;
  };
  for (int y = 0; y < nrows; ++y) {
    Bytes row(static_cast<size_t>(im.RowBytes()), 0xFF);
    const int kind = y % 6;
    for (int32_t x = 0; x < columns; ++x) {
      bool black = false;
      switch (kind) {
        case 0: black = false; break;                                   // all white
        case 1: black = true; break;                                    // all black
        case 2: black = (x / 37 + y) % 3 == 0; break;                   // runs
        case 3: black = (next() & 3) == 0; break;                       // noise
        case 4: black = x % 2 == 0; break;                              // finest detail
        default: black = x > columns / 3 && x < columns / 3 + y + 5; break;  // a growing bar
      }
      if (black) row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
    }
    im.rows.push_back(row);
  }
  return im;
}

// Pad bits of the last byte are not part of the image.
Bytes Masked(Bytes row, int32_t columns) {
  if (columns % 8) row.back() |= static_cast<uint8_t>(0xFF >> (columns % 8));
  return row;
}

struct Coding {
  int32_t K;
  bool eol, eba, eob, uncompressed;
};

std::string Name(const Coding& c) {
  return "K=" + std::to_string(c.K) + (c.eol ? " EOL" : "") + (c.eba ? " EBA" : "") +
         (c.eob ? " EOB" : "") + (c.uncompressed ? " Unc" : "");
}

void Collect(void* context, const uint8_t* bytes, int64_t n) {
  auto* out = static_cast<Bytes*>(context);
  out->insert(out->end(), bytes, bytes + n);
}

Bytes Encode(const Image& im, const Coding& c) {
  Bytes out;
  CitEncoder* e = CitEncInit(Collect, &out, Alloc, rt_free, c.K, c.uncompressed, c.eol, c.eob,
                             c.eba, im.columns);
  EXPECT_NE(e, nullptr);
  for (const Bytes& row : im.rows) CitEncIn(e, row.data(), static_cast<int64_t>(row.size()));
  CitEncEnd(e);
  return out;
}

struct Sink {
  std::vector<Bytes> rows;
  int refuseEvery = 0;  // refuse every n-th offer (0: never)
  int offers = 0;
};

int TakeRow(void* context, const uint8_t* row, int64_t n) {
  auto* s = static_cast<Sink*>(context);
  ++s->offers;
  if (s->refuseEvery && s->offers % s->refuseEvery == 0) return 0;
  s->rows.emplace_back(row, row + n);
  return 1;
}

struct Decoded {
  std::vector<Bytes> rows;
  int64_t consumed = 0;  // bytes taken before the decoder said it was done
  bool done = false;
};

// Decodes data in chunks of `chunk` bytes (the whole at once when 0),
// feeding an empty input once the data are used up, until the decoder says
// it is done.
Decoded Decode(const Bytes& data, int32_t columns, const Coding& c, int32_t rows,
               size_t chunk = 0, int refuseEvery = 0) {
  Sink sink;
  sink.refuseEvery = refuseEvery;
  CitDecoder* d =
      CitDecInit(TakeRow, &sink, Alloc, rt_free, c.K, c.eol, c.eob, c.eba, columns, rows);
  EXPECT_NE(d, nullptr);
  Decoded out;
  size_t pos = 0;
  for (int guard = 0; guard < 10000000 && !out.done; ++guard) {
    const size_t left = data.size() - pos;
    const size_t n = chunk ? std::min(chunk, left) : left;
    const int64_t r = CitDecIn(d, n ? data.data() + pos : nullptr, static_cast<int64_t>(n));
    if (r < 0)
      out.done = true;
    else
      pos += static_cast<size_t>(r);
  }
  out.rows = sink.rows;
  out.consumed = static_cast<int64_t>(pos);
  CitDecEnd(d);
  return out;
}

using CcittCodec = RuntimeTest;

// ----- the tables --------------------------------------------------------------------

// Sum of 2^-length over the codes, in units of 2^-16.
uint64_t Kraft(std::initializer_list<const ccitt::CodeList*> lists, std::vector<std::string>* all) {
  uint64_t sum = 0;
  for (const ccitt::CodeList* l : lists)
    for (size_t i = 0; i < l->count; ++i) {
      const std::string bits = l->codes[i].bits;
      sum += uint64_t{1} << (16 - bits.size());
      all->push_back(bits);
    }
  return sum;
}

bool PrefixFree(const std::vector<std::string>& codes) {
  for (size_t i = 0; i < codes.size(); ++i)
    for (size_t j = 0; j < codes.size(); ++j)
      if (i != j && codes[j].compare(0, codes[i].size(), codes[i]) == 0) return false;
  return true;
}

TEST(CcittTables, RunCodesArePrefixFreeAndFillTheCodeSpaceBesideEightZeros) {
  // Each colour's terminating, make-up and extended make-up codes form a
  // prefix-free set that leaves exactly the prefix 00000000 (end of line and
  // the one-dimensional extensions) unused: a single mistyped code breaks
  // one of the two checks.
  for (bool black : {false, true}) {
    std::vector<std::string> codes;
    const uint64_t sum = Kraft({black ? &ccitt::kBlackTermList : &ccitt::kWhiteTermList,
                                black ? &ccitt::kBlackMakeUpList : &ccitt::kWhiteMakeUpList,
                                &ccitt::kExtMakeUpList},
                               &codes);
    EXPECT_EQ(sum, 65536u - 256u) << (black ? "black" : "white");
    EXPECT_TRUE(PrefixFree(codes));
    EXPECT_EQ(codes.size(), 64u + 27u + 13u);
  }
  std::vector<std::string> modes;
  EXPECT_EQ(Kraft({&ccitt::kModeList}, &modes), 65536u - 512u);  // all but 0000000
  EXPECT_TRUE(PrefixFree(modes));
}

TEST(CcittTables, RunValuesAreInOrder) {
  for (const ccitt::CodeList* l : {&ccitt::kWhiteTermList, &ccitt::kBlackTermList})
    for (size_t i = 0; i < l->count; ++i) EXPECT_EQ(l->codes[i].value, static_cast<int32_t>(i));
  for (const ccitt::CodeList* l : {&ccitt::kWhiteMakeUpList, &ccitt::kBlackMakeUpList})
    for (size_t i = 0; i < l->count; ++i)
      EXPECT_EQ(l->codes[i].value, static_cast<int32_t>(64 * (i + 1)));
  for (size_t i = 0; i < ccitt::kExtMakeUpList.count; ++i)
    EXPECT_EQ(ccitt::kExtMakeUpList.codes[i].value, static_cast<int32_t>(1792 + 64 * i));
}

// ----- round trips -------------------------------------------------------------------

std::vector<Coding> AllCodings() {
  std::vector<Coding> out;
  for (int32_t K : {-1, 0, 1, 2, 4})
    for (bool eol : {false, true})
      for (bool eba : {false, true})
        for (bool eob : {false, true})
          for (bool unc : {false, true}) {
            if (unc && K == 0) continue;  // only two-dimensional rows use it
            out.push_back({K, eol, eba, eob, unc});
          }
  return out;
}

TEST_F(CcittCodec, EveryCodingRoundTripsAndStopsRightAfterItsData) {
  // Widths: a single pixel, partial bytes, the fax width, and rows with
  // runs beyond 2560 (repeated extended make-up codes).
  for (int32_t columns : {1, 7, 13, 64, 1728, 5200}) {
    const Image im = MakeImage(columns, 14, static_cast<uint32_t>(columns));
    for (const Coding& c : AllCodings()) {
      SCOPED_TRACE(Name(c) + " columns=" + std::to_string(columns));
      Bytes data = Encode(im, c);
      const int64_t encoded = static_cast<int64_t>(data.size());
      data.insert(data.end(), {'%', '%', 'E', 'O', 'F'});  // what follows the fax data
      const int32_t rows = c.eob ? 0 : static_cast<int32_t>(im.rows.size());
      const Decoded d = Decode(data, columns, c, rows);
      ASSERT_EQ(d.rows.size(), im.rows.size());
      for (size_t y = 0; y < im.rows.size(); ++y)
        ASSERT_EQ(Masked(d.rows[y], columns), Masked(im.rows[y], columns)) << "row " << y;
      EXPECT_TRUE(d.done);
      EXPECT_EQ(d.consumed, encoded);
    }
  }
}

TEST_F(CcittCodec, DecoderToleratesEndOfLineCodesItWasNotToldAbout) {
  // End-of-line codes are optional on decoding: data written with them
  // decode with EndOfLine false, and data without them with EndOfLine true.
  const Image im = MakeImage(200, 9, 5);
  for (int32_t K : {-1, 0, 3})
    for (bool written : {false, true}) {
      SCOPED_TRACE("K=" + std::to_string(K) + (written ? " written with EOL" : ""));
      const Bytes data = Encode(im, {K, written, false, true, false});
      const Decoded d = Decode(data, 200, {K, !written, false, true, false}, 0);
      ASSERT_EQ(d.rows.size(), im.rows.size());
      for (size_t y = 0; y < im.rows.size(); ++y)
        EXPECT_EQ(Masked(d.rows[y], 200), Masked(im.rows[y], 200));
    }
}

TEST_F(CcittCodec, InputInPiecesAndRefusedRowsGiveTheSameRows) {
  const Image im = MakeImage(333, 12, 9);
  for (const Coding& c : {Coding{-1, false, false, true, true}, Coding{0, true, true, true, false},
                          Coding{2, false, true, false, false}}) {
    SCOPED_TRACE(Name(c));
    const Bytes data = Encode(im, c);
    const int32_t rows = c.eob ? 0 : 12;
    const Decoded whole = Decode(data, 333, c, rows);
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{7}}) {
      const Decoded pieces = Decode(data, 333, c, rows, chunk, 3);
      EXPECT_EQ(pieces.rows, whole.rows) << "chunk " << chunk;
      EXPECT_EQ(pieces.consumed, whole.consumed);
    }
    ASSERT_EQ(whole.rows.size(), 12u);
  }
}

TEST_F(CcittCodec, UncompressedModeIsUsedForNoiseAndShortensIt) {
  // Every other pixel black costs 7 bits a pixel in two-dimensional coding
  // against a shifted reference; uncompressed mode needs about one.
  Image im;
  im.columns = 400;
  for (int y = 0; y < 8; ++y) {
    Bytes row(50, y % 2 ? 0xAA : 0x55);
    im.rows.push_back(row);
  }
  const Coding plain{-1, false, false, true, false};
  const Coding unc{-1, false, false, true, true};
  const Bytes a = Encode(im, plain), b = Encode(im, unc);
  EXPECT_LT(b.size() * 2, a.size());
  const Decoded d = Decode(b, 400, unc, 0);
  EXPECT_EQ(d.rows, im.rows);
}

TEST_F(CcittCodec, RowsLimitStopsEarlyUnlessEndOfBlockIsSet) {
  const Image im = MakeImage(64, 6, 3);
  const Bytes data = Encode(im, {0, false, false, true, false});
  const Decoded two = Decode(data, 64, {0, false, false, false, false}, 2);
  EXPECT_EQ(two.rows.size(), 2u);
  EXPECT_TRUE(two.done);
  EXPECT_LT(two.consumed, static_cast<int64_t>(data.size()));
  const Decoded all = Decode(data, 64, {0, false, false, true, false}, 2);
  EXPECT_EQ(all.rows.size(), 6u);
}

// ----- exact bits --------------------------------------------------------------------

std::string BitString(const Bytes& b) {
  std::string s;
  for (uint8_t v : b)
    for (int i = 7; i >= 0; --i) s += ((v >> i) & 1) ? '1' : '0';
  return s;
}

Bytes FromBits(const std::string& bits) {
  Bytes out((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == '1') out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  return out;
}

TEST_F(CcittCodec, EncoderWritesTheStandardBits) {
  const std::string eol = "000000000001";
  Image white8;
  white8.columns = 8;
  white8.rows = {Bytes{0xFF}};
  struct Case {
    Coding c;
    std::string bits;  // before zero padding
  } cases[] = {
      // A white run of 8 and no black run after it; six end-of-line codes.
      {{0, false, false, true, false}, "10011" + eol + eol + eol + eol + eol + eol},
      // K = 1 rows carry the tag bit 1; the end pattern has tag bits too.
      {{1, true, false, false, false}, eol + "1" + "10011"},
      // Two-dimensional: V0 against the white reference; end of block.
      {{-1, false, false, true, false}, "1" + eol + eol},
      // Aligned: the end pattern starts on a byte boundary.
      {{-1, false, true, true, false}, "1" "0000000" + eol + eol},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(Name(k.c));
    std::string expect = k.bits;
    while (expect.size() % 8) expect += '0';
    EXPECT_EQ(BitString(Encode(white8, k.c)), expect);
  }
  // A black pixel after 8 whites on 9 columns: white 8, black 1.
  Image im;
  im.columns = 9;
  im.rows = {Bytes{0xFF, 0x00}};
  EXPECT_EQ(BitString(Encode(im, {0, false, false, false, false})), "10011010");
  // Every fourth row one-dimensional with K = 4.
  Image four;
  four.columns = 8;
  for (int i = 0; i < 9; ++i) four.rows.push_back(Bytes{0xFF});
  const std::string bits = BitString(Encode(four, {4, false, false, false, false}));
  // Rows: tag 1 + 10011 (1D), tag 0 + 1 (V0), ...
  EXPECT_EQ(bits.substr(0, 6 + 2 + 2 + 2 + 6), "110011" "01" "01" "01" "110011");
}

TEST_F(CcittCodec, DecodesHandWrittenUncompressedMode) {
  // One-dimensional row of 12 pixels: the extension 000000001111, then
  // "01" (white, black), "000001" (five whites), "1" (black), and the exit
  // "00000001" + "0" (one white, next run white); then a white run of 3.
  const std::string bits = std::string("000000001111") + "01" + "000001" + "1" + "00000001" +
                           "0" + "1000";
  const Decoded d = Decode(FromBits(bits), 12, {0, false, false, false, false}, 1);
  ASSERT_EQ(d.rows.size(), 1u);
  // Pixels: W B W W W W W B W W W W -> 1011 1110 1111
  EXPECT_EQ(Masked(d.rows[0], 12), (Bytes{0xBE, 0xFF}));
}

// ----- bad data and parameters ----------------------------------------------------------

TEST_F(CcittCodec, NegativeRunIsADataError) {
  // Row 1: horizontal (white 0, black 1), then V0; row 2: VL1 puts a1 at
  // b1 - 1 = -1, before the start of the row.
  const Bytes data = FromBits(std::string("001") + "00110101" + "010" + "1" + "010");
  Sink sink;
  CitDecoder* d = CitDecInit(TakeRow, &sink, Alloc, rt_free, -1, 0, 0, 0, 8, 0);
  ASSERT_NE(d, nullptr);
  rt_Code caught = nullptr;
  rt_TryBlock blk;
  RT_TRY(blk) { CitDecIn(d, data.data(), static_cast<int64_t>(data.size())); }
  RT_CATCH(blk) { caught = blk.code; }
  EXPECT_EQ(caught, Error_Code(kErr_DataError));
  EXPECT_EQ(sink.rows.size(), 1u);
  EXPECT_EQ(CitDecIn(d, data.data(), 1), -1);  // done after the error
  CitDecEnd(d);
}

TEST_F(CcittCodec, MalformedAndTruncatedDataEndQuietly) {
  const Image im = MakeImage(300, 10, 77);
  const Coding c{-1, false, false, true, false};
  const Bytes data = Encode(im, c);
  // Truncated: the rows before the cut arrive, then the data end.
  const Bytes half(data.begin(), data.begin() + static_cast<long>(data.size() / 2));
  const Decoded d = Decode(half, 300, c, 0);
  EXPECT_TRUE(d.done);
  EXPECT_GT(d.rows.size(), 0u);
  EXPECT_LT(d.rows.size(), 10u);
  for (size_t y = 0; y + 1 < d.rows.size(); ++y) EXPECT_EQ(d.rows[y], im.rows[y]);
  // Garbage: no code matches thirteen zero bits inside a row, so the data
  // end; whatever arrived is a whole row.
  for (const Bytes& junk : {Bytes(40, 0x00), Bytes(40, 0xFF), Bytes{0x12, 0x00, 0x00, 0x34}}) {
    for (int32_t K : {-1, 0, 2}) {
      const Decoded g = Decode(junk, 100, {K, false, false, false, false}, 0);
      EXPECT_TRUE(g.done);
      for (const Bytes& row : g.rows) EXPECT_EQ(row.size(), 13u);
    }
  }
}

TEST_F(CcittCodec, UnusableParametersGiveNoCodec) {
  Sink sink;
  Bytes out;
  for (int32_t columns : {0, -1, -1728, static_cast<int32_t>(kCitMaxColumns + 1), INT32_MAX}) {
    EXPECT_EQ(CitDecInit(TakeRow, &sink, Alloc, rt_free, 0, 0, 0, 0, columns, 0), nullptr);
    EXPECT_EQ(CitEncInit(Collect, &out, Alloc, rt_free, 0, 0, 0, 0, 0, columns), nullptr);
  }
  EXPECT_EQ(CitDecInit(TakeRow, &sink, Alloc, rt_free, 0, 0, 0, 0, 8, -2), nullptr);
  CitDecoder* widest =
      CitDecInit(TakeRow, &sink, Alloc, rt_free, 0, 0, 0, 0, static_cast<int32_t>(kCitMaxColumns), 0);
  EXPECT_NE(widest, nullptr);
  CitDecEnd(widest);
}

TEST_F(CcittCodec, CheckEODSkipsTheEndPatternWithoutConsumingRows) {
  const Image im = MakeImage(16, 2, 1);
  const Coding c{-1, false, false, true, false};
  Bytes data = Encode(im, c);
  data.push_back('Z');
  Sink sink;
  CitDecoder* d = CitDecInit(TakeRow, &sink, Alloc, rt_free, -1, 0, 1, 0, 16, 0);
  ASSERT_NE(d, nullptr);
  // Let the decoder take the rows one by one; after the last one the end
  // pattern lies ahead.
  int64_t pos = 0;
  while (sink.rows.size() < 2) {
    const int64_t r = CitDecIn(d, data.data() + pos, 1);
    ASSERT_GE(r, 0);
    pos += r;
  }
  int64_t skip = -1;
  EXPECT_EQ(CitDecCheckEOD(d, data.data() + pos, static_cast<int64_t>(data.size()) - pos, &skip), 1);
  EXPECT_EQ(pos + skip, static_cast<int64_t>(data.size()) - 1);  // right before 'Z'
  EXPECT_EQ(CitDecIn(d, data.data(), 1), -1);
  CitDecEnd(d);
}

// ----- the filter --------------------------------------------------------------------

class CcittFilter : public fsupport::StreamTest {};

Bytes Flatten(const Image& im) {
  Bytes out;
  for (const Bytes& r : im.rows) out.insert(out.end(), r.begin(), r.end());
  return out;
}

// Pad bits of every row set, so that rows compare by their pixels.
Bytes MaskedRows(Bytes rows, int32_t columns) {
  const size_t rb = static_cast<size_t>((columns + 7) / 8);
  if (columns % 8)
    for (size_t at = rb - 1; at < rows.size(); at += rb)
      rows[at] |= static_cast<uint8_t>(0xFF >> (columns % 8));
  return rows;
}

CcittParams ParamsOf(const Coding& c, int32_t columns, int32_t rows, bool blackIs1) {
  return CcittParams{c.uncompressed, c.K, c.eol, c.eba, columns, rows, c.eob, blackIs1};
}

TEST_F(CcittFilter, EncodesAndDecodesThroughStreamsLeavingTheSourceAfterTheData) {
  const Image im = MakeImage(100, 11, 4);
  const Bytes rows = Flatten(im);
  for (const Coding& c : {Coding{-1, false, false, true, true}, Coding{0, true, true, true, false},
                          Coding{3, false, false, true, false}, Coding{2, true, false, false, false}})
    for (bool blackIs1 : {false, true}) {
      SCOPED_TRACE(Name(c) + (blackIs1 ? " BlackIs1" : ""));
      const int32_t nrows = c.eob ? 0 : 11;
      const Bytes encoded = fsupport::Encode(
          [&](FFs* target) -> FFs* {
            CcittParams p = ParamsOf(c, 100, nrows, blackIs1);
            return gco::Up<FFs>(FFsCcittNew(target, &p, FFS_WRITE));
          },
          rows, 37);
      // The encoder saw complemented rows when BlackIs1 is set: compare
      // with the codec's own output for the same image.
      Image seen = im;
      if (blackIs1)
        for (Bytes& r : seen.rows)
          for (uint8_t& b : r) b = static_cast<uint8_t>(~b);
      EXPECT_EQ(encoded, Encode(seen, c));
      Bytes input = encoded;
      input.insert(input.end(), {'t', 'a', 'i', 'l'});
      for (size_t window : {size_t{0}, size_t{1}, size_t{5}}) {
        GcoRef<FFs> source(fsupport::NewTrickle(input, window));
        CcittParams p = ParamsOf(c, 100, nrows, blackIs1);
        GcoRef<FFs> filter(gco::Up<FFs>(FFsCcittNew(source.get(), &p, FFS_READ)));
        ASSERT_TRUE(filter);
        EXPECT_EQ(MaskedRows(fsupport::ReadAll(filter.get(), 13), 100), MaskedRows(rows, 100))
            << "window " << window;
        EXPECT_EQ(fsupport::S(fsupport::Rest(source.get())), "tail");
      }
    }
}

TEST_F(CcittFilter, EveryRowArrivesWhenTheSourceEndsRightAfterTheData) {
  // A two-dimensional row equal to the one above is a single bit, so a page
  // ending in white rows leaves dozens of rows in the codec's last bytes;
  // when the source ends exactly there (no end-of-block pattern, nothing
  // after the data) every one of them must still be delivered.
  struct Case {
    int32_t K, columns;
    int top, height;  // rows with content, then white ones up to the height
  } cases[] = {{-1, 1728, 40, 82}, {-1, 40, 40, 82}, {2, 5, 40, 77},
               {2, 3, 10, 81},     {3, 8, 40, 81},   {3, 40, 40, 81}};
  for (const Case& k : cases) {
    Image im = MakeImage(k.columns, k.top, static_cast<uint32_t>(k.columns));
    im.rows.resize(static_cast<size_t>(k.height), Bytes(static_cast<size_t>(im.RowBytes()), 0xFF));
    const Bytes rows = Flatten(im);
    const Coding c{k.K, false, false, false, false};
    const Bytes data = Encode(im, c);
    const Bytes a85 = fsupport::Encode(
        [](FFs* target) { return gco::Up<FFs>(FFs85New(target, FFS_WRITE)); }, data);
    // Rows 0 and Rows = h without an end-of-block pattern, and EndOfBlock
    // set over data that have none (as TIFF strips are read).
    struct Reading {
      int32_t rows;
      bool eob;
    } readings[] = {{0, false}, {k.height, false}, {0, true}};
    for (const Reading& r : readings)
      for (bool through85 : {false, true})
        for (size_t window : {size_t{0}, size_t{1}, size_t{7}}) {
          SCOPED_TRACE(Name(c) + " columns=" + std::to_string(k.columns) +
                       " Rows=" + std::to_string(r.rows) + (r.eob ? " EOB" : "") +
                       (through85 ? " ASCII85" : "") + " window " + std::to_string(window));
          Bytes input = through85 ? a85 : data;
          if (through85) input.insert(input.end(), {'\n', 'q', '\n'});  // program text follows
          GcoRef<FFs> source(fsupport::NewTrickle(input, window));
          if (!through85) GCO_Use(source.get());
          GcoRef<FFs> over(through85 ? gco::Up<FFs>(FFs85New(source.get(), FFS_READ))
                                     : source.get());
          CcittParams p = ParamsOf({k.K, false, false, r.eob, false}, k.columns, r.rows, false);
          GcoRef<FFs> filter(gco::Up<FFs>(FFsCcittNew(over.get(), &p, FFS_READ)));
          ASSERT_TRUE(filter);
          EXPECT_EQ(MaskedRows(fsupport::ReadAll(filter.get(), 100), k.columns),
                    MaskedRows(rows, k.columns));
          filter.reset();
          if (through85) {
            EXPECT_EQ(fsupport::S(fsupport::Rest(source.get())), "\nq\n");
          }
        }
  }
}

TEST_F(CcittFilter, DefaultsCastAndParameters) {
  // Columns 0 means 1728, and the caller's record says so afterwards.
  CcittParams p = CcittDefaultParams();
  p.Columns = 0;
  p.BlackIs1 = 1;
  GcoRef<FFs> source(fsupport::NewTrickle(FromBits("1"), 0));
  GcoRef<FFsCcitt> f(FFsCcittNew(source.get(), &p, FFS_READ));
  ASSERT_TRUE(f);
  EXPECT_EQ(p.Columns, 1728);
  EXPECT_EQ(FFsCcittParams(f.get())->Columns, 1728);
  EXPECT_EQ(FFsCcittParams(f.get())->BlackIs1, 1);
  EXPECT_EQ(FFsCcittCast(f.get()), f.get());
  EXPECT_EQ(FFsCcittCast(source.get()), nullptr);
  EXPECT_EQ(FFsCcittCast(static_cast<FFs*>(nullptr)), nullptr);
  // With BlackIs1 an all-white row of 8 decodes to 0x00.
  Image white8;
  white8.columns = 8;
  white8.rows = {Bytes{0xFF}};
  const Bytes data = Encode(white8, {0, false, false, true, false});
  GcoRef<FFs> src8(fsupport::NewTrickle(data, 0));
  CcittParams p8 = CcittDefaultParams();
  p8.Columns = 8;
  p8.BlackIs1 = 1;
  GcoRef<FFs> f8(gco::Up<FFs>(FFsCcittNew(src8.get(), &p8, FFS_READ)));
  EXPECT_EQ(fsupport::ReadAll(f8.get()), Bytes{0x00});
}

TEST_F(CcittFilter, DocumentSizesAreCheckedBeforeAnythingIsAllocated) {
  GcoRef<FFs> source(fsupport::NewTrickle(Bytes{}, 0));
  struct Case {
    int32_t columns, rows;
    int error;
  } cases[] = {{-1, 0, kErr_RangeCheck},
               {8, -5, kErr_RangeCheck},
               {INT32_MIN, 0, kErr_RangeCheck},
               {static_cast<int32_t>(kCitMaxColumns) + 1, 0, kErr_LimitCheck},
               {INT32_MAX, 0, kErr_LimitCheck}};
  for (const Case& k : cases) {
    CcittParams p = CcittDefaultParams();
    p.Columns = k.columns;
    p.Rows = k.rows;
    for (uint32_t mode : {FFS_READ, FFS_WRITE})
      EXPECT_EQ(fsupport::ErrorOf([&] { FFsCcittNew(source.get(), &p, mode); }),
                fsupport::Err(k.error))
          << k.columns << " " << k.rows;
  }
}

TEST_F(CcittFilter, CorruptDataRaiseDataErrorAndLeakNothing) {
  // The negative run of the codec test, through the filter.
  const Bytes data = FromBits(std::string("001") + "00110101" + "010" + "1" + "010" + "1111");
  GcoRef<FFs> source(fsupport::NewTrickle(data, 1));
  CcittParams p = CcittDefaultParams();
  p.K = -1;
  p.Columns = 8;
  p.EndOfBlock = 0;
  GcoRef<FFs> f(gco::Up<FFs>(FFsCcittNew(source.get(), &p, FFS_READ)));
  uint8_t row[2];
  EXPECT_EQ(FFsRead(f.get(), row, 1), 1);  // the first row is sound: black, 7 white
  EXPECT_EQ(row[0], 0x7F);
  EXPECT_EQ(fsupport::ErrorOf([&] { FFsRead(f.get(), row, 1); }), fsupport::Err(kErr_DataError));
  // Afterwards the data have ended; closing is quiet.
  EXPECT_EQ(FFsRead(f.get(), row, 1), 0);
  FFsClose(f.get());
}

TEST_F(CcittFilter, ClosingAReaderEarlySkipsTheRestOfItsData) {
  const Image im = MakeImage(64, 20, 8);
  Bytes input = Encode(im, {-1, false, false, true, false});
  input.insert(input.end(), {'%', '%'});
  GcoRef<FFs> source(fsupport::NewTrickle(input, 3));
  CcittParams p = CcittDefaultParams();
  p.K = -1;
  p.Columns = 64;
  GcoRef<FFs> f(gco::Up<FFs>(FFsCcittNew(source.get(), &p, FFS_READ)));
  uint8_t row[8];
  EXPECT_EQ(FFsRead(f.get(), row, 8), 8);
  FFsClose(f.get());
  EXPECT_EQ(fsupport::S(fsupport::Rest(source.get())), "%%");
}

TEST_F(CcittFilter, WriterErrorsReleaseTheCodec) {
  const Image im = MakeImage(300, 30, 2);
  const Bytes rows = Flatten(im);
  GcoRef<FFs> sink(fsupport::NewFailingSink(40));
  CcittParams p = CcittDefaultParams();
  p.Columns = 300;
  GcoRef<FFs> f(gco::Up<FFs>(FFsCcittNew(sink.get(), &p, FFS_WRITE)));
  EXPECT_EQ(fsupport::ErrorOf([&] {
              FFsWrite(f.get(), rows.data(), static_cast<int64_t>(rows.size()));
              FFsClose(f.get());
            }),
            fsupport::Err(kErr_DiskFull));
}

}  // namespace
