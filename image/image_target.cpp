// Image targets, the mirror and turn operations of image buffers, the
// placement of axis-aligned images, the JPEG file source and target, the
// resampling target and the pump of an image with its mask.
#include "image/image_target.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "geometry/gxe.h"
#include "image/image_imp.h"
#include "streams/ffs_dct.h"
#include "streams/ffs_file.h"

using namespace image_detail;

namespace {

// Copies pixel si of src to pixel di of dst, pixels of bpp bits.
inline void CopyPixel(const uint8_t* src, int64_t si, uint8_t* dst, int64_t di, int64_t bpp) {
  // Pixels of whole bytes are copied at once. Others, such as 4-bit CMYK, go bit by bit from the
  // high end; zero bits are written as well, so the target needn't be cleared and its neighbouring
  // pixels keep their bits.
  if (bpp % 8 == 0) {
    std::memcpy(dst + di * (bpp / 8), src + si * (bpp / 8), static_cast<size_t>(bpp / 8));
    return;
  }
  for (int64_t b = 0; b < bpp; ++b) {
    const int64_t s = si * bpp + b, d = di * bpp + b;
    const uint8_t bit = static_cast<uint8_t>(0x80 >> (d & 7));
    if ((src[s >> 3] >> (7 - (s & 7))) & 1)
      dst[d >> 3] |= bit;
    else
      dst[d >> 3] &= static_cast<uint8_t>(~bit);
  }
}

inline int64_t BitsPerPixel(const ImageInfo* info) {
  return int64_t{info->NComponents} * info->BitsPerComponent;
}

}  // namespace

// ----- ImageBuffer: mirror and turn --------------------------------------------------------

void ImageBuffer_MirrorX(ImageBuffer* self) {
  const ImageInfo* info = &self->super.Info;
  const int64_t bpp = BitsPerPixel(info);
  const int64_t w = info->Width;
  // The row is copied aside because it is rewritten from the left while being read from the right;
  // without the copy, the second half would read pixels already replaced.
  RowArea tmp(IMAGE_DATABYTES_PERROW(info), 4096);
  for (int32_t y = 0; y < info->Height; ++y) {
    uint8_t* row = ImageBufferRowPointer(self, y);
    std::memcpy(tmp.data(), row, static_cast<size_t>(IMAGE_DATABYTES_PERROW(info)));
    for (int64_t x = 0; x < w; ++x) CopyPixel(tmp.data(), w - 1 - x, row, x, bpp);
  }
}

void ImageBuffer_MirrorY(ImageBuffer* self) {
  const ImageInfo* info = &self->super.Info;
  const int64_t n = IMAGE_DATABYTES_PERROW(info);
  RowArea tmp(n, 4096);
  // Swaps rows from both ends until the indices meet. The middle row of an odd height stays put,
  // and a height of 0 or 1 does nothing.
  for (int32_t y = 0, z = info->Height - 1; y < z; ++y, --z) {
    uint8_t* a = ImageBufferRowPointer(self, y);
    uint8_t* b = ImageBufferRowPointer(self, z);
    std::memcpy(tmp.data(), a, static_cast<size_t>(n));
    std::memcpy(a, b, static_cast<size_t>(n));
    std::memcpy(b, tmp.data(), static_cast<size_t>(n));
  }
}

// A half turn equals the two mirrorings in either order, and both work in place, so no second
// buffer is needed.
void ImageBuffer_Rotate180(ImageBuffer* self) {
  ImageBuffer_MirrorY(self);
  ImageBuffer_MirrorX(self);
}

// Makes an empty buffer of the same format with width and height exchanged; no pixels are copied.
// The row length belongs to the old width and is reset so that it is worked out anew, and a
// negative Alignment isn't carried over.
ImageBuffer* ImageBuffer_NewTurned(ImageBuffer* self) {
  ImageInfo info = self->super.Info;
  std::swap(info.Width, info.Height);
  if (info.Alignment < 0) info.Alignment = 0;
  info.BytesPerRow = 0;
  return ImageBufferNew(&info);
}

