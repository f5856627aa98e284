// The frame chain, try blocks and throws.
#include <exception>

#include "runtime/rt.h"

namespace {

// The one chain head of the process.
rt_Frame* gChain = nullptr;
rt_ThrowHandler gThrowHandler = nullptr;

bool IsTry(const rt_Frame* f) { return f->kind == nullptr; }
bool IsPlain(const rt_Frame* f) { return f->kind == RT_PLAIN_FRAME; }

void CheckEntry(const rt_Frame* f) {
  if (!f) RT_FAIL("assert: frame");
  if (f->chain != &gChain) RT_FAIL("assert: frame->glob == glob");
}

// Takes the head entry off the chain; it is marked as popped.
rt_Frame* PopHead() {
  rt_Frame* f = gChain;
  gChain = f->next;
  f->chain = nullptr;
  return f;
}

// Pops the head, a clean-up entry, and runs it. The entry leaves the chain
// before its function runs, so a function that throws does not make a later
// walk run it (or anything newer) again.
void RunHeadCleanup() {
  rt_Frame* f = PopHead();
  if (f->argument) f->kind(f->argument);
}

void Push(rt_Frame* f, rt_CleanupFn kind, void* argument, const char* file, int32_t line) {
  f->next = gChain;
  f->kind = kind;
  f->argument = argument;
  f->chain = &gChain;
  f->file = file;
  f->line = line;
  gChain = f;
}

// Pops everything down to and including `target` during C++ unwinding:
// clean-up functions still run, but nothing may escape a destructor, so
// what they raise is dropped (and cannot reach the entries below).
void UnwindTo(rt_Frame* target) {
  while (gChain && target->chain) {
    rt_Frame* f = PopHead();
    if (!IsTry(f) && !IsPlain(f) && f->argument) rt_RunDropping(f->kind, f->argument);
    if (f == target) break;
  }
}

}  // namespace

void rt_SetUpTry(rt_TryBlock* block, const char* file, int32_t line) {
  block->code = nullptr;
  block->message = nullptr;
  block->throwFile = nullptr;
  block->throwLine = 0;
  block->thrown = false;
  Push(&block->frame, nullptr, block, file, line);
}

void rt_CleanUpTry(rt_TryBlock* block) {
  for (;;) {
    rt_Frame* f = gChain;
    CheckEntry(f);
    if (f == &block->frame) {
      PopHead();
      return;
    }
    if (IsPlain(f)) rt_Failure_Exit("(Try) Untidy Frame:", f->file, f->line);
    if (IsTry(f)) rt_Failure_Exit("(Try) Untidy Try:", f->file, f->line);
    RunHeadCleanup();
  }
}

rt_Frame* rt_MakeFrame(rt_Frame* record, const char* file, int32_t line) {
  Push(record, RT_PLAIN_FRAME, nullptr, file, line);
  return record;
}

void rt_CleanUpFrame(rt_Frame* record) {
  for (;;) {
    rt_Frame* f = gChain;
    CheckEntry(f);
    if (f == record) {
      PopHead();
      return;
    }
    if (IsTry(f)) rt_Failure_Exit("(Frame) Untidy Try:", f->file, f->line);
    if (IsPlain(f)) rt_Failure_Exit("(Frame) Untidy frame:", f->file, f->line);
    RunHeadCleanup();
  }
}

rt_Frame* rt_MakeAutoDestruct(rt_Frame* record, const char* file, int32_t line, rt_CleanupFn fn,
                              void* argument) {
  Push(record, fn, argument, file, line);
  return record;
}

