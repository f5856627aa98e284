// Type 42 fonts over a rasteriser face of their own library.
#include "fonts/type42.h"

#include FT_MODULE_H
#include FT_OUTLINE_H

#include <zlib.h>

#include <cmath>
#include <cstring>

#include "fonts/fnt_ft.h"
#include "fonts/t1charstring.h"
#include "geometry/pth.h"
#include "interp/psdict.h"
#include "interp/psstr.h"
#include "runtime/gco_options.h"
#include "runtime/rt_error.h"
#include "streams/ffs.h"
#include "streams/ffs_file.h"

namespace {

// Largest TrueType data taken from a dictionary or a file.
constexpr int64_t kMaxFontData = int64_t{64} << 20;
// The face's size: 1000 pixels an em, in 26.6.
constexpr FT_F26Dot6 kCharSize = 64000;
// Sizes and advances come from the face in 26.6 pixels at 1000 pixels an em, and 1000 * 64 =
// 64000, so dividing by this gives em units: an advance of 32000 is 0.5 em.
constexpr double kUnitsPerEm = 64000.0;

// Shared by every Type42 object. The library is made on first use by Library() and ended when the
// count of factory inits drops back to zero.
struct Type42ClassData {
  uint32_t uses;
  FT_Library library;
};

Type42ClassData* Data() { return gco::ClassData<Type42ClassData>(Type42Bind()); }

// Creates the library on the first face opened, so a process that never meets such a font pays
// nothing. While the pointer is null, each call tries again.
FT_Library Library() {
  Type42ClassData* d = Data();
  if (!d->library) d->library = reinterpret_cast<FT_Library>(FntFT_NewLibrary());
  return d->library;
}

int Type42_FactoryInit(GcoClass* c) {
  auto* d = gco::ClassData<Type42ClassData>(c);
  ++d->uses;
  return Generic_FactoryInit(c);
}

// Must pair with Type42_FactoryInit. FT_Done_Library also closes the faces still open in the
// library, so no Type42 may outlive the last call.
void Type42_FactoryDone(GcoClass* c) {
  auto* d = gco::ClassData<Type42ClassData>(c);
  if (d->uses > 0 && --d->uses == 0 && d->library) {
    FT_Done_Library(d->library);
    d->library = nullptr;
  }
  Generic_FactoryDone(c);
}

// Tells a matrix in thousandths of an em from one in whole ems. With 0.012 on the diagonal it is
// small and callers multiply by 1000; with 12 it is not. The bounds are strict and the translation
// is not looked at.
bool SmallLinear(const double m[6]) {
  for (int i = 0; i < 4; ++i)
    if (!(m[i] > -0.5 && m[i] < 0.5)) return false;
  return true;
}

// At 72 dpi a point is a pixel, so 64000 in 26.6 gives exactly 1000 pixels an em. The transform is
// cleared too, because outline points must arrive untransformed for Point() to apply the caller's
// matrix.
void SizeFace(FT_Face face) {
  FT_Set_Char_Size(face, 0, kCharSize, 72, 72);
  FT_Set_Transform(face, nullptr, nullptr);
}

// The sfnts strings of a font dictionary: calls fn(bytes, length) for each
// in order. False when the array is missing or an element is not a string.
template <class F>
bool EachSfnt(PsDict* dict, F&& fn) {
  bool ok = false;
  rt_TryBlock blk;
  RT_TRY(blk) {
    int32_t n = 0;
    PsObject array;
    if (psdict_getarrayp(dict, "sfnts", &n, &array)) {
      // An empty array counts as success with no calls.
      ok = true;
      for (int32_t i = 0; i < n && ok; ++i) {
        PsObject s;
        psaget(&array, i, &s);
        // Stops at the first element that is not a string. The strings before it have already been
        // passed to fn, so a caller must drop what it gathered when the answer is false.
        if (s.type != kPsString) ok = false;
        else fn(PSSTR_Ptr(&s), static_cast<uint32_t>(s.length));
      }
    }
  } RT_CATCH(blk) {
    ok = false;
  }
  return ok;
}

// Covers each string in full, including a padding byte that Type42_NewFromDict leaves out of its
// data; both must do the same or Type42_IsSameFont would stop matching.
uint32_t SfntsChecksum(PsDict* dict, bool* ok) {
  uLong crc = crc32(0, nullptr, 0);
  *ok = EachSfnt(dict, [&](const uint8_t* p, uint32_t n) { crc = crc32(crc, p, n); });
  return static_cast<uint32_t>(crc);
}

// May leave an object of another type in out even when it answers false, so the caller has to
// clear it.
bool FindGlyphDirectory(PsDict* dict, PsObject* out) {
  return ps_dictfind(dict, "GlyphDirectory", out) == 0 &&
         (out->type == kPsDict || out->type == kPsArray);
}

// Glyph data for the rasteriser's incremental loading; never raises.
FT_Error GetGlyphData(FT_Incremental inc, FT_UInt index, FT_Data* out) {
  // The incremental handle is the Type42 itself, as set in Type42_NewFromDict.
  auto* t = reinterpret_cast<Type42*>(inc);
  out->pointer = nullptr;
  out->length = 0;
  // The rasteriser calls this from its own C frames, so an interpreter error must be stopped here
  // and must not unwind through them.
  rt_TryBlock blk;
  RT_TRY(blk) {
    uint32_t n = 0;
    const uint8_t* p = psft_gdir_lookup(t->context, &t->glyphDirectory,
                                        static_cast<int32_t>(index), &n);
    if (p) {
      out->pointer = p;
      out->length = static_cast<FT_Int>(n);
    }
  } RT_CATCH(blk) {
    out->pointer = nullptr;
    out->length = 0;
  }
  // Success is reported even when nothing was found: a glyph without data then counts as empty
  // instead of failing the load.
  return 0;
}
// The bytes belong to the GlyphDirectory's strings, so there is nothing to release.
void FreeGlyphData(FT_Incremental, FT_Data*) {}

// Both constructors start here. A matrixMode of -1 means that each bitmap request judges its own
// matrix; only an OrigMatrix in a font dictionary changes it.
Type42* NewObject(GcoClass* c, InterpContext* ctx) {
  Type42* t = GenericAlloc<Type42>(c);
  t->context = ctx;
  t->hinting = ini_GetBool("FreeTypeHinting", 0) ? 1 : 0;
  t->matrixMode = -1;
  return t;
}

bool LooksTrickyName(PsDict* dict) {
  for (const char* key : {"FontName", "OrigFontName"}) {
    PsObject v;
    if (!dict || ps_dictfind(dict, key, &v) != 0) continue;
    // Zero-filled, and at most 63 characters are copied, so the name is terminated even when it is
    // cut.
    char name[64] = {};
    if (v.type == kPsName && v.value.name) {
      std::memcpy(name, v.value.name, std::min<size_t>(v.length, sizeof name - 1));
    } else if (v.type == kPsString) {
      std::memcpy(name, PSSTR_Ptr(&v), std::min<size_t>(v.length, sizeof name - 1));
    } else {
      continue;
    }
    if (FntFT_LooksTricky(name)) return true;
  }
  return false;
}

// Goes over the strings twice: first to add up their lengths, then to join them in one block that
// the face reads from. Any failure discards the half-built object, whose Destroy copes with a null
// face.
Type42* Type42_NewFromDict(GcoClass* c, PsDict* dict, InterpContext* ctx) {
  Type42Bind_C(c);
  if (!dict) return nullptr;
  Type42* t = NewObject(c, ctx);
  t->dict = dict;
  // The size of the data, counted in 64 bits and capped.
  int64_t total = 0;
  if (!EachSfnt(dict, [&](const uint8_t*, uint32_t n) { total += n; }) || total > kMaxFontData) {
    GCO_Discard(gco::AsGeneric(t));
    return nullptr;
  }
  t->data = total > 0 ? static_cast<uint8_t*>(rt_alloc(total)) : nullptr;
  uLong crc = crc32(0, nullptr, 0);
  int64_t at = 0;
  EachSfnt(dict, [&](const uint8_t* p, uint32_t n) {
    crc = crc32(crc, p, n);
    // An sfnts string may carry one zero byte of padding to reach an odd length, which is not font
    // data. A string of 4097 bytes ending in 0 adds 4096; an odd one ending in another value is
    // kept whole. The checksum above still includes the dropped byte.
    const uint32_t keep = (n % 2 == 1 && p[n - 1] == 0) ? n - 1 : n;
    if (keep) std::memcpy(t->data + at, p, keep);
    at += keep;
  });
  t->size = static_cast<uint32_t>(at);
  t->checksum = static_cast<uint32_t>(crc);
  {
    float om[6];
    bool have = false;
    rt_TryBlock blk;
    RT_TRY(blk) { have = psdict_getfloats(dict, "OrigMatrix", om, 6) == 6; }
    RT_CATCH(blk) { have = false; }
    if (have) {
      // Decides once for all bitmap requests: [0.001 0 0 0.001 0 0] gives mode 1 (times 1000), [1
      // 0 0 1 0 0] gives mode 0 (as given). Without six readable numbers the mode stays -1.
      const double d[6] = {om[0], om[1], om[2], om[3], 0, 0};
      bool inside = true;
      for (int i = 0; i < 4; ++i) inside = inside && d[i] >= -0.5 && d[i] <= 0.5;
      t->matrixMode = inside ? 1 : 0;
    }
  }
  FT_Library lib = Library();
  FT_Error err;
  if (FindGlyphDirectory(dict, &t->glyphDirectory)) {
    t->hasGlyphDirectory = 1;
    t->incFuncs.get_glyph_data = GetGlyphData;
    t->incFuncs.free_glyph_data = FreeGlyphData;
    // With no metrics callback the rasteriser takes the metrics from the font's own tables.
    t->incFuncs.get_glyph_metrics = nullptr;
    // The face keeps a pointer to this interface after the open call, so it lives in the object
    // and not on the stack like the parameter and the arguments.
    t->incInterface.funcs = &t->incFuncs;
    t->incInterface.object = reinterpret_cast<FT_Incremental>(t);
    FT_Parameter param = {FT_PARAM_TAG_INCREMENTAL, &t->incInterface};
    FT_Open_Args args = {};
    args.flags = FT_OPEN_MEMORY | FT_OPEN_PARAMS;
    args.memory_base = t->data;
    args.memory_size = static_cast<FT_Long>(t->size);
    args.num_params = 1;
    args.params = &param;
    err = FT_Open_Face(lib, &args, 0, &t->face);
  } else {
    // Clears whatever object of another type the lookup may have left.
    t->glyphDirectory = PsObject{};
    err = FT_New_Memory_Face(lib, t->data, static_cast<FT_Long>(t->size), 0, &t->face);
  }
  if (err != 0 || !t->face) {
    t->face = nullptr;
    GCO_Discard(gco::AsGeneric(t));
    return nullptr;
  }
  SizeFace(t->face);
  // The rasteriser selects a Unicode map by itself when there is one. Otherwise the first map is
  // taken, since Type42_CharIndex needs a selected map to find anything.
  if (t->face->num_charmaps > 0 && !t->face->charmap) FT_Set_Charmap(t->face, t->face->charmaps[0]);
  t->notSfnt = FT_IS_SFNT(t->face) ? 0 : 1;
  // Some fonts build their glyphs with their instructions and come out distorted without them, so
  // hinting is forced on. The dictionary's names are tried as well as the face's own.
  if (!t->hinting && (FntFT_LooksTricky(t->face->family_name) || LooksTrickyName(dict) ||
                      LooksTrickyName(psdict_getdict(dict, "FontInfo"))))
    t->hinting = 1;
  return t;
}

Type42* Type42_NewFromFile(GcoClass* c, const char* path, InterpContext* ctx) {
  Type42Bind_C(c);
  if (!path) return nullptr;
  FFs* s = FFS_Open(path);
  if (!s) return nullptr;
  // Releases the stream on each way out below.
  GcoRef<FFs> hold(s);
  Type42* t = NewObject(c, ctx);
  const int64_t size = FFsGetSize(s);
  if (size <= 0 || size > kMaxFontData) {
    GCO_Discard(gco::AsGeneric(t));
    return nullptr;
  }
  t->data = static_cast<uint8_t*>(rt_alloc(size));
  // The size is what was really read, which may be less than what was allocated.
  t->size = static_cast<uint32_t>(FFsRead(s, t->data, size));
  if (FT_New_Memory_Face(Library(), t->data, static_cast<FT_Long>(t->size), 0, &t->face) != 0) {
    t->face = nullptr;
    GCO_Discard(gco::AsGeneric(t));
    return nullptr;
  }
  SizeFace(t->face);
  t->notSfnt = FT_IS_SFNT(t->face) ? 0 : 1;
  return t;
}

// The order matters: the face reads from data and calls back into this object, so it is closed
// before either goes away.
void Type42_Destroy(Type42* t) {
  if (t->face) FT_Done_Face(t->face);
  t->face = nullptr;
  rt_free(t->data);
  t->data = nullptr;
  Generic_Destroy(gco::AsGeneric(t));
}

// Not a copy: the same object with one more reference, so a user word set through one holder is
// seen by all.
Generic* Type42_Clone(Type42* t) {
  GCO_Use(gco::AsGeneric(t));
  return gco::AsGeneric(t);
}

// Em units first, then the matrix: v.x = 32000 is 0.5 em, and with m[0] = 12, m[2] = 0 and m[4] =
// 100 it lands at x = 106.
void Point(const FT_Vector& v, const double m[6], double out[2]) {
  const double x = v.x / kUnitsPerEm, y = v.y / kUnitsPerEm;
  out[0] = m[0] * x + m[2] * y + m[4];
  out[1] = m[1] * x + m[3] * y + m[5];
}

// Turns one contour of lines and quadratic curves into path segments. Points are transformed
// before the curve arithmetic, which is sound because an affine map keeps midpoints and thirds. p0
// is always the end of the last segment.
void AppendContour(Pth* path, const FT_Outline& o, int first, int last, const double m[6]) {
  auto on = [&](int i) { return (o.tags[i] & 1) != 0; };
  double p0[2], start[2];
  Point(o.points[first], m, start);
  PthMoveToPt(path, start);
  p0[0] = start[0];
  p0[1] = start[1];
  for (int i = first + 1; i <= last; ++i) {
    double c[2];
    Point(o.points[i], m, c);
    if (on(i)) {
      PthLineToPt(path, c);
      p0[0] = c[0];
      p0[1] = c[1];
      continue;
    }
    double p1[2];
    // A control point at the end of the contour curves back to its start.
    if (i == last) {
      p1[0] = start[0];
      p1[1] = start[1];
    } else {
      Point(o.points[i + 1], m, p1);
      // An on-curve neighbour is the curve's end and is consumed here. Between two control points
      // the end is implied at their midpoint, (0,10) and (10,10) giving (5,10), and the second one
      // stays for the next round.
      if (on(i + 1)) {
        ++i;
      } else {
        p1[0] = (c[0] + p1[0]) / 2;
        p1[1] = (c[1] + p1[1]) / 2;
      }
    }
    // Raises the quadratic curve to an equal cubic one: on one axis, p0 = 0, c = 3 and p1 = 6 give
    // control points 2 and 4.
    const double c1[2] = {(p0[0] + 2 * c[0]) / 3, (p0[1] + 2 * c[1]) / 3};
    const double c2[2] = {(2 * c[0] + p1[0]) / 3, (2 * c[1] + p1[1]) / 3};
    PthCurveToPt(path, c1, c2, p1);
    p0[0] = p1[0];
    p0[1] = p1[1];
  }
  PthLineToPt(path, start);
}

double Type42_GlyphOutline(Type42* t, uint32_t glyph, const double mIn[6], Pth* path) {
  double m[6];
  std::memcpy(m, mIn, sizeof m);
  double scale = 1.0;
  // The width is scaled along with the matrix: an advance of 32000 returns 500 for a small matrix
  // and 0.5 otherwise. The translation is left as given.
  if (SmallLinear(m)) {
    for (int i = 0; i < 4; ++i) m[i] *= 1000.0;
    scale = 1000.0;
  }
  FT_Face face = t->face;
  // A bitmap request may have left the face at another size, which would spoil the division by
  // kUnitsPerEm.
  if (t->sizedForBitmap) SizeFace(face);
  const int32_t flags = FT_LOAD_NO_BITMAP | (t->hinting ? 0 : FT_LOAD_NO_HINTING);
  // A glyph that does not load returns width 0 and leaves the path untouched.
  if (FT_Load_Glyph(face, glyph, flags) != 0) return 0.0;
  const double width = face->glyph->advance.x / kUnitsPerEm * scale;
  const FT_Outline& o = face->glyph->outline;
  if (path && o.n_contours > 0) {
    int first = 0;
    for (int k = 0; k < o.n_contours; ++k) {
      const int last = o.contours[k];
      // Contour ends must rise and stay within the points. A contour that breaks this is skipped,
      // and first only ever moves forward.
      if (last >= first && last < o.n_points) AppendContour(path, o, first, last, m);
      if (last >= first) first = last + 1;
    }
  }
  return width;
}

FT_Face Type42_Face(Type42* t) { return t->face; }

int Type42_GlyphBitmap(Type42* t, uint32_t glyph, const double mIn[6], int32_t depth,
                       Type42Bitmap* out) {
  double m[4] = {mIn[0], mIn[1], mIn[2], mIn[3]};
  const double whole[6] = {m[0], m[1], m[2], m[3], 0, 0};
  // Only the linear part takes part in a bitmap. Mode 1 always scales by 1000, mode 0 never does,
  // and -1 asks SmallLinear.
  if (t->matrixMode == 1 || (t->matrixMode == -1 && SmallLinear(whole)))
    for (double& v : m) v *= 1000.0;
  FntBitmap b{};
  const int ok = FNTFT_GetFTBitmap(t->face, m, glyph, depth, static_cast<int32_t>(t->hinting), 0, 0, &b);
  // Set even when the request failed, since the face's size may have changed by then.
  t->sizedForBitmap = 1;
  if (!ok || !b.pixels) return 0;
  *out = {b.width, b.rows, b.pitch, b.pixels, b.left, b.top, b.advanceX, b.advanceY};
  // The record is already filled at this point, so a blank bitmap still hands over its advance
  // although the answer is 0.
  return b.width != 0 && b.rows != 0 ? 1 : 0;
}

uint32_t Type42_CharIndex(Type42* t, uint32_t code) { return FT_Get_Char_Index(t->face, code); }

// Compares the names of all glyphs in turn, so the cost grows with the face. Glyph 0 is also the
// answer for no match, and a caller cannot tell the two apart.
uint32_t Type42_GlyphByName(Type42* t, const char* name) {
  FT_Face face = t->face;
  if (!name || !FT_HAS_GLYPH_NAMES(face)) return 0;
  char buffer[256];
  for (FT_Long g = 0; g < face->num_glyphs; ++g)
    if (FT_Get_Glyph_Name(face, static_cast<FT_UInt>(g), buffer, sizeof buffer) == 0 &&
        std::strcmp(buffer, name) == 0)
      return static_cast<uint32_t>(g);
  return 0;
}

int32_t Type42_GlyphName(Type42* t, uint32_t glyph, char* buffer, int32_t size) {
  if (static_cast<FT_Long>(glyph) >= t->face->num_glyphs || !buffer || size <= 0) return -1;
  return FT_Get_Glyph_Name(t->face, glyph, buffer, static_cast<FT_UInt>(size));
}

uint32_t Type42_HasGlyphDirectory(Type42* t) { return t->hasGlyphDirectory; }
int Type42_IsFromFile(Type42* t) { return t->dict ? 0 : 1; }
uint32_t Type42_UserWord(Type42* t) { return t->userWord; }
void Type42_SetUserWord(Type42* t, uint32_t v) { t->userWord = v; }

// The cheap tests come first. The GlyphDirectory must be the very same object, as an equal copy
// counts as another font; only then are the sfnts strings read through for the checksum. A bad
// sfnts array never matches.
int Type42_IsSameFont(Type42* t, PsDict* dict) {
  if (!dict) return 0;
  PsObject gd;
  const bool has = FindGlyphDirectory(dict, &gd);
  if (has != (t->hasGlyphDirectory != 0)) return 0;
  if (has && (gd.type != t->glyphDirectory.type || gd.value.p != t->glyphDirectory.value.p)) return 0;
  bool ok = false;
  const uint32_t crc = SfntsChecksum(dict, &ok);
  return ok && crc == t->checksum ? 1 : 0;
}

}  // namespace

