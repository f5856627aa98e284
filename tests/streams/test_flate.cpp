// The Flate filter, the PNG and TIFF predictors and the PNG writer.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "failure.h"
#include "streams/ffs_filters.h"
#include "filter_support.h"
#include "temp_dir.h"

using namespace fsupport;
using testing_support::FailureOf;
using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// The base stream sits three super levels down. The null test comes first because forming a member
// address through a null pointer is undefined, so a null filter gives a null stream.
FFs* AsFFs(FFsFlate* f) { return f ? &f->super.super.super : nullptr; }
const Maker kInflate = [](FFs* s) { return AsFFs(FFsFlateNew(s, FFS_READ)); };
const Maker kDeflate = [](FFs* s) { return AsFFs(FFsFlateNew(s, FFS_WRITE)); };
const Maker kInflateRaw = [](FFs* s) { return AsFFs(FFsFlateNewRaw(s, FFS_READ)); };
const Maker kDeflateRaw = [](FFs* s) { return AsFFs(FFsFlateNewRaw(s, FFS_WRITE)); };

// compressBound gives the worst-case size, so compress2 cannot run short of room. It takes n as
// the capacity and sets it to the bytes written, hence the final resize.
Bytes ZlibCompress(const Bytes& in, int level = 6) {
  uLongf n = compressBound(uLong(in.size()));
  Bytes out(n);
  EXPECT_EQ(compress2(out.data(), &n, in.data(), uLong(in.size()), level), Z_OK);
  out.resize(n);
  return out;
}

// Inflates with zlib directly (windowBits 15, or -15 for raw data).
Bytes ZlibInflate(const Bytes& in, int windowBits) {
  // The zeroed struct matters: inflateInit2 reads zalloc, zfree and opaque from it, and null there
  // selects zlib's own allocator.
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, windowBits), Z_OK);
  Bytes out;
  Bytes piece(65536);
  // zlib declares next_in without const by default, but inflate does not write to its input.
  z.next_in = const_cast<uint8_t*>(in.data());
  z.avail_in = uInt(in.size());
  int r;
  // Each turn offers an empty 64 KB piece, and next_out ends just past the last byte written.
  // Truncated input cannot loop forever: once no progress is possible inflate returns Z_BUF_ERROR,
  // which ends the loop and fails the check below it.
  do {
    z.next_out = piece.data();
    z.avail_out = uInt(piece.size());
    r = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), piece.data(), z.next_out);
  } while (r == Z_OK);
  EXPECT_EQ(r, Z_STREAM_END);
  inflateEnd(&z);
  return out;
}

// Builds repeatable, compressible text of exactly n bytes, cutting the last word short if needed.
// The index uses the upper half of x because the low bits of such a generator repeat quickly. The
// first x is 3554416254, its upper half 54236, and 54236 mod 6 is 2, so the text begins with
// "stroke ".
Bytes TextBytes(size_t n) {
  static const char kWords[][8] = {"moveto ", "lineto ", "stroke ", "0 ", "72 ", "gsave\n"};
  Bytes b;
  uint32_t x = 12345;
  while (b.size() < n) {
    x = x * 1103515245 + 12345;
    const char* w = kWords[(x >> 16) % 6];
    for (const char* p = w; *p && b.size() < n; ++p) b.push_back(uint8_t(*p));
  }
  return b;
}

class FlateFilter : public StreamTest {};

// Each direction is also checked against zlib itself, since an encoder and a decoder sharing one
// mistake would still round-trip.
TEST_F(FlateFilter, RoundTripsAndSpeaksZlibsFormats) {
  struct Data {
    const char* name;
    Bytes bytes;
  };
  std::vector<Data> datas;
  // The sizes include empty input and both neighbours of 1024. The size doubles as the random
  // seed, so each length has its own repeatable data.
  for (size_t n : {size_t(0), size_t(1), size_t(1023), size_t(1024), size_t(1025), size_t(70000)}) {
    datas.push_back({"random", RandomBytes(n, uint32_t(n))});
    datas.push_back({"text", TextBytes(n)});
  }
  datas.push_back({"zeros, 1 MB", Bytes(1 << 20, 0)});
  for (const Data& d : datas) {
    SCOPED_TRACE(std::string(d.name) + " " + std::to_string(d.bytes.size()));
    for (size_t chunk : {size_t(333), SIZE_MAX}) {
      Bytes z = Encode(kDeflate, d.bytes, chunk);
      Bytes raw = Encode(kDeflateRaw, d.bytes, chunk);
      EXPECT_EQ(ZlibInflate(z, 15), d.bytes);
      EXPECT_EQ(ZlibInflate(raw, -15), d.bytes);
      std::vector<size_t> windows = {0, 4096};
      if (d.bytes.size() <= 70000) windows.push_back(1);
      for (size_t window : windows) {
        ASSERT_EQ(Decode(kInflate, z, window), d.bytes) << "window " << window;
        ASSERT_EQ(Decode(kInflateRaw, raw, window), d.bytes) << "window " << window;
      }
    }
    EXPECT_EQ(Decode(kInflate, ZlibCompress(d.bytes, 9)), d.bytes);
  }
}

