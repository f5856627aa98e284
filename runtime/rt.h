// Runtime services every part of the library uses: the counted allocator,
// the exception mechanism (frames, try blocks, throws) and the diagnostic
// channels (failure, warning, log).
//
// Errors travel as C++ exceptions of type rt_Exception. Clean-up that must
// run while an error unwinds is either a C++ destructor or an entry on the
// frame chain (rt_MakeAutoDestruct); the chain keeps the ordering rules of
// the runtime: clean-up entries run newest first, before the catching block
// sees the error, and the throw handler runs after the block is popped.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <type_traits>

// The code of an error: the address of its interned name (see rt_error.h).
// Two codes are equal exactly when the names are; 0 means "no error".
using rt_Code = const char*;

#define RT_EXPORT extern "C" __attribute__((visibility("default")))

// ---------------------------------------------------------------------------
// Frames and try blocks.

using rt_CleanupFn = void (*)(void*);

// One entry of the frame chain, kept in the pusher's stack frame.
struct rt_Frame {
  rt_Frame* next;       // next older entry, null at the bottom
  rt_CleanupFn kind;    // null: try block; RT_PLAIN_FRAME: plain frame entry;
                        // otherwise the clean-up function
  void* argument;       // try block: the block itself; clean-up: its argument
  rt_Frame** chain;     // the chain head the entry sits on; null once popped
  const char* file;
  int32_t line;
};

#define RT_PLAIN_FRAME (reinterpret_cast<rt_CleanupFn>(static_cast<intptr_t>(-1)))

// A try block: a frame followed by what a throw stores into it.
struct rt_TryBlock {
  rt_Frame frame;
  rt_Code code;         // 0 until a throw arrives
  const char* message;
  const char* throwFile;
  int32_t throwLine;
  bool thrown;          // a throw arrived (its code may be 0)
};

// The exception a throw carries to the catching try block.
struct rt_Exception {
  rt_Code code;
  const char* message;
  const char* file;
  int32_t line;
};

// A fatal failure raised while a guarding failure handler is installed
// (rt_FailureGuard). Try blocks never catch it: it travels to the entry
// point that installed the guard.
struct rt_Failure {
  const char* message;
  const char* file;
  int32_t line;
};

// Pushes a try block on the chain. Prefer RT_TRY, which pairs it with a C++
// try and pops it however the body ends.
RT_EXPORT void rt_SetUpTry(rt_TryBlock* block, const char* file, int32_t line);
// Normal end of a try body: runs the clean-up entries above the block and
// pops it; fails on plain frames or other try blocks left above it.
RT_EXPORT void rt_CleanUpTry(rt_TryBlock* block);
// Pushes a plain frame entry; returns it.
RT_EXPORT rt_Frame* rt_MakeFrame(rt_Frame* record, const char* file, int32_t line);
// Pops the chain down to and including a plain frame entry.
RT_EXPORT void rt_CleanUpFrame(rt_Frame* record);
// Pushes a clean-up entry: fn(argument) runs when it is popped by a throw,
// rt_CleanUpTry or rt_CleanUpFrame (not when argument is null).
RT_EXPORT rt_Frame* rt_MakeAutoDestruct(rt_Frame* record, const char* file, int32_t line,
                              rt_CleanupFn fn, void* argument);
// Unwinds to the innermost try block; never returns. With no try block on
// the chain the error becomes a fatal failure.
RT_EXPORT __attribute__((noreturn)) void rt_ThrowException(rt_Code code, const char* message, const char* file,
                                    int32_t line);
// Throws again the four values stored in a try block (pass &block.code).
RT_EXPORT __attribute__((noreturn)) void rt_RethrowException(const rt_Code* stored);
RT_EXPORT void rt_InitExceptions();
RT_EXPORT void rt_DoneExceptions();
RT_EXPORT int rt_enable_float_exceptions();

// The chain head, for guards that restore it (entry points, tests).
RT_EXPORT rt_Frame* rt_ChainHead();
// Pops every entry newer than `keep` without running anything; used when a
// failure or a foreign exception has left the chain above a saved point.
RT_EXPORT void rt_ChainRestore(rt_Frame* keep);
// Pops every entry newer than `keep`, running the clean-up functions (a
// clean-up that raises an error here has it dropped).
RT_EXPORT void rt_ChainUnwind(rt_Frame* keep);

// Internal: the guard behind RT_TRY.
class rt_TryGuard {
 public:
  rt_TryGuard(rt_TryBlock* block, const char* file, int32_t line);
  ~rt_TryGuard() noexcept(false);
  rt_TryGuard(const rt_TryGuard&) = delete;
  rt_TryGuard& operator=(const rt_TryGuard&) = delete;
  bool Once() { return first_ ? (first_ = false, true) : false; }
  void Caught(const rt_Exception& e);

