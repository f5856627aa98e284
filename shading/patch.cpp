// Patch mesh shadings (Coons and tensor-product): patches are read into one
// 16-point tensor form, subdivided at parameter 0.5 until small, flat in
// colour or 13 levels deep, and each piece is filled as four Bézier curves.
#include <cmath>
#include <cstring>

#include "shading/renderers.h"

namespace {

// Point numbers of the 4 x 4 control grid p(i, j).
constexpr int kGrid[4][4] = {{0, 1, 2, 3}, {11, 12, 13, 4}, {10, 15, 14, 5}, {9, 8, 7, 6}};
// Splits alternate between the two directions, so depths 0 to 12 give at most seven cuts along j
// and six along i. One patch therefore yields at most 2^13 = 8192 pieces.
constexpr int kMaxDepth = 13;

// g[i][j] is a control point as x, y. The colours belong to the corners in boundary order: c[0] at
// g[0][0], c[1] at g[0][3], c[2] at g[3][3], c[3] at g[3][0]. Both branches of Subdivide rely on
// this pairing.
struct Patch {
  double g[4][4][2];
  double c[4][kShaderMaxComps];
};

// De Casteljau's construction at 0.5: a and b together trace q exactly and share the point m. For
// coordinates 0, 0, 8, 8 it gives a = 0, 0, 2, 4 and b = 4, 6, 8, 8. Neither output may overlap q,
// because q[3] is still read after a has been written.
void SplitCurve(const double (*q)[2], double (*a)[2], double (*b)[2]) {
  for (int k = 0; k < 2; ++k) {
    const double q01 = (q[0][k] + q[1][k]) / 2, q12 = (q[1][k] + q[2][k]) / 2,
                 q23 = (q[2][k] + q[3][k]) / 2;
    const double l = (q01 + q12) / 2, r = (q12 + q23) / 2, m = (l + r) / 2;
    a[0][k] = q[0][k], a[1][k] = q01, a[2][k] = l, a[3][k] = m;
    b[0][k] = m, b[1][k] = r, b[2][k] = q23, b[3][k] = q[3][k];
  }
}

void Draw(Mesh* m, ShaderEx* dev, const Patch& p, int32_t k) {
  double avg[kShaderMaxValues], colour[kShaderMaxValues];
  for (int32_t i = 0; i < k; ++i)
    avg[i] = ((p.c[0][i] + p.c[1][i]) / 2 + (p.c[2][i] + p.c[3][i]) / 2) / 2;
  Mesh_PieceColour(m, avg, colour);
  // One walk round the edge of the grid. Neighbouring curves share a corner, so four cubics need 1
  // + 4 * 3 = 13 points, the last repeating the first. The four interior points only steer the
  // subdivision and are not drawn.
  static constexpr int kBoundary[13][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3},
                                           {3, 2}, {3, 1}, {3, 0}, {2, 0}, {1, 0}, {0, 0}};
  double pts[26];
  for (int i = 0; i < 13; ++i) {
    pts[2 * i] = p.g[kBoundary[i][0]][kBoundary[i][1]][0];
    pts[2 * i + 1] = p.g[kBoundary[i][0]][kBoundary[i][1]][1];
  }
  ShaderExFillPolygon(dev, pts, 13, colour, 1);
}

