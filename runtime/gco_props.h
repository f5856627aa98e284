// Object lists, properties, ownership, notification, facets and the object
// cache.
//
// `ObList` is a doubly linked list of `ObLink` records, each holding one
// object (with one use, taken over from whoever added it); the list holds
// each link's use. Every instance's attachment word, when used, holds a
// `Props` list: the object's properties, discarded with the object.
//
// On these stand:
// - properties: any object attached to another and found again by class
//   (`PropsAttach`, `PropsFind`, `PropsRemove`);
// - ownership: an owner O holding object X. O's properties hold an
//   `OwnershipList`, X's a `ListOfOwners`. A `LinkToOwner` U in X's list
//   holds X (one use, the owner's) and points without a use to the
//   `LinkToOwned` D in O's list, which holds U's only use. Destroying O
//   releases each D, whose U drops the owner's use of X, so X dies with its
//   last owner; destroying X releases each U, whose D leaves its owner's
//   list, so a dying object disappears from every owner;
// - notification: connections from a source to a listener with a callback
//   (`NotifyConnect`, `NotifySend`); a connection holds neither object and
//   goes when either object goes;
// - facets: objects joined into one group (`FacetJoin`), each found from the
//   others (`FacetFindPeer`);
// - `ObCache`: objects under integer keys, in use order, with an optional
//   capacity that evicts the oldest.
//
// Links and groups are internal records: callers hold uses of the objects
// they put in, never of links, unless stated.
#pragma once

#include <cstdint>

#include "runtime/gco.h"

struct ValMap;
struct ObLink;

struct ObList {
  using Super = Generic;
  Generic super;
  GcoClass* linkClass;  // the class of the links Add makes
  ObLink* Head;
  ObLink* Tail;
  int32_t count;
};
GCO_DECLARE_CLASS(ObList);
GCO_SLOT_COUNTS(ObList, 13, 5);

struct ObLink {
  using Super = Generic;
  Generic super;
  ObList* list;     // the list the link is in, or null
  ObLink* next;
  ObLink* prev;
  Generic* object;  // held with one use (subclasses say otherwise)
};
GCO_DECLARE_CLASS(ObLink);
GCO_SLOT_COUNTS(ObLink, 6, 5);

// An object's property list (its attachment word).
struct Props {
  using Super = ObList;
  ObList super;
};
GCO_DECLARE_CLASS(Props);
GCO_SLOT_COUNTS(Props, 13, 8);

// The objects an owner owns: LinkToOwned links.
struct OwnershipList {
  using Super = ObList;
  ObList super;
};
GCO_DECLARE_CLASS(OwnershipList);
GCO_SLOT_COUNTS(OwnershipList, 13, 7);

// The owners of an object: LinkToOwner links.
struct ListOfOwners {
  using Super = ObList;
  ObList super;
};
GCO_DECLARE_CLASS(ListOfOwners);

// In an owner's list; its object is the LinkToOwner (held with its only use).
struct LinkToOwned {
  using Super = ObLink;
  ObLink super;
};
GCO_DECLARE_CLASS(LinkToOwned);

// In the owned object's list; its object field points without a use to the
// LinkToOwned; `owned` holds the object with the owner's use.
struct LinkToOwner {
  using Super = ObLink;
  ObLink super;
  Generic* owned;
};
GCO_DECLARE_CLASS(LinkToOwner);

// A group of facets: FacetLink links, each also a property of its object.
struct Facet {
  using Super = ObList;
  ObList super;
};
GCO_DECLARE_CLASS(Facet);
GCO_SLOT_COUNTS(Facet, 13, 9);

// A member of a facet group. Attached links hold a use of their object, so
// the members of an attached group keep each other alive until they leave;
// detached links hold none.
struct FacetLink {
  using Super = ObLink;
  ObLink super;
  int32_t detached;
};
GCO_DECLARE_CLASS(FacetLink);

// Notification callback: its result is what NotifySend returns for the last
// connection called.
using NotifyCallback = intptr_t (*)(Generic* listener, void* data, Generic* source, int32_t code,
                                    void* argument);

