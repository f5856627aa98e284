// Digests of one-input functions: segments over which the function runs
// linearly or nearly so, for the shading engine.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "colour/function.h"
#include "interp/pserror.h"
#include "runtime/rt_error.h"

namespace {

// The most segments one digest may hold, and the most an exponent asks for.
constexpr int64_t kMaxSegments = 65536;
// Also the count used for an exponent of 0, where 1/a has no value.
constexpr int32_t kMaxExponentSegments = 64;
// Adjacent segments whose widths and value changes differ by less than
// this are merged.
constexpr double kMergeTolerance = 1.0 / 512;
// Inputs closer than this count as one boundary when digests are combined. FuncDig_New uses a
// thousandth of it for a single function.
constexpr double kSameT = 1e-5;

// The boundaries of f's segments over [d0, d1], in increasing order.
void Boundaries(UniFunc* f, double d0, double d1, std::vector<double>* t, int32_t depth) {
  // Stitching functions recurse through their sub-functions, so this check ends a chain that is
  // too deep or refers back to itself.
  if (depth > kStitchMaxDepth) PS_THROW(kPse_limitcheck);
  const double w = d1 - d0;
  switch (f->type) {
    case 0: {
      const uint32_t size0 = reinterpret_cast<UniFunc0*>(f)->size[0];
      // A table of n samples has n - 1 linear intervals: size 5 over [0, 1] adds 0.25, 0.5 and
      // 0.75. The minimum is taken while still unsigned, so a huge size cannot turn negative in
      // the cast. A size of 0 or 1 gives one segment.
      const int32_t c = size0 > 1 ? static_cast<int32_t>(std::min<uint32_t>(size0 - 1, kMaxSegments)) : 1;
      for (int32_t i = 1; i < c; ++i) t->push_back(d0 + w * i / c);
      break;
    }
    case 2: {
      const double a = std::fabs(reinterpret_cast<UniFunc2*>(f)->exponent);
      // The count follows how sharply the power curve bends: exponent 0.25 gives 4 segments, 2.7
      // gives 2, and 0 gives the maximum. Between 0.5 and 1 floor yields 0, which the clamp lifts
      // to 1. The sign is dropped, so -3 is cut like 3.
      double cc = a <= 0.5 ? (a > 0 ? std::floor(1 / a) : kMaxExponentSegments) : std::floor(a);
      const int32_t c = static_cast<int32_t>(std::clamp(cc, 1.0, double(kMaxExponentSegments)));
      if (c == 1) break;
      std::vector<double> inner;
      double width = w / 2;
      // Small exponents bend most near D0, so the short segments go there. With exponent 0.25 over
      // [0, 1], c is 4 and the loop finds 0.5, 0.25, 0.125.
      if (a <= 0.5) {  // toward D0 from D1: the last segment W/2, each earlier half the next
        double at = d1;
        for (int32_t i = 0; i < c - 1; ++i) {
          at -= width;
          inner.push_back(at);
          width /= 2;
        }
        // The walk ran downwards from D1; reversing puts the points in increasing order.
        std::reverse(inner.begin(), inner.end());
      } else {  // toward D1 from D0
        // Larger exponents are cut finer towards D1: exponent 3 over [0, 1] gives 0.5 and 0.75.
        double at = d0;
        for (int32_t i = 0; i < c - 1; ++i) {
          at += width;
          inner.push_back(at);
          width /= 2;
        }
      }
      t->insert(t->end(), inner.begin(), inner.end());
      break;
    }
    case 3: {
      auto* s = reinterpret_cast<UniFunc3*>(f);
      for (int32_t i = 0; i < s->k; ++i) {
        double lo, hi, e0, e1;
        UniFunc3GetSubdomain(s, i, &lo, &hi);
        UniFunc3GetEncodePair(s, i, &e0, &e1);
        // The joint itself is a boundary even when this subdomain is empty, because the function
        // may change abruptly there.
        if (i > 0) t->push_back(lo);
        // An empty subdomain has no inside to cut and would add nothing. The negated test also
        // skips a NaN bound.
        if (!(hi > lo)) continue;
        UniFunc* sub = UniFunc3GetFunction(s, i);
        const double sd0 = sub->domain[0], sd1 = sub->domain[1];
        std::vector<double> st;
        Boundaries(sub, sd0, sd1, &st, depth + 1);
        // A sub-function boundary at input u lies where the encoded input
        // reaches u; only those inside the encoded span count.
        for (double u : st) {
          // A constant encoding feeds the sub-function one input across the whole subdomain, so
          // its boundaries are not crossed, and the division below would be by zero.
          if (e1 == e0) break;
          // This inverts the encoding and also works when it runs backwards. With lo 0.5, hi 1, e0
          // 1, e1 0 and u 0.25, x is 0.875. Backward encodings deliver their points in decreasing
          // order, so FuncDig_New has to sort.
          const double x = lo + (u - e0) * (hi - lo) / (e1 - e0);
          if (x > lo && x < hi) t->push_back(x);
        }
        // Checked after each sub-function too, so that a long stitching function stops early
        // instead of first collecting all its points.
        if (t->size() > size_t(kMaxSegments)) PS_THROW(kPse_limitcheck);
      }
      break;
    }
    default:
      break;
  }
  if (t->size() > size_t(kMaxSegments)) PS_THROW(kPse_limitcheck);
}

// Copies segs into an array the digest owns and FuncDig_Destroy frees. The copy is bytewise, so
// FuncDigSegment must stay free of members that need a constructor.
FuncDig* NewDigest(GcoClass* c, int32_t nComps, const std::vector<FuncDigSegment>& segs) {
  auto* d = GenericAlloc<FuncDig>(c);
  d->nComps = nComps;
  d->nSegments = static_cast<int32_t>(segs.size());
  d->capacity = d->nSegments;
  if (!segs.empty()) {
    d->segments = static_cast<FuncDigSegment*>(rt_allocX(int64_t(segs.size()), sizeof(FuncDigSegment)));
    std::memcpy(d->segments, segs.data(), segs.size() * sizeof(FuncDigSegment));
  }
  return d;
}

// Evaluates f at t into a value set.
void Values(UniFunc* f, double t, double* out) {
  // Sized for the largest output count, since the evaluation may write more values than a digest
  // keeps. Missing outputs are set to 0, which lets whole value sets be copied and compared.
  double v[kFunctionMaxOutputs];
  FunctionEval(gco::Up<Function>(f), &t, v);
  for (int32_t j = 0; j < kFuncDigValues; ++j) out[j] = j < f->nOut ? v[j] : 0;
}

// Cuts each segment into s equal parts by interpolating its end values; the function is not
// evaluated again. A segment over [0, 1] with s = 4 has [0.25, 0.5] as its second part.
std::vector<FuncDigSegment> Split(const std::vector<FuncDigSegment>& in, int32_t s, int32_t n) {
  std::vector<FuncDigSegment> out;
  for (const FuncDigSegment& g : in)
    for (int32_t p = 0; p < s; ++p) {
      FuncDigSegment q = g;
      const double a = double(p) / s, b = double(p + 1) / s;
      q.t0 = g.t0 + (g.t1 - g.t0) * a;
      // The last part takes t1 itself, so rounding cannot leave a gap before the next segment.
      q.t1 = p + 1 == s ? g.t1 : g.t0 + (g.t1 - g.t0) * b;
      for (int32_t j = 0; j < n; ++j) {
        q.start[j] = g.start[j] + (g.end[j] - g.start[j]) * a;
        q.end[j] = g.start[j] + (g.end[j] - g.start[j]) * b;
      }
      out.push_back(q);
    }
  return out;
}

// Joins runs of neighbours with like widths and value changes. A linear table with four intervals
// of 0.25, rising 0.25 in each, becomes one segment over [0, 1].
std::vector<FuncDigSegment> Merge(const std::vector<FuncDigSegment>& in, int32_t n) {
  std::vector<FuncDigSegment> out;
  size_t i = 0;
  while (i < in.size()) {
    FuncDigSegment m = in[i];
    // Width and change are taken from the first segment of the run, not from the grown m. Measured
    // against m, the third segment would be compared with a double width and the run would stop.
    const double width = m.t1 - m.t0;
    double change[kFuncDigValues];
    for (int32_t j = 0; j < n; ++j) change[j] = m.end[j] - m.start[j];
    size_t k = i + 1;
    for (; k < in.size(); ++k) {
      const FuncDigSegment& g = in[k];
      if (g.exact != m.exact) break;
      bool like = std::fabs((g.t1 - g.t0) - width) < kMergeTolerance;
      for (int32_t j = 0; like && j < n; ++j)
        like = std::fabs((g.end[j] - g.start[j]) - change[j]) < kMergeTolerance;
      if (!like) break;
      m.t1 = g.t1;
      std::memcpy(m.end, g.end, sizeof m.end);
    }
    out.push_back(m);
    i = k;
  }
  return out;
}

FuncDig* FuncDig_New(GcoClass* c, UniFunc* f, int32_t subdivision) {
  FuncDigBind_C(c);
  if (!f) PS_THROW(kPse_typecheck);
  // A function keeps its digest, so a later call gets the same one whatever subdivision it asks
  // for.
  if (f->digest) {
    GCO_Use(f->digest);
    return f->digest;
  }
  // A subdivision outside 1 to 7 is treated as 1, not refused.
  const int32_t s = subdivision >= 1 && subdivision <= 7 ? subdivision : 1;
  if (f->nIn != 1) RT_THROW_ERR(kErr_RangeCheck);
  const double d0 = f->domain[0], d1 = f->domain[1];
  std::vector<double> t = {d0};
  Boundaries(f, d0, d1, &t, 0);
  t.push_back(d1);
  std::sort(t.begin(), t.end());
  // Nearly equal points would make segments of almost no width, whose slope is meaningless. The
  // predicate relies on the sort: b is not less than a.
  t.erase(std::unique(t.begin(), t.end(), [](double a, double b) { return b - a < kSameT * 1e-3; }),
          t.end());
  // A domain narrower than the tolerance collapses to one point; both ends are put back so that
  // there is still one segment.
  if (t.size() < 2) t = {d0, d1};
  // Tested after multiplying by s, in 64 bits, before anything is evaluated: 20000 segments pass
  // with s = 3 but not with s = 4.
  if (int64_t(t.size() - 1) * s > kMaxSegments) PS_THROW(kPse_limitcheck);
  std::vector<FuncDigSegment> segs(t.size() - 1);
  // prev carries the end values of one segment to the start of the next, so the function is
  // evaluated once per boundary and neighbours meet exactly.
  double prev[kFuncDigValues];
  Values(f, t[0], prev);
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    FuncDigSegment& g = segs[i];
    std::memset(&g, 0, sizeof g);
    g.t0 = t[i];
    g.t1 = t[i + 1];
    std::memcpy(g.start, prev, sizeof prev);
    Values(f, g.t1, g.end);
    std::memcpy(prev, g.end, sizeof prev);
  }
  // Subdivided segments are not merged, since merging would join the equal parts again.
  segs = s > 1 ? Split(segs, s, f->nOut) : Merge(segs, f->nOut);
  FuncDig* d = NewDigest(c, f->nOut, segs);
  UniFuncSetDigest(f, d);  // the function holds one use, the caller another
  return d;
}

