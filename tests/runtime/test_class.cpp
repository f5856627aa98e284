// The class runtime: binding, inheritance, abstract classes, use counts,
// cloning, the registry and the error registry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "failure.h"
#include "runtime/gco.h"
#include "runtime/rt_error.h"

using testing_support::FailureOf;

// ----- a small class family ----------------------------------------------------------

struct Shape {
  using Super = Generic;
  Generic super;
  int32_t sides;
};
GCO_DECLARE_CLASS(Shape);
GCO_SLOT_COUNTS(Shape, 6, 5);
namespace ShapeOp {
using Area = gco::Slot<6, double(Shape*)>;
using Name = gco::Slot<7, const char*(Shape*)>;
}  // namespace ShapeOp
namespace ShapeCls {
using New = gco::Slot<6, Shape*(GcoClass*, int32_t sides)>;
}  // namespace ShapeCls

struct Square {
  using Super = Shape;
  Shape super;
  double edge;
};
GCO_DECLARE_CLASS(Square);

struct Tile {  // a square that counts its destructions
  using Super = Square;
  Square super;
};
GCO_DECLARE_CLASS(Tile);

namespace {

int gSquareDestroyed = 0;
int gShapeFactoryInits = 0;

Shape* Shape_New(GcoClass* c, int32_t sides) {
  ShapeBind_C(c);
  auto* s = GenericAlloc<Shape>(c);
  s->sides = sides;
  return s;
}
const char* Shape_Name(Shape*) { return "shape"; }
int Shape_FactoryInit(GcoClass* c) {
  if (c == gShape) ++gShapeFactoryInits;  // subclasses inherit the slot
  return Generic_FactoryInit(c);
}

double Square_Area(Square* s) { return s->edge * s->edge; }
void Square_Destroy(Square* s) {
  ++gSquareDestroyed;
  gco::supercall<GenericOp::Destroy>(gShape, s);
}
const char* Tile_Name(Tile*) { return "tile"; }

inline double ShapeArea(Shape* s) { return gco::vcall<ShapeOp::Area>(s); }
inline const char* ShapeName(Shape* s) { return gco::vcall<ShapeOp::Name>(s); }
template <class T>
T* NewOf(GcoClass* c, int32_t sides) {
  return reinterpret_cast<T*>(gco::ccall<ShapeCls::New>(c, sides));
}

}  // namespace

GCO_CLASS(Shape, {
    .instance = {gco::slot<ShapeOp::Name, Shape_Name>()},
    .klass = {gco::slot<GenericCls::FactoryInit, Shape_FactoryInit>(),
              gco::slot<ShapeCls::New, Shape_New>()},
})
GCO_CLASS(Square, {
    .instance = {gco::slot<GenericOp::Destroy, Square_Destroy>(),
                 gco::slot<ShapeOp::Area, Square_Area>()},
    .klass = {},
})
GCO_CLASS(Tile, {
    .instance = {gco::slot<ShapeOp::Name, Tile_Name>()},
    .klass = {},
})

// A class whose class table has a slot nobody fills.
struct Broken {
  using Super = Generic;
  Generic super;
};
GCO_DECLARE_CLASS(Broken);
GCO_SLOT_COUNTS(Broken, 4, 5);
GCO_CLASS(Broken, {.instance = {}, .klass = {}})

// A class that binds itself again from its FactoryInit.
struct Reentrant {
  using Super = Generic;
  Generic super;
};
GCO_DECLARE_CLASS(Reentrant);
namespace {
GcoClass* gReentrantInner = nullptr;
int Reentrant_FactoryInit(GcoClass* c) {
  gReentrantInner = ReentrantBind();
  return 0;
}
}  // namespace
GCO_CLASS(Reentrant,
          {.instance = {}, .klass = {gco::slot<GenericCls::FactoryInit, Reentrant_FactoryInit>()}})

// A class whose Destroy raises what gFragileRaises says, after its instance
// has been released (so nothing leaks whatever the outcome).
struct Fragile {
  using Super = Generic;
  Generic super;
};
GCO_DECLARE_CLASS(Fragile);
namespace {
enum class Raise { kNothing, kFailure, kError };
Raise gFragileRaises = Raise::kNothing;
int gFragileDestroyed = 0;
void Fragile_Destroy(Fragile* f) {
  gco::supercall<GenericOp::Destroy>(gGeneric, f);
  ++gFragileDestroyed;
  if (gFragileRaises == Raise::kFailure) RT_ASSERT(!"Destroy found a broken invariant");
  if (gFragileRaises == Raise::kError) RT_THROW_ERR(kErr_IOError);
}
Fragile* NewFragile() { return GenericAlloc<Fragile>(FragileBind()); }
}  // namespace
GCO_CLASS(Fragile, {.instance = {gco::slot<GenericOp::Destroy, Fragile_Destroy>()}, .klass = {}})

