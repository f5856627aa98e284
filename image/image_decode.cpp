// Image decoding and bit-depth conversion.
#include "image/image_decode.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "geometry/gxe.h"
#include "image/image_imp.h"

using image_detail::GetSample;
using image_detail::PutSample;

namespace {

// s x m + b clamped to 0..max and truncated; NaN gives 0.
inline uint32_t MapSample(uint32_t s, double m, double b, uint32_t max) {
  const double v = s * m + b;
  if (!(v > 0)) return 0;
  // The clamp comes before the cast because converting a double beyond the range of uint32_t is
  // undefined. The cast drops the fraction, so 7.9 gives 7.
  if (v >= max) return max;
  return static_cast<uint32_t>(v);
}

// A shift by 32 would be undefined, so the depth has to be valid by now: IMAGE_PrepMB and
// IMAGE_ChangeBPC_ both check it before they get here.
inline uint32_t MaxOf(uint32_t bits) { return (1u << bits) - 1; }

// A plain depth change of one sample (no mapping).
inline uint32_t Rescale(uint32_t s, uint32_t bpcIn, uint32_t bpcOut, uint32_t indexMode) {
  const uint32_t maxOut = MaxOf(bpcOut);
  // Index samples are capped, not scaled, since a scaled index would name another entry: taken to
  // 4 bits, 9 stays 9 and 200 becomes 15.
  if (indexMode) return s > maxOut ? maxOut : s;
  // The factors spread the input over the whole of 0..255, as 3 x 85 and 15 x 17 are both 255. The
  // deeper inputs lose their low bits without rounding.
  if (bpcOut == 8) {
    switch (bpcIn) {
      case 1: return s ? 255 : 0;
      case 2: return s * 85;
      case 4: return s * 17;
      case 12: return s >> 4;
      case 16: return s >> 8;
      default: break;
    }
  }
  if (bpcOut == 16) {
    // The factor 257 repeats the byte, so 0xAB becomes 0xABAB and 255 reaches 65535. From 12 bits
    // the top four bits are repeated at the bottom, so 0xFFF becomes 0xFFFF.
    if (bpcIn == 8) return s * 257;
    if (bpcIn == 12) return (s << 4) | (s >> 8);
  }
  const uint32_t maxIn = MaxOf(bpcIn);
  // Adding half the divisor rounds to nearest: 128 taken from 8 to 4 bits is (128 x 15 + 127) /
  // 255 = 8.
  return static_cast<uint32_t>((uint64_t{s} * maxOut + maxIn / 2) / maxIn);
}

// Maps 8-bit samples through one table per component (a row has far more
// samples than the 256 values a component can take).
void MappedBytes(int64_t n, uint32_t ncomps, const uint8_t* src, uint8_t* dst, const double* M,
                 const double* B, bool wide) {
  uint16_t lut[MAX_COLOR_COMPONENTS][256];
  const uint32_t max = wide ? 65535 : 255;
  const uint32_t used = static_cast<uint32_t>(std::min<int64_t>(ncomps, n));
  for (uint32_t c = 0; c < used; ++c)
    for (uint32_t s = 0; s < 256; ++s) lut[c][s] = static_cast<uint16_t>(MapSample(s, M[c], B[c], max));
  uint32_t c = 0;
  // With 8-bit output a row may be mapped in place, since byte i is read before it is written.
  // Wide output runs ahead of the input (sample 0 already fills bytes 0 and 1), so there src and
  // dst must not overlap.
  for (int64_t i = 0; i < n; ++i) {
    const uint16_t v = lut[c][src[i]];
    if (wide) {
      dst[2 * i] = static_cast<uint8_t>(v >> 8);
      dst[2 * i + 1] = static_cast<uint8_t>(v);
    } else {
      dst[i] = static_cast<uint8_t>(v);
    }
    if (++c == ncomps) c = 0;
  }
}

}  // namespace

