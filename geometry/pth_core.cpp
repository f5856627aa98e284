// The path record: storage in blocks of 256 records, construction, queries,
// transformation, cloning and the class definition.
#include <cmath>
#include <cstring>

#include "geometry/gxe.h"
#include "geometry/matrix.h"
#include "geometry/pth_imp.h"

namespace pth_imp {

// The sum is made in 64 bits so that a large `more` cannot overflow. Reaching exactly
// kPthMaxRecords is allowed; one more raises. Nothing is changed before the raise.
void CheckRoom(Pth* p, int64_t more) {
  if (static_cast<int64_t>(p->count) + more > kPthMaxRecords) GXE_THROW(kGxe_LimitCheck);
}

// Writes a record without any box or current-point test; the callers make those first. count goes
// up last, once the record's block exists and the record is filled in.
void Append(Pth* p, uint32_t type, double x, double y) {
  CheckRoom(p, 1);
  int32_t i = p->count;
  int32_t block = i / kPthBlockSize;
  if (block >= p->blockCapacity) {
    // The first append (block 0) makes 4 entries, enough for 1024 records. Record 1024 falls in
    // block 4, so the array doubles to 8. Only the pointer array is reallocated, so the records
    // themselves stay where they are.
    int32_t capacity = p->blocks ? p->blockCapacity * 2 : block + 4;
    if (capacity <= block) capacity = block + 4;
    auto** grown = static_cast<PthPoint**>(
        p->blocks ? rt_reallocX(p->blocks, capacity, sizeof(PthPoint*))
                  : rt_allocX(capacity, sizeof(PthPoint*)));
    // Null marks a block not yet allocated. The test below relies on it, and Truncate and
    // FreeStorage hand every entry of the array to rt_free.
    for (int32_t k = p->blockCapacity; k < capacity; ++k) grown[k] = nullptr;
    p->blocks = grown;
    p->blockCapacity = capacity;
  }
  // Tests the pointer, not i % kPthBlockSize == 0: after Truncate the last block may be partly
  // used, and it is filled further here.
  if (!p->blocks[block])
    p->blocks[block] = static_cast<PthPoint*>(rt_allocX(kPthBlockSize, sizeof(PthPoint)));
  PthPoint& r = p->blocks[block][i % kPthBlockSize];
  r.type = type;
  r.x = x;
  r.y = y;
  p->count = i + 1;
}

// Drops the records from index count on and frees the blocks no longer needed. The pointer array
// keeps its size for later appends. A count at or above the current one does nothing.
void Truncate(Pth* p, int32_t count) {
  if (count >= p->count) return;
  // Rounds up, so a partly used block is kept: 257 records keep 2 blocks, 256 keep 1, 0 keep none.
  int32_t keepBlocks = (count + kPthBlockSize - 1) / kPthBlockSize;
  for (int32_t k = keepBlocks; k < p->blockCapacity; ++k) {
    rt_free(p->blocks[k]);
    p->blocks[k] = nullptr;
  }
  p->count = count;
}

// Leaves the three storage fields as in an empty path, so a second call does nothing more and
// Append can start over. The declared box and aux are not touched; Pth_Clear resets those.
void FreeStorage(Pth* p) {
  if (p->blocks) {
    for (int32_t k = 0; k < p->blockCapacity; ++k) rt_free(p->blocks[k]);
    rt_free(p->blocks);
  }
  p->blocks = nullptr;
  p->blockCapacity = 0;
  p->count = 0;
}

// Zero bytes make fresh_ an empty path with null blocks and no declared box, ready for Append. The
// target is only remembered here; its records stay readable until Commit.
Rebuild::Rebuild(Pth* target) : target_(target) { std::memset(&fresh_, 0, sizeof fresh_); }

// Frees records that were never committed, so leaving the scope early leaves the target's storage
// as it was. After Commit fresh_ is empty and nothing is freed.
Rebuild::~Rebuild() { FreeStorage(&fresh_); }

// Moves only the storage: the target keeps its box, aux and Generic part. fresh_ must be emptied
// afterwards, or the destructor would free the blocks the target now owns.
void Rebuild::Commit() {
  FreeStorage(target_);
  target_->count = fresh_.count;
  target_->blockCapacity = fresh_.blockCapacity;
  target_->blocks = fresh_.blocks;
  fresh_.count = 0;
  fresh_.blockCapacity = 0;
  fresh_.blocks = nullptr;
}

}  // namespace pth_imp

