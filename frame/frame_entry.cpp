// The host-facing shell: the export table, the setup block and its profile,
// the escapes, the import entry and the information entries.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "frame/frame.h"
#include "host/wyxprofile.h"
#include "runtime/rt_format.h"
#include "runtime/rt_string.h"

namespace {

// The path of this library's file, written by the loader of the host.
char gDllName[kDllNameSize];

// The registered name: kept in writable storage, upper-cased on the first
// setup (the section of the profile and the prefix of the driver mode).
char gRegisteredName[16] = "vomex";
void* gInstance;

// The length 8 is repeated as the record count in fltLoadPointers, so a new entry must change
// both. The casts hide the signatures, so the compiler does not notice when a function here no
// longer matches what its caller expects.
ExportEntry gExports[8] = {
    {"ImportFile", 1001, reinterpret_cast<void*>(&ImportFile)},
    {"CreateSetup", 1002, reinterpret_cast<void*>(&xCreateSetup)},
    {"DestroySetup", 1003, reinterpret_cast<void*>(&xDestroySetup)},
    {"EditSetup", 1004, reinterpret_cast<void*>(&xEditSetup)},
    {"EscapeSetup", 1005, reinterpret_cast<void*>(&xEscapeSetup)},
    {"WYXGetFilterVersion", 1006, reinterpret_cast<void*>(&WYXGetFilterVersion)},
    {"GetFileInfo", 1007, reinterpret_cast<void*>(&GetFileInfo)},
    {"szDLLName", 1008, gDllName},
};

struct StringRow {
  uint16_t id;
  const char* text;
};
// The rows are in no numeric order. Both lookups, Text and LoadString, scan from the top, so with
// two rows of the same id the first would win.
constexpr StringRow kStrings[20] = {
    {0, "~Defaults"},     {1, "~Mode"},         {2, "~Header"},        {3, "~Default Mode"},
    {4, "Driver"},        {5, "ColorTableSource"}, {6, "DefaultFileSpec"}, {7, "Font"},
    {8, "Color"},         {9, "FILE"},          {10, "PROFILE"},       {5133, "PS Import"},
    {5065, "ExtentCheck"}, {5066, "Never"},     {5067, "Conditional"}, {5068, "Always"},
    {5016, "PS_Preference"}, {5075, "QXMF"},   {5077, "QXMF_Foreign_Data"}, {65535, "Not Defined"},
};

// The result is never null, so callers pass it straight to stricmp or a "%s" format. An unknown id
// gives the same text as row 65535.
const char* Text(uint16_t id) {
  for (const StringRow& r : kStrings)
    if (r.id == id) return r.text;
  return "Not Defined";
}

// Upper-cases the stored name in place at each call. After the first call this changes nothing, so
// callers need not care whether a setup has been created yet.
const char* RegisteredName() {
  strupr(gRegisteredName);
  return gRegisteredName;
}

// A profile value of the setup's section (at most size - 1 characters).
int64_t Value(FilterSetup* s, const char* key, char* out, int64_t size) {
  return GetPrivateProfileString(s->section, key, "", out, size, s->profile);
}

// The text between the next two double quotes after `from` (at most n - 1).
const char* Quoted(const char* from, char* out, size_t n) {
  // Emptied first, so a value without any quote yields an empty string instead of what the buffer
  // held before.
  out[0] = 0;
  const char* a = std::strchr(from, '"');
  if (!a) return from + std::strlen(from);
  const char* b = std::strchr(a + 1, '"');
  // Without a closing quote the rest of the text is taken, and the return value then points at the
  // terminator, not past it.
  if (!b) b = a + 1 + std::strlen(a + 1);
  const size_t len = static_cast<size_t>(b - a - 1);
  rt_strncpyz(out, static_cast<int64_t>(n), a + 1, static_cast<int64_t>(len));
  return *b ? b + 1 : b;
}

// "(r, g, b), "name"".
void ParseColour(const char* value, uint8_t rgb[3], char name[17]) {
  // For the value (255, 0, 10), "Red" each round skips the separators of its position and reads
  // one number, giving 255, 0 and 10. Quoted then searches onward from the closing bracket and
  // finds Red. A missing number leaves its component at 0.
  const char* p = value;
  const char* ends[3] = {"(, ", ", ", ", )"};
  for (int i = 0; i < 3; ++i) {
    while (*p && std::strchr(ends[i], *p) && !(*p >= '0' && *p <= '9')) ++p;
    int32_t v = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + (*p - '0');
      // The cap keeps a long run of digits from overflowing the 32-bit value: the next step can
      // reach at most 1000009.
      if (v > 100000) v = 100000;
      ++p;
    }
    rgb[i] = static_cast<uint8_t>(v);
  }
  Quoted(p, name, 17);
}

