// Decoding speed of the byte filters: 4 MB of mixed data (program text,
// smooth image rows, runs and noise) is encoded once with each encoder and
// then decoded through the filter, read window by window the way the
// scanner reads. The same data inflated by zlib directly shows what the
// Flate filter adds; the DCT picture decoded by libjpeg directly shows what
// the DCT filter adds. Each benchmark reports the decoded MB/s.
//
//   bench_filters [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>  // before jpeglib.h, which uses FILE
#include <jpeglib.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "streams/ffs.h"
#include "streams/ffs_dct.h"
#include "streams/ffs_filters.h"
#include "runtime/gco.h"
#include "runtime/rt_error.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Maker = std::function<FFs*(FFs*)>;

constexpr size_t kPlainSize = size_t{4} << 20;

Bytes MakePlain() {
  static const char* const kWords[] = {"moveto ", "lineto ", "curveto ", "closepath ", "fill\n",
                                       "0.5 ",    "72 ",     "612 ",     "gsave ",     "grestore\n"};
  std::mt19937 rng(42);
  Bytes b;
  b.reserve(kPlainSize);
  while (b.size() < kPlainSize) {
    switch (rng() % 4) {
      case 0:  // program text
        for (int i = 0; i < 200; ++i)
          for (const char* p = kWords[rng() % 10]; *p; ++p) b.push_back(uint8_t(*p));
        break;
      case 1:  // a smooth image row
        for (int x = 0; x < 3000; ++x) b.push_back(uint8_t((x / 7 + (rng() & 1)) & 255));
        break;
      case 2:  // runs
        for (int i = 0; i < 40; ++i) b.insert(b.end(), 1 + rng() % 200, uint8_t(rng()));
        break;
      default:  // noise
        for (int i = 0; i < 1000; ++i) b.push_back(uint8_t(rng()));
        break;
    }
  }
  b.resize(kPlainSize);
  return b;
}

FFs* Top(void* filter) { return static_cast<FFs*>(filter); }

Bytes EncodeWith(const Maker& make, const Bytes& plain) {
  FFsBuf* sink = FFsBufNewOwnedWriter();
  FFs* f = make(&sink->super);
  FFsWrite(f, plain.data(), int64_t(plain.size()));
  FFsClose(f);
  GCO_Discard(f);
  int64_t n = 0;
  uint8_t* data = FFsBufGetData(sink, &n, nullptr);
  Bytes out(data, data + n);
  GCO_Discard(sink);
  return out;
}

// Reads a stream to its end through its window; answers the byte count.
int64_t Drain(FFs* s) {
  int64_t total = 0;
  while (FFS_Refill(s)) {
    total += s->ReadLimit - s->ReadPtr;
    s->ReadPtr = s->ReadLimit;
  }
  return total;
}

