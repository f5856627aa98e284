// zmurun FILE...: runs PostScript files as one job of the interpreter
// (zmurun - runs standard input as the program).
//
// --trace runs the job on the trace device, which writes one line per
// device call to standard output (README.md, "Tracing device calls");
// --caps NAME or --caps FILE chooses the capabilities the trace device
// answers with (a named profile, default native, or a capabilities file).
//
// A small host of the programming interface: the files are read from the
// disk through the disk file procedures (documents may read the files in
// the first document's folder and write none), the device draws nothing (every
// device call is answered 0, done), what the job prints on %stdout goes to
// standard output and error reports to standard error. The exit status is
// zmusys's result code (0 success, 1 to 14 failure).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/gco_options.h"
#include "standin/disk_ioprocs.h"
#include "interp/interp.h"
#include "job/zmu.h"
#include "paint/dvtrace.h"

namespace {

int32_t NullDevice(int32_t, void*, InterpContext*) { return 0; }

void Usage() {
  std::fputs(
      "usage: zmurun [-b] [--trace [--caps NAME|FILE]] FILE...   or   ... -\n"
      "  Runs the PostScript files as one job (\"-\": standard input is the\n"
      "  program). -b prints the start-up banner. --trace writes one line per\n"
      "  device call to standard output; --caps gives the trace device's\n"
      "  capabilities: native (default), polygons, noclip, file, or a file of\n"
      "  \"word value\" lines.\n",
      stderr);
}

void WriteTraceLine(void*, const char* line, size_t length) {
  std::fwrite(line, 1, length, stdout);
  std::fputc('\n', stdout);
}

// The trace device's profile: a named one, else a capabilities file.
bool LoadProfile(const char* what, DvTraceProfile* profile) {
  if (dv_trace_profile(what, profile)) return true;
  std::ifstream in(what, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "zmurun: --caps %s: no such profile or file\n", what);
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  const std::string bytes = text.str();
  char why[96] = {};
  const int32_t line = dv_trace_profile_read(bytes.data(), bytes.size(), profile, why, sizeof why);
  if (line != 0) {
    std::fprintf(stderr, "zmurun: %s:%d: %s\n", what, line, why);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool banner = false;
  bool trace = false;
  const char* caps = nullptr;
  int first = 1;
  for (; first < argc && argv[first][0] == '-' && argv[first][1]; ++first) {
    // Options come first; "--" ends them.
    if (std::strcmp(argv[first], "-b") == 0) {
      banner = true;
    } else if (std::strcmp(argv[first], "--trace") == 0) {
      trace = true;
    } else if (std::strcmp(argv[first], "--caps") == 0 && first + 1 < argc) {
      caps = argv[++first];
    } else if (std::strcmp(argv[first], "--") == 0) {
      ++first;
      break;
    } else {
      Usage();
      return 2;
    }
  }
  if (first >= argc) {
    Usage();
    return 2;
  }

  DvTraceProfile profile{};
  if (caps && !trace) {
    Usage();
    return 2;
  }
  if (trace && !LoadProfile(caps ? caps : "native", &profile)) return 2;

  DiskIOProcs_Install();
  ini_SetBool("ZMUShowStartupMessage", banner ? 1 : 0);

  // The interpreter's arguments: the program name, then the documents. A
  // lone "-" runs standard input as the program.
  std::vector<const char*> args;
  args.push_back("zmurun");
  if (!(argc - first == 1 && std::strcmp(argv[first], "-") == 0))
    for (int i = first; i < argc; ++i) args.push_back(argv[i]);

  auto* context = static_cast<InterpContext*>(std::calloc(1, kInterpContextSize));
  if (!context) {
    std::fputs("zmurun: out of memory\n", stderr);
    return 3;
  }
  context->host.DeviceProc = NullDevice;
  if (trace) {
    dv_trace_start(&profile, WriteTraceLine, nullptr);
    context->host.DeviceProc = dv_trace_device;
  }
  // Documents may read the files in the folder of the first document (by
  // names relative to it); they write nowhere.
  std::string folder;
  if (args.size() > 1) {
    std::error_code ec;
    const std::filesystem::path doc = std::filesystem::absolute(args[1], ec);
    if (!ec) folder = doc.parent_path().string();
  }
  if (!folder.empty()) context->host.SearchPath = folder.c_str();
  const int32_t result = zmusys(context, static_cast<int32_t>(args.size()), args.data());
  if (trace) dv_trace_stop();
  std::fflush(stdout);
  std::free(context);
  return result;
}
