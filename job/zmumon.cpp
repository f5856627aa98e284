// The job monitor and the programming interface around it: whole jobs
// (zmusys), one monitor step (zmumon), the result codes, the job source and
// prefix, page counting and selection, and the page transform.
//
// The monitor runs the execution engine inside a try block. A PostScript
// error arrives as an exception with its code and the source position that
// raised it; the monitor notes the position in $error, finds the handler
// (errordict under the error's name, else under the name @errormap gives
// it, else under unregistered), puts the object being executed on the
// operand stack and runs the handler synchronously. The standard handlers
// end in `stop`, which unwinds to the innermost `stopped` of the job.
#include <cmath>
#include <limits>
#include <cstring>
#include <utility>

#include "streams/ffs.h"
#include "streams/ffs_file.h"
#include "runtime/rt_format.h"
#include "runtime/rt_string.h"
#include "interp/exec.h"
#include "input/ffsps.h"
#include "interp/ostack.h"
#include "input/pspag.h"
#include "interp/vmstate.h"
#include "ops/op_control.h"
#include "interp/gstate.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#include "input/psfile.h"
#include "interp/psnative.h"
#include "ops/pspdf.h"
#include "interp/psvm.h"
#include "job/zmu.h"
#include "job/zmu_imp.h"

using zmu_detail::Guarded;
using zmu_detail::Outcome;
using zmu_detail::ResultOf;

// ----- result codes ----------------------------------------------------------------------

// ----- shared pieces ------------------------------------------------------------------------

