// The PostScript and fatal interpreter error classes and error reporting.
#include "interp/pserror.h"

#include <cstring>

#include "streams/ffs.h"
#include "interp/interp.h"

namespace {

// Entry k must be the error that PseIndex numbers k, because Pse_Code(k) looks the code up by
// position: kPse_dictfull is 1 and "dictfull" is the second entry. An error added or moved here
// has to change in the enum too. An entry too many does not compile, but one too few silently
// leaves a null pair at the end.
ErrorPair gPsePairs[kPse_Count] = {
    {"configurationerror: setpagedevice or setdevparams request cannot be satisfied", nullptr},
    {"dictfull: No more room in dictionary", nullptr},
    {"dictstackoverflow: Too many begin operators", nullptr},
    {"dictstackunderflow: Too many end operators", nullptr},
    {"execstackoverflow: Executive stack nesting too deep", nullptr},
    {"interrupt: External interrupt request", nullptr},
    {"invalidaccess: Attempt to violate access attribute", nullptr},
    {"invalidexit: exit not in loop", nullptr},
    {"invalidfileaccess: Unacceptable access string", nullptr},
    {"invalidfont: Invalid Font resource name or font or CIDFont dictionary", nullptr},
    {"invalidrestore: Improper restore", nullptr},
    {"ioerror: Input/output error", nullptr},
    {"limitcheck: Implementation limit exceeded", nullptr},
    {"nocurrentpoint: Current point undefined", nullptr},
    {"rangecheck: Operand out of bounds", nullptr},
    {"stackoverflow: Operand stack overflow", nullptr},
    {"stackunderflow: Operand stack underflow", nullptr},
    {"syntaxerror: PostScript language syntax error", nullptr},
    {"timeout: Time limit exceeded", nullptr},
    {"typecheck: Operand of wrong type", nullptr},
    {"undefined: Name not known", nullptr},
    {"undefinedfilename: File not found", nullptr},
    {"undefinedresource: Resource PSEPtr not found", nullptr},
    {"undefinedresult: Overflow, underflow, or meaningless result", nullptr},
    {"unmatchedmark: Expected mark not on stack", nullptr},
    {"unregistered: Internal error", nullptr},
    {"VMerror: Virtual memory exhausted", nullptr},
};

// The same pairing by position holds with PsfeIndex: kPsfe_inimem is 2, the third entry.
ErrorPair gPsfePairs[kPsfe_Count] = {
    {"Exit: Fatal error: exit", nullptr},
    {"Stop: Fatal error: stop", nullptr},
    {"inimem: Fatal error: initializing memory", nullptr},
    {"ininam: Fatal error: initializing name index", nullptr},
    {"inifil: Fatal error: initializing file system", nullptr},
    {"sysdic: Fatal error: initializing system dictionary", nullptr},
    {"sysarg: Fatal error: creating system arguments", nullptr},
    {"startup: Fatal error: setting up startup procedure", nullptr},
    {"errhndlr: Fatal error: handling PostScript error", nullptr},
    {"inigfx: Fatal error: initializing graphics", nullptr},
    {"Exec: Fatal error: initializing postscript executive", nullptr},
};

}  // namespace

void ps_throw_code(rt_Code code, const char* file, int32_t line) {
  // The code goes in twice, as the error and as its message.
  rt_ThrowException(code, code, file, line);
}

void ps_throw(int k, const char* file, int32_t line) { ps_throw_code(Pse_Code(k), file, line); }

void ps_throw_fatal(int k, const char* file, int32_t line) {
  ps_throw_code(Psfe_Code(k), file, line);
}

bool ps_is_pserror(rt_Code code) {
  // No error counts as no PostScript error, and the answer comes before Pse_Code would bind the
  // class.
  if (!code) return false;
  for (int k = 0; k < kPse_Count; ++k)
    if (code == Pse_Code(k)) return true;
  return false;
}

