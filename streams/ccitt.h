// Group 3 and Group 4 facsimile coding of bilevel rows (ITU-T T.4 and
// T.6): the plain-function codec and its parameter record.
//
// Rows handed to and from the codec are (Columns + 7) / 8 bytes, the first
// pixel in the most significant bit; inside the codec a 1 bit is white and
// a 0 bit black (the filter above complements the bytes for BlackIs1).
//
// K selects the coding: 0 one-dimensional (modified Huffman), K > 0 mixed
// one- and two-dimensional rows with a tag bit before each row (a one-
// dimensional row at least every K rows), K < 0 two-dimensional only
// (Group 4). The decoder accepts end-of-line codes before any row whether
// or not EndOfLine is set, so it reads what the encoder writes for every
// combination of K, EndOfLine, EncodedByteAlign and EndOfBlock.
#pragma once

#include <cstddef>
#include <cstdint>

// The parameters of the CCITTFax filters, in this order.
struct CcittParams {
  int32_t Uncompressed;      // bool: the encoder may use uncompressed mode
  int32_t K;
  int32_t EndOfLine;         // bool: end-of-line codes before each row
  int32_t EncodedByteAlign;  // bool: rows start on byte boundaries
  int32_t Columns;           // pixels per row
  int32_t Rows;              // rows to decode; 0 = until the data end
  int32_t EndOfBlock;        // bool: the data end with an end-of-block pattern
  int32_t BlackIs1;          // bool: 1 bits are black in the filter's rows
};
static_assert(sizeof(CcittParams) == 32);
static_assert(offsetof(CcittParams, Columns) == 16 && offsetof(CcittParams, BlackIs1) == 28);

// The widest row the codec accepts; wider ones are refused (limitcheck).
constexpr int64_t kCitMaxColumns = int64_t{1} << 20;

// A zero-filled block of size bytes, or null (file and line name the caller
// for the counted allocator); and its release.
using CitAllocFn = void* (*)(int64_t size, const char* file, int32_t line);
using CitFreeFn = void (*)(void* block);
// Decoder output: one complete row of (Columns + 7) / 8 bytes. Answer
// nonzero to take it; 0 refuses it, and the same row is offered again at
// the next CitDecIn.
using CitRowFn = int (*)(void* context, const uint8_t* row, int64_t length);
// Encoder output: encoded bytes.
using CitOutFn = void (*)(void* context, const uint8_t* bytes, int64_t length);

struct CitDecoder;
struct CitEncoder;

// A decoder, or null when Columns is outside 1..kCitMaxColumns, Rows is
// negative or memory cannot be had. EncodedByteAlign is ignored when
// EndOfLine is set (the zero bits before each end-of-line code are then
// fill), Rows when EndOfBlock is set.
CitDecoder* CitDecInit(CitRowFn emit, void* context, CitAllocFn allocate, CitFreeFn release,
                       int32_t K, int32_t EndOfLine, int32_t EndOfBlock,
                       int32_t EncodedByteAlign, int32_t Columns, int32_t Rows);
// Decodes from n bytes (n = 0 means the input has ended) and offers each
// completed row to the callback. Answers the bytes consumed, or -1 once the
// decoding is done (Rows delivered, the end-of-block pattern met, the input
// ended, or a malformed code). Throws DataError for a two-dimensional code
// that places a changing element before the current position; the decoder
// is done after that.
int64_t CitDecIn(CitDecoder* decoder, const uint8_t* bytes, int64_t n);
// Looks at the next row start without consuming: answers 1 when the data
// are done there (the end-of-block pattern lies within the n bytes, which
// then counts as consumed; *skip receives the bytes to skip), else 0.
int CitDecCheckEOD(CitDecoder* decoder, const uint8_t* bytes, int64_t n, int64_t* skip);
// Frees the decoder; null is fine.
void CitDecEnd(CitDecoder* decoder);

// An encoder, or null when Columns is outside 1..kCitMaxColumns or memory
// cannot be had. For K >= 1 each row carries a tag bit (K = 1: every row
// one-dimensional).
CitEncoder* CitEncInit(CitOutFn out, void* context, CitAllocFn allocate, CitFreeFn release,
                       int32_t K, int32_t Uncompressed, int32_t EndOfLine, int32_t EndOfBlock,
                       int32_t EncodedByteAlign, int32_t Columns);
// Collects row bytes; every completed row is encoded and its complete bytes
// handed to the output. Answers n.
int64_t CitEncIn(CitEncoder* encoder, const uint8_t* bytes, int64_t n);
// Writes the end-of-block pattern when asked, pads the last byte with zero
// bits, hands it out and frees the encoder. An incomplete last row is
// dropped. Null is fine.
void CitEncEnd(CitEncoder* encoder);
// Frees the encoder without writing anything more (after a failed write).
// Null is fine.
void CitEncFree(CitEncoder* encoder);

// ----- the CCITTFaxDecode / CCITTFaxEncode filter ----------------------------------

#include "streams/ffs.h"

// A fax decoder (reading) or encoder (writing) over the codec. Its buffer
// holds two rows; BlackIs1 complements the rows on the filter's side.
struct FFsCcitt {
  using Super = FFswEOD;
  FFswEOD super;
  CitDecoder* Decoder;  // reader's codec, null once released
  CitEncoder* Encoder;  // writer's codec, null once released
  uint32_t BlackIs1;
  CcittParams Params;   // copy of the parameters
};
GCO_DECLARE_CLASS(FFsCcitt);
GCO_SLOT_COUNTS(FFsCcitt, 22, 7);

namespace FFsCcittOp {
// The filter's copy of its parameters (lent).
using Params = gco::Slot<23, const CcittParams*(FFsCcitt*)>;
}  // namespace FFsCcittOp
namespace FFsCcittCls {
// (class, stream, params, mode): Columns 0 in the caller's record becomes
// 1728. Raises RangeCheck for negative Columns or Rows, LimitCheck for
// Columns above kCitMaxColumns; null when the codec cannot be made.
using New = gco::Slot<6, FFsCcitt*(GcoClass*, FFs* stream, CcittParams* params, uint32_t mode)>;
// The stream when it is a fax filter, else null.
using Cast = gco::Slot<8, FFsCcitt*(GcoClass*, FFs* stream)>;
}  // namespace FFsCcittCls

inline FFsCcitt* FFsCcittNew(FFs* stream, CcittParams* params, uint32_t mode) {
  return gco::ccall<FFsCcittCls::New>(FFsCcittBind(), stream, params, mode);
}
template <class T>
inline FFsCcitt* FFsCcittCast(T* stream) {
  return gco::ccall<FFsCcittCls::Cast>(FFsCcittBind(),
                                        stream ? gco::Up<FFs>(stream) : nullptr);
}
inline const CcittParams* FFsCcittParams(FFsCcitt* f) { return gco::vcall<FFsCcittOp::Params>(f); }

// The filter operator's defaults: K 0, Columns 1728, EndOfBlock true, the
// rest false.
inline CcittParams CcittDefaultParams() { return CcittParams{0, 0, 0, 0, 1728, 0, 1, 0}; }
