// The page scanner: a table of the structuring comments of a document and
// the page layout derived from it (see pspag.h).
#include "input/pspag.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/rt_string.h"

namespace {

// The keywords, indexed by kind; a comment takes the first that its text
// begins with.
constexpr const char* kKeywords[kPsPag_KindCount] = {
    "BeginBinary",  "BeginData", "BeginDocument", "BeginResource",    "BeginSetup",
    "BoundingBox:", "EndBinary", "EndData",       "EndDocument",      "EndProlog",
    "EndResource",  "EndSetup",  "Page:",         "PageBoundingBox:", "PageOrder:",
    "PageTrailer",  "Pages:",    "Start",         "Trailer",
};

bool KeepsText(int kind) {
  return kind == kPsPag_BoundingBox || kind == kPsPag_PageBoundingBox || kind == kPsPag_PageOrder ||
         kind == kPsPag_Pages;
}

// The comment records stop the scan once this many are in the table
// (record 0 included); one more slot holds the end sentinel.
constexpr int32_t kMaxCounted = kPsPagMaxRecords - 2;

constexpr char kSignature[] = "%!PS-Adobe-";
constexpr int kSignatureLength = 11;

constexpr double kMaxCoordinate = 32256.0;
constexpr int kBoxTextLength = 128;

// Reads a stream forward with a look-ahead of a few bytes and the position
// of every byte, through a block of its own.
class ByteReader {
 public:
  explicit ByteReader(FFs* s) : s_(s), block_(kBlock) {}

  // The byte k places ahead (k < kKeep), or -1 past the end.
  int Peek(size_t k) {
    if (at_ + k >= end_ && !Load(k + 1)) return -1;
    return block_[at_ + k];
  }
  int Get() {
    const int c = Peek(0);
    if (c >= 0) ++at_;
    return c;
  }
  // The stream position of the next byte.
  int64_t Position() const { return base_ + static_cast<int64_t>(at_); }
  // Reads on to the end of the data; the position there.
  int64_t SkipToEnd() {
    at_ = end_;
    while (Load(1)) at_ = end_;
    return Position();
  }

 private:
  static constexpr size_t kBlock = 65536;

  // Makes at least `want` bytes available from at_; false when the stream
  // ends first.
  bool Load(size_t want) {
    if (eof_) return false;
    const size_t keep = end_ - at_;
    std::memmove(block_.data(), block_.data() + at_, keep);
    base_ += static_cast<int64_t>(at_);
    at_ = 0;
    end_ = keep;
    while (end_ < want && !eof_) {
      const int64_t got =
          FFsRead(s_, block_.data() + end_, static_cast<int64_t>(block_.size() - end_));
      if (got <= 0) eof_ = true;
      end_ += static_cast<size_t>(std::max<int64_t>(got, 0));
    }
    return end_ >= want;
  }

