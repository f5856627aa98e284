// The single sender of device calls (see dvsend.h).
#include "paint/dvsend.h"

#include <cstring>

#include "interp/gstate.h"
#include "interp/pserror.h"
#include "paint/dvcaps.h"

namespace {

bool Bit(uint32_t word, uint32_t bit) { return (word & bit) != 0; }

// Operations that the null device swallows.
bool NullDeviceSwallows(int32_t op) {
  // The gate is tested before this, so under the null device a pattern fill whose gate is closed
  // still answers 1, not 0.
  switch (op) {
    case DV_PAGE:
    case DV_POLYLINE:
    case DV_POLYGON:
    case DV_PATTERN_FILL:
    case DV_TEXT:
    case DV_SETCOLOR:
      return true;
    default:
      return false;
  }
}

// Drawing calls that count one mark before they are made.
bool CountsBefore(int32_t op) {
  return op == DV_POLYLINE || op == DV_POLYGON || op == DV_PATTERN_FILL;
}

// The bounds are inclusive and low must not exceed high. The 64-bit parameter lets a wider value
// be compared before it is narrowed.
int32_t Clamp(int64_t v, int32_t low, int32_t high) {
  return v < low ? low : v > high ? high : static_cast<int32_t>(v);
}

// What the device may not change in the capability block while it opens:
// the device font names are the file reader's allocations, freed at
// shut-down.
struct FontNames {
  int32_t count;
  char* names[kDevCapsMaxFonts];
};

// Compares the pointers and the count, not the characters, and over the whole table, so a changed
// slot beyond the count is also put back.
void KeepFontNames(DevCaps* caps, const FontNames& before) {
  if (caps->font_count == before.count &&
      std::memcmp(caps->font_names, before.names, sizeof before.names) == 0)
    return;
  rt_Warning_Message("the device changed the device font names while opening; they are kept",
                     __FILE__, __LINE__);
  caps->font_count = before.count;
  std::memcpy(caps->font_names, before.names, sizeof before.names);
}

// Counts of the capability block within the tables they index.
void ClampCaps(DevCaps* caps) {
  caps->max_dashes = Clamp(caps->max_dashes, 0, kDvMaxDashes);
  // The built-in palette has a fixed length that the count must not pass. For another palette only
  // a negative count is changed, to 0.
  const int32_t paletteMax = caps->palette == dv_static_palette() ? kDvStaticPaletteSize : INT32_MAX;
  caps->palette_size = Clamp(caps->palette_size, 0, paletteMax);
}

// Checks what the sender must check before the call.
void BeforeCall(int32_t op, void* record) {
  if (!record) return;
  if (op == DV_MAPTEXT) {
    auto* r = static_cast<DevMapTextRecord*>(record);
    // Raised before the device is called. Both 0 and kDvMapTextMax itself pass.
    if (r->n_bytes < 0 || r->n_bytes > kDvMapTextMax) PS_THROW(kPse_rangecheck);
    // Output counts start at zero, so a device that refuses, or writes nothing, leaves an empty
    // result and not what the caller had in the record.
    r->n_codes = 0;
  } else if (op == DV_GLYPH) {
    static_cast<DevGlyphRequest*>(record)->n_points = 0;
  }
}

// Reads back what the device wrote, within the record's arrays.
void AfterCall(int32_t op, void* record) {
  if (!record) return;
  if (op == DV_GLYPH) {
    // Negative: the coordinates are in thousandths of an em; the sign stays.
    auto* r = static_cast<DevGlyphRequest*>(record);
    r->n_points = Clamp(r->n_points, -kDvGlyphPoints, kDvGlyphPoints);
  } else if (op == DV_MAPTEXT) {
    auto* r = static_cast<DevMapTextRecord*>(record);
    // The cast to signed comes first, so a count with its top bit set turns negative and ends as 0
    // instead of the maximum.
    r->n_codes = static_cast<uint32_t>(Clamp(static_cast<int32_t>(r->n_codes), 0, kDvMapTextMax));
  } else if (op == DV_OPEN) {
    if (DevCaps* caps = static_cast<DevOpenRecord*>(record)->caps) ClampCaps(caps);
  }
}

}  // namespace

// A context with no graphics state yet counts as not being under the null device.
bool dv_null_device(const InterpContext* context) {
  return context->GState && context->GState->null_device != 0;
}

