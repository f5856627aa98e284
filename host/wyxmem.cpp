// Handle memory and string helpers (see wyxmem.h).
#include "host/wyxmem.h"

#include <cstdio>
#include <cstring>

#include "runtime/rt.h"

namespace {

// Marks a header made by GlobalPointerToHandle: its data is the caller's.
constexpr uint64_t kWyxForeign = 0x464F524549474E31ull;
// A pointer handle is a block of just this size, with no data behind it.
constexpr uint64_t kHeader = sizeof(WyxMemHeader);

// The whole block for a data size: (size + 46) rounded down to 8 bytes,
// which leaves room for the header, the alignment fill and the data.
uint64_t BlockSize(uint64_t size) { return (size + 46) & ~uint64_t{7}; }

WyxMem NoMemory(uint64_t size) {
  std::printf("GlobalAlloc function failed due to insufficient memory: needs %ld bytes memory!!\n",
              static_cast<long>(BlockSize(size)));
  return nullptr;
}

}  // namespace

WyxMem GlobalAlloc(uint32_t flags, uint64_t size) {
  // The test comes first because the header keeps the size in 32 bits; up to the limit the cast
  // below loses nothing.
  if (size > kWyxMemMax) return NoMemory(size);
  // BlockSize loses at most 7 to rounding, so at least size + 39 bytes remain: 32 for the header
  // and up to 7 of fill. For 10 data bytes it gives 56.
  auto* block = static_cast<unsigned char*>(rt_clalloc(static_cast<int64_t>(BlockSize(size))));
  // The counted allocator answers 16-byte aligned blocks, so the data starts
  // right after the header; the fill is computed all the same.
  uint64_t offset = kHeader;
  const auto address = reinterpret_cast<uintptr_t>(block) + offset;
  // The outer mask turns a fill of 8 into 0 for an address already on a boundary; one 4 bytes past
  // a boundary gives a fill of 4 and an offset of 36.
  offset += (8 - (address & 7)) & 7;
  auto* h = reinterpret_cast<WyxMemHeader*>(block);
  h->size = static_cast<uint32_t>(size);
  h->flags = flags;
  h->reserved = 0;
  h->data = block + offset;
  h->offset = static_cast<uint8_t>(offset);
  // Without fill this is the same byte as h->offset; with fill it is the last fill byte, so both
  // have to be written.
  block[offset - 1] = static_cast<unsigned char>(offset);  // GlobalHandle finds the header
  return h;
}

void* GlobalLock(WyxMem handle) {
  if (!handle) return nullptr;
  if (handle->reserved != kWyxForeign)
    static_cast<unsigned char*>(handle->data)[-1] = handle->offset;
  return handle->data;
}

int32_t GlobalUnlock(WyxMem) { return 0; }

// Steps back by the distance stored in the byte before the data. The pointer must be the exact
// start of an owned block's data; a pointer handle's data has the caller's byte there, not a
// distance.
WyxMem GlobalHandle(const void* data) {
  if (!data) return nullptr;
  const auto* bytes = static_cast<const unsigned char*>(data);
  return reinterpret_cast<WyxMem>(const_cast<unsigned char*>(bytes - bytes[-1]));
}

WyxMem GlobalPointerToHandle(void* data, uint32_t size) {
  auto* h = static_cast<WyxMemHeader*>(rt_clalloc(kHeader));
  h->size = size;
  // The mark keeps GlobalLock from writing into the caller's memory. GlobalFree needs no test for
  // it, since the data lies outside this block.
  h->reserved = kWyxForeign;
  h->data = data;
  h->offset = static_cast<uint8_t>(kHeader);
  return h;
}

uint32_t GlobalSize(WyxMem handle) { return handle ? handle->size : 0; }

WyxMem GlobalFree(WyxMem handle) {
  if (handle) rt_free(handle);
  return nullptr;
}

