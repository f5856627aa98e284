// Character maps and simple-font encodings.
//
// A CharMap turns a run of input codes (bytes of a simple font, 16-bit codes,
// Unicode) into a run of output codes; every conversion of text between
// code forms goes through one. Convert converts as much of the input as
// fits the output, stores the bytes written in *produced and returns a
// count whose meaning each class states. 16-bit output is native-endian
// unless a class says big-endian.
//
// A CharEnc is one simple-font encoding: 256 glyph names with their Unicode
// values and standard codes (positions in FullStandardEncoding), copied
// from a built-in table or set glyph by glyph. StdFontEnc adds the metrics
// of a standard font; CharGlyphMap maps byte codes to the glyph indices of a
// font given by its glyph names.
#pragma once

#include <cstdint>

#include "runtime/gco.h"
#include "text/afm.h"

struct StringPool;

// ----- CharMap ------------------------------------------------------------------------------

struct CharMap {
  using Super = Generic;
  Generic super;
};
GCO_DECLARE_CLASS(CharMap);
GCO_SLOT_COUNTS(CharMap, 6, 4);

namespace CharMapOp {
using Name = gco::Slot<6, const char*(CharMap*)>;
using Convert = gco::Slot<7, int32_t(CharMap*, const uint8_t* input, int32_t length, uint8_t* output,
                                     int32_t capacity, int32_t* produced)>;
}  // namespace CharMapOp

template <class M>
inline const char* CharMapName(M* m) {
  return gco::vcall<CharMapOp::Name>(gco::Up<CharMap>(m));
}
template <class M>
inline int32_t CharMapConvert(M* m, const uint8_t* input, int32_t length, uint8_t* output,
                              int32_t capacity, int32_t* produced) {
  return gco::vcall<CharMapOp::Convert>(gco::Up<CharMap>(m), input, length, output, capacity,
                                        produced);
}

// ----- CharEnc --------------------------------------------------------------------------------

// Encoding ids besides the built-in ones (1..9, text/encodings.h).
enum : int32_t {
  kEnc_Identity = 0,
  kEnc_Custom = -1,
};

struct CharEnc {
  using Super = Generic;
  Generic super;
  int32_t encodingId;         // 1..9 built-in, 0 identity, -1 custom
  const char* names[256];     // null where a code has none
  uint16_t standardCodes[256];
  StringPool* pool;           // own names; null while they are a built-in table's
  uint16_t sortIndex[256];    // codes ordered by name
  uint16_t unicodes[256];     // 0xFFFF: a name without a Unicode value
  uint32_t sortValid;
  uint32_t unicodeValid;
  uint32_t glyphCount;        // real glyph names (not null, "" or ".notdef")
  uint32_t unmappedCount;
  uint32_t glyphListCount;    // names of a built-in id found only in the glyph list
  uint32_t numericCount;      // numeric code names seen by Finish
  uint32_t controlCount;      // numeric code names below 32
};
GCO_DECLARE_CLASS(CharEnc);
GCO_SLOT_COUNTS(CharEnc, 17, 9);

namespace CharEncOp {
using EncodingId = gco::Slot<6, int32_t(CharEnc*)>;
using SetEncodingId = gco::Slot<7, void(CharEnc*, int32_t id)>;
using HasOwnNames = gco::Slot<8, int32_t(CharEnc*)>;
using UnmappedCount = gco::Slot<9, int32_t(CharEnc*)>;
using GlyphCount = gco::Slot<10, int32_t(CharEnc*)>;
using GlyphNames = gco::Slot<11, const char* const*(CharEnc*)>;
using StandardCodes = gco::Slot<12, const uint16_t*(CharEnc*)>;
using FindCode = gco::Slot<13, int32_t(CharEnc*, const char* name)>;
using FindCodes = gco::Slot<14, int32_t(CharEnc*, const char* name, uint32_t* codes, int32_t maximum)>;
using SetGlyph = gco::Slot<15, uint32_t(CharEnc*, int32_t code, const char* name)>;
using IsCustom = gco::Slot<16, int32_t(CharEnc*)>;
using UnicodeTable = gco::Slot<17, const uint16_t*(CharEnc*)>;
using Finish = gco::Slot<18, void(CharEnc*)>;
}  // namespace CharEncOp
namespace CharEncCls {
using New = gco::Slot<6, CharEnc*(GcoClass*, int32_t id)>;
using NewFromNames = gco::Slot<7, CharEnc*(GcoClass*, const char* const* names)>;
using IdFromName = gco::Slot<8, int32_t(GcoClass*, const char* name)>;
using NameOfId = gco::Slot<9, const char*(GcoClass*, int32_t id)>;
using BestStandardMatch = gco::Slot<10, int32_t(GcoClass*, const char* const* names)>;
}  // namespace CharEncCls

