// A test fixture that starts the runtime, binds the standard error classes
// (their interning allocates once per run) and checks that every block
// allocated during the test is freed again.
#pragma once

#include <gtest/gtest.h>

#include "runtime/gco.h"
#include "runtime/rt_error.h"

// Runs fn in a try block; answers the code of the error it raised, or null.
template <class F>
rt_Code ErrorOf(F&& fn) {
  rt_TryBlock blk;
  RT_TRY(blk) { fn(); }
  RT_CATCH(blk) { return blk.code; }
  return nullptr;
}

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GCO_Init();
    Error_Code(kErr_Unknown);  // binds the error registry before counting
    BindMore();
    live_ = rt_LiveBlocks();
  }
  void TearDown() override {
    EXPECT_EQ(rt_LiveBlocks(), live_) << "blocks leaked by the test";
    GCO_Done();
  }
  // Subclasses bind further classes that allocate when first bound.
  virtual void BindMore() {}
  int64_t live_ = 0;
};
