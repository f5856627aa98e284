// Font activation and the small font routines (see fonts/pstext.h).
//
// setfont and the CTM operators only record the font and raise the
// font-changed flag; psftflush_ derives the font block of the graphics
// state (kind, Encoding names, matrices, charstring settings, Unicode
// values, the Type 42 object) the first time text needs it, and tells the
// device about the font. A token over the dictionary's change counter, its
// Encoding and its sfnts lets it skip the work while nothing changed.
#include <cstring>
#include <string>

#include "fonts/charmap.h"
#include "fonts/cjkinfo.h"
#include "fonts/fnt_ft.h"
#include "fonts/fontmap.h"
#include "fonts/pstext.h"
#include "fonts/pstext_imp.h"
#include "fonts/type42.h"
#include "interp/exec.h"
#include "interp/gstate.h"
#include "interp/ostack.h"
#include "interp/psdict.h"
#include "interp/psdevice.h"
#include "interp/pserror.h"
#include "interp/psmatrix.h"
#include "interp/psnative.h"
#include "interp/psstr.h"
#include "paint/dvrec.h"
#include "paint/paint.h"
#include "runtime/gco_array.h"
#include "runtime/gco_options.h"
#include "runtime/gco_strmap.h"
#include "runtime/rt.h"
#include "streams/ffs.h"
#include "streams/ffs_file.h"
#include "text/glyphnames.h"

