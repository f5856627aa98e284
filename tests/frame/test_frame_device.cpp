// The converting device procedure driven with hand-made device calls: pages
// and their selection, clips, the path emitter, raster bands, mask patterns
// and the colour call, and the stroke fonts behind text and glyphs.
#include "frame_test.h"

namespace {

using frame_test::Call;
using frame_test::Count;
using frame_test::DeviceRun;
using frame_test::gCalls;
using frame_test::Slots;

using FrameDevice = DeviceRun;

// The pointer leads into gCalls itself, so a later recorded call or gCalls.clear() can leave it
// dangling. A slot that was not recorded gives null.
const Call* First(int slot) {
  for (const Call& c : gCalls)
    if (c.slot == slot) return &c;
  return nullptr;
}

// Selects device font 0 with a text matrix (a b c d tx ty).
int32_t SelectFont(float a, float d, float tx, float ty) {
  DevFontRequest select{};
  select.subop = kDvFontSelect;
  const float m[6] = {a, 0, 0, d, tx, ty};
  std::memcpy(select.matrix, m, sizeof m);
  return psdvqxmf(DV_FONT, &select, nullptr);
}

// Keeps the first `n` bytes of every band the device sends.
std::vector<uint8_t>& CaptureBands(QxmfFn* table, size_t n) {
  // Static because the replacement procedure below must convert to a plain function pointer and so
  // cannot capture. Both values are shared: another call resets them.
  static std::vector<uint8_t> seen;
  static size_t keep;
  seen.clear();
  keep = n;
  // Takes the recorder's place in this slot, so bands no longer reach gCalls. Each band overwrites
  // the one before, and `keep` bytes are read whatever the band's length, so ask for no more than
  // one band holds.
  table[QXMF_ImageBand] = [](void*, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t bytes,
                             intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) -> intptr_t {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes);
    seen.assign(p, p + keep);
    return 0;
  };
  return seen;
}

// The corners (10, 20) and (110, 220) go out as (9, 19) and (111, 221). Ten clip-path states are
// sent even for a plain rectangle, and the indicator comes last with the value 1.
TEST_F(FrameDevice, ClipRectangleGrowsByOneUnitAndTurnsClippingOn) {
  ASSERT_EQ(Open(), 0);
  gCalls.clear();
  DevClipEntry e{0, 0, 10, 20, 110, 220, 0, 0};
  DevClipRecord r{};
  r.n_clips = 1;
  r.clips = &e;
  EXPECT_EQ(Dv(DV_CLIP, &r), 0);
  EXPECT_EQ(Count(QXMF_ClipPathState), 10);
  const Call* rect = First(QXMF_ClipRectangle);
  ASSERT_TRUE(rect);
  EXPECT_EQ(rect->points, (std::vector<std::pair<int, int>>{{9, 19}, {111, 221}}));
  EXPECT_EQ(gCalls.back().slot, QXMF_ClipIndicator);
  EXPECT_EQ(gCalls.back().a[0], 1);
}

// Twelve three-point paths go in and ten come out. The call still answers 0, so the surplus is
// dropped without an error.
TEST_F(FrameDevice, ClipPathsStopAtTenAndAnEmptyClipTurnsAllOff) {
  ASSERT_EQ(Open(), 0);
  int32_t pts[36][2] = {};
  uint8_t types[36] = {};
  std::vector<DevClipEntry> entries(12);
  for (uint32_t i = 0; i < 12; ++i) {
    // Entry i owns the three points from 3 * i: entry 4 uses points 12 to 14. The second field
    // alternates so that both values pass through.
    entries[i] = {1, i % 2, 0, 0, 0, 0, 3 * i, 3};
    pts[3 * i][0] = 0;
    pts[3 * i + 1][0] = 10;
    pts[3 * i + 2][1] = 10;
    types[3 * i] = kDvMoveTo;
    types[3 * i + 1] = types[3 * i + 2] = kDvLineTo;
  }
  DevClipRecord r{};
  r.n_clips = 12;
  r.clips = entries.data();
  r.n_points = 36;
  r.points = pts;
  r.types = types;
  gCalls.clear();
  EXPECT_EQ(Dv(DV_CLIP, &r), 0);
  EXPECT_EQ(Count(QXMF_BeginClipPath), 10);
  EXPECT_EQ(Count(QXMF_EndClipPath), 10);
  EXPECT_EQ(Count(QXMF_Polyline), 10);
  // An entry whose points lie outside the record's arrays sends no points.
  entries[0].first = 40;
  r.n_clips = 1;
  gCalls.clear();
  EXPECT_EQ(Dv(DV_CLIP, &r), 0);
  EXPECT_EQ(Count(QXMF_Polyline), 0);

  DevClipRecord none{};
  gCalls.clear();
  EXPECT_EQ(Dv(DV_CLIP, &none), 0);
  std::vector<int> off(10, QXMF_ClipPathState);
  off.push_back(QXMF_ClipIndicator);
  EXPECT_EQ(Slots(), off);
}

