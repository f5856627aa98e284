// Typed and record I/O over the buffered streams (see wyxio.h).
//
// Each stream carries a byte order (1 = big-endian in the stream, else the
// machine's little-endian order), a float format (1 = 32-bit floats are
// signed 16.16 fixed-point numbers) and a line end (0 CR LF, 1 CR, 2 LF).
#include <cmath>
#include <cstring>

#include "host/wyxio.h"

namespace {

// Record layouts are bounded: a format describes at most this many bytes
// of memory per record, and nests at most this deep.
constexpr int64_t kMaxRecord = 1 << 24;
constexpr int32_t kMaxNesting = 32;

// Swaps the bytes of each value from both ends towards the middle: 01 02 03 04 becomes 04 03 02
// 01. Doing it twice restores the value, so reading and writing share it.
void Reverse(unsigned char* p, int32_t width, int64_t n) {
  for (int64_t i = 0; i < n; ++i, p += width)
    for (int32_t a = 0, b = width - 1; a < b; ++a, --b) {
      const unsigned char t = p[a];
      p[a] = p[b];
      p[b] = t;
    }
}

bool BigEndian(WyxHandle h) { return h->byteOrder == 1; }

// Reads n values of `width` bytes in one piece, in the stream's byte order.
int64_t ReadValues(WyxHandle h, void* values, int32_t width, int64_t n) {
  // The division keeps n * width from overflowing.
  if (!h || n < 0 || n > INT64_MAX / width) return 0;
  const int64_t bytes = n * width;
  // All or nothing: a short read answers 0, although the stream has moved on and part of the data
  // may be in `values`.
  if (wyxRead(h, values, bytes) != bytes) return 0;
  if (BigEndian(h)) Reverse(static_cast<unsigned char*>(values), width, n);
  return n;
}

// Copies the values through a small buffer, so the byte swap never touches the caller's data.
// Success answers the number of values; a failed or short write hands on wyxWrite's own result.
int64_t WriteValues(WyxHandle h, const void* values, int32_t width, int64_t n) {
  if (!h || n < 0) return -1;
  unsigned char chunk[512];
  const auto* in = static_cast<const unsigned char*>(values);
  // Whole values per chunk, for instance 512 / 8 = 64 doubles, so no value is split between two
  // chunks.
  const int64_t per = static_cast<int64_t>(sizeof chunk) / width;
  for (int64_t done = 0; done < n;) {
    const int64_t k = n - done < per ? n - done : per;
    std::memcpy(chunk, in + done * width, static_cast<size_t>(k * width));
    if (BigEndian(h)) Reverse(chunk, width, k);
    const int64_t put = wyxWrite(h, chunk, k * width);
    if (put != k * width) return put;
    done += k;
  }
  return n;
}

}  // namespace

// Single bytes have no byte order, so both char functions go straight to the stream and answer
// what it answers, including a partial count.
int64_t wyxReadChar(WyxHandle h, void* buffer, int64_t n) { return wyxRead(h, buffer, n); }
int64_t wyxWriteChar(WyxHandle h, const void* bytes, int64_t n) { return wyxWrite(h, bytes, n); }
int64_t wyxReadShort(WyxHandle h, int16_t* v, int64_t n) { return ReadValues(h, v, 2, n); }
int64_t wyxReadLong(WyxHandle h, int32_t* v, int64_t n) { return ReadValues(h, v, 4, n); }
int64_t wyxReadDouble(WyxHandle h, double* v, int64_t n) { return ReadValues(h, v, 8, n); }
int64_t wyxWriteShort(WyxHandle h, const int16_t* v, int64_t n) { return WriteValues(h, v, 2, n); }
int64_t wyxWriteLong(WyxHandle h, const int32_t* v, int64_t n) { return WriteValues(h, v, 4, n); }
int64_t wyxWriteDouble(WyxHandle h, const double* v, int64_t n) { return WriteValues(h, v, 8, n); }

