#pragma once
// GitHttpServer: bare repositories below one directory served over plain HTTP on 127.0.0.1
// by Git's own `git-http-backend`, run as a CGI program for each request of the smart
// protocol (net::testing::CGIHandler), for tests of Git clients that talk to a forge. A hook runs before each request,
// so a test can move a branch between two of them.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/net/testing/fake_https_server.h"

namespace vorn::aiworker::testing {

class GitHttpServer {
 public:
  /// Serves the repositories below `root` (each as `<owner>/<name>.git`), pushes allowed.
  [[nodiscard]] static Expected<std::unique_ptr<GitHttpServer>> Start(std::string root);

  /// "http://127.0.0.1:PORT", the forge origin.
  std::string Origin() const;
  /// Answers the smart-protocol requests of `repository` ("owner/name").
  void Serve(std::string_view repository);
  /// Answers `target` (a path of the forge's REST API with its query) with `reply` from now
  /// on, beside the repositories.
  void Route(std::string target, net::testing::FakeReply reply);
  /// Called with each request before it is answered, on the server's thread.
  std::function<void(const net::testing::FakeRequest&)> before;
  /// The requests answered so far.
  std::vector<net::testing::FakeRequest> requests() const { return server_->requests(); }

 private:
  GitHttpServer(std::string root, std::unique_ptr<net::testing::FakeHttpsServer> server);
  net::testing::FakeReply Answer(const net::testing::FakeRequest& request);

  std::unique_ptr<net::testing::FakeHttpsServer> server_;
  net::testing::FakeHandler backend_;
};

}  // namespace vorn::aiworker::testing
