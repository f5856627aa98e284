// The page scanner: which documents it accepts, the sections it cuts a page
// into, and the bounding boxes it reads from the comments.
#include <string>
#include <vector>

#include "input_fixture.h"

namespace {

using namespace input_test;

using PageScanner = InputTest;

// The lines joined with a line end after each.
std::string Doc(const std::vector<std::string>& lines, const std::string& eol = "\n") {
  // An empty list gives an empty text, and the last line also gets its line end, so pieces built
  // this way can be joined without a separator.
  std::string d;
  for (const std::string& l : lines) d += l + eol;
  return d;
}

// Wraps the text in a memory reader and scans it. The reader's reference held here is dropped on
// return, while the page object lives on. The caller takes over the result, which is null when the
// document is refused, so it goes into a GcoRef or is compared with null.
PsPag* Scan(const std::string& doc) {
  GcoRef<FFs> s(Mem(doc));
  return PsPagNew(s.get());
}

// The bytes of the sections of a page, joined; the sections must come in
// file order without overlapping.
std::string Cut(const std::string& doc, PsPag* p, int32_t page) {
  // The count is asked for first because the caller supplies the arrays that PsPagSections fills.
  const int32_t n = PsPagSectionCount(p, page);
  // The extra element keeps data() pointing at real storage even when the page has no sections.
  std::vector<uint64_t> offsets(static_cast<size_t>(n) + 1), lengths(static_cast<size_t>(n) + 1);
  // Both calls must agree on the count. The check is an EXPECT because gtest's ASSERT macros
  // cannot be used in a function that returns a value.
  EXPECT_EQ(PsPagSections(p, page, offsets.data(), lengths.data()), n);
  std::string out;
  // Holds the end of the section before. The next one may start exactly there, since touching
  // sections do not overlap, but not earlier.
  uint64_t end = 0;
  for (int32_t i = 0; i < n; ++i) {
    EXPECT_GE(offsets[i], end) << "section " << i;
    end = offsets[i] + lengths[i];
    EXPECT_LE(end, doc.size());
    // The checks above do not stop the loop, so an offset past the end of the document would make
    // substr throw here.
    out += doc.substr(offsets[i], lengths[i]);
  }
  return out;
}

// ----- which documents are accepted --------------------------------------------------------

struct AcceptCase {
  // Shown through SCOPED_TRACE, so that a failure inside the loop tells which document it belongs
  // to.
  const char* name;
  std::string doc;
  int32_t pages;  // 0: refused
};

// Three page comments, so a document built from these lines is consistent only with a page count
// of 3.
const std::vector<std::string> kPageLines = {
    "%%Page: 1 1",         "(one) show showpage", "%%Page: 2 2",
    "(two) show showpage", "%%Page: 3 3",         "(three) show showpage",
};

// Puts the header lines between the signature and %%EndComments, and the trailer lines after the
// third page. An empty trailer list leaves out the trailer altogether. The line end applies to the
// whole document, the signature line included.
std::string ThreePages(const std::vector<std::string>& header,
                       const std::vector<std::string>& trailer = {"%%Trailer", "%%EOF"},
                       const std::string& eol = "\n") {
  std::vector<std::string> lines = {"%!PS-Adobe-3.0"};
  lines.insert(lines.end(), header.begin(), header.end());
  lines.push_back("%%EndComments");
  lines.push_back("%%EndProlog");
  lines.insert(lines.end(), kPageLines.begin(), kPageLines.end());
  lines.insert(lines.end(), trailer.begin(), trailer.end());
  return Doc(lines, eol);
}

// The count stated in the comments must match the pages found: "%%Pages: 2" over three pages is
// refused, as is "(atend)" that no later count resolves. In the last case the nested
// %%BeginDocument needs its own %%EndDocument, so the inner document lasts until the second one.
// Its count of 7, its pages and its unclosed resource do not matter, which leaves two outer pages
// against a count of 2.
TEST_F(PageScanner, AcceptsOnlyDocumentsThatDescribeTheirPages) {
  const std::vector<AcceptCase> cases = {
      {"count in the header", ThreePages({"%%Pages: 3"}), 3},
      {"(atend) in the header, count in the trailer",
       ThreePages({"%%Pages: (atend)"}, {"%%Trailer", "%%Pages: 3", "%%EOF"}), 3},
      {"only (atend)", ThreePages({"%%Pages: (atend)"}), 0},
      {"a count that disagrees", ThreePages({"%%Pages: 2"}), 0},
      {"no count", ThreePages({}), 0},
      {"no trailer", ThreePages({"%%Pages: 3"}, {}), 3},
      {"CR line ends", ThreePages({"%%Pages: 3"}, {"%%Trailer"}, "\r"), 3},
      {"CR LF line ends", ThreePages({"%%Pages: 3"}, {"%%Trailer"}, "\r\n"), 3},
      {"version 2.0", "%!PS-Adobe-2.0\n%%Pages: 1\n%%Page: 1 1\nshowpage\n", 0},
      {"bytes before the signature",
       "\x1b%-12345X@PJL\r\n%!PS-Adobe-3.0\n%%Pages: 1\n%%Page: 1 1\n", 1},
      {"no signature", "%%Pages: 1\n%%Page: 1 1\nshowpage\n", 0},
      {"signature only", "%!PS-Adobe-3.0", 0},
      {"the signature's own line is no comment", "%!PS-Adobe-3.0 %%Pages: 1\n%%Page: 1 1\n", 0},
      {"page order Special", ThreePages({"%%Pages: 3", "%%PageOrder: \t Special"}), 0},
      {"page order Ascend", ThreePages({"%%Pages: 3", "%%PageOrder: Ascend"}), 3},
      {"page order Special in the trailer",
       ThreePages({"%%Pages: 3", "%%PageOrder: (atend)"}, {"%%Trailer", "%%PageOrder: Special"}),
       0},
      {"an embedded document without its end",
       ThreePages({"%%Pages: 3"}, {"%%BeginDocument: x.eps", "%%Trailer"}), 0},
      {"a resource without its end",
       ThreePages({"%%Pages: 3", "%%BeginResource: procset p"}, {"%%Trailer"}), 0},
      {"an end of resource before the resource only",
       Doc({"%!PS-Adobe-3.0", "%%Pages: 1", "%%EndResource", "%%Page: 1 1",
            "%%BeginResource: font F", "%%Trailer"}),
       0},
      {"no pages", Doc({"%!PS-Adobe-3.0", "%%Pages: 0", "%%EndProlog", "showpage", "%%Trailer"}),
       0},
      {"pages told by page trailers after the set-up",
       Doc({"%!PS-Adobe-3.0", "%%Pages: 2", "%%BeginSetup", "%%EndSetup", "one", "%%PageTrailer",
            "two", "%%PageTrailer", "%%Trailer"}),
       2},
      {"page trailers without a set-up end",
       Doc({"%!PS-Adobe-3.0", "%%Pages: 2", "one", "%%PageTrailer", "two", "%%PageTrailer"}), 0},
      {"comments of an embedded document are ignored",
       Doc({"%!PS-Adobe-3.0", "%%Pages: 2", "%%Page: 1 1", "%%BeginDocument: inner.eps",
            "%!PS-Adobe-3.0 EPSF-3.0", "%%Pages: 7", "%%Page: 1 1", "%%BeginDocument: deeper.eps",
            "%%Page: 1 1", "%%EndDocument", "%%Page: 2 2", "%%BeginResource: x", "%%EndDocument",
            "%%Page: 2 2", "%%Trailer"}),
       2},
  };
  for (const AcceptCase& c : cases) {
    SCOPED_TRACE(c.name);
    GcoRef<PsPag> p(Scan(c.doc));
    // A refused document gives a null object, which is read as 0 pages, so one number in the table
    // covers both outcomes.
    EXPECT_EQ(p ? PsPagPageCount(p.get()) : 0, c.pages);
  }
}

TEST_F(PageScanner, NeedsASeekableReader) {
  // The same text is accepted from memory in the test above, so a refusal here comes from the
  // reader and not from the document.
  Dribble d(ThreePages({"%%Pages: 3"}));
  GcoRef<FFs> s(d.Open());
  EXPECT_EQ(PsPagNew(s.get()), nullptr);
  EXPECT_EQ(PsPagNew(nullptr), nullptr);
}

// ----- the sections of a page --------------------------------------------------------------

TEST_F(PageScanner, CutsAPageWithTheResourcesOfEarlierPages) {
  // The document is built from pieces cut where the scanner is expected to cut, so each expected
  // page is a plain concatenation of them.
  const std::string prolog =
      "%!PS-Adobe-3.0\n%%Pages: 3\n%%EndComments\n%%BeginProlog\n/p 1 def\n%%EndProlog\n"
      "%%BeginSetup\n1 setlinewidth\n%%EndSetup\n";
  const std::string page1 = "%%Page: 1 1\n(one) show\n";
  // Stops short of its %%EndResource line, because only this part is carried into later pages.
  const std::string res1 = "%%BeginResource: procset a\n/a 1 def\n";
  const std::string end1 = "%%EndResource\n(after a) show\n";
  const std::string page2 = "%%Page: 2 2\n";
  // The inner resource and its %%EndResource belong to the outer section, which runs on to just
  // before the outer end line.
  const std::string res2 =
      "%%BeginResource: font X\n/x 1 def\n%%BeginResource: font Y\n/y 2 def\n"
      "%%EndResource\n/x2 3 def\n";
  const std::string end2 = "%%EndResource\n(two) show\n";
  const std::string page3 =
      "%%Page: 3 3\n(three) show\n%%BeginResource: procset c\n%%EndResource\n";
  const std::string trailer = "%%Trailer\nend\n%%EOF\n";
  const std::string doc = prolog + page1 + res1 + end1 + page2 + res2 + end2 + page3 + trailer;
  GcoRef<PsPag> p(Scan(doc));
  ASSERT_TRUE(p);
  ASSERT_EQ(PsPagPageCount(p.get()), 3);
  EXPECT_EQ(Cut(doc, p.get(), 1), prolog + page1 + res1 + end1 + trailer);
  // A resource's own end line, and what follows it, stay with its page; a
  // nested resource is taken once, inside the outer one.
  EXPECT_EQ(Cut(doc, p.get(), 2), prolog + res1 + page2 + res2 + end2 + trailer);
  // Page 3 gets both earlier resources but none of the earlier pages' own marks: "(after a) show"
  // and "(two) show" must be missing.
  EXPECT_EQ(Cut(doc, p.get(), 3), prolog + res1 + res2 + page3 + trailer);
  EXPECT_EQ(Cut(doc, p.get(), 2), prolog + res1 + page2 + res2 + end2 + trailer);  // cached anew
  // Pages count from 1, so with three pages 0 and 4 are the nearest numbers outside. With no
  // sections to report, the null arrays are not written to.
  for (int32_t outside : {0, 4, -1}) {
    EXPECT_EQ(PsPagSectionCount(p.get(), outside), 0);
    EXPECT_EQ(PsPagSections(p.get(), outside, nullptr, nullptr), 0);
  }
}

TEST_F(PageScanner, CutsPagesOfEachLayout) {
  struct Case {
    const char* name;
    // The first and last pieces are expected in each page's output, and the piece at index n is
    // page n itself.
    std::vector<std::string> pieces;  // prolog, pages..., trailer
  };
  // None of these documents has a resource outside an embedded document, so no page should bring
  // along anything from an earlier one.
  const std::vector<Case> cases = {
      {"no trailer",
       {"%!PS-Adobe-3.0\n%%Pages: 2\n", "%%Page: 1 1\none\n", "%%Page: 2 2\ntwo\n", ""}},
      {"page trailers inside the pages; the last one goes with the trailer",
       {"%!PS-Adobe-3.0\n%%Pages: 2\n%%EndProlog\n", "%%Page: a 1\none\n%%PageTrailer\nx\n",
        "%%Page: b 2\ntwo\n", "%%PageTrailer\ny\n%%Trailer\n%%EOF\n"}},
      {"pages told by page trailers",
       {"%!PS-Adobe-3.0\n%%Pages: 2\n%%BeginSetup\nsetup\n", "%%EndSetup\none\n",
        "%%PageTrailer\ntwo\n", "%%PageTrailer\n%%Trailer\n"}},
      {"an embedded document inside a page is part of it",
       {"%!PS-Adobe-3.0\n%%Pages: (atend)\n",
        "%%Page: 1 1\n%%BeginDocument: e.eps\n%!PS-Adobe-3.0 EPSF-3.0\n%%Pages: 1\n%%Page: 1 1\n"
        "%%Trailer\n%%EndDocument\nafter\n",
        "%%Page: 2 2\ntwo\n", "%%Trailer\n%%Pages: 2\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string doc;
    for (const std::string& piece : c.pieces) doc += piece;
    GcoRef<PsPag> p(Scan(doc));
    ASSERT_TRUE(p);
    // The prolog and the trailer are not pages: four pieces make two pages. A missing trailer is
    // still listed, as an empty piece, to keep this sum right.
    const auto pages = static_cast<int32_t>(c.pieces.size()) - 2;
    ASSERT_EQ(PsPagPageCount(p.get()), pages);
    for (int32_t n = 1; n <= pages; ++n)
      EXPECT_EQ(Cut(doc, p.get(), n), c.pieces.front() + c.pieces[n] + c.pieces.back()) << n;
  }
}

// The comment table has room for 1,198 records besides the start: a larger
// document either still adds up (the last page then runs to the end of the
// file) or is refused because its count disagrees.
TEST_F(PageScanner, CommentTableLimit) {
  auto many = [](int pages) {
    std::string doc = "%!PS-Adobe-3.0\n%%Pages: " + std::to_string(pages) + "\n%%EndProlog\n";
    for (int i = 1; i <= pages; ++i) doc += "%%Page: " + std::to_string(i) + " x\n(p) show\n";
    return doc + "%%Trailer\n%%EOF\n";
  };
  // The 1,195 page comments with %%Pages, %%EndProlog and %%Trailer make 1,198, which just fills
  // the table.
  const std::string fits = many(1195);
  GcoRef<PsPag> p(Scan(fits));
  ASSERT_TRUE(p);
  EXPECT_EQ(PsPagPageCount(p.get()), 1195);
  EXPECT_EQ(Cut(fits, p.get(), 1195),
            "%!PS-Adobe-3.0\n%%Pages: 1195\n%%EndProlog\n%%Page: 1195 x\n(p) show\n"
            "%%Trailer\n%%EOF\n");
  // The last page's output has the same form as before, because the trailer directly follows that
  // page in the file whether or not its comment was recorded.
  const std::string full = many(1196);  // the trailer comment no longer fits
  GcoRef<PsPag> q(Scan(full));
  ASSERT_TRUE(q);
  EXPECT_EQ(Cut(full, q.get(), 1196),
            "%!PS-Adobe-3.0\n%%Pages: 1196\n%%EndProlog\n%%Page: 1196 x\n(p) show\n"
            "%%Trailer\n%%EOF\n");
  // After %%Pages and %%EndProlog there is room for 1,196 page comments, which disagrees with the
  // stated 1,300.
  EXPECT_EQ(Scan(many(1300)), nullptr);
}

// ----- bounding boxes ------------------------------------------------------------------------

TEST_F(PageScanner, BoundingBoxes) {
  // Page 0 selects the document's own box; other numbers, negative ones included, go to the
  // per-page function. An empty vector stands for "no box", which keeps it apart from a box of
  // zeros.
  auto box = [](PsPag* p, int32_t page) {
    // The preset values would show up in the comparison if a call reported success without filling
    // all four numbers.
    double b[4] = {-1, -1, -1, -1};
    const int ok = page ? PsPagPageBoundingBox(p, page, b) : PsPagBoundingBox(p, b);
    return ok ? std::vector<double>(b, b + 4) : std::vector<double>();
  };
  GcoRef<PsPag> atend(Scan(ThreePages({"%%Pages: 3", "%%BoundingBox: (atend)"},
                                      {"%%Trailer", "%%BoundingBox: 10 20 300.5 400"})));
  ASSERT_TRUE(atend);
  EXPECT_EQ(box(atend.get(), 0), std::vector<double>({10, 20, 300.5, 400}));
  // A box left unresolved does not refuse the document; only the box itself is unavailable.
  GcoRef<PsPag> missing(Scan(ThreePages({"%%Pages: 3", "%%BoundingBox: (atend)"})));
  ASSERT_TRUE(missing);
  EXPECT_EQ(box(missing.get(), 0), std::vector<double>());
  // 40000 is beyond the largest coordinate accepted, 32256, and again only the box is lost.
  GcoRef<PsPag> tooBig(Scan(ThreePages({"%%Pages: 3", "%%BoundingBox: 0 0 40000 10"})));
  ASSERT_TRUE(tooBig);
  EXPECT_EQ(box(tooBig.get(), 0), std::vector<double>());

  // Three pages but only two page boxes outside the embedded document. If the embedded box were
  // counted, 9 9 9 9 would turn up for one of the pages.
  const std::string perPage =
      "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 612 792\n%%Pages: 3\n"
      "%%Page: 1 1\n%%PageBoundingBox: 1 2 3 4\n"
      "%%BeginDocument: e.eps\n%%BoundingBox: 9 9 9 9\n%%PageBoundingBox: 9 9 9 9\n%%EndDocument\n"
      "%%Page: 2 2\n%%PageBoundingBox: 5 6 7 8\n%%Page: 3 3\n%%Trailer\n";
  GcoRef<PsPag> p(Scan(perPage));
  ASSERT_TRUE(p);
  EXPECT_EQ(box(p.get(), 0), std::vector<double>({0, 0, 612, 792}));  // the embedded one ignored
  EXPECT_EQ(box(p.get(), 1), std::vector<double>({1, 2, 3, 4}));
  EXPECT_EQ(box(p.get(), 2), std::vector<double>({5, 6, 7, 8}));
  EXPECT_EQ(box(p.get(), 3), std::vector<double>({0, 0, 612, 792}));  // fewer: the document's
  // A page number out of range also falls back to the document's box, whereas the section
  // functions answer 0 for such a page.
  EXPECT_EQ(box(p.get(), -2), std::vector<double>({0, 0, 612, 792}));
}

TEST_F(PageScanner, ParsesBoundingBoxText) {
  struct Case {
    const char* text;
    int ok;
    // Compared only when ok is 1, so the refused cases leave it empty.
    double box[4];
  };
  // The limits of plus and minus 32256 are themselves allowed, but 32256.5 is not. The fourth
  // number must end cleanly: "792x" is refused, while further text after white space is ignored.
  const std::vector<Case> cases = {
      {" 0 0 612 792", 1, {0, 0, 612, 792}},
      {"\t-32256 -1.5 32256 1e2", 1, {-32256, -1.5, 32256, 100}},
      {" 1 2 3 4 5 and more", 1, {1, 2, 3, 4}},
      {" (atend)", 0, {}},
      {"", 0, {}},
      {" 0 0 612", 0, {}},
      {" 0 0 612 792x", 0, {}},
      {" 0 0 612 -", 0, {}},
      {" 0 0 32256.5 1", 0, {}},
      {" [0 0 612 792]", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // No expected box contains a 7, so an element left unwritten on success is noticed.
    double b[4] = {7, 7, 7, 7};
    ASSERT_EQ(PsPag_ParseBox(c.text, b), c.ok);
    if (c.ok) {
      EXPECT_EQ(std::vector<double>(b, b + 4), std::vector<double>(c.box, c.box + 4));
    }
  }
  // Only the first 128 bytes are looked at.
  double b[4];
  // After 126 spaces the first 128 bytes reach only "1" and the space behind it, so one number is
  // seen instead of four.
  EXPECT_EQ(PsPag_ParseBox((std::string(126, ' ') + "1 2 3 4").c_str(), b), 0);
  EXPECT_EQ(PsPag_ParseBox(nullptr, b), 0);
}

}  // namespace
