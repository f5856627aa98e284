// The image operators, image data streams and the output device's image
// path, through the trace device: tables of (program, expected trace lines).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "image_trace.h"
#include "temp_dir.h"
#include "zmurun_tool.h"

namespace {

// A device that takes images as rows of 8- or 16-bit samples only.
const char* kRows = "profile native\nimage_flags 0\n";

// Pairs a PostScript fragment with the full list of trace lines it must produce.
// ImageOpTest::Check wraps the fragment into a job, runs it through the inherited Trace under a
// given device profile, and compares the lines as well as the job's output and errors. The profile
// decides the route an image takes (rows, whole, encoded or polygon cells), and a map of answers
// lets a test have the device refuse a call. Tests that cannot list every line call Trace
// themselves and count or search.
struct Case {
  const char* program;
  std::vector<std::string> lines;
};

class ImageOpTest : public ImageTraceTest {
 protected:
  // The answers map goes from an operation to the replies the device gives for it in order: {1, 0}
  // refuses the first call and takes the second. Left empty, the device replies in its default
  // way, which for plain image records means taking them.
  void Check(const std::string& profile, const std::vector<Case>& cases,
             const std::map<int32_t, std::vector<int32_t>>& answers = {}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.program);
      // The identity matrix makes one image sample one device unit, so the corners in the expected
      // lines can be read straight from the width and height. The trailing "(done) =" runs after
      // the image.
      const auto lines =
          Trace(profile, std::string("%!PS\n[1 0 0 1 0 0] setmatrix ") + c.program + "\n(done) =\n",
                answers);
      EXPECT_EQ(lines, c.lines) << ::testing::PrintToString(lines);
      // The word appears only if the interpreter got past the image with its input in the right
      // place; leftover image data would be run as program text and spoil the output or the error
      // stream.
      EXPECT_EQ(last_.out, "done\n") << last_.err;
      EXPECT_EQ(last_.err, "");
    }
  }
};

// Builds the line for an image sent as three 8-bit components. The extra text sits between the
// matrix and the alpha, where the device prints " mask=1".
std::string Begin(const char* size, const char* corners, const char* matrix, const char* extra = "") {
  return std::string("DV_IMAGE_BEGIN kind=1 size=") + size + " bits=8 comps=3 model=3 corners=" +
         corners + " matrix=" + matrix + extra + " alpha=1";
}
// Shared by the tables below. Under the identity matrix a 4 by 2 image covers (0,0) to (4,2), and
// its matrix maps the unit square onto that area.
const std::string k4x2 = Begin("4x2", "0,0,4,0,0,2,4,2", "4,0,0,2,0,0");
const std::string k2x2 = Begin("2x2", "0,0,2,0,0,2,2,2", "2,0,0,2,0,0");
const std::string k2x2Mask = Begin("2x2", "0,0,2,0,0,2,2,2", "2,0,0,2,0,0", " mask=1");
const std::string kEnd = "DV_IMAGE_END";

// Samples are widened to the full range of the output by repeating their bits. One bit gives 00 or
// ff; two bits are multiplied by 85, so 0x1b = 0,1,2,3 becomes 00 55 aa ff; four bits are
// multiplied by 17. A 12-bit value v becomes v << 4 | v >> 8, so 0x234 turns into 0x2342 and is
// printed as 4223, low byte first. Rows start on a byte: four one-bit samples use the upper half
// of a0, and three 12-bit samples take 36 bits, padded to 5 bytes.
TEST_F(ImageOpTest, EveryDepthAndDecodeAsRows) {
  // Decode [1 0] turns samples over: 10 becomes ef and 20 becomes df. In the one-bit Indexed case
  // a0 reads 1,0,1,0 and picks green, red, green, red. The tint procedure {dup 0} sends ff to
  // ffff00. In the last case the image matrix puts sample row 0 at y = 1 in user space, which the
  // scale of 2 and the shift by 20 take to 22; row 2 lands on 20, so the corners start at 10,22
  // and run downwards.
  Check(kRows, {
    {"4 2 1 [1 0 0 1 0 0] <a050> image",
     {k4x2, "DV_IMAGE_ROW width=4 data=ffffff000000ffffff000000",
      "DV_IMAGE_ROW width=4 data=000000ffffff000000ffffff", kEnd}},
    {"4 2 2 [1 0 0 1 0 0] <1be4> image",
     {k4x2, "DV_IMAGE_ROW width=4 data=000000555555aaaaaaffffff",
      "DV_IMAGE_ROW width=4 data=ffffffaaaaaa555555000000", kEnd}},
    {"4 2 4 [1 0 0 1 0 0] <0f1e2d3c> image",
     {k4x2, "DV_IMAGE_ROW width=4 data=000000ffffff111111eeeeee",
      "DV_IMAGE_ROW width=4 data=222222dddddd333333cccccc", kEnd}},
    {"4 2 8 [1 0 0 1 0 0] <00ff102000ff1020> image",
     {k4x2, "DV_IMAGE_ROW width=4 data=000000ffffff101010202020",
      "DV_IMAGE_ROW width=4 data=000000ffffff101010202020", kEnd}},
    // 12 and 16 bits go out as 16-bit samples, low byte first (sample16_order 0).
    {"3 2 12 [1 0 0 1 0 0] <fff8000801234567890a> image",
     {"DV_IMAGE_BEGIN kind=1 size=3x2 bits=16 comps=3 model=3 corners=0,0,3,0,0,2,3,2 "
      "matrix=3,0,0,2,0,0 alpha=1",
      "DV_IMAGE_ROW width=3 data=ffffffffffff088008800880000800080008",
      "DV_IMAGE_ROW width=3 data=422342234223755675567556088908890889", kEnd}},
    {"2 2 16 [1 0 0 1 0 0] <ffff0001123489ab> image",
     {"DV_IMAGE_BEGIN kind=1 size=2x2 bits=16 comps=3 model=3 corners=0,0,2,0,0,2,2,2 "
      "matrix=2,0,0,2,0,0 alpha=1",
      "DV_IMAGE_ROW width=2 data=ffffffffffff010001000100",
      "DV_IMAGE_ROW width=2 data=341234123412ab89ab89ab89", kEnd}},
    {"<< /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8 /Decode [1 0] "
     "/ImageMatrix [1 0 0 1 0 0] /DataSource <00ff1020> >> image",
     {k2x2, "DV_IMAGE_ROW width=2 data=ffffff000000", "DV_IMAGE_ROW width=2 data=efefefdfdfdf",
      kEnd}},
    // Decode [0 1 0 1 0 1] is no Decode; without Decode DeviceRGB has three components.
    {"/DeviceRGB setcolorspace << /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8 "
     "/Decode [0 1 0 1 0 1] /ImageMatrix [1 0 0 1 0 0] /DataSource <ff000000ff000000ff101010> >> image",
     {k2x2, "DV_IMAGE_ROW width=2 data=ff000000ff00", "DV_IMAGE_ROW width=2 data=0000ff101010", kEnd}},
    {"/DeviceRGB setcolorspace << /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8 "
     "/ImageMatrix [1 0 0 1 0 0] /DataSource <ff000000ff000000ff101010> >> image",
     {k2x2, "DV_IMAGE_ROW width=2 data=ff000000ff00", "DV_IMAGE_ROW width=2 data=0000ff101010", kEnd}},
    // Indexed samples are looked up in the palette, at 8 and at 1 bit.
    {"[/Indexed /DeviceRGB 1 <ff000000ff00>] setcolorspace << /ImageType 1 /Width 2 /Height 2 "
     "/BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] /DataSource <00010100> >> image",
     {k2x2, "DV_IMAGE_ROW width=2 data=ff000000ff00", "DV_IMAGE_ROW width=2 data=00ff00ff0000", kEnd}},
    {"[/Indexed /DeviceRGB 1 <ff000000ff00>] setcolorspace << /ImageType 1 /Width 4 /Height 2 "
     "/BitsPerComponent 1 /ImageMatrix [1 0 0 1 0 0] /DataSource <a050> >> image",
     {k4x2, "DV_IMAGE_ROW width=4 data=00ff00ff000000ff00ff0000", "DV_IMAGE_ROW width=4 data=ff000000ff00ff000000ff00", kEnd}},
    // A Separation image goes through its tint transform.
    {"[/Separation /Spot /DeviceRGB {dup 0}] setcolorspace << /ImageType 1 /Width 2 /Height 2 "
     "/BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] /DataSource <00ff00ff> >> image",
     {k2x2, "DV_IMAGE_ROW width=2 data=000000ffff00", "DV_IMAGE_ROW width=2 data=000000ffff00", kEnd}},
    // The image matrix and the CTM place the corners.
    {"10 20 translate 2 2 scale 2 2 8 [2 0 0 -2 0 2] <00ff00ff> image",
     {Begin("2x2", "10,22,12,22,10,20,12,20", "2,0,0,-2,10,22"),
      "DV_IMAGE_ROW width=2 data=000000ffffff", "DV_IMAGE_ROW width=2 data=000000ffffff", kEnd}},
  });
}

