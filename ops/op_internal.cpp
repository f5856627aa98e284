// General and internal operators: bind, null, the clocks, serialnumber,
// wild, limitaccess, eexec, errortrap, debug, signalerror, setimagefill,
// callCeeProc, copytoglobal, noop, quarkxupl, DriverEscape and insidemacro,
// and the registration of the miscellaneous family.
//
// The internal operators (numbers from 500) are the tools of the built-in
// procedure sets; a document can reach them by name too, so each checks
// its operands as strictly as a public operator:
// - callCeeProc calls only procedures that native code registered
//   (OpFunc_) or the procedure of an operator slot;
// - DriverEscape sends only the escape numbers whose record is the object
//   copy it builds (30, and 45 and above);
// - limitaccess only moves the counter: a local composite stored into a
//   global container while the check is off is logged with the save level
//   that is current, so the restore that frees it also takes it out of the
//   container again (psaput_, psdadd_).
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "streams/ffs.h"
#include "interp/exec.h"
#include "interp/psdevice.h"
#include "interp/ostack.h"
#include "input/psstreams.h"
#include "interp/vmstate.h"
#include "ops/op_control.h"
#include "ops/op_filter.h"
#include "interp/htable.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#include "input/psfile.h"
#include "ops/psidiom.h"
#include "interp/psnative.h"
#include "ops/pspdf.h"
#include "interp/psstr.h"
#include "interp/psutil.h"
#include "interp/psvm.h"

namespace {

void Room(OSTACK* s, int32_t n) {
  if (s->top - s->limit < n) OSTACK_Expand(s, n);
}

uint8_t AccessOf(const PsObject* o) {
  return o->type == kPsDict ? o->value.dict->access : (o->attributes & kPsAccessMask);
}

}  // namespace

// ----- bind -----------------------------------------------------------------------------------

namespace {

// The operator an element stands for: an operator object, or an executable
// name whose value through the dictionary stack is one (-1 otherwise).
int32_t OperatorOf(InterpContext* context, const PsObject& e, PsObject* op) {
  if (e.type == kPsOperator) {
    if (op) *op = e;
    return e.value.i;
  }
  if (e.type != kPsName || !(e.attributes & kPsExec)) return -1;
  PsObject value;
  if (psdssrch_(context, &e, &value) != 0 || value.type != kPsOperator) return -1;
  if (op) *op = value;
  return value.value.i;
}

// Stores into an element of a procedure being bound; a packed array is
// written through a copy of its object without its packed and read-only
// bits.
void BindStore(InterpContext* context, const PsObject& array, int32_t i, const PsObject& value) {
  PsObject target = array;
  if (target.attributes & kPsPacked)
    target.attributes &= static_cast<uint8_t>(~(kPsPacked | kPsReadOnly));
  psaput_(context, &target, i, &value);
}

// Arrays whose elements bind may replace: packed arrays whatever their
// access, other arrays only when they are writable (a read-only array is
// left alone, with what it holds).
bool Bindable(const PsObject& a) {
  return (a.attributes & kPsPacked) || (a.attributes & kPsAccessMask) == kPsUnlimited;
}

}  // namespace

void op_bind(InterpContext* context, const PsObject*) {
  PsObject* p;
  psopget1_(context, kMaskArray, &p, 0);
  struct Frame {
    PsObject array;
    int32_t next;
    int32_t depth;
  };
  std::vector<Frame> stack;
  // The shallowest depth at which each array was walked: a shared or
  // cyclic procedure is walked again only when it is met nearer the top.
  std::map<std::pair<const PsObject*, uint16_t>, int32_t> walked;
  if (Bindable(*p)) {
    stack.push_back({*p, 0, 1});
    walked[{p->value.array, p->length}] = 1;
  }
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.array.length) {
      stack.pop_back();
      continue;
    }
    const PsObject array = f.array;
    const int32_t i = f.next++;
    const int32_t depth = f.depth;
    const PsObject e = array.value.array[i];
    PsObject op;
    const int32_t n = OperatorOf(context, e, &op);
    if (n >= 0) {
      if (n == kOpCharpath && i + 1 < array.length &&
          OperatorOf(context, array.value.array[i + 1], nullptr) == kOpStroke) {
        PsObject fused, noop;
        ps_oper(&fused, kOpCharpathstroke);
        ps_oper(&noop, kOpNoopOp);
        BindStore(context, array, i, fused);
        BindStore(context, array, i + 1, noop);
        ++stack.back().next;
        continue;
      }
      if (e.type == kPsName) BindStore(context, array, i, op);
      continue;
    }
    if (e.type == kPsArray && e.length > 0 && depth < kPsMaxBindDepth && Bindable(e)) {
      auto [it, fresh] = walked.try_emplace({e.value.array, e.length}, depth + 1);
      if (!fresh) {
        if (it->second <= depth + 1) continue;
        it->second = depth + 1;
      }
      stack.push_back({e, 0, depth + 1});
    }
  }
  PsObject proc = *p;
  if (recognizer(context, &proc)) *p = proc;
}

