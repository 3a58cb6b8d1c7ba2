#pragma once
// PrivateHome: the home directory of the Git processes of one credentialed module fetch, a
// fresh directory only this process can reach, removed with its contents when the value goes.

#include <string>

#include "platform/base/error.h"
#include "platform/fs/temp_file.h"
#include "platform/outside/outside.h"

namespace vorn::modulesc {

class PrivateHome {
 public:
  /// Makes "vorn-module-auth-" and random characters (mode 0700) on the disk of `world`, in
  /// the system's temporary directory ($TMPDIR of `world` when set and not empty, else /tmp).
  /// Fails with "mkdirtemp DIR/vorn-module-auth-*: REASON". The disk must outlive the value.
  [[nodiscard]] static Expected<PrivateHome> Create(const outside::Outside& world);

  PrivateHome(PrivateHome&& other) noexcept = default;
  PrivateHome& operator=(PrivateHome&&) = delete;
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;
  /// Removes the directory and everything in it; a failure to remove is not reported.
  ~PrivateHome() = default;

  /// The directory's absolute path.
  const std::string& path() const { return path_; }

 private:
  PrivateHome(fs::TempDir dir, std::string path) : dir_(std::move(dir)), path_(std::move(path)) {}

  fs::TempDir dir_;
  std::string path_;
};

}  // namespace vorn::modulesc
