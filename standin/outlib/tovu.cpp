// A stand-in for the host's output library libtovu_unx2.so, for tests and
// tools: it answers the filter's function table and draws each picture
// into one SVG file (OUTDIR/page-N.svg, OUTDIR being the first name the
// workstation is opened with), so a converted page can be looked at in a
// browser. A real host replaces it with its own metafile library.
//
// Environment (read when the library state is made):
//   TOVU_TRACE=FILE       one line per call with its decoded arguments
//   TOVU_FAIL_AFTER=N     QXMF_InquireError reports an error from call N on
//   TOVU_FAIL_ERROR=E,D   that error's number and detail (default 302,0)
//   TOVU_OPEN_ANSWER=E    QXMF_OpenOutput answers E
//   TOVU_INQ223=V         inquiry 223 answers V
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "frame/frame.h"
#include "standin/outlib/tovu_figure.h"
#include "streams/ffs.h"
#include "streams/ffs_filters.h"
#include "text/afm.h"
#include "text/glyphnames.h"

namespace {

// One clip path slot: its SVG path data, its fill rule (0 for even-odd, anything else for
// nonzero), and whether ClipPathState has switched it on.
struct ClipPath {
  std::string d;
  int rule = 1;
  bool on = false;
};

// The whole state of the library, made anew by C_OpenCGI. Attribute calls only store values here;
// the drawing calls read them when they write an element.
struct Lib {
  void* block[4];      // the state's first word points here
  // The size must match the integer sequence that C_OpenCGI passes to Fill, so that each slot has
  // an entry.
  QxmfFn table[400];
  FILE* trace = nullptr;
  long calls = 0;
  // A negative value means that no error is ever simulated.
  long failAfter = -1;
  int failError = 302, failDetail = 0;
  int openAnswer = 0;
  int inq223 = 0;
  std::string outDir;
  std::vector<std::string> fonts;
  // Picture state.
  FILE* svg = nullptr;
  int pictures = 0;
  // The picture's coordinate extent as x0, y0, x1, y1. BeginBody builds the page size and the
  // vertical flip from it.
  int vdc[4] = {0, 0, 1056, 1056};
  double lineWidth = 1;
  int cap = 0, join = 0, fillRule = 1, interior = 1, transparency = 0;
  // Cyan, magenta, yellow and black from 0 to 255 each; the default of 0, 0, 0, 255 is black.
  uint32_t lineColor[4] = {0, 0, 0, 255}, fillColor[4] = {0, 0, 0, 255}, auxColor[4] = {};
  uint32_t textColor[4] = {0, 0, 0, 255};
  int fontIndex = 1, charHeight = 12;
  double expansion = 1, spacing = 0;
  uint16_t charCodes[256] = {};  // the library's character code of each byte, 0 for none
  int upX = 0, upY = 1000, baseX = 1000, baseY = 0;
  bool clipRect = false;
  int clipBox[4] = {};
  // Slots 1 to 10 are in use; 0 stays free because building = 0 means that no clip path is being
  // collected.
  ClipPath clips[11];
  int building = 0;       // clip path being built
  bool figure = false;
  std::string path;       // figure or clip path data
  tovu::Figure points;    // the figure's points, for one too large for an element
  // Set when the next primitive has to open a new subpath instead of continuing from the current
  // point.
  bool regionStart = true;
  // Set whenever the clip changes. The SVG groups are rewritten at the next drawing element, so
  // several changes in a row cost nothing.
  bool clipDirty = true;
  int openGroups = 0;
  int ids = 0;
  // Image state.
  int imageMode = 0, imageFormat = 0;
};

Lib* gLib;

// The library's character codes: glyph names in the filter's table.
struct GlyphCode {
  const char* name;
  uint16_t code;
};
constexpr GlyphCode kGlyphCodes[] = {
#include "frame/glyphcodes.inc"
};

// The glyph name of a byte of text: through the character code the
// filter gave it; null when it has none.
const char* GlyphOf(unsigned char byte) {
  // Code 0 means that the filter has assigned none. The table is searched in order and the first
  // entry with the code wins.
  const uint16_t code = gLib->charCodes[byte];
  if (code != 0)
    for (const GlyphCode& g : kGlyphCodes)
      if (g.code == code) return g.name;
  return nullptr;
}

// The Unicode value of a byte of text: that of its glyph name, else the
// byte itself.
uint32_t CharOf(unsigned char byte) {
  const char* name = GlyphOf(byte);
  const uint32_t u = name ? glyph2unicode(name) : 0;
  return u ? u : byte;
}

// The advance of a byte of text in a font of the font list ("Family:Face
// Style"), in 1/1000 em: the standard metrics of that face (Helvetica's
// for a face without them), 500 for a glyph they lack.
int32_t AdvanceOf(int fontIndex, unsigned char byte) {
  const Lib& l = *gLib;
  std::string face = "Helvetica";
  // Font indexes count from 1. An index outside the list keeps Helvetica.
  if (fontIndex >= 1 && fontIndex <= static_cast<int>(l.fonts.size())) {
    const std::string& f = l.fonts[fontIndex - 1];
    // Takes the part after the colon, so "Family:Face Style" is looked up as "Face Style"; a name
    // without a colon is used whole.
    face = f.substr(f.find(':') == std::string::npos ? 0 : f.find(':') + 1);
  }
  const BuiltinFont* font = stdfont_find(face.c_str());
  if (!font) font = stdfont_find("Helvetica");
  const char* name = GlyphOf(byte);
  // A width of zero in the metrics counts as missing, and such a glyph gets the 500 below.
  if (font && name)
    for (uint32_t i = 0; i < font->count; ++i)
      if (font->glyphNames[i] && std::strcmp(font->glyphNames[i], name) == 0 && font->widths[i])
        return font->widths[i];
  return 500;
}

// Each channel is (1 - ink) times (1 - black). Inks 0, 255, 255 with black 0 give #ff0000, and
// black 255 gives #000000 whatever the inks are.
std::string Rgb(const uint32_t c[4]) {
  auto ch = [&](uint32_t v) {
    const double x = (1.0 - v / 255.0) * (1.0 - c[3] / 255.0);
    return static_cast<int>(std::lround(x * 255));
  };
  char b[16];
  std::snprintf(b, sizeof b, "#%02x%02x%02x", ch(c[0]), ch(c[1]), ch(c[2]));
  return b;
}

const QxmfPoint* Pts(intptr_t p) { return reinterpret_cast<const QxmfPoint*>(p); }
// Coordinates are read as signed 16-bit values, so 0xFFFF means -1.
int16_t X(const QxmfPoint& p) { return static_cast<int16_t>(p.x); }
int16_t Y(const QxmfPoint& p) { return static_cast<int16_t>(p.y); }

// Writes one formatted line and ends it itself, so formats carry no newline. Without a trace file
// it returns before any formatting.
void Trace(const char* format, ...) {
  if (!gLib || !gLib->trace) return;
  va_list ap;
  va_start(ap, format);
  std::vfprintf(gLib->trace, format, ap);
  va_end(ap);
  std::fputc('\n', gLib->trace);
}

// Ends the clip groups that ApplyClip opened; the count must match what was written, or the SVG is
// not well formed.
void CloseGroups() {
  for (; gLib->openGroups > 0; --gLib->openGroups) std::fputs("</g>\n", gLib->svg);
}

// Opens the groups of the clip in force before a drawing element.
void ApplyClip() {
  Lib& l = *gLib;
  if (!l.svg || !l.clipDirty) return;
  // The old groups have to end first: nested groups intersect their clips, so a group left open
  // would go on limiting what follows.
  CloseGroups();
  l.clipDirty = false;
  if (l.clipRect) {
    // Ids come from one counter that is never reset within the state, because the url references
    // need a unique id in the file.
    const int id = ++l.ids;
    std::fprintf(l.svg,
                 "<clipPath id=\"c%d\"><rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\"/></clipPath>\n"
                 "<g clip-path=\"url(#c%d)\">\n",
                 id, l.clipBox[0], l.clipBox[1], l.clipBox[2] - l.clipBox[0],
                 l.clipBox[3] - l.clipBox[1], id);
    ++l.openGroups;
  }
  for (int i = 1; i <= 10; ++i) {
    // Each active slot adds one more nested group, and nesting gives the intersection. A clip
    // rectangle together with slots 2 and 5 leaves three groups open.
    if (!l.clips[i].on) continue;
    const int id = ++l.ids;
    std::fprintf(l.svg,
                 "<clipPath id=\"c%d\"><path d=\"%s\" clip-rule=\"%s\"/></clipPath>\n"
                 "<g clip-path=\"url(#c%d)\">\n",
                 id, l.clips[i].d.c_str(), l.clips[i].rule ? "nonzero" : "evenodd", id);
    ++l.openGroups;
  }
}

// Appends points as SVG path data. With move set, the first point becomes an M; without it, the
// first point is left out. A four-point Bezier from the origin reads "M0 0C10 0 20 10 20 20".
void AddPoints(std::string& d, const QxmfPoint* p, long n, const char* op, bool move) {
  char b[48];
  for (long i = 0; i < n; ++i) {
    if (i == 0 && move) {
      std::snprintf(b, sizeof b, "M%d %d", X(p[0]), Y(p[0]));
      d += b;
      continue;
    }
    if (i == 0) continue;  // the joining point is the current point
    // L is repeated for each point, whereas C is written once: SVG takes further coordinate pairs
    // as more curves, and a space is enough to separate them.
    std::snprintf(b, sizeof b, "%s%d %d", (i == 1 || op[0] == 'L') ? op : " ", X(p[i]), Y(p[i]));
    d += b;
  }
}

std::string StrokeAttrs() {
  Lib& l = *gLib;
  static const char* caps[] = {"butt", "round", "square"};
  static const char* joins[] = {"miter", "round", "bevel"};
  char b[160];
  std::snprintf(b, sizeof b,
                "fill=\"none\" stroke=\"%s\" stroke-width=\"%g\" stroke-linecap=\"%s\" "
                "stroke-linejoin=\"%s\"",
                Rgb(l.lineColor).c_str(), l.lineWidth, caps[l.cap >= 0 && l.cap < 3 ? l.cap : 0],
                joins[l.join >= 0 && l.join < 3 ? l.join : 0]);
  return b;
}

// Handles lines and Beziers alike. While a clip path or figure is open, the points are collected
// for its end call; otherwise they are stroked at once with the current line attributes. Fewer
// than two points draw nothing.
void Primitive(intptr_t n, intptr_t pts, bool bezier) {
  Lib& l = *gLib;
  if (n < 2) return;
  const QxmfPoint* p = Pts(pts);
  if (l.building || l.figure) {
    const bool move = l.regionStart;
    // A new region closes the one before it; the last region gets its Z when the path is stored or
    // written.
    if (move && !l.path.empty()) l.path += "Z";
    AddPoints(l.path, p, n, bezier ? "C" : "L", move);
    // A figure also keeps its points as numbers, for the case that its text grows too long. Types
    // are 0 for a start, 1 for a line and 2 for a Bezier point. The joining point is skipped, just
    // as AddPoints skips it.
    if (l.figure)
      for (intptr_t i = move ? 0 : 1; i < n; ++i) {
        l.points.xy.push_back(X(p[i]));
        l.points.xy.push_back(Y(p[i]));
        l.points.types.push_back(i == 0 ? 0 : bezier ? 2 : 1);
      }
    l.regionStart = false;
    return;
  }
  if (!l.svg) return;
  ApplyClip();
  // A long line is written as several elements that share their end
  // points: SVG readers (librsvg over libxml2) refuse a large document made
  // of few very long attributes.
  constexpr long kMaxRun = 3000;  // a multiple of 3, so Bezier runs split at their points
  // Each run holds up to 3001 points and the next begins on its last one. With n = 5000 the runs
  // cover points 0 to 3000 and 3000 to 4999. The test at + 1 < n avoids a final run of a single
  // point.
  for (long at = 0; at + 1 < n; at += kMaxRun) {
    const long count = n - at > kMaxRun + 1 ? kMaxRun + 1 : n - at;
    std::string d;
    AddPoints(d, p + at, count, bezier ? "C" : "L", true);
    std::fprintf(l.svg, "<path d=\"%s\" %s/>\n", d.c_str(), StrokeAttrs().c_str());
  }
}

// ----- PNG through the project's own writer ---------------------------------------------------

std::string Base64(const uint8_t* p, int64_t n) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Turns three bytes into four characters and fills up a short last group with equals signs: the
  // single byte 0x4D becomes "TQ==".
  for (int64_t i = 0; i < n; i += 3) {
    const uint32_t v = p[i] << 16 | (i + 1 < n ? p[i + 1] << 8 : 0) | (i + 2 < n ? p[i + 2] : 0);
    out += a[v >> 18 & 63];
    out += a[v >> 12 & 63];
    out += i + 1 < n ? a[v >> 6 & 63] : '=';
    out += i + 2 < n ? a[v & 63] : '=';
  }
  return out;
}

