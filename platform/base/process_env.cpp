#include "platform/base/process_env.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>

#include "platform/base/errno_error.h"
#include "platform/base/no_destructor.h"

namespace vorn {
namespace {

struct EnvUse {
  std::mutex mu;
  std::set<std::string, std::less<>> names;  // guarded by mu
  bool listed = false;                       // guarded by mu
};

EnvUse& Used() {
  static NoDestructor<EnvUse> use;
  return *use;
}

}  // namespace

ProcessEnvUse ProcessEnvConsulted() {
  EnvUse& use = Used();
  std::scoped_lock lock(use.mu);
  return ProcessEnvUse{.names = {use.names.begin(), use.names.end()}, .listed = use.listed};
}

std::optional<std::string> LookupProcessEnv(std::string_view name) {
  {
    EnvUse& use = Used();
    std::scoped_lock lock(use.mu);
    if (!use.names.contains(name)) use.names.emplace(name);
  }
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> ProcessEnvironment() {
  {
    EnvUse& use = Used();
    std::scoped_lock lock(use.mu);
    use.listed = true;
  }
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

Expected<std::string> ProcessWorkingDirectory() {
  // With a null buffer glibc allocates one as long as the path needs, so a working directory
  // deeper than PATH_MAX is still reported.
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (cwd == nullptr) return Fail(ErrnoError("getwd", "", errno));
  return std::string(cwd.get());
}

namespace {
std::vector<std::string>& StoredArgs() {
  static NoDestructor<std::vector<std::string>> args;
  return *args;
}
}  // namespace

void SetProcessArgs(std::vector<std::string> args) { StoredArgs() = std::move(args); }

const std::vector<std::string>& ProcessArgs() { return StoredArgs(); }

}  // namespace vorn
