// Empty registration functions for the operator families that do not exist
// yet (see ops/psops.h). Each is weak: a family's own definition replaces
// it. Delete a family's line here when the family lands.
#include "ops/psops.h"
#include "interp/psseams.h"

#define PS_OP_SEAM extern "C" PS_WEAK_SEAM