// Encodes tightly packed RGB rows, three bytes a pixel, as a PNG in memory and returns it in
// base64. An error gives an empty string.
std::string Png(const std::vector<uint8_t>& rgb, int w, int h) {
  std::string out;
  FFsBuf* sink = FFsBufNewOwnedWriter();
  rt_TryBlock blk;
  RT_TRY(blk) {
    FFsPngFile* png = FFsPngFileNew(&sink->super, w, h, 3, 8, 1, FFS_WRITE);
    if (png) {
      FFsWrite(&png->super.super, rgb.data(), static_cast<int64_t>(rgb.size()));
      // The PNG has to be closed before the buffer is read, since closing completes the file.
      FFsClose(&png->super.super);
      GCO_Discard(gco::Up<Generic>(png));
      int64_t length = 0;
      const uint8_t* data = FFsBufGetData(sink, &length, nullptr);
      out = Base64(data, length);
    }
  }
  RT_CATCH(blk) { out.clear(); }
  // Reached after success and after a caught error alike, so the memory sink is released both
  // ways.
  GCO_Discard(gco::Up<Generic>(sink));
  return out;
}

// Decodes the samples to RGB, enlarges them by whole factors, and places the result as an embedded
// PNG on the band's parallelogram. A band with a missing pointer or a size below 1 is ignored.
void Band(intptr_t pts, intptr_t size, intptr_t format, intptr_t bytes) {
  Lib& l = *gLib;
  if (!l.svg || !pts || !size || !bytes) return;
  const QxmfPoint* p = Pts(pts);
  const uint16_t* sz = reinterpret_cast<const uint16_t*>(size);
  const int w = sz[0], n = sz[1];
  if (w < 1 || n < 1) return;
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes);
  // This format carries three bytes a sample; any other value is read as one bit a sample.
  const bool rgbFormat = format == 0xFFE8;
  const int64_t rowBytes = rgbFormat ? 3LL * w : (w + 7) / 8;
  // Rows in the input are padded to a multiple of four bytes: 5 RGB samples take 15 bytes and
  // occupy 16, and 33 one-bit samples take 5 bytes and occupy 8.
  const int64_t stride = (rowBytes + 3) / 4 * 4;
  std::vector<uint8_t> rgb(static_cast<size_t>(3LL * w * n));
  const bool mask = !rgbFormat && l.imageMode == 1;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < w; ++c) {
      uint8_t* o = &rgb[static_cast<size_t>(3LL * (static_cast<int64_t>(r) * w + c))];
      if (rgbFormat) {
        std::memcpy(o, data + r * stride + 3 * c, 3);
      } else {
        // The highest bit of a byte is the leftmost sample, so column 10 is found in byte 1 at bit
        // 5.
        const bool bit = (data[r * stride + c / 8] >> (7 - c % 8)) & 1;
        if (mask) {
          o[0] = o[1] = o[2] = bit ? 0 : 255;  // luminance mask: 0 bits paint
        } else {
          // A 1 bit takes the auxiliary colour and a 0 bit the fill colour. Reading the bytes back
          // out of the Rgb text keeps the conversion the same as for lines and fills.
          const std::string col = Rgb(bit ? l.auxColor : l.fillColor);
          o[0] = static_cast<uint8_t>(std::strtol(col.substr(1, 2).c_str(), nullptr, 16));
          o[1] = static_cast<uint8_t>(std::strtol(col.substr(3, 2).c_str(), nullptr, 16));
          o[2] = static_cast<uint8_t>(std::strtol(col.substr(5, 2).c_str(), nullptr, 16));
        }
      }
    }
  // Viewers smooth small images when they scale them up: samples are
  // replicated so the picture keeps its hard edges.
  const double ax = X(p[0]), ay = Y(p[0]), bx = X(p[1]), by = Y(p[1]), cx = X(p[2]), cy = Y(p[2]);
  // Measures how many picture units one sample covers, along a row (A to C) and down the columns
  // (C to B).
  const double across = std::hypot(cx - ax, cy - ay) / w, down = std::hypot(bx - cx, by - cy) / n;
  // The larger measure, rounded up, is the enlargement: 100 samples across 250 units give 2.5 and
  // so 3. It is kept between 1 and 16, then lowered while the enlarged picture would pass 4 << 20
  // pixels.
  int k = static_cast<int>(std::ceil(std::max(across, down)));
  if (k < 1) k = 1;
  if (k > 16) k = 16;
  while (k > 1 && static_cast<int64_t>(w) * k * n * k > (4 << 20)) --k;
  std::vector<uint8_t> big(static_cast<size_t>(3LL * w * k * n * k));
  // Integer division by k picks the source sample, so each one becomes a block of k by k equal
  // pixels.
  for (int r = 0; r < n * k; ++r)
    for (int c = 0; c < w * k; ++c)
      std::memcpy(&big[static_cast<size_t>(3LL * (static_cast<int64_t>(r) * w * k + c))],
                  &rgb[static_cast<size_t>(3LL * (static_cast<int64_t>(r / k) * w + c / k))], 3);
  // These sizes make one unit of the group below one enlarged pixel: its matrix takes (0, 0) to A,
  // (W, 0) to C and (W, N) to B.
  const int W = w * k, N = n * k;
  const std::string png = Png(big, W, N);
  ApplyClip();
  // The band's pixel grid onto its parallelogram: A starts row 0, C ends
  // it, B ends the last row.
  std::fprintf(l.svg, "<g transform=\"matrix(%g %g %g %g %g %g)\">", (cx - ax) / W, (cy - ay) / W,
               (bx - cx) / N, (by - cy) / N, ax, ay);
  // A mask shows the fill colour through the white pixels and nothing through the black ones, so
  // whatever lies beneath stays visible there.
  if (mask) {
    const int id = ++l.ids;
    std::fprintf(l.svg,
                 "<mask id=\"m%d\" maskUnits=\"userSpaceOnUse\" x=\"0\" y=\"0\" width=\"%d\" "
                 "height=\"%d\"><image width=\"%d\" height=\"%d\" preserveAspectRatio=\"none\" "
                 "href=\"data:image/png;base64,%s\"/></mask><rect width=\"%d\" height=\"%d\" "
                 "fill=\"%s\" mask=\"url(#m%d)\"/>",
                 id, W, N, W, N, png.c_str(), W, N, Rgb(l.fillColor).c_str(), id);
  } else {
    std::fprintf(l.svg,
                 "<image width=\"%d\" height=\"%d\" preserveAspectRatio=\"none\" "
                 "href=\"data:image/png;base64,%s\"/>",
                 W, N, png.c_str());
  }
  std::fputs("</g>\n", l.svg);
}