void rt_ThrowException(rt_Code code, const char* message, const char* file, int32_t line) {
  if (!gChain) rt_Failure_Exit(message, file, line);
  rt_Frame* f;
  for (;;) {
    f = gChain;
    if (!f) rt_Failure_Exit(message, file, line);
    if (f->chain != &gChain) RT_FAIL("assert: frame->glob == glob");
    if (IsTry(f)) break;
    if (IsPlain(f))
      PopHead();
    else
      RunHeadCleanup();
  }
  auto* block = reinterpret_cast<rt_TryBlock*>(f);
  if (f->argument != block) RT_FAIL("assert: block == (rt_TryBlock *)frame");
  block->code = code;
  block->message = message;
  block->throwFile = file;
  block->throwLine = line;
  block->thrown = true;
  PopHead();
  if (gThrowHandler) gThrowHandler(message, code, file, line);
  throw rt_Exception{code, message, file, line};
}

void rt_RethrowException(const rt_Code* stored) {
  // The four values of a try block follow one another from its code field.
  const auto* block =
      reinterpret_cast<const rt_TryBlock*>(reinterpret_cast<const char*>(stored) -
                                           offsetof(rt_TryBlock, code));
  rt_ThrowException(block->code, block->message, block->throwFile, block->throwLine);
}

void rt_InitExceptions() {}
void rt_DoneExceptions() {}
int rt_enable_float_exceptions() { return 0; }

rt_Frame* rt_ChainHead() { return gChain; }

void rt_ChainRestore(rt_Frame* keep) {
  while (gChain && gChain != keep) PopHead();
}

void rt_ChainUnwind(rt_Frame* keep) {
  while (gChain && gChain != keep) {
    rt_Frame* f = PopHead();
    // What a clean-up raises here is dropped: a failure is already travelling.
    if (!IsTry(f) && !IsPlain(f) && f->argument) rt_RunDropping(f->kind, f->argument);
  }
}

rt_ThrowHandler ERR_SetThrowHandler(rt_ThrowHandler h) {
  rt_ThrowHandler old = gThrowHandler;
  gThrowHandler = h;
  return old;
}

// ----- guards -------------------------------------------------------------------------

rt_TryGuard::rt_TryGuard(rt_TryBlock* block, const char* file, int32_t line)
    : block_(block), uncaught_(std::uncaught_exceptions()) {
  rt_SetUpTry(block, file, line);
}

rt_TryGuard::~rt_TryGuard() noexcept(false) {
  if (!block_->frame.chain) return;  // a throw already popped it
  if (std::uncaught_exceptions() > uncaught_)
    UnwindTo(&block_->frame);
  else
    rt_CleanUpTry(block_);
}

void rt_TryGuard::Caught(const rt_Exception& e) {
  // An rt_Exception thrown without rt_ThrowException has not popped the
  // block; do it now, as a throw would have.
  if (block_->frame.chain) {
    while (gChain && block_->frame.chain) {
      if (gChain == &block_->frame) {
        PopHead();
        break;
      }
      if (IsTry(gChain) || IsPlain(gChain))
        PopHead();
      else
        RunHeadCleanup();
    }
  }
  block_->code = e.code ? e.code : block_->code;
  block_->message = e.message;
  block_->throwFile = e.file;
  block_->throwLine = e.line;
  block_->thrown = true;
}

rt_AutoDestruct::rt_AutoDestruct(rt_CleanupFn fn, void* argument, const char* file,
                                 int32_t line)
    : uncaught_(std::uncaught_exceptions()) {
  Push(&frame_, fn, argument, file, line);
}

rt_AutoDestruct::~rt_AutoDestruct() noexcept(false) {
  if (!frame_.chain) return;  // run and popped by a throw
  if (std::uncaught_exceptions() > uncaught_) {
    // Unwinding: newer entries belong to frames already gone.
    UnwindTo(&frame_);
    return;
  }
  if (gChain != &frame_) {
    // Entries left above this one: the same rules as a frame's clean-up.
    for (;;) {
      rt_Frame* f = gChain;
      CheckEntry(f);
      if (f == &frame_) break;
      if (IsTry(f)) rt_Failure_Exit("(Frame) Untidy Try:", f->file, f->line);
      if (IsPlain(f)) rt_Failure_Exit("(Frame) Untidy frame:", f->file, f->line);
      RunHeadCleanup();
    }
  }
  RunHeadCleanup();
}
