// The name table: interned name texts in global VM.
//
// Every entry is a counted string {length byte, characters, zero byte}; the
// interned characters that names point at are the bytes after the length
// byte, so they are zero-terminated and their length can be read back. A
// name is inserted once and never removed.
#include <cstring>

#include "interp/interp.h"
#include "interp/psdict.h"
#include "interp/psdict_imp.h"
#include "interp/pserror.h"

static_assert(kPsNameMax <= 255, "a name's length must fit its length byte");

void psnamini_(InterpContext* context) {
  PsAllocModeScope global(context, 1);
  context->NameTable = psdcreate_(context, 1, 1);
}

const char* psname_(InterpContext* context, const char* text, int32_t n, int create) {
  if (n < 0 || n > kPsNameMax) PS_THROW(kPse_rangecheck);
  RT_ASSERT(context->NameTable);
  uint8_t counted[kPsNameMax + 2];
  counted[0] = static_cast<uint8_t>(n);
  if (n) std::memcpy(counted + 1, text, static_cast<size_t>(n));
  counted[n + 1] = 0;
  HTABLE* table = context->NameTable->table;
  const void* found = nullptr;
  // The probe without the table's callbacks (the hash is the table's own).
  const uint32_t hash = ps_texthash(counted + 1, counted[0]);
  for (HtNode* p = table->buckets[HTABLE_BucketOf(table, hash)]; p; p = p->next) {
    const auto* stored = static_cast<const uint8_t*>(p->entry);
    if (stored[0] == counted[0] && std::memcmp(stored + 1, counted + 1, counted[0]) == 0) {
      found = stored;
      break;
    }
  }
  if (!found) {
    if (!create) return nullptr;
    PsAllocModeScope global(context, 1);
    found = HTABLE_Insert(table, counted, 0, nullptr);
  }
  return reinterpret_cast<const char*>(found) + 1;
}

void psnamobj_(InterpContext* context, PsObject* out, const char* text, int32_t n) {
  ps_name(out, psname_(context, text, n, 1), n);
}
