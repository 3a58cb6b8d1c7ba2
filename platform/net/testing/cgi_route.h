#pragma once
// A route of the fake server that answers through a CGI program (CGIHandler): the request
// becomes the program's environment and standard input, its output the reply. GitHttpBackend
// is that route for `git http-backend` over the repositories of one directory, so that tests
// fetch over HTTPS from a local repository.

#include <string>
#include <vector>

#include "platform/net/testing/fake_https_server.h"
#include "platform/process/command.h"

namespace vorn::net::testing {

/// Runs `program` with `args` for each request, on the server's thread, and answers with what
/// it printed: CGI headers up to the first empty line ("Status: CODE REASON" gives the
/// status, 200 without one; the others become headers), the rest the body. Its environment is
/// this process's with `env`, then GATEWAY_INTERFACE, REQUEST_METHOD, PATH_INFO and
/// QUERY_STRING (from the target), CONTENT_TYPE, CONTENT_LENGTH and every request header as
/// HTTP_NAME (upper case, "-" as "_"); its standard input is the request's body. A program
/// that fails or prints no header block is answered with 500 and what it printed on
/// standard error.
FakeHandler CGIHandler(std::string program, std::vector<std::string> args,
                       std::vector<process::EnvVar> env);

/// CGIHandler of "git http-backend" serving every repository below `project_root`
/// (GIT_PROJECT_ROOT, GIT_HTTP_EXPORT_ALL).
FakeHandler GitHttpBackend(std::string project_root);

/// Routes the targets of a smart-HTTP fetch of the repository at `path` (for example
/// "/acme/site.git", below the handler's project root) to `handler`: the advertisement of
/// git-upload-pack and its POST.
void RouteGitFetch(FakeHttpsServer& server, const std::string& path, const FakeHandler& handler);

}  // namespace vorn::net::testing
