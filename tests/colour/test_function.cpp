// Dictionary functions (types 0, 2, 3; type 4 refused) built from
// PostScript dictionaries: evaluation at the domain edges and inside against
// plain arithmetic, the construction errors, and the file DataSource.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "colour/function.h"
#include "colour/psfunction.h"
#include "pscolour_fixture.h"
#include "input/psstreams.h"
#include "interp/psstr.h"
#include "streams/ffs.h"

namespace {

using Values = std::vector<double>;

// Each test writes a function dictionary as PostScript text, has the shared interpreter context
// turn it into an object, builds a function with PsFunctionNew and compares its evaluation with
// the same arithmetic done in C++. Refused dictionaries go the same way but are caught and
// compared by error name. The digest tests then cut built functions into segments and check the
// boundaries and end values, and a closing loop feeds in randomly altered dictionaries. Functions,
// digests and adapters are released with GCO_Discard by the test that made them.
class FunctionTest : public PsColourTest {
 protected:
  // Uses the error code, a dictionary and a string stream once up front, so that whatever they set
  // up on first use does not count against the test that happens to need them first.
  void WarmMore(InterpContext* c) override {
    FunctionError_InvalidObject();
    PsObject d;
    psdcreat_(c, &d, 4);
    PsObject s;
    PSSTR_NewAlloc(c, reinterpret_cast<const uint8_t*>("ab"), 2, &s);
    GCO_Discard(FFsPsStringNewOnce(&s));
  }
  // The function of a dictionary written in PostScript.
  UniFunc* Make(const std::string& dict) {
    // An error raised by the construction is not caught here, so this suits dictionaries that are
    // expected to build; BuildError is the catching counterpart.
    PsObject d = Obj(dict);
    return PsFunctionNew(&d);
  }
  // The error name building it raises ("" when it builds).
  std::string BuildError(const std::string& dict) {
    // The text is run outside ErrorOf, so a mistake in the PostScript itself cannot pass for the
    // construction error under test.
    PsObject d = Obj(dict);
    UniFunc* f = nullptr;
    const rt_Code code = ErrorOf([&] { f = PsFunctionNew(&d); });
    // After a raised error f still holds null, so the discard is reached on both paths.
    GCO_Discard(f);
    return Name(code);
  }
  // The caller must pass as many values as the function has inputs, as nothing here compares the
  // counts. The buffer has room for the largest output count, and the function's own count decides
  // how much of it is copied back.
  static Values Eval(UniFunc* f, Values in) {
    double out[kFunctionMaxOutputs];
    FunctionEval(gco::Up<Function>(f), in.data(), out);
    return Values(out, out + FunctionGetNOutput(gco::Up<Function>(f)));
  }
  static void Near(const Values& got, const Values& want, const std::string& what) {
    // ASSERT leaves Near at once on a size mismatch, which keeps the loop from indexing past the
    // end of want. It ends this helper and not the calling test, so the remaining points are still
    // checked.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << what << " #" << i;
  }
  struct Point {
    Values in;
    Values out;
  };
  // Builds the function once and evaluates it at each point in turn, so a result must not depend
  // on the evaluations before it. The failure text carries the dictionary and the inputs.
  void CheckTable(const std::string& dict, const std::vector<Point>& points) {
    UniFunc* f = Make(dict);
    ASSERT_NE(f, nullptr) << dict;
    for (const Point& p : points) {
      std::string what = dict + " at";
      for (double x : p.in) what += " " + std::to_string(x);
      Near(Eval(f, p.in), p.out, what);
    }
    GCO_Discard(f);
  }
};

TEST_F(FunctionTest, ExponentialAtEdgesAndInside) {
  const char* linear =
      "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 0.5 0] /N 1 >>";
  std::vector<Point> pts;
  // -1 and 2 lie outside the Domain and must give the results of its ends: 2 is cut to 1 and
  // yields 1, 0.5, 0. The third output stays 0 because its C0 and C1 are equal.
  for (double x : {-1.0, 0.0, 0.25, 0.6, 1.0, 2.0}) {
    const double c = std::fmin(std::fmax(x, 0.0), 1.0);
    pts.push_back({{x}, {c, 0.5 * c, 0}});
  }
  CheckTable(linear, pts);

  // N 2: C0 + x^2 (C1 - C0); N 0.5 and integer-written values read as reals.
  pts.clear();
  for (double x : {0.0, 0.5, 0.9, 1.0}) pts.push_back({{x}, {0.2 + x * x * (0.8 - 0.2)}});
  CheckTable("<< /FunctionType 2 /Domain [0 1] /C0 [0.2] /C1 [0.8] /N 2 >>", pts);
  pts.clear();
  // C0, C1 and Range are left out here, yet the output stops at 1, the larger of the default end
  // values: at x = 4 the square root is 2 and the expected result is 1.
  for (double x : {0.0, 0.25, 1.0, 4.0})
    pts.push_back({{x}, {std::fmin(std::sqrt(x), 1.0)}});
  CheckTable("<< /FunctionType 2 /Domain [0 4] /N 0.5 >>", pts);

  // Range clips the outputs: C1 - C0 scaled by 2 passes 1 at x = 0.75.
  CheckTable("<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [2] /Range [0 1] >>",
             {{{0.25}, {0.5}}, {{0.75}, {1.0}}});
}

// Interpolated values are not rounded back to sample steps: 0.3 lies between samples 0 and 255 at
// 76.5, which decodes to exactly 0.3. Inputs -1 and 7 are clipped to the Domain first.
TEST_F(FunctionTest, SampledAtEdgesAndInside) {
  // One input, 8 bits, samples 0 and 255, Decode from Range.
  CheckTable("<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8"
             " /DataSource <00FF> >>",
             {{{-1}, {0}}, {{0}, {0}}, {{0.5}, {0.5}}, {{0.3}, {0.3}}, {{1}, {1}}, {{7}, {1}}});

  // Three samples of two outputs, 16 bits, Decode [0 2 -1 1].
  const double s[3][2] = {{0x0000, 0xFFFF}, {0x8000, 0x4000}, {0xFFFF, 0x0000}};
  // Maps a raw 16-bit value linearly onto its Decode pair. 0x8000 on [0 2] gives about 1.000015
  // and not 1, because the divisor is 65535; the expected values have to be computed the same way
  // to stay within the tolerance.
  auto dec = [&](double v, double d0, double d1) { return v * (d1 - d0) / 65535.0 + d0; };
  std::vector<Point> pts;
  for (double x : {0.0, 0.25, 0.5, 0.8, 1.0}) {
    // Without Encode the Domain is spread over the sample indices 0 to 2, so x = 0.8 falls at 1.6,
    // between samples 1 and 2.
    const double e = x * 2;
    // The lower index stops at 1 so that s[f + 1] stays inside the table. At x = 1, e is 2, f is 1
    // and r is 1, which picks the last sample exactly.
    const int f = std::min(static_cast<int>(e), 1);
    const double r = e - f;
    const double v0 = s[f][0] + r * (s[f + 1][0] - s[f][0]);
    const double v1 = s[f][1] + r * (s[f + 1][1] - s[f][1]);
    pts.push_back({{x}, {std::fmin(dec(v0, 0, 2), 2), std::fmax(dec(v1, -1, 1), -1)}});
  }
  CheckTable("<< /FunctionType 0 /Domain [0 1] /Range [0 2 -1 1] /Decode [0 2 -1 1] /Size [3]"
             " /BitsPerSample 16 /DataSource <0000FFFF80004000FFFF0000> >>",
             pts);

  // Two inputs, Size [2 2]: bilinear; sample index f0 + 2 f1.
  const double g[4] = {0, 100, 200, 250};  // (0,0) (1,0) (0,1) (1,1)
  pts.clear();
  // The last pair lies outside both Domains and is clipped to (1, 0), so it must give sample 1,
  // 100 / 255. At (0.25, 0.75) the weighted sum is 6.25 + 112.5 + 46.875 = 165.625 before the
  // division by 255.
  for (auto xy : std::vector<std::pair<double, double>>{{0, 0}, {1, 1}, {0.25, 0.75}, {0.5, 0}, {2, -1}}) {
    const double x = std::fmin(std::fmax(xy.first, 0.0), 1.0);
    const double y = std::fmin(std::fmax(xy.second, 0.0), 1.0);
    const double v = (1 - x) * (1 - y) * g[0] + x * (1 - y) * g[1] + (1 - x) * y * g[2] + x * y * g[3];
    pts.push_back({{xy.first, xy.second}, {v / 255.0}});
  }
  CheckTable("<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8"
             " /DataSource <0064C8FA> >>",
             pts);

  // 12, 4 and 1 bits per sample, read most significant bit first.
  CheckTable("<< /FunctionType 0 /Domain [0 2] /Range [0 4095] /Decode [0 4095] /Size [3]"
             " /BitsPerSample 12 /DataSource <ABC123456> >>",
             {{{0}, {0xABC}}, {{1}, {0x123}}, {{2}, {0x456}}, {{1.5}, {(0x123 + 0x456) / 2.0}}});
  // The digits of 1F80 are the four samples 1, 15, 8 and 0, so the high half of each byte comes
  // first.
  CheckTable("<< /FunctionType 0 /Domain [0 3] /Range [0 15] /Decode [0 15] /Size [4]"
             " /BitsPerSample 4 /DataSource <1F80> >>",
             {{{0}, {1}}, {{1}, {15}}, {{2}, {8}}, {{3}, {0}}});
  // A5 is 10100101 in binary; input 0 reads the leftmost bit and input 7 the rightmost.
  CheckTable("<< /FunctionType 0 /Domain [0 7] /Range [0 1] /Size [8] /BitsPerSample 1"
             " /DataSource <A5> >>",
             {{{0}, {1}}, {{1}, {0}}, {{2}, {1}}, {{5}, {1}}, {{6}, {0}}, {{7}, {1}}});

  // An Encode that maps past the last sample is clipped to it (never read
  // beyond the data); an empty Domain maps to Encode's first value.
  CheckTable("<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8"
             " /Encode [0 5] /DataSource <00FF> >>",
             {{{1}, {1}}, {{0.1}, {0.5}}});
  // Input 3 is clipped to 0.5, the whole of this Domain. Encode's first value is 1, so both points
  // read the second sample, FF; a plain interpolation would divide by the zero width.
  CheckTable("<< /FunctionType 0 /Domain [0.5 0.5] /Range [0 1] /Size [2] /BitsPerSample 8"
             " /Encode [1 0] /DataSource <00FF> >>",
             {{{0.5}, {1}}, {{3}, {1}}});
}

TEST_F(FunctionTest, StitchingSelectsBySubdomain) {
  const std::string ramp = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] >>";
  // The wider Range matters: if the stitched function took its limits from the ramp alone, the
  // constant 5 would be cut to 1.
  const std::string flat = "<< /FunctionType 2 /Domain [0 1] /C0 [5] /C1 [5] /Range [0 9] >>";
  // Second subfunction encoded reversed; Range of the union [0 9].
  CheckTable("<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 1 0] /Functions [" +
                 ramp + " " + ramp + "] >>",
             {{{-0.2}, {0}}, {{0}, {0}}, {{0.25}, {0.5}}, {{0.5}, {1}}, {{0.75}, {0.5}}, {{1}, {0}}});
  // A bound belongs to the subdomain on its right: 0.4 is still in the ramp and encodes to 0.8,
  // while 0.5 already selects the flat function.
  CheckTable("<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions [" +
                 ramp + " " + flat + "] >>",
             {{{0.4}, {0.8}}, {{0.5}, {5}}, {{1}, {5}}});
  // Equal bounds: the empty middle subdomain is never chosen, nothing
  // divides by its zero width; a last bound at the Domain's end is safe.
  CheckTable("<< /FunctionType 3 /Domain [0 1] /Bounds [0.5 0.5] /Encode [0 1 0 1 0 1]"
             " /Functions [" + ramp + " " + flat + " " + ramp + "] >>",
             {{{0.25}, {0.5}}, {{0.5}, {0}}, {{0.75}, {0.5}}});
  // The second subdomain shrinks to the single point 1. It must still be chosen there, giving 5,
  // although its width is zero.
  CheckTable("<< /FunctionType 3 /Domain [0 1] /Bounds [1] /Encode [0 1 0 1]"
             " /Functions [" + ramp + " " + flat + "] >>",
             {{{0.5}, {0.5}}, {{1}, {5}}});
  // k = 1: no Bounds.
  CheckTable("<< /FunctionType 3 /Domain [0 2] /Bounds [] /Encode [0 1] /Functions [" + ramp +
                 "] >>",
             {{{1}, {0.5}}, {{2}, {1}}});
}

