// The font over a FreeType face, and the layer's own FreeType library over
// the counted allocator.
#include "fonts/fnt_ft.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_MODULE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H

#include <cmath>
#include <cstring>
#include <vector>

#include "fonts/charmap.h"
#include "geometry/gxe.h"
#include "runtime/gco_options.h"
#include "runtime/gco_strmap.h"
#include "runtime/rt_error.h"
#include "runtime/rt_string.h"
#include "text/encodings.h"
#include "text/glyphnames.h"

namespace {

// Glyph names are indexed for at most this many glyphs of a face.
constexpr int32_t kMaxNamedGlyphs = 5120;
// Largest pixel size and linear matrix entry handed to the rasteriser, and
// the largest glyph bitmap it is asked to render (a document's matrix or
// font bounding box can ask for anything).
constexpr double kMaxMatrixEntry = 32767.0;
constexpr FT_UInt kMaxPixelSize = 0xFFFF;
constexpr int64_t kMaxBitmapSide = 16384;
// The side cap alone would still allow 16384 by 16384, which is 2^28 pixels; this total of 2^26
// stops at, for example, 8192 by 8192.
constexpr int64_t kMaxBitmapPixels = int64_t{1} << 26;

// The library is made on first use by Library() and released in FntFT_FactoryDone, so a class that
// opens no face through it never starts FreeType here.
struct FntFTClassData {
  FT_Library library;
};

FntFTClassData* Data() { return gco::ClassData<FntFTClassData>(FntFTBind()); }

// How every font makes and reads its encoding object.
CharEnc* MakeEncoding(int32_t id) { return CharEncNew(id); }
int32_t EncodingIdOf(CharEnc* e) { return CharEncEncodingId(e); }
const char* GlyphNameOf(CharEnc* e, int32_t code) {
  const char* const* names = CharEncGlyphNames(e);
  return names && code >= 0 && code < 256 ? names[code] : nullptr;
}
const FntEncodingHooks kEncodingHooks = {MakeEncoding, EncodingIdOf, GlyphNameOf};

// ----- FreeType's memory over the counted allocator -----------------------------------------
// FreeType calls these from C: they never raise.

void* FtAlloc(FT_Memory, long size) {
  if (size <= 0) return nullptr;
  return rt_alloc_(size, __FILE__, __LINE__);
}
void* FtRealloc(FT_Memory, long, long size, void* block) {
  // A size of zero or less acts as a free: the old block is gone although null comes back.
  if (size <= 0) {
    rt_free(block);
    return nullptr;
  }
  return rt_realloc_(block, size, __FILE__, __LINE__);
}
void FtFree(FT_Memory, void* block) { rt_free(block); }

// The callbacks keep no state: one record serves every library.
FT_MemoryRec_ gFtMemory = {nullptr, FtAlloc, FtFree, FtRealloc};

FT_Library Library() {
  FntFTClassData* d = Data();
  if (!d->library) d->library = FntFT_NewLibrary();
  return d->library;
}

FT_LibraryRec_* FntFT_Library(GcoClass*) { return Library(); }

int FntFT_FactoryInit(GcoClass* c) {
  *gco::ClassData<FntFTClassData>(c) = {};
  Fnt_SetEncodingHooks(&kEncodingHooks);
  return Generic_FactoryInit(c);
}

void FntFT_FactoryDone(GcoClass* c) {
  FntFTClassData* d = gco::ClassData<FntFTClassData>(c);
  // FT_Done_Library also closes the faces still open in the library, so no font may touch such a
  // face afterwards.
  if (d->library) FT_Done_Library(d->library);
  *d = {};
  Generic_FactoryDone(c);
}

void FntFT_Spare(GcoClass*) {}

// ----- size, transform and glyph loading -------------------------------------------------------

int32_t LoadFlags(uint32_t hinting) {
  // Embedded bitmaps are skipped so that a scalable face gives an outline, which the styling, size
  // check and outline code work on.
  return FT_LOAD_NO_BITMAP | (hinting ? 0 : FT_LOAD_NO_HINTING);
}

// Sizes the face for the linear matrix m (a, b, c, d): the pixel size is
// the vertical scale, the rest goes into the face's transform. A singular,
// non-finite or oversized matrix is refused (false).
bool SetSizeAndTransform(FT_Face face, const double m[4]) {
  for (int i = 0; i < 4; ++i)
    if (!std::isfinite(m[i])) return false;
  const double b = m[1], d = m[3];
  // The vertical scale is the length of (b, d): b = 3 and d = 4 give 5. With one of them zero the
  // other is taken as it is, without rounding from the square root.
  double s = b == 0 ? std::fabs(d) : d == 0 ? std::fabs(b) : std::sqrt(b * b + d * d);
  if (!(s > 1e-9)) return false;
  // The integer pixel size is at least 1; the transform divides by that
  // same size, so the glyph keeps the matrix's exact scale.
  double px = std::trunc(s);
  // A scale of 0.5 is set as size 1 with d = 0.5 left in the transform; a scale of 12.7 becomes
  // size 12 with 12.7 / 12 left over.
  if (px < 1) px = 1;
  if (px > kMaxPixelSize) px = kMaxPixelSize;
  FT_Matrix t;
  // FreeType computes x' = xx*x + xy*y and y' = yx*x + yy*y, so b belongs in yx and c in xy;
  // swapping them would turn a slant or rotation the wrong way.
  FT_Fixed* out[4] = {&t.xx, &t.yx, &t.xy, &t.yy};  // a, b, c, d
  for (int i = 0; i < 4; ++i) {
    const double v = m[i] / px;
    // The entries are 16.16 fixed point: 32767 * 65536 still fits a signed 32-bit value, so the
    // test must come before the cast.
    if (std::fabs(v) > kMaxMatrixEntry) return false;
    *out[i] = static_cast<FT_Fixed>(v * 65536.0);
  }
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(px)) != 0) return false;
  // The transform stays on the face after this call and affects later loads, so code that wants
  // untransformed metrics has to pass FT_LOAD_IGNORE_TRANSFORM.
  FT_Set_Transform(face, &t, nullptr);
  return true;
}