// Only the classes under test are bound (not even the error classes): the
// registry is seen as the class runtime alone leaves it.
class ClassRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    GCO_Init();
    live_ = rt_LiveBlocks();
  }
  void TearDown() override {
    EXPECT_EQ(rt_LiveBlocks(), live_);
    GCO_Done();
  }
  int64_t live_ = 0;
};

TEST_F(ClassRuntime, InheritsNullSlotsAndOverrides) {
  auto* sq = NewOf<Square>(SquareBind(), 4);
  sq->edge = 3;
  EXPECT_DOUBLE_EQ(ShapeArea(gco::Up<Shape>(sq)), 9.0);
  EXPECT_STREQ(ShapeName(gco::Up<Shape>(sq)), "shape");  // inherited from Shape
  auto* tile = NewOf<Tile>(TileBind(), 4);
  reinterpret_cast<Square*>(tile)->edge = 2;
  EXPECT_STREQ(ShapeName(gco::Up<Shape>(tile)), "tile");
  EXPECT_DOUBLE_EQ(ShapeArea(gco::Up<Shape>(tile)), 4.0);  // from Square, two levels up
  gSquareDestroyed = 0;
  GCO_Discard(sq);
  GCO_Discard(tile);
  EXPECT_EQ(gSquareDestroyed, 2);  // Tile inherits Square's Destroy
}

TEST_F(ClassRuntime, AbstractClassCannotBeInstantiated) {
  GcoClass* c = ShapeBind();
  EXPECT_TRUE(c->fgClassFlags & kClassAbstract);
  EXPECT_FALSE(SquareBind()->fgClassFlags & kClassAbstract);
  EXPECT_EQ(FailureOf([&] { NewOf<Shape>(c, 3); }),
            "assert: !(c->fgClassFlags & kClassAbstract)");
}

TEST_F(ClassRuntime, CallingAnUnimplementedSlotFails) {
  // Shape's Area slot holds the stub; reach it through a caller-memory
  // instance so that no abstract-class check intervenes.
  GcoClass* c = ShapeBind();
  EXPECT_EQ(FailureOf([&] {
              auto stub = reinterpret_cast<void (*)()>(gco::RawSlot(c->instanceTable, 6));
              stub();
            }),
            "unimplemented method");
}

TEST_F(ClassRuntime, MissingClassSlotFailsAtBinding) {
  EXPECT_EQ(FailureOf([] { BrokenBind(); }), "unimplemented factory methods");
}

TEST_F(ClassRuntime, BindingBindsParentsOnceAndReentryReturns) {
  int before = gShapeFactoryInits;
  bool wasBound = gShape->fgClassFlags & kClassBound;
  GcoClass* c = TileBind();
  EXPECT_TRUE(gShape->fgClassFlags & kClassBound);
  EXPECT_TRUE(gSquare->fgClassFlags & kClassBound);
  EXPECT_EQ(TileBind(), c);
  EXPECT_EQ(gShapeFactoryInits - before, wasBound ? 0 : 1);  // once for Shape itself
  EXPECT_EQ(ReentrantBind(), gReentrant);
  EXPECT_EQ(gReentrantInner, gReentrant);
  EXPECT_TRUE(gReentrant->fgClassFlags & kClassBound);
}

TEST_F(ClassRuntime, UseAndDiscardCounts) {
  alignas(8) unsigned char memory[sizeof(Square)];
  GcoClass* c = SquareBind();
  int32_t live = c->liveCount;
  auto* sq = reinterpret_cast<Square*>(GenericAlloc<Square>(c, memory));
  Generic* g = gco::AsGeneric(sq);
  EXPECT_EQ(g->callerMemory, 1);
  EXPECT_EQ(c->liveCount, live + 1);
  EXPECT_EQ(GCO_Use(g), 2);
  EXPECT_EQ(GCO_Discard(g), 1);
  EXPECT_EQ(GCO_Discard(g), 0);
  EXPECT_EQ(g->useCount, kUseCountDestroyed);
  EXPECT_EQ(g->vtable, nullptr);
  EXPECT_EQ(c->liveCount, live);
  // A destroyed object's count is left alone and returned as it is.
  g->vtable = c->instanceTable;  // only to reach the slots again
  EXPECT_EQ(gco::vcall<GenericOp::Use>(g), kUseCountDestroyed);
  EXPECT_EQ(gco::vcall<GenericOp::Discard>(g), kUseCountDestroyed);
  EXPECT_EQ(GCO_Discard(static_cast<Generic*>(nullptr)), 0);
  EXPECT_EQ(GCO_GetUseCount(static_cast<Generic*>(nullptr)), 0);
}

