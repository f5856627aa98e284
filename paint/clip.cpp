// Clip: the clip operators' cores, the clip kind that the drawing code
// consults, and the flush that hands the clip to the device before a
// drawing, sending it only when it differs from the last one sent.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "geometry/path.h"
#include "interp/pserror.h"
#include "interp/vmstate.h"
#include "paint/dvsend.h"
#include "paint/gxstate.h"
#include "paint/paint.h"

namespace {

GStateRecord* Current(InterpContext* context) {
  GStateRecord* r = context->GState;
  if (!r) PS_THROW(kPse_unregistered);
  return r;
}

// The bytes a clip record is compared by: its counts, entries, points and
// point types (what the device reads).
std::vector<uint8_t> RecordBytes(const DevClipRecord* r) {
  std::vector<uint8_t> out;
  auto put = [&](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  };
  put(&r->n_clips, 4);
  put(&r->n_points, 4);
  if (r->n_clips) put(r->clips, sizeof(DevClipEntry) * r->n_clips);
  if (r->n_points) {
    put(r->points, 8 * size_t{r->n_points});
    put(r->types, r->n_points);
  }
  return out;
}

bool IsAxisRect(const int32_t (*p)[2], const uint8_t*, uint32_t n) {
  if (n != 5) return false;
  return p[0][1] == p[1][1] && p[1][0] == p[2][0] && p[2][1] == p[3][1] && p[3][0] == p[0][0] &&
         p[4][0] == p[0][0] && p[4][1] == p[0][1];
}

// The points of a path in the integer form, appended.
void AppendInts(Pth* path, std::vector<int32_t>& xy, std::vector<uint8_t>& types) {
  PthIntLock ints(path);
  int32_t n = ints.count();
  while (n > 0 && ints.types()[n - 1] == kPthMoveTo) --n;  // trailing move-tos
  for (int32_t i = 0; i < n; ++i) {
    xy.push_back(ints.xy()[2 * i]);
    xy.push_back(ints.xy()[2 * i + 1]);
    types.push_back(ints.types()[i]);
  }
}

void SendZero(InterpContext* context) {
  DevClipRecord r{};
  psclipdevice_(context, &r);
}

// Path mode: every clip path one entry, with its own rule.
void MergePaths(InterpContext* context, ClpState* c) {
  if (c->nPaths == 0) {
    SendZero(context);
    return;
  }
  std::vector<int32_t> xy;
  std::vector<uint8_t> types;
  std::vector<DevClipEntry> entries(c->nPaths);
  for (int32_t i = 0; i < c->nPaths; ++i) {
    DevClipEntry& e = entries[i];
    e = DevClipEntry{};
    e.first = static_cast<uint32_t>(types.size());
    AppendInts(c->paths[i], xy, types);
    e.count = static_cast<uint32_t>(types.size()) - e.first;
    e.kind = 1;
    e.rule = c->rules[i];
    const auto* pts = reinterpret_cast<const int32_t(*)[2]>(xy.data()) + e.first;
    if (IsAxisRect(pts, nullptr, e.count)) {
      e.kind = 0;
      e.x0 = std::min(pts[0][0], pts[2][0]);
      e.y0 = std::min(pts[0][1], pts[2][1]);
      e.x1 = std::max(pts[0][0], pts[2][0]);
      e.y1 = std::max(pts[0][1], pts[2][1]);
    } else if (e.count == 0) {
      // An empty clip path: an empty rectangle, nothing visible.
      e.kind = 0;
    }
  }
  DevClipRecord r{};
  r.n_clips = static_cast<uint32_t>(c->nPaths);
  r.clips = entries.data();
  r.n_points = static_cast<uint32_t>(types.size());
  r.points = reinterpret_cast<int32_t(*)[2]>(xy.data());
  r.types = types.data();
  r.n_paths = static_cast<uint32_t>(c->nPaths);
  r.paths = c->paths;
  r.rules = c->rules;
  psclipdevice_(context, &r);
}

}  // namespace

int32_t pssetclip_(InterpContext* context, GStateRecord*) {
  context->paint.ClipChanged = 1;
  return 0;
}

int32_t psclpini_(InterpContext* context, GStateRecord* record) {
  record->initial_clip = 1;
  ClpState* c = gx_clip(record);
  if (c) {
    ClpReset(c);
    const float* box = context->DevCaps.page_box;
    if (!(box[0] == 0 && box[2] == 0)) ClpClipRect(c, box[0], box[1], box[2], box[3]);
  }
  return pssetclip_(context, record);
}

int32_t psclip_(InterpContext* context, uint32_t rule) {
  GStateRecord* r = Current(context);
  ClpState* c = gx_clip(r);
  if (!c || !r->path) PS_THROW(kPse_unregistered);
  ClpClipWithPath(c, r->path, rule, r->flatness);
  r->initial_clip = 0;
  return pssetclip_(context, r);
}

