// Hash tables and dictionaries: the table mechanics, key identity, maxlength
// growth, change counting, the dictionary-stack search, save-level logging
// and the typed getters.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dict_fixture.h"
#include "paint/gxstate.h"
#include "interp/htable.h"
#include "interp/psdict_imp.h"

namespace {

// ----- HTABLE over plain runtime memory -------------------------------------------------

struct Item {
  int32_t key;
  int32_t value;
};

struct Books {
  int allocations = 0;
  int frees = 0;
  int copies = 0;
  int releases = 0;
  uint32_t hashOffset = 0;  // added to every hash, to feed the table too-large buckets
};

void* Allocate(void* c, int64_t n) {
  ++static_cast<Books*>(c)->allocations;
  return rt_alloc(n);
}
void Free(void* c, void* p) {
  ++static_cast<Books*>(c)->frees;
  rt_free(p);
}
void* Copy(void* c, void* entry, int) {
  ++static_cast<Books*>(c)->copies;
  return rt_dupe(entry, sizeof(Item));
}
void Release(void* c, void* entry) {
  ++static_cast<Books*>(c)->releases;
  rt_free(entry);
}
uint32_t Hash(void* c, const void* key) {
  return static_cast<uint32_t>(static_cast<const Item*>(key)->key) +
         static_cast<Books*>(c)->hashOffset;
}
int Compare(void*, const void* key, const void* stored) {
  return static_cast<const Item*>(key)->key == static_cast<const Item*>(stored)->key;
}

class HtableTest : public RuntimeTest {
 protected:
  void BindMore() override { Pse_Code(0); }
  HTABLE* New(int32_t n) {
    return HTABLE_New(n, Allocate, Free, Copy, Release, Hash, Compare, &books);
  }
  Books books;
};

TEST_F(HtableTest, BucketCountsOutsideTheAllowedSetAreRefused) {
  struct Case {
    int32_t n;
    bool ok;
  } cases[] = {{2, true},  {4, true},  {8, true},  {8192, true}, {3, false},  {16384, false},
               {0, false}, {1, false}, {6, false}, {12, false},  {-4, false}, {8191, false}};
  for (const Case& c : cases) {
    HTABLE* t = nullptr;
    rt_Code code = DictCaught([&] { t = New(c.n); });
    if (c.ok) {
      EXPECT_EQ(code, nullptr) << c.n;
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->bucketCount, static_cast<uint32_t>(c.n));
      EXPECT_EQ(reinterpret_cast<void*>(t->buckets), reinterpret_cast<void*>(t + 1));
      HTABLE_Delete(t);
    } else {
      EXPECT_EQ(code, Pse_Code(kPse_unregistered)) << c.n;
    }
  }
}

TEST_F(HtableTest, PearsonHashFollowsTheTwoChains) {
  EXPECT_EQ(HTABLE_HashFromBuffer("", 0), 0x55AAu);
  EXPECT_EQ(HTABLE_HashFromString(""), 0x55AAu);
  // "a" = 0x61: h1 = T[0x55 ^ 0x61] = T[52] = 208, h2 = T[0xAA ^ 0x61] = T[203] = 7.
  EXPECT_EQ(HTABLE_HashFromBuffer("a", 1), 208u * 256u + 7u);
  for (const char* s : {"a", "moveto", "FontDirectory", "\xff\x80 x"})
    EXPECT_EQ(HTABLE_HashFromString(s), HTABLE_HashFromBuffer(s, std::strlen(s))) << s;
  EXPECT_NE(HTABLE_HashFromString("ab"), HTABLE_HashFromString("ba"));
  // The buffer form hashes zero bytes; the string form stops at the first.
  EXPECT_NE(HTABLE_HashFromBuffer("a\0b", 3), HTABLE_HashFromString("a"));
}

TEST_F(HtableTest, InsertFindReplaceAndRemove) {
  HTABLE* t = New(4);
  Item a{1, 10}, a2{1, 11}, b{5, 50};
  Item* stored = static_cast<Item*>(HTABLE_Insert(t, &a, 0, nullptr));
  EXPECT_NE(stored, &a);  // the copy callback made the stored entry
  EXPECT_EQ(stored->value, 10);
  HTABLE_Insert(t, &b, 0, nullptr);
  EXPECT_EQ(HTABLE_Size(t), 2u);

  // Without replace an equal entry answers the stored one unchanged.
  EXPECT_EQ(HTABLE_Insert(t, &a2, 0, nullptr), stored);
  EXPECT_EQ(stored->value, 10);
  // With it the old entry is released and a copy of the new one stored.
  auto* replaced = static_cast<Item*>(HTABLE_Insert(t, &a2, 1, nullptr));
  EXPECT_EQ(books.releases, 1);
  EXPECT_EQ(replaced->value, 11);
  EXPECT_EQ(HTABLE_Size(t), 2u);
  Item key{1, 0};
  EXPECT_EQ(HTABLE_Find(t, &key), replaced);

  // A removal hands the node back when asked for, and frees it otherwise.
  HtNode* node = nullptr;
  int freesBefore = books.frees;
  EXPECT_NE(HTABLE_Remove(t, &key, &node), nullptr);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(books.frees, freesBefore);
  EXPECT_EQ(HTABLE_Find(t, &key), nullptr);
  EXPECT_EQ(HTABLE_Remove(t, &key, nullptr), nullptr);
  rt_free(node);

  // A node given to Insert is used as it is, with the entry uncopied.
  auto* own = static_cast<HtNode*>(rt_alloc(sizeof(HtNode)));
  Item* kept = static_cast<Item*>(rt_dupe(&a, sizeof a));
  int copies = books.copies;
  EXPECT_EQ(HTABLE_Insert(t, kept, 0, own), kept);
  EXPECT_EQ(books.copies, copies);
  EXPECT_EQ(HTABLE_Find(t, &key), kept);
  EXPECT_EQ(HTABLE_Size(t), 2u);
  HTABLE_Delete(t);
}

