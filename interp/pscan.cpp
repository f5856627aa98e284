// The scanner: tokens, body readers, number text and the binary encoding.

#include "interp/pscan.h"

#include <locale.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "streams/ffs.h"
#include "runtime/rt.h"
#include "runtime/rt_string.h"
#include "interp/pserror.h"
#include "interp/pscan_window.h"

const char* const SystemNameTable[kPscanSystemNames] = {
#include "interp/pscan_names.inc"
};

using namespace pscanwin;

namespace {

// ----- stream access --------------------------------------------------------------

// The next byte without consuming it, or -1 at the end of data.
inline int Peek(FFs* s) { return FFS_PeekByte(s); }
// Consumes the byte Peek answered.
inline void Skip(FFs* s) { ++s->ReadPtr; }
inline int Get(FFs* s) { return FFS_GetByte(s); }

// Reads exactly n bytes; false on a short read.
bool ReadExactly(FFs* s, uint8_t* out, int64_t n) {
  while (n > 0) {
    if (!FFS_Refill(s)) return false;
    int64_t k = FFS_Available(s);
    if (k > n) k = n;
    std::memcpy(out, s->ReadPtr, static_cast<size_t>(k));
    s->ReadPtr += k;
    out += k;
    n -= k;
  }
  return true;
}

inline uint32_t Be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
inline uint32_t Le16(const uint8_t* p) { return (uint32_t{p[1]} << 8) | p[0]; }
inline uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint32_t Le32(const uint8_t* p) {
  return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}
inline uint32_t U16(const uint8_t* p, bool lsbFirst) { return lsbFirst ? Le16(p) : Be16(p); }
inline uint32_t U32(const uint8_t* p, bool lsbFirst) { return lsbFirst ? Le32(p) : Be32(p); }

inline float BitsToFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Rounds a double once to single precision, overflowing to an infinity of
// its sign (without relying on an out-of-range conversion).
float RoundToFloat(double d) {
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  double a = std::fabs(d);
  if (a <= static_cast<double>(FLT_MAX)) return static_cast<float>(d);
  // Values up to the midpoint between FLT_MAX and the next power round down.
  constexpr double kMidpoint = 0x1.ffffffp127;
  float f = a < kMidpoint ? FLT_MAX : std::numeric_limits<float>::infinity();
  return d < 0 ? -f : f;
}

// Checked decimal number text ([sign] digits [. digits] [e [sign] digits])
// as the nearest single-precision value, converted once and independently
// of the process's locale. False when the magnitude lies beyond the largest
// single; a value below the smallest denormal becomes a zero of its sign.
bool DecimalToFloat(const char* text, float* out) {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  RT_ASSERT(c != static_cast<locale_t>(nullptr));
  char* end = nullptr;
  const float f = strtof_l(text, &end, c);
  RT_ASSERT(end != text && *end == 0);
  if (std::isinf(f)) return false;
  *out = f;
  return true;
}

void StoreInt(char* buffer, int32_t v) { std::memcpy(buffer, &v, 4); }
void StoreReal(char* buffer, float v) { std::memcpy(buffer, &v, 4); }

// ----- a growable heap block that stops at a cap ------------------------------------

class Collector {
 public:
  explicit Collector(bool keep, int64_t max) : keep_(keep), max_(max) {}
  ~Collector() { rt_free(data_); }
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  void Put(uint8_t byte) {
    if (length_ >= max_) {
      if (keep_) PS_THROW(kPse_limitcheck);
      ++length_;
      return;
    }
    if (keep_) {
      if (length_ == capacity_) Grow(length_ + 1);
      data_[length_] = byte;
    }
    ++length_;
  }
  // How many bytes Append takes now (none beyond the cap).
  int64_t Room() const { return keep_ ? max_ - length_ : std::numeric_limits<int64_t>::max(); }
  // Adds n <= Room() bytes.
  void Append(const uint8_t* bytes, int64_t n) {
    if (keep_ && n > 0) {
      if (length_ + n > capacity_) Grow(length_ + n);
      std::memcpy(data_ + length_, bytes, static_cast<size_t>(n));
    }
    length_ += n;
  }
  // Hands the block over (null when empty) and answers the length.
  int64_t Finish(uint8_t** out) {
    if (out) {
      *out = data_;
      data_ = nullptr;
    }
    return length_;
  }

