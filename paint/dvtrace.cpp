// The trace device (see dvtrace.h).
#include "paint/dvtrace.h"

#include <cstring>
#include <string>

#include "runtime/rt_format.h"
#include "runtime/rt_string.h"
#include "paint/dvrec.h"

namespace {

// ----- the settable words of the capability block ---------------------------------------

enum Kind : uint8_t { kU8, kU32, kI32, kF64 };
// The kind must match the member's real type, because SetWord writes one, four or eight bytes at
// the offset on its word alone.
struct CapsWord {
  const char* name;
  size_t offset;
  Kind kind;
};
// The member's own name becomes the text that profiles use, so renaming a member of DevCaps also
// changes what a profile file must say.
#define CAPS_WORD(name, kind) {#name, offsetof(DevCaps, name), kind}
// A setting stores its index in this table, so indices hold only for this order, while profile
// texts go by name. Members left out, such as font_count and font_names, cannot be set by a
// profile.
constexpr CapsWord kWords[] = {
    CAPS_WORD(own_matrix, kU32),        CAPS_WORD(x_dpi, kI32),
    CAPS_WORD(y_dpi, kI32),             CAPS_WORD(min_pen_width, kF64),
    CAPS_WORD(device_height, kI32),     CAPS_WORD(native_color, kI32),
    CAPS_WORD(img_native_color, kI32),  CAPS_WORD(palette_size, kI32),
    CAPS_WORD(max_dashes, kI32),        CAPS_WORD(max_line_width, kI32),
    CAPS_WORD(clip_level, kI32),        CAPS_WORD(draw_clip_level, kI32),
    CAPS_WORD(image_clip_level, kI32),  CAPS_WORD(line_flags, kU8),
    CAPS_WORD(palette_flags, kU8),      CAPS_WORD(wide_components, kU32),
    CAPS_WORD(fill_rules, kU8),         CAPS_WORD(max_convert_points, kI32),
    CAPS_WORD(curve_flags, kU8),        CAPS_WORD(masks_as_images, kU32),
    CAPS_WORD(image_flags, kU8),        CAPS_WORD(glyph_resolution, kI32),
    CAPS_WORD(image_formats, kU8),      CAPS_WORD(sample16_order, kI32),
    CAPS_WORD(font_flags, kU8),         CAPS_WORD(own_glyph_kinds, kU32),
    CAPS_WORD(font_alias_off, kU32),    CAPS_WORD(font_match_flags, kU32),
    CAPS_WORD(font_kind_mode, kU32),    CAPS_WORD(text_flags, kU8),
    CAPS_WORD(glyph_brackets, kU32),    CAPS_WORD(text_info, kU32),
    CAPS_WORD(ext_a, kU32),             CAPS_WORD(comments, kU32),
    CAPS_WORD(xyshow, kU32),            CAPS_WORD(ext_b, kU32),
    CAPS_WORD(pdfmark, kU32),           CAPS_WORD(want_textmode, kU32),
    CAPS_WORD(run_files, kU32),         CAPS_WORD(gstate_signals, kU32),
    CAPS_WORD(transparency, kU32),      CAPS_WORD(whole_images, kU32),
    CAPS_WORD(separations, kU32),       CAPS_WORD(pattern_fills, kU32),
    CAPS_WORD(ext_c, kU32),             CAPS_WORD(ext_d, kU32),
    CAPS_WORD(crop_images, kU32),       CAPS_WORD(stroke_cells, kU32),
    CAPS_WORD(file_image_data, kU32),   CAPS_WORD(want_winansi, kU32),
    CAPS_WORD(text_runs, kU32),         CAPS_WORD(split_spaced_runs, kU32),
    CAPS_WORD(device_code_map, kU32),   CAPS_WORD(any_pen_shape, kU32),
    CAPS_WORD(comment_origin, kU32),    CAPS_WORD(comment_page_shift, kU32),
    CAPS_WORD(line_width_units, kI32),  CAPS_WORD(shading_types, kU32),
    CAPS_WORD(initial_overprint_mode, kU32),
};
#undef CAPS_WORD
constexpr int32_t kWordCount = static_cast<int32_t>(sizeof kWords / sizeof kWords[0]);

// The match is exact and case-sensitive. The answer is the index, or -1 when no word has that
// name.
int32_t FindWord(const std::string& name) {
  for (int32_t i = 0; i < kWordCount; ++i)
    if (name == kWords[i].name) return i;
  return -1;
}

// The index must already be within kWords. Fractions are cut off for the integer kinds: 2.7 stores
// 2, while for a byte 300 stores 255 and -5 stores 0.
void SetWord(DevCaps* caps, int32_t i, double v) {
  uint8_t* p = reinterpret_cast<uint8_t*>(caps) + kWords[i].offset;
  // Range-checked before each conversion; out-of-range values saturate.
  auto clampTo = [v](double low, double high) { return v < low ? low : v > high ? high : v; };
  switch (kWords[i].kind) {
    case kU8: *p = static_cast<uint8_t>(clampTo(0, 255)); break;
    case kU32: {
      const uint32_t u = static_cast<uint32_t>(clampTo(0, 4294967295.0));
      // Copied bytewise because p is a plain byte pointer into the block, which avoids writing
      // through a pointer of another type.
      std::memcpy(p, &u, sizeof u);
      break;
    }
    case kI32: {
      const int32_t n = static_cast<int32_t>(clampTo(-2147483648.0, 2147483647.0));
      std::memcpy(p, &n, sizeof n);
      break;
    }
    // Stored as given, without a range, so limits on such a word are left to whoever reads it.
    case kF64: std::memcpy(p, &v, sizeof v); break;
  }
}

// Answers false, and adds nothing, for an unknown name or a full profile.
bool Add(DvTraceProfile* p, const char* name, double value) {
  const int32_t i = FindWord(name);
  if (i < 0 || p->count >= kDvMaxCapsSettings) return false;
  // A word already in the list is not replaced. Settings are applied in order, so the later one
  // wins.
  p->items[p->count++] = DvCapsSetting{i, value};
  return true;
}

// ----- the device's state ---------------------------------------------------------------

struct TraceState {
  bool active;
  DvTraceProfile profile;
  DvTraceWrite write;
  void* argument;
};
// One state for the whole process, zero at start, so the device is inactive until dv_trace_start.
// Contexts that use the device share its profile and writer.
TraceState gTrace;

// ----- formatting -----------------------------------------------------------------------

// Most points, entries and bytes a line shows; the rest is "...".
constexpr int64_t kMaxShown = 4096;
// Callers measure names with strnlen up to one more than this, so that Text can tell a name that
// just fits from one that was cut.
constexpr int64_t kMaxBytes = 256;

// Builds one trace line in memory: the operation's name, then fields as " key=value". Point lists
// follow after a colon.
class Line {
 public:
  explicit Line(int32_t op) {
    const char* name = dv_opname(op);
    if (name) {
      s_ = name;
    } else {
      // A number without a name still gives a readable line, for example DV_#99.
      Format("DV_#%d", op);
    }
  }
  const std::string& text() const { return s_; }

