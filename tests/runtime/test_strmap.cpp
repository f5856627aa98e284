// String-keyed maps: StrMap, StrMapIterator, StringSet, StringMap and
// StringIndex.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "failure.h"
#include "runtime/gco_strmap.h"
#include "runtime/rt_error.h"
#include "runtime/rt_string.h"
#include "runtime_fixture.h"

using testing_support::FailureOf;

namespace {

using StrMaps = RuntimeTest;

// The map and its first-byte-index twin.
class StrMapBoth : public StrMaps, public ::testing::WithParamInterface<bool> {
 protected:
  // Returns a map that the calling test has to discard. In the indexed variant the index is turned
  // on before the first insert, so every key of the test goes in with it present.
  StrMap* NewMap() {
    StrMap* m = StrMapNew();
    if (GetParam()) StrMapUseFirstByteIndex(m);
    return m;
  }
};

// Makes a fake pointer that only maps without ownership may hold, since nothing real lies behind
// it. Zero would become null, which reads the same as a missing key, so the tests start their
// values at 1.
void* Word(intptr_t v) { return reinterpret_cast<void*>(v); }

// A new iterator already stands on the first key, so the loop reads it before it calls Next. The
// end is a null pointer, not an empty string, which lets the empty key be collected too. Each key
// is copied because the iterator's buffer is reused by later steps and goes away with it.
std::vector<std::string> Keys(StrMap* m) {
  std::vector<std::string> keys;
  StrMapIterator* it = StrMapIteratorNew(m);
  for (const char* k = StrMapIteratorKey(it); k; k = StrMapIteratorNext(it)) keys.push_back(k);
  GCO_Discard(it);
  return keys;
}

TEST_P(StrMapBoth, PrefixKeysCoexistAndIterateInOrder) {
  StrMap* m = NewMap();
  // Each key is a prefix of the next longer one, and the longest goes in first. The shorter ones
  // therefore end in the middle of a path that already exists.
  const char* keys[] = {"abcde", "a", "abcd", "ab", "abc"};
  for (int i = 0; i < 5; ++i) StrMapInsert(m, keys[i], Word(i + 1), Word(100 + i));
  EXPECT_EQ(StrMapCount(m), 5);
  for (int i = 0; i < 5; ++i) {
    void* second = nullptr;
    EXPECT_EQ(StrMapFind(m, keys[i], &second), Word(i + 1)) << keys[i];
    EXPECT_EQ(second, Word(100 + i));
  }
  // Three different misses: a text that runs on past the longest key, one that differs in the
  // first byte, and one that ends before the first byte.
  EXPECT_EQ(StrMapGet(m, "abcdef"), nullptr);
  EXPECT_EQ(StrMapGet(m, "b"), nullptr);
  EXPECT_EQ(StrMapGet(m, ""), nullptr);
  EXPECT_EQ(Keys(m), (std::vector<std::string>{"a", "ab", "abc", "abcd", "abcde"}));
  GCO_Discard(m);
}

TEST_P(StrMapBoth, PackedTerminalIsUnpackedForASiblingKey) {
  StrMap* m = NewMap();
  // The second key leaves the first at its fourth byte, the third ends exactly where those two
  // part, and the fourth continues beyond the first. All four values must survive these changes.
  StrMapPut(m, "abce", Word(1));
  StrMapPut(m, "abcd", Word(2));
  StrMapPut(m, "abc", Word(3));
  StrMapPut(m, "abcef", Word(4));
  EXPECT_EQ(StrMapGet(m, "abce"), Word(1));
  EXPECT_EQ(StrMapGet(m, "abcd"), Word(2));
  EXPECT_EQ(StrMapGet(m, "abc"), Word(3));
  EXPECT_EQ(StrMapGet(m, "abcef"), Word(4));
  EXPECT_EQ(Keys(m), (std::vector<std::string>{"abc", "abcd", "abce", "abcef"}));
  GCO_Discard(m);
}

TEST_P(StrMapBoth, CountedLookups) {
  StrMap* m = NewMap();
  StrMapPut(m, "abcdef", Word(1));
  StrMapPut(m, "ab", Word(2));
  // Only the first 6 of the 8 bytes count, so the lookup sees "abcdef". In the same way "abc" with
  // length 2 finds "ab" below.
  EXPECT_EQ(StrMapFindBytes(m, "abcdefgh", 6, nullptr), Word(1));
  EXPECT_EQ(StrMapFindBytes(m, "abcdef", 5, nullptr), nullptr);  // shorter than the key
  EXPECT_EQ(StrMapFindBytes(m, "abc", 2, nullptr), Word(2));
  EXPECT_EQ(StrMapFindBytes(m, "ab\0", 3, nullptr), nullptr);  // no key holds a NUL
  // Starts out non-null, so the check after the call shows that a miss clears the second word and
  // does not just leave it untouched.
  void* second = Word(9);
  EXPECT_EQ(StrMapFindBytes(m, "x", 1, &second), nullptr);
  EXPECT_EQ(second, nullptr);
  GCO_Discard(m);
}

TEST_P(StrMapBoth, EmptyKeyIsAKeyLikeAnyOther) {
  StrMap* m = NewMap();
  // The empty key arrives when the map already holds another key, and "a" follows it, so it is
  // tested between ordinary inserts. In iteration it comes before all other keys.
  StrMapPut(m, "b", Word(1));
  StrMapPut(m, "", Word(2));
  StrMapPut(m, "a", Word(3));
  EXPECT_EQ(StrMapGet(m, ""), Word(2));
  EXPECT_EQ(Keys(m), (std::vector<std::string>{"", "a", "b"}));
  EXPECT_EQ(StrMapRemove(m, ""), 1);
  EXPECT_EQ(StrMapGet(m, ""), nullptr);
  EXPECT_EQ(Keys(m), (std::vector<std::string>{"a", "b"}));
  GCO_Discard(m);
}

TEST_P(StrMapBoth, RemovalKeepsTheOtherKeysAndTheirOrder) {
  StrMap* m = NewMap();
  const char* keys[] = {"car", "cart", "carton", "cat", "a", "dog", "do", "cartoon"};
  // The value of each key is its length, which is why "carton" must still give 6 and "car" 3 after
  // "cart" between them is gone.
  for (const char* k : keys) StrMapPut(m, k, Word(static_cast<intptr_t>(std::strlen(k))));
  EXPECT_EQ(StrMapRemove(m, "cart"), 1);
  EXPECT_EQ(StrMapRemove(m, "cart"), 0);
  EXPECT_EQ(StrMapRemove(m, "ca"), 0);  // a prefix, not a key
  EXPECT_EQ(StrMapCount(m), 7);
  EXPECT_EQ(StrMapGet(m, "carton"), Word(6));
  EXPECT_EQ(StrMapGet(m, "car"), Word(3));
  EXPECT_EQ(Keys(m), (std::vector<std::string>{"a", "car", "carton", "cartoon", "cat", "do",
                                               "dog"}));
  // This pass meets "cart" again although it was removed above. That call just returns 0, so the
  // results are not checked here and only the final count matters.
  for (const char* k : keys) StrMapRemove(m, k);
  EXPECT_EQ(StrMapCount(m), 0);
  EXPECT_EQ(Keys(m), std::vector<std::string>{});
  // A null root is required of the plain map only. The count of nodes handed out by the pool,
  // checked next, holds for both variants.
  if (!GetParam()) {
    EXPECT_EQ(m->root, nullptr);
  }
  EXPECT_EQ(FxAllocCount(m->pool), 0u);  // every node went back to the pool
  StrMapPut(m, "again", Word(1));
  EXPECT_EQ(Keys(m), std::vector<std::string>{"again"});
  GCO_Discard(m);
}

// Random inserts, replacements and removals against std::map, over a small
// alphabet so that keys share prefixes, with some keys longer than the
// iterator's inline key buffer.
TEST_P(StrMapBoth, AgreesWithAReferenceMapUnderRandomEdits) {
  // Fixed seeds make a failure repeatable, and the two variants run through different sequences of
  // edits.
  std::mt19937 rng(GetParam() ? 7 : 11);
  auto randomKey = [&] {
    std::string k;
    // About one key in ten is 250 to 289 bytes long, the rest 0 to 6. Length 0 brings the empty
    // key into the mix.
    int length = rng() % 10 == 0 ? 250 + static_cast<int>(rng() % 40) : static_cast<int>(rng() % 7);
    // The remainder picks one of the six bytes and never the closing NUL, which would cut the key
    // short at c_str(). The two bytes above 0x7f would sort before the letters if they were
    // compared as signed chars.
    for (int i = 0; i < length; ++i) k += "abcz\x80\xff"[rng() % 6];
    return k;
  };
  StrMap* m = NewMap();
  std::map<std::string, intptr_t> reference;
  for (int step = 0; step < 4000; ++step) {
    std::string k = randomKey();
    if (rng() % 3 == 0) {
      // Both sides report whether the key was there, so removing an absent key is compared as
      // well.
      EXPECT_EQ(StrMapRemove(m, k.c_str()), reference.erase(k) ? 1 : 0);
    } else {
      StrMapPut(m, k.c_str(), Word(step + 1));
      reference[k] = step + 1;
    }
    // The full comparison walks every key, so it runs only at steps 0, 500 and so on up to 3500,
    // and once more after the last step.
    if (step % 500 == 0 || step == 3999) {
      ASSERT_EQ(StrMapCount(m), static_cast<int32_t>(reference.size()));
      // std::map orders std::string by unsigned bytes, like the trie.
      std::vector<std::string> expect;
      for (auto& [key, value] : reference) {
        expect.push_back(key);
        ASSERT_EQ(StrMapGet(m, key.c_str()), Word(value)) << key;
      }
      ASSERT_EQ(Keys(m), expect);
    }
  }
  // Emptied again, the map holds no node at all.
  for (auto& [key, value] : reference) ASSERT_EQ(StrMapRemove(m, key.c_str()), 1) << key;
  EXPECT_EQ(StrMapCount(m), 0);
  EXPECT_EQ(FxAllocCount(m->pool), 0u);
  GCO_Discard(m);
}

INSTANTIATE_TEST_SUITE_P(Index, StrMapBoth, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Indexed" : "Plain"; });

// ----- ownership -----------------------------------------------------------------

TEST_F(StrMaps, OwningMapDiscardsWhatItDrops) {
  StrMap* m = StrMapNewOwningBoth();
  MBuf* v1 = MBufNew(1);
  MBuf* s1 = MBufNew(1);
  // A new object has one use and this makes it two: one for the map, one kept by the test. The
  // kept use allows the count to be read after the map has dropped its own.
  GCO_Use(v1);
  GCO_Use(s1);
  StrMapInsert(m, "k", v1, s1);  // the map takes over one use of each
  MBuf* v2 = MBufNew(1);
  GCO_Use(v2);
  StrMapInsert(m, "k", v2, nullptr);  // replaced: both old words discarded
  EXPECT_EQ(StrMapCount(m), 1);
  EXPECT_EQ(GCO_GetUseCount(v1), 1);
  EXPECT_EQ(GCO_GetUseCount(s1), 1);
  // Storing the same object again discards the old use: the new one is kept.
  GCO_Use(v2);
  // The count of v2 goes from 2 to 3 with the extra use, and back to 2 when the map discards the
  // one it held for the replaced entry. Keeping both would leak, dropping both would leave the map
  // with a dead pointer.
  StrMapInsert(m, "k", v2, nullptr);
  EXPECT_EQ(GCO_GetUseCount(v2), 2);
  EXPECT_EQ(StrMapRemove(m, "k"), 1);
  EXPECT_EQ(GCO_GetUseCount(v2), 1);
  // The test keeps no use of this object, so the map's discard is the one that frees it. The same
  // holds for the two values stored below.
  StrMapPut(m, "gone-with-the-map", MBufNew(1));
  StrMapPut(m, "reset", MBufNew(1));
  StrMapResetPool(m);  // discards the values and empties the map
  EXPECT_EQ(StrMapCount(m), 0);
  EXPECT_EQ(StrMapGet(m, "reset"), nullptr);
  StrMapPut(m, "last", MBufNew(1));
  GCO_Discard(m);
  GCO_Discard(v1);
  GCO_Discard(s1);
  GCO_Discard(v2);
}

TEST_F(StrMaps, OwningValuesOnlyLeavesSecondWordsAlone) {
  StrMap* m = StrMapNewOwning();
  MBuf* second = MBufNew(1);
  // The same second word is stored twice without an extra use for the map. Its count must still be
  // 1 after one replacement and the end of the map, or the discard below would hit a freed object.
  StrMapInsert(m, "k", MBufNew(1), second);
  StrMapInsert(m, "k", MBufNew(1), second);
  GCO_Discard(m);
  EXPECT_EQ(GCO_GetUseCount(second), 1);
  GCO_Discard(second);
}

// ----- iterator ----------------------------------------------------------------------

TEST_F(StrMaps, IteratorReadsAndWritesTheCurrentKey) {
  StrMap* m = StrMapNew();
  StrMapUseFirstByteIndex(m);
  // The keys go in unsorted. The one that starts with byte 0xC3 must come out last, since that
  // byte is greater than 'z' when compared unsigned.
  for (const char* k : {"zeta", "alpha", "\xc3\xa9t\xc3\xa9", "beta"}) StrMapPut(m, k, Word(1));
  StrMapIterator* it = StrMapIteratorNew(m);
  GCO_Discard(m);  // the iterator holds a use
  std::vector<std::string> seen;
  for (const char* k = StrMapIteratorKey(it); k; k = StrMapIteratorNext(it)) {
    seen.push_back(k);
    // Writes 1, 2, 3 and 4 in visiting order, so "alpha" holds 1 and "zeta" holds 3 in the checks
    // further down.
    StrMapIteratorSetValue(it, Word(static_cast<intptr_t>(seen.size())));
    StrMapIteratorSetSecond(it, Word(7));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"alpha", "beta", "zeta", "\xc3\xa9t\xc3\xa9"}));
  // The end is a stable state: asking for the key or stepping again keeps giving null until First
  // rewinds the iterator.
  EXPECT_EQ(StrMapIteratorKey(it), nullptr);
  EXPECT_EQ(StrMapIteratorNext(it), nullptr);
  StrMapIteratorSetValue(it, Word(99));  // past the end: nothing
  EXPECT_STREQ(StrMapIteratorFirst(it), "alpha");
  EXPECT_EQ(StrMapIteratorValue(it), Word(1));
  EXPECT_EQ(StrMapIteratorSecond(it), Word(7));
  StrMapIteratorNext(it);
  // The clone starts at the same position, "beta", and then stays there while the original moves
  // on to "zeta".
  StrMapIterator* copy = GenericClone(it);
  EXPECT_STREQ(StrMapIteratorKey(copy), "beta");
  EXPECT_STREQ(StrMapIteratorNext(it), "zeta");
  EXPECT_STREQ(StrMapIteratorKey(copy), "beta");  // its own key buffer
  // The map can still be reached here only through the use held by the iterators, as the test gave
  // up its own right after creating the first one.
  EXPECT_EQ(StrMapGet(it->map, "zeta"), Word(3));
  GCO_Discard(copy);
  GCO_Discard(it);
}

