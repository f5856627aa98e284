// Glyph output and the show cores.
//
// A show core builds a text run over its own copy of the shown string (a
// procedure that kshow, cshow or a Type 3 glyph runs may free the string's
// storage) and hands it to pstx_showglyphs, piece after piece: the run maps
// at most kTextRunCodes codes at a time and pstx_refill maps the next piece.
// pstx_showglyphs decides per run and per glyph how the device receives it:
// a whole run as device text (DV_TEXT), a glyph of a TrueType-based font as
// a bitmap the rasteriser makes (DV_GLYPHBITMAP, or a one-bit image), any
// other glyph outline rasterised here into such a bitmap or filled as a
// path. Glyph brackets (DV_CHAR_BEGIN, DV_CHAR_END) go around the glyphs of
// the outermost show only, and DV_TEXTINFO follows a run drawn as glyphs.
//
// Every offer to the device falls back when refused: device text to
// glyphs, a bitmap to the filled outline, a refused bracket to drawing.
// An image begun is always ended (DV_IMAGE_END), also after a refused row.
// What a core changes in the context (the bracket depth, the glyph-fill
// flag, the cshow state, the current path of charpath) is put back when
// an error leaves it.
#include <cmath>
#include <cstring>
#include <exception>

#include "colour/clr.h"
#include "fonts/ftoutline.h"
#include "fonts/pstext.h"
#include "fonts/type42.h"
#include "geometry/path.h"
#include "geometry/pth.h"
#include "interp/ostack.h"
#include "interp/pserror.h"
#include "interp/psmatrix.h"
#include "interp/psnative.h"
#include "paint/dvsend.h"
#include "paint/paint.h"
#include "runtime/rt.h"

namespace {

// Glyph bitmaps beyond these sizes are not made: the outline is filled.
constexpr int64_t kMaxGlyphSide = 4096;
constexpr int64_t kMaxGlyphPixels = int64_t{1} << 24;

GStateRecord* Gs(InterpContext* context) {
  GStateRecord* r = context->GState;
  if (!r) PS_THROW(kPse_unregistered);
  return r;
}

// A block of the counted allocator, freed with the scope.
class Block {
 public:
  Block() = default;
  explicit Block(int64_t bytes) : p_(bytes > 0 ? rt_clalloc(bytes) : nullptr) {}
  ~Block() {
    if (p_) rt_free(p_);
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  void* get() const { return p_; }
  void Reset(int64_t bytes) {
    if (p_) rt_free(p_);
    p_ = nullptr;
    if (bytes > 0) p_ = rt_clalloc(bytes);
  }

 private:
  void* p_ = nullptr;
};

// Typed storage of n elements: on the stack up to N, else allocated.
template <class T, int32_t N>
class Local {
 public:
  explicit Local(int64_t n) : block_(n > N ? n * static_cast<int64_t>(sizeof(T)) : 0) {
    p_ = n > N ? static_cast<T*>(block_.get()) : stack_;
  }
  T* get() { return p_; }
  T& operator[](int64_t i) { return p_[i]; }

 private:
  T stack_[N];
  Block block_;
  T* p_;
};

// The shown string copied: bytes, or 16-bit units for a negative length.
class TextCopy {
 public:
  TextCopy(const void* text, int32_t length)
      : bytes_(length < 0 ? -static_cast<int64_t>(length) * 2 : length),
        block_(text && bytes_ > 0 ? bytes_ : 0) {
    if (block_.get()) std::memcpy(block_.get(), text, static_cast<size_t>(bytes_));
  }
  const void* get() const { return block_.get(); }
  const uint8_t* bytes() const { return static_cast<const uint8_t*>(block_.get()); }

 private:
  int64_t bytes_;
  Block block_;
};

// A text run whose glyph path goes with the scope.
struct ScopedRun {
  TextRun run;
  int uncaught = std::uncaught_exceptions();
  ScopedRun() {
    run.path = nullptr;
    std::memset(run.unicodeBuffer, 0, sizeof run.unicodeBuffer);
  }
  ~ScopedRun() noexcept(false) {
    Pth* p = run.path;
    run.path = nullptr;
    gco::DiscardOnScopeEnd(p, uncaught);
  }
  ScopedRun(const ScopedRun&) = delete;
  ScopedRun& operator=(const ScopedRun&) = delete;
};

// A run over the core's own copy of the shown string (or over a glyph
// name), its first piece mapped; false when there is nothing to show.
class Shown {
 public:
  Shown(InterpContext* context, const void* text, int32_t length, const char* name = nullptr)
      : copy_(name ? nullptr : text, name ? 0 : length) {
    ready_ = pstx_begin(context, &s_.run, copy_.get(), name ? 0 : length, name) != 0;
    if (ready_) pstx_mapcodes(context, &s_.run);
  }
  explicit operator bool() const { return ready_; }
  TextRun* run() { return &s_.run; }
  const uint8_t* bytes() const { return copy_.bytes(); }

 private:
  TextCopy copy_;
  ScopedRun s_;
  bool ready_ = false;
};

// Puts a context word back when the scope ends.
template <class T>
class Restore {
 public:
  explicit Restore(T& word) : word_(word), saved_(word) {}
  ~Restore() { word_ = saved_; }
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;

