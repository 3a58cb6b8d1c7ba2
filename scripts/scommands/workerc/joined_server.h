#pragma once
// A joined server's side of its server group: the port ranges it may offer (validPortRanges),
// the fingerprint of its machine key (machineFingerprint), the facts it reports of itself
// (serverFacts) and the heartbeat that keeps it known to the control plane (runJoinedServer).

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/outside/outside.h"
#include "scripts/scommands/workerc/provisioning.h"

namespace vorn::workerc {

/// The most port-range entries a server may list.
inline constexpr std::size_t kMaxPortRanges = 32;
/// The most interface addresses the facts report.
inline constexpr std::size_t kMaxFactAddresses = 16;
/// The wait between two heartbeats.
inline constexpr std::chrono::seconds kHeartbeatInterval{60};

/// True for no entries; false for more than kMaxPortRanges; otherwise whether every entry is
/// "N" or "N-M" (one to five digits each) with 1 <= N <= M <= 65535 (M is N when absent).
bool validPortRanges(std::span<const std::string> ranges);

/// "SHA256:" and the SHA-256 of `public_key` in standard base64 without padding: 50
/// characters for any key.
std::string machineFingerprint(std::string_view public_key);

/// The facts of this machine as compact JSON with sorted keys: "addresses" (up to
/// kMaxFactAddresses interface addresses of `world`, listed anew, in the system's order,
/// without unspecified, loopback, link-local, multicast and IPv4 broadcast addresses; an
/// IPv4-mapped address written as its IPv4 address; [] when there is none or the listing
/// fails), "arch" and "os" (the system name's machine and system in Go's names: x86_64 is
/// amd64, aarch64 arm64, Linux linux, Darwin darwin, any other lower-cased), "cleanup" true,
/// "hostname" (left out when empty), "port_ranges" (left out when there are none) and
/// "version" (appdef::Version over `world`'s disk).
std::string serverFacts(const outside::Outside& world, std::span<const std::string> port_ranges);

/// Reports the joined server of `provisioning` to the control plane at its origin every
/// kHeartbeatInterval on `world`'s clock until `ctx` ends, and then succeeds. Fails at once
/// with ErrIncompleteJoinedServer (a token under 32 characters, no server or an empty server
/// id, invalid port ranges). A failed heartbeat writes "orchestrator: MESSAGE" and one that
/// reports a state other than the one last written (and not empty) writes "orchestrator:
/// server NAME in group GROUP is STATE", each as one line to `world`'s standard error; the
/// loop goes on. Uses `world`'s HTTP client, clock, interfaces and error stream.
[[nodiscard]] Status runJoinedServer(const Context& ctx, const outside::Outside& world,
                                     const orchestratorProvisioning& provisioning);

}  // namespace vorn::workerc
