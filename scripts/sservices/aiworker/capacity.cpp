// Model overload of Codex failure payloads and the wait for model capacity.

#include "scripts/sservices/aiworker/capacity.h"

#include "scripts/sservices/aiworker/quota.h"
#include "scripts/sservices/aiworker/run.h"

namespace vorn::aiworker {

namespace {

// Spellings of one condition, searched for together; another spelling needs only an entry here.
constexpr std::string_view kCapacityTexts[] = {"serveroverloaded", "server_overloaded",
                                                "server_is_overloaded"};

}  // namespace

bool codexCapacityFailure(std::string_view payload) {
  return payloadNames(payload, kCapacityTexts);
}

// Only the duration and the disconnect message belong to capacity; waitWithCodex does the waiting.
Status waitForCodexCapacity(const Context& ctx, clock::Clock& clock, Codex& codex) {
  return waitWithCodex(ctx, clock, codex, kCapacityWait, kCapacityWaitDisconnected);
}

// The run's own wait comes first, and is not handed the worker's clock.
Status awaitCodexCapacity(const Context& ctx, execution& run, Codex& codex) {
  if (run.capacityWait) return run.capacityWait(ctx, codex);
  return waitForCodexCapacity(ctx, *run.worker->Clock, codex);
}

}  // namespace vorn::aiworker
