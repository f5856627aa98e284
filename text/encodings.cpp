// The built-in encodings, the sort-index searches over glyph-name arrays,
// glyph alternates and Macintosh codes.
#include "text/encodings.h"

#include <cstring>

#include "runtime/rt_string.h"

#include "text/encodings_data.inc"

const EncodingTable* const gCharacterEncodings[10] = {
    nullptr,
    &gStandardEncoding,
    &gMacRomanEncoding,
    &gWinAnsiEncoding,
    &gWinAnsiMSEncoding,
    &gPdfDocEncoding,
    &gISOLatin1Encoding,
    &gMacExpertEncoding,
    &gSymbolEncoding,
    &gZapfDingbatsEncoding,
};

namespace {

// Alternates are not followed further: bullet tries hyphen and minus but not endash, although
// hyphen's own list has endash.
const char* const kAltZcaron[] = {"Z", nullptr};
const char* const kAltBullet[] = {"hyphen", "minus", nullptr};
const char* const kAltCopyright[] = {"copyrightsans", "copyrightserif", nullptr};
const char* const kAltCopyrightSans[] = {"copyright", "copyrightserif", nullptr};
const char* const kAltCopyrightSerif[] = {"copyright", "copyrightsans", nullptr};
const char* const kAltDegree[] = {"ring", nullptr};
const char* const kAltEmdash[] = {"minus", "endash", "hyphen", nullptr};
const char* const kAltEndash[] = {"hyphen", "minus", "emdash", nullptr};
const char* const kAltGrave[] = {"quoteleft", "quotesingle", nullptr};
const char* const kAltHyphen[] = {"minus", "endash", nullptr};
const char* const kAltMinus[] = {"hyphen", "emdash", nullptr};
// Shared by the rows for quotedblleft and quotedblright. quotedbl has no row itself, so the
// substitution runs one way.
const char* const kAltQuotedbl[] = {"quotedbl", nullptr};
const char* const kAltQuoteleft[] = {"grave", "quotesingle", nullptr};
const char* const kAltQuoteright[] = {"quotesingle", nullptr};
const char* const kAltQuotesingle[] = {"quoteright", nullptr};
const char* const kAltRing[] = {"degree", nullptr};
const char* const kAltZcaronSmall[] = {"z", nullptr};

}  // namespace

// Sorted by the first name (byte order): the scan stops at a greater one.
const GlyphAlternate GlyphAlternates[kGlyphAlternateCount] = {
    {"Zcaron", kAltZcaron},
    {"bullet", kAltBullet},
    {"copyright", kAltCopyright},
    {"copyrightsans", kAltCopyrightSans},
    {"copyrightserif", kAltCopyrightSerif},
    {"degree", kAltDegree},
    {"emdash", kAltEmdash},
    {"endash", kAltEndash},
    {"grave", kAltGrave},
    {"hyphen", kAltHyphen},
    {"minus", kAltMinus},
    {"quotedblleft", kAltQuotedbl},
    {"quotedblright", kAltQuotedbl},
    {"quoteleft", kAltQuoteleft},
    {"quoteright", kAltQuoteright},
    {"quotesingle", kAltQuotesingle},
    {"ring", kAltRing},
    {"zcaron", kAltZcaronSmall},
};

namespace {

// Codes without a name first (equal among themselves), then names in byte
// order, equal names by ascending code.
int CompareCodes(void* context, const void* a, const void* b) {
  const char* const* names = static_cast<const char* const*>(context);
  // The sorted elements are codes, so each name is reached through the context array.
  uint16_t ca = *static_cast<const uint16_t*>(a);
  uint16_t cb = *static_cast<const uint16_t*>(b);
  const char* na = names[ca];
  const char* nb = names[cb];
  // Keeps null out of strcmp. With only a unnamed the result is 0 - 1 = -1, which puts it first.
  if (!na || !nb) return (na ? 1 : 0) - (nb ? 1 : 0);
  int c = std::strcmp(na, nb);
  if (c != 0) return c;
  // Equal names must stay in code order, because charenc_find takes the first of a run as the
  // lowest code.
  return ca < cb ? -1 : (ca > cb ? 1 : 0);
}

bool SameName(const char* entry, const char* name) {
  return entry && std::strcmp(entry, name) == 0;
}

}  // namespace

