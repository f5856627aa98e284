// The input preparation: FFSPS_NewOn looks at the first bytes of a stream
// and removes the wrappers around the PostScript program (see ffsps.h).
#include "input/ffsps.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int kHeaderSize = 12;
constexpr int kPfbHeaderSize = 6;
constexpr int kPfbMaxSegments = 16;

uint32_t Le32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

bool BeginsWith(const uint8_t* head, int64_t n, const char* text, int64_t length) {
  return n >= length && std::memcmp(head, text, static_cast<size_t>(length)) == 0;
}

bool IsDosEps(const uint8_t* head, int64_t n) {
  return n == kHeaderSize && head[0] == 0xC5 && head[1] == 0xD0 && head[2] == 0xD3 &&
         head[3] == 0xC6;
}

bool HasByteOrderMark(const uint8_t* head, int64_t n) {
  return n >= 4 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF;
}

bool IsPfb(const uint8_t* head, int64_t n) { return n > 5 && head[0] == 0x80 && head[1] == 1; }

// The data begin like a printer job: ESC (a universal exit), "01 M" (the
// binary protocol switched on) or a job-language line.
bool IsPrinterJob(const uint8_t* head, int64_t n) {
  if (n >= 1 && head[0] == 27) return true;
  if (n >= 2 && head[0] == 1 && head[1] == 'M') return true;
  return BeginsWith(head, n, "@PJL", 4);
}

bool IsLeadingBlank(int c) { return c == '\r' || c == ' ' || c == '\t' || c == '\n'; }

// The size of a seekable stream, or -1 when it cannot be known.
int64_t SizeOf(FFs* s) {
  const int64_t size = FFsGetSize(s);
  return size < 0 ? -1 : size;
}

// A mask over the stream's ranges (one use), replacing the stream.
void ReplaceByMask(GcoRef<FFs>& stream, uint64_t n, const uint64_t* offsets,
                   const uint64_t* lengths) {
  FFsMask* mask = FFsMaskNew(stream.get(), n, offsets, lengths);
  RT_ASSERT(mask);  // the stream is readable and seekable and n > 0
  stream.reset(gco::Up<FFs>(mask));
}

// The PostScript section of a DOS EPS file; false when the header points
// outside the file. A section that runs past the end is cut at the end.
bool UnwrapDosEps(GcoRef<FFs>& stream, const uint8_t* head) {
  const uint64_t offset = Le32(head + 4);
  uint64_t length = Le32(head + 8);
  const int64_t size = SizeOf(stream.get());
  if (size < 0 || offset < kHeaderSize || offset > static_cast<uint64_t>(size)) return false;
  length = std::min(length, static_cast<uint64_t>(size) - offset);
  ReplaceByMask(stream, 1, &offset, &length);
  return true;
}

// Joins the data of the segments of a PFB font; false for malformed
// segments (a header that is not one, a type other than 1, 2 or 3, more
// than 16 data segments, a segment running past the end of the file).
bool UnwrapPfb(GcoRef<FFs>& stream, const uint8_t* head) {
  FFs* s = stream.get();
  const int64_t size = SizeOf(s);
  if (size < 0) return false;
  uint64_t offsets[kPfbMaxSegments];
  uint64_t lengths[kPfbMaxSegments];
  int count = 0;
  uint64_t start = kPfbHeaderSize;
  uint64_t length = Le32(head + 2);
  for (;;) {
    if (count == kPfbMaxSegments) return false;
    if (start > static_cast<uint64_t>(size) || length > static_cast<uint64_t>(size) - start)
      return false;
    offsets[count] = start;
    lengths[count] = length;
    ++count;
    if (!FFsSeek(s, static_cast<int64_t>(start + length), FFS_BEGIN)) return false;
    uint8_t h[kPfbHeaderSize];
    const int64_t got = FFsRead(s, h, kPfbHeaderSize);
    if (got < 2 || h[0] != 0x80) return false;
    if (h[1] == 3) break;
    if (got < kPfbHeaderSize || (h[1] != 1 && h[1] != 2)) return false;
    const int64_t at = FFsTell(s);
    if (at < 0) return false;
    start = static_cast<uint64_t>(at);
    length = Le32(h + 2);
  }
  ReplaceByMask(stream, static_cast<uint64_t>(count), offsets, lengths);
  return true;
}

// Cuts one page out of a structured document. A document the scanner
// refuses, or a page without sections, is left whole.
void SelectPage(GcoRef<FFs>& stream, int32_t page, PsPag* scanner) {
  GcoRef<PsPag> own;
  if (!scanner) {
    own.reset(PsPagNew(stream.get()));
    scanner = own.get();
  }
  if (!scanner) return;
  page = std::min(page, PsPagPageCount(scanner));
  const int32_t n = PsPagSectionCount(scanner, page);
  if (n <= 0) return;
  std::vector<uint64_t> offsets(static_cast<size_t>(n));
  std::vector<uint64_t> lengths(static_cast<size_t>(n));
  const int32_t got = PsPagSections(scanner, page, offsets.data(), lengths.data());
  RT_ASSERT(got == n);
  ReplaceByMask(stream, static_cast<uint64_t>(n), offsets.data(), lengths.data());
}

