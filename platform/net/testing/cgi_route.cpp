/*
 * Turns one fake-server request into one run of a child process and its output back into a reply.
 * The returned handler owns copies of the program, arguments and variables, so it can be called
 * repeatedly and keeps nothing between calls. It builds the environment, runs the launcher to
 * completion and passes the captured output to the parser. The git helpers only supply arguments
 * and routes for that handler.
 */
#include "platform/net/testing/cgi_route.h"

#include <cctype>
#include <string_view>
#include <utility>

#include "platform/base/context.h"
#include "platform/process/posix_process_launcher.h"

namespace vorn::net::testing {
namespace {

// "Git-Protocol" becomes "HTTP_GIT_PROTOCOL". The cast to unsigned char is needed because
// std::toupper is undefined for negative char values.
std::string HeaderVariable(std::string_view name) {
  std::string out = "HTTP_";
  for (const char c : name) {
    out.push_back(c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return out;
}

FakeReply Failed(std::string text) {
  return FakeReply{.status = 500, .body = std::move(text)};
}

// The reply of a CGI program's output: its header block, then the body.
FakeReply Parse(const std::string& output) {
  // Whichever blank line comes first ends the headers, so a "\n\n" inside a CRLF reply's body is
  // not mistaken for it. With neither present, `body` is meaningless and the check below returns
  // before it is used.
  std::size_t end = output.find("\r\n\r\n");
  std::size_t body = end + 4;
  if (const std::size_t lf = output.find("\n\n"); lf != std::string::npos && lf < end) {
    end = lf;
    body = lf + 2;
  }
  if (end == std::string::npos) return Failed("CGI output without a header block");
  FakeReply reply{.status = 200, .body = output.substr(body)};
  std::string_view headers(output.data(), end);
  while (!headers.empty()) {
    const std::size_t eol = headers.find('\n');
    std::string_view line = headers.substr(0, eol);
    headers = eol == std::string_view::npos ? std::string_view() : headers.substr(eol + 1);
    // Lines are cut at "\n", which leaves the "\r" of a CRLF ending.
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (value.starts_with(' ')) value.remove_prefix(1);
    if (name == "Status") {
      // "404 Not Found" yields 404; without a reason, find gives npos and the whole value is
      // converted.
      reply.status = std::stoi(std::string(value.substr(0, value.find(' '))));
    } else {
      reply.headers.emplace_back(name, std::string(value));
    }
  }
  return reply;
}

}  // namespace

FakeHandler CGIHandler(std::string program, std::vector<std::string> args,
                       std::vector<process::EnvVar> env) {
  return [program = std::move(program), args = std::move(args),
          env = std::move(env)](const FakeRequest& request) {
    const std::size_t query = request.target.find('?');
    // Copied per call, since the handler's own list must stay unchanged for the next request.
    std::vector<process::EnvVar> vars = env;
    vars.push_back({"GATEWAY_INTERFACE", "CGI/1.1"});
    vars.push_back({"REQUEST_METHOD", request.method});
    vars.push_back({"PATH_INFO", request.target.substr(0, query)});
    vars.push_back({"QUERY_STRING",
                    query == std::string::npos ? std::string() : request.target.substr(query + 1)});
    vars.push_back({"CONTENT_TYPE", request.Header("Content-Type")});
    vars.push_back({"CONTENT_LENGTH", std::to_string(request.body.size())});
    for (const auto& [name, value] : request.headers) vars.push_back({HeaderVariable(name), value});
    process::Command command{.program = program,
                             .args = args,
                             .env = std::move(vars),
                             .stdin_from = process::StringInput{request.body}};
    process::PosixProcessLauncher launcher;
    const Expected<process::Result> ran = launcher.Run(Context::Background(), command);
    if (!ran) return Failed(ran.error().message());
    return Parse(ran->captured_stdout);
  };
}

FakeHandler GitHttpBackend(std::string project_root) {
  return CGIHandler("git", {"http-backend"},
                    {{"GIT_PROJECT_ROOT", std::move(project_root)}, {"GIT_HTTP_EXPORT_ALL", "1"}});
}

void RouteGitFetch(FakeHttpsServer& server, const std::string& path, const FakeHandler& handler) {
  // The query belongs to the route's key because the server matches whole targets; the handler
  // splits it off again.
  server.RouteFunction(path + "/info/refs?service=git-upload-pack", handler);
  server.RouteFunction(path + "/git-upload-pack", handler);
}

}  // namespace vorn::net::testing
