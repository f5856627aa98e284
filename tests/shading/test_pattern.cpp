// Tiling and shading patterns as fill colours, setcolor and currentcolor in
// Pattern spaces, execform, the device offers (DV_PATTERN_FILL,
// DV_SHADING), the bounds on the work a pattern may ask for, and pages
// compared with the peer's rasterisation.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "colour/clr.h"
#include "geometry/pth.h"
#include "pattern_trace.h"
#include "shading/pattern.h"

using namespace pattern_trace;

namespace {

// Splits at newlines. The newline that ends the text adds no empty entry, and empty text gives an
// empty vector, so a job that printed nothing compares equal to an empty list.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// A tiling pattern dictionary made current with makepattern under `matrix`.
std::string Tiling(const std::string& entries, const std::string& proc,
                   const std::string& matrix = "matrix") {
  // The matrix is pasted in as PostScript code, so it may be a literal array or an expression that
  // leaves a matrix on the stack, such as "30 matrix rotate". The entries have to supply PaintType
  // and the steps, since those are not added here.
  return "/P << /PatternType 1 /TilingType 1 " + entries + " /PaintProc { " + proc + " } >> " +
         matrix + " makepattern def\n";
}

// Prints the device position of each cell's origin ("x y").
constexpr char kPrintOrigin[] =
    "pop 0 0 transform round cvi exch round cvi 20 string cvs print ( ) print =";

constexpr char kRedBlue[] =
    "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";

// A closed rectangle path filled, as text.
std::string Box(double x0, double y0, double x1, double y1) {
  // std::to_string writes plain decimals with six digits and no exponent. The text ends in fill,
  // so running it paints with the current colour rather than just building a path.
  auto n = [](double v) { return std::to_string(v); };
  return n(x0) + " " + n(y0) + " moveto " + n(x1) + " " + n(y0) + " lineto " + n(x1) + " " +
         n(y1) + " lineto " + n(x0) + " " + n(y1) + " lineto closepath fill";
}

// Nothing is painted outside the box (device units) on a page of 100 x 100.
bool AllInside(const std::vector<Poly>& polys, double x0, double y0, double x1, double y1) {
  // Row 0 of the raster is the top of the page, so y is flipped: row 0 has its centre at y = 99.5.
  // Pixels are judged by their centres, and an unpainted pixel is recognised by being white, so
  // white paint outside the box would go unnoticed.
  const std::vector<uint8_t> px = Rasterise(polys, 100, 100);
  for (int row = 0; row < 100; ++row)
    for (int col = 0; col < 100; ++col) {
      const double x = col + 0.5, y = 100 - row - 0.5;
      if (x > x0 && x < x1 && y > y0 && y < y1) continue;
      for (int k = 0; k < 3; ++k)
        if (px[(size_t(row) * 100 + col) * 3 + k] != 255) return false;
    }
  return true;
}

TEST_F(PatternTraceTest, CellsCoverThePathFromTheFirstOneThatReachesIt) {
  struct Case {
    const char* name;
    std::string entries;
    std::string rect;  // x y w h of the fill
    std::vector<std::string> origins;
  } cases[] = {
      {"bounds 5..25, step 10", "/BBox [0 0 10 10] /XStep 10 /YStep 10", "5 2 20 6",
       {"0 0", "10 0", "20 0"}},
      {"bounds from -15", "/BBox [0 0 10 10] /XStep 10 /YStep 10", "-15 2 10 6",
       {"-20 0", "-10 0"}},
      {"negative steps", "/BBox [0 0 10 10] /XStep -10 /YStep -10", "5 2 20 6",
       {"0 0", "10 0", "20 0"}},
      {"step larger than the cell", "/BBox [0 0 10 10] /XStep 20 /YStep 20", "5 2 40 6",
       {"0 0", "20 0", "40 0"}},
      // Cells 10 wide every 5: the cell at 0 reaches into the path too.
      {"step smaller than the cell", "/BBox [0 0 10 10] /XStep 5 /YStep 10", "5 2 20 6",
       {"0 0", "5 0", "10 0", "15 0", "20 0"}},
      {"two rows", "/BBox [0 0 10 10] /XStep 10 /YStep 10", "2 5 6 10",
       {"0 0", "0 10"}},
      {"no BBox", "/XStep 10 /YStep 10", "5 2 20 6", {"0 0", "10 0", "20 0"}},
  };
  // The first cell comes from rounding down: bounds starting at -15 with step 10 give -1.5, so
  // cell -2 at -20. Rounding toward zero would start at -10 and leave -15..-10 bare. Cells that
  // merely touch the path are not run: with step 5 the cell at -5 ends exactly at 5, where the
  // path begins, and the one at 25 begins where it ends.
  for (const Case& c : cases) {
    const job_test::Job job = Trace(kPolygons, Tiling("/PaintType 1 " + c.entries, kPrintOrigin) +
                                                   "P setpattern " + c.rect + " rectfill\n");
    EXPECT_EQ(job.result, 0) << c.name << job.out;
    // The PaintProc prints its transformed origin on every run, so the output holds the cells in
    // painting order. The comparison therefore fixes the order and rules out repeated cells as
    // well as missing ones.
    EXPECT_EQ(Lines(job.out), c.origins) << c.name;
  }
}

TEST_F(PatternTraceTest, TheTilingTypesPlaceCellsAlike) {
  std::vector<std::string> first;
  for (int type = 1; type <= 3; ++type) {
    const std::string dict = "/P << /PatternType 1 /PaintType 1 /TilingType " +
                             std::to_string(type) +
                             " /BBox [0 0 10 10] /XStep 12.5 /YStep 7.25 /PaintProc { " +
                             kPrintOrigin + " } >> matrix makepattern def\n";
    const job_test::Job job = Trace(kPolygons, dict + "P setpattern 3 3 40 20 rectfill\n");
    ASSERT_EQ(job.result, 0) << job.out;
    // The output of type 1 serves as the reference for the other two types.
    if (type == 1) first = Lines(job.out);
    EXPECT_EQ(Lines(job.out), first) << "TilingType " << type;
  }
  // The count keeps three equally empty outputs from passing. In x the path spans 3..43, reached
  // by the cells at 0, 12.5, 25 and 37.5. In y it spans 3..23, reached by those at 0, 7.25, 14.5
  // and 21.75, while the one at -7.25 ends at 2.75. That makes 4 * 4 = 16.
  EXPECT_EQ(first.size(), 16u);
}

TEST_F(PatternTraceTest, UncolouredCellsTakeTheBaseColourAndColouredOnesTheirOwn) {
  const std::string cell = "pop 1 1 8 8 rectfill";
  // Uncoloured: red, whatever the graphics state's colour was.
  job_test::Job job = Trace(kPolygons, Tiling("/PaintType 2 /BBox [0 0 10 10] /XStep 10 /YStep 10",
                                              cell) +
                                           "0 1 0 setrgbcolor [/Pattern /DeviceRGB] setcolorspace"
                                           " 1 0 0 P setcolor 0 0 30 30 rectfill\n");
  ASSERT_EQ(job.result, 0) << job.out;
  // A square of 30 units with steps of 10 needs 3 * 3 cells, and each paints a single rectangle
  // that lies within its BBox.
  ASSERT_EQ(S().polys.size(), 9u);
  for (const Poly& p : S().polys) EXPECT_EQ((std::vector<int>{p.rgb[0], p.rgb[1], p.rgb[2]}),
                                            (std::vector<int>{255, 0, 0}));
  // Coloured: the PaintProc's blue; the base colour's values do not count.
  job = Trace(kPolygons, Tiling("/PaintType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10",
                                "pop 0 0 1 setrgbcolor 1 1 8 8 rectfill") +
                             "[/Pattern /DeviceRGB] setcolorspace 1 0 0 P setcolor"
                             " 0 0 30 30 rectfill count =\n");
  ASSERT_EQ(job.result, 0) << job.out;
  ASSERT_EQ(S().polys.size(), 9u);
  // Blue distinguishes the PaintProc's own colour from the base colour 1 0 0, whose blue component
  // is zero.
  for (const Poly& p : S().polys) EXPECT_EQ(p.rgb[2], 255);
  // Setting a coloured pattern takes just the pattern off the operand stack, so the operands 1 0 0
  // below it are still counted afterwards.
  EXPECT_EQ(Lines(job.out), std::vector<std::string>{"3"});  // the three values stay
}

TEST_F(PatternTraceTest, CellsAreClippedToThePathAndToTheirBBox) {
  // Each cell paints far beyond its BBox; only the BBox inside the path shows.
  const job_test::Job job = Trace(
      kPolygons, Tiling("/PaintType 1 /BBox [0 0 5 5] /XStep 10 /YStep 10",
                        "pop 1 0 0 setrgbcolor -50 -50 100 100 rectfill") +
                     "P setpattern 0 0 moveto 30 0 lineto 30 30 lineto closepath fill\n");
  ASSERT_EQ(job.result, 0) << job.out;
  EXPECT_TRUE(AllInside(S().polys, 0, 0, 30, 30));
  const std::vector<uint8_t> px = Rasterise(S().polys, 100, 100);
  // Green tells red from white, as both have full red. The y coordinate counts upward from the
  // bottom of the page, so it is turned into a row from the top.
  auto red = [&](int x, int y) { return px[(size_t(100 - 1 - y) * 100 + x) * 3 + 1] == 0; };
  EXPECT_TRUE(red(22, 2));    // inside the triangle, inside the cell at 20 0
  EXPECT_FALSE(red(27, 2));   // between two cells' BBoxes
  EXPECT_FALSE(red(4, 20));   // inside a BBox, outside the triangle
}

TEST_F(PatternTraceTest, StrokesAndImageMasksInAPatternColourPaintTheirArea) {
  const std::string pattern = Tiling("/PaintType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10",
                                     "pop 1 0 0 setrgbcolor -5 -5 20 20 rectfill");
  // A wide stroke becomes its outline, filled with the pattern.
  job_test::Job job = Trace(kPolygons, pattern + "P setpattern 20 setlinewidth 10 50 moveto"
                                                 " 90 50 lineto stroke\n");
  ASSERT_EQ(job.result, 0) << job.err;
  // The stroke covers 80 by 20 units, which takes 8 * 2 cells of 10 units; the check asks merely
  // for more than a handful of polygons. Its vertical limits are 50 plus and minus half the line
  // width of 20, and the default butt caps add nothing beyond x = 10 and x = 90.
  EXPECT_GT(S().polys.size(), 5u);
  EXPECT_TRUE(AllInside(S().polys, 10, 40, 90, 60));
  // An image mask: the pattern fills the mask's set samples only (rows of
  // the left half of an 80-point square).
  job = Trace(kPolygons, pattern + "P setpattern 80 80 scale 8 8 true [8 0 0 8 0 0]"
                                   " {<f0f0f0f0f0f0f0f0>} imagemask\n");
  ASSERT_EQ(job.result, 0) << job.err;
  EXPECT_GT(S().polys.size(), 3u);
  // Each row byte f0 sets the first four of its eight samples, so the paint has to end at 4/8 of
  // 80 = 40 in x, while it may use the full height.
  EXPECT_TRUE(AllInside(S().polys, 0, 0, 40, 80));
}

TEST_F(PatternTraceTest, TextInPatternColoursIsFilledThroughItsOutlines) {
  const std::string program =
      Tiling("/PaintType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10",
             "pop 1 0 0 setrgbcolor 0 0 5 5 rectfill") +
      "/Q << /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0]"
      " /Function " + std::string(kRedBlue) + " >> >> matrix makepattern def\n"
      "/Helvetica findfont 40 scalefont setfont\n"
      "P setpattern 10 10 moveto (HI) show Q setpattern 10 60 moveto (HI) show\n"
      "10 60 moveto (HI) false charpath flattenpath pathbbox 4 { cvi = } repeat\n";
  const job_test::Job job = Trace(kPolygons, program);
  // Only an error that names the font lookup skips the test. A job that fails for another reason
  // goes on to the assertion on its result.
  if (job.err.find("findfont") != std::string::npos ||
      job.err.find("findresource") != std::string::npos)
    GTEST_SKIP() << "no fonts: " << job.err;
  ASSERT_EQ(job.result, 0) << job.err;
  // The four values left by pathbbox are printed from the top of the stack down, hence the
  // reversed order.
  const std::vector<std::string> box = Lines(job.out);  // y1 x1 y0 x0
  ASSERT_EQ(box.size(), 4u);
  std::vector<Poly> tiled, shaded;
  // The job paints both lines of text into one list, so the polygons are sorted by their shading
  // flag to check each pattern against its own line.
  for (const Poly& p : S().polys) (p.shading ? shaded : tiled).push_back(p);
  EXPECT_GT(tiled.size(), 3u);
  EXPECT_GT(shaded.size(), 3u);
  // Each colour paints only its own line of text, and inside the glyphs' box.
  EXPECT_TRUE(AllInside(tiled, 0, 0, 100, 55));
  // cvi drops the fraction of each bound, so the box may be up to a unit too narrow and is widened
  // by one on every side.
  EXPECT_TRUE(AllInside(shaded, std::stoi(box[3]) - 1, std::stoi(box[2]) - 1,
                        std::stoi(box[1]) + 1, std::stoi(box[0]) + 1));
}

TEST_F(PatternTraceTest, AFillLeavesTheStacksAndTheStateAsTheyWere) {
  // The PaintProc deliberately leaves disorder behind: three operands, an open dictionary, an open
  // gsave and a changed line width. The save level is stored in L before the fill, so the last
  // comparison shows whether the fill left a save outstanding.
  const job_test::Job job = Trace(
      kPolygons, Tiling("/PaintType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10",
                        "pop 1 2 3 5 dict begin /x 1 def gsave 2 setlinewidth 0 0 5 5 rectfill") +
                     "7 setlinewidth vmstatus pop pop /L exch def P setpattern " +
                     Box(0, 0, 30, 30) +
                     " count = countdictstack = currentlinewidth = vmstatus pop pop L eq =\n");
  ASSERT_EQ(job.result, 0) << job.out;
  // No operands remain, the dictionary stack is back to its three permanent dictionaries, the line
  // width is the 7 set outside the pattern, and the save level is unchanged.
  EXPECT_EQ(Lines(job.out), (std::vector<std::string>{"0", "3", "7.0", "true"}));
}

TEST_F(PatternTraceTest, AnErrorInAPaintProcLeavesLevelsStacksAndFlags) {
  const std::string program =
      Tiling("/PaintType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10",
             "pop 5 dict begin gsave save pop 0 0 5 5 rectfill 1 0 div") +
      "7 setlinewidth vmstatus pop pop /L exch def P setpattern\n"
      "{ " + Box(0, 0, 30, 30) + " } stopped = $error /errorname get =\n"
      "count = countdictstack = currentlinewidth = vmstatus pop pop L eq =\n"
      // The next fill runs as any other.
      "0 setgray 0 0 10 10 rectfill (done) =\n";
  // Here the PaintProc fails with a dictionary, a gsave and a save of its own still open, so the
  // error path has to undo more than a normal return does. The division by zero must still reach
  // the outer stopped under its own name, undefinedresult, rather than be replaced by an error
  // from the cleanup.
  const job_test::Job job = Trace(kPolygons, program);
  ASSERT_EQ(job.result, 0) << job.out;
  EXPECT_EQ(Lines(job.out), (std::vector<std::string>{"true", "undefinedresult", "0", "3", "7.0",
                                                      "true", "done"}));
}

TEST_F(PatternTraceTest, APaintProcThatPaintsItsOwnPatternIsBounded) {
  const std::string program =
      Tiling("/PaintType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10",
             "pop P setpattern 0 0 10 10 rectfill") +
      "7 setlinewidth vmstatus pop pop /L exch def P setpattern\n"
      "{ " + Box(0, 0, 10, 10) + " } stopped = $error /errorname get =\n"
      "count = countdictstack = currentlinewidth = vmstatus pop pop L eq =\n";
  // Each run of the PaintProc fills with the pattern again, which would nest without end. A
  // limitcheck has to stop it, and every level entered up to then must unwind, or the line width
  // and the save level would differ from their values before the fill.
  const job_test::Job job = Trace(kPolygons, program);
  ASSERT_EQ(job.result, 0) << job.out;
  EXPECT_EQ(Lines(job.out),
            (std::vector<std::string>{"true", "limitcheck", "0", "3", "7.0", "true"}));
}

TEST_F(PatternTraceTest, TheCellCountIsBoundedWithoutOverflow) {
  struct Case {
    const char* steps;
    const char* rect;
  } cases[] = {
      {"/XStep 0.001 /YStep 0.001", "0 0 1000 1000"},  // 10^12 cells
      {"/XStep 1e-30 /YStep 1e-30", "0 0 10 10"},      // counts past every integer
      {"/XStep 1 /YStep 1", "-1e7 -1e7 1e7 1e7"},      // large bounds
  };
  // The second case needs 10 / 1e-30 = 1e31 cells along each axis, beyond the range of a 64-bit
  // integer, so the limit has to be applied before the count becomes an integer. The third has 2e7
  // cells along each axis, 4e14 in all.
  for (const Case& c : cases) {
    const job_test::Job job =
        Trace(kPolygons, "/Box { /y1 exch def /x1 exch def /y0 exch def /x0 exch def x0 y0 moveto x1 y0"
                         " lineto x1 y1 lineto x0 y1 lineto closepath fill } def\n" +
                             Tiling(std::string("/PaintType 1 /BBox [0 0 1 1] ") + c.steps, "pop") +
                             "P setpattern { " + c.rect +
                             " Box } stopped = $error /errorname get = count =\n");
    ASSERT_EQ(job.result, 0) << c.steps << job.out;
    // The final 0 shows that the four coordinates were consumed and that the failed fill left
    // nothing on the operand stack.
    EXPECT_EQ(Lines(job.out), (std::vector<std::string>{"true", "limitcheck", "0"})) << c.steps;
  }
}

// A Pattern colour kept in a gstate object made before a save outlives the
// pattern dictionary that the restore frees: it then paints nothing (and
// reads no freed memory).
TEST_F(PatternTraceTest, APatternWhoseDictionaryARestoreFreedPaintsNothing) {
  // G and H exist before the save, so the restore keeps them, while P and Q are made after it and
  // go. No fill uses P before the restore, so a printed "cell" could come only from the fill made
  // with G afterwards.
  const std::string program =
      "/G gstate def /H gstate def save\n" +
      Tiling("/PaintType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10",
             "pop (cell) = 0 0 5 5 rectfill") +
      "P setpattern G currentgstate pop\n"
      "/Q << /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 10 0]"
      " /Function " + std::string(kRedBlue) + " >> >> matrix makepattern def\n"
      "Q setpattern H currentgstate pop\n"
      "0 0 10 10 rectfill restore\n"
      "G setgstate 0 0 10 10 rectfill H setgstate 0 0 10 10 rectfill (ok) =\n";
  const job_test::Job job = Trace(kPolygons, program);
  ASSERT_EQ(job.result, 0) << job.err;
  EXPECT_EQ(Lines(job.out), std::vector<std::string>{"ok"});  // no cell after the restore
  for (const Poly& p : S().polys) EXPECT_TRUE(p.shading);     // the one fill before it
}

TEST_F(PatternTraceTest, InstallingAPatternChecksItsDictionary) {
  struct Case {
    std::string setup;
    const char* error;
  } cases[] = {
      {"<< /PaintType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1 /PaintProc {} >> matrix makepattern",
       "undefined"},  // no PatternType
      {"<< /PatternType 3 >> matrix makepattern", "rangecheck"},
      {"<< /PatternType 1 /PaintType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1 /PaintProc {} >>",
       "undefined"},  // not made by makepattern: no Implementation
      {"<< /PatternType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1 /PaintProc {} >> matrix makepattern",
       "undefined"},  // no PaintType
      {"<< /PatternType 1 /PaintType 3 /BBox [0 0 1 1] /XStep 1 /YStep 1 /PaintProc {} >>"
       " matrix makepattern",
       "rangecheck"},
      {"<< /PatternType 1 /PaintType 1 /BBox [0 0 1 1] /XStep 0 /YStep 1 /PaintProc {} >>"
       " matrix makepattern",
       "rangecheck"},
      {"<< /PatternType 1 /PaintType 1 /BBox [0 0 1] /XStep 1 /YStep 1 /PaintProc {} >>"
       " matrix makepattern",
       "rangecheck"},
      {"<< /PatternType 1 /PaintType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1 >> matrix makepattern",
       "undefined"},
      {"<< /PatternType 1 /PaintType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1 /PaintProc 5 >>"
       " matrix makepattern",
       "typecheck"},
      {"<< /PatternType 2 >> matrix makepattern", "undefined"},
      {"<< /PatternType 2 /Shading 5 >> matrix makepattern", "typecheck"},
      {"<< /PatternType 2 /Shading << /ShadingType 2 >> >> matrix makepattern", "unregistered"},
  };
  for (const Case& c : cases) {
    // makepattern runs outside the stopped context, so an error there would end the job instead of
    // being reported as true. Each listed error must therefore come from setcolor, which shows
    // that the dictionary is checked when it is installed.
    const job_test::Job job =
        Trace(kPolygons, "/Pattern setcolorspace " + c.setup +
                             " /X exch def { X setcolor } stopped = $error /errorname get =\n");
    ASSERT_EQ(job.result, 0) << c.setup << job.out;
    EXPECT_EQ(Lines(job.out), (std::vector<std::string>{"true", c.error})) << c.setup;
  }
}

TEST_F(PatternTraceTest, SetcolorAndCurrentcolorInPatternSpaces) {
  const std::string program =
      Tiling("/PaintType 2 /BBox [0 0 1 1] /XStep 1 /YStep 1", "pop") +
      "[/Pattern /DeviceRGB] setcolorspace\n"
      // A non-dictionary is a typecheck and leaves the colour.
      "{ 1 setcolor } stopped = $error /errorname get = clear\n"
      "0.5 0.25 1 P setcolor currentcolor P eq = = = =\n"
      // setpattern keeps a Pattern space that is current.
      "0 1 0 P setpattern currentcolorspace dup 0 get = 1 get =\n"
      // Too few components for an uncoloured pattern: the colour stays.
      "clear { P setcolor } stopped = clear currentcolor pop = = =\n"
      // A coloured setpattern from a device space puts it under a Pattern space.
      "/DeviceGray setcolorspace " +
      Tiling("/PaintType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1", "pop") +
      "P setpattern currentcolorspace 0 get = currentcolor P eq =\n";
  // Values are printed from the top of the stack down: the equality test comes first, then the
  // components 1.0, 0.25 and 0.5 in reverse. After the failed setcolor, currentcolor must still
  // give 0 1 0, the base colour of the last setpattern that succeeded.
  const job_test::Job job = Trace(kPolygons, program);
  ASSERT_EQ(job.result, 0) << job.out;
  EXPECT_EQ(Lines(job.out),
            (std::vector<std::string>{"true", "typecheck", "true", "1.0", "0.25", "0.5", "Pattern",
                                      "DeviceRGB", "true", "0.0", "1.0", "0.0", "Pattern",
                                      "true"}));
}

TEST_F(PatternTraceTest, ADeviceThatTakesPatternFillsIsOfferedTheFillWhole) {
  const std::string program = Tiling("/PaintType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10",
                                     "pop 1 0 0 setrgbcolor 0 0 5 5 rectfill") +
                              "P setpattern 0 0 30 30 rectfill\n";
  job_test::Job job = Trace(kNative, program);
  ASSERT_EQ(job.result, 0) << job.out;
  EXPECT_EQ(Count(DV_PATTERN_FILL), 1);
  EXPECT_EQ(Count(DV_POLYGON), 0);  // the device painted it
  // Refused: the pattern paints itself, cell by cell.
  job = Trace(kNative, program, {{DV_PATTERN_FILL, 1}});
  ASSERT_EQ(job.result, 0) << job.out;
  // The refused fill is offered once and not again for its cells, which paint with an ordinary
  // colour. The 30 unit square then takes 3 * 3 = 9 polygons.
  EXPECT_EQ(Count(DV_PATTERN_FILL), 1);
  EXPECT_EQ(Count(DV_POLYGON), 9);
}

TEST_F(PatternTraceTest, ADeviceTakingAPatternFillReadsTheTileAndMayPaintCellsUnclipped) {
  // Pattern matrix: rotation by 90 degrees and a translation.
  const std::string program =
      Tiling("/PaintType 2 /BBox [0 0 4 2] /XStep 5 /YStep 3", "pop (cell) = 0 0 4 2 rectfill",
             "[0 1 -1 0 50 60]") +
      "[/Pattern /DeviceRGB] setcolorspace 1 0 0 P setcolor 0 0 40 40 rectfill\n";
  // Filled in by the callback while the job runs. The starting values of tile and unclippedCells
  // show afterwards if the callback never got that far.
  PsTileInfo info{};
  void* tile = nullptr;
  int unclippedCells = -1;
  auto onCall = [&](int32_t op, void* record) {
    if (op != DV_PATTERN_FILL) return;
    auto* r = static_cast<DevPatternFillRecord*>(record);
    ClrPat* p = SafeCast<ClrPat>(r->pattern);
    // This assertion leaves the callback alone, not the test; the later check that tile is set
    // then reports the failure.
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(ClrPatGetPaintType(p), 2);
    tile = ClrPatGetTileInfo(p, &info);
    // The device has the cells of a one-unit square painted, unclipped.
    GcoRef<Pth> square(PthNew());
    PthAddRect(square.get(), 0, 0, 1, 1);
    // The polygons of the whole job gather in one list, so the count is taken before the call to
    // find those that this call adds.
    const size_t before = S().polys.size();
    EXPECT_EQ(ClrPatFillPathUnclipped(p, square.get(), 0), 1);
    unclippedCells = int(S().polys.size() - before);
  };
  const job_test::Job job = Trace(kNative, program, {}, onCall);
  ASSERT_EQ(job.result, 0) << job.err;
  ASSERT_NE(tile, nullptr);
  EXPECT_EQ(info.pattern, tile);
  EXPECT_EQ(info.paintType, 2u);
  EXPECT_DOUBLE_EQ(info.bboxOrigin[0], 0);
  EXPECT_DOUBLE_EQ(info.bboxCorner[0], 4);  // the pattern matrix of the colour is the identity
  EXPECT_DOUBLE_EQ(info.step[1], 3);
  // The pattern space's linear part against the default matrix (72 dpi, y up).
  EXPECT_NEAR(info.matrix[0], 0, 1e-6);
  EXPECT_NEAR(info.matrix[1], 1, 1e-6);
  EXPECT_NEAR(info.matrix[2], -1, 1e-6);
  EXPECT_NEAR(info.origin[0], 50, 1e-4);
  EXPECT_NEAR(info.origin[1], 60, 1e-4);
  // Unclipped cells run in the default space without translation; the
  // PaintProc ran for them only (the device took the fill itself).
  EXPECT_GT(unclippedCells, 0);
  // Each run prints one line and fills one rectangle, so lines and added polygons must agree. If
  // the accepted fill had also been painted cell by cell, there would be more lines than polygons
  // counted in the callback.
  EXPECT_EQ(Lines(job.out).size(), size_t(unclippedCells));
  EXPECT_EQ(Count(DV_PATTERN_FILL), 1);
}

TEST_F(PatternTraceTest, AShadingPatternFillsOnlyThePathAndTheClip) {
  const std::string program =
      "/P << /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB"
      " /Coords [0 0 100 0] /Extend [true true] /Function " + std::string(kRedBlue) +
      " >> >> matrix makepattern def\n"
      "0 0 60 100 rectclip P setpattern 20 20 moveto 80 20 lineto 80 70 lineto 20 70 lineto"
      " closepath fill count =\n";
  job_test::Job job = Trace(kPolygons, program);
  ASSERT_EQ(job.result, 0) << job.out;
  EXPECT_EQ(Lines(job.out), std::vector<std::string>{"0"});
  ASSERT_GT(S().polys.size(), 5u);
  // The path reaches from 20 to 80 in x and the clip ends at 60, so their intersection is 20..60
  // by 20..70.
  EXPECT_TRUE(AllInside(S().polys, 20, 20, 60, 70));
  for (const Poly& p : S().polys) EXPECT_TRUE(p.shading);
  // The colour follows the axis: red at the left of the path, bluer to the right.
  const std::vector<uint8_t> px = Rasterise(S().polys, 100, 100);
  auto at = [&](int x, int y, int k) { return int(px[(size_t(99 - y) * 100 + x) * 3 + k]); };
  // The centre of pixel 21 is at 21.5, which is 0.215 along the axis and leaves about 0.79 of red;
  // pixel 58 likewise gives about 0.58 of blue. The margin of 8 levels is about 0.031, a little
  // over 1/36.
  EXPECT_NEAR(at(21, 40, 0), 255 * 0.79, 8);
  EXPECT_NEAR(at(58, 40, 2), 255 * 0.58, 8);
  EXPECT_EQ(at(70, 40, 0), 255);  // outside the clip: white
  EXPECT_EQ(at(70, 40, 1), 255);
  // A device that takes axial shadings is offered the fill with its path.
  job = Trace(kNative, program);
  ASSERT_EQ(job.result, 0) << job.out;
  EXPECT_EQ(Count(DV_POLYGON), 0);
  ASSERT_EQ(S().shadingPoints.size(), 1u);
  // The four corners of the path must come with the offer, unlike the bare shfill in the next
  // test, which reports no points.
  EXPECT_GT(S().shadingPoints[0], 3);
}

TEST_F(PatternTraceTest, ShfillIsOfferedToADeviceThatTakesTheType) {
  const std::string program = "0 0 100 100 rectclip << /ShadingType 2 /ColorSpace /DeviceRGB"
                              " /Coords [0 0 100 0] /Function " + std::string(kRedBlue) +
                              " >> shfill\n";
  job_test::Job job = Trace(kNative, program);
  ASSERT_EQ(job.result, 0) << job.out;
  ASSERT_EQ(S().shadingPoints.size(), 1u);
  EXPECT_EQ(S().shadingPoints[0], 0);  // the clip bounds it, no path
  EXPECT_EQ(Count(DV_POLYGON), 0);
  // Declined, the interpreter paints it.
  job = Trace(kNative, program, {{DV_SHADING, 1}});
  ASSERT_EQ(job.result, 0) << job.out;
  // The offer is counted even though it is declined, and the polygons show that the painting then
  // went on without the device's help.
  EXPECT_EQ(Count(DV_SHADING), 1);
  EXPECT_GT(Count(DV_POLYGON), 10);
  // A device without the type is not asked.
  job = Trace(std::string(kNative) + "shading_types 0x7D\n", program);
  // A count of 0, rather than the 1 of a declined offer, shows that the device was never asked.
  EXPECT_EQ(Count(DV_SHADING), 0);
  EXPECT_GT(Count(DV_POLYGON), 10);
}

TEST_F(PatternTraceTest, ExecformPaintsTheFormEachTimeInsideItsBBox) {
  const std::string program =
      "/F << /FormType 1 /BBox [0 0 10 10] /Matrix [2 0 0 2 0 0]"
      " /PaintProc { pop 1 0 0 setrgbcolor -5 -5 40 40 rectfill /runs runs 1 add def } >> def\n"
      "/runs 0 def F execform 50 0 translate F execform runs = count =\n"
      "{ << /BBox [0 0 1 1] /PaintProc { pop } >> execform } stopped = $error /errorname get =\n";
  // The form matrix doubles its space, so the BBox of 10 units covers 20 on the page, and after
  // the translation it covers 50..70. The PaintProc fills beyond the BBox on every side to test
  // the clip. The last form has no FormType and no Matrix, hence the undefined.
  const job_test::Job job = Trace(kPolygons, program);
  ASSERT_EQ(job.result, 0) << job.out;
  EXPECT_EQ(Lines(job.out), (std::vector<std::string>{"2", "0", "true", "undefined"}));
  // The PaintProc fills one rectangle per run, so the first polygon belongs to the first execform
  // and the second to the translated one.
  ASSERT_EQ(S().polys.size(), 2u);
  EXPECT_TRUE(AllInside({S().polys[0]}, 0, 0, 20, 20));
  EXPECT_TRUE(AllInside({S().polys[1]}, 50, 0, 70, 20));
}

// ----- against the peer's rasterisation -----------------------------------------------------------

class PatternPeerTest : public PatternTraceTest {
 protected:
  // A page of 100 x 100 points at three times 72 dpi, so that device units
  // (integers) are fine enough for small cells.
  static constexpr int kDpi = 216, kSize = 300;
  // Paints the program here and with the peer at the same resolution, where 100 points * 216 / 72
  // = 300 pixels a side. A skip or a failed assertion returns just from this helper, so callers
  // should do nothing after it.
  void Compare(const std::string& program, double maxMean, double maxFar) {
    const std::vector<uint8_t> peer = PeerPixels(program, kSize, kSize, kDpi);
    if (peer.empty()) GTEST_SKIP() << "no peer";
    const job_test::Job job = Trace(PolygonsAt(kDpi), program);
    ASSERT_EQ(job.result, 0) << job.out;
    // The namespace is spelled out because this member function hides the free function of the
    // same name.
    const Difference d = pattern_trace::Compare(Rasterise(S().polys, kSize, kSize), peer);
    // Both measures are recorded before they are checked, so a passing run also shows how near it
    // is to its limits.
    RecordProperty("mean", std::to_string(d.mean));
    RecordProperty("far", std::to_string(d.far));
    EXPECT_LE(d.mean, maxMean) << program;
    EXPECT_LE(d.far, maxFar) << program;
  }
};

TEST_F(PatternPeerTest, OverlappingCellsUnderARotatedPatternMatrix) {
  // Cells of 12 units every 9 overlap by 3, and the blue square of one cell meets the red square
  // of its diagonal neighbour. The painting order is therefore visible in the pixels, not just the
  // placement.
  Compare(Tiling("/PaintType 1 /BBox [0 0 12 12] /XStep 9 /YStep 9",
                 "pop 1 0 0 setrgbcolor 0 0 6 6 rectfill 0 0 1 setrgbcolor 6 6 6 6 rectfill",
                 "30 matrix rotate") +
              "P setpattern 10 10 moveto 90 20 lineto 60 90 lineto closepath fill",
          8.0, 0.06);
}

TEST_F(PatternPeerTest, SpacedUncolouredCellsScaledAndRotated) {
  // The steps of 7 and 5 exceed the cell of 4, leaving gaps of 3 and 1 units before the matrix
  // scales and turns them. The PaintProc sets no colour, so the green has to come from the
  // operands of setcolor.
  Compare(Tiling("/PaintType 2 /BBox [0 0 4 4] /XStep 7 /YStep 5",
                 "pop 0 0 moveto 4 0 lineto 2 4 lineto closepath fill",
                 "[1.5 0.5 -0.5 1.5 3 2]") +
              "[/Pattern /DeviceRGB] setcolorspace 0 0.5 0 P setcolor 5 5 90 90 rectfill",
          12.0, 0.06);
}

TEST_F(PatternPeerTest, ARadialShadingPatternInACircle) {
  // The shading has no Extend, so it paints nothing beyond its outer circle of radius 45. The
  // filled circle has the same centre and radius 40, so it lies wholly in the painted part.
  Compare("/P << /PatternType 2 /Shading << /ShadingType 3 /ColorSpace /DeviceRGB"
          " /Coords [40 40 0 50 50 45] /Function " + std::string(kRedBlue) +
          " >> >> matrix makepattern def P setpattern 50 50 40 0 360 arc fill",
          3.0, 0.05);
}

}  // namespace

