// The set of interned error names behind ErrorMgr: each name carries the
// message it was first registered with.
#pragma once

#include <cstddef>

#include "gco/rt.h"

struct ErrorNameSet;

ErrorNameSet* ErrorNameSet_New();
void ErrorNameSet_Discard(ErrorNameSet* set);
// The interned copy of name[0..length): an existing name keeps its message.
const char* ErrorNameSet_Intern(ErrorNameSet* set, const char* name, size_t length,
                                const char* message);
// The message stored for an interned name, or null.
const char* ErrorNameSet_MessageOf(ErrorNameSet* set, const char* interned);