TEST_F(HtableTest, IterationGoesByBucketThenFrontFirst) {
  HTABLE* t = New(4);
  // Keys 1 and 5 share bucket 1 (5 inserted last, so first); 2 is bucket 2.
  for (int32_t k : {1, 2, 5}) {
    Item it{k, k};
    HTABLE_Insert(t, &it, 0, nullptr);
  }
  std::vector<int32_t> order;
  HTABLE_Rewind(t);
  while (auto* it = static_cast<Item*>(HTABLE_Next(t))) order.push_back(it->key);
  EXPECT_EQ(order, (std::vector<int32_t>{5, 1, 2}));
  EXPECT_EQ(HTABLE_Next(t), nullptr);

  // Removing the entry the cursor is about to hand out moves the cursor on.
  HTABLE_Rewind(t);
  EXPECT_EQ(static_cast<Item*>(HTABLE_Next(t))->key, 5);
  Item one{1, 0};
  HTABLE_Remove(t, &one, nullptr);
  EXPECT_EQ(static_cast<Item*>(HTABLE_Next(t))->key, 2);
  EXPECT_EQ(HTABLE_Next(t), nullptr);

  uint32_t used = 0, longest = 0;
  double average = 0;
  HTABLE_Statistics(t, &used, &longest, &average);
  EXPECT_EQ(used, 2u);
  EXPECT_EQ(longest, 1u);
  EXPECT_DOUBLE_EQ(average, 1.0);
  HTABLE_Delete(t);
}

TEST_F(HtableTest, OutOfRangeHashesStayInsideTheTable) {
  books.hashOffset = 0xFFF0;  // far beyond two buckets
  HTABLE* t = New(2);
  for (int32_t k = 0; k < 40; ++k) {
    Item it{k, k};
    HTABLE_Insert(t, &it, 0, nullptr);
  }
  for (int32_t k = 0; k < 40; ++k) {
    Item key{k, 0};
    auto* found = static_cast<Item*>(HTABLE_Find(t, &key));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->value, k);
  }
  HTABLE_Delete(t);
}

// Growth over runtime memory: a procedure that may decline.
bool gDeclineGrowth = false;
int gGrownArrays = 0;
HtNode** GrowHeads(void*, const HTABLE*, uint32_t buckets) {
  if (gDeclineGrowth) return nullptr;
  ++gGrownArrays;
  return static_cast<HtNode**>(rt_allocX(buckets, sizeof(HtNode*)));
}
void FreeHeads(void*, const HTABLE*, HtNode** heads) {
  --gGrownArrays;
  rt_free(heads);
}

TEST_F(HtableTest, GrowthDoublesInPlaceAndKeepsEveryEntry) {
  gDeclineGrowth = false;
  HTABLE* t = New(2);
  HTABLE_SetGrowth(t, GrowHeads, FreeHeads, 1);
  std::vector<Item*> stored;
  for (int32_t k = 0; k < 1000; ++k) {
    Item item{k, k * 3};
    stored.push_back(static_cast<Item*>(HTABLE_Insert(t, &item, 0, nullptr)));
  }
  EXPECT_EQ(t->bucketCount, 1024u);
  EXPECT_EQ(gGrownArrays, 1);  // each array replaced went back
  for (int32_t k = 0; k < 1000; ++k) {
    Item key{k, 0};
    // Entries never move: the pointers handed out stay the stored entries.
    EXPECT_EQ(HTABLE_Find(t, &key), stored[static_cast<size_t>(k)]) << k;
  }
  uint32_t used = 0, longest = 0;
  HTABLE_Statistics(t, &used, &longest, nullptr);
  EXPECT_EQ(longest, 1u);  // one key per bucket for these hashes
  // Removal and iteration after growth.
  for (int32_t k = 0; k < 1000; k += 2) {
    Item key{k, 0};
    EXPECT_NE(HTABLE_Remove(t, &key, nullptr), nullptr);
  }
  std::vector<int> seen(1000, 0);
  HTABLE_Rewind(t);
  while (auto* item = static_cast<Item*>(HTABLE_Next(t))) ++seen[static_cast<size_t>(item->key)];
  for (int32_t k = 0; k < 1000; ++k) EXPECT_EQ(seen[static_cast<size_t>(k)], k % 2) << k;
  HTABLE_Delete(t);
  EXPECT_EQ(gGrownArrays, 0);
}

