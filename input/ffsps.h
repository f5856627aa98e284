// The interpreter's input preparation: every document the interpreter runs,
// and every file `run` opens, passes through FFSPS_NewOn, which looks at the
// first bytes and removes what wraps the PostScript program:
//
//   C5 D0 D3 C6 ...        DOS EPS binary header: the PostScript section alone
//   CD CA 10 ...           a printer's packet stream (FFsCanon): the data packets
//   EF BB BF               UTF-8 byte-order mark: dropped
//   80 01 ...              Type 1 font in PFB segments: the segments' data joined
//   page > 0               one page cut out of a structured document (PsPag)
//   CR LF TAB space        leading white space: skipped
//   ESC, 01 "M", "@PJL"    a printer job: the FFsTbcp decoder drops universal
//                          exits and, at the job starts they make, job-language
//                          lines and printer command blocks, and decodes the
//                          Tagged Binary protocol
//
// The result is an ordinary readable stream. Lengths read from a wrapper's
// header are checked against the size of the stream in 64 bits: a header
// that points outside the data makes the document unusable (null), never
// a large allocation or a read outside it.
#pragma once

#include <cstdint>

#include "streams/ffs.h"
#include "streams/ffs_file.h"
#include "input/pspag.h"

// ----- FFsTbcp: job wrappers and the Tagged Binary Communications Protocol ----------------

// Protocol states of FFsTbcp.
inline constexpr int32_t kTbcpOffAtJobStart = -1;  // off; "01 M" recognised at a job start
inline constexpr int32_t kTbcpOff = 0;             // off; "01 M" recognised anywhere
inline constexpr int32_t kTbcpOn = 1;              // on: quoted bytes decoded

struct FFsTbcp {
  using Super = FFswEOD;
  FFswEOD super;
  int32_t State;      // kTbcpOffAtJobStart, kTbcpOff or kTbcpOn
  uint32_t JobStart;  // 1 while nothing but white space was decoded since the job began
};
GCO_DECLARE_CLASS(FFsTbcp);
GCO_SLOT_COUNTS(FFsTbcp, 21, 7);

namespace FFsTbcpCls {
// (class, source) -> decoder (one use; it holds one use of the source), or
// null when the source is not readable. The first buffer is filled at once,
// so a malformed start raises IOError here. Seekable when the source is.
using New = gco::Slot<6, FFsTbcp*(GcoClass*, FFs* source)>;
// New, then a buffer of 9 bytes: each refill delivers one decoded byte (or
// one escape sequence), so the decoder takes no more of its source than the
// reader consumed.
using NewByteAtATime = gco::Slot<8, FFsTbcp*(GcoClass*, FFs* source)>;
}  // namespace FFsTbcpCls

inline FFsTbcp* FFsTbcpNew(FFs* source) {
  return gco::ccall<FFsTbcpCls::New>(FFsTbcpBind(), source);
}
inline FFsTbcp* FFsTbcpNewByteAtATime(FFs* source) {
  return gco::ccall<FFsTbcpCls::NewByteAtATime>(FFsTbcpBind(), source);
}

// ----- FFsCanon: the packet stream -------------------------------------------------------

// Receives the value of a value packet (the number of copies).
using FFsCanonCallback = void (*)(void* context, uint32_t value);

// Size of a packet header, and its signature.
inline constexpr int kCanonHeaderSize = 20;

struct FFsCanon {
  using Super = FFswEOD;
  FFswEOD super;
  uint32_t DataLength;  // data bytes of the current data packet
  uint32_t Delivered;   // of them delivered so far
  FFsCanonCallback Callback;
  void* CallbackContext;
  uint32_t FirstData;  // 1 until the first data packet was met
};
GCO_DECLARE_CLASS(FFsCanon);
GCO_SLOT_COUNTS(FFsCanon, 21, 7);

namespace FFsCanonCls {
// (class, source, callback or null, context) -> reader of the data packets'
// contents (one use), or null unless the source is readable and seekable.
// The source is sought to its start.
using New =
    gco::Slot<6, FFsCanon*(GcoClass*, FFs* source, FFsCanonCallback callback, void* context)>;
// (class, bytes, count) -> 1 when the bytes begin CD CA 10; 0 otherwise,
// also for fewer than 3 bytes.
using Sniff = gco::Slot<8, int(GcoClass*, const uint8_t* bytes, int64_t count)>;
}  // namespace FFsCanonCls

inline FFsCanon* FFsCanonNew(FFs* source, FFsCanonCallback callback, void* context) {
  return gco::ccall<FFsCanonCls::New>(FFsCanonBind(), source, callback, context);
}
inline int FFsCanonSniff(const uint8_t* bytes, int64_t count) {
  return gco::ccall<FFsCanonCls::Sniff>(FFsCanonBind(), bytes, count);
}

// ----- the input preparation --------------------------------------------------------------

// Prepares a stream for the interpreter. Takes over the caller's use of the
// stream (it is discarded when a wrapper replaces it, on failure and when an
// error is raised) and returns the prepared stream with one use, or null for
// a malformed wrapper (a DOS EPS header or PFB segments pointing outside the
// data). page <= 0 runs the whole document; page > 0 selects that page
// (reduced to the page count) through the given page scanner, or through
// one made here (a document the scanner refuses runs whole). The scanner's
// offsets are positions in the stream as given (a scanner made over the
// same file serves). callback and context go to FFsCanonNew. A stream that
// cannot seek is read through a short look-back (FFsSeekRel): only the
// byte-order mark, leading white space and a printer job are recognised in
// it. Errors of the stream (IOError, Abort) and of the job decoder's first
// refill propagate.
FFs* FFSPS_NewOn(FFs* stream, int32_t page, PsPag* scanner, FFsCanonCallback callback,
                 void* context);
// Opens the file for reading (FFsOSOpen, the search path tried) and
// prepares it; null when it cannot be opened or is malformed. A progress
// function is installed on the file stream. Errors propagate as for
// FFSPS_NewOn.
FFs* FFSPS_New(const char* name, int32_t page, PsPag* scanner, FFsProgressFn progress,
               void* progressData, FFsCanonCallback callback, void* context);
// 1 when the prepared file's first bytes after spaces, TABs, ^D (4) and form
// feeds (12) are "%!"; 0 otherwise, also when the file cannot be opened or
// reading it raises an error (never raises).
int FFSPS_IsValid(const char* name);
