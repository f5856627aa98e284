// The abstract font of the font layer, as far as the graphics library needs
// it: the class, its identity comparison (Fnt.Equals, the first slot after
// Generic's) and its constructor. The font layer adds the font's fields and
// its further operations after these; the attribute record only holds uses
// of fonts and compares them.
#pragma once

#include "runtime/gco.h"

struct Fnt {
  using Super = Generic;
  Generic super;
};
GCO_DECLARE_CLASS(Fnt);
GCO_SLOT_COUNTS(Fnt, 5, 5);

namespace FntOp {
// 1 when both are the same object, else 0.
using Equals = gco::Slot<6, int(Fnt*, Fnt* other)>;
}  // namespace FntOp
namespace FntCls {
using New = gco::Slot<6, Fnt*(GcoClass*)>;
}  // namespace FntCls

inline int FntEquals(Fnt* f, Fnt* other) { return gco::vcall<FntOp::Equals>(f, other); }
inline Fnt* FntNew(GcoClass* c = FntBind()) { return gco::ccall<FntCls::New>(c); }
