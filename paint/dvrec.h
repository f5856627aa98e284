// The device calls: operation numbers and the record of every call.
//
// A device call is one numbered operation with one argument record, handed
// to the host's device procedure (InterpContext.host.DeviceProc). The
// records cross that boundary and the host reads them by offset, so each
// layout is fixed byte for byte and checked below. Conventions of every
// record:
// - offsets from the start of the record, little-endian words, 8-byte
//   pointers; pad bytes carry no meaning (senders value-initialise every
//   record, so pad bytes are zero: they enter clip checksums and traces);
// - every pointer inside a record is valid only during the call;
// - the device writes only the fields named as answers (DevCaps through
//   DevOpenRecord, DevFontRequest on check, DevGlyphRequest, DevTextRecord
//   x and y, DevMapTextRecord codes, flag word 0 of DV_EXT23, the handle of
//   DV_SOFTMASK_END); the sending helper (paint/dvsend.h) clamps what it
//   reads back to the record's own arrays.
// Answers: 0 done or accepted, non-zero refused or failed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "interp/interp.h"
#include "input/psfile.h"  // DV_RUN_BEGIN and DV_RUN_END, which the file layer sends

struct Pth;
struct Clr;
struct Fnt;

// ----- operation numbers -----------------------------------------------------------------

constexpr int32_t DV_OPEN = 0;
constexpr int32_t DV_PAGE = 1;
constexpr int32_t DV_CLOSE = 2;
constexpr int32_t DV_PALETTE = 3;
constexpr int32_t DV_CLIP = 4;
constexpr int32_t DV_POLYLINE = 5;
constexpr int32_t DV_POLYGON = 6;
constexpr int32_t DV_FONT = 7;
constexpr int32_t DV_TEXT = 8;
constexpr int32_t DV_GLYPH = 9;
constexpr int32_t DV_MAPTEXT = 10;
constexpr int32_t DV_TEXTINFO = 11;
constexpr int32_t DV_IMAGE_BEGIN = 12;
constexpr int32_t DV_IMAGE_END = 13;
constexpr int32_t DV_IMAGE_ROW = 14;
constexpr int32_t DV_SETCOLOR = 15;
constexpr int32_t DV_GLYPHBITMAP = 16;
constexpr int32_t DV_IMAGE_ENCODED = 17;
constexpr int32_t DV_IMAGE_WHOLE = 18;
constexpr int32_t DV_FONT_OWN = 19;
constexpr int32_t DV_CHAR_BEGIN = 20;
constexpr int32_t DV_CHAR_END = 21;
constexpr int32_t DV_SHADING = 22;
constexpr int32_t DV_EXT23 = 23;
constexpr int32_t DV_EXT24 = 24;
constexpr int32_t DV_COMMENT = 25;
constexpr int32_t DV_XYSHOW_BEGIN = 26;
constexpr int32_t DV_XYSHOW_END = 27;
constexpr int32_t DV_EXT28 = 28;
constexpr int32_t DV_EXT29 = 29;
constexpr int32_t DV_PDFMARK = 30;
static_assert(DV_RUN_BEGIN == 31 && DV_RUN_END == 32);
constexpr int32_t DV_GSTATE = 33;
constexpr int32_t DV_GROUP_BEGIN = 34;
constexpr int32_t DV_GROUP_END = 35;
constexpr int32_t DV_SOFTMASK_BEGIN = 36;
constexpr int32_t DV_SOFTMASK_END = 37;
constexpr int32_t DV_SOFTMASK_SET = 38;
constexpr int32_t DV_SOFTMASK_FREE = 39;
constexpr int32_t DV_PATTERN_FILL = 40;
constexpr int32_t DV_EXT41 = 41;
constexpr int32_t DV_EXT42 = 42;
constexpr int32_t DV_EXT43 = 43;
constexpr int32_t DV_EXT44 = 44;
// Operations 0 .. kDvOpCount - 1 have a meaning.
constexpr int32_t kDvOpCount = 45;

// The name of an operation ("DV_POLYGON"), or null outside 0 .. 44.
const char* dv_opname(int32_t op);

// ----- shared element types ----------------------------------------------------------------

// Point types of the point-type arrays.
constexpr uint8_t kDvMoveTo = 0;
constexpr uint8_t kDvLineTo = 1;
constexpr uint8_t kDvCurveTo = 2;  // three in a row: two control points and the end point
constexpr uint8_t kDvClose = 3;    // treated as a line to

