// Internals of the path record shared by its source files: record storage
// and the implementations of the slots, which the class definition in
// pth_core.cpp lists.
#pragma once

#include "geometry/pth.h"

namespace pth_imp {

inline PthPoint& At(Pth* p, int32_t i) {
  return p->blocks[i / kPthBlockSize][i % kPthBlockSize];
}

// Appends one record (growing the block array and allocating blocks as
// needed); LimitCheck past kPthMaxRecords.
void Append(Pth* p, uint32_t type, double x, double y);
// LimitCheck unless `more` records can still be appended.
void CheckRoom(Pth* p, int64_t more);
// Frees the blocks past the first `count` records and sets the count.
void Truncate(Pth* p, int32_t count);
// Frees every block and the block array (count and capacity become 0).
void FreeStorage(Pth* p);

// Writes a new record sequence for a path and installs it in place of the
// old one on Commit; the records written so far are freed if it is
// abandoned (by an error).
class Rebuild {
 public:
  explicit Rebuild(Pth* target);
  ~Rebuild();
  Rebuild(const Rebuild&) = delete;
  Rebuild& operator=(const Rebuild&) = delete;
  void Add(uint32_t type, double x, double y) { Append(&fresh_, type, x, y); }
  void Add(const PthPoint& r) { Append(&fresh_, r.type, r.x, r.y); }
  void Commit();

 private:
  Pth* target_;
  Pth fresh_;  // only the storage fields are used
};

// Slot implementations defined outside pth_core.cpp.
void Pth_CloseSubpaths(Pth* p);
void Pth_Reverse(Pth* p);
void Pth_DropNearPoints(Pth* p, double eps);
void Pth_FlattenAt(Pth* p, double flatness, double resolution);
void Pth_Flatten(Pth* p);
int Pth_InFill(Pth* p, const double* pt, int32_t rule);
int Pth_InStroke(Pth* p, const double* pt, double width);
int Pth_CutsPath(Pth* p, Pth* other, int32_t rule);
uint32_t Pth_Checksum(Pth* p);
int32_t Pth_GetIntPoints(Pth* p, int32_t start, int32_t count, uint8_t* types, int32_t* xy);
int32_t Pth_Lock(Pth* p, uint8_t** types, int32_t** xy);
void Pth_Unlock(Pth* p, uint8_t* types, int32_t* xy);

// The number of curve lines FlattenAt makes for one curve from P0 with the
// controls P1, P2 and end P3 (0: the curve becomes one line).
int32_t FlattenSteps(const PthPoint& p0, const PthPoint& p1, const PthPoint& p2,
                     const PthPoint& p3, double flatness, double resolution);

// Calls emit(type, x, y) for every record of the path as FlattenAt would
// leave it: records other than curves as they are, each curve as its lines.
// emit returns false to stop the walk.
template <class F>
void WalkFlattened(Pth* p, double flatness, double resolution, F&& emit) {
  int32_t n = p->count;
  for (int32_t k = 0; k < n;) {
    const PthPoint& r = At(p, k);
    if (r.type != kPthCurve) {
      if (!emit(r.type, r.x, r.y)) return;
      ++k;
      continue;
    }
    if (k + 2 >= n || At(p, k + 1).type != kPthCurve || At(p, k + 2).type != kPthCurve) {
      // A broken curve (fewer than three curve records) is kept as lines.
      if (!emit(kPthLineTo, r.x, r.y)) return;
      ++k;
      continue;
    }
    const PthPoint& c0 = k > 0 ? At(p, k - 1) : r;
    const PthPoint& c1 = r;
    const PthPoint& c2 = At(p, k + 1);
    const PthPoint& c3 = At(p, k + 2);
    k += 3;
    int32_t steps = FlattenSteps(c0, c1, c2, c3, flatness, resolution);
    if (steps <= 0) {
      if (!emit(kPthLineTo, c3.x, c3.y)) return;
      continue;
    }
    // de Casteljau at t = j / steps for j = 1 .. steps; t = 1 gives P3
    // exactly.
    for (int32_t j = 1; j <= steps; ++j) {
      double t = static_cast<double>(j) / steps, u = 1 - t;
      double ax = u * c0.x + t * c1.x, ay = u * c0.y + t * c1.y;
      double bx = u * c1.x + t * c2.x, by = u * c1.y + t * c2.y;
      double cx = u * c2.x + t * c3.x, cy = u * c2.y + t * c3.y;
      double dx = u * ax + t * bx, dy = u * ay + t * by;
      double ex = u * bx + t * cx, ey = u * by + t * cy;
      if (!emit(kPthLineTo, u * dx + t * ex, u * dy + t * ey)) return;
    }
  }
}

}  // namespace pth_imp
