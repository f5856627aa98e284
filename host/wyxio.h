// Buffered streams of the host framework (`WyxHandle`), typed and record
// I/O over them, and the host's global options that the sibling libraries
// supply.
//
// A stream sits on a disk file (with a 12,288-byte buffer window), on a
// block of handle memory, on a host I/O procedure (`WyxIOProc`), on a
// stream object that the host's file hook hands out, or on a stream inside
// a compound file. Offsets are 64-bit; positions below 0 are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "host/wyxmem.h"

// The host's I/O procedure: (data, operation, buffer or name, count).
// Operations: 1 open (name, flags) answering the stream's data or null;
// 2 read and 3 write answering counts; 4 seek (address of an int64 offset,
// origin); 5 close; 6 exists (name); 7 delete (name).
using WyxIOProc = intptr_t (*)(void* data, int32_t op, void* buffer, intptr_t count);

enum WyxIOOp : int32_t {
  kWyxOpOpen = 1,
  kWyxOpRead = 2,
  kWyxOpWrite = 3,
  kWyxOpSeek = 4,
  kWyxOpClose = 5,
  kWyxOpExists = 6,
  kWyxOpDelete = 7,
};

// Open flags.
constexpr uint64_t kWyxRead = 0;            // read an existing file
constexpr uint64_t kWyxUpdate = 0x2;        // read and write an existing file
constexpr uint64_t kWyxCreate = 0x1000;     // create or empty; offered to the file hook first
constexpr uint64_t kWyxExists = 0x4000;     // alone: test existence
constexpr uint64_t kWyxDelete = 0x200;      // alone: delete
constexpr uint64_t kWyxReady = ~uint64_t{0};  // wrap a ready stream

// The host's stream object (from its file hook): six functions, each
// called with the object first.
struct WyxHostStream {
  int32_t (*close)(WyxHostStream* self);
  int32_t (*read)(WyxHostStream* self, void* buffer, int64_t n, int64_t* count);  // -9: nothing
  int32_t (*write)(WyxHostStream* self, const void* buffer, int64_t n, int64_t* count);
  int32_t (*seek)(WyxHostStream* self, int32_t origin, int64_t offset);
  int32_t (*tell)(WyxHostStream* self, int64_t* position);
  int32_t (*query)(WyxHostStream* self, int32_t what, const char* name);
};

// The caller's optional second argument to wyxOpen.
struct WyxOpenBlock {
  void* data;         // procedure data, or for a memory stream the address of the data pointer
  uint32_t size;      // memory size (rewritten to the data length for reading)
  uint32_t growth;    // memory growth step
  FILE* file;         // a ready FILE (flags kWyxReady)
  WyxIOProc proc;     // I/O procedure
  void* procData;     // data of a ready procedure stream
};

constexpr int32_t kWyxBufferSize = 12288;

struct WyxStorageHeader;  // compound-file header record (wyxdoc.cpp)

// 248 bytes of handle memory, zero-filled. The fields after `lineFormat`
// are the compound-file layer's state of the handle.
struct WyxHandleRec {
  FILE* file;               // file streams
  WyxMem buffer;            // the buffer (files) or the caller's block (memory)
  void** dataPointer;       // memory streams: the caller's data pointer, rewritten on growth
  int32_t index;            // next byte of the window
  int32_t last;             // last valid index (-1: empty)
  int32_t room;             // last index of the window's room (12287 for files)
  uint32_t dirty;           // the window holds unwritten bytes
  int64_t windowOffset;     // file offset of the window's first byte
  int64_t filePosition;     // file position after the window; -1 for a memory stream
  uint32_t growth;          // memory streams: growth step
  uint32_t ready;           // a ready FILE of the caller (not closed)
  int64_t size;             // stream size
  WyxIOProc proc;           // procedure streams
  void* procData;           // procedure data, or the host stream object
  uint64_t flags;           // open flags
  int32_t hostStream;       // procData is a WyxHostStream
  int32_t error;            // -1 after a failure
  uint16_t byteOrder;       // 1 big-endian, else little-endian
  uint16_t floatFormat;     // 1: 32-bit floats are 16.16 fixed point
  uint16_t lineFormat;      // 0 CR LF, 1 CR, 2 LF
  uint16_t memory;          // a memory stream
  // Compound-file state.
  WyxStorageHeader* header;  // shared by every handle of the file
  uint32_t fileFlag;         // opened by name: copies get their own buffer
  uint32_t position;         // byte position within the entry
  uint32_t tableOwner;       // loaded or created the tables
  uint32_t entryMode;        // reads and seeks go through the entry's sector chain
  uint32_t streamFlag;       // a stream handle
  uint32_t miniStart;        // first sector of the mini stream
  uint32_t** fat;            // holder of the FAT
  uint32_t** miniFat;        // holder of the MiniFAT
  uint32_t miniSize;         // size of the mini stream
  uint32_t entryStart;       // first sector of the entry
  uint32_t entrySize;        // its size in bytes
  uint32_t entryChild;       // its child
  WyxMem wrapper;            // holds this handle: the data of StorageStreamProc
  uint32_t** difat;          // holder of the FAT sector list
  uint32_t* entryCount;      // number of directory entries, shared
  void** directory;          // holder of the directory entries (written files)
  struct WyxHandleRec* doc;  // the underlying file (written files)
  uint32_t entryIndex;       // this handle's own directory entry
  uint32_t reserved[7];      // 0
};
static_assert(sizeof(WyxHandleRec) == 248);

