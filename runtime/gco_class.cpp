// The class runtime: binding, the registry, Generic and the GCO_ functions.
#include <cstring>

#include "runtime/gco.h"

// Binds classes on demand and manages the life of their instances. BINDCLASS fills a class's two
// method tables, first from its own slot list and then from its parent, and puts the class at the
// front of a list whose head lives in gGeneric. Generic_Alloc points each new object at its
// class's instance table; calls go through that table, and Generic_Destroy finds the class again
// through the table's owner. GCO_Init and GCO_Done nest, and the outermost GCO_Done finalises the
// classes still bound.
int gGenericDebugFlag = 0;

namespace {

int gInitCount = 0;        // nesting depth of GCO_Init
bool gImplicitStart = false;

// Instance-pool slots of FxAlloc used by Generic's allocation; the pool is
// reached through its table so that the runtime does not depend on it.
constexpr int kPoolAllocSlot = 14;
constexpr int kPoolFreeSlot = 15;
constexpr int kPoolCountSlot = 17;

// The cast works because an FxAlloc starts with a Blocks, which starts with a Generic, so the
// table pointer sits where Generic has it.
void* PoolAlloc(FxAlloc* pool) {
  auto fn = reinterpret_cast<void* (*)(FxAlloc*)>(
      gco::RawSlot(reinterpret_cast<Generic*>(pool)->vtable, kPoolAllocSlot));
  return fn(pool);
}
void PoolFree(FxAlloc* pool, void* item) {
  auto fn = reinterpret_cast<void (*)(FxAlloc*, void*)>(
      gco::RawSlot(reinterpret_cast<Generic*>(pool)->vtable, kPoolFreeSlot));
  fn(pool, item);
}
uint32_t PoolCount(FxAlloc* pool) {
  auto fn = reinterpret_cast<uint32_t (*)(FxAlloc*)>(
      gco::RawSlot(reinterpret_cast<Generic*>(pool)->vtable, kPoolCountSlot));
  return fn(pool);
}

GcoClass* RegistryHead() { return gGeneric->registryHead; }

GcoClass* ParentOf(GcoClass* c) { return c->parent ? *c->parent : nullptr; }

// Applies a class's own slot list to its freshly cleared tables.
void ApplyDefinition(GcoClass* c) {
  const GcoClassDef* def = c->define();
  GcoMethodTable* it = c->instanceTable;
  GcoMethodTable* ct = c->classTable;
  std::memset(it->slot, 0, sizeof(GcoFn) * it->count);
  std::memset(ct->slot, 0, sizeof(GcoFn) * ct->count);
  for (const GcoSlotEntry& e : def->instance) {
    RT_ASSERT(!e.classSide);
    RT_ASSERT(e.index >= 2 && static_cast<uint32_t>(e.index - 2) < it->count);
    it->slot[e.index - 2] = e.fn;
  }
  for (const GcoSlotEntry& e : def->klass) {
    RT_ASSERT(e.classSide);
    RT_ASSERT(e.index >= 2 && static_cast<uint32_t>(e.index - 2) < ct->count);
    ct->slot[e.index - 2] = e.fn;
  }
}

// Must run after ApplyDefinition: an entry already set is an override and is kept. A child's table
// may be longer than its parent's, never shorter.
void InheritSlots(GcoMethodTable* mine, GcoMethodTable* parents) {
  uint32_t n = mine->count;
  uint32_t o = parents->count;
  if (o > n) RT_FAIL("assert: o <= n");
  for (uint32_t k = 0; k < o; ++k)
    if (!mine->slot[k]) mine->slot[k] = parents->slot[k];
}

// Class slot 3 and then, when still bound, Generic.FactoryDone.
void Finalise(GcoClass* c) {
  gco::ccall<GenericCls::FactoryDone>(c);
  if ((c->fgClassFlags & kClassBound) && !gGenericDebugFlag) Generic_FactoryDone(c);
}

}  // namespace

