/*
 * Keeps an untrusted run's policy, a predicate plus a shared environment overlay, as one context
 * value. Derived contexts find the same policy, and its absence means trusted mode, in which each
 * command is allowed.
 */
#include "app/terminal/untrusted.h"

#include <mutex>

#include <fmt/format.h>

#include "platform/gosem/strconv.h"

namespace vorn::terminal {
namespace {

struct UntrustedPolicy {
  CommandPredicate allowed;
  std::shared_ptr<EnvOverlay> env;
};

const ContextKey<UntrustedPolicy> kUntrustedPolicy{"untrusted policy"};

}  // namespace

std::optional<std::string> EnvOverlay::lookup(std::string_view name) const {
  std::shared_lock lock(mu_);
  const auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  // Copies the string while the lock is still held, so the caller keeps no reference into the map.
  return it->second;
}

void EnvOverlay::AddMissing(const std::map<std::string, std::string>& variables) {
  std::unique_lock lock(mu_);
  // With A=1 present, adding A=2 and B=3 leaves A=1 and B=3. One lock spans the loop, so readers
  // never see half a batch.
  for (const auto& [name, value] : variables) values_.try_emplace(name, value);
}

Context WithUntrusted(const Context& ctx, CommandPredicate allowed) {
  return ctx.WithValue(kUntrustedPolicy,
                       UntrustedPolicy{std::move(allowed), std::make_shared<EnvOverlay>()});
}

bool IsUntrusted(const Context& ctx) { return ctx.Value(kUntrustedPolicy) != nullptr; }

std::shared_ptr<EnvOverlay> UntrustedEnv(const Context& ctx) {
  const UntrustedPolicy* policy = ctx.Value(kUntrustedPolicy);
  return policy ? policy->env : nullptr;
}

bool SetUntrustedEnv(const Context& ctx, const std::map<std::string, std::string>& variables) {
  const UntrustedPolicy* policy = ctx.Value(kUntrustedPolicy);
  if (policy == nullptr) return false;
  policy->env->AddMissing(variables);
  return true;
}

Status CheckCommandAllowed(const Context& ctx, std::string_view name) {
  const UntrustedPolicy* policy = ctx.Value(kUntrustedPolicy);
  if (policy == nullptr) return Ok();
  // An empty predicate is tested first and refuses, rather than throwing when called.
  if (policy->allowed && policy->allowed(name)) return Ok();
  return Fail(fmt::format("command {} is not allowed in untrusted mode", gosem::Quote(name)),
              ErrorCode::kPermissionDenied);
}

}  // namespace vorn::terminal