// ----- small operators ---------------------------------------------------------------------------

void op_null(InterpContext* context, const PsObject*) {
  PsObject o;
  ps_null(&o);
  pspushobj(context, o);
}

void op_realtime(InterpContext* context, const PsObject*) {
  PsTimeProc proc = context->host.RealTimeProc;
  pspushint(context, proc ? static_cast<int32_t>(proc(context, 0)) : 0);
}

void op_usertime(InterpContext* context, const PsObject*) {
  PsTimeProc proc = context->host.UserTimeProc;
  pspushint(context, proc ? static_cast<int32_t>(proc(context, 0)) : 0);
}

void op_serialnumber(InterpContext* context, const PsObject*) {
  pspushint(context, static_cast<int32_t>(context->host.SerialNumber));
}

void op_wild(InterpContext* context, const PsObject*) {
  PsObject *key, *templ;
  psopget2_(context, kMaskName | kMaskString, kMaskString, &key, &templ, 1);
  if (AccessOf(templ) >= kPsExecuteOnly || (key->type == kPsString && AccessOf(key) >= kPsExecuteOnly))
    PS_THROW(kPse_invalidaccess);
  const char* k = key->type == kPsName ? key->value.name
                                       : reinterpret_cast<const char*>(key->length ? PSSTR_Ptr(key) : nullptr);
  const char* t = reinterpret_cast<const char*>(templ->length ? PSSTR_Ptr(templ) : nullptr);
  const bool match = ps_wild(k ? k : "", key->length, t ? t : "", templ->length) != 0;
  PsObject r;
  ps_bool(&r, match);
  *templ = r;
}

void op_limitaccess(InterpContext* context, const PsObject*) {
  PsObject* b;
  psopget1_(context, kMaskBoolean, &b, 0);
  int32_t& counter = context->LimitAccess;
  if (b->value.u) {
    if (counter < INT32_MAX) ++counter;
  } else {
    if (counter > INT32_MIN) --counter;
  }
  psopdec_(context, 1);
}

void op_errortrap(InterpContext* context, const PsObject*) {
  PsObject* b;
  psopget1_(context, kMaskBoolean, &b, 0);
  context->ErrorTrap = b->value.u ? 1 : 0;
  psopdec_(context, 1);
}

// The debugger hook; there is no debugger here, and its answer is not used.
void op_debug(InterpContext*, const PsObject*) { psdebug(); }
void op_noop(InterpContext*, const PsObject*) {}
void op_setimagefill(InterpContext* context, const PsObject*) { context->SetImageFill = 1; }

// ----- eexec ------------------------------------------------------------------------------------

