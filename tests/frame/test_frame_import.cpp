// Whole conversions through the import entry, with the stand-in output
// library drawing SVG pages and writing a trace: documents generated here
// (one page, many pages, EPS with a DOS header, no page count, a wrong
// bounding box), the extent modes, in-memory input, every injected fault
// and a user's stop; and a few pages rendered beside the peer's raster.
#include <cstdlib>
#include <fstream>
#include <regex>

#include "frame_test.h"

namespace {

using testing_support::TempDir;

// A document of pages, each filling one square; `header` is its comment
// block after "%!PS-Adobe-3.0".
std::string Pages(const std::string& header, int pages, int x = 100) {
  std::string s = "%!PS-Adobe-3.0\n" + header + "%%EndComments\n";
  for (int p = 1; p <= pages; ++p) {
    s += "%%Page: " + std::to_string(p) + " " + std::to_string(p) + "\n";
    s += "0 0 1 setrgbcolor " + std::to_string(x) + " 100 moveto 0 100 rlineto 100 0 rlineto "
         "0 -100 rlineto closepath fill showpage\n";
  }
  return s + "%%EOF\n";
}

struct Host {
  int polls = 0;
  int stopAt = -1;       // answer the poll with a stop from this poll on
  bool confirm = true;   // the answer to the confirmation
  int confirmations = 0;
  std::vector<int> errors;
};

int32_t Status(void* user, int32_t kind, int32_t code, intptr_t, intptr_t, int32_t,
               const intptr_t*) {
  auto* h = static_cast<Host*>(user);
  if (kind == kStatusProgress && code == 0) {
    ++h->polls;
    return h->stopAt >= 0 && h->polls >= h->stopAt ? 1 : 0;
  }
  if (kind == kStatusAsk && code == kHostStop) {
    ++h->confirmations;
    return h->confirm ? 1 : 0;
  }
  if (kind == kStatusError) h->errors.push_back(code);
  return 0;
}

class FrameImport : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_test::UseBuiltLibrary();
    setenv("LD_LIBRARY_PATH", frame_test::kLibDir.c_str(), 1);
    setenv("TOVU_TRACE", (dir_ / "trace.txt").c_str(), 1);
    for (const char* v : {"TOVU_FAIL_AFTER", "TOVU_FAIL_ERROR", "TOVU_OPEN_ANSWER", "TOVU_INQ223"})
      unsetenv(v);
    out_ = dir_.Mkdir("out");
  }

  // Converts the document; answers the host code.
  int Convert(const std::string& text, const std::string& profile = "",
              const std::vector<uint16_t>& pages = {}, bool memory = false) {
    const std::string doc = dir_.Add("doc.ps", text);
    const std::string ini = profile.empty() ? dir_ / "none.ini" : dir_.Add("p.ini", profile);
    WyxMem setup = xCreateSetup(nullptr, ini.c_str(), profile.empty() ? "" : "S");
    EXPECT_TRUE(setup);
    if (!setup) return -1;
    if (!pages.empty())
      xEscapeSetup(setup, 39, static_cast<int32_t>(pages.size()),
                   const_cast<uint16_t*>(pages.data()), nullptr, nullptr);
    HostCallbackBlock callbacks{};
    callbacks.user = &host_;
    callbacks.status = Status;
    WyxMem mem = nullptr;
    if (memory) {
      mem = GlobalAlloc(0, text.size());
      std::memcpy(GlobalLock(mem), text.data(), text.size());
      callbacks.memory = mem;
    }
    InterpretStructure in{};
    in.setup = setup;
    in.callbacks = &callbacks;
    const int32_t code =
        ImportFile(nullptr, out_.c_str(), doc.c_str(), memory ? "" : doc.c_str(), &in);
    xDestroySetup(setup);
    if (mem) GlobalFree(mem);
    trace_ = testing_support::ReadText(dir_ / "trace.txt");
    return code;
  }
  int TraceCount(const std::string& what) const {
    int n = 0;
    for (size_t at = trace_.find(what); at != std::string::npos; at = trace_.find(what, at + 1)) ++n;
    return n;
  }
  bool HasPage(int n) const {
    return std::filesystem::exists(out_ + "/page-" + std::to_string(n) + ".svg");
  }
  std::string Svg(int n) const {
    return testing_support::ReadText(out_ + "/page-" + std::to_string(n) + ".svg");
  }
  std::string Extent() const {
    std::smatch m;
    static const std::regex re("VdcExtent [-0-9 ]+");
    return std::regex_search(trace_, m, re) ? m.str() : "";
  }

  TempDir dir_;
  std::string out_;
  std::string trace_;
  Host host_;
};

