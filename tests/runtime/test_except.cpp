// Frames, try blocks, throws, the failure guard and the diagnostic channels.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "failure.h"
#include "runtime/rt.h"
#include "runtime/rt_error.h"

using testing_support::FailureOf;

namespace {

// Exercises the runtime's error chain, its log, warning and failure channels, and its allocator
// through their public calls. In the chain tests, clean-ups and catch bodies append to the shared
// list below, so its order is the order in which they ran. The fixture empties that list and
// demands an empty chain before and after each test. Tests of failures run the failing call
// through a guard and compare the text it yields. Checks for leaks compare the live block count
// before and after.
std::vector<std::string> gEvents;

// Builds a std::string from the argument, so it needs a terminated string and must not be called
// with null. The test that registers it with a null argument relies on the chain walk skipping
// that entry.
void Record(void* arg) { gEvents.push_back(static_cast<const char*>(arg)); }

class Exceptions : public ::testing::Test {
 protected:
  void SetUp() override {
    GCO_Init();
    gEvents.clear();
    // A fatal assertion in SetUp keeps the test body from running, so a test never starts on top
    // of entries left by another one.
    ASSERT_EQ(rt_ChainHead(), nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(rt_ChainHead(), nullptr);
    // A handler set by a test may read statics that point at that test's own stack blocks, so it
    // must not outlive the test.
    ERR_SetThrowHandler(nullptr);
    GCO_Done();
  }
};

TEST_F(Exceptions, ThrowRunsCleanupsNewestFirstAndSkipsNullArguments) {
  rt_TryBlock blk;
  rt_Code range = Error_Code(kErr_RangeCheck);
  RT_TRY(blk) {
    rt_Frame a, b, c, plain;
    rt_MakeAutoDestruct(&a, __FILE__, __LINE__, Record, const_cast<char*>("a"));
    rt_MakeFrame(&plain, __FILE__, __LINE__);  // passed over without complaint
    rt_MakeAutoDestruct(&b, __FILE__, __LINE__, Record, nullptr);
    rt_MakeAutoDestruct(&c, __FILE__, __LINE__, Record, const_cast<char*>("c"));
    RT_THROW(range);
  }
  RT_CATCH(blk) { gEvents.push_back("caught"); }
  // b is missing because its argument is null, and the plain frame has no clean-up to run. That
  // leaves c, the newest, and then a, both before the catch body.
  EXPECT_EQ(gEvents, (std::vector<std::string>{"c", "a", "caught"}));
  EXPECT_EQ(blk.code, range);
  EXPECT_STREQ(blk.message, "RangeCheck: Value Out Of Range or Index Out Of Bounds");
  EXPECT_NE(blk.throwLine, 0);
}

TEST_F(Exceptions, CleanupsRunWhileTheirEntriesAreStillAbove) {
  // A clean-up sees the try block still on the chain (only the entries it
  // has passed have left it).
  static rt_TryBlock* outer = nullptr;
  // Static, like the pointer above, because the clean-up is passed as a plain function pointer and
  // its lambda therefore cannot capture locals.
  static bool blockOnChain = false;
  rt_TryBlock blk;
  outer = &blk;
  RT_TRY(blk) {
    rt_Frame a;
    // The chain was empty before this test, so blk is its oldest entry. Its chain field must still
    // be non-null while linked, which is why the test can read that field as an on-chain mark.
    rt_MakeAutoDestruct(&a, __FILE__, __LINE__,
                        [](void*) { blockOnChain = outer->frame.chain != nullptr; },
                        const_cast<char*>("x"));
    RT_THROW_ERR(kErr_IOError);
  }
  RT_CATCH(blk) {}
  EXPECT_TRUE(blockOnChain);
}

TEST_F(Exceptions, ThrowHandlerSeesTheErrorAfterThePopBeforeTheCatch) {
  static rt_TryBlock* watched = nullptr;
  static std::string seen;
  rt_TryBlock blk;
  watched = &blk;
  ERR_SetThrowHandler([](const char* message, rt_Code code, const char*, int32_t) {
    // Joins message, code and link state into one string, so a single comparison checks them all.
    // A null chain field means the block has already been unlinked when the handler runs.
    seen = std::string(message) + "|" + code + "|" +
           (watched->frame.chain ? "on chain" : "popped");
  });
  RT_TRY(blk) { RT_THROW_MSG(Error_Code(kErr_DataError), "bad bytes"); }
  RT_CATCH(blk) { gEvents.push_back("caught"); }
  EXPECT_EQ(seen, "bad bytes|DataError|popped");
  EXPECT_EQ(gEvents, std::vector<std::string>{"caught"});
}

TEST_F(Exceptions, RethrowReachesTheOuterBlock) {
  rt_TryBlock outer, inner;
  RT_TRY(outer) {
    RT_TRY(inner) { RT_THROW_ERR(kErr_EOFError); }
    RT_CATCH(inner) {
      gEvents.push_back("inner");
      // The inner block has to be off the chain by the time its catch body runs. Otherwise this
      // throw would come back to the inner block instead of reaching the outer one.
      rt_RethrowException(&inner.code);
    }
    gEvents.push_back("not reached");
  }
  RT_CATCH(outer) { gEvents.push_back(std::string("outer ") + outer.code); }
  EXPECT_EQ(gEvents, (std::vector<std::string>{"inner", "outer EOFError"}));
}

TEST_F(Exceptions, CleanupThatThrowsDoesNotRunTwice) {
  // The walk unlinks each entry before calling it: a clean-up that throws
  // does not make the second throw run it (or anything newer) again.
  static int runs = 0;
  rt_TryBlock blk;
  RT_TRY(blk) {
    rt_Frame older, thrower, newer;
    rt_MakeAutoDestruct(&older, __FILE__, __LINE__, Record, const_cast<char*>("older"));
    rt_MakeAutoDestruct(&thrower, __FILE__, __LINE__,
                        [](void*) {
                          ++runs;
                          RT_THROW_ERR(kErr_IOError);
                        },
                        const_cast<char*>("x"));
    rt_MakeAutoDestruct(&newer, __FILE__, __LINE__, Record, const_cast<char*>("newer"));
    RT_THROW_ERR(kErr_RangeCheck);
  }
  RT_CATCH(blk) { gEvents.push_back(std::string("caught ") + blk.code); }
  EXPECT_EQ(runs, 1);
  // The RangeCheck throw runs newer, then thrower, which raises IOError. The second walk starts at
  // older, since the other two are already unlinked, and the block ends up with the later error,
  // not the first.
  EXPECT_EQ(gEvents, (std::vector<std::string>{"newer", "older", "caught IOError"}));
}

TEST_F(Exceptions, NormalEndRunsCleanupsAndEarlyExitPops) {
  // Entries pushed by hand live in the scope that pops them: here the try
  // block's normal end runs the clean-up.
  rt_TryBlock blk;
  rt_Frame a;
  RT_TRY(blk) {
    rt_MakeAutoDestruct(&a, __FILE__, __LINE__, Record, const_cast<char*>("a"));
  }
  RT_CATCH(blk) { gEvents.push_back("caught"); }
  EXPECT_EQ(gEvents, std::vector<std::string>{"a"});
  auto leaveEarly = [] {
    rt_TryBlock b;
    // The return skips the normal end of the block, yet b is a local about to vanish. Leaving the
    // scope has to unlink it, or the chain head would point into a dead stack frame.
    RT_TRY(b) { return 5; }
    RT_CATCH(b) {}
    return 0;
  };
  EXPECT_EQ(leaveEarly(), 5);
  EXPECT_EQ(rt_ChainHead(), nullptr);
}

// All but the last case clean up an older entry while a newer one is still linked. The word in
// brackets names the kind being cleaned up, and the word after "Untidy" names the kind left
// behind.
TEST_F(Exceptions, UntidyEntriesAreReported) {
  struct Case {
    const char* name;
    std::string expected;
    void (*run)();
  };
  const Case cases[] = {
      {"plain frame left in a try", "(Try) Untidy Frame:",
       [] {
         rt_TryBlock b;
         rt_SetUpTry(&b, __FILE__, __LINE__);
         static rt_Frame f;
         rt_MakeFrame(&f, "left.cpp", 7);
         rt_CleanUpTry(&b);
       }},
      {"try left in a try", "(Try) Untidy Try:",
       [] {
         rt_TryBlock a, b;
         rt_SetUpTry(&a, __FILE__, __LINE__);
         rt_SetUpTry(&b, __FILE__, __LINE__);
         rt_CleanUpTry(&a);
       }},
      {"try left in a frame", "(Frame) Untidy Try:",
       [] {
         rt_Frame f;
         rt_MakeFrame(&f, __FILE__, __LINE__);
         rt_TryBlock b;
         rt_SetUpTry(&b, __FILE__, __LINE__);
         rt_CleanUpFrame(&f);
       }},
      {"frame left in a frame", "(Frame) Untidy frame:",
       [] {
         rt_Frame f, g;
         rt_MakeFrame(&f, __FILE__, __LINE__);
         rt_MakeFrame(&g, __FILE__, __LINE__);
         rt_CleanUpFrame(&f);
       }},
      {"empty chain", "assert: frame",
       [] {
         // This block is zeroed but never set up, so the clean-up meets an empty chain and its
         // assertion fires.
         rt_TryBlock b{};
         rt_CleanUpTry(&b);
       }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FailureOf(c.run), c.expected) << c.name;
    EXPECT_EQ(rt_ChainHead(), nullptr) << c.name;  // the guard restored the chain
  }
}

TEST_F(Exceptions, ThrowWithoutATryBlockIsAFailure) {
  // With nobody to catch it, the throw turns into a failure that carries the thrown message
  // unchanged.
  EXPECT_EQ(FailureOf([] { RT_THROW_MSG(Error_Code(kErr_Abort), "nobody listens"); }),
            "nobody listens");
}

// A failure is not an ordinary throw: it passes RT_CATCH without entering it, but still runs chain
// clean-ups and C++ destructors on its way to the guard. The guard then returns 2 and fills in the
// failure record.
TEST_F(Exceptions, FailureGuardCarriesAFailureThroughTryBlocksToTheCaller) {
  int64_t live = rt_LiveBlocks();
  rt_Failure failure{};
  int caughtByTry = 0;
  int result = rt_RunGuarded(
      [&] {
        rt_TryBlock blk;
        RT_TRY(blk) {
          rt_Frame a;
          rt_MakeAutoDestruct(&a, __FILE__, __LINE__, Record, const_cast<char*>("a"));
          void* p = rt_alloc(16);
          // Frees p while the failure unwinds. The live block count compared at the end would be
          // one too high without it.
          rt_AutoDestruct release(rt_free, p);
          RT_ASSERT(1 + 1 == 3);
        }
        RT_CATCH(blk) { ++caughtByTry; }
      },
      nullptr, &failure);
  EXPECT_EQ(result, 2);
  EXPECT_STREQ(failure.message, "assert: 1 + 1 == 3");
  EXPECT_EQ(caughtByTry, 0);
  EXPECT_EQ(gEvents, std::vector<std::string>{"a"});  // clean-ups still ran
  EXPECT_EQ(rt_LiveBlocks(), live);
  EXPECT_EQ(ERR_SetFailureHandler(nullptr), nullptr);  // the previous handler is back
}

TEST_F(Exceptions, AutoDestructRunsOnNormalExitAndOnThrow) {
  {
    // The inner braces end d before the try block starts, so "scope" is recorded first, with no
    // error involved.
    rt_AutoDestruct d(Record, const_cast<char*>("scope"));
  }
  rt_TryBlock blk;
  RT_TRY(blk) {
    rt_AutoDestruct d(Record, const_cast<char*>("thrown"));
    RT_THROW_ERR(kErr_IOError);
  }
  RT_CATCH(blk) {}
  EXPECT_EQ(gEvents, (std::vector<std::string>{"scope", "thrown"}));
}

TEST_F(Exceptions, AutoDestructInsideAnUnwindingDestructorPassesItsErrorOn) {
  // Made and ended inside a destructor that runs while an error unwinds:
  // its clean-up's error belongs to that destructor's own try block.
  struct Closer {
    // A destructor is noexcept by default, so an error escaping from here would terminate the
    // program. The inner try block has to absorb it completely.
    ~Closer() {
      rt_TryBlock inner;
      RT_TRY(inner) {
        // RangeCheck is already in flight when d is made, yet d itself leaves its scope normally.
        // Merely asking whether some error is unwinding would give the wrong answer here and lose
        // the IOError.
        rt_AutoDestruct d([](void*) { RT_THROW_ERR(kErr_IOError); }, const_cast<char*>("x"));
      }
      RT_CATCH(inner) { gEvents.push_back(std::string("inner ") + inner.code); }
    }
  };
  rt_TryBlock outer;
  RT_TRY(outer) {
    Closer closer;
    RT_THROW_ERR(kErr_RangeCheck);
  }
  RT_CATCH(outer) { gEvents.push_back(std::string("outer ") + outer.code); }
  EXPECT_EQ(gEvents, (std::vector<std::string>{"inner IOError", "outer RangeCheck"}));
}

// A null code is a legal value, so it cannot double as the sign that nothing was thrown. Both the
// runtime call and a bare C++ throw of the exception type have to reach the handler.
TEST_F(Exceptions, HandlerRunsForAThrowWithoutACode) {
  // Whatever the code, a throw that arrives runs the handler and the body
  // does not go on.
  struct Case {
    const char* name;
    void (*raise)();
  };
  const Case cases[] = {
      {"rt_ThrowException", [] { rt_ThrowException(nullptr, "no code", "t.cpp", 1); }},
      {"bare rt_Exception", [] { throw rt_Exception{nullptr, "no code", "t.cpp", 1}; }},
  };
  for (const Case& c : cases) {
    bool handled = false, bodyWentOn = false;
    rt_TryBlock blk;
    RT_TRY(blk) {
      c.raise();
      bodyWentOn = true;
    }
    RT_CATCH(blk) { handled = true; }
    EXPECT_TRUE(handled) << c.name;
    EXPECT_FALSE(bodyWentOn) << c.name;
    EXPECT_EQ(blk.code, nullptr) << c.name;
    EXPECT_STREQ(blk.message, "no code") << c.name;
    // Uses the same block again after a caught throw: setting it up must clear the earlier result,
    // or the handler would run for an empty body.
    RT_TRY(blk) {}
    RT_CATCH(blk) { ADD_FAILURE() << c.name << ": handler ran without a throw"; }
  }
}

// ----- diagnostics ------------------------------------------------------------------------

std::vector<std::pair<uint32_t, std::string>> gLogged;
int64_t gLiveInHandler = 0;
void LogHandler(uint32_t level, const char* text) {
  // Sampled during the call, because a block allocated for a long text exists only until the
  // handler returns.
  gLiveInHandler = rt_LiveBlocks();
  // Stores a copy of the text, since the buffer behind it does not outlast the call.
  gLogged.emplace_back(level, text);
}

TEST(Diagnostics, LogNeedsAHandlerAndAMatchingLevel) {
  gLogged.clear();
  ERR_SetLogHandler(&LogHandler);
  rt_Log(kLogOptions, "hidden %d", 1);  // mask 0 at start
  EXPECT_TRUE(gLogged.empty());
  // The setter returns the previous mask, which confirms that it was still 0 when the first
  // message was dropped.
  EXPECT_EQ(ERR_SetLogLevel(kLogOptions), 0u);
  rt_Log(kLogProfiles, "other level");
  rt_Log(kLogOptions, "shown %d", 2);
  ASSERT_EQ(gLogged.size(), 1u);
  EXPECT_EQ(gLogged[0].first, kLogOptions);
  EXPECT_EQ(gLogged[0].second, "shown 2");
  ERR_SetLogHandler(nullptr);
  // Back to the starting mask, which the first check of this test depends on if the tests are
  // repeated or shuffled.
  ERR_SetLogLevel(0);
}

TEST(Diagnostics, LongTextsUseABlockOfTheirOwn) {
  gLogged.clear();
  ERR_SetLogHandler(&LogHandler);
  ERR_SetLogLevel(~0u);
  int64_t live = rt_LiveBlocks();
  // The two sides of the limit: 2047 characters and a terminator fill 2048 bytes and fit the stack
  // buffer, while one character more needs 2049.
  std::string t2047(2047, 'x'), t2048(2048, 'y');
  rt_Log(1, "%s", t2047.c_str());
  EXPECT_EQ(gLiveInHandler, live);  // the stack buffer
  rt_Log(1, "%s", t2048.c_str());
  EXPECT_EQ(gLiveInHandler, live + 1);  // an allocated block, freed afterwards
  EXPECT_EQ(rt_LiveBlocks(), live);
  ASSERT_EQ(gLogged.size(), 2u);
  EXPECT_EQ(gLogged[1].second, t2048);
  ERR_SetLogHandler(nullptr);
  ERR_SetLogLevel(0);
}

TEST(Diagnostics, HugeTextsAreCut) {
  static int64_t length = -1;
  rt_WarningHandler previous = ERR_SetWarningHandler([](const char* message, const char*, int32_t) {
    length = static_cast<int64_t>(strlen(message));
    return 0;
  });
  int64_t live = rt_LiveBlocks();
  // The width alone asks for INT_MAX characters, so adding a terminator would already exceed the
  // int range. The handler must receive the text cut to the limit, and the temporary block must be
  // gone afterwards.
  rt_Warning_printf("f.cpp", 3, "%*d", INT_MAX, 1);
  EXPECT_EQ(length, kDiagnosticTextMax);
  EXPECT_EQ(rt_LiveBlocks(), live);
  ERR_SetWarningHandler(previous);
}

TEST(Diagnostics, WarningGoesToTheHandler) {
  testing_support::WarningCapture capture;
  rt_Warning_printf("f.cpp", 3, "value %d", 42);
  EXPECT_EQ(capture.Messages(), std::vector<std::string>{"value 42"});
}

TEST(DiagnosticsDeathTest, FailureWithoutHandlerExitsWithStatusOne) {
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run, and
  // matches the pattern against what the child wrote to stderr.
  EXPECT_EXIT(rt_Failure_Exit("boom", "runtime/x", 12), ::testing::ExitedWithCode(1),
              "FAILURE: boom @ runtime/x # 12");
}

// ----- allocation ------------------------------------------------------------------------------

TEST(Allocator, ZeroSizesWarnAndGiveNull) {
  testing_support::WarningCapture capture;
  int64_t live = rt_LiveBlocks();
  EXPECT_EQ(rt_alloc(0), nullptr);
  void* p = rt_alloc(8);
  EXPECT_EQ(rt_LiveBlocks(), live + 1);
  // Resizing to zero frees the block as well as returning null, so p must not be freed again.
  EXPECT_EQ(rt_realloc(p, 0), nullptr);
  EXPECT_EQ(rt_LiveBlocks(), live);
  EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"rt_alloc(0)", "rt_realloc(0)"}));
}

