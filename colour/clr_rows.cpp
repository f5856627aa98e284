// Row converters between the device models Gray, RGB and CMYK, on 8-bit
// samples and big-endian 16-bit samples. Everything but the corner-colour
// blend is integer arithmetic.
#include <cstring>

#include "colour/clr.h"

namespace {

// Converts rows of n pixels from one device model to another, one function for each pair of models
// and sample depth. The loops read and write raw bytes, and 16-bit samples pass high byte first
// through a pair of helpers or are copied whole. Most pairs use weighted sums or complements; CMYK
// to RGB has a fast subtractive form and a slower one that blends corner colours in floating
// point. A chooser at the end maps two kinds, a depth and a speed flag to the matching function,
// and its callers then run that over the row.
inline uint32_t Get16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
inline void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// The corner colours of the CMY cube, as RGB on 0..255, in the order white,
// C, M, Y, CM, CY, MY, CMY.
constexpr double kCorners[8][3] = {{255, 255, 255}, {0, 174, 239}, {236, 0, 140},
                                   {255, 242, 0},   {46, 49, 146}, {0, 166, 81},
                                   {237, 28, 36},   {54, 54, 57}};

// The blend of the corner colours weighted by c, m, y (0..1), times 1 - k,
// each channel clamped to 0..255.
void SmartBlend(double c, double m, double y, double k, double out[3]) {
  // The eight weights are products of each ink or its complement, so they sum to 1 for inputs in
  // 0..1. With c = 0.5 and no other ink, white and C each weigh 0.5, which gives 127.5, 214.5,
  // 247.
  double c1 = 1 - c, m1 = 1 - m, y1 = 1 - y;
  const double w[8] = {c1 * m1 * y1, c * m1 * y1, c1 * m * y1, c1 * m1 * y,
                       c * m * y1,   c * m1 * y,  c1 * m * y,  c * m * y};
  for (int ch = 0; ch < 3; ++ch) {
    double v = 0;
    for (int i = 0; i < 8; ++i) v += w[i] * kCorners[i][ch];
    // Black only scales the blend towards zero, so k = 1 gives 0, 0, 0 whatever the other inks
    // are.
    v *= 1 - k;
    out[ch] = v < 0 ? 0 : (v > 255 ? 255 : v);
  }
}

}  // namespace

void CLR_RGB2Gray8(const uint8_t* in, uint8_t* out, int64_t n) {
  // The weights add up to 256, so the shift by 8 divides by their sum and white stays 255. Pure
  // red gives 77 * 255 = 19635, shifted to 76.
  for (int64_t i = 0; i < n; ++i, in += 3)
    out[i] = static_cast<uint8_t>((77u * in[0] + 151u * in[1] + 28u * in[2]) >> 8);
}

void CLR_RGB2Gray16(const uint8_t* in, uint8_t* out, int64_t n) {
  // These weights add up to 100. The largest sum, 65535 * 100, fits easily in 32 bits.
  for (int64_t i = 0; i < n; ++i, in += 6, out += 2)
    Put16(out, (30u * Get16(in) + 59u * Get16(in + 2) + 11u * Get16(in + 4)) / 100);
}

void CLR_CMYK2Gray8(const uint8_t* in, uint8_t* out, int64_t n) {
  for (int64_t i = 0; i < n; ++i, in += 4) {
    // K is scaled by 256 to match the weight sum, so it subtracts in full. C = 255 with K = 100
    // gives (0 + 38505 + 7140 - 25600) >> 8 = 78. Heavy ink makes the sum negative, hence the
    // clamp at 0; the top cannot pass 255.
    int32_t g = ((255 - in[0]) * 77 + (255 - in[1]) * 151 + (255 - in[2]) * 28 - 256 * in[3]) >> 8;
    out[i] = static_cast<uint8_t>(g < 0 ? 0 : g);
  }
}

void CLR_CMYK2Gray16(const uint8_t* in, uint8_t* out, int64_t n) {
  for (int64_t i = 0; i < n; ++i, in += 8, out += 2) {
    // The samples are widened to signed 64 bits before subtracting, since the unsigned result of
    // Get16 would wrap where K outweighs the rest.
    int64_t g = ((65535 - int64_t{Get16(in)}) * 30 + (65535 - int64_t{Get16(in + 2)}) * 59 +
                 (65535 - int64_t{Get16(in + 4)}) * 11 - 100 * int64_t{Get16(in + 6)}) /
                100;
    Put16(out, static_cast<uint32_t>(g < 0 ? 0 : (g > 65535 ? 65535 : g)));
  }
}

void CLR_Gray2RGB8(const uint8_t* in, uint8_t* out, int64_t n) {
  for (int64_t i = 0; i < n; ++i, out += 3) out[0] = out[1] = out[2] = in[i];
}

void CLR_Gray2RGB16(const uint8_t* in, uint8_t* out, int64_t n) {
  // The two bytes are copied as they are, so the sample's byte order does not matter here.
  for (int64_t i = 0; i < n; ++i, in += 2, out += 6)
    for (int k = 0; k < 3; ++k) std::memcpy(out + 2 * k, in, 2);
}

void CLR_Gray2CMYK8(const uint8_t* in, uint8_t* out, int64_t n) {
  // Grey goes entirely into K, so grey 200 becomes 0, 0, 0, 55. Each output pixel is four times
  // the input, so converting in place would overwrite unread samples.
  for (int64_t i = 0; i < n; ++i, out += 4) {
    out[0] = out[1] = out[2] = 0;
    out[3] = static_cast<uint8_t>(255 - in[i]);
  }
}

