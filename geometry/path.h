// The interpreter's path: a Pth in device space reached with user-space
// coordinates through the current transformation matrix.
//
// The CTM is the interpreter's single-precision matrix (six floats a, b, c,
// d, tx, ty). Every user point is mapped into two floats, which are widened
// to double before they reach the path; points read back are mapped through
// the inverse CTM into floats and widened. So a user coordinate of 0.1 with
// the identity CTM is stored as 0.100000001490116...
//
// Errors: the path's own (nocurrentpoint, RangeCheck of GXE) pass through;
// a singular CTM raises the PostScript error undefinedresult in
// PATH_GetPointCTM and PATH_GetBBoxCTM.
#pragma once

#include "geometry/pth.h"

// Adds no fields or operations; objects are made with PthNew(PathBind()).
struct Path {
  using Super = Pth;
  Pth super;
};
GCO_DECLARE_CLASS(Path);

inline Pth* PathNew() { return PthNew(PathBind()); }

RT_EXPORT void PATH_MoveToCTM(Pth* path, const float* ctm, const double* pt);
RT_EXPORT void PATH_LineToCTM(Pth* path, const float* ctm, const double* pt);
RT_EXPORT void PATH_CurveToCTM(Pth* path, const float* ctm, const double* p1, const double* p2,
                               const double* p3);
// Type of record i; its point in user space into out when not null.
RT_EXPORT int32_t PATH_GetPointCTM(Pth* path, const float* ctm, int32_t i, double* out);
// The user-space box around the device box of the path (declared or of the
// records) mapped back through the inverse CTM.
RT_EXPORT void PATH_GetBBoxCTM(Pth* path, const float* ctm, double* box);
// Declares the device box around the user box's four corners (widening a
// box declared before); later points outside it raise RangeCheck.
RT_EXPORT void PATH_SetBBoxCTM(Pth* path, const float* ctm, const double* box);
