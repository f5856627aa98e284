// The device capability block: what the output device draws natively.
//
// It lives inside the interpreter context and crosses the device boundary
// (the device writes into it while it opens), so its layout is fixed byte
// for byte. Start-up fills it from the capability file "dvrdef.dat" and then
// lets the device change any word (the painting layer's device set-up);
// everything afterwards only reads it.
#pragma once

#include <cstddef>
#include <cstdint>

// One palette entry: components in c[0..3] (gray, RGB or CMYK, 0..255);
// the rest carries no meaning.
struct DevPaletteEntry {
  uint16_t c[4];
  uint8_t unused[56];
};
static_assert(sizeof(DevPaletteEntry) == 64);

// Most device font names the block holds.
constexpr int32_t kDevCapsMaxFonts = 256;

struct DevCaps {
  uint32_t own_matrix;         // non-zero: `matrix` is the page's default matrix
  float matrix[6];             // the device's own default matrix
  int32_t x_dpi;               // resolution, dots per inch
  int32_t y_dpi;
  uint32_t pad36;
  double min_pen_width;        // thinnest line, device units (1.0 when 0)
  int32_t device_height;       // non-zero: origin top left, y flipped over this height
  int32_t native_color;        // model of drawing records: 1 gray, 3 RGB, 4 CMYK
  int32_t img_native_color;    // model of image samples
  int32_t palette_size;        // palette entries
  DevPaletteEntry* palette;    // the palette, or null
  int32_t max_dashes;          // dash entries the device applies itself
  int32_t max_line_width;      // recorded only
  int32_t clip_level;          // 0 none, 1 rectangles, 2 one region, 3+ clip paths with rules
  int32_t draw_clip_level;     // highest clip kind fills, strokes and text leave to the device
  int32_t image_clip_level;    // the same for images
  float page_box[4];           // initial clip x0 y0 x1 y1; x0 and x1 both 0: none
  uint8_t line_flags;          // caps (bits 0-2), joins (3-5), colour (6) and image (7) intensities
  uint8_t palette_flags;       // bit 0: takes a palette downloaded by the interpreter
  uint8_t pad110[2];
  uint32_t wide_components;    // non-zero: components scaled to 65535
  uint8_t fill_rules;          // bit 0 even-odd, bit 1 non-zero winding
  uint8_t pad117[3];
  int32_t max_convert_points;  // 0: no limit for converting fills the device cannot do
  uint8_t curve_flags;         // curves in clips (0), lines (1), polygons (2); images (3), masks (4)
  uint8_t pad125[3];
  uint32_t masks_as_images;
  uint8_t image_flags;         // 8-bit masks (0), monochrome (1), two-colour (2), glyph bitmaps (6)
  uint8_t pad133[3];
  int32_t glyph_resolution;    // resolution of glyph bitmaps (y_dpi when 0)
  uint8_t image_formats;       // glyph bitmaps as images (0), encoded images (1), 16-bit samples (2)
  uint8_t pad141[3];
  int32_t sample16_order;
  uint8_t font_flags;          // bit 0 device fonts, bit 1 re-encoded
  uint8_t pad149[3];
  uint32_t own_glyph_kinds;
  uint32_t font_alias_off;
  uint32_t font_match_flags;
  uint32_t font_kind_mode;
  uint8_t text_flags;          // bit 0 text runs, bit 1 text information after glyph runs
  uint8_t pad169[3];
  uint32_t glyph_brackets;     // gate of DV_CHAR_BEGIN, DV_CHAR_END, DV_FONT_OWN
  uint32_t text_info;          // text handed to the device carries Unicode
  uint32_t ext_a;              // gate of DV_EXT23, DV_EXT24
  uint32_t comments;           // gate of DV_COMMENT
  uint32_t xyshow;             // gate of DV_XYSHOW_BEGIN, DV_XYSHOW_END
  uint32_t ext_b;              // gate of DV_EXT28, DV_EXT29
  uint32_t pdfmark;            // pdfmark arrays go to the device (operation 30)
  uint32_t want_textmode;
  uint32_t run_files;          // gate of DV_RUN_BEGIN, DV_RUN_END
  uint32_t gstate_signals;     // gate of DV_GSTATE
  uint32_t transparency;       // gate of the group and soft-mask calls
  uint32_t whole_images;       // gate of DV_IMAGE_WHOLE
  uint32_t separations;        // custom CMYK colours become separations
  uint32_t pattern_fills;      // gate of DV_PATTERN_FILL
  uint32_t ext_c;              // gate of DV_EXT41, DV_EXT42
  uint32_t ext_d;              // gate of DV_EXT43, DV_EXT44
  uint32_t crop_images;
  uint32_t stroke_cells;
  uint32_t file_image_data;
  uint32_t want_winansi;
  uint32_t text_runs;
  uint32_t split_spaced_runs;
  uint32_t device_code_map;    // codes are mapped through the device (DV_MAPTEXT)
  uint32_t any_pen_shape;
  uint32_t comment_origin;     // the first bounding box moves the origin to its corner
  uint32_t comment_page_shift; // pages after the first move down by the box's top
  int32_t line_width_units;
  uint32_t shading_types;      // bit t-1: the device draws shadings of type t
  uint32_t initial_overprint_mode;
  int32_t font_count;          // device font names, at most kDevCapsMaxFonts
  uint32_t pad292;
  char* font_names[kDevCapsMaxFonts];  // each an allocated copy, freed at shut-down
};