// Seven points become three primitives: points 0 to 2 form a polyline of 3, the current point (20,
// 0) plus three curve points a Bezier run of 4, and (50, 0) with (60, 0) a polyline of 2. Each
// joint is sent twice.
TEST_F(FrameDevice, PathEmitterAlternatesPolylineAndBezierRuns) {
  ASSERT_EQ(Open(), 0);
  int32_t pts[7][2] = {{0, 0}, {10, 0}, {20, 0}, {30, 10}, {40, 10}, {50, 0}, {60, 0}};
  uint8_t types[7] = {0, 1, 1, 2, 2, 2, 1};
  DevPolygonRecord r{};
  r.n_points = 7;
  r.points = pts;
  r.types = types;
  gCalls.clear();
  ASSERT_EQ(Dv(DV_POLYGON, &r), 0);
  // Packs slot * 1000 plus the point count into one number, so order, kind and count are compared
  // at once. Counts must stay below 1000.
  std::vector<int> prims;
  for (const Call& c : gCalls)
    if (c.slot == QXMF_NewRegion || c.slot == QXMF_Polyline || c.slot == QXMF_PolyBezier)
      prims.push_back(c.slot == QXMF_NewRegion ? 0 : c.slot * 1000 + static_cast<int>(c.a[0]));
  EXPECT_EQ(prims, (std::vector<int>{0, QXMF_Polyline * 1000 + 3, QXMF_PolyBezier * 1000 + 4,
                                     QXMF_Polyline * 1000 + 2}));
  // The Bezier run starts at the current point and the next run at its end.
  const Call* bez = First(QXMF_PolyBezier);
  EXPECT_EQ(bez->points.front(), std::make_pair(20, 0));
  EXPECT_EQ(bez->a[2], 3);

  // A lone move-to sends no primitive; a long path is sent whole.
  DevLineRecord line{};
  line.n_points = 1;
  line.points = pts;
  line.types = types;
  gCalls.clear();
  EXPECT_EQ(Dv(DV_POLYLINE, &line), 0);
  EXPECT_EQ(Count(QXMF_Polyline) + Count(QXMF_PolyBezier), 0);
  std::vector<int32_t> many(2 * 500);
  std::vector<uint8_t> lineTypes(500, kDvLineTo);
  lineTypes[0] = kDvMoveTo;
  line.n_points = 500;
  line.points = reinterpret_cast<int32_t(*)[2]>(many.data());
  line.types = lineTypes.data();
  gCalls.clear();
  EXPECT_EQ(Dv(DV_POLYLINE, &line), 0);
  ASSERT_EQ(Count(QXMF_Polyline), 1);
  EXPECT_EQ(First(QXMF_Polyline)->a[0], 500);
}

// Device coordinates are 32-bit, the library's points 16-bit. Truncation would turn 70000 into
// 4464 and 40000 into -25536, throwing far-off geometry back among the rest; clamping keeps it on
// its own side.
TEST_F(FrameDevice, CoordinatesSaturateInsteadOfWrapping) {
  ASSERT_EQ(Open(), 0);
  int32_t pts[2][2] = {{70000, -70000}, {40000, 5}};
  uint8_t types[2] = {0, 1};
  DevLineRecord line{};
  line.width = 100000;
  line.n_points = 2;
  line.points = pts;
  line.types = types;
  gCalls.clear();
  ASSERT_EQ(Dv(DV_POLYLINE, &line), 0);
  EXPECT_EQ(First(QXMF_Polyline)->points,
            (std::vector<std::pair<int, int>>{{32767, -32768}, {32767, 5}}));
}

