// The file layer's entry points for C callers: the same operations as the
// std::string_view forms of psfile.h, with names as NUL-terminated text.
#include <cstring>
#include <string>
#include <string_view>

#include "input/psfile.h"

namespace {

std::string_view Text(const char* s) { return s ? std::string_view(s) : std::string_view(); }

}  // namespace

void psf_openfile_(InterpContext* context, PsObject* out, const char* name, const char* access) {
  psf_openfile_(context, out, Text(name), Text(access));
}

void psfrename(InterpContext* context, const char* oldName, const char* newName) {
  psfrename(context, Text(oldName), Text(newName));
}

void psfdelete(InterpContext* context, const char* name) { psfdelete(context, Text(name)); }

int psfdirnext(InterpContext* context, const char* pattern, char* name, int64_t size) {
  std::string found;
  const int result = psfdirnext(context, Text(pattern), &found);
  if (name && size > 0) {
    const size_t n = found.size() < static_cast<size_t>(size - 1) ? found.size()
                                                                  : static_cast<size_t>(size - 1);
    std::memcpy(name, found.data(), n);
    name[n] = 0;
  }
  return result;
}
