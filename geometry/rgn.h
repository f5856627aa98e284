// Integer device-space regions: the clip region of the painting layer and
// of the device clipper, and the area in which point and path tests run.
//
// Pixel model: pixel (px, py) is the unit square from (px, py) to
// (px + 1, py + 1). Scan conversion samples row py at py + 0.5 and takes a
// pixel when its centre px + 0.5 lies between the left and the right
// crossing of an interior interval, both ends included.
//
// A region is one of four kinds:
//   kRgnInfinite  contains everything;
//   kRgnNull      contains nothing;
//   kRgnRect      pixels x0 .. x1 - 1 of rows y0 .. y1 - 1 (x1, y1 exclusive);
//   kRgnComplex   rows firstY .. firstY + rowCount - 1, each a span list or
//                 absent (null: the row has no pixels).
// A span list is an int32 block: n (twice the number of spans), then the n
// values xa0, xb0, xa1, xb1, ... in increasing order; a span covers the
// columns xa .. xb, both included. Scan conversion may leave an allocated
// empty list (n = 0) and "slivers" whose xa exceeds xb (two crossings between
// the same two pixel centres); a sliver covers nothing.
//
// Canonical form (Rgn_Simplify, applied by every constructor except
// Rgn_NewNull, Rgn_NewInfinite and the rectangle shortcut of
// Rgn_NewPolygon): no absent rows at the top or bottom of a complex region;
// an all-absent region is null; a stack of rows holding one and the same
// span is a rectangle; a rectangle with x0 = x1 and y0 = y1 is null.
//
// Ownership: every constructor returns a new region holding one use;
// release it with GCO_Discard. Output arrays (points, types, bitmaps) come
// from the counted allocator and belong to the caller (rt_free).
//
// Bounded work: scan conversion only produces rows and columns inside the
// guard box (Rgn_SetGuardBox): everything outside it is cut away before any
// row is allocated, so a point at y = 2e9 costs nothing. A shape whose edges
// cross more than kRgnMaxEdgeRows rows in all, has more than kRgnMaxEdges
// edges, spans more than kRgnMaxRows rows or produces more than
// kRgnMaxSpanValues span values raises LimitCheck of class GXE. Coordinates
// are computed in 64 bits throughout.
//
// Errors are those of class GXE: RangeCheck (a curve point without its two
// following points, bad bitmap geometry) and LimitCheck (the caps above).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "runtime/gco.h"

enum RgnKind : uint32_t {
  kRgnInfinite = 0,
  kRgnNull = 1,
  kRgnRect = 2,
  kRgnComplex = 3,
};

// Fill rules of the constructors: 1 selects the non-zero winding rule; every
// other value selects the even-odd rule.
constexpr int kRgnNonZero = 1;
constexpr int kRgnEvenOdd = 0;

struct Rgn {
  using Super = Generic;
  Generic super;
  uint32_t kind;           // RgnKind
  int32_t x0, y0, x1, y1;  // kRgnRect: the rectangle, x1 and y1 exclusive
  int32_t firstY;          // kRgnComplex: device row of row 0
  int32_t rowCount;        // kRgnComplex: number of rows
  int32_t** rows;          // kRgnComplex: rowCount span lists, null = absent
};
static_assert(offsetof(Rgn, super) == 0 && std::is_standard_layout_v<Rgn> &&
              std::is_trivially_copyable_v<Rgn>);
GCO_DECLARE_CLASS(Rgn);

// ----- scan-conversion edges and record arrays ----------------------------------------

// One edge of scan conversion. Crossings are 24.8 fixed point (value times
// 256) at the centre of the current row, stepped exactly: x + xStep per row
// plus one more whenever the remainder walk (rem + remStep, modulo den)
// carries, so an edge never drifts from its true position.
struct RgnEdge {
  RgnEdge* next;     // link of the active list
  int32_t ytop;      // the upper end's row (the smaller y)
  int32_t rowsLeft;  // rows the edge still crosses
  int64_t x;         // 24.8 crossing at the current row's centre
  int64_t xStep;     // floor(512 * dx / den)
  int64_t rem;       // remainder of the crossing, 0 .. den - 1
  int64_t remStep;   // 512 * dx mod den
  int64_t den;       // 2 * rows of the whole edge
  int32_t dir;       // sign of (y of the first point - y of the second)
  int32_t spare;
};

