/*
 * Stores handlers per action name under a lock and runs them one after another from a copy, ending
 * at the first failure.
 */
#include "app/services/action_service.h"

#include <mutex>

#include "platform/gosem/strconv.h"

namespace vorn::services {

Status ActionService::Register(std::string_view name, ActionHandler handler) {
  if (name.empty()) return FailInvalid("action name is required");
  if (!handler) return FailInvalid("action {} handler is nil", gosem::Quote(name));
  std::unique_lock lock(mu_);
  auto it = handlers_.find(name);
  // The entry is made on the first registration, after both checks, so a rejected call leaves no
  // empty action behind.
  if (it == handlers_.end()) it = handlers_.emplace(std::string(name), std::vector<ActionHandler>()).first;
  it->second.push_back(std::move(handler));
  return Ok();
}

Status ActionService::Run(const Context& ctx, std::string_view name) const {
  std::vector<ActionHandler> handlers;
  {
    std::shared_lock lock(mu_);
    // A handler registered while this run is under way is not in the copy and waits for a later
    // Run.
    if (auto it = handlers_.find(name); it != handlers_.end()) handlers = it->second;
  }
  for (const ActionHandler& handler : handlers) {
    if (Status s = handler(ctx); !s) {
      return Fail(Error::WithCause("action " + gosem::Quote(name) + ": " + s.error().message(),
                                   s.error()));
    }
  }
  return Ok();
}

}  // namespace vorn::services
