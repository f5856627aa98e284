// The smooth-shading engine: every shading (ShadingType 1 to 7) becomes
// ordinary flat-coloured fills.
//
// Five pieces, and the renderers work only through them:
// - `ShaderSpec`: the shading dictionary as the renderers see it (type,
//   components, BBox, clip rectangle, numbers and integers by key,
//   functions, the current matrix, colour conversion). Reading the
//   dictionary itself is left to a subclass (the PostScript front end, or a
//   test's own).
// - `ShaderData`: the decoded DataSource of a mesh shading (types 4 to 7),
//   one flat array of doubles.
// - `Shader`: the renderer base and the factory `Shader_New` that picks the
//   renderer class by ShadingType.
// - `ShaderEx`: the output device of the engine: the tuning tables (steps per
//   inch, colour tolerance per ShadingType) and the drawing operations.
//   The typed fill callers count every fill against a hard cap.
//
// Work is bounded by the tuning options ("ShaderPPI1".."7",
// "ShaderConvergence1".."7"): a step count past kShaderMaxSteps, a lattice
// past kShaderMaxCells or a shading past kShaderMaxFills fills raises
// limitcheck.
#pragma once

#include <cstdint>

#include "colour/clr.h"
#include "colour/function.h"
#include "runtime/gco.h"
#include "runtime/rt_error.h"

// Colour buffers hold 32 components and the alpha.
constexpr int32_t kShaderMaxComps = 32;
constexpr int32_t kShaderMaxValues = kShaderMaxComps + 1;
// Decode holds xmin xmax ymin ymax and one pair for each of at most 30
// colour values.
constexpr int32_t kShaderDecodeValues = 64;
constexpr int32_t kShaderMaxColourValues = (kShaderDecodeValues - 4) / 2;
// Hard caps of the work one shading may ask for.
constexpr int32_t kShaderMaxSteps = 1 << 16;         // steps of one segment
constexpr int64_t kShaderMaxCells = int64_t{1} << 22;  // lattice vertices
constexpr int64_t kShaderMaxFills = int64_t{1} << 22;  // fills of one shading
constexpr int32_t kShaderMaxVerticesPerRow = (1 << 16) + 1;
constexpr int64_t kShaderMaxDecoded = int64_t{1} << 24;  // decoded mesh values

struct ShaderData;

// ----- ShaderSpec: what describes one shading ----------------------------------------

struct ShaderSpec {
  using Super = Generic;
  Generic super;
  int32_t ShadingType;
  int32_t NComponents;
  double BBox[4];    // all 0.0: no BBox
  Clr* ColorSpace;   // owned
  double Clip[4];    // all 0.0: unbounded; all -1.0: empty
  uint32_t HasAlpha;
};
GCO_DECLARE_CLASS(ShaderSpec);
GCO_SLOT_COUNTS(ShaderSpec, 27, 4);

namespace ShaderSpecOp {
using GetShadingType = gco::Slot<6, int32_t(ShaderSpec*)>;
using GetNComponents = gco::Slot<7, int32_t(ShaderSpec*)>;
using GetBBox = gco::Slot<8, double*(ShaderSpec*)>;
using GetColorSpace = gco::Slot<9, Clr*(ShaderSpec*)>;
using ResetClip = gco::Slot<10, void(ShaderSpec*)>;
using IntersectClip = gco::Slot<11, int(ShaderSpec*, const double* rect)>;
using IntersectClipDevice = gco::Slot<12, int(ShaderSpec*, const double* rect)>;
using GetClip = gco::Slot<13, int(ShaderSpec*, double* out)>;
using GetClipBoundsDevice = gco::Slot<14, int(ShaderSpec*, double* out)>;
using GetClipCornersDevice = gco::Slot<15, int(ShaderSpec*, double* out8)>;
// out holds kShaderDecodeValues numbers; the key's numbers or its default
// (types 1 to 3), else the ShaderError "SyntaxError".
using GetNumbers = gco::Slot<16, int(ShaderSpec*, const char* key, double* out)>;
// (key, out, max) -> the number of numbers the key holds (at most max are
// copied), 0 when the key is absent.
using FindNumbers = gco::Slot<17, int32_t(ShaderSpec*, const char* key, double* out, int32_t max)>;
using GetInt = gco::Slot<18, int32_t(ShaderSpec*, const char* key)>;
using GetNFunctions = gco::Slot<19, int32_t(ShaderSpec*)>;
// Writes the outputs of every function one after another; at most
// NComponents values (and the alpha when the ShaderSpec has alpha).
using EvalFunctions = gco::Slot<20, void(ShaderSpec*, const double* in, double* out)>;
using HasAlpha = gco::Slot<21, int(ShaderSpec*)>;
// Lends the decoded data of a mesh shading, or null.
using GetData = gco::Slot<22, ShaderData*(ShaderSpec*)>;
using GetMatrix = gco::Slot<23, void(ShaderSpec*, double* out6)>;
using GetInverseMatrix = gco::Slot<24, void(ShaderSpec*, double* out6)>;
// Lends up to max functions; max 0 answers the count.
using GetFunctions = gco::Slot<25, int32_t(ShaderSpec*, UniFunc** out, int32_t max)>;
using GetUniDict = gco::Slot<26, UniDict*(ShaderSpec*)>;
using ToDevice = gco::Slot<27, void(ShaderSpec*, double* points, int32_t n)>;
using ConvertColor = gco::Slot<28, int32_t(ShaderSpec*, double* values, int32_t model)>;
}  // namespace ShaderSpecOp