int64_t wyxReadFloat(WyxHandle h, float* v, int64_t n) {
  // The four bytes are brought into machine order first; only then can they be read as a
  // fixed-point integer.
  if (ReadValues(h, v, 4, n) != n) return 0;
  if (h->floatFormat == 1) {
    for (int64_t i = 0; i < n; ++i) {
      int32_t fixed;
      // The float's storage holds integer bits at this point, and memcpy moves them without
      // reading them as a float. For example 0x00018000 is 98304, and 98304 / 65536 gives 1.5.
      std::memcpy(&fixed, &v[i], 4);
      v[i] = static_cast<float>(fixed / 65536.0);
    }
  }
  return n;
}

int64_t wyxWriteFloat(WyxHandle h, const float* v, int64_t n) {
  if (!h || n < 0) return -1;
  if (h->floatFormat != 1) return WriteValues(h, v, 4, n);
  // 16.16 fixed point: the value times 65536, rounded and saturated, in the
  // stream's byte order, so that wyxReadFloat reads back the same number
  // (for negative values too).
  for (int64_t i = 0; i < n; ++i) {
    double scaled = std::nearbyint(static_cast<double>(v[i]) * 65536.0);
    // NaN is the one value unequal to itself. It would slip past both limits below, and converting
    // it to an integer is undefined, so it is written as 0.
    if (!(scaled == scaled)) scaled = 0;
    // The limits must come before the cast, which is undefined out of range: 40000.0 scales to
    // 2621440000 and is stored as INT32_MAX.
    if (scaled > INT32_MAX) scaled = INT32_MAX;
    if (scaled < INT32_MIN) scaled = INT32_MIN;
    const int32_t fixed = static_cast<int32_t>(scaled);
    const int64_t put = WriteValues(h, &fixed, 4, 1);
    if (put != 1) return put;
  }
  return n;
}

// ----- lines --------------------------------------------------------------------------------

int64_t wyxReadLine(WyxHandle h, char* buffer, int64_t size) {
  if (!h || !buffer || size <= 0) return -1;
  int64_t n = 0;
  bool ended = false;
  // One byte is kept for the NUL. A longer line comes in pieces, the rest being left in the stream
  // for the next call.
  while (n < size - 1) {
    unsigned char c;
    if (wyxRead(h, &c, 1) != 1) break;
    if (c == '\n') {
      ended = true;
      break;
    }
    if (c == '\r') {
      ended = true;
      unsigned char next;
      // After CR one more byte is read to see whether LF belongs to the same line end. If it does
      // not, the stream steps back one byte, because that byte starts the next line.
      if (wyxRead(h, &next, 1) == 1 && next != '\n') wyxSeek(h, -1, 1);
      break;
    }
    buffer[n++] = static_cast<char>(c);
  }
  buffer[n] = 0;
  // A last line without its line end is still a line; only the end of the
  // data with nothing read answers -1.
  if (!ended && n == 0 && n < size - 1) return -1;
  return n;
}

// Writes the text and then the stream's line end. The answer on success is the text length alone,
// so an empty line answers 0.
int64_t wyxWriteLine(WyxHandle h, const char* text, int64_t length) {
  if (!h || length < 0) return -1;
  if (length > 0) {
    const int64_t put = wyxWrite(h, text, length);
    if (put != length) return put;
  }
  const char* end = h->lineFormat == 1 ? "\r" : h->lineFormat == 0 ? "\r\n" : "\n";
  const int64_t n = static_cast<int64_t>(std::strlen(end));
  const int64_t put = wyxWrite(h, end, n);
  return put == n ? length : put;
}

// Decides by the first line end in the data and answers -1 when there is none. The stream is
// always left at its start, wherever it stood before.
int32_t wyxGetLineFormat(WyxHandle h) {
  if (!h) return -1;
  int32_t format = -1;
  unsigned char c;
  while (wyxRead(h, &c, 1) == 1) {
    if (c == '\n') {
      format = 2;
      break;
    }
    if (c == '\r') {
      unsigned char next;
      // A CR that is the last byte of the data counts as a plain CR line end.
      format = wyxRead(h, &next, 1) == 1 && next == '\n' ? 0 : 1;
      break;
    }
  }
  wyxSeek(h, 0, 0);
  return format;
}

