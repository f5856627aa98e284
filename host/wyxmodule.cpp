// Modules, module search, appended resources and string tables (see
// wyxmodule.h).
#include "host/wyxmodule.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/rt.h"
#include "runtime/rt_format.h"
#include "runtime/rt_string.h"
#include "streams/ffs_file.h"

namespace {

// A record is a 12-byte head (type, id, data length), the data, and a 12-byte trailer of this mark
// and the span, which is the data length plus 12. The numbers are big-endian. Five data bytes
// therefore take 29 bytes in the file, with a span of 17.
constexpr unsigned char kTrailerMagic[8] = {0xFF, 0x0F, 0xFE, 0xEE, 0xAA, 0xAF, 0xF1, 0xFF};
constexpr int64_t kTrailer = 12;
constexpr int64_t kRecordHead = 12;

uint32_t GetBE(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void PutBE(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// Succeeds only with all n bytes; short reads are continued, and the end of the file counts as
// failure. pread leaves the descriptor's own position alone.
bool ReadAt(int fd, int64_t at, void* buffer, int64_t n) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (n > 0) {
    const ssize_t got = pread(fd, out, static_cast<size_t>(n), at);
    if (got <= 0) return false;
    out += got;
    at += got;
    n -= got;
  }
  return true;
}

// Writes at the descriptor's current position, so consecutive calls lay their pieces end to end.
// Zero bytes succeed without a write.
bool WriteAll(int fd, const void* buffer, int64_t n) {
  const auto* in = static_cast<const unsigned char*>(buffer);
  while (n > 0) {
    const ssize_t put = write(fd, in, static_cast<size_t>(n));
    if (put <= 0) return false;
    in += put;
    n -= put;
  }
  return true;
}

// One record found by the backward walk.
struct Found {
  uint32_t type;
  uint32_t id;
  uint32_t length;
  int64_t data;   // file offset of the data
  int64_t start;  // file offset of the record
};

// Walks the records from the end of the file, newest first; `visit`
// answers true to stop. Every record must lie inside the file and carry
// the length its trailer names, so a corrupt file ends the walk.
template <class Visit>
bool Walk(int fd, Visit visit) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  // The newest record has to end exactly at the end of the file; bytes appended after it hide it
  // and the older ones from the walk.
  int64_t end = st.st_size;
  while (end >= kTrailer + kRecordHead) {
    unsigned char trailer[kTrailer];
    if (!ReadAt(fd, end - kTrailer, trailer, kTrailer)) return false;
    if (std::memcmp(trailer, kTrailerMagic, 8) != 0) return false;
    const uint32_t span = GetBE(trailer + 8);  // L + 12
    if (span < kRecordHead) return false;
    // With 100 bytes of other content and one record of 5 data bytes, end is 129 and span 17, so
    // start is 129 - 12 - 17 = 100 and the data begins at 112.
    const int64_t start = end - kTrailer - span;
    if (start < 0) return false;
    unsigned char head[kRecordHead];
    if (!ReadAt(fd, start, head, kRecordHead)) return false;
    Found f{GetBE(head), GetBE(head + 4), GetBE(head + 8), start + kRecordHead, start};
    // The sum is made in 64 bits, so a length near the 32-bit limit cannot wrap round to match the
    // span.
    if (uint64_t{f.length} + kRecordHead != span) return false;
    if (visit(f)) return true;
    // Records lie back to back, so the next older one ends where this one starts.
    end = start;
  }
  return false;
}

WyxResource* LoadFound(int fd, const Found& f) {
  if (f.length > kWyxResourceMax) return nullptr;
  // Structure and data share one block, so a single rt_free releases both. The extra byte leaves a
  // zero after the data, which lets text be read as a C string.
  auto* r = static_cast<WyxResource*>(rt_clalloc(static_cast<int64_t>(sizeof(WyxResource) + f.length + 1)));
  r->type = f.type;
  r->id = f.id;
  r->length = f.length;
  r->data = reinterpret_cast<unsigned char*>(r + 1);
  if (f.length && !ReadAt(fd, f.data, r->data, f.length)) {
    rt_free(r);
    return nullptr;
  }
  return r;
}

// The position is the type number minus 1, and both conversions below rely on it, so the order
// must stay.
const char* const kResTypes[] = {"DIALOG", "IMAGE", "STRINGTABLE", "TEXT"};

bool Readable(const char* path) { return access(path, R_OK) == 0; }

}  // namespace