void op_eexec(InterpContext* context, const PsObject*) {
  PsObject* o;
  psopget1_(context, kMaskFile | kMaskString, &o, 0);
  PsObject* sd = pssystemdict_(context);
  if (!sd) PS_THROW(kPse_unregistered);
  OSTACK* xs = &psexec_engine_(context)->stack;
  Room(xs, 2);
  Room(&context->DictStack, 1);
  // The operand comes off the stack first: building the decoder reads its
  // source, which may run a procedure that changes the stack (on an error
  // the operand goes back on top for the handler).
  PsHeldOperands operands(context, 1);
  const PsObject operand = operands[0];
  o = const_cast<PsObject*>(&operand);
  FFsEExec* decoder = nullptr;
  FFs* below = nullptr;  // the document's file under the decoder, if any
  if (o->type == kPsFile) {
    // The file layer's checks first: a closed or stale stream raises
    // ioerror before any field of it is read.
    FFs* source = psf_stream_(context, o, FFS_READ);
    below = source;
    decoder = psfile_guard_([&] { return FFsEExecNewDecoder(source); });
  } else {
    if (AccessOf(o) >= kPsExecuteOnly) PS_THROW(kPse_invalidaccess);
    if (o->length > 0) {
      // The decoder reads a copy, so a change or a restore of the string
      // cannot take the bytes away under it.
      auto* copy = static_cast<uint8_t*>(rt_alloc(o->length));
      std::memcpy(copy, PSSTR_Ptr(o), o->length);
      FFs* source = gco::Up<FFs>(FFsBufNewOwned(copy, o->length));
      decoder = FFsEExecNewDecoder(source);
      GCO_Discard(source);  // the decoder holds its own use
    }
  }
  if (!decoder) PS_THROW(kPse_invalidaccess);
  // Counted against the VM cap like any filter a document makes; past it
  // the decoder goes again.
  GcoRef<FFs> held(gco::Up<FFs>(decoder));
  psfile_countfilter_(context, held.get(), below, 0, 0);
  FFs* stream = held.release();
  psobjtrack_(context, gco::AsGeneric(stream));
  PsObject file;
  ps_file(&file, stream);
  file = ps_make(kPsFile, kPsExec, file.value);
  PsObject end;
  ps_oper(&end, kOpINEexec);
  ExecPush(context->Exec, &end);
  ExecPush(context->Exec, &file);
  OSTACK_Push(&context->DictStack, *sd);
}

void op_IN_eexec(InterpContext* context, const PsObject*) {
  OSTACK* ds = &context->DictStack;
  PsObject* sd = pssystemdict_(context);
  if (!sd || OSTACK_Size(ds) < 2) return;
  const PsObject* top = OSTACK_At(ds, 0);
  if (top->type == kPsDict && top->value.dict == sd->value.dict) OSTACK_Drop(ds, 1);
}

// ----- signalerror ------------------------------------------------------------------------------

namespace {

// Whether a word is the code of an error of the PostScript, fatal or
// standard error tables (a document's number never is).
bool KnownCode(rt_Code code) {
  if (!code) return false;
  if (ps_is_interp_error(code)) return true;
  for (int k = 0; k < kErr_Count; ++k)
    if (code == Error_Code(k)) return true;
  return false;
}

}  // namespace

void op_signalerror(InterpContext* context, const PsObject*) {
  PsObject* o;
  psopget_(context, &o, 0);
  if (context->ErrorResult != 0) {
    context->ApiResult = context->ErrorResult;
  } else {
    rt_Code code = Pse_Code(kPse_unregistered);
    if (o->type != kPsName) {
      const auto word = reinterpret_cast<rt_Code>(static_cast<uintptr_t>(o->value.bits));
      if (KnownCode(word)) code = word;
    }
    context->ApiResult = clean_error(code);
  }
  psopdec_(context, 1);
}


// ----- callCeeProc -------------------------------------------------------------------------------

void op_callCeeProc(InterpContext* context, const PsObject*) {
  PsObject* o;
  psopget_(context, &o, 0);
  bool genuine = false;
  if (ps_isnative(o) && o->value.p) {
    if (o->length == 1) {
      // The procedure of an operator slot (Exec.FindOpByName).
      PsOperatorProc proc;
      std::memcpy(&proc, &o->value.bits, sizeof proc);
      genuine = o->offset < kExecOpSlots && ExecOpProc(psexec_engine_(context), o->offset) == proc;
    } else if (o->length == 0) {
      genuine = psnative_isregistered_(o->value.native);
    }
  }
  if (!genuine) PS_THROW(kPse_invalidaccess);
  const PsObject native = *o;
  psopdec_(context, 1);
  pscallnative_(context, &native);
}

// ----- copytoglobal -------------------------------------------------------------------------------