// A band takes whole rows up to about 16 KiB: 16384 / 3000 gives 5 rows, so 12 rows leave as 5, 5
// and 2. The counts are taken after DV_IMAGE_END, when the partly filled last band has gone out
// too.
TEST_F(FrameDevice, RasterBandsHoldAbout16KiB) {
  ASSERT_EQ(Open(), 0);
  struct Case {
    int32_t kind, width, height;
    int64_t stride;
    int rowsPerBand, bands;
    intptr_t format;
  };
  const Case cases[] = {
      {1, 1000, 12, 3000, 5, 3, 0xFFE8},  // 5 + 5 + 2 rows
      {1, 1000, 3, 3000, 3, 1, 0xFFE8},   // one band of 3 rows
      {0, 9, 2, 4, 2, 1, 0x8000},         // one-bit rows of 2 bytes, stride 4
      {-1, 9, 2, 4, 2, 1, 0x8000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width * 100 + c.height);
    DevImageRecord r{};
    r.kind = c.kind;
    r.width = c.width;
    r.height = c.height;
    const int32_t corners[8] = {0, 0, 100, 0, 0, 100, 100, 100};
    std::memcpy(r.corners, corners, sizeof corners);
    gCalls.clear();
    ASSERT_EQ(Dv(DV_IMAGE_BEGIN, &r), 0);
    // The stride only sizes this buffer and is not passed on. The device gets the width and works
    // out the row itself: 1000 * 3 = 3000 bytes for colour, 9 bits in 2 bytes for one-bit rows.
    std::vector<uint8_t> row(static_cast<size_t>(c.stride), 0x0F);
    DevImageRowRecord rr{static_cast<uint64_t>(c.width), row.data(), nullptr};
    for (int i = 0; i < c.height; ++i) ASSERT_EQ(Dv(DV_IMAGE_ROW, &rr), 0);
    ASSERT_EQ(Dv(DV_IMAGE_END), 0);
    ASSERT_EQ(Count(QXMF_ImageBand), c.bands);
    const Call* band = First(QXMF_ImageBand);
    EXPECT_EQ(band->a[1], c.width);
    EXPECT_EQ(band->a[2], c.rowsPerBand);
    EXPECT_EQ(band->a[3], c.format);
    EXPECT_EQ(Count(QXMF_EndImage), 1);
    const Call* begin = First(QXMF_BeginImage);
    EXPECT_EQ(begin->a[6], c.kind == 0 ? 1 : 0);
  }
}

// Two RGB pixels take 6 bytes, padded to 8. The gray samples 10 and 200 are each written three
// times, and the last two zeros in the expected bytes are the padding.
TEST_F(FrameDevice, GrayRowsWidenToRgbAndOtherLayoutsAreNotMisread) {
  ASSERT_EQ(Open(), 0);
  std::vector<uint8_t>& seen = CaptureBands(table_, 8);
  DevImageRecord r{};
  r.kind = 1;
  r.width = 2;
  r.height = 1;
  r.bits = 8;
  r.n_components = 1;
  ASSERT_EQ(Dv(DV_IMAGE_BEGIN, &r), 0);
  const uint8_t row[2] = {10, 200};
  DevImageRowRecord rr{2, row, nullptr};
  ASSERT_EQ(Dv(DV_IMAGE_ROW, &rr), 0);
  ASSERT_EQ(Dv(DV_IMAGE_END), 0);
  EXPECT_EQ(seen, (std::vector<uint8_t>{10, 10, 10, 200, 200, 200, 0, 0}));
  // A row record shorter than the image: only its samples are read.
  seen.clear();
  // The row now holds one pixel for a width of two, so the device must stop after 3 source bytes
  // and leave the second pixel and the padding zero.
  r.n_components = 3;
  ASSERT_EQ(Dv(DV_IMAGE_BEGIN, &r), 0);
  const uint8_t one[3] = {1, 2, 3};
  DevImageRowRecord shortRow{1, one, nullptr};
  ASSERT_EQ(Dv(DV_IMAGE_ROW, &shortRow), 0);
  ASSERT_EQ(Dv(DV_IMAGE_END), 0);
  EXPECT_EQ(seen, (std::vector<uint8_t>{1, 2, 3, 0, 0, 0, 0, 0}));
  // 16-bit samples are not drawn.
  r.bits = 16;
  // An undrawn depth is not an error: begin, row and end all answer 0, so the caller can go on
  // sending rows.
  gCalls.clear();
  ASSERT_EQ(Dv(DV_IMAGE_BEGIN, &r), 0);
  ASSERT_EQ(Dv(DV_IMAGE_ROW, &shortRow), 0);
  ASSERT_EQ(Dv(DV_IMAGE_END), 0);
  EXPECT_EQ(Count(QXMF_BeginImage) + Count(QXMF_ImageBand), 0);
}

