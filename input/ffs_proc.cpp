// Procedure streams (a PostScript procedure as data source or target) and
// string streams (a PostScript string read once or repeatedly).
#include <algorithm>
#include <cstring>

#include "runtime/gco_props.h"
#include "interp/exec.h"
#include "interp/ostack.h"
#include "input/psstreams.h"
#include "interp/vmstate.h"
#include "interp/pserror.h"
#include "interp/psnative.h"
#include "interp/psstr.h"
#include "interp/psvm.h"

namespace {

// The buffer of a stream whose data are empty: never read, never written.
uint8_t gNoBytes[1];

// =============================================================================
// FFsProc

FFs* Stream(FFsProc* p) { return gco::Up<FFs>(p); }

// The save level of a composite's storage and that level's serial: a
// restore that frees the storage is noticed (the level is gone, made anew,
// or being freed) before the storage is touched.
void LevelOf(InterpContext* ctx, const PsObject& o, int32_t* level, uint32_t* serial) {
  *level = psobjlevel_(ctx, &o);
  VmState* v = ps_vmstate_at(ctx, *level);
  *serial = v ? v->serial : 0;
}

bool LevelLive(InterpContext* ctx, int32_t level, uint32_t serial) {
  if (level == 0) return true;
  const int32_t floor = ctx->core.RestoreFloor;
  if (floor > 0 && level >= floor) return false;
  if (pssavedepth(ctx) < level) return false;
  VmState* v = ps_vmstate_at(ctx, level);
  return v && v->serial == serial;
}

// True while a list of tracked objects (or the save stack) is being
// released: a stream closed because its holder goes must not run
// PostScript, which could track new objects into the list going away.
template <class T>
bool Releasing(T* object) {
  return object && GCO_GetUseCount(object) <= 0;
}

// A run needs a live interpreter and a live procedure: not while a restore
// undoes a level's changes or frees the procedure's level, not while
// tracked objects are being released, not once the VM or the procedure's
// level is gone, and never from inside a run of the same stream. Checked
// before anything is pushed for the procedure.
void RequireRunnable(FFsProc* p) {
  InterpContext* ctx = p->Context;
  if (!ctx->Exec || !p->Engine || !ps_vmstate(ctx) || ctx->RestoreInProgress || p->Running ||
      Releasing(ctx->LocalTracked) || Releasing(ctx->GlobalTracked) ||
      Releasing(ctx->SaveStack) || !LevelLive(ctx, p->ProcLevel, p->ProcSerial))
    PS_THROW(kPse_ioerror);
}

// Runs the stream's procedure to completion on the stream's engine, which
// takes over the state of the context's execution stack for the run. The
// context's own engine (and its view of the execution stack), and the
// graphics-state records of a device call in progress, are put back
// however the run ends.
//
// While it runs, the streams whose operations wait below it are busy (the
// call-out depth is raised, see streams/ffs.h), and a restore may undo only
// the saves made inside the run (interp/vmstate.cpp): the operation holds
// its operands, its streams and their buffers natively meanwhile.
class ProcedureRun {
 public:
  explicit ProcedureRun(FFsProc* p)
      : p_(p), ctx_(p->Context), own_(ctx_->Exec), level_(ctx_->core.CalloutLevel) {
    RequireRunnable(p);
    const int32_t depth = pssavedepth(ctx_);
    if (depth > ctx_->core.CalloutLevel) ctx_->core.CalloutLevel = depth;
    Exec* e = p->Engine;
    e->stack = own_->stack;
    e->stopFlag = 0;
    e->deferral = 0;
    e->stepLimit = own_->stepLimit;  // the run polls the host at the job's pace
    e->crossedSentinel = own_->crossedSentinel;
    ctx_->Exec = e;
    if (ctx_->OuterGState) {
      // A device call runs on a snapshot: the procedure sees the
      // interpreter's own graphics state.
      snapshot_ = ctx_->GState;
      ctx_->GState = ctx_->OuterGState;
      ctx_->OuterGState = nullptr;
      swapped_ = true;
    }
    p->Running = 1;
  }
  ~ProcedureRun() {
    Exec* e = p_->Engine;
    own_->stack = e->stack;
    own_->crossedSentinel = e->crossedSentinel;
    ctx_->Exec = own_;
    if (swapped_) {
      ctx_->OuterGState = ctx_->GState;
      ctx_->GState = snapshot_;
    }
    p_->Running = 0;
    ctx_->core.CalloutLevel = level_;
    // Closed by the procedure itself: the engine could only go now.
    if (Stream(p_)->Closed) GCO_DisPtr(&p_->Engine);
  }
  ProcedureRun(const ProcedureRun&) = delete;
  ProcedureRun& operator=(const ProcedureRun&) = delete;

