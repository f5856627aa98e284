// VM operators: save, restore, setglobal, currentglobal, scheck and gcheck,
// and the registration of the VM family (whose resource, user-object and
// shared-VM operators have PostScript bodies from the built-in procedure
// sets).
#include "interp/ostack.h"
#include "interp/vmstate.h"
#include "ops/op_control.h"
#include "interp/pserror.h"
#include "interp/psnative.h"
#include "interp/psvm.h"

// Runs the PostScript operators that save and restore VM, switch global allocation mode and test
// where an object lives. Each works on the operand stack and leaves the VM work itself to the
// interpreter's helpers. Operands are popped only after the work that uses them, so an error
// raised there leaves them in place. The registration at the end ties these functions to their
// operator names.
void op_save(InterpContext* context, const PsObject*) {
  OSTACK* s = &context->OperandStack;
  if (s->top - s->limit < 1) OSTACK_Expand(s, 1);  // room first: a save is not undone
  PsObject save;
  psmksave_(context, &save);
  OSTACK_Push(s, save);
}

void op_restore(InterpContext* context, const PsObject*) {
  PsObject* s;
  psopget1_(context, kMaskSave, &s, 0);
  // A copy, so the call works on an object outside the operand stack; the slot itself stays
  // occupied until the pop.
  const PsObject save = *s;
  psrestorobj_(context, &save);
  psopdec_(context, 1);
}

void op_setglobal(InterpContext* context, const PsObject*) {
  PsObject* b;
  psopget1_(context, kMaskBoolean, &b, 0);
  VmStateSetGlobal(ps_vmstate(context), b->value.u != 0);
  // Runs after the switch, so the font directory is reset under the new mode.
  psresetfontdir_(context);
  psopdec_(context, 1);
}

void op_currentglobal(InterpContext* context, const PsObject*) {
  pspushbool(context, VmStateIsGlobal(ps_vmstate(context)) != 0);
}

void op_scheck(InterpContext* context, const PsObject*) {
  PsObject* o;
  psopget_(context, &o, 0);
  // Simple objects hold no VM reference and pass at once: 5 scheck gives true. Only composite ones
  // reach psisglob_.
  const bool global = !ps_is_composite(o->type) || psisglob_(context, o) != 0;
  PsObject r;
  ps_bool(&r, global);
  *o = r;
}

void op_gcheck(InterpContext* context, const PsObject* op) { op_scheck(context, op); }

extern "C" void OpMemRegister(InterpContext* context) {
  // A null function registers the number and name without a C++ body.
  psregister_(context, 42, "currentshared", nullptr);
  psregister_(context, 132, "restore", op_restore);
  psregister_(context, 138, "save", op_save);
  psregister_(context, 158, "setshared", nullptr);
  psregister_(context, 212, "execuserobject", nullptr);
  psregister_(context, 215, "currentglobal", op_currentglobal);
  psregister_(context, 218, "findresource", nullptr);
  psregister_(context, 223, "setglobal", op_setglobal);
  psregister_(context, 336, "scheck", op_scheck);
  psregister_(context, 372, "defineuserobject", nullptr);
  psregister_(context, 373, "undefineuserobject", nullptr);
  psregister_(context, 374, "UserObjects", nullptr);
  psregister_(context, 437, "defineresource", nullptr);
  psregister_(context, 439, "gcheck", op_gcheck);
  psregister_(context, 444, "resourceforall", nullptr);
  psregister_(context, 445, "resourcestatus", nullptr);
  psregister_(context, 453, "startjob", nullptr);
  psregister_(context, 454, "undefineresource", nullptr);
}
