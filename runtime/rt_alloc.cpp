// The counted allocator.
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

#include "runtime/rt.h"

namespace {

// Hands out malloc-family blocks and keeps a count of the live ones and its peak. Allocations pass
// through UntilGiven, which retries while the out-of-memory handler returns true, and new blocks
// are then counted once by Counted. The X variants first turn count and size into one byte total
// with Product, then call the plain versions. Blocks must go back through rt_free, which lowers
// the count that the allocation raised.
int64_t gLive = 0;
int64_t gPeak = 0;
rt_OutOfMemoryHandler gOomHandler = nullptr;

void Counted() {
  if (++gLive > gPeak) gPeak = gLive;
}

// count x size, or fails with the given message when it overflows.
int64_t Product(int64_t count, int64_t size, const char* overflow, const char* file,
                int32_t line) {
  // Must come before the casts below, which would turn a negative value into a huge unsigned one.
  if (count < 0 || size < 0) rt_Failure_Exit("size < 0", file, line);
  uint64_t p;
  // The product may fit 64 unsigned bits yet not int64_t: 2^32 x 2^31 gives 2^63, one more than
  // INT64_MAX, and fails here.
  if (__builtin_mul_overflow(static_cast<uint64_t>(count), static_cast<uint64_t>(size), &p) ||
      p > static_cast<uint64_t>(INT64_MAX))
    rt_Failure_Exit(overflow, file, line);
  return static_cast<int64_t>(p);
}

// The block `attempt` gives, asking the out-of-memory handler for room
// (for `size` bytes) after each failed attempt; fails with `message` once
// the handler gives up.
template <class F>
void* UntilGiven(int64_t size, F&& attempt, const char* message, const char* file, int32_t line) {
  for (;;) {
    // Null can only mean failure here, because the callers deal with size 0 beforehand.
    if (void* p = attempt()) return p;
    if (!gOomHandler || !gOomHandler(size)) rt_Failure_Exit(message, file, line);
  }
}

}  // namespace

void* rt_alloc_(int64_t size, const char* file, int32_t line) {
  if (size == 0) {
    rt_Warning_Message("rt_alloc(0)", file, line);
    return nullptr;
  }
  if (size < 0) rt_Failure_Exit("size < 0", file, line);
  void* p = UntilGiven(
      size, [size] { return std::malloc(static_cast<size_t>(size)); }, "rt_alloc: Out Of Memory",
      file, line);
  // Reached only once a block exists; a failure exits or throws earlier and leaves the count
  // alone.
  Counted();
  return p;
}

void* rt_allocpages_(int64_t size, const char* file, int32_t line) {
  // Unlike rt_alloc_, a size of 0 is fatal here, and the size must be a whole multiple of
  // kRtLargePage, which is also the alignment requested.
  if (size <= 0 || size % kRtLargePage != 0) rt_Failure_Exit("rt_allocpages: size", file, line);
  void* p = UntilGiven(
      size,
      [size] {
        return std::aligned_alloc(static_cast<size_t>(kRtLargePage), static_cast<size_t>(size));
      },
      "rt_alloc: Out Of Memory", file, line);
  Counted();
#ifdef MADV_HUGEPAGE
  // Only advice: where large pages are off or short, small ones serve.
  madvise(p, static_cast<size_t>(size), MADV_HUGEPAGE);
#endif
  return p;
}

void* rt_clalloc_(int64_t size, const char* file, int32_t line) {
  void* p = rt_alloc_(size, file, line);
  // A size of 0 has already given a warning and null, so there is nothing to clear.
  if (p) std::memset(p, 0, static_cast<size_t>(size));
  return p;
}

void* rt_realloc_(void* block, int64_t size, const char* file, int32_t line) {
  if (!block) rt_Failure_Exit("rt_realloc(NULL)", file, line);
  if (size == 0) {
    rt_Warning_Message("rt_realloc(0)", file, line);
    rt_free(block);
    return nullptr;
  }
  if (size < 0) rt_Failure_Exit("size < 0", file, line);
  // One block replaces another, so the live count stays as it is. A failed realloc leaves the old
  // block intact, which lets the attempt be repeated with the same pointer.
  return UntilGiven(
      size, [block, size] { return std::realloc(block, static_cast<size_t>(size)); },
      "rt_realloc: Out Of Memory", file, line);
}

void* rt_allocX_(int64_t count, int64_t size, const char* file, int32_t line) {
  return rt_alloc_(Product(count, size, "rt_allocX: count overflow", file, line), file, line);
}

void* rt_clallocX_(int64_t count, int64_t size, const char* file, int32_t line) {
  return rt_clalloc_(Product(count, size, "rt_clallocX: count overflow", file, line), file,
                     line);
}

void* rt_reallocX_(void* block, int64_t count, int64_t size, const char* file, int32_t line) {
  return rt_realloc_(block, Product(count, size, "rt_reallocX: count overflow", file, line),
                     file, line);
}

void* rt_dupe_(const void* source, int64_t size, const char* file, int32_t line) {
  if (!source) rt_Failure_Exit("assert: p", file, line);
  void* p = rt_alloc_(size, file, line);
  if (p) std::memcpy(p, source, static_cast<size_t>(size));
  return p;
}

void* rt_dupeX_(const void* source, int64_t count, int64_t size, const char* file,
                int32_t line) {
  if (!source) rt_Failure_Exit("assert: p", file, line);
  return rt_dupe_(source, Product(count, size, "rt_allocX: count overflow", file, line), file,
                  line);
}

void rt_free(void* block) {
  if (!block) return;
  --gLive;
  std::free(block);
}

// Returns the previous handler so that a caller can put it back; with null installed, the first
// failed attempt is fatal.
rt_OutOfMemoryHandler sys_setAllocHandler(rt_OutOfMemoryHandler h) {
  rt_OutOfMemoryHandler old = gOomHandler;
  gOomHandler = h;
  return old;
}

// A non-null record needs room for six int64_t values.
int64_t sys_allocInfo(int64_t* record) {
  if (record) {
    record[0] = gLive;
    record[1] = gPeak;
    record[2] = record[3] = record[4] = record[5] = 0;
  }
  return gLive;
}

// Frees nothing: blocks still held are subtracted when released later, so three of them would take
// the count from 0 to -3.
void sys_allocReset() { gLive = gPeak = 0; }
void rt_alloc_init() {}
void sys_allocCheck() {}
void* sys_allocFirst() { return nullptr; }
void* sys_allocNext() { return nullptr; }
int sys_setAllocFile() { return 0; }
