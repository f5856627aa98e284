// Operations on finished regions: canonical form, intersection, box and
// point tests, clipping a polyline, bitmaps.
#include <algorithm>
#include <cstring>
#include <vector>

#include "geometry/rgn_imp.h"

using namespace rgn_imp;

namespace {

// Rows hold spans whose xa values and whose xb values both increase, which
// the searches below rely on.

// Index (of the pair) of the last span with xa <= x, or -1.
int32_t LastSpanStartingAtOrBefore(const int32_t* row, int64_t x) {
  // Invariant: spans before lo start at or before x, spans from hi on start after it. For the row
  // {4, 2, 5, 9, 12} and x = 7 the search ends with lo = 1 and returns 0, the span 2..5.
  int32_t lo = 0, hi = row[0] / 2;  // spans [lo, hi)
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (row[1 + 2 * mid] <= x)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo - 1;
}

bool RowHolds(const int32_t* row, int64_t x) {
  if (!row || row[0] < 2) return false;
  // One span is enough to test: xb increases along with xa, so of the spans starting at or before
  // x the last one reaches furthest right, even if spans overlap.
  int32_t k = LastSpanStartingAtOrBefore(row, x);
  return k >= 0 && row[2 + 2 * k] >= x;
}

bool ComplexHolds(const Rgn* r, int64_t x, int64_t y) {
  int64_t i = y - r->firstY;
  if (i < 0 || i >= r->rowCount) return false;
  return RowHolds(r->rows[i], x);
}

// Appends to out the intersections of row a's spans with row b's spans, in
// the order of a's spans and, within one, of b's.
void IntersectRows(const int32_t* a, const int32_t* b, std::vector<int32_t>& out) {
  int32_t na = a[0] / 2, nb = b[0] / 2;
  // j0 skips b spans that end before the current a span. Starts in a increase, so a skipped span
  // cannot meet a later a span either and j0 never moves back.
  int32_t j0 = 0;
  for (int32_t i = 0; i < na; ++i) {
    int32_t axa = a[1 + 2 * i], axb = a[2 + 2 * i];
    while (j0 < nb && b[2 + 2 * j0] < axa) ++j0;
    // Restarts at j0 because one b span can meet several a spans. With a = 2..6 and b = 0..3, 5..9
    // the output is 2..3, 5..6.
    for (int32_t j = j0; j < nb; ++j) {
      int32_t bxa = b[1 + 2 * j], bxb = b[2 + 2 * j];
      if (bxa > axb) break;
      if (axb >= bxa && axa <= bxb) {
        out.push_back(std::max(axa, bxa));
        out.push_back(std::min(axb, bxb));
      }
    }
  }
}

int32_t* RowOf(const std::vector<int32_t>& spans) {
  // An empty result becomes a null row, the form for an absent row that Rgn_Simplify trims and
  // ComplexHolds treats as holding nothing.
  if (spans.empty()) return nullptr;
  int32_t* row = NewRow(static_cast<int32_t>(spans.size()));
  std::memcpy(row + 1, spans.data(), spans.size() * sizeof(int32_t));
  return row;
}

Rgn* MergeRectComplex(const Rgn* r, const Rgn* c) {
  if (r->x1 <= r->x0 || r->y1 <= r->y0) return Rgn_NewNull();
  // Rows common to both, top inclusive and end exclusive. The sum is taken in 64 bits since firstY
  // + rowCount may pass INT32_MAX.
  int64_t top = std::max<int64_t>(c->firstY, r->y0);
  int64_t end = std::min<int64_t>(int64_t{c->firstY} + c->rowCount, r->y1);
  if (top >= end) return Rgn_NewNull();
  GcoRef<Rgn> out(NewComplex(static_cast<int32_t>(top), static_cast<int32_t>(end - top)));
  // The rectangle covers the columns x0 .. x1 - 1.
  const int32_t rx0 = r->x0, rx1 = r->x1 - 1;
  // The rectangle's columns in row format, a value count of 2 and then the inclusive ends, so that
  // IntersectRows can take it like a stored row.
  const int32_t span[3] = {2, rx0, rx1};
  std::vector<int32_t> spans;
  bool any = false;
  for (int64_t y = top; y < end; ++y) {
    const int32_t* row = c->rows[y - c->firstY];
    if (!row || row[0] < 2) continue;
    // row[0] counts the values, so row[row[0]] is the last xb, which is also the largest because
    // the xb values increase.
    int32_t firstXa = row[1], lastXb = row[row[0]];
    if (rx1 < firstXa || rx0 > lastXb) continue;
    int32_t* result;
    // The rectangle covers the whole row, so its spans carry over unchanged. They are copied since
    // the new region needs a row of its own.
    if (rx0 <= firstXa && rx1 >= lastXb) {
      result = CopyRow(row);
    } else {
      spans.clear();
      IntersectRows(row, span, spans);
      result = RowOf(spans);
    }
    out->rows[y - top] = result;
    any = any || result;
  }
  // A region whose rows are all absent is not returned; the null kind stands for it.
  if (!any) return Rgn_NewNull();
  return out.release();
}

Rgn* MergeComplex(const Rgn* a, const Rgn* b) {
  int64_t top = std::max(a->firstY, b->firstY);
  int64_t end = std::min(int64_t{a->firstY} + a->rowCount, int64_t{b->firstY} + b->rowCount);
  if (top >= end) return Rgn_NewNull();
  GcoRef<Rgn> out(NewComplex(static_cast<int32_t>(top), static_cast<int32_t>(end - top)));
  std::vector<int32_t> spans;
  bool any = false;
  for (int64_t y = top; y < end; ++y) {
    const int32_t* ra = a->rows[y - a->firstY];
    const int32_t* rb = b->rows[y - b->firstY];
    // A row absent on either side leaves the output row absent, as NewComplex set it up.
    if (!ra || !rb) continue;
    spans.clear();
    IntersectRows(ra, rb, spans);
    out->rows[y - top] = RowOf(spans);
    any = any || out->rows[y - top];
  }
  if (!any) return Rgn_NewNull();
  return out.release();
}

// ----- clipping polylines ------------------------------------------------------------------

struct ClipOut {
  // Points are stored flat and read in pairs, start then end, by Rgn_ClipPath. Whoever adds to
  // them must leave an even number behind for each segment.
  GcoRef<GxIPtArr> pts{GxIPtArrNew(64)};
  void Piece(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    // Both points are checked for at once, so the limit cannot cut a pair in half.
    if (pts->super.count + 2 > kRgnMaxOutputPoints) RGN_LIMITCHECK();
    GxIPtArrAdd(pts.get(), static_cast<int32_t>(x0), static_cast<int32_t>(y0));
    GxIPtArrAdd(pts.get(), static_cast<int32_t>(x1), static_cast<int32_t>(y1));
  }
  void Point(int64_t x, int64_t y) {
    if (pts->super.count + 1 > kRgnMaxOutputPoints) RGN_LIMITCHECK();
    GxIPtArrAdd(pts.get(), static_cast<int32_t>(x), static_cast<int32_t>(y));
  }
};

// A fraction num / den with den > 0.
struct Frac {
  __int128 num, den;
};
// Cross-multiplying keeps the direction of the comparison only because both denominators are
// positive.
bool Less(const Frac& a, const Frac& b) { return a.num * b.den < b.num * a.den; }

// Liang-Barsky with exact fractions, for extents where 16.16 parameters
// lose whole pixels; end points rounded down like the 16.16 shifts.
void ClipToRectExact(const Rgn* r, int64_t px, int64_t py, int64_t qx, int64_t qy, ClipOut& out) {
  const int64_t dx = qx - px, dy = qy - py;
  Frac t0{0, 1}, t1{1, 1};
  // Each pair {p, q} states the condition p * t >= q for one side of the closed box. A positive p
  // bounds t from below and raises t0, a negative p bounds it from above and lowers t1, and with p
  // = 0 the condition holds for the whole line or for none of it.
  const int64_t tests[4][2] = {
      {dx, r->x0 - px}, {-dx, px - r->x1}, {dy, r->y0 - py}, {-dy, py - r->y1}};
  for (const auto& t : tests) {
    int64_t p = t[0], q = t[1];
    if (p == 0) {
      if (q > 0) return;
      continue;
    }
    // For negative p both parts change sign to keep den positive, as Less and FloorDiv need: p =
    // -10, q = -4 becomes 4/10.
    Frac ratio = p > 0 ? Frac{q, p} : Frac{-__int128{q}, -__int128{p}};
    if (p > 0) {
      if (Less(t1, ratio)) return;
      if (Less(t0, ratio)) t0 = ratio;
    } else {
      if (Less(ratio, t0)) return;
      if (Less(ratio, t1)) t1 = ratio;
    }
  }
  auto at = [](int64_t base, int64_t d, const Frac& t) {
    return base + static_cast<int64_t>(FloorDiv(d * t.num, t.den));
  };
  int64_t sx = px, sy = py, ex = qx, ey = qy;
  if (t0.num > 0) {
    sx = at(px, dx, t0);
    sy = at(py, dy, t0);
  }
  if (t1.num < t1.den) {
    ex = at(px, dx, t1);
    ey = at(py, dy, t1);
  }
  // A segment that shrinks to a single point after rounding, such as one touching a corner, adds
  // nothing.
  if (sx != ex || sy != ey) out.Piece(sx, sy, ex, ey);
}

// Liang-Barsky against the closed box, parameters in 16.16 (every product
// and shift in 64 bits) while extents and box distances stay within 32767
// units; beyond that with exact fractions.
void ClipToRect(const Rgn* r, int64_t px, int64_t py, int64_t qx, int64_t qy, ClipOut& out) {
  const int64_t dx = qx - px, dy = qy - py;
  if (dx == 0 && dy == 0) {
    // A segment of no length counts only strictly inside the box, not on its border, and is kept
    // as a pair of equal points.
    if (r->x0 < px && px < r->x1 && r->y0 < py && py < r->y1) out.Piece(px, py, px, py);
    return;
  }
  auto small = [](int64_t v) { return v >= -32767 && v <= 32767; };
  // Within these limits one parameter unit, 1/65536, moves a point by less than a pixel, since
  // 32767 / 65536 is below 1.
  if (!small(dx) || !small(dy) || !small(r->x0 - px) || !small(px - r->x1) || !small(r->y0 - py) ||
      !small(py - r->y1)) {
    ClipToRectExact(r, px, py, qx, qy, out);
    return;
  }
  int64_t t0 = 0, t1 = 65536;
  const int64_t tests[4][2] = {{dx, (r->x0 - px) * 65536},
                               {-dx, (px - r->x1) * 65536},
                               {dy, (r->y0 - py) * 65536},
                               {-dy, (py - r->y1) * 65536}};
  for (const auto& t : tests) {
    int64_t p = t[0], q = t[1];
    if (p == 0) {
      if (q > 0) return;
      continue;
    }
    // The parameter in 16.16. For x from 0 to 40 and a box of 10..30, the left side gives 10 *
    // 65536 / 40 = 16384 and the right side 49152; scaled back by dx and shifted, they yield x =
    // 10 and x = 30.
    int64_t ratio = q / p;
    if (p > 0) {
      if (ratio > t1) return;
      t0 = std::max(t0, ratio);
    } else {
      if (ratio < t0) return;
      t1 = std::min(t1, ratio);
    }
  }
  int64_t sx = px, sy = py, ex = qx, ey = qy;
  if (t0 > 0) {
    // The shift rounds down for negative products too: dx = -3 with t0 = 32768 gives -98304 >> 16
    // = -2.
    sx = px + ((dx * t0) >> 16);
    sy = py + ((dy * t0) >> 16);
  }
  if (t1 < 65536) {
    ex = px + ((dx * t1) >> 16);
    ey = py + ((dy * t1) >> 16);
  }
  if (sx != ex || sy != ey) out.Piece(sx, sy, ex, ey);
}

// Held in 64 bits so that one past an inclusive end can be formed even at INT32_MAX. When empty is
// set, x0 and x1 keep their starting extremes and must not be used.
struct Box64 {
  int64_t x0, y0, x1, y1;  // inclusive
  bool empty;
};

Box64 ComplexBounds(const Rgn* r) {
  // The y range spans the full row table, absent rows included, so it is tight only once
  // Rgn_Simplify has trimmed the ends.
  Box64 b{INT64_MAX, int64_t{r->firstY}, INT64_MIN, int64_t{r->firstY} + r->rowCount - 1, true};
  for (int32_t i = 0; i < r->rowCount; ++i) {
    const int32_t* row = r->rows[i];
    if (!row || row[0] < 2) continue;
    b.x0 = std::min<int64_t>(b.x0, row[1]);
    b.x1 = std::max<int64_t>(b.x1, row[row[0]]);
    b.empty = false;
  }
  return b;
}

// Walks the segment pixel by pixel (steps + 1 pixels, an error sum per
// axis) and records where it enters and leaves the region. Only the steps
// whose pixel can lie inside the region's bounds are visited: the pixel of
// step k is known in closed form, so the walk starts there directly.
class PixelWalk {
 public:
  PixelWalk(int64_t px, int64_t py, int64_t qx, int64_t qy)
      : px_(px),
        py_(py),
        adx_(qx > px ? qx - px : px - qx),
        ady_(qy > py ? qy - py : py - qy),
        sx_(qx > px   ? 1
            : qx < px ? -1
                      : 0),
        sy_(qy > py   ? 1
            : qy < py ? -1
                      : 0),
        steps_(std::max(adx_, ady_)) {}
  int64_t Steps() const { return steps_; }
  int64_t X(int64_t k) const { return px_ + sx_ * Moves(k, adx_); }
  int64_t Y(int64_t k) const { return py_ + sy_ * Moves(k, ady_); }
  // The steps [lo, hi] whose pixel lies within b; false when there are none.
  bool Within(const Box64& b, int64_t& lo, int64_t& hi) const {
    int64_t xl, xh, yl, yh;
    if (!AxisRange(px_, sx_, adx_, b.x0, b.x1, xl, xh)) return false;
    if (!AxisRange(py_, sy_, ady_, b.y0, b.y1, yl, yh)) return false;
    lo = std::max(xl, yl);
    hi = std::min(xh, yh);
    return lo <= hi;
  }