TEST_F(FunctionTest, MalformedDictionariesAreRefused) {
  const std::string s8 = " /Size [2] /BitsPerSample 8 /DataSource <00FF>";
  struct Case {
    std::string dict;
    const char* error;
  };
  // The error names matter as much as the refusal. The order of checks shows too: Bounds [0.7 0.2]
  // and [2] come with an empty Functions array and still expect rangecheck, so Bounds must be
  // tested before the missing functions are noticed. Three sizes of 65536 multiply to 2^48, which
  // would wrap to 0 in 32 bits and make the two bytes of data look sufficient.
  const std::vector<Case> cases = {
      {"<< /FunctionType 2 /C0 [0] /C1 [1] >>", "invalidobject"},                    // no Domain
      {"<< /FunctionType 2 /Domain [0 1 2] >>", "invalidobject"},                    // odd Domain
      {"<< /FunctionType 2 /Domain [1 0] >>", "rangecheck"},                         // d0 > d1
      {"<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", "invalidobject"},         // PDF only
      {"<< /FunctionType 7 /Domain [0 1] >>", "invalidobject"},
      {"<< /Domain [0 1] >>", "invalidobject"},                                      // no type
      {"<< /FunctionType 0 /Domain [0 1]" + s8 + " >>", "invalidobject"},            // no Range
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 0"
       " /DataSource <00FF> >>", "invalidobject"},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 7"
       " /DataSource <00FF> >>", "rangecheck"},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [0] /BitsPerSample 8"
       " /DataSource <00FF> >>", "rangecheck"},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8"
       " /DataSource <00FF> >>", "invalidobject"},                                   // Size count
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8"
       " /DataSource <00> >>", "invalidobject"},                                     // short data
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8"
       " /DataSource [1 2] >>", "invalidobject"},                                    // no source
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8"
       " /DataSource 12 >>", "typecheck"},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8"
       " /Encode [0 1 2] /DataSource <00FF> >>", "invalidobject"},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8"
       " /Order 2 /DataSource <00FF> >>", "rangecheck"},
      // Sizes whose product overflows 32 bits, and a product past the cap.
      {"<< /FunctionType 0 /Domain [0 1 0 1 0 1] /Range [0 1] /Size [65536 65536 65536]"
       " /BitsPerSample 8 /DataSource <00FF> >>", "limitcheck"},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] /Size [8388608]"
       " /BitsPerSample 8 /DataSource <00FF> >>", "limitcheck"},
      // 32 inputs; 17 inputs that all interpolate.
      {"<< /FunctionType 0 /Domain [32 { 0 1 } repeat] /Range [0 1] /Size [32 { 1 } repeat]"
       " /BitsPerSample 8 /DataSource <00> >>", "limitcheck"},
      {"<< /FunctionType 0 /Domain [17 { 0 1 } repeat] /Range [0 1] /Size [17 { 2 } repeat]"
       " /BitsPerSample 8 /DataSource <00> >>", "limitcheck"},
      // 33 outputs do not fit the result buffers.
      {"<< /FunctionType 2 /Domain [0 1] /C0 [33 { 0 } repeat] /C1 [33 { 1 } repeat] >>",
       "rangecheck"},
      {"<< /FunctionType 0 /Domain [0 1] /Range [33 { 0 1 } repeat]" + s8 + " >>",
       "rangecheck"},
      {"<< /FunctionType 2 /Domain [0 1] /C0 [0 0] /C1 [1] >>", "invalidobject"},
      {"<< /FunctionType 2 /Domain [0 1] /C0 [0 0] /Range [0 1] >>", "invalidobject"},
      {"<< /FunctionType 2 /Domain [0 1 0 1] >>", "invalidobject"},                  // m = 2
      {"<< /FunctionType 2 /Domain [-1 1] /N 0.5 >>", "rangecheck"},                 // x^0.5, x < 0
      {"<< /FunctionType 2 /Domain [0 1] /N -1 >>", "rangecheck"},                   // 0^-1
      {"<< /FunctionType 2 /Domain [0 1] /N /two >>", "typecheck"},
      // Stitching: k = 0, wrong Bounds, Functions of the wrong count or kind.
      {"<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [] /Functions [] >>",
       "invalidobject"},
      {"<< /FunctionType 3 /Domain [0 1] /Bounds [0.5 0.6] /Encode [0 1 0 1] /Functions [] >>",
       "invalidobject"},
      {"<< /FunctionType 3 /Domain [0 1] /Bounds [0.7 0.2] /Encode [0 1 0 1 0 1] /Functions []"
       " >>", "rangecheck"},
      {"<< /FunctionType 3 /Domain [0 1] /Bounds [2] /Encode [0 1 0 1] /Functions [] >>",
       "rangecheck"},
      {"<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] /Functions [ 1 ] >>",
       "typecheck"},
      {"<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] /Functions"
       " [ << /FunctionType 2 /Domain [0 1 0 1] >> ] >>", "invalidobject"},
      {"<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions"
       " [ << /FunctionType 2 /Domain [0 1] >> << /FunctionType 2 /Domain [0 1] /C0 [0 0]"
       " /C1 [1 1] >> ] >>", "invalidobject"},
      // A Functions array that holds its own dictionary.
      {"<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] >>"
       " dup /Functions [ 3 index 4 index ] put", "limitcheck"},
  };
  // In the last case, 3 index and 4 index both reach the dictionary lying below the array's mark,
  // so it contains itself twice. The construction has to stop at a nesting limit, as following the
  // references would never end.
  for (const Case& c : cases) EXPECT_EQ(BuildError(c.dict), c.error) << c.dict;

  // A function dictionary given as an array.
  PsObject a = Obj("[ /FunctionType 2 ]");
  // The array holds what looks like a key and its value, but the kind of the object itself
  // decides.
  EXPECT_EQ(Name(ErrorOf([&] { GCO_Discard(PsFunctionNew(&a)); })), "typecheck");
}

