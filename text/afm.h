// The fourteen standard fonts with their metrics (from the Adobe Core 14
// AFM files), and the normalisation of font names that finds them:
// delimiters and vendor suffixes dropped, style suffixes recognised, and the
// common aliases of the standard fonts.
// Generated data: afm_data.inc (tools/gen_glyphs.py).
#pragma once

#include <cstdint>

#include "runtime/rt.h"

struct BuiltinFont {
  const char* name;
  int16_t ascender;  // 1/1000 em
  int16_t descender;
  int16_t bbox[4];   // llx, lly, urx, ury
  const uint16_t* widths;         // one per entry of glyphNames, 0 where no glyph
  const char* const* glyphNames;  // gFullStandardGlyphNames, gSymbolGlyphNames
                                  // or gZapfDingbatsGlyphNames
  uint32_t count;                 // 422, or 256 for Symbol and ZapfDingbats
  uint32_t flags;                 // font-descriptor flags
};
static_assert(sizeof(BuiltinFont) == 48);

// Font-descriptor flags.
enum : uint32_t {
  kFontFlag_FixedPitch = 1,
  kFontFlag_Serif = 2,
  kFontFlag_Symbolic = 4,
  kFontFlag_Nonsymbolic = 32,
  kFontFlag_Italic = 64,
  kFontFlag_ForceBold = 0x40000,
};

constexpr int32_t kBuiltinFontCount = 14;
// 0 Courier, 1 Courier-Bold, 2 Courier-BoldOblique, 3 Courier-Oblique,
// 4 Helvetica, 5 Helvetica-Bold, 6 Helvetica-BoldOblique, 7 Helvetica-Oblique,
// 8 Symbol, 9 Times-Bold, 10 Times-BoldItalic, 11 Times-Italic,
// 12 Times-Roman, 13 ZapfDingbats.
extern const BuiltinFont gBuiltinFonts[kBuiltinFontCount];

struct FontAlias {
  const char* name;  // normalised form
  int32_t font;      // index into gBuiltinFonts
};
constexpr int32_t kFontAliasCount = 15;
extern const FontAlias FontAliases[kFontAliasCount];

constexpr int32_t kStyleSuffixCount = 7;
extern const char* const StyleSuffixes[kStyleSuffixCount];

// Normalises a font name in place within a buffer of size bytes and returns
// it: ',', '-' and blanks removed, the suffixes "MT" and "ITC" and the
// vendor suffixes "PSMT", "MT", "PS" stripped, a style suffix ("Bold",
// "Italic", ...) kept after the delimiter ("Regular" dropped). With a
// delimiter beginning with a blank, the bold-italic styles are spelled
// "Bold Italic" / "Bold Oblique".
RT_EXPORT char* font_cookNameWithDelimiter(char* name, int64_t size, const char* delimiter);
// font_cookNameWithDelimiter with the empty delimiter.
RT_EXPORT char* font_cookName(char* name, int64_t size);
// strcmp of the two names' normalised forms.
RT_EXPORT int font_cmpName(const char* a, const char* b);
// The standard font a name (with or without a leading '/') stands for,
// directly or through an alias; null when none.
RT_EXPORT const BuiltinFont* stdfont_find(const char* name);