 private:
  // To at least `need` <= max_ bytes.
  void Grow(int64_t need) {
    int64_t next = capacity_ ? capacity_ * 2 : 1024;
    while (next < need) next *= 2;
    if (next > max_) next = max_;
    data_ = static_cast<uint8_t*>(data_ ? rt_realloc(data_, next) : rt_alloc(next));
    capacity_ = next;
  }
  bool keep_;
  int64_t max_;
  uint8_t* data_ = nullptr;
  int64_t length_ = 0;
  int64_t capacity_ = 0;
};

[[noreturn]] void SyntaxError() { PS_THROW(kPse_syntaxerror); }

// The stream itself as the input of the body decoders (pscan_window.h).
struct StreamIn {
  FFs* s;
  int Get() { return FFS_GetByte(s); }
  int Peek() { return FFS_PeekByte(s); }
  void Skip() { ++s->ReadPtr; }
  // Moves the plain characters at hand in the window to out (as many as it
  // takes).
  template <class Out>
  void Plain(Out& out) {
    uint8_t* p = s->ReadPtr;
    if (!p) return;
    const int64_t n = PlainRun(p, std::min<int64_t>(s->ReadLimit - p, out.Room()));
    out.Append(p, n);
    s->ReadPtr = p + n;
  }
  // Decodes the whole pairs of hexadecimal digits at hand in the window.
  template <class Out>
  void Pairs(Out& out) {
    if (uint8_t* p = s->ReadPtr) s->ReadPtr = const_cast<uint8_t*>(HexPairs(p, s->ReadLimit, out));
  }
};

// ----- tokens -----------------------------------------------------------------------

// After a name or number: one white-space byte is consumed, CR LF as one.
void ConsumeTerminator(FFs* s) {
  int c = Peek(s);
  if (c < 0 || !IsWhite(c)) return;
  Skip(s);
  if (c == '\r' && Peek(s) == '\n') Skip(s);
}

// Reads bytes up to the next delimiter (not consumed) into buffer after
// `have` bytes already there; answers the token length, which may exceed
// kPscanMaxToken (bytes beyond it are counted, not stored).
int64_t ReadToDelimiter(FFs* s, char* buffer, int64_t have) {
  int64_t n = have;
  for (;;) {
    if (!FFS_Refill(s)) break;
    uint8_t* p = s->ReadPtr;
    uint8_t* end = s->ReadLimit;
    while (p < end && !IsDelim(*p)) {
      if (n < kPscanMaxToken) buffer[n] = static_cast<char>(*p);
      ++n;
      ++p;
    }
    s->ReadPtr = p;
    if (p < end) break;
  }
  buffer[n < kPscanMaxToken ? n : kPscanMaxToken] = 0;
  return n;
}

int32_t ReadName(FFs* s, char* buffer, int32_t kind) {
  int64_t n = ReadToDelimiter(s, buffer, 0);
  ConsumeTerminator(s);
  return n > kPscanMaxName ? kPscanMalformed : kind;
}

// A regular token whose first byte c has been consumed.
int32_t ReadRegular(FFs* s, int c, char* buffer) {
  // A leading run of zeros is kept as one zero while the token is read, so
  // that a long run cannot push a number past the buffer; the run comes
  // back when the token turns out to be a name.
  int64_t zeros = 0;
  buffer[0] = static_cast<char>(c);
  if (c == '0') {
    zeros = 1;
    while (Peek(s) == '0') {
      Skip(s);
      ++zeros;
    }
  }
  int64_t n = ReadToDelimiter(s, buffer, 1);
  ConsumeTerminator(s);
  if (n > kPscanMaxToken) return kPscanMalformed;
  PsValue v{};
  int32_t kind = PSCAN_ParseNumber(buffer, &v);
  if (kind == kPscanOutOfRange) PS_THROW(kPse_limitcheck);  // the token is consumed
  if (kind == kPscanInteger) {
    StoreInt(buffer, v.i);
    return kind;
  }
  if (kind == kPscanReal) {
    StoreReal(buffer, v.r);
    return kind;
  }
  int64_t total = n + (zeros > 1 ? zeros - 1 : 0);
  if (total > kPscanMaxName) return kPscanMalformed;
  if (zeros > 1) {
    std::memmove(buffer + zeros, buffer + 1, static_cast<size_t>(n - 1));
    std::memset(buffer, '0', static_cast<size_t>(zeros));
    buffer[total] = 0;
  }
  return kPscanExecName;
}

// A binary token whose first byte c (128..255) has been peeked, not consumed.
int32_t ReadBinaryToken(FFs* s, int c, char* buffer) {
  if (c <= 131) return kPscanBinObjSeq;
  if (c == 149) return kPscanHomoArray;
  Skip(s);
  uint8_t b[4];
  switch (c) {
    case 132:
    case 133:
      if (!ReadExactly(s, b, 4)) return kPscanMalformed;
      StoreInt(buffer, static_cast<int32_t>(U32(b, c == 133)));
      return kPscanInteger;
    case 134:
    case 135:
      if (!ReadExactly(s, b, 2)) return kPscanMalformed;
      StoreInt(buffer, static_cast<int16_t>(U16(b, c == 135)));
      return kPscanInteger;
    case 136:
      if (!ReadExactly(s, b, 1)) return kPscanMalformed;
      StoreInt(buffer, static_cast<int8_t>(b[0]));
      return kPscanInteger;
    case 137: {
      if (!ReadExactly(s, b, 1)) return kPscanMalformed;
      int32_t r = b[0];
      bool lsb = r >= 128;
      if (lsb) r -= 128;
      uint32_t value;
      if (r < 32) {
        if (!ReadExactly(s, b, 4)) return kPscanMalformed;
        value = U32(b, lsb);
      } else if (r < 48) {
        if (!ReadExactly(s, b, 2)) return kPscanMalformed;
        value = U16(b, lsb);
      } else {
        return kPscanMalformed;
      }
      StoreReal(buffer, PSCAN_Fixed2Native(r, value));
      return kPscanReal;
    }
    case 138:
    case 139:
      if (!ReadExactly(s, b, 4)) return kPscanMalformed;
      StoreReal(buffer, PSCAN_IEEE2Native(U32(b, c == 139)));
      return kPscanReal;
    case 140: {
      if (!ReadExactly(s, b, 4)) return kPscanMalformed;
      float f;
      std::memcpy(&f, b, 4);
      StoreReal(buffer, f);
      return kPscanReal;
    }
    case 141:
      if (!ReadExactly(s, b, 1) || b[0] > 1) return kPscanMalformed;
      StoreInt(buffer, b[0]);
      return kPscanBoolean;
    case 142:
      if (!ReadExactly(s, b, 1)) return kPscanMalformed;
      StoreInt(buffer, b[0]);
      return kPscanBinString;
    case 143:
    case 144:
      if (!ReadExactly(s, b, 2)) return kPscanMalformed;
      StoreInt(buffer, static_cast<int32_t>(U16(b, c == 144)));
      return kPscanBinString;
    case 145:
    case 146: {
      if (!ReadExactly(s, b, 1)) return kPscanMalformed;
      const char* name = PSCAN_SystemName(b[0]);
      if (!name) return kPscanMalformed;
      rt_strcpyz(buffer, kPscanBufferSize, name);
      return c == 145 ? kPscanLitName : kPscanExecName;
    }
    default:
      return kPscanMalformed;
  }
}

}  // namespace