// Reads the block afresh for each call, so words the device changes while opening govern the calls
// that follow.
bool dv_gate_open(const InterpContext* context, int32_t op, uint32_t gateArg) {
  const DevCaps& c = context->DevCaps;
  switch (op) {
    case DV_PALETTE:
      return !Bit(c.line_flags, kDevLineIntensities) && Bit(c.palette_flags, kDevPaletteDownload);
    case DV_CLIP:
      return c.clip_level > 0;
    case DV_FONT:
      return Bit(c.font_flags, kDevFontOwn);
    case DV_TEXT:
      return Bit(c.text_flags, kDevTextRuns);
    case DV_TEXTINFO:
      return Bit(c.text_flags, kDevTextInfo);
    case DV_SETCOLOR:
      // The one gate here that is a host setting and not a word of the capability block.
      return context->host.KeepSetImageFill != 0;
    case DV_GLYPHBITMAP:
      return Bit(c.image_flags, kDevImageGlyphBitmaps);
    case DV_IMAGE_ENCODED:
      return Bit(c.image_formats, kDevFormatEncoded);
    case DV_IMAGE_WHOLE:
      return c.whole_images != 0;
    case DV_FONT_OWN:
    case DV_CHAR_BEGIN:
    case DV_CHAR_END:
      return c.glyph_brackets != 0;
    case DV_SHADING:
      // The range test must come first, since type 0 would shift by a huge amount. Type 3 tests 1
      // << 2, the bit of value 4.
      return gateArg >= 1 && gateArg <= 7 && Bit(c.shading_types, 1u << (gateArg - 1));
    case DV_EXT23:
    case DV_EXT24:
      return c.ext_a != 0;
    case DV_COMMENT:
      return c.comments != 0;
    case DV_XYSHOW_BEGIN:
    case DV_XYSHOW_END:
      return c.xyshow != 0;
    case DV_EXT28:
    case DV_EXT29:
      return c.ext_b != 0;
    case DV_PDFMARK:
      return c.pdfmark != 0;
    case DV_RUN_BEGIN:
    case DV_RUN_END:
      return c.run_files != 0;
    case DV_GSTATE:
      return c.gstate_signals != 0;
    case DV_GROUP_BEGIN:
    case DV_GROUP_END:
    case DV_SOFTMASK_BEGIN:
    case DV_SOFTMASK_END:
    case DV_SOFTMASK_SET:
      return c.transparency != 0;
    case DV_PATTERN_FILL:
      return c.pattern_fills != 0;
    case DV_EXT41:
    case DV_EXT42:
      return c.ext_c != 0;
    case DV_EXT43:
    case DV_EXT44:
      return c.ext_d != 0;
    default:
      return true;
  }
}

int32_t dv_send(InterpContext* context, int32_t op, void* record, uint32_t flags,
                uint32_t gateArg) {
  if (!(flags & kDvUngated) && !dv_gate_open(context, op, gateArg)) return 1;
  if (!(flags & kDvNoNullRule) && NullDeviceSwallows(op) && dv_null_device(context)) return 0;
  // kDvCountDone rules out the count before the call, so a drawing call sent with that flag is not
  // counted twice.
  const bool countBefore = CountsBefore(op) && !(flags & (kDvNoCount | kDvCountDone));
  if (countBefore) ++context->DeclinedCalls;
  BeforeCall(op, record);
  FontNames names;
  DevCaps* caps = op == DV_OPEN && record ? static_cast<DevOpenRecord*>(record)->caps : nullptr;
  // Taken before the call so that a change of generation shows that the names were reloaded during
  // it. Restoring the old pointers then would undo that load.
  const uint32_t generation = dv_caps_generation();
  if (caps) {
    names.count = caps->font_count;
    std::memcpy(names.names, caps->font_names, sizeof names.names);
  }
  ::DeviceProc device = context->host.DeviceProc;
  // Without a device the call counts as done: the answer is 0, and the output counts stay as
  // BeforeCall cleared them.
  const int32_t answer = device ? static_cast<int32_t>(device(op, record, context)) : 0;
  // A device that read a capability file itself (psgxcap_) owns its names.
  if (caps && generation == dv_caps_generation()) KeepFontNames(caps, names);
  AfterCall(op, record);
  if (answer == 0 && (flags & kDvCountDone)) ++context->DeclinedCalls;
  // Raised last, after the font names are restored and the record is clamped, so the block is
  // already in order when the error leaves.
  if (answer != 0 && (flags & kDvMandatory)) PS_THROW(kPse_unregistered);
  return answer;
}

int32_t dv_glyph_contours(const uint8_t* types, int32_t n, uint32_t counts[kDvGlyphContours],
                          int32_t* used) {
  n = Clamp(n, 0, kDvGlyphPoints);
  // There is at least one contour, even for n = 0. With types move, line, line, move, line the
  // counts are 0, 3, 2 and the answer is 3.
  int32_t contours = 1;
  counts[0] = 0;
  int32_t i = 0;
  for (; i < n; ++i) {
    if (types[i] == kDvMoveTo) {
      // Leaves i on the move-to that found no room, so *used excludes it and all points after it.
      if (contours == kDvGlyphContours) break;  // a further contour: dropped
      counts[contours++] = 0;
    }
    ++counts[contours - 1];
  }
  if (used) *used = i;
  return contours;
}

// Sends with the default flags, so the gate and the null rule apply and a refusal comes back as
// the answer instead of being raised.
int32_t dv_send_hook(InterpContext* context, int32_t op, void* record) {
  return dv_send(context, op, record);
}

void dv_comment_hook(InterpContext* context, const char* line, int64_t length) {
  DevCommentRecord record{};
  record.line = line;
  // The record's length is 32 bits wide: a negative length becomes 0 and a larger one saturates
  // instead of wrapping.
  record.length = static_cast<uint32_t>(length < 0 ? 0 : length > UINT32_MAX ? UINT32_MAX : length);
  dv_send(context, DV_COMMENT, &record);  // the answer is not read
}