static_assert(sizeof(DevCaps) == 2344);
static_assert(offsetof(DevCaps, own_matrix) == 0);
static_assert(offsetof(DevCaps, matrix) == 4);
static_assert(offsetof(DevCaps, x_dpi) == 28);
static_assert(offsetof(DevCaps, y_dpi) == 32);
static_assert(offsetof(DevCaps, min_pen_width) == 40);
static_assert(offsetof(DevCaps, device_height) == 48);
static_assert(offsetof(DevCaps, native_color) == 52);
static_assert(offsetof(DevCaps, img_native_color) == 56);
static_assert(offsetof(DevCaps, palette_size) == 60);
static_assert(offsetof(DevCaps, palette) == 64);
static_assert(offsetof(DevCaps, max_dashes) == 72);
static_assert(offsetof(DevCaps, max_line_width) == 76);
static_assert(offsetof(DevCaps, clip_level) == 80);
static_assert(offsetof(DevCaps, draw_clip_level) == 84);
static_assert(offsetof(DevCaps, image_clip_level) == 88);
static_assert(offsetof(DevCaps, page_box) == 92);
static_assert(offsetof(DevCaps, line_flags) == 108);
static_assert(offsetof(DevCaps, palette_flags) == 109);
static_assert(offsetof(DevCaps, wide_components) == 112);
static_assert(offsetof(DevCaps, fill_rules) == 116);
static_assert(offsetof(DevCaps, max_convert_points) == 120);
static_assert(offsetof(DevCaps, curve_flags) == 124);
static_assert(offsetof(DevCaps, masks_as_images) == 128);
static_assert(offsetof(DevCaps, image_flags) == 132);
static_assert(offsetof(DevCaps, glyph_resolution) == 136);
static_assert(offsetof(DevCaps, image_formats) == 140);
static_assert(offsetof(DevCaps, sample16_order) == 144);
static_assert(offsetof(DevCaps, font_flags) == 148);
static_assert(offsetof(DevCaps, own_glyph_kinds) == 152);
static_assert(offsetof(DevCaps, font_alias_off) == 156);
static_assert(offsetof(DevCaps, font_match_flags) == 160);
static_assert(offsetof(DevCaps, font_kind_mode) == 164);
static_assert(offsetof(DevCaps, text_flags) == 168);
static_assert(offsetof(DevCaps, glyph_brackets) == 172);
static_assert(offsetof(DevCaps, text_info) == 176);
static_assert(offsetof(DevCaps, ext_a) == 180);
static_assert(offsetof(DevCaps, comments) == 184);
static_assert(offsetof(DevCaps, xyshow) == 188);
static_assert(offsetof(DevCaps, ext_b) == 192);
static_assert(offsetof(DevCaps, pdfmark) == 196);
static_assert(offsetof(DevCaps, want_textmode) == 200);
static_assert(offsetof(DevCaps, run_files) == 204);
static_assert(offsetof(DevCaps, gstate_signals) == 208);
static_assert(offsetof(DevCaps, transparency) == 212);
static_assert(offsetof(DevCaps, whole_images) == 216);
static_assert(offsetof(DevCaps, separations) == 220);
static_assert(offsetof(DevCaps, pattern_fills) == 224);
static_assert(offsetof(DevCaps, ext_c) == 228);
static_assert(offsetof(DevCaps, ext_d) == 232);
static_assert(offsetof(DevCaps, crop_images) == 236);
static_assert(offsetof(DevCaps, stroke_cells) == 240);
static_assert(offsetof(DevCaps, file_image_data) == 244);
static_assert(offsetof(DevCaps, want_winansi) == 248);
static_assert(offsetof(DevCaps, text_runs) == 252);
static_assert(offsetof(DevCaps, split_spaced_runs) == 256);
static_assert(offsetof(DevCaps, device_code_map) == 260);
static_assert(offsetof(DevCaps, any_pen_shape) == 264);
static_assert(offsetof(DevCaps, comment_origin) == 268);
static_assert(offsetof(DevCaps, comment_page_shift) == 272);
static_assert(offsetof(DevCaps, line_width_units) == 276);
static_assert(offsetof(DevCaps, shading_types) == 280);
static_assert(offsetof(DevCaps, initial_overprint_mode) == 284);
static_assert(offsetof(DevCaps, font_count) == 288);
static_assert(offsetof(DevCaps, font_names) == 296);