// Changes the glyph in the face's slot in place, so it must run after FT_Load_Glyph and before the
// slot is measured, copied or rendered. The next load replaces the result. Emboldening can widen
// the advance too.
void ApplyStyles(FT_GlyphSlot slot, bool bold, bool oblique) {
  if (bold) FT_GlyphSlot_Embolden(slot);
  if (oblique) FT_GlyphSlot_Oblique(slot);
}

// ----- setup of a new font ---------------------------------------------------------------------

bool IsUnicodeMap(FT_CharMap m, int platform, int encoding) {
  // Tests one exact pair of ids, whatever kind of map it names: callers also pass 3, 0 (Microsoft
  // symbol) and 1, 0 (Macintosh Roman).
  return m->platform_id == platform && m->encoding_id == encoding;
}

FT_CharMap FindMap(FT_Face face, int platform, int encoding) {
  for (int i = 0; i < face->num_charmaps; ++i)
    if (IsUnicodeMap(face->charmaps[i], platform, encoding)) return face->charmaps[i];
  return nullptr;
}

void ChooseCharMap(FntFT* f, uint32_t flags) {
  FT_Face face = f->face;
  if (face->num_charmaps <= 0) return;
  FT_CharMap pick = nullptr;
  if (FT_IS_SFNT(face)) {
    if (!f->byName) {
      // charSet 1 makes GlyphIndex take codes as character codes of the chosen map, bypassing
      // codeToGlyph, and makes the encoding functions decline. The pairs are tried in order, the
      // full-range 0, 4 first.
      f->super.charSet = 1;
      static const int kUnicode[4][2] = {{0, 4}, {0, 3}, {3, 10}, {3, 1}};
      for (const auto& p : kUnicode)
        if (!pick) pick = FindMap(face, p[0], p[1]);
    }
    if (!pick) {
      FT_CharMap win = FindMap(face, 3, 1);
      if ((flags & kFntNonSymbolic) && win) {
        pick = win;
        // Clearing the symbolic bit matters later: FntFT_ApplyEncodingNames refuses an SFNT face
        // that still carries it.
        f->super.flags = (f->super.flags | kFntNonSymbolic) & ~kFntSymbolic;
      } else if (f->super.flags & kFntSymbolic) {
        pick = FindMap(face, 3, 0);
      }
      if (!pick) pick = win;
      if (!pick) pick = FindMap(face, 1, 0);
      if (!pick) pick = face->charmaps[0];
    }
  } else if (face->num_charmaps == 2 && face->charmaps[0]->encoding == FT_ENCODING_UNICODE) {
    // For Type 1 faces FreeType puts a Unicode map made from the glyph names first; the second one
    // is the font's own encoding, so raw codes keep the meaning the font gives them.
    pick = face->charmaps[1];
  } else {
    pick = face->charmaps[0];
  }
  // The choice is a state of the face, not of the font object, so clones sharing the face look up
  // codes through the same map.
  FT_Set_Charmap(face, pick);
}

void Setup(FntFT* f, uint32_t byName, uint32_t flags) {
  Fnt* base = &f->super;
  FT_Face face = f->face;
  base->kind = 1;
  f->hinting = ini_GetBool("FreeTypeHinting", 0) ? 1 : 0;
  rt_strcpyz(base->name, kFntNameSize, face->family_name ? face->family_name : "");
  // The style is appended unless it is plain: family "Foo" with style "Bold" gives "Foo Bold",
  // with "Regular" just "Foo". The name must be complete before the serif guess and the
  // tricky-font test below read it.
  if (face->style_name && std::strcmp(face->style_name, "Regular") != 0) {
    rt_strcatz(base->name, kFntNameSize, " ");
    rt_strcatz(base->name, kFntNameSize, face->style_name);
  }
  uint32_t bits = 0;
  if (FT_IS_FIXED_WIDTH(face)) bits |= kFntFixedPitch;
  // The serif bit is a guess from the first letter: names starting with A or H go without it, and
  // any other name, even an empty one, gets it.
  if (base->name[0] != 'A' && base->name[0] != 'H') bits |= kFntSerif;
  if (face->style_flags & FT_STYLE_FLAG_ITALIC) bits |= kFntItalic;
  if (face->style_flags & FT_STYLE_FLAG_BOLD) bits |= kFntBold;
  // Only the symbolic bit is taken from the caller here. The non-symbolic one is left to
  // ChooseCharMap, which sets it only if a 3, 1 map exists; it reads byName and the base flags, so
  // both are stored before that call.
  bits |= flags & kFntSymbolic;
  base->flags = bits;
  f->byName = byName;
  base->unitsPerEm = 1;
  base->style = 1;
  if (FT_IS_SFNT(face)) {
    base->kind = 2;
    // Fonts of this kind rely on their instructions to put glyph parts in place, so hinting is
    // turned on for them even when the option is off.
    if (!f->hinting && FntFT_LooksTricky(base->name)) f->hinting = 1;
  }
  ChooseCharMap(f, flags);
  // The box is kept in fractions of the em: an xMax of 1024 in a face of 2048 units becomes 0.5. A
  // face that states no units is measured against 1000.
  const double em = face->units_per_EM > 0 ? face->units_per_EM : 1000.0;
  base->bbox[0] = face->bbox.xMin / em;
  base->bbox[1] = face->bbox.yMin / em;
  base->bbox[2] = face->bbox.xMax / em;
  base->bbox[3] = face->bbox.yMax / em;
  base->matrix[0] = 1.0;
  base->matrix[3] = 1.0;
}

