// A fixture for tests of the font layer: the rasteriser's library and the
// font finder are process-wide class state, so each test releases those
// classes before the allocator's live count is compared with its start.
#pragma once

#include <string>

#include "fonts/fnt_ft.h"
#include "fonts/fontmap.h"
#include "fonts/ftoutline.h"
#include "geometry/gxe.h"
#include "runtime_fixture.h"
#include "standin/disk_ioprocs.h"

inline const std::string kUrwDir = "/usr/share/fonts/type1/urw-base35/";
inline const std::string kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class FontTest : public RuntimeTest {
 protected:
  // The graphics error class interns its names when first used.
  void BindMore() override {
    GXE_Code(kGxe_FreeTypeError);
    DiskIOProcs_Install();
  }
  void TearDown() override {
    for (GcoClass* c : {gFntFiles, gFtOutline, gFtGrayMap, gFntFT}) UnbindClass(c);
    RuntimeTest::TearDown();
  }
};

// Holds one use of a font for a scope.
struct FontRef {
  FntFT* f;
  explicit FontRef(FntFT* font) : f(font) {}
  ~FontRef() { GCO_Discard(gco::AsGeneric(f)); }
  FontRef(const FontRef&) = delete;
  FontRef& operator=(const FontRef&) = delete;
  Fnt* fnt() const { return &f->super; }
};
