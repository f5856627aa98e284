// Path functions and the process-wide search path.
//
// Paths are 8-bit strings, or 16-bit strings behind a byte-order mark
// (either order is read; 16-bit results are written in native order).
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "streams/ffs_file.h"
#include "streams/ffs_imp.h"
#include "runtime/rt_string.h"

namespace {

// ----- 16-bit paths ------------------------------------------------------------------

bool IsWide(const char* p) { return p && rt_hasBOM(p) != 0; }

// The units after the mark, in native order.
std::u16string WideUnits(const char* p) {
  std::u16string units;
  // A positive result of rt_hasBOM means the high byte comes first. The bytes 00 2F then give '/',
  // as 2F 00 do in the other order.
  bool bigEndian = rt_hasBOM(p) > 0;
  const auto* b = reinterpret_cast<const uint8_t*>(p) + 2;
  for (;; b += 2) {
    auto u = static_cast<char16_t>(bigEndian ? (b[0] << 8) | b[1] : b[0] | (b[1] << 8));
    // The text must end with a 16-bit zero unit, since nothing else stops this loop. The zero
    // itself is not stored.
    if (u == 0) break;
    units.push_back(u);
  }
  return units;
}

std::u16string Widen(const char* p) {
  std::u16string units;
  // The step through uint8_t keeps bytes above 0x7F from being sign-extended: 0xE9 becomes unit
  // 0x00E9, not 0xFFE9.
  for (; *p; ++p) units.push_back(static_cast<char16_t>(static_cast<uint8_t>(*p)));
  return units;
}

// Writes mark + units + 0 unit into buffer; false (buffer untouched beyond
// an empty string) when they do not fit.
bool StoreWide(char* buffer, int64_t size, const std::u16string& units) {
  // Two extra units cover the mark and the closing zero, so 3 units need 10 bytes.
  int64_t need = (static_cast<int64_t>(units.size()) + 2) * 2;
  if (need > size) return false;
  auto* b = reinterpret_cast<uint8_t*>(buffer);
  rt_makeBOM(b);
  b += 2;
  for (char16_t u : units) {
    *b++ = static_cast<uint8_t>(u & 0xFF);
    *b++ = static_cast<uint8_t>(u >> 8);
  }
  b[0] = b[1] = 0;
  return true;
}

// Absolute means a leading slash, or any character followed by ":\". "C:\x" passes, while "C:x"
// and "C:/x" count as relative.
template <class Str>
bool IsAbsoluteText(const Str& s) {
  if (!s.empty() && s[0] == '/') return true;
  return s.size() >= 3 && s[1] == ':' && s[2] == '\\';
}

// The name must not be null, because string_view would read through it. FFS_CatPath turns null
// into "" first.
bool IsAbsolute(const char* name) {
  if (IsWide(name)) return IsAbsoluteText(WideUnits(name));
  return IsAbsoluteText(std::string_view(name));
}

// ----- the search path ------------------------------------------------------------------

struct SearchPath {
  // The list owns the array and each string in it; both are released by FFS_ClearSearchPaths.
  char** entries = nullptr;
  int64_t count = 0;
  int64_t capacity = 0;
};
SearchPath gSearch;

}  // namespace

// Joins in place when buffer and directory are the same pointer. A result of 0 means the
// separating slash did not fit and the name was not added; 1 does not tell whether the whole name
// fitted.
int FFS_Join(char* buffer, int64_t size, const char* directory, const char* name) {
  if (buffer != directory) {
    if (directory)
      rt_strcpyz(buffer, size, directory);
    else if (size > 0)
      buffer[0] = '\0';
  }
  auto length = static_cast<int64_t>(std::strlen(buffer));
  if (length > 0 && buffer[length - 1] != '/') {
    // The slash needs one byte and the terminator another. With size 8, a directory of 7
    // characters is refused and one of 6 is accepted.
    if (length >= size - 1) return 0;
    buffer[length++] = '/';
    buffer[length] = '\0';
  }
  if (name) rt_strcatz(buffer, size, name);
  return 1;
}