void CLR_Gray2CMYK16(const uint8_t* in, uint8_t* out, int64_t n) {
  for (int64_t i = 0; i < n; ++i, in += 2, out += 8) {
    std::memset(out, 0, 6);
    Put16(out + 6, 65535 - Get16(in));
  }
}

void CLR_RGB2CMYK8(const uint8_t* in, uint8_t* out, int64_t n) {
  // K stays 0 and black is made from the three other inks: 0, 0, 0 becomes 255, 255, 255, 0.
  for (int64_t i = 0; i < n; ++i, in += 3, out += 4) {
    out[0] = static_cast<uint8_t>(255 - in[0]);
    out[1] = static_cast<uint8_t>(255 - in[1]);
    out[2] = static_cast<uint8_t>(255 - in[2]);
    out[3] = 0;
  }
}

void CLR_RGB2CMYK16(const uint8_t* in, uint8_t* out, int64_t n) {
  for (int64_t i = 0; i < n; ++i, in += 6, out += 8) {
    for (int k = 0; k < 3; ++k) Put16(out + 2 * k, 65535 - Get16(in + 2 * k));
    Put16(out + 6, 0);
  }
}

void CLR_CMYK2RGB8_Fast(const uint8_t* in, uint8_t* out, int64_t n) {
  for (int64_t i = 0; i < n; ++i, in += 4, out += 3)
    for (int k = 0; k < 3; ++k) {
      // K is taken off every channel and the result stops at 0. C = 100 with K = 200 gives -45,
      // stored as 0, while a channel without ink gives 55.
      int32_t v = 255 - in[k] - in[3];
      out[k] = static_cast<uint8_t>(v < 0 ? 0 : v);
    }
}

void CLR_CMYK2RGB16_Fast(const uint8_t* in, uint8_t* out, int64_t n) {
  for (int64_t i = 0; i < n; ++i, in += 8, out += 6)
    for (int k = 0; k < 3; ++k) {
      int32_t v = 65535 - static_cast<int32_t>(Get16(in + 2 * k)) - static_cast<int32_t>(Get16(in + 6));
      Put16(out + 2 * k, static_cast<uint32_t>(v < 0 ? 0 : v));
    }
}

void CLR_CMYK2RGB8_Smart(const uint8_t* in, uint8_t* out, int64_t n) {
  // Runs of equal pixels reuse the last result; white needs no blend.
  uint8_t last[4] = {0, 0, 0, 0};
  uint8_t lastRgb[3] = {255, 255, 255};
  for (int64_t i = 0; i < n; ++i, in += 4, out += 3) {
    if ((in[0] | in[1] | in[2] | in[3]) == 0) {
      out[0] = out[1] = out[2] = 255;
      continue;
    }
    // White pixels skip this cache without changing it, so a colour that resumes after a white gap
    // is still reused.
    if (std::memcmp(in, last, 4) != 0) {
      double rgb[3];
      SmartBlend(in[0] / 255.0, in[1] / 255.0, in[2] / 255.0, in[3] / 255.0, rgb);
      // The cast drops the fraction, and the clamp in SmartBlend keeps the value within a byte.
      for (int k = 0; k < 3; ++k) lastRgb[k] = static_cast<uint8_t>(rgb[k]);
      std::memcpy(last, in, 4);
    }
    std::memcpy(out, lastRgb, 3);
  }
}

void CLR_CMYK2RGB16_Smart(const uint8_t* in, uint8_t* out, int64_t n) {
  for (int64_t i = 0; i < n; ++i, in += 8, out += 6) {
    double rgb[3];
    SmartBlend(Get16(in) / 65535.0, Get16(in + 2) / 65535.0, Get16(in + 4) / 65535.0,
               Get16(in + 6) / 65535.0, rgb);
    // x 257, not 256: the 16-bit scale of an 8-bit channel, so white is 65535.
    for (int k = 0; k < 3; ++k) Put16(out + 2 * k, static_cast<uint32_t>(257 * rgb[k]));
  }
}

ClrRowConverter CLR_RowConverter(ClrKind from, ClrKind to, int bits, bool fast) {
  bool b16 = bits == 16;
  // The key stays unique while kinds are below 8. Equal kinds match no case and return null, so
  // callers must handle copies themselves. Any depth other than 16 selects the 8-bit function.
  switch (from * 8 + to) {
    case kClrKindRGB * 8 + kClrKindGray:
      return b16 ? CLR_RGB2Gray16 : CLR_RGB2Gray8;
    case kClrKindRGB * 8 + kClrKindCMYK:
      return b16 ? CLR_RGB2CMYK16 : CLR_RGB2CMYK8;
    case kClrKindCMYK * 8 + kClrKindGray:
      return b16 ? CLR_CMYK2Gray16 : CLR_CMYK2Gray8;
    case kClrKindCMYK * 8 + kClrKindRGB:
      if (fast) return b16 ? CLR_CMYK2RGB16_Fast : CLR_CMYK2RGB8_Fast;
      return b16 ? CLR_CMYK2RGB16_Smart : CLR_CMYK2RGB8_Smart;
    case kClrKindGray * 8 + kClrKindRGB:
      return b16 ? CLR_Gray2RGB16 : CLR_Gray2RGB8;
    case kClrKindGray * 8 + kClrKindCMYK:
      return b16 ? CLR_Gray2CMYK16 : CLR_Gray2CMYK8;
    default:
      return nullptr;
  }
}
