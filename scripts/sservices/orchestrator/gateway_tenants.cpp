// The tenant services of a group server: the recipe kinds "service-up", "service-run" and
// "service-down" of a tenant release, which start a long-lived service container, run a
// one-off command container, or stop and remove a service. Every Docker object is named from
// the tenant's identity and carries its labels; nothing is touched whose labels do not prove
// that it belongs to the tenant service, and every check of a request is made before any
// container, network, data directory or state file changes.
//
// Refusals (kFailedPrecondition):
//   "service actions need a tenant release of a group server"
//   "herd/deploy.json of the release is invalid"
//   "invalid service name"
//   "service image must be a pinned release image"
//   "service image registry is not allowed for tenants"
//   "invalid service request"          a bad name, over 64 command items, 16 volumes or
//                                       128 environment entries
//   "invalid service environment"
//   "service environment too large"    names and values over 262144 bytes
//   "invalid service command"
//   "invalid service volume"
//   "one-off service commands publish no ports"
//   "exposure \"NAME\" is not in the signed mapping and herd/deploy.json"
//   "tenant data path must be a directory, not a symlink"
//   "tenant network name is used by another network"
//   "container does not belong to this tenant service"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/crypto/crypto.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/hex.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/url.h"
#include "platform/json/fields.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "scripts/sservices/orchestrator/gateway.h"
#include "scripts/sservices/orchestrator/gateway_detail.h"
#include "scripts/sservices/orchestrator/private_files.h"

namespace vorn::orchestrator {
namespace {

using detail::GatewayError;
using TenantReleaseInfo = DockerGateway::TenantReleaseInfo;

constexpr std::size_t kMaxCommand = 64;
constexpr std::size_t kMaxVolumes = 16;
constexpr std::size_t kMaxEnvironment = 128;
// 262144 bytes over names and values together; the '=' that joins each pair is not counted.
constexpr std::size_t kMaxEnvironmentBytes = 256 << 10;
constexpr std::chrono::seconds kStartSettle{3};
constexpr std::string_view kTenantPrefix = "vorn-t-";

// What the tenant services read of a release manifest; other keys are ignored.
struct TenantManifest {
  std::string Project;
  std::map<std::string, dockerfilter::TenantExposure> Exposes;
};

const json::Record<TenantManifest>& TenantManifestJson() {
  static const json::Record<TenantManifest> table =
      json::Fields<TenantManifest>("orchestrator.tenantManifest")
          .Text("project", &TenantManifest::Project)
          .Map("exposes", &TenantManifest::Exposes, dockerfilter::TenantExposureJson());
  return table;
}

bool Lower(char c) { return c >= 'a' && c <= 'z'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

// ^[a-z][a-z0-9_-]{0,max-1}$
bool TenantName(std::string_view name, std::size_t max) {
  // A slash or dot is impossible in an accepted name, so it is a single path component when joined
  // to dataDirectory and cannot be "..".
  if (name.empty() || name.size() > max || !Lower(name.front())) return false;
  for (const char c : name) {
    if (!Lower(c) && !Digit(c) && c != '_' && c != '-') return false;
  }
  return true;
}

// ^[A-Za-z_][A-Za-z0-9_]{0,127}$
bool EnvironmentName(std::string_view name) {
  if (name.empty() || name.size() > 128 || Digit(name.front())) return false;
  for (const char c : name) {
    if (!Lower(c) && !(c >= 'A' && c <= 'Z') && !Digit(c) && c != '_') return false;
  }
  return true;
}

// ^sha256:[a-f0-9]{64}$
bool ImageDigest(std::string_view digest) {
  return digest.starts_with("sha256:") && Matches(Pattern::kContainerDigest, digest.substr(7));
}

// bytes counts digest bytes, not characters: 16 gives 32 hex digits. It must not exceed the 32
// bytes of a SHA-256 digest.
std::string HashPrefix(std::string_view text, std::size_t bytes) {
  const crypto::Sha256Digest digest = crypto::Sha256(text);
  return gosem::HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), bytes));
}

json::Value Strings(const std::vector<std::string>& items) {
  json::Array array;
  for (const std::string& item : items) array.emplace_back(item);
  return json::Value(std::move(array));
}

// The text of member `key` of `value`, or "".
std::string TextOf(const json::Value* value, std::string_view key) {
  const json::Value* member = value == nullptr ? nullptr : value->Find(key);
  // A member that is not a string also reads as "", so a malformed label fails the ownership
  // comparisons just as a missing one does.
  return member == nullptr ? std::string() : std::string(member->IfString().value_or(""));
}