TEST_F(StrMaps, IteratorOnAnEmptyMap) {
  StrMap* m = StrMapNew();
  StrMapIterator* it = StrMapIteratorNew(m);
  EXPECT_EQ(StrMapIteratorKey(it), nullptr);
  EXPECT_EQ(StrMapIteratorValue(it), nullptr);
  GCO_Discard(it);
  GCO_Discard(m);
}

// ----- StringSet ---------------------------------------------------------------------

TEST_F(StrMaps, StringSetInternsOneCopyPerText) {
  StringSet* s = StringSetNew();
  // A local array, so that the returned address can be told apart from the address of the input.
  char text[] = "name";
  const char* a = StringSetIntern(s, text, Word(1));
  EXPECT_NE(a, text);
  EXPECT_STREQ(a, "name");
  EXPECT_EQ(StringSetIntern(s, "name", Word(2)), a);  // the second code is ignored
  EXPECT_EQ(StringSetCodeOf(s, "name"), Word(1));
  EXPECT_EQ(StringSetAddBytes(s, "name tag", 4), a);
  // The text ends at the NUL even though five bytes are passed, so this interns "nam" and adding
  // "nam" returns the same pointer.
  EXPECT_EQ(StringSetInternBytes(s, "nam\0e", 5, Word(3)), StringSetAdd(s, "nam"));
  EXPECT_EQ(StringSetContains(s, "nam"), 1);
  EXPECT_EQ(StringSetContains(s, "na"), 0);
  EXPECT_EQ(StringSetCodeOf(s, "absent"), nullptr);
  EXPECT_EQ(StringSetAdd(s, nullptr), nullptr);
  EXPECT_EQ(FailureOf([&] { GenericClone(s); }), "unimplemented");
  GCO_Discard(s);
}

