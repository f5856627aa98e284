// String-keyed maps.
//
// `StrMap` maps byte-string keys (without NUL bytes) to two pointer-sized
// words, a value and a second word, in a ternary search trie whose nodes come
// from an `FxAlloc` pool (64 nodes to a block). The last one to three bytes
// of a key are packed into its terminal node. A map may use a first-byte
// index: 256 tries, one per first key byte (the empty key lives in entry 0).
// An owning map discards (GCO_Discard) each value it drops, and with
// `StrMapNewOwningBoth` each second word too.
//
// On it stand:
// - `StrMapIterator`: walks a map in increasing byte order of the keys. It
//   holds a use of the map; the map must not change during the walk except
//   through the iterator's SetValue/SetSecond.
// - `StringSet`: interns strings: one pooled copy per distinct text, with a
//   code word. The error registry is one.
// - `StringMap`: maps strings to strings; built from lines of "key
//   separator value".
// - `StringIndex`: numbers strings 0..n-1 in both directions.
#pragma once

#include <cstdint>

#include "runtime/gco.h"
#include "runtime/gco_array.h"
#include "runtime/gco_blocks.h"

// A trie node. A test node (split != 0) tests one key byte: lo holds the
// keys whose byte there is smaller, eq the rest of the keys with that byte,
// hi the larger ones. A terminal node (split == 0) ends a key: there lo holds
// the key's second word and eq its value; a nonzero tail[0] makes it a packed
// terminal holding the key's last one to three bytes (it never has a hi
// subtree). A plain terminal's hi holds the keys that continue past it.
struct StrMapNode {
  uint8_t split;
  uint8_t tail[3];
  union {
    StrMapNode* lo;
    void* second;
  };
  union {
    StrMapNode* eq;
    void* value;
  };
  StrMapNode* hi;
  StrMapNode* parent;  // the node whose lo, eq or hi points here; null at the top
};

struct StrMap {
  using Super = Generic;
  Generic super;
  int32_t count;         // keys
  StrMapNode* root;      // used without a first-byte index
  StrMapNode** index;    // 256 tries by first key byte, or null
  FxAlloc* pool;         // the nodes
  int32_t mode;          // 0 owns nothing, 1 the values, 2 values and second words
};
GCO_DECLARE_CLASS(StrMap);
GCO_SLOT_COUNTS(StrMap, 13, 7);

namespace StrMapOp {
using ResetPool = gco::Slot<6, void(StrMap*)>;
using Put = gco::Slot<7, void(StrMap*, const char* key, void* value)>;
using Get = gco::Slot<8, void*(StrMap*, const char* key)>;
using Insert = gco::Slot<9, void*(StrMap*, const char* key, void* value, void* second)>;
using Find = gco::Slot<10, void*(StrMap*, const char* key, void** second)>;
using FindBytes =
    gco::Slot<11, void*(StrMap*, const char* bytes, int64_t length, void** second)>;
using Remove = gco::Slot<12, int32_t(StrMap*, const char* key)>;
using Count = gco::Slot<13, int32_t(StrMap*)>;
using UseFirstByteIndex = gco::Slot<14, void(StrMap*)>;
}  // namespace StrMapOp
namespace StrMapCls {
using New = gco::Slot<6, StrMap*(GcoClass*)>;
using NewOwning = gco::Slot<7, StrMap*(GcoClass*)>;
using NewOwningBoth = gco::Slot<8, StrMap*(GcoClass*)>;
}  // namespace StrMapCls