// Writes one SVG text element at the given point, with the font, height, direction and expansion
// now in force. The bytes must end in a zero.
void Text(intptr_t at, intptr_t bytes) {
  Lib& l = *gLib;
  if (!l.svg || !at || !bytes) return;
  ApplyClip();
  const QxmfPoint& p = *Pts(at);
  const char* text = reinterpret_cast<const char*>(bytes);
  std::string family = "sans-serif", weight = "normal", style = "normal";
  if (l.fontIndex >= 1 && l.fontIndex <= static_cast<int>(l.fonts.size())) {
    const std::string& f = l.fonts[l.fontIndex - 1];
    const size_t colon = f.find(':');
    family = colon == std::string::npos ? f : f.substr(colon + 1);
    // Weight and style are read from words in the face name, so the name may be cut at its first
    // space only after both tests.
    if (family.find(" Bold") != std::string::npos) weight = "bold";
    if (family.find(" Oblique") != std::string::npos || family.find(" Italic") != std::string::npos)
      style = "italic";
    family = family.substr(0, family.find(' '));
  }
  std::string escaped;
  for (const char* c = text; *c; ++c) {
    // The glyph's Unicode value is used, not the raw byte. Markup characters are escaped, values
    // that are control codes, surrogates or above 0xFFFD become a question mark, and others above
    // 126 become references such as &#xE9; so the file stays plain ASCII.
    const uint32_t u = CharOf(static_cast<unsigned char>(*c));
    if (u == '<') escaped += "&lt;";
    else if (u == '&') escaped += "&amp;";
    else if (u == '>') escaped += "&gt;";
    else if (u < 32 || (u > 126 && u < 160) || (u >= 0xD800 && u < 0xE000) || u > 0xFFFD)
      escaped += '?';
    else if (u > 126) {
      char ref[16];
      std::snprintf(ref, sizeof ref, "&#x%X;", static_cast<unsigned>(u));
      escaped += ref;
    } else escaped += static_cast<char>(u);
  }
  // The character height is taken as 0.71 of the font size, so a height of 71 gives a font size of
  // 100.
  const double size = l.charHeight / 0.71;
  // The direction comes from the base vector: (1000, 0) is level text and (0, 1000) turns it by 90
  // degrees.
  const double angle = std::atan2(l.baseY, l.baseX) * 180.0 / M_PI;
  // Text stands upright in the flipped page: flip it back at its origin.
  std::fprintf(l.svg,
               "<text transform=\"translate(%d %d) rotate(%g) scale(%g -1)\" font-family=\"%s\" "
               "font-weight=\"%s\" font-style=\"%s\" font-size=\"%g\" fill=\"%s\">%s</text>\n",
               X(p), Y(p), angle, l.expansion, family.c_str(), weight.c_str(), style.c_str(), size,
               Rgb(l.textColor).c_str(), escaped.c_str());
}

