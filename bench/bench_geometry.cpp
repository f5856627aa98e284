// Geometry benchmark.
//
// 1. 10,000 random closed polygons with curved edges are flattened
//    (Pth.Flatten) and then scan-converted under the non-zero rule
//    (Pth.Lock, Rgn_NewPath), and the regions are turned back into outline
//    polygons (Rgn_ReturnPath). Each stage is timed separately; the best of a
//    few runs is printed with the amount of work done, so that a change of
//    speed can be told from a change of output.
// 2. The polygon engine (Ply) runs its whole pipeline on sets of
//    overlapping, self-crossing polygons of a growing number of edges; the
//    time per set, the sets per second and the growth factor of the time
//    per doubling of the edges are printed. The pair test is quadratic in
//    the edges after splitting, so the factor tends to 4 where crossings grow
//    with the edges (circles) and to 16 where they grow with their square
//    (stars).
//
//   bench_geometry [polygons] [runs]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "runtime/gco.h"
#include "runtime/rt_error.h"
#include "geometry/ply.h"
#include "geometry/pth.h"
#include "geometry/rgn.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A star-shaped polygon around a random centre whose edges are cubic curves
// with jittered control points.
Pth* RandomCurvedPolygon(std::mt19937& rng) {
  std::uniform_real_distribution<double> centre(500, 3500), radius(20, 400), unit(0, 1);
  std::uniform_int_distribution<int> sides(5, 12);
  double cx = centre(rng), cy = centre(rng), r = radius(rng);
  int n = sides(rng);
  std::vector<double> xs(n), ys(n);
  for (int i = 0; i < n; ++i) {
    double a = 6.283185307179586 * (i + 0.8 * unit(rng)) / n;
    double rr = r * (0.5 + 0.5 * unit(rng));
    xs[i] = cx + rr * std::cos(a);
    ys[i] = cy + rr * std::sin(a);
  }
  Pth* p = PthNew();
  PthMoveTo(p, xs[0], ys[0]);
  for (int i = 0; i < n; ++i) {
    int j = (i + 1) % n;
    double jx = r * (unit(rng) - 0.5), jy = r * (unit(rng) - 0.5);
    PthCurveTo(p, xs[i] + (xs[j] - xs[i]) / 3 + jx, ys[i] + (ys[j] - ys[i]) / 3 + jy,
               xs[i] + 2 * (xs[j] - xs[i]) / 3 - jy, ys[i] + 2 * (ys[j] - ys[i]) / 3 + jx, xs[j],
               ys[j]);
  }
  PthClosePath(p);
  return p;
}

struct Result {
  double flattenMs, scanMs, outlineMs;
  int64_t records, rows, outlinePoints;
};

Result Run(int polygons, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Pth*> paths;
  paths.reserve(polygons);
  for (int i = 0; i < polygons; ++i) paths.push_back(RandomCurvedPolygon(rng));

  Result r{0, 0, 0, 0, 0, 0};
  std::vector<Rgn*> regions;
  regions.reserve(polygons);
  auto t0 = Clock::now();
  for (Pth* p : paths) PthFlatten(p);
  auto t1 = Clock::now();
  for (Pth* p : paths) {
    r.records += PthCount(p);
    PthIntLock ip(p);
    Rgn* rgn = Rgn_NewPath(ip.count(), ip.xy(), ip.types(), kRgnNonZero);
    if (rgn) {
      if (rgn->kind == kRgnComplex) r.rows += rgn->rowCount;
      regions.push_back(rgn);
    }
  }
  auto t2 = Clock::now();
  for (Rgn* rgn : regions) {
    int32_t* xy = nullptr;
    uint8_t* types = nullptr;
    r.outlinePoints += Rgn_ReturnPath(rgn, &xy, &types);
    rt_free(xy);
    rt_free(types);
  }
  auto t3 = Clock::now();
  r.flattenMs = Ms(t1 - t0);
  r.scanMs = Ms(t2 - t1);
  r.outlineMs = Ms(t3 - t2);
  for (Rgn* rgn : regions) GCO_Discard(rgn);
  for (Pth* p : paths) GCO_Discard(p);
  return r;
}

// ----- the polygon engine -------------------------------------------------------------------

// `count` overlapping star polygons whose points jump around their centre,
// so that every polygon crosses itself and its neighbours: the number of
// crossings grows with the square of the edges.
std::vector<PlyPolygon*> OverlappingStars(std::mt19937& rng, int count, int edges) {
  std::uniform_real_distribution<double> centre(0, 300), unit(0, 1);
  std::vector<PlyPolygon*> out;
  const int edgesEach = std::max(3, edges / count);
  for (int k = 0; k < count; ++k) {
    double cx = centre(rng), cy = centre(rng);
    PlyPolygon* poly = PlyNewPolygon(static_cast<uint32_t>(edgesEach + 1));
    for (int i = 0; i < edgesEach; ++i) {
      double a = 6.283185307179586 * unit(rng), rr = 40 + 80 * unit(rng);
      poly->points[2 * i] = cx + rr * std::cos(a);
      poly->points[2 * i + 1] = cy + rr * std::sin(a);
    }
    poly->points[2 * edgesEach] = poly->points[0];
    poly->points[2 * edgesEach + 1] = poly->points[1];
    poly->count = static_cast<uint32_t>(edgesEach + 1);
    out.push_back(poly);
  }
  return out;
}

