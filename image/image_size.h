// Image resampling and cropping: sources that change the geometry of the
// rows they pass on. `SizeImageSource` resamples 8- and 16-bit images by
// area averaging in fixed point (for 1-bit images its constructor hands back
// a `MonoSizer`, which picks the nearest samples); `CropImageSource` cuts a
// rectangle out of its upstream.
//
// Each takes over the use of its upstream that its creator hands it. A
// resizer's buffers are allocated once, at construction, and capped by the
// option "ImageResizerMaxMB" (megabytes, 512 by default): a larger need
// raises LimitCheck. An upstream that ends early ends the resized image
// after the rows its data covers.
#pragma once

#include <cstdint>

#include "image/image.h"

// The area-averaging state shared by the resampling source and target.
// Weights are in 1/256 of a target pixel in each direction: a target pixel
// collects exactly 256 x 256 units, so its accumulators hold 65536 times the
// average sample.
struct ImageResampler {
  int32_t Ws, Hs, Wt, Ht, N;
  int32_t SrcBits, DstBits;  // 8 or 16 each
  int32_t Xs, Xf, Ys, Yf;    // steps and fractions (1/256 units)
  int32_t VLeft;             // vertical weight left in the current source row
  int32_t VFrac;             // vertical fraction counter
  int32_t VNeed;             // weight the current target row still needs
  int64_t* Acc;              // N x Wt sums
  uint32_t ClearAcc;         // zero the sums before the next row is added
};
// The bytes a resampler of these sizes needs (accumulators), in 64 bits.
int64_t ImageResampler_Bytes(int64_t wt, int64_t n);
// The resizer byte cap from "ImageResizerMaxMB".
int64_t ImageResizer_MaxBytes();

struct SizeImageSource {
  using Super = ImageSource;
  ImageSource super;
  ImageSource* Upstream;     // one use held
  ImageResampler R;
  int32_t SourceRowsRead;
  int32_t TargetRowsDelivered;
  int64_t SourceRowBytes;
  uint8_t* SourceRow;
  uint32_t HaveRow;          // SourceRow holds a row
  uint32_t SourceEnded;      // the upstream ended before Hs rows
};
GCO_DECLARE_CLASS(SizeImageSource);
GCO_SLOT_COUNTS(SizeImageSource, 9, 6);
namespace SizeImageSourceCls {
using New = gco::Slot<7, ImageSource*(GcoClass*, ImageSource* upstream, const ImageInfo* target)>;
}
// A resizer of upstream to the target's Width and Height (components equal;
// 8 or 16 bits), or for a 1-bit upstream a MonoSizer (1-bit target).
inline ImageSource* SizeImageSourceNew(ImageSource* upstream, const ImageInfo* target) {
  return gco::ccall<SizeImageSourceCls::New>(SizeImageSourceBind(), upstream, target);
}

struct MonoSizer {
  using Super = ImageSource;
  ImageSource super;
  ImageSource* Upstream;     // one use held
  int64_t SourceRowBytes;
  int64_t TargetRowBytes;
  uint8_t* SourceRow;
  uint8_t* TargetRow;
  int64_t VCounter;
  int32_t Hs, Ht, Ws, Wt;
  int64_t Step;              // (256 Ws) / Wt
  int32_t TargetRowsDelivered;
  int32_t SourceRowsRead;
  uint32_t Built;            // TargetRow was built from the current source row
};
GCO_DECLARE_CLASS(MonoSizer);
GCO_SLOT_COUNTS(MonoSizer, 9, 6);
namespace MonoSizerCls {
using New = gco::Slot<7, MonoSizer*(GcoClass*, ImageSource* upstream, const ImageInfo* target)>;
}
inline MonoSizer* MonoSizerNew(ImageSource* upstream, const ImageInfo* target) {
  return gco::ccall<MonoSizerCls::New>(MonoSizerBind(), upstream, target);
}

struct CropImageSource {
  using Super = ImageSource;
  ImageSource super;
  ImageSource* Upstream;     // one use held
  uint8_t* SourceRow;
  int32_t Y;
  int64_t ByteOffset;        // of the first column
  int64_t RowBytes;          // copied per row
  int32_t CurrentRow;        // source rows read
};
GCO_DECLARE_CLASS(CropImageSource);
GCO_SLOT_COUNTS(CropImageSource, 9, 6);
namespace CropImageSourceCls {
using New = gco::Slot<7, CropImageSource*(GcoClass*, ImageSource* upstream, int32_t x, int32_t y,
                                          int32_t width, int32_t height)>;
}
// The rectangle (x, y, width, height) of upstream. Null (the caller keeps
// its source) when width or height is 0, the depth is not 1, 8 or 16, or a
// 1-bit image's x does not start on a byte; RangeCheck when the rectangle
// is negative or not inside the image. The crop holds one use of the mask
// its record names (the upstream's), released with it.
inline CropImageSource* CropImageSourceNew(ImageSource* upstream, int32_t x, int32_t y,
                                           int32_t width, int32_t height) {
  return gco::ccall<CropImageSourceCls::New>(CropImageSourceBind(), upstream, x, y, width, height);
}
// Replaces the crop's mask, taking over the caller's use of the new one.
void CropImageSource_SetMask(CropImageSource* crop, ImageSource* mask);

// Resampling helpers shared with SizeImageTarget.
namespace image_detail {
// Sets up r for source (ws x hs) and target (wt x ht) with n components;
// allocates the accumulators (LimitCheck above the cap).
void Resampler_Init(ImageResampler* r, int32_t ws, int32_t hs, int32_t wt, int32_t ht, int32_t n,
                    int32_t srcBits, int32_t dstBits, int64_t extraBytes);
void Resampler_Free(ImageResampler* r);
// Adds one source row with vertical weight w.
void Resampler_AddRow(ImageResampler* r, const uint8_t* row, int32_t w);
// Gives the next source row its vertical weight (step and fraction).
void Resampler_StartRow(ImageResampler* r);
// Writes the finished target row (sums / 65536) and arms the clear.
void Resampler_EmitRow(ImageResampler* r, uint8_t* dst);
}  // namespace image_detail
