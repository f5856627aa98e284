// TIFF image streams (reader of baseline strips, Deflate writer), the
// CCITT TIFF header, PackBits and delta-row coding. Tag numbers and field
// types are those of TIFF 6.0.
#include "streams/ffs_tiff.h"

#include <algorithm>
#include <cstring>

#include "streams/ffs_filters.h"
#include "streams/ffs_imp.h"

namespace {

// TIFF 6.0 tags used here.
enum Tag : uint16_t {
  kNewSubfileType = 254,
  kImageWidth = 256,
  kImageLength = 257,
  kBitsPerSample = 258,
  kCompression = 259,
  kPhotometric = 262,
  kFillOrder = 266,
  kStripOffsets = 273,
  kSamplesPerPixel = 277,
  kRowsPerStrip = 278,
  kStripByteCounts = 279,
  kXResolution = 282,
  kYResolution = 283,
  kT4Options = 292,
  kT6Options = 293,
  kResolutionUnit = 296,
  kPredictor = 317,
  kExtraSamples = 338,
};
// Field types.
enum Type : uint16_t { kByte = 1, kShort = 3, kLong = 4, kRational = 5 };

constexpr int kWriterHeaderSize = 230;
constexpr int kCcittHeaderSize = 210;

FFs* Self(FFsTiff* t) { return gco::Up<FFs>(t); }
FFsFilter* Filt(FFsTiff* t) { return gco::Up<FFsFilter>(t); }
FFswEOD* Eod(FFsTiff* t) { return gco::Up<FFswEOD>(t); }

uint16_t Get16(const uint8_t* b, bool big) {
  return big ? static_cast<uint16_t>(b[0] << 8 | b[1]) : static_cast<uint16_t>(b[1] << 8 | b[0]);
}
uint32_t Get32(const uint8_t* b, bool big) {
  return big ? uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3]
             : uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0];
}

// Little-endian output into a header block.
void Put16(uint8_t* b, uint32_t v) {
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b + 2, v >> 16);
}
// Writes one directory entry at p; SHORT values sit in the first two bytes
// of the value field.
uint8_t* PutEntry(uint8_t* p, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
  Put16(p, tag);
  Put16(p + 2, type);
  Put32(p + 4, count);
  if (type == kShort && count == 1)
    Put16(p + 8, value);
  else
    Put32(p + 8, value);
  return p + 12;
}

// ----- reading the header -----------------------------------------------------------------

struct HeaderReader {
  FFs* in;
  bool big;
  void Bytes(void* p, int64_t n) {
    if (FFsRead(in, p, n) != n) FFS_THROW(kErr_EOFError);
  }
  uint16_t U16() {
    uint8_t b[2];
    Bytes(b, 2);
    return Get16(b, big);
  }
  uint32_t U32() {
    uint8_t b[4];
    Bytes(b, 4);
    return Get32(b, big);
  }
  void SeekTo(int64_t position) {
    if (!FFsSeek(in, position, FFS_BEGIN)) FFS_THROW(kErr_IOError);
  }
};

int TypeSize(uint16_t type) { return type == kShort ? 2 : type == kLong ? 4 : 0; }

// The single value of a SHORT, LONG or BYTE entry.
uint32_t Scalar(const FFsTiffEntry& e, bool big) {
  switch (e.Type) {
    case kByte: return e.Value[0];
    case kShort: return Get16(e.Value, big);
    default: return Get32(e.Value, big);
  }
}

// Entry i of a SHORT or LONG array: inline when it fits the value field.
uint32_t ArrayValue(FFsTiff* t, const FFsTiffEntry& e, uint32_t i) {
  const bool big = t->BigEndian != 0;
  const int size = TypeSize(e.Type);
  if (int64_t{e.Count} * size <= 4) {
    return size == 2 ? Get16(e.Value + 2 * i, big) : Get32(e.Value, big);
  }
  HeaderReader r{Filt(t)->File, big};
  r.SeekTo(t->Start + int64_t{Get32(e.Value, big)} + int64_t{size} * i);
  return size == 2 ? r.U16() : r.U32();
}

const FFsTiffEntry* FindEntry(FFsTiff* t, uint16_t tag) {
  for (uint32_t i = 0; i < t->Directory->Count; ++i)
    if (t->Directory->Entries[i].Tag == tag) return &t->Directory->Entries[i];
  return nullptr;
}

