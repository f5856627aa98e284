// Character maps over simple-font encodings (see charmap.h).
#include "fonts/charmap.h"

#include <algorithm>
#include <cstring>

#include "runtime/gco_array.h"
#include "runtime/rt_error.h"
#include "runtime/rt_string.h"
#include "text/encodings.h"
#include "text/glyphnames.h"

namespace {

// Failures of the encoding objects name the module they come from.
[[noreturn]] void EncFail(const char* message) { rt_Failure_Exit(message, "gfx/charenc", __LINE__); }
// The failure carries this module name and the line of this helper, so the message text is what
// tells one MapFail call from another.
[[noreturn]] void MapFail(const char* message) { rt_Failure_Exit(message, "gfx/charmap", __LINE__); }

// Null, the empty string and ".notdef" all count as no glyph. glyphCount and the scans in Finish
// rest on this test, so a change here shifts both.
bool IsRealName(const char* name) { return name && name[0] && std::strcmp(name, ".notdef") != 0; }

constexpr const char kBadId[] = "assert: encoding > 0 && encoding < numberof(gCharacterEncodings)";

// A glyph-list value as a 16-bit table entry: values beyond 16 bits (a
// "U1F600" name) have none.
uint16_t Unicode16(uint32_t v) { return v > 0xFFFF ? 0 : static_cast<uint16_t>(v); }

// Sorting is put off until a lookup needs it: SetGlyph just clears sortValid, so filling 256 codes
// costs one sort rather than 256. A caller that passes sortIndex to a search itself must come
// through here first.
void EnsureSorted(CharEnc* e) {
  if (e->sortValid) return;
  charenc_sort(e->names, e->sortIndex, 256);
  e->sortValid = 1;
}

// ----- CharMap ------------------------------------------------------------------------------

const char* CharMap_Name(CharMap*) { return nullptr; }

// ----- CharEnc ------------------------------------------------------------------------------

CharEnc* CharEnc_NewIn(GcoClass* c, int32_t id) {
  // The class is bound through c, so a subclass such as StdFontEnc can pass its own class and get
  // an object of that class back.
  CharEncBind_C(c);
  if (id < -1 || id > 9) EncFail(kBadId);
  CharEnc* e = GenericAlloc<CharEnc>(c);
  e->encodingId = id;
  // Identity and custom encodings start without names, and code i has standard code i. sortValid
  // and unicodeValid stay unset, so both tables are built on first use. The counters are not set
  // here either, which relies on the allocation being zero-filled.
  if (id <= 0) {
    for (int i = 0; i < 256; ++i) e->standardCodes[i] = static_cast<uint16_t>(i);
    return e;
  }
  const EncodingTable* t = gCharacterEncodings[id];
  for (int i = 0; i < 256; ++i) {
    // Only the pointer is taken: the strings stay in the built-in table and pool stays null until
    // SetGlyph is first called.
    e->names[i] = t->glyphNames[i];
    e->sortIndex[i] = t->sortIndex[i];
    e->unicodes[i] = t->unicodes[i];
    // A table without standard codes is its own standard: code 65 then has standard code 65.
    e->standardCodes[i] = t->standardCodes ? t->standardCodes[i] : static_cast<uint16_t>(i);
    if (IsRealName(e->names[i])) ++e->glyphCount;
  }
  // The built-in tables come with their sort order and Unicode values, so neither is computed
  // again until SetGlyph changes a name.
  e->sortValid = 1;
  e->unicodeValid = 1;
  return e;
}

// The name pool goes first, then the superclass finishes the object. StdFontEnc adds nothing that
// it owns and has no Destroy of its own.
void CharEnc_Destroy(CharEnc* self) {
  GCO_DisPtr(&self->pool);
  gco::supercall<GenericOp::Destroy>(gGeneric, gco::AsGeneric(self));
}

// Copying an encoding is a hard failure. Holders such as UniMap share one by taking a use of it.
Generic* CharEnc_Clone(CharEnc*) { EncFail("assert: 0"); }

int32_t CharEnc_EncodingId(CharEnc* e) { return e->encodingId; }
// Changes the id alone; names, codes and Unicode values stay as they are. The new id decides which
// table later SetGlyph calls search and whether Finish looks at numeric names. Its range is
// checked in SetGlyph, not here.
void CharEnc_SetEncodingId(CharEnc* e, int32_t id) { e->encodingId = id; }
int32_t CharEnc_HasOwnNames(CharEnc* e) { return e->pool != nullptr; }
// The sign carries meaning. With 3 unmapped and 2 control names the result is 5; with neither, but
// 4 names found only in the glyph list, it is -4; 0 means that all three counts are zero.
int32_t CharEnc_UnmappedCount(CharEnc* e) {
  if (e->unmappedCount) return static_cast<int32_t>(e->unmappedCount + e->controlCount);
  if (e->controlCount) return static_cast<int32_t>(e->controlCount);
  return -static_cast<int32_t>(e->glyphListCount);
}
int32_t CharEnc_GlyphCount(CharEnc* e) { return static_cast<int32_t>(e->glyphCount); }
const char* const* CharEnc_GlyphNames(CharEnc* e) { return e->names; }
const uint16_t* CharEnc_StandardCodes(CharEnc* e) { return e->standardCodes; }
// True for the identity encoding (0) as well as for custom ones (-1).
int32_t CharEnc_IsCustom(CharEnc* e) { return e->encodingId < 1; }

int32_t CharEnc_FindCode(CharEnc* e, const char* name) {
  if (!name) return -1;
  EnsureSorted(e);
  return charenc_find(e->names, e->sortIndex, 256, name);
}

// Handles names that stand at several codes; codes must have room for maximum entries. A null name
// or a maximum of 0 or less gives 0 without touching codes.
int32_t CharEnc_FindCodes(CharEnc* e, const char* name, uint32_t* codes, int32_t maximum) {
  if (!name || maximum <= 0) return 0;
  EnsureSorted(e);
  return charenc_findn(e->names, e->sortIndex, 256, name, codes, maximum);
}

// The pointer leads into the object itself, so later SetGlyph calls show through it.
const uint16_t* CharEnc_UnicodeTable(CharEnc* e) {
  if (!e->unicodeValid) {
    // Zero means not looked up yet. Entries that SetGlyph could not resolve hold 0xFFFF and are
    // therefore skipped, and codes without a name stay 0.
    for (int i = 0; i < 256; ++i)
      if (e->unicodes[i] == 0 && e->names[i]) e->unicodes[i] = Unicode16(glyph2unicode(e->names[i]));
    e->unicodeValid = 1;
  }
  return e->unicodes;
}

// Stores the name, then derives the standard code and Unicode value from it. Identity and custom
// encodings use the glyph list alone; built-in ids search a glyph table first and fall back to the
// glyph list. StdFontEnc_Widths later reads the standard codes set here.
uint32_t CharEnc_SetGlyph(CharEnc* e, int32_t code, const char* name) {
  // Any change of name makes the sort order stale; the next lookup rebuilds it.
  e->sortValid = 0;
  if (code < 0 || code > 255) EncFail("assert: charNum >= 0 && charNum < 256");
  const int32_t id = e->encodingId;
  if (id < -1 || id > 9) EncFail(kBadId);
  // The pool appears with the first call, even one that clears a code, and from then on
  // HasOwnNames answers true.
  if (!e->pool) e->pool = StringPoolNew(128);
  // Adds the new name and takes away the one it replaces: "A" over ".notdef" raises the count by
  // 1, "A" over "B" leaves it alone. This must run before names[code] is overwritten.
  e->glyphCount += (IsRealName(name) ? 1 : 0);
  e->glyphCount -= (IsRealName(e->names[code]) ? 1 : 0);
  if (!name) {
    e->names[code] = nullptr;
    return 0;
  }
  e->names[code] = StringPoolAdd(e->pool, name);
  const bool notdef = std::strcmp(name, ".notdef") == 0;
  if (id <= 0) {
    e->standardCodes[code] = static_cast<uint16_t>(code);
    const uint16_t u = Unicode16(glyph2unicode(name));
    if (u) {
      e->unicodes[code] = u;
    } else {
      // 0xFFFF records that the lookup was done and found nothing; a 0 here would make
      // UnicodeTable look the name up again. ".notdef" is stored the same way but is not counted
      // as unmapped.
      e->unicodes[code] = 0xFFFF;
      if (!notdef) ++e->unmappedCount;
    }
    return e->unicodes[code];
  }
  // Ids 1 to 6 take their standard codes from positions in the full standard table, which lets
  // them share one set of metrics. Ids 7 to 9 have glyph sets of their own and are searched in
  // their own table.
  const EncodingTable* t = id >= 7 ? gCharacterEncodings[id] : &gFullStandardEncoding;
  const int32_t n = static_cast<int32_t>(t->count);
  // The exact name has priority; alternate spellings are tried only when it is absent. The
  // position found becomes the standard code, so a name at position 40 gives code 40.
  int32_t p = charenc_find(t->glyphNames, t->sortIndex, n, name);
  if (p < 0) p = charenc_findalt(t->glyphNames, t->sortIndex, n, name);
  if (p >= 0) {
    e->standardCodes[code] = static_cast<uint16_t>(p);
    e->unicodes[code] = t->unicodes[p] ? t->unicodes[p] : 0xFFFF;
    return e->unicodes[code];
  }
  // A name outside the table has no position, so it takes standard code 32. Its Unicode value may
  // still come from the glyph list, and glyphListCount counts those names.
  e->standardCodes[code] = 32;
  const uint16_t u = notdef ? 0 : Unicode16(glyph2unicode(name));
  if (u) {
    e->unicodes[code] = u;
    ++e->glyphListCount;
  } else {
    e->unicodes[code] = 0xFFFF;
    if (!notdef) ++e->unmappedCount;
  }
  return e->unicodes[code];
}

bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
int HexDigit(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One letter and 2 hexadecimal digits, or three letters and 4 (G4F, uni0041).
bool HexForm(const char* name, uint32_t* value, bool* lettered) {
  if (*name == '/') ++name;
  const size_t n = std::strlen(name);
  // The length alone selects the form: "G4F" has 3 characters, so 1 letter and 2 digits; "uni0041"
  // has 7, so 3 letters and 4 digits. Any other length is no match.
  const size_t letters = n == 3 ? 1 : n == 7 ? 3 : 0;
  if (!letters) return false;
  for (size_t i = 0; i < letters; ++i)
    if (!IsAlpha(name[i])) return false;
  uint32_t v = 0;
  bool any = false;
  for (size_t i = letters; i < n; ++i) {
    const int d = HexDigit(name[i]);
    if (d < 0) return false;
    // Notes a digit from A to F. "G4F" can only be hexadecimal, while "G41" could also be decimal
    // 41, and Finish needs the difference.
    if (d >= 10) any = true;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  *value = v;
  *lettered = any;
  return true;
}

// Up to two letters, an optional '0', then 1 to 3 decimal digits (g65, "65").
bool DecimalForm(const char* name, uint32_t* value) {
  if (*name == '/') ++name;
  int letters = 0;
  while (IsAlpha(*name)) {
    if (++letters > 2) return false;
    ++name;
  }
  // The zero is dropped only if another digit follows, so "g065" gives 65 while "g0" keeps its one
  // digit and gives 0.
  if (*name == '0' && IsDigit(name[1])) ++name;
  uint32_t v = 0;
  int digits = 0;
  while (IsDigit(*name)) {
    if (++digits > 3) return false;
    v = v * 10 + static_cast<uint32_t>(*name - '0');
    ++name;
  }
  // Trailing characters or a missing number reject the name, so "g65a" and "ab" do not match.
  if (*name || digits == 0) return false;
  *value = v;
  return true;
}

// Works in two passes. The first recounts the real names and decides whether numeric names are
// hexadecimal or decimal for the encoding as a whole; the second rewrites them through SetGlyph.
// Without numeric names it stops after the first, and the counts collected by SetGlyph stand.
void CharEnc_Finish(CharEnc* e) {
  e->glyphCount = 0;
  bool hex = false, dec = false;
  for (int i = 0; i < 256; ++i) {
    if (!IsRealName(e->names[i])) continue;
    ++e->glyphCount;
    uint32_t v;
    bool lettered = false;
    // One name with a digit from A to F settles the matter for all. With "G4F" present, "G41" is
    // read as 0x41, which is 65; in a set with only names like "g65", that name is decimal 65.
    // Both become "A".
    if (HexForm(e->names[i], &v, &lettered) && lettered) hex = true;
    if (DecimalForm(e->names[i], &v)) dec = true;
  }
  // ZapfDingbats is left out because its ordinary glyph names, such as "a10", have the decimal
  // form and would be taken for character codes.
  if (e->encodingId == kEnc_ZapfDingbats || (!hex && !dec)) return;
  // The counts left by earlier SetGlyph calls describe names that are about to be replaced, so
  // they start again from zero. glyphListCount is not reset.
  e->numericCount = e->controlCount = e->unmappedCount = 0;
  for (int i = 0; i < 256; ++i) {
    const char* name = e->names[i];
    if (!IsRealName(name)) continue;
    uint32_t v = 0;
    bool lettered = false;
    const bool match = hex ? HexForm(name, &v, &lettered) : DecimalForm(name, &v);
    if (!match) {
      if (glyph2unicode(name) == 0) ++e->unmappedCount;
      continue;
    }
    ++e->numericCount;
    // Values below 32 are control codes: they are counted and the name stays as it is.
    if (v < 32) {
      ++e->controlCount;
      continue;
    }
    // SetGlyph swaps one real name for another, so glyphCount from the first pass still holds. For
    // "g65" the value 65 leads to the name "A".
    if (const char* g = unicode2glyph(v))
      CharEnc_SetGlyph(e, i, g);
    else
      ++e->unmappedCount;
  }
}

CharEnc* CharEnc_New(GcoClass* c, int32_t id) { return CharEnc_NewIn(c, id); }

// A null names array acts like 256 null entries. Finish has to come after the loop, since it
// judges the numeric form from the complete set of names.
CharEnc* CharEnc_NewFromNames(GcoClass* c, const char* const* names) {
  CharEnc* e = CharEnc_NewIn(c, kEnc_Custom);
  for (int i = 0; i < 256; ++i) CharEncSetGlyph(e, i, names ? names[i] : nullptr);
  CharEncFinish(e);
  return e;
}

// Comparison ignores case. The two prefix tests accept longer names, so "Identity-H" gives the
// identity encoding; the remaining names must match a table name in full.
int32_t CharEnc_IdFromName(GcoClass*, const char* name) {
  if (!name) return -1;
  if (rt_strnicmp(name, "Identity", 8) == 0) return kEnc_Identity;
  if (rt_stricmp(name, "AdobeStandardEncoding") == 0) return kEnc_Standard;
  if (rt_strnicmp(name, "Symbol", 6) == 0) return kEnc_Symbol;
  for (int32_t id = 1; id <= 9; ++id)
    if (rt_stricmp(name, gCharacterEncodings[id]->name) == 0) return id;
  return -1;
}

// Identity and custom encodings have no table and so no name; asking for one is a hard failure.
const char* CharEnc_NameOfId(GcoClass*, int32_t id) {
  if (id < 1 || id > 9) EncFail(kBadId);
  return gCharacterEncodings[id]->name;
}

// Builds a trial map from the names to each candidate and compares how many codes it maps. Maps
// and encodings are temporary and are dropped within the same round.
int32_t CharEnc_BestStandardMatch(GcoClass*, const char* const* names) {
  int32_t best = 0;
  uint32_t bestCount = 0;
  for (int32_t id : {kEnc_Standard, kEnc_Symbol, kEnc_ZapfDingbats}) {
    CharEnc* e = CharEncNew(id);
    CharEncMap* m = CharEncMapNewFromNames(names, e);
    // The constructor returns null when nothing maps, which counts as 0.
    const uint32_t n = m ? m->mappedCount : 0;
    GCO_Discard(m);
    GCO_Discard(e);
    // A tie keeps the earlier candidate: counts of 10, 10 and 3 give Standard. A candidate with no
    // mapped code cannot win, so best stays 0 if all fail.
    if (n > bestCount) {
      bestCount = n;
      best = id;
    }
  }
  return best;
}

// ----- StdFontEnc -----------------------------------------------------------------------------

StdFontEnc* StdFontEnc_New(GcoClass* c, const char* fontName, const char* const* names) {
  StdFontEncBind_C(c);
  const BuiltinFont* font = fontName ? stdfont_find(fontName) : nullptr;
  if (!font) return nullptr;
  int32_t id;
  // Tables are compared by address, not by content, so a font must point at one of these three
  // arrays themselves.
  if (font->glyphNames == gFullStandardGlyphNames)
    id = kEnc_Standard;
  else if (font->glyphNames == gSymbolGlyphNames)
    id = kEnc_Symbol;
  else if (font->glyphNames == gZapfDingbatsGlyphNames)
    id = kEnc_ZapfDingbats;
  else
    rt_Failure_Exit("stdfont.encoding", "gfx/charenc", __LINE__);
  // The cast holds because StdFontEnc begins with its CharEnc and because the object is allocated
  // for class c, which must be StdFontEnc or derived from it.
  StdFontEnc* e = reinterpret_cast<StdFontEnc*>(CharEnc_NewIn(c, id));
  e->font = font;
  if (names)
    for (int i = 0; i < 256; ++i)
      if (names[i]) CharEncSetGlyph(e, i, names[i]);
  return e;
}

const char* StdFontEnc_FontName(StdFontEnc* e) { return e->font->name; }
uint32_t StdFontEnc_FontFlags(StdFontEnc* e) { return e->font->flags; }
// The table is refilled on every call, so it follows names set since the last one. The pointer
// returned leads into the object, and the next call overwrites its contents.
const uint16_t* StdFontEnc_Widths(StdFontEnc* e) {
  for (int i = 0; i < 256; ++i) {
    const uint16_t s = e->super.standardCodes[i];
    // A standard code beyond the font's table gets width 0. A name that SetGlyph could not place
    // has standard code 32 and so takes the width of entry 32.
    e->widths[i] = s < e->font->count ? e->font->widths[s] : 0;
  }
  return e->widths;
}

// ----- CharGlyphMap ---------------------------------------------------------------------------

void CharGlyphMap_Destroy(CharGlyphMap* self) {
  rt_free(self->names);
  rt_free(self->sortIndex);
  GCO_DisPtr(&self->pool);
  gco::supercall<GenericOp::Destroy>(gGeneric, gco::AsGeneric(self));
}

// A plain copy of the fields would leave two objects that both free names and sortIndex in
// Destroy, so copying is refused.
Generic* CharGlyphMap_Clone(CharGlyphMap*) { MapFail("assert: 0"); }

// Changes the name only. The byte-to-glyph table does not follow until SetEncoding or
// SetEncodingNames runs again.
void CharGlyphMap_SetGlyphName(CharGlyphMap* m, int32_t index, const char* name) {
  if (index < 0 || static_cast<uint32_t>(index) >= m->nGlyphs) MapFail("assert: index < self->NGlyphs");
  m->names[index] = StringPoolAdd(m->pool, name);
}

// Rebuilds the glyph for each of the 256 codes. With glyph names ".notdef", "space" and "A", a
// code named "A" gets glyph 2 and a code without a name gets glyph 1, the place of "space".
void CharGlyphMap_SetEncodingNames(CharGlyphMap* m, const char* const* names) {
  const int32_t n = static_cast<int32_t>(m->nGlyphs);
  // Sorted on each call because SetGlyphName does not track whether the order is still valid.
  if (n > 0) charenc_sort(m->names, m->sortIndex, n);
  int32_t space = n > 0 ? charenc_find(m->names, m->sortIndex, n, "space") : -1;
  const uint16_t fallback = static_cast<uint16_t>(space >= 0 ? space : 32);
  for (int c = 0; c < 256; ++c) {
    m->glyphs[c] = fallback;
    const char* name = names ? names[c] : nullptr;
    if (!name || n == 0) continue;
    int32_t g = charenc_find(m->names, m->sortIndex, n, name);
    if (g < 0) {
      // A ligature the font lacks is spelled out by Convert from its characters. This is tried
      // before alternate names, and the code's glyph entry keeps the fallback.
      if (const char* lig = charenc_isligature(name)) {
        m->ligatures[c] = lig;
        continue;
      }
      g = charenc_findalt(m->names, m->sortIndex, n, name);
    }
    if (g >= 0) m->glyphs[c] = static_cast<uint16_t>(g);
  }
}

void CharGlyphMap_SetEncoding(CharGlyphMap* m, CharEnc* e) {
  CharGlyphMap_SetEncodingNames(m, CharEncGlyphNames(e));
}

// A ligature's characters are converted as plain codes: a character whose
// own code is a ligature is not expanded again, so a font that names the
// code of 'f' "ff" cannot recurse without end.
int32_t GlyphConvert(CharGlyphMap* m, const uint8_t* in, int32_t length, uint16_t* out, int32_t capacity,
                     int32_t* written, bool expand) {
  int32_t count = 0;
  for (int32_t i = 0; i < length; ++i) {
    const uint8_t b = in[i];
    if (expand && m->ligatures[b]) {
      const char* lig = m->ligatures[b];
      int32_t sub = 0;
      const int32_t room = std::max(0, capacity - count);
      // The count grows by the full length of the ligature, but the inner call stores no more than
      // the room left. With capacity 2 and one unit used, a two-character ligature stores one unit
      // and brings the count to 3. Limiting the offset keeps the output pointer within the buffer
      // once count has passed capacity.
      count += GlyphConvert(m, reinterpret_cast<const uint8_t*>(lig), static_cast<int32_t>(std::strlen(lig)),
                            out + std::min(count, capacity), room, &sub, false);
      *written += sub;
      continue;
    }
    // Past the capacity the loop goes on counting without storing, so the result is the size
    // needed for the whole input.
    if (count < capacity) {
      out[count] = m->glyphs[b];
      ++*written;
    }
    ++count;
  }
  return count;
}

int32_t CharGlyphMap_Convert(CharGlyphMap* m, const uint8_t* in, int32_t length, uint16_t* out, int32_t capacity,
                             int32_t* produced) {
  int32_t written = 0;
  const int32_t need = in && length > 0 ? GlyphConvert(m, in, length, out, capacity, &written, true) : 0;
  if (produced) *produced = written;
  return need;
}

CharGlyphMap* CharGlyphMap_New(GcoClass* c, int32_t glyphCount, const char* const* names) {
  CharGlyphMapBind_C(c);
  // The range is checked before anything is allocated, so a rejected count leaves nothing to
  // release.
  if (glyphCount < 0 || glyphCount > kCharGlyphMapMaxGlyphs) RT_THROW_ERR(kErr_RangeCheck);
  CharGlyphMap* m = GenericAlloc<CharGlyphMap>(c);
  m->nGlyphs = static_cast<uint32_t>(glyphCount);
  if (glyphCount > 0) {
    m->names = static_cast<const char**>(rt_clalloc(sizeof(char*) * static_cast<size_t>(glyphCount)));
    m->sortIndex = static_cast<uint16_t*>(rt_clalloc(sizeof(uint16_t) * static_cast<size_t>(glyphCount)));
  }
  // The pool and nGlyphs must both be set before the loop below, since SetGlyphName stores through
  // the one and checks the index against the other.
  m->pool = StringPoolNew(128);
  for (int i = 0; i < 256; ++i) m->glyphs[i] = 32;
  if (names)
    for (int32_t i = 0; i < glyphCount; ++i) CharGlyphMapSetGlyphName(m, i, names[i]);
  return m;
}

// ----- CharEncMap -----------------------------------------------------------------------------

CharEncMap* CharEncMap_NewFromNames(GcoClass* c, const char* const* names, CharEnc* to) {
  CharEncMapBind_C(c);
  if (!to) return nullptr;
  CharEncMap* m = GenericAlloc<CharEncMap>(c);
  // FindCode sorts for itself, but the alternate search below reads sortIndex directly and depends
  // on the order being current.
  EnsureSorted(to);
  for (int code = 0; code < 256; ++code) {
    m->target[code] = 0x20;
    const char* name = names ? names[code] : nullptr;
    if (!name) continue;
    int32_t t = CharEncFindCode(to, name);
    if (t >= 0) {
      m->target[code] = static_cast<uint8_t>(t);
      // A hit on 0x20 is not counted, because codes that map to nothing hold 0x20 too. A font that
      // shares only its space with the target therefore counts as no match.
      if (t != 0x20) ++m->mappedCount;
      continue;
    }
    if (const char* lig = charenc_isligature(name)) {
      m->ligatures[code] = lig;
      m->hasLigatures = 1;
      continue;
    }
    t = charenc_findalt(to->names, to->sortIndex, 256, name);
    if (t >= 0) {
      m->target[code] = static_cast<uint8_t>(t);
      ++m->mappedCount;
    }
  }
  // Ligatures do not raise mappedCount, so names that lead to ligatures alone also end in null.
  if (m->mappedCount == 0) {
    GCO_Discard(m);
    return nullptr;
  }
  return m;
}

// A null source encoding supplies no names, so nothing maps and the result is null.
CharEncMap* CharEncMap_New(GcoClass* c, CharEnc* from, CharEnc* to) {
  return CharEncMap_NewFromNames(c, from ? CharEncGlyphNames(from) : nullptr, to);
}

int32_t CharEncMap_Convert(CharEncMap* m, const uint8_t* in, int32_t length, uint8_t* out, int32_t capacity,
                           int32_t* produced) {
  int32_t count = 0, written = 0;
  for (int32_t i = 0; in && i < length; ++i) {
    const uint8_t b = in[i];
    if (const char* lig = m->ligatures[b]) {
      const int32_t n = static_cast<int32_t>(std::strlen(lig));
      // A ligature is stored whole or not at all, and only if at least a byte stays free after it.
      // With capacity 4 and 2 bytes used, a two-character one is skipped; count then reaches 4, so
      // nothing later is stored and the output has no gap.
      if (count + n < capacity) {
        std::memcpy(out + count, lig, static_cast<size_t>(n));
        written += n;
      }
      count += n;
      continue;
    }
    if (count < capacity) {
      out[count] = m->target[b];
      ++written;
    }
    ++count;
  }
  // A closing zero is added when there is room; neither *produced nor the result includes it.
  if (count < capacity) out[count] = 0;
  if (produced) *produced = written;
  return count;
}

int32_t CharEncMap_Inverse(CharEncMap* m, uint8_t* out) {
  std::memset(out, 0, 256);
  // Running downwards lets the smallest code write last: if 97 and 65 both map to 65, out[65] ends
  // as 65. Code 0 is left out because 0 stands for none.
  for (int c = 255; c >= 1; --c) out[m->target[c]] = static_cast<uint8_t>(c);
  return 256;
}

// ----- UniMap, FromUniMap -----------------------------------------------------------------------

UniMap* UniMap_New(GcoClass* c, CharEnc* e) {
  UniMapBind_C(c);
  UniMap* m = GenericAlloc<UniMap>(c);
  // The map holds its own use of the encoding, which Destroy gives back, so the caller's use is
  // unaffected.
  GCO_Use(e);
  m->encoding = e;
  return m;
}

Generic* UniMap_Clone(UniMap* self) {
  Generic* copy = gco::supercall<GenericOp::Clone>(gGeneric, gco::AsGeneric(self));
  // The superclass copy duplicates the pointer but not the use. Without this second use,
  // destroying both maps would release the encoding twice.
  GCO_Use(self->encoding);
  return copy;
}

void UniMap_Destroy(UniMap* self) {
  GCO_DisPtr(&self->encoding);
  gco::supercall<GenericOp::Destroy>(gGeneric, gco::AsGeneric(self));
}

int32_t UniMap_Convert(UniMap* m, const uint8_t* in, int32_t length, uint8_t* out, int32_t capacity,
                       int32_t* produced) {
  // Only whole 16-bit units are written: capacity 5 and length 10 convert 2 codes, set *produced
  // to 4 and return 20, the bytes the full input needs.
  const int32_t n = std::max(0, std::min(capacity / 2, length));
  const uint16_t* table = m->encoding ? CharEncUnicodeTable(m->encoding) : nullptr;
  for (int32_t i = 0; i < n; ++i) {
    const uint16_t v = table ? table[in[i]] : 0;
    // Copied as bytes because out need not be aligned for 16-bit access.
    std::memcpy(out + 2 * i, &v, 2);
  }
  if (produced) *produced = 2 * n;
  return 2 * std::max(0, length);
}

// Takes a sorted snapshot of the Unicode table for binary search. Names set in the encoding later
// do not reach this map, unlike UniMap, which fetches the table at each conversion.
FromUniMap* FromUniMap_New(GcoClass* c, CharEnc* e, int32_t order) {
  FromUniMapBind_C(c);
  FromUniMap* m = reinterpret_cast<FromUniMap*>(UniMap_New(c, e));
  m->order = order;
  static const uint16_t kNone[256] = {};
  const uint16_t* table = e ? CharEncUnicodeTable(e) : kNone;
  uint8_t codes[256];
  for (int i = 0; i < 256; ++i) codes[i] = static_cast<uint8_t>(i);
  // Stability matters: codes with the same Unicode value stay in ascending order, and the search
  // in Convert takes the first. If 32 and 160 share a value, the result is 32.
  std::stable_sort(codes, codes + 256, [&](uint8_t a, uint8_t b) { return table[a] < table[b]; });
  for (int i = 0; i < 256; ++i) {
    m->sortedCodes[i] = codes[i];
    m->sortedUnicodes[i] = table[codes[i]];
  }
  return m;
}

int32_t FromUniMap_Convert(FromUniMap* m, const uint8_t* in, int32_t length, uint8_t* out, int32_t capacity,
                           int32_t* produced) {
  // A trailing odd byte is ignored, and each 16-bit unit is converted on its own.
  const int32_t n = std::max(0, std::min(length / 2, capacity));
  for (int32_t i = 0; i < n; ++i) {
    uint16_t u;
    if (m->order > 0)
      u = static_cast<uint16_t>(in[2 * i] << 8 | in[2 * i + 1]);
    else
      std::memcpy(&u, in + 2 * i, 2);
    const uint16_t* at = std::lower_bound(m->sortedUnicodes, m->sortedUnicodes + 256, u);
    out[i] = (at != m->sortedUnicodes + 256 && *at == u) ? m->sortedCodes[at - m->sortedUnicodes] : 0x20;
  }
  if (produced) *produced = n;
  return std::max(0, length) / 2;
}

// ----- widening ---------------------------------------------------------------------------------

WidenMap* WidenMap_New(GcoClass* c) {
  WidenMapBind_C(c);
  return GenericAlloc<WidenMap>(c);
}

// Byte 0x41 becomes 00 41 when big is set, and the machine's own order otherwise. The input is cut
// to whole units that fit, while the result covers the full length.
int32_t Widen(const uint8_t* in, int32_t length, uint8_t* out, int32_t capacity, int32_t* produced, bool big) {
  const int32_t n = std::max(0, std::min(capacity / 2, length));
  for (int32_t i = 0; i < n; ++i) {
    if (big) {
      out[2 * i] = 0;
      out[2 * i + 1] = in[i];
    } else {
      const uint16_t v = in[i];
      std::memcpy(out + 2 * i, &v, 2);
    }
  }
  if (produced) *produced = 2 * n;
  return 2 * std::max(0, length);
}

int32_t WidenMap_Convert(WidenMap*, const uint8_t* in, int32_t length, uint8_t* out, int32_t capacity,
                         int32_t* produced) {
  return Widen(in, length, out, capacity, produced, false);
}
int32_t WidenProper_Convert(WidenProper*, const uint8_t* in, int32_t length, uint8_t* out, int32_t capacity,
                            int32_t* produced) {
  return Widen(in, length, out, capacity, produced, true);
}

UnwidenProperAndMap* UnwidenProperAndMap_New(GcoClass* c, CharMap* inner) {
  UnwidenProperAndMapBind_C(c);
  UnwidenProperAndMap* m = GenericAlloc<UnwidenProperAndMap>(c);
  // The inner map is optional; when there is one, the object keeps a use of it until Destroy.
  if (inner) GCO_Use(inner);
  m->inner = inner;
  return m;
}

Generic* UnwidenProperAndMap_Clone(UnwidenProperAndMap* self) {
  Generic* copy = gco::supercall<GenericOp::Clone>(gGeneric, gco::AsGeneric(self));
  // The copied object points at the same inner map and needs a use of its own, as its Destroy will
  // release one.
  if (self->inner) GCO_Use(self->inner);
  return copy;
}

void UnwidenProperAndMap_Destroy(UnwidenProperAndMap* self) {
  GCO_DisPtr(&self->inner);
  gco::supercall<GenericOp::Destroy>(gGeneric, gco::AsGeneric(self));
}

// Each code is two input bytes: only whole codes within the input are read.
int32_t UnwidenProperAndMap_Convert(UnwidenProperAndMap* m, const uint8_t* in, int32_t length, uint8_t* out,
                                    int32_t capacity, int32_t* produced) {
  // Halving the capacity leaves room for an inner map that writes two bytes per code, such as
  // UniMap.
  const int32_t n = std::max(0, std::min(capacity / 2, length / 2));
  if (produced) *produced = 0;
  if (n == 0) return 0;
  uint8_t* low = static_cast<uint8_t*>(rt_alloc(static_cast<size_t>(n)));
  // Keeps the second byte of each pair, so 0x0141 and 0x0041 both become 0x41.
  for (int32_t i = 0; i < n; ++i) low[i] = in[2 * i + 1];
  int32_t result;
  if (m->inner) {
    // The inner map sees plain bytes and sets *produced itself; its result is passed on and
    // relates to these n codes.
    result = CharMapConvert(m->inner, low, n, out, capacity, produced);
  } else {
    const int32_t k = std::min(n, capacity);
    std::memcpy(out, low, static_cast<size_t>(k));
    if (produced) *produced = k;
    result = n;
  }
  rt_free(low);
  return result;
}

int32_t CharMapPair_Convert(CharMapPair*, const uint8_t*, int32_t, uint8_t*, int32_t, int32_t*) {
  MapFail("assert: 0");
}
// Creating a pair is a hard failure, as is converting through one.
CharMapPair* CharMapPair_New(GcoClass*) { MapFail("assert: 0"); }

}  // namespace

// ----- classes ------------------------------------------------------------------------------

GCO_CLASS(CharMap, {
    .instance = {gco::slot<CharMapOp::Name, CharMap_Name>()},
    .klass = {},
})

GCO_CLASS(CharEnc, {
    .instance = {gco::slot<GenericOp::Destroy, CharEnc_Destroy>(),
                 gco::slot<GenericOp::Clone, CharEnc_Clone>(),
                 gco::slot<CharEncOp::EncodingId, CharEnc_EncodingId>(),
                 gco::slot<CharEncOp::SetEncodingId, CharEnc_SetEncodingId>(),
                 gco::slot<CharEncOp::HasOwnNames, CharEnc_HasOwnNames>(),
                 gco::slot<CharEncOp::UnmappedCount, CharEnc_UnmappedCount>(),
                 gco::slot<CharEncOp::GlyphCount, CharEnc_GlyphCount>(),
                 gco::slot<CharEncOp::GlyphNames, CharEnc_GlyphNames>(),
                 gco::slot<CharEncOp::StandardCodes, CharEnc_StandardCodes>(),
                 gco::slot<CharEncOp::FindCode, CharEnc_FindCode>(),
                 gco::slot<CharEncOp::FindCodes, CharEnc_FindCodes>(),
                 gco::slot<CharEncOp::SetGlyph, CharEnc_SetGlyph>(),
                 gco::slot<CharEncOp::IsCustom, CharEnc_IsCustom>(),
                 gco::slot<CharEncOp::UnicodeTable, CharEnc_UnicodeTable>(),
                 gco::slot<CharEncOp::Finish, CharEnc_Finish>()},
    .klass = {gco::slot<CharEncCls::New, CharEnc_New>(),
              gco::slot<CharEncCls::NewFromNames, CharEnc_NewFromNames>(),
              gco::slot<CharEncCls::IdFromName, CharEnc_IdFromName>(),
              gco::slot<CharEncCls::NameOfId, CharEnc_NameOfId>(),
              gco::slot<CharEncCls::BestStandardMatch, CharEnc_BestStandardMatch>()},
})

GCO_CLASS(StdFontEnc, {
    .instance = {gco::slot<StdFontEncOp::FontName, StdFontEnc_FontName>(),
                 gco::slot<StdFontEncOp::FontFlags, StdFontEnc_FontFlags>(),
                 gco::slot<StdFontEncOp::Widths, StdFontEnc_Widths>()},
    .klass = {gco::slot<StdFontEncCls::New, StdFontEnc_New>()},
})

GCO_CLASS(CharGlyphMap, {
    .instance = {gco::slot<GenericOp::Destroy, CharGlyphMap_Destroy>(),
                 gco::slot<GenericOp::Clone, CharGlyphMap_Clone>(),
                 gco::slot<CharGlyphMapOp::SetGlyphName, CharGlyphMap_SetGlyphName>(),
                 gco::slot<CharGlyphMapOp::SetEncoding, CharGlyphMap_SetEncoding>(),
                 gco::slot<CharGlyphMapOp::SetEncodingNames, CharGlyphMap_SetEncodingNames>(),
                 gco::slot<CharGlyphMapOp::Convert, CharGlyphMap_Convert>()},
    .klass = {gco::slot<CharGlyphMapCls::New, CharGlyphMap_New>()},
})

GCO_CLASS(CharEncMap, {
    .instance = {gco::slot<CharMapOp::Convert, CharEncMap_Convert>(),
                 gco::slot<CharEncMapOp::Inverse, CharEncMap_Inverse>()},
    .klass = {gco::slot<CharEncMapCls::New, CharEncMap_New>(),
              gco::slot<CharEncMapCls::NewFromNames, CharEncMap_NewFromNames>()},
})

GCO_CLASS(UniMap, {
    .instance = {gco::slot<GenericOp::Destroy, UniMap_Destroy>(), gco::slot<GenericOp::Clone, UniMap_Clone>(),
                 gco::slot<CharMapOp::Convert, UniMap_Convert>()},
    .klass = {gco::slot<UniMapCls::New, UniMap_New>()},
})

GCO_CLASS(FromUniMap, {
    .instance = {gco::slot<CharMapOp::Convert, FromUniMap_Convert>()},
    .klass = {gco::slot<FromUniMapCls::New, FromUniMap_New>()},
})

GCO_CLASS(WidenMap, {
    .instance = {gco::slot<CharMapOp::Convert, WidenMap_Convert>()},
    .klass = {gco::slot<WidenMapCls::New, WidenMap_New>()},
})

GCO_CLASS(WidenProper, {
    .instance = {gco::slot<CharMapOp::Convert, WidenProper_Convert>()},
    .klass = {},
})

GCO_CLASS(UnwidenProperAndMap, {
    .instance = {gco::slot<GenericOp::Destroy, UnwidenProperAndMap_Destroy>(),
                 gco::slot<GenericOp::Clone, UnwidenProperAndMap_Clone>(),
                 gco::slot<CharMapOp::Convert, UnwidenProperAndMap_Convert>()},
    .klass = {gco::slot<UnwidenProperAndMapCls::New, UnwidenProperAndMap_New>()},
})

GCO_CLASS(CharMapPair, {
    .instance = {gco::slot<CharMapOp::Convert, CharMapPair_Convert>()},
    .klass = {gco::slot<CharMapPairCls::New, CharMapPair_New>()},
})
