// Byte streams: the one stream abstraction of the library.
//
// A stream (`FFs`) owns a byte buffer and exposes two windows on it:
//
//   read window   [ReadPtr, ReadLimit)   readers take bytes straight out of
//                                        it and call FillBuffer only when it
//                                        is empty; ReadPtr == null means the
//                                        end of data has been reached
//   write window  [WritePtr, WriteLimit) writers store straight into it and
//                                        call FlushBuffer when it is full
//
// Everything else (Read, Write, line reading, copying, formatted output) is
// built on those two refill operations, so a new kind of stream implements
// FillBuffer (reading) and/or FlushBuffer (writing) and inherits the rest.
//
// Contracts every stream keeps:
// - FillBuffer returns nonzero after setting a new window (ReadPtr = start of
//   the new data, ReadLimit = its end; the window may be empty, and readers
//   then call it again), or 0 after setting ReadPtr to null at the end of
//   data. Once ReadPtr is null it keeps answering 0; only a successful Seek
//   makes the stream readable again.
// - FlushBuffer hands [Buffer, WritePtr) on, sets WritePtr back to Buffer,
//   answers 0 when the window was empty and nonzero otherwise, and always
//   leaves room in the write window.
// - Failures are thrown as stream errors (FFsError codes, which are the
//   standard codes); internal misuse is a fatal assertion.
//
// Filters (`FFsFilter`) read from or write to another stream, `File`, on
// which they hold one use. A filter reads its source through the source's
// read window (FFS_Refill) and stores its advanced pointer back with
// FFsFilter_SetInput; it writes through the target's write window
// (FFS_MakeRoom) and stores the pointer back with FFsFilter_SetOutput.
// `FFswEOD` is the base of decoders with an end of data of their own.
//
// Declaring a stream class (all stream classes carry FFsClassData, the
// default buffer size, as class data):
//
//   struct FFsHex { using Super = FFswEOD; FFswEOD super; uint32_t Column; };
//   GCO_DECLARE_CLASS(FFsHex);
//   ...
//   FFS_CLASS(FFsHex, {
//       .instance = {gco::slot<FFsOp::Close, FFsHex_Close>(),
//                    gco::slot<FFsOp::FillBuffer, FFsHex_FillBuffer>(),
//                    gco::slot<FFsOp::FlushBuffer, FFsHex_FlushBuffer>()},
//       .klass = {},
//   })
//
// A constructor on class c: `XxxBind_C(c)`, then `FFsFilterMake<Xxx>(c,
// source, mode)` (or `FFsMake<Xxx>` for a plain stream), fill the fields.
//
// Closing and releasing: discarding the last use of a stream closes it
// first (while every field of every subclass is still intact; errors of
// that close are dropped), then runs the Destroy chain. An override of
// Close that releases resources (a codec) must release them even when its
// flush raises an error, or release them again in Destroy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/gco.h"
#include "runtime/rt_error.h"

// ----- mode bits and seek origins ---------------------------------------------

inline constexpr uint32_t FFS_READ = 1;      // the stream can be read
inline constexpr uint32_t FFS_WRITE = 2;     // the stream can be written
inline constexpr uint32_t FFS_APPEND = 4;    // writes go to the end of a file
inline constexpr uint32_t FFS_TRUNCATE = 8;  // a file is created or truncated
inline constexpr uint32_t FFS_RANDOM = 16;   // the stream can seek

inline constexpr int FFS_BEGIN = 0;
inline constexpr int FFS_CURRENT = 1;
inline constexpr int FFS_END = 2;

// Largest buffer a stream may be given, and largest block a memory stream
// grows to; sizes above raise LimitCheck / OutOfMemory.
inline constexpr uint64_t kFFsMaxBufferSize = uint64_t{1} << 30;
inline constexpr uint64_t kFFsBufMaxSize = uint64_t{1} << 30;

// Progress callback of file streams and masks: (percent, data) -> nonzero
// to stop (the stream then raises Abort).
using FFsProgressFn = int (*)(int32_t percent, void* data);

// ----- the stream record -------------------------------------------------------

// Values of FFs::Closed other than 0. A stream closes itself at the end of
// its data (decoders do) or is closed by whoever holds it; the holder may
// mark a close of its own (closefile) so that later reads know it from an
// end of data.
inline constexpr uint32_t kFFsClosed = 1;
inline constexpr uint32_t kFFsClosedByOwner = 2;

