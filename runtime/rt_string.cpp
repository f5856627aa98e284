// Bounded copying and appending, lengths, searches, comparisons and in-place
// editing of zero-terminated and 16-bit strings.
#include "runtime/rt_string.h"

#include <cstring>

#include "runtime/rt_internal.h"
#include "runtime/rt_unit.h"

using rt_internal::CheckSize;
using rt_internal::IsWhite;
using rt_unit::Load;
using rt_unit::Store;

namespace {

// The default arguments are evaluated where Fail is called, so the report names the failing check
// and not this helper.
[[noreturn]] void Fail(const char* message, const char* file = __builtin_FILE(),
                       int line = __builtin_LINE()) {
  rt_Failure_Exit(message, file, line);
}

// Only a to z change; bytes above 127 stay as they are, whatever the locale.
unsigned char Upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }
uint16_t UpperUnit(uint16_t u) { return u >= 'a' && u <= 'z' ? u - ('a' - 'A') : u; }

// Length of d, which must hold a NUL within size.
int64_t DestLength(const char* d, int64_t size) {
  int64_t length = static_cast<int64_t>(strnlen(d, static_cast<size_t>(size)));
  // A size of 0 fails here as well. Afterwards the length is at most size - 1, so the room
  // computed from it is not negative.
  if (length >= size) Fail("rt_strcatz destination already overflowed");
  return length;
}

char* Append(char* d, int64_t size, const char* s, int64_t n) {
  if (!d) Fail("assert: d");
  if (!s) Fail("assert: s");
  CheckSize(size);
  CheckSize(n);
  int64_t have = DestLength(d, size);
  // Reads at most n bytes of s, which need not be terminated within them. Callers without a limit
  // pass INT64_MAX.
  int64_t add = static_cast<int64_t>(strnlen(s, static_cast<size_t>(n)));
  // What does not fit is cut silently: "abcde" in a buffer of 8 plus "xyz" becomes "abcdexy".
  if (add > size - 1 - have) add = size - 1 - have;
  memcpy(d + have, s, static_cast<size_t>(add));
  d[have + add] = 0;
  return d;
}

}  // namespace

// ---------------------------------------------------------------------------
// Bounded copy and append.

RT_EXPORT char* rt_strcatz(char* d, int64_t size, const char* s) {
  return Append(d, size, s, INT64_MAX);
}

RT_EXPORT char* rt_strcpyz(char* d, int64_t size, const char* s) {
  // A null d or negative size is returned quietly here, whereas rt_strncpyz fails on both.
  if (d == nullptr || size < 0) return d;
  // Emptying a buffer of size 0 would write past it.
  if (size == 0) Fail("rt_strcatz destination already overflowed");
  // Makes the append start at 0. s must not be d itself, since it would be emptied before it is
  // read.
  d[0] = 0;
  return Append(d, size, s, INT64_MAX);
}

RT_EXPORT char* rt_strncatz(char* d, int64_t size, const char* s, int64_t n) {
  return Append(d, size, s, n);
}

// n limits the characters taken from s, size the whole buffer with its NUL; the smaller limit
// wins.
RT_EXPORT char* rt_strncpyz(char* d, int64_t size, const char* s, int64_t n) {
  if (!d) Fail("assert: d");
  CheckSize(size);
  if (size == 0) Fail("rt_strcatz destination already overflowed");
  d[0] = 0;
  return Append(d, size, s, n);
}

RT_EXPORT char* rt_strprez(char* d, int64_t size, const char* s) {
  if (!d) Fail("assert: d");
  if (!s) Fail("assert: s");
  CheckSize(size);
  int64_t have = DestLength(d, size);
  int64_t add = static_cast<int64_t>(strlen(s));
  // All or nothing, unlike the appending functions. With size 8 and "abc" in d, "1234" fits
  // exactly with the NUL, while "12345" leaves d unchanged.
  if (add >= size - have) return d;  // would not fit: unchanged
  // The old text moves together with its NUL, and before s is written over its former place.
  memmove(d + add, d, static_cast<size_t>(have) + 1);
  memcpy(d, s, static_cast<size_t>(add));
  return d;
}

RT_EXPORT uint16_t* rt_wstrcatz(uint16_t* d, int64_t units, const uint16_t* s) {
  if (!(d && s)) Fail("assert: d && s");
  CheckSize(units);
  int64_t have = rt_wstrlenchecked(d, units);
  if (have + 1 > units) Fail("rt_wstrcatz destination already overflowed");
  // Counted in 16-bit units, not bytes, with one unit kept back for the terminator.
  int64_t room = units - have - 1;
  int64_t i = 0;
  for (uint16_t u; i < room && (u = Load(s, i)) != 0; ++i) Store(d, have + i, u);
  Store(d, have + i, 0);
  return d;
}

