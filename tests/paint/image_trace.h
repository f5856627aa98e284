// A fixture that runs PostScript jobs on the trace device and keeps the
// image lines of the trace: the trace device's own line per call, with the
// samples of every DV_IMAGE_ROW appended in hex (data=..., mask=...), and
// chosen answers for chosen operations (a device that takes whole images,
// refuses DV_IMAGE_BEGIN, ...).
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "job_fixture.h"
#include "trace_profile.h"
#include "paint/dvrec.h"
#include "paint/dvtrace.h"

namespace image_trace {

struct State {
  std::vector<std::string> lines;
  std::map<int32_t, std::vector<int32_t>> answers;  // per operation, one answer per call (last repeats)
  std::map<int32_t, size_t> calls;
  DevImageRecord begin{};
  bool hasBegin = false;
};
inline State& S() {
  static State s;
  return s;
}

inline void Collect(void*, const char* line, size_t length) { S().lines.emplace_back(line, length); }

inline std::string Hex(const uint8_t* p, int64_t n) {
  std::string s;
  char b[3];
  for (int64_t i = 0; i < n && i < 64; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  if (n > 64) s += "...";
  return s;
}

inline int32_t Device(int32_t op, void* record, InterpContext* context) {
  State& s = S();
  int32_t answer = dv_trace_device(op, record, context);
  if ((op == DV_IMAGE_BEGIN || op == DV_IMAGE_WHOLE) && record) {
    s.begin = *static_cast<const DevImageRecord*>(record);
    s.hasBegin = true;
  }
  if (op == DV_IMAGE_ROW && record && s.hasBegin) {
    const auto& r = *static_cast<const DevImageRowRecord*>(record);
    const int64_t bytes =
        (static_cast<int64_t>(r.width) * s.begin.n_components * s.begin.bits + 7) / 8;
    s.lines.back() += " data=" + Hex(r.row, bytes);
    if (r.mask_row) {
      const int64_t mb = (static_cast<int64_t>(r.width) * (s.begin.mask_depth == 8 ? 8 : 1) + 7) / 8;
      s.lines.back() += " maskdata=" + Hex(r.mask_row, mb);
    }
  }
  auto it = s.answers.find(op);
  if (it != s.answers.end() && !it->second.empty()) {
    const size_t k = s.calls[op]++;
    answer = it->second[std::min(k, it->second.size() - 1)];
  }
  return answer;
}

}  // namespace image_trace

class ImageTraceTest : public ApiJobTest {
 protected:
  // The lines of the job's image calls (and of the cells' polygons) for a
  // named profile (or a profile text) with capability settings over it.
  std::vector<std::string> Trace(const std::string& profile, const std::string& program,
                                 const std::map<int32_t, std::vector<int32_t>>& answers = {},
                                 bool all = false) {
    const DvTraceProfile p = testing_support::TraceProfile(profile);
    image_trace::State& s = image_trace::S();
    s = image_trace::State{};
    s.answers = answers;
    dv_trace_start(&p, image_trace::Collect, nullptr);
    last_ = RunText(program, [this](InterpContext* c) {
      c->host.DeviceProc = image_trace::Device;
      if (!readRoot_.empty()) c->host.SearchPath = readRoot_.c_str();
    });
    dv_trace_stop();
    std::vector<std::string> out;
    for (const std::string& l : s.lines)
      if (all || l.rfind("DV_IMAGE", 0) == 0 || l.rfind("DV_POLYGON", 0) == 0 ||
          l.rfind("DV_GLYPHBITMAP", 0) == 0)
        out.push_back(l);
    return out;
  }
  job_test::Job last_;
  std::string readRoot_;  // a directory the jobs may read files from
};