// A decoder that takes input in blocks may see bytes past the end of its stream and must leave
// them to the next reader. The two formats end differently: zlib data carry a four-byte checksum
// after the last block, raw data stop at the block itself.
TEST_F(FlateFilter, TheSourceIsLeftRightAfterTheCompressedData) {
  Bytes in = TextBytes(50000);
  for (const Maker* enc : {&kDeflate, &kDeflateRaw}) {
    Bytes data = Encode(*enc, in);
    data.insert(data.end(), {'E', 'N', 'D'});
    for (size_t window : {size_t(0), size_t(1), size_t(100)}) {
      GcoRef<FFs> source(NewTrickle(data, window));
      // The loop holds addresses, so comparing enc with &kDeflate picks the decoder that matches
      // the encoder.
      GcoRef<FFs> filter((enc == &kDeflate ? kInflate : kInflateRaw)(source.get()));
      EXPECT_EQ(ReadAll(filter.get()), in);
      EXPECT_EQ(S(Rest(source.get())), "END");
    }
  }
}

// Truncated, corrupt or dictionary-bound data end the data quietly after
// the bytes decoded so far.
TEST_F(FlateFilter, DamagedDataEndQuietly) {
  Bytes in = TextBytes(200000);
  Bytes z = ZlibCompress(in);
  // The cuts fall at telling places: 0 and 1 leave no complete two-byte zlib header, 2 leaves the
  // header alone, size - 4 drops exactly the Adler-32 checksum, and size - 1 leaves it incomplete.
  for (size_t keep : {size_t(0), size_t(1), size_t(2), size_t(10), z.size() / 2, z.size() - 4,
                      z.size() - 1}) {
    Bytes cut(z.begin(), z.begin() + keep);
    for (size_t window : {size_t(0), size_t(1)}) {
      if (window == 1 && keep > 10000) continue;
      Bytes out = Decode(kInflate, cut, window);
      // This must stop the test on failure, because std::equal below reads as many bytes from in
      // as out holds.
      ASSERT_LE(out.size(), in.size()) << keep;
      EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin())) << keep;
      if (keep >= z.size() - 4) {
        EXPECT_EQ(out, in) << "only the checksum is missing";
      }
    }
  }
  Bytes corrupt = z;
  // Flipped bits in the middle may decode to wrong bytes for a while before zlib notices, so only
  // the first 1000 bytes, well ahead of the damage, are compared.
  corrupt[z.size() / 3] ^= 0x55;
  Bytes out = Decode(kInflate, corrupt);
  ASSERT_GE(out.size(), 1000u);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + std::min<size_t>(out.size(), 1000), in.begin()));

  // The checksum is the last thing in the stream. By the time it proves wrong all data have been
  // decoded, and the reader still gets them in full.
  Bytes badChecksum = z;
  badChecksum.back() ^= 1;
  EXPECT_EQ(Decode(kInflate, badChecksum), in);

  // The first two bytes, 0x74 and 0x68, fail the zlib header check: 0x7468 is 29800, which leaves
  // 9 when divided by 31 instead of 0.
  EXPECT_TRUE(Decode(kInflate, B("this is not zlib data")).empty());

  // A stream that needs a preset dictionary.
  z_stream d{};
  ASSERT_EQ(deflateInit(&d, 6), Z_OK);
  static const char kDict[] = "moveto lineto";
  // The dictionary has to be set after deflateInit and before the first deflate, so that the
  // header announces it. The - 1 keeps the terminating NUL out. Inflating then stops with
  // Z_NEED_DICT before any output, which is why the decoded result is empty.
  deflateSetDictionary(&d, reinterpret_cast<const Bytef*>(kDict), sizeof kDict - 1);
  Bytes withDict(1000);
  d.next_in = in.data();
  d.avail_in = 1000;
  d.next_out = withDict.data();
  d.avail_out = uInt(withDict.size());
  // A single Z_FINISH call is enough only if the whole result fits withDict. Z_STREAM_END confirms
  // that it did.
  ASSERT_EQ(deflate(&d, Z_FINISH), Z_STREAM_END);
  withDict.resize(d.total_out);
  deflateEnd(&d);
  EXPECT_TRUE(Decode(kInflate, withDict).empty());
}

