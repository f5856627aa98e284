// The abstract device and the pass-through filter: what the base records and
// answers, and a table of every slot called through a filter against the
// same call made on the recording device directly.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "colour/clr.h"
#include "device/dv.h"
#include "geometry/matrix.h"
#include "geometry/pth.h"
#include "rec_device.h"
#include "tests/geometry/geom_test.h"
#include "text/fnt.h"

namespace {

using rec::NewRecDv;

// Each test makes a device, drives it through the Dv call wrappers and reads back what stayed
// behind: the fields of a bare Dv, or the log and counters of a RecState. The table from EverySlot
// is run once on a recording device directly and once through a filter, and log, answer and fields
// are compared. A filter takes over the use of the device it is given, so one release at the head
// frees the chain. A RecState is declared before the device that points at it and so outlives it.
class DvTest : public geom_test::Fixture {};

// A bare Dv: the base class is concrete, every slot records or answers 0.
Dv* NewBaseDv() { return GenericAlloc<Dv>(DvBind()); }

TEST_F(DvTest, AFreshDeviceAnswersZeroAndDrawsNothing) {
  GcoRef<Dv> d(NewBaseDv());
  for (uint32_t what = 0; what <= 40; ++what) EXPECT_EQ(DvQuery(d.get(), what), 0) << what;
  GcoRef<Pth> p(rec::ParsePath("M0,0 L10,0 L10,10 Z"));
  EXPECT_EQ(DvFillPath(d.get(), p.get()), 0);
  EXPECT_EQ(DvGetCharWidth(d.get(), 65), 0.0);
  EXPECT_EQ(DvGetGlyphOutline(d.get(), 65), nullptr);
  // The base does not answer 0 everywhere: these three slots answer 1, and Extension23 answers 1
  // for its argument 7 but 0 for 6.
  EXPECT_EQ(DvBeginCharEm(d.get(), 1, 65, nullptr, 0, nullptr, nullptr, 0), 1);
  EXPECT_EQ(DvEndCharEm(d.get(), 0, 65), 1);
  EXPECT_EQ(DvBeginXYShow(d.get(), nullptr, 0), 1);
  EXPECT_EQ(DvExtension23(d.get(), nullptr, 7, nullptr), 1);
  EXPECT_EQ(DvExtension23(d.get(), nullptr, 6, nullptr), 0);
  EXPECT_EQ(DvExtension43(d.get(), nullptr), 0);
  EXPECT_EQ(DvEndSoftMask(d.get(), nullptr), nullptr);
  // A new device is zero-filled: no colours, alphas 0, no font, no dash.
  EXPECT_EQ(d->fillColor, nullptr);
  EXPECT_EQ(d->fillAlpha, 0.0);
  EXPECT_EQ(d->dashCount, 0);
  EXPECT_EQ(d->cellCallback, nullptr);
}

// The answer and spacingFlag follow ax and ay, spacingCode follows cx and cy. With (0, -1, 0, 3)
// the flag is 1 and the code 65; with (1, 0, 0, 0) the flag is 1 but the code 65 passed in is
// stored as 0. NaN counts as an offset in either pair.
TEST_F(DvTest, TextSpacingStoresTheCodeOnlyWithAnExtraOffset) {
  struct Case {
    double ax, ay, cx, cy;
    uint32_t wantCode;
    int32_t wantFlag;
  } cases[] = {
      {0, 0, 0, 0, 0, 0},       {1, 0, 0, 0, 0, 1},         {0, 0, 2, 0, 65, 0},
      {0, -1, 0, 3, 65, 1},     {NAN, 0, 0, 0, 0, 1},       {0, 0, 0, NAN, 65, 0},
  };
  // One device serves all rows, so their order matters: the row with NaN for ax follows one that
  // stored 65 and expects 0, which shows that the code is cleared and not just left alone.
  GcoRef<Dv> d(NewBaseDv());
  for (const Case& c : cases) {
    EXPECT_EQ(DvSetTextSpacing(d.get(), 65, c.ax, c.ay, c.cx, c.cy), c.wantFlag);
    EXPECT_EQ(d->spacingCode, c.wantCode);
    EXPECT_EQ(d->spacingFlag, uint32_t(c.wantFlag));
  }
}

TEST_F(DvTest, ColourAndMatrixSettersKeepClonesAndReleaseThem) {
  GcoRef<Dv> d(NewBaseDv());
  GcoRef<Clr> c(ClrRgbNew());
  const double red[3] = {1, 0, 0};
  ClrSetComponents(c.get(), 3, red);
  DvSetFillColor(d.get(), c.get());
  // Taken while the device holds one clone, so that the next SetFillColor, which makes a second
  // clone and releases the first, must come back to exactly this count.
  const int64_t withOne = rt_LiveBlocks();
  Clr* first = d->fillColor;
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, c.get());  // a clone, not the caller's object
  const double blue[3] = {0, 0, 1};
  ClrSetComponents(c.get(), 3, blue);
  EXPECT_EQ(rec::FormatColour(d->fillColor), "k3(1,0,0)");  // the caller's change stays out
  DvSetFillColor(d.get(), c.get());  // releases the first clone
  EXPECT_EQ(rt_LiveBlocks(), withOne);
  EXPECT_EQ(rec::FormatColour(d->fillColor), "k3(0,0,1)");
  // Storing the object the device already holds is safe.
  DvSetFillColor(d.get(), d->fillColor);
  EXPECT_EQ(rec::FormatColour(d->fillColor), "k3(0,0,1)");
  DvSetStrokeColor(d.get(), c.get());
  GcoRef<Matrix> m(Matrix_New());
  Matrix_SetScale(m.get(), 2, 3);
  DvSetFontMatrix(d.get(), m.get());
  EXPECT_NE(d->fontMatrix, m.get());
  EXPECT_EQ(d->fontMatrix->m[3], 3.0);
  // A null colour clears the field.
  DvSetStrokeColor(d.get(), nullptr);
  EXPECT_EQ(d->strokeColor, nullptr);
  // Destroying the device releases what it holds (the fixture checks the
  // live count).
}