// In mask data a set bit means that the pixel is left out. With MaskColor 5 the row 050505 ff0000
// gives 80, the first pixel masked, and the row 00ff00 050505 gives 40. The colour data are sent
// unchanged beside the mask, masked pixels included. An explicit mask with the default Decode goes
// out as it came, a050 as a0 and 50, and its Decode [1 0] inverts whole bytes, padding too: 5f and
// af.
TEST_F(ImageOpTest, MaskedImagesOfType3And4) {
  // With samples interleaved, the bytes ff 10 00 11 are mask, gray, mask, gray, giving grays 10
  // and 11 and mask 80; the mask byte 20 in the next row also counts as set. With rows
  // interleaved, an image of height 4 over a mask of height 2 makes blocks of one mask row and two
  // image rows: 40, then 10 20 and 30 40. The mask bits 01 therefore serve two output rows, and
  // the second block starts at 80.
  Check(kRows, {
    // MaskColor [5 5 5] keys out the samples (5, 5, 5).
    {"/DeviceRGB setcolorspace << /ImageType 4 /Width 2 /Height 2 /BitsPerComponent 8 "
     "/MaskColor [5 5 5] /ImageMatrix [1 0 0 1 0 0] /DataSource <050505ff000000ff00050505> >> image",
     {k2x2Mask, "DV_IMAGE_ROW width=2 mask=yes data=050505ff0000 maskdata=80",
      "DV_IMAGE_ROW width=2 mask=yes data=00ff00050505 maskdata=40", kEnd}},
    // Separate sources.
    {"/DeviceGray setcolorspace << /ImageType 3 /InterleaveType 3 /DataDict << /ImageType 1 "
     "/Width 4 /Height 2 /BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] /DataSource "
     "<1020304050607080> >> /MaskDict << /ImageType 1 /Width 4 /Height 2 /BitsPerComponent 1 "
     "/ImageMatrix [1 0 0 1 0 0] /DataSource <a050> >> >> image",
     {Begin("4x2", "0,0,4,0,0,2,4,2", "4,0,0,2,0,0", " mask=1"),
      "DV_IMAGE_ROW width=4 mask=yes data=101010202020303030404040 maskdata=a0",
      "DV_IMAGE_ROW width=4 mask=yes data=505050606060707070808080 maskdata=50", kEnd}},
    // A mask Decode of [1 0] turns the mask over.
    {"/DeviceGray setcolorspace << /ImageType 3 /InterleaveType 3 /DataDict << /ImageType 1 "
     "/Width 4 /Height 2 /BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] /DataSource "
     "<1020304050607080> >> /MaskDict << /ImageType 1 /Width 4 /Height 2 /BitsPerComponent 1 "
     "/Decode [1 0] /ImageMatrix [1 0 0 1 0 0] /DataSource <a050> >> >> image",
     {Begin("4x2", "0,0,4,0,0,2,4,2", "4,0,0,2,0,0", " mask=1"),
      "DV_IMAGE_ROW width=4 mask=yes data=101010202020303030404040 maskdata=5f",
      "DV_IMAGE_ROW width=4 mask=yes data=505050606060707070808080 maskdata=af", kEnd}},
    // Samples interleaved: a mask sample before each pixel's colour.
    {"/DeviceGray setcolorspace << /ImageType 3 /InterleaveType 1 /DataDict << /ImageType 1 "
     "/Width 2 /Height 2 /BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] /DataSource "
     "<ff10001120ff0030> >> /MaskDict << /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 1 "
     "/ImageMatrix [1 0 0 1 0 0] >> >> image",
     {k2x2Mask, "DV_IMAGE_ROW width=2 mask=yes data=101010111111 maskdata=80",
      "DV_IMAGE_ROW width=2 mask=yes data=ffffff303030 maskdata=80", kEnd}},
    // Rows interleaved: blocks of one mask row and two image rows; the
    // mask is enlarged to the image.
    {"/DeviceGray setcolorspace << /ImageType 3 /InterleaveType 2 /DataDict << /ImageType 1 "
     "/Width 2 /Height 4 /BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] /DataSource "
     "<401020304080506070809> >> /MaskDict << /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 1 "
     "/ImageMatrix [1 0 0 1 0 0] >> >> image",
     {Begin("2x4", "0,0,2,0,0,4,2,4", "2,0,0,4,0,0", " mask=1"),
      "DV_IMAGE_ROW width=2 mask=yes data=101010202020 maskdata=40",
      "DV_IMAGE_ROW width=2 mask=yes data=303030404040 maskdata=40",
      "DV_IMAGE_ROW width=2 mask=yes data=505050606060 maskdata=80",
      "DV_IMAGE_ROW width=2 mask=yes data=707070808080 maskdata=80", kEnd}},
  });
}

