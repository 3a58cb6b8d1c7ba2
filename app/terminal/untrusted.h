#pragma once
// Untrusted mode as the context carries it: the allow-list predicate and the environment
// overlay that scripts see instead of the process environment.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "platform/base/context.h"
#include "platform/base/error.h"

namespace vorn::terminal {

/// The environment of an untrusted run. Shared by every scope and command of the run; reads
/// take the shared lock, a batch of additions the exclusive lock.
class EnvOverlay {
 public:
  std::optional<std::string> lookup(std::string_view name) const;
  /// Adds every variable whose name is not present yet; present values are kept.
  void AddMissing(const std::map<std::string, std::string>& variables);

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::string, std::less<>> values_;  // guarded by mu_
};

using CommandPredicate = std::function<bool(std::string_view name)>;

/// A context in untrusted mode with a new, empty overlay. Without a predicate nothing is
/// allowed. An inner policy replaces an outer one.
Context WithUntrusted(const Context& ctx, CommandPredicate allowed);
bool IsUntrusted(const Context& ctx);
/// The context's overlay, or null outside untrusted mode.
std::shared_ptr<EnvOverlay> UntrustedEnv(const Context& ctx);
/// Outside untrusted mode false and nothing happens; otherwise adds the variables not yet
/// present and returns true.
bool SetUntrustedEnv(const Context& ctx, const std::map<std::string, std::string>& variables);
/// Fails with "command %q is not allowed in untrusted mode" when the policy refuses `name`.
[[nodiscard]] Status CheckCommandAllowed(const Context& ctx, std::string_view name);

}  // namespace vorn::terminal
