// TIFF image streams and raster row codecs.
//
// FFsTiff reads the pixel data of a baseline TIFF file (the first image
// directory, uncompressed or CCITT-compressed strips) as one stream of
// rows, and writes a TIFF file with Deflate-compressed data. Rows are those
// of the file: samples interleaved, rows padded to whole bytes; CCITT
// strips are decoded to the bits the file would hold uncompressed (black
// runs are 1 bits, as TIFF defines them), so PhotometricInterpretation
// applies the same way to both.
//
// Beside it: PackBits (TIFF compression 32773), the delta-row compression
// of raster printer languages (method 3), and a fixed header that wraps
// CCITT data as a one-strip TIFF file.
#pragma once

#include <cstdint>

#include "streams/ccitt.h"
#include "streams/ffs.h"

// One directory entry as read: tag, type, count and the raw 4 bytes of the
// value field in file byte order.
struct FFsTiffEntry {
  uint16_t Tag;
  uint16_t Type;
  uint32_t Count;
  uint8_t Value[4];
};
static_assert(sizeof(FFsTiffEntry) == 12);

// The first image directory (an owned block): next-directory offset, entry
// count, then the entries.
struct FFsTiffDirectory {
  uint32_t Next;
  uint32_t Count;
  FFsTiffEntry Entries[1];  // Count of them
};

// Largest image the reader accepts: rows of at most kFFsTiffMaxRowBytes
// bytes (CCITT strips also at most kCitMaxColumns pixels).
inline constexpr int64_t kFFsTiffMaxRowBytes = int64_t{1} << 24;

struct FFsTiff {
  using Super = FFswEOD;
  FFswEOD super;
  uint32_t BigEndian;  // 1 for "MM" files, 0 for "II"
  FFsTiffDirectory* Directory;
  uint32_t ImageWidth, ImageLength, BitsPerSample, SamplesPerPixel, Compression,
      PhotometricInterpretation, RowsPerStrip;
  uint32_t StripOffsets, StripByteCounts;  // the value (one strip) or the array's offset
  uint32_t T4Options, T6Options;
  uint32_t StripCount;
  CcittParams Ccitt;       // the strip decoder's parameters
  int32_t CurrentStrip;    // -1 before the first
  uint32_t StripOffset, StripBytes;
  FFs* Strip;              // the current strip stream, one use held
  int64_t Start;           // where the TIFF data start in the file (offsets are from here)
  uint32_t Predictor;      // writer: the Predictor tag written (1)
  uint16_t OffsetsType, CountsType;  // SHORT (3) or LONG (4) arrays
  // Writer.
  FFs* Target;             // one use held until Close
  uint32_t RowBytes;
  uint32_t Alpha;
};
GCO_DECLARE_CLASS(FFsTiff);
GCO_SLOT_COUNTS(FFsTiff, 25, 7);

namespace FFsTiffOp {
using Width = gco::Slot<23, uint32_t(FFsTiff*)>;
using Height = gco::Slot<24, uint32_t(FFsTiff*)>;
using SamplesPerPixel = gco::Slot<25, uint32_t(FFsTiff*)>;
using BitsPerSample = gco::Slot<26, uint32_t(FFsTiff*)>;
}  // namespace FFsTiffOp
namespace FFsTiffCls {
// (class, stream, mode) -> a reader positioned at the image data, or null
// without a stream, when the stream cannot seek, or when the data are not a
// TIFF file the reader handles (nothing is raised). A mode other than
// FFS_READ answers the filter unparsed. The header is read from the
// stream's current position.
using NewReader = gco::Slot<6, FFsTiff*(GcoClass*, FFs* stream, uint32_t mode)>;
// (class, target, width, height, SamplesPerPixel, BitsPerSample, alpha,
// colour model 1 gray / 3 RGB / 4 CMYK / 12 Lab) -> a writer, or null when
// the target cannot seek. Rows are written whole (16-bit samples given
// big-endian, stored little-endian); a partial last row is dropped. Raises RangeCheck for another model or for sizes
// below 1, LimitCheck for sizes the header cannot hold.
using NewWriter = gco::Slot<8, FFsTiff*(GcoClass*, FFs* target, int32_t width, int32_t height,
                                        int32_t samplesPerPixel, int32_t bitsPerSample,
                                        int32_t alpha, int32_t colorModel)>;
}  // namespace FFsTiffCls

inline FFsTiff* FFsTiffNewReader(FFs* stream, uint32_t mode) {
  return gco::ccall<FFsTiffCls::NewReader>(FFsTiffBind(), stream, mode);
}
inline FFsTiff* FFsTiffNewWriter(FFs* target, int32_t width, int32_t height,
                                 int32_t samplesPerPixel, int32_t bitsPerSample, int32_t alpha,
                                 int32_t colorModel) {
  return gco::ccall<FFsTiffCls::NewWriter>(FFsTiffBind(), target, width, height, samplesPerPixel,
                                           bitsPerSample, alpha, colorModel);
}
inline uint32_t FFsTiffWidth(FFsTiff* t) { return gco::vcall<FFsTiffOp::Width>(t); }
inline uint32_t FFsTiffHeight(FFsTiff* t) { return gco::vcall<FFsTiffOp::Height>(t); }
inline uint32_t FFsTiffSamplesPerPixel(FFsTiff* t) {
  return gco::vcall<FFsTiffOp::SamplesPerPixel>(t);
}
inline uint32_t FFsTiffBitsPerSample(FFsTiff* t) { return gco::vcall<FFsTiffOp::BitsPerSample>(t); }

// PackBits: bytes written to output, or -1 when they would exceed capacity.
RT_EXPORT int64_t tiff_PackBits(const uint8_t* input, int64_t length, uint8_t* output,
                                int64_t capacity);
// Bytes produced, or -1 when a run would exceed capacity. Data ending inside
// a record end the output there.
RT_EXPORT int64_t tiff_UnpackBits(const uint8_t* input, int64_t length, uint8_t* output,
                                  int64_t capacity);
// Delta-row coding of row against seed (both length bytes): bytes written,
// or -1 when they would exceed capacity.
RT_EXPORT int64_t rtl_SeedRow(const uint8_t* row, const uint8_t* seed, int64_t length,
                              uint8_t* output, int64_t capacity);
// Decodes into outRow (length bytes) from a copy of seed: length, or -1 when
// a command runs past the row or the input ends inside one.
RT_EXPORT int64_t rtl_UnseedRow(const uint8_t* seed, int64_t length, const uint8_t* input,
                                int64_t inputLength, uint8_t* outRow);

// Writes the 210-byte header of a one-strip TIFF file holding CCITT data of
// dataLength bytes (which follow the header): 1, or 0 when Rows is 0 or the
// coding is one TIFF cannot express. K < 0 is compression 4 (refused with
// EndOfLine or EncodedByteAlign); K >= 0 with EndOfLine is compression 3;
// K = 0 without EndOfLine but with EncodedByteAlign is compression 2; the
// other codings without EndOfLine are refused (compression 3 has an
// end-of-line code before every row). The file says WhiteIsZero: black
// runs are 1 bits in TIFF, whatever BlackIs1 was.
RT_EXPORT int create_ccitt_tiff_header(uint8_t* buffer, const CcittParams* params,
                                       uint32_t dataLength);
RT_EXPORT int sizeof_ccitt_tiff_header();
// 1: the machine is little-endian.
RT_EXPORT int IsNativeLSB();