// Two kinds of record share the class (super.spare tells which): the
// per-object record, a property of its object, heads the object's
// connections; a connection sits in its source's and its listener's lists.
// The first connection of a list has the per-object record as its previous
// element.
struct Notify {
  using Super = Generic;
  Generic super;            // super.spare: kNotifyRecord or kNotifyConnection
  // per-object record
  Notify* sources;          // connections where the object is the source, newest first
  Notify* listeners;        // connections where it is the listener, newest first
  Generic* object;          // not held
  // connection
  Notify* sourceNext;
  Notify* sourcePrev;       // null once unlinked
  Notify* listenerNext;
  Notify* listenerPrev;
  NotifyCallback callback;
  Generic* source;          // not held
  Generic* listener;        // not held
  void* data;
};
GCO_DECLARE_CLASS(Notify);
GCO_SLOT_COUNTS(Notify, 4, 8);
constexpr uint8_t kNotifyRecord = 0;
constexpr uint8_t kNotifyConnection = 1;

// A link of an ObCache's list.
struct LinkToCached {
  using Super = ObLink;
  ObLink super;
  int64_t key;
  void* data;
};
GCO_DECLARE_CLASS(LinkToCached);

// Called for each entry of ForEach, oldest first; nonzero stops the walk.
using ObCacheVisitor = int32_t (*)(void* context, int64_t key, Generic* object, void* data);

struct ObCache {
  using Super = Generic;
  Generic super;
  ObList* list;       // LinkToCached links in use order, oldest first
  ValMap* map;        // key -> link; owns the links
  uint32_t capacity;  // 0 = unlimited
};
GCO_DECLARE_CLASS(ObCache);
GCO_SLOT_COUNTS(ObCache, 11, 5);

namespace ObListOp {
using Add = gco::Slot<6, ObLink*(ObList*, Generic* object)>;
using First = gco::Slot<7, ObLink*(ObList*, Generic** object)>;
using Next = gco::Slot<8, ObLink*(ObList*, ObLink* link, Generic** object)>;
using FindLink = gco::Slot<9, ObLink*(ObList*, Generic* object)>;
using FindInstanceOf = gco::Slot<10, Generic*(ObList*, GcoClass* c)>;
using FindKindOf = gco::Slot<11, Generic*(ObList*, GcoClass* c)>;
using Append = gco::Slot<12, void(ObList*, ObLink* link)>;
using Unlink = gco::Slot<13, void(ObList*, ObLink* link)>;
using Count = gco::Slot<14, int32_t(ObList*)>;
}  // namespace ObListOp
namespace ObListCls {
using New = gco::Slot<6, ObList*(GcoClass*)>;
}  // namespace ObListCls

namespace ObLinkOp {
using Unlink = gco::Slot<6, void(ObLink*)>;
using Release = gco::Slot<7, void(ObLink*)>;
}  // namespace ObLinkOp
namespace ObLinkCls {
using New = gco::Slot<6, ObLink*(GcoClass*, ObList* list, Generic* object)>;
}  // namespace ObLinkCls

namespace PropsCls {
using Attach = gco::Slot<7, ObLink*(GcoClass*, Generic* object, Generic* property)>;
using Find = gco::Slot<8, Generic*(GcoClass*, Generic* object, GcoClass* c)>;
using Remove = gco::Slot<9, void(GcoClass*, Generic* object, Generic* property)>;
}  // namespace PropsCls

namespace OwnershipListCls {
using Own = gco::Slot<7, ObLink*(GcoClass*, Generic* owner, Generic* object)>;
using Release = gco::Slot<8, int32_t(GcoClass*, Generic* owner, Generic* object)>;
}  // namespace OwnershipListCls

namespace NotifyCls {
using Lists = gco::Slot<6, Notify*(GcoClass*, Generic* object, int32_t create)>;
using Connect = gco::Slot<7, Notify*(GcoClass*, Generic* source, Generic* listener,
                                     NotifyCallback callback, void* data)>;
using Send = gco::Slot<8, intptr_t(GcoClass*, Generic* source, int32_t code, void* argument)>;
using Disconnect = gco::Slot<9, void(GcoClass*, Generic* source, Generic* listener)>;
}  // namespace NotifyCls

namespace FacetCls {
using Join = gco::Slot<7, void(GcoClass*, Generic* a, Generic* b)>;
using JoinDetached = gco::Slot<8, void(GcoClass*, Generic* a, Generic* b)>;
using FindPeer = gco::Slot<9, Generic*(GcoClass*, Generic* object, GcoClass* c)>;
using Leave = gco::Slot<10, void(GcoClass*, Generic* object)>;
}  // namespace FacetCls

