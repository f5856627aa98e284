// Interpreter start-up (zmuint) and shut-down (zmufin).
//
// Start-up brings a zeroed InterpContext, whose host fields are filled, to
// the state in which the job monitor can run. Each step that has a fatal
// error of its own runs under its own guard: when it fails, the fatal
// error's message goes to the standard error file (once that is open) and
// start-up answers 12. Shut-down releases everything start-up made, step by
// step, so that a failing step does not keep the later ones from running;
// streams that a document left open are closed (without running PostScript)
// while the VM they may look at still exists.
#include <cstring>

#include "streams/ffs_file.h"
#include "interp/exec.h"
#include "interp/ostack.h"
#include "interp/vmstate.h"
#include "ops/op_control.h"
#include "interp/gstate.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#include "input/psfile.h"
#include "fonts/widecmap.h"
#include "interp/psnative.h"
#include "ops/psops.h"
#include "interp/psseams.h"
#include "ops/pspdf.h"
#include "interp/psvm.h"
#include "procsets/sysdict.h"
#include "job/zmu.h"
#include "paint/dvcaps.h"
#include "paint/dvsend.h"
#include "paint/paint.h"
#include "job/zmu_imp.h"

using zmu_detail::Guarded;
using zmu_detail::Outcome;

namespace {

// The most operators a host registers (numbers 600 to 699).
constexpr int32_t kMaxHostOps = kExecOpSlots - kExecFirstHostOp;

// The device of a context whose host gave none: every call is done.
int32_t NullDevice(int32_t, void*, InterpContext*) { return 0; }

// Runs one start-up step; when it fails, writes the step's fatal error and
// answers false.
template <class F>
bool Step(InterpContext* context, int fatal, F&& fn) {
  rt_TryBlock blk;
  RT_TRY(blk) { fn(); }
  RT_CATCH(blk) {}
  if (!blk.code) return true;
  zmu_detail::WriteError(context, Psfe_Code(fatal));
  return false;
}

// Host operators: the enumerator answers their number n first, then fills
// the name and procedure of each. Operator i becomes number 600 + i; more
// than 100 would reach number 700, which is refused (unregistered). A name
// must be terminated inside the buffer, non-empty, and no longer than the
// name table allows.
void RegisterHostOps(InterpContext* context) {
  PsExtOpEnumerator enumerate = context->host.ExtOpEnumerator;
  if (!enumerate) return;
  const int32_t n = enumerate(0, nullptr, nullptr, nullptr);
  if (n == 0) return;
  if (n < 0) PS_THROW(kPse_rangecheck);
  if (n > kMaxHostOps) PS_THROW(kPse_unregistered);
  context->HostOps = static_cast<PsHostOpProc*>(rt_clallocX(n, sizeof(PsHostOpProc)));
  context->HostOpCount = n;
  for (int32_t i = 0; i < n; ++i) {
    char name[kExtOpNameBufferSize] = {};
    enumerate(i, name, &context->HostOps[i], context);
    const size_t length = strnlen(name, sizeof name);
    if (length == 0 || length > static_cast<size_t>(kPsNameMax)) PS_THROW(kPse_rangecheck);
    psregister_(context, kExecFirstHostOp + i, name, zmu_ext_op_dispatch);
  }
}

// systemdict's @args: an array of the argument strings, stored while the
// local-into-global check is off.
void DefineArguments(InterpContext* context, int32_t argc, const char* const* argv) {
  Exec* e = context->Exec;
  ExecExecuteOp(e, kOpSystemdict);
  OpLiteral_(context, "/@args");
  OpLiteral_(context, "[");
  for (int32_t i = 0; i < argc; ++i) OpString_(context, argv[i] ? argv[i] : "");
  OpLiteral_(context, "]");
  OpBool_(context, 0);
  ExecExecuteOp(e, kOpLimitaccess);
  ExecExecuteOp(e, kOpPut);
  OpBool_(context, 1);
  ExecExecuteOp(e, kOpLimitaccess);
  // The documents named by the arguments are the job's own input.
  for (int32_t i = 1; i < argc; ++i)
    if (argv[i]) psfile_allow_input_(context, argv[i]);
}

// The start-up procedure on the operand stack goes to the execution stack.
void InstallStartup(InterpContext* context) {
  if (context->host.StartupProc)
    context->host.StartupProc(context);
  else
    zmudefaultstartup(context);
  PsObject* proc;
  psopget_(context, &proc, 0);
  if ((proc->type != kPsArray && proc->type != kPsSeqArray) || !ps_is_exec(*proc))
    PS_THROW(kPse_typecheck);
  const PsObject body = *proc;
  ExecPush(context->Exec, &body);
  psopdec_(context, 1);
}

// Discards a class-system object a field holds, and clears the field.
template <class T>
void Drop(T*& field) {
  Generic* object = reinterpret_cast<Generic*>(field);
  field = nullptr;
  GCO_Discard(object);
}

}  // namespace

// ----- search paths ------------------------------------------------------------------------

void zmu_setsearchpaths(InterpContext* context) {
  const InterpHost& h = context->host;
  FFS_ClearSearchPaths();
  if (h.SearchPath && *h.SearchPath)
    FFS_AppendSearchPath(h.SearchPath);
  else
    FFS_DefaultSearchPath("ZMU_PATH");
  if (h.SearchPath2 && *h.SearchPath2) FFS_AppendSearchPath(h.SearchPath2);
}

