// The shading framework: clip rectangles, default numbers, step counts and
// their caps, the colour test, colour conversion, the factory, and the
// decoding of mesh data with its faults (bit widths, short Decode arrays,
// data that end inside an element).
#include "shading_test.h"

using namespace shading_test;

namespace {

// Calls the parts that the shading types share directly, without painting: clip, default numbers,
// step counts, colour test and conversion, factory, and mesh decoding. Tests place what they
// create in the fixture's spec_, dev_ and model_, which TearDown releases. The mesh tests describe
// the layout with Spec, pack bytes with BitWriter and decode them through SetData; widths and
// Decode must be in the model by then, since decoding reads them.
class FrameworkTest : public Fixture {};

TEST_F(FrameworkTest, ClipStartsFromTheBBoxAndIntersects) {
  const double zero[4] = {0, 0, 0, 0};
  spec_ = NewSpec(model_.get(), 2, kClrKindRGB, zero);
  ShaderSpec* s = &spec_->super;
  EXPECT_EQ(ShaderSpecGetBBox(s), nullptr);  // [0 0 0 0] is no BBox
  ShaderSpecResetClip(s);
  double c[4];
  // ShaderSpecGetClip has three answers: 0 for no clip set, 1 for a clip, -1 for an empty one.
  EXPECT_EQ(ShaderSpecGetClip(s, c), 0);
  const double r1[4] = {10, 20, 0, 5};  // not normalised
  EXPECT_EQ(ShaderSpecIntersectClip(s, r1), 1);
  EXPECT_EQ(ShaderSpecGetClip(s, c), 1);
  EXPECT_EQ(c[0], 0);
  EXPECT_EQ(c[1], 5);
  EXPECT_EQ(c[2], 10);
  EXPECT_EQ(c[3], 20);
  const double r2[4] = {50, 50, 60, 60};
  EXPECT_EQ(ShaderSpecIntersectClip(s, r2), 0);
  EXPECT_EQ(ShaderSpecGetClip(s, c), -1);
  EXPECT_EQ(ShaderSpecIntersectClip(s, r1), 0);  // stays empty
  // Written by the call that returned -1; c[0] was 0 before it.
  EXPECT_EQ(c[0], -1);

  // Released first, since assigning the next spec would lose the only pointer to this one.
  GCO_DisPtr(&spec_);
  // Corners in reverse order are sorted, so the clip runs from 0 to 100.
  const double bbox[4] = {100, 100, 0, 0};
  spec_ = NewSpec(model_.get(), 2, kClrKindRGB, bbox);
  ShaderSpecResetClip(&spec_->super);
  EXPECT_EQ(ShaderSpecGetClip(&spec_->super, c), 1);
  EXPECT_EQ(c[0], 0);
  EXPECT_EQ(c[2], 100);
}

TEST_F(FrameworkTest, DefaultNumbersByType) {
  double out[kShaderDecodeValues];
  spec_ = NewSpec(model_.get(), 1, kClrKindGray);
  // Matrix falls back to the identity when the model has no such key, while Coords has no default
  // and its absence is a syntax error.
  ShaderSpec_NumbersN(&spec_->super, "Matrix", out, 6);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[3], 1);
  EXPECT_EQ(out[4], 0);
  EXPECT_EQ(ErrorOf([&] { ShaderSpec_NumbersN(&spec_->super, "Coords", out, 4); }),
            ShaderError_Syntax());
  // A key that is present but short is a rangecheck instead: the spec reports 2 values where 4 are
  // wanted.
  model_->numbers["Coords"] = {1, 2};  // too short for four
  EXPECT_EQ(ErrorOf([&] { ShaderSpec_NumbersN(&spec_->super, "Coords", out, 4); }),
            Pse_Code(kPse_rangecheck));
  GCO_DisPtr(&spec_);
  // Whether Domain has a default depends on the type: the axial tests paint without setting it,
  // but type 5 must refuse.
  spec_ = NewSpec(model_.get(), 5, kClrKindGray);
  EXPECT_EQ(ErrorOf([&] { ShaderSpec_NumbersN(&spec_->super, "Domain", out, 2); }),
            ShaderError_Syntax());
}