// Record arrays: a count, a capacity and one block of fixed-size records;
// the record size is a constant of each class.
struct RecArray {
  using Super = Generic;
  Generic super;
  int32_t count;
  int32_t capacity;
  uint8_t* block;  // capacity records
};
static_assert(offsetof(RecArray, super) == 0 && std::is_standard_layout_v<RecArray> &&
              std::is_trivially_copyable_v<RecArray>);
GCO_DECLARE_CLASS(RecArray);
GCO_SLOT_COUNTS(RecArray, 7, 5);

struct RecArrayData {
  int32_t recordSize;
};

namespace RecArrayOp {
using Grow = gco::Slot<6, void(RecArray*)>;
using Append = gco::Slot<7, void(RecArray*, const void* record)>;
using DupRecords = gco::Slot<8, void*(RecArray*)>;
}  // namespace RecArrayOp
namespace RecArrayCls {
using New = gco::Slot<6, RecArray*(GcoClass*, int32_t capacity)>;
}  // namespace RecArrayCls

// RgnEdge records.
struct EdgeTArr {
  using Super = RecArray;
  RecArray super;
};
GCO_DECLARE_CLASS(EdgeTArr);

// References to EdgeTArr objects, one per subpath; releases them with itself.
// Cloning one is a fatal "Unimplemented" stop.
struct EdgeTArrArr {
  using Super = RecArray;
  RecArray super;
};
GCO_DECLARE_CLASS(EdgeTArrArr);
GCO_SLOT_COUNTS(EdgeTArrArr, 8, 5);
namespace EdgeTArrArrOp {
// Takes over the caller's use of the array; returns its index.
using Add = gco::Slot<9, int32_t(EdgeTArrArr*, EdgeTArr* list)>;
}  // namespace EdgeTArrArrOp

// (x, y) int32 pairs.
struct GxIPtArr {
  using Super = RecArray;
  RecArray super;
};
GCO_DECLARE_CLASS(GxIPtArr);
GCO_SLOT_COUNTS(GxIPtArr, 8, 5);
namespace GxIPtArrOp {
using Add = gco::Slot<9, int32_t(GxIPtArr*, int32_t x, int32_t y)>;
}

// When count >= capacity the capacity doubles.
inline void RecArrayGrow(RecArray* a) { gco::vcall<RecArrayOp::Grow>(a); }
// Grows when full and copies one record in at the end.
inline void RecArrayAppend(RecArray* a, const void* record) {
  gco::vcall<RecArrayOp::Append>(a, record);
}
// A new block (rt_alloc, the caller's) holding a copy of the count records;
// null when the array is empty.
inline void* RecArrayDupRecords(RecArray* a) { return gco::vcall<RecArrayOp::DupRecords>(a); }
// An empty array of class c (RecArray or a subclass); a capacity below 1
// becomes 2.
inline RecArray* RecArrayNewOf(GcoClass* c, int32_t capacity) {
  return gco::ccall<RecArrayCls::New>(c, capacity);
}
inline EdgeTArr* EdgeTArrNew(int32_t capacity) {
  return reinterpret_cast<EdgeTArr*>(RecArrayNewOf(EdgeTArrBind(), capacity));
}
inline EdgeTArrArr* EdgeTArrArrNew(int32_t capacity) {
  return reinterpret_cast<EdgeTArrArr*>(RecArrayNewOf(EdgeTArrArrBind(), capacity));
}
inline GxIPtArr* GxIPtArrNew(int32_t capacity) {
  return reinterpret_cast<GxIPtArr*>(RecArrayNewOf(GxIPtArrBind(), capacity));
}
inline int32_t EdgeTArrArrAdd(EdgeTArrArr* a, EdgeTArr* list) {
  return gco::vcall<EdgeTArrArrOp::Add>(a, list);
}
inline int32_t GxIPtArrAdd(GxIPtArr* a, int32_t x, int32_t y) {
  return gco::vcall<GxIPtArrOp::Add>(a, x, y);
}
inline RgnEdge* EdgeTArrAt(EdgeTArr* a, int32_t i) {
  return reinterpret_cast<RgnEdge*>(a->super.block) + i;
}
inline EdgeTArr* EdgeTArrArrAt(EdgeTArrArr* a, int32_t i) {
  return reinterpret_cast<EdgeTArr**>(a->super.block)[i];
}
inline const int32_t* GxIPtArrAt(GxIPtArr* a, int32_t i) {
  return reinterpret_cast<const int32_t*>(a->super.block) + 2 * i;
}