// Flattened circles of 64 edges scattered so that each overlaps a few
// others, as the outlines of a drawing would: the crossings grow about
// linearly with the edges.
std::vector<PlyPolygon*> OverlappingCircles(std::mt19937& rng, int count, int edges) {
  const int circles = std::max(1, edges / 64);
  (void)count;
  std::uniform_real_distribution<double> unit(0, 1);
  const double field = 60 * std::sqrt(double(circles));
  std::vector<PlyPolygon*> out;
  for (int k = 0; k < circles; ++k) {
    double cx = field * unit(rng), cy = field * unit(rng), r = 25 + 20 * unit(rng);
    PlyPolygon* poly = PlyNewPolygon(65);
    for (int i = 0; i <= 64; ++i) {
      double a = 6.283185307179586 * (i % 64) / 64;
      poly->points[2 * i] = cx + r * std::cos(a);
      poly->points[2 * i + 1] = cy + r * std::sin(a);
    }
    poly->count = 65;
    out.push_back(poly);
  }
  return out;
}

struct PlyResult {
  double ms;
  int64_t edgesAfter, regions;
  bool failed;
};

// One pass of the fill code's sequence over one set.
PlyResult RunEngine(const std::vector<PlyPolygon*>& set, int nonZero) {
  auto t0 = Clock::now();
  Ply* e = PlyNew(0);
  for (PlyPolygon* poly : set) PlyAddPolygon(e, poly);
  int failed = PlyIntersect(e);
  int64_t edges = e->edgeCount;
  PlyBuildRegions(e);
  PlyAttachHoles(e);
  PlyRemoveHoles(e);
  PlyApplyFillRule(e, nonZero);
  int64_t regions = 0;
  for (int r = 0; r < PlyRegionCount(e) && !failed; ++r) {
    PlyFreePolygonList(PlyRegionPolygons(e, r));
    ++regions;
  }
  GCO_Discard(e);
  return {Ms(Clock::now() - t0), edges, regions, failed != 0};
}

using Generator = std::vector<PlyPolygon*> (*)(std::mt19937&, int, int);

void EngineScaling(const char* title, Generator make, int maxEdges, int runs) {
  std::printf("\npolygon engine: %s\n", title);
  std::printf("%8s %10s %10s %12s %12s %8s\n", "edges in", "edges cut", "regions", "ms per set",
              "sets per s", "growth");
  double previous = 0;
  for (int edges = 64; edges <= maxEdges; edges *= 2) {
    std::mt19937 rng(777);
    const int sets = std::max(1, 8192 / edges);
    std::vector<std::vector<PlyPolygon*>> all;
    for (int s = 0; s < sets; ++s) all.push_back(make(rng, 4, edges));
    double best = 1e300;
    PlyResult last{};
    int failedSets = 0;
    for (int run = 0; run < runs; ++run) {
      double total = 0;
      failedSets = 0;
      for (int s = 0; s < sets; ++s) {
        last = RunEngine(all[s], run % 2);
        total += last.ms;
        failedSets += last.failed;
      }
      best = std::min(best, total / sets);
    }
    char growth[16] = "-";
    if (previous > 0) std::snprintf(growth, sizeof growth, "%.2f", best / previous);
    std::printf("%8d %10lld %10lld %12.3f %12.1f %8s", edges,
                static_cast<long long>(last.edgesAfter), static_cast<long long>(last.regions), best,
                1000.0 / best, growth);
    if (failedSets) std::printf("  (%d of %d sets refused: edge limit)", failedSets, sets);
    std::printf("\n");
    previous = best;
    for (auto& set : all)
      for (PlyPolygon* poly : set) PlyFreePolygonList(poly);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int polygons = argc > 1 ? std::atoi(argv[1]) : 10000;
  int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  if (polygons < 1) polygons = 1;
  if (runs < 1) runs = 1;
  GCO_Init();
  Result best{1e300, 1e300, 1e300, 0, 0, 0};
  int rc = 0;
  rt_Failure failure{};
  rt_Exception error{};
  rc = rt_RunGuarded(
      [&] {
        for (int i = 0; i < runs; ++i) {
          Result r = Run(polygons, 12345);
          best.flattenMs = std::min(best.flattenMs, r.flattenMs);
          best.scanMs = std::min(best.scanMs, r.scanMs);
          best.outlineMs = std::min(best.outlineMs, r.outlineMs);
          best.records = r.records;
          best.rows = r.rows;
          best.outlinePoints = r.outlinePoints;
        }
        std::printf("polygons %d, best of %d runs\n", polygons, runs);
        std::printf("flatten:      %9.2f ms  %10.0f shapes/s  (%lld records after flattening)\n",
                    best.flattenMs, polygons / best.flattenMs * 1000,
                    static_cast<long long>(best.records));
        std::printf("scan-convert: %9.2f ms  %10.0f shapes/s  (%lld region rows)\n", best.scanMs,
                    polygons / best.scanMs * 1000, static_cast<long long>(best.rows));
        std::printf("outline:      %9.2f ms  %10.0f shapes/s  (%lld outline points)\n",
                    best.outlineMs, polygons / best.outlineMs * 1000,
                    static_cast<long long>(best.outlinePoints));
        EngineScaling("overlapping flattened circles (64 edges each)", OverlappingCircles, 8192,
                      runs);
        EngineScaling("four self-crossing stars per set", OverlappingStars, 512, runs);
      },
      &error, &failure);
  GCO_Done();
  if (rc != 0) {
    std::fprintf(stderr, "bench_geometry: run failed (%d): %s\n", rc,
                 rc == 1 ? rt_CodeName(error.code) : (failure.message ? failure.message : "?"));
    return 1;
  }
  return 0;
}
