// Object lists and links, properties and two-way ownership.
#include <utility>

#include "runtime/gco_props.h"

namespace {

// ----- ObList ---------------------------------------------------------------------------

ObList* NewList(GcoClass* c, GcoClass* linkClass) {
  ObListBind_C(c);
  auto* l = GenericAlloc<ObList>(c);
  if (l) l->linkClass = linkClass;
  return l;
}

ObList* ObList_New(GcoClass* c) { return NewList(c, ObLinkBind()); }

void ObList_Destroy(ObList* l) {
  // The head is read afresh each time: a release may take other links out.
  while (ObLink* link = l->Head) {
    ObListUnlink(l, link);
    ObLinkRelease(link);
  }
  gco::supercall<GenericOp::Destroy>(gGeneric, l);
}

void ObList_Append(ObList* l, ObLink* link) {
  RT_ASSERT(link != nullptr);
  RT_ASSERT(link->list == nullptr || link->list == l);
  RT_ASSERT(link->next == nullptr && link->prev == nullptr && l->Head != link);
  link->list = l;
  link->prev = l->Tail;
  if (l->Tail)
    l->Tail->next = link;
  else
    l->Head = link;
  l->Tail = link;
  ++l->count;
}

ObLink* ObList_Add(ObList* l, Generic* object) {
  ObLink* link = ObLinkNew(l->linkClass, l, object);
  ObListAppend(l, link);
  return link;
}

void ObList_Unlink(ObList* l, ObLink* link) {
  RT_ASSERT(link->list == l);
  if (link->prev)
    link->prev->next = link->next;
  else if (l->Head != link)
    RT_FAIL("assert: self->Head == link");
  else
    l->Head = link->next;
  if (link->next)
    link->next->prev = link->prev;
  else if (l->Tail != link)
    RT_FAIL("assert: self->Tail == link");
  else
    l->Tail = link->prev;
  link->list = nullptr;
  link->next = link->prev = nullptr;
  --l->count;
}

ObLink* ObList_First(ObList* l, Generic** object) {
  if (object) *object = l->Head ? l->Head->object : nullptr;
  return l->Head;
}

ObLink* ObList_Next(ObList*, ObLink* link, Generic** object) {
  ObLink* next = link ? link->next : nullptr;
  if (object) *object = next ? next->object : nullptr;
  return next;
}

ObLink* ObList_FindLink(ObList* l, Generic* object) {
  for (ObLink* link = l->Head; link; link = link->next)
    if (link->object == object) return link;
  return nullptr;
}

Generic* ObList_FindInstanceOf(ObList* l, GcoClass* c) {
  for (ObLink* link = l->Head; link; link = link->next)
    if (link->object && GCO_ClassOf(link->object) == c) return link->object;
  return nullptr;
}

Generic* ObList_FindKindOf(ObList* l, GcoClass* c) {
  for (ObLink* link = l->Head; link; link = link->next)
    if (Generic* o = GenericSafeCast(c, link->object)) return o;
  return nullptr;
}

int32_t ObList_Count(ObList* l) { return l->count; }

// ----- ObLink ----------------------------------------------------------------------------

ObLink* ObLink_New(GcoClass* c, ObList* list, Generic* object) {
  ObLinkBind_C(c);
  auto* link = GenericAlloc<ObLink>(c);
  if (!link) return nullptr;
  link->list = list;
  link->object = object;
  return link;
}

void ObLink_Unlink(ObLink* link) {
  if (link->list) ObListUnlink(link->list, link);
}

// Destruction leaves the object alone: only Release discards it.
void ObLink_Destroy(ObLink* link) {
  ObLinkUnlink(link);
  gco::supercall<GenericOp::Destroy>(gGeneric, link);
}

void ObLink_Release(ObLink* link) {
  GCO_Discard(std::exchange(link->object, nullptr));
  GCO_Discard(link);
}

// ----- Props -----------------------------------------------------------------------------

// The object's property list, or null.
Props* PropsOf(Generic* object) {
  if (!object || !object->attachment) return nullptr;
  Props* p = SafeCast<Props>(object->attachment);
  RT_ASSERT(p != nullptr);  // the attachment word holds nothing else
  return p;
}

ObLink* Props_Attach(GcoClass*, Generic* object, Generic* property) {
  RT_ASSERT(object != nullptr);
  Props* p = PropsOf(object);
  if (!p) {
    p = reinterpret_cast<Props*>(gco::ccall<ObListCls::New>(PropsBind()));
    object->attachment = gco::AsGeneric(p);
  }
  return ObListAdd(&p->super, property);
}

Generic* Props_Find(GcoClass*, Generic* object, GcoClass* c) {
  Props* p = PropsOf(object);
  return p ? ObListFindKindOf(&p->super, c) : nullptr;
}

void Props_Remove(GcoClass*, Generic* object, Generic* property) {
  Props* p = PropsOf(object);
  if (!p) return;
  ObLink* link = ObListFindLink(&p->super, property);
  if (!link) return;
  // The property's destruction may reach back to the object; keep the
  // object and the list alive until the list has been looked at again.
  GCO_Use(object);
  GCO_Use(p);
  ObListUnlink(&p->super, link);
  ObLinkRelease(link);
  if (object->attachment == gco::AsGeneric(p) && p->super.count == 0) {
    object->attachment = nullptr;
    GCO_Discard(p);
  }
  GCO_Discard(p);
  GCO_Discard(object);
}

// ----- ownership -------------------------------------------------------------------------

ObList* OwnershipList_New(GcoClass* c) { return NewList(c, LinkToOwnedBind()); }
ObList* ListOfOwners_New(GcoClass* c) { return NewList(c, LinkToOwnerBind()); }

// The owner's list: the owner itself when it is one, else its property.
ObList* OwnerList(Generic* owner, bool create) {
  if (auto* own = SafeCast<OwnershipList>(owner)) return &own->super;
  if (auto* own = PropsFind<OwnershipList>(owner)) return &own->super;
  if (!create) return nullptr;
  OwnershipList* own = OwnershipListNew();
  PropsAttach(owner, gco::AsGeneric(own));
  return &own->super;
}

// In an owner's list, the link whose LinkToOwner names object as owned.
ObLink* OwnershipList_FindLink(ObList* l, Generic* object) {
  for (ObLink* d = l->Head; d; d = d->next) {
    auto* u = reinterpret_cast<LinkToOwner*>(d->object);
    if (u && u->owned == object) return d;
  }
  return nullptr;
}

ObLink* OwnershipList_Own(GcoClass*, Generic* owner, Generic* object) {
  RT_ASSERT(owner != nullptr);
  RT_ASSERT(object != nullptr);
  ObList* mine = OwnerList(owner, true);
  ListOfOwners* owners = PropsFind<ListOfOwners>(object);
  if (!owners) {
    owners = ListOfOwnersNew();  // the first owner takes over the caller's use
    PropsAttach(object, gco::AsGeneric(owners));
  } else if (owners->super.count > 0) {
    GCO_Use(object);             // each owner holds one
  }
  auto* u = reinterpret_cast<LinkToOwner*>(ObListAdd(&owners->super, nullptr));
  ObLink* d = ObListAdd(mine, gco::AsGeneric(u));  // D holds U's only use
  u->owned = object;
  u->super.object = gco::AsGeneric(d);              // without a use
  return d;
}

int32_t OwnershipList_Release(GcoClass*, Generic* owner, Generic* object) {
  ObList* mine = OwnerList(owner, false);
  if (!mine) return 0;
  ObLink* d = ObListFindLink(mine, object);
  if (!d) return 0;
  auto* u = reinterpret_cast<LinkToOwner*>(std::exchange(d->object, nullptr));
  u->owned = nullptr;  // the owner's use of object passes to the caller
  GCO_Discard(u);      // leaves the object's list of owners
  GCO_Discard(d);      // leaves the owner's list
  if (auto* owners = PropsFind<ListOfOwners>(object); owners && owners->super.count == 0)
    PropsRemove(object, gco::AsGeneric(owners));
  if (mine->count == 0 && gco::AsGeneric(mine) != owner) PropsRemove(owner, gco::AsGeneric(mine));
  return 1;
}

// Keeps itself alive while the release it starts runs its course.
void LinkToOwned_Release(LinkToOwned* d) {
  GCO_Use(d);
  ObLink_Release(&d->super);
  GCO_Discard(d);
}

void LinkToOwner_Destroy(LinkToOwner* u) {
  ObLinkUnlink(&u->super);
  GCO_Discard(std::exchange(u->owned, nullptr));
  gco::supercall<GenericOp::Destroy>(gObLink, u);
}

// The owned object is dying: forget it without a discard, then let the
// owner's link go (its object field holds no use, so this discards D).
void LinkToOwner_Release(LinkToOwner* u) {
  u->owned = nullptr;
  ObLink_Release(&u->super);
}

}  // namespace