int32_t PSCAN_TokenInt(const char* buffer) {
  int32_t v;
  std::memcpy(&v, buffer, 4);
  return v;
}

float PSCAN_TokenReal(const char* buffer) {
  float v;
  std::memcpy(&v, buffer, 4);
  return v;
}

int32_t PSCAN_Next(FFs* s, char* buffer, int32_t size, int binary) {
  RT_ASSERT(buffer && size >= kPscanBufferSize);
  buffer[0] = 0;
  int c;
  for (;;) {
    c = Peek(s);
    if (c < 0) return kPscanEnd;
    if (!IsWhite(c)) break;
    Skip(s);
  }
  if (c >= 128 && binary != 0) {
    if (binary < 0) return kPscanBinaryByte;
    return ReadBinaryToken(s, c, buffer);
  }
  Skip(s);
  switch (c) {
    case 4:
    case 27:
      return kPscanCtrlD;
    case '%':
      return kPscanComment;
    case '(':
      return kPscanString;
    case '<': {
      int d = Peek(s);
      if (d == '<') {
        Skip(s);
        rt_strcpyz(buffer, size, "<<");
        return kPscanDictOpen;
      }
      if (d == '~') {
        Skip(s);
        return kPscanBase85;
      }
      return kPscanHexString;
    }
    case '>':
      if (Peek(s) != '>') return kPscanMalformed;
      Skip(s);
      rt_strcpyz(buffer, size, ">>");
      return kPscanDictClose;
    case '[':
    case ']':
    case '{':
    case '}': {
      buffer[0] = static_cast<char>(c);
      buffer[1] = 0;
      return c == '['   ? kPscanArrayOpen
             : c == ']' ? kPscanArrayClose
             : c == '{' ? kPscanProcOpen
                        : kPscanProcClose;
    }
    case '/':
      if (Peek(s) == '/') {
        Skip(s);
        return ReadName(s, buffer, kPscanImmName);
      }
      return ReadName(s, buffer, kPscanLitName);
    case ')':
      return kPscanMalformed;
    default:
      return ReadRegular(s, c, buffer);
  }
}