// The container ports of herd/deploy.json's "exposes" by name; nullopt when the text is not
// of that shape.
std::optional<std::map<std::string, int64_t>> DeployPorts(std::string_view text) {
  const Expected<json::Value> value = json::Parse(text);
  if (!value || !(value->is_object() || value->is_null())) return std::nullopt;
  std::map<std::string, int64_t> ports;
  const json::Value* exposes = value->Find("exposes");
  if (exposes == nullptr || exposes->is_null()) return ports;
  if (!exposes->is_array()) return std::nullopt;
  for (const json::Value& entry : *exposes->IfArray()) {
    if (entry.is_null()) continue;
    if (!entry.is_object()) return std::nullopt;
    std::string name;
    int64_t port = 0;
    if (const json::Value* n = entry.Find("name"); n != nullptr && !n->is_null()) {
      if (!n->is_string()) return std::nullopt;
      name = std::string(*n->IfString());
    }
    if (const json::Value* p = entry.Find("port"); p != nullptr && !p->is_null()) {
      const Expected<int64_t> number = p->AsInt64();
      if (!number) return std::nullopt;
      port = *number;
    }
    // A port outside 1..65535, such as 0 or 70000, drops only this entry and does not invalidate
    // the file; tenantServiceSpec then finds no port for the name and refuses it. A repeated name
    // keeps its last valid port.
    if (port >= 1 && port <= 65535) ports[name] = port;
  }
  return ports;
}

// Expects a target already in clean form. The added slash makes /dev/shm match while /devices does
// not.
bool UnderSystemDirectory(std::string_view target) {
  for (const std::string_view dir : {"/proc", "/sys", "/dev"}) {
    if (target == dir || target.starts_with(std::string(dir) + "/")) return true;
  }
  return false;
}

}  // namespace

// Hashes "project/stage/service" and keeps 16 bytes, giving the prefix and 32 hex digits. Being
// repeatable, the name lets remove_previous find a container whose ID was never recorded.
std::string DockerGateway::tenantContainerName(std::string_view project, std::string_view service,
                                               const TenantReleaseInfo& info) {
  return std::string(kTenantPrefix) +
         HashPrefix(fmt::format("{}/{}/{}", project, info.stage, service), 16);
}

// Leaves the service out of the hash, so the services of one stage share a network.
std::string DockerGateway::tenantNetworkName(std::string_view project, std::string_view stage) {
  return std::string(kTenantPrefix) + HashPrefix(fmt::format("{}/{}", project, stage), 12);
}

// Gathers what the other tenant methods need from a release: the directory from the policy,
// exposures from the manifest, container ports from the bundle. It only reads, so
// scriptApplication can use it too.
Expected<DockerGateway::TenantReleaseInfo> DockerGateway::tenantRelease(
    const Release& release) const {
  VORN_ASSIGN_OR_RETURN(const TenantManifest manifest,
                        TenantManifestJson().ReadText(release.Manifest.text), "");
  const std::string dir = Policy.TenantDirectory(
      dockerfilter::InfrastructureExecution{.Stage = release.Stage, .Project = manifest.Project});
  if (dir.empty() || !GroupBound()) {
    return Fail(GatewayError("service actions need a tenant release of a group server"));
  }
  // The data directory is a sibling of the tenant directory, "<dir>.data", not a child of it. The
  // network name uses Policy.Project, the same project that the network's labels are checked
  // against, and not the manifest's project.
  TenantReleaseInfo info{.stage = release.Stage,
                         .project = manifest.Project,
                         .directory = dir,
                         .dataDirectory = dir + ".data",
                         .network = tenantNetworkName(Policy.Project, release.Stage),
                         .images = release.Images,
                         .exposes = manifest.Exposes};
  // A release without the file publishes nothing; one with a broken file is refused.
  const Expected<std::string> deploy = fs::ReadFileAt(
      disk_, gosem::Join({Policy.SnapshotRoot, release.Bundle, "herd", "deploy.json"}),
      kEngineReplyBytes);
  // When the read yields no text, ports stays empty, and tenantServiceSpec refuses each exposure a
  // request names.
  if (deploy) {
    std::optional<std::map<std::string, int64_t>> ports = DeployPorts(*deploy);
    if (!ports) return Fail(GatewayError("herd/deploy.json of the release is invalid"));
    info.ports = std::move(*ports);
  }
  return info;
}

