// The error registry: ErrorMgr, ErrorBase, Error and the throw functions.
#include <cstring>

#include "runtime/gco_strmap.h"
#include "runtime/rt_error.h"

// Turns error messages into codes and back, and throws errors by code. A code is the interned name
// cut from the front of a message, so codes are compared as pointers, not as text. ErrorMgr keeps
// one set of names; a class built on ErrorBase has a table of message and code pairs, registers
// its messages when it is set up and clears the codes when it is torn down. The public functions
// bind the class they need before they call its slots or read its data. Both throw functions end
// in rt_ThrowException.
const char* const kStandardErrorMessages[kErr_Count] = {
    "Unknown: Unknown Error Occurred",
    "Failure: Internal / Unexpected Catastrophic Condition",
    "Abort: User requested operation be aborted",
    "AbstractMethod: Attempt to Invoke Abstract Virtual Function",
    "Unimplemented: Unimplemented Feature",
    "OutOfMemory: Out Of Memory",
    "RangeCheck: Value Out Of Range or Index Out Of Bounds",
    "LimitCheck: Internal Limit exceeded",
    "UndefinedResult: Divide by Zero or Other Undefined Error",
    "NotFound: Expected Item Not Found",
    "AlreadyExists: Item Already Exists",
    "SyntaxError: Data Format Error on input",
    "TypeError: Wrong Data Type on input",
    "IOError: I/O Error",
    "DataError: Data Encoding / Syntax Error on input",
    "EOFError: Unexpected End Of File",
    "DiskFull: No Space Left on Device",
    "FileNotFound: File Not Found",
    "FileExists: File Already Exists",
    "AccessDenied: Permission Error / Requested Access Denied",
    "PasswordRequired: Try again with appropriate password",
    "VersionError: Unsupported Version",
};

namespace {

// ErrorMgr's class data: the set of interned error names. Each name carries
// as its code word the full message it was first registered with.
struct ErrorMgrData {
  StringSet* names;
};

// Reads the data of gErrorMgr whatever class a slot was called with, so there is one set for all
// callers.
ErrorMgrData* MgrData() { return gco::ClassData<ErrorMgrData>(gErrorMgr); }

int ErrorMgr_FactoryInit(GcoClass* c) {
  // A call for another class leaves the shared set alone, and an existing set is kept, because
  // codes already handed out are names inside it.
  if (c == gErrorMgr && !MgrData()->names) MgrData()->names = StringSetNew();
  return 0;
}

void ErrorMgr_FactoryDone(GcoClass* c) {
  if (c == gErrorMgr) GCO_DisPtr(&MgrData()->names);
}

// Zero is not blank, so a scan over blanks stops at the terminator. Bytes from 128 up are not
// blank either: they are negative where char is signed and above 32 where it is not.
inline bool IsBlank(char c) { return c >= 1 && c <= 32; }

// The name is the text before the colon, without surrounding blanks.
rt_Code ErrorMgr_RegisterSlot(GcoClass*, const char* message) {
  RT_ASSERT(message);
  const char* p = message;
  while (IsBlank(*p)) ++p;
  // The name is the text before the colon without the blanks in front of
  // it, or the whole rest when there is no colon; the message is kept from
  // its first non-blank character.
  const char* colon = std::strchr(p, ':');
  // With "  RangeCheck : Value", p stands on the R and the colon is 11 characters on, so length
  // starts at 11 and the loop below cuts it to 10.
  size_t length = colon ? static_cast<size_t>(colon - p) : std::strlen(p);
  if (colon)
    while (length > 0 && p[length - 1] == ' ') --length;
  return StringSetInternBytes(MgrData()->names, p, static_cast<int64_t>(length),
                              const_cast<char*>(p));
}

// Codes are known by identity: only the interned name itself is a code.
const char* ErrorMgr_MessageSlot(GcoClass*, rt_Code code) {
  StringSet* names = MgrData()->names;
  if (!code || !names) return nullptr;
  void* message = nullptr;
  // The key found must be the very pointer passed in. A caller's own copy of the text "RangeCheck"
  // gets null here, even though the name is registered.
  if (StrMapFind(names->map, code, &message) != code) return nullptr;
  return static_cast<const char*>(message);
}

ErrorTableData* TableOf(GcoClass* c) { return gco::ClassData<ErrorTableData>(c); }

int ErrorBase_FactoryInit(GcoClass* c) {
  ErrorTableData* t = TableOf(c);
  // Fills in the code half of each pair from its message. ErrorBase itself starts with a count of
  // 0, so the loop does nothing for it.
  for (int32_t k = 0; k < t->count; ++k) t->pairs[k].code = ErrorMgr_Register(t->pairs[k].message);
  return 0;
}

void ErrorBase_FactoryDone(GcoClass* c) {
  ErrorTableData* t = TableOf(c);
  for (int32_t k = 0; k < t->count; ++k) t->pairs[k].code = nullptr;
}

GcoClass* ErrorBase_Table(GcoClass* c) { return c; }

// The cursor holds the index to read next. With two pairs it goes from 0 to 1 to 2; the call after
// that returns null and leaves it at 2.
rt_Code ErrorBase_NextCode(GcoClass* c, int32_t* cursor) {
  ErrorTableData* t = TableOf(c);
  if (*cursor < t->count) return t->pairs[(*cursor)++].code;
  return nullptr;
}

rt_Code ErrorBase_FirstCode(GcoClass* c, int32_t* cursor) {
  *cursor = 0;
  // Goes through the class call, so a class with its own NextCode slot is also started correctly.
  return gco::ccall<ErrorBaseCls::NextCode>(c, cursor);
}

// Not const, because ErrorBase_FactoryInit writes the codes into it.
ErrorPair gErrorPairs[kErr_Count] = RT_STANDARD_ERROR_PAIRS;

}  // namespace

