// The image model: the record that describes an image, the pull side of the
// image chain (sources that deliver rows on request), images held in memory
// and the row pump.
//
// Every image object carries an `ImageInfo`. A source (`ImageSource`) hands
// out rows; a filter source (`ImageSourceFilter`) owns the source it reads
// from and changes the rows or the record on the way, so a whole chain is
// released by discarding its last element. A filter's copy of the record
// shares the `ColorSpace` and `Mask` pointers without taking uses (only
// `ImageBuffer` holds a use of its colour).
//
// Row layout, the same for every source and target: samples interleaved per
// pixel in component order; depths below 8 packed most significant bit
// first with no gaps at pixel boundaries; 12-bit samples two in three bytes;
// 16-bit samples big-endian. A row passed through `ImageSource.Read` or
// `ImageTarget.Write` occupies exactly IMAGE_DATABYTES_PERROW bytes and rows
// follow one another without gaps; `BytesPerRow` only governs storage.
//
// Sizes come from documents: every constructor checks the record it is given
// (Image_CheckInfo) and raises RangeCheck or LimitCheck instead of failing;
// all byte counts are 64-bit. A constructor that raises leaves the caller's
// use of its upstream with the caller; one that succeeds takes it over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "colour/clr.h"
#include "runtime/gco.h"
#include "streams/ffs.h"

struct ImageSource;

constexpr int32_t MAX_COLOR_COMPONENTS = 32;

// MaskType values.
constexpr uint32_t kImageMaskNone = 0;
constexpr uint32_t kStencilMask = 1;
constexpr uint32_t kImageMaskColorKey = 3;
constexpr uint32_t kImageMaskSeparate = 4;
constexpr uint32_t kImageMaskExplicit = 5;

// The description of an image, embedded in every image object.
struct ImageInfo {
  int32_t Width;             // pixels per row
  int32_t Height;            // rows
  int32_t NComponents;       // samples per pixel, 1 .. MAX_COLOR_COMPONENTS
  int32_t BitsPerComponent;  // 1, 2, 4, 8, 12 or 16
  int32_t BytesPerRow;       // storage stride; 0 until Image.FixRowBytes
  int32_t Alignment;         // 0 none, > 0 a power of two, < 0 keeps BytesPerRow
  uint32_t Orientation;      // 1 for every image the system makes
  Clr* ColorSpace;           // colour of the samples (stencil: the paint colour)
  uint32_t HasDecode;        // Decode holds a mapping that is not the identity
  double Decode[2 * MAX_COLOR_COMPONENTS];
  uint32_t MaskType;         // kImageMask*, kStencilMask
  ImageSource* Mask;         // mask source of MaskType 4 and 5
  uint32_t MaskRanges[MAX_COLOR_COMPONENTS][2];  // colour-key (min, max) per component
  uint64_t DataPosition;     // position of the image data (copied to the device record)
};
static_assert(offsetof(ImageInfo, Width) == 0 && offsetof(ImageInfo, Height) == 4 &&
              offsetof(ImageInfo, NComponents) == 8 && offsetof(ImageInfo, BitsPerComponent) == 12 &&
              offsetof(ImageInfo, BytesPerRow) == 16 && offsetof(ImageInfo, Alignment) == 20 &&
              offsetof(ImageInfo, Orientation) == 24 && offsetof(ImageInfo, ColorSpace) == 32 &&
              offsetof(ImageInfo, HasDecode) == 40 && offsetof(ImageInfo, Decode) == 48 &&
              offsetof(ImageInfo, MaskType) == 560 && offsetof(ImageInfo, Mask) == 568 &&
              offsetof(ImageInfo, MaskRanges) == 576 && offsetof(ImageInfo, DataPosition) == 832);
static_assert(sizeof(ImageInfo) == 840);
static_assert(std::is_standard_layout_v<ImageInfo> && std::is_trivially_copyable_v<ImageInfo>);

// Limits on what a record may ask for: one row, and one buffer of rows.
constexpr int64_t kImageMaxRowBytes = int64_t{1} << 26;
constexpr int64_t kImageMaxBufferBytes = int64_t{1} << 30;

