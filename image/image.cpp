// The image model: record checks, the base classes of the pull and push
// sides, the stream and buffer sources and the row pump.
#include "image/image.h"

#include <algorithm>
#include <cstring>

#include "geometry/gxe.h"
#include "image/image_imp.h"

using image_detail::ReadFully;

// ----- record checks ---------------------------------------------------------------

bool Image_ValidDepth(int64_t bpc) {
  return bpc == 1 || bpc == 2 || bpc == 4 || bpc == 8 || bpc == 12 || bpc == 16;
}

// Rounds up to whole bytes: 10 pixels of 3 one-bit samples are 30 bits, and (30 + 7) / 8 gives 4
// bytes, the last with 2 unused bits. The widening of Width comes first so that the whole product
// is formed in 64 bits.
int64_t IMAGE_DATABYTES_PERROW(const ImageInfo* info) {
  if (info->Width <= 0 || info->NComponents <= 0 || info->BitsPerComponent <= 0) return 0;
  return (int64_t{info->Width} * info->NComponents * info->BitsPerComponent + 7) / 8;
}

// The geometry gate of this file: callers divide, allocate and cast on the strength of its result.
// Alignment and BytesPerRow are not looked at here; Image_FixRowBytes checks those.
int64_t Image_CheckInfo(const ImageInfo* info) {
  if (info->Width < 1 || info->Height < 1 || info->NComponents < 1 ||
      info->NComponents > MAX_COLOR_COMPONENTS || !Image_ValidDepth(info->BitsPerComponent))
    GXE_THROW(kGxe_RangeCheck);
  // Has to follow the range tests: with at most 32 components of 16 bits, the product stays below
  // 2^40 for any 32-bit Width.
  const int64_t t = IMAGE_DATABYTES_PERROW(info);
  // The limit is 67,108,864 bytes: 20,000,000 pixels of four 8-bit samples need 80,000,000 and
  // raise LimitCheck.
  if (t > kImageMaxRowBytes) GXE_THROW(kGxe_LimitCheck);
  return t;
}

int64_t Image_CheckBufferSize(int64_t rows, int64_t bytesPerRow) {
  if (rows < 0 || bytesPerRow < 0) GXE_THROW(kGxe_RangeCheck);
  // Dividing the limit instead of multiplying the arguments means the test itself cannot overflow,
  // and the zero test keeps the division defined. With rows of 2^26 bytes the quotient is 16, so
  // 16 rows pass and 17 raise.
  if (bytesPerRow > 0 && rows > kImageMaxBufferBytes / bytesPerRow) GXE_THROW(kGxe_LimitCheck);
  return rows * bytesPerRow;
}

namespace image_detail {

Generic* Image_RefuseClone(Image*) { RT_FAIL("assert: 0"); }

// Needed because a Read may deliver fewer rows than asked. For n = 5, a source that gives 3 and
// then 2 is called twice, the second time with rows advanced by 3 * rowBytes. A result below n
// means that the source answered 0 or less.
int32_t ReadFully(ImageSource* source, uint8_t* rows, int32_t n, int64_t rowBytes) {
  int32_t got = 0;
  while (got < n) {
    const int32_t r = ImageSourceRead(source, rows + int64_t{got} * rowBytes, n - got);
    if (r <= 0) break;
    // A source never hands out more rows than asked for: more would have
    // been written past the caller's buffer.
    RT_ASSERT(r <= n - got);
    got += r;
  }
  return got;
}

}  // namespace image_detail

// ----- Image ----------------------------------------------------------------------------