  // Each piece passes through a buffer of 128 bytes, so it suits short numbers and words. Strings
  // of unknown length go through Escaped instead.
  template <class... A>
  void Format(const char* format, A... args) {
    char buffer[128];
    rt_snprintf(buffer, sizeof buffer, format, args...);
    s_ += buffer;
  }
  void Key(const char* key) {
    s_ += ' ';
    s_ += key;
    s_ += '=';
  }
  void Int(const char* key, int64_t v) {
    Key(key);
    // The cast makes the argument match %lld on platforms where int64_t is a plain long.
    Format("%lld", static_cast<long long>(v));
  }
  void Hex(const char* key, uint32_t v) {
    Key(key);
    Format("0x%x", v);
  }
  void Real(double v) {
    char buffer[64];
    rt_double2str(3, buffer, sizeof buffer, v);
    s_ += buffer;
  }
  void Real(const char* key, double v) {
    Key(key);
    Real(v);
  }
  // Takes float or double arrays alike, since each value is widened before printing. The array
  // must hold at least n values.
  template <class T>
  void Reals(const char* key, const T* v, int n) {
    Key(key);
    for (int i = 0; i < n; ++i) {
      if (i) s_ += ',';
      Real(static_cast<double>(v[i]));
    }
  }
  void Ints(const char* key, const int32_t* v, int n) {
    Key(key);
    for (int i = 0; i < n; ++i) Format(i ? ",%d" : "%d", v[i]);
  }
  // Only presence is written, because an address would make the lines of two equal runs differ.
  void Pointer(const char* key, const void* p) {
    Key(key);
    s_ += p ? "yes" : "no";
  }
  // A colour of `model` (1, 3 or 4 components; 4 for another model).
  void Color(const char* key, const NativeColor& c, int32_t model) {
    const int n = model == 1 || model == 3 ? model : 4;
    Key(key);
    for (int i = 0; i < n; ++i) Format(i ? ",%u" : "%u", c.c[i]);
  }
  // A null pointer or a count of zero or less prints as "". A name of 300 bytes arrives with n =
  // 257, so 256 bytes are shown and "..." follows.
  void Text(const char* key, const void* bytes, int64_t n) {
    Key(key);
    s_ += '"';
    if (bytes) {
      const int64_t shown = n < kMaxBytes ? n : kMaxBytes;
      Escaped(static_cast<const uint8_t*>(bytes), shown);
      if (shown < n) s_ += "...";
    }
    s_ += '"';
  }
  // Bytes, those outside printable ASCII and '"' and '\' written \xHH.
  void Escaped(const uint8_t* b, int64_t n) {
    // Escaping quotes and control bytes keeps the text inside its quotes and the trace on one
    // line: a newline becomes \x0a and a quote \x22.
    for (int64_t i = 0; i < n; ++i) {
      const uint8_t c = b[i];
      if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
        s_ += static_cast<char>(c);
      else
        Format("\\x%02x", c);
    }
  }
  // The glyph names of text bytes through a table of 256 names: "/a/b",
  // an empty name for a code without one (names escaped as texts are).
  void Names(const char* key, char* const* table, const uint8_t* bytes, int64_t n) {
    // The bytes must not be null, which the caller checks. The table needs all 256 slots because a
    // byte indexes it directly; codes named a, nothing and b print as /a//b.
    Key(key);
    const int64_t shown = n < kMaxBytes ? n : kMaxBytes;
    for (int64_t i = 0; i < shown; ++i) {
      s_ += '/';
      // A null slot writes only the slash, so names stay in step with codes. The length limit also
      // bounds the read of a very long name.
      if (const char* name = table[bytes[i]])
        Escaped(reinterpret_cast<const uint8_t*>(name),
                static_cast<int64_t>(strnlen(name, kMaxBytes)));
    }
    if (shown < n) s_ += "...";
  }
  // UTF-16 units: printable ASCII as it is, others as \xHH or \uHHHH.
  void Units(const char* key, const uint16_t* units, int64_t n) {
    Key(key);
    s_ += '"';
    if (units) {
      const int64_t shown = n < kMaxBytes ? n : kMaxBytes;
      for (int64_t i = 0; i < shown; ++i) {
        const uint16_t u = units[i];
        if (u >= 0x20 && u < 0x7F && u != '"' && u != '\\')
          s_ += static_cast<char>(u);
        else
          Format(u < 0x100 ? "\\x%02x" : "\\u%04x", u);
      }
      if (shown < n) s_ += "...";
    }
    s_ += '"';
  }
  void Hexes(const char* key, const uint8_t* bytes, int64_t n) {
    Key(key);
    if (!bytes) return;
    const int64_t shown = n < kMaxBytes ? n : kMaxBytes;
    for (int64_t i = 0; i < shown; ++i) Format("%02x", bytes[i]);
    if (shown < n) s_ += "...";
  }
  // Points with their types: "m x,y l x,y c x,y h x,y".
  void Points(int64_t n, const int32_t (*points)[2], const uint8_t* types) {
    Int("n", n);
    if (!points || n <= 0) return;
    const int64_t shown = n < kMaxShown ? n : kMaxShown;
    s_ += " :";
    for (int64_t i = 0; i < shown; ++i) {
      // Without a type array, each point is shown as a line-to, the first one too.
      const uint8_t t = types ? types[i] : kDvLineTo;
      const char* letter = t == kDvMoveTo ? "m" : t == kDvLineTo ? "l" : t == kDvCurveTo ? "c"
                           : t == kDvClose                      ? "h"
                                                                : "?";
      Format(" %s %d,%d", letter, points[i][0], points[i][1]);
    }
    if (shown < n) s_ += " ...";
  }

