/*
 * Decides whether an infrastructure profile is usable and turns a JSON execution request into the
 * name and create body of one Docker container. Validate runs its checks in a fixed order and
 * stops at the first refusal; PrepareExecution and ServiceAction run it before they look at their
 * own input. PrepareExecution then decodes the request strictly, asks TenantDirectory whether it
 * belongs to a tenant, applies the check for that kind and only then builds the body.
 * MatchExecution works in the other direction and compares the Engine's inspection of a container
 * with the labels CreateBody writes. Nothing here contacts the Engine: results are text, copied
 * values or refusals. Besides constants, calls share only patterns and field tables, each built on
 * first use.
 */
#include "scripts/sservices/aiworker/dockerfilter/infrastructure_policy.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <utility>

#include <re2/re2.h>

#include "platform/base/no_destructor.h"
#include "platform/crypto/crypto.h"
#include "platform/gosem/hex.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strings.h"
#include "platform/json/fields.h"
#include "platform/json/reader.h"
#include "platform/json/unmarshal.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"
#include "scripts/sservices/aiworker/dockerfilter/error.h"

namespace vorn::dockerfilter {
namespace {

// Host paths no mount may reach: the Engine's sockets and the kernel's views of the machine.
constexpr std::array<std::string_view, 5> kPrivateHostPaths = {
    "/var/run/docker.sock", "/run/docker.sock", "/proc", "/sys", "/dev"};

// The command names that would turn a fixed action into an arbitrary one.
constexpr std::array<std::string_view, 10> kDispatchers = {
    "sh", "bash", "dash", "zsh", "ash", "env", "sudo", "su", "docker", "nsenter"};

// The whole text has to match, not a part of it. The length is passed along, so the view needs no
// terminating NUL and a NUL inside it is compared like any other byte.
bool Matches(std::string_view text, const RE2& pattern) {
  return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

// One to 128 characters, the first a letter or digit. There is no "/" and no leading dot, so an
// accepted run name can be joined to a root as exactly one path element and can never be "." or
// "..".
const RE2& IdentifierPattern() {
  static const NoDestructor<RE2> pattern(R"(^[a-zA-Z0-9][a-zA-Z0-9_.-]{0,127}$)");
  return *pattern;
}
// Captures two parts: the 12 hex digits after "p" and the group name after the dot.
// "p0123456789ab.web" gives "0123456789ab" and "web". The group starts with a letter and holds
// neither "/" nor a dot, which lets TenantDirectory use it as a directory name.
const RE2& TenantStagePattern() {
  static const NoDestructor<RE2> pattern(R"(^p([0-9a-f]{12})\.([a-z][a-z0-9_-]{0,47})$)");
  return *pattern;
}
// Lower-case hex in groups of 8, 4, 4, 4 and 12. Upper-case digits do not match, so one project
// has one spelling and therefore one directory.
const RE2& ProjectUuidPattern() {
  static const NoDestructor<RE2> pattern(
      R"(^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$)");
  return *pattern;
}
// At most 48 characters, beginning with a lower-case letter. ExecutionEnv turns these names into
// parts of environment variable names.
const RE2& ExposureNamePattern() {
  static const NoDestructor<RE2> pattern(R"(^[a-z][a-z0-9_-]{0,47}$)");
  return *pattern;
}
// Applied to what follows the "@" of an image reference, so a shortened digest or another
// algorithm is refused.
const RE2& ImageDigestPattern() {
  static const NoDestructor<RE2> pattern(R"(^sha256:[a-f0-9]{64}$)");
  return *pattern;
}
// Exactly 64 lower-case hex digits. It serves for container IDs and for snapshot names, so the
// Engine's shortened 12-digit IDs are refused.
const RE2& FullIdPattern() {
  static const NoDestructor<RE2> pattern(R"(^[a-f0-9]{64}$)");
  return *pattern;
}
// The pattern leaves no room for "=", which separates name and value in an environment entry.
const RE2& VariableNamePattern() {
  static const NoDestructor<RE2> pattern(R"(^[A-Za-z_][A-Za-z0-9_]*$)");
  return *pattern;
}

bool IsIdentifier(std::string_view text) { return Matches(text, IdentifierPattern()); }
bool IsFullId(std::string_view text) { return Matches(text, FullIdPattern()); }

bool ContainsAnyOf(std::string_view text, std::string_view bytes) {
  return text.find_first_of(bytes) != std::string_view::npos;
}
// Backslash, NUL, carriage return and line feed: never part of a path the profile accepts.
bool HasUnsafePathByte(std::string_view path) {
  // The explicit length of 4 is needed: built from the literal alone, the view would end at the
  // NUL, its second byte, and only the backslash would be looked for.
  return ContainsAnyOf(path, std::string_view("\\\0\r\n", 4));
}
bool HasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool IsOneOf(std::span<const std::string> list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// A private directory or socket of the gateway: a clean absolute path other than "/".
bool ValidRoot(std::string_view path) { return cleanAbsolute(path) && path != "/"; }

// `path` lies strictly below `parent`: it begins with `parent` followed by "/".
bool IsBelow(std::string_view path, std::string_view parent) {
  // The "/" test keeps siblings apart: "/srv/ab" begins with "/srv/a" but has "b" where the
  // separator must be, so it is not below it. A parent of "/" never matches a clean path, as the
  // byte after it is not another "/"; ValidRoot refuses "/" for this reason among others.
  return path.size() > parent.size() && path.starts_with(parent) && path[parent.size()] == '/';
}
// The same path, or one below the other. Texts are compared as given: every path compared
// here has passed cleanAbsolute or is one of the fixed paths.
bool Overlaps(std::string_view a, std::string_view b) {
  // Both directions count, because mounting a parent directory exposes whatever lies inside it.
  return a == b || IsBelow(a, b) || IsBelow(b, a);
}
// "/var/run" is refused as well as "/var/run/docker.sock", since the socket lies below it.
// "/device" passes, because "/dev" is not followed by "/" there.
bool OverlapsPrivateHostPath(std::string_view path) {
  return std::any_of(kPrivateHostPaths.begin(), kPrivateHostPaths.end(),
                     [&](std::string_view host) { return Overlaps(path, host); });
}
// Whether `path` overlaps one of the non-empty `paths`.
bool OverlapsAny(std::string_view path, std::span<const std::string_view> paths) {
  return std::any_of(paths.begin(), paths.end(), [&](std::string_view other) {
    // Optional paths may be empty and have to be skipped. Every absolute path starts with the
    // empty text and has "/" at index 0, so IsBelow would report it as lying below an empty parent
    // and refuse it.
    return !other.empty() && Overlaps(path, other);
  });
}

// The profile script rule: a relative, clean path inside the snapshot naming a .vorn file.
bool ValidProfileScript(std::string_view path) {
  // Clean moves any ".." that it cannot resolve to the front, so testing for a leading "../" is
  // enough to catch a path that leaves the snapshot. "a/../b.vorn" already fails because its clean
  // form is "b.vorn".
  return !path.starts_with("/") && gosem::Clean(path) == path && !path.starts_with("../") &&
         !HasUnsafePathByte(path) && path.size() >= 5 && path.ends_with(".vorn");
}

// Both arguments are evaluated before the call, so a condition must guard itself with "&&", for
// instance by testing that a list is not empty before reading its front.
Status Require(bool holds, std::string_view refusal) {
  if (holds) return Ok();
  return Fail(Refusal(refusal));
}

// The identity of the profile and the tenant registries.
Status ValidateBasics(const InfrastructurePolicy& policy) {
  // These are the Engine's built-in network modes. They also match the identifier pattern, so they
  // have to be excluded by name.
  const bool special_network =
      policy.Network == "host" || policy.Network == "bridge" || policy.Network == "none";
  // A profile has to be able to run something: either tenants are enabled, or both a stage and a
  // script are listed. Stages without scripts, or scripts without stages, are not enough, because
  // CheckOrdinaryExecution needs one of each.
  const bool runnable =
      !policy.TenantRoot.empty() || (!policy.Stages.empty() && !policy.Scripts.empty());
  VORN_TRY(Require(IsIdentifier(policy.Project) && IsIdentifier(policy.Target) &&
                       IsIdentifier(policy.Network) && !special_network && runnable &&
                       !policy.Images.empty(),
                   "invalid infrastructure profile"),
           "");
  // Registries make sense only with a tenant root, so a single entry without one refuses the
  // profile. The shortest accepted form is two characters and the slash, such as "ab/".
  for (const std::string& registry : policy.TenantRegistries) {
    VORN_TRY(Require(!policy.TenantRoot.empty() && registry.ends_with("/") &&
                         registry.size() >= 3 && !ContainsAnyOf(registry, " \t\r\n@"),
                     "invalid tenant registry"),
             "");
  }
  return Ok();
}

// A tenant root shares nothing with the gateway's own paths or the administrator's.
Status ValidateTenantRoot(const InfrastructurePolicy& policy) {
  const std::string& root = policy.TenantRoot;
  // An empty root switches tenants off: TenantDirectory then returns an empty path for every
  // request.
  if (root.empty()) return Ok();
  VORN_TRY(Require(ValidRoot(root), "invalid tenant root"), "");
  // Entries left empty in the profile are skipped by OverlapsAny. The views point into the policy,
  // which outlives this call.
  const std::array<std::string_view, 6> runtime = {policy.SnapshotRoot, policy.ExecutionRoot,
                                                   policy.SecretRoot,   policy.GatewaySocket,
                                                   policy.VersionRoot,  policy.CertificateRoot};
  VORN_TRY(Require(!OverlapsAny(root, runtime) && !OverlapsPrivateHostPath(root),
                   "tenant root overlaps private runtime resources"),
           "");
  // Read-only mounts count too. The root is mounted writable for tenants, one directory at a time,
  // so an overlap would let a tenant change what an administrator mount shows.
  for (const InfrastructureMount& mount : policy.Mounts) {
    VORN_TRY(Require(!Overlaps(root, mount.Source), "tenant root overlaps an administrator mount"),
             "");
  }
  return Ok();
}

// The three paths of recipe executions come together and stay out of every mount.
Status ValidateRecipePaths(const InfrastructurePolicy& policy) {
  const std::array<std::string_view, 3> recipe = {policy.ExecutionRoot, policy.SecretRoot,
                                                  policy.GatewaySocket};
  // All three empty means the profile runs plain scripts instead of recipes. Once one is set, the
  // loop below demands the others as well, since ValidRoot refuses an empty path.
  if (std::all_of(recipe.begin(), recipe.end(), [](std::string_view p) { return p.empty(); })) {
    return Ok();
  }
  for (const std::string_view path : recipe) {
    VORN_TRY(Require(ValidRoot(path), "invalid private execution path"), "");
  }
  for (const InfrastructureMount& mount : policy.Mounts) {
    // The check works both ways: a mount of a parent of the secret root is refused just like a
    // mount of a directory inside it. Whether the source is itself a valid path is checked later,
    // in ValidateMounts.
    VORN_TRY(Require(!OverlapsAny(mount.Source, recipe),
                     "recipe mount exposes another execution or a capability"),
             "");
  }
  return Ok();
}

// The version and snapshot roots, the stages and the images.
Status ValidateRootsAndLists(const InfrastructurePolicy& policy) {
  VORN_TRY(
      Require(policy.VersionRoot.empty() || ValidRoot(policy.VersionRoot), "invalid version root"),
      "");
  // Unlike the version root, this one is required: an empty text does not start with "/" and is
  // refused. ValidateMounts compares writable sources with it and relies on this check having run.
  VORN_TRY(Require(ValidRoot(policy.SnapshotRoot), "invalid snapshot root"), "");
  for (const std::string& stage : policy.Stages) {
    VORN_TRY(Require(IsIdentifier(stage), "invalid stage"), "");
  }
  for (const std::string& image : policy.Images) {
    VORN_TRY(Require(pinnedImage(image), "infrastructure images require a digest"), "");
  }
  return Ok();
}

// The administrator's mounts: their paths and targets, then what the writable ones reach.
Status ValidateMounts(const InfrastructurePolicy& policy) {
  // Targets that ExecutionMounts and HostConfig fill themselves. "/tenant" is not among them,
  // because a tenant execution receives none of the administrator's mounts.
  std::vector<std::string_view> taken = {"/snapshot", "/run/vorn", "/tmp"};
  // "/work" is mounted only for recipes, so a plain script profile may use that target for a mount
  // of its own.
  if (!policy.ExecutionRoot.empty()) taken.push_back("/work");
  for (const InfrastructureMount& mount : policy.Mounts) {
    VORN_TRY(
        Require(ValidRoot(mount.Source) && ValidRoot(mount.Target), "invalid infrastructure mount"),
        "");
    VORN_TRY(Require(!OverlapsPrivateHostPath(mount.Source), "unsafe infrastructure source"), "");
    // Targets may not nest either: after "/data" is taken, both "/data" and "/data/cache" are
    // refused, and the result does not depend on the order of the two mounts.
    VORN_TRY(Require(!OverlapsAny(mount.Target, taken), "overlapping infrastructure mounts"), "");
    taken.push_back(mount.Target);
  }
  // A second pass, because a writable mount has to be compared with those after it as well as
  // those before it. Two read-only mounts may share a source. A writable "/srv/data" next to a
  // read-only "/srv/data/conf" is refused, since writes through the first would show in the
  // second.
  for (std::size_t i = 0; i < policy.Mounts.size(); ++i) {
    const InfrastructureMount& mount = policy.Mounts[i];
    if (mount.ReadOnly) continue;
    VORN_TRY(Require(!Overlaps(mount.Source, policy.SnapshotRoot),
                     "writable mount overlaps immutable snapshots"),
             "");
    for (std::size_t j = 0; j < policy.Mounts.size(); ++j) {
      // The i == j test is needed because a path always overlaps itself.
      VORN_TRY(Require(i == j || !Overlaps(mount.Source, policy.Mounts[j].Source),
                       "writable mount overlaps another bind source"),
               "");
    }
  }
  return Ok();
}

// The command an argv runs: its first entry's last element, trailing "/" removed.
std::string CommandName(std::string_view program) { return gosem::Base(program); }

// The checks of one fixed action, in order.
Status ValidateAction(const InfrastructurePolicy& policy, std::string_view name,
                      const InfrastructureAction& action) {
  // The environment is a map, so its entries come in name order and the first refusal is the same
  // on each run.
  for (const auto& [variable, value] : action.Env) {
    VORN_TRY(Require(Matches(variable, VariableNamePattern()) && !HasNul(value),
                     "invalid fixed action environment"),
             "");
  }
  // Argv is tested for emptiness before its front is read. The command check further down also
  // reads the front and depends on this having passed.
  VORN_TRY(Require(IsIdentifier(name) && !action.Argv.empty() && !action.Argv.front().empty() &&
                       !action.User.empty(),
                   "invalid service action"),
           "");
  // The two emptiness tests must differ: with both fields set, or with neither, they are equal and
  // the action is refused.
  VORN_TRY(Require(action.ServiceID.empty() != action.Image.empty(),
                   "action needs exactly one fixed service or image"),
           "");
  VORN_TRY(Require(action.ServiceID.empty() || IsFullId(action.ServiceID),
                   "service must use a full container ID"),
           "");
  const std::array<std::string_view, 4> runtime = {policy.ExecutionRoot, policy.SecretRoot,
                                                   policy.SnapshotRoot, policy.GatewaySocket};
  for (const InfrastructureMount& mount : action.Mounts) {
    VORN_TRY(
        Require(ValidRoot(mount.Source) && ValidRoot(mount.Target), "invalid fixed action mount"),
        "");
    // An action has its own mounts, apart from the profile's, so the private paths have to be kept
    // out of them here as well.
    VORN_TRY(Require(!OverlapsAny(mount.Source, runtime) && !OverlapsPrivateHostPath(mount.Source),
                     "service action exposes private runtime resources"),
             "");
  }
  // The comparison is by exact text, so the same digest under another name or tag counts as a
  // different image. Approved entries have already passed pinnedImage when Validate gets here.
  VORN_TRY(Require(action.Image.empty() || IsOneOf(policy.Images, action.Image),
                   "unapproved service image"),
           "");
  // Only the last path element counts, so "/usr/bin/env" and "env" are both refused.
  const std::string command = CommandName(action.Argv.front());
  VORN_TRY(
      Require(std::find(kDispatchers.begin(), kDispatchers.end(), command) == kDispatchers.end(),
              "shell and privilege dispatchers are not service actions"),
      "");
  // Arguments reach a program as NUL-terminated strings, so a NUL would cut one short. The test
  // covers every entry, the first included.
  VORN_TRY(Require(std::none_of(action.Argv.begin(), action.Argv.end(),
                                [](const std::string& arg) { return HasNul(arg); }),
                   "invalid action argv"),
           "");
  return Ok();
}

// The four characters JSON allows between tokens; other white space, such as a form feed, counts
// as content.
bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The text Go's json.Decoder gives for a failed read of one value: "EOF" when the input holds
// nothing but white space, "unexpected EOF" when it ends inside the value, otherwise the
// syntax error's reason without its offset.
std::string DecoderText(std::string_view text, const vorn::Error& error) {
  // This is also true for an empty text, so an empty request reports "EOF". The test has to come
  // before the offset test, which an empty text could satisfy too.
  if (std::all_of(text.begin(), text.end(), IsJsonSpace)) return "EOF";
  const json::SyntaxError* syntax = error.As<json::SyntaxError>();
  if (syntax == nullptr) return error.message();
  // A syntax error located at or past the last byte means the value was cut off, as in {"run":"a"
  // without its closing brace.
  if (syntax->kind() == json::SyntaxError::Kind::kSyntax && syntax->offset() >= text.size()) {
    return "unexpected EOF";
  }
  return syntax->reason();
}

// Puts the common prefix before a decoding failure, so an empty request is reported as "invalid
// execution request: EOF".
vorn::Error InvalidRequest(std::string_view decoder_text) {
  return Refusal(std::string("invalid execution request: ").append(decoder_text));
}

// One strict InfrastructureExecution from the start of `request`, then nothing but white space,
// as a json.Decoder with DisallowUnknownFields reads one value and then finds the end.
Expected<InfrastructureExecution> DecodeExecution(std::string_view request) {
  const Expected<json::ParsedPrefix> first = json::ParseFirst(request);
  if (!first) return Fail(InvalidRequest(DecoderText(request, first.error())));
  // The field table is applied before the rest of the text is looked at, so a request with both an
  // unknown field and trailing data reports the field.
  Expected<InfrastructureExecution> execution = InfrastructureExecutionJson().Read(first->value);
  if (!execution) return Fail(InvalidRequest(execution.error().message()));
  // The end offset is where the first value stops. White space such as a final newline may follow;
  // a second value, as in "{} {}", may not.
  const std::string_view rest = request.substr(first->end);
  if (!std::all_of(rest.begin(), rest.end(), IsJsonSpace)) {
    return Fail(Refusal("trailing execution request"));
  }
  return execution;
}

// Holds a tenant's request to less than the profile's lists: the script needs only the right form
// and the stage was already matched by TenantDirectory, but the image must still be an approved
// one. Run and snapshot are checked here because they become path elements in ExecutionMounts.
Status CheckTenantExecution(const InfrastructurePolicy& policy,
                            const InfrastructureExecution& execution) {
  VORN_TRY(Require(IsIdentifier(execution.Run) && IsOneOf(policy.Images, execution.Image) &&
                       validSnapshotScript(execution.Script) && IsFullId(execution.Snapshot) &&
                       execution.Exposes.size() <= kMaxTenantExposures,
                   "execution exceeds tenant profile"),
           "");
  // The map is in name order, so the same request always reports the same exposure.
  for (const auto& [name, exposure] : execution.Exposes) {
    VORN_TRY(Require(Matches(name, ExposureNamePattern()) && exposure.HostPort >= 1 &&
                         exposure.HostPort <= 65535 &&
                         (exposure.Bind.empty() || exposure.Bind == "local"),
                     "invalid tenant exposure"),
             "");
  }
  return Ok();
}

// Stage, image and script must each appear word for word in the profile. Project and exposures
// must be empty, so a request that names a project but fails the tenant match, say through a wrong
// stage prefix, is refused instead of running as an ordinary one.
Status CheckOrdinaryExecution(const InfrastructurePolicy& policy,
                              const InfrastructureExecution& execution) {
  return Require(IsIdentifier(execution.Run) && IsOneOf(policy.Stages, execution.Stage) &&
                     IsOneOf(policy.Images, execution.Image) &&
                     IsOneOf(policy.Scripts, execution.Script) && IsFullId(execution.Snapshot) &&
                     execution.Project.empty() && execution.Exposes.empty(),
                 "execution exceeds infrastructure profile");
}

// The name depends only on project, target and run, so repeating a run gives the same name, and
// the Engine does not allow two containers with one name. Identifiers cannot contain "/", so
// different triples cannot join to the same text. The result is 11 characters of prefix and 64 hex
// digits.
std::string ContainerName(const InfrastructurePolicy& policy, std::string_view run) {
  std::string text = policy.Project;
  text.append("/").append(policy.Target).append("/").append(run);
  const crypto::Sha256Digest digest = crypto::Sha256(text);
  return "vorn-infra-" + gosem::HexEncode(std::string_view(
                             reinterpret_cast<const char*>(digest.data()), digest.size()));
}

enum class Propagation { kDefault, kPrivate };

// With kPrivate, mounts made later on one side do not appear on the other. With kDefault,
// BindOptions is left out and the Engine's own setting applies.
json::Value BindMount(std::string_view source, std::string_view target, bool read_only,
                      Propagation propagation) {
  json::Value mount(json::Object{{"Type", json::Value("bind")},
                                 {"Source", json::Value(source)},
                                 {"Target", json::Value(target)},
                                 {"ReadOnly", json::Value(read_only)}});
  if (propagation == Propagation::kPrivate) {
    mount.Add("BindOptions", json::Value(json::Object{{"Propagation", json::Value("rprivate")}}));
  }
  return mount;
}

json::Value ExecutionMounts(const InfrastructurePolicy& policy,
                            const InfrastructureExecution& execution,
                            std::string_view tenant_directory) {
  json::Array mounts;
  // The snapshot has passed IsFullId, so the joined path is exactly one level below the snapshot
  // root.
  mounts.push_back(BindMount(gosem::Join({policy.SnapshotRoot, execution.Snapshot}), "/snapshot",
                             true, Propagation::kPrivate));
  if (!policy.ExecutionRoot.empty()) {
    // The run name is an identifier, so each run has a directory of its own. The Engine refuses a
    // bind of this kind when its source is missing, so execution.json, work and the gateway socket
    // must exist on the host before the container is created.
    const std::string run_directory = gosem::Join({policy.ExecutionRoot, execution.Run});
    mounts.push_back(BindMount(gosem::Join({run_directory, "execution.json"}),
                               "/run/vorn/execution.json", true, Propagation::kDefault));
    mounts.push_back(
        BindMount(policy.GatewaySocket, "/run/vorn/gateway.sock", true, Propagation::kDefault));
    mounts.push_back(
        BindMount(gosem::Join({run_directory, "work"}), "/work", false, Propagation::kDefault));
  }
  // Tenants get their own writable directory and return early, before the administrator's mounts
  // are added. Moving that loop up would hand those mounts to tenants.
  if (!tenant_directory.empty()) {
    mounts.push_back(BindMount(tenant_directory, "/tenant", false, Propagation::kPrivate));
    return json::Value(std::move(mounts));
  }
  for (const InfrastructureMount& mount : policy.Mounts) {
    mounts.push_back(BindMount(mount.Source, mount.Target, mount.ReadOnly, Propagation::kPrivate));
  }
  return json::Value(std::move(mounts));
}

// An ordinary execution receives only its stage. For a tenant, an exposure "web-api" with port
// 8443 and bind "local" adds VORN_EXPOSE_WEB_API_PORT=8443 and VORN_EXPOSE_WEB_API_BIND=127.0.0.1.
json::Value ExecutionEnv(const InfrastructureExecution& execution, bool tenant) {
  json::Array env;
  env.push_back(json::Value("VORN_STAGE=" + execution.Stage));
  if (!tenant) return json::Value(std::move(env));
  env.push_back(json::Value("VORN_PROJECT=" + execution.Project));
  env.push_back(json::Value("VORN_TENANT_DIR=/tenant"));
  for (const auto& [name, exposure] : execution.Exposes) {
    const std::string variable =
        "VORN_EXPOSE_" + gosem::ToUpperString(gosem::ReplaceAll(name, "-", "_"));
    env.push_back(json::Value(variable + "_PORT=" + std::to_string(exposure.HostPort)));
    env.push_back(
        json::Value(variable + "_BIND=" + (exposure.Bind == "local" ? "127.0.0.1" : "0.0.0.0")));
  }
  return json::Value(std::move(env));
}

// The same limits hold for ordinary and tenant executions; only the network and the mounts vary.
// The root file system is read-only, so a program can write only to the 64 MB /tmp and to writable
// mounts. Memory is 1 GiB (1073741824 bytes) and NanoCpus is one full CPU. With the "none" log
// driver the Engine keeps no output to read back later.
json::Value HostConfig(const InfrastructurePolicy& policy, json::Value mounts) {
  return json::Value(json::Object{
      {"NetworkMode", json::Value(policy.Network)},
      {"ReadonlyRootfs", json::Value(true)},
      {"CapDrop", json::Value(json::Array{json::Value("ALL")})},
      {"SecurityOpt", json::Value(json::Array{json::Value("no-new-privileges:true")})},
      {"PidsLimit", json::Value(256)},
      {"Memory", json::Value(std::int64_t{1073741824})},
      {"NanoCpus", json::Value(std::int64_t{1000000000})},
      {"Mounts", std::move(mounts)},
      {"Tmpfs",
       json::Value(json::Object{{"/tmp", json::Value("rw,nosuid,nodev,noexec,size=64m")}})},
      {"RestartPolicy", json::Value(json::Object{{"Name", json::Value("no")}})},
      {"LogConfig", json::Value(json::Object{{"Type", json::Value("none")}})},
  });
}

// The Engine's container-create body, as compact JSON with the keys of every object sorted.
std::string CreateBody(const InfrastructurePolicy& policy, const InfrastructureExecution& execution,
                       std::string_view tenant_directory) {
  // The execution root alone decides the mode, which works because ValidateRecipePaths makes the
  // three recipe paths come together. A recipe's command line names no script; the container gets
  // execution.json instead.
  const bool recipe = !policy.ExecutionRoot.empty();
  json::Array cmd;
  if (recipe) {
    cmd.push_back(json::Value("worker:orchestrator:recipe"));
  } else {
    cmd.push_back(json::Value("run:script"));
    // Option and path form one argument, so a space in the path does not split it.
    cmd.push_back(json::Value("--path=" + execution.Script));
  }
  json::Value body(json::Object{
      {"Image", json::Value(execution.Image)},
      {"User", json::Value("65532:65532")},
      {"WorkingDir", json::Value(recipe ? "/work" : "/snapshot")},
      {"Entrypoint", json::Value(json::Array{json::Value("/usr/local/bin/vorn")})},
      {"Cmd", json::Value(std::move(cmd))},
      {"Env", ExecutionEnv(execution, !tenant_directory.empty())},
      {"Labels",
       json::Value(json::Object{{"vorn.infrastructure", json::Value(policy.Project)},
                                {"vorn.infrastructure.target", json::Value(policy.Target)},
                                {"vorn.infrastructure.run", json::Value(execution.Run)}})},
      {"HostConfig", HostConfig(policy, ExecutionMounts(policy, execution, tenant_directory))},
  });
  // Sorting comes after the body is complete, so the order of keys in the literals above has no
  // effect and equal input gives identical text. Arrays such as Cmd and Mounts keep their order.
  body.SortKeysDeep();
  return json::WriteCompact(body);
}

// The part of the Engine's container inspection an execution is recognised by.
struct InspectedConfig {
  std::string Image;
  std::map<std::string, std::string> Labels;
};
struct Inspection {
  std::string Id;
  InspectedConfig Config;
};

// Neither this table nor the next is marked Strict, unlike those for profiles and requests: the
// Engine's inspection holds many more keys than the few read here.
const json::Record<InspectedConfig>& InspectedConfigJson() {
  static const json::Record<InspectedConfig> table =
      json::Fields<InspectedConfig>("dockerfilter.inspectedConfig")
          .Text("Image", &InspectedConfig::Image)
          .Map("Labels", &InspectedConfig::Labels);
  return table;
}

const json::Record<Inspection>& InspectionJson() {
  static const json::Record<Inspection> table =
      json::Fields<Inspection>("dockerfilter.inspection")
          .Text("Id", &Inspection::Id)
          .Object("Config", &Inspection::Config, InspectedConfigJson());
  return table;
}

// A missing label reads like an empty one. The view may point into the inspection, so it must not
// be kept longer than that object.
std::string_view Label(const Inspection& inspection, const std::string& key) {
  const auto found = inspection.Config.Labels.find(key);
  return found == inspection.Config.Labels.end() ? std::string_view() : found->second;
}

}  // namespace

// Built on the first call and shared after that. Because each table sits inside a function, one
// that nests another builds the inner one when it needs it, whatever the order of definition.
const json::Record<InfrastructureMount>& InfrastructureMountJson() {
  static const json::Record<InfrastructureMount> table =
      json::Fields<InfrastructureMount>("dockerfilter.InfrastructureMount")
          .Strict()
          .Text("source", &InfrastructureMount::Source)
          .Text("target", &InfrastructureMount::Target)
          .Bool("read_only", &InfrastructureMount::ReadOnly)
          .Go("ReadOnly");
  return table;
}

const json::Record<InfrastructureAction>& InfrastructureActionJson() {
  static const json::Record<InfrastructureAction> table =
      json::Fields<InfrastructureAction>("dockerfilter.InfrastructureAction")
          .Strict()
          .Map("env", &InfrastructureAction::Env, json::kOmitEmpty)
          .List("mounts", &InfrastructureAction::Mounts, InfrastructureMountJson(),
                json::kOmitEmpty)
          .OptionalText("service_id", &InfrastructureAction::ServiceID)
          .Go("ServiceID")
          .OptionalText("image", &InfrastructureAction::Image)
          .List("argv", &InfrastructureAction::Argv, json::Empty::kNull)
          .Text("user", &InfrastructureAction::User);
  return table;
}

const json::Record<TenantExposure>& TenantExposureJson() {
  static const json::Record<TenantExposure> table =
      json::Fields<TenantExposure>("dockerfilter.TenantExposure")
          .Strict()
          .Int("host_port", &TenantExposure::HostPort)
          .Go("HostPort")
          .OptionalText("bind", &TenantExposure::Bind);
  return table;
}

// Strict matters here because the request comes from the caller: a misspelt key is refused instead
// of silently ignored. Project and exposes may be left out, as ordinary executions do.
const json::Record<InfrastructureExecution>& InfrastructureExecutionJson() {
  static const json::Record<InfrastructureExecution> table =
      json::Fields<InfrastructureExecution>("dockerfilter.InfrastructureExecution")
          .Strict()
          .Text("run", &InfrastructureExecution::Run)
          .Text("stage", &InfrastructureExecution::Stage)
          .Text("image", &InfrastructureExecution::Image)
          .Text("script", &InfrastructureExecution::Script)
          .Text("snapshot", &InfrastructureExecution::Snapshot)
          .OptionalText("project", &InfrastructureExecution::Project)
          .Map("exposes", &InfrastructureExecution::Exposes, TenantExposureJson(),
               json::kOmitEmpty);
  return table;
}

const json::Record<InfrastructurePolicy>& InfrastructurePolicyJson() {
  using P = InfrastructurePolicy;
  static const json::Record<P> table =
      json::Fields<P>("dockerfilter.InfrastructurePolicy")
          .Strict()
          .OptionalText("certificate_root", &P::CertificateRoot)
          .Go("CertificateRoot")
          .OptionalText("execution_root", &P::ExecutionRoot)
          .Go("ExecutionRoot")
          .OptionalText("secret_root", &P::SecretRoot)
          .Go("SecretRoot")
          .OptionalText("gateway_socket", &P::GatewaySocket)
          .Go("GatewaySocket")
          .OptionalText("version_root", &P::VersionRoot)
          .Go("VersionRoot")
          .OptionalText("activation_validation", &P::ActivationValidation)
          .Go("ActivationValidation")
          .OptionalText("tenant_root", &P::TenantRoot)
          .Go("TenantRoot")
          .List("tenant_registries", &P::TenantRegistries, json::kOmitEmpty)
          .Go("TenantRegistries")
          .Text("project", &P::Project)
          .Text("target", &P::Target)
          .List("stages", &P::Stages, json::Empty::kNull)
          .List("images", &P::Images, json::Empty::kNull)
          .Text("network", &P::Network)
          .Text("snapshot_root", &P::SnapshotRoot)
          .Go("SnapshotRoot")
          .List("mounts", &P::Mounts, InfrastructureMountJson(), json::Empty::kNull)
          .List("scripts", &P::Scripts, json::Empty::kNull)
          .Map("actions", &P::Actions, InfrastructureActionJson(), json::Empty::kNull);
  return table;
}

// Comparing with the cleaned form refuses "/a/", "/a//b" and "/a/../b" instead of repairing them,
// so later text comparisons see one spelling per path. "/" itself passes; callers that cannot
// accept it use ValidRoot.
bool cleanAbsolute(std::string_view path) {
  return path.starts_with("/") && gosem::Clean(path) == path && !HasUnsafePathByte(path);
}

// Accepts a form like "registry/app:1@sha256:" followed by 64 hex digits. The split is at the
// first "@"; a second one would land in the digest part and fail the pattern. The tag is optional,
// since the digest fixes the content.
bool pinnedImage(std::string_view reference) {
  const std::size_t at = reference.find('@');
  if (at == std::string_view::npos) return false;
  const std::string_view name = reference.substr(0, at);
  return !name.empty() && !ContainsAnyOf(name, " \t\r\n") &&
         Matches(reference.substr(at + 1), ImageDigestPattern());
}

// Adds one rule to the profile's: a name such as "-x.vorn", which could be read as an option, is
// refused.
bool validSnapshotScript(std::string_view path) {
  return ValidProfileScript(path) && !path.starts_with("-");
}

// The order decides which refusal is reported when a profile has several faults. It also carries
// dependencies: mounts are compared with a snapshot root checked before them, and actions come
// last because they refer to the images and private roots.
Status InfrastructurePolicy::Validate() const {
  VORN_TRY(ValidateBasics(*this), "");
  VORN_TRY(ValidateTenantRoot(*this), "");
  VORN_TRY(ValidateRecipePaths(*this), "");
  VORN_TRY(ValidateRootsAndLists(*this), "");
  VORN_TRY(ValidateMounts(*this), "");
  for (const std::string& script : Scripts) {
    VORN_TRY(Require(ValidProfileScript(script), "invalid snapshot script"), "");
  }
  VORN_TRY(
      Require(CertificateRoot.empty() || ValidRoot(CertificateRoot), "invalid certificate root"),
      "");
  // The map holds the actions in name order, so the same profile always reports the same
  // fault first.
  for (const auto& [name, action] : Actions) VORN_TRY(ValidateAction(*this, name, action), "");
  return Ok();
}

Expected<PreparedExecution> InfrastructurePolicy::PrepareExecution(std::string_view request) const {
  VORN_TRY(Validate(), "");
  // The size is checked before decoding, so an oversized request costs no parsing. A request of
  // exactly the limit is accepted.
  if (request.size() > kMaxExecutionRequestBytes) {
    return Fail(Refusal("execution request too large"));
  }
  VORN_ASSIGN_OR_RETURN(const InfrastructureExecution execution, DecodeExecution(request), "");
  // An empty directory is the sign of an ordinary execution, here and in CreateBody. The choice is
  // made from stage and project alone, before the other fields are checked.
  const std::string tenant_directory = TenantDirectory(execution);
  if (tenant_directory.empty()) {
    VORN_TRY(CheckOrdinaryExecution(*this, execution), "");
  } else {
    VORN_TRY(CheckTenantExecution(*this, execution), "");
  }
  // Must stay behind the checks above, since run and snapshot go into host paths without being
  // tested again.
  return PreparedExecution{.name = ContainerName(*this, execution.Run),
                           .body = CreateBody(*this, execution, tenant_directory)};
}

// The image is compared with the profile as it is now, so a container started from an image that
// has since left the list no longer matches. Both a parse failure and a field of the wrong type
// give the same refusal, without details from the inspection.
Status InfrastructurePolicy::MatchExecution(std::string_view container_id,
                                            std::string_view inspection) const {
  VORN_TRY(Require(IsFullId(container_id), "execution lacks a recorded full container ID"), "");
  const Expected<json::Value> document = json::Unmarshal(inspection);
  if (!document) return Fail(Refusal("invalid execution inspection"));
  const Expected<Inspection> seen = InspectionJson().Read(*document);
  if (!seen) return Fail(Refusal("invalid execution inspection"));
  return Require(seen->Id == container_id && Label(*seen, "vorn.infrastructure") == Project &&
                     Label(*seen, "vorn.infrastructure.target") == Target &&
                     IsOneOf(Images, seen->Config.Image),
                 "container does not match recorded infrastructure execution");
}

Expected<InfrastructureAction> InfrastructurePolicy::ServiceAction(std::string_view name) const {
  // The whole profile is checked, so a fault in any other action or mount also refuses this one.
  VORN_TRY(Validate(), "");
  const auto found = Actions.find(std::string(name));
  if (found == Actions.end()) return Fail(Refusal("unapproved infrastructure action"));
  // A copy by value: its argv, environment and mounts are the caller's own.
  return found->second;
}

// Never reports an error: whatever is not a complete tenant match gives an empty text, and
// CheckOrdinaryExecution then judges the request. With root "/srv/tenants", stage
// "p0123456789ab.web" and project "01234567-89ab-4cde-8f01-23456789abcd", the result is
// "/srv/tenants/01234567-89ab-4cde-8f01-23456789abcd/web".
std::string InfrastructurePolicy::TenantDirectory(const InfrastructureExecution& execution) const {
  if (TenantRoot.empty()) return "";
  std::string prefix;
  std::string group;
  if (!RE2::FullMatch(re2::StringPiece(execution.Stage.data(), execution.Stage.size()),
                      TenantStagePattern(), &prefix, &group)) {
    return "";
  }
  if (!Matches(execution.Project, ProjectUuidPattern())) return "";
  // Ties the stage to the project: the first 12 digits of the UUID without dashes must equal the
  // stage's prefix. In the example, "01234567" and "89ab" join to "0123456789ab". Without this, a
  // stage of one project could be paired with the directory of another.
  if (gosem::ReplaceAll(execution.Project, "-", "").substr(0, prefix.size()) != prefix) return "";
  // The project has matched the UUID pattern and the group its own, so neither can add a level or
  // climb out of the tenant root.
  return gosem::Join({TenantRoot, execution.Project, group});
}

}  // namespace vorn::dockerfilter
