// Character maps over CMaps and 16-bit codes, and the Unicode converters.
//
// WideCMap runs an encoding record (fonts/encoding.h) under a mode word of
// encoding_apply; records are found by name (Encoding_FindByName) under the
// option "EncodingDir" and the search path, or parsed from a stream for one
// map. uni2Map chains a CMap with its CID-to-Unicode map; ProperToNativeMap,
// NativeToProperMap and CleanCidMap reorder 16-bit units; ToWide, WideToWide
// and ToNarrow are table converters between one-byte and 16-bit codes;
// Utf8Map and Utf32Map give native UTF-16.
//
// Names that come from documents are names, not paths: only names of
// [A-Za-z0-9._+-] (not "." or "..", at most 255 bytes) are looked up, only
// in the configured directories, and a file found there must resolve to a
// regular file inside the directory it was found in (and pass the
// interpreter's read policy when a file context is set).
#pragma once

#include <cstdint>

#include "fonts/charmap.h"
#include "fonts/encoding.h"

struct FFs;
struct InterpContext;

// ----- records by name ----------------------------------------------------------------------

// The longest CMap or encoding name looked up.
constexpr int32_t kEncodingMaxName = 255;

// True for a name that may be looked up as a file.
RT_EXPORT int Encoding_IsValidName(const char* name);
// The registered record of the name, else the first file of that name
// (also its lower-case form) in the directories of "EncodingDir" (a
// ";"-separated list, default "encoding"), the search path and the system's
// CMap directory (poppler-data), each also with the collection
// subdirectories ("Adobe-Japan1", ...); loaded, its usecmap parent resolved,
// and registered. Null when none loads. A usecmap chain that comes back to a
// name still being loaded, or is deeper than kEncodingMaxChain, ends there.
RT_EXPORT EncodingRecord* Encoding_FindByName(const char* name);
// Loads one file: a PostScript CMap when it starts with '%', else a
// compiled encoding; the parent is resolved. Null on failure. The caller
// owns the record (rt_free) until it registers it.
RT_EXPORT EncodingRecord* Encoding_LoadFile(const char* path);
// Sets the record's usecmap parent (loaded by name).
void Encoding_ResolveParent(EncodingRecord* record);
// The interpreter whose read policy name lookups follow (null: none); the
// fonts layer sets it for each job (the system's CMap directory becomes one
// of its read directories). Cleared when the WideCMap class ends.
RT_EXPORT void Encoding_SetFileContext(InterpContext* context);

// ----- WideCMap -------------------------------------------------------------------------------

struct WideCMap {
  using Super = CharMap;
  CharMap super;
  EncodingRecord* record;
  uint32_t mode;        // encoding_apply's mode bits
  uint32_t ownsRecord;  // the record was parsed for this map alone
};
GCO_DECLARE_CLASS(WideCMap);
GCO_SLOT_COUNTS(WideCMap, 16, 12);

namespace WideCMapOp {
using ToUnicodeMap = gco::Slot<8, CharMap*(WideCMap*)>;
using FromUnicodeMap = gco::Slot<9, CharMap*(WideCMap*)>;
using CidToUnicodeMap = gco::Slot<10, CharMap*(WideCMap*)>;
using CharSet = gco::Slot<11, int32_t(WideCMap*)>;
using Count = gco::Slot<12, int32_t(WideCMap*)>;
using NarrowToUnicode = gco::Slot<13, int32_t(WideCMap*, uint16_t* table)>;
using IsIdentityUnicode = gco::Slot<14, int32_t(WideCMap*)>;
using SetSkipByte = gco::Slot<15, void(WideCMap*)>;
using MultiCount = gco::Slot<16, int32_t(WideCMap*)>;
using LookupWide = gco::Slot<17, const uint16_t*(WideCMap*, uint16_t code, int32_t* count)>;
}  // namespace WideCMapOp
namespace WideCMapCls {
using NewByName = gco::Slot<6, WideCMap*(GcoClass*, const char* name)>;
using NewNative = gco::Slot<7, WideCMap*(GcoClass*, const char* name)>;
using NewFromStream = gco::Slot<8, WideCMap*(GcoClass*, FFs* stream)>;
using NewToUnicodeFromStream = gco::Slot<9, WideCMap*(GcoClass*, FFs* stream)>;
using NewNarrowToUnicodeFromStream = gco::Slot<10, WideCMap*(GcoClass*, FFs* stream)>;
using OverrideUtf16 = gco::Slot<11, WideCMap*(GcoClass*)>;
using SymbolUtf16 = gco::Slot<12, WideCMap*(GcoClass*)>;
using ZapfDingbatsUtf16 = gco::Slot<13, WideCMap*(GcoClass*)>;
}  // namespace WideCMapCls

