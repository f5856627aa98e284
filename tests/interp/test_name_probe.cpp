// Finding interned names: texts of every length a name can have, and texts
// that differ from an interned one in a single character anywhere, are told
// apart by the probe that compares stored hashes, lengths and characters.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dict_fixture.h"
#include "interp/psdict_imp.h"

namespace {

using NameProbeTest = DictInterpTest;

// A text of n characters in a heap block of exactly n bytes, so that the
// address sanitizer catches any read past its end.
std::unique_ptr<char[]> Exact(const std::string& text) {
  auto block = std::unique_ptr<char[]>(new char[text.size() ? text.size() : 1]);
  std::memcpy(block.get(), text.data(), text.size());
  return block;
}

std::string Pattern(int32_t n, int salt) {
  std::string text;
  for (int32_t i = 0; i < n; ++i) text.push_back(static_cast<char>('!' + (i * 7 + salt) % 90));
  return text;
}

TEST_F(NameProbeTest, EveryLengthInternsOnceAndKeepsItsCharacters) {
  std::vector<const char*> interned;
  for (int32_t n = 0; n <= kPsNameMax; ++n) {
    SCOPED_TRACE(n);
    const std::string text = Pattern(n, 0);
    auto first = Exact(text);
    const char* chars = psname_(ctx, first.get(), n, 1);
    ASSERT_NE(chars, nullptr);
    EXPECT_EQ(std::string(chars), text);
    EXPECT_EQ(static_cast<uint8_t>(chars[-1]), n);
    EXPECT_EQ(ps_storednamehash(chars),
              ps_texthash(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(n)));
    interned.push_back(chars);
  }
  // A second copy of each text, looked up with and without creation and
  // through the known-hash entry, finds the same characters.
  for (int32_t n = 0; n <= kPsNameMax; ++n) {
    SCOPED_TRACE(n);
    const std::string text = Pattern(n, 0);
    auto again = Exact(text);
    EXPECT_EQ(psname_(ctx, again.get(), n, 0), interned[n]);
    EXPECT_EQ(psname_(ctx, again.get(), n, 1), interned[n]);
    const uint32_t hash =
        ps_texthash(reinterpret_cast<const uint8_t*>(again.get()), static_cast<uint32_t>(n));
    EXPECT_EQ(ps_nameintern(ctx, again.get(), n, hash), interned[n]);
    EXPECT_EQ(psname_(ctx, interned[n], n, 0), interned[n]) << "its own characters";
  }
  EXPECT_EQ(psdict_length(ctx->NameTable), kPsNameMax + 1);
}

// For every length and every position, a text differing from an interned
// one only there is a different name (not found without creation, interned
// apart with it), whether the differing byte falls in the first, a middle
// or the last compared word, and whether it is a zero or a high byte.
TEST_F(NameProbeTest, TextsDifferingInOneCharacterAreDifferentNames) {
  for (int32_t n = 1; n <= kPsNameMax; ++n) {
    SCOPED_TRACE(n);
    const std::string base = Pattern(n, 3);
    const char* original = psname_(ctx, Exact(base).get(), n, 1);
    for (int32_t i = 0; i < n; ++i) {
      std::string other = base;
      other[i] = static_cast<char>(i % 3 == 0 ? 0 : (i % 3 == 1 ? base[i] ^ 0x80 : base[i] + 1));
      auto text = Exact(other);
      ASSERT_EQ(psname_(ctx, text.get(), n, 0), nullptr) << "position " << i;
      const char* made = psname_(ctx, text.get(), n, 1);
      ASSERT_NE(made, original) << "position " << i;
      EXPECT_EQ(std::string(made, n), other);
      EXPECT_EQ(psname_(ctx, Exact(other).get(), n, 0), made);
    }
    EXPECT_EQ(psname_(ctx, Exact(base).get(), n, 0), original);
  }
  // A shorter text that is a prefix of an interned one is a name of its own.
  const char* whole = psname_(ctx, "abcdefghijk", 11, 1);
  for (int32_t n = 0; n < 11; ++n) {
    EXPECT_EQ(psname_(ctx, "abcdefghijk", n, 0), nullptr) << n;
    EXPECT_NE(psname_(ctx, "abcdefghijk", n, 1), whole);
  }
}

}  // namespace
