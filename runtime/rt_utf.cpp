// UTF-8 and UTF-16 coding, byte-order marks and the conversions between the
// two forms.
#include <cstring>

#include "runtime/rt_string.h"
#include "runtime/rt_internal.h"
#include "runtime/rt_unit.h"

using rt_internal::CheckSize;
using rt_unit::Load;
using rt_unit::LoadSwapped;
using rt_unit::Store;

namespace {

bool IsHigh(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
// Expects a high unit followed by a low one, each carrying ten bits of the offset above 0x10000.
// For D83D DE00 that is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
int32_t Combine(uint16_t high, uint16_t low) {
  return 0x10000 + ((static_cast<int32_t>(high) - 0xD800) << 10) + (static_cast<int32_t>(low) - 0xDC00);
}

// Decodes one UTF-8 sequence. With a non-null end, reaching end inside the
// sequence counts as a NUL, so bounded input is never read past its end.
const char* DecodeUtf8(const char* p, const char* end, int32_t* code) {
  uint8_t lead = static_cast<uint8_t>(p[0]);
  *code = lead;
  // A continuation byte gives -1 and F8 or above gives 0. Both fail here, with code left holding
  // the raw byte.
  int n = utf8_codeLengthV(lead);
  if (n <= 0) return nullptr;
  if (n == 1) return p + 1;
  // Keeps the payload bits of the lead byte: for n = 3 the mask is (1 << 4) - 1 = 0x0F, which
  // strips the 1110 prefix.
  int32_t value = lead & ((1 << (7 - n)) - 1);
  bool bad = false;
  for (int k = 1; k < n; ++k) {
    // The end test must come before p[k] is read. With a null end, the NUL test alone stops a cut
    // sequence at the string's terminator.
    if ((end != nullptr && end - p <= k) || p[k] == 0) {
      *code = value;
      return nullptr;
    }
    uint8_t b = static_cast<uint8_t>(p[k]);
    // The loop carries on after a bad byte, so code still receives a value built from all n bytes
    // although the result is null.
    if ((b & 0xC0) != 0x80) bad = true;
    value = (value << 6) | (b & 0x3F);
  }
  *code = value;
  return bad ? nullptr : p + n;
}

// Reads the code at unit i of n units (native or big-endian order): lone low
// surrogates are passed over; a pair cut by the end gives false.
bool NextUnitCode(const void* p, int64_t n, bool swapped, int64_t* i, int32_t* code) {
  auto unit = [&](int64_t k) { return swapped ? LoadSwapped(p, k) : Load(p, k); };
  while (*i < n && IsLow(unit(*i))) ++*i;
  if (*i >= n) return false;
  uint16_t u = unit(*i);
  if (IsHigh(u)) {
    if (*i + 2 > n) return false;
    // The check above guarantees this second unit exists. If it is not a low surrogate the code
    // becomes 0, and both units are consumed all the same.
    uint16_t v = unit(*i + 1);
    *code = IsLow(v) ? Combine(u, v) : 0;
    *i += 2;
  } else {
    *code = u;
    *i += 1;
  }
  return true;
}

// Gives the UTF-8 size including the terminator: units 0041 20AC need 1 + 3 + 1 = 5 bytes. Null or
// less than one unit gives 0, with no terminator counted, and an odd last byte is ignored.
int64_t CountUtf8(const void* p, int64_t bytes, bool swapped) {
  CheckSize(bytes);
  if (bytes < 2 || p == nullptr) return 0;
  int64_t units = bytes / 2, i = 0, total = 0;
  int32_t code;
  while (NextUnitCode(p, units, swapped, &i, &code)) total += utf8_nBytesForCode(code);
  return total + 1;
}

// Returns the full size needed, or -1 when size is smaller. Even then dst receives as many whole
// characters as fit, terminated.
int64_t ToUtf8(const void* p, int64_t bytes, bool swapped, char* dst, int64_t size) {
  CheckSize(size);
  int64_t count = CountUtf8(p, bytes, swapped);
  if (size <= 0 || dst == nullptr) return count > size ? -1 : count;
  dst[0] = 0;
  int64_t result = count > size ? -1 : count;
  // A zero count also covers a null p, so this return keeps the loop from reading through it.
  if (count == 0) return result;
  char* q = dst;
  const char* end = dst + size;
  int64_t units = bytes / 2, i = 0;
  int32_t code;
  while (NextUnitCode(p, units, swapped, &i, &code)) {
    char* next = utf8_putCode(q, end, code);
    // NextUnitCode never delivers a surrogate value, so null here means lack of room. Since
    // utf8_putCode insists on a spare byte, q stays below end and the terminator fits.
    if (next == nullptr) break;
    q = next;
  }
  *q = 0;
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// UTF-8.

RT_EXPORT int utf8_codeLengthV(uint8_t byte) {
  if (byte < 0x80) return 1;
  if ((byte & 0xC0) == 0x80) return -1;
  if ((byte & 0xE0) == 0xC0) return 2;
  if ((byte & 0xF0) == 0xE0) return 3;
  if ((byte & 0xF8) == 0xF0) return 4;
  return 0;
}

RT_EXPORT int utf8_codeLength(const char* p) { return utf8_codeLengthV(static_cast<uint8_t>(*p)); }

// A null code is allowed; the value then goes to a local. The input must end in NUL, because no
// end is passed.
RT_EXPORT const char* utf8_next(const char* p, int32_t* code) {
  int32_t scratch;
  return DecodeUtf8(p, nullptr, code ? code : &scratch);
}

// Zero has two meanings: a NUL was read and *p now stands just past it, or the sequence was
// malformed and *p is now null. Once null, further calls keep returning 0.
RT_EXPORT int32_t utf8_nextCode(const char** p) {
  if (*p == nullptr) return 0;
  int32_t code;
  *p = DecodeUtf8(*p, nullptr, &code);
  return *p ? code : 0;
}

RT_EXPORT int32_t utf8_codeValue(const char* p) {
  int32_t code;
  return DecodeUtf8(p, nullptr, &code) ? code : 0;
}

RT_EXPORT int utf8_nBytesForCode(int32_t c) {
  if (c < 0) return 0;
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c <= 0xFFFF) return c >= 0xD800 && c <= 0xDFFF ? 0 : 3;
  // Four bytes carry 3 + 18 = 21 bits, hence the limit 0x1FFFFF. utf16_nShortsForCode stops at
  // 0x10FFFF, so codes between the two have a UTF-8 length but no UTF-16 one.
  if (c <= 0x1FFFFF) return 4;
  return 0;
}

RT_EXPORT char* utf8_putCode(char* p, const char* end, int32_t c) {
  int n = utf8_nBytesForCode(c);
  // Requires one byte beyond the code itself, leaving room for a terminator: a three-byte code
  // needs at least four bytes before end.
  if (n == 0 || p == nullptr || end - p <= n) return nullptr;
  if (n == 1) {
    p[0] = static_cast<char>(c);
    return p + 1;
  }
  uint32_t v = static_cast<uint32_t>(c);
  // Fills from the last byte backwards, six bits at a time. 0x20AC gives AC, then 82, and leaves 2
  // for the lead byte: E2 82 AC.
  for (int k = n - 1; k > 0; --k) {
    p[k] = static_cast<char>(0x80 | (v & 0x3F));
    v >>= 6;
  }
  static const uint8_t kPrefix[5] = {0, 0, 0xC0, 0xE0, 0xF0};
  p[0] = static_cast<char>(kPrefix[n] | v);
  return p + n;
}

// ---------------------------------------------------------------------------
// UTF-16.

RT_EXPORT int utf16_codeLengthV(uint16_t u) {
  if (IsHigh(u)) return 2;
  if (IsLow(u)) return -1;
  return 1;
}

RT_EXPORT int utf16_codeLength(const uint16_t* p) { return utf16_codeLengthV(Load(p, 0)); }

RT_EXPORT int utf16_codeLengthFromSwapped(const uint16_t* p) {
  return utf16_codeLengthV(LoadSwapped(p, 0));
}

namespace {
// A low surrogate in first place is returned negated, so DC00 gives -56320. After a high one the
// next unit is read without a bound, so the caller must have it; a broken pair gives 0.
int32_t CodeValue(const uint16_t* p, bool swapped) {
  uint16_t u = swapped ? LoadSwapped(p, 0) : Load(p, 0);
  if (IsLow(u)) return -static_cast<int32_t>(u);
  if (!IsHigh(u)) return u;
  uint16_t v = swapped ? LoadSwapped(p, 1) : Load(p, 1);
  return IsLow(v) ? Combine(u, v) : 0;
}
}  // namespace

RT_EXPORT int32_t utf16_codeValue(const uint16_t* p) { return CodeValue(p, false); }
RT_EXPORT int32_t utf16_codeValueFromSwapped(const uint16_t* p) { return CodeValue(p, true); }

RT_EXPORT int utf16_nShortsForCode(int32_t c) {
  if (c < 0) return 0;
  if (c >= 0xD800 && c <= 0xDFFF) return 0;
  if (c <= 0xFFFF) return 1;
  if (c <= 0x10FFFF) return 2;
  return 0;
}

RT_EXPORT uint16_t* utf16_putCode(uint16_t* p, const uint16_t* end, int32_t c) {
  int n = utf16_nShortsForCode(c);
  // As in utf8_putCode, one spare unit must remain after the code.
  if (n == 0 || p == nullptr || end - p <= n) return nullptr;
  if (n == 1) {
    Store(p, 0, static_cast<uint16_t>(c));
  } else {
    // For 0x1F600 the offset is 0xF600, whose upper part 0x3D gives D83D. The low half can use c
    // directly, since subtracting 0x10000 leaves the bottom ten bits alone: 0x200 gives DE00.
    Store(p, 0, static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
    Store(p, 1, static_cast<uint16_t>(0xDC00 + (c & 0x3FF)));
  }
  return p + n;
}

// Returns the position after the code, which may lie further on than the code's own length because
// lone low surrogates are skipped first. On null, code is left unwritten.
RT_EXPORT const uint16_t* utf16_getCode(const uint16_t* p, const uint16_t* end, int32_t* code) {
  if (p == nullptr || end <= p) return nullptr;
  int64_t i = 0;
  int32_t value;
  if (!NextUnitCode(p, end - p, false, &i, &value)) return nullptr;
  if (code) *code = value;
  return p + i;
}

RT_EXPORT void utf16_swap(void* buffer, int64_t bytes) {
  CheckSize(bytes);
  unsigned char* p = static_cast<unsigned char*>(buffer);
  // An odd last byte has no partner and stays where it is.
  for (int64_t i = 0; i + 1 < bytes; i += 2) {
    unsigned char t = p[i];
    p[i] = p[i + 1];
    p[i + 1] = t;
  }
}

// The mark is swapped along with the text, yet the return value tells which mark was found before
// the swap. Without a mark nothing changes and 0 is returned.
RT_EXPORT int utf16_to_native(void* buffer, int64_t bytes) {
  if (buffer == nullptr || bytes < 2) return 0;
  int bom = rt_hasBOM(buffer);
  if (bom == 1) utf16_swap(buffer, bytes);
  return bom;
}

// The mirror of utf16_to_native: text marked FF FE is swapped, so marked text ends up high byte
// first.
RT_EXPORT int utf16_to_proper(void* buffer, int64_t bytes) {
  if (buffer == nullptr || bytes < 2) return 0;
  int bom = rt_hasBOM(buffer);
  if (bom == -1) utf16_swap(buffer, bytes);
  return bom;
}

RT_EXPORT int utf16_is_native(const void* buffer, int64_t bytes) {
  if (!(bytes > 2)) rt_Failure_Exit("assert: nBytes > 2", __FILE__, __LINE__);
  int bom = rt_hasBOM(buffer);
  if (!bom) rt_Failure_Exit("assert: bom", __FILE__, __LINE__);
  return bom == -1 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Conversions.

RT_EXPORT int64_t utf8_from_utf16_count(const void* p, int64_t bytes) {
  return CountUtf8(p, bytes, false);
}

RT_EXPORT int64_t utf8_from_swapped_utf16_count(const void* p, int64_t bytes) {
  return CountUtf8(p, bytes, true);
}

RT_EXPORT int64_t utf8_from_utf16(const void* p, int64_t bytes, char* dst, int64_t size) {
  return ToUtf8(p, bytes, false, dst, size);
}

RT_EXPORT int64_t utf8_from_swapped_utf16(const void* p, int64_t bytes, char* dst, int64_t size) {
  return ToUtf8(p, bytes, true, dst, size);
}

RT_EXPORT int64_t utf8_from_utf16_wbom(const void* p, int64_t bytes, char* dst, int64_t size) {
  CheckSize(bytes);
  CheckSize(size);
  int bom = p != nullptr && bytes >= 2 ? rt_hasBOM(p) : 0;
  // Without a mark the byte order is unknown, so nothing is converted: dst becomes an empty string
  // and the result is 0, not -1.
  if (bom == 0) {
    if (dst != nullptr && size > 0) dst[0] = 0;
    return 0;
  }
  return ToUtf8(static_cast<const char*>(p) + 2, bytes - 2, bom == 1, dst, size);
}

RT_EXPORT int64_t utf8_from_utf16_wbom_count(const void* p, int64_t bytes) {
  CheckSize(bytes);
  int bom = p != nullptr && bytes >= 2 ? rt_hasBOM(p) : 0;
  if (bom == 0) return 0;
  return CountUtf8(static_cast<const char*>(p) + 2, bytes - 2, bom == 1);
}

// Counts bytes, not units, and leaves out the terminator, unlike the UTF-8 counts: 41 E2 82 AC
// gives 4. Counting ends at the first malformed or cut sequence.
RT_EXPORT int64_t utf16_from_utf8_count(const char* p, int64_t bytes) {
  CheckSize(bytes);
  if (p == nullptr) return 0;
  const char* end = p + bytes;
  int64_t total = 0;
  int32_t code;
  for (const char* q = p; q < end;) {
    const char* next = DecodeUtf8(q, end, &code);
    if (next == nullptr) break;
    total += 2 * utf16_nShortsForCode(code);
    q = next;
  }
  return total;
}

RT_EXPORT int utf16_from_utf8(const char* p, int64_t bytes, uint16_t* dst, int64_t dstBytes) {
  CheckSize(bytes);
  CheckSize(dstBytes);
  int64_t count = utf16_from_utf8_count(p, bytes);
  // A null dst gives zero units, so nothing is stored, while the result still compares dstBytes
  // with the count.
  int64_t units = dst != nullptr ? dstBytes / 2 : 0;
  int64_t w = 0;
  if (p != nullptr) {
    const char* end = p + bytes;
    int32_t code;
    for (const char* q = p; q < end;) {
      const char* next = DecodeUtf8(q, end, &code);
      int n = utf16_nShortsForCode(code);
      if (n > 0) {
        // A code is written whenever its units fit; the terminator only
        // needs room of its own, so a block of the counted size takes the
        // whole text.
        if (w + n > units) break;
        if (n == 1) {
          Store(dst, w, static_cast<uint16_t>(code));
        } else {
          Store(dst, w, static_cast<uint16_t>(0xD800 + ((code - 0x10000) >> 10)));
          Store(dst, w + 1, static_cast<uint16_t>(0xDC00 + (code & 0x3FF)));
        }
        w += n;
      }
      if (next == nullptr) break;
      q = next;
    }
  }
  // When the text fills the buffer exactly there is no terminator, and the result is still 1.
  if (w < units) Store(dst, w, 0);
  return dstBytes < count ? -1 : 1;
}

// ---------------------------------------------------------------------------
// Byte-order marks.

RT_EXPORT int rt_hasBOM(const void* p) {
  if (p == nullptr) return 0;
  const unsigned char* b = static_cast<const unsigned char*>(p);
  if (b[0] == 0xFE) return b[1] == 0xFF ? 1 : 0;
  if (b[0] == 0xFF) return b[1] == 0xFE ? -1 : 0;
  return 0;
}

RT_EXPORT int rt_hasUtf8Bom(const void* p) {
  if (p == nullptr) return 0;
  const unsigned char* b = static_cast<const unsigned char*>(p);
  // Evaluation stops at the first mismatch, so later bytes are read only after the earlier ones
  // match.
  return b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF;
}

RT_EXPORT int rt_nativeIsLSB() { return 1; }

RT_EXPORT void* rt_makeBOM(void* p) {
  Store(p, 0, 0xFEFF);
  return static_cast<char*>(p) + 2;
}

RT_EXPORT const void* rt_skipBOM(const void* p) { return static_cast<const char*>(p) + 2; }
