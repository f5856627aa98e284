// Mesh shadings: the element loop, triangle subdivision, free-form and
// lattice-form triangle meshes, and function-based shadings sampled into a
// lattice.
#include <cmath>
#include <cstring>
#include <utility>

#include "geometry/matrix.h"
#include "interp/pserror.h"
#include "shading/renderers.h"
#include "shading/shading_internal.h"

// ----- Mesh ------------------------------------------------------------------------------

double Mesh_CalcMinPatch(ShaderEx* device, int32_t type) {
  int32_t steps = ShaderExStepsForSegment(device, type, 0, 0, 10000, 10000);
  if (steps < 1) steps = 1;
  return 20000.0 / steps;
}

// With functions each corner carries a single parameter, so only that is compared or averaged.
static int32_t ComparedValues(Mesh* m) {
  return m->NFunctions > 0 ? 1 : m->super.NValues;
}

// Corners must agree in the parameter first and then in the evaluated colours. Equal colours alone
// prove little, since a function may rise and fall between two parameters that give the same
// result.
bool Mesh_Flat(Mesh* m, const double* const* colours, int32_t n) {
  if (!Shader_ColorsConverge(colours, n, ComparedValues(m), m->Tolerance)) return false;
  if (m->NFunctions == 0) return true;
  double values[4][kShaderMaxValues];
  const double* ptrs[4];
  // The local arrays hold four corners, so further ones are not evaluated.
  for (int32_t i = 0; i < n && i < 4; ++i) {
    ShaderSpecEvalFunctions(m->super.spec, colours[i], values[i]);
    ptrs[i] = values[i];
  }
  return Shader_ColorsConverge(ptrs, n < 4 ? n : 4, m->super.NValues, m->Tolerance);
}

// The average is taken before the function is applied: with functions it is a parameter and still
// has to be evaluated, otherwise it is already the colour.
void Mesh_PieceColour(Mesh* m, const double* average, double* out) {
  if (m->NFunctions > 0) {
    ShaderSpecEvalFunctions(m->super.spec, average, out);
  } else {
    std::memcpy(out, average, static_cast<size_t>(m->super.NValues) * sizeof(double));
  }
}

static Shader* Mesh_Construct(GcoClass* c, ShaderSpec* spec) {
  MeshBind_C(c);
  Mesh* m = reinterpret_cast<Mesh*>(Shader_Construct(c, spec));
  // Holds the new object while the spec is queried, so a throw releases it. At the end release
  // hands ownership to the caller.
  GcoRef<Mesh> guard(m);
  m->super.NValues = ShaderSpecGetNComponents(spec);
  m->ShadingType = ShaderSpecGetShadingType(spec);
  m->NFunctions = ShaderSpecGetNFunctions(spec);
  m->ValuesPerColour = m->NFunctions > 0 ? 1 : m->super.NValues;
  // Types 4 and up read vertices from a data source; without one Count is 0 and no element is
  // found. Functional sets its own Count when it is shaded.
  if (m->ShadingType >= 4) {
    GCO_Assign(&m->data, ShaderSpecGetData(spec));
    m->Count = m->data ? ShaderDataGetCount(m->data) : 0;
  }
  return &guard.release()->super;
}

static void Mesh_Destroy(Mesh* m) {
  GCO_DisPtr(&m->data);
  gco::supercall<GenericOp::Destroy>(gShader, m);
}

static void Mesh_Shade(Mesh* m, const double* rect) {
  ShaderEx* dev = m->super.device;
  ShaderExBegin(dev, rect);
  shading_internal::EndOnError(dev, [&] {
    m->Tolerance = ShaderExGetConvergence(dev, m->ShadingType);
    m->MinPatch = Mesh_CalcMinPatch(dev, m->ShadingType);
    // Starting from the first value lets the same mesh be shaded again. Tolerance and MinPatch are
    // also taken afresh, as they depend on the device.
    m->Position = 0;
    while (MeshNextElement(m)) MeshRenderElement(m, dev);
  });
  ShaderExEnd(dev);
}

// Default for a plain mesh: no element, so the loop in Mesh_Shade ends at once.
static bool Mesh_NoElement(Mesh*) { return false; }
static void Mesh_NoRender(Mesh*, ShaderEx*) {}

