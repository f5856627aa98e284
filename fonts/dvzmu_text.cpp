// The output device's text and glyph slots: device font selection, text
// runs, widths and outlines from the device, text information and glyph
// brackets (see dvzmu_text.h).
#include "fonts/dvzmu_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "colour/clr.h"
#include "geometry/gxe.h"
#include "geometry/matrix.h"
#include "interp/gstate.h"
#include "paint/dvsend.h"
#include "paint/dvzmu_imp.h"
#include "runtime/rt_format.h"
#include "runtime/rt_string.h"
#include "text/afm.h"
#include "text/glyphnames.h"

namespace {

using namespace dvzmu_detail;

// Bits of font_match_flags.
constexpr uint32_t kMatchNoSubstitute = 0x1;   // no standard substitute for fonts with an identity
constexpr uint32_t kMatchUnknownQuery = 0x2;   // fonts whose query answers below 0 match
constexpr uint32_t kMatchNeedCharset = 0x4;    // a font without character set does not match by name
constexpr uint32_t kMatchSymbolicSubst = 0x8;  // symbolic fonts may take a standard substitute

// Bytes a run converted to UTF-16 may have, and the Unicode units a glyph
// bracket keeps.
constexpr int32_t kTextBytes = 1024;
constexpr int32_t kTextUnits = kTextBytes / 2;
constexpr int32_t kBracketUnits = 16;
static_assert(kBracketUnits == sizeof(DvZmu::charEmText) / sizeof(uint16_t));

constexpr uint16_t kReplacement = 0xFFFD;

int32_t Round(double v) { return Trunc(v + 0.5); }
int64_t Magnitude(int32_t v) { return v < 0 ? -int64_t{v} : v; }

// A direct call: no snapshot and no marks.
int32_t Direct(DvZmu* self, int32_t op, void* record, uint32_t flags = 0) {
  return dv_send(self->context, op, record, kDvNoCount | flags);
}

bool IsHigh(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
bool IsSurrogate(uint16_t u) { return u >= 0xD800 && u <= 0xDFFF; }

// Replaces every surrogate that is not half of a pair with U+FFFD.
void RepairSurrogates(uint16_t* units, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    if (IsHigh(units[i]) && i + 1 < n && IsLow(units[i + 1])) {
      ++i;
    } else if (IsSurrogate(units[i])) {
      units[i] = kReplacement;
    }
  }
}

// Converts input through a map into at most capacity units of out; answers
// the units written, whatever the map reports.
int32_t ConvertBounded(CharMap* map, const uint8_t* input, int64_t length, uint16_t* out,
                       int32_t capacity) {
  if (!map || !input || length <= 0 || capacity <= 0) return 0;
  const int32_t inLength = static_cast<int32_t>(std::min<int64_t>(length, INT32_MAX));
  const int32_t bytes = capacity * 2;
  int32_t produced = 0;
  CharMapConvert(map, input, inLength, reinterpret_cast<uint8_t*>(out), bytes, &produced);
  return std::clamp(produced, 0, bytes) / 2;
}

// The byte codes of a run as UTF-16 through the font's text map (at most
// kTextUnits units); bytes are widened when the font has no map.
int32_t RunToUnicode(DvZmu* self, const uint8_t* bytes, uint32_t count, uint16_t* out) {
  if (!bytes) return 0;
  GcoRef<CharMap> map(DvZmu_TextMap(self, nullptr));
  if (map) return ConvertBounded(map.get(), bytes, count, out, kTextUnits);
  const int32_t n = static_cast<int32_t>(std::min<uint32_t>(count, kTextUnits));
  for (int32_t i = 0; i < n; ++i) out[i] = bytes[i];
  return n;
}

void TextColour(Clr* c) {
  if (c) ClrSetMode(c, kClrModeText);
}

// The encoding of the Dv's font, or null.
CharEnc* FontEncoding(Fnt* f) { return f ? FntEncoding(f) : nullptr; }

uint32_t SymbolKindOf(Fnt* f) {
  switch (f ? FntEncodingId(f) : 0) {
    case 8: return 1;
    case 9: return 2;
    default: return 0;
  }
}

bool IsJapan1(DvZmu* self, int32_t charset) {
  if (charset != 128 && charset != -128) return false;
  Fnt* f = AsDv(self)->font;
  CharMap* map = f ? SafeCast<CharMap>(FntCodeMap(f)) : nullptr;
  const char* name = map ? CharMapName(map) : nullptr;
  return name && (rt_stricmp(name, "Adobe-Japan1-UCS2") == 0 || std::strstr(name, "Japan"));
}

// ----- device fonts ---------------------------------------------------------------------------

bool NameMarksSymbols(const char* name) {
  return name && (std::strstr(name, "Symbol") || std::strstr(name, "dings") ||
                  std::strstr(name, "Dingbats"));
}

// The name under which a font the interpreter draws is announced: its
// identity in lower-case hexadecimal and "+" before its name, when it has
// one.
void OwnFontName(Fnt* f, int32_t uid, char* out, size_t size) {
  const char* name = FntName(f);
  if (uid != 0 && uid != -1)
    rt_snprintf(out, size, "%x+%s", static_cast<unsigned>(uid), name ? name : "");
  else
    rt_snprintf(out, size, "%s", name ? name : "");
}

}  // namespace

