// String storage: a PsStrStore (interp/psobj.h) shared by every view of one
// string. The record and its characters are VM blocks (interp/psvm.h); a store
// lives until its save level is restored or the interpreter ends, or until
// PSSTR_Discard frees it while a single view owns it.
//
// Lengths and capacities are 16 bits wide: a string of more than 65,535
// characters cannot be represented and raises limitcheck.
#pragma once

#include <cstdint>
#include <cstring>

#include "interp/psobj.h"

constexpr int64_t kPsMaxString = 65535;

// A store record in VM over `characters` (a VM block the store takes over:
// PSSTR_Discard frees it), capacity n, state 1, token 0. n outside
// 0..65535 raises limitcheck.
PsStrStore* PSSTR_New(InterpContext* context, uint8_t* characters, int64_t n);
// PSSTR_New and a literal string object of length n over it.
void PSSTR_NewObj(InterpContext* context, uint8_t* characters, int64_t n, PsObject* out);
// A literal string object of length n over a new store whose n characters
// (copied from source, or zero-filled when it is null) share the record's
// VM block. n outside 0..65535 raises limitcheck.
void PSSTR_NewAlloc(InterpContext* context, const void* source, int64_t n, PsObject* out);
// Copies n bytes (0 <= n; the two ranges do not overlap). Short texts, the
// most common, are moved by loads and stores that may overlap each other,
// without a call.
inline void PSSTR_CopyText(uint8_t* to, const uint8_t* from, int64_t n) {
  const auto move8 = [](uint8_t* t, const uint8_t* f) {
    uint64_t x;
    std::memcpy(&x, f, 8);
    std::memcpy(t, &x, 8);
  };
  if (n > 32) {
    std::memcpy(to, from, static_cast<size_t>(n));
  } else if (n > 16) {
    move8(to, from);
    move8(to + 8, from + 8);
    move8(to + n - 16, from + n - 16);
    move8(to + n - 8, from + n - 8);
  } else if (n >= 8) {
    move8(to, from);
    move8(to + n - 8, from + n - 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, from, 4);
    std::memcpy(&b, from + n - 4, 4);
    std::memcpy(to, &a, 4);
    std::memcpy(to + n - 4, &b, 4);
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}
// The view's first character.
inline uint8_t* PSSTR_Ptr(const PsObject* object) {
  return object->value.str->chars + object->offset;
}
inline uint8_t* PSSTR_BasePtr(const PsStrStore* store) { return store->chars; }
inline int32_t PSSTR_Length(const PsStrStore* store) { return store->capacity; }
// A view of n characters from `start` within the object: offset = object
// offset + start; attributes 0, level 0. A negative start or n raises
// rangecheck, an end beyond the capacity limitcheck. The store becomes shared.
void PSSTR_Spawn(const PsObject* object, int64_t start, int64_t n, PsObject* out);
// Records a further view of the object's storage (state 1 -> 2). The object
// must be a string ("assert: obj->type == String"). Inline: every copy of a
// string object asks.
[[noreturn]] void PSSTR_NotString_();
inline void PSSTR_Use(const PsObject* object) {
  if (object->type != kPsString) PSSTR_NotString_();
  PsStrStore* store = object->value.str;
  if (store && store->sharing == 1) store->sharing = 2;
}
// Frees the characters and the store while a single view owns them (state
// 1); shared storage is left alone. The object must be a string (asserted).
void PSSTR_Discard(const PsObject* object, InterpContext* context);
// Marks the content as changed: the store's token goes up by 1.
inline void PSSTR_Changed(const PsObject* object) { object->value.str->token += 1; }
// The store's content token, computed over the storage on first use.
uint32_t PSSTR_Token(const PsObject* object);
// Copies at most size - 2 characters of the view and two zero bytes after
// them (a size of 1 writes one zero byte, 0 nothing). Returns the characters
// copied.
int32_t PSSTR_Getz(const PsObject* object, char* buffer, int64_t size);
