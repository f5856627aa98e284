// The output device's text side: device font selection, text runs, widths
// and outlines asked of the device, text information, glyph brackets and
// the Japanese writing-direction switch, against a recording device.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "colour/clr.h"
#include "fonts/charmap.h"
#include "fonts/dvzmu_text.h"
#include "geometry/gxe.h"
#include "geometry/matrix.h"
#include "interp/gstate.h"
#include "paint/dvrec.h"
#include "runtime_fixture.h"

// A font whose identity and advance a test chooses.
struct DvTextFnt {
  using Super = Fnt;
  // The parent part has to stay the first member: MakeFont casts the new Fnt to this type and
  // hands out the address of this field as the font.
  Fnt super;
  // The matching tests treat 0, -1 and other values as three different cases of identity.
  int32_t uid;
  // MakeFont sets this to 1.0; the vertical writing test derives its half-em offset from it.
  double advance;  // em units, every code
};
GCO_DECLARE_CLASS(DvTextFnt);

// A character map with a name whose output a test chooses: each input
// byte becomes the units of `perByte` (or itself when empty).
struct DvTextMap {
  using Super = CharMap;
  CharMap super;
  // The pointer is stored as given, so the string must live as long as the map; the tests pass
  // literals.
  const char* name;
  uint16_t perByte[4];
  // Must lie between 0 and 4, because the conversion reads its units from an array of four.
  int32_t nPerByte;
};
GCO_DECLARE_CLASS(DvTextMap);

namespace {

int32_t DvTextFnt_UniqueId(DvTextFnt* f) { return f->uid; }
double DvTextFnt_AdvanceWidth(DvTextFnt* f, int32_t) { return f->advance; }

const char* DvTextMap_Name(DvTextMap* m) { return m->name; }
int32_t DvTextMap_Convert(DvTextMap* m, const uint8_t* in, int32_t length, uint8_t* out,
                        int32_t capacity, int32_t* produced) {
  // Counts bytes, not units, since it is compared with the capacity and reported as the produced
  // length.
  int32_t written = 0;
  for (int32_t i = 0; i < length; ++i) {
    uint16_t units[4];
    int32_t n = m->nPerByte;
    // With no units set, the byte is widened to one 16-bit unit, so 'A' comes out as 0x0041.
    if (n == 0) {
      units[0] = in[i];
      n = 1;
    } else {
      std::memcpy(units, m->perByte, sizeof units);
    }
    for (int32_t k = 0; k < n; ++k) {
      // Checked before the copy, so output stops on a whole unit. The break leaves just the inner
      // loop, but later bytes meet the same full buffer and write nothing either.
      if (written + 2 > capacity) break;
      std::memcpy(out + written, &units[k], 2);
      written += 2;
    }
  }
  *produced = written;
  // Returns the length the whole input needs, even when the output was cut: 600 bytes at two units
  // each give 2400, whatever was produced.
  return length * 2 * (m->nPerByte ? m->nPerByte : 1);
}

}  // namespace

GCO_CLASS(DvTextFnt, {
    .instance = {gco::slot<FntOp::UniqueId, DvTextFnt_UniqueId>(),
                 gco::slot<FntOp::AdvanceWidth, DvTextFnt_AdvanceWidth>()},
    .klass = {},
})
GCO_CLASS(DvTextMap, {
    .instance = {gco::slot<CharMapOp::Name, DvTextMap_Name>(),
                 gco::slot<CharMapOp::Convert, DvTextMap_Convert>()},
    .klass = {},
})