TEST_F(FunctionTest, FileDataSourceIsReadOnlyAsFarAsNeeded) {
  // The length is given explicitly because the data holds a zero byte, at which a plain C string
  // would end: 1 + 3 + 5 = 9 bytes. The literal is split before "after" because a hex escape takes
  // as many hex digits as follow, and would swallow the letters a and f.
  const std::string data("X\x00\xff\x7f" "after", 9);
  FFs* file = gco::Up<FFs>(FFsBufNew(data.data(), static_cast<int64_t>(data.size())));
  PsObject d = Obj("<< /FunctionType 0 /Domain [0 2] /Range [0 1] /Size [3] /BitsPerSample 8 >>");
  PsObject f;
  ps_file(&f, file);
  // The open file has no written form in the dictionary text, so it is put in by hand, before the
  // function is built.
  psdict_put(ctx, d.value.dict, "DataSource", &f);
  char first = 0;
  ASSERT_EQ(FFsRead(file, &first, 1), 1);  // the samples start at the current position
  UniFunc* fn = PsFunctionNew(&d);
  // The Domain [0 2] matches the indices of the three samples, so input 1 reads FF and input 2
  // reads 7F. The X consumed beforehand must not be taken for a sample.
  Near(Eval(fn, {1}), {1}, "middle sample");
  Near(Eval(fn, {2}), {127 / 255.0}, "last sample");
  // Zero-filled and longer than the five bytes read, so the text is terminated when a string is
  // made from it. If the function had read past its three sample bytes, part of "after" would be
  // missing.
  char rest[8] = {};
  EXPECT_EQ(FFsRead(file, rest, 5), 5);
  EXPECT_EQ(std::string(rest), "after");
  GCO_Discard(fn);
  GCO_Discard(file);
}