// ----- documents of Debian tools ----------------------------------------------------------------

namespace {

using testing_support::HaveTool;
using testing_support::ReadText;
using testing_support::Shell;
using testing_support::TempDir;

// The system's Python with the module, or false.
bool HavePythonModule(const char* module) {
  // Asks the interpreter that later runs the scripts, by its full path, since another Python on
  // the search path might have different modules. The name goes unquoted into the command, so it
  // must be a plain module name.
  return Shell(std::string("/usr/bin/python3 -c 'import ") + module + "' >/dev/null 2>&1") == 0;
}

// Draws linear and radial gradients, a reflected gradient used for a stroke, and a small image
// repeated as a fill, so that the document holds both shading and tiling patterns.
constexpr char kCairoScript[] = R"PY(
import cairo, sys
s = cairo.PSSurface(sys.argv[1], 200, 200)
s.restrict_to_level(cairo.PS_LEVEL_3)
c = cairo.Context(s)
g = cairo.LinearGradient(0, 0, 200, 0)
g.add_color_stop_rgb(0, 1, 0, 0); g.add_color_stop_rgb(0.5, 0, 1, 0); g.add_color_stop_rgb(1, 0, 0, 1)
c.rectangle(10, 10, 180, 80); c.set_source(g); c.fill()
r = cairo.RadialGradient(100, 150, 5, 100, 150, 45)
r.add_color_stop_rgb(0, 1, 1, 0); r.add_color_stop_rgb(1, 0, 0.5, 1)
c.arc(100, 150, 45, 0, 6.2832); c.set_source(r); c.fill()
g2 = cairo.LinearGradient(0, 100, 0, 200)
g2.add_color_stop_rgb(0, 0, 0, 0); g2.add_color_stop_rgb(1, 1, 1, 1); g2.set_extend(cairo.EXTEND_REFLECT)
c.set_line_width(8); c.move_to(10, 190); c.line_to(190, 110); c.set_source(g2); c.stroke()
img = cairo.ImageSurface(cairo.FORMAT_RGB24, 4, 4)
ic = cairo.Context(img); ic.set_source_rgb(1, 0, 1); ic.rectangle(0, 0, 2, 2); ic.fill()
p = cairo.SurfacePattern(img); p.set_extend(cairo.EXTEND_REPEAT)
c.rectangle(150, 10, 40, 40); c.set_source(p); c.fill()
s.show_page(); s.finish()
)PY";