namespace {

// What the recording device saw of one call.
struct Call {
  // Stays -1 until the recorder fills it in, so an untouched entry matches no operation.
  int32_t op = -1;
  uint32_t subop = 0;
  // A copy of the name, because the test looks at it after the device call has returned.
  std::string name;
  int32_t charset = 0;
  float matrix[6] = {};
  uint32_t count = 0;
  // Text sent as single bytes is widened to 16 bits here, so both text forms compare the same way.
  std::vector<uint16_t> units;  // DV_TEXT, DV_TEXTINFO, DV_CHAR_BEGIN text
  int32_t x = 0, y = 0, endX = 0, endY = 0;
  float xf = 0, yf = 0;
  uint32_t code = 0, unicode = 0;
  int32_t box[4] = {};
  int32_t symbolKind = 0;
  bool glyphNames = false;
};

// One list for the whole test program, created on first use. SetUp empties it, and tests empty it
// again before the step they want to observe.
std::vector<Call>& Calls() {
  static std::vector<Call> calls;
  return calls;
}
// The device's answer; a test may also write into the record.
std::function<int32_t(int32_t op, void* record)> gDevice;
// Must match the width of the text the selected font kind sends: the recorder reads n_chars items
// of that width, so a wrong setting misreads the text.
bool gTextIsUnits = false;  // how the recorder reads DV_TEXT text

// Stands in for the output device. It copies the fields of each record into a Call, then lets
// gDevice decide the answer. An operation without a branch here is still recorded, by its number
// alone.
int32_t Record(int32_t op, void* record, InterpContext*) {
  Call c;
  c.op = op;
  if (op == DV_FONT || op == DV_FONT_OWN) {
    auto* r = static_cast<DevFontRequest*>(record);
    c.subop = r->subop;
    c.name = r->name ? r->name : "";
    c.charset = static_cast<int32_t>(r->charset);
    std::memcpy(c.matrix, r->matrix, sizeof c.matrix);
    c.symbolKind = static_cast<int32_t>(r->symbol_kind);
  } else if (op == DV_TEXT) {
    auto* r = static_cast<DevTextRecord*>(record);
    c.count = r->n_chars;
    for (uint32_t i = 0; i < r->n_chars; ++i)
      c.units.push_back(gTextIsUnits ? static_cast<const uint16_t*>(r->text)[i]
                                     : static_cast<const uint8_t*>(r->text)[i]);
    c.x = r->x;
    c.y = r->y;
    c.endX = r->end_x;
    c.endY = r->end_y;
    c.xf = r->x_f;
    c.yf = r->y_f;
  } else if (op == DV_TEXTINFO) {
    auto* r = static_cast<DevTextInfoRecord*>(record);
    c.count = r->count;
    c.charset = static_cast<int32_t>(r->charset);
    // With charset 0 the text is not read as 16-bit units; the record then carries glyph names,
    // which are noted below by their presence alone.
    if (r->charset != 0)
      for (uint32_t i = 0; i < r->count; ++i)
        c.units.push_back(static_cast<const uint16_t*>(r->text)[i]);
    std::memcpy(c.box, r->box, sizeof c.box);
    c.symbolKind = static_cast<int32_t>(r->symbol_kind);
    c.glyphNames = r->glyph_names != nullptr;
  } else if (op == DV_CHAR_BEGIN) {
    auto* r = static_cast<DevCharEmRecord*>(record);
    c.code = r->code;
    c.unicode = r->unicode;
    c.count = r->unicode_length;
    for (uint32_t i = 0; i < r->unicode_length; ++i) c.units.push_back(r->unicode_text[i]);
  } else if (op == DV_CHAR_END) {
    // The end record contains the begin record, so the code is read from there.
    c.code = static_cast<DevCharEndRecord*>(record)->begin.code;
  }
  // Stored before gDevice runs, so a Call shows what was sent to the device and not what the
  // device wrote back, such as the matrix from a font check.
  Calls().push_back(c);
  // Zero means accepted. Tests that want a refusal return 1 from gDevice.
  return gDevice ? gDevice(op, record) : 0;
}

// A device that knows every font and answers the check with its own
// matrix, 0.001 0 0 0.001 0 0.
int32_t KnowsEveryFont(int32_t op, void* record) {
  // The check is the one request whose record is filled in; a query or a selection is accepted
  // with its record unchanged.
  if (op == DV_FONT && static_cast<DevFontRequest*>(record)->subop == kDvFontCheck) {
    auto* r = static_cast<DevFontRequest*>(record);
    const float m[6] = {0.001f, 0, 0, 0.001f, 0, 0};
    std::memcpy(r->matrix, m, sizeof m);
  }
  return 0;
}

// Picks out the calls of one operation in the order they were made. The result is a copy and stays
// valid after the list is cleared.
std::vector<Call> Only(int32_t op) {
  std::vector<Call> out;
  for (const Call& c : Calls())
    if (c.op == op) out.push_back(c);
  return out;
}

// Fixture with a zeroed interpreter context, a recording device procedure and one output device.
// Tests set capabilities in the context, act on the device through dv(), and then compare the
// recorded calls.
class DvZmuTextTest : public RuntimeTest {
 protected:
  void BindMore() override { GXE_Code(kGxe_Failure); }
  void SetUp() override {
    RuntimeTest::SetUp();
    // Zeroed memory leaves each capability that is not set below at 0, so a test switches on just
    // what it needs.
    ctx_ = static_cast<InterpContext*>(std::calloc(1, kInterpContextSize));
    ctx_->host.DeviceProc = Record;
    DevCaps& c = ctx_->DevCaps;
    c.x_dpi = c.y_dpi = 96;
    c.native_color = 3;
    c.font_flags = kDevFontOwn | kDevFontReencoded;
    c.text_flags = kDevTextRuns;
    state_ = GStateRecord{};
    ctx_->GState = &state_;
    Calls().clear();
    gDevice = nullptr;
    gTextIsUnits = false;
    // Created last, from a context that already holds the device procedure, the capabilities and
    // the graphics state.
    dev_ = DvZmuTextNew(ctx_);
  }
  void TearDown() override {
    // The device goes before the font and the context, since it was built on that context. A test
    // that made no font passes null on the next line.
    GCO_Discard(dev_);
    GCO_Discard(font_);
    gDevice = nullptr;
    std::free(ctx_);
    RuntimeTest::TearDown();
  }
  Dv* dv() { return DvZmuAsDv(dev_); }

  // A font of the test's own class (held by the fixture).
  Fnt* MakeFont(const char* name, int32_t uid, int32_t charset = 0, int32_t encodingId = 1) {
    DvTextFnt* t = reinterpret_cast<DvTextFnt*>(FntNew(DvTextFntBind()));
    Fnt* f = &t->super;
    std::snprintf(f->name, sizeof f->name, "%s", name);
    t->uid = uid;
    t->advance = 1.0;
    f->kind = 1;
    f->charSet = charset;
    f->encodingId = encodingId;
    if (encodingId > 0) f->encoding = CharEncNew(encodingId);
    // The fixture keeps one font at a time: a second call drops its hold on the first, whose
    // pointer should not be used by the test afterwards.
    GCO_Discard(font_);
    font_ = f;
    return f;
  }
  // The tests store the new map in a field of a font and do not discard it themselves.
  DvTextMap* MakeMap(const char* name) {
    DvTextMap* m = GenericAlloc<DvTextMap>(DvTextMapBind());
    m->name = name;
    return m;
  }
  void SetFontMatrix(const double m[6]) {
    // The reference gives up the matrix at the end of this function, after the device has been
    // handed it.
    GcoRef<Matrix> fm(Matrix_New());
    Matrix_SetValues(fm.get(), m);
    DvSetFontMatrix(dv(), fm.get());
  }
  // A font the device draws, selected with a font matrix of scale 10.
  void SelectDeviceFont(Fnt* f) {
    gDevice = KnowsEveryFont;
    // The font comes before the matrix, because setting the matrix is what sends the check and the
    // selection for the current font.
    DvSetFont(dv(), f);
    const double m[6] = {10, 0, 0, 10, 0, 0};
    SetFontMatrix(m);
    // A failed assertion leaves this helper but not the calling test, which would go on without a
    // usable font.
    ASSERT_EQ(DvQuery(dv(), 15), 1) << "device font usable";
    Calls().clear();
  }

