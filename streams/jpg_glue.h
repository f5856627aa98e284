// The glue between the DCT filters and libjpeg (the 6.2 interface of
// libjpeg-turbo): it owns the libjpeg objects, serves libjpeg's source and
// destination managers from a table of client callbacks, turns libjpeg's
// fatal errors into runtime errors and hands whole and partial scanlines to
// the caller.
//
// libjpeg's messages (warnings and the text of a fatal error) go to the
// runtime's warning channel. Its memory is its own (its memory back end
// cannot be replaced); what it may use is capped (kJpgMaxMemory) and it has
// no temporary-file backing store, so an image needing more fails with
// DataError instead of spilling to disk.
//
// Errors: the callbacks may raise runtime errors (or fatal failures); the
// glue never lets one cross libjpeg. It stops libjpeg, destroys the libjpeg
// object and raises the callback's error again from its own frame. libjpeg's
// own fatal errors raise DataError from a decoder, Failure from an encoder.
// After any error the state only answers Failure (decoding) or nothing
// (encoding) and must still be released with JpgDecEnd / JpgDecAbort /
// JpgEncEnd / JpgEncAbort.
#pragma once

#include <cstdint>

// The client callbacks, in this order.
struct JpgCallbacks {
  // Memory of the glue state itself (the runtime allocator in the filters).
  void* (*allocate)(int64_t size, const char* file, int32_t line);
  void (*release)(void* block);
  // Decoding. findStart: the first bytes of the JPEG data (the source
  // skipped up to its first 0xFF byte), null / 0 when there are none.
  const uint8_t* (*findStart)(void* context, int64_t* length);
  // The window given out before is used up: refill the source and return
  // its new window (null / 0 at its end).
  const uint8_t* (*getInput)(void* context, int64_t* length);
  // libjpeg has finished: the first byte it did not take (null when it
  // took everything handed out).
  void (*endInput)(void* context, const uint8_t* position);
  // Encoding. startOutput: a write window of *room > 0 bytes.
  uint8_t* (*startOutput)(void* context, int64_t* room);
  // The window given out before is full: commit it whole, return the next.
  uint8_t* (*moreOutput)(void* context, int64_t* room);
  // Encoding has finished: position is one past the last byte written.
  // The encoder also commits what it wrote this way at the end of every
  // call, and asks startOutput for the target's window afresh at the start
  // of the next one, so it never keeps a pointer into the target between
  // calls.
  void (*endOutput)(void* context, uint8_t* position);
  // Decoding, optional (null: libjpeg keeps the window it was given between
  // calls): the source's current window, not refilled (null at its end or
  // when closed). Asked before every decoding call: when it is not the
  // window libjpeg was given last, somebody else has read, refilled or
  // closed the source, and decoding goes on from the window as it is.
  const uint8_t* (*peekInput)(void* context, int64_t* length);
  // Optional (null: no limit): asked before libjpeg's large working memory
  // (the coefficient buffer of a multi-scan image, the row buffers) is
  // allocated, with the bytes needed; false refuses the image (LimitCheck).
  // What it grants is the client's to count until the state is freed.
  bool (*reserve)(void* context, int64_t bytes);
};

// Limits on what a document can make the decoder or encoder allocate.
constexpr int64_t kJpgMaxSamples = int64_t{1} << 28;  // width x height x components
constexpr int64_t kJpgMaxMemory = int64_t{1} << 30;   // libjpeg's own working memory
// What libjpeg may take beside the working memory granted through
// JpgCallbacks::reserve (its records, tables and small pools).
constexpr int64_t kJpgFixedMemory = int64_t{8} << 20;

struct JpgState;

// A decoder over the callbacks, or null when memory is short. Nothing is
// read until the first JpgInfo or JpgDecGetN.
JpgState* JpgDecInit(void* context, const JpgCallbacks* callbacks);
// Reads the header when that has not happened yet and reports the output
// size: 1, or 0 when no image header could be read (the decoder is then
// dead; the reason went to the warning channel).
int JpgInfo(JpgState* state, uint32_t* width, uint32_t* height, uint32_t* components);
// Delivers up to n bytes of decoded rows (interleaved components, 8 bits);
// fewer only at the end of the image. Raises DataError for corrupt data,
// LimitCheck for an image larger than kJpgMaxSamples or a progressive file
// of more than 500 scans or of more decoding work than 40 passes over the
// image (at least 2^26 blocks), LimitCheck when the working memory is
// refused, Failure when there is no image (or after an
// earlier error).
int64_t JpgDecGetN(JpgState* state, uint8_t* buffer, int64_t n);
// 1 when every scanline has been read and delivered.
int JpgDecAtEOD(JpgState* state);
// Aborts the decompression and forgets the header; the next call starts
// over with a new header from findStart.
void JpgDecReset(JpgState* state);
// Abort and free (no more input is read). Null is fine.
void JpgDecAbort(JpgState* state);
// When every scanline was read: finishes (reads up to the end-of-image
// marker and hands the read position back through endInput); otherwise
// aborts. Frees the state in any case; may raise the error of finishing.
void JpgDecEnd(JpgState* state);

// An encoder writing a JPEG of the given size through the output callbacks
// (written at once: the tables and frame header). Colour space by
// components: 1 gray, 3 RGB, 4 CMYK, others unspecified. Quality 0 keeps
// libjpeg's default tables, else 1..100 with baseline tables. Raises
// RangeCheck for sizes below 1, LimitCheck above the JPEG limits
// (65500 pixels, 10 components, kJpgMaxSamples), Failure when libjpeg fails;
// null when memory is short.
JpgState* JpgEncInit(void* context, const JpgCallbacks* callbacks, int64_t width, int64_t height,
                     int64_t components, int quality);
// Adds row bytes; each completed row is compressed. Raises Failure after an
// error.
void JpgEncInN(JpgState* state, const uint8_t* bytes, int64_t n);
// Frees without finishing. Null is fine.
void JpgEncAbort(JpgState* state);
// Finishes the JPEG (Failure when rows are missing) and frees the state in
// any case.
void JpgEncEnd(JpgState* state);
