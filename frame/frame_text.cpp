// Device fonts and text of the output device, and the stroke fonts that
// give glyph widths in the measuring pass and glyph outlines in both.
//
// Stroke-font files are big-endian 16-bit words. The index "fi.dat": N,
// then per font the outline file number, a 9-word metrics header and 256
// advance widths (266 words). An outline file "fK.dat": T (its word count),
// a 9-word header, then glyph records {code, width, n, n outline words}.
// Every count read from a file is checked against the file's size.
#include <cmath>
#include <cstring>

#include "frame/frame.h"
#include "interp/psdict.h"
#include "interp/psobj.h"
#include "paint/dvrec.h"
#include "runtime/rt_format.h"
#include "streams/ffs_file.h"

bool FrameDevicePageSelected();

namespace {

struct GlyphCode {
  const char* name;
  uint16_t code;
};
constexpr GlyphCode kGlyphCodes[] = {
#include "frame/glyphcodes.inc"
};
constexpr int32_t kGlyphCodeCount = sizeof kGlyphCodes / sizeof kGlyphCodes[0];
static_assert(kGlyphCodeCount == 520);

// Standard glyph names that the table spells otherwise.
constexpr GlyphCode kGlyphAliases[] = {
    {"dotlessi", 133}, {"bracketrightex", 73}, {"parenleftsuperior", 349}};

constexpr int32_t kFontWords = 266;
constexpr int32_t kMaxStrokeFonts = 256;
constexpr int64_t kMaxOutlineWords = 1 << 20;

struct StrokeFonts {
  int16_t* index;     // N * 266 + 1 words
  int32_t count;      // N
  int32_t current;
  int16_t* outlines;  // the cached outline file
  int32_t outlineWords;
  int32_t outlineFont;  // the stroke font that loaded it
};
StrokeFonts gFonts;

struct SelectedFont {
  int32_t index;
  float matrix[6];
  double emWidth;
  double emHeight;
  double angle;
  double expansion;
  int32_t strokeFont;
  int16_t header[9];
  int32_t widths[256];  // the library's widths at character height 1000, -1 unknown
};
SelectedFont gSelected;

int16_t BE(const unsigned char* p) { return static_cast<int16_t>(p[0] << 8 | p[1]); }

// The whole file (at most maxBytes) through the interpreter's file
// procedures; null when it cannot be opened.
unsigned char* ReadFile(const char* name, int64_t maxBytes, int64_t* size) {
  *size = 0;
  unsigned char* data = nullptr;
  rt_TryBlock blk;
  RT_TRY(blk) {
    FFsOS* s = FFsBaseOpen(name, FFS_READ);
    if (s) {
      int64_t room = 4096, n = 0;
      data = static_cast<unsigned char*>(rt_alloc(room));
      for (;;) {
        if (n == room) {
          if (room >= maxBytes) break;
          room = room * 2 > maxBytes ? maxBytes : room * 2;
          data = static_cast<unsigned char*>(rt_realloc(data, room));
        }
        const int64_t got = FFsRead(s, data + n, room - n);
        if (got <= 0) break;
        n += got;
      }
      *size = n;
      FFsClose(s);
      GCO_Discard(FFsOSAsGeneric(s));
    }
  }
  RT_CATCH(blk) {
    if (data) rt_free(data);
    data = nullptr;
    *size = 0;
  }
  return data;
}

// Words of a file: the first word (a count) decides how many are taken,
// which must all be present. Null when not.
int16_t* ReadWords(const char* name, int64_t (*wanted)(int16_t first), int32_t* count) {
  int64_t size = 0;
  unsigned char* bytes = ReadFile(name, 2 * kMaxOutlineWords + 2, &size);
  *count = 0;
  if (!bytes) return nullptr;
  int16_t* words = nullptr;
  if (size >= 2) {
    const int64_t n = wanted(BE(bytes));
    if (n > 0 && n <= kMaxOutlineWords && 2 * n <= size) {
      words = static_cast<int16_t*>(rt_allocX(n, sizeof(int16_t)));
      for (int64_t i = 0; i < n; ++i) words[i] = BE(bytes + 2 * i);
      *count = static_cast<int32_t>(n);
    }
  }
  rt_free(bytes);
  return words;
}

void Transform(const float m[6], double x, double y, double* ox, double* oy) {
  *ox = m[0] * x + m[2] * y;
  *oy = m[1] * x + m[3] * y;
}

double Length(const float m[6], double x, double y) {
  double a, b;
  Transform(m, x, y, &a, &b);
  if (std::fabs(a) < 0.000001 && std::fabs(b) < 0.000001) return 0.000001;
  return std::hypot(a, b);
}

bool IsCapitalsEncoding(PsDict* dict) {
  if (!dict) return true;
  bool ok = false;
  rt_TryBlock blk;
  RT_TRY(blk) {
    PsObject enc;
    if (ps_dictfind(dict, "Encoding", &enc) == 0 && enc.type == kPsArray && enc.length >= 91) {
      ok = true;
      for (int i = 65; i <= 90 && ok; ++i) {
        PsObject e;
        psaget(&enc, i, &e);
        ok = e.type == kPsName && e.length == 1 && e.value.name && e.value.name[0] == 'A' + (i - 65);
      }
    }
  }
  RT_CATCH(blk) { ok = false; }
  return ok;
}

// Position of a font name among the profile's fonts or the device's.
int32_t FindDeviceFont(const char* name, const InterpContext* context) {
  if (!name) return -1;
  FilterSetup* s = Driver().setup;
  if (s && s->fontCount > 0) {
    for (int32_t i = 0; i < s->fontCount; ++i)
      if (std::strcmp(name, s->fontNames[i]) == 0) return i;
    return -1;
  }
  if (!context) return -1;
  const DevCaps& caps = context->DevCaps;
  for (int32_t i = 0; i < caps.font_count && i < kDevCapsMaxFonts; ++i)
    if (caps.font_names[i] && std::strcmp(name, caps.font_names[i]) == 0) return i;
  return -1;
}

void Select(const DevFontRequest* r) {
  SelectedFont& f = gSelected;
  f.index = r->font_number;
  std::memcpy(f.matrix, r->matrix, sizeof f.matrix);
  f.emWidth = Length(f.matrix, 1, 0) * 1000;
  f.emHeight = Length(f.matrix, 0, 1) * 1000;
  double ax, ay;
  Transform(f.matrix, 1, 0, &ax, &ay);
  f.angle = std::fabs(ax) < 0.000001 && std::fabs(ay) < 0.000001 ? 0 : std::atan2(ay, ax);
  f.expansion = f.emHeight > 0 ? f.emWidth / f.emHeight : 1;
  FilterSetup* s = Driver().setup;
  f.strokeFont = s && s->fontCount > 0 ? 4 : f.index;
  VFntSet(f.strokeFont, f.header);
  for (int32_t& w : f.widths) w = -1;
}

// The library's width of a byte in the selected font at character height
// 1000 (the width the interpreter was given for it).
int32_t LibraryWidth(unsigned char code) {
  int32_t& w = gSelected.widths[code];
  if (w < 0) {
    const char one[2] = {static_cast<char>(code), 0};
    int32_t answer = 0;
    Qx(Driver().setup, QXMF_InquireTextExtent, gSelected.index + 1, 1000,
       reinterpret_cast<intptr_t>(one), reinterpret_cast<intptr_t>(&answer));
    w = answer;
  }
  return w;
}


}  // namespace