 private:
  rt_TryBlock* block_;
  int uncaught_;
  bool first_ = true;
};

// The protected region:
//
//   rt_TryBlock blk;
//   RT_TRY(blk) {
//     ...body; may return, break or throw...
//   } RT_CATCH(blk) {
//     ...blk.code, blk.message, blk.throwFile, blk.throwLine hold the error;
//     handle it, or rt_RethrowException(&blk.code)...
//   }
//
// The handler runs for every throw that arrives, whatever its code (a throw
// with code 0 too), after the block has left the chain, so a rethrow reaches
// the next outer block. Leaving the body early pops the block tidily.
#define RT_TRY(blk)                                                              \
  (blk).code = nullptr;                                                          \
  for (rt_TryGuard rt_guard_##blk(&(blk), __FILE__, __LINE__); rt_guard_##blk.Once();) \
    try
#define RT_CATCH(blk)                       \
  catch (const rt_Exception& rt_caught_) {  \
    rt_guard_##blk.Caught(rt_caught_);      \
  }                                         \
  if ((blk).thrown)

// Runs fn; keeps the first error it raises in `first` (when none is kept
// yet, *failed false) instead of letting it travel, so the clean-up steps
// after it still run. The caller rethrows the kept error afterwards
// (rt_RethrowException(&first->code) or the whole block).
template <class F>
void rt_KeepFirstError(rt_TryBlock* first, bool* failed, F&& fn) {
  rt_TryBlock blk;
  RT_TRY(blk) { fn(); }
  RT_CATCH(blk) {
    if (!*failed) {
      *first = blk;
      *failed = true;
    }
  }
}

// Runs fn(context) so that whatever it raises, error or failure, is dropped
// and the chain entries older than the call stay as they are: fn runs in a
// try block of its own, and a failure raised inside leaves the chain alone.
// For clean-up in destructors that run while another exception is leaving
// their scope (only one exception can travel).
void rt_RunDropping(rt_CleanupFn fn, void* context);
template <class F>
inline void rt_RunDropping(F&& fn) {
  rt_RunDropping([](void* f) { (*static_cast<std::remove_reference_t<F>*>(f))(); },
                 const_cast<void*>(static_cast<const void*>(&fn)));
}

// A clean-up entry that is pushed on construction and popped (running the
// function) when the scope ends normally; a throw runs it on the way. An
// error the function raises at a normal scope end travels on; when another
// exception is leaving the scope it is dropped.
class rt_AutoDestruct {
 public:
  rt_AutoDestruct(rt_CleanupFn fn, void* argument, const char* file = __builtin_FILE(),
                  int32_t line = __builtin_LINE());
  ~rt_AutoDestruct() noexcept(false);
  rt_AutoDestruct(const rt_AutoDestruct&) = delete;
  rt_AutoDestruct& operator=(const rt_AutoDestruct&) = delete;
  // Changes the argument (null: nothing to clean up).
  void Set(void* argument) { frame_.argument = argument; }

 private:
  rt_Frame frame_;
  int uncaught_;
};

// ---------------------------------------------------------------------------
// Diagnostics.

using rt_FailureHandler = void (*)(const char* message, const char* file, int32_t line);
using rt_WarningHandler = int (*)(const char* message, const char* file, int32_t line);
using rt_LogHandler = void (*)(uint32_t level, const char* text);
using rt_ThrowHandler = void (*)(const char* message, rt_Code code, const char* file,
                                 int32_t line);
using rt_OutOfMemoryHandler = int (*)(int64_t requested);

// Fatal stop: the failure handler when set, else "FAILURE: %s @ %s # %d" on
// standard error; then exit(1). A handler may leave by throwing.
RT_EXPORT __attribute__((noreturn)) void rt_Failure_Exit(const char* message, const char* file, int32_t line);
RT_EXPORT int rt_Warning_Message(const char* message, const char* file, int32_t line);
RT_EXPORT int rt_Warning_printf(const char* file, int32_t line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
RT_EXPORT void rt_Log(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

RT_EXPORT rt_FailureHandler ERR_SetFailureHandler(rt_FailureHandler h);
RT_EXPORT rt_WarningHandler ERR_SetWarningHandler(rt_WarningHandler h);
RT_EXPORT rt_LogHandler ERR_SetLogHandler(rt_LogHandler h);
RT_EXPORT rt_ThrowHandler ERR_SetThrowHandler(rt_ThrowHandler h);
RT_EXPORT uint32_t ERR_SetLogLevel(uint32_t mask);

// The longest text rt_Warning_printf and rt_Log format; longer texts are
// cut to it.
constexpr int64_t kDiagnosticTextMax = int64_t{1} << 20;

// Log levels in use.
constexpr uint32_t kLogOptions = 0x20000000;
constexpr uint32_t kLogProfiles = 0x40000000;

// Internal invariant: a violation is a fatal "assert: <expr>" failure.
#define RT_ASSERT(expr) \
  ((expr) ? static_cast<void>(0) : rt_Failure_Exit("assert: " #expr, __FILE__, __LINE__))
#define RT_FAIL(message) rt_Failure_Exit((message), __FILE__, __LINE__)

// While alive, turns every fatal failure into an rt_Failure exception, so
// that nothing a document does can end the host process. Every entry point
// a host calls holds one; it restores the previous handler and the frame
// chain when it ends.
class rt_FailureGuard {
 public:
  rt_FailureGuard();
  ~rt_FailureGuard();
  rt_FailureGuard(const rt_FailureGuard&) = delete;
  rt_FailureGuard& operator=(const rt_FailureGuard&) = delete;

 private:
  rt_FailureHandler previous_;
  rt_Frame* chain_;
  rt_Frame* outerChain_;
  int outerDropDepth_;
};

// Runs fn under an rt_FailureGuard and catches everything it throws.
// Returns 0 when fn returned normally, 1 for an rt_Exception (stored in
// *error when given), 2 for a fatal failure (stored in *failure when given),
// 3 for any other C++ exception.
template <class F>
int rt_RunGuarded(F&& fn, rt_Exception* error = nullptr, rt_Failure* failure = nullptr) {
  rt_FailureGuard guard;
  try {
    fn();
    return 0;
  } catch (const rt_Exception& e) {
    if (error) *error = e;
    return 1;
  } catch (const rt_Failure& f) {
    if (failure) *failure = f;
    return 2;
  } catch (...) {
    return 3;
  }
}

// ---------------------------------------------------------------------------
// Counted allocation. Sizes are signed 64-bit; every function takes the
// caller's file and line. Running out of memory is a fatal failure, so the
// results need no null test except for size 0.

RT_EXPORT void* rt_alloc_(int64_t size, const char* file, int32_t line);
RT_EXPORT void* rt_clalloc_(int64_t size, const char* file, int32_t line);
RT_EXPORT void* rt_realloc_(void* block, int64_t size, const char* file, int32_t line);
RT_EXPORT void* rt_allocX_(int64_t count, int64_t size, const char* file, int32_t line);
RT_EXPORT void* rt_clallocX_(int64_t count, int64_t size, const char* file, int32_t line);
RT_EXPORT void* rt_reallocX_(void* block, int64_t count, int64_t size, const char* file, int32_t line);
RT_EXPORT void* rt_dupe_(const void* source, int64_t size, const char* file, int32_t line);
RT_EXPORT void* rt_dupeX_(const void* source, int64_t count, int64_t size, const char* file,
                int32_t line);
RT_EXPORT void rt_free(void* block);
// The size of the pages that rt_allocpages_ hands out.
constexpr int64_t kRtLargePage = int64_t{2} << 20;
// A counted block of `size` bytes (a positive multiple of kRtLargePage)
// aligned to kRtLargePage, which the system is asked to back with large
// pages where it can: memory filled soon after it is taken then costs one
// page fault per 2 MB instead of one per 4 KB. rt_free frees it.
void* rt_allocpages_(int64_t size, const char* file, int32_t line);

#define rt_alloc(size) rt_alloc_((size), __FILE__, __LINE__)
#define rt_clalloc(size) rt_clalloc_((size), __FILE__, __LINE__)
#define rt_realloc(block, size) rt_realloc_((block), (size), __FILE__, __LINE__)
#define rt_allocX(count, size) rt_allocX_((count), (size), __FILE__, __LINE__)
#define rt_clallocX(count, size) rt_clallocX_((count), (size), __FILE__, __LINE__)
#define rt_reallocX(block, count, size) rt_reallocX_((block), (count), (size), __FILE__, __LINE__)
#define rt_dupe(source, size) rt_dupe_((source), (size), __FILE__, __LINE__)
#define rt_dupeX(source, count, size) rt_dupeX_((source), (count), (size), __FILE__, __LINE__)
#define rt_allocpages(size) rt_allocpages_((size), __FILE__, __LINE__)

RT_EXPORT rt_OutOfMemoryHandler sys_setAllocHandler(rt_OutOfMemoryHandler h);
// With a null record: the live-block count. Otherwise fills six 64-bit words
// (live blocks, peak blocks, four zeros) and returns the live-block count.
RT_EXPORT int64_t sys_allocInfo(int64_t* record);
RT_EXPORT void sys_allocReset();
RT_EXPORT void rt_alloc_init();
RT_EXPORT void sys_allocCheck();
RT_EXPORT void* sys_allocFirst();
RT_EXPORT void* sys_allocNext();
RT_EXPORT int sys_setAllocFile();

// Live-block count, the figure tests compare before and after.
inline int64_t rt_LiveBlocks() { return sys_allocInfo(nullptr); }