namespace {

ImageInfo* Image_GetInfo(Image* self) { return &self->Info; }
// The three As... defaults answer null, meaning "not of this kind"; ImageSource, ImageTarget and
// ImageBuffer each override their own slot to answer the object itself.
ImageSource* Image_AsImageSource(Image*) { return nullptr; }
ImageTarget* Image_AsImageTarget(Image*) { return nullptr; }
ImageBuffer* Image_AsImageBuffer(Image*) { return nullptr; }

// Chooses the stride in one of three ways: a negative Alignment keeps a non-zero BytesPerRow, a
// positive one rounds the row up, and anything else packs rows tightly. The result is the data
// bytes, not the stride, so callers that need the stride must read BytesPerRow afterwards. Running
// it again on a fixed record changes nothing.
int32_t Image_FixRowBytes(GcoClass*, ImageInfo* info) {
  const int64_t t = Image_CheckInfo(info);
  if (info->BytesPerRow != 0 && info->Alignment < 0) {
    // The caller's stride is kept; it must hold a row and stay in bounds.
    if (info->BytesPerRow < t) GXE_THROW(kGxe_RangeCheck);
    // The extra 4096 leaves room for a row of the largest size that also carries alignment
    // padding.
    if (info->BytesPerRow > kImageMaxRowBytes + 4096) GXE_THROW(kGxe_LimitCheck);
  } else if (info->Alignment > 0) {
    const int64_t a = info->Alignment;
    // A power of two has a single bit set, so a & (a - 1) is 0 for 8 but 8 for 12, which is
    // refused. The mask below depends on this.
    if (a > 4096 || (a & (a - 1)) != 0) GXE_THROW(kGxe_RangeCheck);
    // Rounds up to a multiple of a: t = 10 and a = 4 give 13 & -4 = 12. The cast fits, since t is
    // at most 2^26 and a at most 4096.
    info->BytesPerRow = static_cast<int32_t>((t + a - 1) & -a);
  } else {
    info->BytesPerRow = static_cast<int32_t>(t);
  }
  return static_cast<int32_t>(t);
}

ImageSource* ImageSource_AsImageSource(ImageSource* self) { return self; }
ImageTarget* ImageTarget_AsImageTarget(ImageTarget* self) { return self; }

}  // namespace

// ----- filter sources --------------------------------------------------------------------

void ImageSourceFilter_Init(ImageSourceFilter* self, ImageSource* upstream) {
  RT_ASSERT(upstream != nullptr);
  ImageInfo* up = ImageGetInfo(upstream);
  Image_CheckInfo(up);
  self->super.super.Info = *up;
  // Points at the upstream's live record, while Info above is a separate copy. A subclass may
  // therefore change its own record and still look up the layout of the rows it receives. The
  // pointer must not be used once the upstream is released.
  self->UpInfo = up;
  self->Upstream = upstream;
}

// Both pointers are cleared before the upstream is discarded, so the filter no longer refers to an
// object that may be gone. Discarding it is what releases a chain link by link.
void ImageSourceFilter_Destroy(ImageSourceFilter* self) {
  ImageSource* up = self->Upstream;
  self->Upstream = nullptr;
  self->UpInfo = nullptr;
  GCO_Discard(up);
  gco::supercall<GenericOp::Destroy>(gImageSource, self);
}

void ImageSourceFilter_Abandon(ImageSourceFilter* self) {
  // Clearing the field first keeps ImageSourceFilter_Destroy from releasing an upstream whose use
  // still belongs to the caller.
  self->Upstream = nullptr;
  self->UpInfo = nullptr;
  GCO_Discard(self);
}

namespace {

ImageSourceFilter* ImageSourceFilter_New(GcoClass* c, ImageSource* upstream) {
  ImageSourceFilterBind_C(c);
  RT_ASSERT(upstream != nullptr);
  // Checked before the allocation, so a bad upstream record raises while there is no half-made
  // filter to clean up.
  Image_CheckInfo(ImageGetInfo(upstream));
  // Allocates for the class passed in, which lets a subclass without its own New, such as
  // ImageSourceNot, be made through this constructor.
  auto* self = GenericAlloc<ImageSourceFilter>(c);
  ImageSourceFilter_Init(self, upstream);
  return self;
}

}  // namespace

void ImageSourceRow_Init(ImageSourceRow* self, ImageSource* upstream) {
  ImageSourceFilter_Init(&self->super, upstream);
  ImageInfo* info = ImageInfoOf(self);
  self->RowCounter = 0;
  // The copied record may carry a stride kept by a negative Alignment. Zero forces
  // ImageFixRowBytes to compute a new one from the geometry.
  info->BytesPerRow = 0;
  const int32_t t = ImageFixRowBytes(info);
  self->OutRowBytes = t;
  // At this point the record still has the upstream's geometry, so the buffer fits one upstream
  // row. It is not resized when a subclass changes the record later.
  self->RowBufferSize = std::max<int64_t>(info->BytesPerRow, t);
  self->RowBuffer = static_cast<uint8_t*>(rt_clalloc(self->RowBufferSize));
}

