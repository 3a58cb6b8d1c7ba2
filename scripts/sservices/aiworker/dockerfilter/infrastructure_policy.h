#pragma once
// The gateway profile: everything the privileged infrastructure gateway may do on one machine
// for one project and target, written by the administrator. It is checked whole by Validate,
// turns one execution request into the container name and the Docker Engine create body of
// that execution (PrepareExecution), recognises the containers of its executions
// (MatchExecution), and hands out its fixed actions (ServiceAction) and the data directories
// of tenant releases (TenantDirectory).
//
// Every operation is a pure function of the profile and its arguments: nothing is read,
// written, cached or locked, so one profile may serve several threads at once. Every refusal
// is a dockerfilter::Error (error.h) with status 403 and a message that begins
// "vorn sandbox: ".

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/record.h"

namespace vorn::dockerfilter {

/// The longest execution request PrepareExecution reads (1 MiB).
inline constexpr std::size_t kMaxExecutionRequestBytes = 1048576;
/// The most exposures a tenant execution may publish.
inline constexpr std::size_t kMaxTenantExposures = 32;

/// One bind mount: an absolute host path, an absolute path inside the container, and whether
/// the container may only read it.
struct InfrastructureMount {
  std::string Source;
  std::string Target;
  bool ReadOnly = false;

  friend bool operator==(const InfrastructureMount&, const InfrastructureMount&) = default;
};

/// One fixed action: a program run either in an existing service container (ServiceID, an
/// exec) or in a new container of an approved image (Image, a one-off container); exactly one
/// of the two is set in a valid profile.
struct InfrastructureAction {
  std::map<std::string, std::string> Env;
  std::vector<InfrastructureMount> Mounts;
  std::string ServiceID;
  std::string Image;
  std::vector<std::string> Argv;  // the command and its arguments
  std::string User;

  friend bool operator==(const InfrastructureAction&, const InfrastructureAction&) = default;
};

/// One published port of a tenant release.
struct TenantExposure {
  std::int64_t HostPort = 0;  // 1 to 65535
  std::string Bind;           // "" for every host address, "local" for the loopback address

  friend bool operator==(const TenantExposure&, const TenantExposure&) = default;
};

/// One execution request, as the gateway builds it for a journaled operation.
struct InfrastructureExecution {
  std::string Run;  // the run identifier, also the last part of the container name
  std::string Stage;
  std::string Image;
  std::string Script;    // snapshot-relative script path
  std::string Snapshot;  // snapshot digest, 64 lower-case hexadecimal digits
  std::string Project;   // the project ID of a tenant release
  std::map<std::string, TenantExposure> Exposes;  // by exposure name

  friend bool operator==(const InfrastructureExecution&, const InfrastructureExecution&) = default;
};

/// What PrepareExecution gives: the container's name and the body of the Engine's
/// container-create call (compact JSON, the keys of every object in byte order).
struct PreparedExecution {
  std::string name;
  std::string body;

  friend bool operator==(const PreparedExecution&, const PreparedExecution&) = default;
};

/// The gateway profile. A value: no operation changes it.
struct InfrastructurePolicy {
  std::string CertificateRoot;  // issued certificates
  std::string ExecutionRoot;    // private per-run directories; set: every execution is a recipe
  std::string SecretRoot;       // release secrets read by the recipe endpoint
  std::string GatewaySocket;    // the gateway's own unix socket, mounted into recipe executions
  std::string VersionRoot;      // uploaded release versions
  std::string ActivationValidation;  // the fixed action that must succeed before an activation
  std::string TenantRoot;            // tenant releases' directories; set only on group servers
  std::vector<std::string> TenantRegistries;  // image-name prefixes tenant services may use
  std::string Project;
  std::string Target;
  std::vector<std::string> Stages;          // stages an ordinary execution may name
  std::vector<std::string> Images;          // approved images, each pinned by digest
  std::string Network;                      // a user-defined Docker network
  std::string SnapshotRoot;                 // one directory per snapshot digest
  std::vector<InfrastructureMount> Mounts;  // added to every ordinary execution
  std::vector<std::string> Scripts;         // snapshot-relative scripts an ordinary run may run
  std::map<std::string, InfrastructureAction> Actions;  // by action name

  friend bool operator==(const InfrastructurePolicy&, const InfrastructurePolicy&) = default;

