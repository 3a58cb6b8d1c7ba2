#pragma once
// The --envs and --compose declaration languages of deploy, the option reader shared with the
// --script language, and the value rules other parts of the deployment reuse (image
// references, scopes, published ports, bind sources, healthchecks). Every function here is a
// pure text check: nothing touches the disk, the network or the environment.
//
// A text is split into declarations by terminal::ParseCommandsString; "line N" in a message
// is the declaration's 1-based position among the declarations of its text (blank, comment
// and continued lines do not count), not a physical line. Every failure is kInvalidArgument
// unless the line parser's own error is wrapped. "%q" below is Go's quoting (gosem::Quote);
// "control characters" are NUL, carriage return and line feed.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace vorn::deployc {

/// How a runtime environment value is validated, prompted and stored.
enum class EnvType { kEmail, kShortText, kDbName, kDbUser, kSecret, kOptionalSecret };

/// The text of `type`: "email", "short_text", "db_name", "db_user", "secret",
/// "optional_secret".
std::string_view EnvTypeName(EnvType type);
/// The type whose text is exactly `text`, or nullopt.
std::optional<EnvType> ParseEnvType(std::string_view text);

/// One add:env declaration.
struct EnvDeclaration {
  std::string Name;  // ^VORN_[A-Z][A-Z0-9_]*$, unique within a spec
  EnvType Type = EnvType::kShortText;

  friend bool operator==(const EnvDeclaration&, const EnvDeclaration&) = default;
};

/// A bind mount from the deployment root.
struct Volume {
  std::string Source;  // "./" and a normalized path relative to the deployment root
  std::string Target;  // the absolute container path as written; ":ro" marks a read-only mount

  friend bool operator==(const Volume&, const Volume&) = default;
};

/// The numeric owner given to the source directory of a bind mount.
struct VolumeOwner {
  std::string Source;  // the normalized source of one of the service's volumes
  int64_t UID = 0;
  int64_t GID = 0;

  friend bool operator==(const VolumeOwner&, const VolumeOwner&) = default;
};

/// A mount of a host volume named in the host configuration.
struct ServerVolumeMount {
  std::string Name;
  std::string Target;  // the absolute container path

  friend bool operator==(const ServerVolumeMount&, const ServerVolumeMount&) = default;
};

/// A container variable fed from a declared runtime environment name.
struct EnvMapping {
  std::string Target;  // the container variable
  std::string Source;  // a declared VORN_ name

  friend bool operator==(const EnvMapping&, const EnvMapping&) = default;
};

/// A container variable with a literal value.
struct ServiceEnvironment {
  std::string Name;
  std::string Value;

  friend bool operator==(const ServiceEnvironment&, const ServiceEnvironment&) = default;
};

/// A service that must be healthy before the depending one starts.
struct Dependency {
  std::string Service;
  std::string Condition;  // always "service_healthy"

  friend bool operator==(const Dependency&, const Dependency&) = default;
};

/// One add:service declaration; each field comes from one option of it.
struct Service {
  std::string Name;                               // --name
  std::string Image;                              // --image
  std::vector<Volume> Volumes;                    // --volume
  std::vector<ServerVolumeMount> ServerVolumes;   // --server-volume
  std::vector<VolumeOwner> VolumeOwners;          // --volume-owner
  std::vector<EnvMapping> EnvMappings;            // --env-mapping
  std::vector<ServiceEnvironment> Environment;    // --env
  std::string Healthcheck;                        // --healthcheck (empty: none)
  std::vector<std::string> HealthcheckExec;       // --healthcheck-exec (empty: none)
  std::string HealthInterval;                     // --healthcheck-interval, as written
  std::string HealthTimeout;                      // --healthcheck-timeout, as written
  int64_t HealthRetries = 0;                      // 1 to 1000 with a healthcheck, else 0
  std::vector<std::string> Ports;                 // --port, each as written
  std::vector<Dependency> Dependencies;           // --depends-on

  /// True when the service declares a command or an exec healthcheck.
  bool HasHealthcheck() const { return !Healthcheck.empty() || !HealthcheckExec.empty(); }

  friend bool operator==(const Service&, const Service&) = default;
};

