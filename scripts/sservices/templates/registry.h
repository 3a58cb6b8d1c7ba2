#pragma once
// The template registry client: lists the templates the signed-in account sees, shows one,
// publishes a version built from a source directory and pulls a version into a per-account
// cache below the credential store, from which a pinned version is served when the registry
// cannot be reached. Every request is the account client's signed registry request.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/fs/file_system.h"
#include "platform/json/record.h"
#include "platform/outside/outside.h"
#include "scripts/sservices/account/client.h"
#include "scripts/sservices/templates/templates.h"
#include "scripts/templateformat/templateformat.h"

namespace vorn::templates {

inline constexpr std::string_view kRegistryPrefix = "/api/templates/v1/";
/// The bound of an error reply and of the publication acknowledgement.
inline constexpr std::size_t kMaxAckBytes = 16384;
/// The bound of a JSON reply.
inline constexpr std::size_t kMaxRegistryJsonBytes = 4194304;
/// The bound of a cached metadata file.
inline constexpr std::size_t kMaxCacheMetadataBytes = 32768;

/// One published version.
struct Release {
  templateformat::Manifest Manifest;
  std::string SHA256;
  std::int64_t Size = 0;
  bool Yanked = false;
};

/// A template as the registry reports it.
struct Repository {
  std::string ID;
  std::string Name;
  std::string Owner;
  std::string Description;
  std::string Visibility;
  bool Blocked = false;
  std::optional<std::vector<Release>> Versions;
};

/// A pulled version: its manifest, the archive's digest and where the verified archive lies
/// (Path is never written).
struct Download {
  templateformat::Manifest Manifest;
  std::string SHA256;
  std::string Path;
};

const json::Record<templateformat::Manifest>& RegistryManifestJson();
const json::Record<Release>& ReleaseJson();
const json::Record<Repository>& RepositoryJson();
const json::Record<Download>& DownloadJson();

/// A refusal by the registry: "template registry (STATUS): CODE".
class remoteError final : public ErrorDetail {
 public:
  remoteError(int status, std::string code) : Status(status), Code(std::move(code)) {}
  int Status;
  std::string Code;
};
Error RemoteError(int status, std::string code);

/// Whether a failure is transient: a registry refusal of 429 or 500 and above, or what the
/// account client counts as transient.
bool temporary(const Error& error);

/// Name and version (empty when none) of a reference "namespace/name[@version]"; the bare
/// names vorncms and vorncms-child stand for vorn/vorncms and vorn/vorncms-child.
[[nodiscard]] Expected<std::pair<std::string, std::string>> ParseReference(std::string_view text);

/// The cache directory of `name`@`version` for `account` below the store directory `dir`.
std::string cacheDir(std::string_view dir, std::string_view account, std::string_view name,
                     std::string_view version);

class Client {
 public:
  /// Sends the signed requests; its store gives the account and the cache's directory.
  std::shared_ptr<const account::Client> Auth;
  /// The running tool's version.
  std::string Version;
  templateformat::Limits Limits;
  /// The whole disk ("/").
  fs::FileSystem* Disk = nullptr;
  /// The system's temporary directory (absolute), where uploads are assembled.
  std::string TempDir;
  /// The clock the time-outs are counted on; the steady clock when null.
  const TimeSource* Clock = nullptr;

  [[nodiscard]] Expected<std::optional<std::vector<Repository>>> List(const Context& ctx) const;
  [[nodiscard]] Expected<Repository> Show(const Context& ctx, std::string_view reference) const;
  /// Builds the package of `dir`, uploads it and returns the acknowledged release, which must
  /// match the package ("registry publication acknowledgement does not match the local
  /// package").
  [[nodiscard]] Expected<Release> Publish(const Context& ctx, std::string_view dir) const;
  /// Publish of the package `source` names, every file of it read through its reader (Build
  /// of a Source): nothing is sent when one is refused as outside the reader's root.
  [[nodiscard]] Expected<Release> Publish(const Context& ctx, const Source& source) const;
  /// The newest usable version of `reference`, downloaded, verified and cached.
  [[nodiscard]] Expected<Download> Pull(const Context& ctx, std::string_view reference) const;

  /// Whether the tool may use a template of `manifest`.
  bool compatible(const templateformat::Manifest& manifest) const;
  /// The cached download of `name`@`version` for `account`, verified.
  [[nodiscard]] Expected<Download> cached(std::string_view account, std::string_view name,
                                          std::string_view version) const;
  /// Checks the size, the exact digest and the archive's members of the file at `path`.
  [[nodiscard]] Status validateFile(std::string_view path, std::string_view sha256) const;
  /// A registry request of `path` below the prefix; a status outside 2xx is a RemoteError.
  [[nodiscard]] Expected<net::HttpResponse> request(
      const Context& ctx, std::string_view method, std::string_view path,
      const std::optional<account::RequestBody>& body, std::string_view content_type,
      const account::ReplyOptions& reply = {}) const;
  /// GETs `path` within 10 s and decodes the JSON reply (at most 4 MiB).
  [[nodiscard]] Expected<json::Value> json(const Context& ctx, std::string_view path) const;

 private:
  /// A child of `ctx` that ends `timeout` from now on Clock.
  std::pair<Context, Canceller> WithTimeout(const Context& ctx,
                                            std::chrono::seconds timeout) const;
};

/// The client over the account client of the compiled origin, the configured limits and the
/// tool's version.
[[nodiscard]] Expected<Client> NewDefault(const outside::Outside& outside);

}  // namespace vorn::templates
