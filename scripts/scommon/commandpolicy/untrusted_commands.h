#pragma once
// The commands an untrusted terminal, and the worker sandbox, may run.

#include <span>
#include <string_view>

namespace vorn::commandpolicy {

/// The allow-list of untrusted mode, in byte order.
std::span<const std::string_view> UntrustedCommands();
bool IsUntrustedCommand(std::string_view name);

}  // namespace vorn::commandpolicy
