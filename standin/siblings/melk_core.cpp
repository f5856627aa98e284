// A stand-in for the host framework's sibling library libmelk_core.so (for
// tests and tools; a real host supplies its own): native memory blocks,
// named by a 64-bit word.
#include <cstdint>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) uint64_t SYSNativeAlloc(uint64_t size) {
  return reinterpret_cast<uint64_t>(std::calloc(1, size ? size : 1));
}
extern "C" __attribute__((visibility("default"))) void* SYSNativeLock(uint64_t native) {
  return reinterpret_cast<void*>(native);
}
extern "C" __attribute__((visibility("default"))) void SYSNativeUnlock(uint64_t) {}
extern "C" __attribute__((visibility("default"))) void SYSNativeFree(uint64_t native) {
  std::free(reinterpret_cast<void*>(native));
}