// (Width x NComponents x BitsPerComponent + 7) / 8, in 64 bits, for a record
// that may not have been checked (non-positive fields give 0).
int64_t IMAGE_DATABYTES_PERROW(const ImageInfo* info);
// Whether a depth is one of 1, 2, 4, 8, 12, 16.
bool Image_ValidDepth(int64_t bpc);
// Checks the geometry of a record: RangeCheck for a Width or Height below 1,
// a component count outside 1..32, a depth outside the six; LimitCheck for a
// row above kImageMaxRowBytes. Answers the data bytes per row.
int64_t Image_CheckInfo(const ImageInfo* info);
// Checks that rows x bytes per row stays within kImageMaxBufferBytes
// (LimitCheck otherwise); answers the product.
int64_t Image_CheckBufferSize(int64_t rows, int64_t bytesPerRow);

// ----- Image ---------------------------------------------------------------------

struct ImageTarget;
struct ImageBuffer;

struct Image {
  using Super = Generic;
  Generic super;
  ImageInfo Info;
};
GCO_DECLARE_CLASS(Image);
GCO_SLOT_COUNTS(Image, 8, 5);

namespace ImageOp {
using GetInfo = gco::Slot<6, ImageInfo*(Image*)>;
using AsImageSource = gco::Slot<7, ImageSource*(Image*)>;
using AsImageTarget = gco::Slot<8, ImageTarget*(Image*)>;
using AsImageBuffer = gco::Slot<9, ImageBuffer*(Image*)>;
}  // namespace ImageOp
namespace ImageCls {
// Sets BytesPerRow from the geometry and Alignment (after Image_CheckInfo);
// answers the data bytes per row. A kept BytesPerRow below them raises
// RangeCheck; an Alignment that is no power of two or above 4096 too.
using FixRowBytes = gco::Slot<6, int32_t(GcoClass*, ImageInfo* info)>;
}  // namespace ImageCls

template <class T>
inline ImageInfo* ImageGetInfo(T* image) {
  return gco::vcall<ImageOp::GetInfo>(gco::Up<Image>(image));
}
template <class T>
inline ImageSource* ImageAsImageSource(T* image) {
  return gco::vcall<ImageOp::AsImageSource>(gco::Up<Image>(image));
}
template <class T>
inline ImageTarget* ImageAsImageTarget(T* image) {
  return gco::vcall<ImageOp::AsImageTarget>(gco::Up<Image>(image));
}
template <class T>
inline ImageBuffer* ImageAsImageBuffer(T* image) {
  return gco::vcall<ImageOp::AsImageBuffer>(gco::Up<Image>(image));
}
inline int32_t ImageFixRowBytes(ImageInfo* info) {
  return gco::ccall<ImageCls::FixRowBytes>(ImageBind(), info);
}

// ----- ImageSource -----------------------------------------------------------------

struct ImageSource {
  using Super = Image;
  Image super;
};
GCO_DECLARE_CLASS(ImageSource);
GCO_SLOT_COUNTS(ImageSource, 9, 5);
namespace ImageSourceOp {
// Delivers up to nrows packed rows; answers the number delivered (0 at the
// end of the image or for nrows < 1). May deliver fewer than asked.
using Read = gco::Slot<10, int32_t(ImageSource*, uint8_t* rows, int32_t nrows)>;
}  // namespace ImageSourceOp
template <class T>
inline int32_t ImageSourceRead(T* source, uint8_t* rows, int32_t nrows) {
  return gco::vcall<ImageSourceOp::Read>(gco::Up<ImageSource>(source), rows, nrows);
}
// The record of any image object.
template <class T>
inline ImageInfo* ImageInfoOf(T* image) {
  return &gco::Up<Image>(image)->Info;
}

// ----- filter sources ----------------------------------------------------------------