// Nine pixels need 2 bytes, padded to 4. 0xF0 becomes 0x0F and 0x80 becomes 0x7F; the zero padding
// comes out as 0xFF. Inverting just the row's own bytes would leave two zeros at the end.
TEST_F(FrameDevice, MaskKindRowsAreInvertedOverTheWholeStride) {
  ASSERT_EQ(Open(), 0);
  std::vector<uint8_t>& seen = CaptureBands(table_, 4);
  DevImageRecord r{};
  r.kind = 0;
  r.width = 9;
  r.height = 1;
  ASSERT_EQ(Dv(DV_IMAGE_BEGIN, &r), 0);
  const uint8_t row[2] = {0xF0, 0x80};
  DevImageRowRecord rr{9, row, nullptr};
  ASSERT_EQ(Dv(DV_IMAGE_ROW, &rr), 0);
  ASSERT_EQ(Dv(DV_IMAGE_END), 0);
  EXPECT_EQ(seen, (std::vector<uint8_t>{0x0F, 0x7F, 0xFF, 0xFF}));
}

// A small mask with pattern_mask set goes out as a pattern table entry. The 600 by 600 one yields
// no pattern, image or band, yet its calls succeed. Runtime blocks taken for a pattern count in
// the fixture's leak check, so they must be freed by the end of the test.
TEST_F(FrameDevice, MaskPatternsBecomePatternTenAndTheirBitsAreReleased) {
  ASSERT_EQ(Open(), 0);
  DevImageRecord big{};
  big.kind = 0;
  big.width = 600;
  big.height = 600;
  big.pattern_mask = 1;
  gCalls.clear();
  ASSERT_EQ(Dv(DV_IMAGE_BEGIN, &big), 0);
  ASSERT_EQ(Dv(DV_IMAGE_END), 0);
  EXPECT_EQ(Count(QXMF_PatternTable) + Count(QXMF_BeginImage) + Count(QXMF_ImageBand), 0);

  DevImageRecord small = big;
  small.width = 8;
  small.height = 8;
  const int32_t corners[8] = {0, 0, 30, 0, 0, 40, 30, 40};
  std::memcpy(small.corners, corners, sizeof corners);
  ASSERT_EQ(Dv(DV_IMAGE_BEGIN, &small), 0);
  const uint8_t row[1] = {0xAA};
  DevImageRowRecord rr{8, row, nullptr};
  for (int i = 0; i < 9; ++i) ASSERT_EQ(Dv(DV_IMAGE_ROW, &rr), 0);  // the ninth is ignored
  ASSERT_EQ(Dv(DV_IMAGE_END), 0);
  EXPECT_EQ(Count(QXMF_PatternTable), 1);
  const Call* size = First(QXMF_PatternSize);
  ASSERT_TRUE(size);
  // Fills under the pattern keep the mask's colour.
  gCalls.clear();
  ASSERT_EQ(Square(0, 0), 0);
  EXPECT_EQ(Count(QXMF_FillColor), 0);
  // A colour ends the pattern: its bits go and fills take colours again.
  ASSERT_EQ(Dv(DV_SETCOLOR), 0);
  gCalls.clear();
  ASSERT_EQ(Square(0, 0), 0);
  EXPECT_EQ(Count(QXMF_FillColor), 1);
}

// The call answers 0 even with no picture to colour. Slots() leaves out error inquiries, so the
// check fails on output and not on a mere status poll.
TEST_F(FrameDevice, SetColorCallsTheLibraryOnlyInsideAPicture) {
  setup_->options.pageCount = 1;
  // TearDown releases this array with rt_free, so it has to come from the runtime's allocator.
  setup_->options.pages = static_cast<uint16_t*>(rt_alloc(sizeof(uint16_t)));
  setup_->options.pages[0] = 2;  // page 1 is not wanted: no picture
  ASSERT_EQ(Open(), 0);
  gCalls.clear();
  ASSERT_EQ(Dv(DV_SETCOLOR), 0);
  EXPECT_TRUE(Slots().empty());
}

// One document run and the picture names expected from it, in order. An empty selection stands for
// all pages. The name becomes the test's suffix, so it may hold only letters, digits and
// underscores.
struct PagesCase {
  const char* name;
  int32_t declared;  // 0: the document declares no count
  int32_t shown;
  std::vector<uint16_t> selection;
  std::vector<std::string> pictures;
};