// A map over the record of the name, big-endian output; null when the name
// does not resolve.
inline WideCMap* WideCMapNewByName(const char* name) {
  return gco::ccall<WideCMapCls::NewByName>(WideCMapBind(), name);
}
// The same with native output.
inline WideCMap* WideCMapNewNative(const char* name) {
  return gco::ccall<WideCMapCls::NewNative>(WideCMapBind(), name);
}
// Maps over a CMap parsed from the stream, which they release (one use).
inline WideCMap* WideCMapNewFromStream(FFs* s) { return gco::ccall<WideCMapCls::NewFromStream>(WideCMapBind(), s); }
inline WideCMap* WideCMapNewToUnicodeFromStream(FFs* s) {
  return gco::ccall<WideCMapCls::NewToUnicodeFromStream>(WideCMapBind(), s);
}
inline WideCMap* WideCMapNewNarrowToUnicodeFromStream(FFs* s) {
  return gco::ccall<WideCMapCls::NewNarrowToUnicodeFromStream>(WideCMapBind(), s);
}
// Maps over the built-in "Override-UTF16", "Symbol-UTF16" and
// "ZapfDingbats-UTF16" (native 16-bit input); once one fails to load, null
// until the class ends.
inline WideCMap* WideCMapOverrideUtf16() { return gco::ccall<WideCMapCls::OverrideUtf16>(WideCMapBind()); }
inline WideCMap* WideCMapSymbolUtf16() { return gco::ccall<WideCMapCls::SymbolUtf16>(WideCMapBind()); }
inline WideCMap* WideCMapZapfDingbatsUtf16() { return gco::ccall<WideCMapCls::ZapfDingbatsUtf16>(WideCMapBind()); }

inline CharMap* WideCMapToUnicodeMap(WideCMap* m) { return gco::vcall<WideCMapOp::ToUnicodeMap>(m); }
inline CharMap* WideCMapFromUnicodeMap(WideCMap* m) { return gco::vcall<WideCMapOp::FromUnicodeMap>(m); }
inline CharMap* WideCMapCidToUnicodeMap(WideCMap* m) { return gco::vcall<WideCMapOp::CidToUnicodeMap>(m); }
inline int32_t WideCMapCharSet(WideCMap* m) { return gco::vcall<WideCMapOp::CharSet>(m); }
inline int32_t WideCMapCount(WideCMap* m) { return gco::vcall<WideCMapOp::Count>(m); }
// Fills table[256] with the Unicode values of the one-byte codes: -1 when
// the record has a one-byte table (copied), else the entries set.
inline int32_t WideCMapNarrowToUnicode(WideCMap* m, uint16_t* table) {
  return gco::vcall<WideCMapOp::NarrowToUnicode>(m, table);
}
inline int32_t WideCMapIsIdentityUnicode(WideCMap* m) { return gco::vcall<WideCMapOp::IsIdentityUnicode>(m); }
inline void WideCMapSetSkipByte(WideCMap* m) { gco::vcall<WideCMapOp::SetSkipByte>(m); }
inline int32_t WideCMapMultiCount(WideCMap* m) { return gco::vcall<WideCMapOp::MultiCount>(m); }
// The values of a code that maps to several (at most 10), null when none.
inline const uint16_t* WideCMapLookupWide(WideCMap* m, uint16_t code, int32_t* count) {
  return gco::vcall<WideCMapOp::LookupWide>(m, code, count);
}