TEST_F(FunctionTest, AccessorsAndOneInputAdapter) {
  UniFunc* f = Make("<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1] /Size [2 2]"
                    " /BitsPerSample 8 /DataSource <00FF11EE22DD33CC> >>");
  // The cast holds because the dictionary says FunctionType 0; the accessors of one type must not
  // be given a function of another.
  auto* f0 = reinterpret_cast<UniFunc0*>(f);
  EXPECT_EQ(UniFuncGetType(f), 0);
  EXPECT_EQ(UniFunc0NumSamples(f0), 4);
  // Two samples of two outputs each fill four values, with the outputs of one sample side by side:
  // 22 DD, then 33 CC, already decoded to 0..1.
  double v[4];
  UniFunc0GetSamples(f0, 2, 2, v);
  EXPECT_DOUBLE_EQ(v[0], 0x22 / 255.0);
  EXPECT_DOUBLE_EQ(v[3], 0xCC / 255.0);
  // Sample 3 exists, but two samples from there would end past the fourth, so the start and the
  // count have to be checked together.
  EXPECT_EQ(Name(ErrorOf([&] { UniFunc0GetSamples(f0, 3, 2, v); })), "rangecheck");

  FunctionAdapterNiM* a = FunctionAdapterNiMNew(gco::Up<Function>(f));
  // The adapter shows a function of several inputs as one of a single input. The caller's value
  // goes to the selected input, here 1, while input 0 stands at 0; the selection must be below the
  // wrapped function's input count.
  FunctionAdapterNiMSetInput(a, 1);
  double in = 1, out[kFunctionMaxOutputs];
  FunctionEval(gco::Up<Function>(a), &in, out);  // (0, 1): sample 2
  EXPECT_DOUBLE_EQ(out[0], 0x22 / 255.0);
  EXPECT_EQ(FunctionGetNInput(gco::Up<Function>(a)), 1);
  EXPECT_EQ(Name(ErrorOf([&] { FunctionAdapterNiMSetInput(a, 2); })), "rangecheck");
  GCO_Discard(a);
  GCO_Discard(f);

  UniFunc* s = Make("<< /FunctionType 3 /Domain [0 1] /Bounds [0.25] /Encode [0 1 1 0]"
                    " /Functions [ 2 { << /FunctionType 2 /Domain [0 1] >> } repeat ] >>");
  auto* s3 = reinterpret_cast<UniFunc3*>(s);
  double lo, hi, e0, e1;
  // Subdomain 1 runs from the only bound, 0.25, to the Domain's end, and its Encode pair is the
  // second one, (1, 0). Indices start at 0, so 2 is out of range with two functions.
  UniFunc3GetSubdomain(s3, 1, &lo, &hi);
  UniFunc3GetEncodePair(s3, 1, &e0, &e1);
  EXPECT_EQ(Values({lo, hi, e0, e1}), Values({0.25, 1, 1, 0}));
  EXPECT_EQ(Name(ErrorOf([&] { UniFunc3GetFunction(s3, 2); })), "rangecheck");
  GCO_Discard(s);
}

}  // namespace

