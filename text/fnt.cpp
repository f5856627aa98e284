// The abstract font: identity comparison and construction. Only a concrete
// font can be cloned.
#include "text/fnt.h"

#include "runtime/rt_error.h"

namespace {

int Fnt_Equals(Fnt* f, Fnt* other) { return f == other ? 1 : 0; }

Generic* Fnt_Clone(Fnt*) { RT_THROW_ERR(kErr_AbstractMethod); }

Fnt* Fnt_New(GcoClass* c) {
  FntBind_C(c);
  return GenericAlloc<Fnt>(c);
}

}  // namespace

GCO_CLASS(Fnt, {
    .instance = {gco::slot<GenericOp::Clone, Fnt_Clone>(),
                 gco::slot<FntOp::Equals, Fnt_Equals>()},
    .klass = {gco::slot<FntCls::New, Fnt_New>()},
})