  InterpContext* ctx_ = nullptr;
  GStateRecord state_{};
  DvZmu* dev_ = nullptr;
  Fnt* font_ = nullptr;
};

// ----- device fonts -----------------------------------------------------------------------------

TEST_F(DvZmuTextTest, SettingTheFontAsksAndTheMatrixChecksAndSelects) {
  Fnt* f = MakeFont("Helvetica", 0);
  gDevice = KnowsEveryFont;
  DvSetFont(dv(), f);
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Calls()[0].op, DV_FONT);
  EXPECT_EQ(Calls()[0].subop, kDvFontQuery);
  EXPECT_EQ(Calls()[0].name, "Helvetica");
  Calls().clear();
  const double m[6] = {10, 0, 0, 10, 5, 6};
  SetFontMatrix(m);
  const std::vector<Call> fonts = Only(DV_FONT);
  // Setting the matrix causes three font calls. The check has to come before the selection, as the
  // matrix sent with the selection is built from the one the check returned.
  ASSERT_EQ(fonts.size(), 3u);
  EXPECT_EQ(fonts[1].subop, kDvFontCheck);
  EXPECT_EQ(fonts[2].subop, kDvFontSelect);
  // The font matrix followed by the device's own: 10 x 0.001.
  EXPECT_FLOAT_EQ(fonts[2].matrix[0], 0.01f);
  // The translation goes through the device's matrix as well: 5 x 0.001 = 0.005.
  EXPECT_FLOAT_EQ(fonts[2].matrix[4], 0.005f);
  EXPECT_EQ(DvQuery(dv(), 15), 1);
  EXPECT_EQ(ctx_->DeclinedCalls, 0) << "font calls are not marks";
}

TEST_F(DvZmuTextTest, SymbolFontsTryTheNameTheStandardFontAndTheSubstitute) {
  struct Case {
    uint32_t matchFlags;
    std::vector<std::string> tried;
  };
  // With bit 0x8 set, Helvetica is tried as a last resort; without it the search ends after the
  // standard name. In both cases the font ends up unusable, because the device refuses each name.
  for (const Case& k : {Case{0x8, {"ZapfDingbatsMT", "ZapfDingbats", "Helvetica"}},
                        Case{0x0, {"ZapfDingbatsMT", "ZapfDingbats"}}}) {
    Calls().clear();
    ctx_->DevCaps.font_match_flags = k.matchFlags;
    gDevice = [](int32_t, void*) { return 1; };  // knows no font
    DvSetFont(dv(), MakeFont("ZapfDingbatsMT", 7));
    std::vector<std::string> tried;
    for (const Call& c : Only(DV_FONT)) tried.push_back(c.name);
    EXPECT_EQ(tried, k.tried) << "match flags " << k.matchFlags;
    EXPECT_EQ(DvQuery(dv(), 15), 0);
  }
}

TEST_F(DvZmuTextTest, MatchingRulesChooseWhichNamesAreTried) {
  struct Case {
    const char* what;
    uint8_t fontFlags;
    uint32_t aliasOff, matchFlags;
    int32_t uid, charset;
    uint32_t kind;
    std::vector<std::string> tried;  // name@charset
  };
  // An empty list means the device is not asked at all. The charset follows the @, so 300 turning
  // into 1 shows the change to Unicode, which happens here just for the identity 7 with aliases
  // on.
  const Case cases[] = {
      {"no device fonts", 0, 0, 0, 0, 0, 1, {}},
      {"identity, not re-encoded", kDevFontOwn, 0, 0, 7, 0, 1, {}},
      {"identity", 3, 0, 0, 7, 0, 1, {"Frutiger@0", "Helvetica@0"}},
      {"wide charset becomes Unicode", 3, 0, 0, 7, 300, 1, {"Frutiger@1", "Helvetica@1"}},
      {"aliases off keep the charset", 3, 1, 0, 7, 300, 1, {"Frutiger@300"}},
      {"no identity", 3, 0, 0, 0, 300, 1, {"Frutiger@300"}},
      {"identity -1 with a wide charset", 3, 0, 0, -1, 300, 1, {}},
      {"identity -1 with charset 8192", 3, 0, 0, -1, 8192, 1, {"Frutiger@8192"}},
      {"a charset is needed", 3, 0, 0x4, 7, 0, 1, {}},
      {"no substitutes", 3, 0, 0x1, 7, 0, 1, {"Frutiger@0"}},
      {"kind 3 takes no substitute", 3, 0, 0, 0, 0, 3, {"Frutiger@0"}},
  };
  // Refusing each request makes the search run to its end, so the recorded names are the complete
  // list of attempts.
  gDevice = [](int32_t, void*) { return 1; };
  for (const Case& k : cases) {
    DevCaps& c = ctx_->DevCaps;
    c.font_flags = k.fontFlags;
    c.font_alias_off = k.aliasOff;
    c.font_match_flags = k.matchFlags;
    Fnt* f = MakeFont("Frutiger", k.uid, k.charset);
    // Set after MakeFont, which makes kind 1.
    f->kind = k.kind;
    Calls().clear();
    DvSetFont(dv(), f);
    std::vector<std::string> tried;
    for (const Call& call : Only(DV_FONT))
      tried.push_back(call.name + "@" + std::to_string(call.charset));
    EXPECT_EQ(tried, k.tried) << k.what;
  }
}

