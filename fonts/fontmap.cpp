// The font finder: the map of font names to files and aliases, its file
// format, and the cache of opened fonts.
#include "fonts/fontmap.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/gco_strmap.h"
#include "runtime/rt_error.h"
#include "runtime/rt_format.h"
#include "runtime/rt_string.h"
#include "streams/ffs.h"
#include "streams/ffs_file.h"
#include "text/afm.h"
#include "text/glyphnames.h"

namespace {

// Turns a font name into an open font by way of two string maps keyed by normalised names. Map
// text passes through ParseLine and ParseEntry into the name map, and ResolveAliases then replaces
// aliases by the file lists they lead to. Find looks in the cache, then in the map, then among the
// standard names; a file list goes to OpenSpec, and the opened font becomes a cached prototype of
// which callers get clones. Both maps live in the class data, filled by FntFiles_FactoryInit and
// emptied by FntFiles_FactoryDone, and CookKey must be applied on storing and on lookup alike or
// entries are not found.
constexpr int kLineSize = 256;
constexpr int kKeySize = 256;
// Longest chain of aliases followed, in resolution and in FindFont.
constexpr int kMaxAliasDepth = 16;

struct FntFilesClassData {
  StringMap* map;  // normalised name -> alias or file list
  StrMap* cache;   // normalised name -> prototype font (owning)
};

FntFilesClassData* Data() { return gco::ClassData<FntFilesClassData>(FntFilesBind()); }

// The built-in entries for the standard names.
const char kDefaultMap[] =
    "Times-Roman time.t1\n"
    "Times-Italic timei.t1\n"
    "Times-Bold timeb.t1\n"
    "Times-BoldItalic timebi.t1\n"
    "Helvetica helv.t1\n"
    "Helvetica-Oblique helvi.t1\n"
    "Helvetica-Bold helvb.t1\n"
    "Helvetica-BoldOblique helvbi.t1\n"
    "Courier cour.t1\n"
    "Courier-Oblique couri.t1\n"
    "Courier-Bold courb.t1\n"
    "Courier-BoldOblique courbi.t1\n"
    "Symbol symb.t1\n"
    "TimesNewRoman /Times-Roman\n"
    "TimesNewRomanItalic /Times-Italic\n"
    "TimesNewRomanBold /Times-Bold\n"
    "TimesNewRomanBoldItalic /Times-BoldItalic\n"
    "Arial /Helvetica\n"
    "ArialBold /Helvetica-Bold\n"
    "ArialItalic /Helvetica-Oblique\n"
    "ArialBoldItalic /Helvetica-BoldOblique\n"
    "CourierNew /Courier\n"
    "CourierNewItalic /Courier-Oblique\n"
    "CourierNewBold /Courier-Bold\n"
    "CourierNewBoldItalic /Courier-BoldOblique\n";

// The normalised key of a name (a leading '/' dropped).
std::string CookKey(const char* name) {
  char key[kKeySize];
  rt_strcpyz(key, sizeof key, name && *name == '/' ? name + 1 : (name ? name : ""));
  font_cookName(key, sizeof key);
  return key;
}

bool IsAlias(const char* value) {
  // "/Helvetica" is an alias, while "/usr/share/a.ttf" has a second slash and stays a file path. A
  // file directly under the root therefore cannot be given by its absolute path.
  return value && value[0] == '/' && !std::strchr(value + 1, '/');
}

// Stores the value under the cooked key. The result 1 tells the caller that an alias went in and
// that ResolveAliases is worth running; 0 covers file entries and refused input alike.
int ParseEntry(StringMap* map, const char* rawKey, const char* rawValue) {
  if (!map || !rawKey || !rawValue) return 0;
  const std::string key = CookKey(rawKey);
  if (key.empty()) return 0;
  char value[kLineSize * 2];
  rt_strcpyz(value, sizeof value, rawValue);
  // Runs before the alias test, so the test and the stored value see the same text.
  rt_dropset(value, "();");
  if (IsAlias(value)) {
    StrMapInsert(StringMapAsStrMap(map), key.c_str(), value, nullptr);
    return 1;
  }
  const char* close = value[0] == '%' ? std::strchr(value + 1, '%') : nullptr;
  if (close) {
    char var[kLineSize];
    // The size counts the terminator: in "%FONTS%/a.t1" the closing '%' is at index 6, so at most
    // 5 characters, "FONTS", are copied.
    rt_strcpyz(var, std::min<int64_t>(sizeof var, close - value), value + 1);
    char expanded[kLineSize * 2];
    // The variable may fill only half of the buffer, which leaves room for the rest of the value.
    // When the lookup fails, control drops to the last insert and the text is stored unexpanded.
    if (rt_getenv_r(var, expanded, kLineSize) == 0) {
      rt_strcatz(expanded, sizeof expanded, close + 1);
      StrMapInsert(StringMapAsStrMap(map), key.c_str(), expanded, nullptr);
      return 0;
    }
  }
  StrMapInsert(StringMapAsStrMap(map), key.c_str(), value, nullptr);
  return 0;
}

// Parses one map line; 1 when it added an alias.
int ParseLine(StringMap* map, const char* text) {
  char line[kLineSize];
  rt_strcpyz(line, sizeof line, text);
  char* s = rt_strip(line);
  if (!s || !*s || *s == '%') return 0;
  // The first '=' splits the line before words are considered, so spaces after it belong to the
  // value. A file name that itself holds '=' has to be written in this form.
  if (char* eq = std::strchr(s, '=')) {
    *eq = 0;
    return ParseEntry(map, s, eq + 1);
  }
  char* words[2] = {nullptr, nullptr};
  if (rt_tokenize(s, words, 2) < 2) return 0;
  return ParseEntry(map, words[0], words[1]);
}

// Replaces each alias whose chain ends at a file list by that
// list. Chains that break or loop keep their alias.
void ResolveAliases(StringMap* map) {
  StrMap* m = StringMapAsStrMap(map);
  StrMapIterator* it = StrMapIteratorNew(m);
  for (const char* key = StrMapIteratorFirst(it); key; key = StrMapIteratorNext(it)) {
    auto* value = static_cast<const char*>(StrMapIteratorValue(it));
    if (!IsAlias(value)) continue;
    const char* found = value;
    // Targets are cooked at each step because the keys are stored cooked. With B as "/C" and C as
    // "c.t1", an entry "/B" becomes "c.t1" after two steps. A loop such as A to B to A runs out of
    // steps with an alias still in hand, and a missing target gives null; the test below leaves
    // both entries alone.
    for (int depth = 0; found && IsAlias(found) && depth < kMaxAliasDepth; ++depth)
      found = static_cast<const char*>(StrMapGet(m, CookKey(found + 1).c_str()));
    if (found && !IsAlias(found)) StrMapIteratorSetValue(it, const_cast<char*>(found));
  }
  GCO_Discard(gco::AsGeneric(it));
}

StringMap* DefaultMap() {
  StringMap* map = StringMapNew();
  bool aliases = false;
  const char* line = kDefaultMap;
  while (*line) {
    const char* end = std::strchr(line, '\n');
    std::string one(line, end ? static_cast<size_t>(end - line) : std::strlen(line));
    // The |= evaluates its right side even when aliases is already true, so no line is skipped.
    aliases |= ParseLine(map, one.c_str()) != 0;
    line = end ? end + 1 : line + one.size();
  }
  // Waits until all lines are in, since an alias may stand before its target. Once replaced, an
  // alias no longer follows its target: a later entry for Helvetica does not change what Arial was
  // resolved to.
  if (aliases) ResolveAliases(map);
  return map;
}

// Reads the lines of an open stream into map; 1 when an alias was added.
bool ReadLines(FFs* s, StringMap* map) {
  bool aliases = false;
  char line[kLineSize];
  while (FFS_ReadLine(s, line, sizeof line) >= 0) aliases |= ParseLine(map, line) != 0;
  return aliases;
}

StringMap* ReadMapStream(FFs* s, StringMap* map) {
  // Null means that the stream did not open, and the map passed in is then untouched.
  // FntFiles_FactoryInit relies on this to choose the fallback file.
  if (!s) return nullptr;
  StringMap* target = map ? map : StringMapNew();
  bool aliases = false;
  {
    GcoRef<FFs> hold(s);
    aliases = ReadLines(s, target);
  }
  if (aliases) ResolveAliases(target);
  return target;
}

// A map file by its name (the current directory, then the search path),
// else beside the library.
FFs* OpenMapFile(const char* name) {
  if (FFs* s = FFS_Open(name)) return s;
  const std::string dir = FFS_LibraryDirectory();
  // Without this test an empty directory would turn the name into a path at the root.
  if (dir.empty()) return nullptr;
  return FFS_Open((dir + "/" + name).c_str());
}

// ----- opening a file list ---------------------------------------------------------------------

FntFT* OpenOne(const char* spec) {
  char name[kLineSize * 2];
  rt_strcpyz(name, sizeof name, spec);
  int32_t faceIndex = 0;
  // The face suffix is cut off first so that it does not end up in the file name: "a.ttc[2]" opens
  // face 2 of "a.ttc". An index that is negative or does not parse falls back to face 0.
  if (char* bracket = std::strchr(name, '[')) {
    *bracket = 0;
    char inside[32];
    rt_strcpyz(inside, sizeof inside, bracket + 1);
    if (char* close = std::strchr(inside, ']')) *close = 0;
    if (!rt_str2int(inside, &faceIndex) || faceIndex < 0) faceIndex = 0;
  }
  bool bold = false, italic = false;
  if (char* p = std::strstr(name, "+BOLD")) {
    *p = 0;
    bold = true;
  }
  if (char* p = std::strstr(name, "+ITALIC")) {
    *p = 0;
    italic = true;
  }
  char path[1024];
  FFS_ApplySearchPath(path, sizeof path, name);
  const char* trimmed = rt_strip(path);
  if (!trimmed || !*trimmed) return nullptr;
  FntFT* f = FntFTNewFromFile(trimmed, faceIndex);
  if (!f) return nullptr;
  if (bold) FntFTSetBold(f);
  if (italic) FntFTSetOblique(f);
  return f;
}

// Tries the alternatives from left to right and returns the first that opens. For "a.ttf,b.ttf"
// the comma is at 5: "a.ttf" is tried, six characters are erased and "b.ttf" is next. With no
// comma left, substr takes the whole rest.
FntFT* OpenSpec(const char* spec) {
  std::string rest(spec);
  for (;;) {
    const size_t comma = rest.find(',');
    if (FntFT* f = OpenOne(rest.substr(0, comma).c_str())) return f;
    if (comma == std::string::npos) return nullptr;
    rest.erase(0, comma + 1);
  }
}

// The encoding is applied to the clone and not to the prototype, so one cached font can serve
// requests with different encodings.
FntFT* Hand(FntFT* prototype, CharEnc* enc) {
  FntFT* f = GenericClone(prototype);
  if (enc) FntFTApplyEncoding(f, enc);
  return f;
}

// Makes no check of the characters in the name; callers passing on a document's name must do that
// first. Each alias or standard name followed adds one to depth, which ends loops that
// ResolveAliases left in the map.
FntFT* Find(const char* name, CharEnc* enc, int depth) {
  FntFilesClassData* d = Data();
  if (!d->map || !name || depth > kMaxAliasDepth) return nullptr;
  const char* bare = *name == '/' ? name + 1 : name;
  const std::string key = CookKey(bare);
  if (key.empty()) return nullptr;
  if (!d->cache) d->cache = StrMapNewOwning();
  // The cache comes before the map, so a new map entry has no effect on a name whose font is
  // already open.
  if (auto* cached = static_cast<FntFT*>(StrMapGet(d->cache, key.c_str()))) return Hand(cached, enc);
  if (auto* value = static_cast<const char*>(StrMapGet(StringMapAsStrMap(d->map), key.c_str()))) {
    if (IsAlias(value)) {
      // An alias to its own key could only lead back here, so it ends at once.
      if (CookKey(value + 1) == key) return nullptr;
      const std::string target(value + 1);
      // The font is cached under the key of the target and not of the alias, so several aliases
      // share one prototype.
      return Find(target.c_str(), enc, depth + 1);
    }
    if (FntFT* f = OpenSpec(value)) {
      // The name is set before the clone is made. After an alias, bare is the target's name and
      // not the one first asked for.
      rt_strcpyz(f->super.name, kFntNameSize, bare);
      StrMapPut(d->cache, key.c_str(), f);
      return Hand(f, enc);
    }
  }
  // Reached when the map has no entry for the key and also when none of its files opened. A
  // standard name with the same key would only repeat the failed search.
  const BuiltinFont* standard = stdfont_find(key.c_str());
  if (!standard || CookKey(standard->name) == key) return nullptr;
  return Find(standard->name, enc, depth + 1);
}

// ----- class operations --------------------------------------------------------------------

const char* FntFiles_LookupMap(GcoClass*, const char* name) {
  FntFilesClassData* d = Data();
  if (!d->map || !name) return nullptr;
  return static_cast<const char*>(StrMapGet(StringMapAsStrMap(d->map), CookKey(name).c_str()));
}

FntFT* FntFiles_FindFont(GcoClass*, const char* name, CharEnc* enc) {
  if (!FntFiles_NameAllowed(name)) return nullptr;
  return Find(name, enc, 0);
}

FntFT* FntFiles_NewByName(GcoClass* c, const char* name) { return FntFiles_FindFont(c, name, nullptr); }

// Calls Find directly, because the brackets in a key such as "HFONT[3]" would be refused by
// FntFiles_NameAllowed.
FntFT* Numbered(const char* format, int32_t n) {
  char key[32];
  rt_snprintf(key, sizeof key, format, n);
  return Find(key, nullptr, 0);
}
FntFT* FntFiles_HorizontalFont(GcoClass*, int32_t n) { return Numbered("HFONT[%d]", n); }
FntFT* FntFiles_VerticalFont(GcoClass*, int32_t n) { return Numbered("VFONT[%d]", n); }

// An alias added here stays unresolved in the map; Find follows it at lookup time.
void FntFiles_AddEntry(GcoClass*, const char* name, const char* value) {
  ParseEntry(Data()->map, name, value);
}
void FntFiles_AddEntryResolved(GcoClass*, const char* name, const char* value) {
  FntFilesClassData* d = Data();
  if (ParseEntry(d->map, name, value)) ResolveAliases(d->map);
}

const char* FntFiles_Unicode2Glyph(GcoClass*, uint32_t value) { return unicode2glyph(value); }

StringMap* FntFiles_DefaultMap(GcoClass*) { return DefaultMap(); }

StringMap* FntFiles_ReadMapFile(GcoClass*, const char* path, StringMap* map) {
  return path ? ReadMapStream(FFS_Open(path), map) : nullptr;
}

int FntFiles_ParseEntry(GcoClass*, StringMap* map, const char* key, const char* value) {
  return ParseEntry(map, key, value);
}

int FntFiles_FactoryInit(GcoClass* c) {
  const int r = Generic_FactoryInit(c);
  FntFTLibrary();
  auto* d = gco::ClassData<FntFilesClassData>(c);
  d->map = DefaultMap();
  // The file's entries go on top of the built-in ones, in the same map. The fallback file is read
  // only when the first cannot be opened, not when it is empty.
  if (!ReadMapStream(OpenMapFile(kFontMapFileName), d->map))
    ReadMapStream(OpenMapFile(kFontMapFallbackName), d->map);
  d->cache = StrMapNewOwning();
  return r;
}

void FntFiles_FactoryDone(GcoClass* c) {
  auto* d = gco::ClassData<FntFilesClassData>(c);
  // After the release the class data are cleared, and the null map makes Find, FntFiles_LookupMap
  // and ParseEntry return early if they are called again.
  GCO_Discard(gco::AsGeneric(d->cache));
  GCO_Discard(gco::AsGeneric(d->map));
  *d = {};
  Generic_FactoryDone(c);
}

}  // namespace

