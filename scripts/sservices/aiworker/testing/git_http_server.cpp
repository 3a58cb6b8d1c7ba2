/*
 * Puts Git's own HTTP backend behind a local test server. Serve registers a repository's fetch and
 * push targets, whose requests go through Answer to the hook and then the backend. Replies added
 * with Route skip both.
 */
#include "scripts/sservices/aiworker/testing/git_http_server.h"

#include <utility>

#include "platform/net/testing/cgi_route.h"

namespace vorn::aiworker::testing {

using net::testing::FakeReply;
using net::testing::FakeRequest;

Expected<std::unique_ptr<GitHttpServer>> GitHttpServer::Start(std::string root) {
  auto server = net::testing::FakeHttpsServer::Start(net::testing::Scheme::kHttp);
  if (!server) return Fail(server.error());
  return std::unique_ptr<GitHttpServer>(new GitHttpServer(std::move(root), std::move(*server)));
}

// GIT_HTTP_EXPORT_ALL makes the backend serve repositories that have no git-daemon-export-ok file.
GitHttpServer::GitHttpServer(std::string root,
                             std::unique_ptr<net::testing::FakeHttpsServer> server)
    : server_(std::move(server)),
      // Pushes need an authenticated user as far as git-http-backend is concerned; no
      // configuration of the machine or the user is read.
      backend_(net::testing::CGIHandler(
          "git", {"http-backend"},
          {{"GIT_PROJECT_ROOT", std::move(root)},
           {"GIT_HTTP_EXPORT_ALL", "1"},
           {"GIT_CONFIG_GLOBAL", "/dev/null"},
           {"GIT_CONFIG_SYSTEM", "/dev/null"},
           {"REMOTE_USER", "tester"},
           {"REMOTE_ADDR", "127.0.0.1"}})) {}

std::string GitHttpServer::Origin() const {
  const std::string url = server_->Url("");
  // Drops one trailing slash so that a path starting with "/" can be appended.
  return url.ends_with("/") ? url.substr(0, url.size() - 1) : url;
}

void GitHttpServer::Serve(std::string_view repository) {
  const std::string base = "/" + std::string(repository) + ".git";
  // The query is part of the target, so ref discovery is registered once for fetch and once for
  // push: "o/n" gives "/o/n.git/info/refs?service=git-upload-pack" and its receive-pack twin.
  for (const std::string& target :
       {base + "/info/refs?service=git-upload-pack", base + "/info/refs?service=git-receive-pack",
        base + "/git-upload-pack", base + "/git-receive-pack"}) {
    server_->RouteFunction(target, [this](const FakeRequest& request) { return Answer(request); });
  }
}

void GitHttpServer::Route(std::string target, FakeReply reply) {
  server_->Route(std::move(target), std::move(reply));
}

FakeReply GitHttpServer::Answer(const FakeRequest& request) {
  // Runs to its end before the backend starts, so this same request sees a branch the hook moved.
  if (before) before(request);
  return backend_(request);
}

}  // namespace vorn::aiworker::testing
