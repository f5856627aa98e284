// The name table: interning, the name length limit, lookups without
// creation, and names living in global VM whatever the allocation mode.
#include <cstring>
#include <string>
#include <vector>

#include "dict_fixture.h"
#include "interp/psname_recent.h"
#if __has_include("interp/pscan.h")
#include "interp/pscan.h"
// The scanner, cvn and the name table share one name length limit.
static_assert(kPscanMaxName == kPsNameMax);
#endif

namespace {

using NameTest = DictInterpTest;

TEST_F(NameTest, InterningGivesOneCopyPerText) {
  const char* a = psname_(ctx, "moveto", 6, 1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(std::string(a), "moveto");        // zero-terminated
  EXPECT_EQ(static_cast<uint8_t>(a[-1]), 6);  // the length byte before the characters
  std::string copy = "moveto";
  EXPECT_EQ(psname_(ctx, copy.c_str(), 6, 1), a);
  EXPECT_EQ(psname_(ctx, copy.c_str(), 6, 0), a);
  EXPECT_NE(psname_(ctx, "movet", 5, 1), a);
  // Bytes past n do not take part; zero and high bytes do.
  EXPECT_EQ(psname_(ctx, "movetoXYZ", 6, 0), a);
  const char* z1 = psname_(ctx, "a\0b", 3, 1);
  const char* z2 = psname_(ctx, "a\0c", 3, 1);
  EXPECT_NE(z1, z2);
  const char* high = psname_(ctx, "\xff\x80", 2, 1);
  EXPECT_EQ(psname_(ctx, "\xff\x80", 2, 0), high);
  EXPECT_NE(psname_(ctx, "\xff\x81", 2, 1), high);
  // The empty name is a name like any other.
  const char* empty = psname_(ctx, "", 0, 1);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], 0);
  EXPECT_EQ(psname_(ctx, nullptr, 0, 0), empty);
}

TEST_F(NameTest, LookupWithoutCreateFindsOnly) {
  EXPECT_EQ(psname_(ctx, "neverseen", 9, 0), nullptr);
  EXPECT_EQ(psdict_length(ctx->NameTable), 0);
  const char* made = psname_(ctx, "neverseen", 9, 1);
  EXPECT_EQ(psname_(ctx, "neverseen", 9, 0), made);
  EXPECT_EQ(psdict_length(ctx->NameTable), 1);
}

TEST_F(NameTest, LengthLimitIsTheSharedConstant) {
  std::string longest(kPsNameMax, 'n');
  std::string tooLong(kPsNameMax + 1, 'n');
  EXPECT_EQ(kPsNameMax, 127);
  const char* p = nullptr;
  EXPECT_EQ(DictCaught([&] { p = psname_(ctx, longest.data(), kPsNameMax, 1); }), nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p), longest);
  rt_Code rangecheck = Pse_Code(kPse_rangecheck);
  EXPECT_EQ(DictCaught([&] { psname_(ctx, tooLong.data(), kPsNameMax + 1, 1); }), rangecheck);
  EXPECT_EQ(DictCaught([&] { psname_(ctx, tooLong.data(), kPsNameMax + 1, 0); }), rangecheck);
  EXPECT_EQ(DictCaught([&] { psname_(ctx, "x", -1, 1); }), rangecheck);
}

TEST_F(NameTest, NamesLiveInGlobalVmAndSurviveRestore) {
  EXPECT_EQ(ctx->NameTable->global, 1);
  Local();
  int32_t level = pssave_(ctx);
  const char* made = psname_(ctx, "madeinsave", 10, 1);
  EXPECT_EQ(psisglobalmode(ctx), 0);  // the mode is put back
  PsObject held;
  ps_name(&held, made, 10);
  psrestor_(ctx, level);
  EXPECT_EQ(psname_(ctx, "madeinsave", 10, 0), made);
  EXPECT_EQ(std::string(held.value.name, held.length), "madeinsave");
}

TEST_F(NameTest, ModeIsPutBackWhenInterningFails) {
  Local();
  std::string tooLong(kPsNameMax + 1, 'q');
  DictCaught([&] { psname_(ctx, tooLong.data(), kPsNameMax + 1, 1); });
  EXPECT_EQ(psisglobalmode(ctx), 0);
}

TEST_F(NameTest, NameObjectsAreLiteralAndInterned) {
  PsObject o;
  psnamobj_(ctx, &o, "show", 4);
  EXPECT_EQ(o.type, kPsName);
  EXPECT_EQ(o.attributes, 0);
  EXPECT_EQ(o.length, 4);
  EXPECT_EQ(o.value.name, psname_(ctx, "show", 4, 0));
}

// What the recent names answer for a text: null, or the table's name.
::testing::AssertionResult RecentIs(InterpContext* c, const std::string& text,
                                    const char* name) {
  const char* r = ps_recentname(c, text.data(), static_cast<int32_t>(text.size()));
  if (r == nullptr || r == name) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the recent names answer another name for " << text;
}

