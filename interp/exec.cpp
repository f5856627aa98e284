// The execution engine: handlers by type, the run loops, the operator slots
// and the streams of executing strings.
#include "interp/exec.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "streams/ffs.h"
#include "runtime/gco_options.h"
#include "interp/ostack.h"
#include "interp/vmstate.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#include "interp/psparse.h"
#include "interp/psstr.h"
#include "interp/psvm.h"

namespace {

constexpr int32_t kExecInitialSlots = 512;
constexpr int32_t kExecMaxSlots = 4096;

// ----- synchronous runs in progress ---------------------------------------------------------
//
// Synchronous runs nest on the native stack, so the record of each lives in
// the frame of the call that runs it, linked from the innermost. The list
// and the serial counter are per thread of control, which in this library
// is the one thread.

using SyncRun = ExecSyncRun;

SyncRun* gSyncHead = nullptr;
int32_t gSyncDepth = 0;
uint64_t gSyncSerial = 0;

// Sentinel serials have a high half that is never 0, so they cannot be
// mistaken for placeholders (voids carrying an operator number).
uint64_t NextSerial() {
  ++gSyncSerial;
  return gSyncSerial | (uint64_t{1} << 63);
}

SyncRun* FindRun(uint64_t serial) {
  for (SyncRun* r = gSyncHead; r; r = r->outer)
    if (r->serial == serial) return r;
  return nullptr;
}

// ----- streams of executing strings -----------------------------------------------------------
//
// Executing a string reads a memory stream holding a copy of its
// characters, so that neither a change of the string nor a restore that
// frees it can pull the bytes away under the parser. A file object is a
// plain value that may be copied anywhere (execstack, the error machinery,
// currentfile), so these streams are never freed while the engine lives:
// an idle one is reused for the next string. A stream goes back to the pool
// when its file reaches its end, or, when a file was popped in any other
// way (stop, exit, an error), at a sweep that finds it no longer on the
// execution stack. A stale copy of a file object therefore always refers
// to a live stream.

}  // namespace

struct ExecStrStream {
  using Super = FFsBuf;
  FFsBuf super;
  int32_t poolIndex;
  uint32_t busy;  // a string is executing from it
};
GCO_DECLARE_CLASS(ExecStrStream);

struct ExecStringPool {
  ExecStrStream** streams;  // every stream made; one use each
  int32_t count;
  int32_t capacity;
  int32_t* idle;  // indexes of reusable streams
  int32_t idleCount;
  int32_t busyCount;
  int32_t sweepAt;  // busy count that makes the next acquisition sweep
};

