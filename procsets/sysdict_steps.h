// Helpers of the build steps for the error machinery, the resource
// categories and the parameters (procsets/sysdict.h declares the steps
// themselves), and the native procedures their PostScript bodies call
// through callCeeProc.
#pragma once

#include <cstdint>

#include "runtime/rt.h"
#include "text/encodings.h"
#include "interp/interp.h"

// Defines one encoding array in the current dictionary: "/name [ ... ] def"
// with entry i the glyph name at position i of the table (.notdef where the
// table has none), every entry a literal name. A table whose count is below
// 1 (or a null table) gives an empty array. The array is made in the current
// allocation mode.
void psldsysd_encoding(InterpContext* context, const char* name, const EncodingTable* table);

// endcmap of the CIDInit procedure set: compiles the mappings that the
// current CMap dictionary has collected into its CodeMap (fonts/pstype0.cpp).
void c_compilecmap(InterpContext* context);

// usecmap of CIDInit and composefont: name-or-string -> -. Runs the CMap
// file of that name (the name, its lower-case form, and both under the
// directory of the option "EncodingDir", default "encoding"), each candidate
// going through the file access policy (input/psfile.h): a candidate the
// policy refuses is passed over like a missing file. Only names of the
// characters A-Z a-z 0-9 . _ + - are looked up (a path names nothing). The file runs between
// mark and cleartomark; nothing happens, and no error is raised, when no
// candidate opens. Errors of the CMap program itself travel on.
RT_EXPORT void c_loadCMap(InterpContext* context);
