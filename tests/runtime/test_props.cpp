// Object lists, properties, ownership, notification, facets and the cache.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failure.h"
#include "runtime/gco_props.h"
#include "runtime_fixture.h"

using testing_support::FailureOf;

// Objects that record their destruction by id.
struct PropThing {
  using Super = Generic;
  // Has to be the first member: objects travel as Generic pointers and are cast back in IdOf,
  // which works because the base lies at offset 0.
  Generic super;
  int32_t id;
};
GCO_DECLARE_CLASS(PropThing);
// A subclass without fields of its own, there to tell a lookup for PropThing from one for
// something derived from it.
struct PropChild {
  using Super = PropThing;
  PropThing super;
};
GCO_DECLARE_CLASS(PropChild);

namespace {

// Ids in order of destruction. Tests compare the whole sequence, so it shows when an object died
// as well as that it did.
std::vector<int32_t> gDestroyed;

void PropThing_Destroy(PropThing* t) {
  // Recorded before the inherited Destroy is called, while the object can still be read.
  gDestroyed.push_back(t->id);
  gco::supercall<GenericOp::Destroy>(gGeneric, t);
}

// The caller gets the one use the new object starts with and must discard it or hand it to a list,
// an owner or a host.
Generic* Thing(int32_t id) {
  auto* t = GenericAlloc<PropThing>(PropThingBind());
  t->id = id;
  return gco::AsGeneric(t);
}
Generic* Child(int32_t id) {
  auto* t = GenericAlloc<PropChild>(PropChildBind());
  t->super.id = id;
  return gco::AsGeneric(t);
}
// Serves both classes, because a PropChild begins with a PropThing. The cast is unchecked, so no
// other kind of object may be passed.
int32_t IdOf(Generic* g) { return reinterpret_cast<PropThing*>(g)->id; }
bool Destroyed(int32_t id) {
  for (int32_t d : gDestroyed)
    if (d == id) return true;
  return false;
}

class PropsTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // The vector outlives a test, so ids from an earlier one have to be removed before sequences
    // are compared.
    gDestroyed.clear();
  }
};

}  // namespace

// PropThing alone fills the Destroy slot. PropChild leaves its table empty and its objects still
// record their ids, since the slot is inherited.
GCO_CLASS(PropThing, {.instance = {gco::slot<GenericOp::Destroy, PropThing_Destroy>()}, .klass = {}})
GCO_CLASS(PropChild, {.instance = {}, .klass = {}})

// ----- ObList ------------------------------------------------------------------------------

TEST_F(PropsTest, ListWalksFindsAndReleases) {
  ObList* l = ObListNew();
  Generic* a = Thing(1);
  Generic* b = Child(2);
  Generic* c = Thing(3);
  // The list takes over the use that Thing and Child return, which is why a, b and c are not
  // discarded in this test.
  for (Generic* o : {a, b, c}) ObListAdd(l, o);
  std::vector<int32_t> ids;
  Generic* o = nullptr;
  // The walk hands out the object of each link through its last argument and sets that to null at
  // the end.
  for (ObLink* k = ObListFirst(l, &o); k; k = ObListNext(l, k, &o)) ids.push_back(IdOf(o));
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(o, nullptr);
  EXPECT_EQ(ObListCount(l), 3);
  EXPECT_EQ(ObListFindLink(l, b)->object, b);
  Generic* stranger = Thing(9);
  EXPECT_EQ(ObListFindLink(l, stranger), nullptr);
  GCO_Discard(stranger);
  // Both finders return the first match from the head. For PropThing that is a, although b derives
  // from it as well.
  EXPECT_EQ(ObListFindInstanceOf(l, PropChildBind()), b);
  EXPECT_EQ(ObListFindInstanceOf(l, PropThingBind()), a);
  EXPECT_EQ(ObListFindKindOf(l, PropThingBind()), a);
  EXPECT_EQ(ObListFindKindOf(l, PropChildBind()), b);
  EXPECT_EQ(ObListFindKindOf(l, ObListBind()), nullptr);
  GCO_Discard(l);  // releases every held object
  // The stranger comes first because it was discarded before the list; the held objects follow in
  // list order.
  EXPECT_EQ(gDestroyed, (std::vector<int32_t>{9, 1, 2, 3}));
}

