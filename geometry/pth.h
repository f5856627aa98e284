// The path record of the graphics library: an ordered list of point records
// in device space (moveto, lineto, cubic curve points, closepath), stored in
// blocks of 256 records so that a path grows without copying.
//
// Record types: a cubic Bezier curve is three consecutive kPthCurve records
// (two control points, then the end point) whose start is the record before
// them; a closepath record carries its subpath's start point.
//
// The integer form (IntPath) is what regions and device records consume:
// each record's coordinates plus 0.001, truncated toward zero, with one type
// byte per point (a closepath keeps type 3, a curve its three type-2 points).
// Path coordinates become integers only through PthToInt32, which saturates
// and maps NaN to 0, so no coordinate a document supplies (or a NaN or
// infinite matrix produces) can reach an undefined cast.
//
// A subpath is a moveto and the records after it up to the next moveto;
// records before the first moveto belong to no subpath and are left alone
// by the subpath edits (CloseSubpaths, Reverse).
//
// Errors are GXE's (geometry/gxe.h): nocurrentpoint, RangeCheck, and LimitCheck
// when a path would exceed kPthMaxRecords records.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "runtime/gco.h"

struct Matrix;

// ----- point records -----------------------------------------------------------

constexpr uint32_t kPthMoveTo = 0;
constexpr uint32_t kPthLineTo = 1;
constexpr uint32_t kPthCurve = 2;
constexpr uint32_t kPthClose = 3;

struct PthPoint {
  uint32_t type;
  double x;
  double y;
};
static_assert(sizeof(PthPoint) == 24);
static_assert(offsetof(PthPoint, x) == 8 && offsetof(PthPoint, y) == 16);

constexpr int32_t kPthBlockSize = 256;
// Upper bound on the records of one path (about 800 MB of records); an
// append, insertion or flattening beyond it raises LimitCheck.
constexpr int32_t kPthMaxRecords = int32_t{1} << 25;

// The integer form of a path: count points as (x, y) i32 pairs and count
// type bytes. Owned by whoever filled it (Pth.Lock / Pth.Unlock, or the
// region functions' output arrays).
struct IntPath {
  int32_t count;
  int32_t* xy;
  uint8_t* types;
};

// A double as a 32-bit integer, truncated toward zero; values beyond the
// range saturate and NaN gives 0.
inline int32_t PthToInt32(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}
// A record coordinate in the integer form: v + 0.001, then PthToInt32.
inline int32_t PthIntCoord(double v) { return PthToInt32(v + 0.001); }

// ----- the class -----------------------------------------------------------------

struct Pth {
  using Super = Generic;
  Generic super;
  int32_t count;          // number of records
  int32_t blockCapacity;  // entries of the block-pointer array
  PthPoint** blocks;      // null while empty; unallocated entries are null
  uint32_t boxDeclared;   // box below is in force
  double box[4];          // x0, y0, x1, y1
  uint32_t aux;           // spare word of the owner; no meaning to the path
};
static_assert(offsetof(Pth, count) == 24);
GCO_DECLARE_CLASS(Pth);
GCO_SLOT_COUNTS(Pth, 37, 6);

namespace PthOp {
using Count = gco::Slot<6, int32_t(Pth*)>;
using SetBBox = gco::Slot<7, void(Pth*, const double* box)>;
using GetBBox = gco::Slot<8, void(Pth*, double* out)>;
using SetAux = gco::Slot<9, void(Pth*, uint32_t)>;
using GetAux = gco::Slot<10, uint32_t(Pth*)>;
using Clear = gco::Slot<11, void(Pth*)>;
using MoveToPt = gco::Slot<12, void(Pth*, const double* pt)>;
using LineToPt = gco::Slot<13, void(Pth*, const double* pt)>;
using CurveToPt = gco::Slot<14, void(Pth*, const double* p1, const double* p2, const double* p3)>;
using MoveTo = gco::Slot<15, void(Pth*, double x, double y)>;
using LineTo = gco::Slot<16, void(Pth*, double x, double y)>;
using CurveTo =
    gco::Slot<17, void(Pth*, double x1, double y1, double x2, double y2, double x3, double y3)>;
using ClosePath = gco::Slot<18, void(Pth*)>;
using AddRect = gco::Slot<19, void(Pth*, double x0, double y0, double x1, double y1)>;
using GetPoint = gco::Slot<20, int32_t(Pth*, int32_t i, double* out)>;
using SamePoint = gco::Slot<21, int(Pth*, int32_t i, int32_t j, double tol)>;
using CloseSubpaths = gco::Slot<22, void(Pth*)>;
using Reverse = gco::Slot<23, void(Pth*)>;
using DropNearPoints = gco::Slot<24, void(Pth*, double eps)>;
using FlattenAt = gco::Slot<25, void(Pth*, double flatness, double resolution)>;
using Flatten = gco::Slot<26, void(Pth*)>;
using InFill = gco::Slot<27, int(Pth*, const double* pt, int32_t rule)>;
using InStroke = gco::Slot<28, int(Pth*, const double* pt, double width)>;
using CutsPath = gco::Slot<29, int(Pth*, Pth* other, int32_t rule)>;
using Checksum = gco::Slot<30, uint32_t(Pth*)>;
using GetIntPoints = gco::Slot<31, int32_t(Pth*, int32_t start, int32_t count, uint8_t* types,
                                           int32_t* xy)>;
using Lock = gco::Slot<32, int32_t(Pth*, uint8_t** types, int32_t** xy)>;
using Unlock = gco::Slot<33, void(Pth*, uint8_t* types, int32_t* xy)>;
using Transform = gco::Slot<34, void(Pth*, Matrix* m)>;
using IsRect = gco::Slot<35, int(Pth*, double* box)>;
using Kind = gco::Slot<36, int32_t(Pth*)>;
using Swap = gco::Slot<37, void(Pth*, Pth* other)>;
using GetPoints =
    gco::Slot<38, int32_t(Pth*, int32_t start, int32_t count, double* xy, uint8_t* types)>;
}  // namespace PthOp

