// FntFT: the font over a face of the rasteriser (FreeType), opened from a
// file, a memory block or an open face. It chooses the face's character
// map, maps 8-bit codes to glyphs (by glyph names where needed), gives
// advance widths, outlines in cubic form and glyph bitmaps with optional
// synthetic bold and oblique.
//
// The rasteriser runs in a library of this layer's own, created on first
// use over the counted allocator and released when the class is; no
// rasteriser name leaves the shared library.
#pragma once

#include <cstdint>

#include "text/fnt.h"

struct FT_FaceRec_;
struct FT_LibraryRec_;
struct StringIndex;

struct FntFT {
  using Super = Fnt;
  Fnt super;
  FntFT* master;             // the font this one is a clone of (one use), or null
  FT_FaceRec_* face;
  char* path;                // copy of the file path, or null
  uint8_t* block;            // font data of a memory face
  uint32_t blockLength;
  uint32_t blockOwned;
  uint16_t codeToGlyph[256];  // 0: not set
  uint32_t fromFile;
  uint32_t codesAreGlyphs;
  uint16_t* glyphTable;      // the caller's, consulted first
  uint32_t glyphTableLength;
  FntBitmap bitmap;          // refilled by each bitmap request
  uint32_t codePrefix;       // ORed into codes before a charmap lookup
  uint32_t spaceGlyph;
  StringIndex* names;        // glyph index -> glyph name, or null
  uint32_t byName;           // 1: 8-bit codes and glyph names; 0: Unicode values
  uint32_t hinting;
  uint32_t bold;
  uint32_t oblique;
  uint32_t namesTried;       // the name index was attempted
  uint32_t encodingTried;    // Fnt.Encoding was built from the face
};
GCO_DECLARE_CLASS(FntFT);
GCO_SLOT_COUNTS(FntFT, 47, 11);

namespace FntFTOp {
using ApplyEncoding = gco::Slot<42, int(FntFT*, CharEnc* enc)>;
using SetGlyphByName = gco::Slot<43, int(FntFT*, int32_t code, const char* name)>;
using SetCodesAreGlyphs = gco::Slot<44, void(FntFT*)>;
using SetGlyphTable = gco::Slot<45, void(FntFT*, uint16_t* table, uint32_t length)>;
using GlyphToCharTable = gco::Slot<46, int32_t(FntFT*, uint16_t* table, int32_t size)>;
using SetBold = gco::Slot<47, void(FntFT*)>;
using SetOblique = gco::Slot<48, void(FntFT*)>;
}  // namespace FntFTOp
namespace FntFTCls {
using NewFromFile = gco::Slot<8, FntFT*(GcoClass*, const char* path, int32_t faceIndex)>;
using NewFromMemory = gco::Slot<9, FntFT*(GcoClass*, uint8_t* block, uint32_t length,
                                          uint32_t owned, uint32_t byName, uint32_t flags)>;
using NewFromFace = gco::Slot<10, FntFT*(GcoClass*, FT_FaceRec_* face, uint32_t unicode)>;
using Library = gco::Slot<11, FT_LibraryRec_*(GcoClass*)>;
using Spare = gco::Slot<12, void(GcoClass*)>;
}  // namespace FntFTCls

// 1 when applied (codes 0..255 get the glyphs of the encoding's names), 0
// when skipped (no encoding, Unicode codes, or a symbolic SFNT face).
inline int FntFTApplyEncoding(FntFT* f, CharEnc* enc) {
  return gco::vcall<FntFTOp::ApplyEncoding>(f, enc);
}
// 1 when name is a glyph of the face; otherwise code gets the space glyph.
inline int FntFTSetGlyphByName(FntFT* f, int32_t code, const char* name) {
  return gco::vcall<FntFTOp::SetGlyphByName>(f, code, name);
}
inline void FntFTSetCodesAreGlyphs(FntFT* f) { gco::vcall<FntFTOp::SetCodesAreGlyphs>(f); }
// The table stays the caller's and must outlive its use by the font.
inline void FntFTSetGlyphTable(FntFT* f, uint16_t* table, uint32_t length) {
  gco::vcall<FntFTOp::SetGlyphTable>(f, table, length);
}
// The number of glyphs; with a table, table[glyph] := code for the pairs of
// the current charmap.
inline int32_t FntFTGlyphToCharTable(FntFT* f, uint16_t* table, int32_t size) {
  return gco::vcall<FntFTOp::GlyphToCharTable>(f, table, size);
}
inline void FntFTSetBold(FntFT* f) { gco::vcall<FntFTOp::SetBold>(f); }
inline void FntFTSetOblique(FntFT* f) { gco::vcall<FntFTOp::SetOblique>(f); }

// A font over face faceIndex of a file, or null when it does not open.
inline FntFT* FntFTNewFromFile(const char* path, int32_t faceIndex = 0) {
  return gco::ccall<FntFTCls::NewFromFile>(FntFTBind(), path, faceIndex);
}
inline FntFT* FntFTNew(const char* path) { return FntFTNewFromFile(path, 0); }
// A font over font data in memory (kept; freed with the font when owned).
// Raises freetypeerror when the data do not open.
inline FntFT* FntFTNewFromMemory(uint8_t* block, uint32_t length, uint32_t owned,
                                 uint32_t byName, uint32_t flags) {
  return gco::ccall<FntFTCls::NewFromMemory>(FntFTBind(), block, length, owned, byName, flags);
}
// A font that takes over an open face of this layer's library.
inline FntFT* FntFTNewFromFace(FT_FaceRec_* face, uint32_t unicode) {
  return gco::ccall<FntFTCls::NewFromFace>(FntFTBind(), face, unicode);
}
// The layer's rasteriser library, created on first use (freetypeerror when
// it cannot be).
inline FT_LibraryRec_* FntFTLibrary() { return gco::ccall<FntFTCls::Library>(FntFTBind()); }

// Applies 256 glyph names (null entries skipped) as the encoding; the
// result of FntFT.ApplyEncoding.
int FntFT_ApplyEncodingNames(FntFT* f, const char* const* names);

// Renders glyph of face under the linear part m (a, b, c, d) into out.
// depth 1 or 8; style bit 0 emboldens, bit 1 slants. 1 on success, 0 when
// the rasteriser fails or the matrix is singular or too large.
int FNTFT_GetFTBitmap(FT_FaceRec_* face, const double m[4], uint32_t glyph, int32_t depth,
                      int32_t hint, uint32_t style, uint32_t ignored, FntBitmap* out);
// 1 when a font name needs the rasteriser's hinting to look right.
int FntFT_LooksTricky(const char* name);
// A new rasteriser library over the counted allocator with the default
// modules (freetypeerror when it cannot be made); released with
// FT_Done_Library.
FT_LibraryRec_* FntFT_NewLibrary();
// The glyph index of a code (negative: none).
int32_t FntFT_GlyphIndex(FntFT* f, int32_t code);
