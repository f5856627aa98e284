// The error registry. An error is named by the text before the colon of its
// message; the code of an error is the address of its interned name, so the
// same name yields the same code in every error class. Codes are valid from
// the binding of their class until GCO_Done: never keep one across runs.
//
// Obtaining a code: bind the error class, read pair k of its table:
//   rt_Code c = Error_Code(kErr_RangeCheck);
//   RT_THROW(c);                      // or RT_THROW_ERR(kErr_RangeCheck)
#pragma once

#include <iterator>

#include "runtime/gco.h"

// One entry of an error class's table.
struct ErrorPair {
  const char* message;  // "Name: text"
  rt_Code code;         // 0 while the class is unbound
};

// Class data of every error class.
struct ErrorTableData {
  ErrorPair* pairs;
  int32_t count;
};

struct ErrorMgr {
  using Super = Generic;
  Generic super;
};
GCO_DECLARE_CLASS(ErrorMgr);
GCO_SLOT_COUNTS(ErrorMgr, 4, 6);
namespace ErrorMgrCls {
using Register = gco::Slot<6, rt_Code(GcoClass*, const char* message)>;
using Message = gco::Slot<7, const char*(GcoClass*, rt_Code code)>;
}  // namespace ErrorMgrCls

// The base of every error class; only its class side is used.
struct ErrorBase {
  using Super = Generic;
  Generic super;
};
GCO_DECLARE_CLASS(ErrorBase);
GCO_SLOT_COUNTS(ErrorBase, 4, 7);
namespace ErrorBaseCls {
using Table = gco::Slot<6, GcoClass*(GcoClass*)>;
using FirstCode = gco::Slot<7, rt_Code(GcoClass*, int32_t* cursor)>;
using NextCode = gco::Slot<8, rt_Code(GcoClass*, int32_t* cursor)>;
}  // namespace ErrorBaseCls

// The 22 standard errors.
struct Error {
  using Super = ErrorBase;
  ErrorBase super;
};
GCO_DECLARE_CLASS(Error);

enum ErrorIndex : int {
  kErr_Unknown,
  kErr_Failure,
  kErr_Abort,
  kErr_AbstractMethod,
  kErr_Unimplemented,
  kErr_OutOfMemory,
  kErr_RangeCheck,
  kErr_LimitCheck,
  kErr_UndefinedResult,
  kErr_NotFound,
  kErr_AlreadyExists,
  kErr_SyntaxError,
  kErr_TypeError,
  kErr_IOError,
  kErr_DataError,
  kErr_EOFError,
  kErr_DiskFull,
  kErr_FileNotFound,
  kErr_FileExists,
  kErr_AccessDenied,
  kErr_PasswordRequired,
  kErr_VersionError,
  kErr_Count
};

// The standard messages in table order; other error classes repeat them.
extern const char* const kStandardErrorMessages[kErr_Count];
// The initializer of a table of the standard messages (codes null until
// its class binds). Every error class owns its table, so a class that
// repeats the standard messages has a table of its own made with this.
#define RT_STANDARD_ERROR_PAIRS                                                     \
  {                                                                                 \
      {kStandardErrorMessages[0], nullptr}, {kStandardErrorMessages[1], nullptr},   \
      {kStandardErrorMessages[2], nullptr}, {kStandardErrorMessages[3], nullptr},   \
      {kStandardErrorMessages[4], nullptr}, {kStandardErrorMessages[5], nullptr},   \
      {kStandardErrorMessages[6], nullptr}, {kStandardErrorMessages[7], nullptr},   \
      {kStandardErrorMessages[8], nullptr}, {kStandardErrorMessages[9], nullptr},   \
      {kStandardErrorMessages[10], nullptr}, {kStandardErrorMessages[11], nullptr}, \
      {kStandardErrorMessages[12], nullptr}, {kStandardErrorMessages[13], nullptr}, \
      {kStandardErrorMessages[14], nullptr}, {kStandardErrorMessages[15], nullptr}, \
      {kStandardErrorMessages[16], nullptr}, {kStandardErrorMessages[17], nullptr}, \
      {kStandardErrorMessages[18], nullptr}, {kStandardErrorMessages[19], nullptr}, \
      {kStandardErrorMessages[20], nullptr}, {kStandardErrorMessages[21], nullptr}  \
  }
static_assert(kErr_Count == 22, "RT_STANDARD_ERROR_PAIRS lists every standard message");

// Interns the name of a message; returns its code.
rt_Code ErrorMgr_Register(const char* message);
// The full message first registered for a code, or null.
const char* ErrorMgr_Message(rt_Code code);
// Binds an error class and returns the code of pair k.
rt_Code ErrorBase_CodeAt(GcoClass* errorClass, int k);
// The number of pairs of an error class.
int32_t ErrorBase_Count(GcoClass* errorClass);
inline rt_Code Error_Code(int k) { return ErrorBase_CodeAt(ErrorBind(), k); }
// The error's name: the code is the interned name itself.
inline const char* rt_CodeName(rt_Code code) { return code ? code : "(none)"; }

RT_EXPORT __attribute__((noreturn)) void rt_Error_Throw(rt_Code code, const char* file, int32_t line);
RT_EXPORT __attribute__((noreturn)) void rt_Error_Throw2(rt_Code code, const char* message,
                                           const char* file, int32_t line);

#define RT_THROW(code) rt_Error_Throw((code), __FILE__, __LINE__)
#define RT_THROW_MSG(code, message) rt_Error_Throw2((code), (message), __FILE__, __LINE__)
#define RT_THROW_ERR(k) rt_Error_Throw(Error_Code(k), __FILE__, __LINE__)

// Defines an error class whose table is the array `pairs` (ErrorPair[]).
#define GCO_ERROR_CLASS(Xxx, pairs)                                                     \
  GCO_CLASS_WITH_DATA(Xxx, ErrorTableData,                                              \
                      (ErrorTableData{(pairs), static_cast<int32_t>(std::size(pairs))}), \
                      {.instance = {}, .klass = {}})