TEST(Allocator, LargePageBlocksAreAlignedCountedAndWholeToUse) {
  const int64_t live = rt_LiveBlocks();
  for (const int64_t pages : {int64_t{1}, int64_t{3}}) {
    auto* p = static_cast<unsigned char*>(rt_allocpages(pages * kRtLargePage));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kRtLargePage, 0u);
    // An allocation counts as one block however many pages it spans, so the three-page round also
    // adds just one.
    EXPECT_EQ(rt_LiveBlocks(), live + 1);
    std::memset(p, 0xA5, static_cast<size_t>(pages * kRtLargePage));  // every byte is there
    EXPECT_EQ(p[pages * kRtLargePage - 1], 0xA5);
    rt_free(p);
    EXPECT_EQ(rt_LiveBlocks(), live);
  }
}

TEST(Allocator, CountsAndPeak) {
  // Starts the counters from zero, so the absolute numbers below cover only this test's blocks.
  sys_allocReset();
  void* a = rt_alloc(4);
  void* b = rt_clalloc(4);
  EXPECT_EQ(static_cast<unsigned char*>(b)[3], 0);
  rt_free(a);
  int64_t info[6];
  EXPECT_EQ(sys_allocInfo(info), 1);
  // One block is live after a was freed, while the peak in the next slot stays at 2 from when a
  // and b existed together.
  EXPECT_EQ(info[0], 1);
  EXPECT_EQ(info[1], 2);
  EXPECT_EQ(info[5], 0);
  b = rt_realloc(b, 1000);  // realloc does not change the counts
  EXPECT_EQ(rt_LiveBlocks(), 1);
  rt_free(b);
  // Freeing null must leave the count alone; otherwise it would drop to -1 here.
  rt_free(nullptr);
  EXPECT_EQ(rt_LiveBlocks(), 0);
}

