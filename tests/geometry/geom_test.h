// Shared helpers of the geometry tests: a fixture that starts the runtime and
// checks that every block allocated by a test is freed, and a catcher for
// thrown error codes (those of runtime_fixture.h).
#pragma once

#include <gtest/gtest.h>

#include "runtime/gco.h"
#include "runtime/rt_error.h"
#include "geometry/gxe.h"
#include "runtime_fixture.h"
#include "interp/pserror.h"

namespace geom_test {

inline constexpr const char* kUndefinedResultMessage =
    "undefinedresult: Overflow, underflow, or meaningless result";

// The error tables intern their names when first bound: the geometry's are
// bound before counting, so that a raised error is not taken for a leak.
class Fixture : public RuntimeTest {
 protected:
  void BindMore() override {
    GXEBind();
    PSEBind();  // the PostScript errors of the path functions
  }
};

// The code fn throws, or null when it returns normally.
using ::ErrorOf;

inline rt_Code StdCode(int k) { return Error_Code(k); }

}  // namespace geom_test