// key selects an entry of the release's images; a request cannot supply a reference of its own.
// The reference must first be pinned by digest, then be allowed by exact listing or by registry.
Expected<std::string> DockerGateway::tenantImage(std::string_view key,
                                                 const TenantReleaseInfo& info) const {
  const auto found = info.images.find(std::string(key));
  const std::string reference = found == info.images.end() ? std::string() : found->second;
  // In "reg/app@sha256:..." the '@' is at index 7 and splits the name from the digest. A missing
  // key has become "" and fails here, as does a reference with nothing before the '@'.
  const std::size_t at = reference.find('@');
  if (at == std::string::npos || at == 0 || !ImageDigest(std::string_view(reference).substr(at + 1))) {
    return Fail(GatewayError("service image must be a pinned release image"));
  }
  if (std::find(Policy.Images.begin(), Policy.Images.end(), reference) != Policy.Images.end()) {
    return reference;
  }
  const std::string_view name = std::string_view(reference).substr(0, at);
  for (const std::string& registry : Policy.TenantRegistries) {
    // An empty registry entry is skipped, because each name starts with the empty string and the
    // entry would admit them all.
    if (!registry.empty() && name.starts_with(registry)) return reference;
  }
  return Fail(GatewayError("service image registry is not allowed for tenants"));
}