// An empty map that owns nothing / its values / values and second words.
inline StrMap* StrMapNew() { return gco::ccall<StrMapCls::New>(StrMapBind()); }
inline StrMap* StrMapNewOwning() { return gco::ccall<StrMapCls::NewOwning>(StrMapBind()); }
inline StrMap* StrMapNewOwningBoth() {
  return gco::ccall<StrMapCls::NewOwningBoth>(StrMapBind());
}
// Empties the map: an owning map discards what it owns; the nodes go with
// the old pool, and a fresh pool takes its place.
inline void StrMapResetPool(StrMap* m) { gco::vcall<StrMapOp::ResetPool>(m); }
// StrMapInsert with second word 0.
inline void StrMapPut(StrMap* m, const char* key, void* value) {
  gco::vcall<StrMapOp::Put>(m, key, value);
}
// The value of key, or 0.
inline void* StrMapGet(StrMap* m, const char* key) { return gco::vcall<StrMapOp::Get>(m, key); }
// Adds key, or replaces both words of an existing key (an owning map
// discards the old objects, even when the same object is stored again: the
// map takes over the caller's use). Returns second.
inline void* StrMapInsert(StrMap* m, const char* key, void* value, void* second) {
  return gco::vcall<StrMapOp::Insert>(m, key, value, second);
}
// The value of key, and its second word in *second (when given); 0 and 0
// when absent.
inline void* StrMapFind(StrMap* m, const char* key, void** second) {
  return gco::vcall<StrMapOp::Find>(m, key, second);
}
// The same for length bytes (a key holding a NUL byte is never found).
inline void* StrMapFindBytes(StrMap* m, const char* bytes, int64_t length, void** second) {
  return gco::vcall<StrMapOp::FindBytes>(m, bytes, length, second);
}
// Removes key (an owning map discards what it owned); 1 when it was there.
inline int32_t StrMapRemove(StrMap* m, const char* key) {
  return gco::vcall<StrMapOp::Remove>(m, key);
}
inline int32_t StrMapCount(StrMap* m) { return gco::vcall<StrMapOp::Count>(m); }
// Gives an empty map without one a first-byte index; otherwise nothing.
inline void StrMapUseFirstByteIndex(StrMap* m) { gco::vcall<StrMapOp::UseFirstByteIndex>(m); }

// The terminal node of a counted key, or null.
StrMapNode* StrMap_Lookup(StrMap* m, const char* bytes, int64_t length);

// ----- StrMapIterator --------------------------------------------------------

constexpr int kStrMapKeyBuffer = 256;

struct StrMapIterator {
  using Super = Generic;
  Generic super;
  StrMap* map;                  // one use held
  StrMapNode* current;          // terminal node, null past the end
  int32_t indexSlot;            // first-byte index entry being walked
  int32_t keyLength;            // key bytes collected from test nodes
  char key[kStrMapKeyBuffer];   // the current key, rebuilt
  char* longKey;                // heap buffer once a key outgrows key[], or null
  int64_t longCapacity;
};
GCO_DECLARE_CLASS(StrMapIterator);
GCO_SLOT_COUNTS(StrMapIterator, 11, 5);

namespace StrMapIteratorOp {
using First = gco::Slot<6, const char*(StrMapIterator*)>;
using Next = gco::Slot<7, const char*(StrMapIterator*)>;
using Key = gco::Slot<8, const char*(StrMapIterator*)>;
using Value = gco::Slot<9, void*(StrMapIterator*)>;
using Second = gco::Slot<10, void*(StrMapIterator*)>;
using SetValue = gco::Slot<11, void(StrMapIterator*, void* value)>;
using SetSecond = gco::Slot<12, void(StrMapIterator*, void* second)>;
}  // namespace StrMapIteratorOp
namespace StrMapIteratorCls {
using New = gco::Slot<6, StrMapIterator*(GcoClass*, StrMap* map)>;
}  // namespace StrMapIteratorCls

// An iterator positioned on the first key.
inline StrMapIterator* StrMapIteratorNew(StrMap* map) {
  return gco::ccall<StrMapIteratorCls::New>(StrMapIteratorBind(), map);
}
// Restarts: the first key, or null for an empty map.
inline const char* StrMapIteratorFirst(StrMapIterator* it) {
  return gco::vcall<StrMapIteratorOp::First>(it);
}
// The next key, or null after the last.
inline const char* StrMapIteratorNext(StrMapIterator* it) {
  return gco::vcall<StrMapIteratorOp::Next>(it);
}
// The current key (valid until the iterator moves), null past the end.
inline const char* StrMapIteratorKey(StrMapIterator* it) {
  return gco::vcall<StrMapIteratorOp::Key>(it);
}
inline void* StrMapIteratorValue(StrMapIterator* it) {
  return gco::vcall<StrMapIteratorOp::Value>(it);
}
inline void* StrMapIteratorSecond(StrMapIterator* it) {
  return gco::vcall<StrMapIteratorOp::Second>(it);
}
// Replace the current key's words (an owning map discards what it owned);
// nothing past the end.
inline void StrMapIteratorSetValue(StrMapIterator* it, void* value) {
  gco::vcall<StrMapIteratorOp::SetValue>(it, value);
}
inline void StrMapIteratorSetSecond(StrMapIterator* it, void* second) {
  gco::vcall<StrMapIteratorOp::SetSecond>(it, second);
}

