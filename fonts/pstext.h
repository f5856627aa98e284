// The text machinery of the interpreter: font activation, text runs and
// glyph rendering, the show cores and the composite-font walk.
//
// Fonts stay PostScript font dictionaries. setfont (and every change of
// the CTM) only records the font and raises a flag; psftflush_ derives what
// the text machinery needs (the font block of the graphics state,
// GStateFont in interp/gstate.h) just before the next glyph is measured or
// drawn. A show core builds a TextRun over the shown string and hands it
// to pstx_showglyphs, which sends whole runs as device text, glyphs as
// bitmaps or outlines, and the brackets and text information around them.
// Composite fonts (FontType 0) are cut into runs of one descendant font by
// the t0 walk, which calls the cores back once per run with the codes
// already selected (a negative count of 16-bit codes).
//
// Files: fonts/psfont.cpp (activation and the small font routines),
// fonts/pstext_run.cpp (runs and glyph rendering by font kind),
// fonts/pstext_show.cpp (glyph output and the show cores),
// fonts/pstype0.cpp (composite fonts and the CMap compiler),
// fonts/op_text.cpp (the text and font operators).
#pragma once

#include <cstdint>

#include "interp/gstate.h"
#include "interp/interp.h"
#include "interp/psobj.h"

struct Pth;
struct PsDict;

// ----- font kinds ------------------------------------------------------------------------------

// FontType, plus 100 when the font has "Device" (not for FontType 0), plus
// 200 when it has "Embed".
constexpr int32_t kFontKindDevice = 100;
constexpr int32_t kFontKindEmbed = 200;

// Symbol kinds.
constexpr uint32_t kFontSymbolNone = 0;
constexpr uint32_t kFontSymbol = 1;        // "Symbol"
constexpr uint32_t kFontZapfDingbats = 2;  // "ZapfDingbats"

// ----- activation ------------------------------------------------------------------------------

// Records a font dictionary as the graphics state's font and raises the
// font-changed flag (nothing while activation runs or for a non-dictionary).
// Called by setfont, the CTM operators and graphics-state restoration.
extern "C" int32_t psftset_(InterpContext* context, const PsObject* font);
// Every font is accepted: 0.
int32_t psftval(const PsObject* font);
// The font's FontType; missing raises invalidfont.
int32_t psfttype(PsDict* font);
// Up to n names of the font's Encoding (names or strings) with their
// lengths (lengths may be null); the number copied. Stops at an element
// that is neither.
int32_t psftgetenc(InterpContext* context, const PsObject* font, const char** names,
                   uint16_t* lengths, int32_t n);
// The 32-bit identity of a font's state (change counter, Encoding, sfnts).
uint32_t psfont_token(const PsObject* font);
// Activation, run before every text operation.
extern "C" int32_t psftflush_(InterpContext* context);
// With a font name on the operand stack: defines the font dictionary that
// stands for a device-resident font (systemdict's @fakefont).
int32_t psfakefont_(InterpContext* context, const float matrix[6], int32_t deviceFont,
                    uint32_t symbolKind);
// 0 when the font map has a value for the name that opens as a file
// (the value is copied into the buffer), 1 otherwise.
int32_t psftchk(const char* name, char* buffer, int32_t size);
// 1 and the value's characters (at most 255, zero-terminated) when the key
// holds a name or a string; 0 otherwise. buffer holds 256 bytes.
int32_t psft_dictname(PsDict* dict, const char* key, char* buffer);
// The first of "@basename", "@name", "FontName", "CIDFontName" that holds a
// name or a string, else "UNKNOWN"; buffer holds 256 bytes.
void psft_fontname(PsDict* dict, char* buffer);
// Fills the per-code advances of the graphics state's font block.
void psft_cachewidths(InterpContext* context, const PsObject* font);

// ----- text runs -------------------------------------------------------------------------------

constexpr int32_t kTextRunCodes = 512;  // codes of the code buffer

