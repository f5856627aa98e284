// psimport: a small host for the filter library, standing in for a real
// document-conversion host. It loads libvomex.so, creates a setup, lists
// and selects pages through the escapes and converts the document with the
// import entry; the output library beside the filter (the SVG stand-in)
// writes OUTDIR/page-N.svg for each converted page.
//
//   psimport IN.ps|IN.eps [-o OUTDIR] [--pages 1,3-5] [--extent never|conditional|always]
//            [--memory] [--trace FILE] [--profile FILE]
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frame/frame.h"

namespace {

volatile sig_atomic_t gStop = 0;
bool gTerminal = false;
int gLastPercent = -1;

void OnInterrupt(int) { gStop = 1; }

using FltLoad = ExportEntry* (*)(SharedLibRecord*);
using CreateSetupFn = WyxMem (*)(void*, const char*, const char*);
using DestroySetupFn = int32_t (*)(WyxMem);
using EscapeFn = intptr_t (*)(WyxMem, int32_t, int32_t, void*, void*, void*);
using ImportFn = int32_t (*)(void*, const char*, const char*, const char*, InterpretStructure*);

const char* Meaning(int code) {
  switch (code) {
    case 0: return "success";
    case 61: return "stopped by the user";
    case 27: return "no memory, or the output library could not be loaded";
    case 10: return "the interpreter did not start";
    case 14: return "a PostScript error ended the job";
    case 9: case 12: case 13: case 15: case 19: case 23: case 25: case 26: case 65:
      return "the output library reported an error";
    default: return "conversion failed";
  }
}

int32_t Status(void*, int32_t kind, int32_t code, intptr_t a, intptr_t b, int32_t, const intptr_t*) {
  if (kind == kStatusProgress && code == 0) {
    const int percent = static_cast<int>(a);
    if (percent != gLastPercent) {
      if (gTerminal) {
        const int bar = percent * 30 / 100;
        std::fprintf(stderr, "\r[%.*s%*s] %3d%%", bar, "##############################", 30 - bar,
                     "", percent);
      } else if (gLastPercent < 0 || percent / 10 != gLastPercent / 10) {
        std::fprintf(stderr, "progress %d%%\n", percent);
      }
      gLastPercent = percent;
    }
    return gStop ? 1 : 0;
  }
  if (kind == kStatusProgress) return 0;  // the progress range
  if (kind == kStatusAsk && code == kHostStop) return gStop ? 1 : 0;  // confirm the stop
  if (kind == kStatusError) {
    if (gTerminal && gLastPercent >= 0) std::fputc('\n', stderr);
    std::fprintf(stderr, "psimport: error %d: %s\n", code, Meaning(code));
  }
  (void)b;
  return 0;
}

void Usage() {
  std::fputs(
      "usage: psimport IN.ps|IN.eps [-o OUTDIR] [--pages 1,3-5]\n"
      "                [--extent never|conditional|always] [--memory] [--trace FILE]\n"
      "                [--profile FILE]\n",
      stderr);
}

bool ParsePages(const char* text, std::vector<uint16_t>* pages) {
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    const size_t dash = item.find('-');
    char* end = nullptr;
    const long a = std::strtol(item.c_str(), &end, 10);
    long b = a;
    if (dash != std::string::npos) b = std::strtol(item.c_str() + dash + 1, &end, 10);
    if (a < 1 || b < a || b > 65535 || !end || *end) return false;
    for (long p = a; p <= b && pages->size() < 65535; ++p) pages->push_back(static_cast<uint16_t>(p));
  }
  return !pages->empty();
}

std::string OwnDir() {
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return ".";
  exe[n] = 0;
  return std::filesystem::path(exe).parent_path().string();
}

}  // namespace