void Report(benchmark::State& state, int64_t decoded) {
  state.SetBytesProcessed(int64_t(state.iterations()) * decoded);
  state.counters["MB"] = benchmark::Counter(double(decoded) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

void DecodeThrough(benchmark::State& state, const Bytes* encoded, Maker make) {
  int64_t decoded = 0;
  for (auto _ : state) {
    FFsBuf* source = FFsBufNew(encoded->data(), encoded->size());
    FFs* f = make(&source->super);
    decoded = Drain(f);
    GCO_Discard(f);
    GCO_Discard(source);
  }
  if (decoded != int64_t(kPlainSize)) state.SkipWithError("the decoded size is wrong");
  Report(state, decoded);
}

void InflateWithZlib(benchmark::State& state, const Bytes* encoded) {
  Bytes out(1024);  // the Flate filter's buffer size
  int64_t decoded = 0;
  for (auto _ : state) {
    z_stream z{};
    inflateInit(&z);
    z.next_in = const_cast<uint8_t*>(encoded->data());
    z.avail_in = uInt(encoded->size());
    decoded = 0;
    int r;
    do {
      z.next_out = out.data();
      z.avail_out = uInt(out.size());
      r = inflate(&z, Z_NO_FLUSH);
      decoded += z.next_out - out.data();
    } while (r == Z_OK);
    inflateEnd(&z);
    benchmark::DoNotOptimize(out.data());
  }
  if (decoded != int64_t(kPlainSize)) state.SkipWithError("the decoded size is wrong");
  Report(state, decoded);
}

// DCT decoding: a 2048 x 1024 RGB picture (6 MB of samples) encoded once at
// the default quality, decoded through the filter window by window.
void DecodeJpegThrough(benchmark::State& state, const Bytes* jpeg) {
  int64_t decoded = 0;
  for (auto _ : state) {
    FFsBuf* source = FFsBufNew(jpeg->data(), jpeg->size());
    FFs* f = Top(FFsJpegNew(&source->super, 0, 0, 0, FFS_READ));
    decoded = Drain(f);
    GCO_Discard(f);
    GCO_Discard(source);
  }
  if (decoded != int64_t{2048} * 1024 * 3) state.SkipWithError("the decoded size is wrong");
  Report(state, decoded);
}

// The same picture through libjpeg alone: a memory source and one scanline
// per call, with the decoder's default settings (as the filter uses them).
void DecodeJpegWithLibjpeg(benchmark::State& state, const Bytes* jpeg) {
  int64_t decoded = 0;
  for (auto _ : state) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);  // our own picture: an error would end the run
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg->data(), static_cast<unsigned long>(jpeg->size()));
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    const size_t rowBytes = size_t{d.output_width} * size_t(d.output_components);
    Bytes row(rowBytes);
    JSAMPROW target = row.data();
    decoded = 0;
    while (d.output_scanline < d.output_height) {
      if (jpeg_read_scanlines(&d, &target, 1) != 1) break;
      decoded += int64_t(rowBytes);
    }
    benchmark::DoNotOptimize(row.data());
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
  }
  if (decoded != int64_t{2048} * 1024 * 3) state.SkipWithError("the decoded size is wrong");
  Report(state, decoded);
}

void RegisterDctBenchmarks() {
  static Bytes jpeg;
  const int w = 2048, h = 1024;
  Bytes picture(size_t(w) * h * 3);
  std::mt19937 rng(7);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        picture[(size_t(y) * w + x) * 3 + c] =
            uint8_t((x * (c + 1) / 9 + y / 5 + (((x / 64) ^ (y / 64)) & 1) * 60 + (rng() & 15)) & 255);
  jpeg = EncodeWith([&](FFs* s) { return Top(FFsJpegNew(s, w, h, 3, FFS_WRITE)); }, picture);
  benchmark::RegisterBenchmark("Decode/DCT", DecodeJpegThrough, &jpeg)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Decode/libjpeg-direct", DecodeJpegWithLibjpeg, &jpeg)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  GCO_Init();
  {
    static const Bytes plain = MakePlain();
    struct Family {
      const char* name;
      Maker encode;
      Maker decode;
    };
    static const Family families[] = {
        {"Flate", [](FFs* s) { return Top(FFsFlateNew(s, FFS_WRITE)); },
         [](FFs* s) { return Top(FFsFlateNew(s, FFS_READ)); }},
        {"LZW", [](FFs* s) { return Top(FFsLzwNew(s, FFS_WRITE, 1)); },
         [](FFs* s) { return Top(FFsLzwNew(s, FFS_READ, 1)); }},
        {"ASCII85", [](FFs* s) { return Top(FFs85New(s, FFS_WRITE)); },
         [](FFs* s) { return Top(FFs85New(s, FFS_READ)); }},
        {"ASCIIHex", [](FFs* s) { return Top(FFsHexNew(s, FFS_WRITE)); },
         [](FFs* s) { return Top(FFsHexNew(s, FFS_READ)); }},
        {"RunLength", [](FFs* s) { return Top(FFsRlcNew(s, 0, FFS_WRITE)); },
         [](FFs* s) { return Top(FFsRlcNew(s, 0, FFS_READ)); }},
    };
    static std::vector<Bytes> encoded;
    encoded.reserve(std::size(families));
    for (const Family& f : families) {
      encoded.push_back(EncodeWith(f.encode, plain));
      benchmark::RegisterBenchmark((std::string("Decode/") + f.name).c_str(), DecodeThrough,
                                   &encoded.back(), f.decode)
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("Decode/zlib-direct", InflateWithZlib, &encoded.front())
        ->Unit(benchmark::kMillisecond);
    RegisterDctBenchmarks();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    encoded.clear();
    encoded.shrink_to_fit();
  }
  GCO_Done();
  return 0;
}