 private:
  std::string s_;
};

// Here, as in the two functions below, a value out of range prints as "?", so a bad record still
// gives a trace line.
const char* CapName(uint32_t cap) {
  return cap == 0 ? "butt" : cap == 1 ? "round" : cap == 2 ? "square" : "?";
}
const char* JoinName(uint32_t join) {
  return join == 0 ? "miter" : join == 1 ? "round" : join == 2 ? "bevel" : "?";
}
const char* GsKind(uint32_t kind) {
  return kind == kDvGsInit      ? "initgraphics"
         : kind == kDvGsSet     ? "setgstate"
         : kind == kDvGsSave    ? "gsave"
         : kind == kDvGsRestore ? "grestore"
                                : "?";
}

// Shared by polygon, pattern-fill and shading calls, which carry the same area record, so their
// lines have the same fields in the same order.
void Polygon(Line* l, const DevPolygonRecord& r, int32_t model) {
  l->Key("rule");
  l->Format("%s", r.even_odd ? "evenodd" : "nonzero");
  l->Color("color", r.color, model);
  l->Real("alpha", r.alpha);
  if (r.shading_emulation) l->Int("shading", r.shading_emulation);
  l->Pointer("path", r.path);
  l->Points(r.n_points, r.points, r.types);
}

// The caller passes the image colour model, which may differ from the one used for lines and
// fills.
void Image(Line* l, const DevImageRecord& r, int32_t model) {
  l->Int("kind", r.kind);
  l->Key("size");
  l->Format("%dx%d", r.width, r.height);
  l->Int("bits", r.bits);
  l->Int("comps", r.n_components);
  l->Int("model", r.sample_model);
  // The record's single colour is shown only for kinds other than the colour image.
  if (r.kind != kDvImageColour) l->Color("color", r.color, model);
  l->Ints("corners", r.corners, 8);
  l->Reals("matrix", r.image_matrix, 6);
  if (r.mask_depth) l->Int("mask", r.mask_depth);
  l->Real("alpha", r.fill_alpha);
}

// The record's type is chosen by the operation alone, so the two must belong together: a record of
// another type would be read with the wrong layout. A null record leaves just the operation's
// name.
void Describe(Line* l, const InterpContext* context, int32_t op, const void* record) {
  const int32_t model = context->DevCaps.native_color;
  const int32_t imageModel = context->DevCaps.img_native_color;
  if (!record) return;
  switch (op) {
    case DV_OPEN: {
      // Read from the block in the record, after dv_trace_device has applied the profile, so the
      // line shows the profile's values but not yet the clamping that dv_send does afterwards.
      const DevCaps* c = static_cast<const DevOpenRecord*>(record)->caps;
      if (!c) return;
      l->Key("dpi");
      l->Format("%d,%d", c->x_dpi, c->y_dpi);
      l->Int("height", c->device_height);
      l->Int("color", c->native_color);
      l->Int("images", c->img_native_color);
      l->Int("clip", c->clip_level);
      l->Hex("lines", c->line_flags);
      l->Hex("fills", c->fill_rules);
      l->Hex("curves", c->curve_flags);
      l->Int("dashes", c->max_dashes);
      l->Int("fonts", c->font_count);
      return;
    }
    case DV_PAGE: {
      const auto& r = *static_cast<const DevPageRecord*>(record);
      l->Int("output", r.output);
      l->Int("copies", r.copies);
      l->Key("size");
      l->Format("%dx%d", r.width, r.height);
      return;
    }
    case DV_PALETTE: {
      const auto& r = *static_cast<const DevPaletteRecord*>(record);
      l->Int("count", r.count);
      if (!r.entries) return;
      // No "..." is added here; a count above 4096 is what tells that the list was cut.
      const int64_t shown = r.count < kMaxShown ? r.count : kMaxShown;
      l->Format(" :");
      for (int64_t i = 0; i < shown; ++i) {
        const uint16_t* c = r.entries[i].c;
        l->Format(" %u,%u,%u,%u", c[0], c[1], c[2], c[3]);
      }
      return;
    }
    case DV_CLIP: {
      const auto& r = *static_cast<const DevClipRecord*>(record);
      l->Int("clips", r.n_clips);
      l->Int("paths", r.n_paths);
      // A null clip array skips the loop but still lets the points below be printed. An entry that
      // ends in #2+3 has first = 2 and count = 3.
      for (uint32_t i = 0; r.clips && i < r.n_clips && i < kMaxShown; ++i) {
        const DevClipEntry& e = r.clips[i];
        if (e.kind == 0)
          l->Format(" [rect %d,%d %d,%d #%u+%u]", e.x0, e.y0, e.x1, e.y1, e.first, e.count);
        else
          l->Format(" [path %s #%u+%u]", e.rule ? "evenodd" : "nonzero", e.first, e.count);
      }
      l->Points(r.n_points, r.points, r.types);
      return;
    }
    case DV_POLYLINE: {
      const auto& r = *static_cast<const DevLineRecord*>(record);
      l->Int("width", r.width);
      l->Real("widthf", r.width_f);
      // A solid line shows neither dash nor offset. The count is also held to the size of the
      // array, so an oversized one cannot read past it.
      if (r.n_dashes > 0) {
        l->Reals("dash", r.dashes, r.n_dashes < kDvMaxDashes ? r.n_dashes : kDvMaxDashes);
        l->Real("offset", r.dash_offset);
      }
      l->Key("cap");
      l->Format("%s", CapName(r.cap));
      l->Key("join");
      l->Format("%s", JoinName(r.join));
      l->Real("miter", r.miter_limit);
      l->Color("color", r.color, model);
      l->Real("alpha", r.alpha);
      l->Pointer("path", r.path);
      l->Points(r.n_points, r.points, r.types);
      return;
    }
    case DV_POLYGON:
      Polygon(l, *static_cast<const DevPolygonRecord*>(record), model);
      return;
    case DV_PATTERN_FILL:
      Polygon(l, static_cast<const DevPatternFillRecord*>(record)->area, model);
      return;
    case DV_SHADING: {
      const auto& r = *static_cast<const DevShadingRecord*>(record);
      l->Int("type", r.shading_type);
      l->Reals("matrix", r.matrix, 6);
      Polygon(l, r.area, model);
      return;
    }
    case DV_FONT:
    case DV_FONT_OWN: {
      const auto& r = *static_cast<const DevFontRequest*>(record);
      l->Int("subop", r.subop);
      // The null test comes before strnlen, which may not be given a null pointer; Text then
      // prints "".
      l->Text("name", r.name, r.name ? static_cast<int64_t>(strnlen(r.name, kMaxBytes + 1)) : 0);
      l->Int("number", r.font_number);
      l->Reals("matrix", r.matrix, 6);
      return;
    }
    case DV_TEXT: {
      const auto& r = *static_cast<const DevTextRecord*>(record);
      l->Int("chars", r.n_chars);
      l->Text("text", r.text, r.n_chars);
      l->Key("at");
      l->Format("%d,%d", r.x, r.y);
      l->Key("end");
      l->Format("%d,%d", r.end_x, r.end_y);
      l->Color("color", r.color, model);
      l->Int("mode", r.render_mode);
      return;
    }
    case DV_GLYPH: {
      const auto& r = *static_cast<const DevGlyphRequest*>(record);
      l->Text("name", r.glyph_name,
              r.glyph_name ? static_cast<int64_t>(strnlen(r.glyph_name, kMaxBytes + 1)) : 0);
      l->Int("code", r.code);
      l->Int("outline", r.want_outline);
      return;
    }
    case DV_MAPTEXT: {
      const auto& r = *static_cast<const DevMapTextRecord*>(record);
      l->Int("bytes", r.n_bytes);
      l->Text("text", r.text, r.n_bytes);
      return;
    }
    case DV_TEXTINFO: {
      const auto& r = *static_cast<const DevTextInfoRecord*>(record);
      l->Int("count", r.count);
      l->Ints("box", r.box, 4);
      l->Int("charset", r.charset);
      // The run's text: bytes, or UTF-16 units when the charset word is set.
      if (r.charset == 0) {
        l->Text("text", r.text, r.count);
        // The text is tested as well because Names, unlike Text, reads the bytes without checking
        // them.
        if (r.glyph_names && r.text)
          l->Names("names", r.glyph_names, static_cast<const uint8_t*>(r.text), r.count);
      } else {
        l->Units("text", static_cast<const uint16_t*>(r.text), r.count);
      }
      return;
    }
    case DV_IMAGE_BEGIN:
    case DV_IMAGE_WHOLE:
      Image(l, *static_cast<const DevImageRecord*>(record), imageModel);
      return;
    case DV_IMAGE_ROW: {
      const auto& r = *static_cast<const DevImageRowRecord*>(record);
      l->Int("width", static_cast<int64_t>(r.width));
      if (r.mask_row) l->Format(" mask=yes");
      return;
    }
    case DV_GLYPHBITMAP: {
      const auto& r = *static_cast<const DevGlyphBitmapRecord*>(record);
      l->Key("size");
      l->Format("%ux%u", r.width, r.rows);
      l->Int("stride", r.stride);
      l->Ints("corner", r.corner, 2);
      l->Ints("device", r.size, 2);
      l->Color("color", r.color, model);
      return;
    }
    case DV_IMAGE_ENCODED: {
      const auto& r = *static_cast<const DevEncodedImageRecord*>(record);
      l->Key("format");
      // The flags are tested in this order, so if several are set the first one names the format.
      l->Format("%s", r.is_jpeg ? "jpeg" : r.is_ccitt ? "ccitt" : r.is_jpx ? "jpx" : "?");
      // The description of the image is optional, so without it the line ends after the format.
      if (r.image) Image(l, *r.image, imageModel);
      return;
    }
    case DV_CHAR_BEGIN:
    case DV_CHAR_END: {
      const auto& r = *static_cast<const DevCharEmRecord*>(record);
      l->Int("code", r.code);
      l->Reals("origin", r.origin, 2);
      l->Reals("advance", r.advance, 2);
      return;
    }
    case DV_COMMENT: {
      const auto& r = *static_cast<const DevCommentRecord*>(record);
      l->Text("line", r.line, r.length);
      return;
    }
    case DV_XYSHOW_BEGIN:
    case DV_XYSHOW_END:
      l->Int("count", static_cast<const DevXYShowRecord*>(record)->count);
      return;
    case DV_PDFMARK:
      l->Int("length", static_cast<const DevPdfmarkRecord*>(record)->array.length);
      return;
    case DV_RUN_BEGIN:
    case DV_RUN_END: {
      // For these two operations the record is the file name itself, a zero-terminated string, and
      // not a structure.
      const char* name = static_cast<const char*>(record);
      l->Text("file", name, static_cast<int64_t>(strnlen(name, kMaxBytes + 1)));
      return;
    }
    case DV_GSTATE:
      l->Key("kind");
      l->Format("%s", GsKind(static_cast<const DevGStateSignal*>(record)->kind));
      return;
    case DV_GROUP_BEGIN: {
      const auto& r = *static_cast<const DevGroupRecord*>(record);
      l->Reals("bbox", r.bbox, 4);
      l->Hex("flags", r.flags);
      return;
    }
    case DV_SOFTMASK_BEGIN:
      l->Reals("bbox", static_cast<const DevSoftMaskRecord*>(record)->bbox, 4);
      return;
    case DV_SOFTMASK_END:
    case DV_SOFTMASK_SET:
    case DV_SOFTMASK_FREE:
      l->Int("handle", static_cast<int64_t>(static_cast<const DevSoftMaskHandle*>(record)->handle));
      return;
    case DV_EXT23:
      l->Hex("flag0", static_cast<const DevExt23Record*>(record)->flags[0]);
      return;
    default:
      return;  // no record, or one the device does not read
  }
}

// What the trace device answers: it draws everything it is sent, has no
// fonts of its own, maps no text and takes no file, glyph or run over. It
// takes note of the fonts the interpreter draws itself (DV_FONT_OWN, an
// announcement: with glyph brackets on, a refusal would end the show).
int32_t Answer(int32_t op, void* record) {
  switch (op) {
    case DV_GLYPH:
      if (auto* r = static_cast<DevGlyphRequest*>(record)) {
        // The same advance for every glyph, with no points, so a request is met without an outline
        // whatever name or code it asks for.
        r->advance[0] = 600;
        r->advance[1] = 0;
        r->n_points = 0;
      }
      return 0;
    case DV_FONT:
    case DV_MAPTEXT:
    case DV_IMAGE_ENCODED:
    case DV_IMAGE_WHOLE:
    case DV_RUN_BEGIN:
    case DV_CHAR_BEGIN:
    case DV_XYSHOW_BEGIN:
      // Refusing these sends the interpreter down its fallback, so that what it draws itself
      // reaches the trace as further calls.
      return 1;
    default:
      // This includes opening and the palette, which the set-up sends as mandatory: a non-zero
      // answer there would raise an error and end start-up.
      return 0;
  }
}

}  // namespace