// A clone taken in mid-stream must carry the decoder's state as well as its own place in the
// source.
TEST_F(FlateFilter, ClonesAnOpenDecoderOverAClonableSource) {
  Bytes in = TextBytes(100000);
  Bytes z = ZlibCompress(in);
  GcoRef<FFsBuf> source(FFsBufNew(z.data(), z.size()));
  GcoRef<FFs> filter(kInflate(&source->super));
  Bytes head(30000);
  ASSERT_EQ(FFsRead(filter.get(), head.data(), 30000), 30000);
  GcoRef<FFs> copy(FFsClone(filter.get()));
  ASSERT_TRUE(copy);
  // The copy is drained first. If both shared a read position or inflate state, the original would
  // come up short in the next line.
  Bytes restOfCopy = ReadAll(copy.get());
  Bytes restOfFilter = ReadAll(filter.get());
  EXPECT_EQ(restOfFilter, Bytes(in.begin() + 30000, in.end()));
  EXPECT_EQ(restOfCopy, restOfFilter);

  GcoRef<FFs> trickle(NewTrickle(z));  // not seekable: no clone
  GcoRef<FFs> f2(kInflate(trickle.get()));
  // One byte is read first, so that the clone is attempted on a decoder already in use, as in the
  // case above.
  FFS_GetByte(f2.get());
  EXPECT_EQ(FFsClone(f2.get()), nullptr);
  GcoRef<FFs> sink(&FFsBufNewOwnedWriter()->super);
  GcoRef<FFs> writer(kDeflate(sink.get()));
  EXPECT_EQ(FFsClone(writer.get()), nullptr);
}

TEST_F(FlateFilter, ModeMustBeReadOrWrite) {
  GcoRef<FFs> source(NewTrickle({}));
  // The expected text quotes the asserted expression, so rewording that condition in the filter
  // also means changing it here.
  EXPECT_EQ(FailureOf([&] { FFsFlateNew(source.get(), FFS_READ | FFS_WRITE); }),
            "assert: mode == FFS_READ || mode == FFS_WRITE");
}

TEST_F(FlateFilter, AFailingTargetIsReportedAndNothingLeaks) {
  Bytes data = RandomBytes(100000, 21);
  for (int64_t limit : {int64_t(0), int64_t(10), int64_t(50000)}) {
    GcoRef<FFs> sink(NewFailingSink(limit));
    GcoRef<FFs> filter(kDeflate(sink.get()));
    // Write and close share one lambda because a compressor may hold output back until it is
    // closed. The disk-full error may therefore surface in either call.
    EXPECT_EQ(ErrorOf([&] {
                FFsWrite(filter.get(), data.data(), int64_t(data.size()));
                FFsClose(filter.get());
              }),
              Err(kErr_DiskFull));
  }
}

// ----- independent check: python3's zlib --------------------------------------------

bool HavePython() { return std::system("python3 -c 'import zlib' >/dev/null 2>&1") == 0; }

