// Build steps of the system dictionary whose owners have not landed yet
// (see procsets/sysdict.h). Each is weak: the owner's definition of the same
// name replaces it. Delete a step's line here when its owner lands.
//
// An empty step leaves the names it would define as they are: the
// registered operators among them keep their placeholders (executing one
// raises undefined), the auxiliary procedures do not exist.
#include "interp/psseams.h"
#include "procsets/sysdict.h"

#define PS_SYSDICT_SEAM PS_WEAK_SEAM