void Color(uint32_t out[4], intptr_t c) {
  // A null pointer keeps the colour that was set before.
  if (!c) return;
  const QxmfColor* q = reinterpret_cast<const QxmfColor*>(c);
  for (int i = 0; i < 4; ++i) out[i] = q->cmyk[i] & 0xFF;
}

void BeginPicture(const char* name) {
  Lib& l = *gLib;
  // Pictures are numbered as they come, but a name such as "Page 12" decides the file number,
  // giving page-12.svg. The counter advances either way.
  int page = ++l.pictures;
  if (name && std::strncmp(name, "Page ", 5) == 0) page = std::atoi(name + 5);
  std::string file = (l.outDir.empty() ? std::string(".") : l.outDir) + "/page-" +
                     std::to_string(page) + ".svg";
  if (l.svg) std::fclose(l.svg);
  // When the file cannot be opened, the pointer stays null and the drawing functions return
  // without writing.
  l.svg = std::fopen(file.c_str(), "w");
  // Clips start afresh in each picture, whereas colours, line attributes and fonts carry over from
  // the one before.
  for (auto& c : l.clips) c = ClipPath{};
  l.clipRect = false;
  l.clipDirty = true;
  l.openGroups = 0;
}

// Writes the SVG header, a white page and the group that holds the drawing. It reads the extent,
// so VdcExtent must have been called before the picture body begins.
void BeginBody() {
  Lib& l = *gLib;
  if (!l.svg) return;
  const int w = l.vdc[2] - l.vdc[0], h = l.vdc[3] - l.vdc[1];
  // A picture may span the whole 16-bit range (a measured extent); its shown
  // size is scaled down to what SVG renderers take (32767 pixels a side).
  constexpr int kMaxShown = 32767;
  const int most = std::max(w, h);
  // The viewBox keeps the full extent and just the shown size shrinks: a side of 65534 is shown at
  // half scale, 32767 pixels.
  const double scale = most > kMaxShown ? static_cast<double>(kMaxShown) / most : 1.0;
  const int shownW = std::max(1, static_cast<int>(w * scale));
  const int shownH = std::max(1, static_cast<int>(h * scale));
  std::fprintf(l.svg,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
               "viewBox=\"0 0 %d %d\">\n<rect width=\"%d\" height=\"%d\" fill=\"#ffffff\"/>\n"
               "<g transform=\"matrix(1 0 0 -1 %d %d)\">\n",
               shownW, shownH, w, h, w, h, -l.vdc[0], l.vdc[3]);
}

