// The text and font operators. The show family checks and unpacks its
// operands and hands the text to the cores (fonts/pstext.h); setfont only
// records the font, activation derives the rest before the next glyph.
// makefont keeps a chain of the fonts derived from one origin font so that
// repeated scaling of a font allocates nothing. The font loaders find
// fonts on the device (DV_FONT) and in the font map (fonts/fontmap.h); the
// font resources (procsets) decide when they run.
//
// Operands are checked before any is popped, so a failing operator leaves
// them on the stack for the error handler.
#include "fonts/op_text.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fonts/charmap.h"
#include "fonts/cjkinfo.h"
#include "fonts/fontmap.h"
#include "fonts/pstext.h"
#include "fonts/type42.h"
#include "input/psfile.h"
#include "interp/exec.h"
#include "interp/ostack.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#include "interp/psmatrix.h"
#include "interp/psnative.h"
#include "interp/pscan.h"
#include "interp/psstr.h"
#include "interp/psvm.h"
#include "interp/vmstate.h"
#include "paint/dvrec.h"
#include "paint/dvsend.h"
#include "runtime/rt_format.h"
#include "runtime/rt_string.h"
#include "streams/ffs.h"
#include "streams/ffs_file.h"

namespace {

constexpr int32_t kFontNameSize = 129;  // a font name operand: at most 128 characters
constexpr int32_t kCleanedNameSize = 256;
constexpr int32_t kMaxFontLoadDepth = 8;  // fontload inside fontload (aliases, font programs)
constexpr int32_t kMaxMapAliases = 16;
constexpr int32_t kOpStroke = 167;

// ----- small helpers -------------------------------------------------------------------------

// The text of a name or string operand, cut to 128 characters.
void CopyName(const PsObject* o, char out[kFontNameSize]) {
  const char* text = o->type == kPsName ? o->value.name : reinterpret_cast<const char*>(PSSTR_Ptr(o));
  const int32_t n = o->length < kFontNameSize - 1 ? o->length : kFontNameSize - 1;
  std::memcpy(out, text, static_cast<size_t>(n));
  out[n] = 0;
}

PsObject NameObject(InterpContext* c, const char* text) {
  PsObject o;
  psnamobj_(c, &o, text, static_cast<int32_t>(std::strlen(text)));
  return o;
}

bool Lookup(PsDict* dict, const char* key, PsObject* out) { return ps_dictfind(dict, key, out) == 0; }

// The matrix under a key; false when the key is absent or holds no array
// (an array that is no matrix raises typecheck or rangecheck).
bool MatrixOf(PsDict* dict, const char* key, float m[6]) {
  PsObject v;
  if (!Lookup(dict, key, &v) || v.type != kPsArray) return false;
  psar2mtx(&v, m);
  return true;
}

// Runs systemdict's own value of a name to completion (not a definition a
// document made in another dictionary).
void RunSystem(InterpContext* c, const char* name) {
  PsObject v;
  if (!Lookup(pssystemdict_(c)->value.dict, name, &v)) PS_THROW(kPse_undefined);
  psexec_(c, &v);
}

void RunOperator(InterpContext* c, int32_t number) {
  PsObject o;
  ps_oper(&o, number);
  o.attributes |= kPsExec;
  psexec_(c, &o);
}

void PushMark(InterpContext* c) {
  PsObject m;
  ps_mark(&m, kMarkOpen);
  pspushobj(c, m);
}

// Loads a disk font in global VM, as resources are: the font then outlives
// a restore of the save level it was asked for in (a glyph procedure runs
// inside one), so its file is read once. The caller's allocation mode and
// systemdict's FontDirectory come back on every path.
class GlobalFontLoad {
 public:
  explicit GlobalFontLoad(InterpContext* c)
      : c_(c), v_(ps_vmstate(c)), saved_(VmStateIsGlobal(v_) ? 1 : 0) {
    VmStateSetGlobal(v_, 1);
    psresetfontdir_(c);
  }
  ~GlobalFontLoad() {
    VmStateSetGlobal(v_, saved_);
    rt_RunDropping([this] { psresetfontdir_(c_); });
  }
  bool CallerWasGlobal() const { return saved_ != 0; }
  GlobalFontLoad(const GlobalFontLoad&) = delete;
  GlobalFontLoad& operator=(const GlobalFontLoad&) = delete;

 private:
  InterpContext* c_;
  VmState* v_;
  int saved_;
};

// Switches the allocation mode of the current save level for a scope.
class AllocMode {
 public:
  AllocMode(InterpContext* c, bool global) : v_(ps_vmstate(c)), saved_(VmStateIsGlobal(v_)) {
    VmStateSetGlobal(v_, global ? 1 : 0);
  }
  ~AllocMode() { VmStateSetGlobal(v_, saved_); }
  AllocMode(const AllocMode&) = delete;
  AllocMode& operator=(const AllocMode&) = delete;

 private:
  VmState* v_;
  uint32_t saved_;
};

// Lowers the local-into-global store check for a scope, and raises it
// again however the scope is left.
class StoreCheckOff {
 public:
  explicit StoreCheckOff(InterpContext* c) : c_(c) { c_->LimitAccess -= 1; }
  ~StoreCheckOff() { c_->LimitAccess += 1; }
  StoreCheckOff(const StoreCheckOff&) = delete;
  StoreCheckOff& operator=(const StoreCheckOff&) = delete;