// ----- StringSet -------------------------------------------------------------

struct StringSet {
  using Super = Generic;
  Generic super;
  StrMap* map;          // key -> pooled copy, second word = code
  StringPool* pool;
};
GCO_DECLARE_CLASS(StringSet);
GCO_SLOT_COUNTS(StringSet, 10, 5);

namespace StringSetOp {
using Add = gco::Slot<6, const char*(StringSet*, const char* string)>;
using AddBytes = gco::Slot<7, const char*(StringSet*, const char* bytes, int64_t length)>;
using Intern = gco::Slot<8, const char*(StringSet*, const char* string, void* code)>;
using InternBytes =
    gco::Slot<9, const char*(StringSet*, const char* bytes, int64_t length, void* code)>;
using Contains = gco::Slot<10, int32_t(StringSet*, const char* string)>;
using CodeOf = gco::Slot<11, void*(StringSet*, const char* string)>;
}  // namespace StringSetOp
namespace StringSetCls {
using New = gco::Slot<6, StringSet*(GcoClass*)>;
}  // namespace StringSetCls

inline StringSet* StringSetNew() { return gco::ccall<StringSetCls::New>(StringSetBind()); }
// StringSetIntern with code 0.
inline const char* StringSetAdd(StringSet* s, const char* string) {
  return gco::vcall<StringSetOp::Add>(s, string);
}
inline const char* StringSetAddBytes(StringSet* s, const char* bytes, int64_t length) {
  return gco::vcall<StringSetOp::AddBytes>(s, bytes, length);
}
// The interned copy of string (the same pointer for the same text as long as
// the set lives); a new entry gets code as its code word, an existing one
// keeps its own. Null for a null string.
inline const char* StringSetIntern(StringSet* s, const char* string, void* code) {
  return gco::vcall<StringSetOp::Intern>(s, string, code);
}
// The same for length bytes; the text ends at a NUL byte within them.
inline const char* StringSetInternBytes(StringSet* s, const char* bytes, int64_t length,
                                        void* code) {
  return gco::vcall<StringSetOp::InternBytes>(s, bytes, length, code);
}
inline int32_t StringSetContains(StringSet* s, const char* string) {
  return gco::vcall<StringSetOp::Contains>(s, string);
}
// The code word of string, or 0 when absent.
inline void* StringSetCodeOf(StringSet* s, const char* string) {
  return gco::vcall<StringSetOp::CodeOf>(s, string);
}

// ----- StringMap -------------------------------------------------------------

struct StringMap {
  using Super = StrMap;
  StrMap super;
  StringArray* lines;   // the source lines the map was built from (owned), or null
  StringPool* values;   // copies of values stored through StrMapInsert
};
GCO_DECLARE_CLASS(StringMap);
GCO_SLOT_COUNTS(StringMap, 13, 10);

namespace StringMapCls {
using New = gco::Slot<6, StringMap*(GcoClass*)>;
using NewFromLines =
    gco::Slot<9, StringMap*(GcoClass*, StringArray* lines, char separator, char comment)>;
using NewFromTextCopy =
    gco::Slot<10, StringMap*(GcoClass*, const char* text, char separator, char comment)>;
using NewFromText =
    gco::Slot<11, StringMap*(GcoClass*, char* text, char separator, char comment)>;
}  // namespace StringMapCls