TEST_F(ClassRuntime, DisPtrReportsTheLastUse) {
  auto* a = NewOf<Square>(SquareBind(), 4);
  GCO_Use(a);
  Generic* v = gco::AsGeneric(a);
  EXPECT_EQ(Generic_DisPtr(&v), 0);
  EXPECT_EQ(v, nullptr);
  v = gco::AsGeneric(a);
  EXPECT_EQ(Generic_DisPtr(&v), 1);
  EXPECT_EQ(Generic_DisPtr(&v), 0);
}

TEST_F(ClassRuntime, CloneHasOneUseAndNoAttachment) {
  auto* a = NewOf<Square>(SquareBind(), 4);
  a->edge = 5;
  auto* attachment = NewOf<Square>(SquareBind(), 1);
  gco::AsGeneric(a)->attachment = gco::AsGeneric(attachment);
  GCO_Use(a);
  Square* b = GenericClone(a);
  EXPECT_EQ(gco::AsGeneric(b)->useCount, 1);
  EXPECT_EQ(gco::AsGeneric(b)->attachment, nullptr);
  EXPECT_EQ(b->edge, 5);
  EXPECT_EQ(b->super.sides, 4);
  GCO_Discard(b);
  GCO_Discard(a);
  gSquareDestroyed = 0;
  GCO_Discard(a);  // last use: the attachment goes with it
  EXPECT_EQ(gSquareDestroyed, 2);
}

// What a Destroy raises from a holder's destructor: at a normal scope end it
// travels on (an error to the try block, a failure to the guard); when an
// error is already leaving the scope, that first error is the one the try
// block sees. Nothing ends the process.
TEST_F(ClassRuntime, DestroyRaisingFromAHolderReachesTheGuard) {
  struct Case {
    const char* name;
    Raise raise;
    bool alsoThrow;    // the scope is left by a RangeCheck
    int result;        // of rt_RunGuarded
    std::string seen;  // the failure's message, or the code the try block caught
  };
  const Case cases[] = {
      {"failure at scope end", Raise::kFailure, false, 2,
       "assert: !\"Destroy found a broken invariant\""},
      {"error at scope end", Raise::kError, false, 0, "IOError"},
      {"failure while unwinding", Raise::kFailure, true, 0, "RangeCheck"},
      {"error while unwinding", Raise::kError, true, 0, "RangeCheck"},
      {"nothing", Raise::kNothing, false, 0, ""},
  };
  ErrorBind();  // the error registry lives until GCO_Done
  live_ = rt_LiveBlocks();
  for (const Case& c : cases) {
    gFragileRaises = c.raise;
    gFragileDestroyed = 0;
    static bool alsoThrow;
    static std::string caught;
    alsoThrow = c.alsoThrow;
    caught.clear();
    rt_Failure failure{};
    int result = rt_RunGuarded(
        [] {
          rt_TryBlock blk;
          RT_TRY(blk) {
            GcoRef<Fragile> hold(NewFragile());
            if (alsoThrow) RT_THROW_ERR(kErr_RangeCheck);
          }
          RT_CATCH(blk) { caught = rt_CodeName(blk.code); }
        },
        nullptr, &failure);
    gFragileRaises = Raise::kNothing;
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(result == 2 ? std::string(failure.message) : caught, c.seen) << c.name;
    EXPECT_EQ(gFragileDestroyed, 1) << c.name;
    EXPECT_EQ(rt_ChainHead(), nullptr) << c.name;
  }
}

