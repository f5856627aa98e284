// Change notification between objects (Notify) and facet groups (Facet).
#include <utility>
#include <vector>

#include "runtime/gco_props.h"

namespace {

// ----- Notify ---------------------------------------------------------------------------

bool IsRecord(const Notify* n) { return n->super.spare == kNotifyRecord; }

void LinkSource(Notify* record, Notify* c) {
  c->sourceNext = record->sources;
  if (c->sourceNext) c->sourceNext->sourcePrev = c;
  c->sourcePrev = record;
  record->sources = c;
}

void LinkListener(Notify* record, Notify* c) {
  c->listenerNext = record->listeners;
  if (c->listenerNext) c->listenerNext->listenerPrev = c;
  c->listenerPrev = record;
  record->listeners = c;
}

// Takes a connection out of both lists (either may already be done).
void Unlink(Notify* c) {
  if (Notify* prev = c->sourcePrev) {
    if (IsRecord(prev))
      prev->sources = c->sourceNext;
    else
      prev->sourceNext = c->sourceNext;
    if (c->sourceNext) c->sourceNext->sourcePrev = prev;
    c->sourcePrev = c->sourceNext = nullptr;
  }
  if (Notify* prev = c->listenerPrev) {
    if (IsRecord(prev))
      prev->listeners = c->listenerNext;
    else
      prev->listenerNext = c->listenerNext;
    if (c->listenerNext) c->listenerNext->listenerPrev = prev;
    c->listenerPrev = c->listenerNext = nullptr;
  }
}

void Notify_Destroy(Notify* n) {
  if (IsRecord(n)) {
    // A dying object takes all its connections, either side, with it.
    while (Notify* c = n->sources ? n->sources : n->listeners) {
      Unlink(c);
      GCO_Discard(c);
    }
  } else {
    Unlink(n);
  }
  gco::supercall<GenericOp::Destroy>(gGeneric, n);
}

Notify* Notify_Lists(GcoClass* c, Generic* object, int32_t create) {
  NotifyBind_C(c);
  if (!object) return nullptr;
  if (auto* record = PropsFind<Notify>(object)) return record;
  if (!create) return nullptr;
  auto* record = GenericAlloc<Notify>(c);
  record->super.spare = kNotifyRecord;
  record->object = object;
  PropsAttach(object, gco::AsGeneric(record));
  return record;
}

Notify* Notify_Connect(GcoClass* c, Generic* source, Generic* listener, NotifyCallback callback,
                       void* data) {
  RT_ASSERT(source != nullptr);
  RT_ASSERT(listener != nullptr);
  RT_ASSERT(callback != nullptr);
  Notify* from = Notify_Lists(c, source, 1);
  Notify* to = Notify_Lists(c, listener, 1);
  auto* conn = GenericAlloc<Notify>(c);
  conn->super.spare = kNotifyConnection;
  conn->callback = callback;
  conn->source = source;
  conn->listener = listener;
  conn->data = data;
  LinkSource(from, conn);
  LinkListener(to, conn);
  return conn;
}

// Uses held on a set of connections for the length of a walk.
struct HeldConnections {
  std::vector<Notify*> list;
  int uncaught = std::uncaught_exceptions();
  ~HeldConnections() noexcept(false) { gco::DiscardEachOnScopeEnd(list, uncaught); }
};

intptr_t Notify_Send(GcoClass* c, Generic* source, int32_t code, void* argument) {
  Notify* record = Notify_Lists(c, source, 0);
  if (!record) return 0;
  // Callbacks may change the lists, or destroy either object: walk a held
  // snapshot and skip connections that were taken out meanwhile.
  HeldConnections held;
  for (Notify* conn = record->sources; conn; conn = conn->sourceNext) {
    GCO_Use(conn);
    held.list.push_back(conn);
  }
  intptr_t result = 0;
  for (Notify* conn : held.list)
    if (conn->sourcePrev)
      result = conn->callback(conn->listener, conn->data, conn->source, code, argument);
  return result;
}

// Removes an object's record when it has no connections left.
void DropIfIdle(GcoClass* c, Generic* object) {
  Notify* record = Notify_Lists(c, object, 0);
  if (record && !record->sources && !record->listeners)
    PropsRemove(object, gco::AsGeneric(record));
}

void Notify_Disconnect(GcoClass* c, Generic* source, Generic* listener) {
  Notify* record = Notify_Lists(c, source, 0);
  if (!record) return;
  std::vector<Notify*> drop;
  for (Notify* conn = record->sources; conn; conn = conn->sourceNext)
    if (conn->listener == listener) drop.push_back(conn);
  for (Notify* conn : drop) {
    Unlink(conn);
    GCO_Discard(conn);
  }
  DropIfIdle(c, source);
  if (listener != source) DropIfIdle(c, listener);
}

// ----- Facet ------------------------------------------------------------------------------

ObList* Facet_New(GcoClass* c) {
  ObListBind_C(c);
  auto* l = GenericAlloc<ObList>(c);
  if (l) l->linkClass = FacetLinkBind();
  return l;
}

FacetLink* LinkOf(Generic* object) { return object ? PropsFind<FacetLink>(object) : nullptr; }

// Makes object a member of group: the new link goes into the group and,
// with the group's use of it, into the object's properties.
void Enter(ObList* group, Generic* object, int32_t detached) {
  auto* link = reinterpret_cast<FacetLink*>(ObListAdd(group, object));
  link->detached = detached;
  if (!detached) GCO_Use(object);
  PropsAttach(object, gco::AsGeneric(link));
}

void Join(GcoClass* c, Generic* a, Generic* b, int32_t detached) {
  RT_ASSERT(a != nullptr);
  RT_ASSERT(b != nullptr);
  FacetLink* la = LinkOf(a);
  FacetLink* lb = LinkOf(b);
  if (la && lb && la->super.list != lb->super.list) RT_FAIL("cross facet");
  ObList* group = la ? la->super.list : lb ? lb->super.list : nullptr;
  if (!group) group = gco::ccall<ObListCls::New>(c);  // its use goes with the last member
  if (!la) Enter(group, a, detached);
  if (!LinkOf(b)) Enter(group, b, detached);  // b may be a
}

void Facet_Join(GcoClass* c, Generic* a, Generic* b) { Join(c, a, b, 0); }
void Facet_JoinDetached(GcoClass* c, Generic* a, Generic* b) { Join(c, a, b, 1); }

Generic* Facet_FindPeer(GcoClass*, Generic* object, GcoClass* c) {
  FacetLink* link = LinkOf(object);
  if (!link || !link->super.list) return nullptr;
  for (ObLink* m = link->super.list->Head; m; m = m->next) {
    if (Generic* peer = GenericSafeCast(c, m->object)) {
      GCO_Use(peer);
      return peer;
    }
  }
  return nullptr;
}

void Facet_Leave(GcoClass*, Generic* object) {
  FacetLink* link = LinkOf(object);
  if (!link) return;
  const bool held = !link->detached;
  link->detached = 1;
  // Removing the property destroys the link, which leaves the group.
  PropsRemove(object, gco::AsGeneric(link));
  if (held) GCO_Discard(object);
}

// Leaves the group; the group goes with its last member.
void FacetLink_Destroy(FacetLink* link) {
  ObList* group = link->super.list;
  ObLinkUnlink(&link->super);
  gco::supercall<GenericOp::Destroy>(gGeneric, link);
  if (group && group->count == 0) GCO_Discard(group);
}

// The group is being destroyed: the link leaves its object's properties and
// drops an attached link's use of the object.
void FacetLink_Release(FacetLink* link) {
  GCO_Use(link);
  Generic* object = link->super.object;
  if (object) PropsRemove(object, gco::AsGeneric(link));
  link->super.object = nullptr;
  if (object && !link->detached) GCO_Discard(object);
  GCO_Discard(link);
}

}  // namespace

GCO_CLASS(Notify, {
    .instance = {gco::slot<GenericOp::Destroy, Notify_Destroy>()},  // unlinks or detaches
    .klass = {gco::slot<NotifyCls::Lists, Notify_Lists>(),
              gco::slot<NotifyCls::Connect, Notify_Connect>(),
              gco::slot<NotifyCls::Send, Notify_Send>(),
              gco::slot<NotifyCls::Disconnect, Notify_Disconnect>()},
})

GCO_CLASS(Facet, {
    .instance = {},
    .klass = {gco::slot<ObListCls::New, Facet_New>(),  // links of class FacetLink
              gco::slot<FacetCls::Join, Facet_Join>(),
              gco::slot<FacetCls::JoinDetached, Facet_JoinDetached>(),
              gco::slot<FacetCls::FindPeer, Facet_FindPeer>(),
              gco::slot<FacetCls::Leave, Facet_Leave>()},
})

GCO_CLASS(FacetLink, {
    .instance = {gco::slot<GenericOp::Destroy, FacetLink_Destroy>(),
                 gco::slot<ObLinkOp::Release, FacetLink_Release>()},
    .klass = {},
})
