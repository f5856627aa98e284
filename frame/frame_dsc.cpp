// Structuring-comment queries: the bounding box, page count, orientation,
// title, art size and embedded colour profile of a document, read line by
// line from the interpreter's prepared input (so a DOS EPS header,
// wrappers and a byte-order mark are already gone), without interpreting
// it. Every query answers its "not found" value for a missing or unreadable
// file, a PDF file or a file shorter than four bytes.
#include <cstdlib>
#include <cstring>

#include "colour/clrmgr.h"
#include "frame/frame.h"
#include "input/ffsps.h"
#include "interp/pscan.h"
#include "runtime/rt_string.h"

namespace {

// Longest line handed out in one piece. Buffers that receive a line are declared kLineMax + 1
// long, because ReadDscLine puts the terminating zero at line[255] when a line fills up.
constexpr int32_t kLineMax = 255;

struct DscStream {
  FFs* stream;
  const char* path;
};

// The four-byte probe uses up the start of the stream, so that stream is only good for the test
// and is released on both paths. The caller owns the stream returned and releases it with
// CloseDsc; the second open can also give null, so the result has to be tested.
FFs* OpenRaw(const char* path) {
  FFs* s = FFSPS_New(path, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!s) return nullptr;
  uint8_t head[4];
  if (FFsRead(s, head, 4) != 4 || std::memcmp(head, "%PDF", 4) == 0) {
    FFsClose(s);
    GCO_Discard(FFsAsGeneric(s));
    return nullptr;
  }
  FFsClose(s);
  GCO_Discard(FFsAsGeneric(s));
  // Opened again: the prepared stream from its first byte.
  return FFSPS_New(path, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Clears the caller's pointer, so a second call does nothing. Null is accepted because psbbox and
// psiccprofile may get here after a reopen that failed.
void CloseDsc(FFs*& s) {
  if (!s) return;
  FFsClose(s);
  GCO_Discard(FFsAsGeneric(s));
  s = nullptr;
}

// A line (at most 255 bytes) without its end; `end` set when the data ran
// out before a line end.
int32_t ReadDscLine(FFs* s, char* line, bool* end) {
  int32_t n = 0;
  *end = false;
  for (;;) {
    // Tested before reading, so no byte is lost at the limit: a line of 300 bytes comes back as
    // 255 bytes and then as a separate line of 45.
    if (n == kLineMax) break;
    const int c = FFS_GetByte(s);
    if (c < 0) {
      *end = true;
      break;
    }
    // Either character ends a line, so a CR LF pair yields an extra empty line: "A\r\nB" reads as
    // "A", "", "B". Callers must therefore take a length of 0 without `end` as an ordinary line.
    if (c == '\r' || c == '\n') break;
    line[n++] = static_cast<char>(c);
  }
  line[n] = 0;
  return n;
}

bool Begins(const char* line, const char* keyword) {
  return std::strncmp(line, keyword, std::strlen(keyword)) == 0;
}

// Leaves the matching line in `line`. `nesting` belongs to the caller and carries the depth of
// embedded documents from one call to the next, so a search can resume where the last one stopped.
bool FindDscComment(FFs* s, const char* keyword, char* line, uint16_t* nesting, bool headerOnly) {
  for (;;) {
    bool end = false;
    const int32_t n = ReadDscLine(s, line, &end);
    if (end) return false;
    if (Begins(line, "%%BeginDocument")) ++*nesting;
    if (Begins(line, "%%EndDocument") && *nesting > 0) --*nesting;
    // The header ends at the first non-empty line that starts with neither '%', '@' nor the escape
    // character (27). Empty lines do not end it, which matters because CR LF files produce them.
    if (headerOnly && n > 0 && line[0] != 27 && line[0] != '%' && line[0] != '@') return false;
    // Comments inside an embedded document describe that document, so a keyword counts only at
    // depth 0.
    if (*nesting != 0) continue;
    if (Begins(line, keyword)) return true;
  }
}

// Changes the token to upper case in place, and psorient relies on that for its comparisons. The
// match starts at the first 'A', so "(atend)" is accepted with its parenthesis: "(ATEND)" is
// compared from "ATEND)".
bool IsAtEndToken(char* token) {
  strupr(token);
  const char* a = std::strchr(token, 'A');
  return a && std::strncmp(a, "ATEND", 5) == 0;
}

// The next blank- or tab-separated token of `p` into out (at most size-1).
const char* NextToken(const char* p, char* out, size_t size) {
  while (*p == ' ' || *p == '\t') ++p;
  size_t n = 0;
  while (*p && *p != ' ' && *p != '\t') {
    // Characters beyond the buffer are skipped rather than left for the next call, so an overlong
    // token is cut but never split in two. At the end of the text the token comes out empty.
    if (n + 1 < size) out[n++] = *p;
    ++p;
  }
  out[n] = 0;
  return p;
}

// Checks characters only: digits, '.' and '-'. An empty token, "+5" and "1e3" are all refused, so
// a missing value fails here too.
bool IsNumber(const char* t) {
  if (!*t) return false;
  for (; *t; ++t)
    if (!((*t >= '0' && *t <= '9') || *t == '.' || *t == '-')) return false;
  return true;
}

float ToFloat(const char* t) {
  double v = 0;
  rt_str2double(t, &v);
  return static_cast<float>(v);
}

// Opening brackets are skipped only when they stand alone: "{ 0 0 612 792 }" gives 0, 0, 612, 792,
// and text after the fourth number is ignored. Values are stored as they are read, so a failure at
// the third number has already changed box[0] and box[1].
int32_t ParseBoundingBox(const char* value, float box[4]) {
  char tok[kLineMax + 1];
  const char* p = value;
  p = NextToken(p, tok, sizeof tok);
  while (!std::strcmp(tok, "{") || !std::strcmp(tok, "(") || !std::strcmp(tok, "["))
    p = NextToken(p, tok, sizeof tok);
  for (int i = 0; i < 4; ++i) {
    if (i > 0) p = NextToken(p, tok, sizeof tok);
    if (!IsNumber(tok)) return 0;
    box[i] = ToFloat(tok);
  }
  return 1;
}

// A box is valid only with its corners in order: an inverted or empty box
// would become a picture of negative or no size.
bool IsProperBox(const float box[4]) { return box[0] < box[2] && box[1] < box[3]; }

// Runs a query with the class system up and, outside a run, the filter's
// file procedures in place for reading; answers `fallback` on any error.
template <class F>
int32_t Query(int32_t fallback, F&& body) {
  int32_t answer = fallback;
  // A copy of the current procedures, taken before they may be replaced below, so that they can be
  // put back afterwards.
  const IOProcs saved = *FFS_GetIOProcs();
  // During a run the driver's setup is set and zmul has already installed the filter's procedures,
  // so they are left alone.
  const bool install = !Driver().setup;
  if (install) QVRPS_SetIOProcs(FrameIOProcs());
  GCO_Init();
  rt_RunGuarded([&] {
    rt_TryBlock blk;
    RT_TRY(blk) { answer = body(); }
    RT_CATCH(blk) { answer = fallback; }
  });
  GCO_Done();
  if (install) QVRPS_SetIOProcs(saved.Open ? &saved : nullptr);
  return answer;
}

}  // namespace

// `box` may have been written even when the answer is 0, so callers must go by the answer. The
// imageable area is tried only when the header has no bounding box comment at all, not when that
// comment has an unusable value.
int32_t psbbox(const char* path, float box[4]) {
  if (!path || !box) return 0;
  return Query(0, [&]() -> int32_t {
    FFs* s = OpenRaw(path);
    if (!s) return 0;
    char line[kLineMax + 1];
    uint16_t nesting = 0;
    int32_t answer = 0;
    if (FindDscComment(s, "%%BoundingBox:", line, &nesting, true)) {
      const char* value = line + std::strlen("%%BoundingBox:");
      char tok[kLineMax + 1];
      NextToken(value, tok, sizeof tok);
      if (!tok[0]) {
        answer = 0;
      } else if (!IsAtEndToken(tok)) {
        answer = ParseBoundingBox(value, box) && IsProperBox(box) ? 1 : 0;
      } else {
        // The search goes on past the header with the same nesting depth. The last box that parses
        // decides both the values and the answer; parsing into `b` keeps an unreadable line from
        // damaging a box found earlier.
        while (FindDscComment(s, "%%BoundingBox:", line, &nesting, false)) {
          float b[4];
          if (ParseBoundingBox(line + std::strlen("%%BoundingBox:"), b)) {
            std::memcpy(box, b, sizeof b);
            answer = IsProperBox(b) ? 1 : 0;
          }
        }
      }
    } else {
      // The failed search has consumed the stream, so the second keyword needs a fresh one and a
      // depth of 0.
      CloseDsc(s);
      s = OpenRaw(path);
      nesting = 0;
      if (s && FindDscComment(s, "%ADO_ImageableArea:", line, &nesting, true))
        answer = ParseBoundingBox(line + std::strlen("%ADO_ImageableArea:"), box) &&
                         IsProperBox(box)
                     ? 1
                     : 0;
    }
    CloseDsc(s);
    return answer;
  });
}

// The first plain number ends the scan, unless an "(atend)" came before it; then reading continues
// and the last number wins. "%%Pages: 0" stores 0 in `count` but still answers 0.
int32_t psnpages(const char* path, int32_t* count) {
  if (!path || !count) return 0;
  return Query(0, [&]() -> int32_t {
    FFs* s = OpenRaw(path);
    if (!s) return 0;
    char line[kLineMax + 1];
    bool atend = false, found = false;
    int32_t value = 0;
    for (;;) {
      bool end = false;
      const int32_t n = ReadDscLine(s, line, &end);
      // Only an empty remainder stops here. A last line without a line end is still examined, and
      // the test at the bottom of the loop then stops.
      if (end && n == 0) break;
      if (n >= 8 && Begins(line, "%%Pages:")) {
        char tok[kLineMax + 1];
        NextToken(line + 8, tok, sizeof tok);
        if (!tok[0]) break;
        char upper[kLineMax + 1];
        // IsAtEndToken rewrites its argument, so it gets a copy and `tok` stays as read.
        rt_strcpyz(upper, sizeof upper, tok);
        if (IsAtEndToken(upper)) {
          atend = true;
        } else {
          bool digits = true;
          for (const char* p = tok; *p; ++p) digits = digits && *p >= '0' && *p <= '9';
          if (digits) {
            value = static_cast<int32_t>(std::strtol(tok, nullptr, 10));
            found = true;
            if (!atend) break;
          }
        }
      }
      if (end) break;
    }
    CloseDsc(s);
    if (found) *count = value;
    return found && value > 0 ? 1 : 0;
  });
}

// Answers 1 for landscape, 0 for portrait and -1 when neither is declared. A document-wide
// orientation wins over page orientations; without one the whole file is read and the last
// recognised page comment counts.
int32_t psorient(const char* path) {
  if (!path) return -1;
  return Query(-1, [&]() -> int32_t {
    FFs* s = OpenRaw(path);
    if (!s) return -1;
    char line[kLineMax + 1];
    bool atend = false;
    int32_t doc = -1, page = -1;
    for (;;) {
      bool end = false;
      const int32_t n = ReadDscLine(s, line, &end);
      if (end && n == 0) break;
      char tok[kLineMax + 1];
      if (Begins(line, "%%Orientation:")) {
        NextToken(line + 14, tok, sizeof tok);
        if (IsAtEndToken(tok)) {
          atend = true;
        } else if (!std::strcmp(tok, "PORTRAIT") || !std::strcmp(tok, "LANDSCAPE")) {
          doc = tok[0] == 'L' ? 1 : 0;
          if (!atend) break;
        }
      } else if (Begins(line, "%%PageOrientation:")) {
        NextToken(line + 18, tok, sizeof tok);
        strupr(tok);
        if (!std::strcmp(tok, "PORTRAIT") || !std::strcmp(tok, "LANDSCAPE")) page = tok[0] == 'L';
        if (doc >= 0 && !atend) break;
      }
      if (end) break;
    }
    CloseDsc(s);
    return doc >= 0 ? doc : page;
  });
}

int32_t pstitle(const char* path, char* buffer, int32_t size) {
  if (!buffer || size <= 0) return -1;
  // Emptied before anything can fail, so the caller has a valid string even when the answer is -1.
  buffer[0] = 0;
  if (!path) return -1;
  return Query(-1, [&]() -> int32_t {
    FFs* s = OpenRaw(path);
    if (!s) return -1;
    char line[kLineMax + 1];
    bool got = false;
    for (;;) {
      bool end = false;
      const int32_t n = ReadDscLine(s, line, &end);
      if (n > 0 && Begins(line, "%%Title:")) {
        got = true;
        break;
      }
      if (end) break;
    }
    CloseDsc(s);
    if (!got) return -1;
    char* v = line + 8;
    while (*v == ' ' || *v == '\t') ++v;
    size_t len = std::strlen(v);
    while (len > 0 && (v[len - 1] == ' ' || v[len - 1] == '\t')) v[--len] = 0;
    // Kind 0 is plain text, 1 a parenthesised string, 2 hexadecimal and 3 base 85. "<~" has to be
    // tested before "<", which it also starts with. `skip` drops the opening mark, so "(Plan)" is
    // passed to the reader as "Plan)".
    int kind = 0;
    int skip = 1;
    if (v[0] == '(') kind = 1;
    else if (v[0] == '<' && v[1] == '~') { kind = 3; skip = 2; }
    else if (v[0] == '<') kind = 2;
    if (kind == 0) {
      rt_strcpyz(buffer, size, v);
      return 0;
    }
    FFsBuf* m = FFsBufNew(v + skip, len - skip);
    uint8_t* text = nullptr;
    int64_t n = 0;
    rt_TryBlock blk;
    RT_TRY(blk) {
      FFs* f = gco::Up<FFs>(m);
      n = kind == 1 ? PSCAN_ReadString(f, &text, kLineMax)
                    : kind == 2 ? PSCAN_ReadHexString(f, &text, kLineMax)
                                : PSCAN_ReadBase85String(f, &text, kLineMax);
    }
    RT_CATCH(blk) { n = 0; }
    GCO_Discard(gco::Up<Generic>(m));
    if (n > kLineMax) n = kLineMax;
    // Leaves room for the terminating zero: with a size of 4 at most three bytes are copied. A
    // title that fails to decode has n = 0 and gives an empty string, still with the answer 0.
    if (n > size - 1) n = size - 1;
    if (text && n > 0) std::memcpy(buffer, text, static_cast<size_t>(n));
    buffer[n > 0 ? n : 0] = 0;
    if (text) rt_free(text);
    return 0;
  });
}

namespace {
// The two numbers after a header comment's keyword, past the medium's name
// (a word or a parenthesised text) when `named`; 0 when they are missing.
int32_t HeaderPair(const char* path, const char* keyword, bool named, float out[2]) {
  if (!path || !out) return 0;
  return Query(0, [&]() -> int32_t {
    FFs* s = OpenRaw(path);
    if (!s) return 0;
    char line[kLineMax + 1];
    uint16_t nesting = 0;
    int32_t answer = 0;
    if (FindDscComment(s, keyword, line, &nesting, true)) {
      char a[kLineMax + 1], b[kLineMax + 1];
      const char* p = line + std::strlen(keyword);
      if (named) {
        p = NextToken(p, a, sizeof a);
        // A parenthesised name may contain blanks: for "(A4 Paper) 595 842" tokens are taken until
        // one ends in ')', and the numbers follow. Without a closing ')' the loop runs to the end
        // of the line, both numbers come out empty and the answer stays 0.
        if (a[0] == '(')
          while (*p && a[0] && a[std::strlen(a) - 1] != ')') p = NextToken(p, a, sizeof a);
      }
      p = NextToken(p, a, sizeof a);
      NextToken(p, b, sizeof b);
      if (IsNumber(a) && IsNumber(b)) {
        out[0] = ToFloat(a);
        out[1] = ToFloat(b);
        answer = 1;
      }
    }
    CloseDsc(s);
    return answer;
  });
}
}  // namespace

int32_t psaiartsize(const char* path, float size[2]) {
  return HeaderPair(path, "%AI5_ArtSize:", false, size);
}

// Reads into a local pair, so `size` is changed only when both dimensions are positive.
int32_t psmedia(const char* path, float size[2]) {
  float m[2];
  if (!HeaderPair(path, "%%DocumentMedia:", true, m) || !(m[0] > 0 && m[1] > 0)) return 0;
  size[0] = m[0];
  size[1] = m[1];
  return 1;
}

// The profile is handed back through the captured variable, not through Query's answer, and stays
// null on each early exit.
void* psiccprofile(const char* path) {
  if (!path) return nullptr;
  void* profile = nullptr;
  Query(0, [&]() -> int32_t {
    ColorMgr* manager = ColorMgr_GetTheColorMgr();
    if (!manager) return 0;
    FFs* s = OpenRaw(path);
    if (!s) return 0;
    char line[kLineMax + 1];
    bool end = false;
    const int32_t n = ReadDscLine(s, line, &end);
    uint16_t nesting = 0;
    bool ok = n > 3 && Begins(line, "%!PS");
    if (ok) {
      // The first line was consumed by the "%!PS" test, so the search starts again on a new
      // stream.
      CloseDsc(s);
      s = OpenRaw(path);
      ok = s && FindDscComment(s, "%%BeginICCProfile", line, &nesting, true);
    }
    if (!ok) {
      CloseDsc(s);
      return 0;
    }
    FFsBuf* buf = FFsBufNewOwnedWriter();
    for (;;) {
      const int32_t len = ReadDscLine(s, line, &end);
      // Empty lines, such as those CR LF produces, are passed over instead of ending the data.
      if (len == 0) {
        if (end) break;
        continue;
      }
      if (Begins(line, "%%End") || !(line[0] == '%' && line[1] == ' ')) break;
      uint8_t bytes[kLineMax];
      int32_t k = 0;
      // Digits start after the "% " prefix: "% 0A1B" gives the bytes 10 and 27. An odd digit at
      // the end is dropped, and a full line of 255 characters gives at most 126 bytes, which fits
      // `bytes`.
      for (int32_t i = 2; i + 1 < len; i += 2) {
        auto digit = [](char c) {
          if (c >= 'a' && c <= 'f') return c - 'a' + 10;
          if (c >= 'A' && c <= 'F') return c - 'A' + 10;
          return c - '0';
        };
        bytes[k++] = static_cast<uint8_t>(digit(line[i]) * 16 + digit(line[i + 1]));
      }
      FFsWrite(buf, bytes, k);
      if (end) break;
    }
    CloseDsc(s);
    int64_t length = 0, position = 0;
    uint8_t* data = gco::vcall<FFsBufOp::GetData>(buf, &length, &position);
    // Must come before the buffer is discarded, since `data` was obtained from it.
    if (data && length > 0) profile = ColorMgrOpenProfileMemory(manager, data, length);
    GCO_Discard(gco::Up<Generic>(buf));
    if (profile) GCO_Init();  // the profile outlives the query
    return 0;
  });
  return profile;
}

// Goes through Query so that the check has the file procedures and class system it may need, and
// an error while reading counts as "no".
int32_t ps_ispsfile(const char* path) {
  if (!path) return 0;
  return Query(0, [&]() -> int32_t { return FFSPS_IsValid(path); });
}