TEST_F(FlateFilter, AgreesWithPythonsZlib) {
  if (!HavePython()) GTEST_SKIP() << "python3 is not available";
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  // The input joins three kinds of data: repetitive text, a run of 5000 zeros and a random tail
  // that hardly compresses.
  Bytes in = TextBytes(300000);
  in.insert(in.end(), 5000, 0);
  Bytes tail = RandomBytes(20000, 5);
  in.insert(in.end(), tail.begin(), tail.end());
  WriteFile(dir / "plain", in);
  WriteFile(dir / "ours.z", Encode(kDeflate, in, 777));
  WriteFile(dir / "ours.raw", Encode(kDeflateRaw, in));
  // Python both produces files for the decoder and reads the encoder's files. zlib.decompress
  // verifies the Adler-32 checksum and raises on a mismatch, which makes the exit status nonzero.
  // The value -15 selects raw deflate data, which have no header or checksum.
  const std::string script =
      "import sys, zlib\n"
      "d = sys.argv[1] + '/'\n"
      "plain = open(d + 'plain', 'rb').read()\n"
      "open(d + 'py.z', 'wb').write(zlib.compress(plain, 9))\n"
      "c = zlib.compressobj(1, zlib.DEFLATED, -15)\n"
      "open(d + 'py.raw', 'wb').write(c.compress(plain) + c.flush())\n"
      "open(d + 'ours.z.out', 'wb').write(zlib.decompress(open(d + 'ours.z', 'rb').read()))\n"
      "o = zlib.decompressobj(-15)\n"
      "open(d + 'ours.raw.out', 'wb').write(o.decompress(open(d + 'ours.raw', 'rb').read()) + o.flush())\n";
  WriteFile(dir / "check.py", B(script));
  ASSERT_EQ(std::system(("python3 '" + (dir / "check.py") + "' '" + dir.path() + "'").c_str()), 0);
  EXPECT_EQ(ReadBytes(dir / "ours.z.out"), in);
  EXPECT_EQ(ReadBytes(dir / "ours.raw.out"), in);
  EXPECT_EQ(Decode(kInflate, ReadBytes(dir / "py.z")), in);
  EXPECT_EQ(Decode(kInflateRaw, ReadBytes(dir / "py.raw"), 1000), in);
}

// ----- PNG and TIFF predictors ------------------------------------------------------------

FFs* AsFFs(FFsPngPre* f) { return &f->super.super.super; }
FFs* AsFFs(FFsTiffP2* f) { return &f->super.super.super; }
// The lambda captures by value because it outlives this call; references to the parameters would
// dangle.
Maker PngDec(int columns, int colors, int bpc) {
  return [=](FFs* s) { return AsFFs(FFsPngPreNew(s, columns, colors, bpc, FFS_READ)); };
}
Maker PngEnc(int columns, int colors, int bpc) {
  return [=](FFs* s) { return AsFFs(FFsPngPreNew(s, columns, colors, bpc, FFS_WRITE)); };
}
// There is no encoding counterpart: FFsTiffP2New asserts the read flag, as a test below checks.
Maker TiffDec(int columns, int colors, int bpc) {
  return [=](FFs* s) { return AsFFs(FFsTiffP2New(s, columns, colors, bpc, FFS_READ)); };
}

// Undoes the PNG filters as the PNG standard words them.
Bytes ReferenceUnfilter(const Bytes& data, size_t rowSize, size_t bpp) {
  Bytes out;
  // The row above the first one counts as all zeros.
  Bytes prior(rowSize, 0);
  // Only complete rows are taken. With rowSize 3, six bytes give one row and the last two are
  // dropped, unlike the filter under test, which completes a short row with zeros.
  for (size_t at = 0; at + 1 + rowSize <= data.size(); at += 1 + rowSize) {
    int type = data[at];
    Bytes row(data.begin() + long(at) + 1, data.begin() + long(at + 1 + rowSize));
    for (size_t x = 0; x < rowSize; ++x) {
      // The loop runs left to right in place, so row[x - bpp] is already restored, as the filters
      // require. Neighbours left of the row count as 0. Plain int keeps a + b from wrapping at 256
      // and lets a + b - c go negative.
      int a = x >= bpp ? row[x - bpp] : 0, b = prior[x], c = x >= bpp ? prior[x - bpp] : 0;
      int predictor = 0;
      if (type == 1) predictor = a;
      if (type == 2) predictor = b;
      if (type == 3) predictor = (a + b) / 2;
      if (type == 4) {
        int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
      }
      // The sum is kept modulo 256: 200 + 100 gives 44.
      row[x] = uint8_t(row[x] + predictor);
    }
    out.insert(out.end(), row.begin(), row.end());
    // The next row predicts from restored samples, so the finished row is kept and not the
    // filtered input.
    prior = row;
  }
  return out;
}