using pth_imp::Append;
using pth_imp::At;

namespace {

// A point outside a declared box (border included) raises RangeCheck. The
// test is written so that a NaN coordinate is outside too.
void BoxCheck(Pth* p, double x, double y) {
  if (!p->boxDeclared) return;
  const double* b = p->box;
  if (!(x >= b[0] && x <= b[2] && y >= b[1] && y <= b[3])) GXE_THROW(kGxe_RangeCheck);
}

int32_t Pth_Count(Pth* p) { return p->count; }

// Records already in the path are not checked against the box. Declaring (0, 0, 10, 10) and then
// (5, -5, 20, 8) gives (0, -5, 20, 10); only Clear removes the box again.
void Pth_SetBBox(Pth* p, const double* box) {
  if (p->boxDeclared) {
    p->box[0] = std::fmin(p->box[0], box[0]);
    p->box[1] = std::fmin(p->box[1], box[1]);
    p->box[2] = std::fmax(p->box[2], box[2]);
    p->box[3] = std::fmax(p->box[3], box[3]);
  } else {
    std::memcpy(p->box, box, sizeof p->box);
    p->boxDeclared = 1;
  }
}

// A declared box is returned even when the path is empty. Otherwise curve control points count
// like any other record, so the result can be larger than the curve itself.
void Pth_GetBBox(Pth* p, double* out) {
  if (p->boxDeclared) {
    std::memcpy(out, p->box, sizeof p->box);
    return;
  }
  if (p->count == 0) GXE_THROW(kGxe_NoCurrentPoint);
  int32_t n = p->count;
  if (n > 1 && At(p, n - 1).type == kPthMoveTo) --n;
  // The inverted start values let the first ordinary coordinate replace both the minimum and the
  // maximum. A NaN coordinate fails every comparison below and so has no effect.
  double x0 = 999999999, y0 = 999999999, x1 = -999999999, y1 = -999999999;
  for (int32_t i = 0; i < n; ++i) {
    const PthPoint& r = At(p, i);
    if (r.x < x0) x0 = r.x;
    if (r.x > x1) x1 = r.x;
    if (r.y < y0) y0 = r.y;
    if (r.y > y1) y1 = r.y;
  }
  out[0] = x0;
  out[1] = y0;
  out[2] = x1;
  out[3] = y1;
}

void Pth_SetAux(Pth* p, uint32_t v) { p->aux = v; }
uint32_t Pth_GetAux(Pth* p) { return p->aux; }

void Pth_Clear(Pth* p) {
  pth_imp::FreeStorage(p);
  p->boxDeclared = 0;
  std::memset(p->box, 0, sizeof p->box);
  p->aux = 0;
}

// The box test comes first, so a refused point leaves an earlier trailing moveto unchanged.
// Overwriting that moveto keeps count the same.
void Pth_MoveTo(Pth* p, double x, double y) {
  BoxCheck(p, x, y);
  if (p->count > 0) {
    PthPoint& last = At(p, p->count - 1);
    if (last.type == kPthMoveTo) {
      last.x = x;
      last.y = y;
      return;
    }
  }
  Append(p, kPthMoveTo, x, y);
}

void Pth_LineTo(Pth* p, double x, double y) {
  if (p->count == 0) GXE_THROW(kGxe_NoCurrentPoint);
  BoxCheck(p, x, y);
  Append(p, kPthLineTo, x, y);
}

void Pth_CurveTo(Pth* p, double x1, double y1, double x2, double y2, double x3, double y3) {
  if (p->count == 0) GXE_THROW(kGxe_NoCurrentPoint);
  BoxCheck(p, x1, y1);
  BoxCheck(p, x2, y2);
  BoxCheck(p, x3, y3);
  // Room for all three records is checked before the first is written, as the points were above.
  // Otherwise, with room for only two records, the third append would raise and leave an
  // incomplete curve in the path.
  pth_imp::CheckRoom(p, 3);
  Append(p, kPthCurve, x1, y1);
  Append(p, kPthCurve, x2, y2);
  Append(p, kPthCurve, x3, y3);
}

void Pth_MoveToPt(Pth* p, const double* pt) { PthMoveTo(p, pt[0], pt[1]); }
void Pth_LineToPt(Pth* p, const double* pt) { PthLineTo(p, pt[0], pt[1]); }
void Pth_CurveToPt(Pth* p, const double* p1, const double* p2, const double* p3) {
  PthCurveTo(p, p1[0], p1[1], p2[0], p2[1], p3[0], p3[1]);
}

int32_t Pth_GetPoint(Pth* p, int32_t i, double* out) {
  if (i < 0 || i >= p->count) GXE_THROW(kGxe_RangeCheck);
  const PthPoint& r = At(p, i);
  if (out) {
    out[0] = r.x;
    out[1] = r.y;
  }
  return static_cast<int32_t>(r.type);
}

// The record goes straight to Append without a box test, including the (0, 0) one on an empty
// path. For a moveto at (1, 2) and two linetos, the search runs from index 2 down to 0 and appends
// a closepath at (1, 2).
void Pth_ClosePath(Pth* p) {
  if (p->count == 0) {
    Append(p, kPthClose, 0, 0);
    return;
  }
  if (At(p, p->count - 1).type == kPthClose) return;
  // The nearest moveto before the end; a path without one raises RangeCheck
  // when the search runs off its start.
  double start[2];
  for (int32_t i = p->count - 1;; --i)
    if (PthGetPoint(p, i, start) == static_cast<int32_t>(kPthMoveTo)) break;
  Append(p, kPthClose, start[0], start[1]);
}

// Gives the five-record form that Pth_IsRect accepts. Each corner is box-checked as it is added,
// so a raise part way leaves the earlier corners in the path.
void Pth_AddRect(Pth* p, double x0, double y0, double x1, double y1) {
  PthMoveTo(p, x0, y0);
  PthLineTo(p, x1, y0);
  PthLineTo(p, x1, y1);
  PthLineTo(p, x0, y1);
  PthClosePath(p);
}

// The comparison is strict: a tol of 0 matches nothing, not even a record with itself, and a NaN
// coordinate never matches.
int Pth_SamePoint(Pth* p, int32_t i, int32_t j, double tol) {
  double a[2], b[2];
  PthGetPoint(p, i, a);
  PthGetPoint(p, j, b);
  return (std::fabs(a[0] - b[0]) < tol && std::fabs(a[1] - b[1]) < tol) ? 1 : 0;
}

// Curve control points are mapped like the other points. The declared box is neither mapped nor
// tested against the new coordinates.
void Pth_Transform(Pth* p, Matrix* m) {
  for (int32_t i = 0; i < p->count; ++i) {
    PthPoint& r = At(p, i);
    double pt[2] = {r.x, r.y};
    Matrix_Trans(m, pt, nullptr);
    r.x = pt[0];
    r.y = pt[1];
  }
}

bool Near(double a, double b) { return std::fabs(a - b) < 0.001; }

// Record 4 may be a lineto back to the start or a closepath, since a closepath carries the start
// point.
int Pth_IsRect(Pth* p, double* box) {
  if (p->count != 5) return 0;
  double x[5], y[5];
  for (int32_t i = 0; i < 5; ++i) {
    const PthPoint& r = At(p, i);
    if (r.type == kPthCurve) return 0;
    if (i >= 1 && r.type == kPthMoveTo) return 0;
    x[i] = r.x;
    y[i] = r.y;
  }
  if (!Near(x[4], x[0]) || !Near(y[4], y[0])) return 0;
  // `one` is the order whose first side is horizontal, such as (0,0) (4,0) (4,3) (0,3); `other`
  // has the vertical side first, such as (0,0) (0,3) (4,3) (4,0).
  bool one = Near(x[0], x[3]) && Near(y[0], y[1]) && Near(x[2], x[1]) && Near(y[2], y[3]);
  bool other = Near(x[0], x[1]) && Near(y[0], y[3]) && Near(x[2], x[3]) && Near(y[2], y[1]);
  if (!one && !other) return 0;
  if (box) {
    // Corners 0 and 2 are opposite in both orders, so they alone give the box, whichever corner
    // the path starts at.
    box[0] = std::fmin(x[0], x[2]);
    box[1] = std::fmin(y[0], y[2]);
    box[2] = std::fmax(x[0], x[2]);
    box[3] = std::fmax(y[0], y[2]);
  }
  return 1;
}

int32_t Pth_Kind(Pth* p) {
  if (p->count == 0) return 0;
  if (p->count == 5 && PthIsRect(p, nullptr)) return 1;
  return 2;
}

// Exchanges the raw bytes, so the blocks change owner without being copied, and the declared box
// and aux go with them. The self test is needed because memcpy must not be given overlapping
// memory.
void Pth_Swap(Pth* p, Pth* other) {
  if (p == other) return;
  Pth t;
  std::memcpy(static_cast<void*>(&t), p, sizeof(Pth));
  std::memcpy(static_cast<void*>(p), other, sizeof(Pth));
  std::memcpy(static_cast<void*>(other), &t, sizeof(Pth));
  // Each object keeps its use count and the record of whose memory it
  // lives in.
  std::swap(p->super.useCount, other->super.useCount);
  std::swap(p->super.callerMemory, other->super.callerMemory);
}

// A start outside the path returns 0 and does not raise, unlike Pth_GetPoint. Either output may be
// null to skip it.
int32_t Pth_GetPoints(Pth* p, int32_t start, int32_t count, double* xy, uint8_t* types) {
  if (start < 0 || count <= 0 || start >= p->count) return 0;
  // 64 bits keep start + count from overflowing when a caller passes a huge count to mean the
  // rest. With 10 records, start 7 and count 5, end is 12, cut to 10, and 3 records are copied.
  int64_t end = static_cast<int64_t>(start) + count;
  if (end > p->count) end = p->count;
  int32_t n = static_cast<int32_t>(end - start);
  for (int32_t k = 0; k < n; ++k) {
    const PthPoint& r = At(p, start + k);
    if (xy) {
      xy[2 * static_cast<int64_t>(k)] = r.x;
      xy[2 * static_cast<int64_t>(k) + 1] = r.y;
    }
    if (types) types[k] = static_cast<uint8_t>(r.type);
  }
  return n;
}

Generic* Pth_Clone(Pth* p) {
  auto* copy = reinterpret_cast<Pth*>(gco::supercall<GenericOp::Clone>(gGeneric, p));
  if (!copy) return nullptr;
  // The copy must not keep p's pointers, or both paths would free the same blocks. Null stands
  // until its own array is complete.
  copy->blocks = nullptr;
  if (p->blocks) {
    auto** blocks =
        static_cast<PthPoint**>(rt_allocX(p->blockCapacity, sizeof(PthPoint*)));
    // Blocks are copied at their full 256 records even when partly used, so Append can go on
    // filling the copy's last block.
    for (int32_t k = 0; k < p->blockCapacity; ++k)
      blocks[k] = p->blocks[k]
                      ? static_cast<PthPoint*>(rt_dupeX(p->blocks[k], kPthBlockSize,
                                                        sizeof(PthPoint)))
                      : nullptr;
    copy->blocks = blocks;
  }
  return gco::AsGeneric(copy);
}

// The blocks must go first, while the object still exists; Generic's Destroy then ends the object
// itself.
void Pth_Destroy(Pth* p) {
  PthClear(p);
  gco::supercall<GenericOp::Destroy>(gGeneric, p);
}

// Sets no fields itself: an empty path needs count 0, null blocks and no declared box, so it
// depends on GenericAlloc giving zeroed fields.
Pth* Pth_New(GcoClass* c) {
  PthBind_C(c);
  return GenericAlloc<Pth>(c);
}

// Builds through the ordinary path calls, so their rules hold: a list that begins with a lineto or
// curve raises nocurrentpoint, and of several movetos in a row only the last stays. A count of 0
// or less gives an empty path.
Pth* Pth_NewFromInts(GcoClass* c, int32_t count, const uint8_t* types, const int32_t* xy) {
  GcoRef<Pth> path(gco::ccall<PthCls::New>(c));
  auto point = [&](int32_t i, double* out) {
    // The index is widened before use because 2 * i would overflow 32 bits from i = 2^30 on.
    out[0] = xy[2 * static_cast<int64_t>(i)];
    out[1] = xy[2 * static_cast<int64_t>(i) + 1];
  };
  for (int32_t i = 0; i < count;) {
    double a[2], b[2], d[2];
    switch (types[i]) {
      case kPthMoveTo:
        point(i, a);
        PthMoveToPt(path.get(), a);
        ++i;
        break;
      case kPthLineTo:
        point(i, a);
        PthLineToPt(path.get(), a);
        ++i;
        break;
      case kPthCurve:
        // The curve's two further points must be in the list.
        if (count - i < 3) GXE_THROW(kGxe_RangeCheck);
        point(i, a);
        point(i + 1, b);
        point(i + 2, d);
        PthCurveToPt(path.get(), a, b, d);
        // Skips the two points already used by this curve; their own type bytes are not looked at.
        i += 3;
        break;
      default:
        // kPthClose entries end up here too, so the new path has no closepath records.
        ++i;
        break;
    }
  }
  return path.release();
}

}  // namespace

