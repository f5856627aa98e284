// The name table: interned name texts in global VM.
//
// Every entry is a stored name text {hash, length byte, characters, zero
// byte} (psdict_imp.h); the interned characters that names point at are the
// bytes after the length byte, so they are zero-terminated and their length
// can be read back. A name is inserted once and never removed.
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

namespace {

// The interned text equal to n characters of `text` with that hash, or
// null. Stored texts keep their hash: a text that shares the bucket but not
// the hash is passed over without comparing characters.
const char* Find(const HTABLE* table, const char* text, int32_t n, uint32_t hash) {
  for (const HtNode* p = table->buckets[HTABLE_BucketOf(table, hash)]; p; p = p->next) {
    const auto* chars = static_cast<const char*>(p->entry) + kPsNameTextOffset;
    if (ps_storednamehash(chars) == hash && static_cast<uint8_t>(chars[-1]) == n &&
        (chars == text || std::memcmp(chars, text, static_cast<size_t>(n)) == 0))
      return chars;
  }
  return nullptr;
}

const char* Intern(InterpContext* context, const char* text, int32_t n, uint32_t hash) {
  HTABLE* table = context->NameTable->table;
  if (const char* found = Find(table, text, n, hash)) return found;
  // The table's node callback stores the laid-out text, with its node, in
  // global VM.
  uint8_t entry[kPsNameTextOffset + kPsNameMax + 1];
  ps_storenametext(entry, text, n, hash);
  PsAllocModeScope global(context, 1);
  return static_cast<const char*>(HTABLE_InsertAbsent(table, entry, hash, nullptr)) +
         kPsNameTextOffset;
}

}  // namespace

const char* psname_(InterpContext* context, const char* text, int32_t n, int create) {
  if (n < 0 || n > kPsNameMax) PS_THROW(kPse_rangecheck);
  RT_ASSERT(context->NameTable);
  if (n == 0) text = "";
  const uint32_t hash =
      ps_texthash(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(n));
  if (!create) return Find(context->NameTable->table, text, n, hash);
  return Intern(context, text, n, hash);
}

const char* ps_nameintern(InterpContext* context, const char* text, int32_t n, uint32_t hash) {
  if (n < 0 || n > kPsNameMax) PS_THROW(kPse_rangecheck);
  RT_ASSERT(context->NameTable);
  return Intern(context, n == 0 ? "" : text, n, hash);
}

void psnamobj_(InterpContext* context, PsObject* out, const char* text, int32_t n) {
  ps_name(out, psname_(context, text, n, 1), n);
}