int FntFiles_NameAllowed(const char* name) {
  if (!name) return 0;
  // Only one slash is dropped. A further one fails the character test, as do the ',', '[' and '%'
  // that have a meaning in map values.
  if (*name == '/') ++name;
  size_t n = 0;
  for (const char* p = name; *p; ++p, ++n) {
    const char ch = *p;
    const bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ||
                    (ch >= '0' && ch <= '9') || ch == '.' || ch == '_' || ch == '+' || ch == '-';
    if (!ok || n >= kFntNameSize - 1) return 0;
  }
  return n > 0 ? 1 : 0;
}

FntFT* FntFiles_FindOrSubstitute(const char* name, CharEnc* enc) {
  if (!FntFiles_NameAllowed(name)) return nullptr;
  if (FntFT* f = FntFilesFindFont(name, enc)) return f;
  // The substitute follows the style the name suggests.
  Fnt* probe = FntNew();
  // The probe is a throwaway font that carries the name and the hints below to
  // FntStandardSubstitute.
  rt_strcpyz(probe->name, kFntNameSize, name);
  const std::string lower = [&] {
    std::string s(name);
    for (char& ch : s) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
    return s;
  }();
  // A name containing both words takes the dingbat branch.
  if (lower.find("dingbat") != std::string::npos) probe->encodingId = 9;
  else if (lower.find("symbol") != std::string::npos) probe->encodingId = 8;
  if (lower.find("courier") != std::string::npos || lower.find("mono") != std::string::npos)
    probe->flags |= kFntFixedPitch;
  // Held in a string of its own, so the result outlives the probe released next.
  const std::string substitute = FntStandardSubstitute(probe);
  GCO_Discard(gco::AsGeneric(probe));
  return Find(substitute.c_str(), enc, 0);
}

