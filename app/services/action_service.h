#pragma once
// ActionService: named actions, each a list of handlers run in registration order.

#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/services/services.h"

namespace vorn::services {

/// Thread-safe: Register takes the write lock, Run the read lock only to copy the handler list,
/// so handlers run without the lock and may register or run actions themselves.
class ActionService final : public Service, public CoreSimpleService {
 public:
  [[nodiscard]] Status AfterInit() override { return CoreSimpleService::AfterInit(); }
  [[nodiscard]] Status Init(Services& s) override { return CoreSimpleService::Init(s); }
  std::string_view TypeName() const override { return "*services.ActionService"; }

  /// Appends `handler` to the action `name` (not trimmed). Fails with "action name is required"
  /// for an empty name and "action %q handler is nil" without a handler.
  [[nodiscard]] Status Register(std::string_view name, ActionHandler handler);
  /// Calls the action's handlers in order with `ctx`; the first failure stops them and is
  /// returned as "action %q: %w". An action nobody registered succeeds.
  [[nodiscard]] Status Run(const Context& ctx, std::string_view name) const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::vector<ActionHandler>, std::less<>> handlers_;  // guarded by mu_
};

}  // namespace vorn::services