GCO_CLASS_WITH_DATA(
    Type42, Type42ClassData, {},
    {
        .instance = {gco::slot<GenericOp::Destroy, Type42_Destroy>(),
                     gco::slot<GenericOp::Clone, Type42_Clone>(),
                     gco::slot<Type42Op::GlyphOutline, Type42_GlyphOutline>(),
                     gco::slot<Type42Op::Face, Type42_Face>(),
                     gco::slot<Type42Op::GlyphBitmap, Type42_GlyphBitmap>(),
                     gco::slot<Type42Op::CharIndex, Type42_CharIndex>(),
                     gco::slot<Type42Op::GlyphByName, Type42_GlyphByName>(),
                     gco::slot<Type42Op::GlyphName, Type42_GlyphName>(),
                     gco::slot<Type42Op::HasGlyphDirectory, Type42_HasGlyphDirectory>(),
                     gco::slot<Type42Op::IsFromFile, Type42_IsFromFile>(),
                     gco::slot<Type42Op::UserWord, Type42_UserWord>(),
                     gco::slot<Type42Op::SetUserWord, Type42_SetUserWord>(),
                     gco::slot<Type42Op::IsSameFont, Type42_IsSameFont>()},
        .klass = {gco::slot<GenericCls::FactoryInit, Type42_FactoryInit>(),
                  gco::slot<GenericCls::FactoryDone, Type42_FactoryDone>(),
                  gco::slot<Type42Cls::NewFromDict, Type42_NewFromDict>(),
                  gco::slot<Type42Cls::NewFromFile, Type42_NewFromFile>()},
    })