namespace zmu_detail {

void ReportFailure(InterpContext* context, const rt_Failure& failure) {
  if (!context || !context->StdErr) return;
  char text[1024];
  rt_snprintf(text, sizeof text, "FAILURE: %s @ %s # %d", failure.message ? failure.message : "",
              failure.file ? failure.file : "", static_cast<int>(failure.line));
  rt_FailureGuard guard;
  try {
    rt_TryBlock blk;
    RT_TRY(blk) { pser_print_(context, text); }
    RT_CATCH(blk) {
      // The report is lost; the result code still tells.
    }
  } catch (...) {
    // A second failure while reporting the first: nothing more to do.
  }
}

void WriteError(InterpContext* context, rt_Code code) {
  Guarded(context, [&] { pserror_(context, code); });
}

void CurrentGState(InterpContext* context) {
  VmState* v = context->SaveStack ? ps_vmstate(context) : nullptr;
  Stack* gx = v ? VmStateGxStack(v) : nullptr;
  if (gx && StackCount(gx) > 0) context->GState = GxStateRecord(StackTopPtr<GxState>(gx));
}

void SetSourceName(InterpContext* context, const char* name) {
  char* out = context->host.SourceName;
  const size_t size = sizeof context->host.SourceName;
  size_t n = std::strlen(name);
  if (n >= size) {
    n = size - 1;
    // Do not end inside a UTF-8 sequence: drop continuation bytes and the
    // lead byte they belong to.
    while (n > 0 && (static_cast<uint8_t>(name[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(out, name, n);
  out[n] = 0;
}

}  // namespace zmu_detail

void zmu_define(InterpContext* context, const char* name, const PsObject& value) {
  if (!context->Exec) PS_THROW(kPse_unregistered);
  PsObject key;
  psnamobj_(context, &key, name, static_cast<int32_t>(std::strlen(name)));
  pspushobj(context, key);
  pspushobj(context, value);
  ExecExecuteOp(context->Exec, kOpDef);
}

// ----- the job monitor ----------------------------------------------------------------------

namespace {

bool IsInterrupt(rt_Code code) {
  return code == Pse_Code(kPse_interrupt) || code == Error_Code(kErr_Abort);
}

void PushKey(InterpContext* context, const char* key);

// Removes a key from the current dictionary ("currentdict /key undef").
void UndefCurrent(InterpContext* context, const char* key) {
  Exec* e = context->Exec;
  ExecExecuteOp(e, kOpCurrentdict);
  PushKey(context, key);
  ExecExecuteOp(e, kOpUndef);
}

// Pushes the literal name of a key.
void PushKey(InterpContext* context, const char* key) {
  PsObject name;
  psnamobj_(context, &name, key, static_cast<int32_t>(std::strlen(key)));
  pspushobj(context, name);
}

// The position of the topmost file on the execution stack whose innermost
// stream can seek.
bool TopFileOffset(InterpContext* context, int64_t* offset) {
  Exec* e = context->Exec;
  for (int32_t i = 0, depth = ExecDepth(e); i < depth; ++i) {
    const PsObject* o = ExecIndex(e, i);
    if (o->type != kPsFile || !o->value.file) continue;
    FFs* s = o->value.file;
    if (!psfile_usable_(context, s) || s->Closed) continue;
    int64_t at = -1;
    rt_TryBlock blk;
    RT_TRY(blk) {
      FFs* base = FFsGetBase(s);
      if (base && !base->Closed && FFS_IsRandom(base)) at = FFsTell(s);
    }
    RT_CATCH(blk) { at = -1; }
    if (at >= 0) {
      *offset = at;
      return true;
    }
  }
  return false;
}

// Step 9: where the error happened, in $error.
void NoteErrorPlace(InterpContext* context, const char* file, int32_t line) {
  Exec* e = context->Exec;
  ExecExecuteOp(e, kOpSystemdict);
  OpLiteral_(context, "/$error");
  ExecExecuteOp(e, kOpGet);
  ExecExecuteOp(e, kOpBegin);
  if (file && *file) {
    PushKey(context, "$module");
    OpString_(context, file);
    ExecExecuteOp(e, kOpDef);
    PushKey(context, "$line");
    OpInteger_(context, line);
    ExecExecuteOp(e, kOpDef);
  } else {
    UndefCurrent(context, "$module");
    UndefCurrent(context, "$line");
  }
  int64_t offset = 0;
  if (TopFileOffset(context, &offset)) {
    PushKey(context, "$offset");
    OpInteger_(context, offset > INT32_MAX ? INT32_MAX : static_cast<int32_t>(offset));
    ExecExecuteOp(e, kOpDef);
  } else {
    UndefCurrent(context, "$offset");
  }
  ExecExecuteOp(e, kOpEnd);
}

// A dictionary of systemdict (undefined when absent, typecheck when it is
// something else).
PsDict* SystemDictEntry(InterpContext* context, const char* key) {
  PsObject* sd = pssystemdict_(context);
  if (!sd || sd->type != kPsDict) PS_THROW(kPse_undefined);
  PsObject value;
  if (ps_dictfind(sd->value.dict, key, &value) != 0) PS_THROW(kPse_undefined);
  if (value.type != kPsDict) PS_THROW(kPse_typecheck);
  return value.value.dict;
}

// Runtime error names and the PostScript errors they stand for, for the
// names that @errormap does not list (or while it is missing): the stream
// layer's data errors are I/O errors, a missing thing an undefined one.
struct ErrorAlias {
  const char* runtime;
  const char* postscript;
};
constexpr ErrorAlias kErrorAliases[] = {
    {"Abort", "interrupt"},
    {"OutOfMemory", "VMerror"},
    {"RangeCheck", "rangecheck"},
    {"LimitCheck", "limitcheck"},
    {"UndefinedResult", "undefinedresult"},
    {"SyntaxError", "syntaxerror"},
    {"TypeError", "typecheck"},
    {"IOError", "ioerror"},
    {"EOFError", "ioerror"},
    {"DiskFull", "ioerror"},
    {"FileNotFound", "undefinedfilename"},
    {"AccessDenied", "invalidaccess"},
    {"DataError", "ioerror"},
    {"NotFound", "undefined"},
    {"FileExists", "invalidfileaccess"},
    {"PasswordRequired", "invalidaccess"},
};

// The PostScript error name to use for an error that errordict has no
// handler for: systemdict's @errormap first, then the built-in aliases,
// then unregistered.
const char* MappedName(InterpContext* context, const char* name) {
  PsObject* sd = pssystemdict_(context);
  PsObject map;
  if (sd && sd->type == kPsDict && ps_dictfind(sd->value.dict, "@errormap", &map) == 0 &&
      map.type == kPsDict) {
    PsObject value;
    if (ps_dictfind(map.value.dict, name, &value) == 0 && value.type == kPsName && value.value.name)
      return value.value.name;
  }
  for (const ErrorAlias& a : kErrorAliases)
    if (std::strcmp(a.runtime, name) == 0) return a.postscript;
  return "unregistered";
}

// The code of a PostScript error by name (unregistered for other names).
rt_Code PseCodeByName(const char* name) {
  for (int k = 0; k < kPse_Count; ++k)
    if (std::strcmp(rt_CodeName(Pse_Code(k)), name) == 0) return Pse_Code(k);
  return Pse_Code(kPse_unregistered);
}

// The command the handler receives: the object being executed. For a name
// whose lookup failed that is the name, which is taken off the execution
// stack as it is handed over (otherwise a handler that returns, one that
// ignores the error, would have the same lookup fail again, for ever). For
// an error an operator's procedure raised it is that operator (the engine
// leaves its number in CurrentOperator; the operator object itself has
// already left the execution stack). Otherwise it is the object on top of
// the execution stack: the file or procedure being read.
PsObject Command(InterpContext* context, rt_Code code, uint32_t raising) {
  Exec* e = context->Exec;
  const PsObject* top = ExecIndex(e, 0);
  if (top && code == Pse_Code(kPse_undefined) && top->type == kPsName && ps_is_exec(*top)) {
    const PsObject name = *top;
    ExecPop(e);
    return name;
  }
  const uint32_t n = raising;
  if (n < static_cast<uint32_t>(kExecOpSlots) && ExecOpName(e, static_cast<int32_t>(n))) {
    PsValue v{};
    v.i = static_cast<int32_t>(n);
    return ps_make(kPsOperator, kPsExec, v);
  }
  return top ? *top : PsObject{};
}

// Step 10: the handler of the error, run synchronously with the object
// being executed below it on the operand stack.
void RunHandler(InterpContext* context, rt_Code code, const PsObject& command) {
  Exec* e = context->Exec;
  context->LastErrorCode = code;
  PsDict* errordict = SystemDictEntry(context, "errordict");
  const char* name = rt_CodeName(code);
  rt_Code resolved = code;
  PsObject handler;
  if (ps_dictfind(errordict, name, &handler) != 0) {
    name = MappedName(context, name);
    resolved = PseCodeByName(name);
  }
  context->ResolvedError = resolved;
  context->ErrorResult = clean_error(code);
  context->PendingError = resolved;

  PsObject key;
  psnamobj_(context, &key, name, static_cast<int32_t>(std::strlen(name)));
  ExecExecuteOp(e, kOpSystemdict);
  OpLiteral_(context, "/errordict");
  ExecExecuteOp(e, kOpGet);
  pspushobj(context, key);
  ExecExecuteOp(e, kOpGet);

  pspushobj(context, command);
  ExecExecuteOp(e, kOpExch);
  pspopobj(context, &handler);
  psexec_(context, &handler);
}

// When the job is left with eexec sections on the execution stack (it ends,
// or an interrupt empties the stack), each section's end runs, so that the
// dictionary stack gets back what the sections pushed.
void EndSections(InterpContext* context) {
  Exec* e = context->Exec;
  int32_t sections = 0;
  for (int32_t i = 0, depth = ExecDepth(e); i < depth; ++i) {
    const PsObject* o = ExecIndex(e, i);
    if (o->type == kPsOperator && o->value.i == kOpINEexec) ++sections;
  }
  rt_TryBlock blk;
  RT_TRY(blk) {
    for (; sections > 0; --sections) ExecExecuteOp(e, kOpINEexec);
  }
  RT_CATCH(blk) {
    // The dictionary stack stays as the encrypted sections left it.
  }
}

enum class Handled { kGoOn, kEnd };

// Steps 9 and 10 under one guard each: a failure writes errhndlr and ends
// the job with 1. A stop that leaves the handler (the standard handlers end
// in one) goes on to the job's stopped context; an interrupt ends the job.
Handled ReportAndHandle(InterpContext* context, rt_Code code, const char* file, int32_t line,
                        const PsObject& command) {
  for (int part = 0; part < 2; ++part) {
    rt_TryBlock blk;
    RT_TRY(blk) {
      if (part == 0)
        NoteErrorPlace(context, file, line);
      else
        RunHandler(context, code, command);
    }
    RT_CATCH(blk) {}
    if (!blk.code) continue;
    context->CurrentOperator = kExecOpSlots;
    if (part == 1 && blk.code == psstop_code()) {
      rt_TryBlock again;
      RT_TRY(again) { psstop_resume_(context, blk.code); }
      RT_CATCH(again) {}
      if (!again.code) continue;
    }
    if (part == 1 && IsInterrupt(blk.code)) {
      EndSections(context);
      ExecClear(context->Exec);
      context->AbortSeen = 1;
      continue;
    }
    zmu_detail::WriteError(context, Psfe_Code(kPsfe_errhndlr));
    context->ApiResult = kZmuFailure;
    return Handled::kEnd;
  }
  return Handled::kGoOn;
}

// An error inside a procedure that native code runs (a data procedure of a
// stream, a tint transform), while a stopped of that procedure waits above
// the run's sentinel: the handler runs as for the job's errors, so its stop
// ends in that stopped and the procedure goes on, as it would at job level.
// Interrupts and VMerror stay the native caller's (and the job's).
int HandleInnerError(InterpContext* context, rt_Code code, const char* file, int32_t line,
                     int32_t sentinelDepth) {
  if (code == psstop_code() || IsInterrupt(code) || code == Pse_Code(kPse_VMerror) ||
      !psstopped_above_(context, sentinelDepth))
    return 0;
  Exec* e = context->Exec;
  const uint32_t raising = std::exchange(context->CurrentOperator, kExecOpSlots);
  const PsObject command = Command(context, code, raising);
  const uint32_t savedLimit = ExecSetStepLimit(e, 0);
  ExecResetDeferral(e);
  rt_TryBlock blk;
  RT_TRY(blk) {
    NoteErrorPlace(context, file, line);
    RunHandler(context, code, command);
  }
  RT_CATCH(blk) {}
  ExecSetStepLimit(e, savedLimit);
  context->PendingError = nullptr;
  // The handler's stop left its own run; it goes on to the stopped.
  if (blk.code && !psstop_resume_(context, blk.code)) rt_RethrowException(&blk.code);
  return 1;
}

}  // namespace

int32_t zmu_monitor(InterpContext* context) {
  zmu_detail::CurrentGState(context);
  if (FreeImageProcess(context) != 0) return -1;
  Exec* e = context->Exec;
  if (!e) PS_THROW(kPse_unregistered);
  psexec_seterrorhook_(context, HandleInnerError);

  int32_t r = 0;
  uint32_t savedLimit = 0;
  auto restoreLimit = [&] {
    if (savedLimit > 0) ExecSetStepLimit(e, savedLimit);
    savedLimit = 0;
  };
  for (;;) {
    rt_Code code = nullptr;
    const char* file = nullptr;
    int32_t line = 0;
    {
      rt_TryBlock blk;
      RT_TRY(blk) { r = ExecRun(e); }
      RT_CATCH(blk) {
        code = blk.code;
        file = blk.throwFile;
        line = blk.throwLine;
      }
    }
    if (!code) break;
    // The operator that raised the error, if one did; from here on none
    // runs until the engine starts one.
    const uint32_t raising = std::exchange(context->CurrentOperator, kExecOpSlots);
    // A stop that left a synchronous run goes on at job level.
    if (code == psstop_code()) {
      rt_TryBlock blk;
      RT_TRY(blk) { psstop_resume_(context, code); }
      RT_CATCH(blk) {
        code = blk.code;
        file = blk.throwFile;
        line = blk.throwLine;
      }
      if (!blk.code) continue;
    }
    if (IsInterrupt(code)) {
      EndSections(context);
      ExecClear(e);
      context->AbortSeen = 1;
      continue;
    }
    context->PendingError = code;
    const PsObject command = Command(context, code, raising);

    if (context->host.StopOnError && psstopped_usercount_(context) < 2) {
      context->ApiResult = clean_error(code);
      context->PendingError = nullptr;
      return kZmuFailure;
    }
    savedLimit = ExecSetStepLimit(e, 0);
    // The eexec sections the error leaves end when the handler's stop
    // unwinds them; one caught inside a section leaves it running.
    ExecResetDeferral(e);

    if (code == Pse_Code(kPse_VMerror)) {
      EndSections(context);
      zmu_detail::WriteError(context, code);
      context->ApiResult = kZmuOutOfMemory;
      context->PendingError = nullptr;
      restoreLimit();
      return kZmuFailure;
    }
    if (ReportAndHandle(context, code, file, line, command) == Handled::kEnd) {
      EndSections(context);
      context->PendingError = nullptr;
      restoreLimit();
      return kZmuFailure;
    }
    restoreLimit();
    context->PendingError = nullptr;
  }
  restoreLimit();
  if (r == 0) return 0;
  return context->ApiResult != 0 ? static_cast<int32_t>(context->ApiResult) : r;
}

// ----- job control ----------------------------------------------------------------------------

int32_t zmumon(InterpContext* context) {
  if (!context) return kZmuFailure;
  int32_t answer = kZmuFailure;
  const Outcome o = Guarded(context, [&] { answer = zmu_monitor(context); });
  if (o.kind != 0) answer = kZmuFailure;
  if (answer > 0 && context->ApiResult == 0)
    context->ApiResult = o.kind != 0 ? ResultOf(o) : kZmuFailure;
  return answer;
}

int32_t zmusys(InterpContext* context, int32_t argc, const char* const* argv) {
  if (!context) return kZmuFailure;
  const int32_t started = zmuint(context, argc, argv);
  if (started != 0) {
    zmufin(context);
    context->ApiResult = static_cast<uint32_t>(started);
    return started;
  }
  int32_t answer;
  while ((answer = zmumon(context)) == 0) {
  }
  zmufin(context);
  return answer < 0 ? 0 : static_cast<int32_t>(context->ApiResult);
}

void zmubegin() { GCO_Init(); }
void zmuend() { GCO_Done(); }

void zmuprogress(InterpContext* context, const char* name, PsProgressProc procedure, void* data) {
  if (!context) return;
  if (name) zmu_detail::SetSourceName(context, name);
  context->host.ProgressProc = procedure;
  context->host.ProgressData = data;
}

// ----- job source and prefix ---------------------------------------------------------------

namespace {

// Runs a definition step; an error gives its result code.
template <class F>
int32_t Definition(InterpContext* context, F&& fn) {
  if (!context) return kZmuFailure;
  return static_cast<int32_t>(ResultOf(Guarded(context, fn)));
}

// Makes the stream the job's source (the caller's use is taken over).
void SetSource(InterpContext* context, FFs* stream) {
  if (!stream) PS_THROW(kPse_typecheck);
  FFs* s = stream;
  {
    rt_TryBlock blk;
    RT_TRY(blk) {
      if (FFS_IsRead(s) && FFS_Refill(s) && *s->ReadPtr == 27) {
        FFsTbcp* decoder = FFsTbcpNew(s);
        if (!decoder) PS_THROW(kPse_ioerror);
        GCO_Discard(s);  // the decoder holds a use of its own
        s = gco::Up<FFs>(decoder);
      }
    }
    RT_CATCH(blk) {
      GCO_Discard(s);
      rt_RethrowException(&blk.code);
    }
  }
  psobjtrack2_(context, gco::AsGeneric(s), 1);
  PsObject file;
  ps_file(&file, s);
  zmu_define(context, "@source", file);
}

}  // namespace

int32_t zmusetprefixstring(InterpContext* context, const char* text) {
  return Definition(context, [&] {
    if (!context->Exec) PS_THROW(kPse_unregistered);
    PsObject key;
    psnamobj_(context, &key, "@prefix", 7);
    pspushobj(context, key);
    OpString_(context, text ? text : "");
    ExecExecuteOp(context->Exec, kOpDef);
  });
}

int32_t zmusetprefixfile(InterpContext* context, FFs* stream) {
  return Definition(context, [&] {
    if (!stream) PS_THROW(kPse_typecheck);
    psobjtrack_(context, gco::AsGeneric(stream));
    PsObject file;
    ps_file(&file, stream);
    zmu_define(context, "@prefix", file);
  });
}

int32_t zmusetsource(InterpContext* context, FFs* stream) {
  return Definition(context, [&] { SetSource(context, stream); });
}

int32_t zmusetbuffersource(InterpContext* context, const void* bytes, int64_t n) {
  if (!context) return 0;
  const int32_t result = Definition(context, [&] {
    if (n < 0 || (n > 0 && !bytes)) PS_THROW(kPse_rangecheck);
    auto* copy = static_cast<uint8_t*>(rt_alloc(n > 0 ? n : 1));
    if (n > 0) std::memcpy(copy, bytes, static_cast<size_t>(n));
    FFs* memory = gco::Up<FFs>(FFsBufNewOwned(copy, static_cast<uint64_t>(n)));
    if (context->host.PdfEnabled) {
      if (Pdf* document = PdfOpenStream(memory, context)) {
        // Never in this system: the PDF interface accepts nothing.
        GCO_Discard(document);
      }
    }
    FFs* prepared = FFSPS_NewOn(memory, 0, nullptr, nullptr, nullptr);
    if (!prepared) PS_THROW(kPse_ioerror);
    SetSource(context, prepared);
  });
  if (result != 0 && context->ApiResult == 0) context->ApiResult = static_cast<uint32_t>(result);
  return 0;
}

// ----- pages -------------------------------------------------------------------------------

namespace {

// Discards a class-system object a host field holds, and clears the field.
template <class T>
void Drop(T*& field) {
  Generic* object = reinterpret_cast<Generic*>(field);
  field = nullptr;
  GCO_Discard(object);
}

// A new page scanner over the stream (null when the document is refused);
// the previous one is discarded.
PsPag* NewScanner(InterpContext* context, FFs* stream) {
  PsPag* scanner = PsPagNew(stream);
  Drop(context->host.PageScanner);
  context->host.PageScanner = scanner;
  context->host.SelectedPage = 0;
  return scanner;
}

}  // namespace

int32_t zmupages(InterpContext* context, const char* path) {
  if (!context || !path) return 0;
  int32_t count = 0;
  Guarded(context, [&] {
    zmu_setsearchpaths(context);
    if (context->host.PdfEnabled) {
      if (Pdf* document = PdfOpenFile(path, context)) GCO_Discard(document);
    }
    // The search list serves this open only: nothing of it stays behind.
    FFs* stream = nullptr;
    rt_TryBlock open;
    RT_TRY(open) { stream = FFS_Open(path); }
    RT_CATCH(open) {}
    FFS_ClearSearchPaths();
    if (open.code) rt_RethrowException(&open.code);
    if (!stream) {
      Drop(context->host.PageScanner);
      return;
    }
    PsPag* scanner = nullptr;
    rt_TryBlock blk;
    RT_TRY(blk) { scanner = NewScanner(context, stream); }
    RT_CATCH(blk) {}
    GCO_Discard(stream);
    if (blk.code) rt_RethrowException(&blk.code);
    zmu_detail::SetSourceName(context, path);
    count = scanner ? PsPagPageCount(scanner) : 1;
  });
  return count;
}

int32_t zmupages_ps_ffs(InterpContext* context, FFs* stream) {
  if (!context || !stream) return 0;
  int32_t count = 0;
  Guarded(context, [&] {
    PsPag* scanner = NewScanner(context, stream);
    zmu_detail::SetSourceName(context, "ps-ffs-source");
    count = scanner ? PsPagPageCount(scanner) : 0;
  });
  return count;
}

int32_t zmupages_pdf_ffs(InterpContext* context, FFs* stream) {
  if (!context || !stream || !context->host.PdfEnabled) return 0;
  Guarded(context, [&] {
    if (Pdf* document = PdfOpenStream(stream, context)) GCO_Discard(document);
  });
  return 0;
}

int32_t zmupages_pdfbuffer(InterpContext* context, const void* bytes, int64_t n) {
  if (!context || !bytes || n <= 0 || !context->host.PdfEnabled) return 0;
  Guarded(context, [&] {
    FFs* memory = gco::Up<FFs>(FFsBufNew(bytes, static_cast<uint64_t>(n)));
    Pdf* document = PdfOpenStream(memory, context);
    GCO_Discard(document);
    GCO_Discard(memory);
  });
  return 0;
}

int32_t zmupgbegin(InterpContext* context, int32_t i) {
  if (!context) return -1;
  InterpHost& h = context->host;
  if (h.PageScanner) {
    if (i < 0 || i >= PsPagPageCount(h.PageScanner)) return -1;
    h.SelectedPage = static_cast<uint32_t>(i);
    return 0;
  }
  if (h.PageCount == 0) return 1;
  if (i < 0 || i >= h.PageCount) return -1;
  h.PdfPage = i;
  h.PdfPageChosen = 1;
  h.PdfPageIndex = 0;
  return 0;
}

void zmupgend(InterpContext*) {}

void zmufinpages(InterpContext* context) {
  if (!context) return;
  InterpHost& h = context->host;
  Guarded(context, [&] {
    Drop(h.PageScanner);
    Drop(h.PdfAuxObject);
    Drop(h.PdfDocument);
  });
  h.PageScanner = nullptr;
  h.PdfAuxObject = nullptr;
  h.PdfDocument = nullptr;
  h.PdfDocumentOwned = 0;
}

// A host value as a float: non-finite values become 0 and values beyond the
// float range the largest float of their sign, so no conversion is undefined.
static float HostFloat(double v) {
  if (!std::isfinite(v)) return 0.0f;
  constexpr double kMax = std::numeric_limits<float>::max();
  return static_cast<float>(v > kMax ? kMax : v < -kMax ? -kMax : v);
}

int32_t zmusetupxform(InterpContext* context, int32_t rotation, double x, double y, double xres,
                      double yres, double sx, double sy) {
  int32_t r = rotation % 360;
  if (r < 0) r += 360;
  if (!context) return r;
  InterpHost& h = context->host;
  h.PageScale[0] = HostFloat(sx);
  h.PageScale[1] = HostFloat(sy);
  double tx = xres > 0 ? x * 72.0 / xres : 0.0;
  double ty = yres > 0 ? y * 72.0 / yres : 0.0;
  if (r == 90) ty = 0;
  if (r == 270) tx = 0;
  if (r == 0) tx = ty = 0;
  h.PageTranslation[0] = HostFloat(tx);
  h.PageTranslation[1] = HostFloat(ty);
  h.PageRotation = r;
  return r;
}

void zmutranslate(InterpContext* context, double dx, double dy) {
  if (!context) return;
  context->host.PageTranslation[0] = HostFloat(context->host.PageTranslation[0] + dx);
  context->host.PageTranslation[1] = HostFloat(context->host.PageTranslation[1] + dy);
}

int32_t zmuispdfencrypted(InterpContext* context) {
  // A PDF document is never attached: nothing is encrypted.
  (void)context;
  return 0;
}

int32_t zmupdfauthorize(InterpContext* context) {
  (void)context;
  return -1;
}