TEST_F(StrMaps, ErrorCodesAreInternedNamesCarryingTheirMessages) {
  rt_Code range = Error_Code(kErr_RangeCheck);
  // Leading characters 1 to 32 are skipped, blanks before the colon removed;
  // a tab before the colon stays part of the name.
  EXPECT_EQ(ErrorMgr_Register("\tRangeCheck  : another text"), range);
  EXPECT_STREQ(ErrorMgr_Register("RangeCheck\t: tab"), "RangeCheck\t");
  // Registering the name again above did not replace its message; the first one stays.
  EXPECT_STREQ(ErrorMgr_Message(range), kStandardErrorMessages[kErr_RangeCheck]);
  // Without a colon the whole rest is the name; the message starts at the
  // first non-blank character.
  rt_Code bare = ErrorMgr_Register("  Bare name ");
  EXPECT_STREQ(bare, "Bare name ");
  EXPECT_STREQ(ErrorMgr_Message(bare), "Bare name ");
  // The same text at another address is not a code.
  char copy[] = "RangeCheck";
  EXPECT_EQ(ErrorMgr_Message(copy), nullptr);
  // The registry keeps the address of the message and makes no copy, as the pointer checks below
  // show. The text passed in must therefore live as long as the registry, which a string literal
  // does.
  const char* fresh = "FreshError: raised by this test";
  rt_Code code = ErrorMgr_Register(fresh);
  EXPECT_STREQ(code, "FreshError");
  EXPECT_EQ(ErrorMgr_Message(code), fresh);  // the full message, by address
  const char* indented = "  Indented: message";
  // The message begins after the two skipped blanks, inside the caller's own string.
  EXPECT_EQ(ErrorMgr_Message(ErrorMgr_Register(indented)), indented + 2);
  live_ = rt_LiveBlocks();  // the registry may have grown
}

