// The file operators: opening, reading, writing, positioning, closing and
// running files, and the registration of the file family (the filter and
// binary-object operators register through OpFilterRegister).
//
// Every operator finds the stream of its file operand alive and open
// before touching it (psf_stream_, input/psfile.h), so a closed or stale
// file raises ioerror; reads of standard input that find nothing are at its
// end, every time they are made.
#include <cstring>
#include <string>
#include <string_view>

#include "streams/ffs.h"
#include "streams/ffs_file.h"
#include "runtime/rt_string.h"
#include "interp/exec.h"
#include "interp/psdevice.h"
#include "interp/ostack.h"
#include "interp/vmstate.h"
#include "ops/op_control.h"
#include "ops/op_filter.h"
#include "interp/pserror.h"
#include "input/psfile.h"
#include "interp/psnative.h"
#include "ops/psops.h"
#include "interp/psseams.h"
#include "interp/psstr.h"
#include "interp/psvm.h"

namespace {

enum FileOp : int32_t {
  kOpCurrentfile = 31,
  kOpFile = 65,
  kOpFlush = 70,
  kOpFlushfile = 71,
  kOpPrint = 118,
  kOpRead = 123,
  kOpReadhexstring = 124,
  kOpReadline = 125,
  kOpReadstring = 126,
  kOpToken = 171,
  kOpWrite = 188,
  kOpWritehexstring = 189,
  kOpWritestring = 191,
  kOpEq = 256,
  kOpEqEq = 257,
  kOpBytesavailable = 264,
  kOpClosefile = 266,
  kOpCurrentobjectformat = 283,
  kOpDeletefile = 291,
  kOpFilenameforall = 302,
  kOpFileposition = 303,
  kOpRenamefile = 329,
  kOpResetfile = 331,
  kOpRun = 335,
  kOpSetfileposition = 342,
  kOpSetobjectformat = 347,
  kOpStack = 357,
  kOpStatus = 358,
  kOpPstack = 443,
  kOpINFilenameforallOp = 528,
  kOpENDRunOp = 539,
};

// Name lengths the operators keep (longer names are cut).
constexpr size_t kFileNameCut = 510;
constexpr size_t kAccessCut = 62;
constexpr size_t kShortNameCut = 254;
// Digits writehexstring hands to the stream at a time.
constexpr int32_t kHexPiece = 256;

void NeedReadable(const PsObject* s) {
  if ((s->attributes & kPsAccessMask) >= kPsExecuteOnly) PS_THROW(kPse_invalidaccess);
}

void NeedWritable(const PsObject* s) {
  if ((s->attributes & kPsAccessMask) != kPsUnlimited) PS_THROW(kPse_invalidaccess);
}

// The string's bytes, at most `cut` of them.
std::string Text(const PsObject* s, size_t cut) {
  const size_t n = s->length < cut ? s->length : cut;
  return n ? std::string(reinterpret_cast<const char*>(PSSTR_Ptr(s)), n) : std::string();
}

// Room for n more entries on the execution stack, raised before anything
// is pushed.
void ExecRoom(InterpContext* context, int32_t n) {
  OSTACK* xs = &psexec_engine_(context)->stack;
  if (xs->top - xs->limit < n) OSTACK_Expand(xs, n);
}

// Runs a read of stream s. Standard input that has nothing to give is at
// its end (a host's standard input may fail rather than end): what was read
// is the answer then, as at the end of any file, however often it is asked.
template <class F>
void Reading(InterpContext* context, FFs* s, F&& fn) {
  rt_TryBlock blk;
  RT_TRY(blk) { fn(); }
  RT_CATCH(blk) {
    if (psfile_isstdin_(context, s) && blk.code == Error_Code(kErr_IOError)) return;
    psfile_rethrow_(blk);
  }
}

// The answer of a read: the result and the flag, pushed once the operands
// have been taken off (PsHeldOperands).
void Answer(InterpContext* context, const PsObject& result, const PsObject& flag) {
  pspushobj(context, result);
  pspushobj(context, flag);
}

// A stream in use by an operation in progress below a running procedure
// (streams/ffs.h, "busy streams"), or one below it: ioerror before anything
// of it is touched.
void NeedIdle(FFs* s) {
  if (FFS_IsBusyChain(s)) PS_THROW(kPse_ioerror);
}

// The stream of a file operand for reading. A stream that closed itself at
// the end of its data (a decoder does) is at that end, however often it is
// read: *atEnd is set and the stream is not read. A stream closed by
// closefile, a stale one or one that cannot read raise their errors.
FFs* ReadStream(InterpContext* context, const PsObject* f, bool* atEnd) {
  *atEnd = false;
  FFs* s = f->value.file;
  if (s && (f->attributes & kPsAccessMask) < kPsExecuteOnly && psfile_usable_(context, s) &&
      s->Closed == kFFsClosed && (s->Mode & FFS_READ)) {
    *atEnd = true;
    return s;
  }
  s = psf_stream_(context, f, FFS_READ);
  NeedIdle(s);
  return s;
}

// The stream of a file operand for writing.
FFs* WriteStream(InterpContext* context, const PsObject* f) {
  FFs* s = psf_stream_(context, f, FFS_WRITE);
  NeedIdle(s);
  return s;
}

// ----- currentfile, file, closefile -----------------------------------------------------------

void op_currentfile(InterpContext* context, const PsObject*) {
  Exec* e = psexec_engine_(context);
  PsObject result;
  bool found = false;
  bool haveString = false;
  PsObject deepestString{};
  for (int32_t i = 0, n = ExecDepth(e); i < n; ++i) {
    const PsObject* o = ExecIndex(e, i);
    if (o->type != kPsFile) continue;
    // Files on the execution stack are alive: their streams can be asked.
    if (o->value.file && psexec_isstringstream(o->value.file)) {
      deepestString = *o;
      haveString = true;
      continue;
    }
    result = *o;
    found = true;
    break;
  }
  if (!found) {
    if (haveString)
      result = deepestString;
    else
      ps_file(&result, context->StdIn);
  }
  const uint8_t attributes = result.attributes & static_cast<uint8_t>(~(kPsExec | kPsRunning));
  pspushobj(context, ps_make(kPsFile, attributes, result.value));
}

void op_file(InterpContext* context, const PsObject*) {
  PsObject *name, *access;
  psopget2_(context, kMaskString, kMaskString, &name, &access, 1);
  NeedReadable(name);
  NeedReadable(access);
  const std::string n = Text(name, kFileNameCut);
  const std::string a = Text(access, kAccessCut);
  PsObject file;
  psf_openfile_(context, &file, n, a);
  psopdec_(context, 1);
  *psopat_(context, 0) = file;
}

void op_closefile(InterpContext* context, const PsObject*) {
  PsObject* f;
  psopget1_(context, kMaskFile, &f, 0);
  FFs* s = f->value.file;
  if (s && psfile_usable_(context, s) && !s->Closed) NeedIdle(s);
  const PsHeldOperands held(context, 1);
  if (s && psfile_usable_(context, s)) {
    // The nearest file on the execution stack stops running when it is
    // this one (the entries above it keep their order).
    Exec* e = psexec_engine_(context);
    for (int32_t i = 0, n = ExecDepth(e); i < n; ++i) {
      const PsObject* o = ExecIndex(e, i);
      if (o->type != kPsFile) continue;
      if (o->value.file == s) {
        ExecRoll(e, i + 1, -1);
        ExecPop(e);
      }
      break;
    }
    if (context->TopInputFile == s) context->TopInputFile = nullptr;
    // Only the VM's streams are closed; the engine's own (an executing
    // string) merely stop running.
    if (s == context->StdIn || s == context->StdOut || s == context->StdErr ||
        psobjistracked(context, gco::AsGeneric(s))) {
      psfile_close_(context, s);
      // Closed by its owner, not at its end: reading it is an ioerror.
      if (s->Closed) s->Closed = kFFsClosedByOwner;
    }
  }
}

// ----- reading ----------------------------------------------------------------------------------

void op_read(InterpContext* context, const PsObject*) {
  PsObject* f;
  psopget1_(context, kMaskFile, &f, 0);
  bool atEnd;
  FFs* s = ReadStream(context, f, &atEnd);
  const PsHeldOperands held(context, 1);
  int c = -1;
  if (!atEnd) Reading(context, s, [&] { c = FFS_GetByte(s); });
  if (c < 0) {
    pspushobj(context, ps_boolobj(false));
    return;
  }
  Answer(context, ps_intobj(c), ps_boolobj(true));
}

// The file and string operands of the string readers.
struct ReadTarget {
  FFs* stream;
  PsObject string;
  bool atEnd;
};

ReadTarget ReadOperands(InterpContext* context) {
  PsObject *f, *str;
  psopget2_(context, kMaskFile, kMaskString, &f, &str, 1);
  bool atEnd;
  FFs* s = ReadStream(context, f, &atEnd);
  NeedWritable(str);
  return {s, *str, atEnd};
}

// The first n characters of the string filled by a read.
PsObject Filled(const PsObject& str, int64_t n) {
  if (n > 0) PSSTR_Changed(&str);
  PsObject part;
  PSSTR_Spawn(&str, 0, n, &part);
  return part;
}

void op_readstring(InterpContext* context, const PsObject*) {
  const ReadTarget t = ReadOperands(context);
  const PsHeldOperands held(context, 2);
  int64_t n = 0;
  if (t.string.length > 0 && !t.atEnd)
    Reading(context, t.stream,
            [&] { n = FFsRead(t.stream, PSSTR_Ptr(&t.string), t.string.length); });
  const bool full = n == t.string.length;
  Answer(context, Filled(t.string, n), ps_boolobj(full));
}

void op_readhexstring(InterpContext* context, const PsObject*) {
  const ReadTarget t = ReadOperands(context);
  const PsHeldOperands held(context, 2);
  const int64_t size = t.string.length;
  uint8_t* chars = size ? PSSTR_Ptr(&t.string) : nullptr;
  int64_t n = 0;
  if (size > 0 && !t.atEnd) {
    Reading(context, t.stream, [&] {
      int high = -1;
      while (n < size) {
        const int c = FFS_GetByte(t.stream);
        if (c < 0) break;  // an unpaired last digit is dropped
        const int v = rt_hexdigit(c);
        if (v < 0) continue;
        if (high < 0) {
          high = v;
        } else {
          chars[n++] = static_cast<uint8_t>(high << 4 | v);
          high = -1;
        }
      }
    });
  }
  const bool full = n == size;
  Answer(context, Filled(t.string, n), ps_boolobj(full));
}

void op_readline(InterpContext* context, const PsObject*) {
  const ReadTarget t = ReadOperands(context);
  const PsHeldOperands held(context, 2);
  const int64_t size = t.string.length;
  static const uint8_t kStops[] = {'\n', '\r'};
  int64_t n = 0;
  bool line = false;  // a line end was met (and consumed)
  bool overflow = false;
  if (!t.atEnd) Reading(context, t.stream, [&] {
    int32_t stop = -1;
    if (size > 0) n = FFsReadUntil(t.stream, PSSTR_Ptr(&t.string), size, kStops, 2, &stop);
    if (stop < 0 && n < size) return;  // the end of the data
    if (stop < 0) {
      // The string is full: the line must end here.
      const int c = FFS_PeekByte(t.stream);
      if (c < 0) return;
      if (c != '\n' && c != '\r') {
        overflow = true;
        return;
      }
      stop = c;
    }
    FFS_GetByte(t.stream);
    if (stop == '\r' && FFS_PeekByte(t.stream) == '\n') FFS_GetByte(t.stream);
    line = true;
  });
  if (n > 0) PSSTR_Changed(&t.string);
  if (overflow) PS_THROW(kPse_rangecheck);
  Answer(context, Filled(t.string, n), ps_boolobj(line));
}

// Reads one token of the stream with the engine's token-reading run: a
// sentinel and the stream as an executable file go on the execution stack.
// True with the token in *out; false at the end of the data. The execution
// stack, the operand stack and the deferral are put back whatever happens.
bool ReadToken(InterpContext* context, FFs* s, PsObject* out) {
  Exec* e = psexec_engine_(context);
  OSTACK* operands = &context->OperandStack;
  const int32_t execDepth = ExecDepth(e);
  const int32_t operandDepth = OSTACK_Size(operands);
  ExecRoom(context, 2);
  PsObject sentinel, file;
  ps_void(&sentinel);
  ps_file(&file, s);
  file = ps_make(kPsFile, kPsExec, file.value);
  ExecPush(e, &sentinel);
  ExecPush(e, &file);
  auto restore = [&] {
    if (ExecDepth(e) > execDepth) ExecPopN(e, ExecDepth(e) - execDepth);
    ExecResetDeferral(e);
    if (OSTACK_Size(operands) > operandDepth)
      OSTACK_Drop(operands, OSTACK_Size(operands) - operandDepth);
  };
  int32_t r = -1;
  uint32_t deferral = 0;
  rt_TryBlock blk;
  RT_TRY(blk) {
    r = ExecRunUntilResult(e);
    deferral = e->deferral;
  }
  RT_CATCH(blk) {
    restore();
    if (psfile_isstdin_(context, s) && blk.code == Error_Code(kErr_IOError)) return false;
    psfile_rethrow_(blk);
  }
  if (r == 0 && deferral == 0 && OSTACK_Size(operands) == operandDepth + 1) {
    *out = *OSTACK_At(operands, 0);
    OSTACK_Drop(operands, 1);
    restore();
    // A "}" that closes no procedure.
    if (out->type == kPsMark && out->value.i == kMarkCloseProc) PS_THROW(kPse_syntaxerror);
    return true;
  }
  restore();
  // A procedure left open at the end of the data.
  if (deferral != 0) PS_THROW(kPse_syntaxerror);
  return false;
}

uint8_t gNoChars[1];

void op_token(InterpContext* context, const PsObject*) {
  PsObject* o;
  psopget1_(context, kMaskFile | kMaskString, &o, 0);
  PsObject token;
  if (o->type == kPsString) {
    NeedReadable(o);
    const PsObject str = *o;
    // The scanner reads the string's own characters (no user code runs
    // while a token is read, so they stay put).
    GcoRef<FFs> reader(
        gco::Up<FFs>(FFsBufNew(str.length ? PSSTR_Ptr(&str) : gNoChars, str.length)));
    if (!ReadToken(context, reader.get(), &token)) {
      *psopat_(context, 0) = ps_boolobj(false);
      return;
    }
    int64_t used = FFsTell(reader.get());
    if (used < 0 || used > str.length) used = str.length;
    PsObject rest;
    PSSTR_Spawn(&str, used, str.length - used, &rest);
    *psopat_(context, 0) = rest;
    pspushobj(context, token);
    pspushobj(context, ps_boolobj(true));
    return;
  }
  bool atEnd;
  FFs* s = ReadStream(context, o, &atEnd);
  const PsHeldOperands held(context, 1);
  if (atEnd || !ReadToken(context, s, &token)) {
    pspushobj(context, ps_boolobj(false));
    return;
  }
  Answer(context, token, ps_boolobj(true));
}

// ----- writing ---------------------------------------------------------------------------------

void WriteBytes(FFs* s, const void* bytes, int64_t n) {
  if (n <= 0) return;
  psfile_guard_([&] {
    if (FFsWrite(s, bytes, n) != n) PS_THROW(kPse_ioerror);
  });
}

void op_write(InterpContext* context, const PsObject*) {
  PsObject *f, *i;
  psopget2_(context, kMaskFile, kMaskInteger, &f, &i, 1);
  FFs* s = WriteStream(context, f);
  const uint8_t byte = static_cast<uint8_t>(i->value.i & 0xFF);
  const PsHeldOperands held(context, 2);
  WriteBytes(s, &byte, 1);
}

void op_writestring(InterpContext* context, const PsObject*) {
  PsObject *f, *str;
  psopget2_(context, kMaskFile, kMaskString, &f, &str, 1);
  FFs* s = WriteStream(context, f);
  NeedReadable(str);
  const PsHeldOperands held(context, 2);
  // (The string's storage stays: a procedure run meanwhile cannot restore
  // a save made before it.)
  const PsObject& text = held[1];
  WriteBytes(s, text.length ? PSSTR_Ptr(&text) : nullptr, text.length);
}

void op_writehexstring(InterpContext* context, const PsObject*) {
  PsObject *f, *operand;
  psopget2_(context, kMaskFile, kMaskString, &f, &operand, 1);
  FFs* s = WriteStream(context, f);
  NeedReadable(operand);
  const PsHeldOperands held(context, 2);
  const PsObject* str = &held[1];
  static const char kDigits[] = "0123456789abcdef";
  const uint8_t* chars = str->length ? PSSTR_Ptr(str) : nullptr;
  char piece[kHexPiece];
  int32_t used = 0;
  for (int32_t i = 0; i < str->length; ++i) {
    piece[used++] = kDigits[chars[i] >> 4];
    piece[used++] = kDigits[chars[i] & 15];
    if (used == kHexPiece) {
      WriteBytes(s, piece, used);
      used = 0;
    }
  }
  WriteBytes(s, piece, used);
}

void op_print(InterpContext* context, const PsObject*) {
  PsObject* str;
  psopget1_(context, kMaskString, &str, 0);
  NeedReadable(str);
  psfprint_(context, str->length ? PSSTR_Ptr(str) : nullptr, str->length);
  psopdec_(context, 1);
}

void op_flush(InterpContext* context, const PsObject*) {
  FFs* out = context->StdOut;
  if (out && !out->Closed && (out->Mode & FFS_WRITE)) psfile_guard_([&] { FFsFlush(out); });
}

void op_flushfile(InterpContext* context, const PsObject*) {
  PsObject* f;
  psopget1_(context, kMaskFile, &f, 0);
  FFs* s = f->value.file;
  const bool open = s && psfile_isopen_(context, s);
  if (open) {
    // A writer flushes down its chain of targets, which must all be open.
    if (s->Mode & FFS_WRITE) psf_stream_(context, f, FFS_WRITE);
    NeedIdle(s);
  }
  const PsHeldOperands held(context, 1);
  if (open) Reading(context, s, [&] { FFsFlush(s); });
}

// ----- positions and status ----------------------------------------------------------------------

// The stream of a file operand that can be positioned: ioerror otherwise.
FFs* Positionable(InterpContext* context, const PsObject* f) {
  FFs* s = f->value.file;
  if (!s || !psfile_isopen_(context, s) || !(s->Mode & FFS_RANDOM)) PS_THROW(kPse_ioerror);
  return s;
}

void op_bytesavailable(InterpContext* context, const PsObject*) {
  PsObject* f;
  psopget1_(context, kMaskFile, &f, 0);
  FFs* s = f->value.file;
  int64_t n = -1;
  if (s && psfile_isopen_(context, s) && (s->Mode & FFS_RANDOM)) {
    rt_TryBlock blk;
    RT_TRY(blk) {
      const int64_t size = FFsGetSize(s);
      const int64_t position = FFsTell(s);
      if (size >= 0 && position >= 0) n = size > position ? size - position : 0;
    }
    RT_CATCH(blk) {
      // Not known (a stream that cannot tell its size): -1.
      n = -1;
    }
  }
  if (n > INT32_MAX) n = INT32_MAX;
  *psopat_(context, 0) = ps_intobj(static_cast<int32_t>(n));
}

void op_fileposition(InterpContext* context, const PsObject*) {
  PsObject* f;
  psopget1_(context, kMaskFile, &f, 0);
  FFs* s = Positionable(context, f);
  const int64_t position = psfile_guard_([&] { return FFsTell(s); });
  if (position < 0) PS_THROW(kPse_ioerror);
  if (position > INT32_MAX) PS_THROW(kPse_limitcheck);
  *psopat_(context, 0) = ps_intobj(static_cast<int32_t>(position));
}

void op_setfileposition(InterpContext* context, const PsObject*) {
  PsObject *f, *p;
  psopget2_(context, kMaskFile, kMaskInteger, &f, &p, 1);
  if (p->value.i < 0) PS_THROW(kPse_rangecheck);
  FFs* s = Positionable(context, f);
  const int32_t position = p->value.i;
  rt_TryBlock blk;
  RT_TRY(blk) { FFsSeek(s, position, FFS_BEGIN); }
  RT_CATCH(blk) {
    // A failing seek is not reported (the errors of a procedure stream, a
    // stop among them, and an abort travel on).
    if (ps_is_interp_error(blk.code) || blk.code == Error_Code(kErr_Abort))
      rt_RethrowException(&blk.code);
  }
  psopdec_(context, 2);
}

void op_resetfile(InterpContext* context, const PsObject*) {
  PsObject* f;
  psopget1_(context, kMaskFile, &f, 0);
  FFs* s = f->value.file;
  // A stream in use by an operation below a running procedure keeps its
  // buffer: the error handlers reset the current file, which may be the
  // very stream a data procedure is serving when the procedure's own
  // stopped catches an error.
  if (s && psfile_isopen_(context, s) && !FFS_IsBusyChain(s))
    psfile_guard_([&] { FFsReset(s); });
  psopdec_(context, 1);
}

void op_status(InterpContext* context, const PsObject*) {
  PsObject* o;
  psopget1_(context, kMaskFile | kMaskString, &o, 0);
  if (o->type == kPsFile) {
    *o = ps_boolobj(o->value.file && psfile_isopen_(context, o->value.file));
    return;
  }
  NeedReadable(o);
  const std::string name = Text(o, kShortNameCut);
  std::string path;
  // A name outside the policy answers as a missing file does.
  if (psfile_may_read_(context, name, &path) != kPsFileAllowed) {
    *o = ps_boolobj(false);
    return;
  }
  int64_t size = -1;
  rt_TryBlock blk;
  RT_TRY(blk) {
    GcoRef<FFs> s(gco::Up<FFs>(FFsOSOpen(path.c_str(), FFS_READ)));
    if (s) size = (s->Mode & FFS_RANDOM) ? FFsGetSize(s.get()) : 0;
  }
  RT_CATCH(blk) {
    // A file that cannot be measured counts as missing.
    size = -1;
  }
  if (size < 0) {
    *o = ps_boolobj(false);
    return;
  }
  const int32_t n = size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
  *o = ps_intobj(n);
  pspushint(context, n);
  pspushint(context, 0);
  pspushint(context, 0);
  pspushbool(context, true);
}

void op_currentobjectformat(InterpContext* context, const PsObject*) {
  VmState* v = ps_vmstate(context);
  if (!v) PS_THROW(kPse_unregistered);
  pspushint(context, static_cast<int32_t>(VmStateObjectFormat(v)));
}

void op_setobjectformat(InterpContext* context, const PsObject*) {
  const int32_t format = psopint(context, 0);
  if (format < 0 || format > 4) PS_THROW(kPse_rangecheck);
  VmState* v = ps_vmstate(context);
  if (!v) PS_THROW(kPse_unregistered);
  VmStateSetObjectFormat(v, static_cast<uint32_t>(format));
  psopdec_(context, 1);
}

// ----- names in the write directory --------------------------------------------------------------

void op_deletefile(InterpContext* context, const PsObject*) {
  PsObject* n;
  psopget1_(context, kMaskString, &n, 0);
  NeedReadable(n);
  psfdelete(context, Text(n, kShortNameCut));
  psopdec_(context, 1);
}

void op_renamefile(InterpContext* context, const PsObject*) {
  PsObject *a, *b;
  psopget2_(context, kMaskString, kMaskString, &a, &b, 1);
  NeedReadable(a);
  NeedReadable(b);
  psfrename(context, Text(a, kShortNameCut), Text(b, kShortNameCut));
  psopdec_(context, 2);
}

// filenameforall: frame tag(528) proc scratch IN_filenameforall, the
// procedure running above it with the name on the operand stack. False
// when the enumerator has no further name.
bool NextName(InterpContext* context, std::string_view pattern, const PsObject& proc,
              const PsObject& scratch) {
  std::string name;
  if (psfdirnext(context, pattern, &name) != 0) return false;
  ExecRoom(context, 2);
  PsObject op;
  ps_oper(&op, kOpINFilenameforallOp);
  Exec* e = psexec_engine_(context);
  ExecPush(e, &op);
  ExecPush(e, &proc);
  const int64_t n = static_cast<int64_t>(name.size()) < scratch.length
                        ? static_cast<int64_t>(name.size())
                        : scratch.length;
  if (n > 0) std::memcpy(PSSTR_Ptr(&scratch), name.data(), static_cast<size_t>(n));
  PsObject part;
  PSSTR_Spawn(&scratch, 0, n, &part);
  pspushobj(context, part);
  return true;
}

void op_filenameforall(InterpContext* context, const PsObject*) {
  PsObject *pattern, *proc, *scratch;
  psopget3_(context, kMaskString, kMaskProc, kMaskString, &pattern, &proc, &scratch, 2);
  NeedReadable(pattern);
  NeedWritable(scratch);
  ExecRoom(context, 5);
  const std::string t = Text(pattern, kShortNameCut);
  const PsObject p = *proc, s = *scratch;
  psopdec_(context, 3);
  PsObject tag;
  psframe_tag(&tag, kOpINFilenameforallOp);
  Exec* e = psexec_engine_(context);
  ExecPush(e, &tag);
  ExecPush(e, &p);
  ExecPush(e, &s);
  if (!NextName(context, t, p, s)) ExecPopN(e, 3);
}

void op_IN_filenameforall(InterpContext* context, const PsObject*) {
  Exec* e = psexec_engine_(context);
  const PsObject* scratch = ExecIndex(e, 0);
  const PsObject* proc = ExecIndex(e, 1);
  const PsObject* tag = ExecIndex(e, 2);
  if (!scratch || !proc || !tag || scratch->type != kPsString || proc->type != kPsArray ||
      !psframe_istag(tag, kOpINFilenameforallOp))
    PS_THROW(kPse_unregistered);
  // The enumerator keeps its own place between calls.
  const PsObject p = *proc, s = *scratch;
  if (!NextName(context, std::string_view(), p, s)) ExecPopN(e, 3);
}

// ----- run ---------------------------------------------------------------------------------------

bool PassThrough(InterpContext* context) {
  return context->host.DeviceProc && ps_devcaps_word(context, kDevCapsRunFiles) != 0;
}

// A string of the name in global VM (END_run releases it; a restore inside
// the file cannot take it away).
PsObject GlobalName(InterpContext* context, const std::string& name) {
  VmState* v = ps_vmstate(context);
  const uint32_t wasGlobal = v ? VmStateIsGlobal(v) : 1;
  if (v) VmStateSetGlobal(v, 1);
  PsObject s;
  rt_TryBlock blk;
  RT_TRY(blk) { PSSTR_NewAlloc(context, name.data(), static_cast<int64_t>(name.size()), &s); }
  RT_CATCH(blk) {
    if (v) VmStateSetGlobal(v, wasGlobal);
    rt_RethrowException(&blk.code);
  }
  if (v) VmStateSetGlobal(v, wasGlobal);
  return s;
}

// Offers a file to the device: true when the device took it (it is then
// not run). With a false answer the end-of-run frame is on the execution
// stack when the device asked to hear of the end.
bool OfferToDevice(InterpContext* context, const std::string& name) {
  std::string record = name;
  record.push_back('\0');
  if (ps_devcall_(context, DV_RUN_BEGIN, record.data()) == 0) {
    ++context->DeclinedCalls;
    return true;
  }
  const PsObject s = GlobalName(context, name);
  psrun_pushend_(context, &s, 1);
  return false;
}

void op_run(InterpContext* context, const PsObject*) {
  PsObject* n;
  psopget1_(context, kMaskString, &n, 0);
  NeedReadable(n);
  const std::string name = Text(n, kShortNameCut);
  psfile_checkopenlimit_(context);
  // Room for END_run's frame, closefile and the two file entries.
  ExecRoom(context, 6);
  std::string opened;
  GcoRef<FFs> s(psfile_openrun_(context, name, &opened));
  if (!s) PS_THROW(kPse_undefinedfilename);
  // The device is offered the file that was checked and opened, never a
  // name of the document's that it would resolve on its own.
  if (PassThrough(context) && OfferToDevice(context, opened)) {
    psopdec_(context, 1);
    return;
  }
  FFs* stream = s.release();
  psobjtrack2_(context, gco::AsGeneric(stream), 1);
  PsObject close, literal;
  ps_oper(&close, kOpClosefile);
  ps_file(&literal, stream);
  const PsObject executable = ps_make(kPsFile, kPsExec, literal.value);
  Exec* e = psexec_engine_(context);
  ExecPush(e, &close);
  ExecPush(e, &literal);
  ExecPush(e, &executable);
  psopdec_(context, 1);
}

}  // namespace

