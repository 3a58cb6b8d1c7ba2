#pragma once
// Forge: the client of the forge's REST API for one repository: reads a pull request, finds
// the open pull request of a head and base branch, creates or updates a run's pull request,
// and checks that the task's token may push. Every request is bounded in time and size,
// follows no redirect and carries the token only in its authorisation header; no error
// carries a reply body or the token.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/json/record.h"
#include "platform/json/value.h"
#include "platform/net/http_client.h"

namespace vorn::aiworker {

/// The bound of one forge exchange and of a reply body read.
inline constexpr std::chrono::seconds kForgeRequestLimit{20};
inline constexpr std::size_t kForgeReplyLimit = std::size_t(4) << 20;
/// The pull requests read per page of a search.
inline constexpr int kForgePageSize = 50;

struct PullRequestRepo {
  std::string FullName;
};
struct PullRequestHead {
  std::string SHA;
  std::string Ref;
  PullRequestRepo Repo;
};
struct PullRequestBase {
  std::string Ref;
};
struct PullRequest {
  /// 0: there is no pull request.
  std::int64_t Number = 0;
  std::string State;
  bool Merged = false;
  std::string URL;
  std::string Body;
  PullRequestHead Head;
  PullRequestBase Base;
};
const json::Record<PullRequest>& PullRequestJson();

/// The repository as CheckWrite reads it.
struct ForgeRepository {
  std::string FullName;
  bool Archived = false;
  struct Permissions {
    bool Push = false;
  } Permissions;
};
const json::Record<ForgeRepository>& ForgeRepositoryJson();

struct Forge {
  /// Scheme and host, without a trailing slash.
  std::string Origin;
  /// "owner/name".
  std::string Repository;
  std::string Token;
  /// The one HTTP client of the process; it follows no redirect.
  net::HttpClient* Client = nullptr;

  /// `method` of Origin + "/api/v1/repos/" + Repository + `path`, with `body` as JSON when
  /// given; a 2xx reply is decoded into `out` when given. Fails with "forge connection
  /// failed" (the cause withheld; also for a token meant for an origin that is not https,
  /// before anything is sent), "forge API %s: HTTP %d" for any other status, "invalid forge
  /// repository %q" for a Repository that is not exactly owner/name, or the decoder's error.
  [[nodiscard]] Status request(const Context& ctx, std::string_view method, std::string_view path,
                               const std::optional<json::Value>& body, json::Value* out) const;
  /// The pull request `number`.
  [[nodiscard]] Expected<PullRequest> Get(const Context& ctx, std::int64_t number) const;
  /// The newest pull request in `state` from `head` of this repository into `base`; Number 0
  /// when there is none.
  [[nodiscard]] Expected<PullRequest> find(const Context& ctx, std::string_view head,
                                           std::string_view base, std::string_view state) const;
  /// Makes sure an open pull request from head into base exists and carries the run's
  /// section (once per run). A reply whose URL is not on Origin fails with "forge returned
  /// an invalid pull request URL" (the record is then found on the error as ForgeReply).
  [[nodiscard]] Expected<PullRequest> Publish(const Context& ctx, std::string_view head,
                                              std::string_view base, std::string_view run_id,
                                              std::string_view title,
                                              std::string_view text) const;
  /// None when the token may push to this repository.
  [[nodiscard]] Status CheckWrite(const Context& ctx) const;
};

/// The pull request decoded with a failed Publish, when there was one.
struct ForgeReply final : ErrorDetail {
  explicit ForgeReply(PullRequest p) : pull(std::move(p)) {}
  PullRequest pull;
};

}  // namespace vorn::aiworker
