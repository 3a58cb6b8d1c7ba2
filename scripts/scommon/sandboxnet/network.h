#pragma once
// Sandbox naming rules: the agent network of a sandbox.

#include <string_view>

namespace vorn::sandboxnet {

/// True when `name` is an agent network name: "vorn-sbx-", twelve lower-case hex digits,
/// "-agent".
bool ValidNetwork(std::string_view name);

}  // namespace vorn::sandboxnet
