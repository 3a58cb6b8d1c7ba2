/*
 * Carries the worker's calls to the CI server and decides which failures are worth repeating.
 * Worker::api writes the request as JSON, sends it through the account requester or directly with
 * the bearer token, and cuts the first JSON value out of the reply. Every step that fails returns
 * an error whose detail, cause or identity transientCIError can examine; it never reads the
 * message. retryAPI and the heartbeat rule both build on that verdict, so a new kind of failure
 * counts as final until transientCIError recognises it.
 */
#include "scripts/cicd/ci_api.h"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "platform/base/byte_stream.h"
#include "platform/clock/clock.h"
#include "platform/crypto/crypto.h"
#include "platform/gosem/url.h"
#include "platform/json/fields.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/net/http_client.h"
#include "platform/outside/outside.h"
#include "scripts/cicd/worker.h"
#include "scripts/sservices/account/client.h"
#include "scripts/sservices/account/requesters.h"

namespace vorn::cicd {
namespace {

// The mark of a failure of the direct HTTP exchange that may pass when repeated.
class directTransport final : public ErrorDetail {};

const json::Record<logProgress>& LogProgressJson() {
  static const json::Record<logProgress> table = json::Fields<logProgress>("ci.logProgress")
                                                     .Text("stage", &logProgress::stage)
                                                     .Text("log", &logProgress::log);
  return table;
}

// The paths in api begin with a slash, so a server text ending in one or more would otherwise
// double it.
std::string TrimSlashes(std::string_view server) {
  while (server.ends_with('/')) server.remove_suffix(1);
  return std::string(server);
}

// The text of the first JSON value of `body`, judged as Go's json.Decoder judges a stream.
Expected<std::string> FirstValue(const std::string& body) {
  const std::size_t start = body.find_first_not_of(" \t\r\n");
  // An empty or blank body has no value at all, which is kept apart from a value that breaks off.
  if (start == std::string::npos) return Fail(ErrReplyEnded());
  const json::ParseOptions options{.trailing_data = json::TrailingData::kIgnore};
  Expected<json::ParsedPrefix> parsed = json::ParseFirst(body, options);
  if (!parsed) {
    const json::SyntaxError* syntax = parsed.error().As<json::SyntaxError>();
    // A syntax error at or past the end means that the text ran out. For the 5 bytes {"a": an
    // error at offset 5 becomes the unexpected end, which may be repeated, while an error further
    // left stays a final syntax error.
    if (syntax != nullptr && syntax->kind() == json::SyntaxError::Kind::kSyntax &&
        syntax->offset() >= body.size()) {
      return Fail(ErrUnexpectedEof());
    }
    return Fail(parsed.error());
  }
  // The end counts from the start of the body, not of the value: two blanks and then {} give start
  // 2, end 4 and a length of 2.
  return body.substr(start, parsed->end - start);
}

}  // namespace

Error CIAPIError(std::string_view action, int status) {
  const ErrorCode code =
      status >= 500 && status <= 599 ? ErrorCode::kUnavailable : ErrorCode::kFailedPrecondition;
  return Error::WithDetail(fmt::format("CI API {}: HTTP {}", action, status), code,
                           std::make_shared<const ciAPIError>(std::string(action), status));
}

const json::Record<update>& UpdateJson() {
  static const json::Record<update> table =
      json::Fields<update>("ci.update")
          .Bool("cleanup_complete", &update::cleanup_complete, json::kOmitEmpty)
          .Object("progress", &update::progress, LogProgressJson(), json::kOmitEmpty)
          .Bool("remote_started", &update::remote_started, json::kOmitEmpty)
          .Text("phase", &update::phase, json::kOmitEmpty)
          .Text("run_id", &update::run_id)
          .Text("lease", &update::lease)
          .Bool("success", &update::success)
          .Text("log", &update::log);
  return table;
}

// One shared object for the life of the program; transientCIError compares against it to recognise
// a blank reply.
const Error& ErrReplyEnded() {
  static const Error error("EOF", ErrorCode::kDataLoss);
  return error;
}

bool transientCIError(const Error& error) {
  // An answer from the server settles the matter before any other test, so a 404 is final whatever
  // else the chain holds.
  if (const ciAPIError* answered = error.As<ciAPIError>()) {
    return answered->Status >= 500 && answered->Status <= 599;
  }
  if (error.As<directTransport>() != nullptr) return true;
  if (account::temporary(error)) return true;
  // These arise after a 200, when the server has already answered. Repeating the call can
  // therefore deliver the same action twice.
  return error.Is(ErrReplyEnded()) || error.Is(ErrUnexpectedEof());
}

bool retryCIHeartbeat(const Error& error, std::chrono::steady_clock::time_point last_success,
                      std::chrono::steady_clock::time_point now) {
  // The limit is exclusive: a transient failure 59 s after the last success is tolerated, one at
  // exactly 60 s is not.
  return transientCIError(error) && now - last_success < kHeartbeatTolerance;
}

json::Value BundleBody(std::string_view run_id, std::string_view lease, std::string_view bundle) {
  return json::Object{{"run_id", json::Value(run_id)},
                      {"lease", json::Value(lease)},
                      {"bundle", json::Value(crypto::Base64(bundle))}};
}

Expected<json::Value> PreparedBody(std::string_view run_id, std::string_view lease,
                                   std::optional<bool> cleanup_complete, std::string_view archive,
                                   std::string_view schedule, const json::Value* images) {
  json::Value prepared = json::Object{{"archive", json::Value(crypto::Base64(archive))}};
  if (schedule.empty()) {
    prepared.Add("schedule", json::Value());
  } else {
    // Parsing nests the schedule as an object, not as a quoted string, and rejects a malformed
    // text before it is sent.
    VORN_ASSIGN_OR_RETURN(json::Value embedded, json::Value::FromRawText(schedule), "");
    prepared.Add("schedule", std::move(embedded));
  }
  // A null pointer, a value that is no object and an empty object all leave the key out.
  if (images != nullptr && images->IfObject() != nullptr && !images->IfObject()->empty()) {
    prepared.Add("images", *images);
  }
  json::Value body = json::Object{{"run_id", json::Value(run_id)}, {"lease", json::Value(lease)}};
  // Tests whether a value was given, not whether it is true, so a given false is still sent.
  if (cleanup_complete) body.Add("cleanup_complete", json::Value(*cleanup_complete));
  body.Add("prepared", std::move(prepared));
  return body;
}

Status Worker::api(const Context& ctx, std::string_view action, const json::Value& request,
                   std::string* reply) const {
  const std::string body = json::WriteCompact(request);
  const std::string path =
      Auth != nullptr
          ? "/api/ci/v1/workers/" + ID + "/" + std::string(action)
          : "/api/ci/v1/projects/" + Project + "/workers/" + ID + "/" + std::string(action);
  const std::string url = TrimSlashes(Server) + path;
  // Only the check matters and the result is dropped. A malformed server address fails here,
  // before anything is sent and without being retried.
  VORN_TRY(gosem::ParseUrl(url), "");

  net::HttpResponse response;
  if (Auth != nullptr) {
    const account::ReplyOptions options{.max_body_bytes = kMaxReplyBytes};
    Expected<net::HttpResponse> answered = Auth->AccountRequest(
        ctx, "POST", path, account::RequestBody{.bytes = body, .content_type = "application/json"},
        options);
    if (!answered) {
      // Keeps the original error as the cause, so that account::temporary can still judge it
      // behind the new message.
      return Fail(Error::WithCause(
          "CI account request failed; check vorn login: " + answered.error().message(),
          answered.error()));
    }
    response = std::move(*answered);
  } else {
    net::HttpRequest sent{.method = "POST",
                          .url = url,
                          .headers = {{"Authorization", "Bearer " + Token},
                                      {"Content-Type", "application/json"}},
                          .body = body,
                          .max_body_bytes = kMaxReplyBytes};
    sent.limits.exchange_limit = kDirectRequestLimit;
    // A client set on the worker takes precedence over the shared one.
    net::HttpClient& client = Client != nullptr ? *Client : outside_->http;
    Expected<net::HttpResponse> answered = client.Do(ctx, sent);
    if (!answered) {
      const Error& cause = answered.error();
      const std::string message = "CI server unavailable: " + cause.message();
      // Only these two codes get the mark that allows a repeat. The cause is attached either way.
      if (cause.code() == ErrorCode::kUnavailable ||
          cause.code() == ErrorCode::kDeadlineExceeded) {
        return Fail(Error::WithDetail(message, cause.code(),
                                      std::make_shared<const directTransport>(), &cause));
      }
      return Fail(Error::WithCause(message, cause));
    }
    response = std::move(*answered);
  }

  // Other success codes, such as 204, count as failures too.
  if (response.status != 200) return Fail(CIAPIError(action, response.status));
  // A caller that wants no reply succeeds on any 200, even with an empty body that would otherwise
  // be an error.
  if (reply == nullptr) return Ok();
  VORN_ASSIGN_OR_RETURN(*reply, FirstValue(response.body), "");
  return Ok();
}

Status Worker::retryAPI(const Context& ctx, std::string_view action, const json::Value& request,
                        std::string* reply) const {
  // There is no limit on attempts. The loop ends on success, on a final failure, or when the pause
  // fails, and then the pause's error is returned instead of the last call's.
  while (true) {
    Status called = api(ctx, action, request, reply);
    if (called || !transientCIError(called.error())) return called;
    VORN_TRY(outside_->clock.SleepFor(ctx, kRetryPause), "");
  }
}

}  // namespace vorn::cicd