namespace {

constexpr int32_t kOpFontcheck = 507;
constexpr int32_t kOpFontload = 509;
constexpr int32_t kOpSetfont = 149;
constexpr int32_t kOpMakefont = 103;

enum class Mode { kFirst, kChanged, kSame };

// The font-changed flag when only psftreset_ raised it.
constexpr uint32_t kFontReset = 2;

uint32_t RotateLeft1(uint32_t v) { return (v << 1) | (v >> 31); }

uint32_t Low32(const PsObject& o) { return static_cast<uint32_t>(o.value.bits); }

// A literal name object over a key text.
PsObject Key(InterpContext* context, const char* text) {
  PsObject k;
  psnamobj_(context, &k, text, static_cast<int32_t>(std::strlen(text)));
  return k;
}

bool Has(PsDict* dict, const char* key) {
  PsObject v;
  return pstx_find(dict, key, &v);
}

// The font's matrix under a key into m; false when absent or not a matrix.
bool FontMatrixOf(PsDict* dict, const char* key, float m[6]) {
  PsObject v;
  return pstx_find(dict, key, &v) && pstx_matrix(&v, m);
}

// The integer under a key, or the default (other types count as absent).
int32_t IntOf(PsDict* dict, const char* key, int32_t fallback) {
  PsObject v;
  if (!pstx_find(dict, key, &v)) return fallback;
  if (v.type == kPsInteger) return v.value.i;
  return fallback;
}

// Clears the busy flag however activation ends.
struct BusyScope {
  InterpContext* context;
  explicit BusyScope(InterpContext* c) : context(c) { c->font.ActivationBusy = 1; }
  ~BusyScope() { context->font.ActivationBusy = 0; }
};

void ClearMatrixIdentity(float m[6]) {
  const float id[6] = {1, 0, 0, 1, 0, 0};
  std::memcpy(m, id, sizeof id);
}

// The font's CJK information: the map of its codes to Unicode (and the
// second map) and the character set, which becomes the text-code mode.
// The general lookup writes the cleaned name into `second`.
void TakeCjkInfo(GStateRecord* g, PsDict* dict, int32_t kind, const char* name, char* second) {
  GStateFont& f = g->text;
  int32_t charSet = 0;
  WideCMap* wide = nullptr;
  CharMap* map = nullptr;
  PsObject cmap;
  char cmapName[256];
  if (kind == 200 && pstx_find(dict, "CMap", &cmap) && cmap.type == kPsDict &&
      psft_dictname(cmap.value.dict, "CMapName", cmapName)) {
    // The font's name with its CMap's name, as CJK font names are made.
    std::string full = name;
    const std::string suffix = std::string("-") + cmapName;
    if (full.size() < suffix.size() || full.compare(full.size() - suffix.size(), suffix.size(), suffix) != 0)
      full += suffix;
    map = FontInfoCMapForFont(full.c_str(), nullptr, 0, &charSet, 1, &wide);
    const int32_t dbcs = IntOf(dict, ".dbcs", 0);
    if (!map && dbcs != 0 &&
        (std::strcmp(cmapName, "Identity-H") == 0 || std::strcmp(cmapName, "Identity-V") == 0)) {
      wide = FontInfoUnicodeCMap(dbcs);
      if (wide) {
        map = gco::Up<CharMap>(wide);
        wide = nullptr;
        charSet = dbcs;
      }
    }
  }
  if (!map) {
    if (wide) GCO_Discard(gco::Up<Generic>(wide));
    wide = nullptr;
    charSet = 0;
    map = FontInfoCMapForFont(name, second, 256, &charSet, kind >= 101 ? 1 : 0, &wide);
  }
  if (!map) {
    if (wide) GCO_Discard(gco::Up<Generic>(wide));
    return;
  }
  g->font_info[0] = gco::Up<Generic>(map);
  g->font_info[1] = wide ? gco::Up<Generic>(wide) : nullptr;
  f.text_code_mode = charSet;
}

// Device fonts that a Windows driver re-encoded by glyph index ("g" and
// digits): the font file named by a "%IncludeResource: font" comment gives
// each glyph's character, and the names become real glyph names.
void MatchGlyphIndexNames(InterpContext* context, GStateFont& f, const char* second) {
  StrMap* map = context->FontMatchMap;
  if (!map || !StrMap_Lookup(map, second, static_cast<int64_t>(std::strlen(second)))) return;
  auto glyphIndex = [](const char* n) {
    if (n[0] != 'g' || !n[1]) return false;
    for (const char* p = n + 1; *p; ++p)
      if (*p < '0' || *p > '9') return false;
    return true;
  };
  for (int32_t i = 0; i < f.name_count; ++i) {
    const char* n = f.enc_names[i];
    if (n && std::strcmp(n, ".notdef") != 0 && !glyphIndex(n)) return;
  }
  void* kept = nullptr;
  auto* table = static_cast<MVec*>(StrMapFind(map, second, &kept));
  if (!table) {
    FntFT* font = FntFilesFindFont(second, nullptr);
    if (!font) {
      StrMapInsert(map, second, MVecNew(sizeof(uint16_t), 0), nullptr);  // tried: none
      return;
    }
    int32_t glyphs = FntFTGlyphToCharTable(font, nullptr, 0);
    if (glyphs < 0) glyphs = 0;
    if (glyphs > kCharGlyphMapMaxGlyphs) glyphs = kCharGlyphMapMaxGlyphs;
    table = MVecNew(sizeof(uint16_t), glyphs);
    if (glyphs > 0)
      FntFTGlyphToCharTable(font, static_cast<uint16_t*>(MVecData(table)), glyphs);
    StrMapInsert(map, second, table, gco::Up<Generic>(font));
  }
  const int32_t size = MVecCount(table);
  if (size <= 0) return;
  const auto* chars = static_cast<const uint16_t*>(MVecData(table));
  for (int32_t i = 0; i < f.name_count; ++i) {
    const char* n = f.enc_names[i];
    if (!n || !glyphIndex(n)) continue;
    int64_t index = 0;
    for (const char* p = n + 1; *p && index < size; ++p) index = index * 10 + (*p - '0');
    if (index >= size || chars[index] == 0) continue;
    if (const char* real = unicode2glyph(chars[index])) {
      f.enc_names[i] = real;
      f.enc_length[i] = static_cast<uint16_t>(std::strlen(real));
    }
  }
}

// Step of activation: the Encoding names, symbol kind and the text-code
// mode of an ordinary font.
void TakeNames(InterpContext* context, GStateRecord* g, PsDict* dict, int32_t kind,
               const char* name, char* second) {
  GStateFont& f = g->text;
  std::memset(f.enc_names, 0, sizeof f.enc_names);
  std::memset(f.enc_length, 0, sizeof f.enc_length);
  std::memset(f.unicode, 0, sizeof f.unicode);
  f.name_count = psftgetenc(context, &g->font, f.enc_names, f.enc_length, 256);

  f.symbol_kind = kFontSymbolNone;
  auto symbolOf = [](const char* n) -> uint32_t {
    if (std::strcmp(n, "Symbol") == 0) return kFontSymbol;
    if (std::strcmp(n, "ZapfDingbats") == 0) return kFontZapfDingbats;
    return kFontSymbolNone;
  };
  f.symbol_kind = symbolOf(name);
  if (f.symbol_kind == kFontSymbolNone) {
    char fontName[256];
    if (psft_dictname(dict, "FontName", fontName)) f.symbol_kind = symbolOf(fontName);
  }

  f.text_code_mode = 0;
  GCO_DisPtr(&g->font_info[0]);
  GCO_DisPtr(&g->font_info[1]);
  if (f.symbol_kind == kFontSymbolNone) TakeCjkInfo(g, dict, kind, name, second);
  if (kind >= 101) MatchGlyphIndexNames(context, f, second);

  // Device fonts carry Unicode values when the device asks for them and
  // nearly every glyph name has one.
  if (kind >= 101 && context->DevCaps.text_info != 0 && f.text_code_mode == 0) {
    const bool dingbats = f.symbol_kind == kFontZapfDingbats;
    const bool skip = f.symbol_kind == kFontSymbol ||
                      (dingbats && !ini_GetBool("UnicodeDingbats", 0));
    if (!skip) {
      int32_t mapped = 0;
      for (int32_t i = 0; i < f.name_count; ++i) {
        const char* n = f.enc_names[i];
        if (!n) continue;
        if (std::strcmp(n, ".notdef") == 0) {
          f.unicode[i] = 32;
          ++mapped;
          continue;
        }
        const uint32_t u = glyph2unicode(n);
        f.unicode[i] = static_cast<uint16_t>(u <= 0xFFFF ? u : 0);
        if (f.unicode[i] != 0) ++mapped;
      }
      f.text_code_mode = mapped >= f.name_count - 2 ? 1 : 0;
    }
  }
}

// Step of activation: matrices, box and the kind's own entries.
void TakeMatrices(InterpContext* context, GStateRecord* g, PsDict* dict, int32_t kind) {
  GStateFont& f = g->text;
  if (!FontMatrixOf(dict, "FontMatrix", f.font_matrix)) PS_THROW(kPse_invalidfont);
  if (!FontMatrixOf(dict, "FontMatrix_", f.font_matrix_))
    std::memcpy(f.font_matrix_, f.font_matrix, sizeof f.font_matrix);
  std::memset(f.font_bbox, 0, sizeof f.font_bbox);
  PsObject box;
  if (pstx_find(dict, "FontBBox", &box) && box.type == kPsArray && box.length == 4) {
    float b[4];
    bool numbers = true;
    for (int i = 0; i < 4; ++i) {
      const PsObject& e = box.value.array[i];
      if (e.type == kPsInteger) b[i] = static_cast<float>(e.value.i);
      else if (e.type == kPsReal) b[i] = e.value.r;
      else numbers = false;
    }
    if (numbers) std::memcpy(f.font_bbox, b, sizeof b);
  }
  f.bbox_check = IntOf(dict, "_BBoxCheck", 0);

  f.subrs = nullptr;
  f.subr_count = 0;
  f.other_subrs = nullptr;
  f.other_subr_count = 0;
  f.len_iv = 4;
  f.build_proc = PsObject{};
  f.build_glyph = 0;
  if (kind == 1 || kind == 201) {
    PsObject priv;
    if (pstx_find(dict, "Private", &priv) && priv.type == kPsDict) {
      PsDict* p = priv.value.dict;
      f.len_iv = IntOf(p, "lenIV", 4);
      PsObject a;
      if (pstx_find(p, "Subrs", &a) && a.type == kPsArray) {
        f.subrs = a.value.array;
        f.subr_count = a.length;
      }
      if (pstx_find(p, "OtherSubrs", &a) && a.type == kPsArray) {
        f.other_subrs = a.value.array;
        f.other_subr_count = a.length;
      }
    }
    if (kind == 201) psft_cachewidths(context, &g->font);
  } else if (kind == 3 || kind == 203) {
    PsObject proc;
    if (pstx_find(dict, "BuildGlyph", &proc) && proc.type != kPsNull) {
      f.build_proc = proc;
      f.build_glyph = 1;
    } else if (pstx_find(dict, "BuildChar", &proc) && proc.type != kPsNull) {
      f.build_proc = proc;
      f.build_glyph = 0;
    } else {
      PS_THROW(kPse_invalidfont);
    }
    if (kind == 203) psft_cachewidths(context, &g->font);
  }
}

uint64_t NamesDigest(const char* const* names) {
  uint64_t h = 1469598103934665603ull;
  for (int i = 0; i < 256; ++i) {
    const auto v = reinterpret_cast<uintptr_t>(names[i]);
    h = (h ^ static_cast<uint64_t>(v)) * 1099511628211ull;
  }
  return h;
}

// The text matrix and the other matrices of a font request.
void RequestMatrices(InterpContext* context, GStateRecord* g, PsDict* dict, DevFontRequest* r) {
  const GStateFont& f = g->text;
  float m[6] = {f.font_matrix_[0], f.font_matrix_[1], f.font_matrix_[2], f.font_matrix_[3],
                f.font_matrix[4],  f.font_matrix[5]};
  float ctm[6];
  pstx_linear(g->ctm, ctm);
  psconcat(m, ctm, r->matrix);
  float orig[6];
  if (!FontMatrixOf(dict, "OrigMatrix", orig)) std::memcpy(orig, f.font_matrix, sizeof orig);
  std::memcpy(r->orig_matrix, orig, sizeof orig);
  // A singular original matrix (0 scalefont) has no inverse: the scale is
  // then zero rather than a division by zero.
  const double det = double{orig[0]} * orig[3] - double{orig[1]} * orig[2];
  if (det == 0.0 || !(det == det)) {
    std::memset(r->scale_matrix, 0, sizeof r->scale_matrix);
  } else {
    float inverse[6];
    rt_TryBlock blk;
    bool ok = true;
    RT_TRY(blk) { psinvmtx(orig, inverse); }
    RT_CATCH(blk) { ok = false; }
    if (ok) psconcat(inverse, f.font_matrix_, r->scale_matrix);
    else std::memset(r->scale_matrix, 0, sizeof r->scale_matrix);
  }
  (void)context;
}

// The device refused a font it was to draw: reload it from a font file
// when the device allows, else unregistered.
void ReloadRefused(InterpContext* context, GStateRecord* g, PsDict* dict, const char* second) {
  context->font.ActivationBusy = 0;
  DevCaps& caps = context->DevCaps;
  if ((caps.font_flags & 1) && Has(dict, "ScaleMatrix") && Has(dict, "Encoding") &&
      Has(dict, "CharStrings")) {
    caps.font_flags &= static_cast<uint8_t>(~1u);
    struct Restore {
      DevCaps& caps;
      ~Restore() { caps.font_flags |= 1; }
    } restore{caps};
    Exec* e = context->Exec;
    PsObject name;
    PSSTR_NewAlloc(context, second, static_cast<int64_t>(std::strlen(second)), &name);
    pspushobj(context, name);
    ExecExecuteOp(e, kOpFontcheck);
    if (pspopbool(context)) {
      PsObject refused = g->font;
      pspushobj(context, name);
      ExecExecuteOp(e, kOpFontload);
      PsObject dir;
      if (ps_dictsfind_(context, "FontDirectory", &dir) != 0 || dir.type != kPsDict)
        PS_THROW(kPse_invalidfont);
      PsObject key = Key(context, second), loaded;
      if (psdsrch(dir.value.dict, &key, &loaded) != 0 || loaded.type != kPsDict)
        PS_THROW(kPse_invalidfont);
      PsObject enc, cs, scale;
      pstx_find(refused.value.dict, "Encoding", &enc);
      pstx_find(refused.value.dict, "CharStrings", &cs);
      pstx_find(refused.value.dict, "ScaleMatrix", &scale);
      psdict_put(context, loaded.value.dict, "Encoding", &enc);
      psdict_put(context, loaded.value.dict, "CharStrings", &cs);
      pspushobj(context, loaded);
      pspushobj(context, scale);
      ExecExecuteOp(e, kOpMakefont);
      ExecExecuteOp(e, kOpSetfont);
      psftflush_(context);
      return;
    }
  }
  PS_THROW(kPse_unregistered);
}

// The device refused an embedded font: it falls back to being drawn here.
void UnEmbed(InterpContext* context, PsDict* dict) {
  PsObject efm;
  if (pstx_find(dict, "EFontMatrix", &efm) && efm.type == kPsArray) {
    float orig[6];
    const bool matrix = pstx_matrix(&efm, orig);
    psdict_delete(context, dict, "EFontMatrix");
    psdict_put(context, dict, "OrigMatrix", &efm);
    float scale[6];
    PsObject fm;
    if (matrix && FontMatrixOf(dict, "ScaleMatrix", scale) && pstx_find(dict, "FontMatrix", &fm) &&
        fm.type == kPsArray && fm.length == 6) {
      float product[6];
      psconcat(orig, scale, product);
      psmtx2ar_(context, product, &fm);
    }
  }
  psdict_delete(context, dict, "Embed");
  psdict_delete(context, dict, "FontMatrix_");
}

// The Type 42 object of a TrueType-based font: the one attached to the
// dictionary while it still describes the font, else a new one.
void AttachType42(InterpContext* context, GStateRecord* g, PsDict* dict, Mode mode,
                  uint32_t token) {
  Generic* baggage = psdgetbaggage(context, dict);
  Type42* t = baggage ? SafeCast<Type42>(baggage) : nullptr;
  if (baggage && !t) return;  // some other object: leave it, draw nothing
  if (t && !(Type42IsFromFile(t) || mode == Mode::kSame || Type42UserWord(t) == token ||
             Type42IsSameFont(t, dict))) {
    psdsetbaggage(context, dict, nullptr);
    t = nullptr;
  }
  if (!t) {
    t = Type42NewFromDict(dict, context);
    if (!t) return;
    Type42SetUserWord(t, token);
    psdsetbaggage(context, dict, gco::Up<Generic>(t));
  }
  g->text.type42 = gco::Up<Generic>(t);
}

// A level restored with its font block (grestore, restore, setgstate)
// whose block was made for this dictionary in this state and under this
// CTM, while the device still has the font as it was sent: activation
// would only repeat itself.
bool StillActive(InterpContext* context, GStateRecord* g, uint32_t token) {
  const GStateFont& f = g->text;
  PsDict* dict = g->font.value.dict;
  if (f.stamp_dict != dict || f.stamp_token != token ||
      std::memcmp(f.stamp_ctm, g->ctm, sizeof f.stamp_ctm) != 0)
    return false;
  // The matrices are arrays that may have been changed in place.
  float m[6];
  if (!FontMatrixOf(dict, "FontMatrix", m) || std::memcmp(m, f.font_matrix, sizeof m) != 0)
    return false;
  if (FontMatrixOf(dict, "FontMatrix_", m) ? std::memcmp(m, f.font_matrix_, sizeof m) != 0
                                           : std::memcmp(f.font_matrix, f.font_matrix_, sizeof m) != 0)
    return false;
  if (g->font_kind <= 100 && context->DevCaps.glyph_brackets == 0) return true;
  DevFontRequest r{};
  RequestMatrices(context, g, dict, &r);
  const auto& last = context->font;
  return last.LastSentValid && last.LastFontDict == dict && last.LastFontToken == token &&
         last.LastNamesHash == NamesDigest(f.enc_names) &&
         std::memcmp(last.LastTextMatrix, r.matrix, sizeof r.matrix) == 0;
}

}  // namespace

