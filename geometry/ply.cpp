// The polygon engine: edge splitting, face tracing, holes and fill rules.
#include "geometry/ply.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr double kPi = 3.141592654;
constexpr double kTwoPi = 6.283185308;
constexpr double kHalfPi = 1.570796327;
// Two directions are parallel when the sine of their angle is below this.
constexpr double kParallelSine = 1e-10;
constexpr double kTestOffset = 0.01;
constexpr int kMaxPasses = 8;

enum PlyState : int32_t { kAccepting = 0, kIntersected = 1, kFacesBuilt = 2 };

bool SamePoint(double ax, double ay, double bx, double by) {
  return std::fabs(ax - bx) < kPlySameTol && std::fabs(ay - by) < kPlySameTol;
}

double Normalise(double a) {
  while (a > kPi) a -= kTwoPi;
  while (a < -kPi) a += kTwoPi;
  return a;
}

template <class T>
void Reserve(T*& array, uint32_t& capacity, uint64_t need) {
  if (need <= capacity) return;
  uint64_t c = capacity ? capacity : 256;
  while (c < need) c *= 2;
  array = array ? static_cast<T*>(rt_reallocX(array, static_cast<int64_t>(c), sizeof(T)))
                : static_cast<T*>(rt_allocX(static_cast<int64_t>(c), sizeof(T)));
  capacity = static_cast<uint32_t>(c);
}

void Fail(Ply* p) { p->state = kPlyFailed; }

// ----- vertices and edges ------------------------------------------------------------------
//
// While edges are split and merged, deleted edges stay in the array marked
// dead (PlyEdge.spare), and a vertex no live edge ends at is skipped: the
// order of the live records is the order the deletions by shifting would
// leave, so every scan sees the same sequence, without moving records on
// every deletion. Compact() then removes the dead records and renumbers.
// Vertices are found through a hash of cells of 0.002 units (twice the
// vertex tolerance, so that a match lies in one of the 3 x 3 cells around a
// point); the lowest matching index wins, as in a linear search.

}  // namespace

struct PlyHashSlot {
  int64_t kx, ky;
  uint32_t vertex;
  uint32_t full;
};