 private:
  InterpContext* c_;
};

bool DictIsGlobal(InterpContext* c, PsDict* dict) {
  PsObject o = ps_make(kPsDict, 0, PsValue{.dict = dict});
  return psisglob_(c, &o) != 0;
}

// A value may go into a container without leaving a reference from global
// VM into local VM (which a restore would leave dangling).
bool MayStore(InterpContext* c, PsDict* container, const PsObject& value) {
  return !DictIsGlobal(c, container) || psisglob_(c, &value) != 0;
}

// Floats allocated for the length of a call.
class Floats {
 public:
  explicit Floats(int64_t n) : p_(n > 0 ? static_cast<float*>(rt_allocX(n, sizeof(float))) : nullptr) {}
  ~Floats() { rt_free(p_); }
  Floats(const Floats&) = delete;
  Floats& operator=(const Floats&) = delete;
  float* get() const { return p_; }

 private:
  float* p_;
};

bool DeviceKnowsFonts(InterpContext* c) { return (c->DevCaps.font_flags & kDevFontOwn) != 0; }

// A font matrix a device answered that can draw nothing (a device that
// accepts every call without answering it leaves zeros).
bool Singular(const float m[6]) {
  return std::fabs(static_cast<double>(m[0]) * m[3] - static_cast<double>(m[1]) * m[2]) < 1e-12;
}

// ----- the font map ------------------------------------------------------------------------------

// One alternative of a file list without its style and face suffixes,
// found on the search path.
std::string MapFilePath(std::string file) {
  for (const char* suffix : {"+BOLD", "+ITALIC"})
    if (size_t at = file.find(suffix); at != std::string::npos) file.erase(at);
  if (size_t at = file.find('['); at != std::string::npos) file.erase(at);
  char path[1024];
  FFS_ApplySearchPath(path, sizeof path, file.c_str());
  const char* trimmed = rt_strip(path);
  return trimmed ? trimmed : "";
}

bool FileOpens(const std::string& path) {
  if (path.empty()) return false;
  FFs* s = FFS_Open(path.c_str());
  if (!s) return false;
  GCO_Discard(gco::Up<Generic>(s));
  return true;
}

enum class MapEntry { kNone, kFile, kAlias, kLoop };

// What the font map says about a name a document gave: a file that opens
// (its path), an alias chain ending at a name the map has no file for (that
// name), or an alias chain that loops or runs too long. Only names of the
// characters A-Z a-z 0-9 . _ + - are looked up.
MapEntry ResolveMap(const char* name, std::string* path, std::string* alias) {
  if (!FntFiles_NameAllowed(name)) return MapEntry::kNone;
  std::string key = *name == '/' ? name + 1 : name;
  for (int32_t depth = 0; depth <= kMaxMapAliases; ++depth) {
    const char* value = FntFilesLookupMap(key.c_str());
    if (!value) return depth == 0 ? MapEntry::kNone : (*alias = key, MapEntry::kAlias);
    if (value[0] == '/' && !std::strchr(value + 1, '/')) {
      key = value + 1;
      if (!FntFiles_NameAllowed(key.c_str())) return MapEntry::kNone;
      continue;
    }
    std::string rest = value;
    for (;;) {
      const size_t comma = rest.find(',');
      const std::string candidate = MapFilePath(rest.substr(0, comma));
      if (FileOpens(candidate)) {
        // The file as the file policy will see it (a name found in the
        // working directory included).
        char* real = realpath(candidate.c_str(), nullptr);
        *path = real ? real : candidate;
        std::free(real);
        return MapEntry::kFile;
      }
      if (comma == std::string::npos) return MapEntry::kNone;
      rest.erase(0, comma + 1);
    }
  }
  return MapEntry::kLoop;
}

// Lets the interpreter's file policy read a file of the font map (its
// directory becomes a read directory of the job, once).
void AllowMapFile(InterpContext* c, const std::string& path) {
  char resolved[1024];
  if (psfile_may_read(c, path.c_str(), resolved, sizeof resolved) == kPsFileAllowed) return;
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return;
  psfile_allow_read_dir_(c, path.substr(0, slash).c_str());
}

// fontload's nesting (a font program or an alias that loads another font).
int32_t gFontLoadDepth = 0;
class FontLoadDepth {
 public:
  FontLoadDepth() {
    if (gFontLoadDepth >= kMaxFontLoadDepth) PS_THROW(kPse_invalidfont);
    ++gFontLoadDepth;
  }
  ~FontLoadDepth() { --gFontLoadDepth; }
  FontLoadDepth(const FontLoadDepth&) = delete;
  FontLoadDepth& operator=(const FontLoadDepth&) = delete;
};

// ----- the show family ----------------------------------------------------------------------------

const uint8_t* Text(const PsObject& s) { return PSSTR_Ptr(&s); }

// The shown string's storage is not released early: copies of a string
// object (a literal of a procedure that runs again, a dictionary value)
// share its storage without being counted, so the VM frees it with its
// save level.
void op_show(InterpContext* c, const PsObject*) {
  PsObject* s;
  psopget1_(c, kMaskString, &s, 0);
  const PsObject str = *s;
  psshow_(c, 0, 0, Text(str), str.length, 0, 0, 0, 0);
  psopdec_(c, 1);
}

void op_ashow(InterpContext* c, const PsObject*) {
  PsObject *ax, *ay, *s;
  psopget3_(c, kMaskNumber, kMaskNumber, kMaskString, &ax, &ay, &s, 2);
  const PsObject str = *s;
  psshow_(c, 1, 0, Text(str), str.length, ps_num(*ax), ps_num(*ay), 0, 0);
  psopdec_(c, 3);
}

void op_widthshow(InterpContext* c, const PsObject*) {
  PsObject *cx, *cy, *ch, *s;
  psopget2_(c, kMaskNumber, kMaskNumber, &cx, &cy, 3);
  psopget2_(c, kMaskInteger, kMaskString, &ch, &s, 1);
  const PsObject str = *s;
  psshow_(c, 1, static_cast<uint32_t>(ch->value.i), Text(str), str.length, 0, 0, ps_num(*cx),
          ps_num(*cy));
  psopdec_(c, 4);
}

void op_awidthshow(InterpContext* c, const PsObject*) {
  PsObject *cx, *cy, *ch, *ax, *ay, *s;
  psopget3_(c, kMaskNumber, kMaskNumber, kMaskInteger, &cx, &cy, &ch, 5);
  psopget3_(c, kMaskNumber, kMaskNumber, kMaskString, &ax, &ay, &s, 2);
  const PsObject str = *s;
  psshow_(c, 1, static_cast<uint32_t>(ch->value.i), Text(str), str.length, ps_num(*ax),
          ps_num(*ay), ps_num(*cx), ps_num(*cy));
  psopdec_(c, 6);
}

// The numbers of xshow, yshow and xyshow: an array or an encoded number
// string.
class Offsets {
 public:
  explicit Offsets(const PsObject& o) : o_(o) {
    if (o.type == kPsArray) {
      count_ = o.length;
    } else {
      count_ = PSCAN_GetHomoNElements(PSSTR_Ptr(&o), o.length);
      if (count_ < 0) PS_THROW(kPse_unregistered);
    }
  }
  int32_t count() const { return count_; }
  float At(int32_t i) const {
    PsObject v;
    if (o_.type == kPsArray) {
      psaget(&o_, i, &v);
      if (!ps_is_number(v)) PS_THROW(kPse_typecheck);
      return ps_num(v);
    }
    int32_t n = 0;
    float r = 0;
    const int32_t kind = PSCAN_GetHomoNumber(PSSTR_Ptr(&o_), o_.length, i, &n, &r);
    if (kind < 0) PS_THROW(kPse_unregistered);
    return kind == 0 ? static_cast<float>(n) : r;
  }