// An empty map. StrMapInsert / StrMapPut on it store a copy of the value
// string (the map reads values as zero-terminated strings).
inline StringMap* StringMapNew() { return gco::ccall<StringMapCls::New>(StringMapBind()); }
// Takes over lines (null: none) and maps the key of each line to its value:
// leading white space skipped; empty lines and lines starting with the
// comment byte skipped; the line cut at the first separator byte (separator
// 0: the first white space), lines without one skipped; key and value
// trimmed. A later line replaces an earlier key. Values point into the lines.
inline StringMap* StringMapNewFromLines(StringArray* lines, char separator, char comment) {
  return gco::ccall<StringMapCls::NewFromLines>(StringMapBind(), lines, separator, comment);
}
// The same over the lines of text: a copy of it / the block itself, which
// the map takes over (a runtime block). Null for a null text.
inline StringMap* StringMapNewFromTextCopy(const char* text, char separator, char comment) {
  return gco::ccall<StringMapCls::NewFromTextCopy>(StringMapBind(), text, separator, comment);
}
inline StringMap* StringMapNewFromText(char* text, char separator, char comment) {
  return gco::ccall<StringMapCls::NewFromText>(StringMapBind(), text, separator, comment);
}
inline StrMap* StringMapAsStrMap(StringMap* m) { return gco::Up<StrMap>(m); }
inline const char* StringMapGet(StringMap* m, const char* key) {
  return static_cast<const char*>(StrMapGet(gco::Up<StrMap>(m), key));
}

// ----- StringIndex -----------------------------------------------------------

struct StringIndex {
  using Super = Generic;
  Generic super;
  StringArray* strings;  // number -> string
  StrMap* map;           // string -> number + 1
};
GCO_DECLARE_CLASS(StringIndex);
GCO_SLOT_COUNTS(StringIndex, 10, 6);

namespace StringIndexOp {
using SetAt = gco::Slot<6, void(StringIndex*, int32_t number, const char* string)>;
using At = gco::Slot<7, const char*(StringIndex*, int32_t number)>;
using IndexOf = gco::Slot<8, int32_t(StringIndex*, const char* string)>;
using Count = gco::Slot<9, int32_t(StringIndex*)>;
using SetCount = gco::Slot<10, void(StringIndex*, int32_t n)>;
using Add = gco::Slot<11, int32_t(StringIndex*, const char* string)>;
}  // namespace StringIndexOp
namespace StringIndexCls {
using New = gco::Slot<6, StringIndex*(GcoClass*)>;
using NewFromStrings = gco::Slot<7, StringIndex*(GcoClass*, const char* const* strings, int64_t n)>;
}  // namespace StringIndexCls

inline StringIndex* StringIndexNew() { return gco::ccall<StringIndexCls::New>(StringIndexBind()); }
// Numbers the n strings in order (a null string leaves its number empty).
inline StringIndex* StringIndexNewFromStrings(const char* const* strings, int64_t n) {
  return gco::ccall<StringIndexCls::NewFromStrings>(StringIndexBind(), strings, n);
}
// Stores a copy of string as number (>= 0), growing the count when needed;
// the string it replaces is no longer found.
inline void StringIndexSetAt(StringIndex* x, int32_t number, const char* string) {
  gco::vcall<StringIndexOp::SetAt>(x, number, string);
}
// The string of number, or null (negative, not below the count, or empty).
inline const char* StringIndexAt(StringIndex* x, int32_t number) {
  return gco::vcall<StringIndexOp::At>(x, number);
}
// The number of string, or -1.
inline int32_t StringIndexIndexOf(StringIndex* x, const char* string) {
  return gco::vcall<StringIndexOp::IndexOf>(x, string);
}
inline int32_t StringIndexCount(StringIndex* x) { return gco::vcall<StringIndexOp::Count>(x); }
inline void StringIndexSetCount(StringIndex* x, int32_t n) {
  gco::vcall<StringIndexOp::SetCount>(x, n);
}
// Appends string; returns its number.
inline int32_t StringIndexAdd(StringIndex* x, const char* string) {
  return gco::vcall<StringIndexOp::Add>(x, string);
}