namespace {

constexpr uint32_t kEdgeDead = 1;
constexpr double kCellScale = 500;  // cells of 0.002

int64_t CellOf(double v) { return static_cast<int64_t>(std::floor(v * kCellScale)); }

uint64_t CellHash(int64_t kx, int64_t ky) {
  uint64_t h = static_cast<uint64_t>(kx) * 0x9E3779B97F4A7C15ull ^
               static_cast<uint64_t>(ky) * 0xC2B2AE3D27D4EB4Full;
  return h ^ (h >> 29);
}

void HashInsert(Ply* p, uint32_t v);

void HashRebuild(Ply* p, uint32_t capacity) {
  rt_free(p->hash);
  p->hash = static_cast<PlyHashSlot*>(rt_clallocX(capacity, sizeof(PlyHashSlot)));
  p->hashCapacity = capacity;
  p->hashCount = 0;
  for (uint32_t v = 0; v < p->vertexCount; ++v) HashInsert(p, v);
}

void HashInsert(Ply* p, uint32_t v) {
  if (2 * (uint64_t{p->hashCount} + 1) > p->hashCapacity) {
    uint32_t c = p->hashCapacity ? 2 * p->hashCapacity : 1024;
    while (2 * uint64_t{p->vertexCount} + 2 > c) c *= 2;
    HashRebuild(p, c);  // inserts every vertex, v included
    return;
  }
  const PlyVertex& pv = p->vertices[v];
  int64_t kx = CellOf(pv.x), ky = CellOf(pv.y);
  uint32_t mask = p->hashCapacity - 1;
  for (uint32_t i = static_cast<uint32_t>(CellHash(kx, ky)) & mask;; i = (i + 1) & mask) {
    PlyHashSlot& slot = p->hash[i];
    if (!slot.full) {
      slot = {kx, ky, v, 1};
      ++p->hashCount;
      return;
    }
  }
}

bool Live(const PlyVertex& v) { return v.use > 0; }
bool Live(const PlyEdge& e) { return !(e.spare & kEdgeDead); }

// The first live vertex (in index order) that is the same point as (x, y);
// -1 when there is none.
int64_t FindVertex(const Ply* p, double x, double y) {
  if (!p->hashCapacity) return -1;
  int64_t best = -1;
  const int64_t cx = CellOf(x), cy = CellOf(y);
  const uint32_t mask = p->hashCapacity - 1;
  for (int64_t kx = cx - 1; kx <= cx + 1; ++kx)
    for (int64_t ky = cy - 1; ky <= cy + 1; ++ky)
      for (uint32_t i = static_cast<uint32_t>(CellHash(kx, ky)) & mask; p->hash[i].full;
           i = (i + 1) & mask) {
        const PlyHashSlot& slot = p->hash[i];
        if (slot.kx != kx || slot.ky != ky) continue;
        const PlyVertex& v = p->vertices[slot.vertex];
        if (Live(v) && SamePoint(v.x, v.y, x, y) && (best < 0 || slot.vertex < best))
          best = slot.vertex;
      }
  return best;
}

// A new vertex; it counts as live once an edge ends at it.
uint32_t AppendVertex(Ply* p, double x, double y) {
  Reserve(p->vertices, p->vertexCapacity, uint64_t{p->vertexCount} + 1);
  PlyVertex& v = p->vertices[p->vertexCount];
  v.x = x;
  v.y = y;
  v.use = 0;
  v.spare = 0;
  uint32_t index = p->vertexCount++;
  HashInsert(p, index);
  return index;
}

uint32_t VertexAt(Ply* p, double x, double y) {
  int64_t v = FindVertex(p, x, y);
  return v >= 0 ? static_cast<uint32_t>(v) : AppendVertex(p, x, y);
}

double EdgeAngle(const Ply* p, const PlyEdge& e) {
  return p->flipY ? std::atan2(e.y0 - e.y1, e.x1 - e.x0) : std::atan2(e.y1 - e.y0, e.x1 - e.x0);
}

// Appends the edge from vertex a to vertex b (a != b) with the given counts.
// Edges take their vertices' coordinates, so that edges meeting at a vertex
// meet exactly. false when the engine's edge limit is reached (it failed).
bool AppendEdge(Ply* p, uint32_t a, uint32_t b, uint32_t forward, uint32_t backward) {
  RT_ASSERT(a != b);
  if (p->liveEdges >= kPlyMaxEdges || p->edgeCount >= 8 * kPlyMaxEdges) {
    Fail(p);
    return false;
  }
  Reserve(p->edges, p->edgeCapacity, uint64_t{p->edgeCount} + 1);
  PlyEdge& e = p->edges[p->edgeCount];
  e.x0 = p->vertices[a].x;
  e.y0 = p->vertices[a].y;
  e.x1 = p->vertices[b].x;
  e.y1 = p->vertices[b].y;
  e.angle = EdgeAngle(p, e);
  e.forward = forward;
  e.backward = backward;
  e.a = a;
  e.b = b;
  e.flags = 0;
  e.spare = 0;
  ++p->vertices[a].use;
  ++p->vertices[b].use;
  ++p->edgeCount;
  ++p->liveEdges;
  return true;
}

// Deletes edge k (marks it dead); a vertex no live edge ends at any more
// goes with it.
void DeleteEdge(Ply* p, uint32_t k) {
  PlyEdge& e = p->edges[k];
  RT_ASSERT(Live(e));
  e.spare |= kEdgeDead;
  --p->liveEdges;
  --p->vertices[e.a].use;
  --p->vertices[e.b].use;
}

// Removes dead edges and unused vertices, renumbering the vertex indices.
void Compact(Ply* p) {
  std::vector<uint32_t> renumber(p->vertexCount, UINT32_MAX);
  uint32_t nv = 0;
  for (uint32_t v = 0; v < p->vertexCount; ++v)
    if (Live(p->vertices[v])) {
      renumber[v] = nv;
      p->vertices[nv++] = p->vertices[v];
    }
  p->vertexCount = nv;
  uint32_t ne = 0;
  for (uint32_t k = 0; k < p->edgeCount; ++k) {
    if (!Live(p->edges[k])) continue;
    PlyEdge e = p->edges[k];
    e.a = renumber[e.a];
    e.b = renumber[e.b];
    p->edges[ne++] = e;
  }
  p->edgeCount = ne;
  p->liveEdges = ne;
  if (p->hashCapacity) HashRebuild(p, p->hashCapacity);
}

// Splits edge k at vertex v (not one of its ends): two pieces with k's
// counts are appended and k is deleted. false when the engine failed.
bool SplitEdge(Ply* p, uint32_t k, uint32_t v) {
  PlyEdge e = p->edges[k];
  RT_ASSERT(v != e.a && v != e.b);
  if (!AppendEdge(p, e.a, v, e.forward, e.backward)) return false;
  if (!AppendEdge(p, v, e.b, e.forward, e.backward)) return false;
  DeleteEdge(p, k);
  return true;
}

// ----- intersection ---------------------------------------------------------------------------

enum PairResult { kPairNone, kPairDeletedJ, kPairSplitI, kPairSplitJ, kPairFailed };

// Distance of (x, y) from the line through the edge.
double LineDistance(const PlyEdge& e, double x, double y) {
  double dx = e.x1 - e.x0;
  double dy = e.y1 - e.y0;
  double len = std::sqrt(dx * dx + dy * dy);
  return std::fabs((x - e.x0) * dy - (y - e.y0) * dx) / len;
}

enum Along { kBefore, kAtFirst, kBetween, kAtSecond, kBeyond };

Along Classify(const PlyEdge& i, uint32_t v, double x, double y) {
  if (v == i.a || SamePoint(x, y, i.x0, i.y0)) return kAtFirst;
  if (v == i.b || SamePoint(x, y, i.x1, i.y1)) return kAtSecond;
  double dx = i.x1 - i.x0;
  double dy = i.y1 - i.y0;
  double t = ((x - i.x0) * dx + (y - i.y0) * dy) / (dx * dx + dy * dy);
  if (t < 0) return kBefore;
  if (t > 1) return kBeyond;
  return kBetween;
}

PairResult SplitIAt(Ply* p, uint32_t i, uint32_t v) {
  if (v == p->edges[i].a || v == p->edges[i].b) return kPairNone;
  return SplitEdge(p, i, v) ? kPairSplitI : kPairFailed;
}
PairResult SplitJAt(Ply* p, uint32_t j, uint32_t v) {
  if (v == p->edges[j].a || v == p->edges[j].b) return kPairNone;
  return SplitEdge(p, j, v) ? kPairSplitJ : kPairFailed;
}

// Collinear edges: where j's ends lie along i decides the split. A split
// point at an end of j splits i there, one at an end of i splits j.
PairResult Collinear(Ply* p, uint32_t i, uint32_t j) {
  const PlyEdge ei = p->edges[i];
  const PlyEdge ej = p->edges[j];
  Along c0 = Classify(ei, ej.a, ej.x0, ej.y0);
  Along c1 = Classify(ei, ej.b, ej.x1, ej.y1);
  Along lo = c0 < c1 ? c0 : c1;
  Along hi = c0 < c1 ? c1 : c0;
  if (hi <= kAtFirst || lo >= kAtSecond) return kPairNone;  // apart, or touching at an end
  if (c0 == kBetween) return SplitIAt(p, i, ej.a);
  if (c1 == kBetween) return SplitIAt(p, i, ej.b);
  if (c0 == kBefore || c1 == kBefore) return SplitJAt(p, j, ei.a);
  return SplitJAt(p, j, ei.b);
}

// Crossing edges: both are split at the crossing, snapped to a vertex
// within the tolerance when there is one; an edge whose end that vertex is
// stays whole.
PairResult General(Ply* p, uint32_t i, uint32_t j) {
  const PlyEdge ei = p->edges[i];
  const PlyEdge ej = p->edges[j];
  double d1x = ei.x1 - ei.x0, d1y = ei.y1 - ei.y0;
  double d2x = ej.x1 - ej.x0, d2y = ej.y1 - ej.y0;
  double cross = d1x * d2y - d1y * d2x;
  double scale = std::sqrt((d1x * d1x + d1y * d1y) * (d2x * d2x + d2y * d2y));
  if (!(std::fabs(cross) > kParallelSine * scale)) return kPairNone;
  double ox = ej.x0 - ei.x0, oy = ej.y0 - ei.y0;
  double t = (ox * d2y - oy * d2x) / cross;
  double u = (ox * d1y - oy * d1x) / cross;
  double px = ei.x0 + t * d1x;
  double py = ei.y0 + t * d1y;
  bool onI =
      (t >= 0 && t <= 1) || SamePoint(px, py, ei.x0, ei.y0) || SamePoint(px, py, ei.x1, ei.y1);
  bool onJ =
      (u >= 0 && u <= 1) || SamePoint(px, py, ej.x0, ej.y0) || SamePoint(px, py, ej.x1, ej.y1);
  if (!onI || !onJ) return kPairNone;
  int64_t found = FindVertex(p, px, py);
  bool endOfI = found >= 0 && (found == ei.a || found == ei.b);
  bool endOfJ = found >= 0 && (found == ej.a || found == ej.b);
  if (endOfI && endOfJ) return kPairNone;
  uint32_t v = found >= 0 ? static_cast<uint32_t>(found) : AppendVertex(p, px, py);
  if (!endOfI) {
    if (!SplitEdge(p, i, v)) return kPairFailed;
    if (!endOfJ && !SplitEdge(p, j, v)) return kPairFailed;
    return kPairSplitI;
  }
  return SplitEdge(p, j, v) ? kPairSplitJ : kPairFailed;
}

// Sign of the turn a -> b -> c, 0 when it is within rounding of straight.
int Orientation(double ax, double ay, double bx, double by, double cx, double cy) {
  double l = (bx - ax) * (cy - ay);
  double r = (by - ay) * (cx - ax);
  double v = l - r;
  double eps = 1e-12 * (std::fabs(l) + std::fabs(r));
  return v > eps ? 1 : v < -eps ? -1 : 0;
}

// Whether two edges without a common vertex cross each other properly.
bool Cross(const PlyEdge& i, const PlyEdge& j) {
  if (i.a == j.a || i.a == j.b || i.b == j.a || i.b == j.b) return false;
  int o1 = Orientation(i.x0, i.y0, i.x1, i.y1, j.x0, j.y0);
  int o2 = Orientation(i.x0, i.y0, i.x1, i.y1, j.x1, j.y1);
  int o3 = Orientation(j.x0, j.y0, j.x1, j.y1, i.x0, i.y0);
  int o4 = Orientation(j.x0, j.y0, j.x1, j.y1, i.x1, i.y1);
  return o1 * o2 < 0 && o3 * o4 < 0;
}

bool BoxesApart(const PlyEdge& i, const PlyEdge& j) {
  constexpr double m = 2 * kPlySameTol;
  double iminx = i.x0 < i.x1 ? i.x0 : i.x1, imaxx = i.x0 < i.x1 ? i.x1 : i.x0;
  double jminx = j.x0 < j.x1 ? j.x0 : j.x1, jmaxx = j.x0 < j.x1 ? j.x1 : j.x0;
  if (imaxx + m < jminx || jmaxx + m < iminx) return true;
  double iminy = i.y0 < i.y1 ? i.y0 : i.y1, imaxy = i.y0 < i.y1 ? i.y1 : i.y0;
  double jminy = j.y0 < j.y1 ? j.y0 : j.y1, jmaxy = j.y0 < j.y1 ? j.y1 : j.y0;
  return imaxy + m < jminy || jmaxy + m < iminy;
}

// One pair test of Ply.Intersect: coincident edges merge into i (the counts
// of j added in i's direction); collinear edges (each one's ends within the
// vertex tolerance of the other's line, measured across the line so that
// steep edges are judged like flat ones) are split where they overlap;
// other edges are split at their crossing. Directions count as parallel by
// the sine of their angle, so short edges are not taken for parallel just
// because their cross product is small.
PairResult ComparePair(Ply* p, uint32_t i, uint32_t j) {
  PlyEdge& ei = p->edges[i];
  const PlyEdge& ej = p->edges[j];
  if (ei.a == ej.a && ei.b == ej.b) {
    ei.forward += ej.forward;
    ei.backward += ej.backward;
    DeleteEdge(p, j);
    return kPairDeletedJ;
  }
  if (ei.a == ej.b && ei.b == ej.a) {
    ei.forward += ej.backward;
    ei.backward += ej.forward;
    DeleteEdge(p, j);
    return kPairDeletedJ;
  }
  if (BoxesApart(ei, ej)) return kPairNone;
  if (LineDistance(ej, ei.x0, ei.y0) < kPlySameTol &&
      LineDistance(ej, ei.x1, ei.y1) < kPlySameTol &&
      LineDistance(ei, ej.x0, ej.y0) < kPlySameTol && LineDistance(ei, ej.x1, ej.y1) < kPlySameTol)
    return Collinear(p, i, j);
  return General(p, i, j);
}

// Deletes edges with a free end until none is left (on a compacted graph).
void PruneDangling(Ply* p) {
  std::vector<std::vector<uint32_t>> at(p->vertexCount);
  for (uint32_t k = 0; k < p->edgeCount; ++k) {
    at[p->edges[k].a].push_back(k);
    at[p->edges[k].b].push_back(k);
  }
  std::vector<uint32_t> work;
  for (uint32_t v = 0; v < p->vertexCount; ++v)
    if (p->vertices[v].use == 1) work.push_back(v);
  while (!work.empty()) {
    uint32_t v = work.back();
    work.pop_back();
    if (p->vertices[v].use != 1) continue;
    for (uint32_t k : at[v]) {
      if (!Live(p->edges[k])) continue;
      uint32_t other = p->edges[k].a == v ? p->edges[k].b : p->edges[k].a;
      DeleteEdge(p, k);
      if (p->vertices[other].use == 1) work.push_back(other);
      break;
    }
  }
  Compact(p);
}

// ----- faces ------------------------------------------------------------------------------------

void FreeFace(PlyFace& f) {
  rt_free(f.offsets);
  rt_free(f.edges);
  f.offsets = nullptr;
  f.edges = nullptr;
}

void DeleteFace(Ply* p, uint32_t r) {
  FreeFace(p->regions[r]);
  std::memmove(p->regions + r, p->regions + r + 1, sizeof(PlyFace) * (p->regionCount - r - 1));
  --p->regionCount;
}

// Vertex-to-edge incidence, edges of each vertex in edge order.
struct Incidence {
  std::vector<uint32_t> start;
  std::vector<uint32_t> edge;
  explicit Incidence(const Ply* p) : start(p->vertexCount + 1, 0), edge(2 * size_t{p->edgeCount}) {
    for (uint32_t k = 0; k < p->edgeCount; ++k) {
      ++start[p->edges[k].a + 1];
      ++start[p->edges[k].b + 1];
    }
    for (uint32_t v = 0; v < p->vertexCount; ++v) start[v + 1] += start[v];
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (uint32_t k = 0; k < p->edgeCount; ++k) {
      edge[fill[p->edges[k].a]++] = k;
      edge[fill[p->edges[k].b]++] = k;
    }
  }
};

uint32_t UseCount(const PlyEdge& e) { return e.flags / kPlyUseUnit; }

// Whether the segment from (x0, y0) (on edge skip) to (x1, y1) meets any
// other edge.
bool CrossesAnEdge(const Ply* p, uint32_t skip, double x0, double y0, double x1, double y1) {
  auto orient = [](double ax, double ay, double bx, double by, double cx, double cy) {
    double v = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
    return v > 0 ? 1 : v < 0 ? -1 : 0;
  };
  for (uint32_t k = 0; k < p->edgeCount; ++k) {
    if (k == skip) continue;
    const PlyEdge& e = p->edges[k];
    int o1 = orient(x0, y0, x1, y1, e.x0, e.y0), o2 = orient(x0, y0, x1, y1, e.x1, e.y1);
    int o3 = orient(e.x0, e.y0, e.x1, e.y1, x0, y0), o4 = orient(e.x0, e.y0, e.x1, e.y1, x1, y1);
    if (o1 * o2 <= 0 && o3 * o4 <= 0) return true;
  }
  return false;
}

// A point strictly inside a traced face, for faces too thin for the point
// 0.01 off the start edge: on the horizontal line through the middle of the
// contour's steepest edge, halfway between that edge and the nearest edge
// of the whole graph on the face's side. Nothing crosses that interval, so
// the point lies in the face itself and not in an island inside it.
void InnerPoint(const Ply* p, const std::vector<uint32_t>& contour,
                const std::vector<uint8_t>& forwards, int s, double out[2]) {
  size_t pick = 0;
  double best = -1;
  for (size_t q = 0; q < contour.size(); ++q) {
    const PlyEdge& e = p->edges[contour[q]];
    double dy = std::fabs(e.y1 - e.y0);
    if (dy > best) {
      best = dy;
      pick = q;
    }
  }
  const uint32_t k = contour[pick];
  const PlyEdge& e = p->edges[k];
  if (!(best > 0)) return;  // a face of horizontal edges only has no inside
  const double y = (e.y0 + e.y1) / 2;
  const double x = e.x0 + (y - e.y0) * (e.x1 - e.x0) / (e.y1 - e.y0);
  // For s < 0 the face lies left of the direction of travel in the angle
  // space (the normal at angle + pi/2), whose x is the sign of -dy; s > 0
  // and a flipped y each mirror it.
  double dy = forwards[pick] ? e.y1 - e.y0 : e.y0 - e.y1;
  double side = (s < 0 ? -dy : dy) * (p->flipY ? -1 : 1) > 0 ? 1 : -1;
  double nearest = 0;
  bool found = false;
  for (uint32_t j = 0; j < p->edgeCount; ++j) {
    if (j == k) continue;
    const PlyEdge& o = p->edges[j];
    if ((o.y0 > y) == (o.y1 > y)) continue;
    double cx = o.x0 + (y - o.y0) * (o.x1 - o.x0) / (o.y1 - o.y0);
    double d = (cx - x) * side;
    if (d > 0 && (!found || d < nearest)) {
      nearest = d;
      found = true;
    }
  }
  out[0] = x + side * (found ? nearest / 2 : 1.0);
  out[1] = y;
}

// Traces the face on side s of the start edge (-1: left of a -> b in the
// engine's angle space, towards angle + pi/2, by always taking the largest
// turn; +1: right, by the smallest) and appends it as a region. The contour
// is closed when the walk comes back onto the start edge in its own
// direction (an edge that has the face on both sides is walked both ways).
// false when the walk ends at a vertex with no edge left to take.
bool TraceFace(Ply* p, const Incidence& inc, uint32_t start, int s) {
  std::vector<uint32_t> contour;
  std::vector<uint8_t> forwards;  // direction each contour edge is traversed in
  contour.reserve(32);
  contour.push_back(start);
  forwards.push_back(1);
  PlyEdge* edges = p->edges;
  edges[start].flags |= s < 0 ? kPlyTracedNeg : kPlyTracedPos;
  double sum = edges[start].x0 * edges[start].y1 - edges[start].x1 * edges[start].y0;
  uint32_t cur = start;
  bool curForward = true;
  bool closed = false;
  // Every edge can be taken at most three times (its use counter goes up to
  // 2 before it stops being a candidate), which bounds the walk.
  const uint64_t maxSteps = 3 * uint64_t{p->edgeCount} + 2;
  for (uint64_t step = 0; step < maxSteps; ++step) {
    const PlyEdge& ce = edges[cur];
    uint32_t v = curForward ? ce.b : ce.a;
    double d = Normalise(curForward ? ce.angle : ce.angle + kPi);
    int64_t best = -1;
    bool bestForward = true;
    double bestTurn = 0;
    for (uint32_t q = inc.start[v]; q < inc.start[v + 1]; ++q) {
      uint32_t k = inc.edge[q];
      if (k == cur || UseCount(edges[k]) > 2) continue;
      bool forward = edges[k].a == v;
      double turn = Normalise((forward ? edges[k].angle : edges[k].angle + kPi) - d);
      if (best < 0 || (s < 0 ? turn > bestTurn : turn < bestTurn)) {
        best = k;
        bestTurn = turn;
        bestForward = forward;
      }
    }
    if (best < 0) break;
    uint32_t k = static_cast<uint32_t>(best);
    if (k == start && bestForward) {
      closed = true;
      break;
    }
    contour.push_back(k);
    forwards.push_back(bestForward ? 1 : 0);
    edges[k].flags += kPlyUseUnit;
    if (bestForward)
      edges[k].flags |= s < 0 ? kPlyTracedNeg : kPlyTracedPos;
    else
      edges[k].flags |= s < 0 ? kPlyTracedPos : kPlyTracedNeg;
    sum += bestForward ? edges[k].x0 * edges[k].y1 - edges[k].x1 * edges[k].y0
                       : edges[k].x1 * edges[k].y0 - edges[k].x0 * edges[k].y1;
    cur = k;
    curForward = bestForward;
  }
  for (uint32_t k : contour) edges[k].flags &= kPlyTracedNeg | kPlyTracedPos;
  if (!closed) return false;

  double area = -0.5 * sum;
  bool orientation = area >= 0;
  if (p->flipY) orientation = !orientation;
  bool hole = s < 0 ? orientation : !orientation;
  Reserve(p->regions, p->regionCapacity, uint64_t{p->regionCount} + 1);
  PlyFace& f = p->regions[p->regionCount++];
  std::memset(&f, 0, sizeof f);
  f.contourCount = 1;
  f.flags = static_cast<uint8_t>((hole ? kPlyHole : 0) | (orientation ? kPlyOrientation : 0));
  f.offsets = static_cast<uint32_t*>(rt_allocX(2, sizeof(uint32_t)));
  f.offsets[0] = 0;
  f.offsets[1] = static_cast<uint32_t>(contour.size());
  f.edges = static_cast<uint32_t*>(
      rt_dupeX(contour.data(), static_cast<int64_t>(contour.size()), sizeof(uint32_t)));
  const PlyEdge& se = edges[start];
  double a = se.angle + (s < 0 ? kHalfPi : -kHalfPi);
  double ox = kTestOffset * std::cos(a);
  double oy = kTestOffset * std::sin(a);
  if (p->flipY) oy = -oy;
  const double mx = (se.x0 + se.x1) / 2, my = (se.y0 + se.y1) / 2;
  f.test[0] = mx + ox;
  f.test[1] = my + oy;
  if (CrossesAnEdge(p, start, mx, my, f.test[0], f.test[1]))
    InnerPoint(p, contour, forwards, s, f.test);
  return true;
}

void ComputeBox(const Ply* p, PlyFace& f) {
  f.box[0] = f.box[1] = 999999999;
  f.box[2] = f.box[3] = -999999999;
  for (uint32_t q = 0; q < f.offsets[f.contourCount]; ++q) {
    const PlyEdge& e = p->edges[f.edges[q]];
    const double xs[2] = {e.x0, e.x1};
    const double ys[2] = {e.y0, e.y1};
    for (int k = 0; k < 2; ++k) {
      if (xs[k] < f.box[0]) f.box[0] = xs[k];
      if (ys[k] < f.box[1]) f.box[1] = ys[k];
      if (xs[k] > f.box[2]) f.box[2] = xs[k];
      if (ys[k] > f.box[3]) f.box[3] = ys[k];
    }
  }
}

// Parity of the crossings of the ray from (x, y) towards +x with the edges of
// a face's contours (the same segments as its polygons). Each edge is taken
// half-open in y, so a ray through a vertex counts it once for the pair of
// edges meeting there exactly when they lie on opposite sides of the ray.
bool InsideFace(const Ply* p, const PlyFace& f, double x, double y) {
  if (x < f.box[0] || x > f.box[2] || y < f.box[1] || y > f.box[3]) return false;
  bool inside = false;
  for (uint32_t q = 0; q < f.offsets[f.contourCount]; ++q) {
    const PlyEdge& e = p->edges[f.edges[q]];
    if ((e.y0 > y) == (e.y1 > y)) continue;
    double cx = e.x0 + (y - e.y0) * (e.x1 - e.x0) / (e.y1 - e.y0);
    if (cx > x) inside = !inside;
  }
  return inside;
}

// ----- class side -----------------------------------------------------------------------------

Ply* Ply_New(GcoClass* c, int flipY) {
  PlyBind_C(c);
  Ply* p = GenericAlloc<Ply>(c);
  p->flipY = flipY ? 1 : 0;
  p->state = kAccepting;
  return p;
}

PlyPolygon* Ply_NewPolygon(GcoClass*, uint32_t n) {
  auto* poly = static_cast<PlyPolygon*>(rt_clalloc(sizeof(PlyPolygon)));
  poly->capacity = n;
  if (n) poly->points = static_cast<double*>(rt_clallocX(n, 2 * sizeof(double)));
  return poly;
}

PlyPolygon* CopyPolygon(const PlyPolygon* src) {
  auto* poly = static_cast<PlyPolygon*>(rt_clalloc(sizeof(PlyPolygon)));
  poly->count = src->count;
  poly->capacity = src->capacity;
  if (src->capacity)
    poly->points = static_cast<double*>(rt_dupeX(src->points, src->capacity, 2 * sizeof(double)));
  return poly;
}

PlyPolygon* Ply_ClonePolygonList(GcoClass*, const PlyPolygon* list) {
  if (!list) return nullptr;
  PlyPolygon* head = CopyPolygon(list);
  for (const PlyPolygon* q = list->next; q; q = q->next) {
    PlyPolygon* copy = CopyPolygon(q);
    copy->next = head->next;
    head->next = copy;
  }
  return head;
}

void Ply_FreePolygonList(GcoClass*, PlyPolygon* list) {
  while (list) {
    PlyPolygon* next = list->next;
    rt_free(list->points);
    rt_free(list);
    list = next;
  }
}

// ----- instance side --------------------------------------------------------------------------

void Ply_Destroy(Ply* p) {
  for (uint32_t r = 0; r < p->regionCount; ++r) FreeFace(p->regions[r]);
  rt_free(p->regions);
  rt_free(p->edges);
  rt_free(p->vertices);
  rt_free(p->hash);
  p->hash = nullptr;
  p->regions = nullptr;
  p->edges = nullptr;
  p->vertices = nullptr;
  gco::supercall<GenericOp::Destroy>(gGeneric, p);
}

Generic* Ply_Clone(Ply* p) {
  Ply* c = reinterpret_cast<Ply*>(gco::supercall<GenericOp::Clone>(gGeneric, p));
  if (p->hash)
    c->hash = static_cast<PlyHashSlot*>(rt_dupeX(p->hash, p->hashCapacity, sizeof(PlyHashSlot)));
  if (p->vertices)
    c->vertices =
        static_cast<PlyVertex*>(rt_dupeX(p->vertices, p->vertexCapacity, sizeof(PlyVertex)));
  if (p->edges)
    c->edges = static_cast<PlyEdge*>(rt_dupeX(p->edges, p->edgeCapacity, sizeof(PlyEdge)));
  if (p->regions) {
    c->regions = static_cast<PlyFace*>(rt_dupeX(p->regions, p->regionCapacity, sizeof(PlyFace)));
    for (uint32_t r = 0; r < p->regionCount; ++r) {
      const PlyFace& f = p->regions[r];
      PlyFace& g = c->regions[r];
      g.offsets = static_cast<uint32_t*>(rt_dupeX(f.offsets, f.contourCount + 1, sizeof(uint32_t)));
      g.edges =
          static_cast<uint32_t*>(rt_dupeX(f.edges, f.offsets[f.contourCount], sizeof(uint32_t)));
    }
  }
  return gco::AsGeneric(c);
}

int Ply_AddPolygon(Ply* p, const PlyPolygon* list) {
  if (p->state != kAccepting) return 1;
  for (const PlyPolygon* poly = list; poly; poly = poly->next) {
    const double* pt = poly->points;
    uint32_t n = poly->count <= poly->capacity ? poly->count : poly->capacity;
    for (uint32_t i = 0; i < n; ++i) {
      double x = pt[2 * i], y = pt[2 * i + 1];
      if (!(std::fabs(x) <= kPlyMaxCoordinate && std::fabs(y) <= kPlyMaxCoordinate)) {
        Fail(p);  // NaN, infinities and absurd magnitudes
        return 1;
      }
    }
    if (n == 0) continue;
    // Points are compared with the vertex the polygon has reached, not with
    // the point before them: steps each under the tolerance that add up to
    // more still make an edge, so the polygon closes where it started.
    uint32_t cur = VertexAt(p, pt[0], pt[1]);
    for (uint32_t i = 1; i < n; ++i) {
      double x = pt[2 * i], y = pt[2 * i + 1];
      int64_t found = FindVertex(p, x, y);
      if (found == cur) continue;
      // The first vertex is not found while no edge ends at it yet.
      if (found < 0 && SamePoint(p->vertices[cur].x, p->vertices[cur].y, x, y)) continue;
      uint32_t b = found >= 0 ? static_cast<uint32_t>(found) : AppendVertex(p, x, y);
      if (!AppendEdge(p, cur, b, 1, 0)) return 1;
      cur = b;
    }
  }
  return 0;
}

int Ply_Intersect(Ply* p) {
  if (p->state != kAccepting) return 1;
  // Snapping split points to vertices within the tolerance can move a piece
  // onto an edge it was never compared with (an earlier i), so passes repeat
  // until one changes nothing: the graph is then planar.
  bool changed = true;
  for (int pass = 0; changed; ++pass) {
    if (pass == kMaxPasses) {
      Fail(p);
      return 1;
    }
    changed = false;
    for (uint32_t i = 0; i < p->edgeCount; ++i) {
      if (!Live(p->edges[i])) continue;
      for (uint32_t j = i + 1; j < p->edgeCount; ++j) {
        if (!Live(p->edges[j])) continue;
        if (++p->pairTests > kPlyMaxPairTests) {
          Fail(p);
          return 1;
        }
        PairResult r = ComparePair(p, i, j);
        if (r == kPairFailed) return 1;
        if (r != kPairNone) changed = true;
        if (r == kPairSplitI) break;  // i is gone: go on with the edge after it
      }
    }
  }
  Compact(p);
  // Two edges that cross within the tolerance of two different vertices are
  // left as they are by the pair test; the graph would not be planar and its
  // faces would be wrong, so the engine gives up and the path goes unchanged.
  for (uint32_t i = 0; i < p->edgeCount; ++i)
    for (uint32_t j = i + 1; j < p->edgeCount; ++j) {
      if (++p->pairTests > kPlyMaxPairTests) {
        Fail(p);
        return 1;
      }
      if (!BoxesApart(p->edges[i], p->edges[j]) && Cross(p->edges[i], p->edges[j])) {
        Fail(p);
        return 1;
      }
    }
  PruneDangling(p);
  p->state = kIntersected;
  return 0;
}

int Ply_BuildRegions(Ply* p) {
  if (p->state != kIntersected) return 1;
  Incidence inc(p);
  for (uint32_t k = 0; k < p->edgeCount; ++k) {
    if (!(p->edges[k].flags & kPlyTracedNeg) && !TraceFace(p, inc, k, -1)) return 1;
    if (!(p->edges[k].flags & kPlyTracedPos) && !TraceFace(p, inc, k, +1)) return 1;
  }
  for (uint32_t r = 0; r < p->regionCount; ++r) ComputeBox(p, p->regions[r]);
  p->state = kFacesBuilt;
  return 0;
}

int Ply_AttachHoles(Ply* p) {
  if (p->state != kFacesBuilt || p->holesAttached) return 1;
  std::vector<uint32_t> mark(p->edgeCount, UINT32_MAX);
  std::vector<uint32_t> found;
  std::vector<uint32_t> kept;
  for (uint32_t r = 0; r < p->regionCount; ++r) {
    if (p->regions[r].flags & kPlyHole) continue;
    {
      const PlyFace& f = p->regions[r];
      for (uint32_t q = 0; q < f.offsets[f.contourCount]; ++q) mark[f.edges[q]] = r;
    }
    found.clear();
    for (uint32_t h = 0; h < p->regionCount; ++h) {
      const PlyFace& hf = p->regions[h];
      if (!(hf.flags & kPlyHole)) continue;
      bool shares = false;
      for (uint32_t q = hf.offsets[0]; q < hf.offsets[1] && !shares; ++q)
        shares = mark[hf.edges[q]] == r;
      if (shares) continue;
      const PlyEdge& e = p->edges[hf.edges[0]];
      if (InsideFace(p, p->regions[r], (e.x0 + e.x1) / 2, (e.y0 + e.y1) / 2)) found.push_back(h);
    }
    kept.clear();
    for (uint32_t h : found) {
      const PlyEdge& e = p->edges[p->regions[h].edges[0]];
      double mx = (e.x0 + e.x1) / 2, my = (e.y0 + e.y1) / 2;
      bool nested = false;
      for (uint32_t o : found)
        if (o != h && InsideFace(p, p->regions[o], mx, my)) nested = true;
      if (!nested) kept.push_back(h);
    }
    if (kept.empty()) continue;
    PlyFace& f = p->regions[r];
    uint32_t total = f.offsets[f.contourCount];
    uint32_t extra = 0;
    for (uint32_t h : kept) extra += p->regions[h].offsets[1];
    f.offsets = static_cast<uint32_t*>(
        rt_reallocX(f.offsets, f.contourCount + 1 + kept.size(), sizeof(uint32_t)));
    f.edges = static_cast<uint32_t*>(rt_reallocX(f.edges, total + extra, sizeof(uint32_t)));
    for (uint32_t h : kept) {
      const PlyFace& hf = p->regions[h];
      uint32_t len = hf.offsets[1];
      bool same = ((hf.flags ^ f.flags) & kPlyOrientation) == 0;
      for (uint32_t q = 0; q < len; ++q) f.edges[total + q] = hf.edges[same ? len - 1 - q : q];
      total += len;
      f.offsets[++f.contourCount] = total;
    }
  }
  p->holesAttached = 1;
  return 0;
}

int Ply_RemoveHoles(Ply* p) {
  if (p->state != kFacesBuilt) return 0;
  int removed = 0;
  for (uint32_t r = 0; r < p->regionCount;) {
    if (p->regions[r].flags & kPlyHole) {
      DeleteFace(p, r);
      removed = 1;
    } else {
      ++r;
    }
  }
  return removed;
}

int Ply_ApplyFillRule(Ply* p, int nonZero) {
  if (p->state != kFacesBuilt) return 0;
  int deleted = 0;
  for (uint32_t r = 0; r < p->regionCount;) {
    double tx = p->regions[r].test[0];
    double ty = p->regions[r].test[1];
    int64_t crossings = 0;
    int64_t winding = 0;
    for (uint32_t k = 0; k < p->edgeCount; ++k) {
      const PlyEdge& e = p->edges[k];
      if ((e.y0 > ty) == (e.y1 > ty)) continue;
      // Interpolated even for edges within the tolerance of vertical: a test
      // point may lie closer than that to such an edge.
      double cx = e.x0 + (ty - e.y0) * (e.x1 - e.x0) / (e.y1 - e.y0);
      if (!(cx > tx)) continue;
      // An edge stands for forward + backward input segments: each one is a
      // crossing of its own.
      crossings += int64_t{e.forward} + e.backward;
      winding += e.y1 > e.y0 ? int64_t{e.forward} - e.backward : int64_t{e.backward} - e.forward;
    }
    bool unfilled = nonZero ? winding == 0 : (crossings % 2) == 0;
    if (unfilled) {
      DeleteFace(p, r);
      ++deleted;
    } else {
      ++r;
    }
  }
  return deleted;
}

int SelectInside(Ply* p, Ply* other, bool keep) {
  if (p->state != kFacesBuilt || !other || other->state != kFacesBuilt) return 1;
  for (uint32_t r = 0; r < p->regionCount; ++r) p->regions[r].flags &= ~kPlyWorking;
  for (uint32_t o = 0; o < other->regionCount; ++o) {
    const PlyFace& of = other->regions[o];
    for (uint32_t r = 0; r < p->regionCount; ++r) {
      PlyFace& f = p->regions[r];
      if (!(f.flags & kPlyWorking) && InsideFace(other, of, f.test[0], f.test[1]))
        f.flags |= kPlyWorking;
    }
  }
  for (uint32_t r = 0; r < p->regionCount;) {
    bool flagged = (p->regions[r].flags & kPlyWorking) != 0;
    if (flagged != keep)
      DeleteFace(p, r);
    else
      ++r;
  }
  return 0;
}

int Ply_KeepInside(Ply* p, Ply* other) { return SelectInside(p, other, true); }
int Ply_RemoveInside(Ply* p, Ply* other) { return SelectInside(p, other, false); }

int Ply_RegionCount(Ply* p) {
  return p->state == kFacesBuilt ? static_cast<int>(p->regionCount) : 1;
}

PlyPolygon* ContourPolygon(const Ply* p, const PlyFace& f, uint32_t c) {
  uint32_t first = f.offsets[c];
  uint32_t len = f.offsets[c + 1] - first;
  PlyPolygon* poly = Ply_NewPolygon(nullptr, len + 1);
  if (len == 0) return poly;
  const uint32_t* ids = f.edges + first;
  const PlyEdge& e0 = p->edges[ids[0]];
  bool forward = true;
  if (len > 1) {
    const PlyEdge& e1 = p->edges[ids[1]];
    forward = e1.a == e0.b || e1.b == e0.b;
  }
  double* pt = poly->points;
  uint32_t n = 0;
  auto add = [&](uint32_t v) {
    pt[2 * n] = p->vertices[v].x;
    pt[2 * n + 1] = p->vertices[v].y;
    ++n;
  };
  add(forward ? e0.a : e0.b);
  uint32_t cur = forward ? e0.b : e0.a;
  add(cur);
  for (uint32_t q = 1; q < len; ++q) {
    const PlyEdge& e = p->edges[ids[q]];
    cur = e.a == cur ? e.b : e.a;
    add(cur);
  }
  poly->count = n;
  return poly;
}

PlyPolygon* Ply_RegionPolygons(Ply* p, int i) {
  if (p->state != kFacesBuilt || i < 0 || static_cast<uint32_t>(i) >= p->regionCount)
    return nullptr;
  const PlyFace& f = p->regions[i];
  PlyPolygon* head = ContourPolygon(p, f, 0);
  for (uint32_t c = 1; c < f.contourCount; ++c) {
    PlyPolygon* poly = ContourPolygon(p, f, c);
    poly->next = head->next;
    head->next = poly;
  }
  return head;
}

const double* Ply_Region(Ply* p, int i) {
  if (i < 0 || static_cast<uint32_t>(i) >= p->regionCount) return nullptr;
  return p->regions[i].box;
}

}  // namespace