TEST_F(DvTest, TheFontIsSharedWithOneUse) {
  GcoRef<Fnt> f(FntNew());
  {
    GcoRef<Dv> d(NewBaseDv());
    DvSetFont(d.get(), f.get());
    EXPECT_EQ(d->font, f.get());
    EXPECT_EQ(GCO_GetUseCount(f.get()), 2);
    // Setting the held font again must leave the count at 2: 3 would leak a use, 1 would mean that
    // one of the two holders had lost its own.
    DvSetFont(d.get(), f.get());  // the same font again
    EXPECT_EQ(GCO_GetUseCount(f.get()), 2);
  }
  EXPECT_EQ(GCO_GetUseCount(f.get()), 1);
}

// Counts above 16 are cut to 16, and negative ones, down to INT32_MIN, become 0.
TEST_F(DvTest, DashArraysKeepAtMostSixteenValues) {
  GcoRef<Dv> d(NewBaseDv());
  std::vector<double> v(40);
  for (size_t i = 0; i < v.size(); ++i) v[i] = double(i + 1);
  struct Case {
    int32_t count;
    int32_t want;
  } cases[] = {{3, 3}, {16, 16}, {17, 16}, {40, 16}, {0, 0}, {-5, 0}, {INT32_MIN, 0}};
  for (const Case& c : cases) {
    DvSetDash(d.get(), c.count, v.data(), 0.5);
    EXPECT_EQ(d->dashCount, c.want) << c.count;
    EXPECT_EQ(d->dashOffset, 0.5);
    if (c.want > 0) {
      // Value i + 1 sits at index i, so the last kept dash equals the kept count: a count of 40
      // leaves dashes[15] == 16.
      EXPECT_EQ(d->dashes[c.want - 1], double(c.want));
    }
  }
}

