// The process-wide file procedure table.
#include "streams/ffs_file.h"

namespace {
IOProcs gIOProcs = {};
}  // namespace

void QVRPS_SetIOProcs(const IOProcs* table) { gIOProcs = table ? *table : IOProcs{}; }

const IOProcs* FFS_GetIOProcs() { return &gIOProcs; }