namespace {

// Quarter turn into target, or into a new buffer if target is null. The two buffers must be
// distinct, since source pixels are still being read while target pixels are written.
ImageBuffer* Turn(ImageBuffer* self, ImageBuffer* target, uint32_t direction) {
  const ImageInfo* s = &self->super.Info;
  // Holds a newly made buffer until the return, so an error on the way releases it.
  GcoRef<ImageBuffer> made;
  if (!target) {
    made.reset(ImageBuffer_NewTurned(self));
    target = made.get();
  }
  const ImageInfo* t = &target->super.Info;
  if (s->NComponents != t->NComponents || s->BitsPerComponent != t->BitsPerComponent ||
      s->Width != t->Height || s->Height != t->Width)
    GXE_THROW(kGxe_RangeCheck);
  // Orientation 1 reverses the direction, so the same request gives the same visible turn for
  // either row order.
  const uint32_t eff = s->Orientation == 1 ? !direction : direction;
  const int64_t bpp = BitsPerPixel(s);
  for (int32_t y = 0; y < s->Height; ++y) {
    const uint8_t* src = ImageBufferRowPointer(self, y);
    for (int32_t x = 0; x < s->Width; ++x) {
      // For a source 3 wide and 2 high with eff set, pixel (0, 0) goes to row 2, column 0 and
      // pixel (2, 0) to row 0, column 0. With eff clear, pixel (0, 0) goes to row 0, column 1.
      const int32_t row = eff ? s->Width - 1 - x : x;
      const int32_t col = eff ? y : s->Height - 1 - y;
      CopyPixel(src, x, ImageBufferRowPointer(target, row), col, bpp);
    }
  }
  // A new buffer passes to the caller with its use. A target the caller gave is returned as it
  // came, with no use added.
  return made ? made.release() : target;
}

}  // namespace

ImageBuffer* ImageBuffer_TurnPositive(ImageBuffer* self, ImageBuffer* target) {
  return Turn(self, target, 1);
}
ImageBuffer* ImageBuffer_TurnNegative(ImageBuffer* self, ImageBuffer* target) {
  return Turn(self, target, 0);
}

// ----- buffer targets -------------------------------------------------------------------------

namespace {

// Shared by the plain, mirrored and turned targets. It adds a use of its own, so the caller keeps
// the one it has and must still give it up.
void ImageBufferTarget_Setup(ImageBufferTarget* self, ImageBuffer* buffer) {
  RT_ASSERT(buffer != nullptr);
  self->super.super.Info = buffer->super.Info;
  GCO_Use(buffer);
  self->Buffer = buffer;
  self->NextRow = 0;
}

ImageBufferTarget* ImageBufferTarget_New(GcoClass* c, ImageBuffer* buffer) {
  ImageBufferTargetBind_C(c);
  auto* self = GenericAlloc<ImageBufferTarget>(c);
  ImageBufferTarget_Setup(self, buffer);
  return self;
}

// Incoming rows lie packed at the data length, while buffer rows are found through
// ImageBufferRowPointer, which is why they are copied one by one. Rows beyond the height are
// ignored, and the smaller count is returned.
int32_t ImageBufferTarget_Write(ImageBufferTarget* self, const uint8_t* rows, int32_t nrows) {
  const ImageInfo* info = ImageInfoOf(self);
  const int32_t n = std::min(nrows, info->Height - self->NextRow);
  if (n < 1) return 0;
  const int64_t d = IMAGE_DATABYTES_PERROW(info);
  for (int32_t i = 0; i < n; ++i)
    std::memcpy(ImageBufferRowPointer(self->Buffer, self->NextRow + i), rows + int64_t{i} * d,
                static_cast<size_t>(d));
  self->NextRow += n;
  return n;
}

// The buffer is lent: no use is added, so a caller that wants to outlive this target must take its
// own.
ImageBuffer* ImageBufferTarget_Buffer(ImageBufferTarget* self) { return self->Buffer; }

void ImageBufferTarget_Destroy(ImageBufferTarget* self) {
  ImageBuffer* b = self->Buffer;
  self->Buffer = nullptr;
  GCO_Discard(b);
  gco::supercall<GenericOp::Destroy>(gImageTarget, self);
}

MirrorImageBufferTarget* MirrorImageBufferTarget_New(GcoClass* c, ImageBuffer* buffer,
                                                     uint32_t hmirror, uint32_t vmirror) {
  MirrorImageBufferTargetBind_C(c);
  auto* self = GenericAlloc<MirrorImageBufferTarget>(c);
  ImageBufferTarget_Setup(&self->super, buffer);
  self->HMirror = hmirror;
  self->VMirror = vmirror;
  self->BitsPerPixel = static_cast<uint32_t>(BitsPerPixel(&buffer->super.Info));
  return self;
}

// Mirrors while the rows arrive, with no pass over the buffer afterwards. NextRow counts incoming
// rows, not buffer rows, so the split into calls has no effect on the placement.
int32_t MirrorImageBufferTarget_Write(MirrorImageBufferTarget* self, const uint8_t* rows,
                                      int32_t nrows) {
  ImageBufferTarget* bt = &self->super;
  const ImageInfo* info = ImageInfoOf(self);
  const int32_t n = std::min(nrows, info->Height - bt->NextRow);
  if (n < 1) return 0;
  const int64_t d = IMAGE_DATABYTES_PERROW(info);
  const int64_t w = info->Width;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t r = bt->NextRow + i;
    // With a height of 10, incoming row 0 goes to buffer row 9 and row 9 to buffer row 0.
    uint8_t* dst = ImageBufferRowPointer(bt->Buffer, self->VMirror ? info->Height - 1 - r : r);
    const uint8_t* src = rows + int64_t{i} * d;
    if (self->HMirror) {
      // The source row and the buffer are separate memory, so unlike ImageBuffer_MirrorX this
      // needs no copy of the row.
      for (int64_t x = 0; x < w; ++x) CopyPixel(src, w - 1 - x, dst, x, self->BitsPerPixel);
    } else {
      std::memcpy(dst, src, static_cast<size_t>(d));
    }
  }
  bt->NextRow += n;
  return n;
}