void gco::UnimplementedMethod() { RT_FAIL("unimplemented method"); }

GcoClass* BINDCLASS(GcoClass* c) {
  if (c->fgClassFlags & (kClassBound | kClassBinding)) return c;
  GcoClass* p = ParentOf(c);
  if (p && !(p->fgClassFlags & kClassBound)) {
    BINDCLASS(p);
    // Binding the parent can run code that binds c as well; a second pass would link c into the
    // list twice.
    if (c->fgClassFlags & (kClassBound | kClassBinding)) return c;
  }
  // Set before any other work, so a nested bind of c, such as the GenericBind inside GCO_Init
  // during Generic's own binding, returns at once instead of recursing.
  c->fgClassFlags |= kClassBinding;
  if (c->define) ApplyDefinition(c);
  c->instanceTable->owner = c;
  c->classTable->owner = c;
  if (p) {
    InheritSlots(c->instanceTable, p->inheritInstanceTable);
    InheritSlots(c->classTable, p->inheritClassTable);
  }
  // A gap in the instance table gets a stub that fails with a message and makes the class
  // abstract, which Generic_Alloc refuses. An inherited stub counts as a gap too.
  bool abstract = false;
  GcoMethodTable* it = c->instanceTable;
  for (uint32_t k = 0; k < it->count; ++k) {
    if (!it->slot[k] || it->slot[k] == &gco::UnimplementedMethod) {
      it->slot[k] = &gco::UnimplementedMethod;
      abstract = true;
    }
  }
  if (abstract)
    c->fgClassFlags |= kClassAbstract;
  else
    c->fgClassFlags &= ~kClassAbstract;
  GcoMethodTable* ct = c->classTable;
  for (uint32_t k = 0; k < ct->count; ++k)
    if (!ct->slot[k] || ct->slot[k] == &gco::UnimplementedMethod)
      RT_FAIL("unimplemented factory methods");
  if (!ct->slot[0]) RT_FAIL("assert: Manual_FactoryInit_C(gc)!=0");
  gco::ccall<GenericCls::FactoryInit>(c);
  c->next = RegistryHead();
  gGeneric->registryHead = c;
  c->fgClassFlags = (c->fgClassFlags | kClassBound) & ~kClassBinding;
  return c;
}

// ----- Generic's class slots ----------------------------------------------------

int Generic_FactoryInit(GcoClass* c) {
  // True when Generic is bound before anyone called GCO_Init. The implicit start takes one level
  // of the nesting count and skips PreBindClasses.
  if (c == gGeneric && gInitCount == 0) {
    gImplicitStart = true;
    GCO_Init();
  }
  return 0;
}

// A pool with items still handed out is kept, because Generic_Destroy must be able to return them
// to it. With the debug flag set, the class also stays bound with its counts, until
// GCO_ResetDebugInfo runs this again.
void Generic_FactoryDone(GcoClass* c) {
  if (c->pool && PoolCount(c->pool) == 0) {
    Generic* pool = reinterpret_cast<Generic*>(c->pool);
    c->pool = nullptr;
    GCO_Discard(pool);
  }
  if (gGenericDebugFlag) return;
  c->fgClassFlags &= ~kClassBound;
  c->next = nullptr;
  c->registryHead = nullptr;
  c->liveCount = 0;
  c->peakCount = 0;
}