// ----- whole tokens -------------------------------------------------------------------

namespace {

// The token through PSCAN_Next and the body readers (out of line: the
// window path is the common one).
[[gnu::noinline]] int32_t GeneralToken(FFs* s, PscanToken* t, int binary) {
  char* buffer = t->scratch;
  const int32_t kind = PSCAN_Next(s, buffer, kPscanScratchSize, binary);
  switch (kind) {
    case kPscanString:
    case kPscanHexString:
    case kPscanBase85: {
      uint8_t* body = nullptr;
      t->length = kind == kPscanString      ? PSCAN_ReadString(s, &body)
                  : kind == kPscanHexString ? PSCAN_ReadHexString(s, &body)
                                            : PSCAN_ReadBase85String(s, &body);
      t->heap = body;
      t->text = body;
      return kind;
    }
    case kPscanInteger:
    case kPscanBoolean:
    case kPscanBinString:
      t->value.i = PSCAN_TokenInt(buffer);
      return kind;
    case kPscanReal:
      t->value.r = PSCAN_TokenReal(buffer);
      return kind;
    default:
      t->text = reinterpret_cast<const uint8_t*>(buffer);
      t->length = static_cast<int64_t>(std::strlen(buffer));
      return kind;
  }
}

}  // namespace

int32_t PSCAN_NextToken(FFs* s, PscanToken* t, int binary) {
  t->heap = nullptr;
  if (uint8_t* p = s->ReadPtr) {
    const uint8_t* end = s->ReadLimit;
    while (p < end && IsWhite(*p)) ++p;
    s->ReadPtr = p;
    if (p < end) {
      if (*p >= 128 && binary < 0) return kPscanBinaryByte;
      if (const int32_t kind = WindowToken(s, p, end, t)) return kind;
    }
  }
  return GeneralToken(s, t, binary);
}

// ----- body readers ---------------------------------------------------------------

int64_t PSCAN_ReadString(FFs* s, uint8_t** text, int64_t max) {
  if (text) *text = nullptr;
  Collector out(text != nullptr, max);
  StreamIn in{s};
  if (!StringBody(in, out)) SyntaxError();
  return out.Finish(text);
}

int64_t PSCAN_ReadHexString(FFs* s, uint8_t** text, int64_t max) {
  if (text) *text = nullptr;
  Collector out(text != nullptr, max);
  StreamIn in{s};
  if (HexBody(in, out) <= 0) SyntaxError();
  return out.Finish(text);
}

int64_t PSCAN_ReadBase85String(FFs* s, uint8_t** text, int64_t max) {
  if (text) *text = nullptr;
  Collector out(text != nullptr, max);
  uint32_t digits[5];
  int k = 0;
  auto emit = [&](int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < 5; ++i) v = v * 85 + digits[i];
    if (v > 0xFFFFFFFFu) SyntaxError();  // a group beyond 32 bits
    for (int i = 0; i < bytes; ++i) out.Put(static_cast<uint8_t>(v >> (24 - 8 * i)));
  };
  for (;;) {
    int c = Get(s);
    if (c < 0) SyntaxError();
    if (c == '~') {
      if (Get(s) != '>') SyntaxError();  // the end is "~>"
      if (k == 1) SyntaxError();         // a lone digit encodes no byte
      if (k > 1) {
        for (int i = k; i < 5; ++i) digits[i] = 'u' - '!';
        emit(k - 1);
      }
      return out.Finish(text);
    }
    if (c == 'z') {
      if (k != 0) SyntaxError();  // "z" stands for a whole group only
      for (int i = 0; i < 4; ++i) out.Put(0);
      continue;
    }
    if (c < '!' || c > 'u') {
      if (IsWhite(c)) continue;
      SyntaxError();  // outside the alphabet
    }
    digits[k++] = static_cast<uint32_t>(c - '!');
    if (k == 5) {
      emit(4);
      k = 0;
    }
  }
}