class DevicePages : public DeviceRun, public ::testing::WithParamInterface<PagesCase> {};

// A declared count limits nothing: with 1 declared and 2 shown, both pages become pictures. Names
// follow the document's numbering, so selecting 1 and 3 gives "Page 1" and "Page 3"; page 2 is
// still drawn and shown but makes no picture.
TEST_P(DevicePages, EverySelectedPageTheDocumentDrawsIsOnePicture) {
  const PagesCase& c = GetParam();
  Driver().pageCount = c.declared > 0 ? c.declared : 1;
  // Without a declared count pageCount is just 1, and this flag tells the device that the document
  // did not say so.
  Driver().pageCountFound = c.declared > 0;
  if (!c.selection.empty()) {
    setup_->options.pageCount = static_cast<uint32_t>(c.selection.size());
    setup_->options.pages = static_cast<uint16_t*>(rt_allocX(c.selection.size(), 2));
    std::memcpy(setup_->options.pages, c.selection.data(), c.selection.size() * 2);
  }
  ASSERT_EQ(Open(), 0);
  for (int p = 0; p < c.shown; ++p) {
    ASSERT_EQ(Square(10 * p, 0), 0);
    ASSERT_EQ(ShowPage(), 0);
  }
  // A trailer that only clips draws nothing after the last page.
  ASSERT_EQ(Dv(DV_CLOSE), 0);
  EXPECT_EQ(PictureNames(), c.pictures);
  EXPECT_EQ(Count(QXMF_BeginPicture), Count(QXMF_EndPicture));
}