struct ImageSourceFilter {
  using Super = ImageSource;
  ImageSource super;
  ImageSource* Upstream;  // one use held
  ImageInfo* UpInfo;      // the upstream's record
};
GCO_DECLARE_CLASS(ImageSourceFilter);
GCO_SLOT_COUNTS(ImageSourceFilter, 9, 6);
namespace ImageSourceFilterCls {
using New = gco::Slot<7, ImageSourceFilter*(GcoClass*, ImageSource* upstream)>;
}
// Filter set-up for constructors of subclasses: checks the upstream's
// record, copies it, takes over the use.
void ImageSourceFilter_Init(ImageSourceFilter* self, ImageSource* upstream);
void ImageSourceFilter_Destroy(ImageSourceFilter* self);
// Gives up a half-made filter without touching its upstream (the caller
// keeps that use): for constructors that fail after the set-up.
void ImageSourceFilter_Abandon(ImageSourceFilter* self);

// A filter that reads one upstream row per output row and converts it.
struct ImageSourceRow {
  using Super = ImageSourceFilter;
  ImageSourceFilter super;
  uint8_t* RowBuffer;     // one upstream row (its data bytes)
  int64_t RowBufferSize;
  int32_t RowCounter;
  int32_t OutRowBytes;    // data bytes per output row
};
GCO_DECLARE_CLASS(ImageSourceRow);
GCO_SLOT_COUNTS(ImageSourceRow, 11, 6);
namespace ImageSourceRowOp {
using NextRow = gco::Slot<11, int32_t(ImageSourceRow*)>;
using ConvertRow = gco::Slot<12, void(ImageSourceRow*, uint8_t* dst)>;
}  // namespace ImageSourceRowOp
namespace ImageSourceRowCls {
using New = gco::Slot<7, ImageSourceRow*(GcoClass*, ImageSource* upstream)>;
}
inline ImageSourceRow* ImageSourceRowNew(ImageSource* upstream) {
  return gco::ccall<ImageSourceRowCls::New>(ImageSourceRowBind(), upstream);
}
// Row-filter set-up: the filter set-up, then the row buffer for one
// upstream row. Subclasses change the record after it and call
// ImageSourceRow_Fix.
void ImageSourceRow_Init(ImageSourceRow* self, ImageSource* upstream);
// Re-checks the changed record, fixes BytesPerRow and the output row bytes.
void ImageSourceRow_Fix(ImageSourceRow* self);
void ImageSourceRow_Destroy(ImageSourceRow* self);

// Inverts every bit of the rows it passes on.
struct ImageSourceNot {
  using Super = ImageSourceFilter;
  ImageSourceFilter super;
};
GCO_DECLARE_CLASS(ImageSourceNot);
inline ImageSourceNot* ImageSourceNotNew(ImageSource* upstream) {
  return reinterpret_cast<ImageSourceNot*>(
      gco::ccall<ImageSourceFilterCls::New>(ImageSourceNotBind(), upstream));
}

// ----- stream source -------------------------------------------------------------------

struct FFsImageSource {
  using Super = ImageSource;
  ImageSource super;
  FFs* Stream;       // one use held
  int32_t RowsRead;
};
GCO_DECLARE_CLASS(FFsImageSource);
GCO_SLOT_COUNTS(FFsImageSource, 11, 6);
namespace FFsImageSourceOp {
using Stream = gco::Slot<11, FFs*(FFsImageSource*)>;
using SkipRest = gco::Slot<12, void(FFsImageSource*)>;
}  // namespace FFsImageSourceOp
namespace FFsImageSourceCls {
// (record or null, stream): copies and fixes the record, takes over the
// caller's use of the stream.
using New = gco::Slot<7, FFsImageSource*(GcoClass*, const ImageInfo* info, FFs* stream)>;
}
inline FFsImageSource* FFsImageSourceNew(const ImageInfo* info, FFs* stream) {
  return gco::ccall<FFsImageSourceCls::New>(FFsImageSourceBind(), info, stream);
}
template <class T>
inline FFs* FFsImageSourceStream(T* s) {
  return gco::vcall<FFsImageSourceOp::Stream>(gco::Up<FFsImageSource>(s));
}
// Reads and drops the rows not read yet, so the stream stands behind the
// image data.
template <class T>
inline void FFsImageSourceSkipRest(T* s) {
  gco::vcall<FFsImageSourceOp::SkipRest>(gco::Up<FFsImageSource>(s));
}
// Stream-source set-up for subclasses (JpegImageSource).
void FFsImageSource_Init(FFsImageSource* self, const ImageInfo* info, FFs* stream);