TEST_F(DvTest, OverprintIsNotRecorded) {
  GcoRef<Dv> d(NewBaseDv());
  Dv before;
  // The whole object is copied byte for byte, header included, so a write to any field would show
  // up in the comparison.
  std::memcpy(&before, d.get(), sizeof before);
  DvSetOverprint(d.get(), 1, 1, 1);
  EXPECT_EQ(std::memcmp(&before, d.get(), sizeof before), 0);
}

// ----- the filter ---------------------------------------------------------------------------

// One call of every slot, with arguments the log tells apart; the answer is
// returned as text.
struct SlotCall {
  const char* name;
  std::function<std::string(Dv*)> call;
};

// The argument arrays are static because the returned lambdas run after this function has ended;
// they name the arrays directly and copy only the pointers path, colour, m and font, which the
// caller must keep alive. Both devices thus get the very same addresses, so lines and answers can
// be compared as text.
std::vector<SlotCall> EverySlot(Pth* path, Clr* colour, Matrix* m, Fnt* font) {
  static double box[4] = {1, 2, 3, 4};
  static double pts[8] = {0, 0, 10, 0, 0, 10, 10, 10};
  static uint16_t codes[2] = {65, 66};
  static uint8_t extra[4] = {0, 1, 0, 2};
  static uint32_t rule[1] = {1};
  static uint8_t transfer[256];
  static DvBitmap bitmap = {8, 2, 1, transfer};
  static Pth* paths[1];
  // Set on each call and not in the initialiser, which would run only once and keep the first
  // caller's path.
  paths[0] = path;
  auto s = [](auto v) { return std::to_string(v); };
  auto p = [](const void* v) { return std::to_string(reinterpret_cast<uintptr_t>(v)); };
  return {
      {"Query", [=](Dv* d) { return s(DvQuery(d, 17, box)); }},
      {"Set", [=](Dv* d) { DvSet(d, 1, box); return std::string(); }},
      {"GetCharWidth", [=](Dv* d) { return s(DvGetCharWidth(d, 66)); }},
      {"GetGlyphOutline", [=](Dv* d) { return p(DvGetGlyphOutline(d, 67)); }},
      {"Spare10", [=](Dv* d) { gco::vcall<DvOp::Spare10>(d); return std::string(); }},
      {"Spare11", [=](Dv* d) { gco::vcall<DvOp::Spare11>(d); return std::string(); }},
      {"SetFillColor", [=](Dv* d) { DvSetFillColor(d, colour); return std::string(); }},
      {"SetStrokeColor", [=](Dv* d) { DvSetStrokeColor(d, colour); return std::string(); }},
      {"SetFillAlpha", [=](Dv* d) { DvSetFillAlpha(d, 0.25); return std::string(); }},
      {"SetStrokeAlpha", [=](Dv* d) { DvSetStrokeAlpha(d, 0.75); return std::string(); }},
      {"SetBlendMode", [=](Dv* d) { DvSetBlendMode(d, 11); return std::string(); }},
      {"SetFont", [=](Dv* d) { DvSetFont(d, font); return std::string(); }},
      {"SetFontMatrix", [=](Dv* d) { DvSetFontMatrix(d, m); return std::string(); }},
      {"SetLineCap", [=](Dv* d) { DvSetLineCap(d, 2); return std::string(); }},
      {"SetLineJoin", [=](Dv* d) { DvSetLineJoin(d, 1); return std::string(); }},
      {"SetMiterLimit", [=](Dv* d) { DvSetMiterLimit(d, 4.5); return std::string(); }},
      {"SetLineWidth", [=](Dv* d) { DvSetLineWidth(d, 3.5); return std::string(); }},
      {"SetDash", [=](Dv* d) { DvSetDash(d, 2, box, 0.5); return std::string(); }},
      {"SetFillRule", [=](Dv* d) { return s(DvSetFillRule(d, 1)); }},
      {"StrokePath", [=](Dv* d) { DvStrokePath(d, path); return std::string(); }},
      {"FillPath", [=](Dv* d) { return s(DvFillPath(d, path)); }},
      {"SetTextSpacing", [=](Dv* d) { return s(DvSetTextSpacing(d, 32, 1, 2, 3, 4)); }},
      {"SetTextMode", [=](Dv* d) { DvSetTextMode(d, 9); return std::string(); }},
      {"ShowText", [=](Dv* d) { return s(DvShowText(d, codes, 2, pts, extra)); }},
      {"Spare30", [=](Dv* d) { gco::vcall<DvOp::Spare30>(d); return std::string(); }},
      {"SetClip", [=](Dv* d) { DvSetClip(d, paths, rule, 1); return std::string(); }},
      {"InitClip", [=](Dv* d) { DvInitClip(d); return std::string(); }},
      {"BeginPage", [=](Dv* d) { DvBeginPage(d, box); return std::string(); }},
      {"TextInfo", [=](Dv* d) { DvTextInfo(d, codes, 2, pts); return std::string(); }},
      {"BeginCharEm",
       [=](Dv* d) { return s(DvBeginCharEm(d, 77, 65, codes, 2, box, pts, 600)); }},
      {"EndCharEm", [=](Dv* d) { return s(DvEndCharEm(d, 78, 65)); }},
      {"DrawGlyphBitmap",
       [=](Dv* d) { DvDrawGlyphBitmap(d, &bitmap, pts, pts + 2); return std::string(); }},
      {"DrawImage", [=](Dv* d) { DvDrawImage(d, nullptr, pts); return std::string(); }},
      {"BeginShading", [=](Dv* d) { return s(DvBeginShading(d, box, path, pts, nullptr)); }},
      {"EndShading", [=](Dv* d) { DvEndShading(d); return std::string(); }},
      {"SetOverprint", [=](Dv* d) { DvSetOverprint(d, 1, 0, 1); return std::string(); }},
      {"Spare42", [=](Dv* d) { gco::vcall<DvOp::Spare42>(d); return std::string(); }},
      {"Extension23", [=](Dv* d) { return s(DvExtension23(d, box, 6, pts)); }},
      {"Extension24", [=](Dv* d) { DvExtension24(d, box); return std::string(); }},
      {"Extension28", [=](Dv* d) { DvExtension28(d); return std::string(); }},
      {"Extension29", [=](Dv* d) { DvExtension29(d); return std::string(); }},
      {"BeginXYShow", [=](Dv* d) { return s(DvBeginXYShow(d, pts, 4)); }},
      {"EndXYShow", [=](Dv* d) { DvEndXYShow(d, pts); return std::string(); }},
      {"SetCellCallback",
       [=](Dv* d) { DvSetCellCallback(d, nullptr, box); return std::string(); }},
      {"BeginSoftMask",
       [=](Dv* d) { return s(DvBeginSoftMask(d, box, 3, transfer, 5, 6)); }},
      {"EndSoftMask", [=](Dv* d) { return p(DvEndSoftMask(d, nullptr)); }},
      {"SetSoftMask", [=](Dv* d) { DvSetSoftMask(d, nullptr); return std::string(); }},
      {"BeginXpcGroup", [=](Dv* d) { return s(DvBeginXpcGroup(d, box, 4, 3)); }},
      {"EndXpcGroup", [=](Dv* d) { DvEndXpcGroup(d); return std::string(); }},
      {"Extension41", [=](Dv* d) { return s(DvExtension41(d, box)); }},
      {"Extension42", [=](Dv* d) { DvExtension42(d); return std::string(); }},
      {"Extension43", [=](Dv* d) { return s(DvExtension43(d, box)); }},
      {"Extension44", [=](Dv* d) { DvExtension44(d, box); return std::string(); }},
  };
}

