// Device clipper benchmark.
//
// 10,000 random polygons (5 to 12 vertices, some crossing themselves) are
// filled through a clipper in front of a device that cannot clip, against
// a complex clip (a ring with a star-shaped hole, so that most fills cross
// its edges and go through regions). The same polygons are then stroked.
// For each pass the best of a few runs is printed, with the number of
// polygons and points that reached the device, so that a change of speed can
// be told from a change of output.
//
//   bench_clipper [polygons] [runs]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "device/dvclip.h"
#include "geometry/pth.h"
#include "runtime/gco.h"
#include "runtime/rt_error.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A device that cannot clip and counts what reaches it.
struct CountDv {
  using Super = Dv;
  Dv super;
  int64_t fills;
  int64_t strokes;
  int64_t points;
};

}  // namespace

GCO_DECLARE_CLASS(CountDv);
GCO_SLOT_COUNTS(CountDv, 57, 4);

namespace {

int32_t CountDv_FillPath(CountDv* d, Pth* p) {
  ++d->fills;
  d->points += PthCount(p);
  return 1;
}
void CountDv_StrokePath(CountDv* d, Pth* p) {
  ++d->strokes;
  d->points += PthCount(p);
}
int32_t CountDv_Query(CountDv*, uint32_t what, void*) {
  return what == kDvQueryEvenOdd || what == kDvQueryNonZero ? 1 : 0;  // level 0: no clipping
}

Pth* RandomPolygon(std::mt19937& rng) {
  std::uniform_real_distribution<double> centre(0, 2000), radius(10, 300), unit(0, 1);
  std::uniform_int_distribution<int> sides(5, 12);
  const double cx = centre(rng), cy = centre(rng), r = radius(rng);
  const int n = sides(rng);
  const bool crossing = unit(rng) < 0.2;
  Pth* p = PthNew();
  for (int i = 0; i < n; ++i) {
    const double a = 6.283185307179586 * (crossing ? (2.0 * i) / n : (i + 0.7 * unit(rng)) / n);
    const double rr = r * (0.4 + 0.6 * unit(rng));
    if (i == 0)
      PthMoveTo(p, cx + rr * std::cos(a), cy + rr * std::sin(a));
    else
      PthLineTo(p, cx + rr * std::cos(a), cy + rr * std::sin(a));
  }
  PthClosePath(p);
  return p;
}

// A ring (1800 x 1800) with a 24-point star cut out of it.
Pth* ComplexClip() {
  Pth* p = PthNew();
  PthAddRect(p, 100, 100, 1900, 1900);
  for (int i = 0; i < 24; ++i) {
    const double a = 6.283185307179586 * i / 24, rr = i % 2 ? 350 : 800;
    if (i == 0)
      PthMoveTo(p, 1000 + rr * std::cos(a), 1000 + rr * std::sin(a));
    else
      PthLineTo(p, 1000 + rr * std::cos(a), 1000 + rr * std::sin(a));
  }
  PthClosePath(p);
  return p;
}

}  // namespace

GCO_CLASS(CountDv, {
    .instance = {gco::slot<DvOp::FillPath, CountDv_FillPath>(),
                 gco::slot<DvOp::StrokePath, CountDv_StrokePath>(),
                 gco::slot<DvOp::Query, CountDv_Query>()},
    .klass = {},
})

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  GCO_Init();
  std::mt19937 rng(20261227);
  std::vector<Pth*> polys;
  int64_t inputPoints = 0;
  for (int i = 0; i < count; ++i) {
    polys.push_back(RandomPolygon(rng));
    inputPoints += PthCount(polys.back());
  }
  std::printf("clipper: %d random polygons (%lld points) against a ring with a star hole\n", count,
              static_cast<long long>(inputPoints));
  for (int pass = 0; pass < 2; ++pass) {
    const bool stroke = pass == 1;
    double best = 1e300;
    int64_t out = 0, points = 0;
    for (int run = 0; run < runs; ++run) {
      CountDv* device = GenericAlloc<CountDv>(CountDvBind());
      Dv* chain = DVCLIPPER_IfNeeded(&device->super);
      Pth* clip = ComplexClip();
      const uint32_t rule = 1;  // even-odd: the star is a hole
      DvSetClip(chain, &clip, &rule, 1);
      GCO_Discard(clip);
      const auto t0 = Clock::now();
      for (Pth* p : polys) {
        if (stroke)
          DvStrokePath(chain, p);
        else
          DvFillPath(chain, p);
      }
      best = std::min(best, Ms(Clock::now() - t0));
      out = stroke ? device->strokes : device->fills;
      points = device->points;
      GCO_Discard(chain);
    }
    std::printf("  %-7s %9.1f ms  %8.0f polygons/s  %lld reached the device (%lld points)\n",
                stroke ? "strokes" : "fills", best, count / (best / 1000.0),
                static_cast<long long>(out), static_cast<long long>(points));
  }
  for (Pth* p : polys) GCO_Discard(p);
  GCO_Done();
  return 0;
}
