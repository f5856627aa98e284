// The abstract device (records attributes, draws nothing) and the
// pass-through filter.
#include "device/dv.h"

#include <cmath>

#include "colour/clr.h"
#include "geometry/matrix.h"
#include "text/fnt.h"

namespace {

// ----- the base: record and do nothing -------------------------------------------------

// A slot the base answers with the zero of its result.
template <class S>
struct Nothing;
template <int I, class R, class... A>
struct Nothing<gco::Slot<I, R(Dv*, A...)>> {
  static R Fn(Dv*, A...) {
    if constexpr (!std::is_void_v<R>) return R{};
  }
};
template <class S>
GcoSlotEntry NothingSlot() {
  return gco::slot<S, &Nothing<S>::Fn>();
}

// A clone of the argument replaces the stored object. The clone is made
// before the old object goes, so storing the object a device already holds
// is safe.
template <class T>
void StoreClone(T** field, T* value) {
  T* copy = value ? GenericClone(value) : nullptr;
  T* old = *field;
  *field = copy;
  GCO_Discard(old);
}

void Dv_Destroy(Dv* d) {
  GCO_DisPtr(&d->fillColor);
  GCO_DisPtr(&d->strokeColor);
  GCO_DisPtr(&d->font);
  GCO_DisPtr(&d->fontMatrix);
  gco::supercall<GenericOp::Destroy>(gGeneric, d);
}

void Dv_SetFillColor(Dv* d, Clr* c) { StoreClone(&d->fillColor, c); }
void Dv_SetStrokeColor(Dv* d, Clr* c) { StoreClone(&d->strokeColor, c); }
void Dv_SetFillAlpha(Dv* d, double a) { d->fillAlpha = a; }
void Dv_SetStrokeAlpha(Dv* d, double a) { d->strokeAlpha = a; }
void Dv_SetBlendMode(Dv* d, uint32_t m) { d->blendMode = m; }
void Dv_SetFont(Dv* d, Fnt* f) { GCO_Assign(&d->font, f); }
void Dv_SetFontMatrix(Dv* d, Matrix* m) { StoreClone(&d->fontMatrix, m); }
void Dv_SetLineCap(Dv* d, uint32_t v) { d->lineCap = v; }
void Dv_SetLineJoin(Dv* d, uint32_t v) { d->lineJoin = v; }
void Dv_SetMiterLimit(Dv* d, double v) { d->miterLimit = v; }
void Dv_SetLineWidth(Dv* d, double v) { d->lineWidth = v; }

// The array holds kDvMaxDash values: a longer dash array keeps its first
// kDvMaxDash entries (the interpreter's device never sends more than its
// dash limit); a negative count is no dash.
void Dv_SetDash(Dv* d, int32_t count, const double* values, double offset) {
  int32_t n = count < 0 ? 0 : count > kDvMaxDash ? kDvMaxDash : count;
  if (!values) n = 0;
  d->dashCount = n;
  for (int32_t i = 0; i < n; ++i) d->dashes[i] = values[i];
  d->dashOffset = offset;
}

int32_t Dv_SetFillRule(Dv* d, uint32_t rule) {
  d->fillRule = rule;
  return 0;
}

int32_t Dv_SetTextSpacing(Dv* d, uint32_t code, double ax, double ay, double cx, double cy) {
  d->ax = ax;
  d->ay = ay;
  d->cx = cx;
  d->cy = cy;
  d->spacingFlag = (ax == 0 && ay == 0) ? 0 : 1;  // a NaN counts as non-zero
  d->spacingCode = (cx == 0 && cy == 0) ? 0 : code;
  return static_cast<int32_t>(d->spacingFlag);
}

void Dv_SetTextMode(Dv* d, uint32_t mode) { d->textMode = mode; }

int32_t Dv_BeginCharEm(Dv*, uint64_t, uint32_t, const uint16_t*, uint32_t, const double*,
                       const double*, double) {
  return 1;
}
int32_t Dv_EndCharEm(Dv*, uint64_t, uint32_t) { return 1; }
int32_t Dv_BeginXYShow(Dv*, const double*, uint32_t) { return 1; }
int32_t Dv_Extension23(Dv*, void*, uint32_t flags, void*) { return static_cast<int32_t>(flags & 1); }

void Dv_SetCellCallback(Dv* d, DvCellCallback fn, void* context) {
  d->cellCallback = fn;
  d->cellContext = context;
}

// ----- the filter ------------------------------------------------------------------------

template <class S>
struct Forward;
template <int I, class R, class... A>
struct Forward<gco::Slot<I, R(Dv*, A...)>> {
  static R Fn(Dv* self, A... a) {
    Dv* next = reinterpret_cast<DvFilter*>(self)->next;
    return gco::vcall<gco::Slot<I, R(Dv*, A...)>>(next, a...);
  }
};
template <class S>
GcoSlotEntry ForwardSlot() {
  return gco::slot<S, &Forward<S>::Fn>();
}

void DvFilter_Destroy(DvFilter* f) {
  GCO_DisPtr(&f->next);
  gco::supercall<GenericOp::Destroy>(gDv, f);
}

int32_t DvFilter_Extension43(Dv*, void*) { return 0; }
void DvFilter_Extension44(Dv*, void*) {}

}  // namespace