 private:
  // After k steps an axis with extent a has moved ceil(k * a / steps) - 1
  // times (0 for k = 0 or a = 0): the sum grows by a per step and moves when
  // it exceeds steps.
  int64_t Moves(int64_t k, int64_t a) const {
    // The a == 0 test also guards the division, as steps_ is 0 only when both extents are 0. With
    // steps = 4 and a = 2, k = 0..4 gives 0, 0, 0, 1, 1. At k = steps an axis has moved a - 1
    // times, so the walk stops one short of the end point.
    if (k == 0 || a == 0) return 0;
    return static_cast<int64_t>((static_cast<__int128>(k) * a - 1) / steps_);
  }
  // Smallest k in [0, steps] with pred(k), pred monotone; steps + 1 if none.
  template <class P>
  int64_t First(P pred) const {
    // hi starts at steps + 1, the answer for no match, and pred is never called with that value.
    int64_t lo = 0, hi = steps_ + 1;
    while (lo < hi) {
      int64_t mid = lo + (hi - lo) / 2;
      if (pred(mid))
        hi = mid;
      else
        lo = mid + 1;
    }
    return lo;
  }
  bool AxisRange(int64_t start, int64_t s, int64_t a, int64_t lo, int64_t hi, int64_t& kl,
                 int64_t& kh) const {
    // An axis moves in one direction or stands still, so the steps inside lo..hi form one run. kl
    // is the first step to reach the near bound and kh the one before passing the far bound; if it
    // never passes, First returns steps + 1 and kh becomes steps. A fixed axis gives the full
    // range or an empty one.
    auto at = [&](int64_t k) { return start + s * Moves(k, a); };
    if (s >= 0) {
      kl = First([&](int64_t k) { return at(k) >= lo; });
      kh = First([&](int64_t k) { return at(k) > hi; }) - 1;
    } else {
      kl = First([&](int64_t k) { return at(k) <= hi; });
      kh = First([&](int64_t k) { return at(k) < lo; }) - 1;
    }
    return kl <= kh;
  }