// Parses the header and the first directory; false when the data are not a
// TIFF file this reader handles. Read errors are raised.
bool Parse(FFsTiff* t) {
  FFs* in = Filt(t)->File;
  t->Start = std::max<int64_t>(0, FFsTell(in));
  uint8_t order[2];
  if (FFsRead(in, order, 2) != 2) return false;
  if (order[0] != order[1] || (order[0] != 'I' && order[0] != 'M')) return false;
  t->BigEndian = order[0] == 'M';
  HeaderReader r{in, t->BigEndian != 0};
  if (r.U16() != 42) return false;
  const uint32_t ifd = r.U32();
  if (ifd == 0) return false;
  r.SeekTo(t->Start + ifd);
  const uint16_t n = r.U16();
  if (n == 0) return false;
  t->Directory = static_cast<FFsTiffDirectory*>(
      rt_alloc(static_cast<int64_t>(offsetof(FFsTiffDirectory, Entries)) + 12 * int64_t{n}));
  t->Directory->Count = n;
  for (uint32_t i = 0; i < n; ++i) {
    FFsTiffEntry& e = t->Directory->Entries[i];
    e.Tag = r.U16();
    e.Type = r.U16();
    e.Count = r.U32();
    r.Bytes(e.Value, 4);
  }
  t->Directory->Next = r.U32();

  const bool big = t->BigEndian != 0;
  bool haveRowsPerStrip = false;
  uint32_t offsetsCount = 0, countsCount = 0;
  const FFsTiffEntry* offsets = nullptr;
  const FFsTiffEntry* counts = nullptr;
  for (uint32_t i = 0; i < n; ++i) {
    const FFsTiffEntry& e = t->Directory->Entries[i];
    switch (e.Tag) {
      case kImageWidth: t->ImageWidth = Scalar(e, big); break;
      case kImageLength: t->ImageLength = Scalar(e, big); break;
      case kBitsPerSample:
        if (e.Count > 1 && e.Type == kShort)
          t->BitsPerSample = ArrayValue(t, e, 0);  // the first of the array
        else
          t->BitsPerSample = Scalar(e, big);
        break;
      case kCompression: t->Compression = Scalar(e, big); break;
      case kPhotometric: t->PhotometricInterpretation = Scalar(e, big); break;
      case kStripOffsets:
        offsets = &e;
        offsetsCount = e.Count;
        break;
      case kSamplesPerPixel: t->SamplesPerPixel = Scalar(e, big); break;
      case kRowsPerStrip:
        t->RowsPerStrip = Scalar(e, big);
        haveRowsPerStrip = true;
        break;
      case kStripByteCounts:
        counts = &e;
        countsCount = e.Count;
        break;
      case kT4Options: t->T4Options = Scalar(e, big); break;
      case kT6Options: t->T6Options = Scalar(e, big); break;
      default: break;
    }
  }
  if (!offsets || !counts || offsetsCount == 0 || offsetsCount != countsCount) return false;
  if (!TypeSize(offsets->Type) || !TypeSize(counts->Type)) return false;
  if (t->ImageWidth == 0 || t->ImageLength == 0) return false;
  // RowsPerStrip 0 (invalid) and anything at or above ImageLength, such as
  // the default 2^32 - 1, mean one strip.
  if (!haveRowsPerStrip || t->RowsPerStrip == 0 || t->RowsPerStrip > t->ImageLength)
    t->RowsPerStrip = t->ImageLength;
  const uint64_t strips =
      (uint64_t{t->ImageLength} + t->RowsPerStrip - 1) / uint64_t{t->RowsPerStrip};
  if (strips != offsetsCount) return false;
  if (t->PhotometricInterpretation > 2) return false;
  if (t->BitsPerSample < 1 || t->BitsPerSample > 32 || t->SamplesPerPixel < 1) return false;
  const int64_t rowBits =
      int64_t{t->ImageWidth} * t->SamplesPerPixel * static_cast<int64_t>(t->BitsPerSample);
  if ((rowBits + 7) / 8 > kFFsTiffMaxRowBytes) return false;
  t->StripCount = offsetsCount;
  t->OffsetsType = offsets->Type;
  t->CountsType = counts->Type;
  t->StripOffsets = offsetsCount == 1 ? Scalar(*offsets, big) : Get32(offsets->Value, big);
  t->StripByteCounts = countsCount == 1 ? Scalar(*counts, big) : Get32(counts->Value, big);
  // Both arrays must lie within the file: their last entries can be read.
  ArrayValue(t, *offsets, offsetsCount - 1);
  ArrayValue(t, *counts, countsCount - 1);

  CcittParams& p = t->Ccitt;
  p = CcittParams{0, 0, 0, 0, 0, 0, 0, 0};
  switch (t->Compression) {
    case 1:
      return true;
    case 2:  // modified Huffman, each row on a byte boundary
      p.EncodedByteAlign = 1;
      break;
    case 3:  // T.4: rows start with end-of-line codes, with fill before them
             // (T4Options bit 2) so that each ends on a byte boundary
      p.K = (t->T4Options & 1) ? 1 : 0;
      p.Uncompressed = (t->T4Options & 2) ? 1 : 0;
      p.EncodedByteAlign = (t->T4Options & 4) ? 1 : 0;
      p.EndOfLine = 1;
      break;
    case 4:  // T.6
      p.K = -1;
      p.EndOfBlock = 1;
      p.Uncompressed = (t->T6Options & 2) ? 1 : 0;
      break;
    default:
      return false;
  }
  if (t->BitsPerSample != 1 || t->SamplesPerPixel != 1 || t->ImageWidth > kCitMaxColumns)
    return false;
  p.Columns = static_cast<int32_t>(t->ImageWidth);
  p.Rows = static_cast<int32_t>(std::min<uint32_t>(t->RowsPerStrip, INT32_MAX));
  // In TIFF, black runs are 1 bits and white runs 0 bits whatever the
  // PhotometricInterpretation: the rows come out as the file would hold
  // them uncompressed.
  p.BlackIs1 = 1;
  return true;
}

