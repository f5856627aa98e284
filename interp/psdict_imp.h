// Internals shared by the dictionary, name-table and VM sources.
#pragma once

#include <cstdint>
#include <cstring>

#include "interp/vmstate.h"
#include "interp/htable.h"
#include "interp/psdict.h"
#include "interp/psobj.h"

struct InterpContext;

// The hash of a key of any type but integer (see ps_dictkeyhash).
uint32_t ps_dictkeyhash_(const PsObject* key);
// Non-zero when two dictionary keys are the same key.
int ps_dictkeyeq(const PsObject* a, const PsObject* b);

// The hash of a key's text (names and strings alike). Texts that differ
// only in their last character are common keys (/F1 /F2, /a0 /a1, generated
// names), so, as for integers, the text before the last character (and the
// last character's top two bits) gives the hash's block of 64, and the
// last character's low six bits, turned by it, the place in the block:
// such texts fill neighbouring buckets, and a walk over them touches memory
// in order, while texts of different families spread like a random hash.
inline uint32_t ps_texthash(const uint8_t* bytes, uint32_t n) {
  uint32_t h = 2166136261u ^ n;
  const uint32_t last = n ? bytes[n - 1] : 0;
  for (uint32_t i = 0; i + 1 < n; ++i) h = (h ^ bytes[i]) * 16777619u;
  h = (h ^ (last >> 6)) * 16777619u;
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  return (h & ~63u) | ((h + last) & 63u);
}
// Every name text a table stores (an interned name, or a dictionary key's
// own copy of a text too long to intern) is laid out as {hash of the text
// (4 bytes), length byte, characters, zero byte}; the name points at the
// characters. The length byte holds the length of an interned name (0 for
// a longer copy).
constexpr int32_t kPsNameTextOffset = 5;
inline uint32_t ps_storednamehash(const char* chars) {
  uint32_t h;
  std::memcpy(&h, chars - kPsNameTextOffset, sizeof h);
  return h;
}
// Lays out a stored name text at `block` (n + kPsNameTextOffset + 1 bytes)
// and answers its characters.
inline char* ps_storenametext(void* block, const void* text, int32_t n, uint32_t hash) {
  auto* b = static_cast<uint8_t*>(block);
  std::memcpy(b, &hash, sizeof hash);
  b[4] = static_cast<uint8_t>(n <= kPsNameMax ? n : 0);
  if (n > 0) std::memcpy(b + kPsNameTextOffset, text, static_cast<size_t>(n));
  b[kPsNameTextOffset + n] = 0;
  return reinterpret_cast<char*>(b + kPsNameTextOffset);
}
// The interned characters of a text whose hash (ps_texthash) is known:
// psname_ with create.
const char* ps_nameintern(InterpContext* context, const char* text, int32_t n, uint32_t hash);

// The hash of a 32-bit value word.
inline uint32_t ps_wordhash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

// The hash of an integer key. Runs of consecutive integers are common keys
// (character codes, indices), so within each aligned block of 64 values the
// low six bits stay in order, turned by the block's hash, and the block's
// hash gives the other bits: consecutive keys fill neighbouring buckets (a
// walk over them touches memory in order), while keys of different blocks
// spread like a random hash.
inline uint32_t ps_inthash(uint32_t x) {
  const uint32_t block = ps_wordhash(x >> 6);
  return (block & ~63u) | ((x + block) & 63u);
}

// Whether a store of `value` into an entry holding `held` changes nothing:
// bit for bit the same object (copying a dictionary over an unchanged one
// is mostly such stores), or the same object as psobjsame tells (reals are
// left to it: the same bits of a NaN are no equal value).
inline bool ps_dstoresame(const PsObject& held, const PsObject& value) {
  return (held.type != kPsReal && std::memcmp(&held, &value, sizeof held) == 0) ||
         psobjsame(&held, &value);
}

// The 32-bit hash of a dictionary key (the table masks it to its bucket
// count): text by its bytes, numbers and the other simple types by their
// value word, composites by identity.
inline uint32_t ps_dictkeyhash(const PsObject* key) {
  return key->type == kPsInteger ? ps_inthash(key->value.u) : ps_dictkeyhash_(key);
}

// The stored entry of a name key of interned characters in one table, found
// without the table's callbacks: stored text keys are interned names, so
// the same characters are the same key.
inline PsDictEntry* ps_dictprobename(const HTABLE* table, const char* chars, uint16_t length,
                                     uint32_t hash) {
  for (HtNode* p = table->buckets[HTABLE_BucketOf(table, hash)]; p; p = p->next) {
    auto* e = static_cast<PsDictEntry*>(p->entry);
    if (e->key.value.name == chars && e->key.length == length && e->key.type == kPsName)
      return e;
  }
  return nullptr;
}
// The stored entry of any key in one table (null when absent), without the
// table's callbacks.
PsDictEntry* ps_dictprobe(const HTABLE* table, const PsObject* key);
// The same with the key's hash (ps_dictkeyhash) already made.
PsDictEntry* ps_dictprobehashed(const HTABLE* table, const PsObject* key, uint32_t hash);

// Switches the allocation mode of the top save level for a scope and puts
// the previous mode back however the scope ends. The mode is the level's
// plain field, read and set without the class calls (every new dictionary
// key and name switches it).
class PsAllocModeScope {
 public:
  PsAllocModeScope(InterpContext* context, uint32_t global) : state_(ps_vmstate(context)) {
    if (!state_) return;
    previous_ = state_->globalMode ? 1 : 0;
    state_->globalMode = global ? 1 : 0;
  }
  ~PsAllocModeScope() {
    if (state_) state_->globalMode = previous_;
  }
  PsAllocModeScope(const PsAllocModeScope&) = delete;
  PsAllocModeScope& operator=(const PsAllocModeScope&) = delete;

 private:
  VmState* state_;
  uint32_t previous_ = 0;
};