// ----- shared helpers ----------------------------------------------------------------------------

TextNest::TextNest(InterpContext* context) : context_(context) {
  if (context->font.NestDepth >= kTextNestLimit) PS_THROW(kPse_limitcheck);
  ++context->font.NestDepth;
}
TextNest::~TextNest() { --context_->font.NestDepth; }

GStateRecord* pstx_gs(InterpContext* context) {
  GStateRecord* g = context->GState;
  if (!g) PS_THROW(kPse_unregistered);
  return g;
}

PsDict* pstx_fontdict(InterpContext* context) {
  GStateRecord* g = context->GState;
  return g && g->font.type == kPsDict ? g->font.value.dict : nullptr;
}

bool pstx_find(PsDict* dict, const char* key, PsObject* out) {
  return dict && ps_dictfind(dict, key, out) == 0;
}

bool pstx_matrix(const PsObject* array, float m[6]) {
  if (array->type != kPsArray || array->length != 6) return false;
  for (int i = 0; i < 6; ++i) {
    const PsObject& e = array->value.array[i];
    if (e.type == kPsInteger) m[i] = static_cast<float>(e.value.i);
    else if (e.type == kPsReal) m[i] = e.value.r;
    else return false;
  }
  return true;
}

void pstx_linear(const float in[6], float out[6]) {
  for (int i = 0; i < 4; ++i) out[i] = in[i];
  out[4] = out[5] = 0;
}

