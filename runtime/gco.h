// The class system on which every class of the library is built.
//
// A class is a pair of method tables (instance and class side) and a class
// object, bound on first use: slots the class leaves empty are inherited
// from its parent; an instance slot nobody fills makes the class abstract.
// Instances start with the 24-byte `Generic` header and are use-counted.
//
// Declaring a class `Xxx` with parent `Parent` (see docs/architecture.md):
//
//   // header
//   struct Xxx {
//     using Super = Parent;
//     Parent super;            // the parent's record comes first
//     int32_t myField;         // no members with destructors: instances are
//   };                         // zero-filled and cloned by copying bytes
//   GCO_DECLARE_CLASS(Xxx);
//   GCO_SLOT_COUNTS(Xxx, 8, 7); // only when Xxx adds slots
//   namespace XxxOp { using Frob = gco::Slot<8, int(Xxx*, int)>; }
//   inline int XxxFrob(Xxx* x, int n) { return gco::vcall<XxxOp::Frob>(x, n); }
//
//   // source, at the end
//   GCO_CLASS(Xxx, {
//       .instance = {gco::slot<GenericOp::Destroy, Xxx_Destroy>(),
//                    gco::slot<XxxOp::Frob, Xxx_Frob>()},
//       .klass = {gco::slot<XxxCls::New, Xxx_New>()},
//   });
//
// An implementation may take the class's own pointer type as its first
// parameter (Xxx_Frob(Xxx*, int) for a slot declared on a base); gco::slot
// checks at compile time that the class really derives from the slot's.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "runtime/rt.h"

using GcoFn = void (*)();
struct GcoClass;
struct FxAlloc;

// A method table. Slot k (k >= 2) is slot[k - 2]; count is the number of
// slots.
struct GcoMethodTable {
  GcoClass* owner;
  uint32_t count;
  GcoFn* slot;
};

// fgClassFlags bits.
constexpr uint32_t kClassBound = 1;
constexpr uint32_t kClassAbstract = 2;
constexpr uint32_t kClassBinding = 8;
constexpr uint32_t kClassUncountedCallerMemory = 16;

struct GcoSlotEntry {
  int index;
  GcoFn fn;
  bool classSide;
};

// The slots a class fills itself; applied each time it is bound.
struct GcoClassDef {
  std::initializer_list<GcoSlotEntry> instance;
  std::initializer_list<GcoSlotEntry> klass;
};

// The class object. Class data, when the class has any, follows it
// (gco::ClassWith<Data>).
struct GcoClass {
  GcoMethodTable* classTable;            // in force, used for class calls
  GcoMethodTable* instanceTable;         // in force, stored into instances
  GcoMethodTable* inheritClassTable;     // what subclasses inherit from
  GcoMethodTable* inheritInstanceTable;
  const char* name;
  uint32_t classObjectSize;              // header plus class data
  int32_t fgInstanceSize;
  uint32_t fgClassFlags;
  GcoClass** parent;                     // the parent's handle; null for Generic
  GcoClass* next;                        // registry link
  GcoClass* registryHead;                // used in Generic's class object only
  int32_t liveCount;
  int32_t peakCount;
  FxAlloc* pool;                         // instance pool or null
  const GcoClassDef* (*define)();        // the class's own slots
};

// The header every instance starts with.
struct Generic {
  using Super = void;
  GcoMethodTable* vtable;   // null once destroyed
  Generic* attachment;      // owned object (a Props list), or null
  int32_t useCount;         // 1 at creation, kUseCountDestroyed after
  uint8_t callerMemory;     // 1 when the instance lives in its creator's memory
  uint8_t spare;            // free for a subclass's use
};
static_assert(sizeof(Generic) == 24);
static_assert(offsetof(Generic, vtable) == 0);
static_assert(offsetof(Generic, useCount) == 16);
static_assert(std::is_standard_layout_v<Generic> && std::is_trivially_copyable_v<Generic>);

constexpr int32_t kUseCountDestroyed = -9876;