// A size of 0 means the class's instance size. Pool items must match that size exactly, and heap
// objects may be larger; for caller memory the size is not checked, so the caller must provide
// that many bytes.
Generic* Generic_Alloc(GcoClass* c, void* memory, int64_t size) {
  if (c->fgClassFlags & kClassAbstract) RT_FAIL("assert: !(c->fgClassFlags & kClassAbstract)");
  if (size == 0) size = c->fgInstanceSize;
  Generic* g;
  if (memory) {
    std::memset(memory, 0, static_cast<size_t>(size));
    g = static_cast<Generic*>(memory);
  } else if (c->pool) {
    if (size != c->fgInstanceSize) RT_FAIL("assert: size == c->fgInstanceSize");
    g = static_cast<Generic*>(PoolAlloc(c->pool));
    // The pool does not clear an item it hands out again.
    if (g) std::memset(g, 0, static_cast<size_t>(size));
  } else {
    if (size < c->fgInstanceSize) RT_FAIL("assert: size >= c->fgInstanceSize");
    g = static_cast<Generic*>(rt_clalloc_(size, __FILE__, __LINE__));
  }
  if (!g) return nullptr;
  g->attachment = nullptr;
  g->useCount = 1;
  g->callerMemory = memory ? 1 : 0;
  g->vtable = c->instanceTable;
  if (!(memory && (c->fgClassFlags & kClassUncountedCallerMemory))) {
    if (++c->liveCount > c->peakCount) c->peakCount = c->liveCount;
  }
  return g;
}

static Generic* Generic_SafeCast(GcoClass* c, Generic* object) {
  if (!c || !object) return nullptr;
  return GCO_InstanceIsKindOf(object, c) ? object : nullptr;
}

// ----- Generic's instance slots -------------------------------------------------

void Generic_Destroy(Generic* self) {
  GcoClass* c = self->vtable->owner;
  self->vtable = nullptr;
  if (!(self->callerMemory && (c->fgClassFlags & kClassUncountedCallerMemory))) --c->liveCount;
  if (self->attachment) {
    Generic* a = self->attachment;
    self->attachment = nullptr;
    gco::vcall<GenericOp::Discard>(a);
  }
  if (self->callerMemory) return;
  // The pool is looked up now, not remembered from allocation, so c->pool must not change while
  // instances that need freeing exist.
  if (c->pool)
    PoolFree(c->pool, self);
  else
    rt_free(self);
}

static int32_t Generic_Use(Generic* self) {
  if (self->useCount >= 1) ++self->useCount;
  return self->useCount;
}

// With two uses the first call returns 1 and the second destroys the object. The result is then a
// literal 0, since self may already be freed.
static int32_t Generic_Discard(Generic* self) {
  if (self->useCount <= 0) return self->useCount;
  if (--self->useCount > 0) return self->useCount;
  self->useCount = kUseCountDestroyed;
  gco::vcall<GenericOp::Destroy>(self);
  return 0;
}

// A shallow copy: pointer fields end up shared, so a class that owns memory needs its own Clone.
// The header fields are reset because memcpy has just overwritten them with the source's.
static Generic* Generic_Clone(Generic* self) {
  GcoClass* c = self->vtable->owner;
  Generic* copy = gco::ccall<GenericCls::Alloc>(c, nullptr, 0);
  if (!copy) return nullptr;
  std::memcpy(static_cast<void*>(copy), self, static_cast<size_t>(c->fgInstanceSize));
  copy->attachment = nullptr;
  copy->useCount = 1;
  copy->callerMemory = 0;
  return copy;
}

GCO_CLASS_IMPL_(Generic, nullptr, gco::NoData, {}, 0,
                {
                    .instance = {gco::slot<GenericOp::Destroy, Generic_Destroy>(),
                                 gco::slot<GenericOp::Use, Generic_Use>(),
                                 gco::slot<GenericOp::Discard, Generic_Discard>(),
                                 gco::slot<GenericOp::Clone, Generic_Clone>()},
                    .klass = {gco::slot<GenericCls::FactoryInit, Generic_FactoryInit>(),
                              gco::slot<GenericCls::FactoryDone, Generic_FactoryDone>(),
                              gco::slot<GenericCls::Alloc, Generic_Alloc>(),
                              gco::slot<GenericCls::SafeCast, Generic_SafeCast>()},
                })

// ----- the GCO_ functions ---------------------------------------------------------

void GCO_Init() {
  // Raised before GenericBind, so that Generic_FactoryInit sees a nonzero count and does not start
  // the runtime a second time.
  int before = gInitCount++;
  GenericBind();
  if (before == 0) {
    rt_InitExceptions();
    if (!gImplicitStart) PreBindClasses();
  }
}

