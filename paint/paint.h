// The painting cores: clip, fill, stroke and colour output. Every drawing
// leaves through the single sender (paint/dvsend.h) after the clip was
// brought up to date (psclipflush_).
#pragma once

#include <cstdint>

#include "geometry/pth.h"
#include "interp/gstate.h"
#include "interp/interp.h"
#include "paint/dvrec.h"

// ----- clip ----------------------------------------------------------------------------------

// Clip kinds of pscliptype_.
constexpr int32_t kClipNone = 0;     // nothing is clipped
constexpr int32_t kClipSimple = 1;   // a rectangle or empty region, or any clip in path mode
constexpr int32_t kClipComplex = 2;  // a complex region

// Marks the clip changed: the next drawing sends it again.
int32_t pssetclip_(InterpContext* context, GStateRecord* record);
// initclip of a record: the device's page box, or nothing clipped.
int32_t psclpini_(InterpContext* context, GStateRecord* record);
// clip (rule 0) and eoclip (rule 1) with the current path.
int32_t psclip_(InterpContext* context, uint32_t rule);
int32_t pscliptype_(InterpContext* context);
// clippath: the current path becomes the clip's outline.
void psclippath_(InterpContext* context);
// Sends a clip record unless it equals the last one sent (checksum and
// bytes); a page boundary forgets the last one.
void psclipdevice_(InterpContext* context, const DevClipRecord* record);
// Brings the device's clip up to date before a drawing.
void psclipflush_(InterpContext* context);
// Forgets the last clip sent (DV_PAGE: the device starts the page unclipped).
void psclipforget_(InterpContext* context);

// ----- colour output ---------------------------------------------------------------------------

// The native colour for a purpose (0 fill, 1 stroke, 2 image, 3 text):
// false when the colour paints nothing.
bool psnatcolor(InterpContext* context, uint16_t out[32], int32_t purpose);
inline bool psnatfillcolor(InterpContext* c, uint16_t out[32]) { return psnatcolor(c, out, 0); }
inline bool psnatstrokecolor(InterpContext* c, uint16_t out[32]) { return psnatcolor(c, out, 1); }
// The palette index of 0..255 components.
int32_t psgetclrindex_(InterpContext* context, const uint16_t* color);
// Installs four transfer procedures (null: identity) and builds the tables.
void pstransinst(InterpContext* context, const PsObject procs[4]);
void pstransfer_(InterpContext* context, int32_t channel, float* value);
void pshsb2rgb(float* h, float* s, float* b);
void psrgb2hsb(float* r, float* g, float* b);
// Generates the palette of a device that takes a downloaded one (into
// DevCaps.palette and palette_size, and the current record's cube, side and
// ramp).
void psclrtable_(InterpContext* context);
// Shut-down: frees the painting layer's memory of the job (the last clip
// record's copy, a generated palette).
void ps_paint_fin(InterpContext* context);

// ----- fill and stroke ------------------------------------------------------------------------

// Fills a path (rule 0 non-zero, 1 even-odd); the current path is emptied
// when it is the one filled.
void psfill_(InterpContext* context, uint32_t rule, Pth* path);
// Strokes the current path.
void psstroke_(InterpContext* context);
// strokepath: the current path becomes the outline of its stroke.
void psstrokepath_(InterpContext* context);
// Sends a line record, cut by the clip in software when the device cannot.
void psline_(InterpContext* context, DevLineRecord* record);

// ----- soft mask -----------------------------------------------------------------------------

// Makes the graphics state's soft mask current on the device.
void ps_setsoftmask(InterpContext* context);

// The CTM's length of a user-space length w: |(w, w)| through the CTM
// without translation.
double gx_transformed_length(const float ctm[6], double w);
