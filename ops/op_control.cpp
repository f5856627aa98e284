// Control operators: exec, if, ifelse, the looping operators with their
// continuation operators, exit, stop, stopped, quit and the execution-stack
// queries; and the registration of the control and type family.
//
// Every looping operator leaves a frame on the execution stack (see
// ops/op_control.h). A continuation operator, once the engine has popped
// it, first checks its frame, then pushes itself back before anything can
// fail: an error raised while it schedules the next iteration (a full
// stack) leaves the frame whole, with its operator on top, and the loop
// goes on where it was when the error handler returns.
#include "ops/op_control.h"

#include <cstring>
#include <string>
#include <vector>

#include "interp/exec.h"
#include "interp/psdevice.h"
#include "interp/ostack.h"
#include "interp/htable.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#include "input/psfile.h"
#include "interp/psnative.h"
#include "interp/psstr.h"
#include "interp/psvm.h"

// Operator procedures of the type family (op_type.cpp).
void op_cvi(InterpContext* context, const PsObject* op);
void op_cvlit(InterpContext* context, const PsObject* op);
void op_cvn(InterpContext* context, const PsObject* op);
void op_cvr(InterpContext* context, const PsObject* op);
void op_cvrs(InterpContext* context, const PsObject* op);
void op_cvs(InterpContext* context, const PsObject* op);
void op_cvx(InterpContext* context, const PsObject* op);
void op_type(InterpContext* context, const PsObject* op);
// The end of an eexec section (op_internal.cpp).
void op_IN_eexec(InterpContext* context, const PsObject* op);
void op_executeonly(InterpContext* context, const PsObject* op);
void op_noaccess(InterpContext* context, const PsObject* op);
void op_rcheck(InterpContext* context, const PsObject* op);
void op_readonly(InterpContext* context, const PsObject* op);
void op_wcheck(InterpContext* context, const PsObject* op);
void op_xcheck(InterpContext* context, const PsObject* op);