TEST_F(FrameImport, OnePageBecomesOneSvgPicture) {
  ASSERT_EQ(Convert(Pages("%%BoundingBox: 0 0 612 792\n%%Pages: 1\n", 1)), 0);
  EXPECT_EQ(TraceCount("BeginPicture \"Page 1\""), 1);
  EXPECT_EQ(Extent(), "VdcExtent 0 0 816 1056");
  ASSERT_TRUE(HasPage(1));
  const std::string svg = Svg(1);
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  EXPECT_NE(svg.find("fill=\"#0000ff\""), std::string::npos);
  // The picture holds a path for every figure the trace shows.
  int paths = 0;
  for (size_t at = svg.find("<path"); at != std::string::npos; at = svg.find("<path", at + 1)) ++paths;
  EXPECT_EQ(paths, TraceCount("EndFigure"));
  EXPECT_EQ(TraceCount("ClipRectangle") > 0, svg.find("<clipPath") != std::string::npos);
  EXPECT_TRUE(host_.errors.empty());
}

TEST_F(FrameImport, ManyPagesAndASelection) {
  ASSERT_EQ(Convert(Pages("%%Pages: 3\n", 3)), 0);
  EXPECT_TRUE(HasPage(1) && HasPage(2) && HasPage(3));
  std::filesystem::remove_all(out_);
  out_ = dir_.Mkdir("out2");
  ASSERT_EQ(Convert(Pages("%%Pages: 3\n", 3), "", {2}), 0);
  EXPECT_FALSE(HasPage(1));
  EXPECT_TRUE(HasPage(2));
  EXPECT_FALSE(HasPage(3));
}

TEST_F(FrameImport, DocumentsWithoutAPageCountConvertEveryPage) {
  ASSERT_EQ(Convert(Pages("", 3)), 0);
  EXPECT_EQ(TraceCount("BeginPicture \""), 3);
  EXPECT_FALSE(HasPage(4));
  ASSERT_EQ(Convert(Pages("%%Pages: 1\n", 2)), 0);  // more pages than it declares
  EXPECT_EQ(TraceCount("BeginPicture \""), 2);
}

TEST_F(FrameImport, EpsWithADosBinaryHeader) {
  const std::string ps = Pages("%%BoundingBox: 0 0 300 300\n", 1);
  std::string head(30, '\0');
  const uint32_t words[3] = {0xC6D3D0C5u, 30, static_cast<uint32_t>(ps.size())};
  std::memcpy(head.data(), words, sizeof words);
  head[28] = head[29] = static_cast<char>(0xFF);
  ASSERT_EQ(Convert(head + ps + std::string(64, 'T')), 0);
  EXPECT_EQ(Extent(), "VdcExtent 0 0 400 400");
  EXPECT_TRUE(HasPage(1));
}

TEST_F(FrameImport, ExtentModes) {
  const std::string profile = "[S]\nDriver=D\nExtentCheck=";
  // Drawing outside the declared box: "Always" measures and takes the drawing's extent.
  const std::string outside = Pages("%%BoundingBox: 0 0 50 50\n", 1, 300);
  ASSERT_EQ(Convert(outside, profile + "Always\n"), 0);
  EXPECT_EQ(Extent(), "VdcExtent 400 133 533 266");
  ASSERT_EQ(Convert(outside, profile + "Never\n"), 0);
  EXPECT_EQ(Extent(), "VdcExtent 0 0 66 66");
  // Inside the declared box, the box stays.
  ASSERT_EQ(Convert(Pages("%%BoundingBox: 0 0 612 792\n", 1), profile + "Always\n"), 0);
  EXPECT_EQ(Extent(), "VdcExtent 0 0 816 1056");
  // "Conditional": measured only without a declared box.
  ASSERT_EQ(Convert(Pages("", 2, 300), profile + "Conditional\n"), 0);
  EXPECT_EQ(Extent(), "VdcExtent 400 133 533 266");
  EXPECT_EQ(TraceCount("BeginPicture \""), 2);
  // An empty drawing keeps the default box; the measured page count still holds.
  ASSERT_EQ(Convert("%!PS\nshowpage\n", profile + "Always\n"), 0);
  EXPECT_EQ(Extent(), "VdcExtent 0 0 1056 1056");
  // A drawing out to the end of the coordinates: the picture spans them, and
  // the SVG page is shown at a size renderers take.
  ASSERT_EQ(Convert("%!PS\n-1e30 -1e30 moveto 1e30 0 lineto 0 1e30 lineto fill showpage\n",
                    profile + "Always\n"),
            0);
  EXPECT_EQ(Extent(), "VdcExtent -32768 -32768 32767 32767");
  const std::string svg = Svg(1);
  EXPECT_NE(svg.find("viewBox=\"0 0 65535 65535\""), std::string::npos) << svg.substr(0, 300);
  EXPECT_NE(svg.find("width=\"32767\" height=\"32767\""), std::string::npos) << svg.substr(0, 300);
}