// The font takes over the face, also one handed in through FntFT_NewFromFace: FntFT_Destroy closes
// it, so the caller must not.
FntFT* NewOnFace(GcoClass* c, FT_Face face, uint32_t byName, uint32_t flags) {
  FntFT* f = GenericAlloc<FntFT>(c);
  Fnt_Init(&f->super);
  f->face = face;
  Setup(f, byName, flags);
  return f;
}

FntFT* FntFT_NewFromFace(GcoClass* c, FT_FaceRec_* face, uint32_t unicode) {
  FntFTBind_C(c);
  return NewOnFace(c, face, unicode ? 0 : 1, 0);
}

FntFT* FntFT_NewFromFile(GcoClass* c, const char* path, int32_t index) {
  FntFTBind_C(c);
  // FreeType takes a negative index as a request to count the faces in the file, which yields no
  // usable face, so it is refused up front.
  if (!path || !*path || index < 0) return nullptr;
  FT_Face face = nullptr;
  if (FT_New_Face(Library(), path, index, &face) != 0) return nullptr;
  FntFT* f = NewOnFace(c, face, 1, 0);
  f->path = rt_strdup(path);
  f->fromFile = 1;
  return f;
}

// An owned block passes to this function whatever happens: it is freed before the error is raised,
// or later by FntFT_Destroy. FreeType reads the block in place, so one that is not owned must
// outlive the font and its clones.
FntFT* FntFT_NewFromMemory(GcoClass* c, uint8_t* block, uint32_t length, uint32_t owned,
                           uint32_t byName, uint32_t flags) {
  FntFTBind_C(c);
  FT_Library lib = Library();
  FT_Face face = nullptr;
  uint8_t* data = block;
  uint32_t ownsData = owned;
  if (!block || FT_New_Memory_Face(lib, block, length, 0, &face) != 0) {
    face = nullptr;
    // Some font data carry a damaged word at offset 8 that the word at
    // offset 4 repairs. The repair is made on a private copy: the caller's
    // bytes stay as they were.
    if (block && length > 10) {
      auto* copy = static_cast<uint8_t*>(rt_alloc(length));
      std::memcpy(copy, block, length);
      std::memcpy(copy + 8, copy + 4, 2);
      if (FT_New_Memory_Face(lib, copy, length, 0, &face) == 0) {
        // From here on the face reads the copy. The original is freed if it was ours, and the copy
        // is marked as owned even when the caller's block was not.
        if (owned) rt_free(block);
        data = copy;
        ownsData = 1;
      } else {
        face = nullptr;
        rt_free(copy);
      }
    }
    if (!face) {
      if (owned) rt_free(block);
      GXE_THROW(kGxe_FreeTypeError);
    }
  }
  FntFT* f = NewOnFace(c, face, byName, flags);
  f->block = data;
  f->blockLength = length;
  f->blockOwned = ownsData;
  return f;
}

// ----- glyph names ---------------------------------------------------------------------------

StringIndex* PrepareNames(FntFT* f) {
  // The index is built at most once; namesTried also remembers a failure, so a null answer is
  // final. Fonts opened for Unicode (byName 0) get none.
  if (f->names || f->namesTried) return f->names;
  f->namesTried = 1;
  FT_Face face = f->face;
  if (!f->byName) return nullptr;
  if (!FT_HAS_GLYPH_NAMES(face) && !face->charmap && !FT_IS_SFNT(face)) return nullptr;
  const int32_t n = static_cast<int32_t>(std::min<FT_Long>(face->num_glyphs, kMaxNamedGlyphs));
  StringIndex* index = StringIndexNew();
  StringIndexSetCount(index, n + 1);
  bool haveSpace = false;
  if (FT_HAS_GLYPH_NAMES(face)) {
    char name[256];
    for (int32_t g = 0; g < n; ++g) {
      // A glyph without a usable name leaves its place empty, so the positions of those after it
      // do not shift.
      if (FT_Get_Glyph_Name(face, static_cast<FT_UInt>(g), name, sizeof name) != 0 || !name[0])
        continue;
      // The position in the index is the glyph number, which lets StringIndexIndexOf turn a name
      // into a glyph and StringIndexAt do the reverse.
      StringIndexSetAt(index, g, name);
      if (!haveSpace && std::strcmp(name, "space") == 0) {
        f->spaceGlyph = static_cast<uint32_t>(g);
        haveSpace = true;
      }
    }
  }
  f->names = index;
  if (FT_IS_SFNT(face) && face->charmap && IsUnicodeMap(face->charmap, 3, 0)) {
    FT_UInt g = 0;
    FT_ULong first = FT_Get_First_Char(face, &g);
    // A map that starts at code 0 says nothing about the page in use, so the search goes on with
    // the first code from 32 up.
    if (first == 0) first = FT_Get_Next_Char(face, 31, &g);
    // Symbol maps often place their codes on a high page. A first code of 0xF020 gives the prefix
    // 0xF000; GlyphIndex then looks up code 0x41 as 0xF041, and FntFT_Encoding strips the prefix
    // again.
    f->codePrefix = static_cast<uint32_t>(first & 0xFF00);
  }
  return index;
}

