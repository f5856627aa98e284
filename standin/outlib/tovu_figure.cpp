// Filled figures too large for one SVG element: independent groups of
// subpaths first, the pixel set of what is left in bands of rows.
#include "standin/outlib/tovu_figure.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "geometry/rgn.h"
#include "runtime/rt.h"

namespace tovu {
namespace {

struct Sub {
  size_t first, count;
  int64_t box[4];  // x0, y0, x1, y1, all included (Bezier control points too)
};

std::vector<Sub> Subpaths(const Figure& f) {
  std::vector<Sub> subs;
  const size_t n = f.types.size();
  for (size_t i = 0; i < n;) {
    size_t end = i + 1;
    while (end < n && f.types[end] != 0) ++end;
    Sub s{i, end - i, {INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN}};
    for (size_t k = i; k < end; ++k)
      for (int axis = 0; axis < 2; ++axis) {
        s.box[axis] = std::min<int64_t>(s.box[axis], f.xy[2 * k + axis]);
        s.box[axis + 2] = std::max<int64_t>(s.box[axis + 2], f.xy[2 * k + axis]);
      }
    subs.push_back(s);
    i = end;
  }
  return subs;
}

// True when point k of the subpath starts a whole Bezier (three points).
bool BezierAt(const Figure& f, const Sub& s, size_t k) {
  return f.types[k] == 2 && k + 2 < s.first + s.count && f.types[k + 1] == 2 && f.types[k + 2] == 2;
}

void AppendPathData(std::string& d, const Figure& f, const Sub& s) {
  char b[96];
  const int32_t* p = f.xy.data();
  std::snprintf(b, sizeof b, "M%d %d", p[2 * s.first], p[2 * s.first + 1]);
  d += b;
  for (size_t k = s.first + 1; k < s.first + s.count;) {
    if (BezierAt(f, s, k)) {
      std::snprintf(b, sizeof b, "C%d %d %d %d %d %d", p[2 * k], p[2 * k + 1], p[2 * k + 2],
                    p[2 * k + 3], p[2 * k + 4], p[2 * k + 5]);
      k += 3;
    } else {
      std::snprintf(b, sizeof b, "L%d %d", p[2 * k], p[2 * k + 1]);
      ++k;
    }
    d += b;
  }
  d += "Z";
}

void WritePath(FILE* svg, const std::string& d, const char* rule, const std::string& attrs) {
  std::fprintf(svg, "<path d=\"%s\" fill-rule=\"%s\"%s/>\n", d.c_str(), rule, attrs.c_str());
}

using Group = std::vector<uint32_t>;

size_t PointsOf(const std::vector<Sub>& subs, const Group& g) {
  size_t n = 0;
  for (uint32_t i : g) n += subs[i].count;
  return n;
}

// Splits the subpaths at gaps between their boxes (in x, else in y) until
// every group fits one element ("fits") or has no gap left ("whole"). Two
// groups always lie apart: a split separated them. The sets looked at are
// bounded (each split may peel a single subpath off).
void SplitIntoGroups(const std::vector<Sub>& subs, std::vector<Group>& fits,
                     std::vector<Group>& whole) {
  std::vector<Group> work(1);
  for (uint32_t i = 0; i < subs.size(); ++i) work[0].push_back(i);
  size_t budget = 64 * subs.size() + 4096;
  while (!work.empty()) {
    Group set = std::move(work.back());
    work.pop_back();
    if (PointsOf(subs, set) <= kFigurePiecePoints) {
      fits.push_back(std::move(set));
      continue;
    }
    bool split = false;
    if (budget >= set.size()) {
      budget -= set.size();
      for (int axis = 0; axis < 2 && !split; ++axis) {
        std::sort(set.begin(), set.end(),
                  [&](uint32_t a, uint32_t b) { return subs[a].box[axis] < subs[b].box[axis]; });
        std::vector<Group> parts;
        int64_t reach = INT64_MIN;
        for (uint32_t i : set) {
          if (subs[i].box[axis] > reach) parts.emplace_back();
          parts.back().push_back(i);
          reach = std::max(reach, subs[i].box[axis + 2]);
        }
        if (parts.size() < 2) continue;
        for (Group& p : parts) work.push_back(std::move(p));
        split = true;
      }
    }
    if (!split) whole.push_back(std::move(set));
  }
}

// Writes a region as outlines that fill its pixels under either rule, in
// bands of rows small enough for one element each.
void WriteRegion(FILE* svg, Rgn* region, const std::string& attrs, size_t& written) {
  int32_t box[4];
  if (Rgn_GetBox(region, box) <= 0) return;
  std::vector<std::pair<int32_t, int32_t>> bands = {{box[1], box[3]}};
  std::string d;
  char b[48];
  rt_TryBlock blk;
  while (!bands.empty()) {
    const auto [y0, y1] = bands.back();
    bands.pop_back();
    const int32_t rows[4] = {box[0], y0, box[2], y1};
    GcoRef<Rgn> band(Rgn_Merge(Rgn_NewRectangle(rows), region));
    int32_t* pxy = nullptr;
    uint8_t* ptypes = nullptr;
    int32_t n = 0;
    RT_TRY(blk) { n = Region2Polygons(band.get(), &pxy, &ptypes, 1024); }
    RT_CATCH(blk) { n = 0; }
    if (n > static_cast<int32_t>(kFigurePiecePoints) && y1 - y0 > 1) {
      const int32_t mid = y0 + (y1 - y0) / 2;
      bands.push_back({mid, y1});
      bands.push_back({y0, mid});  // the lower rows first
    } else if (n > 0) {
      d.clear();
      for (int32_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%s%d %d", ptypes[i] == 0 ? (i ? "ZM" : "M") : "L", pxy[2 * i],
                      pxy[2 * i + 1]);
        d += b;
      }
      d += "Z";
      WritePath(svg, d, "nonzero", attrs);
      ++written;
    }
    rt_free(pxy);
    rt_free(ptypes);
  }
}

// The group's pixels on the picture's grid (sampled at pixel centres),
// scan converted in bands of the picture's rows (halved while a band is
// more than scan conversion takes) and written by WriteRegion. False when
// the group cannot be made into regions at all (it is then written whole).
bool WriteAsPixels(FILE* svg, const Figure& f, const std::vector<Sub>& subs, const Group& g,
                   bool nonZero, const std::string& attrs, const int vdc[4], size_t& written) {
  std::vector<int32_t> xy;
  std::vector<uint8_t> types;
  int64_t top = INT64_MAX, bottom = INT64_MIN;
  for (uint32_t i : g) {
    const Sub& s = subs[i];
    top = std::min(top, s.box[1]);
    bottom = std::max(bottom, s.box[3]);
    auto add = [&](size_t k, uint8_t type) {
      xy.push_back(f.xy[2 * k]);
      xy.push_back(f.xy[2 * k + 1]);
      types.push_back(type);
    };
    add(s.first, 0);
    for (size_t k = s.first + 1; k < s.first + s.count;) {
      if (BezierAt(f, s, k)) {
        for (size_t j = 0; j < 3; ++j) add(k + j, 2);
        k += 3;
      } else {
        add(k++, 1);
      }
    }
  }
  if (types.size() > static_cast<size_t>(INT32_MAX / 2)) return false;
  // Nothing outside the picture is made.
  const int64_t x0 = std::min(vdc[0], vdc[2]) - 1, x1 = std::max(vdc[0], vdc[2]) + 1;
  top = std::max<int64_t>(top, std::min(vdc[1], vdc[3]) - 1);
  bottom = std::min<int64_t>(bottom + 1, std::max(vdc[1], vdc[3]) + 1);
  if (top >= bottom) return true;
  int32_t saved[4];
  Rgn_GetGuardBox(saved);
  std::vector<std::pair<int64_t, int64_t>> scans = {{top, bottom}};
  bool any = false;
  rt_TryBlock blk;
  while (!scans.empty()) {
    const auto [y0, y1] = scans.back();
    scans.pop_back();
    const int32_t guard[4] = {static_cast<int32_t>(x0), static_cast<int32_t>(y0),
                              static_cast<int32_t>(x1), static_cast<int32_t>(y1)};
    Rgn_SetGuardBox(guard);
    Rgn* made = nullptr;
    RT_TRY(blk) {
      made = Rgn_NewPath(static_cast<int32_t>(types.size()), xy.data(), types.data(),
                         nonZero ? kRgnNonZero : kRgnEvenOdd);
    }
    RT_CATCH(blk) { made = nullptr; }
    Rgn_SetGuardBox(saved);
    if (!made) {
      if (y1 - y0 < 2) continue;  // more than scan conversion takes in one row
      const int64_t mid = y0 + (y1 - y0) / 2;
      scans.push_back({mid, y1});
      scans.push_back({y0, mid});
      continue;
    }
    GcoRef<Rgn> region(made);
    WriteRegion(svg, region.get(), attrs, written);
    any = true;
  }
  return any;
}

}  // namespace

