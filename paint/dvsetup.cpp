// The device set-up of start-up (see dvcaps.h).
#include <cmath>
#include <cstring>

#include "interp/gstate.h"
#include "interp/psvm.h"
#include "interp/vmstate.h"
#include "paint/dvcaps.h"
#include "paint/dvsend.h"
#include "paint/gxstate.h"
#include "paint/paint.h"

int psgxini_(InterpContext* context) {
  // The lower layers reach the device through the single sender.
  context->paint.DeviceSend = dv_send_hook;
  context->paint.DeviceComment = dv_comment_hook;
  // ... and the graphics-state levels through the level operations.
  gx_install(context);

  // 1 and 2. The capability file; the clip levels the device may set.
  dv_caps_load(context);
  DevCaps& caps = context->DevCaps;
  caps.draw_clip_level = -1;
  caps.image_clip_level = -1;

  // 3. The device opens and may change any word of the block.
  DevOpenRecord open{};
  open.caps = &caps;
  dv_send(context, DV_OPEN, &open, kDvMandatory);

  // 4. Completions. A pen width that is no positive number would divide
  // the shading resolution by zero or worse: it becomes 1 as 0 does.
  if (caps.draw_clip_level < 0) caps.draw_clip_level = caps.clip_level;
  if (caps.image_clip_level < 0) caps.image_clip_level = caps.clip_level;
  if (!(caps.min_pen_width > 0.0) || !std::isfinite(caps.min_pen_width)) caps.min_pen_width = 1.0;
  if (caps.glyph_resolution == 0) caps.glyph_resolution = caps.y_dpi;

  // 5 and 6. The first graphics-state level, current with no change bits
  // and no signal; its CTM is the default matrix.
  Stack* gx = VmStateGxStack(ps_vmstate(context));
  StackPushPtr(gx, GxStateNew(nullptr, context));
  GStateRecord* first = GxStateRecord(StackTopPtr<GxState>(gx));
  ps_gxs_live(context, first, 0, 0);
  std::memcpy(context->paint.DefaultMatrix, first->ctm, sizeof first->ctm);

  // 7. A device that draws with pens (no colour intensities) and takes a
  // downloaded palette receives the generated one; another device that
  // draws with a palette it takes by download receives the file's palette.
  if ((caps.line_flags & 0x40) == 0 && (caps.palette_flags & 1)) psclrtable_(context);
  if (caps.palette && caps.palette_size > 0 && dv_gate_open(context, DV_PALETTE)) {
    DevPaletteRecord palette{};
    palette.count = caps.palette_size;
    palette.entries = caps.palette;
    dv_send(context, DV_PALETTE, &palette, kDvMandatory);
  }
  return 0;
}