// ----- the font's operations -------------------------------------------------------------------

int32_t GlyphIndex(FntFT* f, int32_t code) {
  // The sources are tried from the most explicit to the least: codes that are glyphs already, the
  // caller's table, codeToGlyph, then the face's map. A negative code can come back unchanged,
  // hence the callers' test for g < 0.
  if (f->codesAreGlyphs) return code;
  if (f->glyphTable && code >= 0 && static_cast<uint32_t>(code) < f->glyphTableLength)
    return f->glyphTable[code];
  FT_Face face = f->face;
  if (f->super.charSet == 0) {
    // An entry of 0 means "not set" and falls through to the charmap, so codeToGlyph cannot force
    // a code to glyph 0.
    if (code >= 0 && code < 256 && f->codeToGlyph[code]) return f->codeToGlyph[code];
    if (!face->charmap) return 0;
    return static_cast<int32_t>(
        FT_Get_Char_Index(face, static_cast<FT_ULong>(static_cast<uint32_t>(code) | f->codePrefix)));
  }
  if (!face->charmap) return code;
  return static_cast<int32_t>(FT_Get_Char_Index(face, static_cast<FT_ULong>(static_cast<uint32_t>(code))));
}

uint32_t FntFT_UnitsPerEm(FntFT* f) { return f->face->units_per_EM; }
int FntFT_One(FntFT*) { return 1; }
int32_t FntFT_UniqueId(FntFT*) { return 1; }

double FntFT_AdvanceWidth(FntFT* f, int32_t code) {
  const int32_t g = GlyphIndex(f, code);
  if (g < 0) return 0.0;
  FT_Face face = f->face;
  // The advance is read in font units and divided by the em: 1024 of 2048 units gives 0.5. The
  // transform is ignored because an earlier outline or bitmap call may have left its matrix on the
  // face.
  const int32_t load = FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM |
                       (f->hinting ? 0 : FT_LOAD_NO_HINTING);
  if (FT_Load_Glyph(face, static_cast<FT_UInt>(g), load) != 0) return 0.0;
  ApplyStyles(face->glyph, f->bold, f->oblique);
  if (face->units_per_EM == 0) return 0.0;
  return static_cast<double>(face->glyph->advance.x) / face->units_per_EM;
}

// Cubic-form outline builder.
struct OutlineBuilder {
  // Holds x and y in turn, so it has two entries for each one in flags.
  std::vector<int32_t> points;
  std::vector<uint32_t> flags;
  std::vector<uint32_t> counts;
  bool curves = false;
  uint32_t inContour = 0;
  // Flag 1 marks the three points of a cubic after the current point (two controls and the end);
  // flag 0 marks a contour's start or the end of a line.
  void Emit(FT_Vector p, uint32_t flag) {
    points.push_back(static_cast<int32_t>(p.x));
    points.push_back(static_cast<int32_t>(p.y));
    flags.push_back(flag);
    if (flag) curves = true;
    ++inContour;
  }
};

// Two off-curve points in a row in a quadratic outline imply an on-curve point halfway between
// them.
FT_Vector Mid(FT_Vector a, FT_Vector b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }

