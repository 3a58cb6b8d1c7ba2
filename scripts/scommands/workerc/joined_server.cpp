/*
 * Checks port ranges, computes a machine key's fingerprint, gathers the facts a server reports of
 * itself, and sends them in a heartbeat loop. The loop first refuses an incomplete provisioning,
 * then builds the facts anew for each beat, so a changed address reaches the control plane with
 * the next one. The only state kept between beats is the last state written, which keeps repeated
 * states out of the error stream.
 */
#include "scripts/scommands/workerc/joined_server.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <vector>

#include "platform/base/no_destructor.h"
#include "platform/clock/clock.h"
#include "platform/crypto/crypto.h"
#include "platform/gosem/strconv.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"
#include "platform/net/interface_addresses.h"
#include "platform/net/ip_address.h"
#include "scripts/appdef/app_def.h"
#include "scripts/scommands/workerc/errors.h"
#include "scripts/sservices/orchestrator/control_plane.h"

namespace vorn::workerc {
namespace {

constexpr uint64_t kMaxPort = 65535;

// Compiled on the first call and then shared. It is never destroyed, so code that runs during
// program exit can still use it.
const RE2& PortRangePattern() {
  static const NoDestructor<RE2> pattern(R"(^([0-9]{1,5})(?:-([0-9]{1,5}))?$)");
  return *pattern;
}

// A single port is treated as a range whose ends are equal. "70000" passes the pattern with its
// five digits but fails the upper bound, and "30000-20000" fails because it falls.
bool ValidPortRange(const std::string& range) {
  std::string low_text, high_text;
  if (!RE2::FullMatch(range, PortRangePattern(), &low_text, &high_text)) return false;
  // Five digits always fit: the bound is checked on the numbers.
  const Expected<uint64_t> low = gosem::ParseUint(low_text, 10, 64);
  // The second group is optional; when it takes no part in the match, its text is empty and the
  // low port serves as both ends.
  const Expected<uint64_t> high = high_text.empty() ? low : gosem::ParseUint(high_text, 10, 64);
  return low && high && *low >= 1 && *low <= *high && *high <= kMaxPort;
}

std::string Lower(std::string_view text) {
  std::string lowered(text);
  // std::tolower is undefined for negative values other than EOF, which a plain char may hold,
  // hence the cast to unsigned char first.
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered;
}

// Go's GOARCH and GOOS names of uname's machine and system.
std::string GoArch(std::string_view machine) {
  // Only these two names differ by more than case; others pass through Lower, so "riscv64" stays
  // and "ARM64" becomes "arm64".
  if (machine == "x86_64") return "amd64";
  if (machine == "aarch64") return "arm64";
  return Lower(machine);
}

std::string GoOs(std::string_view system) { return Lower(system); }

bool IsReported(const net::IpAddress& address) {
  return !address.IsUnspecified() && !address.IsLoopback() && !address.IsLinkLocalUnicast() &&
         !address.IsLinkLocalMulticast() && !address.IsMulticast() && !address.IsIPv4Broadcast();
}

json::Value Addresses(const net::InterfaceAddresses& interfaces) {
  json::Value addresses(json::Array{});
  // Facts are reported even when the interfaces cannot be listed: then with no address.
  const Expected<std::vector<net::IpAddress>> listed = interfaces.List();
  if (!listed) return addresses;
  // Counts the addresses added, not those looked at, so loopback and other skipped ones do not use
  // up the limit.
  std::size_t taken = 0;
  for (const net::IpAddress& address : *listed) {
    if (taken == kMaxFactAddresses) break;
    if (!IsReported(address)) continue;
    // Go writes an IPv4-mapped address as the IPv4 address it holds.
    const std::optional<net::IpAddress> unmapped = address.UnmapV4();
    addresses.Push((unmapped ? *unmapped : address).ToString());
    ++taken;
  }
  return addresses;
}

void WriteLine(std::ostream& err, std::string_view line) {
  err << line << '\n';
  // The heartbeat loop then waits for a minute; flushing shows the line now rather than when a
  // buffer fills.
  err.flush();
}

}  // namespace

bool validPortRanges(std::span<const std::string> ranges) {
  if (ranges.size() > kMaxPortRanges) return false;
  for (const std::string& range : ranges) {
    if (!ValidPortRange(range)) return false;
  }
  return true;
}

std::string machineFingerprint(std::string_view public_key) {
  // The encoder takes the 32 raw digest bytes, not hex text. They give 43 characters without
  // padding, 50 with the prefix.
  const crypto::Sha256Digest digest = crypto::Sha256(public_key);
  return "SHA256:" +
         crypto::Base64Encode(
             std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()),
             crypto::Base64Form::kRawStd);
}

std::string serverFacts(const outside::Outside& world, std::span<const std::string> port_ranges) {
  const outside::SystemName& system = world.system_name();
  // Members in key order, as Go writes a map.
  json::Value facts(json::Object{});
  // The order of these calls is the order of the output, so a new fact has to be added at its
  // sorted place.
  facts.Add("addresses", Addresses(world.interfaces));
  facts.Add("arch", GoArch(system.machine));
  facts.Add("cleanup", true);
  if (const std::string& host = world.host_name(); !host.empty()) facts.Add("hostname", host);
  facts.Add("os", GoOs(system.system));
  if (!port_ranges.empty()) facts.Add("port_ranges", json::Value::FromList(port_ranges));
  facts.Add("version", appdef::Version(world.disk));
  return json::WriteCompact(facts);
}

Status runJoinedServer(const Context& ctx, const outside::Outside& world,
                       const orchestratorProvisioning& provisioning) {
  const std::optional<joinedServer>& server = provisioning.Server;
  // The server is tested before its id and ranges are read; a different order would dereference an
  // empty optional.
  if (provisioning.Token.size() < orchestrator::kMinTokenBytes || !server || server->ID.empty() ||
      !validPortRanges(server->PortRanges)) {
    return Fail(ErrIncompleteJoinedServer());
  }
  std::string shown;  // the state written last; none at first
  while (true) {
    const Expected<orchestrator::ServerStatus> status =
        orchestrator::Heartbeat(ctx, world.http, provisioning.Origin, provisioning.Token,
                                serverFacts(world, server->PortRanges));
    // A failure leaves `shown` alone, so "pending", an error and "pending" again write the state
    // once and the error once. An empty state is skipped in the same way.
    if (!status) {
      WriteLine(world.err, "orchestrator: " + status.error().message());
    } else if (!status->State.empty() && status->State != shown) {
      WriteLine(world.err, fmt::format("orchestrator: server {} in group {} is {}", status->Name,
                                       status->Group, status->State));
      shown = status->State;
    }
    // The wait ends early only when the context ends, which ends the heartbeat.
    if (!world.clock.SleepFor(ctx, kHeartbeatInterval)) return Ok();
  }
}

}  // namespace vorn::workerc