size_t WriteLargeFigure(FILE* svg, const Figure& figure, bool nonZero, const std::string& attrs,
                        const int vdc[4]) {
  if (!svg || figure.types.empty() || figure.xy.size() != 2 * figure.types.size()) return 0;
  const char* rule = nonZero ? "nonzero" : "evenodd";
  const std::vector<Sub> subs = Subpaths(figure);
  std::vector<Group> fits, whole;
  SplitIntoGroups(subs, fits, whole);
  size_t written = 0;
  // Groups that fit are packed into elements as they come: they lie apart,
  // so each fills alone what it fills in the whole figure.
  std::string d;
  size_t points = 0;
  auto flush = [&] {
    if (d.empty()) return;
    WritePath(svg, d, rule, attrs);
    ++written;
    d.clear();
    points = 0;
  };
  for (const Group& g : fits) {
    const size_t n = PointsOf(subs, g);
    if (points + n > kFigurePiecePoints) flush();
    for (uint32_t i : g) AppendPathData(d, figure, subs[i]);
    points += n;
  }
  flush();
  for (const Group& g : whole) {
    if (WriteAsPixels(svg, figure, subs, g, nonZero, attrs, vdc, written)) continue;
    for (uint32_t i : g) AppendPathData(d, figure, subs[i]);
    flush();
  }
  return written;
}

}  // namespace tovu
