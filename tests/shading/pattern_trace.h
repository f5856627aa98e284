// A fixture that runs PostScript jobs on the trace device and keeps what
// the device was sent: the trace lines, the count of every operation, and
// the polygons (points, rule, RGB colour) so a test can rasterise them; a
// test may choose the answers of chosen operations. Pages are 72 dpi RGB
// devices with y up, so device units are points.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "job_fixture.h"
#include "paint/dvrec.h"
#include "paint/dvtrace.h"
#include "temp_dir.h"
#include "trace_profile.h"

namespace pattern_trace {

// The interpreter paints patterns and shadings itself; the device clips
// with rectangles and paths.
constexpr char kPolygons[] =
    "profile polygons\nnative_color 3\nx_dpi 72\ny_dpi 72\n";
// A device that takes pattern fills and every ShadingType.
constexpr char kNative[] = "profile native\nnative_color 3\nx_dpi 72\ny_dpi 72\n";

struct Poly {
  std::vector<double> xy;      // subpaths of line segments, each closed
  std::vector<size_t> starts;  // index (in points) of each subpath's first point
  bool evenOdd = false;
  int rgb[3] = {0, 0, 0};
  bool shading = false;
  std::vector<Poly> clip;      // the device clip in force: inside all of them
};

// Appends a point run as subpaths (a move-to starts one).
inline void AddPoints(Poly* p, const int32_t (*points)[2], const uint8_t* types, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (i == 0 || (types && types[i] == kDvMoveTo)) p->starts.push_back(p->xy.size() / 2);
    p->xy.push_back(points[i][0]);
    p->xy.push_back(points[i][1]);
  }
}

struct State {
  std::vector<std::string> lines;
  std::map<int32_t, int> count;
  std::map<int32_t, int32_t> answers;  // per operation
  std::vector<Poly> polys;
  std::vector<int32_t> shadingPoints;  // point count of each DV_SHADING
  std::vector<Poly> clip;              // the last DV_CLIP's entries
  std::function<void(int32_t op, void* record)> onCall;  // runs before the answer is chosen
};
inline State& S() {
  static State s;
  return s;
}

inline void Collect(void*, const char* line, size_t length) { S().lines.emplace_back(line, length); }

inline int32_t Device(int32_t op, void* record, InterpContext* context) {
  State& s = S();
  int32_t answer = dv_trace_device(op, record, context);
  ++s.count[op];
  if (op == DV_POLYGON && record) {
    const auto& r = *static_cast<const DevPolygonRecord*>(record);
    Poly p;
    p.evenOdd = r.even_odd != 0;
    p.shading = r.shading_emulation != 0;
    for (int k = 0; k < 3; ++k) p.rgb[k] = r.color.c[k];
    AddPoints(&p, r.points, r.types, size_t(std::max(r.n_points, 0)));
    p.clip = s.clip;
    s.polys.push_back(std::move(p));
  }
  if (op == DV_CLIP && record) {
    const auto& r = *static_cast<const DevClipRecord*>(record);
    s.clip.clear();
    for (uint32_t i = 0; r.clips && i < r.n_clips; ++i) {
      const DevClipEntry& e = r.clips[i];
      Poly c;
      c.evenOdd = e.kind == 1 && e.rule != 0;
      if (e.kind == 0) {
        const int32_t box[4][2] = {{e.x0, e.y0}, {e.x1, e.y0}, {e.x1, e.y1}, {e.x0, e.y1}};
        AddPoints(&c, box, nullptr, 4);
      } else if (r.points && e.first + e.count <= r.n_points) {
        AddPoints(&c, r.points + e.first, r.types ? r.types + e.first : nullptr, e.count);
      }
      s.clip.push_back(std::move(c));
    }
  }
  if (op == DV_SHADING && record)
    s.shadingPoints.push_back(static_cast<const DevShadingRecord*>(record)->area.n_points);
  if (s.onCall) s.onCall(op, record);
  auto it = s.answers.find(op);
  if (it != s.answers.end()) answer = it->second;
  return answer;
}

// Winding number (non-zero) or crossing parity (even-odd) at a point.
inline bool Inside(const Poly& p, double x, double y) {
  int winding = 0;
  const size_t n = p.xy.size() / 2;
  for (size_t s = 0; s < p.starts.size(); ++s) {
    const size_t a = p.starts[s], b = s + 1 < p.starts.size() ? p.starts[s + 1] : n;
    for (size_t i = a; i < b; ++i) {
      const size_t j = i + 1 < b ? i + 1 : a;
      const double x0 = p.xy[2 * i], y0 = p.xy[2 * i + 1], x1 = p.xy[2 * j], y1 = p.xy[2 * j + 1];
      if ((y0 <= y) == (y1 <= y)) continue;
      const double cx = x0 + (y - y0) * (x1 - x0) / (y1 - y0);
      if (cx > x) winding += y1 > y0 ? 1 : -1;
    }
  }
  return p.evenOdd ? (winding & 1) != 0 : winding != 0;
}

