// Image resampling (area averaging, nearest sample for 1-bit images) and
// cropping.
#include "image/image_size.h"

#include <algorithm>
#include <cstring>

#include "geometry/gxe.h"
#include "image/image_imp.h"
#include "runtime/gco_options.h"

using image_detail::ReadFully;

// ----- the area-averaging core -------------------------------------------------------------

int64_t ImageResampler_Bytes(int64_t wt, int64_t n) { return wt * n * int64_t{sizeof(int64_t)}; }

// A setting below 1 falls back to 512, so the cap is at least 1 MB and a zero or negative option
// can't block every resize.
int64_t ImageResizer_MaxBytes() {
  int64_t mb = ini_GetInt("ImageResizerMaxMB", 512);
  if (mb < 1) mb = 512;
  return mb * 1048576;
}

namespace image_detail {

namespace {

// The step in 1/256 units of the target per source unit and its fraction.
void Steps(int64_t src, int64_t dst, int32_t* step, int32_t* frac) {
  // For src 3 and dst 2, 512 / 3 gives step 170 and remainder 2, so the fraction is 256 * 2 / 3 =
  // 170. The floor of 1 applied to the step below matters to SizeTargetAdd, which reloads VLeft
  // from Ys on the last row and would spin forever on a zero step.
  const int64_t s = 256 * dst / src;
  const int64_t f = 256 * ((256 * dst) % src) / src;
  *step = static_cast<int32_t>(std::max<int64_t>(1, s));
  *frac = static_cast<int32_t>(f);
}

inline uint32_t Sample(const uint8_t* row, int64_t i, bool wide) {
  return wide ? (uint32_t{row[2 * i]} << 8) | row[2 * i + 1] : row[i];
}

// Adds one row; N is the component count when fixed (0: runtime count).
template <int N, bool Wide>
void AddRowN(ImageResampler* r, const uint8_t* row, int32_t w) {
  // Walks source and target pixels together. s is the weight the current source pixel still has to
  // give, room the weight the current target pixel still needs, and f carries the fraction from
  // pixel to pixel. With Ws 3 and Wt 2 the three pixels weigh 170, 171 and 170, which is 511 of
  // the 512 units needed.
  const int n = N ? N : r->N;
  int64_t* acc = r->Acc;
  int64_t* const end = r->Acc + int64_t{r->Wt} * n;
  int32_t s = r->Xs, room = 256, f = r->Xf;
  if (f > 255) {
    s += 1;
    f -= 256;
  }
  int64_t sp = 0;
  const int64_t ws = r->Ws;
  const uint8_t* px = row;
  const int stride = Wide ? 2 * n : n;
  while (true) {
    // The overlap in x times the vertical weight. Over a finished target pixel these products add
    // up to 256 * 256 = 65536, so even 16-bit samples keep the sum near 2^32, well inside the
    // 64-bit accumulator.
    const int64_t u = std::min(s, room) * int64_t{w};
    for (int k = 0; k < n; ++k) {
      const uint32_t v = Wide ? (uint32_t{px[2 * k]} << 8) | px[2 * k + 1] : px[k];
      acc[k] += v * u;
    }
    const int32_t used = std::min(s, room);
    room -= used;
    s -= used;
    // The target side is tested before the source side, so a row that is full returns here without
    // stepping to another source pixel.
    if (room == 0) {
      acc += n;
      room = 256;
      if (acc == end) return;
    }
    if (s == 0) {
      // Leaves before px moves on, so px still points at the last source pixel, which the loop
      // after this one reads again.
      if (++sp == ws) break;
      px += stride;
      s = r->Xs;
      f += r->Xf;
      if (f > 255) {
        s += 1;
        f -= 256;
      }
    }
  }
  // The source ran out first (the fractions rounded down): the last source
  // pixel covers what the target pixels still need, as the last source row
  // does vertically.
  while (acc < end) {
    // The first pass adds only the room still open in the pixel already begun, 1 unit in the 3 to
    // 2 example. A target pixel after it that got nothing takes the full 256.
    const int64_t u = int64_t{room} * w;
    for (int k = 0; k < n; ++k) {
      const uint32_t v = Wide ? (uint32_t{px[2 * k]} << 8) | px[2 * k + 1] : px[k];
      acc[k] += v * u;
    }
    acc += n;
    room = 256;
  }
}

}  // namespace

void Resampler_Init(ImageResampler* r, int32_t ws, int32_t hs, int32_t wt, int32_t ht, int32_t n,
                    int32_t srcBits, int32_t dstBits, int64_t extraBytes) {
  // Sizes of at least 1 are required before Steps runs, since it divides by the source width and
  // height.
  if (ws < 1 || hs < 1 || wt < 1 || ht < 1 || n < 1 || n > MAX_COLOR_COMPONENTS)
    GXE_THROW(kGxe_RangeCheck);
  // extraBytes is the row buffer the caller will allocate for itself, counted here so that the cap
  // covers both. The check comes before r is overwritten and before anything is allocated.
  const int64_t bytes = ImageResampler_Bytes(wt, n);
  if (bytes + extraBytes > ImageResizer_MaxBytes()) GXE_THROW(kGxe_LimitCheck);
  *r = ImageResampler{};
  r->Ws = ws;
  r->Hs = hs;
  r->Wt = wt;
  r->Ht = ht;
  r->N = n;
  r->SrcBits = srcBits;
  r->DstBits = dstBits;
  Steps(ws, wt, &r->Xs, &r->Xf);
  Steps(hs, ht, &r->Ys, &r->Yf);
  // A need of the full 256 marks a target row that has received nothing yet; NextSourceWeight
  // relies on this value. VLeft starts at 0, which makes the first read fetch a source row.
  r->VNeed = 256;
  r->Acc = static_cast<int64_t*>(rt_clalloc(bytes));
}

void Resampler_Free(ImageResampler* r) {
  rt_free(r->Acc);
  r->Acc = nullptr;
}

void Resampler_AddRow(ImageResampler* r, const uint8_t* row, int32_t w) {
  // The sums are cleared on the first add after an emitted row, not at the emit itself. ClearAcc
  // is 0 after Resampler_Init, so the very first row is added straight onto the memory rt_clalloc
  // returned.
  if (r->ClearAcc) {
    std::memset(r->Acc, 0, static_cast<size_t>(ImageResampler_Bytes(r->Wt, r->N)));
    r->ClearAcc = 0;
  }
  // 16-bit rows take the version with a runtime component count. For 8-bit rows, counts 1 to 8 get
  // a version with the count fixed at compile time.
  if (r->SrcBits == 16) {
    AddRowN<0, true>(r, row, w);
    return;
  }
  switch (r->N) {
    case 1: AddRowN<1, false>(r, row, w); break;
    case 2: AddRowN<2, false>(r, row, w); break;
    case 3: AddRowN<3, false>(r, row, w); break;
    case 4: AddRowN<4, false>(r, row, w); break;
    case 5: AddRowN<5, false>(r, row, w); break;
    case 6: AddRowN<6, false>(r, row, w); break;
    case 7: AddRowN<7, false>(r, row, w); break;
    case 8: AddRowN<8, false>(r, row, w); break;
    default: AddRowN<0, false>(r, row, w); break;
  }
}

// Vertical twin of the stepping in AddRowN: VFrac gathers Yf, and each time it passes 255 the row
// weighs one unit more. Hs 3 and Ht 2 give the rows 170, 171 and 170. VLeft is overwritten, so
// call this only once the old weight is used up.
void Resampler_StartRow(ImageResampler* r) {
  r->VLeft = r->Ys;
  r->VFrac += r->Yf;
  if (r->VFrac > 255) {
    r->VLeft += 1;
    r->VFrac -= 256;
  }
}

void Resampler_EmitRow(ImageResampler* r, uint8_t* dst) {
  const int64_t n = int64_t{r->Wt} * r->N;
  for (int64_t i = 0; i < n; ++i) {
    // Dividing by 65536 rounds down. A flat area keeps its value, because 255 * 65536 shifted by
    // 16 is 255 again.
    const uint64_t v = static_cast<uint64_t>(r->Acc[i]) >> 16;  // in source units
    if (r->DstBits == 16) {
      // Times 257 repeats the byte in both halves, so 255 becomes 65535 and 128 becomes 0x8080.
      // 16-bit samples are stored high byte first, as AddRowN reads them.
      const uint32_t o = r->SrcBits == 16 ? static_cast<uint32_t>(v) : static_cast<uint32_t>(v) * 257;
      dst[2 * i] = static_cast<uint8_t>(o >> 8);
      dst[2 * i + 1] = static_cast<uint8_t>(o);
    } else {
      dst[i] = static_cast<uint8_t>(r->SrcBits == 16 ? v >> 8 : v);
    }
  }
  // Both resets belong together: the next target row starts with empty sums and its full need.
  r->ClearAcc = 1;
  r->VNeed = 256;
}

}  // namespace image_detail