bool wyxOwnDirectory(char* out, size_t size) {
  const std::string dir = FFS_LibraryDirectory();
  // The 2 covers a slash and the ending zero, and is demanded even when the directory already ends
  // in a slash.
  if (dir.empty() || dir.size() + 2 > size) return false;
  std::memcpy(out, dir.data(), dir.size());
  size_t n = dir.size();
  if (out[n - 1] != '/') out[n++] = '/';
  out[n] = 0;
  return true;
}


// ----- modules ------------------------------------------------------------------------------

SharedLibRecord* UnxLoadSharedLib(const char* path) {
  if (!path || !*path) return nullptr;
  auto* record = static_cast<SharedLibRecord*>(rt_clalloc(sizeof(SharedLibRecord)));
  record->handle = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
  if (!record->handle) {
    rt_free(record);
    return nullptr;
  }
  // The entry point is optional: a module without it still loads, with an empty table in which
  // UnxGetProcAddr finds nothing.
  if (auto load = reinterpret_cast<FltLoadPointersFn>(dlsym(record->handle, "fltLoadPointers"))) {
    load(record);
    if (record->count < 0 || !record->table) record->count = 0;
    // The module's own path goes into its "szDLLName" buffer, cut to the
    // buffer's size.
    if (auto* name = static_cast<char*>(UnxGetProcAddr(record, "szDLLName")))
      rt_strncpyz(name, kDllNameSize, path, kDllNameSize - 1);
  }
  return record;
}

// Searches the table the module filled in, not the library's dynamic symbols. Entries without a
// name are skipped, and the first of equal names wins.
void* UnxGetProcAddr(SharedLibRecord* record, const char* name) {
  if (!record || !name || record->count <= 0 || !record->table) return nullptr;
  for (int16_t i = 0; i < record->count; ++i)
    if (record->table[i].name && std::strcmp(record->table[i].name, name) == 0)
      return record->table[i].pointer;
  return nullptr;
}

void UnxFreeSharedLib(SharedLibRecord* record) {
  if (!record) return;
  if (record->handle) {
    using UnloadFn = int32_t (*)(SharedLibRecord*);
    auto unload = reinterpret_cast<UnloadFn>(dlsym(record->handle, "UnLoadQXMF"));
    // A positive answer from the module keeps the library open; otherwise it is closed here. Only
    // the low 16 bits of the answer count. The record itself is freed in both cases.
    if (!(unload && static_cast<int16_t>(unload(record)) > 0)) dlclose(record->handle);
  }
  rt_free(record);
}

// Replaces the name in place with the full path of the first readable match and answers 1; on 0
// the name is unchanged. A directory in the given name is dropped, so "/opt/a/libx.so" is looked
// up as "libx.so" in this library's own directory first, then along LD_LIBRARY_PATH.
int32_t FindFilter(char* name, size_t size) {
  if (!name || !*name || size == 0) return 0;
  char wanted[4096];
  if (std::strlen(name) >= sizeof wanted) return 0;
  std::strcpy(wanted, name);
  const char* base = std::strrchr(wanted, '/');
  base = base ? base + 1 : wanted;
  // Large enough for the longest case: a directory of 4095, a slash, a name of 4095 and the ending
  // zero make 8192.
  char candidate[8192];
  char dir[4096];
  if (wyxOwnDirectory(dir, sizeof dir)) {
    rt_snprintf(candidate, sizeof candidate, "%s%s", dir, base);
    if (Readable(candidate) && std::strlen(candidate) < size) {
      rt_strcpyz(name, static_cast<int64_t>(size), candidate);
      return 1;
    }
  }
  if (const char* list = std::getenv("LD_LIBRARY_PATH")) {
    for (const char* p = list; *p;) {
      const char* colon = std::strchr(p, ':');
      const size_t n = colon ? static_cast<size_t>(colon - p) : std::strlen(p);
      // Only absolute entries are searched; empty and relative ones are passed over.
      if (n > 0 && p[0] == '/' && n < sizeof dir) {
        std::memcpy(dir, p, n);
        dir[n] = 0;
        rt_snprintf(candidate, sizeof candidate, "%s/%s", dir, base);
        if (Readable(candidate) && std::strlen(candidate) < size) {
          rt_strcpyz(name, static_cast<int64_t>(size), candidate);
          return 1;
        }
      }
      p += n;
      if (*p == ':') ++p;
    }
  }
  return 0;
}