// Turns a request into the body of a create call without touching disk or engine, so tenantService
// can run it before it makes data directories, network or container. image is taken as given and
// must come from tenantImage.
Expected<json::Value> DockerGateway::tenantServiceSpec(std::string_view image, bool long_lived,
                                                       const TenantReleaseInfo& info,
                                                       const RecipeRequest& request) const {
  if (!TenantName(request.Service, 32) || request.Command.size() > kMaxCommand ||
      request.Volumes.size() > kMaxVolumes || request.Env.size() > kMaxEnvironment) {
    return Fail(GatewayError("invalid service request"));
  }
  std::vector<std::string> env;
  std::size_t env_bytes = 0;
  // A NUL would end the string early once it reaches the process environment, so it is refused
  // here, and in command items below.
  for (const auto& [name, value] : request.Env) {
    if (!EnvironmentName(name) || value.find('\0') != std::string::npos) {
      return Fail(GatewayError("invalid service environment"));
    }
    env_bytes += name.size() + value.size();
    env.push_back(name + "=" + value);
  }
  if (env_bytes > kMaxEnvironmentBytes) return Fail(GatewayError("service environment too large"));
  // The order in the body then does not depend on how request.Env is iterated.
  std::sort(env.begin(), env.end());
  for (const std::string& item : request.Command) {
    if (item.find('\0') != std::string::npos) return Fail(GatewayError("invalid service command"));
  }
  json::Array mounts;
  std::set<std::string> targets;
  for (const TenantVolume& volume : request.Volumes) {
    const std::string& target = volume.Target;
    // Requiring the cleaned form refuses /data/../etc and /data/, and lets the duplicate and
    // system directory tests compare plain text. Root itself is refused, since a mount there would
    // cover the image's files.
    if (!TenantName(volume.Name, 48) || target.empty() || target.front() != '/' ||
        gosem::Clean(target) != target || target == "/" || targets.contains(target) ||
        UnderSystemDirectory(target)) {
      return Fail(GatewayError("invalid service volume"));
    }
    targets.insert(target);
    // Source is built from the checked name, so it lies directly under dataDirectory, at the path
    // prepareTenantData creates. With rprivate, mounts made on one side do not appear on the
    // other.
    mounts.emplace_back(json::Object{
        {"Type", json::Value("bind")},
        {"Source", json::Value(gosem::Join({info.dataDirectory, volume.Name}))},
        {"Target", json::Value(target)},
        {"ReadOnly", json::Value(volume.ReadOnly)},
        {"BindOptions", json::Value(json::Object{{"Propagation", json::Value("rprivate")}})}});
  }
  std::map<std::string, json::Value> bindings;  // by "<port>/tcp"
  if (!long_lived && !request.Exposes.empty()) {
    return Fail(GatewayError("one-off service commands publish no ports"));
  }
  for (const std::string& name : request.Exposes) {
    const auto signed_exposure = info.exposes.find(name);
    const auto port = info.ports.find(name);
    // Both sides must know the name: the manifest for host port and address, herd/deploy.json for
    // the container port. One without the other refuses the whole request.
    if (signed_exposure == info.exposes.end() || port == info.ports.end() || port->second == 0) {
      return Fail(GatewayError(fmt::format(
          "exposure {} is not in the signed mapping and herd/deploy.json", gosem::Quoted(name))));
    }
    // With container port 8080, host port 30080 and Bind "local", "8080/tcp" is published on port
    // 30080 of the loopback address; another Bind value listens on all IPv4 interfaces.
    bindings[std::to_string(port->second) + "/tcp"] = json::Value(json::Array{json::Value(json::Object{
        {"HostIp", json::Value(signed_exposure->second.Bind == "local" ? "127.0.0.1" : "0.0.0.0")},
        {"HostPort", json::Value(std::to_string(signed_exposure->second.HostPort))}})});
  }
  json::Object exposed;
  json::Object port_bindings;
  for (auto& [key, binding] : bindings) {
    exposed.push_back({key, json::Value(json::Object{})});
    port_bindings.push_back({key, std::move(binding)});
  }
  // The engine restarts a long-lived service unless it was stopped on purpose; a one-off command
  // is not restarted, as that would run it again. Limits are 1024 processes, 2147483648 bytes (2
  // GiB) of memory and three log files of 10m.
  json::Object host{
      {"NetworkMode", json::Value(info.network)},
      {"PortBindings", json::Value(std::move(port_bindings))},
      {"Mounts", json::Value(std::move(mounts))},
      {"CapDrop", Strings({"NET_RAW", "MKNOD", "SYS_CHROOT", "AUDIT_WRITE", "SETFCAP"})},
      {"SecurityOpt", Strings({"no-new-privileges:true"})},
      {"PidsLimit", json::Value(1024)},
      {"Memory", json::Value(int64_t{2147483648})},
      {"RestartPolicy", json::Value(json::Object{
                            {"Name", json::Value(long_lived ? "unless-stopped" : "no")}})},
      {"LogConfig", json::Value(json::Object{
                        {"Type", json::Value("json-file")},
                        {"Config", json::Value(json::Object{{"max-size", json::Value("10m")},
                                                            {"max-file", json::Value("3")}})}})}};
  // removeTenantContainer and scriptApplication recognise a container by these labels. A key
  // changed here alone would make new containers fail those checks, so they could not be replaced
  // or removed.
  json::Value body(json::Object{
      {"Image", json::Value(image)},
      {"Env", Strings(env)},
      {"ExposedPorts", json::Value(std::move(exposed))},
      {"Labels", json::Value(json::Object{{"vorn.infrastructure", json::Value(Policy.Project)},
                                          {"vorn.infrastructure.target", json::Value(Policy.Target)},
                                          {"vorn.tenant", json::Value(info.stage)},
                                          {"vorn.tenant.service", json::Value(request.Service)}})},
      {"HostConfig", json::Value(std::move(host))}});
  // Without a command the image's own runs.
  if (!request.Command.empty()) body.Set("Cmd", Strings(request.Command));
  // The container name is a hash, so the alias lets other containers of the stage reach the
  // service by its plain name. The endpoint's key must be the network given in NetworkMode.
  body.Set("NetworkingConfig",
           json::Value(json::Object{
               {"EndpointsConfig",
                json::Value(json::Object{
                    {info.network, json::Value(json::Object{
                                       {"Aliases", Strings({request.Service})}})}})}}));
  return body;
}

Expected<DockerGateway::TenantState> DockerGateway::loadTenantState(
    const TenantReleaseInfo& info) const {
  const Expected<std::string> text = fs::ReadFileNoLinksAt(
      disk_, gosem::Join({Journal->directory(), "tenants", info.stage + ".json"}), kEngineReplyBytes);
  if (!text) {
    // Only a missing file means that no service was recorded. Treating another read failure as
    // empty would let the next save overwrite the recorded IDs of the other services.
    if (fs::IsMissing(text.error(), fs::Missing::kNoEntry)) return TenantState{};
    return Fail(text.error());
  }
  VORN_ASSIGN_OR_RETURN(const json::Value value, json::Parse(*text), "");
  if (value.is_null()) return TenantState{};
  if (!value.is_object()) return FailInvalid("invalid tenant state");
  TenantState state;
  for (const json::Member& member : *value.IfObject()) {
    const std::optional<std::string_view> id = member.value.IfString();
    if (!id) return FailInvalid("invalid tenant state");
    state[member.key] = std::string(*id);
  }
  return state;
}