// True when n values can be read at the position.
static bool Available(Mesh* m, int64_t n) { return int64_t{m->Position} + n <= m->Count; }
// Does no bounds check, so Available must have been asked first. The result points into the data
// itself and is not a copy.
static const double* Take(Mesh* m, int32_t n) {
  const double* v = m->data->Values + m->Position;
  m->Position += n;
  return v;
}

// ----- TriMesh ---------------------------------------------------------------------------

namespace {
struct Tri {
  double p[6];
  double c[3][kShaderMaxComps];
  int32_t depth;
};
// The whole triangle has depth 1, so a piece is the result of at most 12 splits.
constexpr int32_t kTriDepth = 13;
}  // namespace

// Halves the triangle with an explicit stack in place of recursion. Each pass takes the top entry
// and either paints it or splits it, keeping one half in place and putting the other above, until
// the stack is empty.
static void TriMesh_Render(TriMesh* t, ShaderEx* dev) {
  Mesh* m = &t->super;
  const int32_t k = ComparedValues(m);
  Tri stack[kTriDepth];
  int32_t top = 0;
  std::memcpy(stack[0].p, t->points, sizeof t->points);
  std::memcpy(stack[0].c, t->colours, sizeof t->colours);
  stack[0].depth = 1;
  while (top >= 0) {
    Tri& tr = stack[top];
    const double* p = tr.p;
    const double* cs[3] = {tr.c[0], tr.c[1], tr.c[2]};
    // Only the two edges at the first corner are measured. The third cannot exceed their sum, so
    // it is at most twice MinPatch.
    const bool small = std::fabs(p[0] - p[2]) + std::fabs(p[1] - p[3]) <= m->MinPatch &&
                       std::fabs(p[0] - p[4]) + std::fabs(p[1] - p[5]) <= m->MinPatch;
    // The depth limit also bounds the stack; the test on top keeps the push below inside the
    // array.
    if (tr.depth >= kTriDepth || top + 1 >= kTriDepth || small || Mesh_Flat(m, cs, 3)) {
      double avg[kShaderMaxValues], colour[kShaderMaxValues];
      for (int32_t i = 0; i < k; ++i) avg[i] = (tr.c[0][i] + tr.c[1][i] + tr.c[2][i]) / 3.0;
      Mesh_PieceColour(m, avg, colour);
      ShaderExFillPolygon(dev, tr.p, 3, colour, 0);
      --top;
      continue;
    }
    auto diff = [&](int a, int b) {
      double s = 0;
      for (int32_t i = 0; i < k; ++i) s += std::fabs(tr.c[a][i] - tr.c[b][i]);
      return s;
    };
    const double dab = diff(0, 1), dbc = diff(1, 2), dca = diff(2, 0);
    int e0, e1, opp;  // the split edge and the opposite vertex
    // Splits the edge with the greatest colour difference, so each cut lowers the contrast where
    // it is highest. On a tie the edge 2-0 wins, then 1-2: differences ab 0.3, bc 0.3, ca 0.1
    // split bc.
    if (dca >= dab && dca >= dbc) e0 = 2, e1 = 0, opp = 1;
    else if (dab > dbc) e0 = 0, e1 = 1, opp = 2;
    else e0 = 1, e1 = 2, opp = 0;
    double mp[2] = {(p[2 * e0] + p[2 * e1]) / 2, (p[2 * e0 + 1] + p[2 * e1 + 1]) / 2};
    double mc[kShaderMaxComps];
    for (int32_t i = 0; i < k; ++i) mc[i] = (tr.c[e0][i] + tr.c[e1][i]) / 2;
    // Above: (e0, opp, M); in place: (M, opp, e1); both one level deeper,
    // so a triangle that never becomes flat or small ends in at most 2^12
    // pieces (a half kept at its depth could be split without end).
    Tri& up = stack[top + 1];
    const int32_t depth = tr.depth + 1;
    auto setv = [&](Tri& dst, int slot, const double* pt, const double* col) {
      dst.p[2 * slot] = pt[0];
      dst.p[2 * slot + 1] = pt[1];
      std::memcpy(dst.c[slot], col, static_cast<size_t>(k) * sizeof(double));
    };
    // The upper entry must be filled first, because it needs corner e0, which is replaced in tr
    // just after.
    setv(up, 0, &p[2 * e0], tr.c[e0]);
    setv(up, 1, &p[2 * opp], tr.c[opp]);
    setv(up, 2, mp, mc);
    up.depth = depth;
    setv(tr, e0, mp, mc);  // tr keeps opp and e1, M replaces e0
    tr.depth = depth;
    ++top;
  }
}

