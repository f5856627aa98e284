// The output device object on its own: queries, the snapshot the device
// sees, fills, clips, soft masks, the reduction of fine images and crops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "colour/clr.h"
#include "geometry/gxe.h"
#include "geometry/pth.h"
#include "image/image.h"
#include "interp/gstate.h"
#include "paint/dvrec.h"
#include "paint/dvtrace.h"
#include "paint/dvzmu.h"
#include "runtime_fixture.h"

namespace {

// Keeps what the device was told in one call, so that tests can check it after the call has
// returned. DvZmuTest installs Record as the device procedure of a bare context; a test calls a Dv
// function on the object, Record turns the record into a trace line and stores it in Calls(), and
// the test compares the lines and the return value. The reply Record gives is gAnswer, which a
// test sets beforehand to play a device that refuses. SetUp resets both.
struct Seen {
  int32_t op;
  std::string line;
  float fillAlpha;       // of the graphics state the device saw
  GStateRecord* outer;   // the context's outer word during the call
};
std::vector<Seen>& Calls() {
  static std::vector<Seen> calls;
  return calls;
}
int32_t gAnswer = 0;

// Replaces the string rather than adding to it, so the target holds the last line handed over.
void Line(void* out, const char* line, size_t n) { static_cast<std::string*>(out)->assign(line, n); }

// Copies what it needs while the call is running: the object puts a snapshot in ctx->GState for
// the length of the call and takes it away afterwards. An alpha of -1 marks a call made without a
// graphics state.
int32_t Record(int32_t op, void* record, InterpContext* ctx) {
  Seen s{op, {}, ctx->GState ? ctx->GState->fill_alpha : -1, ctx->OuterGState};
  dv_trace_format(ctx, op, record, Line, &s.line);
  Calls().push_back(s);
  return gAnswer;
}

// Runs f inside the runtime's own try block and tells whether the catch branch was reached, so a
// test can expect a failure and carry on.
template <class F>
bool Raises(F f) {
  rt_TryBlock blk;
  bool thrown = false;
  RT_TRY(blk) { f(); }
  RT_CATCH(blk) { thrown = true; }
  return thrown;
}

class DvZmuTest : public RuntimeTest {
 protected:
  void BindMore() override { GXE_Code(kGxe_Failure); }
  void SetUp() override {
    RuntimeTest::SetUp();
    // Allocated by kInterpContextSize and zeroed, so words that SetUp does not mention start as 0
    // or null. It comes from calloc and must go back through std::free.
    ctx_ = static_cast<InterpContext*>(std::calloc(1, kInterpContextSize));
    ctx_->host.DeviceProc = Record;
    DevCaps& c = ctx_->DevCaps;
    c.x_dpi = c.y_dpi = 96;
    c.native_color = 3;
    c.img_native_color = 3;
    c.clip_level = 3;
    c.curve_flags = 0x1F;
    c.page_box[2] = 100;
    c.page_box[3] = 50;
    state_ = GStateRecord{};
    state_.fill_alpha = 1;
    // The context borrows the fixture's member; TearDown frees the context and leaves the state
    // alone.
    ctx_->GState = &state_;
    Calls().clear();
    gAnswer = 0;
    dev_ = DvZmuNew(ctx_);
  }
  void TearDown() override {
    // The device object was made on the context, so it is released while the context still exists,
    // and the base fixture is taken down last.
    GCO_Discard(dev_);
    std::free(ctx_);
    RuntimeTest::TearDown();
  }
  Dv* dv() { return DvZmuAsDv(dev_); }

