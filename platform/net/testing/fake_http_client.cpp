/*
 * Answers a request from a table keyed by URL and logs it. One mutex guards table and log; it is
 * released before the context check and before the caller's body sink runs, so a sink may call
 * back into this client.
 */
#include "platform/net/testing/fake_http_client.h"

#include "platform/http/serve_content.h"

namespace vorn::net::testing {

void FakeHttpClient::Respond(std::string url, HttpResponse response) {
  const std::scoped_lock lock(mu_);
  // Responses and errors share one map, so the latest call for a URL wins.
  answers_.insert_or_assign(std::move(url), std::move(response));
}

void FakeHttpClient::FailWith(std::string url, Error error) {
  const std::scoped_lock lock(mu_);
  answers_.insert_or_assign(std::move(url), std::move(error));
}

Expected<HttpResponse> FakeHttpClient::Do(const Context& ctx, const HttpRequest& request) {
  const std::string operation = DescribeRequest(request);
  std::variant<HttpResponse, Error> answer = HttpResponse{.status = 404};
  // A streamed body is read whole as the real client sends it, and recorded as `body`.
  HttpRequest recorded = request;
  if (request.body_reader != nullptr) {
    recorded.body.assign(static_cast<size_t>(request.body_length), '\0');
    // The reader is used up by now, so the log keeps the bytes instead of the pointer.
    recorded.body_reader = nullptr;
    VORN_TRY(ReadFull(*request.body_reader, std::span(recorded.body.data(), recorded.body.size())),
             "");
  }
  {
    const std::scoped_lock lock(mu_);
    // Logged before the context check, so a request with an ended context still appears.
    requests_.push_back(std::move(recorded));
    if (const auto found = answers_.find(request.url); found != answers_.end()) {
      answer = found->second;
    }
  }
  VORN_TRY(ctx.Check(), operation);
  if (const Error* error = std::get_if<Error>(&answer)) return Fail(Error::Wrap(operation, *error));
  HttpResponse response = std::get<HttpResponse>(std::move(answer));
  if (response.reason.empty()) response.reason = std::string(http::StatusText(response.status));
  if (request.body_sink) {
    // The whole body as one piece, as a server might send it.
    std::string body = std::move(response.body);
    // A moved-from string has an unspecified value; clearing it gives the sink and the caller an
    // empty body.
    response.body.clear();
    if (!body.empty()) VORN_TRY(request.body_sink(response, body), "");
    return response;
  }
  // With a limit of 4, "abcde" becomes "abcd" and is marked truncated, while "abcd" is left
  // unmarked.
  if (response.body.size() > request.max_body_bytes) {
    response.body.resize(request.max_body_bytes);
    response.body_truncated = true;
  }
  return response;
}

std::vector<HttpRequest> FakeHttpClient::requests() const {
  const std::scoped_lock lock(mu_);
  return requests_;
}

}  // namespace vorn::net::testing
