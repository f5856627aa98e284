// CJK font information and the PPD font list (see cjkinfo.h).
#include "fonts/cjkinfo.h"

#include <algorithm>
#include <cstring>

#include "runtime/gco_array.h"
#include "runtime/gco_options.h"
#include "runtime/gco_strmap.h"
#include "runtime/rt_string.h"
#include "streams/ffs.h"
#include "streams/ffs_file.h"

namespace {

// Finds out, from a font's name, which CJK character collection its codes belong to and which CMap
// takes them to Unicode. CMapForFont cleans the name, then tries the PPD list kept in FontInfo's
// class data, the name's own tail against a sorted suffix table, and a default option. The source
// that succeeds gives a CMap name and a row of kOrderings, and the row gives the character-set
// number, negated for vertical writing. DescribeFont and the collection lookups use kCollections
// to go between numbers and names. The PPD list is loaded when the class is initialised, so
// FontInfoBind() must run before it is read.
struct Collection {
  int32_t charSet;
  const char* registry;
  const char* ordering;
  uint32_t supplement;
  const char* ucs2;
  const char* cidToUnicode;
};
// The collections that DescribeFont, CharSetOfCollection and UnicodeCMap know. Each ucs2 name ends
// in 'H', since DescribeFont overwrites that last letter with 'V' for vertical writing.
const Collection kCollections[4] = {
    {kCharSet_Japan, "Adobe", "Japan1", 2, "UniJIS-UCS2-H", "Adobe-Japan1-UCS2"},
    {kCharSet_Korea, "Adobe", "Korea1", 1, "UniKS-UCS2-H", "Adobe-Korea1-UCS2"},
    {kCharSet_CNS, "Adobe", "CNS1", 0, "UniCNS-UCS2-H", "Adobe-CNS1-UCS2"},
    {kCharSet_GB, "Adobe", "GB1", 2, "UniGB-UCS2-H", "Adobe-GB1-UCS2"},
};

struct Ordering {
  const char* name;
  int32_t charSet;
};
// Suffix.ordering and the result of PpdOrdering() are positions in this table, and PpdOrdering()
// returns 0 and 6 as literals, so moving a row means changing those too. Japan2 shares Japan's
// number: a Hojo suffix has row 2 and gives 128.
const Ordering kOrderings[7] = {{"Identity", kCharSet_Identity}, {"Japan1", kCharSet_Japan},
                                {"Japan2", kCharSet_Japan},     {"Korea1", kCharSet_Korea},
                                {"CNS1", kCharSet_CNS},         {"GB1", kCharSet_GB},
                                {"WinCharSetFFFF", kCharSet_GlyphIndex}};

struct Suffix {
  const char* name;
  int32_t ordering;
};

// By ordering; CMapSuffixes() orders them by decreasing length (stable, so
// within one length by ordering).
const Suffix kSuffixesByOrdering[] = {
    {"Identity-H", 0}, {"Identity-V", 0},
    {"UniJISPro-UCS2-HW-V", 1}, {"UniJISX0213-UTF32-H", 1}, {"UniJISX0213-UTF32-V", 1}, {"UniJIS-UCS2-HW-H", 1},
    {"UniJIS-UCS2-HW-V", 1}, {"UniJISPro-UCS2-V", 1}, {"UniJISPro-UTF8-V", 1}, {"Adobe-Japan1-0", 1},
    {"Adobe-Japan1-1", 1}, {"Adobe-Japan1-2", 1}, {"Adobe-Japan1-3", 1}, {"Adobe-Japan1-4", 1},
    {"Adobe-Japan1-5", 1}, {"UniJIS-UTF16-H", 1}, {"UniJIS-UTF16-V", 1}, {"UniJIS-UTF32-H", 1},
    {"UniJIS-UTF32-V", 1}, {"UniJIS-UCS2-H", 1}, {"UniJIS-UCS2-V", 1}, {"UniJIS-UTF8-H", 1}, {"UniJIS-UTF8-V", 1},
    {"90msp-RKSJ-H", 1}, {"90msp-RKSJ-V", 1}, {"78ms-RKSJ-H", 1}, {"78ms-RKSJ-V", 1}, {"83pv-RKSJ-H", 1},
    {"90ms-RKSJ-H", 1}, {"90ms-RKSJ-V", 1}, {"90pv-RKSJ-H", 1}, {"90pv-RKSJ-V", 1}, {"Add-RKSJ-H", 1},
    {"Add-RKSJ-V", 1}, {"Ext-RKSJ-H", 1}, {"Ext-RKSJ-V", 1}, {"78-RKSJ-H", 1}, {"78-RKSJ-V", 1}, {"78-EUC-H", 1},
    {"78-EUC-V", 1}, {"Hiragana", 1}, {"Katakana", 1}, {"Hankaku", 1}, {"RKSJ-H", 1}, {"RKSJ-V", 1}, {"Add-H", 1},
    {"Add-V", 1}, {"EUC-H", 1}, {"EUC-V", 1}, {"Ext-H", 1}, {"Ext-V", 1}, {"NWP-H", 1}, {"NWP-V", 1}, {"78-H", 1},
    {"78-V", 1}, {"H", 1}, {"V", 1},
    {"UniHojo-UTF16-H", 2}, {"UniHojo-UTF16-V", 2}, {"UniHojo-UTF32-H", 2}, {"UniHojo-UTF32-V", 2},
    {"Adobe-Japan2-0", 2}, {"UniHojo-UCS2-H", 2}, {"UniHojo-UCS2-V", 2}, {"UniHojo-UTF8-H", 2},
    {"UniHojo-UTF8-V", 2}, {"Hojo-EUC-H", 2}, {"Hojo-EUC-V", 2}, {"Hojo-H", 2}, {"Hojo-V", 2},
    {"Adobe-Korea1-0", 3}, {"Adobe-Korea1-1", 3}, {"Adobe-Korea1-2", 3}, {"KSCms-UHC-HW-H", 3},
    {"KSCms-UHC-HW-V", 3}, {"UniKS-UTF16-H", 3}, {"UniKS-UTF16-V", 3}, {"UniKS-UTF32-H", 3}, {"UniKS-UTF32-V", 3},
    {"UniKS-UCS2-H", 3}, {"UniKS-UCS2-V", 3}, {"UniKS-UTF8-H", 3}, {"UniKS-UTF8-V", 3}, {"KSC-Johab-H", 3},
    {"KSC-Johab-V", 3}, {"KSCms-UHC-H", 3}, {"KSCms-UHC-V", 3}, {"KSCpc-EUC-H", 3}, {"KSCpc-EUC-V", 3},
    {"KSC-EUC-H", 3}, {"KSC-EUC-V", 3}, {"KSC-H", 3}, {"KSC-V", 3},
    {"UniCNS-UTF16-H", 4}, {"UniCNS-UTF16-V", 4}, {"UniCNS-UTF32-H", 4}, {"UniCNS-UTF32-V", 4},
    {"UniCNS-UCS2-H", 4}, {"UniCNS-UCS2-V", 4}, {"UniCNS-UTF8-H", 4}, {"UniCNS-UTF8-V", 4}, {"Adobe-CNS1-0", 4},
    {"Adobe-CNS1-1", 4}, {"Adobe-CNS1-2", 4}, {"Adobe-CNS1-3", 4}, {"Adobe-CNS1-4", 4}, {"ETenms-B5-H", 4},
    {"ETenms-B5-V", 4}, {"HKgccs-B5-H", 4}, {"HKgccs-B5-V", 4}, {"HKm314-B5-H", 4}, {"HKm314-B5-V", 4},
    {"HKm471-B5-H", 4}, {"HKm471-B5-V", 4}, {"HKdla-B5-H", 4}, {"HKdla-B5-V", 4}, {"HKdlb-B5-H", 4},
    {"HKdlb-B5-V", 4}, {"HKscs-B5-H", 4}, {"HKscs-B5-V", 4}, {"CNS-EUC-H", 4}, {"CNS-EUC-V", 4},
    {"ETHK-B5-H", 4}, {"ETHK-B5-V", 4}, {"ETen-B5-H", 4}, {"ETen-B5-V", 4}, {"B5pc-H", 4}, {"B5pc-V", 4},
    {"CNS1-H", 4}, {"CNS1-V", 4}, {"CNS2-H", 4}, {"CNS2-V", 4}, {"B5-H", 4}, {"B5-V", 4},
    {"UniGB-UTF16-H", 5}, {"UniGB-UTF16-V", 5}, {"UniGB-UTF32-H", 5}, {"UniGB-UTF32-V", 5}, {"UniGB-UCS2-H", 5},
    {"UniGB-UCS2-V", 5}, {"UniGB-UTF8-H", 5}, {"UniGB-UTF8-V", 5}, {"Adobe-GB1-0", 5}, {"Adobe-GB1-1", 5},
    {"Adobe-GB1-2", 5}, {"Adobe-GB1-3", 5}, {"Adobe-GB1-4", 5}, {"GBTpc-EUC-H", 5}, {"GBTpc-EUC-V", 5},
    {"GBKp-EUC-H", 5}, {"GBKp-EUC-V", 5}, {"GBpc-EUC-H", 5}, {"GBpc-EUC-V", 5}, {"GBK-EUC-H", 5},
    {"GBK-EUC-V", 5}, {"GBT-EUC-H", 5}, {"GBT-EUC-V", 5}, {"GB-EUC-H", 5}, {"GB-EUC-V", 5}, {"GBK2K-H", 5},
    {"GBK2K-V", 5}, {"GBT-H", 5}, {"GBT-V", 5}, {"GB-H", 5}, {"GB-V", 5},
    {"WinCharSetFFFF-H2", 6}, {"WinCharSetFFFF-V2", 6}, {"WinCharSetFFFF-H", 6}, {"WinCharSetFFFF-V", 6},
};
constexpr int32_t kSuffixCount = static_cast<int32_t>(sizeof kSuffixesByOrdering / sizeof kSuffixesByOrdering[0]);
static_assert(kSuffixCount == 169);

// Sorted by length so that the first hit in FindSuffix() is the longest one. The index
// FindSuffix() returns is into these rows, not into kSuffixesByOrdering.
struct SuffixTable {
  Suffix rows[kSuffixCount];
  SuffixTable() {
    std::copy(kSuffixesByOrdering, kSuffixesByOrdering + kSuffixCount, rows);
    std::stable_sort(rows, rows + kSuffixCount,
                     [](const Suffix& a, const Suffix& b) { return std::strlen(a.name) > std::strlen(b.name); });
  }
};
const SuffixTable kSuffixes;

// The suffix of a name that a '-' precedes, longest first; -1 when none.
int32_t FindSuffix(const char* name) {
  if (!std::strchr(name, '-')) return -1;
  const size_t n = std::strlen(name);
  for (int32_t i = 0; i < kSuffixCount; ++i) {
    const char* s = kSuffixes.rows[i].name;
    const size_t k = std::strlen(s);
    // k < n keeps name[n - k - 1] inside the name. In "MSung-ETen-B5-H" the rows "ETen-B5-H",
    // "B5-H" and "H" would all fit; the longest is met first, which leaves "MSung" as the font
    // part.
    if (k < n && name[n - k - 1] == '-' && std::strcmp(name + n - k, s) == 0) return i;
  }
  return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The name without a leading "pdf-" and without a numeric last part.
void CleanName(const char* name, char out[256]) {
  // A null name becomes an empty string. "pdf-Ryumin-12" gives "Ryumin", while
  // "Ryumin-90ms-RKSJ-H" stays whole, because only the part after the last '-' is looked at.
  rt_strcpyz(out, 256, name ? name : "");
  if (std::strncmp(out, "pdf-", 4) == 0) std::memmove(out, out + 4, std::strlen(out + 4) + 1);
  if (char* dash = std::strrchr(out, '-')) {
    const char* p = dash + 1;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '+' || *p == '-') ++p;
    // One digit at the start is enough; the rest of the part is not examined, so "-12pt" is cut as
    // well.
    if (IsDigit(*p)) *dash = 0;
  }
}

bool EndsWith(const char* s, const char* tail) {
  const size_t n = std::strlen(s), k = std::strlen(tail);
  return n >= k && std::strcmp(s + n - k, tail) == 0;
}

// ----- PpdFile ------------------------------------------------------------------------------

void PpdFile_AddFont(PpdFile* p, const char* name, const char* encoding, const char* charSet) {
  if (!name) return;
  // ParseFontLine passes pointers into a line buffer that is refilled for the next line, so the
  // map is given the pool's pointers instead. Null strings become "", because PpdFile_FindFont
  // takes a null value to mean that the name is not listed.
  char* key = StringPoolAdd(p->strings, name);
  StrMapInsert(p->fonts, key, StringPoolAdd(p->strings, encoding ? encoding : ""),
               StringPoolAdd(p->strings, charSet ? charSet : ""));
}

int32_t PpdFile_FindFont(PpdFile* p, const char* name, const char** encoding, const char** charSet) {
  if (!name) return 0;
  void* second = nullptr;
  void* value = StrMapFind(p->fonts, name, &second);
  if (!value) return 0;
  if (encoding) *encoding = static_cast<const char*>(value);
  if (charSet) *charSet = static_cast<const char*>(second);
  return 1;
}

void PpdFile_Destroy(PpdFile* self) {
  // The map goes first, as its entries point into the string pool; the superclass's Destroy comes
  // last.
  GCO_DisPtr(&self->fonts);
  GCO_DisPtr(&self->strings);
  gco::supercall<GenericOp::Destroy>(gGeneric, gco::AsGeneric(self));
}

// A "*Font " line: the version between double quotes removed, then at least
// four tokens: the name (':' dropped), its encoding and character set.
void ParseFontLine(PpdFile* p, char* line) {
  if (std::strncmp(line, "*Font ", 6) != 0) return;
  char* rest = line + 6;
  // The quoted version is removed before the split because blanks inside it would shift the later
  // tokens. From: *Font Foo: H "(1 2)" Adobe-Japan1-1 ROM, the tokens are Foo:, H, Adobe-Japan1-1
  // and ROM, and the first three are stored.
  if (char* open = std::strchr(rest, '"')) {
    if (char* close = std::strchr(open + 1, '"')) std::memmove(open, close + 1, std::strlen(close + 1) + 1);
  }
  char* tokens[5];
  const int n = rt_tokenize(rest, tokens, 5);
  // The fourth token is only counted, not used; a shorter line is skipped silently.
  if (n < 4) return;
  rt_dropchr(tokens[0], ':');
  PpdFileAddFont(p, tokens[0], tokens[1], tokens[2]);
}

PpdFile* PpdFile_New(GcoClass* c, const char* path) {
  PpdFileBind_C(c);
  FFs* s = path && *path ? FFS_Open(path) : nullptr;
  if (!s) return nullptr;
  PpdFile* p = GenericAlloc<PpdFile>(c);
  p->fonts = StrMapNew();
  p->strings = StringPoolNew(1024);
  GcoRef<FFs> stream(s);
  char line[256];
  while (FFS_ReadLine(s, line, sizeof line) >= 0) ParseFontLine(p, line);
  return p;
}

// ----- FontInfo -----------------------------------------------------------------------------

struct FontInfoData {
  PpdFile* ppd;
};

PpdFile* ThePpd() { return gco::ClassData<FontInfoData>(FontInfoBind())->ppd; }

int FontInfo_FactoryInit(GcoClass* c) {
  Generic_FactoryInit(c);
  // The list is loaded for FontInfo's own class alone, and FontInfo_FactoryDone makes the same
  // test before disposing of it. An empty option and a file that does not open both leave null,
  // and CMapForFont then starts with the name's suffix.
  if (c == gFontInfo) {
    const char* path = ini_GetString("PPDFile");
    gco::ClassData<FontInfoData>(c)->ppd = path && *path ? PpdFileNew(path) : nullptr;
  }
  return 0;
}

void FontInfo_FactoryDone(GcoClass* c) {
  if (c == gFontInfo) GCO_DisPtr(&gco::ClassData<FontInfoData>(c)->ppd);
}

// The ordering row of a PPD character-set string, -1 when none.
int32_t PpdOrdering(const char* charSet) {
  if (std::strcmp(charSet, "Identity") == 0) return 0;
  if (std::strncmp(charSet, "WinCharSet", 10) == 0) return 6;
  const char* a = std::strchr(charSet, '-');
  const char* b = a ? std::strchr(a + 1, '-') : nullptr;
  // An empty middle part is refused here because strncmp with length 0 would match the first row.
  // Two dashes are required, so "Adobe-Japan1" alone gives -1.
  if (!b || b == a + 1) return -1;
  // The text between the first two dashes decides: "Adobe-Japan1-2" compares the 6 characters
  // "Japan1" and gives row 1.
  const size_t len = static_cast<size_t>(b - (a + 1));
  for (int32_t i = 0; i < 7; ++i)
    if (std::strncmp(kOrderings[i].name, a + 1, len) == 0) return i;
  return -1;
}

// Unlike FontInfo_CMapForFont, this leaves *charSet untouched when the CMap is not found, so test
// the result before using it.
CharMap* FontInfo_CMapInfo(GcoClass*, const char* cmapName, int32_t* charSet, WideCMap** wide) {
  if (wide) *wide = nullptr;
  WideCMap* m = WideCMapNewByName(cmapName);
  if (!m) return nullptr;
  if (charSet) *charSet = WideCMapCharSet(m);
  GcoRef<WideCMap> held(m);
  CharMap* result = WideCMapToUnicodeMap(m);
  if (wide) *wide = held.release();
  return result;
}

// Three sources are tried in turn: the PPD entry of the cleaned name, the name's CMap suffix and,
// if useDefault is set, the option "PPDDefaultEncoding". The first to give a row decides. *charSet
// is filled before the map is made, so it can hold a number although the result is null.
CharMap* FontInfo_CMapForFont(GcoClass*, const char* fontName, char* cleanedOut, int32_t size, int32_t* charSet,
                              int32_t useDefault, WideCMap** wide) {
  if (wide) *wide = nullptr;
  int32_t set = 0;
  if (charSet) *charSet = 0;
  char cleaned[256];
  CleanName(fontName, cleaned);
  if (cleanedOut && size > 0) rt_strcpyz(cleanedOut, size, cleaned);

  char cmapName[256] = "";
  int32_t row = -1;
  const char* encoding = nullptr;
  const char* listedSet = nullptr;
  if (PpdFile* ppd = ThePpd(); ppd && PpdFileFindFont(ppd, cleaned, &encoding, &listedSet)) {
    // An entry whose character-set string is not recognised counts as no entry, and the search
    // goes on with the suffix.
    row = PpdOrdering(listedSet);
    if (row >= 0) rt_strcpyz(cmapName, sizeof cmapName, encoding);
  }
  if (row < 0) {
    const int32_t s = FindSuffix(cleaned);
    if (s >= 0) {
      const Suffix& x = kSuffixes.rows[s];
      rt_strcpyz(cmapName, sizeof cmapName, x.name);
      row = x.ordering;
      if (cleanedOut && size > 0) {
        // The position of the '-' before the suffix: for "MSung-ETen-B5-H" it is 15 - 9 - 1 = 5,
        // leaving "MSung". A buffer of 5 bytes or fewer has no such position, so nothing is
        // written then.
        const size_t cut = std::strlen(cleaned) - std::strlen(x.name) - 1;
        if (cut < static_cast<size_t>(size)) cleanedOut[cut] = 0;
      }
    } else {
      const char* fallback = useDefault ? ini_GetString("PPDDefaultEncoding") : nullptr;
      if (!fallback || !*fallback) return nullptr;
      // FindSuffix() accepts a suffix only after a '-'. Without the dash put in front, a default
      // of "90ms-RKSJ-H" would match just its shorter tail "RKSJ-H".
      char dashed[256] = "-";
      rt_strcatz(dashed, sizeof dashed, fallback);
      const int32_t d = FindSuffix(dashed);
      if (d < 0) return nullptr;
      rt_strcpyz(cmapName, sizeof cmapName, kSuffixes.rows[d].name);
      row = kSuffixes.rows[d].ordering;
    }
  }
  set = kOrderings[row].charSet;
  // The ending of the CMap name tells vertical writing: "UniJIS-UCS2-V" gives -128.
  if (EndsWith(cmapName, "V") || EndsWith(cmapName, "V2")) set = -set;
  if (charSet) *charSet = set;
  if (kOrderings[row].charSet == kCharSet_Identity) return gco::Up<CharMap>(ProperToNativeMapNew());
  // Glyph-index fonts, and the name "WinCharSetFFFF-H" whatever its row, take the native CMap
  // below; for them, as for Identity above, *wide stays null.
  if (kOrderings[row].charSet != kCharSet_GlyphIndex && std::strcmp(cmapName, "WinCharSetFFFF-H") != 0) {
    WideCMap* m = WideCMapNewByName(cmapName);
    if (!m) return nullptr;
    GcoRef<WideCMap> held(m);
    CharMap* result = WideCMapToUnicodeMap(m);
    if (wide) *wide = held.release();
    return result;
  }
  return gco::Up<CharMap>(WideCMapNewNative(cmapName));
}

CharMap* FontInfo_DescribeFont(GcoClass*, const char* fontName, int32_t charSet, CjkFontDescription* out) {
  char cleaned[256];
  CleanName(fontName, cleaned);
  std::memset(out, 0, sizeof *out);
  const int32_t a = charSet < 0 ? -charSet : charSet;
  if (a == kCharSet_GlyphIndex) {
    rt_strcpyz(out->fontName, sizeof out->fontName, cleaned);
    rt_strcpyz(out->baseName, sizeof out->baseName, cleaned);
    rt_strcpyz(out->cmapName, sizeof out->cmapName, "Identity-H");
    rt_strcpyz(out->registry, sizeof out->registry, "Windows");
    rt_strcpyz(out->ordering, sizeof out->ordering, "GID");
    return gco::Up<CharMap>(NativeToProperMapNew());
  }
  const Collection* row = nullptr;
  for (const Collection& c : kCollections)
    if (c.charSet == a) row = &c;
  if (!row) return nullptr;
  rt_strcpyz(out->baseName, sizeof out->baseName, cleaned);
  const int32_t s = FindSuffix(cleaned);
  if (s >= 0) out->baseName[std::strlen(cleaned) - std::strlen(kSuffixes.rows[s].name) - 1] = 0;
  rt_strcpyz(out->cmapName, sizeof out->cmapName, row->ucs2);
  // "pdf-Gothic-90ms-RKSJ-H" with -128 gives the base name "Gothic", the CMap name "UniJIS-UCS2-V"
  // and the font name "Gothic-UniJIS-UCS2-V".
  if (charSet < 0) out->cmapName[std::strlen(out->cmapName) - 1] = 'V';
  rt_strcpyz(out->registry, sizeof out->registry, row->registry);
  rt_strcpyz(out->ordering, sizeof out->ordering, row->ordering);
  out->supplement = row->supplement;
  rt_strcpyz(out->fontName, sizeof out->fontName, out->baseName);
  rt_strcatz(out->fontName, sizeof out->fontName, "-");
  rt_strcatz(out->fontName, sizeof out->fontName, out->cmapName);
  return gco::Up<CharMap>(NativeToProperMapNew());
}

// The supplement takes no part in the match. A pair outside kCollections, such as Adobe and
// Japan2, gives 0.
int32_t FontInfo_CharSetOfCollection(GcoClass*, const char* registry, const char* ordering, int32_t,
                                     int32_t vertical) {
  if (!registry || !ordering) return 0;
  for (const Collection& c : kCollections)
    if (std::strcmp(c.registry, registry) == 0 && std::strcmp(c.ordering, ordering) == 0)
      return vertical ? -c.charSet : c.charSet;
  return 0;
}

WideCMap* FontInfo_UnicodeCMap(GcoClass*, int32_t charSet) {
  const int32_t a = charSet < 0 ? -charSet : charSet;
  for (const Collection& c : kCollections)
    if (c.charSet == a) return WideCMapNewNative(c.cidToUnicode);
  return nullptr;
}

}  // namespace

GCO_CLASS(PpdFile, {
    .instance = {gco::slot<GenericOp::Destroy, PpdFile_Destroy>(), gco::slot<PpdFileOp::AddFont, PpdFile_AddFont>(),
                 gco::slot<PpdFileOp::FindFont, PpdFile_FindFont>()},
    .klass = {gco::slot<PpdFileCls::New, PpdFile_New>()},
})

GCO_CLASS_WITH_DATA(FontInfo, FontInfoData, (FontInfoData{nullptr}), {
    .instance = {},
    .klass = {gco::slot<GenericCls::FactoryInit, FontInfo_FactoryInit>(),
              gco::slot<GenericCls::FactoryDone, FontInfo_FactoryDone>(),
              gco::slot<FontInfoCls::CMapForFont, FontInfo_CMapForFont>(),
              gco::slot<FontInfoCls::CMapInfo, FontInfo_CMapInfo>(),
              gco::slot<FontInfoCls::DescribeFont, FontInfo_DescribeFont>(),
              gco::slot<FontInfoCls::CharSetOfCollection, FontInfo_CharSetOfCollection>(),
              gco::slot<FontInfoCls::UnicodeCMap, FontInfo_UnicodeCMap>()},
})