TEST_F(HtableTest, GrowthWaitsForAnIterationAndForItsProcedure) {
  gDeclineGrowth = false;
  HTABLE* t = New(4);
  HTABLE_SetGrowth(t, GrowHeads, FreeHeads, 1);
  for (int32_t k = 0; k < 4; ++k) {
    Item item{k, 0};
    HTABLE_Insert(t, &item, 0, nullptr);
  }
  // An iteration in progress keeps the buckets (its cursor is a bucket).
  HTABLE_Rewind(t);
  ASSERT_NE(HTABLE_Next(t), nullptr);
  for (int32_t k = 4; k < 40; ++k) {
    Item item{k, 0};
    HTABLE_Insert(t, &item, 0, nullptr);
  }
  EXPECT_EQ(t->bucketCount, 4u);
  // A declining procedure keeps them too; the next insertion after it
  // agrees grows the table.
  HTABLE_Rewind(t);
  gDeclineGrowth = true;
  Item more{40, 0};
  HTABLE_Insert(t, &more, 0, nullptr);
  EXPECT_EQ(t->bucketCount, 4u);
  gDeclineGrowth = false;
  Item last{41, 0};
  HTABLE_Insert(t, &last, 0, nullptr);
  EXPECT_EQ(t->bucketCount, 8u);
  for (int32_t k = 0; k < 42; ++k) {
    Item key{k, 0};
    EXPECT_NE(HTABLE_Find(t, &key), nullptr) << k;
  }
  HTABLE_Delete(t);
  EXPECT_EQ(gGrownArrays, 0);
}

TEST_F(HtableTest, DeleteReleasesEntriesNodesAndBaggage) {
  HTABLE* t = New(8);
  for (int32_t k = 0; k < 10; ++k) {
    Item it{k, k};
    HTABLE_Insert(t, &it, 0, nullptr);
  }
  Stack* baggage = StackNew(0, nullptr);
  GCO_Use(baggage);  // one use for the table, one kept to watch it
  HTABLE_SetBaggage(t, gco::AsGeneric(baggage));
  HTABLE_SetBaggage(t, gco::AsGeneric(baggage));  // the same object: kept
  EXPECT_EQ(GCO_GetUseCount(baggage), 2);
  EXPECT_EQ(HTABLE_GetBaggage(t), gco::AsGeneric(baggage));
  HTABLE_Delete(t);
  EXPECT_EQ(books.releases, 10);
  EXPECT_EQ(books.frees, 11);  // ten nodes and the table
  EXPECT_EQ(GCO_GetUseCount(baggage), 1);
  GCO_Discard(baggage);
}

// ----- dictionaries ---------------------------------------------------------------------------

using DictTest = DictInterpTest;

TEST_F(DictTest, CreateChecksMaxlength) {
  Global();
  EXPECT_EQ(DictCaught([&] { psdcreate_(ctx, 65536, 0); }), Pse_Code(kPse_limitcheck));
  EXPECT_EQ(DictCaught([&] { psdcreate_(ctx, -1, 0); }), Pse_Code(kPse_limitcheck));
  PsDict* d = psdcreate_(ctx, 65535, 0);
  EXPECT_EQ(d->maxLength, 65535u);
  EXPECT_EQ(d->table->bucketCount, kPsDictStartBuckets);
  EXPECT_EQ(d->global, 1);
  Local();
  PsObject o;
  psdcreat_(ctx, &o, 3);
  EXPECT_EQ(o.type, kPsDict);
  EXPECT_EQ(o.attributes, 0);
  EXPECT_EQ(o.value.dict->global, 0);
  EXPECT_EQ(o.value.dict->level, 0);
  EXPECT_EQ(psisglob_(ctx, &o), 0);
}

TEST_F(DictTest, MaxlengthGrowsAsKeysArrive) {
  PsDict* d = psdcreate_(ctx, 1, 0);
  std::vector<uint32_t> seen;
  for (int32_t k = 0; k < 5; ++k) {
    PsObject key = Int(k), value = Int(k);
    psdadd_(ctx, d, &key, &value, 1);
    seen.push_back(d->maxLength);
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 4, 4, 4, 10}));
  // Replacing a value is no new key: maxlength stays.
  PsObject key = Int(0), value = Int(99);
  psdadd_(ctx, d, &key, &value, 1);
  EXPECT_EQ(d->maxLength, 10u);
}