// A colour in the device's native model: c[0] gray, c[0..2] RGB or c[0..3]
// CMYK, each 0..255 (0..65535 with DevCaps.wide_components); a palette
// index in c[0] when the device takes no intensities.
struct NativeColor {
  uint16_t c[32];
};
static_assert(sizeof(NativeColor) == 64);

// ----- pages, palette, clips, lines, polygons, shadings ------------------------------------

struct DevOpenRecord {  // DV_OPEN
  DevCaps* caps;        // the device reads and writes through it
};
static_assert(sizeof(DevOpenRecord) == 8);

struct DevPageRecord {  // DV_PAGE
  uint32_t output;      // 1 emit the finished page, 0 start a new page (erase)
  int32_t copies;
  int32_t width;        // page size in device units, or 0
  int32_t height;
};
static_assert(sizeof(DevPageRecord) == 16);
static_assert(offsetof(DevPageRecord, copies) == 4);
static_assert(offsetof(DevPageRecord, width) == 8);
static_assert(offsetof(DevPageRecord, height) == 12);

struct DevPaletteRecord {  // DV_PALETTE
  int32_t count;
  uint32_t pad4;
  DevPaletteEntry* entries;  // 64 bytes apart, components in the first four u16
};
static_assert(sizeof(DevPaletteRecord) == 16);
static_assert(offsetof(DevPaletteRecord, entries) == 8);

struct DevClipEntry {
  uint32_t kind;  // 0 rectangle, 1 path
  uint32_t rule;  // 0 non-zero winding, 1 even-odd (path entries)
  int32_t x0, y0, x1, y1;  // rectangle: minimum and maximum corners
  uint32_t first;          // first point in the record's shared arrays
  uint32_t count;          // the entry's points
};
static_assert(sizeof(DevClipEntry) == 32);
static_assert(offsetof(DevClipEntry, rule) == 4);
static_assert(offsetof(DevClipEntry, x0) == 8);
static_assert(offsetof(DevClipEntry, y0) == 12);
static_assert(offsetof(DevClipEntry, x1) == 16);
static_assert(offsetof(DevClipEntry, y1) == 20);
static_assert(offsetof(DevClipEntry, first) == 24);
static_assert(offsetof(DevClipEntry, count) == 28);

struct DevClipRecord {  // DV_CLIP; all counts 0 cancels device clipping
  uint32_t n_clips;
  uint32_t pad4;
  DevClipEntry* clips;
  uint32_t n_points;     // points of all entries
  uint32_t pad20;
  int32_t (*points)[2];  // shared by all entries
  uint8_t* types;
  uint32_t n_paths;      // clip paths (clip level 3 and above; 1 otherwise)
  uint32_t pad44;
  Pth** paths;
  uint32_t* rules;       // fill rule of each path: 0 non-zero, 1 even-odd
};
static_assert(sizeof(DevClipRecord) == 64);
static_assert(offsetof(DevClipRecord, clips) == 8);
static_assert(offsetof(DevClipRecord, n_points) == 16);
static_assert(offsetof(DevClipRecord, points) == 24);
static_assert(offsetof(DevClipRecord, types) == 32);
static_assert(offsetof(DevClipRecord, n_paths) == 40);
static_assert(offsetof(DevClipRecord, paths) == 48);
static_assert(offsetof(DevClipRecord, rules) == 56);

// Most dash entries a line record carries.
constexpr int32_t kDvMaxDashes = 16;

struct DevLineRecord {  // DV_POLYLINE
  int32_t width;        // pen width in device units, at least 1
  float width_f;        // the same unrounded
  int32_t n_dashes;     // dash entries the device applies; 0 none
  float dashes[kDvMaxDashes];
  float dash_offset;
  uint32_t cap;         // 0 butt, 1 round, 2 square
  uint32_t join;        // 0 miter, 1 round, 2 bevel
  float miter_limit;
  NativeColor color;
  float alpha;
  int32_t n_points;
  uint32_t pad164;
  int32_t (*points)[2];
  uint8_t* types;
  Pth* path;            // the path the points came from, or null
};
static_assert(sizeof(DevLineRecord) == 192);
static_assert(offsetof(DevLineRecord, width_f) == 4);
static_assert(offsetof(DevLineRecord, n_dashes) == 8);
static_assert(offsetof(DevLineRecord, dashes) == 12);
static_assert(offsetof(DevLineRecord, dash_offset) == 76);
static_assert(offsetof(DevLineRecord, cap) == 80);
static_assert(offsetof(DevLineRecord, join) == 84);
static_assert(offsetof(DevLineRecord, miter_limit) == 88);
static_assert(offsetof(DevLineRecord, color) == 92);
static_assert(offsetof(DevLineRecord, alpha) == 156);
static_assert(offsetof(DevLineRecord, n_points) == 160);
static_assert(offsetof(DevLineRecord, points) == 168);
static_assert(offsetof(DevLineRecord, types) == 176);
static_assert(offsetof(DevLineRecord, path) == 184);