  InterpContext* ctx_ = nullptr;
  GStateRecord state_{};
  DvZmu* dev_ = nullptr;
};

TEST_F(DvZmuTest, QueriesAnswerTheCapabilities) {
  double box[4] = {};
  EXPECT_EQ(DvQuery(dv(), kDvQueryPageBox, box), 1);
  EXPECT_EQ(box[2], 100);
  // The buffer is optional: with null the query still answers whether there is a page box.
  EXPECT_EQ(DvQuery(dv(), kDvQueryPageBox, nullptr), 1);
  // A box of zero width counts as no box. The answer is then 0 and the caller's array keeps its
  // sevens.
  ctx_->DevCaps.page_box[2] = 0;
  double untouched[4] = {7, 7, 7, 7};
  EXPECT_EQ(DvQuery(dv(), kDvQueryPageBox, untouched), 0);
  EXPECT_EQ(untouched[0], 7);
  EXPECT_EQ(DvQuery(dv(), kDvQueryImages), -1) << "a set flag is every bit";
  ctx_->DevCaps.curve_flags = 0;
  EXPECT_EQ(DvQuery(dv(), kDvQueryImages), 0);
  EXPECT_EQ(DvQuery(dv(), kDvQueryResX), 96);
  EXPECT_EQ(DvQuery(dv(), 14), 1);
  EXPECT_EQ(DvQuery(dv(), 4), 0);
  EXPECT_EQ(DvQuery(dv(), 31), 0);
}

TEST_F(DvZmuTest, TheDeviceSeesTheObjectsAlphaOnASnapshot) {
  GcoRef<Pth> p(PthNew());
  PthMoveTo(p.get(), 1, 1);
  PthLineTo(p.get(), 5, 1);
  PthLineTo(p.get(), 5, 5);
  GcoRef<Clr> red(Clr_NewDevBase(kClrKindRGB));
  const double rgb[3] = {1, 0, 0};
  ClrSetComponents(red.get(), 3, rgb);
  DvSetFillColor(dv(), red.get());
  // The live state has alpha 1, so the 0.5 seen during the call can only come from the object.
  DvSetFillAlpha(dv(), 0.5);
  EXPECT_EQ(DvFillPath(dv(), p.get()), 1);
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Calls()[0].line,
            "DV_POLYGON rule=nonzero color=255,0,0 alpha=0.5 path=yes n=3 : m 1,1 l 5,1 l 5,5");
  EXPECT_EQ(Calls()[0].fillAlpha, 0.5f) << "the snapshot carries the object's alpha";
  EXPECT_EQ(Calls()[0].outer, &state_) << "the live state stays reachable";
  // After the call the context points at the live state again and the outer word is back to null.
  EXPECT_EQ(ctx_->GState, &state_);
  EXPECT_EQ(ctx_->OuterGState, nullptr);
  EXPECT_EQ(ctx_->DeclinedCalls, 1);
  // An empty path is drawn without a call; a refusal reports it.
  GcoRef<Pth> empty(PthNew());
  EXPECT_EQ(DvFillPath(dv(), empty.get()), 1);
  EXPECT_EQ(Calls().size(), 1u);
  gAnswer = 1;
  EXPECT_EQ(DvFillPath(dv(), p.get()), 0);
}

TEST_F(DvZmuTest, ClipsMergeRectanglesAndKeepAtMostFifteenPaths) {
  std::vector<Pth*> raw;
  // Triangles of differing widths cannot merge into a rectangle. Of the twenty, fifteen are sent,
  // and the page box makes the sixteenth entry.
  for (int i = 0; i < 20; ++i) {
    raw.push_back(PthNew());
    PthMoveTo(raw.back(), 0, 0);
    PthLineTo(raw.back(), 10 + i, 3);
    PthLineTo(raw.back(), 4, 20);
  }
  DvSetClip(dv(), raw.data(), nullptr, 20);
  for (Pth* p : raw) GCO_Discard(p);
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Calls()[0].line.rfind("DV_CLIP clips=16 paths=15 [rect 0,0 100,50 #0+5]", 0), 0u)
      << Calls()[0].line;
  // Two rectangles and the page box become one rectangle: their intersection.
  Calls().clear();
  GcoRef<Pth> a(PthNew()), b(PthNew());
  // The arguments are opposite corners. (10,10)-(60,40), (20,0)-(200,30) and the page
  // (0,0)-(100,50) have (20,10)-(60,30) in common.
  PthAddRect(a.get(), 10, 10, 60, 40);
  PthAddRect(b.get(), 20, 0, 200, 30);
  Pth* two[2] = {a.get(), b.get()};
  DvSetClip(dv(), two, nullptr, 2);
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Calls()[0].line.rfind("DV_CLIP clips=1 paths=2 [rect 20,10 60,30 #0+5]", 0), 0u)
      << Calls()[0].line;
  // A lone point clips everything: one entry at (0, 0), the path rebuilt.
  Calls().clear();
  GcoRef<Pth> dot(PthNew());
  PthMoveTo(dot.get(), 3, 3);
  Pth* withDot[2] = {a.get(), dot.get()};
  DvSetClip(dv(), withDot, nullptr, 2);
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Calls()[0].line.rfind("DV_CLIP clips=1 paths=0 [path nonzero #0+5]", 0), 0u)
      << Calls()[0].line;
  // The caller's path is changed in place: its single point has become five.
  EXPECT_EQ(PthCount(dot.get()), 5);
  // A refused clip is a failure.
  gAnswer = 1;
  EXPECT_TRUE(Raises([&] { DvSetClip(dv(), two, nullptr, 2); }));
}

