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

#include <cstdint>

#include "runtime/gco.h"
#include "geometry/pth.h"
#include "geometry/rgn.h"
#include "interp/gstate.h"
#include "interp/interp.h"

GCO_DECLARE_CLASS(GxState);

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