// What a Destroy raises while an error unwinds is dropped without touching
// the outer try block or the clean-ups of the frames still alive: they run
// and catch as if the Destroy had been quiet.
TEST_F(ClassRuntime, DroppedRaiseLeavesTheOuterChainAlone) {
  ErrorBind();
  live_ = rt_LiveBlocks();
  static std::vector<std::string> events;
  for (Raise raise : {Raise::kError, Raise::kFailure}) {
    events.clear();
    gFragileRaises = raise;
    int result = rt_RunGuarded([] {
      rt_TryBlock outer;
      RT_TRY(outer) {
        rt_AutoDestruct alive([](void*) { events.push_back("outer clean-up"); },
                              const_cast<char*>("x"));
        rt_TryBlock inner;
        RT_TRY(inner) {
          GcoRef<Fragile> hold(NewFragile());
          RT_THROW_ERR(kErr_RangeCheck);
        }
        RT_CATCH(inner) { events.push_back(std::string("inner ") + inner.code); }
        gFragileRaises = Raise::kNothing;
        RT_THROW_ERR(kErr_EOFError);
      }
      RT_CATCH(outer) { events.push_back(std::string("outer ") + outer.code); }
    });
    gFragileRaises = Raise::kNothing;
    EXPECT_EQ(result, 0) << static_cast<int>(raise);
    EXPECT_EQ(events, (std::vector<std::string>{"inner RangeCheck", "outer clean-up",
                                                "outer EOFError"}))
        << static_cast<int>(raise);
  }
}

// A holder made inside a destructor that runs while an error unwinds, and
// gone before that destructor ends, has its Destroy's error handled there.
TEST_F(ClassRuntime, HolderInsideAnUnwindingDestructorPassesItsErrorOn) {
  ErrorBind();
  live_ = rt_LiveBlocks();
  static std::vector<std::string> events;
  events.clear();
  struct Closer {
    ~Closer() {
      rt_TryBlock inner;
      RT_TRY(inner) {
        gFragileRaises = Raise::kError;
        GcoRef<Fragile> hold(NewFragile());
      }
      RT_CATCH(inner) { events.push_back(std::string("inner ") + inner.code); }
      gFragileRaises = Raise::kNothing;
    }
  };
  rt_TryBlock outer;
  RT_TRY(outer) {
    Closer closer;
    RT_THROW_ERR(kErr_RangeCheck);
  }
  RT_CATCH(outer) { events.push_back(std::string("outer ") + outer.code); }
  EXPECT_EQ(events, (std::vector<std::string>{"inner IOError", "outer RangeCheck"}));
}

// Every object of a held list is discarded even when one Destroy raises;
// the first error travels on.
TEST_F(ClassRuntime, DiscardingAListReleasesEveryObject) {
  ErrorBind();
  live_ = rt_LiveBlocks();
  static std::vector<Fragile*> list;
  list = {NewFragile(), NewFragile(), NewFragile()};
  gFragileDestroyed = 0;
  gFragileRaises = Raise::kError;
  static std::string caught;
  caught.clear();
  int result = rt_RunGuarded([] {
    rt_TryBlock blk;
    RT_TRY(blk) { gco::DiscardEachOnScopeEnd(list, std::uncaught_exceptions()); }
    RT_CATCH(blk) { caught = rt_CodeName(blk.code); }
  });
  gFragileRaises = Raise::kNothing;
  EXPECT_EQ(result, 0);
  EXPECT_EQ(caught, "IOError");
  EXPECT_EQ(gFragileDestroyed, 3);
}

TEST_F(ClassRuntime, SafeCastAndKinds) {
  auto* t = NewOf<Tile>(TileBind(), 4);
  EXPECT_EQ(SafeCast<Square>(t), reinterpret_cast<Square*>(t));
  EXPECT_EQ(SafeCast<Shape>(t), reinterpret_cast<Shape*>(t));
  auto* s = NewOf<Square>(SquareBind(), 4);
  EXPECT_EQ(SafeCast<Tile>(s), nullptr);
  EXPECT_EQ(GenericSafeCast(nullptr, gco::AsGeneric(s)), nullptr);
  EXPECT_EQ(SafeCast<Tile>(static_cast<Square*>(nullptr)), nullptr);
  EXPECT_TRUE(GCO_ClassIsChildOf(gTile, gGeneric));
  EXPECT_FALSE(GCO_ClassIsChildOf(gSquare, gTile));
  EXPECT_FALSE(GCO_ClassIsChildOf(nullptr, gTile));
  GCO_Discard(t);
  GCO_Discard(s);
}