TEST_F(FrameImport, InMemoryDocument) {
  std::string text = Pages("%%Pages: 1\n", 1);
  ASSERT_EQ(Convert(text, "", {}, true), 0);
  EXPECT_EQ(TraceCount("EndFigure"), 1);
  EXPECT_TRUE(HasPage(1));
}

TEST_F(FrameImport, InjectedFaultsGiveTheirHostCodes) {
  const std::string doc = Pages("%%Pages: 2\n", 2);
  setenv("TOVU_OPEN_ANSWER", "76", 1);
  EXPECT_EQ(Convert(doc), kHostLibraryError);
  EXPECT_EQ(TraceCount("StartOutput"), 0);
  unsetenv("TOVU_OPEN_ANSWER");

  setenv("TOVU_FAIL_AFTER", "12", 1);
  EXPECT_EQ(Convert(doc), 14);  // error 302 with detail 0
  setenv("TOVU_FAIL_ERROR", "302,269", 1);
  EXPECT_EQ(Convert(doc), 9);
  EXPECT_FALSE(host_.errors.empty());
  unsetenv("TOVU_FAIL_AFTER");
  unsetenv("TOVU_FAIL_ERROR");

  setenv("LD_LIBRARY_PATH", dir_.path().c_str(), 1);  // no output library there
  EXPECT_EQ(Convert(doc), kHostNoMemory);
  setenv("LD_LIBRARY_PATH", frame_test::kLibDir.c_str(), 1);

  EXPECT_EQ(Convert("%!PS\n1 0 div\n"), kHostPsError);
}

TEST_F(FrameImport, ForeignDataGoesWithTheInquiry) {
  setenv("TOVU_INQ223", "3", 1);
  const std::string profile = "[S]\nDriver=D\nPS_Preference=QXMF_Foreign_Data\n";
  const std::string doc = Pages("%%BoundingBox: 0 0 612 792\n%%Pages: 1\n", 1);
  ASSERT_EQ(Convert(doc, profile), 0);
  EXPECT_EQ(TraceCount("BeginForeignData " + std::to_string(doc.size())), 1);
  EXPECT_EQ(TraceCount("EndForeignData"), 1);
  unsetenv("TOVU_INQ223");
  ASSERT_EQ(Convert(doc, profile), 0);
  EXPECT_EQ(TraceCount("ForeignData"), 0);
}

TEST_F(FrameImport, UserStopEndsTheJobAndIsConfirmedOnce) {
  host_.stopAt = 3;
  EXPECT_EQ(Convert(Pages("%%Pages: 40\n", 40)), kHostStop);
  EXPECT_EQ(host_.confirmations, 1);
  EXPECT_LT(TraceCount("BeginPicture \""), 40);
  EXPECT_EQ(TraceCount("BeginPicture \""), TraceCount("EndPicture"));

  // A stop the host does not confirm does not stop.
  host_ = Host{};
  host_.stopAt = 3;
  host_.confirm = false;
  EXPECT_EQ(Convert(Pages("%%Pages: 4\n", 4)), 0);
  EXPECT_EQ(TraceCount("BeginPicture \""), 4);
}

// ----- rendering beside the peer ----------------------------------------------------------

using frame_test::Raster;
using frame_test::ReadPpm;