GCO_CLASS(
    Ply,
    {
        .instance = {gco::slot<GenericOp::Destroy, Ply_Destroy>(),  // frees vertices, edges, faces
                     gco::slot<GenericOp::Clone, Ply_Clone>(),      // deep copy
                     gco::slot<PlyOp::AddPolygon, Ply_AddPolygon>(),
                     gco::slot<PlyOp::Intersect, Ply_Intersect>(),
                     gco::slot<PlyOp::BuildRegions, Ply_BuildRegions>(),
                     gco::slot<PlyOp::AttachHoles, Ply_AttachHoles>(),
                     gco::slot<PlyOp::RemoveHoles, Ply_RemoveHoles>(),
                     gco::slot<PlyOp::ApplyFillRule, Ply_ApplyFillRule>(),
                     gco::slot<PlyOp::KeepInside, Ply_KeepInside>(),
                     gco::slot<PlyOp::RemoveInside, Ply_RemoveInside>(),
                     gco::slot<PlyOp::RegionCount, Ply_RegionCount>(),
                     gco::slot<PlyOp::RegionPolygons, Ply_RegionPolygons>(),
                     gco::slot<PlyOp::Region, Ply_Region>()},
        .klass = {gco::slot<PlyCls::New, Ply_New>(),
                  gco::slot<PlyCls::NewPolygon, Ply_NewPolygon>(),
                  gco::slot<PlyCls::ClonePolygonList, Ply_ClonePolygonList>(),
                  gco::slot<PlyCls::FreePolygonList, Ply_FreePolygonList>()},
    })
