// Wide character maps, records by name and the UTF converters (see widecmap.h).
#include "fonts/widecmap.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fonts/cmapload.h"
#include "input/psfile.h"
#include "runtime/gco_options.h"
#include "runtime/gco_valmap.h"
#include "runtime/rt_error.h"
#include "runtime/rt_string.h"
#include "streams/ffs.h"
#include "streams/ffs_file.h"

namespace {

// ----- 16-bit units in bytes ------------------------------------------------------------------

uint16_t GetBig(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// Copied bytewise because the units may lie at odd addresses.
uint16_t GetNative(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
void PutBig(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void PutNative(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
uint16_t Get(const uint8_t* p, bool big) { return big ? GetBig(p) : GetNative(p); }
void Put(uint8_t* p, uint16_t v, bool big) { big ? PutBig(p, v) : PutNative(p, v); }

// ----- records by name ----------------------------------------------------------------------

InterpContext* gFileContext = nullptr;

// The names being loaded now, innermost last: a usecmap that names one of
// them would load it again without end.
const char* gLoading[kEncodingMaxChain];
// Number of live entries in gLoading. They point at the names of Encoding_FindByName calls still
// running, so they stay valid exactly as long as they are counted.
int32_t gLoadingDepth = 0;

// The collection subdirectories of the system's CMap tree.
const char* const kCollections[] = {"Adobe-Japan1", "Adobe-Japan2", "Adobe-Korea1", "Adobe-KR",
                                    "Adobe-CNS1",   "Adobe-GB1",    "Adobe-Identity"};
// Searched last by SearchDirs, and opened for reading by Encoding_SetFileContext.
constexpr const char kSystemCMapDir[] = "/usr/share/poppler/cMap";

// Resolves links and ".." parts; empty when the path does not exist or cannot be resolved.
std::string RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (!realpath(path.c_str(), buffer)) return {};
  return buffer;
}

// The character after the prefix must be a slash, so "/a/bc" is not under "/a/b", and a directory
// is not under itself. The root is handled apart because its own slash already ends the prefix.
bool IsUnder(const std::string& path, const std::string& dir) {
  if (dir == "/") return true;
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

// The path to open for a candidate file of a directory: it must resolve to
// a regular file inside the directory, and pass the interpreter's read
// policy when there is one. Empty when not.
std::string CheckedPath(const std::string& dir, const std::string& candidate) {
  // Both sides are resolved before they are compared, so a link that leads out of the directory is
  // refused, while a directory that is itself a link still works.
  const std::string root = RealPath(dir);
  if (root.empty()) return {};
  const std::string real = RealPath(candidate);
  if (real.empty() || !IsUnder(real, root)) return {};
  struct stat st;
  if (stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if (gFileContext) {
    // With a context the path to open is the one the policy check resolved, not the one built
    // here.
    char resolved[PATH_MAX];
    if (psfile_may_read(gFileContext, real.c_str(), resolved, sizeof resolved) != kPsFileAllowed) return {};
    return resolved;
  }
  return real;
}

// The order is the priority: the EncodingDir option (or "encoding"), then the stream layer's
// search path, then the system's CMap tree.
std::vector<std::string> SearchDirs() {
  std::vector<std::string> dirs;
  const char* option = ini_GetString("EncodingDir");
  std::string list = option && *option ? option : "encoding";
  size_t start = 0;
  // Splits at semicolons and skips empty pieces: "a;;b" gives a and b. Without a further
  // semicolon, end is the list's size and the next start lies beyond it, which ends the loop.
  while (start <= list.size()) {
    const size_t end = std::min(list.find(';', start), list.size());
    if (end > start) dirs.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  for (int64_t i = 0; const char* p = FFS_GetSearchPath(i); ++i)
    if (*p) dirs.emplace_back(p);
  dirs.emplace_back(kSystemCMapDir);
  return dirs;
}

// Names whose file holds a map of another name. An entry is used only while
// the registry still holds its record under the record's own name, so an
// encoding_done elsewhere never leaves it pointing at a freed record.
struct Alias {
  char name[kEncodingMaxName + 1];
  char recordName[kEncodingMaxName + 1];
  EncodingRecord* record;
};
// Entries are not removed one by one. The table empties only when WideCMap_FactoryDone resets the
// count.
constexpr int32_t kMaxAliases = 32;
Alias gAliases[kMaxAliases];
int32_t gAliasCount = 0;

bool HaveAliasRoom() { return gAliasCount < kMaxAliases; }

// Asks the registry by the record's own name and compares addresses only, so a stale pointer is
// never followed.
EncodingRecord* FindAlias(const char* name) {
  for (int32_t i = 0; i < gAliasCount; ++i)
    if (std::strcmp(gAliases[i].name, name) == 0 && encoding_find(gAliases[i].recordName) == gAliases[i].record)
      return gAliases[i].record;
  return nullptr;
}

// Compared with case, so a name that differs from the record's only in case gets an entry as well.
// A full table adds nothing.
void AddAlias(const char* name, EncodingRecord* record) {
  if (!record->name || std::strcmp(record->name, name) == 0 || !HaveAliasRoom()) return;
  Alias& a = gAliases[gAliasCount++];
  rt_strcpyz(a.name, sizeof a.name, name);
  rt_strcpyz(a.recordName, sizeof a.recordName, record->name);
  a.record = record;
}

// Tries each directory and then its collection subdirectories, in each the name as given before
// its lower-case form. A file that does not load does not end the search. The record returned is
// not registered yet; that is left to Encoding_FindByName.
EncodingRecord* LoadByName(const char* name) {
  const std::string plain(name);
  std::string lower = plain;
  rt_strlower(lower.data());
  for (const std::string& dir : SearchDirs()) {
    std::vector<std::string> subdirs{dir};
    for (const char* c : kCollections) subdirs.push_back(dir + "/" + c);
    for (const std::string& sub : subdirs) {
      for (const std::string* leaf : {&plain, static_cast<const std::string*>(&lower)}) {
        // Checked against the top directory rather than the subdirectory, so a collection may be a
        // link to another place in the same tree.
        const std::string path = CheckedPath(dir, sub + "/" + *leaf);
        if (path.empty()) continue;
        EncodingRecord* r = Encoding_LoadFile(path.c_str());
        if (!r) continue;
        // A file that holds a map of another name is found again by the
        // name it was looked up by (an alias); without room for one more
        // alias it would be loaded anew at every lookup, so it is refused.
        if (!r->name || !*r->name || (rt_stricmp(r->name, name) != 0 && !HaveAliasRoom())) {
          rt_Warning_Message("encoding file does not hold the map it is named after", "gfx/charmap", __LINE__);
          rt_free(r);
          continue;
        }
        return r;
      }
    }
  }
  return nullptr;
}

}  // namespace

// A valid name is a single path component: no slash passes, and "." and ".." are refused.
// LoadByName relies on this when it builds paths, and the length limit makes the name fit an
// Alias.
int Encoding_IsValidName(const char* name) {
  if (!name || !*name) return 0;
  const size_t n = std::strlen(name);
  if (n > static_cast<size_t>(kEncodingMaxName)) return 0;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = name[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '+' || c == '-';
    if (!ok) return 0;
  }
  return 1;
}

// The context is kept, not just used: CheckedPath consults its read policy until the next call
// here. A null context turns that check off.
void Encoding_SetFileContext(InterpContext* context) {
  // The system's CMap tree is a directory documents may read CMaps from.
  if (context && context != gFileContext) psfile_allow_read_dir_(context, kSystemCMapDir);
  gFileContext = context;
}

// Looks in the registry, then among the aliases, then on disk. The record returned belongs to the
// registry and is shared, so callers must not free it. Null stands for an invalid name, a cycle, a
// chain that is too deep or a map that is not found.
EncodingRecord* Encoding_FindByName(const char* name) {
  if (!Encoding_IsValidName(name)) return nullptr;
  if (EncodingRecord* r = encoding_find(name)) return r;
  if (EncodingRecord* r = FindAlias(name)) return r;
  if (gLoadingDepth >= kEncodingMaxChain) return nullptr;
  for (int32_t i = 0; i < gLoadingDepth; ++i)
    if (std::strcmp(gLoading[i], name) == 0) return nullptr;  // a usecmap cycle
  gLoading[gLoadingDepth++] = name;
  EncodingRecord* r = nullptr;
  rt_TryBlock blk;
  RT_TRY(blk) { r = LoadByName(name); }
  RT_CATCH(blk) {
    // The name has to come off the stack before the error goes on, or later lookups of it would be
    // taken for a cycle.
    --gLoadingDepth;
    rt_RethrowException(&blk.code);
  }
  --gLoadingDepth;
  if (!r) return nullptr;
  // A chain may have registered a record of this name meanwhile.
  if (EncodingRecord* had = encoding_find(r->name)) {
    // The registered record wins because others may already point at it; the fresh one is still
    // private and can go.
    rt_free(r);
    AddAlias(name, had);
    return had;
  }
  encoding_add(r);
  AddAlias(name, r);
  return r;
}

// Closes the recursion: the lookup may load a file, whose record resolves its own parent in turn.
// The gLoading stack in Encoding_FindByName is what bounds it.
void Encoding_ResolveParent(EncodingRecord* record) {
  if (record && record->usecmap && record->usecmap[0])
    encoding_uses(record, Encoding_FindByName(record->usecmap));
}

// Returns a record that is in no registry yet and belongs to the caller, though its parent may
// have been registered on the way.
EncodingRecord* Encoding_LoadFile(const char* path) {
  if (!path || std::strlen(path) > 511) return nullptr;
  EncodingRecord* r = nullptr;
  FFs* s = FFS_Open(path);
  if (!s) return nullptr;
  uint8_t first = 0;
  const int64_t got = FFsRead(s, &first, 1);
  GCO_Discard(s);
  // A text CMap starts with a percent sign, as PostScript comments do. The file is opened anew
  // because the probe has already consumed the first byte.
  if (got == 1 && first == '%') {
    if (FFs* again = FFS_Open(path)) {
      r = cmap_load(again);
      GCO_Discard(again);
    }
  }
  // Reached by files that do not start with a percent sign and by text that did not parse as a
  // CMap.
  if (!r) r = encoding_load(path);
  if (r) {
    // The parent is loaded and registered before the child; a failure there
    // must not lose the child.
    rt_TryBlock blk;
    RT_TRY(blk) { Encoding_ResolveParent(r); }
    RT_CATCH(blk) {
      rt_free(r);
      rt_RethrowException(&blk.code);
    }
  }
  return r;
}

namespace {

// ----- WideCMap -------------------------------------------------------------------------------

struct WideCMapData {
  // Each flag remembers that a built-in map was not found, so that BuiltIn does not search the
  // disk again for every request.
  uint32_t overrideFailed;
  uint32_t symbolFailed;
  uint32_t zapfFailed;
};

// With owns set, the map frees the record when it is destroyed. Otherwise the record is the
// registry's and must stay registered while the map is in use. The mode sets the byte order of
// both sides for encoding_apply.
WideCMap* NewOver(GcoClass* c, EncodingRecord* r, uint32_t mode, bool owns) {
  WideCMapBind_C(c);
  WideCMap* m = GenericAlloc<WideCMap>(c);
  m->record = r;
  m->mode = mode;
  m->ownsRecord = owns ? 1 : 0;
  return m;
}

void WideCMap_Destroy(WideCMap* self) {
  if (self->ownsRecord) rt_free(self->record);
  self->record = nullptr;
  gco::supercall<GenericOp::Destroy>(gGeneric, gco::AsGeneric(self));
}

// A map that owns its record cannot share it with a copy.
Generic* WideCMap_Clone(WideCMap* self) {
  if (self->ownsRecord) RT_THROW_ERR(kErr_Unimplemented);
  return gco::supercall<GenericOp::Clone>(gGeneric, gco::AsGeneric(self));
}

const char* WideCMap_Name(WideCMap* m) { return m->record ? m->record->name : nullptr; }

// The record does the work; the map only adds its mode, which says how input and output units are
// ordered.
int32_t WideCMap_Convert(WideCMap* m, const uint8_t* in, int32_t length, uint8_t* out, int32_t capacity,
                         int32_t* produced) {
  if (produced) *produced = 0;
  return encoding_apply(m->record, static_cast<int32_t>(m->mode), in, length, out, capacity, produced);
}

ProperToNativeMap* ProperToNativeMap_New(GcoClass* c);
NativeToProperMap* NativeToProperMap_New(GcoClass* c);

// Leads from character codes to Unicode. When the record names a toUnicode map, the result chains
// both: codes to CIDs through this record, CIDs to Unicode through the other. A named map that
// cannot be found gives null, not a fallback.
CharMap* WideCMap_ToUnicodeMap(WideCMap* m) {
  if (m->record && m->record->toUnicode && m->record->toUnicode[0]) {
    EncodingRecord* second = Encoding_FindByName(m->record->toUnicode);
    if (!second) return nullptr;
    uni2Map* u = GenericAlloc<uni2Map>(uni2MapBind());
    u->first = m->record;
    u->second = second;
    // A record parsed for the map alone lives as long as the map.
    GCO_Use(m);
    u->owner = m;
    return gco::Up<CharMap>(u);
  }
  // Without such a name the codes are taken as Unicode already, and only their byte order changes.
  return gco::Up<CharMap>(ProperToNativeMapNew());
}

// Unlike WideCMap_ToUnicodeMap this starts from CIDs, so the named map alone is enough. Mode 0
// reads big-endian units and writes native ones.
CharMap* WideCMap_CidToUnicodeMap(WideCMap* m) {
  if (m->record && m->record->toUnicode && m->record->toUnicode[0]) {
    EncodingRecord* r = Encoding_FindByName(m->record->toUnicode);
    return r ? gco::Up<CharMap>(NewOver(gWideCMap, r, 0, false)) : nullptr;
  }
  return gco::Up<CharMap>(ProperToNativeMapNew());
}

CharMap* WideCMap_FromUnicodeMap(WideCMap* m) {
  if (!m->record || !m->record->fromUnicode || !m->record->fromUnicode[0]) return nullptr;
  // A record that names itself maps Unicode to itself, so swapping the byte order is all that is
  // left to do.
  if (m->record->name && rt_stricmp(m->record->fromUnicode, m->record->name) == 0)
    return gco::Up<CharMap>(NativeToProperMapNew());
  EncodingRecord* r = Encoding_FindByName(m->record->fromUnicode);
  // The reverse direction takes native Unicode units and gives big-endian codes.
  return r ? gco::Up<CharMap>(NewOver(gWideCMap, r, kEncInNative | kEncOutBigEndian, false)) : nullptr;
}

int32_t WideCMap_CharSet(WideCMap* m) { return m->record ? m->record->charSet : 0; }
int32_t WideCMap_Count(WideCMap* m) { return m->record ? encoding_count(m->record) : 0; }
int32_t WideCMap_IsIdentityUnicode(WideCMap* m) { return encoding_snowed(m->record); }
void WideCMap_SetSkipByte(WideCMap* m) { m->mode |= kEncSkipLeadByte; }

// Counts the record's own multi-value entries and those of its direct parent.
int32_t WideCMap_MultiCount(WideCMap* m) {
  if (!m->record) return 0;
  return m->record->nMulti + (m->record->parent ? m->record->parent->nMulti : 0);
}

// The values returned lie inside the record and are borrowed. At most ten are reported, the number
// uni2Map_Convert reckons with when it sizes its buffer.
const uint16_t* WideCMap_LookupWide(WideCMap* m, uint16_t code, int32_t* count) {
  const EncMulti* e = encmap_lookupWide(m->record, code);
  if (!e || e->count == 0) {
    if (count) *count = 0;
    return nullptr;
  }
  if (count) *count = std::min<int32_t>(e->count, 10);
  return e->values;
}

// Fills 256 entries. The answer is -1 when the record has a ready table, otherwise the number of
// assignments made from its one-byte ranges; a code in two ranges counts twice, and the later
// range stands.
int32_t WideCMap_NarrowToUnicode(WideCMap* m, uint16_t* table) {
  const EncodingRecord* r = m->record;
  if (!r) return 0;
  if (r->map8) {
    std::memcpy(table, r->map8, 256 * sizeof(uint16_t));
    return -1;
  }
  std::memset(table, 0, 256 * sizeof(uint16_t));
  int32_t set = 0;
  for (int32_t i = 0; i < r->nRanges1; ++i) {
    const EncRange16& x = r->ranges1[i];
    // Code 0 is left at 0 and codes above 255 are cut off. A range from 0x20 with value 0x41 gives
    // code 0x22 the value 0x43.
    for (uint32_t c = std::max<uint32_t>(x.first, 1); c <= x.last && c <= 255; ++c) {
      table[c] = static_cast<uint16_t>(x.value + (c - x.first));
      ++set;
    }
  }
  return set;
}

WideCMap* WideCMap_NewByName(GcoClass* c, const char* name) {
  EncodingRecord* r = Encoding_FindByName(name);
  return r ? NewOver(c, r, kEncOutBigEndian, false) : nullptr;
}

// The same map with native output units instead of big-endian ones.
WideCMap* WideCMap_NewNative(GcoClass* c, const char* name) {
  WideCMap* m = WideCMap_NewByName(c, name);
  if (m) m->mode = 0;
  return m;
}

// Takes over the stream: it is discarded whether parsing succeeds, fails or raises. Kind 0 is a
// CMap to CIDs, 1 a ToUnicode map, and -1 a ToUnicode map for one-byte codes. The record is never
// registered; it belongs to the map made from it.
WideCMap* FromStream(GcoClass* c, FFs* stream, int32_t kind) {
  if (!stream) return nullptr;
  EncodingRecord* r = nullptr;
  rt_TryBlock blk;
  RT_TRY(blk) {
    r = kind == 0 ? cmap_load(stream) : kind == 1 ? cmap_loadToUnicode(stream) : cmap_loadNarrowToUnicode(stream);
  }
  RT_CATCH(blk) {
    GCO_Discard(stream);
    rt_RethrowException(&blk.code);
  }
  GCO_Discard(stream);
  if (!r) return nullptr;
  // The map owns the record from here, so a failing parent lookup frees it.
  GcoRef<WideCMap> m(NewOver(c, r, kind == 0 ? kEncOutBigEndian : 0, true));
  Encoding_ResolveParent(r);
  if (r->charSet == 0) r->charSet = cmap_guessCharSet(r);
  // Leaving here drops the guard, which destroys the map and with it the record.
  if (kind != 0 && r->charSet == 0x8000) return nullptr;
  return m.release();
}

WideCMap* WideCMap_NewFromStream(GcoClass* c, FFs* s) { return FromStream(c, s, 0); }
WideCMap* WideCMap_NewToUnicodeFromStream(GcoClass* c, FFs* s) { return FromStream(c, s, 1); }
WideCMap* WideCMap_NewNarrowToUnicodeFromStream(GcoClass* c, FFs* s) { return FromStream(c, s, -1); }

// The member pointer picks the flag that belongs to the name. After one failed lookup each further
// call answers null at once, until WideCMap_FactoryDone clears the flags.
WideCMap* BuiltIn(GcoClass* c, uint32_t WideCMapData::*flag, const char* name) {
  WideCMapBind_C(c);
  WideCMapData* d = gco::ClassData<WideCMapData>(gWideCMap);
  if (d->*flag) return nullptr;
  EncodingRecord* r = Encoding_FindByName(name);
  if (!r) {
    d->*flag = 1;
    return nullptr;
  }
  return NewOver(c, r, kEncInNative, false);
}

WideCMap* WideCMap_OverrideUtf16(GcoClass* c) { return BuiltIn(c, &WideCMapData::overrideFailed, "Override-UTF16"); }
WideCMap* WideCMap_SymbolUtf16(GcoClass* c) { return BuiltIn(c, &WideCMapData::symbolFailed, "Symbol-UTF16"); }
WideCMap* WideCMap_ZapfDingbatsUtf16(GcoClass* c) {
  return BuiltIn(c, &WideCMapData::zapfFailed, "ZapfDingbats-UTF16");
}

void WideCMap_FactoryDone(GcoClass* c) {
  // The records and tables below are shared state, so they are released only when WideCMap's own
  // class ends, not with another class that arrives here.
  if (c != gWideCMap) return;
  // Ends the registry, so all that refers to it is reset along with it: the aliases, the failure
  // flags, the loading stack and the file context. No map over a registered record may be used
  // afterwards.
  encoding_done();
  *gco::ClassData<WideCMapData>(c) = WideCMapData{};
  gFileContext = nullptr;
  gLoadingDepth = 0;
  gAliasCount = 0;
}

// ----- uni2Map and the byte-order maps ----------------------------------------------------------

// Big-endian units to native (or the reverse), whole units that fit both.
int32_t Reorder(const uint8_t* in, int32_t length, uint8_t* out, int32_t capacity, int32_t* produced,
                bool inBig, bool outBig) {
  // An odd last byte is dropped and the smaller side decides: 7 bytes into room for 10 gives 3
  // units, 6 bytes. Each unit is read before it is written, so input and output may be the same
  // buffer.
  const int32_t n = std::max(0, std::min(length, capacity)) / 2;
  for (int32_t i = 0; i < n; ++i) Put(out + 2 * i, Get(in + 2 * i, inBig), outBig);
  if (produced) *produced = 2 * n;
  return 2 * n;
}

int32_t uni2Map_Convert(uni2Map* m, const uint8_t* in, int32_t length, uint8_t* out, int32_t capacity,
                        int32_t* produced) {
  if (produced) *produced = 0;
  // Without a second map the input is taken as big-endian Unicode; without a first one it is taken
  // as CIDs.
  if (!m->second) return Reorder(in, length, out, capacity, produced, true, false);
  if (!m->first) return encoding_apply(m->second, 0, in, length, out, capacity, produced);
  // The CIDs of the codes: at most two bytes per input byte (a byte code
  // gives one CID), ten values per two-byte code of a multi-value entry.
  const int64_t room = std::min<int64_t>(int64_t{std::max(length, 0)} * 10 + 2, int64_t{1} << 26);
  // A temporary buffer joins the two steps: 100 input bytes get room for 1002 bytes of CIDs, and
  // the limit of 64 MiB keeps the size within an int32_t.
  uint8_t* cids = static_cast<uint8_t*>(rt_alloc(static_cast<size_t>(room)));
  int32_t n = 0;
  // The CIDs are written big-endian because the second step, run with mode 0, reads them that way.
  // Return value and produced count are those of the second step.
  encoding_apply(m->first, kEncOutBigEndian, in, length, cids, static_cast<int32_t>(room), &n);
  const int32_t result = encoding_apply(m->second, 0, cids, n, out, capacity, produced);
  rt_free(cids);
  return result;
}

// Only the owner is counted. Both records are borrowed, from the registry or from that owner.
void uni2Map_Destroy(uni2Map* self) {
  GCO_DisPtr(&self->owner);
  gco::supercall<GenericOp::Destroy>(gGeneric, gco::AsGeneric(self));
}

// The copy shares the owner and needs its own reference, since each destroy drops one.
Generic* uni2Map_Clone(uni2Map* self) {
  Generic* copy = gco::supercall<GenericOp::Clone>(gGeneric, gco::AsGeneric(self));
  GCO_Use(self->owner);
  return copy;
}

const char* uni2Map_Name(uni2Map* m) { return m->second ? m->second->name : nullptr; }

ProperToNativeMap* ProperToNativeMap_New(GcoClass* c) {
  ProperToNativeMapBind_C(c);
  return GenericAlloc<ProperToNativeMap>(c);
}
NativeToProperMap* NativeToProperMap_New(GcoClass* c) {
  NativeToProperMapBind_C(c);
  return GenericAlloc<NativeToProperMap>(c);
}
CleanCidMap* CleanCidMap_New(GcoClass* c) {
  CleanCidMapBind_C(c);
  return GenericAlloc<CleanCidMap>(c);
}

int32_t ProperToNativeMap_Convert(ProperToNativeMap*, const uint8_t* in, int32_t length, uint8_t* out,
                                  int32_t capacity, int32_t* produced) {
  return Reorder(in, length, out, capacity, produced, true, false);
}
int32_t NativeToProperMap_Convert(NativeToProperMap*, const uint8_t* in, int32_t length, uint8_t* out,
                                  int32_t capacity, int32_t* produced) {
  return Reorder(in, length, out, capacity, produced, false, true);
}
// Native on both sides, so whole units are copied unchanged and an odd last byte falls away.
int32_t CleanCidMap_Convert(CleanCidMap*, const uint8_t* in, int32_t length, uint8_t* out, int32_t capacity,
                            int32_t* produced) {
  return Reorder(in, length, out, capacity, produced, false, false);
}

// ----- ToWide -------------------------------------------------------------------------------------

ToWide* ToWide_New(GcoClass* c, const uint16_t* codes) {
  ToWideBind_C(c);
  ToWide* m = GenericAlloc<ToWide>(c);
  // Without a table each code starts as 0xFFFF, one of the two values that ToWide_SetCodes passes
  // over as unset.
  if (codes)
    ToWideSetCodes(m, codes);
  else
    for (uint16_t& v : m->codes) v = 0xFFFF;
  return m;
}

void ToWide_Destroy(ToWide* self) {
  GCO_DisPtr(&self->wide);
  gco::supercall<GenericOp::Destroy>(gGeneric, gco::AsGeneric(self));
}

// The copy shares the wide map, so it takes a reference of its own for ToWide_Destroy to drop.
Generic* ToWide_Clone(ToWide* self) {
  Generic* copy = gco::supercall<GenericOp::Clone>(gGeneric, gco::AsGeneric(self));
  if (self->wide) GCO_Use(self->wide);
  return copy;
}

// Merges rather than replaces: entries of 0 and 0xFFFF keep what the map had. The character set is
// forgotten so that it is guessed again from the new codes.
void ToWide_SetCodes(ToWide* m, const uint16_t* codes) {
  for (int i = 0; i < 256; ++i)
    if (codes[i] >= 1 && codes[i] <= 0xFFFE) m->codes[i] = codes[i];
  m->charSet = 0;
}

// Guessed on first use and kept. A guess of 0 looks the same as no guess and is made again at the
// next call.
int32_t ToWide_CharSet(ToWide* m) {
  if (m->charSet == 0) m->charSet = static_cast<uint32_t>(narrow_guessCharSet(m->codes));
  return static_cast<int32_t>(m->charSet);
}

// The new map is taken before the old one is dropped, so setting the same map again cannot free
// it. Null removes the map.
void ToWide_SetWideCMap(ToWide* m, WideCMap* w) {
  if (w) GCO_Use(w);
  GCO_Discard(m->wide);
  m->wide = w;
}

// Copies the first value of each one-byte multi-value entry into the code table and keeps no hold
// on the map. Higher codes are skipped because the table has 256 entries.
void ToWide_TakeCMapCodes(ToWide* m, WideCMap* w) {
  const EncodingRecord* r = w ? w->record : nullptr;
  for (int32_t i = 0; r && i < r->nMulti; ++i)
    if (r->multi[i].code < 256 && r->multi[i].count > 0) m->codes[r->multi[i].code] = r->multi[i].values[0];
}

void ToWide_GetCodes(ToWide* m, uint16_t* out) { std::memcpy(out, m->codes, sizeof m->codes); }

int32_t ToWide_Convert(ToWide* m, const uint8_t* in, int32_t length, uint8_t* out, int32_t capacity,
                       int32_t* produced) {
  int32_t written = 0, result = 0;
  for (int32_t i = 0; in && i < length; ++i) {
    // With the output full, the remaining bytes are still counted at two bytes each: 3 plain codes
    // into 4 bytes give a produced count of 4 and a result of 6.
    if (capacity - written < 2) {
      result += 2;
      continue;
    }
    int32_t count = 0;
    // A multi-value entry of the wide map goes before the code table, so one byte can become
    // several units.
    const uint16_t* values = m->wide ? WideCMapLookupWide(m->wide, in[i], &count) : nullptr;
    if (values) {
      // The values of one code are written whole or not at all.
      if (written + 2 * count > capacity) break;
      for (int32_t k = 0; k < count; ++k) PutNative(out + written + 2 * k, values[k]);
      written += 2 * count;
      result += 2 * count;
      continue;
    }
    PutNative(out + written, m->codes[in[i]]);
    written += 2;
    result += 2;
  }
  if (produced) *produced = written;
  return result;
}

// ----- WideToWide ---------------------------------------------------------------------------------

uint16_t* TableOf(WideToWide* m) { return reinterpret_cast<uint16_t*>(m + 1); }

// Struct and table share one allocation, with the table right behind the struct where TableOf
// finds it; this is why the size is passed to the allocator. Without a table the length is 0 and
// every unit converts to 0.
WideToWide* WideToWide_New(GcoClass* c, const uint16_t* table, int32_t length, int32_t inOrder, int32_t outOrder) {
  WideToWideBind_C(c);
  length = std::clamp(length, 0, 65536);
  if (!table) length = 0;
  WideToWide* m = GenericAlloc<WideToWide>(c, nullptr, static_cast<int64_t>(sizeof(WideToWide)) + 2 * length);
  m->length = static_cast<uint32_t>(length);
  // Only a positive order means big-endian. Zero is stored as -1, and as stored values map to
  // themselves, a clone keeps its orders.
  m->inputBig = inOrder == 0 ? -1 : inOrder;
  m->outputBig = outOrder == 0 ? -1 : outOrder;
  if (length) std::memcpy(TableOf(m), table, 2 * static_cast<size_t>(length));
  return m;
}

// The table lies behind the record, so a copy copies it too.
Generic* WideToWide_Clone(WideToWide* self) {
  return gco::AsGeneric(WideToWideNew(TableOf(self), static_cast<int32_t>(self->length), self->inputBig,
                                      self->outputBig));
}

int32_t WideToWide_Convert(WideToWide* m, const uint8_t* in, int32_t length, uint8_t* out, int32_t capacity,
                           int32_t* produced) {
  // Units at or beyond the table's length become 0 instead of reading past it.
  const int32_t n = std::max(0, std::min(length / 2, capacity / 2));
  const uint16_t* table = TableOf(m);
  for (int32_t i = 0; i < n; ++i) {
    const uint16_t unit = Get(in + 2 * i, m->inputBig > 0);
    Put(out + 2 * i, unit < m->length ? table[unit] : 0, m->outputBig > 0);
  }
  if (produced) *produced = 2 * n;
  // Returns the size the whole input needs, not what was written: 7 bytes into room for 4 produce
  // 4 and return 6.
  return std::max(0, length) & ~1;
}

// ----- ToNarrow -----------------------------------------------------------------------------------

void FillNarrow(ToNarrow* m) {
  // Builds the inverse of the table, from wide value to byte code. The code itself is stored as
  // the pointer value, so there is nothing to free per entry; table entries of 0 mean unmapped and
  // are left out.
  m->map = ValMapNew();
  for (int c = 0; c < 256; ++c)
    if (m->table[c]) ValMapPut(m->map, m->table[c], reinterpret_cast<void*>(static_cast<uintptr_t>(c)));
}

ToNarrow* ToNarrow_New(GcoClass* c, const uint16_t* table) {
  ToNarrowBind_C(c);
  ToNarrow* m = GenericAlloc<ToNarrow>(c);
  if (table) std::memcpy(m->table, table, sizeof m->table);
  FillNarrow(m);
  return m;
}

void ToNarrow_Destroy(ToNarrow* self) {
  GCO_DisPtr(&self->map);
  gco::supercall<GenericOp::Destroy>(gGeneric, gco::AsGeneric(self));
}

// Builds a new map from the same table, so the two objects share nothing and each frees its own.
Generic* ToNarrow_Clone(ToNarrow* self) { return gco::AsGeneric(ToNarrowNew(self->table)); }

int32_t ToNarrow_Convert(ToNarrow* m, const uint8_t* in, int32_t length, uint8_t* out, int32_t capacity,
                         int32_t* produced) {
  // Each native two-byte unit gives one output byte, so the capacity counts units here.
  const int32_t n = std::max(0, std::min(length / 2, capacity));
  for (int32_t i = 0; i < n; ++i)
    out[i] = static_cast<uint8_t>(reinterpret_cast<uintptr_t>(ValMapGet(m->map, GetNative(in + 2 * i))));
  if (produced) *produced = n;
  return n;
}

// ----- UTF ----------------------------------------------------------------------------------------

bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// The decoder over a byte output of native units.
int32_t Utf8Decode(const uint8_t* in, int32_t length, uint8_t* out, int32_t capacity, int32_t* produced) {
  // The capacity counts output units, not bytes. The result is 1 when input is left over, else -1
  // when something was malformed, else 0.
  int32_t i = 0, n = 0;
  bool malformed = false;
  while (i < length && n < capacity) {
    const uint8_t lead = in[i++];
    uint32_t value = '?';
    bool bad = false;
    int need = 0;
    if (lead < 0x80) {
      value = lead;
    } else if (lead < 0xC0) {
      // A continuation byte with no lead before it becomes one '?' and is consumed alone.
      bad = true;
    } else {
      // Number of bytes that should follow the lead, by its range.
      need = lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
      uint32_t v = lead < 0xE0 ? (lead & 0x1Fu) : (lead & 0x0Fu);
      // A byte that does not continue the sequence is left for the next
      // character: a broken sequence never swallows a good one.
      const int decode = need == 3 ? 2 : need;
      for (int k = 0; k < decode; ++k) {
        // For E2 41 the lead becomes '?' and 41 is read again as the letter A.
        if (i >= length || !IsContinuation(in[i])) {
          bad = true;
          break;
        }
        // Six bits are added per byte: E2 82 AC goes 2, then 2 * 64 + 2 = 130, then 130 * 64 + 44
        // = 8364, which is 0x20AC.
        v = v * 64 + (in[i++] & 0x3Fu);
      }
      if (!bad && need == 3) {
        // Four-byte forms are not decoded: one '?' for the whole form.
        if (i < length && IsContinuation(in[i])) ++i;
        bad = true;
      }
      // An encoded surrogate is replaced by '?' but does not count as malformed.
      if (!bad) value = (v >= 0xD800 && v <= 0xDFFF) ? '?' : v;
    }
    if (bad) {
      malformed = true;
      value = '?';
    }
    PutNative(out + 2 * n, static_cast<uint16_t>(value));
    ++n;
  }
  if (produced) *produced = n;
  // Left-over input goes before the malformed result, so -1 also says that all the input was read.
  if (i < length) return 1;
  return malformed ? -1 : 0;
}

// The caller must have checked the room with Utf8Length. For 0x20AC the bytes are E2 82 AC.
int32_t PutUtf8(uint8_t* out, uint32_t cp) {
  if (cp < 0x80) {
    out[0] = static_cast<uint8_t>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
    out[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
  out[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
  return 4;
}

// Has to agree with the branches of PutUtf8, or UTF16_to_UTF8 would write past its capacity.
int32_t Utf8Length(uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

Utf8Map* Utf8Map_New(GcoClass* c, uint32_t flag) {
  Utf8MapBind_C(c);
  Utf8Map* m = GenericAlloc<Utf8Map>(c);
  m->flag = flag;
  return m;
}

int32_t Utf8Map_Convert(Utf8Map*, const uint8_t* in, int32_t length, uint8_t* out, int32_t capacity,
                        int32_t* produced) {
  int32_t units = 0;
  // The decoder's status is dropped here: malformed input shows only as '?' in the output. Its
  // unit counts are doubled into bytes for the caller.
  Utf8Decode(in, length, out, std::max(0, capacity / 2), &units);
  if (produced) *produced = 2 * units;
  return 2 * units;
}

Utf32Map* Utf32Map_New(GcoClass* c, uint32_t allow) {
  Utf32MapBind_C(c);
  Utf32Map* m = GenericAlloc<Utf32Map>(c);
  m->allowSurrogates = allow;
  return m;
}

// A pair that does not fit whole is not begun: the output never ends in
// half a pair.
int32_t Utf32Map_Convert(Utf32Map* m, const uint8_t* in, int32_t length, uint8_t* out, int32_t capacity,
                         int32_t* produced) {
  // Rounded down to whole units, so an odd capacity leaves its last byte unused.
  const int32_t room = std::max(0, capacity) & ~1;
  int32_t w = 0;
  for (int32_t i = 0; i + 4 <= length && w + 2 <= room; i += 4) {
    const uint32_t v = uint32_t{in[i]} << 24 | uint32_t{in[i + 1]} << 16 | uint32_t{in[i + 2]} << 8 | in[i + 3];
    if (v > 0xFFFF && v <= 0x10FFFF && m->allowSurrogates) {
      if (w + 4 > room) break;
      // 0xD7C0 is 0xD800 less 0x10000 >> 10, which takes off the 0x10000 in the same step. 0x1F600
      // gives 0x7D + 0xD7C0 = 0xD83D, and then 0x200 + 0xDC00 = 0xDE00.
      PutNative(out + w, static_cast<uint16_t>((v >> 10) + 0xD7C0));
      PutNative(out + w + 2, static_cast<uint16_t>((v & 0x3FF) + 0xDC00));
      w += 4;
      continue;
    }
    // Surrogate values, values beyond Unicode and, when pairs are not allowed, all above 0xFFFF
    // become a space, so each input value still yields a unit.
    const bool plain = v <= 0xFFFF && !(v >= 0xD800 && v <= 0xDFFF);
    PutNative(out + w, plain ? static_cast<uint16_t>(v) : 0x20);
    w += 2;
  }
  if (produced) *produced = w;
  return w;
}

}  // namespace

int32_t UTF8_to_UTF16(const uint8_t* input, int32_t length, uint16_t* output, int32_t capacity,
                      int32_t* produced) {
  // The decoder writes native units, which is why the output array can be passed as bytes. With a
  // null buffer nothing is converted, and the result is 1 if there was input.
  int32_t units = 0;
  const int32_t r = input && output ? Utf8Decode(input, std::max(length, 0), reinterpret_cast<uint8_t*>(output),
                                                 std::max(capacity, 0), &units)
                                    : (length > 0 ? 1 : 0);
  if (produced) *produced = units;
  return r;
}

int32_t UTF16_to_UTF8(const uint16_t* input, int32_t count, uint8_t* output, int32_t capacity, int32_t* produced,
                      int32_t swap) {
  // Both 0 and -1 mean native order; any other value swaps the bytes of each unit read.
  const bool swapped = swap != 0 && swap != -1;
  auto unit = [&](int32_t k) {
    const uint16_t u = input[k];
    return swapped ? static_cast<uint16_t>(u >> 8 | u << 8) : u;
  };
  int32_t i = 0, w = 0;
  while (input && output && i < count) {
    const uint16_t u = unit(i);
    uint32_t cp = u;
    int32_t used = 1;
    if (u >= 0xD800 && u <= 0xDBFF) {
      // Past the last unit the partner reads as 0, which is no low surrogate, so a high one at the
      // end becomes '?'.
      const uint16_t next = i + 1 < count ? unit(i + 1) : 0;
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0x3D * 1024 + 0x200 = 0x1F600.
        cp = 0x10000 + (uint32_t{u} - 0xD800) * 1024 + (next - 0xDC00u);
        used = 2;
      } else {
        cp = '?';  // a high surrogate without its partner
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      cp = '?';  // a low surrogate without its partner
    }
    // Stops before a character that does not fit whole, so the output never ends in a partial
    // sequence. The result is then 1, as it is for null buffers with input waiting.
    if (w + Utf8Length(cp) > capacity) break;
    w += PutUtf8(output + w, cp);
    i += used;
  }
  if (produced) *produced = w;
  return i < count ? 1 : 0;
}

GCO_CLASS_WITH_DATA(WideCMap, WideCMapData, (WideCMapData{}), {
    .instance = {gco::slot<GenericOp::Destroy, WideCMap_Destroy>(),
                 gco::slot<GenericOp::Clone, WideCMap_Clone>(),
                 gco::slot<CharMapOp::Name, WideCMap_Name>(),
                 gco::slot<CharMapOp::Convert, WideCMap_Convert>(),
                 gco::slot<WideCMapOp::ToUnicodeMap, WideCMap_ToUnicodeMap>(),
                 gco::slot<WideCMapOp::FromUnicodeMap, WideCMap_FromUnicodeMap>(),
                 gco::slot<WideCMapOp::CidToUnicodeMap, WideCMap_CidToUnicodeMap>(),
                 gco::slot<WideCMapOp::CharSet, WideCMap_CharSet>(),
                 gco::slot<WideCMapOp::Count, WideCMap_Count>(),
                 gco::slot<WideCMapOp::NarrowToUnicode, WideCMap_NarrowToUnicode>(),
                 gco::slot<WideCMapOp::IsIdentityUnicode, WideCMap_IsIdentityUnicode>(),
                 gco::slot<WideCMapOp::SetSkipByte, WideCMap_SetSkipByte>(),
                 gco::slot<WideCMapOp::MultiCount, WideCMap_MultiCount>(),
                 gco::slot<WideCMapOp::LookupWide, WideCMap_LookupWide>()},
    .klass = {gco::slot<GenericCls::FactoryDone, WideCMap_FactoryDone>(),
              gco::slot<WideCMapCls::NewByName, WideCMap_NewByName>(),
              gco::slot<WideCMapCls::NewNative, WideCMap_NewNative>(),
              gco::slot<WideCMapCls::NewFromStream, WideCMap_NewFromStream>(),
              gco::slot<WideCMapCls::NewToUnicodeFromStream, WideCMap_NewToUnicodeFromStream>(),
              gco::slot<WideCMapCls::NewNarrowToUnicodeFromStream, WideCMap_NewNarrowToUnicodeFromStream>(),
              gco::slot<WideCMapCls::OverrideUtf16, WideCMap_OverrideUtf16>(),
              gco::slot<WideCMapCls::SymbolUtf16, WideCMap_SymbolUtf16>(),
              gco::slot<WideCMapCls::ZapfDingbatsUtf16, WideCMap_ZapfDingbatsUtf16>()},
})

GCO_CLASS(uni2Map, {
    .instance = {gco::slot<GenericOp::Destroy, uni2Map_Destroy>(), gco::slot<GenericOp::Clone, uni2Map_Clone>(),
                 gco::slot<CharMapOp::Name, uni2Map_Name>(), gco::slot<CharMapOp::Convert, uni2Map_Convert>()},
    .klass = {},
})

GCO_CLASS(ProperToNativeMap, {
    .instance = {gco::slot<CharMapOp::Convert, ProperToNativeMap_Convert>()},
    .klass = {gco::slot<ProperToNativeMapCls::New, ProperToNativeMap_New>()},
})
GCO_CLASS(NativeToProperMap, {
    .instance = {gco::slot<CharMapOp::Convert, NativeToProperMap_Convert>()},
    .klass = {gco::slot<NativeToProperMapCls::New, NativeToProperMap_New>()},
})
GCO_CLASS(CleanCidMap, {
    .instance = {gco::slot<CharMapOp::Convert, CleanCidMap_Convert>()},
    .klass = {gco::slot<CleanCidMapCls::New, CleanCidMap_New>()},
})

GCO_CLASS(ToWide, {
    .instance = {gco::slot<GenericOp::Destroy, ToWide_Destroy>(), gco::slot<GenericOp::Clone, ToWide_Clone>(),
                 gco::slot<CharMapOp::Convert, ToWide_Convert>(), gco::slot<ToWideOp::SetCodes, ToWide_SetCodes>(),
                 gco::slot<ToWideOp::CharSet, ToWide_CharSet>(),
                 gco::slot<ToWideOp::SetWideCMap, ToWide_SetWideCMap>(),
                 gco::slot<ToWideOp::TakeCMapCodes, ToWide_TakeCMapCodes>(),
                 gco::slot<ToWideOp::GetCodes, ToWide_GetCodes>()},
    .klass = {gco::slot<ToWideCls::New, ToWide_New>()},
})

GCO_CLASS(WideToWide, {
    .instance = {gco::slot<GenericOp::Clone, WideToWide_Clone>(),
                 gco::slot<CharMapOp::Convert, WideToWide_Convert>()},
    .klass = {gco::slot<WideToWideCls::New, WideToWide_New>()},
})

GCO_CLASS(ToNarrow, {
    .instance = {gco::slot<GenericOp::Destroy, ToNarrow_Destroy>(), gco::slot<GenericOp::Clone, ToNarrow_Clone>(),
                 gco::slot<CharMapOp::Convert, ToNarrow_Convert>()},
    .klass = {gco::slot<ToNarrowCls::New, ToNarrow_New>()},
})

GCO_CLASS(Utf8Map, {
    .instance = {gco::slot<CharMapOp::Convert, Utf8Map_Convert>()},
    .klass = {gco::slot<Utf8MapCls::New, Utf8Map_New>()},
})
GCO_CLASS(Utf32Map, {
    .instance = {gco::slot<CharMapOp::Convert, Utf32Map_Convert>()},
    .klass = {gco::slot<Utf32MapCls::New, Utf32Map_New>()},
})