FFsTiff* FFsTiff_NewReader(GcoClass* c, FFs* stream, uint32_t mode) {
  if (!stream || !FFS_IsRandom(stream)) return nullptr;
  FFsTiffBind_C(c);
  GcoRef<FFsTiff> made(FFsFilterMake<FFsTiff>(c, stream, mode));
  FFsTiff* t = made.get();
  if (!t) return nullptr;
  t->BitsPerSample = t->SamplesPerPixel = t->Compression = t->PhotometricInterpretation = 1;
  t->CurrentStrip = -1;
  if (mode != FFS_READ) return made.release();
  bool ok = false;
  rt_TryBlock blk;
  RT_TRY(blk) { ok = Parse(t); }
  RT_CATCH(blk) {
    ok = false;  // a file that cannot be read is not one of ours
  }
  return ok ? made.release() : nullptr;
}

// ----- reading strips -----------------------------------------------------------------

// Opens strip i: a mask over its bytes, under a fax decoder when the strip
// is CCITT-compressed. Null when it is empty or cannot be made.
FFs* OpenStrip(FFsTiff* t, uint32_t i) {
  const bool single = t->StripCount == 1;
  const FFsTiffEntry* offsets = single ? nullptr : FindEntry(t, kStripOffsets);
  const FFsTiffEntry* counts = single ? nullptr : FindEntry(t, kStripByteCounts);
  t->StripOffset = single ? t->StripOffsets : ArrayValue(t, *offsets, i);
  t->StripBytes = single ? t->StripByteCounts : ArrayValue(t, *counts, i);
  const uint64_t offset = static_cast<uint64_t>(t->Start) + t->StripOffset;
  const uint64_t length = t->StripBytes;
  if (length == 0) return nullptr;
  FFsMask* mask = FFsMaskNew(Filt(t)->File, 1, &offset, &length);
  if (!mask || t->Compression == 1) return gco::Up<FFs>(mask);
  GcoRef<FFsMask> hold(mask);
  CcittParams p = t->Ccitt;
  return gco::Up<FFs>(FFsCcittNew(gco::Up<FFs>(mask), &p, FFS_READ));
}

int FFsTiff_FillBuffer(FFsTiff* t) {
  FFs* s = Self(t);
  if (Eod(t)->AtEOD || !s->ReadPtr || !t->Directory) return FFS_EndOfData(s);
  for (;;) {
    if (t->Strip) {
      const int64_t n = FFsRead(t->Strip, s->Buffer, static_cast<int64_t>(s->BufferSize));
      if (n > 0) return FFS_SetWindow(s, s->Buffer, s->Buffer + n);
      GCO_DisPtr(&t->Strip);
    }
    const int64_t next = int64_t{t->CurrentStrip} + 1;
    if (next >= t->StripCount) break;
    t->CurrentStrip = static_cast<int32_t>(next);
    t->Strip = OpenStrip(t, static_cast<uint32_t>(next));
    if (!t->Strip && t->StripBytes != 0) break;  // an empty strip is passed
  }
  Eod(t)->AtEOD = 1;
  return FFS_EndOfData(s);
}