// Replaces the whole file, so the caller must pass the map from loadTenantState with its one
// change applied; a map holding one service would drop the rest.
Status DockerGateway::saveTenantState(const TenantState& state, const TenantReleaseInfo& info) {
  const std::string dir = gosem::Join({Journal->directory(), "tenants"});
  VORN_TRY(disk_.MakeDirs(fs::DiskName(dir), 0700), "");
  json::Object out;
  for (const auto& [service, id] : state) out.push_back({service, json::Value(id)});
  return writePrivateAtomic(disk_, dir, info.stage + ".json",
                            json::WriteCompact(json::Value(std::move(out))));
}

Status DockerGateway::prepareTenantData(const std::vector<TenantVolume>& volumes,
                                        const TenantReleaseInfo& info) {
  std::vector<std::string> paths = {info.dataDirectory};
  for (const TenantVolume& volume : volumes) {
    paths.push_back(gosem::Join({info.dataDirectory, volume.Name}));
  }
  for (const std::string& path : paths) {
    // An existing directory is expected, because volumes outlive their containers; the check below
    // decides whether what exists is acceptable.
    if (Status made = disk_.MakeDir(fs::DiskName(path), 0700);
        !made && made.error().code() != ErrorCode::kAlreadyExists) {
      return Fail(made.error());
    }
    // Lstat does not follow a final link, so a symlink shows up as one and is refused before
    // ownRecipeFile is given the path.
    const Expected<fs::FileInfo> seen = fs::LstatAt(disk_, path);
    if (!seen || seen->type != fs::FileType::kDirectory) {
      return Fail(GatewayError("tenant data path must be a directory, not a symlink"));
    }
    VORN_TRY(ownRecipeFile(path), "");
  }
  return Ok();
}

Status DockerGateway::ensureTenantNetwork(const Context& ctx, const TenantReleaseInfo& info) {
  json::Value network;
  const Status found =
      engine(ctx, "GET", "/networks/" + gosem::PathEscape(info.network), nullptr, &network);
  if (!found) {
    // Only 404 shows that the name is free; another failure is returned and nothing is created.
    if (EngineStatusOf(found.error()) != 404) return found;
    const json::Value body(json::Object{
        {"Name", json::Value(info.network)},
        {"Driver", json::Value("bridge")},
        {"CheckDuplicate", json::Value(true)},
        {"Labels", json::Value(json::Object{{"vorn.infrastructure", json::Value(Policy.Project)},
                                            {"vorn.tenant", json::Value(info.stage)}})}});
    return engine(ctx, "POST", "/networks/create", &body, nullptr);
  }
  const json::Value* labels = network.Find("Labels");
  // A matching name is no proof of ownership, so the labels set at creation are compared before a
  // container is attached.
  if (TextOf(labels, "vorn.tenant") != info.stage ||
      TextOf(labels, "vorn.infrastructure") != Policy.Project) {
    return Fail(GatewayError("tenant network name is used by another network"));
  }
  return Ok();
}

// reference may be a recorded ID or the derived name. A container that is already gone counts as
// removed, which lets the call be repeated after a partial failure.
Status DockerGateway::removeTenantContainer(const Context& ctx, std::string_view reference,
                                            std::string_view service,
                                            const TenantReleaseInfo& info) {
  const std::string path = "/containers/" + gosem::PathEscape(reference);
  json::Value inspection;
  if (Status seen = engine(ctx, "GET", path + "/json", nullptr, &inspection); !seen) {
    if (EngineStatusOf(seen.error()) == 404) return Ok();
    return seen;
  }
  const json::Value* config = inspection.Find("Config");
  const json::Value* labels = config == nullptr ? nullptr : config->Find("Labels");
  if (TextOf(labels, "vorn.tenant") != info.stage ||
      TextOf(labels, "vorn.tenant.service") != service ||
      TextOf(labels, "vorn.infrastructure") != Policy.Project) {
    return Fail(GatewayError("container does not belong to this tenant service"));
  }
  // The stop allows 30 seconds for an orderly exit before the engine kills the process. It has to
  // precede DELETE, which Docker refuses for a running container unless forced.
  VORN_TRY(engine(ctx, "POST", path + "/stop?t=30", nullptr, nullptr), "");
  return engine(ctx, "DELETE", path, nullptr, nullptr);
}