namespace {

// Adds nothing of its own, but lets the digest tests use Make and the same warm-up under a
// separate name.
class DigestTest : public FunctionTest {};

// Collects the segment boundaries in order. The callers compare them exactly, which works because
// the expected values, such as 0.125 or 0.75, are exact in binary.
std::vector<std::pair<double, double>> Spans(FuncDig* d) {
  std::vector<std::pair<double, double>> v;
  for (int32_t i = 0; i < FuncDigGetNSegments(d); ++i) {
    FuncDigSegment s;
    FuncDigGetSegment(d, i, &s);
    v.push_back({s.t0, s.t1});
  }
  return v;
}

using Spans_t = std::vector<std::pair<double, double>>;

TEST_F(DigestTest, ExponentialSegmentsRefineTowardTheSteepEnd) {
  UniFunc* f = Make("<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 3 >>");
  FuncDig* d = FuncDigNew(f, 1);
  // For N 3 the curve is steepest near 1, so the upper part is halved again and again: 0.5, then
  // 0.75. That makes three segments.
  EXPECT_EQ(Spans(d), (Spans_t{{0, 0.5}, {0.5, 0.75}, {0.75, 1}}));
  FuncDigSegment s;
  FuncDigGetSegment(d, 1, &s);
  EXPECT_DOUBLE_EQ(s.start[0], 0.125);
  EXPECT_DOUBLE_EQ(s.end[0], 0.75 * 0.75 * 0.75);
  EXPECT_EQ(FuncDigNew(f, 5), d);  // cached, whatever the subdivision
  // The repeated FuncDigNew handed out the same digest with a reference of its own, so two
  // discards are needed. Since the first digest is kept on the function, a different subdivision
  // has to be tested on a fresh function.
  GCO_Discard(d);
  GCO_Discard(d);
  GCO_Discard(f);

  f = Make("<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 0.25 >>");
  d = FuncDigNew(f, 1);
  // Below N 1 the steep end is at 0, so the halving goes the other way and gives four segments for
  // N 0.25.
  EXPECT_EQ(Spans(d), (Spans_t{{0, 0.125}, {0.125, 0.25}, {0.25, 0.5}, {0.5, 1}}));
  GCO_Discard(d);
  GCO_Discard(f);

  // N 0: a bounded count; subdivision splits each segment with
  // interpolated values.
  f = Make("<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 0 >>");
  d = FuncDigNew(f, 1);
  EXPECT_LE(FuncDigGetNSegments(d), 64);
  GCO_Discard(d);
  GCO_Discard(f);
  f = Make("<< /FunctionType 2 /Domain [0 2] /C0 [0 1] /C1 [1 0] >>");
  d = FuncDigNew(f, 2);
  // The unsplit segment runs from (0, 1) at 0 to (1, 0) at 2, the latter after clipping. Splitting
  // it in two puts 0.5 and 0.5 at t = 1, taken from those ends and not from a new evaluation.
  EXPECT_EQ(Spans(d), (Spans_t{{0, 1}, {1, 2}}));
  FuncDigGetSegment(d, 0, &s);
  EXPECT_DOUBLE_EQ(s.end[0], 0.5);
  EXPECT_DOUBLE_EQ(s.end[1], 0.5);
  GCO_Discard(d);
  GCO_Discard(f);
}

TEST_F(DigestTest, SampledAndStitchedDigests) {
  // A linear ramp merges into one segment; a bend stays.
  UniFunc* f = Make("<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [5] /BitsPerSample 8"
                    " /DataSource <003C78B4F0> >>");
  FuncDig* d = FuncDigNew(f, 1);
  // The samples 0, 60, 120, 180 and 240 rise in equal steps, so the inner boundaries carry no
  // information and are dropped.
  EXPECT_EQ(Spans(d), (Spans_t{{0, 1}}));
  GCO_Discard(d);
  GCO_Discard(f);
  f = Make("<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [3] /BitsPerSample 8"
           " /DataSource <00FF00> >>");
  d = FuncDigNew(f, 1);
  EXPECT_EQ(Spans(d), (Spans_t{{0, 0.5}, {0.5, 1}}));
  GCO_Discard(d);
  GCO_Discard(f);

  // Stitching: boundaries at Bounds and at the sub-functions' own ones.
  f = Make("<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 1 0] /Functions ["
           " << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 2 >>"
           " << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 2 >> ] >>");
  d = FuncDigNew(f, 1);
  // A square has its own boundary at 0.5. Encoded into the first half it lands at 0.25, and
  // through the reversed Encode of the second half at 0.75.
  EXPECT_EQ(Spans(d), (Spans_t{{0, 0.25}, {0.25, 0.5}, {0.5, 0.75}, {0.75, 1}}));
  GCO_Discard(d);
  GCO_Discard(f);

  // Two inputs: RangeCheck.
  f = Make("<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8"
           " /DataSource <00000000> >>");
  // The digest raises an error spelled differently from the rangecheck that the function
  // constructors raise, and the comparison is case-sensitive.
  EXPECT_EQ(Name(ErrorOf([&] { GCO_Discard(FuncDigNew(f, 1)); })), "RangeCheck");
  GCO_Discard(f);
}

TEST_F(DigestTest, CombinedDigestCoversEveryBoundary) {
  UniFunc* a = Make("<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 2 >>");  // 0, 0.5, 1
  UniFunc* b = Make("<< /FunctionType 3 /Domain [0 1] /Bounds [0.25] /Encode [0 1 0 1] /Functions"
                    " [ 2 { << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] >> } repeat ] >>");
  UniFunc* fs[2] = {a, b};
  FuncDig* d = ComboFuncDigNew(fs, 2, 1);
  // The boundaries of both functions are merged: 0.5 comes from a and 0.25 from b. The values of a
  // segment follow the order of fs, so index 0 is a and index 1 is b.
  EXPECT_EQ(Spans(d), (Spans_t{{0, 0.25}, {0.25, 0.5}, {0.5, 1}}));
  FuncDigSegment s;
  FuncDigGetSegment(d, 0, &s);
  // The digest of a runs from 0 to 0.25 over [0, 0.5], so the cut at 0.25 gets 0.125, and not the
  // 0.0625 that evaluating the square would give.
  EXPECT_NEAR(s.end[0], 0.25 * 0.25 / 0.5, 1e-9);  // a: segment [0, 0.5] up to 0.25, interpolated
  EXPECT_NEAR(s.start[1], 1, 1e-9);
  GCO_Discard(d);
  GCO_Discard(a);
  GCO_Discard(b);
}

}  // namespace

