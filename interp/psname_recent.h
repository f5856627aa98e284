// Recent names: the texts the name table was last asked for, and the
// interned characters it answered.
//
// Most names a program reads it has read before. This small table answers
// them by their bytes, without hashing them or walking the name table's
// bucket (psname_ asks it first; the parser's data loop asks it inline).
// It serves one name table at a time and is emptied when another table asks
// (and whenever a table is made, so that a new table at the address of a
// freed one finds nothing of it); as a name stays interned for its table's
// life, an entry never goes stale while its table lives. Texts up to
// kPsRecentMax bytes long are kept. When a long run of lookups finds
// nothing in it (a program making many distinct names), it is not asked for
// a while, so that such lookups do not pay for it.
#pragma once

#include <cstdint>
#include <cstring>

#include "interp/interp.h"

constexpr int32_t kPsRecentMax = 16;
constexpr int kPsRecentBits = 9;

// A text of n <= kPsRecentMax bytes as two words: equal words and lengths
// are equal texts (short texts are read without touching bytes past their
// end).
struct PsRecentKey {
  uint64_t head;
  uint64_t tail;
};

inline PsRecentKey ps_recentkey(const char* text, int32_t n) {
  const auto load8 = [](const char* p) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    return x;
  };
  const auto load4 = [](const char* p) {
    uint32_t x;
    std::memcpy(&x, p, 4);
    return uint64_t{x};
  };
  if (n >= 8) return {load8(text), load8(text + n - 8)};
  if (n >= 4) return {load4(text) | load4(text + n - 4) << 32, 0};
  if (n > 0)
    return {uint64_t{static_cast<uint8_t>(text[0])} |
                uint64_t{static_cast<uint8_t>(text[n / 2])} << 8 |
                uint64_t{static_cast<uint8_t>(text[n - 1])} << 16,
            0};
  return {0, 0};
}

struct PsRecentName {
  PsRecentKey key;
  const char* chars;  // null: an empty slot
  int64_t length;
};

struct PsRecentNames {
  const PsDict* table;  // the table lookups are answered for: the owner, or null while paused
  const PsDict* owner;  // the name table the entries belong to
  uint32_t misses;      // lookups in a row it did not answer
  uint32_t pause;       // lookups left before it is asked again
  PsRecentName slots[1 << kPsRecentBits];
};
extern PsRecentNames gPsRecentNames;

inline PsRecentName& ps_recentslot(const PsRecentKey& k, int32_t n) {
  const uint64_t h = (k.head ^ (k.tail * 0xC2B2AE3D27D4EB4Full) ^ static_cast<uint64_t>(n)) *
                     0x9E3779B97F4A7C15ull;
  return gPsRecentNames.slots[h >> (64 - kPsRecentBits)];
}

// The interned characters of n bytes of text when they were looked up
// lately in the context's name table, else null.
inline const char* ps_recentname(const InterpContext* context, const char* text, int32_t n) {
  if (static_cast<uint32_t>(n) > uint32_t{kPsRecentMax} ||
      gPsRecentNames.table != context->NameTable)
    return nullptr;
  const PsRecentKey key = ps_recentkey(text, n);
  const PsRecentName& slot = ps_recentslot(key, n);
  if (slot.key.head != key.head || slot.key.tail != key.tail || slot.length != n) return nullptr;
  gPsRecentNames.misses = 0;
  return slot.chars;
}
