// Compound-file storage (the published Compound File Binary format,
// version 3: 512-byte sectors, 64-byte mini sectors, a mini-stream cutoff
// of 4096 bytes) over the buffered streams.
//
// A storage handle stands on a directory entry of a compound file opened or
// created on a file handle (wyxio.h); a stream of it is an ordinary
// WyxHandle whose I/O procedure is StorageStreamProc, so the byte, line and
// typed I/O work on it unchanged. Damaged files are refused or end their
// reads: every chain step, sector number, table size and directory link is
// checked, and chains and sibling trees that run in a circle are cut.
#pragma once

#include <cstdint>

#include "host/wyxio.h"
#include "runtime/rt.h"

constexpr uint32_t kFreeSect = 0xFFFFFFFFu;
constexpr uint32_t kEndOfChain = 0xFFFFFFFEu;
constexpr uint32_t kFatSect = 0xFFFFFFFDu;
constexpr uint32_t kDifSect = 0xFFFFFFFCu;

// The 76-byte header record, read and written with the record format
// "8c16c5s10c8l".
struct WyxStorageHeaderRecord {
  uint8_t signature[8];
  uint8_t classId[16];
  uint16_t minorVersion;
  uint16_t majorVersion;
  uint16_t byteOrder;
  uint16_t sectorShift;
  uint16_t miniSectorShift;
  uint8_t reserved[6];
  uint8_t directorySectors[4];
  uint32_t fatSectors;
  uint32_t firstDirectorySector;
  uint32_t transactionSignature;
  uint32_t miniStreamCutoff;
  uint32_t firstMiniFatSector;
  uint32_t miniFatSectors;
  uint32_t firstDifatSector;
  uint32_t difatSectors;
};
static_assert(sizeof(WyxStorageHeaderRecord) == 76);
static_assert(offsetof(WyxStorageHeaderRecord, minorVersion) == 24);
static_assert(offsetof(WyxStorageHeaderRecord, reserved) == 34);
static_assert(offsetof(WyxStorageHeaderRecord, fatSectors) == 44);
static_assert(offsetof(WyxStorageHeaderRecord, difatSectors) == 72);

// A directory entry: 128 bytes in the file (the name in UTF-16LE), the
// same layout in memory with the name in 8-bit characters.
struct WyxDirEntry {
  char name[64];
  uint16_t nameLength;  // bytes of the UTF-16 name with its terminator
  uint8_t type;         // 0 empty, 1 storage, 2 stream, 5 root
  uint8_t colour;
  uint32_t left;
  uint32_t right;
  uint32_t child;
  uint8_t classId[16];
  uint32_t stateBits;
  uint8_t created[8];
  uint8_t modified[8];
  uint32_t start;
  uint32_t size;
  uint8_t sizeHigh[4];
};
static_assert(sizeof(WyxDirEntry) == 128);
static_assert(offsetof(WyxDirEntry, left) == 68);
static_assert(offsetof(WyxDirEntry, classId) == 80);
static_assert(offsetof(WyxDirEntry, created) == 100);
static_assert(offsetof(WyxDirEntry, start) == 116);
static_assert(offsetof(WyxDirEntry, size) == 120);

RT_EXPORT WyxHandle wyxOpenStorage(WyxHandle file, const char* name);
RT_EXPORT WyxHandle wyxOpenStorage_ex(WyxHandle file, const char* name, uint32_t fatLimit);
RT_EXPORT WyxHandle wyxOpenStream(WyxHandle storage, const char* name);
RT_EXPORT WyxHandle wyxCreateStorage(WyxHandle file, WyxHandle parent, const char* name);
RT_EXPORT WyxHandle wyxCreateStream(WyxHandle storage, const char* name);
RT_EXPORT int32_t wyxCloseStream(WyxHandle stream);
RT_EXPORT int32_t wyxCloseStorage(WyxHandle storage);
RT_EXPORT int64_t docRead(WyxHandle entry, void* buffer, int64_t count);
RT_EXPORT int64_t docSeek(WyxHandle entry, int64_t offset, int32_t origin);
RT_EXPORT int64_t docWrite(WyxHandle entry, const void* buffer, int64_t count);
RT_EXPORT int32_t docClose(WyxHandle entry);
RT_EXPORT int64_t wyxDocWriteToFAT(WyxHandle entry);
RT_EXPORT int64_t wyxDocWriteToMiniFAT(WyxHandle entry);
// The sector of the chain from `first` that holds `offset` (offset / unit
// steps along the table); kEndOfChain when the chain ends first or leaves
// the table. The table is pointer-style handle memory (its size is known).
RT_EXPORT uint32_t wyxGetSect(uint32_t first, uint32_t offset, uint32_t unit, const uint32_t* table);
// The last sector of the chain (kEndOfChain for a damaged or empty chain).
RT_EXPORT uint32_t wyxGetEndSect(uint32_t first, const uint32_t* table);
RT_EXPORT intptr_t StorageStreamProc(void* data, int32_t op, void* buffer, intptr_t count);
