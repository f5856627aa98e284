// The integer form of a path and its checksum.
#include "geometry/pth_imp.h"

namespace pth_imp {

// Sums the converted coordinates modulo 2^32, so record types and record order do not affect the
// result; values converting to -1 and 3 give 2.
uint32_t Pth_Checksum(Pth* p) {
  uint64_t sum = 0;
  for (int32_t i = 0; i < p->count; ++i) {
    const PthPoint& r = At(p, i);
    sum += static_cast<uint32_t>(PthToInt32(r.x));
    sum += static_cast<uint32_t>(PthToInt32(r.y));
  }
  return static_cast<uint32_t>(sum);
}

int32_t Pth_GetIntPoints(Pth* p, int32_t start, int32_t count, uint8_t* types, int32_t* xy) {
  int32_t n = p->count;
  // A start past the end falls back to the last record: with n = 5, start 9 and count 3, one
  // record is written. For an empty path this yields -1, which the next clamp raises to 0.
  if (start > n - 1) start = n - 1;
  if (start < 0) start = 0;
  int32_t written = n - start;
  if (count < written) written = count;
  if (written <= 0) return 0;
  for (int32_t k = 0; k < written; ++k) {
    const PthPoint& r = At(p, start + k);
    if (types) types[k] = static_cast<uint8_t>(r.type);
    if (xy) {
      xy[2 * static_cast<int64_t>(k)] = PthIntCoord(r.x);
      xy[2 * static_cast<int64_t>(k) + 1] = PthIntCoord(r.y);
    }
  }
  return written;
}

int32_t Pth_Lock(Pth* p, uint8_t** types, int32_t** xy) {
  int32_t n = p->count;
  *types = static_cast<uint8_t*>(rt_alloc(n > 0 ? n : 1));
  *xy = static_cast<int32_t*>(rt_alloc(n > 0 ? int64_t{8} * n : 1));
  return PthGetIntPoints(p, 0, n, *types, *xy);
}

// Only releases the two buffers from Pth_Lock; changes made in them are not written back to the
// path.
void Pth_Unlock(Pth*, uint8_t* types, int32_t* xy) {
  rt_free(types);
  rt_free(xy);
}

}  // namespace pth_imp
