// The polygon engine: turns a set of polygons that may cross themselves and
// each other into simple faces with holes.
//
// The engine splits every edge at every crossing and overlap (Ply.Intersect),
// builds the planar graph of the pieces, traces the boundary of every face
// (Ply.BuildRegions), attaches each island outline to the face that directly
// contains it (Ply.AttachHoles), and keeps the faces that a fill rule
// (Ply.ApplyFillRule) or another engine's faces (Ply.KeepInside,
// Ply.RemoveInside) select. All coordinates are doubles in device space.
//
// Calling order of the fill code: Ply.New; per subpath Ply.NewPolygon, fill
// in the points, Ply.AddPolygon, Ply.FreePolygonList; then Ply.Intersect,
// Ply.BuildRegions, Ply.AttachHoles, Ply.RemoveHoles, Ply.ApplyFillRule. When
// the last two together deleted nothing, the path is filled unchanged;
// otherwise each region's polygons (Ply.RegionPolygons) are sent.
//
// States: 0 accepting polygons, 1 intersected, 2 faces built, and
// kPlyFailed. A call in the wrong state changes nothing and answers its
// "refused" value (1; 0 for Ply.ApplyFillRule and Ply.RemoveHoles; null for
// Ply.RegionPolygons and Ply.Region).
//
// Bounded work: the engine fails (state kPlyFailed, every later call
// refused, so the fill code sends the path unchanged) when a point is not a
// finite number within kPlyMaxCoordinate, when the edge count would pass
// kPlyMaxEdges, or when Ply.Intersect has run kPlyMaxPairTests pair tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "runtime/gco.h"

// A polygon record shared with the fill code. Records and their point
// arrays come from the counted allocator; free a list with
// PlyFreePolygonList.
struct PlyPolygon {
  PlyPolygon* next;   // link of a singly linked list
  uint32_t count;     // points in use
  uint32_t capacity;  // points allocated
  double* points;     // capacity (x, y) pairs, null when capacity is 0
};
static_assert(sizeof(PlyPolygon) == 24);

// One vertex: two points are the same vertex when their x values and their
// y values each differ by less than kPlySameTol.
struct PlyVertex {
  double x, y;
  uint32_t use;  // edges ending at this vertex
  uint32_t spare;
};

// Edge flag bits.
constexpr uint32_t kPlyTracedNeg = 1;  // the face on the negative side is traced
constexpr uint32_t kPlyTracedPos = 2;  // the face on the positive side is traced
constexpr uint32_t kPlyUseUnit = 4;    // bits 2 and up: uses in the current trace

struct PlyEdge {
  double x0, y0;      // first point (vertex a)
  double x1, y1;      // second point (vertex b)
  double angle;       // atan2(y1 - y0, x1 - x0); y negated when flipping
  uint32_t forward;   // input segments this edge stands for, same direction
  uint32_t backward;  // ... and against it
  uint32_t a, b;      // vertex indices
  uint32_t flags;
  uint32_t spare;
};

// Region flag bits.
constexpr uint8_t kPlyHole = 1;
constexpr uint8_t kPlyOrientation = 2;
constexpr uint8_t kPlyWorking = 4;

// One face (a "region" of the engine).
struct PlyFace {
  uint32_t contourCount;
  uint8_t flags;
  uint8_t spare[3];
  uint32_t* offsets;  // contourCount + 1 values, the first 0
  uint32_t* edges;    // edge indices of every contour, back to back
  double box[4];      // x0, y0, x1, y1 of the contours' edge ends
  double test[2];     // a point inside the face: 0.01 off the middle of the
                      // start edge, or, where the face is thinner than
                      // that, halfway across it on a horizontal line
};
static_assert(sizeof(PlyFace) == 72);
static_assert(offsetof(PlyFace, test) == offsetof(PlyFace, box) + 32);

constexpr int32_t kPlyFailed = -1;

struct PlyHashSlot;  // the vertex lookup table's entries

struct Ply {
  using Super = Generic;
  Generic super;
  int32_t flipY;  // angles and test points use -y
  int32_t state;  // 0, 1, 2 or kPlyFailed
  int32_t holesAttached;
  uint32_t vertexCount, vertexCapacity;
  PlyVertex* vertices;
  uint32_t edgeCount, edgeCapacity;
  PlyEdge* edges;
  uint32_t regionCount, regionCapacity;
  PlyFace* regions;
  int64_t pairTests;   // pair tests Ply.Intersect has made
  uint32_t liveEdges;  // edges not deleted (while Ply.Intersect runs)
  uint32_t hashCapacity, hashCount;
  PlyHashSlot* hash;  // vertex lookup by cell
};
static_assert(offsetof(Ply, super) == 0 && std::is_standard_layout_v<Ply> &&
              std::is_trivially_copyable_v<Ply>);
GCO_DECLARE_CLASS(Ply);
GCO_SLOT_COUNTS(Ply, 15, 8);

// Tolerances and limits.
constexpr double kPlySameTol = 0.001;
constexpr uint32_t kPlyMaxEdges = 20000;
constexpr int64_t kPlyMaxPairTests = int64_t{1} << 30;
constexpr double kPlyMaxCoordinate = 1e9;

