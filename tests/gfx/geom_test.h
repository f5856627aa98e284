// Shared helpers of the geometry tests: a fixture that starts the runtime and
// checks that every block allocated by a test is freed, and a catcher for
// thrown error codes.
#pragma once

#include <gtest/gtest.h>

#include "gco/gco.h"
#include "gco/rt_error.h"
#include "gfx/gxe.h"
#include "zmu/pserror.h"

namespace geom_test {

inline constexpr const char* kUndefinedResultMessage =
    "undefinedresult: Overflow, underflow, or meaningless result";

class Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    GCO_Init();
    // The error tables intern their names when first bound; bind them
    // before counting so that a raised error is not taken for a leak.
    ErrorBind();
    GXEBind();
    PSEBind();  // the PostScript errors of the path functions
    live_ = rt_LiveBlocks();
  }
  void TearDown() override {
    EXPECT_EQ(rt_LiveBlocks(), live_) << "blocks leaked";
    GCO_Done();
  }

 private:
  int64_t live_ = 0;
};

// The code fn throws, or null when it returns normally.
template <class F>
rt_Code ThrownCode(F&& fn) {
  rt_TryBlock blk;
  RT_TRY(blk) { fn(); }
  RT_CATCH(blk) { return blk.code; }
  return nullptr;
}

inline rt_Code StdCode(int k) { return Error_Code(k); }

}  // namespace geom_test
