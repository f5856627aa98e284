// Pattern colours: `PsClrPat`, the interpreter's Pattern colour (a ClrPat
// over an optional base colour for uncoloured patterns), and the patterns
// behind it: `PsTilePat` (PatternType 1) runs the pattern's PaintProc once
// per cell of the tiling that covers a path, inside a clip to the path;
// `PsShadePat` (PatternType 2) paints its shading into the path.
//
// A PsPattern is made once per pattern dictionary (setcolor in a Pattern
// space) and cached on the dictionary; every PsClrPat that uses it holds
// one use. The dictionary must carry "Implementation", the graphics state
// makepattern captured (its CTM is the pattern space).
//
// Work a document asks for is bounded: a tiling fill may run at most
// kPatternMaxCells cells, and fills that nest (a PaintProc that fills with
// a pattern, its own included) at most kPatternMaxNesting deep; beyond
// either the fill raises limitcheck. An error inside a PaintProc leaves the
// save level, the graphics-state levels, the operand and dictionary stacks
// and the context's pattern words as they were before the fill, and travels
// on.
#pragma once

#include <cstdint>

#include "colour/clr.h"
#include "geometry/pth.h"
#include "interp/interp.h"
#include "interp/psobj.h"
#include "shading/psshade.h"

// Most cells one tiling fill runs, and the deepest nesting of pattern fills.
constexpr int64_t kPatternMaxCells = int64_t{1} << 20;
constexpr uint32_t kPatternMaxNesting = 8;

// What ClrPat.GetTileInfo tells a device about a tiling pattern.
struct PsTileInfo {
  void* pattern;          // the PsTilePat
  double bboxOrigin[2];   // BBox x0, y0
  double bboxCorner[2];   // (BBox x1, y1) through the pattern matrix's linear part
  double matrix[6];       // pattern CTM's linear part x inverse default CTM, no translation
  double step[2];         // (XStep, YStep) through the pattern matrix's linear part
  double origin[2];       // the translation of the pattern CTM
  uint32_t paintType;
  uint32_t zero;
  double patternMatrix[6];
};
static_assert(sizeof(PsTileInfo) == 176);

// ----- patterns ----------------------------------------------------------------------------

struct PsPattern {
  using Super = Generic;
  Generic super;
  InterpContext* context;
  PsDict* dict;              // not owned
  PsObject dictObject;       // the same dictionary as an object
  PsObject Implementation;   // the graphics-state object makepattern stored
};
GCO_DECLARE_CLASS(PsPattern);
GCO_SLOT_COUNTS(PsPattern, 6, 6);
namespace PsPatternOp {
// (base colour or null, path in device space, rule 0 non-zero / 1 even-odd)
using FillPath = gco::Slot<6, void(PsPattern*, Clr* base, Pth* path, int32_t rule)>;
using FillPathUnclipped = gco::Slot<7, void(PsPattern*, Clr* base, Pth* path, int32_t rule)>;
}  // namespace PsPatternOp
namespace PsPatternCls {
using Init = gco::Slot<6, PsPattern*(GcoClass*, const PsObject* dict, InterpContext* context)>;
// The factory: a PsTilePat or PsShadePat by PatternType.
using New = gco::Slot<7, PsPattern*(GcoClass*, const PsObject* dict, InterpContext* context)>;
}  // namespace PsPatternCls

// A new pattern (one use) for a pattern dictionary: undefined without
// PatternType or Implementation, rangecheck for another PatternType than 1
// or 2, and the errors of the two constructors.
inline PsPattern* PsPatternNew(const PsObject* dict, InterpContext* context) {
  return gco::ccall<PsPatternCls::New>(PsPatternBind(), dict, context);
}
inline void PsPatternFillPath(PsPattern* p, Clr* base, Pth* path, int32_t rule) {
  gco::vcall<PsPatternOp::FillPath>(p, base, path, rule);
}
inline void PsPatternFillPathUnclipped(PsPattern* p, Clr* base, Pth* path, int32_t rule) {
  gco::vcall<PsPatternOp::FillPathUnclipped>(p, base, path, rule);
}

struct PsTilePat {
  using Super = PsPattern;
  PsPattern super;
  int32_t PaintType;     // 1 coloured, 2 uncoloured
  float XStep, YStep;    // positive
  float BBox[4];
  PsObject PaintProc;
  uint32_t Unclipped;    // set only during FillPathUnclipped
  float matrix[6];       // the pattern matrix (ClrPat.SetPatternMatrix)
};
GCO_DECLARE_CLASS(PsTilePat);
GCO_SLOT_COUNTS(PsTilePat, 6, 7);

struct PsShadePat {
  using Super = PsPattern;
  PsPattern super;
  PsShade* shade;  // owned
};
GCO_DECLARE_CLASS(PsShadePat);
GCO_SLOT_COUNTS(PsShadePat, 6, 7);

// ----- the Pattern colour ------------------------------------------------------------------

struct PsClrPat {
  using Super = ClrPat;
  ClrPat super;
  InterpContext* context;
  Clr* base;           // owned; null for coloured patterns
  PsPattern* pattern;  // owned, or null until setcolor
};
GCO_DECLARE_CLASS(PsClrPat);

// A new Pattern colour (one use) over the base colour, whose use it takes.
PsClrPat* PsClrPat_New(InterpContext* context, Clr* base);
// The pattern a Pattern colour holds (lent), or null.
PsPattern* PsClrPat_Pattern(Clr* colour);