Type42* pstx_type42(InterpContext* context) {
  GStateRecord* g = context->GState;
  return g && g->text.type42 ? reinterpret_cast<Type42*>(g->text.type42) : nullptr;
}

// ----- the small font routines -------------------------------------------------------------------

extern "C" int32_t psftset_(InterpContext* context, const PsObject* font) {
  if (!font || font->type != kPsDict || context->font.ActivationBusy) return 0;
  GStateRecord* g = context->GState;
  if (!g) return 0;
  g->font = *font;
  context->font.FontChanged = 1;
  return 0;
}

extern "C" void psftreset_(InterpContext* context) {
  GStateRecord* g = context->GState;
  if (!g || g->font.type != kPsDict) return;
  const PsObject font = g->font;
  if (psftval(&font) != 0) PS_THROW(kPse_invalidfont);
  // The same font again (a new CTM, a restored level): marked so that a
  // level whose block still fits is not activated again.
  const uint32_t pending = context->font.FontChanged;
  psftset_(context, &font);
  if (!pending && context->font.FontChanged) context->font.FontChanged = kFontReset;
}

int32_t psftval(const PsObject*) { return 0; }

int32_t psfttype(PsDict* font) {
  PsObject v;
  if (!pstx_find(font, "FontType", &v) || v.type != kPsInteger) PS_THROW(kPse_invalidfont);
  return v.value.i;
}

