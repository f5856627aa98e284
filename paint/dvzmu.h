// The interpreter's output device: `DvZmu`, an implementation of the
// abstract device Dv that turns every drawing request into device calls to
// the context's device procedure.
//
// Two users reach it. The image operators make one per image, set its
// fill colour, alpha, overprint words and cell callback and call
// Dv.DrawImage (the image path, dvzmu_image.cpp). The document set-up may
// make one as the device of a renderer, behind a clipper; its fill,
// stroke, clip, page, shading, group, soft-mask and extension slots serve
// any caller of a Dv. The text and glyph slots keep the Dv base behaviour
// here: the font layer's subclass DvZmuText (fonts/dvzmu_text.h) draws
// device text, since it needs the character maps of that layer.
//
// Every call the object makes with a colour goes through DvZmu_Call: the
// device sees a snapshot of the current graphics state whose colour,
// overprint words, blend mode and alphas are the object's, not the live
// state's; the live state is current again when the call returns (also
// when it raises). Page, clip, extension-23/24/28/29, xyshow and soft-mask
// free calls go to the device directly, without snapshot or marks.
#pragma once

#include <cstdint>

#include "device/dv.h"
#include "image/image.h"
#include "interp/interp.h"
#include "paint/dvrec.h"
#include "text/fnt.h"

struct DvZmu {
  using Super = Dv;
  Dv super;
  InterpContext* context;
  double deviceFontMatrix[6];
  uint32_t deviceFontUsable;
  uint32_t deviceFontSymbolKind;
  int32_t deviceFontUnicodeKind;
  uint32_t spare0;
  ImageSource* currentImage;    // valid inside Dv.DrawImage only
  ImageSource* currentMask;
  uint32_t imageColourKind;     // ClrKind of the image drawn (3 without one)
  uint32_t imageIndexed;
  uint32_t strokeOverprint;
  uint32_t fillOverprint;
  uint32_t overprintMode;
  int32_t charEmNesting;        // open glyph brackets (the font layer's slots)
  uint32_t patternFillGuard;    // a DV_PATTERN_FILL of this object is in progress
  int32_t resizerBytes;         // "ImageResizerMaxMB" x 1 MiB (saturating)
  int32_t resizerMinWH;         // "ImageResizerMinWH"
  int32_t resizerOversample;    // "ImageResizerMaxOversample" (0 off)
  int32_t resizerResolution;    // "ImageResizerMaxResolution" (0 off)
  uint32_t unicodeDingbats;     // "UnicodeDingbats"
  uint32_t grabIccJpeg;         // "GrabIccJpeg"
  // The text and glyph slots (the font layer's subclass, fonts/dvzmu_text.h):
  // the outline a glyph request answers and its work buffers (made by the
  // first request, freed by the finalizer), the open glyph bracket with its
  // Unicode text, and the switch of writing direction around one glyph.
  FntOutline glyphOutline;
  int32_t (*glyphPoints)[2];    // kDvGlyphPoints pairs
  uint8_t* glyphTypes;          // kDvGlyphPoints
  uint32_t* glyphTags;          // kDvGlyphPoints
  uint32_t* glyphCounts;        // kDvGlyphContours
  uint32_t charEmCode;          // code of the outermost open bracket
  uint32_t verticalSwitch;
  DevCharEmRecord charEmRecord;
  uint16_t charEmText[16];
};
GCO_DECLARE_CLASS(DvZmu);
GCO_SLOT_COUNTS(DvZmu, 57, 5);
namespace DvZmuCls {
using New = gco::Slot<6, DvZmu*(GcoClass*, ::DeviceProc proc, InterpContext* context)>;
}
// A new output device (one use) over the context's device procedure; proc,
// when not null, is stored into the context first.
inline DvZmu* DvZmuNew(InterpContext* context, ::DeviceProc proc = nullptr) {
  return gco::ccall<DvZmuCls::New>(DvZmuBind(), proc, context);
}
inline Dv* DvZmuAsDv(DvZmu* d) { return gco::Up<Dv>(d); }

// The handle of a soft mask the device keeps: dropping the last use sends
// DV_SOFTMASK_FREE with the handle.
struct DvZmuSoftMask {
  using Super = Generic;
  Generic super;
  InterpContext* context;
  uint64_t handle;
};
GCO_DECLARE_CLASS(DvZmuSoftMask);
GCO_SLOT_COUNTS(DvZmuSoftMask, 4, 5);
namespace DvZmuSoftMaskCls {
using New = gco::Slot<6, DvZmuSoftMask*(GcoClass*, InterpContext* context, uint64_t handle)>;
}
inline DvZmuSoftMask* DvZmuSoftMaskNew(InterpContext* context, uint64_t handle) {
  return gco::ccall<DvZmuSoftMaskCls::New>(DvZmuSoftMaskBind(), context, handle);
}

// The senders of every slot: a call on the snapshot (with the given colour
// and overprint word); DvZmu_Send with the fill colour and fill overprint.
uint32_t DvZmu_Call(DvZmu* self, int32_t op, void* record, Clr* colour, uint32_t overprint);
uint32_t DvZmu_Send(DvZmu* self, int32_t op, void* record);
// A colour in the device's native model (no transfer, no palette index):
// left unchanged without a colour.
void DvZmu_NativeColor(DvZmu* self, Clr* colour, NativeColor* out);
// Colour family of a colour: 1 gray (and CalGray), 3 RGB (and CalRGB), the
// base's family for Indexed, another kind unchanged, 3 for none.
uint32_t DvZmu_ColorFamily(Clr* colour);

// The shading layer's view of a shading (type 1..7 and its matrix), which
// it installs at start-up; without it every shading is emulated.
using DvShaderInfo = int32_t (*)(ShaderSpec* spec, double matrix[6]);
void dvzmu_set_shader_info(DvShaderInfo info);

// ----- the image path (dvzmu_image.cpp) -------------------------------------------------------

// Crops a source to what of it a box shows (device corners in and out):
// the source itself, a crop over it (taking over the use), or null when
// nothing is visible (the source released).
ImageSource* DvZmu_CropImage(ImageSource* source, double corners[8], const double box[4],
                             double marginX, double marginY);
void DvZmu_DrawImage(DvZmu* self, ImageSource* source, const double* corners);
void DvZmu_DrawGlyphBitmap(DvZmu* self, const DvBitmap* bitmap, const double* origin,
                           const double* size);
// The target size of the reduction of a W0 x H0 image to the device
// (width and height in and out); corners as for Dv.DrawImage.
void DvZmu_ReduceSize(DvZmu* self, const ImageInfo* info, const double* corners, int32_t* width,
                      int32_t* height);