// A stream that cannot seek is read through a short look-back, so that its
// first bytes can be looked at and given back. Only the byte-order mark, the
// leading white space and a printer job are recognised; the other wrappers
// need seeking.
constexpr int32_t kLookBack = 2 * kHeaderSize;

// Reads up to 12 bytes and backs up over them; the count.
int64_t LookAhead(FFs* s, uint8_t* head) {
  const int64_t n = FFsRead(s, head, kHeaderSize);
  if (n > 0) FFsSeek(s, -n, FFS_CURRENT);
  return n;
}

FFs* PrepareUnseekable(GcoRef<FFs>& stream) {
  stream.reset(gco::Up<FFs>(FFsSeekRelNew(stream.get(), kLookBack)));
  FFs* s = stream.get();
  uint8_t head[kHeaderSize];
  int64_t n = LookAhead(s, head);
  if (HasByteOrderMark(head, n)) FFsRead(s, head, 3);
  while (IsLeadingBlank(FFS_PeekByte(s))) ++s->ReadPtr;
  n = LookAhead(s, head);
  if (IsPrinterJob(head, n)) return gco::Up<FFs>(FFsTbcpNew(s));
  return stream.release();
}

}  // namespace

FFs* FFSPS_NewOn(FFs* stream, int32_t page, PsPag* scanner, FFsCanonCallback callback,
                 void* context) {
  if (!stream) return nullptr;
  GcoRef<FFs> s(stream);
  if (!FFS_IsSeekableRead(stream)) return PrepareUnseekable(s);

  uint8_t head[kHeaderSize];
  int64_t n = FFsRead(s.get(), head, kHeaderSize);
  if (IsDosEps(head, n)) {
    if (!UnwrapDosEps(s, head)) return nullptr;
    return s.release();
  }
  if (FFsCanonSniff(head, n)) return gco::Up<FFs>(FFsCanonNew(s.get(), callback, context));
  const bool byteOrderMark = HasByteOrderMark(head, n);
  if (!byteOrderMark && IsPfb(head, n) && !UnwrapPfb(s, head)) return nullptr;
  // The page is cut first, so that the scanner's offsets are positions in
  // the stream as given; the cut document begins with its prolog and so
  // with the byte-order mark, which is dropped after.
  if (page > 0) SelectPage(s, page, scanner);
  if (byteOrderMark) {
    const uint64_t offset = 3;
    const int64_t size = SizeOf(s.get());
    const uint64_t length = size > 3 ? static_cast<uint64_t>(size) - 3 : 0;
    ReplaceByMask(s, 1, &offset, &length);
  }

  // Skip the leading white space and look at what follows it.
  FFs* t = s.get();
  FFsSeek(t, 0, FFS_BEGIN);
  while (IsLeadingBlank(FFS_PeekByte(t))) ++t->ReadPtr;
  const int64_t at = FFsTell(t);
  n = FFsRead(t, head, kHeaderSize);
  FFsSeek(t, at, FFS_BEGIN);
  if (IsPrinterJob(head, n)) return gco::Up<FFs>(FFsTbcpNew(t));
  return s.release();
}

FFs* FFSPS_New(const char* name, int32_t page, PsPag* scanner, FFsProgressFn progress,
               void* progressData, FFsCanonCallback callback, void* context) {
  if (!name) return nullptr;
  FFsOS* file = FFsOSOpen(name, FFS_READ);
  if (!file) return nullptr;
  if (progress) {
    GcoRef<FFsOS> guard(file);  // released should installing the callback raise
    FFsOSSetProgressCallback(file, progress, progressData);
    guard.release();
  }
  return FFSPS_NewOn(gco::Up<FFs>(file), page, scanner, callback, context);
}

int FFSPS_IsValid(const char* name) {
  int valid = 0;
  rt_TryBlock blk;
  RT_TRY(blk) {
    GcoRef<FFs> s(FFSPS_New(name, 0, nullptr, nullptr, nullptr, nullptr, nullptr));
    if (s) {
      int c;
      do c = FFS_GetByte(s.get());
      while (c == ' ' || c == '\t' || c == 4 || c == 12);
      valid = c == '%' && FFS_GetByte(s.get()) == '!' ? 1 : 0;
    }
  }
  RT_CATCH(blk) {
    // Deliberately answered, not raised: a file that cannot be read is not
    // a PostScript file, and the callers only ask.
    valid = 0;
  }
  return valid;
}