TEST_F(DictTest, MaxlengthStaysMeaningfulPastSixteenBits) {
  PsDict* d = psdcreate_(ctx, 0, 0);
  for (int32_t k = 0; k < 70000; ++k) {
    PsObject key = Int(k), value = Int(k);
    psdadd_(ctx, d, &key, &value, 1);
    ASSERT_GE(d->maxLength, static_cast<uint32_t>(psdict_length(d))) << k;
  }
  EXPECT_EQ(psdict_length(d), 70000);
  PsObject key = Int(69999), out;
  ASSERT_EQ(psdsrch(d, &key, &out), 0);
  EXPECT_EQ(out.value.i, 69999);
}

TEST_F(DictTest, StridedIntegerKeysSpreadOverTheBuckets) {
  // Runs of integers a power of two apart are common keys; none may pile
  // up in a few chains (every lookup would walk them), whichever bits of
  // the key the stride leaves alike.
  for (const int64_t stride : {1, 2, 8, 64, 1024, 65536, 1 << 20}) {
    SCOPED_TRACE(stride);
    PsDict* d = psdcreate_(ctx, 0, 0);
    for (int64_t k = 0; k < 4096; ++k) {
      PsObject key = Int(static_cast<int32_t>(k * stride - 2048 * stride)), value = Int(1);
      psdadd_(ctx, d, &key, &value, 1);
    }
    ASSERT_EQ(psdict_length(d), 4096);
    uint32_t used = 0, longest = 0;
    HTABLE_Statistics(d->table, &used, &longest, nullptr);
    EXPECT_LE(longest, 12u);
    EXPECT_GE(used, 4096u / 2);
  }
}

// Texts that differ only in their last character (generated names, /F1
// /F2 ...) are common keys, and are hashed into neighbouring buckets: a
// family of them may share buckets only a few at a time, and every text
// is found again by a name and by a string over other storage.
TEST_F(DictTest, TextKeysDifferingInTheirLastCharacterSpreadOverTheBuckets) {
  auto texts = [](const std::string& prefix, int first, int count, bool digits) {
    std::vector<std::string> out;
    for (int k = first; k < first + count; ++k)
      out.push_back(prefix + (digits ? std::to_string(k) : std::string(1, static_cast<char>(k))));
    return out;
  };
  const std::vector<std::pair<std::vector<std::string>, uint32_t>> families = {
      {texts("", 0, 256, false), 8},           // every byte, zero included, alone
      {texts("glyph", 0, 256, false), 8},      // every last byte after a prefix
      {texts("F", 0, 10000, true), 12},        // numbered names
      {texts("", 0, 20000, true), 12},         // the decimal texts of integers
  };
  for (const auto& [family, bound] : families) {
    SCOPED_TRACE(family.back());
    PsDict* d = psdcreate_(ctx, 1, 0);
    for (size_t k = 0; k < family.size(); ++k) {
      PsObject key, value = Int(static_cast<int32_t>(k));
      psnamobj_(ctx, &key, family[k].data(), static_cast<int32_t>(family[k].size()));
      psdadd_(ctx, d, &key, &value, 1);
    }
    ASSERT_EQ(psdict_length(d), static_cast<int32_t>(family.size()));
    uint32_t used = 0, longest = 0;
    HTABLE_Statistics(d->table, &used, &longest, nullptr);
    EXPECT_LE(longest, bound);
    EXPECT_GE(used, static_cast<uint32_t>(family.size() / 2));
    for (size_t k = 0; k < family.size(); ++k) {
      std::string text = family[k];  // a name over storage that is not interned
      PsObject name, string, out;
      ps_name(&name, text.data(), static_cast<int32_t>(text.size()));
      ASSERT_EQ(psdsrch(d, &name, &out), 0) << k;
      EXPECT_EQ(out.value.i, static_cast<int32_t>(k));
      PSSTR_NewAlloc(ctx, text.data(), static_cast<int64_t>(text.size()), &string);
      ASSERT_EQ(psdsrch(d, &string, &out), 0) << k;
      EXPECT_EQ(out.value.i, static_cast<int32_t>(k));
    }
  }
}

// Name keys too long to intern are stored as the dictionary's own copies,
// which keep their hash like interned names: growth relinks them by it, and
// they are found again by name and by string, as are long string keys.
TEST_F(DictTest, LongTextKeysAreFoundAfterGrowth) {
  PsDict* d = psdcreate_(ctx, 1, 0);
  auto text = [](int k) {
    return std::string(static_cast<size_t>(kPsNameMax + 1 + k % 200), 'n') + std::to_string(k);
  };
  for (int k = 0; k < 600; ++k) {
    const std::string t = text(k);
    PsObject key, value = Int(k);
    if (k % 2)
      ps_name(&key, t.data(), static_cast<int32_t>(t.size()));
    else
      PSSTR_NewAlloc(ctx, t.data(), static_cast<int64_t>(t.size()), &key);
    psdadd_(ctx, d, &key, &value, 1);
  }
  ASSERT_EQ(psdict_length(d), 600);
  EXPECT_GE(d->table->bucketCount, 512u);
  for (int k = 0; k < 600; ++k) {
    const std::string t = text(k);
    PsObject name, string, out;
    ps_name(&name, t.data(), static_cast<int32_t>(t.size()));
    ASSERT_EQ(psdsrch(d, &name, &out), 0) << k;
    EXPECT_EQ(out.value.i, k);
    PSSTR_NewAlloc(ctx, t.data(), static_cast<int64_t>(t.size()), &string);
    ASSERT_EQ(psdsrch(d, &string, &out), 0) << k;
    EXPECT_EQ(out.value.i, k);
  }
}

