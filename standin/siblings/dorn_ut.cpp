// A stand-in for the host framework's sibling library libdorn_ut.so (for
// tests and tools; a real host supplies its own): the global options the
// filter asks for. Option 67 (the host's file hook) is absent; option set
// 338487 gives the temporary directory ("TMPDIR", else "/tmp/") as a text
// at byte 8 of a native block of libmelk_core.so.
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" uint64_t SYSNativeAlloc(uint64_t size);
extern "C" void* SYSNativeLock(uint64_t native);
extern "C" void SYSNativeUnlock(uint64_t native);

namespace {
constexpr uint32_t kOptionTempDir = 338487;
constexpr uint64_t kTempDirBuffer = 264;
}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t UTGetGlobalOption(uint32_t id, void* buffer,
                                                                            uint32_t* size) {
  (void)id;
  (void)buffer;
  if (size) *size = 0;
  return 1;  // no such option
}

extern "C" __attribute__((visibility("default"))) int32_t UTGetOption(uint32_t id, void* buffer,
                                                                      uint32_t* size) {
  return UTGetGlobalOption(id, buffer, size);
}

extern "C" __attribute__((visibility("default"))) int32_t UTGetGlobalOptionSet(uint32_t id,
                                                                               uint64_t* native) {
  if (!native) return 1;
  *native = 0;
  if (id != kOptionTempDir) return 1;
  const char* dir = std::getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp/";
  if (std::strlen(dir) + 2 > kTempDirBuffer - 8) return 1;
  const uint64_t block = SYSNativeAlloc(kTempDirBuffer);
  auto* p = static_cast<char*>(SYSNativeLock(block));
  if (!p) return 1;
  std::strcpy(p + 8, dir);
  if (p[8 + std::strlen(dir) - 1] != '/') std::strcat(p + 8, "/");
  SYSNativeUnlock(block);
  *native = block;
  return 0;
}
