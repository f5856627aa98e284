// Names of the device-call operations.
#include "paint/dvrec.h"

namespace {

// Indexed by operation number, so the order must follow the DV_ constants: entry 31 is
// "DV_RUN_BEGIN". An extra name fails to compile, but a missing one silently leaves a null at the
// end.
constexpr const char* kNames[kDvOpCount] = {
    "DV_OPEN",          "DV_PAGE",          "DV_CLOSE",          "DV_PALETTE",
    "DV_CLIP",          "DV_POLYLINE",      "DV_POLYGON",        "DV_FONT",
    "DV_TEXT",          "DV_GLYPH",         "DV_MAPTEXT",        "DV_TEXTINFO",
    "DV_IMAGE_BEGIN",   "DV_IMAGE_END",     "DV_IMAGE_ROW",      "DV_SETCOLOR",
    "DV_GLYPHBITMAP",   "DV_IMAGE_ENCODED", "DV_IMAGE_WHOLE",    "DV_FONT_OWN",
    "DV_CHAR_BEGIN",    "DV_CHAR_END",      "DV_SHADING",        "DV_EXT23",
    "DV_EXT24",         "DV_COMMENT",       "DV_XYSHOW_BEGIN",   "DV_XYSHOW_END",
    "DV_EXT28",         "DV_EXT29",         "DV_PDFMARK",        "DV_RUN_BEGIN",
    "DV_RUN_END",       "DV_GSTATE",        "DV_GROUP_BEGIN",    "DV_GROUP_END",
    "DV_SOFTMASK_BEGIN", "DV_SOFTMASK_END", "DV_SOFTMASK_SET",   "DV_SOFTMASK_FREE",
    "DV_PATTERN_FILL",  "DV_EXT41",         "DV_EXT42",          "DV_EXT43",
    "DV_EXT44",
};

}  // namespace

// Both bounds are tested before the table is read: 44 gives "DV_EXT44", while -1 and 45 give null.
// The string is static, so callers must not free it.
const char* dv_opname(int32_t op) { return op >= 0 && op < kDvOpCount ? kNames[op] : nullptr; }