struct FFs {
  using Super = Generic;
  Generic super;
  uint32_t Mode;        // FFS_READ | FFS_WRITE | ... ; set by the constructor's caller
  uint32_t Closed;      // 0 while open; kFFsClosed after Close (kFFsClosedByOwner
                        // when its owner closed it on purpose), never cleared
  uint8_t* Buffer;      // the buffer; null after Close freed an owned one
  uint64_t BufferSize;  // bytes in Buffer
  uint32_t OwnsBuffer;  // 1: allocated by the stream, freed at Close
  uint16_t BusyCount;   // operations of this stream in progress (see "busy streams")
  uint16_t BusyCallout; // the call-out depth at which the first of them began
  uint8_t* ReadPtr;     // next byte to read; null at the end of data
  uint8_t* ReadLimit;   // one past the read window
  uint8_t* WritePtr;    // next free byte of the write window
  uint8_t* WriteLimit;  // one past the write window
};
static_assert(offsetof(FFs, Mode) == 24);
static_assert(offsetof(FFs, Buffer) == 32);
static_assert(offsetof(FFs, BufferSize) == 40);
static_assert(offsetof(FFs, BusyCount) == 52);
static_assert(offsetof(FFs, ReadPtr) == 56);
static_assert(offsetof(FFs, WriteLimit) == 80);
static_assert(sizeof(FFs) == 88);
static_assert(std::is_standard_layout_v<FFs> && std::is_trivially_copyable_v<FFs>);

// Class data of every stream class: the default buffer size (1024 unless a
// class says otherwise). Classes with more class data start it with this.
struct FFsClassData {
  uint32_t defaultBufferSize;
};

// Defines a stream class with the default buffer size 1024.
#define FFS_CLASS(Xxx, ...) \
  GCO_CLASS_WITH_DATA(Xxx, FFsClassData, (FFsClassData{1024}), __VA_ARGS__)
// Defines a stream class with its own class data; DataT starts with an
// FFsClassData member.
#define FFS_CLASS_WITH_DATA(Xxx, DataT, init, ...) \
  GCO_CLASS_WITH_DATA(Xxx, DataT, init, __VA_ARGS__)

// The default buffer size of a stream class (1024 for a class without
// stream class data).
uint32_t FFs_DefaultBufferSize(GcoClass* c);

GCO_DECLARE_CLASS(FFs);
GCO_SLOT_COUNTS(FFs, 21, 5);

// Instance slots of FFs (2 to 5 are Generic's: Destroy, Use, Discard, Clone).
namespace FFsOp {
using Destroy = GenericOp::Destroy;
using Clone = GenericOp::Clone;
using GetBase = gco::Slot<6, FFs*(FFs*)>;
using SetBase = gco::Slot<7, FFs*(FFs*, FFs* newBase)>;
using GetSource = gco::Slot<8, FFs*(FFs*)>;
using Read = gco::Slot<9, int64_t(FFs*, void* buffer, int64_t n)>;
using Write = gco::Slot<10, int64_t(FFs*, const void* bytes, int64_t n)>;
using Close = gco::Slot<11, void(FFs*)>;
using IsOpen = gco::Slot<12, int(FFs*)>;
using ReadUntil = gco::Slot<13, int64_t(FFs*, void* buffer, int64_t n, const uint8_t* stops,
                                        int32_t stopCount, int32_t* stopByte)>;
using WriteString = gco::Slot<14, int64_t(FFs*, const char* text)>;
using CopyTo = gco::Slot<15, int64_t(FFs*, FFs* destination)>;
using Flush = gco::Slot<16, int(FFs*)>;
using Reset = gco::Slot<17, void(FFs*)>;
using Seek = gco::Slot<18, int(FFs*, int64_t offset, int origin)>;
using Tell = gco::Slot<19, int64_t(FFs*)>;
using GetSize = gco::Slot<20, int64_t(FFs*)>;
using FillBuffer = gco::Slot<21, int(FFs*)>;
using FlushBuffer = gco::Slot<22, int(FFs*)>;
}  // namespace FFsOp

// Class slots of FFs.
namespace FFsCls {
using FactoryInit = GenericCls::FactoryInit;
using FactoryDone = GenericCls::FactoryDone;
// (class, buffer or null, size or 0) -> a new open stream of the class with
// one use; a null buffer becomes an owned block of the size (the class's
// default when 0). Mode stays 0. Raises LimitCheck above kFFsMaxBufferSize.
using NewWithBuffer = gco::Slot<6, FFs*(GcoClass*, void* buffer, uint64_t size)>;
}  // namespace FFsCls

// ----- busy streams ------------------------------------------------------------
//
// A stream operation may call out to PostScript (a procedure source or
// target runs in the middle of a refill or a flush), and that PostScript
// may reach the streams whose operations are still in progress below it.
// Every typed caller that changes a stream's state marks the stream busy
// for its duration; a call-out raises the call-out depth (FFsCallout), so
// an operation that meets a stream made busy at a shallower depth is a
// re-entry from inside a call-out and raises IOError before it touches the
// stream. Nested operations of one call-out (a filter's Close flushing
// itself, Read refilling) are not re-entries.

