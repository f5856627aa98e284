// The registration functions of the operator families. OpRegisterAll
// (interp/psnative.h) calls them in this order; each registers its operators
// through psregister_.
//
// Until a family exists its function is an empty seam in
// ops/op_seams.cpp (a weak definition): a family's own definition of the
// same name replaces it. Delete the seam line when the family lands.
#pragma once

#include "interp/interp.h"

// Path construction, clip and path queries.
extern "C" void OpPathRegister(InterpContext* context);
// Text and fonts.
extern "C" void OpTextRegister(InterpContext* context);
// Files and filters.
extern "C" void OpFileRegister(InterpContext* context);
// Arithmetic and relational operators.
extern "C" void OpMathRegister(InterpContext* context);
// Matrix operators.
extern "C" void OpMatrixRegister(InterpContext* context);
// Painting: fill, stroke, images, shading.
extern "C" void OpPaintRegister(InterpContext* context);
// Stack, array, dictionary and string operators.
extern "C" void OpObjRegister(InterpContext* context);
// Graphics state, device and parameter operators.
extern "C" void OpStateRegister(InterpContext* context);
// Control and type operators.
extern "C" void OpCtlTypRegister(InterpContext* context);
// VM operators.
extern "C" void OpMemRegister(InterpContext* context);
// Internal and miscellaneous operators.
extern "C" void OpMiscRegister(InterpContext* context);