// ----- writing --------------------------------------------------------------------------

FFsTiff* FFsTiff_NewWriter(GcoClass* c, FFs* target, int32_t width, int32_t height,
                           int32_t samplesPerPixel, int32_t bitsPerSample, int32_t alpha,
                           int32_t colorModel) {
  if (!target || !FFS_IsRandom(target)) return nullptr;
  uint32_t photometric;
  switch (colorModel) {
    case 1: photometric = 1; break;   // BlackIsZero
    case 3: photometric = 2; break;   // RGB
    case 4: photometric = 5; break;   // Separated (CMYK)
    case 12: photometric = 8; break;  // CIELab
    default: FFS_THROW(kErr_RangeCheck);
  }
  if (width < 1 || height < 1 || samplesPerPixel < 1 || bitsPerSample < 1)
    FFS_THROW(kErr_RangeCheck);
  // The BitsPerSample array has room for ten samples in the header.
  if (samplesPerPixel > 10 || bitsPerSample > 16) FFS_THROW(kErr_LimitCheck);
  // Rows are padded to whole bytes.
  const int64_t rowBytes = (int64_t{width} * samplesPerPixel * bitsPerSample + 7) / 8;
  if (rowBytes > kFFsTiffMaxRowBytes) FFS_THROW(kErr_LimitCheck);
  const int64_t bufferSize = rowBytes < 4096 ? 4096 / rowBytes * rowBytes : rowBytes;
  FFsTiffBind_C(c);
  GcoRef<FFsTiff> made(FFsFilterMake<FFsTiff>(c, target, FFS_WRITE, nullptr,
                                              static_cast<uint64_t>(bufferSize)));
  FFsTiff* t = made.get();
  if (!t) return nullptr;
  t->ImageWidth = static_cast<uint32_t>(width);
  t->ImageLength = static_cast<uint32_t>(height);
  t->SamplesPerPixel = static_cast<uint32_t>(samplesPerPixel);
  t->BitsPerSample = static_cast<uint32_t>(bitsPerSample);
  t->Compression = 8;
  t->PhotometricInterpretation = photometric;
  t->RowsPerStrip = t->ImageLength;
  t->StripCount = 1;
  t->StripOffsets = kWriterHeaderSize;
  t->CurrentStrip = -1;
  t->Predictor = 1;
  t->RowBytes = static_cast<uint32_t>(rowBytes);
  t->Alpha = alpha != 0;
  t->Start = FFsTell(target);
  if (t->Start < 0) return nullptr;
  uint8_t room[kWriterHeaderSize] = {};
  FFsWrite(target, room, kWriterHeaderSize);
  FFsFlate* flate = FFsFlateNew(target, FFS_WRITE);
  if (!flate) return nullptr;
  // The filter writes through the Flate encoder and keeps its own use of
  // the target for the header.
  t->Target = target;
  GCO_Use(target);
  GCO_Discard(Filt(t)->File);
  Filt(t)->File = gco::Up<FFs>(flate);
  return made.release();
}

int FFsTiff_FlushBuffer(FFsTiff* t) {
  FFs* s = Self(t);
  const int64_t n = s->WritePtr - s->Buffer;
  if (n == 0) return 0;
  if (!t->Target || !t->RowBytes) {  // finished: nothing more is written
    s->WritePtr = s->Buffer;
    return 0;
  }
  const int64_t whole = n / t->RowBytes * t->RowBytes;
  // Rows hold 16-bit samples big-endian; the file is little-endian.
  if (t->BitsPerSample == 16)
    for (int64_t i = 0; i + 1 < whole; i += 2) std::swap(s->Buffer[i], s->Buffer[i + 1]);
  if (whole) FFsWrite(Filt(t)->File, s->Buffer, whole);
  std::memmove(s->Buffer, s->Buffer + whole, static_cast<size_t>(n - whole));
  s->WritePtr = s->Buffer + (n - whole);
  return whole ? 1 : 0;
}