  /// Succeeds when every rule of the profile holds; otherwise the refusal of the first rule
  /// broken, in this order (each text after "vorn sandbox: "): "invalid infrastructure
  /// profile", "invalid tenant registry", "invalid tenant root", "tenant root overlaps private
  /// runtime resources", "tenant root overlaps an administrator mount", "invalid private
  /// execution path", "recipe mount exposes another execution or a capability", "invalid
  /// version root", "invalid snapshot root", "invalid stage", "infrastructure images require a
  /// digest", "invalid infrastructure mount", "unsafe infrastructure source", "overlapping
  /// infrastructure mounts", "writable mount overlaps immutable snapshots", "writable mount
  /// overlaps another bind source", "invalid snapshot script", "invalid certificate root", and
  /// for the fixed actions, taken in name order: "invalid fixed action environment", "invalid
  /// service action", "action needs exactly one fixed service or image", "service must use a
  /// full container ID", "invalid fixed action mount", "service action exposes private runtime
  /// resources", "unapproved service image", "shell and privilege dispatchers are not service
  /// actions", "invalid action argv".
  [[nodiscard]] Status Validate() const;

  /// The container of the execution `request` asks for (one InfrastructureExecution as JSON).
  /// Validate's refusal is returned unchanged; then, each after "vorn sandbox: ": "execution
  /// request too large" (over kMaxExecutionRequestBytes), "invalid execution request: " and
  /// the decoder's Go text (malformed JSON, an unknown key, a value of the wrong kind; "EOF"
  /// for an empty request), "trailing execution request" (anything but white space after the
  /// object), "execution exceeds tenant profile" and "invalid tenant exposure" (a tenant
  /// execution: TenantDirectory is not empty), "execution exceeds infrastructure profile" (an
  /// ordinary one). The name is "vorn-infra-" and the SHA-256 of "{project}/{target}/{run}" in
  /// hexadecimal.
  [[nodiscard]] Expected<PreparedExecution> PrepareExecution(std::string_view request) const;

  /// Succeeds when `inspection` (the Engine's container-inspect reply) shows the container
  /// `container_id` of an execution of this profile: its "Id", its project and target labels
  /// and an approved image. Refusals: "execution lacks a recorded full container ID" (checked
  /// before the inspection is read), "invalid execution inspection", "container does not match
  /// recorded infrastructure execution". The profile is not validated here.
  [[nodiscard]] Status MatchExecution(std::string_view container_id,
                                      std::string_view inspection) const;

  /// A copy of the fixed action `name`, after Validate (whose refusal is returned unchanged);
  /// "unapproved infrastructure action" when there is none of that name.
  [[nodiscard]] Expected<InfrastructureAction> ServiceAction(std::string_view name) const;

  /// {tenant root}/{project UUID}/{service-group name} for a tenant execution of this profile
  /// (a tenant root is set, the stage is "p" + the project's first 12 hexadecimal digits + "."
  /// + the group name, and the project is a UUID in canonical lower-case form); "" otherwise.
  /// Only Stage and Project of the execution are read.
  std::string TenantDirectory(const InfrastructureExecution& execution) const;
};

/// The JSON forms: members in field order, the optional texts, "tenant_registries" and an
/// action's "env", "mounts", "service_id" and "image", and an execution's "project" and
/// "exposes" left out when empty; the other lists and maps written as null when empty. Every
/// table is strict: an unknown key fails the read (Go's "json: unknown field" text).
const json::Record<InfrastructureMount>& InfrastructureMountJson();
const json::Record<InfrastructureAction>& InfrastructureActionJson();
const json::Record<TenantExposure>& TenantExposureJson();
const json::Record<InfrastructureExecution>& InfrastructureExecutionJson();
const json::Record<InfrastructurePolicy>& InfrastructurePolicyJson();

/// True when `path` is absolute and in clean form (lexical cleaning leaves it unchanged: no "."
/// or ".." elements, no doubled or trailing "/") and holds no backslash, NUL, carriage return
/// or line feed. "/" passes; the rules that use this refuse it themselves.
bool cleanAbsolute(std::string_view path);

/// True when `reference` is a repository name (with or without a tag, without white space)
/// followed by "@sha256:" and 64 lower-case hexadecimal digits.
bool pinnedImage(std::string_view reference);

/// True when `path` is a script a tenant execution may run: relative, in clean form, not below
/// "..", without backslash, NUL, carriage return or line feed, ending in ".vorn", and not
/// beginning with "-".
bool validSnapshotScript(std::string_view path);

}  // namespace vorn::dockerfilter