DvFilter* DvFilter_NewSlot(GcoClass* c, Dv* next) {
  // The filter owns next from here on, so a failure below releases it.
  GcoRef<Dv> held(next);
  DvFilterBind_C(c);
  DvFilter* f = GenericAlloc<DvFilter>(c);
  f->next = held.release();
  return f;
}

#define DV_NOTHING(Name) NothingSlot<DvOp::Name>(),
#define DV_FORWARD(Name) ForwardSlot<DvOp::Name>(),

// Entries listed later replace earlier ones of the same slot.
GCO_CLASS(Dv, {
    .instance = {DV_FOR_EACH_SLOT(DV_NOTHING)                              // answer 0 / null
                 gco::slot<GenericOp::Destroy, Dv_Destroy>(),              // colours, font, matrix
                 gco::slot<DvOp::SetFillColor, Dv_SetFillColor>(),
                 gco::slot<DvOp::SetStrokeColor, Dv_SetStrokeColor>(),
                 gco::slot<DvOp::SetFillAlpha, Dv_SetFillAlpha>(),
                 gco::slot<DvOp::SetStrokeAlpha, Dv_SetStrokeAlpha>(),
                 gco::slot<DvOp::SetBlendMode, Dv_SetBlendMode>(),
                 gco::slot<DvOp::SetFont, Dv_SetFont>(),
                 gco::slot<DvOp::SetFontMatrix, Dv_SetFontMatrix>(),
                 gco::slot<DvOp::SetLineCap, Dv_SetLineCap>(),
                 gco::slot<DvOp::SetLineJoin, Dv_SetLineJoin>(),
                 gco::slot<DvOp::SetMiterLimit, Dv_SetMiterLimit>(),
                 gco::slot<DvOp::SetLineWidth, Dv_SetLineWidth>(),
                 gco::slot<DvOp::SetDash, Dv_SetDash>(),
                 gco::slot<DvOp::SetFillRule, Dv_SetFillRule>(),
                 gco::slot<DvOp::SetTextSpacing, Dv_SetTextSpacing>(),
                 gco::slot<DvOp::SetTextMode, Dv_SetTextMode>(),
                 gco::slot<DvOp::BeginCharEm, Dv_BeginCharEm>(),
                 gco::slot<DvOp::EndCharEm, Dv_EndCharEm>(),
                 gco::slot<DvOp::Extension23, Dv_Extension23>(),
                 gco::slot<DvOp::BeginXYShow, Dv_BeginXYShow>(),
                 gco::slot<DvOp::SetCellCallback, Dv_SetCellCallback>()},
    .klass = {},
})

GCO_CLASS(DvFilter, {
    .instance = {DV_FOR_EACH_SLOT(DV_FORWARD)                               // to the next device
                 gco::slot<GenericOp::Destroy, DvFilter_Destroy>(),         // next, then Dv's
                 gco::slot<DvOp::Extension43, DvFilter_Extension43>(),      // 0, not forwarded
                 gco::slot<DvOp::Extension44, DvFilter_Extension44>()},     // not forwarded
    .klass = {gco::slot<DvFilterCls::New, DvFilter_NewSlot>()},
})

// Nothing creates one: the handle of the soft masks that devices return.
GCO_CLASS(DvSoftMask, {
    .instance = {},
    .klass = {},
})