TEST(ErrorNames, EveryRunInternsAfreshAndReleasesTheNames) {
  GCO_Init();
  // Taken after GCO_Init and before the first code is asked for. The names are created by that
  // first request, so the count rises only then.
  const int64_t before = rt_LiveBlocks();
  rt_Code first = Error_Code(kErr_IOError);
  EXPECT_STREQ(first, "IOError");
  EXPECT_GT(rt_LiveBlocks(), before);  // the set of names
  GCO_Done();
  EXPECT_EQ(rt_LiveBlocks(), before);  // released with the registry
  GCO_Init();
  // The earlier code points into names that were released, so it is not compared with this one;
  // only the texts are checked.
  rt_Code second = Error_Code(kErr_IOError);
  EXPECT_STREQ(second, "IOError");
  EXPECT_STREQ(ErrorMgr_Message(second), kStandardErrorMessages[kErr_IOError]);
  GCO_Done();
}

// ----- StringMap ---------------------------------------------------------------------

TEST_F(StrMaps, StringMapFromLines) {
  // Three lines become entries: "a", "c" with the blanks around key and value removed, and the
  // empty key. The line starting with ';' is a comment, "b" has no separator and the blank line is
  // skipped.
  StringMap* m = StringMapNewFromTextCopy("a = 1\n;x=2\nb\n  c=3  \n\n=empty key", '=', ';');
  StrMap* base = StringMapAsStrMap(m);
  EXPECT_EQ(StrMapCount(base), 3);
  EXPECT_STREQ(StringMapGet(m, "a"), "1");
  EXPECT_STREQ(StringMapGet(m, "c"), "3");
  EXPECT_STREQ(StringMapGet(m, ""), "empty key");
  EXPECT_EQ(StringMapGet(m, "b"), nullptr);
  EXPECT_EQ(StringMapGet(m, ";x"), nullptr);
  GCO_Discard(m);
}