TEST_F(FrameworkTest, StepsForInchesRoundsAndCaps) {
  dev_ = NewDev(&rec_);
  // Begin loads the step densities and tolerances that the calls below use.
  ShaderExBegin(&dev_->super, nullptr);
  struct Case {
    double inches;
    int32_t steps;
  } cases[] = {{0.01, 1}, {1.0, 24}, {1.02, 24}, {1.03, 25}, {-5, 1}};
  // Type 1 takes 24 steps an inch, rounded to nearest and never below 1: 1.02 inches is 24.48 and
  // gives 24, 1.03 is 24.72 and gives 25, while 0.01 and -5 are raised to 1.
  for (const Case& c : cases)
    EXPECT_EQ(ShaderExStepsForInches(&dev_->super, 1, c.inches), c.steps) << c.inches;
  EXPECT_EQ(ShaderExStepsForInches(&dev_->super, 2, 1.0), 48);
  // Work a document asks for past the hard cap, and nonsense, are errors.
  for (double inches : {1e9, double(INFINITY), double(NAN)})
    EXPECT_EQ(ErrorOf([&] { ShaderExStepsForInches(&dev_->super, 1, inches); }),
              Pse_Code(kPse_limitcheck));
  // Types run from 1 to 7; these lie just outside or below zero.
  for (int type : {0, 8, -1})
    EXPECT_EQ(ErrorOf([&] { ShaderExStepsForInches(&dev_->super, type, 1.0); }),
              Pse_Code(kPse_rangecheck));
  EXPECT_EQ(ErrorOf([&] { ShaderExGetConvergence(&dev_->super, 3); }), Pse_Code(kPse_rangecheck));
  EXPECT_DOUBLE_EQ(ShaderExGetConvergence(&dev_->super, 6), 1.0 / 72);
}

TEST_F(FrameworkTest, TuningKeysAreReadAtEveryBegin) {
  dev_ = NewDev(&rec_);
  ini_SetInt("ShaderPPI1", 10);
  ini_SetDouble("ShaderConvergence7", 0.5);
  ShaderExBegin(&dev_->super, nullptr);
  EXPECT_EQ(ShaderExStepsForInches(&dev_->super, 1, 1.0), 10);
  EXPECT_EQ(ShaderExGetConvergence(&dev_->super, 7), 0.5);
  // The same device has to pick up the new value at its next Begin, not keep the 10 it read first.
  ini_SetInt("ShaderPPI1", 30);
  ShaderExBegin(&dev_->super, nullptr);
  EXPECT_EQ(ShaderExStepsForInches(&dev_->super, 1, 1.0), 30);
}

TEST_F(FrameworkTest, ColoursConverge) {
  const double a[2] = {0.5, 0.5}, b[2] = {0.75, 0.5}, c[2] = {0.5, 0.5};
  const double* ab[2] = {a, b};
  const double* ac[2] = {a, c};
  // Arguments are the colours, how many there are, the values in each, and the tolerance. The
  // first values differ by 0.25, which a double holds exactly, so the equality case below does not
  // hang on rounding.
  EXPECT_FALSE(Shader_ColorsConverge(ab, 2, 2, 0));
  EXPECT_TRUE(Shader_ColorsConverge(ac, 2, 2, 0));
  EXPECT_TRUE(Shader_ColorsConverge(ab, 2, 2, 0.25));  // equal to the tolerance converges
  // A single colour, or colours with no values, leave nothing to differ and so converge.
  EXPECT_TRUE(Shader_ColorsConverge(ab, 1, 2, 0));
  EXPECT_TRUE(Shader_ColorsConverge(ab, 2, 0, 0));
}

TEST_F(FrameworkTest, ConvertColourWithAlpha) {
  model_->alpha = true;
  spec_ = NewSpec(model_.get(), 2, kClrKindRGB);
  // Sets the HasAlpha field through the spec's own answer before the conversion.
  ShaderSpecHasAlpha(&spec_->super);
  double v[kShaderMaxValues] = {1, 0, 0, 0.25};
  // Red turns from three values into the four 0, 1, 1, 0, so alpha moves from index 3 to 4 and the
  // count grows from 4 to 5. The conversion is in place, so the buffer needs room for the extra
  // value.
  EXPECT_EQ(ShaderSpecConvertColor(&spec_->super, v, 4), 5);
  EXPECT_NEAR(v[0], 0, 1e-9);
  EXPECT_NEAR(v[1], 1, 1e-9);
  EXPECT_NEAR(v[2], 1, 1e-9);
  EXPECT_NEAR(v[3], 0, 1e-9);
  EXPECT_EQ(v[4], 0.25);
}

TEST_F(FrameworkTest, FactoryRefusesUnknownTypes) {
  EXPECT_EQ(ErrorOf([&] { NewSpec(model_.get(), 0, kClrKindRGB); }), Pse_Code(kPse_rangecheck));
  spec_ = NewSpec(model_.get(), 2, kClrKindRGB);
  for (int type : {0, -1, 8}) {
    spec_->super.ShadingType = type;  // as a subclass could leave it
    EXPECT_EQ(ErrorOf([&] { Shader_New(&spec_->super); }), Pse_Code(kPse_rangecheck)) << type;
  }
  // A valid type again, so that only the component count can cause the error below.
  spec_->super.ShadingType = 2;
  spec_->super.NComponents = 33;
  EXPECT_EQ(ErrorOf([&] { Shader_New(&spec_->super); }), Pse_Code(kPse_limitcheck));
}

