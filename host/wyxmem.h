// Handle memory and the small string helpers of the host framework.
//
// A handle is the address of a 32-byte header followed by the data; the
// setup block, the buffered streams and the compound-file tables live in
// such blocks. The block is zero-filled when made and locking does not
// count, so GlobalLock only answers the data pointer.
#pragma once

#include <cstddef>
#include <cstdint>

// The header in front of the data of every handle.
struct WyxMemHeader {
  uint32_t size;      // data size requested
  uint32_t flags;     // the caller's allocation flags (stored only)
  uint64_t reserved;  // 0 for blocks this memory owns; kWyxForeign for a pointer handle
  void* data;         // start of the data (8-byte aligned)
  uint8_t cell[7];    // the rest of the offset's 64-bit cell (0)
  uint8_t offset;     // distance from the header to the data: 32 plus the alignment fill,
                      // the byte just before the data when there is no fill
};
static_assert(sizeof(WyxMemHeader) == 32);
static_assert(offsetof(WyxMemHeader, size) == 0);
static_assert(offsetof(WyxMemHeader, flags) == 4);
static_assert(offsetof(WyxMemHeader, reserved) == 8);
static_assert(offsetof(WyxMemHeader, data) == 16);
static_assert(offsetof(WyxMemHeader, offset) == 31);

using WyxMem = WyxMemHeader*;

// The largest data size a handle may hold; larger requests answer null
// after the message, as an allocation that cannot be had.
constexpr uint32_t kWyxMemMax = 1u << 30;

WyxMem GlobalAlloc(uint32_t flags, uint64_t size);
void* GlobalLock(WyxMem handle);
int32_t GlobalUnlock(WyxMem handle);
// The handle of a data pointer that GlobalLock answered.
WyxMem GlobalHandle(const void* data);
// A handle over memory it does not own (GlobalFree frees only the header).
WyxMem GlobalPointerToHandle(void* data, uint32_t size);
uint32_t GlobalSize(WyxMem handle);
WyxMem GlobalFree(WyxMem handle);
// A new block of `size` holding the smaller of the two data sizes; the old
// handle is freed. When the new block cannot be had the old one stays and
// null is answered.
WyxMem GlobalReAlloc(WyxMem handle, uint64_t size, uint32_t flags);
uint32_t GlobalCompact(uint32_t n);

// Pointer-style handle memory: the locked data pointer of new zero-filled
// handle memory (size 0: null); free by pointer (null ignored); realloc
// allocates for null, frees for size 0, otherwise grows with zero fill.
void* wyxPtrGlobalAlloc(uint64_t size);
void wyxPtrGlobalFree(void* pointer);
void* wyxPtrGlobalReAlloc(void* pointer, uint64_t size, uint32_t flags);
WyxMem wyxPtrGlobalHandle(void* pointer);

// ASCII case in place (answering the text) and case-insensitive compares:
// the difference of the first differing pair of upper-cased bytes.
char* strupr(char* text);
char* strlower(char* text);
char* strlwr(char* text);
int stricmp(const char* a, const char* b);
int strnicmp(const char* a, const char* b, size_t n);
double dabs(double x);

// Profile-line cleaning. CleanIniValue removes CR, LF, double quotes and
// square brackets (keep 1 keeps the brackets, keep 4 the quotes; a doubled
// quote stays as one, or two when quotes are kept), cuts the text at the
// first ';' and trims blanks from both ends. TrimRepeatedChar removes every
// leading and trailing c, but only one at each end for the double quote.
char* CleanIniValue(char* text, int32_t keep);
char* TrimRepeatedChar(char* text, char c);
