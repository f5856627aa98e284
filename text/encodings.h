// The built-in simple-font encodings and the searches over glyph-name
// arrays that the encoding objects share: sorting codes by name, finding the
// codes of a name, alternates that may stand in for a glyph, standard codes
// and Macintosh codes.
//
// A standard code is a position in FullStandardEncoding: the 256 codes of
// StandardEncoding followed by 166 further names of the standard Latin
// character set (positions 256 to 421).
// Generated data: encodings_data.inc (tools/gen_glyphs.py).
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/rt.h"

// One built-in encoding.
struct EncodingTable {
  const char* name;
  const char* const* glyphNames;  // count entries; null where a code has no glyph
  uint32_t count;                 // 422 for FullStandardEncoding, else 256
  const uint16_t* sortIndex;      // count codes ordered by glyph name, unnamed first
  const uint16_t* standardCodes;  // 256 standard codes, or null: each code is its own
  const uint16_t* unicodes;       // count glyph-list values, 0 where none
};
static_assert(sizeof(EncodingTable) == 48);
static_assert(offsetof(EncodingTable, count) == 16 && offsetof(EncodingTable, unicodes) == 40);

// Encoding ids.
enum : int32_t {
  kEnc_Standard = 1,
  kEnc_MacRoman = 2,
  kEnc_WinAnsi = 3,
  kEnc_WinAnsiMS = 4,
  kEnc_PdfDoc = 5,
  kEnc_ISOLatin1 = 6,
  kEnc_MacExpert = 7,
  kEnc_Symbol = 8,
  kEnc_ZapfDingbats = 9,
};
constexpr int32_t kFullStandardCount = 422;

RT_EXPORT const EncodingTable gStandardEncoding;
RT_EXPORT const EncodingTable gMacRomanEncoding;
RT_EXPORT const EncodingTable gWinAnsiEncoding;
RT_EXPORT const EncodingTable gWinAnsiMSEncoding;
RT_EXPORT const EncodingTable gPdfDocEncoding;
RT_EXPORT const EncodingTable gISOLatin1Encoding;
RT_EXPORT const EncodingTable gMacExpertEncoding;
RT_EXPORT const EncodingTable gSymbolEncoding;
RT_EXPORT const EncodingTable gZapfDingbatsEncoding;
RT_EXPORT const EncodingTable gFullStandardEncoding;

// Indexed by encoding id; entry 0 is null.
extern const EncodingTable* const gCharacterEncodings[10];

// The glyph-name arrays of FullStandardEncoding, SymbolEncoding and
// ZapfDingbatsEncoding, which the built-in font records share.
extern const char* const gFullStandardGlyphNames[kFullStandardCount];
extern const char* const gSymbolGlyphNames[256];
extern const char* const gZapfDingbatsGlyphNames[256];

// A row of glyph alternates: a name and the names that may stand in for it,
// in order of preference, ending in null.
struct GlyphAlternate {
  const char* name;
  const char* const* alternates;
};
constexpr int32_t kGlyphAlternateCount = 18;
extern const GlyphAlternate GlyphAlternates[kGlyphAlternateCount];

// The 256 glyph names of the Macintosh character set by code.
extern const char* const MacGlyphNames[256];

// Fills sortIndex[0..n-1] with the codes 0..n-1 ordered by name: codes
// without a name first, then names in byte order, equal names by ascending
// code. n is 0 to 65536.
RT_EXPORT void charenc_sort(const char* const* names, uint16_t* sortIndex, int32_t n);
// The codes that carry the name, found through the sort index: at most
// maximum of them are stored in codes (in sort-index order, so ascending for
// an index from charenc_sort), and their number is returned.
RT_EXPORT int32_t charenc_findn(const char* const* names, const uint16_t* sortIndex, int32_t n,
                                const char* name, uint32_t* codes, int32_t maximum);
// The lowest code that carries the name, -1 when none.
RT_EXPORT int32_t charenc_find(const char* const* names, const uint16_t* sortIndex, int32_t n,
                               const char* name);
// The code of the first alternate of the name that is present, -1 when none.
RT_EXPORT int32_t charenc_findalt(const char* const* names, const uint16_t* sortIndex, int32_t n,
                                  const char* name);
// The standard code of the name, 0 when it is not in FullStandardEncoding.
RT_EXPORT int32_t charenc_findstd(const char* name);
// The null-terminated alternates of the name, null when it has none.
RT_EXPORT const char* const* charenc_alts(const char* name);
// The MacRomanEncoding code of the name, directly or through an alternate;
// 0 when none.
RT_EXPORT int32_t glyph2macos(const char* name);
// MacGlyphNames[code]; null for codes above 255 and unnamed codes.
RT_EXPORT const char* macos2glyph(uint32_t code);
// True when WinAnsiEncoding names some code with the name.
RT_EXPORT bool CharEnc_IsNormalCharacter(const char* name);