TEST_F(NameTest, RecentNamesAnswerAsTheTable) {
  // Texts of every length up to 20 that differ from a base text in one
  // byte (zero and high bytes too), more of them than are remembered:
  // looked up again, in another order and with and without create, each
  // gives the name first made for it, and the recent names answer each
  // (at another address) with that name, once met again, or not at all.
  std::vector<std::string> texts;
  for (size_t n = 0; n <= 20; ++n) {
    const std::string base = std::string("abcdefghijklmnopqrstu").substr(0, n);
    texts.push_back(base);
    for (size_t i = 0; i < n; ++i)
      for (char c : {'\0', 'Z', '\xff'}) {
        std::string t = base;
        t[i] = c;
        texts.push_back(t);
      }
  }
  for (int k = 0; k < 600; ++k) texts.push_back("n" + std::to_string(k));
  std::vector<const char*> names;
  for (const std::string& t : texts) {
    names.push_back(psname_(ctx, t.data(), static_cast<int32_t>(t.size()), 1));
    ASSERT_NE(names.back(), nullptr);
    ASSERT_EQ(static_cast<uint8_t>(names.back()[-1]), t.size());
    ASSERT_EQ(std::memcmp(names.back(), t.data(), t.size()), 0);
  }
  EXPECT_EQ(psdict_length(ctx->NameTable), static_cast<int32_t>(texts.size()));
  int64_t answered = 0;
  for (int round = 0; round < 2; ++round) {
    for (size_t k = 0; k < texts.size(); ++k) {
      const size_t i = round == 0 ? texts.size() - 1 - k : (k * 7919) % texts.size();
      const std::string copy = texts[i];  // the same text at another address
      EXPECT_EQ(psname_(ctx, copy.data(), static_cast<int32_t>(copy.size()), round), names[i])
          << "text " << i;
      EXPECT_TRUE(RecentIs(ctx, copy, names[i]));
      answered += ps_recentname(ctx, copy.data(), static_cast<int32_t>(copy.size())) != nullptr;
    }
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_TRUE(RecentIs(ctx, texts[i], names[i]));
  }
  EXPECT_GT(answered, static_cast<int64_t>(texts.size()));  // mostly answered when met again
  // A text not yet interned is not remembered as absent.
  EXPECT_EQ(psname_(ctx, "absent", 6, 0), nullptr);
  EXPECT_EQ(ps_recentname(ctx, "absent", 6), nullptr);
  const char* made = psname_(ctx, "absent", 6, 1);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(psname_(ctx, "absent", 6, 0), made);
  EXPECT_EQ(ps_recentname(ctx, "absent", 6), made);
}

TEST_F(NameTest, EachInterpreterHasItsOwnNames) {
  // Lookups that alternate between two interpreters each give the names
  // of their own table, and the recent names never answer one with the
  // other's, also when a run of lookups they did not answer has paused them
  // and they start again on a lookup of either table.
  InterpContext* other = NewContext();
  psminit_(other);
  gx_install(other);
  psnamini_(other);
  const char* mine = psname_(ctx, "shared", 6, 1);
  const char* theirs = psname_(other, "shared", 6, 1);
  EXPECT_NE(mine, theirs);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(psname_(ctx, "shared", 6, 0), mine);
    EXPECT_EQ(psname_(other, "shared", 6, 0), theirs);
    EXPECT_TRUE(RecentIs(ctx, "shared", mine));
    EXPECT_TRUE(RecentIs(other, "shared", theirs));
  }
  for (int k = 0; k < 4; ++k) {
    InterpContext* busy = k % 2 ? other : ctx;
    EXPECT_EQ(psname_(busy, "shared", 6, 0), busy == ctx ? mine : theirs);
    std::vector<std::string> made;
    for (int i = 0; i < 200; ++i) {
      made.push_back("x" + std::to_string(k) + "_" + std::to_string(i));
      psname_(busy, made.back().data(), static_cast<int32_t>(made.back().size()), 1);
    }
    for (const std::string& t : made) psname_(busy, t.data(), static_cast<int32_t>(t.size()), 0);
    for (int i = 0; i < 1500; ++i) {
      ASSERT_EQ(psname_(ctx, "shared", 6, 0), mine);
      ASSERT_TRUE(RecentIs(other, "shared", theirs));
      ASSERT_EQ(psname_(other, "shared", 6, 0), theirs);
      ASSERT_TRUE(RecentIs(ctx, "shared", mine));
      if (i % 2) ASSERT_EQ(psname_(other, "shared", 6, 0), theirs);
    }
  }
  EXPECT_EQ(psname_(other, "onlymine", 8, 0), nullptr);
  psname_(ctx, "onlymine", 8, 1);
  EXPECT_EQ(psname_(other, "onlymine", 8, 0), nullptr);
  EXPECT_EQ(ps_recentname(other, "onlymine", 8), nullptr);
  psmfin_(other);
  rt_free(other);
  EXPECT_EQ(psname_(ctx, "shared", 6, 0), mine);
}

}  // namespace
