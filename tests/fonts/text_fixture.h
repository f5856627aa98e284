// A fixture for tests of font activation and text runs: a started
// interpreter (ps_harness) whose device calls go to a recording device,
// fonts made in PostScript, and the run helpers that measure or draw a
// string in the current font.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "font_fixture.h"
#include "fonts/cjkinfo.h"
#include "fonts/pstext.h"
#include "fonts/type42.h"
#include "runtime/gco_array.h"
#include "geometry/path.h"
#include "interp/psnative.h"
#include "paint/dvrec.h"
#include "ps_harness.h"
#include "temp_dir.h"

namespace text_fixture {

// One device call as the recording device saw it.
struct Call {
  int32_t op;
  DevFontRequest font;  // DV_FONT and DV_FONT_OWN
};

// The number of the test's width operator (a host operator slot).
constexpr int32_t kWidthOp = 650;

}  // namespace text_fixture

class TextTest : public FontTest {
 public:
  void BindMore() override {
    FontTest::BindMore();
    Pse_Code(0);
    Psfe_Code(0);
    // Classes and names the first interpreter binds and interns.
    ps_harness::Interp warm;
    warm.Run("1 2 add (x) cvx exec [ 1 ] << /a 1 >> { } forall 1 dict /b 2 put 1 0 idiv");
    GCO_Discard(MVecNew(8, 0));
    GCO_Discard(gco::Up<Generic>(PathNew()));
    FontInfoBind();  // reads the PPD font list once
  }
  void SetUp() override {
    FontTest::SetUp();
    interp_ = std::make_unique<ps_harness::Interp>();
    c = interp_->c;
    current = this;
    c->host.DeviceProc = &TextTest::Device;
    // tsetwidth: wx wy -> (the width of a glyph procedure), standing in
    // for setcharwidth.
    psregister_(c, text_fixture::kWidthOp, "tsetwidth", [](InterpContext* ctx, const PsObject*) {
      const float wy = pspopnum(ctx);
      const float wx = pspopnum(ctx);
      ctx->font.Type3Width[0] = wx;
      ctx->font.Type3Width[1] = wy;
    });
  }
  void TearDown() override {
    interp_.reset();
    current = nullptr;
    UnbindClass(gType42);
    FontTest::TearDown();
  }

  // Runs PostScript; the error's name, empty when none.
  std::string Ps(const std::string& text) { return interp_->Run(text).error; }
  std::string Stack(const std::string& text) { return interp_->Run(text).stack; }

  PsObject Lookup(const char* name) {
    PsObject o{};
    EXPECT_EQ(ps_dictsfind_(c, name, &o), 0) << name;
    return o;
  }
  GStateRecord* Gs() { return c->GState; }
  // An sfnts array over a TrueType file: strings of at most 65,534 bytes.
  PsObject Sfnts(const std::string& ttf) {
    PsObject sfnts;
    const int32_t pieces = static_cast<int32_t>((ttf.size() + 65533) / 65534);
    psacreat_(c, &sfnts, 0, pieces);
    for (int32_t i = 0; i < pieces; ++i) {
      const size_t at = static_cast<size_t>(i) * 65534;
      const size_t n = ttf.size() - at < 65534 ? ttf.size() - at : 65534;
      PsObject s;
      PSSTR_NewAlloc(c, ttf.data() + at, static_cast<int64_t>(n), &s);
      psaput_(c, &sfnts, i, &s);
    }
    return sfnts;
  }
  GStateFont& Block() { return c->GState->text; }

  // Makes the font named in userdict current and activates it; the error's
  // name, empty when none.
  std::string Activate(const char* name) {
    const PsObject font = Lookup(name);
    rt_Code code = ErrorOf([&] {
      psftset_(c, &font);
      psftflush_(c);
    });
    return code ? rt_CodeName(code) : "";
  }

  // The advances of a string (user space) in the current font, summed, and
  // the number of glyphs; text of 16-bit units when wide.
  struct Measure {
    float wx = 0, wy = 0;
    int32_t glyphs = 0;
    std::vector<uint32_t> codes;
    std::string error;
  };
  Measure Width(const std::string& text, bool wide = false, Pth* path = nullptr) {
    Measure m;
    rt_Code code = ErrorOf([&] { MeasureInto(&m, text, wide, path); });
    if (code) m.error = rt_CodeName(code);
    return m;
  }
  // The same, raising what the run raises.
  void MeasureInto(Measure* m, const std::string& text, bool wide, Pth* path) {
    auto run = std::make_unique<TextRun>();
    psftflush_(c);
    const int32_t length = static_cast<int32_t>(wide ? -static_cast<int64_t>(text.size() / 2)
                                                     : static_cast<int64_t>(text.size()));
    if (!pstx_begin(c, run.get(), text.data(), length, nullptr)) return;
    pstx_mapcodes(c, run.get());
    uint32_t glyph;
    float a[2];
    while (pstx_nextglyph(c, run.get(), path, &glyph, a)) {
      m->wx += a[0];
      m->wy += a[1];
      ++m->glyphs;
      m->codes.push_back(glyph);
    }
  }

  // The recording device: every call is kept; `answer` gives the reply.
  static int32_t Device(int32_t op, void* record, InterpContext*) {
    TextTest* t = current;
    text_fixture::Call call{};
    call.op = op;
    if ((op == DV_FONT || op == DV_FONT_OWN) && record)
      call.font = *static_cast<DevFontRequest*>(record);
    t->calls.push_back(call);
    return t->answer ? t->answer(op, record) : 0;
  }
  int32_t Count(int32_t op) const {
    int32_t n = 0;
    for (const auto& k : calls) n += k.op == op;
    return n;
  }

  std::unique_ptr<ps_harness::Interp> interp_;
  InterpContext* c = nullptr;
  std::vector<text_fixture::Call> calls;
  std::function<int32_t(int32_t, void*)> answer;
  static inline TextTest* current = nullptr;
};

// A Type 3 font in PostScript: every glyph is a 500-unit square drawn with
// moveto/lineto and declares the width 500 0 (BuildChar) in a 1000-unit
// em. Extra entries go before the closing ">>".
inline std::string Type3Font(const std::string& name, const std::string& extra = "") {
  return "/" + name +
         " << /FontType 3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 500 500]"
         " /Encoding 256 array 0 1 255 { 1 index exch /.notdef put } for dup 65 /A put"
         " /BuildChar { pop pop 500 0 tsetwidth 0 0 moveto 500 0 lineto 500 500 lineto closepath"
         " fill } " +
         extra + " >> def";
}
