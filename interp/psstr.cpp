// String storage shared by the views of one string.
#include "interp/psstr.h"

#include <cstring>

#include "interp/pserror.h"
#include "interp/psvm.h"

namespace {

// The type the storage asserts name.
constexpr uint8_t String = kPsString;

void CheckLength(int64_t n) {
  if (n < 0 || n > kPsMaxString) PS_THROW(kPse_limitcheck);
}

// Where the characters of a record made by PSSTR_NewAlloc are: right after
// the record, in its block.
uint8_t* InlineChars(PsStrStore* store) { return reinterpret_cast<uint8_t*>(store + 1); }

}  // namespace

PsStrStore* PSSTR_New(InterpContext* context, uint8_t* characters, int64_t n) {
  CheckLength(n);
  auto* store = static_cast<PsStrStore*>(psalloc(context, sizeof(PsStrStore)));
  store->chars = characters;
  store->capacity = static_cast<uint16_t>(n);
  store->sharing = 1;
  store->token = 0;
  return store;
}

void PSSTR_NewObj(InterpContext* context, uint8_t* characters, int64_t n, PsObject* out) {
  PsValue v;
  v.str = PSSTR_New(context, characters, n);
  *out = ps_make(kPsString, 0, v, static_cast<uint16_t>(n));
}

void PSSTR_NewAlloc(InterpContext* context, const void* source, int64_t n, PsObject* out) {
  CheckLength(n);
  // The record and its characters are one block, the characters right
  // after the record. It counts as the two blocks a record and separate
  // characters take (a back-pointer each), so the VM figures are those of
  // any string of n characters.
  auto* store = static_cast<PsStrStore*>(psallocpadded(context, sizeof(PsStrStore) + n));
  auto* characters = InlineChars(store);
  if (source)
    PSSTR_CopyText(characters, static_cast<const uint8_t*>(source), n);
  else if (n > 0)
    std::memset(characters, 0, static_cast<size_t>(n));
  store->chars = characters;
  store->capacity = static_cast<uint16_t>(n);
  store->sharing = 1;
  store->token = 0;
  PsValue v;
  v.str = store;
  *out = ps_make(kPsString, 0, v, static_cast<uint16_t>(n));
}

void PSSTR_Spawn(const PsObject* object, int64_t start, int64_t n, PsObject* out) {
  if (start < 0 || n < 0) PS_THROW(kPse_rangecheck);
  PsStrStore* store = object->value.str;
  const int64_t offset = int64_t{object->offset} + start;
  if (offset + n > store->capacity) PS_THROW(kPse_limitcheck);
  if (store->sharing == 1) store->sharing = 2;
  PsValue v;
  v.str = store;
  PsObject view = ps_make(kPsString, 0, v, static_cast<uint16_t>(n));
  view.offset = static_cast<uint16_t>(offset);
  *out = view;
}

void PSSTR_NotString_() { RT_FAIL("assert: obj->type == String"); }

void PSSTR_Discard(const PsObject* obj, InterpContext* context) {
  RT_ASSERT(obj->type == String);
  PsStrStore* store = obj->value.str;
  if (!store || store->sharing != 1) return;
  if (store->chars != InlineChars(store)) psfree(context, store->chars);
  psfree(context, store);
}

uint32_t PSSTR_Token(const PsObject* object) {
  PsStrStore* store = object->value.str;
  if (store->token == 0 && store->capacity > 0) {
    uint32_t h = store->capacity;
    uint32_t k = store->capacity < 256 ? store->capacity : 256;
    const uint8_t* p = store->chars;
    for (uint32_t i = 0, n = k; i < n; ++i, --k) {
      const auto c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(p[i])));
      h = ((c ^ h) + k) * 2u;
    }
    store->token = h;
  }
  return store->token;
}

int32_t PSSTR_Getz(const PsObject* object, char* buffer, int64_t size) {
  if (size <= 0) return 0;
  if (size == 1) {
    buffer[0] = 0;
    return 0;
  }
  int64_t n = object->length;
  if (n > size - 2) n = size - 2;
  if (n > 0) std::memcpy(buffer, PSSTR_Ptr(object), static_cast<size_t>(n));
  buffer[n] = 0;
  buffer[n + 1] = 0;
  return static_cast<int32_t>(n);
}