TEST_F(DictTest, OnlyRealChangesCount) {
  Global();
  PsDict* d = psdcreate_(ctx, 4, 0);
  PsObject key = Name("k"), one = Int(1), two = Int(2);
  psdadd_(ctx, d, &key, &one, 1);
  EXPECT_EQ(d->changeCount, 1u);
  psdadd_(ctx, d, &key, &one, 1);  // identical: nothing happens
  EXPECT_EQ(d->changeCount, 1u);
  psdadd_(ctx, d, &key, &two, 1);
  EXPECT_EQ(d->changeCount, 2u);
  PsObject other = Name("absent");
  EXPECT_EQ(psddel_(ctx, d, &other), 1);
  EXPECT_EQ(d->changeCount, 2u);
  // A global dictionary with a global value: the removal counts too.
  ASSERT_EQ(d->global, 1);
  EXPECT_EQ(psddel_(ctx, d, &key), 0);
  EXPECT_EQ(d->changeCount, 3u);
  EXPECT_EQ(psdsrch(d, &key, nullptr), 1);
}

TEST_F(DictTest, KeyIdentity) {
  PsDict* d = psdcreate_(ctx, 8, 0);
  auto put = [&](PsObject key, int32_t n) {
    PsObject v = Int(n);
    psdadd_(ctx, d, &key, &v, 1);
  };
  auto get = [&](PsObject key) {
    PsObject out;
    return psdsrch(d, &key, &out) == 0 ? out.value.i : -1;
  };
  // Names and strings with the same text are one key.
  put(Name("abc"), 1);
  EXPECT_EQ(get(Str("abc")), 1);
  put(Str("xyz"), 2);
  EXPECT_EQ(get(Name("xyz")), 2);
  PsObject exec = Name("abc");
  exec.attributes = kPsExec;
  EXPECT_EQ(get(exec), 1);
  // The integer 1 and the real 1.0 are two keys; 0.0 and -0.0 one.
  put(Int(1), 10);
  put(Real(1.0), 11);
  EXPECT_EQ(get(Int(1)), 10);
  EXPECT_EQ(get(Real(1.0)), 11);
  put(Real(0.0), 12);
  EXPECT_EQ(get(Real(-0.0)), 12);
  // A NaN key can be found again.
  put(Real(std::nan("")), 13);
  EXPECT_EQ(get(Real(std::nan(""))), 13);
  // Files and gstates are told apart by the whole pointer, not its low half.
  PsObject f1, f2, g1, g2;
  ps_file(&f1, reinterpret_cast<FFs*>(uintptr_t{0x100000040}));
  ps_file(&f2, reinterpret_cast<FFs*>(uintptr_t{0x200000040}));
  ps_gstate(&g1, reinterpret_cast<GStateRecord*>(uintptr_t{0x100000080}));
  ps_gstate(&g2, reinterpret_cast<GStateRecord*>(uintptr_t{0x200000080}));
  put(f1, 20);
  put(g1, 30);
  EXPECT_EQ(get(f1), 20);
  EXPECT_EQ(get(f2), -1);
  EXPECT_EQ(get(g1), 30);
  EXPECT_EQ(get(g2), -1);
  EXPECT_EQ(ps_dictkeyeq(&f1, &f2), 0);
  EXPECT_EQ(ps_dictkeyeq(&g1, &g2), 0);
  // Nulls are all one key; booleans by value; types never mix.
  PsObject n1, t, b1 = Int(1);
  ps_null(&n1);
  ps_bool(&t, true);
  put(n1, 40);
  put(t, 41);
  EXPECT_EQ(get(n1), 40);
  EXPECT_EQ(get(t), 41);
  EXPECT_EQ(ps_dictkeyeq(&t, &b1), 0);
  // Save objects by level and serial: a level made again is another key.
  PsObject save1, save1Again;
  ps_save(&save1, 1);
  save1Again = save1;
  save1Again.value.bits |= uint64_t{2} << 32;
  put(save1, 45);
  EXPECT_EQ(get(save1), 45);
  EXPECT_EQ(get(save1Again), -1);
  EXPECT_EQ(ps_dictkeyeq(&save1, &save1Again), 0);
  // Arrays and dictionaries by identity.
  PsObject a1, a2;
  psacreat_(ctx, &a1, 0, 2);
  psacreat_(ctx, &a2, 0, 2);
  put(a1, 50);
  EXPECT_EQ(get(a1), 50);
  EXPECT_EQ(get(a2), -1);
  put(DictObj(d), 51);
  EXPECT_EQ(get(DictObj(d)), 51);
}

