#pragma once
// The recipe channel between an execution container and the gateway: the request a container
// sends to "/v1/recipe" on the gateway socket (RecipeRequest), what the gateway hands the
// container in its run directory ("execution.json", RecipeProvisioning), the capability that
// binds a request to one running execution (recipeCapability), and the container's client
// (RecipeClient). The gateway's side of the endpoint is DockerGateway (gateway.h).

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/json/raw.h"
#include "platform/json/record.h"
#include "scripts/sservices/orchestrator/action_record.h"
#include "scripts/sservices/scheduler/job.h"

namespace vorn::crypto {
class RandomSource;
}
namespace vorn::net {
class HttpClient;
}

namespace vorn::orchestrator {

/// The path of the recipe endpoint on the gateway socket.
inline constexpr std::string_view kRecipePath = "/v1/recipe";
/// A recipe request, and a reply the client reads, are at most this long (8 MiB).
inline constexpr std::size_t kRecipeBodyBytes = 8 << 20;
/// One recipe call may last this long: the gateway answers when the action, a child container
/// included, has ended.
inline constexpr std::chrono::seconds kRecipeClientTimeout{1860};
/// The fixed start of every capability's HMAC input.
inline constexpr std::string_view kRecipeCapabilityLabel = "vorn.recipe.capability.v1:";
/// The file of a run directory that hands the container its capability.
inline constexpr std::string_view kExecutionFile = "execution.json";
/// The marker of a block of external mutation in a run directory, and what it holds.
inline constexpr std::string_view kUncertainMarker = "uncertain";
inline constexpr std::string_view kUncertainContent = "external mutation in progress\n";

/// One uploaded file: a slash-separated relative path and its bytes.
struct RecipeFile {
  std::string Path;  // "path"
  json::Bytes Data;  // "data", padded base64

  friend bool operator==(const RecipeFile&, const RecipeFile&) = default;
};

/// One volume of a tenant service.
struct TenantVolume {
  std::string Name;      // "name"
  std::string Target;    // "target"
  bool ReadOnly = false;  // "read_only", left out when false

  friend bool operator==(const TenantVolume&, const TenantVolume&) = default;
};

/// One request of an execution container. Run, ID and Kind are always written, the rest only
/// when not empty.
struct RecipeRequest {
  std::string Domain;  // "domain": certificate domain of a profile action
  std::string Run;     // "run": filled in by the client
  std::string ID;      // "id": the idempotency key
  std::string Kind;    // "kind"
  std::string Action;  // "action": a profile action's name
  std::string Script;  // "script": an approved snapshot script
  std::string To;      // "to": the target directory inside the version (upload)
  std::vector<RecipeFile> Files;           // "files" (upload)
  std::string Image;                       // "image"
  std::string Body;                        // "body": a tool's shell body
  std::map<std::string, std::string> Env;  // "env"
  json::Bytes Stdin;                       // "stdin"
  std::string Service;                     // "service"
  std::vector<std::string> Command;        // "command"
  std::vector<std::string> Exposes;        // "exposes"
  std::vector<TenantVolume> Volumes;       // "volumes"

  friend bool operator==(const RecipeRequest&, const RecipeRequest&) = default;
};

/// The content of a run's "execution.json".
struct RecipeProvisioning {
  std::vector<std::string> Arguments;  // "arguments": --name=value words, left out when empty
  std::vector<std::string> Scripts;    // "scripts": the profile's approved snapshot scripts
  std::string Run;                     // "run"
  std::string Script;                  // "script": the script to run, inside the snapshot
  std::string Stage;                   // "stage"
  std::string Token;                   // "token": the capability, 64 lower-case hex digits
  std::string Key;                     // "key": the whole execution key file
  scheduler::Definition Schedule;      // "schedule": the release's schedule, as its own JSON

  friend bool operator==(const RecipeProvisioning&, const RecipeProvisioning&) = default;
};

/// The JSON forms, keys in field order, read as json.Unmarshal reads them (the endpoint reads
/// a request with ReadStrict).
const json::Record<RecipeFile>& RecipeFileJson();
const json::Record<TenantVolume>& TenantVolumeJson();
const json::Record<RecipeRequest>& RecipeRequestJson();
const json::Record<RecipeProvisioning>& RecipeProvisioningJson();

/// The SHA-256 (lower-case hex) of the request's compact JSON: two requests with one id are
/// the same request only when these are equal.
std::string requestFingerprint(const RecipeRequest& request);

/// The capability of `run`: HMAC-SHA256 keyed with `gateway_token` over the label, `project`,
/// "/", `target`, "/" and `run`, as 64 lower-case hex digits.
std::string recipeCapability(std::string_view gateway_token, std::string_view project,
                             std::string_view target, std::string_view run);

/// 16 bytes of `random` as 32 lower-case hex digits.
std::string randomRequestID(crypto::RandomSource& random);

/// The client of the recipe endpoint inside an execution container. Each call dials the
/// socket on a fresh connection and may last kRecipeClientTimeout.
class RecipeClient {
 public:
  RecipeClient(net::HttpClient& http, crypto::RandomSource& random)
      : http_(http), random_(random) {}

  std::string Run;     // the run id
  std::string Token;   // the capability
  std::string Socket;  // the gateway socket

  /// Sends `request` with its run set to Run and, when it has none, a fresh id. Fails with
  /// "recipe gateway outcome unknown" (no reply: the action may or may not have been carried
  /// out; the cause is left out), "recipe gateway status %d" (any status but 200), the
  /// decoder's error, or "approved recipe operation failed" (a reply of success false).
  [[nodiscard]] Expected<RecipeResult> Call(const Context& ctx, RecipeRequest request);

 private:
  net::HttpClient& http_;
  crypto::RandomSource& random_;
};

}  // namespace vorn::orchestrator
