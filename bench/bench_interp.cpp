// Interpreter throughput as a job sees it: each program of bench/programs
// runs as a whole job through the programming interface (zmuint, zmumon
// until the job ends, zmufin), with the real operator families and the
// system dictionary start-up builds, the way zmurun runs a file.
//
// Benchmarks:
//   EmptyJob        start-up, the empty job and shut-down (programs/empty.ps);
//                   the counters split the time into up, job and down.
//   Job/NAME        one program (programs/NAME.ps); the time is the job's run
//                   (the zmumon calls) alone, start-up and shut-down are not
//                   timed. objects is the number of objects the engine executed
//                   in the job, objects/s the rate over the timed runs.
//
// Every program prints one result; a run whose output differs from the
// program's "% expect: N" line is reported as an error of that benchmark.
// The objects are counted once per program in a run of its own, with a
// step budget of kCountSlice objects per zmumon call; the timed runs use no
// budget, as zmurun does.
//
//   bench_interp [--benchmark_filter=...] [PROGRAM_DIR]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "streams/ffs_file.h"
#include "runtime/gco_options.h"
#include "standin/disk_ioprocs.h"
#include "interp/interp.h"
#include "job/zmu.h"

#ifndef VOMEX_BENCH_PROGRAMS
#define VOMEX_BENCH_PROGRAMS "bench/programs"
#endif

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// ----- file procedures: the disk, with the job's standard output captured ---------------

std::string gOut;  // what the current job wrote to standard output
int gSpecial[3];   // handles of standard input, output and error

bool IsSpecial(void* h) { return h >= gSpecial && h < gSpecial + 3; }

void* CapOpen(const char* name, const char* mode) { return DiskIOProcs()->Open(name, mode); }
void* CapOpenSpecial(int32_t which) { return &gSpecial[which == 1 ? 0 : which == 2 ? 1 : 2]; }
int32_t CapClose(void* h) { return IsSpecial(h) ? 0 : DiskIOProcs()->Close(h); }
int32_t CapRead(void* buffer, int32_t size, int32_t n, void* h) {
  if (!IsSpecial(h)) return DiskIOProcs()->Read(buffer, size, n, h);
  return -1;  // standard input is empty
}
int32_t CapWrite(const void* buffer, int32_t size, int32_t n, void* h) {
  if (!IsSpecial(h)) return DiskIOProcs()->Write(buffer, size, n, h);
  if (size <= 0 || n <= 0) return 0;
  const size_t bytes = static_cast<size_t>(size) * static_cast<size_t>(n);
  if (h == &gSpecial[1]) gOut.append(static_cast<const char*>(buffer), bytes);
  if (h == &gSpecial[2]) std::fwrite(buffer, 1, bytes, stderr);
  return n;
}
int32_t CapSeek(void* h, int32_t offset, int32_t origin) {
  return IsSpecial(h) ? -1 : DiskIOProcs()->Seek(h, offset, origin);
}
int32_t CapTell(void* h) { return IsSpecial(h) ? -1 : DiskIOProcs()->Tell(h); }
int32_t CapFlush(void* h) { return IsSpecial(h) ? 0 : DiskIOProcs()->Flush(h); }
int32_t CapEof(void* h) { return IsSpecial(h) ? 0 : DiskIOProcs()->Eof(h); }

void InstallCapture() {
  static const IOProcs procs = {CapOpen, CapOpenSpecial, CapClose, CapRead, CapWrite,
                                CapSeek, CapTell,        CapFlush, CapEof};
  QVRPS_SetIOProcs(&procs);
}

int32_t NullDevice(int32_t, void*, InterpContext*) { return 0; }

// ----- programs ------------------------------------------------------------------------

struct Program {
  std::string name;
  std::string path;
  std::string folder;
  std::string expect;    // the expected standard output
  int64_t objects = -1;  // objects executed in the job, once counted
};

// The text after "% expect: " on a line of the file, as a line of output.
std::string ExpectedOutput(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  const std::string mark = "% expect: ";
  while (std::getline(in, line))
    if (line.compare(0, mark.size(), mark) == 0) return line.substr(mark.size()) + "\n";
  return std::string();
}

std::vector<Program> FindPrograms(const std::string& dir) {
  std::vector<Program> list;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().extension() != ".ps") continue;
    Program p;
    p.name = entry.path().stem().string();
    p.path = std::filesystem::absolute(entry.path(), ec).string();
    p.folder = std::filesystem::path(p.path).parent_path().string();
    p.expect = ExpectedOutput(p.path);
    list.push_back(p);
  }
  std::sort(list.begin(), list.end(),
            [](const Program& a, const Program& b) { return a.name < b.name; });
  return list;
}