int32_t IMAGE_PrepMB(int32_t ncomps, int32_t bpcIn, uint32_t bpcOut, uint32_t indexMode,
                     const double* decodeIn, const double* decodeOut, double* M, double* B) {
  if (!Image_ValidDepth(bpcIn) || !Image_ValidDepth(bpcOut) || ncomps > MAX_COLOR_COMPONENTS)
    GXE_THROW(kGxe_RangeCheck);
  const double maxIn = static_cast<double>(MaxOf(static_cast<uint32_t>(bpcIn)));
  // In index mode maxOut equals maxIn, so the depth factor in M is 1 and bpcOut has no influence
  // on M or B.
  const double maxOut = indexMode ? maxIn : static_cast<double>(MaxOf(bpcOut));
  const double span = indexMode ? maxIn : 1.0;
  if (!decodeIn && !decodeOut) return 0;
  if (ncomps < 1) return 0;
  // Equal ranges cancel out whatever the depths are. M and B stay unwritten, and a depth change is
  // left to the unmapped branches of IMAGE_ChangeBPC_.
  if (decodeIn && decodeOut &&
      std::memcmp(decodeIn, decodeOut, sizeof(double) * 2 * static_cast<size_t>(ncomps)) == 0)
    return 0;
  bool identity = true;
  for (int32_t c = 0; c < ncomps; ++c) {
    const double minIn = decodeIn ? decodeIn[2 * c] : 0.0;
    const double spanIn = decodeIn ? decodeIn[2 * c + 1] - decodeIn[2 * c] : span;
    const double minOut = decodeOut ? decodeOut[2 * c] : 0.0;
    const double spanOut = decodeOut ? decodeOut[2 * c + 1] - decodeOut[2 * c] : span;
    // For 8 to 8 bits with decodeIn [1 0] and no decodeOut, M is -1 and B is 1 x 255 / 1 = 255, so
    // 0 maps to 255 and 255 to 0. From 8 to 16 bits, [0 1] gives M = 257, which is no identity, so
    // the answer is 1 although the range is the default one.
    M[c] = spanIn * (maxOut / maxIn) / spanOut;
    B[c] = (minIn - minOut) * maxOut / spanOut;
    // A degenerate or non-finite range is kept: the clamp of MapSample
    // turns what it gives into output-range values.
    if (!(std::fabs(M[c] - 1) < 1e-6 && std::fabs(B[c]) < 1e-6)) identity = false;
  }
  return identity ? 0 : 1;
}