struct DevPolygonRecord {  // DV_POLYGON
  uint32_t even_odd;       // 0 non-zero winding, else even-odd
  NativeColor color;
  float alpha;
  int32_t n_points;
  uint32_t pad76;
  int32_t (*points)[2];    // several subpaths, each starting with a move-to
  uint8_t* types;
  uint32_t shading_emulation;  // non-zero while a shading is reduced to flat fills
  uint32_t pad100;
  Pth* path;               // the path, or null for derived polygons
};
static_assert(sizeof(DevPolygonRecord) == 112);
static_assert(offsetof(DevPolygonRecord, color) == 4);
static_assert(offsetof(DevPolygonRecord, alpha) == 68);
static_assert(offsetof(DevPolygonRecord, n_points) == 72);
static_assert(offsetof(DevPolygonRecord, points) == 80);
static_assert(offsetof(DevPolygonRecord, types) == 88);
static_assert(offsetof(DevPolygonRecord, shading_emulation) == 96);
static_assert(offsetof(DevPolygonRecord, path) == 104);

struct DevPatternFillRecord {  // DV_PATTERN_FILL
  DevPolygonRecord area;
  Clr* pattern;                // the pattern colour to paint into the polygon
};
static_assert(sizeof(DevPatternFillRecord) == 120);
static_assert(offsetof(DevPatternFillRecord, pattern) == 112);

struct DevShadingRecord {  // DV_SHADING
  DevPolygonRecord area;   // the clip area; only alpha and no points without a clip path
  uint32_t shading_type;   // 1 .. 7
  uint32_t pad116;
  void* shading;           // the shading object
  float matrix[6];
};
static_assert(sizeof(DevShadingRecord) == 152);
static_assert(offsetof(DevShadingRecord, shading_type) == 112);
static_assert(offsetof(DevShadingRecord, shading) == 120);
static_assert(offsetof(DevShadingRecord, matrix) == 128);

// ----- control records ---------------------------------------------------------------------

struct DevExt23Record {  // DV_EXT23
  uint64_t a;
  uint64_t b;
  uint32_t flags[5];     // bits 0 .. 4 of the caller's flags; the device may change flags[0]
  uint32_t pad36;
};
static_assert(sizeof(DevExt23Record) == 40);
static_assert(offsetof(DevExt23Record, b) == 8);
static_assert(offsetof(DevExt23Record, flags) == 16);

struct DevExt24Record {  // DV_EXT24
  uint64_t a;
  int32_t minus_one;     // -1
  uint32_t pad12;
};
static_assert(sizeof(DevExt24Record) == 16);
static_assert(offsetof(DevExt24Record, minus_one) == 8);

struct DevCommentRecord {  // DV_COMMENT: the comment line without its first "%"
  const char* line;
  uint32_t length;
  uint32_t pad12;
};
static_assert(sizeof(DevCommentRecord) == 16);
static_assert(offsetof(DevCommentRecord, length) == 8);

// DV_PDFMARK carries a copy of the array object built from the mark.
struct DevPdfmarkRecord {
  PsObject array;
};
static_assert(sizeof(DevPdfmarkRecord) == 16);

// DV_GSTATE kinds.
constexpr uint32_t kDvGsInit = 0;      // initgraphics
constexpr uint32_t kDvGsSet = 1;       // setgstate
constexpr uint32_t kDvGsSave = 2;      // gsave or save
constexpr uint32_t kDvGsRestore = 3;   // grestore or restore

struct DevGStateSignal {  // DV_GSTATE
  uint32_t kind;
};
static_assert(sizeof(DevGStateSignal) == 4);

// ----- transparency ------------------------------------------------------------------------