TEST_F(DvZmuTextTest, AFontTheDeviceLacksIsAnnouncedOutsideBrackets) {
  ctx_->DevCaps.glyph_brackets = 1;
  // Refuses the device font but accepts the rest, including the announcement.
  gDevice = [](int32_t op, void*) { return op == DV_FONT ? 1 : 0; };
  DvSetFont(dv(), MakeFont("Frutiger", 0x2a));
  Calls().clear();
  const double m[6] = {10, 0, 0, 10, 0, 0};
  SetFontMatrix(m);
  const std::vector<Call> own = Only(DV_FONT_OWN);
  ASSERT_EQ(own.size(), 1u);
  // The identity is written in hexadecimal before the name: 0x2a gives the prefix 2a.
  EXPECT_EQ(own[0].name, "2a+Frutiger");
  EXPECT_EQ(own[0].subop, kDvFontSelect);
  EXPECT_FLOAT_EQ(own[0].matrix[0], 10.0f) << "the font matrix alone";
  EXPECT_EQ(DvQuery(dv(), 15), 0) << "announcing is no device font";
  // Inside an open bracket nothing is announced.
  DvBeginCharEm(dv(), 1, 65, nullptr, 0, nullptr, nullptr, 0);
  // Drops the begin call just recorded, so what is found below stems from the matrix alone.
  Calls().clear();
  SetFontMatrix(m);
  EXPECT_TRUE(Only(DV_FONT_OWN).empty());
  // Closes the bracket with the code it was opened with, 65; a different code would raise an
  // error.
  DvEndCharEm(dv(), 0, 65);
}

TEST_F(DvZmuTextTest, UnicodeKindOfTheDeviceFont) {
  struct Case {
    uint32_t textInfo;
    int32_t encodingId;
    int32_t charset;
  };
  // Plain bytes without Unicode text; a built-in encoding is Unicode kind
  // 1, a custom one 2; Symbol stays bytes.
  for (const Case& k : {Case{0, 1, 0}, Case{1, 1, 1}, Case{1, -1, 2}, Case{1, 8, 0}}) {
    // Set before the font is selected, because the kind checked below is the one that selection
    // leaves behind.
    ctx_->DevCaps.text_info = k.textInfo;
    Fnt* f = MakeFont("Anything", 0, 0, k.encodingId);
    // MakeFont builds an encoding for positive ids only, so the custom one is added by hand.
    if (k.encodingId < 0) f->encoding = CharEncNew(-1);
    SelectDeviceFont(f);
    EXPECT_EQ(dev_->deviceFontUnicodeKind, k.charset) << k.textInfo << " " << k.encodingId;
  }
}

// ----- widths and outlines --------------------------------------------------------------------

TEST_F(DvZmuTextTest, CharWidthIsTheDevicesAdvanceOrTheDefault) {
  SelectDeviceFont(MakeFont("Helvetica", 0));
  gDevice = [](int32_t op, void* record) {
    // The device answers in its own units: 556 x 0.001 = 0.556. The font matrix of scale 10 plays
    // no part, or the width would be 5.56.
    if (op == DV_GLYPH) static_cast<DevGlyphRequest*>(record)->advance[0] = 556;
    return 0;
  };
  EXPECT_NEAR(DvGetCharWidth(dv(), 65), 0.556, 1e-6) << "scaled by the device font matrix";
  gDevice = [](int32_t op, void*) { return op == DV_GLYPH ? 1 : 0; };
  EXPECT_EQ(DvGetCharWidth(dv(), 65), 0.6) << "a refusal is the default, unscaled";
}

TEST_F(DvZmuTextTest, GlyphOutlinesStayWithinTheBuffers) {
  SelectDeviceFont(MakeFont("Helvetica", 0));
  // Scale 1000 times the device's 0.001 gives 1, so the points come back with the numbers the
  // device wrote and just the factor 64 of the 26.6 format.
  const double m[6] = {1000, 0, 0, 1000, 0, 0};
  SetFontMatrix(m);
  // 300 contours of three points, and a count far beyond the buffers.
  gDevice = [](int32_t op, void* record) {
    if (op != DV_GLYPH) return 0;
    auto* r = static_cast<DevGlyphRequest*>(record);
    // Fills the whole point buffer and opens a contour at every third point, giving more contours
    // than the outline can hold.
    for (int i = 0; i < kDvGlyphPoints; ++i) {
      r->types[i] = i % 3 == 0 ? kDvMoveTo : kDvCurveTo;
      r->points[i][0] = i;
      r->points[i][1] = -i;
    }
    // This count cannot be believed: reading that many points would run past the arrays, so the
    // result has to be limited by the buffer sizes.
    r->n_points = 5000;
    return 0;
  };
  auto* o = static_cast<FntOutline*>(DvGetGlyphOutline(dv(), 65));
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->contours, kDvGlyphContours);
  EXPECT_EQ(o->counts[0], 0u) << "no points before the first move-to";
  // Entry 0 stands for what precedes the first move-to, so the first real contour is entry 1, with
  // its move-to and two curve points.
  EXPECT_EQ(o->counts[1], 3u);
  EXPECT_EQ(o->points[2 * 4], 4 * 64) << "26.6 units";
  EXPECT_EQ(o->points[2 * 4 + 1], -4 * 64);
  // A move-to point has flag 0, a curve point flag 1.
  EXPECT_EQ(o->flags[0], 0u);
  EXPECT_EQ(o->flags[1], 1u);

  // A negative count: thousandths of an em, divided before the matrix.
  gDevice = [](int32_t op, void* record) {
    if (op != DV_GLYPH) return 0;
    auto* r = static_cast<DevGlyphRequest*>(record);
    r->types[0] = kDvMoveTo;
    r->points[0][0] = 2500;
    r->points[0][1] = -1500;
    // The count is -1, so there is one point, and its coordinates are thousandths.
    r->n_points = -1;
    return 0;
  };
  o = static_cast<FntOutline*>(DvGetGlyphOutline(dv(), 66));
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->contours, 2);
  // The division drops the fraction towards zero: 2500 becomes 2 and -1500 becomes -1, not -2. The
  // matrix of scale 1 then leaves them as they are.
  EXPECT_EQ(o->points[0], 2 * 64);
  EXPECT_EQ(o->points[1], -1 * 64);

  gDevice = [](int32_t op, void*) { return op == DV_GLYPH ? 1 : 0; };
  EXPECT_EQ(DvGetGlyphOutline(dv(), 67), nullptr);
}