void EndPicture() {
  Lib& l = *gLib;
  if (!l.svg) return;
  // The clip groups lie inside the page group, so they have to be closed before it.
  CloseGroups();
  std::fputs("</g>\n</svg>\n", l.svg);
  std::fclose(l.svg);
  l.svg = nullptr;
}

// Carries out one library call. The meaning of a to g depends on the slot: some are plain numbers,
// others are pointers passed as integers. The answer is 0 except for OpenOutput, which can be told
// to fail.
intptr_t Call(int slot, intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f,
              intptr_t g) {
  Lib& l = *gLib;
  // Counts each call, error inquiries included, and so sets the moment at which the simulated
  // error begins.
  ++l.calls;
  switch (slot) {
    case QXMF_BeginPicture:
      Trace("BeginPicture \"%s\"", a ? reinterpret_cast<const char*>(a) : "");
      BeginPicture(reinterpret_cast<const char*>(a));
      return 0;
    case QXMF_BeginPictureBody:
      Trace("BeginPictureBody");
      BeginBody();
      return 0;
    case QXMF_EndPicture:
      Trace("EndPicture");
      EndPicture();
      return 0;
    case QXMF_VdcExtent: {
      const QxmfPoint* p = Pts(a);
      l.vdc[0] = X(p[0]); l.vdc[1] = Y(p[0]); l.vdc[2] = X(p[1]); l.vdc[3] = Y(p[1]);
      Trace("VdcExtent %d %d %d %d", l.vdc[0], l.vdc[1], l.vdc[2], l.vdc[3]);
      return 0;
    }
    case QXMF_ScalingMode:
      Trace("ScalingMode %ld %g", static_cast<long>(a), QxmfToDouble(b));
      return 0;
    case QXMF_DeviceViewport: {
      const QxmfPoint* p = Pts(a);
      Trace("DeviceViewport %d %d %d %d", X(p[0]), Y(p[0]), X(p[1]), Y(p[1]));
      return 0;
    }
    case QXMF_FontList: {
      l.fonts.clear();
      const char* const* names = reinterpret_cast<const char* const*>(b);
      // A null name is stored as an empty string instead of being skipped, so later font indexes
      // still match their position in the list.
      for (intptr_t i = 0; i < a && names; ++i) l.fonts.emplace_back(names[i] ? names[i] : "");
      Trace("FontList %ld%s%s", static_cast<long>(a), a > 0 ? " " : "",
            a > 0 && names && names[0] ? names[0] : "");
      return 0;
    }
    case QXMF_LineWidth:
      // The argument points to a 16-bit width; a null pointer sets the width to 1.
      l.lineWidth = a ? *reinterpret_cast<const int16_t*>(a) : 1;
      Trace("LineWidth %g", l.lineWidth);
      return 0;
    case QXMF_LineColor:
      Color(l.lineColor, a);
      Trace("LineColor %u %u %u %u", l.lineColor[0], l.lineColor[1], l.lineColor[2], l.lineColor[3]);
      return 0;
    case QXMF_LineCap:
      l.cap = static_cast<int>(a);
      Trace("LineCap %d", l.cap);
      return 0;
    case QXMF_LineJoin:
      l.join = static_cast<int>(a);
      Trace("LineJoin %d", l.join);
      return 0;
    case QXMF_FillColor:
      Color(l.fillColor, a);
      Trace("FillColor %u %u %u %u", l.fillColor[0], l.fillColor[1], l.fillColor[2], l.fillColor[3]);
      return 0;
    case QXMF_AuxiliaryColor:
      Color(l.auxColor, a);
      Trace("AuxiliaryColor %u %u %u %u", l.auxColor[0], l.auxColor[1], l.auxColor[2], l.auxColor[3]);
      return 0;
    case QXMF_TextColor:
      Color(l.textColor, a);
      Trace("TextColor %u %u %u %u", l.textColor[0], l.textColor[1], l.textColor[2], l.textColor[3]);
      return 0;
    case QXMF_InteriorStyle:
      l.interior = static_cast<int>(a);
      Trace("InteriorStyle %d", l.interior);
      return 0;
    case QXMF_Transparency:
      l.transparency = static_cast<int>(a);
      Trace("Transparency %d", l.transparency);
      return 0;
    case QXMF_FillRule:
      l.fillRule = static_cast<int>(a);
      Trace("FillRule %d", l.fillRule);
      return 0;
    case QXMF_ClipRectangle: {
      const QxmfPoint* p = Pts(a);
      l.clipBox[0] = X(p[0]); l.clipBox[1] = Y(p[0]); l.clipBox[2] = X(p[1]); l.clipBox[3] = Y(p[1]);
      l.clipDirty = true;
      Trace("ClipRectangle %d %d %d %d", l.clipBox[0], l.clipBox[1], l.clipBox[2], l.clipBox[3]);
      return 0;
    }
    case QXMF_ClipIndicator:
      l.clipRect = a != 0;
      l.clipDirty = true;
      Trace("ClipIndicator %ld", static_cast<long>(a));
      return 0;
    case QXMF_ClipPathState:
      // State 2 switches the slot on and any other state switches it off. Numbers outside 1 to 10
      // touch no slot.
      if (a >= 1 && a <= 10) l.clips[a].on = b == 2;
      l.clipDirty = true;
      Trace("ClipPathState %ld %ld", static_cast<long>(a), static_cast<long>(b));
      return 0;
    case QXMF_BeginClipPath:
      // An index outside 1 to 10 leaves building at 0, and EndClipPath then stores nothing.
      l.building = a >= 1 && a <= 10 ? static_cast<int>(a) : 0;
      l.path.clear();
      l.regionStart = true;
      Trace("BeginClipPath %ld", static_cast<long>(a));
      return 0;
    case QXMF_EndClipPath:
      if (l.building) {
        // The final Z closes the last region. The fill rule is the one in force now, at the end of
        // the path, not at its start.
        l.clips[l.building].d = l.path + "Z";
        l.clips[l.building].rule = l.fillRule;
      }
      l.building = 0;
      l.path.clear();
      Trace("EndClipPath");
      return 0;
    case QXMF_BeginFigure:
      l.figure = true;
      l.path.clear();
      l.points = tovu::Figure{};
      l.regionStart = true;
      Trace("BeginFigure");
      return 0;
    case QXMF_EndFigure:
      Trace("EndFigure");
      // Path data above the limit goes out through WriteLargeFigure, which works from the
      // collected points instead of the text; shorter data becomes a single path element. In both
      // cases interior style 2 is painted at half opacity.
      if (l.figure && l.svg && l.path.size() > tovu::kFigureMaxBytes) {
        ApplyClip();
        tovu::WriteLargeFigure(l.svg, l.points, l.fillRule != 0,
                               " fill=\"" + Rgb(l.fillColor) + "\"" +
                                   (l.interior == 2 ? " fill-opacity=\"0.5\"" : ""),
                               l.vdc);
      } else if (l.figure && l.svg && !l.path.empty()) {
        ApplyClip();
        std::fprintf(l.svg, "<path d=\"%sZ\" fill=\"%s\" fill-rule=\"%s\"%s/>\n", l.path.c_str(),
                     Rgb(l.fillColor).c_str(), l.fillRule ? "nonzero" : "evenodd",
                     l.interior == 2 ? " fill-opacity=\"0.5\"" : "");
      }
      l.figure = false;
      l.path.clear();
      // The collected points are dropped here as well as at the next BeginFigure, which frees a
      // large figure's memory at once.
      l.points = tovu::Figure{};
      return 0;
    case QXMF_NewRegion:
      l.regionStart = true;
      Trace("NewRegion");
      return 0;
    case QXMF_Polyline: {
      const QxmfPoint* p = Pts(b);
      Trace("Polyline %ld%s", static_cast<long>(a), "");
      if (l.trace && p)
        for (intptr_t i = 0; i < a; ++i) std::fprintf(l.trace, "  %d %d\n", X(p[i]), Y(p[i]));
      Primitive(a, b, false);
      return 0;
    }
    case QXMF_PolyBezier: {
      const QxmfPoint* p = Pts(b);
      Trace("PolyBezier %ld %ld", static_cast<long>(a), static_cast<long>(c));
      if (l.trace && p)
        for (intptr_t i = 0; i < a; ++i) std::fprintf(l.trace, "  %d %d\n", X(p[i]), Y(p[i]));
      Primitive(a, b, true);
      return 0;
    }
    case QXMF_BeginImage: {
      const uint16_t* sz = reinterpret_cast<const uint16_t*>(b);
      l.imageFormat = static_cast<int>(c);
      // The mode is remembered for the bands that follow: Band treats one-bit samples as a mask
      // when it is 1.
      l.imageMode = static_cast<int>(g);
      Trace("BeginImage %u %u 0x%lx %ld", sz ? sz[0] : 0, sz ? sz[1] : 0, static_cast<long>(c),
            static_cast<long>(g));
      return 0;
    }
    case QXMF_ImageBand: {
      const uint16_t* sz = reinterpret_cast<const uint16_t*>(b);
      Trace("ImageBand %u %u 0x%lx", sz ? sz[0] : 0, sz ? sz[1] : 0, static_cast<long>(c));
      Band(a, b, c, e);
      return 0;
    }
    case QXMF_EndImage:
      Trace("EndImage");
      return 0;
    case QXMF_TextFontIndex:
      l.fontIndex = static_cast<int>(a);
      Trace("TextFontIndex %d", l.fontIndex);
      return 0;
    case QXMF_CharExpansion:
      l.expansion = QxmfToDouble(a);
      Trace("CharExpansion %g", l.expansion);
      return 0;
    case QXMF_CharSpacing:
      l.spacing = QxmfToDouble(a);
      Trace("CharSpacing %g", l.spacing);
      return 0;
    case QXMF_CharHeight:
      l.charHeight = static_cast<int16_t>(a);
      Trace("CharHeight %d", l.charHeight);
      return 0;
    case QXMF_CharOrientation: {
      const QxmfPoint* up = Pts(a);
      const QxmfPoint* base = Pts(b);
      // Both vectors are needed; if either is missing, the earlier orientation stays.
      if (up && base) {
        l.upX = X(*up); l.upY = Y(*up); l.baseX = X(*base); l.baseY = Y(*base);
      }
      Trace("CharOrientation %d %d %d %d", l.upX, l.upY, l.baseX, l.baseY);
      return 0;
    }
    case QXMF_Text: {
      const QxmfPoint* p = Pts(a);
      Trace("Text %d %d \"%s\"", p ? X(*p) : 0, p ? Y(*p) : 0,
            c ? reinterpret_cast<const char*>(c) : "");
      Text(a, c);
      return 0;
    }
    case QXMF_CharCodes: {
      const uint16_t* codes = reinterpret_cast<const uint16_t*>(e);
      const intptr_t first = c, count = d;
      Trace("CharCodes %ld %ld %ld %ld", static_cast<long>(a), static_cast<long>(b),
            static_cast<long>(c), static_cast<long>(d));
      // Fills the table from byte value first onwards: first = 32 with count = 96 sets bytes 32 to
      // 127. The loop ends at the first index outside 0 to 255, so the table cannot be overrun.
      for (intptr_t i = 0; codes && i < count && first + i >= 0 && first + i < 256; ++i)
        l.charCodes[first + i] = codes[i];
      return 0;
    }
    case QXMF_InquireTextExtent: {
      // The width at character height b; the character height is 0.71 em.
      const char* text = reinterpret_cast<const char*>(c);
      double em = 0;
      for (const char* t = text; t && *t; ++t)
        em += AdvanceOf(static_cast<int>(a), static_cast<unsigned char>(*t));
      // Advances are in thousandths of an em, and the em is b / 0.71, as in Text. Two glyphs of
      // 500 at height 71 make 1000 thousandths of 100 units, so the width is 100. Expansion and
      // spacing take no part.
      const int32_t width =
          static_cast<int32_t>(std::lround(em / 0.71 * static_cast<double>(b) / 1000));
      if (d) *reinterpret_cast<int32_t*>(d) = width;
      Trace("InquireTextExtent %ld %ld -> %d", static_cast<long>(a), static_cast<long>(b), width);
      return 0;
    }
    case QXMF_Inquiry:
      if (b) *reinterpret_cast<int32_t*>(b) = a == 223 ? l.inq223 : 0;
      Trace("Inquiry %ld", static_cast<long>(a));
      return 0;
    case QXMF_InquireError: {
      int32_t* count = reinterpret_cast<int32_t*>(b);
      uint16_t* error = reinterpret_cast<uint16_t*>(c);
      // The counter already includes this call. With a limit of 10, an inquiry that is the 11th
      // call or a later one reports the error, and so does each inquiry after it.
      const bool fail = l.failAfter >= 0 && l.calls > l.failAfter;
      if (count) *count = fail ? 1 : 0;
      if (error) {
        error[0] = static_cast<uint16_t>(fail ? l.failError : 0);
        error[1] = static_cast<uint16_t>(fail ? l.failDetail : 0);
      }
      return 0;  // polled before every call: not traced
    }
    case QXMF_OpenOutput: {
      const char* first = reinterpret_cast<const char*>(b);
      // The first name is preferred and the argument a is the fallback. If both are empty,
      // BeginPicture writes into the current directory.
      l.outDir = first && *first ? first : (a ? reinterpret_cast<const char*>(a) : "");
      Trace("OpenOutput \"%s\" -> %d", l.outDir.c_str(), l.openAnswer);
      return l.openAnswer;
    }
    case QXMF_StartOutput:
      Trace("StartOutput");
      return 0;
    case QXMF_StopOutput:
      Trace("StopOutput");
      return 0;
    case QXMF_CloseOutput:
      Trace("CloseOutput");
      // A picture that was never ended is completed here, so its SVG still gets its closing tags.
      if (l.svg) EndPicture();
      return 0;
    case QXMF_BeginForeignData:
      Trace("BeginForeignData %ld", static_cast<long>(b));
      return 0;
    case QXMF_ForeignData:
      Trace("ForeignData %ld", static_cast<long>(a));
      return 0;
    case QXMF_EndForeignData:
      Trace("EndForeignData");
      return 0;
    case QXMF_PatternTable:
      Trace("PatternTable %ld %ld %ld", static_cast<long>(a), static_cast<long>(b),
            static_cast<long>(c));
      return 0;
    case QXMF_Terminate:
      Trace("Terminate");
      // The trace file stays open, but its lines are pushed out now in case the process ends
      // without running TovuUnload.
      if (l.trace) std::fflush(l.trace);
      return 0;
    default:
      // Slots without a case of their own are traced by number and answered with 0, so a filter
      // that uses them can go on.
      Trace("Slot%d %ld", slot, static_cast<long>(a));
      return 0;
  }
}