TEST_F(DictTest, StoredTextKeysAreInternedNames) {
  PsDict* d = psdcreate_(ctx, 4, 0);
  // A key over a caller's buffer, and a string key.
  char buffer[8] = "temp";
  PsObject nameKey, value = Int(1);
  ps_name(&nameKey, buffer, 4);
  psdadd_(ctx, d, &nameKey, &value, 1);
  PsObject stringKey = Str("skey");
  psdadd_(ctx, d, &stringKey, &value, 1);
  std::memcpy(buffer, "XXXX", 4);
  std::memcpy(PSSTR_Ptr(&stringKey), "YYYY", 4);

  EXPECT_EQ(ps_dictfind(d, "temp", nullptr), 0);
  EXPECT_EQ(ps_dictfind(d, "skey", nullptr), 0);
  EXPECT_EQ(ps_dictfind(d, "XXXX", nullptr), 1);
  HTABLE_Rewind(d->table);
  while (auto* e = static_cast<PsDictEntry*>(HTABLE_Next(d->table))) {
    EXPECT_EQ(e->key.type, kPsName);
    EXPECT_EQ(e->key.value.name, psname_(ctx, e->key.value.name, e->key.length, 0));
  }
}

TEST_F(DictTest, StringKeyMadeAfterSaveOutlivesRestore) {
  Global();
  PsDict* g = psdcreate_(ctx, 4, 0);
  Local();
  int32_t level = pssave_(ctx);
  PsObject key = Str("transient"), value = Int(7);
  psdadd_(ctx, g, &key, &value, 1);
  // A text too long for a name is kept as a copy in the dictionary's VM.
  std::string longText(200, 'L');
  PsObject longKey = Str(longText.c_str());
  psdadd_(ctx, g, &longKey, &value, 1);
  psrestor_(ctx, level);  // frees both strings' storage
  PsObject out;
  ASSERT_EQ(ps_dictfind(g, "transient", &out), 0);
  EXPECT_EQ(out.value.i, 7);
  ASSERT_EQ(ps_dictfind(g, longText.c_str(), &out), 0);
  EXPECT_EQ(out.value.i, 7);
  HTABLE_Rewind(g->table);
  while (auto* e = static_cast<PsDictEntry*>(HTABLE_Next(g->table))) {
    if (e->key.length == 200) {
      EXPECT_EQ(e->key.type, kPsString);
      EXPECT_EQ(psisglob_(ctx, &e->key), 1);
    }
  }
}

TEST_F(DictTest, DictionaryStackSearchPassesOverVoid) {
  PsDict* lower = psdcreate_(ctx, 4, 0);
  PsDict* upper = psdcreate_(ctx, 4, 0);
  PsObject key = Name("k"), one = Int(1), placeholder;
  ps_void(&placeholder);
  psdadd_(ctx, lower, &key, &one, 1);
  psdadd_(ctx, upper, &key, &placeholder, 1);
  PushDict(lower);
  PushDict(upper);
  PsObject out;
  ASSERT_EQ(psdssrch_(ctx, &key, &out), 0);
  EXPECT_EQ(out.type, kPsInteger);
  EXPECT_EQ(psdswhere_(ctx, &key, nullptr, 0), lower);
  EXPECT_EQ(psdswhere_(ctx, &key, nullptr, 1), upper);
  ASSERT_EQ(ps_dictsfind_(ctx, "k", &out), 0);
  EXPECT_EQ(out.value.i, 1);

  ctx->PendingError = nullptr;
  EXPECT_EQ(ps_dictsfind_(ctx, "nowhere", &out), 1);
  EXPECT_EQ(ctx->PendingError, nullptr);
  PsObject missing = Name("nowhere");
  EXPECT_EQ(psdssrch_(ctx, &missing, nullptr), 1);
}

TEST_F(DictTest, RestoreUndoesStoresAndRemovals) {
  Local();
  PsDict* d = psdcreate_(ctx, 4, 0);
  psdict_put(ctx, d, "kept", Ref(Int(1)));
  psdict_put(ctx, d, "replaced", Ref(Int(2)));
  psdict_put(ctx, d, "removed", Ref(Int(3)));
  int32_t level = pssave_(ctx);
  psdict_put(ctx, d, "added", Ref(Int(4)));
  psdict_put(ctx, d, "replaced", Ref(Int(20)));
  EXPECT_EQ(psdict_delete(ctx, d, "removed"), 0);
  EXPECT_EQ(ps_dictfind(d, "removed", nullptr), 1);
  uint32_t changes = d->changeCount;
  psrestor_(ctx, level);

  PsObject out;
  EXPECT_EQ(ps_dictfind(d, "added", nullptr), 1);
  ASSERT_EQ(ps_dictfind(d, "replaced", &out), 0);
  EXPECT_EQ(out.value.i, 2);
  ASSERT_EQ(ps_dictfind(d, "removed", &out), 0);
  EXPECT_EQ(out.value.i, 3);
  ASSERT_EQ(ps_dictfind(d, "kept", &out), 0);
  EXPECT_EQ(out.value.i, 1);
  EXPECT_EQ(psdict_length(d), 3);
  EXPECT_NE(d->changeCount, changes);  // the restore counts as a change
}