namespace ObCacheOp {
using Get = gco::Slot<6, Generic*(ObCache*, int64_t key, void** data)>;
using Put = gco::Slot<7, void(ObCache*, int64_t key, Generic* object, void* data)>;
using ForEach = gco::Slot<8, int32_t(ObCache*, ObCacheVisitor visitor, void* context)>;
using First = gco::Slot<9, Generic*(ObCache*, int64_t* key, void** data)>;
using Count = gco::Slot<10, int32_t(ObCache*)>;
using EvictOldest = gco::Slot<11, void(ObCache*)>;
using Remove = gco::Slot<12, void(ObCache*, int64_t key)>;
}  // namespace ObCacheOp
namespace ObCacheCls {
using New = gco::Slot<6, ObCache*(GcoClass*, uint32_t capacity)>;
}  // namespace ObCacheCls

// ----- ObList -------------------------------------------------------------------------

// An empty list (one use) whose links are ObLinks.
inline ObList* ObListNew() { return gco::ccall<ObListCls::New>(ObListBind()); }
// Appends a new link holding object (the list takes over the caller's use;
// null is allowed); returns the link.
inline ObLink* ObListAdd(ObList* l, Generic* object) { return gco::vcall<ObListOp::Add>(l, object); }
// The head link (null when empty); *object (when given) its object or null.
inline ObLink* ObListFirst(ObList* l, Generic** object) {
  return gco::vcall<ObListOp::First>(l, object);
}
// The link after link, and its object.
inline ObLink* ObListNext(ObList* l, ObLink* link, Generic** object) {
  return gco::vcall<ObListOp::Next>(l, link, object);
}
// The first link holding object, or null.
inline ObLink* ObListFindLink(ObList* l, Generic* object) {
  return gco::vcall<ObListOp::FindLink>(l, object);
}
// The first object whose class is exactly c (lent), or null.
inline Generic* ObListFindInstanceOf(ObList* l, GcoClass* c) {
  return gco::vcall<ObListOp::FindInstanceOf>(l, c);
}
// The first object that is a c or of a subclass (lent), or null.
inline Generic* ObListFindKindOf(ObList* l, GcoClass* c) {
  return gco::vcall<ObListOp::FindKindOf>(l, c);
}
// Appends a link that is in no list; the list takes over its use.
inline void ObListAppend(ObList* l, ObLink* link) { gco::vcall<ObListOp::Append>(l, link); }
// Takes a link out; its use passes to the caller.
inline void ObListUnlink(ObList* l, ObLink* link) { gco::vcall<ObListOp::Unlink>(l, link); }
inline int32_t ObListCount(ObList* l) { return gco::vcall<ObListOp::Count>(l); }

// A link of class c holding object; its list field is set, appending is the
// caller's task.
inline ObLink* ObLinkNew(GcoClass* c, ObList* list, Generic* object) {
  return gco::ccall<ObLinkCls::New>(c, list, object);
}
// Takes the link out of its list, if any.
inline void ObLinkUnlink(ObLink* link) { gco::vcall<ObLinkOp::Unlink>(link); }
// Discards the object, then drops the link's use (which destroys it).
inline void ObLinkRelease(ObLink* link) { gco::vcall<ObLinkOp::Release>(link); }

// ----- properties -------------------------------------------------------------------------

// Adds property to object's properties (taking over the caller's use of the
// property); returns the link.
inline ObLink* PropsAttach(Generic* object, Generic* property) {
  return gco::ccall<PropsCls::Attach>(PropsBind(), object, property);
}
// The first property of object that is a c or of a subclass (lent), or null
// (also for a null object or one without properties).
inline Generic* PropsFind(Generic* object, GcoClass* c) {
  return gco::ccall<PropsCls::Find>(PropsBind(), object, c);
}
template <class T>
inline T* PropsFind(Generic* object) {
  return reinterpret_cast<T*>(PropsFind(object, gco::ClassOf<T>::Bind()));
}
// Removes property from object's properties, discarding it; the list goes
// when it becomes empty. A property the object does not have is ignored.
inline void PropsRemove(Generic* object, Generic* property) {
  gco::ccall<PropsCls::Remove>(PropsBind(), object, property);
}

// ----- ownership -------------------------------------------------------------------------

