// Meshes from arbitrary bytes and arbitrary numbers: every combination of
// type and bit widths decodes and paints without reading outside its data,
// within the fill budget, and ends with the device closed.
#include <random>

#include "shading_test.h"

using namespace shading_test;

namespace {

class RobustTest : public Fixture {};

TEST_F(RobustTest, ArbitraryBytesDecodeAndPaintWithinBounds) {
  std::mt19937 rng(7);
  for (int type = 4; type <= 7; ++type)
    for (int bits : {1, 7, 8, 13, 16, 32})
      for (int functions = 0; functions <= 1; ++functions)
        for (int round = 0; round < 2; ++round) {
          Reset();
          model_->ints = {{"BitsPerFlag", bits > 8 ? 2 : bits},
                          {"BitsPerCoordinate", bits},
                          {"BitsPerComponent", bits},
                          {"VerticesPerRow", 2 + round}};
          model_->numbers["Decode"] = {0, 40, 0, 40, 0, 1, 0, 1, 0, 1};
          if (functions) {
            model_->nFunctions = 1;
            model_->eval = [](const double* in, double* out) {
              out[0] = in[0], out[1] = 1 - in[0], out[2] = 0.5;
            };
          }
          std::vector<uint8_t> bytes(rng() % 160);
          for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
          Make(type, kClrKindRGB, nullptr, 1.0, &bytes);
          const double rect[4] = {0, 0, 300, 300};
          const rt_Code err = Shade(rect);
          EXPECT_TRUE(err == nullptr || err == Pse_Code(kPse_limitcheck))
              << type << " " << bits << " " << rt_CodeName(err);
          EXPECT_EQ(rec_.begins, rec_.ends);
          EXPECT_LE(static_cast<int64_t>(rec_.fills.size()), kShaderMaxFills);
        }
}

TEST_F(RobustTest, NonsenseNumbersInAnArrayMeshStayBounded) {
  const double bad[] = {NAN, INFINITY, -INFINITY, 1e300, -1e300, 3.5, 2, 1, 0, -1, 0.5};
  std::mt19937 rng(11);
  for (int type = 4; type <= 7; ++type) {
    Reset();
    model_->ints = {{"VerticesPerRow", 3}};
    spec_ = NewSpec(model_.get(), type, kClrKindGray);
    GcoRef<ShaderData> d(ShaderDataNew(&spec_->super, nullptr, 0));
    const int32_t n = 160;
    d->Values = static_cast<double*>(rt_allocX(n, sizeof(double)));
    d->Count = n;
    for (int32_t i = 0; i < n; ++i) d->Values[i] = bad[rng() % std::size(bad)];
    model_->data = d.release();
    dev_ = NewDev(&rec_);
    shader_ = Shader_New(&spec_->super);
    ShaderAttachDevice(shader_, &dev_->super);
    const rt_Code err = Shade(nullptr);
    EXPECT_EQ(err, nullptr) << type;
    EXPECT_EQ(rec_.begins, rec_.ends);
    // Colours that never converge: at most 2^12 pieces a triangle (at most two
    // triangles per value read) and 2^13 a patch (at least 19 values).
    EXPECT_LE(rec_.fills.size(), size_t{n} * 4096u) << type;
  }
}

}  // namespace