 private:
  T& word_;
  T saved_;
};

// Truncation toward zero of a value that must fit an i32.
bool Trunc32(double v, int32_t* out) {
  if (!(v > -2147483648.0 && v < 2147483648.0)) return false;
  *out = static_cast<int32_t>(v);
  return true;
}
int32_t Clamp32(double v) {
  if (!(v > -2147483648.0)) return INT32_MIN;
  if (!(v < 2147483647.0)) return INT32_MAX;
  return static_cast<int32_t>(v);
}

// The text colour for the device (a palette index on a device without
// intensities); false when the colour paints nothing.
bool TextColour(InterpContext* context, NativeColor* out) {
  *out = NativeColor{};
  if (!psnatcolor(context, out->c, kClrModeText)) return false;
  if ((context->DevCaps.line_flags & kDevLineIntensities) == 0)
    out->c[0] = static_cast<uint16_t>(psgetclrindex_(context, out->c));
  return true;
}

bool PatternColour(const GStateRecord* gs) {
  return gs->color && ClrGetKind(gs->color) == kClrKindPattern;
}

// Whether drawings other than fills may go to the device as they are: not
// under the null device, and with a clip the device applies itself.
bool DeviceDraws(InterpContext* context) {
  return !dv_null_device(context) && pscliptype_(context) <= context->DevCaps.draw_clip_level;
}

void SetCurrentPoint(InterpContext* context, const float pos[2]) {
  GStateRecord* gs = Gs(context);
  if (!gs->path) gs->path = PathNew();
  PthMoveTo(gs->path, pos[0], pos[1]);
}

// A vector through the CTM without translation.
void DeviceVector(InterpContext* context, double x, double y, float out[2]) {
  pstrans(Gs(context)->ctm, &out[0], &out[1], 1, static_cast<float>(x), static_cast<float>(y));
}

// A user-space vector in text space (through the inverse FontMatrix); zero
// for a singular matrix.
void TextVector(const float fm[6], double x, double y, float out[2]) {
  const double det = static_cast<double>(fm[0]) * fm[3] - static_cast<double>(fm[1]) * fm[2];
  if (det == 0 || !std::isfinite(det)) {
    out[0] = out[1] = 0;
    return;
  }
  out[0] = static_cast<float>((x * fm[3] - y * fm[2]) / det);
  out[1] = static_cast<float>((y * fm[0] - x * fm[1]) / det);
}

// The code of character i of a run (32-bit codes, 16-bit codes, bytes).
uint32_t RunCode(const TextRun* run, int32_t i) {
  if (run->codes32) return run->codes32[2 * i];
  if (run->codes16) return run->codes16[i];
  return run->text ? run->text[i] : 0;
}

// The code a glyph is rendered by: the byte in fonts whose codes are
// Unicode values or character-set codes (the text's byte while the piece
// has one, else the code's low byte), else the code.
uint32_t RenderCode(const GStateRecord* gs, const TextRun* run, int32_t i) {
  const int32_t kind = gs->font_kind;
  const uint32_t code = RunCode(run, i);
  if (gs->text.text_code_mode == 0 || kind == 200 || kind == 101) return code;
  return i < run->textLeft && run->text ? run->text[i] : code & 0xFF;
}

// The Encoding name of a code, zero-terminated in the buffer; null beyond
// the Encoding.
const char* EncodingName(const GStateFont& f, uint32_t code, char buffer[256]) {
  if (code > 255 || !f.enc_names[code]) return nullptr;
  const size_t n = f.enc_length[code] < 255 ? f.enc_length[code] : 255;
  std::memcpy(buffer, f.enc_names[code], n);
  buffer[n] = 0;
  return buffer;
}

// The 256 Encoding names, each zero-terminated, for DV_TEXTINFO.
class NameTable {
 public:
  explicit NameTable(const GStateFont& f) : block_(Bytes(f)) {
    char* p = static_cast<char*>(block_.get());
    for (int32_t c = 0; c < 256; ++c) {
      if (!f.enc_names[c]) {
        names_[c] = nullptr;
        continue;
      }
      names_[c] = p;
      std::memcpy(p, f.enc_names[c], f.enc_length[c]);
      p += f.enc_length[c];
      *p++ = 0;
    }
  }
  char** get() { return names_; }

