#pragma once
// The policy of POST /containers/create: the container definition is rebuilt from its raw
// members before the Engine sees it. Only listed settings pass, every setting that would
// reach the host is refused naming it, and the sandbox's labels, proxy and Go environment and
// network are forced. Members passed on are never decoded: they are written as Go writes a
// json.RawMessage (compacted, HTML-escaped).

#include <array>
#include <map>
#include <optional>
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

/// The top-level members of a definition passed on unchanged (Labels and Env are rewritten).
inline constexpr std::array<std::string_view, 23> createKeys = {
    "Hostname",   "Domainname", "User",        "AttachStdin", "AttachStdout", "AttachStderr",
    "ExposedPorts", "Tty",      "OpenStdin",   "StdinOnce",   "Env",          "Cmd",
    "Healthcheck", "ArgsEscaped", "Image",     "Volumes",     "WorkingDir",   "Entrypoint",
    "Labels",     "StopSignal", "StopTimeout", "Shell",       "NetworkDisabled"};

/// The host-configuration members passed on unchanged.
inline constexpr std::array<std::string_view, 23> hostKeys = {
    "AutoRemove", "ConsoleSize", "Init",       "ShmSize",    "ReadonlyRootfs",
    "CapDrop",    "GroupAdd",    "Ulimits",    "Tmpfs",      "CpuShares",
    "Memory",     "NanoCpus",    "CpuPeriod",  "CpuQuota",   "CpusetCpus",
    "CpusetMems", "MemoryReservation", "MemorySwap", "MemorySwappiness", "PidsLimit",
    "BlkioWeight", "CpuCount",   "CpuPercent"};

/// A host-configuration member that may only hold one of `allowed` ("" stands for absent and
/// null); one that passes is left out, so the Engine's default applies.
struct LimitedHostKey {
  std::string_view name;
  std::array<std::string_view, 3> allowed;
  std::size_t count;
};
inline constexpr std::array<LimitedHostKey, 10> limitedHostKeys = {{
    {"IpcMode", {"", "private", "none"}, 3},
    {"CgroupnsMode", {"", "private"}, 2},
    {"PidMode", {""}, 1},
    {"UTSMode", {""}, 1},
    {"UsernsMode", {""}, 1},
    {"Isolation", {"", "default"}, 2},
    {"Cgroup", {""}, 1},
    {"CgroupParent", {""}, 1},
    {"VolumeDriver", {""}, 1},
    {"ContainerIDFile", {""}, 1},
}};

/// The largest container definition read.
inline constexpr std::size_t kMaxDefinition = 1 << 20;
/// The most network aliases a container may have.
inline constexpr std::size_t kMaxAliases = 4;

/// The members of one JSON object, by name, as their raw texts; the last of a repeated member
/// wins. Anything but white space after the object fails with "trailing data".
[[nodiscard]] Expected<std::map<std::string, std::string>> decodeObject(std::string_view text);

/// Whether a raw value is empty: absent (""), or decoding as null, false, 0, "", or an array
/// or object whose elements or members are all empty. Text that does not decode is not.
bool isZero(std::string_view raw);
/// isZero of a decoded value.
bool zeroValue(const json::Value& value);

/// An object of strings as Go decodes a map[string]string: absent (blank) and null are none,
/// a null member is ""; nullopt for anything else.
std::optional<std::map<std::string, std::string>> StringMap(std::string_view raw);

/// The NO_PROXY value of containers and builds: the loopback names and the sandbox's alias
/// suffix.
std::string noProxyValue();

/// `env` without the proxyEnvNames entries, followed (when `proxy` is set) by the sandbox's
/// proxy variables.
std::vector<std::string> withProxyEnv(const std::vector<std::string>& env,
                                      std::string_view proxy);

/// With a GoProxy configured: `env` without GOPROXY, GONOPROXY and GONOSUMDB, followed by
/// the sandbox's own three (a client's GONOSUMDB value joins the private host list).
std::vector<std::string> withDependencyEnv(const Config& config,
                                           const std::vector<std::string>& env);

/// The rewritten HostConfig and the network mode it chose.
struct HostResult {
  json::Value host;
  std::string network_mode;
};

/// The policy of a container definition, with no Engine access: the definition the Engine
/// gets. Refusals are 403 "vorn sandbox: …"; a body that is not one JSON object is 400
/// "invalid container definition: REASON".
[[nodiscard]] Expected<std::string> CheckCreate(const Config& config, std::string_view body);

/// The raw HostConfig rewritten: only hostKeys pass, Binds and Mounts become volume mounts,
/// the network mode is forced.
[[nodiscard]] Expected<HostResult> checkHost(const Config& config, std::string_view raw);

/// The raw NetworkingConfig's endpoints checked: the endpoint map of the sandbox network
/// (empty for "none") with the aliases collected.
[[nodiscard]] Expected<json::Value> checkNetworking(const Config& config, std::string_view raw,
                                                    std::string_view network_mode);

/// The raw PortBindings, each binding published on 127.0.0.1; nullopt when there are none.
[[nodiscard]] Expected<std::optional<json::Value>> checkPorts(std::string_view raw);

/// The handler of POST /containers/create: the query checked, the body (at most
/// kMaxDefinition bytes) checked by CheckCreate and the result forwarded.
[[nodiscard]] Status createContainer(const Filter& filter, net::ServerResponse& w,
                                     const filterRequest& fr);

}  // namespace vorn::dockerfilter