TEST(Allocator, OutOfMemoryHandlerIsAskedUntilItGivesUp) {
  static int calls = 0;
  // The static initializer runs only once per process, so a repeated run needs this reset.
  calls = 0;
  // A non-zero result asks for another attempt and 0 gives up. Calls one and two return 1 and the
  // third returns 0, so the failure comes after exactly three calls.
  sys_setAllocHandler([](int64_t) { return ++calls <= 2 ? 1 : 0; });
  // A size no machine can give.
  EXPECT_EQ(FailureOf([] { rt_alloc(int64_t{1} << 60); }), "rt_alloc: Out Of Memory");
  EXPECT_EQ(calls, 3);
  sys_setAllocHandler(nullptr);
}

// The overflow cases multiply to 2^64 and 2^70, which both wrap to 0 in 64 bits. Without a check
// before the multiplication they would look like requests for zero bytes. Unlike the C function,
// rt_realloc treats a null block as a failure.
TEST(Allocator, CountedVariantsCheckTheirArguments) {
  struct Case {
    const char* name;
    std::string expected;
    void (*run)();
  };
  const Case cases[] = {
      {"allocX overflow", "rt_allocX: count overflow",
       [] { rt_allocX(int64_t{1} << 32, int64_t{1} << 32); }},
      {"clallocX overflow", "rt_clallocX: count overflow",
       [] { rt_clallocX(int64_t{1} << 40, int64_t{1} << 30); }},
      {"negative count", "size < 0", [] { rt_allocX(-1, 4); }},
      {"negative size", "size < 0", [] { rt_alloc(-5); }},
      {"realloc of null", "rt_realloc(NULL)", [] { rt_realloc(nullptr, 4); }},
      {"dupe of null", "assert: p", [] { rt_dupe(nullptr, 4); }},
  };
  for (const Case& c : cases) EXPECT_EQ(FailureOf(c.run), c.expected) << c.name;
  const char text[] = "abc";
  // Two elements of two bytes make four bytes: the three letters and the terminator.
  char* d = static_cast<char*>(rt_dupeX(text, 2, 2));
  EXPECT_EQ(std::string(d, 3), "abc");
  rt_free(d);
}

}  // namespace