struct DevGroupRecord {  // DV_GROUP_BEGIN
  double bbox[4];        // device space
  Clr* color_base;       // a device colour base of the native model (for the call)
  uint32_t flags;        // bit 1 from the boolean just below the numbers, bit 0 the one below it
  uint32_t pad44;
};
static_assert(sizeof(DevGroupRecord) == 48);
static_assert(offsetof(DevGroupRecord, color_base) == 32);
static_assert(offsetof(DevGroupRecord, flags) == 40);

struct DevSoftMaskRecord {  // DV_SOFTMASK_BEGIN
  uint64_t first;           // the caller's first value
  double bbox[4];           // device space
  Clr* color_base;
  uint8_t transfer[256];    // or four doubles 1.0 (the backdrop) without a table
  uint64_t second;          // the caller's second value
};
static_assert(sizeof(DevSoftMaskRecord) == 312);
static_assert(offsetof(DevSoftMaskRecord, bbox) == 8);
static_assert(offsetof(DevSoftMaskRecord, color_base) == 40);
static_assert(offsetof(DevSoftMaskRecord, transfer) == 48);
static_assert(offsetof(DevSoftMaskRecord, second) == 304);

struct DevSoftMaskHandle {  // DV_SOFTMASK_END (answer), DV_SOFTMASK_SET, DV_SOFTMASK_FREE
  uint64_t handle;
  uint32_t extra;           // DV_SOFTMASK_END: a word the device may write
  uint32_t pad12;
};
static_assert(sizeof(DevSoftMaskHandle) == 16);
static_assert(offsetof(DevSoftMaskHandle, extra) == 8);

// ----- fonts, text and glyphs --------------------------------------------------------------

// DevFontRequest sub-operations.
constexpr uint32_t kDvFontQuery = 0;
constexpr uint32_t kDvFontCheck = 1;
constexpr uint32_t kDvFontSelect = 2;

struct DevFontRequest {  // DV_FONT, DV_FONT_OWN
  uint32_t subop;        // 0 query, 1 check, 2 select
  int32_t font_number;   // check: written by the device; select: the font to use
  const char* name;
  float matrix[6];       // select: text matrix; check: written by the device
  float orig_matrix[6];
  float scale_matrix[6];
  char** glyph_names;    // 256 by code, or null
  uint32_t symbol_kind;  // 0 ordinary, 1 Symbol, 2 ZapfDingbats
  uint32_t charset;
  PsDict* font_dict;
  float (*advances)[2];  // kinds 201 and above: 256 advance pairs; else null
  Fnt* font_object;
  const char* font_name;
};
static_assert(sizeof(DevFontRequest) == 136);
static_assert(offsetof(DevFontRequest, font_number) == 4);
static_assert(offsetof(DevFontRequest, name) == 8);
static_assert(offsetof(DevFontRequest, matrix) == 16);
static_assert(offsetof(DevFontRequest, orig_matrix) == 40);
static_assert(offsetof(DevFontRequest, scale_matrix) == 64);
static_assert(offsetof(DevFontRequest, glyph_names) == 88);
static_assert(offsetof(DevFontRequest, symbol_kind) == 96);
static_assert(offsetof(DevFontRequest, charset) == 100);
static_assert(offsetof(DevFontRequest, font_dict) == 104);
static_assert(offsetof(DevFontRequest, advances) == 112);
static_assert(offsetof(DevFontRequest, font_object) == 120);
static_assert(offsetof(DevFontRequest, font_name) == 128);

// Points of the buffers a glyph request hands the device, and the most
// contours the outline of one glyph may have.
constexpr int32_t kDvGlyphPoints = 1024;
constexpr int32_t kDvGlyphContours = 256;

struct DevGlyphRequest {  // DV_GLYPH
  const char* glyph_name; // or null
  uint32_t code;
  uint32_t want_outline;  // 1 outline, 0 width only
  float advance[2];       // written by the device, font units
  int32_t n_points;       // written by the device; negative: coordinates in 1/1000 em
  uint32_t pad28;
  int32_t (*points)[2];   // kDvGlyphPoints entries
  uint8_t* types;         // kDvGlyphPoints entries
};
static_assert(sizeof(DevGlyphRequest) == 48);
static_assert(offsetof(DevGlyphRequest, code) == 8);
static_assert(offsetof(DevGlyphRequest, want_outline) == 12);
static_assert(offsetof(DevGlyphRequest, advance) == 16);
static_assert(offsetof(DevGlyphRequest, n_points) == 24);
static_assert(offsetof(DevGlyphRequest, points) == 32);
static_assert(offsetof(DevGlyphRequest, types) == 40);

