#include "platform/base/process_env.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/errno_error.h"
#include "platform/base/no_destructor.h"

namespace vorn {
namespace {

struct EnvUse {
  std::mutex mu;
  // Each name once, in the order first asked for, as a stretch of `text`: a program asks
  // for a few dozen names, and keeping them costs no allocation per name.
  std::string text;                             // guarded by mu
  std::vector<std::pair<size_t, size_t>> names;  // offset and size in text; guarded by mu
  bool listed = false;                          // guarded by mu

  void Note(std::string_view name) {
    for (const auto& [offset, size] : names) {
      if (size == name.size() && std::string_view(text).substr(offset, size) == name) return;
    }
    if (names.empty()) {
      names.reserve(48);
      text.reserve(1024);
    }
    names.emplace_back(text.size(), name.size());
    text.append(name);
  }
};

EnvUse& Used() {
  static NoDestructor<EnvUse> use;
  return *use;
}

}  // namespace

ProcessEnvUse ProcessEnvConsulted() {
  EnvUse& use = Used();
  std::scoped_lock lock(use.mu);
  ProcessEnvUse consulted{.listed = use.listed};
  consulted.names.reserve(use.names.size());
  for (const auto& [offset, size] : use.names) {
    consulted.names.push_back(use.text.substr(offset, size));
  }
  std::sort(consulted.names.begin(), consulted.names.end());
  return consulted;
}

namespace {

void NoteLookup(std::string_view name) {
  EnvUse& use = Used();
  std::scoped_lock lock(use.mu);
  use.Note(name);
}

// Whether the entry "NAME=value" begins with `prefix`. Compared in place: most entries differ
// at their first byte, and an entry shorter than the prefix stops at its NUL, which no byte of
// the prefix matches.
size_t CommonLength(const char* text, std::string_view prefix) {
  size_t i = 0;
  while (i < prefix.size() && text[i] == prefix[i]) ++i;
  return i;
}

// getenv's own rule without copying the name: the first of `entries` that starts with the
// name (read as a C string, so up to a NUL) followed by "=".
template <typename Entries>
std::optional<std::string> Find(const Entries& entries, std::string_view name) {
  name = name.substr(0, name.find('\0'));
  if (name.empty()) return std::nullopt;
  for (const char* text : entries) {
    const size_t i = CommonLength(text, name);
    if (i == name.size() && text[i] == '=') return std::string(text + i + 1);
  }
  return std::nullopt;
}

// The entries of `environ` as a range.
struct Environ {
  struct Iterator {
    char** at;
    const char* operator*() const { return *at; }
    Iterator& operator++() {
      ++at;
      return *this;
    }
    bool operator!=(const Iterator& end) const { return at != end.at; }
  };
  Iterator begin() const { return {environ}; }
  Iterator end() const {
    char** at = environ;
    while (at != nullptr && *at != nullptr) ++at;
    return {at};
  }
};

}  // namespace

std::optional<std::string> LookupProcessEnv(std::string_view name) {
  NoteLookup(name);
  return Find(Environ{}, name);
}

ProcessEnvSnapshot::ProcessEnvSnapshot(std::string_view prefix) : prefix_(prefix) {
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (CommonLength(*entry, prefix_) == prefix_.size()) entries_.push_back(*entry);
  }
}

std::optional<std::string> ProcessEnvSnapshot::Lookup(std::string_view name) const {
  // A name with a NUL is read up to it; one that does not begin with the prefix is not here.
  if (!name.substr(0, name.find('\0')).starts_with(prefix_)) return LookupProcessEnv(name);
  NoteLookup(name);
  return Find(entries_, name);
}

std::string ProcessHostName() {
  // HOST_NAME_MAX is 64 on Linux; a longer buffer leaves room for the terminating NUL.
  char name[HOST_NAME_MAX + 2] = {};
  if (::gethostname(name, sizeof(name) - 1) != 0) return "";
  return std::string(name);
}

Status SetProcessEnvIfUnset(const std::string& name, const std::string& value) {
  if (LookupProcessEnv(name)) return Ok();
  if (value.find('\0') != std::string::npos || name.find('\0') != std::string::npos) {
    return FailInvalid("setenv " + name + ": invalid argument");
  }
  if (::setenv(name.c_str(), value.c_str(), 0) != 0) return Fail(ErrnoError("setenv", name, errno));
  return Ok();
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
  // Most paths fit a buffer on the stack; a longer one (deeper than PATH_MAX) is asked for
  // again with a null buffer, for which glibc allocates one as long as the path needs.
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) != nullptr) return std::string(buffer);
  if (errno != ERANGE) return Fail(ErrnoError("getwd", "", errno));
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