// Writes two documents: the first argument gets an image under hatched bars with the axes off, the
// second a plot with a title and axis labels, which brings text into the page.
constexpr char kMatplotlibScript[] = R"PY(
import sys, matplotlib
matplotlib.use("ps")
import matplotlib.pyplot as plt, numpy as np
fig, ax = plt.subplots(figsize=(3, 3))
ax.imshow(np.outer(np.linspace(0, 1, 64), np.linspace(0, 1, 64)), cmap="viridis", extent=(0, 1, 0, 1))
ax.bar([0.2, 0.6], [0.5, 0.8], width=0.2, hatch="//", fill=False)
ax.axis("off")
fig.savefig(sys.argv[1])
fig, ax = plt.subplots(figsize=(3, 3))
ax.plot([0, 1], [0, 1]); ax.set_title("Gradient")
fig.savefig(sys.argv[2])
)PY";

class DocumentTest : public PatternTraceTest {
 protected:
  // Runs the document, text included, to its end on both profiles.
  void RunDocument(const std::string& path) {
    // An unreadable or empty document would run without error and prove nothing, so it is refused
    // first.
    const std::string text = ReadText(path);
    ASSERT_FALSE(text.empty()) << path;
    for (const char* profile : {kPolygons, kNative}) {
      const job_test::Job job = Trace(profile, text);
      EXPECT_EQ(job.result, 0) << path << "\n" << job.err;
      // Anything written to the error stream fails the document, even if the job itself ends with
      // success.
      EXPECT_EQ(job.err, "") << path;
      // The four kinds of call are added up because a device that takes patterns, shadings or
      // images whole may get no polygons for them. The check asks merely that something was
      // painted.
      EXPECT_GT(Count(DV_POLYGON) + Count(DV_PATTERN_FILL) + Count(DV_SHADING) + Count(DV_IMAGE_BEGIN),
                0)
          << path;
    }
  }
};

