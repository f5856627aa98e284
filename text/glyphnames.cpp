// The glyph list searches, Unicode blocks, ligatures and control names.
#include "text/glyphnames.h"

#include <cstring>

#include "runtime/rt_string.h"

#include "text/glyphnames_data.inc"

// Maps glyph names to code values and back, and sorts values and names into Unicode blocks,
// ligatures and control characters. The searches by name, by value and by block halve constant
// tables, so those tables must stay in ascending order, and the blocks must not overlap. A name is
// first tried whole and only then in its suffix or "U" form. The functions keep no state between
// calls, so they can be called in any order.
const UnicodeBlock UnicodeBlocks[kUnicodeBlockCount] = {
    {0x0000, 0x007F}, {0x0080, 0x00FF}, {0x0100, 0x017F}, {0x0180, 0x024F}, {0x0250, 0x02AF},
    {0x02B0, 0x02FF}, {0x0300, 0x036F}, {0x0370, 0x03FF}, {0x0400, 0x04FF}, {0x0500, 0x052F},
    {0x0530, 0x058F}, {0x0590, 0x05FF}, {0x0600, 0x06FF}, {0x0700, 0x074F}, {0x0780, 0x07BF},
    {0x0900, 0x097F}, {0x0980, 0x09FF}, {0x0A00, 0x0A7F}, {0x0A80, 0x0AFF}, {0x0B00, 0x0B7F},
    {0x0B80, 0x0BFF}, {0x0C00, 0x0C7F}, {0x0C80, 0x0CFF}, {0x0D00, 0x0D7F}, {0x0D80, 0x0DFF},
    {0x0E00, 0x0E7F}, {0x0E80, 0x0EFF}, {0x0F00, 0x0FFF}, {0x1000, 0x109F}, {0x10A0, 0x10FF},
    {0x1100, 0x11FF}, {0x1200, 0x137F}, {0x13A0, 0x13FF}, {0x1400, 0x167F}, {0x1680, 0x169F},
    {0x16A0, 0x16FF}, {0x1700, 0x171F}, {0x1720, 0x173F}, {0x1740, 0x175F}, {0x1760, 0x177F},
    {0x1780, 0x17FF}, {0x1800, 0x18AF}, {0x1900, 0x194F}, {0x1950, 0x197F}, {0x19E0, 0x19FF},
    {0x1D00, 0x1D7F}, {0x1E00, 0x1E8F}, {0x1EA0, 0x1EF1}, {0x1EF2, 0x1EFF}, {0x1F00, 0x1FFF},
    {0x2000, 0x206F}, {0x2070, 0x209F}, {0x20A0, 0x20CF}, {0x20D0, 0x20FF}, {0x2100, 0x214F},
    {0x2150, 0x218F}, {0x2190, 0x21FF}, {0x2200, 0x22FF}, {0x2300, 0x23FF}, {0x2400, 0x243F},
    {0x2440, 0x245F}, {0x2460, 0x24FF}, {0x2500, 0x257F}, {0x2580, 0x259F}, {0x25A0, 0x25FF},
    {0x2600, 0x26FF}, {0x2700, 0x27BF}, {0x27C0, 0x27EF}, {0x27F0, 0x27FF}, {0x2800, 0x28FF},
    {0x2900, 0x297F}, {0x2980, 0x29FF}, {0x2A00, 0x2AFF}, {0x2B00, 0x2BFF}, {0x2E80, 0x2EFF},
    {0x2F00, 0x2FDF}, {0x2FF0, 0x2FFF}, {0x3000, 0x303F}, {0x3040, 0x309F}, {0x30A0, 0x30FF},
    {0x3100, 0x312F}, {0x3130, 0x318F}, {0x3190, 0x319F}, {0x31A0, 0x31BF}, {0x31F0, 0x31FF},
    {0x3200, 0x32FF}, {0x3300, 0x33FF}, {0x3400, 0x4DBF}, {0x4DC0, 0x4DFF}, {0x4E00, 0x9FFF},
    {0xA000, 0xA48F}, {0xA490, 0xA4CF}, {0xAC00, 0xD7AF}, {0xD800, 0xDB7F}, {0xDB80, 0xDBFF},
    {0xDC00, 0xDFFF}, {0xE000, 0xF8FF}, {0xF900, 0xFAFF}, {0xFB00, 0xFB4F}, {0xFB50, 0xFDFF},
    {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFE30, 0xFE4F}, {0xFE50, 0xFE6F}, {0xFE70, 0xFEFF},
    {0xFF00, 0xFFEF}, {0xFFF0, 0xFFFE}, {0xFFFF, 0xFFFF},
};

// The first-letter tests in charenc_isligature and wreligature, and the three-code limit in the
// latter, rest on these spellings; a new name that starts with another letter or is longer needs
// them changed too.
const char* const LigatureNames[kLigatureCount] = {"ff", "fi", "fl", "ffi", "ffl", "ft", "st"};

// DEL joins the 32 codes below the space, which makes 33. A position here is not the character's
// code: "ACK" is at 0 but has code 6.
const char* const controls[33] = {
    "ACK", "BEL", "BS", "CAN", "CR",  "DC1", "DC2", "DC3", "DC4", "DEL", "DLE",
    "EM",  "ENQ", "EOT", "ESC", "ETB", "ETX", "FF",  "FS",  "GS",  "HT",  "LF",
    "NAK", "NUL", "RS",  "SI",  "SO",  "SOH", "STX", "SUB", "SYN", "US",  "VT",
};