bool dv_trace_profile(const char* name, DvTraceProfile* out) {
  *out = DvTraceProfile{};
  // A null name is taken as empty, which matches no profile, so the answer is false and *out is
  // left empty.
  const std::string n = name ? name : "";
  // Success with no settings: the block keeps what the capability file gave it.
  if (n == "file") return true;
  const bool native = n == "native" || n == "noclip";
  if (!native && n != "polygons") return false;
  if (native) {
    // With every bit set, kDevLineIntensities is set too, which closes the gate of DV_PALETTE.
    Add(out, "line_flags", 0xFF);
    Add(out, "fill_rules", kDevFillEvenOdd | kDevFillNonZero);
    Add(out, "curve_flags", 0x1F);
    Add(out, "max_dashes", kDvMaxDashes);
    // "noclip" differs from "native" only in these three levels. A clip_level of 0 closes the gate
    // of DV_CLIP, so no clip calls are sent.
    Add(out, "clip_level", n == "noclip" ? 0 : 3);
    Add(out, "draw_clip_level", n == "noclip" ? 0 : 2);
    Add(out, "image_clip_level", n == "noclip" ? 0 : 2);
    Add(out, "image_flags", kDevImageMono | kDevImageTwoColour | kDevImageGlyphBitmaps);
    Add(out, "image_formats", kDevFormatGlyphImages | kDevFormatSample16);
    Add(out, "comments", 1);
    Add(out, "run_files", 1);
    Add(out, "gstate_signals", 1);
    Add(out, "transparency", 1);
    Add(out, "pattern_fills", 1);
    // Seven bits, 0 to 6, which open the gate for shading types 1 to 7.
    Add(out, "shading_types", 0x7F);
    Add(out, "pdfmark", 1);
  } else {
    // Words not listed for this profile, such as clip_level and pattern_fills, keep their values
    // from the capability file.
    Add(out, "line_flags", kDevLineIntensities | kDevLineImageIntensities);
    Add(out, "fill_rules", kDevFillEvenOdd | kDevFillNonZero);
    Add(out, "curve_flags", 0);
    Add(out, "max_dashes", 0);
    Add(out, "image_flags", 0);
  }
  // Zero here closes the gate of DV_FONT, and zero in text_flags closes those of DV_TEXT and
  // DV_TEXTINFO, so text must be drawn by other calls.
  Add(out, "font_flags", 0);  // the trace device has no fonts of its own
  Add(out, "text_flags", 0);
  return true;
}

