// The encode and decode filters of the PostScript filter set that work on
// plain bytes: ASCII85, ASCIIHex, RunLength, LZW and Flate, the PNG and
// TIFF predictors, and a small PNG writer.
//
// Each filter decodes when created for reading and encodes when created for
// writing. A decoder reads its source's window directly and delivers its
// output in its own buffer; an encoder collects bytes in its buffer and
// writes the encoded form into its target. Closing an encoder writes its
// end marker; closing or discarding the top of a chain of filters releases
// the chain.
//
// Sizes a document controls (predictor rows, run-length records) are
// checked in 64 bits: non-positive values raise RangeCheck, absurd ones
// LimitCheck, both as stream errors.
#pragma once

#include <zlib.h>

#include <cstdint>

#include "streams/ffs.h"

struct ActState;

// Largest row a predictor accepts and largest run-length record (bytes).
inline constexpr int64_t kFFsMaxRowSize = int64_t{1} << 24;
inline constexpr int64_t kFFsMaxRecordSize = int64_t{1} << 24;

// ----- ASCII85 ------------------------------------------------------------------------

struct FFs85 {
  using Super = FFswEOD;
  FFswEOD super;
  uint32_t Column;      // encoder: characters on the current output line
  uint32_t GroupCount;  // decoder: digits of the current group; encoder: bytes held
  uint32_t GroupValue;  // accumulated group
  uint32_t PendingError;  // decoder: a malformed end marker follows the delivered bytes
};
GCO_DECLARE_CLASS(FFs85);
namespace FFs85Cls {
using New = gco::Slot<6, FFs85*(GcoClass*, FFs* stream, uint32_t mode)>;
}
inline FFs85* FFs85New(FFs* stream, uint32_t mode) {
  return gco::ccall<FFs85Cls::New>(FFs85Bind(), stream, mode);
}

// ----- ASCIIHex -----------------------------------------------------------------------

struct FFsHex {
  using Super = FFswEOD;
  FFswEOD super;
  uint32_t Column;  // encoder: digits on the current output line
};
GCO_DECLARE_CLASS(FFsHex);
// FFsFilter.New on FFsHex.
inline FFsHex* FFsHexNew(FFs* stream, uint32_t mode) {
  return reinterpret_cast<FFsHex*>(FFsFilterNew(FFsHexBind(), stream, mode));
}

// ----- RunLength ----------------------------------------------------------------------

struct FFsRlc {
  using Super = FFswEOD;
  FFswEOD super;
  int32_t RecordSize;   // encoder: bytes per record; 0 when records are not used
  uint32_t FinalFlush;  // set while Flush runs: everything buffered is written
};
GCO_DECLARE_CLASS(FFsRlc);
namespace FFsRlcCls {
// Raises RangeCheck for a negative record size, LimitCheck above
// kFFsMaxRecordSize.
using New = gco::Slot<6, FFsRlc*(GcoClass*, FFs* stream, int32_t recordSize, uint32_t mode)>;
}
inline FFsRlc* FFsRlcNew(FFs* stream, int32_t recordSize, uint32_t mode) {
  return gco::ccall<FFsRlcCls::New>(FFsRlcBind(), stream, recordSize, mode);
}

// ----- LZW --------------------------------------------------------------------------------

// Default buffer 8194 bytes: one decoded string of the longest length next
// to a window of up to 4096 bytes.
struct FFsLzw {
  using Super = FFswEOD;
  FFswEOD super;
  ActState* Codec;       // null once released
  rt_Code PendingError;  // decoder: raised at the refill after the bytes decoded before it
  const char* PendingMessage;
  const char* PendingFile;
  int32_t PendingLine;
};
GCO_DECLARE_CLASS(FFsLzw);
GCO_SLOT_COUNTS(FFsLzw, 21, 7);
namespace FFsLzwCls {
// NewCustom (stream, mode, 9, 12, 256, 257, most significant bit first,
// early change).
using New = gco::Slot<6, FFsLzw*(GcoClass*, FFs* stream, uint32_t mode, int32_t earlyChange)>;
// A filter over the codec with these parameters, or null when the codec
// cannot be made (parameters out of range, see streams/lzw.h).
using NewCustom =
    gco::Slot<8, FFsLzw*(GcoClass*, FFs* stream, uint32_t mode, int32_t initialWidth,
                         int32_t maximumWidth, int32_t clearCode, int32_t endCode,
                         int32_t lowBitFirst, int32_t earlyChange)>;
}  // namespace FFsLzwCls
inline FFsLzw* FFsLzwNew(FFs* stream, uint32_t mode, int32_t earlyChange) {
  return gco::ccall<FFsLzwCls::New>(FFsLzwBind(), stream, mode, earlyChange);
}
inline FFsLzw* FFsLzwNewCustom(FFs* stream, uint32_t mode, int32_t initialWidth,
                               int32_t maximumWidth, int32_t clearCode, int32_t endCode,
                               int32_t lowBitFirst, int32_t earlyChange) {
  return gco::ccall<FFsLzwCls::NewCustom>(FFsLzwBind(), stream, mode, initialWidth, maximumWidth,
                                          clearCode, endCode, lowBitFirst, earlyChange);
}

// ----- Flate --------------------------------------------------------------------------------

