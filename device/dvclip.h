// The device clipper: a device filter that stands in front of a device which
// cannot clip, or clips only rectangles, and makes the chain behave as one
// device that clips any path.
//
// It keeps the current clip as an integer region and, depending on what the
// next device can do, hands the clip on or clips fills, strokes and images
// itself before forwarding them:
//   - a device that clips paths (level 2) receives every clip as one path of
//     closed polygons with rule 0; a device that clips rectangles (level 1)
//     receives rectangle clips only; a device that cannot clip (level 0)
//     never receives a clip;
//   - a fill the clip cuts (or one whose fill rule the device cannot fill)
//     reaches the device as the polygons of its region intersected with the
//     clip, which fill the same pixels under either rule;
//   - a stroke the clip cuts reaches it as the pieces of its centre line
//     inside the clip (curves flattened first), stroked with the full width;
//   - an image the clip cuts is drawn as cells through the next device's
//     cell callback, each cell filled through the clipper.
// Every path the clipper forwards in place of the caller's is a new path,
// released after the call; the caller's path is never changed.
//
// An empty clip (no area: a clip path without points, without a subpath or
// with no width or no height) clips everything away until the next
// Dv.SetClip or Dv.InitClip. Dv.SetClip replaces the whole clip; any number
// of paths is accepted.
#pragma once

#include <cstdint>

#include "device/dv.h"

struct Rgn;

struct DvClipper {
  using Super = DvFilter;
  DvFilter super;
  int32_t deviceClipLevel;  // the next device's Dv.Query 5 at creation
  uint32_t clipPassed;      // 1: nothing to clip here (infinite, or the device holds it)
  int32_t evenOddNative;    // the next device's Dv.Query 24
  int32_t nonZeroNative;    // the next device's Dv.Query 25
  uint32_t ruleNative;      // the one of the two for the current fill rule
  uint32_t deviceClipSent;  // 1 while the device holds a clip the clipper sent
  uint32_t clipKind;        // RgnKind of clip
  Rgn* clip;                // owned: the intersection of the current clip paths
};
static_assert(std::is_standard_layout_v<DvClipper> && std::is_trivially_copyable_v<DvClipper>);
GCO_DECLARE_CLASS(DvClipper);
GCO_SLOT_COUNTS(DvClipper, 57, 5);

// A new clipper over next (class slot 6, DvFilterCls::New): takes over the
// caller's use of next, asks its clip level and native fill rules once, and
// starts with the infinite clip.
inline DvClipper* DvClipperNew(Dv* next) {
  return reinterpret_cast<DvClipper*>(DvFilterNew(next, DvClipperBind()));
}

// The device itself when it clips everything (Dv.Query 5 above 2), else a
// new clipper over it. The caller's use passes to the result (and the
// device is released when the clipper cannot be made).
RT_EXPORT Dv* DVCLIPPER_IfNeeded(Dv* device);
