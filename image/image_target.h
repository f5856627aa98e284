// The push side of the image library: targets that accept rows (into a
// buffer, plainly, mirrored or turned by 90 degrees; into a byte stream or
// a JPEG file; through a resampler), the placement of axis-aligned images
// (OrthoImage_), the JPEG file source and the pump of an image with its
// mask.
#pragma once

#include <cstdint>

#include "image/image.h"
#include "image/image_size.h"

// ----- buffer targets -----------------------------------------------------------------------

// Rows into successive storage rows of a buffer. The target holds one use of
// its buffer.
struct ImageBufferTarget {
  using Super = ImageTarget;
  ImageTarget super;
  ImageBuffer* Buffer;
  int32_t NextRow;
};
GCO_DECLARE_CLASS(ImageBufferTarget);
GCO_SLOT_COUNTS(ImageBufferTarget, 10, 6);
namespace ImageBufferTargetOp {
using Buffer = gco::Slot<11, ImageBuffer*(ImageBufferTarget*)>;
}
namespace ImageBufferTargetCls {
using New = gco::Slot<7, ImageBufferTarget*(GcoClass*, ImageBuffer* buffer)>;
}
inline ImageBufferTarget* ImageBufferTargetNew(ImageBuffer* buffer) {
  return gco::ccall<ImageBufferTargetCls::New>(ImageBufferTargetBind(), buffer);
}
template <class T>
inline ImageBuffer* ImageBufferTargetBuffer(T* t) {
  return gco::vcall<ImageBufferTargetOp::Buffer>(gco::Up<ImageBufferTarget>(t));
}
// A target over a new buffer of that geometry.
ImageBufferTarget* ImageBufferTarget_Create(int32_t height, int32_t width, int32_t ncomps,
                                            int32_t bpc, int32_t alignment, uint32_t orientation);

struct MirrorImageBufferTarget {
  using Super = ImageBufferTarget;
  ImageBufferTarget super;
  uint32_t HMirror, VMirror, BitsPerPixel;
};
GCO_DECLARE_CLASS(MirrorImageBufferTarget);
namespace MirrorImageBufferTargetCls {
using New = gco::Slot<7, MirrorImageBufferTarget*(GcoClass*, ImageBuffer* buffer, uint32_t hmirror,
                                                  uint32_t vmirror)>;
}
inline MirrorImageBufferTarget* MirrorImageBufferTargetNew(ImageBuffer* buffer, uint32_t hmirror,
                                                           uint32_t vmirror) {
  return gco::ccall<MirrorImageBufferTargetCls::New>(MirrorImageBufferTargetBind(), buffer, hmirror,
                                                     vmirror);
}

// Rows written become columns of the buffer (its record has Width and
// Height exchanged).
struct RotImageBufferTarget {
  using Super = ImageBufferTarget;
  ImageBufferTarget super;
  uint32_t Direction;  // effective direction
  uint32_t Flip;
};
GCO_DECLARE_CLASS(RotImageBufferTarget);
namespace RotImageBufferTargetCls {
using New = gco::Slot<7, ImageBufferTarget*(GcoClass*, ImageBuffer* buffer, uint32_t direction,
                                            uint32_t flip)>;
}
// Answers an IBT_Rot90Mono_ for 1-bit pixels, an IBT_Rot90Bytes_ otherwise.
inline ImageBufferTarget* RotImageBufferTargetNew(ImageBuffer* buffer, uint32_t direction,
                                                  uint32_t flip) {
  return gco::ccall<RotImageBufferTargetCls::New>(RotImageBufferTargetBind(), buffer, direction,
                                                  flip);
}
struct IBT_Rot90Bytes_ {
  using Super = RotImageBufferTarget;
  RotImageBufferTarget super;
};
GCO_DECLARE_CLASS(IBT_Rot90Bytes_);
struct IBT_Rot90Mono_ {
  using Super = RotImageBufferTarget;
  RotImageBufferTarget super;
};
GCO_DECLARE_CLASS(IBT_Rot90Mono_);

// ----- stream targets ----------------------------------------------------------------------------

struct FFsImageTarget {
  using Super = ImageTarget;
  ImageTarget super;
  FFs* Stream;  // one use held
};
GCO_DECLARE_CLASS(FFsImageTarget);
GCO_SLOT_COUNTS(FFsImageTarget, 9, 6);
namespace FFsImageTargetCls {
using New = gco::Slot<7, FFsImageTarget*(GcoClass*, const ImageInfo* info, FFs* stream)>;
}
// Rows (with zero padding up to BytesPerRow) onto a stream; takes over the
// caller's use of the stream.
inline FFsImageTarget* FFsImageTargetNew(const ImageInfo* info, FFs* stream) {
  return gco::ccall<FFsImageTargetCls::New>(FFsImageTargetBind(), info, stream);
}

