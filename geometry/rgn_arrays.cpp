// Record arrays used while regions are built: edges, lists of edge lists,
// integer points.
#include <cstring>

#include "geometry/rgn.h"

namespace {

// The size comes from the object's class, not from the object itself, so the methods below serve
// subclasses with different record sizes unchanged.
int32_t RecordSize(RecArray* a) {
  return gco::ClassData<RecArrayData>(GCO_ClassOf(gco::AsGeneric(a)))->recordSize;
}

RecArray* RecArray_New(GcoClass* c, int32_t capacity) {
  RecArrayBind_C(c);
  RecArray* a = GenericAlloc<RecArray>(c);
  // A request below 1 becomes 2, because a capacity of 0 would stay 0 when RecArray_Grow doubles
  // it.
  a->capacity = capacity < 1 ? 2 : capacity;
  a->block =
      static_cast<uint8_t*>(rt_allocX(a->capacity, gco::ClassData<RecArrayData>(c)->recordSize));
  return a;
}

void RecArray_Grow(RecArray* a) {
  if (a->count < a->capacity) return;
  // Tested before the doubling, since the int32 capacity would overflow from beyond INT32_MAX / 2.
  if (a->capacity > INT32_MAX / 2) RT_FAIL("RecArray: capacity overflow");
  a->capacity *= 2;
  a->block = static_cast<uint8_t*>(rt_reallocX(a->block, a->capacity, RecordSize(a)));
}

void RecArray_Append(RecArray* a, const void* record) {
  // One doubling makes enough room, as a single record follows. The byte offset is computed in 64
  // bits because count times size can exceed int32.
  if (a->count >= a->capacity) RecArrayGrow(a);
  int32_t size = RecordSize(a);
  std::memcpy(a->block + static_cast<int64_t>(a->count) * size, record, static_cast<size_t>(size));
  ++a->count;
}

void* RecArray_DupRecords(RecArray* a) {
  if (a->count == 0) return nullptr;
  return rt_dupeX(a->block, a->count, RecordSize(a));
}

void RecArray_Destroy(RecArray* a) {
  rt_free(a->block);
  a->block = nullptr;
  gco::supercall<GenericOp::Destroy>(gGeneric, a);
}

// The superclass clone has to supply count and capacity, as just the block is replaced here. If
// the copy kept a's block pointer, both Destroy calls would free the same memory.
Generic* RecArray_Clone(RecArray* a) {
  auto* c = reinterpret_cast<RecArray*>(gco::supercall<GenericOp::Clone>(gGeneric, a));
  int32_t size = RecordSize(a);
  c->block = static_cast<uint8_t*>(rt_allocX(a->capacity, size));
  if (a->count) std::memcpy(c->block, a->block, static_cast<size_t>(a->count) * size);
  return gco::AsGeneric(c);
}

// Stores the pointer itself, so the array takes over the caller's use of list, which
// EdgeTArrArr_Destroy later discards. Returns the new index.
int32_t EdgeTArrArr_Add(EdgeTArrArr* a, EdgeTArr* list) {
  RecArrayAppend(gco::Up<RecArray>(a), &list);
  return a->super.count - 1;
}

// The lists go first, while the block holding their pointers still exists; the superclass Destroy
// then frees that block.
void EdgeTArrArr_Destroy(EdgeTArrArr* a) {
  for (int32_t i = 0; i < a->super.count; ++i) GCO_Discard(EdgeTArrArrAt(a, i));
  a->super.count = 0;
  gco::supercall<GenericOp::Destroy>(gRecArray, a);
}

// Replaces the inherited clone, which would copy the list pointers and leave two arrays discarding
// the same lists.
Generic* EdgeTArrArr_Clone(EdgeTArrArr*) { RT_FAIL("Unimplemented"); }

int32_t GxIPtArr_Add(GxIPtArr* a, int32_t x, int32_t y) {
  const int32_t pt[2] = {x, y};
  RecArrayAppend(gco::Up<RecArray>(a), pt);
  return a->super.count - 1;
}

}  // namespace

GCO_CLASS_WITH_DATA(
    RecArray, RecArrayData, (RecArrayData{1}),
    {
        .instance = {gco::slot<GenericOp::Destroy, RecArray_Destroy>(),  // frees the block
                     gco::slot<GenericOp::Clone, RecArray_Clone>(),      // copy with its own block
                     gco::slot<RecArrayOp::Grow, RecArray_Grow>(),
                     gco::slot<RecArrayOp::Append, RecArray_Append>(),
                     gco::slot<RecArrayOp::DupRecords, RecArray_DupRecords>()},
        .klass = {gco::slot<RecArrayCls::New, RecArray_New>()},
    })

GCO_CLASS_WITH_DATA(EdgeTArr, RecArrayData, (RecArrayData{sizeof(RgnEdge)}),
                    {.instance = {}, .klass = {}})

GCO_CLASS_WITH_DATA(
    EdgeTArrArr, RecArrayData, (RecArrayData{sizeof(EdgeTArr*)}),
    {
        .instance = {gco::slot<GenericOp::Destroy, EdgeTArrArr_Destroy>(),  // discards the lists
                     gco::slot<GenericOp::Clone, EdgeTArrArr_Clone>(),      // fatal: unimplemented
                     gco::slot<EdgeTArrArrOp::Add, EdgeTArrArr_Add>()},
        .klass = {},
    })

GCO_CLASS_WITH_DATA(GxIPtArr, RecArrayData, (RecArrayData{2 * sizeof(int32_t)}),
                    {
                        .instance = {gco::slot<GxIPtArrOp::Add, GxIPtArr_Add>()},
                        .klass = {},
                    })