// ----- mesh data ---------------------------------------------------------------------

class DataTest : public Fixture {
 protected:
  // Without functions each vertex carries three RGB values, so a full Decode has 4 numbers for x
  // and y and 6 for the colours. Call it before SetData, which needs the spec.
  void Spec(int type, int bpf, int bpc, int bpk, std::vector<double> decode) {
    spec_ = NewSpec(model_.get(), type, kClrKindRGB);
    model_->ints["BitsPerFlag"] = bpf;
    model_->ints["BitsPerCoordinate"] = bpc;
    model_->ints["BitsPerComponent"] = bpk;
    model_->numbers["Decode"] = std::move(decode);
  }
  // Gives the raised error code, or null when decoding succeeds.
  rt_Code TrySetData(const std::vector<uint8_t>& bytes) {
    return ErrorOf([&] { SetData(bytes); });
  }
};

TEST_F(DataTest, FreeFormVerticesDecode) {
  Spec(4, 8, 16, 8, {0, 100, 0, 200, 0, 1, 0, 1, 0, 1});
  BitWriter w;
  // One vertex is 8 + 16 + 16 + 24 = 64 bits, so two fill 16 bytes and decode to 6 values each:
  // flag, x, y and three colours.
  for (int v = 0; v < 2; ++v) {
    w.Put(v, 8);
    w.Put(65535, 16);
    w.Put(0, 16);
    w.Put(255, 8), w.Put(0, 8), w.Put(51, 8);
  }
  auto bytes = w.bytes();
  bytes.push_back(0xff);  // 17 bytes: the last is no whole vertex
  SetData(bytes);
  ShaderData* d = model_->data;
  ASSERT_EQ(ShaderDataGetCount(d), 12);
  EXPECT_EQ(ShaderDataGetValue(d, 0), 0);
  EXPECT_EQ(ShaderDataGetValue(d, 1), 100);
  EXPECT_EQ(ShaderDataGetValue(d, 2), 0);
  EXPECT_EQ(ShaderDataGetValue(d, 3), 1);
  // 51 / 255 of the range 0 to 1. The flag is not scaled by Decode.
  EXPECT_NEAR(ShaderDataGetValue(d, 5), 0.2, 1e-12);
  EXPECT_EQ(ShaderDataGetValue(d, 6), 1);  // the second flag
  double out[20];
  // Only values 10 and 11 are left, so a request for 5 is cut to 2. Starting at 12, the count
  // itself, is an error rather than an empty copy.
  EXPECT_EQ(ShaderDataCopyValues(d, 10, 5, out), 2);
  EXPECT_EQ(ShaderDataCopyValues(d, 0, 0, out), 0);
  EXPECT_EQ(ErrorOf([&] { ShaderDataGetValue(d, 12); }), Pse_Code(kPse_rangecheck));
  EXPECT_EQ(ErrorOf([&] { ShaderDataGetValue(d, -1); }), Pse_Code(kPse_rangecheck));
  EXPECT_EQ(ErrorOf([&] { ShaderDataCopyValues(d, 12, 1, out); }), Pse_Code(kPse_rangecheck));
}

TEST_F(DataTest, ThirtyTwoBitFieldsReachTheDecodeMaximum) {
  Spec(5, 0, 32, 32, {-1, 1, 0, 10, 0, 1, 0, 1, 0, 1});
  BitWriter w;
  // One lattice vertex without a flag: x, y and three colours. The largest raw value, 4294967295,
  // must land exactly on the upper Decode bound; read as a signed 32-bit number it would be -1.
  for (int i = 0; i < 5; ++i) w.Put(0xffffffffu, 32);
  SetData(w.bytes());
  ASSERT_EQ(ShaderDataGetCount(model_->data), 5);
  EXPECT_EQ(ShaderDataGetValue(model_->data, 0), 1);
  EXPECT_EQ(ShaderDataGetValue(model_->data, 1), 10);
}