int32_t pscliptype_(InterpContext* context) {
  ClpState* c = gx_clip(context->GState);
  if (!c || ClpIsUnclipped(c)) return kClipNone;
  return ClpIsSimple(c) ? kClipSimple : kClipComplex;
}

void psclippath_(InterpContext* context) {
  GStateRecord* r = Current(context);
  ClpState* c = gx_clip(r);
  Pth* clip = c ? ClpClipPath(c) : nullptr;
  GcoRef<Pth> copy(clip ? GenericClone(clip) : PathNew());
  if (r->path) {
    PthSwap(r->path, copy.get());
  } else {
    r->path = copy.release();
  }
}

void psclipdevice_(InterpContext* context, const DevClipRecord* record) {
  const std::vector<uint8_t> bytes = RecordBytes(record);
  const uint32_t sum =
      static_cast<uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
  auto& p = context->paint;
  // Equal checksums alone do not make equal clips: the bytes decide.
  if (p.LastClipBytes && sum == p.LastClipChecksum &&
      p.LastClipLength == static_cast<int64_t>(bytes.size()) &&
      std::memcmp(p.LastClipBytes, bytes.data(), bytes.size()) == 0)
    return;
  dv_send(context, DV_CLIP, const_cast<DevClipRecord*>(record), kDvMandatory);
  rt_free(p.LastClipBytes);
  p.LastClipBytes = static_cast<uint8_t*>(rt_alloc(static_cast<int64_t>(bytes.size())));
  std::memcpy(p.LastClipBytes, bytes.data(), bytes.size());
  p.LastClipLength = static_cast<int64_t>(bytes.size());
  p.LastClipChecksum = sum;
}

void psclipforget_(InterpContext* context) {
  auto& p = context->paint;
  rt_free(p.LastClipBytes);
  p.LastClipBytes = nullptr;
  p.LastClipLength = 0;
  p.LastClipChecksum = 0;
  p.DeviceClipActive = 0;
  p.ClipChanged = 1;
}

void psclipflush_(InterpContext* context) {
  const int32_t level = context->DevCaps.clip_level;
  if (level <= 0 || !context->paint.ClipChanged) return;
  ClpState* c = gx_clip(context->GState);
  // Under the null device the clip waits for the first real drawing.
  if (!c || context->GState->null_device) return;
  // The device holds the clip once the flush went through (a refusal
  // raises and leaves the flag set, so the next drawing tries again).
  struct Done {
    InterpContext* context;
    int pending = std::uncaught_exceptions();
    ~Done() {
      if (std::uncaught_exceptions() == pending) context->paint.ClipChanged = 0;
    }
  } done{context};
  if (level >= 3) {
    MergePaths(context, c);
    return;
  }
  const int32_t kind = pscliptype_(context);
  if (level == 1 && kind == kClipComplex) {
    // The device cannot clip this: cancel its clip; drawing clips in software.
    if (context->paint.DeviceClipActive) {
      SendZero(context);
      context->paint.DeviceClipActive = 0;
    }
    return;
  }
  if (kind == kClipNone) {
    SendZero(context);
    context->paint.DeviceClipActive = 0;
    return;
  }
  Pth* path = ClpClipPath(c);
  std::vector<int32_t> xy;
  std::vector<uint8_t> types;
  AppendInts(path, xy, types);
  DevClipEntry e{};
  e.count = static_cast<uint32_t>(types.size());
  // The region's outline fills the same under either rule; the entry and
  // the record's rule agree (non-zero), whatever the number of entries.
  e.rule = 0;
  if (kind == kClipComplex) {
    e.kind = 1;
  } else {
    e.kind = 0;
    if (!c->empty && !types.empty()) {
      int32_t x0 = xy[0], y0 = xy[1], x1 = xy[0], y1 = xy[1];
      for (size_t i = 1; i < types.size(); ++i) {
        x0 = std::min(x0, xy[2 * i]);
        y0 = std::min(y0, xy[2 * i + 1]);
        x1 = std::max(x1, xy[2 * i]);
        y1 = std::max(y1, xy[2 * i + 1]);
      }
      e.x0 = x0, e.y0 = y0, e.x1 = x1, e.y1 = y1;
    }
  }
  uint32_t rule = 0;
  Pth* paths[1] = {path};
  DevClipRecord r{};
  r.n_clips = 1;
  r.clips = &e;
  r.n_points = e.count;
  r.points = reinterpret_cast<int32_t(*)[2]>(xy.data());
  r.types = types.data();
  r.n_paths = 1;
  r.paths = paths;
  r.rules = &rule;
  psclipdevice_(context, &r);
  context->paint.DeviceClipActive = 1;
}
