// Shared pieces of the image tests: the fixture (runtime, live-block
// count), sources over byte vectors, a scripted source that records how it
// is read, and row helpers written independently of the library's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "failure.h"
#include "geometry/gxe.h"
#include "image/image.h"
#include "runtime/gco_options.h"
#include "runtime_fixture.h"
#include "streams/ffs.h"

struct ScriptSource_;

namespace image_test {

using Bytes = std::vector<uint8_t>;

class ImageTest : public RuntimeTest {
 protected:
  void BindMore() override {
    GXE_Code(kGxe_RangeCheck);
    FFsErrorBind();
    FFsError_Code(kErr_Unknown);
    ini_GetInt("ImageResizerMaxMB", 512);  // the options database, made on first read
  }
};

inline rt_Code RangeCheck() { return GXE_Code(kGxe_RangeCheck); }
inline rt_Code LimitCheck() { return GXE_Code(kGxe_LimitCheck); }

inline ImageInfo Info(int32_t w, int32_t h, int32_t n, int32_t bpc) {
  ImageInfo info{};
  info.Width = w;
  info.Height = h;
  info.NComponents = n;
  info.BitsPerComponent = bpc;
  info.Orientation = 1;
  return info;
}

inline int64_t RowBytes(const ImageInfo& i) {
  return (int64_t{i.Width} * i.NComponents * i.BitsPerComponent + 7) / 8;
}

// A stream source over a copy of the bytes.
inline FFsImageSource* StreamSource(const ImageInfo& info, const Bytes& data) {
  void* copy = rt_alloc(static_cast<int64_t>(data.size()) + 1);
  if (!data.empty()) std::memcpy(copy, data.data(), data.size());
  GcoRef<FFs> buf(gco::Up<FFs>(FFsBufNewOwned(copy, data.size())));
  FFsImageSource* s = FFsImageSourceNew(&info, buf.get());
  buf.release();  // taken over by the source
  return s;
}

// Reads a source to its end, asking for `chunk` rows at a time.
inline Bytes ReadAll(ImageSource* s, int32_t chunk = 3) {
  const int64_t d = RowBytes(*ImageGetInfo(s));
  Bytes out;
  Bytes buf(static_cast<size_t>(d * chunk) + 1);
  for (int guard = 0; guard < 1000000; ++guard) {
    const int32_t r = ImageSourceRead(s, buf.data(), chunk);
    if (r <= 0) break;
    EXPECT_LE(r, chunk);
    out.insert(out.end(), buf.begin(), buf.begin() + r * d);
  }
  return out;
}

// Deterministic pseudo-random bytes.
inline Bytes Pattern(size_t n, uint32_t seed = 1) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 12345;
  for (auto& v : b) {
    x = x * 1103515245u + 12345;
    v = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

// Packs samples of `bits` bits most significant first (12: two in three
// bytes; 16: big-endian).
inline Bytes Pack(const std::vector<uint32_t>& s, int bits) {
  Bytes out((s.size() * bits + 7) / 8);
  for (size_t i = 0; i < s.size(); ++i)
    for (int b = 0; b < bits; ++b)
      if ((s[i] >> (bits - 1 - b)) & 1) {
        const size_t bit = i * bits + b;
        out[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
      }
  return out;
}
inline std::vector<uint32_t> Unpack(const Bytes& row, size_t count, int bits) {
  std::vector<uint32_t> s(count);
  for (size_t i = 0; i < count; ++i)
    for (int b = 0; b < bits; ++b) {
      const size_t bit = i * bits + b;
      s[i] = (s[i] << 1) | ((row[bit / 8] >> (7 - bit % 8)) & 1);
    }
  return s;
}

// A source that hands out rows of a vector, at most `maxPerCall` per call,
// and records the calls.
struct ScriptState {
  Bytes data;
  int64_t rowBytes = 0;
  int32_t rows = 0;          // rows available (may be below Height)
  int32_t maxPerCall = 1 << 30;
  int32_t next = 0;
  int32_t calls = 0;
  int32_t largestAsk = 0;
  int32_t destroyed = 0;
};
ScriptSource_* ScriptSourceNew(const ImageInfo& info, ScriptState* state);

}  // namespace image_test

// The scripted source's class (class names cannot carry a namespace).
struct ScriptSource_ {
  using Super = ImageSource;
  ImageSource super;
  image_test::ScriptState* State;
};
GCO_DECLARE_CLASS(ScriptSource_);