/// One option a declaration accepts.
struct LongOption {
  std::string_view name;  // without the leading "--"
  bool required = false;
};

/// The values of a declaration's options by name, each exactly as written.
using LongOptionValues = std::map<std::string, std::string, std::less<>>;

// ---- the patterns (whole-text matches) ------------------------------------------------------

/// ^VORN_[A-Z][A-Z0-9_]*$
bool ValidEnvName(std::string_view name);
/// ^[a-z][a-z0-9-]{0,62}$, for service names and dependency targets.
bool ValidServiceName(std::string_view name);
/// ^[a-z][a-z0-9_-]{0,62}$
bool ValidServerVolumeName(std::string_view name);
/// ^[A-Z_][A-Z0-9_]*$, for mapping targets and --env names.
bool ValidContainerVariableName(std::string_view name);
/// ^[1-9][0-9]*(?:ms|s|m|h)$
bool ValidHealthDuration(std::string_view duration);
/// ^[A-Za-z0-9._/:-]+$
bool ValidHealthcheckExecWord(std::string_view word);
/// True when `text` holds none of NUL, carriage return and line feed.
bool FreeOfControlCharacters(std::string_view text);

// ---- the declaration languages ---------------------------------------------------------------

/// Reads `words` (a declaration after its command word) as options of `allowed`. A word is
/// "--NAME=VALUE" or "--NAME" followed by the value as the next word. Errors: "unexpected
/// positional argument %q" (a word without "--", or "--" alone), "option --%s is not allowed"
/// (names compare exactly), "option --%s requires a value" (no next word, or it starts with
/// "--"), "option --%s cannot be empty", "option --%s is repeated"; then "--%s is required"
/// for the first required option of `allowed`, in its order, that was not given.
[[nodiscard]] Expected<LongOptionValues> ParseLongOptions(std::span<const std::string> words,
                                                          std::span<const LongOption> allowed);

/// The add:env declarations of the --envs text, in order. Errors: "parse --envs: %w" (the
/// line parser's), "--envs must declare at least one add:env", and per declaration N: "--envs
/// line %d: only add:env is allowed", "--envs line %d: %w" (ParseLongOptions with --name and
/// --type required), "--envs line %d: --name must be a VORN_* environment name", "--envs line
/// %d: environment %s is declared more than once", "--envs line %d: unsupported --type %q".
[[nodiscard]] Expected<std::vector<EnvDeclaration>> ParseEnvDeclarations(std::string_view text);

/// The add:service declarations of the --compose text, checked against the declared `envs`,
/// in order. Errors: "parse --compose: %w", "--compose must declare services", and per
/// declaration N: "--compose line %d: only add:service is allowed", "--compose line %d: %w"
/// around ParseLongOptions (--name and --image required), ValidateHealthcheckOptions, the
/// volume, owner, server volume, mount target and port rules; "--compose line %d: invalid
/// service --name %q", "... service %s is declared more than once", "... invalid Docker
/// --image %q", "... --healthcheck-exec token %q is invalid", "... mapping %q must be
/// TARGET=DECLARED_VORN_ENV", "... mapping target %s is repeated", "... environment %q must be
/// NAME=VALUE without control characters", "... environment %s value must be valid UTF-8"
/// (the value as written, before the line reader's U+FFFD; named by its variable alone, since
/// it may be a secret), "... environment target %s is repeated", "...
/// dependency %q must be SERVICE:healthy". After the last declaration, without a line: "volume
/// %s is given conflicting owners %d:%d and %d:%d" and "service %s depends on unknown or
/// unhealthy service %s".
[[nodiscard]] Expected<std::vector<Service>> ParseServiceDeclarations(
    std::string_view text, std::span<const EnvDeclaration> envs);

// ---- item rules ------------------------------------------------------------------------------

/// One --volume item SOURCE:TARGET: the bind source through ValidateBindSource ("volume %q:
/// %w") and the target as written. Errors: "volume %q must use source:container format",
/// "volume %q has an invalid container path" (not absolute, not clean, or holding "..").
[[nodiscard]] Expected<Volume> ParseVolume(std::string_view item);