// Hands out the object's own three x, y pairs, so the next element overwrites what the caller
// sees.
static double* TriMesh_GetVertexBuffer(TriMesh* t) { return t->points; }

// Fills out with three device points, six doubles, followed by one block of kShaderMaxValues
// doubles per corner. That makes 6 + 3 * kShaderMaxValues in all. Function parameters are turned
// into colours before the conversion to the requested model.
static void TriMesh_SetupTriangle(TriMesh* t, double* out, int32_t model) {
  Mesh* m = &t->super;
  ShaderSpec* spec = m->super.spec;
  std::memcpy(out, t->points, sizeof t->points);
  ShaderSpecToDevice(spec, out, 3);
  for (int i = 0; i < 3; ++i) {
    double* c = out + 6 + i * kShaderMaxValues;
    if (m->NFunctions > 0) {
      ShaderSpecEvalFunctions(spec, t->colours[i], c);
    } else {
      std::memcpy(c, t->colours[i], static_cast<size_t>(m->super.NValues) * sizeof(double));
    }
    ShaderSpecConvertColor(spec, c, model);
  }
}

static Shader* TriMesh_New(GcoClass* c, ShaderSpec* spec) {
  TriMeshBind_C(c);
  return Mesh_Construct(c, spec);
}

// Copies a vertex (x, y, ValuesPerColour colour values) into corner i.
static void SetCorner(TriMesh* t, int i, const double* v) {
  t->points[2 * i] = v[0];
  t->points[2 * i + 1] = v[1];
  std::memcpy(t->colours[i], v + 2, static_cast<size_t>(t->super.ValuesPerColour) * sizeof(double));
}
static void MoveCorner(TriMesh* t, int to, int from) {
  t->points[2 * to] = t->points[2 * from];
  t->points[2 * to + 1] = t->points[2 * from + 1];
  std::memcpy(t->colours[to], t->colours[from], sizeof t->colours[to]);
}

// ----- FreeForm ---------------------------------------------------------------------------

static bool FreeForm_Next(FreeForm* f) {
  TriMesh* t = &f->super;
  Mesh* m = &t->super;
  const int32_t vs = 3 + m->ValuesPerColour;
  while (m->Position < m->Count) {
    const double flag = std::trunc(m->data->Values[m->Position]);
    if (flag == 0) {
      // A new triangle takes three full records: with three colour values a record is 6 long, so
      // 18 values are needed. The flags of the second and third are stepped over unread.
      if (!Available(m, 3 * int64_t{vs})) return false;  // ends inside the triangle
      for (int i = 0; i < 3; ++i) SetCorner(t, i, Take(m, vs) + 1);
      return true;
    }
    if (!Available(m, vs)) return false;
    if (flag == 1) {
      // Flag 1 turns (a, b, c) into (b, c, new), and flag 2 into (a, c, new). Corner 0 must be
      // copied first, or b would be lost when c moves into its place.
      MoveCorner(t, 0, 1);
      MoveCorner(t, 1, 2);
    } else if (flag == 2) {
      MoveCorner(t, 1, 2);
    } else {
      Take(m, vs);  // an unknown flag: the vertex is skipped
      // The record has been consumed, so the loop always makes progress towards Count.
      continue;
    }
    SetCorner(t, 2, Take(m, vs) + 1);
    return true;
  }
  return false;
}

// ----- Lattice -----------------------------------------------------------------------------

static void Lattice_AllocRows(Lattice* l, int64_t n) {
  // The old block goes first and the fields are cleared, so if the limit check throws, the lattice
  // is left empty and not pointing at freed memory.
  rt_free(l->rows);
  l->rows = nullptr;
  l->VerticesPerRow = 0;
  if (n < 2) return;  // no cell: no triangles
  if (n > kShaderMaxVerticesPerRow) PS_THROW(kPse_limitcheck);
  l->rows = static_cast<double*>(rt_allocX(2 * n * kLatticeVertex, sizeof(double)));
  l->VerticesPerRow = static_cast<uint32_t>(n);
  // Both rows are halves of one block. They trade places as rows advance, so only rows may be
  // passed to rt_free.
  l->previous = l->rows;
  l->current = l->rows + n * kLatticeVertex;
}

