// Shared pieces of the stream tests: a fixture that checks the allocator's
// live count, a helper that catches stream errors, and two small streams
// that make refill and flush boundaries visible.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "streams/ffs.h"
#include "runtime_fixture.h"

// A reader serving a copy of some bytes in chunks of `chunk` bytes; every
// `emptyEvery`-th refill (when nonzero) delivers an empty window first, and
// reaching `failAt` (when >= 0) raises IOError. Not seekable.
struct TestChunkStream {
  using Super = FFs;
  FFs super;
  uint8_t* data;
  int64_t size;
  int64_t pos;
  int64_t chunk;
  int32_t emptyEvery;
  int32_t fills;
  int64_t failAt;
};
GCO_DECLARE_CLASS(TestChunkStream);

// A writer with a small buffer that appends every flushed window to *out;
// after `failAfter` flushes (when >= 0) FlushBuffer raises DiskFull.
struct TestSinkStream {
  using Super = FFs;
  FFs super;
  std::string* out;
  int32_t flushes;
  int32_t failAfter;
};
GCO_DECLARE_CLASS(TestSinkStream);

namespace ffs_testing {

// A new reader (one use) over a copy of text.
FFs* NewChunkReader(const std::string& text, int64_t chunk, int32_t emptyEvery = 0,
                    int64_t failAt = -1);
inline TestChunkStream* AsChunk(FFs* s) { return reinterpret_cast<TestChunkStream*>(s); }
// A new writer (one use) appending to *out through a buffer of `buffer` bytes.
FFs* NewSink(std::string* out, uint64_t buffer = 16, int32_t failAfter = -1);
inline TestSinkStream* AsSink(FFs* s) { return reinterpret_cast<TestSinkStream*>(s); }

// Reads everything left.
std::string ReadAll(FFs* s);

using ::ErrorOf;  // runtime_fixture.h
inline rt_Code Code(int k) { return FFsError_Code(k); }

// Starts the runtime and checks that every block allocated by a test is
// released by its end.
class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GCO_Init();
    // Bind the classes the tests use so that their bookkeeping is not
    // counted as a test's allocation.
    FFsErrorBind();
    start_ = rt_LiveBlocks();
  }
  void TearDown() override {
    EXPECT_EQ(rt_LiveBlocks(), start_) << "blocks leaked";
    EXPECT_EQ(rt_ChainHead(), nullptr);
    GCO_Done();
  }
  int64_t start_ = 0;
};

}  // namespace ffs_testing