// One walk over a shown string. pstx_begin zeroes everything before
// `path`; the buffers are written on demand.
//
// Long texts are mapped in pieces: pstx_mapcodes maps the first piece (at
// most kTextRunCodes codes) into the run's own buffers and keeps the rest of
// the text unmapped (rest, restCount); when the piece is used up (count 0),
// pstx_refill maps the next one. A text that needs no mapping (plain bytes)
// is one piece of its whole length. pstx_nextglyph refills by itself. A
// struct copy of a run reads the original's buffers: only the run that
// pstx_begin filled is refilled, and the copy must not outlive it.
struct TextRun {
  const uint8_t* text;      // bytes; 16-bit units when count is negative
  int32_t savedCount;       // the count before code mapping
  int32_t count;            // characters left; -n: n 16-bit units
  uint32_t spacing;         // set by the ashow family
  double ax, ay;            // extra spacing per character, user space
  uint32_t spacingCode;     // the character that also gets cx, cy
  double cx, cy;
  const char* glyphName;    // the glyph of a glyphshow run, else null
  const uint32_t* codes32;  // codes with an 8-byte stride, or null
  const uint16_t* codes16;  // or null
  float dax, day, dcx, dcy; // the spacing vectors through the CTM without translation
  uint8_t singleCode;       // the code found for the glyph name
  uint32_t mapping;         // how the pieces are mapped (pstext_run.cpp)
  int32_t textLeft;         // bytes of the piece readable at `text`
  int32_t restCount;        // the unmapped rest: bytes, or -n: n 16-bit units
  int32_t done;             // units already handed out of a whole-text conversion
  const uint8_t* rest;      // its characters
  Pth* path;                // the glyph path, made on demand; discarded by the show core
  uint8_t codeBuffer[4096]; // 512 codes of 8 bytes, or Unicode units
  uint8_t unicodeBuffer[1024];
};

// Activates the font; no current font raises invalidfont, no current point
// nocurrentpoint. Returns 1.
int32_t pstx_check(InterpContext* context);
// Prepares a run; 0 while activation runs or when there is neither text
// nor name, else 1. With a glyph name the run holds that one glyph.
int32_t pstx_begin(InterpContext* context, TextRun* run, const void* text, int32_t length,
                   const char* glyphName);
// The first code 0..255 whose Encoding name is the name; else the first
// ".notdef" code; else 256.
int32_t pstx_glyphcode(InterpContext* context, const char* name);
// Prepares the run's codes (Unicode units of CJK text, codes the device
// maps, 16-bit text).
void pstx_mapcodes(InterpContext* context, TextRun* run);
// The Unicode units of a text; the number of units.
int32_t pstx_unicode(InterpContext* context, const uint8_t* text, int32_t length, uint16_t* out,
                     int32_t outBytes, uint8_t* second, int32_t secondSize);
// 1 when the device mapped the text (DV_MAPTEXT); more than 512 bytes
// raise rangecheck.
int32_t pstx_devmap(InterpContext* context, const uint8_t* text, int32_t n, uint32_t* out,
                    uint32_t* produced);
// Maps the next piece of a long text once the current one is used up
// (count 0): 1 when codes were mapped, 0 at the end of the text.
int32_t pstx_refill(InterpContext* context, TextRun* run);
// The next glyph of the run: 0 at the end, else 1, with its code and
// advance (user space without a path, device space with one). With a path
// the glyph's outline is appended and the path's current point moved.
int32_t pstx_nextglyph(InterpContext* context, TextRun* run, Pth* path, uint32_t* code,
                       float advance[2]);
// Measures (and with a path draws) one glyph by font kind; 1 when the glyph
// painted itself (Type 3, bitmap fonts), else 0.
int32_t pstx_renderglyph(InterpContext* context, const char* name, uint32_t code,
                         const float origin[2], Pth* path, float advance[2], int32_t measuring,
                         int32_t noPath, const float* matrix);
// mode non-zero: FontMatrix (FontMatrix_ when underscore) itself; mode 0:
// that matrix times the CTM without translation.
void pstx_glyphmatrix(InterpContext* context, float out[6], int32_t mode, int32_t underscore);
// The last point of the path in device space, or in user space through the
// inverse CTM; an empty path raises nocurrentpoint.
void pstx_currentpoint(InterpContext* context, Pth* path, int32_t device, float* x, float* y);
// Appends charstring or device points (types 0 moveto, 1 lineto, 2 curve
// point, 3 closepath) through the matrix without translation, moved by the
// origin; a non-zero scale divides the coordinates first.
void pstx_outline2path(Pth* path, const float origin[2], const int32_t (*points)[2],
                       const uint8_t* types, int32_t n, const float matrix[6], float scale);
