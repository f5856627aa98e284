// File streams, the standard files, the file procedure table and the
// process-wide search path.
//
// Every file stream reaches its file through the nine procedures of the
// process-wide IOProcs table that the host installs (QVRPS_SetIOProcs); the
// stream layer never calls the system library's file functions for data.
// Positions and counts crossing the table are signed 32-bit values; larger
// values are refused with IOError before they reach a procedure.
//
// Names are 8-bit strings, or 16-bit strings marked by a leading byte-order
// mark (the runtime's "ustring"). Sizes of path buffers are in bytes.
#pragma once

#include <string>

#include <cstdint>

#include "streams/ffs.h"

// ----- the file procedure table ----------------------------------------------------------

struct IOProcs {
  // (file name, "rb" "wb" "r+b" "ab" "a+b" "w+b") -> handle, null on failure
  void* (*Open)(const char* name, const char* mode);
  // (1 standard input, 2 standard output, 3 standard error) -> handle
  void* (*OpenSpecial)(int32_t which);
  int32_t (*Close)(void* handle);
  // (buffer, 1, n, handle) -> bytes read; 0 or -1 when nothing was read
  int32_t (*Read)(void* buffer, int32_t size, int32_t n, void* handle);
  // (bytes, 1, n, handle) -> bytes written; fewer means failure
  int32_t (*Write)(const void* buffer, int32_t size, int32_t n, void* handle);
  // (handle, offset, 0 begin / 1 current / 2 end) -> 0 on success
  int32_t (*Seek)(void* handle, int32_t offset, int32_t origin);
  // (handle) -> position, negative on failure
  int32_t (*Tell)(void* handle);
  // (handle) -> 0 on success
  int32_t (*Flush)(void* handle);
  // (handle) -> nonzero at the end of the file
  int32_t (*Eof)(void* handle);
};
static_assert(sizeof(IOProcs) == 9 * sizeof(void*));
static_assert(offsetof(IOProcs, Eof) == 64);

// Copies the nine procedures into the process-wide table (null empties it).
RT_EXPORT void QVRPS_SetIOProcs(const IOProcs* table);
// The table in force (every entry null until installed).
const IOProcs* FFS_GetIOProcs();

// ----- FFsOS: the abstract operating-system file stream ------------------------------------

inline constexpr int64_t kFFsNameSize = 8194;

struct FFsOS {
  using Super = FFs;
  FFs super;
  char Name[kFFsNameSize];  // opened name (the found path when the search path supplied it)
  uint64_t FileSize;        // cached by SetProgressCallback
  uint64_t FileOffset;      // file position of the end of the buffered data
  FFsProgressFn Progress;
  void* ProgressData;
  int32_t LastPercent;  // -1 when nothing was reported yet
};
GCO_DECLARE_CLASS(FFsOS);
GCO_SLOT_COUNTS(FFsOS, 24, 8);

namespace FFsOSOp {
using GetName = gco::Slot<23, const char*(FFsOS*)>;
// Stores the callback, resets the last percent and caches the size.
using SetProgressCallback = gco::Slot<24, void(FFsOS*, FFsProgressFn fn, void* data)>;
// Reports a changed percentage; raises Abort when the callback asks to stop.
using ReportProgress = gco::Slot<25, void(FFsOS*)>;
}  // namespace FFsOSOp

namespace FFsOSCls {
// (class, name, mode) -> stream or null (a missing file is no error).
// Raises Failure for a mode with no open form. On FFsOS itself it is
// forwarded to the selected operating-system class.
using Open = gco::Slot<6, FFsOS*(GcoClass*, const char* name, uint32_t mode)>;
// Selects the operating-system class (null: FFsBase); returns the previous.
using SetOSClass = gco::Slot<7, GcoClass*(GcoClass*, GcoClass* osClass)>;
using NewWithBuffer = gco::Slot<8, FFsOS*(GcoClass*, void* buffer, uint64_t size)>;
using OpenWide = gco::Slot<9, FFsOS*(GcoClass*, const uint16_t* name, uint32_t mode)>;
}  // namespace FFsOSCls

template <class T>
inline const char* FFsOSGetName(T* s) {
  return gco::vcall<FFsOSOp::GetName>(s);
}
template <class T>
inline void FFsOSSetProgressCallback(T* s, FFsProgressFn fn, void* data) {
  gco::vcall<FFsOSOp::SetProgressCallback>(s, fn, data);
}
template <class T>
inline void FFsOSReportProgress(T* s) {
  gco::vcall<FFsOSOp::ReportProgress>(s);
}
// Opens through the selected operating-system class. Returns a new use.
inline FFsOS* FFsOSOpen(const char* name, uint32_t mode) {
  return gco::ccall<FFsOSCls::Open>(FFsOSBind(), name, mode);
}
inline FFsOS* FFsOSOpenWide(const uint16_t* name, uint32_t mode) {
  return gco::ccall<FFsOSCls::OpenWide>(FFsOSBind(), name, mode);
}
inline GcoClass* FFsOSSetOSClass(GcoClass* osClass) {
  return gco::ccall<FFsOSCls::SetOSClass>(FFsOSBind(), osClass);
}

// ----- FFsBase: file streams over IOProcs handles ---------------------------------------------

struct FFsBase {
  using Super = FFsOS;
  FFsOS super;
  void* Handle;  // the IOProcs handle; null after Close
};
GCO_DECLARE_CLASS(FFsBase);

