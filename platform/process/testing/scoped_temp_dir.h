#pragma once
// ScopedTempDir: a fresh directory for one test, removed with everything in it at the end.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/base/error.h"

namespace vorn::process {

class ScopedTempDir {
 public:
  /// Makes the directory under $TMPDIR (or /tmp); aborts when it cannot.
  ScopedTempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vorn-process-XXXXXX";
    VORN_CHECK(mkdtemp(pattern.data()) != nullptr, "cannot make a temporary directory");
    // The canonical path, so that tests can compare it with what a child prints (pwd).
    std::error_code error;
    path_ = std::filesystem::canonical(pattern, error).string();
    VORN_CHECK(!error, "cannot resolve the temporary directory");
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  ~ScopedTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace vorn::process