// Changes OutRowBytes but not RowBuffer. A subclass whose output row becomes longer than the
// buffer needs its own ConvertRow, because the default one copies OutRowBytes bytes out of
// RowBuffer.
void ImageSourceRow_Fix(ImageSourceRow* self) {
  ImageInfo* info = ImageInfoOf(self);
  info->BytesPerRow = 0;
  self->OutRowBytes = ImageFixRowBytes(info);
}

// Frees what this level added, then hands over to the filter's Destroy, which releases the
// upstream.
void ImageSourceRow_Destroy(ImageSourceRow* self) {
  rt_free(self->RowBuffer);
  self->RowBuffer = nullptr;
  ImageSourceFilter_Destroy(&self->super);
}

namespace {

ImageSourceRow* ImageSourceRow_New(GcoClass* c, ImageSource* upstream) {
  ImageSourceRowBind_C(c);
  RT_ASSERT(upstream != nullptr);
  Image_CheckInfo(ImageGetInfo(upstream));
  auto* self = GenericAlloc<ImageSourceRow>(c);
  ImageSourceRow_Init(self, upstream);
  return self;
}

// Loads the next upstream row into RowBuffer and answers 1, or 0 at the end. RowCounter counts
// loaded rows up to Height; Height + 1 marks the image as finished. With Height 2, successive
// calls leave it at 1, 2 and then 3.
int32_t ImageSourceRow_NextRow(ImageSourceRow* self) {
  const int32_t height = ImageInfoOf(self)->Height;
  if (self->RowCounter >= height) {
    if (self->RowCounter == height) ++self->RowCounter;
    return 0;
  }
  const int64_t upBytes = IMAGE_DATABYTES_PERROW(self->super.UpInfo);
  // The upstream's record is read afresh for each row, so this catches one that has grown since
  // the buffer was sized.
  RT_ASSERT(upBytes <= self->RowBufferSize);
  if (ReadFully(self->super.Upstream, self->RowBuffer, 1, upBytes) != 1) {
    // The upstream ended early: so does this image.
    self->RowCounter = height + 1;
    return 0;
  }
  ++self->RowCounter;
  return 1;
}

// The default conversion is a plain copy, right when the output row has the same layout as the
// upstream row.
void ImageSourceRow_ConvertRow(ImageSourceRow* self, uint8_t* dst) {
  std::memcpy(dst, self->RowBuffer, static_cast<size_t>(self->OutRowBytes));
}

// Drives NextRow and ConvertRow through their slots, so a subclass can replace either one and keep
// this loop. Once RowCounter has passed Height, it answers 0 without calling them.
int32_t ImageSourceRow_Read(ImageSourceRow* self, uint8_t* rows, int32_t nrows) {
  if (nrows < 1 || self->RowCounter > ImageInfoOf(self)->Height) return 0;
  int32_t done = 0;
  while (done < nrows) {
    if (!gco::vcall<ImageSourceRowOp::NextRow>(self)) break;
    // Output rows are spaced by OutRowBytes, the packed size, and not by the stride in the record.
    gco::vcall<ImageSourceRowOp::ConvertRow>(self, rows + int64_t{done} * self->OutRowBytes);
    ++done;
  }
  return done;
}

int32_t ImageSourceNot_Read(ImageSourceNot* self, uint8_t* rows, int32_t nrows) {
  if (nrows < 1) return 0;
  const int32_t r = ImageSourceRead(self->super.Upstream, rows, nrows);
  if (r <= 0) return 0;
  RT_ASSERT(r <= nrows);
  // The record was copied unchanged from the upstream, so both sides have the same row size.
  // Unused bits at the end of a row are inverted along with the samples.
  const int64_t n = int64_t{r} * IMAGE_DATABYTES_PERROW(ImageInfoOf(self));
  for (int64_t i = 0; i < n; ++i) rows[i] = static_cast<uint8_t>(~rows[i]);
  return r;
}

// ----- stream source ---------------------------------------------------------------------

// Reads and drops n bytes; false when the stream ended first.
bool SkipBytes(FFs* stream, int64_t n) {
  // The stream is advanced by reading in pieces of at most 4096 bytes: skipping 10,000 takes reads
  // of 4096, 4096 and 1808.
  uint8_t scratch[4096];
  while (n > 0) {
    const int64_t want = std::min<int64_t>(n, sizeof scratch);
    const int64_t got = FFsRead(stream, scratch, want);
    if (got < want) return false;
    n -= got;
  }
  return true;
}

FFsImageSource* FFsImageSource_New(GcoClass* c, const ImageInfo* info, FFs* stream) {
  FFsImageSourceBind_C(c);
  RT_ASSERT(stream != nullptr);
  if (info) {
    // Works on a copy, so the caller's record stays as it was; FFsImageSource_Init fixes a copy of
    // its own again.
    ImageInfo copy = *info;
    ImageFixRowBytes(&copy);  // raises before anything is made
  }
  auto* self = GenericAlloc<FFsImageSource>(c);
  FFsImageSource_Init(self, info, stream);
  return self;
}

// Turns stored rows into packed ones. With 10 data bytes and a stride of 12, each row puts 10
// bytes at the next packed position and drops 2 from the stream. A null record given at
// construction leaves d at 0, and the answer is then 0.
int32_t FFsImageSource_Read(FFsImageSource* self, uint8_t* rows, int32_t nrows) {
  const ImageInfo* info = ImageInfoOf(self);
  const int64_t d = IMAGE_DATABYTES_PERROW(info);
  if (nrows < 1 || d <= 0 || !self->Stream) return 0;
  const int64_t slack = std::max<int64_t>(0, int64_t{info->BytesPerRow} - d);
  int32_t done = 0;
  while (done < nrows) {
    // A row cut off by the end of the stream is not counted, though some of its bytes may already
    // be in the caller's buffer.
    if (FFsRead(self->Stream, rows + int64_t{done} * d, d) < d) break;
    ++done;
    ++self->RowsRead;
    // The row before the missing padding is complete and already counted, so a failure here ends
    // the loop without taking it back.
    if (slack && !SkipBytes(self->Stream, slack)) break;
  }
  return done;
}

FFs* FFsImageSource_Stream(FFsImageSource* self) { return self->Stream; }

// Counts in strides, padding included: Height 100, 40 rows read and a stride of 12 drop 60 * 12 =
// 720 bytes.
void FFsImageSource_SkipRest(FFsImageSource* self) {
  const ImageInfo* info = ImageInfoOf(self);
  if (!self->Stream || info->Height <= self->RowsRead || info->BytesPerRow <= 0) return;
  const int64_t rows = int64_t{info->Height} - self->RowsRead;
  // Set before skipping, so a second call finds nothing left and does not eat into the data behind
  // the image.
  self->RowsRead = info->Height;
  SkipBytes(self->Stream, rows * info->BytesPerRow);
}

void FFsImageSource_Destroy(FFsImageSource* self) {
  FFs* stream = self->Stream;
  self->Stream = nullptr;
  GCO_Discard(stream);
  gco::supercall<GenericOp::Destroy>(gImageSource, self);
}

}  // namespace

