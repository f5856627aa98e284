// Type 1 and CIDFontType 0 charstrings: decryption with the charstring
// cipher of the Type 1 font format and an integer interpreter that turns a
// glyph's charstring into its points (moveto, lineto and cubic curve points
// in font units), its advance and its side-bearing point.
//
// Hints are read and ignored, flex becomes two curves, hint replacement is
// declined, `seac` composes accented characters from StandardEncoding and
// OtherSubrs beyond the first four run as PostScript procedures. Work is
// bounded: subroutines nest at most kCharstringDepth deep, a glyph runs at
// most kCharstringSteps operators and numbers and holds at most
// kCharstringPoints points; past a bound the glyph raises invalidfont.
#pragma once

#include <cstdint>

#include "interp/interp.h"
#include "interp/psobj.h"
#include "runtime/gco_array.h"

struct PsDict;

constexpr int32_t kCharstringStack = 64;
constexpr int32_t kCharstringDepth = 10;
constexpr uint64_t kCharstringSteps = 1u << 22;
constexpr uint32_t kCharstringPoints = 1u << 20;

// Point types.
enum CharstringPointType : uint8_t {
  kCsMoveTo = 0,
  kCsLineTo = 1,
  kCsCurve = 2,  // three consecutive curve points: two control points and the end
};

struct CharstringPoint {
  int32_t x;
  int32_t y;
};

struct CharstringState;

// Runs subroutine n with the same state (stack, points, current point).
using CharstringSubrProc = void (*)(void* subrContext, CharstringState* state, int32_t n);

// The subroutine map of a CIDFontType 0 glyph.
struct CharstringSubrMap {
  const uint8_t* glyphData;
  int32_t glyphDataLength;
  int32_t subrMapOffset;
  int32_t sdBytes;
  int32_t subrCount;
};

// One glyph run, zero-filled by the entry points.
struct CharstringState {
  InterpContext* context;
  int32_t stack[kCharstringStack];
  int32_t sp;
  int32_t x, y;            // current point, font units
  uint32_t count;          // points in the vectors
  MVec* points;            // CharstringPoint
  MVec* types;             // uint8_t (CharstringPointType)
  int32_t metrics[2];      // advance, written by hsbw and sbw
  uint32_t widthOnly;      // stop right after hsbw or sbw
  int32_t accent[2];       // (adx, ady) of a running seac
  PsObject font;           // the font dictionary (a CIDFontType 0 glyph: its FDArray entry)
  int32_t lenIV;
  PsObject* otherSubrs;    // elements of the Private dictionary's OtherSubrs
  int32_t otherSubrCount;
  PsObject subrs;          // the Private dictionary's Subrs array (Type 1 fonts)
  CharstringSubrProc subr;
  void* subrContext;
  // Flex: up to seven points between flex start and flex end.
  CharstringPoint flex[7];
  int32_t flexCount;
  // The first point of this glyph in the vectors, bounds, and the end of
  // the whole glyph (width only).
  uint32_t first;
  int32_t depth;
  uint64_t steps;
  int32_t ended;
};

// Runs a Type 1 glyph's charstring of a font dictionary: lenIV (default 4),
// Subrs and OtherSubrs come from its Private dictionary. `count` holds the
// points already in the vectors and receives the new count.
void pscdecodeFont(InterpContext* context, PsDict* font, const uint8_t* bytes, int32_t length,
                   uint32_t* count, MVec* points, MVec* types, int32_t metrics[2],
                   int32_t widthOnly);
// The same with an explicit lenIV (negative: not encrypted).
void pscdecodeLenIV(InterpContext* context, PsDict* font, const uint8_t* bytes, int32_t length,
                    uint32_t* count, MVec* points, MVec* types, int32_t metrics[2],
                    int32_t widthOnly, int32_t lenIV);
// Runs the charstring of a CID of a CIDFontType 0 font dictionary;
// fdMatrix (or null) receives the FDArray entry's FontMatrix (six zeros
// when it has none).
void pscidecodeFont(InterpContext* context, PsDict* cidFont, int32_t cid, uint32_t* count,
                    MVec* points, MVec* types, int32_t metrics[2], int32_t widthOnly,
                    float fdMatrix[6]);

// Runs a Type 1 charstring of the current font: lenIV, Subrs, OtherSubrs
// and the font come from the graphics state's font block (font activation
// fills them).
void pscdecode(InterpContext* context, const uint8_t* bytes, int32_t length, uint32_t* count,
               MVec* points, MVec* types, int32_t metrics[2], int32_t widthOnly);
// Runs the charstring of a CID of the current CIDFontType 0 font.
void pscidecode(InterpContext* context, int32_t cid, uint32_t* count, MVec* points, MVec* types,
                int32_t metrics[2], int32_t widthOnly, float fdMatrix[6]);

// Decrypts (unless lenIV is negative), skips lenIV bytes and interprets.
void psft_t1decrypt(CharstringState* state, const uint8_t* bytes, int32_t length);
// psft_t1decrypt over a string's characters.
void psft_runsubr(CharstringState* state, const PsObject* string);
// The subroutine callback of Type 1 fonts: element n of the state's Subrs.
void psft_subr(void* context, CharstringState* state, int32_t n);
// Subroutine n of a CIDFontType 0 font through its SubrMap.
void psft_cidsubr(void* map, CharstringState* state, int32_t n);
// The characters of a glyph's data in a GlyphDirectory (a dictionary with
// integer keys, falling back to key 0; an array, an out-of-range index
// taking element 0), or null.
const uint8_t* psft_gdir_lookup(InterpContext* context, const PsObject* gd, int32_t index,
                                uint32_t* length);
