// CJK font information: which character collection a font's codes belong
// to (a Windows character-set number, negative for vertical writing) and a
// CharMap from its codes to Unicode, found from the font's name (its CMap
// suffix), the font list of a PPD file (option "PPDFile") or a default
// encoding (option "PPDDefaultEncoding").
#pragma once

#include <cstddef>
#include <cstdint>

#include "fonts/widecmap.h"

struct StrMap;
struct StringPool;

// ----- the PPD font list ----------------------------------------------------------------------

struct PpdFile {
  using Super = Generic;
  Generic super;
  StrMap* fonts;        // name -> encoding string, second word the character-set string
  StringPool* strings;  // the names and strings
};
GCO_DECLARE_CLASS(PpdFile);
GCO_SLOT_COUNTS(PpdFile, 6, 5);
namespace PpdFileOp {
using AddFont = gco::Slot<6, void(PpdFile*, const char* name, const char* encoding, const char* charSet)>;
using FindFont = gco::Slot<7, int32_t(PpdFile*, const char* name, const char** encoding, const char** charSet)>;
}  // namespace PpdFileOp
namespace PpdFileCls {
using New = gco::Slot<6, PpdFile*(GcoClass*, const char* path)>;
}
// The "*Font " lines of a PPD file; null when it does not open.
inline PpdFile* PpdFileNew(const char* path) { return gco::ccall<PpdFileCls::New>(PpdFileBind(), path); }
inline void PpdFileAddFont(PpdFile* p, const char* name, const char* encoding, const char* charSet) {
  gco::vcall<PpdFileOp::AddFont>(p, name, encoding, charSet);
}
// 1 with the font's strings when the name is listed (exactly), else 0.
inline int32_t PpdFileFindFont(PpdFile* p, const char* name, const char** encoding, const char** charSet) {
  return gco::vcall<PpdFileOp::FindFont>(p, name, encoding, charSet);
}

// ----- FontInfo -------------------------------------------------------------------------------

// Windows character sets of the collections.
enum : int32_t {
  kCharSet_Japan = 128,
  kCharSet_Korea = 129,
  kCharSet_GB = 134,
  kCharSet_CNS = 136,
  kCharSet_GlyphIndex = 8192,  // a font addressed by glyph index
  kCharSet_Identity = 16384,   // codes used as they are
};

struct CjkFontDescription {
  char fontName[256];
  char baseName[256];
  char cmapName[64];
  char registry[64];
  char ordering[64];
  uint32_t supplement;
};
static_assert(sizeof(CjkFontDescription) == 708);
static_assert(offsetof(CjkFontDescription, cmapName) == 512 && offsetof(CjkFontDescription, supplement) == 704);

// A class without instances; its class data is the process's PPD font list,
// read when the class is bound.
struct FontInfo {
  using Super = Generic;
  Generic super;
};
GCO_DECLARE_CLASS(FontInfo);
GCO_SLOT_COUNTS(FontInfo, 4, 9);
namespace FontInfoCls {
using CMapForFont = gco::Slot<6, CharMap*(GcoClass*, const char* fontName, char* cleaned, int32_t size,
                                          int32_t* charSet, int32_t useDefault, WideCMap** wide)>;
using CMapInfo = gco::Slot<7, CharMap*(GcoClass*, const char* cmapName, int32_t* charSet, WideCMap** wide)>;
using DescribeFont =
    gco::Slot<8, CharMap*(GcoClass*, const char* fontName, int32_t charSet, CjkFontDescription* out)>;
using CharSetOfCollection = gco::Slot<9, int32_t(GcoClass*, const char* registry, const char* ordering,
                                                 int32_t supplement, int32_t vertical)>;
using UnicodeCMap = gco::Slot<10, WideCMap*(GcoClass*, int32_t charSet)>;
}  // namespace FontInfoCls

// The map from a font's codes to Unicode, or null; *charSet always written
// (0 when nothing is known). cleaned (size bytes, or null) receives the font
// name without "pdf-", a numeric tail and its CMap suffix. The WideCMap
// behind the map goes to *wide when wide is not null.
inline CharMap* FontInfoCMapForFont(const char* fontName, char* cleaned, int32_t size, int32_t* charSet,
                                    int32_t useDefault, WideCMap** wide) {
  return gco::ccall<FontInfoCls::CMapForFont>(FontInfoBind(), fontName, cleaned, size, charSet, useDefault, wide);
}
inline CharMap* FontInfoCMapInfo(const char* cmapName, int32_t* charSet, WideCMap** wide) {
  return gco::ccall<FontInfoCls::CMapInfo>(FontInfoBind(), cmapName, charSet, wide);
}
inline CharMap* FontInfoDescribeFont(const char* fontName, int32_t charSet, CjkFontDescription* out) {
  return gco::ccall<FontInfoCls::DescribeFont>(FontInfoBind(), fontName, charSet, out);
}
inline int32_t FontInfoCharSetOfCollection(const char* registry, const char* ordering, int32_t supplement,
                                           int32_t vertical) {
  return gco::ccall<FontInfoCls::CharSetOfCollection>(FontInfoBind(), registry, ordering, supplement, vertical);
}
// The CID-to-Unicode map of a collection's character set (its absolute
// value), native output; null for other values.
inline WideCMap* FontInfoUnicodeCMap(int32_t charSet) {
  return gco::ccall<FontInfoCls::UnicodeCMap>(FontInfoBind(), charSet);
}