ImageBufferTarget* RotImageBufferTarget_New(GcoClass* c, ImageBuffer* buffer, uint32_t direction,
                                            uint32_t flip) {
  RotImageBufferTargetBind_C(c);
  RT_ASSERT(buffer != nullptr);
  const ImageInfo* binfo = &buffer->super.Info;
  // Exactly one bit per pixel selects the Mono class; a 1-bit image of 4 components counts as
  // Bytes. Both have empty slot tables here, so either way RotImageBufferTarget_Write does the
  // work.
  GcoClass* cls = BitsPerPixel(binfo) == 1 ? IBT_Rot90Mono_Bind() : IBT_Rot90Bytes_Bind();
  auto* self = GenericAlloc<RotImageBufferTarget>(cls);
  ImageBufferTarget_Setup(&self->super, buffer);
  ImageInfo* info = ImageInfoOf(self);
  // This record describes the rows a writer hands in, not the buffer. A buffer 2 wide and 3 high
  // takes 2 rows of 3 pixels, so the sizes are exchanged and the row length is computed again.
  std::swap(info->Width, info->Height);
  if (info->Alignment < 0) info->Alignment = 0;
  info->BytesPerRow = 0;
  ImageFixRowBytes(info);
  // Both flags are reduced to 0 or 1 because the Write method compares them with each other; a raw
  // 2 and 1 would count as different.
  self->Direction = binfo->Orientation == 1 ? !direction : (direction != 0);
  self->Flip = flip != 0;
  return &self->super;
}

// Incoming row k, pixel j lands in buffer column (direction ? k : W - 1 - k)
// and buffer row (direction == flip ? j : H - 1 - j).
int32_t RotImageBufferTarget_Write(RotImageBufferTarget* self, const uint8_t* rows, int32_t nrows) {
  ImageBufferTarget* bt = &self->super;
  const ImageInfo* info = ImageInfoOf(self);
  const ImageInfo* binfo = &bt->Buffer->super.Info;
  const int32_t n = std::min(nrows, info->Height - bt->NextRow);
  if (n < 1) return 0;
  const int64_t d = IMAGE_DATABYTES_PERROW(info);
  const int64_t bpp = BitsPerPixel(binfo);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t k = bt->NextRow + i;
    // Each incoming row fills one buffer column. For a buffer 2 wide and 3 high with Direction 1
    // and Flip 0, pixel 0 of row 0 lands in column 0, row 2, and pixel 2 in column 0, row 0, the
    // same placement as Turn with eff set.
    const int32_t col = self->Direction ? k : binfo->Width - 1 - k;
    const uint8_t* src = rows + int64_t{i} * d;
    for (int32_t j = 0; j < binfo->Height; ++j) {
      const int32_t row = self->Direction == self->Flip ? j : binfo->Height - 1 - j;
      // At less than 8 bits per pixel, neighbouring columns share bytes. CopyPixel changes only
      // the bits of its own pixel, so columns written earlier survive.
      CopyPixel(src, j, ImageBufferRowPointer(bt->Buffer, row), col, bpp);
    }
  }
  bt->NextRow += n;
  return n;
}

}  // namespace