// ----- limits --------------------------------------------------------------------------

// Rows of one region made by scan conversion.
constexpr int64_t kRgnMaxRows = int64_t{1} << 24;
// Edges of one scan conversion (curve steps included, and edges cut away).
constexpr int64_t kRgnMaxEdges = int64_t{1} << 22;
// Sum over all edges of the rows they cross inside the guard box.
constexpr int64_t kRgnMaxEdgeRows = int64_t{1} << 30;
// Span values of one region made by scan conversion.
constexpr int64_t kRgnMaxSpanValues = int64_t{1} << 26;
// Steps of one curve of Rgn_NewComplexShape.
constexpr int32_t kRgnMaxCurveSteps = 4096;
// Points of one Region2Polygons or Rgn_ClipPath result.
constexpr int64_t kRgnMaxOutputPoints = int64_t{1} << 26;
// The default guard box: 2^20 device units around the origin.
constexpr int32_t kRgnDefaultGuard = 1 << 20;

// ----- construction ----------------------------------------------------------------------

Rgn* Rgn_NewNull();
Rgn* Rgn_NewInfinite();
// The rectangle with the corners of box (x0, y0, x1, y1) put in order.
Rgn* Rgn_NewRectangle(const int32_t box[4]);
// One closed polygon of n points (the first edge runs from the last point to
// the first). n < 3 gives the null region. A 5-point closed axis-parallel
// rectangle is taken as the rectangle directly; a y-monotone polygon takes a
// one-span-per-row path; anything else the general scan conversion.
Rgn* Rgn_NewPolygon(int32_t n, const int32_t* xy, int rule);
// count closed polygons whose points follow each other in xy, counts[i] each.
Rgn* Rgn_NewPolygonSet(int32_t count, const int32_t* counts, const int32_t* xy, int rule);
// An integer path (type 0 moveto, 1 lineto, 2 curve point in threes,
// 3 closepath) that may contain curves, each stepped in as many lines as its
// curvature needs (at most kRgnMaxCurveSteps). Every subpath is closed from
// its last point back to its first, as a polygon is. Throws RangeCheck for a
// curve point without its two following points in the same subpath.
Rgn* Rgn_NewComplexShape(int32_t n, const int32_t* xy, const uint8_t* types, int rule);
// Dispatch on an integer path: curves go to Rgn_NewComplexShape, one
// subpath to Rgn_NewPolygon, more to Rgn_NewPolygonSet. Returns null (no
// region) when n < 1 or no type byte is 0; callers test for it.
Rgn* Rgn_NewPath(int32_t n, const int32_t* xy, const uint8_t* types, int rule);
// The set bits (most significant first) of a 1-bit bitmap whose top-left
// pixel is (x, y); rowBytes 0 means (w + 7) / 8. An empty bitmap gives the
// null region; a null bitmap, a rowBytes below (w + 7) / 8 or a placement
// beyond the int32 range throws RangeCheck.
Rgn* Rgn_NewMask(int32_t x, int32_t y, int32_t w, int32_t h, const uint8_t* bits, int32_t rowBytes);

// The guard box of scan conversion (x0, y0, x1, y1; pixels x0 .. x1 - 1 of
// rows y0 .. y1 - 1). The painting layer sets it to its clip plus a margin;
// the default is kRgnDefaultGuard units around the origin. The corners are
// put in order; process-wide, like every other state of the library.
void Rgn_SetGuardBox(const int32_t box[4]);
void Rgn_GetGuardBox(int32_t box[4]);