int main(int argc, char** argv) {
  const char* input = nullptr;
  std::string outDir = ".";
  const char* pagesText = nullptr;
  const char* extent = nullptr;
  const char* trace = nullptr;
  const char* profile = nullptr;
  bool memory = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "-o") outDir = next() ? argv[i] : "";
    else if (a == "--pages") pagesText = next();
    else if (a == "--extent") extent = next();
    else if (a == "--trace") trace = next();
    else if (a == "--profile") profile = next();
    else if (a == "--memory") memory = true;
    else if (!a.empty() && a[0] == '-') { Usage(); return 2; }
    else if (!input) input = argv[i];
    else { Usage(); return 2; }
  }
  if (!input || outDir.empty()) {
    Usage();
    return 2;
  }
  if (extent && std::strcmp(extent, "never") && std::strcmp(extent, "conditional") &&
      std::strcmp(extent, "always")) {
    Usage();
    return 2;
  }
  if (extent && profile) {
    std::fputs("psimport: --extent and --profile: set ExtentCheck in the profile\n", stderr);
    return 2;
  }
  std::vector<uint16_t> pages;
  if (pagesText && !ParsePages(pagesText, &pages)) {
    std::fprintf(stderr, "psimport: bad page list: %s\n", pagesText);
    return 2;
  }
  std::error_code ec;
  std::filesystem::create_directories(outDir, ec);
  if (trace) setenv("TOVU_TRACE", trace, 1);

  const std::string library = OwnDir() + "/../lib/libvomex.so";
  void* lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "psimport: cannot load %s: %s\n", library.c_str(), dlerror());
    return 27;
  }
  auto load = reinterpret_cast<FltLoad>(dlsym(lib, "fltLoadPointers"));
  SharedLibRecord record{};
  ExportEntry* table = load ? load(&record) : nullptr;
  auto entry = [&](const char* name) -> void* {
    for (int i = 0; table && i < record.count; ++i)
      if (std::strcmp(table[i].name, name) == 0) return table[i].pointer;
    return nullptr;
  };
  auto create = reinterpret_cast<CreateSetupFn>(entry("CreateSetup"));
  auto destroy = reinterpret_cast<DestroySetupFn>(entry("DestroySetup"));
  auto escape = reinterpret_cast<EscapeFn>(entry("EscapeSetup"));
  auto import = reinterpret_cast<ImportFn>(entry("ImportFile"));
  auto* dllName = static_cast<char*>(entry("szDLLName"));
  if (!create || !destroy || !escape || !import) {
    std::fputs("psimport: the library's export table is incomplete\n", stderr);
    return 27;
  }
  // The library's path, when it fits the host's 260-byte buffer.
  if (dllName && library.size() < kDllNameSize) std::strcpy(dllName, library.c_str());

  // --extent: a small profile of our own selects the mode.
  std::string tempProfile;
  if (extent) {
    char name[] = "/tmp/psimport-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) {
      const std::string text = std::string("[VOMEX]\n~Mode=PSIMPORT\n[PSIMPORT]\nDriver=VOMEX.1\n") +
                               "ColorTableSource=FILE\nExtentCheck=" + extent + "\n";
      const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      close(fd);
      if (ok) tempProfile = name;
    }
    profile = tempProfile.c_str();
  }
  WyxMem setup = create(nullptr, profile ? profile : "", "");
  if (!tempProfile.empty()) unlink(tempProfile.c_str());
  if (!setup) {
    std::fputs("psimport: the setup could not be made (a profile section without Driver?)\n",
               stderr);
    return 26;
  }

  // The page list, then the selection.
  // Only the count is shown: without a names array the filter allocates no
  // page-name strings (which would belong to this host, and be lost).
  int count = static_cast<int>(escape(setup, 38, 0, const_cast<char*>(input), nullptr, nullptr));
  std::fprintf(stderr, "psimport: %s: %d page%s declared\n", input, count, count == 1 ? "" : "s");
  if (!pages.empty())
    escape(setup, 39, static_cast<int32_t>(pages.size()), pages.data(), nullptr, nullptr);

  // An in-memory document is a block of the host framework's handle memory:
  // a 32-byte header, then the data, the header's distance in the byte just
  // before the data.
  std::vector<unsigned char> block;
  HostCallbackBlock callbacks{};
  callbacks.status = Status;
  if (memory) {
    std::ifstream in(input, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    const std::string bytes = all.str();
    if (!in || bytes.empty() || bytes.size() > kWyxMemMax) {
      std::fprintf(stderr, "psimport: cannot read %s\n", input);
      destroy(setup);
      return 2;
    }
    block.assign(sizeof(WyxMemHeader) + bytes.size(), 0);
    auto* header = reinterpret_cast<WyxMemHeader*>(block.data());
    header->size = static_cast<uint32_t>(bytes.size());
    header->data = block.data() + sizeof(WyxMemHeader);
    header->offset = sizeof(WyxMemHeader);
    std::memcpy(header->data, bytes.data(), bytes.size());
    callbacks.memory = header;
  }
  InterpretStructure interpret{};
  interpret.setup = setup;
  interpret.callbacks = &callbacks;

  gTerminal = isatty(2);
  // The first Ctrl-C asks the filter to stop at its next device call; a job
  // that makes none for a long time (a huge image, a loop) ends at the
  // second, which the default action handles.
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sa.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &sa, nullptr);
  const auto started = std::filesystem::file_time_type::clock::now();
  const std::string absolute = std::filesystem::absolute(input, ec).string();
  const int32_t code =
      import(nullptr, outDir.c_str(), absolute.c_str(), memory ? "" : absolute.c_str(), &interpret);
  if (gTerminal && gLastPercent >= 0) std::fputc('\n', stderr);
  destroy(setup);
  // The page-name strings belong to the host now; this one-shot host
  // leaves them to the end of the process.

  // One line per converted page.
  std::vector<std::pair<int, std::string>> written;
  for (const auto& e : std::filesystem::directory_iterator(outDir, ec)) {
    const std::string f = e.path().filename().string();
    if (f.rfind("page-", 0) != 0 || e.path().extension() != ".svg") continue;
    if (e.last_write_time(ec) < started - std::chrono::seconds(1)) continue;
    written.emplace_back(std::atoi(f.c_str() + 5), e.path().string());
  }
  std::sort(written.begin(), written.end());
  for (const auto& [n, path] : written) std::printf("page %d: %s\n", n, path.c_str());
  if (code != 0) {
    std::fprintf(stderr, "psimport: %s: host code %d: %s\n", input, code, Meaning(code));
    return code > 0 && code < 256 ? code : 1;
  }
  return 0;
}