namespace {

constexpr int32_t kFlagSystem = static_cast<int32_t>(0x80000000u);

// Room for n more objects on a stack; its overflow error otherwise, raised
// before anything is pushed.
void Room(OSTACK* s, int32_t n) {
  if (s->top - s->limit < n) OSTACK_Expand(s, n);
}
// The execution stack, read directly (the loop steps run once per round).
inline OSTACK* XS(InterpContext* context) {
  if (!context->Exec) PS_THROW(kPse_unregistered);
  return &context->Exec->stack;
}
void ExecRoom(InterpContext* context, int32_t n) { Room(XS(context), n); }
void OperandRoom(InterpContext* context, int32_t n) { Room(&context->OperandStack, n); }

// The i-th object from the top of the execution stack, or null.
inline PsObject* X(InterpContext* context, int32_t i) {
  OSTACK* xs = XS(context);
  return i >= 0 && i < xs->end - xs->top ? xs->top + i : nullptr;
}

// Pushes on the execution stack as Exec.Push does (room made by the
// caller): a running procedure's copy goes on as a plain procedure.
inline void XPush(InterpContext* context, const PsObject& o) {
  PsObject c = o;
  c.attributes &= static_cast<uint8_t>(~kPsRunning);
  OSTACK_Push(XS(context), c);
}
inline void XPushOp(InterpContext* context, int32_t n) {
  PsValue v{};
  v.i = n;
  OSTACK_Push(XS(context), ps_make(kPsOperator, kPsExec, v));
}
inline void XPop(InterpContext* context, int32_t n) {
  OSTACK* xs = XS(context);
  const int64_t depth = xs->end - xs->top;
  if (n > 0) OSTACK_Drop(xs, static_cast<int32_t>(n < depth ? n : depth));
}
// A loop's body starts at once (its running copy and position go on the
// execution stack, as the engine would put them there); room for two made
// by the caller.
inline void XStart(InterpContext* context, const PsObject& body) {
  psexec_startproc_(context, &body);
}

PsObject Tag(int32_t kind) {
  PsObject t;
  psframe_tag(&t, kind);
  return t;
}

// A frame out of context (a continuation operator run by name, or a frame
// taken apart): nothing is read or changed.
[[noreturn]] void NotMyFrame() { PS_THROW(kPse_unregistered); }

bool IsOperator(const PsObject* o, int32_t n) {
  return o && o->type == kPsOperator && o->value.i == n;
}

// ----- steps ------------------------------------------------------------------------------------
//
// Each step runs with its own operator just popped (by the engine, or never
// pushed when the looping operator starts the first iteration directly).

// The next round of a loop whose frame has its top entry (the procedure) at
// f: the step's own operator goes back on the execution stack above the
// frame, the body starts above it (psexec_startproc_), and `operands` slots
// are taken on the operand stack for the step to fill (the answer is the
// operand stack's new top). Nothing can fail once this has begun.
//
// The quick version (kGrow false) runs only with room for all of it already
// (every round but the rare one that grows a stack), and otherwise answers
// null having changed nothing; the step then runs again as its growing
// version, which pushes the operator before anything can fail, as the frame
// rule above asks, and then makes room.
template <bool kGrow>
[[gnu::always_inline]] inline PsObject* Schedule(InterpContext* context, OSTACK* xs, PsObject* f,
                                                 int32_t n, int32_t operands) {
  OSTACK* s = &context->OperandStack;
  if constexpr (kGrow) {
    XPushOp(context, n);
    Room(xs, 2);
    if (operands > 0) Room(s, operands);
    XStart(context, f[0]);
  } else {
    if (f - 3 < xs->limit || s->top - operands < s->limit) return nullptr;
    // The operator's entry is filled in once the body has started above
    // it: with room known nothing comes between.
    xs->top = f - 1;
    XStart(context, f[0]);
    PsValue v{};
    v.i = n;
    f[-1] = ps_make(kPsOperator, kPsExec, v);
  }
  s->top -= operands;
  return s->top;
}


// Each step below reads its frame in place (f[0] is the frame's top entry,
// the procedure): the frame stays at these addresses while the operator and
// the body go on above it. Each is a template of the quick and the growing
// version of Schedule; the quick one runs first.

// loop: tag proc.
template <bool kGrow = false>
void LoopStep(InterpContext* context) {
  OSTACK* xs = XS(context);
  PsObject* f = xs->top;
  if (xs->end - f < 2 || f[0].type != kPsArray || !psframe_istag(&f[1], kOpINLoop)) NotMyFrame();
  if (!Schedule<kGrow>(context, xs, f, kOpINLoop, 0)) {
    if constexpr (!kGrow) return LoopStep<true>(context);
  }
}

// repeat: tag count proc.
template <bool kGrow = false>
void RepeatStep(InterpContext* context) {
  OSTACK* xs = XS(context);
  PsObject* f = xs->top;
  if (xs->end - f < 3 || f[0].type != kPsArray || f[1].type != kPsInteger ||
      !psframe_istag(&f[2], kOpINRepeat))
    NotMyFrame();
  const int32_t n = f[1].value.i;
  if (n < 1) {
    xs->top = f + 3;
    return;
  }
  if constexpr (!kGrow) {
    if (!Schedule<kGrow>(context, xs, f, kOpINRepeat, 0)) return RepeatStep<true>(context);
  } else {
    Schedule<kGrow>(context, xs, f, kOpINRepeat, 0);
  }
  f[1] = ps_intobj(n - 1);
}

// State bit of a for frame whose integer control value has run past the
// 32-bit range: the loop has no further iteration.
constexpr uint32_t kForExhausted = 1;

// for: tag control increment limit proc (f[1] limit, f[2] increment, f[3]
// control, f[4] tag).
template <bool kGrow = false>
void ForStep(InterpContext* context) {
  OSTACK* xs = XS(context);
  PsObject* f = xs->top;
  if (xs->end - f < 5 || f[0].type != kPsArray || !psframe_istag(&f[4], kOpINFor)) NotMyFrame();
  const uint8_t kind = f[3].type;
  if (f[2].type != kind || f[1].type != kind) NotMyFrame();
  if (kind == kPsInteger) {
    const int32_t v = f[3].value.i;
    const int32_t inc = f[2].value.i;
    // All ones for a negative increment: turning every bit turns the order
    // round, so one comparison tells whether the value has passed the limit.
    const int32_t turn = inc >> 31;
    if ((psframe_state(&f[4]) & kForExhausted) != 0 || (v ^ turn) > (f[1].value.i ^ turn)) {
      xs->top = f + 5;
      return;
    }
    PsObject* sp = Schedule<kGrow>(context, xs, f, kOpINFor, 1);
    if constexpr (!kGrow) {
      if (!sp) return ForStep<true>(context);
    }
    ps_copyobj(sp, f + 3);
    int32_t next;
    if (__builtin_add_overflow(v, inc, &next)) {
      // Every value past the range lies beyond the limit.
      psframe_tag(&f[4], kOpINFor, psframe_state(&f[4]) | kForExhausted);
    } else {
      f[3] = ps_intobj(next);
    }
  } else if (kind == kPsReal) {
    const float v = f[3].value.r;
    const float inc = f[2].value.r;
    const float lim = f[1].value.r;
    if ((inc >= 0 && v > lim) || (inc < 0 && lim > v)) {
      xs->top = f + 5;
      return;
    }
    PsObject* sp = Schedule<kGrow>(context, xs, f, kOpINFor, 1);
    if constexpr (!kGrow) {
      if (!sp) return ForStep<true>(context);
    }
    *sp = f[3];
    const float next = v + inc;
    PsObject r;
    ps_real(&r, next);
    f[3] = r;
  } else {
    NotMyFrame();
  }
}

// The next entry of a dictionary walk from its place (the bucket, and 0 at
// the start of the bucket, else 1 + the number of nodes that followed the
// entry handed out last; see ForallStep), with the place moved past it;
// null when the walk is done. The place after the last node of a chain is
// kept as the start of the next bucket, which the walk takes the same way.
inline const PsDictEntry* NextDictEntry(const HTABLE* t, uint32_t* bucketAt, uint32_t* placeAt) {
  uint32_t bucket = *bucketAt;
  uint32_t place = *placeAt;
  HtNode* const* heads = t->buckets;
  for (const uint32_t buckets = t->bucketCount; bucket < buckets; ++bucket, place = 0) {
    HtNode* head = heads[bucket];
    if (!head) continue;
    HtNode* node = head;
    uint32_t after = 0;  // the nodes that follow the one handed out now
    if (place == 0) {
      // From the start of the chain: its head.
      for (const HtNode* n = head->next; n; n = n->next) ++after;
    } else if (place == 1) {
      continue;  // no node followed the last one: the chain is done
    } else {
      // The node with place - 2 nodes after it, or the head of a chain that
      // has no such node: one walk, with a lead that runs place - 2 nodes
      // ahead.
      const uint32_t want = place - 2;
      HtNode* lead = head;
      for (; after < want && lead->next; ++after) lead = lead->next;
      if (after == want)
        for (; lead->next; lead = lead->next) node = node->next;
    }
    *bucketAt = after == 0 ? bucket + 1 : bucket;
    *placeAt = after == 0 ? 0 : after + 1;
    return static_cast<const PsDictEntry*>(node->entry);
  }
  return nullptr;
}

// forall: tag index container proc (f[1] container, f[2] index, f[3] tag).
template <bool kGrow = false>
void ForallStep(InterpContext* context) {
  OSTACK* xs = XS(context);
  PsObject* f = xs->top;
  if (xs->end - f < 4 || f[0].type != kPsArray || f[2].type != kPsInteger ||
      !psframe_istag(&f[3], kOpINForall))
    NotMyFrame();
  const int32_t count = f[2].value.i;
  switch (f[1].type) {
    case kPsDict: {
      // The place of the next entry: the bucket in the tag's state word;
      // in the index object's offset and level fields (as one 32-bit
      // number) 0 at the start of the bucket, else 1 + the number of nodes
      // that followed the entry handed out last. Both are found again at
      // every step. Counted from the end of the chain, the place stays
      // right when the procedure removes entries already visited (they lie
      // before it) or adds entries (they go to the front of the chain; the
      // dictionary does not grow while its enumeration runs); after other
      // changes it may be off, but the count falls at every step, so the
      // enumeration always ends.
      uint32_t bucket = psframe_state(&f[3]);
      uint32_t place = (uint32_t{f[2].level} << 16) | f[2].offset;
      const PsDictEntry* entry = NextDictEntry(f[1].value.dict->table, &bucket, &place);
      if (!entry) {
        xs->top = f + 4;
        return;
      }
      PsObject* sp = Schedule<kGrow>(context, xs, f, kOpINForall, 2);
      if constexpr (!kGrow) {
        if (!sp) return ForallStep<true>(context);
      }
      sp[1] = entry->key;
      sp[0] = entry->value;
      // The index and the tag as psforall_start_ made them, with their
      // numbers written by field.
      f[2].value.i = count + 1;
      f[2].offset = static_cast<uint16_t>(place & 0xFFFF);
      f[2].level = static_cast<uint16_t>(place >> 16);
      f[3].value.bits = (uint64_t{bucket} << 32) | static_cast<uint32_t>(kOpINForall);
      break;
    }
    case kPsArray:
    case kPsString: {
      const PsObject& c = f[1];
      if (count < 0 || count >= c.length) {
        xs->top = f + 4;
        return;
      }
      PsObject* sp = Schedule<kGrow>(context, xs, f, kOpINForall, 1);
      if constexpr (!kGrow) {
        if (!sp) return ForallStep<true>(context);
      }
      *sp = c.type == kPsArray ? c.value.array[count] : ps_intobj(PSSTR_Ptr(&c)[count]);
      f[2].value.i = count + 1;
      break;
    }
    default:
      XPushOp(context, kOpINForall);
      NotMyFrame();
  }
}

// stopped: tag flag.
void StoppedStep(InterpContext* context) {
  const PsObject* flag = X(context, 0);
  if (!flag || flag->type != kPsInteger || !psframe_istag(X(context, 1), kOpINStopped))
    NotMyFrame();
  const bool stopped = (flag->value.i & 0x7FFFFFFF) != 0;
  XPushOp(context, kOpINStopped);
  OperandRoom(context, 1);
  XPop(context, 3);
  pspushbool(context, stopped);
  if (context->SentinelCrossed) psexec_pushcrossed_(context);
  context->SentinelCrossed = 0;
}

void StartStopped(InterpContext* context, int32_t flag) {
  PsObject* o;
  psopget_(context, &o, 0);
  ExecRoom(context, 4);
  const PsObject object = *o;
  XPush(context, Tag(kOpINStopped));
  XPush(context, ps_intobj(flag));
  XPushOp(context, kOpINStopped);
  XPush(context, object);
  psopdec_(context, 1);
}

// The number of entries a loop frame takes from its continuation operator
// down (the operator included), for the frames `exit` ends; 0 for others.
// A frame tag below the frame is counted too: required for the frames
// built here, taken along when present for the frames of other families.
int32_t FrameSize(InterpContext* context, int32_t i, int32_t n) {
  int32_t size;
  bool tagged;
  switch (n) {
    case kOpINLoop:
      size = 2, tagged = true;
      break;
    case kOpINRepeat:
      size = 3, tagged = true;
      break;
    case kOpINFor:
      size = 5, tagged = true;
      break;
    case kOpINForall:
      size = 4, tagged = false;
      break;
    case kOpINFilenameforall:
      size = 3, tagged = false;
      break;
    case kOpINPathforall:
      size = 7, tagged = false;
      break;
    default:
      return 0;
  }
  if (psframe_istag(X(context, i + size), n))
    ++size;
  else if (tagged)
    NotMyFrame();
  if (i + size > ExecDepth(psexec_engine_(context))) NotMyFrame();
  return size;
}

bool IsStoppedFrame(InterpContext* context, int32_t i) {
  const PsObject* flag = X(context, i + 1);
  return IsOperator(X(context, i), kOpINStopped) && flag && flag->type == kPsInteger &&
         psframe_istag(X(context, i + 2), kOpINStopped);
}

// Pops the n topmost entries of the execution stack. Every eexec section
// among them ends as its end-of-file would end it: the dictionary stack
// gets back what the section pushed (innermost section first).
void Unwind(InterpContext* context, int32_t n) {
  int32_t sections = 0;
  for (int32_t i = 0; i < n; ++i)
    if (IsOperator(X(context, i), kOpINEexec)) ++sections;
  XPop(context, n);
  for (; sections > 0; --sections) op_IN_eexec(context, nullptr);
}

// No enclosing frame: `quit` is scheduled and the fatal message written.
void Unframed(InterpContext* context, int fatal) {
  ExecRoom(context, 1);
  XPushOp(context, kOpQuit);
  pserror_(context, Psfe_Code(fatal));
}

}  // namespace