// The work of scan conversion since start-up, for callers and tests that
// watch its cost: rows looked at (rows no edge crosses are skipped) and
// edge steps (one per edge and row it crosses). Both grow with the edges
// inside the guard box, never with rows times subpaths. Counters only:
// nothing depends on them.
struct RgnScanWork {
  int64_t rows;
  int64_t edgeSteps;
};
RgnScanWork Rgn_GetScanWork();

// ----- operations -------------------------------------------------------------------------

// Brings rgn to the canonical form in place; returns it.
Rgn* Rgn_Simplify(Rgn* rgn);
// The intersection of a and b, simplified. a is consumed (reused or
// discarded; the caller's use passes to the result); b is unchanged.
Rgn* Rgn_Merge(Rgn* a, Rgn* b);
// -1 when the box (x0, y0, x1, y1) lies entirely outside, 1 when entirely
// inside, 0 when partly (the box's bounds are closed).
int Rgn_RectangleCheck(Rgn* rgn, const int32_t box[4]);
// 1 when pixel (pt[0], pt[1]) belongs to the region: the same answer for a
// rectangle and for a complex region holding the same pixels.
int Rgn_IsPointInside(Rgn* rgn, const int32_t pt[2]);
// The kind (RgnKind).
int Rgn_Type(Rgn* rgn);
// The box around the region's pixels (x0, y0, x1, y1; x1 and y1 exclusive):
// 1 with the box filled, 0 for a region without pixels, -1 for the infinite
// region (box untouched).
int Rgn_GetBox(Rgn* rgn, int32_t box[4]);
// Release the rows of a complex region and set the kind in place.
void Rgn_MakeInfinite(Rgn* rgn);
void Rgn_MakeNull(Rgn* rgn);

// The parts of a polyline (type 0 starts a piece) inside the region, as a
// new integer path in *outXY / *outTypes; returns its point count. With no
// visible part both outputs are set to null and 0 is returned, except for
// the null region, which leaves them untouched. A rectangle clips as a
// closed box with 16.16 parameters (exact fractions where extents pass
// 32767 units); a complex region by a pixel walk along each segment that
// visits only the steps near the region. Throws LimitCheck past
// kRgnMaxOutputPoints points or kRgnMaxEdgeRows walk steps.
int32_t Rgn_ClipPath(Rgn* rgn, int32_t n, const int32_t* xy, const uint8_t* types, int32_t** outXY,
                     uint8_t** outTypes);
// The region as closed polygons (each a type-0 point, type-1 points, the
// last repeating the first) whose fill under either rule is exactly the
// region's pixel set; returns the point count. Both outputs are null and 0
// is returned for the infinite and the null region.
int32_t Rgn_ReturnPath(Rgn* rgn, int32_t** xy, uint8_t** types);
// Closed polygons covering the region, vertices at pixel corners (span
// starts and one past span ends; row numbers and one past). Outer outlines
// run clockwise on the device (down along right ends), holes the other way,
// so either fill rule gives back the region's pixel set. tolerance
// (1/1024 unit) lets straight runs of outline corners be merged into one
// edge as long as the outline's scan conversion stays the same. With no
// points both outputs are null and 0 is returned. Throws LimitCheck past
// kRgnMaxOutputPoints.
int32_t Region2Polygons(Rgn* rgn, int32_t** xy, uint8_t** types, int32_t tolerance);
// The region as a 1-bit bitmap of the window (x, y, w, h): device row y + j
// is bitmap row j, column x + i is bit i (most significant first). With a
// null bits a zeroed bitmap of h rows of (w + 7) / 8 bytes is allocated (the
// caller's) and rowBytes becomes (w + 7) / 8; an empty window then gives
// null. Returns the bitmap.
uint8_t* Rgn_ReturnMask(Rgn* rgn, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t* bits,
                        int32_t rowBytes);

// Debug hooks kept for callers: they do nothing / return no region.
void Rgn_Dump(Rgn* rgn);
void Rgn_DumpImg(Rgn* rgn, const char* name);
Rgn* Rgn_Load(const char* name);
