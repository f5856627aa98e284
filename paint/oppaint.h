// Helpers shared by the painting operator families.
#pragma once

#include <cstdint>

#include "interp/interp.h"

// The rectangle operands of rectfill, rectstroke and rectclip (numbers x y
// w h, an array or an encoded number string of groups of four) as closed
// subpaths of a fresh current path; the operand is popped.
void OpPathRectPath(InterpContext* context);

// Arcs as Bezier pieces: eight doubles per piece (start, two control
// points, end); answers the number of pieces (0: one point in out[0..1]).
int32_t psarcbezier(const double box[4], double* out, double start, double sweep);
int32_t psarc2curve(double cx, double cy, double* out, double r, double start, double end);

// The page operators' device calls (erasepage, copypage).
void op_erasepage_core(InterpContext* context);
void op_copypage_core(InterpContext* context);