template <class E>
inline int32_t CharEncEncodingId(E* e) { return gco::vcall<CharEncOp::EncodingId>(gco::Up<CharEnc>(e)); }
template <class E>
inline void CharEncSetEncodingId(E* e, int32_t id) { gco::vcall<CharEncOp::SetEncodingId>(gco::Up<CharEnc>(e), id); }
template <class E>
inline int32_t CharEncHasOwnNames(E* e) { return gco::vcall<CharEncOp::HasOwnNames>(gco::Up<CharEnc>(e)); }
// The unmapped names plus the control names; without unmapped names the
// control names; without either, minus the names found only in the glyph
// list.
template <class E>
inline int32_t CharEncUnmappedCount(E* e) { return gco::vcall<CharEncOp::UnmappedCount>(gco::Up<CharEnc>(e)); }
template <class E>
inline int32_t CharEncGlyphCount(E* e) { return gco::vcall<CharEncOp::GlyphCount>(gco::Up<CharEnc>(e)); }
template <class E>
inline const char* const* CharEncGlyphNames(E* e) { return gco::vcall<CharEncOp::GlyphNames>(gco::Up<CharEnc>(e)); }
template <class E>
inline const uint16_t* CharEncStandardCodes(E* e) { return gco::vcall<CharEncOp::StandardCodes>(gco::Up<CharEnc>(e)); }
// The lowest code with the name, -1 when none.
template <class E>
inline int32_t CharEncFindCode(E* e, const char* name) { return gco::vcall<CharEncOp::FindCode>(gco::Up<CharEnc>(e), name); }
template <class E>
inline int32_t CharEncFindCodes(E* e, const char* name, uint32_t* codes, int32_t maximum) {
  return gco::vcall<CharEncOp::FindCodes>(gco::Up<CharEnc>(e), name, codes, maximum);
}
// Names a code (null clears it); returns the Unicode value stored (0 for
// null). code must be 0..255.
template <class E>
inline uint32_t CharEncSetGlyph(E* e, int32_t code, const char* name) {
  return gco::vcall<CharEncOp::SetGlyph>(gco::Up<CharEnc>(e), code, name);
}
template <class E>
inline int32_t CharEncIsCustom(E* e) { return gco::vcall<CharEncOp::IsCustom>(gco::Up<CharEnc>(e)); }
// The 256 Unicode values (0xFFFF: none), completed from the glyph list on
// first use.
template <class E>
inline const uint16_t* CharEncUnicodeTable(E* e) { return gco::vcall<CharEncOp::UnicodeTable>(gco::Up<CharEnc>(e)); }
// Recounts and replaces numeric code names (uni0041, G41, g65) by glyph-list
// names.
template <class E>
inline void CharEncFinish(E* e) { gco::vcall<CharEncOp::Finish>(gco::Up<CharEnc>(e)); }

// A new encoding of an id: 1..9 copy the built-in table, 0 and -1 are empty.
inline CharEnc* CharEncNew(int32_t id) { return gco::ccall<CharEncCls::New>(CharEncBind(), id); }
// A custom encoding of 256 names (null entries allowed), finished.
inline CharEnc* CharEncNewFromNames(const char* const* names) {
  return gco::ccall<CharEncCls::NewFromNames>(CharEncBind(), names);
}
// The id of an encoding name ("Identity..." 0, "Symbol..." 8), -1 when none.
inline int32_t CharEncIdFromName(const char* name) { return gco::ccall<CharEncCls::IdFromName>(CharEncBind(), name); }
inline const char* CharEncNameOfId(int32_t id) { return gco::ccall<CharEncCls::NameOfId>(CharEncBind(), id); }
// Which of Standard (1), Symbol (8) and ZapfDingbats (9) carries most of the
// names; 0 when none carries any.
inline int32_t CharEncBestStandardMatch(const char* const* names) {
  return gco::ccall<CharEncCls::BestStandardMatch>(CharEncBind(), names);
}

// ----- StdFontEnc -----------------------------------------------------------------------------

struct StdFontEnc {
  using Super = CharEnc;
  CharEnc super;
  const BuiltinFont* font;
  uint16_t widths[256];
};
GCO_DECLARE_CLASS(StdFontEnc);
GCO_SLOT_COUNTS(StdFontEnc, 20, 9);

