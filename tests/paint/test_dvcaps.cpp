// The capability file: its reader, the shipped file, the built-in
// capabilities, and what start-up does when the file is missing or
// malformed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <vector>
#include <string>

#include "failure.h"
#include "job_fixture.h"
#include "runtime_fixture.h"
#include "temp_dir.h"
#include "standin/disk_ioprocs.h"
#include "streams/ffs.h"
#include "paint/dvcaps.h"

namespace {

// The 29 positional lines of a description, with one line replaced.
std::string Fields(int replace = -1, const std::string& with = "") {
  // Index in this array is field position: 0 and 1 are the resolutions, 3 and 4 the colour models,
  // 5 the palette count, 6 the dash limit, 9 the page box, and the yes/no answers run from 10 to
  // 28. Tests replace a field by this index, so inserting or moving an entry shifts what they
  // replace.
  const char* lines[29] = {"300", "600", "0", "RGB", "GRAY", "0", "4", "20", "1", "0 0 10 20",
                           "yes", "no", "no", "yes", "no", "no", "yes", "no", "no", "yes",
                           "no", "no", "no", "yes", "no", "no", "no", "no", "no"};
  std::string text;
  // The default of -1 matches no index and leaves the text unchanged. A replacement may itself
  // contain newlines, which is how palette rows are slipped in after the count at index 5.
  for (int i = 0; i < 29; ++i) text += (i == replace ? with : std::string(lines[i])) + "\n";
  return text;
}

using job_test::Context;

// Tests call Read and then look at `caps` and `report`, which keep the result of the latest read.
// Names held by `caps` are released before the next read and at tear-down.
class CapsFileTest : public RuntimeTest {
 protected:
  // ReaderEntryPoint passes a path rather than a memory stream, so the disk procedures must be in
  // place.
  void BindMore() override { DiskIOProcs_Install(); }
  void TearDown() override {
    // This has to come before the base tear-down, since the fixture's live count would otherwise
    // still include the names.
    dv_caps_free_names(&caps);
    RuntimeTest::TearDown();
  }
  // Reads a description from memory into `caps`.
  DvCapsStatus Read(const std::string& text) {
    // The names are freed before the block is zeroed, because zeroing first would lose the only
    // pointers to them.
    dv_caps_free_names(&caps);
    caps = DevCaps{};
    GcoRef<FFs> s(gco::Up<FFs>(FFsBufNew(text.data(), text.size())));
    dv_caps_read(s.get(), &caps, &report);
    return static_cast<DvCapsStatus>(report.status);
  }
  DevCaps caps{};
  DvCapsReport report{};
};

TEST_F(CapsFileTest, ShippedFileIsTheBuiltInCapabilities) {
  // The source tree's copy (tests/data lies two levels below it).
  const std::filesystem::path root = std::filesystem::path(VOMEX_TEST_DATA).parent_path().parent_path();
  const std::string shipped = testing_support::ReadText((root / "paint" / "dvrdef.dat").string());
  ASSERT_FALSE(shipped.empty());
  ASSERT_EQ(Read(shipped), kDvCapsRead) << report.reason;
  DevCaps builtin{};
  dv_caps_defaults(&builtin);
  // The literal values catch a change made to the shipped file and the built-in block together,
  // which the comparison between the two further down would let through.
  EXPECT_EQ(caps.x_dpi, 400);
  EXPECT_EQ(caps.native_color, 4);
  EXPECT_EQ(caps.img_native_color, 3);
  EXPECT_EQ(caps.clip_level, 2);
  EXPECT_EQ(caps.line_flags, 0xFF);
  EXPECT_EQ(caps.palette_flags, 0);
  EXPECT_EQ(caps.fill_rules, 3);
  EXPECT_EQ(caps.curve_flags, 0x1F);
  EXPECT_EQ(caps.page_box[2], 4400.0f);
  ASSERT_EQ(caps.font_count, 32);
  EXPECT_STREQ(caps.font_names[0], "Courier");
  EXPECT_STREQ(caps.font_names[31], "ZapfDingbats");
  // Every word, the names compared by text.
  ASSERT_EQ(builtin.font_count, caps.font_count);
  // The two blocks hold separate copies of the names, so their pointers differ even when the text
  // agrees. The count is asserted first because the loop indexes both tables with one bound.
  for (int i = 0; i < caps.font_count; ++i) EXPECT_STREQ(builtin.font_names[i], caps.font_names[i]);
  // The pointers are cleared in copies only; `caps` and `builtin` still need theirs to free the
  // names.
  DevCaps a = caps, b = builtin;
  std::memset(a.font_names, 0, sizeof a.font_names);
  std::memset(b.font_names, 0, sizeof b.font_names);
  // A comparison by bytes also covers fields that have no check of their own here, including ones
  // added later.
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  // The fixture frees `caps` but knows nothing of this local block.
  dv_caps_free_names(&builtin);
}

TEST_F(CapsFileTest, LinesAndFields) {
  struct Case {
    const char* what;
    std::string text;
    std::function<void(const DevCaps&)> check;
  };
  const std::vector<Case> cases = {
      {"plain fields", Fields(),
       [](const DevCaps& c) {
         EXPECT_EQ(c.x_dpi, 300);
         EXPECT_EQ(c.y_dpi, 600);
         // The models become component counts: RGB gives 3 here, GRAY gives 1 for images, and CMYK
         // gives 4 in a later case.
         EXPECT_EQ(c.native_color, 3);
         EXPECT_EQ(c.img_native_color, 1);
         EXPECT_EQ(c.max_dashes, 4);
         EXPECT_EQ(c.max_line_width, 20);
         EXPECT_EQ(c.clip_level, 1);
         // Fields answers yes five times, at 10, 13, 16, 19 and 23: three of them show up as line
         // flags, one as a fill rule and one as a curve flag.
         EXPECT_EQ(c.line_flags, kDevLineButtCaps | kDevLineMiterJoins | kDevLineIntensities);
         EXPECT_EQ(c.fill_rules, kDevFillEvenOdd);
         EXPECT_EQ(c.curve_flags, kDevCurvePolygons);
         EXPECT_EQ(c.font_count, 0);
         EXPECT_EQ(c.palette, nullptr);
       }},
      {"comments, blank lines, CR LF runs and trailing comments",
       "; head\r\n\r\n   ;indented comment\n" + Fields(0, "  72 ; dpi") + "\r\r\n",
       [](const DevCaps& c) { EXPECT_EQ(c.x_dpi, 72); }},
      {"a yes after blanks sets its bit; after a tab it does not",
       Fields(10, "   yes") + "", [](const DevCaps& c) { EXPECT_TRUE(c.line_flags & kDevLineButtCaps); }},
      {"tab before yes", Fields(10, "\tyes"),
       [](const DevCaps& c) { EXPECT_FALSE(c.line_flags & kDevLineButtCaps); }},
      {"colour models are compared exactly", Fields(3, "Gray"),
       [](const DevCaps& c) { EXPECT_EQ(c.native_color, 3); }},
      {"CMYK", Fields(3, "CMYK"), [](const DevCaps& c) { EXPECT_EQ(c.native_color, 4); }},
      {"a box line with one number", Fields(9, "10"),
       [](const DevCaps& c) {
         // Numbers that are absent leave the box's starting values of 0 0 100 100 in place, so
         // "10" changes only the first.
         EXPECT_EQ(c.page_box[0], 10.0f);
         EXPECT_EQ(c.page_box[1], 0.0f);
         EXPECT_EQ(c.page_box[2], 100.0f);
         EXPECT_EQ(c.page_box[3], 100.0f);
       }},
      {"a negative palette count announces a download", Fields(5, "-16"),
       [](const DevCaps& c) {
         // The sign only marks the download, so -16 is stored as 16. The most negative count has
         // no positive 32-bit counterpart and becomes INT32_MAX in the next case.
         EXPECT_EQ(c.palette_size, 16);
         EXPECT_EQ(c.palette, nullptr);
         EXPECT_EQ(c.max_dashes, 4) << "no palette lines were read";
       }},
      {"the most negative palette count", Fields(5, "-2147483648"),
       [](const DevCaps& c) { EXPECT_EQ(c.palette_size, INT32_MAX); }},
      {"palette lines, comments between them not counted",
       Fields(5, "2\n1 2 3 4\n; skip\n5 6") ,
       [](const DevCaps& c) {
         EXPECT_EQ(c.palette_size, 2);
         // The palette pointer refers to the one static table, not to memory owned by the block,
         // so a later palette read reuses the same storage.
         ASSERT_EQ(c.palette, dv_static_palette());
         EXPECT_EQ(c.palette[0].c[3], 4);
         EXPECT_EQ(c.palette[1].c[1], 6);
         EXPECT_EQ(c.palette[1].c[2], 0) << "missing numbers stay 0";
         EXPECT_EQ(c.max_dashes, 4);
       }},
      {"font names after the fields, white space stripped",
       Fields() + "  Courier  \n; not a font\n\tTimes-Roman\t\n",
       [](const DevCaps& c) {
         // Tabs are stripped around a font name, unlike before a yes, where a tab hides the
         // answer.
         ASSERT_EQ(c.font_count, 2);
         EXPECT_STREQ(c.font_names[0], "Courier");
         EXPECT_STREQ(c.font_names[1], "Times-Roman");
       }},
      {"an integer beyond the range saturates", Fields(0, "99999999999"),
       [](const DevCaps& c) { EXPECT_EQ(c.x_dpi, INT32_MAX); }},
      {"box values beyond a float are the largest float", Fields(9, "-1e39 0 1e39 3.5"),
       [](const DevCaps& c) {
         // 1e39 lies above the largest float, about 3.4e38. The result stays finite and keeps its
         // sign instead of turning into an infinity.
         EXPECT_EQ(c.page_box[0], -std::numeric_limits<float>::max());
         EXPECT_EQ(c.page_box[2], std::numeric_limits<float>::max());
         EXPECT_EQ(c.page_box[3], 3.5f);
       }},
      {"a box value that is no number ends the box", Fields(9, "1 2 x 4"),
       [](const DevCaps& c) {
         // Reading stops at the x, so the valid 4 after it is not used and both remaining values
         // keep their starting 100.
         EXPECT_EQ(c.page_box[1], 2.0f);
         EXPECT_EQ(c.page_box[2], 100.0f);
         EXPECT_EQ(c.page_box[3], 100.0f);
       }},
      {"only the first 79 characters are tokenised",
       Fields(9, "1 2 3 " + std::string(73, ' ') + "4"),
       [](const DevCaps& c) {
         // "1 2 3 " is 6 characters and the padding 73, which makes 79, so the 4 is the 80th
         // character.
         EXPECT_EQ(c.page_box[2], 3.0f);
         EXPECT_EQ(c.page_box[3], 100.0f) << "the fourth number lies beyond";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Read(c.text), kDvCapsRead) << report.reason;
    c.check(caps);
  }
}

TEST_F(CapsFileTest, LongLinesAreCutAndTheRestIsTheNextLine) {
  // 255 bytes of the first line are a font name; the rest is a second one.
  const std::string first(255, 'A');
  // The line is 257 characters long, so a single overlong name counts as two fonts.
  Read(Fields() + first + "BC\n");
  ASSERT_EQ(caps.font_count, 2);
  EXPECT_EQ(std::string(caps.font_names[0]), first);
  EXPECT_STREQ(caps.font_names[1], "BC");
}

TEST_F(CapsFileTest, TablesAreBounded) {
  // More than 256 font names: reading stops after the 256th.
  std::string fonts;
  for (int i = 0; i < 300; ++i) fonts += "F" + std::to_string(i) + "\n";
  // Surplus names are not an error: the status is still that of a good read.
  EXPECT_EQ(Read(Fields() + fonts), kDvCapsRead);
  EXPECT_EQ(caps.font_count, kDevCapsMaxFonts);
  EXPECT_STREQ(caps.font_names[255], "F255");
  // More palette lines than the table holds: the first 256 are kept, the
  // rest read past, so the fields after the palette stay in place.
  std::string palette = "300\n";
  for (int i = 0; i < 300; ++i) palette += std::to_string(i % 256) + " 1 2 3\n";
  // The last newline is cut off because Fields adds its own after the replaced entry.
  EXPECT_EQ(Read(Fields(5, palette.substr(0, palette.size() - 1))), kDvCapsRead);
  EXPECT_EQ(caps.palette_size, kDvStaticPaletteSize);
  EXPECT_EQ(caps.palette[255].c[0], 255);
  // If the 44 surplus rows were not consumed, the next field would be taken from row 256, which
  // starts with 0, and the dash limit would not be 4.
  EXPECT_EQ(caps.max_dashes, 4);
  EXPECT_EQ(caps.clip_level, 1);
}

TEST_F(CapsFileTest, MalformedDescriptions) {
  struct Case {
    const char* what;
    std::string text;
    int32_t line;
  };
  std::string truncated = Fields();
  truncated.resize(truncated.rfind("no\nno\n"));  // the last two fields missing
  const std::vector<Case> cases = {
      {"empty", "", 0},
      {"only comments", "; nothing\n\n", 0},
      {"truncated", truncated, 27},
      {"a word for a number", Fields(6, "many"), 7},
      {"a zero resolution", Fields(1, "0"), 29},
      {"a negative resolution", Fields(0, "-300"), 29},
      {"the data end inside the palette", "300\n300\n0\nRGB\nRGB\n3\n1 2 3\n", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Read(c.text), kDvCapsMalformed);
    EXPECT_EQ(report.line, c.line) << report.reason;
    EXPECT_NE(report.reason[0], '\0');
  }
}

TEST_F(CapsFileTest, ReaderEntryPoint) {
  testing_support::TempDir dir("dvcaps");
  const std::string path = dir.Add("mine.dat", Fields() + "Helvetica\n");
  Context ctx;
  InterpContext* context = ctx.c;
  // A value that differs from the file's shows that the read replaces what the block held.
  context->DevCaps.x_dpi = 1;
  EXPECT_EQ(psgxcap_(context, path.c_str()), 0);
  EXPECT_EQ(context->DevCaps.x_dpi, 300);
  ASSERT_EQ(context->DevCaps.font_count, 1);
  // Reading again frees the names of the first read (the live count of the
  // fixture checks it); a missing file leaves the block zero.
  EXPECT_EQ(psgxcap_(context, (dir.path() + "/none.dat").c_str()), 1);
  // Unlike dv_caps_fill, this entry point does not fall back on the built-in values. The empty
  // block owns no names, so nothing is left to free.
  EXPECT_EQ(context->DevCaps.x_dpi, 0);
  EXPECT_EQ(context->DevCaps.font_count, 0);
}

}  // namespace

namespace {

// Start-up's fill of the context's block: a missing or malformed file
// gives the built-in capabilities and one warning, never a half-read block.
TEST_F(CapsFileTest, MissingOrMalformedGiveTheBuiltInCapabilities) {
  Context ctx;
  InterpContext* context = ctx.c;
  DevCaps builtin{};
  dv_caps_defaults(&builtin);
  struct Case {
    const char* what;
    bool present;
    std::string text;
    DvCapsStatus status;
  };
  std::string truncated = Fields();
  truncated.resize(truncated.size() / 2);
  const std::vector<Case> cases = {
      {"missing", false, "", kDvCapsMissing},
      {"truncated", true, truncated, kDvCapsMalformed},
      {"a word for a number", true, Fields(0, "lots") + "Courier\n", kDvCapsMalformed},
      {"a zero resolution", true, Fields(1, "0"), kDvCapsMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The capture is made anew for each case, so the count of one below is per fill and not a
    // running total.
    testing_support::WarningCapture warnings;
    DvCapsStatus status;
    if (c.present) {
      GcoRef<FFs> s(gco::Up<FFs>(FFsBufNew(c.text.data(), c.text.size())));
      status = dv_caps_fill(context, s.get());
    } else {
      // A null stream stands for the missing file.
      status = dv_caps_fill(context, nullptr);
    }
    EXPECT_EQ(status, c.status);
    ASSERT_EQ(warnings.Messages().size(), 1u);
    // The streams here come from memory and carry no file name, so the name in the message is
    // supplied by the fill itself.
    EXPECT_NE(warnings.Messages()[0].find("dvrdef.dat"), std::string::npos);
    EXPECT_EQ(context->DevCaps.x_dpi, 400);
    EXPECT_EQ(context->DevCaps.clip_level, 2);
    // The third case has a font line after its bad field; a half-read block would show up in this
    // count or in the resolution.
    EXPECT_EQ(context->DevCaps.font_count, builtin.font_count);
  }
  // A well-formed file is taken as it is, without a warning.
  {
    testing_support::WarningCapture warnings;
    const std::string text = Fields();
    GcoRef<FFs> s(gco::Up<FFs>(FFsBufNew(text.data(), text.size())));
    EXPECT_EQ(dv_caps_fill(context, s.get()), kDvCapsRead);
    EXPECT_TRUE(warnings.Messages().empty());
    EXPECT_EQ(context->DevCaps.x_dpi, 300);
  }
  // Neither block is the fixture's `caps`, so both are freed by hand before the live count is
  // checked.
  dv_caps_free_names(&context->DevCaps);
  dv_caps_free_names(&builtin);
}

}  // namespace