RT_EXPORT uint16_t* rt_wstrcpyz(uint16_t* d, int64_t units, const uint16_t* s) {
  CheckSize(units);
  if (!(units >= 1)) Fail("assert: maxSHORTs >= 1");
  if (!(d && s)) Fail("assert: d && s");
  Store(d, 0, 0);
  return rt_wstrcatz(d, units, s);
}

RT_EXPORT char* rt_ustrcpyz(char* d, int64_t size, const char* s) {
  // A byte order mark in s selects the 16-bit copy. size stays a byte count, so it is halved, and
  // an odd last byte goes unused.
  if (s != nullptr && rt_hasBOM(s) != 0) {
    rt_wstrcpyz(reinterpret_cast<uint16_t*>(d), size / 2, reinterpret_cast<const uint16_t*>(s));
    return d;
  }
  return rt_strcpyz(d, size, s);
}

RT_EXPORT char* rt_strdup(const char* s) {
  if (s == nullptr) return nullptr;
  int64_t length = static_cast<int64_t>(strlen(s));
  // Rounded up to an even size with at least two zero bytes: length 4 takes 6 bytes, length 5
  // takes 8. The block therefore also ends properly when read as 16-bit units.
  int64_t bytes = (length + 2 + 1) & ~int64_t{1};
  char* block = static_cast<char*>(rt_alloc_(bytes, __FILE__, __LINE__));
  memcpy(block, s, static_cast<size_t>(length));
  memset(block + length, 0, static_cast<size_t>(bytes - length));
  return block;
}

RT_EXPORT char* rt_ustrdup(const char* s) {
  if (s == nullptr) return nullptr;
  if (rt_hasBOM(s) == 0) return rt_strdup(s);
  int64_t units = rt_wstrlen(reinterpret_cast<const uint16_t*>(s));
  // units includes the byte order mark, and the extra one is the terminator, so both are copied.
  int64_t bytes = (units + 1) * 2;
  char* block = static_cast<char*>(rt_alloc_(bytes, __FILE__, __LINE__));
  memcpy(block, s, static_cast<size_t>(bytes));
  return block;
}

// size is in bytes: 7 bytes are 3 units, room for 2 characters and the terminator. Returns the
// characters stored; with less than one unit nothing is written.
RT_EXPORT int64_t rt_str2wstr(uint16_t* d, int64_t size, const char* s) {
  CheckSize(size);
  int64_t units = size / 2;
  if (units == 0 || d == nullptr) return 0;
  int64_t n = 0;
  if (s != nullptr)
    for (; n < units - 1 && s[n] != 0; ++n) Store(d, n, static_cast<unsigned char>(s[n]));
  Store(d, n, 0);
  return n;
}

RT_EXPORT int64_t rt_str2wstrBOM(uint16_t* d, int64_t size, const char* s) {
  if (!(size >= static_cast<int64_t>(sizeof(short)))) Fail("assert: maxBYTES >= sizeof(short)");
  rt_makeBOM(d);
  // The mark uses 2 bytes of size and counts in the result: "abc" in 16 bytes gives 4.
  return 1 + rt_str2wstr(d + 1, size - 2, s);
}

RT_EXPORT void* rt_copyX_(const void* src, void* dst, int64_t count, int64_t size,
                          const char* file, int32_t line) {
  if (count < 0 || size < 0) rt_Failure_Exit("SIZE_TOO_BIG", file, line);
  // An empty copy is a failure, not a no-op. The reports carry the caller's file and line, which
  // are passed in.
  if (count == 0 || size == 0) rt_Failure_Exit("rt_copyX: parms <= 0", file, line);
  int64_t bytes;
  if (__builtin_mul_overflow(count, size, &bytes)) rt_Failure_Exit("rt_copyX: overflow", file, line);
  // memmove, so source and destination may overlap.
  memmove(dst, src, static_cast<size_t>(bytes));
  return dst;
}

// ---------------------------------------------------------------------------
// Lengths and searches.

RT_EXPORT int64_t rt_strnlen(const char* s, int64_t max) {
  if (!(s && max)) Fail("assert: d && maxD");
  CheckSize(max);
  return static_cast<int64_t>(strnlen(s, static_cast<size_t>(max)));
}

RT_EXPORT int64_t rt_strlenchecked(const char* s, int64_t max) {
  int64_t n = rt_strnlen(s, max);
  // A result equal to max means that no NUL was found within max bytes; on return the length is
  // always below max.
  if (n >= max) Fail("assert: s < maxD");
  return n;
}