namespace {

constexpr int32_t kStringPoolMax = 16384;
constexpr int32_t kStringSweepMin = 32;
const char kStringProperty[] = "String";
// An idle stream keeps a block of at most this size between strings.
constexpr uint64_t kStringKeepBytes = 4096;
constexpr uint64_t kStringStartBytes = 1024;

ExecStringPool* NewStringPool() {
  auto* p = static_cast<ExecStringPool*>(rt_clalloc(sizeof(ExecStringPool)));
  p->sweepAt = kStringSweepMin;
  return p;
}

void DeleteStringPool(ExecStringPool* p) {
  if (!p) return;
  for (int32_t i = 0; i < p->count; ++i) GCO_Discard(p->streams[i]);
  rt_free(p->streams);
  rt_free(p->idle);
  rt_free(p);
}

void MakeIdle(ExecStringPool* p, ExecStrStream* s) {
  if (!s->busy) return;  // already idle (a stale copy reached its end again)
  s->busy = 0;
  --p->busyCount;
  FFs* f = &s->super.super;
  if (f->Closed) return;  // a closed stream cannot be reused; it stays, idle, for stale copies
  FFsBufResetForWrite(&s->super);
  if (f->BufferSize > kStringKeepBytes) FFsBufResize(&s->super, kStringStartBytes);
  p->idle[p->idleCount++] = s->poolIndex;
}

// Returns the busy streams that no file object on the execution stack
// refers to.
void Sweep(ExecStringPool* p, Exec* e) {
  std::vector<const void*> live;
  for (PsObject* o = e->stack.top; o < e->stack.end; ++o)
    if (o->type == kPsFile) live.push_back(o->value.file);
  std::sort(live.begin(), live.end());
  for (int32_t i = 0; i < p->count; ++i) {
    ExecStrStream* s = p->streams[i];
    if (s->busy && !std::binary_search(live.begin(), live.end(), static_cast<const void*>(s)))
      MakeIdle(p, s);
  }
  p->sweepAt = std::max(kStringSweepMin, 2 * p->busyCount);
}

ExecStrStream* NewStringStream(int32_t index);

ExecStrStream* AcquireStringStream(Exec* e) {
  ExecStringPool* p = e->strings;
  if (p->idleCount == 0 && p->busyCount >= p->sweepAt) Sweep(p, e);
  ExecStrStream* s;
  if (p->idleCount > 0) {
    s = p->streams[p->idle[--p->idleCount]];
  } else {
    if (p->count >= kStringPoolMax) PS_THROW(kPse_limitcheck);
    if (p->count == p->capacity) {
      const int32_t grown = p->capacity ? p->capacity * 2 : 16;
      auto* streams = static_cast<ExecStrStream**>(
          rt_allocX(grown, static_cast<int64_t>(sizeof(ExecStrStream*))));
      auto* idle = static_cast<int32_t*>(rt_allocX(grown, sizeof(int32_t)));
      if (p->count > 0) {
        std::memcpy(streams, p->streams, sizeof(ExecStrStream*) * static_cast<size_t>(p->count));
        std::memcpy(idle, p->idle, sizeof(int32_t) * static_cast<size_t>(p->idleCount));
      }
      rt_free(p->streams);
      rt_free(p->idle);
      p->streams = streams;
      p->idle = idle;
      p->capacity = grown;
    }
    s = NewStringStream(p->count);
    p->streams[p->count++] = s;
  }
  s->busy = 1;
  ++p->busyCount;
  return s;
}

ExecStrStream* AsStringStream(FFs* stream) {
  return stream ? SafeCast<ExecStrStream>(stream) : nullptr;
}

// ----- small helpers --------------------------------------------------------------------------

inline OSTACK* Operands(Exec* e) { return &e->context->OperandStack; }

inline void PushOperand(Exec* e, const PsObject& o) { OSTACK_Push(Operands(e), o); }
// Only the procedure handler makes running procedures (with their position
// below them); a copy of one that reaches the execution stack any other way
// (through execstack and exec, a definition, a stored element) is an
// ordinary procedure again.
inline PsObject NotRunning(const PsObject& o) {
  PsObject c = o;
  c.attributes &= static_cast<uint8_t>(~kPsRunning);
  return c;
}
inline void PushExec(Exec* e, const PsObject& o) { OSTACK_Push(&e->stack, NotRunning(o)); }
inline void PopExec(Exec* e) { ++e->stack.top; }

inline bool Executable(const PsObject& o) { return (o.attributes & kPsExec) != 0; }

inline PsObject WithAttributes(const PsObject& o, uint8_t attributes) {
  PsObject r = ps_make(o.type, attributes, o.value, o.length);
  r.level = o.level;
  r.offset = o.offset;
  return r;
}

inline PsObject IntObject(int32_t n) {
  PsValue v{};
  v.i = n;
  return ps_make(kPsInteger, 0, v);
}

inline PsObject OperatorObject(int32_t n) {
  PsValue v{};
  v.i = n;
  return ps_make(kPsOperator, kPsExec, v);
}

void CheckSlot(int32_t n) {
  if (n < 0 || n >= kExecOpSlots) PS_THROW(kPse_unregistered);
}

// Literal push of the top object: onto the operand stack, off the
// execution stack.
inline void AsData(Exec* e, PsObject* top) {
  const PsObject o = *top;
  PushOperand(e, o);
  PopExec(e);
}

// The depth of the nearest mark of `kind` on the operand stack, or -1.
int32_t FindMark(OSTACK* s, int32_t kind) {
  int32_t d = 0;
  for (PsObject* o = s->top; o < s->end; ++o, ++d)
    if (o->type == kPsMark && o->value.i == kind) return d;
  return -1;
}

// A local composite may not go into a global container unless the
// local-into-global check is off.
void CheckGlobalStore(InterpContext* context, const PsObject* o) {
  if (context->LimitAccess >= 0 && ps_is_composite(o->type) && !psisglob_(context, o))
    PS_THROW(kPse_invalidaccess);
}

// An array of the `count` operands above a mark (deepest first); nothing is
// popped.
void ArrayFromOperands(InterpContext* context, int32_t count, uint8_t attributes, PsObject* out) {
  OSTACK* s = &context->OperandStack;
  if (psisglobalmode(context))
    for (int32_t d = 0; d < count; ++d) CheckGlobalStore(context, s->top + d);
  PsObject a;
  psacreat_(context, &a, kPsExec & attributes, count);
  for (int32_t i = 0; i < count; ++i) psaput_(context, &a, i, s->top + (count - 1 - i));
  *out = WithAttributes(a, attributes);
}

// ----- synchronous-run sentinels (shared by both handler tables) ------------------------------

void VoidAction(Exec* e, PsObject* top, bool tokenReading) {
  const PsObject v = *top;
  if (!psexec_issentinel(&v) && v.value.bits != 0) {
    // A placeholder: the void that stands for an operator whose definition
    // no build step made. It is an undefined operator, reported under its
    // name (which replaces it on the execution stack), never the end of a
    // run.
    const uint64_t n = v.value.bits;
    if (n < static_cast<uint64_t>(kExecOpSlots) && e->names[n]) {
      PsObject name;
      ps_name(&name, e->names[n], static_cast<int32_t>(std::strlen(e->names[n])));
      *top = WithAttributes(name, kPsExec);
    }
    PS_THROW(kPse_undefined);
  }
  PopExec(e);
  if (psexec_issentinel(&v)) {
    if (SyncRun* r = FindRun(v.value.bits)) {
      // Every run from the innermost out to the one this sentinel belongs
      // to ends (more than one when `stop` unwound past inner sentinels).
      for (SyncRun* q = gSyncHead; q; q = q->outer) {
        q->endRequested = true;
        if (q == r) break;
      }
      e->stopFlag = 1;
      return;
    }
    // The sentinel of a run that an error abandoned: passed over.
    if (!tokenReading) return;
  }
  // A plain void ends the run at job level and the token-reading run of
  // `token` (whose own void marks the end of its source); inside a
  // synchronous run it would end the wrong run, so it is passed over.
  if (tokenReading || !gSyncHead) e->stopFlag = 1;
}

// ----- handlers ----------------------------------------------------------------------------------

using Handler = void (*)(Exec* e, PsObject* top);

void HandleLiteral(Exec* e, PsObject* top) { AsData(e, top); }

void HandleUnregistered(Exec*, PsObject*) { PS_THROW(kPse_unregistered); }

void HandleVoid(Exec* e, PsObject* top) { VoidAction(e, top, false); }
void HandleVoidToken(Exec* e, PsObject* top) { VoidAction(e, top, true); }

void HandleOperator(Exec* e, PsObject* top) {
  if (!(top->attributes & (kPsExec | kPsRunning)) || e->deferral != 0) {
    AsData(e, top);
    return;
  }
  const PsObject op = *top;
  const int32_t n = op.value.i;
  CheckSlot(n);
  InterpContext* context = e->context;
  PsOperatorProc proc = e->procs[n];
  if (proc) {
    // CurrentOperator names the operator whose procedure runs; a normal
    // return gives the outer one back, so after an error it names the
    // operator that raised it (the job monitor's command).
    const uint32_t outer = context->CurrentOperator;
    context->CurrentOperator = static_cast<uint32_t>(n);
    PopExec(e);
    const int32_t pages = context->PageCounter;
    proc(context, &op);
    context->CurrentOperator = outer;
    // A page was output: the host gets control after every page, but only
    // between the objects of the job's own run; a synchronous run goes on
    // to its end.
    if (context->PageCounter != pages && !gSyncHead) e->stopFlag = 1;
    return;
  }
  const PsObject body = e->defaults[n];
  if (body.type == kPsNull) PS_THROW(kPse_unregistered);
  *top = NotRunning(body);  // the body runs in the operator's place
}

void HandleName(Exec* e, PsObject* top) {
  if (!Executable(*top) || e->deferral != 0) {
    AsData(e, top);
    return;
  }
  PsObject value;
  if (psdssrch_(e->context, top, &value) != 0) PS_THROW(kPse_undefined);
  *top = NotRunning(value);  // handled by the next iteration
}

void HandleString(Exec* e, PsObject* top) {
  if (!Executable(*top) || e->deferral != 0) {
    AsData(e, top);
    return;
  }
  const PsObject str = *top;
  if (str.length == 0) {
    PopExec(e);
    return;
  }
  ExecStrStream* s = AcquireStringStream(e);
  FFsWrite(&s->super, PSSTR_Ptr(&str), str.length);
  FFsReset(&s->super);
  PsObject file;
  ps_file(&file, &s->super.super);
  *top = WithAttributes(file, kPsExec);
}

void RunProcedure(Exec* e, PsObject* top);

void HandleArray(Exec* e, PsObject* top) {
  if (top->attributes & kPsRunning) {
    RunProcedure(e, top);
    return;
  }
  if (!Executable(*top) || e->deferral != 0) {
    AsData(e, top);
    return;
  }
  if (top->length == 0) {
    PopExec(e);
    return;
  }
  // The running copy goes on top with its position below it. The push
  // comes first, so that an overflow leaves the procedure as it was.
  const PsObject running = WithAttributes(*top, top->attributes | kPsRunning);
  OSTACK_Push(&e->stack, running);
  top[0] = IntObject(0);
}

void RunProcedure(Exec* e, PsObject* top) {
  const PsObject proc = *top;
  PsObject* position = top + 1;
  if (position >= e->stack.end || position->type != kPsInteger || position->value.i < 0)
    PS_THROW(kPse_unregistered);  // the frame was taken apart by native code
  int32_t i = position->value.i;
  for (;;) {
    if (i >= proc.length) {
      e->stack.top += 2;
      return;
    }
    const PsObject element = proc.value.array[i++];
    *position = IntObject(i);
    if (element.type == kPsArray && (element.attributes & kPsExec)) {
      PushOperand(e, element);  // a procedure inside a procedure is data
      continue;
    }
    PushExec(e, element);
    return;
  }
}

void HandleSeqArray(Exec* e, PsObject* top) {
  PsObject a = *top;
  a.type = kPsArray;
  *top = a;
  HandleArray(e, top);
}

void HandleMark(Exec* e, PsObject* top) {
  InterpContext* context = e->context;
  const int32_t kind = top->value.i;
  switch (kind) {
    case kMarkOpen:
      AsData(e, top);
      return;
    case kMarkOpenProc:
      AsData(e, top);
      ++e->deferral;
      return;
    case kMarkCloseArray:
    case kMarkCloseDict:
      if (e->deferral != 0) {
        AsData(e, top);  // acts when the finished procedure runs
        return;
      }
      // Off the execution stack first: a handler that returns from an
      // error of the close does not meet the mark again.
      PopExec(e);
      if (kind == kMarkCloseArray)
        psexec_closearray_(context);
      else
        psexec_closedict_(context);
      return;
    case kMarkCloseProc: {
      OSTACK* s = &context->OperandStack;
      const int32_t count = FindMark(s, kMarkOpenProc);
      if (count < 0) {
        // A "}" that closes nothing goes from the execution stack first, so
        // that a handler that returns does not meet it again.
        PopExec(e);
        PS_THROW(kPse_syntaxerror);
      }
      uint8_t attributes = kPsExec;
      if (VmStateIsPacking(ps_vmstate(context))) attributes |= kPsPacked | kPsReadOnly;
      PsObject a;
      ArrayFromOperands(context, count, attributes, &a);
      OSTACK_Drop(s, count);
      *s->top = a;  // in the mark's slot
      if (e->deferral > 0) --e->deferral;
      PopExec(e);
      return;
    }
    default:
      PopExec(e);
      PS_THROW(kPse_unregistered);
  }
}

// The end of an executable file: the file object goes from the execution
// stack (from its own slot: reading may have run native code, the comment
// hook, that pushed above it).
void FileEnded(Exec* e, PsObject* slot, FFs* stream) {
  InterpContext* context = e->context;
  OSTACK* xs = &e->stack;
  if (slot >= xs->top && slot < xs->end && slot->type == kPsFile && slot->value.file == stream) {
    std::memmove(xs->top + 1, xs->top, sizeof(PsObject) * static_cast<size_t>(slot - xs->top));
    ++xs->top;
  }
  if (stream == context->TopInputFile) {
    context->TopInputFile = nullptr;
  } else if (ExecStrStream* s = AsStringStream(stream)) {
    MakeIdle(e->strings, s);
  }
}

// Reads the next token of an executable file; false at its end (the file
// is then popped).
bool NextToken(Exec* e, PsObject* slot, FFs* stream, PsObject* token, int32_t* evaluated) {
  const FFs* f = FFsView(stream);
  if (f->Closed || !(f->Mode & FFS_READ) || zmuparse(e->context, stream, token, evaluated) < 0) {
    FileEnded(e, slot, stream);
    return false;
  }
  return true;
}

// The input of an executable file ended inside a procedure (the file has
// been popped): what was collected of the procedure goes from the operand
// stack, from its outermost "{" up, the deferral ends, and syntaxerror is
// raised.
void UnclosedProcedure(Exec* e) {
  OSTACK* s = Operands(e);
  uint32_t open = 0;
  for (PsObject* o = s->top; o < s->end; ++o) {
    if (o->type == kPsMark && o->value.i == kMarkOpenProc && ++open == e->deferral) {
      s->top = o + 1;
      break;
    }
  }
  e->deferral = 0;
  PS_THROW(kPse_syntaxerror);
}

void HandleFile(Exec* e, PsObject* top) {
  if (!Executable(*top)) {
    AsData(e, top);
    return;
  }
  InterpContext* context = e->context;
  FFs* stream = top->value.file;
  if (!stream) PS_THROW(kPse_ioerror);
  if (!context->TopInputFile && !psexec_isstringstream(stream)) context->TopInputFile = stream;
  PsObject token;
  int32_t evaluated = 0;
  while (NextToken(e, top, stream, &token, &evaluated)) {
    if (evaluated) {
      PushOperand(e, token);  // the value of an immediately evaluated name
      continue;
    }
    PushExec(e, token);
    return;
  }
  if (e->deferral != 0) UnclosedProcedure(e);
}

// A token handed out as data: the top-level array of a binary object
// sequence becomes a plain array (its own type only tells the run loop to
// execute it).
inline PsObject AsDataToken(const PsObject& token) {
  PsObject o = token;
  if (o.type == kPsSeqArray) o.type = kPsArray;
  return o;
}

void HandleFileToken(Exec* e, PsObject* top) {
  if (!Executable(*top)) {
    AsData(e, top);
    return;
  }
  FFs* stream = top->value.file;
  if (!stream) PS_THROW(kPse_ioerror);
  PsObject token;
  int32_t evaluated = 0;
  while (NextToken(e, top, stream, &token, &evaluated)) {
    const bool opensProc = token.type == kPsMark && token.value.i == kMarkOpenProc;
    if (e->deferral == 0 && !opensProc) {
      PushOperand(e, AsDataToken(token));
      return;
    }
    if (evaluated) {
      PushOperand(e, token);
      continue;
    }
    PushExec(e, token);  // a procedure body being assembled
    return;
  }
}

struct HandlerTable {
  Handler h[kPsLastType + 1];
};

constexpr HandlerTable MakeTable(bool tokenReading) {
  HandlerTable t{};
  t.h[kPsNull] = HandleLiteral;
  t.h[kPsInteger] = HandleLiteral;
  t.h[kPsReal] = HandleLiteral;
  t.h[kPsBoolean] = HandleLiteral;
  t.h[kPsOperator] = HandleOperator;
  t.h[kPsMark] = HandleMark;
  t.h[kPsFile] = tokenReading ? HandleFileToken : HandleFile;
  t.h[kPsSave] = HandleLiteral;
  t.h[kPsVoid] = tokenReading ? HandleVoidToken : HandleVoid;
  t.h[9] = HandleUnregistered;
  t.h[kPsArray] = HandleArray;
  t.h[11] = HandleUnregistered;
  t.h[kPsDict] = HandleLiteral;
  t.h[13] = HandleUnregistered;
  t.h[kPsName] = HandleName;
  t.h[kPsString] = HandleString;
  t.h[kPsPath] = HandleUnregistered;
  t.h[kPsGState] = HandleLiteral;
  t.h[kPsSeqArray] = HandleSeqArray;
  return t;
}

constexpr HandlerTable kRunTable = MakeTable(false);
constexpr HandlerTable kTokenTable = MakeTable(true);

// ----- Exec -----------------------------------------------------------------------------------

Exec* Exec_New(GcoClass* c, uint32_t stepLimit, InterpContext* context) {
  ExecBind_C(c);
  auto* e = GenericAlloc<Exec>(c);
  e->context = context;
  OSTACK_New(&e->stack, kExecInitialSlots, kExecMaxSlots, Pse_Code(kPse_execstackoverflow));
  e->stepLimit = stepLimit;
  e->strings = NewStringPool();
  return e;
}

void Exec_Destroy(Exec* e) {
  if (!e->stackBorrowed) {
    OSTACK_Delete(&e->stack);
    DeleteStringPool(e->strings);
  }
  e->strings = nullptr;
  Generic_Destroy(gco::AsGeneric(e));
}

Generic* Exec_Clone(Exec* e) {
  Generic* g = gco::supercall<GenericOp::Clone>(gGeneric, e);
  auto* copy = reinterpret_cast<Exec*>(g);
  copy->deferral = 0;
  copy->stepLimit = 0;
  copy->stopFlag = 0;
  copy->stackBorrowed = 1;
  copy->crossedSentinel = 0;
  return g;
}

uint32_t Exec_SetStepLimit(Exec* e, int64_t n) {
  const uint32_t previous = e->stepLimit;
  if (n >= 0) e->stepLimit = static_cast<uint32_t>(std::min<int64_t>(n, UINT32_MAX));
  return previous;
}

void Exec_ResetDeferral(Exec* e) { e->deferral = 0; }

PsOperatorProc Exec_RegisterOp(Exec* e, int32_t number, const char* name, PsOperatorProc proc) {
  CheckSlot(number);
  PsOperatorProc previous = e->procs[number];
  if (!(!previous || previous == proc))
    RT_FAIL("assert: !self->OpProcs[num] || self->OpProcs[num]==proc");
  e->names[number] = name;
  e->procs[number] = proc;
  return previous;
}

const char* Exec_OpName(Exec* e, int32_t n) {
  CheckSlot(n);
  return e->names[n];
}

PsOperatorProc Exec_OpProc(Exec* e, int32_t n) {
  CheckSlot(n);
  return e->procs[n];
}

PsObject* Exec_OpObject(Exec* e, int32_t n) {
  CheckSlot(n);
  return e->defaults[n].type == kPsNull ? nullptr : &e->defaults[n];
}

void Exec_ExecuteOp(Exec* e, int32_t n) {
  CheckSlot(n);
  PsOperatorProc proc = e->procs[n];
  if (!proc && e->defaults[n].type == kPsNull) PS_THROW(kPse_unregistered);
  const PsObject op = OperatorObject(n);
  if (e->deferral != 0) {
    PushOperand(e, op);
  } else if (proc) {
    proc(e->context, &op);
  } else {
    PushExec(e, e->defaults[n]);
  }
}

int32_t Exec_Depth(Exec* e) { return OSTACK_Size(&e->stack); }

void Exec_Push(Exec* e, const PsObject* o) { PushExec(e, *o); }

void Exec_Pop(Exec* e) {
  if (!OSTACK_Empty(&e->stack)) PopExec(e);
}

void Exec_PopN(Exec* e, int32_t n) {
  if (n <= 0) return;
  OSTACK_Drop(&e->stack, std::min(n, OSTACK_Size(&e->stack)));
}

PsObject* Exec_Index(Exec* e, int32_t i) { return OSTACK_At(&e->stack, i); }

void Exec_Clear(Exec* e) { e->stack.top = e->stack.end; }

void Exec_Roll(Exec* e, int32_t n, int32_t j) {
  if (n < 0 || n > OSTACK_Size(&e->stack)) PS_THROW(kPse_unregistered);
  _OSTACK_Roll(&e->stack, n, j);
}

// The run loop shared by Exec.Run and Exec.RunUntilResult.
template <bool kUntilResult>
int32_t RunLoop(Exec* e) {
  const HandlerTable& table = kUntilResult ? kTokenTable : kRunTable;
  OSTACK* xs = &e->stack;
  OSTACK* operands = Operands(e);
  OSTACK* dicts = &e->context->DictStack;
  const int32_t startDepth = OSTACK_Size(operands);
  e->stopFlag = 0;
  uint32_t count = 0;
  for (;;) {
    // A stack that overflowed holds its reserve back again once it is low
    // enough, so that the next overflow has room for its handler too.
    if ((xs->reserve | operands->reserve | dicts->reserve) < 0) {
      OSTACK_Rearm(xs);
      OSTACK_Rearm(operands);
      OSTACK_Rearm(dicts);
    }
    PsObject* top = xs->top;
    if (!top || top == xs->end) {
      e->stopFlag = 0;
      return -1;
    }
    const uint8_t type = top->type;
    if (type > kPsLastType) PS_THROW(kPse_typecheck);
    table.h[type](e, top);
    if (e->stopFlag || (gSyncHead && gSyncHead->endRequested && gSyncHead->engine == e)) {
      e->stopFlag = 0;
      return kUntilResult ? -1 : 0;
    }
    if constexpr (kUntilResult) {
      if (e->deferral == 0 && OSTACK_Size(operands) > startDepth) return 0;
    } else {
      if (e->stepLimit != 0) {
        if (count == e->stepLimit) return 0;
        ++count;
      }
    }
  }
}

int32_t Exec_Run(Exec* e) { return RunLoop<false>(e); }
int32_t Exec_RunUntilResult(Exec* e) { return RunLoop<true>(e); }

PsDict* SystemDict(InterpContext* context) {
  PsObject* sd = pssystemdict_(context);
  if (!sd || sd->type != kPsDict) PS_THROW(kPse_undefined);
  return sd->value.dict;
}

PsObject NameKey(const char* name) {
  PsObject key;
  ps_name(&key, name, static_cast<int32_t>(std::strlen(name)));
  return key;
}

void Exec_BindSystemOps(Exec* e) {
  InterpContext* context = e->context;
  PsDict* sd = SystemDict(context);
  for (int32_t n = 0; n < kExecOpSlots; ++n) {
    if (!e->names[n] || e->procs[n]) continue;
    const PsObject key = NameKey(e->names[n]);
    PsObject value;
    if (psdsrch(sd, &key, &value) != 0) PS_THROW(kPse_undefined);
    if (value.type == kPsArray && (value.attributes & kPsExec)) {
      e->defaults[n] = value;
      const PsObject op = OperatorObject(n);
      psdadd_(context, sd, &key, &op, 1);
    } else {
      ps_null(&e->defaults[n]);
    }
  }
}

void Exec_ResolveOp(Exec* e, const char* name) {
  InterpContext* context = e->context;
  PsDict* sd = SystemDict(context);
  const PsObject key = NameKey(name);
  PsObject value;
  if (psdsrch(sd, &key, &value) != 0) PS_THROW(kPse_undefined);
  if (value.type != kPsOperator) return;
  const int32_t n = value.value.i;
  if (n < 0 || n >= kExecOpSlots) return;
  const PsObject body = e->defaults[n];
  if (body.type != kPsArray || !(body.attributes & kPsExec)) return;
  psdadd_(context, sd, &key, &body, 1);
  ps_null(&e->defaults[n]);
}

int32_t Exec_FindOpByName(Exec* e, const char* name, PsObject* out) {
  if (!name) return -1;
  for (int32_t n = 0; n < kExecOpSlots; ++n) {
    if (!e->names[n] || std::strcmp(e->names[n], name) != 0) continue;
    if (out) {
      if (!e->procs[n]) {
        *out = e->defaults[n];
      } else {
        // An operator procedure takes the operator object as well; length
        // 1 tells it from a plain native procedure, offset is the slot.
        PsValue v{};
        PsOperatorProc proc = e->procs[n];
        static_assert(sizeof proc == sizeof v.bits);
        std::memcpy(&v.bits, &proc, sizeof proc);
        *out = ps_make(kPsInteger, kPsExecuteOnly, v, 1);
        out->offset = static_cast<uint16_t>(n);
      }
    }
    return n;
  }
  return -1;
}

void Exec_SetOpProc(Exec* e, int32_t n, PsOperatorProc proc) {
  CheckSlot(n);
  e->procs[n] = proc;
}

// ----- the stream class of executing strings ----------------------------------------------------

ExecStrStream* NewStringStream(int32_t index) {
  auto* s = reinterpret_cast<ExecStrStream*>(FFsBuf_NewWith(ExecStrStreamBind(), 1, nullptr, 0));
  FFsBufSetGrowable(&s->super, 0);  // keep the block between strings
  s->poolIndex = index;
  rt_Stuff_SetBool(gco::AsGeneric(s), kStringProperty, 1);
  return s;
}

}  // namespace