TEST_F(FlateFilter, PaethPredictionPrefersLeftThenAboveThenUpperLeft) {
  // The estimate is left + above - upper left, and the neighbour nearest to it wins. Here 10 + 20
  // - 15 is 15, at distances 5, 5 and 0, so the upper left is chosen.
  EXPECT_EQ(FFS_Paeth(10, 20, 15), 15);
  // The estimate is 20, which the sample above matches exactly.
  EXPECT_EQ(FFS_Paeth(10, 20, 10), 20);
  EXPECT_EQ(FFS_Paeth(7, 7, 7), 7);
  // The estimate is 0 + 255 - 255 = 0, so the left sample wins although the other two agree.
  EXPECT_EQ(FFS_Paeth(0, 255, 255), 0);
  EXPECT_EQ(FFS_Paeth(100, 50, 75), 75);
}

TEST_F(FlateFilter, PngPredictorsDecodeRowByRow) {
  // Tag 1 adds the left sample: 1, 1 + 1, 1 + 2. Tag 2 adds the sample above: 1 + 1, 1 + 2, 1 + 3.
  EXPECT_EQ(Decode(PngDec(3, 1, 8), {1, 1, 1, 1, 2, 1, 1, 1}), (Bytes{1, 2, 3, 2, 3, 4}));
  struct Geometry {
    int columns, colors, bpc;
  };
  for (Geometry g : {Geometry{3, 1, 8}, Geometry{5, 3, 8}, Geometry{4, 4, 16}, Geometry{10, 1, 1},
                     Geometry{7, 3, 2}, Geometry{1, 1, 8}, Geometry{300, 3, 8}}) {
    SCOPED_TRACE(std::to_string(g.columns) + "x" + std::to_string(g.colors) + "x" +
                 std::to_string(g.bpc));
    // Rows are padded to whole bytes: 10 columns of one bit take 2 bytes, and 7 pixels of three
    // 2-bit samples are 42 bits, so 6 bytes.
    size_t rowSize = (size_t(g.columns) * g.colors * g.bpc + 7) / 8;
    // The left neighbour is a whole number of bytes away and at least one, so pixels of 1 or 6
    // bits use the preceding byte.
    size_t bpp = std::max<size_t>(1, (size_t(g.colors) * g.bpc + 7) / 8);
    Bytes data = RandomBytes((rowSize + 1) * 20, uint32_t(rowSize));
    // Brings each row's tag into 0 to 4, since a larger one would raise DataError.
    for (size_t at = 0; at < data.size(); at += rowSize + 1) data[at] %= 5;
    Bytes expect = ReferenceUnfilter(data, rowSize, bpp);
    EXPECT_EQ(Decode(PngDec(g.columns, g.colors, g.bpc), data, 1), expect);
    EXPECT_EQ(Decode(PngDec(g.columns, g.colors, g.bpc), data, 0, 1), expect);
    // The encoder's rows decode back, a partial last row completed with zeros.
    Bytes pixels = RandomBytes(rowSize * 6 + rowSize / 2, 77, 5);
    Bytes padded = pixels;
    // A row of one byte has no half, so pixels then holds exactly 6 rows. With rowSize 3 there are
    // 19 bytes, padded to 21, and the encoder must write 7 rows of 4 bytes, 28 in all.
    padded.resize(rowSize * (rowSize / 2 ? 7 : 6), 0);
    // The encoder may choose any filter type per row. The reference decoder undoes whichever tag
    // it finds, so the test does not pin that choice.
    Bytes enc = Encode(PngEnc(g.columns, g.colors, g.bpc), pixels, 3);
    EXPECT_EQ(enc.size(), padded.size() / rowSize * (rowSize + 1));
    EXPECT_EQ(ReferenceUnfilter(enc, rowSize, bpp), padded);
  }
}

