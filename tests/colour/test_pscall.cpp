// The guarded call of PostScript from native code, and procedures used as
// functions (tint transforms).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "colour/pscall.h"
#include "colour/psfunction.h"
#include "interp/gstate.h"
#include "interp/psnative.h"
#include "interp/psvm.h"
#include "pscolour_fixture.h"

namespace {

using Values = std::vector<double>;

class PsCallTest : public PsColourTest {
 protected:
  // Calls the procedure of the text on a stack that holds the caller's own
  // operands 7 8 9; answers the error name and checks that the stacks,
  // the save level and the graphics-state level are as before.
  std::string Call(const std::string& proc, Values in, int32_t n, Values* out = nullptr) {
    PsObject p = Obj(proc);
    Run("7 8 9");
    const int32_t depth = Depth();
    const int32_t dicts = OSTACK_Size(&ctx->DictStack);
    const int32_t level = pssavedepth(ctx);
    const int32_t gsaves = psgsavedepth(ctx);
    const PsObject below = *OSTACK_At(&ctx->OperandStack, 0);
    double res[kFunctionMaxOutputs] = {};
    const rt_Code code = ErrorOf([&] { ps_call_numbers(ctx, &p, in.data(), int32_t(in.size()), res, n); });
    EXPECT_EQ(Depth(), depth) << proc;
    EXPECT_EQ(ps_harness::StackText(ctx), "7 8 9") << proc;
    EXPECT_TRUE(psobjsame(OSTACK_At(&ctx->OperandStack, 0), &below)) << proc;
    EXPECT_EQ(OSTACK_Size(&ctx->DictStack), dicts) << proc;
    EXPECT_EQ(pssavedepth(ctx), level) << proc;
    EXPECT_EQ(psgsavedepth(ctx), gsaves) << proc;
    EXPECT_EQ(ps_call_depth(), 0);
    if (out) *out = Values(res, res + n);
    return Name(code);
  }
};

TEST_F(PsCallTest, ResultsComeBackDeepestFirst) {
  Values out;
  EXPECT_EQ(Call("{ dup 2 mul exch 3 mul }", {0.5}, 2, &out), "");
  EXPECT_EQ(out, (Values{1.0, 1.5}));
  EXPECT_EQ(Call("{ add 1 }", {2, 3}, 2, &out), "");
  EXPECT_EQ(out, (Values{5, 1}));
  // Extra results and dictionaries the procedure left are removed.
  EXPECT_EQ(Call("{ 1 dict begin 0 1 2 }", {}, 1, &out), "");
  EXPECT_EQ(out, (Values{2}));
}

TEST_F(PsCallTest, EveryPathRestoresTheCaller) {
  struct Case {
    const char* proc;
    int32_t nIn;
    int32_t nOut;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"{ nosuchname }", 1, 1, "undefined"},
      {"{ pop (text) }", 1, 1, "typecheck"},           // a result of the wrong type
      {"{ pop }", 1, 1, "stackunderflow"},             // too few results
      {"{ pop pop pop 1 2 3 }", 1, 3, "stackunderflow"},  // ate the caller's operands
      {"{ pop clear 0 }", 1, 1, "stackunderflow"},
      {"{ pop 5 7 8 9 }", 1, 1, ""},                   // overwrote nothing of the caller
      {"{ save pop 1 0 idiv }", 1, 1, "undefinedresult"},
      {"{ save pop 1 dict begin 3 }", 0, 1, ""},
      {"{ save 1 dict begin 2 dict begin 3 }", 0, 1, ""},  // leaves composites of its level
      {"{ [ 1 2 ] }", 0, 1, "typecheck"},
      {"{ end end end 1 }", 0, 1, "dictstackunderflow"},
      {"{ 1 dict begin stop }", 0, 1, "Stop"},
  };
  for (const Case& c : cases) {
    Values in(size_t(c.nIn), 0.25);
    EXPECT_EQ(Call(c.proc, in, c.nOut), c.error) << c.proc;
  }
}

// A native operator that calls the procedure on top of the stack through
// ps_call, so that a procedure can call itself from native code.
void op_recall(InterpContext* c, const PsObject*) {
  PsObject p;
  pspopobj(c, &p);
  const PsObject arg = p;
  PsObject r;
  ps_call(c, &p, &arg, 1, &r, 0, kMaskAny);
}

TEST_F(PsCallTest, RecursionIsBounded) {
  psregister_(ctx, 699, "recall", op_recall);
  PsObject p = Obj("{ dup recall }");
  Run("7 8 9");
  const rt_Code code = ErrorOf([&] { ps_call(ctx, &p, &p, 1, nullptr, 0, kMaskAny); });
  EXPECT_EQ(Name(code), "limitcheck");
  EXPECT_EQ(ps_call_depth(), 0);
  EXPECT_EQ(ps_harness::StackText(ctx), "7 8 9");
  EXPECT_EQ(pssavedepth(ctx), 0);
}

TEST_F(PsCallTest, ProcedureAsTintTransform) {
  PsObject p = Obj("{ dup dup }");
  PsProc* f = PsProcNew(ctx, &p, 1, 3);
  Function* fn = gco::Up<Function>(f);
  EXPECT_EQ(FunctionGetNInput(fn), 1);
  EXPECT_EQ(FunctionGetNOutput(fn), 3);
  double in = 0.5, out[kFunctionMaxOutputs];
  FunctionEval(fn, &in, out);
  EXPECT_EQ(Values(out, out + 3), (Values{0.5, 0.5, 0.5}));
  GCO_Discard(f);

  PsObject q = Obj("{ pop 1 2 3 }");
  f = PsProcNew(ctx, &q, 1, 3);
  FunctionEval(gco::Up<Function>(f), &in, out);
  EXPECT_EQ(Values(out, out + 3), (Values{1, 2, 3}));  // the deepest is output 0
  GCO_Discard(f);

  EXPECT_EQ(Name(ErrorOf([&] { GCO_Discard(PsProcNew(ctx, &q, 1, 33)); })), "rangecheck");
}

}  // namespace