  int64_t px_, py_, adx_, ady_, sx_, sy_, steps_;
};

void ClipToComplex(const Rgn* r, const Box64& bounds, int64_t px, int64_t py, int64_t qx,
                   int64_t qy, ClipOut& out, int64_t& budget) {
  PixelWalk w(px, py, qx, qy);
  int64_t lo, hi;
  if (bounds.empty || !w.Within(bounds, lo, hi)) return;
  // One step past the bounds is visited as well, so that leaving the region at their edge is seen
  // and recorded.
  int64_t last = std::min(hi + 1, w.Steps());
  // The budget is shared by the segments of one path and limits the total pixels tested, however
  // many segments there are.
  budget -= last - lo + 1;
  if (budget < 0) RGN_LIMITCHECK();
  // Starting as outside is right: either lo is 0, the start of the segment, or the step before lo
  // lies outside the bounds.
  bool inside = false;
  for (int64_t k = lo; k <= last; ++k) {
    int64_t x = w.X(k), y = w.Y(k);
    bool in = ComplexHolds(r, x, y);
    if (in != inside) {
      // On entry this is the first pixel inside, on leaving the first pixel outside.
      out.Point(x, y);
      inside = in;
    }
  }
  // Still inside means the walk ran to its last step, as step hi + 1 would lie outside the bounds.
  // The true end point closes the pair and keeps the point count even.
  if (inside) out.Point(qx, qy);
}

}  // namespace

