// Documents with text converted by psimport: the text of device fonts
// reaches the SVG pages as text elements with the source's strings, and
// every line of ink (device text drawn by the SVG renderer, or glyphs
// filled as outlines) lands where the peer's raster of the same page has
// it.
#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "frame_test.h"
#include "text_documents.h"

namespace {

using frame_test::Raster;
using testing_support::TempDir;
using testing_support::TextDocument;

const TextDocument& Document(const std::string& name) {
  static const std::vector<TextDocument> docs = testing_support::TextDocuments();
  for (const TextDocument& d : docs)
    if (name == d.name) return d;
  static const TextDocument none{};
  ADD_FAILURE() << "no document " << name;
  return none;
}

// The contents of the <text> elements of an SVG page, character references
// turned into UTF-8 (ligatures spelt out, the minus sign as a hyphen).
std::vector<std::string> SvgTexts(const std::string& svg) {
  std::vector<std::string> texts;
  for (size_t at = svg.find("<text "); at != std::string::npos; at = svg.find("<text ", at + 1)) {
    const size_t open = svg.find('>', at), close = svg.find("</text>", at);
    if (open == std::string::npos || close == std::string::npos) break;
    const std::string raw = svg.substr(open + 1, close - open - 1);
    std::string t;
    for (size_t i = 0; i < raw.size(); ++i) {
      const size_t semi = raw.compare(i, 3, "&#x") == 0 ? raw.find(';', i) : std::string::npos;
      if (semi != std::string::npos) {
        const uint32_t u =
            static_cast<uint32_t>(std::stoul(raw.substr(i + 3, semi - i - 3), nullptr, 16));
        t += testing_support::CharText(u);
        i = semi;
      } else if (raw.compare(i, 4, "&lt;") == 0) {
        t += '<';
        i += 3;
      } else if (raw.compare(i, 4, "&gt;") == 0) {
        t += '>';
        i += 3;
      } else if (raw.compare(i, 5, "&amp;") == 0) {
        t += '&';
        i += 4;
      } else {
        t += raw[i];
      }
    }
    texts.push_back(t);
  }
  return texts;
}

// An SVG page's size and the page transform of its drawing
// (matrix(1 0 0 -1 tx ty): page x = svg x - tx, page y up = ty - svg y).
struct PageGeometry {
  int w = 0, h = 0, tx = 0, ty = 0;
};
bool ReadGeometry(const std::string& svg, PageGeometry* g) {
  const size_t head = svg.find("<svg "), body = svg.find("<g transform=\"matrix(1 0 0 -1 ");
  return head != std::string::npos && body != std::string::npos &&
         std::sscanf(svg.c_str() + head,
                     "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\"", &g->w,
                     &g->h) == 2 &&
         std::sscanf(svg.c_str() + body, "<g transform=\"matrix(1 0 0 -1 %d %d)\"", &g->tx,
                     &g->ty) == 2;
}

class TextConversion : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_test::UseBuiltLibrary();
    setenv("LD_LIBRARY_PATH", frame_test::kLibDir.c_str(), 1);
    unsetenv("TOVU_TRACE");
  }
  // Generates the document and converts it (psimport's `options` added);
  // its page count.
  int Convert(const TextDocument& doc, const std::string& options = "") {
    if (!testing_support::HaveDocumentTool(doc.tool)) return -1;
    if (testing_support::Shell("cd " + dir_.path() + " && (" + doc.command(dir_) + ")") != 0) {
      ADD_FAILURE() << "cannot generate " << doc.name;
      return 0;
    }
    path_ = dir_ / doc.name;
    out_ = dir_.Mkdir("out-" + std::to_string(++conversions_));
    const std::string& out = out_;
    const std::string err = dir_ / "err.txt";
    const int status = std::system((std::string(VOMEX_PSIMPORT) + " " + path_ + " -o " + out +
                                    " " + options + " >/dev/null 2>" + err)
                                       .c_str());
    EXPECT_EQ(status, 0) << testing_support::ReadText(err);
    int pages = 0;
    while (std::filesystem::exists(Page(pages + 1))) ++pages;
    return pages;
  }
  std::string Page(int n) const { return out_ + "/page-" + std::to_string(n) + ".svg"; }

  TempDir dir_{"frametext"};
  std::string path_, out_;
  int conversions_ = 0;
};