namespace {

// Dictionaries of random keys and values: every one builds or raises a
// PostScript or function error, and what builds evaluates inside its Range.
TEST_F(FunctionTest, RandomDictionariesNeverMisbehave) {
  const char* const keys[] = {"/FunctionType", "/Domain", "/Range", "/Size", "/BitsPerSample",
                              "/Encode", "/Decode", "/DataSource", "/C0", "/C1", "/N",
                              "/Bounds", "/Functions", "/Order"};
  const char* const values[] = {"0", "2", "3", "-1", "1.5", "[0 1]", "[1 0]", "[0 1 0 1]",
                                "[0 0]", "[2]", "[65535]", "[]", "<00FF7F>", "(abc)", "/x",
                                "[0 1 0 1 0 1]", "8", "12", "32", "[ << /FunctionType 2"
                                " /Domain [0 1] >> ]", "[0.5]", "1e30", "0.0001"};
  // The fixed seed makes a failure repeatable: running the same build again tries the same
  // dictionaries.
  uint32_t seed = 12345;
  auto next = [&](uint32_t n) {
    // Unsigned arithmetic wraps by definition, so the multiplication may overflow. The upper half
    // is used because the low bits of such a generator repeat after very short cycles.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  int built = 0;
  for (int round = 0; round < 400; ++round) {
    // A dictionary that builds, with some entries replaced at random.
    static const char* const bases[] = {
        "/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [3] /BitsPerSample 8 /DataSource <00FF7F>",
        "/FunctionType 2 /Domain [0 1]",
        "/FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] /Functions [ << /FunctionType 2"
        " /Domain [0 1] >> ]"};
    std::string dict = std::string("<< ") + bases[next(3)];
    // Between none and three entries are appended. A key that the base already has is written a
    // second time, and the later value replaces the earlier one.
    const int entries = static_cast<int>(next(4));
    for (int e = 0; e < entries; ++e)
      dict += std::string(" ") + keys[next(std::size(keys))] + " " + values[next(std::size(values))];
    dict += " >>";
    PsObject d = Obj(dict);
    UniFunc* f = nullptr;
    const rt_Code code = ErrorOf([&] { f = PsFunctionNew(&d); });
    // A refusal is a valid outcome as long as the error is one of the kinds listed; the text
    // itself must still run, since Obj is called outside ErrorOf.
    if (!f) {
      EXPECT_TRUE(ps_is_pserror(code) || code == FunctionError_InvalidObject() ||
                  code == Error_Code(kErr_SyntaxError))
          << dict << " raised " << Name(code);
      continue;
    }
    ++built;
    const int32_t m = FunctionGetNInput(gco::Up<Function>(f));
    const int32_t n = FunctionGetNOutput(gco::Up<Function>(f));
    for (double x : {-1e9, -0.5, 0.0, 0.37, 1.0, 3.0, 1e9}) {
      double in[kFunctionMaxInputs], out[kFunctionMaxOutputs];
      // Each input gets the same x, so functions of several inputs are tried along the diagonal,
      // including points far outside any Domain in the lists.
      for (int32_t i = 0; i < m; ++i) in[i] = x;
      FunctionEval(gco::Up<Function>(f), in, out);
      for (int32_t j = 0; j < n; ++j) {
        EXPECT_FALSE(std::isnan(out[j])) << dict;
        // Limits are stored as low and high pairs, output j at 2 * j and 2 * j + 1. They are read
        // here even when the dictionary has no Range, so the constructor must fill them in.
        EXPECT_GE(out[j], f->range[2 * j]) << dict;
        EXPECT_LE(out[j], f->range[2 * j + 1]) << dict;
      }
    }
    GCO_Discard(f);
  }
  // Without this the test would pass even if each dictionary were refused and no evaluation ever
  // ran.
  EXPECT_GT(built, 0);
}

}  // namespace