struct DevTextRecord {  // DV_TEXT
  const char* glyph_name;  // a glyphshow run's glyph, else null
  uint32_t n_chars;
  uint32_t pad12;
  const void* text;        // bytes, or 16-bit codes
  uint32_t n_codes;        // only with 32-bit mapped codes
  uint32_t pad28;
  const uint32_t* codes;   // 8 bytes apart
  NativeColor color;
  float alpha;
  int32_t x, y;            // start, device units (truncated); the device may write them
  int32_t end_x, end_y;
  float x_f, y_f, end_x_f, end_y_f;
  uint32_t spaced;
  float text_a[2];
  float user_a[2];
  uint32_t space_code;
  float text_c[2];
  float user_c[2];
  uint32_t render_mode;
  NativeColor stroke_color;
  float stroke_alpha;
  float line_width;
  const void* unicode;     // glyph output: u16 text; output device: per-glyph extra bytes
  uint64_t pad264;
  const double* positions; // output device: four doubles per glyph
};
static_assert(sizeof(DevTextRecord) == 280);
static_assert(offsetof(DevTextRecord, n_chars) == 8);
static_assert(offsetof(DevTextRecord, text) == 16);
static_assert(offsetof(DevTextRecord, n_codes) == 24);
static_assert(offsetof(DevTextRecord, codes) == 32);
static_assert(offsetof(DevTextRecord, color) == 40);
static_assert(offsetof(DevTextRecord, alpha) == 104);
static_assert(offsetof(DevTextRecord, x) == 108);
static_assert(offsetof(DevTextRecord, y) == 112);
static_assert(offsetof(DevTextRecord, end_x) == 116);
static_assert(offsetof(DevTextRecord, end_y) == 120);
static_assert(offsetof(DevTextRecord, x_f) == 124);
static_assert(offsetof(DevTextRecord, y_f) == 128);
static_assert(offsetof(DevTextRecord, end_x_f) == 132);
static_assert(offsetof(DevTextRecord, end_y_f) == 136);
static_assert(offsetof(DevTextRecord, spaced) == 140);
static_assert(offsetof(DevTextRecord, text_a) == 144);
static_assert(offsetof(DevTextRecord, user_a) == 152);
static_assert(offsetof(DevTextRecord, space_code) == 160);
static_assert(offsetof(DevTextRecord, text_c) == 164);
static_assert(offsetof(DevTextRecord, user_c) == 172);
static_assert(offsetof(DevTextRecord, render_mode) == 180);
static_assert(offsetof(DevTextRecord, stroke_color) == 184);
static_assert(offsetof(DevTextRecord, stroke_alpha) == 248);
static_assert(offsetof(DevTextRecord, line_width) == 252);
static_assert(offsetof(DevTextRecord, unicode) == 256);
static_assert(offsetof(DevTextRecord, positions) == 272);

// Bytes a run sent for mapping may have, and codes the device may write.
constexpr int32_t kDvMapTextMax = 512;

struct DevMapTextRecord {  // DV_MAPTEXT
  int32_t n_bytes;         // at most kDvMapTextMax
  uint32_t pad4;
  const uint8_t* text;
  uint32_t n_codes;        // written by the device
  uint32_t pad20;
  uint64_t* codes;         // kDvMapTextMax entries of 8 bytes, filled by the device
};
static_assert(sizeof(DevMapTextRecord) == 32);
static_assert(offsetof(DevMapTextRecord, text) == 8);
static_assert(offsetof(DevMapTextRecord, n_codes) == 16);
static_assert(offsetof(DevMapTextRecord, codes) == 24);