// true means that the service was removed, the one-off command succeeded, or the new container was
// running after the settle time. Refusals and failed engine calls come back as errors, not as
// false.
Expected<bool> DockerGateway::tenantService(const Context& ctx, ActionRecord& record,
                                            const Persist& persist, const Operation& operation,
                                            const RecipeRequest& request) {
  const State snapshot = Journal->Snapshot();
  const auto release = snapshot.Releases.find(operation.Release);
  if (release == snapshot.Releases.end()) return Fail(GatewayError("gateway release not recorded"));
  VORN_ASSIGN_OR_RETURN(const TenantReleaseInfo info, tenantRelease(release->second), "");
  VORN_TRY(prepareTenant(release->second), "");
  // service-down does not reach tenantServiceSpec, so the name is checked here before it enters
  // the container name and the state.
  if (!TenantName(request.Service, 32)) return Fail(GatewayError("invalid service name"));
  VORN_ASSIGN_OR_RETURN(TenantState state, loadTenantState(info), "");
  const std::string name = tenantContainerName(Policy.Project, request.Service, info);
  // The recorded ID is tried first, then the derived name, which catches a container created by a
  // run that failed before saving its ID. If the first call removed it, the second gets 404 and
  // succeeds.
  const auto remove_previous = [&]() -> Status {
    if (const auto recorded = state.find(request.Service); recorded != state.end()) {
      VORN_TRY(removeTenantContainer(ctx, recorded->second, request.Service, info), "");
    }
    return removeTenantContainer(ctx, name, request.Service, info);
  };

  if (request.Kind == "service-down") {
    VORN_TRY(persist(), "");
    VORN_TRY(remove_previous(), "");
    // The entry is erased only after the removal succeeds, so a failed removal keeps the ID for
    // another attempt.
    state.erase(request.Service);
    VORN_TRY(saveTenantState(state, info), "");
    return true;
  }
  VORN_ASSIGN_OR_RETURN(const std::string image, tenantImage(request.Image, info), "");
  const bool long_lived = request.Kind == "service-up";
  VORN_ASSIGN_OR_RETURN(const json::Value body,
                        tenantServiceSpec(image, long_lived, info, request), "");
  // The image and the body have passed their checks by now. The record is persisted next, before
  // the engine is asked to change the network or a container.
  VORN_TRY(prepareTenantData(request.Volumes, info), "");
  VORN_TRY(persist(), "");
  VORN_TRY(ensureTenantNetwork(ctx, info), "");

  // A one-off leaves the tenant state and a running container of the same service alone. The
  // delete is skipped when the record holds no container ID.
  if (!long_lived) {
    const Outcome ran = runChild(ctx, body, record, persist);
    if (!record.DockerID.empty()) {
      IgnoreError(engine(ctx, "DELETE", "/containers/" + record.DockerID, nullptr, nullptr),
                  "a one-off container left behind holds nothing the service needs");
    }
    if (ran.error) return Fail(*ran.error);
    return ran.success;
  }
  // The old container must go before the new one is created, because both use the same name and
  // may claim the same host ports.
  VORN_TRY(remove_previous(), "");
  json::Value created;
  VORN_TRY(engine(ctx, "POST", "/containers/create?name=" + gosem::QueryEscape(name), &body,
                  &created),
           "");
  const std::string id = TextOf(&created, "Id");
  // The ID goes unescaped into the paths below and into the state file, so its form is checked
  // first.
  if (!Matches(Pattern::kContainerDigest, id)) return Fail(GatewayError("invalid child container ID"));
  state[request.Service] = id;
  // Saved before the start, so that a container that fails to start is still on record and the
  // next up or down removes it.
  VORN_TRY(saveTenantState(state, info), "");
  VORN_TRY(engine(ctx, "POST", "/containers/" + id + "/start", nullptr, nullptr), "");
  VORN_TRY(clock_.SleepFor(ctx, kStartSettle), "");
  json::Value inspection;
  VORN_TRY(engine(ctx, "GET", "/containers/" + id + "/json", nullptr, &inspection), "");
  const json::Value* state_json = inspection.Find("State");
  const json::Value* running = state_json == nullptr ? nullptr : state_json->Find("Running");
  // A container that is not running after the settle time gives false, not an error, and stays
  // recorded; a missing or malformed State reads the same.
  return running != nullptr && running->IfBool().value_or(false);
}

}  // namespace vorn::orchestrator