bool DvZmu_DeviceFont(DvZmu* self, const char* name, int32_t charset, int32_t subop) {
  const DevCaps& caps = Caps(self);
  if (subop != 2 && !Bit(caps.font_flags, kDevFontOwn)) return false;
  Fnt* f = AsDv(self)->font;
  const uint32_t symbolKind = SymbolKindOf(f);
  CharEnc* enc = FontEncoding(f);
  const bool custom = enc && CharEncIsCustom(enc);
  if (charset == 0) {
    const bool bytes = caps.text_info == 0 || symbolKind == 1 ||
                       (symbolKind == 2 && !self->unicodeDingbats) || !f || FntQuery18(f, 0) == 0;
    if (!bytes) charset = custom ? 2 : 1;
  }
  DevFontRequest r{};
  r.name = name;
  r.glyph_names = enc ? const_cast<char**>(CharEncGlyphNames(enc)) : nullptr;
  r.symbol_kind = symbolKind;
  r.charset = static_cast<uint32_t>(charset);
  r.font_object = f;
  GcoRef<Matrix> m;
  if (subop == 0 || subop == 1) {
    r.subop = kDvFontQuery;
    if (Direct(self, DV_FONT, &r) != 0) return false;
    if (subop == 0) return true;
    r.subop = kDvFontCheck;
    if (Direct(self, DV_FONT, &r) != 0) return false;
    m.reset(Matrix_New());
    for (int i = 0; i < 6; ++i) m->m[i] = self->deviceFontMatrix[i] = r.matrix[i];
  } else {
    m.reset(Matrix_New());
  }
  if (AsDv(self)->fontMatrix) Matrix_Concat(m.get(), AsDv(self)->fontMatrix, m.get());
  r.subop = kDvFontSelect;
  for (int i = 0; i < 6; ++i) r.matrix[i] = static_cast<float>(m->m[i]);
  const int32_t answer = Direct(self, subop == 1 ? DV_FONT : DV_FONT_OWN, &r);
  if (answer != 0) return false;
  self->deviceFontUnicodeKind = charset;
  self->deviceFontSymbolKind = symbolKind;
  return true;
}