void Subdivide(Mesh* m, ShaderEx* dev, const Patch& p, int depth, int32_t k) {
  if (depth >= kMaxDepth) return Draw(m, dev, p, k);
  const double* o = p.g[0][0];
  // Distance is |dx| + |dy| from corner g[0][0], and a distance equal to MinPatch still counts as
  // near.
  auto near = [&](int i, int j) {
    return std::fabs(p.g[i][j][0] - o[0]) + std::fabs(p.g[i][j][1] - o[1]) <= m->MinPatch;
  };
  if (near(0, 3) && near(3, 3) && near(3, 0)) return Draw(m, dev, p, k);
  const double* cs[4] = {p.c[0], p.c[1], p.c[2], p.c[3]};
  if (Mesh_Flat(m, cs, 4)) return Draw(m, dev, p, k);
  Patch a, b;
  double mid01[kShaderMaxComps], mid12[kShaderMaxComps], mid23[kShaderMaxComps],
      mid30[kShaderMaxComps];
  // Colour varies linearly along each side, so a cut at 0.5 needs just the averages of the two
  // corners that share a side.
  for (int32_t i = 0; i < k; ++i) {
    mid01[i] = (p.c[0][i] + p.c[1][i]) / 2;
    mid12[i] = (p.c[1][i] + p.c[2][i]) / 2;
    mid23[i] = (p.c[2][i] + p.c[3][i]) / 2;
    mid30[i] = (p.c[0][i] + p.c[3][i]) / 2;
  }
  const size_t cb = static_cast<size_t>(k) * sizeof(double);
  // Copies k values per corner and leaves the rest of c unset. That works because k is handed down
  // unchanged through the recursion.
  auto setc = [cb](Patch& t, const double* c0, const double* c1, const double* c2, const double* c3) {
    std::memcpy(t.c[0], c0, cb);
    std::memcpy(t.c[1], c1, cb);
    std::memcpy(t.c[2], c2, cb);
    std::memcpy(t.c[3], c3, cb);
  };
  // Cutting along j crosses sides 0-1 and 2-3, so mid01 and mid23 become corners of both halves.
  // Each must land on the corner that matches its place in g, or the colours would twist across
  // the piece.
  if (depth % 2 == 0) {  // the rows, along j
    for (int i = 0; i < 4; ++i) SplitCurve(p.g[i], a.g[i], b.g[i]);
    setc(a, p.c[0], mid01, mid23, p.c[3]);
    setc(b, mid01, p.c[1], p.c[2], mid23);
  } else {  // the columns, along i
    // A column is not contiguous in g, so it is gathered into q, split, and scattered back into
    // both halves.
    for (int j = 0; j < 4; ++j) {
      double q[4][2], qa[4][2], qb[4][2];
      for (int i = 0; i < 4; ++i) q[i][0] = p.g[i][j][0], q[i][1] = p.g[i][j][1];
      SplitCurve(q, qa, qb);
      for (int i = 0; i < 4; ++i) {
        a.g[i][j][0] = qa[i][0], a.g[i][j][1] = qa[i][1];
        b.g[i][j][0] = qb[i][0], b.g[i][j][1] = qb[i][1];
      }
    }
    setc(a, p.c[0], p.c[1], mid12, mid30);
    setc(b, mid30, mid12, p.c[2], p.c[3]);
  }
  Subdivide(m, dev, a, depth + 1, k);
  Subdivide(m, dev, b, depth + 1, k);
}

}  // namespace

static void TensorMesh_Render(TensorMesh* t, ShaderEx* dev) {
  Mesh* m = &t->super;
  // With functions present a corner carries one parameter value instead of colour components, and
  // that single value is what gets interpolated.
  const int32_t k = m->NFunctions > 0 ? 1 : m->super.NValues;
  Patch p;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      // P is a flat list of x, y pairs, so g[1][3], which is point 4, comes from P[8] and P[9].
      p.g[i][j][0] = t->P[2 * kGrid[i][j]];
      p.g[i][j][1] = t->P[2 * kGrid[i][j] + 1];
    }
  std::memcpy(p.c, t->C, sizeof p.c);
  Subdivide(m, dev, p, 0, k);
}

static void TensorMesh_CoonsInteriorPoints(TensorMesh* t) {
  // interior point, then a b c d e f g h of
  // (-4a + 6(b + c) - 2(d + e) + 3(f + g) - h) / 9
  static constexpr int kTable[4][9] = {{12, 0, 1, 11, 3, 9, 8, 4, 6},
                                       {13, 3, 2, 4, 0, 6, 7, 11, 9},
                                       {15, 9, 8, 10, 6, 0, 1, 5, 3},
                                       {14, 6, 7, 5, 9, 3, 2, 10, 0}};
  // The sources are all boundary points 0 to 11 and the results go to 12 to 15, so the order of
  // the rows does not matter. The weights add up to 9, so a boundary with 5 in every coordinate
  // also gives 5 inside.
  double* P = t->P;
  for (const auto& r : kTable)
    for (int k = 0; k < 2; ++k) {
      auto v = [&](int i) { return P[2 * r[i] + k]; };
      P[2 * r[0] + k] = (-4 * v(1) + 6 * (v(2) + v(3)) - 2 * (v(4) + v(5)) + 3 * (v(6) + v(7)) - v(8)) / 9;
    }
}