// ----- canonical form and kinds ---------------------------------------------------------------

Rgn* Rgn_Simplify(Rgn* r) {
  if (!r) return r;
  if (r->kind == kRgnRect) {
    if (r->x0 == r->x1 && r->y0 == r->y1) r->kind = kRgnNull;
    return r;
  }
  if (r->kind != kRgnComplex) return r;
  // Absent rows are trimmed at both ends, so rows {null, null, A, B, null} from firstY 10 become
  // {A, B} from 12. Absent rows in between stay.
  int32_t top = 0;
  while (top < r->rowCount && !r->rows[top]) ++top;
  if (top >= r->rowCount) {
    Rgn_MakeNull(r);
    return r;
  }
  // This search needs no lower limit, because the row found at top stops it.
  int32_t bottom = r->rowCount - 1;
  while (!r->rows[bottom]) --bottom;
  if (top > 0) {
    std::memmove(r->rows, r->rows + top, sizeof(int32_t*) * static_cast<size_t>(bottom - top + 1));
    // The vacated slots still hold pointers that now also sit at lower indexes; clearing them
    // leaves each row referenced once.
    for (int32_t i = bottom - top + 1; i <= bottom; ++i) r->rows[i] = nullptr;
  }
  r->firstY += top;
  r->rowCount = bottom - top + 1;
  const int32_t* first = r->rows[0];
  // A rectangle stores the exclusive end xb + 1, which does not exist in int32 for INT32_MAX, so
  // such a region stays complex.
  if (first[0] != 2 || first[2] == INT32_MAX) return r;
  for (int32_t i = 1; i < r->rowCount; ++i) {
    const int32_t* row = r->rows[i];
    if (!row || row[0] != 2 || row[1] != first[1] || row[2] != first[2]) return r;
  }
  // first points into a row that FreeRows releases, so its values are copied out beforehand.
  int32_t xa = first[1], xb = first[2], y0 = r->firstY, n = r->rowCount;
  FreeRows(r);
  r->kind = kRgnRect;
  r->x0 = xa;
  r->x1 = xb + 1;
  r->y0 = y0;
  r->y1 = y0 + n;
  return Rgn_Simplify(r);
}