// The run-file pass-through of exec: an executable file over an operating-
// system file at its start is offered to the device. A closed or stale file
// raises ioerror and a file that cannot be read invalidfileaccess, so exec
// never runs what read would refuse.
extern "C" int check_execfile(InterpContext* context, const PsObject* file) {
  if (!(file->attributes & kPsExec)) return 0;
  FFs* s = file->value.file;
  if (!s) return 0;  // the engine raises ioerror for the file without a stream
  if (!psfile_isopen_(context, s)) PS_THROW(kPse_ioerror);
  if (!(s->Mode & FFS_READ)) PS_THROW(kPse_invalidfileaccess);
  // Executing a stream whose read is in progress below a running procedure
  // would re-enter that read.
  NeedIdle(s);
  if (!PassThrough(context)) return 0;
  FFsOS* os = SafeCast<FFsOS>(s);
  if (!os || SafeCast<FFsStd>(s)) return 0;
  int64_t position = -1;
  rt_TryBlock blk;
  RT_TRY(blk) { position = FFsTell(s); }
  RT_CATCH(blk) {
    // No position: not offered.
    position = -1;
  }
  if (position != 0) return 0;
  ExecRoom(context, 4);
  return OfferToDevice(context, FFsOSGetName(os)) ? 1 : 0;
}