namespace PlyOp {
using AddPolygon = gco::Slot<6, int(Ply*, const PlyPolygon* list)>;
using Intersect = gco::Slot<7, int(Ply*)>;
using BuildRegions = gco::Slot<8, int(Ply*)>;
using AttachHoles = gco::Slot<9, int(Ply*)>;
using RemoveHoles = gco::Slot<10, int(Ply*)>;
using ApplyFillRule = gco::Slot<11, int(Ply*, int nonZero)>;
using KeepInside = gco::Slot<12, int(Ply*, Ply* other)>;
using RemoveInside = gco::Slot<13, int(Ply*, Ply* other)>;
using RegionCount = gco::Slot<14, int(Ply*)>;
using RegionPolygons = gco::Slot<15, PlyPolygon*(Ply*, int i)>;
using Region = gco::Slot<16, const double*(Ply*, int i)>;
}  // namespace PlyOp
namespace PlyCls {
using New = gco::Slot<6, Ply*(GcoClass*, int flipY)>;
using NewPolygon = gco::Slot<7, PlyPolygon*(GcoClass*, uint32_t n)>;
using ClonePolygonList = gco::Slot<8, PlyPolygon*(GcoClass*, const PlyPolygon* list)>;
using FreePolygonList = gco::Slot<9, void(GcoClass*, PlyPolygon* list)>;
}  // namespace PlyCls

// An empty engine in state 0 (one use); flipY makes angles and test points
// use -y.
inline Ply* PlyNew(int flipY) { return gco::ccall<PlyCls::New>(PlyBind(), flipY); }
// A zeroed polygon with room for n points and count 0 (no point array for
// n = 0). The caller owns it.
inline PlyPolygon* PlyNewPolygon(uint32_t n) {
  return gco::ccall<PlyCls::NewPolygon>(PlyBind(), n);
}
// Copies of every record: the first record's copy first, the copies of the
// others after it in reverse order; nothing is shared with the given list.
inline PlyPolygon* PlyClonePolygonList(const PlyPolygon* list) {
  return gco::ccall<PlyCls::ClonePolygonList>(PlyBind(), list);
}
// Frees every record and its points; null is ignored.
inline void PlyFreePolygonList(PlyPolygon* list) {
  gco::ccall<PlyCls::FreePolygonList>(PlyBind(), list);
}

// Adds every polygon of the list: each pair of consecutive points that are
// not the same vertex becomes an edge (no closing edge: a closed polygon
// repeats its first point). 1 when refused (wrong state, or the engine
// failed on this input), else 0. The list stays the caller's.
inline int PlyAddPolygon(Ply* p, const PlyPolygon* list) {
  return gco::vcall<PlyOp::AddPolygon>(p, list);
}
// Splits all edges at their crossings and overlaps and merges coincident
// ones; 1 when refused or failed, else 0 (state 1).
inline int PlyIntersect(Ply* p) { return gco::vcall<PlyOp::Intersect>(p); }
// Traces every face; 1 when refused or when a trace fails (state stays 1),
// else 0 (state 2).
inline int PlyBuildRegions(Ply* p) { return gco::vcall<PlyOp::BuildRegions>(p); }
// Gives every face a contour per island outline it directly contains;
// 1 when done before or refused, else 0.
inline int PlyAttachHoles(Ply* p) { return gco::vcall<PlyOp::AttachHoles>(p); }
// Deletes the regions flagged as holes; 1 when any was deleted.
inline int PlyRemoveHoles(Ply* p) { return gco::vcall<PlyOp::RemoveHoles>(p); }
// Deletes the regions the rule leaves unfilled (nonZero: winding 0; else an
// even count of crossings, every input segment counted); returns how many.
inline int PlyApplyFillRule(Ply* p, int nonZero) {
  return gco::vcall<PlyOp::ApplyFillRule>(p, nonZero);
}
// Keeps the regions whose test point lies in one of other's regions
// (KeepInside) or deletes them (RemoveInside); 1 when refused, else 0.
inline int PlyKeepInside(Ply* p, Ply* other) { return gco::vcall<PlyOp::KeepInside>(p, other); }
inline int PlyRemoveInside(Ply* p, Ply* other) { return gco::vcall<PlyOp::RemoveInside>(p, other); }
// The region count in state 2, else 1.
inline int PlyRegionCount(Ply* p) { return gco::vcall<PlyOp::RegionCount>(p); }
// The polygons of region i, one per contour (the outer contour first, the
// holes after it in reverse order of their contours), each ending on its
// first point; null when not in state 2 or i is out of range. The caller
// frees the list with PlyFreePolygonList.
inline PlyPolygon* PlyRegionPolygons(Ply* p, int i) {
  return gco::vcall<PlyOp::RegionPolygons>(p, i);
}
// Region i's box and test point (x0, y0, x1, y1, tx, ty), lent; null when i
// is out of range.
inline const double* PlyRegion(Ply* p, int i) { return gco::vcall<PlyOp::Region>(p, i); }
