// The fixture of the ICC tests, and the CMYK profile they build.
#pragma once

#include <lcms2.h>

#include <cstdint>
#include <vector>

#include "colour/cmm.h"
#include "colour/clrmgr.h"
#include "cmyk_profile.h"
#include "colour_test.h"

namespace colour_test {

// Fixture of the engine tests: the engine's context and the default module
// are made when CMMi is bound, before the live-block count is taken.
class CmmFixture : public Fixture {
 protected:
  void BindColour() override {
    CMMiBind();
    ColorMgrIBind();
  }
  void TearDown() override {
    ColorMgr_SetTheColorMgr(nullptr);
    Fixture::TearDown();
  }
};

}  // namespace colour_test