// An 8-bit path yields a pointer into path itself and leaves buffer unused; a 16-bit path yields
// buffer, holding a new mark and the leaf. Without a slash the result is null, but a path ending
// in a slash gives an empty leaf.
const char* FFS_SplitPath(const char* path, char* buffer, int64_t size) {
  if (!path) return nullptr;
  if (!IsWide(path)) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : nullptr;
  }
  std::u16string units = WideUnits(path);
  size_t slash = units.rfind(u'/');
  if (slash == std::u16string::npos) return nullptr;
  std::u16string leaf = units.substr(slash + 1);
  // Cut to what fits behind the mark.
  int64_t fit = size / 2 - 2;
  if (fit < 0) return nullptr;
  if (static_cast<int64_t>(leaf.size()) > fit) leaf.resize(static_cast<size_t>(fit));
  StoreWide(buffer, size, leaf);
  return buffer;
}

void FFS_AddSlash(char* path, int64_t size) {
  if (!path || size <= 0) return;
  if (!IsWide(path)) {
    auto length = static_cast<int64_t>(std::strlen(path));
    // An empty path stays empty, since a slash would turn it into the root. When slash and
    // terminator do not both fit, the path is left as it was: "abc" needs a size of at least 5.
    if (length > 0 && path[length - 1] != '/' && length < size - 1) {
      path[length] = '/';
      path[length + 1] = '\0';
    }
    return;
  }
  std::u16string units = WideUnits(path);
  // Length and capacity in units, the mark included.
  auto length = static_cast<int64_t>(units.size()) + 1;
  if (!units.empty() && units.back() != u'/' && length < size / 2 - 1) {
    units.push_back(u'/');
    StoreWide(path, size, units);
  }
}

// Returns 0 when an absolute name replaced the buffer's content, and 1 when the name was appended.
// FFS_ApplySearchPath relies on this to stop its search.
int FFS_CatPath(char* buffer, int64_t size, const char* name) {
  if (!name) name = "";
  if (IsAbsolute(name)) {
    rt_ustrcpyz(buffer, size, name);
    return 0;
  }
  if (!IsWide(buffer) && !IsWide(name)) {
    FFS_AddSlash(buffer, size);
    rt_strcatz(buffer, size, name);
    return 1;
  }
  // If either side is 16-bit the result is 16-bit, and the other side is widened byte by byte.
  std::u16string units = IsWide(buffer) ? WideUnits(buffer) : Widen(buffer);
  if (!units.empty() && units.back() != u'/') units.push_back(u'/');
  units += IsWide(name) ? WideUnits(name) : Widen(name);
  // Of the units that size holds, two go to the mark and the closing zero, so 10 bytes take 3
  // units. Longer results are cut without notice in the return value, and a size below 4 leaves
  // the buffer unchanged.
  int64_t fit = size / 2 - 2;
  if (fit >= 0) {
    if (static_cast<int64_t>(units.size()) > fit) units.resize(static_cast<size_t>(fit));
    StoreWide(buffer, size, units);
  }
  return 1;
}

int FFS_ForceFilePath(char* buffer, int64_t size, const char* directory, const char* path) {
  char leafBuffer[kFFsNameSize];
  const char* leaf = path ? FFS_SplitPath(path, leafBuffer, sizeof leafBuffer) : nullptr;
  // A path without a slash is its own leaf.
  if (!leaf) leaf = path ? path : "";
  auto refuse = [&] {
    // Two zero bytes read as an empty string in both the 8-bit and the 16-bit form.
    if (size >= 2)
      buffer[0] = buffer[1] = '\0';
    else if (size == 1)
      buffer[0] = '\0';
    return 0;
  };
  // Only a plain file name may be placed in the directory.
  if (IsWide(leaf)) {
    std::u16string units = WideUnits(leaf);
    // "a/.." arrives here as "..", and "a/" as an empty name. An absolute leaf such as "C:\x" must
    // be refused too, because FFS_CatPath would let it replace the directory.
    if (units.empty() || units == u"." || units == u".." || IsAbsoluteText(units)) return refuse();
  } else {
    std::string_view text(leaf);
    if (text.empty() || text == "." || text == ".." || IsAbsoluteText(text)) return refuse();
  }
  if (size <= 0) return 0;
  if (buffer != directory) {
    if (directory)
      rt_ustrcpyz(buffer, size, directory);
    else
      buffer[0] = '\0';
  }
  // A name cut short by the buffer could end up as "." or "..": refuse it.
  int64_t dirLength = IsWide(buffer) ? static_cast<int64_t>(WideUnits(buffer).size())
                                     : static_cast<int64_t>(std::strlen(buffer));
  int64_t leafLength = IsWide(leaf) ? static_cast<int64_t>(WideUnits(leaf).size())
                                    : static_cast<int64_t>(std::strlen(leaf));
  int64_t unitSize = IsWide(buffer) || IsWide(leaf) ? 2 : 1;
  // The 3 stands for mark, slash and terminator. A directory of 4 and a leaf of 5 characters need
  // 24 bytes as 16-bit text; for 8-bit text the test asks for 12, one more than is used.
  if ((dirLength + leafLength + 3) * unitSize > size) return refuse();
  FFS_CatPath(buffer, size, leaf);
  return 1;
}