INSTANTIATE_TEST_SUITE_P(
    Frame, DevicePages,
    ::testing::Values(
        PagesCase{"declared3_select2", 3, 3, {2}, {"Page 2"}},
        PagesCase{"declared1_shows2", 1, 2, {}, {"Page 1", "Page 2"}},
        PagesCase{"nocount_shows3", 0, 3, {}, {"Page 1", "Page 2", "Page 3"}},
        PagesCase{"nocount_select1and3", 0, 3, {1, 3}, {"Page 1", "Page 3"}},
        PagesCase{"nocount_select3", 0, 3, {3}, {"Page 3"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The first field is 0 here where ShowPage() passes 1. Such a record must neither end the current
// picture nor start another.
TEST_F(FrameDevice, PagesOfTheRecordThatEraseDoNothing) {
  ASSERT_EQ(Open(), 0);
  DevPageRecord erase{0, 1, 0, 0};
  gCalls.clear();
  ASSERT_EQ(Dv(DV_PAGE, &erase), 0);
  EXPECT_TRUE(Slots().empty());
}

// Calls DV_OPEN directly because the Open() helper keeps its DevCaps to itself. The procedure
// fills the caller's record in place, so fields it does not set keep their values.
TEST_F(FrameDevice, CapabilityAnswerDescribesThe96DpiCmykDevice) {
  DevCaps caps{};
  caps.font_count = 7;  // left as the capability file made it
  DevOpenRecord r{&caps};
  ASSERT_EQ(Dv(DV_OPEN, &r), 0);
  EXPECT_EQ(caps.x_dpi, 96);
  EXPECT_EQ(caps.native_color, 4);
  EXPECT_EQ(caps.img_native_color, 3);
  EXPECT_EQ(caps.clip_level, 2);
  // Taken from the box SetUp put in the driver state: 8.5 inches at 96 units each.
  EXPECT_EQ(caps.page_box[2], 816.0f);
  EXPECT_EQ(caps.line_flags, 0xFF);
  EXPECT_EQ(caps.text_runs, 1u);
  EXPECT_EQ(caps.font_count, 7);
  EXPECT_EQ(caps.glyph_brackets, 0u);
}

// ----- fonts and text --------------------------------------------------------------------------

TEST_F(FrameDevice, StrokeFontsComeFromTheLibrarysAppendedResources) {
  // Needs the library path and file procedures that SetUp installs, but no open device. Selecting
  // answers 0 for success and 1 for a font outside 0 to 31; an outline query answers -1 when there
  // is none.
  ASSERT_EQ(VFntInit(), 0);
  int16_t header[9];
  ASSERT_EQ(VFntSet(8, header), 0);  // Times Roman
  EXPECT_EQ(VFntCWd('A'), 722);
  EXPECT_EQ(VFntSet(32, header), 1);
  EXPECT_EQ(VFntSet(-1, header), 1);
  int16_t words[1024];
  const int32_t n = VFntCOl('A', words, 1024);
  // Still answers after the two refused selections, so a bad font number does not leave the reader
  // without a font.
  ASSERT_GT(n, 3);
  EXPECT_EQ(words[0], 'm');
  EXPECT_EQ(VFntCOl(200, words, 1024), -1);  // no outline for that code
  VFntEnd();
}

TEST_F(FrameDevice, GlyphRequestsAnswerWidthAndOutline) {
  ASSERT_EQ(Open(), 0);
  int32_t points[kDvGlyphPoints][2];
  uint8_t types[kDvGlyphPoints];
  DevGlyphRequest g{};
  g.code = 'A';
  g.want_outline = 1;
  g.points = points;
  g.types = types;
  // Measuring: the stroke font's width, in units of the character height
  // (0.71 em) as the library answers widths.
  ASSERT_EQ(psdvbbox(DV_GLYPH, &g, nullptr), 0);
  EXPECT_EQ(g.advance[0], 845.0f);  // Courier: 600 / 0.71
  EXPECT_GT(g.n_points, 2);
  EXPECT_EQ(types[0], kDvMoveTo);
  // The request is reused, so n_points still holds the count for 'A' and must be set back to 0.
  g.code = 200;  // absent from the outline file: a width, no points
  ASSERT_EQ(psdvbbox(DV_GLYPH, &g, nullptr), 0);
  EXPECT_EQ(g.n_points, 0);
}

TEST_F(FrameDevice, FontCheckAndSelection) {
  ASSERT_EQ(Open(), 0);
  DevFontRequest check{};
  check.subop = kDvFontCheck;
  check.name = "Courier";
  // No profile fonts and no capability names: not a device font.
  EXPECT_EQ(Dv(DV_FONT, &check), 1);
  // Filled in after DV_OPEN, and the next check finds the name: the setup's font list is read at
  // the time of the request.
  setup_->fontCount = 1;
  std::strcpy(setup_->fontNames[0], "Courier");
  std::strcpy(setup_->mappedNames[0], "Modern:Courier");
  EXPECT_EQ(Dv(DV_FONT, &check), 0);
  EXPECT_EQ(check.font_number, 0);
  EXPECT_FLOAT_EQ(check.matrix[0], 0.001f);
  EXPECT_FLOAT_EQ(check.matrix[3], 0.001f);

  DevFontRequest select{};
  select.subop = kDvFontSelect;
  select.font_number = 8;
  const float m[6] = {0.016f, 0, 0, 0.016f, 0, 0};
  std::memcpy(select.matrix, m, sizeof m);
  char* names[256] = {};
  names[65] = const_cast<char*>("Aacute");
  names[66] = const_cast<char*>("nosuchglyph");
  select.glyph_names = names;
  // Static so that the captureless procedure below can reach it. The codes are copied during the
  // call, so the test does not depend on the device keeping its table afterwards.
  static uint16_t codes[256];
  table_[QXMF_CharCodes] = [](void*, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t p, intptr_t,
                              intptr_t, intptr_t, intptr_t, intptr_t) -> intptr_t {
    std::memcpy(codes, reinterpret_cast<const uint16_t*>(p), sizeof codes);
    return 0;
  };
  gCalls.clear();
  ASSERT_EQ(Dv(DV_FONT, &select), 0);
  // Font 8 goes out as index 9: the library's index starts at 1.
  EXPECT_EQ(First(QXMF_TextFontIndex)->a[0], 9);
  EXPECT_EQ(First(QXMF_CharHeight)->a[0], 11);  // em height 16 * 0.71, whole units
  // The expansion makes up the width the whole-unit height lost.
  EXPECT_NEAR(QxmfToDouble(First(QXMF_CharExpansion)->a[0]), 16 * 0.71 / 11, 1e-6);
  EXPECT_EQ(codes[65], 3);
  EXPECT_EQ(codes[66], 0);
}

// The lookup tells capitals from small letters and answers 0 for a name it does not know, the
// empty one included. Both spellings of one glyph lead to the same number, as 133 shows.
TEST(FrameGlyphCodes, TableNamesAndTheirStandardSpellings) {
  EXPECT_EQ(MapGlyphName("Aacute"), 3);
  EXPECT_EQ(MapGlyphName("aacute"), 4);
  EXPECT_EQ(MapGlyphName("Zsmall"), 528);
  EXPECT_EQ(MapGlyphName("nosuch"), 0);
  EXPECT_EQ(MapGlyphName(""), 0);
  EXPECT_EQ(MapGlyphName("dotlessli"), 133);  // the table's own spelling
  EXPECT_EQ(MapGlyphName("dotlessi"), 133);
  EXPECT_EQ(MapGlyphName("parenleftsuperior"), 349);
}

// The font's translation (5, 7) is added to the origin and written back into the record: 100
// becomes 105, 200 becomes 207. A spacing of -3 is sent as 0.
TEST_F(FrameDevice, TextRunAddsTheFontTranslationAndClampsSpacing) {
  ASSERT_EQ(Open(), 0);
  ASSERT_EQ(SelectFont(0.016f, 0.016f, 5, 7), 0);
  DevTextRecord t{};
  t.text = "Hi";
  t.n_chars = 2;
  t.x = 100;
  t.y = 200;
  t.spaced = 1;
  t.user_a[0] = -3;
  gCalls.clear();
  ASSERT_EQ(Dv(DV_TEXT, &t), 0);
  EXPECT_EQ(t.x, 105);
  EXPECT_EQ(t.y, 207);
  EXPECT_EQ(QxmfToDouble(First(QXMF_CharSpacing)->a[0]), 0.0);
  EXPECT_EQ(Count(QXMF_Text), 1);
  EXPECT_EQ(std::string(First(QXMF_Text)->bytes.begin(), First(QXMF_Text)->bytes.end()), "Hi");

  // A NUL byte (of width 0 in the library) does not end the run early.
  t.text = "ab\0cd";
  // Five bytes go in, four come out in one call. The recorder reads text up to its first NUL, so a
  // NUL passed on would show here as just "ab".
  t.n_chars = 5;
  t.spaced = 0;
  gCalls.clear();
  ASSERT_EQ(Dv(DV_TEXT, &t), 0);
  ASSERT_EQ(Count(QXMF_Text), 1);
  EXPECT_EQ(std::string(First(QXMF_Text)->bytes.begin(), First(QXMF_Text)->bytes.end()), "abcd");
}

// Runs with extra spacing go as pieces placed where the interpreter placed
// them: word spacing cuts after each space code, letter spacing after each
// character (the recording library answers every width with 0).
TEST_F(FrameDevice, SpacedRunsGoAsPiecesAtTheirPositions) {
  // At scale 0.016 a spacing of 1000 is 16 units and 500 is 8. In "x y" with both, the space sits
  // at 108 and "y" at 108 + 8 + 16 = 132, because a space takes letter and word spacing together.
  ASSERT_EQ(Open(), 0);
  ASSERT_EQ(SelectFont(0.016f, 0.016f, 0, 0), 0);
  struct Case {
    const char* text;
    float a, c;  // extra spacing in text space (x only)
    std::vector<std::pair<std::string, int>> pieces;
  };
  const Case cases[] = {
      {"ab cd e", 0, 1000, {{"ab ", 100}, {"cd ", 116}, {"e", 132}}},
      {"xyz", 500, 0, {{"x", 100}, {"y", 108}, {"z", 116}}},
      {"x y", 500, 1000, {{"x", 100}, {" ", 108}, {"y", 132}}},
      {"plain", 0, 0, {{"plain", 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DevTextRecord t{};
    t.text = c.text;
    t.n_chars = static_cast<uint32_t>(std::strlen(c.text));
    t.x = 100;
    t.y = 200;
    t.x_f = 100.2f;
    t.y_f = 200.2f;
    t.spaced = c.a != 0 || c.c != 0;
    t.space_code = ' ';
    t.text_a[0] = c.a;
    t.text_c[0] = c.c;
    gCalls.clear();
    ASSERT_EQ(Dv(DV_TEXT, &t), 0);
    std::vector<std::pair<std::string, int>> pieces;
    for (const Call& call : gCalls)
      if (call.slot == QXMF_Text)
        pieces.emplace_back(std::string(call.bytes.begin(), call.bytes.end()),
                            call.points.empty() ? -1 : call.points[0].first);
    EXPECT_EQ(pieces, c.pieces);
  }
}

// VFntInit takes fi.dat from the current directory ahead of the library's copy, so each case
// writes its own there. Words are big-endian: 0x8000 reads as a negative count, and 32 fonts would
// need 2 * (32 * 266 + 1) = 17026 bytes where the file has 6.
TEST_F(FrameDevice, CorruptStrokeFontFilesAreRefused) {
  testing_support::TempDir dir;
  // The current directory belongs to the whole process, so it is put back at the end for later
  // tests.
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"negative count", {0x80, 0x00, 0, 0}},
      {"count past the file", {0x00, 0x20, 0, 9, 0, 0}},
      {"one byte", {0x01}},
  };
  std::filesystem::current_path(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::WriteFile(dir / "fi.dat", c.bytes);
    EXPECT_EQ(VFntInit(), 1);
  }
  // An outline file whose record runs past its end.
  std::vector<uint8_t> index(2 * (266 + 1), 0);
  index[1] = 1;   // one font
  index[3] = 5;   // outline file f5.dat
  testing_support::WriteFile(dir / "fi.dat", index);
  // 14 words in all, as the first word states. The entry for 'A' claims 32767 with a single word
  // left after it, so the reader must compare the count with the file's length before copying.
  std::vector<uint8_t> outlines(2 * 14, 0);
  outlines[1] = 14;                      // T
  outlines[20 + 1] = 'A';                // code
  outlines[24] = 0x7F, outlines[25] = 0xFF;  // n = 32767
  testing_support::WriteFile(dir / "f5.dat", outlines);
  ASSERT_EQ(VFntInit(), 0);
  int16_t words[1024];
  EXPECT_EQ(VFntCOl('A', words, 1024), -1);
  VFntEnd();
  std::filesystem::current_path(cwd);
}

}  // namespace

namespace {

using frame_test::DeviceRun;
using FrameMeasure = DeviceRun;

// Sends the records to psdvbbox, where each mark widens one extent in the driver state. The
// polygon sets the left edge 10 and the image the top 300. The text gives 400 + 5 * 15.625 =
// 478.125, cut to 478, and 10 - 15.625 = -5.625, cut to -5.
TEST_F(FrameMeasure, ExtentCoversFillsTextAndImagesAndCountsPages) {
  DevCaps caps{};
  DevOpenRecord open{&caps};
  ASSERT_EQ(psdvbbox(DV_OPEN, &open, nullptr), 0);
  // Measuring clips to no box, but the initial clip is never empty (a
  // document may read its page with clippath): the whole coordinate range.
  EXPECT_EQ(caps.page_box[0], -32767.0f);
  EXPECT_EQ(caps.page_box[2], 32767.0f);
  int32_t pts[2][2] = {{10, 20}, {30, 40}};
  uint8_t types[2] = {0, 1};
  DevPolygonRecord poly{};
  poly.n_points = 2;
  poly.points = pts;
  poly.types = types;
  ASSERT_EQ(psdvbbox(DV_POLYGON, &poly, nullptr), 0);
  DevImageRecord image{};
  const int32_t corners[8] = {100, 100, 200, 100, 100, 300, 200, 300};
  std::memcpy(image.corners, corners, sizeof corners);
  ASSERT_EQ(psdvbbox(DV_IMAGE_BEGIN, &image, nullptr), 0);
  DevFontRequest select{};
  select.subop = kDvFontSelect;
  const float m[6] = {0.015625f, 0, 0, 0.015625f, 0, 0};  // a 15.625-unit em
  std::memcpy(select.matrix, m, sizeof m);
  ASSERT_EQ(psdvbbox(DV_FONT, &select, nullptr), 0);
  DevTextRecord text{};
  // No text pointer is set: the measurement counts one em for each character, whatever the
  // characters are.
  text.n_chars = 5;
  text.x = 400;
  text.y = 10;
  ASSERT_EQ(psdvbbox(DV_TEXT, &text, nullptr), 0);
  DevPageRecord page{1, 1, 0, 0};
  ASSERT_EQ(psdvbbox(DV_PAGE, &page, nullptr), 0);
  ASSERT_EQ(psdvbbox(DV_CLOSE, nullptr, nullptr), 0);
  const int16_t* e = Driver().extent;
  EXPECT_EQ(e[0], 10);
  EXPECT_EQ(e[1], -5);   // the text's em below its base line
  EXPECT_EQ(e[2], 478);  // 5 characters of 15.625 units
  EXPECT_EQ(e[3], 300);
  EXPECT_EQ(Driver().measuredPages, 1);
  // The measuring pass draws nothing.
  EXPECT_EQ(frame_test::Count(QXMF_Polyline) + frame_test::Count(QXMF_BeginPicture), 0);
}

}  // namespace
