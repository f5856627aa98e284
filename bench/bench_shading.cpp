// Shading engine benchmark: fills per shading and fills per second for each
// ShadingType at the default budget ("ShaderPPI*", "ShaderConvergence*"),
// over a device that only counts. Each shading covers four inches square
// and runs from red to blue (types 1 to 3) or has one colour per corner.
//
//   bench_shading [repeats]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "colour/clr.h"
#include "colour/function.h"
#include "runtime/gco.h"
#include "runtime/rt_error.h"
#include "shading/shader.h"

namespace {

using Clock = std::chrono::steady_clock;

// Parameters of one shading. main keeps it on the stack for one pass of the type loop, and the
// BenchSpec callbacks answer from it, so it must outlive the spec that points at it.
struct Setup {
  int32_t type;
  std::vector<double> coords, matrix, decode;
  std::vector<uint8_t> data;
  int32_t verticesPerRow;
  UniFunc* function;  // one use, or null
  ShaderData* decoded;  // one use, or null
};

}  // namespace

struct BenchSpec {
  using Super = ShaderSpec;
  ShaderSpec super;
  // Not owned. main sets it straight after allocation, before any call that could reach a callback
  // reading it.
  Setup* setup;
};
GCO_DECLARE_CLASS(BenchSpec);

struct BenchDev {
  using Super = ShaderEx;
  ShaderEx super;
};
GCO_DECLARE_CLASS(BenchDev);