using namespace image_detail;

// ----- SizeImageSource ------------------------------------------------------------------

namespace {

// Reads and drops the source rows not read yet (at most `left`).
void Drain(ImageSource* up, uint8_t* row, int64_t rowBytes, int32_t left) {
  while (left > 0 && ReadFully(up, row, 1, rowBytes) == 1) --left;
}

// Hands a 1-bit upstream to MonoSizer before the depth checks, which accept only 8 and 16.
// Otherwise the checks and the accumulator allocation are done on a local resampler before the
// object exists, so a range or limit error leaves no half-built source. The upstream is stored
// without GCO_Use because the caller's use passes to this object.
ImageSource* SizeImageSource_New(GcoClass* c, ImageSource* upstream, const ImageInfo* target) {
  SizeImageSourceBind_C(c);
  RT_ASSERT(upstream != nullptr && target != nullptr);
  const ImageInfo* up = ImageGetInfo(upstream);
  Image_CheckInfo(up);
  if (up->BitsPerComponent == 1) return gco::Up<ImageSource>(MonoSizerNew(upstream, target));
  ImageInfo info = *target;
  ImageFixRowBytes(&info);
  if (up->NComponents != info.NComponents) GXE_THROW(kGxe_RangeCheck);
  if ((up->BitsPerComponent != 8 && up->BitsPerComponent != 16) ||
      (info.BitsPerComponent != 8 && info.BitsPerComponent != 16))
    GXE_THROW(kGxe_RangeCheck);
  const int64_t srcBytes = IMAGE_DATABYTES_PERROW(up);
  ImageResampler r{};
  Resampler_Init(&r, up->Width, up->Height, info.Width, info.Height, info.NComponents,
                 up->BitsPerComponent, info.BitsPerComponent, srcBytes);
  auto* self = GenericAlloc<SizeImageSource>(c);
  self->super.super.Info = info;
  self->Upstream = upstream;
  self->R = r;
  self->SourceRowBytes = srcBytes;
  self->SourceRow = static_cast<uint8_t*>(rt_clalloc(srcBytes));
  return gco::Up<ImageSource>(self);
}

// Gives the next source row its vertical weight; after the last row the
// buffer keeps it. False when the image ends here: there is no source row
// at all, or a truncated source has ended before this target row began.
bool NextSourceWeight(SizeImageSource* self) {
  // When all Hs rows have been read but rounding left a target row short, the buffered last row
  // simply gets another weight. In the 3 to 2 case the second target row still needs 1 unit after
  // the third source row, and that unit comes from here.
  ImageResampler* r = &self->R;
  if (self->SourceRowsRead < r->Hs && !self->SourceEnded) {
    if (ReadFully(self->Upstream, self->SourceRow, 1, self->SourceRowBytes) == 1) {
      ++self->SourceRowsRead;
      self->HaveRow = 1;
    } else {
      self->SourceEnded = 1;
    }
  }
  // VNeed of 256 means the target row has no weight in it yet, so a truncated image can stop
  // cleanly at this point. With less than 256 the row has begun and is finished from the buffered
  // one.
  if (!self->HaveRow || (self->SourceEnded && r->VNeed == 256)) return false;
  Resampler_StartRow(r);
  return true;
}

// Delivers up to nrows rows and may return fewer. VLeft, VNeed and the sums stay in R between
// calls, so a source row split over two target rows carries on in the next call and the batch size
// doesn't change the result.
int32_t SizeImageSource_Read(SizeImageSource* self, uint8_t* rows, int32_t nrows) {
  ImageResampler* r = &self->R;
  const int32_t n = std::min(nrows, r->Ht - self->TargetRowsDelivered);
  if (n < 1) return 0;
  const int64_t outBytes = IMAGE_DATABYTES_PERROW(ImageInfoOf(self));
  int32_t done = 0;
  while (done < n) {
    while (r->VNeed > 0) {
      // A truncated source ends the image, except that a target row it has
      // begun is completed with its last row.
      if (r->VLeft == 0 && !NextSourceWeight(self)) return done;
      // Takes the smaller of what the source row has and what the target row needs. For 3 to 2,
      // the first target row takes 170 from row one and 86 from row two, leaving 85 of row two for
      // the next target row.
      const int32_t u = std::min(r->VLeft, r->VNeed);
      Resampler_AddRow(r, self->SourceRow, u);
      r->VLeft -= u;
      r->VNeed -= u;
    }
    Resampler_EmitRow(r, rows + int64_t{done} * outBytes);
    ++self->TargetRowsDelivered;
    ++done;
  }
  return done;
}

// Reads and drops the source rows not read yet, then runs release (which
// frees the sizer's own parts); an error of the drain travels on after it.
template <class F>
void DrainThenRelease(ImageSource* up, uint8_t* row, int64_t rowBytes, int32_t left, F&& release) {
  // The catch only holds the error back: release must run even if reading the upstream throws, or
  // the buffers and the upstream's use would leak. A null up skips the drain.
  rt_TryBlock blk;
  RT_TRY(blk) {
    if (up) Drain(up, row, rowBytes, left);
  }
  RT_CATCH(blk) {}
  release();
  if (blk.thrown) rt_RethrowException(&blk.code);
}

void SizeImageSource_Destroy(SizeImageSource* self) {
  ImageSource* up = self->Upstream;
  self->Upstream = nullptr;
  // An upstream that already ended isn't read again, but it is still discarded in the release
  // step. SourceRow is the drain's scratch buffer, so it may only be freed after the drain.
  DrainThenRelease(self->SourceEnded ? nullptr : up, self->SourceRow, self->SourceRowBytes,
                   self->R.Hs - self->SourceRowsRead, [&] {
                     rt_free(self->SourceRow);
                     self->SourceRow = nullptr;
                     Resampler_Free(&self->R);
                     GCO_Discard(up);
                     gco::supercall<GenericOp::Destroy>(gImageSource, self);
                   });
}

// ----- MonoSizer ----------------------------------------------------------------------------

MonoSizer* MonoSizer_New(GcoClass* c, ImageSource* upstream, const ImageInfo* target) {
  MonoSizerBind_C(c);
  RT_ASSERT(upstream != nullptr && target != nullptr);
  const ImageInfo* up = ImageGetInfo(upstream);
  Image_CheckInfo(up);
  ImageInfo info = *target;
  ImageFixRowBytes(&info);
  if (up->NComponents != info.NComponents || up->BitsPerComponent != 1 ||
      info.BitsPerComponent != 1)
    GXE_THROW(kGxe_RangeCheck);
  const int64_t srcBytes = IMAGE_DATABYTES_PERROW(up);
  const int64_t dstBytes = IMAGE_DATABYTES_PERROW(&info);
  // Only two row buffers are needed here, so their sum is what the cap applies to.
  if (srcBytes + dstBytes > ImageResizer_MaxBytes()) GXE_THROW(kGxe_LimitCheck);
  auto* self = GenericAlloc<MonoSizer>(c);
  self->super.super.Info = info;
  self->Upstream = upstream;
  self->SourceRowBytes = srcBytes;
  self->TargetRowBytes = dstBytes;
  self->SourceRow = static_cast<uint8_t*>(rt_clalloc(srcBytes));
  self->TargetRow = static_cast<uint8_t*>(rt_clalloc(dstBytes));
  self->Hs = up->Height;
  self->Ht = info.Height;
  self->Ws = up->Width;
  self->Wt = info.Width;
  // Rounded down, so the sampled column stays below Ws. Ws 10 and Wt 4 give step 640 and the
  // source columns 0, 2, 5 and 7.
  self->Step = 256 * int64_t{up->Width} / info.Width;
  return self;
}

// Clearing Built tells MonoSizer_Read that TargetRow no longer matches SourceRow. False means the
// upstream ended before Hs rows.
bool MonoReadSource(MonoSizer* self) {
  if (self->SourceRowsRead >= self->Hs) return true;  // past the end: keep the last row
  if (ReadFully(self->Upstream, self->SourceRow, 1, self->SourceRowBytes) != 1) return false;
  ++self->SourceRowsRead;
  self->Built = 0;
  return true;
}

// The row is zeroed first because the loop only sets bits. Bits run from the high end of each
// byte, with a pixel's components side by side: bit 10 is byte 1, shifted right by 5.
void MonoBuild(MonoSizer* self) {
  const int32_t n = ImageInfoOf(self)->NComponents;
  std::memset(self->TargetRow, 0, static_cast<size_t>(self->TargetRowBytes));
  for (int64_t j = 0; j < self->Wt; ++j) {
    const int64_t pixel = (j * self->Step) >> 8;
    for (int32_t k = 0; k < n; ++k) {
      const int64_t sbit = pixel * n + k, dbit = j * n + k;
      if ((self->SourceRow[sbit >> 3] >> (7 - (sbit & 7))) & 1)
        self->TargetRow[dbit >> 3] |= static_cast<uint8_t>(0x80 >> (dbit & 7));
    }
  }
  self->Built = 1;
}

int32_t MonoSizer_Read(MonoSizer* self, uint8_t* rows, int32_t nrows) {
  const int32_t n = std::min(nrows, self->Ht - self->TargetRowsDelivered);
  if (n < 1) return 0;
  // When the image doesn't shrink, the counter can't pass Ht on the first target row and the loop
  // would fetch nothing, so the first source row is read up front.
  if (self->TargetRowsDelivered == 0 && self->SourceRowsRead == 0 && self->Hs <= self->Ht &&
      !MonoReadSource(self))
    return 0;
  int32_t done = 0;
  while (done < n) {
    // Each target row adds Hs, and each source row read takes off Ht. Hs 2 and Ht 4 give source
    // rows 0, 0, 1, 1; Hs 4 and Ht 2 give rows 0 and 2, reading past row 1. A repeated row reuses
    // TargetRow without building it again.
    self->VCounter += self->Hs;
    if (self->VCounter > self->Ht) {
      while (self->VCounter > self->Ht) {
        if (!MonoReadSource(self)) return done;  // truncated: the image ends here
        self->VCounter -= self->Ht;
      }
      MonoBuild(self);
    } else if (!self->Built) {
      MonoBuild(self);
    }
    std::memcpy(rows + int64_t{done} * self->TargetRowBytes, self->TargetRow,
                static_cast<size_t>(self->TargetRowBytes));
    ++self->TargetRowsDelivered;
    ++done;
  }
  return done;
}

void MonoSizer_Destroy(MonoSizer* self) {
  ImageSource* up = self->Upstream;
  self->Upstream = nullptr;
  // The release step frees SourceRow only after the drain has finished using it as scratch space.
  DrainThenRelease(up, self->SourceRow, self->SourceRowBytes, self->Hs - self->SourceRowsRead, [&] {
    rt_free(self->SourceRow);
    rt_free(self->TargetRow);
    self->SourceRow = self->TargetRow = nullptr;
    GCO_Discard(up);
    gco::supercall<GenericOp::Destroy>(gImageSource, self);
  });
}

// ----- CropImageSource -------------------------------------------------------------------------

CropImageSource* CropImageSource_New(GcoClass* c, ImageSource* upstream, int32_t x, int32_t y,
                                     int32_t width, int32_t height) {
  CropImageSourceBind_C(c);
  RT_ASSERT(upstream != nullptr);
  const ImageInfo* up = ImageGetInfo(upstream);
  Image_CheckInfo(up);
  const int32_t bpc = up->BitsPerComponent;
  // The null results come before any allocation or change of ownership, so the caller still holds
  // its upstream. An empty rectangle returns null even if its position is out of range.
  if (width == 0 || height == 0) return nullptr;
  if (bpc != 1 && bpc != 8 && bpc != 16) return nullptr;
  // The sums are formed in 64 bits, so a large x plus width can't wrap round and pass the test.
  if (x < 0 || y < 0 || width < 0 || height < 0 || int64_t{x} + width > up->Width ||
      int64_t{y} + height > up->Height)
    GXE_THROW(kGxe_RangeCheck);
  // Rows are later copied by whole bytes, so the left edge must fall on one. A 1-bit CMYK image
  // can start at x = 2 (8 bits), while a 1-bit gray image at x = 4 returns null.
  const int64_t bitOffset = int64_t{x} * bpc * up->NComponents;
  if (bitOffset % 8 != 0) return nullptr;
  ImageInfo info = *up;
  info.Width = width;
  info.Height = height;
  info.BytesPerRow = 0;
  ImageFixRowBytes(&info);
  auto* self = GenericAlloc<CropImageSource>(c);
  self->super.super.Info = info;
  self->Upstream = upstream;
  self->SourceRow = static_cast<uint8_t*>(rt_clalloc(IMAGE_DATABYTES_PERROW(up)));
  self->Y = y;
  self->ByteOffset = bitOffset / 8;
  self->RowBytes = IMAGE_DATABYTES_PERROW(&info);
  // The record was copied from the upstream with its Mask pointer, so the crop needs its own use.
  // The mask comes over uncropped; CropImageSource_SetMask can exchange it.
  GCO_Use(info.Mask);
  return self;
}

int32_t CropImageSource_Read(CropImageSource* self, uint8_t* rows, int32_t nrows) {
  const int64_t upBytes = IMAGE_DATABYTES_PERROW(ImageGetInfo(self->Upstream));
  // Rows above the rectangle are read and dropped on the first Read, not at construction.
  // CurrentRow counts upstream rows, so an interrupted skip resumes where it stopped.
  while (self->CurrentRow < self->Y) {
    if (ReadFully(self->Upstream, self->SourceRow, 1, upBytes) != 1) return 0;
    ++self->CurrentRow;
  }
  // Rows left in the rectangle: with Y 5, Height 10 and CurrentRow 12 that is 3, whatever nrows
  // asks for.
  const int32_t n = static_cast<int32_t>(
      std::min<int64_t>(nrows, int64_t{self->Y} + ImageInfoOf(self)->Height - self->CurrentRow));
  if (n < 1) return 0;
  int32_t done = 0;
  for (; done < n; ++done) {
    if (ReadFully(self->Upstream, self->SourceRow, 1, upBytes) != 1) break;
    ++self->CurrentRow;
    std::memcpy(rows + int64_t{done} * self->RowBytes, self->SourceRow + self->ByteOffset,
                static_cast<size_t>(self->RowBytes));
  }
  return done;
}

// Unlike the two resizers, this doesn't drain: upstream rows below the rectangle stay unread.
void CropImageSource_Destroy(CropImageSource* self) {
  ImageSource* up = self->Upstream;
  ImageSource* mask = self->super.super.Info.Mask;
  self->Upstream = nullptr;
  self->super.super.Info.Mask = nullptr;
  rt_free(self->SourceRow);
  self->SourceRow = nullptr;
  GCO_Discard(mask);
  GCO_Discard(up);
  gco::supercall<GenericOp::Destroy>(gImageSource, self);
}

}  // namespace

