// Seams: the smallest working forms of services that later layers own,
// used by the structuring-comment hook (interp/pscomment.cpp).
//
// - The device-call record of DV_COMMENT (the device-call protocol header
//   takes it over).
// - Words of the device capability block, read by their fixed byte offsets
//   (the block crosses the device boundary, so its layout is fixed; the
//   device set-up declares the record with named fields later).
// - ps_add_custom_color: registering a custom CMYK colour needs the colour
//   spaces; until they exist the seam registers nothing.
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

// ----- device calls --------------------------------------------------------------

constexpr int32_t DV_COMMENT = 25;

// The record of DV_COMMENT: the comment line without its first "%".
struct DevCommentRecord {
  const char* line;
  uint32_t length;
  uint32_t reserved;
};
static_assert(sizeof(DevCommentRecord) == 16);
static_assert(offsetof(DevCommentRecord, line) == 0);
static_assert(offsetof(DevCommentRecord, length) == 8);

// ----- device capability words -------------------------------------------------------

constexpr int32_t kDevCapsOwnMatrix = 0;        // u32: the device supplies its default matrix
constexpr int32_t kDevCapsMatrix = 4;           // f32[6]: that matrix
constexpr int32_t kDevCapsDeviceHeight = 48;    // i32: non-zero flips y (origin top left)
constexpr int32_t kDevCapsComments = 184;       // u32: every comment line goes to the device
constexpr int32_t kDevCapsCommentOrigin = 268;  // u32: the first bounding box moves the origin
constexpr int32_t kDevCapsCommentPageShift =
    272;  // u32: pages after the first shift by the box's top

inline uint32_t ps_devcaps_word(const InterpContext* context, int32_t offset) {
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(&context->DevCaps) + offset, sizeof v);
  return v;
}
inline void ps_devcaps_setword(InterpContext* context, int32_t offset, uint32_t v) {
  std::memcpy(reinterpret_cast<uint8_t*>(&context->DevCaps) + offset, &v, sizeof v);
}

// ----- colour --------------------------------------------------------------------------

// Registers a custom CMYK colour from one entry of a %%CMYKCustomColor:
// comment (four numbers and a parenthesised name). The seam registers
// nothing: custom separations need the colour spaces.
extern "C" void ps_add_custom_color(InterpContext* context, const char* text);