// Every row gets a fresh pair of recording devices, one called directly and one behind a filter,
// so a log holds the traces of a single call and nothing carries over to the next slot.
TEST_F(DvTest, TheFilterForwardsEverySlotUnchangedButTheLastTwo) {
  GcoRef<Pth> path(rec::ParsePath("M1,2 L30,2 C31,3 32,4 33,5 Z"));
  GcoRef<Clr> colour(ClrGrayNew());
  const double half = 0.5;
  ClrSetComponents(colour.get(), 1, &half);
  GcoRef<Matrix> m(Matrix_New());
  GcoRef<Fnt> font(FntNew());
  const std::vector<SlotCall> calls = EverySlot(path.get(), colour.get(), m.get(), font.get());
  ASSERT_EQ(calls.size(), 53u);  // slots 6 to 58
  for (const SlotCall& c : calls) {
    SCOPED_TRACE(c.name);
    RecState direct, through;
    // The Query row asks for code 17. Without an entry the recording device would answer 0, just
    // like the bare base, and a query that was not forwarded would go unnoticed.
    direct.query[17] = 5;
    through.query[17] = 5;
    GcoRef<Dv> device(NewRecDv(&direct));
    const std::string wantAnswer = c.call(device.get());
    GcoRef<DvFilter> filter(DvFilterNew(NewRecDv(&through)));
    Dv* next = filter->next;
    const std::string answer = c.call(&filter->super);
    const bool notForwarded =
        std::string(c.name) == "Extension43" || std::string(c.name) == "Extension44";
    // For these two the filter gives the base's own answer, 0 or nothing, and the device behind it
    // must not hear of the call. The comparisons below do not apply, hence the continue.
    if (notForwarded) {
      EXPECT_TRUE(through.log.empty());
      EXPECT_EQ(answer, std::string(c.name) == "Extension43" ? "0" : "");
      continue;
    }
    // Two empty logs would be equal too, so the direct call must have left a line.
    ASSERT_FALSE(direct.log.empty());
    EXPECT_EQ(through.log, direct.log);
    EXPECT_EQ(answer, wantAnswer);
    // The attributes are recorded by the next device, the same way.
    EXPECT_EQ(next->lineWidth, device->lineWidth);
    EXPECT_EQ(rec::FormatColour(next->fillColor), rec::FormatColour(device->fillColor));
    // The filter's own attribute fields stay as they were made.
    Dv zero{};
    // The Generic header is left out because it differs between a live object and the zeroed one.
    // All bytes after it must be zero: had the filter recorded the line width 3.5 itself, this
    // would fail.
    EXPECT_EQ(std::memcmp(reinterpret_cast<char*>(&filter->super) + sizeof(Generic),
                          reinterpret_cast<char*>(&zero) + sizeof(Generic),
                          sizeof(Dv) - sizeof(Generic)),
              0);
  }
}