// The new mask is in place before the old one is discarded, so the record doesn't point at a
// released mask in between.
void CropImageSource_SetMask(CropImageSource* crop, ImageSource* mask) {
  ImageSource* old = crop->super.super.Info.Mask;
  crop->super.super.Info.Mask = mask;
  GCO_Discard(old);
}

GCO_CLASS(SizeImageSource, {
    .instance = {gco::slot<GenericOp::Destroy, SizeImageSource_Destroy>(),  // drains the source
                 gco::slot<ImageSourceOp::Read, SizeImageSource_Read>()},
    .klass = {gco::slot<SizeImageSourceCls::New, SizeImageSource_New>()},
})

GCO_CLASS(MonoSizer, {
    .instance = {gco::slot<GenericOp::Destroy, MonoSizer_Destroy>(),  // drains the source
                 gco::slot<ImageSourceOp::Read, MonoSizer_Read>()},
    .klass = {gco::slot<MonoSizerCls::New, MonoSizer_New>()},
})

GCO_CLASS(CropImageSource, {
    .instance = {gco::slot<GenericOp::Destroy, CropImageSource_Destroy>(),
                 gco::slot<ImageSourceOp::Read, CropImageSource_Read>()},
    .klass = {gco::slot<CropImageSourceCls::New, CropImageSource_New>()},
})
