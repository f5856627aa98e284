// Shared pieces of the frame tests: the built library and stand-ins, and a
// recording output-library table for driving the device procedures with
// hand-made device calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "frame/frame.h"
#include "paint/dvrec.h"
#include "runtime/gco.h"
#include "temp_dir.h"

namespace frame_test {

inline const std::string kLibDir = VOMEX_LIB_DIR;
inline const std::string kLibrary = kLibDir + "/libvomex.so";

// Points the filter's own path at the built library, whose appended
// resources hold the data files.
inline void UseBuiltLibrary() {
  ExportEntry* t = fltLoadPointers(nullptr);
  std::strcpy(static_cast<char*>(t[7].pointer), kLibrary.c_str());
}

// One recorded library call: its slot, its first arguments, and the points
// or sizes its pointer arguments carried.
struct Call {
  int slot;
  intptr_t a[7];
  std::vector<std::pair<int, int>> points;
  std::vector<uint8_t> bytes;
};

// An RGB raster read from a binary PPM file (empty when it is not one).
struct Raster {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
};

inline Raster ReadPpm(const std::string& path) {
  Raster r;
  std::ifstream in(path, std::ios::binary);
  // The header's words, past comment lines (the peer writes one).
  auto word = [&in]() {
    std::string w;
    while (in >> w && w[0] == '#') in.ignore(1 << 16, '\n');
    return w;
  };
  const std::string magic = word();
  r.w = std::atoi(word().c_str());
  r.h = std::atoi(word().c_str());
  const int max = std::atoi(word().c_str());
  in.get();
  if (magic != "P6" || r.w <= 0 || r.h <= 0 || max != 255) return Raster{};
  r.rgb.resize(static_cast<size_t>(r.w) * r.h * 3);
  in.read(reinterpret_cast<char*>(r.rgb.data()), static_cast<std::streamsize>(r.rgb.size()));
  if (!in) return Raster{};
  return r;
}

inline std::vector<Call> gCalls;
inline int gPointsOf(int slot, intptr_t a, intptr_t b) {
  switch (slot) {
    case QXMF_Polyline: case QXMF_PolyBezier: return static_cast<int>(a);
    case QXMF_ClipRectangle: case QXMF_VdcExtent: case QXMF_DeviceViewport: return 2;
    case QXMF_BeginImage: case QXMF_ImageBand: return 3;
    case QXMF_Text: return 1;
    default: (void)b; return 0;
  }
}

template <int N>
intptr_t Record(void*, intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f,
                intptr_t g, intptr_t, intptr_t, intptr_t) {
  Call call{N, {a, b, c, d, e, f, g}, {}, {}};
  const int n = gPointsOf(N, a, b);
  const intptr_t at = (N == QXMF_Polyline || N == QXMF_PolyBezier) ? b : a;
  if (n > 0 && at) {
    const auto* p = reinterpret_cast<const QxmfPoint*>(at);
    for (int i = 0; i < n; ++i)
      call.points.emplace_back(static_cast<int16_t>(p[i].x), static_cast<int16_t>(p[i].y));
  }
  if ((N == QXMF_BeginImage || N == QXMF_ImageBand) && b) {
    const auto* size = reinterpret_cast<const uint16_t*>(b);
    call.a[1] = size[0];
    call.a[2] = size[1];
    call.a[3] = c;  // the format
  }
  if (N == QXMF_BeginPicture && a) {
    const char* name = reinterpret_cast<const char*>(a);
    call.bytes.assign(name, name + std::strlen(name));
  }
  if (N == QXMF_Text && c) {
    const char* text = reinterpret_cast<const char*>(c);
    call.bytes.assign(text, text + std::strlen(text));
  }
  if (N == QXMF_InquireError && b) *reinterpret_cast<int32_t*>(b) = 0;
  gCalls.push_back(std::move(call));
  return 0;
}

template <int... I>
void FillTable(QxmfFn* table, std::integer_sequence<int, I...>) {
  ((table[I] = &Record<I>), ...);
}

inline int Count(int slot) {
  int n = 0;
  for (const Call& c : gCalls) n += c.slot == slot;
  return n;
}
inline std::vector<int> Slots() {
  std::vector<int> s;
  for (const Call& c : gCalls)
    if (c.slot != QXMF_InquireError) s.push_back(c.slot);
  return s;
}

// A run in progress with a recording library: the device procedures can be
// called directly.
class DeviceRun : public ::testing::Test {
 protected:
  void SetUp() override {
    GCO_Init();
    start_ = rt_LiveBlocks();
    UseBuiltLibrary();
    FillTable(table_, std::make_integer_sequence<int, 400>{});
    setup_ = static_cast<FilterSetup*>(std::calloc(1, sizeof(FilterSetup)));
    setup_->tag = kSetupTag;
    handle_ = {nullptr, this, table_};
    setup_->qxmf = &handle_;
    DriverReset(setup_);
    Driver().box96[2] = 816;
    Driver().box96[3] = 1056;
    Driver().pageCount = 1;
    Driver().pageCountFound = 1;
    QVRPS_SetIOProcs(FrameIOProcs());
    gCalls.clear();
  }
  void TearDown() override {
    DeviceReset();
    VFntEnd();
    Driver() = DriverState{};
    QVRPS_SetIOProcs(nullptr);
    if (setup_->options.pages) rt_free(setup_->options.pages);
    std::free(setup_);
    EXPECT_EQ(rt_LiveBlocks(), start_) << "blocks leaked";
    GCO_Done();
  }
  int32_t Dv(int32_t op, void* record = nullptr) { return psdvqxmf(op, record, nullptr); }
  int32_t Open() {
    DevCaps caps{};
    DevOpenRecord r{&caps};
    return Dv(DV_OPEN, &r);
  }
  int32_t ShowPage() {
    DevPageRecord p{1, 1, 0, 0};
    return Dv(DV_PAGE, &p);
  }
  // A filled square at (x, y).
  int32_t Square(int32_t x, int32_t y) {
    int32_t pts[4][2] = {{x, y}, {x + 10, y}, {x + 10, y + 10}, {x, y + 10}};
    uint8_t types[4] = {kDvMoveTo, kDvLineTo, kDvLineTo, kDvLineTo};
    DevPolygonRecord r{};
    r.n_points = 4;
    r.points = pts;
    r.types = types;
    return Dv(DV_POLYGON, &r);
  }
  std::vector<std::string> PictureNames() const {
    std::vector<std::string> names;
    for (const Call& c : gCalls)
      if (c.slot == QXMF_BeginPicture) names.emplace_back(c.bytes.begin(), c.bytes.end());
    return names;
  }

  QxmfFn table_[400]{};
  QxmfHandle handle_{};
  FilterSetup* setup_ = nullptr;
  int64_t start_ = 0;
};

}  // namespace frame_test