int32_t psftgetenc(InterpContext* context, const PsObject* font, const char** names,
                   uint16_t* lengths, int32_t n) {
  if (!font || font->type != kPsDict) return 0;
  PsObject enc;
  if (!pstx_find(font->value.dict, "Encoding", &enc) || enc.type != kPsArray) return 0;
  const int32_t count = n < enc.length ? n : enc.length;
  int32_t i = 0;
  for (; i < count; ++i) {
    const PsObject& e = enc.value.array[i];
    const char* text;
    int32_t length;
    if (e.type == kPsName) {
      text = e.value.name;
      length = e.length;
    } else if (e.type == kPsString && e.length <= kPsNameMax) {
      // Strings are entered as names, so every entry is zero-terminated
      // text that lives as long as the interpreter.
      text = psname_(context, reinterpret_cast<const char*>(PSSTR_Ptr(&e)), e.length, 1);
      length = e.length;
    } else {
      break;
    }
    names[i] = text;
    if (lengths) lengths[i] = static_cast<uint16_t>(length);
  }
  return i;
}

uint32_t psfont_token(const PsObject* font) {
  if (!font || font->type != kPsDict) return 0;
  PsDict* d = font->value.dict;
  uint32_t t = d->changeCount;
  PsObject v;
  if (pstx_find(d, "Encoding", &v) && v.type == kPsArray) {
    const uint32_t n = v.length;
    t = (t ^ n) + n;
    for (uint32_t i = n, k = 0; i >= 1; --i, ++k) t = RotateLeft1((t ^ Low32(v.value.array[k])) + i);
  }
  if (pstx_find(d, "sfnts", &v) && v.type == kPsArray) {
    const uint32_t m = v.length;
    t = (t ^ m) + m;
    for (uint32_t i = m, k = 0; i >= 1; --i, ++k) {
      const PsObject& e = v.value.array[k];
      const uint32_t w = e.type == kPsString ? PSSTR_Token(&e) : Low32(e);
      t = RotateLeft1((t ^ w) + i);
    }
  }
  return t;
}

