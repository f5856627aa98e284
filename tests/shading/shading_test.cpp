// The test ShaderSpec, the recording device and the point tests.
#include "shading_test.h"

#include <algorithm>

namespace shading_test {

namespace {

// Feeds the shading engine from a Model and writes down what it paints. The class tables at the
// bottom bind the functions here to the operations of ShaderSpec and ShaderEx, so engine calls on
// a TestSpec read the Model and calls on a TestDev append to the Record. Fills stay in painting
// order, and FillAt searches them backwards to find the colour left visible at a point. Model and
// Record are plain borrowed pointers, set by NewSpec and NewDev, and must outlive the objects that
// use them.
Model* M(TestSpec* s) { return s->model; }

// Returns the stored length, not the number copied, so a caller can tell a short array from a full
// one: two stored values with max 4 return 2. An absent key and an empty array both return 0.
int32_t Spec_FindNumbers(TestSpec* s, const char* key, double* out, int32_t max) {
  auto it = M(s)->numbers.find(key);
  if (it == M(s)->numbers.end()) return 0;
  const auto& v = it->second;
  for (size_t i = 0; i < v.size() && static_cast<int32_t>(i) < max; ++i) out[i] = v[i];
  return static_cast<int32_t>(v.size());
}
int32_t Spec_GetInt(TestSpec* s, const char* key) {
  auto it = M(s)->ints.find(key);
  if (it == M(s)->ints.end()) PS_THROW(kPse_undefined);
  return it->second;
}
// Real functions win over nFunctions, which counts only while funcs is empty; mesh tests use it to
// ask for parametric colours without building a function.
int32_t Spec_GetNFunctions(TestSpec* s) {
  return M(s)->funcs.empty() ? M(s)->nFunctions : static_cast<int32_t>(M(s)->funcs.size());
}
void Spec_EvalFunctions(TestSpec* s, const double* in, double* out) {
  Model* m = M(s);
  // The check precedes the count, so throwAfter 2 lets two calls through and raises on the third,
  // 0 raises at once, and a negative value turns the fault off.
  if (m->throwAfter >= 0 && m->evalCalls >= m->throwAfter) PS_THROW(kPse_rangecheck);
  ++m->evalCalls;
  if (!m->funcs.empty()) {
    int32_t n = 0;
    for (UniFunc* f : m->funcs) {
      // Each function writes to its own full-sized buffer first, because it may have more outputs
      // than out has room left; the results are then joined in function order.
      double buf[kFunctionMaxOutputs];
      FunctionEval(gco::Up<Function>(f), in, buf);
      const int32_t k = FunctionGetNOutput(gco::Up<Function>(f));
      // Nothing past the 33 values a colour buffer holds.
      for (int32_t i = 0; i < k && n < kShaderMaxValues; ++i) out[n++] = buf[i];
    }
    return;
  }
  m->eval(in, out);
}
// Also stores the answer in the base object, so code that reads the field sees it only once this
// has run.
int Spec_HasAlpha(TestSpec* s) {
  s->super.HasAlpha = M(s)->alpha ? 1 : 0;
  return M(s)->alpha ? 1 : 0;
}
ShaderData* Spec_GetData(TestSpec* s) { return M(s)->data; }
void Spec_GetMatrix(TestSpec* s, double* out) { std::memcpy(out, M(s)->matrix, 6 * sizeof(double)); }
// With max 0 only the count is returned and out is not touched. The pointers are handed out
// without adding a use; the Model keeps its own.
int32_t Spec_GetFunctions(TestSpec* s, UniFunc** out, int32_t max) {
  const auto& f = M(s)->funcs;
  if (max == 0) return static_cast<int32_t>(f.size());
  int32_t n = 0;
  for (; n < max && n < static_cast<int32_t>(f.size()); ++n) out[n] = f[size_t(n)];
  return n;
}
UniDict* Spec_GetUniDict(TestSpec*) { return nullptr; }

std::vector<double> Flatten(const std::vector<double>& p);

Record* R(TestDev* d) { return d->rec; }
std::vector<double> Colour(TestDev* d, const double* c) {
  return std::vector<double>(c, c + R(d)->ncolour);
}
// The base runs first, so a begin that raises is not counted and the tests can compare begins with
// ends.
void Dev_Begin(TestDev* d, const double* rect) {
  ShaderEx_Begin(&d->super, rect);
  ++R(d)->begins;
}
void Dev_End(TestDev* d) { ++R(d)->ends; }
// Converts the segment to device units and then inches. From (0, 0) to (288, 0) at scale 1 it is 4
// inches, which is 192 steps at 48 an inch.
int32_t Dev_Steps(TestDev* d, int32_t type, double x0, double y0, double x1, double y1) {
  const double len = std::hypot(x1 - x0, y1 - y0) * d->scale;
  return ShaderExStepsForInches(&d->super, type, len / 72.0);
}
void Dev_ClipRect(TestDev* d, const double* r) {
  ++R(d)->clips;
  std::memcpy(R(d)->clip, r, 4 * sizeof(double));
}
void Dev_FillPolygon(TestDev* d, const double* pts, uint32_t n, const double* colour, uint32_t curves) {
  Fill f{kPolygon};
  f.pts.assign(pts, pts + 2 * n);
  f.curves = curves != 0;
  // Flattened once here, since Covers is asked about the same fill for many points.
  if (f.curves) f.flat = Flatten(f.pts);
  f.colour = Colour(d, colour);
  R(d)->fills.push_back(std::move(f));
}
// Either circle may be null. It is then stored empty and contains no point, so the ring becomes
// the whole disc of the other circle.
void Dev_FillRing(TestDev* d, const double* c1, const double* c2, const double* colour) {
  Fill f{kRing};
  if (c1) f.c1.assign(c1, c1 + 3);
  if (c2) f.c2.assign(c2, c2 + 3);
  f.colour = Colour(d, colour);
  R(d)->fills.push_back(std::move(f));
}
void Dev_FillSector(TestDev* d, const double* pts, int32_t n, uint32_t cw, const double* colour,
                    double cx, double cy, double r) {
  Fill f{kSector};
  f.pts.assign(pts, pts + 2 * n);
  f.clockwise = cw != 0;
  f.colour = Colour(d, colour);
  f.cx = cx, f.cy = cy, f.r = r;
  R(d)->fills.push_back(std::move(f));
}
void Dev_FillCircleRect(TestDev* d, const double* rect, const double* colour, double cx, double cy,
                        double r) {
  Fill f{kCircleRect};
  std::memcpy(f.rect, rect, sizeof f.rect);
  f.colour = Colour(d, colour);
  f.cx = cx, f.cy = cy, f.r = r;
  R(d)->fills.push_back(std::move(f));
}

// Even-odd point in polygon.
bool InPolygon(const std::vector<double>& p, double x, double y) {
  bool in = false;
  double lo = INFINITY, hi = -INFINITY;
  for (size_t i = 0; i < p.size(); i += 2) lo = std::fmin(lo, p[i]), hi = std::fmax(hi, p[i]);
  if (x < lo || x > hi) return false;
  const size_t n = p.size() / 2;
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const double xi = p[2 * i], yi = p[2 * i + 1], xj = p[2 * j], yj = p[2 * j + 1];
    // Comparing with > on both ends counts a vertex lying exactly at y for one side only, and
    // skips horizontal edges, so yj - yi is not zero in the division.
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

// The closed four-curve boundary flattened into a polygon.
std::vector<double> Flatten(const std::vector<double>& p) {
  std::vector<double> out = {p[0], p[1]};
  // Neighbouring curves share an end point, hence the stride of 6 values. A boundary of 13 points
  // has 26 values, so s takes 0, 6, 12 and 18: four curves, 33 points out.
  for (size_t s = 0; s + 7 < p.size(); s += 6) {
    const double* q = &p[s];
    for (int k = 1; k <= 8; ++k) {
      const double t = k / 8.0, u = 1 - t;
      for (int c = 0; c < 2; ++c)
        out.push_back(u * u * u * q[c] + 3 * u * u * t * q[2 + c] + 3 * u * t * t * q[4 + c] +
                      t * t * t * q[6 + c]);
    }
  }
  return out;
}

bool InCircle(const std::vector<double>& c, double x, double y) {
  return !c.empty() && std::hypot(x - c[0], y - c[1]) < c[2];
}

}  // namespace

bool Covers(const Fill& f, double x, double y) {
  switch (f.kind) {
    case kPolygon: return InPolygon(f.curves ? f.flat : f.pts, x, y);
    // In exactly one circle. With concentric radii 10 and 20, a point at distance 15 is covered,
    // while one at 5 is in both and is not.
    case kRing: return InCircle(f.c1, x, y) != InCircle(f.c2, x, y);
    case kCircleRect: {
      const bool inRect = f.rect[0] < x && x < f.rect[2] && f.rect[1] < y && y < f.rect[3];
      return inRect != (std::hypot(x - f.cx, y - f.cy) < f.r);
    }
    case kSector: {
      // The polygon closed by the chord: right for points away from the arc.
      return InPolygon(f.pts, x, y) || std::hypot(x - f.cx, y - f.cy) < f.r;
    }
  }
  return false;
}

// Later fills paint over earlier ones, so the first hit from the back is the visible one.
int FillAt(const Record& r, double x, double y) {
  for (int i = static_cast<int>(r.fills.size()) - 1; i >= 0; --i)
    if (Covers(r.fills[size_t(i)], x, y)) return i;
  return -1;
}

// Only the length of c0 is passed on, so c1 must have as many values.
UniFunc* Linear(std::vector<double> c0, std::vector<double> c1, double d0, double d1) {
  const double domain[2] = {d0, d1};
  return UniFunc2_NewInterpolation(static_cast<int32_t>(c0.size()), c0.data(), c1.data(), 1.0,
                                   domain, nullptr);
}

TestSpec* NewSpec(Model* m, int32_t type, ClrKind kind, const double* bbox) {
  // The references release the object and the colour space if ShaderSpec_InitFields raises, as it
  // does for type 0; on success release() hands the use to the caller.
  GcoRef<TestSpec> s(GenericAlloc<TestSpec>(TestSpecBind()));
  s->model = m;
  GcoRef<Clr> c(Clr_NewDevBase(kind));
  ShaderSpec_InitFields(&s->super, type, c.get(), bbox);
  return s.release();
}

TestDev* NewDev(Record* r, double scale) {
  auto* d = GenericAlloc<TestDev>(TestDevBind());
  d->rec = r;
  d->scale = scale;
  return d;
}

}  // namespace shading_test

using namespace shading_test;

GCO_CLASS(TestSpec, {
    .instance = {gco::slot<ShaderSpecOp::FindNumbers, Spec_FindNumbers>(),
                 gco::slot<ShaderSpecOp::GetInt, Spec_GetInt>(),
                 gco::slot<ShaderSpecOp::GetNFunctions, Spec_GetNFunctions>(),
                 gco::slot<ShaderSpecOp::EvalFunctions, Spec_EvalFunctions>(),
                 gco::slot<ShaderSpecOp::HasAlpha, Spec_HasAlpha>(),
                 gco::slot<ShaderSpecOp::GetData, Spec_GetData>(),
                 gco::slot<ShaderSpecOp::GetMatrix, Spec_GetMatrix>(),
                 gco::slot<ShaderSpecOp::GetFunctions, Spec_GetFunctions>(),
                 gco::slot<ShaderSpecOp::GetUniDict, Spec_GetUniDict>()},
    .klass = {},
})

GCO_CLASS(TestDev, {
    .instance = {gco::slot<ShaderExOp::Begin, Dev_Begin>(),
                 gco::slot<ShaderExOp::End, Dev_End>(),
                 gco::slot<ShaderExOp::StepsForSegment, Dev_Steps>(),
                 gco::slot<ShaderExOp::ClipRect, Dev_ClipRect>(),
                 gco::slot<ShaderExOp::FillPolygon, Dev_FillPolygon>(),
                 gco::slot<ShaderExOp::FillRing, Dev_FillRing>(),
                 gco::slot<ShaderExOp::FillSector, Dev_FillSector>(),
                 gco::slot<ShaderExOp::FillCircleRect, Dev_FillCircleRect>()},
    .klass = {},
})
