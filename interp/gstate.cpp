// The core's view of the graphics-state levels (see gstate.h).
#include "interp/gstate.h"

#include "interp/vmstate.h"

const GxLevelOps& ps_gxops(const InterpContext* context) {
  RT_ASSERT(context->paint.GxOps);
  return *context->paint.GxOps;
}

GxState* ps_gxs_top(InterpContext* context) {
  VmState* v = ps_vmstate(context);
  return v && v->gxStack ? StackTopPtr<GxState>(v->gxStack) : nullptr;
}

// Counts only the current save level's own stack, leaving out levels held by the save levels below
// it; without a VmState or a stack the answer is 0.
int32_t psgsavedepth(InterpContext* context) {
  VmState* v = ps_vmstate(context);
  return v && v->gxStack ? static_cast<int32_t>(StackCount(v->gxStack)) : 0;
}