struct DevTextInfoRecord {  // DV_TEXTINFO
  const void* text;
  uint32_t count;           // bytes or Unicode units, at most 512
  int32_t box[4];
  float box_f[4];
  uint32_t pad44;
  char** glyph_names;
  uint32_t symbol_kind;
  uint32_t charset;
  NativeColor color;
  float alpha;
  uint32_t render_mode;
  NativeColor stroke_color;
  float stroke_alpha;
  float line_width;
};
static_assert(sizeof(DevTextInfoRecord) == 208);
static_assert(offsetof(DevTextInfoRecord, count) == 8);
static_assert(offsetof(DevTextInfoRecord, box) == 12);
static_assert(offsetof(DevTextInfoRecord, box_f) == 28);
static_assert(offsetof(DevTextInfoRecord, glyph_names) == 48);
static_assert(offsetof(DevTextInfoRecord, symbol_kind) == 56);
static_assert(offsetof(DevTextInfoRecord, charset) == 60);
static_assert(offsetof(DevTextInfoRecord, color) == 64);
static_assert(offsetof(DevTextInfoRecord, alpha) == 128);
static_assert(offsetof(DevTextInfoRecord, render_mode) == 132);
static_assert(offsetof(DevTextInfoRecord, stroke_color) == 136);
static_assert(offsetof(DevTextInfoRecord, stroke_alpha) == 200);
static_assert(offsetof(DevTextInfoRecord, line_width) == 204);

struct DevCharEmRecord {  // DV_CHAR_BEGIN, DV_CHAR_END
  const char* glyph_name; // glyph output: the name; output device: a 64-bit glyph identifier
  uint32_t code;
  uint32_t unicode;
  const uint16_t* unicode_text;
  uint32_t unicode_length;
  uint32_t pad28;
  double origin[2];
  double advance[2];
  double advance_length;
  NativeColor color;
  float alpha;
  uint32_t render_mode;
  NativeColor stroke_color;
  float stroke_alpha;
  float line_width;
  uint32_t has_matrix;
  uint32_t matrix_no_translation;
  double matrix[6];
};
static_assert(sizeof(DevCharEmRecord) == 272);
static_assert(offsetof(DevCharEmRecord, code) == 8);
static_assert(offsetof(DevCharEmRecord, unicode) == 12);
static_assert(offsetof(DevCharEmRecord, unicode_text) == 16);
static_assert(offsetof(DevCharEmRecord, unicode_length) == 24);
static_assert(offsetof(DevCharEmRecord, origin) == 32);
static_assert(offsetof(DevCharEmRecord, advance) == 48);
static_assert(offsetof(DevCharEmRecord, advance_length) == 64);
static_assert(offsetof(DevCharEmRecord, color) == 72);
static_assert(offsetof(DevCharEmRecord, alpha) == 136);
static_assert(offsetof(DevCharEmRecord, render_mode) == 140);
static_assert(offsetof(DevCharEmRecord, stroke_color) == 144);
static_assert(offsetof(DevCharEmRecord, stroke_alpha) == 208);
static_assert(offsetof(DevCharEmRecord, line_width) == 212);
static_assert(offsetof(DevCharEmRecord, has_matrix) == 216);
static_assert(offsetof(DevCharEmRecord, matrix_no_translation) == 220);
static_assert(offsetof(DevCharEmRecord, matrix) == 224);

// The output device's DV_CHAR_END: its caller's value, then a copy of the
// record it sent with DV_CHAR_BEGIN.
struct DevCharEndRecord {
  uint64_t value;
  DevCharEmRecord begin;
};
static_assert(sizeof(DevCharEndRecord) == 280);
static_assert(offsetof(DevCharEndRecord, begin) == 8);

// The record is 108 bytes as the device reads it; its pointer member
// aligns the struct to 8, so an explicit tail pad makes it 112.
struct DevGlyphBitmapRecord {  // DV_GLYPHBITMAP
  uint32_t width;
  uint32_t rows;
  uint32_t stride;
  uint32_t pad12;
  const uint8_t* pixels;  // 8-bit coverage, top row first
  int32_t corner[2];      // upper-left corner, device units
  int32_t size[2];        // device width and height
  NativeColor color;
  float alpha;
  uint32_t pad108;
};
static_assert(offsetof(DevGlyphBitmapRecord, rows) == 4);
static_assert(offsetof(DevGlyphBitmapRecord, stride) == 8);
static_assert(offsetof(DevGlyphBitmapRecord, pixels) == 16);
static_assert(offsetof(DevGlyphBitmapRecord, corner) == 24);
static_assert(offsetof(DevGlyphBitmapRecord, size) == 32);
static_assert(offsetof(DevGlyphBitmapRecord, color) == 40);
static_assert(offsetof(DevGlyphBitmapRecord, alpha) == 104);
static_assert(offsetof(DevGlyphBitmapRecord, alpha) + sizeof(float) == 108);
static_assert(sizeof(DevGlyphBitmapRecord) == 112);

// ----- images --------------------------------------------------------------------------------