int Rgn_Type(Rgn* r) { return static_cast<int>(r->kind); }

int Rgn_GetBox(Rgn* r, int32_t box[4]) {
  // Returns -1 for an infinite region, 0 for an empty one and 1 with box filled as x0, y0, x1, y1,
  // ends exclusive. In the first two cases box is left as it was.
  switch (r->kind) {
    case kRgnInfinite:
      return -1;
    case kRgnNull:
      return 0;
    case kRgnRect:
      if (r->x0 >= r->x1 || r->y0 >= r->y1) return 0;
      box[0] = r->x0;
      box[1] = r->y0;
      box[2] = r->x1;
      box[3] = r->y1;
      return 1;
    default:
      break;
  }
  const Box64 b = ComplexBounds(r);
  if (b.empty) return 0;
  box[0] = ClampI32(b.x0);
  box[1] = ClampI32(b.y0);
  // Adding 1 turns the inclusive end into an exclusive one; the clamp holds it at INT32_MAX when a
  // span already reaches that far.
  box[2] = ClampI32(b.x1 + 1);
  box[3] = ClampI32(b.y1 + 1);
  return 1;
}

void Rgn_MakeInfinite(Rgn* r) {
  FreeRows(r);
  r->kind = kRgnInfinite;
}

void Rgn_MakeNull(Rgn* r) {
  FreeRows(r);
  r->kind = kRgnNull;
}

