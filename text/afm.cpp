// The standard fonts' metrics and the font-name normalisation that finds
// them.
#include "text/afm.h"

#include <cstring>

#include "runtime/rt_string.h"
#include "text/encodings.h"

#include "text/afm_data.inc"

// Searched in this order.
const FontAlias FontAliases[kFontAliasCount] = {
    {"CourierNew", 0},           {"CourierNewBold", 1},     {"CourierNewBoldItalic", 2},
    {"CourierItalic", 3},        {"CourierNewItalic", 3},   {"Arial", 4},
    {"ArialBold", 5},            {"HelveticaBoldItalic", 6}, {"ArialBoldItalic", 6},
    {"HelveticaItalic", 7},      {"ArialItalic", 7},        {"TimesNewRomanBold", 9},
    {"TimesNewRomanBoldItalic", 10}, {"TimesNewRomanItalic", 11}, {"TimesNewRoman", 12},
};

// Tried in this order: the longer forms before the ones they end with.
const char* const StyleSuffixes[kStyleSuffixCount] = {
    "BoldOblique", "BoldItalic", "BoldIt", "Oblique", "Italic", "Bold", "Regular",
};

namespace {

// Cuts an exact (case-sensitive) suffix that leaves at least one character,
// unless the character before it is an upper-case letter from 'B' to 'Y'
// (so "PSMT" keeps its "MT" until "PSMT" itself is cut).
void StripSuffix(char* name, const char* suffix) {
  size_t n = std::strlen(name), s = std::strlen(suffix);
  if (n <= s || std::strcmp(name + n - s, suffix) != 0) return;
  char before = name[n - s - 1];
  if (before >= 'B' && before <= 'Y') return;
  name[n - s] = 0;
}

void StripVendor(char* name) {
  StripSuffix(name, "PSMT");
  StripSuffix(name, "MT");
  StripSuffix(name, "PS");
}

constexpr size_t kMaxStyle = 31;

}  // namespace

char* font_cookNameWithDelimiter(char* name, int64_t size, const char* delimiter) {
  if (!name) return name;
  if (!delimiter) delimiter = "";
  // Appends never grow the name past the stated buffer; a name already
  // longer than that lives in a buffer at least its own size.
  int64_t length = static_cast<int64_t>(std::strlen(name));
  if (size < length + 1) size = length + 1;

  rt_dropset(name, ",- ");
  StripSuffix(name, "MT");
  StripSuffix(name, "ITC");

  size_t n = std::strlen(name);
  const char* style = nullptr;
  for (const char* suffix : StyleSuffixes) {
    size_t s = std::strlen(suffix);
    if (n > s && rt_stricmp(name + n - s, suffix) == 0) {
      style = suffix;
      break;
    }
  }
  if (!style) {
    StripVendor(name);
    return name;
  }
  // The style as the name spells it.
  size_t s = std::strlen(style);
  char saved[kMaxStyle + 1];
  rt_strcpyz(saved, sizeof saved, name + n - s);
  name[n - s] = 0;
  StripVendor(name);
  if (rt_stricmp(saved, "Regular") == 0) return name;

  rt_strcatz(name, size, delimiter);
  if (delimiter[0] != ' ') {
    rt_strcatz(name, size, saved);
    return name;
  }
  if (rt_stricmp(saved, "BoldItalic") != 0 && rt_stricmp(saved, "BoldOblique") != 0 &&
      rt_stricmp(saved, "BoldIt") != 0) {
    rt_strcatz(name, size, saved);
    return name;
  }
  rt_strcatz(name, size, "Bold");
  rt_strcatz(name, size, " ");
  rt_strcatz(name, size, saved + 4);
  if (rt_stricmp(saved + 4, "It") == 0) rt_strcatz(name, size, "alic");
  return name;
}

char* font_cookName(char* name, int64_t size) {
  return font_cookNameWithDelimiter(name, size, "");
}

int font_cmpName(const char* a, const char* b) {
  char ca[256], cb[256];
  rt_strcpyz(ca, sizeof ca, a ? a : "");
  rt_strcpyz(cb, sizeof cb, b ? b : "");
  font_cookName(ca, sizeof ca);
  font_cookName(cb, sizeof cb);
  return std::strcmp(ca, cb);
}

const BuiltinFont* stdfont_find(const char* name) {
  if (!name) return nullptr;
  if (*name == '/') ++name;
  for (const BuiltinFont& font : gBuiltinFonts) {
    if (font_cmpName(name, font.name) == 0) return &font;
  }
  if (*name == '/') ++name;
  for (const FontAlias& alias : FontAliases) {
    if (font_cmpName(name, alias.name) == 0) return &gBuiltinFonts[alias.font];
  }
  return nullptr;
}
