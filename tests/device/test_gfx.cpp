// The graphics layer: change tracking, save and restore, text positioning,
// path construction through the CTM and stroking to a path.
#include <gtest/gtest.h>

#include <cmath>

#include "colour/clr.h"
#include "device/gfx.h"
#include "failure.h"
#include "geometry/gxattr.h"
#include "geometry/matrix.h"
#include "geometry/pth.h"
#include "rec_device.h"
#include "tests/geometry/geom_test.h"
#include "text/fnt.h"

namespace {

// Checks the graphics state through its Gfx interface while reading the implementation's dirty
// word, attributes and saved chain directly. Setters compare against the stored attributes and
// raise bits in dirty; nothing in the tests' calls lowers them, so a test zeroes the word by hand
// before the step it watches. Save pushes the state and restore pops it, marking what differs.
// Text calls move a text matrix kept apart from the CTM, while path calls push points through the
// CTM at once and so store device coordinates, which stroking has to map back.
class GfxTest : public geom_test::Fixture {
 protected:
  void BindMore() override {
    geom_test::Fixture::BindMore();
    // The process-wide colour manager that device colours come from is made
    // on first use and lives on; make it before the count starts.
    GCO_Discard(Clr_NewBase(kClrKindGray));
  }
};

// Values are in the order a, b, c, d, tx, ty, so a point maps to (a*x + c*y + tx, b*x + d*y + ty).
// The tests hand the result straight to GfxSetCTM and keep nothing to discard, unlike colours and
// fonts, which they hold in a GcoRef.
Matrix* NewMatrix(double a, double b, double c, double d, double tx, double ty) {
  Matrix* m = Matrix_New();
  const double v[6] = {a, b, c, d, tx, ty};
  Matrix_SetValues(m, v);
  return m;
}

TEST_F(GfxTest, ANewStateIsAllDirtyWithTheDefaults) {
  GcoRef<GfxImpl> g(GfxImplNew());
  // Every bit starts raised, which is why the other tests zero dirty before looking for single
  // bits.
  EXPECT_EQ(g->dirty, kGfxAllDirty);
  const GxAttr* a = g->attributes;
  EXPECT_EQ(a->flatness, 1.0);
  EXPECT_EQ(a->miterLimit, 10.0);
  EXPECT_EQ(a->lineWidth, 1.0);
  EXPECT_EQ(a->fontSize, 1.0);
  EXPECT_EQ(a->horzScaling, 100.0);
  EXPECT_EQ(a->fillAlpha, 1.0);
  EXPECT_EQ(a->strokeAlpha, 1.0);
  Gfx* gfx = GfxImplAsGfx(g.get());
  EXPECT_EQ(ClrGetKind(GfxGetFillColor(gfx)), kClrKindGray);
  EXPECT_EQ(ClrGetKind(GfxGetStrokeColor(gfx)), kClrKindGray);
  EXPECT_EQ(PthCount(GfxGetPath(gfx)), 0);
  double id[6];
  matrix_init(id);
  EXPECT_TRUE(matrix_equal(GfxGetCTM(gfx)->m, id));
}

// Each tracking setter: the value it already holds sets nothing, another
// sets its bit.
TEST_F(GfxTest, SettersSetTheirBitOnlyForAChange) {
  // The miter limit row passes 10.0000005 against a stored 10, so the comparison has a tolerance.
  // The fill alpha row changes only the first argument and keeps 1.0, which still counts as a
  // change. A new CTM has no bit of its own: it marks line width and dash, whose device size
  // depends on it.
  struct Case {
    const char* name;
    uint32_t bit;
    std::function<void(Gfx*)> same, other;
  } cases[] = {
      {"line cap", kGxLineCap, [](Gfx* g) { GfxSetLineCap(g, 0); }, [](Gfx* g) { GfxSetLineCap(g, 1); }},
      {"line join", kGxLineJoin, [](Gfx* g) { GfxSetLineJoin(g, 0); },
       [](Gfx* g) { GfxSetLineJoin(g, 2); }},
      {"miter limit", kGxMiterLimit, [](Gfx* g) { GfxSetMiterLimit(g, 10.0000005); },
       [](Gfx* g) { GfxSetMiterLimit(g, 4); }},
      {"line width", kGxLineWidth, [](Gfx* g) { GfxSetLineWidth(g, 1.0); },
       [](Gfx* g) { GfxSetLineWidth(g, 1.5); }},
      {"dash", kGxDash, [](Gfx* g) { GfxSetDash(g, 0, nullptr, 0); },
       [](Gfx* g) {
         const double d[2] = {3, 1};
         GfxSetDash(g, 2, d, 0);
       }},
      {"font size", kGxFontSize, [](Gfx* g) { GfxSetFontSize(g, 1); },
       [](Gfx* g) { GfxSetFontSize(g, 12); }},
      {"char space", kGxCharSpace, [](Gfx* g) { GfxSetCharSpace(g, 0); },
       [](Gfx* g) { GfxSetCharSpace(g, 0.5); }},
      {"word space", kGxWordSpace, [](Gfx* g) { GfxSetWordSpace(g, 0); },
       [](Gfx* g) { GfxSetWordSpace(g, 2); }},
      {"scaling", kGxHorzScaling, [](Gfx* g) { GfxSetHorzScaling(g, 100); },
       [](Gfx* g) { GfxSetHorzScaling(g, 50); }},
      {"leading", kGxTextLeading, [](Gfx* g) { GfxSetTextLeading(g, 0); },
       [](Gfx* g) { GfxSetTextLeading(g, 14); }},
      {"rendering", kGxTextRendering, [](Gfx* g) { GfxSetTextRendering(g, 0); },
       [](Gfx* g) { GfxSetTextRendering(g, 3); }},
      {"rise", kGxTextRise, [](Gfx* g) { GfxSetTextRise(g, 0); },
       [](Gfx* g) { GfxSetTextRise(g, 2); }},
      {"fill alpha", kGxFillAlpha, [](Gfx* g) { GfxSetFillAlpha(g, 0, 1.0); },
       [](Gfx* g) { GfxSetFillAlpha(g, 1, 1.0); }},
      {"stroke alpha", kGxStrokeAlpha, [](Gfx* g) { GfxSetStrokeAlpha(g, 0, 1.0); },
       [](Gfx* g) { GfxSetStrokeAlpha(g, 0, 0.5); }},
      {"blend mode", kGxBlendMode, [](Gfx* g) { EXPECT_EQ(GfxSetBlendMode(g, 0), 1); },
       [](Gfx* g) { EXPECT_EQ(GfxSetBlendMode(g, 3), 1); }},
      {"ctm", kGxLineWidth | kGxDash, [](Gfx* g) { GfxSetCTM(g, Matrix_New()); },
       [](Gfx* g) { GfxSetCTM(g, NewMatrix(2, 0, 0, 2, 0, 0)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state for each row, so that a value set by one row cannot become the held value of
    // the next.
    GcoRef<GfxImpl> g(GfxImplNew());
    g->dirty = 0;
    c.same(GfxImplAsGfx(g.get()));
    EXPECT_EQ(g->dirty, 0u);
    c.other(GfxImplAsGfx(g.get()));
    // Compared whole rather than masked, so a setter that also raises a neighbour's bit fails
    // here.
    EXPECT_EQ(g->dirty, c.bit);
  }
}

TEST_F(GfxTest, ColourAndFontChangesAreTracked) {
  GcoRef<GfxImpl> g(GfxImplNew());
  Gfx* gfx = GfxImplAsGfx(g.get());
  g->dirty = 0;
  GcoRef<Clr> gray(ClrGrayNew());  // 0, equal to the default
  // An equal colour raises no bit but is still stored; that is what makes the next call meet its
  // own object.
  GfxSetFillColor(gfx, gray.get());
  EXPECT_EQ(g->dirty, 0u);
  GfxSetFillColor(gfx, gray.get());  // the stored object itself counts as a change
  EXPECT_EQ(g->dirty, kGxFillColor);
  GcoRef<Clr> red(ClrRgbNew());
  const double r[3] = {1, 0, 0};
  ClrSetComponents(red.get(), 3, r);
  GfxSetStrokeColor(gfx, red.get());
  // The fill bit is left over from the calls above: bits accumulate until dirty is zeroed.
  EXPECT_EQ(g->dirty, kGxFillColor | kGxStrokeColor);
  GcoRef<Fnt> f(FntNew());
  g->dirty = 0;
  GfxSetFont(gfx, f.get());
  EXPECT_EQ(g->dirty, kGxFont);
  EXPECT_EQ(GCO_GetUseCount(f.get()), 2);  // the state holds one use
  g->dirty = 0;
  // Fonts differ from colours here: setting the stored object again is no change.
  GfxSetFont(gfx, f.get());
  EXPECT_EQ(g->dirty, 0u);
  EXPECT_EQ(GfxGetFont(gfx), f.get());
}

TEST_F(GfxTest, RestoreBringsTheSavedStateBackAndMarksWhatChanged) {
  GcoRef<GfxImpl> g(GfxImplNew());
  Gfx* gfx = GfxImplAsGfx(g.get());
  // One point goes in before the save and one after it, so the count of 2 below tells the current
  // path from the saved one, which has 1.
  GfxMoveTo(gfx, 1, 1);
  GfxSave(gfx);
  GfxSetLineWidth(gfx, 3);
  GfxLineTo(gfx, 5, 5);
  // Cleared after the edits, so the bits seen below come from the restore alone.
  g->dirty = 0;
  GfxRestore(gfx);
  EXPECT_EQ(g->attributes->lineWidth, 1.0);
  EXPECT_TRUE(g->dirty & kGxLineWidth);
  EXPECT_EQ(PthCount(GfxGetPath(gfx)), 2);  // the current path stays
  EXPECT_EQ(g->saved, nullptr);

  // This save captures the two-point path; emptying the current one then lets the count show which
  // of them the restore kept.
  GfxSave(gfx);
  GfxNewPath(gfx);
  GfxSetCTM(gfx, NewMatrix(2, 0, 0, 2, 0, 0));
  g->dirty = 0;
  GfxRestoreWithPath(gfx);
  EXPECT_EQ(PthCount(GfxGetPath(gfx)), 2);  // the saved path is back
  // Neither attribute was touched since the save. Going back from a scale of 2 to the saved CTM is
  // enough to mark both.
  EXPECT_EQ(g->dirty & (kGxLineWidth | kGxDash), kGxLineWidth | kGxDash);  // the CTM changed

  // Both levels are popped by now, and one restore too many is a fatal assertion, not a no-op.
  EXPECT_EQ(testing_support::FailureOf([&] { GfxRestore(gfx); }), "assert: saved");
}

TEST_F(GfxTest, NestedSavesUnwindInOrderAndClonesShareNothing) {
  GcoRef<GfxImpl> g(GfxImplNew());
  Gfx* gfx = GfxImplAsGfx(g.get());
  // The saved levels end up holding widths 1, 2 and 3, with 4 current.
  for (int i = 2; i <= 4; ++i) {
    GfxSave(gfx);
    GfxSetLineWidth(gfx, i);
  }
  // A clone of a state with saved levels holds its own use of them.
  GcoRef<GfxImpl> copy(GenericClone(g.get()));
  for (int i = 3; i >= 1; --i) {
    GfxRestore(gfx);
    EXPECT_EQ(g->attributes->lineWidth, double(i));
  }
  // The original is fully unwound at this point, yet the copy still has width 4 and can pop to 3,
  // a level the original has already left.
  EXPECT_EQ(copy->attributes->lineWidth, 4.0);
  GfxRestore(GfxImplAsGfx(copy.get()));
  EXPECT_EQ(copy->attributes->lineWidth, 3.0);
}

TEST_F(GfxTest, TextMatricesMoveAndAdvance) {
  GcoRef<GfxImpl> g(GfxImplNew());
  Gfx* gfx = GfxImplAsGfx(g.get());
  double m[6];
  GfxBeginText(gfx);
  GfxMoveTextLine(gfx, 10, 20);
  GfxMoveTextLine(gfx, 10, 20);
  GfxGetTextMatrix(gfx, m);
  // Each move is relative to the start of the previous line, so the two add up: 10 + 10 and 20 +
  // 20.
  EXPECT_EQ(m[4], 20);
  EXPECT_EQ(m[5], 40);
  // Without a font the advance runs vertically.
  GfxSetFontSize(gfx, 10);
  // The advance is in units of the font size: 0.5 * 10 takes y from 40 to 45.
  GfxAdvanceGlyph(gfx, 0.5);
  GfxGetTextMatrix(gfx, m);
  EXPECT_EQ(m[4], 20);
  EXPECT_EQ(m[5], 45);
  // With a (horizontal) font it runs along x, scaled, with the spacings.
  GcoRef<Fnt> f(FntNew());
  GfxSetFont(gfx, f.get());
  GfxSetHorzScaling(gfx, 50);
  GfxSetCharSpace(gfx, 1);
  GfxSetWordSpace(gfx, 2);
  // Horizontal scaling applies to the spacings as well as to the glyph width; the result of 4
  // moves x from 20 to 24.
  GfxAdvanceText(gfx, 1, 1, 0.5);  // (5 + 1 + 2) * 0.5
  GfxGetTextMatrix(gfx, m);
  EXPECT_EQ(m[4], 24);
  double x, y;
  GfxSetCTM(gfx, NewMatrix(2, 0, 0, 2, 1, 1));
  // The last argument shifts the point along the line, by 1 * 10 * 0.5 = 5 here. The CTM then
  // gives 29 * 2 + 1 = 59 and 45 * 2 + 1 = 91.
  GfxTextPointDevice(gfx, &x, &y, 1);  // (24 + 10 * 0.5, 45) through the ctm
  EXPECT_EQ(x, 59);
  EXPECT_EQ(y, 91);
  GfxSetTextRise(gfx, 3);
  GcoRef<Matrix> r(GfxTextRenderMatrix(gfx));
  EXPECT_EQ(r->m[0], 10.0);  // 10 * 50 / 100 * 2
  // Horizontal scaling leaves the vertical axis alone: 10 * 2.
  EXPECT_EQ(r->m[3], 20.0);
  // The rise is added before the CTM, so it is scaled too: 48 * 2 + 1 = 97.
  EXPECT_EQ(r->m[5], (45 + 3) * 2 + 1.0);
  double sa, fa;
  uint32_t bm;
  EXPECT_EQ(GfxGetTransparency(gfx, &sa, &fa, &bm), 1);
  EXPECT_EQ(sa, 1.0);
  EXPECT_EQ(bm, 0u);
}

TEST_F(GfxTest, PathsGoThroughTheCtmAndStrokeToTheirOutline) {
  GcoRef<GfxImpl> g(GfxImplNew());
  Gfx* gfx = GfxImplAsGfx(g.get());
  GfxSetCTM(gfx, NewMatrix(2, 0, 0, 2, 10, 0));
  GfxMoveTo(gfx, 0, 0);
  GfxLineTo(gfx, 10, 0);
  // The path holds device points: x = 10 becomes 10 * 2 + 10 = 30. A later change of CTM does not
  // move them.
  EXPECT_EQ(rec::FormatPath(GfxGetPath(gfx)), "[M10,0 L30,0]");
  GfxSetLineWidth(gfx, 2);
  GfxSetLineCap(gfx, 0);
  // The outline replaces the current path. Half the width, 1, becomes 2 on the device, hence y
  // from -2 to 2, and butt caps leave x at 10 to 30.
  GfxStrokePath(gfx);
  // One butt-capped segment of width 2 in user space: 20 x 4 on the device.
  double box[4];
  PthGetBBox(GfxGetPath(gfx), box);
  EXPECT_NEAR(box[0], 10, 1e-9);
  EXPECT_NEAR(box[1], -2, 1e-9);
  EXPECT_NEAR(box[2], 30, 1e-9);
  EXPECT_NEAR(box[3], 2, 1e-9);
  // Dashed: two pieces, two polygons.
  GfxNewPath(gfx);
  GfxMoveTo(gfx, 0, 0);
  GfxLineTo(gfx, 10, 0);
  // Over the length of 10 the pattern draws 0 to 3 and 5 to 8; the gap after that reaches the end
  // exactly.
  const double dash[2] = {3, 2};
  GfxSetDash(gfx, 2, dash, 0);
  GfxStrokePath(gfx);
  // Each polygon opens with one move, so counting moves counts polygons.
  int moves = 0;
  for (int32_t i = 0; i < PthCount(GfxGetPath(gfx)); ++i)
    moves += PthGetPoint(GfxGetPath(gfx), i, nullptr) == kPthMoveTo;
  EXPECT_EQ(moves, 2);
  // A singular ctm cannot take the path back to user space.
  GfxSetCTM(gfx, NewMatrix(0, 0, 0, 0, 0, 0));
  EXPECT_EQ(geom_test::ErrorOf([&] { GfxStrokePath(gfx); }),
            geom_test::StdCode(kErr_UndefinedResult));
}

TEST_F(GfxTest, TheSlotsWithoutAnOperationAnswerAsTheyShould) {
  GcoRef<GfxImpl> g(GfxImplNew());
  Gfx* gfx = GfxImplAsGfx(g.get());
  EXPECT_EQ(gco::vcall<GfxOp::Op31>(gfx), 1);
  EXPECT_EQ(gco::vcall<GfxOp::Op58>(gfx), 0);
  // The answer depends on the last argument: 3 gives 1 and 2 gives 0.
  EXPECT_EQ(gco::vcall<GfxOp::Op70>(gfx, nullptr, 3u), 1);
  EXPECT_EQ(gco::vcall<GfxOp::Op70>(gfx, nullptr, 2u), 0);
  EXPECT_EQ(gco::vcall<GfxOp::Op72>(gfx), 1);
  // No result is checked; the call only has to return.
  gco::vcall<GfxOp::Op88>(gfx);
  // Gfx itself implements nothing.
  EXPECT_NE(GfxBind()->fgClassFlags & kClassAbstract, 0u);
}

}  // namespace
