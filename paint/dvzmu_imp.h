// Helpers shared by the sources of the output device object.
#pragma once

#include <cstdint>

#include "paint/dvzmu.h"

namespace dvzmu_detail {

inline Dv* AsDv(DvZmu* d) { return gco::Up<Dv>(d); }
inline const DevCaps& Caps(DvZmu* d) { return d->context->DevCaps; }
inline bool Bit(uint32_t word, uint32_t bit) { return (word & bit) != 0; }

// A document's coordinate as an integer: truncated, saturating, NaN 0.
inline int32_t Trunc(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace dvzmu_detail
