// The text and font operators (the family optext): the show family,
// setfont, currentfont, makefont, the Type 3 width operators, charpath and
// charpathstroke, the font loaders fontcheck, fontload, efontcheck and
// efontload, and the font-matrix utilities of the host device procedures.
// OpTextRegister (ops/psops.h) registers them; the show operators unpack
// their operands and call the text cores of fonts/pstext.h.
#pragma once

#include <cstdint>

#include "runtime/rt.h"
#include "interp/interp.h"
#include "interp/psobj.h"
#include "ops/psops.h"

struct PsDict;

// Defines the text as a name key of the dictionary.
void op_defname(InterpContext* context, PsDict* dict, const char* text, const PsObject* value);
// (op_mtxarray, a new matrix array of reals in the dictionary's VM, is
// declared in fonts/pstext.h.)

// The Windows character set of a CMap (a non-empty cmapName), else of a
// font name; `cleaned` (256 bytes, may be null) receives the font name
// without its decorations. `flag` non-zero: no default CMap suffix from the
// option "PPDDefaultEncoding". 0 when nothing is known.
int32_t op_cjkcharset(const char* cmapName, const char* fontName, char* cleaned, int32_t flag);

// Font-matrix utilities (vectors mapped without translation). ps_ftinfo:
// the lengths of the images of (1, 0) (width) and (0, 1) (height), each
// 1e-6 for an image below 1e-6 in both coordinates, and the angle of the
// image of (1, 0) in radians (0 for such an image).
extern "C" RT_EXPORT void ps_ftinfo(const float matrix[6], double* width, double* height,
                                    double* angle);
// The angle of the image of (0, 1) minus that of (1, 0): pi/2 without
// rotation or skew.
extern "C" RT_EXPORT void ps_ftskew(const float matrix[6], double* skew);
// Each of the count bytes becomes the low byte of table[byte].
extern "C" RT_EXPORT void ps_ftmap(const uint32_t table[256], uint8_t* bytes, int32_t count);
// The code table from a source to a target glyph-name encoding (256 names
// each, entries may be null): a source code goes to the first target code
// of the same name, a few punctuation names to fixed codes, anything else
// to 32. Without a source the table is the identity.
extern "C" RT_EXPORT void ps_ftcodemap(const char* const* source, const char* const* target,
                                       uint32_t table[256]);

// Longest chain of derived fonts makefont searches (a longer one, which
// only a program editing @Next can make, ends the search), and how long a
// chain may be for a new font to be linked into it.
constexpr int32_t kMakefontSearchMax = 65;
constexpr int32_t kMakefontLinkMax = 32;
