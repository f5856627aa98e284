// Outline and pixel-map owners over the rasteriser's records.
#include "fonts/ftoutline.h"

#include FT_BBOX_H

#include <climits>
#include <cstring>

#include "fonts/fnt_ft.h"
#include "runtime/rt_error.h"

namespace {

// Largest pixel map made for a glyph: a side of 32767 pixels and 256 MiB.
constexpr int64_t kMaxSide = 32767;
// Needed beside the side limit: 32767 by 32767 pixels at one byte each come to 1,073,676,289
// bytes, four times this. It also keeps the byte count within the 32-bit size field.
constexpr int64_t kMaxBytes = int64_t{1} << 28;

// Outlines are created, rendered and released with this one library; FreeType frees an outline's
// arrays through the memory functions of the library it is given.
FT_Library Lib() { return reinterpret_cast<FT_Library>(FntFTLibrary()); }

// ----- FtGrayMap ---------------------------------------------------------------------------

void FtGrayMap_Destroy(FtGrayMap* m) {
  rt_free(m->bitmap.buffer);
  m->bitmap.buffer = nullptr;
  Generic_Destroy(gco::AsGeneric(m));
}

// Fills the Clone slot of both classes. Each object owns its buffer or point arrays, and a plain
// copy of the record would have them released twice.
Generic* Unclonable(Generic*) { RT_FAIL("assert: 0"); }

void FtGrayMap_Clear(FtGrayMap* m) {
  if (m->bitmap.buffer) std::memset(m->bitmap.buffer, 0, m->size);
}
void FtGrayMap_Invert(FtGrayMap* m) {
  // Flips whole bytes, including any padding at the end of a row. With size 0 the loop does not
  // run, so the null buffer is not touched.
  for (uint32_t i = 0; i < m->size; ++i) m->bitmap.buffer[i] = static_cast<uint8_t>(~m->bitmap.buffer[i]);
}
uint8_t* FtGrayMap_Row(FtGrayMap* m, int32_t r) {
  if (!(r >= 0 && r < static_cast<int>(m->bitmap.rows)))
    RT_FAIL("assert: row >= 0 && row < (int)self->fBmp.rows");
  // The offset is computed in 64 bits. The pitch is not negative, so row 0 is at the start of the
  // buffer.
  return m->bitmap.buffer + static_cast<int64_t>(r) * m->bitmap.pitch;
}
FT_Bitmap* FtGrayMap_Bitmap(FtGrayMap* m) { return &m->bitmap; }
int32_t FtGrayMap_Pitch(FtGrayMap* m) { return m->bitmap.pitch; }
uint32_t FtGrayMap_Size(FtGrayMap* m) { return m->size; }

FtGrayMap* FtGrayMap_New(GcoClass* c, int32_t width, int32_t rows, int32_t grays,
                         int32_t alignment) {
  FtGrayMapBind_C(c);
  int64_t perByte;
  // Sets the number of pixels packed in a byte. Any value below 3, zero and negatives included,
  // gives a one-bit map; values such as 3 or 8 fail.
  if (grays < 3) perByte = 8;
  else if (grays == 4) perByte = 4;
  else if (grays == 16) perByte = 2;
  else if (grays == 256) perByte = 1;
  else RT_FAIL("assert: invalid depth");
  if (width < 0 || rows < 0 || width > kMaxSide || rows > kMaxSide) return nullptr;
  // Rounds up to whole bytes and then to the alignment: 10 one-bit pixels need (10 + 7) / 8 = 2
  // bytes, and alignment 4 makes that (2 + 3) / 4 * 4 = 4.
  int64_t pitch = (width + perByte - 1) / perByte;
  if (alignment > 1) pitch = (pitch + alignment - 1) / alignment * alignment;
  const int64_t bytes = pitch * rows;
  // Both limits are tested before anything is allocated, so the null return leaves nothing to
  // release.
  if (pitch > INT32_MAX || bytes > kMaxBytes) return nullptr;
  FtGrayMap* m = GenericAlloc<FtGrayMap>(c);
  m->size = static_cast<uint32_t>(bytes);
  m->bitmap.rows = static_cast<unsigned>(rows);
  m->bitmap.width = static_cast<unsigned>(width);
  m->bitmap.pitch = static_cast<int>(pitch);
  m->bitmap.buffer = bytes > 0 ? static_cast<unsigned char*>(rt_clalloc(bytes)) : nullptr;
  // Maps of 4 and 16 grays share the gray pixel mode with 256; this count is what lets
  // FtOutline_Render tell them apart.
  m->bitmap.num_grays = static_cast<unsigned short>(grays < 3 ? 2 : grays);
  m->bitmap.pixel_mode = grays < 3 ? FT_PIXEL_MODE_MONO : FT_PIXEL_MODE_GRAY;
  m->bitmap.palette_mode = 0;
  m->bitmap.palette = nullptr;
  return m;
}

// ----- FtOutline ---------------------------------------------------------------------------

void FtOutline_Destroy(FtOutline* o) {
  // An outline made without points has no arrays from FreeType, so there is nothing to hand back.
  if (o->outline.points || o->outline.contours) FT_Outline_Done(Lib(), &o->outline);
  std::memset(&o->outline, 0, sizeof o->outline);
  Generic_Destroy(gco::AsGeneric(o));
}

void FtOutline_Translate(FtOutline* o, int32_t dx, int32_t dy) {
  FT_Outline_Translate(&o->outline, dx, dy);
}

// Maps x to xx*x + xy*y and y to yx*x + yy*y. Factors become 16.16 fixed point, so 0.5 is passed
// as 32768. All four are checked before the points are touched, so a refused matrix changes
// nothing.
void FtOutline_Transform(FtOutline* o, double xx, double xy, double yx, double yy) {
  FT_Matrix m;
  FT_Fixed* out[4] = {&m.xx, &m.xy, &m.yx, &m.yy};
  const double in[4] = {xx, xy, yx, yy};
  for (int i = 0; i < 4; ++i) {
    // A 16.16 value out of range (or not a number) makes the outline empty
    // of meaning; it is left as it is.
    if (!(in[i] > -32767.0 && in[i] < 32767.0)) return;
    *out[i] = static_cast<FT_Fixed>(in[i] * 65536.0);
  }
  FT_Outline_Transform(&o->outline, &m);
}

void FtOutline_BBox(FtOutline* o, int32_t out[4]) {
  FT_BBox b = {0, 0, 0, 0};
  // An outline without points reports a box of four zeros.
  if (o->outline.n_points > 0) FT_Outline_Get_BBox(&o->outline, &b);
  // FT_Pos is a long and can be wider than the 32-bit results, so values outside that range are
  // clamped rather than cut.
  const FT_Pos v[4] = {b.xMin, b.yMin, b.xMax, b.yMax};
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<int32_t>(v[i] > INT32_MAX ? INT32_MAX : v[i] < INT32_MIN ? INT32_MIN : v[i]);
}

// Draws over what the map already holds; a map used again has to be cleared first. The result is 0
// on success and is also kept in the error field.
int32_t FtOutline_Render(FtOutline* o, FtGrayMap* m) {
  FT_Bitmap* b = &m->bitmap;
  // The rasteriser writes one bit or one byte a pixel: a map of 4 or 16
  // grays has rows too short for it.
  const bool layoutOk = b->pixel_mode == FT_PIXEL_MODE_MONO || b->num_grays == 256;
  o->error = layoutOk ? static_cast<uint32_t>(FT_Outline_Get_Bitmap(Lib(), &o->outline, b))
                      : static_cast<uint32_t>(FT_Err_Invalid_Argument);
  return static_cast<int32_t>(o->error);
}

// Takes the point count of each contour, then the x, y pairs of all contours in one run, with one
// flag per point. A nonzero flag marks a cubic control point; with null flags all points lie on
// the curve.
FtOutline* FtOutline_New(GcoClass* c, int32_t n, const uint32_t* counts, const int32_t* points,
                         const uint32_t* flags) {
  FtOutlineBind_C(c);
  int64_t total = 0, used = 0;
  for (int32_t i = 0; i < n; ++i) {
    total += counts[i];
    if (counts[i]) ++used;
    // Tested inside the loop, so a huge count is refused at once and the sum stays far from
    // overflow.
    if (total > FT_OUTLINE_POINTS_MAX) return nullptr;
  }
  if (used > FT_OUTLINE_CONTOURS_MAX) return nullptr;
  FtOutline* o = GenericAlloc<FtOutline>(c);
  // No points is not an error: the caller gets an empty outline, while null is kept for failure.
  if (n < 1 || total == 0) return o;
  if (FT_Outline_New(Lib(), static_cast<FT_UInt>(total), static_cast<FT_Int>(used), &o->outline) != 0) {
    // Clears the record so that FtOutline_Destroy, run by the discard, does not release arrays
    // that were never made.
    std::memset(&o->outline, 0, sizeof o->outline);
    GCO_Discard(gco::AsGeneric(o));
    return nullptr;
  }
  for (int64_t k = 0; k < total; ++k) {
    o->outline.points[k].x = points[2 * k];
    o->outline.points[k].y = points[2 * k + 1];
    o->outline.tags[k] = static_cast<char>(flags && flags[k] ? FT_CURVE_TAG_CUBIC : FT_CURVE_TAG_ON);
  }
  // Each contour ends at its last point; contours without points are left
  // out (the rasteriser takes no empty contour).
  int64_t end = -1, contour = 0;
  // For counts 4, 0, 3 the end index goes from -1 to 3 and then 6, and contours holds 3 and 6.
  // This skips the same entries as the count of used above, so the array is filled exactly.
  for (int32_t i = 0; i < n; ++i) {
    if (!counts[i]) continue;
    end += counts[i];
    o->outline.contours[contour++] = static_cast<short>(end);
  }
  o->outline.n_contours = static_cast<short>(used);
  o->outline.n_points = static_cast<short>(total);
  o->outline.flags |= FT_OUTLINE_HIGH_PRECISION;
  return o;
}

int FtOutline_FactoryInit(GcoClass* c) {
  // Lib reaches the rasteriser through the FntFT class, so that class is bound before this one is
  // set up.
  FntFTBind();
  return Generic_FactoryInit(c);
}

}  // namespace

