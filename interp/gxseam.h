// Graphics-state levels as the save machinery sees them.
//
// This is the smallest working form of the painting layer's level objects:
// a `GxState` owns one `GStateRecord` and holds the page device in force;
// every save level keeps a stack of them (VmState.GxStack). The record here
// carries only what the interpreter core reads (the CTM first, the device
// resolution and the flatness); the painting layer replaces this file with
// the full record, its owned objects and the device announcements.
#pragma once

#include <cstdint>

#include "runtime/gco.h"
#include "interp/interp.h"

// The graphics state of one gsave level (the CTM is the first field).
struct GStateRecord {
  float ctm[6];
  int32_t resolution[2];  // device dots per inch, x and y
  float flatness;
  uint32_t null_device;
};

// A page device. Here it only counts the page hooks it was sent (no
// BeginPage or EndPage procedure is run).
struct PageDev {
  using Super = Generic;
  Generic super;
  InterpContext* context;
  int32_t beginPageRequests;
  int32_t endPageRequests;
};
GCO_DECLARE_CLASS(PageDev);
GCO_SLOT_COUNTS(PageDev, 4, 6);
namespace PageDevCls {
using Previous = gco::Slot<6, PageDev*(GcoClass*, InterpContext* context)>;
using New = gco::Slot<7, PageDev*(GcoClass*, InterpContext* context)>;
}  // namespace PageDevCls

// The page device that comes into force when the current graphics-state
// level is popped: that of the level below in the current save level, or,
// when it holds a single level, of the top level of the save level below;
// null when there is none (lent).
inline PageDev* PageDevPrevious(InterpContext* context) {
  return gco::ccall<PageDevCls::Previous>(PageDevBind(), context);
}
// A new page device (one use).
inline PageDev* PageDevNew(InterpContext* context) {
  return gco::ccall<PageDevCls::New>(PageDevBind(), context);
}

// One gsave level.
struct GxState {
  using Super = Generic;
  Generic super;
  InterpContext* context;
  GStateRecord record;
  PageDev* pageDevice;  // one use held, or null
};
GCO_DECLARE_CLASS(GxState);
GCO_SLOT_COUNTS(GxState, 7, 5);
namespace GxStateOp {
using Record = gco::Slot<6, GStateRecord*(GxState*)>;
using PageDevice = gco::Slot<7, PageDev*(GxState*)>;
using SetPageDevice = gco::Slot<8, void(GxState*, PageDev* device)>;
}  // namespace GxStateOp
namespace GxStateCls {
using New = gco::Slot<6, GxState*(GcoClass*, GxState* previous, InterpContext* context)>;
}  // namespace GxStateCls

// A copy of `previous` (its record, and a use of its page device), or with
// null a fresh level: identity CTM, 72 dpi, flatness 1, no page device.
inline GxState* GxStateNew(GxState* previous, InterpContext* context) {
  return gco::ccall<GxStateCls::New>(GxStateBind(), previous, context);
}
// The level's record; null for a null level.
inline GStateRecord* GxStateRecord(GxState* g) {
  return g ? gco::vcall<GxStateOp::Record>(g) : nullptr;
}
inline PageDev* GxStatePageDevice(GxState* g) { return gco::vcall<GxStateOp::PageDevice>(g); }
// Holds a use of the new device and drops the old one.
inline void GxStateSetPageDevice(GxState* g, PageDev* device) {
  gco::vcall<GxStateOp::SetPageDevice>(g, device);
}

// Change bits of ps_gxs_changes.
constexpr uint32_t kGxsClipChanged = 1;
constexpr uint32_t kGxsAlways = 2;
constexpr uint32_t kGxsSoftMask = 4;

// Makes a record the current one (InterpContext.GState). The device
// announcement of `kind` (2 gsave and save, 3 grestore and restore) is the
// painting layer's; nothing is sent here.
void ps_gxs_live(InterpContext* context, GStateRecord* record, uint32_t changes, int32_t kind);
// The change bits between two records: kGxsAlways (bit 1) always.
uint32_t ps_gxs_changes(InterpContext* context, GStateRecord* to, GStateRecord* from);
// Runs the device's EndPage with the reason and answers whether the page is
// to be output: without an EndPage procedure (always here) 1. The request
// is counted on the device.
bool psendpage_(InterpContext* context, PageDev* device, int32_t reason);
// Schedules the device's BeginPage (counted on the device here).
void psbeginpage_(InterpContext* context, PageDev* device);

// gsave: pushes a copy of the current level on the current save level's
// stack and makes it current (kind 2).
void psgsave_(InterpContext* context);
// grestore: pops the top level when the current save level has two or
// more, or, with one, copies the top record of the save level below into
// it; then makes the top record current (kind 3). Page-device changes run
// EndPage (reason 2) and schedule BeginPage.
void psgrestor_(InterpContext* context);
// The number of graphics-state levels of the current save level.
int32_t psgsavedepth(InterpContext* context);
// The top level of the current save level (lent), or null.
GxState* ps_gxs_top(InterpContext* context);