rt_Code ErrorMgr_Register(const char* message) {
  return gco::ccall<ErrorMgrCls::Register>(ErrorMgrBind(), message);
}

const char* ErrorMgr_Message(rt_Code code) {
  return gco::ccall<ErrorMgrCls::Message>(ErrorMgrBind(), code);
}

rt_Code ErrorBase_CodeAt(GcoClass* errorClass, int k) {
  // The Table slot names the class whose table is used, which is the class itself by default. The
  // index is checked against that table's count.
  GcoClass* t = gco::ccall<ErrorBaseCls::Table>(BINDCLASS(errorClass));
  ErrorTableData* d = TableOf(t);
  RT_ASSERT(k >= 0 && k < d->count);
  return d->pairs[k].code;
}

int32_t ErrorBase_Count(GcoClass* errorClass) { return TableOf(BINDCLASS(errorClass))->count; }

void rt_Error_Throw(rt_Code code, const char* file, int32_t line) {
  rt_Error_Throw2(code, nullptr, file, line);
}

void rt_Error_Throw2(rt_Code code, const char* message, const char* file, int32_t line) {
  // A message from the caller wins over the registered one. For a code ErrorMgr does not know, the
  // message stays null and is passed on as null.
  if (!message) message = ErrorMgr_Message(code);
  rt_ThrowException(code, message, file, line);
}

GCO_CLASS_WITH_DATA(ErrorMgr, ErrorMgrData, {nullptr},
                    {
                        .instance = {},
                        .klass = {gco::slot<GenericCls::FactoryInit, ErrorMgr_FactoryInit>(),
                                  gco::slot<GenericCls::FactoryDone, ErrorMgr_FactoryDone>(),
                                  gco::slot<ErrorMgrCls::Register, ErrorMgr_RegisterSlot>(),
                                  gco::slot<ErrorMgrCls::Message, ErrorMgr_MessageSlot>()},
                    })

GCO_CLASS_WITH_DATA(ErrorBase, ErrorTableData, (ErrorTableData{nullptr, 0}),
                    {
                        .instance = {},
                        .klass = {gco::slot<GenericCls::FactoryInit, ErrorBase_FactoryInit>(),
                                  gco::slot<GenericCls::FactoryDone, ErrorBase_FactoryDone>(),
                                  gco::slot<ErrorBaseCls::Table, ErrorBase_Table>(),
                                  gco::slot<ErrorBaseCls::FirstCode, ErrorBase_FirstCode>(),
                                  gco::slot<ErrorBaseCls::NextCode, ErrorBase_NextCode>()},
                    })

GCO_ERROR_CLASS(Error, gErrorPairs)