ImageBufferTarget* ImageBufferTarget_Create(int32_t height, int32_t width, int32_t ncomps,
                                            int32_t bpc, int32_t alignment, uint32_t orientation) {
  // The local reference ends with this function. The target's own use keeps the buffer alive, and
  // ImageBufferTarget_Buffer gives access to it later.
  GcoRef<ImageBuffer> buffer(
      ImageBuffer_Create(nullptr, 0, height, width, ncomps, bpc, alignment, orientation));
  return ImageBufferTargetNew(buffer.get());
}

// ----- stream targets -------------------------------------------------------------------------

namespace {

// Takes over the caller's use of the stream, without GCO_Use, unlike the setup of the buffer
// targets. FFsImageTarget_Destroy gives it up.
void FFsImageTarget_Setup(FFsImageTarget* self, const ImageInfo* info, FFs* stream) {
  ImageInfo copy = *info;
  ImageFixRowBytes(&copy);
  self->super.super.Info = copy;
  self->Stream = stream;
}

FFsImageTarget* FFsImageTarget_New(GcoClass* c, const ImageInfo* info, FFs* stream) {
  FFsImageTargetBind_C(c);
  RT_ASSERT(info != nullptr && stream != nullptr);
  ImageInfo copy = *info;
  ImageFixRowBytes(&copy);
  auto* self = GenericAlloc<FFsImageTarget>(c);
  FFsImageTarget_Setup(self, &copy, stream);
  return self;
}

// Writes each row and then zero bytes up to BytesPerRow. Rows are not counted against the record's
// Height, so the caller decides how many go out.
int32_t FFsImageTarget_Write(FFsImageTarget* self, const uint8_t* rows, int32_t nrows) {
  const ImageInfo* info = ImageInfoOf(self);
  const int64_t d = IMAGE_DATABYTES_PERROW(info);
  if (nrows < 1 || d <= 0) return 0;
  // With 9 data bytes and a BytesPerRow of 12, 3 zero bytes follow each row. A BytesPerRow below
  // the data length counts as no padding.
  int64_t slack = std::max<int64_t>(0, int64_t{info->BytesPerRow} - d);
  static const uint8_t kZeros[64] = {};
  int32_t done = 0;
  for (; done < nrows; ++done) {
    if (FFsWrite(self->Stream, rows + int64_t{done} * d, d) < d) break;
    for (int64_t left = slack; left > 0;) {
      // Padding goes out in pieces of at most 64 bytes, the size of the zero block: a slack of 100
      // is written as 64 and 36.
      const int64_t k = std::min<int64_t>(left, sizeof kZeros);
      // A row counts as done only when its padding is out too, so here the result leaves out a row
      // whose data has already reached the stream.
      if (FFsWrite(self->Stream, kZeros, k) < k) return done;
      left -= k;
    }
  }
  return done;
}

void FFsImageTarget_Destroy(FFsImageTarget* self) {
  FFs* s = self->Stream;
  self->Stream = nullptr;
  GCO_Discard(s);
  gco::supercall<GenericOp::Destroy>(gImageTarget, self);
}

JpegImageTarget* JpegImageTarget_NewOver(GcoClass* c, const ImageInfo* info, FFs* jpeg) {
  ImageInfo copy = *info;
  // The encoder takes bare samples, so alignment and row length are reset before the record is
  // fixed; padding bytes between rows would be taken for pixels.
  copy.Alignment = 0;
  copy.BytesPerRow = 0;
  ImageFixRowBytes(&copy);
  auto* self = GenericAlloc<JpegImageTarget>(c);
  FFsImageTarget_Setup(&self->super, &copy, jpeg);
  return self;
}

JpegImageTarget* JpegImageTarget_NewFile(GcoClass* c, const ImageInfo* info, const char* path) {
  JpegImageTargetBind_C(c);
  RT_ASSERT(info != nullptr && path != nullptr);
  Image_CheckInfo(info);
  // Checked before FFS_Create, so an unsuitable record raises RangeCheck without creating a file.
  if (info->BitsPerComponent != 8 ||
      (info->NComponents != 1 && info->NComponents != 3 && info->NComponents != 4))
    GXE_THROW(kGxe_RangeCheck);
  GcoRef<FFs> file(FFS_Create(path));
  if (!file) return nullptr;
  // The local reference to the file ends at return, so the filter has to keep the file alive
  // itself. The filter's own use passes on to the new target.
  FFsJpeg* jpeg = FFsJpegNew(file.get(), info->Width, info->Height, info->NComponents, FFS_WRITE);
  if (!jpeg) return nullptr;
  return JpegImageTarget_NewOver(c, info, gco::Up<FFs>(jpeg));
}

// The 8-bit record of a JPEG stream's size; false when the stream is no
// JPEG filter or its header cannot be read or is out of range.
bool JpegRecord(FFs* stream, ImageInfo* info) {
  // info is written only after every check has passed, so on false it keeps its old content.
  FFsJpeg* jpeg = FFsJpegCast(stream);
  uint32_t w = 0, h = 0, n = 0;
  if (!jpeg || FFsJpegGetInfo(jpeg, &w, &h, &n) == 0) return false;
  // The sizes arrive unsigned; comparing with INT32_MAX here keeps the casts below from turning a
  // huge value negative.
  if (w < 1 || h < 1 || w > INT32_MAX || h > INT32_MAX || n < 1 || n > 4) return false;
  *info = ImageInfo{};
  info->Width = static_cast<int32_t>(w);
  info->Height = static_cast<int32_t>(h);
  info->NComponents = static_cast<int32_t>(n);
  info->BitsPerComponent = 8;
  info->Orientation = 1;
  ImageFixRowBytes(info);
  return true;
}

// Takes width, height and components from the stream itself. The stream's use is taken over only
// on success; after a null result it is still the caller's.
JpegImageTarget* JpegImageTarget_NewStream(GcoClass* c, FFs* stream) {
  JpegImageTargetBind_C(c);
  ImageInfo info;
  if (!JpegRecord(stream, &info)) return nullptr;
  return JpegImageTarget_NewOver(c, &info, stream);
}

JpegImageSource* JpegImageSource_NewStream(GcoClass* c, FFs* stream) {
  JpegImageSourceBind_C(c);
  ImageInfo info;
  if (!JpegRecord(stream, &info)) return nullptr;
  auto* self = GenericAlloc<JpegImageSource>(c);
  FFsImageSource_Init(&self->super, &info, stream);
  return self;
}

JpegImageSource* JpegImageSource_NewFile(GcoClass* c, const char* path) {
  JpegImageSourceBind_C(c);
  RT_ASSERT(path != nullptr);
  GcoRef<FFs> file(FFS_Open(path));
  if (!file) return nullptr;
  // The sizes are passed as 0 for reading, and JpegRecord asks the filter for the real ones.
  GcoRef<FFs> jpeg(gco::Up<FFs>(FFsJpegNew(file.get(), 0, 0, 0, FFS_READ)));
  if (!jpeg) return nullptr;
  JpegImageSource* self = JpegImageSource_NewStream(c, jpeg.get());
  // On success the source owns the filter, so the local reference must let go without discarding
  // it. On null it keeps its hold and discards the filter on the way out.
  if (self) jpeg.release();
  return self;
}

// ----- the resampling target ----------------------------------------------------------------------

SizeImageTarget* SizeImageTarget_New(GcoClass* c, const ImageInfo* source, ImageTarget* target) {
  // The pushing counterpart of SizeImageSource: rows written in at source size come out of target
  // at its size, using the same resampler state. Component counts must match, while the depths may
  // differ between 8 and 16.
  SizeImageTargetBind_C(c);
  RT_ASSERT(source != nullptr && target != nullptr);
  Image_CheckInfo(source);
  const ImageInfo* t = ImageGetInfo(target);
  Image_CheckInfo(t);
  if (t->NComponents != source->NComponents || (t->BitsPerComponent != 8 && t->BitsPerComponent != 16) ||
      (source->BitsPerComponent != 8 && source->BitsPerComponent != 16))
    GXE_THROW(kGxe_RangeCheck);
  const int64_t outBytes = IMAGE_DATABYTES_PERROW(t);
  ImageResampler r{};
  // outBytes is the size of OutRow, allocated further down, so the cap covers it along with the
  // accumulators.
  Resampler_Init(&r, source->Width, source->Height, t->Width, t->Height, t->NComponents,
                 source->BitsPerComponent, t->BitsPerComponent, outBytes);
  auto* self = GenericAlloc<SizeImageTarget>(c);
  // The record shows the source's size because that is what a writer must deliver. Its row length
  // is reset so that the source's own padding isn't taken over.
  ImageInfo info = *source;
  info.BytesPerRow = 0;
  ImageFixRowBytes(&info);
  self->super.super.Info = info;
  // Adds a use of its own, so the caller keeps its use of target; SizeImageSource, in contrast,
  // takes over its upstream's.
  GCO_Use(target);
  self->Target = target;
  self->R = r;
  self->SourceRowBytes = IMAGE_DATABYTES_PERROW(source);
  self->OutRow = static_cast<uint8_t*>(rt_clalloc(outBytes));
  return self;
}

// Adds a source row with its vertical weight; emits the target rows it
// completes.
void SizeTargetAdd(SizeImageTarget* self, const uint8_t* row, bool last) {
  // One source row can complete none, one or several target rows. With Hs 1 and Ht 3 the step is
  // 768, and the single row emits three rows of 256 each.
  ImageResampler* r = &self->R;
  Resampler_StartRow(r);
  // The last row doesn't stop when its weight is used up but goes on until Ht rows are out. In the
  // 3 to 2 case it has 170 units for a need of 171 and supplies the missing one after a reload.
  while (self->TargetRowsOut < r->Ht && (r->VLeft > 0 || last)) {
    if (r->VLeft == 0) r->VLeft = r->Ys;  // the last row covers what rounding left over
    const int32_t u = std::min(r->VLeft, r->VNeed);
    Resampler_AddRow(r, row, u);
    r->VLeft -= u;
    r->VNeed -= u;
    if (r->VNeed == 0) {
      Resampler_EmitRow(r, self->OutRow);
      ImageTargetWrite(self->Target, self->OutRow, 1);
      ++self->TargetRowsOut;
    }
  }
}

int32_t SizeImageTarget_Write(SizeImageTarget* self, const uint8_t* rows, int32_t nrows) {
  int32_t done = 0;
  for (; done < nrows; ++done) {
    // Rows offered once the target is complete or Hs rows are in are not consumed, and the
    // returned count shows it.
    if (self->TargetRowsOut >= self->R.Ht || self->SourceRowsIn >= self->R.Hs) break;
    ++self->SourceRowsIn;
    // SourceRowsIn was raised just before, so this is true for row Hs itself. The final target
    // rows depend on that row arriving: the destructor emits nothing.
    SizeTargetAdd(self, rows + int64_t{done} * self->SourceRowBytes,
                  self->SourceRowsIn == self->R.Hs);
  }
  return done;
}

void SizeImageTarget_Destroy(SizeImageTarget* self) {
  ImageTarget* t = self->Target;
  self->Target = nullptr;
  rt_free(self->OutRow);
  self->OutRow = nullptr;
  Resampler_Free(&self->R);
  GCO_Discard(t);
  gco::supercall<GenericOp::Destroy>(gImageTarget, self);
}

}  // namespace