bool ps_is_interp_error(rt_Code code) {
  if (ps_is_pserror(code)) return true;
  // A false answer above can also mean a null code, so null is ruled out here before the fatal
  // table is searched.
  if (!code) return false;
  for (int k = 0; k < kPsfe_Count; ++k)
    if (code == Psfe_Code(k)) return true;
  return false;
}

void pser_print_(InterpContext* context, const char* text) {
  if (!context || !context->StdErr) return;
  FFs* err = context->StdErr;
  // A null text still gives the newline and the flush.
  if (text) FFsWrite(err, text, static_cast<int64_t>(std::strlen(text)));
  FFsWrite(err, "\n", 1);
  FFsFlush(err);
}

void pserror_(InterpContext* context, rt_Code code) {
  const char* message = code ? ErrorMgr_Message(code) : nullptr;
  if (message) {
    pser_print_(context, message);
    return;
  }
  // The prefix is written straight to the file, ahead of the checks in pser_print_, so the same
  // checks are needed here.
  if (!context || !context->StdErr) return;
  FFs* err = context->StdErr;
  static const char kPrefix[] = "Fatal Error: unrecognized error ";
  // The size less one leaves out the closing zero byte. No newline follows, so the code's text
  // from pser_print_ ends the same line.
  FFsWrite(err, kPrefix, static_cast<int64_t>(sizeof kPrefix - 1));
  pser_print_(context, rt_CodeName(code));
}

// These name the two tables, which are visible only in this source, and so must stay below them.
GCO_ERROR_CLASS(PSE, gPsePairs)
GCO_ERROR_CLASS(PSFE, gPsfePairs)

extern "C" uint32_t clean_error(rt_Code code) {
  if (!code) return kZmuSuccess;
  auto is = [code](rt_Code c) { return code == c; };
  // Codes are looked up afresh on every call and not kept in statics, since they die with
  // GCO_Done.
  auto err = [](int k) { return Error_Code(k); };
  auto pse = [](int k) { return Pse_Code(k); };
  // The first match wins. A runtime error and its PostScript counterpart have separate codes, so
  // both are tested to give one result.
  if (is(err(kErr_UndefinedResult)) || is(pse(kPse_undefinedresult))) return kZmuUndefinedResult;
  if (is(err(kErr_OutOfMemory)) || is(pse(kPse_VMerror))) return kZmuOutOfMemory;
  if (is(err(kErr_DiskFull))) return kZmuDiskFull;
  if (is(err(kErr_Abort)) || is(pse(kPse_interrupt))) return kZmuAbort;
  if (is(err(kErr_FileNotFound)) || is(pse(kPse_undefinedfilename))) return kZmuFileNotFound;
  if (is(err(kErr_IOError)) || is(pse(kPse_ioerror))) return kZmuIOError;
  if (is(err(kErr_DataError))) return kZmuError;
  if (is(err(kErr_Unimplemented))) return kZmuUnimplemented;
  if (is(err(kErr_VersionError))) return kZmuVersionError;
  if (is(err(kErr_FileExists))) return kZmuFileExists;
  if (is(err(kErr_AccessDenied))) return kZmuAccessDenied;
  if (is(err(kErr_PasswordRequired))) return kZmuPasswordRequired;
  // Exit and Stop are not in this list and end as kZmuError; errhndlr is a failure, tested next.
  for (int k : {kPsfe_inimem, kPsfe_ininam, kPsfe_inifil, kPsfe_sysdic, kPsfe_sysarg, kPsfe_startup,
                kPsfe_inigfx, kPsfe_Exec})
    if (is(Psfe_Code(k))) return kZmuStartupError;
  if (is(Psfe_Code(kPsfe_errhndlr)) || is(err(kErr_Unknown)) || is(err(kErr_Failure)) ||
      is(err(kErr_AbstractMethod)) || is(pse(kPse_unregistered)))
    return kZmuFailure;
  // Errors without a result of their own end here: typecheck matches no test above and gives 11.
  return kZmuError;
}