void charenc_sort(const char* const* names, uint16_t* sortIndex, int32_t n) {
  // Codes are stored in 16 bits, so the largest index that fits is 65535.
  RT_ASSERT(n >= 0 && n <= 65536);
  for (int32_t i = 0; i < n; ++i) sortIndex[i] = static_cast<uint16_t>(i);
  // The names travel as the comparison's context, so sorts may nest.
  if (n > 1) rt_qsort_r(sortIndex, n, sizeof(uint16_t), const_cast<char**>(names), CompareCodes);
}

// The binary search may land anywhere in a run of equal names, so the run is then widened from the
// hit. The index must be in strcmp order with unnamed codes first. An n of 0 skips the loop and
// returns 0.
int32_t charenc_findn(const char* const* names, const uint16_t* sortIndex, int32_t n,
                      const char* name, uint32_t* codes, int32_t maximum) {
  if (!name || maximum <= 0) return 0;
  int32_t low = 0, high = n - 1, hit = -1;
  while (low <= high) {
    int32_t mid = (low + high) / 2;
    const char* entry = names[sortIndex[mid]];
    // An entry without a name is smaller than any name.
    int c = entry ? std::strcmp(entry, name) : -1;
    if (c == 0) {
      hit = mid;
      break;
    }
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  if (hit < 0) return 0;
  // Goes back to the start of the run even when maximum is 1, so that the lowest codes are the
  // ones returned.
  int32_t start = hit;
  while (start > 0 && SameName(names[sortIndex[start - 1]], name)) --start;
  int32_t end = hit;
  // Looks to the right only while more codes are wanted. For a run at positions 5 to 8, a hit at 6
  // and maximum 2, start becomes 5, end stays 6 and two codes are stored.
  if (hit - start + 1 < maximum) {
    while (end + 1 < n && SameName(names[sortIndex[end + 1]], name)) ++end;
  }
  int32_t found = end - start + 1;
  // The walk to the left is not limited by maximum, so the count can exceed it here.
  if (found > maximum) found = maximum;
  for (int32_t i = 0; i < found; ++i) codes[i] = sortIndex[start + i];
  return found;
}

int32_t charenc_find(const char* const* names, const uint16_t* sortIndex, int32_t n,
                     const char* name) {
  // Code 0 is a valid result, so the returned count, not the code, decides between a hit and -1.
  uint32_t code = 0;
  return charenc_findn(names, sortIndex, n, name, &code, 1) == 1 ? static_cast<int32_t>(code) : -1;
}

const char* const* charenc_alts(const char* name) {
  if (!name) return nullptr;
  for (const GlyphAlternate& row : GlyphAlternates) {
    int c = std::strcmp(row.name, name);
    if (c == 0) return row.alternates;
    if (c > 0) break;
  }
  return nullptr;
}

// Does not try the name itself; a caller that prefers the exact glyph searches for it first. For
// emdash in an array holding only hyphen, minus and endash fail and the code of hyphen is
// returned.
int32_t charenc_findalt(const char* const* names, const uint16_t* sortIndex, int32_t n,
                        const char* name) {
  const char* const* alts = charenc_alts(name);
  if (!alts) return -1;
  for (; *alts; ++alts) {
    int32_t code = charenc_find(names, sortIndex, n, *alts);
    if (code >= 0) return code;
  }
  return -1;
}

// No alternates are tried, and a result of 0 does not tell a missing name from one found at code
// 0.
int32_t charenc_findstd(const char* name) {
  const EncodingTable& t = gFullStandardEncoding;
  int32_t code = charenc_find(t.glyphNames, t.sortIndex, static_cast<int32_t>(t.count), name);
  return code < 0 ? 0 : code;
}

int32_t glyph2macos(const char* name) {
  const EncodingTable& t = gMacRomanEncoding;
  int32_t n = static_cast<int32_t>(t.count);
  int32_t code = charenc_find(t.glyphNames, t.sortIndex, n, name);
  // Alternates come second so that they cannot displace an exact match.
  if (code < 0) code = charenc_findalt(t.glyphNames, t.sortIndex, n, name);
  return code < 0 ? 0 : code;
}

const char* macos2glyph(uint32_t code) {
  return code <= 255 ? MacGlyphNames[code] : nullptr;
}

bool CharEnc_IsNormalCharacter(const char* name) {
  const EncodingTable& t = gWinAnsiEncoding;
  return charenc_find(t.glyphNames, t.sortIndex, static_cast<int32_t>(t.count), name) >= 0;
}