TEST_F(DvTest, AFilterOverADeviceAnswersEveryQueryWithTheDevicesAnswer) {
  RecState s;
  // The answers run from 1 to 218, all different and none 0, so neither a mixed-up code nor a
  // default answer can pass.
  for (uint32_t what = 0; what <= 31; ++what) s.query[what] = int32_t(what * 7 + 1);
  GcoRef<DvFilter> f(DvFilterNew(NewRecDv(&s)));
  for (uint32_t what = 0; what <= 31; ++what)
    EXPECT_EQ(DvQuery(&f->super, what), int32_t(what * 7 + 1));
}

TEST_F(DvTest, ReleasingTheHeadReleasesEveryDeviceOfTheChainOnce) {
  RecState s;
  Dv* bottom = NewRecDv(&s);
  // The device starts with one use and gets a second here; middle takes over one of them.
  // Discarding top releases middle, middle releases its one, and the count falls from 2 to 1.
  GCO_Use(bottom);  // the test keeps one use of the bottom device
  DvFilter* middle = DvFilterNew(bottom);
  DvFilter* top = DvFilterNew(&middle->super);
  GCO_Discard(top);
  EXPECT_EQ(s.destroyed, 0);  // the test's use keeps it
  EXPECT_EQ(GCO_GetUseCount(bottom), 1);
  GCO_Discard(bottom);
  EXPECT_EQ(s.destroyed, 1);

  // A fresh state starts its counter at 0. Here nobody else holds a use, so the one discard of the
  // outer filter goes down both filters and destroys the device.
  RecState t;
  GCO_Discard(DvFilterNew(&DvFilterNew(NewRecDv(&t))->super));
  EXPECT_EQ(t.destroyed, 1);
}

}  // namespace