// The page's pixels (RGB, top row first) as the polygons paint them at
// pixel centres, on white.
inline std::vector<uint8_t> Rasterise(const std::vector<Poly>& polys, int w, int h) {
  std::vector<uint8_t> px(size_t(w) * h * 3, 255);
  for (const Poly& p : polys) {
    double box[4] = {1e300, 1e300, -1e300, -1e300};
    for (size_t i = 0; i + 1 < p.xy.size(); i += 2) {
      box[0] = std::min(box[0], p.xy[i]), box[2] = std::max(box[2], p.xy[i]);
      box[1] = std::min(box[1], p.xy[i + 1]), box[3] = std::max(box[3], p.xy[i + 1]);
    }
    for (int row = 0; row < h; ++row) {
      const double y = h - row - 0.5;
      if (y < box[1] || y > box[3]) continue;
      for (int col = 0; col < w; ++col) {
        const double x = col + 0.5;
        if (x < box[0] || x > box[2] || !Inside(p, x, y)) continue;
        bool clipped = false;
        for (const Poly& c : p.clip) clipped = clipped || !Inside(c, x, y);
        if (clipped) continue;
        for (int k = 0; k < 3; ++k) px[(size_t(row) * w + col) * 3 + k] = uint8_t(p.rgb[k]);
      }
    }
  }
  return px;
}

// The trace profile of kPolygons at another resolution.
inline std::string PolygonsAt(int dpi) {
  return "profile polygons\nnative_color 3\nx_dpi " + std::to_string(dpi) + "\ny_dpi " +
         std::to_string(dpi) + "\n";
}

// The peer's pixels of the page (w x h pixels at the resolution), empty
// without it.
inline std::vector<uint8_t> PeerPixels(const std::string& program, int w, int h, int dpi = 72) {
  if (!testing_support::HaveTool("gs")) return {};
  testing_support::TempDir dir("vomex-pattern-peer");
  const std::string in = dir.Add("page.ps", "%!PS\n" + program + "\nshowpage\n");
  const std::string out = dir / "page.ppm";
  const std::string cmd = "gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r" + std::to_string(dpi) + " -g" +
                          std::to_string(w) + "x" + std::to_string(h) +
                          " -dGraphicsAlphaBits=1 -dTextAlphaBits=1 -sOutputFile=" + out + " " +
                          in + " >/dev/null 2>&1";
  if (testing_support::Shell(cmd) != 0) return {};
  std::vector<uint8_t> ppm = testing_support::ReadBytes(out);
  size_t pos = 0;
  for (int fields = 0; fields < 4 && pos < ppm.size();) {
    if (ppm[pos] == '#') {
      while (pos < ppm.size() && ppm[pos] != '\n') ++pos;
    } else if (ppm[pos] == '\n' || ppm[pos] == ' ') {
      ++pos;
    } else {
      while (pos < ppm.size() && ppm[pos] != '\n' && ppm[pos] != ' ') ++pos;
      if (++fields == 4) ++pos;
    }
  }
  if (ppm.size() - pos != size_t(w) * h * 3) return {};
  return std::vector<uint8_t>(ppm.begin() + long(pos), ppm.end());
}

// The mean channel difference, and the share of pixels more than 24 apart
// in some channel.
struct Difference {
  double mean = 0;
  double far = 0;
};
inline Difference Compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  Difference d;
  const size_t n = std::min(a.size(), b.size()) / 3;
  int far = 0;
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    int worst = 0;
    for (int k = 0; k < 3; ++k) {
      const int v = std::abs(int(a[3 * i + k]) - int(b[3 * i + k]));
      sum += v;
      worst = std::max(worst, v);
    }
    far += worst > 24;
  }
  if (n) d.mean = sum / double(n * 3), d.far = double(far) / double(n);
  return d;
}

}  // namespace pattern_trace

class PatternTraceTest : public ApiJobTest {
 protected:
  // What the first text of a process makes and keeps (the font layer's
  // process-wide state) is made before the live blocks are counted.
  void BindMore() override {
    ApiJobTest::BindMore();
    RunText("/Helvetica findfont 10 scalefont setfont 0 0 moveto (a) show /Symbol findfont pop");
    RunText("{ /NoSuchFontAtAll findfont pop } stopped pop");
  }
  // Runs the program on the trace device with the profile (a profile text).
  job_test::Job Trace(const std::string& profile, const std::string& program,
                      const std::map<int32_t, int32_t>& answers = {},
                      std::function<void(int32_t, void*)> onCall = {}) {
    const DvTraceProfile p = testing_support::TraceProfile(profile);
    pattern_trace::State& s = pattern_trace::S();
    s = pattern_trace::State{};
    s.answers = answers;
    s.onCall = std::move(onCall);
    dv_trace_start(&p, pattern_trace::Collect, nullptr);
    job_test::Job job = RunText(program, [](InterpContext* c) {
      c->host.DeviceProc = pattern_trace::Device;
    });
    dv_trace_stop();
    return job;
  }
  static pattern_trace::State& S() { return pattern_trace::S(); }
  static int Count(int32_t op) {
    auto it = S().count.find(op);
    return it == S().count.end() ? 0 : it->second;
  }
};