  void Run() { psexec_(ctx_, &p_->Procedure); }

 private:
  FFsProc* p_;
  InterpContext* ctx_;
  Exec* own_;
  int32_t level_;
  FFsCallout callout_;
  GStateRecord* snapshot_ = nullptr;
  bool swapped_ = false;
};

// Runs the procedure on the `arguments` operands just pushed and takes the
// string it leaves (popped): its result must be exactly one string in
// place of those operands. Anything else (no result, extra objects, another
// type) is a typecheck, with the stack as the procedure left it.
PsObject RunForString(FFsProc* self, int32_t arguments) {
  InterpContext* ctx = self->Context;
  const int32_t depth = OSTACK_Size(&ctx->OperandStack) - arguments;
  {
    ProcedureRun run(self);
    run.Run();
  }
  if (OSTACK_Size(&ctx->OperandStack) != depth + 1) PS_THROW(kPse_typecheck);
  PsObject* top;
  psopget1_(ctx, kMaskString, &top, 0);
  const PsObject result = *top;
  psopdec_(ctx, 1);
  return result;
}

void PushEmptyString(InterpContext* ctx) {
  PsObject empty;
  PSSTR_NewAlloc(ctx, nullptr, 0, &empty);
  pspushobj(ctx, empty);
}

// Remembers a buffer string.
void TakeBufferString(FFsProc* self, const PsObject& s) {
  if ((s.attributes & kPsAccessMask) != kPsUnlimited) PS_THROW(kPse_invalidaccess);
  self->Current = s;
  self->Left = s.length;
  LevelOf(self->Context, s, &self->CurrentLevel, &self->CurrentSerial);
}

bool BufferStringLive(FFsProc* self) {
  return self->WriteStarted && LevelLive(self->Context, self->CurrentLevel, self->CurrentSerial);
}

// The first buffer string: the procedure is called with an empty string
// and true.
void StartWriting(FFsProc* self) {
  InterpContext* ctx = self->Context;
  RequireRunnable(self);
  self->WriteStarted = 0;
  PushEmptyString(ctx);
  pspushbool(ctx, true);
  TakeBufferString(self, RunForString(self, 2));
  if (Stream(self)->Closed) PS_THROW(kPse_ioerror);
  self->WriteStarted = 1;
}

bool SameString(const PsObject& a, const PsObject& b) {
  return a.value.str == b.value.str && a.offset == b.offset;
}

FFsProc* FFsProc_New(GcoClass* c, const PsObject* procedure, InterpContext* context) {
  if (!context || !context->Exec || !procedure) return nullptr;
  FFsProcBind_C(c);
  GcoRef<FFsProc> p(FFsMake<FFsProc>(c, nullptr, 1024));
  p->Context = context;
  p->Procedure = *procedure;
  p->Engine = ExecClone(context->Exec);
  ps_null(&p->Current);
  LevelOf(context, *procedure, &p->ProcLevel, &p->ProcSerial);
  return p.release();
}

// Data source: each refill delivers the whole string the procedure leaves
// (copied, so the stream never keeps a pointer into VM); an empty string
// ends the data.
int FFsProc_FillBuffer(FFsProc* self) {
  FFs* s = Stream(self);
  if (!s->ReadPtr) return 0;
  const PsObject str = RunForString(self, 0);
  if (s->Closed) return FFS_EndOfData(s);  // the procedure closed the stream
  self->Current = str;
  if (str.length == 0) {
    self->Next = nullptr;
    self->Left = 0;
    return FFS_EndOfData(s);
  }
  if (str.length > s->BufferSize) {
    RT_ASSERT(s->OwnsBuffer);
    s->Buffer = static_cast<uint8_t*>(rt_realloc(s->Buffer, str.length));
    s->BufferSize = str.length;
    s->WritePtr = s->Buffer;
    s->WriteLimit = s->Buffer + s->BufferSize;
  }
  std::memcpy(s->Buffer, PSSTR_Ptr(&str), str.length);
  self->Next = s->Buffer + str.length;
  self->Left = 0;
  return FFS_SetWindow(s, s->Buffer, s->Buffer + str.length);
}

// Data target: the window goes to the procedure in pieces of at most the
// buffer string's capacity; each call answers the buffer string for the
// next piece.
int FFsProc_FlushBuffer(FFsProc* self) {
  FFs* s = Stream(self);
  const uint8_t* data = s->Buffer;
  int64_t left = s->WritePtr ? s->WritePtr - s->Buffer : 0;
  s->WritePtr = s->Buffer;
  if (left <= 0) return 0;
  InterpContext* ctx = self->Context;
  RequireRunnable(self);
  if (!BufferStringLive(self)) StartWriting(self);
  while (left > 0) {
    if (self->Left == 0) PS_THROW(kPse_ioerror);
    const int64_t k = std::min<int64_t>(self->Left, left);
    std::memcpy(PSSTR_Ptr(&self->Current), data, static_cast<size_t>(k));
    PSSTR_Changed(&self->Current);
    PsObject piece = self->Current;
    piece.length = static_cast<uint16_t>(k);
    pspushobj(ctx, piece);
    pspushbool(ctx, true);
    const PsObject answer = RunForString(self, 2);
    if (s->Closed) PS_THROW(kPse_ioerror);  // the procedure closed the stream
    if (!SameString(answer, self->Current) || answer.length != k) TakeBufferString(self, answer);
    data += k;
    left -= k;
  }
  return 1;
}

int FFsProc_Flush(FFsProc* self) {
  FFs* s = Stream(self);
  if (s->WritePtr && s->WritePtr != s->Buffer) FFsProc_FlushBuffer(self);
  return 0;
}

// Releases the engine and closes the stream however the final calls end.
class CloseGuard {
 public:
  explicit CloseGuard(FFsProc* p) : p_(p) {}
  ~CloseGuard() {
    GCO_DisPtr(&p_->Engine);
    FFs_Close(Stream(p_));
  }
  CloseGuard(const CloseGuard&) = delete;
  CloseGuard& operator=(const CloseGuard&) = delete;

