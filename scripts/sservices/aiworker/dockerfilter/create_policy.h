#pragma once
// The policy of POST /containers/create: the container definition is rebuilt from its raw
// members before the Engine sees it. Only listed settings pass, every setting that would
// reach the host is refused naming it, and the sandbox's labels, proxy and Go environment and
// network are forced. Members passed on are never decoded: they are written as Go writes a
// json.RawMessage (compacted, HTML-escaped).

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/value.h"
#include "scripts/sservices/aiworker/dockerfilter/filter.h"

namespace vorn::dockerfilter {

/// The proxy variables that never pass from a sandboxed program into a container or a build.
inline constexpr std::array<std::string_view, 11> proxyEnvNames = {
    "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "ALL_PROXY", "http_proxy", "https_proxy",
    "no_proxy", "all_proxy", "FTP_PROXY", "ftp_proxy", "NODE_USE_ENV_PROXY"};

/// The Engine's host-gateway name: the one allowed ExtraHosts entry is it + ":127.0.0.1".
inline constexpr std::string_view kHostGateway = "host.docker.internal";
/// The public Go module proxy tried after the sandbox's own.
inline constexpr std::string_view kPublicGoProxy = "https://proxy.golang.org";

/// The members of one JSON object, by name, as their raw texts; the last of a repeated member
/// wins. Anything but white space after the object fails with "trailing data".
[[nodiscard]] Expected<std::map<std::string, std::string>> decodeObject(std::string_view text);

/// Whether a raw value is empty: absent (""), or decoding as null, false, 0, "", or an array
/// or object whose elements or members are all empty. Text that does not decode is not.
bool isZero(std::string_view raw);
/// isZero of a decoded value.
bool zeroValue(const json::Value& value);

/// `env` without the proxyEnvNames entries, followed (when `proxy` is set) by the sandbox's
/// proxy variables.
std::vector<std::string> withProxyEnv(const std::vector<std::string>& env,
                                      std::string_view proxy);

/// With a GoProxy configured: `env` without GOPROXY, GONOPROXY and GONOSUMDB, followed by
/// the sandbox's own three (a client's GONOSUMDB value joins the private host list).
std::vector<std::string> withDependencyEnv(const Config& config,
                                           const std::vector<std::string>& env);

}  // namespace vorn::dockerfilter
