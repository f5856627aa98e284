// Composite fonts and the CMap compiler (see pstype0.h and pstext.h).
//
// A shown string is first cut into segments by the selection machine,
// level by level down the hierarchy of composite fonts; no PostScript runs
// while it does. The segments are then shown in runs of one descendant:
// each run inside gsave, in the descendant scaled by the composite font's
// matrix, through a callback (a show core called with the negated code
// count, which tells it that the codes are already selected).
//
// Faults of the input met here end in an orderly way: a hierarchy deeper
// than kType0MaxDepth (a font that holds itself included) is an invalid
// font; a code cut off by the end of the string ends the walk, without
// reading past the string; a code wider than 16 bits selects code 0; a
// CodeMap is checked against its real size before any word of it is read,
// and a `.usesmap` chain is followed at most kCodeMapMaxUses CMaps deep.
#include "fonts/pstype0.h"

#include <cstring>
#include <vector>

#include "fonts/charmap.h"
#include "fonts/cjkinfo.h"
#include "geometry/pth.h"
#include "interp/exec.h"
#include "interp/gstate.h"
#include "interp/htable.h"
#include "interp/ostack.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#include "interp/psmatrix.h"
#include "interp/psnative.h"
#include "interp/psstr.h"
#include "interp/psvm.h"
#include "runtime/rt.h"