static bool Lattice_NextRow(Lattice* l) {
  Mesh* m = &l->super.super;
  const int32_t vs = 2 + m->ValuesPerColour;
  // Checked before the swap, so a cut row ends the mesh without disturbing the two rows held.
  if (l->VerticesPerRow < 2 || !Available(m, int64_t{vs} * l->VerticesPerRow)) return false;
  // The row read last becomes the previous one, and the older row's space is overwritten with the
  // new data.
  std::swap(l->previous, l->current);
  for (uint32_t i = 0; i < l->VerticesPerRow; ++i)
    std::memcpy(l->current + i * kLatticeVertex, Take(m, vs), static_cast<size_t>(vs) * sizeof(double));
  l->toggle = 0;
  l->column = 0;
  return true;
}

// Walks the cells between two rows, two triangles per cell: four vertices per row make three cells
// and six triangles. Rows come through LatticeNextRow, which lets Functional compute them where
// Lattice reads them.
static bool Lattice_Next(Lattice* l) {
  TriMesh* t = &l->super;
  if (l->VerticesPerRow < 2) return false;
  if (!l->started) {
    l->started = 1;
    // The first call needs two rows to form a cell; later ones fetch a single row once the last
    // column is done.
    if (!LatticeNextRow(l) || !LatticeNextRow(l)) return false;
  } else if (l->column >= l->VerticesPerRow - 1) {
    if (!LatticeNextRow(l)) return false;
  }
  const double* a = l->previous;
  const double* b = l->current;
  const uint32_t c = l->column;
  auto vtx = [](const double* row, uint32_t i) { return row + i * kLatticeVertex; };
  // The cell is cut along the diagonal from (previous, c + 1) to (current, c). The column moves on
  // only after the second half.
  if (l->toggle == 0) {
    SetCorner(t, 0, vtx(a, c));
    SetCorner(t, 1, vtx(b, c));
    SetCorner(t, 2, vtx(a, c + 1));
  } else {
    SetCorner(t, 0, vtx(a, c + 1));
    SetCorner(t, 1, vtx(b, c + 1));
    SetCorner(t, 2, vtx(b, c));
    ++l->column;
  }
  l->toggle ^= 1u;
  return true;
}

static void Lattice_Destroy(Lattice* l) {
  rt_free(l->rows);
  l->rows = nullptr;
  gco::supercall<GenericOp::Destroy>(gTriMesh, l);
}

static void Lattice_Shade(Lattice* l, const double* rect) {
  // Makes Lattice_Next load two fresh rows, to match Mesh_Shade going back to position 0.
  l->started = 0;
  gco::supercall<ShaderOp::Shade>(gMesh, l, rect);
}

static Shader* Lattice_New(GcoClass* c, ShaderSpec* spec) {
  LatticeBind_C(c);
  GcoRef<Lattice> l(reinterpret_cast<Lattice*>(Mesh_Construct(c, spec)));
  Mesh* m = &l->super.super;
  const int64_t n = ShaderSpecGetInt(spec, "VerticesPerRow");
  // A row longer than the whole data cannot be read: nothing to allocate.
  if (n >= 2 && n * (2 + m->ValuesPerColour) <= m->Count) LatticeAllocRows(l.get(), n);
  return &l.release()->super.super.super;
}

// ----- Functional --------------------------------------------------------------------------

static bool Functional_NextRow(Functional* f) {
  Lattice* l = &f->super;
  Mesh* m = &l->super.super;
  if (m->Position >= m->Count) return false;
  std::swap(l->previous, l->current);
  const double y = f->y0 + m->Position * f->dy;
  double in[2], out[kShaderMaxValues];
  for (uint32_t i = 0; i < l->VerticesPerRow; ++i) {
    double* v = l->current + i * kLatticeVertex;
    in[0] = f->x0 + i * f->dx;
    in[1] = y;
    matrix_absolute2(f->matrix, &v[0], &v[1], in[0], in[1]);
    ShaderSpecEvalFunctions(m->super.spec, in, out);
    std::memcpy(v + 2, out, static_cast<size_t>(m->super.NValues) * sizeof(double));
  }
  l->toggle = 0;
  l->column = 0;
  ++m->Position;
  return true;
}