int64_t PSCAN_ReadComment(FFs* s, char** text) {
  static const uint8_t kStops[3] = {'\r', '\n', '\f'};
  if (text) *text = nullptr;
  char* data = nullptr;
  int64_t length = 0;
  int64_t capacity = 0;
  struct Guard {
    char*& p;
    ~Guard() { rt_free(p); }
  } guard{data};
  char run[1023];
  for (;;) {
    int32_t stop = -1;
    int64_t n = FFsReadUntil(s, run, sizeof run, kStops, 3, &stop);
    if (text && n > 0 && length < kPscanMaxComment) {
      int64_t keep = n;
      if (keep > kPscanMaxComment - length) keep = kPscanMaxComment - length;
      if (length + keep + 1 > capacity) {
        int64_t next = capacity ? capacity : 1024;
        while (next < length + keep + 1) next *= 2;
        if (next > kPscanMaxComment + 1) next = kPscanMaxComment + 1;
        data = static_cast<char*>(data ? rt_realloc(data, next) : rt_alloc(next));
        capacity = next;
      }
      std::memcpy(data + length, run, static_cast<size_t>(keep));
      length += keep;
    }
    if (stop >= 0 || n == 0) break;
  }
  if (!text) return 0;
  if (!data) data = static_cast<char*>(rt_alloc(1));
  data[length] = 0;
  *text = data;
  data = nullptr;
  return length;
}

int64_t PSCAN_ReadBinObjSeq(FFs* s, uint8_t** block) {
  if (block) *block = nullptr;
  uint8_t header[8];
  int c = Peek(s);
  if (c < 128 || c > 131) SyntaxError();
  if (!ReadExactly(s, header, 4)) SyntaxError();
  int32_t headerSize = 4;
  if (header[1] == 0) {
    if (!ReadExactly(s, header + 4, 4)) SyntaxError();
    headerSize = 8;
  }
  int64_t overall = PSCAN_GetBOSLength(header, headerSize);
  int32_t token = 0, count = 0, hs = 0;
  PSCAN_GetBOSInfo(header, headerSize, &token, &count, &hs);
  // Only the header is checked here: where the records lie is the
  // converter's check (rangecheck).
  if (overall < headerSize) SyntaxError();
  if (overall > kPscanMaxBinObjSeq) PS_THROW(kPse_limitcheck);
  // Collect as the bytes arrive: the announced length is only trusted as
  // far as the stream bears it out.
  uint8_t* data = nullptr;
  struct Guard {
    uint8_t*& p;
    ~Guard() { rt_free(p); }
  } guard{data};
  int64_t capacity = 0;
  int64_t have = headerSize;
  if (block) {
    capacity = overall < 65536 ? overall : 65536;
    data = static_cast<uint8_t*>(rt_alloc(capacity));
    std::memcpy(data, header, static_cast<size_t>(headerSize));
  }
  while (have < overall) {
    if (!FFS_Refill(s)) SyntaxError();
    int64_t k = FFS_Available(s);
    if (k > overall - have) k = overall - have;
    if (block) {
      if (have + k > capacity) {
        int64_t next = capacity * 2;
        while (next < have + k) next *= 2;
        if (next > overall) next = overall;
        data = static_cast<uint8_t*>(rt_realloc(data, next));
        capacity = next;
      }
      std::memcpy(data + have, s->ReadPtr, static_cast<size_t>(k));
    }
    s->ReadPtr += k;
    have += k;
  }
  if (block) {
    *block = data;
    data = nullptr;
  }
  return overall;
}

