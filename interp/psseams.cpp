// Seams for services of later layers (see interp/psseams.h). Each definition is
// weak, so the owning layer's definition of the same name replaces it.

#include "interp/psseams.h"

#define PS_SEAM extern "C" PS_WEAK_SEAM

PS_SEAM void ps_add_custom_color(InterpContext* context, const char* text) {
  // Registering a separation needs the colour spaces; nothing is registered.
  (void)context;
  (void)text;
}
