// Object stacks and operand access.
//
// An OSTACK (interp/interp.h) is an array of PsObject slots growing toward
// lower addresses. Its storage is allocated once, at its maximum, so a
// pointer into the stack stays valid however far the stack grows; capacity,
// limit and reserve keep the stack's bookkeeping: a push below the limit
// "grows" the stack by moving the limit, and a stack at its maximum hands
// its reserve over (the overflow error is raised) so that the error handler
// still has room to work. The reserve is held back again once the stack is
// low enough (OSTACK_Rearm), so that a later overflow finds it in place.
//
// Operators fetch, check and pop their operands through the functions
// below. Every check is made before anything is popped, so a failing
// operator leaves its operands for the error handler.
#pragma once

#include <cstdint>

#include "interp/interp.h"
#include "interp/pserror.h"

// ----- stack primitives ----------------------------------------------------------

// Initialises an empty stack of `capacity` slots (reserve = capacity / 2,
// limit = first slot + reserve) that may grow to `maximum` (0: unbounded,
// in which case growing moves the objects). `error` is raised when the
// maximum would be exceeded; pass a PostScript error code.
void OSTACK_New(OSTACK* stack, int32_t capacity, int32_t maximum, rt_Code error);
// Makes room for n more objects: doubles the capacity until it holds
// n + reserve + depth. At the maximum the reserve is handed over (the limit
// moves down by it; reserve keeps its size negated, and holds nothing back
// while it is so) and the overflow error is raised.
void OSTACK_Expand(OSTACK* stack, int32_t n);
// Holds a handed-over reserve back again (the limit moves up by it) when the
// stack is at least a reserve below that limit; otherwise does nothing.
void _OSTACK_Rearm(OSTACK* stack);
inline void OSTACK_Rearm(OSTACK* stack) {
  if (stack->reserve < 0) _OSTACK_Rearm(stack);
}
// Frees the slots; the record is left empty (all null).
void OSTACK_Delete(OSTACK* stack);
// Copies n objects from depth i toward the top: out[k] = object at depth i - k.
// Needs i < depth and n <= i + 1 (asserted).
void _OSTACK_GetN(OSTACK* stack, int32_t i, int32_t n, PsObject* out);
// Rolls the top n objects by j (the roll operator's meaning); n must not
// exceed the depth (asserted). Linear in n.
void _OSTACK_Roll(OSTACK* stack, int32_t n, int32_t j);

inline int32_t OSTACK_Size(const OSTACK* stack) {
  return static_cast<int32_t>(stack->end - stack->top);
}
inline bool OSTACK_Empty(const OSTACK* stack) { return stack->top == stack->end; }
// The object at depth d (0 = top), or null beyond the bottom.
inline PsObject* OSTACK_At(OSTACK* stack, int32_t d) {
  return d >= 0 && d < OSTACK_Size(stack) ? stack->top + d : nullptr;
}
// Pushes a copy of the object (raises the stack's overflow error at its
// maximum, pushing nothing).
inline void OSTACK_Push(OSTACK* stack, const PsObject& object) {
  const PsObject copy = object;  // the object may live in the stack itself
  if (stack->top - 1 < stack->limit) OSTACK_Expand(stack, 1);
  *--stack->top = copy;
}
// Pops n objects; the caller has checked the depth.
inline void OSTACK_Drop(OSTACK* stack, int32_t n) { stack->top += n; }
// Pops the stack down to `depth` when it is deeper (a negative depth
// leaves it as it is).
inline void OSTACK_CutTo(OSTACK* stack, int32_t depth) {
  const int32_t now = OSTACK_Size(stack);
  if (depth >= 0 && now > depth) OSTACK_Drop(stack, now - depth);
}

// ----- operand access (depth 0 is the top) -------------------------------------------

// The errors of the operand getters, raised out of line.
[[noreturn]] void psopunderflow_();
[[noreturn]] void psoptypecheck_();
// Raises typecheck unless ps_verify accepts the object.
inline void psverify(uint32_t mask, const PsObject* object) {
  if (ps_verify(mask, object) != 0) psoptypecheck_();
}
// *pointer = the operand at depth d; none: *pointer = null, stackunderflow.
// The getters are inline: nearly every operator starts with them.
inline void psopget_(InterpContext* context, PsObject** pointer, int32_t d) {
  PsObject* p = OSTACK_At(&context->OperandStack, d);
  *pointer = p;
  if (!p) psopunderflow_();
}
// psopget_ and psverify with the mask.
inline void psopget1_(InterpContext* context, uint32_t mask, PsObject** pointer, int32_t d) {
  psopget_(context, pointer, d);
  psverify(mask, *pointer);
}
// p2 = depth d - 1 checked against mask2, then p1 = depth d against mask1.
inline void psopget2_(InterpContext* context, uint32_t mask1, uint32_t mask2, PsObject** p1,
                      PsObject** p2, int32_t d) {
  psopget1_(context, mask2, p2, d - 1);
  psopget1_(context, mask1, p1, d);
}
// p3 = depth d - 2 (mask3), then p2 = depth d - 1 (mask2), then p1 = depth d (mask1).
inline void psopget3_(InterpContext* context, uint32_t mask1, uint32_t mask2, uint32_t mask3,
                      PsObject** p1, PsObject** p2, PsObject** p3, int32_t d) {
  psopget1_(context, mask3, p3, d - 2);
  psopget1_(context, mask2, p2, d - 1);
  psopget1_(context, mask1, p1, d);
}

// The operand at depth d (psopget_ answering the pointer).
inline PsObject* psopat_(InterpContext* context, int32_t d) {
  PsObject* p;
  psopget_(context, &p, d);
  return p;
}

// Pops the top operand into out (stackunderflow when empty).
void pspopobj(InterpContext* context, PsObject* out);
// Pops a name and returns its characters (not terminated; the length is the
// object's); another type raises typecheck and pops nothing.
const char* pspopname(InterpContext* context);
// The top operand popped, or the operand at depth d, as a float (integers
// converted); another type raises typecheck.
float pspopnum(InterpContext* context);
float psopnum(InterpContext* context, int32_t d);
// An integer operand, popped or at depth d; another type raises typecheck.
int32_t pspopint(InterpContext* context);
int32_t psopint(InterpContext* context, int32_t d);
// Pops a boolean; another type raises typecheck.
bool pspopbool(InterpContext* context);
// Pops n operands; fewer than n raises stackunderflow and pops nothing.
inline void psopdec_(InterpContext* context, int32_t n) {
  if (n < 0 || n > OSTACK_Size(&context->OperandStack)) psopunderflow_();
  OSTACK_Drop(&context->OperandStack, n);
}
// Push onto the operand stack (stackoverflow at the maximum).
inline void pspushobj(InterpContext* context, const PsObject& object) {
  OSTACK_Push(&context->OperandStack, object);
}
void pspushint(InterpContext* context, int32_t n);
void pspushfloat(InterpContext* context, double x);
void pspushbool(InterpContext* context, bool b);

// *pointer = the i-th object from the top of the execution stack
// (Exec.Index); none raises unregistered.
void psxget_(InterpContext* context, PsObject** pointer, int32_t i);
// Pops n objects from the execution stack; fewer than n raises
// unregistered and pops nothing.
void psxdec_(InterpContext* context, int32_t n);

