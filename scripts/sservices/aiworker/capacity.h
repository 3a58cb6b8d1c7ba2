#pragma once
// Model overload of a Codex failure payload (codexCapacityFailure) and the minute a run waits
// for model capacity (waitForCodexCapacity, or the execution's own capacityWait).

#include <chrono>
#include <string_view>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/clock/clock.h"

namespace vorn::aiworker {

class Codex;
class execution;

/// How long a run waits for model capacity.
inline constexpr std::chrono::seconds kCapacityWait{60};
inline constexpr std::string_view kCapacityWaitDisconnected =
    "Codex app-server disconnected while waiting for model capacity";

/// True when the payload (raw JSON) names model overload: the search of quotaFailure with
/// "serveroverloaded", "server_overloaded" and "server_is_overloaded". False for no JSON.
bool codexCapacityFailure(std::string_view payload);

/// Waits 60 s on `clock`: no error once they passed; "Codex app-server disconnected while
/// waiting for model capacity" when the app-server ends first; `ctx`'s error when it ends
/// first.
[[nodiscard]] Status waitForCodexCapacity(const Context& ctx, clock::Clock& clock, Codex& codex);

/// The capacity wait of a run: its `capacityWait` when set, else waitForCodexCapacity on the
/// worker's clock.
[[nodiscard]] Status awaitCodexCapacity(const Context& ctx, execution& run, Codex& codex);

}  // namespace vorn::aiworker
