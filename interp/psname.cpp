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
#include "interp/psname_recent.h"
#include "interp/pserror.h"

static_assert(kPsNameMax <= 255, "a name's length must fit its length byte");

PsRecentNames gPsRecentNames;

namespace {

// Lookups in a row the recent names may fail to answer before they are
// paused, and for how many lookups.
constexpr uint32_t kRecentMissRun = 64;
constexpr uint32_t kRecentPause = 1024;

void ForgetRecent(const PsDict* table) {
  std::memset(static_cast<void*>(&gPsRecentNames), 0, sizeof gPsRecentNames);
  gPsRecentNames.table = table;
  gPsRecentNames.owner = table;
}

// Keeps the answer of the name table for n <= kPsRecentMax bytes of text
// as a recent name (or counts down a pause).
void Remember(const PsDict* table, const char* text, int32_t n, const char* chars) {
  PsRecentNames& r = gPsRecentNames;
  if (r.pause > 0) {
    if (--r.pause == 0) r.table = r.owner;
    return;
  }
  if (r.owner != table) ForgetRecent(table);
  const PsRecentKey key = ps_recentkey(text, n);
  ps_recentslot(key, n) = PsRecentName{key, chars, n};
  if (++r.misses == kRecentMissRun) {
    r.misses = 0;
    r.pause = kRecentPause;
    r.table = nullptr;
  }
}

}  // namespace

void psnamini_(InterpContext* context) {
  PsAllocModeScope global(context, 1);
  context->NameTable = psdcreate_(context, 1, 1);
  ForgetRecent(context->NameTable);
}

namespace {

// Whether n bytes at a and b are equal: eight bytes at a time (the last
// eight overlapping the ones before), four or one at a time for shorter
// texts; no call for the lengths a name can have.
inline bool SameText(const char* a, const char* b, int32_t n) {
  if (n >= 8) {
    uint64_t x, y;
    for (int32_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) return false;
    }
    std::memcpy(&x, a + n - 8, 8);
    std::memcpy(&y, b + n - 8, 8);
    return x == y;
  }
  if (n >= 4) {
    uint32_t x, y, u, v;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    std::memcpy(&u, a + n - 4, 4);
    std::memcpy(&v, b + n - 4, 4);
    return ((x ^ y) | (u ^ v)) == 0;
  }
  for (int32_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The interned text equal to n characters of `text` with that hash, or
// null. Stored texts keep their hash: a text that shares the bucket but not
// the hash (or the length) is passed over without comparing characters.
[[gnu::always_inline]] inline const char* Find(const HTABLE* table, const char* text, int32_t n,
                                               uint32_t hash) {
  for (const HtNode* p = table->buckets[HTABLE_BucketOf(table, hash)]; p; p = p->next) {
    const auto* chars = static_cast<const char*>(p->entry) + kPsNameTextOffset;
    if (ps_storednamehash(chars) == hash && static_cast<uint8_t>(chars[-1]) == n &&
        (chars == text || SameText(chars, text, n)))
      return chars;
  }
  return nullptr;
}

// Interns a text the table does not hold yet.
[[gnu::noinline]] const char* Insert(InterpContext* context, const char* text, int32_t n,
                                     uint32_t hash) {
  // The table's node callback stores the laid-out text, with its node, in
  // global VM.
  uint8_t entry[kPsNameTextOffset + kPsNameMax + 1];
  ps_storenametext(entry, text, n, hash);
  PsAllocModeScope global(context, 1);
  return static_cast<const char*>(HTABLE_InsertAbsent(context->NameTable->table, entry, hash,
                                                      nullptr)) +
         kPsNameTextOffset;
}

}  // namespace

const char* psname_(InterpContext* context, const char* text, int32_t n, int create) {
  if (n < 0 || n > kPsNameMax) PS_THROW(kPse_rangecheck);
  RT_ASSERT(context->NameTable);
  if (n == 0) text = "";
  const uint32_t hash =
      ps_texthash(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(n));
  const char* chars = Find(context->NameTable->table, text, n, hash);
  if (!chars) return create ? Insert(context, text, n, hash) : nullptr;
  // A name met again is kept as a recent name (the scanner's data loop
  // asks the recent names itself before it asks here).
  if (n <= kPsRecentMax) Remember(context->NameTable, text, n, chars);
  return chars;
}

const char* ps_nameintern(InterpContext* context, const char* text, int32_t n, uint32_t hash) {
  if (n < 0 || n > kPsNameMax) PS_THROW(kPse_rangecheck);
  RT_ASSERT(context->NameTable);
  if (n == 0) text = "";
  if (const char* found = Find(context->NameTable->table, text, n, hash)) return found;
  return Insert(context, text, n, hash);
}

void psnamobj_(InterpContext* context, PsObject* out, const char* text, int32_t n) {
  ps_name(out, psname_(context, text, n, 1), n);
}