int32_t DvZmu_SelectFont(DvZmu* self, int32_t fromSetFont) {
  Fnt* f = AsDv(self)->font;
  if (!f) return 0;
  const DevCaps& caps = Caps(self);
  const int32_t subop = fromSetFont ? 0 : 1;
  const int32_t uid = FntUniqueId(f);
  const uint32_t kind = FntKind(f);
  int32_t symbolic = FntHasFlags(f, kFntSymbolic) ? 1 : 0;
  int32_t cs = FntCharSet(f);
  if (self->verticalSwitch && cs != INT32_MIN) cs = -cs;
  int32_t cs2 = cs;
  const char* name = FntName(f);
  const bool identity = uid != 0 && uid != -1;

  // Which names to try; false: no device font.
  auto match = [&]() -> bool {
    if (!Bit(caps.font_flags, kDevFontOwn)) return false;
    if (!fromSetFont && caps.glyph_brackets && AsDv(self)->fillColor &&
        ClrGetKind(AsDv(self)->fillColor) == kClrKindPattern)
      return false;
    bool gated = true;  // false: the names are tried without the condition below
    if (identity) {
      if (!Bit(caps.font_flags, kDevFontReencoded)) return false;
      if (caps.font_alias_off) {
        gated = false;
      } else {
        bool charsetRule = true;  // the rule on fonts without a character set
        if (NameMarksSymbols(name)) {
          if (FntQuery18(f, 0) == 0) return false;
          symbolic = -1;
        } else {
          const int q = FntQuery18(f, 0);
          if (q == 0) return false;
          if (q < 0 && !Bit(caps.font_match_flags, kMatchUnknownQuery)) return false;
          if (Magnitude(cs) > 256) {
            cs2 = cs < 0 ? -1 : 1;
            charsetRule = false;
          }
        }
        if (charsetRule && cs == 0 && Bit(caps.font_match_flags, kMatchNeedCharset)) return false;
      }
    }
    if (gated && !(Magnitude(cs) == 8192 || uid == 0 || Magnitude(cs2) <= 256 || symbolic == -1))
      return false;
    if (DvZmu_DeviceFont(self, name, cs2, subop)) return true;
    if (const BuiltinFont* standard = stdfont_find(name))
      if (DvZmu_DeviceFont(self, standard->name, cs2, subop)) return true;
    const bool substitute =
        uid == 0 || (Bit(caps.font_flags, kDevFontReencoded) &&
                     !Bit(caps.font_match_flags, kMatchNoSubstitute) &&
                     (!symbolic || Bit(caps.font_match_flags, kMatchSymbolicSubst)));
    if (cs2 >= -2 && cs2 <= 2 && kind != 3 && substitute)
      if (DvZmu_DeviceFont(self, FntStandardSubstitute(f), cs2, subop)) return true;
    return false;
  };
  if (match()) return 1;
  if (fromSetFont) return 0;
  // Inside no bracket, a device that brackets glyphs hears of the font the
  // interpreter draws itself.
  if (caps.glyph_brackets && self->charEmNesting == 0) {
    char own[256];
    OwnFontName(f, uid, own, sizeof own);
    DvZmu_DeviceFont(self, own, cs2, 2);
  }
  return 0;
}

CharMap* DvZmu_TextMap(DvZmu* self, uint32_t* raw) {
  if (raw) *raw = 0;
  Fnt* f = AsDv(self)->font;
  if (!f) return nullptr;
  if (CharMap* m = SafeCast<CharMap>(FntToUnicodeMap(f))) {
    GCO_Use(m);
    return m;
  }
  if (FntKind(f) == 0) return nullptr;
  if (CharMap* m = SafeCast<CharMap>(FntCodeMap(f))) {
    GCO_Use(m);
    return m;
  }
  CharEnc* enc = FntEncoding(f);
  if (enc && !CharEncIsCustom(enc)) return gco::Up<CharMap>(UniMapNew(enc));
  if (raw) *raw = enc ? 1 : 0;
  return gco::Up<CharMap>(WidenMapNew());
}

