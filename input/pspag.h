// The page scanner: reads the document-structuring comments of a PostScript
// file once and answers, for any page, which byte ranges of the file make a
// program that prints that page alone (prolog and set-up, the resources
// defined inside earlier pages, the page itself, the trailer). It also
// answers the document's and the pages' bounding boxes from the comments.
//
// A document whose comments do not describe its pages reliably is refused:
// PsPagNew answers null and the caller runs the document whole.
//
// Page numbers are 1-based; 0 and numbers past the page count have no
// sections. Offsets are positions in the stream the scanner was made over,
// so a caller that cuts a page out must apply them to the same view of the
// file (after the same wrappers were removed).
#pragma once

#include <cstdint>

#include "streams/ffs.h"

// Kinds of the comment records: the index of the keyword that follows the
// "%%" of a comment line, in the order in which the keywords are tried.
enum PsPagKind : uint16_t {
  kPsPag_BeginBinary = 0,
  kPsPag_BeginData = 1,
  kPsPag_BeginDocument = 2,
  kPsPag_BeginResource = 3,
  kPsPag_BeginSetup = 4,
  kPsPag_BoundingBox = 5,
  kPsPag_EndBinary = 6,
  kPsPag_EndData = 7,
  kPsPag_EndDocument = 8,
  kPsPag_EndProlog = 9,
  kPsPag_EndResource = 10,
  kPsPag_EndSetup = 11,
  kPsPag_Page = 12,
  kPsPag_PageBoundingBox = 13,
  kPsPag_PageOrder = 14,
  kPsPag_PageTrailer = 15,
  kPsPag_Pages = 16,
  kPsPag_Start = 17,
  kPsPag_Trailer = 18,
  kPsPag_KindCount = 19,
  kPsPag_Ignored = 65535,  // inside an embedded document, and the end sentinel
};

// Capacity of the comment table (record 0, the comments, the end sentinel),
// and so the most sections a page can have.
inline constexpr int32_t kPsPagMaxRecords = 1200;
// Longest comment text kept (the rest of the line after "%%").
inline constexpr int32_t kPsPagMaxText = 254;

// One comment record. Its byte range runs from its offset to the next
// record's offset, so the lines between two comments belong to the first.
struct PsPagRecord {
  int64_t offset;  // stream position of the line's "%%" (0 for record 0)
  uint16_t kind;   // PsPagKind
  char* text;      // the text after the keyword (BoundingBox:, PageBoundingBox:,
                   // PageOrder:, Pages:), owned; else null
};

struct PsPag {
  using Super = Generic;
  Generic super;
  uint32_t CachedPage;   // the page whose section list is held (0: none)
  int32_t RecordCount;   // records, record 0 included, the sentinel not
  PsPagRecord* Records;  // [kPsPagMaxRecords]; Records[RecordCount] is the sentinel
  int32_t PageCount;
  uint16_t* PageStarts;   // [PageCount]: first record of each page
  uint16_t* PageLengths;  // [PageCount]: records of each page
  int32_t SectionCount;   // entries of Sections for CachedPage
  uint16_t* Sections;     // [kPsPagMaxRecords] record indices, allocated on first use
};
GCO_DECLARE_CLASS(PsPag);
GCO_SLOT_COUNTS(PsPag, 9, 5);

namespace PsPagOp {
using PageCount = gco::Slot<6, int32_t(PsPag*)>;
// (page) -> sections of that page; 0 outside 1..PageCount.
using SectionCount = gco::Slot<7, int32_t(PsPag*, int32_t page)>;
// (page, offsets, lengths) -> the same count; fills both arrays (each of at
// least SectionCount entries) with the sections in file order.
using Sections = gco::Slot<8, int32_t(PsPag*, int32_t page, uint64_t* offsets, uint64_t* lengths)>;
// (box) -> 1 with the last "%%BoundingBox:" of the file in box[0..3]
// (llx, lly, urx, ury); 0 when there is none or it does not parse.
using BoundingBox = gco::Slot<9, int(PsPag*, double* box)>;
// (n, box) -> 1 with the n-th "%%PageBoundingBox:" (1-based, file order);
// with fewer than n of them, BoundingBox.
using PageBoundingBox = gco::Slot<10, int(PsPag*, int32_t n, double* box)>;
}  // namespace PsPagOp

namespace PsPagCls {
// (class, stream) -> a scanner (one use), or null when the stream is not
// readable and seekable or the document is refused. The stream is read from
// its start and left at an arbitrary position; the scanner keeps no
// reference to it. Errors of the stream (IOError, Abort) propagate.
using New = gco::Slot<6, PsPag*(GcoClass*, FFs* stream)>;
}  // namespace PsPagCls

inline PsPag* PsPagNew(FFs* stream) { return gco::ccall<PsPagCls::New>(PsPagBind(), stream); }
inline int32_t PsPagPageCount(PsPag* p) { return gco::vcall<PsPagOp::PageCount>(p); }
inline int32_t PsPagSectionCount(PsPag* p, int32_t page) {
  return gco::vcall<PsPagOp::SectionCount>(p, page);
}
inline int32_t PsPagSections(PsPag* p, int32_t page, uint64_t* offsets, uint64_t* lengths) {
  return gco::vcall<PsPagOp::Sections>(p, page, offsets, lengths);
}
inline int PsPagBoundingBox(PsPag* p, double* box) {
  return gco::vcall<PsPagOp::BoundingBox>(p, box);
}
inline int PsPagPageBoundingBox(PsPag* p, int32_t n, double* box) {
  return gco::vcall<PsPagOp::PageBoundingBox>(p, n, box);
}

// Parses the text of a bounding-box comment: four numbers separated by
// white space within -32256..32256 (the first 128 bytes are looked at).
// 1 with the numbers in box; 0 for "(atend)", fewer fields, a field that
// is not a number, or a value out of range.
int PsPag_ParseBox(const char* text, double* box);