// ----- axis-aligned placement ---------------------------------------------------------------------

int32_t OrthoImage_Check(int32_t corners[8], uint32_t topDown, uint32_t* hflip, uint32_t* vflip,
                         int32_t* rotation) {
  *hflip = *vflip = 0;
  *rotation = 0;
  // Corner 0 to corner 1 is the image's row direction and corner 0 to corner 2 its column
  // direction. The differences are taken in 64 bits, since two int32 coordinates can lie further
  // apart than an int32 holds.
  const int64_t x0 = corners[0], y0 = corners[1], x1 = corners[2], y1 = corners[3];
  const int64_t x2 = corners[4], y2 = corners[5];
  int64_t w, h;
  bool turned = false;
  uint32_t positive = 0;
  // Rows run along x here. Corners (10,50), (30,50), (10,20), (30,20) give w 20, h 30 and no flip
  // from this branch. Zero width or height is accepted.
  if (y0 == y1 && x0 == x2) {
    w = x1 - x0;
    h = y0 - y2;
    if (h < 0) {
      *vflip = 1;
      h = -h;
    }
    if (w < 0) {
      *hflip = 1;
      w = -w;
    }
  } else if (x0 == x1 && y0 == y2) {
    // Rows run along y, a quarter turn. A negative w is reported as vflip, and the sign of h
    // chooses the sense of the turn; hflip stays 0 in this case.
    turned = true;
    w = x2 - x0;
    h = y0 - y1;
    if (w < 0) {
      *vflip = 1;
      w = -w;
    }
    if (h >= 0) {
      positive = 1;
    } else {
      h = -h;
    }
  } else {
    // Slanted or sheared corners are refused. The corner array is untouched on either 0 result,
    // though the flip flags may already be set on the later one.
    return 0;
  }
  const int64_t mx = std::min({x0, x1, x2, int64_t{corners[6]}});
  const int64_t my = std::min({y0, y1, y2, int64_t{corners[7]}});
  // Tested before the casts, so the far edges fit an int32.
  if (mx + w > INT32_MAX || my + h > INT32_MAX) return 0;
  const int32_t ox = static_cast<int32_t>(mx), oy = static_cast<int32_t>(my);
  const int32_t ex = static_cast<int32_t>(mx + w), ey = static_cast<int32_t>(my + h);
  // The corners are rewritten in a fixed order starting at the smallest x and y; direction now
  // lives only in the flags and the rotation. The example above becomes (10,20), (30,20), (10,50),
  // (30,50).
  const int32_t rect[8] = {ox, oy, ex, oy, ox, ey, ex, ey};
  std::memcpy(corners, rect, sizeof rect);
  // With y running the other way, up and down trade places, which reverses both the vertical flip
  // and the sense of a turn.
  if (!topDown) {
    *vflip = !*vflip;
    if (turned) positive = !positive;
  }
  if (turned) *rotation = positive ? 90 : -90;
  return 1;
}