TEST_F(PropsTest, UnlinkingTheOnlyLinkEmptiesTheList) {
  // GcoRef holds the list's use and drops it at the end of the scope, and the objects still linked
  // go with the list.
  GcoRef<ObList> l(ObListNew());
  ObLink* k = ObListAdd(l.get(), Thing(1));
  // A sole link is head and tail at once, so both ends have to be cleared, as well as the link's
  // own list field. The link and its object survive and can be put back.
  ObLinkUnlink(k);
  EXPECT_EQ(l->Head, nullptr);
  EXPECT_EQ(l->Tail, nullptr);
  EXPECT_EQ(ObListCount(l.get()), 0);
  EXPECT_EQ(k->list, nullptr);
  ObListAppend(l.get(), k);  // back in, at the tail
  ObListAdd(l.get(), Thing(2));
  ObLink* mid = ObListAdd(l.get(), Thing(3));
  ObListAdd(l.get(), Thing(4));
  // Takes the third of four links, so its two neighbours have to be joined. Unlinking destroys
  // nothing; object 3 dies in the release that follows.
  ObListUnlink(l.get(), mid);
  ObLinkRelease(mid);  // discards its object and itself
  EXPECT_EQ(gDestroyed, (std::vector<int32_t>{3}));
  // With 1, 2 and 4 left, two steps from either end must reach the other, which checks the forward
  // and the backward pointers.
  EXPECT_EQ(l->Head->next->next, l->Tail);
  EXPECT_EQ(l->Tail->prev->prev, l->Head);
  // A link that claims the list but was never put in it is refused.
  ObLink* stray = ObLinkNew(ObLinkBind(), l.get(), nullptr);
  EXPECT_EQ(FailureOf([&] { ObListUnlink(l.get(), stray); }), "assert: self->Head == link");
  stray->list = nullptr;
  GCO_Discard(stray);
}

// ----- properties ----------------------------------------------------------------------------

TEST_F(PropsTest, PropertiesAreFoundByClassAndGoWithTheirObject) {
  Generic* host = Thing(1);
  EXPECT_EQ(PropsFind(host, PropThingBind()), nullptr);
  EXPECT_EQ(PropsFind(nullptr, PropThingBind()), nullptr);
  Generic* p = Thing(10);
  Generic* q = Child(11);
  // The host takes over the uses of p and q, so removing a property or discarding the host
  // destroys them.
  PropsAttach(host, p);
  PropsAttach(host, q);
  EXPECT_EQ(PropsFind(host, PropChildBind()), q);
  EXPECT_EQ(PropsFind(host, PropThingBind()), p);  // the first that is a kind of it
  PropsRemove(host, p);
  EXPECT_EQ(gDestroyed, (std::vector<int32_t>{10}));
  // With p gone the same question is answered by q, because a PropChild is a kind of PropThing.
  EXPECT_EQ(PropsFind(host, PropThingBind()), q);
  PropsRemove(host, p);  // no longer there: ignored
  PropsRemove(host, q);
  EXPECT_EQ(host->attachment, nullptr);  // the last one clears the word
  PropsAttach(host, Thing(12));
  GCO_Discard(host);
  // The host's id 1 comes before 12: its own Destroy records it before the property still attached
  // is released.
  EXPECT_EQ(gDestroyed, (std::vector<int32_t>{10, 11, 1, 12}));
}

// ----- ownership ------------------------------------------------------------------------------

