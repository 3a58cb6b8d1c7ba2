#pragma once
// ScopedTempDir: a fresh directory for one test, removed with everything in it when the test is
// done.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/base/error.h"

namespace vorn::testing {

class ScopedTempDir {
 public:
  /// Makes `<prefix>-XXXXXX` below the test temporary directory ($TEST_TMPDIR, $TMPDIR or
  /// /tmp); aborts when it cannot.
  explicit ScopedTempDir(std::string_view prefix = "vorn") {
    std::string pattern = ::testing::TempDir();
    if (!pattern.ends_with('/')) pattern.push_back('/');
    pattern.append(prefix).append("-XXXXXX");
    VORN_CHECK(::mkdtemp(pattern.data()) != nullptr, "cannot make a temporary directory");
    // The canonical path (the temporary directory may lie below a link), so that tests can
    // compare it with paths the code under test resolves, or a child prints (pwd).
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

  /// The directory's absolute, canonical path, without a trailing slash.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace vorn::testing