// Walks the points with prev as the current on-curve position, raising quadratic pieces to cubics,
// and closes by emitting the start again: a square of four on-curve points yields five.
void ConvertContour(OutlineBuilder& ob, const FT_Outline& o, int first, int last) {
  auto tag = [&](int i) { return FT_CURVE_TAG(o.tags[i]); };
  const FT_Vector* p = o.points;
  FT_Vector start;
  int i;
  if (tag(first) != FT_CURVE_TAG_CONIC) {
    start = p[first];
    i = first + 1;
  } else {
    // A contour may begin with an off-curve point. It then starts at its last point if that is on
    // the curve, and last moves back so the point is not walked twice; otherwise it starts at the
    // implied midpoint. The first point remains to be walked as a control.
    if (tag(last) == FT_CURVE_TAG_ON) {
      start = p[last];
      --last;
    } else {
      start = Mid(p[first], p[last]);
    }
    i = first;
  }
  ob.Emit(start, 0);
  FT_Vector prev = start;
  bool endedInCubic = false;
  while (i <= last) {
    const int t = tag(i);
    if (t == FT_CURVE_TAG_ON) {
      ob.Emit(p[i], 0);
      prev = p[i];
      ++i;
    } else if (t == FT_CURVE_TAG_CUBIC) {
      ob.Emit(p[i], 1);
      ob.Emit(i + 1 <= last ? p[i + 1] : start, 1);
      if (i + 2 <= last) {
        ob.Emit(p[i + 2], 1);
        prev = p[i + 2];
        i += 3;
      } else {
        // The cubic's end point lies past the last point, so it is the start of the contour. The
        // closing Emit supplies it with flag 1, completing the group of three.
        endedInCubic = true;
        break;
      }
    } else {
      const FT_Vector c = p[i];
      FT_Vector p1;
      if (i + 1 <= last && tag(i + 1) == FT_CURVE_TAG_ON) {
        p1 = p[i + 1];
        i += 2;
      } else if (i + 1 <= last) {
        // Only one point is consumed: the next control still has to open its own curve from this
        // midpoint.
        p1 = Mid(c, p[i + 1]);
        i += 1;
      } else {
        p1 = start;
        i = last + 1;
      }
      // Raises the quadratic to a cubic with each control two thirds of the way from an end to c:
      // prev 0, c 30 and p1 60 give controls at 20 and 40.
      ob.Emit({(prev.x + 2 * c.x) / 3, (prev.y + 2 * c.y) / 3}, 1);
      ob.Emit({(p1.x + 2 * c.x) / 3, (p1.y + 2 * c.y) / 3}, 1);
      ob.Emit(p1, 1);
      prev = p1;
    }
  }
  // After a quadratic that already ended at the start, this adds the same point once more as a
  // line of no length.
  ob.Emit(start, endedInCubic ? 1 : 0);
}

template <class T>
T* CopyOut(const std::vector<T>& v) {
  if (v.empty()) return nullptr;
  auto* out = static_cast<T*>(rt_allocX(static_cast<int64_t>(v.size()), sizeof(T)));
  std::memcpy(out, v.data(), v.size() * sizeof(T));
  return out;
}

FntOutline* FntFT_GlyphOutline(FntFT* f, int32_t code) {
  FT_Face face = f->face;
  const double* m = f->super.matrix;
  const double lin[4] = {m[0], m[1], m[2], m[3]};
  if (!SetSizeAndTransform(face, lin)) return nullptr;
  const int32_t g = GlyphIndex(f, code);
  if (g < 0) return nullptr;
  if (FT_Load_Glyph(face, static_cast<FT_UInt>(g), LoadFlags(f->hinting)) != 0) return nullptr;
  ApplyStyles(face->glyph, f->bold, f->oblique);
  const FT_Outline& o = face->glyph->outline;
  // A lone point encloses nothing and is answered with null, whereas a glyph without contours,
  // such as a space, gets an empty record below.
  if (o.n_contours == 1 && o.n_points == 1) return nullptr;
  auto* r = static_cast<FntOutline*>(rt_clalloc(sizeof(FntOutline)));
  r->evenOdd = (o.flags & FT_OUTLINE_EVEN_ODD_FILL) ? 1 : 0;
  if (o.n_contours <= 0) return r;
  // Coordinates must fit the record's 32-bit points.
  constexpr FT_Pos kLimit = INT32_MAX / 4;
  // The limit of a quarter of the range also leaves room for the sums in ConvertContour: three
  // times 536870911 is 1610612733, still below INT32_MAX where FT_Pos has 32 bits.
  for (int i = 0; i < o.n_points; ++i)
    if (o.points[i].x > kLimit || o.points[i].x < -kLimit || o.points[i].y > kLimit ||
        o.points[i].y < -kLimit) {
      rt_free(r);
      return nullptr;
    }
  OutlineBuilder ob;
  int first = 0;
  for (int k = 0; k < o.n_contours; ++k) {
    const int last = o.contours[k];
    ob.inContour = 0;
    // Contour ends must rise and stay within the points. One that does not is left out, yet it
    // still gets a count of 0, so counts keeps one entry per contour.
    if (last >= first && last < o.n_points) ConvertContour(ob, o, first, last);
    ob.counts.push_back(ob.inContour);
    if (last >= first) first = last + 1;
  }
  r->contours = static_cast<int32_t>(ob.counts.size());
  r->counts = CopyOut(ob.counts);
  r->points = CopyOut(ob.points);
  // Without flags the outline consists of lines only.
  r->flags = ob.curves ? CopyOut(ob.flags) : nullptr;
  return r;
}

FntBitmap* Bitmap(FntFT* f, int32_t code, int32_t depth, uint32_t style) {
  const int32_t g = GlyphIndex(f, code);
  if (g < 0) return nullptr;
  const double* m = f->super.matrix;
  const double lin[4] = {m[0], m[1], m[2], m[3]};
  // The font has a single bitmap record, refilled by each call, and its pixels belong to the
  // face's slot. A caller must be done with one glyph, or copy it, before loading another from
  // this face, even through a clone.
  if (!FNTFT_GetFTBitmap(f->face, lin, static_cast<uint32_t>(g), depth,
                         static_cast<int32_t>(f->hinting), style, 0, &f->bitmap))
    return nullptr;
  return &f->bitmap;
}