 private:
  FFsProc* p_;
};

// A target's last call: the buffer string with no characters and false.
void FFsProc_Close(FFsProc* self) {
  FFs* s = Stream(self);
  if (s->Closed) return;
  if (self->Running) {
    // Closed from inside its own procedure: no last call, and the engine
    // goes when the run is over.
    FFs_Close(s);
    return;
  }
  CloseGuard guard(self);
  if (!self->Engine) return;
  FFsProc_Flush(self);
  if (!self->WriteStarted) return;
  InterpContext* ctx = self->Context;
  RequireRunnable(self);
  if (BufferStringLive(self)) {
    PsObject none = self->Current;
    none.length = 0;
    pspushobj(ctx, none);
  } else {
    PushEmptyString(ctx);
  }
  pspushbool(ctx, false);
  const int32_t depth = OSTACK_Size(&ctx->OperandStack) - 2;
  self->WriteStarted = 0;
  {
    ProcedureRun run(self);
    run.Run();
  }
  if (OSTACK_Size(&ctx->OperandStack) > depth) psopdec_(ctx, 1);
}

void FFsProc_Destroy(FFsProc* self) {
  GCO_DisPtr(&self->Engine);
  FFs_Destroy(Stream(self));
}

// =============================================================================
// FFsPsString

FFs* Stream(FFsPsString* p) { return gco::Up<FFs>(p); }

FFsPsString* FFsPsString_New(GcoClass* c, const PsObject* string, uint32_t repeat) {
  if (!string || string->type != kPsString) PS_THROW(kPse_typecheck);
  FFsPsStringBind_C(c);
  uint8_t* chars = string->length > 0 ? PSSTR_Ptr(string) : gNoBytes;
  auto* p = FFsMake<FFsPsString>(c, chars, string->length);
  p->super.Mode = FFS_READ;
  p->Repeat = repeat ? 1 : 0;
  p->super.ReadLimit = p->super.Buffer + string->length;
  return p;
}

FFsPsString* FFsPsString_NewRepeating(GcoClass* c, const PsObject* string) {
  return FFsPsString_New(c, string, 1);
}

FFsPsString* FFsPsString_NewOnce(GcoClass* c, const PsObject* string) {
  return FFsPsString_New(c, string, 0);
}

// Repeating: the whole string again. Once: the data end. A string with no
// characters ends the data either way.
int FFsPsString_FillBuffer(FFsPsString* self) {
  FFs* s = Stream(self);
  if (!s->ReadPtr || !self->Repeat || s->BufferSize == 0) return FFS_EndOfData(s);
  return FFS_SetWindow(s, s->Buffer, s->Buffer + s->BufferSize);
}

int FFsPsString_FlushBuffer(FFsPsString*) { PS_THROW(kPse_ioerror); }

// =============================================================================
// FFsPsTarget

FFs* Stream(FFsPsTarget* p) { return gco::Up<FFs>(p); }

FFsPsTarget* FFsPsTarget_New(GcoClass* c, const PsObject* string, InterpContext* context) {
  if (!string || string->type != kPsString) PS_THROW(kPse_typecheck);
  if ((string->attributes & kPsAccessMask) != kPsUnlimited) PS_THROW(kPse_invalidaccess);
  FFsPsTargetBind_C(c);
  const uint64_t size = std::clamp<uint64_t>(string->length, 1, 1024);
  auto* t = FFsMake<FFsPsTarget>(c, nullptr, size);
  FFs* s = Stream(t);
  s->Mode = FFS_WRITE;
  s->ReadPtr = s->ReadLimit = nullptr;  // nothing to read
  t->Context = context;
  t->String = *string;
  LevelOf(context, *string, &t->StringLevel, &t->StringSerial);
  return t;
}

[[noreturn]] void Overflow(FFsPsTarget* self) {
  self->Overflowed = 1;
  FFS_THROW_MSG(kErr_IOError, "data past the end of the target string");
}

// Passes the window into the string.
int FFsPsTarget_FlushBuffer(FFsPsTarget* self) {
  FFs* s = Stream(self);
  const int64_t n = s->WritePtr ? s->WritePtr - s->Buffer : 0;
  s->WritePtr = s->Buffer;
  if (n <= 0) return 0;
  if (self->Overflowed || n > int64_t{self->String.length} - self->Filled ||
      !LevelLive(self->Context, self->StringLevel, self->StringSerial))
    Overflow(self);
  std::memcpy(PSSTR_Ptr(&self->String) + self->Filled, s->Buffer, static_cast<size_t>(n));
  self->Filled += static_cast<uint32_t>(n);
  PSSTR_Changed(&self->String);
  return 1;
}

int FFsPsTarget_Flush(FFsPsTarget* self) {
  FFs* s = Stream(self);
  if (s->WritePtr && s->WritePtr != s->Buffer) FFsPsTarget_FlushBuffer(self);
  return 0;
}

// The data go into the string first; the stream is closed however that
// ends.
void FFsPsTarget_Close(FFsPsTarget* self) {
  FFs* s = Stream(self);
  if (s->Closed) return;
  struct CloseAnyway {
    FFs* s;
    ~CloseAnyway() { FFs_Close(s); }
  } close{s};
  FFsPsTarget_Flush(self);
}

int FFsPsTarget_FillBuffer(FFsPsTarget* self) { return FFS_EndOfData(Stream(self)); }

}  // namespace

