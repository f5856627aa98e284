// The glyph list: PostScript glyph names with their Unicode values, searched
// by name and by value; the Unicode blocks; ligature names and the ASCII
// control-character names.
//
// The list joins the Adobe Glyph List (its names of exactly one code point)
// and the ITC Zapf Dingbats names "a1" to "a206". Every name has one 16-bit
// value, never 0. It is kept twice: by name in byte order (strcmp), and by
// value (then name) with the position of each entry in the by-name list.
// Generated data: glyphnames_data.inc (tools/gen_glyphs.py).
#pragma once

#include <cstdint>

#include "runtime/rt.h"

struct GlyphListEntry {
  const char* name;
  uint16_t value;
};
struct GlyphValueEntry {
  uint16_t value;
  uint16_t position;  // index into GlyphList.byName
};
static_assert(sizeof(GlyphListEntry) == 16 && sizeof(GlyphValueEntry) == 4);

// The glyph list in its two orders, each of `count` entries.
struct GlyphListTable {
  const GlyphListEntry* byName;    // ascending byte order of the names
  const GlyphValueEntry* byValue;  // ascending value, then name
  int32_t count;
};
extern const GlyphListTable GlyphList;

// An inclusive range of code points; its position in UnicodeBlocks is the
// block index.
struct UnicodeBlock {
  uint32_t first;
  uint32_t last;
};
constexpr int32_t kUnicodeBlockCount = 108;
extern const UnicodeBlock UnicodeBlocks[kUnicodeBlockCount];

constexpr int32_t kLigatureCount = 7;
// "ff", "fi", "fl", "ffi", "ffl", "ft", "st": the position is the ligature
// index; U+FB00 plus the index is its presentation form.
extern const char* const LigatureNames[kLigatureCount];

// The 33 names of the ASCII control characters, in byte order.
RT_EXPORT const char* const controls[33];

// The value of a glyph name, 0 when unknown. A name not in the list is
// looked up again without its suffix from the first '.' on (unless the '.'
// is its first character), and a name "U" followed by hexadecimal digits
// gives the number they spell, read as a "%lx" conversion reads it (so also
// numbers that no code point has); a number beyond 32 bits gives
// 0xFFFFFFFF, never its low bits. A null name gives 0.
RT_EXPORT uint32_t glyph2unicode(const char* name);
// A name of the value: the one a halving search of the by-value list meets
// first. Null when the list has none.
RT_EXPORT const char* unicode2glyph(uint32_t value);
// The block index 0..107 of a value, or -1 when it lies in no block.
RT_EXPORT int32_t unicodeRange(uint32_t value);
// flags[block] = 1 for the block of each of the count values that lies in a
// block; other flags stay as they are.
RT_EXPORT void unicodeRanges(uint16_t* flags, const uint16_t* values, int32_t count);
// 1 when one of the count values lies in the block, else 0 (also for count
// <= 0 and for a block index outside 0..107).
RT_EXPORT int has_unicode_range(const uint16_t* values, int32_t count, int32_t block);
// The ligature name when the name is one of LigatureNames, else null.
RT_EXPORT const char* charenc_isligature(const char* name);
// 1 to 3 codes (each 1..255) that spell a ligature name: 0xFB00 plus its
// index; anything else 0.
RT_EXPORT uint16_t wreligature(const uint16_t* codes, int32_t count);
// True when the name is one of `controls`.
RT_EXPORT bool is_control_char(const char* name);