 private:
  PsObject o_;
  int32_t count_ = 0;
};

enum XYMode { kXOnly, kYOnly, kXY };

void XYShow(InterpContext* c, XYMode mode) {
  PsObject *s, *numbers;
  psopget2_(c, kMaskString, kMaskArray | kMaskString, &s, &numbers, 1);
  const PsObject str = *s;
  if (str.length == 0) {
    psopdec_(c, 2);
    return;
  }
  const Offsets offsets(*numbers);
  const int32_t n = pstxlen_(c, Text(str), str.length);
  if (mode == kXY ? offsets.count() < 2 * static_cast<int64_t>(n) : offsets.count() == 0)
    PS_THROW(kPse_rangecheck);
  // One offset per glyph the core may draw: never more glyphs than bytes,
  // whatever the character count said.
  const int32_t slots = n > str.length ? n : str.length;
  Floats xs(mode == kYOnly ? 0 : slots);
  Floats ys(mode == kXOnly ? 0 : slots);
  for (int32_t i = 0; i < slots; ++i) {
    if (mode == kXY) {
      if (n == 0) {
        xs.get()[i] = ys.get()[i] = 0;
        continue;
      }
      const int32_t k = i < n ? i : n - 1;
      xs.get()[i] = offsets.At(2 * k);
      ys.get()[i] = offsets.At(2 * k + 1);
    } else {
      const float v = offsets.At(i < offsets.count() ? i : offsets.count() - 1);
      (mode == kXOnly ? xs : ys).get()[i] = v;
    }
  }
  psxyshow_(c, xs.get(), ys.get(), Text(str), str.length);
  psopdec_(c, 2);
}

void op_xshow(InterpContext* c, const PsObject*) { XYShow(c, kXOnly); }
void op_yshow(InterpContext* c, const PsObject*) { XYShow(c, kYOnly); }
void op_xyshow(InterpContext* c, const PsObject*) { XYShow(c, kXY); }

// kshow and cshow (proc string): both operands are popped before the core
// runs the procedure.
using ProcShowCore = void (*)(InterpContext*, const PsObject*, const void*, int32_t);
void ProcShow(InterpContext* c, ProcShowCore core) {
  PsObject *proc, *s;
  psopget2_(c, kMaskProc, kMaskString, &proc, &s, 1);
  const PsObject procedure = *proc, str = *s;
  psopdec_(c, 2);
  core(c, &procedure, Text(str), str.length);
}

void op_kshow(InterpContext* c, const PsObject*) { ProcShow(c, pskshow_); }
void op_cshow(InterpContext* c, const PsObject*) { ProcShow(c, pscshow_); }

void op_glyphshow(InterpContext* c, const PsObject*) {
  PsObject* o;
  psopget1_(c, kMaskName, &o, 0);
  char name[kFontNameSize];
  CopyName(o, name);
  psglyphshow_(c, name);
  psopdec_(c, 1);
}

void op_stringwidth(InterpContext* c, const PsObject*) {
  PsObject* s;
  psopget1_(c, kMaskString, &s, 0);
  const PsObject str = *s;
  float wx = 0, wy = 0;
  psstringwidth_(c, nullptr, Text(str), str.length, &wx, &wy);
  psopdec_(c, 1);
  pspushfloat(c, wx);
  pspushfloat(c, wy);
}

void op_charpath(InterpContext* c, const PsObject*) {
  PsObject *s, *b;
  psopget2_(c, kMaskString, kMaskBoolean, &s, &b, 1);
  const PsObject str = *s;
  pscharpath_(c, b->value.u != 0, Text(str), str.length);
  psopdec_(c, 2);
}

// The outlines of the text stroked, or, for a device font on a device that
// draws text rendering modes, the text shown in rendering mode 1.
void op_charpathstroke(InterpContext* c, const PsObject* op) {
  PsObject *s, *b;
  psopget2_(c, kMaskString, kMaskBoolean, &s, &b, 1);
  if (c->DevCaps.want_textmode != 0) {
    psftflush_(c);
    GStateRecord* g = c->GState;
    if (g && c->DevCaps.want_textmode != 0 && g->font_kind > kFontKindDevice &&
        (c->DevCaps.text_flags & kDevTextRuns) != 0) {
      psopdec_(c, 1);
      struct ModeBack {
        GStateRecord* g;
        uint32_t mode;
        ~ModeBack() { g->text_render_mode = mode; }
      } back{g, g->text_render_mode};
      g->text_render_mode = 1;
      op_show(c, op);
      return;
    }
  }
  op_charpath(c, op);
  RunOperator(c, kOpStroke);
}

// ----- fonts ---------------------------------------------------------------------------------------

void op_setfont(InterpContext* c, const PsObject*) {
  PsObject* f;
  psopget1_(c, kMaskDict, &f, 0);
  const PsObject font = *f;
  psftset_(c, &font);
  psopdec_(c, 1);
  // systemdict's rootfont is the font set last; the store check is off
  // for the store and on again whatever the store raises.
  StoreCheckOff off(c);
  PsObject key = NameObject(c, "rootfont");
  psdadd_(c, pssystemdict_(c)->value.dict, &key, &c->GState->font, 1);
}

void op_currentfont(InterpContext* c, const PsObject*) {
  PsObject font;
  if (c->GState)
    font = c->GState->font;
  else
    ps_null(&font);
  pspushobj(c, font);
}

// True when two Encoding entries (absent, or arrays) agree.
bool SameEncoding(PsDict* a, PsDict* b) {
  PsObject ea, eb;
  const bool hasA = Lookup(a, "Encoding", &ea), hasB = Lookup(b, "Encoding", &eb);
  if (!hasA || !hasB) return hasA == hasB;
  if (ea.type != kPsArray || eb.type != kPsArray) PS_THROW(kPse_typecheck);
  if (ea.length != eb.length) return false;
  if (ea.length == 0 || (ea.value.array == eb.value.array && ea.offset == eb.offset)) return true;
  for (int32_t i = 0; i < ea.length; ++i) {
    PsObject x, y;
    psaget(&ea, i, &x);
    psaget(&eb, i, &y);
    if (!psobjeq(&x, &y)) return false;
  }
  return true;
}

bool SameMatrix(const float a[6], const float b[6]) {
  for (int i = 0; i < 6; ++i)
    if (std::fabs(static_cast<double>(a[i]) - b[i]) > 1e-6) return false;
  return true;
}

void op_makefont(InterpContext* c, const PsObject*) {
  PsObject *f, *m;
  psopget2_(c, kMaskDict, kMaskArray, &f, &m, 1);
  float M[6];
  psar2mtx(m, M);
  PsDict* font = f->value.dict;
  float fm[6];
  if (!MatrixOf(font, "FontMatrix", fm)) PS_THROW(kPse_invalidfont);
  float N[6];
  psconcat(fm, M, N);

  PsObject origin = *f, orig;
  if (Lookup(font, "OrigFont", &orig) && orig.type == kPsDict) origin = orig;
  PsDict* O = origin.value.dict;

  // The chain of fonts derived from the origin, newest first.
  int32_t examined = 0;
  for (PsObject candidate = origin; examined < kMakefontSearchMax;) {
    ++examined;
    float cm[6];
    if (!MatrixOf(candidate.value.dict, "FontMatrix", cm)) PS_THROW(kPse_invalidfont);
    if (SameMatrix(cm, N) && SameEncoding(font, candidate.value.dict)) {
      psopdec_(c, 1);
      *psopat_(c, 0) = candidate;
      return;
    }
    PsObject next;
    if (!Lookup(candidate.value.dict, "@Next", &next) || next.type != kPsDict) break;
    candidate = next;
  }

  PsObject derived;
  {
    AllocMode mode(c, DictIsGlobal(c, font));
    psdcreat_(c, &derived, psdict_length(font) + 6);
  }
  PsDict* D = derived.value.dict;
  psdcopy_(c, D, font);
  if (Generic* baggage = psdgetbaggage(c, font)) {
    GCO_Use(baggage);
    psdsetbaggage(c, D, baggage);
  }
  op_defname(c, D, "OrigFont", &origin);
  if (!psdgetbaggage(c, D))
    if (Generic* baggage = psdgetbaggage(c, O)) {
      GCO_Use(baggage);
      psdsetbaggage(c, D, baggage);
    }
  // Linking never leaves a reference from global VM into local VM.
  PsObject next;
  if (Lookup(O, "@Next", &next) && MayStore(c, D, next)) op_defname(c, D, "@Next", &next);
  if (examined <= kMakefontLinkMax && MayStore(c, O, derived)) op_defname(c, O, "@Next", &derived);

  PsObject array;
  op_mtxarray(c, D, N, &array);
  op_defname(c, D, "FontMatrix", &array);
  float fmu[6];
  if (MatrixOf(font, "FontMatrix_", fmu)) {
    float product[6];
    psconcat(M, fmu, product);
    op_mtxarray(c, D, product, &array);
    op_defname(c, D, "FontMatrix_", &array);
  } else {
    PsObject fmObject;
    Lookup(font, "FontMatrix", &fmObject);
    op_defname(c, D, "OrigMatrix", &fmObject);
  }
  // A fresh array: the operand may be a scratch matrix that scalefont
  // fills again on every call.
  op_mtxarray(c, D, M, &array);
  op_defname(c, D, "ScaleMatrix", &array);

  psopdec_(c, 1);
  *psopat_(c, 0) = derived;
}

void op_setcharwidth(InterpContext* c, const PsObject*) {
  PsObject *wx, *wy;
  psopget2_(c, kMaskNumber, kMaskNumber, &wx, &wy, 1);
  c->font.Type3Width[0] = ps_num(*wx);
  c->font.Type3Width[1] = ps_num(*wy);
  psopdec_(c, 2);
}

// wx wy at `depth`, and depth + 1 operands in all: the others are taken
// unchecked.
void CacheDevice(InterpContext* c, int32_t depth) {
  PsObject *wx, *wy;
  psopget2_(c, kMaskNumber, kMaskNumber, &wx, &wy, depth);
  c->font.Type3Width[0] = ps_num(*wx);
  c->font.Type3Width[1] = ps_num(*wy);
  psopdec_(c, depth + 1);
}

void op_setcachedevice(InterpContext* c, const PsObject*) { CacheDevice(c, 5); }
void op_setcachedevice2(InterpContext* c, const PsObject*) { CacheDevice(c, 9); }

// ----- the font loaders ----------------------------------------------------------------------------

// The kind of a device font by its name.
uint32_t SymbolKind(const char* name, bool dingbats) {
  if (std::strcmp(name, "Symbol") == 0) return kFontSymbol;
  if (dingbats && std::strcmp(name, "ZapfDingbats") == 0) return kFontZapfDingbats;
  return kFontSymbolNone;
}

void op_fontcheck(InterpContext* c, const PsObject*) {
  PsObject* o;
  psopget1_(c, kMaskName | kMaskString, &o, 0);
  char name[kFontNameSize];
  CopyName(o, name);
  bool found = false;
  if (DeviceKnowsFonts(c)) {
    DevFontRequest r{};
    char cleaned[kCleanedNameSize] = {};
    r.subop = kDvFontQuery;
    r.name = name;
    r.charset = static_cast<uint32_t>(op_cjkcharset(nullptr, name, cleaned, 0));
    if (r.charset) r.font_name = cleaned;
    found = dv_send(c, DV_FONT, &r) == 0;
  }
  if (!found) {
    std::string path, alias;
    found = ResolveMap(name, &path, &alias) == MapEntry::kFile;
  }
  *psopat_(c, 0) = ps_boolobj(found);
}

// The Type 42 object of a TrueType file made into the font just defined
// for it by the device-font builder.
bool DefineTrueType(InterpContext* c, const char* name, Type42* t) {
  // The object is the caller's until the font takes it, also when the
  // builder raises.
  struct Hold {
    Type42* t;
    ~Hold() { GCO_Discard(t); }
  } hold{t};
  pspushobj(c, NameObject(c, name));
  const float matrix[6] = {0.001f, 0, 0, 0.001f, 0, 0};
  psfakefont_(c, matrix, 0, SymbolKind(name, false));
  // The builder leaves its procedure on the execution stack: run it now.
  PsObject* top;
  psxget_(c, &top, 0);
  const PsObject proc = *top;
  psxdec_(c, 1);
  psexec_(c, &proc);
  pspushobj(c, NameObject(c, name));
  RunSystem(c, "@fntfind");
  if (!pspopbool(c)) return false;
  PsObject fontObject;
  pspopobj(c, &fontObject);
  PsDict* font = fontObject.value.dict;
  psdict_delete(c, font, "Device");
  PsObject v = ps_intobj(42);
  op_defname(c, font, "FontType", &v);
  hold.t = nullptr;
  psdsetbaggage(c, font, gco::Up<Generic>(t));
  if (PsDict* charStrings = psdict_getdict(font, "CharStrings")) {
    char glyph[256];
    for (int32_t i = 0; i < 256; ++i) {
      if (Type42GlyphName(t, static_cast<uint32_t>(i), glyph, sizeof glyph) != 0 || !glyph[0]) break;
      PsObject key = NameObject(c, glyph), index = ps_intobj(i);
      psdadd_(c, charStrings, &key, &index, 1);
    }
  }
  op_defname(c, font, "OrigFont", &fontObject);
  return true;
}

// The requested name becomes an alias of the font the file defined, in
// the current mode's FontDirectory (a failure there is passed over).
void Alias(InterpContext* c, const char* name, const PsObject& defined) {
  const int32_t height = OSTACK_Size(&c->OperandStack);
  PushMark(c);
  pspushobj(c, NameObject(c, name));
  pspushobj(c, defined);
  rt_TryBlock blk;
  RT_TRY(blk) { RunSystem(c, "fontalias"); }
  RT_CATCH(blk) {}
  const int32_t now = OSTACK_Size(&c->OperandStack);
  if (now > height) psopdec_(c, now - height);
}

void op_fontload(InterpContext* c, const PsObject*) {
  PsObject* o;
  psopget1_(c, kMaskName | kMaskString, &o, 0);
  char name[kFontNameSize];
  CopyName(o, name);
  const FontLoadDepth depth;

  bool claimed = false;
  if (DeviceKnowsFonts(c)) {
    DevFontRequest r{};
    char cleaned[kCleanedNameSize] = {};
    r.subop = kDvFontCheck;
    r.name = name;
    r.symbol_kind = SymbolKind(name, false);
    r.charset = static_cast<uint32_t>(op_cjkcharset(nullptr, name, cleaned, 0));
    if (r.charset) r.font_name = cleaned;
    if (dv_send(c, DV_FONT, &r) == 0) {
      if (!Singular(r.matrix)) {
        // The name stays on the stack for the builder, whose procedure
        // runs when this operator has returned.
        psfakefont_(c, r.matrix, r.font_number, SymbolKind(name, true));
        return;
      }
      // The device said yes without a matrix: it has no such font after
      // all, and the font map or the substitute stands in.
      claimed = true;
    }
  }

  std::string path, alias;
  MapEntry entry = ResolveMap(name, &path, &alias);
  if (entry == MapEntry::kNone && claimed && std::strcmp(name, "Times-Roman") != 0) {
    entry = MapEntry::kAlias;
    alias = "Times-Roman";
  }
  switch (entry) {
    case MapEntry::kFile:
      break;
    case MapEntry::kAlias: {
      // The requested name becomes the font the alias names.
      pspushobj(c, NameObject(c, alias.c_str()));
      RunSystem(c, "findfont");
      RunSystem(c, "definefont");
      psopdec_(c, 1);
      return;
    }
    default:
      PS_THROW(kPse_invalidfont);
  }
  psopdec_(c, 1);
  AllowMapFile(c, path);

  bool postscript = false;
  if (FFs* s = FFS_Open(path.c_str())) {
    uint8_t head[8] = {};
    const int64_t got = FFsRead(s, head, sizeof head);
    GCO_Discard(gco::Up<Generic>(s));
    postscript = (got >= 2 && head[0] == '%' && head[1] == '!') ||
                 (got >= 8 && head[0] == 128 && head[1] == 1 && head[6] == '%' && head[7] == '!');
  }
  // The font's definitions and the alias below go to global VM (and its
  // directory); the alias is made again in the caller's directory after.
  bool callerGlobal = false;
  bool aliased = false;
  PsObject last;
  {
    const GlobalFontLoad global(c);
    callerGlobal = global.CallerWasGlobal();
    bool defined = false;
    if (!postscript)
      if (Type42* t = Type42NewFromFile(path.c_str(), c)) defined = DefineTrueType(c, name, t);
    if (!defined) {
      PushMark(c);
      psdict_delete(c, pssystemdict_(c)->value.dict, "@fnt_deffed");
      PsObject file;
      PSSTR_NewAlloc(c, path.data(), static_cast<int64_t>(path.size()), &file);
      pspushobj(c, file);
      RunSystem(c, "run");
      ExecExecuteOp(c->Exec, kOpCleartomark);
    }

    // The name the file defined, when it is another: the requested name
    // becomes an alias of it (a failure there is passed over).
    RunSystem(c, "@fnt_lastdef");
    char definedName[kFontNameSize];
    pspopobj(c, &last);
    if (last.type == kPsName || last.type == kPsString)
      CopyName(&last, definedName);
    else
      std::strcpy(definedName, "Unknown");
    aliased = std::strcmp(definedName, "Unknown") != 0 && std::strcmp(definedName, name) != 0;
    if (aliased) Alias(c, name, last);
  }
  if (aliased && !callerGlobal) Alias(c, name, last);

  pspushobj(c, NameObject(c, name));
  RunSystem(c, "@fntfind");
  if (pspopbool(c)) {
    PsObject font;
    pspopobj(c, &font);
    if (font.type == kPsDict && !psdgetbaggage(c, font.value.dict))
      if (Type42* t = Type42NewFromFile(path.c_str(), c))
        psdsetbaggage(c, font.value.dict, gco::Up<Generic>(t));
  }
}

// The CIDSystemInfo of a composite font, or of its only descendant.
PsDict* SystemInfo(PsDict* font) {
  if (PsDict* info = psdict_getdict(font, "CIDSystemInfo")) return info;
  PsObject v;
  if (Lookup(font, "FDepVector", &v) && v.type == kPsArray && v.length == 1) {
    PsObject d;
    psaget(&v, 0, &d);
    if (d.type == kPsDict) return psdict_getdict(d.value.dict, "CIDSystemInfo");
  }
  return nullptr;
}

void CopyField(PsDict* dict, const char* key, char* out, int32_t size) {
  out[0] = 0;
  PsObject v;
  if (!dict || !Lookup(dict, key, &v)) return;
  if (v.type == kPsString)
    PSSTR_Getz(&v, out, size);
  else if (v.type == kPsName)
    rt_strcpyz(out, size, std::string(v.value.name, v.length).c_str());
}

// A new array of the dictionary's VM holding a copy of the array's elements.
PsObject CopyArrayFor(InterpContext* c, PsDict* dict, const PsObject& from) {
  PsObject to;
  {
    AllocMode mode(c, DictIsGlobal(c, dict));
    psacreat_(c, &to, 0, from.length);
  }
  for (int32_t i = 0; i < from.length; ++i) {
    PsObject e;
    psaget(&from, i, &e);
    psaput_(c, &to, i, &e);
  }
  return to;
}

// efontcheck and efontload: key font -> bool, key font -> font.
void EFont(InterpContext* c, bool load) {
  PsObject *k, *f;
  psopget2_(c, kMaskAny, kMaskDict, &k, &f, 1);
  const PsObject key = *k, fontObject = *f;
  PsDict* font = fontObject.value.dict;
  const uint8_t flags = c->DevCaps.font_flags;
  // A refusal: efontcheck answers false; efontload hands the font back as
  // it is (findfont runs it after efontcheck said yes, and a device that
  // then refuses must not turn the font into a boolean).
  auto refuse = [&] {
    psopdec_(c, 1);
    *psopat_(c, 0) = load ? fontObject : ps_boolobj(false);
  };
  if ((flags & (kDevFontOwn | kDevFontReencoded)) != (kDevFontOwn | kDevFontReencoded)) return refuse();

  char name[kFontNameSize];
  if (key.type == kPsName || key.type == kPsString)
    CopyName(&key, name);
  else
    rt_snprintf(name, sizeof name, "F%d", key.value.i);
  char cmapName[kFontNameSize] = {};
  const bool composite = psdict_getint(font, "FontType", -1) == 0;
  if (composite) CopyField(psdict_getdict(font, "CMap"), "CMapName", cmapName, sizeof cmapName);
  std::string fullName = name;
  if (cmapName[0]) fullName += std::string("-") + cmapName;
  if (fullName.size() >= kCleanedNameSize) fullName.resize(kCleanedNameSize - 1);

  DevFontRequest r{};
  r.subop = load ? kDvFontCheck : kDvFontQuery;
  r.name = fullName.c_str();
  const char* names[256] = {};
  if (psftgetenc(c, &fontObject, names, nullptr, 256) > 0) r.glyph_names = const_cast<char**>(names);
  r.symbol_kind = kFontSymbolNone;
  r.font_dict = font;
  char cleaned[kCleanedNameSize] = {};
  int32_t charset = cmapName[0] ? op_cjkcharset(cmapName, fullName.c_str(), nullptr, 0)
                                : op_cjkcharset(nullptr, fullName.c_str(), cleaned, 0);
  if (charset) {
    if (!cmapName[0]) r.font_name = cleaned;
  } else {
    if (std::strcmp(cmapName, "Identity-H") == 0 || std::strcmp(cmapName, "Identity-V") == 0) {
      PsDict* info = SystemInfo(font);
      char registry[64], ordering[64];
      CopyField(info, "Registry", registry, sizeof registry);
      CopyField(info, "Ordering", ordering, sizeof ordering);
      const int32_t supplement = info ? psdict_getint(info, "Supplement", 0) : 0;
      charset = FontInfoCharSetOfCollection(registry, ordering, supplement,
                                            std::strcmp(cmapName, "Identity-V") == 0);
      if (!charset) charset = kCharSet_Identity;
    }
    if (!charset && composite) charset = kCharSet_Identity;
  }
  r.charset = static_cast<uint32_t>(charset);
  if (dv_send(c, DV_FONT, &r) != 0) return refuse();
  if (load && Singular(r.matrix)) return refuse();

  if (!load) {
    psopdec_(c, 1);
    *psopat_(c, 0) = ps_boolobj(true);
    return;
  }
  PsObject m;
  if ((Lookup(font, "OrigMatrix", &m) || Lookup(font, "FontMatrix", &m)) && m.type == kPsArray) {
    const PsObject copy = CopyArrayFor(c, font, m);
    op_defname(c, font, "EFontMatrix", &copy);
  }
  PsObject array;
  op_mtxarray(c, font, r.matrix, &array);
  op_defname(c, font, "FontMatrix_", &array);
  PsObject v = ps_boolobj(true);
  op_defname(c, font, "Embed", &v);
  v = ps_intobj(r.font_number);
  op_defname(c, font, "UniqID", &v);
  op_mtxarray(c, font, r.matrix, &array);
  op_defname(c, font, "OrigMatrix", &array);
  if (charset) {
    v = ps_intobj(charset);
    op_defname(c, font, ".dbcs", &v);
  }
  psopdec_(c, 1);
  *psopat_(c, 0) = fontObject;
}

void op_efontcheck(InterpContext* c, const PsObject*) { EFont(c, false); }
void op_efontload(InterpContext* c, const PsObject*) { EFont(c, true); }

double Angle(double x, double y) {
  if (std::fabs(x) < 1e-6 && std::fabs(y) < 1e-6) return 0;
  return std::atan2(y, x);
}

double Length(double x, double y) {
  if (std::fabs(x) < 1e-6 && std::fabs(y) < 1e-6) return 1e-6;
  return std::sqrt(x * x + y * y);
}

}  // namespace