GCO_CLASS(ObList, {
    .instance = {gco::slot<GenericOp::Destroy, ObList_Destroy>(),  // releases every link
                 gco::slot<ObListOp::Add, ObList_Add>(),
                 gco::slot<ObListOp::First, ObList_First>(),
                 gco::slot<ObListOp::Next, ObList_Next>(),
                 gco::slot<ObListOp::FindLink, ObList_FindLink>(),
                 gco::slot<ObListOp::FindInstanceOf, ObList_FindInstanceOf>(),
                 gco::slot<ObListOp::FindKindOf, ObList_FindKindOf>(),
                 gco::slot<ObListOp::Append, ObList_Append>(),
                 gco::slot<ObListOp::Unlink, ObList_Unlink>(),
                 gco::slot<ObListOp::Count, ObList_Count>()},
    .klass = {gco::slot<ObListCls::New, ObList_New>()},  // links of class ObLink
})

GCO_CLASS(ObLink, {
    .instance = {gco::slot<GenericOp::Destroy, ObLink_Destroy>(),  // unlinks; keeps the object
                 gco::slot<ObLinkOp::Unlink, ObLink_Unlink>(),
                 gco::slot<ObLinkOp::Release, ObLink_Release>()},  // discards object and link
    .klass = {gco::slot<ObLinkCls::New, ObLink_New>()},
})

