// Streams that connect the byte-stream layer with PostScript objects.
//
// - `FFsEExec`: the eexec cipher of Type 1 fonts. A decoder reads binary or
//   hexadecimal cipher text from its source (the form is told by the first
//   four bytes) and delivers plain text a line at a time, so that it takes
//   little more of its source than the interpreter reads; an encoder writes
//   binary cipher text behind four lead bytes.
// - `FFsProc`: a PostScript procedure as a data source (each refill runs the
//   procedure, which must leave a string; an empty string ends the data) or
//   a data target (each flush hands the data to the procedure in the string
//   it returned last, the PostScript convention for procedure targets).
// - `FFsPsString`: a PostScript string read once, or over and over again.
// - `FFsPsTarget`: a PostScript string as a data target, filled from its
//   start.
//
// PostScript errors raised while a procedure runs travel on as they are;
// the procedure streams raise typecheck for a result that is not a string
// and ioerror when they cannot run or a target string is unusable.
#pragma once

#include <cstdint>

#include "streams/ffs.h"
#include "interp/interp.h"
#include "interp/psobj.h"

struct Exec;

// ----- eexec ---------------------------------------------------------------------------

// The cipher's constants: the key of the eexec section, c1 and c2.
inline constexpr uint16_t kEExecKey = 55665;
inline constexpr uint16_t kEExecC1 = 52845;
inline constexpr uint16_t kEExecC2 = 22719;

// Decrypts one cipher byte with the running key r (and advances it).
// The key stream is computed in unsigned arithmetic modulo 65536 (the
// products do not fit a signed int).
inline uint16_t ps_eexec_next_key(uint8_t cipher, uint16_t r) {
  return static_cast<uint16_t>((uint32_t{cipher} + r) * uint32_t{kEExecC1} + uint32_t{kEExecC2});
}
inline uint8_t ps_eexec_decrypt(uint8_t cipher, uint16_t* r) {
  const auto plain = static_cast<uint8_t>(cipher ^ (*r >> 8));
  *r = ps_eexec_next_key(cipher, *r);
  return plain;
}
// Encrypts one plain byte with the running key r (and advances it).
inline uint8_t ps_eexec_encrypt(uint8_t plain, uint16_t* r) {
  const auto cipher = static_cast<uint8_t>(plain ^ (*r >> 8));
  *r = ps_eexec_next_key(cipher, *r);
  return cipher;
}

struct FFsEExec {
  using Super = FFswEOD;
  FFswEOD super;
  uint32_t Binary;  // input form: 1 binary, 0 hexadecimal
  uint16_t Key;     // the running key r
  uint16_t spare;
};
GCO_DECLARE_CLASS(FFsEExec);
GCO_SLOT_COUNTS(FFsEExec, 21, 7);

namespace FFsEExecCls {
// (class, source) -> a decoder (mode FFS_READ, one use), or null when the
// source is null, not readable, or ends before the four lead bytes. White
// space (TAB, space, LF, CR) before the lead bytes is skipped; four
// hexadecimal digits make the whole section hexadecimal (other characters
// between its digits are skipped). The lead bytes are consumed.
using NewDecoder = gco::Slot<6, FFsEExec*(GcoClass*, FFs* source)>;
// (class, target) -> an encoder (mode FFS_WRITE, one use) whose first four
// plain bytes are zeros (the lead bytes); null for a null or unwritable
// target. Its output is always binary.
using NewEncoder = gco::Slot<8, FFsEExec*(GcoClass*, FFs* target)>;
}  // namespace FFsEExecCls

inline FFsEExec* FFsEExecNewDecoder(FFs* source) {
  return gco::ccall<FFsEExecCls::NewDecoder>(FFsEExecBind(), source);
}
inline FFsEExec* FFsEExecNewEncoder(FFs* target) {
  return gco::ccall<FFsEExecCls::NewEncoder>(FFsEExecBind(), target);
}

// ----- procedure streams ------------------------------------------------------------------