// Builds one list from LD_LIBRARY_PATH, PATH and the current directory, in that order, leaving out
// empty pieces. With the first unset and PATH "/a::/b" it holds /usr/lib, /a, /b and ".", then an
// entry whose dir is null, which marks the end. FreePathMem releases it.
PathToken* TokenizePath() {
  const char* ld = std::getenv("LD_LIBRARY_PATH");
  const char* path = std::getenv("PATH");
  const char* parts[3] = {ld ? ld : "/usr/lib", path ? path : "/bin", "."};
  PathToken* head = nullptr;
  PathToken** tail = &head;
  for (const char* list : parts) {
    for (const char* p = list;;) {
      const char* colon = std::strchr(p, ':');
      const size_t n = colon ? static_cast<size_t>(colon - p) : std::strlen(p);
      if (n > 0) {
        auto* t = static_cast<PathToken*>(rt_clalloc(sizeof(PathToken)));
        t->dir = static_cast<char*>(rt_clalloc(static_cast<int64_t>(n + 1)));
        std::memcpy(t->dir, p, n);
        *tail = t;
        tail = &t->next;
      }
      if (!colon) break;
      p = colon + 1;
    }
  }
  *tail = static_cast<PathToken*>(rt_clalloc(sizeof(PathToken)));  // the empty last entry
  return head;
}

PathToken* NextPathToken(PathToken* entry) { return entry ? entry->next : nullptr; }

void FreePathMem(PathToken* list) {
  while (list) {
    PathToken* next = list->next;
    rt_free(list->dir);
    rt_free(list);
    list = next;
  }
}

// The name is tried as given before any directory is put in front of it. The caller closes the
// descriptor.
int wyxPathOpen(const char* name, int flags, int mode) {
  if (!name || !*name) return -1;
  int fd = open(name, flags | O_CLOEXEC, mode);
  if (fd >= 0) return fd;
  PathToken* list = TokenizePath();
  char path[8192];
  for (PathToken* t = list; t && t->dir; t = NextPathToken(t)) {
    // A joined path that does not fit is skipped, because its cut form would name a different
    // file.
    if (rt_snprintf(path, sizeof path, "%s/%s", t->dir, name) >= static_cast<int>(sizeof path)) continue;
    fd = open(path, flags | O_CLOEXEC, mode);
    if (fd >= 0) break;
  }
  FreePathMem(list);
  return fd;
}

// ----- appended resources -------------------------------------------------------------------

int32_t wyxReadResourceLong(int fd, uint32_t* value) {
  unsigned char b[4];
  for (int64_t got = 0; got < 4;) {
    const ssize_t n = read(fd, b + got, static_cast<size_t>(4 - got));
    if (n <= 0) return 1;
    got += n;
  }
  if (value) *value = GetBE(b);
  return 0;
}

// Null
int32_t wyxWriteResourceLong(int fd, uint32_t value) {
  unsigned char b[4];
  PutBE(b, value);
  return WriteAll(fd, b, 4) ? 0 : 1;
}