/// One --volume-owner item SOURCE=UID:GID against the volumes and owners of `service`.
/// Errors: "volume owner %q must use SOURCE=UID:GID format", "volume owner %q: %w" (the
/// source's), "volume owner %q must use numeric UID and GID", "volume owner %q does not match
/// a --volume of service %s", "volume owner %q targets a read-only volume", "volume owner for
/// %s is repeated".
[[nodiscard]] Expected<VolumeOwner> ParseVolumeOwner(std::string_view item,
                                                     const Service& service);

/// A decimal owner id from 0 to 2147483647, digits only; else "invalid id".
[[nodiscard]] Expected<int64_t> ParseOwnerID(std::string_view text);

/// One --server-volume item NAME:PATH. Errors: "server volume %q must use
/// name:container-path format" (not exactly one ":"), "server volume %q has an invalid name or
/// container path".
[[nodiscard]] Expected<ServerVolumeMount> ParseServerVolume(std::string_view item);

/// True for a non-empty absolute, clean container path without "..", backslash or control
/// characters.
bool ValidContainerPath(std::string_view path);

/// Fails with "container mount target %q is repeated" for the first container target (a
/// volume's up to its first ":") that two mounts of `service` share.
[[nodiscard]] Status ValidateMountTargets(const Service& service);

/// The "./" form of a path relative to the deployment root. Errors: "bind source must be
/// relative to the deployment root" (empty, starting with "/" or "~", or holding a
/// backslash), "bind source must stay inside the deployment root", "bind source contains an
/// unsafe path component" (an empty, "." or ".." element, after one leading "./").
[[nodiscard]] Expected<std::string> ValidateDeploymentRelativePath(std::string_view path);

/// ValidateDeploymentRelativePath for a bind source, which the deployment plan writes into
/// remote shell words unquoted: every element must also match ^[A-Za-z0-9._-]+$, else "bind
/// source contains an unsafe path component".
[[nodiscard]] Expected<std::string> ValidateBindSource(std::string_view path);

/// One --port item [IPv4:]HOST:CONTAINER[/tcp|/udp]. Errors: "port %q must use tcp or udp",
/// "port %q must use an IPv4 bind address" (strict dotted quad), "port %q must contain valid
/// numeric ports" (1 to 65535), "port %q must use [IPv4:]host:container format".
[[nodiscard]] Status ValidatePortMapping(std::string_view item);

/// The healthcheck options of a service being parsed, with the --healthcheck-retries text
/// (empty when absent); stores the retry count. Errors: "--healthcheck and --healthcheck-exec
/// are mutually exclusive", "healthcheck timing requires --healthcheck or --healthcheck-exec",
/// "healthcheck contains invalid control characters or is too long", "--healthcheck-interval
/// and --healthcheck-timeout require positive durations such as 5s", "--healthcheck-retries
/// must be between 1 and 1000".
[[nodiscard]] Status ValidateHealthcheckOptions(Service& service, std::string_view retries);

/// The healthcheck fields of a finished service. Errors: "command and exec healthcheck are
/// mutually exclusive", "command, interval, timeout, and retries must be valid", "timing is
/// set without a command".
[[nodiscard]] Status ValidateHealthcheck(const Service& service);

/// True for an image reference of at most 255 bytes matching the reference pattern, with a
/// "sha256:" digest of 64 hex digits when it holds "@", and a ":" only in the last name part
/// (the tag) or the first of several parts (a registry port), at most one per part.
bool ValidDockerImage(std::string_view image);

/// Fails with "--scope must be a lowercase DNS name" unless `scope` is at most 253 bytes of at
/// least two labels of 1 to 63 characters a-z, 0-9 and "-", none starting or ending with "-".
[[nodiscard]] Status ValidateScope(std::string_view scope);

/// The items of a comma list, each trimmed of white space; empty items are kept, and an empty
/// text has none.
std::vector<std::string> SplitList(std::string_view text);

/// The names of the services whose Image is exactly `image`, in ascending byte order; empty
/// when there are none.
std::vector<std::string> ServicesForImage(std::span<const Service> services,
                                          std::string_view image);

}  // namespace vorn::deployc