// Does its own version of Mesh_Shade, because the grid must be sized for the device before the
// element loop can start.
static void Functional_Shade(Functional* f, const double* rect) {
  Lattice* l = &f->super;
  Mesh* m = &l->super.super;
  ShaderEx* dev = m->super.device;
  ShaderSpec* spec = m->super.spec;
  ShaderExBegin(dev, rect);
  shading_internal::EndOnError(dev, [&] {
    m->Tolerance = ShaderExGetConvergence(dev, 1);
    m->MinPatch = Mesh_CalcMinPatch(dev, 1);
    double domain[4];
    ShaderSpec_NumbersN(spec, "Domain", domain, 4);
    ShaderSpec_NumbersN(spec, "Matrix", f->matrix, 6);
    double px, py, qx, qy;
    matrix_absolute2(f->matrix, &px, &py, domain[0], domain[2]);
    matrix_absolute2(f->matrix, &qx, &qy, domain[1], domain[3]);
    int32_t nx = ShaderExStepsForSegment(dev, 1, px, py, qx, py);
    int32_t ny = ShaderExStepsForSegment(dev, 1, px, py, px, qy);
    // At least two cells each way, which also keeps the step divisions below from dividing by
    // zero.
    if (nx < 2) nx = 2;
    if (ny < 2) ny = 2;
    // The product is formed in 64 bits and checked before any row is allocated.
    if ((int64_t{nx} + 1) * (int64_t{ny} + 1) > kShaderMaxCells) PS_THROW(kPse_limitcheck);
    LatticeAllocRows(l, int64_t{nx} + 1);
    // ny cells need ny + 1 rows. With domain 0 to 1 and ny = 4, dy is 0.25 and the rows lie at 0,
    // 0.25, 0.5, 0.75 and 1.
    m->Count = ny + 1;
    f->x0 = domain[0];
    f->y0 = domain[2];
    f->dx = (domain[1] - domain[0]) / nx;
    f->dy = (domain[3] - domain[2]) / ny;
    m->Position = 0;
    l->started = 0;
    while (MeshNextElement(m)) MeshRenderElement(m, dev);
  });
  ShaderExEnd(dev);
}

static Shader* Functional_New(GcoClass* c, ShaderSpec* spec) {
  FunctionalBind_C(c);
  Mesh* m = reinterpret_cast<Mesh*>(Mesh_Construct(c, spec));
  // The rows already hold evaluated colours. With no functions recorded, Mesh_Flat and
  // Mesh_PieceColour treat them as plain components and do not evaluate them a second time.
  m->NFunctions = 0;
  m->ValuesPerColour = m->super.NValues;
  return &m->super;
}

// Functional replaces only the shading entry and the row source, so its triangles are formed by
// Lattice_Next like those of a lattice read from data.
GCO_CLASS(Mesh, {
    .instance = {gco::slot<GenericOp::Destroy, Mesh_Destroy>(),
                 gco::slot<ShaderOp::Shade, Mesh_Shade>(),
                 gco::slot<MeshOp::NextElement, Mesh_NoElement>(),
                 gco::slot<MeshOp::RenderElement, Mesh_NoRender>()},
    .klass = {gco::slot<ShaderCls::New, Mesh_Construct>()},
})
GCO_CLASS(TriMesh, {
    .instance = {gco::slot<MeshOp::RenderElement, TriMesh_Render>(),
                 gco::slot<TriMeshOp::GetVertexBuffer, TriMesh_GetVertexBuffer>(),
                 gco::slot<TriMeshOp::SetupTriangle, TriMesh_SetupTriangle>()},
    .klass = {gco::slot<ShaderCls::New, TriMesh_New>()},
})
GCO_CLASS(FreeForm, {
    .instance = {gco::slot<MeshOp::NextElement, FreeForm_Next>()},
    .klass = {},
})
GCO_CLASS(Lattice, {
    .instance = {gco::slot<GenericOp::Destroy, Lattice_Destroy>(),
                 gco::slot<ShaderOp::Shade, Lattice_Shade>(),
                 gco::slot<MeshOp::NextElement, Lattice_Next>(),
                 gco::slot<LatticeOp::AllocRows, Lattice_AllocRows>(),
                 gco::slot<LatticeOp::NextRow, Lattice_NextRow>()},
    .klass = {gco::slot<ShaderCls::New, Lattice_New>()},
})
GCO_CLASS(Functional, {
    .instance = {gco::slot<ShaderOp::Shade, Functional_Shade>(),
                 gco::slot<LatticeOp::NextRow, Functional_NextRow>()},
    .klass = {gco::slot<ShaderCls::New, Functional_New>()},
})