void FFsImageSource_Init(FFsImageSource* self, const ImageInfo* info, FFs* stream) {
  ImageInfo copy{};
  if (info) {
    copy = *info;
    ImageFixRowBytes(&copy);
  }
  self->super.super.Info = copy;
  self->Stream = stream;
  self->RowsRead = 0;
}

// ----- images in memory --------------------------------------------------------------------

namespace {

// The common constructor behind New, NewFromSource and NewCopy. It fixes the caller's record in
// place and finishes its size checks before allocating. For null data, size is ignored and the
// storage belongs to the buffer.
ImageBuffer* ImageBuffer_NewOnData(GcoClass* c, ImageInfo* info, uint8_t* data, int64_t size) {
  ImageBufferBind_C(c);
  ImageFixRowBytes(info);
  const int64_t need = Image_CheckBufferSize(info->Height, info->BytesPerRow);
  if (data && size < need) GXE_THROW(kGxe_RangeCheck);
  auto* self = GenericAlloc<ImageBuffer>(c);
  self->super.Info = *info;
  // The buffer keeps its own use of the colour, given back in ImageBuffer_Destroy. Mask is copied
  // as a bare pointer without a use.
  GCO_Use(info->ColorSpace);
  if (data) {
    self->Data = data;
  } else {
    self->Data = static_cast<uint8_t*>(rt_clalloc(need));
    self->OwnsData = 1;
  }
  return self;
}

ImageBuffer* ImageBuffer_New(GcoClass* c, ImageInfo* info) {
  return ImageBuffer_NewOnData(c, info, nullptr, 0);
}

// Rows are fetched one at a time because the buffer's stride may be wider than the packed row that
// a source delivers.
ImageBuffer* ImageBuffer_NewFromSource(GcoClass* c, ImageSource* source) {
  ImageInfo info = *ImageGetInfo(source);
  ImageBuffer* self = ImageBuffer_NewOnData(c, &info, nullptr, 0);
  const int64_t d = IMAGE_DATABYTES_PERROW(&info);
  rt_TryBlock blk;
  RT_TRY(blk) {
    for (int32_t row = 0; row < info.Height; ++row)
      if (ReadFully(source, self->Data + int64_t{row} * info.BytesPerRow, 1, d) != 1) break;
  }
  RT_CATCH(blk) {
    // An exception raised by the source would otherwise leak the new buffer. The source stays with
    // the caller.
    GCO_Discard(self);
    rt_RethrowException(&blk.code);
  }
  return self;
}

ImageBuffer* ImageBuffer_NewCopy(GcoClass* c, ImageInfo* info, const uint8_t* data, int64_t size) {
  ImageFixRowBytes(info);
  const int64_t need = Image_CheckBufferSize(info->Height, info->BytesPerRow);
  // Unlike NewOnData, null data is refused here. The test precedes the allocation, so raising
  // leaves no buffer behind.
  if (!data || size < need) GXE_THROW(kGxe_RangeCheck);
  ImageBuffer* self = ImageBuffer_NewOnData(c, info, nullptr, 0);
  std::memcpy(self->Data, data, static_cast<size_t>(need));
  return self;
}

ImageBuffer* ImageBuffer_AsImageBuffer(ImageBuffer* self) { return self; }
uint8_t* ImageBuffer_Data(ImageBuffer* self) { return self->Data; }
uint8_t* ImageBuffer_RowPointer(ImageBuffer* self, int32_t row) {
  if (!(row >= 0 && row < self->super.Info.Height))
    RT_FAIL("assert: row >= 0 && row < self->Info.Height");
  return self->Data + int64_t{row} * self->super.Info.BytesPerRow;
}
// Includes the padding of each row, so it can exceed Height times the data bytes per row.
int64_t ImageBuffer_DataSize(ImageBuffer* self) {
  return int64_t{self->super.Info.Height} * self->super.Info.BytesPerRow;
}
void ImageBuffer_Clear(ImageBuffer* self) {
  if (self->Data) std::memset(self->Data, 0, static_cast<size_t>(ImageBuffer_DataSize(self)));
}
// The record stays as it is, so the new data must cover Height x BytesPerRow bytes. It remains the
// caller's to free and must outlive its use here.
void ImageBuffer_SetData(ImageBuffer* self, uint8_t* data) {
  if (self->OwnsData) rt_free(self->Data);
  self->Data = data;
  self->OwnsData = 0;
}
int32_t ImageBuffer_Extra(ImageBuffer*) { return 0; }

void ImageBuffer_Destroy(ImageBuffer* self) {
  Clr* colour = self->super.Info.ColorSpace;
  self->super.Info.ColorSpace = nullptr;
  // Storage passed in by a caller is left alone; OwnsData is what tells the two cases apart.
  if (self->OwnsData) rt_free(self->Data);
  self->Data = nullptr;
  self->OwnsData = 0;
  GCO_Discard(colour);
  gco::supercall<GenericOp::Destroy>(gImage, self);
}

ImageBufferSource* ImageBufferSource_New(GcoClass* c, ImageBuffer* buffer) {
  ImageBufferSourceBind_C(c);
  RT_ASSERT(buffer != nullptr);
  auto* self = GenericAlloc<ImageBufferSource>(c);
  // A snapshot of the record, with no use taken on the buffer or its colour.
  self->super.super.Info = buffer->super.Info;
  self->Buffer = buffer;
  return self;
}

// Requests are cut to the rows left: with Height 10 and NextRow 8, asking for 5 delivers 2.
// Copying d bytes from each row pointer drops the storage padding.
int32_t ImageBufferSource_Read(ImageBufferSource* self, uint8_t* rows, int32_t nrows) {
  const ImageInfo* info = ImageInfoOf(self);
  const int32_t n = std::min<int32_t>(nrows, info->Height - self->NextRow);
  if (n < 1) return 0;
  const int64_t d = IMAGE_DATABYTES_PERROW(info);
  for (int32_t i = 0; i < n; ++i)
    std::memcpy(rows + int64_t{i} * d, ImageBufferRowPointer(self->Buffer, self->NextRow + i),
                static_cast<size_t>(d));
  self->NextRow += n;
  return n;
}

}  // namespace

