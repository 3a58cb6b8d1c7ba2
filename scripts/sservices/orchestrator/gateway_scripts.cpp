// Manual project scripts of a group server's tenant release: a script declared by the deployed
// project runs in a container beside the stage's application, with the application's image,
// environment, user, network and volumes and the release's snapshot mounted read-only. The
// gateway vouches for the application container before it borrows from it, recognises a
// recorded script container before it trusts one, and returns the script's log redacted of
// the application's environment values and bounded.
//
// Refusals (kFailedPrecondition):
//   "deployed application container unavailable"           no full id recorded for "app"
//   "application container does not match deployed stage"  id, running, stage, service, image
//                                                           or network differ
//   "invalid project script"                               no valid script, a timeout outside
//                                                           30..7200 seconds
//   "script release is no longer active"
//   "snapshot escapes provisioned root"
//   "application entrypoint unavailable"
//   "invalid script container inspection"
//   "container does not match recorded project script"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/gosem/url.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "scripts/sservices/aiworker/dockerfilter/engine_log.h"
#include "scripts/sservices/orchestrator/gateway.h"
#include "scripts/sservices/orchestrator/gateway_detail.h"
#include "scripts/sservices/projectscript/project.h"
#include "scripts/sservices/projectscript/redact.h"
#include "scripts/sservices/projectscript/validate.h"