void LoadColours(FilterSetup* s) {
  // Entries are numbered from [000] without gaps. The first missing or empty one ends the list, so
  // colours after a gap are not loaded.
  s->colourCount = 0;
  for (int32_t i = 0; i < kMaxColours; ++i) {
    char key[32], value[50];
    rt_snprintf(key, sizeof key, "%s[%03d]", Text(kStrColor), i);
    if (Value(s, key, value, sizeof value) <= 0) break;
    ParseColour(value, s->colours[i], s->colourNames[i]);
    s->colourCount = i + 1;
  }
}

void LoadFonts(FilterSetup* s) {
  s->fontCount = 0;
  for (int32_t i = 0; i < kMaxFonts; ++i) {
    char key[32], value[150];
    // Font keys count from [001], while the colour keys start at [000]; the array index is still
    // i. As with the colours, the first missing entry ends the list.
    rt_snprintf(key, sizeof key, "%s[%03d]", Text(kStrFont), i + 1);
    if (Value(s, key, value, sizeof value) <= 0) break;
    // "PostScript name", "device name": the font name is the text before
    // the first comma without its closing quote (and its opening one).
    const char* comma = std::strchr(value, ',');
    size_t n = comma ? static_cast<size_t>(comma - value) : std::strlen(value);
    // For "Times-Roman", "Times" the comma is at index 13, so n is 13. Dropping the closing quote
    // leaves 12, and dropping the opening quote below leaves 11, the length of Times-Roman.
    if (n > 0) --n;
    const char* start = value;
    if (*start == '"' && n > 0) {
      ++start;
      --n;
    }
    rt_strncpyz(s->fontNames[i], 65, start, static_cast<int64_t>(n));
    // A font without a second name keeps an empty mapped name, not one from an earlier load of the
    // same setup.
    s->mappedNames[i][0] = 0;
    if (comma) Quoted(comma + 1, s->mappedNames[i], 65);
    s->fontCount = i + 1;
  }
}

}  // namespace

// Prefers the path the host has written into gDllName, provided it is not empty and is terminated
// within the buffer. Otherwise dladdr is asked which file holds this very function. If that fails
// too, the result is an empty string, not null. The pointer refers to static storage and must not
// be freed.
const char* FilterModulePath() {
  if (strnlen(gDllName, sizeof gDllName) < sizeof gDllName && gDllName[0]) return gDllName;
  static char fallback[4096];
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&FilterModulePath), &info) && info.dli_fname)
    rt_strcpyz(fallback, sizeof fallback, info.dli_fname);
  return fallback;
}

// Hands out the table in two ways, through the record and as the return value, so a null record is
// allowed.
ExportEntry* fltLoadPointers(SharedLibRecord* record) {
  if (record) {
    record->count = 8;
    record->table = gExports;
  }
  return gExports;
}

uint32_t WYXGetFilterVersion() { return 0x08000004; }

int32_t GetOptionsSize() { return static_cast<int32_t>(sizeof(FilterOptions)); }