// ----- derived maps -----------------------------------------------------------------------------

// A CMap's codes to CIDs (big-endian) and on through a CID-to-Unicode map
// (native output). Made by WideCMap.ToUnicodeMap.
struct uni2Map {
  using Super = CharMap;
  CharMap super;
  const EncodingRecord* first;   // or null
  const EncodingRecord* second;  // or null
  WideCMap* owner;               // one use of the map whose record `first` is
};
GCO_DECLARE_CLASS(uni2Map);

// 16-bit units big-endian to native, native to big-endian, and copied.
struct ProperToNativeMap {
  using Super = CharMap;
  CharMap super;
};
GCO_DECLARE_CLASS(ProperToNativeMap);
GCO_SLOT_COUNTS(ProperToNativeMap, 6, 5);
struct NativeToProperMap {
  using Super = CharMap;
  CharMap super;
};
GCO_DECLARE_CLASS(NativeToProperMap);
GCO_SLOT_COUNTS(NativeToProperMap, 6, 5);
struct CleanCidMap {
  using Super = CharMap;
  CharMap super;
};
GCO_DECLARE_CLASS(CleanCidMap);
GCO_SLOT_COUNTS(CleanCidMap, 6, 5);
namespace ProperToNativeMapCls {
using New = gco::Slot<6, ProperToNativeMap*(GcoClass*)>;
}
namespace NativeToProperMapCls {
using New = gco::Slot<6, NativeToProperMap*(GcoClass*)>;
}
namespace CleanCidMapCls {
using New = gco::Slot<6, CleanCidMap*(GcoClass*)>;
}
inline ProperToNativeMap* ProperToNativeMapNew() {
  return gco::ccall<ProperToNativeMapCls::New>(ProperToNativeMapBind());
}
inline NativeToProperMap* NativeToProperMapNew() {
  return gco::ccall<NativeToProperMapCls::New>(NativeToProperMapBind());
}
inline CleanCidMap* CleanCidMapNew() { return gco::ccall<CleanCidMapCls::New>(CleanCidMapBind()); }

// ----- table converters -------------------------------------------------------------------------

// Bytes to native 16-bit codes by a table; codes with several values through
// an attached WideCMap.
struct ToWide {
  using Super = CharMap;
  CharMap super;
  uint16_t codes[256];
  uint32_t charSet;  // 0 until computed
  WideCMap* wide;    // one use, or null
};
GCO_DECLARE_CLASS(ToWide);
GCO_SLOT_COUNTS(ToWide, 11, 5);
namespace ToWideOp {
using SetCodes = gco::Slot<8, void(ToWide*, const uint16_t* codes)>;
using CharSet = gco::Slot<9, int32_t(ToWide*)>;
using SetWideCMap = gco::Slot<10, void(ToWide*, WideCMap* map)>;
using TakeCMapCodes = gco::Slot<11, void(ToWide*, WideCMap* map)>;
using GetCodes = gco::Slot<12, void(ToWide*, uint16_t* out)>;
}  // namespace ToWideOp
namespace ToWideCls {
using New = gco::Slot<6, ToWide*(GcoClass*, const uint16_t* codes)>;
}
inline ToWide* ToWideNew(const uint16_t* codes) { return gco::ccall<ToWideCls::New>(ToWideBind(), codes); }
// Copies the entries of 1..0xFFFE; others keep their value.
inline void ToWideSetCodes(ToWide* m, const uint16_t* codes) { gco::vcall<ToWideOp::SetCodes>(m, codes); }
inline int32_t ToWideCharSet(ToWide* m) { return gco::vcall<ToWideOp::CharSet>(m); }
inline void ToWideSetWideCMap(ToWide* m, WideCMap* w) { gco::vcall<ToWideOp::SetWideCMap>(m, w); }
inline void ToWideTakeCMapCodes(ToWide* m, WideCMap* w) { gco::vcall<ToWideOp::TakeCMapCodes>(m, w); }
inline void ToWideGetCodes(ToWide* m, uint16_t* out) { gco::vcall<ToWideOp::GetCodes>(m, out); }