int32_t wyxAddResource(const char* path, const WyxResource* resource, int mode) {
  if (!path || !resource || resource->length > kWyxResourceMax - kRecordHead) return 1;
  const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return 1;
  unsigned char head[kRecordHead];
  PutBE(head, resource->type);
  PutBE(head + 4, resource->id);
  PutBE(head + 8, static_cast<uint32_t>(resource->length));
  unsigned char trailer[kTrailer];
  std::memcpy(trailer, kTrailerMagic, 8);
  PutBE(trailer + 8, static_cast<uint32_t>(resource->length + kRecordHead));
  // Walk starts from the end of the file, so the record must be appended there and its trailer
  // written last.
  const bool ok = lseek(fd, 0, SEEK_END) >= 0 && WriteAll(fd, head, kRecordHead) &&
                  WriteAll(fd, resource->data, static_cast<int64_t>(resource->length)) &&
                  WriteAll(fd, trailer, kTrailer);
  // close comes first in the test so that the descriptor is released even after a failed write,
  // and a failing close counts as an error too.
  return close(fd) == 0 && ok ? 0 : 1;
}

WyxResource* wyxLoadResourceFd(int fd, uint32_t type, uint32_t id) {
  if (fd < 0) return nullptr;
  WyxResource* result = nullptr;
  // The walk runs from newest to oldest, so a record added later hides an earlier one of the same
  // type and id. It stops at the first match even if loading that one fails, and the answer is
  // then null.
  Walk(fd, [&](const Found& f) {
    if (f.type != type || f.id != id) return false;
    result = LoadFound(fd, f);
    return true;
  });
  return result;
}

WyxResource* wyxLoadResource(const char* path, uint32_t type, uint32_t id) {
  if (!path) return nullptr;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  WyxResource* r = wyxLoadResourceFd(fd, type, id);
  close(fd);
  return r;
}

// A type or id of -1 matches everything; the 64-bit parameters keep it distinct from the 32-bit
// value 0xFFFFFFFF. The list ends with a pair of zeros and is released with wyxFreeResList; no
// match answers null.
uint32_t (*wyxListResource(const char* path, int64_t type, int64_t id))[2] {
  if (!path) return nullptr;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // Every record carries its own trailer, so the walk lists them all,
  // newest first.
  int64_t count = 0;
  int64_t capacity = 0;
  uint32_t (*list)[2] = nullptr;
  Walk(fd, [&](const Found& f) {
    if ((type == -1 || f.type == type) && (id == -1 || f.id == id)) {
      // Room is kept for the new pair and the closing one: at a count of 7 with a capacity of 8, 9
      // > 8 doubles it to 16. A pair takes 8 bytes.
      if (count + 2 > capacity) {
        capacity = capacity ? capacity * 2 : 8;
        list = static_cast<uint32_t(*)[2]>(list ? rt_realloc(list, capacity * 8) : rt_alloc(capacity * 8));
      }
      list[count][0] = f.type;
      list[count][1] = f.id;
      ++count;
    }
    return false;
  });
  close(fd);
  if (!count) {
    if (list) rt_free(list);
    return nullptr;
  }
  list[count][0] = 0;
  list[count][1] = 0;
  return list;
}

// Takes off the newest record alone, whatever its type, by cutting the file at the record's start;
// the type argument is ignored. A file without records is left as it is and counts as success.
int32_t wyxRemoveResources(const char* path, uint32_t, int mode) {
  if (!path) return 1;
  const int fd = open(path, O_RDWR | O_CLOEXEC, mode);
  if (fd < 0) return 1;
  int64_t cut = -1;
  Walk(fd, [&](const Found& f) {
    cut = f.start;  // the newest record only
    return true;
  });
  const bool ok = cut < 0 || ftruncate(fd, cut) == 0;
  close(fd);
  return ok ? 0 : 1;
}