void IMAGE_ChangeBPC_(uint32_t width, uint32_t ncomps, uint32_t bpcIn, const uint8_t* src,
                      uint32_t bpcOut, uint8_t* dst, uint32_t indexMode, const double* M,
                      const double* B) {
  if (!Image_ValidDepth(bpcIn) || !Image_ValidDepth(bpcOut) || ncomps < 1 ||
      ncomps > static_cast<uint32_t>(MAX_COLOR_COMPONENTS))
    GXE_THROW(kGxe_RangeCheck);
  const int64_t n = int64_t{width} * ncomps;
  if (n <= 0) return;
  // One null pointer of the two is enough to make this a plain depth change.
  const bool mapped = M && B;
  const uint32_t maxOut = MaxOf(bpcOut);
  const int in = static_cast<int>(bpcIn), out = static_cast<int>(bpcOut);

  if (bpcIn == bpcOut) {
    const int64_t bytes = (n * bpcIn + 7) / 8;
    if (!mapped) {
      if (dst != src) std::memmove(dst, src, static_cast<size_t>(bytes));
      return;
    }
    if (bpcIn == 8) {
      MappedBytes(n, ncomps, src, dst, M, B, false);
      return;
    }
    if (bpcIn == 1) {
      if (dst != src) std::memmove(dst, src, static_cast<size_t>(bytes));
      if (ncomps == 1 && M[0] < 0)
        for (int64_t i = 0; i < bytes; ++i) dst[i] = static_cast<uint8_t>(~dst[i]);
      return;
    }
    // 2, 4, 12 and 16 bits: every sample mapped in place of the copy.
    uint32_t c = 0;
    // Input and output fields coincide, and each sample is read before it is stored, so src and
    // dst may be the same row.
    for (int64_t i = 0; i < n; ++i) {
      PutSample(dst, i, out, MapSample(GetSample(src, i, in), M[c], B[c], maxOut));
      if (++c == ncomps) c = 0;
    }
    return;
  }

  if (bpcOut == 1 && bpcIn == 8) {
    // A threshold at half range; with a reversing decode the bits invert.
    const bool invert = mapped && M[0] < 0;
    // Bits are set or cleared one by one, so dst needs no clearing first; the bits after the last
    // sample keep what they held.
    for (int64_t i = 0; i < n; ++i) {
      const bool on = (src[i] >= 128) != invert;
      const uint8_t bit = static_cast<uint8_t>(0x80 >> (i & 7));
      if (on)
        dst[i >> 3] |= bit;
      else
        dst[i >> 3] &= static_cast<uint8_t>(~bit);
    }
    return;
  }

  if (bpcIn == 1 && bpcOut == 8) {
    // A one-bit sample has two possible results per component, worked out once before the loop.
    // Decode [1 0] gives M = -255 and B = 255, so 0 becomes 255 and 1 becomes 0. Without a
    // mapping, index mode keeps 1 as 1.
    uint8_t value[MAX_COLOR_COMPONENTS][2];
    for (uint32_t c = 0; c < ncomps; ++c) {
      if (mapped) {
        value[c][0] = static_cast<uint8_t>(MapSample(0, M[c], B[c], 255));
        value[c][1] = static_cast<uint8_t>(MapSample(1, M[c], B[c], 255));
      } else {
        value[c][0] = 0;
        value[c][1] = indexMode ? 1 : 255;
      }
    }
    uint32_t c = 0;
    for (int64_t i = 0; i < n; ++i) {
      dst[i] = value[c][(src[i >> 3] >> (7 - (i & 7))) & 1];
      if (++c == ncomps) c = 0;
    }
    return;
  }

  if (bpcIn == 8 && bpcOut == 16 && mapped) {
    MappedBytes(n, ncomps, src, dst, M, B, true);
    return;
  }
  if (bpcIn == 8 && bpcOut == 16 && !mapped) {
    // Writing the byte twice equals s x 257. The output overtakes the input, so the two rows must
    // not overlap.
    for (int64_t i = 0; i < n; ++i) dst[2 * i] = dst[2 * i + 1] = src[i];
    return;
  }
  if (bpcIn == 16 && bpcOut == 8 && !mapped) {
    for (int64_t i = 0; i < n; ++i) dst[i] = src[2 * i];
    return;
  }

  if (bpcIn == 12 && bpcOut == 8 && indexMode && !mapped) {
    for (int64_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(GetSample(src, i, 12) >> 8);
    return;
  }

  // Every other pair, one sample at a time. A depth below 8 is written bit
  // field by bit field, so the row is cleared first.
  if (bpcOut < 8 || bpcOut == 12) std::memset(dst, 0, static_cast<size_t>((n * bpcOut + 7) / 8));
  // c runs in step with i and wraps at ncomps, which pairs each sample with the M and B of its own
  // component.
  uint32_t c = 0;
  for (int64_t i = 0; i < n; ++i) {
    const uint32_t s = GetSample(src, i, in);
    // A mapped sample is truncated while Rescale rounds: 128 taken from 8 to 4 bits gives 7 (7.53
    // cut) under a mapping with M = 15 / 255 and B = 0, but 8 without one.
    PutSample(dst, i, out, mapped ? MapSample(s, M[c], B[c], maxOut) : Rescale(s, bpcIn, bpcOut, indexMode));
    if (++c == ncomps) c = 0;
  }
}

// ----- the decoder ---------------------------------------------------------------------------

namespace {

ImageDecoder* ImageDecoder_New(GcoClass* c, ImageSource* upstream, uint32_t bpcOut,
                               uint32_t indexMode, const double* decodeIn,
                               const double* decodeOut) {
  ImageDecoderBind_C(c);
  RT_ASSERT(upstream != nullptr);
  const ImageInfo* up = ImageGetInfo(upstream);
  Image_CheckInfo(up);
  if (!Image_ValidDepth(bpcOut)) GXE_THROW(kGxe_RangeCheck);
  // The new depth is tried on a copy, so a refusal comes before the decoder is allocated and
  // before upstream is attached to it.
  ImageInfo out = *up;
  out.BitsPerComponent = static_cast<int32_t>(bpcOut);
  Image_CheckInfo(&out);
  auto* self = GenericAlloc<ImageDecoder>(c);
  ImageSourceRow_Init(&self->super, upstream);
  ImageInfo* info = ImageInfoOf(self);
  info->BitsPerComponent = static_cast<int32_t>(bpcOut);
  // The mapping is worked into the samples here, so readers of this source must not apply a Decode
  // again.
  info->HasDecode = 0;
  self->IndexMode = indexMode;
  ImageSourceRow_Fix(&self->super);
  // up still describes the upstream and gives the input depth, while info already holds bpcOut. If
  // no mapping is needed, Mp and Bp must still be null from the allocation, because
  // IMAGE_ChangeBPC_ takes a non-null pair as a mapping.
  if ((decodeIn || decodeOut) &&
      IMAGE_PrepMB(info->NComponents, up->BitsPerComponent, bpcOut, indexMode, decodeIn, decodeOut,
                   self->M, self->B)) {
    self->Mp = self->M;
    self->Bp = self->B;
  }
  return self;
}

// Converts the upstream row held in RowBuffer into dst. Width and component count come from the
// upstream, as a decoder changes neither; the output depth comes from its own info.
void ImageDecoder_ConvertRow(ImageDecoder* self, uint8_t* dst) {
  const ImageInfo* up = self->super.super.UpInfo;
  IMAGE_ChangeBPC_(static_cast<uint32_t>(up->Width), static_cast<uint32_t>(up->NComponents),
                   static_cast<uint32_t>(up->BitsPerComponent), self->super.RowBuffer,
                   static_cast<uint32_t>(ImageInfoOf(self)->BitsPerComponent), dst,
                   self->IndexMode, self->Mp, self->Bp);
}

}  // namespace

GCO_CLASS(ImageDecoder, {
    .instance = {gco::slot<ImageSourceRowOp::ConvertRow, ImageDecoder_ConvertRow>()},
    .klass = {gco::slot<ImageDecoderCls::New, ImageDecoder_New>()},
})
