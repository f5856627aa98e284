// Region construction: the region class, rectangles, scan conversion of
// polygons, polygon sets and paths with curves, and regions from bitmaps.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "geometry/rgn_imp.h"

using namespace rgn_imp;

namespace {

constexpr int32_t kGuardLimit = 1 << 30;
Guard gGuard = {-kRgnDefaultGuard, -kRgnDefaultGuard, kRgnDefaultGuard, kRgnDefaultGuard};
RgnScanWork gWork = {};

// ----- the class -------------------------------------------------------------------------

void Rgn_Destroy(Rgn* r) {
  FreeRows(r);
  gco::supercall<GenericOp::Destroy>(gGeneric, r);
}

Generic* Rgn_Clone(Rgn* r) {
  auto* c = reinterpret_cast<Rgn*>(gco::supercall<GenericOp::Clone>(gGeneric, r));
  if (r->kind == kRgnComplex && r->rows) {
    c->rows = static_cast<int32_t**>(rt_clallocX(r->rowCount, sizeof(int32_t*)));
    for (int32_t i = 0; i < r->rowCount; ++i)
      if (r->rows[i]) c->rows[i] = CopyRow(r->rows[i]);
  } else {
    c->rows = nullptr;
  }
  return gco::AsGeneric(c);
}

// ----- scan conversion ----------------------------------------------------------------------

// A sorted edge list being consumed by the scan.
struct ListCursor {
  RgnEdge* next;
  RgnEdge* end;
};

// Collects the edges of one scan conversion, already cut to the guard rows,
// and the totals that bound its work.
class EdgeBuilder {
 public:
  explicit EdgeBuilder(const Guard& g) : g_(g) {}

  // The edge from (x0, y0) to (x1, y1); nothing for a horizontal edge or
  // one outside the guard rows.
  void Add(EdgeTArr* list, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if (++made_ > kRgnMaxEdges) RGN_LIMITCHECK();  // also bounds edges cut away
    if (y0 == y1) return;
    int32_t top = y0 < y1 ? y0 : y1;
    int32_t bottom = y0 < y1 ? y1 : y0;
    int32_t start = top > g_.y0 ? top : g_.y0;
    int32_t end = bottom < g_.y1 ? bottom : g_.y1;
    if (start >= end) return;
    ++edges_;
    // One edge may cross 2^31 rows of the largest guard box; the total is
    // checked before the edge's own count is stored in 32 bits.
    const int64_t rows = int64_t{end} - start;
    edgeRows_ += rows;
    if (edgeRows_ > kRgnMaxEdgeRows) RGN_LIMITCHECK();
    if (start < firstY_) firstY_ = start;
    if (end > lastY_) lastY_ = end;
    RgnEdge e;
    EdgeInit(&e, x0, y0, x1, y1, start, static_cast<int32_t>(rows));
    RecArrayAppend(gco::Up<RecArray>(list), &e);
  }

  bool Empty() const { return edges_ == 0; }
  int32_t FirstY() const { return firstY_; }
  // Rows from the first to the lowest edge end, that row included (it is
  // always left absent).
  int64_t RowCount() const { return int64_t{lastY_} + 1 - firstY_; }