// ----- one job -------------------------------------------------------------------------

struct JobTimes {
  double up = 0;    // zmuint
  double run = 0;   // the zmumon calls
  double down = 0;  // zmufin
  int32_t result = -1;
  int64_t calls = 0;  // zmumon calls that answered 0 (a spent step budget)
};

// Runs the program as a job the way zmurun does: argv {name, path}, the
// program's folder as the search path, a device that draws nothing.
JobTimes RunJob(const Program& p, uint32_t stepLimit) {
  JobTimes t;
  gOut.clear();
  auto* context = static_cast<InterpContext*>(std::calloc(1, kInterpContextSize));
  if (!context) return t;
  context->host.DeviceProc = NullDevice;
  context->host.SearchPath = p.folder.c_str();
  context->host.StepLimit = stepLimit;
  const char* argv[] = {"bench_interp", p.path.c_str()};
  const auto t0 = Clock::now();
  int32_t answer = zmuint(context, 2, argv);
  const auto t1 = Clock::now();
  if (answer == 0) {
    while ((answer = zmumon(context)) == 0) ++t.calls;
  }
  const auto t2 = Clock::now();
  zmufin(context);
  const auto t3 = Clock::now();
  t.up = Seconds(t0, t1);
  t.run = Seconds(t1, t2);
  t.down = Seconds(t2, t3);
  t.result = answer < 0 ? 0 : static_cast<int32_t>(context->ApiResult);
  std::free(context);
  return t;
}

// Checks a job's result code and output; false after reporting the fault.
bool Check(benchmark::State& state, const Program& p, const JobTimes& t) {
  if (t.result != 0) {
    state.SkipWithError(("job failed with result " + std::to_string(t.result)).c_str());
    return false;
  }
  if (gOut != p.expect) {
    std::string text = "wrong output: expected \"" + p.expect + "\", got \"" + gOut + "\"";
    std::replace(text.begin(), text.end(), '\n', ' ');
    state.SkipWithError(text.c_str());
    return false;
  }
  return true;
}

// Objects per zmumon call in the counting run: each call that answers 0
// has executed exactly this many, the last one at most as many.
constexpr uint32_t kCountSlice = 100;

// The objects the job executes, counted to within kCountSlice (the last
// call's share is taken as half a slice).
int64_t CountObjects(const Program& p) {
  const JobTimes t = RunJob(p, kCountSlice - 1);
  if (t.result != 0) return -1;
  return t.calls * kCountSlice + kCountSlice / 2;
}

void BM_EmptyJob(benchmark::State& state, Program* p) {
  double up = 0, run = 0, down = 0;
  for (auto _ : state) {
    const JobTimes t = RunJob(*p, 0);
    if (!Check(state, *p, t)) return;
    up += t.up;
    run += t.run;
    down += t.down;
    state.SetIterationTime(t.up + t.run + t.down);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["up_ms"] = up / n * 1e3;
  state.counters["job_ms"] = run / n * 1e3;
  state.counters["down_ms"] = down / n * 1e3;
}

void BM_Job(benchmark::State& state, Program* p) {
  if (p->objects < 0) p->objects = CountObjects(*p);
  double run = 0;
  for (auto _ : state) {
    const JobTimes t = RunJob(*p, 0);
    if (!Check(state, *p, t)) return;
    run += t.run;
    state.SetIterationTime(t.run);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["objects"] = static_cast<double>(p->objects);
  state.counters["objects/s"] = run > 0 ? p->objects * n / run : 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::string dir = argc > 1 ? argv[1] : VOMEX_BENCH_PROGRAMS;
  static std::vector<Program> programs = FindPrograms(dir);
  if (programs.empty()) {
    std::fprintf(stderr, "bench_interp: no programs (*.ps) in %s\n", dir.c_str());
    return 2;
  }
  DiskIOProcs_Install();
  InstallCapture();
  ini_SetBool("ZMUShowStartupMessage", 0);
  // The empty job first, then the programs by name.
  for (Program& p : programs)
    if (p.name == "empty")
      benchmark::RegisterBenchmark("EmptyJob", BM_EmptyJob, &p)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
  for (Program& p : programs)
    if (p.name != "empty")
      benchmark::RegisterBenchmark(("Job/" + p.name).c_str(), BM_Job, &p)
          ->UseManualTime()
          ->MinTime(1.0)
          ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