// ----- intersection ----------------------------------------------------------------------------

Rgn* Rgn_Merge(Rgn* a, Rgn* b) {
  // Consumes the caller's use of a, which is altered and returned or else discarded, while b is
  // only read. Callers must go on with the returned region and not with a.
  if (a->kind == kRgnNull) return Rgn_Simplify(a);
  if (b->kind == kRgnNull) {
    GCO_Discard(a);
    return GenericClone(b);
  }
  if (b->kind == kRgnInfinite) return Rgn_Simplify(a);
  if (a->kind == kRgnInfinite) {
    GCO_Discard(a);
    // b stays with its owner, so the copy is simplified and not b itself, since Rgn_Simplify works
    // in place.
    return Rgn_Simplify(GenericClone(b));
  }
  Rgn* result;
  if (a->kind == kRgnRect && b->kind == kRgnRect) {
    int32_t x0 = std::max(a->x0, b->x0), y0 = std::max(a->y0, b->y0);
    int32_t x1 = std::min(a->x1, b->x1), y1 = std::min(a->y1, b->y1);
    if (x0 >= x1 || y0 >= y1) {
      a->kind = kRgnNull;
    } else {
      a->x0 = x0;
      a->y0 = y0;
      a->x1 = x1;
      a->y1 = y1;
    }
    result = a;
  } else {
    // Takes over a's use, so a is dropped when the block ends, after the merge has read it. The
    // merge functions build new regions and leave both inputs unchanged.
    GcoRef<Rgn> consumed(a);
    if (a->kind == kRgnRect)
      result = MergeRectComplex(a, b);
    else if (b->kind == kRgnRect)
      result = MergeRectComplex(b, a);
    else
      result = MergeComplex(a, b);
  }
  return Rgn_Simplify(result);
}

// ----- tests -------------------------------------------------------------------------------------