namespace gco {

// ----- compile-time class relations ---------------------------------------

template <class D, class B>
constexpr bool IsKindOf() {
  if constexpr (std::is_same_v<D, B>) {
    return true;
  } else if constexpr (std::is_void_v<typename D::Super>) {
    return false;
  } else {
    static_assert(offsetof(D, super) == 0, "the parent's record must come first");
    return IsKindOf<typename D::Super, B>();
  }
}

// Identity conversion to a base class.
template <class B, class D>
inline B* Up(D* d) {
  static_assert(IsKindOf<D, B>(), "not a base class");
  return reinterpret_cast<B*>(d);
}
template <class D>
inline Generic* AsGeneric(D* d) {
  return Up<Generic>(d);
}

// Filled by GCO_DECLARE_CLASS: how to reach a class from its instance type.
template <class T>
struct ClassOf;

template <class T>
struct SlotCounts {
  static constexpr int instance = SlotCounts<typename T::Super>::instance;
  static constexpr int klass = SlotCounts<typename T::Super>::klass;
};
template <>
struct SlotCounts<Generic> {
  static constexpr int instance = 4;
  static constexpr int klass = 4;
};

// ----- slots -----------------------------------------------------------------

// A slot: its number and the signature of its implementation. The first
// parameter is the instance (instance side) or GcoClass* (class side).
template <int Index, class Sig>
struct Slot;
template <int Index, class Self, class R, class... A>
struct Slot<Index, R(Self*, A...)> {
  static constexpr int index = Index;
  static constexpr bool classSide = std::is_same_v<Self, GcoClass>;
  using Owner = Self;
  using Result = R;
  using Fn = R (*)(Self*, A...);
  static_assert(Index >= 2);
};

template <class S>
struct Thunk;
template <int Index, class Self, class R, class... A>
struct Thunk<Slot<Index, R(Self*, A...)>> {
  template <class D>
  static constexpr bool Accepts(R (*)(D*, A...)) {
    return IsKindOf<D, Self>();
  }
  template <class D>
  static D* SelfOf(R (*)(D*, A...));
  template <auto F>
  static R Call(Self* self, A... a) {
    using D = std::remove_pointer_t<decltype(SelfOf(F))>;
    return F(reinterpret_cast<D*>(self), a...);
  }
};

// One (slot, implementation) pair of a class definition.
template <class S, auto F>
GcoSlotEntry slot() {
  using Fn = typename S::Fn;
  if constexpr (std::is_same_v<decltype(F), Fn>) {
    return {S::index, reinterpret_cast<GcoFn>(F), S::classSide};
  } else {
    static_assert(!S::classSide, "class-side slots take GcoClass* first");
    static_assert(Thunk<S>::Accepts(F), "implementation does not match the slot");
    return {S::index, reinterpret_cast<GcoFn>(&Thunk<S>::template Call<F>), false};
  }
}

inline GcoFn RawSlot(GcoMethodTable* t, int index) { return t->slot[index - 2]; }

// Virtual call: slot S of the object's method table.
template <class S, class Obj, class... Args>
inline typename S::Result vcall(Obj* self, Args&&... args) {
  static_assert(!S::classSide);
  static_assert(IsKindOf<Obj, typename S::Owner>(), "object lacks this slot");
  auto fn = reinterpret_cast<typename S::Fn>(
      RawSlot(reinterpret_cast<Generic*>(self)->vtable, S::index));
  return fn(reinterpret_cast<typename S::Owner*>(self), std::forward<Args>(args)...);
}

// Class call: slot S of the class table of cls.
template <class S, class... Args>
inline typename S::Result ccall(GcoClass* cls, Args&&... args) {
  static_assert(S::classSide);
  auto fn = reinterpret_cast<typename S::Fn>(RawSlot(cls->classTable, S::index));
  return fn(cls, std::forward<Args>(args)...);
}

// The parent's implementation of an instance slot, for overrides:
// gco::supercall<GenericOp::Destroy>(gParent, self).
template <class S, class Obj, class... Args>
inline typename S::Result supercall(GcoClass* parent, Obj* self, Args&&... args) {
  static_assert(!S::classSide);
  auto fn = reinterpret_cast<typename S::Fn>(RawSlot(parent->instanceTable, S::index));
  return fn(reinterpret_cast<typename S::Owner*>(self), std::forward<Args>(args)...);
}

// The parent's implementation of a class slot.
template <class S, class... Args>
inline typename S::Result superclasscall(GcoClass* parent, GcoClass* cls, Args&&... args) {
  static_assert(S::classSide);
  auto fn = reinterpret_cast<typename S::Fn>(RawSlot(parent->classTable, S::index));
  return fn(cls, std::forward<Args>(args)...);
}

// A class object with class data behind it.
struct NoData {};
template <class Data>
struct ClassWith {
  GcoClass head;
  Data data;
};
template <class Data>
inline Data* ClassData(GcoClass* c) {
  return &reinterpret_cast<ClassWith<Data>*>(c)->data;
}

// The stub of instance slots that no class implements.
void UnimplementedMethod();

}  // namespace gco