inline int32_t ShaderSpecGetShadingType(ShaderSpec* s) {
  return gco::vcall<ShaderSpecOp::GetShadingType>(s);
}
inline int32_t ShaderSpecGetNComponents(ShaderSpec* s) {
  return gco::vcall<ShaderSpecOp::GetNComponents>(s);
}
inline double* ShaderSpecGetBBox(ShaderSpec* s) { return gco::vcall<ShaderSpecOp::GetBBox>(s); }
inline Clr* ShaderSpecGetColorSpace(ShaderSpec* s) {
  return gco::vcall<ShaderSpecOp::GetColorSpace>(s);
}
inline void ShaderSpecResetClip(ShaderSpec* s) { gco::vcall<ShaderSpecOp::ResetClip>(s); }
inline int ShaderSpecIntersectClip(ShaderSpec* s, const double* r) {
  return gco::vcall<ShaderSpecOp::IntersectClip>(s, r);
}
inline int ShaderSpecIntersectClipDevice(ShaderSpec* s, const double* r) {
  return gco::vcall<ShaderSpecOp::IntersectClipDevice>(s, r);
}
inline int ShaderSpecGetClip(ShaderSpec* s, double* out) {
  return gco::vcall<ShaderSpecOp::GetClip>(s, out);
}
inline int ShaderSpecGetClipBoundsDevice(ShaderSpec* s, double* out) {
  return gco::vcall<ShaderSpecOp::GetClipBoundsDevice>(s, out);
}
inline int ShaderSpecGetClipCornersDevice(ShaderSpec* s, double* out8) {
  return gco::vcall<ShaderSpecOp::GetClipCornersDevice>(s, out8);
}
inline int ShaderSpecGetNumbers(ShaderSpec* s, const char* key, double* out) {
  return gco::vcall<ShaderSpecOp::GetNumbers>(s, key, out);
}
inline int32_t ShaderSpecFindNumbers(ShaderSpec* s, const char* key, double* out, int32_t max) {
  return gco::vcall<ShaderSpecOp::FindNumbers>(s, key, out, max);
}
inline int32_t ShaderSpecGetInt(ShaderSpec* s, const char* key) {
  return gco::vcall<ShaderSpecOp::GetInt>(s, key);
}
inline int32_t ShaderSpecGetNFunctions(ShaderSpec* s) {
  return gco::vcall<ShaderSpecOp::GetNFunctions>(s);
}
inline void ShaderSpecEvalFunctions(ShaderSpec* s, const double* in, double* out) {
  gco::vcall<ShaderSpecOp::EvalFunctions>(s, in, out);
}
inline int ShaderSpecHasAlpha(ShaderSpec* s) { return gco::vcall<ShaderSpecOp::HasAlpha>(s); }
inline ShaderData* ShaderSpecGetData(ShaderSpec* s) { return gco::vcall<ShaderSpecOp::GetData>(s); }
inline void ShaderSpecGetMatrix(ShaderSpec* s, double* m) {
  gco::vcall<ShaderSpecOp::GetMatrix>(s, m);
}
inline void ShaderSpecGetInverseMatrix(ShaderSpec* s, double* m) {
  gco::vcall<ShaderSpecOp::GetInverseMatrix>(s, m);
}
inline int32_t ShaderSpecGetFunctions(ShaderSpec* s, UniFunc** out, int32_t max) {
  return gco::vcall<ShaderSpecOp::GetFunctions>(s, out, max);
}
inline UniDict* ShaderSpecGetUniDict(ShaderSpec* s) { return gco::vcall<ShaderSpecOp::GetUniDict>(s); }
inline void ShaderSpecToDevice(ShaderSpec* s, double* pts, int32_t n) {
  gco::vcall<ShaderSpecOp::ToDevice>(s, pts, n);
}
inline int32_t ShaderSpecConvertColor(ShaderSpec* s, double* values, int32_t model) {
  return gco::vcall<ShaderSpecOp::ConvertColor>(s, values, model);
}