// ----- start-up --------------------------------------------------------------------------------

int32_t zmu_init(InterpContext* context, int32_t argc, const char* const* argv) {
  if (argc < 0 || (argc > 0 && !argv)) argc = 0;
  // 1. The runtime and the search path.
  context->ApiResult = 0;
  context->AbortSeen = 0;
  context->GState = nullptr;
  GCO_Init();
  context->core.RuntimeStarted = 1;
  zmu_setsearchpaths(context);

  // 2. Virtual memory and the stacks (the record is reset from PendingError
  // on, so the mark that zmufin is owed a GCO_Done is set again after it).
  const bool memory = Step(context, kPsfe_inimem, [&] { psminit_(context); });
  context->core.RuntimeStarted = 1;
  if (!memory) return kZmuStartupError;
  context->CurrentOperator = kExecOpSlots;  // no operator runs yet
  // 3. The execution engine.
  if (!Step(context, kPsfe_Exec,
            [&] { context->Exec = ExecNew(context->host.StepLimit, context); }))
    return kZmuStartupError;
  // 4. The device and the tuning numbers.
  if (!context->host.DeviceProc) context->host.DeviceProc = NullDevice;
  dvrep_install(context);
  if (context->host.HostTuning1 == 0) context->host.HostTuning1 = 6.0f;
  if (context->host.HostTuning2 == 0) context->host.HostTuning2 = 1.0f;
  // 5. Names; 6. the standard files.
  if (!Step(context, kPsfe_ininam, [&] { psnamini_(context); })) return kZmuStartupError;
  if (!Step(context, kPsfe_inifil, [&] { psfinit_(context); })) return kZmuStartupError;
  // CMaps and encodings named by the job open through its file policy.
  Encoding_SetFileContext(context);
  context->RandomSeed = 1;
  // 7. The graphics state and the device.
  if (!Step(context, kPsfe_inigfx, [&] { psgxini_(context); })) return kZmuStartupError;
  // 8. The system dictionaries, built in global VM.
  if (!Step(context, kPsfe_sysdic, [&] {
        VmStateSetGlobal(ps_vmstate(context), 1);
        psldsysd(context);
      }))
    return kZmuStartupError;
  // 9. The operators written in PostScript become operator objects, except
  // five that stay procedures a job may load and redefine. (An error here
  // escapes to zmuint.)
  psldsysd_bindops(context);
  // 10 and 11. Host operators and the argument array.
  if (!Step(context, kPsfe_sysarg, [&] {
        RegisterHostOps(context);
        DefineArguments(context, argc, argv);
      }))
    return kZmuStartupError;
  // 12. Nothing to run.
  if (argc == 0 && !context->host.StartupProc) return kZmuSuccess;
  // 13. The start-up procedure.
  if (!Step(context, kPsfe_startup, [&] { InstallStartup(context); })) return kZmuStartupError;
  // 14. The PDF interface is offered the document (it accepts nothing).
  if (argc >= 2 && context->host.PdfEnabled && argv[1] && *argv[1]) {
    rt_TryBlock blk;
    RT_TRY(blk) {
      if (Pdf* document = PdfOpenFile(argv[1], context)) GCO_Discard(document);
    }
    RT_CATCH(blk) { return static_cast<int32_t>(clean_error(blk.code)); }
  }
  return kZmuSuccess;
}

int32_t zmuint(InterpContext* context, int32_t argc, const char* const* argv) {
  if (!context) return kZmuFailure;
  int32_t result = kZmuFailure;
  const Outcome o = Guarded(context, [&] { result = zmu_init(context, argc, argv); });
  if (o.kind != 0) result = kZmuFailure;
  return result;
}

// ----- shut-down
// ----------------------------------------------------------------------------------

int32_t zmufin(InterpContext* context) {
  if (!context || !context->core.RuntimeStarted) return 0;
  int32_t result = 0;
  auto step = [&](auto&& fn) {
    if (Guarded(context, fn).kind != 0) result = 1;
  };
  step([&] { zmu_detail::CurrentGState(context); });
  step([&] {
    InterpHost& h = context->host;
    if (h.PdfDocument && !h.PdfDocumentOwned) {
      GCO_Discard(static_cast<Generic*>(h.PdfAuxObject));
      GCO_Discard(static_cast<Generic*>(h.PdfDocument));
      h.PdfAuxObject = nullptr;
      h.PdfDocument = nullptr;
    }
    h.PdfPage = 0;
    h.PdfPageIndex = 0;
  });
  step([&] {
    alignas(8) uint8_t scratch[64] = {};
    dv_send(context, DV_CLOSE, scratch);  // the answer is not read
  });
  step([&] { Encoding_SetFileContext(nullptr); });
  // Streams a document left open go first, while their VM still exists.
  step([&] { psfile_closeall_(context); });
  step([&] { psmfin_(context); });
  step([&] { psffin_(context); });
  step([&] { dvrep_release(context); });
  step([&] {
    Drop(context->Exec);
    Drop(context->FontMatchMap);
    psobjpurge_(context);
  });
  step([&] {
    dv_caps_free_names(&context->DevCaps);
    ps_paint_fin(context);  // the last clip record's copy, a generated palette
    rt_free(context->HostOps);
    context->HostOps = nullptr;
    context->HostOpCount = 0;
  });
  step([&] { FFS_ClearSearchPaths(); });
  context->GState = nullptr;
  context->core.RuntimeStarted = 0;
  GCO_Done();
  return result;
}
