// The shading engine over a PostScript shading dictionary: `PsShaderSpec`
// reads the dictionary (type, colour space, BBox, functions, DataSource)
// and answers the engine's questions from it and from the graphics state.
//
// Construction checks what the renderers rely on: a missing or malformed
// entry is a PostScript error (unregistered, typecheck), and the functions
// must take the inputs the ShadingType hands them (2 for type 1, else 1)
// and give no more outputs than the colour buffers hold (one function: the
// components, or the components and an alpha; one per component: one
// output each), else rangecheck.
#pragma once

#include <cstdint>

#include "colour/function.h"
#include "geometry/pth.h"
#include "interp/interp.h"
#include "interp/psobj.h"
#include "shading/shader.h"

// The most bytes a string or file DataSource may hold.
constexpr int64_t kPsShadeMaxData = int64_t{1} << 28;

struct PsShaderSpec {
  using Super = ShaderSpec;
  ShaderSpec super;
  InterpContext* context;
  PsDict* dict;        // not owned
  UniDict* uniDict;    // owned, made on first request
  int32_t NFunctions;  // 0, 1 or the component count
  UniFunc* functions[kShaderMaxComps];  // owned
  ShaderData* data;    // owned, or null
};
GCO_DECLARE_CLASS(PsShaderSpec);
GCO_SLOT_COUNTS(PsShaderSpec, 27, 5);
namespace PsShaderSpecCls {
using New = gco::Slot<6, PsShaderSpec*(GcoClass*, const PsObject* dict, InterpContext* context)>;
}
// A ShaderSpec (one use) for the dictionary, which must outlive it.
inline PsShaderSpec* PsShaderSpecNew(const PsObject* dict, InterpContext* context) {
  return gco::ccall<PsShaderSpecCls::New>(PsShaderSpecBind(), dict, context);
}

// The engine's device that paints through the interpreter's own painting
// operators (gsave, setcolor, moveto, ..., fill, eofill, grestore), run by
// number, so every piece of a shading becomes an ordinary fill of the
// painting layer. Begin opens a gsave level and sets the context's
// shading-emulation word; End closes both.
struct ShaderDev {
  using Super = ShaderEx;
  ShaderEx super;
  ShaderSpec* spec;    // not owned
  Clr* colour;         // one use: the ShaderSpec's colour object
  uint32_t alpha;
  InterpContext* context;
};
GCO_DECLARE_CLASS(ShaderDev);
GCO_SLOT_COUNTS(ShaderDev, 15, 5);
namespace ShaderDevCls {
using New = gco::Slot<6, ShaderDev*(GcoClass*, ShaderSpec* spec, InterpContext* context)>;
}
inline ShaderDev* ShaderDevNew(ShaderSpec* spec, InterpContext* context) {
  return gco::ccall<ShaderDevCls::New>(ShaderDevBind(), spec, context);
}

// One shading ready to paint: the ShaderSpec over the dictionary, its renderer
// and the device over the painting operators (all owned).
struct PsShade {
  using Super = Generic;
  Generic super;
  InterpContext* context;
  PsShaderSpec* spec;
  Shader* shader;
  ShaderDev* device;
};
GCO_DECLARE_CLASS(PsShade);
GCO_SLOT_COUNTS(PsShade, 6, 5);
namespace PsShadeOp {
// Paints the shading: with a null path into the current clip (what shfill
// does); with a path (device space, a shading pattern used as a fill
// colour) into that path under the rule (0 non-zero, 1 even-odd) and the
// clip of the graphics state one gsave level down (the caller of the
// pattern fill, which made the pattern's state current in a gsave of its
// own). A device whose capabilities take the ShadingType is offered the
// whole shading first (DV_SHADING); an answer of 0 ends the painting.
using Draw = gco::Slot<6, void(PsShade*, Pth* path, int32_t rule)>;
using GetSpec = gco::Slot<7, ShaderSpec*(PsShade*)>;
}  // namespace PsShadeOp
namespace PsShadeCls {
using New = gco::Slot<6, PsShade*(GcoClass*, const PsObject* dict, InterpContext* context)>;
}
inline PsShade* PsShadeNew(const PsObject* dict, InterpContext* context) {
  return gco::ccall<PsShadeCls::New>(PsShadeBind(), dict, context);
}
inline void PsShadeDraw(PsShade* s, Pth* path = nullptr, int32_t rule = 0) {
  gco::vcall<PsShadeOp::Draw>(s, path, rule);
}
inline ShaderSpec* PsShadeGetSpec(PsShade* s) { return gco::vcall<PsShadeOp::GetSpec>(s); }

// The shfill operator (number 523): dict -> –. Paints the shading into the
// current clip (nothing under nulldevice); the dictionary is popped after
// the painting, so a failing shading leaves it for the error handler.
void op_shfill(InterpContext* context, const PsObject* self);
// Registers shfill (for the family list; the painting family's placeholder
// for number 523 must go when this is registered) and installs the output
// device's view of shadings (dvzmu_set_shader_info), so shadings are
// offered to devices that take them.
void OpShadingRegister(InterpContext* context);
// That view: the ShadingType of a ShaderSpec and its matrix.
int32_t PsShade_ShaderInfo(ShaderSpec* spec, double matrix[6]);