// Fills the fields of a new ShaderSpec: type and colour space (one use taken),
// the component count from the colour, the BBox (null: none). A type
// outside 1..7 raises rangecheck; more than 32 components limitcheck.
void ShaderSpec_InitFields(ShaderSpec* s, int32_t type, Clr* space, const double* bbox);
// GetNumbers that needs at least n numbers: a shorter array raises
// rangecheck (and no numbers beyond n are written).
void ShaderSpec_NumbersN(ShaderSpec* s, const char* key, double* out, int32_t n);

// The error class of malformed shadings: "SyntaxError".
struct ShaderError {
  using Super = ErrorBase;
  ErrorBase super;
};
GCO_DECLARE_CLASS(ShaderError);
rt_Code ShaderError_Syntax();

// ----- decoded mesh data ----------------------------------------------------------

struct ShaderData {
  using Super = Generic;
  Generic super;
  uint32_t Length;
  uint8_t* Data;  // owned
  int32_t NFunctions;
  int32_t Count;
  double* Values;  // owned
  int32_t BitsPerFlag;
  int32_t BitsPerCoordinate;
  int32_t BitsPerComponent;
  double Decode[kShaderDecodeValues];
  int32_t ValuesPerColour;
  int32_t NComponents;
};
GCO_DECLARE_CLASS(ShaderData);
GCO_SLOT_COUNTS(ShaderData, 7, 5);
namespace ShaderDataOp {
using GetCount = gco::Slot<6, int32_t(ShaderData*)>;
using CopyValues = gco::Slot<7, int32_t(ShaderData*, int32_t index, int32_t count, double* out)>;
using GetValue = gco::Slot<8, double(ShaderData*, int32_t index)>;
}  // namespace ShaderDataOp
namespace ShaderDataCls {
// Takes over data (rt_alloc'd, or null for an array DataSource that a
// subclass fills in); a bit width outside 1..32 or a Decode array too short
// raises rangecheck, missing keys the ShaderError "SyntaxError".
using New = gco::Slot<6, ShaderData*(GcoClass*, ShaderSpec* spec, uint8_t* data, uint32_t length)>;
}  // namespace ShaderDataCls
inline int32_t ShaderDataGetCount(ShaderData* d) { return gco::vcall<ShaderDataOp::GetCount>(d); }
// An index outside the data raises rangecheck; copies stop at the end.
inline int32_t ShaderDataCopyValues(ShaderData* d, int32_t index, int32_t count, double* out) {
  return gco::vcall<ShaderDataOp::CopyValues>(d, index, count, out);
}
inline double ShaderDataGetValue(ShaderData* d, int32_t index) {
  return gco::vcall<ShaderDataOp::GetValue>(d, index);
}
inline ShaderData* ShaderDataNew(ShaderSpec* spec, uint8_t* data, uint32_t length) {
  return gco::ccall<ShaderDataCls::New>(ShaderDataBind(), spec, data, length);
}
// The constructor, for subclasses that extend it.
ShaderData* ShaderData_New(GcoClass* c, ShaderSpec* spec, uint8_t* data, uint32_t length);

// ----- the output device of the engine ------------------------------------------------

struct ShaderEx {
  using Super = Generic;
  Generic super;
  int32_t PPI[7];
  double Convergence[6];
  int64_t Fills;  // fills since the last Begin
};
GCO_DECLARE_CLASS(ShaderEx);
GCO_SLOT_COUNTS(ShaderEx, 15, 4);
namespace ShaderExOp {
using Begin = gco::Slot<6, void(ShaderEx*, const double* rect)>;
using End = gco::Slot<7, void(ShaderEx*)>;
using SetAlpha = gco::Slot<8, void(ShaderEx*, uint32_t flag)>;
using StepsForSegment =
    gco::Slot<9, int32_t(ShaderEx*, int32_t type, double x0, double y0, double x1, double y1)>;
using ClipRect = gco::Slot<10, void(ShaderEx*, const double* rect)>;
using FillPolygon =
    gco::Slot<11, void(ShaderEx*, const double* points, uint32_t n, const double* colour,
                       uint32_t curves)>;
using FillRing = gco::Slot<12, void(ShaderEx*, const double* c1, const double* c2,
                                    const double* colour)>;
using FillSector =
    gco::Slot<13, void(ShaderEx*, const double* points, int32_t n, uint32_t clockwise,
                       const double* colour, double cx, double cy, double r)>;
using FillCircleRect = gco::Slot<14, void(ShaderEx*, const double* rect, const double* colour,
                                          double cx, double cy, double r)>;
using GetConvergence = gco::Slot<15, double(ShaderEx*, int32_t type)>;
using StepsForInches = gco::Slot<16, int32_t(ShaderEx*, int32_t type, double inches)>;
}  // namespace ShaderExOp