namespace PthCls {
using New = gco::Slot<6, Pth*(GcoClass*)>;
using NewFromInts =
    gco::Slot<7, Pth*(GcoClass*, int32_t count, const uint8_t* types, const int32_t* xy)>;
}  // namespace PthCls

// ----- typed callers ---------------------------------------------------------------

// A new empty path of class c (Pth, or a subclass such as Path).
inline Pth* PthNew(GcoClass* c = PthBind()) { return gco::ccall<PthCls::New>(c); }
// A path rebuilt from an integer point list: type 0 moveto, 1 lineto, 2 a
// curve through this point and the next two (three entries); other type
// bytes are skipped. A curve without its two following points raises
// RangeCheck.
inline Pth* PthNewFromInts(int32_t count, const uint8_t* types, const int32_t* xy,
                           GcoClass* c = PthBind()) {
  return gco::ccall<PthCls::NewFromInts>(c, count, types, xy);
}

inline int32_t PthCount(Pth* p) { return gco::vcall<PthOp::Count>(p); }
// Declares a box that later points must lie in (border included); a second
// box widens the first to the union.
inline void PthSetBBox(Pth* p, const double* box) { gco::vcall<PthOp::SetBBox>(p, box); }
// The declared box, else the bounds of the records (a trailing moveto left
// out unless it is the only record); nocurrentpoint when empty.
inline void PthGetBBox(Pth* p, double* out) { gco::vcall<PthOp::GetBBox>(p, out); }
inline void PthSetAux(Pth* p, uint32_t v) { gco::vcall<PthOp::SetAux>(p, v); }
inline uint32_t PthGetAux(Pth* p) { return gco::vcall<PthOp::GetAux>(p); }
// Frees every record; count, box and spare word become 0.
inline void PthClear(Pth* p) { gco::vcall<PthOp::Clear>(p); }
inline void PthMoveToPt(Pth* p, const double* pt) { gco::vcall<PthOp::MoveToPt>(p, pt); }
inline void PthLineToPt(Pth* p, const double* pt) { gco::vcall<PthOp::LineToPt>(p, pt); }
inline void PthCurveToPt(Pth* p, const double* p1, const double* p2, const double* p3) {
  gco::vcall<PthOp::CurveToPt>(p, p1, p2, p3);
}
// A moveto right after a moveto replaces it.
inline void PthMoveTo(Pth* p, double x, double y) { gco::vcall<PthOp::MoveTo>(p, x, y); }
// nocurrentpoint on an empty path.
inline void PthLineTo(Pth* p, double x, double y) { gco::vcall<PthOp::LineTo>(p, x, y); }
inline void PthCurveTo(Pth* p, double x1, double y1, double x2, double y2, double x3, double y3) {
  gco::vcall<PthOp::CurveTo>(p, x1, y1, x2, y2, x3, y3);
}
// Appends a closepath carrying the nearest moveto's point (nothing after a
// closepath; a closepath at (0, 0) on an empty path).
inline void PthClosePath(Pth* p) { gco::vcall<PthOp::ClosePath>(p); }
inline void PthAddRect(Pth* p, double x0, double y0, double x1, double y1) {
  gco::vcall<PthOp::AddRect>(p, x0, y0, x1, y1);
}
// Type of record i, its point into out (when not null); RangeCheck outside
// 0 .. count - 1.
inline int32_t PthGetPoint(Pth* p, int32_t i, double* out) {
  return gco::vcall<PthOp::GetPoint>(p, i, out);
}
inline int PthSamePoint(Pth* p, int32_t i, int32_t j, double tol) {
  return gco::vcall<PthOp::SamePoint>(p, i, j, tol);
}
// Adds a lineto back to the start of every subpath that does not end there.
inline void PthCloseSubpaths(Pth* p) { gco::vcall<PthOp::CloseSubpaths>(p); }
inline void PthReverse(Pth* p) { gco::vcall<PthOp::Reverse>(p); }
// Removes linetos closer than eps (in x and in y) to a preceding lineto.
inline void PthDropNearPoints(Pth* p, double eps) { gco::vcall<PthOp::DropNearPoints>(p, eps); }
// Replaces every curve by at most 499 lines, in place.
inline void PthFlattenAt(Pth* p, double flatness, double resolution) {
  gco::vcall<PthOp::FlattenAt>(p, flatness, resolution);
}
// FlattenAt with flatness 1.0 and resolution 1000.0.
inline void PthFlatten(Pth* p) { gco::vcall<PthOp::Flatten>(p); }
// Whether the point lies in the path's area (rule 1 non-zero winding, else
// even-odd), at pixel precision.
inline int PthInFill(Pth* p, const double* pt, int32_t rule) {
  return gco::vcall<PthOp::InFill>(p, pt, rule);
}
// Whether the point lies on the stroke of width `width` of some segment of
// the flattened path (no caps or joins). The path itself is not changed.
inline int PthInStroke(Pth* p, const double* pt, double width) {
  return gco::vcall<PthOp::InStroke>(p, pt, width);
}
// Whether clipping `other` by this path's area would change it.
inline int PthCutsPath(Pth* p, Pth* other, int32_t rule) {
  return gco::vcall<PthOp::CutsPath>(p, other, rule);
}
inline uint32_t PthChecksum(Pth* p) { return gco::vcall<PthOp::Checksum>(p); }
// Integer form of records start .. start + count - 1 (start clamped into the
// path); returns the number written.
inline int32_t PthGetIntPoints(Pth* p, int32_t start, int32_t count, uint8_t* types,
                               int32_t* xy) {
  return gco::vcall<PthOp::GetIntPoints>(p, start, count, types, xy);
}
// Allocates and fills the integer form of the whole path; the caller frees
// it with PthUnlock.
inline int32_t PthLock(Pth* p, uint8_t** types, int32_t** xy) {
  return gco::vcall<PthOp::Lock>(p, types, xy);
}
inline void PthUnlock(Pth* p, uint8_t* types, int32_t* xy) {
  gco::vcall<PthOp::Unlock>(p, types, xy);
}
// Every record's point through the matrix.
inline void PthTransform(Pth* p, Matrix* m) { gco::vcall<PthOp::Transform>(p, m); }
// Whether the path is an axis-parallel rectangle of five records; its box
// into `box` when not null.
inline int PthIsRect(Pth* p, double* box) { return gco::vcall<PthOp::IsRect>(p, box); }
// 0 empty, 1 a five-record rectangle, 2 anything else.
inline int32_t PthKind(Pth* p) { return gco::vcall<PthOp::Kind>(p); }
// Exchanges the contents of two paths (each keeps its own use count).
inline void PthSwap(Pth* p, Pth* other) { gco::vcall<PthOp::Swap>(p, other); }
// Copies records start .. min(start + count, n) - 1 as (x, y) pairs and
// type bytes; returns the number copied.
inline int32_t PthGetPoints(Pth* p, int32_t start, int32_t count, double* xy, uint8_t* types) {
  return gco::vcall<PthOp::GetPoints>(p, start, count, xy, types);
}

// The integer form of a path for one scope (Pth.Lock on construction,
// Pth.Unlock when it ends).
class PthIntLock {
 public:
  explicit PthIntLock(Pth* p) : path_(p) { ip_.count = PthLock(p, &ip_.types, &ip_.xy); }
  ~PthIntLock() { PthUnlock(path_, ip_.types, ip_.xy); }
  PthIntLock(const PthIntLock&) = delete;
  PthIntLock& operator=(const PthIntLock&) = delete;
  const IntPath& get() const { return ip_; }
  int32_t count() const { return ip_.count; }
  int32_t* xy() const { return ip_.xy; }
  uint8_t* types() const { return ip_.types; }

 private:
  Pth* path_;
  IntPath ip_{};
};
