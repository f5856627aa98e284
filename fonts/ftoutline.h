// Two small owners over the rasteriser's records: FtOutline, a glyph
// outline built from contour counts, points and curve flags that can be
// moved, transformed and rendered, and FtGrayMap, the 1-bit or 8-bit
// pixel map it renders into, with rows padded to a chosen multiple of
// bytes.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cstdint>

#include "runtime/gco.h"

struct FtGrayMap {
  using Super = Generic;
  Generic super;
  FT_Bitmap bitmap;   // the buffer is owned
  uint32_t size;      // buffer bytes
};
GCO_DECLARE_CLASS(FtGrayMap);
GCO_SLOT_COUNTS(FtGrayMap, 10, 5);

namespace FtGrayMapOp {
using Clear = gco::Slot<6, void(FtGrayMap*)>;
using Invert = gco::Slot<7, void(FtGrayMap*)>;
using Row = gco::Slot<8, uint8_t*(FtGrayMap*, int32_t r)>;
using Bitmap = gco::Slot<9, FT_Bitmap*(FtGrayMap*)>;
using Pitch = gco::Slot<10, int32_t(FtGrayMap*)>;
using Size = gco::Slot<11, uint32_t(FtGrayMap*)>;
}  // namespace FtGrayMapOp
namespace FtGrayMapCls {
using New = gco::Slot<6, FtGrayMap*(GcoClass*, int32_t width, int32_t rows, int32_t grays,
                                     int32_t alignment)>;
}  // namespace FtGrayMapCls

inline void FtGrayMapClear(FtGrayMap* m) { gco::vcall<FtGrayMapOp::Clear>(m); }
inline void FtGrayMapInvert(FtGrayMap* m) { gco::vcall<FtGrayMapOp::Invert>(m); }
// The address of row r, 0 <= r < rows.
inline uint8_t* FtGrayMapRow(FtGrayMap* m, int32_t r) { return gco::vcall<FtGrayMapOp::Row>(m, r); }
inline FT_Bitmap* FtGrayMapBitmap(FtGrayMap* m) { return gco::vcall<FtGrayMapOp::Bitmap>(m); }
inline int32_t FtGrayMapPitch(FtGrayMap* m) { return gco::vcall<FtGrayMapOp::Pitch>(m); }
inline uint32_t FtGrayMapSize(FtGrayMap* m) { return gco::vcall<FtGrayMapOp::Size>(m); }
// A cleared map: grays below 3 give 1 bit a pixel, else 4, 16 or 256 gray
// levels; rows padded to a multiple of alignment bytes (when above 1).
// Null when the size is negative or beyond the caps.
inline FtGrayMap* FtGrayMapNew(int32_t width, int32_t rows, int32_t grays, int32_t alignment) {
  return gco::ccall<FtGrayMapCls::New>(FtGrayMapBind(), width, rows, grays, alignment);
}

struct FtOutline {
  using Super = Generic;
  Generic super;
  FT_Outline outline;
  uint32_t error;     // of the last render
};
GCO_DECLARE_CLASS(FtOutline);
GCO_SLOT_COUNTS(FtOutline, 8, 5);

namespace FtOutlineOp {
using Translate = gco::Slot<6, void(FtOutline*, int32_t dx, int32_t dy)>;
using Transform = gco::Slot<7, void(FtOutline*, double xx, double xy, double yx, double yy)>;
using BBox = gco::Slot<8, void(FtOutline*, int32_t out[4])>;
using Render = gco::Slot<9, int32_t(FtOutline*, FtGrayMap* map)>;
}  // namespace FtOutlineOp
namespace FtOutlineCls {
using New = gco::Slot<6, FtOutline*(GcoClass*, int32_t contours, const uint32_t* counts,
                                     const int32_t* points, const uint32_t* flags)>;
}  // namespace FtOutlineCls

// Moves by 26.6 offsets.
inline void FtOutlineTranslate(FtOutline* o, int32_t dx, int32_t dy) {
  gco::vcall<FtOutlineOp::Translate>(o, dx, dy);
}
inline void FtOutlineTransform(FtOutline* o, double xx, double xy, double yx, double yy) {
  gco::vcall<FtOutlineOp::Transform>(o, xx, xy, yx, yy);
}
// xMin, yMin, xMax, yMax.
inline void FtOutlineBBox(FtOutline* o, int32_t out[4]) { gco::vcall<FtOutlineOp::BBox>(o, out); }
// Renders into the map; the rasteriser's error code (0 on success).
inline int32_t FtOutlineRender(FtOutline* o, FtGrayMap* m) {
  return gco::vcall<FtOutlineOp::Render>(o, m);
}
// An outline of contours (counts points each) of 26.6 point pairs; a
// non-zero flag makes a point a cubic control point. Contours without
// points are left out. Null when the counts exceed what the rasteriser
// holds or it fails.
inline FtOutline* FtOutlineNew(int32_t contours, const uint32_t* counts, const int32_t* points,
                               const uint32_t* flags) {
  return gco::ccall<FtOutlineCls::New>(FtOutlineBind(), contours, counts, points, flags);
}