// ----- frame tags ------------------------------------------------------------------------------

void psframe_tag(PsObject* out, int32_t kind, uint32_t state) {
  PsValue v{};
  v.bits = (uint64_t{state} << 32) | static_cast<uint32_t>(kind);
  *out = ps_make(kPsFrameTag, 0, v);
}


// ----- unwinding ---------------------------------------------------------------------------------

void psexit_(InterpContext* context) {
  const int32_t depth = ExecDepth(psexec_engine_(context));
  for (int32_t i = 0; i < depth; ++i) {
    const PsObject* o = X(context, i);
    if (o->type == kPsOperator) {
      if (o->value.i == kOpINStopped) PS_THROW(kPse_invalidexit);
      if (const int32_t size = FrameSize(context, i, o->value.i)) {
        Unwind(context, i + size);
        return;
      }
    } else if (psexec_islive(o)) {
      // A native caller runs below: its run ends only with its sentinel.
      PS_THROW(kPse_invalidexit);
    }
  }
  Unframed(context, kPsfe_Exit);
}

rt_Code psstop_code() { return Psfe_Code(kPsfe_Stop); }

void psstop_(InterpContext* context) {
  const int32_t depth = ExecDepth(psexec_engine_(context));
  for (int32_t i = 0; i < depth; ++i) {
    const PsObject* o = X(context, i);
    if (IsStoppedFrame(context, i)) {
      PsObject* flag = X(context, i + 1);
      *flag = ps_intobj(flag->value.i | 1);
      Unwind(context, i);
      return;
    }
    if (psexec_islive(o)) {
      // The stop leaves the native caller's run with its sentinel, and goes
      // on where that caller's error arrives. (The sentinel of a run that an
      // error abandoned is passed over like any entry.)
      Unwind(context, i + 1);
      PS_THROW_CODE(psstop_code());
    }
  }
  Unframed(context, kPsfe_Stop);
}