struct FFsProc {
  using Super = FFs;
  FFs super;
  InterpContext* Context;
  PsObject Procedure;
  uint32_t WriteStarted;  // the procedure has handed out its first buffer string
  Exec* Engine;           // clone of the context's engine; null once released
  PsObject Current;       // the string the procedure returned last (target: the buffer string)
  uint8_t* Next;          // source: next unread byte of Current (always drained at once)
  uint32_t Left;          // source: bytes of Current not yet delivered; target: its capacity
  // Beyond the fields above:
  uint32_t Running;       // a run of the procedure is in progress (no re-entry)
  int32_t CurrentLevel;   // save level of Current's storage (0: global or level 0)
  uint32_t CurrentSerial; // serial of that save level when Current was taken
  int32_t ProcLevel;      // the same for the procedure's storage
  uint32_t ProcSerial;
};
GCO_DECLARE_CLASS(FFsProc);

namespace FFsProcCls {
// (class, procedure, context) -> a stream with a 1024-byte buffer whose
// refills and flushes run the procedure; null when the context has no
// engine. Mode stays 0, which is enough for readers; a writer storing into
// its window (an encoder over it) needs FFS_WRITE, which the caller sets
// (the `filter` operator sets the mode of the use it makes). A procedure
// runs only while the interpreter can run it: not while a restore or the
// release of tracked objects is under way, not once the procedure's save
// level is gone, and not from inside its own run (ioerror).
using New = gco::Slot<6, FFsProc*(GcoClass*, const PsObject* procedure, InterpContext* context)>;
}  // namespace FFsProcCls

inline FFsProc* FFsProcNew(const PsObject* procedure, InterpContext* context) {
  return gco::ccall<FFsProcCls::New>(FFsProcBind(), procedure, context);
}

// ----- string streams ------------------------------------------------------------------------

struct FFsPsString {
  using Super = FFs;
  FFs super;
  uint32_t Repeat;  // 1: every refill delivers the whole string again
};
GCO_DECLARE_CLASS(FFsPsString);
GCO_SLOT_COUNTS(FFsPsString, 21, 7);

namespace FFsPsStringCls {
// (class, string, repeat flag) -> a reader (mode FFS_READ, one use) whose
// window is the string's own characters (not copied: the string must
// outlive the stream). Not a string: typecheck. A repeating stream over an
// empty string has no data (its first refill ends them).
using New = gco::Slot<6, FFsPsString*(GcoClass*, const PsObject* string, uint32_t repeat)>;
using NewRepeating = gco::Slot<7, FFsPsString*(GcoClass*, const PsObject* string)>;
using NewOnce = gco::Slot<8, FFsPsString*(GcoClass*, const PsObject* string)>;
}  // namespace FFsPsStringCls

inline FFsPsString* FFsPsStringNew(const PsObject* string, uint32_t repeat) {
  return gco::ccall<FFsPsStringCls::New>(FFsPsStringBind(), string, repeat);
}
inline FFsPsString* FFsPsStringNewRepeating(const PsObject* string) {
  return gco::ccall<FFsPsStringCls::NewRepeating>(FFsPsStringBind(), string);
}
inline FFsPsString* FFsPsStringNewOnce(const PsObject* string) {
  return gco::ccall<FFsPsStringCls::NewOnce>(FFsPsStringBind(), string);
}

// ----- string targets ------------------------------------------------------------------------

// A PostScript string as a data target: writing fills it from its start.
// The stream has a buffer of its own, passed on into the string at every
// flush (and Close) while the string's storage is alive (a restore of its
// save level ends it; so may a stream kept past that restore, closed by
// closefile while a filter still wrote into it). Data beyond the string's
// end, or for a string that is gone, raise IOError there: a write that
// fills the string exactly is no error, one past its end is.
struct FFsPsTarget {
  using Super = FFs;
  FFs super;
  InterpContext* Context;
  PsObject String;        // the target string
  uint32_t Filled;        // characters of it written so far
  int32_t StringLevel;    // save level of its storage (0: global or level 0)
  uint32_t StringSerial;  // serial of that level when the stream was made
  uint32_t Overflowed;    // data went past its end (or it was gone)
};
GCO_DECLARE_CLASS(FFsPsTarget);

namespace FFsPsTargetCls {
// (class, string, context) -> a writer (mode FFS_WRITE, one use). Not a
// string: typecheck; a string without unlimited access: invalidaccess.
using New = gco::Slot<6, FFsPsTarget*(GcoClass*, const PsObject* string, InterpContext* context)>;
}  // namespace FFsPsTargetCls

inline FFsPsTarget* FFsPsTargetNew(const PsObject* string, InterpContext* context) {
  return gco::ccall<FFsPsTargetCls::New>(FFsPsTargetBind(), string, context);
}