 private:
  static_assert(kRgnMaxEdgeRows <= INT32_MAX, "an edge's row count is stored in 32 bits");
  Guard g_;
  int64_t made_ = 0;
  int64_t edges_ = 0;
  int64_t edgeRows_ = 0;
  int32_t firstY_ = INT32_MAX;
  int32_t lastY_ = INT32_MIN;
};

void SortByTop(EdgeTArr* list) {
  RgnEdge* b = EdgeTArrAt(list, 0);
  std::stable_sort(b, b + list->super.count,
                   [](const RgnEdge& p, const RgnEdge& q) { return p.ytop < q.ytop; });
}

// Appends span [xa, xb], cut to the guard columns, merging it with the span
// before it when they touch (the first's xb equals the second's xa).
void PushSpan(std::vector<int32_t>& spans, int64_t xa, int64_t xb, const Guard& g) {
  if (xa <= xb) {
    if (xa < g.x0) xa = g.x0;
    if (xb > int64_t{g.x1} - 1) xb = int64_t{g.x1} - 1;
    if (xa > xb) return;
  } else if (xb < g.x0 || xa > int64_t{g.x1} - 1) {
    return;  // a sliver outside the guard
  }
  if (!spans.empty() && spans.back() == xa) {
    spans.back() = static_cast<int32_t>(xb);
    return;
  }
  spans.push_back(static_cast<int32_t>(xa));
  spans.push_back(static_cast<int32_t>(xb));
}

// Scan conversion of the edge lists (each sorted by ytop) into a new region.
// The lists are merged once into one start order, so a row costs the edges
// that cross it, whatever the number of lists (subpaths).
Rgn* Scan(const std::vector<ListCursor>& lists, const EdgeBuilder& eb, int rule, const Guard& g) {
  if (eb.Empty()) return Rgn_NewNull();
  if (eb.RowCount() > kRgnMaxRows) RGN_LIMITCHECK();
  // By top row; edges of one row in list order, each list in its own order
  // (the order in which a row-by-row pass over the lists would take them).
  std::vector<RgnEdge*> starts;
  for (const ListCursor& lc : lists)
    for (RgnEdge* e = lc.next; e < lc.end; ++e) starts.push_back(e);
  if (lists.size() > 1)
    std::stable_sort(starts.begin(), starts.end(),
                     [](const RgnEdge* p, const RgnEdge* q) { return p->ytop < q->ytop; });
  size_t next = 0;
  const int32_t firstY = eb.FirstY();
  const int32_t rowCount = static_cast<int32_t>(eb.RowCount());
  GcoRef<Rgn> rgn(NewComplex(firstY, rowCount));
  std::vector<RgnEdge*> active;
  std::vector<int32_t> spans;
  int64_t spanValues = 0;
  const bool nonZero = rule == kRgnNonZero;
  for (int32_t r = 0; r < rowCount; ++r) {
    // Rows that no edge crosses stay absent: go on to the next edge's top.
    if (active.empty() && next < starts.size() && starts[next]->ytop > firstY + r)
      r = starts[next]->ytop - firstY;
    const int32_t y = firstY + r;
    ++gWork.rows;
    while (next < starts.size() && starts[next]->ytop == y) active.push_back(starts[next++]);
    const bool more = next < starts.size();
    // Stable by x; between rows the order rarely changes, so the check
    // usually finds it sorted already.
    if (!std::is_sorted(active.begin(), active.end(),
                        [](const RgnEdge* p, const RgnEdge* q) { return p->x < q->x; }))
      std::stable_sort(active.begin(), active.end(),
                       [](const RgnEdge* p, const RgnEdge* q) { return p->x < q->x; });
    if (!more && active.empty()) break;
    spans.clear();
    const size_t n = active.size();
    if (nonZero) {
      int64_t winding = 0;
      for (size_t k = 0; k + 1 <= n; ++k) {
        winding += active[k]->dir < 0 ? -1 : 1;
        if (winding != 0 && k + 1 < n)
          PushSpan(spans, SpanLeft(active[k]->x), SpanRight(active[k + 1]->x), g);
      }
    } else {
      for (size_t k = 0; k + 1 < n; k += 2)
        PushSpan(spans, SpanLeft(active[k]->x), SpanRight(active[k + 1]->x), g);
    }
    spanValues += static_cast<int64_t>(spans.size());
    if (spanValues > kRgnMaxSpanValues) RGN_LIMITCHECK();
    int32_t* row = NewRow(static_cast<int32_t>(spans.size()));
    if (!spans.empty()) std::memcpy(row + 1, spans.data(), spans.size() * sizeof(int32_t));
    rgn->rows[r] = row;
    size_t keep = 0;
    gWork.edgeSteps += static_cast<int64_t>(n);
    for (size_t k = 0; k < n; ++k) {
      RgnEdge* e = active[k];
      if (--e->rowsLeft > 0) {
        EdgeStep(e);
        active[keep++] = e;
      }
    }
    active.resize(keep);
  }
  return Rgn_Simplify(rgn.release());
}

// The edges of the closed polygon xy[0 .. n - 1]: the first edge runs from
// the last point to the first.
void PolygonEdges(EdgeBuilder& eb, EdgeTArr* list, int32_t n, const int32_t* xy) {
  for (int32_t i = 0; i < n; ++i) {
    int32_t p = i == 0 ? n - 1 : i - 1;
    eb.Add(list, xy[2 * p], xy[2 * p + 1], xy[2 * i], xy[2 * i + 1]);
  }
}

// Rgn_NewPolygon's rectangle shortcut: a closed 5-point path around an
// axis-parallel rectangle, traversed either way from its (min x, min y)
// corner.
bool RectangleOf(const int32_t* xy, int32_t box[4]) {
  if (xy[8] != xy[0] || xy[9] != xy[1]) return false;
  int32_t minx = xy[0], miny = xy[1], maxx = xy[0], maxy = xy[1];
  for (int k = 1; k < 4; ++k) {
    minx = std::min(minx, xy[2 * k]);
    maxx = std::max(maxx, xy[2 * k]);
    miny = std::min(miny, xy[2 * k + 1]);
    maxy = std::max(maxy, xy[2 * k + 1]);
  }
  if (xy[0] != minx || xy[1] != miny) return false;
  bool clockwise = xy[2] == maxx && xy[3] == miny && xy[4] == maxx && xy[5] == maxy &&
                   xy[6] == minx && xy[7] == maxy;
  bool counter = xy[2] == minx && xy[3] == maxy && xy[4] == maxx && xy[5] == maxy &&
                 xy[6] == maxx && xy[7] == miny;
  if (!clockwise && !counter) return false;
  if ((minx == maxx && maxx == INT32_MAX) || (miny == maxy && maxy == INT32_MAX)) return false;
  box[0] = minx;
  box[1] = miny;
  box[2] = minx == maxx ? minx + 1 : maxx;
  box[3] = miny == maxy ? miny + 1 : maxy;
  return true;
}

// Changes of vertical direction around a polygon, horizontal edges skipped.
int DirectionChanges(int32_t n, const int32_t* xy) {
  int first = 0, last = 0, changes = 0;
  for (int32_t i = 0; i < n; ++i) {
    int32_t p = i == 0 ? n - 1 : i - 1;
    const int32_t ya = xy[2 * p + 1], yb = xy[2 * i + 1];  // compared, never subtracted
    if (ya == yb) continue;
    int s = yb > ya ? 1 : -1;
    if (first == 0)
      first = s;
    else if (s != last)
      ++changes;
    last = s;
  }
  if (first != 0 && last != first) ++changes;
  return changes;
}

// Initial capacity of the edge list of a subpath of n points.
int32_t ListCapacity(int64_t n) {
  int64_t c = (n / 32) * 32 + 32;
  return c > (1 << 20) ? (1 << 20) : static_cast<int32_t>(c);
}

int32_t TruncToInt(double v) {
  if (!(v > -2147483648.0)) return INT32_MIN;  // NaN cannot arise: inputs are integers
  if (!(v < 2147483647.0)) return INT32_MAX;
  return static_cast<int32_t>(v);
}

// Edges of one cubic curve P0 .. P3 (integer points), stepped by forward
// differences in as many steps as its curvature needs.
void CurveEdges(EdgeBuilder& eb, EdgeTArr* list, const int32_t* p0, const int32_t* p1,
                const int32_t* p2, const int32_t* p3) {
  const double px[4] = {double(p0[0]), double(p1[0]), double(p2[0]), double(p3[0])};
  const double py[4] = {double(p0[1]), double(p1[1]), double(p2[1]), double(p3[1])};
  double qx[9], qy[9];
  qx[0] = px[0];
  qy[0] = py[0];
  for (int k = 1; k <= 8; ++k) {
    double t = k / 8.0;
    double ax[4], ay[4];
    std::memcpy(ax, px, sizeof ax);
    std::memcpy(ay, py, sizeof ay);
    for (int level = 3; level > 0; --level)
      for (int m = 0; m < level; ++m) {
        ax[m] = ax[m] + (ax[m + 1] - ax[m]) * t;
        ay[m] = ay[m] + (ay[m + 1] - ay[m]) * t;
      }
    qx[k] = ax[0];
    qy[k] = ay[0];
  }
  double d = 0;
  for (int k = 1; k <= 7; ++k) {
    double dx = qx[k + 1] - qx[k - 1];
    double dy = qy[k + 1] - qy[k - 1];
    if (std::fabs(dx) < 1e-6) continue;
    double dist = std::fabs((qx[k] - qx[k - 1]) * dy - (qy[k] - qy[k - 1]) * dx) /
                  std::sqrt(dx * dx + dy * dy);
    if (dist > d) d = dist;
  }
  double steps = std::ceil(4 * std::sqrt(d / 0.05));
  int32_t n = steps < 1 ? 1 : steps > kRgnMaxCurveSteps ? kRgnMaxCurveSteps : int32_t(steps);
  double ax = -px[0] + 3 * px[1] - 3 * px[2] + px[3];
  double ay = -py[0] + 3 * py[1] - 3 * py[2] + py[3];
  double bx = 3 * px[0] - 6 * px[1] + 3 * px[2];
  double by = 3 * py[0] - 6 * py[1] + 3 * py[2];
  double cx = 3 * px[1] - 3 * px[0];
  double cy = 3 * py[1] - 3 * py[0];
  double h = 1.0 / n, h2 = h * h, h3 = h2 * h;
  double fx = px[0], fy = py[0];
  double dfx = ax * h3 + bx * h2 + cx * h, dfy = ay * h3 + by * h2 + cy * h;
  double d2x = 6 * ax * h3 + 2 * bx * h2, d2y = 6 * ay * h3 + 2 * by * h2;
  double d3x = 6 * ax * h3, d3y = 6 * ay * h3;
  int32_t lx = p0[0], ly = p0[1];
  for (int32_t s = 1; s < n; ++s) {
    fx += dfx;
    fy += dfy;
    dfx += d2x;
    dfy += d2y;
    d2x += d3x;
    d2y += d3y;
    int32_t ix = TruncToInt(fx), iy = TruncToInt(fy);
    eb.Add(list, lx, ly, ix, iy);
    lx = ix;
    ly = iy;
  }
  eb.Add(list, lx, ly, p3[0], p3[1]);
}

// Scan conversion of several edge lists (each sorted by ytop); none gives
// the empty region.
Rgn* ScanLists(EdgeTArrArr* lists, const EdgeBuilder& eb, int rule, const Guard& g) {
  if (lists->super.count == 0) return Rgn_NewNull();
  std::vector<ListCursor> cursors;
  for (int32_t i = 0; i < lists->super.count; ++i) {
    EdgeTArr* l = EdgeTArrArrAt(lists, i);
    RgnEdge* b = EdgeTArrAt(l, 0);
    cursors.push_back({b, b + l->super.count});
  }
  return Scan(cursors, eb, rule, g);
}

}  // namespace

