// PostScript errors and the fatal interpreter errors.
//
// `PSE` holds the 27 PostScript errors, `PSFE` the 11 fatal errors of
// interpreter start-up and error handling. Both are error classes of the
// runtime registry: a code is the interned error name, so the same name has
// the same code in every table that holds it. Codes are valid until
// GCO_Done: look them up where they are used, never keep them.
//
// Raising: PS_THROW(kPse_typecheck). The code travels as the message too,
// so a handler that prints blk.message prints the error's name.
#pragma once

#include <cstdint>

#include "runtime/rt_error.h"

struct InterpContext;

struct PSE {
  using Super = ErrorBase;
  ErrorBase super;
};
GCO_DECLARE_CLASS(PSE);
inline ErrorBase* PSEAsErrorBase(PSE* e) { return gco::Up<ErrorBase>(e); }

struct PSFE {
  using Super = ErrorBase;
  ErrorBase super;
};
GCO_DECLARE_CLASS(PSFE);
inline ErrorBase* PSFEAsErrorBase(PSFE* e) { return gco::Up<ErrorBase>(e); }

// PostScript errors in table order.
enum PseIndex : int {
  kPse_configurationerror,
  kPse_dictfull,
  kPse_dictstackoverflow,
  kPse_dictstackunderflow,
  kPse_execstackoverflow,
  kPse_interrupt,
  kPse_invalidaccess,
  kPse_invalidexit,
  kPse_invalidfileaccess,
  kPse_invalidfont,
  kPse_invalidrestore,
  kPse_ioerror,
  kPse_limitcheck,
  kPse_nocurrentpoint,
  kPse_rangecheck,
  kPse_stackoverflow,
  kPse_stackunderflow,
  kPse_syntaxerror,
  kPse_timeout,
  kPse_typecheck,
  kPse_undefined,
  kPse_undefinedfilename,
  kPse_undefinedresource,
  kPse_undefinedresult,
  kPse_unmatchedmark,
  kPse_unregistered,
  kPse_VMerror,
  kPse_Count
};

// Fatal interpreter errors in table order.
enum PsfeIndex : int {
  kPsfe_Exit,
  kPsfe_Stop,
  kPsfe_inimem,
  kPsfe_ininam,
  kPsfe_inifil,
  kPsfe_sysdic,
  kPsfe_sysarg,
  kPsfe_startup,
  kPsfe_errhndlr,
  kPsfe_inigfx,
  kPsfe_Exec,
  kPsfe_Count
};

// The code of PostScript error k (binds PSE on first use).
inline rt_Code Pse_Code(int k) { return ErrorBase_CodeAt(PSEBind(), k); }
// The code of fatal error k (binds PSFE on first use).
inline rt_Code Psfe_Code(int k) { return ErrorBase_CodeAt(PSFEBind(), k); }

// Raises a code as a PostScript error: rt_ThrowException(code, code, file,
// line). Never returns.
[[noreturn]] void ps_throw_code(rt_Code code, const char* file, int32_t line);
// Raises PostScript error k.
[[noreturn]] void ps_throw(int k, const char* file, int32_t line);
// Raises fatal error k.
[[noreturn]] void ps_throw_fatal(int k, const char* file, int32_t line);

#define PS_THROW(k) ps_throw((k), __FILE__, __LINE__)
#define PS_THROW_FATAL(k) ps_throw_fatal((k), __FILE__, __LINE__)
#define PS_THROW_CODE(code) ps_throw_code((code), __FILE__, __LINE__)

// True when code is PostScript error k.
inline bool ps_is_error(rt_Code code, int k) { return code == Pse_Code(k); }
// True for a code of the PostScript error table.
bool ps_is_pserror(rt_Code code);
// True for a code of the PostScript or the fatal error table (the errors
// of the interpreter, as opposed to those of the runtime and the streams).
bool ps_is_interp_error(rt_Code code);

// Writes the text and a newline to the standard error file and flushes it.
// Nothing happens with a null context or without a standard error file.
void pser_print_(InterpContext* context, const char* text);
// Writes the error's registered message with pser_print_; a code without a
// message gives "Fatal Error: unrecognized error " and the code's text.
void pserror_(InterpContext* context, rt_Code code);

// ----- result codes of the programming interface ------------------------------------

// Result codes of the interface.
enum ZmuResult : uint32_t {
  kZmuSuccess = 0,
  kZmuFailure = 1,          // Unknown, Failure, AbstractMethod, unregistered, errhndlr
  kZmuUndefinedResult = 2,  // UndefinedResult, undefinedresult
  kZmuOutOfMemory = 3,      // OutOfMemory, VMerror
  kZmuDiskFull = 4,
  kZmuAbort = 5,         // Abort, interrupt
  kZmuFileNotFound = 6,  // FileNotFound, undefinedfilename
  kZmuFileExists = 7,
  kZmuAccessDenied = 8,
  kZmuPasswordRequired = 9,
  kZmuIOError = 10,       // IOError, ioerror
  kZmuError = 11,         // every other error
  kZmuStartupError = 12,  // the fatal start-up errors
  kZmuVersionError = 13,
  kZmuUnimplemented = 14,
};

// The result code of an error code (0 for none).
extern "C" uint32_t clean_error(rt_Code code);