// With several sources, one row is drawn from each and the components are woven together. <1234>,
// <5678> and <9abc> at 4 bits and width 3 give 1,2,3 and 5,6,7 and 9,a,b, so the first pixel is 11
// 55 99; the fourth digit is row padding. A string too short for the image starts again, which is
// why the second row equals the first. A procedure may return less than a row and is called until
// the row is full: {<ff00>} is needed three times for six bytes.
TEST_F(ImageOpTest, MultipleSourcesShortProceduresAndModels) {
  // The CMYK image appears at two heights to show both routes: as a single row it becomes polygons
  // in the device's four components, and with two rows it is converted to RGB, cyan becoming
  // 00aeef. In the 12-bit case the three values of a row end in the middle of the fifth byte. The
  // next row must skip the remaining four bits and start on a byte again; carrying on from the
  // half byte would shift its samples by one digit.
  Check(kRows, {
    // Three 4-bit sources of width 3: each sample x 17; strings repeat.
    {"3 2 4 [1 0 0 1 0 0] <1234> <5678> <9abc> true 3 colorimage",
     {Begin("3x2", "0,0,3,0,0,2,3,2", "3,0,0,2,0,0"), "DV_IMAGE_ROW width=3 data=1155992266aa3377bb",
      "DV_IMAGE_ROW width=3 data=1155992266aa3377bb", kEnd}},
    // One-bit and 16-bit sources (16 bits stay 16 bits on this device).
    {"4 2 1 [1 0 0 1 0 0] <a0> <50> <f0> true 3 colorimage",
     {k4x2, "DV_IMAGE_ROW width=4 data=ff00ff00ffffff00ff00ffff",
      "DV_IMAGE_ROW width=4 data=ff00ff00ffffff00ff00ffff", kEnd}},
    {"2 2 16 [1 0 0 1 0 0] <ffff0000> <00000000> <12345678> true 3 colorimage",
     {"DV_IMAGE_BEGIN kind=1 size=2x2 bits=16 comps=3 model=3 corners=0,0,2,0,0,2,2,2 "
      "matrix=2,0,0,2,0,0 alpha=1",
      "DV_IMAGE_ROW width=2 data=ffff00003412000000007856",
      "DV_IMAGE_ROW width=2 data=ffff00003412000000007856", kEnd}},
    // Procedures that return one byte a call.
    {"2 2 8 [1 0 0 1 0 0] {<ff>} {<00>} {<80>} true 3 colorimage",
     {k2x2, "DV_IMAGE_ROW width=2 data=ff0080ff0080", "DV_IMAGE_ROW width=2 data=ff0080ff0080", kEnd}},
    {"2 2 8 [1 0 0 1 0 0] {<ff00>} false 3 colorimage",
     {k2x2, "DV_IMAGE_ROW width=2 data=ff00ff00ff00", "DV_IMAGE_ROW width=2 data=ff00ff00ff00", kEnd}},
    // A single row narrower than 32 samples goes to cells, in the device's
    // own model (CMYK here).
    {"2 1 8 [1 0 0 1 0 0] {<00000000ff000000>} false 4 colorimage",
     {"DV_POLYGON rule=nonzero color=0,0,0,0 alpha=1 path=yes n=5 : m 0,0 l 0,1 l 1,1 l 1,0 l 0,0",
      "DV_POLYGON rule=nonzero color=255,0,0,0 alpha=1 path=yes n=5 : m 1,0 l 1,1 l 2,1 l 2,0 l 1,0"}},
    {"2 2 8 [1 0 0 1 0 0] {<00000000ff000000>} false 4 colorimage",
     {k2x2, "DV_IMAGE_ROW width=2 data=ffffff00aeef", "DV_IMAGE_ROW width=2 data=ffffff00aeef", kEnd}},
    {"2 2 8 [1 0 0 1 0 0] {<80>} false 1 colorimage",
     {k2x2, "DV_IMAGE_ROW width=2 data=808080808080", "DV_IMAGE_ROW width=2 data=808080808080", kEnd}},
    // 12-bit sources of an odd width: every row starts in phase 0.
    {"3 2 12 [1 0 0 1 0 0] <fff000abc0> <0008000010> <12345678ab> true 3 colorimage",
     {"DV_IMAGE_BEGIN kind=1 size=3x2 bits=16 comps=3 model=3 corners=0,0,3,0,0,2,3,2 "
      "matrix=3,0,0,2,0,0 alpha=1",
      "DV_IMAGE_ROW width=3 data=ffff00003112000008806445caab1000a778",
      "DV_IMAGE_ROW width=3 data=ffff00003112000008806445caab1000a778", kEnd}},
  });
}

}  // namespace