GCO_CLASS_WITH_DATA(
    FntFiles, FntFilesClassData, {},
    {
        .instance = {},
        .klass = {gco::slot<GenericCls::FactoryInit, FntFiles_FactoryInit>(),
                  gco::slot<GenericCls::FactoryDone, FntFiles_FactoryDone>(),
                  gco::slot<FntFilesCls::LookupMap, FntFiles_LookupMap>(),
                  gco::slot<FntFilesCls::FindFont, FntFiles_FindFont>(),
                  gco::slot<FntFilesCls::HorizontalFont, FntFiles_HorizontalFont>(),
                  gco::slot<FntFilesCls::VerticalFont, FntFiles_VerticalFont>(),
                  gco::slot<FntFilesCls::AddEntry, FntFiles_AddEntry>(),
                  gco::slot<FntFilesCls::AddEntryResolved, FntFiles_AddEntryResolved>(),
                  gco::slot<FntFilesCls::Unicode2Glyph, FntFiles_Unicode2Glyph>(),
                  gco::slot<FntFilesCls::DefaultMap, FntFiles_DefaultMap>(),
                  gco::slot<FntFilesCls::ReadMapFile, FntFiles_ReadMapFile>(),
                  gco::slot<FntFilesCls::ParseEntry, FntFiles_ParseEntry>(),
                  gco::slot<FntFilesCls::NewByName, FntFiles_NewByName>()},
    })