GCO_CLASS(Props, {
    .instance = {},
    .klass = {gco::slot<PropsCls::Attach, Props_Attach>(),
              gco::slot<PropsCls::Find, Props_Find>(),
              gco::slot<PropsCls::Remove, Props_Remove>()},
})

GCO_CLASS(OwnershipList, {
    .instance = {gco::slot<ObListOp::FindLink, OwnershipList_FindLink>()},  // by owned object
    .klass = {gco::slot<ObListCls::New, OwnershipList_New>(),  // links of class LinkToOwned
              gco::slot<OwnershipListCls::Own, OwnershipList_Own>(),
              gco::slot<OwnershipListCls::Release, OwnershipList_Release>()},
})

GCO_CLASS(ListOfOwners, {
    .instance = {},
    .klass = {gco::slot<ObListCls::New, ListOfOwners_New>()},  // links of class LinkToOwner
})

GCO_CLASS(LinkToOwned, {
    .instance = {gco::slot<ObLinkOp::Release, LinkToOwned_Release>()},
    .klass = {},
})

GCO_CLASS(LinkToOwner, {
    .instance = {gco::slot<GenericOp::Destroy, LinkToOwner_Destroy>(),  // drops the owned object
                 gco::slot<ObLinkOp::Release, LinkToOwner_Release>()},  // forgets it instead
    .klass = {},
})
