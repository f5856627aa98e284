// The converting device procedure of the rendering pass: pages and their
// selection, the capability answer, clips, strokes, fills and raster
// images, each turned into calls of the output library.
#include <cmath>
#include <cstring>

#include "frame/frame.h"
#include "interp/pserror.h"
#include "paint/dvrec.h"
#include "runtime/rt_format.h"
#include "runtime/rt_string.h"

namespace {

// Shared by Open, Page and Close, and by the lazy start in psdvqxmf. While selected is 0, the
// drawing procedures here return without calling the library, which is how unselected pages are
// skipped.
struct PageState {
  int32_t current;   // 1-based
  int32_t selected;  // a picture is open
  int32_t closed;    // a page was output since the last one began
};

// State of one image between ImageBegin and ImageEnd. Rows gather in buffer and go out as
// horizontal bands, so a large image is never held whole.
struct RasterBand {
  int32_t active;
  int32_t ignored;   // an image the device does not draw (rows dropped)
  int32_t kind;
  int32_t width;
  int32_t height;
  // Corners 0 and 1 are the two ends of the first row's edge, 2 and 3 the matching ends of the
  // last row's edge; FlushRasterBand interpolates from 0 to 2 and from 1 to 3.
  float x[4];
  float y[4];
  int64_t stride;
  int64_t rowBytes;
  int32_t gray;      // 8-bit gray samples, widened to RGB
  int32_t rowsPerBand;
  int32_t buffered;
  // Image row held in the first slot of buffer; firstRow + buffered is the next row to arrive.
  int32_t firstRow;
  uint8_t* buffer;
};

// A pattern mask outlives its image: after MaskEnd, on stays set and Polygon fills with the
// pattern until the mask is released. With on set but drawing clear during an image, the rows are
// dropped.
struct MaskState {
  int32_t on;
  int32_t kind;
  int32_t drawing;   // a kind-0 mask being collected
  int32_t width;
  int32_t height;
  int32_t rows;
  int64_t stride;
  float x[4];
  float y[4];
  uint8_t* buffer;   // kept while the pattern is in use
};

PageState gPage;
RasterBand gBand;
MaskState gMask;

// Null outside a run. Callers use the result unchecked, relying on psdvqxmf to return early when
// there is no setup block.
FilterSetup* Setup() { return Driver().setup; }

intptr_t P(const void* p) { return reinterpret_cast<intptr_t>(p); }

// True for each page when the host gave no list. Otherwise the list is searched in full and need
// not be sorted: with pages {5, 2}, page 2 is wanted and page 3 is not.
bool Wanted(int32_t page) {
  const FilterOptions& o = Setup()->options;
  if (o.pageCount == 0 || !o.pages) return true;
  for (uint32_t i = 0; i < o.pageCount; ++i)
    if (o.pages[i] == page) return true;
  return false;
}

// Clearing the whole record also resets on, so the next Polygon sends its own fill colour again.
void ReleaseMask() {
  if (gMask.buffer) rt_free(gMask.buffer);
  gMask = MaskState{};
}

void MaskOff() { ReleaseMask(); }

void ReleaseBand() {
  if (gBand.buffer) rt_free(gBand.buffer);
  gBand = RasterBand{};
}

// Rounds a row up to a multiple of four bytes: 5 becomes 8, and 8 stays 8.
int64_t Stride(int64_t bytes) { return (bytes + 3) / 4 * 4; }

// Fractions are cut toward zero, values beyond 16 bits saturate, and a NaN becomes 0.
QxmfPoint Pt(float x, float y) { return {Sat16f(x), Sat16f(y)}; }

// ----- images --------------------------------------------------------------------------------

// The largest image side the library takes (its sizes are 16-bit).
constexpr int32_t kMaxImageSide = 65535;

// Starts a pattern mask. on is set before the size test, so that the rows and the end of a refused
// mask still take the mask path and are ignored there instead of being treated as an ordinary
// image. The area must stay below 262,144 pixels: 512 x 511 is accepted, 512 x 512 is not. The
// product is taken in 64 bits so that it cannot overflow.
int32_t MaskBegin(const DevImageRecord* r) {
  gMask.on = 1;
  gMask.kind = r->kind;
  if (r->kind != kDvImageMask || r->width < 1 || r->height < 1 ||
      static_cast<int64_t>(r->width) * r->height >= 0x40000)
    return 0;
  gMask.drawing = 1;
  gMask.width = r->width;
  gMask.height = r->height;
  // One bit per pixel: a width of 10 needs 2 bytes, padded to a stride of 4.
  gMask.stride = Stride((static_cast<int64_t>(r->width) + 7) / 8);
  for (int i = 0; i < 4; ++i) {
    gMask.x[i] = static_cast<float>(r->corners[2 * i]);
    gMask.y[i] = static_cast<float>(r->corners[2 * i + 1]);
  }
  gMask.buffer = static_cast<uint8_t*>(rt_clalloc(gMask.stride * r->height));
  // The colour must be sent now, because Polygon leaves the fill colour alone while a mask is on.
  QxmfColor c = MakeQxmfColor(r->color.c);
  Qx(Setup(), QXMF_FillColor, P(&c));
  Qx(Setup(), QXMF_Transparency, 1);
  return 0;
}

void MaskRow(const DevImageRowRecord* r) {
  if (!gMask.drawing || !r->row || gMask.rows >= gMask.height) return;
  const int64_t n = (static_cast<int64_t>(gMask.width) + 7) / 8;
  std::memcpy(gMask.buffer + gMask.rows * gMask.stride, r->row, static_cast<size_t>(n));
  ++gMask.rows;
}

// Turns the collected rows into pattern 10 and selects it for the fills that follow. A mask that
// was refused is simply released, so later fills are solid.
void MaskEnd() {
  if (!gMask.drawing) {
    MaskOff();
    return;
  }
  FilterSetup* s = Setup();
  Qx(s, QXMF_PatternTable, 10, gMask.width, gMask.height, 0x8000, P(gMask.buffer));
  // The pattern cell takes the lengths of the image's sides: corners (0, 0) and (30, 40) give a
  // side of 50.
  const double h = std::hypot(gMask.x[2] - gMask.x[0], gMask.y[2] - gMask.y[0]);
  const double w = std::hypot(gMask.x[1] - gMask.x[0], gMask.y[1] - gMask.y[0]);
  QxmfPoint hv{0, Sat16f(h)}, wv{Sat16f(w), 0};
  Qx(s, QXMF_PatternSize, P(&hv), P(&wv));
  Qx(s, QXMF_InteriorStyle, 2);
  Qx(s, QXMF_PatternIndex, 10);
  // The pattern stays in force (and its bits with it) until the next
  // colour or image.
  gMask.drawing = 0;
}

// Leftovers of an earlier mask or image are dropped first. Outside a picture neither state is set
// up afterwards, so the rows and the end that follow do nothing.
int32_t ImageBegin(const DevImageRecord* r) {
  FilterSetup* s = Setup();
  MaskOff();
  ReleaseBand();
  if (!gPage.selected || !r) return 0;
  if (r->pattern_mask) return MaskBegin(r);
  gBand.active = 1;
  // Colour rows are 8-bit RGB (or gray, widened here); other sample
  // layouts are not drawn rather than misread.
  const bool rgb = r->kind > 0 && (r->bits == 8 || r->bits == 0) &&
                   (r->n_components == 3 || r->n_components == 0);
  // Gray needs exactly 8 bits and one component; a zero in either field counts as RGB. Images of
  // kind 0 or below skip the layout test and are read as one bit per pixel.
  const bool gray = r->kind > 0 && r->bits == 8 && r->n_components == 1;
  if (r->width < 1 || r->height < 1 || r->width > kMaxImageSide || r->height > kMaxImageSide ||
      (r->kind > 0 && !rgb && !gray)) {
    // No BeginImage is sent for an ignored image, and ImageEnd checks this flag so that no
    // unmatched EndImage follows.
    gBand.ignored = 1;
    return 0;
  }
  gBand.gray = gray;
  gBand.kind = r->kind;
  gBand.width = r->width;
  gBand.height = r->height;
  for (int i = 0; i < 4; ++i) {
    gBand.x[i] = static_cast<float>(r->corners[2 * i]);
    gBand.y[i] = static_cast<float>(r->corners[2 * i + 1]);
  }
  // Start of the first row, end of the last row, end of the first row. FlushRasterBand gives each
  // band's corners in the same order.
  QxmfPoint pts[3] = {Pt(gBand.x[0], gBand.y[0]), Pt(gBand.x[3], gBand.y[3]),
                      Pt(gBand.x[1], gBand.y[1])};
  const uint16_t size[2] = {static_cast<uint16_t>(r->width), static_cast<uint16_t>(r->height)};
  if (r->kind > 0) {
    // Gray rows need three bytes per pixel too, since ImageRow widens them before they are sent.
    gBand.rowBytes = 3 * static_cast<int64_t>(r->width);
    Qx(s, QXMF_BeginImage, P(pts), P(size), 0xFFE8, 1, 1, 3, 0);
  } else {
    gBand.rowBytes = (static_cast<int64_t>(r->width) + 7) / 8;
    if (r->kind == 0) {
      // Kind 0 paints through the bits in one colour, and ImageRow inverts its rows to suit. The
      // remaining one-bit images use a full-ink and a no-ink colour instead.
      QxmfColor c = MakeQxmfColor(r->color.c);
      Qx(s, QXMF_FillColor, P(&c));
      Qx(s, QXMF_BeginImage, P(pts), P(size), 0x8000, 1, 1, 3, 1);
    } else {
      const uint16_t black[4] = {255, 255, 255, 255}, white[4] = {0, 0, 0, 0};
      QxmfColor c = MakeQxmfColor(black), a = MakeQxmfColor(white);
      Qx(s, QXMF_FillColor, P(&c));
      Qx(s, QXMF_AuxiliaryColor, P(&a));
      Qx(s, QXMF_BeginImage, P(pts), P(size), 0x8000, 1, 1, 3, 0);
    }
  }
  gBand.stride = Stride(gBand.rowBytes);
  // A band holds about 16 KB, but at least one row and no more than the image. RGB at width 100
  // has a stride of 300, so 54 rows fit and 120 rows go out as 54, 54 and 12. At width 6000 a
  // single row exceeds the limit and the quotient 0 is raised to 1.
  int64_t rows = 16384 / gBand.stride;
  if (rows < 1) rows = 1;
  if (rows > r->height) rows = r->height;
  gBand.rowsPerBand = static_cast<int32_t>(rows);
  gBand.buffer = static_cast<uint8_t*>(rt_clalloc(rows * gBand.stride));
  return 0;
}

void ImageRow(const DevImageRowRecord* r) {
  if (gMask.on) {
    if (r) MaskRow(r);
    return;
  }
  if (!gBand.active || gBand.ignored || !gBand.buffer || !r || !r->row) return;
  if (gBand.firstRow + gBand.buffered >= gBand.height) return;  // rows past the height
  uint8_t* slot = gBand.buffer + gBand.buffered * gBand.stride;
  // Only the samples the row record holds are read.
  const int64_t samples = r->width < static_cast<uint64_t>(gBand.width)
                              ? static_cast<int64_t>(r->width) : gBand.width;
  if (gBand.gray) {
    for (int64_t i = 0; i < samples; ++i) slot[3 * i] = slot[3 * i + 1] = slot[3 * i + 2] = r->row[i];
  } else {
    const int64_t n = gBand.kind > 0 ? 3 * samples : (samples + 7) / 8;
    std::memcpy(slot, r->row, static_cast<size_t>(n));
  }
  // The whole slot is inverted, padding included: 0x0F becomes 0xF0.
  if (gBand.kind == 0)
    for (int64_t i = 0; i < gBand.stride; ++i) slot[i] = static_cast<uint8_t>(~slot[i]);
  // A full band is sent at once, which resets buffered to 0 and frees the slots for the next rows.
  if (++gBand.buffered == gBand.rowsPerBand) FlushRasterBand();
}

// Sends the rows still waiting in a partly filled band before EndImage, then frees the band.
void ImageEnd() {
  if (gMask.on) {
    MaskEnd();
    return;
  }
  if (!gBand.active) return;
  if (!gBand.ignored) {
    FlushRasterBand();
    Qx(Setup(), QXMF_EndImage);
  }
  ReleaseBand();
}

// ----- clips, lines, polygons ----------------------------------------------------------------

int32_t Clip(const DevClipRecord* r) {
  FilterSetup* s = Setup();
  if (!gPage.selected) return 0;
  // Each clip replaces the previous one, so the ten path clips and the rectangle are switched off
  // first. An empty record therefore leaves drawing unclipped.
  for (int i = 1; i <= 10; ++i) Qx(s, QXMF_ClipPathState, i, 1);
  Qx(s, QXMF_ClipIndicator, 0);
  if (!r || r->n_clips == 0 || !r->clips) return 0;
  if (r->n_clips == 1 && r->clips[0].kind == 0) {
    const DevClipEntry& e = r->clips[0];
    // A lone rectangle avoids the path calls. It grows by one unit on each side, so 10..20 becomes
    // 9..21; the sum is done in 64 bits and then saturated.
    QxmfPoint box[2] = {{Sat16(static_cast<int64_t>(e.x0) - 1), Sat16(static_cast<int64_t>(e.y0) - 1)},
                        {Sat16(static_cast<int64_t>(e.x1) + 1), Sat16(static_cast<int64_t>(e.y1) + 1)}};
    Qx(s, QXMF_ClipRectangle, P(box));
    Qx(s, QXMF_ClipIndicator, 1);
    return 0;
  }
  Qx(s, QXMF_ClipIndicator, 0);
  // Uses at most the ten clip numbers switched off above, counted from 1. Each is turned on only
  // after its path has ended.
  const uint32_t n = r->n_clips < 10 ? r->n_clips : 10;
  for (uint32_t i = 0; i < n; ++i) {
    const DevClipEntry& e = r->clips[i];
    Qx(s, QXMF_BeginClipPath, static_cast<intptr_t>(i + 1));
    Qx(s, QXMF_FillRule, e.rule == 0 ? 1 : 0);
    // Only points inside the record's arrays are read.
    if (r->points && r->types && e.first <= r->n_points && e.count <= r->n_points - e.first)
      EmitDevicePath(static_cast<int32_t>(e.count), r->points + e.first, r->types + e.first, true);
    Qx(s, QXMF_EndClipPath);
    Qx(s, QXMF_ClipPathState, static_cast<intptr_t>(i + 1), 2);
  }
  return 0;
}

// The line attributes are sent with each path, so nothing depends on what an earlier stroke left
// behind. The path is emitted open, without NewRegion calls.
int32_t Polyline(const DevLineRecord* r) {
  FilterSetup* s = Setup();
  if (!gPage.selected || !r) return 0;
  int16_t width = Sat16(r->width);
  Qx(s, QXMF_LineWidth, P(&width));
  QxmfColor c = MakeQxmfColor(r->color.c);
  Qx(s, QXMF_LineColor, P(&c));
  Qx(s, QXMF_LineCap, static_cast<int16_t>(r->cap));
  Qx(s, QXMF_LineJoin, static_cast<int16_t>(r->join));
  if (r->points && r->types) EmitDevicePath(r->n_points, r->points, r->types, false);
  return 0;
}

int32_t Polygon(const DevPolygonRecord* r) {
  FilterSetup* s = Setup();
  if (!gPage.selected || !r) return 0;
  // With a mask on, MaskBegin's colour and the pattern set by MaskEnd must stay in force.
  if (!gMask.on) {
    QxmfColor c = MakeQxmfColor(r->color.c);
    Qx(s, QXMF_FillColor, P(&c));
  }
  Qx(s, QXMF_BeginFigure);
  Qx(s, QXMF_FillRule, r->even_odd == 0 ? 1 : 0);
  if (r->points && r->types) EmitDevicePath(r->n_points, r->points, r->types, true);
  Qx(s, QXMF_EndFigure);
  return 0;
}

// ----- pages -----------------------------------------------------------------------------------

void BeginIfWanted() {
  if (Wanted(gPage.current)) {
    gPage.selected = 1;
    gPage.closed = 0;
    DriverState& d = Driver();
    // Raising the count lets a run of unknown length advance page by page: from 0, the first
    // lazily begun page makes it 1, and page 2 then waits for a drawing call. It must precede
    // BeginDevicePage, where SendRawEPSData tests for a count of exactly 1.
    if (gPage.current > d.pageCount) d.pageCount = gPage.current;
    BeginDevicePage();
  }
}

int32_t Open(DevOpenRecord* r) {
  DriverState& d = Driver();
  gPage = PageState{};
  gPage.current = 1;
  if (r && r->caps) FillDeviceCaps(r->caps);
  if (d.pageCount >= 1 && Wanted(1)) BeginIfWanted();
  // A run whose page count is not known begins its first page lazily too.
  if (!gPage.selected) gPage.closed = 1;
  MaskOff();
  if (VFntInit() != 0) return 1;
  return 0;
}

// A record without output changes nothing: the picture stays open and the page number does not
// advance.
int32_t Page(const DevPageRecord* r) {
  if (!r || !r->output) return 0;
  if (gPage.selected) EndPic(Setup());
  gPage.selected = 0;
  ++gPage.current;
  // The page was output: a drawing call may begin the next one.
  gPage.closed = 1;
  MaskOff();
  // Pages within the known count begin at once, so even a blank one yields a picture. Later ones
  // wait for a drawing call in psdvqxmf.
  if (gPage.current <= Driver().pageCount) BeginIfWanted();
  return 0;
}

// Also run by psdvqxmf when the closing call itself is refused, so an aborted run still ends its
// picture and frees its buffers.
int32_t Close() {
  if (gPage.selected) EndPic(Setup());
  gPage.selected = 0;
  ReleaseBand();
  MaskOff();
  VFntEnd();
  return 0;
}

// Calls that draw into a page (3..9, 12..14).
constexpr uint32_t kLazyStart = 0x73F8;

}  // namespace

