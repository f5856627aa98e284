// The trace device: a device procedure that writes one line per device
// call (the operation's name and its decoded record) and answers like a
// device with a chosen capability profile. zmurun --trace runs jobs on it;
// tests compare its lines. The README describes the line format.
//
// The trace device is process-wide: one traced job at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "interp/interp.h"

// A capability profile: words of the capability block that the trace
// device sets while it opens, over what the capability file gave.
struct DvCapsSetting {
  int32_t field;  // index in the table of settable words
  double value;
};
constexpr int32_t kDvMaxCapsSettings = 128;
struct DvTraceProfile {
  int32_t count;
  DvCapsSetting items[kDvMaxCapsSettings];
};

// The named profiles: "file" (the capability file's values as they are),
// "native" (the device draws every kind of line, fill, curve and clip
// natively and takes every optional call it can answer), "polygons" (only
// polygons: lines become outlines, no curves, no optional calls) and
// "noclip" (as native, but the device does not clip). False for another name.
bool dv_trace_profile(const char* name, DvTraceProfile* out);
// Reads a profile from the text of a capabilities file: one setting a line,
// "NAME VALUE" with NAME a word of the capability block (as in
// interp/devcaps.h) and VALUE a decimal or 0x hexadecimal number, or
// "profile NAME" to start from a named profile; "#" or ";" begins a
// comment. Answers 0, or the number of the first line it cannot read (its
// reason in `why`).
int32_t dv_trace_profile_read(const char* text, size_t length, DvTraceProfile* out, char* why,
                              size_t whySize);
// Applies a profile to a capability block.
void dv_trace_apply(const DvTraceProfile* profile, DevCaps* caps);

// Receives each line of the trace, without its line end.
using DvTraceWrite = void (*)(void* argument, const char* line, size_t length);

// Makes the trace device answer with the profile and write its lines
// through `write` until dv_trace_stop.
void dv_trace_start(const DvTraceProfile* profile, DvTraceWrite write, void* argument);
void dv_trace_stop();
// The device procedure of the trace device.
int32_t dv_trace_device(int32_t op, void* record, InterpContext* context);
// Writes the trace line of one call through `write` (as the trace device
// does before it answers).
void dv_trace_format(const InterpContext* context, int32_t op, const void* record,
                     DvTraceWrite write, void* argument);