TEST_F(ClassRuntime, RegistryFindVisitAndUnbind) {
  TileBind();
  EXPECT_EQ(GCO_FindClass("Tile"), gTile);
  EXPECT_EQ(GCO_FindClass("Til"), nullptr);
  std::vector<std::string> seen;
  GCO_VisitClasses(&seen, [](void* ctx, GcoClass* c) {
    static_cast<std::vector<std::string>*>(ctx)->push_back(c->name);
    return 0;
  });
  // Most recently bound first: a class comes before its parent.
  auto at = [&](const char* n) { return std::find(seen.begin(), seen.end(), n) - seen.begin(); };
  EXPECT_LT(at("Tile"), at("Square"));
  EXPECT_LT(at("Square"), at("Shape"));
  EXPECT_EQ(seen.back(), "Generic");
  EXPECT_EQ(GCO_VisitClasses(nullptr, [](void*, GcoClass* c) { return 7; }), 7);

  EXPECT_EQ(UnbindClass(gSquare), 1);  // Tile is still bound
  EXPECT_EQ(UnbindClass(gTile), 0);
  EXPECT_EQ(GCO_FindClass("Tile"), nullptr);
  EXPECT_FALSE(gTile->fgClassFlags & kClassBound);
  EXPECT_EQ(UnbindClass(gTile), 0);  // unbound: nothing to do
  EXPECT_EQ(UnbindClass(gSquare), 0);
  EXPECT_EQ(TileBind(), gTile);  // binds again, parents first
  EXPECT_TRUE(gSquare->fgClassFlags & kClassBound);
}

TEST(ClassRuntimeLifecycle, NestedInitUnbindsOnlyAtTheOutermostDone) {
  GCO_Init();
  GCO_Init();
  SquareBind();
  GCO_Done();
  EXPECT_TRUE(gSquare->fgClassFlags & kClassBound);
  GCO_Done();
  EXPECT_FALSE(gSquare->fgClassFlags & kClassBound);
  EXPECT_EQ(GCO_FindClass("Square"), nullptr);
  GCO_Done();  // unmatched: nothing happens
  EXPECT_EQ(gGeneric->registryHead, nullptr);
}

TEST(ClassRuntimeLifecycle, ImplicitStartCountsAsOneLevel) {
  ASSERT_EQ(gGeneric->registryHead, nullptr);
  SquareBind();  // no GCO_Init: the runtime starts itself
  EXPECT_TRUE(gGeneric->fgClassFlags & kClassBound);
  GCO_Done();
  EXPECT_FALSE(gSquare->fgClassFlags & kClassBound);
}

TEST(ErrorRegistry, NamesAreCodesAcrossClasses) {
  GCO_Init();
  rt_Code range = Error_Code(kErr_RangeCheck);
  EXPECT_STREQ(range, "RangeCheck");
  EXPECT_EQ(ErrorMgr_Register("  RangeCheck  : something else"), range);
  EXPECT_STREQ(ErrorMgr_Message(range), "RangeCheck: Value Out Of Range or Index Out Of Bounds");
  EXPECT_EQ(ErrorMgr_Message(nullptr), nullptr);
  rt_Code other = ErrorMgr_Register("NoColonName");
  EXPECT_STREQ(other, "NoColonName");
  EXPECT_EQ(ErrorBase_Count(gError), kErr_Count);
  for (int k = 0; k < kErr_Count; ++k) {
    std::string message = kStandardErrorMessages[k];
    EXPECT_EQ(std::string(Error_Code(k)), message.substr(0, message.find(':')));
  }
  GCO_Done();
}

TEST(ErrorRegistry, CodeCursorStopsAtTheEnd) {
  GCO_Init();
  int32_t cursor = 99;
  GcoClass* c = ErrorBind();
  EXPECT_EQ(gco::ccall<ErrorBaseCls::FirstCode>(c, &cursor), Error_Code(kErr_Unknown));
  EXPECT_EQ(cursor, 1);
  cursor = kErr_Count - 1;
  EXPECT_EQ(gco::ccall<ErrorBaseCls::NextCode>(c, &cursor), Error_Code(kErr_VersionError));
  EXPECT_EQ(gco::ccall<ErrorBaseCls::NextCode>(c, &cursor), nullptr);
  EXPECT_EQ(cursor, kErr_Count);
  GCO_Done();
}

TEST(ErrorRegistry, CodesAreClearedAtTheEndOfARun) {
  GCO_Init();
  ErrorBind();
  GCO_Done();
  int32_t cursor = 0;
  // Unbound: the table holds no codes until it is bound again.
  EXPECT_EQ(gco::ClassData<ErrorTableData>(gError)->pairs[kErr_RangeCheck].code, nullptr);
  GCO_Init();
  EXPECT_STREQ(gco::ccall<ErrorBaseCls::FirstCode>(ErrorBind(), &cursor), "Unknown");
  GCO_Done();
}