 private:
  static int64_t Bytes(const GStateFont& f) {
    int64_t n = 1;
    for (int32_t c = 0; c < 256; ++c)
      if (f.enc_names[c]) n += f.enc_length[c] + 1;
    return n;
  }
  Block block_;
  char* names_[256];
};

// Sends a one-bit glyph image: its rows (stride bytes apart from `rows`)
// padded to 16 bits. 0 when the device took it whole; after a refused row
// the image is still ended.
int32_t SendGlyphImage(InterpContext* context, const NativeColor& colour, int32_t width,
                       int32_t height, const uint8_t* rows, int64_t stride, int32_t x0, int32_t y0,
                       int32_t w, int32_t h) {
  const DevCaps& caps = context->DevCaps;
  DevImageRecord r{};
  r.kind = kDvImageMask;
  r.color = colour;
  r.width = width;
  r.height = height;
  const int32_t x1 = Clamp32(static_cast<double>(x0) + w);
  const int32_t y1 = Clamp32(static_cast<double>(y0) - h);
  const int32_t corners[8] = {x0, y0, x1, y0, x0, y1, x1, y1};
  std::memcpy(r.corners, corners, sizeof corners);
  const float m[6] = {static_cast<float>(x1 - static_cast<double>(x0)),
                      0,
                      0,
                      static_cast<float>(y1 - static_cast<double>(y0)),
                      static_cast<float>(x0),
                      static_cast<float>(y0)};
  std::memcpy(r.image_matrix, m, sizeof m);
  r.sample_model = caps.img_native_color;
  r.bits = 1;
  r.n_components = 1;
  r.fill_alpha = Gs(context)->fill_alpha;
  psclipflush_(context);
  if (dv_send(context, DV_IMAGE_BEGIN, &r, kDvCountDone) != 0) return 1;
  const int64_t padded = (static_cast<int64_t>(width) + 15) / 16 * 2;
  Block row(padded);
  int32_t refused = 0;
  for (int32_t y = 0; y < height && !refused; ++y) {
    const uint8_t* source = rows + y * stride;
    const uint8_t* sent = source;
    if (stride != padded) {
      auto* p = static_cast<uint8_t*>(row.get());
      std::memset(p, 0, static_cast<size_t>(padded));
      std::memcpy(p, source, static_cast<size_t>(stride < padded ? stride : padded));
      sent = p;
    }
    DevImageRowRecord rr{};
    rr.width = static_cast<uint64_t>(width);
    rr.row = sent;
    refused = dv_send(context, DV_IMAGE_ROW, &rr) != 0;
  }
  if (dv_send(context, DV_IMAGE_END, nullptr) != 0) refused = 1;
  return refused;
}

// Sends an 8-bit glyph bitmap; 0 when the device took it.
int32_t SendGlyphGray(InterpContext* context, const NativeColor& colour, uint32_t width,
                      uint32_t rows, uint32_t stride, const uint8_t* pixels, int32_t x0, int32_t y0,
                      int32_t w, int32_t h) {
  DevGlyphBitmapRecord r{};
  r.width = width;
  r.rows = rows;
  r.stride = stride;
  r.pixels = pixels;
  r.corner[0] = x0;
  r.corner[1] = y0;
  r.size[0] = w;
  r.size[1] = h;
  r.color = colour;
  r.alpha = Gs(context)->fill_alpha;
  psclipflush_(context);
  return dv_send(context, DV_GLYPHBITMAP, &r, kDvCountDone) != 0 ? 1 : 0;
}

// The bitmap route of a glyph of a font with a TrueType face: true when the
// glyph went to the device (or has nothing to draw) and the position moved
// by its advance; false sends it to the outline route.
bool BitmapGlyph(InterpContext* context, const char* name, uint32_t code, const float m[6],
                 float pos[2]) {
  GStateRecord* gs = Gs(context);
  const DevCaps& caps = context->DevCaps;
  if (!gs->text.type42 || PatternColour(gs) || !DeviceDraws(context)) return false;
  const int32_t depth = (caps.image_flags & kDevImageGlyphBitmaps)     ? 8
                        : (caps.image_formats & kDevFormatGlyphImages) ? 1
                                                                       : 0;
  if (!depth) return false;
  // A glyph resolution of 0 or above the device's makes no whole step.
  if (caps.glyph_resolution <= 0 || caps.x_dpi <= 0) return false;
  const int32_t s = caps.x_dpi / caps.glyph_resolution;
  if (s <= 0) return false;
  Type42* t42 = SafeCast<Type42>(gs->text.type42);
  if (!t42) return false;
  const int32_t kind = gs->font_kind;
  PsObject value{};
  if (kind == 42 || kind == 242)
    pstx_type42glyph(context, name, code, &value);
  else
    pstx_charstring(context, name, code, &value);
  uint32_t glyph;
  if (value.type == kPsInteger) {
    if (value.value.i < 0) return false;
    glyph = static_cast<uint32_t>(value.value.i);
  } else if (kind == 1 || kind == 201) {
    glyph = name ? Type42GlyphByName(t42, name) : Type42CharIndex(t42, code);
  } else {
    return false;
  }
  double bm[6];
  for (int i = 0; i < 6; ++i) bm[i] = static_cast<double>(m[i]) / s;
  Type42Bitmap b{};
  if (!Type42GlyphBitmap(t42, glyph, bm, depth, &b)) return false;
  const float advance[2] = {static_cast<float>(b.advanceX * static_cast<double>(s) / 64.0),
                            static_cast<float>(b.advanceY * static_cast<double>(s) / 64.0)};
  int32_t x0, y0, w, h;
  if (!Trunc32(pos[0] + 0.5 + (b.left + bm[4]) * s, &x0) ||
      !Trunc32(pos[1] + 0.5 + (b.top + bm[5]) * s, &y0) ||
      !Trunc32(static_cast<double>(b.width) * s, &w) ||
      !Trunc32(static_cast<double>(b.rows) * s, &h) || b.width > kMaxGlyphSide ||
      b.rows > kMaxGlyphSide)
    return false;
  NativeColor colour;
  if (glyph != 0 && TextColour(context, &colour)) {
    const int32_t refused =
        depth == 8
            ? SendGlyphGray(context, colour, b.width, b.rows, b.pitch, b.pixels, x0, y0, w, h)
            : SendGlyphImage(context, colour, static_cast<int32_t>(b.width),
                             static_cast<int32_t>(b.rows), b.pixels, b.pitch, x0, y0, w, h);
    if (refused) return false;
  }
  // Kept per code as the outline route keeps it (the brackets' advance).
  if (code < 256) {
    gs = Gs(context);
    gs->text.advances[code][0] = advance[0];
    gs->text.advances[code][1] = advance[1];
  }
  pos[0] += advance[0];
  pos[1] += advance[1];
  return true;
}

// One glyph drawn at the position, which moves by its advance: the bitmap
// route, else the outline, filled or rasterised here.
void DrawGlyph(InterpContext* context, TextRun* run, const char* name, uint32_t code,
               const float m[6], float pos[2]) {
  if (BitmapGlyph(context, name, code, m, pos)) return;
  if (!run->path) run->path = PathNew();
  PthClear(run->path);
  float advance[2] = {0, 0};
  const float origin[2] = {pos[0], pos[1]};
  if (!pstx_renderglyph(context, name, code, origin, run->path, advance, 0, 0, m)) {
    if (PatternColour(Gs(context)) || !pstx_glyphbitmap(context, run->path, m, origin, advance))
      pstx_fillglyph(context, run->path, 1);
  }
  pos[0] += advance[0];
  pos[1] += advance[1];
}

// One glyph inside its brackets (when the device asks for them and this is
// the outermost show).
void BracketedGlyph(InterpContext* context, TextRun* run, const char* name, uint32_t code,
                    uint32_t renderCode, const float m[6], float pos[2]) {
  const DevCaps& caps = context->DevCaps;
  GStateRecord* gs = Gs(context);
  const bool brackets = caps.glyph_brackets != 0 && !dv_null_device(context);
  int32_t& depth = context->font.GlyphBracketDepth;
  bool bracketed = false;
  bool accepted = false;
  float table[2] = {0, 0};
  const float start[2] = {pos[0], pos[1]};
  if (brackets) {
    bracketed = true;
    if (++depth == 1) {
      if (renderCode < 256) {
        table[0] = gs->text.advances[renderCode][0];
        table[1] = gs->text.advances[renderCode][1];
      }
      DevCharEmRecord begin{};
      if (!TextColour(context, &begin.color)) {
        --depth;
        bracketed = false;
      } else {
        begin.glyph_name = name;
        begin.code = code;
        begin.origin[0] = pos[0];
        begin.origin[1] = pos[1];
        begin.advance[0] = static_cast<double>(pos[0]) + table[0];
        begin.advance[1] = static_cast<double>(pos[1]) + table[1];
        begin.advance_length = std::hypot(static_cast<double>(table[0]), table[1]);
        begin.alpha = gs->fill_alpha;
        begin.render_mode = gs->text_render_mode;
        if (gs->text_render_mode == 1) begin.line_width = pstx_devlinewidth(context);
        accepted = dv_send(context, DV_CHAR_BEGIN, &begin, kDvCountDone) == 0;
      }
    }
  }
  if (accepted) {
    pos[0] += table[0];
    pos[1] += table[1];
  } else {
    DrawGlyph(context, run, name, renderCode, m, pos);
  }
  if (!bracketed) return;
  if (--depth != 0) return;
  DevCharEmRecord end{};
  end.glyph_name = name;
  end.code = code;
  end.advance[0] = static_cast<double>(pos[0]) - start[0];
  end.advance[1] = static_cast<double>(pos[1]) - start[1];
  end.advance_length = std::hypot(end.advance[0], end.advance[1]);
  if (dv_send(context, DV_CHAR_END, &end) != 0 && accepted) {
    // The device took the glyph and then gave it back: it is drawn here.
    pos[0] = start[0];
    pos[1] = start[1];
    DrawGlyph(context, run, name, renderCode, m, pos);
  }
}

// The extra spacing after a character (device space).
template <class T>
void AddSpacing(const TextRun* run, uint32_t code, T pos[2]) {
  if (!run->spacing) return;
  pos[0] += run->dax;
  pos[1] += run->day;
  if (code == run->spacingCode) {
    pos[0] += run->dcx;
    pos[1] += run->dcy;
  }
}

// The text information of a run drawn as glyphs.
void SendTextInfo(InterpContext* context, const TextRun* run, const float start[2],
                  const float end[2]) {
  GStateRecord* gs = Gs(context);
  DevTextInfoRecord r{};
  uint16_t units[kTextRunCodes];
  // The run's bytes (at most one a character), else its 16-bit codes.
  const int32_t bytes = run->textLeft < run->count ? run->textLeft : run->count;
  if (bytes > 0 && run->text && gs->text.text_code_mode != 0) {
    const int32_t n = pstx_unicode(context, run->text, bytes, units,
                                   static_cast<int32_t>(sizeof units), nullptr, 0);
    r.text = units;
    r.count = static_cast<uint32_t>(n < 0 ? 0 : n > kTextRunCodes ? kTextRunCodes : n);
    r.charset = static_cast<uint32_t>(gs->text.text_code_mode);
  } else if (bytes > 0 && run->text) {
    r.text = run->text;
    r.count = static_cast<uint32_t>(bytes > kTextRunCodes ? kTextRunCodes : bytes);
  } else if (run->codes16) {
    r.text = run->codes16;
    r.count = static_cast<uint32_t>(run->count > kTextRunCodes ? kTextRunCodes : run->count);
  }
  r.box[0] = Clamp32(start[0]);
  r.box[1] = Clamp32(start[1]);
  r.box[2] = Clamp32(end[0]);
  r.box[3] = Clamp32(end[1]);
  r.box_f[0] = start[0];
  r.box_f[1] = start[1];
  r.box_f[2] = end[0];
  r.box_f[3] = end[1];
  NameTable names(gs->text);
  r.glyph_names = names.get();
  r.symbol_kind = gs->text.symbol_kind;
  if (TextColour(context, &r.color)) r.alpha = gs->fill_alpha;
  dv_send(context, DV_TEXTINFO, &r);  // the answer is not read
}

// Steps of the glyph route: every character of the run drawn from the
// position, which ends after the run.
void GlyphRun(InterpContext* context, TextRun* run, float pos[2]) {
  float m[6];
  pstx_glyphmatrix(context, m, 0, 0);
  pstx_fontbbox(context);
  if (!run->path) run->path = PathNew();
  const float start[2] = {pos[0], pos[1]};
  Restore<int32_t> depth(context->font.GlyphBracketDepth);
  char buffer[256];
  for (int32_t i = 0; i < run->count; ++i) {
    GStateRecord* gs = Gs(context);
    const uint32_t code = RunCode(run, i);
    const uint32_t renderCode = RenderCode(gs, run, i);
    const char* name = run->glyphName ? run->glyphName : EncodingName(gs->text, renderCode, buffer);
    BracketedGlyph(context, run, name, code, renderCode, m, pos);
    AddSpacing(run, code, pos);
  }
  if (context->DevCaps.text_flags & kDevTextInfo) SendTextInfo(context, run, start, pos);
}

// Moves a run's code pointers past its first character.
void NextCharacter(TextRun* run) {
  if (run->codes32) run->codes32 += 2;
  if (run->codes16) run->codes16 += 1;
  if (run->textLeft > 0) {
    ++run->text;
    --run->textLeft;
  }
}

// A copy of a run that reads the original's codes and never maps more.
void PieceCopy(TextRun* copy, const TextRun* run) {
  std::memcpy(static_cast<void*>(copy), run, sizeof *run);
  copy->restCount = 0;
  copy->path = nullptr;
}

// The device vectors of a run's extra spacing.
void SetSpacing(InterpContext* context, TextRun* run, uint32_t spacing, uint32_t spacingCode,
                double ax, double ay, double cx, double cy) {
  if (!spacing) return;
  run->spacing = spacing;
  run->ax = ax;
  run->ay = ay;
  run->spacingCode = spacingCode;
  run->cx = cx;
  run->cy = cy;
  float v[2];
  DeviceVector(context, ax, ay, v);
  run->dax = v[0];
  run->day = v[1];
  DeviceVector(context, cx, cy, v);
  run->dcx = v[0];
  run->dcy = v[1];
}

// Draws a whole prepared run, piece after piece.
void ShowRun(InterpContext* context, TextRun* run) {
  do {
    pstx_showglyphs(context, run);
    run->count = 0;
  } while (pstx_refill(context, run));
}

// The next glyph of a kshow or xyshow walk, drawn alone, the next piece
// mapped when the current one is used up; the code drawn, false at the end.
bool KernStep(InterpContext* context, TextRun* run, uint32_t* code) {
  while (run->count <= 0)
    if (!pstx_refill(context, run)) return false;
  *code = RunCode(run, 0);
  pstx_kernglyph(context, run);
  return true;
}

// The code of the run's next glyph without drawing it (mapping the next
// piece when needed); false at the end.
bool PeekCode(InterpContext* context, TextRun* run, uint32_t* code) {
  while (run->count <= 0)
    if (!pstx_refill(context, run)) return false;
  *code = RunCode(run, 0);
  return true;
}

bool Composite(const GStateRecord* gs) { return gs->font_kind == 0; }

// Activates the current font; none raises invalidfont.
void CheckFont(InterpContext* context) {
  psftflush_(context);
  if (Gs(context)->font.type != kPsDict) PS_THROW(kPse_invalidfont);
}

// Puts the current path back when an error leaves the scope.
class PathBackup {
 public:
  explicit PathBackup(InterpContext* context)
      : context_(context), saved_(GenericClone(Gs(context)->path)) {}
  ~PathBackup() noexcept(false) {
    if (std::uncaught_exceptions() > uncaught_) {
      GStateRecord* gs = context_->GState;
      if (gs && gs->path && saved_.get()) PthSwap(gs->path, saved_.get());
    }
  }
  PathBackup(const PathBackup&) = delete;
  PathBackup& operator=(const PathBackup&) = delete;