namespace {

TEST_F(ImageOpTest, ImagemaskPolarities) {
  // A stencil has no colour samples, so its begin line has one bit, one component, model 0 and the
  // current colour, black.
  const std::string begin =
      "DV_IMAGE_BEGIN kind=0 size=4x2 bits=1 comps=1 model=0 color=0,0,0 corners=0,0,4,0,0,2,4,2 "
      "matrix=4,0,0,2,0,0 alpha=1";
  // With false the bits are inverted before sending, a0 to 5f and 50 to af, the four padding bits
  // included. Decode [1 0] in the dictionary form means the same as true in the operand form. The
  // image of height 0 expects an empty trace, and Check still demands "done" and no error.
  Check(kRows, {
    // Sent stencil data have 1 where paint goes: true sends them as they are.
    {"4 2 true [1 0 0 1 0 0] <a050> imagemask",
     {begin, "DV_IMAGE_ROW width=4 data=a0", "DV_IMAGE_ROW width=4 data=50", kEnd}},
    {"4 2 false [1 0 0 1 0 0] <a050> imagemask",
     {begin, "DV_IMAGE_ROW width=4 data=5f", "DV_IMAGE_ROW width=4 data=af", kEnd}},
    {"<< /ImageType 1 /Width 4 /Height 2 /BitsPerComponent 1 /Decode [1 0] "
     "/ImageMatrix [1 0 0 1 0 0] /DataSource <a050> >> imagemask",
     {begin, "DV_IMAGE_ROW width=4 data=a0", "DV_IMAGE_ROW width=4 data=50", kEnd}},
    // Height 0 pops the operands and draws nothing.
    {"4 0 true [1 0 0 1 0 0] <a050> imagemask", {}},
  });
}

// Without image support, pixels are drawn as filled rectangles of five points, the last repeating
// the first. Gray becomes the fourth component turned over: 00 gives 255, 80 gives 255 - 128 =
// 127, 10 gives 239.
TEST_F(ImageOpTest, CellsOnADeviceWithoutImages) {
  // Expands the parts of a line that vary here. The rule is even-odd under this profile, while
  // cells drawn after a refusal under kRows are non-zero.
  const auto cell = [](const char* colour, const char* points) {
    return std::string("DV_POLYGON rule=evenodd color=") + colour + " alpha=1 path=yes " + points;
  };
  // The stencil row e0 is 1110, one run and one rectangle. The row 50 is 0101, two runs that share
  // a colour and so go into one polygon of ten points with two subpaths. The mask 60 is 0110: it
  // splits the first row of equal grays into the pixels 0 and 3, and the unmasked second row stays
  // whole.
  Check("polygons", {
    // Equal neighbours merge; every colour change fills what went before.
    {"4 1 8 [1 0 0 1 0 0] <0000ff80> image",
     {cell("0,0,0,255", "n=5 : m 0,0 l 0,1 l 2,1 l 2,0 l 0,0"),
      cell("0,0,0,0", "n=5 : m 2,0 l 2,1 l 3,1 l 3,0 l 2,0"),
      cell("0,0,0,127", "n=5 : m 3,0 l 3,1 l 4,1 l 4,0 l 3,0")}},
    // Runs of set stencil bits.
    {"4 2 true [1 0 0 1 0 0] <e050> imagemask",
     {cell("0,0,0,255", "n=5 : m 0,0 l 0,1 l 3,1 l 3,0 l 0,0"),
      cell("0,0,0,255", "n=10 : m 1,1 l 1,2 l 2,2 l 2,1 l 1,1 m 3,1 l 3,2 l 4,2 l 4,1 l 3,1")}},
    // A run of equal pixels ends where the mask changes: the masked middle
    // of row 0 is left out, row 1 is one cell.
    {"/DeviceGray setcolorspace << /ImageType 3 /InterleaveType 3 /DataDict << /ImageType 1 "
     "/Width 4 /Height 2 /BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] /DataSource "
     "<1010101010101010> >> /MaskDict << /ImageType 1 /Width 4 /Height 2 /BitsPerComponent 1 "
     "/ImageMatrix [1 0 0 1 0 0] /DataSource <6000> >> >> image",
     {cell("0,0,0,239", "n=10 : m 0,0 l 0,1 l 1,1 l 1,0 l 0,0 m 3,0 l 3,1 l 4,1 l 4,0 l 3,0"),
      cell("0,0,0,239", "n=5 : m 0,1 l 0,2 l 4,2 l 4,1 l 0,1")}},
  });
}

// An image matrix that puts the image far beyond the device's integer range
// gives cells whose corners saturate; widening a thin cell must not step
// past the end of the range.
TEST_F(ImageOpTest, CellsBeyondTheIntegerRangeSaturate) {
  // Dividing 8 samples by 1e-30 gives a size of about 8e30, far outside 32 bits. The negative
  // matrix pushes the image towards the other end of the range, and the stencil goes through the
  // path that collects runs of bits.
  for (const char* program :
       {"8 8 8 [1e-30 0 0 1e-30 0 0] {<00112233445566778899aabbccddeeff>} image",
        "8 8 true [1e-30 0 0 1e-30 0 0] {<ff00ff00ff00ff00>} imagemask",
        "8 8 8 [-1e-30 0 0 -1e-30 0 0] {<00112233445566778899aabbccddeeff>} image"}) {
    SCOPED_TRACE(program);
    const auto lines = Trace("polygons", std::string("%!PS\n") + program + "\n(done) =\n");
    // Checked first because the loop after it would pass without looking at anything if the trace
    // were empty. The coordinates themselves are not compared.
    EXPECT_FALSE(lines.empty());
    for (const std::string& l : lines) EXPECT_EQ(l.rfind("DV_POLYGON", 0), 0u) << l;
    EXPECT_EQ(last_.out, "done\n") << last_.err;
  }
}

// Walks through the replies a device can give to an image. 0 means taken, 1 refused, and -1 that
// it wants to hear nothing further. A refusal makes the sender fall back: from the image's own
// colour space to the device model, and from the device model to polygon cells. Taking
// DV_IMAGE_WHOLE replaces the rows but not the closing DV_IMAGE_END.
TEST_F(ImageOpTest, WholeImagesRefusalsAndPassThrough) {
  // The same samples as rows in the device model, used where the first offer in gray is refused
  // and the second is taken.
  const std::string rows[] = {"DV_IMAGE_ROW width=2 data=000000ffffff",
                              "DV_IMAGE_ROW width=2 data=ffffff000000"};
  // The two rows are mirror images, so rows that were swapped or repeated would show in the trace.
  const char* program = "2 2 8 [1 0 0 1 0 0] <00ffff00> image";
  // A device that takes the whole image gets no rows, but its end.
  Check(std::string(kRows) + "whole_images 1\n",
        {{program,
          {k2x2, "DV_IMAGE_WHOLE kind=1 size=2x2 bits=8 comps=3 model=3 corners=0,0,2,0,0,2,2,2 "
                 "matrix=2,0,0,2,0,0 alpha=1",
           kEnd}}},
        {{DV_IMAGE_WHOLE, {0}}});
  // One that answers -1 hears nothing more of the image.
  Check(kRows, {{program, {k2x2}}}, {{DV_IMAGE_BEGIN, {-1}}});
  // A refusal sends cells.
  Check(kRows,
        {{program,
          {k2x2, "DV_POLYGON rule=nonzero color=0,0,0,255 alpha=1 path=yes n=5 : m 0,0 l 0,1 l 1,1 l 1,0 l 0,0",
           "DV_POLYGON rule=nonzero color=0,0,0,0 alpha=1 path=yes n=5 : m 1,0 l 1,1 l 2,1 l 2,0 l 1,0",
           "DV_POLYGON rule=nonzero color=0,0,0,0 alpha=1 path=yes n=5 : m 0,1 l 0,2 l 1,2 l 1,1 l 0,1",
           "DV_POLYGON rule=nonzero color=0,0,0,255 alpha=1 path=yes n=5 : m 1,1 l 1,2 l 2,2 l 2,1 l 1,1"}}},
        {{DV_IMAGE_BEGIN, {1}}});
  // A device that takes samples in their own colour space and refuses
  // them is offered the device model next.
  Check(std::string(kRows) + "image_flags 8\n",
        {{program,
          {"DV_IMAGE_BEGIN kind=1 size=2x2 bits=8 comps=1 model=1 corners=0,0,2,0,0,2,2,2 "
           "matrix=2,0,0,2,0,0 alpha=1",
           k2x2, rows[0], rows[1], kEnd}}},
        {{DV_IMAGE_BEGIN, {1, 0}}});
  // Taken in the image's own space: gray samples as they are.
  Check(std::string(kRows) + "image_flags 8\n",
        {{program,
          {"DV_IMAGE_BEGIN kind=1 size=2x2 bits=8 comps=1 model=1 corners=0,0,2,0,0,2,2,2 "
           "matrix=2,0,0,2,0,0 alpha=1",
           "DV_IMAGE_ROW width=2 data=00ff", "DV_IMAGE_ROW width=2 data=ff00", kEnd}}});
  // A refused row is an error, and the device still hears the end.
  const auto lines = Trace(kRows, std::string("%!PS\n") + program + "\n", {{DV_IMAGE_ROW, {1}}});
  EXPECT_NE(last_.err.find("unregistered"), std::string::npos) << last_.err;
  // Guards the call to back() below. The end must be sent even though the job stops with an error,
  // since the device was told of a beginning.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), kEnd);
}

// Operands are checked before the device hears of the image, so a bad one must leave the trace
// empty as well as name the right error.
TEST_F(ImageOpTest, DocumentErrorsBeforeAnyData) {
  struct Error {
    const char* program;
    const char* error;
  };
  // Some rows turn on arithmetic. 40000 x 40000 pixels of three bytes are 4.8e9 bytes, more than
  // 32 bits can count, and 16000000 squared at one bit is 3.2e13 bytes. MaskColor for RGB has four
  // numbers in one row and a fraction in another. For interleaved rows the heights 100 and 30 do
  // not divide evenly, so no block layout exists. With interleaved samples the mask must not bring
  // a DataSource, as its bits come with the image data.
  const Error errors[] = {
      {"-1 2 8 [1 0 0 1 0 0] <00> image", "rangecheck"},
      {"2 -2 8 [1 0 0 1 0 0] <00> image", "rangecheck"},
      {"2 2 3 [1 0 0 1 0 0] <00> image", "rangecheck"},
      {"2 2 32 [1 0 0 1 0 0] <00> image", "rangecheck"},
      {"100000000 2 8 [1 0 0 1 0 0] <00> image", "limitcheck"},
      {"16000000 16000000 1 [1 0 0 1 0 0] <00> image", "limitcheck"},
      {"/DeviceRGB setcolorspace << /ImageType 1 /Width 40000 /Height 40000 /BitsPerComponent 8 "
       "/ImageMatrix [1 0 0 1 0 0] /DataSource (x) >> image",
       "limitcheck"},
      {"2 2 8 [1 0 0 1 0 0] 5 image", "typecheck"},
      {"2 2 8 [0 0 0 0 0 0] <00> image", "undefinedresult"},
      {"2 2 8 [1 0 0 1 0 0] <00> 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 "
       "25 26 27 28 29 30 31 32 33 true 33 colorimage",
       "typecheck"},
      {"2 2 8 [1 0 0 1 0 0] <00> false 2 colorimage", "rangecheck"},
      {"/DeviceRGB setcolorspace << /ImageType 4 /Width 2 /Height 2 /BitsPerComponent 8 "
       "/MaskColor [5 5 5 5] /ImageMatrix [1 0 0 1 0 0] /DataSource <00> >> image",
       "typecheck"},
      {"/DeviceRGB setcolorspace << /ImageType 4 /Width 2 /Height 2 /BitsPerComponent 8 "
       "/MaskColor [5 5 5.5] /ImageMatrix [1 0 0 1 0 0] /DataSource <00> >> image",
       "typecheck"},
      {"<< /ImageType 3 /InterleaveType 0 /DataDict << /ImageType 1 /Width 2 /Height 2 "
       "/BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] /DataSource <00> >> /MaskDict << "
       "/ImageType 1 /Width 2 /Height 2 /BitsPerComponent 1 /ImageMatrix [1 0 0 1 0 0] >> >> image",
       "typecheck"},
      {"<< /ImageType 3 /InterleaveType 1 /DataDict << /ImageType 1 /Width 2 /Height 2 "
       "/BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] /DataSource <00> >> /MaskDict << "
       "/ImageType 1 /Width 2 /Height 2 /BitsPerComponent 1 /ImageMatrix [1 0 0 1 0 0] "
       "/DataSource <00> >> >> image",
       "typecheck"},
      {"<< /ImageType 3 /InterleaveType 2 /DataDict << /ImageType 1 /Width 2 /Height 100 "
       "/BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] /DataSource <00> >> /MaskDict << "
       "/ImageType 1 /Width 2 /Height 30 /BitsPerComponent 1 /ImageMatrix [1 0 0 1 0 0] >> >> image",
       "typecheck"},
      {"<< /ImageType 2 /Width 2 /Height 2 /BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] "
       "/DataSource <00> >> image",
       "typecheck"},
      {"<< /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] >> image",
       "typecheck"},
      {"<< /ImageType 1 /Height 2 /BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] "
       "/DataSource <00> >> image",
       "typecheck"},
  };
  for (const Error& e : errors) {
    SCOPED_TRACE(e.program);
    // No "(done) =" is added, because the error ends the job before it would run.
    const auto lines = Trace(kRows, std::string("%!PS\n") + e.program + "\n");
    // The search includes the heading and its spaces, so an error name that merely occurs
    // elsewhere in the report does not count.
    EXPECT_NE(last_.err.find(std::string("Error Type:     ") + e.error), std::string::npos)
        << last_.err;
    EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
  }
}

// Image data often sit in the program text itself, so reading a byte too many or too few changes
// what runs next. The table relies on Check to notice: an eaten "grestore" or a stray hex digit
// would show as an error or a missing "done".
TEST_F(ImageOpTest, TheDataAreReadToTheirEnd) {
  // The null device cases need 2 x 2 = 4 bytes, four calls of the one-byte procedure or four raw
  // bytes after the newline. With the hex decoder, reading goes on to the closing '>', which would
  // otherwise be left in the program. In the last case two bytes make one full row; the image then
  // ends with no second row and no error.
  Check(kRows, {
    // The null device draws nothing but reads exactly the image's data.
    {"gsave nulldevice 2 2 8 [1 0 0 1 0 0] {currentfile 1 string readhexstring pop} image\n"
     "00ff\nff00\ngrestore",
     {}},
    {"gsave nulldevice 2 2 8 [1 0 0 1 0 0] currentfile image\n\x01\x02\x03\x04 grestore", {}},
    // A repeating empty string ends the image at once.
    {"2 2 8 [1 0 0 1 0 0] () image", {k2x2, kEnd}},
    // A procedure that answers an empty string ends it too.
    {"2 2 8 [1 0 0 1 0 0] {()} image", {k2x2, kEnd}},
    // A decoder over the document is read to its end of data.
    {"2 2 8 [1 0 0 1 0 0] currentfile /ASCIIHexDecode filter image 00ffff00 >",
     {k2x2, "DV_IMAGE_ROW width=2 data=000000ffffff", "DV_IMAGE_ROW width=2 data=ffffff000000",
      kEnd}},
    // Data that end early end the image quietly.
    {"2 2 8 [1 0 0 1 0 0] currentfile /ASCIIHexDecode filter image 00ff >",
     {k2x2, "DV_IMAGE_ROW width=2 data=000000ffffff", kEnd}},
  });
}

}  // namespace