// Reads four components and keeps the low byte of each; the remaining fields are zero.
QxmfColor MakeQxmfColor(const uint16_t* c) {
  QxmfColor q{};
  q.kind = 2;
  q.scale = 100;
  for (int i = 0; i < 4; ++i) q.cmyk[i] = c[i] & 0xFF;
  return q;
}

// Drops state and memory without calling the library, so an open picture is not ended here; that
// is the work of Close.
void DeviceReset() {
  ReleaseBand();
  ReleaseMask();
  gPage = PageState{};
}

int32_t DevicePoll(InterpContext* context, bool quiet) {
  DriverState& d = Driver();
  if (!d.poll || !d.setup) return 0;
  if (!d.abort) {
    const int32_t code = chk_esc(d.setup);
    if (code == 0) return 0;
    // The stored code makes later calls refuse without asking again. A stop chosen by the host is
    // not reported back to it as an error.
    d.abort = code;
    if (code != kHostStop) wyxgen_error(d.setup, code);
  }
  // The job ends through the interpreter's interrupt: no further page is
  // drawn and the host is not asked again.
  if (!quiet && context) PS_THROW(kPse_interrupt);
  return 1;
}

void FillDeviceCaps(DevCaps* c) {
  const DriverState& d = Driver();
  c->x_dpi = 96;
  c->y_dpi = 96;
  c->device_height = 0;
  c->native_color = 4;
  c->img_native_color = 3;
  c->palette_size = 0;
  c->max_dashes = 0;
  c->max_line_width = 96;
  c->clip_level = 2;
  // The measured clip counts only when it has an area; an empty or inverted one falls back to the
  // document box.
  const int16_t* clip = d.clip96[0] < d.clip96[2] && d.clip96[1] < d.clip96[3] ? d.clip96 : d.box96;
  for (int i = 0; i < 4; ++i) c->page_box[i] = clip[i];
  c->line_flags = 0xFF;
  // From here single bits are changed and the others keep the caller's values, so the record must
  // be initialised before the call.
  c->palette_flags &= static_cast<uint8_t>(~1u);
  c->fill_rules |= 0x3;
  c->curve_flags |= 0x1F;
  c->image_flags |= 0x2;
  c->font_flags |= 0x3;
  c->text_flags |= 0x1;
  c->text_runs = 1;
}