int32_t psft_dictname(PsDict* dict, const char* key, char* buffer) {
  PsObject v;
  buffer[0] = 0;
  if (!pstx_find(dict, key, &v)) return 0;
  const char* text;
  int32_t n;
  if (v.type == kPsName) {
    text = v.value.name;
    n = v.length;
  } else if (v.type == kPsString) {
    text = reinterpret_cast<const char*>(PSSTR_Ptr(&v));
    n = v.length;
  } else {
    return 0;
  }
  if (n > 255) n = 255;
  std::memcpy(buffer, text, static_cast<size_t>(n));
  buffer[n] = 0;
  return 1;
}

void psft_fontname(PsDict* dict, char* buffer) {
  for (const char* key : {"@basename", "@name", "FontName", "CIDFontName"})
    if (psft_dictname(dict, key, buffer)) return;
  std::strcpy(buffer, "UNKNOWN");
}

int32_t psftchk(const char* name, char* buffer, int32_t size) {
  if (!name || !buffer || size <= 0) return 1;
  if (name[0] == '/') ++name;
  const char* value = FntFilesLookupMap(name);
  if (!value) return 1;
  const size_t n = std::strlen(value);
  if (n + 1 > static_cast<size_t>(size)) return 1;
  std::memcpy(buffer, value, n + 1);
  FFsOS* s = FFsOSOpen(buffer, FFS_READ);
  if (!s) return 1;
  GCO_Discard(gco::Up<Generic>(s));
  return 0;
}