void GCO_Done() {
  if (gInitCount <= 0) return;
  if (--gInitCount > 0) return;
  GcoClass* c = RegistryHead();
  while (c) {
    // Read first, because finalising clears c->next. New classes join at the front, so a class
    // bound after its parent is finalised before it.
    GcoClass* next = c->next;
    if (c->fgClassFlags & kClassBound) Finalise(c);
    c = next;
  }
  gImplicitStart = false;
  rt_DoneExceptions();
}

int32_t GCO_Use(Generic* object) {
  return object ? gco::vcall<GenericOp::Use>(object) : 0;
}

int32_t GCO_Discard(Generic* object) {
  return object ? gco::vcall<GenericOp::Discard>(object) : 0;
}

// The variable is cleared before the discard, so code run by the destruction cannot reach the
// dying object through it.
void GCO_DisPtr(Generic** variable) {
  Generic* o = *variable;
  *variable = nullptr;
  GCO_Discard(o);
}

int Generic_DisPtr(Generic** variable) {
  Generic* o = variable ? *variable : nullptr;
  if (!variable) return 0;
  *variable = nullptr;
  if (!o) return 0;
  // Read before the discard, which may free the object. Returns 1 when this was the last use,
  // otherwise 0.
  bool last = o->useCount == 1;
  GCO_Discard(o);
  return last ? 1 : 0;
}

int32_t GCO_GetUseCount(Generic* object) { return object ? object->useCount : 0; }

// A class counts as its own child; a null c gives 0.
int GCO_ClassIsChildOf(GcoClass* c, GcoClass* ancestor) {
  for (; c; c = ParentOf(c))
    if (c == ancestor) return 1;
  return 0;
}

int GCO_InstanceIsKindOf(Generic* object, GcoClass* c) {
  return GCO_ClassIsChildOf(object->vtable->owner, c);
}

int GCO_VisitClasses(void* context, int (*visitor)(void*, GcoClass*)) {
  GcoClass* c = RegistryHead();
  while (c) {
    // Fetched before the call, so the visitor may unbind the class it is given. A nonzero result
    // stops the walk and is passed back.
    GcoClass* next = c->next;
    if (int r = visitor(context, c)) return r;
    c = next;
  }
  return 0;
}

GcoClass* GCO_FindClass(const char* name) {
  for (GcoClass* c = RegistryHead(); c; c = c->next)
    if (std::strcmp(c->name, name) == 0) return c;
  return nullptr;
}

// Returns 0 when the class is unbound on return, else the number of bound direct children that
// prevented it. With FxAlloc bound, unbinding Blocks returns at least 1 and changes nothing.
int UnbindClass(GcoClass* c) {
  if (!(c->fgClassFlags & kClassBound)) return 0;
  bool found = false;
  int children = 0;
  for (GcoClass* k = RegistryHead(); k; k = k->next) {
    if (k == c) found = true;
    if ((k->fgClassFlags & kClassBound) && ParentOf(k) == c) ++children;
  }
  if (!found) RT_FAIL("assert: found");
  if (children) return children;
  // Following the address of each link lets the head be removed like any other entry; the loop
  // ends because c was found above.
  GcoClass** link = &gGeneric->registryHead;
  while (*link != c) link = &(*link)->next;
  *link = c->next;
  c->next = nullptr;
  Finalise(c);
  return 0;
}

void GCO_KeepDebugInfo() {}

// The flag must be cleared first, or Generic_FactoryDone would again stop before unbinding.
void GCO_ResetDebugInfo() {
  gGenericDebugFlag = 0;
  GcoClass* c = RegistryHead();
  while (c) {
    GcoClass* next = c->next;
    if (c->fgClassFlags & kClassBound) Generic_FactoryDone(c);
    c = next;
  }
}

void PreBindClasses() {}
