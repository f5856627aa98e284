// The single sender of device calls.
//
// Every device call of the interpreter goes through dv_send, which applies
// the rules that hold for every call:
// - the capability gate: an operation whose DevCaps gate is zero is not
//   made, and answers 1 (refused), so the sender takes its fallback or does
//   nothing; a refused mandatory call is not raised then;
// - the null device: while the graphics state's null-device flag is set,
//   DV_PAGE, DV_POLYLINE, DV_POLYGON, DV_PATTERN_FILL, DV_TEXT and
//   DV_SETCOLOR are not made and answer 0, as if the device had drawn;
// - the marks counter (InterpContext.DeclinedCalls): DV_POLYLINE,
//   DV_POLYGON and DV_PATTERN_FILL count one just before the call, whatever
//   the answer; other senders ask for counting with kDvCountDone;
// - what the device writes back is read within the record's own arrays:
//   point counts of glyph requests within 1,024 (the sign, a unit flag,
//   kept), mapped-text code counts within 512, and after DV_OPEN the
//   capability block's counts within its tables (a negative count is 0);
// - answers: only the low 32 bits count; 0 done or accepted, non-zero
//   refused. A mandatory call (kDvMandatory) that the device refuses raises
//   unregistered.
// The graphics state the device sees is the context's current one; the
// output device object swings it to its snapshot around its own calls.
#pragma once

#include <cstdint>

#include "interp/interp.h"
#include "paint/dvrec.h"

// Flags of one call: what this sender asks beyond the operation's rules.
constexpr uint32_t kDvMandatory = 0x1;   // a non-zero answer raises unregistered
constexpr uint32_t kDvUngated = 0x2;     // made whatever the gate (the caller's direct calls)
constexpr uint32_t kDvCountDone = 0x4;   // only an answer of 0 counts one mark (output device,
                                         // text and glyph senders), after the call
constexpr uint32_t kDvNoCount = 0x8;     // no mark, also for the drawing calls
constexpr uint32_t kDvNoNullRule = 0x10; // made under the null device too

// Sends one call; `gateArg` is the ShadingType for DV_SHADING. Answers the
// device's answer, 0 for a call the null device swallowed, 1 for a call
// its gate kept back.
int32_t dv_send(InterpContext* context, int32_t op, void* record, uint32_t flags = 0,
                uint32_t gateArg = 0);

// True when the operation's gate lets it through (operations without a
// gate, and numbers outside 0 .. 44, always).
bool dv_gate_open(const InterpContext* context, int32_t op, uint32_t gateArg = 0);
// True while the null device is in force.
bool dv_null_device(const InterpContext* context);

// The contours of a glyph outline a device answered: a move-to closes the
// current contour and starts a new one, so the points before the first
// move-to (possibly none) form the first. Fills counts[] with at most
// kDvGlyphContours contours; the points of further contours are dropped.
// Answers the contour count; *used receives the points kept. n is first
// clamped to 0 .. kDvGlyphPoints.
int32_t dv_glyph_contours(const uint8_t* types, int32_t n, uint32_t counts[kDvGlyphContours],
                          int32_t* used);

// The hooks the device set-up installs for the layers below (interp/psdevice.h).
int32_t dv_send_hook(InterpContext* context, int32_t op, void* record);
void dv_comment_hook(InterpContext* context, const char* line, int64_t length);
