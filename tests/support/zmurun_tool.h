// The zmurun tool built beside the tests, and the output of a shell command,
// for tests that run whole documents through the tool (zmurun --trace).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace testing_support {

// zmurun in the build tree's bin folder beside the test executable, or empty.
inline std::string Zmurun() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  exe[n] = '\0';
  const auto tool = std::filesystem::path(exe).parent_path().parent_path() / "bin" / "zmurun";
  return std::filesystem::exists(tool) ? tool.string() : std::string();
}

// What the command writes to its standard output.
inline std::string CommandOutput(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

}  // namespace testing_support
