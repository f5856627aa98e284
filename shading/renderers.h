// The renderer classes of the shading engine, one per ShadingType, and the
// box functions the axial and radial renderers share.
//
//   Shader -> Mesh -> TriMesh -> FreeForm          (4 free-form triangles)
//                            -> Lattice -> Functional (5 lattice, 1 function)
//          -> Mesh -> TensorMesh -> Coons, Tensor  (6, 7 patch meshes)
//          -> Axial (2), Radial (3)
#pragma once

#include <cstdint>

#include "shading/shader.h"

// ----- meshes -------------------------------------------------------------------------

struct Mesh {
  using Super = Shader;
  Shader super;
  int32_t ShadingType;
  ShaderData* data;  // one use, or null
  int32_t Position;
  int32_t Count;
  int32_t ValuesPerColour;
  int32_t NFunctions;
  double MinPatch;
  double Tolerance;
};
GCO_DECLARE_CLASS(Mesh);
GCO_SLOT_COUNTS(Mesh, 8, 6);
namespace MeshOp {
using NextElement = gco::Slot<8, bool(Mesh*)>;
using RenderElement = gco::Slot<9, void(Mesh*, ShaderEx* device)>;
}  // namespace MeshOp
inline bool MeshNextElement(Mesh* m) { return gco::vcall<MeshOp::NextElement>(m); }
inline void MeshRenderElement(Mesh* m, ShaderEx* d) { gco::vcall<MeshOp::RenderElement>(m, d); }

// One step along a user-space diagonal, in user units.
double Mesh_CalcMinPatch(ShaderEx* device, int32_t type);
// The flatness test of n colours (each ValuesPerColour values; with
// functions also the function values at the n parameters).
bool Mesh_Flat(Mesh* m, const double* const* colours, int32_t n);
// The colour of a final piece: with functions the first value is the
// parameter and out receives the function values; else it is copied.
void Mesh_PieceColour(Mesh* m, const double* average, double* out);

struct TriMesh {
  using Super = Mesh;
  Mesh super;
  double points[6];
  double colours[3][kShaderMaxComps];
};
GCO_DECLARE_CLASS(TriMesh);
GCO_SLOT_COUNTS(TriMesh, 10, 6);
namespace TriMeshOp {
// The current triangle record (6 point values, then 3 colours of 32).
using GetVertexBuffer = gco::Slot<10, double*(TriMesh*)>;
// out: 6 device-space point values, then 3 colours of kShaderMaxValues,
// evaluated (with functions) and converted into the model.
using SetupTriangle = gco::Slot<11, void(TriMesh*, double* out, int32_t model)>;
}  // namespace TriMeshOp
inline double* TriMeshGetVertexBuffer(TriMesh* t) { return gco::vcall<TriMeshOp::GetVertexBuffer>(t); }
inline void TriMeshSetupTriangle(TriMesh* t, double* out, int32_t model) {
  gco::vcall<TriMeshOp::SetupTriangle>(t, out, model);
}

struct FreeForm {
  using Super = TriMesh;
  TriMesh super;
};
GCO_DECLARE_CLASS(FreeForm);

// A lattice vertex record: x, y and a colour.
constexpr int32_t kLatticeVertex = 2 + kShaderMaxComps;

struct Lattice {
  using Super = TriMesh;
  TriMesh super;
  uint32_t VerticesPerRow;
  double* rows;  // owned: 2 x VerticesPerRow vertex records
  double* previous;
  double* current;
  uint32_t toggle;
  uint32_t column;
  uint32_t started;
};
GCO_DECLARE_CLASS(Lattice);
GCO_SLOT_COUNTS(Lattice, 12, 6);
namespace LatticeOp {
using AllocRows = gco::Slot<12, void(Lattice*, int64_t n)>;
using NextRow = gco::Slot<13, bool(Lattice*)>;
}  // namespace LatticeOp
inline void LatticeAllocRows(Lattice* l, int64_t n) { gco::vcall<LatticeOp::AllocRows>(l, n); }
inline bool LatticeNextRow(Lattice* l) { return gco::vcall<LatticeOp::NextRow>(l); }

struct Functional {
  using Super = Lattice;
  Lattice super;
  double matrix[6];
  double y0, dy, x0, dx;
};
GCO_DECLARE_CLASS(Functional);

struct TensorMesh {
  using Super = Mesh;
  Mesh super;
  double P[32];  // 16 points
  double C[4][kShaderMaxComps];
};
GCO_DECLARE_CLASS(TensorMesh);
GCO_SLOT_COUNTS(TensorMesh, 9, 6);
namespace TensorMeshOp {
using CoonsInteriorPoints = gco::Slot<10, void(TensorMesh*)>;
}
inline void TensorMeshCoonsInteriorPoints(TensorMesh* t) {
  gco::vcall<TensorMeshOp::CoonsInteriorPoints>(t);
}

struct Coons {
  using Super = TensorMesh;
  TensorMesh super;
};
GCO_DECLARE_CLASS(Coons);
struct Tensor {
  using Super = TensorMesh;
  TensorMesh super;
};
GCO_DECLARE_CLASS(Tensor);

// ----- axial and radial ------------------------------------------------------------------

struct Axial {
  using Super = Shader;
  Shader super;
  double Coords[4];
  double Domain[2];
  double P[8];  // the strip box P0 P1 P2 P3
  double TMin, TMax;
  double clip[4];
  uint32_t Extend[2];
  int32_t DegenerateSide;
  FuncDig* digest;  // one use, or null
  int32_t first, last;
};
GCO_DECLARE_CLASS(Axial);

struct Radial {
  using Super = Shader;
  Shader super;
  double colour[kShaderMaxValues];
};
GCO_DECLARE_CLASS(Radial);

// ----- box functions ------------------------------------------------------------------------

// Positive when the turn from p0 through p1 to p2 is clockwise (y up).
double point_direction(double x0, double y0, double x1, double y1, double x2, double y2);
// Clips the segment a-b to the box; 0 when it misses (a and b unchanged
// then). Floating-point trouble that would need more than 8 moves counts as
// a miss.
int intersect_box(const double* box, double* a, double* b);
// The boundary path from `from` to `to` (both on the box), with the corners
// passed; at most 5 points in out.
int walk_box(const double* box, int clockwise, const double* from, const double* to, double* out);
