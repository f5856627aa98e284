// Seams for services of later layers (see interp/psseams.h). Each definition is
// weak, so the owning layer's definition of the same name replaces it.

#include "interp/psseams.h"