// Opens the picture for the current page. Extent, scaling and viewport go between BeginPic and
// BeginPicBody; the drawing defaults follow the body's start and are repeated for each page.
int32_t BeginDevicePage() {
  FilterSetup* s = Setup();
  const DriverState& d = Driver();
  char name[32];
  rt_snprintf(name, sizeof name, "Page %d", gPage.current);
  BeginPic(s, name);
  QxmfPoint box[2] = {{d.box96[0], d.box96[1]}, {d.box96[2], d.box96[3]}};
  Qx(s, QXMF_VdcExtent, P(box));
  // The factor equals 25.4 / 96, the millimetres in one 96-dpi unit, which is the unit of box96.
  Qx(s, QXMF_ScalingMode, 1, QxmfDouble(0.26458333));
  const int64_t r[4] = {d.box96[0], d.box96[1], d.box96[2], d.box96[3]};
  SetViewport(s, 0, r, 1);
  Qx(s, QXMF_Slot53, 3);
  BeginPicBody(s);
  Qx(s, QXMF_LineCap, 0);
  Qx(s, QXMF_LineJoin, 0);
  Qx(s, QXMF_InteriorStyle, 1);
  const uint16_t align[2] = {1, 4};
  const uint8_t zero[16] = {};
  Qx(s, QXMF_TextAlignment, P(align), P(zero));
  // Starts at 0, so without an answer from the library no raw data is sent.
  int32_t answer = 0;
  Qx(s, QXMF_Inquiry, 223, P(&answer));
  if (answer == 3 && s->options.foreignData == 1) SendRawEPSData();
  return 0;
}