// Destroy and Clone replace Generic's versions because the blocks lie outside the object and must
// be freed and copied with it. Each function is paired with the slot type from geometry/pth.h that
// its typed caller uses.
GCO_CLASS(Pth, {
    .instance = {gco::slot<GenericOp::Destroy, Pth_Destroy>(),  // Pth.Clear, then Generic's
                 gco::slot<GenericOp::Clone, Pth_Clone>(),      // copies every block
                 gco::slot<PthOp::Count, Pth_Count>(),
                 gco::slot<PthOp::SetBBox, Pth_SetBBox>(),
                 gco::slot<PthOp::GetBBox, Pth_GetBBox>(),
                 gco::slot<PthOp::SetAux, Pth_SetAux>(),
                 gco::slot<PthOp::GetAux, Pth_GetAux>(),
                 gco::slot<PthOp::Clear, Pth_Clear>(),
                 gco::slot<PthOp::MoveToPt, Pth_MoveToPt>(),
                 gco::slot<PthOp::LineToPt, Pth_LineToPt>(),
                 gco::slot<PthOp::CurveToPt, Pth_CurveToPt>(),
                 gco::slot<PthOp::MoveTo, Pth_MoveTo>(),
                 gco::slot<PthOp::LineTo, Pth_LineTo>(),
                 gco::slot<PthOp::CurveTo, Pth_CurveTo>(),
                 gco::slot<PthOp::ClosePath, Pth_ClosePath>(),
                 gco::slot<PthOp::AddRect, Pth_AddRect>(),
                 gco::slot<PthOp::GetPoint, Pth_GetPoint>(),
                 gco::slot<PthOp::SamePoint, Pth_SamePoint>(),
                 gco::slot<PthOp::CloseSubpaths, pth_imp::Pth_CloseSubpaths>(),
                 gco::slot<PthOp::Reverse, pth_imp::Pth_Reverse>(),
                 gco::slot<PthOp::DropNearPoints, pth_imp::Pth_DropNearPoints>(),
                 gco::slot<PthOp::FlattenAt, pth_imp::Pth_FlattenAt>(),
                 gco::slot<PthOp::Flatten, pth_imp::Pth_Flatten>(),
                 gco::slot<PthOp::InFill, pth_imp::Pth_InFill>(),
                 gco::slot<PthOp::InStroke, pth_imp::Pth_InStroke>(),
                 gco::slot<PthOp::CutsPath, pth_imp::Pth_CutsPath>(),
                 gco::slot<PthOp::Checksum, pth_imp::Pth_Checksum>(),
                 gco::slot<PthOp::GetIntPoints, pth_imp::Pth_GetIntPoints>(),
                 gco::slot<PthOp::Lock, pth_imp::Pth_Lock>(),
                 gco::slot<PthOp::Unlock, pth_imp::Pth_Unlock>(),
                 gco::slot<PthOp::Transform, Pth_Transform>(),
                 gco::slot<PthOp::IsRect, Pth_IsRect>(),
                 gco::slot<PthOp::Kind, Pth_Kind>(),
                 gco::slot<PthOp::Swap, Pth_Swap>(),
                 gco::slot<PthOp::GetPoints, Pth_GetPoints>()},
    .klass = {gco::slot<PthCls::New, Pth_New>(),
              gco::slot<PthCls::NewFromInts, Pth_NewFromInts>()},
})
