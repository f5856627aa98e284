// Halftones: `PsHt` is the parsed form of a PostScript halftone dictionary
// (HalftoneTypes 1, 2, 3, 4, 5, 6, 10 and 16), made by sethalftone and kept
// in the graphics state, shared by use count between graphics-state copies.
//
// It keeps frequencies, angles, spot functions, threshold arrays and
// component names, and turns a spot function into a sampled cell or a
// threshold array (the output device does not rasterise, so nothing in the
// system needs the sampling; it is part of the interface). Spot functions
// run through ps_call. Accessors answer 0 or null for a component index out
// of range; they never raise.
#pragma once

#include <cstdint>

#include "interp/interp.h"
#include "interp/psobj.h"
#include "runtime/gco.h"

// The widest spot cell, and the most cells one sampling may visit.
constexpr int32_t kHtMaxCell = 32766;
constexpr int64_t kHtMaxSampledCells = int64_t{1} << 20;
// The most thresholds one array may hold.
constexpr int64_t kHtMaxThresholds = int64_t{1} << 26;

struct PsHt;

struct PsHt {
  using Super = Generic;
  Generic super;
  InterpContext* context;
  uint32_t type;
  uint32_t width, height;   // threshold array (types 3, 6, 10, 16) or spot cell (type 1)
  double angle;             // degrees (type 1); radians (type 10)
  double frequency;         // lines per inch (types 1 and 10)
  PsObject spot;            // SpotFunction (type 1)
  PsObject dict;            // the halftone dictionary
  uint8_t* thresholds;      // owned (types 3, 6, 10, 16)
  int64_t thresholdBytes;   // their size (type 16: both rectangles, two bytes each)
  char* name;               // owned component name (default "Gray")
  double compFrequency[4];  // type 2: Red, Green, Blue, Gray
  double compAngle[4];
  PsObject compSpot[4];
  uint32_t compWidth[4];    // types 2 (cells) and 4 (threshold arrays)
  uint32_t compHeight[4];
  uint8_t* compThresholds[4];
  int64_t compThresholdBytes[4];
  char* compName[4];
  int32_t nSub;             // type 5
  PsHt** subs;
  char* halftoneName;       // HalftoneName, when present and not empty
  int32_t xsquare, ysquare;  // type 10
  int32_t width2, height2;   // type 16
};
GCO_DECLARE_CLASS(PsHt);
GCO_SLOT_COUNTS(PsHt, 18, 5);

namespace PsHtOp {
using GetDict = gco::Slot<6, const PsObject*(PsHt*)>;
using SetComponentName = gco::Slot<7, void(PsHt*, int32_t i, const char* text, int32_t length)>;
using GetComponentName = gco::Slot<8, const char*(PsHt*, int32_t i)>;
using GetNComponents = gco::Slot<9, int32_t(PsHt*)>;
using GetAngle = gco::Slot<10, double(PsHt*, int32_t i)>;
using GetFrequency = gco::Slot<11, double(PsHt*, int32_t i)>;
using SpotValue = gco::Slot<12, double(PsHt*, int32_t i, double x, double y)>;
using GetThresholds = gco::Slot<13, const uint8_t*(PsHt*, int32_t i)>;
using GetWidth = gco::Slot<14, uint32_t(PsHt*, int32_t i)>;
using GetHeight = gco::Slot<15, uint32_t(PsHt*, int32_t i)>;
using GetType = gco::Slot<16, uint32_t(PsHt*)>;
// An n x n cell (rt_free it) of spot values as bytes.
using SampleSpot = gco::Slot<17, uint8_t*(PsHt*, int32_t i, int32_t* width, int32_t* height)>;
// An n x n threshold array (rt_free it) ranking the cells by spot value.
using BuildThresholds = gco::Slot<18, uint8_t*(PsHt*, int32_t i, int32_t* width, int32_t* height)>;
using GetComponent = gco::Slot<19, PsHt*(PsHt*, int32_t i)>;
}  // namespace PsHtOp
namespace PsHtCls {
using New = gco::Slot<6, PsHt*(GcoClass*, const PsObject* dict, InterpContext* context)>;
}

// The halftone of a dictionary (one use). Errors: a null object is
// unregistered; not a dictionary, a HalftoneType missing or outside
// 1, 2, 3, 4, 5, 6, 10, 16, a required key missing or of the wrong type:
// typecheck; Frequency not above 0, a size below 1 or a thresholds string
// shorter than its array: rangecheck; a cell wider than kHtMaxCell or an
// array past kHtMaxThresholds: limitcheck; a thresholds file ending early:
// ioerror.
inline PsHt* PsHtNew(const PsObject* dict, InterpContext* context) {
  return gco::ccall<PsHtCls::New>(PsHtBind(), dict, context);
}
inline const PsObject* PsHtGetDict(PsHt* h) { return gco::vcall<PsHtOp::GetDict>(h); }
inline void PsHtSetComponentName(PsHt* h, int32_t i, const char* text, int32_t length) {
  gco::vcall<PsHtOp::SetComponentName>(h, i, text, length);
}
inline const char* PsHtGetComponentName(PsHt* h, int32_t i) {
  return gco::vcall<PsHtOp::GetComponentName>(h, i);
}
inline int32_t PsHtGetNComponents(PsHt* h) { return gco::vcall<PsHtOp::GetNComponents>(h); }
inline double PsHtGetAngle(PsHt* h, int32_t i) { return gco::vcall<PsHtOp::GetAngle>(h, i); }
inline double PsHtGetFrequency(PsHt* h, int32_t i) { return gco::vcall<PsHtOp::GetFrequency>(h, i); }
// Runs the spot function of component i at (x, y): rangecheck for i out of
// range, typecheck when the component has no spot function.
inline double PsHtSpotValue(PsHt* h, int32_t i, double x, double y) {
  return gco::vcall<PsHtOp::SpotValue>(h, i, x, y);
}
inline const uint8_t* PsHtGetThresholds(PsHt* h, int32_t i) {
  return gco::vcall<PsHtOp::GetThresholds>(h, i);
}
inline uint32_t PsHtGetWidth(PsHt* h, int32_t i) { return gco::vcall<PsHtOp::GetWidth>(h, i); }
inline uint32_t PsHtGetHeight(PsHt* h, int32_t i) { return gco::vcall<PsHtOp::GetHeight>(h, i); }
inline uint32_t PsHtGetType(PsHt* h) { return gco::vcall<PsHtOp::GetType>(h); }
inline uint8_t* PsHtSampleSpot(PsHt* h, int32_t i, int32_t* w, int32_t* hgt) {
  return gco::vcall<PsHtOp::SampleSpot>(h, i, w, hgt);
}
inline uint8_t* PsHtBuildThresholds(PsHt* h, int32_t i, int32_t* w, int32_t* hgt) {
  return gco::vcall<PsHtOp::BuildThresholds>(h, i, w, hgt);
}
inline PsHt* PsHtGetComponent(PsHt* h, int32_t i) { return gco::vcall<PsHtOp::GetComponent>(h, i); }