// The 230-byte header of a written file.
void WriterHeader(FFsTiff* t, uint32_t dataLength, uint8_t* h) {
  std::memset(h, 0, kWriterHeaderSize);
  h[0] = h[1] = 'I';
  Put16(h + 2, 42);
  Put32(h + 4, 8);
  const uint32_t entries = t->Alpha ? 15 : 14;
  Put16(h + 8, entries);
  uint8_t* p = h + 10;
  p = PutEntry(p, kNewSubfileType, kLong, 1, 0);
  p = PutEntry(p, kImageWidth, kLong, 1, t->ImageWidth);
  p = PutEntry(p, kImageLength, kLong, 1, t->ImageLength);
  if (t->SamplesPerPixel == 1) {
    p = PutEntry(p, kBitsPerSample, kShort, 1, t->BitsPerSample);
  } else if (t->SamplesPerPixel == 2) {  // two SHORTs fit the value field
    p = PutEntry(p, kBitsPerSample, kShort, 2, 0);
    Put16(p - 4, t->BitsPerSample);
    Put16(p - 2, t->BitsPerSample);
  } else {
    p = PutEntry(p, kBitsPerSample, kShort, t->SamplesPerPixel, 194);
    for (uint32_t i = 0; i < t->SamplesPerPixel; ++i) Put16(h + 194 + 2 * i, t->BitsPerSample);
  }
  p = PutEntry(p, kCompression, kShort, 1, 8);
  p = PutEntry(p, kPhotometric, kShort, 1, t->PhotometricInterpretation);
  p = PutEntry(p, kStripOffsets, kLong, 1, kWriterHeaderSize);
  p = PutEntry(p, kSamplesPerPixel, kShort, 1, t->SamplesPerPixel);
  p = PutEntry(p, kRowsPerStrip, kLong, 1, t->ImageLength);
  p = PutEntry(p, kStripByteCounts, kLong, 1, dataLength);
  p = PutEntry(p, kXResolution, kRational, 1, 214);
  p = PutEntry(p, kYResolution, kRational, 1, 222);
  p = PutEntry(p, kResolutionUnit, kShort, 1, 2);
  p = PutEntry(p, kPredictor, kShort, 1, t->Predictor);
  if (t->Alpha) p = PutEntry(p, kExtraSamples, kShort, 1, 1);  // associated alpha
  Put32(p, 0);                                                // no next directory
  Put32(h + 214, 96);
  Put32(h + 218, 1);
  Put32(h + 222, 96);
  Put32(h + 226, 1);
}

void FinishWriting(FFsTiff* t) {
  FFs* s = Self(t);
  FFsTiff_FlushBuffer(t);
  s->WritePtr = s->Buffer;  // a partial last row is dropped
  FFs* target = t->Target;
  FFs* flate = Filt(t)->File;
  // From here the filter's File is the target (the use it held for the
  // header); the Flate encoder is finished and released.
  Filt(t)->File = target;
  t->Target = nullptr;
  GcoRef<FFs> hold(flate);
  FFsClose(flate);
  const int64_t end = FFsTell(target);
  const int64_t length = end - t->Start - kWriterHeaderSize;
  if (end < 0 || length < 0) FFS_THROW(kErr_IOError);
  if (length > int64_t{UINT32_MAX}) FFS_THROW(kErr_LimitCheck);
  t->StripByteCounts = static_cast<uint32_t>(length);
  uint8_t header[kWriterHeaderSize];
  WriterHeader(t, t->StripByteCounts, header);
  if (!FFsSeek(target, t->Start, FFS_BEGIN)) FFS_THROW(kErr_IOError);
  FFsWrite(target, header, kWriterHeaderSize);
  if (!FFsSeek(target, end, FFS_BEGIN)) FFS_THROW(kErr_IOError);
}

// ----- both -------------------------------------------------------------------------------

void ReleaseParts(FFsTiff* t) {
  GCO_DisPtr(&t->Strip);
  rt_free(t->Directory);
  t->Directory = nullptr;
}

void FFsTiff_Close(FFsTiff* t) {
  if (Self(t)->Closed) return;
  if (t->Target) FinishWriting(t);
  ReleaseParts(t);
  FFsFilter_Close(Filt(t));
}