// ----- helpers shared with the other region sources ------------------------------------------

namespace rgn_imp {

void EdgeInit(RgnEdge* e, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t startRow,
              int32_t rowsLeft) {
  const bool down = y0 < y1;
  const int64_t xt = down ? x0 : x1, yt = down ? y0 : y1;
  const int64_t xb = down ? x1 : x0, yb = down ? y1 : y0;
  const int64_t den = 2 * (yb - yt);
  const int64_t n0 = 256 * (xb - xt);
  const __int128 num = static_cast<__int128>(n0) * (2 * (int64_t{startRow} - yt) + 1);
  e->next = nullptr;
  e->ytop = startRow;
  e->rowsLeft = rowsLeft;
  e->x = static_cast<int64_t>(256 * xt + FloorDiv(num, den));
  e->rem = static_cast<int64_t>(FloorMod(num, den));
  e->xStep = static_cast<int64_t>(FloorDiv(2 * static_cast<__int128>(n0), den));
  e->remStep = static_cast<int64_t>(FloorMod(2 * static_cast<__int128>(n0), den));
  e->den = den;
  e->dir = y0 > y1 ? 1 : -1;
  e->spare = 0;
}

int32_t* NewRow(int32_t n) {
  auto* row = static_cast<int32_t*>(rt_allocX(int64_t{n} + 1, sizeof(int32_t)));
  row[0] = n;
  return row;
}

int32_t* CopyRow(const int32_t* row) {
  return static_cast<int32_t*>(rt_dupeX(row, int64_t{row[0]} + 1, sizeof(int32_t)));
}

void FreeRows(Rgn* r) {
  if (r->rows) {
    for (int32_t i = 0; i < r->rowCount; ++i) rt_free(r->rows[i]);
    rt_free(r->rows);
  }
  r->rows = nullptr;
  r->rowCount = 0;
  r->firstY = 0;
}

Rgn* NewRegion(uint32_t kind) {
  Rgn* r = GenericAlloc<Rgn>(RgnBind());
  r->kind = kind;
  return r;
}

Rgn* NewComplex(int32_t firstY, int32_t rowCount) {
  Rgn* r = NewRegion(kRgnComplex);
  r->firstY = firstY;
  r->rowCount = rowCount;
  if (rowCount > 0) r->rows = static_cast<int32_t**>(rt_clallocX(rowCount, sizeof(int32_t*)));
  return r;
}

Guard CurrentGuard() { return gGuard; }

}  // namespace rgn_imp