int64_t PSCAN_ReadHomoArray(FFs* s, uint8_t** block) {
  if (block) *block = nullptr;
  uint8_t header[4];
  if (Peek(s) != 149) SyntaxError();
  if (!ReadExactly(s, header, 4)) SyntaxError();
  int32_t r = header[1] >= 128 ? header[1] - 128 : header[1];
  if (r > 49) SyntaxError();
  int64_t count = U16(header + 2, header[1] >= 128);
  int64_t length = 4 + count * (r >= 32 && r < 48 ? 2 : 4);
  if (!block) {
    for (int64_t left = length - 4; left > 0;) {
      if (!FFS_Refill(s)) SyntaxError();
      int64_t k = FFS_Available(s);
      if (k > left) k = left;
      s->ReadPtr += k;
      left -= k;
    }
    return length;
  }
  uint8_t* data = static_cast<uint8_t*>(rt_alloc(length));
  std::memcpy(data, header, 4);
  if (!ReadExactly(s, data + 4, length - 4)) {
    rt_free(data);
    SyntaxError();
  }
  *block = data;
  return length;
}

// ----- binary encodings ------------------------------------------------------------

int32_t PSCAN_GetBOSInfo(const uint8_t* block, int64_t length, int32_t* token, int32_t* count,
                         int32_t* headerSize) {
  int32_t t = 0, n = 0, h = 0;
  if (block && length >= 4 && block[0] >= 128 && block[0] <= 131) {
    bool lsb = (block[0] & 1) != 0;
    if (block[1] != 0) {
      t = block[0];
      n = block[1];
      h = 4;
    } else if (length >= 8) {
      t = block[0];
      n = static_cast<int32_t>(U16(block + 2, lsb));
      h = 8;
    }
  }
  if (token) *token = t;
  if (count) *count = n;
  if (headerSize) *headerSize = h;
  return h ? 0 : -1;
}

int64_t PSCAN_GetBOSLength(const uint8_t* block, int64_t length) {
  int32_t token = 0, count = 0, h = 0;
  if (PSCAN_GetBOSInfo(block, length, &token, &count, &h) != 0) return -1;
  bool lsb = (token & 1) != 0;
  return h == 4 ? int64_t{U16(block + 2, lsb)} : int64_t{U32(block + 4, lsb)};
}

namespace {

// Header fields of a homogeneous number array, or false.
bool HomoHeader(const uint8_t* block, int64_t length, int32_t* r, bool* lsb, int64_t* count,
                int32_t* size) {
  if (!block || length < 4 || block[0] != 149) return false;
  *lsb = block[1] >= 128;
  *r = *lsb ? block[1] - 128 : block[1];
  if (*r > 49) return false;
  *count = U16(block + 2, *lsb);
  *size = *r >= 32 && *r < 48 ? 2 : 4;
  return *count * *size == length - 4;
}

}  // namespace

int32_t PSCAN_GetHomoNElements(const uint8_t* block, int64_t length) {
  int32_t r, size;
  bool lsb;
  int64_t count;
  if (!HomoHeader(block, length, &r, &lsb, &count, &size)) return -1;
  return static_cast<int32_t>(count);
}

int32_t PSCAN_GetHomoNumber(const uint8_t* block, int64_t length, int32_t i, int32_t* integer,
                            float* real) {
  int32_t r, size;
  bool lsb;
  int64_t count;
  if (!HomoHeader(block, length, &r, &lsb, &count, &size)) return -1;
  if (i < 0 || i >= count) return -1;
  const uint8_t* p = block + 4 + int64_t{i} * size;
  uint32_t raw = size == 2 ? U16(p, lsb) : U32(p, lsb);
  if (r == 0 || r == 32) {
    int32_t v = r == 0 ? static_cast<int32_t>(raw) : static_cast<int16_t>(raw);
    if (integer) *integer = v;
    return 0;
  }
  if (real) *real = PSCAN_Fixed2Native(r, raw);
  return 1;
}

float PSCAN_IEEE2Native(uint32_t bits) { return BitsToFloat(bits); }

float PSCAN_Fixed2Native(int32_t r, uint32_t value) {
  if (r >= 0 && r < 32)
    return RoundToFloat(std::ldexp(static_cast<double>(static_cast<int32_t>(value)), -r));
  if (r >= 32 && r < 48)
    return RoundToFloat(
        std::ldexp(static_cast<double>(static_cast<int16_t>(value & 0xFFFF)), -(r - 32)));
  if (r == 48) return PSCAN_IEEE2Native(value);
  if (r == 49) return BitsToFloat(value);
  return 0.0f;
}

// ----- number text -----------------------------------------------------------------