// Appends the bare data without head or trailer, so the type and id are not stored. Walk sees a
// record there only if the data itself ends in a complete one.
int32_t wyxWriteResource(const char* path, const WyxResource* block, int mode) {
  if (!path || !block || block->length > kWyxResourceMax) return 1;
  const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return 1;
  const bool ok = lseek(fd, 0, SEEK_END) >= 0 &&
                  WriteAll(fd, block->data, static_cast<int64_t>(block->length));
  return close(fd) == 0 && ok ? 0 : 1;
}

WyxResource* wyxCreateResource(uint32_t type, uint32_t id) {
  auto* r = static_cast<WyxResource*>(rt_clalloc(sizeof(WyxResource)));
  r->type = type;
  r->id = id;
  return r;
}

void wyxFreeResource(WyxResource* resource) { rt_free(resource); }
void wyxFreeResList(uint32_t (*list)[2]) { rt_free(list); }

const char* ResType2String(uint32_t type) {
  return type >= 1 && type <= 4 ? kResTypes[type - 1] : "** Invalid Type **";
}

uint32_t String2ResType(const char* name) {
  for (uint32_t i = 0; name && i < 4; ++i)
    if (std::strcmp(name, kResTypes[i]) == 0) return i + 1;
  return 0;
}

// ----- string tables ------------------------------------------------------------------------

namespace {

// 16 bytes of fields, then the text filled up with zeros to a multiple of 8, with at least one
// zero: 5 or 7 characters give 24 bytes, 8 characters give 16 + 8 + 8 = 32.
int64_t RecordSize(size_t textLength) {
  return 16 + static_cast<int64_t>(textLength & ~size_t{7}) + 8;
}

}  // namespace

// Reads "number|text|", where the closing bar may be missing. Base 0 accepts decimal, 0x for
// hexadecimal and a leading 0 for octal, so "010|Yes|" has id 8. A line without a number, without
// the bar right after it or with empty text answers null.
StringRecord* ParseString(const char* line) {
  if (!line) return nullptr;
  char* end = nullptr;
  const unsigned long number = std::strtoul(line, &end, 0);
  if (end == line || *end != '|') return nullptr;
  const char* text = end + 1;
  const size_t n = std::strcspn(text, "|\r\n");
  if (n == 0) return nullptr;
  const int64_t size = RecordSize(n);
  auto* r = static_cast<StringRecord*>(rt_clalloc(size));
  r->size = static_cast<int32_t>(size);
  r->id = static_cast<uint32_t>(number);
  std::memcpy(r->text, text, n);
  return r;
}

StringRecord* STAddNode(StringRecord* list, StringRecord* node) {
  if (!list) return node;
  StringRecord* p = list;
  while (p->link) p = p->link;
  p->link = node;
  return list;
}

WyxResource* wyxCompileStringTable(const char* textPath, uint32_t id) {
  FILE* f = textPath ? std::fopen(textPath, "rb") : nullptr;
  if (!f) return nullptr;
  StringRecord* list = nullptr;
  int64_t total = 0;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    if (StringRecord* r = ParseString(line)) {
      // At the size limit reading stops, and the strings gathered so far still make a table.
      if (total + r->size > static_cast<int64_t>(kWyxResourceMax)) {
        rt_free(r);
        break;
      }
      total += r->size;
      list = STAddNode(list, r);
    }
  }
  std::fclose(f);
  if (!list) return nullptr;
  auto* res = static_cast<WyxResource*>(rt_clalloc(static_cast<int64_t>(sizeof(WyxResource)) + total));
  res->type = kResStringTable;
  res->id = id;
  res->length = static_cast<uint64_t>(total);
  res->data = reinterpret_cast<unsigned char*>(res + 1);
  int64_t at = 0;
  // Packs the separately allocated nodes into the resource in file order and frees each one once
  // copied, which is why next is read first.
  for (StringRecord* r = list; r;) {
    StringRecord* next = r->link;
    auto* stored = reinterpret_cast<StringRecord*>(res->data + at);
    std::memcpy(stored, r, static_cast<size_t>(r->size));
    stored->link = nullptr;  // the stored form keeps no links
    // A negative size marks the last record, as -24 for one of 24 bytes. The step below uses the
    // node's own size, which stays positive.
    if (!next) stored->size = -stored->size;
    at += r->size;
    rt_free(r);
    r = next;
  }
  return res;
}

