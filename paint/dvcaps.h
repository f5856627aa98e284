// Device capabilities: the capability file "dvrdef.dat" and the device
// set-up of start-up.
//
// The capability block (interp/devcaps.h) is filled in two steps: from the
// capability file, a text file of positional lines, then by the device,
// which receives the block with DV_OPEN and may change any word. The file
// is a data file of the library, installed beside it; it is looked for in
// the current directory and the search path, then in the directory of the
// library's own file. When it is missing or malformed the built-in values
// (the same as the shipped file's) are used, with a warning.
//
// File format, one field a line:
// - lines end at CR or LF (a run of CR and LF bytes ends one line); a line
//   longer than 255 bytes is cut, and the rest is read as the next line;
// - leading blanks (not tabs) are skipped; a line then empty or starting
//   with ";" is a comment and does not count;
// - the first 29 counted lines are the positional fields (dvcaps.cpp lists
//   them); only a line's first token counts (tokens end at blank or tab,
//   and only its first 79 characters are read);
// - integers are decimal; colour models are "CMYK" (4), "GRAY" (1), and
//   "RGB" or any other word (3); yes/no fields are yes when the line starts
//   with "Y" or "y";
// - field 5, a count n: n >= 1 is followed by n palette lines of up to
//   four integers (components of entries 0, 1, ...); n <= 0 announces a
//   palette of -n entries the device takes by download;
// - field 9 is the box "x0 y0 x1 y1", starting from 0 0 100 100;
// - every counted line after field 28 is a device font name (at most 256).
#pragma once

#include <cstdint>

#include "runtime/rt.h"
#include "interp/interp.h"

struct FFs;

// The name of the capability file.
constexpr const char kDvCapsFileName[] = "dvrdef.dat";
// Entries of the process-wide palette table that palettes read from the
// file live in.
constexpr int32_t kDvStaticPaletteSize = 256;
DevPaletteEntry* dv_static_palette();

// Zeroes the block (freeing the font names it holds) and reads the file at
// `path` into it. Answers 1 when the file cannot be opened (the block stays
// zero), else 0.
RT_EXPORT int psgxcap_(InterpContext* context, const char* path);

// What reading a capability file found.
enum DvCapsStatus : int32_t {
  kDvCapsRead = 0,       // well-formed
  kDvCapsMissing = 1,    // no such file
  kDvCapsMalformed = 2,  // read, but not a usable description
};
struct DvCapsReport {
  int32_t status;
  int32_t line;      // counted line where the fault lies (malformed), 1 = first
  char reason[96];
};

// Reads a capability file from a stream into a zeroed block (which must
// hold no font names). The block holds what was read also when the file is
// malformed: truncated (fewer than the 29 fields), an integer field whose
// token is no number, or a resolution that is not positive.
void dv_caps_read(FFs* stream, DevCaps* caps, DvCapsReport* report);
// The built-in capabilities (those of the shipped file), into a block that
// holds no font names.
void dv_caps_defaults(DevCaps* caps);
// Frees the device font names of a block and clears them.
void dv_caps_free_names(DevCaps* caps);
// Fills the context's block from a capability file's stream (null: there
// is none): its description when it is well-formed, else the built-in
// capabilities and a warning. Answers what the stream gave.
DvCapsStatus dv_caps_fill(InterpContext* context, FFs* stream);
// The same with the capability file of start-up (see above for where it
// is looked for).
DvCapsStatus dv_caps_load(InterpContext* context);
// Counts the reads of capability files (a device may read one itself while
// it opens).
uint32_t dv_caps_generation();

// The device set-up, run once by start-up after virtual memory and the
// execution engine exist: installs the device-call hooks of the lower
// layers, fills the capability block, opens the device with DV_OPEN (a
// refusal raises unregistered), completes the block (clip levels left
// negative become clip_level, a pen width of 0 becomes 1, a glyph
// resolution of 0 becomes y_dpi), makes the first graphics-state level
// current with its CTM as the default matrix, and sends the file's palette
// with DV_PALETTE to a device that draws with a downloaded palette.
// Answers 0 or raises.
int psgxini_(InterpContext* context);
