// Handle memory and the string helpers of the host framework.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/wyxmem.h"
#include "runtime_fixture.h"

namespace {

using HandleMemory = RuntimeTest;

// Exercises the handle allocator and the string helpers against literal expected values. The
// handle tests run on the runtime fixture: a handle comes from an allocation, a reallocation or a
// caller's pointer, GlobalLock turns it into a data address, and GlobalFree ends it. The string
// tests need no fixture and edit local arrays in place.
TEST_F(HandleMemory, BlockLayoutAndLocking) {
  WyxMem h = GlobalAlloc(66, 0);
  ASSERT_NE(h, nullptr);
  // A block of size 0 is still a real handle with a data address; failure is told by a null
  // handle, not by a zero size.
  EXPECT_EQ(GlobalSize(h), 0u);
  EXPECT_EQ(h->flags, 66u);
  auto* data = static_cast<unsigned char*>(GlobalLock(h));
  EXPECT_EQ(data, reinterpret_cast<unsigned char*>(h) + 32);
  EXPECT_EQ(h->offset, 32);
  EXPECT_EQ(data[-1], 32);  // the distance, just before the data
  EXPECT_EQ(GlobalHandle(data), h);
  EXPECT_EQ(GlobalUnlock(h), 0);
  EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST_F(HandleMemory, DataIsZeroFilledAndAligned) {
  // Sizes 1 and 7 are not multiples of 8, so the alignment has to come from the allocator and not
  // from the size asked for.
  for (uint32_t size : {1u, 7u, 8u, 100u, 12288u}) {
    WyxMem h = GlobalAlloc(0, size);
    auto* data = static_cast<unsigned char*>(GlobalLock(h));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 8, 0u);
    for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(data[i], 0) << size;
    std::memset(data, 0xAB, size);  // the whole data is writable (ASan checks the bounds)
    GlobalFree(h);
  }
}

TEST_F(HandleMemory, ReAllocKeepsTheSmallerSizeAndFreesTheOld) {
  WyxMem h = GlobalAlloc(0, 10);
  std::memcpy(GlobalLock(h), "0123456789", 10);
  WyxMem bigger = GlobalReAlloc(h, 20, 0);
  ASSERT_NE(bigger, nullptr);
  auto* d = static_cast<char*>(GlobalLock(bigger));
  EXPECT_EQ(std::string(d, 10), "0123456789");
  // Byte 15 lies in the part added by growing from 10 to 20, which must read as zero although
  // nothing was copied there.
  EXPECT_EQ(d[15], 0);
  WyxMem smaller = GlobalReAlloc(bigger, 4, 0);
  // The length 4 is passed explicitly because the shrunk block has no terminator after "0123".
  EXPECT_EQ(std::string(static_cast<char*>(GlobalLock(smaller)), 4), "0123");
  GlobalFree(smaller);
}

TEST_F(HandleMemory, TooLargeAnAllocationAnswersNull) {
  testing::internal::CaptureStdout();
  // The cast matters: shifting a plain int by 40 would be undefined, while this asks for 2^40
  // bytes.
  EXPECT_EQ(GlobalAlloc(0, uint64_t{1} << 40), nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("GlobalAlloc function failed due to insufficient memory: needs"), std::string::npos);
  // The old block stays when a reallocation cannot be had.
  WyxMem h = GlobalAlloc(0, 8);
  testing::internal::CaptureStdout();
  EXPECT_EQ(GlobalReAlloc(h, uint64_t{1} << 40, 0), nullptr);
  // The text is dropped, but the call is still needed to end the capture.
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(GlobalSize(h), 8u);
  GlobalFree(h);
}

TEST_F(HandleMemory, PointerHandlesAndPointerStyleMemory) {
  char caller[16] = "abc";
  WyxMem h = GlobalPointerToHandle(caller, sizeof caller);
  EXPECT_EQ(GlobalLock(h), caller);
  EXPECT_EQ(GlobalSize(h), sizeof caller);
  GlobalFree(h);  // frees only the header
  EXPECT_STREQ(caller, "abc");

  EXPECT_EQ(wyxPtrGlobalAlloc(0), nullptr);
  auto* p = static_cast<char*>(wyxPtrGlobalAlloc(5));
  std::memcpy(p, "hello", 5);
  p = static_cast<char*>(wyxPtrGlobalReAlloc(p, 9, 0));
  EXPECT_EQ(std::string(p, 5), "hello");
  // Index 8 is the last of the 9 bytes, past the 5 that were copied.
  EXPECT_EQ(p[8], 0);
  EXPECT_EQ(wyxPtrGlobalReAlloc(p, 0, 0), nullptr);  // frees
  // A null pointer makes the reallocation act as a fresh allocation.
  p = static_cast<char*>(wyxPtrGlobalReAlloc(nullptr, 3, 0));
  ASSERT_NE(p, nullptr);
  wyxPtrGlobalFree(p);
  wyxPtrGlobalFree(nullptr);
  EXPECT_EQ(GlobalCompact(0), 65536u);
  EXPECT_EQ(GlobalCompact(12), 12u);
}

TEST(HostStrings, CaseAndCompare) {
  char a[] = "Hello, World 9";
  EXPECT_STREQ(strupr(a), "HELLO, WORLD 9");
  EXPECT_STREQ(strlwr(a), "hello, world 9");
  EXPECT_EQ(stricmp("Driver", "DRIVER"), 0);
  EXPECT_LT(stricmp("abc", "abd"), 0);
  EXPECT_GT(stricmp("abd", "ABC"), 0);
  EXPECT_NE(stricmp("abc", "abcd"), 0);
  EXPECT_EQ(strnicmp("abcX", "ABCY", 3), 0);
  EXPECT_EQ(strnicmp("x", "y", 0), 0);
  EXPECT_EQ(strnicmp("ab", "ab", 10), 0);  // stops at the end of both strings
  EXPECT_EQ(dabs(-2.5), 2.5);
}

TEST(HostStrings, CleaningProfileLines) {
  // With keep 0 the brackets and one layer of quotes go, 1 keeps the brackets and 4 keeps the
  // quotes.
  struct Case {
    const char* in;
    int32_t keep;
    const char* out;
  } cases[] = {
      {"  [Section]  \r\n", 0, "Section"},
      {"[Section]", 1, "[Section]"},
      {"key = \"quoted\" ; comment", 0, "key = quoted"},
      {"key=\"quoted\"", 4, "key=\"quoted\""},
      {"say=\"\"hi\"\"", 0, "say=\"hi\""},
      {"say=\"\"hi\"\"", 4, "say=\"\"hi\"\""},
      {";only a comment", 0, ""},
      {"   ", 0, ""},
  };
  for (const Case& c : cases) {
    // The cleaning works on a char buffer, so the literal is copied first.
    char buf[128];
    std::strcpy(buf, c.in);
    EXPECT_STREQ(CleanIniValue(buf, c.keep), c.out) << c.in;
  }
  char q[] = "\"\"x\"\"";
  EXPECT_STREQ(TrimRepeatedChar(q, '"'), "\"x\"");  // one quote at each end only
  // Unlike the quote, another character goes as a whole run: both x at each end vanish, and the
  // blanks behind them stay.
  char b[] = "xx  a b  xx";
  EXPECT_STREQ(TrimRepeatedChar(b, 'x'), "  a b  ");
}

}  // namespace