int32_t psfakefont_(InterpContext* context, const float matrix[6], int32_t deviceFont,
                    uint32_t symbolKind) {
  Exec* e = context->Exec;
  pspushint(context, static_cast<int32_t>(symbolKind));
  ExecExecuteOp(e, kOpExch);
  PsObject array;
  psacreat_(context, &array, 0, 6);
  for (int i = 0; i < 6; ++i) {
    PsObject r;
    ps_real(&r, matrix[i]);
    psaput_(context, &array, i, &r);
  }
  pspushobj(context, array);
  pspushint(context, deviceFont);
  ExecExecuteOp(e, kOpSystemdict);
  OpName_(context, "@fakefont");
  ExecExecuteOp(e, kOpGet);
  ExecExecuteOp(e, kOpExec);
  return 0;
}

void psft_cachewidths(InterpContext* context, const PsObject* font) {
  GStateRecord* g = pstx_gs(context);
  GStateFont& f = g->text;
  const PsObject savedFont = g->font;
  float savedMatrix[6];
  std::memcpy(savedMatrix, f.font_matrix, sizeof savedMatrix);
  g->font = *font;
  ClearMatrixIdentity(f.font_matrix);
  for (int32_t code = 0; code < 256; ++code) {
    float advance[2] = {0, 0};
    rt_TryBlock blk;
    RT_TRY(blk) {
      const uint8_t byte = static_cast<uint8_t>(code);
      pstx_measurecode(context, byte, advance);
    }
    RT_CATCH(blk) { advance[0] = advance[1] = 0; }
    // The measurement may have run a glyph procedure that changed the
    // current record: write into the one activation fills.
    GStateRecord* now = pstx_gs(context);
    now->text.advances[code][0] = advance[0];
    now->text.advances[code][1] = advance[1];
  }
  g = pstx_gs(context);
  g->font = savedFont;
  std::memcpy(g->text.font_matrix, savedMatrix, sizeof savedMatrix);
}

// ----- activation ----------------------------------------------------------------------------------

