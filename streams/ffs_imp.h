// Internals shared by the stream sources of this folder.
#pragma once

#include "streams/ffs.h"

// FFs.NewWithBuffer building the instance in caller memory (memory null:
// allocated as usual).
FFs* FFs_NewInMemory(GcoClass* c, void* memory, int64_t memorySize, void* buffer, uint64_t size);

// Closes a stream that is being released; an error of the close is dropped.
void FFs_CloseDroppingErrors(FFs* s);

// Discards the process-wide search path (when the FFs class is unbound).
void FFS_ClearSearchPaths();
