// Operator registration and operator names.
#include <cstring>

#include "interp/exec.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#include "interp/psnative.h"

// Ties an operator number to its name and procedure, first in the Exec slot and then in systemdict
// under the interned name. psopnam_ later reads the name back from that slot.
void psregister_(InterpContext* context, int32_t number, const char* name,
                 PsOperatorProc procedure) {
  if (number < 0 || number >= kExecOpSlots || !name) PS_THROW(kPse_unregistered);
  Exec* e = context ? context->Exec : nullptr;
  PsObject* sd = context ? pssystemdict_(context) : nullptr;
  if (!e || !sd || sd->type != kPsDict) PS_THROW(kPse_unregistered);
  // The slot keeps the interned characters, which live as long as the
  // interpreter.
  PsObject key;
  psnamobj_(context, &key, name, static_cast<int32_t>(std::strlen(name)));
  ExecRegisterOp(e, number, key.value.name, procedure);
  PsValue v{};
  v.i = number;
  // Without a procedure the name is still entered, but with a void value instead of an executable
  // operator.
  const PsObject value = procedure ? ps_make(kPsOperator, kPsExec, v) : ps_make(kPsVoid, 0, v);
  psdadd_(context, sd->value.dict, &key, &value, 0);
}

void psopnam_(InterpContext* context, int32_t number, char* buffer, int32_t size, int32_t flag) {
  Exec* e = context ? context->Exec : nullptr;
  if (!e || number < 0 || number >= kExecOpSlots) PS_THROW(kPse_unregistered);
  const char* name = ExecOpName(e, number);
  if (!name) PS_THROW(kPse_unregistered);
  // Flag 0 demands a procedure or an object besides the name.
  if (flag == 0 && !ExecOpProc(e, number) && !ExecOpObject(e, number)) PS_THROW(kPse_unregistered);
  if (!buffer || size <= 0) return;
  size_t n = std::strlen(name);
  // Cuts long names to leave room for the zero byte: with size 4, "moveto" gives "mov".
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  std::memcpy(buffer, name, n);
  buffer[n] = 0;
}
