#pragma once
// Provisioning files: the private JSON files an administrator writes to configure the
// orchestrator, the infrastructure gateway, pairing, joining and reconciliation (and the
// capability file of an execution container). One reader assembles a file and its includes
// into one object (readProvisioningObject, merging with mergeProvisioning, where no value is
// ever replaced), readMachineProvisioning decodes that object strictly into a record, and
// writeMachineProvisioning replaces a file durably with a record. Paths are absolute and
// reached through a file system standing for "/".

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/fs/file_system.h"
#include "platform/json/raw.h"
#include "platform/json/record.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"
#include "scripts/sservices/aiworker/dockerfilter/infrastructure_policy.h"
#include "scripts/sservices/orchestrator/records.h"

namespace vorn::workerc {

/// The deepest include (the top file has depth 0), the most files one read opens, and the
/// most bytes all of them hold together.
inline constexpr int kMaxIncludeDepth = 16;
inline constexpr int kMaxProvisioningFiles = 64;
inline constexpr std::size_t kMaxProvisioningBytes = 1 << 20;

/// One server's identity in a server group.
struct joinedServer {
  std::string Group;  // a UUID in canonical lower-case form
  std::string ID;     // assigned by the control plane at joining
  std::string Name;
  json::Bytes MachineKey;               // 64-byte Ed25519 private key: seed, then public key
  std::vector<std::string> PortRanges;  // "N" or "N-M"

  friend bool operator==(const joinedServer&, const joinedServer&) = default;
};

/// The orchestrator machine's provisioning.
struct orchestratorProvisioning {
  orchestrator::Binding Binding;
  std::string Origin;  // the control plane's https origin
  std::string Token;   // empty until pairing or joining
  json::Bytes PreparationKey;  // 32-byte Ed25519 public key; empty until pairing or joining
  std::string Journal;         // absolute paths, as are the next five
  std::string Keys;
  std::string Snapshots;
  std::string Cache;
  std::string GatewaySocket;
  std::string GatewayToken;
  std::optional<joinedServer> Server;

  friend bool operator==(const orchestratorProvisioning&,
                         const orchestratorProvisioning&) = default;
};

/// The infrastructure gateway's provisioning.
struct gatewayProvisioning {
  orchestrator::Binding Binding;
  dockerfilter::InfrastructurePolicy Policy;
  std::string Journal;  // absolute paths, as are the next two
  std::string Listen;
  std::string DockerSocket;
  std::string Token;

  friend bool operator==(const gatewayProvisioning&, const gatewayProvisioning&) = default;
};

/// The JSON forms: members in field order, bytes as padded standard base64 (null when
/// empty), lists null when empty except "port_ranges", which is left out, as "server" is when
/// absent.
const json::Record<joinedServer>& JoinedServerJson();
const json::Record<orchestratorProvisioning>& OrchestratorProvisioningJson();
const json::Record<gatewayProvisioning>& GatewayProvisioningJson();

/// A JSON object as provisioning reads it: each member's value as its exact text.
using ProvisioningObject = std::map<std::string, std::string>;

/// The file at `path` with its includes merged in, as compact JSON with sorted keys. Every
/// file read (its cleaned absolute path, in the order read) is appended to `files` when given.
/// Fails with "provisioning includes contain a cycle or exceed limits" (a file already being
/// read, an include deeper than kMaxIncludeDepth, more than kMaxProvisioningFiles files),
/// "provisioning must be a private regular file (0600): PATH" (a link, a directory or special
/// file, or a permission bit for group or others), "provisioning too large" (more than
/// kMaxProvisioningBytes in all), "invalid machine provisioning object" (text that is not a
/// JSON object), "provisioning includes must be an array of relative paths", "provisioning
/// include must remain below its configuration directory", mergeProvisioning's refusal, and
/// the file system's errors (kNotFound for a missing file) unchanged.
[[nodiscard]] Expected<std::string> readProvisioningObject(const fs::FileReader& disk,
                                                           std::string_view path,
                                                           std::vector<std::string>* files =
                                                               nullptr);

/// Merges `included` into `target`: a key `target` lacks is copied; a key both hold must hold
/// an object in both, which are merged by the same rule (the merged object re-encoded as
/// compact JSON with sorted keys); anything else fails with "duplicate provisioning
/// definition: PREFIXKEY" (kInvalidArgument), `prefix` being the dotted path of the objects
/// merged ("binding." inside "binding"). Keys are visited in order, so the first conflicting
/// key is the one named. On failure `target` may hold the keys merged before it.
[[nodiscard]] Status mergeProvisioning(ProvisioningObject& target,
                                       const ProvisioningObject& included,
                                       std::string_view prefix);

namespace detail {
/// The merged object of `path` as a JSON value, or "invalid machine provisioning".
[[nodiscard]] Expected<json::Value> ProvisioningValue(const fs::FileReader& disk,
                                                      std::string_view path,
                                                      std::vector<std::string>* files);
[[nodiscard]] Error InvalidMachineProvisioning();
/// The durable replacement of `path` with `text` (see writeMachineProvisioning).
[[nodiscard]] Status ReplacePrivately(fs::FileSystem& disk, std::string_view path,
                                      std::string_view text);
}  // namespace detail

/// The record `table` reads from the provisioning at `path`: readProvisioningObject's
/// refusals, then "invalid machine provisioning" (kInvalidArgument) for a key no record
/// defines at any depth or a value of the wrong kind; the decoder's own words are not passed
/// on.
template <class T>
[[nodiscard]] Expected<T> readMachineProvisioning(const fs::FileReader& disk,
                                                  std::string_view path,
                                                  const json::Record<T>& table,
                                                  std::vector<std::string>* files = nullptr) {
  VORN_ASSIGN_OR_RETURN(const json::Value value, detail::ProvisioningValue(disk, path, files), "");
  Expected<T> record = table.ReadStrict(value);
  if (!record) return Fail(detail::InvalidMachineProvisioning());
  return record;
}

/// Replaces the file at `path` with `record` as JSON indented by two spaces and a line feed:
/// a ".provisioning-" temporary file created exclusively with mode 0600 beside it, flushed
/// and renamed over it, then its directory flushed. A failure before the rename leaves the
/// file as it was and no temporary file; a failure of the directory flush comes after the
/// file was replaced. Encoding and file-system errors are returned unchanged.
template <class T>
[[nodiscard]] Status writeMachineProvisioning(fs::FileSystem& disk, std::string_view path,
                                              const json::Record<T>& table, const T& record) {
  VORN_ASSIGN_OR_RETURN(const json::Value value, table.TryWrite(record), "");
  return detail::ReplacePrivately(disk, path, json::WriteIndented(value) + "\n");
}

}  // namespace vorn::workerc
