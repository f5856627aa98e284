// Type42: TrueType data inside a PostScript font dictionary (the strings of
// its "sfnts" array, concatenated, optionally with a "GlyphDirectory" that
// serves glyph data on demand), or a TrueType file, as a rasteriser face
// that answers glyph indices, outlines into a path and glyph bitmaps. The
// face is sized once to 1000 pixels an em, so outlines come in 1/64000 em.
// The class keeps a rasteriser library of its own.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_INCREMENTAL_H

#include <cstdint>

#include "interp/psobj.h"
#include "runtime/gco.h"

struct InterpContext;
struct PsDict;
struct Pth;

// A glyph bitmap: the rasteriser's rows, top first (pixels belong to the
// face's glyph slot until the next request).
struct Type42Bitmap {
  uint32_t width;
  uint32_t rows;
  uint32_t pitch;
  uint8_t* pixels;
  int32_t left;
  int32_t top;
  int32_t advanceX;  // 26.6
  int32_t advanceY;
};

struct Type42 {
  using Super = Generic;
  Generic super;
  InterpContext* context;
  PsDict* dict;            // the font dictionary, or null for a file
  uint8_t* data;           // the TrueType file (owned)
  uint32_t size;
  FT_Face face;
  uint32_t notSfnt;
  uint32_t sizedForBitmap;
  int32_t matrixMode;      // -1 per request, 0 as given, 1 linear part times 1000
  uint32_t checksum;       // CRC-32 of the sfnts strings
  FT_Incremental_FuncsRec incFuncs;
  FT_Incremental_InterfaceRec incInterface;
  PsObject glyphDirectory;
  uint32_t hasGlyphDirectory;
  uint32_t userWord;
  uint32_t hinting;
};
GCO_DECLARE_CLASS(Type42);
GCO_SLOT_COUNTS(Type42, 15, 6);

namespace Type42Op {
using GlyphOutline = gco::Slot<6, double(Type42*, uint32_t glyph, const double m[6], Pth* path)>;
using Face = gco::Slot<7, FT_Face(Type42*)>;
using GlyphBitmap =
    gco::Slot<8, int(Type42*, uint32_t glyph, const double m[6], int32_t depth, Type42Bitmap* out)>;
using CharIndex = gco::Slot<9, uint32_t(Type42*, uint32_t code)>;
using GlyphByName = gco::Slot<10, uint32_t(Type42*, const char* name)>;
using GlyphName = gco::Slot<11, int32_t(Type42*, uint32_t glyph, char* buffer, int32_t size)>;
using HasGlyphDirectory = gco::Slot<12, uint32_t(Type42*)>;
using IsFromFile = gco::Slot<13, int(Type42*)>;
using UserWord = gco::Slot<14, uint32_t(Type42*)>;
using SetUserWord = gco::Slot<15, void(Type42*, uint32_t value)>;
using IsSameFont = gco::Slot<16, int(Type42*, PsDict* dict)>;
}  // namespace Type42Op
namespace Type42Cls {
using NewFromDict = gco::Slot<6, Type42*(GcoClass*, PsDict* dict, InterpContext* context)>;
using NewFromFile = gco::Slot<7, Type42*(GcoClass*, const char* path, InterpContext* context)>;
}  // namespace Type42Cls

// The advance width (em units of the matrix), appending the outline to path
// when one is given: the glyph's points through m (with its translation).
inline double Type42GlyphOutline(Type42* t, uint32_t glyph, const double m[6], Pth* path) {
  return gco::vcall<Type42Op::GlyphOutline>(t, glyph, m, path);
}
inline FT_Face Type42Face(Type42* t) { return gco::vcall<Type42Op::Face>(t); }
// Nonzero when a non-empty bitmap was made.
inline int Type42GlyphBitmap(Type42* t, uint32_t glyph, const double m[6], int32_t depth,
                             Type42Bitmap* out) {
  return gco::vcall<Type42Op::GlyphBitmap>(t, glyph, m, depth, out);
}
inline uint32_t Type42CharIndex(Type42* t, uint32_t code) {
  return gco::vcall<Type42Op::CharIndex>(t, code);
}
// 0 when no glyph has the name.
inline uint32_t Type42GlyphByName(Type42* t, const char* name) {
  return gco::vcall<Type42Op::GlyphByName>(t, name);
}
// The rasteriser's answer (0 on success), -1 for a glyph beyond the face.
inline int32_t Type42GlyphName(Type42* t, uint32_t glyph, char* buffer, int32_t size) {
  return gco::vcall<Type42Op::GlyphName>(t, glyph, buffer, size);
}
inline uint32_t Type42HasGlyphDirectory(Type42* t) { return gco::vcall<Type42Op::HasGlyphDirectory>(t); }
inline int Type42IsFromFile(Type42* t) { return gco::vcall<Type42Op::IsFromFile>(t); }
inline uint32_t Type42UserWord(Type42* t) { return gco::vcall<Type42Op::UserWord>(t); }
inline void Type42SetUserWord(Type42* t, uint32_t v) { gco::vcall<Type42Op::SetUserWord>(t, v); }
// Whether a font dictionary describes this font (same GlyphDirectory,
// same sfnts checksum).
inline int Type42IsSameFont(Type42* t, PsDict* dict) { return gco::vcall<Type42Op::IsSameFont>(t, dict); }

// Null when "sfnts" is missing or bad, or the data do not open.
inline Type42* Type42NewFromDict(PsDict* dict, InterpContext* context) {
  return gco::ccall<Type42Cls::NewFromDict>(Type42Bind(), dict, context);
}
// Null when the file does not open or is not a face.
inline Type42* Type42NewFromFile(const char* path, InterpContext* context) {
  return gco::ccall<Type42Cls::NewFromFile>(Type42Bind(), path, context);
}
