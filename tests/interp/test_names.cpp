// The name table: interning, the name length limit, lookups without
// creation, and names living in global VM whatever the allocation mode.
#include <string>

#include "dict_fixture.h"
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

}  // namespace