namespace {

// The allocation mode of the current save level for a scope.
class GlobalMode {
 public:
  explicit GlobalMode(InterpContext* context) : state_(ps_vmstate(context)) {
    previous_ = VmStateIsGlobal(state_);
    VmStateSetGlobal(state_, 1);
  }
  ~GlobalMode() { VmStateSetGlobal(state_, previous_); }
  GlobalMode(const GlobalMode&) = delete;
  GlobalMode& operator=(const GlobalMode&) = delete;

 private:
  VmState* state_;
  uint32_t previous_;
};

// Copies a structure into global VM. Each array, dictionary and string is
// copied once (a map from source storage to copy), so shared parts stay
// shared and cycles end; the walk keeps its own list of copies still to
// fill, so no native recursion is used.
class GlobalCopier {
 public:
  explicit GlobalCopier(InterpContext* context) : context_(context) {}

  PsObject Run(const PsObject& top) {
    const PsObject result = Copy(top);
    while (!pending_.empty()) {
      const auto [source, copy] = pending_.back();
      pending_.pop_back();
      if (source.type == kPsDict) {
        std::vector<PsDictEntry> entries;
        HTABLE* t = source.value.dict->table;
        for (uint32_t b = 0; b < t->bucketCount; ++b)
          for (HtNode* node = t->buckets[b]; node; node = node->next)
            entries.push_back(*static_cast<const PsDictEntry*>(node->entry));
        for (const PsDictEntry& e : entries) {
          const PsObject key = Copy(e.key);
          const PsObject value = Copy(e.value);
          psdadd_(context_, copy.value.dict, &key, &value, 1);
        }
      } else {
        for (int32_t i = 0; i < source.length; ++i) {
          const PsObject value = Copy(source.value.array[i]);
          psaput_(context_, &copy, i, &value);
        }
      }
    }
    return result;
  }

 private:
  using Key = std::tuple<uint8_t, const void*, uint16_t, uint16_t>;

  PsObject Copy(const PsObject& o) {
    switch (o.type) {
      case kPsDict: {
        const Key k{kPsDict, o.value.dict, 0, 0};
        if (auto it = copies_.find(k); it != copies_.end()) return it->second;
        PsObject d;
        psdcreat_(context_, &d, std::min(psdict_length(o.value.dict), kPsDictMaxLength));
        copies_.emplace(k, d);
        pending_.push_back({o, d});
        return d;
      }
      case kPsArray:
      case kPsSeqArray: {
        const Key k{kPsArray, o.value.array, o.length, 0};
        if (auto it = copies_.find(k); it != copies_.end()) return it->second;
        PsObject a;
        psacreat_(context_, &a, o.attributes & kPsExec, o.length);
        copies_.emplace(k, a);
        PsObject source = o;
        source.type = kPsArray;
        pending_.push_back({source, a});
        return a;
      }
      case kPsString: {
        const Key k{kPsString, o.value.str, o.offset, o.length};
        if (auto it = copies_.find(k); it != copies_.end()) return it->second;
        PsObject s;
        PSSTR_NewAlloc(context_, o.length ? PSSTR_Ptr(&o) : nullptr, o.length, &s);
        s.attributes = o.attributes & kPsExec;
        copies_.emplace(k, s);
        return s;
      }
      default:
        return o;
    }
  }

  InterpContext* context_;
  std::map<Key, PsObject> copies_;
  std::vector<std::pair<PsObject, PsObject>> pending_;
};

}  // namespace

void op_copytoglobal(InterpContext* context, const PsObject*) {
  PsObject* o;
  psopget_(context, &o, 0);
  PsObject copy;
  {
    GlobalMode global(context);
    GlobalCopier copier(context);
    copy = copier.Run(*o);
  }
  *o = copy;
}

// ----- quarkxupl ---------------------------------------------------------------------------------

