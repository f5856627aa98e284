// The graphics state as the interpreter core sees it.
//
// The record of one gsave level (`GStateRecord`) is a plain struct that
// every layer may read: the core reads the CTM (its first field), the
// resolution, the flatness and the null-device flag. The objects it points
// to (path, colour, clip levels, halftone) and the level objects themselves
// (`GxState`, one gsave level, and `PageDev`, the page device it holds)
// belong to the painting layer, which installs the operations on them in
// the context at start-up (InterpContext.paint.GxOps, see gx_install in
// paint/gxstate.h). The core calls them through the functions below; each
// save level keeps a stack of levels (VmState.gxStack).
#pragma once

#include <cstdint>

#include "runtime/gco.h"
#include "interp/interp.h"
#include "interp/psobj.h"

struct Clr;
struct Pth;
struct Stack;
struct PageDev;  // a page device (a class of the painting layer)

// The font block of the graphics state, written by font activation
// (fonts/pstext.h) and read by the text machinery. Pointers are lent: the
// names point into the font's name or string objects, the Type 42 object is
// the font dictionary's baggage.
struct GStateFont {
  const PsObject* subrs;        // the Private dictionary's Subrs elements, or null
  uint32_t subr_count;
  const PsObject* other_subrs;  // OtherSubrs elements, or null
  uint32_t other_subr_count;
  PsObject build_proc;          // BuildGlyph or BuildChar
  uint32_t build_glyph;         // 1 BuildGlyph, 0 BuildChar
  int32_t len_iv;               // 4 when absent
  int32_t name_count;           // Encoding names copied
  uint16_t enc_length[256];
  const char* enc_names[256];   // null beyond the Encoding array
  uint16_t unicode[256];        // the Unicode value of each code
  int32_t text_code_mode;       // 0 plain, 1 Unicode table, else a character set; < 0 vertical
  uint32_t symbol_kind;         // 0 ordinary, 1 Symbol, 2 ZapfDingbats
  float advances[256][2];       // per-code advances (embedded fonts, glyph output)
  float font_matrix[6];
  float font_matrix_[6];        // "FontMatrix_", else a copy of FontMatrix
  uint8_t width_valid[256];
  float width_cache[256][2];
  float font_bbox[4];           // zeros when absent
  int32_t bbox_check;           // "_BBoxCheck"
  Generic* type42;              // kinds 42, 11 and 242, or null
  // What the block was made for: the dictionary, its token and the CTM's
  // linear part (a restored level that still matches needs no new activation).
  PsDict* stamp_dict;           // null until an activation completed
  uint32_t stamp_token;
  float stamp_ctm[4];
};

// The graphics state of one gsave level. Objects marked owned are released
// and copied by the painting layer; the CTM is the first field.
struct GStateRecord {
  float ctm[6];
  Clr* color;                 // owned; cloned on copy
  PsObject color_space;       // as given to setcolorspace
  int32_t palette_cube;       // generated palette: cube entries, side, gray ramp
  int32_t palette_side;
  int32_t palette_ramp;
  Pth* path;                  // current path in device space; owned
  Stack* clip_stack;          // the clip-save levels (ClpState); owned
  int32_t font_kind;          // 0 none
  PsObject font;
  uint32_t paint_kind;        // 0 fill, 1 stroke: last asked while no_paint is set
  Generic* font_info[2];      // shared, one use each
  float line_width;
  uint32_t line_cap;
  uint32_t line_join;
  float miter_limit;
  int32_t dash_count;
  float dash_offset;
  float dash[16];
  PsObject black_generation;
  PsObject undercolor_removal;
  PsObject transfer[4];       // channels 0..3; null: none
  PsObject color_rendering;
  float flatness;
  float smoothness;
  int32_t resolution[2];      // device dots per inch, x and y
  uint32_t stroke_adjust;
  uint32_t overprint;
  uint32_t overprint_mode;
  Generic* halftone_object;   // shared, one use
  PsObject halftone;
  int32_t halftone_phase[2];
  uint32_t halftone_origin;   // 1 after sethalftone, 0 after setscreen
  uint32_t null_device;       // set by nulldevice: no drawing calls
  uint32_t no_paint;          // fill and stroke only record paint_kind
  uint32_t initial_clip;      // 1 after initclip, 0 after a clip
  uint32_t text_render_mode;
  uint32_t blend_mode;
  float stroke_alpha;
  float fill_alpha;
  uint32_t transfer_active;   // some transfer table is not the identity
  uint8_t transfer_tables[4][256];
  Generic* soft_mask;         // the device soft mask, one use per record
  GStateFont text;            // the font block (activation)
};