TEST_F(DictTest, IdenticalStoreInOlderDictionaryLogsNothing) {
  Local();
  PsDict* d = psdcreate_(ctx, 4, 0);
  PsObject v = Int(5);
  psdict_put(ctx, d, "k", &v);
  pssave_(ctx);
  VmState* state = ps_vmstate(ctx);
  VmChange* before = state->log;
  psdict_put(ctx, d, "k", &v);
  EXPECT_EQ(state->log, before);
  PsObject w = Int(6);
  psdict_put(ctx, d, "k", &w);
  EXPECT_NE(state->log, before);
  psrestor_(ctx, 1);
}

TEST_F(DictTest, CopyAddsEveryEntry) {
  PsDict* from = psdcreate_(ctx, 4, 0);
  PsDict* to = psdcreate_(ctx, 1, 0);
  for (int32_t k = 0; k < 6; ++k) {
    PsObject key = Int(k), value = Int(k * 10);
    psdadd_(ctx, from, &key, &value, 1);
  }
  PsObject key = Int(3), old = Int(-1);
  psdadd_(ctx, to, &key, &old, 1);
  psdcopy_(ctx, to, from);
  EXPECT_EQ(psdict_length(to), 6);
  EXPECT_GE(to->maxLength, 6u);
  PsObject out;
  ASSERT_EQ(psdsrch(to, &key, &out), 0);
  EXPECT_EQ(out.value.i, 30);
  EXPECT_EQ(HTABLE_Next(from->table), nullptr);  // the copy used from's cursor
  psdcopy_(ctx, to, to);                         // onto itself: nothing changes
  EXPECT_EQ(psdict_length(to), 6);
}