// The current call-out depth (0 outside every call-out).
uint32_t FFsCalloutDepth();
// Raises the call-out depth for a scope: code that runs PostScript from
// inside a stream operation holds one while it runs.
class FFsCallout {
 public:
  FFsCallout();
  ~FFsCallout();
  FFsCallout(const FFsCallout&) = delete;
  FFsCallout& operator=(const FFsCallout&) = delete;
};
// IOError: the stream is busy below a running call-out.
[[noreturn]] void FFS_BusyError();
// True when an operation in progress below the running call-out holds the
// stream (working on it now would re-enter that operation).
inline bool FFS_IsBusy(const FFs* s) {
  return s->BusyCount != 0 && s->BusyCallout != static_cast<uint16_t>(FFsCalloutDepth());
}
// True when the stream or one below it (its source or target, down the
// chain) is busy.
bool FFS_IsBusyChain(FFs* s);

// Marks a stream busy for a scope; raises IOError on a re-entry.
class FFsBusy {
 public:
  template <class T>
  explicit FFsBusy(T* t) : s_(gco::Up<FFs>(t)) {
    const auto depth = static_cast<uint16_t>(FFsCalloutDepth());
    if (s_->BusyCount == 0)
      s_->BusyCallout = depth;
    else if (s_->BusyCallout != depth)
      FFS_BusyError();
    ++s_->BusyCount;
  }
  ~FFsBusy() { --s_->BusyCount; }
  FFsBusy(const FFsBusy&) = delete;
  FFsBusy& operator=(const FFsBusy&) = delete;

 private:
  FFs* s_;
};

// ----- typed callers (the only readers of the method table) --------------------
// Each accepts a pointer to FFs or to any stream subclass.

// The innermost stream of a filter chain; a plain stream answers itself.
template <class T>
inline FFs* FFsGetBase(T* s) {
  return gco::vcall<FFsOp::GetBase>(s);
}
// Replaces the innermost stream and returns the old one; no use counts
// change (the caller takes over the old stream's use and gives up one of
// the new one's). Fatal on a plain stream.
template <class T>
inline FFs* FFsSetBase(T* s, FFs* b) {
  FFsBusy busy(s);
  return gco::vcall<FFsOp::SetBase>(s, b);
}
// The stream a filter works on (lent); null for a plain stream.
template <class T>
inline FFs* FFsGetSource(T* s) {
  return gco::vcall<FFsOp::GetSource>(s);
}
// Copies up to n bytes; fewer only at the end of data. n <= 0 answers 0.
template <class T>
inline int64_t FFsRead(T* s, void* buffer, int64_t n) {
  FFsBusy busy(s);
  return gco::vcall<FFsOp::Read>(s, buffer, n);
}
// Writes n bytes; answers n (failures are raised). A stream without
// FFS_WRITE raises IOError; a closed one is a fatal assertion.
template <class T>
inline int64_t FFsWrite(T* s, const void* bytes, int64_t n) {
  FFsBusy busy(s);
  return gco::vcall<FFsOp::Write>(s, bytes, n);
}
// Closes (idempotent); a writer flushes first and may raise its errors.
template <class T>
inline void FFsClose(T* s) {
  FFsBusy busy(s);
  gco::vcall<FFsOp::Close>(s);
}
template <class T>
inline int FFsIsOpen(T* s) {
  return gco::vcall<FFsOp::IsOpen>(s);
}
// Copies bytes up to (not including) the first stop byte, at most n. A
// negative stopCount means |stopCount| stop bytes plus every byte 128..159.
// *stopByte (may be null) receives the stop byte met, or -1.
template <class T>
inline int64_t FFsReadUntil(T* s, void* buffer, int64_t n, const uint8_t* stops, int32_t stopCount,
                            int32_t* stopByte) {
  FFsBusy busy(s);
  return gco::vcall<FFsOp::ReadUntil>(s, buffer, n, stops, stopCount, stopByte);
}
template <class T>
inline int64_t FFsWriteString(T* s, const char* text) {
  FFsBusy busy(s);
  return gco::vcall<FFsOp::WriteString>(s, text);
}
// Writes every remaining byte to destination; answers the count.
template <class T>
inline int64_t FFsCopyTo(T* s, FFs* destination) {
  FFsBusy busy(s);
  return gco::vcall<FFsOp::CopyTo>(s, destination);
}
template <class T>
inline int FFsFlush(T* s) {
  FFsBusy busy(s);
  return gco::vcall<FFsOp::Flush>(s);
}
template <class T>
inline void FFsReset(T* s) {
  FFsBusy busy(s);
  gco::vcall<FFsOp::Reset>(s);
}
// 1 on success; raises AbstractMethod when the stream cannot seek.
template <class T>
inline int FFsSeek(T* s, int64_t offset, int origin) {
  FFsBusy busy(s);
  return gco::vcall<FFsOp::Seek>(s, offset, origin);
}
// The position, or -1 when the stream has none.
template <class T>
inline int64_t FFsTell(T* s) {
  return gco::vcall<FFsOp::Tell>(s);
}
// The total size; raises AbstractMethod when it cannot be known.
template <class T>
inline int64_t FFsGetSize(T* s) {
  FFsBusy busy(s);
  return gco::vcall<FFsOp::GetSize>(s);
}
template <class T>
inline int FFsFillBuffer(T* s) {
  FFsBusy busy(s);
  return gco::vcall<FFsOp::FillBuffer>(s);
}
template <class T>
inline int FFsFlushBuffer(T* s) {
  FFsBusy busy(s);
  return gco::vcall<FFsOp::FlushBuffer>(s);
}
// An independent reader from the current position (a new use), or null when
// the stream cannot be cloned.
template <class T>
inline FFs* FFsClone(T* s) {
  return reinterpret_cast<FFs*>(gco::vcall<FFsOp::Clone>(gco::AsGeneric(s)));
}
// FFs.NewWithBuffer through class c's slot 6 (c must not have replaced it).
inline FFs* FFsNewWithBuffer(GcoClass* c, void* buffer, uint64_t size) {
  return gco::ccall<FFsCls::NewWithBuffer>(c, buffer, size);
}