TEST_F(DvZmuTest, SoftMasksSendTheirHandleUntilTheLastUse) {
  ctx_->DevCaps.transparency = 1;
  struct Answer {
    static int32_t Proc(int32_t op, void* record, InterpContext* ctx) {
      // The handle is filled in before Record formats the record, as a real device would answer.
      // The same 42 must then come back in word and in the set and free lines.
      if (op == DV_SOFTMASK_END) static_cast<DevSoftMaskHandle*>(record)->handle = 42;
      return Record(op, record, ctx);
    }
  };
  ctx_->host.DeviceProc = Answer::Proc;
  const double bbox[4] = {0, 0, 10, 10};
  EXPECT_EQ(DvBeginSoftMask(dv(), bbox, 3, nullptr, 1, 2), 1);
  uint32_t word = 0;
  Generic* mask = DvEndSoftMask(dv(), &word);
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(word, 42u);
  DvSetSoftMask(dv(), mask);
  // Gives up the test's reference. The four calls are begin, end, set and free, and the free has
  // to come after the set.
  GCO_Discard(mask);
  ASSERT_EQ(Calls().size(), 4u);
  EXPECT_EQ(Calls()[2].line, "DV_SOFTMASK_SET handle=42");
  EXPECT_EQ(Calls()[3].line, "DV_SOFTMASK_FREE handle=42");
  // Without transparency nothing is offered.
  ctx_->DevCaps.transparency = 0;
  EXPECT_EQ(DvBeginSoftMask(dv(), bbox, 3, nullptr, 1, 2), 0);
  EXPECT_EQ(DvEndSoftMask(dv(), &word), nullptr);
  EXPECT_EQ(Calls().size(), 4u);
}

