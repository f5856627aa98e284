// Row conversion throughput (MB of input per second) of 8-bit RGB to CMYK
// and CMYK to RGB: unmanaged (the CLR_ converters), managed (the ICC
// adapter's transform over a CMYK profile built with the engine here), and
// the engine's cmsDoTransform alone on the same profiles and buffer.
//
//   bench_colour [pixels per row] [rows]
#include <lcms2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "colour/clr.h"
#include "colour/cmm.h"
#include "runtime/gco.h"
#include "tests/colour/cmyk_profile.h"

namespace {

using Clock = std::chrono::steady_clock;

// Best of three: MB of input converted per second.
template <class F>
double Rate(F&& convert, int64_t rows, int64_t inBytesPerRow) {
  double best = 0;
  for (int run = 0; run < 3; ++run) {
    const auto t0 = Clock::now();
    for (int64_t r = 0; r < rows; ++r) convert();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    const double mb = static_cast<double>(rows * inBytesPerRow) / 1e6;
    if (s > 0 && mb / s > best) best = mb / s;
  }
  return best;
}

// A row of varied pixels (few equal neighbours, as in a photograph).
std::vector<uint8_t> Row(int64_t pixels, int comps) {
  std::vector<uint8_t> row(static_cast<size_t>(pixels * comps));
  uint32_t x = 12345;
  for (uint8_t& b : row) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t pixels = argc > 1 ? std::atoll(argv[1]) : 4096;
  const int64_t rows = argc > 2 ? std::atoll(argv[2]) : 400;
  GCO_Init();
  std::vector<uint8_t> profile = colour_test::MakeCmykProfile(9, 17);
  std::vector<uint8_t> rgb = Row(pixels, 3), cmyk = Row(pixels, 4);
  std::vector<uint8_t> outCmyk(static_cast<size_t>(pixels * 4)), outRgb(static_cast<size_t>(pixels * 3));
  {
    CMM* cmm = GetDefaultCMM();
    ColorProfile* press = CMMOpenProfileMemory(cmm, profile.data(), static_cast<int64_t>(profile.size()));
    ColorProfile* srgb = CMMCreateRGBProfileXYZ(cmm, nullptr, nullptr, nullptr);
    ColorXform* toCmyk = CMMCreateTransform(cmm, srgb, press, 0, 0);
    ColorXform* toRgb = CMMCreateTransform(cmm, press, srgb, 0, 0);
    if (!press || !srgb || !toCmyk || !toRgb) {
      std::fprintf(stderr, "cannot make the transforms\n");
      return 1;
    }
    // The engine alone: the same profiles (through their saved bytes), made
    // and run as the adapter runs them.
    std::vector<uint8_t> srgbBytes(static_cast<size_t>(ColorProfileGetSavedSize(srgb)));
    ColorProfileSaveToMemory(srgb, srgbBytes.data(), static_cast<int64_t>(srgbBytes.size()));
    cmsHPROFILE ePress = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    cmsHPROFILE eSrgb = cmsOpenProfileFromMem(srgbBytes.data(), static_cast<cmsUInt32Number>(srgbBytes.size()));
    cmsHTRANSFORM eToCmyk = cmsCreateTransform(eSrgb, TYPE_RGB_16, ePress, TYPE_CMYK_16, 0, 0);
    cmsHTRANSFORM eToRgb = cmsCreateTransform(ePress, TYPE_CMYK_16, eSrgb, TYPE_RGB_16, 0, 0);
    cmsChangeBuffersFormat(eToCmyk, TYPE_RGB_8, TYPE_CMYK_8);
    cmsChangeBuffersFormat(eToRgb, TYPE_CMYK_8, TYPE_RGB_8);
    const cmsUInt32Number n = static_cast<cmsUInt32Number>(pixels);

    std::printf("rows of %lld pixels, %lld rows, MB of input per second (best of 3)\n",
                static_cast<long long>(pixels), static_cast<long long>(rows));
    std::printf("%-34s %10s\n", "conversion", "MB/s");
    auto report = [](const char* name, double v) { std::printf("%-34s %10.1f\n", name, v); };
    report("RGB->CMYK unmanaged (CLR_)", Rate([&] { CLR_RGB2CMYK8(rgb.data(), outCmyk.data(), pixels); }, rows, pixels * 3));
    report("RGB->CMYK managed (adapter)", Rate([&] { ColorXformTransform8(toCmyk, rgb.data(), outCmyk.data(), pixels); }, rows, pixels * 3));
    report("RGB->CMYK cmsDoTransform alone", Rate([&] { cmsDoTransform(eToCmyk, rgb.data(), outCmyk.data(), n); }, rows, pixels * 3));
    report("CMYK->RGB unmanaged Smart", Rate([&] { CLR_CMYK2RGB8_Smart(cmyk.data(), outRgb.data(), pixels); }, rows, pixels * 4));
    report("CMYK->RGB unmanaged Fast", Rate([&] { CLR_CMYK2RGB8_Fast(cmyk.data(), outRgb.data(), pixels); }, rows, pixels * 4));
    report("CMYK->RGB managed (adapter)", Rate([&] { ColorXformTransform8(toRgb, cmyk.data(), outRgb.data(), pixels); }, rows, pixels * 4));
    report("CMYK->RGB cmsDoTransform alone", Rate([&] { cmsDoTransform(eToRgb, cmyk.data(), outRgb.data(), n); }, rows, pixels * 4));

    cmsDeleteTransform(eToCmyk);
    cmsDeleteTransform(eToRgb);
    cmsCloseProfile(ePress);
    cmsCloseProfile(eSrgb);
    GCO_Discard(toCmyk);
    GCO_Discard(toRgb);
    GCO_Discard(press);
    GCO_Discard(srgb);
    GCO_Discard(cmm);
  }
  GCO_Done();
  return 0;
}