namespace {

// Returns the full length of the entry even when max cuts the copy short: Decode has 10 numbers,
// so max 4 writes 4 and still returns 10. An unknown key and an empty entry both return 0 and
// leave out untouched.
int32_t Spec_FindNumbers(BenchSpec* s, const char* key, double* out, int32_t max) {
  const std::vector<double>* v = nullptr;
  if (!std::strcmp(key, "Coords")) v = &s->setup->coords;
  else if (!std::strcmp(key, "Matrix")) v = &s->setup->matrix;
  else if (!std::strcmp(key, "Decode")) v = &s->setup->decode;
  if (!v || v->empty()) return 0;
  for (size_t i = 0; i < v->size() && static_cast<int32_t>(i) < max; ++i) out[i] = (*v)[i];
  return static_cast<int32_t>(v->size());
}
// Each key not named here gets 16, the width Writer uses for coordinates and components. The 8 for
// flags must likewise match Writer's flag bytes.
int32_t Spec_GetInt(BenchSpec* s, const char* key) {
  if (!std::strcmp(key, "VerticesPerRow")) return s->setup->verticesPerRow;
  if (!std::strcmp(key, "BitsPerFlag")) return 8;
  return 16;
}
// Type 1 reports 0 as well, because its colour comes from the formula in Spec_EvalFunctions and
// not from a UniFunc.
int32_t Spec_GetNFunctions(BenchSpec* s) { return s->setup->function ? 1 : 0; }
void Spec_EvalFunctions(BenchSpec* s, const double* in, double* out) {
  // Make builds no function for type 1, so the colour is computed here: (0.25, 0.5) gives (0.25,
  // 0.5, 0.75).
  if (s->setup->type == 1) {
    out[0] = in[0], out[1] = in[1], out[2] = 1 - in[0];
    return;
  }
  FunctionEval(gco::Up<Function>(s->setup->function), in, out);
}
// Null until main has decoded the mesh bytes, and null throughout for types 1 to 3.
ShaderData* Spec_GetData(BenchSpec* s) { return s->setup->decoded; }
// This is the user to device matrix, the identity here; the Matrix entry of a type 1 shading goes
// through Spec_FindNumbers instead.
void Spec_GetMatrix(BenchSpec*, double* m) {
  const double id[6] = {1, 0, 0, 1, 0, 0};
  std::memcpy(m, id, sizeof id);
}
// Returns the number of functions even when max leaves no room to store one.
int32_t Spec_GetFunctions(BenchSpec* s, UniFunc** out, int32_t max) {
  if (!s->setup->function) return 0;
  if (max > 0) out[0] = s->setup->function;
  return 1;
}
UniDict* Spec_GetUniDict(BenchSpec*) { return nullptr; }

// User space is device space at 72 dots per inch.
int32_t Dev_Steps(BenchDev* d, int32_t type, double x0, double y0, double x1, double y1) {
  // The step count depends on the segment's length in inches: the diagonal of the 288 unit square
  // is about 407.3 units, or 5.66 inches.
  return ShaderExStepsForInches(&d->super, type, std::hypot(x1 - x0, y1 - y0) / 72.0);
}
// Draws nothing, so the timing leaves out painting; main takes the count from the base's Fills
// field.
void Dev_FillPolygon(BenchDev*, const double*, uint32_t, const double*, uint32_t) {}

// Mesh data: 8-bit flags, 16-bit coordinates and components.
struct Writer {
  std::vector<uint8_t> b;
  // Appends the high byte first, as mesh data needs. bits must be a multiple of 8: Put(288, 16)
  // appends 0x01 and 0x20.
  void Put(uint32_t v, int bits) {
    for (int i = bits / 8 - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  // Drops fractions and needs values from 0 to 65535. Decode maps that range onto itself, so a
  // stored 288 reads back as 288.
  void Point(double x, double y) { Put(uint32_t(x), 16), Put(uint32_t(y), 16); }
  void Colour(double r, double g, double bl) {
    Put(uint32_t(r * 65535), 16), Put(uint32_t(g * 65535), 16), Put(uint32_t(bl * 65535), 16);
  }
};

Setup Make(int32_t type) {
  // The Decode pairs are x, y and three colour components, in the order Writer emits them;
  // components stored as 0 to 65535 come back as 0 to 1.
  Setup s{type, {}, {}, {0, 65535, 0, 65535, 0, 1, 0, 1, 0, 1}, {}, 0, nullptr, nullptr};
  const double c0[3] = {1, 0, 0}, c1[3] = {0, 0, 1}, domain[2] = {0, 1};
  if (type == 2 || type == 3) s.function = UniFunc2_NewInterpolation(3, c0, c1, 1.0, domain, nullptr);
  Writer w;
  switch (type) {
    // Scales the unit square, the default domain of a type 1 shading, to 288 by 288.
    case 1: s.matrix = {288, 0, 0, 288, 0, 0}; break;
    case 2: s.coords = {0, 0, 288, 288}; break;
    // The circles share the centre (144, 144) and grow from radius 0 to 204. The corners lie about
    // 203.7 away, so the outer circle just covers them.
    case 3: s.coords = {144, 144, 0, 144, 144, 204}; break;
    case 4:
      // Flag 0 starts a new triangle, and these three vertices make up one.
      w.Put(0, 8), w.Point(0, 0), w.Colour(1, 0, 0);
      w.Put(0, 8), w.Point(288, 0), w.Colour(0, 1, 0);
      w.Put(0, 8), w.Point(0, 288), w.Colour(0, 0, 1);
      break;
    case 5:
      // Lattice vertices carry no flag byte; two rows of two vertices give a single cell.
      s.verticesPerRow = 2;
      w.Point(0, 0), w.Colour(1, 0, 0), w.Point(288, 0), w.Colour(0, 1, 0);
      w.Point(0, 288), w.Colour(0, 0, 1), w.Point(288, 288), w.Colour(1, 1, 0);
      break;
    default: {
      // Types 6 and 7 share this case: one patch with flag 0, twelve boundary points in order
      // round the edge, then four corner colours. Type 7 puts its four inner points between the
      // two, giving 89 bytes against 73.
      w.Put(0, 8);
      const double p[12][2] = {{0, 0},     {96, 0},    {192, 0},   {288, 0},  {288, 96}, {288, 192},
                               {288, 288}, {192, 288}, {96, 288},  {0, 288},  {0, 192},  {0, 96}};
      for (const auto& q : p) w.Point(q[0], q[1]);
      if (type == 7) w.Point(96, 96), w.Point(192, 96), w.Point(192, 192), w.Point(96, 192);
      w.Colour(1, 0, 0), w.Colour(0, 1, 0), w.Colour(0, 0, 1), w.Colour(1, 1, 0);
    }
  }
  s.data = w.b;
  return s;
}

}  // namespace

GCO_CLASS(BenchSpec, {
    .instance = {gco::slot<ShaderSpecOp::FindNumbers, Spec_FindNumbers>(),
                 gco::slot<ShaderSpecOp::GetInt, Spec_GetInt>(),
                 gco::slot<ShaderSpecOp::GetNFunctions, Spec_GetNFunctions>(),
                 gco::slot<ShaderSpecOp::EvalFunctions, Spec_EvalFunctions>(),
                 gco::slot<ShaderSpecOp::GetData, Spec_GetData>(),
                 gco::slot<ShaderSpecOp::GetMatrix, Spec_GetMatrix>(),
                 gco::slot<ShaderSpecOp::GetFunctions, Spec_GetFunctions>(),
                 gco::slot<ShaderSpecOp::GetUniDict, Spec_GetUniDict>()},
    .klass = {},
})
GCO_CLASS(BenchDev, {
    .instance = {gco::slot<ShaderExOp::StepsForSegment, Dev_Steps>(),
                 gco::slot<ShaderExOp::FillPolygon, Dev_FillPolygon>()},
    .klass = {},
})

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 20;
  GCO_Init();
  std::printf("%-5s %12s %14s %12s\n", "type", "fills/shade", "fills/s", "shades/s");
  for (int32_t type = 1; type <= 7; ++type) {
    Setup setup = Make(type);
    auto* spec = GenericAlloc<BenchSpec>(BenchSpecBind());
    spec->setup = &setup;
    Clr* rgb = Clr_NewDevBase(kClrKindRGB);
    ShaderSpec_InitFields(&spec->super, type, rgb, nullptr);
    GCO_Discard(rgb);
    if (type >= 4) {
      // The bytes are copied to an rt_alloc block that is handed to ShaderDataNew and not freed
      // here. Decoding follows ShaderSpec_InitFields, since it takes the spec, and stays outside
      // the timed loop.
      auto* raw = static_cast<uint8_t*>(rt_alloc(setup.data.size()));
      std::memcpy(raw, setup.data.data(), setup.data.size());
      setup.decoded = ShaderDataNew(&spec->super, raw, static_cast<uint32_t>(setup.data.size()));
    }
    auto* dev = GenericAlloc<BenchDev>(BenchDevBind());
    Shader* shader = Shader_New(&spec->super);
    ShaderAttachDevice(shader, &dev->super);
    const double rect[4] = {0, 0, 288, 288};
    int64_t fills = 0;
    const auto t0 = Clock::now();
    for (int i = 0; i < repeats; ++i) {
      ShaderShade(shader, rect);
      // Added after each shade, so the total relies on Fills holding the count of the latest shade
      // alone.
      fills += dev->super.Fills;
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("%-5d %12lld %14.0f %12.1f\n", type, static_cast<long long>(fills / repeats),
                s > 0 ? fills / s : 0.0, s > 0 ? repeats / s : 0.0);
    // The shader and device go first, then the mesh and the spec they were working from; setup
    // itself lives until the end of the pass.
    GCO_Discard(shader);
    GCO_Discard(dev);
    GCO_DisPtr(&setup.decoded);
    GCO_Discard(spec);
    GCO_Discard(setup.function);
  }
  GCO_Done();
  return 0;
}
