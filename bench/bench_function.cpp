// Function evaluation benchmark: evaluations per second of sampled
// (FunctionType 0, one and three inputs), exponential (2) and stitching (3)
// functions built from PostScript dictionaries, and of a tint-transform
// procedure called through the guarded PostScript call, for comparison.
//
//   bench_function [evaluations]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "colour/function.h"
#include "colour/psfunction.h"
#include "runtime/gco.h"
#include "tests/support/ps_harness.h"

namespace {

using Clock = std::chrono::steady_clock;

PsObject Top(ps_harness::Interp& in, const std::string& text) {
  in.Run(text);
  PsObject o;
  pspopobj(in.c, &o);
  return o;
}

// Evaluates f n times over inputs spread across [0, 1]; answers evaluations
// per second (best of three runs) and a checksum that keeps the work.
double Rate(Function* f, int64_t n, double* sum) {
  const int32_t m = FunctionGetNInput(f);
  double best = 0;
  for (int run = 0; run < 3; ++run) {
    double in[kFunctionMaxInputs] = {}, out[kFunctionMaxOutputs];
    const auto t0 = Clock::now();
    for (int64_t i = 0; i < n; ++i) {
      const double x = static_cast<double>(i % 1000) / 999.0;
      for (int32_t k = 0; k < m; ++k) in[k] = k % 2 ? 1 - x : x;
      FunctionEval(f, in, out);
      *sum += out[0];
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (s > 0 && n / s > best) best = n / s;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t n = argc > 1 ? std::atoll(argv[1]) : 2000000;
  GCO_Init();
  double sum = 0;
  {
    ps_harness::Interp in;
    struct Case {
      const char* name;
      std::string dict;
    };
    const Case cases[] = {
        {"sampled, 1 in, 256 x 3 out, 8 bit",
         "<< /FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [256] /BitsPerSample 8"
         " /DataSource 768 string >>"},
        {"sampled, 3 in, 16^3 x 3 out, 16 bit",
         "<< /FunctionType 0 /Domain [0 1 0 1 0 1] /Range [0 1 0 1 0 1] /Size [16 16 16]"
         " /BitsPerSample 16 /DataSource 24576 string >>"},
        {"exponential, N 2.2, 3 out",
         "<< /FunctionType 2 /Domain [0 1] /C0 [0 0.2 1] /C1 [1 0.5 0] /N 2.2 >>"},
        {"exponential, N 1, 4 out",
         "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 0.5 0.25 1] >>"},
        {"stitching, 4 exponential pieces",
         "<< /FunctionType 3 /Domain [0 1] /Bounds [0.25 0.5 0.75] /Encode [0 1 0 1 0 1 0 1]"
         " /Functions [ 4 { << /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 1 1] >> } repeat ]"
         " >>"},
    };
    for (const Case& c : cases) {
      PsObject d = Top(in, c.dict);
      UniFunc* f = PsFunctionNew(&d);
      std::printf("%-40s %12.0f evaluations/s\n", c.name, Rate(gco::Up<Function>(f), n, &sum));
      GCO_Discard(f);
    }
    PsObject p = Top(in, "{ dup 0.5 mul 1 index 0.25 mul }");
    PsProc* proc = PsProcNew(in.c, &p, 1, 3);
    std::printf("%-40s %12.0f evaluations/s\n", "tint procedure (guarded call), 3 out",
                Rate(gco::Up<Function>(proc), n / 20 > 0 ? n / 20 : 1, &sum));
    GCO_Discard(proc);
  }
  GCO_Done();
  std::printf("(checksum %.3f)\n", sum);
  return 0;
}