// ----- synchronous-run support
// ---------------------------------------------------------------------

int32_t psexec_syncdepth() { return gSyncDepth; }

ExecSyncRun::ExecSyncRun(Exec* e)
    : serial(0), engine(e), outer(gSyncHead), endRequested(false), sentinelDepth(-1) {
  if (gSyncDepth >= kExecMaxSyncDepth) PS_THROW(kPse_execstackoverflow);
  serial = NextSerial();
  savedLimit = e->stepLimit;
  e->stepLimit = 0;
  gSyncHead = this;
  ++gSyncDepth;
}

ExecSyncRun::~ExecSyncRun() {
  RT_ASSERT(gSyncHead == this);
  gSyncHead = outer;
  --gSyncDepth;
  engine->stepLimit = savedLimit;
}

void ExecSyncRun::Push(const PsObject* object) {
  OSTACK* xs = &engine->stack;
  if (xs->top - 2 < xs->limit) OSTACK_Expand(xs, 2);
  PsValue v{};
  v.bits = serial;
  sentinelDepth = OSTACK_Size(xs);
  PushExec(engine, ps_make(kPsVoid, 0, v));
  PushExec(engine, *object);
}

bool ExecSyncRun::SentinelInPlace() const {
  const OSTACK* xs = &engine->stack;
  if (sentinelDepth < 0 || OSTACK_Size(xs) <= sentinelDepth) return false;
  const PsObject* s = xs->end - sentinelDepth - 1;
  return s->type == kPsVoid && s->value.bits == serial;
}

