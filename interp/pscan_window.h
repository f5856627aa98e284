// The scanner's window readers: whole tokens taken straight from a
// stream's read window.
//
// Used by PSCAN_NextToken and by the parser's loop over the data tokens of
// an executable file (zmuparse_data), which inlines them. Each reader
// answers 0 with nothing consumed when its token may continue past the
// window, is too long or is rare; the caller then reads the token through
// PSCAN_Next and the body readers, whose results and errors these readers
// give exactly.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "streams/ffs.h"
#include "runtime/rt_string.h"
#include "interp/pscan.h"
#include "interp/pserror.h"
#include "interp/psstr.h"

namespace pscanwin {

// ----- character classes ---------------------------------------------------------

// kRegular: a byte that starts a name or number whatever `binary` says
// (no delimiter, no ESC, below 128); kNumber: one that may start a number;
// kStringStop: one that ends a run of plain string characters.
enum : uint8_t { kWhite = 1, kDelim = 2, kRegular = 4, kNumber = 8, kStringStop = 16 };

inline constexpr auto kClasses = [] {
  struct Table {
    uint8_t c[256];
  } t{};
  for (int b : {0, 9, 10, 12, 13, 26, 32}) t.c[b] |= kWhite;
  for (int b : {0, 9, 10, 12, 13, 4, 32, int{'('}, int{')'}, int{'<'}, int{'>'}, int{'['}, int{']'},
                int{'{'}, int{'}'}, int{'/'}, int{'%'}})
    t.c[b] |= kDelim;
  for (int b = 128; b <= 159; ++b) t.c[b] |= kDelim;
  for (int b = 0; b < 128; ++b)
    if (!(t.c[b] & kDelim) && b != 27) t.c[b] |= kRegular;
  for (int b : {int{'+'}, int{'-'}, int{'.'}}) t.c[b] |= kNumber;
  for (int b = '0'; b <= '9'; ++b) t.c[b] |= kNumber;
  for (int b : {int{'('}, int{')'}, int{'\\'}, int{'\r'}}) t.c[b] |= kStringStop;
  return t;
}();

// The value of each byte as a hexadecimal digit, or -1.
inline constexpr auto kHexValues = [] {
  struct Table {
    int8_t v[256];
  } t{};
  for (int b = 0; b < 256; ++b)
    t.v[b] = static_cast<int8_t>(b >= '0' && b <= '9'   ? b - '0'
                                 : b >= 'a' && b <= 'f' ? b - 'a' + 10
                                 : b >= 'A' && b <= 'F' ? b - 'A' + 10
                                                        : -1);
  return t;
}();

inline bool IsWhite(int c) { return (kClasses.c[c] & kWhite) != 0; }
inline bool IsDelim(int c) { return (kClasses.c[c] & kDelim) != 0; }
inline bool IsRegular(int c) { return (kClasses.c[c] & kRegular) != 0; }
inline bool IsNumberStart(int c) { return (kClasses.c[c] & kNumber) != 0; }
inline bool IsStringStop(int c) { return (kClasses.c[c] & kStringStop) != 0; }
inline bool IsDigit(int c) { return static_cast<unsigned>(c - '0') <= 9; }

// The decimal powers of ten that are exact floats.
inline constexpr float kTens[11] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                    1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// The common forms of number text at p (read no further than end): [sign]
// up to nine digits, and [sign] digits "." digits with at most seven digits
// in all, with an optional exponent of up to three digits. Their values are
// exact (the digits as an integer, and a power of ten up to 10^10, are exact
// floats, and one multiplication or division rounds the exact value once),
// so they equal what the general conversion gives. Answers kPscanInteger or
// kPscanReal with the value and *stop just past the form (the text is that
// number when it ends there), 0 for text that cannot be a number (it starts
// with no sign, point or digit), or -1 when the general conversion decides.
[[gnu::always_inline]] inline int32_t ShortNumber(const char* p, const char* end, PsValue* value,
                                                  const char** stop) {
  const char* const text = p;
  const bool negative = p < end && *p == '-';
  if (p < end && (*p == '+' || *p == '-')) ++p;
  uint32_t v = 0;  // wraps beyond nine digits, where it is not used
  const char* const first = p;
  while (p < end && IsDigit(*p)) v = v * 10 + static_cast<uint32_t>(*p++ - '0');
  int64_t digits = p - first;
  // The most common form, digits up to a delimiter, at once.
  if (digits > 0 && digits <= 9 && p < end && IsDelim(static_cast<uint8_t>(*p))) {
    *stop = p;
    const auto i = static_cast<int32_t>(v);
    value->i = negative ? -i : i;
    return kPscanInteger;
  }
  int64_t fraction = -1;
  if (p < end && *p == '.') {
    const char* const f = ++p;
    while (p < end && IsDigit(*p)) v = v * 10 + static_cast<uint32_t>(*p++ - '0');
    fraction = p - f;
    digits += fraction;
  }
  *stop = p;
  if (digits == 0) return text < end && IsNumberStart(static_cast<uint8_t>(*text)) ? -1 : 0;
  int64_t power = fraction < 0 ? 0 : -fraction;
  bool exponent = false;
  if (digits <= 7 && p < end && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    const bool down = q < end && *q == '-';
    if (q < end && (*q == '+' || *q == '-')) ++q;
    int32_t e = 0, eDigits = 0;
    while (q < end && IsDigit(*q) && eDigits < 3) e = e * 10 + (*q++ - '0'), ++eDigits;
    if (eDigits > 0) {
      power += down ? -e : e;
      p = q;
      exponent = true;
    }
  }
  *stop = p;
  if (fraction < 0 && !exponent) {
    if (digits > 9) return -1;
    const auto i = static_cast<int32_t>(v);
    value->i = negative ? -i : i;
    return kPscanInteger;
  }
  if (digits > 7 || power < -10 || power > 10) return -1;
  const float x = static_cast<float>(v);
  const float r = power >= 0 ? x * kTens[power] : x / kTens[-power];
  value->r = negative ? -r : r;
  return kPscanReal;
}

// ----- body decoding --------------------------------------------------------------
//
// The string bodies are decoded by one reader each over either of two
// inputs: the stream itself (-1: the end of data) or a piece of its read
// window (-1: the end of the piece, where the caller gives up and reads the
// token through the stream instead; every Peek that meets the end is
// followed by a Get that meets it too).

// The length of the run of plain string characters (no "(", ")", "\\" or
// CR) at p, at most n.
inline int64_t PlainRun(const uint8_t* p, int64_t n) {
  const uint8_t* q = p;
  const uint8_t* end = p + n;
  // Four bytes a turn while four are left: one bound check for four.
  for (; end - q >= 4; q += 4) {
    if (IsStringStop(q[0])) return q - p;
    if (IsStringStop(q[1])) return q + 1 - p;
    if (IsStringStop(q[2])) return q + 2 - p;
    if (IsStringStop(q[3])) return q + 3 - p;
  }
  while (q < end && !IsStringStop(*q)) ++q;
  return q - p;
}

// Decodes up to `most` pairs of hexadecimal digits from p into bytes at
// `to`, stopping at the first pair that is not two digits; answers how many
// bytes it made.
inline int64_t HexRun(const uint8_t* p, int64_t most, uint8_t* to) {
  int64_t k = 0;
  for (; k < most; ++k) {
    const int high = kHexValues.v[p[2 * k]], low = kHexValues.v[p[2 * k + 1]];
    if ((high | low) < 0) break;
    to[k] = static_cast<uint8_t>(high * 16 + low);
  }
  return k;
}

// Decodes the whole pairs of hexadecimal digits from p on into out
// (reading no further than end, adding no more than out has room for);
// answers where they stop. A block with its bytes in view is written in
// place, any other output gets runs of them.
template <class Out>
inline const uint8_t* HexPairs(const uint8_t* p, const uint8_t* end, Out& out) {
  if constexpr (requires { out.data + out.length; }) {
    const int64_t k = HexRun(p, std::min((end - p) / 2, out.Room()), out.data + out.length);
    out.length += k;
    return p + 2 * k;
  } else {
    constexpr int64_t kRun = 256;
    uint8_t run[kRun];
    for (;;) {
      const int64_t k = HexRun(p, std::min({(end - p) / 2, out.Room(), kRun}), run);
      out.Append(run, k);
      p += 2 * k;
      if (k < kRun) return p;
    }
  }
}

struct WindowIn {
  const uint8_t* p;
  const uint8_t* end;
  int Get() { return p < end ? *p++ : -1; }
  int Peek() { return p < end ? *p : -1; }
  void Skip() { ++p; }
  template <class Out>
  void Plain(Out& out) {
    const int64_t n = PlainRun(p, std::min<int64_t>(end - p, out.Room()));
    out.Append(p, n);
    p += n;
  }
  template <class Out>
  void Pairs(Out& out) {
    p = HexPairs(p, end, out);
  }
};

// A fixed block for short bodies; `full` once a byte did not fit.
struct ScratchOut {
  uint8_t* data;
  int64_t capacity;
  int64_t length = 0;
  bool full = false;
  void Put(uint8_t byte) {
    if (length < capacity)
      data[length++] = byte;
    else
      full = true;
  }
  int64_t Room() const { return capacity - length; }
  void Append(const uint8_t* bytes, int64_t n) {
    PSSTR_CopyText(data + length, bytes, n);
    length += n;
  }
};

// The body of a "(" string after the "(": true at its balancing ")",
// false when the input ended first.
template <class In, class Out>
[[gnu::always_inline]] inline bool StringBody(In& in, Out& out) {
  int64_t depth = 0;
  for (;;) {
    in.Plain(out);
    const int c = in.Get();
    if (c < 0) return false;
    switch (c) {
      case '(':
        ++depth;
        out.Put('(');
        break;
      case ')':
        if (depth == 0) return true;
        --depth;
        out.Put(')');
        break;
      case '\r':
        if (in.Peek() == '\n') in.Skip();
        out.Put('\n');
        break;
      case '\\': {
        const int e = in.Get();
        if (e < 0) return false;
        switch (e) {
          case 'n':
            out.Put('\n');
            break;
          case 'r':
            out.Put('\r');
            break;
          case 't':
            out.Put('\t');
            break;
          case 'b':
            out.Put(8);
            break;
          case 'f':
            out.Put(12);
            break;
          case '\r':
            if (in.Peek() == '\n') in.Skip();
            break;
          case '\n':
            break;
          default:
            if (e >= '0' && e <= '7') {
              int v = e - '0';
              for (int k = 1; k < 3; ++k) {
                const int d = in.Peek();
                if (d < '0' || d > '7') break;
                in.Skip();
                v = v * 8 + (d - '0');
              }
              out.Put(static_cast<uint8_t>(v & 0xFF));
            } else {
              out.Put(static_cast<uint8_t>(e));  // \\, \(, \) and any other: the character
            }
        }
        break;
      }
      default:
        out.Put(static_cast<uint8_t>(c));
    }
  }
}

// The body of a "<" string after the "<": 1 at its ">", 0 when the input
// ended first, -1 at a byte other than a hexadecimal digit or white space.
template <class In, class Out>
[[gnu::always_inline]] inline int HexBody(In& in, Out& out) {
  int high = -1;
  for (;;) {
    if (high < 0) in.Pairs(out);  // the common run of digit pairs at once
    const int c = in.Get();
    if (c < 0) return 0;
    if (c == '>') break;
    const int v = rt_hexdigit(c);
    if (v < 0) {
      if (IsWhite(c)) continue;
      return -1;
    }
    if (high < 0) {
      high = v;
    } else {
      out.Put(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) out.Put(static_cast<uint8_t>(high * 16));
  return 1;
}

// ----- whole tokens in the window ----------------------------------------------

inline const uint8_t* Text(const char* literal) {
  return reinterpret_cast<const uint8_t*>(literal);
}

// The end of a regular token's bytes starting at p (the first delimiter or
// the end of the window).
inline const uint8_t* RegularEnd(const uint8_t* p, const uint8_t* end) {
  // Four bytes a turn while four are left: one bound check for four.
  for (; end - p >= 4; p += 4) {
    if (IsDelim(p[0])) return p;
    if (IsDelim(p[1])) return p + 1;
    if (IsDelim(p[2])) return p + 2;
    if (IsDelim(p[3])) return p + 3;
  }
  while (p < end && !IsDelim(*p)) ++p;
  return p;
}

// True when a token ending at q is known to end there and its terminator
// can be consumed without a refill (a CR at the window's end may be
// followed by an LF in the next window).
inline bool Terminated(const uint8_t* q, const uint8_t* end) {
  return q < end && !(*q == '\r' && q + 1 == end);
}

// Past the terminator of a token ending at q (as ConsumeTerminator).
inline uint8_t* AfterTerminator(const uint8_t* q) {
  if (IsWhite(*q)) {
    if (*q++ == '\r' && *q == '\n') ++q;
  }
  return const_cast<uint8_t*>(q);
}

// A name or number whose bytes lie in the window from p, or 0 (nothing
// consumed) when it may continue past the window or is too long (the
// general reader then takes it).
[[gnu::always_inline]] inline int32_t WindowRegular(FFs* s, const uint8_t* p, const uint8_t* end,
                                                    PscanToken* t) {
  const uint8_t* q = p + 1;
  if (!IsNumberStart(*p)) {
    q = RegularEnd(q, end);
    if (!Terminated(q, end) || q - p > kPscanMaxName) return 0;
    t->text = p;
    t->length = q - p;
    s->ReadPtr = AfterTerminator(q);
    return kPscanExecName;
  }
  // The common forms in one pass over the window (a leading run of zeros
  // changes neither the form nor the value).
  const char* stop = nullptr;
  int32_t kind = ShortNumber(reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(end),
                             &t->value, &stop);
  q = reinterpret_cast<const uint8_t*>(stop);
  if (kind > 0 && q < end && IsDelim(*q) && Terminated(q, end)) {
    s->ReadPtr = AfterTerminator(q);
    return kind;
  }
  // Any other form: the whole token through the number conversion.
  q = RegularEnd(q, end);
  if (!Terminated(q, end)) return 0;
  // A leading run of zeros counts as one zero for the number, as the
  // general reader keeps it.
  const uint8_t* text = p;
  if (*p == '0')
    while (text + 1 < q && text[1] == '0') ++text;
  const int64_t n = q - text;
  if (n > kPscanMaxToken) return 0;
  s->ReadPtr = AfterTerminator(q);
  std::memcpy(t->scratch, text, static_cast<size_t>(n));
  t->scratch[n] = 0;
  kind = PSCAN_ParseNumber(t->scratch, &t->value);
  if (kind == kPscanOutOfRange) PS_THROW(kPse_limitcheck);  // the token is consumed
  if (kind == kPscanInteger || kind == kPscanReal) return kind;
  if (q - p > kPscanMaxName) return kPscanMalformed;
  t->text = p;
  t->length = q - p;
  return kPscanExecName;
}

// A literal or immediate name whose "/" is at p.
[[gnu::always_inline]] inline int32_t WindowName(FFs* s, const uint8_t* p, const uint8_t* end,
                                                 PscanToken* t) {
  const uint8_t* b = p + 1;
  if (b >= end) return 0;
  int32_t kind = kPscanLitName;
  if (*b == '/') {
    kind = kPscanImmName;
    ++b;
  }
  const uint8_t* q = RegularEnd(b, end);
  if (!Terminated(q, end) || q - b > kPscanMaxName) return 0;
  t->text = b;
  t->length = q - b;
  s->ReadPtr = AfterTerminator(q);
  return kind;
}

// A "(" string at p whose body and ")" lie in the window: a body with
// nothing to translate is taken where it lies, another one is decoded into
// the scratch block when it fits.
[[gnu::always_inline]] inline int32_t WindowString(FFs* s, const uint8_t* p, const uint8_t* end,
                                                   PscanToken* t) {
  const uint8_t* b = p + 1;
  const uint8_t* q = b + PlainRun(b, end - b);
  if (q == end) return 0;
  if (*q == ')') {
    if (q - b > kPscanMaxString) return 0;
    t->text = b;
    t->length = q - b;
    s->ReadPtr = const_cast<uint8_t*>(q) + 1;
    return kPscanString;
  }
  WindowIn in{b, end};
  ScratchOut out{reinterpret_cast<uint8_t*>(t->scratch), kPscanScratchSize};
  if (q - b > out.capacity) return 0;
  out.Append(b, q - b);  // the plain run met already
  in.p = q;
  if (!StringBody(in, out) || out.full) return 0;
  t->text = out.data;
  t->length = out.length;
  s->ReadPtr = const_cast<uint8_t*>(in.p);
  return kPscanString;
}

// A "<" string at p (not "<<" or "<~") whose body and ">" lie in the
// window and fit the scratch block; malformed bodies are left to the
// general reader, which raises the error where it meets it.
[[gnu::always_inline]] inline int32_t WindowHexString(FFs* s, const uint8_t* p, const uint8_t* end,
                                                      PscanToken* t) {
  WindowIn in{p + 1, end};
  ScratchOut out{reinterpret_cast<uint8_t*>(t->scratch), kPscanScratchSize};
  if (HexBody(in, out) <= 0 || out.full) return 0;
  t->text = out.data;
  t->length = out.length;
  s->ReadPtr = const_cast<uint8_t*>(in.p);
  return kPscanHexString;
}

// The token starting at p (no white space) when it lies whole in the
// window, or 0 with nothing consumed.
[[gnu::always_inline]] inline int32_t WindowToken(FFs* s, const uint8_t* p, const uint8_t* end,
                                                  PscanToken* t) {
  const int c = *p;
  if (IsRegular(c)) return WindowRegular(s, p, end, t);
  int32_t kind;
  const char* text;
  switch (c) {
    case '/':
      return WindowName(s, p, end, t);
    case '(':
      return WindowString(s, p, end, t);
    case '[':
      kind = kPscanArrayOpen, text = "[";
      break;
    case ']':
      kind = kPscanArrayClose, text = "]";
      break;
    case '{':
      kind = kPscanProcOpen, text = "{";
      break;
    case '}':
      kind = kPscanProcClose, text = "}";
      break;
    case '<':
      if (p + 1 >= end || p[1] == '~') return 0;
      if (p[1] != '<') return WindowHexString(s, p, end, t);
      t->text = Text("<<");
      t->length = 2;
      s->ReadPtr = const_cast<uint8_t*>(p) + 2;
      return kPscanDictOpen;
    case '>':
      if (p + 1 >= end || p[1] != '>') return 0;
      t->text = Text(">>");
      t->length = 2;
      s->ReadPtr = const_cast<uint8_t*>(p) + 2;
      return kPscanDictClose;
    default:
      return 0;
  }
  t->text = Text(text);
  t->length = 1;
  s->ReadPtr = const_cast<uint8_t*>(p) + 1;
  return kind;
}

}  // namespace pscanwin