uint16_t MapGlyphName(const char* name) {
  if (!name || !*name) return 0;
  int32_t low = 0, high = kGlyphCodeCount - 1;
  while (low <= high) {
    const int32_t mid = (low + high) / 2;
    const int c = std::strcmp(name, kGlyphCodes[mid].name);
    if (c == 0) return kGlyphCodes[mid].code;
    if (c < 0)
      high = mid - 1;
    else
      low = mid + 1;
  }
  for (const GlyphCode& a : kGlyphAliases)
    if (std::strcmp(name, a.name) == 0) return a.code;
  return 0;
}

int32_t VFntInit() {
  VFntEnd();
  int32_t words = 0;
  gFonts.index = ReadWords(
      "fi.dat",
      [](int16_t n) -> int64_t {
        return n > 0 && n <= kMaxStrokeFonts ? static_cast<int64_t>(n) * kFontWords + 1 : 0;
      },
      &words);
  if (!gFonts.index) return 1;
  gFonts.count = gFonts.index[0];
  gFonts.current = 0;
  return 0;
}

int32_t VFntSet(int32_t i, int16_t header[9]) {
  if (!gFonts.index || i < 0 || i >= gFonts.count) return 1;
  gFonts.current = i;
  if (header) std::memcpy(header, gFonts.index + 2 + kFontWords * i, 9 * sizeof(int16_t));
  return 0;
}