inline OwnershipList* OwnershipListNew() {
  return reinterpret_cast<OwnershipList*>(gco::ccall<ObListCls::New>(OwnershipListBind()));
}
// owner (an OwnershipList itself, or any object, which gets one as a
// property) takes ownership of object: the first owner takes over the
// caller's use, each further owner adds one. Returns the LinkToOwned.
inline ObLink* OwnershipListOwn(Generic* owner, Generic* object) {
  return gco::ccall<OwnershipListCls::Own>(OwnershipListBind(), owner, object);
}
// Undoes one ownership; the owner's use of object passes to the caller.
// Returns 1, or 0 when owner does not own object.
inline int32_t OwnershipListRelease(Generic* owner, Generic* object) {
  return gco::ccall<OwnershipListCls::Release>(OwnershipListBind(), owner, object);
}
inline ListOfOwners* ListOfOwnersNew() {
  return reinterpret_cast<ListOfOwners*>(gco::ccall<ObListCls::New>(ListOfOwnersBind()));
}

// ----- notification ------------------------------------------------------------------------

// The object's per-object record (lent); with create, made when missing.
inline Notify* NotifyLists(Generic* object, int32_t create) {
  return gco::ccall<NotifyCls::Lists>(NotifyBind(), object, create);
}
// Connects listener to source; the connection (lent) lives until either
// object goes or NotifyDisconnect.
inline Notify* NotifyConnect(Generic* source, Generic* listener, NotifyCallback callback,
                             void* data) {
  return gco::ccall<NotifyCls::Connect>(NotifyBind(), source, listener, callback, data);
}
// Calls callback(listener, data, source, code, argument) for each connection
// of source, newest first; returns the last result, 0 when none. Callbacks
// may connect and disconnect; connections made during the send are not
// called, connections removed during it are not called any more.
inline intptr_t NotifySend(Generic* source, int32_t code, void* argument) {
  return gco::ccall<NotifyCls::Send>(NotifyBind(), source, code, argument);
}
// Removes every connection from source to listener, and each per-object
// record left without connections.
inline void NotifyDisconnect(Generic* source, Generic* listener) {
  gco::ccall<NotifyCls::Disconnect>(NotifyBind(), source, listener);
}

// ----- facets ------------------------------------------------------------------------------

// Puts a and b into one group; joining members of two different groups is a
// fatal "cross facet". New members get attached links.
inline void FacetJoin(Generic* a, Generic* b) {
  gco::ccall<FacetCls::Join>(FacetBind(), a, b);
}
// The same with detached links for the new members.
inline void FacetJoinDetached(Generic* a, Generic* b) {
  gco::ccall<FacetCls::JoinDetached>(FacetBind(), a, b);
}
// The first member of object's group that is a c (object itself included),
// with an added use; null when none or object is in no group.
inline Generic* FacetFindPeer(Generic* object, GcoClass* c) {
  return gco::ccall<FacetCls::FindPeer>(FacetBind(), object, c);
}
// Takes object out of its group (an attached link's use of it is dropped).
inline void FacetLeave(Generic* object) { gco::ccall<FacetCls::Leave>(FacetBind(), object); }

// ----- ObCache ---------------------------------------------------------------------------

// An empty cache (one use) holding at most capacity objects (0: no limit).
inline ObCache* ObCacheNew(uint32_t capacity) {
  return gco::ccall<ObCacheCls::New>(ObCacheBind(), capacity);
}
// The object under key with an added use (its data in *data when given),
// now the newest; null when absent.
inline Generic* ObCacheGet(ObCache* c, int64_t key, void** data) {
  return gco::vcall<ObCacheOp::Get>(c, key, data);
}
// Caches object (the cache adds its own use) as the newest entry under key,
// replacing an entry with the same key; then evicts the oldest entries while
// a capacity is exceeded.
inline void ObCachePut(ObCache* c, int64_t key, Generic* object, void* data) {
  gco::vcall<ObCacheOp::Put>(c, key, object, data);
}
// Calls visitor oldest first until it returns nonzero; returns that value.
inline int32_t ObCacheForEach(ObCache* c, ObCacheVisitor visitor, void* context) {
  return gco::vcall<ObCacheOp::ForEach>(c, visitor, context);
}
// The oldest object (lent) with its key and data, or null when empty.
inline Generic* ObCacheFirst(ObCache* c, int64_t* key, void** data) {
  return gco::vcall<ObCacheOp::First>(c, key, data);
}
inline int32_t ObCacheCount(ObCache* c) { return gco::vcall<ObCacheOp::Count>(c); }
// Drops the oldest entry.
inline void ObCacheEvictOldest(ObCache* c) { gco::vcall<ObCacheOp::EvictOldest>(c); }
// Drops the entry under key, if any.
inline void ObCacheRemove(ObCache* c, int64_t key) { gco::vcall<ObCacheOp::Remove>(c, key); }