void FFsTiff_Destroy(FFsTiff* t) {
  if (!Self(t)->Closed) FFs_CloseDroppingErrors(Self(t));
  ReleaseParts(t);
  GCO_DisPtr(&t->Target);
  gco::supercall<GenericOp::Destroy>(gFFswEOD, t);
}

uint32_t FFsTiff_Width(FFsTiff* t) { return t->ImageWidth; }
uint32_t FFsTiff_Height(FFsTiff* t) { return t->ImageLength; }
uint32_t FFsTiff_SamplesPerPixel(FFsTiff* t) { return t->SamplesPerPixel; }
uint32_t FFsTiff_BitsPerSample(FFsTiff* t) { return t->BitsPerSample; }

}  // namespace

FFS_CLASS(FFsTiff, {
    .instance = {gco::slot<FFsOp::Destroy, FFsTiff_Destroy>(),          // directory, strip, target
                 gco::slot<FFsOp::Close, FFsTiff_Close>(),              // writer: data and header
                 gco::slot<FFsOp::FillBuffer, FFsTiff_FillBuffer>(),    // strip after strip
                 gco::slot<FFsOp::FlushBuffer, FFsTiff_FlushBuffer>(),  // whole rows to Flate
                 gco::slot<FFsTiffOp::Width, FFsTiff_Width>(),
                 gco::slot<FFsTiffOp::Height, FFsTiff_Height>(),
                 gco::slot<FFsTiffOp::SamplesPerPixel, FFsTiff_SamplesPerPixel>(),
                 gco::slot<FFsTiffOp::BitsPerSample, FFsTiff_BitsPerSample>()},
    .klass = {gco::slot<FFsTiffCls::NewReader, FFsTiff_NewReader>(),
              gco::slot<FFsTiffCls::NewWriter, FFsTiff_NewWriter>()},
})

// ----- CCITT TIFF header ------------------------------------------------------------------

int create_ccitt_tiff_header(uint8_t* buffer, const CcittParams* params, uint32_t dataLength) {
  if (!buffer || !params || params->Rows <= 0 || params->Columns <= 0) return 0;
  // T.6 data in TIFF (compression 4) have neither end-of-line codes nor
  // byte-aligned rows. T.4 data (compression 3) have an end-of-line code
  // before every row; without them only byte-aligned one-dimensional rows
  // can be said: that is compression 2, which has no options.
  const bool g4 = params->K < 0;
  if (g4 && (params->EncodedByteAlign || params->EndOfLine)) return 0;
  const bool huffman = params->K == 0 && !params->EndOfLine && params->EncodedByteAlign;
  if (!g4 && !params->EndOfLine && !huffman) return 0;
  uint8_t* h = buffer;
  std::memset(h, 0, kCcittHeaderSize);
  h[0] = h[1] = 'I';
  Put16(h + 2, 42);
  Put32(h + 4, 8);
  Put16(h + 8, huffman ? 14 : 15);
  const uint32_t columns = static_cast<uint32_t>(params->Columns);
  const uint32_t rows = static_cast<uint32_t>(params->Rows);
  uint8_t* p = h + 10;
  p = PutEntry(p, kNewSubfileType, kLong, 1, 0);
  p = PutEntry(p, kImageWidth, kLong, 1, columns);
  p = PutEntry(p, kImageLength, kLong, 1, rows);
  p = PutEntry(p, kBitsPerSample, kShort, 1, 1);
  p = PutEntry(p, kCompression, kShort, 1, g4 ? 4 : huffman ? 2 : 3);
  // Black runs decode to 1 bits in TIFF, so the picture is WhiteIsZero
  // whichever way the filter's rows were complemented.
  p = PutEntry(p, kPhotometric, kShort, 1, 0);
  p = PutEntry(p, kFillOrder, kShort, 1, 1);
  p = PutEntry(p, kStripOffsets, kLong, 1, kCcittHeaderSize);
  p = PutEntry(p, kSamplesPerPixel, kShort, 1, 1);
  p = PutEntry(p, kRowsPerStrip, kLong, 1, rows);
  p = PutEntry(p, kStripByteCounts, kLong, 1, dataLength);
  p = PutEntry(p, kXResolution, kRational, 1, 194);
  p = PutEntry(p, kYResolution, kRational, 1, 202);
  if (g4)
    p = PutEntry(p, kT6Options, kLong, 1, 2);
  else if (!huffman)
    p = PutEntry(p, kT4Options, kLong, 1,
                 2 | (params->K > 0 ? 1 : 0) | (params->EncodedByteAlign ? 4 : 0));
  p = PutEntry(p, kResolutionUnit, kShort, 1, 2);
  Put32(p, 0);  // no next directory
  Put32(h + 194, 300);
  Put32(h + 198, 1);
  Put32(h + 202, 300);
  Put32(h + 206, 1);
  return 1;
}