using WyxHandle = WyxHandleRec*;

// ----- streams ------------------------------------------------------------------------------

// Opens a stream (see the flags); the existence test and delete answer
// their own results cast to a handle (1 / -1). Null on failure.
WyxHandle wyxOpen(char* name, WyxOpenBlock* block, uint64_t flags);
intptr_t wyxExists(const char* name, WyxOpenBlock* block);
intptr_t wyxDelete(const char* name, WyxOpenBlock* block);
int32_t wyxClose(WyxHandle handle);
int64_t wyxRead(WyxHandle handle, void* buffer, int64_t n);
int64_t wyxWrite(WyxHandle handle, const void* bytes, int64_t n);
int64_t wyxSeek(WyxHandle handle, int64_t offset, int32_t origin);
int64_t FlushWyxIO(WyxHandle handle);
int64_t FillWyxIOBuf(WyxHandle handle);
// 0 when every byte was copied.
int64_t wyxCopy(const char* source, const char* target);
// n when the stream's size is at least n, else 0.
int64_t wyxCheckBuf(WyxHandle handle, int64_t n);
// A fresh temporary file (created, mode 0600, empty) and its name: 1 with a
// name, 0 when none could be made or the host manages temporary files.
// `near` names a file whose directory is preferred (null: the temporary
// directory).
int32_t WYXGetTempFileName(const char* near, char* name, size_t size);

int64_t unxSeek(FILE* file, int64_t offset, int32_t origin);
// The part of a path after its last backslash, else slash, else colon,
// without its last extension.
void s_getname(char* out, size_t size, const char* path);
void* memalloc(uint64_t n);
void if_free(void** pointer);

// ----- typed and record I/O -----------------------------------------------------------------

int64_t wyxReadChar(WyxHandle handle, void* buffer, int64_t n);
int64_t wyxWriteChar(WyxHandle handle, const void* bytes, int64_t n);
int64_t wyxReadShort(WyxHandle handle, int16_t* values, int64_t n);
int64_t wyxReadLong(WyxHandle handle, int32_t* values, int64_t n);
int64_t wyxReadFloat(WyxHandle handle, float* values, int64_t n);
int64_t wyxReadDouble(WyxHandle handle, double* values, int64_t n);
int64_t wyxWriteShort(WyxHandle handle, const int16_t* values, int64_t n);
int64_t wyxWriteLong(WyxHandle handle, const int32_t* values, int64_t n);
int64_t wyxWriteFloat(WyxHandle handle, const float* values, int64_t n);
int64_t wyxWriteDouble(WyxHandle handle, const double* values, int64_t n);
// A line without its end: its length, or -1 at the end of the data. A last
// line that ends without a line end is answered as a line.
int64_t wyxReadLine(WyxHandle handle, char* buffer, int64_t size);
int64_t wyxWriteLine(WyxHandle handle, const char* text, int64_t length);
// Records described by a format string (C S L F D, counts, {} records,
// (|) unions, [] room that is not transferred, P ignored): n, or -1 for a
// bad format letter, or the failing transfer's result.
int64_t wyxReadStruct(WyxHandle handle, const char* format, void* record, int64_t n);
int64_t wyxWriteStruct(WyxHandle handle, const char* format, const void* record, int64_t n);
int32_t GetPadWidth(const char* format);
// The room of a union starting at "(" in `size`; answers the text after it
// (null for a malformed union).
const char* GetUnionSize(const char* format, int64_t* size);
int32_t wyxGetLineFormat(WyxHandle handle);
void wyxSetLineFormat(WyxHandle handle, int32_t format);
void wyxGetDataFormat(WyxHandle handle, int32_t* byteOrder, int32_t* floatFormat);
void wyxSetDataFormat(WyxHandle handle, int32_t byteOrder, int32_t floatFormat);
void wyxNativeToLE(unsigned char* bytes, uint64_t value, int32_t n);
void wyxNativeToBE(unsigned char* bytes, uint64_t value, int32_t n);

// ----- the host's global options (sibling libraries) ------------------------------------------
//
// Resolved lazily: first among the symbols the host process already has,
// then from the sibling libraries beside this library's own file. A missing
// library means the option is absent.

// Option 67: the host's file hook, hook(&object, name, flags) -> 0 when the
// host takes the file.
using WyxFileHook = int32_t (*)(WyxHostStream** object, const char* name, uint64_t flags);
WyxFileHook wyxFileHook();
// The temporary directory of the host's option set (option 338487), or
// empty when the host gives none.
bool wyxHostTempDir(char* out, size_t size);
// Forgets what was resolved (each conversion starts afresh).
void wyxResetHostOptions();
