// The object cache: objects under integer keys in use order.
//
// The map owns the links (the list's membership holds no use); each link
// holds the cache's use of its object. A link is taken out of the list
// before its key goes, so a link that a walk still holds is out of the
// cache at once. Every operation leaves the cache consistent before it drops an
// object, so an object's destruction may call back into the cache.
#include <utility>
#include <vector>

#include "runtime/gco_props.h"
#include "runtime/gco_valmap.h"

namespace {

LinkToCached* LinkAt(ObCache* c, int64_t key) {
  return c->map ? static_cast<LinkToCached*>(ValMapGet(c->map, key)) : nullptr;
}

// Takes an entry out and drops the cache's use of its object.
void Drop(ObCache* c, LinkToCached* link) {
  Generic* object = std::exchange(link->super.object, nullptr);
  ObListUnlink(c->list, &link->super);
  ValMapRemove(c->map, link->key);  // discards the link
  GCO_Discard(object);
}

ObCache* ObCache_New(GcoClass* k, uint32_t capacity) {
  ObCacheBind_C(k);
  auto* c = GenericAlloc<ObCache>(k);
  if (!c) return nullptr;
  c->list = ObListNew();
  c->list->linkClass = LinkToCachedBind();
  c->map = ValMapNewOwning();
  c->capacity = capacity;
  return c;
}

void ObCache_Destroy(ObCache* c) {
  ObList* list = std::exchange(c->list, nullptr);
  ValMap* map = std::exchange(c->map, nullptr);
  std::vector<Generic*> objects;
  while (ObLink* link = list ? list->Head : nullptr) {
    objects.push_back(std::exchange(link->object, nullptr));
    ObListUnlink(list, link);
  }
  GCO_Discard(map);   // discards the links
  GCO_Discard(list);
  for (Generic* o : objects) GCO_Discard(o);
  gco::supercall<GenericOp::Destroy>(gGeneric, c);
}

Generic* ObCache_Get(ObCache* c, int64_t key, void** data) {
  LinkToCached* link = LinkAt(c, key);
  if (data) *data = link ? link->data : nullptr;
  if (!link) return nullptr;
  ObListUnlink(c->list, &link->super);
  ObListAppend(c->list, &link->super);
  GCO_Use(link->super.object);
  return link->super.object;
}

void ObCache_EvictOldest(ObCache* c) {
  if (c->list && c->list->Head) Drop(c, reinterpret_cast<LinkToCached*>(c->list->Head));
}

void ObCache_Remove(ObCache* c, int64_t key) {
  if (LinkToCached* link = LinkAt(c, key)) Drop(c, link);
}

void ObCache_Put(ObCache* c, int64_t key, Generic* object, void* data) {
  RT_ASSERT(object != nullptr);
  if (!c->map) return;  // the cache is being destroyed
  GCO_Use(object);      // first, so that replacing an entry by itself keeps it
  ObCache_Remove(c, key);
  auto* link = reinterpret_cast<LinkToCached*>(ObListAdd(c->list, object));
  link->key = key;
  link->data = data;
  ValMapPut(c->map, key, link);
  while (c->capacity && c->list && static_cast<uint32_t>(c->list->count) > c->capacity)
    ObCache_EvictOldest(c);
}

int32_t ObCache_ForEach(ObCache* c, ObCacheVisitor visitor, void* context) {
  if (!c->list) return 0;
  // The visitor may change the cache: walk a held snapshot of the links and
  // skip those that left meanwhile.
  struct Held {
    std::vector<ObLink*> links;
    int uncaught = std::uncaught_exceptions();
    ~Held() noexcept(false) { gco::DiscardEachOnScopeEnd(links, uncaught); }
  } held;
  for (ObLink* link = c->list->Head; link; link = link->next) {
    GCO_Use(link);
    held.links.push_back(link);
  }
  for (ObLink* l : held.links) {
    auto* link = reinterpret_cast<LinkToCached*>(l);
    if (!l->list || !l->object) continue;
    if (int32_t r = visitor(context, link->key, l->object, link->data)) return r;
  }
  return 0;
}

Generic* ObCache_First(ObCache* c, int64_t* key, void** data) {
  auto* link = c->list ? reinterpret_cast<LinkToCached*>(c->list->Head) : nullptr;
  if (key) *key = link ? link->key : 0;
  if (data) *data = link ? link->data : nullptr;
  return link ? link->super.object : nullptr;
}

int32_t ObCache_Count(ObCache* c) { return c->list ? c->list->count : 0; }

}  // namespace

GCO_CLASS(ObCache, {
    .instance = {gco::slot<GenericOp::Destroy, ObCache_Destroy>(),  // drops every entry
                 gco::slot<ObCacheOp::Get, ObCache_Get>(),
                 gco::slot<ObCacheOp::Put, ObCache_Put>(),
                 gco::slot<ObCacheOp::ForEach, ObCache_ForEach>(),
                 gco::slot<ObCacheOp::First, ObCache_First>(),
                 gco::slot<ObCacheOp::Count, ObCache_Count>(),
                 gco::slot<ObCacheOp::EvictOldest, ObCache_EvictOldest>(),
                 gco::slot<ObCacheOp::Remove, ObCache_Remove>()},
    .klass = {gco::slot<ObCacheCls::New, ObCache_New>()},
})

GCO_CLASS(LinkToCached, {.instance = {}, .klass = {}})