// Success moves the data to a new address, so pointers locked earlier are stale. A pointer handle
// becomes an owned block with a copy of the caller's data.
WyxMem GlobalReAlloc(WyxMem handle, uint64_t size, uint32_t flags) {
  WyxMem fresh = GlobalAlloc(flags, size);
  if (!fresh) return nullptr;
  if (handle) {
    const uint64_t keep = size < handle->size ? size : handle->size;
    if (keep) std::memcpy(fresh->data, handle->data, keep);
    GlobalFree(handle);
  }
  return fresh;
}

uint32_t GlobalCompact(uint32_t n) { return n ? n : 65536; }

void* wyxPtrGlobalAlloc(uint64_t size) {
  if (size == 0) return nullptr;
  return GlobalLock(GlobalAlloc(0, size));
}

void wyxPtrGlobalFree(void* pointer) {
  if (pointer) GlobalFree(GlobalHandle(pointer));
}

void* wyxPtrGlobalReAlloc(void* pointer, uint64_t size, uint32_t flags) {
  if (!pointer) return wyxPtrGlobalAlloc(size);
  if (size == 0) {
    wyxPtrGlobalFree(pointer);
    return nullptr;
  }
  WyxMem fresh = GlobalReAlloc(GlobalHandle(pointer), size, flags);
  return fresh ? GlobalLock(fresh) : nullptr;
}

WyxMem wyxPtrGlobalHandle(void* pointer) { return GlobalHandle(pointer); }

// ----- strings ------------------------------------------------------------------------------

namespace {
inline unsigned char Upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }
inline unsigned char Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
}  // namespace

char* strupr(char* text) {
  for (char* p = text; p && *p; ++p) *p = static_cast<char>(Upper(static_cast<unsigned char>(*p)));
  return text;
}

char* strlower(char* text) {
  for (char* p = text; p && *p; ++p) *p = static_cast<char>(Lower(static_cast<unsigned char>(*p)));
  return text;
}

char* strlwr(char* text) { return strlower(text); }

// Upper-cased bytes are compared as signed values, so those from 0x80 up sort before ASCII: 0xE9
// against 'A' gives -23 - 65 = -88.
int strnicmp(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<signed char>(Upper(static_cast<unsigned char>(a[i])));
    const auto cb = static_cast<signed char>(Upper(static_cast<unsigned char>(b[i])));
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
  }
  return 0;
}

int stricmp(const char* a, const char* b) { return strnicmp(a, b, static_cast<size_t>(-1)); }

double dabs(double x) { return x < 0 ? -x : x; }

char* TrimRepeatedChar(char* text, char c) {
  if (!text) return text;
  size_t n = std::strlen(text);
  size_t start = 0;
  // A text that is one single quote loses it as the trailing one; n is then 0, which keeps start
  // at 0 and the length below from wrapping.
  if (c == '"') {
    if (n && text[n - 1] == c) --n;
    if (n && text[0] == c) start = 1;
  } else {
    while (n && text[n - 1] == c) --n;
    while (start < n && text[start] == c) ++start;
  }
  std::memmove(text, text + start, n - start);
  text[n - start] = 0;
  return text;
}

char* CleanIniValue(char* text, int32_t keep) {
  if (!text) return text;
  const bool brackets = keep & 1;
  const bool quotes = keep & 4;
  char* out = text;
  // Cleaning in place works because out cannot pass p: a doubled quote reads two bytes and writes
  // at most two, anything else writes at most the byte it read.
  for (const char* p = text; *p; ++p) {
    const char c = *p;
    if (c == '\r' || c == '\n') continue;
    if (c == '"') {
      if (p[1] == '"') {  // a doubled quote always stays
        *out++ = '"';
        if (quotes) *out++ = '"';
        ++p;
        continue;
      }
      if (!quotes) continue;
    }
    if ((c == '[' || c == ']') && !brackets) continue;
    *out++ = c;
  }
  *out = 0;
  // The quotes are already gone when they are not kept, so a semicolon inside them cuts as well.
  // Trimming comes last to drop the blanks that stood before the semicolon.
  if (char* semi = std::strchr(text, ';')) *semi = 0;
  return TrimRepeatedChar(text, ' ');
}
