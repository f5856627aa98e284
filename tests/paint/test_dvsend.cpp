// The single sender of device calls: capability gates per profile, the
// null device, the marks counter, mandatory calls, what a hostile device
// writes back, and the hooks through which the lower layers send.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "failure.h"
#include "job_fixture.h"
#include "runtime_fixture.h"
#include "interp/gstate.h"
#include "interp/pserror.h"
#include "interp/psdevice.h"
#include "paint/dvcaps.h"
#include "paint/dvsend.h"
#include "paint/dvtrace.h"

namespace {

// What the test device does: the calls it saw, the answer it gives, and
// what it writes back.
struct Device {
  std::vector<int32_t> calls;
  int32_t answer = 0;
  void (*write)(int32_t op, void* record) = nullptr;
};
Device& Dev() {
  static Device d;
  return d;
}
int32_t TestDevice(int32_t op, void* record, InterpContext*) {
  Dev().calls.push_back(op);
  if (Dev().write) Dev().write(op, record);
  return Dev().answer;
}

class SendTest : public RuntimeTest {
 protected:
  void BindMore() override { Pse_Code(0); }  // the error class allocates when bound
  void SetUp() override {
    RuntimeTest::SetUp();
    Dev() = Device{};
    c = context_.c;
    c->host.DeviceProc = TestDevice;
    c->GState = &gs;
  }
  void TearDown() override {
    dv_caps_free_names(&c->DevCaps);
    RuntimeTest::TearDown();
  }
  // The capability block of the built-in file with a trace profile over it.
  void Profile(const char* name) {
    dv_caps_free_names(&c->DevCaps);
    c->DevCaps = DevCaps{};
    dv_caps_defaults(&c->DevCaps);
    DvTraceProfile p;
    ASSERT_TRUE(dv_trace_profile(name, &p));
    dv_trace_apply(&p, &c->DevCaps);
  }
  // Whether the call reached the device.
  bool Reached(int32_t op, void* record, uint32_t flags = 0, uint32_t arg = 0) {
    Dev().calls.clear();
    dv_send(c, op, record, flags, arg);
    return !Dev().calls.empty();
  }
  rt_Code ErrorOf(int32_t op, void* record, uint32_t flags) {
    rt_TryBlock blk;
    RT_TRY(blk) { dv_send(c, op, record, flags); }
    RT_CATCH(blk) {}
    return blk.code;
  }
  job_test::Context context_;
  InterpContext* c = nullptr;
  GStateRecord gs{};
};

TEST_F(SendTest, GatesPerProfile) {
  struct Case {
    int32_t op;
    uint32_t arg;
    bool file, native, polygons, noclip;
  };
  // file: the built-in capabilities; the others the trace profiles.
  const std::vector<Case> cases = {
      {DV_PAGE, 0, true, true, true, true},
      {DV_POLYLINE, 0, true, true, true, true},
      {DV_POLYGON, 0, true, true, true, true},
      {DV_CLIP, 0, true, true, true, false},
      {DV_PALETTE, 0, false, false, false, false},  // every profile takes intensities
      {DV_FONT, 0, true, false, false, false},
      {DV_TEXT, 0, true, false, false, false},
      {DV_GLYPHBITMAP, 0, false, true, false, true},
      {DV_COMMENT, 0, false, true, false, true},
      {DV_GSTATE, 0, false, true, false, true},
      {DV_GROUP_BEGIN, 0, false, true, false, true},
      {DV_PATTERN_FILL, 0, false, true, false, true},
      {DV_SHADING, 2, false, true, false, true},
      {DV_SHADING, 0, false, false, false, false},  // no ShadingType 0
      {DV_SHADING, 8, false, false, false, false},
      {DV_RUN_BEGIN, 0, false, true, false, true},
      {DV_EXT23, 0, false, false, false, false},
      {DV_IMAGE_WHOLE, 0, false, false, false, false},
      {DV_IMAGE_BEGIN, 0, true, true, true, true},
      {DV_GLYPH, 0, true, true, true, true},
      {77, 0, true, true, true, true},  // numbers without a meaning have no gate
  };
  const char* names[] = {"file", "native", "polygons", "noclip"};
  for (int p = 0; p < 4; ++p) {
    Profile(names[p]);
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(names[p]) + " op " + std::to_string(k.op));
      const bool want[] = {k.file, k.native, k.polygons, k.noclip};
      alignas(8) uint8_t record[320] = {};
      EXPECT_EQ(Reached(k.op, record, 0, k.arg), want[p]);
      EXPECT_TRUE(Reached(k.op, record, kDvUngated, k.arg)) << "ungated";
    }
  }
  // The colour-change notice is the host's choice.
  EXPECT_FALSE(Reached(DV_SETCOLOR, nullptr));
  c->host.KeepSetImageFill = 1;
  EXPECT_TRUE(Reached(DV_SETCOLOR, nullptr));
}