FFS_CLASS(FFsPsTarget, {
    .instance = {gco::slot<FFsOp::Close, FFsPsTarget_Close>(),              // the spill checked
                 gco::slot<FFsOp::Flush, FFsPsTarget_Flush>(),              // the spill checked
                 gco::slot<FFsOp::FillBuffer, FFsPsTarget_FillBuffer>(),    // nothing to read
                 gco::slot<FFsOp::FlushBuffer, FFsPsTarget_FlushBuffer>()}, // to the spill
    .klass = {gco::slot<FFsPsTargetCls::New, FFsPsTarget_New>()},
})

FFS_CLASS(FFsProc, {
    .instance = {gco::slot<FFsOp::Destroy, FFsProc_Destroy>(),          // releases the engine
                 gco::slot<FFsOp::Close, FFsProc_Close>(),              // a target's last call
                 gco::slot<FFsOp::Flush, FFsProc_Flush>(),              // pending data out
                 gco::slot<FFsOp::FillBuffer, FFsProc_FillBuffer>(),    // runs the procedure
                 gco::slot<FFsOp::FlushBuffer, FFsProc_FlushBuffer>()}, // hands the data over
    .klass = {gco::slot<FFsProcCls::New, FFsProc_New>()},
})

FFS_CLASS(FFsPsString, {
    .instance = {gco::slot<FFsOp::FillBuffer, FFsPsString_FillBuffer>(),     // the string again
                 gco::slot<FFsOp::FlushBuffer, FFsPsString_FlushBuffer>()},  // not writable
    .klass = {gco::slot<FFsPsStringCls::New, FFsPsString_New>(),
              gco::slot<FFsPsStringCls::NewRepeating, FFsPsString_NewRepeating>(),
              gco::slot<FFsPsStringCls::NewOnce, FFsPsString_NewOnce>()},
})
