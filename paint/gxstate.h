// Graphics-state levels and clip-save levels.
//
// A GxState is one gsave level (its layout is interp/gstate.h: the record
// and the page device in force). Each record owns a stack of ClpState
// objects, the clip-save levels of clipsave and cliprestore, whose top is
// the current clip. The gsave stack belongs to the current save level, so
// save and restore move whole groups of levels.
//
// A ClpState works in one of two modes, chosen on each call by the
// device's clip level: region mode (clip level 2 or less) keeps the clip as
// an integer region; path mode (3 or more) keeps the clip paths with their
// rules (at most kClpMaxPaths) and their last bounding box.
#pragma once

#include <algorithm>
#include <cstdint>

#include "runtime/gco.h"
#include "geometry/pth.h"
#include "geometry/rgn.h"
#include "interp/gstate.h"
#include "interp/interp.h"

GCO_DECLARE_CLASS(GxState);

// Scan conversion held to a box for a scope: the guard box narrowed to its
// intersection with the box grown by margin units on every side, and put
// back at the end. A fill paints nothing outside the clip, so the rows and
// columns beyond it need not be made at all: huge or far-off geometry
// costs what can be visible. Empty() tells that nothing of the box is left.
class ScanWithin {
 public:
  // bounded 0: nothing visible; -1: no box (the guard stays as it is).
  ScanWithin(int bounded, const int32_t box[4], int64_t margin) {
    Rgn_GetGuardBox(saved_);
    if (bounded < 0) return;
    empty_ = bounded == 0;
    if (empty_) return;
    const int64_t g[4] = {std::max<int64_t>(saved_[0], int64_t{box[0]} - margin),
                          std::max<int64_t>(saved_[1], int64_t{box[1]} - margin),
                          std::min<int64_t>(saved_[2], int64_t{box[2]} + margin),
                          std::min<int64_t>(saved_[3], int64_t{box[3]} + margin)};
    empty_ = g[0] >= g[2] || g[1] >= g[3];
    if (empty_) return;
    const int32_t narrowed[4] = {static_cast<int32_t>(g[0]), static_cast<int32_t>(g[1]),
                                 static_cast<int32_t>(g[2]), static_cast<int32_t>(g[3])};
    Rgn_SetGuardBox(narrowed);
    set_ = true;
  }
  ~ScanWithin() {
    if (set_) Rgn_SetGuardBox(saved_);
  }
  ScanWithin(const ScanWithin&) = delete;
  ScanWithin& operator=(const ScanWithin&) = delete;
  bool Empty() const { return empty_; }
  // The guard in force: rows y0 .. y1 - 1 hold everything scan conversion makes.
  void Box(int32_t box[4]) const { Rgn_GetGuardBox(box); }

 private:
  int32_t saved_[4] = {};
  bool set_ = false;
  bool empty_ = false;
};

constexpr int32_t kClpMaxPaths = 64;

struct ClpState {
  using Super = Generic;
  Generic super;
  InterpContext* context;
  Rgn* region;      // region mode: the clip (infinite: unclipped; null kind: nothing visible)
  Pth* clipPath;    // cache of the clip as one path, dropped on every change
  Pth* paths[kClpMaxPaths];  // path mode: the clip paths in order
  uint32_t rules[kClpMaxPaths];  // their rules: 0 non-zero, 1 even-odd
  int32_t nPaths;
  float bbox[4];    // path mode: box of the last clip path or rectangle
  uint32_t empty;   // an empty clip was set: nothing visible (path mode too)
};
GCO_DECLARE_CLASS(ClpState);

// A copy of `previous` sharing its region, cached path and clip paths (one
// use each), or with null an unclipped level.
ClpState* ClpStateNew(ClpState* previous, InterpContext* context);
void ClpReset(ClpState* c);
// Intersects the clip with a device rectangle (corners in any order).
void ClpClipRect(ClpState* c, double x0, double y0, double x1, double y1);
// Intersects the clip with a device path under the rule (0 non-zero, 1
// even-odd); the path is flattened when the device takes no curves in clips
// and its subpaths are closed. An empty path makes the clip empty. Path
// mode: limitcheck beyond kClpMaxPaths paths.
void ClpClipWithPath(ClpState* c, Pth* path, uint32_t rule, float flatness);
// The clip as one path (lent; null when nothing is clipped in path mode).
Pth* ClpClipPath(ClpState* c);
bool ClpIsSimple(ClpState* c);
bool ClpIsUnclipped(ClpState* c);
// -1 the box lies outside, 1 inside, 0 partly.
int ClpCheckBox(ClpState* c, const int32_t box[4]);
bool ClpPathMode(const InterpContext* context);

// The current record (through the current save level's top level), or null.
GStateRecord* STATE_GXS(InterpContext* context);
// The current clip level of a record.
ClpState* gx_clip(GStateRecord* record);

// Defaults of a fresh state.
void psgsini_(InterpContext* context, GStateRecord* record);
// DV_GSTATE of a kind (0 initgraphics, 1 setgstate, 2 gsave/save, 3
// grestore/restore) when the device asks for the signals.
void psgxsignal(InterpContext* context, uint32_t kind);
void ginit_signal(InterpContext* context);
// Copies the clip-save stack and initial_clip only.
int32_t psgsclipcopy_(InterpContext* context, const GStateRecord* source, GStateRecord* target);
// A new level without predecessor, filled with a copy of the current state
// (gstate); tracked by the caller.
GxState* gx_new_copy(InterpContext* context);

// Installs the level operations in the context (start-up and test set-up).
void gx_install(InterpContext* context);
