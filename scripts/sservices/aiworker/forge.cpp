#include "scripts/sservices/aiworker/forge.h"

#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/gosem/url.h"
#include "platform/json/fields.h"
#include "platform/json/unmarshal.h"
#include "platform/json/writer.h"
#include "scripts/sservices/aiworker/git.h"

namespace vorn::aiworker {
namespace {

bool RepositoryPart(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return false;
  for (const char c : part) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Exactly "owner/name": the server's own text never steers the token to another API path.
bool ValidRepository(std::string_view repository) {
  const std::size_t slash = repository.find('/');
  if (slash == std::string_view::npos) return false;
  return RepositoryPart(repository.substr(0, slash)) && RepositoryPart(repository.substr(slash + 1));
}

bool SameFold(std::string_view a, std::string_view b) {
  return gosem::ToLowerString(a) == gosem::ToLowerString(b);
}

}  // namespace

const json::Record<PullRequest>& PullRequestJson() {
  static const json::Record<PullRequestRepo> repo =
      json::Fields<PullRequestRepo>("aiworker.PullRequestRepo")
          .Text("full_name", &PullRequestRepo::FullName);
  static const json::Record<PullRequestHead> head =
      json::Fields<PullRequestHead>("aiworker.PullRequestHead")
          .Text("sha", &PullRequestHead::SHA)
          .Text("ref", &PullRequestHead::Ref)
          .Object("repo", &PullRequestHead::Repo, repo);
  static const json::Record<PullRequestBase> base =
      json::Fields<PullRequestBase>("aiworker.PullRequestBase").Text("ref", &PullRequestBase::Ref);
  static const json::Record<PullRequest> table =
      json::Fields<PullRequest>("aiworker.PullRequest")
          .Int("number", &PullRequest::Number)
          .Text("state", &PullRequest::State)
          .Bool("merged", &PullRequest::Merged)
          .Text("html_url", &PullRequest::URL)
          .Text("body", &PullRequest::Body)
          .Object("head", &PullRequest::Head, head)
          .Object("base", &PullRequest::Base, base);
  return table;
}

const json::Record<ForgeRepository>& ForgeRepositoryJson() {
  using Permissions = decltype(ForgeRepository::Permissions);
  static const json::Record<Permissions> permissions =
      json::Fields<Permissions>("aiworker.ForgePermissions").Bool("push", &Permissions::Push);
  static const json::Record<ForgeRepository> table =
      json::Fields<ForgeRepository>("aiworker.ForgeRepository")
          .Text("full_name", &ForgeRepository::FullName)
          .Bool("archived", &ForgeRepository::Archived)
          .Object("permissions", &ForgeRepository::Permissions, permissions);
  return table;
}

Status Forge::request(const Context& ctx, std::string_view method, std::string_view path,
                      const std::optional<json::Value>& body, json::Value* out) const {
  if (!ValidRepository(Repository)) {
    return Fail(fmt::format("invalid forge repository {}", gosem::Quote(Repository)));
  }
  // A token goes only to an https origin; nothing is sent otherwise.
  if (Client == nullptr || (!Token.empty() && !Origin.starts_with("https://"))) {
    return Fail("forge connection failed");
  }
  net::HttpRequest req{
      .method = std::string(method),
      .url = Origin + "/api/v1/repos/" + Repository + std::string(path),
      .headers = {{"Authorization", "token " + Token}, {"Content-Type", "application/json"}},
      .body = body ? json::WriteCompact(*body) : std::string(),
      .max_body_bytes = out != nullptr ? kForgeReplyLimit : 0,
      .limits = {.exchange_limit = kForgeRequestLimit}};
  const Expected<net::HttpResponse> response = Client->Do(ctx, req);
  if (!response) return Fail("forge connection failed");
  if (response->status < 200 || response->status > 299) {
    return Fail(fmt::format("forge API {}: HTTP {}", method, response->status));
  }
  if (out == nullptr) return Ok();
  // A reply longer than the limit is never used, even where its first part would decode.
  if (response->body_truncated) return Fail("unexpected end of JSON input");
  VORN_ASSIGN_OR_RETURN(*out, json::Unmarshal(response->body), "");
  return Ok();
}

Expected<PullRequest> Forge::Get(const Context& ctx, std::int64_t number) const {
  json::Value reply;
  VORN_TRY(request(ctx, "GET", fmt::format("/pulls/{}", number), std::nullopt, &reply), "");
  return PullRequestJson().Read(reply);
}

Expected<PullRequest> Forge::find(const Context& ctx, std::string_view head,
                                  std::string_view base, std::string_view state) const {
  for (int page = 1;; ++page) {
    json::Value reply;
    VORN_TRY(request(ctx, "GET",
                     fmt::format("/pulls?state={}&limit={}&page={}&sort=newest",
                                 gosem::QueryEscape(state), kForgePageSize, page),
                     std::nullopt, &reply),
             "");
    const json::Array* items = reply.IfArray();
    if (items == nullptr) {
      return Fail(json::CannotUnmarshal(json::KindName(reply.kind()), "[]aiworker.PullRequest"));
    }
    std::vector<PullRequest> pulls;
    for (const json::Value& item : *items) {
      VORN_ASSIGN_OR_RETURN(PullRequest pull, PullRequestJson().Read(item), "");
      pulls.push_back(std::move(pull));
    }
    for (PullRequest& pull : pulls) {
      if (pull.Head.Ref == head && pull.Base.Ref == base &&
          SameFold(pull.Head.Repo.FullName, Repository)) {
        return std::move(pull);
      }
    }
    if (pulls.size() < std::size_t(kForgePageSize)) return PullRequest{};
  }
}

Expected<PullRequest> Forge::Publish(const Context& ctx, std::string_view head,
                                     std::string_view base, std::string_view run_id,
                                     std::string_view title, std::string_view text) const {
  VORN_ASSIGN_OR_RETURN(const PullRequest found, find(ctx, head, base, "open"), "");
  const std::string marker = fmt::format("{}{}{}", kRunMarkerPrefix, run_id, kRunMarkerSuffix);
  std::string body = found.Body;
  if (body.find(marker) == std::string::npos) {
    body += fmt::format("\n\n{}\n### {}\n{}", marker, title, text);
  }
  json::Value reply;
  if (found.Number != 0) {
    const json::Object update{{"body", json::Value(body)}};
    VORN_TRY(request(ctx, "PATCH", fmt::format("/pulls/{}", found.Number), json::Value(update),
                     &reply),
             "");
  } else {
    const json::Object created{
        {"base", json::Value(base)},
        {"body", json::Value(body)},
        {"head", json::Value(head)},
        {"title", json::Value(fmt::format("{}{}", kPullRequestTitlePrefix, head))}};
    VORN_TRY(request(ctx, "POST", "/pulls", json::Value(created), &reply), "");
  }
  VORN_ASSIGN_OR_RETURN(PullRequest pull, PullRequestJson().Read(reply), "");
  const Expected<gosem::Url> url = gosem::ParseUrl(pull.URL);
  const Expected<gosem::Url> origin = gosem::ParseUrl(Origin);
  if (!url || !origin || url->scheme != origin->scheme || url->host != origin->host) {
    return std::unexpected<Error>(
        Error::WithDetail("forge returned an invalid pull request URL", ErrorCode::kUnknown,
                          std::make_shared<const ForgeReply>(std::move(pull))));
  }
  return pull;
}

Status Forge::CheckWrite(const Context& ctx) const {
  json::Value reply;
  Status read = request(ctx, "GET", "", std::nullopt, &reply);
  Expected<ForgeRepository> repo = read ? ForgeRepositoryJson().Read(reply)
                                        : Expected<ForgeRepository>(std::unexpected(read.error()));
  if (!repo) {
    return Fail(Error::WithCause(fmt::format("verify repository {} write access: {}", Repository,
                                             repo.error().message()),
                                 repo.error()));
  }
  if (!SameFold(repo->FullName, Repository) || repo->Archived || !repo->Permissions.Push) {
    return Fail(fmt::format(
        "write access to repository {} is required before starting the agent", Repository));
  }
  return Ok();
}

}  // namespace vorn::aiworker