// Answers 0 on success, otherwise the number, from 1, of the first bad line, with the reason in
// why. Settings read before that line stay in *out.
int32_t dv_trace_profile_read(const char* text, size_t length, DvTraceProfile* out, char* why,
                              size_t whySize) {
  *out = DvTraceProfile{};
  auto fail = [&](int32_t line, const char* reason) {
    if (why && whySize) rt_strcpyz(why, static_cast<int64_t>(whySize), reason);
    return line;
  };
  const std::string all(text ? text : "", text ? length : 0);
  size_t pos = 0;
  int32_t number = 0;
  // Equality is allowed so that a last line without a newline is read. For "a 1\n" there is a
  // second, empty line, which is skipped; then pos passes the size and the loop ends.
  while (pos <= all.size()) {
    size_t end = all.find('\n', pos);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(pos, end - pos);
    pos = end + 1;
    ++number;
    const size_t comment = line.find_first_of("#;");
    // A comment may start anywhere, even inside a word: "x_dpi 300#dots" reads as x_dpi and 300.
    if (comment != std::string::npos) line.erase(comment);
    std::string words[3];
    int n = 0;
    size_t i = 0;
    // Reading up to three words is enough to notice one too many: "x_dpi 300 600" gives n = 3 and
    // is refused. Carriage returns count as blanks, so files with CRLF line ends read the same.
    while (n < 3) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
      if (i == line.size()) break;
      const size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
      words[n++] = line.substr(start, i - start);
    }
    if (n == 0) continue;
    if (n != 2) return fail(number, "expected a name and a value");
    // The profile's settings are inserted at this point of the list. After "profile native", a
    // line "clip_level 0" adds a second setting for that word, and it takes effect because it is
    // applied later.
    if (words[0] == "profile") {
      DvTraceProfile base;
      if (!dv_trace_profile(words[1].c_str(), &base)) return fail(number, "no such profile");
      for (int32_t k = 0; k < base.count && out->count < kDvMaxCapsSettings; ++k)
        out->items[out->count++] = base.items[k];
      continue;
    }
    const int32_t field = FindWord(words[0]);
    if (field < 0) return fail(number, "no such capability word");
    double value;
    unsigned long hex;
    // Only a lower-case 0x prefix with something after it is tried as hexadecimal, so 0x7F gives
    // 127. If that fails, the word is tried as an ordinary number.
    if (words[1].rfind("0x", 0) == 0 && words[1].size() > 2 &&
        rt_hexstr2ul(words[1].c_str(), &hex)) {
      value = static_cast<double>(hex);
    } else if (!rt_str2double(words[1].c_str(), &value)) {
      return fail(number, "not a number");
    }
    if (out->count >= kDvMaxCapsSettings) return fail(number, "too many settings");
    out->items[out->count++] = DvCapsSetting{field, value};
  }
  return 0;
}

