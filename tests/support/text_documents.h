// Documents with text, written by Debian tools while the test runs: a groff
// man page, an enscript listing, a graphviz graph with labels, a gnuplot
// plot, a cairo EPS (embedded Type 42 and Type 1 fonts: the TrueType DejaVu
// faces and the CFF face of fonts-urw-base35) and matplotlib EPS files with
// embedded Type 3 and Type 42 fonts. Each comes with the phrases of its
// source text that must reach the device, and the text runs of a trace
// (zmurun --trace with text information on) decoded for comparing them.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "text/glyphnames.h"

namespace testing_support {

// A capability profile under which every text run is followed by a
// DV_TEXTINFO line with its text and glyph names.
inline const char kTextInfoCaps[] = "profile native\ntext_flags 2\n";

struct TextDocument {
  const char* name;  // the case's name and the document's file name
  const char* tool;  // a program on the PATH, or "python3:MODULE"
  // Writes the document in `dir` (run by the shell there).
  std::string (*command)(const TempDir& dir);
  std::vector<std::string> phrases;  // source text, in the order it is shown
  bool wholeRuns;  // each phrase is the text of one run
};

// Whether the tool of a document is installed.
inline bool HaveDocumentTool(const char* tool) {
  const std::string t = tool;
  if (t.rfind("python3:", 0) == 0)
    return Shell("/usr/bin/python3 -c 'import " + t.substr(8) + "'") == 0;
  return HaveTool(tool);
}

// ----- the generators -------------------------------------------------------------------------

inline const char kManPage[] =
    ".TH E2ETEXT 1 2024-05-01 \"e2e 1.0\" \"User Commands\"\n"
    ".nh\n"
    ".SH NAME\n"
    "e2etext \\- shows text on every page\n"
    ".SH SYNOPSIS\n"
    ".B e2etext\n"
    ".I file\n"
    ".SH DESCRIPTION\n"
    "The quick brown fox jumps over the lazy dog while the filter converts every page\n"
    "of the document into pictures of the host, keeping each line of text in its place.\n"
    ".PP\n"
    "A second paragraph holds\n"
    ".B bold words\n"
    "and\n"
    ".I italic words\n"
    "between plain ones, so that three fonts of the family are used on one line.\n"
    ".SH FILES\n"
    "Nothing else is read.\n";

inline std::string GroffManPage(const TempDir& dir) {
  dir.Add("e2etext.1", kManPage);
  return "groff -man -Tps e2etext.1 > groff.ps";
}

// The lines of the listing: 130 of them, over three pages.
inline std::vector<std::string> ListingLines() {
  static const char* const kWords[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta",
                                       "eta", "theta", "iota", "kappa", "lambda", "omicron"};
  std::vector<std::string> lines;
  for (int i = 1; i <= 130; ++i) {
    std::string l = "line " + std::to_string(1000 + i).substr(1) + ":";
    for (int k = 0; k < 1 + i % 9; ++k) l += std::string(" ") + kWords[(i * 5 + k * 7) % 12];
    if (i % 10 == 0) l += " {x = (y + 1) * 2;}";
    lines.push_back(l);
  }
  return lines;
}

inline std::string EnscriptListing(const TempDir& dir) {
  std::string text;
  for (const std::string& l : ListingLines()) text += l + "\n";
  dir.Add("listing.txt", text);
  return "enscript -q -p enscript.ps listing.txt";
}

inline std::string DotGraph(const TempDir& dir) {
  dir.Add("graph.dot",
          "digraph G { node [shape=box];\n"
          "  a [label=\"first node\"]; b [label=\"second node\"]; c [label=\"third\"];\n"
          "  a -> b [label=\"edge one\"]; b -> c [label=\"edge two\"]; a -> c; }\n");
  return "dot -Tps graph.dot > dot.ps";
}

inline std::string GnuplotPlot(const TempDir&) {
  return "gnuplot -e 'set terminal postscript eps; set output \"gnuplot.eps\"; "
         "set title \"Damped wave\"; set xlabel \"seconds\"; "
         "plot exp(-x/5)*sin(x) with lines title \"signal\"'";
}

inline std::string CairoEps(const TempDir& dir) {
  dir.Add("make_cairo.py",
          "import cairo\n"
          "s = cairo.PSSurface('cairo.eps', 360, 200)\n"
          "s.set_eps(True)\n"
          "c = cairo.Context(s)\n"
          "c.select_font_face('DejaVu Sans')\n"
          "c.set_font_size(20)\n"
          "c.move_to(20, 50)\n"
          "c.show_text('Hello cairo text')\n"
          "c.select_font_face('DejaVu Serif', cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)\n"
          "c.set_font_size(14)\n"
          "c.move_to(20, 100)\n"
          "c.show_text('Second line, bold serif')\n"
          "c.select_font_face('Nimbus Roman')\n"
          "c.move_to(20, 130)\n"
          "c.show_text('Embedded Type 1 face')\n"
          "c.move_to(40, 160)\n"
          "c.rotate(-0.3)\n"
          "c.show_text('turned')\n"
          "c.show_page()\n"
          "s.finish()\n");
  return "/usr/bin/python3 make_cairo.py";
}

inline std::string MatplotlibEps(const TempDir& dir, int fontType) {
  const std::string t = std::to_string(fontType);
  dir.Add("make_mpl" + t + ".py",
          "import matplotlib\n"
          "matplotlib.use('ps')\n"
          "matplotlib.rcParams['ps.fonttype'] = " + t + "\n"
          "import matplotlib.pyplot as plt\n"
          "fig, ax = plt.subplots(figsize=(4, 3))\n"
          "ax.plot([0, 1, 2, 3], [0, 1, 4, 9])\n"
          "ax.set_title('Quadratic growth')\n"
          "ax.set_xlabel('time axis')\n"
          "ax.set_ylabel('value axis')\n"
          "fig.savefig('mpl" + t + ".eps')\n");
  return "/usr/bin/python3 make_mpl" + t + ".py";
}

inline std::vector<TextDocument> TextDocuments() {
  std::vector<std::string> listing = ListingLines();
  listing.insert(listing.begin(), "listing.txt");
  return {
      {"groff.ps", "groff", GroffManPage,
       {"E2ETEXT(1)", "User Commands", "NAME", "e2etext", "shows text on every page", "SYNOPSIS",
        "e2etext", "file", "DESCRIPTION",
        "The quick brown fox jumps over the lazy dog while the filter converts every page of the "
        "document into pictures of the host, keeping each line of text in its place.",
        "A second paragraph holds", "bold words", "and", "italic words",
        "between plain ones, so that three fonts of the family are used on one line.", "FILES",
        "Nothing else is read.", "e2e 1.0", "2024-05-01"},
       false},
      {"enscript.ps", "enscript", EnscriptListing, listing, true},
      {"dot.ps", "dot", DotGraph, {"first node", "second node", "edge one", "third", "edge two"},
       true},
      {"gnuplot.eps", "gnuplot", GnuplotPlot, {"seconds", "signal", "Damped wave"}, false},
      {"cairo.eps", "python3:cairo", CairoEps,
       {"Hello cairo text", "Second line, bold serif", "Embedded Type 1 face", "turned"}, false},
      {"mpl3.eps", "python3:matplotlib", [](const TempDir& d) { return MatplotlibEps(d, 3); },
       {"time axis", "value axis", "Quadratic growth"}, false},
      {"mpl42.eps", "python3:matplotlib", [](const TempDir& d) { return MatplotlibEps(d, 42); },
       {"time axis", "value axis", "Quadratic growth"}, false},
  };
}

// ----- text runs of a trace -------------------------------------------------------------------

struct TraceRun {
  std::string text;  // decoded through the glyph names, UTF-8
  int32_t box[4];    // start and end point, device units
  int32_t marks;     // glyphs that are not spaces
};

inline void AppendUtf8(std::string* out, uint32_t u) {
  if (u < 0x80) {
    *out += static_cast<char>(u);
  } else if (u < 0x800) {
    *out += static_cast<char>(0xC0 | u >> 6);
    *out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    *out += static_cast<char>(0xE0 | u >> 12);
    *out += static_cast<char>(0x80 | (u >> 6 & 0x3F));
    *out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

// The text of a character as the tests compare it: UTF-8, ligatures spelt
// out, the minus sign and the hyphens as '-'; empty for 0.
inline std::string CharText(uint32_t u) {
  static const char* const kLigatures[] = {"ff", "fi", "fl", "ffi", "ffl"};
  if (u >= 0xFB00 && u <= 0xFB04) return kLigatures[u - 0xFB00];
  if (u == 0x2212 || u == 0x2010 || u == 0xAD) return "-";
  std::string s;
  if (u) AppendUtf8(&s, u);
  return s;
}

// The text of a glyph name: that of its Unicode value.
inline std::string GlyphText(const std::string& name) {
  return CharText(glyph2unicode(name.c_str()));
}

// Undoes the trace's escapes (\xHH) of a text field.
inline std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      out += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The DV_TEXTINFO runs of a trace, decoded through their glyph names (the
// bytes themselves where a code has no name).
inline std::vector<TraceRun> TraceRuns(const std::string& trace) {
  std::vector<TraceRun> runs;
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("DV_TEXTINFO ", 0) != 0) continue;
    TraceRun r{};
    const size_t box = line.find(" box=");
    if (box == std::string::npos ||
        std::sscanf(line.c_str() + box + 5, "%d,%d,%d,%d", &r.box[0], &r.box[1], &r.box[2],
                    &r.box[3]) != 4)
      continue;
    const size_t t = line.find(" text=\"");
    const size_t n = line.find("\" names=", t == std::string::npos ? 0 : t);
    if (t == std::string::npos) continue;
    const std::string bytes =
        Unescape(line.substr(t + 7, (n == std::string::npos ? line.size() - 1 : n) - t - 7));
    std::vector<std::string> names;
    if (n != std::string::npos) {
      std::istringstream in(line.substr(n + 9));  // after " names=/
      std::string name;
      while (std::getline(in, name, '/')) names.push_back(Unescape(name));
    }
    for (size_t i = 0; i < bytes.size(); ++i) {
      const std::string g = i < names.size() ? GlyphText(names[i]) : "";
      const unsigned char b = static_cast<unsigned char>(bytes[i]);
      const std::string c = !g.empty() ? g : b >= 0x20 && b < 0x7F ? std::string(1, bytes[i]) : "?";
      r.text += c;
      r.marks += c != " ";
    }
    runs.push_back(r);
  }
  return runs;
}

inline std::string WithoutSpaces(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\n' && c != '\t') out += c;
  return out;
}

// Expects the phrases in the texts a document showed, in their order: each
// phrase the whole of one text (wholeTexts), or else found in the texts run
// together, spaces left out.
inline void ExpectPhrasesShown(const std::vector<std::string>& texts,
                               const std::vector<std::string>& phrases, bool wholeTexts) {
  std::string all;
  for (const std::string& t : texts) all += WithoutSpaces(t);
  size_t at = 0, next = 0;
  for (const std::string& phrase : phrases) {
    if (wholeTexts) {
      size_t i = next;
      while (i < texts.size() && texts[i] != phrase) ++i;
      EXPECT_LT(i, texts.size()) << "no text \"" << phrase << "\" after text " << next;
      if (i < texts.size()) next = i + 1;
    } else {
      const std::string p = WithoutSpaces(phrase);
      const size_t found = all.find(p, at);
      EXPECT_NE(found, std::string::npos) << "\"" << phrase << "\" not shown after:\n"
                                          << all.substr(at, 400);
      if (found != std::string::npos) at = found + p.size();
    }
  }
}

}  // namespace testing_support
