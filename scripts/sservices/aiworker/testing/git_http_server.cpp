#include "scripts/sservices/aiworker/testing/git_http_server.h"

#include <utility>

#include "platform/process/posix_process_launcher.h"

namespace vorn::aiworker::testing {

using net::testing::FakeReply;
using net::testing::FakeRequest;

Expected<std::unique_ptr<GitHttpServer>> GitHttpServer::Start(std::string root) {
  auto server = net::testing::FakeHttpsServer::Start(net::testing::Scheme::kHttp);
  if (!server) return Fail(server.error());
  return std::unique_ptr<GitHttpServer>(new GitHttpServer(std::move(root), std::move(*server)));
}

GitHttpServer::GitHttpServer(std::string root,
                             std::unique_ptr<net::testing::FakeHttpsServer> server)
    : root_(std::move(root)),
      server_(std::move(server)),
      launcher_(std::make_unique<process::PosixProcessLauncher>()) {}

std::string GitHttpServer::Origin() const {
  const std::string url = server_->Url("");
  return url.ends_with("/") ? url.substr(0, url.size() - 1) : url;
}

void GitHttpServer::Serve(std::string_view repository) {
  const std::string base = "/" + std::string(repository) + ".git";
  for (const std::string& target :
       {base + "/info/refs?service=git-upload-pack", base + "/info/refs?service=git-receive-pack",
        base + "/git-upload-pack", base + "/git-receive-pack"}) {
    server_->RouteFunction(target, [this](const FakeRequest& request) { return Answer(request); });
  }
}

FakeReply GitHttpServer::Answer(const FakeRequest& request) {
  if (before) before(request);
  const std::size_t question = request.target.find('?');
  process::Command cgi;
  cgi.program = "/usr/lib/git-core/git-http-backend";
  cgi.env_base = process::EnvBase::kEmpty;
  cgi.env = {
      {"GIT_PROJECT_ROOT", root_},
      {"GIT_HTTP_EXPORT_ALL", "1"},
      {"GIT_CONFIG_GLOBAL", "/dev/null"},
      {"GIT_CONFIG_SYSTEM", "/dev/null"},
      {"PATH_INFO", request.target.substr(0, question)},
      {"QUERY_STRING",
       question == std::string::npos ? std::string() : request.target.substr(question + 1)},
      {"REQUEST_METHOD", request.method},
      {"CONTENT_TYPE", request.Header("Content-Type")},
      {"CONTENT_LENGTH", std::to_string(request.body.size())},
      {"HTTP_CONTENT_ENCODING", request.Header("Content-Encoding")},
      {"GIT_PROTOCOL", request.Header("Git-Protocol")},
      {"REMOTE_USER", "tester"},
      {"REMOTE_ADDR", "127.0.0.1"},
  };
  cgi.stdin_from = process::StringInput{request.body};
  cgi.stderr_to = process::Discard{};
  const Expected<process::Result> ran = launcher_->Run(Context::Background(), cgi);
  if (!ran) return FakeReply{.status = 500, .body = ran.error().message()};
  // The CGI answer: header lines, an empty line, the body.
  const std::string& out = ran->captured_stdout;
  std::size_t end = out.find("\r\n\r\n");
  std::size_t body = end + 4;
  if (end == std::string::npos) {
    end = out.find("\n\n");
    body = end + 2;
  }
  if (end == std::string::npos) return FakeReply{.status = 502, .body = "bad CGI answer"};
  FakeReply reply;
  std::size_t pos = 0;
  while (pos < end) {
    std::size_t eol = out.find('\n', pos);
    if (eol == std::string::npos || eol > end) eol = end;
    std::string line = out.substr(pos, eol - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pos = eol + 1;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    if (name == "Status") {
      reply.status = std::stoi(value.substr(0, 3));
    } else {
      reply.headers.emplace_back(std::move(name), std::move(value));
    }
  }
  reply.body = out.substr(body);
  return reply;
}

}  // namespace vorn::aiworker::testing