// ----- constructors ------------------------------------------------------------------------------

void Rgn_SetGuardBox(const int32_t box[4]) {
  auto clamp = [](int32_t v) {
    return v < -kGuardLimit ? -kGuardLimit : v > kGuardLimit ? kGuardLimit : v;
  };
  int32_t x0 = clamp(box[0]), y0 = clamp(box[1]), x1 = clamp(box[2]), y1 = clamp(box[3]);
  gGuard = {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

RgnScanWork Rgn_GetScanWork() { return gWork; }

void Rgn_GetGuardBox(int32_t box[4]) {
  box[0] = gGuard.x0;
  box[1] = gGuard.y0;
  box[2] = gGuard.x1;
  box[3] = gGuard.y1;
}

Rgn* Rgn_NewNull() { return NewRegion(kRgnNull); }

Rgn* Rgn_NewInfinite() { return NewRegion(kRgnInfinite); }

Rgn* Rgn_NewRectangle(const int32_t box[4]) {
  Rgn* r = NewRegion(kRgnRect);
  r->x0 = std::min(box[0], box[2]);
  r->x1 = std::max(box[0], box[2]);
  r->y0 = std::min(box[1], box[3]);
  r->y1 = std::max(box[1], box[3]);
  return Rgn_Simplify(r);
}

Rgn* Rgn_NewPolygon(int32_t n, const int32_t* xy, int rule) {
  if (n < 3 || !xy) return Rgn_NewNull();
  int32_t box[4];
  if (n == 5 && RectangleOf(xy, box)) {
    Rgn* r = NewRegion(kRgnRect);
    r->x0 = box[0];
    r->y0 = box[1];
    r->x1 = box[2];
    r->y1 = box[3];
    return r;
  }
  const Guard g = CurrentGuard();
  EdgeBuilder eb(g);
  // A y-monotone polygon (at most two changes of vertical direction) crosses
  // every row twice: its edges go into one local list and every row gets one
  // span, whatever the rule.
  if (n == 3 || DirectionChanges(n, xy) <= 2) {
    GcoRef<EdgeTArr> list(EdgeTArrNew(8));
    PolygonEdges(eb, list.get(), n, xy);
    SortByTop(list.get());
    RgnEdge* b = EdgeTArrAt(list.get(), 0);
    return Scan({{b, b + list->super.count}}, eb, kRgnEvenOdd, g);
  }
  GcoRef<EdgeTArr> list(EdgeTArrNew(ListCapacity(n)));
  PolygonEdges(eb, list.get(), n, xy);
  SortByTop(list.get());
  RgnEdge* b = EdgeTArrAt(list.get(), 0);
  return Scan({{b, b + list->super.count}}, eb, rule, g);
}

Rgn* Rgn_NewPolygonSet(int32_t count, const int32_t* counts, const int32_t* xy, int rule) {
  if (count < 1 || !xy || !counts) return Rgn_NewNull();
  const Guard g = CurrentGuard();
  EdgeBuilder eb(g);
  GcoRef<EdgeTArrArr> lists(EdgeTArrArrNew(count));
  int64_t offset = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (counts[i] < 0) RGN_RANGECHECK();
    if (counts[i] >= 3) {
      GcoRef<EdgeTArr> list(EdgeTArrNew(ListCapacity(counts[i])));
      PolygonEdges(eb, list.get(), counts[i], xy + 2 * offset);
      if (list->super.count > 0) {
        SortByTop(list.get());
        EdgeTArrArrAdd(lists.get(), list.release());
      }
    }
    offset += counts[i];
  }
  return ScanLists(lists.get(), eb, rule, g);
}

Rgn* Rgn_NewComplexShape(int32_t n, const int32_t* xy, const uint8_t* types, int rule) {
  if (n < 2 || !xy || !types) return Rgn_NewNull();
  const Guard g = CurrentGuard();
  EdgeBuilder eb(g);
  GcoRef<EdgeTArrArr> lists(EdgeTArrArrNew(8));
  int32_t begin = 0;
  while (begin < n) {
    int32_t end = begin + 1;
    while (end < n && types[end] != 0) ++end;
    GcoRef<EdgeTArr> list(EdgeTArrNew(ListCapacity(end - begin)));
    const int32_t* first = xy + 2 * begin;
    const int32_t* last = xy + 2 * (end - 1);
    eb.Add(list.get(), last[0], last[1], first[0], first[1]);  // the closing edge
    for (int32_t i = begin + 1; i < end; ++i) {
      if (types[i] != 2) {
        eb.Add(list.get(), xy[2 * i - 2], xy[2 * i - 1], xy[2 * i], xy[2 * i + 1]);
        continue;
      }
      if (i + 2 >= end) RGN_RANGECHECK();
      CurveEdges(eb, list.get(), xy + 2 * (i - 1), xy + 2 * i, xy + 2 * (i + 1), xy + 2 * (i + 2));
      i += 2;
    }
    if (list->super.count > 0) {
      SortByTop(list.get());
      EdgeTArrArrAdd(lists.get(), list.release());
    }
    begin = end;
  }
  return ScanLists(lists.get(), eb, rule, g);
}

Rgn* Rgn_NewPath(int32_t n, const int32_t* xy, const uint8_t* types, int rule) {
  if (n < 1 || !xy || !types) return nullptr;
  int32_t moves = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (types[i] == 2) return Rgn_NewComplexShape(n, xy, types, rule);
    if (types[i] == 0) ++moves;
  }
  if (moves == 0) return nullptr;
  if (moves == 1) return Rgn_NewPolygon(n, xy, rule);
  std::vector<int32_t> counts;
  int32_t start = 0;
  for (int32_t i = 1; i < n; ++i)
    if (types[i] == 0) {
      counts.push_back(i - start);
      start = i;
    }
  counts.push_back(n - start);
  return Rgn_NewPolygonSet(static_cast<int32_t>(counts.size()), counts.data(), xy, rule);
}