TEST_F(SendTest, GateClosedAnswersRefusedWithoutRaising) {
  Profile("polygons");
  Dev().answer = 0;
  alignas(8) uint8_t record[64] = {};
  EXPECT_EQ(dv_send(c, DV_COMMENT, record, kDvMandatory), 1);
  EXPECT_TRUE(Dev().calls.empty());
}

TEST_F(SendTest, NullDeviceSwallowsDrawing) {
  Profile("native");
  gs.null_device = 1;
  Dev().answer = 5;
  DevPolygonRecord polygon{};
  EXPECT_EQ(dv_send(c, DV_POLYGON, &polygon, kDvMandatory), 0) << "as if drawn";
  for (int32_t op : {DV_PAGE, DV_POLYLINE, DV_PATTERN_FILL, DV_TEXT})
    EXPECT_FALSE(Reached(op, &polygon)) << op;
  EXPECT_EQ(c->DeclinedCalls, 0) << "nothing drawn, nothing counted";
  // Clips, images and the output device's page start still go.
  DevClipRecord clip{};
  EXPECT_TRUE(Reached(DV_CLIP, &clip));
  DevImageRecord image{};
  EXPECT_TRUE(Reached(DV_IMAGE_BEGIN, &image));
  DevPageRecord page{};
  EXPECT_TRUE(Reached(DV_PAGE, &page, kDvNoNullRule));
}

TEST_F(SendTest, MarksCounter) {
  Profile("native");
  DevPolygonRecord polygon{};
  DevLineRecord line{};
  Dev().answer = 1;
  dv_send(c, DV_POLYGON, &polygon);  // counted before the call, whatever the answer
  dv_send(c, DV_POLYLINE, &line);
  EXPECT_EQ(c->DeclinedCalls, 2);
  DevImageRecord image{};
  dv_send(c, DV_IMAGE_BEGIN, &image, kDvCountDone);  // refused: not counted
  EXPECT_EQ(c->DeclinedCalls, 2);
  Dev().answer = 0;
  dv_send(c, DV_IMAGE_BEGIN, &image, kDvCountDone);
  dv_send(c, DV_POLYGON, &polygon, kDvCountDone);  // counted once
  dv_send(c, DV_POLYGON, &polygon, kDvNoCount);
  dv_send(c, DV_CLIP, &polygon);
  EXPECT_EQ(c->DeclinedCalls, 4);
}

TEST_F(SendTest, RefusedMandatoryCallRaisesUnregistered) {
  Profile("native");
  DevPolygonRecord polygon{};
  Dev().answer = 7;
  EXPECT_EQ(ErrorOf(DV_POLYGON, &polygon, kDvMandatory), Pse_Code(kPse_unregistered));
  EXPECT_EQ(ErrorOf(DV_POLYGON, &polygon, 0), nullptr) << "an offer only answers";
  EXPECT_EQ(dv_send(c, DV_POLYGON, &polygon), 7);
  // Only the low 32 bits of the answer count: the device procedure's type
  // is already 32 bits wide, so an answer of 1 << 32 cannot arrive as 0.
  Dev().answer = 0;
  EXPECT_EQ(ErrorOf(DV_POLYGON, &polygon, kDvMandatory), nullptr);
}

// ----- what a hostile device writes back ------------------------------------------------

int32_t gWrite = 0;

TEST_F(SendTest, GlyphPointCountsAreClamped) {
  const struct {
    int32_t written, read;
  } cases[] = {{17, 17}, {1024, 1024}, {1025, 1024}, {5000, 1024}, {INT32_MAX, 1024},
               {-17, -17}, {-5000, -1024}, {INT32_MIN, -1024}, {0, 0}};
  Dev().write = [](int32_t op, void* record) {
    if (op == DV_GLYPH) static_cast<DevGlyphRequest*>(record)->n_points = gWrite;
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.written);
    gWrite = k.written;
    DevGlyphRequest request{};
    request.n_points = 99;  // the sender's value is reset before the call
    dv_send(c, DV_GLYPH, &request);
    EXPECT_EQ(request.n_points, k.read);
  }
}