void ExecSyncRun::Run() {
  for (;;) {
    rt_TryBlock blk;
    bool resumed = false;
    RT_TRY(blk) { ExecRun(engine); }
    RT_CATCH(blk) {
      // A stop that left an inner run goes on here when this run's
      // sentinel is still in place; the procedure may raise it again when
      // the stop meets that sentinel, and then it leaves this run too.
      PsStopResume resume = engine->stopResume;
      if (blk.code == Psfe_Code(kPsfe_Stop) && resume && SentinelInPlace() &&
          resume(engine->context, blk.code))
        resumed = true;
      else
        rt_RethrowException(&blk.code);
    }
    if (!resumed) return;
  }
}

Exec* psexec_engine_(InterpContext* context) {
  if (!context || !context->Exec) PS_THROW(kPse_unregistered);
  return context->Exec;
}

void psexec_setstopresume_(InterpContext* context, PsStopResume procedure) {
  if (context && context->Exec) context->Exec->stopResume = procedure;
}

void psexec_notecrossed_(InterpContext* context, const PsObject* popped) {
  if (!popped || !psexec_issentinel(popped)) return;
  if (!FindRun(popped->value.bits)) return;  // an abandoned run's sentinel: nothing to end
  Exec* e = context->Exec;
  if (!e) return;
  // Serials grow with nesting, so the outermost run has the smallest.
  if (e->crossedSentinel == 0 || popped->value.bits < e->crossedSentinel)
    e->crossedSentinel = popped->value.bits;
  context->SentinelCrossed = 1;
}

