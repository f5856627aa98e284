// Halftone dictionaries of every type, accepted or refused with the right
// error; cell sizes, components, clones, spot values and sampling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "colour/halftone.h"
#include "interp/gstate.h"
#include "pscolour_fixture.h"
#include "streams/ffs.h"

namespace {

// Builds halftones from PostScript text and checks what comes out: an error name, a cell size, a
// component, a threshold array or a spot value. Text goes through Dict to become a dictionary
// object, and from there PsHtNew either returns a halftone or raises. The tests then read the
// result through the PsHt getters, often from a clone after the original is gone. They share the
// interpreter context, whose resolution decides the cell sizes of spot functions, and the list of
// files opened for thresholds. A test that builds a halftone must discard it itself.
const char* kType1 = "<< /HalftoneType 1 /Frequency 60 /Angle 45 /SpotFunction { pop } >>";

class HalftoneTest : public PsColourTest {
 protected:
  void SetUp() override {
    PsColourTest::SetUp();
    // Cell sizes follow from resolution over frequency, so the numbers expected below hold only at
    // this value: 300 / 60 gives a cell 5 wide. It is set after the base SetUp because it writes
    // through ctx.
    ctx->GState->resolution[0] = ctx->GState->resolution[1] = 300;
  }
  void TearDown() override {
    // The files stay open until the test ends, so a test can still read from files_.back() after
    // its halftone has been built.
    for (FFs* f : files_) GCO_Discard(f);
    PsColourTest::TearDown();
  }
  // The dictionary of the text; with `file`, its Thresholds entry becomes a
  // file reading those bytes.
  PsObject Dict(const std::string& text, const std::string* file = nullptr) {
    PsObject d = Obj(text);
    // The stream is given the string's own pointer and length, so callers pass a string that lives
    // as long as the halftone is being read. A Thresholds entry already in the text gives way to
    // the file.
    if (file) {
      files_.push_back(gco::Up<FFs>(FFsBufNew(file->data(), static_cast<int64_t>(file->size()))));
      PsObject f;
      ps_file(&f, files_.back());
      psdict_put(ctx, d.value.dict, "Thresholds", &f);
    }
    return d;
  }
  // Answers the empty string when the halftone builds. The discard sits inside the guarded call,
  // so an accepted dictionary leaves no halftone behind, and a refused one never reaches the
  // discard.
  std::string Error(const std::string& text, const std::string* file = nullptr) {
    PsObject d = Dict(text, file);
    return Name(ErrorOf([&] { GCO_Discard(PsHtNew(&d, ctx)); }));
  }
  // Errors are not caught here, so the text must be a valid dictionary. The caller owns the
  // halftone.
  PsHt* Make(const std::string& text, const std::string* file = nullptr) {
    PsObject d = Dict(text, file);
    return PsHtNew(&d, ctx);
  }
  // The caller must know the array's length, since n is not checked against it. The string is
  // built by length, so zero bytes are kept, and a missing array shows up as a readable mismatch.
  static std::string Bytes(PsHt* h, int32_t i, size_t n) {
    const uint8_t* t = PsHtGetThresholds(h, i);
    return t ? std::string(reinterpret_cast<const char*>(t), n) : "(null)";
  }
  std::vector<FFs*> files_;
};

TEST_F(HalftoneTest, DictionariesAcceptedOrRefused) {
  // A 2 x 2 cell takes four bytes: six has enough of them, while three ends early and gives
  // ioerror.
  const std::string six = "abcdef", three = "abc";
  struct Case {
    std::string dict;
    const std::string* file;
    const char* error;
  };
  // Left without its closing marks so that a case can append entries. An appended key replaces the
  // earlier one: a second GreenAngle turns the number 75 into a name and the type check fails.
  const std::string t2 =
      "<< /HalftoneType 2 /RedFrequency 50 /RedAngle 15 /RedSpotFunction { pop }"
      " /GreenFrequency 50 /GreenAngle 75 /GreenSpotFunction { pop }"
      " /BlueFrequency 50 /BlueAngle 0 /BlueSpotFunction { pop }"
      " /GrayFrequency 60 /GrayAngle 45 /GraySpotFunction { pop }";
  const std::string t4 =
      "<< /HalftoneType 4 /RedWidth 1 /RedHeight 1 /RedThresholds (r) /GreenWidth 1"
      " /GreenHeight 1 /GreenThresholds (g) /BlueWidth 1 /BlueHeight 1 /BlueThresholds (b)"
      " /GrayWidth 2 /GrayHeight 1 /GrayThresholds (kk)";
  // An empty error means that the dictionary builds. Short strings give rangecheck, short files
  // ioerror. Type 10 needs Xsquare squared plus Ysquare squared, 4 + 1 = 5 bytes. Type 16 needs
  // two bytes per threshold over both rectangles: 2 x 1 and 1 x 1 take 6, which the file has, but
  // 2 x 2 and 1 x 1 take 10. A frequency of 0.001 asks for a cell 300000 wide, and 65536 x 65536
  // would wrap to 0 in 32 bits, so both must stop at limitcheck.
  const std::vector<Case> cases = {
      {kType1, nullptr, ""},
      {"<< /HalftoneType 1 /Frequency 60 /Angle 45 >>", nullptr, "typecheck"},
      {"<< /HalftoneType 1 /Frequency 60 /Angle 45 /SpotFunction 3 >>", nullptr, "typecheck"},
      {"<< /HalftoneType 1 /Frequency (60) /Angle 45 /SpotFunction { pop } >>", nullptr,
       "typecheck"},
      {"<< /HalftoneType 1 /Frequency 0 /Angle 45 /SpotFunction { pop } >>", nullptr,
       "rangecheck"},
      {"<< /HalftoneType 1 /Frequency -5 /Angle 45 /SpotFunction { pop } >>", nullptr,
       "rangecheck"},
      {"<< /HalftoneType 1 /Frequency 0.001 /Angle 45 /SpotFunction { pop } >>", nullptr,
       "limitcheck"},
      {"<< /Frequency 60 >>", nullptr, "typecheck"},
      {"<< /HalftoneType 1.0 >>", nullptr, "typecheck"},
      {"<< /HalftoneType 7 >>", nullptr, "typecheck"},
      {"<< /HalftoneType 17 >>", nullptr, "typecheck"},
      {t2 + " >>", nullptr, ""},
      {t2 + " /GreenAngle /x >>", nullptr, "typecheck"},
      {"<< /HalftoneType 3 /Width 2 /Height 2 /Thresholds (abcd) >>", nullptr, ""},
      {"<< /HalftoneType 3 /Width 2 /Height 2 /Thresholds (abc) >>", nullptr, "rangecheck"},
      {"<< /HalftoneType 3 /Width 0 /Height 2 /Thresholds (abcd) >>", nullptr, "rangecheck"},
      {"<< /HalftoneType 3 /Width 2 /Height 2 /Thresholds () >>", nullptr, "unregistered"},
      {"<< /HalftoneType 3 /Width 65536 /Height 65536 /Thresholds (a) >>", nullptr,
       "limitcheck"},
      {"<< /HalftoneType 3 /Width 2 /Height 2 >>", nullptr, "typecheck"},
      {t4 + " >>", nullptr, ""},
      {t4 + " /TransferFunction { } >>", nullptr, "typecheck"},
      {t4 + " /BlueThresholds () >>", nullptr, "unregistered"},
      {t4 + " /GrayWidth 3 >>", nullptr, "rangecheck"},
      {"<< /HalftoneType 5 /HalftoneName (h5) /Cyan " + std::string(kType1) +
           " /Default << /HalftoneType 3 /Width 1 /Height 1 /Thresholds (t) >> >>",
       nullptr, ""},
      {"<< /HalftoneType 5 /Cyan " + t2 + " >> >>", nullptr, "typecheck"},
      {"<< /HalftoneType 5 /Cyan << /HalftoneType 5 >> >>", nullptr, "typecheck"},
      {"<< /HalftoneType 5 /Cyan << /Frequency 5 >> >>", nullptr, "typecheck"},
      {"<< /HalftoneType 5 /Cyan << /HalftoneType 3 /Width 1 >> >>", nullptr, "typecheck"},
      {"<< /HalftoneType 6 /Width 2 /Height 2 >>", &six, ""},
      {"<< /HalftoneType 6 /Width 2 /Height 2 >>", &three, "ioerror"},
      {"<< /HalftoneType 6 /Width 0 /Height 2 >>", &six, "unregistered"},
      {"<< /HalftoneType 6 /Width 2 /Height 2 /Thresholds (abcd) >>", nullptr, "typecheck"},
      {"<< /HalftoneType 10 /Xsquare 2 /Ysquare 1 /Thresholds (abcde) >>", nullptr, ""},
      {"<< /HalftoneType 10 /Xsquare 2 /Ysquare 1 /Thresholds (abcd) >>", nullptr,
       "rangecheck"},
      {"<< /HalftoneType 10 /Xsquare 2 /Ysquare 1 >>", &six, ""},
      {"<< /HalftoneType 10 /Xsquare 0 /Ysquare 1 /Thresholds (a) >>", nullptr, "rangecheck"},
      {"<< /HalftoneType 16 /Width 1 /Height 1 /Width2 1 /Height2 1 >>", &six, ""},
      {"<< /HalftoneType 16 /Width 2 /Height 1 /Width2 1 /Height2 1 >>", &six, ""},
      {"<< /HalftoneType 16 /Width 2 /Height 2 /Width2 1 /Height2 1 >>", &six, "ioerror"},
  };
  // Each row opens its own stream, so rows that share a string all read it from the first byte.
  for (const Case& c : cases) EXPECT_EQ(Error(c.dict, c.file), c.error) << c.dict;

  PsObject notDict = Obj("[ /HalftoneType 1 ]"), null;
  ps_null(&null);
  EXPECT_EQ(Name(ErrorOf([&] { GCO_Discard(PsHtNew(&notDict, ctx)); })), "typecheck");
  EXPECT_EQ(Name(ErrorOf([&] { GCO_Discard(PsHtNew(&null, ctx)); })), "unregistered");
}

TEST_F(HalftoneTest, CellSizesAndComponents) {
  PsHt* h = Make(kType1);  // 300 / 60 = 5
  EXPECT_EQ(PsHtGetType(h), 1u);
  EXPECT_EQ(PsHtGetWidth(h, 0), 5u);
  EXPECT_EQ(PsHtGetHeight(h, 0), 5u);
  EXPECT_EQ(PsHtGetNComponents(h), 1);
  EXPECT_STREQ(PsHtGetComponentName(h, 0), "Gray");
  EXPECT_EQ(PsHtGetAngle(h, 0), 45);
  EXPECT_EQ(PsHtGetFrequency(h, 0), 60);
  // An index out of range answers 0 or null from these getters instead of raising, on both sides
  // of the range.
  EXPECT_EQ(PsHtGetWidth(h, 1), 0u);
  EXPECT_EQ(PsHtGetComponentName(h, -1), nullptr);
  PsHtSetComponentName(h, 0, "Black", 5);
  EXPECT_STREQ(PsHtGetComponentName(h, 0), "Black");
  // A zero length removes the name, so the getter answers null and not an empty string.
  PsHtSetComponentName(h, 0, "", 0);
  EXPECT_EQ(PsHtGetComponentName(h, 0), nullptr);
  GCO_Discard(h);

  h = Make("<< /HalftoneType 5 /HalftoneName /h5 /Cyan " + std::string(kType1) +
           " /Default << /HalftoneType 3 /Width 1 /Height 1 /Thresholds (t) >> >>");
  ASSERT_EQ(PsHtGetNComponents(h), 2);  // HalftoneType and HalftoneName are not components
  // Sorted before the comparison because the order in which the dictionary yields its components
  // is not fixed here.
  std::vector<std::string> names = {PsHtGetComponentName(h, 0), PsHtGetComponentName(h, 1)};
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Cyan", "Default"}));
  EXPECT_NE(PsHtGetComponent(h, 1), nullptr);
  EXPECT_EQ(PsHtGetComponent(h, 2), nullptr);
  EXPECT_STREQ(h->halftoneName, "h5");

  // The clone is deep: it outlives the original.
  PsHt* c = GenericClone(h);
  GCO_Discard(h);
  // Finds which component is the type 3 one, as either may come first; 1 - t3 is then the type 1
  // cell, 5 wide.
  const int32_t t3 = PsHtGetType(PsHtGetComponent(c, 0)) == 3 ? 0 : 1;
  EXPECT_EQ(Bytes(c, t3, 1), "t");
  EXPECT_EQ(PsHtGetWidth(c, 1 - t3), 5u);
  GCO_Discard(c);
}

TEST_F(HalftoneTest, ClonesCopyEveryThreshold) {
  const std::string data = "ABCDEFG";
  PsHt* h = Make("<< /HalftoneType 16 /Width 2 /Height 1 /Width2 1 /Height2 1 >>", &data);
  EXPECT_EQ(h->thresholdBytes, 6);  // both rectangles, two bytes per threshold
  PsHt* c = GenericClone(h);
  GCO_Discard(h);
  // A copy sized by Width times Height would keep 2 of these 6 bytes, so the clone has to go by
  // thresholdBytes. The seventh byte, G, is not part of the array.
  EXPECT_EQ(Bytes(c, 0, 6), "ABCDEF");
  GCO_Discard(c);

  h = Make("<< /HalftoneType 4 /RedWidth 1 /RedHeight 1 /RedThresholds (r) /GreenWidth 1"
           " /GreenHeight 1 /GreenThresholds (g) /BlueWidth 1 /BlueHeight 1 /BlueThresholds (b)"
           " /GrayWidth 2 /GrayHeight 1 /GrayThresholds (kk) >>");
  c = GenericClone(h);
  GCO_Discard(h);
  EXPECT_EQ(PsHtGetNComponents(c), 4);
  // Type 4 components keep a fixed order, with Blue at 2 and Gray at 3, so no search is needed
  // here.
  EXPECT_STREQ(PsHtGetComponentName(c, 2), "Blue");
  EXPECT_EQ(Bytes(c, 3, 2), "kk");
  EXPECT_EQ(PsHtGetWidth(c, 3), 2u);
  GCO_Discard(c);

  // A type 10 array holds both squares; a file is read no further.
  h = Make("<< /HalftoneType 10 /Xsquare 2 /Ysquare 1 >>", &data);
  EXPECT_EQ(Bytes(h, 0, 5), "ABCDE");
  char next = 0;
  // Reads on from the same stream the halftone used: after 2 x 2 + 1 x 1 = 5 bytes the next one
  // must be F.
  EXPECT_EQ(FFsRead(files_.back(), &next, 1), 1);
  EXPECT_EQ(next, 'F');
  GCO_Discard(h);
}

TEST_F(HalftoneTest, SpotFunctionsRunGuarded) {
  PsHt* h = Make("<< /HalftoneType 1 /Frequency 60 /Angle 0 /SpotFunction { add 2 div } >>");
  // Both coordinates are on the stack when the procedure runs: (0.25 + 0.5) / 2 = 0.375.
  EXPECT_DOUBLE_EQ(PsHtSpotValue(h, 0, 0.25, 0.5), 0.375);
  // Unlike the size getters, a spot value for a component that does not exist raises.
  EXPECT_EQ(Name(ErrorOf([&] { PsHtSpotValue(h, 1, 0, 0); })), "rangecheck");
  GCO_Discard(h);

  Run("7");
  h = Make("<< /HalftoneType 1 /Frequency 60 /Angle 0 /SpotFunction { pop pop nosuch } >>");
  // Puts the caller's operand in place just before the failing call. The procedure pops x and y
  // and then hits an unknown name; the 7 must still be there alone afterwards.
  Run("7");
  EXPECT_EQ(Name(ErrorOf([&] { PsHtSpotValue(h, 0, 0, 0); })), "undefined");
  EXPECT_EQ(ps_harness::StackText(ctx), "7");
  GCO_Discard(h);

  h = Make("<< /HalftoneType 3 /Width 1 /Height 1 /Thresholds (t) >>");
  // A threshold halftone has no procedure to run, so asking for a spot value is a typecheck.
  EXPECT_EQ(Name(ErrorOf([&] { PsHtSpotValue(h, 0, 0, 0); })), "typecheck");
  GCO_Discard(h);
}

TEST_F(HalftoneTest, SamplingASpotFunction) {
  ctx->GState->resolution[0] = ctx->GState->resolution[1] = 72;
  // 72 / 36 = 2: a 2 x 2 cell at x, y = -1 and 0; the spot answers x.
  PsHt* h = Make("<< /HalftoneType 1 /Frequency 36 /Angle 0 /SpotFunction { pop } >>");
  int32_t w = 0, hh = 0;
  uint8_t* t = PsHtBuildThresholds(h, 0, &w, &hh);
  ASSERT_EQ(w, 2);
  ASSERT_EQ(hh, 2);
  // The array runs row by row, so 0 and 2 are the left column. Left spots answer -1 and rank below
  // the right ones at 0. The values agree with rank x 255 / 4 cut to an integer: 0, 63, 127, 191.
  // Spots within a column tie, so each pair is sorted before comparing.
  std::vector<int> left = {t[0], t[2]}, right = {t[1], t[3]};
  std::sort(left.begin(), left.end());
  std::sort(right.begin(), right.end());
  EXPECT_EQ(left, (std::vector<int>{0, 63}));
  EXPECT_EQ(right, (std::vector<int>{127, 191}));
  rt_free(t);
  uint8_t* cell = PsHtSampleSpot(h, 0, &w, &hh);
  // Sampling keeps the spot value itself, without ranking: -1 becomes 0, and 0 becomes 127, half
  // of 255 cut down. Ties therefore stay equal.
  EXPECT_EQ((std::vector<int>{cell[0], cell[1], cell[2], cell[3]}), (std::vector<int>{0, 127, 0, 127}));
  rt_free(cell);
  GCO_Discard(h);
}

}  // namespace

