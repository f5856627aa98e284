// The host's global options, from the two sibling libraries of the host
// framework. Their functions are looked up when first needed: among the
// symbols the host process has already loaded, then in the sibling
// libraries beside this library's own file (never the working directory
// or a document's folder). A missing library leaves the options absent:
// no file hook, and the default temporary directory.
#include <dlfcn.h>

#include <cstring>

#include "host/wyxio.h"
#include "host/wyxmodule.h"
#include "runtime/rt_string.h"

namespace {

// The sibling libraries' calls as this library uses them.
using GetGlobalOptionFn = int32_t (*)(uint32_t id, void* buffer, uint32_t* size);
using GetGlobalOptionSetFn = int32_t (*)(uint32_t id, uint64_t* native);
using NativeLockFn = void* (*)(uint64_t native);
using NativeUnlockFn = void (*)(uint64_t native);
using NativeFreeFn = void (*)(uint64_t native);

constexpr uint32_t kOptionFileHook = 67;
constexpr uint32_t kOptionTempDir = 338487;
constexpr size_t kTempDirBuffer = 264;  // the directory starts at its ninth byte

struct Siblings {
  bool resolved;
  void* ut;    // libdorn_ut.so, when this library opened it
  void* core;  // libmelk_core.so
  GetGlobalOptionFn getGlobalOption;
  GetGlobalOptionSetFn getGlobalOptionSet;
  NativeLockFn nativeLock;
  NativeUnlockFn nativeUnlock;
  NativeFreeFn nativeFree;
};
Siblings gSiblings;

void* OpenSibling(const char* file) {
  char path[4096];
  if (!wyxOwnDirectory(path, sizeof path)) return nullptr;
  if (std::strlen(path) + std::strlen(file) >= sizeof path) return nullptr;
  std::strcat(path, file);
  return dlopen(path, RTLD_LAZY | RTLD_LOCAL);
}

void* Find(void** library, const char* file, const char* name) {
  if (void* p = dlsym(RTLD_DEFAULT, name)) return p;
  if (!*library) *library = OpenSibling(file);
  return *library ? dlsym(*library, name) : nullptr;
}

Siblings& Resolve() {
  Siblings& s = gSiblings;
  if (s.resolved) return s;
  s.resolved = true;
  s.getGlobalOption =
      reinterpret_cast<GetGlobalOptionFn>(Find(&s.ut, "libdorn_ut.so", "UTGetGlobalOption"));
  s.getGlobalOptionSet =
      reinterpret_cast<GetGlobalOptionSetFn>(Find(&s.ut, "libdorn_ut.so", "UTGetGlobalOptionSet"));
  s.nativeLock = reinterpret_cast<NativeLockFn>(Find(&s.core, "libmelk_core.so", "SYSNativeLock"));
  s.nativeUnlock =
      reinterpret_cast<NativeUnlockFn>(Find(&s.core, "libmelk_core.so", "SYSNativeUnlock"));
  s.nativeFree = reinterpret_cast<NativeFreeFn>(Find(&s.core, "libmelk_core.so", "SYSNativeFree"));
  return s;
}

}  // namespace

WyxFileHook wyxFileHook() {
  Siblings& s = Resolve();
  if (!s.getGlobalOption) return nullptr;
  WyxFileHook hook = nullptr;
  uint32_t size = sizeof hook;
  if (s.getGlobalOption(kOptionFileHook, &hook, &size) != 0 || size != sizeof hook) return nullptr;
  return hook;
}

bool wyxHostTempDir(char* out, size_t size) {
  if (!out || size == 0) return false;
  out[0] = 0;
  Siblings& s = Resolve();
  if (!s.getGlobalOptionSet || !s.nativeLock) return false;
  uint64_t native = 0;
  if (s.getGlobalOptionSet(kOptionTempDir, &native) != 0 || !native) return false;
  bool found = false;
  if (const auto* block = static_cast<const char*>(s.nativeLock(native))) {
    // The directory is a NUL-terminated text at byte 8 of the buffer; a
    // text that fills the buffer without its NUL is not taken.
    const char* dir = block + 8;
    const size_t n = strnlen(dir, kTempDirBuffer - 8);
    if (n > 0 && n < kTempDirBuffer - 8 && n < size) {
      std::memcpy(out, dir, n);
      out[n] = 0;
      found = true;
    }
    if (s.nativeUnlock) s.nativeUnlock(native);
  }
  if (s.nativeFree) s.nativeFree(native);
  return found;
}

void wyxResetHostOptions() {
  if (gSiblings.ut) dlclose(gSiblings.ut);
  if (gSiblings.core) dlclose(gSiblings.core);
  gSiblings = Siblings{};
}
