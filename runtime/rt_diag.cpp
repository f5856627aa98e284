// The diagnostic channels: fatal failure, warning and log.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "runtime/rt.h"
#include "runtime/rt_format.h"

namespace {

rt_FailureHandler gFailureHandler = nullptr;
rt_WarningHandler gWarningHandler = nullptr;
rt_LogHandler gLogHandler = nullptr;
uint32_t gLogMask = 0;

// Formats into a 2048-byte stack buffer when the text fits, else into a
// block of its own, and hands the text to sink. Texts longer than
// kDiagnosticTextMax are cut there.
template <class Sink>
void WithFormatted(const char* format, va_list args, Sink&& sink) {
  va_list measure;
  va_copy(measure, args);
  int64_t length = rt_vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  length = std::clamp<int64_t>(length, 0, kDiagnosticTextMax);
  if (length + 1 <= 2048) {
    char buffer[2048];
    rt_vsnprintf(buffer, sizeof buffer, format, args);
    sink(buffer);
    return;
  }
  char* block = static_cast<char*>(rt_allocX_(length + 1, 1, __FILE__, __LINE__));
  rt_vsnprintf(block, length + 1, format, args);
  struct Free {
    char* p;
    ~Free() { rt_free(p); }
  } release{block};
  sink(block);
}

// The chain head saved by the innermost failure guard.
rt_Frame* gGuardChain = nullptr;
// How many rt_RunDropping calls are running, and how many were when the
// innermost guard was made.
int gDropDepth = 0;
int gGuardDropDepth = 0;

// Throws the failure to the entry point that installed the guard. The
// clean-up entries above the guard's point run first, while the frames that
// hold them are still alive, as a throw would run them. A failure raised
// inside a dropping region goes no further than that region, so the chain
// is left to it.
void ThrowingFailureHandler(const char* message, const char* file, int32_t line) {
  if (gDropDepth == gGuardDropDepth) rt_ChainUnwind(gGuardChain);
  throw rt_Failure{message, file, line};
}

}  // namespace

void rt_Failure_Exit(const char* message, const char* file, int32_t line) {
  if (gFailureHandler)
    gFailureHandler(message, file, line);
  else
    std::fprintf(stderr, "FAILURE: %s @ %s # %d\n", message ? message : "", file ? file : "",
                 static_cast<int>(line));
  std::exit(1);
}

int rt_Warning_Message(const char* message, const char* file, int32_t line) {
  if (gWarningHandler) return gWarningHandler(message, file, line);
  return std::fprintf(stderr, "WARNING: %s @ %s # %d\n", message ? message : "",
                      file ? file : "", static_cast<int>(line));
}

int rt_Warning_printf(const char* file, int32_t line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = 0;
  WithFormatted(format, args,
                [&](const char* text) { result = rt_Warning_Message(text, file, line); });
  va_end(args);
  return result;
}

void rt_Log(uint32_t level, const char* format, ...) {
  if (!gLogHandler || !(level & gLogMask)) return;
  va_list args;
  va_start(args, format);
  rt_LogHandler handler = gLogHandler;
  WithFormatted(format, args, [&](const char* text) { handler(level, text); });
  va_end(args);
}

rt_FailureHandler ERR_SetFailureHandler(rt_FailureHandler h) { return std::exchange(gFailureHandler, h); }

rt_WarningHandler ERR_SetWarningHandler(rt_WarningHandler h) { return std::exchange(gWarningHandler, h); }

rt_LogHandler ERR_SetLogHandler(rt_LogHandler h) { return std::exchange(gLogHandler, h); }

uint32_t ERR_SetLogLevel(uint32_t mask) { return std::exchange(gLogMask, mask); }

void rt_RunDropping(rt_CleanupFn fn, void* context) {
  rt_Frame* keep = rt_ChainHead();
  ++gDropDepth;
  rt_TryBlock blk;
  try {
    RT_TRY(blk) { fn(context); }
    RT_CATCH(blk) {}
  } catch (...) {
    // Deliberately dropped: another exception is travelling.
  }
  --gDropDepth;
  // A failure at the try block's own end (an untidy entry) can leave
  // entries above the starting point.
  if (keep == nullptr || keep->chain) rt_ChainUnwind(keep);
}

rt_FailureGuard::rt_FailureGuard()
    : previous_(ERR_SetFailureHandler(&ThrowingFailureHandler)),
      chain_(rt_ChainHead()),
      outerChain_(gGuardChain),
      outerDropDepth_(gGuardDropDepth) {
  gGuardChain = chain_;
  gGuardDropDepth = gDropDepth;
}

rt_FailureGuard::~rt_FailureGuard() {
  ERR_SetFailureHandler(previous_);
  gGuardChain = outerChain_;
  gGuardDropDepth = outerDropDepth_;
  rt_ChainRestore(chain_);
}