TEST_F(SendTest, MappedTextCodeCountsAreClamped) {
  const struct {
    int32_t written;
    uint32_t read;
  } cases[] = {{12, 12}, {512, 512}, {513, 512}, {100000, 512}, {-1, 0}, {INT32_MIN, 0}};
  Dev().write = [](int32_t op, void* record) {
    if (op == DV_MAPTEXT)
      static_cast<DevMapTextRecord*>(record)->n_codes = static_cast<uint32_t>(gWrite);
  };
  uint64_t codes[kDvMapTextMax];
  const uint8_t text[4] = {'a', 'b', 'c', 'd'};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.written);
    gWrite = k.written;
    DevMapTextRecord map{};
    map.n_bytes = 4;
    map.text = text;
    map.codes = codes;
    dv_send(c, DV_MAPTEXT, &map);
    EXPECT_EQ(map.n_codes, k.read);
  }
  // A run longer than the code area is refused before any call.
  DevMapTextRecord map{};
  map.n_bytes = kDvMapTextMax + 1;
  Dev().calls.clear();
  EXPECT_EQ(ErrorOf(DV_MAPTEXT, &map, 0), Pse_Code(kPse_rangecheck));
  map.n_bytes = -1;
  EXPECT_EQ(ErrorOf(DV_MAPTEXT, &map, 0), Pse_Code(kPse_rangecheck));
  EXPECT_TRUE(Dev().calls.empty());
}

TEST_F(SendTest, CapabilityCountsWrittenAtOpenAreClamped) {
  Profile("file");
  const int32_t fonts = c->DevCaps.font_count;
  char* first = c->DevCaps.font_names[0];
  Dev().write = [](int32_t op, void* record) {
    if (op != DV_OPEN) return;
    DevCaps* caps = static_cast<DevOpenRecord*>(record)->caps;
    caps->max_dashes = 99;
    caps->palette = dv_static_palette();
    caps->palette_size = 100000;
    caps->font_count = 1000;  // and names the block does not own
    caps->font_names[0] = reinterpret_cast<char*>(0x1234);
  };
  testing_support::WarningCapture warnings;
  DevOpenRecord open{&c->DevCaps};
  dv_send(c, DV_OPEN, &open);
  EXPECT_EQ(c->DevCaps.max_dashes, kDvMaxDashes);
  EXPECT_EQ(c->DevCaps.palette_size, kDvStaticPaletteSize);
  EXPECT_EQ(c->DevCaps.font_count, fonts) << "the names stay the reader's";
  EXPECT_EQ(c->DevCaps.font_names[0], first);
  EXPECT_EQ(warnings.Messages().size(), 1u);
  Dev().write = [](int32_t op, void* record) {
    if (op != DV_OPEN) return;
    DevCaps* caps = static_cast<DevOpenRecord*>(record)->caps;
    caps->max_dashes = -3;
    caps->palette_size = -5;
  };
  dv_send(c, DV_OPEN, &open);
  EXPECT_EQ(c->DevCaps.max_dashes, 0);
  EXPECT_EQ(c->DevCaps.palette_size, 0);
}

TEST(GlyphContours, AtMost256ContoursAnd1024Points) {
  uint8_t types[kDvGlyphPoints + 8];
  uint32_t counts[kDvGlyphContours];
  int32_t used = -1;
  // Three points a contour, each starting with a move-to: the points
  // before the first move-to (none) form the first, empty contour.
  for (int i = 0; i < kDvGlyphPoints + 8; ++i) types[i] = i % 3 == 0 ? kDvMoveTo : kDvLineTo;
  EXPECT_EQ(dv_glyph_contours(types, 9, counts, &used), 4);
  EXPECT_EQ(counts[0], 0u);
  EXPECT_EQ(counts[1], 3u);
  EXPECT_EQ(used, 9);
  // 342 contours of three points in 1,024 points: the 256th is the last kept.
  EXPECT_EQ(dv_glyph_contours(types, kDvGlyphPoints + 8, counts, &used), kDvGlyphContours);
  EXPECT_EQ(used, 255 * 3);
  EXPECT_EQ(counts[255], 3u);
  EXPECT_EQ(dv_glyph_contours(types, -5, counts, &used), 1);
  EXPECT_EQ(used, 0);
  // Points only: one contour, at most 1,024 points.
  std::memset(types, kDvLineTo, sizeof types);
  EXPECT_EQ(dv_glyph_contours(types, kDvGlyphPoints + 8, counts, &used), 1);
  EXPECT_EQ(used, kDvGlyphPoints);
}

