// A fixture that runs whole jobs through the programming interface: the
// documents are files in a temporary directory, read through the disk file
// procedures; the standard files are captured (standard input comes from a
// string, standard output and standard error go to strings).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fonts/cjkinfo.h"
#include "fonts/fnt_ft.h"
#include "fonts/fontmap.h"
#include "fonts/ftoutline.h"
#include "fonts/type42.h"
#include "fonts/widecmap.h"
#include "streams/ffs_file.h"
#include "runtime/gco_options.h"
#include "runtime_fixture.h"
#include "standin/disk_ioprocs.h"
#include "temp_dir.h"
#include "interp/interp.h"
#include "interp/pserror.h"
#include "job/zmu.h"

namespace job_test {

// The captured standard files.
struct Capture {
  std::string in;
  size_t inPos = 0;
  std::string out;
  std::string err;
};
inline Capture& Std() {
  static Capture c;
  return c;
}

// The three standard handles; every other handle is the disk's.
inline int* Specials() {
  static int s[3] = {1, 2, 3};
  return s;
}
inline bool IsSpecial(void* h) { return h >= Specials() && h < Specials() + 3; }

inline void* CapOpen(const char* name, const char* mode) { return DiskIOProcs()->Open(name, mode); }
inline void* CapOpenSpecial(int32_t which) {
  return &Specials()[which == 1 ? 0 : which == 2 ? 1 : 2];
}
inline int32_t CapClose(void* h) { return IsSpecial(h) ? 0 : DiskIOProcs()->Close(h); }
inline int32_t CapRead(void* buffer, int32_t size, int32_t n, void* h) {
  if (!IsSpecial(h)) return DiskIOProcs()->Read(buffer, size, n, h);
  if (h != &Specials()[0] || size <= 0 || n <= 0) return 0;
  Capture& c = Std();
  const size_t left = c.in.size() - c.inPos;
  if (left == 0) return -1;
  const size_t count = std::min(left, static_cast<size_t>(size) * static_cast<size_t>(n));
  std::memcpy(buffer, c.in.data() + c.inPos, count);
  c.inPos += count;
  return static_cast<int32_t>(count);
}
inline int32_t CapWrite(const void* buffer, int32_t size, int32_t n, void* h) {
  if (!IsSpecial(h)) return DiskIOProcs()->Write(buffer, size, n, h);
  if (size <= 0 || n <= 0) return 0;
  std::string* sink = h == &Specials()[1] ? &Std().out : h == &Specials()[2] ? &Std().err : nullptr;
  if (sink) sink->append(static_cast<const char*>(buffer), static_cast<size_t>(size) * n);
  return n;
}
inline int32_t CapSeek(void* h, int32_t offset, int32_t origin) {
  return IsSpecial(h) ? -1 : DiskIOProcs()->Seek(h, offset, origin);
}
inline int32_t CapTell(void* h) { return IsSpecial(h) ? -1 : DiskIOProcs()->Tell(h); }
inline int32_t CapFlush(void* h) { return IsSpecial(h) ? 0 : DiskIOProcs()->Flush(h); }
inline int32_t CapEof(void* h) { return IsSpecial(h) ? 0 : DiskIOProcs()->Eof(h); }

inline void InstallCapture() {
  static const IOProcs procs = {CapOpen, CapOpenSpecial, CapClose, CapRead, CapWrite,
                                CapSeek, CapTell,        CapFlush, CapEof};
  QVRPS_SetIOProcs(&procs);
}

// What a job left.
struct Job {
  int32_t result = -1;
  uint32_t api = 0;
  uint32_t abortSeen = 0;
  std::string out;
  std::string err;
};

// A zeroed context as a host allocates it.
struct Context {
  Context() : c(static_cast<InterpContext*>(std::calloc(1, kInterpContextSize))) {}
  ~Context() { std::free(c); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  InterpContext* c;
};

}  // namespace job_test

class ApiJobTest : public RuntimeTest {
 protected:
  using Setup = std::function<void(InterpContext*)>;

  void BindMore() override {
    Pse_Code(0);
    Psfe_Code(0);
    job_test::InstallCapture();
    ini_SetBool("ZMUShowStartupMessage", 0);
    // One job binds every class a job uses, so that what binding keeps
    // until GCO_Done is not counted as a leak.
    RunText("{ 1 (a) add } stopped pop 1 dict begin /x 1 def end (w) = [1] ==");
    RunText("1 (a) add");
  }
  void SetUp() override {
    RuntimeTest::SetUp();
    for (size_t i = 0; i < kFontClasses; ++i)
      fontClassBound_[i] = (FontClasses()[i]->fgClassFlags & kClassBound) != 0;
  }
  void TearDown() override {
    // The font classes keep the font map, the fonts opened and their
    // rasterisers while bound: those a job of the test bound first are
    // released before the live blocks are counted.
    for (size_t i = 0; i < kFontClasses; ++i)
      if (!fontClassBound_[i]) UnbindClass(FontClasses()[i]);
    RuntimeTest::TearDown();
    DiskIOProcs_Install();
  }

  // Writes a document into the temporary directory; answers its path.
  std::string Write(const std::string& name, const std::string& text) {
    return dir_.Add(name, text);
  }

  // Runs the documents as one job with zmusys (argv[0] "startup.ps").
  job_test::Job RunDocs(const std::vector<std::string>& texts, const Setup& setup = {},
                        const std::string& input = "") {
    std::vector<std::string> paths;
    for (size_t i = 0; i < texts.size(); ++i)
      paths.push_back(Write("doc" + std::to_string(i) + ".ps", texts[i]));
    std::vector<const char*> argv{"startup.ps"};
    for (const std::string& p : paths) argv.push_back(p.c_str());
    return RunArgs(argv, setup, input);
  }
  job_test::Job RunText(const std::string& text, const Setup& setup = {}) {
    return RunDocs({text}, setup);
  }

  job_test::Job RunArgs(const std::vector<const char*>& argv, const Setup& setup = {},
                        const std::string& input = "") {
    job_test::Capture& cap = job_test::Std();
    cap = job_test::Capture{};
    cap.in = input;
    job_test::Context ctx;
    if (setup) setup(ctx.c);
    job_test::Job job;
    job.result = zmusys(ctx.c, static_cast<int32_t>(argv.size()), argv.data());
    job.api = ctx.c->ApiResult;
    job.abortSeen = ctx.c->AbortSeen;
    job.out = cap.out;
    job.err = cap.err;
    return job;
  }

  testing_support::TempDir dir_{"zmujob"};

 private:
  static constexpr size_t kFontClasses = 7;
  static GcoClass* const* FontClasses() {
    static GcoClass* const classes[kFontClasses] = {gFntFiles, gFtOutline, gFtGrayMap, gFntFT,
                                                    gType42,   gFontInfo,  gWideCMap};
    return classes;
  }
  bool fontClassBound_[kFontClasses] = {};
};
