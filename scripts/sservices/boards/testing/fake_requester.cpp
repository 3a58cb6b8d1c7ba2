/*
 * Answers each account request from the test's handler and delivers the body as the reply options
 * ask, either through the sink or in the response.
 */
#include "scripts/sservices/boards/testing/fake_requester.h"

namespace vorn::boards::testing {

Expected<net::HttpResponse> FakeRequester::AccountRequest(
    const Context& ctx, std::string_view method, std::string_view path,
    const std::optional<account::RequestBody>& body, const account::ReplyOptions& reply) const {
  SeenRequest seen{std::string(method), std::string(path), std::nullopt, ""};
  if (body) {
    seen.body = body->bytes;
    seen.content_type = body->content_type;
  }
  // Recorded before the handler runs, so the request is listed even if the sink later fails.
  requests.push_back(seen);
  const FakeResponse answer = handler_(ctx, seen);
  net::HttpResponse response;
  response.status = answer.status;
  if (reply.body_sink) {
    net::HttpResponse head = response;
    // Handed in two pieces, as a network would.
    const std::size_t half = answer.body.size() / 2;
    // Five bytes go out as 2 and 3, one byte as a single piece, and an empty body never reaches
    // the sink.
    if (half > 0) {
      VORN_TRY(reply.body_sink(head, std::string_view(answer.body).substr(0, half)), "");
    }
    if (answer.body.size() > half) {
      VORN_TRY(reply.body_sink(head, std::string_view(answer.body).substr(half)), "");
    }
    return response;
  }
  response.body = answer.body.substr(0, reply.max_body_bytes);
  // A body of exactly max_body_bytes counts as whole; one byte more sets the flag.
  response.body_truncated = answer.body.size() > reply.max_body_bytes;
  return response;
}

}  // namespace vorn::boards::testing