// Bits of the flag bytes.
constexpr uint8_t kDevLineButtCaps = 0x01;
constexpr uint8_t kDevLineRoundCaps = 0x02;
constexpr uint8_t kDevLineSquareCaps = 0x04;
constexpr uint8_t kDevLineMiterJoins = 0x08;
constexpr uint8_t kDevLineRoundJoins = 0x10;
constexpr uint8_t kDevLineBevelJoins = 0x20;
constexpr uint8_t kDevLineIntensities = 0x40;
constexpr uint8_t kDevLineImageIntensities = 0x80;
constexpr uint8_t kDevPaletteDownload = 0x01;
constexpr uint8_t kDevFillEvenOdd = 0x01;
constexpr uint8_t kDevFillNonZero = 0x02;
constexpr uint8_t kDevCurveClips = 0x01;
constexpr uint8_t kDevCurveLines = 0x02;
constexpr uint8_t kDevCurvePolygons = 0x04;
constexpr uint8_t kDevCurveImages = 0x08;
constexpr uint8_t kDevCurveMasks = 0x10;
constexpr uint8_t kDevImageMask8 = 0x01;
constexpr uint8_t kDevImageMono = 0x02;
constexpr uint8_t kDevImageTwoColour = 0x04;
constexpr uint8_t kDevImageGlyphBitmaps = 0x40;
constexpr uint8_t kDevFormatGlyphImages = 0x01;
constexpr uint8_t kDevFormatEncoded = 0x02;
constexpr uint8_t kDevFormatSample16 = 0x04;
constexpr uint8_t kDevFontOwn = 0x01;
constexpr uint8_t kDevFontReencoded = 0x02;
constexpr uint8_t kDevTextRuns = 0x01;
constexpr uint8_t kDevTextInfo = 0x02;