  FFs* s_;
  std::vector<uint8_t> block_;
  size_t at_ = 0;
  size_t end_ = 0;
  int64_t base_ = 0;
  bool eof_ = false;
};

bool IsLineEnd(int c) { return c == '\r' || c == '\n' || c == '\f'; }

int KindOf(const char* text) {
  for (int k = 0; k < kPsPag_KindCount; ++k)
    if (std::strncmp(text, kKeywords[k], std::strlen(kKeywords[k])) == 0) return k;
  return -1;
}

// Finds "%!PS-Adobe-" and leaves the reader after it.
bool FindSignature(ByteReader& in) {
  int matched = 0;
  for (int c = in.Get(); c >= 0; c = in.Get()) {
    if (c == kSignature[matched]) {
      if (++matched == kSignatureLength) return true;
    } else {
      matched = c == kSignature[0] ? 1 : 0;
    }
  }
  return false;
}

PsPagRecord* Records(PsPag* p) { return p->Records; }

// Adds a record; false when the table is full (the scan then stops).
bool AddRecord(PsPag* p, int64_t offset, int kind, const char* rest) {
  PsPagRecord& r = p->Records[p->RecordCount++];
  r.offset = offset;
  r.kind = static_cast<uint16_t>(kind);
  r.text = nullptr;
  if (KeepsText(kind)) {
    const auto n = static_cast<int64_t>(std::strlen(rest));
    r.text = static_cast<char*>(rt_alloc(n + 1));
    std::memcpy(r.text, rest, static_cast<size_t>(n) + 1);
  }
  return p->RecordCount <= kMaxCounted;
}

// The table of comment records, from the line after the signature
// on. Lines end at CR, LF or form feed; a comment is a line that begins
// with "%%" and whose text begins with a keyword.
void ScanComments(PsPag* p, ByteReader& in) {
  Records(p)[0] = PsPagRecord{0, kPsPag_Start, nullptr};
  p->RecordCount = 1;
  char text[kPsPagMaxText + 1];
  for (;;) {
    int c;
    do c = in.Get();
    while (c >= 0 && !IsLineEnd(c));
    if (c < 0) return;
    if (in.Peek(0) != '%' || in.Peek(1) != '%') continue;
    const int64_t offset = in.Position();
    in.Get();
    in.Get();
    int n = 0;
    for (int b = in.Peek(0); n < kPsPagMaxText && b >= 0 && b != '\r' && b != '\n'; b = in.Peek(0))
      text[n++] = static_cast<char>(in.Get());
    text[n] = 0;
    const int kind = KindOf(text);
    if (kind < 0) continue;
    if (!AddRecord(p, offset, kind, text + std::strlen(kKeywords[kind]))) return;
  }
}

// The records of an embedded document (nested ones counted) are
// ignored; false when one has no end.
bool IgnoreEmbeddedDocuments(PsPag* p) {
  PsPagRecord* r = Records(p);
  for (int32_t i = 0; i < p->RecordCount; ++i) {
    if (r[i].kind != kPsPag_BeginDocument) continue;
    int depth = 0;
    int32_t j = i;
    for (; j < p->RecordCount; ++j) {
      if (r[j].kind == kPsPag_BeginDocument) ++depth;
      if (r[j].kind == kPsPag_EndDocument && --depth == 0) break;
    }
    if (j == p->RecordCount) return false;
    for (int32_t k = i; k <= j; ++k) r[k].kind = kPsPag_Ignored;
    i = j;
  }
  return true;
}

// Every resource has an end somewhere after its beginning.
bool ResourcesEnd(PsPag* p) {
  const PsPagRecord* r = Records(p);
  int32_t lastEnd = -1;
  for (int32_t i = 0; i < p->RecordCount; ++i)
    if (r[i].kind == kPsPag_EndResource) lastEnd = i;
  for (int32_t i = 0; i < p->RecordCount; ++i)
    if (r[i].kind == kPsPag_BeginResource && i > lastEnd) return false;
  return true;
}

int32_t CountKind(const PsPag* p, int kind) {
  int32_t n = 0;
  for (int32_t i = 0; i < p->RecordCount; ++i) n += p->Records[i].kind == kind;
  return n;
}

int32_t FirstOfKind(const PsPag* p, int kind, int32_t from = 0) {
  for (int32_t i = from; i < p->RecordCount; ++i)
    if (p->Records[i].kind == kind) return i;
  return -1;
}

// Where each page starts and how many records it has; false
// when the pages found are not the pages counted.
bool BuildPageTable(PsPag* p) {
  int32_t c = FirstOfKind(p, kPsPag_Page);
  if (c < 0) c = FirstOfKind(p, kPsPag_EndSetup);
  if (c < 0) return false;
  p->PageStarts = static_cast<uint16_t*>(rt_allocX(p->PageCount, sizeof(uint16_t)));
  p->PageLengths = static_cast<uint16_t*>(rt_allocX(p->PageCount, sizeof(uint16_t)));
  const PsPagRecord* r = Records(p);
  int32_t counted = 0;
  bool startsAtTrailer = false;  // the current page began at a "PageTrailer"
  auto count = [&](int32_t start, int32_t length) {
    p->PageStarts[counted] = static_cast<uint16_t>(start);
    p->PageLengths[counted] = static_cast<uint16_t>(length);
    ++counted;
  };
  while (counted < p->PageCount) {
    int32_t k = c + 1;
    while (k < p->RecordCount && r[k].kind != kPsPag_Page && r[k].kind != kPsPag_PageTrailer &&
           r[k].kind != kPsPag_Trailer)
      ++k;
    if (k == p->RecordCount || r[k].kind == kPsPag_Trailer) {
      if (!startsAtTrailer) count(c, k - c);
      break;
    }
    if (r[k].kind == kPsPag_Page) {
      count(c, k - c);
      c = k;
      startsAtTrailer = false;
    } else {
      const int32_t m = FirstOfKind(p, kPsPag_Page, k + 1);
      if (m >= 0) {
        count(c, m - c);
        c = m;
        startsAtTrailer = false;
      } else {
        count(c, k - c);
        c = k;
        startsAtTrailer = true;
      }
    }
  }
  return counted == p->PageCount;
}

// The last "Pages:" comment states the page count.
bool PagesCommentAgrees(const PsPag* p) {
  const char* text = nullptr;
  for (int32_t i = 0; i < p->RecordCount; ++i)
    if (p->Records[i].kind == kPsPag_Pages) text = p->Records[i].text;
  int32_t stated = 0;
  return text && rt_str2int(text, &stated) && stated == p->PageCount;
}

// Pages in a special order cannot be cut apart.
bool PageOrderUsable(const PsPag* p) {
  for (int32_t i = 0; i < p->RecordCount; ++i) {
    if (p->Records[i].kind != kPsPag_PageOrder) continue;
    const char* t = p->Records[i].text;
    while (*t == ' ' || *t == '\t') ++t;
    if (std::strncmp(t, "Special", 7) == 0) return false;
  }
  return true;
}

bool Analyse(PsPag* p) {
  if (!IgnoreEmbeddedDocuments(p) || !ResourcesEnd(p)) return false;
  p->PageCount = std::max(CountKind(p, kPsPag_Page), CountKind(p, kPsPag_PageTrailer));
  if (p->PageCount == 0) return false;
  return BuildPageTable(p) && PagesCommentAgrees(p) && PageOrderUsable(p);
}

PsPag* PsPag_New(GcoClass* c, FFs* stream) {
  if (!stream || !FFS_IsRead(stream) || !FFS_IsRandom(stream) || stream->Closed) return nullptr;
  PsPagBind_C(c);
  GcoRef<PsPag> p(GenericAlloc<PsPag>(c));
  p->Records = static_cast<PsPagRecord*>(rt_clallocX(kPsPagMaxRecords, sizeof(PsPagRecord)));
  FFsSeek(stream, 0, FFS_BEGIN);
  ByteReader in(stream);
  if (!FindSignature(in) || in.Get() != '3') return nullptr;
  ScanComments(p.get(), in);
  // The end sentinel: the end of the data (read on when the table filled up
  // before them).
  p->Records[p->RecordCount] = PsPagRecord{in.SkipToEnd(), kPsPag_Ignored, nullptr};
  if (!Analyse(p.get())) return nullptr;
  return p.release();
}

void PsPag_Destroy(PsPag* self) {
  if (self->Records) {
    for (int32_t i = 0; i <= self->RecordCount && i < kPsPagMaxRecords; ++i)
      rt_free(self->Records[i].text);
  }
  rt_free(self->Records);
  rt_free(self->PageStarts);
  rt_free(self->PageLengths);
  rt_free(self->Sections);
  self->Records = nullptr;
  self->PageStarts = self->PageLengths = self->Sections = nullptr;
  gco::supercall<GenericOp::Destroy>(gGeneric, self);
}

int32_t PsPag_PageCount(PsPag* self) { return self->PageCount; }

// The section list of page n (1..PageCount), held until another page is
// asked for: the prolog, the resources defined in earlier pages, the page,
// the trailer; record indices in file order.
void ComputeSections(PsPag* self, int32_t n) {
  if (self->CachedPage == static_cast<uint32_t>(n)) return;
  if (!self->Sections)
    self->Sections = static_cast<uint16_t*>(rt_allocX(kPsPagMaxRecords, sizeof(uint16_t)));
  const PsPagRecord* r = self->Records;
  int32_t count = 0;
  auto add = [&](int32_t i) {
    if (count < kPsPagMaxRecords) self->Sections[count++] = static_cast<uint16_t>(i);
  };
  const int32_t first = self->PageStarts[0];
  const int32_t start = self->PageStarts[n - 1];
  const int32_t end = start + self->PageLengths[n - 1];
  for (int32_t i = 0; i < first; ++i) add(i);
  // A resource runs to its own end (nested resources counted, and taken
  // once as part of the outer one); the line of that end is left out.
  for (int32_t i = first; i < start; ++i) {
    if (r[i].kind != kPsPag_BeginResource) continue;
    int depth = 0;
    int32_t j = i;
    for (; j < start; ++j) {
      if (r[j].kind == kPsPag_BeginResource) ++depth;
      if (r[j].kind == kPsPag_EndResource && --depth == 0) break;
      add(j);
    }
    i = j;
  }
  for (int32_t i = start; i < end; ++i) add(i);
  const int32_t last = self->PageCount - 1;
  for (int32_t i = self->PageStarts[last] + self->PageLengths[last]; i < self->RecordCount; ++i)
    add(i);
  self->SectionCount = count;
  self->CachedPage = static_cast<uint32_t>(n);
}

bool PageInRange(const PsPag* self, int32_t page) { return page >= 1 && page <= self->PageCount; }

int32_t PsPag_SectionCount(PsPag* self, int32_t page) {
  if (!PageInRange(self, page)) return 0;
  ComputeSections(self, page);
  return self->SectionCount;
}

int32_t PsPag_Sections(PsPag* self, int32_t page, uint64_t* offsets, uint64_t* lengths) {
  if (!PageInRange(self, page)) return 0;
  ComputeSections(self, page);
  const PsPagRecord* r = self->Records;
  for (int32_t k = 0; k < self->SectionCount; ++k) {
    const int32_t i = self->Sections[k];
    const int64_t from = r[i].offset;
    const int64_t to = std::max(r[i + 1].offset, from);
    offsets[k] = static_cast<uint64_t>(from);
    lengths[k] = static_cast<uint64_t>(to - from);
  }
  return self->SectionCount;
}

int PsPag_BoundingBox(PsPag* self, double* box) {
  const char* text = nullptr;
  for (int32_t i = 0; i < self->RecordCount; ++i)
    if (self->Records[i].kind == kPsPag_BoundingBox) text = self->Records[i].text;
  return text ? PsPag_ParseBox(text, box) : 0;
}

int PsPag_PageBoundingBox(PsPag* self, int32_t n, double* box) {
  int32_t seen = 0;
  for (int32_t i = 0; n >= 1 && i < self->RecordCount; ++i)
    if (self->Records[i].kind == kPsPag_PageBoundingBox && ++seen == n)
      return PsPag_ParseBox(self->Records[i].text, box);
  return PsPag_BoundingBox(self, box);
}

bool IsNumberChar(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E';
}

}  // namespace