// Splits a path into polylines and Bezier runs. For move A, line B, curve C D E, line F it sends
// polyline A B, Bezier B C D E and polyline E F. The last point of each piece is repeated as the
// first of the next, which keeps the outline connected.
int32_t EmitDevicePath(int32_t n, const int32_t (*points)[2], const uint8_t* flags, bool closed) {
  if (n < 1 || !points || !flags) return 0;
  FilterSetup* s = Setup();
  QxmfPoint local[100];
  QxmfPoint* run = local;
  if (n > 100) run = static_cast<QxmfPoint*>(rt_allocX(n, sizeof(QxmfPoint)));
  int32_t len = 0;
  auto flush = [&] {
    // A single point is not sent, such as a lone move or the point carried over from a curve that
    // ends the path.
    if (len > 1) Qx(s, QXMF_Polyline, len, P(run));
  };
  auto at = [&](int32_t i) { return QxmfPoint{Sat16(points[i][0]), Sat16(points[i][1])}; };
  for (int32_t i = 0; i < n;) {
    const uint8_t f = flags[i];
    if (f == kDvMoveTo) {
      // The previous subpath must go out before NewRegion, or its points would land in the new
      // region.
      flush();
      if (closed) Qx(s, QXMF_NewRegion);
      len = 0;
      run[len++] = at(i);
      ++i;
    } else if (f == kDvCurveTo) {
      flush();
      // The curve starts at the current point (the last one added).
      QxmfPoint start = len > 0 ? run[len - 1] : at(i);
      len = 0;
      run[len++] = start;
      while (i < n && flags[i] == kDvCurveTo) run[len++] = at(i++);
      Qx(s, QXMF_PolyBezier, len, P(run), 3);
      // The curve's end point becomes the start of whatever follows.
      run[0] = run[len - 1];
      len = 1;
    } else {
      run[len++] = at(i);
      ++i;
    }
  }
  flush();
  if (run != local) rt_free(run);
  return 0;
}