TEST_F(StrMaps, StringMapSeparatedByWhiteSpaceAndInsertCopies) {
  char* text = rt_strdup("# comment\nkey   a value with  blanks \r\nsolo\n\tother\tv");
  // With separator 0 the key ends at white space. The value starts at the next other character,
  // keeps its inner double blank and loses the trailing blank and carriage return.
  StringMap* m = StringMapNewFromText(text, 0, '#');  // takes over the block
  EXPECT_STREQ(StringMapGet(m, "key"), "a value with  blanks");
  EXPECT_STREQ(StringMapGet(m, "other"), "v");
  EXPECT_EQ(StringMapGet(m, "solo"), nullptr);
  EXPECT_EQ(StringMapGet(m, "#"), nullptr);
  // Changing the array after the insert proves that the map stored a copy, even through its StrMap
  // view.
  char value[] = "copied";
  StrMapPut(StringMapAsStrMap(m), "new", value);
  value[0] = 'X';
  EXPECT_STREQ(StringMapGet(m, "new"), "copied");
  GCO_Discard(m);

  StringMap* empty = StringMapNew();
  EXPECT_EQ(StrMapCount(StringMapAsStrMap(empty)), 0);
  GCO_Discard(empty);
  EXPECT_EQ(StringMapNewFromTextCopy(nullptr, '=', ';'), nullptr);
}

