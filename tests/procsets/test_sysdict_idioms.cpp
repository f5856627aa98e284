// The idiom sets: the three instances, bind handing back the substitute of
// a matching template, and what the substitutes do.
#include <gtest/gtest.h>

#include <string>

#include "sysdict_fixture.h"

namespace {

using sysdict_fixture::SysdictStepTest;

class IdiomSets : public SysdictStepTest {};

const char* kSb =
    "{ 1 copy 2 copy gsave sBdx 0 rmoveto show grestore gsave 0 sBdx rmoveto show grestore "
    "gsave sBdx sBdx rmoveto show grestore show }";

TEST_F(IdiomSets, TheThreeInstancesAndTheirKeys) {
  EXPECT_EQ(Stack("/QuarkIdioms /IdiomSet findresource { pop } forall"), "/upl");
  EXPECT_EQ(Stack("[ /BoldIdioms /IdiomSet findresource { pop } forall ] length"), "8");
  EXPECT_EQ(Stack("/FreeHandIdioms /IdiomSet findresource dup /adjnumsteps known exch /lfp4 known"),
            "true true");
  // Each value is a pair of procedures.
  EXPECT_EQ(Stack("/BoldIdioms /IdiomSet findresource /asB get dup length exch dup 0 get xcheck exch 1 get xcheck"),
            "2 true true");
}

TEST_F(IdiomSets, BindHandsBackTheSubstitute) {
  const std::string sb = kSb;
  // A match gives the substitute object itself, the same for two procedures.
  EXPECT_EQ(Stack(sb + " bind " + sb + " bind eq"), "true");
  EXPECT_EQ(Stack(sb + " bind /BoldIdioms /IdiomSet findresource /sB get 1 get eq"), "true");
  // One extra token: no match.
  EXPECT_EQ(Stack("{ 1 copy 2 copy gsave sBdx 0 rmoveto show grestore gsave 0 sBdx rmoveto show grestore "
                  "gsave sBdx sBdx rmoveto show grestore show pop } bind "
                  "/BoldIdioms /IdiomSet findresource /sB get 1 get eq"),
            "false");
  // An integer written as the equal real still matches.
  EXPECT_EQ(Stack("{ dup dtransform abs exch abs max printerRes div gradfrequency mul round 5.0 max min } bind "
                  "/FreeHandIdioms /IdiomSet findresource /adjnumsteps get 1 get eq"),
            "true");
  // Only the procedure given to bind is compared, never a nested one.
  EXPECT_EQ(Stack("{ " + sb + " } bind 0 get /BoldIdioms /IdiomSet findresource /sB get 1 get eq"), "false");
  // With IdiomRecognition off, bind leaves the procedure as it is.
  EXPECT_EQ(Stack("<< /IdiomRecognition false >> setuserparams " + sb +
                  " bind /BoldIdioms /IdiomSet findresource /sB get 1 get eq"),
            "false");
}

TEST_F(IdiomSets, QuarkSubstituteDecodesInPlace) {
  // 0x41 copies the next 65 - 63 = 2 bytes, 0x40 the next one, 0x50 is the
  // single byte 0x50 - 32 = 0x30 ("0"); the template's own procedure agrees.
  EXPECT_EQ(Stack("<417879407A30> /QuarkIdioms /IdiomSet findresource /upl get 1 get exec"), "(xyz\\020)");
  EXPECT_EQ(Stack("<417879407A30> /QuarkIdioms /IdiomSet findresource /upl get 0 get exec"), "(xyz\\020)");
  // A run count beyond the bytes left copies only those bytes.
  EXPECT_EQ(Stack("<4A6162> /QuarkIdioms /IdiomSet findresource /upl get 1 get exec"), "(ab)");
}

TEST_F(IdiomSets, BoldSubstituteWithoutTextModesDoesWhatTheTemplateDoes) {
  // The substitute's second branch is the template's own body.
  EXPECT_EQ(Stack("/BoldIdioms /IdiomSet findresource /sB get dup 1 get 0 get /@gxc_want_textmode eq exch "
                  "dup 0 get exch 1 get 2 get eq"),
            "true false");
  EXPECT_EQ(Stack("/BoldIdioms /IdiomSet findresource /sB get dup 0 get length exch 1 get 2 get length eq"),
            "true");
}

}  // namespace