bool psexec_islive(const PsObject* o) {
  return o && psexec_issentinel(o) && FindRun(o->value.bits) != nullptr;
}

void psexec_pushcrossed_(InterpContext* context) {
  Exec* e = context->Exec;
  if (!e) return;
  PsObject v;
  ps_void(&v);
  if (e->crossedSentinel != 0) {
    PsValue value{};
    value.bits = e->crossedSentinel;
    v = ps_make(kPsVoid, 0, value);
  }
  PushExec(e, v);
  e->crossedSentinel = 0;
  context->SentinelCrossed = 0;
}

int32_t psexec_stringstreams(Exec* engine) {
  return engine && engine->strings ? engine->strings->count : 0;
}

bool psexec_isstringstream(FFs* stream) {
  if (!stream) return false;
  int32_t value = 0;
  return rt_Stuff_FindBool(gco::AsGeneric(stream), kStringProperty, &value) && value;
}

// ----- mark actions
// ------------------------------------------------------------------------------------

void psexec_closearray_(InterpContext* context) {
  OSTACK* s = &context->OperandStack;
  const int32_t count = FindMark(s, kMarkOpen);
  if (count < 0) PS_THROW(kPse_unmatchedmark);
  PsObject a;
  ArrayFromOperands(context, count, 0, &a);
  OSTACK_Drop(s, count);
  *s->top = a;
}

