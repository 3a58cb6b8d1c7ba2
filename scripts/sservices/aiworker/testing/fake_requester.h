#pragma once
// FakeRequester: an AccountRequester that answers from a handler in memory and records every
// request, for the tests of the worker API client and the code above it. FakeControlRequester
// also answers the run-control read, as the account client does.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scripts/sservices/account/requesters.h"

namespace vorn::aiworker::testing {

struct SeenRequest {
  std::string method;
  std::string path;
  std::string body;
  /// The control read's worker id and lease; empty for other requests.
  std::string worker_id;
  std::string lease;
};

struct FakeResponse {
  int status = 200;
  std::string body;
  /// When set, the request fails with this transport error instead.
  std::optional<Error> error;
};

class FakeRequester : public account::AccountRequester {
 public:
  using Handler = std::function<FakeResponse(const Context& ctx, const SeenRequest& request)>;
  explicit FakeRequester(Handler handler) : handler_(std::move(handler)) {}

  /// The handler's reply, kept up to the reply options' bound or handed to their sink in two
  /// pieces; a sink's error ends the request with that error.
  Expected<net::HttpResponse> AccountRequest(const Context& ctx, std::string_view method,
                                             std::string_view path,
                                             const std::optional<account::RequestBody>& body,
                                             const account::ReplyOptions& reply) const override;

  /// Every request seen, in order. Appended under a lock (runs send from several tasks);
  /// read it once those tasks have ended.
  mutable std::vector<SeenRequest> requests;
  /// When false, nothing is appended to `requests` (a long benchmark would grow with it).
  bool Record = true;

 protected:
  Expected<net::HttpResponse> Answer(const Context& ctx, SeenRequest seen,
                                     const account::ReplyOptions& reply) const;

 private:
  Handler handler_;
  mutable std::mutex mu_;
};

class FakeControlRequester final : public FakeRequester, public account::WorkerControlRequester {
 public:
  using FakeRequester::FakeRequester;

  /// A GET of `path`, answered and recorded as AccountRequest does.
  Expected<net::HttpResponse> WorkerControlRequest(const Context& ctx, std::string_view path,
                                                   std::string_view worker_id,
                                                   std::string_view lease,
                                                   const account::ReplyOptions& reply) const override;
};

}  // namespace vorn::aiworker::testing
