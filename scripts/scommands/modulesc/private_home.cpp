#include "scripts/scommands/modulesc/private_home.h"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/base/errno_error.h"
#include "platform/base/process_env.h"

namespace vorn::modulesc {

Expected<PrivateHome> PrivateHome::Create() {
  std::string dir = LookupProcessEnv("TMPDIR").value_or("");
  if (dir.empty()) dir = "/tmp";
  std::string pattern = dir + "/vorn-module-auth-XXXXXX";
  // mkdtemp makes the directory with mode 0700.
  if (mkdtemp(pattern.data()) == nullptr) {
    return Fail(ErrnoError("mkdirtemp", dir + "/vorn-module-auth-*", errno));
  }
  return PrivateHome(std::move(pattern));
}

PrivateHome::PrivateHome(PrivateHome&& other) noexcept : path_(std::exchange(other.path_, "")) {}

PrivateHome::~PrivateHome() {
  if (path_.empty()) return;
  std::error_code ignored;  // nothing is left to tell when removing fails
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace vorn::modulesc