// One gsave level: its layout (the painting layer declares and defines the
// class, GxState in paint/gxstate.h). The record's owned parts and the page
// device (one use held) are released when the level is discarded.
struct GxState {
  using Super = Generic;
  Generic super;
  InterpContext* context;
  GStateRecord record;
  PageDev* pageDevice;
};

// Change bits of ps_gxs_changes.
constexpr uint32_t kGxsClipChanged = 1;
constexpr uint32_t kGxsAlways = 2;
constexpr uint32_t kGxsSoftMask = 4;

// The operations on levels that the painting layer installs.
struct GxLevelOps {
  GxState* (*NewLevel)(GxState* previous, InterpContext* context);
  void (*SetPageDevice)(GxState* level, PageDev* device);
  PageDev* (*PreviousPageDevice)(InterpContext* context);
  void (*Live)(InterpContext* context, GStateRecord* record, uint32_t changes, int32_t kind);
  uint32_t (*Changes)(InterpContext* context, GStateRecord* to, GStateRecord* from);
  bool (*EndPage)(InterpContext* context, PageDev* device, int32_t reason);
  void (*BeginPage)(InterpContext* context, PageDev* device);
  void (*GSave)(InterpContext* context);
  void (*GRestore)(InterpContext* context);
  int32_t (*Copy)(InterpContext* context, const GStateRecord* source, GStateRecord* target);
  void* (*SharePath)(InterpContext* context, GStateRecord* inner, GStateRecord* outer);
  void (*UnsharePath)(InterpContext* context, GStateRecord* inner, void* setAside);
};

// The installed operations; a context no start-up prepared has none, which
// is an internal error for every call below that needs them.
const GxLevelOps& ps_gxops(const InterpContext* context);

// Levels and page devices are class-system objects (their first member is
// the Generic base).
inline Generic* GxAsGeneric(PageDev* d) { return reinterpret_cast<Generic*>(d); }

// A copy of `previous` (record, clip, a use of its page device), or with
// null a fresh level with the defaults and a new page device (one use).
inline GxState* GxStateNew(GxState* previous, InterpContext* context) {
  return ps_gxops(context).NewLevel(previous, context);
}
// The level's record; null for a null level.
inline GStateRecord* GxStateRecord(GxState* g) { return g ? &g->record : nullptr; }
inline PageDev* GxStatePageDevice(GxState* g) { return g->pageDevice; }
// Holds a use of the new device and drops the old one.
inline void GxStateSetPageDevice(GxState* g, PageDev* device) {
  ps_gxops(g->context).SetPageDevice(g, device);
}
// The page device in force once the current level is popped (lent), or null.
inline PageDev* PageDevPrevious(InterpContext* context) {
  return ps_gxops(context).PreviousPageDevice(context);
}

// Makes a record the current one (InterpContext.GState), re-applying what
// the change bits say, and announces kind (2 gsave/save, 3 grestore/restore,
// 0 none) to the device.
inline void ps_gxs_live(InterpContext* context, GStateRecord* record, uint32_t changes,
                        int32_t kind) {
  ps_gxops(context).Live(context, record, changes, kind);
}
// The change bits between two records (kGxsAlways always).
inline uint32_t ps_gxs_changes(InterpContext* context, GStateRecord* to, GStateRecord* from) {
  return ps_gxops(context).Changes(context, to, from);
}
// Runs the device's EndPage with the reason; answers whether the page is
// to be output (true without a procedure).
inline bool psendpage_(InterpContext* context, PageDev* device, int32_t reason) {
  return ps_gxops(context).EndPage(context, device, reason);
}
// Schedules the device's BeginPage on the execution stack.
inline void psbeginpage_(InterpContext* context, PageDev* device) {
  ps_gxops(context).BeginPage(context, device);
}
// gsave and grestore.
inline void psgsave_(InterpContext* context) { ps_gxops(context).GSave(context); }
inline void psgrestor_(InterpContext* context) { ps_gxops(context).GRestore(context); }
// Copies one graphics state into another (copy on two gstate objects).
inline int32_t psgscopy_(InterpContext* context, const GStateRecord* source,
                         GStateRecord* target) {
  return ps_gxops(context).Copy(context, source, target);
}
// psexec_canned: gives `inner` the current path object of `outer` and
// answers the one set aside; the second call puts it back.
inline void* ps_gxs_sharepath(InterpContext* context, GStateRecord* inner, GStateRecord* outer) {
  return ps_gxops(context).SharePath(context, inner, outer);
}
inline void ps_gxs_unsharepath(InterpContext* context, GStateRecord* inner, void* setAside) {
  ps_gxops(context).UnsharePath(context, inner, setAside);
}

// The number of graphics-state levels of the current save level.
int32_t psgsavedepth(InterpContext* context);
// The top level of the current save level (lent), or null.
GxState* ps_gxs_top(InterpContext* context);