// Copies the text for an id and returns its full length, even when the buffer was too small to
// take all of it or was null. An unknown id still fills the buffer with "Not Defined" but returns
// 0, which tells it apart from row 65535, whose length is 11.
int32_t LoadString(void*, uint32_t id, char* buffer, int32_t size) {
  for (const StringRow& r : kStrings) {
    if (r.id != id) continue;
    if (buffer && size > 0) rt_strcpyz(buffer, size, r.text);
    return static_cast<int32_t>(std::strlen(r.text));
  }
  if (buffer && size > 0) rt_strcpyz(buffer, size, "Not Defined");
  return 0;
}

// Sets the options that come from the profile, and clears flag92, which only escape 92 sets. The
// page list, the input procedure and the other escape values are left as they are.
void wyxSetOptions(FilterSetup* s) {
  FilterOptions& o = s->options;
  char value[64];
  // This default stays when the profile has no entry or its text is none of the three known words.
  o.extentCheck = kStrNever;
  if (s->profile[0] && Value(s, Text(kStrExtentCheck), value, sizeof value) > 0) {
    for (uint16_t id : {kStrNever, kStrConditional, kStrAlways})
      if (stricmp(value, Text(id)) == 0) o.extentCheck = id;
  }
  o.flag92 = 0;
  o.foreignData = 0;
  if (s->profile[0] && Value(s, Text(kStrPsPreference), value, sizeof value) > 0)
    o.foreignData = stricmp(value, Text(kStrForeignData)) == 0 ? 1 : 0;
}

// Makes a usable setup without a section: driver mode "VOMEX.0", colour source FILE, no colours in
// use. The closing wyxSetOptions call still reads the profile if its path is set, so both paths in
// xCreateSetup that come here leave the path empty first.
void xUseDefaultSettings(FilterSetup* s) {
  s->options.extentCheck = kStrNever;
  s->options.flag92 = 0;
  s->section[0] = 0;
  rt_snprintf(s->driverMode, sizeof s->driverMode, "%s.0", RegisteredName());
  rt_strcpyz(s->colourSource, sizeof s->colourSource, Text(kStrFile));
  s->coloursUsed = 0;
  wyxSetOptions(s);
}

// Fills the setup from the section named in s->section, which must be set beforehand. The driver
// entry is read first and into a local buffer, so a section without one returns 0 with the setup
// unchanged. With fonts or colours at 0, the lists loaded earlier stay.
int32_t xLoadProfile(FilterSetup* s, int32_t fonts, int32_t colours) {
  char driver[16];
  if (Value(s, Text(kStrDriver), driver, 13) <= 0) return 0;
  rt_strcpyz(s->driverMode, sizeof s->driverMode, driver);
  Value(s, Text(kStrColorTableSource), s->colourSource, sizeof s->colourSource);
  if (colours) LoadColours(s);
  if (fonts) LoadFonts(s);
  // Colours from the file itself need no table, hence 0. Any other source uses every colour in the
  // list, so this must follow LoadColours.
  s->coloursUsed = stricmp(s->colourSource, Text(kStrFile)) == 0 ? 0 : s->colourCount;
  wyxSetOptions(s);
  return 1;
}

