// The image path of the output device object: deciding in which form the
// device receives an image (its compressed stream, the whole image, rows of
// samples or cells) and building the chain of image sources that delivers
// exactly that form.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "colour/clr.h"
#include "geometry/gxe.h"
#include "geometry/matrix.h"
#include "geometry/pth.h"
#include "image/image_convert.h"
#include "image/image_decode.h"
#include "image/image_mask.h"
#include "image/image_size.h"
#include "interp/gstate.h"
#include "interp/pserror.h"
#include "paint/dvsend.h"
#include "paint/dvzmu.h"
#include "paint/dvzmu_imp.h"
#include "streams/ccitt.h"
#include "streams/ffs_dct.h"

namespace {

using namespace dvzmu_detail;

// These bits of the device's image_flags set the level at which DvZmu_DrawImage starts its offers.
// The second bit counts only together with the first: both give level 2, the first alone gives
// level 1, and anything else gives level 0.
constexpr uint8_t kImagePassThrough = 0x08;   // samples in the image's own colour space
constexpr uint8_t kImageKeepIndexed = 0x10;   // ... Indexed spaces kept
constexpr uint8_t kImageGrayModel = 0x20;     // gray images sent as gray
constexpr uint32_t kImageMaskSoft = 6;



// Distance of two corners as f32 points.
double Distance(const double* corners, int a, int b) {
  // Corners are x, y pairs, corner a at corners[2a]. Each coordinate is narrowed to float before
  // the subtraction, but the squares are summed as doubles, so large distances do not overflow
  // float.
  const float dx = static_cast<float>(corners[2 * b]) - static_cast<float>(corners[2 * a]);
  const float dy = static_cast<float>(corners[2 * b + 1]) - static_cast<float>(corners[2 * a + 1]);
  return std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
}

// Component count of a colour model: 1, 3 and 4 stand for themselves. Any other model gives 0, so
// callers must supply a fallback, as std::max(1, ...) does where the result becomes a divisor.
int32_t ModelComponents(int32_t model) {
  return model == 1 ? 1 : model == 3 ? 3 : model == 4 ? 4 : 0;
}

bool IsPattern(Clr* c) { return c && ClrGetKind(c) == kClrKindPattern; }

// The chain of one drawing: every source made holds its upstream, so the
// head and the mask are the only uses to release; the stencil buffer and
// the index colour of a stencil drawn as an image go with them.
struct Chain {
  ImageSource* head = nullptr;
  ImageSource* mask = nullptr;
  ImageBuffer* stencil = nullptr;
  Clr* indexColour = nullptr;
  // The count of exceptions in flight when the chain was made. The destructor hands it on so that
  // a normal end of scope can be told from unwinding.
  int uncaught = std::uncaught_exceptions();
  ~Chain() {
    gco::DiscardOnScopeEnd(head, uncaught);
    gco::DiscardOnScopeEnd(mask, uncaught);
    gco::DiscardOnScopeEnd(stencil, uncaught);
    gco::DiscardOnScopeEnd(indexColour, uncaught);
  }
  ImageInfo* info() { return ImageInfoOf(head); }
  // A new head made over the old one (which it took over); null keeps it.
  template <class T>
  void Push(T* made) {
    // Keeping the old head on null lets callers push the result of a factory without testing it:
    // when no new source is made, the chain goes on with what it had.
    if (made) head = gco::Up<ImageSource>(made);
  }
  template <class T>
  void PushMask(T* made) {
    if (made) mask = gco::Up<ImageSource>(made);
  }
};

// The object's image fields, put back however the drawing ends.
struct ImageFields {
  DvZmu* d;
  ImageSource *image, *mask;
  uint32_t kind, indexed;
  explicit ImageFields(DvZmu* self)
      : d(self), image(self->currentImage), mask(self->currentMask),
        kind(self->imageColourKind), indexed(self->imageIndexed) {}
  ~ImageFields() {
    d->currentImage = image;
    d->currentMask = mask;
    d->imageColourKind = kind;
    d->imageIndexed = indexed;
  }
};

// The row size copied from another image no longer fits once the width changes. Both fields are
// cleared first so that ImageFixRowBytes does not start from the old values.
void FixRows(ImageInfo* info) {
  info->BytesPerRow = 0;
  info->Alignment = 0;
  ImageFixRowBytes(info);
}

// A source resampled to width x height (a 1-bit one picks samples).
void Resize(ImageSource** source, int32_t width, int32_t height) {
  ImageInfo target = *ImageInfoOf(*source);
  // Equal sizes add no source, so callers may ask for a size without checking it first. On a
  // change *source is replaced by the new source, and pointers to the old info no longer describe
  // the head.
  if (target.Width == width && target.Height == height) return;
  target.Width = width;
  target.Height = height;
  FixRows(&target);
  *source = SizeImageSourceNew(*source, &target);
}

// ----- the device form ------------------------------------------------------------------------

bool PaletteIsBlackWhite(Clr* cs) {
  // The palette is probed on a clone, so the components set here do not disturb the colour the
  // image itself uses.
  GcoRef<Clr> probe(GenericClone(cs));
  double rgb[2][3];
  for (int i = 0; i < 2; ++i) {
    const double index = i;
    ClrSetComponents(probe.get(), 1, &index);
    ClrToRGB(probe.get(), rgb[i]);
  }
  // Each RGB component may miss the target by 2/255, so an entry of 253/255 still counts as white.
  // Both orders pass, black first or white first; DvZmu_DrawImage later inverts the bits where the
  // order calls for it.
  auto level = [](const double* v, double target) {
    for (int k = 0; k < 3; ++k)
      if (std::fabs(v[k] - target) > 2.0 / 255.0) return false;
    return true;
  };
  return (level(rgb[0], 0) && level(rgb[1], 1)) || (level(rgb[0], 1) && level(rgb[1], 0));
}

void NativeAt(DvZmu* self, Clr* cs, double value, NativeColor* out) {
  // Without a colour space the output keeps its earlier content, so callers must have initialised
  // it; BeginImage does so by resetting the record.
  if (!cs) return;
  GcoRef<Clr> probe(GenericClone(cs));
  ClrSetComponents(probe.get(), 1, &value);
  DvZmu_NativeColor(self, probe.get(), out);
}

// Offers the compressed stream the image comes from; true when taken.
bool OfferEncoded(DvZmu* self, Chain* chain, const ImageInfo* info, DevImageRecord* record) {
  // The offer needs a device that accepts encoded data and a head that still reads directly from a
  // filter stream. Once a crop or a conversion sits on top, the cast fails and the image goes on
  // as samples.
  if (!Bit(Caps(self).image_formats, kDevFormatEncoded)) return false;
  FFsImageSource* fs = SafeCast<FFsImageSource>(chain->head);
  FFs* stream = fs ? FFsImageSourceStream(fs) : nullptr;
  if (!stream) return false;
  const uint32_t family = DvZmu_ColorFamily(info->ColorSpace);
  DevEncodedImageRecord r{};
  // The offer works on a copy because the JPEG branch may change sample_model. If the device
  // refuses, the caller goes on with its own record unchanged.
  DevImageRecord copy = *record;
  const CcittParams* params = nullptr;
  FFs* source = nullptr;
  if (FFsJpeg* jpeg = FFsJpegCast(stream)) {
    if (family != 1 && family != 3 && !(family == 13 && self->grabIccJpeg)) return false;
    uint32_t w = 0, h = 0, n = 0;
    // The size in the compressed data must equal the size of the image, because the device decodes
    // the stream by itself and would otherwise produce a different number of rows or columns.
    if (!FFsJpegGetInfo(jpeg, &w, &h, &n) || static_cast<int64_t>(w) != info->Width ||
        static_cast<int64_t>(h) != info->Height)
      return false;
    // For this family the record's model is replaced by the component count found in the JPEG
    // data, so a three-component stream is offered as model 3.
    if (family == 13) copy.sample_model = static_cast<int32_t>(n);
    source = FFsFile(jpeg);
    // The device reads from the start of the compressed data.
    while (FFS_Refill(source) && *source->ReadPtr != 0xFF) ++source->ReadPtr;
    r.is_jpeg = 1;
  } else if (FFsCcitt* fax = FFsCcittCast(stream)) {
    if (family != 1 && family != 3) return false;
    source = FFsFile(fax);
    // The fax data does not travel with its own parameters, so they are passed beside the stream.
    // For JPEG the pointer stays null.
    params = &fax->Params;
    r.is_ccitt = 1;
  } else {
    return false;
  }
  r.image = &copy;
  r.stream = source;
  // Tells the device whether the data comes straight from the file the interpreter is reading, in
  // which case both share one read position.
  r.is_current_file = source == self->context->TopInputFile ? 1 : 0;
  r.ccitt_params = params;
  r.decode = info->HasDecode ? info->Decode : nullptr;
  return DvZmu_Send(self, DV_IMAGE_ENCODED, &r) == 0;
}

// 1 rows, 0 cells, -1 the device took the image.
int32_t BeginImage(DvZmu* self, Chain* chain, ImageInfo* ti, uint32_t colourKind,
                   const double* corners, DevImageRecord* record, int32_t* level,
                   const ImageInfo* sourceInfo) {
  // Each round of the loop describes the image at the present level and asks the device. A
  // positive answer lowers the level and tries again: 2 offers the colour space as it is, 1
  // replaces an Indexed space by its base, 0 offers samples in a device model. A refusal at level
  // 0 leaves cells.
  const DevCaps& c = Caps(self);
  Dv* d = AsDv(self);
  ImageInfo* head = chain->info();
  for (;;) {
    *record = DevImageRecord{};
    DevImageRecord& r = *record;
    r.kind = kDvImageColour;
    r.width = ti->Width;
    r.height = ti->Height;
    r.fill_alpha = static_cast<float>(d->fillAlpha);
    r.n_components = c.native_color;
    for (int i = 0; i < 8; ++i) r.corners[i] = Trunc(corners[i]);
    // The matrix maps the unit square to the device: corner 1 minus corner 0 is the row direction,
    // corner 2 minus corner 0 the column direction, corner 0 the origin. For corners (10,20),
    // (110,20), (10,70) it is 100 0 0 50 10 20.
    const double m[6] = {corners[2] - corners[0], corners[3] - corners[1], corners[4] - corners[0],
                         corners[5] - corners[1], corners[0],              corners[1]};
    for (int i = 0; i < 6; ++i) r.image_matrix[i] = static_cast<float>(m[i]);
    const bool masks = Bit(c.curve_flags, kDevCurveMasks);
    bool stencil = false;
    if (ti->MaskType == kStencilMask) {
      // The mode is set before the native colour is asked for, so the fill is converted as image
      // colour and not by the rules for another kind of object.
      if (d->fillColor) ClrSetMode(d->fillColor, kClrModeImage);
      DvZmu_NativeColor(self, d->fillColor, &r.color);
      r.kind = kDvImageMask;
      // A stencil becomes cells when the fill is a pattern, which has no single colour to send,
      // when the device takes no masks, or when it is one row high outside a glyph. The record
      // already carries kind and colour, which the cell code reads.
      if (IsPattern(d->fillColor) || !masks || (self->charEmNesting == 0 && ti->Height == 1))
        return 0;
      stencil = true;
    }
    if (!stencil) {
      // A single row of fewer than 32 unmasked samples is cheaper as a few polygons than as an
      // image with its begin and end. Inside a glyph this shortcut is not taken.
      if (self->charEmNesting == 0 && ti->Height == 1 && ti->Width < 32 && ti->MaskType == 0)
        return 0;
      const uint32_t mt = ti->MaskType;
      if (mt == kImageMaskColorKey && ti->ColorSpace && self->imageIndexed &&
          ti->BitsPerComponent == 1) {
        // A one-bit indexed image keyed on one index is a stencil of the other.
        uint32_t key = ti->MaskRanges[0][0];
        if (ti->HasDecode && ti->Decode[0] == 1.0) key = key == 0 ? 1 : 0;
        r.kind = kDvImageMask;
        // Type and decode are written to both the head and ti, because DvZmu_DrawImage reloads its
        // info from the head after this call and must find the same stencil there.
        ti->MaskType = head->MaskType = kStencilMask;
        double painted;
        // Without a decode array, key 0 leaves index 1 visible: the decode 1 0 makes the later
        // stencil step keep the bits, so set bits paint in the colour of entry 1. Key 1 clears the
        // decode, the bits get inverted, and the former zeros paint in the colour of entry 0.
        if (key == 0) {
          head->HasDecode = 1;
          head->Decode[0] = 1.0;
          head->Decode[1] = 0.0;
          painted = 1;
        } else {
          head->HasDecode = 0;
          head->Decode[0] = 0.0;
          head->Decode[1] = 1.0;
          painted = 0;
        }
        ti->HasDecode = head->HasDecode;
        ti->Decode[0] = head->Decode[0];
        ti->Decode[1] = head->Decode[1];
        ClrSetMode(ti->ColorSpace, kClrModeImage);
        NativeAt(self, ti->ColorSpace, painted, &r.color);
        if (!masks) return 0;
        stencil = true;
      } else if (mt == kImageMaskColorKey || mt == kImageMaskSeparate || mt == kImageMaskExplicit) {
        // These kinds of mask need one bit per sample. A colour key has no mask source yet;
        // DvZmu_DrawImage makes one from the samples after the device has agreed.
        r.mask_depth = 1;
      } else if (mt == kImageMaskSoft) {
        if (!masks) return 0;
        // A soft mask keeps its 8 bits where the device can blend and is cut down to one bit
        // elsewhere. The depth chosen here decides later which decoder is put on the mask.
        r.mask_depth = Bit(c.image_flags, kDevImageMask8) ? 8 : 1;
      }
    }
    if (!stencil) {
      if (!Bit(c.curve_flags, kDevCurveImages) || (ti->MaskType != 0 && !masks)) return 0;
      const bool oneBit = ti->BitsPerComponent == 1 && ti->NComponents == 1 && ti->MaskType == 0;
      const bool grayKind = colourKind == 1 || colourKind == 10;
      // An unmasked one-bit image may travel as bits in two cases. A two-colour device gets both
      // colours in the record, so the colour space does not matter. A mono device needs a gray
      // image or a palette of black and white.
      if (oneBit && (Bit(c.image_flags, kDevImageTwoColour) ||
                     (Bit(c.image_flags, kDevImageMono) &&
                      (grayKind || (self->imageIndexed && ti->ColorSpace &&
                                    PaletteIsBlackWhite(ti->ColorSpace)))))) {
        r.kind = kDvImageBlackWhite;
        // A rising decode such as 0 1 changes nothing on one-bit samples, so it is dropped from
        // both infos. After this line HasDecode means that the bits are inverted.
        if (ti->HasDecode && ti->Decode[0] < ti->Decode[1]) ti->HasDecode = head->HasDecode = 0;
        if (Bit(c.image_flags, kDevImageTwoColour)) {
          // color belongs to sample 0 and color2 to sample 1. Without a decode that is index 0 and
          // index 1; with an inverting decode the two are swapped, and the bits can be sent
          // unchanged.
          const double one = ti->HasDecode ? 1.0 : 0.0;
          NativeAt(self, ti->ColorSpace, one, &r.color);
          NativeAt(self, ti->ColorSpace, 1.0 - one, &r.color2);
        }
      } else if (*level == 0) {
        // Gray stays gray only when nothing has to act on the full device components: no colour
        // hook, no active transfer functions and no 8-bit mask. Otherwise the image is converted
        // to the device's image model.
        const bool gray = Bit(c.image_flags, kImageGrayModel) && !self->context->paint.HostImageColorHook &&
                          !(self->context->GState && self->context->GState->transfer_active) &&
                          r.mask_depth != 8 && grayKind;
        r.sample_model = gray ? 1 : c.img_native_color;
      } else {
        const uint32_t family = DvZmu_ColorFamily(ti->ColorSpace);
        r.sample_model = family ? static_cast<int32_t>(family) : c.img_native_color;
      }
    }
    r.data_position = ti->DataPosition;
    // A cell callback wants shapes, not samples, so the device is not asked at all. The record is
    // already complete enough for the cell code by this point.
    if (d->cellCallback) return 0;
    // Transfer functions and masks are applied by the source chain, which the compressed stream
    // bypasses. Either of them therefore rules out the offer. When the image is to be reduced,
    // sourceInfo gives the full size, which is the one the stream holds.
    const bool transfer = self->context->GState && self->context->GState->transfer_active;
    if (!transfer && r.mask_depth == 0 &&
        OfferEncoded(self, chain, sourceInfo ? sourceInfo : ti, &r))
      return -1;
    if (r.kind != kDvImageColour) {
      r.bits = 1;
      r.n_components = 1;
    } else {
      // 16-bit samples are announced only when the source has more than 8 bits and the device
      // accepts them. Indexed images are announced with 8, and their resolved samples are brought
      // down to 8 later where needed.
      r.bits = ti->BitsPerComponent > 8 && Bit(c.image_formats, kDevFormatSample16) &&
                       !self->imageIndexed
                   ? 16
                   : 8;
      const int32_t n = ModelComponents(r.sample_model);
      r.n_components = n ? n : ti->NComponents;
    }
    // A mask at least as large as the image in both directions sets the size announced to the
    // device. DvZmu_DrawImage later enlarges the image to match, which keeps the detail of the
    // mask. For a 100 x 100 image with a 400 x 400 mask, 400 x 400 is announced.
    if (!sourceInfo && r.mask_depth && ti->BitsPerComponent <= 8 && chain->mask) {
      const ImageInfo* mi = ImageInfoOf(chain->mask);
      if ((mi->Width != ti->Width || mi->Height != ti->Height) && mi->Width >= ti->Width &&
          mi->Height >= ti->Height) {
        r.width = mi->Width;
        r.height = mi->Height;
      }
    }
    if (*level >= 1) {
      Clr* colour = ti->ColorSpace ? ti->ColorSpace : d->fillColor;
      // Level 1 promises resolved samples, so the base space is announced; the samples are looked
      // up in the palette afterwards. Level 2 announces the Indexed space itself, with its single
      // component.
      if (colour && *level < 2 && ClrGetKind(colour) == kClrKindIndexed) colour = ClrGetBase(colour);
      r.image_color = colour;
      if (colour) {
        r.n_components = ClrGetNComps(colour);
        r.sample_model = static_cast<int32_t>(ClrGetKind(colour));
      }
    }
    r.source = chain->head;
    Clr* drawColour = stencil ? d->fillColor : ti->ColorSpace;
    const auto answer = static_cast<int32_t>(
        DvZmu_Call(self, DV_IMAGE_BEGIN, &r, drawColour, self->fillOverprint));
    // A negative answer means that nothing is left to send, zero asks for rows, and a positive one
    // is a refusal of this form only.
    if (answer < 0) return -1;
    if (answer == 0) return 1;
    if (*level == 0) return 0;
    --*level;
  }
}

// ----- cells ----------------------------------------------------------------------------------

struct Pt {
  double x, y;
};

Pt Lerp(Pt a, Pt b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

void Widen(int32_t (*p)[2], int a, int b, int c, int dd, double w) {
  // Corners saturate at the ends of the integer range: differences and
  // offsets are taken in 64 bits and saturated again.
  const int64_t dx = int64_t{p[b][0]} - p[a][0], dy = int64_t{p[b][1]} - p[a][1];
  const float fx = static_cast<float>(dx);
  const float fy = static_cast<float>(dy);
  // Nothing happens unless the whole part of the edge's length is below the pen width rounded up.
  // With a width of 1.0 that leaves edges shorter than one device unit, which could otherwise
  // vanish when the polygon is filled.
  if (Trunc(std::sqrt(static_cast<double>(fx) * fx + static_cast<double>(fy) * fy)) >=
      static_cast<int32_t>(std::ceil(w)))
    return;
  int64_t s = Trunc(w);
  auto offset = [](int32_t v, int64_t by) { return Trunc(static_cast<double>(v + by)); };
  // The step follows the axis along which the edge is longer and takes the edge's sign, so a cell
  // of a mirrored image grows in the direction it already runs.
  if (std::abs(dx) <= std::abs(dy)) {
    if (dy < 0) s = -s;
    p[b][1] = offset(p[dd][1], s);
    p[c][1] = offset(p[a][1], s);
  } else {
    if (dx < 0) s = -s;
    p[b][0] = offset(p[dd][0], s);
    p[c][0] = offset(p[a][0], s);
  }
}

// One row's cells: the band of row y between the image's left and right
// edges, cut at u = x0 / W and x1 / W.
struct Cells {
  DvZmu* self;
  const double* corners;
  int32_t width, height;
  double pen;

  void Quad(int32_t y, int32_t x0, int32_t x1, int32_t (*p)[2], Pth* path) const {
    // Corners 0 and 1 are the ends of the first row, 2 and 3 those of the last. The left edge runs
    // from 0 to 2 and the right edge from 1 to 3. In an image 4 rows high, row 1 covers the part
    // from 0.25 to 0.5 along both edges.
    const Pt c0{corners[0], corners[1]}, c1{corners[2], corners[3]}, c2{corners[4], corners[5]},
        c3{corners[6], corners[7]};
    const double t0 = static_cast<double>(y) / height, t1 = static_cast<double>(y + 1) / height;
    const Pt l0 = Lerp(c0, c2, t0), r0 = Lerp(c1, c3, t0), l1 = Lerp(c0, c2, t1), r1 = Lerp(c1, c3, t1);
    const double u0 = static_cast<double>(x0) / width, u1 = static_cast<double>(x1) / width;
    // The points go around the cell: start of the run, down to the next row, across, back up, and
    // the start again. Widen relies on this order, with 1 and 3 the neighbours of 0.
    const Pt q[5] = {Lerp(l0, r0, u0), Lerp(l1, r1, u0), Lerp(l1, r1, u1), Lerp(l0, r0, u1),
                     Lerp(l0, r0, u0)};
    for (int i = 0; i < 5; ++i) {
      p[i][0] = Trunc(q[i].x);
      p[i][1] = Trunc(q[i].y);
    }
    // The path gets the exact corners before truncation and widening, while p holds the integer
    // ones. A device may use whichever it prefers from the polygon record.
    if (path) {
      PthMoveTo(path, q[0].x, q[0].y);
      for (int i = 1; i < 4; ++i) PthLineTo(path, q[i].x, q[i].y);
      PthClosePath(path);
    }
    Widen(p, 0, 1, 2, 3, pen);
    Widen(p, 0, 3, 2, 1, pen);
    p[4][0] = p[0][0];
    p[4][1] = p[0][1];
  }

  // Sends one cell (or hands it to the callback).
  void Send(int32_t (*p)[2], Pth* path, const NativeColor& colour, int32_t ncomps,
            Clr* drawColour) const {
    Dv* d = AsDv(self);
    if (d->cellCallback) {
      // The callback receives components from 0 to 1, whatever width the native colour has: 65535
      // is divided out for wide components, 255 otherwise.
      const double scale = Caps(self).wide_components ? 65535.0 : 255.0;
      double values[kClrMaxComps];
      for (int32_t i = 0; i < ncomps; ++i) values[i] = colour.c[i] / scale;
      // A nonzero result means that the callback dealt with the cell. On zero the cell is still
      // sent to the device as a polygon.
      if (d->cellCallback(d->cellContext, &p[0][0], values, ncomps)) return;
    }
    static const uint8_t kTypes[5] = {kDvMoveTo, kDvLineTo, kDvLineTo, kDvLineTo, kDvLineTo};
    DevPolygonRecord r{};
    r.even_odd = d->fillRule == 1 ? 1 : 0;
    r.color = colour;
    r.alpha = static_cast<float>(d->fillAlpha);
    r.n_points = 5;
    r.points = p;
    r.types = const_cast<uint8_t*>(kTypes);
    r.path = path;
    if (DvZmu_Call(self, DV_POLYGON, &r, drawColour, self->fillOverprint) != 0)
      GXE_THROW(kGxe_Failure);
  }

  void Flush() const {
    Dv* d = AsDv(self);
    // A call with null points and no components tells the callback that the row is finished. It
    // comes once after the cells of a row, even if the row had none.
    if (d->cellCallback) d->cellCallback(d->cellContext, nullptr, nullptr, 0);
  }
};

// The leftmost sample is the highest bit of its byte. For x = 10 that is byte 1 and bit 0x20.
bool MaskBit(const uint8_t* mask, int32_t x) { return (mask[x >> 3] & (0x80 >> (x & 7))) != 0; }

// Draws one row of samples as polygons, one for each run of equal pixels. The samples must already
// be 8 or 16 bits and in the model of the native colour, since their values go directly into the
// colour record.
void ImageCells(DvZmu* self, const ImageInfo* ii, const NativeColor& base, const double* corners,
                const uint8_t* row, const uint8_t* maskRow, int32_t y, Clr* drawColour) {
  const Cells cells{self, corners, ii->Width, ii->Height, std::max(1.0, Caps(self).min_pen_width)};
  const int32_t n = ii->NComponents;
  const int32_t bytes = ii->BitsPerComponent == 16 ? 2 : 1;
  const int32_t pixel = n * bytes;
  const bool wide = Caps(self).wide_components != 0;
  const bool masked = maskRow && (ii->MaskType == kImageMaskSeparate || ii->MaskType == kImageMaskExplicit);
  for (int32_t x = 0; x < ii->Width;) {
    const uint8_t* first = row + static_cast<int64_t>(x) * pixel;
    // A set mask bit hides the sample. DvZmu_DrawImage inverts masks that mean the opposite, so no
    // decode has to be looked at here.
    const bool skip = masked && MaskBit(maskRow, x);
    int32_t x1 = x + 1;
    // A run of equal pixels ends where the samples or the mask change.
    while (x1 < ii->Width && std::memcmp(row + static_cast<int64_t>(x1) * pixel, first, pixel) == 0 &&
           (!masked || MaskBit(maskRow, x1) == skip))
      ++x1;
    if (!skip) {
      NativeColor colour = base;
      for (int32_t i = 0; i < n && i < kClrMaxComps; ++i) {
        if (bytes == 2) {
          const uint32_t s = (uint32_t{first[2 * i]} << 8) | first[2 * i + 1];
          colour.c[i] = static_cast<uint16_t>(wide ? s : s >> 8);
        } else {
          // Multiplying by 257 spreads a byte over 16 bits without a gap at the top: 255 becomes
          // 65535 and 128 becomes 32896. In the other direction the high byte of a 16-bit sample
          // is kept.
          colour.c[i] = static_cast<uint16_t>(wide ? first[i] * 257u : first[i]);
        }
      }
      int32_t p[5][2];
      GcoRef<Pth> path(PthNew());
      cells.Quad(y, x, x1, p, path.get());
      cells.Send(p, path.get(), colour, n, drawColour);
    }
    x = x1;
  }
  cells.Flush();
}

void StencilCells(DvZmu* self, const ImageInfo* ii, const NativeColor& colour, const double* corners,
                  const uint8_t* row, int32_t y) {
  // Set bits are painted here, so the row must have gone through the stencil step of
  // DvZmu_DrawImage. Any other sample layout would be misread as bits and is refused.
  if (ii->NComponents != 1 || ii->BitsPerComponent != 1) GXE_THROW(kGxe_RangeCheck);
  const Cells cells{self, corners, ii->Width, ii->Height, std::max(1.0, Caps(self).min_pen_width)};
  Clr* fill = AsDv(self)->fillColor;
  ClrPat* pattern = IsPattern(fill) ? SafeCast<ClrPat>(fill) : nullptr;
  // With a pattern fill the runs of a row are collected in one path and filled once at the end,
  // instead of starting the pattern anew for every run. With a plain colour each run is sent at
  // once.
  GcoRef<Pth> runs(pattern ? PthNew() : nullptr);
  const int32_t ncomps = std::max(1, ModelComponents(Caps(self).native_color));
  for (int32_t x = 0; x < ii->Width;) {
    if (!MaskBit(row, x)) {
      ++x;
      continue;
    }
    int32_t x1 = x + 1;
    while (x1 < ii->Width && MaskBit(row, x1)) ++x1;
    int32_t p[5][2];
    if (pattern) {
      cells.Quad(y, x, x1, p, runs.get());
    } else {
      GcoRef<Pth> path(PthNew());
      cells.Quad(y, x, x1, p, path.get());
      cells.Send(p, path.get(), colour, ncomps, fill);
    }
    x = x1;
  }
  if (pattern && PthCount(runs.get()) > 0) ClrPatFillPath(pattern, runs.get(), 0);
  cells.Flush();
}

// ----- the row buffers ------------------------------------------------------------------------

class RowBuffer {
 public:
  RowBuffer(uint8_t* local, int64_t localSize, int64_t need) : p_(local) {
    // Small rows use the caller's array and cost no allocation. Then owned_ stays null, so the
    // destructor does not hand the caller's memory to rt_free. The local array must outlive this
    // object.
    if (need > localSize) {
      Image_CheckBufferSize(1, need);
      p_ = owned_ = static_cast<uint8_t*>(rt_alloc(static_cast<size_t>(need)));
    }
  }
  ~RowBuffer() { rt_free(owned_); }
  RowBuffer(const RowBuffer&) = delete;
  RowBuffer& operator=(const RowBuffer&) = delete;
  uint8_t* get() const { return p_; }

 private:
  uint8_t* p_;
  uint8_t* owned_ = nullptr;
};

// A stencil drawn as an image is held in memory; one as large as the page
// goes in bands of at most this many bytes, each its own image.
constexpr int64_t kStencilBandBytes = int64_t{1} << 20;

void DrawStencilBands(DvZmu* self, ImageSource* source, const ImageInfo& ii, const double* corners) {
  const int64_t rowBytes = IMAGE_DATABYTES_PERROW(&ii);
  // The limit divided by the row size gives the rows per band: rows of 1000 bytes give bands of
  // 1048 rows. A band that fits the limit is not split again when it comes back into
  // DvZmu_DrawImage.
  const auto band = static_cast<int32_t>(std::clamp<int64_t>(kStencilBandBytes / rowBytes, 1, ii.Height));
  for (int32_t y0 = 0; y0 < ii.Height; y0 += band) {
    const int32_t n = std::min(band, ii.Height - y0);
    ImageInfo bi = ii;
    bi.Height = n;
    bi.Mask = nullptr;
    bi.BytesPerRow = 0;
    bi.Alignment = 0;
    GcoRef<ImageBuffer> buffer(ImageBufferNew(&bi));
    const int32_t got = image_detail::ReadFully(source, ImageBufferData(buffer.get()), n, rowBytes);
    if (got <= 0) break;
    // When the data ends early the band is cut to the rows received. The corners below use the
    // same count, so those rows keep their place and scale, and the loop then ends.
    ImageInfoOf(buffer.get())->Height = got;
    const double t0 = static_cast<double>(y0) / ii.Height;
    // The end of one band and the start of the next come from the same row number and the same
    // formula, so neighbouring bands share their edge exactly and no seam opens between them.
    const double t1 = static_cast<double>(y0 + got) / ii.Height;
    double bandCorners[8];
    for (int k = 0; k < 2; ++k) {
      bandCorners[0 + k] = corners[0 + k] + (corners[4 + k] - corners[0 + k]) * t0;
      bandCorners[2 + k] = corners[2 + k] + (corners[6 + k] - corners[2 + k]) * t0;
      bandCorners[4 + k] = corners[0 + k] + (corners[4 + k] - corners[0 + k]) * t1;
      bandCorners[6 + k] = corners[2 + k] + (corners[6 + k] - corners[2 + k]) * t1;
    }
    GcoRef<ImageBufferSource> bandSource(ImageBufferSourceNew(buffer.get()));
    DvZmu_DrawImage(self, gco::Up<ImageSource>(bandSource.get()), bandCorners);
    if (got < n) break;
  }
}

}  // namespace

void DvZmu_ReduceSize(DvZmu* self, const ImageInfo* info, const double* corners, int32_t* width,
                      int32_t* height) {
  const DevCaps& c = Caps(self);
  const int64_t minWH = self->resizerMinWH;
  // Neither side goes below 1/128 of the original, the configured minimum or 1. The last bound
  // also keeps the sizes from becoming 0. A width of 4000 may be halved down to 31 at the lowest.
  const int64_t minW = std::max<int64_t>({info->Width / 128, minWH, 1});
  const int64_t minH = std::max<int64_t>({info->Height / 128, minWH, 1});
  const int64_t m = std::max(1, ModelComponents(c.img_native_color));
  const int64_t over = self->resizerOversample, res = self->resizerResolution;
  const int64_t limit = self->resizerBytes;
  const int64_t d1 = Trunc(Distance(corners, 0, 1)), d2 = Trunc(Distance(corners, 0, 2));
  int64_t w = *width, h = *height;
  enum { kNone, kSize, kWidth, kHeight };
  for (int guard = 0; guard < 256; ++guard) {
    int64_t samples = w * h;
    // The limit is in bytes and is compared after division by m, so the samples of a one-bit
    // image, eight to a byte, are divided by m as well.
    if (info->BitsPerComponent == 1) samples = w * h / 8 / m;
    int reason = kNone;
    bool stop = false;
    // With m = 3 and a limit of 3000000, an 8-bit 4000 x 1000 image exceeds 1000000 samples. The
    // width is more than twice the height, so it is halved to 2000; 2000000 is still too many, and
    // now both sides are halved, giving 1000 x 500.
    if (limit && limit / m < samples) {
      reason = kSize;
    } else {
      // The width is too fine when it has more than `over` samples per device unit or more than
      // `res` per inch. With over = 2, 2400 samples across 600 units are halved once, as 1200 no
      // longer exceeds 1200. A zero in either setting turns that test off, and d1 = 0 skips both.
      if (w > minWH && d1 != 0 &&
          ((over && w > over * d1) || (res && res < c.x_dpi * w / d1))) {
        reason = kWidth;
      } else if (minWH >= h) {
        stop = true;
      } else if (d2 == 0) {
        stop = true;
      } else if (over && h > over * d2) {
        reason = kHeight;
      } else if (res == 0 || res >= c.y_dpi * h / d2) {
        stop = true;
      } else {
        reason = kHeight;
      }
    }
    if (stop) break;
    if (minW < w) {
      if (reason == kWidth || (reason == kSize && 2 * h < w)) {
        w /= 2;
        continue;
      }
    }
    // A side much longer than the other is shortened first, so a reduction for size tends to even
    // out the proportions before both sides are halved together.
    if (minH < h && (reason == kHeight || 2 * w < h)) {
      h /= 2;
      continue;
    }
    if (minW < w) w /= 2;
    if (minH >= h) {
      // Neither side can shrink further, so the loop ends even though the limit may still be
      // exceeded.
      if (minW >= w) break;
      continue;
    }
    h /= 2;
  }
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
}

// Takes over the caller's use of source. The result is the source itself when it stays uncropped,
// a crop that holds it, or null when nothing lies inside the box, with the source released. The
// corners change only when a crop is made.
ImageSource* DvZmu_CropImage(ImageSource* source, double corners[8], const double box[4],
                             double marginX, double marginY) {
  const ImageInfo* info = ImageInfoOf(source);
  const int32_t bpc = info->BitsPerComponent;
  if ((bpc != 1 && bpc != 8 && bpc != 16) || info->MaskType == kImageMaskExplicit) return source;
  ImageSource* mask = info->Mask;
  if ((info->MaskType == kImageMaskSeparate || info->MaskType == kImageMaskSoft) && mask) {
    const ImageInfo* mi = ImageInfoOf(mask);
    // Image and mask are cut with the same sample rectangle, which only works when both have the
    // same size.
    if (mi->Width != info->Width || mi->Height != info->Height) return source;
  }
  const double m[6] = {corners[2] - corners[0], corners[3] - corners[1], corners[4] - corners[0],
                       corners[5] - corners[1], corners[0],              corners[1]};
  // A degenerate image, such as one drawn with no width, has no inverse matrix to carry the box
  // back to samples, so it is left whole.
  if (!matrix_isvalid(m)) return source;
  double inv[6];
  matrix_invert2(inv, m);
  const double scale[6] = {static_cast<double>(info->Width), 0, 0,
                           static_cast<double>(info->Height), 0, 0};
  double t[6];
  matrix_concat(t, inv, scale);  // device to sample coordinates
  double b[4];
  // The result is the bounding box of the device box in sample coordinates. For a rotated image it
  // covers more samples than are visible, but none of the visible ones is lost.
  m_convert_bounds(box, nullptr, t, b);
  const double W = info->Width, H = info->Height;
  double x0 = std::clamp(b[0], 0.0, W), y0 = std::clamp(b[1], 0.0, H);
  double x1 = std::clamp(b[2], 0.0, W), y1 = std::clamp(b[3], 0.0, H);
  if (!(x1 > x0) || !(y1 > y0)) {
    GCO_Discard(source);
    return nullptr;
  }
  if (x0 == 0 && y0 == 0 && x1 == W && y1 == H) return source;
  if (marginX == 0 && marginY == 0) {
    // Without given margins, two device units are converted to samples, with at least 2 samples on
    // each side. At 4 samples per unit on both axes of an upright image, marginX becomes 8 and
    // marginY 16. Adding the absolute values keeps the margin large enough under rotation.
    double dx = 2, dy = 2;
    matrix_distance(t, &dx, &dy);
    marginY = std::max(2.0, std::fabs(dx) + std::fabs(dy));
    double ex = 2, ey = 0;
    matrix_distance(t, &ex, &ey);
    marginX = std::max(2.0, std::fabs(ex) + std::fabs(ey));
  }
  auto clampTo = [](double v, int32_t hi) { return std::clamp(Trunc(v), 0, hi); };
  int32_t cx0 = clampTo(x0 - marginX, info->Width), cy0 = clampTo(y0 - marginY, info->Height);
  const int32_t cx1 = clampTo(x1 + marginX + 0.5, info->Width);
  const int32_t cy1 = clampTo(y1 + marginY + 0.5, info->Height);
  if (cx0 == 0 && cy0 == 0 && cx1 == info->Width && cy1 == info->Height) return source;
  const bool oneBitMask = mask && ImageInfoOf(mask)->BitsPerComponent == 1;
  // The left edge moves down to a multiple of 8, so that rows of bits start on a whole byte: 21
  // becomes 16. The corners are computed from the rounded value, so the image does not shift.
  if (bpc == 1 || oneBitMask) cx0 &= ~7;
  if (cx1 <= cx0 || cy1 <= cy0) return source;
  // The corners are about to be overwritten with those of the crop, but the mask still has to be
  // cropped from the original ones.
  double entry[8];
  std::memcpy(entry, corners, sizeof entry);
  CropImageSource* crop = CropImageSourceNew(source, cx0, cy0, cx1 - cx0, cy1 - cy0);
  if (!crop) return source;
  // Back to device space: the inverse of t.
  double back[6];
  matrix_invert2(back, t);
  // The points are listed in the corner order used throughout: first row left and right, then last
  // row left and right.
  const double pts[4][2] = {{double(cx0), double(cy0)}, {double(cx1), double(cy0)},
                            {double(cx0), double(cy1)}, {double(cx1), double(cy1)}};
  for (int i = 0; i < 4; ++i) {
    corners[2 * i] = back[0] * pts[i][0] + back[2] * pts[i][1] + back[4];
    corners[2 * i + 1] = back[1] * pts[i][0] + back[3] * pts[i][1] + back[5];
  }
  if (mask && (info->MaskType == kImageMaskSeparate || info->MaskType == kImageMaskSoft)) {
    // The crop holds its own use of the mask; crop that use the same way.
    const ImageInfo* mi = ImageInfoOf(mask);
    const double rx = mi->Width / info->Width, ry = mi->Height / info->Height;
    // The nested call takes over a use of the mask, so one is added for it. The margins passed on
    // are the ones found above, which keeps the nested call from working out its own.
    GCO_Use(mask);
    ImageInfoOf(mask)->Mask = nullptr;
    ImageSource* cropped = DvZmu_CropImage(mask, entry, box, marginX * rx, marginY * ry);
    CropImageSource_SetMask(crop, cropped);
  }
  return gco::Up<ImageSource>(crop);
}

void DvZmu_DrawImage(DvZmu* self, ImageSource* image, const double* cornersIn) {
  const DevCaps& c = Caps(self);
  Dv* d = AsDv(self);
  ImageInfo ii = *ImageInfoOf(image);
  // Level 0 asks for full conversion; higher levels let the device receive samples in the image's
  // own colour space. BeginImage may lower this, and the colour steps below follow the value it
  // leaves.
  int32_t level = Bit(c.image_flags, kImagePassThrough) ? (Bit(c.image_flags, kImageKeepIndexed) ? 2 : 1) : 0;
  Clr* drawColour = ii.MaskType == kStencilMask ? d->fillColor : ii.ColorSpace;
  if (drawColour) ClrSetMode(drawColour, kClrModeImage);
  ImageFields saved(self);
  self->imageColourKind = kClrKindRGB;
  self->imageIndexed = 0;
  if (ii.Width <= 0 || ii.Height <= 0) return;
  double corners[8];
  std::memcpy(corners, cornersIn, sizeof corners);

  Chain chain;
  // The caller keeps its own use. The added one belongs to the chain, which passes it from source
  // to source and releases it at the end.
  GCO_Use(image);
  chain.head = image;
  double box[4];
  if (c.crop_images && DvQuery(AsDv(self), kDvQueryPageBox, box)) {
    chain.head = DvZmu_CropImage(chain.head, corners, box, 0, 0);
    // Nothing of the image lies on the page. CropImage has already released the source, and the
    // null head leaves the chain nothing to release twice.
    if (!chain.head) return;
  }
  ii = *chain.info();
  if (ii.Mask) {
    GCO_Use(ii.Mask);
    chain.mask = ii.Mask;
  }
  self->currentImage = chain.head;
  self->currentMask = chain.mask;
  // One-bit colour images become indices into a palette of device colours.
  if (ii.BitsPerComponent == 1 && ii.MaskType != kStencilMask &&
      (ii.NComponents == 1 || ii.NComponents == 4) && ii.ColorSpace &&
      ClrGetKind(ii.ColorSpace) != kClrKindIndexed && !ii.HasDecode &&
      !(ClrGetKind(ii.ColorSpace) == kClrKindGray && ii.NComponents == 1)) {
    chain.Push(ImageIndexedFromOneBpcNew(chain.head, static_cast<uint32_t>(c.img_native_color)));
    ii = *chain.info();
  }
  ImageInfo ti = ii;
  // The reduced size goes into ti only, while ii keeps the real one. The samples are scaled after
  // the colour steps, and only if the device accepts rows. At levels 1 and 2 no reduction is made
  // before the offer.
  if (level == 0) DvZmu_ReduceSize(self, &ii, corners, &ti.Width, &ti.Height);
  const bool reduced = ti.Width != ii.Width || ti.Height != ii.Height;
  if (ii.MaskType == kStencilMask && c.masks_as_images && !IsPattern(d->fillColor) &&
      c.native_color == 3 && c.img_native_color == 3) {
    const int64_t rowBytes = IMAGE_DATABYTES_PERROW(&ii);
    if (rowBytes * ii.Height > kStencilBandBytes) {
      DrawStencilBands(self, chain.head, ii, corners);
      return;
    }
    // The stencil as an image of the fill colour under an explicit mask.
    chain.stencil = ImageBufferNewFromSource(chain.head);
    ImageSource* data = gco::Up<ImageSource>(ImageBufferSourceNew(chain.stencil));
    GCO_Discard(chain.head);
    chain.head = data;
    GCO_DisPtr(&chain.mask);
    chain.mask = gco::Up<ImageSource>(ImageBufferSourceNew(chain.stencil));
    NativeColor fill{};
    DvZmu_NativeColor(self, d->fillColor, &fill);
    // Two RGB entries, both set to the fill colour. Samples of 0 and 1 therefore look the same,
    // and the mask alone decides what appears.
    uint8_t table[6];
    // Palette entries are bytes: wide components give their high byte.
    const bool wide = c.wide_components != 0;
    for (int i = 0; i < 6; ++i)
      table[i] = static_cast<uint8_t>(wide ? fill.c[i % 3] >> 8 : fill.c[i % 3]);
    GcoRef<Clr> rgb(Clr_NewDevBase(kClrKindRGB));
    chain.indexColour = gco::Up<Clr>(ClrIndex_New(rgb.get(), 2, table, 0));
    ii.MaskType = kImageMaskSeparate;
    ii.Mask = chain.mask;
    ii.ColorSpace = chain.indexColour;
    *chain.info() = ii;
    // This drops the reduction computed above: ti and ii agree again, so the stencil is offered at
    // full size, with the device free to scale it.
    ti = ii;
    ti.Width = ii.Width;
    ti.Height = ii.Height;
    self->currentImage = chain.head;
    self->currentMask = chain.mask;
  }
  if (ii.ColorSpace) {
    self->imageColourKind = static_cast<uint32_t>(ClrGetKind(ii.ColorSpace));
    self->imageIndexed = self->imageColourKind == kClrKindIndexed ? 1 : 0;
  }
  DevImageRecord record{};
  const bool differs = ti.Width != ii.Width || ti.Height != ii.Height;
  // The unreduced info is passed only when the sizes differ. A null there tells BeginImage that a
  // larger mask may set the announced size.
  const int32_t r = BeginImage(self, &chain, &ti, self->imageColourKind, corners, &record, &level,
                               differs ? &ii : nullptr);
  // The device has taken the image or wants nothing of it, so no rows and no end record follow.
  // The destructors release the chain and restore the fields.
  if (r < 0) return;
  ii = *chain.info();
  if (r == 0) {
    // Cells are sent as filled polygons, so their samples must be in the model of fill colours,
    // which can differ from the one for images.
    record.sample_model = c.native_color;
    if (record.kind == kDvImageBlackWhite) record.kind = kDvImageColour;  // cells need samples
    ti = ii;
    if (reduced) {
      ImageInfo reducedSize = ii;
      DvZmu_ReduceSize(self, &ii, corners, &reducedSize.Width, &reducedSize.Height);
      ti.Width = reducedSize.Width;
      ti.Height = reducedSize.Height;
    }
  }
  // Samples.
  const bool indexed = self->imageIndexed != 0;
  if (record.kind == kDvImageBlackWhite) {
    if (!Bit(c.image_flags, kDevImageTwoColour)) {
      ImageInfo* hi = chain.info();
      if (indexed && !hi->HasDecode && hi->ColorSpace) {
        double base0[kClrMaxComps] = {}, base1[kClrMaxComps] = {};
        GcoRef<Clr> probe(GenericClone(hi->ColorSpace));
        double v = 0;
        ClrSetComponents(probe.get(), 1, &v);
        ClrGetBaseComponents(probe.get(), base0);
        v = 1;
        ClrSetComponents(probe.get(), 1, &v);
        ClrGetBaseComponents(probe.get(), base1);
        // A palette with the lighter entry first needs its bits inverted for a mono device. With
        // base components 1 and 0 the decode becomes 1 0, and the decoder below turns index 0 into
        // bit 1. Two-colour devices skip this because the record carries the colours.
        if (base0[0] > base1[0]) {
          hi->HasDecode = 1;
          hi->Decode[0] = base0[0];
          hi->Decode[1] = base1[0];
        }
      }
      if (hi->HasDecode) {
        const double dec[2] = {hi->Decode[0], hi->Decode[1]};
        chain.Push(ImageDecoderNew(chain.head, 1, 0, dec, nullptr));
      }
    }
  } else if (record.kind == kDvImageColour) {
    ImageInfo* hi = chain.info();
    // The key ranges are compared with the samples as they are stored. The decode is therefore
    // held back, the key is turned into a mask first, and only then is the decoder pushed.
    const bool keyAndDecode = hi->HasDecode && hi->MaskType == kImageMaskColorKey;
    double decode[2 * MAX_COLOR_COMPONENTS];
    std::memcpy(decode, hi->Decode, sizeof decode);
    const bool hasDecode = hi->HasDecode && !keyAndDecode;
    double rangesBuf[2 * MAX_COLOR_COMPONENTS];
    const double* ranges =
        hi->ColorSpace && ClrGetRanges(hi->ColorSpace, rangesBuf) ? rangesBuf : nullptr;
    // Indices of more than 8 bits stay at 16 even for an 8-bit device, since cutting them would
    // select other palette entries. The resolved colours are reduced afterwards.
    const uint32_t outBits =
        hi->BitsPerComponent > 8 && (Bit(c.image_formats, kDevFormatSample16) || indexed) ? 16 : 8;
    if (keyAndDecode) hi->HasDecode = 0;
    if (hasDecode || static_cast<uint32_t>(hi->BitsPerComponent) != outBits)
      chain.Push(ImageDecoderNew(chain.head, outBits, indexed ? 1 : 0, hasDecode ? decode : nullptr,
                                 ranges));
    if (chain.info()->MaskType == kImageMaskColorKey) {
      chain.Push(ImageExplicitFromChromaKeyNew(chain.head));
      GCO_DisPtr(&chain.mask);
      // The new head brings the mask it derived from the key. The chain takes a use of its own,
      // because it releases its mask separately from the head.
      chain.mask = chain.info()->Mask;
      GCO_Use(chain.mask);
      if (keyAndDecode)
        chain.Push(ImageDecoderNew(chain.head, outBits, indexed ? 1 : 0, decode, ranges));
    }
    if (record.mask_depth && chain.mask) {
      const ImageInfo* hi2 = chain.info();
      const ImageInfo* mi = ImageInfoOf(chain.mask);
      // A mask smaller than the image in either direction is brought to the image's size here. A
      // larger one is left alone until the final size of the image is known.
      if (mi->Width < hi2->Width || mi->Height < hi2->Height)
        Resize(&chain.mask, hi2->Width, hi2->Height);
      mi = ImageInfoOf(chain.mask);
      if (hi2->MaskType != kImageMaskSoft) {
        // The device expects set bits to hide samples, so a mask whose decode falls from 1 to 0 is
        // inverted once here.
        if (record.mask_depth == 1 && mi->HasDecode && mi->Decode[0] > mi->Decode[1])
          chain.PushMask(ImageSourceNotNew(chain.mask));
      } else if (record.mask_depth == 1) {
        // Soft values mean opacity, but in a one-bit mask a set bit hides. The decode is therefore
        // reversed: without one, the pair 1 0 turns full opacity into bit 0, which paints, and
        // zero opacity into bit 1, which hides.
        const double pair[2] = {mi->HasDecode ? mi->Decode[1] : 1.0, mi->HasDecode ? mi->Decode[0] : 0.0};
        chain.PushMask(ImageDecoderNew(chain.mask, 1, 0, pair, nullptr));
      } else if (mi->BitsPerComponent != 8 || mi->HasDecode) {
        chain.PushMask(ImageDecoderNew(chain.mask, 8, 0, mi->HasDecode ? mi->Decode : nullptr, nullptr));
      }
    }
  } else {
    ImageInfo* hi = chain.info();
    // After this step set bits mean paint. With the decode 1 0 they already do, so only the flag
    // is cleared. Otherwise zeros paint, so the bits are inverted and the info records the new
    // meaning. StencilCells depends on this.
    if (hi->HasDecode && hi->Decode[1] <= hi->Decode[0]) {
      hi->HasDecode = 0;
    } else {
      chain.Push(ImageSourceNotNew(chain.head));
      ImageInfo* ni = chain.info();
      ni->HasDecode = 1;
      ni->Decode[0] = 1.0;
      ni->Decode[1] = 0.0;
    }
  }
  // Colour.
  if (record.kind == kDvImageColour) {
    if (level == 1) {
      // A palette may itself rest on an indirect space, so the lookup is repeated until the space
      // is direct. The count of 8 bounds the loop should resolving not change the space.
      for (int guard = 0; guard < 8; ++guard) {
        Clr* cs = chain.info()->ColorSpace;
        ClrIndirect* ind = cs && ClrGetKind(cs) == kClrKindIndexed ? SafeCast<ClrIndirect>(cs) : nullptr;
        if (!ind) break;
        chain.Push(ImageResolveIndirectNew(chain.head, ind));
        if (Clr* now = chain.info()->ColorSpace) self->imageColourKind = static_cast<uint32_t>(ClrGetKind(now));
      }
    } else if (level == 0) {
      for (int guard = 0; guard < 8; ++guard) {
        Clr* cs = chain.info()->ColorSpace;
        // Level 0 resolves every space the cast accepts, not just Indexed ones, because the
        // converter below works between colour families only.
        ClrIndirect* ind = cs ? SafeCast<ClrIndirect>(cs) : nullptr;
        if (!ind) break;
        ClrSetMode(cs, kClrModeImage);
        chain.Push(ImageResolveIndirectNew(chain.head, ind));
        if (Clr* now = chain.info()->ColorSpace) self->imageColourKind = static_cast<uint32_t>(ClrGetKind(now));
      }
      const uint32_t from = DvZmu_ColorFamily(chain.info()->ColorSpace);
      const auto to = static_cast<uint32_t>(record.sample_model);
      if (from != to) chain.Push(ImageColorConverterNew(chain.head, from, to));
      // The transfer tables act on device components, so they come after the conversion. Three and
      // four components use the tables from the first on, while a single component uses the
      // fourth. A function of type null counts as not set.
      if (const GStateRecord* g = self->context->GState; g && g->transfer_active) {
        const int32_t n = chain.info()->NComponents;
        const uint8_t* tables[4] = {g->transfer_tables[0], g->transfer_tables[1],
                                    g->transfer_tables[2], g->transfer_tables[3]};
        auto has = [&](int i) { return g->transfer[i].type != kPsNull; };
        if (n == 3 && has(0)) chain.Push(ImageGammaConverterNew(chain.head, tables, 3, 256, 0));
        else if (n == 4 && has(0)) chain.Push(ImageGammaConverterNew(chain.head, tables, 4, 256, 1));
        else if (n == 1 && has(3)) chain.Push(ImageGammaConverterNew(chain.head, &tables[3], 1, 256, 0));
      }
      if (indexed && chain.info()->BitsPerComponent > 8 && !Bit(c.image_formats, kDevFormatSample16))
        chain.Push(ImageDecoderNew(chain.head, 8, 1, nullptr, nullptr));
    }
  }
  if (Bit(c.image_formats, kDevFormatSample16) && c.sample16_order <= 0 &&
      chain.info()->BitsPerComponent == 16)
    chain.Push(ImageByteSwapNew(chain.head));
  // Geometry.
  ii = *chain.info();
  bool resized = false;
  if (r > 0) {
    if (ii.Width != ti.Width || ii.Height != ti.Height) {
      // The device was told the size in ti when it accepted the image, so the rows must now be
      // brought to exactly that size.
      Resize(&chain.head, ti.Width, ti.Height);
      resized = true;
    }
  } else {
    resized = reduced;
  }
  ii = *chain.info();
  if (record.mask_depth && ii.BitsPerComponent == 8 && chain.mask) {
    const ImageInfo* mi = ImageInfoOf(chain.mask);
    if (mi->Width != ii.Width || mi->Height != ii.Height) {
      if (resized)
        Resize(&chain.mask, ii.Width, ii.Height);
      else if (mi->Height >= ii.Height && mi->Width >= ii.Width)
        Resize(&chain.head, mi->Width, mi->Height);
    }
  }
  if (r == 0 && chain.mask) {
    // Cells read the mask bit of every sample: the mask has the image's size.
    const ImageInfo* hi = chain.info();
    const ImageInfo* mi = ImageInfoOf(chain.mask);
    if (mi->Width != hi->Width || mi->Height != hi->Height) Resize(&chain.mask, hi->Width, hi->Height);
  }
  if (r == 0 && !c.stroke_cells) {
    const ImageInfo* hi = chain.info();
    const int64_t d1 = Trunc(Distance(corners, 0, 1));
    if (d1 != 0) {
      // Each run of samples may become a polygon, so very fine images are thinned. For 3000
      // samples across 600 units at 300 dpi, spi is 1500, above 255, and the width drops to 200,
      // which is 100 per inch. A side that would reach 0 leaves the image unscaled.
      const int64_t spi = int64_t{hi->Width} * c.x_dpi / d1;
      if (spi > 255) {
        const auto w = static_cast<int32_t>(int64_t{hi->Width} * 100 / spi);
        const auto h = static_cast<int32_t>(int64_t{hi->Height} * 100 / spi);
        if (w > 0 && h > 0) {
          Resize(&chain.head, w, h);
          if (chain.mask) Resize(&chain.mask, w, h);
        }
      }
    }
  }
  // Sending.
  ii = *chain.info();
  self->currentImage = chain.head;
  self->currentMask = chain.mask;
  uint8_t localRow[4096];
  uint8_t localMask[1024];
  RowBuffer row(localRow, sizeof localRow, IMAGE_DATABYTES_PERROW(&ii));
  rt_TryBlock blk;
  // Once the device has accepted the image it must receive the end record, whatever happens while
  // the rows are sent. Errors are therefore caught here, the end is sent, and the error is thrown
  // again as the last step.
  RT_TRY(blk) {
    const ImageInfo* mi = chain.mask ? ImageInfoOf(chain.mask) : nullptr;
    if (mi && mi->NComponents != 1) RT_THROW_MSG(Error_Code(kErr_SyntaxError), "invalid mask");
    RowBuffer maskRow(localMask, sizeof localMask, mi ? IMAGE_DATABYTES_PERROW(mi) : 0);
    bool sendRows = true;
    if (r > 0 && c.whole_images) {
      record.source = chain.head;
      // The device reads the rows from record.source by itself. With any answer but 0 the rows are
      // sent one at a time as usual.
      if (DvZmu_Call(self, DV_IMAGE_WHOLE, &record, drawColour, self->fillOverprint) == 0)
        sendRows = false;
    }
    NativeColor base = record.color;
    for (int32_t y = 0; sendRows && y < ii.Height; ++y) {
      // An image whose data ends early simply stops; the rows already sent stay. The mask is read
      // in step with the image, one row for each, so the two must have equal heights to stay
      // aligned.
      if (ImageSourceRead(chain.head, row.get(), 1) == 0) break;
      const uint8_t* maskData = nullptr;
      if (chain.mask && ImageSourceRead(chain.mask, maskRow.get(), 1) > 0) maskData = maskRow.get();
      if (r == 0) {
        if (ii.MaskType == kStencilMask)
          StencilCells(self, &ii, base, corners, row.get(), y);
        else
          ImageCells(self, &ii, base, corners, row.get(), maskData, y, drawColour);
      } else {
        DevImageRowRecord rr{};
        rr.width = static_cast<uint64_t>(ii.Width);
        rr.row = row.get();
        rr.mask_row = maskData;
        if (DvZmu_Send(self, DV_IMAGE_ROW, &rr) != 0) PS_THROW(kPse_unregistered);
      }
    }
  } RT_CATCH(blk) {}
  if (r > 0) {
    const uint32_t answer = DvZmu_Send(self, DV_IMAGE_END, nullptr);
    // A failure to end the image is reported only if the rows went through. Otherwise the first
    // error is the one that reaches the caller.
    if (!blk.thrown && answer != 0) PS_THROW(kPse_unregistered);
  }
  if (blk.thrown) rt_RethrowException(&blk.code);
}

void DvZmu_DrawGlyphBitmap(DvZmu* self, const DvBitmap* bitmap, const double* origin,
                           const double* size) {
  if (!bitmap || !origin || !size) return;
  const DevCaps& c = Caps(self);
  Dv* d = AsDv(self);
  if (Bit(c.image_flags, kDevImageGlyphBitmaps)) {
    // A resolution of 0 leaves the values unrounded to the device grid.
    auto grid = [&](double v, int32_t r) {
      // The value is rounded and then cut down to a multiple of the glyph grid. With g = 75 and r
      // = 300 the step is 4 units: 103 * 75 / 300 gives 25, and 25 * 300 / 75 gives 100. The
      // 64-bit type keeps the products from overflowing.
      int64_t x = Trunc(v + 0.5);
      const int64_t g = c.glyph_resolution;
      if (g > 0 && r > 0) x = ((x * g) / r * r) / g;
      return static_cast<int32_t>(x);
    };
    DevGlyphBitmapRecord r{};
    r.width = bitmap->width;
    r.rows = bitmap->height;
    r.stride = bitmap->stride;
    r.pixels = bitmap->data;
    r.corner[0] = grid(origin[0], c.x_dpi);
    r.corner[1] = grid(origin[1], c.y_dpi);
    r.size[0] = grid(size[0], c.x_dpi);
    r.size[1] = grid(size[1], c.y_dpi);
    // Glyph bitmaps are text, so the fill is converted with the text mode here. On the path below,
    // the same bitmap is a stencil image and gets the image mode.
    if (d->fillColor) ClrSetMode(d->fillColor, kClrModeText);
    DvZmu_NativeColor(self, d->fillColor, &r.color);
    r.alpha = static_cast<float>(d->fillAlpha);
    if (DvZmu_Send(self, DV_GLYPHBITMAP, &r) != 0) PS_THROW(kPse_unregistered);
    return;
  }
  if (bitmap->width == 0 || bitmap->height == 0) return;
  // Without direct support the bitmap becomes a stencil image and takes the general image path.
  // The unsigned sizes are capped at INT32_MAX because the image fields are signed.
  ImageInfo info{};
  info.Width = static_cast<int32_t>(std::min<uint32_t>(bitmap->width, INT32_MAX));
  info.Height = static_cast<int32_t>(std::min<uint32_t>(bitmap->height, INT32_MAX));
  info.NComponents = 1;
  info.BitsPerComponent = 1;
  info.BytesPerRow = static_cast<int32_t>(std::min<uint32_t>(bitmap->stride, INT32_MAX));
  info.Alignment = -1;
  info.Orientation = 1;
  // The decode 1 0 makes set bits paint, which is how the bitmap stores its ink. The stencil step
  // in DvZmu_DrawImage then leaves the bits as they are.
  info.HasDecode = 1;
  info.Decode[0] = 1.0;
  info.Decode[1] = 0.0;
  info.MaskType = kStencilMask;
  // One factor is widened before the multiplication, so a large bitmap does not wrap around in 32
  // bits.
  const int64_t bytes = int64_t{bitmap->stride} * bitmap->height;
  GcoRef<ImageBuffer> buffer(ImageBufferNewOnData(&info, bitmap->data, bytes));
  GcoRef<ImageBufferSource> source(ImageBufferSourceNew(buffer.get()));
  // The origin is the start of the first row, and the rows run towards smaller y. Origin (100,
  // 200) with size (10, 12) gives (100, 200), (110, 200), (100, 188) and (110, 188).
  const double corners[8] = {origin[0],           origin[1],           origin[0] + size[0], origin[1],
                             origin[0],           origin[1] - size[1], origin[0] + size[0],
                             origin[1] - size[1]};
  DvDrawImage(AsDv(self), gco::Up<ImageSource>(source.get()), corners);
}
