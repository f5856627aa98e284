// A fixture for the filter operator, the binary object output and the
// procedure, string and eexec streams: the engine harness with `filter`,
// `writeobject` and a few test operators standing in for the file
// operators:
//
//   currentfile (31)     -> file   the nearest file on the execution stack (literal)
//   setobjectformat (347) int ->   the object format of the current save level
//   readall (680)    file -> string   every remaining byte of the stream
//   collect (681)    string bool -> string   a procedure target's sink: keeps the
//                                    bytes and the flag, answers a fresh buffer string
//                                    of CollectChunk() bytes (0: an empty one)
//   tick (682)       ->             counts calls
//   gscheck (683)    -> bool        whether the current graphics state is the expected one
//   closestream (684) file ->       closes the file's stream
//   same (685)       -> string      the same string object every time
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec_fixture.h"
#include "input/psstreams.h"
#include "ops/op_filter.h"

namespace psstream_test {

struct State {
  std::string collected;
  std::vector<bool> flags;
  int32_t chunk = 5;
  int32_t ticks = 0;
  GStateRecord* expectGState = nullptr;
  PsObject same{};
};
inline State& S() {
  static State s;
  return s;
}

inline void op_currentfile(InterpContext* c, const PsObject*) {
  Exec* e = c->Exec;
  for (int32_t i = 0, n = ExecDepth(e); i < n; ++i) {
    const PsObject* o = ExecIndex(e, i);
    if (o->type == kPsFile) {
      pspushobj(c, ps_make(kPsFile, 0, o->value));
      return;
    }
  }
  PS_THROW(kPse_ioerror);
}
inline void op_setobjectformat(InterpContext* c, const PsObject*) {
  const int32_t f = psopint(c, 0);
  if (f < 0 || f > 4) PS_THROW(kPse_rangecheck);
  VmStateSetObjectFormat(ps_vmstate(c), static_cast<uint32_t>(f));
  psopdec_(c, 1);
}
inline void op_readall(InterpContext* c, const PsObject*) {
  PsObject* f;
  psopget1_(c, kMaskFile, &f, 0);
  std::string data;
  uint8_t buffer[512];
  for (int64_t n; (n = FFsRead(f->value.file, buffer, sizeof buffer)) > 0;)
    data.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
  PsObject s;
  PSSTR_NewAlloc(c, data.data(), static_cast<int64_t>(data.size()), &s);
  *exec_harness::Opnd(c, 0) = s;
}
inline void op_collect(InterpContext* c, const PsObject*) {
  PsObject *s, *b;
  psopget2_(c, kMaskString, kMaskBoolean, &s, &b, 1);
  S().collected.append(reinterpret_cast<const char*>(PSSTR_Ptr(s)), s->length);
  S().flags.push_back(b->value.u != 0);
  psopdec_(c, 1);
  PsObject fresh;
  PSSTR_NewAlloc(c, nullptr, S().chunk, &fresh);
  *exec_harness::Opnd(c, 0) = fresh;
}
inline void op_tick(InterpContext*, const PsObject*) { ++S().ticks; }
inline void op_gscheck(InterpContext* c, const PsObject*) {
  pspushbool(c, c->GState == S().expectGState);
}
inline void op_closestream(InterpContext* c, const PsObject*) {
  PsObject* f;
  psopget1_(c, kMaskFile, &f, 0);
  FFs* s = f->value.file;
  psopdec_(c, 1);
  FFsClose(s);
}
inline void op_same(InterpContext* c, const PsObject*) { pspushobj(c, S().same); }

inline void Install(InterpContext* c) {
  OpFilterRegister(c);
  psregister_(c, 31, "currentfile", op_currentfile);
  psregister_(c, 347, "setobjectformat", op_setobjectformat);
  psregister_(c, 680, "readall", op_readall);
  psregister_(c, 681, "collect", op_collect);
  psregister_(c, 682, "tick", op_tick);
  psregister_(c, 683, "gscheck", op_gscheck);
  psregister_(c, 684, "closestream", op_closestream);
  psregister_(c, 685, "same", op_same);
  PsDict* sd = pssystemdict_(c)->value.dict;
  PsObject t, f, n;
  ps_bool(&t, true);
  ps_bool(&f, false);
  ps_null(&n);
  psdict_put(c, sd, "true", &t);
  psdict_put(c, sd, "false", &f);
  psdict_put(c, sd, "null", &n);
}

}  // namespace psstream_test

