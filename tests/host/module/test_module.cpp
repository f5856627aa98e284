// A module of the host framework for the loader tests: it describes itself
// through fltLoadPointers with a small export table, one row of which is
// the "szDLLName" path buffer the loader fills.
#include <cstdint>

namespace {

struct Entry {
  const char* name;
  uint32_t ordinal;
  void* pointer;
};
struct Record {
  void* handle;
  int16_t count;
  Entry* table;
};

char gDllName[260];
int gUnloads = 0;

int32_t Answer() { return 42; }

Entry gTable[] = {
    {"Answer", 1001, reinterpret_cast<void*>(&Answer)},
    {"szDLLName", 1008, gDllName},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t fltLoadPointers(Record* record) {
  record->count = 2;
  record->table = gTable;
  return 0;
}

// Keeps the module loaded on the first unload, lets it go on the second.
extern "C" __attribute__((visibility("default"))) int32_t UnLoadQXMF(Record*) {
  return ++gUnloads == 1 ? 1 : 0;
}