// Sends the buffered rows as one band. An image whose height is a multiple of the band size leaves
// nothing for ImageEnd's call, which then returns at once.
int32_t FlushRasterBand() {
  if (gBand.buffered <= 0 || !gBand.buffer) return 0;
  const int32_t n = gBand.buffered;
  const float r0 = static_cast<float>(gBand.firstRow), r1 = static_cast<float>(gBand.firstRow + n);
  const float H = static_cast<float>(gBand.height);
  // Finds the point at a given row along the edge from corner a to corner b. With y running from 0
  // to 120 over 120 rows, the second band of 54 rows spans y 54 to 108.
  auto lerp = [&](int a, int b, float row, float* out) {
    out[0] = (gBand.x[b] - gBand.x[a]) / H * row + gBand.x[a];
    out[1] = (gBand.y[b] - gBand.y[a]) / H * row + gBand.y[a];
  };
  float A[2], B[2], C[2];
  lerp(0, 2, r0, A);
  lerp(1, 3, r1, B);
  lerp(1, 3, r0, C);
  QxmfPoint pts[3] = {Pt(A[0], A[1]), Pt(B[0], B[1]), Pt(C[0], C[1])};
  const uint16_t size[2] = {static_cast<uint16_t>(gBand.width), static_cast<uint16_t>(n)};
  Qx(Setup(), QXMF_ImageBand, P(pts), P(size), gBand.kind > 0 ? 0xFFE8 : 0x8000, 1,
     P(gBand.buffer));
  // A short band comes only from ImageEnd, which discards the state right after, so the full step
  // is exact wherever another band follows.
  gBand.firstRow += gBand.rowsPerBand;
  gBand.buffered = 0;
  // Cleared so that a row with fewer samples than the image width does not show remains of the
  // previous band.
  std::memset(gBand.buffer, 0, static_cast<size_t>(gBand.rowsPerBand * gBand.stride));
  return 0;
}

