// Device calls from the interpreter core and the layers below the painting
// layer.
//
// The painting layer owns the device-call records and the single sender of
// device calls; at start-up its device set-up installs that sender (and the
// comment hook) in the context (InterpContext.paint). Lower layers call the
// device through ps_devcall_, so every call takes the operation's own rules.
#pragma once

#include <cstdint>

#include "interp/interp.h"

// Sends one device call through the installed sender. Before the painting
// layer's set-up has run (a context that no start-up made), the call goes
// to the device procedure as it is; without one it answers 0.
inline int32_t ps_devcall_(InterpContext* context, int32_t operation, void* record) {
  if (context->paint.DeviceSend) return context->paint.DeviceSend(context, operation, record);
  return context->host.DeviceProc ? context->host.DeviceProc(operation, record, context) : 0;
}