// ----- through start-up: the set-up and the lower layers' hooks ------------------------------

std::vector<std::string>* gComments = nullptr;
int32_t gOpenAnswer = 0;
int32_t CommentDevice(int32_t op, void* record, InterpContext*) {
  Dev().calls.push_back(op);
  if (op == DV_OPEN) {
    static_cast<DevOpenRecord*>(record)->caps->comments = 1;
    return gOpenAnswer;
  }
  if (op == DV_COMMENT && gComments) {
    auto* r = static_cast<DevCommentRecord*>(record);
    gComments->emplace_back(r->line, r->length);
  }
  return 0;
}

class SetupTest : public ApiJobTest {};

TEST_F(SetupTest, CommentsReachTheDeviceThatAsks) {
  std::vector<std::string> seen;
  gComments = &seen;
  Dev() = Device{};
  const job_test::Job job =
      RunText("%one\n1 %%two\npop\n", [](InterpContext* c) { c->host.DeviceProc = CommentDevice; });
  gComments = nullptr;
  EXPECT_EQ(job.result, 0) << job.err;
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "%two"}));
  ASSERT_FALSE(Dev().calls.empty());
  EXPECT_EQ(Dev().calls.front(), DV_OPEN);
  EXPECT_EQ(Dev().calls.back(), DV_CLOSE);
}

TEST_F(SetupTest, RefusedOpenEndsStartUp) {
  Dev() = Device{};
  gOpenAnswer = 1;
  const job_test::Job job =
      RunText("(x) =", [](InterpContext* c) { c->host.DeviceProc = CommentDevice; });
  gOpenAnswer = 0;
  EXPECT_EQ(job.result, 12);
  EXPECT_EQ(job.out, "");
}

// The completions after DV_OPEN, and what start-up leaves in the block.
DevCaps gSeen;
int32_t RecordCapsAtClose(int32_t op, void* record, InterpContext* context) {
  if (op == DV_OPEN) {
    DevCaps* caps = static_cast<DevOpenRecord*>(record)->caps;
    caps->clip_level = 1;
    caps->image_clip_level = 2;
    caps->min_pen_width = -4;
  }
  if (op == DV_CLOSE) {
    gSeen = context->DevCaps;
    std::memset(gSeen.font_names, 0, sizeof gSeen.font_names);
  }
  return 0;
}

TEST_F(SetupTest, BlockAfterOpen) {
  testing_support::WarningCapture warnings;
  const job_test::Job job =
      RunText("", [](InterpContext* c) { c->host.DeviceProc = RecordCapsAtClose; });
  EXPECT_EQ(job.result, 0) << job.err;
  EXPECT_TRUE(warnings.Messages().empty()) << "the file beside the tests is found";
  EXPECT_EQ(gSeen.x_dpi, 400);
  EXPECT_EQ(gSeen.font_count, 32);
  EXPECT_EQ(gSeen.draw_clip_level, 1) << "left negative: the clip level";
  EXPECT_EQ(gSeen.image_clip_level, 2) << "set by the device";
  EXPECT_EQ(gSeen.min_pen_width, 1.0);
  EXPECT_EQ(gSeen.glyph_resolution, 400);
}

// Lower layers send through the installed sender (its gates apply).
TEST_F(SendTest, LowerLayerCallsTakeTheInstalledSender) {
  Profile("polygons");
  alignas(8) uint8_t record[16] = {};
  ps_devcall_(c, DV_COMMENT, record);  // before the set-up: straight to the device
  EXPECT_EQ(Dev().calls.size(), 1u);
  c->paint.DeviceSend = dv_send_hook;
  Dev().calls.clear();
  ps_devcall_(c, DV_COMMENT, record);  // gated off in this profile
  EXPECT_TRUE(Dev().calls.empty());
  ps_devcall_(c, DV_CLOSE, record);
  EXPECT_EQ(Dev().calls.size(), 1u);
}

}  // namespace
