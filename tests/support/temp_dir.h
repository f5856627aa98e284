// Test helpers for work on real files: a scratch directory removed with its
// contents at the end of the scope, whole-file reads and writes, and the
// system's command-line tools that some tests compare against.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace testing_support {

// Writes bytes to a file, replacing it; a failure to open or write it fails
// the test (non-fatally) and answers false.
inline bool WriteFile(const std::string& path, const void* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    ADD_FAILURE() << "cannot create " << path;
    return false;
  }
  const bool written = std::fwrite(data, 1, size, f) == size;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) ADD_FAILURE() << "cannot write " << path;
  return written && closed;
}
inline bool WriteFile(const std::string& path, const std::string& bytes) {
  return WriteFile(path, bytes.data(), bytes.size());
}
inline bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  return WriteFile(path, bytes.data(), bytes.size());
}

// The whole content of a file; empty when it cannot be read.
inline std::string ReadText(const std::string& path) {
  std::string bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char chunk[8192];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
    std::fclose(f);
  }
  return bytes;
}
inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  const std::string bytes = ReadText(path);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Whether a program of that name is on the PATH.
inline bool HaveTool(const char* name) {
  const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Runs a shell command with its output discarded and its error output sent to
// the test's log; answers the shell's status (0 for success).
inline int Shell(const std::string& command) {
  return std::system((command + " 2>&1 >/dev/null").c_str());
}

// A fresh directory in the system's temporary directory, named after the
// prefix, removed with everything below it when the object goes. When it
// cannot be made, path() is empty and ok() false.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "vomex-test") {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // The path of a name inside the directory.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Writes a file inside the directory (its folders must exist); its path.
  std::string Add(const std::string& name, const std::string& bytes) const {
    const std::string full = *this / name;
    if (ok()) WriteFile(full, bytes);
    else ADD_FAILURE() << "no scratch directory for " << name;
    return full;
  }
  // Makes a folder inside the directory; its path.
  std::string Mkdir(const std::string& name) const {
    const std::string full = *this / name;
    if (!ok() || mkdir(full.c_str(), 0700) != 0) ADD_FAILURE() << "cannot make " << full;
    return full;
  }

 private:
  std::string path_;
};

}  // namespace testing_support