// DevImageRecord kinds.
constexpr int32_t kDvImageColour = 1;      // colour samples
constexpr int32_t kDvImageMask = 0;        // one-bit samples painted in `color`
constexpr int32_t kDvImageBlackWhite = -1; // one-bit samples, 0 black and 1 white

struct DevImageRecord {  // DV_IMAGE_BEGIN, DV_IMAGE_WHOLE (DV_IMAGE_END has none)
  int32_t kind;
  NativeColor color;     // colour of a one-bit image
  NativeColor color2;    // the other value's colour (two-colour one-bit images)
  int32_t width;         // samples per row
  int32_t height;        // rows
  int32_t corners[8];    // first sample, along the first row, along the first column, opposite
  uint32_t pattern_mask; // 0 from every sender of this program
  float image_matrix[6]; // unit square to device space
  int32_t mask_depth;    // 0 none, 1 or 8
  int32_t sample_model;  // colour model of the samples
  int32_t bits;          // 1, 8 or 16
  int32_t n_components;
  uint64_t data_position;
  Clr* image_color;      // passed through whole: the samples' colour, else null
  void* source;          // the image source
  float fill_alpha;
  uint32_t pad244;
};
static_assert(sizeof(DevImageRecord) == 248);
static_assert(offsetof(DevImageRecord, color) == 4);
static_assert(offsetof(DevImageRecord, color2) == 68);
static_assert(offsetof(DevImageRecord, width) == 132);
static_assert(offsetof(DevImageRecord, height) == 136);
static_assert(offsetof(DevImageRecord, corners) == 140);
static_assert(offsetof(DevImageRecord, pattern_mask) == 172);
static_assert(offsetof(DevImageRecord, image_matrix) == 176);
static_assert(offsetof(DevImageRecord, mask_depth) == 200);
static_assert(offsetof(DevImageRecord, sample_model) == 204);
static_assert(offsetof(DevImageRecord, bits) == 208);
static_assert(offsetof(DevImageRecord, n_components) == 212);
static_assert(offsetof(DevImageRecord, data_position) == 216);
static_assert(offsetof(DevImageRecord, image_color) == 224);
static_assert(offsetof(DevImageRecord, source) == 232);
static_assert(offsetof(DevImageRecord, fill_alpha) == 240);

struct DevImageRowRecord {  // DV_IMAGE_ROW
  uint64_t width;           // samples
  const uint8_t* row;
  const uint8_t* mask_row;  // or null
};
static_assert(sizeof(DevImageRowRecord) == 24);
static_assert(offsetof(DevImageRowRecord, row) == 8);
static_assert(offsetof(DevImageRowRecord, mask_row) == 16);

struct DevEncodedImageRecord {  // DV_IMAGE_ENCODED
  DevImageRecord* image;        // a copy of the image's record
  FFs* stream;                  // the compressed source stream
  uint32_t is_jpeg;
  uint32_t is_ccitt;
  uint32_t is_jpx;
  uint32_t is_current_file;     // the stream is the current input file itself
  const void* ccitt_params;     // or null
  const void* decode;           // the image's decode array, or null
};
static_assert(sizeof(DevEncodedImageRecord) == 48);
static_assert(offsetof(DevEncodedImageRecord, stream) == 8);
static_assert(offsetof(DevEncodedImageRecord, is_jpeg) == 16);
static_assert(offsetof(DevEncodedImageRecord, is_ccitt) == 20);
static_assert(offsetof(DevEncodedImageRecord, is_jpx) == 24);
static_assert(offsetof(DevEncodedImageRecord, is_current_file) == 28);
static_assert(offsetof(DevEncodedImageRecord, ccitt_params) == 32);
static_assert(offsetof(DevEncodedImageRecord, decode) == 40);

struct DevXYShowEntry {
  uint64_t character;  // pointer to the character in the string
  uint32_t count;      // characters of the entry (1)
  uint32_t pad12;
  double difference;   // nominal advance minus the given x displacement, text space
};
static_assert(sizeof(DevXYShowEntry) == 24);
static_assert(offsetof(DevXYShowEntry, count) == 8);
static_assert(offsetof(DevXYShowEntry, difference) == 16);

struct DevXYShowRecord {  // DV_XYSHOW_BEGIN, DV_XYSHOW_END
  DevXYShowEntry* entries;
  uint32_t count;
  uint32_t pad12;
};
static_assert(sizeof(DevXYShowRecord) == 16);
static_assert(offsetof(DevXYShowRecord, count) == 8);