namespace {

// Dictionaries of random entries over valid ones of each type: each builds
// or raises a PostScript error, and a clone of what builds reads the same.
TEST_F(HalftoneTest, RandomDictionariesNeverMisbehave) {
  static const char* const bases[] = {
      kType1,
      "<< /HalftoneType 3 /Width 2 /Height 2 /Thresholds (abcd) >>",
      "<< /HalftoneType 10 /Xsquare 2 /Ysquare 1 /Thresholds (abcde) >>",
      "<< /HalftoneType 5 /A << /HalftoneType 3 /Width 1 /Height 1 /Thresholds (t) >> >>"};
  const char* const keys[] = {"/HalftoneType", "/Width", "/Height", "/Thresholds", "/Frequency",
                              "/Angle", "/SpotFunction", "/Xsquare", "/Ysquare", "/HalftoneName",
                              "/Width2", "/Height2", "/B"};
  const char* const values[] = {"0", "1", "2", "3", "4", "5", "6", "10", "16", "-3", "1e9",
                                "0.5", "()", "(abcdefgh)", "/n", "{ pop }", "<< >>",
                                "<< /HalftoneType 1 >>", "[1 2]", "65535", "null"};
  // A fixed seed makes the sequence repeat, so a failure can be reproduced.
  uint32_t seed = 99;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    // Takes the upper bits because the low bits of such a generator repeat after a short cycle. n
    // must not be 0.
    return (seed >> 16) % n;
  };
  for (int round = 0; round < 400; ++round) {
    std::string dict = bases[next(std::size(bases))];
    // Relies on each base ending in the two closing characters.
    dict.resize(dict.size() - 2);  // reopen the dictionary
    // Adds up to three entries; a key the base already has is overridden, which turns valid
    // dictionaries into near misses.
    for (int e = static_cast<int>(next(4)); e > 0; --e)
      dict += std::string(" ") + keys[next(std::size(keys))] + " " + values[next(std::size(values))];
    dict += " >>";
    PsObject d = Dict(dict);
    PsHt* h = nullptr;
    const rt_Code code = ErrorOf([&] { h = PsHtNew(&d, ctx); });
    // h stays null when PsHtNew raises, since the assignment is then never reached.
    if (!h) {
      EXPECT_TRUE(ps_is_pserror(code)) << dict << " raised " << Name(code);
      continue;
    }
    PsHt* c = GenericClone(h);
    for (int32_t i = 0; i < PsHtGetNComponents(h); ++i) {
      EXPECT_EQ(PsHtGetWidth(c, i), PsHtGetWidth(h, i)) << dict;
      const uint8_t* t = PsHtGetThresholds(h, i);
      // A null array means there is nothing to compare, and for type 5 just the widths of the
      // components are checked.
      if (t && PsHtGetType(h) != 5) {
        EXPECT_EQ(Bytes(c, i, size_t(PsHtGetWidth(h, i)) * PsHtGetHeight(h, i)),
                  Bytes(h, i, size_t(PsHtGetWidth(h, i)) * PsHtGetHeight(h, i)))
            << dict;
      }
    }
    GCO_Discard(c);
    GCO_Discard(h);
  }
}

}  // namespace
