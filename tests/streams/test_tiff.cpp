// TIFF image streams, the CCITT TIFF header and the raster row codecs:
// hand-made files for the reader's rules, round trips, and cross-checks
// with the system's TIFF tools (tiffcp, tiffinfo) in both directions.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "streams/ccitt.h"
#include "streams/ffs.h"
#include "streams/ffs_tiff.h"
#include "filter_support.h"
#include "temp_dir.h"

namespace {

using fsupport::Bytes;
using fsupport::Err;
using fsupport::ErrorOf;
using testing_support::HaveTool;
using testing_support::ReadBytes;
using testing_support::Shell;
using testing_support::TempDir;
using testing_support::WriteFile;

// ----- building TIFF files -------------------------------------------------------------

struct Field {
  uint16_t tag;
  uint16_t type;  // 3 SHORT, 4 LONG
  std::vector<uint32_t> values;
};

struct TiffLayout {
  bool big = false;
  std::vector<Field> fields;      // without the strip fields
  std::vector<Bytes> strips;
  uint16_t stripType = 4;         // type of StripOffsets / StripByteCounts
  bool stripFields = true;        // write StripOffsets and StripByteCounts
  int64_t countsOverride = -1;    // a StripOffsets count that disagrees
};

struct Out {
  bool big;
  Bytes b;
  void U8(uint8_t v) { b.push_back(v); }
  void U16(uint32_t v) {
    if (big) U8(static_cast<uint8_t>(v >> 8)), U8(static_cast<uint8_t>(v));
    else U8(static_cast<uint8_t>(v)), U8(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    if (big) U16(v >> 16), U16(v & 0xFFFF);
    else U16(v & 0xFFFF), U16(v >> 16);
  }
  void At32(size_t at, uint32_t v) {
    Out o{big, {}};
    o.U32(v);
    std::copy(o.b.begin(), o.b.end(), b.begin() + static_cast<long>(at));
  }
};

Bytes BuildTiff(TiffLayout layout) {
  Out o{layout.big, {}};
  o.U8(layout.big ? 'M' : 'I');
  o.U8(layout.big ? 'M' : 'I');
  o.U16(42);
  o.U32(0);  // directory offset, set below
  std::vector<uint32_t> offsets, counts;
  for (const Bytes& s : layout.strips) {
    offsets.push_back(static_cast<uint32_t>(o.b.size()));
    counts.push_back(static_cast<uint32_t>(s.size()));
    o.b.insert(o.b.end(), s.begin(), s.end());
  }
  if (layout.countsOverride >= 0) offsets.resize(static_cast<size_t>(layout.countsOverride), 0);
  if (layout.stripFields) {
    layout.fields.push_back({273, layout.stripType, offsets});
    layout.fields.push_back({279, layout.stripType, counts});
  }
  std::sort(layout.fields.begin(), layout.fields.end(),
            [](const Field& a, const Field& c) { return a.tag < c.tag; });
  if (o.b.size() & 1) o.U8(0);
  const size_t ifd = o.b.size();
  o.At32(4, static_cast<uint32_t>(ifd));
  o.U16(static_cast<uint32_t>(layout.fields.size()));
  std::vector<std::pair<size_t, const Field*>> later;
  for (const Field& f : layout.fields) {
    o.U16(f.tag);
    o.U16(f.type);
    o.U32(static_cast<uint32_t>(f.values.size()));
    const size_t size = f.type == 3 ? 2 : 4;
    if (f.values.size() * size <= 4) {
      Out v{layout.big, {}};
      for (uint32_t x : f.values) size == 2 ? v.U16(x) : v.U32(x);
      v.b.resize(4, 0);
      o.b.insert(o.b.end(), v.b.begin(), v.b.end());
    } else {
      later.push_back({o.b.size(), &f});
      o.U32(0);
    }
  }
  o.U32(0);
  for (auto& [at, f] : later) {
    o.At32(at, static_cast<uint32_t>(o.b.size()));
    for (uint32_t x : f->values) f->type == 3 ? o.U16(x) : o.U32(x);
  }
  return o.b;
}

// A bilevel or gray image's basic fields.
std::vector<Field> ImageFields(uint32_t w, uint32_t h, uint32_t bps, uint32_t spp,
                               uint32_t compression, uint32_t photometric, uint32_t rps) {
  return {{256, 4, {w}}, {257, 4, {h}}, {258, 3, {bps}}, {259, 3, {compression}},
          {262, 3, {photometric}}, {277, 3, {spp}}, {278, 4, {rps}}};
}

// Reads a TIFF from bytes with the reader; *made says whether it opened.
Bytes ReadTiff(const Bytes& file, bool* made = nullptr, uint32_t* width = nullptr,
               uint32_t* bps = nullptr) {
  static const uint8_t kNothing = 0;  // a reader over no bytes still needs an address
  GcoRef<FFsBuf> src(FFsBufNew(file.empty() ? &kNothing : file.data(), file.size()));
  GcoRef<FFsTiff> t(FFsTiffNewReader(gco::Up<FFs>(src.get()), FFS_READ));
  if (made) *made = static_cast<bool>(t);
  if (!t) return {};
  if (width) *width = FFsTiffWidth(t.get());
  if (bps) *bps = FFsTiffBitsPerSample(t.get());
  return fsupport::ReadAll(gco::Up<FFs>(t.get()), 333);
}

// The strips of a little-endian TIFF file joined, found by hand (for
// kinds of file the reader does not take).
Bytes StripsOf(const Bytes& q) {
  auto u16 = [&](size_t at) { return static_cast<uint32_t>(q[at] | q[at + 1] << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  const uint32_t ifd = u32(4);
  const uint32_t n = u16(ifd);
  std::vector<uint32_t> offsets, counts;
  for (uint32_t i = 0; i < n; ++i) {
    const size_t e = ifd + 2 + 12 * i;
    const uint32_t tag = u16(e), type = u16(e + 2), count = u32(e + 4);
    if (tag != 273 && tag != 279) continue;
    std::vector<uint32_t>& v = tag == 273 ? offsets : counts;
    const size_t size = type == 3 ? 2 : 4;
    const size_t at = count * size <= 4 ? e + 8 : u32(e + 8);
    for (uint32_t k = 0; k < count; ++k) v.push_back(size == 2 ? u16(at + 2 * k) : u32(at + 4 * k));
  }
  Bytes out;
  for (size_t i = 0; i < offsets.size() && i < counts.size(); ++i)
    out.insert(out.end(), q.begin() + offsets[i], q.begin() + offsets[i] + counts[i]);
  return out;
}

class Tiff : public fsupport::StreamTest {};

// ----- the reader's rules ----------------------------------------------------------------

TEST_F(Tiff, ReadsUncompressedStripsInBothByteOrders) {
  const Bytes strip = fsupport::RandomBytes(100 * 3, 1);
  for (bool big : {false, true}) {
    TiffLayout layout;
    layout.big = big;
    layout.fields = ImageFields(100, 3, 8, 1, 1, 1, 3);
    layout.strips = {strip};
    bool made = false;
    uint32_t width = 0, bps = 0;
    EXPECT_EQ(ReadTiff(BuildTiff(layout), &made, &width, &bps), strip);
    EXPECT_TRUE(made);
    EXPECT_EQ(width, 100u);  // a LONG here, a SHORT below
    EXPECT_EQ(bps, 8u);
  }
  TiffLayout mm;
  mm.big = true;
  mm.fields = ImageFields(100, 1, 8, 1, 1, 1, 1);
  mm.fields[0] = {256, 3, {100}};  // ImageWidth as SHORT
  mm.strips = {Bytes(100, 7)};
  uint32_t width = 0;
  EXPECT_EQ(ReadTiff(BuildTiff(mm), nullptr, &width).size(), 100u);
  EXPECT_EQ(width, 100u);
}

TEST_F(Tiff, StripCountsMustAgree) {
  std::vector<Bytes> strips = {Bytes(16 * 4, 1), Bytes(16 * 4, 2), Bytes(8 * 4, 3)};
  Bytes all;
  for (const Bytes& s : strips) all.insert(all.end(), s.begin(), s.end());
  for (uint16_t type : {uint16_t{3}, uint16_t{4}}) {
    TiffLayout layout;
    layout.fields = ImageFields(4, 40, 8, 1, 1, 1, 16);
    layout.strips = strips;
    layout.stripType = type;  // SHORT arrays are read with 2-byte entries
    bool made = false;
    EXPECT_EQ(ReadTiff(BuildTiff(layout), &made), all) << "type " << type;
    layout.countsOverride = 2;  // two offsets for three strips
    ReadTiff(BuildTiff(layout), &made);
    EXPECT_FALSE(made);
  }
}

TEST_F(Tiff, RowsPerStripZeroOrAllOnesMeansOneStrip) {
  for (uint32_t rps : {0u, 0xFFFFFFFFu, 5u, 1000u}) {
    TiffLayout layout;
    layout.fields = ImageFields(3, 5, 8, 1, 1, 1, rps);
    layout.strips = {Bytes(15, 9)};
    bool made = false;
    EXPECT_EQ(ReadTiff(BuildTiff(layout), &made), Bytes(15, 9)) << rps;
    EXPECT_TRUE(made);
  }
}

TEST_F(Tiff, RefusesWhatItCannotRead) {
  auto base = [] {
    TiffLayout layout;
    layout.fields = ImageFields(8, 2, 8, 1, 1, 1, 2);
    layout.strips = {Bytes(16, 1)};
    return layout;
  };
  std::vector<std::pair<std::string, Bytes>> cases;
  cases.push_back({"not a TIFF", fsupport::B("%!PS-Adobe-3.0\n")});
  cases.push_back({"empty", Bytes{}});
  cases.push_back({"mixed byte order", fsupport::B("IM*\0\0\0\0\0")});
  Bytes good = BuildTiff(base());
  Bytes wrong42 = good;
  wrong42[2] = 43;
  cases.push_back({"not 42", wrong42});
  cases.push_back({"truncated directory", Bytes(good.begin(), good.end() - 20)});
  TiffLayout palette = base();
  palette.fields[4].values = {3};
  cases.push_back({"palette", BuildTiff(palette)});
  TiffLayout lzw = base();
  lzw.fields[3].values = {5};
  cases.push_back({"LZW", BuildTiff(lzw)});
  TiffLayout nostrips = base();
  nostrips.stripFields = false;
  cases.push_back({"no strips", BuildTiff(nostrips)});
  TiffLayout huge = base();
  huge.fields[0].values = {0xFFFFFFFFu};  // a row of 4 GB
  cases.push_back({"huge width", BuildTiff(huge)});
  TiffLayout zero = base();
  zero.fields[1].values = {0};
  cases.push_back({"no rows", BuildTiff(zero)});
  TiffLayout wideFax = base();
  wideFax.fields = ImageFields(2000000, 1, 1, 1, 4, 0, 1);
  cases.push_back({"fax too wide", BuildTiff(wideFax)});
  TiffLayout grayFax = base();
  grayFax.fields[3].values = {4};  // CCITT with 8 bits per sample
  cases.push_back({"gray fax", BuildTiff(grayFax)});
  // Strip arrays pointing past the end of the file.
  TiffLayout many = base();
  many.fields = ImageFields(8, 2000, 8, 1, 1, 1, 1);
  many.strips = std::vector<Bytes>(2000, Bytes(8, 0));
  Bytes cut = BuildTiff(many);
  const uint32_t ifd = cut[4] | cut[5] << 8 | cut[6] << 16 | static_cast<uint32_t>(cut[7]) << 24;
  cut.resize(ifd + 2 + 12 * 9 + 4 + 100);  // the arrays follow the directory
  cases.push_back({"arrays beyond the end", cut});
  for (const auto& [name, file] : cases) {
    bool made = true;
    ReadTiff(file, &made);
    EXPECT_FALSE(made) << name;
  }
}

TEST_F(Tiff, NeedsASeekableStreamAndOnlyParsesForReading) {
  TiffLayout layout;
  layout.fields = ImageFields(8, 1, 8, 1, 1, 1, 1);
  layout.strips = {Bytes(8, 1)};
  const Bytes file = BuildTiff(layout);
  GcoRef<FFs> trickle(fsupport::NewTrickle(file, 0));  // not seekable
  EXPECT_EQ(FFsTiffNewReader(trickle.get(), FFS_READ), nullptr);
  EXPECT_EQ(FFsTiffNewReader(nullptr, FFS_READ), nullptr);
  GcoRef<FFsBuf> src(FFsBufNew(file.data(), file.size()));
  GcoRef<FFsTiff> unparsed(FFsTiffNewReader(gco::Up<FFs>(src.get()), FFS_READ | FFS_RANDOM));
  ASSERT_TRUE(unparsed);
  EXPECT_EQ(FFsTiffWidth(unparsed.get()), 0u);
  EXPECT_EQ(FFsTiffBitsPerSample(unparsed.get()), 1u);  // the default before parsing
}

TEST_F(Tiff, AStripBeyondTheEndOfTheFileGivesNoBytes) {
  TiffLayout layout;
  layout.fields = ImageFields(4, 3, 8, 1, 1, 1, 1);
  layout.strips = {Bytes(4, 1), Bytes(4, 2), Bytes(4, 3)};
  Bytes file = BuildTiff(layout);
  // The second strip's offset moves past the end; its byte count stays.
  const uint32_t ifd = file[4] | file[5] << 8;
  const uint8_t* e = file.data() + ifd + 2 + 5 * 12;  // StripOffsets, an array
  ASSERT_EQ(e[0] | e[1] << 8, 273);
  const uint32_t array = e[8] | e[9] << 8;
  file[array + 4] = 0xF0;
  file[array + 5] = 0xFF;
  bool made = false;
  EXPECT_EQ(ReadTiff(file, &made), (Bytes{1, 1, 1, 1, 3, 3, 3, 3}));  // the empty strip is passed
  EXPECT_TRUE(made);
}

// ----- CCITT in TIFF ------------------------------------------------------------------------

struct Bilevel {
  int32_t w, h;
  Bytes rows;  // packed, 0 = black (the codec's convention)
  int64_t RowBytes() const { return (w + 7) / 8; }
};

Bilevel MakeBilevel(int32_t w, int32_t h, uint32_t seed) {
  Bilevel b{w, h, {}};
  uint32_t r = seed;
  for (int32_t y = 0; y < h; ++y) {
    Bytes row(static_cast<size_t>(b.RowBytes()), 0xFF);
    for (int32_t x = 0; x < w; ++x) {
      r = r * 1664525u + 1013904223u;
      const bool black = y % 4 == 0 ? (x / 9) % 2 == 0 : y % 4 == 1 ? (r >> 28) == 0
                         : y % 4 == 2 ? x > w / 2 : (x + y) % 3 == 0;
      if (black) row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
    }
    if (w % 8) row.back() &= static_cast<uint8_t>(0xFF << (8 - w % 8));  // pad bits 0
    b.rows.insert(b.rows.end(), row.begin(), row.end());
  }
  return b;
}

// Pad bits of each row set to zero.
Bytes ClearPad(Bytes rows, int32_t w) {
  const int64_t rb = (w + 7) / 8;
  if (w % 8)
    for (size_t y = 0; y < rows.size() / rb; ++y)
      rows[(y + 1) * rb - 1] &= static_cast<uint8_t>(0xFF << (8 - w % 8));
  return rows;
}

// The samples a TIFF file holds for fax data made from the filter's rows:
// black runs are 1 bits, so rows with 0 = black (BlackIs1 false) come back
// complemented.
Bytes FileBits(const Bilevel& im, bool blackIs1) {
  Bytes b = im.rows;
  if (!blackIs1)
    for (uint8_t& x : b) x = static_cast<uint8_t>(~x);
  return ClearPad(b, im.w);
}

Bytes FaxEncode(const Bilevel& im, CcittParams p) {
  return fsupport::Encode(
      [&](FFs* target) -> FFs* { return gco::Up<FFs>(FFsCcittNew(target, &p, FFS_WRITE)); },
      im.rows);
}

Bytes CcittTiff(const Bilevel& im, CcittParams p) {
  const Bytes data = FaxEncode(im, p);
  Bytes file(static_cast<size_t>(sizeof_ccitt_tiff_header()));
  EXPECT_EQ(create_ccitt_tiff_header(file.data(), &p, static_cast<uint32_t>(data.size())), 1);
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

// The value of a tag in the header's directory, or -1 when it has none.
int64_t HeaderTag(const uint8_t* h, uint16_t tag) {
  const int n = h[8] | h[9] << 8;
  for (int i = 0; i < n; ++i) {
    const uint8_t* e = h + 10 + 12 * i;
    if ((e[0] | e[1] << 8) == tag) return e[8] | e[9] << 8 | e[10] << 16 | int64_t{e[11]} << 24;
  }
  return -1;
}

TEST_F(Tiff, CcittHeaderRefusesWhatTiffCannotSay) {
  uint8_t h[210];
  CcittParams p = CcittDefaultParams();
  p.Rows = 0;
  EXPECT_EQ(create_ccitt_tiff_header(h, &p, 10), 0);
  EXPECT_EQ(sizeof_ccitt_tiff_header(), 210);
  EXPECT_EQ(IsNativeLSB(), 1);
  // Compression 3 has an end-of-line code before every row, compression 2
  // byte-aligned one-dimensional rows without them, compression 4 neither
  // end-of-line codes nor alignment.
  struct Case {
    int32_t K, eol, eba;
    int64_t compression;  // 0: refused
    int64_t options;      // T4Options (tag 292), -1 for none
  } cases[] = {
      {-1, 0, 1, 0, -1}, {-1, 1, 0, 0, -1}, {-1, 0, 0, 4, -1}, {0, 0, 0, 0, -1}, {0, 0, 1, 2, -1},
      {0, 1, 0, 3, 2},   {0, 1, 1, 3, 6},   {1, 0, 0, 0, -1}, {1, 0, 1, 0, -1},
      {2, 0, 1, 0, -1},  {1, 1, 0, 3, 3},   {4, 1, 1, 3, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("K=" + std::to_string(c.K) + " EndOfLine " + std::to_string(c.eol) +
                 " EncodedByteAlign " + std::to_string(c.eba));
    p = CcittDefaultParams();
    p.Rows = 5;
    p.K = c.K;
    p.EndOfLine = c.eol;
    p.EncodedByteAlign = c.eba;
    std::memset(h, 0xEE, sizeof h);
    ASSERT_EQ(create_ccitt_tiff_header(h, &p, 10), c.compression ? 1 : 0);
    if (!c.compression) continue;
    EXPECT_EQ(HeaderTag(h, 259), c.compression);
    EXPECT_EQ(HeaderTag(h, 292), c.options);
    EXPECT_EQ(HeaderTag(h, 273), 210);  // the data follow the header
    EXPECT_EQ(HeaderTag(h, 279), 10);
  }
}

const struct FaxCase {
  const char* name;
  CcittParams p;  // Columns and Rows filled in
} kFaxCases[] = {
    {"G4", {0, -1, 0, 0, 0, 0, 1, 0}},
    {"G4 BlackIs1", {0, -1, 0, 0, 0, 0, 1, 1}},
    {"G3 1D", {0, 0, 1, 0, 0, 0, 0, 0}},
    {"G3 1D aligned", {0, 0, 1, 1, 0, 0, 0, 1}},
    {"G3 2D K=2", {0, 2, 1, 0, 0, 0, 0, 0}},
    {"G3 2D K=4 aligned", {1, 4, 1, 1, 0, 0, 1, 0}},
    {"MH aligned", {0, 0, 0, 1, 0, 0, 0, 0}},
    {"MH aligned EOB BlackIs1", {0, 0, 0, 1, 0, 0, 1, 1}},
};

TEST_F(Tiff, CcittTiffReadsBackThroughTheReader) {
  const Bilevel im = MakeBilevel(203, 37, 5);
  for (const FaxCase& c : kFaxCases) {
    SCOPED_TRACE(c.name);
    CcittParams p = c.p;
    p.Columns = im.w;
    p.Rows = im.h;
    bool made = false;
    const Bytes rows = ReadTiff(CcittTiff(im, p), &made);
    ASSERT_TRUE(made);
    EXPECT_EQ(ClearPad(rows, im.w), FileBits(im, p.BlackIs1));
  }
  // Compression 2 (modified Huffman, rows byte-aligned) under a hand header.
  CcittParams mh{0, 0, 0, 1, im.w, im.h, 0, 0};
  TiffLayout layout;
  layout.fields = ImageFields(static_cast<uint32_t>(im.w), static_cast<uint32_t>(im.h), 1, 1, 2, 1,
                            static_cast<uint32_t>(im.h));
  layout.strips = {FaxEncode(im, mh)};
  EXPECT_EQ(ClearPad(ReadTiff(BuildTiff(layout)), im.w), FileBits(im, false));
}

TEST_F(Tiff, FaxStripsDecodeStripByStrip) {
  // Three G4 strips of 16, 16 and 8 rows, each with its own end of block.
  const Bilevel im = MakeBilevel(64, 40, 9);
  TiffLayout layout;
  layout.fields = ImageFields(64, 40, 1, 1, 4, 1, 16);
  for (int first = 0; first < 40; first += 16) {
    const int n = std::min(16, 40 - first);
    Bilevel part{64, n, Bytes(im.rows.begin() + first * 8, im.rows.begin() + (first + n) * 8)};
    layout.strips.push_back(FaxEncode(part, CcittParams{0, -1, 0, 0, 64, 0, 1, 0}));
  }
  EXPECT_EQ(ReadTiff(BuildTiff(layout)), FileBits(im, false));
}

// ----- the system's TIFF tools ----------------------------------------------------------------

TEST_F(Tiff, TiffToolsDecodeOurFaxData) {
  if (!HaveTool("tiffcp")) GTEST_SKIP() << "tiffcp not installed";
  TempDir dir;
  const Bilevel im = MakeBilevel(1728, 50, 3);
  for (const FaxCase& c : kFaxCases) {
    SCOPED_TRACE(c.name);
    CcittParams p = c.p;
    p.Uncompressed = 0;  // the tools do not read uncompressed mode
    p.Columns = im.w;
    p.Rows = im.h;
    WriteFile(dir / "fax.tif", CcittTiff(im, p));
    ASSERT_EQ(Shell("tiffcp -c none " + (dir / "fax.tif") + " " + (dir / "plain.tif")), 0);
    EXPECT_EQ(ClearPad(ReadTiff(ReadBytes(dir / "plain.tif")), im.w), FileBits(im, p.BlackIs1));
  }
}

TEST_F(Tiff, WeDecodeTheToolsFaxData) {
  if (!HaveTool("tiffcp")) GTEST_SKIP() << "tiffcp not installed";
  TempDir dir;
  const Bilevel im = MakeBilevel(333, 45, 11);
  for (uint32_t photometric : {0u, 1u}) {
    // An uncompressed bilevel file holds the rows as they are; the tools
    // recode it, and we must get the same samples back.
    TiffLayout layout;
    layout.fields = ImageFields(333, 45, 1, 1, 1, photometric, 45);
    layout.strips = {im.rows};
    WriteFile(dir / "plain.tif", BuildTiff(layout));
    for (const char* options : {"-c g4", "-c g3", "-c g3:2d", "-c g3:2d:fill", "-c g3:fill -r 7",
                                "-c g4 -r 10"}) {
      SCOPED_TRACE(std::string(options) + " photometric " + std::to_string(photometric));
      ASSERT_EQ(Shell("tiffcp " + std::string(options) + " " + (dir / "plain.tif") + " " +
                    (dir / "fax.tif")),
                0);
      bool made = false;
      EXPECT_EQ(ClearPad(ReadTiff(ReadBytes(dir / "fax.tif"), &made), im.w), im.rows);
      EXPECT_TRUE(made);
    }
  }
}

// ----- the writer -----------------------------------------------------------------------------

Bytes WriteTiff(const Bytes& rows, int32_t w, int32_t h, int32_t spp, int32_t bps, int32_t alpha,
                int32_t model) {
  GcoRef<FFsBuf> sink(FFsBufNewOwnedWriter());
  {
    GcoRef<FFsTiff> t(FFsTiffNewWriter(gco::Up<FFs>(sink.get()), w, h, spp, bps, alpha, model));
    EXPECT_TRUE(t);
    if (!t) return {};
    for (size_t at = 0; at < rows.size(); at += 1000)
      FFsWrite(t.get(), rows.data() + at, static_cast<int64_t>(std::min<size_t>(1000, rows.size() - at)));
    FFsClose(t.get());
  }
  int64_t length = 0;
  uint8_t* data = FFsBufGetData(sink.get(), &length, nullptr);
  return Bytes(data, data + length);
}

const struct WriterCase {
  const char* name;
  int32_t w, h, spp, bps, alpha, model;
} kWriterCases[] = {
    {"gray", 61, 40, 1, 8, 0, 1},        {"bilevel", 13, 9, 1, 1, 0, 1},
    {"rgb", 40, 30, 3, 8, 0, 3},         {"rgba", 20, 10, 4, 8, 1, 3},
    {"gray+alpha", 17, 5, 2, 8, 1, 1},   {"cmyk 16-bit", 9, 7, 4, 16, 0, 4},
    {"lab", 10, 10, 3, 8, 0, 12},        {"wide rows", 3000, 3, 3, 8, 0, 3},
};

Bytes WriterRows(const WriterCase& c) {
  const int64_t rb = (int64_t{c.w} * c.spp * c.bps + 7) / 8;
  return ClearPad(fsupport::RandomBytes(static_cast<size_t>(rb * c.h), static_cast<uint32_t>(c.w)),
                  c.bps == 1 ? c.w : 8);
}

TEST_F(Tiff, WriterHeaderIsTheOneDescribed) {
  const WriterCase& c = kWriterCases[3];  // with alpha: 15 entries
  const Bytes file = WriteTiff(WriterRows(c), c.w, c.h, c.spp, c.bps, c.alpha, c.model);
  ASSERT_GT(file.size(), 230u);
  EXPECT_EQ(file[0], 'I');
  EXPECT_EQ(file[2], 42);
  EXPECT_EQ(file[4], 8);
  EXPECT_EQ(file[8], 15);
  EXPECT_EQ(file[194], 8);  // BitsPerSample array of four
  EXPECT_EQ(file[214], 96);  // XResolution 96/1
  // StripByteCounts (entry 10) is the length of the data after the header.
  const size_t e = 10 + 9 * 12;
  EXPECT_EQ(file[e] | file[e + 1] << 8, 279);
  const uint32_t count = file[e + 8] | file[e + 9] << 8 | file[e + 10] << 16;
  EXPECT_EQ(count, file.size() - 230);
  const WriterCase& g = kWriterCases[0];  // without alpha: 14 entries
  EXPECT_EQ(WriteTiff(WriterRows(g), g.w, g.h, 1, 8, 0, 1)[8], 14);
}

TEST_F(Tiff, TiffToolsReadWhatTheWriterWrites) {
  if (!HaveTool("tiffcp") || !HaveTool("tiffinfo")) GTEST_SKIP() << "TIFF tools not installed";
  TempDir dir;
  for (const WriterCase& c : kWriterCases) {
    SCOPED_TRACE(c.name);
    const Bytes rows = WriterRows(c);
    WriteFile(dir / "w.tif", WriteTiff(rows, c.w, c.h, c.spp, c.bps, c.alpha, c.model));
    // tiffinfo writes warnings to standard error: there must be none.
    ASSERT_EQ(std::system(("tiffinfo " + (dir / "w.tif") + " >/dev/null 2>" + (dir / "err")).c_str()),
              0);
    EXPECT_EQ(ReadBytes(dir / "err").size(), 0u) << fsupport::S(ReadBytes(dir / "err"));
    ASSERT_EQ(Shell("tiffcp -c none " + (dir / "w.tif") + " " + (dir / "u.tif")), 0);
    Bytes expect = rows;  // 16-bit samples are stored little-endian
    if (c.bps == 16)
      for (size_t i = 0; i + 1 < expect.size(); i += 2) std::swap(expect[i], expect[i + 1]);
    EXPECT_EQ(StripsOf(ReadBytes(dir / "u.tif")), expect);
    if (c.model <= 3) {  // gray and RGB also through the reader
      bool made = false;
      EXPECT_EQ(ReadTiff(ReadBytes(dir / "u.tif"), &made), expect);
    }
  }
}

TEST_F(Tiff, WriterChecksItsArguments) {
  GcoRef<FFsBuf> sink(FFsBufNewOwnedWriter());
  FFs* target = gco::Up<FFs>(sink.get());
  EXPECT_EQ(ErrorOf([&] { FFsTiffNewWriter(target, 4, 4, 1, 8, 0, 2); }), Err(kErr_RangeCheck));
  EXPECT_EQ(ErrorOf([&] { FFsTiffNewWriter(target, 0, 4, 1, 8, 0, 1); }), Err(kErr_RangeCheck));
  EXPECT_EQ(ErrorOf([&] { FFsTiffNewWriter(target, 4, -4, 1, 8, 0, 1); }), Err(kErr_RangeCheck));
  EXPECT_EQ(ErrorOf([&] { FFsTiffNewWriter(target, 4, 4, 11, 8, 0, 1); }), Err(kErr_LimitCheck));
  EXPECT_EQ(ErrorOf([&] { FFsTiffNewWriter(target, INT32_MAX, 1, 10, 16, 0, 1); }),
            Err(kErr_LimitCheck));
  GcoRef<FFs> plain(fsupport::NewFailingSink(1000));  // not seekable
  EXPECT_EQ(FFsTiffNewWriter(plain.get(), 4, 4, 1, 8, 0, 1), nullptr);
}

// ----- photometric interpretation and polarity -------------------------------------------------
//
// What a file says (tag 262) and what its samples mean must agree with what
// other readers make of it: fax code words name black and white runs, and
// libtiff (like every fax reader) decodes a black run to 1 bits, which a
// min-is-white file shows black. So the CCITT header says min-is-white
// whichever way the filter's rows were complemented, and the reader hands
// out the decoded bits as the file holds them (black runs as 1 bits), with
// the file's own PhotometricInterpretation to read them by.

// tiffinfo's text for the PhotometricInterpretation of a file.
std::string ToolPhotometric(const TempDir& dir, const std::string& file) {
  const std::string out = dir / "info.txt";
  if (std::system(("tiffinfo " + file + " >" + out + " 2>/dev/null").c_str()) != 0) return "?";
  const std::string text = fsupport::S(ReadBytes(out));
  const std::string key = "Photometric Interpretation: ";
  const size_t at = text.find(key);
  if (at == std::string::npos) return "?";
  return text.substr(at + key.size(), text.find('\n', at) - at - key.size());
}

// The black pixels of 1-bit rows read by their PhotometricInterpretation
// (0 min-is-white: 1 bits are black; 1 min-is-black: 0 bits are black).
std::vector<bool> BlackPixels(const Bytes& rows, int32_t w, int32_t h, uint32_t photometric) {
  std::vector<bool> black;
  const int64_t rb = (w + 7) / 8;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const bool one = (rows[static_cast<size_t>(y * rb + x / 8)] >> (7 - x % 8)) & 1;
      black.push_back(photometric == 0 ? one : !one);
    }
  return black;
}

// The value of a tag in the first directory of a little-endian file.
int64_t HeaderTagOf(const Bytes& file, uint16_t tag) {
  const uint32_t ifd = file[4] | file[5] << 8 | file[6] << 16 | uint32_t{file[7]} << 24;
  const uint32_t n = file[ifd] | file[ifd + 1] << 8;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* e = file.data() + ifd + 2 + 12 * i;
    if ((e[0] | e[1] << 8) == tag) return e[8] | e[9] << 8;  // a SHORT value
  }
  return -1;
}

// The reader's rows and PhotometricInterpretation of a file.
Bytes ReadWithPhotometric(const Bytes& file, uint32_t* photometric) {
  GcoRef<FFsBuf> src(FFsBufNew(file.data(), file.size()));
  GcoRef<FFsTiff> t(FFsTiffNewReader(gco::Up<FFs>(src.get()), FFS_READ));
  EXPECT_TRUE(t);
  if (!t) return {};
  *photometric = t->PhotometricInterpretation;
  return fsupport::ReadAll(gco::Up<FFs>(t.get()), 333);
}

TEST_F(Tiff, PhotometricInterpretationAndPolarityAgreeWithTheTools) {
  if (!HaveTool("tiffcp") || !HaveTool("tiffinfo") || !HaveTool("fax2tiff"))
    GTEST_SKIP() << "TIFF tools not installed";
  TempDir dir;
  const Bilevel im = MakeBilevel(256, 24, 7);  // 0 bits are black
  const std::vector<bool> black = BlackPixels(im.rows, im.w, im.h, 1);

  // Our CCITT header over our fax data, with either BlackIs1: tag 262 is 0
  // (min-is-white), and what libtiff decodes shows the black pixels black.
  for (const FaxCase& c : kFaxCases) {
    SCOPED_TRACE(std::string("header: ") + c.name);
    CcittParams p = c.p;
    p.Uncompressed = 0;
    p.Columns = im.w;
    p.Rows = im.h;
    Bilevel coded = im;
    if (p.BlackIs1) coded.rows = ClearPad(FileBits(im, false), im.w);  // 1 bits are black
    const Bytes file = CcittTiff(coded, p);
    EXPECT_EQ(HeaderTag(file.data(), 262), 0);
    WriteFile(dir / "fax.tif", file);
    EXPECT_EQ(ToolPhotometric(dir, dir / "fax.tif"), "min-is-white");
    ASSERT_EQ(Shell("tiffcp -c none " + (dir / "fax.tif") + " " + (dir / "plain.tif")), 0);
    EXPECT_EQ(ToolPhotometric(dir, dir / "plain.tif"), "min-is-white");
    EXPECT_EQ(BlackPixels(StripsOf(ReadBytes(dir / "plain.tif")), im.w, im.h, 0), black);
  }

  // Fax files that fax2tiff makes from raw G3 data (code words name the
  // runs' colours): the reader's bits, read by the file's tag 262, show the
  // black pixels black.
  CcittParams raw{0, 0, 1, 0, im.w, im.h, 0, 0};  // G3 1D with end-of-line codes
  WriteFile(dir / "fax.raw", FaxEncode(im, raw));
  for (const char* output : {"-8", "-5", "-6", "-5 -p", "-8 -r 5"}) {
    SCOPED_TRACE(std::string("fax2tiff ") + output);
    ASSERT_EQ(Shell("fax2tiff -M -m -X " + std::to_string(im.w) + " " + output + " -o " +
                    (dir / "f.tif") + " " + (dir / "fax.raw")),
              0);
    EXPECT_EQ(ToolPhotometric(dir, dir / "f.tif"), "min-is-white");
    uint32_t photometric = 99;
    const Bytes rows = ReadWithPhotometric(ReadBytes(dir / "f.tif"), &photometric);
    EXPECT_EQ(photometric, 0u);
    ASSERT_EQ(rows.size(), im.rows.size());
    EXPECT_EQ(BlackPixels(rows, im.w, im.h, photometric), black);
  }

  // The writer: the colour model gives tag 262, and a black pixel is
  // written as the samples that model calls black.
  const struct {
    int32_t spp, bps, model;
    uint32_t tag;
    const char* tool;
    Bytes blackPixel;
  } kModels[] = {
      {1, 8, 1, 1, "min-is-black", {0}},
      {1, 1, 1, 1, "min-is-black", {0}},
      {3, 8, 3, 2, "RGB color", {0, 0, 0}},
      {4, 8, 4, 5, "separated", {0, 0, 0, 255}},
      {3, 8, 12, 8, "CIE L*a*b*", {0, 0, 0}},
  };
  for (const auto& m : kModels) {
    SCOPED_TRACE(m.tool);
    const Bytes file = WriteTiff(m.blackPixel, 1, 1, m.spp, m.bps, 0, m.model);
    EXPECT_EQ(HeaderTagOf(file, 262), m.tag);
    WriteFile(dir / "w.tif", file);
    EXPECT_EQ(ToolPhotometric(dir, dir / "w.tif"), m.tool);
    // libtiff's samples are the ones written; the reader (which takes no
    // Deflate data) gives them with the tag from the uncompressed copy.
    ASSERT_EQ(Shell("tiffcp -c none " + (dir / "w.tif") + " " + (dir / "u.tif")), 0);
    EXPECT_EQ(StripsOf(ReadBytes(dir / "u.tif")), m.blackPixel);
    if (m.model <= 3) {
      uint32_t photometric = 99;
      EXPECT_EQ(ReadWithPhotometric(ReadBytes(dir / "u.tif"), &photometric), m.blackPixel);
      EXPECT_EQ(photometric, m.tag);
    }
  }
}

// ----- PackBits and delta rows ------------------------------------------------------------------

TEST(TiffRowCodecs, PackBitsMatchesThePublishedExampleAndRoundTrips) {
  const Bytes raw = {0xAA, 0xAA, 0xAA, 0x80, 0x00, 0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x80, 0x00,
                     0x2A, 0x22, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  const Bytes packed = {0xFE, 0xAA, 0x02, 0x80, 0x00, 0x2A, 0xFD, 0xAA,
                        0x03, 0x80, 0x00, 0x2A, 0x22, 0xF7, 0xAA};
  Bytes out(64);
  ASSERT_EQ(tiff_PackBits(raw.data(), 24, out.data(), 64), 15);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 15), packed);
  ASSERT_EQ(tiff_UnpackBits(packed.data(), 15, out.data(), 64), 24);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 24), raw);
  const uint8_t two[] = {254, 7};
  EXPECT_EQ(tiff_UnpackBits(two, 2, out.data(), 64), 3);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{7, 7, 7}));
  // Capacity: a run or a literal that does not fit gives -1; -128 is skipped.
  EXPECT_EQ(tiff_UnpackBits(two, 2, out.data(), 2), -1);
  EXPECT_EQ(tiff_PackBits(raw.data(), 24, out.data(), 14), -1);
  const uint8_t skip[] = {0x80, 0x00, 0x41};
  EXPECT_EQ(tiff_UnpackBits(skip, 3, out.data(), 64), 1);
  for (uint32_t seed = 0; seed < 20; ++seed) {
    const Bytes in = seed % 2 ? fsupport::RunBytes(1000, seed, 300) : fsupport::RandomBytes(999, seed, 3);
    Bytes enc(in.size() * 2 + 10), dec(in.size());
    const int64_t n = tiff_PackBits(in.data(), static_cast<int64_t>(in.size()), enc.data(),
                                    static_cast<int64_t>(enc.size()));
    ASSERT_GT(n, 0);
    EXPECT_EQ(tiff_UnpackBits(enc.data(), n, dec.data(), static_cast<int64_t>(dec.size())),
              static_cast<int64_t>(in.size()));
    EXPECT_EQ(dec, in);
  }
}