int psstop_resume_(InterpContext* context, rt_Code code) {
  if (!code || code != psstop_code()) return 0;
  psstop_(context);
  return 1;
}

bool psstopped_above_(InterpContext* context, int32_t depth) {
  Exec* e = context->Exec;
  if (!e) return false;
  const int32_t above = ExecDepth(e) - depth - 1;  // entries above the entry at `depth`
  for (int32_t i = 0; i + 2 < above; ++i)
    if (IsStoppedFrame(context, i)) return true;
  return false;
}

int32_t psstopped_usercount_(InterpContext* context) {
  Exec* e = context->Exec;
  if (!e) return 0;
  int32_t n = 0;
  for (int32_t i = 0, depth = ExecDepth(e); i < depth; ++i)
    if (IsStoppedFrame(context, i) && (X(context, i + 1)->value.i & kFlagSystem) == 0) ++n;
  return n;
}

// ----- frames for other families ---------------------------------------------------------------

void psforall_start_(InterpContext* context) {
  PsObject *c, *p;
  psopget2_(context, kMaskArray | kMaskDict | kMaskString, kMaskProc, &c, &p, 1);
  const uint8_t access = c->type == kPsDict ? c->value.dict->access : (c->attributes & kPsAccessMask);
  if (access == kPsExecuteOnly || access == kPsNoAccess) PS_THROW(kPse_invalidaccess);
  ExecRoom(context, 6);  // the frame, its operator and the first body
  const PsObject container = *c, proc = *p;
  XPush(context, Tag(kOpINForall));
  XPush(context, ps_intobj(0));
  XPush(context, container);
  XPush(context, proc);
  psopdec_(context, 2);
  op_IN_forall(context, nullptr);  // the first round
}