int Rgn_RectangleCheck(Rgn* r, const int32_t box[4]) {
  // Gives 1 when the box lies inside the region, -1 when it lies outside and 0 when it is split.
  // Comparisons include the borders, so a box that just touches a rectangle from outside gives 0,
  // not -1.
  const int64_t bx0 = box[0], by0 = box[1], bx1 = box[2], by1 = box[3];
  switch (r->kind) {
    case kRgnNull:
      return -1;
    case kRgnInfinite:
      return 1;
    case kRgnRect:
      if (bx1 < r->x0 || bx0 > r->x1 || by1 < r->y0 || by0 > r->y1) return -1;
      if (r->x0 <= bx0 && bx1 <= r->x1 && r->y0 <= by0 && by1 <= r->y1) return 1;
      return 0;
    default:
      break;
  }
  const int64_t first = r->firstY, end = int64_t{r->firstY} + r->rowCount;
  if (by1 < first || by0 > end) return -1;
  int64_t start = std::max(by0, first);
  int64_t count = std::min(by1, end) - start;
  // A flat box, or one that touches the region's lower end, still gets one row to test. With rows
  // 10..19 and by0 = by1 = 20, start moves to 19 and count becomes 1.
  if (start > end - 1) start = end - 1;
  if (count < 1) count = 1;
  if (start + count > end) count = end - start;
  // Box parts above or below the stored rows already count as outside, so a single containing row
  // then settles the result as 0.
  bool outsidePart = by0 < first || by1 > end;
  bool insidePart = false;
  for (int64_t y = start; y < start + count; ++y) {
    const int32_t* row = r->rows[y - first];
    bool overlaps = false, contains = false;
    if (row) {
      for (int32_t k = 0; k < row[0] / 2; ++k) {
        int64_t xa = row[1 + 2 * k], xb = row[2 + 2 * k];
        if (bx1 >= xa && bx0 <= xb) overlaps = true;
        // One span has to cover the full width of the box; two adjoining spans that cover it
        // together make the row partial.
        if (xa <= bx0 && bx1 <= xb) contains = true;
      }
    }
    if (!overlaps) {
      outsidePart = true;
      if (insidePart) return 0;
    } else if (contains) {
      insidePart = true;
      if (outsidePart) return 0;
    } else {
      return 0;
    }
  }
  // Mixed rows have returned 0 by now, so the rows tested all agree and one flag decides.
  return outsidePart ? -1 : 1;
}

int Rgn_IsPointInside(Rgn* r, const int32_t pt[2]) {
  switch (r->kind) {
    case kRgnInfinite:
      return 1;
    case kRgnNull:
      return 0;
    case kRgnRect:
      // The rectangle's pixels: x0 .. x1 - 1 of rows y0 .. y1 - 1.
      return r->x0 <= pt[0] && pt[0] < r->x1 && r->y0 <= pt[1] && pt[1] < r->y1 ? 1 : 0;
    default:
      return ComplexHolds(r, pt[0], pt[1]) ? 1 : 0;
  }
}

// ----- clipping a polyline
// ------------------------------------------------------------------------

int32_t Rgn_ClipPath(Rgn* r, int32_t n, const int32_t* xy, const uint8_t* types, int32_t** outXY,
                     uint8_t** outTypes) {
  if (r->kind == kRgnNull) return 0;
  if (n < 1 || !xy || !types) {
    *outXY = nullptr;
    *outTypes = nullptr;
    return 0;
  }
  if (r->kind == kRgnInfinite) {
    *outXY = static_cast<int32_t*>(rt_dupeX(xy, n, 2 * sizeof(int32_t)));
    *outTypes = static_cast<uint8_t*>(rt_dupe(types, n));
    return n;
  }
  ClipOut out;
  Box64 bounds{};
  if (r->kind == kRgnComplex) bounds = ComplexBounds(r);
  int64_t budget = kRgnMaxEdgeRows;
  for (int32_t i = 0; i + 1 < n; ++i) {
    // Type 0 starts a new subpath, so no segment leads to that point.
    if (types[i + 1] == 0) continue;
    int64_t px = xy[2 * i], py = xy[2 * i + 1], qx = xy[2 * i + 2], qy = xy[2 * i + 3];
    if (r->kind == kRgnRect)
      ClipToRect(r, px, py, qx, qy, out);
    else
      ClipToComplex(r, bounds, px, py, qx, qy, out, budget);
  }
  int32_t m = out.pts->super.count;
  if (m == 0) {
    *outXY = nullptr;
    *outTypes = nullptr;
    return 0;
  }
  // Pairs become a moveto and a lineto; where a pair starts on the point the
  // previous one ended, the two join into one polyline.
  std::vector<int32_t> pts;
  std::vector<uint8_t> kinds;
  // A pair adds at most two points, so m points and 2 * m coordinates are the upper limit.
  pts.reserve(2 * size_t(m));
  kinds.reserve(size_t(m));
  for (int32_t k = 0; k + 1 < m; k += 2) {
    const int32_t* a = GxIPtArrAt(out.pts.get(), k);
    const int32_t* b = GxIPtArrAt(out.pts.get(), k + 1);
    // The pairs (0,0)-(5,0) and (5,0)-(5,5) join into three points of types 0, 1, 1. Comparing
    // with the last point written is enough, as pairs keep the order of the path.
    bool join = m > 3 && !kinds.empty() && pts[pts.size() - 2] == a[0] && pts.back() == a[1];
    if (!join) {
      pts.push_back(a[0]);
      pts.push_back(a[1]);
      kinds.push_back(0);
    }
    pts.push_back(b[0]);
    pts.push_back(b[1]);
    kinds.push_back(1);
  }
  int32_t count = static_cast<int32_t>(kinds.size());
  *outXY = static_cast<int32_t*>(rt_dupeX(pts.data(), count, 2 * sizeof(int32_t)));
  *outTypes = static_cast<uint8_t*>(rt_dupe(kinds.data(), count));
  return count;
}