RT_EXPORT int64_t rt_wstrlen(const uint16_t* s) {
  if (!s) Fail("assert: sp");
  int64_t c = 0;
  while (Load(s, c) != 0) {
    // Bounds the scan, so an unterminated string fails at RT_WSTRING_MAX units instead of running
    // on.
    if (++c >= RT_WSTRING_MAX) Fail("assert: c > 0 && c < WSTRING_MAX");
  }
  return c;
}

RT_EXPORT int64_t rt_wstrnlen(const uint16_t* s, int64_t max) {
  if (!s) Fail("assert: sp");
  CheckSize(max);
  int64_t c = 0;
  while (c < max && Load(s, c) != 0) ++c;
  return c;
}

RT_EXPORT int64_t rt_wstrlenchecked(const uint16_t* s, int64_t max) {
  int64_t n = rt_wstrnlen(s, max);
  // A max of 0 fails too, as there is no room for a terminator.
  if (n >= max) Fail("invalid wstrlen");
  return n;
}

RT_EXPORT const uint16_t* rt_wstrchr(const uint16_t* s, uint16_t c) {
  // Searching for 0 gives null, whereas strchr would return the terminator.
  if (!s || c == 0) return nullptr;
  for (int64_t i = 0;; ++i) {
    uint16_t u = Load(s, i);
    if (u == 0) return nullptr;
    if (u == c) return s + i;
  }
}

RT_EXPORT const uint16_t* rt_wstrrchr(const uint16_t* s, uint16_t c) {
  if (!s || c == 0) return nullptr;
  // The length is unknown, so one forward pass keeps the latest hit until the terminator.
  const uint16_t* found = nullptr;
  for (int64_t i = 0;; ++i) {
    uint16_t u = Load(s, i);
    if (u == 0) return found;
    if (u == c) found = s + i;
  }
}

RT_EXPORT int64_t rt_countchar(const char* s, char c) {
  if (!s) Fail("assert: buf");
  if (c == 0) return 0;
  int64_t n = 0;
  for (; *s; ++s) n += *s == c;
  return n;
}

RT_EXPORT const void* rt_memmem(const void* h, int64_t hn, const void* n, int64_t nn) {
  CheckSize(hn);
  CheckSize(nn);
  if (nn > hn || h == nullptr) return nullptr;
  // An empty needle matches at the start, but only if h is not null.
  if (nn == 0) return h;
  return memmem(h, static_cast<size_t>(hn), n, static_cast<size_t>(nn));
}

// The NUL of s is not part of the search. h is bounded by hn alone and may contain zero bytes.
RT_EXPORT const char* rt_memstr(const void* h, int64_t hn, const char* s) {
  if (s == nullptr) return nullptr;
  return static_cast<const char*>(rt_memmem(h, hn, s, static_cast<int64_t>(strlen(s))));
}

