// Small helpers shared by several sources of the runtime. Internal to runtime/.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/rt.h"

struct Generic;

namespace rt_internal {

// White space for the runtime's text functions: every byte from 1 to 32.
inline bool IsWhite(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 1 && u <= 32;
}

// A size or count handed to a text function must not be negative; the
// failure names the caller's file and line.
inline void CheckSize(int64_t size, const char* file = __builtin_FILE(),
                      int32_t line = __builtin_LINE()) {
  if (size < 0) rt_Failure_Exit("SIZE_TOO_BIG", file, line);
}

// 10^0 to 10^16, exact in double.
inline constexpr double kPowersOfTen[17] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,
                                            1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                            1e12, 1e13, 1e14, 1e15, 1e16};

// Pointer slot `slot` of a block. Blocks may come from a pool whose items
// are not pointer-aligned, so slots are copied bytewise.
inline void* LoadPtr(const void* block, uint64_t slot) {
  void* p;
  std::memcpy(&p, static_cast<const char*>(block) + slot * sizeof(void*), sizeof p);
  return p;
}
inline void StorePtr(void* block, uint64_t slot, const void* p) {
  std::memcpy(static_cast<char*>(block) + slot * sizeof(void*), &p, sizeof p);
}

// The Clone slot of classes whose instances cannot be cloned.
inline Generic* Unclonable(Generic*) { RT_FAIL("unimplemented"); }

}  // namespace rt_internal
