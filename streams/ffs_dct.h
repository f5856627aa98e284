// The DCTDecode and DCTEncode filters: baseline and progressive JPEG
// decoding and baseline encoding through libjpeg (streams/jpg_glue.h).
//
// A decoder delivers interleaved 8-bit samples (gray, RGB or CMYK as the
// JPEG says); it reads its source lazily, so the image size can be asked
// for (GetInfo) and, while nothing beyond the source's first window has
// been taken, the undecoded source handed on (GetSource). After the last
// row the source is positioned right after the end-of-image marker.
#pragma once

#include <cstdint>

#include "streams/ffs.h"

struct JpgState;

struct FFsJpeg {
  using Super = FFswEOD;
  FFswEOD super;
  JpgState* Glue;       // null once released
  uint32_t SourceUsed;  // the decoder took bytes beyond its first window, or
                        // handed a read position back
  // Who counts libjpeg's working memory (null: nobody): Charge(context, n)
  // with n > 0 asks for n bytes (nonzero when granted), with n < 0 gives
  // them back. The decoder asks before the image's working memory is
  // allocated (a refusal is a LimitCheck) and gives back what was granted
  // when the codec is released.
  int (*Charge)(void* context, int64_t bytes);
  void* ChargeContext;
  int64_t Charged;  // bytes granted and not yet given back
};
GCO_DECLARE_CLASS(FFsJpeg);
GCO_SLOT_COUNTS(FFsJpeg, 22, 8);

// Class data: the default buffer size and the output quality of encoders
// (75, or the option "JpegOutputQuality" once the class is bound).
struct FFsJpegClassData {
  FFsClassData base;
  uint32_t Quality;
};

namespace FFsJpegOp {
// (out width, height, components) -> 0 when the header cannot be read, 1
// when it was read from data already buffered in the source, -1 when the
// decoder has taken more of its source than that. An encoder answers 1
// with its own size. Out pointers may be null.
using GetInfo = gco::Slot<23, int(FFsJpeg*, uint32_t* width, uint32_t* height,
                                  uint32_t* components)>;
}  // namespace FFsJpegOp
namespace FFsJpegCls {
// (class, stream, width, height, components, mode): mode FFS_READ makes a
// decoder (the sizes are ignored), FFS_WRITE an encoder of that size at the
// class's quality. The encoder raises RangeCheck / LimitCheck for unusable
// sizes (see JpgEncInit); null when the glue cannot be made.
using New = gco::Slot<6, FFsJpeg*(GcoClass*, FFs* stream, int32_t width, int32_t height,
                                  int32_t components, uint32_t mode)>;
// The stream when it is a DCT filter, else null.
using Cast = gco::Slot<8, FFsJpeg*(GcoClass*, FFs* stream)>;
// Sets the encoders' quality; answers the previous one.
using SetQuality = gco::Slot<9, uint32_t(GcoClass*, uint32_t quality)>;
}  // namespace FFsJpegCls

inline FFsJpeg* FFsJpegNew(FFs* stream, int32_t width, int32_t height, int32_t components,
                           uint32_t mode) {
  return gco::ccall<FFsJpegCls::New>(FFsJpegBind(), stream, width, height, components, mode);
}
template <class T>
inline FFsJpeg* FFsJpegCast(T* stream) {
  return gco::ccall<FFsJpegCls::Cast>(FFsJpegBind(), stream ? gco::Up<FFs>(stream) : nullptr);
}
inline uint32_t FFsJpegSetQuality(uint32_t quality) {
  return gco::ccall<FFsJpegCls::SetQuality>(FFsJpegBind(), quality);
}
inline int FFsJpegGetInfo(FFsJpeg* f, uint32_t* width, uint32_t* height, uint32_t* components) {
  return gco::vcall<FFsJpegOp::GetInfo>(f, width, height, components);
}