// Returns an unlocked handle, which the caller gives back through xDestroySetup. No usable profile
// still gives a setup with default settings; a profile whose section has no driver entry gives
// null.
WyxMem xCreateSetup(void* instance, const char* profile, const char* section) {
  gInstance = instance;
  const char* name = RegisteredName();
  WyxMem h = GlobalAlloc(0x42, sizeof(FilterSetup));
  if (!h) return nullptr;
  auto* s = static_cast<FilterSetup*>(GlobalLock(h));
  s->tag = kSetupTag;
  // The profile: the argument, else the library file's base name and
  // ".ini"; looked for under "INIDIR", then as given. Paths that do not fit
  // the block's 144 bytes are not taken.
  s->profile[0] = 0;
  if (profile && *profile) {
    if (std::strlen(profile) >= sizeof s->profile) {
      xUseDefaultSettings(s);
      GlobalUnlock(h);
      return h;
    }
    rt_strcpyz(s->profile, sizeof s->profile, profile);
  }
  // The path is cleared before the defaults are set, because wyxSetOptions would otherwise try to
  // read from it.
  if (GetProfileDirectory(s->profile, sizeof s->profile, FilterModulePath()) != 0) {
    s->profile[0] = 0;
    xUseDefaultSettings(s);
    GlobalUnlock(h);
    return h;
  }
  // Without a section argument, the mode entry under the registered name says which section to
  // load.
  if (section && *section)
    rt_strcpyz(s->section, sizeof s->section, section);
  else
    GetPrivateProfileString(name, Text(kStrMode), "", s->section, sizeof s->section, s->profile);
  if (!xLoadProfile(s, 1, 1)) {
    GlobalUnlock(h);
    GlobalFree(h);
    return nullptr;
  }
  GlobalUnlock(h);
  return h;
}

int32_t xDestroySetup(WyxMem handle) {
  auto* s = static_cast<FilterSetup*>(GlobalLock(handle));
  if (!s) return -7;
  // Only a block with this filter's tag has a page list that is known to come from escape 39; in
  // other blocks the field could hold anything.
  if (s->tag == kSetupTag && s->options.pages) rt_free(s->options.pages);
  GlobalUnlock(handle);
  GlobalFree(handle);
  return 0;
}

int32_t xEditSetup(void*, void*, void*, void*) { return 0; }

intptr_t EscapeSetup(WyxMem, int32_t, int32_t, void*, void*, void*) { return 0; }

namespace {

// Escape 38: the page list. `out` is the host's array of string pointers.
intptr_t InquireSlideList(int32_t size, const void* data, void* out) {
  // The path is copied within its own bound (the data is the host's text).
  char path[kInputPathSize];
  path[0] = 0;
  if (data) rt_strcpyz(path, sizeof path, static_cast<const char*>(data));
  // The host gets at least one page: when psnpages fails or finds none, the count becomes 1.
  int32_t count = 0;
  if (!psnpages(path, &count) || count < 1) count = 1;
  if (auto** names = static_cast<char**>(out)) {
    auto copy = [](const char* text) {
      const size_t n = std::strlen(text) + 1;
      auto* p = static_cast<char*>(wyxPtrGlobalAlloc(n));
      if (p) std::memcpy(p, text, n);
      return p;
    };
    names[0] = copy("PostScript File");
    // Slot 0 holds the title and pages start at slot 1. With 5 pages and size 3, names[0] to
    // names[3] are written, so the array needs room for size + 1 pointers.
    const int32_t last = count < size ? count : size;
    for (int32_t i = 1; i <= last; ++i) {
      char text[32];
      rt_snprintf(text, sizeof text, "Page %d", i);
      names[i] = copy(text);
    }
  }
  // The full number of pages, also when size allowed fewer names to be written.
  return count;
}

intptr_t Escape(FilterOptions& o, WyxMem handle, int32_t code, int32_t size, void* data, void* out,
                void* extra) {
  switch (code) {
    case 38:
      return InquireSlideList(size, data, out);
    case 39: {
      // A new selection replaces (and frees) the previous copy.
      if (o.pages) rt_free(o.pages);
      // Cleared before the new allocation, so the options hold no freed pointer whatever happens
      // next. A size below 1 or null data leaves the selection empty.
      o.pages = nullptr;
      o.pageCount = 0;
      if (size >= 1 && data) {
        // The size counts 16-bit page numbers, not bytes. The options own this copy, so the host's
        // array is not needed after the call.
        o.pages = static_cast<uint16_t*>(rt_allocX(size, sizeof(uint16_t)));
        std::memcpy(o.pages, data, static_cast<size_t>(size) * sizeof(uint16_t));
        o.pageCount = static_cast<uint32_t>(size);
      }
      return 0;
    }
    case 40:
      o.flag40 = 1;
      return 0;
    case 81:
      // Here data is the procedure's address itself, whereas escape 82 reads a byte through it.
      // Null removes the procedure, and OpenDocument then looks for the document elsewhere.
      if (size == 8) o.input = reinterpret_cast<WyxIOProc>(data);
      return 0;
    case 82:
      if (size == 8 && data) o.byteValue = *static_cast<const uint8_t*>(data);
      return 0;
    case 92:
      o.flag92 = 1;
      return 0;
    default:
      return EscapeSetup(handle, code, size, data, out, extra);
  }
}

}  // namespace