TEST_F(FrameImport, PagesRenderLikeThePeer) {
  for (const char* tool : {"rsvg-convert", "gs", "pngtopnm"})
    if (!testing_support::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  const char* head = "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 200 200\n%%Pages: 1\n%%EndComments\n";
  const std::string pages[] = {
      // Fills, a stroke and a curve.
      std::string(head) +
          "1 0 0 setrgbcolor 20 20 moveto 100 20 lineto 60 120 lineto closepath fill\n"
          "0 0.5 0 setrgbcolor 8 setlinewidth 120 40 moveto 180 180 lineto stroke\n"
          "0 0 1 setrgbcolor 130 130 moveto 130 190 190 190 190 130 curveto closepath fill\n"
          "showpage\n",
      // One-bit, gray and RGB images and an image mask.
      std::string(head) +
          "gsave 20 20 translate 80 80 scale 8 8 1 [8 0 0 -8 0 8] {<F0F0F0F00F0F0F0F>} image grestore\n"
          "gsave 110 20 translate 80 80 scale 4 4 8 [4 0 0 -4 0 4] "
          "{<00FF00FF804080C0FF00FF0020406080>} false 1 colorimage grestore\n"
          "gsave 20 110 translate 80 80 scale 1 0 0 setrgbcolor "
          "8 8 true [8 0 0 -8 0 8] {<FF818181818181FF>} imagemask grestore\n"
          "gsave 110 110 translate 80 80 scale 2 2 8 [2 0 0 -2 0 2] "
          "{<FF000000FF000000FF00FF00>} false 3 colorimage grestore\n"
          "showpage\n",
  };
  for (const std::string& text : pages) {
    ASSERT_EQ(Convert(text), 0);
    const std::string ours = dir_ / "ours.png", peer = dir_ / "peer.png";
    ASSERT_EQ(testing_support::Shell("rsvg-convert -o " + ours + " " + out_ + "/page-1.svg"), 0);
    ASSERT_EQ(testing_support::Shell("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=png16m -r96 "
                                     "-g266x266 -o " + peer + " " + (dir_ / "doc.ps")),
              0);
    ASSERT_EQ(testing_support::Shell("sh -c 'pngtopnm " + ours + " > " + ours + ".ppm'"), 0);
    ASSERT_EQ(testing_support::Shell("sh -c 'pngtopnm " + peer + " > " + peer + ".ppm'"), 0);
    const Raster a = ReadPpm(ours + ".ppm"), b = ReadPpm(peer + ".ppm");
    ASSERT_EQ(a.w, b.w);
    ASSERT_EQ(a.h, b.h);
    ASSERT_GT(a.w, 0);
    int64_t differing = 0;
    for (size_t i = 0; i < a.rgb.size(); i += 3) {
      int d = 0;
      for (int k = 0; k < 3; ++k) d = std::max(d, std::abs(a.rgb[i + k] - b.rgb[i + k]));
      differing += d > 64;
    }
    // Edges may differ by anti-aliasing: at most 3% of the pixels.
    EXPECT_LT(differing, static_cast<int64_t>(a.w) * a.h * 3 / 100) << differing;
  }
}

}  // namespace

namespace {

// The host program itself: page selection, memory input, its output lines
// and its exit status.
TEST(FramePsimport, ConvertsSelectedPagesAndExitsWithTheHostCode) {
  TempDir dir;
  const std::string doc = dir.Add("three.ps", Pages("%%Pages: 3\n", 3));
  const std::string out = dir / "out", log = dir / "log.txt";
  const std::string cmd = std::string(VOMEX_PSIMPORT) + " " + doc + " -o " + out +
                          " --pages 2-3 --memory > " + log;
  // Leak checking stays on: the host program loses no block of its own.
  const std::string err = dir / "err.txt";
  ASSERT_EQ(std::system(("ASAN_OPTIONS=detect_leaks=1 " + cmd + " 2>" + err).c_str()), 0);
  EXPECT_EQ(testing_support::ReadText(err).find("LeakSanitizer"), std::string::npos)
      << testing_support::ReadText(err);
  EXPECT_EQ(testing_support::ReadText(log),
            "page 2: " + out + "/page-2.svg\npage 3: " + out + "/page-3.svg\n");
  EXPECT_FALSE(std::filesystem::exists(out + "/page-1.svg"));
  const std::string bad = dir.Add("bad.ps", "%!PS\n1 0 div\n");
  const int status = std::system(("ASAN_OPTIONS=detect_leaks=0 " + std::string(VOMEX_PSIMPORT) +
                                  " " + bad + " -o " + out + " >/dev/null 2>&1")
                                     .c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kHostPsError);
  EXPECT_EQ(std::system((std::string(VOMEX_PSIMPORT) + " >/dev/null 2>&1").c_str()) >> 8, 2);
}

// A job that makes no device call (an endless loop) is never asked to stop:
// the second Ctrl-C ends the host program.
TEST(FramePsimport, ASecondInterruptEndsAJobThatDrawsNothing) {
  TempDir dir;
  const std::string doc = dir.Add("loop.ps", "%!PS\n{} loop\n");
  // A guard kills the program when the interrupts did not end it.
  const std::string script = std::string(VOMEX_PSIMPORT) + " " + doc + " -o " + (dir / "out") +
                             " >/dev/null 2>&1 & p=$!; (sleep 30; kill -KILL $p) 2>/dev/null & "
                             "g=$!; sleep 1; kill -INT $p; sleep 1; kill -INT $p; wait $p; r=$?; "
                             "kill $g; exit $r";
  const int status = std::system(("sh -c '" + script + "'").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 128 + 9) << "still running after two interrupts";
}

}  // namespace