// Values outside 0 to 2 are ignored, so a -1 from wyxGetLineFormat can be passed on without
// changing the stream.
void wyxSetLineFormat(WyxHandle h, int32_t format) {
  if (h && format >= 0 && format <= 2) h->lineFormat = static_cast<uint16_t>(format);
}

void wyxGetDataFormat(WyxHandle h, int32_t* byteOrder, int32_t* floatFormat) {
  if (byteOrder) *byteOrder = h ? h->byteOrder : 0;
  if (floatFormat) *floatFormat = h ? h->floatFormat : 0;
}

void wyxSetDataFormat(WyxHandle h, int32_t byteOrder, int32_t floatFormat) {
  if (!h) return;
  h->byteOrder = static_cast<uint16_t>(byteOrder);
  h->floatFormat = static_cast<uint16_t>(floatFormat);
}

// Lowest byte first, by shifting, so the machine's own order plays no part: 0x1234 with n = 2
// gives 34 12.
void wyxNativeToLE(unsigned char* bytes, uint64_t value, int32_t n) {
  for (int32_t i = 0; i < n && i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Highest of the n bytes first: 0x1234 with n = 2 shifts by 8 and then by 0, giving 12 34.
void wyxNativeToBE(unsigned char* bytes, uint64_t value, int32_t n) {
  for (int32_t i = 0; i < n && i < 8; ++i)
    bytes[i] = static_cast<unsigned char>(value >> (8 * (n - 1 - i)));
}

// ----- records ------------------------------------------------------------------------------

namespace {

int32_t LetterAlign(char c) {
  // Setting bit 0x20 folds upper-case letters to lower case, so "L" and "l" mean the same field.
  switch (c | 0x20) {
    case 'd':
      return 8;
    case 'f':
    case 'l':
      return 4;
    case 's':
      return 2;
    default:
      return 1;
  }
}

// The width in bytes, in the stream and in memory alike. Zero means that the character is no field
// letter, which Items and GetPadWidth use as their test.
int32_t LetterWidth(char c) {
  switch (c | 0x20) {
    case 'c':
      return 1;
    case 's':
      return 2;
    case 'l':
    case 'f':
      return 4;
    case 'd':
      return 8;
    default:
      return 0;
  }
}

char Closer(char open) { return open == '{' ? '}' : open == '(' ? ')' : ']'; }

// The text after the group that starts at `p` (an opening bracket), or
// null when it does not close.
const char* SkipGroup(const char* p) {
  // All kinds of brackets share one depth, so "{s[c]}l" returns at "l". Whether the kinds pair up
  // is not checked here; Items meets a wrong closer as an unknown letter.
  int32_t depth = 0;
  for (; *p; ++p) {
    if (*p == '{' || *p == '(' || *p == '[') ++depth;
    if (*p == '}' || *p == ')' || *p == ']') {
      if (--depth == 0) return p + 1;
    }
  }
  return nullptr;
}

// Rounds a position up to a multiple of a: 5 with a = 4 gives 8 / 4 * 4 = 8, and 8 stays 8.
int64_t AlignUp(int64_t pos, int32_t a) { return (pos + a - 1) / a * a; }

// Walks the items of a format up to one of the stop characters, laying
// them out in memory from `pos`. With `record` set the fields are read
// (zeroing the gaps) or written; `transfer` false only takes room.
struct Walker {
  WyxHandle h;
  // Null when only the layout is wanted, as in GetUnionSize; then no memory and no stream is
  // touched.
  unsigned char* record;
  bool write;
  int64_t failed;  // the failing transfer's result
  bool bad;        // a bad format letter, an unclosed group or a record beyond the bound

  const char* Items(const char* p, const char* stops, int64_t& pos, bool transfer, int32_t depth);
  bool Field(char letter, int64_t count, int64_t& pos, bool transfer);
};

bool Walker::Field(char letter, int64_t count, int64_t& pos, bool transfer) {
  const int32_t width = LetterWidth(letter);
  const int32_t align = LetterAlign(letter);
  const int64_t start = AlignUp(pos, align);
  // The count is checked by division first, so the product in the second test cannot overflow.
  // Items calls this only for letters with a width, which keeps the divisor from being zero.
  if (count > kMaxRecord / width || start + count * width > kMaxRecord) {
    bad = true;
    return false;
  }
  if (record && !write && start > pos) std::memset(record + pos, 0, static_cast<size_t>(start - pos));
  pos = start;
  // Without transfer the field still moves pos, but its bytes in the record keep what they held.
  if (record && transfer && count > 0) {
    void* at = record + pos;
    int64_t got;
    switch (letter | 0x20) {
      case 'c':
        got = write ? wyxWriteChar(h, at, count) : wyxReadChar(h, at, count);
        break;
      case 's':
        got = write ? wyxWriteShort(h, static_cast<int16_t*>(at), count)
                    : wyxReadShort(h, static_cast<int16_t*>(at), count);
        break;
      case 'l':
        got = write ? wyxWriteLong(h, static_cast<int32_t*>(at), count)
                    : wyxReadLong(h, static_cast<int32_t*>(at), count);
        break;
      case 'f':
        got = write ? wyxWriteFloat(h, static_cast<float*>(at), count)
                    : wyxReadFloat(h, static_cast<float*>(at), count);
        break;
      default:
        got = write ? wyxWriteDouble(h, static_cast<double*>(at), count)
                    : wyxReadDouble(h, static_cast<double*>(at), count);
        break;
    }
    // Records hands this result to its caller, so a failed transfer stays distinct from a bad
    // format, which sets `bad`.
    if (got != count) {
      failed = got;
      return false;
    }
  }
  pos += count * width;
  return true;
}

const char* Walker::Items(const char* p, const char* stops, int64_t& pos, bool transfer, int32_t depth) {
  if (depth > kMaxNesting) {
    bad = true;
    return nullptr;
  }
  // The end of the text is tested first because strchr would also find the NUL that closes
  // `stops`.
  while (*p && !std::strchr(stops, *p)) {
    int64_t count = 1;
    if (*p >= '0' && *p <= '9') {
      count = 0;
      while (*p >= '0' && *p <= '9') {
        count = count * 10 + (*p++ - '0');
        // Checked after each digit, so a long number is refused before count can overflow.
        if (count > kMaxRecord) {
          bad = true;
          return nullptr;
        }
      }
    }
    const char c = *p;
    if (c == 0) break;
    if (LetterWidth(c)) {
      if (!Field(c, count, pos, transfer)) return nullptr;
      ++p;
    } else if ((c | 0x20) == 'p') {
      ++p;
    } else if (c == '{' || c == '[') {
      const char* after = SkipGroup(p);
      if (!after) {
        bad = true;
        return nullptr;
      }
      // The pad width is measured on this group alone. '[' groups are not aligned as a whole; only
      // the fields inside them are.
      const int32_t align = c == '{' ? GetPadWidth(p) : 1;
      // Each repetition walks the same text again from the current position. For "2{ls}" the
      // alignment is 4: the first group takes 0 to 6 and is padded to 8, the second takes 8 to 14
      // and is padded to 16.
      for (int64_t i = 0; i < count; ++i) {
        int64_t start = AlignUp(pos, align);
        if (record && !write && start > pos) std::memset(record + pos, 0, static_cast<size_t>(start - pos));
        pos = start;
        const char stop[2] = {Closer(c), 0};
        // A '[' switches the transfer off for everything nested inside it, and an inner '{' cannot
        // switch it on again.
        const char* q = Items(p + 1, stop, pos, transfer && c == '{', depth + 1);
        if (!q) return nullptr;
        if (c == '{') {
          const int64_t end = AlignUp(pos, align);
          if (record && !write && end > pos) std::memset(record + pos, 0, static_cast<size_t>(end - pos));
          pos = end;
        }
        if (pos > kMaxRecord) {
          bad = true;
          return nullptr;
        }
      }
      p = after;
    } else if (c == '(') {
      int64_t room = 0;
      // A union moves nothing in the stream, in either direction. It takes the room of its largest
      // alternative, which is zeroed when reading.
      const char* after = GetUnionSize(p, &room);
      if (!after) {
        bad = true;
        return nullptr;
      }
      const int32_t align = GetPadWidth(p);
      for (int64_t i = 0; i < count; ++i) {
        const int64_t start = AlignUp(pos, align);
        if (record && !write && start + room > pos)
          std::memset(record + pos, 0, static_cast<size_t>(start + room - pos));
        pos = start + room;
        if (pos > kMaxRecord) {
          bad = true;
          return nullptr;
        }
      }
      p = after;
    } else {
      bad = true;
      return nullptr;
    }
  }
  // The answer points at the stop character or the closing NUL, by which GetUnionSize tells '|',
  // ')' and an unfinished union apart.
  return p;
}

// Lays the records out one after another like an array of C structs. The caller's memory must hold
// n records including their padding: "ls" fills 6 bytes, is padded to 8, and the next record
// starts at 8.
int64_t Records(WyxHandle h, const char* format, unsigned char* record, int64_t n, bool write) {
  if (!h || !format || !record || n < 0) return -1;
  const int32_t align = GetPadWidth(format);
  int64_t offset = 0;
  for (int64_t i = 0; i < n; ++i) {
    // Each record gets a fresh walker and counts pos from 0, so alignment is relative to the
    // record's start.
    Walker w{h, record + offset, write, 0, false};
    int64_t pos = 0;
    const char* end = w.Items(format, "", pos, true, 0);
    // Items answers null both for a bad format and for a failed transfer, so `bad` has to be
    // looked at first.
    if (w.bad) return -1;
    if (!end) return w.failed;
    const int64_t size = AlignUp(pos, align);
    if (!write && size > pos) std::memset(record + offset + pos, 0, static_cast<size_t>(size - pos));
    offset += size;
  }
  return n;
}

}  // namespace

// Finds the strictest alignment among the field letters, nested ones included. When the text
// starts with '(' or '{' the scan ends where that group closes, so Items can pass a pointer into
// the middle of a format.
int32_t GetPadWidth(const char* format) {
  if (!format) return 1;
  int32_t best = 1;
  int32_t depth = 0;
  const bool grouped = *format == '(' || *format == '{';
  for (const char* p = format; *p; ++p) {
    if (*p == '{' || *p == '(' || *p == '[') ++depth;
    if (*p == '}' || *p == ')' || *p == ']') {
      --depth;
      if (grouped && depth == 0) break;
    }
    const int32_t a = LetterWidth(*p) ? LetterAlign(*p) : 1;
    if (a > best) best = a;
    // No letter aligns to more than 8, so the rest of the text cannot change the answer.
    if (best == 8) break;
  }
  return best;
}

// Measures each alternative from position 0 with a walker that has no record, and keeps the
// largest: "(c|d|3s)" gives 1, 8 and 6, so 8. Returns the text after the closing bracket, or null
// when the union is malformed.
const char* GetUnionSize(const char* format, int64_t* size) {
  if (!format || *format != '(' || !size) return nullptr;
  *size = 0;
  const char* p = format + 1;
  for (;;) {
    Walker w{nullptr, nullptr, false, 0, false};
    int64_t pos = 0;
    const char* q = w.Items(p, "|)", pos, false, 1);
    if (!q || w.bad || !*q) return nullptr;
    if (pos > *size) *size = pos;
    if (*q == ')') return q + 1;
    p = q + 1;
  }
}

int64_t wyxReadStruct(WyxHandle h, const char* format, void* record, int64_t n) {
  return Records(h, format, static_cast<unsigned char*>(record), n, false);
}

int64_t wyxWriteStruct(WyxHandle h, const char* format, const void* record, int64_t n) {
  // The cast only serves the shared code: with write set, the walker reads from the record and
  // does not store into it.
  return Records(h, format, static_cast<unsigned char*>(const_cast<void*>(record)), n, true);
}