// Locks the setup around one escape and runs it guarded. The result starts at 0 and is returned as
// such if the handle is null, the lock fails or the guarded part ends before setting it.
intptr_t xEscapeSetup(WyxMem handle, int32_t code, int32_t size, void* data, void* out,
                      void* extra) {
  if (!handle) return 0;
  auto* s = static_cast<FilterSetup*>(GlobalLock(handle));
  if (!s) return 0;
  intptr_t result = 0;
  rt_RunGuarded([&] {
    if (s->tag == kSetupTag) {
      result = Escape(s->options, handle, code, size, data, out, extra);
      return;
    }
    // A block of another filter: its options go through the default
    // handler, in and out.
    FilterOptions local{};
    EscapeSetup(handle, 43, sizeof local, nullptr, &local, nullptr);
    result = Escape(local, handle, code, size, data, out, extra);
    EscapeSetup(handle, 42, sizeof local, &local, nullptr, nullptr);
  });
  GlobalUnlock(handle);
  return result;
}

// Runs one import with the setup named in the interpret structure. The names are copied into the
// setup because the run reads them from there; null names become empty strings.
int32_t ImportFile(void*, const char* first, const char* second, const char* input,
                   InterpretStructure* interpret) {
  if (!interpret || !interpret->setup) return kHostLibraryError;
  auto* s = static_cast<FilterSetup*>(GlobalLock(interpret->setup));
  if (!s || s->tag != kSetupTag) return kHostLibraryError;
  // Holds until vomex returns, so an early end of the guarded part does not look like success.
  int32_t result = kHostLibraryError;
  const int guarded = rt_RunGuarded([&] {
    SetInterpretStructure(s, interpret);
    // The progress range that OpenDevice announces to the host.
    s->rangeLow = 40;
    s->rangeHigh = 60;
    rt_strcpyz(s->firstName, sizeof s->firstName, first ? first : "");
    rt_strcpyz(s->secondName, sizeof s->secondName, second ? second : "");
    // An empty input has a meaning: without an input procedure, OpenDocument then takes the
    // document from the host's memory block, if the callbacks name one.
    rt_strcpyz(s->input, sizeof s->input, input ? input : "");
    result = vomex(s);
  });
  if (guarded != 0) result = kHostLibraryError;
  GlobalUnlock(interpret->setup);
  return result;
}

int32_t GetFileInfo(const char* name, void* record, void* data, WyxIOProc proc) {
  WyxOpenBlock block{};
  WyxHandle stream = nullptr;
  WyxMem memory = nullptr;
  char path[kInputPathSize];
  rt_strcpyz(path, sizeof path, name ? name : "");
  rt_RunGuarded([&] {
    if (proc) {
      block.proc = proc;
      block.data = data;
      stream = wyxOpen(path, &block, 0);
    } else if (!path[0] && data) {
      // Without a procedure and a path, data is a memory handle; with a procedure it is that
      // procedure's own argument.
      memory = static_cast<WyxMem>(data);
      void* bytes = GlobalLock(memory);
      block.data = &bytes;
      block.size = GlobalSize(memory);
      stream = wyxOpen(nullptr, &block, 0);
    } else {
      stream = wyxOpen(path, nullptr, 0);
    }
    if (record) {
      // The record begins with its own size in bytes. That word is kept and only the bytes after
      // it are cleared.
      const uint32_t size = *static_cast<uint32_t*>(record);
      if (size > 4) std::memset(static_cast<char*>(record) + 4, 0, size - 4);
    }
    // This filter reports nothing about a file: the record stays clear.
    if (stream) wyxClose(stream);
  });
  if (memory) GlobalUnlock(memory);
  return 0;
}