void op_IN_forall(InterpContext* context, const PsObject*) { ForallStep(context); }

void psrun_pushend_(InterpContext* context, const PsObject* name, int notifyDevice) {
  if (name->type != kPsString) PS_THROW(kPse_typecheck);
  ExecRoom(context, 3);
  PsObject tag;
  psframe_tag(&tag, kOpENDRun, notifyDevice ? 1 : 0);
  XPush(context, *name);
  XPush(context, tag);
  XPushOp(context, kOpENDRun);
}

void op_END_run(InterpContext* context, const PsObject*) {
  const PsObject* tag = X(context, 0);
  const PsObject* name = X(context, 1);
  if (!psframe_istag(tag, kOpENDRun) || !name || name->type != kPsString) NotMyFrame();
  const bool notify = (psframe_state(tag) & 1) != 0;
  const PsObject n = *name;
  XPop(context, 2);
  if (notify && context->host.DeviceProc) {
    // The name zero-terminated (two zeros, for a 16-bit name).
    std::string text(reinterpret_cast<const char*>(PSSTR_Ptr(&n)), n.length);
    text.push_back('\0');
    text.push_back('\0');
    constexpr int32_t kDvRunEnd = 32;
    ps_devcall_(context, kDvRunEnd, text.data());
  }
  PSSTR_Discard(&n, context);
}