// ----- text runs --------------------------------------------------------------------------------

TEST_F(DvZmuTextTest, TwoByteCodesGoAsOneRunOnlyWhenRunsAreAllowed) {
  SelectDeviceFont(MakeFont("Helvetica", 0));
  struct Case {
    uint32_t textRuns;
    uint32_t splitSpaced;
    double ax;
    std::vector<uint32_t> counts;
  };
  const uint8_t text[2] = {'H', 'i'};
  // Four numbers per glyph, the start point and then the end point. The first glyph runs from x
  // 10.6 to 16 and the second from 16 to 22.5.
  const double positions[8] = {10.6, 20.4, 16, 20.4, 16, 20.4, 22.5, 20.4};
  for (const Case& k : {Case{1, 0, 0, {2}}, Case{0, 0, 0, {1, 1}}, Case{1, 1, 0, {2}},
                        Case{1, 1, 3, {1, 1}}}) {
    ctx_->DevCaps.text_runs = k.textRuns;
    // Splitting needs both this flag and a spacing: with ax 0 the two codes still go out as one
    // run, with ax 3 as two.
    ctx_->DevCaps.split_spaced_runs = k.splitSpaced;
    DvSetTextSpacing(dv(), 0, k.ax, 0, 0, 0);
    Calls().clear();
    EXPECT_EQ(DvShowText(dv(), reinterpret_cast<const uint16_t*>(text), 2, positions, nullptr), 1);
    const std::vector<Call> runs = Only(DV_TEXT);
    std::vector<uint32_t> counts;
    for (const Call& c : runs) counts.push_back(c.count);
    EXPECT_EQ(counts, k.counts) << k.textRuns << k.splitSpaced << k.ax;
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs[0].x, 11) << "rounded";
    EXPECT_FLOAT_EQ(runs[0].xf, 10.6f);
    // The end of the last run is the end of the last glyph: 22.5 is rounded up to 23.
    EXPECT_EQ(runs.back().endX, 23);
    EXPECT_EQ(runs[0].units[0], 'H');
  }
  // When the device refuses the text, the call reports 0 to its caller.
  gDevice = [](int32_t op, void*) { return op == DV_TEXT ? 1 : 0; };
  EXPECT_EQ(DvShowText(dv(), reinterpret_cast<const uint16_t*>(text), 2, positions, nullptr), 0);
}

TEST_F(DvZmuTextTest, WithoutADeviceFontNothingIsDrawn) {
  gDevice = [](int32_t op, void*) { return op == DV_FONT ? 1 : 0; };
  DvSetFont(dv(), MakeFont("Helvetica", 0));
  const uint8_t text[1] = {'H'};
  const double positions[4] = {};
  // Drops the refused font requests, so the empty list below proves that showing text sends
  // nothing to the device.
  Calls().clear();
  EXPECT_EQ(DvShowText(dv(), reinterpret_cast<const uint16_t*>(text), 1, positions, nullptr), 0);
  EXPECT_TRUE(Calls().empty());
}

TEST_F(DvZmuTextTest, Japan1VerticalGlyphsSwitchToTheHorizontalFont) {
  // Checks what the test relies on in the flag table: CID 1 carries bit 4 and CID 1200 carries no
  // bit, so one glyph switches fonts and the other does not.
  ASSERT_EQ(gJapan1NCIDs, 8720u);
  ASSERT_NE(gJapan1CIDFlags[1] & 0x04, 0);
  ASSERT_EQ(gJapan1CIDFlags[1200], 0);
  Fnt* f = MakeFont("Ryumin-Light-V", 0, -128, 0);
  f->codeMap = gco::AsGeneric(MakeMap("Adobe-Japan1-UCS2"));
  SelectDeviceFont(f);
  // A negative kind is the vertical font; its positive twin, 128, is the horizontal one selected
  // for the first glyph.
  ASSERT_EQ(dev_->deviceFontUnicodeKind, -128);
  gTextIsUnits = true;
  const uint16_t codes[2] = {0x2121, 0x3021};
  // Two bytes per CID, high byte first: 04 B0 is 0x04B0, or 1200.
  const uint8_t cids[4] = {0x00, 0x01, 0x04, 0xB0};  // CIDs 1 and 1200
  const double positions[8] = {100, 200, 100, 210, 100, 210, 100, 220};
  EXPECT_EQ(DvShowText(dv(), codes, 2, positions, cids), 1);
  // Glyph 1 in the horizontal font, glyph 2 in the vertical one again.
  std::vector<int32_t> selected;
  for (const Call& c : Calls())
    if (c.op == DV_FONT && c.subop == kDvFontSelect) selected.push_back(c.charset);
  // One switch to the horizontal font for CID 1 and one back before CID 1200 is drawn.
  EXPECT_EQ(selected, (std::vector<int32_t>{128, -128}));
  const std::vector<Call> runs = Only(DV_TEXT);
  ASSERT_EQ(runs.size(), 2u);
  // Offset (-w, -0.86) with w half the advance (1 em), through the font
  // matrix of scale 10: (-5, -8.6).
  EXPECT_EQ(runs[0].x, 95);
  EXPECT_EQ(runs[0].y, 192);
  EXPECT_FLOAT_EQ(runs[0].xf, 95.0f);
  EXPECT_FLOAT_EQ(runs[0].yf, 191.4f);
  // CID 1200 is drawn in the vertical font at its own position, without an offset.
  EXPECT_EQ(runs[1].x, 100);
  EXPECT_EQ(runs[1].y, 210);
  EXPECT_EQ(dev_->verticalSwitch, 0u);
  EXPECT_EQ(dev_->deviceFontUnicodeKind, -128) << "switched back";
}

