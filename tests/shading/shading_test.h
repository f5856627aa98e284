// Fixtures of the shading-engine tests: a ShaderSpec over a C++ model (numbers and
// integers by key, functions, the matrix, mesh data), a device that records
// every fill with its geometry and colour, and point tests that find the
// last fill covering a point, so a test can compare the painted colour with
// the shading's exact colour.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "colour/clr.h"
#include "colour/function.h"
#include "interp/pserror.h"
#include "runtime/gco.h"
#include "runtime/gco_options.h"
#include "runtime_fixture.h"
#include "shading/renderers.h"
#include "shading/shader.h"

namespace shading_test {

// What the test ShaderSpec answers.
struct Model {
  std::map<std::string, std::vector<double>> numbers;
  std::map<std::string, int32_t> ints;
  std::vector<UniFunc*> funcs;  // one use each
  // Without funcs: the function outputs of inputs (nFunctions counts them).
  std::function<void(const double*, double*)> eval;
  int32_t nFunctions = 0;
  int32_t nOutputs = 0;  // outputs eval writes
  double matrix[6] = {1, 0, 0, 1, 0, 0};
  ShaderData* data = nullptr;  // one use
  bool alpha = false;
  int64_t evalCalls = 0;
  int64_t throwAfter = -1;  // EvalFunctions raises rangecheck after that many calls
  ~Model() {
    for (UniFunc* f : funcs) GCO_Discard(f);
    GCO_Discard(data);
  }
};



enum FillKind { kPolygon, kRing, kSector, kCircleRect };

struct Fill {
  FillKind kind;
  std::vector<double> pts;
  bool curves = false;
  std::vector<double> flat;  // a curved boundary flattened
  std::vector<double> colour;
  std::vector<double> c1, c2;  // rings: centre x, y, radius (empty when absent)
  double rect[4] = {};
  double cx = 0, cy = 0, r = 0;
  bool clockwise = false;
};

struct Record {
  std::vector<Fill> fills;
  int begins = 0, ends = 0, clips = 0;
  double clip[4] = {};
  int ncolour = 1;  // values kept per colour
};



}  // namespace shading_test

struct TestSpec {
  using Super = ShaderSpec;
  ShaderSpec super;
  shading_test::Model* model;  // not owned
};
GCO_DECLARE_CLASS(TestSpec);

// Device space is the user space scaled by `scale`, at 72 dots per inch.
struct TestDev {
  using Super = ShaderEx;
  ShaderEx super;
  shading_test::Record* rec;
  double scale;
};
GCO_DECLARE_CLASS(TestDev);

namespace shading_test {

TestSpec* NewSpec(Model* m, int32_t type, ClrKind kind, const double* bbox = nullptr);
TestDev* NewDev(Record* r, double scale = 1.0);

// The index of the last fill that covers (x, y), or -1.
int FillAt(const Record& r, double x, double y);
bool Covers(const Fill& f, double x, double y);

// An exponential interpolation function of one input, C0 to C1, exponent 1.
UniFunc* Linear(std::vector<double> c0, std::vector<double> c1, double d0 = 0, double d1 = 1);

class Fixture : public RuntimeTest {
 protected:
  void BindMore() override {
    ini_UnloadGlobals();
    Pse_Code(kPse_rangecheck);
    ShaderError_Syntax();
    FunctionError_InvalidObject();
  }
  void TearDown() override {
    Release();
    ini_UnloadGlobals();
    RuntimeTest::TearDown();
  }
  void Release() {
    GCO_DisPtr(&shader_);
    GCO_DisPtr(&dev_);
    GCO_DisPtr(&spec_);
    model_.reset();
  }
  // Starts again with an empty model and record.
  void Reset() {
    Release();
    model_ = std::make_unique<Model>();
    rec_ = Record();
  }
  // Builds the ShaderSpec, device and renderer over the model.
  // With bytes, the mesh data are decoded from them first.
  void Make(int32_t type, ClrKind kind, const double* bbox = nullptr, double scale = 1.0,
            const std::vector<uint8_t>* bytes = nullptr) {
    spec_ = NewSpec(model_.get(), type, kind, bbox);
    if (bytes) SetData(*bytes);
    dev_ = NewDev(&rec_, scale);
    rec_.ncolour = spec_->super.NComponents + (model_->alpha ? 1 : 0);
    shader_ = Shader_New(&spec_->super);
    ShaderAttachDevice(shader_, &dev_->super);
  }
  // Decoded data for the model from raw bytes (the ShaderSpec must exist).
  void SetData(const std::vector<uint8_t>& bytes) {
    auto* raw = static_cast<uint8_t*>(rt_alloc(bytes.size() ? bytes.size() : 1));
    if (!bytes.empty()) std::memcpy(raw, bytes.data(), bytes.size());
    model_->data = ShaderDataNew(&spec_->super, raw, static_cast<uint32_t>(bytes.size()));
  }
  rt_Code Shade(const double* rect) {
    return ErrorOf([&] { ShaderShade(shader_, rect); });
  }
  std::unique_ptr<Model> model_ = std::make_unique<Model>();
  Record rec_;
  TestSpec* spec_ = nullptr;
  TestDev* dev_ = nullptr;
  Shader* shader_ = nullptr;
};

// Packs fields of the given bit widths, most significant bit first.
class BitWriter {
 public:
  void Put(uint64_t v, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (pos_ % 8 == 0) bytes_.push_back(0);
      if ((v >> i) & 1u) bytes_.back() |= static_cast<uint8_t>(0x80 >> (pos_ % 8));
      ++pos_;
    }
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int64_t pos_ = 0;
};

}  // namespace shading_test