namespace {

// Counts lines that begin with the prefix. rfind with position 0 can match at the start only, so a
// name inside a line is not counted.
int Count(const std::vector<std::string>& lines, const std::string& prefix) {
  int n = 0;
  for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

TEST_F(ImageOpTest, StencilsAsImagesGoInBandsWhenTheyAreLarge) {
  // Turns stencils into colour images with a mask, for a device of three components. The mask is
  // the stencil inverted, a0 becoming 5f, because a set bit means paint in a stencil and leave out
  // in a mask.
  const std::string profile = std::string(kRows) + "native_color 3\nmasks_as_images 1\n";
  // A small stencil: one image of the fill colour under its mask.
  Check(profile,
        {{"1 0 0 setrgbcolor 4 2 true [1 0 0 1 0 0] <a050> imagemask",
          {"DV_IMAGE_BEGIN kind=1 size=4x2 bits=8 comps=3 model=3 corners=0,0,4,0,0,2,4,2 "
           "matrix=4,0,0,2,0,0 mask=1 alpha=1",
           "DV_IMAGE_ROW width=4 mask=yes data=ff0000ff0000ff0000ff0000 maskdata=5f",
           "DV_IMAGE_ROW width=4 mask=yes data=ff0000ff0000ff0000ff0000 maskdata=af", kEnd}}});
  // 1,100 rows of 1,024 bytes: two bands, never the whole stencil at once.
  const auto lines = Trace(profile,
                           "%!PS\n[1 0 0 1 0 0] setmatrix /s 1024 string def "
                           "8192 1100 true [1 0 0 1 0 0] {s} imagemask (done) =\n");
  EXPECT_EQ(last_.out, "done\n") << last_.err;
  // 1100 rows split into a band of 1024 rows, which at 1024 bytes each is one mebibyte, and a
  // second of 76. The rows of both together must still come to 1100.
  EXPECT_EQ(Count(lines, "DV_IMAGE_BEGIN"), 2);
  EXPECT_EQ(Count(lines, "DV_IMAGE_ROW"), 1100);
  // Holds if the first size field in the line is the expected one. If the text is missing, the
  // left side is npos and the comparison fails.
  EXPECT_EQ(lines.front().find("size=8192x1024"), lines.front().find("size="));
}

std::string Shell(const std::string& command) { return testing_support::CommandOutput(command); }

// Runs programs written by another tool instead of hand-made fragments, in colour, gray and black
// and white. Their exact lines depend on the installed version, so the test asks for an error-free
// run and at least one drawing.
TEST_F(ImageOpTest, AnImageMagickEpsRunsToItsEnd) {
  if (Shell("command -v convert").empty()) GTEST_SKIP() << "ImageMagick is not installed";
  struct Picture {
    const char* spec;
    const char* format;  // EPS of PostScript level 2 or 3
  };
  // (Debian's ImageMagick policy refuses the level-1 "eps" writer.)
  for (const Picture& pic : {Picture{"-size 40x30 gradient:red-blue", "eps2"},
                             Picture{"-size 40x30 gradient:red-blue", "eps3"},
                             Picture{"-size 33x17 plasma:fractal -type grayscale", "eps2"},
                             Picture{"-size 33x17 plasma:fractal -type grayscale", "eps3"},
                             Picture{"-size 24x24 pattern:checkerboard -monochrome", "eps2"},
                             Picture{"-size 24x24 pattern:checkerboard -monochrome", "eps3"}}) {
    SCOPED_TRACE(std::string(pic.spec) + " " + pic.format);
    // Adding an empty file reserves a path in the temporary directory, which convert then
    // overwrites.
    const std::string path = dir_.Add("picture.eps", "");
    Shell(std::string("convert ") + pic.spec + " " + pic.format + ":" + path + " 2>/dev/null");
    const std::string eps = Shell("cat " + path);
    // A failed conversion leaves the file empty. Stopping here keeps an empty program from being
    // taken for a picture.
    ASSERT_NE(eps.find("%!PS"), std::string::npos);
    const auto lines = Trace("native", eps + "\n(done) =\n");
    EXPECT_EQ(last_.err, "");
    EXPECT_NE(last_.out.find("done"), std::string::npos) << last_.err;
    // Either form will do: which one is used depends on the size and kind of the picture.
    EXPECT_GE(Count(lines, "DV_IMAGE_BEGIN") + Count(lines, "DV_POLYGON"), 1)
        << ::testing::PrintToString(lines);
  }
}

using testing_support::Zmurun;

TEST(ZmurunImages, AnImageMagickEpsRunsToItsEndThroughZmurun) {
  const std::string tool = Zmurun();
  if (tool.empty()) GTEST_SKIP() << "zmurun is not built";
  if (Shell("command -v convert").empty()) GTEST_SKIP() << "ImageMagick is not installed";
  testing_support::TempDir dir("zmuimage");
  const std::string path = dir.Add("photo.eps", "");
  Shell("convert -size 64x48 plasma:fractal eps3:" + path + " 2>/dev/null");
  // The shell adds the exit status to the text, since the helper hands back output and not a
  // status.
  const std::string trace = Shell(tool + " --trace " + path + " 2>&1; echo exit=$?");
  // Failure messages are cut to 2000 characters because a trace with many lines would bury them.
  EXPECT_NE(trace.find("exit=0"), std::string::npos) << trace.substr(0, 2000);
  EXPECT_EQ(trace.find("Error"), std::string::npos) << trace.substr(0, 2000);
  EXPECT_NE(trace.find("DV_IMAGE_BEGIN"), std::string::npos) << trace.substr(0, 2000);
}

// A device that can read a compressed format is offered the stream before it is decoded, and the
// decoded route must remain available if it declines.
TEST_F(ImageOpTest, AJpegStreamIsOfferedEncoded) {
  if (Shell("command -v convert").empty()) GTEST_SKIP() << "ImageMagick is not installed";
  // Turns the picture into one unbroken hex string. The -v switch matters: without it od replaces
  // repeated lines with an asterisk and the data would be damaged.
  const std::string hex = Shell("convert -size 16x8 gradient:white-black -type grayscale jpg:- | "
                                "od -An -v -tx1 | tr -d ' \\n'");
  ASSERT_FALSE(hex.empty());
  // The hex decoder feeds the JPEG decoder, both reading from the program itself. The '>' after
  // the data ends the inner stream, and "(done) =" follows it.
  const std::string program = "16 8 8 [1 0 0 1 0 0] currentfile /ASCIIHexDecode filter "
                              "/DCTDecode filter image\n" + hex + ">\n";
  const std::string profile = std::string(kRows) + "image_formats 6\n";
  // Taken: the device reads the compressed data itself.
  auto lines = Trace(profile, "%!PS\n[1 0 0 1 0 0] setmatrix " + program + "(done) =\n",
                     {{DV_IMAGE_ENCODED, {0}}});
  EXPECT_EQ(last_.out, "done\n") << last_.err;
  // The offer is the whole exchange: once it is taken, no begin, row or end follows.
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0].rfind("DV_IMAGE_ENCODED format=jpeg kind=1 size=16x8", 0), 0u) << lines[0];
  // Refused: the decoded rows follow.
  lines = Trace(profile, "%!PS\n[1 0 0 1 0 0] setmatrix " + program + "(done) =\n");
  EXPECT_EQ(last_.out, "done\n") << last_.err;
  // One offer, then the ordinary route: an image of height 8 gives eight decoded rows.
  EXPECT_EQ(Count(lines, "DV_IMAGE_ENCODED"), 1);
  EXPECT_EQ(Count(lines, "DV_IMAGE_ROW"), 8);
}

}  // namespace

