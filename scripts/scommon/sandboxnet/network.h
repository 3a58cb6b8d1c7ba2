#pragma once
// Sandbox naming rules: the agent network of a sandbox and the aliases of its containers.

#include <string_view>

namespace vorn::sandboxnet {

/// True when `name` is an agent network name: "vorn-sbx-", twelve lower-case hex digits,
/// "-agent".
bool ValidNetwork(std::string_view name);

/// The internal alias domain of a sandbox, with its leading dot.
inline constexpr std::string_view kAliasSuffix = ".vorn.internal";

/// True when `alias` is a lower-case label of 1 to 40 characters (a-z, digits, inner hyphens)
/// followed by kAliasSuffix.
bool ValidAlias(std::string_view alias);

}  // namespace vorn::sandboxnet