// ----- support routines ---------------------------------------------------------------------------

void op_defname(InterpContext* context, PsDict* dict, const char* text, const PsObject* value) {
  PsObject key = NameObject(context, text);
  psdadd_(context, dict, &key, value, 1);
}

void op_mtxarray(InterpContext* context, PsDict* dict, const float matrix[6], PsObject* out) {
  {
    AllocMode mode(context, DictIsGlobal(context, dict));
    psacreat_(context, out, 0, 6);
  }
  for (int i = 0; i < 6; ++i) {
    PsObject r;
    ps_real(&r, matrix[i]);
    psaput_(context, out, i, &r);
  }
}

int32_t op_cjkcharset(const char* cmapName, const char* fontName, char* cleaned, int32_t flag) {
  int32_t charset = 0;
  CharMap* map = nullptr;
  if (cmapName && *cmapName) {
    map = FontInfoCMapInfo(cmapName, &charset, nullptr);
  } else {
    char buffer[kCleanedNameSize] = {};
    map = FontInfoCMapForFont(fontName ? fontName : "", buffer, sizeof buffer, &charset, flag ? 0 : 1,
                              nullptr);
    if (cleaned) rt_strcpyz(cleaned, kCleanedNameSize, buffer);
  }
  GCO_Discard(gco::Up<Generic>(map));
  return charset;
}