int32_t VFntCWd(int32_t code) {
  if (!gFonts.index || code < 0 || code > 255) return 0;
  return gFonts.index[11 + kFontWords * gFonts.current + code];
}

int32_t VFntCOl(int32_t code, int16_t* out, int32_t room) {
  if (!gFonts.index) return -1;
  if (gFonts.outlines && gFonts.outlineFont != gFonts.current) {
    rt_free(gFonts.outlines);
    gFonts.outlines = nullptr;
  }
  if (!gFonts.outlines) {
    char name[32];
    rt_snprintf(name, sizeof name, "f%d.dat", gFonts.index[1 + kFontWords * gFonts.current]);
    gFonts.outlines = ReadWords(
        name, [](int16_t t) -> int64_t { return t > 0 ? t : 0; }, &gFonts.outlineWords);
    if (!gFonts.outlines) return -1;
    gFonts.outlineFont = gFonts.current;
  }
  const int16_t* w = gFonts.outlines;
  const int32_t T = gFonts.outlineWords;
  if (T < 11) return -1;
  for (int32_t i = 10; i + 3 <= T;) {
    const int32_t n = w[i + 2];
    if (n < 0 || n > T - i - 3) return -1;  // a record running past the file
    if (w[i] == code) {
      if (n > room) return -1;
      std::memcpy(out, w + i + 3, static_cast<size_t>(n) * sizeof(int16_t));
      return n;
    }
    i += n + 3;
  }
  return -1;
}

void VFntEnd() {
  if (gFonts.index) rt_free(gFonts.index);
  if (gFonts.outlines) rt_free(gFonts.outlines);
  gFonts = StrokeFonts{};
}

int32_t DeviceFont(void* record, bool measuring) {
  auto* r = static_cast<DevFontRequest*>(record);
  if (!r) return 0;
  InterpContext* context = Driver().context;
  if (r->subop == kDvFontQuery || r->subop == kDvFontCheck) {
    if (r->subop == kDvFontQuery && !measuring && !IsCapitalsEncoding(r->font_dict)) return 1;
    const int32_t i = FindDeviceFont(r->name, context);
    if (i < 0) return 1;
    if (r->subop == kDvFontCheck) {
      r->font_number = i;
      const float m[6] = {0.001f, 0, 0, 0.001f, 0, 0};
      std::memcpy(r->matrix, m, sizeof m);
    }
    return 0;
  }
  if (r->subop != kDvFontSelect) return 0;
  Select(r);
  if (measuring || !FrameDevicePageSelected()) return 0;
  FilterSetup* s = Driver().setup;
  const SelectedFont& f = gSelected;
  // The library's character height is a whole number of units (at 96 dpi
  // a 10-point font loses 5% of its size to it): the expansion makes up the
  // width, so a run ends where its metrics end it.
  const int16_t height = Sat16f(f.emHeight * 0.71);
  const double expansion = height > 0 ? f.expansion * f.emHeight * 0.71 / height : f.expansion;
  Qx(s, QXMF_TextFontIndex, f.index + 1);
  Qx(s, QXMF_CharExpansion, QxmfDouble(expansion));
  Qx(s, QXMF_CharSpacing, QxmfDouble(0.0));
  Qx(s, QXMF_CharHeight, height);
  const double half = 1.570796327;
  QxmfPoint up{Sat16f(std::cos(f.angle + half) * 1000), Sat16f(std::sin(f.angle + half) * 1000)};
  QxmfPoint base{Sat16f(std::cos(f.angle) * 1000), Sat16f(std::sin(f.angle) * 1000)};
  Qx(s, QXMF_CharOrientation, reinterpret_cast<intptr_t>(&up), reinterpret_cast<intptr_t>(&base));
  if (r->advances) {
    int16_t widths[256];
    for (int c = 0; c < 256; ++c) {
      double x, y;
      Transform(f.matrix, r->advances[c][0], 0, &x, &y);
      widths[c] = Sat16f(x);
    }
    Qx(s, QXMF_CharWidths, 1, 0, 256, reinterpret_cast<intptr_t>(widths));
    Qx(s, QXMF_Slot338, 1);
  }
  uint16_t codes[256] = {};
  if (r->glyph_names)
    for (int c = 0; c < 256; ++c) codes[c] = MapGlyphName(r->glyph_names[c]);
  Qx(s, QXMF_CharCodes, 1, 64, 0, 256, reinterpret_cast<intptr_t>(codes));
  Qx(s, QXMF_Slot340, 1);
  return 0;
}