// In the first case the last row is tag 1 with the single byte 5. The missing bytes count as
// differences of 0, so adding the left sample repeats the 5.
TEST_F(FlateFilter, PngPredictorEdgeCases) {
  // A short last row is completed with zeros; a tag without a row ends.
  EXPECT_EQ(Decode(PngDec(3, 1, 8), {0, 1, 2, 3, 1, 5}), (Bytes{1, 2, 3, 5, 5, 5}));
  EXPECT_EQ(Decode(PngDec(3, 1, 8), {0, 1, 2, 3, 0}), (Bytes{1, 2, 3}));
  // A tag of 5 or more: DataError after the good rows, then the end.
  GcoRef<FFs> source(NewTrickle({0, 9, 9, 9, 5, 1, 1, 1, 0, 1, 1, 1}));
  GcoRef<FFs> filter(PngDec(3, 1, 8)(source.get()));
  Bytes row(3);
  // Reading exactly one row at a time keeps the good row's delivery apart from the error of the
  // row after it.
  EXPECT_EQ(FFsRead(filter.get(), row.data(), 3), 3);
  EXPECT_EQ(ErrorOf([&] { FFsRead(filter.get(), row.data(), 3); }), Err(kErr_DataError));
  // The source still holds a well-formed row after the bad one, yet the filter must not resume
  // there.
  EXPECT_EQ(FFsRead(filter.get(), row.data(), 3), 0);
}

TEST_F(FlateFilter, TiffPredictor2AddsTheSampleToTheLeft) {
  // Each colour is added to the same colour of the pixel to its left: 10 + 1, 20 + 1, 30 + 1.
  EXPECT_EQ(Decode(TiffDec(2, 3, 8), {10, 20, 30, 1, 1, 1}), (Bytes{10, 20, 30, 11, 21, 31}));
  EXPECT_EQ(Decode(TiffDec(3, 1, 16), {0x03, 0xE8, 0x00, 0x01, 0xFF, 0xFF}),
            (Bytes{0x03, 0xE8, 0x03, 0xE9, 0x03, 0xE8}));  // 1000, 1001, 1000 (mod 65536)
  // With 1-bit samples, adding is exclusive or, so a set bit flips all that follow. The second
  // row, 01000000, gives 01111111. Had the last bit of the first row carried over, it would give
  // 0x80.
  EXPECT_EQ(Decode(TiffDec(8, 1, 1), {0x80, 0x40}), (Bytes{0xFF, 0x7F}));  // each row alone
  // Two colours of one bit alternate. The pixels 10, 01, 00, 00 give 1, 1, 1, 1 for the first
  // colour and 0, 1, 1, 1 for the second.
  EXPECT_EQ(Decode(TiffDec(4, 2, 1), {0b10010000}), (Bytes{0b10111111}));
  EXPECT_EQ(Decode(TiffDec(2, 1, 8), {1, 2, 3, 4, 5}), (Bytes{1, 3, 3, 7, 5, 5}));  // short last row
  GcoRef<FFs> source(NewTrickle({}));
  EXPECT_EQ(FailureOf([&] { FFsTiffP2New(source.get(), 1, 1, 8, FFS_WRITE); }),
            "assert: mode & FFS_READ");
}

// Predictor sizes come from documents: bad ones raise RangeCheck or
// LimitCheck before anything is allocated.
TEST_F(FlateFilter, PredictorSizesAreChecked) {
  GcoRef<FFs> source(NewTrickle({1, 2, 3}));
  struct Case {
    int columns, colors, bpc;
    int error;
  };
  // The products matter as much as the single values. Three times INT32_MAX overflows even 64
  // bits, so a plain multiplication could not detect it. In the last case a row takes 16777220
  // bytes, 4 more than 2^24.
  const Case cases[] = {
      {0, 1, 8, kErr_RangeCheck},          {1, 0, 8, kErr_RangeCheck},
      {1, 1, 0, kErr_RangeCheck},          {-5, 1, 8, kErr_RangeCheck},
      {1, -1, 8, kErr_RangeCheck},         {INT32_MAX, 4, 16, kErr_LimitCheck},
      {INT32_MAX, INT32_MAX, INT32_MAX, kErr_LimitCheck}, {(1 << 22) + 1, 4, 8, kErr_LimitCheck},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + " " + std::to_string(c.colors) + " " +
                 std::to_string(c.bpc));
    EXPECT_EQ(ErrorOf([&] { FFsPngPreNew(source.get(), c.columns, c.colors, c.bpc, FFS_READ); }),
              Err(c.error));
    // The TIFF filter gets 16 bits wherever the PNG one gets 8. That only doubles the row, so the
    // same errors are expected.
    int bpc = c.bpc == 8 ? 16 : c.bpc;
    EXPECT_EQ(ErrorOf([&] { FFsTiffP2New(source.get(), c.columns, c.colors, bpc, FFS_READ); }),
              Err(c.error));
  }
  // Four bits per sample is refused here, though 1, 8 and 16 are accepted in the decoding tests.
  EXPECT_EQ(ErrorOf([&] { FFsTiffP2New(source.get(), 4, 1, 4, FFS_READ); }), Err(kErr_RangeCheck));
  // Only the test's own reference may remain; a refused constructor must not keep a hold on the
  // source.
  EXPECT_EQ(GCO_GetUseCount(source.get()), 1);
}