// ----- mode tests ---------------------------------------------------------------

// Any stream subclass pointer as a read-only FFs.
template <class T>
inline const FFs* FFsView(const T* s) {
  static_assert(gco::IsKindOf<T, FFs>(), "not a stream");
  return reinterpret_cast<const FFs*>(s);
}
template <class T>
inline bool FFS_IsRead(const T* s) {
  return (FFsView(s)->Mode & FFS_READ) != 0;
}
template <class T>
inline bool FFS_IsWrite(const T* s) {
  return (FFsView(s)->Mode & FFS_WRITE) != 0;
}
template <class T>
inline bool FFS_IsRandom(const T* s) {
  return (FFsView(s)->Mode & FFS_RANDOM) != 0;
}
// Readable and seekable and not writable (Mode & 19 == 17).
template <class T>
inline bool FFS_IsSeekableRead(const T* s) {
  return (FFsView(s)->Mode & (FFS_READ | FFS_WRITE | FFS_RANDOM)) == (FFS_READ | FFS_RANDOM);
}

// ----- the hot path: window access ------------------------------------------------

// Slow halves of the inline helpers below.
bool FFS_RefillSlow(FFs* s);
int FFS_GetByteSlow(FFs* s);
void FFS_PutByteSlow(FFs* s, uint8_t byte);
int64_t FFS_MakeRoomSlow(FFs* s);

// Makes the read window non-empty: true when [ReadPtr, ReadLimit) holds at
// least one byte, false at the end of data. Calls FillBuffer only when the
// window is empty.
template <class T>
inline bool FFS_Refill(T* t) {
  FFs* s = gco::Up<FFs>(t);
  if (s->ReadPtr && s->ReadPtr < s->ReadLimit) return true;
  return FFS_RefillSlow(s);
}
// The next byte, or -1 at the end of data.
template <class T>
inline int FFS_GetByte(T* t) {
  FFs* s = gco::Up<FFs>(t);
  if (s->ReadPtr && s->ReadPtr < s->ReadLimit) return *s->ReadPtr++;
  return FFS_GetByteSlow(s);
}
// The next byte without consuming it, or -1 at the end of data.
template <class T>
inline int FFS_PeekByte(T* t) {
  FFs* s = gco::Up<FFs>(t);
  return FFS_Refill(s) ? *s->ReadPtr : -1;
}
// Bytes left in the read window (0 at the end of data).
template <class T>
inline int64_t FFS_Available(const T* t) {
  const FFs* s = FFsView(t);
  return s->ReadPtr ? s->ReadLimit - s->ReadPtr : 0;
}
// Stores one byte, flushing the write window first when it is full (only
// on writable streams).
template <class T>
inline void FFS_PutByte(T* t, uint8_t byte) {
  FFs* s = gco::Up<FFs>(t);
  if (s->WritePtr && s->WritePtr < s->WriteLimit) {
    *s->WritePtr++ = byte;
    return;
  }
  FFS_PutByteSlow(s, byte);
}
// Room in the write window, flushing it first when it is full; always > 0.
template <class T>
inline int64_t FFS_MakeRoom(T* t) {
  FFs* s = gco::Up<FFs>(t);
  if (s->WritePtr && s->WritePtr < s->WriteLimit) return s->WriteLimit - s->WritePtr;
  return FFS_MakeRoomSlow(s);
}
// For FillBuffer implementations: set the window / report the end of data.
template <class T>
inline int FFS_SetWindow(T* t, uint8_t* begin, uint8_t* end) {
  FFs* s = gco::Up<FFs>(t);
  s->ReadPtr = begin;
  s->ReadLimit = end;
  return 1;
}
template <class T>
inline int FFS_EndOfData(T* t) {
  gco::Up<FFs>(t)->ReadPtr = nullptr;
  return 0;
}

// ----- FFs building blocks for subclasses -------------------------------------------