namespace {

// Operators the walk and the compiler run by number (so that a document
// redefining their names does not change what happens here).
constexpr int32_t kOpMakefont = 103;
constexpr int32_t kOpSetfont = 149;

// EscChar when the root font has none.
constexpr int32_t kDefaultEscape = 255;

[[noreturn]] void InvalidFont() { PS_THROW(kPse_invalidfont); }

bool Find(PsDict* dict, const char* key, PsObject* out) {
  return dict && ps_dictfind(dict, key, out) == 0;
}

// An integer entry that a map type needs; missing or not an integer is an
// invalid font.
int32_t NeedInt(PsDict* dict, const char* key) {
  PsObject o;
  if (!Find(dict, key, &o) || o.type != kPsInteger) InvalidFont();
  return o.value.i;
}

const PsObject* NeedArray(PsDict* dict, const char* key, int32_t* n) {
  PsObject o;
  if (!Find(dict, key, &o) || o.type != kPsArray) InvalidFont();
  *n = o.length;
  return o.value.array;
}

// The big-endian value of n bytes (n at most 4).
uint32_t BigEndian(const uint8_t* p, int32_t n) {
  uint32_t v = 0;
  for (int32_t i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

const float kIdentity[6] = {1, 0, 0, 1, 0, 0};

bool IsIdentity4(const float m[6]) {
  return m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1;
}

}  // namespace

// ----- CodeMap -----------------------------------------------------------------------------------

uint32_t t0_codemapword(const CodeMapView& view, uint32_t offset) {
  RT_ASSERT(offset % 4 == 0 && int64_t{offset} + 4 <= int64_t{view.size});
  const uint8_t* p = view.bytes ? view.bytes + offset
                               : PSSTR_Ptr(&view.chunks[offset / kCodeMapChunk]) +
                                     offset % kCodeMapChunk;
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

bool t0_codemapview(const PsObject* map, CodeMapView* view) {
  static const uint32_t kEntryBytes[3] = {kCodeMapSpaceBytes, kCodeMapMappingBytes,
                                          kCodeMapNotdefBytes};
  *view = CodeMapView{};
  int64_t real = 0;
  if (map->type == kPsString) {
    view->bytes = PSSTR_Ptr(map);
    view->chunkCount = 1;
    real = map->length;
  } else if (map->type == kPsArray) {
    const int32_t n = map->length;
    if (n < 1) return false;
    const PsObject* e = map->value.array;
    for (int32_t i = 0; i < n; ++i) {
      if (e[i].type != kPsString) return false;
      if (i < n - 1 ? e[i].length != kCodeMapChunk
                    : e[i].length < 1 || e[i].length > kCodeMapChunk)
        return false;
    }
    view->chunks = e;
    view->chunkCount = n;
    real = int64_t{n - 1} * kCodeMapChunk + e[n - 1].length;
  } else {
    return false;
  }
  if (real < kCodeMapHeaderBytes + 3 * kCodeMapDirectoryBytes) return false;
  // Read the header with the real size as the bound, then narrow it.
  view->size = static_cast<uint32_t>(real);
  uint32_t h[5];
  for (int32_t i = 0; i < 5; ++i) h[i] = t0_codemapword(*view, 4 * i);
  if (h[0] != kCodeMapHeaderBytes || h[4] > real) return false;
  for (int32_t i = 0; i < 4; ++i) {
    if (h[i] > h[i + 1]) return false;
    if (i < 3 && h[i + 1] % 4 != 0) return false;
  }
  view->size = h[4];
  for (int32_t s = 0; s < 3; ++s) {
    const uint32_t start = h[s], limit = h[s + 1];
    if (limit - start < kCodeMapDirectoryBytes) return false;
    uint32_t* d = view->directory[s];
    for (int32_t j = 0; j < 5; ++j) d[j] = t0_codemapword(*view, start + 4 * j);
    if (d[0] != start + kCodeMapDirectoryBytes || d[4] > limit) return false;
    for (int32_t j = 0; j < 4; ++j)
      if (d[j] > d[j + 1] || (d[j + 1] - d[j]) % kEntryBytes[s] != 0) return false;
  }
  std::memcpy(view->sections, h, sizeof view->sections);
  return true;
}

namespace {

// The lookup in one map (no `.usesmap`).
bool LookupOne(const CodeMapView& v, const uint8_t* bytes, int32_t n, int32_t* length,
               CodeMapEntry* entry) {
  const int32_t avail = n < 4 ? n : 4;
  int32_t L = 0;
  uint32_t value = 0;
  for (int32_t len = 1; len <= avail && L == 0; ++len) {
    value = BigEndian(bytes, len);
    const uint32_t* d = v.directory[kCodeMapSpaces];
    for (uint32_t off = d[len - 1]; off < d[len]; off += kCodeMapSpaceBytes) {
      if (t0_codemapword(v, off) <= value && value <= t0_codemapword(v, off + 4)) {
        L = len;
        break;
      }
    }
  }
  if (L == 0) return false;
  const uint32_t* d = v.directory[kCodeMapMappings];
  for (uint32_t off = d[L - 1]; off < d[L]; off += kCodeMapMappingBytes) {
    const uint32_t low = t0_codemapword(v, off), high = t0_codemapword(v, off + 4);
    if (low <= value && value <= high) {
      *entry = {low, high, t0_codemapword(v, off + 8), t0_codemapword(v, off + 12),
                t0_codemapword(v, off + 16)};
      *length = L;
      return true;
    }
  }
  return false;
}

}  // namespace

bool t0_cmapcode(InterpContext*, PsDict* cmap, const CodeMapView& view, const uint8_t* bytes,
                 int32_t n, int32_t* length, CodeMapEntry* entry) {
  const CodeMapView* current = &view;
  CodeMapView used;
  PsDict* dict = cmap;
  for (int32_t maps = 1;; ++maps) {
    if (LookupOne(*current, bytes, n, length, entry)) return true;
    PsObject next;
    if (!Find(dict, ".usesmap", &next)) return false;
    if (maps >= kCodeMapMaxUses || next.type != kPsDict) InvalidFont();
    dict = next.value.dict;
    PsObject map;
    if (!Find(dict, "CodeMap", &map) || !t0_codemapview(&map, &used)) InvalidFont();
    current = &used;
  }
}

// ----- segments ----------------------------------------------------------------------------------

Type0Segments::~Type0Segments() { Release(); }

void Type0Segments::Release() {
  if (codes != localCodes) rt_free(codes);
  if (fonts != localFonts) rt_free(fonts);
  if (matrices != localMatrices) rt_free(matrices);
}

void Type0Segments::Reserve(int64_t n) {
  if (n <= capacity) return;
  if (n > kType0MaxSegments) PS_THROW(kPse_limitcheck);
  int64_t grown = int64_t{capacity} * 2;
  if (grown < n) grown = n;
  if (grown > kType0MaxSegments) grown = kType0MaxSegments;
  auto* c = static_cast<uint16_t*>(rt_allocX(grown, sizeof(uint16_t)));
  auto* f = static_cast<PsObject*>(rt_allocX(grown, sizeof(PsObject)));
  auto* m = static_cast<float(*)[6]>(rt_allocX(grown, sizeof(float[6])));
  if (count > 0) {
    std::memcpy(c, codes, sizeof(uint16_t) * count);
    std::memcpy(f, fonts, sizeof(PsObject) * count);
    std::memcpy(m, matrices, sizeof(float[6]) * count);
  }
  Release();
  codes = c;
  fonts = f;
  matrices = m;
  capacity = static_cast<int32_t>(grown);
}

void t0_addsegment(Type0Segments* segments, const Type0Level*, const PsObject* font,
                   const float* matrix, uint32_t code) {
  segments->Reserve(int64_t{segments->count} + 1);
  const int32_t i = segments->count++;
  segments->codes[i] = static_cast<uint16_t>(code);
  segments->fonts[i] = *font;
  std::memcpy(segments->matrices[i], matrix ? matrix : kIdentity, sizeof(float[6]));
}

// ----- selection ---------------------------------------------------------------------------------

namespace {

// Reads what the level's map type needs from its font dictionary.
void ReadLevel(Type0Level* level) {
  PsDict* font = level->font;
  level->mapType = NeedInt(font, "FMapType");
  level->encoding = NeedArray(font, "Encoding", &level->encodingLength);
  level->descendants = NeedArray(font, "FDepVector", &level->descendantCount);
  PsObject o;
  if (level->parent) {
    level->escape = level->parent->escape;
  } else {
    level->escape = Find(font, "EscChar", &o) && o.type == kPsInteger ? o.value.i : kDefaultEscape;
  }
  switch (level->mapType) {
    case 3:
    case 7:
      NeedInt(font, "EscChar");
      break;
    case 6: {
      if (!Find(font, "SubsVector", &o)) InvalidFont();
      if (o.type == kPsString) {
        level->subsVector = PSSTR_Ptr(&o);
      } else if (o.type == kPsName) {
        level->subsVector = reinterpret_cast<const uint8_t*>(o.value.name);
      } else {
        InvalidFont();
      }
      level->subsLength = o.length;
      // The first byte is the code width less one: 1 to 4 bytes.
      if (level->subsLength < 1 || level->subsVector[0] > 3) InvalidFont();
      break;
    }
    case 8:
      level->shiftOut = NeedInt(font, "ShiftOut");
      level->shiftIn = NeedInt(font, "ShiftIn");
      break;
    case 9: {
      if (!Find(font, "CMap", &o) || o.type != kPsDict) InvalidFont();
      level->cmap = o.value.dict;
      PsObject map;
      if (!Find(level->cmap, "CodeMap", &map) || !t0_codemapview(&map, &level->codeMap))
        InvalidFont();
      break;
    }
    default:
      break;
  }
}

// A code that does not fit 16 bits names no glyph: it selects code 0.
uint32_t Narrow(int64_t c) { return c >= 0 && c <= 0xFFFF ? static_cast<uint32_t>(c) : 0; }

bool IsComposite(PsDict* font) {
  PsObject t;
  return Find(font, "FontType", &t) && t.type == kPsInteger && t.value.i == 0;
}

}  // namespace

// Selecting codes at one level. The current font number f and code c
// persist across the loop (the escape and shift types are modal). Every
// further byte is read only while one is left: a code cut off by the end
// of the string ends the walk there.
const uint8_t* t0_selectfont(InterpContext* context, const Type0Level* parent,
                             const PsObject* font, int32_t code, bool codeGiven,
                             const uint8_t* position, const uint8_t* end,
                             Type0Segments* segments) {
  if (font->type != kPsDict) InvalidFont();
  Type0Level level{};
  level.parent = parent;
  level.depth = parent ? parent->depth + 1 : 0;
  if (level.depth > kType0MaxDepth) InvalidFont();
  level.font = font->value.dict;
  ReadLevel(&level);

  int64_t f = 0;
  uint32_t c = 0;
  bool first = true;
  const uint8_t* p = position;
  while (p < end || (codeGiven && first)) {
    int32_t b;
    if (codeGiven && first) {
      b = code;
    } else {
      b = *p;
      if (parent) {
        // A nested level hands the bytes that switch its parent back.
        const int32_t t = parent->mapType;
        if (t == 3 || t == 7) {
          if (b == parent->escape) return p;
        } else if (t == 8) {
          if (b == parent->shiftIn || b == parent->shiftOut) return p;
        } else {
          return p;  // one code per parent code under a non-modal parent
        }
      }
      ++p;
    }
    first = false;
    const float* matrix = nullptr;
    float cmapMatrix[6];
    switch (level.mapType) {
      case 2:  // 8/8
        if (p >= end) return end;
        f = b;
        c = *p++;
        break;
      case 3:  // escape
      case 7:  // double escape: escape, escape, n selects font n + 256
        if (b != level.escape) {
          c = Narrow(b);
          break;
        }
        if (p >= end) return end;
        if (level.mapType == 7 && *p == level.escape) {
          if (end - p < 3) return end;
          f = p[1] + 256;
          c = p[2];
          p += 3;
        } else {
          if (end - p < 2) return end;
          f = p[0];
          c = p[1];
          p += 2;
        }
        break;
      case 4:  // 1/7
        c = static_cast<uint32_t>(b & 0x7F);
        f = b >> 7;
        break;
      case 5: {  // 9/7
        if (p >= end) return end;
        const int32_t next = *p++;
        c = static_cast<uint32_t>(next & 0x7F);
        f = int64_t{b} * 2 + (next >> 7);
        break;
      }
      case 6: {  // SubsVector
        const int32_t k = level.subsVector[0];
        if (end - p < k) return end;
        uint64_t value = static_cast<uint32_t>(b);
        for (int32_t i = 0; i < k; ++i) value = value << 8 | *p++;
        const int32_t width = k + 1;
        const int32_t ranges = (level.subsLength - 1) / width;
        uint64_t total = 0;
        f = ranges;
        for (int32_t r = 0; r < ranges; ++r) {
          const uint64_t size = BigEndian(level.subsVector + 1 + r * width, width);
          if (value < total + size) {
            f = r;
            break;
          }
          total += size;
        }
        c = Narrow(static_cast<int64_t>(value - total));
        break;
      }
      case 8:  // shift
        if (b == level.shiftIn || b == level.shiftOut) {
          if (p >= end) return end;
          f = b == level.shiftIn ? 0 : 1;
          c = *p++;
        } else {
          c = Narrow(b);
        }
        break;
      case 9: {  // CMap
        // The code starts at the byte just consumed (or, for a code given
        // by the parent, at the last byte the parent consumed).
        const uint8_t* start = p - 1;
        const int64_t left = end - start;
        int32_t length = 0;
        CodeMapEntry e;
        if (t0_cmapcode(context, level.cmap, level.codeMap, start,
                        static_cast<int32_t>(left < 4 ? left : 4), &length, &e)) {
          // Names as destinations cannot be shown from here.
          if (e.names != 0) InvalidFont();
          const uint32_t value = BigEndian(start, length);
          c = Narrow(int64_t{value} - int64_t{e.low} + int64_t{e.destination});
          f = e.font;
          PsObject matrices, m;
          if (Find(level.cmap, ".matrix", &matrices) && matrices.type == kPsDict && e.font <= INT32_MAX) {
            const PsObject key = ps_intobj(static_cast<int32_t>(e.font));
            if (psdsrch(matrices.value.dict, &key, &m) == 0) {
              psar2mtx(&m, cmapMatrix);
              matrix = cmapMatrix;
            }
          }
          p = start + length;
        } else {
          // A code in no range takes two bytes and shows CID 1 of font 0;
          // fewer than two left is a cut-off code.
          if (left < 2) return end;
          f = 0;
          c = 1;
          p = start + 2;
        }
        break;
      }
      default:
        break;
    }
    if (f < 0 || f >= level.encodingLength) InvalidFont();
    const PsObject& index = level.encoding[f];
    if (index.type != kPsInteger || index.value.i < 0 || index.value.i >= level.descendantCount)
      InvalidFont();
    const PsObject* descendant = &level.descendants[index.value.i];
    if (descendant->type != kPsDict) InvalidFont();
    if (IsComposite(descendant->value.dict)) {
      p = t0_selectfont(context, &level, descendant, static_cast<int32_t>(c), true, p, end,
                        segments);
    } else {
      t0_addsegment(segments, &level, descendant, matrix, c);
    }
  }
  return p;
}

// ----- character set -----------------------------------------------------------------------------

int32_t t0_fontinfo(InterpContext*, PsDict* font, const char* key) {
  PsObject cmap, name;
  if (!Find(font, "CMap", &cmap)) return 0;
  if (cmap.type == kPsDict) {
    if (!Find(cmap.value.dict, key, &name)) return 0;
    if (name.type != kPsName) PS_THROW(kPse_typecheck);
  } else if (cmap.type == kPsName) {
    name = cmap;
  } else {
    PS_THROW(kPse_typecheck);
  }
  // The CMap name stands as the suffix of a font name.
  char text[kPsNameMax + 2];
  const int32_t n = name.length < kPsNameMax ? name.length : kPsNameMax;
  text[0] = '-';
  std::memcpy(text + 1, name.value.name, static_cast<size_t>(n));
  text[n + 1] = 0;
  int32_t charSet = 0;
  CharMap* map = FontInfoCMapForFont(text, nullptr, 0, &charSet, 0, nullptr);
  GCO_Discard(map);
  return charSet;
}

// ----- the walk ----------------------------------------------------------------------------------

namespace {

// The composite font's character set, computed once and kept in it.
int32_t CompositeCharSet(InterpContext* context, PsDict* font) {
  PsObject known;
  if (Find(font, ".dbcs", &known) && known.type == kPsInteger) return known.value.i;
  int32_t charSet = t0_fontinfo(context, font, "CMapName");
  if (charSet == 0) charSet = t0_fontinfo(context, font, ".usesname");
  const PsObject value = ps_intobj(charSet);
  psdict_put(context, font, ".dbcs", &value);
  return charSet;
}

// Stores the composite font as systemdict's rootfont, with the
// local-into-global check suspended (and in force again whatever happens).
void SetRootFont(InterpContext* context, const PsObject& composite) {
  struct Access {
    InterpContext* c;
    int32_t saved;
    ~Access() { c->LimitAccess = saved; }
  } access{context, context->LimitAccess};
  Exec* e = context->Exec;
  pspushbool(context, false);
  ExecExecuteOp(e, kOpLimitaccess);
  pspushobj(context, *pssystemdict_(context));
  PsObject key;
  psnamobj_(context, &key, "rootfont", 8);
  pspushobj(context, key);
  pspushobj(context, composite);
  ExecExecuteOp(e, kOpPut);
  pspushbool(context, true);
  ExecExecuteOp(e, kOpLimitaccess);
}

struct Walk {
  InterpContext* context;
  PsObject composite;
  Type0RunFn callback;
  void* data;
  int32_t saveLevel;  // the save level the walk started at
  PsObject product;   // the six-element array for run matrices, made on first use
  bool productMade = false;

  void Run(const Type0Segments& s, int32_t first, int32_t count) {
    Exec* e = context->Exec;
    ExecExecuteOp(e, kOpGsave);
    pspushobj(context, s.fonts[first]);
    const float* m = s.matrices[first];

    const PsObject dbcs = ps_intobj(CompositeCharSet(context, composite.value.dict));
    psdict_put(context, s.fonts[first].value.dict, ".dbcs", &dbcs);

    PsObject fm;
    if (!Find(composite.value.dict, "FontMatrix", &fm)) InvalidFont();
    if (IsIdentity4(m)) {
      pspushobj(context, fm);
    } else {
      float base[6], out[6];
      psar2mtx(&fm, base);
      psconcat(m, base, out);
      if (!productMade) {
        psacreat_(context, &product, 0, 6);
        productMade = true;
      }
      psmtx2ar_(context, out, &product);
      pspushobj(context, product);
    }
    ExecExecuteOp(e, kOpMakefont);
    ExecExecuteOp(e, kOpSetfont);
    SetRootFont(context, composite);

    callback(data, context, s.codes + first, count);
    // A procedure of the run (kshow, cshow) that restored a save made
    // before the show has freed what the remaining runs would use (the
    // fonts, perhaps the composite font itself): the walk cannot go on.
    if (pssavedepth(context) < saveLevel) PS_THROW(kPse_invalidrestore);

    // Keep the path (and the current point the run advanced) across the
    // grestore.
    Pth* path = context->GState->path;
    if (!path || PthCount(path) == 0) {
      ExecExecuteOp(e, kOpGrestore);
      return;
    }
    GCO_Use(path);
    GcoRef<Pth> kept(path);
    ExecExecuteOp(e, kOpGrestore);
    Pth* restored = context->GState->path;
    if (restored && restored != path) PthSwap(restored, path);
  }
};

}  // namespace

void t0_walk(InterpContext* context, const uint8_t* bytes, int32_t length, Type0RunFn callback,
             void* data) {
  GStateRecord* gs = context->GState;
  const int32_t saveLevel = pssavedepth(context);
  Walk walk{context, gs->font, callback, data, saveLevel, {}};
  const int32_t kind = gs->font_kind;
  float fontMatrix[6];
  std::memcpy(fontMatrix, gs->text.font_matrix, sizeof fontMatrix);
  const int32_t gsaveDepth = psgsavedepth(context);

  Type0Segments segments;
  segments.Reserve(length);
  t0_selectfont(context, nullptr, &walk.composite, 0, false, bytes, bytes + length, &segments);

  auto putBack = [&] {
    GStateRecord* r = context->GState;
    r->font_kind = kind;
    r->font = walk.composite;
    std::memcpy(r->text.font_matrix, fontMatrix, sizeof fontMatrix);
  };
  rt_TryBlock blk;
  RT_TRY(blk) {
    for (int32_t i = 0; i < segments.count;) {
      int32_t j = i + 1;
      while (j < segments.count && segments.fonts[j].value.dict == segments.fonts[i].value.dict)
        ++j;
      walk.Run(segments, i, j - i);
      i = j;
    }
  }
  RT_CATCH(blk) {
    // Leave the graphics state as the walk found it: the gsave levels of
    // the run it was in are popped (unless the error came from a restore
    // that changed the save level underneath).
    if (pssavedepth(context) == saveLevel) {
      while (psgsavedepth(context) > gsaveDepth) psgrestor_(context);
      putBack();
    }
    rt_RethrowException(&blk.code);
  }
  putBack();
}

// ----- the entry points of the show cores --------------------------------------------------------

namespace {

struct ShowArgs {
  uint32_t spacing, spacingCode;
  double ax, ay, cx, cy;
};

struct XYShowArgs {
  const float* xs;
  const float* ys;
};

struct WidthArgs {
  float wx = 0, wy = 0;
};

}  // namespace

int32_t t0txlen_(InterpContext* context, const uint8_t* bytes, int32_t length) {
  // The count needs only the selection: no run is shown.
  Type0Segments segments;
  segments.Reserve(length);
  t0_selectfont(context, nullptr, &context->GState->font, 0, false, bytes, bytes + length,
                &segments);
  return segments.count;
}

void t0show_(InterpContext* context, uint32_t spacing, uint32_t spacingCode,
             const uint8_t* bytes, int32_t length, double ax, double ay, double cx, double cy) {
  ShowArgs a{spacing, spacingCode, ax, ay, cx, cy};
  t0_walk(context, bytes, length,
          [](void* d, InterpContext* c, const uint16_t* codes, int32_t n) {
            const auto* s = static_cast<const ShowArgs*>(d);
            psshow_(c, s->spacing, s->spacingCode, codes, -n, s->ax, s->ay, s->cx, s->cy);
          },
          &a);
}

void t0kshow_(InterpContext* context, const PsObject* procedure, const uint8_t* bytes,
              int32_t length) {
  t0_walk(context, bytes, length,
          [](void* d, InterpContext* c, const uint16_t* codes, int32_t n) {
            pskshow_(c, static_cast<const PsObject*>(d), codes, -n);
          },
          const_cast<PsObject*>(procedure));
}

void t0cshow_(InterpContext* context, const PsObject* procedure, const uint8_t* bytes,
              int32_t length) {
  t0_walk(context, bytes, length,
          [](void* d, InterpContext* c, const uint16_t* codes, int32_t n) {
            pscshow_(c, static_cast<const PsObject*>(d), codes, -n);
          },
          const_cast<PsObject*>(procedure));
}

void t0xyshow_(InterpContext* context, const float* xs, const float* ys, const uint8_t* bytes,
               int32_t length) {
  XYShowArgs a{xs, ys};
  t0_walk(context, bytes, length,
          [](void* d, InterpContext* c, const uint16_t* codes, int32_t n) {
            auto* s = static_cast<XYShowArgs*>(d);
            psxyshow_(c, s->xs, s->ys, codes, -n);
            if (s->xs) s->xs += n;
            if (s->ys) s->ys += n;
          },
          &a);
}

void t0charpath_(InterpContext* context, uint32_t stroke, const uint8_t* bytes, int32_t length) {
  t0_walk(context, bytes, length,
          [](void* d, InterpContext* c, const uint16_t* codes, int32_t n) {
            pscharpath_(c, *static_cast<const uint32_t*>(d), codes, -n);
          },
          &stroke);
}

void t0stringwidth_(InterpContext* context, uint32_t, const uint8_t* bytes, int32_t length,
                    float* wx, float* wy) {
  WidthArgs a;
  t0_walk(context, bytes, length,
          [](void* d, InterpContext* c, const uint16_t* codes, int32_t n) {
            auto* s = static_cast<WidthArgs*>(d);
            float x = 0, y = 0;
            psstringwidth_(c, nullptr, codes, -n, &x, &y);
            s->wx += x;
            s->wy += y;
          },
          &a);
  *wx = a.wx;
  *wy = a.wy;
}

// ----- the CMap compiler -------------------------------------------------------------------------

namespace {

// Enumerates a dictionary's entries without disturbing an enumeration of
// the same table in progress (a forall frame keeps its place in the table).
class DictEntries {
 public:
  explicit DictEntries(PsDict* dict)
      : table_(dict->table), bucket_(table_->cursorBucket), node_(table_->cursorNode) {
    HTABLE_Rewind(table_);
  }
  ~DictEntries() {
    table_->cursorBucket = bucket_;
    table_->cursorNode = node_;
  }
  DictEntries(const DictEntries&) = delete;
  DictEntries& operator=(const DictEntries&) = delete;
  const PsDictEntry* Next() { return static_cast<const PsDictEntry*>(HTABLE_Next(table_)); }

 private:
  HTABLE* table_;
  int32_t bucket_;
  HtNode* node_;
};

// The bytes of a string or name object.
bool Bytes(const PsObject& o, const uint8_t** p, int32_t* n) {
  if (o.type == kPsString) {
    *p = PSSTR_Ptr(&o);
  } else if (o.type == kPsName) {
    *p = reinterpret_cast<const uint8_t*>(o.value.name);
  } else {
    return false;
  }
  *n = o.length;
  return true;
}

// A code of 1 to 4 bytes (a string).
uint32_t CodeOf(const PsObject& o) {
  if (o.type != kPsString) PS_THROW(kPse_typecheck);
  if (o.length < 1 || o.length > 4) PS_THROW(kPse_rangecheck);
  return BigEndian(PSSTR_Ptr(&o), o.length);
}

// A string destination: its big-endian value, kept to 32 bits.
uint32_t StringValue(const PsObject& o) {
  const int32_t n = o.length < 4 ? o.length : 4;
  return BigEndian(PSSTR_Ptr(&o) + (o.length - n), n);
}

struct Compiler {
  std::vector<uint32_t> words[3][4];  // entries by section and code length
  std::vector<uint8_t> pool;

  void Check(int64_t more) const {
    int64_t total = pool.size();
    for (const auto& section : words)
      for (const auto& group : section) total += int64_t(group.size()) * 4;
    if (total + more > kCodeMapMaxBytes) PS_THROW(kPse_limitcheck);
  }

  // Appends one name (or string) to the pool; its offset within the pool.
  uint32_t PoolName(const PsObject& o) {
    const uint8_t* p;
    int32_t n;
    if (!Bytes(o, &p, &n)) PS_THROW(kPse_typecheck);
    Check(n + 1);
    const uint32_t at = static_cast<uint32_t>(pool.size());
    pool.insert(pool.end(), p, p + n);
    pool.push_back(0);
    return at;
  }

  void Collect(InterpContext*, int32_t section, PsDict* dict) {
    DictEntries entries(dict);
    while (const PsDictEntry* entry = entries.Next()) {
      const uint8_t* key;
      int32_t L;
      if (!Bytes(entry->key, &key, &L)) PS_THROW(kPse_typecheck);
      if (L < 1 || L > 4) PS_THROW(kPse_rangecheck);
      const PsObject& v = entry->value;
      if (v.type != kPsArray) PS_THROW(kPse_typecheck);
      const PsObject* e = v.value.array;
      if (v.length < (section == kCodeMapSpaces ? 2 : 4)) PS_THROW(kPse_rangecheck);
      Check(kCodeMapMappingBytes);
      std::vector<uint32_t>& out = words[section][L - 1];
      const uint32_t low = CodeOf(e[0]), high = CodeOf(e[1]);
      if (section == kCodeMapSpaces) {
        out.insert(out.end(), {low, high});
        continue;
      }
      if (e[3].type != kPsInteger) PS_THROW(kPse_typecheck);
      const uint32_t font = static_cast<uint32_t>(e[3].value.i);
      uint32_t destination = 0, names = 0;
      const PsObject& d = e[2];
      if (d.type == kPsInteger) {
        destination = static_cast<uint32_t>(d.value.i);
      } else if (d.type == kPsString) {
        destination = StringValue(d);
      } else if (section == kCodeMapMappings && d.type == kPsName) {
        destination = PoolName(d);
        names = 1;
      } else if (section == kCodeMapMappings && d.type == kPsArray && d.length > 0) {
        destination = PoolName(d.value.array[0]);
        for (int32_t i = 1; i < d.length; ++i) PoolName(d.value.array[i]);
        names = d.length;
      } else {
        PS_THROW(kPse_typecheck);
      }
      if (section == kCodeMapMappings)
        out.insert(out.end(), {low, high, font, destination, names});
      else
        out.insert(out.end(), {low, high, font, destination});
    }
  }

  // The laid-out map.
  std::vector<uint8_t> Layout() const {
    Check(kCodeMapHeaderBytes + 3 * kCodeMapDirectoryBytes);
    std::vector<uint32_t> w(kCodeMapHeaderBytes / 4, 0);
    for (int32_t s = 0; s < 3; ++s) {
      const uint32_t start = static_cast<uint32_t>(w.size() * 4);
      w[s] = start;
      const size_t directory = w.size();
      w.resize(w.size() + 5);
      w[directory] = start + kCodeMapDirectoryBytes;
      for (int32_t L = 0; L < 4; ++L) {
        const std::vector<uint32_t>& group = words[s][L];
        w.insert(w.end(), group.begin(), group.end());
        w[directory + L + 1] = static_cast<uint32_t>(w.size() * 4);
      }
    }
    const uint32_t poolAt = static_cast<uint32_t>(w.size() * 4);
    w[3] = poolAt;
    w[4] = poolAt + static_cast<uint32_t>(pool.size());
    // Name destinations become offsets from the start of the map. Mapping
    // entries: {low, high, font, destination, names}.
    for (uint32_t off = w[w[1] / 4] / 4; off < w[w[1] / 4 + 4] / 4; off += 5)
      if (w[off + 4] != 0) w[off + 3] += poolAt;
    std::vector<uint8_t> bytes(w.size() * 4 + pool.size());
    std::memcpy(bytes.data(), w.data(), w.size() * 4);
    if (!pool.empty()) std::memcpy(bytes.data() + w.size() * 4, pool.data(), pool.size());
    return bytes;
  }
};

// The map as one string, or as an array of strings when it is too long
// for one.
void MapObject(InterpContext* context, const std::vector<uint8_t>& bytes, PsObject* out) {
  const int64_t n = static_cast<int64_t>(bytes.size());
  if (n <= kPsMaxString) {
    PSSTR_NewAlloc(context, bytes.data(), n, out);
    return;
  }
  const int64_t chunks = (n + kCodeMapChunk - 1) / kCodeMapChunk;
  psacreat_(context, out, 0, chunks);
  for (int64_t i = 0; i < chunks; ++i) {
    const int64_t at = i * kCodeMapChunk;
    const int64_t len = n - at < kCodeMapChunk ? n - at : kCodeMapChunk;
    PsObject s;
    PSSTR_NewAlloc(context, bytes.data() + at, len, &s);
    psaput_(context, out, i, &s);
  }
}

}  // namespace

void c_compilecmap(InterpContext* context) {
  static const char* const kCollections[3] = {".space", ".range", ".nrange"};
  PsObject found[3];
  for (int32_t s = 0; s < 3; ++s) {
    if (ps_dictsfind_(context, kCollections[s], &found[s]) != 0) PS_THROW(kPse_undefined);
    if (found[s].type != kPsDict) PS_THROW(kPse_typecheck);
  }
  Compiler compiler;
  for (int32_t s = 0; s < 3; ++s) compiler.Collect(context, s, found[s].value.dict);
  PsObject map;
  MapObject(context, compiler.Layout(), &map);
  PsObject key;
  psnamobj_(context, &key, "CodeMap", 7);
  pspushobj(context, key);
  pspushobj(context, map);
  ExecExecuteOp(context->Exec, kOpDef);
}
