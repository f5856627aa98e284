// Image pipeline benchmark.
//
// A 4000 x 3000 8-bit RGB image held in memory is pulled through the chain
// an output device stacks: stream source -> decoder (8 to 8 bits with a
// Decode array) -> colour converter (RGB to CMYK, then RGB to gray) ->
// resizer to a third of the size -> crop of the middle. The best of a few
// runs is printed as source rows per second, with a checksum of the output
// so that a change of speed can be told from a change of result.
//
//   bench_image [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "image/image.h"
#include "image/image_convert.h"
#include "image/image_decode.h"
#include "image/image_size.h"
#include "runtime/gco.h"
#include "runtime/rt_error.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kWidth = 4000, kHeight = 3000;

struct Result {
  double ms;
  int64_t rows;
  uint64_t checksum;
};

Result RunChain(const std::vector<uint8_t>& pixels, uint32_t family, bool reversed) {
  ImageInfo info{};
  info.Width = kWidth;
  info.Height = kHeight;
  info.NComponents = 3;
  info.BitsPerComponent = 8;
  info.Orientation = 1;
  const auto start = Clock::now();
  FFsBuf* buf = FFsBufNew(pixels.data(), pixels.size());
  ImageSource* chain = gco::Up<ImageSource>(FFsImageSourceNew(&info, gco::Up<FFs>(buf)));
  const double decode[6] = {reversed ? 1.0 : 0.0, reversed ? 0.0 : 1.0, 0, 1, 0, 1};
  chain = gco::Up<ImageSource>(ImageDecoderNew(chain, 8, 0, decode, nullptr));
  chain = gco::Up<ImageSource>(ImageColorConverterNew(chain, 3, family));
  ImageInfo third = *ImageGetInfo(chain);
  third.Width = kWidth / 3;
  third.Height = kHeight / 3;
  third.BytesPerRow = 0;
  chain = SizeImageSourceNew(chain, &third);
  chain = gco::Up<ImageSource>(CropImageSourceNew(chain, 100, 50, third.Width - 200, third.Height - 100));
  const ImageInfo* out = ImageGetInfo(chain);
  const int64_t d = IMAGE_DATABYTES_PERROW(out);
  std::vector<uint8_t> rows(static_cast<size_t>(d * 16));
  uint64_t sum = 0;
  int64_t got = 0;
  for (int32_t r; (r = ImageSourceRead(chain, rows.data(), 16)) > 0;) {
    got += r;
    for (int64_t i = 0; i < r * d; i += 7) sum = sum * 31 + rows[i];
  }
  GCO_Discard(chain);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return {ms, got, sum};
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  GCO_Init();
  Error_Code(kErr_Unknown);
  std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 3);
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      uint8_t* p = &pixels[(static_cast<size_t>(y) * kWidth + x) * 3];
      p[0] = static_cast<uint8_t>(x * 255 / kWidth);
      p[1] = static_cast<uint8_t>(y * 255 / kHeight);
      p[2] = static_cast<uint8_t>((x ^ y) & 0xFF);
    }
  struct Variant {
    const char* name;
    uint32_t family;
    bool reversed;
  } variants[] = {{"decode [0 1] -> RGB to CMYK -> 1/3 -> crop", kImageFamilyCMYK, false},
                  {"decode [1 0 ...] -> RGB to CMYK -> 1/3 -> crop", kImageFamilyCMYK, true},
                  {"decode [1 0 ...] -> RGB to gray -> 1/3 -> crop", kImageFamilyGray, true}};
  std::printf("image chain, %d x %d 8-bit RGB, best of %d runs\n", kWidth, kHeight, runs);
  for (const Variant& v : variants) {
    Result best{1e300, 0, 0};
    for (int i = 0; i < runs; ++i) {
      const Result r = RunChain(pixels, v.family, v.reversed);
      if (r.ms < best.ms) best = r;
    }
    std::printf("  %-48s %8.1f ms  %9.0f source rows/s  (%lld rows out, checksum %016llx)\n", v.name,
                best.ms, kHeight * 1000.0 / best.ms, static_cast<long long>(best.rows),
                static_cast<unsigned long long>(best.checksum));
  }
  GCO_Done();
  return 0;
}