namespace {

TEST_F(ImageOpTest, WideComponentsGiveThePaletteTheirHighByte) {
  // The job and the expected lines are those of the small stencil above, with wide_components
  // added. Red must still fill the samples as ff0000 with the mask unchanged, since the image
  // itself stays at 8 bits.
  Check(std::string(kRows) + "native_color 3\nmasks_as_images 1\nwide_components 1\n",
        {{"1 0 0 setrgbcolor 4 2 true [1 0 0 1 0 0] <a050> imagemask",
          {"DV_IMAGE_BEGIN kind=1 size=4x2 bits=8 comps=3 model=3 corners=0,0,4,0,0,2,4,2 "
           "matrix=4,0,0,2,0,0 mask=1 alpha=1",
           "DV_IMAGE_ROW width=4 mask=yes data=ff0000ff0000ff0000ff0000 maskdata=5f",
           "DV_IMAGE_ROW width=4 mask=yes data=ff0000ff0000ff0000ff0000 maskdata=af", kEnd}}});
}

TEST_F(ImageOpTest, AnImagePartlyOutsideTheClipGoesToClippedCells) {
  // With this word at 0 the device does not clip images itself, so the sender has to compare the
  // image with the clip and choose the route.
  const std::string profile = std::string(kRows) + "image_clip_level 0\n";
  const auto lines = Trace(profile,
                           "%!PS\n[1 0 0 1 0 0] setmatrix 0 0 moveto 3 0 lineto 0 3 lineto "
                           "closepath clip newpath 4 2 8 [1 0 0 1 0 0] <00ff102000ff1020> image "
                           "(done) =\n");
  EXPECT_EQ(last_.out, "done\n") << last_.err;
  // The clip is the triangle x + y <= 3, and the image reaches (4, 2), where the sum is 6. It is
  // therefore drawn as polygons that can be cut to shape. With the larger triangle, x + y <= 30,
  // the same image lies wholly inside and goes out as one.
  EXPECT_EQ(Count(lines, "DV_IMAGE_BEGIN"), 0) << ::testing::PrintToString(lines);
  EXPECT_GE(Count(lines, "DV_POLYGON"), 2) << ::testing::PrintToString(lines);
  // Inside the clip the device takes the image.
  const auto inside = Trace(profile,
                            "%!PS\n[1 0 0 1 0 0] setmatrix 0 0 moveto 30 0 lineto 0 30 lineto "
                            "closepath clip newpath 4 2 8 [1 0 0 1 0 0] <00ff102000ff1020> image\n");
  EXPECT_EQ(Count(inside, "DV_IMAGE_BEGIN"), 1) << ::testing::PrintToString(inside);
}

}  // namespace