extern "C" void OpFileRegister(InterpContext* context) {
  psregister_(context, kOpCurrentfile, "currentfile", op_currentfile);
  psregister_(context, kOpFile, "file", op_file);
  psregister_(context, kOpFlush, "flush", op_flush);
  psregister_(context, kOpFlushfile, "flushfile", op_flushfile);
  psregister_(context, kOpPrint, "print", op_print);
  // printobject, writeobject and filter.
  OpFilterRegister(context);
  psregister_(context, kOpRead, "read", op_read);
  psregister_(context, kOpReadhexstring, "readhexstring", op_readhexstring);
  psregister_(context, kOpReadline, "readline", op_readline);
  psregister_(context, kOpReadstring, "readstring", op_readstring);
  psregister_(context, kOpToken, "token", op_token);
  psregister_(context, kOpWrite, "write", op_write);
  psregister_(context, kOpWritehexstring, "writehexstring", op_writehexstring);
  psregister_(context, kOpWritestring, "writestring", op_writestring);
  psregister_(context, kOpEq, "=", nullptr);
  psregister_(context, kOpEqEq, "==", nullptr);
  psregister_(context, kOpBytesavailable, "bytesavailable", op_bytesavailable);
  psregister_(context, kOpClosefile, "closefile", op_closefile);
  psregister_(context, kOpCurrentobjectformat, "currentobjectformat", op_currentobjectformat);
  psregister_(context, kOpDeletefile, "deletefile", op_deletefile);
  psregister_(context, kOpFilenameforall, "filenameforall", op_filenameforall);
  psregister_(context, kOpINFilenameforallOp, "IN_filenameforall", op_IN_filenameforall);
  psregister_(context, kOpFileposition, "fileposition", op_fileposition);
  psregister_(context, kOpRenamefile, "renamefile", op_renamefile);
  psregister_(context, kOpResetfile, "resetfile", op_resetfile);
  psregister_(context, kOpRun, "run", op_run);
  psregister_(context, kOpSetfileposition, "setfileposition", op_setfileposition);
  psregister_(context, kOpSetobjectformat, "setobjectformat", op_setobjectformat);
  psregister_(context, kOpStack, "stack", nullptr);
  psregister_(context, kOpStatus, "status", op_status);
  psregister_(context, kOpPstack, "pstack", nullptr);
  psregister_(context, kOpENDRunOp, "END_run", op_END_run);
}