void psexec_closedict_(InterpContext* context) {
  OSTACK* s = &context->OperandStack;
  const int32_t count = FindMark(s, kMarkOpen);
  if (count < 0) PS_THROW(kPse_unmatchedmark);
  if (count % 2 != 0) PS_THROW(kPse_rangecheck);
  if (psisglobalmode(context))
    for (int32_t d = 0; d < count; ++d) CheckGlobalStore(context, s->top + d);
  PsObject d;
  psdcreat_(context, &d, count / 2);
  for (int32_t i = count - 1; i > 0; i -= 2)
    psdadd_(context, d.value.dict, s->top + i, s->top + i - 1, 1);
  OSTACK_Drop(s, count);
  *s->top = d;
}

// ----- classes
// -----------------------------------------------------------------------------------------

FFS_CLASS(ExecStrStream, {
                             .instance = {},
                             .klass = {},
                         })

GCO_CLASS(Exec, {
                    .instance = {gco::slot<GenericOp::Destroy, Exec_Destroy>(),
                                 gco::slot<GenericOp::Clone, Exec_Clone>(),
                                 gco::slot<ExecOp::SetStepLimit, Exec_SetStepLimit>(),
                                 gco::slot<ExecOp::ResetDeferral, Exec_ResetDeferral>(),
                                 gco::slot<ExecOp::RegisterOp, Exec_RegisterOp>(),
                                 gco::slot<ExecOp::OpName, Exec_OpName>(),
                                 gco::slot<ExecOp::OpProc, Exec_OpProc>(),
                                 gco::slot<ExecOp::OpObject, Exec_OpObject>(),
                                 gco::slot<ExecOp::ExecuteOp, Exec_ExecuteOp>(),
                                 gco::slot<ExecOp::Depth, Exec_Depth>(),
                                 gco::slot<ExecOp::Push, Exec_Push>(),
                                 gco::slot<ExecOp::Pop, Exec_Pop>(),
                                 gco::slot<ExecOp::PopN, Exec_PopN>(),
                                 gco::slot<ExecOp::Index, Exec_Index>(),
                                 gco::slot<ExecOp::Clear, Exec_Clear>(),
                                 gco::slot<ExecOp::Roll, Exec_Roll>(),
                                 gco::slot<ExecOp::Run, Exec_Run>(),
                                 gco::slot<ExecOp::RunUntilResult, Exec_RunUntilResult>(),
                                 gco::slot<ExecOp::BindSystemOps, Exec_BindSystemOps>(),
                                 gco::slot<ExecOp::ResolveOp, Exec_ResolveOp>(),
                                 gco::slot<ExecOp::FindOpByName, Exec_FindOpByName>(),
                                 gco::slot<ExecOp::SetOpProc, Exec_SetOpProc>()},
                    .klass = {gco::slot<ExecCls::New, Exec_New>()},
                })
