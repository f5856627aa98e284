// The token parser and the structuring-comment hook.
//
// zmuparse turns the tokens of an executable file into objects for the
// execution engine: it interns names, makes strings in VM, resolves
// immediately evaluated names, and converts binary object sequences and
// homogeneous number arrays into arrays. Comment lines do not reach the
// engine; each goes to ps_comment, which reads the structuring comments
// this system cares about.
#pragma once

#include <cstdint>

#include "interp/psobj.h"

struct InterpContext;
struct FFs;

// Deepest nesting of arrays and dictionaries inside one binary object
// sequence; deeper nesting raises limitcheck.
constexpr int32_t kPsMaxBosDepth = 64;

// Reads the next object of a readable stream into `out`: 0 with an object,
// -1 at the end of the stream. *flag is set to 1 when the object is the
// value of an immediately evaluated name (pushed, not executed), else 0.
// Binary tokens are recognised while the current save level's object
// format is not 0. Raises syntaxerror for malformed tokens and bad binary
// records, limitcheck for strings over 65,535 bytes, binary records beyond
// their sequence and nesting deeper than kPsMaxBosDepth, rangecheck for a
// top-level record beyond its sequence, undefined for an immediately
// evaluated name without value, ioerror for a short binary string.
int32_t zmuparse(InterpContext* context, FFs* file, PsObject* out, int32_t* flag);

// Reads the tokens of an executable file that are data (numbers, literal
// names and strings; with `procedureBody`, executable names too) as
// zmuparse reads them, and pushes each onto the operand stack, as long as
// the stack has room and the tokens lie whole in the stream's read window.
// Answers 1 with the first other token of the window in `out` and *flag
// (as zmuparse gives them), or 0 when the next token is to be read by
// zmuparse (nothing of it consumed). Raises as zmuparse does.
int32_t zmuparse_data(InterpContext* context, FFs* file, int procedureBody, PsObject* out,
                      int32_t* flag);

// Converts a whole binary object sequence (header included, as
// PSCAN_ReadBinObjSeq delivers it) into its top-level array: an executable
// array whose type is the sequence-array type. Raises as zmuparse does.
void psbosconvert_(InterpContext* context, const uint8_t* block, int64_t length, PsObject* out);
// Converts a whole homogeneous number array into a literal array of
// integers and reals. Raises syntaxerror when the block is not one.
void pshomoconvert_(InterpContext* context, const uint8_t* block, int64_t length, PsObject* out);

// The structuring-comment hook: one comment line without its first "%"
// (so "%%BoundingBox: ..." arrives as "%BoundingBox: ..."). Reads custom
// colours, passes the line to devices that want comments, records bounding
// boxes (translating the page to the box's origin when the device asks),
// the Windows driver's font announcements, the viewing orientation and the
// page-size feature, and applies the page rotation at %%EndPageSetup.
// Malformed values leave the state alone; the hook raises nothing of its
// own (errors of the operators it runs travel on).
void ps_comment(InterpContext* context, const char* text, int64_t length);

// Bounding-box values: each of the four must lie in -250,000..250,000.
constexpr int32_t kPsMaxBBoxValue = 250000;