namespace {

// ----- the slots ------------------------------------------------------------------------------

void DvZmu_SetFont(DvZmu* self, Fnt* font) {
  gco::supercall<DvOp::SetFont>(gDvZmu, self, font);
  self->deviceFontUsable = DvZmu_SelectFont(self, 1) ? 1 : 0;
}

void DvZmu_SetFontMatrix(DvZmu* self, Matrix* m) {
  gco::supercall<DvOp::SetFontMatrix>(gDvZmu, self, m);
  self->deviceFontUsable = DvZmu_SelectFont(self, 0) ? 1 : 0;
}

double DvZmu_GetCharWidth(DvZmu* self, uint32_t code) {
  DevGlyphRequest r{};
  r.code = code;
  if (Direct(self, DV_GLYPH, &r) != 0) return 0.6;
  return r.advance[0] * self->deviceFontMatrix[0];
}

// One glyph coordinate in 26.6 units, saturating.
int32_t Fixed26_6(double v) {
  const double t = std::trunc(v == v ? v : 0.0) * 64.0;
  if (t >= 2147483647.0) return INT32_MAX;
  if (t <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(t);
}

void* DvZmu_GetGlyphOutline(DvZmu* self, uint32_t code) {
  if (!self->deviceFontUsable) return nullptr;
  if (!self->glyphPoints) {
    self->glyphPoints = static_cast<int32_t(*)[2]>(rt_allocX(kDvGlyphPoints, 2 * sizeof(int32_t)));
    self->glyphTypes = static_cast<uint8_t*>(rt_alloc(kDvGlyphPoints));
    self->glyphTags = static_cast<uint32_t*>(rt_allocX(kDvGlyphPoints, sizeof(uint32_t)));
    self->glyphCounts = static_cast<uint32_t*>(rt_allocX(kDvGlyphContours, sizeof(uint32_t)));
  }
  DevGlyphRequest r{};
  r.code = code;
  r.want_outline = 1;
  r.points = self->glyphPoints;
  r.types = self->glyphTypes;
  if (Direct(self, DV_GLYPH, &r) != 0) return nullptr;
  // The device writes the count; only what the buffers hold is read, and
  // the points of contours past the last one kept are dropped.
  const bool thousandths = r.n_points < 0;
  const int32_t n = std::clamp(thousandths ? -static_cast<int64_t>(r.n_points)
                                           : static_cast<int64_t>(r.n_points),
                               int64_t{0}, int64_t{kDvGlyphPoints});
  int32_t used = 0;
  const int32_t contours = dv_glyph_contours(self->glyphTypes, static_cast<int32_t>(n),
                                             self->glyphCounts, &used);
  const Matrix* fm = AsDv(self)->fontMatrix;
  for (int32_t i = 0; i < used; ++i) {
    self->glyphTags[i] = self->glyphTypes[i] == kDvCurveTo ? 1 : 0;
    double x = self->glyphPoints[i][0], y = self->glyphPoints[i][1];
    if (fm) {
      if (thousandths) {
        x /= 1000;
        y /= 1000;
      }
      const double* m = fm->m;
      const double tx = std::trunc((m[0] * x + m[2] * y) / 1000);
      const double ty = std::trunc((m[1] * x + m[3] * y) / 1000);
      x = tx;
      y = ty;
    }
    self->glyphPoints[i][0] = Fixed26_6(x);
    self->glyphPoints[i][1] = Fixed26_6(y);
  }
  FntOutline& o = self->glyphOutline;
  o.contours = contours;
  o.counts = self->glyphCounts;
  o.points = &self->glyphPoints[0][0];
  o.flags = self->glyphTags;
  o.evenOdd = 0;
  return &o;
}

// The point of a glyph of a run: start (0) or end (2) of glyph i.
void PointOf(const double* positions, uint32_t i, int which, double out[2]) {
  out[0] = positions ? positions[4 * static_cast<size_t>(i) + which] : 0.0;
  out[1] = positions ? positions[4 * static_cast<size_t>(i) + which + 1] : 0.0;
}

void SetPoints(DevTextRecord* r, const double start[2], const double end[2]) {
  r->x = Round(start[0]);
  r->y = Round(start[1]);
  r->end_x = Round(end[0]);
  r->end_y = Round(end[1]);
  r->x_f = static_cast<float>(start[0]);
  r->y_f = static_cast<float>(start[1]);
  r->end_x_f = static_cast<float>(end[0]);
  r->end_y_f = static_cast<float>(end[1]);
}

void FillTextRecord(DvZmu* self, DevTextRecord* r) {
  Dv* d = AsDv(self);
  r->user_a[0] = static_cast<float>(d->ax);
  r->user_a[1] = static_cast<float>(d->ay);
  r->user_c[0] = static_cast<float>(d->cx);
  r->user_c[1] = static_cast<float>(d->cy);
  r->space_code = d->spacingCode;
  r->spaced = d->spacingFlag || d->spacingCode != 0 ? 1 : 0;
  if (r->spaced) {
    // Text space: through the inverse of the device font matrix followed
    // by the font matrix; a singular one leaves the text-space values 0.
    double m[6];
    std::memcpy(m, self->deviceFontMatrix, sizeof m);
    if (d->fontMatrix) matrix_concat(m, m, d->fontMatrix->m);
    if (matrix_isvalid(m)) {
      double inv[6];
      matrix_invert2(inv, m);
      double ax = d->ax, ay = d->ay, cx = d->cx, cy = d->cy;
      matrix_distance(inv, &ax, &ay);
      matrix_distance(inv, &cx, &cy);
      r->text_a[0] = static_cast<float>(ax);
      r->text_a[1] = static_cast<float>(ay);
      r->text_c[0] = static_cast<float>(cx);
      r->text_c[1] = static_cast<float>(cy);
    }
  }
  TextColour(d->fillColor);
  TextColour(d->strokeColor);
  DvZmu_NativeColor(self, d->fillColor, &r->color);
  DvZmu_NativeColor(self, d->strokeColor, &r->stroke_color);
  r->alpha = static_cast<float>(d->fillAlpha);
  r->stroke_alpha = static_cast<float>(d->strokeAlpha);
  r->render_mode = d->textMode;
  r->line_width = static_cast<float>(d->lineWidth);
}

// Whether a Japan1 glyph is drawn with the other direction's font.
bool SwitchesDirection(uint32_t cid, bool vertical) {
  if (cid >= gJapan1NCIDs && cid <= kJapan1LastVerticalCID) return !vertical;
  if (cid >= gJapan1NCIDs) return false;
  const uint8_t flags = gJapan1CIDFlags[cid];
  return vertical ? (flags & kJapan1HorizontalInVertical) != 0
                  : (flags & kJapan1VerticalInHorizontal) != 0;
}

// Clears the direction switch when a glyph's call leaves by an error.
struct SwitchGuard {
  DvZmu* self;
  ~SwitchGuard() { self->verticalSwitch = 0; }
};

int32_t DvZmu_ShowText(DvZmu* self, const uint16_t* codes, uint32_t count,
                       const double* positions, const uint8_t* extra) {
  if (!self->deviceFontUsable || !codes) return 0;
  Fnt* f = AsDv(self)->font;
  const int32_t charset = self->deviceFontUnicodeKind;
  const bool vertical = charset < 0;
  const bool japan1 = IsJapan1(self, charset);
  DevTextRecord r{};
  FillTextRecord(self, &r);

  // The codes as sent: bytes without a Unicode kind, else 16-bit units,
  // converted to UTF-16 when the font's own codes are bytes. Positions and
  // extra bytes stay those of the caller's codes.
  const uint32_t glyphs = count;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(codes);
  const uint16_t* units = codes;
  bool utf16 = false;
  uint16_t converted[kTextUnits];
  std::vector<uint16_t> repaired;
  if (charset != 0) {
    const int32_t fontCharset = f ? FntCharSet(f) : 0;
    if (fontCharset == 0) {
      count = static_cast<uint32_t>(RunToUnicode(self, bytes, count, converted));
      units = converted;
      utf16 = true;
    } else if (fontCharset == 1 || fontCharset == -1) {
      utf16 = true;
    }
    if (utf16) {
      // An unpaired surrogate is no text a device can convert: it becomes
      // the replacement character.
      bool lone = false;
      for (uint32_t i = 0; i < count && !lone; ++i)
        lone = IsSurrogate(units[i]) &&
               !(IsHigh(units[i]) && i + 1 < count && IsLow(units[i + 1])) &&
               !(IsLow(units[i]) && i > 0 && IsHigh(units[i - 1]));
      if (lone) {
        repaired.assign(units, units + count);
        RepairSurrogates(repaired.data(), count);
        units = repaired.data();
      }
    }
  }
  const void* text = charset != 0 ? static_cast<const void*>(units) : bytes;

  bool surrogate = false;
  if (charset != 0 && charset >= -255 && charset <= 255)
    for (uint32_t i = 0; i < count && !surrogate; ++i) surrogate = IsSurrogate(units[i]);
  const DevCaps& caps = Caps(self);
  const bool runs = caps.text_runs && !(r.spaced && caps.split_spaced_runs);
  if (surrogate || (runs && count >= 2 && charset <= 0 && !japan1)) {
    double start[2] = {}, end[2] = {};
    if (glyphs > 0) {
      PointOf(positions, 0, 0, start);
      PointOf(positions, glyphs - 1, 2, end);
    }
    SetPoints(&r, start, end);
    r.n_chars = count;
    r.text = text;
    r.unicode = extra;
    r.positions = positions;
    return DvZmu_Send(self, DV_TEXT, &r) == 0 ? 1 : 0;
  }
  if (count < 1) return 1;
  for (uint32_t i = 0; i < count; ++i) {
    // A glyph's points and extra bytes: its own, or the last glyph's when
    // a conversion gave more units than the caller had codes.
    const uint32_t g = std::min(i, glyphs - 1);
    uint32_t n = 1;
    if (utf16 && IsHigh(units[i]) && i + 1 < count && IsLow(units[i + 1])) n = 2;
    const uint32_t gEnd = std::min(i + n - 1, glyphs - 1);
    double start[2], end[2];
    PointOf(positions, g, 0, start);
    PointOf(positions, gEnd, 2, end);
    const uint32_t code = charset != 0 ? units[i] : bytes[i];
    bool switched = false;
    if (japan1 && extra) {
      const uint32_t cid = (uint32_t{extra[2 * g]} << 8) | extra[2 * g + 1];
      switched = SwitchesDirection(cid, vertical);
    }
    r.n_chars = n;
    r.text = charset != 0 ? static_cast<const void*>(units + i) : bytes + i;
    r.unicode = extra ? extra + 2 * g : nullptr;
    r.positions = positions ? positions + 4 * static_cast<size_t>(g) : nullptr;
    SetPoints(&r, start, end);
    SwitchGuard guard{self};
    if (switched) {
      // Onto the other direction's centre line: half the advance across
      // and the em's ascent down (up, in vertical writing).
      double w = 0, o1 = 0, h = 0;
      if (f) FntSyntheticMetrics(f, static_cast<int32_t>(code), &o1, &w, &h);
      double dx = w, dy = h;
      if (vertical) {
        dx = w > 0 ? -w : w;
        dy = -h;
      }
      if (AsDv(self)->fontMatrix) matrix_distance(AsDv(self)->fontMatrix->m, &dx, &dy);
      r.x += Trunc(dx);
      r.end_x += Trunc(dx);
      r.y += Trunc(dy);
      r.end_y += Trunc(dy);
      r.x_f = static_cast<float>(start[0] + dx);
      r.end_x_f = static_cast<float>(end[0] + dx);
      r.y_f = static_cast<float>(start[1] + dy);
      r.end_y_f = static_cast<float>(end[1] + dy);
      self->verticalSwitch = 1;
      DvZmu_SelectFont(self, 0);
    }
    const uint32_t answer = DvZmu_Send(self, DV_TEXT, &r);
    if (switched) {
      self->verticalSwitch = 0;
      DvZmu_SelectFont(self, 0);
    }
    if (answer != 0) return 0;
    i += n - 1;
  }
  return 1;
}

void DvZmu_TextInfo(DvZmu* self, const uint16_t* codes, uint32_t count, const double* positions) {
  Dv* d = AsDv(self);
  Fnt* f = d->font;
  DevTextInfoRecord r{};
  // A device reads at most kDvMapTextMax bytes or units.
  r.text = codes;
  r.count = std::min<uint32_t>(count, kDvMapTextMax);
  if (positions && count > 0) {
    const double* last = positions + 4 * static_cast<size_t>(count) - 2;
    const double box[4] = {positions[0], positions[1], last[0], last[1]};
    for (int i = 0; i < 4; ++i) {
      r.box[i] = Round(box[i]);
      r.box_f[i] = static_cast<float>(box[i]);
    }
  }
  TextColour(d->fillColor);
  DvZmu_NativeColor(self, d->fillColor, &r.color);
  r.alpha = static_cast<float>(d->fillAlpha);
  r.render_mode = d->textMode;
  DvZmu_NativeColor(self, d->strokeColor, &r.stroke_color);
  r.stroke_alpha = static_cast<float>(d->strokeAlpha);
  r.line_width = static_cast<float>(d->lineWidth);
  r.charset = static_cast<uint32_t>(f ? FntCharSet(f) : 0);
  uint16_t converted[kTextUnits];
  if (r.charset == 0) {
    if (Caps(self).text_info == 0) {
      CharEnc* enc = FontEncoding(f);
      r.glyph_names = enc ? const_cast<char**>(CharEncGlyphNames(enc)) : nullptr;
      const int32_t kind = self->deviceFontSymbolKind == 1 || self->deviceFontSymbolKind == 2 ? 1
                           : enc && CharEncIsCustom(enc)                                     ? -1
                                                                                             : 0;
      r.symbol_kind = static_cast<uint32_t>(kind);
    } else {
      const int32_t n = RunToUnicode(self, reinterpret_cast<const uint8_t*>(codes), count, converted);
      RepairSurrogates(converted, n);
      r.text = converted;
      r.count = static_cast<uint32_t>(n);
      r.charset = 1;
    }
  }
  Direct(self, DV_TEXTINFO, &r, kDvUngated);
}

// The Unicode text of a bracketed glyph from its code (at most
// kBracketUnits units): one byte of a simple font with a built-in
// encoding, else two bytes, high first; nothing for a raw map.
int32_t BracketText(DvZmu* self, uint32_t code, uint16_t* out) {
  Fnt* f = AsDv(self)->font;
  uint32_t raw = 0;
  GcoRef<CharMap> map(DvZmu_TextMap(self, &raw));
  if (!map || raw) return 0;
  uint8_t in[2];
  int32_t length;
  CharEnc* enc = FontEncoding(f);
  if (FntCharSet(f) == 0 && enc && !CharEncIsCustom(enc)) {
    in[0] = static_cast<uint8_t>(code);
    length = 1;
  } else {
    in[0] = static_cast<uint8_t>(code >> 8);
    in[1] = static_cast<uint8_t>(code);
    length = 2;
  }
  return ConvertBounded(map.get(), in, length, out, kBracketUnits);
}

int32_t DvZmu_BeginCharEm(DvZmu* self, uint64_t glyph, uint32_t code, const uint16_t* unicode,
                          uint32_t unicodeCount, const double* box, const double* matrix,
                          double advanceLength) {
  Dv* d = AsDv(self);
  const DevCaps& caps = Caps(self);
  self->charEmNesting += 1;
  if (self->charEmNesting != 1 || !caps.glyph_brackets) return 1;
  self->charEmCode = code;
  DevCharEmRecord& r = self->charEmRecord;
  r = DevCharEmRecord{};
  r.glyph_name = reinterpret_cast<const char*>(static_cast<uintptr_t>(glyph));
  r.code = code;
  uint16_t* text = self->charEmText;
  int32_t n = 0;
  Fnt* f = d->font;
  if (unicode && unicodeCount > 0) {
    n = static_cast<int32_t>(std::min<uint32_t>(unicodeCount, kBracketUnits));
    std::memcpy(text, unicode, sizeof(uint16_t) * static_cast<size_t>(n));
  } else if (f && (FntCharSet(f) != 0 ||
                   (caps.text_info && self->deviceFontSymbolKind == 0))) {
    n = BracketText(self, code, text);
  }
  // A pair cut by the limit loses its first half.
  if (n > 0 && IsHigh(text[n - 1]) && n == kBracketUnits) --n;
  RepairSurrogates(text, n);
  uint32_t value = 0;
  if (n >= 2 && IsHigh(text[0]) && IsLow(text[1])) {
    value = 0x10000 + ((uint32_t{text[0]} - 0xD800) << 10) + (text[1] - 0xDC00);
  } else if (n >= 1) {
    value = text[0];
    if (n >= 2)
      if (const uint16_t lig = wreligature(text, n)) value = lig;
  }
  if (value == 0xFFFF) value = 0;
  r.unicode = value;
  if (n >= 2) {
    r.unicode_text = text;
    r.unicode_length = static_cast<uint32_t>(n);
  }
  if (box) {
    r.origin[0] = Round(box[0]);
    r.origin[1] = Round(box[1]);
    r.advance[0] = Round(box[2]);
    r.advance[1] = Round(box[3]);
  }
  r.advance_length = advanceLength;
  DvZmu_NativeColor(self, d->fillColor, &r.color);
  DvZmu_NativeColor(self, d->strokeColor, &r.stroke_color);
  r.alpha = static_cast<float>(d->fillAlpha);
  r.stroke_alpha = static_cast<float>(d->strokeAlpha);
  r.render_mode = d->textMode;
  r.line_width = static_cast<float>(d->lineWidth);
  if (matrix) {
    r.has_matrix = 1;
    r.matrix_no_translation = matrix[4] == 0 && matrix[5] == 0 ? 1 : 0;
    std::memcpy(r.matrix, matrix, sizeof r.matrix);
  }
  DevCharEmRecord sent = r;
  const uint32_t answer = DvZmu_Send(self, DV_CHAR_BEGIN, &sent);
  if (answer == 0) ++self->context->DeclinedCalls;
  return static_cast<int32_t>(answer);
}

int32_t DvZmu_EndCharEm(DvZmu* self, uint64_t value, uint32_t code) {
  // An end without an open bracket leaves the count at 0, so that later
  // brackets are still sent.
  if (self->charEmNesting <= 0) {
    self->charEmNesting = 0;
    return 1;
  }
  self->charEmNesting -= 1;
  if (self->charEmNesting != 0 || !Caps(self).glyph_brackets) return 1;
  DevCharEndRecord r{};
  r.value = value;
  r.begin = self->charEmRecord;
  const bool mismatch = code != self->charEmCode;
  // The device's bracket is closed in either case; a bracket closed with
  // another code than it was opened with is the caller's fault and raised.
  const uint32_t answer = DvZmu_Send(self, DV_CHAR_END, &r);
  if (mismatch) {
    rt_Warning_Message("a glyph bracket was closed with another code than it was opened with",
                       __FILE__, __LINE__);
    GXE_THROW(kGxe_Failure);
  }
  return answer == 0 ? 1 : 0;
}

}  // namespace

GCO_CLASS(DvZmuText, {
    .instance = {gco::slot<DvOp::GetCharWidth, DvZmu_GetCharWidth>(),
                 gco::slot<DvOp::GetGlyphOutline, DvZmu_GetGlyphOutline>(),
                 gco::slot<DvOp::SetFont, DvZmu_SetFont>(),
                 gco::slot<DvOp::SetFontMatrix, DvZmu_SetFontMatrix>(),
                 gco::slot<DvOp::ShowText, DvZmu_ShowText>(),
                 gco::slot<DvOp::TextInfo, DvZmu_TextInfo>(),
                 gco::slot<DvOp::BeginCharEm, DvZmu_BeginCharEm>(),
                 gco::slot<DvOp::EndCharEm, DvZmu_EndCharEm>()},
    .klass = {},
})