void FFS_AppendSearchPath(const char* directory) {
  if (!directory || !*directory) return;
  FFsBind();  // its unbinding discards the list
  char path[kFFsNameSize];
  rt_strcpyz(path, sizeof path, directory);
  FFS_AddSlash(path, sizeof path);
  // The comparison comes after the slash was added, so "/a" and "/a/" make one entry.
  for (int64_t i = 0; i < gSearch.count; ++i)
    if (rt_ustricmp(gSearch.entries[i], path) == 0) return;
  if (gSearch.count == gSearch.capacity) {
    // Capacity runs 8, 16, 32 and so on. It is stored only after the allocation has returned, so
    // that it never exceeds the real array.
    int64_t capacity = gSearch.capacity ? gSearch.capacity * 2 : 8;
    gSearch.entries =
        static_cast<char**>(gSearch.entries ? rt_reallocX(gSearch.entries, capacity, sizeof(char*))
                                            : rt_allocX(capacity, sizeof(char*)));
    gSearch.capacity = capacity;
  }
  gSearch.entries[gSearch.count++] = rt_strdup(path);
}

void FFS_DefaultSearchPath(const char* variable) {
  char value[kFFsNameSize];
  // The variable's value is taken as one directory and is not split at separators. An unset or
  // empty variable leads to the executable's directory.
  if (variable && rt_getenv_r(variable, value, sizeof value) == 0 && value[0]) {
    FFS_AppendSearchPath(value);
    return;
  }
  rt_getexedir(value, sizeof value);
  FFS_AppendSearchPath(value);
}

void FFS_ClearSearchPaths() {
  for (int64_t i = 0; i < gSearch.count; ++i) rt_free(gSearch.entries[i]);
  rt_free(gSearch.entries);
  // Resetting all three fields lets a later append start again with a fresh array.
  gSearch = SearchPath{};
}

// The string stays the property of the list and is valid until the list is cleared.
const char* FFS_GetSearchPath(int64_t i) {
  if (i < 0 || i >= gSearch.count) return nullptr;
  return gSearch.entries[i];
}

// Directories are tried in the order they were appended, and the first one holding the name wins
// with 1. If none does, the buffer gets the bare name and the result is 0.
int FFS_ApplySearchPath(char* buffer, int64_t size, const char* name) {
  if (!name) name = "";
  for (int64_t i = 0; i < gSearch.count; ++i) {
    rt_ustrcpyz(buffer, size, gSearch.entries[i]);
    if (!FFS_CatPath(buffer, size, name)) return 0;  // absolute: the buffer holds the name
    // Existence is tested for 8-bit paths only, so a 16-bit name ends with the fallback below.
    if (!IsWide(buffer) && rt_exists(buffer)) return 1;
  }
  rt_ustrcpyz(buffer, size, name);
  return 0;
}

std::string FFS_LibraryDirectory() {
  Dl_info info{};
  // The function's own address identifies the module that contains it. Each failure on the way
  // gives an empty string.
  if (!dladdr(reinterpret_cast<void*>(&FFS_LibraryDirectory), &info) || !info.dli_fname) return {};
  char* real = realpath(info.dli_fname, nullptr);
  if (!real) return {};
  std::string file(real);
  std::free(real);
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos) return {};
  // For a file directly in the root, cutting at the slash would leave nothing, so "/" is returned.
  // "/opt/x/lib.so" gives "/opt/x".
  return slash == 0 ? std::string("/") : file.substr(0, slash);
}