extern "C" void ps_ftinfo(const float m[6], double* width, double* height, double* angle) {
  const double xx = m[0], xy = m[1], yx = m[2], yy = m[3];
  if (width) *width = Length(xx, xy);
  if (height) *height = Length(yx, yy);
  if (angle) *angle = Angle(xx, xy);
}

extern "C" void ps_ftskew(const float m[6], double* skew) {
  if (skew) *skew = Angle(m[2], m[3]) - Angle(m[0], m[1]);
}

extern "C" void ps_ftmap(const uint32_t table[256], uint8_t* bytes, int32_t count) {
  if (!table || !bytes) return;
  for (int32_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(table[bytes[i]] & 0xFF);
}

extern "C" void ps_ftcodemap(const char* const* source, const char* const* target, uint32_t table[256]) {
  if (!table) return;
  for (uint32_t code = 0; code < 256; ++code) {
    if (!source) {
      table[code] = code;
      continue;
    }
    const char* name = source[code];
    uint32_t to = 32;
    if (!name || name[0] == '.' || !name[0]) {
      to = 32;
    } else if (!std::strcmp(name, "quotedblleft") || !std::strcmp(name, "quotedblright")) {
      to = 34;
    } else if (!std::strcmp(name, "quotesingle")) {
      to = 39;
    } else if (!std::strcmp(name, "minus") || !std::strcmp(name, "bullet")) {
      to = 45;
    } else if (!std::strcmp(name, "ring")) {
      to = 176;
    } else if (target) {
      for (uint32_t t = 0; t < 256; ++t) {
        const char* candidate = target[t];
        if (candidate && candidate[0] && candidate[0] != '.' && !std::strcmp(candidate, name)) {
          to = t;
          break;
        }
      }
    }
    table[code] = to;
  }
}

// ----- registration ------------------------------------------------------------------------------

extern "C" void OpTextRegister(InterpContext* context) {
  InterpContext* const c = context;
  psregister_(c, 10, "ashow", op_ashow);
  psregister_(c, 12, "awidthshow", op_awidthshow);
  psregister_(c, 17, "charpath", op_charpath);
  psregister_(c, 32, "currentfont", op_currentfont);
  psregister_(c, 67, "findfont", nullptr);
  psregister_(c, 103, "makefont", op_makefont);
  psregister_(c, 140, "scalefont", nullptr);
  psregister_(c, 142, "selectfont", nullptr);
  psregister_(c, 144, "setcachedevice", op_setcachedevice);
  psregister_(c, 145, "setcachedevice2", op_setcachedevice2);
  psregister_(c, 146, "setcharwidth", op_setcharwidth);
  psregister_(c, 149, "setfont", op_setfont);
  psregister_(c, 160, "show", op_show);
  psregister_(c, 166, "stringwidth", op_stringwidth);
  psregister_(c, 187, "widthshow", op_widthshow);
  psregister_(c, 194, "xshow", op_xshow);
  psregister_(c, 195, "xyshow", op_xyshow);
  psregister_(c, 196, "yshow", op_yshow);
  psregister_(c, 197, "FontDirectory", nullptr);
  psregister_(c, 198, "SharedFontDirectory", nullptr);
  psregister_(c, 258, "ISOLatin1Encoding", nullptr);
  psregister_(c, 259, "StandardEncoding", nullptr);
  psregister_(c, 273, "cshow", op_cshow);
  psregister_(c, 290, "definefont", nullptr);
  psregister_(c, 314, "kshow", op_kshow);
  psregister_(c, 333, "rootfont", nullptr);
  psregister_(c, 362, "undefinefont", nullptr);
  psregister_(c, 438, "findencoding", nullptr);
  psregister_(c, 440, "glyphshow", op_glyphshow);
  psregister_(c, 455, "GlobalFontDirectory", nullptr);
  psregister_(c, 507, "fontcheck", op_fontcheck);
  psregister_(c, 508, "efontcheck", op_efontcheck);
  psregister_(c, 509, "fontload", op_fontload);
  psregister_(c, 510, "efontload", op_efontload);
  psregister_(c, 536, "charpathstroke", op_charpathstroke);
}