// Size in bytes of the buffer OrthoImage_Create needs for the same arguments. height and width are
// those of the image before turning, so a quarter turn exchanges them first.
int64_t OrthoImage_Size(int32_t height, int32_t width, int32_t ncomps, int32_t bpc,
                        int32_t alignment, uint32_t turned) {
  if (turned) std::swap(height, width);
  if (height < 1 || width < 1 || ncomps < 1 || ncomps > MAX_COLOR_COMPONENTS ||
      !Image_ValidDepth(bpc) || alignment > 4096)
    GXE_THROW(kGxe_RangeCheck);
  // Bits are rounded up to whole bytes and then to the alignment: 10 one-bit pixels take 2 bytes,
  // or 4 with alignment 4. An alignment below 2 adds nothing. The row limit is tested on the
  // length before padding.
  int64_t r = (int64_t{ncomps} * bpc * width + 7) / 8;
  if (r > kImageMaxRowBytes) GXE_THROW(kGxe_LimitCheck);
  if (alignment >= 2) r = (r + alignment - 1) / alignment * alignment;
  return Image_CheckBufferSize(height, r);
}

ImageTarget* OrthoImage_Create(uint8_t* data, int64_t dataSize, int32_t height, int32_t width,
                               int32_t ncomps, int32_t bpc, int32_t alignment, uint32_t orientation,
                               uint32_t hmirror, uint32_t vmirror, int32_t turn) {
  // A turned image needs a buffer with the sizes exchanged, while its target still accepts rows of
  // the original width. hmirror isn't consulted here, which fits OrthoImage_Check, where a turned
  // image never sets hflip; vmirror becomes the flip.
  if (turn) {
    GcoRef<ImageBuffer> buffer(
        ImageBuffer_Create(data, dataSize, width, height, ncomps, bpc, alignment, orientation));
    return gco::Up<ImageTarget>(RotImageBufferTargetNew(buffer.get(), turn > 0, vmirror));
  }
  // The target adds its own use of the buffer, so it stays valid when this reference ends.
  GcoRef<ImageBuffer> buffer(
      ImageBuffer_Create(data, dataSize, height, width, ncomps, bpc, alignment, orientation));
  if (!hmirror && !vmirror) return gco::Up<ImageTarget>(ImageBufferTargetNew(buffer.get()));
  return gco::Up<ImageTarget>(MirrorImageBufferTargetNew(buffer.get(), hmirror, vmirror));
}