TEST_F(DvZmuTextTest, HorizontalWritingSwitchesTheVerticalForms) {
  Fnt* f = MakeFont("Ryumin-Light", 0, 128, 0);
  f->codeMap = gco::AsGeneric(MakeMap("UniJIS-UCS2-H, Japan"));
  SelectDeviceFont(f);
  gTextIsUnits = true;
  const uint16_t codes[3] = {1, 2, 3};
  // 7887 a vertical form, 9000 beyond the table, 1200 neither.
  const uint8_t cids[6] = {0x1E, 0xCF, 0x23, 0x28, 0x04, 0xB0};
  const double positions[12] = {};
  EXPECT_EQ(DvShowText(dv(), codes, 3, positions, cids), 1);
  std::vector<int32_t> selected;
  for (const Call& c : Calls())
    if (c.op == DV_FONT && c.subop == kDvFontSelect) selected.push_back(c.charset);
  // Two of the three glyphs switch: 7887 by its flag and 9000 because it lies beyond the 8720
  // entries of the table. Each goes to the vertical font and back again, and 1200 stays in the
  // horizontal one.
  EXPECT_EQ(selected, (std::vector<int32_t>{-128, 128, -128, 128}));
  EXPECT_EQ(Only(DV_TEXT).size(), 3u);
}

TEST_F(DvZmuTextTest, ConvertedRunsStayWithinTheirBuffersAndRepairSurrogates) {
  ctx_->DevCaps.text_info = 1;
  Fnt* f = MakeFont("Helvetica", 0);
  DvTextMap* map = MakeMap("doubling");
  // The map is attached before the font is selected, so the conversion is in place when the device
  // font is set up.
  f->toUnicodeMap = gco::AsGeneric(map);
  SelectDeviceFont(f);
  ASSERT_EQ(dev_->deviceFontUnicodeKind, 1);
  gTextIsUnits = true;
  std::vector<uint8_t> text(600, 'a');
  // Four numbers for each of the 600 codes, matching what the call reads per glyph.
  std::vector<double> positions(4 * text.size(), 1.0);

  // A pair for every byte: one run, cut to 1,024 bytes of output.
  map->perByte[0] = 0xD83D;
  map->perByte[1] = 0xDE00;
  map->nPerByte = 2;
  EXPECT_EQ(DvShowText(dv(), reinterpret_cast<const uint16_t*>(text.data()), 600,
                       positions.data(), nullptr), 1);
  std::vector<Call> runs = Only(DV_TEXT);
  ASSERT_EQ(runs.size(), 1u);
  // 600 bytes become 1200 units or 2400 bytes; 1,024 bytes hold 512 of those units. The last one
  // is the low half of a pair, so the cut does not tear a pair apart.
  EXPECT_EQ(runs[0].count, 512u);
  EXPECT_EQ(runs[0].units[511], 0xDE00);

  // A lone high surrogate becomes the replacement character.
  Calls().clear();
  map->perByte[0] = 'x';
  map->perByte[1] = 0xD800;
  const std::vector<double> two(8, 1.0);  // the caller's positions: two codes
  EXPECT_EQ(DvShowText(dv(), reinterpret_cast<const uint16_t*>(text.data()), 2, two.data(),
                       nullptr), 1);
  runs = Only(DV_TEXT);
  // Each of the two bytes gives 'x' and 0xD800, four units in all, and each unit is sent in a call
  // of its own.
  ASSERT_EQ(runs.size(), 4u) << "glyph by glyph, more units than codes";
  EXPECT_EQ(runs[1].units, (std::vector<uint16_t>{0xFFFD}));

  // A pair in a glyph-by-glyph run goes as one call.
  Calls().clear();
  ctx_->DevCaps.text_info = 0;
  f->charSet = 1;  // Unicode codes, sent as they are
  // The kind is set by hand instead of by selecting the font again, so that the codes count as
  // Unicode from here on.
  dev_->deviceFontUnicodeKind = 4096;
  const uint16_t pair[3] = {0xD83D, 0xDE00, 'z'};
  EXPECT_EQ(DvShowText(dv(), pair, 3, positions.data(), nullptr), 1);
  runs = Only(DV_TEXT);
  // Three codes make two calls: the surrogate pair together, then 'z'.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].units, (std::vector<uint16_t>{0xD83D, 0xDE00}));
}

// ----- text information -------------------------------------------------------------------------

TEST_F(DvZmuTextTest, TextInfoCarriesNamesOrUnicode) {
  Fnt* f = MakeFont("Helvetica", 0);
  SelectDeviceFont(f);
  const uint8_t text[2] = {'A', 'B'};
  const double positions[8] = {1.5, 2.4, 7, 2, 7, 2, 12.49, 3.5};
  ctx_->DevCaps.text_info = 0;  // the gate is not asked
  DvTextInfo(dv(), reinterpret_cast<const uint16_t*>(text), 2, positions);
  std::vector<Call> info = Only(DV_TEXTINFO);
  // Even with text_info at 0 the record is sent, but it carries glyph names and charset 0 in place
  // of Unicode text.
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].charset, 0);
  EXPECT_TRUE(info[0].glyphNames);
  EXPECT_EQ(info[0].symbolKind, 0);
  EXPECT_EQ(info[0].count, 2u);
  // The box runs from the start of the first glyph to the end of the last, rounded: 1.5 becomes 2,
  // 12.49 becomes 12 and 3.5 becomes 4.
  EXPECT_EQ(info[0].box[0], 2);
  EXPECT_EQ(info[0].box[2], 12);
  EXPECT_EQ(info[0].box[3], 4);

  Calls().clear();
  ctx_->DevCaps.text_info = 1;
  DvTextInfo(dv(), reinterpret_cast<const uint16_t*>(text), 2, positions);
  info = Only(DV_TEXTINFO);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].charset, 1);
  EXPECT_EQ(info[0].units, (std::vector<uint16_t>{'A', 'B'}));
}