ImageBuffer* ImageBuffer_Create(uint8_t* data, int64_t dataSize, int32_t height, int32_t width,
                                int32_t ncomps, int32_t bpc, int32_t alignment,
                                uint32_t orientation) {
  ImageInfo info{};
  info.Height = height;
  info.Width = width;
  info.NComponents = ncomps;
  info.BitsPerComponent = bpc;
  info.Alignment = alignment;
  info.Orientation = orientation;
  // BytesPerRow is still 0 here, so the stride always comes from the geometry and alignment; a
  // negative alignment gives packed rows.
  return data ? ImageBufferNewOnData(&info, data, dataSize) : ImageBufferNew(&info);
}

// ----- targets and the row pump ----------------------------------------------------------------

void ImageTarget_Finish(ImageTarget* target, int32_t rowsWritten, uint8_t fill) {
  const ImageInfo* info = ImageInfoOf(target);
  if (rowsWritten >= info->Height) return;
  const int64_t d = IMAGE_DATABYTES_PERROW(info);
  if (d <= 0) return;
  image_detail::RowArea row(d, 8192);
  std::memset(row.data(), fill, static_cast<size_t>(d));
  // One prepared row is written repeatedly: Height 10 with 7 rows written makes three calls. A
  // negative rowsWritten counts as 0.
  for (int32_t r = std::max(rowsWritten, 0); r < info->Height; ++r)
    ImageTargetWrite(target, row.data(), 1);
}