TEST(TiffRowCodecs, DeltaRowsRoundTripWithLongOffsets) {
  for (uint32_t seed = 0; seed < 30; ++seed) {
    const size_t length = 50 + seed * 37;
    Bytes seedRow = fsupport::RandomBytes(length, seed);
    Bytes row = seedRow;
    // A few changed bytes, some far apart (offsets of 31 and 255 and more).
    Bytes picks = fsupport::RandomBytes(6, seed + 100);
    for (size_t i = 0; i < picks.size(); ++i) row[(picks[i] * 7 + i * 300) % length] ^= 0x5A;
    if (seed % 3 == 0) std::fill(row.begin(), row.begin() + static_cast<long>(length / 3), 1);
    Bytes enc(length * 2 + 16), dec(length);
    const int64_t n = rtl_SeedRow(row.data(), seedRow.data(), static_cast<int64_t>(length),
                                  enc.data(), static_cast<int64_t>(enc.size()));
    ASSERT_GE(n, 0);
    EXPECT_EQ(rtl_UnseedRow(seedRow.data(), static_cast<int64_t>(length), enc.data(), n, dec.data()),
              static_cast<int64_t>(length));
    EXPECT_EQ(dec, row) << seed;
  }
  // One byte changed at 300: the offset is 31 + 255 + 14.
  Bytes seedRow(400, 0), row(400, 0);
  row[300] = 9;
  Bytes enc(16);
  ASSERT_EQ(rtl_SeedRow(row.data(), seedRow.data(), 400, enc.data(), 16), 4);
  EXPECT_EQ(enc[0], 31);
  EXPECT_EQ(enc[1], 255);
  EXPECT_EQ(enc[2], 14);
  EXPECT_EQ(enc[3], 9);
  EXPECT_EQ(rtl_SeedRow(row.data(), seedRow.data(), 400, enc.data(), 3), -1);
  // A command running past the row, or input ending inside one.
  Bytes out(8);
  const uint8_t past[] = {0xE7, 1, 2, 3, 4, 5, 6, 7, 8};  // 8 bytes at offset 7 of 8
  EXPECT_EQ(rtl_UnseedRow(seedRow.data(), 8, past, 9, out.data()), -1);
  const uint8_t shortInput[] = {0x20, 1};  // 2 bytes announced, 1 given
  EXPECT_EQ(rtl_UnseedRow(seedRow.data(), 8, shortInput, 2, out.data()), -1);
  const uint8_t endless[] = {0x1F, 255, 255};  // offset continues past the input
  EXPECT_EQ(rtl_UnseedRow(seedRow.data(), 8, endless, 3, out.data()), -1);
}