// FFs.NewWithBuffer without going through the class table (for classes
// whose slot 6 is their own constructor).
FFs* FFs_NewWithBuffer(GcoClass* c, void* buffer, uint64_t size);
template <class T>
inline T* FFsMake(GcoClass* c, void* buffer = nullptr, uint64_t size = 0) {
  static_assert(gco::IsKindOf<T, FFs>());
  return reinterpret_cast<T*>(FFs_NewWithBuffer(c, buffer, size));
}

// FFs's own implementations, for overrides that extend them.
void FFs_Destroy(FFs* self);
void FFs_Close(FFs* self);
int FFs_Flush(FFs* self);
int64_t FFs_Read(FFs* self, void* buffer, int64_t n);
int64_t FFs_Write(FFs* self, const void* bytes, int64_t n);
Generic* FFs_Clone(FFs* self);
int64_t FFs_GetSize(FFs* self);

// ----- errors -----------------------------------------------------------------------

// The stream layer's error class: the 22 standard errors in standard order,
// so its codes are the standard codes.
struct FFsError {
  using Super = Error;
  Error super;
};
GCO_DECLARE_CLASS(FFsError);
inline rt_Code FFsError_Code(int k) { return ErrorBase_CodeAt(FFsErrorBind(), k); }
#define FFS_THROW(k) rt_Error_Throw(FFsError_Code(k), __FILE__, __LINE__)
#define FFS_THROW_MSG(k, message) rt_Error_Throw2(FFsError_Code(k), (message), __FILE__, __LINE__)

// ----- filter base ---------------------------------------------------------------------

struct FFsFilter {
  using Super = FFs;
  FFs super;
  FFs* File;  // source (reading) or target (writing); one use held
};
static_assert(offsetof(FFsFilter, File) == 88);
GCO_DECLARE_CLASS(FFsFilter);
GCO_SLOT_COUNTS(FFsFilter, 21, 6);

namespace FFsFilterCls {
// (class, source, mode) = NewWithBuffer (class, source, mode, null, 0).
using New = gco::Slot<6, FFsFilter*(GcoClass*, FFs* source, uint32_t mode)>;
// FFs.NewWithBuffer for the class, File = source (one use taken), Mode = mode.
using NewWithBuffer =
    gco::Slot<7, FFsFilter*(GcoClass*, FFs* source, uint32_t mode, void* buffer, uint64_t size)>;
}  // namespace FFsFilterCls

// FFsFilter.New through class c's slot 6 (for filter classes that inherit it,
// as FFsHex and FFsInvert do). Returns a new use.
inline FFsFilter* FFsFilterNew(GcoClass* c, FFs* source, uint32_t mode) {
  return gco::ccall<FFsFilterCls::New>(c, source, mode);
}
// The same without the class table, for constructors of subclasses.
FFsFilter* FFsFilter_NewWithBuffer(GcoClass* c, FFs* source, uint32_t mode, void* buffer,
                                   uint64_t size);
template <class T>
inline T* FFsFilterMake(GcoClass* c, FFs* source, uint32_t mode, void* buffer = nullptr,
                        uint64_t size = 0) {
  static_assert(gco::IsKindOf<T, FFsFilter>());
  return reinterpret_cast<T*>(FFsFilter_NewWithBuffer(c, source, mode, buffer, size));
}

// Stores a filter's advanced read pointer back into its source; it must lie
// in [Buffer, ReadLimit] of the source, or be null (fatal otherwise).
inline void FFsFilter_SetInput(FFsFilter* self, uint8_t* ibuf) {
  RT_ASSERT(!ibuf || (ibuf >= (self->File)->Buffer && ibuf <= (self->File)->ReadLimit));
  self->File->ReadPtr = ibuf;
}
// Stores a filter's advanced write pointer back into its target; it must
// lie in [Buffer, WriteLimit] of the target, or be null (fatal otherwise).
inline void FFsFilter_SetOutput(FFsFilter* self, uint8_t* obuf) {
  RT_ASSERT(!obuf || (obuf >= (self->File)->Buffer && obuf <= (self->File)->WriteLimit));
  self->File->WritePtr = obuf;
}

// FFsFilter's own implementations, for overrides that extend them.
void FFsFilter_Destroy(FFsFilter* self);
void FFsFilter_Close(FFsFilter* self);
int FFsFilter_Flush(FFsFilter* self);
int64_t FFsFilter_Tell(FFsFilter* self);

// Decoders with an end of data of their own.
struct FFswEOD {
  using Super = FFsFilter;
  FFsFilter super;
  uint32_t AtEOD;  // set once the decoder met its end of data
};
GCO_DECLARE_CLASS(FFswEOD);
// Reader: reads and drops the rest of the filter's data (leaving File after
// the encoded data); writer: FFsFilter's Flush.
int FFswEOD_Flush(FFswEOD* self);

// The filter's source or target, for any filter subclass pointer.
template <class T>
inline FFs*& FFsFile(T* f) {
  return gco::Up<FFsFilter>(f)->File;
}

// ----- free functions on any stream --------------------------------------------------------