namespace {

// The same program reads a file either as a picture or as raw bytes, depending on one word of the
// profile.
TEST_F(ImageOpTest, ImageFilesAreReadThroughTheirDecoderWhenTheDeviceAsks) {
  if (Shell("command -v convert").empty()) GTEST_SKIP() << "ImageMagick is not installed";
  const std::string tiff = dir_.Add("gray.tif", "");
  const std::string jpeg = dir_.Add("gray.jpg", "");
  // Written without compression and at 8 bits. The JPEG beside it takes the same gray through a
  // different decoder.
  Shell("convert -size 4x2 xc:gray50 -depth 8 -type grayscale -compress none " + tiff);
  Shell("convert -size 4x2 xc:gray50 -type grayscale " + jpeg);
  // The job opens the pictures by path, so the directory that holds them is set as the fixture's
  // read root before the first run.
  readRoot_ = std::filesystem::path(tiff).parent_path().string();
  const std::string profile = std::string(kRows) + "file_image_data 1\n";
  for (const std::string& file : {tiff, jpeg}) {
    SCOPED_TRACE(file);
    const auto lines = Trace(profile, "%!PS\n[1 0 0 1 0 0] setmatrix 4 2 8 [1 0 0 1 0 0] (" + file +
                                          ") (r) file image (done) =\n");
    EXPECT_EQ(last_.out, "done\n") << last_.err;
    // Begin, two rows and end. The count is asserted because the next check indexes the first row.
    ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
    // The samples of the picture, not the bytes of its file.
    EXPECT_NE(lines[1].find("data=7f7f7f7f7f7f7f7f7f7f7f7f"), std::string::npos) << lines[1];
  }
  // Without the word the file's bytes are the samples.
  const auto raw = Trace(kRows, "%!PS\n[1 0 0 1 0 0] setmatrix 4 2 8 [1 0 0 1 0 0] (" + tiff +
                                    ") (r) file image (done) =\n");
  // The number of lines is the same, as the operands still ask for a 4 by 2 image; what differs is
  // that the first samples are now the header of the TIFF file.
  ASSERT_EQ(raw.size(), 4u);
  EXPECT_EQ(raw[1].find("data=7f7f7f7f7f7f7f7f7f7f7f7f"), std::string::npos) << raw[1];
}

}  // namespace