namespace {

// Halving search of the by-name list: the entry's index, or -1.
int32_t FindByName(const char* name) {
  // With an empty list high starts at -1, so the loop is skipped and the result is -1.
  int32_t low = 0, high = GlyphList.count - 1;
  while (low <= high) {
    int32_t mid = (low + high) / 2;
    int c = std::strcmp(GlyphList.byName[mid].name, name);
    if (c == 0) return mid;
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return -1;
}

// The longest name copied for the suffix and "U" forms.
constexpr size_t kMaxNameCopy = 254;

}  // namespace

uint32_t glyph2unicode(const char* name) {
  if (!name) return 0;
  int32_t hit = FindByName(name);
  if (hit >= 0 && GlyphList.byName[hit].value != 0) return GlyphList.byName[hit].value;

  char copy[kMaxNameCopy + 1];
  // Only the copy is cut to 254 bytes, which leaves room for the terminator; the search above
  // compared the whole name.
  size_t n = strnlen(name, kMaxNameCopy);
  std::memcpy(copy, name, n);
  copy[n] = 0;

  // "A.sc", "f_f.alt": the part before the first '.' names the glyph.
  char* dot = std::strchr(copy, '.');
  // A leading '.' as in ".notdef" is no suffix mark, since cutting there would leave an empty
  // name. Such a name also fails the !dot test below and gives 0.
  if (dot && dot != copy) {
    *dot = 0;
    hit = FindByName(copy);
    // This result is final: a base name the list lacks gives 0, without trying the "U" form.
    return hit >= 0 ? GlyphList.byName[hit].value : 0;
  }
  // Listed names have already returned, so the list wins over this form. "U0041" gives 0x41.
  if (!dot && copy[0] == 'U') {
    unsigned long value = 0;
    // The number itself, whatever it is; one beyond 32 bits saturates, so
    // that its low bits never pass for another value.
    if (rt_hexstr2ul(copy + 1, &value))
      return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
  }
  return 0;
}

const char* unicode2glyph(uint32_t value) {
  int32_t low = 0, high = GlyphList.count - 1;
  while (low <= high) {
    int32_t mid = (low + high) / 2;
    uint32_t v = GlyphList.byValue[mid].value;
    // A by-value entry holds no name, so its position leads to the by-name entry that does.
    if (v == value) return GlyphList.byName[GlyphList.byValue[mid].position].name;
    if (v < value) {
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return nullptr;
}

// A value in a gap makes low and high cross: 0x07C0 lies past block 14 (ending at 0x07BF) and
// before block 15 (starting at 0x0900), so it gives -1.
int32_t unicodeRange(uint32_t value) {
  int32_t low = 0, high = kUnicodeBlockCount - 1;
  while (low <= high) {
    int32_t mid = (low + high) / 2;
    if (value < UnicodeBlocks[mid].first) {
      high = mid - 1;
    } else if (value > UnicodeBlocks[mid].last) {
      low = mid + 1;
    } else {
      return mid;
    }
  }
  return -1;
}

// The caller provides flags with room for kUnicodeBlockCount entries, as the block index is used
// unchecked against its size. Surrogate halves are not paired; each counts for its own block.
void unicodeRanges(uint16_t* flags, const uint16_t* values, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    int32_t block = unicodeRange(values[i]);
    if (block >= 0) flags[block] = 1;
  }
}

int has_unicode_range(const uint16_t* values, int32_t count, int32_t block) {
  if (block < 0 || block >= kUnicodeBlockCount) return 0;
  // With the block known, two comparisons per value replace the search.
  const UnicodeBlock& b = UnicodeBlocks[block];
  for (int32_t i = 0; i < count; ++i) {
    if (values[i] >= b.first && values[i] <= b.last) return 1;
  }
  return 0;
}

const char* charenc_isligature(const char* name) {
  // This also turns away the empty name, whose first byte is 0.
  if (!name || (name[0] != 's' && name[0] != 'f')) return nullptr;
  for (const char* lig : LigatureNames) {
    // The result points into the constant table, not at the caller's string, so it stays valid
    // after that string is gone.
    if (std::strcmp(lig, name) == 0) return lig;
  }
  return nullptr;
}

uint16_t wreligature(const uint16_t* codes, int32_t count) {
  // Three codes are the longest ligature name and leave the fourth byte of text as its terminator.
  if (count < 1 || count > 3) return 0;
  char text[4] = {};
  for (int32_t i = 0; i < count; ++i) {
    // A code 0 would end the string early and spell a shorter ligature.
    if (codes[i] == 0 || codes[i] > 255) return 0;
    text[i] = static_cast<char>(codes[i]);
  }
  if (text[0] != 's' && text[0] != 'f') return 0;
  for (int32_t i = 0; i < kLigatureCount; ++i) {
    // The codes 0x66, 0x66, 0x69 spell "ffi", index 3, and give 0xFB03.
    if (std::strcmp(LigatureNames[i], text) == 0) return static_cast<uint16_t>(0xFB00 + i);
  }
  return 0;
}

bool is_control_char(const char* name) {
  // The null test comes first, so the search never receives a null name; 33 must match the size of
  // controls.
  return name && rt_bfindkey(name, controls, 33) >= 0;
}