// ----- operators --------------------------------------------------------------------------------

void op_exec(InterpContext* context, const PsObject*) {
  PsObject* o;
  psopget_(context, &o, 0);
  if (o->type == kPsFile && check_execfile(context, o)) {
    psopdec_(context, 1);
    return;
  }
  ExecRoom(context, 1);
  XPush(context, *o);
  psopdec_(context, 1);
}

void op_if(InterpContext* context, const PsObject*) {
  PsObject *b, *p;
  psopget2_(context, kMaskBoolean, kMaskProc, &b, &p, 1);
  ExecRoom(context, 1);
  const bool yes = b->value.u != 0;
  const PsObject proc = *p;
  if (yes) XPush(context, proc);
  psopdec_(context, 2);
}

void op_ifelse(InterpContext* context, const PsObject*) {
  PsObject *b, *p1, *p2;
  psopget3_(context, kMaskBoolean, kMaskProc, kMaskProc, &b, &p1, &p2, 2);
  ExecRoom(context, 1);
  const PsObject proc = b->value.u ? *p1 : *p2;
  XPush(context, proc);
  psopdec_(context, 3);
}

void op_IN_loop(InterpContext* context, const PsObject*) { LoopStep(context); }

void op_loop(InterpContext* context, const PsObject*) {
  PsObject* p;
  psopget1_(context, kMaskProc, &p, 0);
  ExecRoom(context, 4);
  const PsObject proc = *p;
  XPush(context, Tag(kOpINLoop));
  XPush(context, proc);
  psopdec_(context, 1);
  op_IN_loop(context, nullptr);  // the first round
}

void op_IN_repeat(InterpContext* context, const PsObject*) { RepeatStep(context); }

void op_repeat(InterpContext* context, const PsObject*) {
  PsObject *n, *p;
  psopget2_(context, kMaskInteger, kMaskProc, &n, &p, 1);
  if (n->value.i < 0) PS_THROW(kPse_rangecheck);
  ExecRoom(context, 5);
  const PsObject count = *n, proc = *p;
  XPush(context, Tag(kOpINRepeat));
  XPush(context, count);
  XPush(context, proc);
  psopdec_(context, 2);
  op_IN_repeat(context, nullptr);  // the first round
}

void op_IN_for(InterpContext* context, const PsObject*) { ForStep(context); }

// The control value is real when any of initial, increment and limit is
// (0 1.0 2 { } for gives 0.0 1.0 2.0); with three integers it is an
// integer.
void op_for(InterpContext* context, const PsObject*) {
  PsObject *p, *a, *b, *l;
  psopget1_(context, kMaskProc, &p, 0);
  psopget3_(context, kMaskNumber, kMaskNumber, kMaskNumber, &a, &b, &l, 3);
  PsObject v[3] = {*a, *b, *l};
  if (v[0].type == kPsReal || v[1].type == kPsReal || v[2].type == kPsReal)
    for (PsObject& x : v) ps_make_real(&x);
  ExecRoom(context, 7);
  const PsObject proc = *p;
  XPush(context, Tag(kOpINFor));
  for (const PsObject& x : v) XPush(context, x);
  XPush(context, proc);
  psopdec_(context, 4);
  op_IN_for(context, nullptr);  // the first round
}

void op_stopped(InterpContext* context, const PsObject*) { StartStopped(context, 0); }
void op_sysstopped(InterpContext* context, const PsObject*) { StartStopped(context, kFlagSystem); }
void op_IN_stopped(InterpContext* context, const PsObject*) { StoppedStep(context); }

void op_exit(InterpContext* context, const PsObject*) { psexit_(context); }
void op_stop(InterpContext* context, const PsObject*) { psstop_(context); }
void op_quit(InterpContext*, const PsObject*) { PS_THROW(kPse_interrupt); }

