// Object stacks and operand access.
#include "interp/ostack.h"

#include <algorithm>
#include <cstring>

#include "interp/exec.h"

// ----- stack primitives ----------------------------------------------------------

void OSTACK_New(OSTACK* stack, int32_t capacity, int32_t maximum, rt_Code error) {
  RT_ASSERT(capacity >= 2 && maximum >= 0);
  RT_ASSERT(maximum == 0 || maximum >= capacity);
  // With a maximum the storage is allocated at it once: the slots of the
  // current capacity are its high end, and growing only moves the limit.
  const int32_t slots = maximum ? maximum : capacity;
  PsObject* base = static_cast<PsObject*>(rt_clallocX(slots, sizeof(PsObject)));
  stack->base = base;
  stack->end = base + slots;
  stack->top = stack->end;
  stack->capacity = capacity;
  stack->reserve = capacity / 2;
  stack->maximum = maximum;
  stack->overflow = error;
  stack->limit = stack->end - capacity + stack->reserve;
}

void OSTACK_Expand(OSTACK* stack, int32_t n) {
  RT_ASSERT(n >= 0);
  const int64_t depth = stack->end - stack->top;
  // A reserve handed over (kept negated until OSTACK_Rearm) holds nothing back.
  const int32_t held = std::max(stack->reserve, 0);
  const int64_t need = int64_t{n} + held + depth;
  if (need <= stack->capacity) return;
  int64_t grown = stack->capacity;
  while (grown < need) grown *= 2;
  if (stack->maximum != 0 && stack->maximum < grown) {
    // The reserve is handed over to the error handler: the limit moves down
    // by it until the stack is low enough again for OSTACK_Rearm.
    if (stack->reserve > 0) {
      stack->limit -= stack->reserve;
      stack->reserve = -stack->reserve;
    }
    ps_throw_code(stack->overflow, __FILE__, __LINE__);
  }
  if (stack->maximum == 0) {
    // Unbounded: the objects move to a larger array.
    if (grown > INT32_MAX) ps_throw_code(stack->overflow, __FILE__, __LINE__);
    PsObject* fresh = static_cast<PsObject*>(rt_clallocX(grown, sizeof(PsObject)));
    PsObject* freshEnd = fresh + grown;
    if (depth)
      std::memcpy(freshEnd - depth, stack->top, static_cast<size_t>(depth) * sizeof(PsObject));
    rt_free(stack->base);
    stack->base = fresh;
    stack->end = freshEnd;
    stack->top = freshEnd - depth;
  }
  stack->capacity = static_cast<int32_t>(grown);
  stack->limit = stack->end - stack->capacity + held;
}

void _OSTACK_Rearm(OSTACK* stack) {
  if (stack->reserve >= 0) return;
  const int32_t reserve = -stack->reserve;
  if (OSTACK_Size(stack) > stack->capacity - 2 * reserve) return;
  stack->reserve = reserve;
  stack->limit = stack->end - stack->capacity + reserve;
}

void OSTACK_Delete(OSTACK* stack) {
  rt_free(stack->base);
  *stack = OSTACK{};
}

void _OSTACK_GetN(OSTACK* stack, int32_t i, int32_t n, PsObject* out) {
  RT_ASSERT(i >= 0 && i < OSTACK_Size(stack) && n >= 0 && n <= i + 1);
  for (int32_t k = 0; k < n; ++k) out[k] = stack->top[i - k];
}

void _OSTACK_Roll(OSTACK* stack, int32_t n, int32_t j) {
  if (n > OSTACK_Size(stack)) RT_FAIL("assert: n <= OSTACK_Size(*stack)");
  if (n < 2) return;
  j %= n;
  if (j == 0) return;
  if (j < 0) j += n;
  // top[d] is the object at depth d. Rolling by j makes the object at depth
  // d + j (mod n) the new depth d: a left rotation of top[0..n) by j. A few
  // objects go through a copy, more are rotated as three reversals.
  PsObject* first = stack->top;
  if (n == 3) {
    // The most common roll: a rotation by one place either way.
    PsObject x;
    if (j == 1) {
      ps_copyobj(&x, first);
      ps_copyobj(first, first + 1);
      ps_copyobj(first + 1, first + 2);
      ps_copyobj(first + 2, &x);
    } else {
      ps_copyobj(&x, first + 2);
      ps_copyobj(first + 2, first + 1);
      ps_copyobj(first + 1, first);
      ps_copyobj(first, &x);
    }
    return;
  }
  constexpr int32_t kSmall = 8;
  if (n <= kSmall) {
    PsObject copy[kSmall];
    for (int32_t d = 0; d < n; ++d) copy[d] = first[d];
    for (int32_t d = 0, from = j; d < n; ++d, from = from + 1 == n ? 0 : from + 1)
      first[d] = copy[from];
    return;
  }
  std::reverse(first, first + j);
  std::reverse(first + j, first + n);
  std::reverse(first, first + n);
}

// ----- operand access --------------------------------------------------------------

void psopunderflow_() { PS_THROW(kPse_stackunderflow); }
void psoptypecheck_() { PS_THROW(kPse_typecheck); }

void pspopobj(InterpContext* context, PsObject* out) {
  PsObject* p;
  psopget_(context, &p, 0);
  *out = *p;
  OSTACK_Drop(&context->OperandStack, 1);
}

const char* pspopname(InterpContext* context) {
  PsObject* p;
  psopget1_(context, kMaskName, &p, 0);
  const char* name = p->value.name;
  OSTACK_Drop(&context->OperandStack, 1);
  return name;
}

float psopnum(InterpContext* context, int32_t d) {
  PsObject* p;
  psopget1_(context, kMaskNumber, &p, d);
  return ps_num(*p);
}

float pspopnum(InterpContext* context) {
  const float x = psopnum(context, 0);
  OSTACK_Drop(&context->OperandStack, 1);
  return x;
}

int32_t psopint(InterpContext* context, int32_t d) {
  PsObject* p;
  psopget1_(context, kMaskInteger, &p, d);
  return p->value.i;
}

int32_t pspopint(InterpContext* context) {
  const int32_t n = psopint(context, 0);
  OSTACK_Drop(&context->OperandStack, 1);
  return n;
}

bool pspopbool(InterpContext* context) {
  PsObject* p;
  psopget1_(context, kMaskBoolean, &p, 0);
  const bool b = p->value.u != 0;
  OSTACK_Drop(&context->OperandStack, 1);
  return b;
}

void pspushint(InterpContext* context, int32_t n) {
  PsObject o;
  ps_int(&o, n);
  pspushobj(context, o);
}

void pspushfloat(InterpContext* context, double x) {
  PsObject o;
  ps_real(&o, x);
  pspushobj(context, o);
}

void pspushbool(InterpContext* context, bool b) {
  PsObject o;
  ps_bool(&o, b);
  pspushobj(context, o);
}

void psxget_(InterpContext* context, PsObject** pointer, int32_t i) {
  PsObject* p = (context->Exec && i >= 0) ? ExecIndex(context->Exec, i) : nullptr;
  *pointer = p;
  if (!p) PS_THROW(kPse_unregistered);
}

void psxdec_(InterpContext* context, int32_t n) {
  if (!context->Exec || n < 0 || n > ExecDepth(context->Exec)) PS_THROW(kPse_unregistered);
  ExecPopN(context->Exec, n);
}