namespace vorn::orchestrator {
namespace {

using detail::GatewayError;

constexpr int64_t kMinScriptTimeout = 30;
constexpr int64_t kMaxScriptTimeout = 7200;
// 64 << 10 is 65536 bytes, counted on the redacted text before the truncation marker is added, so
// a cut log is 12 bytes longer when it reaches CleanRedactedLog.
constexpr std::size_t kMaxStoredLog = 64 << 10;
// projectScriptExecution writes this label with the operation's ID and matchExecution compares it,
// so both must use the same key or recorded script containers are refused.
constexpr std::string_view kScriptLabel = "vorn.project-script";
constexpr std::string_view kWithheldLog = "Application environment unavailable; script log withheld";

std::string TextOf(const json::Value* value, std::string_view key) {
  const json::Value* member = value == nullptr ? nullptr : value->Find(key);
  return member == nullptr ? std::string() : std::string(member->IfString().value_or(""));
}

// The strings of a list member; null and absent read as empty, as Go reads them. nullopt for
// anything else.
std::optional<std::vector<std::string>> StringsOf(const json::Value* value, std::string_view key) {
  const json::Value* member = value == nullptr ? nullptr : value->Find(key);
  std::vector<std::string> items;
  if (member == nullptr || member->is_null()) return items;
  if (!member->is_array()) return std::nullopt;
  for (const json::Value& item : *member->IfArray()) {
    // One item that is not a string voids the whole list; skipping it would hand the script
    // container an environment or entrypoint that differs from the application's.
    const std::optional<std::string_view> text = item.IfString();
    if (!text) return std::nullopt;
    items.emplace_back(*text);
  }
  return items;
}

// No config, absent labels and null labels give an empty map; another shape or a label that is not
// text gives nullopt, which both callers refuse.
std::optional<std::map<std::string, std::string>> LabelsOf(const json::Value* config) {
  const json::Value* labels = config == nullptr ? nullptr : config->Find("Labels");
  std::map<std::string, std::string> out;
  if (labels == nullptr || labels->is_null()) return out;
  if (!labels->is_object()) return std::nullopt;
  for (const json::Member& member : *labels->IfObject()) {
    const std::optional<std::string_view> text = member.value.IfString();
    if (!text) return std::nullopt;
    out[member.key] = std::string(*text);
  }
  return out;
}

json::Value Strings(const std::vector<std::string>& items) {
  json::Array array;
  for (const std::string& item : items) array.emplace_back(item);
  return json::Value(std::move(array));
}

std::string LabelOf(const std::map<std::string, std::string>& labels, std::string_view key) {
  const auto found = labels.find(std::string(key));
  return found == labels.end() ? std::string() : found->second;
}

}  // namespace

// Ties together the container ID recorded in the tenant state, the engine's live inspection of it,
// and the image the release names for "app". A change here affects starting scripts as well as
// showing their logs.
Expected<DockerGateway::ScriptApplication> DockerGateway::scriptApplication(
    const Context& ctx, const Release& release) {
  VORN_ASSIGN_OR_RETURN(const TenantReleaseInfo info, tenantRelease(release), "");
  // The state maps service names to container IDs; tenantService records the "app" entry when it
  // brings up a service of that name.
  VORN_ASSIGN_OR_RETURN(const TenantState state, loadTenantState(info), "");
  const auto app = state.find("app");
  const std::string id = app == state.end() ? std::string() : app->second;
  // A missing entry has become "" and fails here. A name or shortened ID could still lead the
  // engine to a container, but would not equal the full Id compared below.
  if (id.size() != 64) return Fail(GatewayError("deployed application container unavailable"));
  json::Value inspection;
  VORN_TRY(engine(ctx, "GET", "/containers/" + gosem::PathEscape(id) + "/json", nullptr,
                  &inspection),
           "");
  const json::Value* config = inspection.Find("Config");
  const json::Value* state_json = inspection.Find("State");
  const json::Value* running = state_json == nullptr ? nullptr : state_json->Find("Running");
  const std::optional<std::vector<std::string>> env = StringsOf(config, "Env");
  const std::optional<std::vector<std::string>> entrypoint = StringsOf(config, "Entrypoint");
  const std::optional<std::map<std::string, std::string>> labels = LabelsOf(config);
  if (!inspection.is_object() || !env || !entrypoint || !labels) {
    return FailInvalid("invalid application container inspection");
  }
  ScriptApplication application{.ID = TextOf(&inspection, "Id"),
                                .Path = TextOf(&inspection, "Path"),
                                .Image = TextOf(config, "Image"),
                                .Env = *env,
                                .Entrypoint = *entrypoint,
                                .User = TextOf(config, "User"),
                                .WorkingDir = TextOf(config, "WorkingDir"),
                                .Labels = *labels,
                                .Running = running != nullptr && running->IfBool().value_or(false),
                                .NetworkMode = TextOf(inspection.Find("HostConfig"), "NetworkMode")};
  const auto app_image = release.Images.find("app");
  // Being recorded is not enough: the container must still run with the stage's labels and
  // network. Image is compared as reference text, so a container created from a different
  // reference is refused even if its labels match.
  if (application.ID.size() != 64 || application.ID != id || !application.Running ||
      LabelOf(application.Labels, "vorn.tenant") != release.Stage ||
      LabelOf(application.Labels, "vorn.tenant.service") != "app" ||
      app_image == release.Images.end() || application.Image != app_image->second ||
      application.NetworkMode != info.network) {
    return Fail(GatewayError("application container does not match deployed stage"));
  }
  return application;
}

// Only assembles the name and body of the container to create. The request, journal and snapshot
// are checked before scriptApplication, so the engine is not asked about a request that already
// fails.
Expected<DockerGateway::Execution> DockerGateway::projectScriptExecution(
    const Context& ctx, const Operation& operation, const Release& release) {
  // The presence test must stay first, because the next operand dereferences the optional.
  if (!operation.Script || !projectscript::Validate(*operation.Script) ||
      operation.TimeoutSeconds < kMinScriptTimeout || operation.TimeoutSeconds > kMaxScriptTimeout) {
    return Fail(GatewayError("invalid project script"));
  }
  const projectscript::Script& script = *operation.Script;
  {
    const State snapshot = Journal->Snapshot();
    const auto active = snapshot.Active.find(release.Stage);
    if (active == snapshot.Active.end() || active->second != release.ID) {
      return Fail(GatewayError("script release is no longer active"));
    }
  }
  VORN_ASSIGN_OR_RETURN(
      const std::string snapshot_dir,
      fs::EvalSymlinks(disk_, gosem::Join({Policy.SnapshotRoot, release.Bundle})), "");
  const Expected<std::string> root = fs::EvalSymlinks(disk_, Policy.SnapshotRoot);
  // Both paths are resolved so that a symlinked root still compares equal. With root /r linked to
  // /d and bundle b, the result must be /d/b; if b is itself a link to /x or to a sibling bundle,
  // the resolved path differs and is refused.
  if (!root || snapshot_dir != gosem::Join({*root, release.Bundle})) {
    return Fail(GatewayError("snapshot escapes provisioned root"));
  }
  VORN_TRY(projectscript::Verify(disk_, snapshot_dir, script), "");
  VORN_ASSIGN_OR_RETURN(const ScriptApplication application, scriptApplication(ctx, release), "");
  std::vector<std::string> entrypoint = application.Entrypoint;
  // An image can define a command without an entrypoint. Path, the executable the application
  // container was started with, then stands in; its original arguments are left out because the
  // body below sets its own Cmd.
  if (entrypoint.empty() && !application.Path.empty()) entrypoint = {application.Path};
  if (entrypoint.empty()) return Fail(GatewayError("application entrypoint unavailable"));
  VORN_ASSIGN_OR_RETURN(const std::vector<std::string> arguments, projectscript::Argv(script), "");
  // For path jobs/a and arguments x and y the command becomes run:script --path=jobs/a -- x y.
  // Without arguments the separator is left out as well.
  std::vector<std::string> command = {"run:script", "--path=" + script.path};
  if (!arguments.empty()) {
    command.push_back("--");
    command.insert(command.end(), arguments.begin(), arguments.end());
  }
  // The script works in /vorn-project, where the snapshot is bound read-only, while the
  // application's volumes stay writable. The labels are the ones matchExecution demands later.
  // Limits are 256 processes and 1073741824 bytes (1 GiB) of memory, and the single log file of 1m
  // bounds what scriptLog can fetch.
  json::Value body(json::Object{
      {"Image", json::Value(application.Image)},
      {"Entrypoint", Strings(entrypoint)},
      {"Cmd", Strings(command)},
      {"User", json::Value(application.User)},
      {"Env", Strings(application.Env)},
      {"WorkingDir", json::Value("/vorn-project")},
      {"Labels", json::Value(json::Object{{"vorn.infrastructure", json::Value(Policy.Project)},
                                          {"vorn.infrastructure.target", json::Value(Policy.Target)},
                                          {std::string(kScriptLabel), json::Value(operation.ID)}})},
      {"HostConfig",
       json::Value(json::Object{
           {"NetworkMode", json::Value(application.NetworkMode)},
           {"VolumesFrom", Strings({application.ID + ":rw"})},
           {"Mounts", json::Value(json::Array{json::Value(json::Object{
                          {"Type", json::Value("bind")},
                          {"Source", json::Value(snapshot_dir)},
                          {"Target", json::Value("/vorn-project")},
                          {"ReadOnly", json::Value(true)}})})},
           {"CapDrop", Strings({"ALL"})},
           {"SecurityOpt", Strings({"no-new-privileges:true"})},
           {"PidsLimit", json::Value(256)},
           {"Memory", json::Value(int64_t{1073741824})},
           {"LogConfig", json::Value(json::Object{
                             {"Type", json::Value("json-file")},
                             {"Config", json::Value(json::Object{{"max-size", json::Value("1m")},
                                                                 {"max-file", json::Value("1")}})}})}})}});
  body.SortKeysDeep();
  // The name depends on the operation's ID alone, and Docker does not create a second container
  // under a name in use.
  return Execution{.script = script.path, .name = "vorn-script-" + operation.ID, .body = std::move(body)};
}

Expected<std::string> DockerGateway::scriptLog(const Context& ctx, const Operation& operation,
                                               const Release& release) {
  // The application is vouched for again because its environment supplies the values to redact. If
  // it has stopped or been replaced since, the caller gets the notice as an ordinary log, whereas
  // a failed log request below is an error.
  const Expected<ScriptApplication> application = scriptApplication(ctx, release);
  // Without the application's environment nothing could be redacted: nothing is shown.
  if (!application) return std::string(kWithheldLog);
  VORN_ASSIGN_OR_RETURN(
      const std::string stream,
      engineRaw(ctx, "GET",
                "/containers/" + gosem::PathEscape(operation.Container) +
                    "/logs?stdout=true&stderr=true&tail=1000",
                nullptr),
      "");
  std::vector<std::string> secrets;
  // Only the part after the first '=' is a value to hide: "URL=a=b" yields "a=b", and an entry
  // without '=' yields an empty string.
  for (const std::string& entry : application->Env) {
    const std::size_t equals = entry.find('=');
    secrets.push_back(equals == std::string::npos ? std::string() : entry.substr(equals + 1));
  }
  // Order matters. Frame headers are removed first, since one could split a value in two and keep
  // it from matching. Redaction precedes the cut, because cutting first could leave the front part
  // of a value that no longer matches the whole.
  std::string text = projectscript::RedactLog(dockerfilter::UnframeEngineLog(stream), secrets);
  if (text.size() > kMaxStoredLog) {
    text.resize(kMaxStoredLog);
    text += "\n[truncated]";
  }
  return projectscript::CleanRedactedLog(text, secrets);
}

// Chooses the proof by the journal: a container recorded for a script operation is matched against
// that operation, and the policy decides about the others.
Status DockerGateway::matchExecution(std::string_view container_id, std::string_view inspection) {
  const State snapshot = Journal->Snapshot();
  const Operation* script = nullptr;
  for (const Operation& operation : snapshot.Operations) {
    if (operation.Kind == kScript && operation.Container == container_id) {
      script = &operation;
      break;
    }
  }
  if (script == nullptr) return Policy.MatchExecution(container_id, inspection);
  const Expected<json::Value> value = json::Parse(inspection);
  const json::Value* config = value ? value->Find("Config") : nullptr;
  const json::Value* id = value ? value->Find("Id") : nullptr;
  const json::Value* image = config == nullptr ? nullptr : config->Find("Image");
  const std::optional<std::map<std::string, std::string>> labels = LabelsOf(config);
  if (container_id.size() != 64 || !value || !value->is_object() || id == nullptr ||
      !id->is_string() || config == nullptr || !config->is_object() || image == nullptr ||
      !image->is_string() || !labels) {
    return Fail(GatewayError("invalid script container inspection"));
  }
  // Stays empty when the snapshot lacks the script's release or its "app" image. That is refused
  // below, so an inspection with an empty Image cannot match by accident.
  std::string app_image;
  if (const auto release = snapshot.Releases.find(script->Release);
      release != snapshot.Releases.end()) {
    if (const auto app = release->second.Images.find("app"); app != release->second.Images.end()) {
      app_image = app->second;
    }
  }
  // The last label ties the container to this one operation; project, target and image alone would
  // also fit a script container of another operation on the same release.
  if (app_image.empty() || *id->IfString() != container_id || *image->IfString() != app_image ||
      LabelOf(*labels, "vorn.infrastructure") != Policy.Project ||
      LabelOf(*labels, "vorn.infrastructure.target") != Policy.Target ||
      LabelOf(*labels, kScriptLabel) != script->ID) {
    return Fail(GatewayError("container does not match recorded project script"));
  }
  return Ok();
}

}  // namespace vorn::orchestrator