void op_quarkxupl(InterpContext* context, const PsObject*) {
  PsObject* s;
  psopget1_(context, kMaskString, &s, 0);
  if (AccessOf(s) != kPsUnlimited) PS_THROW(kPse_invalidaccess);
  const int32_t n = s->length;
  uint8_t* bytes = n ? PSSTR_Ptr(s) : nullptr;
  // The output never overtakes the input: each input byte yields at most
  // one output byte.
  int32_t in = 0, out = 0;
  while (in < n) {
    const uint8_t c = bytes[in++];
    if (c < 64) {
      bytes[out++] = static_cast<uint8_t>(c - 32);
      continue;
    }
    int32_t run = c - 63;
    if (run > n - in) run = n - in;
    std::memmove(bytes + out, bytes + in, static_cast<size_t>(run));
    in += run;
    out += run;
  }
  if (n > 0) PSSTR_Changed(s);
  PsObject r = *s;
  r.length = static_cast<uint16_t>(out);
  *s = r;
}

// ----- DriverEscape ------------------------------------------------------------------------------

void op_DriverEscape(InterpContext* context, const PsObject*) {
  PsObject *object, *number;
  psopget1_(context, kMaskInteger, &number, 0);
  psopget_(context, &object, 1);
  const int32_t operation = number->value.i;
  // Only the escapes whose record is the 16-byte object copy: the others
  // have records of their own that the device would read and write.
  constexpr int32_t kDvPdfmark = 30;
  constexpr int32_t kDvFirstFree = 45;
  if (operation != kDvPdfmark && operation < kDvFirstFree) PS_THROW(kPse_rangecheck);
  PsObject record = *object;
  ps_devcall_(context, operation, &record);
  psopdec_(context, 2);
}

// ----- insidemacro -------------------------------------------------------------------------------

void op_insidemacro(InterpContext* context, const PsObject*) {
  Exec* e = psexec_engine_(context);
  const int32_t depth = ExecDepth(e);
  int32_t i = 0;
  // The procedure that runs insidemacro is not counted: the question is
  // whether that procedure was itself called from a procedure.
  const PsObject* top = ExecIndex(e, 0);
  if (top && top->type == kPsArray && (top->attributes & kPsRunning)) i = 2;
  bool inside = false;
  for (; i < depth; ++i) {
    const PsObject* o = ExecIndex(e, i);
    if (o->type == kPsFile) break;
    if (o->type == kPsArray && (o->attributes & kPsRunning)) {
      inside = true;
      break;
    }
  }
  pspushbool(context, inside);
}

// ----- registration ------------------------------------------------------------------------------

extern "C" void OpMiscRegister(InterpContext* context) {
  psregister_(context, kOpBind, "bind", op_bind);
  psregister_(context, kOpNull, "null", op_null);
  psregister_(context, 216, "execform", nullptr);
  psregister_(context, 220, "makepattern", nullptr);
  psregister_(context, 225, "setpattern", nullptr);
  psregister_(context, 295, "echo", nullptr);
  psregister_(context, 307, "handleerror", nullptr);
  psregister_(context, 328, "realtime", op_realtime);
  psregister_(context, 363, "usertime", op_usertime);
  psregister_(context, 365, "version", nullptr);
  psregister_(context, 441, "languagelevel", nullptr);
  psregister_(context, 442, "product", nullptr);
  psregister_(context, 446, "revision", nullptr);
  psregister_(context, 447, "serialnumber", op_serialnumber);
  psregister_(context, kOpWild, "wild", op_wild);
  psregister_(context, kOpLimitaccess, "limitaccess", op_limitaccess);
  psregister_(context, kOpEexec, "eexec", op_eexec);
  psregister_(context, kOpINEexec, "IN_eexec", op_IN_eexec);
  psregister_(context, kOpErrortrap, "errortrap", op_errortrap);
  psregister_(context, 505, "debug", op_debug);
  psregister_(context, kOpSignalerror, "signalerror", op_signalerror);
  psregister_(context, 518, "setimagefill", op_setimagefill);
  psregister_(context, kOpCallCeeProc, "callCeeProc", op_callCeeProc);
  psregister_(context, kOpCopytoglobal, "copytoglobal", op_copytoglobal);
  psregister_(context, kOpNoopOp, "noop", op_noop);
  psregister_(context, kOpQuarkxupl, "quarkxupl", op_quarkxupl);
  psregister_(context, kOpDriverEscape, "DriverEscape", op_DriverEscape);
  psregister_(context, kOpInsidemacro, "insidemacro", op_insidemacro);
}