Rgn* Rgn_NewMask(int32_t x, int32_t y, int32_t w, int32_t h, const uint8_t* bits,
                 int32_t rowBytes) {
  if (w < 0 || h < 0) RGN_RANGECHECK();
  if (w == 0 || h == 0) return Rgn_NewNull();
  const int64_t used = (int64_t{w} + 7) / 8;
  if (rowBytes == 0) rowBytes = static_cast<int32_t>(used);
  if (!bits || rowBytes < used) RGN_RANGECHECK();
  if (int64_t{x} + w > INT32_MAX || int64_t{y} + h > INT32_MAX) RGN_RANGECHECK();
  GcoRef<Rgn> rgn(NewComplex(y, h));
  std::vector<int32_t> spans;
  for (int32_t j = 0; j < h; ++j) {
    const uint8_t* row = bits + int64_t{j} * rowBytes;
    spans.clear();
    int32_t s = -1;
    for (int32_t i = 0; i < w; ++i) {
      if (!(i & 7) && row[i >> 3] == 0 && s < 0) {  // a clear byte outside a run
        i += 7;
        continue;
      }
      bool set = (row[i >> 3] >> (7 - (i & 7))) & 1;
      if (set && s < 0) s = i;
      if (!set && s >= 0) {
        spans.push_back(x + s);
        spans.push_back(x + i - 1);
        s = -1;
      }
    }
    if (s >= 0) {
      spans.push_back(x + s);
      spans.push_back(x + w - 1);
    }
    if (spans.empty()) continue;
    int32_t* out = NewRow(static_cast<int32_t>(spans.size()));
    std::memcpy(out + 1, spans.data(), spans.size() * sizeof(int32_t));
    rgn->rows[j] = out;
  }
  return Rgn_Simplify(rgn.release());
}

GCO_CLASS(Rgn,
          {
              .instance = {gco::slot<GenericOp::Destroy, Rgn_Destroy>(),  // frees the rows
                           gco::slot<GenericOp::Clone, Rgn_Clone>()},  // copies every present row
              .klass = {},
          })