// ----- StringIndex -------------------------------------------------------------------

TEST_F(StrMaps, StringIndexNumbersBothWays) {
  // The null entry takes up number 2, so "three" keeps number 3 and the count is 4.
  const char* names[] = {"zero", "one", nullptr, "three"};
  StringIndex* x = StringIndexNewFromStrings(names, 4);
  EXPECT_EQ(StringIndexCount(x), 4);
  EXPECT_EQ(StringIndexIndexOf(x, "three"), 3);
  // Null is the answer both for an unnamed number in range and for a number out of range, so a
  // caller has to use the count to tell them apart.
  EXPECT_EQ(StringIndexAt(x, 2), nullptr);
  EXPECT_EQ(StringIndexAt(x, 4), nullptr);
  EXPECT_EQ(StringIndexAt(x, -1), nullptr);
  EXPECT_EQ(StringIndexIndexOf(x, "absent"), -1);
  EXPECT_EQ(StringIndexAdd(x, "four"), 4);
  StringIndexSetAt(x, 1, "uno");  // replaces "one"
  EXPECT_EQ(StringIndexIndexOf(x, "one"), -1);
  EXPECT_EQ(StringIndexIndexOf(x, "uno"), 1);
  // Setting number 9 raises the count from 5 to 10.
  StringIndexSetAt(x, 9, "nine");  // grows
  EXPECT_EQ(StringIndexCount(x), 10);
  EXPECT_STREQ(StringIndexAt(x, 9), "nine");
  // Cutting the count also ends the lookup by text for names beyond it, so both directions stay in
  // step.
  StringIndexSetCount(x, 4);
  EXPECT_EQ(StringIndexIndexOf(x, "nine"), -1);  // beyond the count
  GCO_Discard(x);
}

}  // namespace