// ----- images in memory ----------------------------------------------------------------

struct ImageBuffer {
  using Super = Image;
  Image super;
  uint8_t* Data;
  uint32_t OwnsData;
};
GCO_DECLARE_CLASS(ImageBuffer);
GCO_SLOT_COUNTS(ImageBuffer, 21, 9);
namespace ImageBufferOp {
using Data = gco::Slot<10, uint8_t*(ImageBuffer*)>;
using RowPointer = gco::Slot<11, uint8_t*(ImageBuffer*, int32_t row)>;
using DataSize = gco::Slot<12, int64_t(ImageBuffer*)>;
using Clear = gco::Slot<13, void(ImageBuffer*)>;
using SetData = gco::Slot<14, void(ImageBuffer*, uint8_t* data)>;
using MirrorX = gco::Slot<15, void(ImageBuffer*)>;
using MirrorY = gco::Slot<16, void(ImageBuffer*)>;
using Rotate180 = gco::Slot<17, void(ImageBuffer*)>;
using NewTurned = gco::Slot<18, ImageBuffer*(ImageBuffer*)>;
using TurnPositive = gco::Slot<19, ImageBuffer*(ImageBuffer*, ImageBuffer* target)>;
using TurnNegative = gco::Slot<20, ImageBuffer*(ImageBuffer*, ImageBuffer* target)>;
using Extra21 = gco::Slot<21, int32_t(ImageBuffer*)>;
using Extra22 = gco::Slot<22, int32_t(ImageBuffer*)>;
}  // namespace ImageBufferOp
namespace ImageBufferCls {
using New = gco::Slot<7, ImageBuffer*(GcoClass*, ImageInfo* info)>;
using NewFromSource = gco::Slot<8, ImageBuffer*(GcoClass*, ImageSource* source)>;
using NewCopy = gco::Slot<9, ImageBuffer*(GcoClass*, ImageInfo* info, const uint8_t* data,
                                          int64_t size)>;
using NewOnData = gco::Slot<10, ImageBuffer*(GcoClass*, ImageInfo* info, uint8_t* data,
                                             int64_t size)>;
}  // namespace ImageBufferCls

// New owned storage of Height x BytesPerRow bytes (fixes the caller's record).
inline ImageBuffer* ImageBufferNew(ImageInfo* info) {
  return gco::ccall<ImageBufferCls::New>(ImageBufferBind(), info);
}
// Every row of a source (read to its end) in a new buffer; the source is
// borrowed. A source that ends early leaves the missing rows zero.
inline ImageBuffer* ImageBufferNewFromSource(ImageSource* source) {
  return gco::ccall<ImageBufferCls::NewFromSource>(ImageBufferBind(), source);
}
// An owned copy of the caller's Height x BytesPerRow bytes; RangeCheck when
// size is smaller.
inline ImageBuffer* ImageBufferNewCopy(ImageInfo* info, const uint8_t* data, int64_t size) {
  return gco::ccall<ImageBufferCls::NewCopy>(ImageBufferBind(), info, data, size);
}
// Over the caller's data (not owned; RangeCheck when size does not cover
// Height x BytesPerRow), or over new owned storage when data is null.
inline ImageBuffer* ImageBufferNewOnData(ImageInfo* info, uint8_t* data, int64_t size) {
  return gco::ccall<ImageBufferCls::NewOnData>(ImageBufferBind(), info, data, size);
}
ImageBuffer* ImageBuffer_Create(uint8_t* data, int64_t dataSize, int32_t height, int32_t width,
                                int32_t ncomps, int32_t bpc, int32_t alignment,
                                uint32_t orientation);

