// Bytewise access to 16-bit units, so that 16-bit text may start at any
// address (buffers of bytes often hold it). Internal to the runtime.
#pragma once

#include <cstdint>
#include <cstring>

namespace rt_unit {

inline uint16_t Load(const void* base, int64_t index) {
  uint16_t u;
  memcpy(&u, static_cast<const char*>(base) + index * 2, 2);
  return u;
}

inline void Store(void* base, int64_t index, uint16_t u) {
  memcpy(static_cast<char*>(base) + index * 2, &u, 2);
}

// A big-endian unit.
inline uint16_t LoadSwapped(const void* base, int64_t index) {
  const unsigned char* p = static_cast<const unsigned char*>(base) + index * 2;
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

}  // namespace rt_unit