int32_t PSCAN_ParseNumber(const char* text, PsValue* value) {
  if (!text) return 0;
  while (*text == ' ') ++text;
  {
    const char* end = text;
    while (*end && *end != ' ') ++end;
    PsValue v;
    const char* stop = nullptr;
    const int32_t kind = ShortNumber(text, end, &v, &stop);
    if (kind == 0) return 0;
    if (kind > 0 && stop == end) {
      if (kind == kPscanInteger)
        value->i = v.i;
      else
        value->r = v.r;
      return kind;
    }
  }
  char t[kPscanMaxToken + 1];
  int32_t n = 0;
  while (n < kPscanMaxToken && text[n] && text[n] != ' ') {
    t[n] = text[n];
    ++n;
  }
  t[n] = 0;
  // Longer text is no number (rather than a number made of its first part).
  if (n == 0 || (text[n] && text[n] != ' ')) return 0;
  char first = t[0];
  if (!(first == '+' || first == '-' || first == '.' || (first >= '0' && first <= '9'))) return 0;

  // Where the first "#", "." and exponent letter lie.
  int32_t hash = -1, dotOrE = -1;
  for (int32_t i = 0; i < n; ++i) {
    if (t[i] == 'E') t[i] = 'e';
    if (t[i] == '#' && hash < 0) hash = i;
    if ((t[i] == '.' || t[i] == 'e') && dotOrE < 0) dotOrE = i;
  }

  if (hash >= 0 && (dotOrE < 0 || hash < dotOrE)) {
    // Radix number: decimal base (no sign) 2..36, then at least one digit.
    int32_t base = 0;
    for (int32_t i = 0; i < hash; ++i) {
      if (t[i] < '0' || t[i] > '9') return 0;
      base = base * 10 + (t[i] - '0');
      if (base > 36) return 0;
    }
    if (hash == 0 || base < 2) return 0;
    if (hash + 1 >= n) return 0;
    uint64_t v = 0;
    for (int32_t i = hash + 1; i < n; ++i) {
      char c = t[i];
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'z')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'Z')
        d = c - 'A' + 10;
      else
        return 0;
      if (d >= base) return 0;
      v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
      if (v > 0xFFFFFFFFu) return kPscanOutOfRange;  // more than 32 bits of value
    }
    value->i = static_cast<int32_t>(static_cast<uint32_t>(v));
    return kPscanInteger;
  }

  int32_t i = 0;
  bool negative = false;
  if (t[0] == '+' || t[0] == '-') {
    negative = t[0] == '-';
    i = 1;
  }
  if (dotOrE < 0) {
    // Integer: only digits after the sign.
    if (i >= n) return 0;
    uint64_t v = 0;
    bool big = false;
    for (int32_t k = i; k < n; ++k) {
      if (t[k] < '0' || t[k] > '9') return 0;
      if (!big) {
        v = v * 10 + static_cast<uint64_t>(t[k] - '0');
        if (v > 0x80000000u) big = true;
      }
    }
    if (!big && (negative ? v <= 0x80000000u : v <= 0x7FFFFFFFu)) {
      int64_t s = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
      value->i = static_cast<int32_t>(s);
      return kPscanInteger;
    }
    // Too large for an integer: the language makes it a real.
    if (!DecimalToFloat(t, &value->r)) return kPscanOutOfRange;
    return kPscanReal;
  }

  // Real: [sign] digits [. digits] [e [sign] digits], with a digit in the
  // integer or the fraction part.
  int32_t digits = 0;
  while (i < n && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  if (i < n && t[i] == '.') {
    ++i;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < n && t[i] == 'e') {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    int32_t exponentDigits = 0;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i, ++exponentDigits;
    if (exponentDigits == 0) return 0;
  }
  if (i != n) return 0;
  if (!DecimalToFloat(t, &value->r)) return kPscanOutOfRange;
  return kPscanReal;
}

// ----- system names ------------------------------------------------------------------

const char* PSCAN_SystemName(int32_t i) {
  if (i < 0 || i >= kPscanSystemNames) return nullptr;
  return SystemNameTable[i];
}

int32_t PSCAN_SystemNameIndex(const char* name, int32_t n) {
  if (!name || n < 0) return -1;
  for (int32_t i = 0; i < kPscanSystemNames; ++i) {
    const char* e = SystemNameTable[i];
    if (e && std::strncmp(e, name, static_cast<size_t>(n)) == 0 && e[n] == 0) return i;
  }
  return -1;
}