// ----- Generic's slots ---------------------------------------------------------

namespace GenericOp {
using Destroy = gco::Slot<2, void(Generic*)>;
using Use = gco::Slot<3, int32_t(Generic*)>;
using Discard = gco::Slot<4, int32_t(Generic*)>;
using Clone = gco::Slot<5, Generic*(Generic*)>;
}  // namespace GenericOp
namespace GenericCls {
using FactoryInit = gco::Slot<2, int(GcoClass*)>;
using FactoryDone = gco::Slot<3, void(GcoClass*)>;
using Alloc = gco::Slot<4, Generic*(GcoClass*, void* memory, int64_t size)>;
using SafeCast = gco::Slot<5, Generic*(GcoClass*, Generic* object)>;
}  // namespace GenericCls

// Base implementations, for subclasses that extend them.
void Generic_Destroy(Generic* self);
int Generic_FactoryInit(GcoClass* c);
void Generic_FactoryDone(GcoClass* c);
Generic* Generic_Alloc(GcoClass* c, void* memory, int64_t size);

// ----- declaring and defining classes ----------------------------------------

#define GCO_DECLARE_CLASS(Xxx)                                             \
  extern GcoMethodTable g##Xxx##VTable;                                    \
  extern GcoMethodTable g##Xxx##ClassVTable;                               \
  extern GcoClass* g##Xxx;                                                 \
  GcoClass* Xxx##Bind();                                                   \
  GcoClass* Xxx##Bind_C(GcoClass* c);                                      \
  template <>                                                              \
  struct gco::ClassOf<Xxx> {                                               \
    static GcoClass* Bind() { return Xxx##Bind(); }                        \
    static constexpr GcoClass** handle = &g##Xxx;                          \
  };                                                                       \
  inline Generic* Xxx##AsGeneric(Xxx* o) { return gco::AsGeneric(o); }     \
  inline Xxx::Super* Xxx##AsSuper(Xxx* o) { return gco::Up<Xxx::Super>(o); }

// Declares that Xxx has nInstance instance slots and nClass class slots in
// all (counting its ancestors'); the highest slot number is count + 1.
#define GCO_SLOT_COUNTS(Xxx, nInstance, nClass)  \
  template <>                                    \
  struct gco::SlotCounts<Xxx> {                  \
    static constexpr int instance = (nInstance); \
    static constexpr int klass = (nClass);       \
  }

#define GCO_CLASS_IMPL_(Xxx, ParentHandle, DataT, dataInit, flags, ...)                        \
  static GcoFn g##Xxx##VSlots_[gco::SlotCounts<Xxx>::instance];                                \
  static GcoFn g##Xxx##ClassVSlots_[gco::SlotCounts<Xxx>::klass];                              \
  GcoMethodTable g##Xxx##VTable = {nullptr, gco::SlotCounts<Xxx>::instance, g##Xxx##VSlots_};  \
  GcoMethodTable g##Xxx##ClassVTable = {nullptr, gco::SlotCounts<Xxx>::klass,                  \
                                        g##Xxx##ClassVSlots_};                                 \
  static const GcoClassDef* Xxx##Define_() {                                                   \
    static const GcoClassDef def = __VA_ARGS__;                                                \
    return &def;                                                                               \
  }                                                                                            \
  static gco::ClassWith<DataT> g##Xxx##Class = {                                               \
      {&g##Xxx##ClassVTable, &g##Xxx##VTable, &g##Xxx##ClassVTable, &g##Xxx##VTable, #Xxx,     \
       sizeof(gco::ClassWith<DataT>), sizeof(Xxx), (flags), (ParentHandle), nullptr, nullptr,  \
       0, 0, nullptr, &Xxx##Define_},                                                          \
      dataInit};                                                                               \
  GcoClass* g##Xxx = &g##Xxx##Class.head;                                                      \
  GcoClass* Xxx##Bind() { return BINDCLASS(&g##Xxx##Class.head); }                             \
  GcoClass* Xxx##Bind_C(GcoClass* c) {                                                         \
    Xxx##Bind();                                                                               \
    return BINDCLASS(c);                                                                       \
  }