namespace {

// Compares just what fixes the packed row layout and the row count. Stride, colour space, decode
// and mask may differ.
bool SameGeometry(const ImageInfo* a, const ImageInfo* b) {
  return a->Width == b->Width && a->Height == b->Height && a->NComponents == b->NComponents &&
         a->BitsPerComponent == b->BitsPerComponent;
}

// Both copy functions end up here. A null target still reads the source to its end or Height,
// which serves to drain it.
int32_t CopyRows(ImageSource* source, ImageTarget* target, bool fill) {
  const ImageInfo* info = ImageGetInfo(source);
  if (target && !SameGeometry(info, ImageGetInfo(target))) return 0;
  const int64_t d = IMAGE_DATABYTES_PERROW(info);
  if (d <= 0 || info->Height <= 0) return 0;
  image_detail::RowArea area(d, 4096);
  // As many whole rows as fit in 4096 bytes, but at least one: 1000-byte rows go 4 at a time,
  // 5000-byte rows singly.
  const int32_t chunk = static_cast<int32_t>(std::max<int64_t>(1, 4096 / d));
  int32_t remaining = info->Height;
  while (remaining > 0) {
    const int32_t got = ImageSourceRead(source, area.data(), std::min(remaining, chunk));
    if (got <= 0) break;
    RT_ASSERT(got <= std::min(remaining, chunk));
    if (target) ImageTargetWrite(target, area.data(), got);
    remaining -= got;
  }
  if (fill && target && remaining > 0) {
    // One row of the area is enough, as the missing rows are written singly from the same bytes.
    std::memset(area.data(), info->NComponents > 3 ? 0x00 : 0xFF, static_cast<size_t>(d));
    for (; remaining > 0; --remaining) ImageTargetWrite(target, area.data(), 1);
  }
  // After a fill, remaining is 0 and the answer is Height. Without a fill or a target it is the
  // number of rows the source delivered.
  return info->Height - remaining;
}

}  // namespace

int32_t Image_Copy(ImageSource* source, ImageTarget* target) {
  return CopyRows(source, target, false);
}
int32_t Image_Copy_Fill(ImageSource* source, ImageTarget* target) {
  return CopyRows(source, target, true);
}

// ----- classes ---------------------------------------------------------------------------------

GCO_CLASS(Image, {
    .instance = {gco::slot<GenericOp::Clone, image_detail::Image_RefuseClone>(),
                 gco::slot<ImageOp::GetInfo, Image_GetInfo>(),
                 gco::slot<ImageOp::AsImageSource, Image_AsImageSource>(),
                 gco::slot<ImageOp::AsImageTarget, Image_AsImageTarget>(),
                 gco::slot<ImageOp::AsImageBuffer, Image_AsImageBuffer>()},
    .klass = {gco::slot<ImageCls::FixRowBytes, Image_FixRowBytes>()},
})