// A table function is not told which slot it was called through, so each slot gets its own
// instance with the number built in. The first and the last three arguments are ignored, and
// without a state the answer is 0.
template <int N>
intptr_t Entry(void*, intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f,
               intptr_t g, intptr_t, intptr_t, intptr_t) {
  return gLib ? Call(N, a, b, c, d, e, f, g) : 0;
}

// Expands to one assignment for each index in the sequence, placing Entry<0> in slot 0, Entry<1>
// in slot 1 and so on.
template <int... I>
void Fill(QxmfFn* table, std::integer_sequence<int, I...>) {
  ((table[I] = &Entry<I>), ...);
}

long EnvLong(const char* name, long fallback) {
  const char* v = std::getenv(name);
  // An unset or empty variable gives the fallback; text that does not start with a number gives 0.
  return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

// The function pointers are filled in by fltLoadPointers, so the table is incomplete until that
// has run.
ExportEntry gExports[2] = {{"C_OpenCGI", 1, nullptr}, {"C_GetQXMFAddr", 2, nullptr}};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* C_OpenCGI(intptr_t) {
  GCO_Init();
  // Opening again discards the earlier state together with its function table, so a table pointer
  // obtained before must be fetched anew.
  delete gLib;
  gLib = new Lib();
  Lib& l = *gLib;
  Fill(l.table, std::make_integer_sequence<int, 400>{});
  if (const char* t = std::getenv("TOVU_TRACE"); t && *t) l.trace = std::fopen(t, "w");
  l.failAfter = EnvLong("TOVU_FAIL_AFTER", -1);
  if (const char* e = std::getenv("TOVU_FAIL_ERROR"); e && *e) {
    l.failError = std::atoi(e);
    if (const char* comma = std::strchr(e, ',')) l.failDetail = std::atoi(comma + 1);
  }
  l.openAnswer = static_cast<int>(EnvLong("TOVU_OPEN_ANSWER", 0));
  l.inq223 = static_cast<int>(EnvLong("TOVU_INQ223", 0));
  // The state: its first word points to a block the filter writes into.
  static void* state[2];
  state[0] = l.block;
  state[1] = gLib;
  return state;
}

__attribute__((visibility("default"))) QxmfFn* C_GetQXMFAddr(void*) {
  // The table is part of the state, so C_OpenCGI has to come first; before that the answer is
  // null.
  return gLib ? gLib->table : nullptr;
}

__attribute__((visibility("default"))) ExportEntry* fltLoadPointers(SharedLibRecord* record) {
  gExports[0].pointer = reinterpret_cast<void*>(&C_OpenCGI);
  gExports[1].pointer = reinterpret_cast<void*>(&C_GetQXMFAddr);
  // The record is optional: the caller gets the same table through the return value.
  if (record) {
    record->count = 2;
    record->table = gExports;
  }
  return gExports;
}

}  // extern "C"

// Terminate releases the state (the table entry above only traces it).
__attribute__((destructor)) static void TovuUnload() {
  // Runs when the library is unloaded or the process exits. With no state there is nothing to
  // close, and GCO_Done is skipped too, as GCO_Init runs only in C_OpenCGI.
  if (!gLib) return;
  // Lib holds bare FILE pointers, which deleting it does not close, so both files are closed
  // first.
  if (gLib->svg) std::fclose(gLib->svg);
  if (gLib->trace) std::fclose(gLib->trace);
  delete gLib;
  gLib = nullptr;
  GCO_Done();
}
