/*
 * Turns the text options of a deploy command into a DeploymentSpec and refuses anything outside a
 * narrow set of allowed values. ParseDeploymentSpec builds the spec in dependency order:
 * environment names first, then the services that refer to them, then the actions that refer to
 * services. Each script line goes through a word lookup, option parsing, ActionFrom and
 * ValidateAction, and ValidateActionOrder then judges the finished list as a whole. ValidateSpec
 * repeats the action checks and adds checks across envs and services, so it can also judge a spec
 * that did not come straight from the parser. No state is kept between calls except the compiled
 * patterns, and every check stops at its first failure.
 */
#include "scripts/scommands/deployc/spec.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <set>
#include <string>
#include <utility>

#include <re2/re2.h>

#include "app/terminal/syntax/script_parser.h"
#include "platform/base/no_destructor.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "scripts/scommands/deployc/local_path.h"

namespace vorn::deployc {
namespace {

using gosem::Quoted;

// Serves both lookup directions, so ActionKindName and ParseActionKind cannot disagree. A new kind
// needs an entry here and a case in OptionsOf and ValidateAction. Keep the array size equal to the
// number of entries: a spare slot would be zero-filled to kDockerBuild with an empty name, and
// ParseActionKind would then accept an empty word.
constexpr std::array<std::pair<ActionKind, std::string_view>, 8> kActionKinds = {{
    {ActionKind::kDockerBuild, "docker:build"},
    {ActionKind::kRemoteUpload, "remote:upload"},
    {ActionKind::kRemoteDockerComposeUp, "remote:docker:compose:up"},
    {ActionKind::kRemoteDockerComposeRun, "remote:docker:compose:run"},
    {ActionKind::kRemoteDockerComposePull, "remote:docker:compose:pull"},
    {ActionKind::kRemoteDockerComposeRunScript, "remote:docker:compose:run:script"},
    {ActionKind::kRemoteDockerComposeUpService, "remote:docker:compose:up:service"},
    {ActionKind::kRemoteDockerComposeStopService, "remote:docker:compose:stop:service"},
}};

// context is the only option in these tables marked false; ValidateAction accepts it when it is
// empty.
constexpr LongOption kBuildOptions[] = {
    {"platform", true}, {"image", true}, {"context", false}};
constexpr LongOption kUploadOptions[] = {{"source", true}, {"exclude", true}};
constexpr LongOption kRunOptions[] = {{"service", true}, {"command", true}};
constexpr LongOption kPullOptions[] = {{"image", true}};
constexpr LongOption kRunScriptOptions[] = {{"service", true}, {"path", true}};
constexpr LongOption kUpServiceOptions[] = {{"name", true}, {"wait", true}};
constexpr LongOption kStopServiceOptions[] = {{"name", true}};

// The returned spans point at the constexpr tables above, which live for the whole program, so
// callers may keep them. An empty span means the action takes no options.
std::span<const LongOption> OptionsOf(ActionKind kind) {
  switch (kind) {
    case ActionKind::kDockerBuild: return kBuildOptions;
    case ActionKind::kRemoteUpload: return kUploadOptions;
    case ActionKind::kRemoteDockerComposeUp: return {};
    case ActionKind::kRemoteDockerComposeRun: return kRunOptions;
    case ActionKind::kRemoteDockerComposePull: return kPullOptions;
    case ActionKind::kRemoteDockerComposeRunScript: return kRunScriptOptions;
    case ActionKind::kRemoteDockerComposeUpService: return kUpServiceOptions;
    case ActionKind::kRemoteDockerComposeStopService: return kStopServiceOptions;
  }
  // Reached only for a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new kind lacks a case.
  return {};
}

// The view is passed with its explicit size, so the text need not be NUL-terminated and an
// embedded NUL takes part in the match. FullMatch requires the whole text to fit the pattern.
bool Matches(std::string_view text, const RE2& pattern) {
  return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

// Two or three lower-case alphanumeric parts: linux/amd64 and linux/arm/v7 pass, linux and
// Linux/amd64 do not. The pattern is compiled on the first call and reused afterwards.
bool ValidPlatform(std::string_view platform) {
  static const NoDestructor<RE2> kPattern(R"(^[a-z0-9]+/[a-z0-9]+(?:/[a-z0-9]+)?$)");
  return Matches(platform, *kPattern);
}

// One word with no spaces, quotes or shell operators: db:migrate passes, "migrate --force" fails
// at the space. The leading letter keeps the word from looking like an option.
bool ValidOneOffCommand(std::string_view command) {
  static const NoDestructor<RE2> kPattern(R"(^[a-z][a-z0-9:-]*$)");
  return Matches(command, *kPattern);
}

// The first character must be a letter or digit, which rules out "..", hidden names such as .git,
// names that look like options such as -r, and the empty element.
bool ValidUploadElement(std::string_view element) {
  static const NoDestructor<RE2> kPattern(R"(^[A-Za-z0-9][A-Za-z0-9._-]*$)");
  return Matches(element, *kPattern);
}

// The match is exact, so a policy with a retry count such as on-failure:3 is refused.
bool ValidRestartPolicy(std::string_view restart) {
  return restart == "no" || restart == "always" || restart == "on-failure" ||
         restart == "unless-stopped";
}

// True when ValidateDUploadRelativePath accepts `path` as it is.
bool CleanUploadPath(std::string_view path) {
  const Expected<std::string> cleaned = ValidateDUploadRelativePath(path);
  return cleaned && *cleaned == path;
}

// The result points into the storage behind `services` and is valid only while that storage is
// unchanged. It is nullptr when no name matches.
const Service* FindService(std::span<const Service> services, std::string_view name) {
  const auto it = std::find_if(services.begin(), services.end(),
                               [name](const Service& service) { return service.Name == name; });
  return it == services.end() ? nullptr : &*it;
}

// Copies options without judging them; an absent option becomes an empty string, which
// ValidateAction then accepts or refuses according to the kind.
Action ActionFrom(ActionKind kind, const LongOptionValues& options) {
  const auto value = [&options](std::string_view name) {
    const auto it = options.find(name);
    return it == options.end() ? std::string() : it->second;
  };
  Action action{.Kind = kind};
  action.Platform = value("platform");
  action.Context = value("context");
  action.Image = value("image");
  // The up:service and stop:service actions spell the service as --name, the run actions as
  // --service. Both end up in one field, so later checks need not know the spelling.
  action.Service = kind == ActionKind::kRemoteDockerComposeUpService ||
                           kind == ActionKind::kRemoteDockerComposeStopService
                       ? value("name")
                       : value("service");
  action.Wait = value("wait");
  action.Command = value("command");
  action.Source = value("source");
  // Looked up directly instead of through value(), so that an absent option leaves the list empty.
  // Empty items are kept: "a,,b" gives a, an empty item and b, and ValidateAction refuses the
  // empty one.
  if (const auto it = options.find("exclude"); it != options.end()) {
    for (const std::string_view item : gosem::SplitString(it->second, ",")) {
      action.Excludes.emplace_back(item);
    }
  }
  action.Path = value("path");
  return action;
}

// The last element of an upload source, trailing slashes removed first.
std::string_view LastElement(std::string_view source) {
  while (source.ends_with('/')) source.remove_suffix(1);
  // Without a slash the whole source is the last element: fixtures/seed/ gives seed, and seed
  // gives seed.
  const std::size_t slash = source.rfind('/');
  return slash == std::string_view::npos ? source : source.substr(slash + 1);
}

}  // namespace

std::string_view ActionKindName(ActionKind kind) {
  for (const auto& [value, name] : kActionKinds) {
    if (value == kind) return name;
  }
  // An unknown value gives an empty view rather than an error.
  return "";
}

std::optional<ActionKind> ParseActionKind(std::string_view word) {
  for (const auto& [value, name] : kActionKinds) {
    if (name == word) return value;
  }
  return std::nullopt;
}

Expected<DeploymentSpec> ParseDeploymentSpec(const fs::FileReader& disk, std::string_view scope,
                                             std::string_view restart, std::string_view envs,
                                             std::string_view compose, std::string_view script) {
  VORN_TRY(ValidateScope(scope), "");
  if (!ValidRestartPolicy(restart)) {
    return FailInvalid("--restart must be one of no, always, on-failure, or unless-stopped");
  }
  DeploymentSpec spec{.Scope = std::string(scope), .Restart = std::string(restart)};
  // The order matters: service declarations are parsed against spec.Envs, and actions against
  // spec.Services.
  VORN_ASSIGN_OR_RETURN(spec.Envs, ParseEnvDeclarations(envs), "");
  VORN_ASSIGN_OR_RETURN(spec.Services, ParseServiceDeclarations(compose, spec.Envs), "");
  VORN_ASSIGN_OR_RETURN(spec.Actions, ParseActions(disk, script, spec.Services), "");
  VORN_TRY(ValidateSpec(disk, &spec), "");
  return spec;
}

Expected<std::vector<Action>> ParseActions(const fs::FileReader& disk, std::string_view text,
                                           std::span<const Service> services) {
  Expected<std::vector<std::vector<std::string>>> lines = terminal::ParseCommandsString(text);
  if (!lines) return Fail(Wrapf(lines.error(), "parse --script"));
  if (lines->empty()) return FailInvalid("--script must declare deployment actions");
  std::vector<Action> actions;
  // n counts parsed commands from 1 for the error messages, hence the n - 1 index.
  for (std::size_t n = 1; n <= lines->size(); ++n) {
    const std::vector<std::string>& line = (*lines)[n - 1];
    // front() needs at least one word in each command that ParseCommandsString returns.
    const std::optional<ActionKind> kind = ParseActionKind(line.front());
    if (!kind) {
      return FailInvalid("--script line {}: action {} is not allowed", n, Quoted(line.front()));
    }
    Expected<LongOptionValues> options =
        ParseLongOptions(std::span(line).subspan(1), OptionsOf(*kind));
    if (!options) return Fail(Wrapf(options.error(), "--script line {}", n));
    Action action = ActionFrom(*kind, *options);
    if (Status valid = ValidateAction(disk, services, action); !valid) {
      return Fail(Wrapf(valid.error(), "--script line {}", n));
    }
    actions.push_back(std::move(action));
  }
  // Order is judged only after every line has passed on its own, so a bad value on a late line is
  // reported before a wrong first action.
  VORN_TRY(ValidateActionOrder(actions), "");
  return actions;
}

Status ValidateAction(const fs::FileReader& disk, std::span<const Service> services,
                      const Action& action) {
  const auto selects_image = [services](std::string_view image) {
    return !ServicesForImage(services, image).empty();
  };
  switch (action.Kind) {
    case ActionKind::kDockerBuild:
      // An empty context and "." both mean the working directory and skip the path check, so only
      // other contexts reach the disk.
      if (!action.Context.empty() && action.Context != ".") {
        VORN_TRY(ValidateBuildContextPath(disk, action.Context), "");
      }
      if (!ValidPlatform(action.Platform)) return FailInvalid("--platform must use OS/ARCH format");
      if (!selects_image(action.Image)) {
        return FailInvalid("--image must select a declared service image");
      }
      return Ok();
    case ActionKind::kRemoteUpload: {
      if (!CleanUploadPath(action.Source)) {
        return FailInvalid("--source must be a clean path inside the repository");
      }
      // Comparing text is enough to find duplicates, because each exclude has just been shown to
      // equal its cleaned form; two spellings of one path cannot both get here. The views point
      // into action.Excludes, which outlives the set.
      std::set<std::string_view> seen;
      for (const std::string& exclude : action.Excludes) {
        if (!CleanUploadPath(exclude)) {
          return FailInvalid("--exclude must contain clean source-relative paths");
        }
        if (!seen.insert(exclude).second) return FailInvalid("--exclude paths must be unique");
      }
      return Ok();
    }
    case ActionKind::kRemoteDockerComposeUp:
      return Ok();
    case ActionKind::kRemoteDockerComposeRun:
      if (FindService(services, action.Service) == nullptr) {
        return FailInvalid("--service must select a declared service");
      }
      if (!ValidOneOffCommand(action.Command)) {
        return FailInvalid("--command must be a single safe command name");
      }
      return Ok();
    case ActionKind::kRemoteDockerComposePull:
      if (!selects_image(action.Image)) {
        return FailInvalid("--image must select a declared service image");
      }
      return Ok();
    case ActionKind::kRemoteDockerComposeRunScript:
      if (FindService(services, action.Service) == nullptr) {
        return FailInvalid("--service must select a declared service");
      }
      // Both tests apply: seed/run.vorn passes, seed/run.sh fails on the extension and ../run.vorn
      // fails as a path.
      if (!CleanUploadPath(action.Path) || gosem::Ext(action.Path) != ".vorn") {
        return FailInvalid("--path must be a .vorn file inside duploads");
      }
      return Ok();
    case ActionKind::kRemoteDockerComposeUpService: {
      const Service* service = FindService(services, action.Service);
      // The null test must come first, since the next one dereferences the service. Waiting for
      // "healthy" makes sense only for a service that has a healthcheck to report it.
      if (service == nullptr || !service->HasHealthcheck() || action.Wait != "healthy") {
        return FailInvalid("--name must select a service with a healthcheck and --wait=healthy");
      }
      return Ok();
    }
    case ActionKind::kRemoteDockerComposeStopService:
      if (FindService(services, action.Service) == nullptr) {
        return FailInvalid("--name must select a declared service");
      }
      return Ok();
  }
  return Ok();
}

Status ValidateActionOrder(std::span<const Action> actions) {
  // The size test guards front() and back(), which are undefined on an empty span. The shortest
  // valid script is a build followed by an up.
  if (actions.size() < 2 || actions.front().Kind != ActionKind::kDockerBuild ||
      actions.back().Kind != ActionKind::kRemoteDockerComposeUp) {
    return FailInvalid(
        "--script must start with docker:build and end with remote:docker:compose:up");
  }
  // The upload still waiting for its script action, or nullptr. Uploads and scripts therefore pair
  // one to one, though other actions may stand between them, such as upload, up:service,
  // run:script.
  const Action* pending_upload = nullptr;
  for (std::size_t i = 1; i < actions.size(); ++i) {
    const Action& action = actions[i];
    switch (action.Kind) {
      case ActionKind::kDockerBuild:
        return FailInvalid("--script may contain docker:build only as its first action");
      case ActionKind::kRemoteDockerComposeUp:
        if (i + 1 != actions.size()) {
          return FailInvalid("remote:docker:compose:up must be the final action");
        }
        break;
      case ActionKind::kRemoteUpload:
        if (pending_upload != nullptr) {
          return FailInvalid("each remote:upload must be followed by its script action");
        }
        pending_upload = &action;
        break;
      case ActionKind::kRemoteDockerComposeRunScript: {
        if (pending_upload == nullptr) {
          return FailInvalid(
              "remote:docker:compose:run:script requires a preceding remote:upload");
        }
        // Only the last element of the source counts, since the script path is relative to the
        // upload root on the host: uploading tests/fixtures/seed makes seed/run.vorn a valid path.
        const std::string_view uploaded = LastElement(pending_upload->Source);
        const std::string_view path = action.Path;
        // Either the upload is the script file itself, or the path continues with a slash after
        // the uploaded name. The slash test stops seed from matching seed2/run.vorn.
        if (path != uploaded &&
            !(path.starts_with(uploaded) && path.substr(uploaded.size()).starts_with('/'))) {
          return FailInvalid("fixture --path must be inside the uploaded --source");
        }
        // The upload is used up, so a second script action needs an upload of its own.
        pending_upload = nullptr;
        break;
      }
      default:
        break;
    }
  }
  // Catches an upload with no script action before the final up, which the loop alone lets
  // through.
  if (pending_upload != nullptr) {
    return FailInvalid("remote:upload must be followed by remote:docker:compose:run:script");
  }
  return Ok();
}

Expected<std::string> ValidateDUploadRelativePath(std::string_view path) {
  const auto refuse = [path] {
    return FailInvalid("upload path {} is not a clean relative path", Quoted(path));
  };
  // Absolute, home-relative and backslash paths are turned away before cleaning, so the steps
  // below deal only with slash-separated relative text.
  if (path.empty() || path.starts_with('/') || path.starts_with('~') ||
      path.find('\\') != std::string_view::npos) {
    return refuse();
  }
  std::string cleaned = gosem::Clean(path);
  // ".", ".." and "../a" are already in clean form, so comparing with the input would not catch
  // them and they are named here. The comparison refuses spellings such as a//b, a/./b and a/.
  if (cleaned == "." || cleaned == ".." || cleaned.starts_with("../") || cleaned != path) {
    return refuse();
  }
  for (const std::string_view element : gosem::SplitString(cleaned, "/")) {
    if (!ValidUploadElement(element)) return refuse();
  }
  return cleaned;
}

Status ValidateSpec(const fs::FileReader& disk, const DeploymentSpec* spec) {
  if (spec == nullptr) return FailInvalid("deployment spec is required");
  VORN_TRY(ValidateScope(spec->Scope), "");
  if (!ValidRestartPolicy(spec->Restart)) return FailInvalid("invalid restart policy");

  // The sets in this function hold views into the spec's own strings, so the spec must not change
  // while it is being checked.
  std::set<std::string_view> envs;
  for (const EnvDeclaration& env : spec->Envs) {
    const bool known_type = !EnvTypeName(env.Type).empty();
    if (!ValidEnvName(env.Name) || !known_type || !envs.insert(env.Name).second) {
      return FailInvalid("invalid or duplicate environment declaration {}", Quoted(env.Name));
    }
  }

  std::set<std::string_view> recorded;
  for (const Service& service : spec->Services) {
    if (!ValidServiceName(service.Name) || !ValidDockerImage(service.Image)) {
      return FailInvalid("invalid service declaration {}", Quoted(service.Name));
    }
    if (recorded.contains(service.Name)) {
      return FailInvalid("duplicate service declaration {}", Quoted(service.Name));
    }
    for (const Volume& volume : service.Volumes) {
      // The source must come back from ValidateBindSource unchanged, and the target must be
      // absolute and already clean, so /data passes while /data/ and /data/../x do not.
      const Expected<std::string> source = ValidateBindSource(volume.Source);
      const std::string_view target = volume.Target;
      if (!source || *source != volume.Source || !target.starts_with('/') ||
          gosem::Clean(target) != target) {
        return FailInvalid("service {} has an invalid volume", service.Name);
      }
    }
    for (const ServerVolumeMount& mount : service.ServerVolumes) {
      if (!ValidServerVolumeName(mount.Name) || !ValidContainerPath(mount.Target)) {
        return FailInvalid("service {} has an invalid server volume", service.Name);
      }
    }
    VORN_TRY(ValidateMountTargets(service), fmt::format("service {}", service.Name));
    // Shared by the mappings and the literal values below, so one container variable cannot be set
    // by both. It starts empty for each service, so different services may use the same name.
    std::set<std::string_view> targets;
    for (const EnvMapping& mapping : service.EnvMappings) {
      if (!ValidContainerVariableName(mapping.Target) || !envs.contains(mapping.Source) ||
          !targets.insert(mapping.Target).second) {
        return FailInvalid("service {} has an invalid environment mapping", service.Name);
      }
    }
    for (const ServiceEnvironment& entry : service.Environment) {
      // The limit counts bytes, not characters, and a value of exactly 4096 bytes still passes.
      if (!ValidContainerVariableName(entry.Name) || entry.Value.size() > 4096 ||
          !FreeOfControlCharacters(entry.Value) || !targets.insert(entry.Name).second) {
        return FailInvalid("service {} has an invalid environment value", service.Name);
      }
    }
    for (const std::string& port : service.Ports) VORN_TRY(ValidatePortMapping(port), "");
    if (Status healthcheck = ValidateHealthcheck(service); !healthcheck) {
      return Fail(Wrapf(healthcheck.error(), "service {} has an invalid healthcheck",
                        service.Name));
    }
    recorded.insert(service.Name);
  }

  // A second pass, run once every service has been checked, so a dependency may name a service
  // declared later in the list.
  for (const Service& service : spec->Services) {
    for (const Dependency& dependency : service.Dependencies) {
      const Service* named = FindService(spec->Services, dependency.Service);
      // The only condition accepted is service_healthy, which needs the named service to have a
      // healthcheck. As above, the null test has to precede the call on `named`.
      if (named == nullptr || dependency.Condition != "service_healthy" ||
          !named->HasHealthcheck()) {
        return FailInvalid("service {} has an invalid dependency", service.Name);
      }
    }
  }
  // Repeats the per-line checks of ParseActions, here without a line number in the error. Each
  // docker:build with a context other than "." is checked against the disk again.
  for (const Action& action : spec->Actions) {
    VORN_TRY(ValidateAction(disk, spec->Services, action), "");
  }
  return ValidateActionOrder(spec->Actions);
}

Status ValidateBuildContextPath(const fs::FileReader& disk, std::string_view path) {
  VORN_TRY(ValidateLocalPath(disk, path), "");
  // The explicit length 6 is needed because the literal contains a NUL: without it the view would
  // end after the line feed, and NUL, space and ":" would no longer be refused. The comparison
  // refuses forms such as app/../web and app/.
  if (gosem::Clean(path) != path ||
      path.find_first_of(std::string_view("\\\r\n\0 :", 6)) != std::string_view::npos) {
    return FailInvalid("--context must be a normalized project-relative directory");
  }
  return Ok();
}

}  // namespace vorn::deployc