namespace {
void AddTranslation(DevTextRecord* r) {
  r->x = static_cast<int32_t>(Sat16f(r->x + static_cast<double>(gSelected.matrix[4])));
  r->y = static_cast<int32_t>(Sat16f(r->y + static_cast<double>(gSelected.matrix[5])));
}
}  // namespace

namespace {
// Sends bytes as one library text at a device position, leaving out NUL
// bytes: the library takes a C string, and a NUL (of width 0 there, as the
// interpreter measured it) would end the run early.
void SendText(FilterSetup* s, const char* bytes, uint32_t n, double x, double y) {
  auto* text = static_cast<char*>(rt_alloc(static_cast<int64_t>(n) + 1));
  uint32_t kept = 0;
  for (uint32_t i = 0; i < n; ++i)
    if (bytes[i]) text[kept++] = bytes[i];
  text[kept] = 0;
  QxmfPoint at{Sat16f(x), Sat16f(y)};
  Qx(s, QXMF_Text, reinterpret_cast<intptr_t>(&at), 1, reinterpret_cast<intptr_t>(text));
  rt_free(text);
}

// A run with extra spacing (widthshow and ashow, which typesetters use for
// justified lines and kerning) goes as pieces, each placed where the
// interpreter placed its first character: pieces end with the space code,
// or are single characters when every character is spaced. The advances
// are the library's widths (x 0.71 em through the font matrix, as the
// interpreter took them) plus the extra spacing.
void SendWords(FilterSetup* s, const DevTextRecord* r, uint32_t n) {
  const float* m = gSelected.matrix;
  double ax, ay, cx, cy;
  Transform(m, r->text_a[0], r->text_a[1], &ax, &ay);
  Transform(m, r->text_c[0], r->text_c[1], &cx, &cy);
  const auto* bytes = static_cast<const char*>(r->text);
  // The unrounded start, moved by the font's translation as x and y are.
  double x = static_cast<double>(r->x_f) + static_cast<int32_t>(m[4]);
  double y = static_cast<double>(r->y_f) + static_cast<int32_t>(m[5]);
  uint32_t first = 0;
  double px = x, py = y;
  for (uint32_t i = 0; i < n; ++i) {
    const auto code = static_cast<unsigned char>(bytes[i]);
    double wx, wy;
    Transform(m, LibraryWidth(code) * 0.71, 0, &wx, &wy);
    x += wx + ax;
    y += wy + ay;
    const bool each = ax != 0 || ay != 0;
    if (!each && code != r->space_code && i + 1 < n) continue;
    if (code == r->space_code) {
      x += cx;
      y += cy;
    }
    SendText(s, bytes + first, i + 1 - first, std::floor(px + 0.5), std::floor(py + 0.5));
    first = i + 1;
    px = x;
    py = y;
  }
}
}  // namespace