namespace StdFontEncOp {
using FontName = gco::Slot<19, const char*(StdFontEnc*)>;
using FontFlags = gco::Slot<20, uint32_t(StdFontEnc*)>;
using Widths = gco::Slot<21, const uint16_t*(StdFontEnc*)>;
}  // namespace StdFontEncOp
namespace StdFontEncCls {
using New = gco::Slot<6, StdFontEnc*(GcoClass*, const char* fontName, const char* const* names)>;
}

// The encoding of a standard font (null when the name is none), with the
// given names (or null) set over the font's own encoding.
inline StdFontEnc* StdFontEncNew(const char* fontName, const char* const* names) {
  return gco::ccall<StdFontEncCls::New>(StdFontEncBind(), fontName, names);
}
inline const char* StdFontEncFontName(StdFontEnc* e) { return gco::vcall<StdFontEncOp::FontName>(e); }
inline uint32_t StdFontEncFontFlags(StdFontEnc* e) { return gco::vcall<StdFontEncOp::FontFlags>(e); }
// The advance width of each code (1/1000 em) by its standard code.
inline const uint16_t* StdFontEncWidths(StdFontEnc* e) { return gco::vcall<StdFontEncOp::Widths>(e); }

// ----- CharGlyphMap ---------------------------------------------------------------------------

// The most glyphs a CharGlyphMap indexes (glyph indices are 16-bit).
constexpr int32_t kCharGlyphMapMaxGlyphs = 65536;

struct CharGlyphMap {
  using Super = Generic;
  Generic super;
  uint16_t glyphs[256];
  const char* ligatures[256];
  uint32_t nGlyphs;
  const char** names;   // nGlyphs entries
  uint16_t* sortIndex;  // nGlyphs entries
  StringPool* pool;
};
GCO_DECLARE_CLASS(CharGlyphMap);
GCO_SLOT_COUNTS(CharGlyphMap, 8, 5);

namespace CharGlyphMapOp {
using SetGlyphName = gco::Slot<6, void(CharGlyphMap*, int32_t index, const char* name)>;
using SetEncoding = gco::Slot<7, void(CharGlyphMap*, CharEnc* encoding)>;
using SetEncodingNames = gco::Slot<8, void(CharGlyphMap*, const char* const* names)>;
using Convert = gco::Slot<9, int32_t(CharGlyphMap*, const uint8_t* input, int32_t length, uint16_t* output,
                                     int32_t capacity, int32_t* produced)>;
}  // namespace CharGlyphMapOp
namespace CharGlyphMapCls {
using New = gco::Slot<6, CharGlyphMap*(GcoClass*, int32_t glyphCount, const char* const* names)>;
}

// glyphCount 0..65536 (else RangeCheck); names (or null) has glyphCount entries.
inline CharGlyphMap* CharGlyphMapNew(int32_t glyphCount, const char* const* names) {
  return gco::ccall<CharGlyphMapCls::New>(CharGlyphMapBind(), glyphCount, names);
}
inline void CharGlyphMapSetGlyphName(CharGlyphMap* m, int32_t index, const char* name) {
  gco::vcall<CharGlyphMapOp::SetGlyphName>(m, index, name);
}
inline void CharGlyphMapSetEncoding(CharGlyphMap* m, CharEnc* e) { gco::vcall<CharGlyphMapOp::SetEncoding>(m, e); }
inline void CharGlyphMapSetEncodingNames(CharGlyphMap* m, const char* const* names) {
  gco::vcall<CharGlyphMapOp::SetEncodingNames>(m, names);
}
// Bytes to glyph indices; capacity and *produced in 16-bit units; returns
// the units the whole input needs.
inline int32_t CharGlyphMapConvert(CharGlyphMap* m, const uint8_t* input, int32_t length, uint16_t* output,
                                   int32_t capacity, int32_t* produced) {
  return gco::vcall<CharGlyphMapOp::Convert>(m, input, length, output, capacity, produced);
}

// ----- converters between simple encodings and to and from Unicode ----------------------------