extern "C" int32_t psftflush_(InterpContext* context) {
  psclipflush_(context);
  if (context->font.ActivationBusy) return 0;
  GStateRecord* g = context->GState;
  if (!g || g->font.type != kPsDict) return 0;

  const uint32_t token = psfont_token(&g->font);
  Mode mode;
  if (token != context->font.FontToken) {
    mode = context->font.FontToken == 0 ? Mode::kFirst : Mode::kChanged;
    context->font.FontChanged = 1;
    context->font.FontToken = token;
  } else {
    if (!context->font.FontChanged) return 0;
    mode = Mode::kSame;
    if (context->font.FontChanged == kFontReset && StillActive(context, g, token)) {
      context->font.FontChanged = 0;
      return 0;
    }
  }

  TextNest nest(context);
  BusyScope busy(context);
  GStateFont& f = g->text;
  std::memset(f.width_valid, 0, sizeof f.width_valid);
  f.stamp_dict = nullptr;
  PsDict* dict = g->font.value.dict;
  const int32_t fontType = psfttype(dict);
  int32_t kind = fontType;
  char name[256], second[256];
  psft_fontname(dict, name);
  if (!psft_dictname(dict, "FontName", second) && !psft_dictname(dict, "CIDFontName", second) &&
      !psft_dictname(dict, "@basename", second) && !psft_dictname(dict, "@name", second))
    std::strcpy(second, "UNKNOWN");
  if (fontType != 0 && Has(dict, "Device")) kind += kFontKindDevice;
  if (Has(dict, "Embed")) kind += kFontKindEmbed;

  for (int32_t round = 0;; ++round) {
    if (round > 2) PS_THROW(kPse_invalidfont);
    g->font_kind = kind;
    if (kind != 0 && kind != 9) {
      TakeNames(context, g, dict, kind, name, second);
    } else {
      std::memset(f.enc_names, 0, sizeof f.enc_names);
      std::memset(f.enc_length, 0, sizeof f.enc_length);
      f.name_count = 0;
    }
    TakeMatrices(context, g, dict, kind);

    if (kind <= 100 && context->DevCaps.glyph_brackets == 0) {
      context->font.LastSentValid = 0;  // the next device font is sent again
      break;
    }

    DevFontRequest r{};
    r.subop = kDvFontSelect;
    r.font_number = IntOf(dict, "UniqID", 0);
    r.name = name;
    RequestMatrices(context, g, dict, &r);
    const int32_t dbcs = IntOf(dict, ".dbcs", 0);
    const bool noNames = f.text_code_mode != 0 || dbcs != 0 || fontType == 9 || fontType == 10 ||
                         fontType == 11 || fontType == 32 || fontType == 33;
    r.symbol_kind = f.symbol_kind;
    r.charset = static_cast<uint32_t>(f.text_code_mode != 0 ? f.text_code_mode : dbcs);
    r.font_dict = dict;
    if (kind > 200) r.advances = f.advances;
    if (second[0]) r.font_name = second;

    // The device hears of a font once while it stays the same: the same
    // dictionary in the same state (UniqID, token), matrix and names.
    const uint64_t digest = NamesDigest(f.enc_names);
    auto& last = context->font;
    const bool same = mode != Mode::kFirst && last.LastSentValid &&
                      last.LastUniqueID == r.font_number && last.LastFontDict == dict &&
                      last.LastFontToken == token && last.LastNamesHash == digest &&
                      std::memcmp(last.LastTextMatrix, r.matrix, sizeof r.matrix) == 0;
    if (same) break;
    last.LastSentValid = 1;
    last.LastUniqueID = r.font_number;
    last.LastFontDict = dict;
    last.LastFontToken = token;
    last.LastNamesHash = digest;
    std::memcpy(last.LastTextMatrix, r.matrix, sizeof r.matrix);

    // The names as the device reads them: one pointer per code.
    char* names[256];
    for (int i = 0; i < 256; ++i) names[i] = const_cast<char*>(f.enc_names[i]);
    if (!noNames) r.glyph_names = names;
    const int32_t reply = ps_devcall_(context, kind > 100 ? DV_FONT : DV_FONT_OWN, &r);
    if (reply == 0) break;
    last.LastSentValid = 0;
    // A font drawn here was only announced: a device that declines the
    // announcement still gets the glyphs.
    if (kind <= 100) break;
    if (kind < 201) {
      ReloadRefused(context, g, dict, second);
      return 0;
    }
    UnEmbed(context, dict);
    kind -= kFontKindEmbed;
  }

  f.type42 = nullptr;
  if (!(context->DevCaps.font_kind_mode != 0 && kind > 100) &&
      (kind == 42 || kind == 11 || kind == 242))
    AttachType42(context, g, dict, mode, token);

  std::memset(f.width_valid, 0, sizeof f.width_valid);
  f.stamp_dict = dict;
  f.stamp_token = token;
  std::memcpy(f.stamp_ctm, g->ctm, sizeof f.stamp_ctm);
  context->font.FontChanged = 0;
  return 0;
}