namespace {

// Data sources that misbehave end the image with an error or quietly, and
// leave nothing behind.
TEST_F(ImageOpTest, MisbehavingDataSourcesEndTheImageCleanly) {
  struct Case {
    const char* program;
    const char* error;  // expected in the error report, or "" for none
  };
  // The quiet cases include procedures that do more than return data: one draws a second image
  // while the first is being read, another switches to the null device and back. The outer image
  // must keep its own state across such calls. The failing ones return a number or two strings, or
  // give fewer sources than components. A mask of width 3 over an image of width 2 cannot be
  // interleaved by sample and fails too.
  const Case cases[] = {
      {"2 2 8 [1 0 0 1 0 0] {5} image", "typecheck"},
      {"2 2 8 [1 0 0 1 0 0] {(a) (b)} image", "typecheck"},
      {"2 2 8 [1 0 0 1 0 0] {1 1 8 [1 0 0 1 0 0] <00> image <ff>} image", ""},
      {"2 2 8 [1 0 0 1 0 0] {save pop <ff>} image", ""},
      {"2 2 8 [1 0 0 1 0 0] {stop} stopped pop", ""},
      {"2 2 8 [1 0 0 1 0 0] {gsave nulldevice <ff> grestore} image", ""},
      {"2 2 8 [1 0 0 1 0 0] {{ <ff> } exec} {<00>} {<80>} true 3 colorimage", ""},
      {"2 2 8 [1 0 0 1 0 0] <ff> <00> true 3 colorimage", "typecheck"},
      {"2 2 8 [1 0 0 1 0 0] [<ff> <00> <80>] 5 true 3 colorimage", "typecheck"},
      {"/DeviceRGB setcolorspace << /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8 /MultipleDataSources true "
       "/ImageMatrix [1 0 0 1 0 0] /DataSource [<ff>] >> image",
       "typecheck"},
      {"/DeviceGray setcolorspace << /ImageType 3 /InterleaveType 1 /DataDict << /ImageType 1 "
       "/Width 2 /Height 2 /BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] /DataSource <ff10> >> "
       "/MaskDict << /ImageType 1 /Width 3 /Height 2 /BitsPerComponent 1 /ImageMatrix [1 0 0 1 0 0] "
       ">> >> image",
       "typecheck"},
      {"/DeviceGray setcolorspace << /ImageType 3 /InterleaveType 3 /DataDict << /ImageType 1 "
       "/Width 4 /Height 4 /BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] /DataSource () >> "
       "/MaskDict << /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 1 /ImageMatrix [1 0 0 1 0 0] "
       "/DataSource <ff> >> >> image",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    // Trace is called directly because the lines sent before an image breaks off are not what is
    // tested here; the job's error and output streams are.
    Trace(kRows, std::string("%!PS\n[1 0 0 1 0 0] setmatrix ") + c.program + "\n(done) =\n");
    // An empty name means that the job must run on to "done" with nothing on the error stream.
    // Otherwise the error's name has to appear in the report, and the job need not reach its last
    // line.
    if (*c.error) {
      EXPECT_NE(last_.err.find(c.error), std::string::npos) << last_.err;
    } else {
      EXPECT_EQ(last_.err, "");
      EXPECT_NE(last_.out.find("done"), std::string::npos);
    }
  }
}

}  // namespace
