// Shared helpers of font activation and the text runs (fonts/psfont.cpp,
// fonts/pstext_run.cpp); not for other files.
#pragma once

#include <cstdint>

#include "fonts/pstext.h"
#include "interp/gstate.h"
#include "interp/interp.h"
#include "interp/psobj.h"

struct PsDict;
struct Type42;

// How deep activations and glyph procedures may nest (a Type 3 glyph that
// shows text in its own font, a device-font reload): beyond it limitcheck.
constexpr int32_t kTextNestLimit = 32;

// Counts one level of nesting for a scope; limitcheck past the limit.
class TextNest {
 public:
  explicit TextNest(InterpContext* context);
  ~TextNest();
  TextNest(const TextNest&) = delete;
  TextNest& operator=(const TextNest&) = delete;

 private:
  InterpContext* context_;
};

// The current graphics state (unregistered when there is none).
GStateRecord* pstx_gs(InterpContext* context);
// The current font's dictionary, or null.
PsDict* pstx_fontdict(InterpContext* context);
// The value of a key, or false.
bool pstx_find(PsDict* dict, const char* key, PsObject* out);
// Six numbers of an array object into m; false for anything else.
bool pstx_matrix(const PsObject* array, float m[6]);
// m without its translation.
void pstx_linear(const float in[6], float out[6]);
// The Type 42 object of the font block, or null.
Type42* pstx_type42(InterpContext* context);

// The kind-specific steps of glyph rendering.
// A glyph procedure of a Type 1 or Type 42 font's CharStrings, run like a
// Type 3 glyph inside systemdict and the font dictionary with the glyph
// name (or the code) as its operand.
void pstx_type3char(InterpContext* context, const char* name, uint32_t code,
                    const PsObject* procedure, const float matrix[6], int32_t measuring,
                    const float origin[2], Pth* path, float advance[2]);
// Runs a glyph procedure with `operands` operands on the stack, inside a
// gsave whose CTM is the glyph matrix at the origin (painting nothing while
// measuring, building into the path when one is given); the advance is the
// width the procedure declared.
void pstx_type3glyph(InterpContext* context, const PsObject* procedure, int32_t operands,
                     const float matrix[6], int32_t measuring, const float origin[2], Pth* path,
                     float advance[2]);
// Asks the device for a glyph's width and, with a path, its outline
// (DV_GLYPH); a refusal raises unregistered.
void pstx_devglyph(InterpContext* context, const char* name, uint32_t code,
                   const float matrix[6], const float origin[2], Pth* path, float advance[2]);
// The advance of a one-byte string in the current font (user space).
void pstx_measurecode(InterpContext* context, uint8_t byte, float advance[2]);