// The records are linked where they lie inside the loaded resource, not copied, so the whole chain
// is one block, to be released through wyxFreeStringTable. The length is the resource's data
// length, even if the chain ends early.
StringRecord* wyxLoadStringTable(const char* path, uint32_t id, uint64_t* length) {
  WyxResource* res = wyxLoadResource(path, kResStringTable, id);
  if (!res) return nullptr;
  if (length) *length = res->length;
  // Link the records, checking each size against the data, so a corrupt
  // table ends the chain instead of leading outside the resource.
  const int64_t total = static_cast<int64_t>(res->length);
  int64_t at = 0;
  StringRecord* previous = nullptr;
  StringRecord* first = nullptr;
  while (at + 24 <= total) {
    auto* r = reinterpret_cast<StringRecord*>(res->data + at);
    const bool last = r->size < 0;
    // Widened before the sign is turned, so the smallest 32-bit value cannot overflow.
    const int64_t size = last ? -static_cast<int64_t>(r->size) : r->size;
    // 24 is the smallest size RecordSize makes. The text must also have its ending zero inside the
    // record, since it is later printed as a C string.
    if (size < 24 || size % 8 != 0 || at + size > total || !memchr(r->text, 0, size - 16)) break;
    r->link = nullptr;
    if (previous) previous->link = r;
    if (!first) first = r;
    previous = r;
    at += size;
    if (last) break;
  }
  if (!first) {
    wyxFreeResource(res);
    return nullptr;
  }
  return first;
}

void wyxFreeStringTable(StringRecord* first) {
  // The first record sits at the start of the data, directly behind the WyxResource, so one
  // structure back is the block's address. This holds only for the head of a chain from
  // wyxLoadStringTable, not for nodes from ParseString.
  if (first) wyxFreeResource(reinterpret_cast<WyxResource*>(first) - 1);
}

// Writes the table as text that ParseString reads back, then prints the command line for adding it
// again. The resource file is not changed. The name takes the first letter of the type: base "app"
// and id 7 give "app.S_7".
int32_t wyxStripStringTable(const char* path, const char* base, uint32_t id, int32_t hex) {
  StringRecord* first = wyxLoadStringTable(path, id, nullptr);
  if (!first || !base) {
    wyxFreeStringTable(first);
    return 1;
  }
  char name[4096];
  rt_snprintf(name, sizeof name, "%s.%1.1s_%d", base, ResType2String(kResStringTable),
              static_cast<int>(id));
  FILE* out = std::fopen(name, "wb");
  if (!out) {
    wyxFreeStringTable(first);
    return 1;
  }
  for (StringRecord* r = first; r; r = r->link)
    std::fprintf(out, hex ? "0x%04x|%s|\n" : "%5d|%s|\n", static_cast<unsigned>(r->id), r->text);
  std::fclose(out);
  std::printf("wyxres add %s STRINGTABLE %d %s\n", path, static_cast<int>(id), name);
  wyxFreeStringTable(first);
  return 0;
}

// The description goes to stderr and the strings to stdout, so redirected output holds the strings
// alone.
int32_t wyxListStringTable(const char* path, uint32_t id, int32_t hex) {
  uint64_t length = 0;
  StringRecord* first = wyxLoadStringTable(path, id, &length);
  if (!first) return 1;
  std::fprintf(stderr, "Resource Type[%1d]: %s\nResource ID:      %-ld\nData Length:      %-ld\n",
               static_cast<int>(kResStringTable), ResType2String(kResStringTable),
               static_cast<long>(id), static_cast<long>(length));
  for (StringRecord* r = first; r; r = r->link)
    std::printf(hex ? "0x%04x: %s\n" : "%5d: %s\n", static_cast<unsigned>(r->id), r->text);
  wyxFreeStringTable(first);
  return 0;
}
