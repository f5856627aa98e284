// Helpers for the filter tests: byte vectors in and out of filter chains,
// a source that hands out its data in small windows, a sink that fails,
// and a fixture that checks the allocator's live count.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "streams/ffs.h"
#include "runtime/rt.h"
#include "runtime/rt_error.h"
#include "runtime_fixture.h"

namespace fsupport {

using Bytes = std::vector<uint8_t>;

inline Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline std::string S(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes RandomBytes(size_t n, uint32_t seed, int alphabet = 256);
// Runs of random lengths (1 to maxRun) of random bytes.
Bytes RunBytes(size_t n, uint32_t seed, int maxRun);

// A reader over a copy of data whose FillBuffer hands out at most window
// bytes at a time (the whole data when window is 0). One use for the caller.
FFs* NewTrickle(const Bytes& data, size_t window = 0);
// Bytes not read yet from a trickle source (or any stream: reads them all).
Bytes Rest(FFs* s);
// Reads s to its end, at most chunk bytes per FFs.Read.
Bytes ReadAll(FFs* s, size_t chunk = 4096);

// A writer that raises DiskFull once more than limit bytes were flushed
// into it; its buffer is 16 bytes.
FFs* NewFailingSink(int64_t limit);

using Maker = std::function<FFs*(FFs* stream)>;
// Decodes input through the filter that make builds over a trickle source.
Bytes Decode(const Maker& make, const Bytes& input, size_t window = 0, size_t chunk = 4096);
// Encodes input through the filter that make builds over a memory writer,
// writing chunk bytes per FFs.Write, and closes the filter.
Bytes Encode(const Maker& make, const Bytes& input, size_t chunk = SIZE_MAX);

using ::ErrorOf;  // runtime_fixture.h
inline rt_Code Err(int k) { return Error_Code(k); }

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  int64_t live_ = 0;
};

}  // namespace fsupport
