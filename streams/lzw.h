// The variable-width LZW codec of PostScript and TIFF.
//
// The codec knows nothing of streams: it takes bytes and hands its output to
// a callback with a context; it allocates and frees through the two
// functions it is given (rt_alloc_ and rt_free in the filters). It is
// parameterised by the initial and maximum code widths, the clear and end
// codes, the bit order of codes in bytes and the early-change rule (the code
// width grows one code early).
//
// Decoding:  ActDecInit, then ActDecIn as often as wanted (each call decodes
//            at most one code and answers the bytes it consumed, or -1 once
//            the end code has been read), ActDecEnd to free.
// Encoding:  ActEncInit (writes a clear code), ActEncIn, ActEncEnd (writes
//            the last code and the end code, pads the last byte, frees).
//
// Malformed data raise DataError (rt_Error_Throw) out of ActDecIn; the state
// stays valid and must still be freed with ActDecEnd.
#pragma once

#include <cstdint>

// Receives output bytes; the result is ignored.
using ActOutputFn = int64_t (*)(void* context, const uint8_t* bytes, int64_t n);
// Allocates size bytes (null when none can be had); the file and line name
// the caller for the counted allocator.
using ActAllocFn = void* (*)(int64_t size, const char* file, int32_t line);
using ActFreeFn = void (*)(void* block);

struct ActState;

// Limits of the parameters: codes are at most 12 bits wide, so a decoded
// string is never longer than kActMaxString bytes.
constexpr int kActMaxWidth = 12;
constexpr int kActMaxString = (1 << kActMaxWidth) + 1;

// A decoder, or null when the parameters are unusable (widths outside
// 2..12 or decreasing, clear code outside 1..256, end code not above the
// clear code, codes that do not fit the initial width) or memory is short.
ActState* ActDecInit(ActOutputFn output, void* context, ActAllocFn allocate, ActFreeFn free,
                     int initialWidth, int maximumWidth, int clearCode, int endCode,
                     int lowBitFirst, int earlyChange);
// Decodes at most one code from bytes[0, n): first hands out the string of
// the code decoded by the previous call. Answers the bytes consumed (bits
// of a partial code are kept), or -1 once the end code has been seen.
int64_t ActDecIn(ActState* state, const uint8_t* bytes, int64_t n);
// Peeks at the next code when no string is waiting: the number of bytes to
// skip when it is the end code (the decoder then counts as ended), else 0.
int64_t ActDecCheckEOD(ActState* state, const uint8_t* bytes, int64_t n);
// 1 while the string of the last decoded code has not been handed out.
int ActDecWaiting(const ActState* state);
// Frees a decoder, or an encoder without writing anything more (null is
// fine).
void ActDecEnd(ActState* state);

// An encoder (most significant bit first only: lowBitFirst is a fatal
// assertion "assert: !lsb"), or null for unusable parameters (as for the
// decoder; the clear code must be 256 so that every byte has a code) or when
// memory is short. Writes the clear code at once.
ActState* ActEncInit(ActOutputFn output, void* context, ActAllocFn allocate, ActFreeFn free,
                     int initialWidth, int maximumWidth, int clearCode, int endCode,
                     int lowBitFirst, int earlyChange);
// Encodes bytes[0, n); answers n. Every complete output byte has been handed
// to the callback when it returns.
int64_t ActEncIn(ActState* state, const uint8_t* bytes, int64_t n);
// Writes the pending code and the end code, hands out the last byte padded
// with zero bits, frees the state.
void ActEncEnd(ActState* state);