// Reads one patch of `full` points (12 Coons, 16 tensor).
static bool ReadPatch(TensorMesh* t, int32_t full) {
  Mesh* m = &t->super;
  if (m->Position >= m->Count) return false;
  const double* v = m->data->Values + m->Position;
  const double flag = std::trunc(v[0]);
  const int32_t vpc = m->ValuesPerColour;
  const int32_t points = flag == 0 ? full : full - 4, colours = flag == 0 ? 4 : 2;
  // Counted in doubles and in 64 bits, so the sum cannot overflow. A Coons patch with three values
  // per colour takes 1 + 24 + 12 = 37 for flag 0 and 1 + 16 + 6 = 23 for flag 1.
  const int64_t need = 1 + 2 * int64_t{points} + int64_t{colours} * vpc;
  if (int64_t{m->Position} + need > m->Count) return false;  // ends inside the patch
  double* P = t->P;
  const size_t cb = static_cast<size_t>(vpc) * sizeof(double);
  if (flag == 1 || flag == 2 || flag == 3) {
    static constexpr int kSide[3][4] = {{3, 4, 5, 6}, {6, 7, 8, 9}, {9, 10, 11, 0}};
    static constexpr int kCols[3][2] = {{1, 2}, {2, 3}, {3, 0}};
    const int f = static_cast<int>(flag) - 1;
    // The new patch takes over a side of the previous one, which is still in P and C. Temporaries
    // are needed because source and target overlap: flag 3 moves C[3] to C[0] and the old C[0] to
    // C[1].
    double side[8], c0[kShaderMaxComps], c1[kShaderMaxComps];
    for (int i = 0; i < 4; ++i) side[2 * i] = P[2 * kSide[f][i]], side[2 * i + 1] = P[2 * kSide[f][i] + 1];
    std::memcpy(c0, t->C[kCols[f][0]], cb);
    std::memcpy(c1, t->C[kCols[f][1]], cb);
    std::memcpy(P, side, sizeof side);
    std::memcpy(t->C[0], c0, cb);
    std::memcpy(t->C[1], c1, cb);
  }
  const double* r = v + 1;
  const int first = flag == 0 ? 0 : 4;
  std::memcpy(P + 2 * first, r, static_cast<size_t>(2 * points) * sizeof(double));
  r += 2 * points;
  for (int i = 4 - colours; i < 4; ++i, r += vpc) std::memcpy(t->C[i], r, cb);
  // Moved on only once the whole patch is in, so a truncated patch leaves Position where it was.
  m->Position += static_cast<int32_t>(need);
  return true;
}

static bool Coons_Next(Coons* c) {
  if (!ReadPatch(&c->super, 12)) return false;
  // Reading 12 points leaves 12 to 15 as the previous patch had them, so they are recomputed
  // before the patch can be rendered.
  TensorMeshCoonsInteriorPoints(&c->super);
  return true;
}
static bool Tensor_Next(Tensor* t) { return ReadPatch(&t->super, 16); }

GCO_CLASS(TensorMesh, {
    .instance = {gco::slot<MeshOp::RenderElement, TensorMesh_Render>(),
                 gco::slot<TensorMeshOp::CoonsInteriorPoints, TensorMesh_CoonsInteriorPoints>()},
    .klass = {},
})
GCO_CLASS(Coons, {
    .instance = {gco::slot<MeshOp::NextElement, Coons_Next>()},
    .klass = {},
})
GCO_CLASS(Tensor, {
    .instance = {gco::slot<MeshOp::NextElement, Tensor_Next>()},
    .klass = {},
})