namespace {

TEST_F(FrameImport, GarbageAndTruncatedDocumentsEndWithAnErrorCode) {
  std::string garbage;
  uint32_t x = 12345;
  for (int i = 0; i < 20000; ++i) {
    x = x * 1103515245u + 12345u;
    garbage += static_cast<char>(x >> 24);
  }
  const std::string cases[] = {
      "%!PS\n" + garbage,
      "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 100 100\n%%Pages: 2\n%%EndComments\n0 0 moveto 50 0 rlin",
      "%!PS\n%%BoundingBox: " + std::string(5000, '9') + "\n",
      std::string("\xC5\xD0\xD3\xC6\xFF\xFF\xFF\x7F\xFF\xFF\xFF\x7F", 12) + std::string(18, '\0'),
  };
  for (const std::string& text : cases) {
    const int code = Convert(text);
    EXPECT_TRUE(code == 0 || code == kHostPsError) << code;
    float box[4];
    int32_t n = 0;
    psbbox((dir_ / "doc.ps").c_str(), box);
    psnpages((dir_ / "doc.ps").c_str(), &n);
  }
}

}  // namespace

namespace {

// A conversion hands back every block it took, also the handles of the
// standard files, which the stream layer drops without closing; a host that
// converts many documents would otherwise lose them at every import.
TEST_F(FrameImport, AConversionReturnsEveryBlock) {
  const int64_t start = rt_LiveBlocks();
  ASSERT_EQ(Convert(Pages("%%Pages: 2\n", 2)), 0);
  EXPECT_EQ(rt_LiveBlocks(), start) << "blocks leaked by the conversion";
  ASSERT_EQ(Convert(Pages("%%Pages: 1\n", 1) + "nosuchop\n"), kHostPsError);
  EXPECT_EQ(rt_LiveBlocks(), start) << "blocks leaked by a failed conversion";
}

// A long stroked line becomes several SVG elements that meet at their end
// points: a reader refuses a page of a few very long attributes (librsvg
// gives up past about 10 MB).
TEST_F(FrameImport, LongLinesAreWrittenInPiecesThatJoin) {
  const std::string doc = "%!PS\n%%Pages: 1\n0 0 moveto 10000 {1 1 rlineto 1 -1 rlineto} repeat "
                          "stroke showpage\n";
  ASSERT_EQ(Convert(doc), 0);
  const std::string svg = Svg(1);
  int pieces = 0;
  std::string last;
  for (size_t at = svg.find("<path d=\"M"); at != std::string::npos;
       at = svg.find("<path d=\"M", at + 1)) {
    const size_t start = at + 10, end = svg.find('"', start);
    ASSERT_NE(end, std::string::npos);
    if (svg.compare(end, 13, "\" fill=\"none\"") != 0) continue;  // the page's own fills
    const std::string d = svg.substr(start, end - start);
    EXPECT_LT(d.size(), 64u * 1024);
    const std::string first = d.substr(0, d.find_first_of("LC"));
    if (pieces++ > 0) EXPECT_EQ(first, last) << "piece " << pieces << " does not join";
    last = d.substr(d.find_last_of("LC ", d.find_last_of(' ') - 1) + 1);
  }
  EXPECT_GT(pieces, 1);
  if (testing_support::HaveTool("rsvg-convert"))
    EXPECT_EQ(testing_support::Shell("rsvg-convert " + out_ + "/page-1.svg > /dev/null"), 0);
}

// A box from the comments that is inverted, or has no area once in the
// picture's 16-bit coordinates, gives the default page, never a picture of
// negative or no size.
TEST_F(FrameImport, InvertedOrOutOfRangeBoxesGiveTheDefaultPage) {
  for (const char* box : {"0 2147483648 64 48", "64 0 0 48", "40000 0 40001 10"}) {
    SCOPED_TRACE(box);
    ASSERT_EQ(Convert(Pages(std::string("%%BoundingBox: ") + box + "\n%%Pages: 1\n", 1)), 0);
    EXPECT_EQ(Extent(), "VdcExtent 0 0 1056 1056");
    std::smatch m;
    const std::string svg = Svg(1);
    ASSERT_TRUE(std::regex_search(svg, m, std::regex("<svg[^>]* width=\"([0-9]+)\" height=\"([0-9]+)\"")))
        << svg.substr(0, 200);
    EXPECT_GT(std::stoi(m[1]), 0);
    EXPECT_GT(std::stoi(m[2]), 0);
  }
}

}  // namespace