// The base implementations, for subclasses that extend them.
void ShaderEx_Begin(ShaderEx* d, const double* rect);
int32_t ShaderEx_StepsForInches(ShaderEx* d, int32_t type, double inches);

// Counts one fill; past kShaderMaxFills raises limitcheck.
void ShaderEx_CountFill(ShaderEx* d);

inline void ShaderExBegin(ShaderEx* d, const double* r) { gco::vcall<ShaderExOp::Begin>(d, r); }
inline void ShaderExEnd(ShaderEx* d) { gco::vcall<ShaderExOp::End>(d); }
inline void ShaderExSetAlpha(ShaderEx* d, uint32_t f) { gco::vcall<ShaderExOp::SetAlpha>(d, f); }
inline int32_t ShaderExStepsForSegment(ShaderEx* d, int32_t type, double x0, double y0, double x1,
                                       double y1) {
  return gco::vcall<ShaderExOp::StepsForSegment>(d, type, x0, y0, x1, y1);
}
inline void ShaderExClipRect(ShaderEx* d, const double* r) { gco::vcall<ShaderExOp::ClipRect>(d, r); }
inline void ShaderExFillPolygon(ShaderEx* d, const double* pts, uint32_t n, const double* colour,
                                uint32_t curves) {
  ShaderEx_CountFill(d);
  gco::vcall<ShaderExOp::FillPolygon>(d, pts, n, colour, curves);
}
inline void ShaderExFillRing(ShaderEx* d, const double* c1, const double* c2, const double* colour) {
  ShaderEx_CountFill(d);
  gco::vcall<ShaderExOp::FillRing>(d, c1, c2, colour);
}
inline void ShaderExFillSector(ShaderEx* d, const double* pts, int32_t n, uint32_t clockwise,
                               const double* colour, double cx, double cy, double r) {
  ShaderEx_CountFill(d);
  gco::vcall<ShaderExOp::FillSector>(d, pts, n, clockwise, colour, cx, cy, r);
}
inline void ShaderExFillCircleRect(ShaderEx* d, const double* rect, const double* colour, double cx,
                                   double cy, double r) {
  ShaderEx_CountFill(d);
  gco::vcall<ShaderExOp::FillCircleRect>(d, rect, colour, cx, cy, r);
}
inline double ShaderExGetConvergence(ShaderEx* d, int32_t type) {
  return gco::vcall<ShaderExOp::GetConvergence>(d, type);
}
inline int32_t ShaderExStepsForInches(ShaderEx* d, int32_t type, double inches) {
  return gco::vcall<ShaderExOp::StepsForInches>(d, type, inches);
}

// ----- renderers ------------------------------------------------------------------------

struct Shader {
  using Super = Generic;
  Generic super;
  ShaderEx* device;  // not owned
  ShaderSpec* spec;  // not owned
  int32_t NValues;
};
GCO_DECLARE_CLASS(Shader);
GCO_SLOT_COUNTS(Shader, 6, 6);
namespace ShaderOp {
using AttachDevice = gco::Slot<6, void(Shader*, ShaderEx* device)>;
using Shade = gco::Slot<7, void(Shader*, const double* rect)>;
}  // namespace ShaderOp
namespace ShaderCls {
using Factory = gco::Slot<6, Shader*(GcoClass*, ShaderSpec* spec)>;
using New = gco::Slot<7, Shader*(GcoClass*, ShaderSpec* spec)>;
}  // namespace ShaderCls
inline void ShaderAttachDevice(Shader* s, ShaderEx* d) { gco::vcall<ShaderOp::AttachDevice>(s, d); }
// rect: the clip rectangle in shading space, or null.
inline void ShaderShade(Shader* s, const double* rect) { gco::vcall<ShaderOp::Shade>(s, rect); }
// The renderer of the ShaderSpec's ShadingType (one use); a type outside 1..7
// raises rangecheck.
Shader* Shader_New(ShaderSpec* spec);
// The base constructor, for renderer constructors that extend it.
Shader* Shader_Construct(GcoClass* c, ShaderSpec* spec);

// True when every component k < ncomp of colours 1..n-1 is within tol of
// component k of colour 0.
bool Shader_ColorsConverge(const double* const* colours, int32_t n, int32_t ncomp, double tol);
