// Disk file procedures over the C library's streams.
#include "standin/disk_ioprocs.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct DiskHandle {
  FILE* file;
  bool special;  // a standard stream: never closed
};

FILE* FileOf(void* handle) { return static_cast<DiskHandle*>(handle)->file; }

void* DiskOpen(const char* name, const char* mode) {
  if (!name || !mode) return nullptr;
  FILE* f = std::fopen(name, mode);
  if (!f) return nullptr;
  auto* h = static_cast<DiskHandle*>(std::malloc(sizeof(DiskHandle)));
  // The stream has no owner yet when the handle cannot be allocated, so it is closed here.
  if (!h) {
    std::fclose(f);
    return nullptr;
  }
  *h = {f, false};
  return h;
}

// The standard streams' handles are static: the stream layer drops them
// without closing (the standard files stay open), so none may be allocated.
DiskHandle gSpecial[3];

void* DiskOpenSpecial(int32_t which) {
  // 1 selects standard input, 2 standard output, and any other number standard error.
  const int32_t i = which == 1 ? 0 : which == 2 ? 1 : 2;
  gSpecial[i] = {i == 0 ? stdin : i == 1 ? stdout : stderr, true};
  return &gSpecial[i];
}

int32_t DiskClose(void* handle) {
  if (!handle) return 0;
  auto* h = static_cast<DiskHandle*>(handle);
  if (h->special) return 0;
  std::fclose(h->file);
  std::free(h);
  return 0;
}

// Counts whole items, as fread does. With 10 bytes left, a request for 5 items of 4 bytes answers
// 2, and the next one answers -1.
int32_t DiskRead(void* buffer, int32_t size, int32_t n, void* handle) {
  if (size <= 0 || n <= 0) return 0;
  size_t got =
      std::fread(buffer, static_cast<size_t>(size), static_cast<size_t>(n), FileOf(handle));
  if (got == 0 && std::feof(FileOf(handle))) return -1;
  return static_cast<int32_t>(got);
}

int32_t DiskWrite(const void* buffer, int32_t size, int32_t n, void* handle) {
  if (size <= 0 || n <= 0) return 0;
  return static_cast<int32_t>(
      std::fwrite(buffer, static_cast<size_t>(size), static_cast<size_t>(n), FileOf(handle)));
}

// Finds the size by seeking to the end and then returns to the old position, so callers see no
// movement. A stream that cannot seek gives -1.
long SizeOf(FILE* f) {
  long here = std::ftell(f);
  if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return -1;
  long size = std::ftell(f);
  std::fseek(f, here, SEEK_SET);
  return size;
}

// Origin 0 counts from the start, 1 from the current position, and any other value from the end.
// In a file of 100 bytes, 30 past position 90 would be 120 and becomes 100; a target before the
// start fails without moving.
int32_t DiskSeek(void* handle, int32_t offset, int32_t origin) {
  FILE* f = FileOf(handle);
  long base = origin == 0 ? 0 : origin == 1 ? std::ftell(f) : SizeOf(f);
  long size = SizeOf(f);
  if (base < 0 || size < 0) return -1;
  long target = base + offset;
  if (target < 0) return -1;
  if (target > size) target = size;
  return std::fseek(f, target, SEEK_SET) == 0 ? 0 : -1;
}

int32_t DiskTell(void* handle) {
  // Positions that do not fit the 32-bit result answer -1, like a failed ftell.
  long position = std::ftell(FileOf(handle));
  return position < 0 || position > INT32_MAX ? -1 : static_cast<int32_t>(position);
}

int32_t DiskFlush(void* handle) { return std::fflush(FileOf(handle)) == 0 ? 0 : 1; }

int32_t DiskEof(void* handle) {
  auto* h = static_cast<DiskHandle*>(handle);
  if (h->special) return 0;
  long here = std::ftell(h->file);
  long size = SizeOf(h->file);
  // Compares the position with the size instead of asking feof, so it answers 1 right after the
  // last byte is read, before any read has failed.
  return here >= 0 && size >= 0 && here >= size ? 1 : 0;
}

const IOProcs kDiskProcs = {DiskOpen, DiskOpenSpecial, DiskClose, DiskRead, DiskWrite,
                            DiskSeek, DiskTell,        DiskFlush, DiskEof};

}  // namespace

const IOProcs* DiskIOProcs() { return &kDiskProcs; }

void DiskIOProcs_Install() { QVRPS_SetIOProcs(&kDiskProcs); }
