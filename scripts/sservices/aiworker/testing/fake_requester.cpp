/*
 * Both kinds of request are reduced to a SeenRequest and meet in Answer, which records it before
 * calling the handler. The handler's reply then becomes a transport error, pieces passed to the
 * caller's sink, or a body in the returned response.
 */
#include "scripts/sservices/aiworker/testing/fake_requester.h"

namespace vorn::aiworker::testing {

Expected<net::HttpResponse> FakeRequester::AccountRequest(
    const Context& ctx, std::string_view method, std::string_view path,
    const std::optional<account::RequestBody>& body, const account::ReplyOptions& reply) const {
  SeenRequest seen{.method = std::string(method), .path = std::string(path)};
  if (body) seen.body = body->bytes;
  return Answer(ctx, std::move(seen), reply);
}

Expected<net::HttpResponse> FakeRequester::Answer(const Context& ctx, SeenRequest seen,
                                                  const account::ReplyOptions& reply) const {
  if (Record) {
    // The lock covers just the append, so handlers can run concurrently and must guard state they
    // share.
    const std::scoped_lock lock(mu_);
    requests.push_back(seen);
  }
  const FakeResponse answer = handler_(ctx, seen);
  if (answer.error) return Fail(*answer.error);
  net::HttpResponse response;
  response.status = answer.status;
  if (reply.body_sink) {
    // A body of 5 bytes arrives as 2 then 3, one of 1 byte as a single piece, and an empty one
    // never reaches the sink.
    const net::HttpResponse head = response;
    // Handed in two pieces, as a network would.
    const std::size_t half = answer.body.size() / 2;
    if (half > 0) {
      VORN_TRY(reply.body_sink(head, std::string_view(answer.body).substr(0, half)), "");
    }
    if (answer.body.size() > half) {
      VORN_TRY(reply.body_sink(head, std::string_view(answer.body).substr(half)), "");
    }
    return response;
  }
  response.body = answer.body.substr(0, reply.max_body_bytes);
  // A body exactly at the bound is whole, not truncated.
  response.body_truncated = answer.body.size() > reply.max_body_bytes;
  return response;
}

Expected<net::HttpResponse> FakeControlRequester::WorkerControlRequest(
    const Context& ctx, std::string_view path, std::string_view worker_id, std::string_view lease,
    const account::ReplyOptions& reply) const {
  return Answer(ctx,
                SeenRequest{.method = "GET",
                            .path = std::string(path),
                            .worker_id = std::string(worker_id),
                            .lease = std::string(lease)},
                reply);
}

}  // namespace vorn::aiworker::testing