// ----- glyph brackets ---------------------------------------------------------------------------

TEST_F(DvZmuTextTest, NestedBracketsSendOnePair) {
  ctx_->DevCaps.glyph_brackets = 1;
  const double box[4] = {1.4, 2.6, 10, 20};
  // The outermost bracket reaches the device and returns its answer, 0. The inner one below
  // returns 1 without a call.
  EXPECT_EQ(DvBeginCharEm(dv(), 11, 65, nullptr, 0, box, nullptr, 10), 0);
  EXPECT_EQ(DvBeginCharEm(dv(), 12, 66, nullptr, 0, box, nullptr, 10), 1) << "inner: not sent";
  EXPECT_EQ(DvEndCharEm(dv(), 0, 66), 1);
  EXPECT_EQ(DvEndCharEm(dv(), 0, 65), 1);
  // Four bracket calls leave two records, because the inner pair stays inside the device code.
  ASSERT_EQ(Calls().size(), 2u);
  EXPECT_EQ(Calls()[0].op, DV_CHAR_BEGIN);
  EXPECT_EQ(Calls()[0].code, 65u);
  EXPECT_EQ(Calls()[1].op, DV_CHAR_END);
  // The inner bracket used code 66, yet the end sent to the device carries the code of the outer
  // one.
  EXPECT_EQ(Calls()[1].code, 65u) << "the kept record follows the value";
  EXPECT_EQ(ctx_->DeclinedCalls, 3) << "BEGIN counts twice, END once";

  // Without brackets nothing is sent.
  Calls().clear();
  // Switched off after the brackets are closed again, so no open pair is left behind.
  ctx_->DevCaps.glyph_brackets = 0;
  EXPECT_EQ(DvBeginCharEm(dv(), 11, 65, nullptr, 0, box, nullptr, 10), 1);
  EXPECT_EQ(DvEndCharEm(dv(), 0, 65), 1);
  EXPECT_TRUE(Calls().empty());
}

TEST_F(DvZmuTextTest, MismatchedOrUnbalancedEndsAreOrderly) {
  ctx_->DevCaps.glyph_brackets = 1;
  // An end with no open bracket does not disable later brackets.
  EXPECT_EQ(DvEndCharEm(dv(), 0, 65), 1);
  // The nesting stays at 0 instead of dropping below it, so the next begin is again the outermost
  // one and is sent.
  EXPECT_EQ(dev_->charEmNesting, 0);
  DvBeginCharEm(dv(), 1, 65, nullptr, 0, nullptr, nullptr, 0);
  ASSERT_EQ(Only(DV_CHAR_BEGIN).size(), 1u);
  // Another code: the device's bracket is closed and the error raised.
  EXPECT_EQ(ErrorOf([&] { DvEndCharEm(dv(), 0, 66); }), GXE_Code(kGxe_Failure));
  // The end goes out in spite of the error, so the device is not left with an open bracket and the
  // nesting is back at 0.
  EXPECT_EQ(Only(DV_CHAR_END).size(), 1u);
  EXPECT_EQ(dev_->charEmNesting, 0);
  DvBeginCharEm(dv(), 1, 67, nullptr, 0, nullptr, nullptr, 0);
  // The list was not cleared in between: one begin is for code 65, the second for code 67.
  EXPECT_EQ(Only(DV_CHAR_BEGIN).size(), 2u);
  DvEndCharEm(dv(), 0, 67);
}

TEST_F(DvZmuTextTest, BracketUnicodeText) {
  ctx_->DevCaps.glyph_brackets = 1;
  struct Case {
    std::vector<uint16_t> given;
    uint32_t unicode;
    uint32_t length;  // units carried (two or more), else 0
  };
  // Forty units are more than a bracket carries; the text is cut to 16.
  std::vector<uint16_t> many(40, 'a');
  for (const Case& k : {Case{{'A'}, 'A', 0}, Case{{'f', 'i'}, 0xFB01, 2},
                        Case{{0xD83D, 0xDE00}, 0x1F600, 2}, Case{{0xD800}, 0xFFFD, 0},
                        Case{{0xFFFF}, 0, 0}, Case{many, 'a', 16}}) {
    Calls().clear();
    DvBeginCharEm(dv(), 1, 7, k.given.data(), static_cast<uint32_t>(k.given.size()), nullptr,
                  nullptr, 0);
    DvEndCharEm(dv(), 0, 7);
    const std::vector<Call> begin = Only(DV_CHAR_BEGIN);
    ASSERT_EQ(begin.size(), 1u);
    // A pair is combined into one code point: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
    // letters f and i become the ligature U+FB01, a lone high surrogate becomes U+FFFD, and 0xFFFF
    // gives 0.
    EXPECT_EQ(begin[0].unicode, k.unicode) << k.given.size();
    // The units themselves are carried only when there are at least two; a single one is fully
    // described by the Unicode value.
    EXPECT_EQ(begin[0].count, k.length);
  }
  // Without given text, the code through the font's map (text_info set).
  ctx_->DevCaps.text_info = 1;
  // Selecting the font also empties the call list, so the one begin found below is the new one.
  SelectDeviceFont(MakeFont("Helvetica", 0));
  DvBeginCharEm(dv(), 1, 'B', nullptr, 0, nullptr, nullptr, 0);
  DvEndCharEm(dv(), 0, 'B');
  ASSERT_EQ(Only(DV_CHAR_BEGIN).size(), 1u);
  EXPECT_EQ(Only(DV_CHAR_BEGIN)[0].unicode, uint32_t{'B'});
}

// ----- text maps --------------------------------------------------------------------------------