struct JpegImageTarget {
  using Super = FFsImageTarget;
  FFsImageTarget super;
};
GCO_DECLARE_CLASS(JpegImageTarget);
GCO_SLOT_COUNTS(JpegImageTarget, 9, 8);
namespace JpegImageTargetCls {
using NewFile = gco::Slot<8, JpegImageTarget*(GcoClass*, const ImageInfo* info, const char* path)>;
using NewStream = gco::Slot<9, JpegImageTarget*(GcoClass*, FFs* jpegStream)>;
}  // namespace JpegImageTargetCls
// A JPEG file of an 8-bit gray, RGB or CMYK record (RangeCheck for others);
// null when the file or the encoder cannot be made. Discarding the target
// finishes the file.
inline JpegImageTarget* JpegImageTargetNewFile(const ImageInfo* info, const char* path) {
  return gco::ccall<JpegImageTargetCls::NewFile>(JpegImageTargetBind(), info, path);
}
// A target over a JPEG encoding stream (its size from the encoder); takes
// over the caller's use.
inline JpegImageTarget* JpegImageTargetNewStream(FFs* jpegStream) {
  return gco::ccall<JpegImageTargetCls::NewStream>(JpegImageTargetBind(), jpegStream);
}

struct JpegImageSource {
  using Super = FFsImageSource;
  FFsImageSource super;
};
GCO_DECLARE_CLASS(JpegImageSource);
GCO_SLOT_COUNTS(JpegImageSource, 11, 8);
namespace JpegImageSourceCls {
using NewFile = gco::Slot<8, JpegImageSource*(GcoClass*, const char* path)>;
using NewStream = gco::Slot<9, JpegImageSource*(GcoClass*, FFs* jpegStream)>;
}  // namespace JpegImageSourceCls
// The rows of a JPEG file (8-bit); null when it cannot be opened or has no
// readable header.
inline JpegImageSource* JpegImageSourceNewFile(const char* path) {
  return gco::ccall<JpegImageSourceCls::NewFile>(JpegImageSourceBind(), path);
}
// Over a JPEG decoding stream: takes over the caller's use when it
// succeeds; null (the caller keeps it) when the header cannot be read.
inline JpegImageSource* JpegImageSourceNewStream(FFs* jpegStream) {
  return gco::ccall<JpegImageSourceCls::NewStream>(JpegImageSourceBind(), jpegStream);
}

// ----- resampling target ----------------------------------------------------------------------

// Resamples the rows written to it (of the source record's size) to the
// target's size and writes them on. Holds one use of the target.
struct SizeImageTarget {
  using Super = ImageTarget;
  ImageTarget super;
  ImageTarget* Target;
  ImageResampler R;
  int32_t SourceRowsIn;
  int32_t TargetRowsOut;
  int64_t SourceRowBytes;
  uint8_t* OutRow;
};
GCO_DECLARE_CLASS(SizeImageTarget);
GCO_SLOT_COUNTS(SizeImageTarget, 9, 6);
namespace SizeImageTargetCls {
using New = gco::Slot<7, SizeImageTarget*(GcoClass*, const ImageInfo* source, ImageTarget* target)>;
}
inline SizeImageTarget* SizeImageTargetNew(const ImageInfo* source, ImageTarget* target) {
  return gco::ccall<SizeImageTargetCls::New>(SizeImageTargetBind(), source, target);
}

// ----- axis-aligned placement ----------------------------------------------------------------

// Classifies the four integer device corners of an image's unit square
// ((0,0), (1,0), (0,1), (1,1)): 1 when the image is axis-aligned (possibly
// flipped or turned by 90 degrees), with the flips and the rotation (0, 90,
// -90) set and the corners rewritten as the normalised rectangle; 0 when it
// is not.
RT_EXPORT int32_t OrthoImage_Check(int32_t corners[8], uint32_t topDown, uint32_t* hflip,
                                   uint32_t* vflip, int32_t* rotation);
// Bytes of a buffer of that geometry (height and width exchanged when
// turned); RangeCheck for sizes below 1, LimitCheck above the buffer cap.
RT_EXPORT int64_t OrthoImage_Size(int32_t height, int32_t width, int32_t ncomps, int32_t bpc,
                                  int32_t alignment, uint32_t turned);
// A target that places rows into a buffer (over data when given) mirrored
// or turned as asked.
ImageTarget* OrthoImage_Create(uint8_t* data, int64_t dataSize, int32_t height, int32_t width,
                               int32_t ncomps, int32_t bpc, int32_t alignment, uint32_t orientation,
                               uint32_t hmirror, uint32_t vmirror, int32_t turn);

// Pumps an image and its mask (either target may be null) one row of each
// per turn; a source or mask that ends early is completed with white image
// rows and zero mask rows. 0 when the source and target records differ,
// else 1.
int32_t Image_Copy2(ImageSource* source, ImageSource* mask, ImageTarget* target,
                    ImageTarget* maskTarget);