// ----- strings ----------------------------------------------------------------------------------

// Device fonts draw whole runs: every line of the listing is one text
// element; the text of the man page and the graph (spaced runs come glyph
// by glyph) reads as their sources do.
TEST_F(TextConversion, DeviceTextCarriesTheSourceStrings) {
  const struct {
    const char* name;
    bool wholeRuns;
  } cases[] = {{"enscript.ps", true}, {"groff.ps", false}, {"dot.ps", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TextDocument& doc = Document(c.name);
    const int pages = Convert(doc);
    if (pages < 0) continue;  // the tool is not installed
    ASSERT_GT(pages, 0);
    std::vector<std::string> texts;
    for (int p = 1; p <= pages; ++p)
      for (const std::string& t : SvgTexts(testing_support::ReadText(Page(p)))) texts.push_back(t);
    testing_support::ExpectPhrasesShown(texts, doc.phrases, c.wholeRuns);
  }
}

// A man page declares no box: measured first, it converts whole (groff
// places its page from the initial clip, which both passes share), every
// text element inside the picture, its first and last lines included.
TEST_F(TextConversion, MeasuredManPagesKeepAllTheirText) {
  const TextDocument& doc = Document("groff.ps");
  for (const char* mode : {"conditional", "always"}) {
    SCOPED_TRACE(mode);
    const int pages = Convert(doc, std::string("--extent ") + mode);
    if (pages < 0) GTEST_SKIP() << "groff is not installed";
    ASSERT_EQ(pages, 1);
    const std::string svg = testing_support::ReadText(Page(1));
    PageGeometry g;
    ASSERT_TRUE(ReadGeometry(svg, &g)) << svg.substr(0, 300);
    const int w = g.w, h = g.h, tx = g.tx, ty = g.ty;
    // The picture is the text's extent, not the default page.
    EXPECT_LT(w, 816);
    EXPECT_LT(h, 1056);
    std::string all;
    for (size_t at = svg.find("<text transform=\"translate("); at != std::string::npos;
         at = svg.find("<text transform=\"translate(", at + 1)) {
      int x = 0, y = 0;
      ASSERT_EQ(std::sscanf(svg.c_str() + at, "<text transform=\"translate(%d %d)", &x, &y), 2);
      EXPECT_GE(x + tx, 0);
      EXPECT_LT(x + tx, w);
      EXPECT_GT(ty - y, 0);
      EXPECT_LE(ty - y, h);
    }
    for (const std::string& t : SvgTexts(svg)) all += testing_support::WithoutSpaces(t);
    EXPECT_EQ(all.find("E2ETEXT(1)"), 0u) << all;
    EXPECT_NE(all.find("Nothingelseisread."), std::string::npos);
    EXPECT_NE(all.find("2024-05-01"), std::string::npos);
  }
}

// The widths of device fonts come from the library (at character height
// 1000, 0.71 em) and place what follows a shown string: a second string
// starts where the font's metrics end the first, also when only measured.
TEST_F(TextConversion, DeviceFontWidthsPlaceTheNextString) {
  const std::string doc = dir_.Add("widths.ps",
                                   "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 300 300\n%%EndComments\n"
                                   "/Courier findfont 10 scalefont setfont 30 100 moveto\n"
                                   "(listing.txt) show (X) show\n"
                                   "/Times-Roman findfont 12 scalefont setfont 30 200 moveto\n"
                                   "(Hello) show (X) show\n"
                                   "30 250 moveto (Hello) stringwidth rmoveto (Y) show showpage\n");
  const std::string trace = dir_ / "trace.txt";
  for (const char* mode : {"never", "always"}) {
    SCOPED_TRACE(mode);
    const std::string out = dir_.Mkdir(std::string("w-") + mode);
    ASSERT_EQ(std::system(("TOVU_TRACE=" + trace + " " + std::string(VOMEX_PSIMPORT) + " " + doc +
                           " -o " + out + " --extent " + mode + " >/dev/null 2>&1")
                              .c_str()),
              0);
    std::vector<std::pair<int, int>> at;
    std::istringstream lines(testing_support::ReadText(trace));
    std::string line;
    while (std::getline(lines, line)) {
      int x = 0, y = 0;
      if (std::sscanf(line.c_str(), "Text %d %d", &x, &y) == 2) at.emplace_back(x, y);
    }
    ASSERT_EQ(at.size(), 5u);
    // 96 dpi: 11 Courier characters of 6 pt are 88 units; "Hello" in
    // Times-Roman 12 is 2.222 em, 35.6 units.
    EXPECT_NEAR(at[1].first - at[0].first, 88, 1);
    EXPECT_NEAR(at[3].first - at[2].first, 35.6, 1);
    EXPECT_NEAR(at[4].first - at[2].first, 35.6, 1);
  }
}

// A typesetter's page without a box but with its medium (groff declares
// %%DocumentMedia and places its text on an A4 page): the picture is that
// page, and the running header at its top lies inside it.
TEST_F(TextConversion, APageWithoutABoxIsItsMedium) {
  const int pages = Convert(Document("groff.ps"));
  if (pages < 0) GTEST_SKIP() << "groff is not installed";
  ASSERT_EQ(pages, 1);
  const std::string ps = testing_support::ReadText(path_);
  float w = 0, h = 0;
  const size_t media = ps.find("%%DocumentMedia: ");
  ASSERT_NE(media, std::string::npos);
  ASSERT_EQ(std::sscanf(ps.c_str() + media, "%%%%DocumentMedia: %*s %f %f", &w, &h), 2);
  const std::string svg = testing_support::ReadText(Page(1));
  PageGeometry g;
  ASSERT_TRUE(ReadGeometry(svg, &g)) << svg.substr(0, 300);
  EXPECT_EQ(g.w, static_cast<int>(w * 96 / 72));
  EXPECT_EQ(g.h, static_cast<int>(h * 96 / 72));
  const size_t first = svg.find("<text transform=\"translate(");
  ASSERT_NE(first, std::string::npos);
  int x = 0, y = 0;
  ASSERT_EQ(std::sscanf(svg.c_str() + first, "<text transform=\"translate(%d %d)", &x, &y), 2);
  EXPECT_GT(g.ty - y, 0);
  EXPECT_LT(g.ty - y, 96);  // within the top inch
  EXPECT_EQ(SvgTexts(svg).front().rfind("E2ETEXT(1)", 0), 0u);
}

// ----- ink beside the peer's ------------------------------------------------------------------

// A line of ink: the rows between blank rows and the columns it covers.
struct Band {
  int top, bottom, left, right;
};

// Ink (dark pixels) of a raster in the coordinates of our SVG page, the
// raster shifted by (dx, dy): the peer's raster of the whole page is
// shifted by the SVG's page transform.
std::vector<Band> Bands(const Raster& r, int w, int h, int dx, int dy) {
  std::vector<Band> bands;
  // A line's accents, dots and descenders may stand a blank row apart.
  constexpr int kGap = 2;
  int blank = kGap + 1;
  for (int y = 0; y < h; ++y) {
    int left = w, right = -1;
    const int ry = y + dy;
    if (ry >= 0 && ry < r.h)
      for (int x = 0; x < w; ++x) {
        const int rx = x + dx;
        if (rx < 0 || rx >= r.w) continue;
        const uint8_t* p = &r.rgb[(static_cast<size_t>(ry) * r.w + rx) * 3];
        if (p[0] + p[1] + p[2] < 3 * 128) {
          left = std::min(left, x);
          right = std::max(right, x);
        }
      }
    if (right < 0) {
      ++blank;
      continue;
    }
    if (blank > kGap) bands.push_back({y, y, left, right});
    Band& b = bands.back();
    b.bottom = y;
    b.left = std::min(b.left, left);
    b.right = std::max(b.right, right);
    blank = 0;
  }
  return bands;
}

std::string Describe(const std::vector<Band>& bands) {
  std::string s;
  for (const Band& b : bands)
    s += "[" + std::to_string(b.top) + "-" + std::to_string(b.bottom) + " x " +
         std::to_string(b.left) + "-" + std::to_string(b.right) + "] ";
  return s;
}

// Every line of text on each page lies where the peer draws it: top and
// bottom within 2 pixels, the left edge within 2. Drawn by the library in
// its device fonts, the right edge lies within 6% of the line, as device
// text is drawn at the library's whole-unit character height (up to 5%
// smaller than the font's size at 96 dpi); with no device font (a profile
// that lists none of the document's fonts) the interpreter fills every
// glyph, and the right edge lies within 3 pixels too.
TEST_F(TextConversion, TextLinesLandWhereThePeerDrawsThem) {
  for (const char* tool : {"rsvg-convert", "gs", "pngtopnm"})
    if (!testing_support::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  const std::string outlines =
      dir_.Add("outlines.ini",
               "[VOMEX]\n~Mode=PSIMPORT\n[PSIMPORT]\nDriver=VOMEX.1\nColorTableSource=FILE\n"
               "Font[001]=\"No-Such-Font\",\"Modern:Courier\"\n");
  const struct {
    const char* name;
    bool deviceFonts;
  } cases[] = {{"enscript.ps", true}, {"groff.ps", true}, {"cairo.eps", true},
               {"enscript.ps", false}, {"groff.ps", false}};
  int compared = 0;
  for (const auto& c : cases) {
    const char* name = c.name;
    SCOPED_TRACE(std::string(name) + (c.deviceFonts ? ", device fonts" : ", outlines"));
    const int pages = Convert(Document(name), c.deviceFonts ? "" : "--profile " + outlines);
    if (pages < 0) continue;
    ASSERT_GT(pages, 0);
    for (int p = 1; p <= pages; ++p) {
      SCOPED_TRACE("page " + std::to_string(p));
      const std::string svg = testing_support::ReadText(Page(p));
      PageGeometry g;
      ASSERT_TRUE(ReadGeometry(svg, &g)) << svg.substr(0, 300);
      const int w = g.w, h = g.h, tx = g.tx, ty = g.ty;
      if (!c.deviceFonts) {
        EXPECT_EQ(svg.find("<text"), std::string::npos) << "device text";
      }
      const std::string ours = dir_ / "ours", peer = dir_ / "peer.ppm";
      ASSERT_EQ(testing_support::Shell("(rsvg-convert -o " + ours + ".png " + Page(p) +
                                       " && pngtopnm " + ours + ".png > " + ours + ".ppm)"),
                0);
      ASSERT_EQ(testing_support::Shell("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=ppmraw -r96 "
                                       "-dFirstPage=" + std::to_string(p) + " -dLastPage=" +
                                       std::to_string(p) + " -o " + peer + " " + path_),
                0);
      const Raster a = frame_test::ReadPpm(ours + ".ppm"), b = frame_test::ReadPpm(peer);
      ASSERT_EQ(a.w, w);
      ASSERT_GT(b.w, 0);
      const std::vector<Band> mine = Bands(a, w, h, 0, 0);
      const std::vector<Band> theirs = Bands(b, w, h, -tx, b.h - ty);
      ASSERT_EQ(mine.size(), theirs.size()) << "ours:  " << Describe(mine)
                                            << "\npeer: " << Describe(theirs);
      ASSERT_FALSE(mine.empty());
      for (size_t i = 0; i < mine.size(); ++i) {
        const Band &m = mine[i], &t = theirs[i];
        const int slack = c.deviceFonts ? std::max(3, (t.right - t.left) * 6 / 100) : 3;
        EXPECT_NEAR(m.top, t.top, 2) << "line " << i;
        EXPECT_NEAR(m.bottom, t.bottom, 2) << "line " << i;
        EXPECT_NEAR(m.left, t.left, 2) << "line " << i;
        EXPECT_NEAR(m.right, t.right, slack) << "line " << i;
      }
      ++compared;
    }
  }
  if (compared == 0) GTEST_SKIP() << "no document tool is installed";
}

}  // namespace