// The open-mode text of a mode (1 "rb", 2 "wb", 3 "r+b", 6 "ab", 7 "a+b",
// 10 "wb", 11 "w+b"); raises Failure for any other mode.
const char* FFsBase_ModeString(uint32_t mode);
// A stream over an opened handle (null for a null handle): Mode = mode |
// FFS_RANDOM. Returns a new use; the stream closes the handle.
FFsBase* FFsBase_WrapHandle(GcoClass* c, void* handle, uint32_t mode);
// FFsBase.Open on class FFsBase.
inline FFsOS* FFsBaseOpen(const char* name, uint32_t mode) {
  return gco::ccall<FFsOSCls::Open>(FFsBaseBind(), name, mode);
}

// Convenience openers through the selected operating-system class; each
// returns a new use, or null when the file cannot be opened.
// The directory of the file that holds this library, its links resolved
// (inside a host the executable is the host's), or "" when it cannot be
// named.
std::string FFS_LibraryDirectory();

FFs* FFS_Open(const char* name);    // FFS_READ (the search path is tried)
FFs* FFS_Create(const char* name);  // FFS_WRITE
FFs* FFS_Append(const char* name);  // FFS_WRITE | FFS_APPEND
FFs* FFS_OpenWide(const uint16_t* name);
FFs* FFS_CreateWide(const uint16_t* name);

// ----- FFsStd: the standard files ------------------------------------------------------------

// Character hook of the standard files: reading calls (index, data, 0) and
// takes a negative answer as "no more"; writing calls (index, data, byte);
// flushing calls (index, data, -1) and returns its answer.
using FFsStdCharHook = int (*)(int32_t index, void* data, int32_t byte);

struct FFsStdClassData {
  FFsClassData base;
  FFsStdCharHook hook;
  void* hookData;
  uint32_t flags;
};

struct FFsStd {
  using Super = FFsBase;
  FFsBase super;
  int32_t Index;  // 0 standard input, 1 standard output, 2 standard error
};
GCO_DECLARE_CLASS(FFsStd);
GCO_SLOT_COUNTS(FFsStd, 24, 14);

namespace FFsStdCls {
using New = gco::Slot<6, FFsStd*(GcoClass*, int32_t index)>;
using SetFlag = gco::Slot<10, void(GcoClass*, uint32_t bits)>;
using ClearFlag = gco::Slot<11, void(GcoClass*, uint32_t bits)>;
using SetCharHook = gco::Slot<12, void(GcoClass*, FFsStdCharHook hook, void* data)>;
using NewStdin = gco::Slot<13, FFsStd*(GcoClass*)>;
using NewStdout = gco::Slot<14, FFsStd*(GcoClass*)>;
using NewStderr = gco::Slot<15, FFsStd*(GcoClass*)>;
}  // namespace FFsStdCls

// Index 0: standard input (FFS_READ); 1: standard output; any other:
// standard error (FFS_WRITE). Not seekable. Returns a new use.
inline FFsStd* FFsStdNew(int32_t index) { return gco::ccall<FFsStdCls::New>(FFsStdBind(), index); }
inline void FFsStdSetFlag(uint32_t bits) { gco::ccall<FFsStdCls::SetFlag>(FFsStdBind(), bits); }
inline void FFsStdClearFlag(uint32_t bits) { gco::ccall<FFsStdCls::ClearFlag>(FFsStdBind(), bits); }
// Installs the process-wide character hook (null removes it).
inline void FFsStdSetCharHook(FFsStdCharHook hook, void* data) {
  gco::ccall<FFsStdCls::SetCharHook>(FFsStdBind(), hook, data);
}
// The flag word (nothing in the stream layer reads it).
uint32_t FFsStd_Flags();

// ----- path functions and the search path ------------------------------------------------------

// Copies directory into buffer (unless it is the buffer), adds "/" when the
// text is not empty and lacks one, then appends name (bounded). 0 when
// there was no room for the "/" (nothing appended), else 1.
int FFS_Join(char* buffer, int64_t size, const char* directory, const char* name);
// The file-name part after the last "/", or null when there is none. An
// 8-bit path gives a pointer into it; a 16-bit one a copy in buffer behind a
// native byte-order mark.
const char* FFS_SplitPath(const char* path, char* buffer, int64_t size);
// Appends "/" to a non-empty path lacking one, when there is room.
void FFS_AddSlash(char* path, int64_t size);
// An absolute name ("/...", or "X:\...") replaces the buffer: 0. Otherwise
// the buffer gets a "/" and the name: 1 (converting the buffer or the name
// to 16 bits when the other is 16-bit).
int FFS_CatPath(char* buffer, int64_t size, const char* name);
// Places the file-name part of path (the whole path without "/") in
// directory. Refuses names that would not land inside it: an absolute or
// drive-letter name, "", "." and ".." (the buffer is then emptied): 0.
// 1 on success.
int FFS_ForceFilePath(char* buffer, int64_t size, const char* directory, const char* path);
// Appends a directory (with a trailing "/") unless an entry already equals
// it ignoring case; null and "" are ignored.
void FFS_AppendSearchPath(const char* directory);
// Appends the value of the environment variable, or the executable's
// directory when it is unset or empty.
void FFS_DefaultSearchPath(const char* variable);
void FFS_ClearSearchPaths();
// The i-th entry, or null.
const char* FFS_GetSearchPath(int64_t i);
// Looks the name up along the search path: 1 with the first existing path
// in buffer; 0 with the name itself in buffer (also at once for an absolute
// name).
int FFS_ApplySearchPath(char* buffer, int64_t size, const char* name);