TEST_F(DataTest, BadWidthsAndDecodeArrays) {
  // A width of 0 is a syntax error, like an absent Decode, whereas a negative width or one above
  // 32 is a rangecheck.
  struct Case {
    int type, bpf, bpc, bpk;
    size_t decode;
    rt_Code want;
  } cases[] = {
      {4, 8, 33, 8, 10, Pse_Code(kPse_rangecheck)},   // above 32 bits
      {4, 8, 16, 40, 10, Pse_Code(kPse_rangecheck)},
      {6, 33, 16, 8, 10, Pse_Code(kPse_rangecheck)},
      {4, 8, -3, 8, 10, Pse_Code(kPse_rangecheck)},
      {4, 8, 0, 8, 10, ShaderError_Syntax()},
      {4, 8, 16, 0, 10, ShaderError_Syntax()},
      {4, 8, 16, 8, 6, Pse_Code(kPse_rangecheck)},    // too short for three colours
      {4, 8, 16, 8, 0, ShaderError_Syntax()},         // missing
      {5, 0, 16, 8, 10, nullptr},                     // a lattice has no flag
  };
  for (const Case& c : cases) {
    Reset();
    // Only the length of Decode matters here, not its values.
    std::vector<double> decode(c.decode, 1.0);
    Spec(c.type, c.bpf, c.bpc, c.bpk, decode);
    // Spec stores an empty array for length 0; erasing it makes the key truly absent.
    if (c.decode == 0) model_->numbers.erase("Decode");
    EXPECT_EQ(TrySetData(std::vector<uint8_t>(64, 0x55)), c.want)
        << c.type << " " << c.bpf << " " << c.bpc << " " << c.bpk << " " << c.decode;
  }
}

TEST_F(DataTest, DataShorterThanAVertexGiveNothing) {
  Spec(4, 8, 32, 32, std::vector<double>(10, 1.0));
  SetData({0x01, 0x02, 0x03});  // 24 bits; a vertex needs 8 + 64 + 96
  // Too little data is no error, just no vertices.
  EXPECT_EQ(ShaderDataGetCount(model_->data), 0);
}

TEST_F(DataTest, PatchesDecodeByFlagAndStopAtATruncatedPatch) {
  Spec(6, 8, 8, 8, std::vector<double>(10, 0.0));
  // Maps each 8-bit coordinate to its own raw value.
  model_->numbers["Decode"] = {0, 255, 0, 255, 0, 1, 0, 1, 0, 1};
  BitWriter w;
  // Flag 0 starts a fresh patch: 12 points (24 coordinates) and 4 colours of 3 values, 37 values
  // with the flag.
  w.Put(0, 8);
  for (int i = 0; i < 24; ++i) w.Put(i, 8);
  for (int i = 0; i < 12; ++i) w.Put(255, 8);
  // Any other flag shares an edge with the patch before, so only 8 points and 2 colours follow: 1
  // + 16 + 6 = 23 values.
  w.Put(2, 8);
  for (int i = 0; i < 16; ++i) w.Put(i, 8);
  for (int i = 0; i < 6; ++i) w.Put(0, 8);
  const std::vector<uint8_t> two = w.bytes();
  SetData(two);
  EXPECT_EQ(ShaderDataGetCount(model_->data), (1 + 24 + 12) + (1 + 16 + 6));
  EXPECT_EQ(ShaderDataGetValue(model_->data, 37), 2);  // the second flag
  // SetData overwrites the pointer, so the first result must be released before the second decode.
  GCO_DisPtr(&model_->data);
  // A third patch with flag 0 whose data end after 9 points: only the whole
  // patches are decoded.
  std::vector<uint8_t> three = two;
  three.push_back(0);
  // 18 bytes of the 36 that must follow the flag.
  for (int i = 0; i < 18; ++i) three.push_back(7);
  SetData(three);
  EXPECT_EQ(ShaderDataGetCount(model_->data), (1 + 24 + 12) + (1 + 16 + 6));
}

TEST_F(DataTest, TensorPatchCounts) {
  Spec(7, 8, 8, 8, std::vector<double>(10, 1.0));
  // No real functions are set, so this count is what the spec reports. Each colour is then one
  // parameter, and Decode shrinks to 6 numbers.
  model_->nFunctions = 1;  // one parameter per colour
  model_->numbers["Decode"] = {0, 1, 0, 1, 0, 1};
  BitWriter w;
  w.Put(0, 8);
  // A tensor patch has 16 points, 32 coordinates, and 4 parameters. With flag 1 below, 12 points
  // and 2 parameters remain, so the values come to 37 + 27 = 64.
  for (int i = 0; i < 32 + 4; ++i) w.Put(1, 8);
  w.Put(1, 8);
  for (int i = 0; i < 24 + 2; ++i) w.Put(1, 8);
  SetData(w.bytes());
  EXPECT_EQ(ShaderDataGetCount(model_->data), (1 + 32 + 4) + (1 + 24 + 2));
}

}  // namespace