TEST_F(PropsTest, AnObjectDiesWithItsLastOwner) {
  Generic* o1 = Thing(1);
  Generic* o2 = Thing(2);
  Generic* x = Thing(3);
  ObLink* d = OwnershipListOwn(o1, x);  // takes over our use
  EXPECT_EQ(GCO_GetUseCount(x), 1);
  // The first owner took over the creation use, and the second adds one of its own. The test now
  // holds none, so x must not be discarded here.
  OwnershipListOwn(o2, x);
  EXPECT_EQ(GCO_GetUseCount(x), 2);  // one per owner
  // The relation is kept on both sides: the owner carries an OwnershipList and x a ListOfOwners.
  // Both start with an ObList, so the plain list functions work on them.
  ObList* mine = &PropsFind<OwnershipList>(o1)->super;
  EXPECT_EQ(ObListFindLink(mine, x), d);
  EXPECT_EQ(ObListCount(&PropsFind<ListOfOwners>(x)->super), 2);
  // Drops one of the two uses and takes o1 out of x's list of owners; x lives on through o2.
  GCO_Discard(o1);
  EXPECT_FALSE(Destroyed(3));
  EXPECT_EQ(ObListCount(&PropsFind<ListOfOwners>(x)->super), 1);
  GCO_Discard(o2);
  EXPECT_EQ(gDestroyed, (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(PropsTest, ADyingObjectLeavesEveryOwner) {
  Generic* o1 = Thing(1);
  Generic* o2 = Thing(2);
  Generic* x = Thing(3);
  OwnershipListOwn(o1, x);
  OwnershipListOwn(o2, x);
  // Two discards use up the uses held by the owners, so x dies while still owned. Both owners must
  // lose their link to it, or discarding them later would release a dead object.
  GCO_Discard(x);
  GCO_Discard(x);  // the owners' uses, dropped behind their back
  EXPECT_EQ(gDestroyed, (std::vector<int32_t>{3}));
  EXPECT_EQ(ObListCount(&PropsFind<OwnershipList>(o1)->super), 0);
  EXPECT_EQ(ObListCount(&PropsFind<OwnershipList>(o2)->super), 0);
  GCO_Discard(o1);
  GCO_Discard(o2);
}

TEST_F(PropsTest, ReleaseHandsTheUseBack) {
  Generic* owner = Thing(1);
  Generic* x = Thing(2);
  Generic* y = Thing(3);
  OwnershipListOwn(owner, x);
  OwnershipListOwn(owner, y);
  // A result of 1 means that the owner gave up the object and its use now belongs to the caller,
  // hence the discards of x and y at the end. A result of 0 changes nothing.
  EXPECT_EQ(OwnershipListRelease(owner, x), 1);
  EXPECT_EQ(OwnershipListRelease(owner, x), 0);  // no longer owned
  EXPECT_EQ(OwnershipListRelease(x, y), 0);      // x owns nothing
  EXPECT_TRUE(gDestroyed.empty());
  EXPECT_EQ(GCO_GetUseCount(x), 1);
  EXPECT_EQ(x->attachment, nullptr);  // its list of owners went
  EXPECT_EQ(OwnershipListRelease(owner, y), 1);
  EXPECT_EQ(owner->attachment, nullptr);  // so did the owner's list
  GCO_Discard(owner);
  GCO_Discard(x);
  GCO_Discard(y);
  EXPECT_EQ(gDestroyed, (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(PropsTest, AnOwnershipListCanOwnDirectly) {
  OwnershipList* tracked = OwnershipListNew();
  Generic* owner = gco::AsGeneric(tracked);
  for (int32_t id : {1, 2, 3}) OwnershipListOwn(owner, Thing(id));
  EXPECT_EQ(owner->attachment, nullptr);  // no property list needed
  EXPECT_EQ(ObListCount(&tracked->super), 3);
  Generic* x = Thing(4);
  OwnershipListOwn(owner, x);
  // Traced for x: the list took over the first use, and this makes two. The release hands the
  // list's use back, so the count stays at 2, and the discard below leaves 1.
  GCO_Use(x);
  EXPECT_EQ(OwnershipListRelease(owner, x), 1);
  GCO_Discard(x);
  EXPECT_EQ(gDestroyed, (std::vector<int32_t>{}));  // one use left, ours
  GCO_Discard(owner);
  EXPECT_EQ(gDestroyed, (std::vector<int32_t>{1, 2, 3}));
  GCO_Discard(x);
}

// ----- notification -----------------------------------------------------------------------------

namespace {

struct Heard {
  std::string who;
  int32_t code;
};
std::vector<Heard> gHeard;
// Source and listener for the disconnect in HearAndCut, whose data pointer is already taken by the
// label. A test must set both before a send reaches that callback.
Generic* gToDisconnect[2] = {};

intptr_t Hear(Generic* listener, void* data, Generic* source, int32_t code, void* argument) {
  gHeard.push_back({static_cast<const char*>(data), code});
  // The argument of the send must arrive unchanged; the address of gHeard merely serves as a
  // recognisable value.
  EXPECT_EQ(argument, &gHeard);
  // Packs both ids into one number: listener 2 and source 1 give 201, so the result of a send
  // tells whose call came last.
  return IdOf(listener) * 100 + IdOf(source);
}
intptr_t HearAndCut(Generic* listener, void* data, Generic* source, int32_t code, void* argument) {
  gHeard.push_back({static_cast<const char*>(data), code});
  // Runs while the send that called this function is still going through the connections.
  NotifyDisconnect(gToDisconnect[0], gToDisconnect[1]);
  return 1;
}
intptr_t HearAndKillSource(Generic*, void* data, Generic* source, int32_t code, void*) {
  gHeard.push_back({static_cast<const char*>(data), code});
  // Drops the test's own use of the source in the middle of a send, so the test must not discard
  // the source again.
  GCO_Discard(source);
  return 2;
}

}  // namespace

TEST_F(PropsTest, SendCallsNewestFirst) {
  gHeard.clear();
  Generic* src = Thing(1);
  Generic* l1 = Thing(2);
  Generic* l2 = Thing(3);
  EXPECT_EQ(NotifySend(src, 5, &gHeard), 0);  // no connections
  EXPECT_EQ(src->attachment, nullptr);
  NotifyConnect(src, l1, Hear, const_cast<char*>("first"));
  NotifyConnect(src, l2, Hear, const_cast<char*>("second"));
  // l2 is called first and returns 301, then l1 returns 201. The send passes on the last value.
  EXPECT_EQ(NotifySend(src, 7, &gHeard), 201);  // the last call: l1's
  ASSERT_EQ(gHeard.size(), 2u);
  EXPECT_EQ(gHeard[0].who, "second");
  EXPECT_EQ(gHeard[1].who, "first");
  EXPECT_EQ(gHeard[1].code, 7);
  EXPECT_EQ(NotifySend(l1, 1, &gHeard), 0);  // l1 is no source
  NotifyDisconnect(src, l2);
  EXPECT_EQ(l2->attachment, nullptr);  // no connection left: record removed
  EXPECT_NE(src->attachment, nullptr);
  gHeard.clear();
  GCO_Discard(l1);  // a dying listener takes its connection along
  EXPECT_EQ(NotifySend(src, 8, &gHeard), 0);
  EXPECT_TRUE(gHeard.empty());
  // The death of the listener empties the chain of the source but leaves its record in place,
  // whereas NotifyDisconnect removed the record of l2 above.
  EXPECT_EQ(NotifyLists(src, 0)->sources, nullptr);
  GCO_Discard(src);
  GCO_Discard(l2);
}

TEST_F(PropsTest, CallbacksMayCutConnectionsOrKillTheSource) {
  gHeard.clear();
  Generic* src = Thing(1);
  Generic* a = Thing(2);
  Generic* b = Thing(3);
  // Connected first so that it would be called last, which gives the other callback the chance to
  // cut it.
  NotifyConnect(src, b, Hear, const_cast<char*>("b"));
  NotifyConnect(src, a, HearAndCut, const_cast<char*>("a"));  // newest: runs first
  gToDisconnect[0] = src;
  gToDisconnect[1] = b;
  // The 1 comes from HearAndCut; a call to b would have made the result 301.
  EXPECT_EQ(NotifySend(src, 1, &gHeard), 1);
  ASSERT_EQ(gHeard.size(), 1u);  // b was cut before its turn
  EXPECT_EQ(gHeard[0].who, "a");
  NotifyConnect(src, b, HearAndKillSource, const_cast<char*>("killer"));
  NotifyConnect(src, a, Hear, const_cast<char*>("after"));
  gHeard.clear();
  // The order: "after" (newest), then the killer, then HearAndCut's older
  // connection, which died with the source.
  EXPECT_EQ(NotifySend(src, 2, &gHeard), 2);
  ASSERT_EQ(gHeard.size(), 2u);
  EXPECT_EQ(gHeard[1].who, "killer");
  EXPECT_TRUE(Destroyed(1));
  EXPECT_EQ(NotifyLists(a, 0)->listeners, nullptr);  // the source's death cut them
  GCO_Discard(a);
  GCO_Discard(b);
}

// ----- facets -----------------------------------------------------------------------------------

TEST_F(PropsTest, FacetsFindEachOther) {
  Generic* a = Thing(1);
  Generic* b = Child(2);
  Generic* c = Thing(3);
  FacetJoin(a, b);
  // Joining through a is enough: c finds b although the two were never joined directly.
  FacetJoin(c, a);  // c joins a's group
  Generic* peer = FacetFindPeer(c, PropChildBind());
  EXPECT_EQ(peer, b);
  EXPECT_EQ(GCO_GetUseCount(b), 3);  // ours, the group's and the peer's
  GCO_Discard(peer);
  EXPECT_EQ(FacetFindPeer(a, ObListBind()), nullptr);
  Generic* lone = Thing(4);
  EXPECT_EQ(FacetFindPeer(lone, PropThingBind()), nullptr);
  Generic* d = Thing(5);
  FacetJoin(lone, d);
  // lone and d already form a second group. Joining members of two groups is refused instead of
  // merging them.
  EXPECT_EQ(FailureOf([&] { FacetJoin(a, d); }), "cross facet");
  // Attached members live on without the caller's uses until they leave.
  for (Generic* o : {a, b, c, lone, d}) GCO_Discard(o);
  EXPECT_TRUE(gDestroyed.empty());
  // The group's use is the last one here, so an object dies as it leaves and each pointer is still
  // good when its turn comes.
  for (Generic* o : {lone, d}) FacetLeave(o);
  EXPECT_EQ(gDestroyed, (std::vector<int32_t>{4, 5}));
  for (Generic* o : {a, b, c}) FacetLeave(o);
  EXPECT_EQ(gDestroyed.size(), 5u);
}

TEST_F(PropsTest, DetachedGroupGoesWithItsLastMember) {
  Generic* a = Thing(1);
  Generic* b = Thing(2);
  FacetJoinDetached(a, b);
  EXPECT_EQ(GCO_GetUseCount(a), 1);  // detached links hold no use
  GCO_Discard(a);
  EXPECT_TRUE(Destroyed(1));
  // The object asked through can itself be the answer. It comes back with a use of its own, which
  // has to be discarded.
  Generic* peer = FacetFindPeer(b, PropThingBind());
  EXPECT_EQ(peer, b);  // the only member left
  GCO_Discard(peer);
  GCO_Discard(b);  // the group goes too: the live count says so
}

// ----- ObCache -----------------------------------------------------------------------------------

namespace {

// Returning 0 lets the walk go on. Another value ends it and becomes the result of ObCacheForEach,
// as the 9 of CollectTo30 does.
int32_t Collect(void* context, int64_t key, Generic* object, void* data) {
  static_cast<std::vector<int64_t>*>(context)->push_back(key);
  return 0;
}
int32_t CollectTo30(void* context, int64_t key, Generic* object, void* data) {
  static_cast<std::vector<int64_t>*>(context)->push_back(key);
  return key == 30 ? 9 : 0;
}

// Lists the keys from the least to the most recently used, so a comparison checks the order of
// eviction as well as the content.
std::vector<int64_t> Keys(ObCache* c) {
  std::vector<int64_t> keys;
  EXPECT_EQ(ObCacheForEach(c, Collect, &keys), 0);
  return keys;
}

// The cache being walked, set by the test beforehand because the context of RemoveAll already
// carries the vector of keys.
ObCache* gVisited = nullptr;
int32_t RemoveAll(void* context, int64_t key, Generic*, void*) {
  ObCacheRemove(gVisited, key + 1);  // the next one: it must not be visited
  static_cast<std::vector<int64_t>*>(context)->push_back(key);
  return 0;
}

// The key doubles as the object's id, so destroyed ids read as evicted keys. The data pointer is
// just a number, 20 for key 2, and is never followed.
void PutNew(ObCache* c, int64_t key) {
  Generic* o = Thing(static_cast<int32_t>(key));
  ObCachePut(c, key, o, reinterpret_cast<void*>(key * 10));
  GCO_Discard(o);  // the cache keeps its own use
}

}  // namespace

TEST_F(PropsTest, CacheEvictsTheLeastRecentlyUsed) {
  ObCache* c = ObCacheNew(2);
  for (int64_t k : {1, 2, 3}) PutNew(c, k);
  EXPECT_EQ(Keys(c), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(gDestroyed, (std::vector<int32_t>{1}));
  void* data = nullptr;
  // Getting 2 makes it the most recently used, so the next put evicts 3 instead.
  Generic* two = ObCacheGet(c, 2, &data);
  EXPECT_EQ(data, reinterpret_cast<void*>(20));
  EXPECT_EQ(GCO_GetUseCount(two), 2);
  GCO_Discard(two);
  PutNew(c, 4);
  EXPECT_EQ(Keys(c), (std::vector<int64_t>{2, 4}));
  EXPECT_EQ(gDestroyed, (std::vector<int32_t>{1, 3}));
  // A miss returns null and also clears the data output, which still held 20.
  EXPECT_EQ(ObCacheGet(c, 3, &data), nullptr);
  EXPECT_EQ(data, nullptr);
  int64_t key = 0;
  // ObCacheFirst lends the object without adding a use, so unlike the result of ObCacheGet it is
  // not discarded.
  EXPECT_EQ(IdOf(ObCacheFirst(c, &key, &data)), 2);
  EXPECT_EQ(key, 2);
  GCO_Discard(c);
  EXPECT_EQ(gDestroyed, (std::vector<int32_t>{1, 3, 2, 4}));
}

TEST_F(PropsTest, CachePutReplaceRemoveAndWalk) {
  ObCache* c = ObCacheNew(0);  // unlimited
  for (int64_t k : {10, 20, 30, 40}) PutNew(c, k);
  std::vector<int64_t> keys;
  EXPECT_EQ(ObCacheForEach(c, CollectTo30, &keys), 9);  // stopped at 30
  EXPECT_EQ(keys, (std::vector<int64_t>{10, 20, 30}));
  // Moves 20 to the recent end, giving 10, 30, 40, 20. Putting the same object back under its key
  // destroys nothing.
  Generic* again = ObCacheGet(c, 20, nullptr);
  ObCachePut(c, 20, again, nullptr);  // the same object under its own key
  GCO_Discard(again);
  EXPECT_TRUE(gDestroyed.empty());
  Generic* other = Thing(99);
  // The cache held the last use of object 10, so it dies at once. The entry moves to the recent
  // end, which gives 30, 40, 20, 10.
  ObCachePut(c, 10, other, nullptr);  // replaces: the old one is dropped
  GCO_Discard(other);
  EXPECT_EQ(gDestroyed, (std::vector<int32_t>{10}));
  EXPECT_EQ(ObCacheCount(c), 4);
  EXPECT_EQ(Keys(c), (std::vector<int64_t>{30, 40, 20, 10}));
  ObCacheRemove(c, 40);
  // Key 41 is not in the cache, and removing it has no effect.
  ObCacheRemove(c, 41);
  ObCacheEvictOldest(c);
  EXPECT_EQ(Keys(c), (std::vector<int64_t>{20, 10}));
  EXPECT_EQ(gDestroyed, (std::vector<int32_t>{10, 40, 30}));
  // A visitor that removes the entry after its own.
  for (int64_t k : {21, 22, 23}) PutNew(c, k);
  gVisited = c;
  keys.clear();
  // The walk starts with 20, 10, 21, 22, 23. Visiting 20 removes 21, visiting 10 finds no 11, and
  // visiting 22 removes 23, so three keys are seen and the same three remain.
  ObCacheForEach(c, RemoveAll, &keys);
  EXPECT_EQ(keys, (std::vector<int64_t>{20, 10, 22}));
  EXPECT_EQ(Keys(c), (std::vector<int64_t>{20, 10, 22}));
  GCO_Discard(c);
}