// ----- image and mask in step ------------------------------------------------------------------------

int32_t Image_Copy2(ImageSource* source, ImageSource* mask, ImageTarget* target,
                    ImageTarget* maskTarget) {
  // A target of another size or format gives 0 before any row is read, so the source can still be
  // used. Each of target, mask and maskTarget may be null.
  const ImageInfo* info = ImageGetInfo(source);
  if (target) {
    const ImageInfo* t = ImageGetInfo(target);
    if (info->Width != t->Width || info->Height != t->Height ||
        info->NComponents != t->NComponents || info->BitsPerComponent != t->BitsPerComponent)
      return 0;
  }
  const int64_t d = IMAGE_DATABYTES_PERROW(info);
  const int64_t md = mask ? IMAGE_DATABYTES_PERROW(ImageGetInfo(mask)) : 0;
  if (d <= 0) return 1;
  // One area for both rows: it must hold the longer of the two.
  RowArea area(std::max(d, md), 4096);
  bool imageEnded = false, maskEnded = !mask;
  for (int32_t y = 0; y < info->Height; ++y) {
    // The order is fixed: image row read and written, then its mask row. A chroma-key mask is made
    // from the image rows just read, and both share one area, so the image row must be out before
    // the mask row overwrites it. The image is read even without a target, to keep the mask in
    // step.
    if (!imageEnded && ReadFully(source, area.data(), 1, d) != 1) imageEnded = true;
    // A source that ends early is padded to full height: 0xFF is white for gray and RGB, while 0
    // means no ink with four components. Once ended, it isn't read again.
    if (imageEnded)
      std::memset(area.data(), info->NComponents < 4 ? 0xFF : 0x00, static_cast<size_t>(d));
    if (target) ImageTargetWrite(target, area.data(), 1);
    if (!mask) continue;
    // The mask is consumed even when there is no maskTarget, so both sources move on together.
    if (!maskEnded && ReadFully(mask, area.data(), 1, md) != 1) maskEnded = true;
    // Missing mask rows are filled with 0, which in a chroma-key mask means not keyed out.
    if (maskEnded) std::memset(area.data(), 0, static_cast<size_t>(md));
    if (maskTarget) ImageTargetWrite(maskTarget, area.data(), 1);
  }
  return 1;
}