TEST_F(DocumentTest, CairoGradientsAndSurfacePatterns) {
  if (!HavePythonModule("cairo")) GTEST_SKIP() << "no python3-cairo";
  TempDir dir("pattern-docs");
  const std::string script = dir.Add("doc.py", kCairoScript), out = dir / "cairo.ps";
  ASSERT_EQ(Shell("/usr/bin/python3 " + script + " " + out), 0);
  const std::string text = ReadText(out);
  // These checks make sure that the generated document really uses the patterns under test; a
  // document drawn some other way would pass the run without exercising them.
  ASSERT_NE(text.find("/PatternType 2"), std::string::npos);  // a shading pattern ...
  ASSERT_NE(text.find("/PatternType 1"), std::string::npos);  // ... and a tiling one
  RunDocument(out);
  // The interpreter's own painting of the gradients: many shading fills.
  Trace(kPolygons, text);
  int shaded = 0;
  // RunDocument finishes with the native profile, so the trace just above starts afresh with
  // polygons; each shading polygon adds one to the sum.
  for (const Poly& p : S().polys) shaded += p.shading;
  EXPECT_GT(shaded, 100);
}

TEST_F(DocumentTest, MatplotlibImagesGradientsAndHatches) {
  if (!HavePythonModule("matplotlib")) GTEST_SKIP() << "no python3-matplotlib";
  TempDir dir("pattern-docs");
  const std::string script = dir.Add("doc.py", kMatplotlibScript), plain = dir / "plain.ps",
                    titled = dir / "titled.ps";
  ASSERT_EQ(Shell("/usr/bin/python3 " + script + " " + plain + " " + titled), 0);
  // Without this check, a document whose hatches were drawn as plain lines would still pass, and
  // tiling would go untested.
  ASSERT_NE(ReadText(plain).find("/PatternType 1"), std::string::npos);  // the hatches
  RunDocument(plain);
  RunDocument(titled);
}

TEST_F(DocumentTest, GnuplotPm3dSurfaces) {
  if (!HaveTool("gnuplot")) GTEST_SKIP() << "no gnuplot";
  TempDir dir("pattern-docs");
  const std::string out = dir / "pm3d.ps";
  // The whole gnuplot program stands in single quotes for the shell, which leaves double quotes
  // free for the file name. A temporary path containing a single quote would end the argument
  // early.
  ASSERT_EQ(Shell("gnuplot -e 'set terminal postscript color; set output \"" + out +
                  "\"; set pm3d; unset surface; set isosamples 20; unset key; splot x*y'"
                  " >/dev/null 2>&1"),
            0);
  RunDocument(out);
}

}  // namespace
