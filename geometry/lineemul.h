// Line drawing emulated on paths: dash pieces, stroke outlines, and
// elliptical arcs as Bezier curves. Paths are in device space.
#pragma once

#include <cstdint>

#include "geometry/pth.h"

// Cap and join values of LINEMU_Polygonize.
constexpr int kLineCapButt = 0;
constexpr int kLineCapRound = 1;
constexpr int kLineCapSquare = 2;
constexpr int kLineJoinMiter = 0;
constexpr int kLineJoinRound = 1;
constexpr int kLineJoinBevel = 2;

// The most curves xarc_to_bezier writes (eight doubles each).
constexpr int kArcMaxCurves = 12;

// A new path holding the dash pieces of `path` (each subpath restarts the
// pattern at the phase); with count 0 a clone of path. The lengths must be
// finite and not negative with a positive sum, else RangeCheck of GXE; the
// phase is taken modulo the pattern's period. A result beyond the path
// record limit raises LimitCheck.
RT_EXPORT Pth* LINEMU_Dashes(Pth* path, int count, const double* dashes, double phase);

// A new path holding one closed polygon per segment of `path` (moveto,
// lineto and closepath records), whose filled union is the stroke of the
// given cap, join, width and miter limit.
RT_EXPORT Pth* LINEMU_Polygonize(Pth* path, int cap, int join, double width, double miterLimit);

// The arc of the unit circle from angle `start` over `sweep` (radians,
// positive counter-clockwise), mapped through m, as cubic Bezier curves:
// out receives four points (eight doubles) per curve, at most kArcMaxCurves
// curves. Returns the number of curves; 0 when the arc degenerates, with
// the single point written to out[0], out[1].
RT_EXPORT int xarc_to_bezier(const double* m, double* out, double start, double sweep);