// Embeds the input file itself in the picture, for a one-page document with a named input file.
// Any failure before BeginForeignData closes the file and sends nothing.
void SendRawEPSData() {
  FilterSetup* s = Setup();
  const DriverState& d = Driver();
  if (d.pageCount != 1 || !s->input[0]) return;
  char path[kInputPathSize];
  rt_strcpyz(path, sizeof path, s->input);
  WyxHandle h = wyxOpen(path, nullptr, kWyxRead);
  if (!h) return;
  unsigned char head[30] = {};
  const int64_t got = wyxRead(h, head, sizeof head);
  auto le32 = [&](int k) {
    return static_cast<uint32_t>(head[4 * k]) | static_cast<uint32_t>(head[4 * k + 1]) << 8 |
           static_cast<uint32_t>(head[4 * k + 2]) << 16 | static_cast<uint32_t>(head[4 * k + 3]) << 24;
  };
  int64_t start = 0, length = wyxSeek(h, 0, 2);
  // The bytes C5 D0 D3 C6 open a DOS EPS binary header, whose next two little-endian words give
  // the offset and length of the PostScript section. Without it the whole file is sent.
  if (got == 30 && le32(0) == 0xC6D3D0C5u) {
    start = le32(1);
    length = le32(2);
  }
  if (length < 0 || wyxSeek(h, start, 0) != start) {
    wyxClose(h);
    return;
  }
  // Rounded outward so that the box encloses the document: 10.3 to 99.2 becomes 10 to 100. These
  // are points, unlike the 96-dpi units of the page setup.
  const int64_t box[4] = {Sat16f(std::floor(d.box[0])), Sat16f(std::floor(d.box[1])),
                          Sat16f(std::ceil(d.box[2])), Sat16f(std::ceil(d.box[3]))};
  Qx(s, QXMF_BeginForeignData, P(box), static_cast<intptr_t>(length), 224);
  unsigned char chunk[1024];
  while (length > 0) {
    // A length of 2500 goes out as 1024, 1024 and 452 bytes. A failed or empty read ends the loop,
    // and EndForeignData is still sent.
    const int64_t want = length < 1024 ? length : 1024;
    const int64_t n = wyxRead(h, chunk, want);
    if (n <= 0) break;
    Qx(s, QXMF_ForeignData, static_cast<intptr_t>(n), P(chunk));
    length -= n;
  }
  Qx(s, QXMF_EndForeignData);
  wyxClose(h);
}