int32_t DeviceText(void* record) {
  auto* r = static_cast<DevTextRecord*>(record);
  if (!r) return 0;
  FilterSetup* s = Driver().setup;
  QxmfColor c = MakeQxmfColor(r->color.c);
  Qx(s, QXMF_TextColor, reinterpret_cast<intptr_t>(&c));
  Qx(s, QXMF_Transparency, 1);
  AddTranslation(r);
  double spacing = 0;
  if (r->spaced) {
    const double h = gSelected.emHeight * 0.71;
    spacing = h > 0 ? r->user_a[0] / h : 0;
    if (!(spacing > 0)) spacing = 0;
  }
  Qx(s, QXMF_CharSpacing, QxmfDouble(spacing));
  const uint32_t n = r->text ? r->n_chars : 0;
  const bool words = r->spaced && n > 1 &&
                     (r->text_a[0] != 0 || r->text_a[1] != 0 || r->text_c[0] != 0 ||
                      r->text_c[1] != 0);
  if (words)
    SendWords(s, r, n);
  else
    SendText(s, static_cast<const char*>(r->text), n, r->x, r->y);
  return 0;
}

void MeasureText(void* record, int16_t e[4]) {
  auto* r = static_cast<DevTextRecord*>(record);
  const double x0 = r->x, y0 = r->y;
  AddTranslation(r);
  auto widen = [&](double x, double y) { WidenExtent(e, Sat16f(x), Sat16f(y)); };
  const double x = r->x, y = r->y, a = gSelected.angle, H = gSelected.emHeight;
  // The run ends where the interpreter measured it (moved by the font's
  // translation as its start is); without an end, an em per character.
  double ex = r->end_x + (x - x0), ey = r->end_y + (y - y0);
  if ((r->end_x == static_cast<int32_t>(x0) && r->end_y == static_cast<int32_t>(y0)) ||
      (r->end_x == 0 && r->end_y == 0)) {
    const double L = static_cast<double>(r->n_chars) * H;
    ex = x + L * std::cos(a);
    ey = y + L * std::sin(a);
  }
  const double ux = H * std::cos(a + 1.570796327), uy = H * std::sin(a + 1.570796327);
  widen(x, y);
  widen(ex, ey);
  for (const double side : {1.0, -1.0}) {
    widen(x + side * ux, y + side * uy);
    widen(ex + side * ux, ey + side * uy);
  }
}

int32_t DeviceGlyph(void* record, bool measuring) {
  auto* r = static_cast<DevGlyphRequest*>(record);
  if (!r) return 0;
  const int32_t code = static_cast<int32_t>(r->code & 0xFF);
  int32_t width = 0;
  if (!measuring && Driver().rendering) {
    const char one[2] = {static_cast<char>(code), 0};
    int32_t answer = 0;
    Qx(Driver().setup, QXMF_InquireTextExtent, gSelected.index + 1, 1000,
       reinterpret_cast<intptr_t>(one), reinterpret_cast<intptr_t>(&answer));
    width = answer;
  } else {
    // The interpreter takes a device width in units of the character
    // height (0.71 em), as the library answers it in the rendering pass;
    // the stroke fonts give 1/1000 em.
    width = static_cast<int32_t>(std::lround(VFntCWd(code) / 0.71));
  }
  r->advance[0] = static_cast<float>(width);
  r->advance[1] = 0;
  if (!r->want_outline) return 0;
  int16_t words[1024];
  const int32_t n = VFntCOl(code, words, 1024);
  int32_t points = 0;
  for (int32_t i = 0; i < n && r->points && r->types;) {
    const int16_t op = words[i];
    const int32_t need = op == 'b' ? 3 : (op == 'd' || op == 'l' || op == 'm') ? 1 : 0;
    if (need == 0 || i + 1 + 2 * need > n || points + need > kDvGlyphPoints) break;
    const uint8_t type = op == 'b' ? kDvCurveTo : op == 'd' ? kDvLineTo : kDvMoveTo;
    for (int32_t k = 0; k < need; ++k) {
      r->points[points][0] = words[i + 1 + 2 * k];
      r->points[points][1] = words[i + 2 + 2 * k];
      r->types[points] = type;
      ++points;
    }
    i += 1 + 2 * need;
  }
  r->n_points = points;
  return 0;
}