void op_countexecstack(InterpContext* context, const PsObject*) {
  pspushint(context, ExecDepth(psexec_engine_(context)));
}

namespace {

// What execstack hands out for an entry: the engine's internal objects
// (frame tags and other internal types, sentinels and placeholders,
// native-procedure objects) as null, a running procedure as the plain
// procedure it runs.
PsObject Visible(const PsObject& o) {
  switch (o.type) {
    case kPsVoid:
    case 9:
    case 11:
    case kPsFrameTag:
      return PsObject{};
    case kPsInteger:
      if (ps_isnative(&o)) return PsObject{};
      return o;
    case kPsArray:
    case kPsSeqArray: {
      PsObject p = o;
      p.attributes &= static_cast<uint8_t>(~kPsRunning);
      return p;
    }
    default:
      return o;
  }
}

}  // namespace

void op_execstack(InterpContext* context, const PsObject*) {
  PsObject* a;
  psopget1_(context, kMaskArray, &a, 0);
  const int32_t depth = ExecDepth(psexec_engine_(context));
  if (depth > a->length) PS_THROW(kPse_rangecheck);
  if ((a->attributes & kPsAccessMask) != 0) PS_THROW(kPse_invalidaccess);
  // Every entry is checked before the first is stored.
  std::vector<PsObject> entries;
  entries.reserve(static_cast<size_t>(depth));
  for (int32_t k = 0; k < depth; ++k) entries.push_back(Visible(*X(context, depth - 1 - k)));
  if (psisglob_(context, a) && context->LimitAccess >= 0)
    for (const PsObject& e : entries)
      if (ps_is_composite(e.type) && !psisglob_(context, &e)) PS_THROW(kPse_invalidaccess);
  const PsObject array = *a;
  for (int32_t k = 0; k < depth; ++k) psaput_(context, &array, k, &entries[static_cast<size_t>(k)]);
  PsObject view;
  psagetin_(&array, 0, depth, &view);
  *a = view;
}

// ----- registration -----------------------------------------------------------------------------

extern "C" void OpCtlTypRegister(InterpContext* context) {
  psexec_setstopresume_(context, psstop_resume_);
  psregister_(context, kOpCvi, "cvi", op_cvi);
  psregister_(context, kOpCvlit, "cvlit", op_cvlit);
  psregister_(context, kOpCvn, "cvn", op_cvn);
  psregister_(context, kOpCvr, "cvr", op_cvr);
  psregister_(context, kOpCvrs, "cvrs", op_cvrs);
  psregister_(context, kOpCvs, "cvs", op_cvs);
  psregister_(context, kOpCvx, "cvx", op_cvx);
  psregister_(context, kOpExecOp, "exec", op_exec);
  psregister_(context, kOpExit, "exit", op_exit);
  psregister_(context, kOpFor, "for", op_for);
  psregister_(context, kOpINFor, "IN_for", op_IN_for);
  psregister_(context, kOpIf, "if", op_if);
  psregister_(context, kOpIfelse, "ifelse", op_ifelse);
  psregister_(context, kOpLoop, "loop", op_loop);
  psregister_(context, kOpINLoop, "IN_loop", op_IN_loop);
  psregister_(context, kOpRepeat, "repeat", op_repeat);
  psregister_(context, kOpINRepeat, "IN_repeat", op_IN_repeat);
  psregister_(context, kOpStop, "stop", op_stop);
  psregister_(context, kOpStopped, "stopped", op_stopped);
  psregister_(context, kOpSysstopped, "sysstopped", op_sysstopped);
  psregister_(context, kOpINStopped, "IN_stopped", op_IN_stopped);
  psregister_(context, kOpType, "type", op_type);
  psregister_(context, kOpCountexecstack, "countexecstack", op_countexecstack);
  psregister_(context, kOpExecstack, "execstack", op_execstack);
  psregister_(context, kOpExecuteonly, "executeonly", op_executeonly);
  psregister_(context, kOpNoaccess, "noaccess", op_noaccess);
  psregister_(context, kOpQuit, "quit", op_quit);
  psregister_(context, kOpRcheck, "rcheck", op_rcheck);
  psregister_(context, kOpReadonly, "readonly", op_readonly);
  psregister_(context, kOpWcheck, "wcheck", op_wcheck);
  psregister_(context, kOpXcheck, "xcheck", op_xcheck);
}