TEST_F(Tiff, PackBitsAgreesWithTheTools) {
  if (!HaveTool("tiffcp")) GTEST_SKIP() << "tiffcp not installed";
  TempDir dir;
  const Bytes rows = fsupport::RunBytes(64 * 20, 4, 9);
  // Ours packed, the tools unpack.
  Bytes packed;
  for (int y = 0; y < 20; ++y) {
    Bytes out(200);
    const int64_t n = tiff_PackBits(rows.data() + y * 64, 64, out.data(), 200);
    packed.insert(packed.end(), out.begin(), out.begin() + n);
  }
  TiffLayout layout;
  layout.fields = ImageFields(64, 20, 8, 1, 32773, 1, 20);
  layout.strips = {packed};
  WriteFile(dir / "p.tif", BuildTiff(layout));
  ASSERT_EQ(Shell("tiffcp -c none " + (dir / "p.tif") + " " + (dir / "u.tif")), 0);
  EXPECT_EQ(ReadTiff(ReadBytes(dir / "u.tif")), rows);
  // The tools packed, ours unpacks: the single strip of the packed file.
  ASSERT_EQ(Shell("tiffcp -c packbits -r 1000 " + (dir / "u.tif") + " " + (dir / "q.tif")), 0);
  bool made = true;
  const Bytes q = ReadBytes(dir / "q.tif");
  ReadTiff(q, &made);
  EXPECT_FALSE(made);  // PackBits strips are not read as an image stream
  const Bytes strip = StripsOf(q);
  ASSERT_FALSE(strip.empty());
  Bytes out(rows.size());
  EXPECT_EQ(tiff_UnpackBits(strip.data(), static_cast<int64_t>(strip.size()), out.data(),
                            static_cast<int64_t>(out.size())),
            static_cast<int64_t>(rows.size()));
  EXPECT_EQ(out, rows);
}

}  // namespace
