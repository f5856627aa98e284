// A fixture with a started interpreter core (VM, stacks, save level 0 and
// the name table), for the tests of objects, stacks, VM and save/restore.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "streams/ffs.h"
#include "paint/gxstate.h"
#include "paint/pagedev.h"
#include "interp/ostack.h"
#include "interp/vmstate.h"
#include "runtime_fixture.h"
#include "interp/gstate.h"
#include "interp/interp.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#include "interp/psobj.h"
#include "interp/psstr.h"
#include "interp/psvm.h"

class CoreTest : public RuntimeTest {
 protected:
  void BindMore() override {
    Pse_Code(0);
    Psfe_Code(0);
    // One full run binds every class the core uses, so that what their
    // binding keeps until GCO_Done is not counted as a leak.
    InterpContext* scratch = NewContext();
    psminit_(scratch);
    gx_install(scratch);
    psnamini_(scratch);
    pssave_(scratch);
    // A graphics-state level binds the painting layer's classes too.
    GCO_Discard(gco::AsGeneric(GxStateNew(nullptr, scratch)));
    Generic* tracked = gco::AsGeneric(PageDevNew(scratch));
    psobjtrack_(scratch, tracked);
    psrestor_(scratch, 1);
    psmfin_(scratch);
    rt_free(scratch);
  }
  void SetUp() override {
    RuntimeTest::SetUp();
    ctx = NewContext();
    psminit_(ctx);
    gx_install(ctx);
    psnamini_(ctx);
    Local();
  }
  void TearDown() override {
    ctx->StdOut = nullptr;
    ctx->StdErr = nullptr;
    GCO_Discard(out_);
    GCO_Discard(err_);
    psmfin_(ctx);
    rt_free(ctx);
    RuntimeTest::TearDown();
  }

  static InterpContext* NewContext() {
    return static_cast<InterpContext*>(rt_clalloc(sizeof(InterpContext)));
  }

  // Allocation mode of the current save level.
  void Local() { VmStateSetGlobal(ps_vmstate(ctx), 0); }
  void Global() { VmStateSetGlobal(ps_vmstate(ctx), 1); }

  // The address of an object for a call (the temporary lives to the end of
  // the full expression).
  static const PsObject* Ref(const PsObject& o) { return &o; }
  static PsObject Int(int32_t n) { return ps_intobj(n); }
  static PsObject Real(double x) {
    PsObject o;
    ps_real(&o, x);
    return o;
  }
  static PsObject Bool(bool b) { return ps_boolobj(b); }
  PsObject Name(const char* text, bool exec = false) {
    PsObject o;
    psnamobj_(ctx, &o, text, static_cast<int32_t>(std::strlen(text)));
    if (exec) o = ps_make(kPsName, kPsExec, o.value, o.length);
    return o;
  }
  PsObject Str(const char* text) {
    PsObject o;
    PSSTR_NewAlloc(ctx, text, static_cast<int64_t>(std::strlen(text)), &o);
    return o;
  }
  PsObject Array(std::initializer_list<PsObject> elements, uint8_t attributes = 0) {
    PsObject a;
    psacreat_(ctx, &a, 0, static_cast<int64_t>(elements.size()));
    int64_t i = 0;
    for (const PsObject& e : elements) psaput_(ctx, &a, i++, &e);
    PsObject made = ps_make(kPsArray, attributes, a.value, a.length);
    made.level = a.level;
    return made;
  }
  PsObject Dict(int32_t n = 4) {
    PsObject d;
    psdcreat_(ctx, &d, n);
    return d;
  }
  static std::string Text(const PsObject& o) {
    if (o.type == kPsName) return std::string(o.value.name, o.length);
    return std::string(reinterpret_cast<const char*>(PSSTR_Ptr(&o)), o.length);
  }

  void Push(const PsObject& o) { OSTACK_Push(&ctx->OperandStack, o); }
  void PushDict(const PsObject& d) { OSTACK_Push(&ctx->DictStack, d); }
  int32_t Depth() { return OSTACK_Size(&ctx->OperandStack); }
  PsObject Top(int32_t d = 0) { return *OSTACK_At(&ctx->OperandStack, d); }

  // Collects what the interpreter writes to its standard output / error.
  void CaptureOutput() {
    out_ = gco::Up<FFs>(FFsBufNewWith(1, nullptr, 0));
    ctx->StdOut = out_;
  }
  void CaptureErrors() {
    err_ = gco::Up<FFs>(FFsBufNewWith(1, nullptr, 0));
    ctx->StdErr = err_;
  }
  static std::string Contents(FFs* s) {
    int64_t n = 0;
    uint8_t* data = FFsBufGetData(reinterpret_cast<FFsBuf*>(s), &n, nullptr);
    return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
  }
  std::string Output() { return Contents(out_); }
  std::string Errors() { return Contents(err_); }

  InterpContext* ctx = nullptr;
  FFs* out_ = nullptr;
  FFs* err_ = nullptr;
};