struct FFsFlate {
  using Super = FFswEOD;
  FFswEOD super;
  z_stream FStr;         // allocation callbacks: the runtime allocator, opaque null
  uint32_t Started;      // 1 between zlib's Init and End
  uint32_t Raw;          // raw deflate data (no zlib header)
};
GCO_DECLARE_CLASS(FFsFlate);
GCO_SLOT_COUNTS(FFsFlate, 21, 7);
namespace FFsFlateCls {
// Mode exactly FFS_READ (inflate) or FFS_WRITE (deflate, default level);
// null when zlib does not start.
using New = gco::Slot<6, FFsFlate*(GcoClass*, FFs* stream, uint32_t mode)>;
// The same for raw deflate data (window bits -15).
using NewRaw = gco::Slot<8, FFsFlate*(GcoClass*, FFs* stream, uint32_t mode)>;
}  // namespace FFsFlateCls
inline FFsFlate* FFsFlateNew(FFs* stream, uint32_t mode) {
  return gco::ccall<FFsFlateCls::New>(FFsFlateBind(), stream, mode);
}
inline FFsFlate* FFsFlateNewRaw(FFs* stream, uint32_t mode) {
  return gco::ccall<FFsFlateCls::NewRaw>(FFsFlateBind(), stream, mode);
}

// ----- predictors ---------------------------------------------------------------------------

// PNG predictors (each row carries its own tag byte): decodes when reading;
// when writing, encodes every row with the Paeth predictor (tag 4). The
// buffer is exactly one row.
struct FFsPngPre {
  using Super = FFswEOD;
  FFswEOD super;
  int32_t BytesPerPixel;  // (Colors x BitsPerComponent + 7) / 8, at least 1
  int32_t RowSize;        // (Columns x Colors x BitsPerComponent + 7) / 8
  uint8_t* Rows;          // two rows, zeroed: the previous row, room for an encoded row
  uint32_t Finishing;     // encoder: Close pads a partial last row
};
GCO_DECLARE_CLASS(FFsPngPre);
namespace FFsPngPreCls {
// Raises RangeCheck for a size below 1, LimitCheck for a row above
// kFFsMaxRowSize.
using New = gco::Slot<6, FFsPngPre*(GcoClass*, FFs* stream, int32_t columns, int32_t colors,
                                    int32_t bitsPerComponent, uint32_t mode)>;
}
inline FFsPngPre* FFsPngPreNew(FFs* stream, int32_t columns, int32_t colors,
                               int32_t bitsPerComponent, uint32_t mode) {
  return gco::ccall<FFsPngPreCls::New>(FFsPngPreBind(), stream, columns, colors,
                                       bitsPerComponent, mode);
}
// The Paeth prediction of left a, above b and upper-left c.
inline uint8_t FFS_Paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = p > a ? p - a : a - p;
  int pb = p > b ? p - b : b - p;
  int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// TIFF predictor 2 (horizontal differencing), reading only, for 1-, 8- and
// 16-bit samples. The buffer is exactly one row.
struct FFsTiffP2 {
  using Super = FFswEOD;
  FFswEOD super;
  int32_t RowSize;
  int32_t BitsPerComponent;
  int32_t Colors;
  int32_t Columns;
};
GCO_DECLARE_CLASS(FFsTiffP2);
namespace FFsTiffP2Cls {
// Mode must be readable (fatal otherwise). Raises RangeCheck for sizes below
// 1 and for a component width other than 1, 8 or 16; LimitCheck for a row
// above kFFsMaxRowSize.
using New = gco::Slot<6, FFsTiffP2*(GcoClass*, FFs* stream, int32_t columns, int32_t colors,
                                    int32_t bitsPerComponent, uint32_t mode)>;
}
inline FFsTiffP2* FFsTiffP2New(FFs* stream, int32_t columns, int32_t colors,
                               int32_t bitsPerComponent, uint32_t mode) {
  return gco::ccall<FFsTiffP2Cls::New>(FFsTiffP2Bind(), stream, columns, colors,
                                       bitsPerComponent, mode);
}

// ----- PNG writer ---------------------------------------------------------------------------

// Writes each buffer-full (8192 bytes) as one chunk of the current type:
// length, type, data, CRC-32 of type and data.
struct FFsPngChunk {
  using Super = FFsFilter;
  FFsFilter super;
  uint8_t Type[4];
};
GCO_DECLARE_CLASS(FFsPngChunk);
GCO_SLOT_COUNTS(FFsPngChunk, 22, 6);
namespace FFsPngChunkOp {
using SetType = gco::Slot<23, void(FFsPngChunk*, const char* type)>;
}
// FFsFilter.NewWithBuffer (target, FFS_WRITE, null, 8192) on FFsPngChunk.
FFsPngChunk* FFsPngChunkNew(FFs* target);
template <class T>
inline void FFsPngChunkSetType(T* c, const char* type) {
  gco::vcall<FFsPngChunkOp::SetType>(c, type);
}

// An RGB PNG file: rows written to it become the "IDAT" data (through a PNG
// predictor encoder and a Flate encoder); Close writes "IEND". Its File is
// the predictor stream.
struct FFsPngFile {
  using Super = FFsFilter;
  FFsFilter super;
  FFs* Target;          // one use held
  FFsPngChunk* Chunks;  // one use held
};
GCO_DECLARE_CLASS(FFsPngFile);
namespace FFsPngFileCls {
// Mode must be writable (fatal otherwise); RangeCheck / LimitCheck for
// unusable sizes; null when the Flate encoder cannot start.
using New = gco::Slot<6, FFsPngFile*(GcoClass*, FFs* target, int32_t width, int32_t height,
                                     int32_t colors, int32_t bitDepth, int32_t writeSignature,
                                     uint32_t mode)>;
}
inline FFsPngFile* FFsPngFileNew(FFs* target, int32_t width, int32_t height, int32_t colors,
                                 int32_t bitDepth, int32_t writeSignature, uint32_t mode) {
  return gco::ccall<FFsPngFileCls::New>(FFsPngFileBind(), target, width, height, colors, bitDepth,
                                        writeSignature, mode);
}
