// Seams: the smallest working forms of services that later layers own.
//
// - Words of the device capability block read by byte offset
//   (ps_devcaps_word), for callers not yet reading the named fields of
//   interp/devcaps.h.
//
// The seam functions have C linkage and weak definitions (PS_WEAK_SEAM):
// the layer that owns one defines it again (same name), and its definition
// replaces the seam's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "interp/interp.h"

// ----- the seam marker -------------------------------------------------------------------
//
// Marks the definition of a seam: the smallest working form of a function
// that a layer not in place yet owns. The definition is weak, so that the
// owner's definition of the same name replaces it once it lands; then the
// seam is deleted. Every weak definition of the component archives is a
// seam with this marker, and no name may be defined both as a seam and for
// real: in a static archive a seam can win over a real definition that
// lives in an archive member nothing else pulls in. The test
// link.weak_seams (cmake/check_seams.py) checks the archives for that.
#define PS_WEAK_SEAM __attribute__((weak))

// ----- device capability words -------------------------------------------------------

// Byte offsets of capability words (interp/devcaps.h names them all), for
// the callers that still read the block by offset.
constexpr int32_t kDevCapsOwnMatrix = offsetof(DevCaps, own_matrix);        // u32
constexpr int32_t kDevCapsMatrix = offsetof(DevCaps, matrix);               // f32[6]
constexpr int32_t kDevCapsDeviceHeight = offsetof(DevCaps, device_height);  // i32
constexpr int32_t kDevCapsComments = offsetof(DevCaps, comments);           // u32
constexpr int32_t kDevCapsCommentOrigin = offsetof(DevCaps, comment_origin);  // u32
constexpr int32_t kDevCapsCommentPageShift = offsetof(DevCaps, comment_page_shift);  // u32

inline uint32_t ps_devcaps_word(const InterpContext* context, int32_t offset) {
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(&context->DevCaps) + offset, sizeof v);
  return v;
}
inline void ps_devcaps_setword(InterpContext* context, int32_t offset, uint32_t v) {
  std::memcpy(reinterpret_cast<uint8_t*>(&context->DevCaps) + offset, &v, sizeof v);
}