// Stores one value in a record that begins with its size. A null pointer, an unknown key or a
// record too short for the field returns 17921, a value out of range 17922; in both cases the
// record is unchanged.
int32_t InfoPut(void* record, int32_t key, const void* value) {
  struct Field {
    uint32_t offset;
    bool real;
    bool flag;  // 0 or 1
  };
  // Indexed by key, with an empty row 0 because keys start at 1. Offsets do not follow key order:
  // key 2 is at 24 and key 3 at 16.
  static constexpr Field kFields[10] = {{}, {8, true, false}, {24, true, false}, {16, false, false},
                                        {32, false, false}, {36, false, false}, {40, false, false},
                                        {44, false, false}, {48, false, true}, {52, false, false}};
  if (!record || !value || key < 1 || key > 9) return 17921;
  auto* bytes = static_cast<unsigned char*>(record);
  uint32_t size;
  std::memcpy(&size, bytes, 4);
  const Field& f = kFields[key];
  // Key 2, a real at offset 24, therefore needs a record of at least 32 bytes.
  const uint32_t width = f.real ? 8 : 4;
  if (size < f.offset + width) return 17921;
  if (f.real) {
    double d;
    std::memcpy(&d, value, 8);
    // Written as a negation so that NaN is refused along with zero and negative numbers.
    if (!(d > 0)) return 17922;
    std::memcpy(bytes + f.offset, &d, 8);
  } else {
    int32_t v;
    std::memcpy(&v, value, 4);
    if (f.flag ? (v != 0 && v != 1) : v < 1) return 17922;
    std::memcpy(bytes + f.offset, &v, 4);
  }
  // The presence word at 56 is set only when the record holds all of it.
  if (size >= 60) {
    uint32_t bits;
    std::memcpy(&bits, bytes + 56, 4);
    // Key 1 sets bit 0; key 8 sets bit 7, value 128.
    bits |= 1u << (key - 1);
    std::memcpy(bytes + 56, &bits, 4);
  }
  return 0;
}

// Looks under the registered name for a key whose value is the wanted mode, such as "VOMEX.2", and
// loads the section named by that key. Returns 0 when one is found, otherwise 1.
int32_t SetDriverMode(int32_t n, FilterSetup* s) {
  if (!s) return 1;
  char wanted[32];
  rt_snprintf(wanted, sizeof wanted, "%s.%d", RegisteredName(), n);
  auto* keys = static_cast<char*>(rt_clalloc(4096));
  // A null key asks for the names of all keys, each terminated by a zero, with an empty name
  // ending the list.
  GetPrivateProfileString(RegisteredName(), nullptr, "", keys, 4096, s->profile);
  for (int pass = 0; pass < 2; ++pass) {
    for (const char* k = keys; *k; k += std::strlen(k) + 1) {
      const bool star = k[0] == '*';
      // The first pass takes only keys starting with '*', so these win over plain ones. The second
      // takes the rest, except keys starting with '~', which are settings such as "~Mode" and not
      // sections.
      if (pass == 0 ? !star : (star || k[0] == '~')) continue;
      char value[16];
      GetPrivateProfileString(RegisteredName(), k, "", value, 13, s->profile);
      if (stricmp(value, wanted) != 0) continue;
      // Copied before the list is freed, since k points into it.
      rt_strcpyz(s->section, sizeof s->section, k);
      xLoadProfile(s, 1, 1);
      rt_free(keys);
      return 0;
    }
  }
  rt_free(keys);
  // Without a match the mode is still recorded, while section, fonts and colours stay as they
  // were.
  rt_strcpyz(s->driverMode, sizeof s->driverMode, wanted);
  return 1;
}