int PsPag_ParseBox(const char* text, double* box) {
  if (!text) return 0;
  char copy[kBoxTextLength + 1];
  size_t n = 0;
  while (n < kBoxTextLength && text[n]) {
    copy[n] = text[n];
    ++n;
  }
  copy[n] = 0;
  double values[4];
  char* p = copy;
  for (double& v : values) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\f') ++p;
    char* field = p;
    while (*p && IsNumberChar(*p)) ++p;
    // A field ends at white space or the end of the text; anything else in
    // it makes it no number.
    if (p == field || (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' && *p != '\f'))
      return 0;
    const char saved = *p;
    *p = 0;
    const int ok = rt_str2double(field, &v);
    *p = saved;
    if (!ok || v < -kMaxCoordinate || v > kMaxCoordinate) return 0;
  }
  std::copy(values, values + 4, box);
  return 1;
}

GCO_CLASS(PsPag,
          {
              .instance = {gco::slot<GenericOp::Destroy, PsPag_Destroy>(),  // frees the tables
                           gco::slot<PsPagOp::PageCount, PsPag_PageCount>(),
                           gco::slot<PsPagOp::SectionCount, PsPag_SectionCount>(),
                           gco::slot<PsPagOp::Sections, PsPag_Sections>(),
                           gco::slot<PsPagOp::BoundingBox, PsPag_BoundingBox>(),
                           gco::slot<PsPagOp::PageBoundingBox, PsPag_PageBoundingBox>()},
              .klass = {gco::slot<PsPagCls::New, PsPag_New>()},
          })