// Defines class Xxx (declared with GCO_DECLARE_CLASS) in a source file.
#define GCO_CLASS(Xxx, ...)                                                               \
  GCO_CLASS_IMPL_(Xxx, gco::ClassOf<Xxx::Super>::handle, gco::NoData, {}, 0, __VA_ARGS__)
// The same for a class with class data of type DataT, initialised with init.
#define GCO_CLASS_WITH_DATA(Xxx, DataT, init, ...) \
  GCO_CLASS_IMPL_(Xxx, gco::ClassOf<Xxx::Super>::handle, DataT, init, 0, __VA_ARGS__)
// The same with extra class flags (kClassUncountedCallerMemory).
#define GCO_CLASS_WITH_FLAGS(Xxx, flags, ...) \
  GCO_CLASS_IMPL_(Xxx, gco::ClassOf<Xxx::Super>::handle, gco::NoData, {}, (flags), __VA_ARGS__)

// Generic is the root: it has no parent and no AsSuper.
extern GcoMethodTable gGenericVTable;
extern GcoMethodTable gGenericClassVTable;
extern GcoClass* gGeneric;
GcoClass* GenericBind();
GcoClass* GenericBind_C(GcoClass* c);
template <>
struct gco::ClassOf<Generic> {
  static GcoClass* Bind() { return GenericBind(); }
  static constexpr GcoClass** handle = &gGeneric;
};

// ----- the GCO_ functions ------------------------------------------------------

RT_EXPORT void GCO_Init();
RT_EXPORT void GCO_Done();
RT_EXPORT int32_t GCO_Use(Generic* object);
RT_EXPORT int32_t GCO_Discard(Generic* object);
RT_EXPORT void GCO_DisPtr(Generic** variable);
RT_EXPORT int Generic_DisPtr(Generic** variable);
RT_EXPORT int32_t GCO_GetUseCount(Generic* object);
RT_EXPORT int GCO_ClassIsChildOf(GcoClass* c, GcoClass* ancestor);
RT_EXPORT int GCO_InstanceIsKindOf(Generic* object, GcoClass* c);
RT_EXPORT int GCO_VisitClasses(void* context, int (*visitor)(void* context, GcoClass* c));
RT_EXPORT GcoClass* GCO_FindClass(const char* name);
RT_EXPORT int UnbindClass(GcoClass* c);
RT_EXPORT void GCO_KeepDebugInfo();
RT_EXPORT void GCO_ResetDebugInfo();
RT_EXPORT void PreBindClasses();
GcoClass* BINDCLASS(GcoClass* c);

extern int gGenericDebugFlag;