// Applies the settings in order, so the last one for a word counts. Words without a setting are
// untouched, and an index outside the table is skipped.
void dv_trace_apply(const DvTraceProfile* profile, DevCaps* caps) {
  for (int32_t i = 0; i < profile->count; ++i) {
    const DvCapsSetting& s = profile->items[i];
    if (s.field >= 0 && s.field < kWordCount) SetWord(caps, s.field, s.value);
  }
}

// The profile is copied, so the caller may release it. The argument is kept as a bare pointer and
// must stay valid until dv_trace_stop or the next start.
void dv_trace_start(const DvTraceProfile* profile, DvTraceWrite write, void* argument) {
  gTrace.active = true;
  gTrace.profile = profile ? *profile : DvTraceProfile{};
  gTrace.write = write;
  gTrace.argument = argument;
}

// Clears the profile and the writer too. The device still answers calls afterwards, but writes
// nothing and changes no capability.
void dv_trace_stop() { gTrace = TraceState{}; }

// Needs no started trace, since it uses only what it is given. The text has no newline at its end
// and lives only until write returns, so a writer that keeps it must copy it.
void dv_trace_format(const InterpContext* context, int32_t op, const void* record,
                     DvTraceWrite write, void* argument) {
  Line line(op);
  Describe(&line, context, op, record);
  if (write) write(argument, line.text().data(), line.text().size());
}

// The order matters: the profile is applied before the line is written, so opening shows the new
// values, and the answer is filled in last, so a glyph line shows the request.
int32_t dv_trace_device(int32_t op, void* record, InterpContext* context) {
  if (op == DV_OPEN && record && gTrace.active)
    if (DevCaps* caps = static_cast<DevOpenRecord*>(record)->caps)
      dv_trace_apply(&gTrace.profile, caps);
  if (gTrace.active && gTrace.write) dv_trace_format(context, op, record, gTrace.write, gTrace.argument);
  return Answer(op, record);
}
