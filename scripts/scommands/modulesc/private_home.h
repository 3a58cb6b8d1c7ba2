#pragma once
// PrivateHome: the home directory of the Git processes of one credentialed module fetch, a
// fresh directory only this process can reach, removed with its contents when the value goes.

#include <string>

#include "platform/base/error.h"

namespace vorn::modulesc {

class PrivateHome {
 public:
  /// Makes "vorn-module-auth-XXXXXX" (mode 0700) in the system's temporary directory ($TMPDIR
  /// when set and not empty, else /tmp). Fails with "mkdirtemp DIR/vorn-module-auth-*:
  /// REASON".
  [[nodiscard]] static Expected<PrivateHome> Create();

  PrivateHome(PrivateHome&& other) noexcept;
  PrivateHome& operator=(PrivateHome&&) = delete;
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;
  /// Removes the directory and everything in it; a failure to remove is not reported.
  ~PrivateHome();

  /// The directory's absolute path.
  const std::string& path() const { return path_; }

 private:
  explicit PrivateHome(std::string path) : path_(std::move(path)) {}

  std::string path_;  // empty once moved from
};

}  // namespace vorn::modulesc