// Reads one line ending at LF, CR or CR LF (the ending consumed, not stored).
// Stores at most size - 1 characters and a NUL; later ones are dropped. The
// result counts every character of the line; -1 when the data ended before
// any character.
int64_t FFS_ReadLine(FFs* s, char* buffer, int64_t size);
// Skips input up to and including the first occurrence of s[0..length):
// 1 when found (positioned after it), 0 at the end of data. Reads forward
// only (no seeking). Fatal for a null or empty string.
int FFS_ReadUntilString(FFs* stream, const void* s, int64_t length);
// Copies up to n bytes to destination's Write; stops at the end of data or
// when Write answers 0. Returns n when all were copied, else the count.
int64_t FFS_CopyBytesTo(FFs* s, int64_t n, FFs* destination);
// Formats (runtime printf engine, locale-independent) and writes the text;
// returns its length.
int FFS_printf(FFs* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
int FFS_vprintf(FFs* s, const char* format, va_list args);
// Writes a double as the runtime's real-number text (decimals < 0: 4),
// through format when not null.
void FFS_printd(FFs* s, const char* format, int decimals, double value);
// Reads the whole remaining stream into a new block followed by two NULs;
// *length (may be null) gets the count without the NULs. Takes over one use
// of the stream (discards it). The caller frees the block with rt_free.
uint8_t* FFS_AsData(FFs* s, int64_t* length);

// ----- memory streams ---------------------------------------------------------------------

// A stream over a block of memory: a reader over existing bytes (mode 17),
// or a growable writer (mode 18) whose block can be taken or read back.
// Instances are not counted in the class's live count (they may live in
// caller memory).
struct FFsBuf {
  using Super = FFs;
  FFs super;
  uint32_t Trim;       // Reset and GetData shrink a writer's block to its data
  uint32_t Allocated;  // the block came from the runtime allocator (may be resized)
};
GCO_DECLARE_CLASS(FFsBuf);
GCO_SLOT_COUNTS(FFsBuf, 25, 10);

namespace FFsBufOp {
// Empties the stream and makes it a writer again (the block must be one
// the stream may grow).
using ResetForWrite = gco::Slot<23, void(FFsBuf*)>;
// The block; *length = data size, *position = read position (either may be
// null). A writer first ends its data at WritePtr (and trims). The stream
// keeps pointing at the block.
using GetData = gco::Slot<24, uint8_t*(FFsBuf*, int64_t* length, int64_t* position)>;
// Reallocates the block (1 byte for 0); raises OutOfMemory above
// kFFsBufMaxSize, keeping the old block.
using Resize = gco::Slot<25, void(FFsBuf*, uint64_t size)>;
using SetGrowable = gco::Slot<26, void(FFsBuf*, uint32_t flag)>;
}  // namespace FFsBufOp

namespace FFsBufCls {
using New = gco::Slot<6, FFsBuf*(GcoClass*, const void* data, uint64_t size)>;
using NewWith = gco::Slot<7, FFsBuf*(GcoClass*, uint32_t owns, const void* data, uint64_t size)>;
using NewOwned = gco::Slot<8, FFsBuf*(GcoClass*, void* data, uint64_t size)>;
using NewWriter = gco::Slot<9, FFsBuf*(GcoClass*)>;
using NewOwnedWriter = gco::Slot<10, FFsBuf*(GcoClass*)>;
using NewInPlace = gco::Slot<11, FFsBuf*(GcoClass*, void* memory, uint64_t memorySize,
                                         const void* data, uint64_t size)>;
}  // namespace FFsBufCls

// A reader over data it does not own (data null: a writer).
inline FFsBuf* FFsBufNew(const void* data, uint64_t size) {
  return gco::ccall<FFsBufCls::New>(FFsBufBind(), data, size);
}
// data given: a reader over [data, data + size), owned when owns is 1 (the
// block must then come from rt_alloc). data null: a writer over a new block
// of size bytes (1024 when 0), freed at destruction when owns is 1.
inline FFsBuf* FFsBufNewWith(uint32_t owns, const void* data, uint64_t size) {
  return gco::ccall<FFsBufCls::NewWith>(FFsBufBind(), owns, data, size);
}
// A reader that frees data (from rt_alloc) at destruction.
inline FFsBuf* FFsBufNewOwned(void* data, uint64_t size) {
  return gco::ccall<FFsBufCls::NewOwned>(FFsBufBind(), data, size);
}
// A growable writer whose block the stream never frees: take it with
// GetData and free it with rt_free.
inline FFsBuf* FFsBufNewWriter() { return gco::ccall<FFsBufCls::NewWriter>(FFsBufBind()); }
// A growable writer that frees its block at destruction.
inline FFsBuf* FFsBufNewOwnedWriter() {
  return gco::ccall<FFsBufCls::NewOwnedWriter>(FFsBufBind());
}
// A reader built in caller memory (memorySize >= sizeof(FFsBuf)) over data
// it does not own; fatal for null data.
inline FFsBuf* FFsBufNewInPlace(void* memory, uint64_t memorySize, const void* data,
                                uint64_t size) {
  return gco::ccall<FFsBufCls::NewInPlace>(FFsBufBind(), memory, memorySize, data, size);
}
template <class T>
inline void FFsBufResetForWrite(T* b) {
  gco::vcall<FFsBufOp::ResetForWrite>(b);
}
template <class T>
inline uint8_t* FFsBufGetData(T* b, int64_t* length, int64_t* position) {
  return gco::vcall<FFsBufOp::GetData>(b, length, position);
}
template <class T>
inline void FFsBufResize(T* b, uint64_t size) {
  gco::vcall<FFsBufOp::Resize>(b, size);
}
template <class T>
inline void FFsBufSetGrowable(T* b, uint32_t flag) {
  gco::vcall<FFsBufOp::SetGrowable>(b, flag);
}
// FFsBuf.NewWith on class c without the class table (for subclasses).
FFsBuf* FFsBuf_NewWith(GcoClass* c, uint32_t owns, const void* data, uint64_t size);
void FFsBuf_Reset(FFsBuf* self);

// A new owned reader holding every remaining byte of s.
FFsBuf* FFsBuf_NewFromFFs(FFs* s);
// A new owned reader holding the first n bytes of s (fewer at its end).
FFsBuf* FFsBuf_NewSomeFromFFs(FFs* s, int64_t n);

// Reads a null-terminated array of zero-terminated strings one after
// another (not seekable; the strings are not owned).
struct FFsBufCSA {
  using Super = FFsBuf;
  FFsBuf super;
  const char* const* Next;  // the next string to read
};
GCO_DECLARE_CLASS(FFsBufCSA);
GCO_SLOT_COUNTS(FFsBufCSA, 25, 11);
namespace FFsBufCSACls {
using New = gco::Slot<12, FFsBufCSA*(GcoClass*, const char* const* strings)>;
}
// Null for a null or empty array.
inline FFsBufCSA* FFsBufCSANew(const char* const* strings) {
  return gco::ccall<FFsBufCSACls::New>(FFsBufCSABind(), strings);
}

// ReusableStreamDecode: reads its whole source once, then can be read again
// from the start after every Reset.
struct FFsRsd {
  using Super = FFsBuf;
  FFsBuf super;
  FFs* Source;     // not used after construction; one use dropped at destruction when Release
  int32_t Param1;  // stored, unused
  int32_t Param2;
  uint32_t Release;
};
GCO_DECLARE_CLASS(FFsRsd);
namespace FFsRsdCls {
// (class, source, mode = FFS_READ, 0, 0, release) -> reader. With release
// 1 the stream takes over one use of the source (only when it succeeds).
using New = gco::Slot<6, FFsRsd*(GcoClass*, FFs* source, uint32_t mode, int32_t param1,
                                 int32_t param2, uint32_t release)>;
}  // namespace FFsRsdCls
inline FFsRsd* FFsRsdNew(FFs* source, uint32_t mode, int32_t p1, int32_t p2, uint32_t release) {
  return gco::ccall<FFsRsdCls::New>(FFsRsdBind(), source, mode, p1, p2, release);
}

// ----- views and structural filters -------------------------------------------------------

// Joins byte ranges of a seekable stream into one stream.
struct FFsMask {
  using Super = FFswEOD;
  FFswEOD super;
  uint64_t Count;     // ranges
  uint64_t* Offsets;  // [Count], copies
  uint64_t* Lengths;  // [Count]
  uint64_t* Starts;   // [Count]: first position of each range in the joined stream
  uint64_t Current;   // current range
  uint64_t InRange;   // position inside the current range
  uint64_t Total;     // sum of the lengths
  FFsProgressFn Progress;
  void* ProgressData;
  int32_t LastPercent;
};
GCO_DECLARE_CLASS(FFsMask);
GCO_SLOT_COUNTS(FFsMask, 22, 6);
namespace FFsMaskOp {
using SetProgressCallback = gco::Slot<23, void(FFsMask*, FFsProgressFn fn, void* data)>;
}
namespace FFsMaskCls {
// Null unless n > 0 and the stream is readable and seekable. Raises
// RangeCheck when a range lies beyond 2^63 or the total overflows.
using New = gco::Slot<6, FFsMask*(GcoClass*, FFs* stream, uint64_t n, const uint64_t* offsets,
                                  const uint64_t* lengths)>;
}  // namespace FFsMaskCls
inline FFsMask* FFsMaskNew(FFs* stream, uint64_t n, const uint64_t* offsets,
                           const uint64_t* lengths) {
  return gco::ccall<FFsMaskCls::New>(FFsMaskBind(), stream, n, offsets, lengths);
}
template <class T>
inline void FFsMaskSetProgressCallback(T* m, FFsProgressFn fn, void* data) {
  gco::vcall<FFsMaskOp::SetProgressCallback>(m, fn, data);
}

// An independent, re-readable window on a seekable stream (FFs.Clone's
// result); it never moves its source for other readers.
struct FFsTap {
  using Super = FFsFilter;
  FFsFilter super;
  uint64_t Position;    // source position of ReadLimit
  uint64_t SourceSize;  // fixed at creation
};
GCO_DECLARE_CLASS(FFsTap);
namespace FFsTapCls {
// Fatal unless the stream is seekable for reading; IOError when closed.
using New = gco::Slot<6, FFsTap*(GcoClass*, FFs* stream)>;
}  // namespace FFsTapCls
inline FFsTap* FFsTapNew(FFs* stream) { return gco::ccall<FFsTapCls::New>(FFsTapBind(), stream); }

// Gives a non-seekable stream a look-back of a few bytes. The look-back
// bytes live in the stream's own buffer; the source's buffer is never
// written.
//
// Close, Destroy and Clone give the bytes not yet read back to the source
// (when nobody else has read from it since), so that its next reader gets
// them. A seekable source is sought back over them. A source that cannot
// seek takes back only the bytes still in its window before its read
// pointer: after a seek back across a refill of the source (into bytes of
// an earlier source window), those earlier bytes cannot be returned and
// are lost; the source resumes after them. Readers that give such a
// source on to another reader must not back up across a refill first.
struct FFsSeekRel {
  using Super = FFs;
  FFs super;
  FFs* File;         // the source, one use held (same place as a filter's)
  int32_t LookBack;  // bytes kept before ReadPtr after each refill
  uint64_t Base;     // stream position of ReadLimit
  uint8_t* Saved;    // where reading stopped when the end was reached
  uint32_t FirstRefill;
  // Bookkeeping for giving unread bytes back to the source: our bytes
  // [Linked, ReadLimit) are the source's bytes just before SrcPtr.
  uint8_t* Linked;
  uint8_t* SrcBuffer;
  uint8_t* SrcPtr;
  uint8_t* SrcLimit;
};
static_assert(offsetof(FFsSeekRel, File) == offsetof(FFsFilter, File));
GCO_DECLARE_CLASS(FFsSeekRel);
GCO_SLOT_COUNTS(FFsSeekRel, 21, 6);
namespace FFsSeekRelCls {
// Takes one use of the stream. Raises RangeCheck for a look-back outside
// 0..2^20.
using New = gco::Slot<7, FFsSeekRel*(GcoClass*, FFs* stream, int32_t lookBack)>;
}  // namespace FFsSeekRelCls
inline FFsSeekRel* FFsSeekRelNew(FFs* stream, int32_t lookBack) {
  return gco::ccall<FFsSeekRelCls::New>(FFsSeekRelBind(), stream, lookBack);
}

// SubFileDecode: ends after a count of bytes or at an end string (or the
// count-th occurrence of it). As a writer (neither count nor string) it
// passes every byte through (NullEncode).
struct FFsSub {
  using Super = FFswEOD;
  FFswEOD super;
  uint32_t Remaining;  // count left
  uint8_t* EndString;  // owned copy, or null
  int32_t EndLength;
  int32_t* Fail;    // match fall-back table of the end string
  int32_t Matched;  // bytes of the end string matched and held back
};
GCO_DECLARE_CLASS(FFsSub);
namespace FFsSubCls {
// Raises RangeCheck for a negative length or one above 65535.
using New = gco::Slot<6, FFsSub*(GcoClass*, FFs* stream, uint32_t count, const uint8_t* endString,
                                 int32_t endLength, uint32_t mode)>;
}  // namespace FFsSubCls
inline FFsSub* FFsSubNew(FFs* stream, uint32_t count, const uint8_t* endString, int32_t endLength,
                         uint32_t mode) {
  return gco::ccall<FFsSubCls::New>(FFsSubBind(), stream, count, endString, endLength, mode);
}

// Complements bytes; swaps byte pairs; forwards everything to its source
// sharing the source's buffer.
struct FFsInvert {
  using Super = FFsFilter;
  FFsFilter super;
};
GCO_DECLARE_CLASS(FFsInvert);
struct FFsByteSwap {
  using Super = FFsFilter;
  FFsFilter super;
};
GCO_DECLARE_CLASS(FFsByteSwap);
struct FFsPassThru {
  using Super = FFsFilter;
  FFsFilter super;
};
GCO_DECLARE_CLASS(FFsPassThru);
inline FFsFilter* FFsInvertNew(FFs* stream, uint32_t mode) {
  return FFsFilterNew(FFsInvertBind(), stream, mode);
}
inline FFsFilter* FFsByteSwapNew(FFs* stream, uint32_t mode) {
  return FFsFilterNew(FFsByteSwapBind(), stream, mode);
}
inline FFsFilter* FFsPassThruNew(FFs* stream, uint32_t mode) {
  return FFsFilterNew(FFsPassThruBind(), stream, mode);
}