// Typed forms over any class-system pointer. Discard accepts null; the
// Destroy a last use reaches may raise an error or a failure. Use returns the
// new count.
template <class T>
inline int32_t GCO_Use(T* object) {
  return GCO_Use(object ? gco::AsGeneric(object) : nullptr);
}
template <class T>
inline int32_t GCO_Discard(T* object) {
  return GCO_Discard(object ? gco::AsGeneric(object) : nullptr);
}
template <class T>
inline void GCO_DisPtr(T** variable) {
  if (*variable) GCO_Discard(gco::AsGeneric(*variable));
  *variable = nullptr;
}
template <class T>
inline int32_t GCO_GetUseCount(T* object) {
  return GCO_GetUseCount(object ? gco::AsGeneric(object) : nullptr);
}

// Instance calls of Generic.
inline void GenericDestroy(Generic* o) { gco::vcall<GenericOp::Destroy>(o); }
template <class T>
inline T* GenericClone(T* o) {
  return reinterpret_cast<T*>(gco::vcall<GenericOp::Clone>(gco::AsGeneric(o)));
}
// Generic.Alloc on class c: a zero-filled instance with one use.
template <class T>
inline T* GenericAlloc(GcoClass* c, void* memory = nullptr, int64_t size = 0) {
  return reinterpret_cast<T*>(gco::ccall<GenericCls::Alloc>(c, memory, size));
}
inline Generic* GenericSafeCast(GcoClass* c, Generic* o) {
  return c ? gco::ccall<GenericCls::SafeCast>(c, o) : nullptr;
}
// Checked downcast: the object as a T, or null when it is not one.
template <class T, class O>
inline T* SafeCast(O* o) {
  return reinterpret_cast<T*>(
      GenericSafeCast(gco::ClassOf<T>::Bind(), o ? gco::AsGeneric(o) : nullptr));
}
// The class of an instance.
inline GcoClass* GCO_ClassOf(Generic* o) { return o->vtable->owner; }

// Replaces the object a variable holds: takes the new use first, so
// re-setting the held object cannot free it.
template <class T>
inline void GCO_Assign(T** variable, T* value) {
  if (value) GCO_Use(value);
  T* old = *variable;
  *variable = value;
  GCO_Discard(old);
}

namespace gco {

// Gives up a use from a destructor. `uncaught` is std::uncaught_exceptions()
// as it was when the owner was made. When the owner's scope ends normally,
// an error or failure raised by the Destroy travels on (to a try block or
// the failure guard). When another exception is leaving the scope, it is
// dropped (rt_RunDropping), as a throw drops the error of a clean-up entry:
// only one can travel.
template <class T>
inline void DiscardOnScopeEnd(T* object, int uncaught) {
  if (!object) return;
  if (std::uncaught_exceptions() > uncaught)
    rt_RunDropping([object] { GCO_Discard(object); });
  else
    GCO_Discard(object);
}

// The same for every object of a list of pointers. All of them are
// discarded even when one raises; the first error is the one that travels.
template <class List>
inline void DiscardEachOnScopeEnd(const List& list, int uncaught) {
  std::exception_ptr first;
  for (auto* object : list) {
    if (first || std::uncaught_exceptions() > uncaught) {
      rt_RunDropping([object] { GCO_Discard(object); });
      continue;
    }
    try {
      GCO_Discard(object);
    } catch (...) {
      first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

}  // namespace gco

// Owns one use of an object for a scope. Its destructor may throw: see
// gco::DiscardOnScopeEnd.
template <class T>
class GcoRef {
 public:
  GcoRef() = default;
  explicit GcoRef(T* adopted) : p_(adopted) {}
  ~GcoRef() noexcept(false) { gco::DiscardOnScopeEnd(p_, uncaught_); }
  GcoRef(const GcoRef&) = delete;
  GcoRef& operator=(const GcoRef&) = delete;
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* release() { return std::exchange(p_, nullptr); }
  void reset(T* adopted = nullptr) { GCO_Discard(std::exchange(p_, adopted)); }

 private:
  T* p_ = nullptr;
  int uncaught_ = std::uncaught_exceptions();
};