FntBitmap* FntFT_StyledBitmap(FntFT* f, int32_t code, int32_t depth) {
  return Bitmap(f, code, depth, (f->bold ? 1u : 0u) | (f->oblique ? 2u : 0u));
}
FntBitmap* FntFT_BoldBitmap(FntFT* f, int32_t code, int32_t depth, int32_t) {
  return Bitmap(f, code, depth, 1);
}
FntBitmap* FntFT_PlainBitmap(FntFT* f, int32_t code, int32_t depth, int32_t) {
  // Style 4 sets neither the bold bit (1) nor the oblique bit (2), so the glyph is rendered
  // unstyled whatever the font's own settings are.
  return Bitmap(f, code, depth, 4);
}

// The encoding of the face's own charmap (codes below 256 with named
// glyphs), else of its first 256 glyphs; kept once built.
CharEnc* FntFT_Encoding(FntFT* f) {
  Fnt* base = &f->super;
  if (base->encoding || f->encodingTried) return base->encoding;
  f->encodingTried = 1;
  if (base->charSet == 1) return nullptr;
  StringIndex* index = PrepareNames(f);
  if (!index) return nullptr;
  FT_Face face = f->face;
  CharEnc* enc = CharEncNew(kEnc_Custom);
  int32_t set = 0;
  bool printable = false;
  auto name = [&](FT_UInt g) { return StringIndexAt(index, static_cast<int32_t>(g)); };
  if (face->charmap) {
    FT_UInt g = 0;
    for (FT_ULong code = FT_Get_First_Char(face, &g); g != 0; code = FT_Get_Next_Char(face, code, &g)) {
      // Symbol codes are brought back to one byte: with the prefix 0xF000, 0xF041 is stored under
      // 0x41.
      const FT_ULong c = code & ~static_cast<FT_ULong>(f->codePrefix);
      const char* n = name(g);
      if (c >= 256 || !n || !*n) continue;
      printable |= CharEncSetGlyph(enc, static_cast<int32_t>(c), n) >= 33;
      ++set;
    }
  }
  if (set > 0) {
    if (!printable) CharEncSetEncodingId(enc, kEnc_Identity);
  } else {
    // The charmap named nothing, so the glyph numbers themselves serve as codes.
    const FT_Long n = std::min<FT_Long>(face->num_glyphs, 256);
    for (FT_Long g = 0; g < n; ++g) {
      const char* glyph = name(static_cast<FT_UInt>(g));
      if (glyph && *glyph) printable |= CharEncSetGlyph(enc, static_cast<int32_t>(g), glyph) >= 33;
    }
    if (!printable) {
      // An encoding in which no glyph reached 33 is dropped. As encodingTried is already set,
      // later calls answer null without building it again.
      GCO_Discard(gco::AsGeneric(enc));
      enc = nullptr;
    }
  }
  base->encoding = enc;
  return enc;
}

int FntFT_ApplyEncoding(FntFT* f, CharEnc* enc) {
  const FntEncodingHooks* h = Fnt_EncodingHooks();
  if (!enc || !h->glyphName) return 0;
  const char* names[256];
  for (int32_t c = 0; c < 256; ++c) names[c] = h->glyphName(enc, c);
  return FntFT_ApplyEncodingNames(f, names);
}

int FntFT_SetGlyphByName(FntFT* f, int32_t code, const char* name) {
  if (code < 0 || code > 255) return 0;
  StringIndex* index = PrepareNames(f);
  const int32_t g = index && name ? StringIndexIndexOf(index, name) : -1;
  // Glyph 0 counts as not found, in line with 0 meaning "not set" in codeToGlyph. The code then
  // gets the space glyph and the answer is 0, so the caller can tell.
  if (g > 0) {
    f->codeToGlyph[code] = static_cast<uint16_t>(g);
    return 1;
  }
  f->codeToGlyph[code] = static_cast<uint16_t>(f->spaceGlyph);
  return 0;
}

void FntFT_SetCodesAreGlyphs(FntFT* f) { f->codesAreGlyphs = 1; }

void FntFT_SetGlyphTable(FntFT* f, uint16_t* table, uint32_t length) {
  // The table is neither copied here nor freed by FntFT_Destroy, so it must stay valid while the
  // font uses it.
  f->glyphTable = table;
  f->glyphTableLength = table ? length : 0;
}

int32_t FntFT_GlyphToCharTable(FntFT* f, uint16_t* table, int32_t size) {
  FT_Face face = f->face;
  const int32_t count = static_cast<int32_t>(face->num_glyphs);
  // Calling with a null table just gives the glyph count, from which the caller can size the table
  // for a second call.
  if (!table || size <= 0) return count;
  std::memset(table, 0, static_cast<size_t>(size) * sizeof(uint16_t));
  if (!face->charmap) return count;
  const int64_t limit = std::min<int64_t>(count, size);
  FT_UInt g = 0;
  FT_ULong code = FT_Get_First_Char(face, &g);
  if (code == 0) code = FT_Get_Next_Char(face, 31, &g);
  while (g != 0) {
    // Codes come in rising order, so a glyph reached from several keeps the highest: one shared by
    // 0x20 and 0xA0 ends up with 0xA0. Glyphs beyond the table are passed over.
    if (static_cast<int64_t>(g) < limit) table[g] = static_cast<uint16_t>(code);
    code = FT_Get_Next_Char(face, code, &g);
  }
  return count;
}

