// Graphics-state levels in their smallest working form (see gxseam.h).
#include "interp/gxseam.h"

#include <cstring>

#include "interp/vmstate.h"
#include "interp/psvm.h"

namespace {

// ----- PageDev ---------------------------------------------------------------------------

PageDev* PageDev_New(GcoClass* c, InterpContext* context) {
  PageDevBind_C(c);
  auto* d = GenericAlloc<PageDev>(c);
  d->context = context;
  return d;
}

// The answer is lent: no use is taken, so a caller that keeps the device must take its own.
PageDev* PageDev_Previous(GcoClass*, InterpContext* context) {
  Stack* gx = ps_vmstate(context) ? ps_vmstate(context)->gxStack : nullptr;
  if (!gx) return nullptr;
  GxState* below = nullptr;
  // Index 0 is the top, so with A below B on the stack, index 1 gives A. With a single level and a
  // save depth of 3, the lookup goes to save level 2 and takes its top.
  if (StackCount(gx) >= 2) {
    below = StackIndexPtr<GxState>(gx, 1);
  } else if (VmState* lower = ps_vmstate_at(context, pssavedepth(context) - 1)) {
    below = StackTopPtr<GxState>(lower->gxStack);
  }
  return below ? below->pageDevice : nullptr;
}

// ----- GxState ---------------------------------------------------------------------------

void DefaultRecord(GStateRecord* r) {
  *r = GStateRecord{};
  // Entries 0 and 3 are the diagonal of the matrix; the value-initialised record already has zeros
  // in the other four, which completes the identity.
  r->ctm[0] = 1.0f;
  r->ctm[3] = 1.0f;
  r->resolution[0] = r->resolution[1] = 72;
  r->flatness = 1.0f;
}

GxState* GxState_New(GcoClass* c, GxState* previous, InterpContext* context) {
  GxStateBind_C(c);
  auto* g = GenericAlloc<GxState>(c);
  g->context = context;
  if (previous) {
    g->record = previous->record;
    g->pageDevice = previous->pageDevice;
    // Each level needs a use of its own, because GxState_Destroy drops one per level.
    GCO_Use(g->pageDevice);
  } else {
    DefaultRecord(&g->record);
  }
  return g;
}

GStateRecord* GxState_Record(GxState* g) { return &g->record; }
PageDev* GxState_PageDevice(GxState* g) { return g->pageDevice; }
void GxState_SetPageDevice(GxState* g, PageDev* device) { GCO_Assign(&g->pageDevice, device); }

void GxState_Destroy(GxState* g) {
  // The record is embedded in the level, so a GState still pointing at it would dangle once the
  // level is gone. A GState that points into another level is left alone.
  if (g->context && g->context->GState == &g->record) g->context->GState = nullptr;
  GCO_DisPtr(&g->pageDevice);
  Generic_Destroy(gco::AsGeneric(g));
}

Generic* GxState_Clone(GxState* g) {
  GxState* copy = GxState_New(gGxState, g, g->context);
  return gco::AsGeneric(copy);
}

Stack* CurrentGxStack(InterpContext* context) {
  VmState* v = ps_vmstate(context);
  return v ? v->gxStack : nullptr;
}

}  // namespace

// ----- the operations the interpreter core calls ----------------------------------------------

void ps_gxs_live(InterpContext* context, GStateRecord* record, uint32_t, int32_t) {
  // The pointer is borrowed from inside a level, so it holds only while that level lives.
  context->GState = record;
}

uint32_t ps_gxs_changes(InterpContext*, GStateRecord*, GStateRecord*) { return kGxsAlways; }

bool psendpage_(InterpContext*, PageDev* device, int32_t) {
  if (device) ++device->endPageRequests;
  return true;
}

void psbeginpage_(InterpContext*, PageDev* device) {
  if (device) ++device->beginPageRequests;
}

GxState* ps_gxs_top(InterpContext* context) {
  Stack* gx = CurrentGxStack(context);
  return gx ? StackTopPtr<GxState>(gx) : nullptr;
}

int32_t psgsavedepth(InterpContext* context) {
  Stack* gx = CurrentGxStack(context);
  return gx ? static_cast<int32_t>(StackCount(gx)) : 0;
}

void psgsave_(InterpContext* context) {
  Stack* gx = CurrentGxStack(context);
  RT_ASSERT(gx);
  StackPushPtr(gx, GxStateNew(StackTopPtr<GxState>(gx), context));
  // The top is read again after the push, so that GState points into the new copy and later
  // changes leave the level below untouched.
  ps_gxs_live(context, GxStateRecord(StackTopPtr<GxState>(gx)), 0, 2);
}

void psgrestor_(InterpContext* context) {
  Stack* gx = CurrentGxStack(context);
  if (!gx || StackCount(gx) == 0) return;
  GxState* top = StackTopPtr<GxState>(gx);
  uint32_t changes = 0;
  // Stays empty unless the device changes; when set, it keeps the outgoing device alive until its
  // EndPage request below.
  GcoRef<PageDev> departing;
  if (StackCount(gx) >= 2) {
    GxState* below = StackIndexPtr<GxState>(gx, 1);
    if (top->pageDevice == below->pageDevice) {
      // Both levels share one device, so the top can give up its use early: the level below still
      // holds its own, and no page hooks run.
      GxStateSetPageDevice(top, nullptr);
    } else {
      GCO_Use(top->pageDevice);
      departing.reset(top->pageDevice);
    }
    // The comparison must come before the pop, which takes away the top record.
    changes = ps_gxs_changes(context, &below->record, &top->record);
    StackPop(gx);
  } else if (VmState* lower = ps_vmstate_at(context, pssavedepth(context) - 1)) {
    GxState* saved = StackTopPtr<GxState>(lower->gxStack);
    if (saved) {
      changes = ps_gxs_changes(context, &saved->record, &top->record);
      // The last level of a save level is overwritten in place rather than popped, so the stack
      // count stays 1. The page device lies outside the record and is switched separately.
      top->record = saved->record;
      if (saved->pageDevice != top->pageDevice) {
        // This use is taken before GxStateSetPageDevice drops the level's own, which may be the
        // last one.
        GCO_Use(top->pageDevice);
        departing.reset(top->pageDevice);
        GxStateSetPageDevice(top, saved->pageDevice);
      }
    }
  }
  // After a pop, `top` no longer names the current level, so the stack is asked again.
  GxState* now = StackTopPtr<GxState>(gx);
  ps_gxs_live(context, GxStateRecord(now), changes, 3);
  // The hooks run once the restored record is current: leaving device B for A counts an EndPage on
  // B, then a BeginPage on A.
  if (departing) {
    psendpage_(context, departing.get(), 2);
    psbeginpage_(context, now->pageDevice);
  }
}

// ----- classes ------------------------------------------------------------------------------

GCO_CLASS(PageDev, {
    .instance = {},
    .klass = {gco::slot<PageDevCls::Previous, PageDev_Previous>(),
              gco::slot<PageDevCls::New, PageDev_New>()},
})

GCO_CLASS(GxState, {
    .instance = {gco::slot<GenericOp::Destroy, GxState_Destroy>(),  // drops the page device
                 gco::slot<GenericOp::Clone, GxState_Clone>(),      // a copy with its own use
                 gco::slot<GxStateOp::Record, GxState_Record>(),
                 gco::slot<GxStateOp::PageDevice, GxState_PageDevice>(),
                 gco::slot<GxStateOp::SetPageDevice, GxState_SetPageDevice>()},
    .klass = {gco::slot<GxStateCls::New, GxState_New>()},
})
