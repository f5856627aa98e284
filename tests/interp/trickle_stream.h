// A test reader that hands out a copy of its bytes a few at a time, so that
// tokens meet the end of the read window at every place (defined with the
// scanner's tests).
#pragma once

#include <cstdint>
#include <string>

struct FFs;

// A readable stream over a copy of the bytes, `window` bytes per refill
// (0: all at once); the caller discards it (GCO_Discard).
FFs* TrickleReader(const std::string& bytes, int64_t window = 0);