// ----- classes ------------------------------------------------------------------------------------------

GCO_CLASS(ImageBufferTarget, {
    .instance = {gco::slot<GenericOp::Destroy, ImageBufferTarget_Destroy>(),  // releases the buffer
                 gco::slot<ImageTargetOp::Write, ImageBufferTarget_Write>(),
                 gco::slot<ImageBufferTargetOp::Buffer, ImageBufferTarget_Buffer>()},
    .klass = {gco::slot<ImageBufferTargetCls::New, ImageBufferTarget_New>()},
})

GCO_CLASS(MirrorImageBufferTarget, {
    .instance = {gco::slot<ImageTargetOp::Write, MirrorImageBufferTarget_Write>()},
    .klass = {gco::slot<MirrorImageBufferTargetCls::New, MirrorImageBufferTarget_New>()},
})

GCO_CLASS(RotImageBufferTarget, {
    .instance = {gco::slot<ImageTargetOp::Write, RotImageBufferTarget_Write>()},
    .klass = {gco::slot<RotImageBufferTargetCls::New, RotImageBufferTarget_New>()},
})

GCO_CLASS(IBT_Rot90Bytes_, {.instance = {}, .klass = {}})
GCO_CLASS(IBT_Rot90Mono_, {.instance = {}, .klass = {}})

GCO_CLASS(FFsImageTarget, {
    .instance = {gco::slot<GenericOp::Destroy, FFsImageTarget_Destroy>(),  // releases the stream
                 gco::slot<ImageTargetOp::Write, FFsImageTarget_Write>()},
    .klass = {gco::slot<FFsImageTargetCls::New, FFsImageTarget_New>()},
})

GCO_CLASS(JpegImageTarget, {
    .instance = {},
    .klass = {gco::slot<JpegImageTargetCls::NewFile, JpegImageTarget_NewFile>(),
              gco::slot<JpegImageTargetCls::NewStream, JpegImageTarget_NewStream>()},
})

GCO_CLASS(JpegImageSource, {
    .instance = {},
    .klass = {gco::slot<JpegImageSourceCls::NewFile, JpegImageSource_NewFile>(),
              gco::slot<JpegImageSourceCls::NewStream, JpegImageSource_NewStream>()},
})

GCO_CLASS(SizeImageTarget, {
    .instance = {gco::slot<GenericOp::Destroy, SizeImageTarget_Destroy>(),
                 gco::slot<ImageTargetOp::Write, SizeImageTarget_Write>()},
    .klass = {gco::slot<SizeImageTargetCls::New, SizeImageTarget_New>()},
})