int sizeof_ccitt_tiff_header() { return kCcittHeaderSize; }

int IsNativeLSB() { return 1; }

// ----- PackBits -----------------------------------------------------------------------------

int64_t tiff_PackBits(const uint8_t* in, int64_t length, uint8_t* out, int64_t capacity) {
  int64_t o = 0;
  int64_t i = 0;
  auto run = [&](int64_t at) {
    int64_t r = 1;
    while (at + r < length && r < 128 && in[at + r] == in[at]) ++r;
    return r;
  };
  while (i < length) {
    const int64_t r = run(i);
    if (r >= 2) {
      if (o + 2 > capacity) return -1;
      out[o++] = static_cast<uint8_t>(257 - r);  // -(r - 1)
      out[o++] = in[i];
      i += r;
      continue;
    }
    // Literal bytes up to the next run of three or more (or 128 bytes).
    int64_t n = 1;
    while (i + n < length && n < 128 && run(i + n) < 3) ++n;
    if (o + 1 + n > capacity) return -1;
    out[o++] = static_cast<uint8_t>(n - 1);
    std::memcpy(out + o, in + i, static_cast<size_t>(n));
    o += n;
    i += n;
  }
  return o;
}

int64_t tiff_UnpackBits(const uint8_t* in, int64_t length, uint8_t* out, int64_t capacity) {
  int64_t o = 0;
  int64_t i = 0;
  while (i < length) {
    const int8_t n = static_cast<int8_t>(in[i++]);
    if (n >= 0) {
      const int64_t count = std::min<int64_t>(n + 1, length - i);
      if (o + count > capacity) return -1;
      std::memcpy(out + o, in + i, static_cast<size_t>(count));
      o += count;
      i += count;
    } else if (n != -128) {
      if (i >= length) break;
      const int64_t count = 1 - n;
      if (o + count > capacity) return -1;
      std::memset(out + o, in[i++], static_cast<size_t>(count));
      o += count;
    }
  }
  return o;
}

// ----- delta-row (seed-row) coding ------------------------------------------------------------

int64_t rtl_SeedRow(const uint8_t* row, const uint8_t* seed, int64_t length, uint8_t* out,
                    int64_t capacity) {
  int64_t o = 0;
  int64_t pos = 0;  // position after the last replaced byte
  int64_t x = 0;
  while (x < length) {
    if (row[x] == seed[x]) {
      ++x;
      continue;
    }
    int64_t count = 1;
    while (count < 8 && x + count < length && row[x + count] != seed[x + count]) ++count;
    int64_t offset = x - pos;
    const int64_t extra = offset >= 31 ? (offset - 31) / 255 + 1 : 0;
    if (o + 1 + extra + count > capacity) return -1;
    out[o++] = static_cast<uint8_t>((count - 1) << 5 | std::min<int64_t>(offset, 31));
    if (offset >= 31) {
      offset -= 31;
      while (offset >= 255) {
        out[o++] = 255;
        offset -= 255;
      }
      out[o++] = static_cast<uint8_t>(offset);
    }
    std::memcpy(out + o, row + x, static_cast<size_t>(count));
    o += count;
    x += count;
    pos = x;
  }
  return o;
}

int64_t rtl_UnseedRow(const uint8_t* seed, int64_t length, const uint8_t* in, int64_t inLength,
                      uint8_t* row) {
  std::memmove(row, seed, static_cast<size_t>(length));
  int64_t pos = 0;
  int64_t i = 0;
  while (i < inLength) {
    const uint8_t command = in[i++];
    const int64_t count = (command >> 5) + 1;
    int64_t offset = command & 31;
    if (offset == 31) {
      for (;;) {
        if (i >= inLength) return -1;
        const uint8_t b = in[i++];
        offset += b;
        if (b < 255) break;
        if (offset > length) return -1;
      }
    }
    pos += offset;
    if (pos + count > length || i + count > inLength) return -1;
    std::memcpy(row + pos, in + i, static_cast<size_t>(count));
    i += count;
    pos += count;
  }
  return length;
}