GCO_CLASS(FtGrayMap, {
    .instance = {gco::slot<GenericOp::Destroy, FtGrayMap_Destroy>(),
                 gco::slot<GenericOp::Clone, Unclonable>(),
                 gco::slot<FtGrayMapOp::Clear, FtGrayMap_Clear>(),
                 gco::slot<FtGrayMapOp::Invert, FtGrayMap_Invert>(),
                 gco::slot<FtGrayMapOp::Row, FtGrayMap_Row>(),
                 gco::slot<FtGrayMapOp::Bitmap, FtGrayMap_Bitmap>(),
                 gco::slot<FtGrayMapOp::Pitch, FtGrayMap_Pitch>(),
                 gco::slot<FtGrayMapOp::Size, FtGrayMap_Size>()},
    .klass = {gco::slot<FtGrayMapCls::New, FtGrayMap_New>()},
})

GCO_CLASS(FtOutline, {
    .instance = {gco::slot<GenericOp::Destroy, FtOutline_Destroy>(),
                 gco::slot<GenericOp::Clone, Unclonable>(),
                 gco::slot<FtOutlineOp::Translate, FtOutline_Translate>(),
                 gco::slot<FtOutlineOp::Transform, FtOutline_Transform>(),
                 gco::slot<FtOutlineOp::BBox, FtOutline_BBox>(),
                 gco::slot<FtOutlineOp::Render, FtOutline_Render>()},
    .klass = {gco::slot<GenericCls::FactoryInit, FtOutline_FactoryInit>(),
              gco::slot<FtOutlineCls::New, FtOutline_New>()},
})