 private:
  InterpContext* context_;
  int uncaught_ = std::uncaught_exceptions();
  GcoRef<Pth> saved_;
};

// Leaves the current point where it was when an error leaves the scope.
class PointBackup {
 public:
  explicit PointBackup(InterpContext* context) : context_(context) {
    GStateRecord* gs = Gs(context);
    pstx_currentpoint(context, gs->path, 1, &pos_[0], &pos_[1]);
  }
  ~PointBackup() noexcept(false) {
    if (std::uncaught_exceptions() > uncaught_) {
      GStateRecord* gs = context_->GState;
      if (gs && gs->path) rt_RunDropping([&] { PthMoveTo(gs->path, pos_[0], pos_[1]); });
    }
  }
  PointBackup(const PointBackup&) = delete;
  PointBackup& operator=(const PointBackup&) = delete;

 private:
  InterpContext* context_;
  int uncaught_ = std::uncaught_exceptions();
  float pos_[2];
};

}  // namespace

// ----- glyph output --------------------------------------------------------------------------

float pstx_devlinewidth(InterpContext* context) {
  GStateRecord* gs = Gs(context);
  return static_cast<float>(gx_transformed_length(gs->ctm, gs->line_width) / 1.414213);
}

void pstx_fillglyph(InterpContext* context, Pth* path, int32_t noStroke) {
  if (!path || PthCount(path) == 0) return;
  Restore<uint32_t> flag(context->font.GlyphPainting);
  context->font.GlyphPainting = 1;
  psfill_(context, 0, path);
  if (noStroke || context->host.OutlineSwitch) return;
  // Move-tos alone have no outline to stroke.
  bool segment = false;
  for (int32_t i = 0, n = PthCount(path); i < n && !segment; ++i)
    segment = PthGetPoint(path, i, nullptr) != static_cast<int32_t>(kPthMoveTo);
  if (!segment) return;
  GStateRecord* gs = Gs(context);
  DevLineRecord r{};
  r.width = 1;
  r.width_f = 1.0f;
  if (!TextColour(context, &r.color)) return;
  r.alpha = gs->stroke_alpha;
  r.path = path;
  uint8_t* types = nullptr;
  int32_t* xy = nullptr;
  r.n_points = PthLock(path, &types, &xy);
  struct Unlock {
    Pth* p;
    uint8_t* t;
    int32_t* xy;
    ~Unlock() { PthUnlock(p, t, xy); }
  } unlock{path, types, xy};
  r.points = reinterpret_cast<int32_t(*)[2]>(xy);
  r.types = types;
  if (r.n_points > 0) psline_(context, &r);
}

int32_t pstx_glyphbitmap(InterpContext* context, Pth* path, const float m[6], const float origin[2],
                         const float advance[2]) {
  (void)advance;
  const DevCaps& caps = context->DevCaps;
  int32_t depth = 0;
  if (caps.image_flags & kDevImageGlyphBitmaps)
    depth = 256;
  else if (caps.glyph_resolution != 0 && (caps.image_formats & kDevFormatGlyphImages))
    depth = 1;
  if (!depth || !path || !DeviceDraws(context)) return 0;
  const int32_t n = PthCount(path);
  if (n < 2) return 0;
  double scale = caps.x_dpi > 0 ? static_cast<double>(caps.glyph_resolution) / caps.x_dpi : 0;
  if (!(scale >= 0.00001) || !std::isfinite(scale)) scale = 1.0;

  // The outline in 26.6 bitmap units relative to the origin: a move-to
  // starts a contour, curve points come in threes (two controls and the
  // end), a closepath ends the contour.
  Local<int32_t, 512> points(2 * static_cast<int64_t>(n));
  Local<uint32_t, 256> flags(n);
  Local<uint32_t, 32> counts(n);
  int32_t np = 0, nc = 0, curve = 0;
  int32_t contourStart = 0;
  double closeAt[2] = {0, 0};
  bool open = false, afterClose = false;
  auto endContour = [&] {
    if (open && np - contourStart < 2) np = contourStart;  // a lone point draws nothing
    if (open && np > contourStart) counts[nc++] = static_cast<uint32_t>(np - contourStart);
    open = false;
  };
  auto add = [&](const double p[2], uint32_t flag) {
    int32_t x, y;
    if (!Trunc32((p[0] - origin[0]) * 64.0 * scale, &x) ||
        !Trunc32((p[1] - origin[1]) * 64.0 * scale, &y) || x < -(1 << 30) || x > (1 << 30) ||
        y < -(1 << 30) || y > (1 << 30))
      return false;
    points[2 * np] = x;
    points[2 * np + 1] = y;
    flags[np++] = flag;
    return true;
  };
  for (int32_t i = 0; i < n; ++i) {
    double p[2];
    const int32_t type = PthGetPoint(path, i, p);
    if (type == static_cast<int32_t>(kPthMoveTo)) {
      endContour();
      contourStart = np;
      open = true;
      afterClose = false;
      curve = 0;
      if (!add(p, 0)) return 0;
      continue;
    }
    if (type == static_cast<int32_t>(kPthClose)) {
      endContour();
      closeAt[0] = p[0];
      closeAt[1] = p[1];
      afterClose = true;
      continue;
    }
    if (!open) {
      // A segment after closepath starts from the subpath's first point.
      contourStart = np;
      open = true;
      if (afterClose && !add(closeAt, 0)) return 0;
    }
    uint32_t flag = 0;
    if (type == static_cast<int32_t>(kPthCurve)) {
      flag = curve < 2 ? 1u : 0u;
      curve = (curve + 1) % 3;
    } else {
      curve = 0;
    }
    if (!add(p, flag)) return 0;
  }
  endContour();
  if (nc == 0) return 0;
  GcoRef<FtOutline> outline(FtOutlineNew(nc, &counts[0], &points[0], &flags[0]));
  if (!outline.get()) return 0;
  int32_t box[4];
  FtOutlineBBox(outline.get(), box);
  const int64_t ownWidth = (static_cast<int64_t>(box[2]) - box[0]) >> 6;
  const int64_t ownRows = (static_cast<int64_t>(box[3]) - box[1]) >> 6;
  if (ownWidth == 0 || ownRows == 0) return 0;

  // The bitmap's box: the font's box through the glyph matrix when it has
  // one and it gives a bitmap of sane size, else the outline's own box.
  int64_t width = ownWidth + 2, rows = ownRows + 2;
  double offset[2] = {static_cast<double>(box[0]) - 64, static_cast<double>(box[1]) - 64};
  const float* fb = Gs(context)->text.font_bbox;
  if (fb[3] != 0) {
    double lo[2] = {HUGE_VAL, HUGE_VAL}, hi[2] = {-HUGE_VAL, -HUGE_VAL};
    const double corners[4][2] = {{fb[0], fb[1]}, {fb[2], fb[1]}, {fb[0], fb[3]}, {fb[2], fb[3]}};
    for (const auto& c : corners) {
      const double x = m[0] * c[0] + m[2] * c[1];
      const double y = m[1] * c[0] + m[3] * c[1];
      lo[0] = std::fmin(lo[0], x);
      lo[1] = std::fmin(lo[1], y);
      hi[0] = std::fmax(hi[0], x);
      hi[1] = std::fmax(hi[1], y);
    }
    const double w = std::fabs(hi[0] - lo[0]) * scale + 2;
    const double h = std::fabs(hi[1] - lo[1]) * scale + 2;
    const double ox = std::floor((lo[0] - 1) * scale * 64);
    const double oy = std::floor((lo[1] - 1) * scale * 64);
    // A box of a sane size that holds the glyph (a document's box may lie).
    if (w < static_cast<double>(kMaxGlyphSide) && h < static_cast<double>(kMaxGlyphSide) &&
        w * h < static_cast<double>(kMaxGlyphPixels) && ox <= box[0] && oy <= box[1] &&
        ox + std::floor(w) * 64 >= box[2] && oy + std::floor(h) * 64 >= box[3]) {
      width = static_cast<int64_t>(w);
      rows = static_cast<int64_t>(h);
      offset[0] = ox;
      offset[1] = oy;
    }
  }
  // The bitmap's lower-left corner on a whole device unit: the glyph keeps
  // its place to a 64th of a pixel.
  const double r = 1.0 / scale;
  const double left = std::floor(origin[0] + offset[0] / 64.0 * r);
  const double bottom = std::floor(origin[1] + offset[1] / 64.0 * r);
  offset[0] = std::floor((left - origin[0]) * scale * 64);
  offset[1] = std::floor((bottom - origin[1]) * scale * 64);
  const int64_t moved = static_cast<int64_t>(std::ceil(scale));  // bitmap pixels a device unit
  width += moved;
  rows += moved;
  if (width > kMaxGlyphSide || rows > kMaxGlyphSide || width * rows > kMaxGlyphPixels) return 0;
  FtOutlineTranslate(outline.get(), -static_cast<int32_t>(offset[0]),
                     -static_cast<int32_t>(offset[1]));
  GcoRef<FtGrayMap> map(FtGrayMapNew(static_cast<int32_t>(width), static_cast<int32_t>(rows), depth,
                                     depth == 1 ? 2 : 0));
  if (!map.get()) return 0;
  if (FtOutlineRender(outline.get(), map.get()) != 0) return 0;

  // Where the bitmap lies on the device: from its upper-left corner, its
  // rows run toward smaller y.
  int32_t x0, y0, x1, y1;
  if (!Trunc32(left, &x0) || !Trunc32(bottom, &y1) ||
      !Trunc32(left + static_cast<double>(width) * r, &x1) ||
      !Trunc32(bottom + static_cast<double>(rows) * r, &y0))
    return 0;
  const int32_t w = x1 - x0, h = y0 - y1;
  NativeColor colour;
  if (!TextColour(context, &colour)) return 1;  // nothing to paint
  FT_Bitmap* bitmap = FtGrayMapBitmap(map.get());
  const int32_t pitch = FtGrayMapPitch(map.get());
  const int32_t refused =
      depth == 1 ? SendGlyphImage(context, colour, static_cast<int32_t>(width),
                                  static_cast<int32_t>(rows), bitmap->buffer, pitch, x0, y0, w, h)
                 : SendGlyphGray(context, colour, static_cast<uint32_t>(width),
                                 static_cast<uint32_t>(rows), static_cast<uint32_t>(pitch),
                                 bitmap->buffer, x0, y0, w, h);
  // A refused bitmap is not drawn: the outline is filled instead.
  return refused ? 0 : 1;
}

int32_t pstx_devtext(InterpContext* context, TextRun* run, float pos[2]) {
  GStateRecord* gs = Gs(context);
  DevTextRecord r{};
  r.glyph_name = run->glyphName;
  r.n_chars = static_cast<uint32_t>(run->count < 0 ? 0 : run->count);
  r.text = run->codes16 ? static_cast<const void*>(run->codes16) : run->text;
  if (run->codes16) r.unicode = run->unicodeBuffer;
  if (run->codes32) {
    r.codes = run->codes32;
    r.n_codes = r.n_chars;
  }
  r.x = Clamp32(pos[0]);
  r.y = Clamp32(pos[1]);
  r.x_f = pos[0];
  r.y_f = pos[1];
  if (run->spacing) {
    r.spaced = 1;
    r.user_a[0] = static_cast<float>(run->ax);
    r.user_a[1] = static_cast<float>(run->ay);
    TextVector(gs->text.font_matrix, run->ax, run->ay, r.text_a);
    r.space_code = run->spacingCode;
    r.user_c[0] = static_cast<float>(run->cx);
    r.user_c[1] = static_cast<float>(run->cy);
    TextVector(gs->text.font_matrix, run->cx, run->cy, r.text_c);
  }
  r.alpha = gs->fill_alpha;
  r.render_mode = gs->text_render_mode;

  // The end: every glyph measured, with the extra spacing between them.
  float ctm[6];
  std::memcpy(ctm, gs->ctm, sizeof ctm);
  double end[2] = {pos[0], pos[1]}, last[2] = {pos[0], pos[1]};
  {
    TextRun copy;
    PieceCopy(&copy, run);
    for (uint32_t k = 0; k < r.n_chars; ++k) {
      uint32_t code = 0;
      float advance[2] = {0, 0};
      if (!pstx_nextglyph(context, &copy, nullptr, &code, advance)) break;
      float d[2];
      pstrans(ctm, &d[0], &d[1], 1, advance[0], advance[1]);
      end[0] += d[0];
      end[1] += d[1];
      last[0] = end[0];
      last[1] = end[1];
      AddSpacing(run, code, end);
    }
  }
  gs = Gs(context);
  r.end_x = Clamp32(last[0]);
  r.end_y = Clamp32(last[1]);
  r.end_x_f = static_cast<float>(last[0]);
  r.end_y_f = static_cast<float>(last[1]);
  if (gs->text_render_mode == 1) r.line_width = pstx_devlinewidth(context);
  // Measuring ran the Type 3 procedures of the font: its state is made again.
  if (gs->font_kind == 203) {
    context->font.FontChanged = 1;
    psftflush_(context);
  }
  if (TextColour(context, &r.color) && !Gs(context)->null_device) {
    psclipflush_(context);
    if (dv_send(context, DV_TEXT, &r, kDvCountDone) != 0) return 0;
  }
  pos[0] = static_cast<float>(end[0]);
  pos[1] = static_cast<float>(end[1]);
  return 1;
}

int32_t pstx_oneglyph(InterpContext* context, TextRun* run, float pos[2]) {
  const DevCaps& caps = context->DevCaps;
  const bool single = caps.text_runs == 0 || (run->spacing && caps.split_spaced_runs != 0);
  if (!single || run->count <= 1) return pstx_devtext(context, run, pos);
  ScopedRun one;
  PieceCopy(&one.run, run);
  const int32_t n = run->count;
  for (int32_t i = 0; i < n; ++i) {
    one.run.count = 1;
    if (!pstx_devtext(context, &one.run, pos)) {
      // The device refused the character: it is drawn as a glyph.
      SetCurrentPoint(context, pos);
      GlyphRun(context, &one.run, pos);
      SetCurrentPoint(context, pos);
    }
    NextCharacter(&one.run);
  }
  return 1;
}

void pstx_showglyphs(InterpContext* context, TextRun* run) {
  GStateRecord* gs = Gs(context);
  if (gs->no_paint || run->count <= 0) return;
  const DevCaps& caps = context->DevCaps;
  float pos[2];
  pstx_currentpoint(context, gs->path, 1, &pos[0], &pos[1]);
  if (gs->font_kind >= 101 && pscliptype_(context) <= caps.draw_clip_level &&
      (caps.text_flags & kDevTextRuns) && !PatternColour(gs) && pstx_oneglyph(context, run, pos)) {
    SetCurrentPoint(context, pos);
    return;
  }
  GlyphRun(context, run, pos);
  SetCurrentPoint(context, pos);
}

int32_t pstx_kernglyph(InterpContext* context, TextRun* run) {
  const int32_t count = run->count;
  if (count <= 0) return 0;
  run->count = 1;
  pstx_showglyphs(context, run);
  run->count = count - 1;
  NextCharacter(run);
  return count;
}

// ----- the show cores --------------------------------------------------------------------------

void psshow_(InterpContext* context, uint32_t spacing, uint32_t spacingCode, const void* text,
             int32_t length, double ax, double ay, double cx, double cy) {
  pstx_check(context);
  if (length == 0 || !text) return;
  if (Composite(Gs(context))) {
    t0show_(context, spacing, spacingCode, static_cast<const uint8_t*>(text), length, ax, ay, cx,
            cy);
    return;
  }
  Shown shown(context, text, length);
  if (!shown) return;
  SetSpacing(context, shown.run(), spacing, spacingCode, ax, ay, cx, cy);
  PointBackup point(context);
  ShowRun(context, shown.run());
}

void psglyphshow_(InterpContext* context, const char* name) {
  pstx_check(context);
  if (!name) return;
  if (Composite(Gs(context))) PS_THROW(kPse_invalidfont);
  Shown shown(context, nullptr, 0, name);
  if (!shown) return;
  PointBackup point(context);
  ShowRun(context, shown.run());
}

void pskshow_(InterpContext* context, const PsObject* procedure, const void* text, int32_t length) {
  pstx_check(context);
  if (length == 0 || !text) return;
  const PsObject proc = *procedure;  // the caller's operand may go
  if (Composite(Gs(context))) {
    t0kshow_(context, &proc, static_cast<const uint8_t*>(text), length);
    return;
  }
  Shown shown(context, text, length);
  uint32_t code = 0, next = 0;
  if (!shown || !KernStep(context, shown.run(), &code)) return;
  while (PeekCode(context, shown.run(), &next)) {
    pspushint(context, static_cast<int32_t>(code));
    pspushint(context, static_cast<int32_t>(next));
    psexec_(context, &proc);
    // The procedure may have changed the font or the CTM.
    psftflush_(context);
    if (!KernStep(context, shown.run(), &code)) break;
  }
}

void pscshow_(InterpContext* context, const PsObject* procedure, const void* text, int32_t length) {
  // cshow only measures: it needs a font, no current point.
  CheckFont(context);
  if (length == 0 || !text) return;
  const PsObject proc = *procedure;
  auto& words = context->font;
  Restore<int32_t> state(words.CshowState);
  Restore<uint32_t> current(words.CshowCode);
  if (Composite(Gs(context))) {
    words.CshowState = 1;
    t0cshow_(context, &proc, static_cast<const uint8_t*>(text), length);
    words.CshowState = 0;
    return;
  }
  if (Gs(context)->text.text_code_mode != 0 && words.CshowState == 0) words.CshowState = 2;
  Shown shown(context, text, length);
  if (!shown) return;
  uint32_t code = 0;
  float advance[2] = {0, 0};
  while (pstx_nextglyph(context, shown.run(), nullptr, &code, advance)) {
    pspushint(context, static_cast<int32_t>(code));
    pspushfloat(context, advance[0]);
    pspushfloat(context, advance[1]);
    // While the procedure runs, a show inside it draws this character.
    const int32_t outside = words.CshowState < 0 ? -words.CshowState : words.CshowState;
    words.CshowState = -outside;
    words.CshowCode = code;
    psexec_(context, &proc);
    words.CshowState = outside;
    psftflush_(context);
  }
}

namespace {

// The device route of xshow: a table of every glyph's nominal advance
// against its offset. True when the device drew the text.
bool DeviceXShow(InterpContext* context, const float* xs, int32_t values, Shown* shown, int32_t n,
                 Block* table, DevXYShowRecord* record) {
  float fm[6];
  std::memcpy(fm, Gs(context)->text.font_matrix, sizeof fm);
  const int64_t unit = n < 0 ? 2 : 1;
  const int64_t characters = n < 0 ? -static_cast<int64_t>(n) : n;
  // One entry a glyph, at most one a value.
  table->Reset(static_cast<int64_t>(values > 0 ? values : 1) *
               static_cast<int64_t>(sizeof(DevXYShowEntry)));
  auto* e = static_cast<DevXYShowEntry*>(table->get());
  int32_t glyphs = 0;
  Shown measure(context, shown->bytes(), n);
  uint32_t code;
  float advance[2] = {0, 0};
  while (measure && glyphs < values &&
         pstx_nextglyph(context, measure.run(), nullptr, &code, advance)) {
    const int64_t at = glyphs < characters ? glyphs : characters - 1;
    e[glyphs].character = reinterpret_cast<uint64_t>(shown->bytes() + at * unit);
    e[glyphs].count = 1;
    float t[2];
    TextVector(fm, static_cast<double>(advance[0]) - xs[glyphs], 0, t);
    e[glyphs].difference = t[0];
    ++glyphs;
  }
  record->entries = e;
  record->count = static_cast<uint32_t>(glyphs);
  if (dv_send(context, DV_XYSHOW_BEGIN, record) != 0) return false;
  dv_send(context, DV_XYSHOW_END, record);
  // The device drew the text; the current point still moves on.
  float start[2];
  pstx_currentpoint(context, Gs(context)->path, 1, &start[0], &start[1]);
  double sum = 0;
  for (int32_t i = 0; i < glyphs; ++i) sum += xs[i];
  float d[2];
  DeviceVector(context, sum, 0, d);
  const float end[2] = {start[0] + d[0], start[1] + d[1]};
  SetCurrentPoint(context, end);
  return true;
}

}  // namespace

void psxyshow_(InterpContext* context, const float* xs, const float* ys, const void* text,
               int32_t n) {
  pstx_check(context);
  if (n == 0 || !text) return;
  if (Composite(Gs(context))) {
    t0xyshow_(context, xs, ys, static_cast<const uint8_t*>(text), n);
    return;
  }
  // The offsets hold one value per character the string yields: none is
  // read beyond that count, whatever the run's own.
  const int32_t values = pstxlen_(context, text, n);
  Shown shown(context, text, n);
  if (!shown) return;
  const bool device = xs && !ys && context->DevCaps.xyshow != 0;
  DevXYShowRecord record{};
  Block table;  // kept for DV_XYSHOW_END
  if (device && DeviceXShow(context, xs, values, &shown, n, &table, &record)) return;
  PointBackup point(context);
  for (int32_t i = 0;; ++i) {
    float origin[2];
    pstx_currentpoint(context, Gs(context)->path, 1, &origin[0], &origin[1]);
    uint32_t code;
    if (!KernStep(context, shown.run(), &code)) break;
    const double dx = xs && i < values ? xs[i] : 0;
    const double dy = ys && i < values ? ys[i] : 0;
    float d[2];
    DeviceVector(context, dx, dy, d);
    const float next[2] = {origin[0] + d[0], origin[1] + d[1]};
    SetCurrentPoint(context, next);
  }
  if (device) dv_send(context, DV_XYSHOW_END, &record);
}

void pscharpath_(InterpContext* context, uint32_t stroke, const void* text, int32_t length) {
  pstx_check(context);
  if (length == 0 || !text) return;
  if (Composite(Gs(context))) {
    t0charpath_(context, stroke, static_cast<const uint8_t*>(text), length);
    return;
  }
  PathBackup backup(context);
  Shown shown(context, text, length);
  uint32_t code;
  float advance[2];
  while (shown && pstx_nextglyph(context, shown.run(), Gs(context)->path, &code, advance)) {
  }
}

void psstringwidth_(InterpContext* context, const char* glyphName, const void* text, int32_t length,
                    float* wx, float* wy) {
  *wx = 0;
  *wy = 0;
  if ((length == 0 || !text) && !glyphName) return;
  CheckFont(context);
  GStateRecord* gs = Gs(context);
  if (Composite(gs) && !glyphName) {
    t0stringwidth_(context, 0, static_cast<const uint8_t*>(text), length, wx, wy);
    return;
  }
  Shown shown(context, text, length, glyphName);
  double sum[2] = {0, 0};
  uint32_t code;
  float advance[2] = {0, 0};
  while (shown && pstx_nextglyph(context, shown.run(), nullptr, &code, advance)) {
    sum[0] += advance[0];
    sum[1] += advance[1];
  }
  *wx = static_cast<float>(sum[0]);
  *wy = static_cast<float>(sum[1]);
}

int32_t pstxlen_(InterpContext* context, const void* text, int32_t length) {
  psftflush_(context);
  GStateRecord* gs = Gs(context);
  if (length == 0 || !text) return 0;
  if (length < 0) return -length;
  if (Composite(gs)) return t0txlen_(context, static_cast<const uint8_t*>(text), length);
  const int32_t kind = gs->font_kind;
  const bool mapped = gs->text.text_code_mode != 0 ||
                      ((kind > 200 || kind == 101) && context->DevCaps.device_code_map != 0);
  if (!mapped) return length;
  // The characters the run yields, piece after piece.
  Shown shown(context, text, length);
  if (!shown) return length;
  int64_t total = 0;
  do {
    total += shown.run()->count > 0 ? shown.run()->count : 0;
    shown.run()->count = 0;
  } while (pstx_refill(context, shown.run()));
  return total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
}