class StreamOpTest : public ExecTest {
 protected:
  void BindMore() override {
    ExecTest::BindMore();
    // One scratch run builds every kind of stream these tests make, so that
    // what binding their classes keeps is not counted as a leak.
    InterpContext* c = exec_harness::Start();
    psstream_test::Install(c);
    PsObject str;
    PSSTR_NewAlloc(c, "00000000", 8, &str);
    // The target is tracked, as every stream a file object names is: the
    // file layer builds nothing over a stream it does not know alive.
    FFs* writer = gco::Up<FFs>(FFsBufNewOwnedWriter());
    PsObject target;
    ps_file(&target, writer);
    psobjtrack_(c, gco::AsGeneric(writer));
    for (const char* name :
         {"ASCIIHexDecode", "ASCII85Decode", "LZWDecode", "RunLengthDecode", "CCITTFaxDecode",
          "DCTDecode", "FlateDecode", "EncryptDecode", "ReusableStreamDecode"})
      GCO_Discard(psfilter_build_(c, name, &str, nullptr));
    for (const char* name : {"ASCIIHexEncode", "ASCII85Encode", "LZWEncode", "RunLengthEncode",
                             "CCITTFaxEncode", "FlateEncode", "NullEncode"})
      GCO_Discard(psfilter_build_(c, name, &target, nullptr));
    GCO_Discard(FFsEExecNewEncoder(writer));
    GCO_Discard(FFsPsStringNewOnce(&str));
    PsObject proc;
    psacreat_(c, &proc, kPsExec, 0);
    GCO_Discard(FFsProcNew(&proc, c));
    exec_harness::Stop(c);
  }
  void SetUp() override {
    ExecTest::SetUp();
    psstream_test::Install(ctx);
    psstream_test::S() = psstream_test::State{};
  }

  static const PsObject* Ref(const PsObject& o) { return &o; }
  // A string object copied into VM.
  PsObject Str(const std::string& text) {
    PsObject s;
    PSSTR_NewAlloc(ctx, text.data(), static_cast<int64_t>(text.size()), &s);
    return s;
  }
  static std::string Text(const PsObject& s) {
    return std::string(reinterpret_cast<const char*>(PSSTR_Ptr(&s)), s.length);
  }
  // A file object over a tracked stream (the VM releases it).
  PsObject File(FFs* stream) {
    PsObject f;
    ps_file(&f, stream);
    psobjtrack_(ctx, gco::AsGeneric(stream));
    return f;
  }
  // A readable file over the bytes (which must outlive it).
  PsObject ReaderFile(const std::string& bytes) {
    keep_.push_back(bytes);
    return File(gco::Up<FFs>(FFsBufNew(keep_.back().data(), keep_.back().size())));
  }
  // A writable file collecting what is written; Written() reads it.
  PsObject WriterFile() {
    writer_ = gco::Up<FFs>(FFsBufNewOwnedWriter());
    return File(writer_);
  }
  std::string Written() {
    int64_t n = 0;
    uint8_t* data = FFsBufGetData(reinterpret_cast<FFsBuf*>(writer_), &n, nullptr);
    return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
  }
  static std::string ReadAll(FFs* s) {
    std::string data;
    uint8_t buffer[256];
    for (int64_t n; (n = FFsRead(s, buffer, sizeof buffer)) > 0;)
      data.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
    return data;
  }
  // The stream of the file object on top of the operand stack.
  FFs* TopStream() {
    PsObject o = Top();
    EXPECT_EQ(o.type, kPsFile);
    return o.type == kPsFile ? o.value.file : nullptr;
  }
  std::string TopText() {
    PsObject o = Top();
    EXPECT_EQ(o.type, kPsString);
    return o.type == kPsString ? Text(o) : std::string();
  }

  FFs* writer_ = nullptr;

 private:
  std::deque<std::string> keep_;
};