GCO_CLASS(ImageSource, {
    .instance = {gco::slot<ImageOp::AsImageSource, ImageSource_AsImageSource>()},
    .klass = {},
})

GCO_CLASS(ImageTarget, {
    .instance = {gco::slot<ImageOp::AsImageTarget, ImageTarget_AsImageTarget>()},
    .klass = {},
})

GCO_CLASS(ImageSourceFilter, {
    .instance = {gco::slot<GenericOp::Destroy, ImageSourceFilter_Destroy>()},  // releases upstream
    .klass = {gco::slot<ImageSourceFilterCls::New, ImageSourceFilter_New>()},
})

GCO_CLASS(ImageSourceRow, {
    .instance = {gco::slot<GenericOp::Destroy, ImageSourceRow_Destroy>(),
                 gco::slot<ImageSourceOp::Read, ImageSourceRow_Read>(),
                 gco::slot<ImageSourceRowOp::NextRow, ImageSourceRow_NextRow>(),
                 gco::slot<ImageSourceRowOp::ConvertRow, ImageSourceRow_ConvertRow>()},
    .klass = {gco::slot<ImageSourceRowCls::New, ImageSourceRow_New>()},
})

GCO_CLASS(ImageSourceNot, {
    .instance = {gco::slot<ImageSourceOp::Read, ImageSourceNot_Read>()},
    .klass = {},
})

GCO_CLASS(FFsImageSource, {
    .instance = {gco::slot<GenericOp::Destroy, FFsImageSource_Destroy>(),  // releases the stream
                 gco::slot<ImageSourceOp::Read, FFsImageSource_Read>(),
                 gco::slot<FFsImageSourceOp::Stream, FFsImageSource_Stream>(),
                 gco::slot<FFsImageSourceOp::SkipRest, FFsImageSource_SkipRest>()},
    .klass = {gco::slot<FFsImageSourceCls::New, FFsImageSource_New>()},
})

GCO_CLASS(ImageBuffer, {
    .instance = {gco::slot<GenericOp::Destroy, ImageBuffer_Destroy>(),
                 gco::slot<ImageOp::AsImageBuffer, ImageBuffer_AsImageBuffer>(),
                 gco::slot<ImageBufferOp::Data, ImageBuffer_Data>(),
                 gco::slot<ImageBufferOp::RowPointer, ImageBuffer_RowPointer>(),
                 gco::slot<ImageBufferOp::DataSize, ImageBuffer_DataSize>(),
                 gco::slot<ImageBufferOp::Clear, ImageBuffer_Clear>(),
                 gco::slot<ImageBufferOp::SetData, ImageBuffer_SetData>(),
                 gco::slot<ImageBufferOp::MirrorX, ImageBuffer_MirrorX>(),
                 gco::slot<ImageBufferOp::MirrorY, ImageBuffer_MirrorY>(),
                 gco::slot<ImageBufferOp::Rotate180, ImageBuffer_Rotate180>(),
                 gco::slot<ImageBufferOp::NewTurned, ImageBuffer_NewTurned>(),
                 gco::slot<ImageBufferOp::TurnPositive, ImageBuffer_TurnPositive>(),
                 gco::slot<ImageBufferOp::TurnNegative, ImageBuffer_TurnNegative>(),
                 gco::slot<ImageBufferOp::Extra21, ImageBuffer_Extra>(),
                 gco::slot<ImageBufferOp::Extra22, ImageBuffer_Extra>()},
    .klass = {gco::slot<ImageBufferCls::New, ImageBuffer_New>(),
              gco::slot<ImageBufferCls::NewFromSource, ImageBuffer_NewFromSource>(),
              gco::slot<ImageBufferCls::NewCopy, ImageBuffer_NewCopy>(),
              gco::slot<ImageBufferCls::NewOnData, ImageBuffer_NewOnData>()},
})

GCO_CLASS(ImageBufferSource, {
    .instance = {gco::slot<ImageSourceOp::Read, ImageBufferSource_Read>()},
    .klass = {gco::slot<ImageBufferSourceCls::New, ImageBufferSource_New>()},
})