// The CharStrings value of a glyph (name, or the code's Encoding name), with
// the alternative names and ".notdef" tried; invalidfont without one.
void pstx_charstring(InterpContext* context, const char* name, uint32_t code, PsObject* out);
// The CharStrings value of a TrueType-based glyph, a string replaced by the
// glyph index.
void pstx_type42glyph(InterpContext* context, const char* name, uint32_t code, PsObject* out);
// Computes a missing Type 1 FontBBox.
void pstx_fontbbox(InterpContext* context);

// ----- glyph output and the show cores -----------------------------------------------------------

// A text is `length` bytes, or with a negative length -length 16-bit codes
// already selected for one base font (the composite walk's runs).
void psshow_(InterpContext* context, uint32_t spacing, uint32_t spacingCode, const void* text,
             int32_t length, double ax, double ay, double cx, double cy);
void psglyphshow_(InterpContext* context, const char* name);
void pskshow_(InterpContext* context, const PsObject* procedure, const void* text,
              int32_t length);
void pscshow_(InterpContext* context, const PsObject* procedure, const void* text,
              int32_t length);
// xs and ys hold one offset per character the string yields, that is
// pstxlen_(text, n) values (either may be null); no more are read.
void psxyshow_(InterpContext* context, const float* xs, const float* ys, const void* text,
               int32_t n);
void pscharpath_(InterpContext* context, uint32_t stroke, const void* text, int32_t length);
void psstringwidth_(InterpContext* context, const char* glyphName, const void* text,
                    int32_t length, float* wx, float* wy);
// The number of characters the string yields in the current font.
int32_t pstxlen_(InterpContext* context, const void* text, int32_t length);

// Draws a run at the current point and leaves the current point after it.
void pstx_showglyphs(InterpContext* context, TextRun* run);
// Draws the run's next glyph alone; the count before drawing (0 at the end).
int32_t pstx_kernglyph(InterpContext* context, TextRun* run);
// Device text of a run from the position (whole, or character by character
// when the device asks for that, refused characters drawn as glyphs): 1
// when done, the position moved after the run.
int32_t pstx_oneglyph(InterpContext* context, TextRun* run, float position[2]);
// One DV_TEXT for the run: 0 when the device refused it (the position
// unchanged), else 1 with the position after the run.
int32_t pstx_devtext(InterpContext* context, TextRun* run, float position[2]);
// Rasterises a glyph outline (device space) into a bitmap the device takes
// (DV_GLYPHBITMAP, or a one-bit image): 1 when the glyph is done, 0 when
// its outline must be filled (no bitmap made, or the device refused it).
int32_t pstx_glyphbitmap(InterpContext* context, Pth* path, const float matrix[6],
                         const float origin[2], const float advance[2]);
// The line width in device units.
float pstx_devlinewidth(InterpContext* context);
// Fills a glyph outline with the non-zero rule.
void pstx_fillglyph(InterpContext* context, Pth* path, int32_t noStroke);

// ----- composite fonts -----------------------------------------------------------------------------

int32_t t0txlen_(InterpContext* context, const uint8_t* bytes, int32_t length);
void t0show_(InterpContext* context, uint32_t spacing, uint32_t spacingCode,
             const uint8_t* bytes, int32_t length, double ax, double ay, double cx, double cy);
void t0kshow_(InterpContext* context, const PsObject* procedure, const uint8_t* bytes,
              int32_t length);
void t0cshow_(InterpContext* context, const PsObject* procedure, const uint8_t* bytes,
              int32_t length);
void t0xyshow_(InterpContext* context, const float* xs, const float* ys, const uint8_t* bytes,
               int32_t length);
void t0charpath_(InterpContext* context, uint32_t stroke, const uint8_t* bytes, int32_t length);
void t0stringwidth_(InterpContext* context, uint32_t flag, const uint8_t* bytes, int32_t length,
                    float* wx, float* wy);
// The CMap compiler (endcmap), a native procedure run through callCeeProc;
// it replaces the resource layer's weak stand-in of the same name.
void c_compilecmap(InterpContext* context);

// ----- operators -------------------------------------------------------------------------------

// A new six-element array of reals holding the matrix, global when the
// dictionary is global.
void op_mtxarray(InterpContext* context, PsDict* dict, const float matrix[6], PsObject* out);
// (c_loadCMap, which runs a CMap file found by name, is the resource
// layer's: procsets/sysdict_steps.h.)