void FntFT_SetBold(FntFT* f) {
  // This field drives the emboldening of widths, outlines and styled bitmaps; the flag below only
  // describes the font.
  f->bold = 1;
  f->super.flags |= kFntBold;
}
void FntFT_SetOblique(FntFT* f) {
  f->oblique = 1;
  f->super.flags |= kFntItalic;
}

void FntFT_Destroy(FntFT* f) {
  // A clone gives up its use of the master and leaves the face, path, block and names alone,
  // because the master owns them.
  if (f->master) {
    GCO_Discard(gco::AsGeneric(f->master));
  } else {
    // The face is closed before its block is freed, since FreeType may still read the data until
    // then.
    FT_Error err = f->face ? FT_Done_Face(f->face) : 0;
    f->face = nullptr;
    rt_free(f->path);
    if (f->blockOwned) rt_free(f->block);
    GCO_Discard(gco::AsGeneric(f->names));
    f->path = nullptr;
    f->block = nullptr;
    f->names = nullptr;
    if (err != 0) {
      // The base part is torn down before the error is raised, because the raise skips the call at
      // the end.
      Fnt_Destroy(&f->super);
      GXE_THROW(kGxe_FreeTypeError);
    }
  }
  Fnt_Destroy(&f->super);
}

Generic* FntFT_Clone(FntFT* f) {
  // The names are prepared before copying so the clone shares the finished index. One it built
  // itself would not be released, as FntFT_Destroy discards names only for a font without a
  // master.
  PrepareNames(f);
  auto* copy = reinterpret_cast<FntFT*>(gco::supercall<GenericOp::Clone>(gGeneric, f));
  // The copy holds a use of the font that owns the face: the first master
  // of a chain of clones.
  if (!copy->master) copy->master = f;
  GCO_Use(gco::AsGeneric(copy->master));
  // The copy starts without code assignments, so it can take an encoding different from the
  // original's.
  std::memset(copy->codeToGlyph, 0, sizeof copy->codeToGlyph);
  std::memset(&copy->bitmap, 0, sizeof copy->bitmap);
  // Shared owned objects get a use of their own for the copy.
  Fnt* b = &copy->super;
  GCO_Use(reinterpret_cast<Generic*>(b->encoding));
  for (Generic* m : {b->ownedMap1, b->codeMap, b->ownedMap3, b->toUnicodeMap}) GCO_Use(m);
  return gco::AsGeneric(copy);
}

}  // namespace

int32_t FntFT_GlyphIndex(FntFT* f, int32_t code) { return GlyphIndex(f, code); }

FT_LibraryRec_* FntFT_NewLibrary() {
  FT_Library lib = nullptr;
  if (FT_New_Library(&gFtMemory, &lib) != 0) GXE_THROW(kGxe_FreeTypeError);
  // FT_New_Library, unlike FT_Init_FreeType, registers no modules; without this call there would
  // be no driver to open a font.
  FT_Add_Default_Modules(lib);
  return lib;
}

int FntFT_ApplyEncodingNames(FntFT* f, const char* const* names) {
  FT_Face face = f->face;
  if (!names || f->super.charSet == 1) return 0;
  // A symbolic SFNT font keeps the codes of its own map; the answer 0 tells the caller that the
  // names were not applied.
  if (FT_IS_SFNT(face) && (f->super.flags & kFntSymbolic)) return 0;
  StringIndex* index = PrepareNames(f);
  if (FT_IS_SFNT(face)) {
    const bool unicode = face->charmap && face->charmap->encoding == FT_ENCODING_UNICODE;
    for (int32_t c = 0; c < 256; ++c) {
      const char* name = names[c];
      if (!name || !*name) continue;
      // The name is turned into the kind of code the selected map expects: a Unicode value for a
      // Unicode map, otherwise a Mac OS code.
      const int64_t value = unicode ? glyph2unicode(name) : glyph2macos(name);
      int32_t g = value > 0 && face->charmap
                      ? static_cast<int32_t>(FT_Get_Char_Index(face, static_cast<FT_ULong>(value)))
                      : 0;
      // The name index is only the second choice here, used when the charmap has no glyph for the
      // name.
      if (g == 0 && index) g = StringIndexIndexOf(index, name);
      if (g > 0) f->codeToGlyph[c] = static_cast<uint16_t>(g);
    }
    return 1;
  }
  if (!index) return 1;
  for (int32_t c = 0; c < 256; ++c) {
    const char* name = names[c];
    // Codes already assigned are kept in this branch, while the SFNT branch above overwrites them.
    if (!name || !*name || f->codeToGlyph[c]) continue;
    int32_t g = StringIndexIndexOf(index, name);
    if (g <= 0) {
      // Some glyphs go by several names; the alternates are tried in turn up to the null that ends
      // the list.
      if (const char* const* alts = charenc_alts(name))
        for (; *alts && g <= 0; ++alts) g = StringIndexIndexOf(index, *alts);
    }
    if (g > 0) f->codeToGlyph[c] = static_cast<uint16_t>(g);
  }
  return 1;
}