// The value of component 0 of digest d at t (inside its span).
double ValueAt(const FuncDig* d, double t) {
  // Takes the first segment whose end reaches t, with kSameT of slack because combined boundaries
  // may have moved by that much. Beyond the last segment the ratio is clamped, so the end value
  // holds; before the first, its start value holds.
  for (int32_t i = 0; i < d->nSegments; ++i) {
    const FuncDigSegment& g = d->segments[i];
    if (t <= g.t1 + kSameT || i + 1 == d->nSegments) {
      const double w = g.t1 - g.t0;
      const double r = w > 0 ? std::clamp((t - g.t0) / w, 0.0, 1.0) : 0;
      return g.start[0] + r * (g.end[0] - g.start[0]);
    }
  }
  return 0;
}

// Makes one digest from several functions, with component 0 of function j as component j. The
// boundaries of all are pooled: one function cut at 0.5 and another at 0.25, both over [0, 1],
// give segments between 0, 0.25, 0.5 and 1.
FuncDig* FuncDig_NewCombo(GcoClass* c, UniFunc** functions, int32_t count, int32_t subdivision) {
  FuncDigBind_C(c);
  if (!functions || count < 1 || count > kFuncDigValues) PS_THROW(kPse_rangecheck);
  // Declared outside the try block so that the handler can release the digests gathered before a
  // failure.
  std::vector<FuncDig*> digs;
  rt_TryBlock blk;
  FuncDig* result = nullptr;
  RT_TRY(blk) {
    std::vector<double> t;
    for (int32_t j = 0; j < count; ++j) {
      digs.push_back(FuncDigNew(functions[j], subdivision));
      for (int32_t i = 0; i < digs.back()->nSegments; ++i) {
        t.push_back(digs.back()->segments[i].t0);
        t.push_back(digs.back()->segments[i].t1);
      }
    }
    std::sort(t.begin(), t.end());
    t.erase(std::unique(t.begin(), t.end(), [](double a, double b) { return b - a < kSameT; }), t.end());
    std::vector<FuncDigSegment> segs;
    for (size_t i = 0; i + 1 < t.size(); ++i) {
      FuncDigSegment g;
      std::memset(&g, 0, sizeof g);
      g.t0 = t[i];
      g.t1 = t[i + 1];
      for (int32_t j = 0; j < count; ++j) {
        // Within a pooled interval the digests run linearly up to the tolerance, so their values
        // at the two ends are enough.
        g.start[j] = ValueAt(digs[size_t(j)], g.t0);
        g.end[j] = ValueAt(digs[size_t(j)], g.t1);
      }
      segs.push_back(g);
    }
    result = NewDigest(c, 0, segs);
  }
  RT_CATCH(blk) {
    for (FuncDig* d : digs) GCO_Discard(d);
    rt_RethrowException(&blk.code);
  }
  // These uses were needed only for the sampling; the result holds its own values and no reference
  // to them.
  for (FuncDig* d : digs) GCO_Discard(d);
  return result;
}

