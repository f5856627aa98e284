// Pieces shared by the job monitor (job/zmumon.cpp) and start-up and
// shut-down (job/zmuinit.cpp).
#pragma once

#include <cstdint>

#include "runtime/rt.h"
#include "runtime/rt_error.h"
#include "interp/interp.h"
#include "job/zmu.h"

namespace zmu_detail {

// How a guarded call ended.
struct Outcome {
  int kind = 0;            // 0 returned, 1 raised an error, 2 failed fatally, 3 foreign exception
  rt_Code code = nullptr;  // the error (kind 1)
  const char* file = nullptr;
  int32_t line = 0;
};

// Writes "FAILURE: <message> @ <file> # <line>" to the context's standard
// error file (nothing without one; errors of the write are dropped).
void ReportFailure(InterpContext* context, const rt_Failure& failure);

// Runs fn under a failure guard and a try block: an error is caught and a
// fatal failure (reported with ReportFailure) stops only fn, so nothing fn
// does can end the process.
template <class F>
Outcome Guarded(InterpContext* context, F&& fn) {
  Outcome out;
  rt_Failure failure{};
  const int kind = rt_RunGuarded(
      [&] {
        rt_TryBlock blk;
        RT_TRY(blk) { fn(); }
        RT_CATCH(blk) {
          out.code = blk.code;
          out.file = blk.throwFile;
          out.line = blk.throwLine;
        }
      },
      nullptr, &failure);
  if (kind == 2) ReportFailure(context, failure);
  out.kind = kind != 0 ? kind : (out.code ? 1 : 0);
  return out;
}

// The result code of an outcome: 0, clean_error of the error, or 1 for a
// failure.
inline uint32_t ResultOf(const Outcome& o) {
  if (o.kind == 0) return kZmuSuccess;
  if (o.kind == 1) return clean_error(o.code);
  return kZmuFailure;
}

// Writes the message of an error code to the standard error file, dropping
// errors of the write.
void WriteError(InterpContext* context, rt_Code code);

// GState becomes the record of the top graphics-state level of the top
// save level (when there is one).
void CurrentGState(InterpContext* context);

// Copies a name into SourceName, cut to fit at a character boundary.
void SetSourceName(InterpContext* context, const char* name);

}  // namespace zmu_detail
