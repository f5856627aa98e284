// Modules of the host framework (shared libraries that describe themselves
// through `fltLoadPointers` and a table of named exports), the search for
// module files, resources appended to a file, and string tables.
#pragma once

#include <cstddef>
#include <cstdint>

// One row of a module's export table.
struct ExportEntry {
  const char* name;
  uint32_t ordinal;
  void* pointer;
};
static_assert(sizeof(ExportEntry) == 24);
static_assert(offsetof(ExportEntry, ordinal) == 8);
static_assert(offsetof(ExportEntry, pointer) == 16);

// A loaded module.
struct SharedLibRecord {
  void* handle;        // the dynamic loader's handle
  int16_t count;       // rows of the export table
  ExportEntry* table;  // filled by the module's fltLoadPointers
};
static_assert(sizeof(SharedLibRecord) == 24);
static_assert(offsetof(SharedLibRecord, count) == 8);
static_assert(offsetof(SharedLibRecord, table) == 16);

using FltLoadPointersFn = int32_t (*)(SharedLibRecord* record);

// The size of the path buffer behind a module's "szDLLName" export.
constexpr size_t kDllNameSize = 260;

SharedLibRecord* UnxLoadSharedLib(const char* path);
// The directory of this library's own file, with its slash at the end.
bool wyxOwnDirectory(char* out, size_t size);
void* UnxGetProcAddr(SharedLibRecord* record, const char* name);
void UnxFreeSharedLib(SharedLibRecord* record);

// Finds a module file for loading code: the directory of this library's
// own file, then the absolute directories of "LD_LIBRARY_PATH" (never the
// working directory, "PATH" or a relative entry, so no document folder can
// supply code). The path found is written back (it must fit in size): 1;
// none: 0.
int32_t FindFilter(char* name, size_t size);

// The search list for data files: "LD_LIBRARY_PATH" (default "/usr/lib"),
// then "PATH" (default "/bin"), then ".". A list of entries ending with an
// empty one.
struct PathToken {
  char* dir;  // null in the last entry
  PathToken* next;
};
PathToken* TokenizePath();
PathToken* NextPathToken(PathToken* entry);
void FreePathMem(PathToken* list);
// The name itself, then each directory of the search list and the name:
// the first descriptor that opens, or -1.
int wyxPathOpen(const char* name, int flags, int mode);

// ----- resources appended to a file --------------------------------------------------------
//
// Each record: type, id, length L (big-endian u32), L bytes of data, the
// 8-byte trailer magic and L + 12 (big-endian u32). Read backwards from the
// end of the file; the first 12 bytes that are no trailer end the walk.

enum WyxResType : uint32_t {
  kResDialog = 1,
  kResImage = 2,
  kResStringTable = 3,
  kResText = 4,
};

// A loaded resource: one allocation, the data right after the record.
struct WyxResource {
  uint32_t type;
  uint32_t id;
  uint64_t length;
  unsigned char* data;
};
static_assert(sizeof(WyxResource) == 24);

// The largest resource this code reads (a bound against corrupt lengths).
constexpr uint64_t kWyxResourceMax = 256ull << 20;

int32_t wyxAddResource(const char* path, const WyxResource* resource, int mode);
WyxResource* wyxLoadResource(const char* path, uint32_t type, uint32_t id);
// Reads a resource from an open descriptor (the library file itself).
WyxResource* wyxLoadResourceFd(int fd, uint32_t type, uint32_t id);
// {type, id} pairs of the records that match (-1: any), ending with {0, 0};
// null when none matched.
uint32_t (*wyxListResource(const char* path, int64_t type, int64_t id))[2];
int32_t wyxRemoveResources(const char* path, uint32_t unused, int mode);
int32_t wyxWriteResource(const char* path, const WyxResource* block, int mode);
WyxResource* wyxCreateResource(uint32_t type, uint32_t id);
void wyxFreeResource(WyxResource* resource);
void wyxFreeResList(uint32_t (*list)[2]);
int32_t wyxReadResourceLong(int fd, uint32_t* value);
int32_t wyxWriteResourceLong(int fd, uint32_t value);
const char* ResType2String(uint32_t type);
uint32_t String2ResType(const char* name);

// ----- string tables (resources of type 3) ----------------------------------------------------

// One string of a table: size = 16 + (text length rounded down to 8) + 8,
// negated in the last record; link is the next record once loaded.
struct StringRecord {
  int32_t size;
  uint32_t id;
  StringRecord* link;
  char text[8];  // the text with its NUL, padded
};
static_assert(offsetof(StringRecord, text) == 16);

WyxResource* wyxCompileStringTable(const char* textPath, uint32_t id);
StringRecord* wyxLoadStringTable(const char* path, uint32_t id, uint64_t* length);
void wyxFreeStringTable(StringRecord* first);
int32_t wyxStripStringTable(const char* path, const char* base, uint32_t id, int32_t hex);
int32_t wyxListStringTable(const char* path, uint32_t id, int32_t hex);
// "number|text" (decimal, "0x" hexadecimal or leading-0 octal; the text
// ends at '|', CR or LF): a node (link null), or null for a line without a
// text.
StringRecord* ParseString(const char* line);
StringRecord* STAddNode(StringRecord* list, StringRecord* node);