TEST_F(DictTest, TypedGetters) {
  PsDict* d = psdcreate_(ctx, 16, 0);
  PsObject sub;
  psdcreat_(ctx, &sub, 1);
  PsObject matrix, pair, numbers;
  psacreat_(ctx, &matrix, 0, 6);
  psacreat_(ctx, &pair, 0, 2);
  for (int i = 0; i < 6; ++i) psaput_(ctx, &matrix, i, Ref(Int(i)));
  psaput_(ctx, &pair, 0, Ref(Real(0.5)));
  psaput_(ctx, &pair, 1, Ref(Int(2)));
  psacreat_(ctx, &numbers, 0, 6);  // nulls: not a matrix
  PsObject t;
  ps_bool(&t, true);
  psdict_put(ctx, d, "Sub", &sub);
  psdict_put(ctx, d, "Matrix", &matrix);
  psdict_put(ctx, d, "Pair", &pair);
  psdict_put(ctx, d, "Nulls", &numbers);
  psdict_put(ctx, d, "Int", Ref(Int(7)));
  psdict_put(ctx, d, "Real", Ref(Real(2.5)));
  psdict_put(ctx, d, "Bool", &t);
  psdict_put(ctx, d, "Str", Ref(Str("text")));
  psdict_put(ctx, d, "Name", Ref(Name("nm")));

  EXPECT_EQ(psdict_getdict(d, "Sub"), sub.value.dict);
  EXPECT_EQ(psdict_getdict(d, "none"), nullptr);
  EXPECT_EQ(psdict_getdict(nullptr, "Sub"), nullptr);
  float m[6] = {};
  EXPECT_EQ(psdict_getmatrix(d, "Matrix", m), 1);
  EXPECT_EQ(m[5], 5.0f);
  int32_t n = -1;
  PsObject arr;
  EXPECT_EQ(psdict_getarrayp(d, "Pair", &n, &arr), &arr);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(psdict_getarrayp(d, "none", &n, &arr), nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(psdict_getarray(d, "Pair", &n), pair.value.array);
  EXPECT_EQ(n, 2);
  float f[2] = {};
  EXPECT_EQ(psdict_getfloats(d, "Pair", f, 2), 2);
  EXPECT_EQ(f[0], 0.5f);
  EXPECT_EQ(f[1], 2.0f);
  EXPECT_EQ(psdict_getfloats(d, "none", f, 2), 0);
  EXPECT_EQ(psdict_getstr(d, "Str", &n)[0], 't');
  EXPECT_EQ(n, 4);
  EXPECT_EQ(std::string(psdict_getname(d, "Name")), "nm");
  EXPECT_EQ(psdict_getbool(d, "Bool", 0), 1);
  EXPECT_EQ(psdict_getbool(d, "none", 7), 7);
  EXPECT_EQ(psdict_getint(d, "Int", 0), 7);
  EXPECT_EQ(psdict_getint(nullptr, "Int", -3), -3);
  EXPECT_EQ(psdict_getreal(d, "Real", 0), 2.5f);
  EXPECT_EQ(psdict_getreal(d, "Int", 0), 7.0f);
  EXPECT_EQ(psdict_getreal(d, "none", 1.5f), 1.5f);

  rt_Code typecheck = Pse_Code(kPse_typecheck);
  struct Bad {
    const char* what;
    std::function<void()> call;
    rt_Code code;
  } bad[] = {
      {"dict of int", [&] { psdict_getdict(d, "Int"); }, typecheck},
      {"matrix absent", [&] { psdict_getmatrix(d, "none", m); }, typecheck},
      {"matrix of 2", [&] { psdict_getmatrix(d, "Pair", m); }, typecheck},
      {"matrix of nulls", [&] { psdict_getmatrix(d, "Nulls", m); }, typecheck},
      {"array of int", [&] { psdict_getarray(d, "Int", &n); }, typecheck},
      {"floats of int", [&] { psdict_getfloats(d, "Int", f, 2); }, typecheck},
      {"floats of wrong length", [&] { psdict_getfloats(d, "Matrix", f, 2); },
       Pse_Code(kPse_rangecheck)},
      {"str of name", [&] { psdict_getstr(d, "Name", &n); }, typecheck},
      {"name of str", [&] { psdict_getname(d, "Str"); }, typecheck},
      {"bool of int", [&] { psdict_getbool(d, "Int", 0); }, typecheck},
      {"int of real", [&] { psdict_getint(d, "Real", 0); }, typecheck},
      {"real of bool", [&] { psdict_getreal(d, "Bool", 0); }, typecheck},
  };
  for (const Bad& b : bad) EXPECT_EQ(DictCaught(b.call), b.code) << b.what;
}

TEST_F(DictTest, DumpIsBoundedForSelfReference) {
  CaptureOutput();
  PsObject self;
  psdcreat_(ctx, &self, 2);
  PsDict* d = self.value.dict;
  psdict_put(ctx, d, "me", &self);
  psdict_put(ctx, d, "n", Ref(Int(1)));
  psdict_dump(ctx, d);
  std::string text = Output();
  EXPECT_EQ(text.find("-----{ object"), 0u);
  EXPECT_NE(text.find("/me"), std::string::npos);
  EXPECT_NE(text.find("-dict-"), std::string::npos);  // printed, not dumped again
  EXPECT_EQ(text.rfind("-----}\n"), text.size() - 7);
}

TEST_F(DictTest, DumpStopsAtDepthSix) {
  CaptureOutput();
  PsObject outer;
  psdcreat_(ctx, &outer, 1);
  PsObject current = outer;
  for (int i = 0; i < 8; ++i) {
    PsObject inner;
    psdcreat_(ctx, &inner, 1);
    psdict_put(ctx, current.value.dict, "d", &inner);
    current = inner;
  }
  psdict_dump(ctx, outer.value.dict);
  std::string text = Output();
  EXPECT_NE(text.find("at depth 6:\n-----} stopping psdict_dump at depth\n"), std::string::npos);
  EXPECT_EQ(text.find("at depth 7"), std::string::npos);
}

TEST_F(DictTest, DumpOfAFanningGraphEnds) {
  // Seven levels of dictionaries, each holding the next one under 20 keys:
  // dumped in full that would be 20^6 entries.
  CaptureOutput();
  PsObject next;
  psdcreat_(ctx, &next, 1);
  for (int level = 0; level < 6; ++level) {
    PsObject d;
    psdcreat_(ctx, &d, 20);
    for (int32_t k = 0; k < 20; ++k) psdadd_(ctx, d.value.dict, Ref(Int(k)), &next, 1);
    next = d;
  }
  psdict_dump(ctx, next.value.dict);
  EXPECT_NE(Output().find("-----} stopping psdict_dump at its entry limit\n"), std::string::npos);
}

TEST_F(DictTest, BaggageFollowsTheTableBlock) {
  PsDict* d = psdcreate_(ctx, 1, 0);
  Stack* object = StackNew(0, nullptr);
  GCO_Use(object);
  psdsetbaggage(ctx, d, gco::AsGeneric(object));
  EXPECT_EQ(psdgetbaggage(ctx, d), gco::AsGeneric(object));
  psmfin_(ctx);  // frees VM and with it the baggage's use
  EXPECT_EQ(GCO_GetUseCount(object), 1);
  GCO_Discard(object);
  psminit_(ctx);
  gx_install(ctx);
}

}  // namespace
