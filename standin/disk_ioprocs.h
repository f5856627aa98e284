// A file procedure table over the disk, for tests and tools (the library
// itself never installs it; the host supplies its own table).
//
// Behaves as the host's procedures do: Read answers -1 when nothing was read
// at the end of the file, Seek never goes past the end of a file, and the
// special handles are the process's standard input, output and error, which
// Close leaves open.
#pragma once

#include "streams/ffs_file.h"

// The table (static storage).
const IOProcs* DiskIOProcs();
// Installs it with QVRPS_SetIOProcs.
void DiskIOProcs_Install();