// ----- bitmaps
// ------------------------------------------------------------------------------------

namespace {

void SetBits(uint8_t* row, int64_t from, int64_t to) {  // bits from .. to, inclusive
  // The leftmost pixel is the high bit of its byte: bit 10 sets 0x20 in row[1].
  for (int64_t i = from; i <= to; ++i) row[i >> 3] |= static_cast<uint8_t>(0x80 >> (i & 7));
}

}  // namespace

uint8_t* Rgn_ReturnMask(Rgn* r, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t* bits,
                        int32_t rowBytes) {
  if (w <= 0 || h <= 0) return bits;
  // Whole bytes needed for w pixels, so a width of 10 takes 2.
  const int64_t used = (int64_t{w} + 7) / 8;
  if (!bits) {
    bits = static_cast<uint8_t*>(rt_clallocX(h, used));
    // A buffer allocated here is packed, and the rowBytes passed in is ignored.
    rowBytes = static_cast<int32_t>(used);
  }
  // With a shorter stride, clearing one row would wipe part of the row before it or run past the
  // buffer.
  if (rowBytes < used) RGN_RANGECHECK();
  for (int32_t j = 0; j < h; ++j) {
    uint8_t* row = bits + int64_t{j} * rowBytes;
    // Bytes between used and rowBytes are left untouched. For an infinite region the spare bits in
    // the last used byte are set too.
    std::memset(row, r->kind == kRgnInfinite ? 0xFF : 0, static_cast<size_t>(used));
    const int64_t dy = int64_t{y} + j;
    if (r->kind == kRgnRect) {
      if (r->y0 <= dy && dy < r->y1) {
        // Columns are cut to the window, then made relative to x. A rectangle with x0 = 12, x1 =
        // 15 in a window at x = 10, 8 wide, sets bits 2..4.
        int64_t from = std::max<int64_t>(r->x0, x),
                to = std::min<int64_t>(r->x1, int64_t{x} + w) - 1;
        if (from <= to) SetBits(row, from - x, to - x);
      }
    } else if (r->kind == kRgnComplex) {
      int64_t i = dy - r->firstY;
      if (i < 0 || i >= r->rowCount || !r->rows[i]) continue;
      const int32_t* spans = r->rows[i];
      for (int32_t k = 0; k < spans[0] / 2; ++k) {
        int64_t from = std::max<int64_t>(spans[1 + 2 * k], x);
        int64_t to = std::min<int64_t>(spans[2 + 2 * k], int64_t{x} + w - 1);
        if (from <= to) SetBits(row, from - x, to - x);
      }
    }
  }
  return bits;
}

void Rgn_Dump(Rgn*) {}
void Rgn_DumpImg(Rgn*, const char*) {}
Rgn* Rgn_Load(const char*) { return nullptr; }