// The filter operator's chain: a predictor over a Flate decoder.
TEST_F(FlateFilter, PredictorOverFlate) {
  Bytes rows = RandomBytes(151 * 40, 8);  // 50 RGB pixels after each tag
  for (size_t at = 0; at < rows.size(); at += 151) rows[at] %= 5;
  Bytes z = ZlibCompress(rows);
  Bytes expect = ReferenceUnfilter(rows, 150, 3);
  GcoRef<FFs> source(NewTrickle(z, 10));
  // Reads on the predictor pull from the Flate decoder, which in turn pulls from the trickling
  // source.
  GcoRef<FFs> flate(kInflate(source.get()));
  GcoRef<FFs> pre(PngDec(50, 3, 8)(flate.get()));
  flate.reset();  // the predictor holds the decoder
  EXPECT_EQ(ReadAll(pre.get(), 7), expect);
}

// ----- the PNG writer -------------------------------------------------------------------------

uint32_t Big32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

TEST_F(FlateFilter, PngFileWritesAValidImage) {
  const int width = 700, height = 9;  // rows of 2100 bytes: IDAT data across several chunks
  Bytes pixels = RandomBytes(size_t(width) * 3 * height, 31, 7);
  GcoRef<FFsBuf> sink(FFsBufNewOwnedWriter());
  {
    GcoRef<FFsPngFile> png(FFsPngFileNew(&sink->super, width, height, 3, 8, 1, FFS_WRITE));
    ASSERT_TRUE(png);
    FFs* s = &png->super.super;
    // Pieces of 1000 bytes do not line up with rows of 2100, so the third write crosses a row
    // boundary. The last write carries the remaining 900 of 18900 bytes.
    for (size_t at = 0; at < pixels.size(); at += 1000)
      FFsWrite(s, pixels.data() + at, int64_t(std::min<size_t>(1000, pixels.size() - at)));
    FFsClose(s);
    EXPECT_TRUE(FFsIsOpen(&sink->super));  // others hold the target: it stays open
  }
  EXPECT_EQ(GCO_GetUseCount(&sink->super), 1);  // the writer let its target go
  int64_t length = 0;
  const uint8_t* file = FFsBufGetData(sink.get(), &length, nullptr);
  Bytes png(file, file + length);
  // The least possible file: the 8-byte signature, an IHDR chunk of 12 + 13 bytes and an empty
  // IEND of 12.
  ASSERT_GE(png.size(), 8u + 25 + 12);
  EXPECT_EQ(Bytes(png.begin(), png.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', 13, 10, 0x1A, 10}));
  // Walk the chunks, checking each CRC.
  Bytes idat;
  std::vector<std::string> types;
  size_t at = 8;
  // A chunk is a 4-byte length, a 4-byte type, n data bytes and a 4-byte CRC, so it spans 12 + n.
  // The length is checked against the file before anything behind it is read.
  while (at + 12 <= png.size()) {
    uint32_t n = Big32(&png[at]);
    ASSERT_LE(at + 12 + n, png.size());
    std::string type(png.begin() + long(at) + 4, png.begin() + long(at) + 8);
    types.push_back(type);
    // The CRC covers the type and the data but not the length field, hence n + 4 bytes from at +
    // 4.
    uLong crc = crc32(0, &png[at + 4], n + 4);
    EXPECT_EQ(Big32(&png[at + 8 + n]), crc) << type;
    if (type == "IHDR") {
      ASSERT_EQ(n, 13u);
      EXPECT_EQ(Big32(&png[at + 8]), uint32_t(width));
      EXPECT_EQ(Big32(&png[at + 12]), uint32_t(height));
      EXPECT_EQ(Bytes(png.begin() + long(at) + 16, png.begin() + long(at) + 21),
                (Bytes{8, 2, 0, 0, 0}));
    }
    // The IDAT chunks together hold one zlib stream, cut at arbitrary places, so their data must
    // be joined before inflating.
    if (type == "IDAT") idat.insert(idat.end(), png.begin() + long(at) + 8, png.begin() + long(at + 8 + n));
    at += 12 + n;
  }
  // The walk must land exactly on the end, which rules out stray bytes after the last chunk.
  EXPECT_EQ(at, png.size());
  ASSERT_GE(types.size(), 4u);
  EXPECT_EQ(types.front(), "IHDR");
  EXPECT_EQ(types.back(), "IEND");
  EXPECT_EQ(Bytes(png.end() - 12, png.end()),
            (Bytes{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
  EXPECT_EQ(ReferenceUnfilter(ZlibInflate(idat, 15), size_t(width) * 3, 3), pixels);

  // A plain return and not a skip: the checks above have already run, and the test should count as
  // passed without Python.
  if (!HavePython()) return;
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  WriteFile(dir / "image.png", png);
  // Repeats the chunk walk and the unfiltering without any of the C++ helpers. A failed assert
  // gives a nonzero exit status, and a filter tag above 4 raises an index error.
  const std::string script =
      "import sys, zlib, struct\n"
      "d = sys.argv[1] + '/'\n"
      "data = open(d + 'image.png', 'rb').read()\n"
      "assert data[:8] == b'\\x89PNG\\r\\n\\x1a\\n'\n"
      "at, idat = 8, b''\n"
      "while at < len(data):\n"
      "    n, = struct.unpack('>I', data[at:at+4]); t = data[at+4:at+8]\n"
      "    assert struct.unpack('>I', data[at+8+n:at+12+n])[0] == zlib.crc32(data[at+4:at+8+n])\n"
      "    if t == b'IHDR': w, h, depth, ctype = struct.unpack('>IIBB', data[at+8:at+18])\n"
      "    if t == b'IDAT': idat += data[at+8:at+8+n]\n"
      "    at += 12 + n\n"
      "raw, stride, out, prior = zlib.decompress(idat), w * 3, bytearray(), bytearray(w * 3)\n"
      "for y in range(h):\n"
      "    f, row = raw[y*(stride+1)], bytearray(raw[y*(stride+1)+1:(y+1)*(stride+1)])\n"
      "    for x in range(stride):\n"
      "        a = row[x-3] if x >= 3 else 0; b = prior[x]; c = prior[x-3] if x >= 3 else 0\n"
      "        p = a + b - c; pa, pb, pc = abs(p-a), abs(p-b), abs(p-c)\n"
      "        pr = [0, a, b, (a+b)//2, a if pa <= pb and pa <= pc else (b if pb <= pc else c)][f]\n"
      "        row[x] = (row[x] + pr) & 255\n"
      "    out += row; prior = row\n"
      "open(d + 'pixels', 'wb').write(out)\n";
  WriteFile(dir / "png.py", B(script));
  ASSERT_EQ(std::system(("python3 '" + (dir / "png.py") + "' '" + dir.path() + "'").c_str()), 0);
  EXPECT_EQ(ReadBytes(dir / "pixels"), pixels);
}

TEST_F(FlateFilter, PngWriterRefusesMisuse) {
  GcoRef<FFsBuf> sink(FFsBufNewOwnedWriter());
  EXPECT_EQ(FailureOf([&] { FFsPngFileNew(&sink->super, 1, 1, 3, 8, 1, FFS_READ); }),
            "assert: mode & FFS_WRITE");
  EXPECT_EQ(ErrorOf([&] { FFsPngFileNew(&sink->super, 0, 1, 3, 8, 1, FFS_WRITE); }),
            Err(kErr_RangeCheck));
  // The width alone is positive and fits an int, but a row would take 2^30 * 6 = 6442450944 bytes.
  EXPECT_EQ(ErrorOf([&] { FFsPngFileNew(&sink->super, 1 << 30, 1, 3, 16, 1, FFS_WRITE); }),
            Err(kErr_LimitCheck));
  GcoRef<FFsPngChunk> chunk(FFsPngChunkNew(&sink->super));
  uint8_t byte;
  EXPECT_EQ(FailureOf([&] { FFsRead(chunk.get(), &byte, 1); }), "unimplemented");
}

}  // namespace