// 16-bit codes to 16-bit codes by a table (codes beyond it give 0).
struct WideToWide {
  using Super = CharMap;
  CharMap super;
  uint32_t length;
  int32_t inputBig;   // > 0: big-endian input, else native
  int32_t outputBig;  // > 0: big-endian output, else native
  uint32_t spare;
  // length u16 entries follow the record
};
GCO_DECLARE_CLASS(WideToWide);
GCO_SLOT_COUNTS(WideToWide, 6, 5);
namespace WideToWideCls {
using New = gco::Slot<6, WideToWide*(GcoClass*, const uint16_t* table, int32_t length, int32_t inputOrder,
                                     int32_t outputOrder)>;
}
// length is cut to 0..65536.
inline WideToWide* WideToWideNew(const uint16_t* table, int32_t length, int32_t inputOrder, int32_t outputOrder) {
  return gco::ccall<WideToWideCls::New>(WideToWideBind(), table, length, inputOrder, outputOrder);
}

// Native 16-bit codes to bytes: the inverse of a 256-entry table (the
// highest code wins).
struct ValMap;
struct ToNarrow {
  using Super = CharMap;
  CharMap super;
  ValMap* map;
  uint16_t table[256];  // the table the map was built from
};
GCO_DECLARE_CLASS(ToNarrow);
GCO_SLOT_COUNTS(ToNarrow, 6, 5);
namespace ToNarrowCls {
using New = gco::Slot<6, ToNarrow*(GcoClass*, const uint16_t* table)>;
}
inline ToNarrow* ToNarrowNew(const uint16_t* table) { return gco::ccall<ToNarrowCls::New>(ToNarrowBind(), table); }

// ----- UTF converters ---------------------------------------------------------------------------

struct Utf8Map {
  using Super = CharMap;
  CharMap super;
  uint32_t flag;
};
GCO_DECLARE_CLASS(Utf8Map);
GCO_SLOT_COUNTS(Utf8Map, 6, 5);
namespace Utf8MapCls {
using New = gco::Slot<6, Utf8Map*(GcoClass*, uint32_t flag)>;
}
inline Utf8Map* Utf8MapNew(uint32_t flag) { return gco::ccall<Utf8MapCls::New>(Utf8MapBind(), flag); }

// Big-endian UTF-32 to native UTF-16; beyond U+FFFF a surrogate pair when
// allowed (a space otherwise, and for surrogate code points and values
// beyond U+10FFFF).
struct Utf32Map {
  using Super = CharMap;
  CharMap super;
  uint32_t allowSurrogates;
};
GCO_DECLARE_CLASS(Utf32Map);
GCO_SLOT_COUNTS(Utf32Map, 6, 5);
namespace Utf32MapCls {
using New = gco::Slot<6, Utf32Map*(GcoClass*, uint32_t allowSurrogates)>;
}
inline Utf32Map* Utf32MapNew(uint32_t allow) { return gco::ccall<Utf32MapCls::New>(Utf32MapBind(), allow); }

// UTF-8 to native UTF-16 units (capacity and *produced in units). Up to
// three-byte forms are decoded; a malformed sequence (and a four-byte form)
// gives one '?' and is counted, a surrogate code point gives '?' uncounted.
// Returns 1 when input remains, else -1 when something was malformed, else 0.
RT_EXPORT int32_t UTF8_to_UTF16(const uint8_t* input, int32_t length, uint16_t* output, int32_t capacity,
                                int32_t* produced);
// UTF-16 units to UTF-8 (capacity and *produced in bytes); swap other than 0
// and -1 reverses the bytes of each unit. A surrogate pair gives its code
// point; a surrogate without its partner gives '?'. Returns 1 when input
// remains (also a character that did not fit), else 0.
RT_EXPORT int32_t UTF16_to_UTF8(const uint16_t* input, int32_t count, uint8_t* output, int32_t capacity,
                                int32_t* produced, int32_t swap);