inline uint8_t* ImageBufferData(ImageBuffer* b) { return gco::vcall<ImageBufferOp::Data>(b); }
inline uint8_t* ImageBufferRowPointer(ImageBuffer* b, int32_t row) {
  return gco::vcall<ImageBufferOp::RowPointer>(b, row);
}
inline int64_t ImageBufferDataSize(ImageBuffer* b) {
  return gco::vcall<ImageBufferOp::DataSize>(b);
}
inline void ImageBufferClear(ImageBuffer* b) { gco::vcall<ImageBufferOp::Clear>(b); }
inline void ImageBufferSetData(ImageBuffer* b, uint8_t* data) {
  gco::vcall<ImageBufferOp::SetData>(b, data);
}
inline void ImageBufferMirrorX(ImageBuffer* b) { gco::vcall<ImageBufferOp::MirrorX>(b); }
inline void ImageBufferMirrorY(ImageBuffer* b) { gco::vcall<ImageBufferOp::MirrorY>(b); }
inline void ImageBufferRotate180(ImageBuffer* b) { gco::vcall<ImageBufferOp::Rotate180>(b); }
inline ImageBuffer* ImageBufferNewTurned(ImageBuffer* b) {
  return gco::vcall<ImageBufferOp::NewTurned>(b);
}
// Turns into target (or a new buffer when null); answers the target (a new
// use when it was made here).
inline ImageBuffer* ImageBufferTurnPositive(ImageBuffer* b, ImageBuffer* target) {
  return gco::vcall<ImageBufferOp::TurnPositive>(b, target);
}
inline ImageBuffer* ImageBufferTurnNegative(ImageBuffer* b, ImageBuffer* target) {
  return gco::vcall<ImageBufferOp::TurnNegative>(b, target);
}

// Reads the rows of a buffer (borrowed: it must outlive the source).
struct ImageBufferSource {
  using Super = ImageSource;
  ImageSource super;
  ImageBuffer* Buffer;
  int32_t NextRow;
};
GCO_DECLARE_CLASS(ImageBufferSource);
GCO_SLOT_COUNTS(ImageBufferSource, 9, 6);
namespace ImageBufferSourceCls {
using New = gco::Slot<7, ImageBufferSource*(GcoClass*, ImageBuffer* buffer)>;
}
inline ImageBufferSource* ImageBufferSourceNew(ImageBuffer* buffer) {
  return gco::ccall<ImageBufferSourceCls::New>(ImageBufferSourceBind(), buffer);
}

// ----- targets (the push side) -----------------------------------------------------------

struct ImageTarget {
  using Super = Image;
  Image super;
};
GCO_DECLARE_CLASS(ImageTarget);
GCO_SLOT_COUNTS(ImageTarget, 9, 5);
namespace ImageTargetOp {
// Accepts up to nrows packed rows; answers how many it took.
using Write = gco::Slot<10, int32_t(ImageTarget*, const uint8_t* rows, int32_t nrows)>;
}  // namespace ImageTargetOp
template <class T>
inline int32_t ImageTargetWrite(T* target, const uint8_t* rows, int32_t nrows) {
  return gco::vcall<ImageTargetOp::Write>(gco::Up<ImageTarget>(target), rows, nrows);
}
// Writes the Height - rowsWritten rows still missing, each filled with the
// fill byte. rowsWritten above Height writes nothing.
void ImageTarget_Finish(ImageTarget* target, int32_t rowsWritten, uint8_t fill);

// ----- the row pump ------------------------------------------------------------------------

// Pumps all rows of a source into a target (or reads and drops them).
// 0 without reading when the records differ in size, components or depth;
// otherwise the rows read. Image_Copy_Fill then completes a short image
// with white rows (0x00 for more than 3 components, else 0xFF) and answers
// Height.
int32_t Image_Copy(ImageSource* source, ImageTarget* target);
int32_t Image_Copy_Fill(ImageSource* source, ImageTarget* target);

// Internal helpers shared by the image classes.
namespace image_detail {
// Generic.Clone of image objects: refused (a byte copy would share owned
// buffers and upstream uses).
Generic* Image_RefuseClone(Image*);
// Reads up to n rows from a source into rows, repeating until it has them
// or the source ends; answers the rows read.
int32_t ReadFully(ImageSource* source, uint8_t* rows, int32_t n, int64_t rowBytes);
}  // namespace image_detail