RT_EXPORT const char* rt_memrstr(const void* h, int64_t hn, const char* s) {
  CheckSize(hn);
  if (s == nullptr || h == nullptr) return nullptr;
  int64_t sn = static_cast<int64_t>(strlen(s));
  if (sn > hn) return nullptr;
  const char* base = static_cast<const char*>(h);
  // Starts at the last place where s can fit, 7 for hn = 10 and 3 characters, and walks down. An
  // empty s matches at once at h + hn, one past the data.
  for (int64_t at = hn - sn; at >= 0; --at)
    if (memcmp(base + at, s, static_cast<size_t>(sn)) == 0) return base + at;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Comparison.

RT_EXPORT int rt_wstrcmp(const uint16_t* a, const uint16_t* b) {
  for (int64_t i = 0;; ++i) {
    uint16_t x = Load(a, i), y = Load(b, i);
    // Orders by unsigned unit value and returns just -1, 0 or 1, not a difference.
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

RT_EXPORT int rt_ustrcmp(const char* a, const char* b) {
  // The mark of a decides: without one both are compared as bytes. If only a has a mark, a counts
  // as greater.
  if (rt_hasBOM(a) == 0) return strcmp(a, b);
  if (rt_hasBOM(b) == 0) return 1;
  return rt_wstrcmp(reinterpret_cast<const uint16_t*>(a), reinterpret_cast<const uint16_t*>(b));
}

RT_EXPORT int rt_stricmp(const char* a, const char* b) {
  return rt_strnicmp(a, b, INT64_MAX);
}

RT_EXPORT int rt_strnicmp(const char* a, const char* b, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    unsigned char x = Upper(static_cast<unsigned char>(a[i]));
    unsigned char y = Upper(static_cast<unsigned char>(b[i]));
    // Folding to upper case affects the order: '_' (95) sorts after 'a', compared as 'A' (65),
    // though it is below 'a' in plain bytes.
    if (x != y) return static_cast<int>(x) - static_cast<int>(y);
    if (x == 0) return 0;
  }
  return 0;
}

RT_EXPORT int rt_wstricmp(const uint16_t* a, const uint16_t* b) {
  for (int64_t i = 0;; ++i) {
    uint16_t x = UpperUnit(Load(a, i)), y = UpperUnit(Load(b, i));
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

RT_EXPORT int rt_ustricmp(const char* a, const char* b) {
  if (rt_hasBOM(a) == 0) return rt_stricmp(a, b);
  if (rt_hasBOM(b) == 0) return 1;
  return rt_wstricmp(reinterpret_cast<const uint16_t*>(a), reinterpret_cast<const uint16_t*>(b));
}

// Linear, so the array may be unsorted and contain null entries; the first match wins.
RT_EXPORT int64_t rt_findkey(const char* key, const char* const* array, int64_t n) {
  if (key == nullptr || array == nullptr) return -1;
  for (int64_t i = 0; i < n; ++i)
    if (array[i] != nullptr && strcmp(array[i], key) == 0) return i;
  return -1;
}

// The array must be in ascending strcmp order without null entries. Among equal keys the index may
// be that of any one of them.
RT_EXPORT int64_t rt_bfindkey(const char* key, const char* const* array, int64_t n) {
  if (key == nullptr || array == nullptr) return -1;
  int64_t low = 0, high = n - 1;
  while (low <= high) {
    // Written as a difference so that low + high cannot overflow.
    int64_t mid = low + (high - low) / 2;
    int c = strcmp(key, array[mid]);
    if (c == 0) return mid;
    if (c < 0)
      high = mid - 1;
    else
      low = mid + 1;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// White space, case and editing.

RT_EXPORT char* rt_firstwhite(char* s) {
  if (!s) Fail("assert: s");
  for (; *s; ++s)
    if (IsWhite(*s)) return s;
  return nullptr;
}

RT_EXPORT char* rt_firstnonwhite(char* s) {
  if (!s) Fail("assert: p");
  for (; *s; ++s)
    if (!IsWhite(*s)) return s;
  return nullptr;
}

RT_EXPORT char* rt_lastnonwhite(char* s) {
  if (!s) return nullptr;
  char* last = nullptr;
  for (; *s; ++s)
    if (!IsWhite(*s)) last = s;
  return last;
}

RT_EXPORT char* rt_strip(char* s) {
  if (!s) return nullptr;
  char* last = rt_lastnonwhite(s);
  // Nothing but white space, or an empty string: the result is s itself, emptied.
  if (last == nullptr) {
    s[0] = 0;
    return s;
  }
  last[1] = 0;
  // The result may point inside s, so a heap block must still be freed through s. " a b " returns
  // "a b" at s + 1. As a non-white character exists, this is not null.
  return rt_firstnonwhite(s);
}

RT_EXPORT char* rt_strupper(char* s) {
  if (!s) Fail("assert: s");
  for (char* p = s; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - ('a' - 'A'));
  return s;
}

RT_EXPORT char* rt_strlower(char* s) {
  if (!s) Fail("assert: s");
  for (char* p = s; *p; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p + ('a' - 'A'));
  return s;
}

RT_EXPORT int64_t rt_dropchr(char* s, char c) {
  if (!s || c == 0) return 0;
  // w never gets ahead of the reading pointer, so no unread character is overwritten. "banana"
  // without 'a' becomes "bnn" and 3 is returned.
  char* w = s;
  int64_t dropped = 0;
  for (char* r = s; *r; ++r) {
    if (*r == c)
      ++dropped;
    else
      *w++ = *r;
  }
  *w = 0;
  return dropped;
}

RT_EXPORT int64_t rt_dropset(char* s, const char* set) {
  if (!s || !set) return 0;
  int64_t total = 0;
  // One full pass over s per character of set; a character repeated in set finds nothing the
  // second time.
  for (; *set; ++set) total += rt_dropchr(s, *set);
  return total;
}

// Removes just these five characters, inside the text too; other control characters that IsWhite
// accepts remain.
RT_EXPORT int64_t rt_whitewash(char* s) { return rt_dropset(s, " \t\f\r\n"); }

RT_EXPORT int64_t rt_replchr(char* s, char c, char r) {
  if (!s || c == 0) return 0;
  int64_t n = 0;
  for (; *s; ++s)
    if (*s == c) {
      *s = r;
      // An r of 0 does not end the loop, since s moves on before the next test; the string is then
      // split into pieces at every c.
      ++n;
    }
  return n;
}