struct CharEncMap {
  using Super = CharMap;
  CharMap super;
  uint8_t target[256];
  const char* ligatures[256];
  uint32_t hasLigatures;
  uint32_t mappedCount;
};
GCO_DECLARE_CLASS(CharEncMap);
GCO_SLOT_COUNTS(CharEncMap, 7, 6);
namespace CharEncMapOp {
using Inverse = gco::Slot<8, int32_t(CharEncMap*, uint8_t* out)>;
}
namespace CharEncMapCls {
using New = gco::Slot<6, CharEncMap*(GcoClass*, CharEnc* from, CharEnc* to)>;
using NewFromNames = gco::Slot<7, CharEncMap*(GcoClass*, const char* const* names, CharEnc* to)>;
}
// Null when no code maps.
inline CharEncMap* CharEncMapNew(CharEnc* from, CharEnc* to) {
  return gco::ccall<CharEncMapCls::New>(CharEncMapBind(), from, to);
}
inline CharEncMap* CharEncMapNewFromNames(const char* const* names, CharEnc* to) {
  return gco::ccall<CharEncMapCls::NewFromNames>(CharEncMapBind(), names, to);
}
// out[t] = the smallest nonzero code mapping to t (0: none); returns 256.
inline int32_t CharEncMapInverse(CharEncMap* m, uint8_t* out) { return gco::vcall<CharEncMapOp::Inverse>(m, out); }

// Bytes to native 16-bit Unicode values of an encoding.
struct UniMap {
  using Super = CharMap;
  CharMap super;
  CharEnc* encoding;  // one use
};
GCO_DECLARE_CLASS(UniMap);
GCO_SLOT_COUNTS(UniMap, 6, 5);
namespace UniMapCls {
using New = gco::Slot<6, UniMap*(GcoClass*, CharEnc* encoding)>;
}
inline UniMap* UniMapNew(CharEnc* e) { return gco::ccall<UniMapCls::New>(UniMapBind(), e); }

// 16-bit Unicode values (big-endian when order > 0, else native) to the
// bytes of an encoding; a value no code has gives a space.
struct FromUniMap {
  using Super = UniMap;
  UniMap super;
  int32_t order;
  uint16_t sortedUnicodes[256];
  uint8_t sortedCodes[256];
};
GCO_DECLARE_CLASS(FromUniMap);
GCO_SLOT_COUNTS(FromUniMap, 6, 5);
namespace FromUniMapCls {
using New = gco::Slot<6, FromUniMap*(GcoClass*, CharEnc* encoding, int32_t order)>;
}
inline FromUniMap* FromUniMapNew(CharEnc* e, int32_t order) {
  return gco::ccall<FromUniMapCls::New>(FromUniMapBind(), e, order);
}

// Bytes to native 16-bit units (WidenMap) or big-endian ones (WidenProper).
struct WidenMap {
  using Super = CharMap;
  CharMap super;
};
GCO_DECLARE_CLASS(WidenMap);
GCO_SLOT_COUNTS(WidenMap, 6, 5);
namespace WidenMapCls {
using New = gco::Slot<6, WidenMap*(GcoClass*)>;
}
inline WidenMap* WidenMapNew() { return gco::ccall<WidenMapCls::New>(WidenMapBind()); }

struct WidenProper {
  using Super = WidenMap;
  WidenMap super;
};
GCO_DECLARE_CLASS(WidenProper);
inline WidenProper* WidenProperNew() {
  return reinterpret_cast<WidenProper*>(gco::ccall<WidenMapCls::New>(WidenProperBind()));
}

// Big-endian 16-bit codes to their low bytes, then through an inner map.
struct UnwidenProperAndMap {
  using Super = CharMap;
  CharMap super;
  CharMap* inner;  // one use, or null
};
GCO_DECLARE_CLASS(UnwidenProperAndMap);
GCO_SLOT_COUNTS(UnwidenProperAndMap, 6, 5);
namespace UnwidenProperAndMapCls {
using New = gco::Slot<6, UnwidenProperAndMap*(GcoClass*, CharMap* inner)>;
}
inline UnwidenProperAndMap* UnwidenProperAndMapNew(CharMap* inner) {
  return gco::ccall<UnwidenProperAndMapCls::New>(UnwidenProperAndMapBind(), inner);
}

// A pair of maps: not implemented (its constructor and Convert fail).
struct CharMapPair {
  using Super = CharMap;
  CharMap super;
};
GCO_DECLARE_CLASS(CharMapPair);
GCO_SLOT_COUNTS(CharMapPair, 6, 5);
namespace CharMapPairCls {
using New = gco::Slot<6, CharMapPair*(GcoClass*)>;
}
inline CharMapPair* CharMapPairNew() { return gco::ccall<CharMapPairCls::New>(CharMapPairBind()); }