void FuncDig_Destroy(FuncDig* d) {
  // The array goes first, while d can still be read.
  rt_free(d->segments);
  Generic_Destroy(gco::AsGeneric(d));
}

int32_t FuncDig_GetNSegments(FuncDig* d) { return d->nSegments; }

void FuncDig_GetSegment(FuncDig* d, int32_t i, FuncDigSegment* out) {
  if (i < 0 || i >= d->nSegments) PS_THROW(kPse_rangecheck);
  *out = d->segments[i];
}

// The array belongs to the digest, so the caller must keep a use of d while reading it. GetSegment
// gives a copy instead.
const FuncDigSegment* FuncDig_GetSegments(FuncDig* d) { return d->segments; }

}  // namespace

// The functions above have internal linkage, so other files reach them through these slots; a new
// operation needs one here.
GCO_CLASS(FuncDig, {
    .instance = {gco::slot<GenericOp::Destroy, FuncDig_Destroy>(),
                 gco::slot<FuncDigOp::GetNSegments, FuncDig_GetNSegments>(),
                 gco::slot<FuncDigOp::GetSegment, FuncDig_GetSegment>(),
                 gco::slot<FuncDigOp::GetSegments, FuncDig_GetSegments>()},
    .klass = {gco::slot<FuncDigCls::New, FuncDig_New>(),
              gco::slot<FuncDigCls::NewCombo, FuncDig_NewCombo>()},
})

GCO_CLASS(ComboFuncDig, {.instance = {}, .klass = {}})