// Entry point of the rendering pass. Without a setup block, opening fails with 1 and other
// operations are ignored.
int32_t psdvqxmf(int32_t op, void* record, InterpContext* context) {
  DriverState& d = Driver();
  if (!d.setup) return op == DV_OPEN ? 1 : 0;
  if (DevicePoll(context, op == DV_OPEN || op == DV_CLOSE)) {
    if (op == DV_CLOSE) Close();  // the open picture still ends
    return 1;
  }
  // Lazy page start: outside a two-pass run, the first drawing call after an output begins the
  // next page, so a finished document gets no empty extra page. closed is cleared even if the page
  // is not wanted, so the list is searched once per page.
  if (!d.twoPass && gPage.closed && op >= 0 && op < 32 && ((kLazyStart >> op) & 1)) {
    gPage.closed = 0;
    if (!gPage.selected) BeginIfWanted();
  }
  switch (op) {
    case DV_OPEN:
      return Open(static_cast<DevOpenRecord*>(record));
    case DV_PAGE:
      return Page(static_cast<DevPageRecord*>(record));
    case DV_CLOSE:
      return Close();
    case DV_CLIP:
      return Clip(static_cast<DevClipRecord*>(record));
    case DV_POLYLINE:
      return Polyline(static_cast<DevLineRecord*>(record));
    case DV_POLYGON:
      return Polygon(static_cast<DevPolygonRecord*>(record));
    case DV_FONT:
      return DeviceFont(record, false);
    case DV_TEXT:
      return gPage.selected ? DeviceText(record) : 0;
    case DV_GLYPH:
      return DeviceGlyph(record, false);
    case DV_IMAGE_BEGIN:
      return ImageBegin(static_cast<DevImageRecord*>(record));
    case DV_IMAGE_ROW:
      ImageRow(static_cast<DevImageRowRecord*>(record));
      return 0;
    case DV_IMAGE_END:
      ImageEnd();
      return 0;
    case DV_SETCOLOR:
      // Solid colour again; the library is only called inside a picture.
      if (gPage.selected) {
        Qx(d.setup, QXMF_InteriorStyle, 1);
        Qx(d.setup, QXMF_Transparency, 0);
      }
      // Runs outside a picture as well, so a mask never carries over past a colour change.
      MaskOff();
      return 0;
    default:
      return 0;
  }
}

bool FrameDevicePageSelected() { return gPage.selected != 0; }
