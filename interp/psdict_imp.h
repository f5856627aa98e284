// Internals shared by the dictionary, name-table and VM sources.
#pragma once

#include <cstdint>

#include "interp/vmstate.h"
#include "interp/psobj.h"

struct InterpContext;

// The 16-bit hash of a dictionary key (the table keeps the low 9 bits).
uint32_t ps_dictkeyhash(const PsObject* key);
// Non-zero when two dictionary keys are the same key.
int ps_dictkeyeq(const PsObject* a, const PsObject* b);

// Switches the allocation mode of the top save level for a scope and puts
// the previous mode back however the scope ends.
class PsAllocModeScope {
 public:
  PsAllocModeScope(InterpContext* context, uint32_t global) : state_(ps_vmstate(context)) {
    if (!state_) return;
    previous_ = VmStateIsGlobal(state_) ? 1 : 0;
    if (previous_ != (global ? 1u : 0u)) VmStateSetGlobal(state_, global ? 1 : 0);
  }
  ~PsAllocModeScope() {
    if (state_ && (VmStateIsGlobal(state_) ? 1u : 0u) != previous_)
      VmStateSetGlobal(state_, previous_);
  }
  PsAllocModeScope(const PsAllocModeScope&) = delete;
  PsAllocModeScope& operator=(const PsAllocModeScope&) = delete;

 private:
  VmState* state_;
  uint32_t previous_ = 0;
};