TEST_F(DvZmuTest, ShadingsTheDeviceCannotDrawAreEmulated) {
  EXPECT_EQ(DvBeginShading(dv(), nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ctx_->paint.ShadingEmulation, 1u);
  DvEndShading(dv());
  EXPECT_EQ(ctx_->paint.ShadingEmulation, 0u);
  EXPECT_TRUE(Calls().empty());
}

TEST_F(DvZmuTest, FineImagesAreReducedToWhatTheDeviceShows) {
  struct Case {
    int32_t w, h;
    double edge;
    int32_t outW, outH;
  };
  const Case cases[] = {
      {10000, 10000, 100, 625, 625},
      {20000, 20000, 5000, 10000, 10000},
      {100000, 100000, 100000, 12500, 12500},
      {64, 64, 1000, 64, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    ImageInfo info{};
    info.Width = c.w;
    info.Height = c.h;
    info.NComponents = 3;
    info.BitsPerComponent = 8;
    const double corners[8] = {0, 0, c.edge, 0, 0, c.edge, c.edge, c.edge};
    // Both are read and written: they go in as the full size and come back as the reduced one.
    // 10000 samples over 100 units shrink 16 times to 625, 20000 over 5000 units are halved, and
    // 64 samples spread over 1000 units stay as they are.
    int32_t w = c.w, h = c.h;
    DvZmu_ReduceSize(dev_, &info, corners, &w, &h);
    EXPECT_EQ(w, c.outW);
    EXPECT_EQ(h, c.outH);
  }
}

TEST_F(DvZmuTest, OneBitCropsStartOnAByte) {
  ImageInfo info{};
  info.Width = 64;
  info.Height = 8;
  info.NComponents = 1;
  info.BitsPerComponent = 1;
  info.Orientation = 1;
  // The buffer has no data, since cropping is judged here by sizes and corners alone. The
  // reference outlives the first source so that a second can be made from it.
  GcoRef<ImageBuffer> buffer(ImageBufferNewOnData(&info, nullptr, 0));
  ImageSource* source = gco::Up<ImageSource>(ImageBufferSourceNew(buffer.get()));
  // One device unit per sample; the box starts at 15, minus the margin of 2.
  double corners[8] = {0, 0, 64, 0, 0, 8, 64, 8};
  const double box[4] = {15, 0, 40, 8};
  // Takes over the source: the test releases the result and not the original. The corners are
  // rewritten to match the part that is kept.
  ImageSource* cropped = DvZmu_CropImage(source, corners, box, 0, 0);
  ASSERT_NE(cropped, nullptr);
  EXPECT_NE(cropped, source);
  // Samples 13 (15 less the margin of two) to 42 (40 and the margin,
  // rounded), the start lowered to the byte at 8.
  EXPECT_EQ(ImageInfoOf(cropped)->Width, 42 - 8);
  EXPECT_EQ(corners[0], 8);
  EXPECT_EQ(corners[2], 42);
  GCO_Discard(cropped);
  // Nothing visible: released, null.
  ImageSource* again = gco::Up<ImageSource>(ImageBufferSourceNew(buffer.get()));
  double c2[8] = {0, 0, 64, 0, 0, 8, 64, 8};
  const double outside[4] = {100, 100, 120, 120};
  EXPECT_EQ(DvZmu_CropImage(again, c2, outside, 0, 0), nullptr);
}

TEST_F(DvZmuTest, GlyphBitmapsWithoutAResolutionDoNotDivide) {
  // This flag makes the glyph go out as DV_GLYPHBITMAP; the next test leaves it clear and gets an
  // image. Both resolutions are zero, so a scale computed from them would divide by zero.
  ctx_->DevCaps.image_flags = 0x40;
  ctx_->DevCaps.glyph_resolution = 0;
  ctx_->DevCaps.x_dpi = 0;
  uint8_t pixels[4] = {255, 0, 0, 255};
  const DvBitmap bitmap{2, 2, 2, pixels};
  const double origin[2] = {10.4, 20.6}, size[2] = {2, 2};
  DvDrawGlyphBitmap(dv(), &bitmap, origin, size);
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Calls()[0].op, DV_GLYPHBITMAP);
}

TEST_F(DvZmuTest, GlyphBitmapsAreStencilsForOtherDevices) {
  uint8_t bits[2] = {0xF0, 0x0F};
  // Eight pixels wide, two rows, one byte a row: one bit for each pixel. That gives four calls:
  // begin, two rows and end.
  const DvBitmap bitmap{8, 2, 1, bits};
  const double origin[2] = {10, 20}, size[2] = {8, 2};
  DvDrawGlyphBitmap(dv(), &bitmap, origin, size);
  ASSERT_EQ(Calls().size(), 4u);
  EXPECT_EQ(Calls()[0].line.rfind("DV_IMAGE_BEGIN kind=0 size=8x2 bits=1 comps=1", 0), 0u)
      << Calls()[0].line;
  // The origin is the corner of the first row, and later rows go towards smaller y: 20 - 2 = 18,
  // while x runs from 10 to 10 + 8 = 18.
  EXPECT_NE(Calls()[0].line.find("corners=10,20,18,20,10,18,18,18"), std::string::npos)
      << Calls()[0].line;
  EXPECT_EQ(Calls()[3].op, DV_IMAGE_END);
}

}  // namespace