int FNTFT_GetFTBitmap(FT_FaceRec_* face, const double m[4], uint32_t glyph, int32_t depth,
                      int32_t hint, uint32_t style, uint32_t, FntBitmap* out) {
  if (depth != 1 && depth != 8) RT_FAIL("assert: depth == 1 || depth==8");
  if (!face || !out || !SetSizeAndTransform(face, m)) return 0;
  if (FT_Load_Glyph(face, glyph, LoadFlags(hint ? 1 : 0)) != 0) return 0;
  FT_GlyphSlot slot = face->glyph;
  ApplyStyles(slot, (style & 1) != 0, (style & 2) != 0);
  // The bitmap's size follows the glyph's box: refuse one beyond the caps
  // (the caller fills the outline instead).
  if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    FT_BBox box;
    FT_Outline_Get_CBox(&slot->outline, &box);
    // The box is in 64ths of a pixel. The 2 added allows for partly covered pixels at both edges:
    // a width of 640 counts as 12.
    const int64_t w = (static_cast<int64_t>(box.xMax) - box.xMin) / 64 + 2;
    const int64_t h = (static_cast<int64_t>(box.yMax) - box.yMin) / 64 + 2;
    if (w > kMaxBitmapSide || h > kMaxBitmapSide || w * h > kMaxBitmapPixels) return 0;
  }
  if (FT_Render_Glyph(slot, depth == 8 ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0)
    return 0;
  const FT_Bitmap& b = slot->bitmap;
  out->width = b.width;
  out->rows = b.rows;
  out->depth = static_cast<uint32_t>(depth);
  // In FreeType the sign of the pitch tells the direction of the rows; the record holds only the
  // bytes per row.
  out->pitch = static_cast<uint32_t>(b.pitch < 0 ? -b.pitch : b.pitch);
  out->left = slot->bitmap_left;
  out->top = slot->bitmap_top;
  // The advances are in 64ths of a pixel: 640 means 10 pixels.
  out->advanceX = static_cast<int32_t>(slot->advance.x);
  out->advanceY = static_cast<int32_t>(slot->advance.y);
  // The buffer is borrowed from the slot and lasts only until the next glyph is loaded into this
  // face.
  out->pixels = b.buffer;
  return 1;
}

int FntFT_LooksTricky(const char* name) {
  if (!name || !*name) return 0;
  if (*name == '/') ++name;
  // Read as unsigned, because a signed char would be negative for bytes from 0x80 up and miss the
  // range test.
  const auto first = static_cast<unsigned char>(*name);
  if (first >= 0xB0 && first <= 0xBF) return 1;
  static const char* const kTricky[] = {"DLC", "HuaTian", "Kai", "MingLi", "DHP", "DFP"};
  // The fragments match anywhere in the name, with case respected, so a style or prefix around
  // them does not matter.
  for (const char* t : kTricky)
    if (std::strstr(name, t)) return 1;
  return 0;
}

GCO_CLASS_WITH_DATA(
    FntFT, FntFTClassData, {},
    {
        .instance = {gco::slot<GenericOp::Destroy, FntFT_Destroy>(),
                     gco::slot<GenericOp::Clone, FntFT_Clone>(),
                     gco::slot<FntOp::Query14, FntFT_One>(),
                     gco::slot<FntOp::AdvanceWidth, FntFT_AdvanceWidth>(),
                     gco::slot<FntOp::UniqueId, FntFT_UniqueId>(),
                     gco::slot<FntOp::StyledBitmap, FntFT_StyledBitmap>(),
                     gco::slot<FntOp::BoldBitmap, FntFT_BoldBitmap>(),
                     gco::slot<FntOp::PlainBitmap, FntFT_PlainBitmap>(),
                     gco::slot<FntOp::UnitsPerEm, FntFT_UnitsPerEm>(),
                     gco::slot<FntOp::GlyphOutline, FntFT_GlyphOutline>(),
                     gco::slot<FntOp::Encoding, FntFT_Encoding>(),
                     gco::slot<FntFTOp::ApplyEncoding, FntFT_ApplyEncoding>(),
                     gco::slot<FntFTOp::SetGlyphByName, FntFT_SetGlyphByName>(),
                     gco::slot<FntFTOp::SetCodesAreGlyphs, FntFT_SetCodesAreGlyphs>(),
                     gco::slot<FntFTOp::SetGlyphTable, FntFT_SetGlyphTable>(),
                     gco::slot<FntFTOp::GlyphToCharTable, FntFT_GlyphToCharTable>(),
                     gco::slot<FntFTOp::SetBold, FntFT_SetBold>(),
                     gco::slot<FntFTOp::SetOblique, FntFT_SetOblique>()},
        .klass = {gco::slot<GenericCls::FactoryInit, FntFT_FactoryInit>(),
                  gco::slot<GenericCls::FactoryDone, FntFT_FactoryDone>(),
                  gco::slot<FntFTCls::NewFromFile, FntFT_NewFromFile>(),
                  gco::slot<FntFTCls::NewFromMemory, FntFT_NewFromMemory>(),
                  gco::slot<FntFTCls::NewFromFace, FntFT_NewFromFace>(),
                  gco::slot<FntFTCls::Library, FntFT_Library>(),
                  gco::slot<FntFTCls::Spare, FntFT_Spare>()},
    })