TEST_F(DvZmuTextTest, TextMapChoosesTheFontsOwnMapFirst) {
  struct Case {
    const char* what;
    bool toUnicode, codeMap;
    uint32_t kind;
    int32_t encodingId;  // -1 custom, 0 none
    // The function that yields the expected class, or null where no map may come back.
    GcoClass* (*expected)();
    uint32_t raw;
  };
  // The rows go down the order of choice: the ToUnicode map wins over the code map, which wins
  // over the encoding. Kind 0 gets no map although it has a code map.
  for (const Case& k : {
           Case{"ToUnicode", true, true, 1, 1, DvTextMapBind, 0},
           Case{"kind 0", false, true, 0, 1, nullptr, 0},
           Case{"code map", false, true, 1, 1, DvTextMapBind, 0},
           Case{"built-in", false, false, 1, 1, UniMapBind, 0},
           Case{"custom", false, false, 1, -1, WidenMapBind, 1},
           Case{"none", false, false, 1, 0, WidenMapBind, 0},
       }) {
    // A custom encoding is passed as 0, so that MakeFont creates none and the lines below can
    // attach it.
    Fnt* f = MakeFont("F", 0, 0, k.encodingId > 0 ? k.encodingId : 0);
    f->kind = k.kind;
    if (k.encodingId < 0) {
      f->encodingId = -1;
      f->encoding = CharEncNew(-1);
    }
    if (k.toUnicode) f->toUnicodeMap = gco::AsGeneric(MakeMap("tu"));
    if (k.codeMap) f->codeMap = gco::AsGeneric(MakeMap("cm"));
    DvSetFont(dv(), f);
    // Starts at 7, a value no row expects, so the check also proves that the call wrote it, even
    // when it returns null.
    uint32_t raw = 7;
    CharMap* m = DvZmu_TextMap(dev_, &raw);
    if (!k.expected) {
      EXPECT_EQ(m, nullptr) << k.what;
    } else {
      ASSERT_NE(m, nullptr) << k.what;
      EXPECT_TRUE(GCO_InstanceIsKindOf(gco::AsGeneric(m), k.expected())) << k.what;
      // Both maps of this row are of the same class, so the name is what tells them apart.
      if (k.toUnicode) {
        EXPECT_STREQ(CharMapName(m), "tu");
      }
    }
    EXPECT_EQ(raw, k.raw) << k.what;
    // The caller owns the map it was given and has to let it go; in the row for kind 0 this is
    // null.
    GCO_Discard(m);
  }
  DvSetFont(dv(), nullptr);
}

// ----- the flag table -----------------------------------------------------------------------------

TEST(Japan1Flags, DocumentedRangesHold) {
  // Comes first because the lambdas index the table up to this size.
  ASSERT_EQ(gJapan1NCIDs, 8720u);
  auto all = [](uint32_t lo, uint32_t hi, uint8_t bit) {
    for (uint32_t c = lo; c <= hi; ++c)
      if (!(gJapan1CIDFlags[c] & bit)) return false;
    return true;
  };
  // Maximal runs: the CIDs around a documented range lack its bit.
  auto run = [&](uint32_t lo, uint32_t hi, uint8_t bit) {
    // The lower bound must be at least 1, as lo - 1 would wrap round at 0. A range ending at the
    // last CID needs no neighbour above it, and that test comes first to keep the index inside the
    // table.
    return all(lo, hi, bit) && !(gJapan1CIDFlags[lo - 1] & bit) &&
           (hi + 1 >= gJapan1NCIDs || !(gJapan1CIDFlags[hi + 1] & bit));
  };
  const uint32_t vertical[][2] = {
      {7887, 7888}, {7890, 7893}, {7895, 7902}, {7905, 7941}, {7943, 7943}, {7945, 7945},
      {7947, 7948}, {7950, 7951}, {7953, 7954}, {7956, 7956}, {8268, 8274}, {8279, 8279},
      {8281, 8281}, {8283, 8283}, {8324, 8324}, {8329, 8330}, {8333, 8334}, {8337, 8340},
      {8343, 8344}, {8347, 8350}, {8353, 8353}, {8356, 8358}};
  auto runs = [](uint8_t bit) {
    int32_t n = 0;
    // Counts the places where a run starts, meaning the bit is set and the CID before lacks it.
    // CID 0 has no CID before it and is tested on its own.
    for (uint32_t c = 0; c < gJapan1NCIDs; ++c)
      if ((gJapan1CIDFlags[c] & bit) && (c == 0 || !(gJapan1CIDFlags[c - 1] & bit))) ++n;
    return n;
  };
  // The list above has 22 ranges and each is checked to be a maximal run, so an equal count leaves
  // no room for a further one.
  EXPECT_EQ(runs(2), 22) << "the vertical forms are exactly the documented ones";
  EXPECT_EQ(runs(1), 62) << "glyphs with vertical forms and their narrow twins";
  for (const auto& r : vertical) EXPECT_TRUE(run(r[0], r[1], 2)) << r[0];
  // CID 1 lies in the first range and CID 1200 outside them all, which is what the vertical
  // writing test builds on.
  const uint32_t sideways[][2] = {{1, 390},     {429, 505},   {599, 628},  {1011, 1124},
                                  {7483, 7554}, {7575, 7584}, {7624, 7632}};
  for (const auto& r : sideways) EXPECT_TRUE(run(r[0], r[1], 4)) << r[0];
  // A sample of the 62 runs counted above; the other runs are covered by that count alone.
  const uint32_t twins[][2] = {{98, 98},   {108, 108}, {124, 124}, {155, 155},
                               {393, 393}, {423, 423}, {501, 501}, {506, 513}};
  for (const auto& r : twins) EXPECT_TRUE(run(r[0], r[1], 1)) << r[0];
  // With no bit on CID 0, the sideways range can start at exactly 1.
  EXPECT_EQ(gJapan1CIDFlags[0], 0);
}

}  // namespace
