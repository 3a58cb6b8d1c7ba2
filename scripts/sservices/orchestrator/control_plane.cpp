/*
 * Speaks the control plane's JSON protocol over HTTPS and decides which replies and signed
 * operations are accepted. The HTTPSControl actions build their POST in prepare, which checks
 * origin and token first; request then sends it and lets just status 200 through, while Bundle
 * sends its own so that it can stream the body. Poll cuts deliveries out of the reply as raw text,
 * and Delivery::Verify checks the signature over that text before decoding it. Pair, Join and
 * Heartbeat each create a short-lived HTTPSControl and go through Call. Between calls an
 * HTTPSControl keeps just the cancelled ids, written by Poll, and the cleanup flag, read by Sync.
 */
#include "scripts/sservices/orchestrator/control_plane.h"

#include <algorithm>
#include <set>
#include <utility>

#include "platform/crypto/crypto.h"
#include "platform/gosem/url.h"
#include "platform/json/fields.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "scripts/sservices/orchestrator/errors.h"
#include "scripts/sservices/projectscript/validate.h"

namespace vorn::orchestrator {
namespace {

constexpr std::string_view kApiPath = "/api/orchestrators/v1/";
constexpr size_t kMinExecutionKeyBytes = 12;
// Both timeout bounds are in seconds and inclusive.
constexpr int64_t kMinScriptTimeout = 30;
constexpr int64_t kMaxScriptTimeout = 7200;

// Exactly the four whitespace characters of JSON. std::isspace would also take vertical tab and
// form feed and would depend on the locale.
bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// True for empty text, so a payload that ends right after its JSON value passes.
bool OnlySpace(std::string_view text) { return std::all_of(text.begin(), text.end(), IsJsonSpace); }

// Every refused status gets the same error code, 404 as well as 503; just the number in the
// message tells them apart.
Error StatusError(int status) {
  return Error("orchestrator HTTPS status " + std::to_string(status), ErrorCode::kUnavailable);
}

// Used by Poll, which walks the reply's members by hand and so has to match keys itself, the exact
// spelling first and the case-folded one second.
bool KeyMatches(std::string_view key, std::string_view name) {
  return key == name || json::KeyMatchesFold(key, name);
}

// The first JSON value of a reply body (already cut at its limit), as a Go json.Decoder reads
// one value from a stream; what follows it is never looked at.
Expected<json::Value> FirstValue(std::string_view body) {
  VORN_ASSIGN_OR_RETURN(json::ParsedPrefix first, json::ParseFirst(body), "");
  return std::move(first.value);
}

// Poll sends a default-constructed value, so these defaults are the request: both flags go out as
// true.
struct PollRequest {
  bool ProjectScripts = true;
  bool Cleanup = true;
};

// The table is built at the first call and then shared; initialisation of a local static is
// thread-safe, and the returned reference stays valid afterwards. The other table functions here
// work the same way.
const json::Record<PollRequest>& PollRequestJson() {
  static const json::Record<PollRequest> table =
      json::Fields<PollRequest, json::Uses::kWrite>("orchestrator.pollRequest")
          .Bool("project_scripts", &PollRequest::ProjectScripts)
          .Bool("cleanup", &PollRequest::Cleanup);
  return table;
}

// Kept apart from PollOperations although both read the same reply, so that an unreadable
// "operations" list does not cost the caller the cancelled ids.
struct PollCancelled {
  std::vector<std::string> Cancelled;
};

const json::Record<PollCancelled>& PollCancelledJson() {
  static const json::Record<PollCancelled> table =
      json::Fields<PollCancelled>("orchestrator.pollReply")
          .List("cancelled", &PollCancelled::Cancelled);
  return table;
}

struct PollOperations {
  std::vector<Delivery> Operations;
};

const json::Record<PollOperations>& PollOperationsJson() {
  static const json::Record<PollOperations> table =
      json::Fields<PollOperations>("orchestrator.pollReply")
          .List("operations", &PollOperations::Operations, DeliveryJson());
  return table;
}

// One text member, for the bodies and replies that carry nothing else.
struct Single {
  std::string Value;
};

// The three tables share one struct, so the key alone decides which member name is read or
// written. Any key other than "digest" and "release" gets the "key" table; another one-member body
// needs its own branch before that fallback.
const json::Record<Single>& SingleJson(std::string_view key) {
  static const json::Record<Single> digest =
      json::Fields<Single>("orchestrator.bundleRequest").Text("digest", &Single::Value);
  static const json::Record<Single> release =
      json::Fields<Single>("orchestrator.secretRequest").Text("release", &Single::Value);
  static const json::Record<Single> key_reply =
      json::Fields<Single>("orchestrator.secretReply").Text("key", &Single::Value);
  if (key == "digest") return digest;
  if (key == "release") return release;
  return key_reply;
}

struct SyncRequest {
  std::vector<Event> Events;
  std::vector<Operation> Operations;
  std::map<std::string, std::string> Active;
  uint64_t Sequence = 0;
  uint64_t LatestSequence = 0;
  bool CleanupComplete = false;
};

const json::Record<SyncRequest>& SyncRequestJson() {
  static const json::Record<SyncRequest> table =
      json::Fields<SyncRequest, json::Uses::kWrite>("orchestrator.syncRequest")
          .List("events", &SyncRequest::Events, EventJson())
          .List("operations", &SyncRequest::Operations, OperationJson())
          .Map("active", &SyncRequest::Active)
          .Int("sequence", &SyncRequest::Sequence)
          .Int("latest_sequence", &SyncRequest::LatestSequence)
          .Bool("cleanup_complete", &SyncRequest::CleanupComplete);
  return table;
}

struct SyncReply {
  uint64_t Acknowledged = 0;
};

const json::Record<SyncReply>& SyncReplyJson() {
  static const json::Record<SyncReply> table =
      json::Fields<SyncReply>("orchestrator.syncReply")
          .Int("acknowledged", &SyncReply::Acknowledged);
  return table;
}

struct HeartbeatRequest {
  json::RawMessage Facts;
};

const json::Record<HeartbeatRequest>& HeartbeatRequestJson() {
  static const json::Record<HeartbeatRequest> table =
      json::Fields<HeartbeatRequest, json::Uses::kWrite>("orchestrator.heartbeatRequest")
          .Raw("facts", &HeartbeatRequest::Facts);
  return table;
}

// The one request of a pairing, joining or heartbeat call, decoded into `table` from the first
// value of at most `limit` bytes of the reply; a reply that cannot be decoded is `invalid`.
template <class T>
Expected<T> Call(const Context& ctx, HTTPSControl& control, std::string_view action,
                 const json::Value& body, std::size_t limit, const json::Record<T>& table,
                 const Error& invalid) {
  VORN_ASSIGN_OR_RETURN(const net::HttpResponse response, control.request(ctx, action, body, limit),
                        "");
  const Expected<json::Value> value = FirstValue(response.body);
  // The decoder's own error is dropped here and below, so callers see one error for every
  // unreadable reply. Errors from request, in contrast, pass through unchanged.
  if (!value) return Fail(invalid);
  Expected<T> reply = table.Read(*value);
  if (!reply) return Fail(invalid);
  return reply;
}

}  // namespace

// Defined out of line so that the virtual destructors of the three interfaces are not inline in
// each file that includes the header.
ControlPlane::~ControlPlane() = default;
ExecutionKeys::~ExecutionKeys() = default;
PollState::~PollState() = default;

// For example, project "0a1b2c3d-4e5f-6789" becomes "0a1b2c3d4e5f6789" without dashes and gives
// "p0a1b2c3d4e5f.". Despite the variable's name, the characters are not checked to be digits.
std::string TenantPrefix(std::string_view project) {
  std::string digits;
  for (const char c : project) {
    if (c != '-') digits.push_back(c);
  }
  // An empty prefix would be wrong here, because starts_with is true for it and Verify would then
  // match any stage. The count-and-character constructor is needed since a "\0" literal would
  // convert to an empty string.
  if (digits.size() < 12) return std::string(1, '\0');
  return "p" + digits.substr(0, 12) + ".";
}

// Works through the signature, the decoding, the script rules, the release and the binding, and
// returns the first failure. Reordering the steps changes which error a caller sees, and nothing
// may be decoded ahead of the signature check.
Expected<PreparedOperation> Delivery::Verify(std::string_view preparation_key,
                                             const Binding& binding) const {
  const std::string_view payload = Payload.text;
  // The key's length and the payload's size are looked at before any signature arithmetic.
  if (preparation_key.size() != crypto::kEd25519PublicKeyBytes ||
      payload.size() > kMaxPayloadBytes ||
      !crypto::Ed25519Verify(preparation_key, payload, Signature.data)) {
    return Fail(ErrInvalidSignature());
  }
  // Parsing just the first value lets trailing data have its own error. A payload that is both
  // undecodable and followed by extra text reports the decoding error, since that is checked
  // first.
  const Expected<json::ParsedPrefix> first = json::ParseFirst(payload);
  if (!first) return Fail(ErrInvalidPreparedOperation());
  Expected<PreparedOperation> decoded = PreparedOperationJson().ReadStrict(first->value);
  if (!decoded) return Fail(ErrInvalidPreparedOperation());
  if (!OnlySpace(payload.substr(first->end))) return Fail(ErrTrailingPreparedData());
  PreparedOperation operation = std::move(*decoded);
  // Replaces the decoded manifest with the text found in the payload under "release"; if none is
  // found, the decoded one stays. The search is cut at the end of the first value.
  if (std::optional<std::string> manifest = ExactManifest(payload.substr(0, first->end), "release")) {
    operation.Release.Manifest.text = std::move(*manifest);
  }
  // A script operation needs a valid script and a timeout of 30 to 7200 seconds: 30 and 7200 pass,
  // 29 and 7201 fail. The field's default of 0 fails too, so a script cannot go without a timeout.
  if (operation.Kind == kScript) {
    if (!operation.Script || !projectscript::Validate(*operation.Script) ||
        operation.Timeout < kMinScriptTimeout || operation.Timeout > kMaxScriptTimeout) {
      return Fail(ErrInvalidPreparedScript());
    }
  }
  // Argv is called for its error alone and its result is not kept. It runs before the kind is
  // compared, so a script that Argv refuses, attached to another kind, reports Argv's error and
  // not the unexpected-script one.
  if (operation.Script) {
    VORN_TRY(projectscript::Argv(*operation.Script), "");
    if (operation.Kind != kScript) return Fail(ErrUnexpectedPreparedScript());
  }
  VORN_TRY(operation.Release.Validate(binding), "");
  // A binding without a group takes operations for its own project and target, and these must
  // leave group and server empty. A group binding compares group and server instead and wants an
  // empty target; the project is tied in through the stage, so project "0a1b2c3d-4e5f-6789" needs
  // a stage beginning with "p0a1b2c3d4e5f.".
  const bool matches =
      binding.Group.empty()
          ? operation.Project == binding.Project && operation.Target == binding.Target &&
                operation.Group.empty() && operation.Server.empty()
          : operation.Group == binding.Group && operation.Server == binding.Server &&
                operation.Target.empty() &&
                operation.Release.Stage.starts_with(TenantPrefix(operation.Project));
  if (!matches) return Fail(ErrPreparedBindingMismatch());
  return operation;
}

Expected<net::HttpRequest> HTTPSControl::prepare(std::string_view action,
                                                 const json::Value& body) const {
  // The origin is parsed again for each request, and anything the rebuilt URL would silently lose
  // is refused here. A path of "/" passes and is dropped, because the URL below is put together
  // from the host alone. force_query catches a bare trailing "?", which leaves raw_query empty.
  const Expected<gosem::Url> origin = gosem::ParseUrl(Origin);
  if (!origin || origin->scheme != "https" || origin->host.empty() || !origin->opaque.empty() ||
      origin->user.has_value() || !origin->raw_query.empty() || origin->force_query ||
      !origin->fragment.empty() || (!origin->path.empty() && origin->path != "/") ||
      (action != "join" && Token.size() < kMinTokenBytes)) {
    return Fail(ErrInvalidHttpsProvisioning());
  }
  net::HttpRequest http{
      .method = "POST",
      .url = "https://" + origin->host + std::string(kApiPath) + std::string(action),
      .body = json::WriteCompact(body),
      .limits = {.exchange_limit = kControlPlaneTimeout, .connect_limit = kControlPlaneTimeout}};
  // Joining happens before the machine has a token, so "join" is exempt both from the length check
  // above and from this header. The two conditions belong together.
  if (action != "join") http.headers.push_back({"Authorization", "Bearer " + Token});
  http.headers.push_back({"Content-Type", "application/json"});
  return http;
}

Expected<net::HttpResponse> HTTPSControl::request(const Context& ctx, std::string_view action,
                                                  const json::Value& body,
                                                  std::size_t reply_bytes) {
  VORN_ASSIGN_OR_RETURN(net::HttpRequest http, prepare(action, body), "");
  // The limit is set here and not in prepare, because Bundle also uses prepare and passes its body
  // on piece by piece.
  http.max_body_bytes = reply_bytes;
  Expected<net::HttpResponse> response = client_.Do(ctx, http);
  // The cause of a failed exchange is left out: it may name addresses and certificates.
  if (!response) return Fail(ErrControlPlaneUnavailable());
  // Other success codes such as 204 are refused too, and so is a redirect.
  if (response->status != 200) return Fail(StatusError(response->status));
  return response;
}

// Goes over one reply three times: for the cancelled ids, for the shape of the operations, and for
// the exact text of each delivery. It checks no signatures; that is left to Verify on each
// returned delivery.
Expected<std::vector<Delivery>> HTTPSControl::Poll(const Context& ctx) {
  VORN_ASSIGN_OR_RETURN(const net::HttpResponse response,
                        request(ctx, "poll", PollRequestJson().Write(PollRequest{}), kPollReplyBytes),
                        "");
  // The place of this line matters. After a failed request the previous list is kept, while a
  // reply that arrived but cannot be parsed leaves an empty list and not a stale one.
  cancelled_.clear();
  VORN_ASSIGN_OR_RETURN(const json::ParsedPrefix first, json::ParseFirst(response.body), "");
  // A failure here is passed over on purpose: the list stays empty and the operations below decide
  // whether the poll succeeds.
  if (Expected<PollCancelled> cancelled = PollCancelledJson().Read(first.value)) {
    cancelled_ = std::move(cancelled->Cancelled);
  }
  // The decoded operations are thrown away. The call is there to refuse a reply of the wrong shape
  // before its members are walked by hand.
  VORN_TRY(PollOperationsJson().Read(first.value), "");
  // Each payload as its exact text: it is what the signature was made over.
  const std::string_view text = std::string_view(response.body).substr(0, first.end);
  // `text` is a view into response.body, so the response has to stay alive and unchanged until the
  // loops are done.
  VORN_ASSIGN_OR_RETURN(const std::vector<json::RawMember> members, json::SplitObject(text), "");
  std::vector<Delivery> deliveries;
  for (const json::RawMember& member : members) {
    if (!KeyMatches(member.key, "operations")) continue;
    VORN_ASSIGN_OR_RETURN(const std::vector<std::string_view> items,
                          json::SplitArray(member.value), "");
    // If the member occurs more than once, the last one wins: lists [A, B] and then [C] give just
    // C.
    deliveries.clear();
    for (const std::string_view item : items) {
      // One unreadable item fails the whole poll, and the deliveries already collected are not
      // returned.
      VORN_ASSIGN_OR_RETURN(Delivery delivery, DeliveryJson().ReadText(item), "");
      deliveries.push_back(std::move(delivery));
    }
  }
  return deliveries;
}

// The outcome can come from the sink, the status or the exchange, and is reported in that order of
// preference. Pieces may have reached the sink before a failure, so what it holds is complete only
// when this returns Ok.
Status HTTPSControl::Bundle(const Context& ctx, std::string_view digest, const BundleSink& sink) {
  VORN_ASSIGN_OR_RETURN(net::HttpRequest http,
                        prepare("bundle", SingleJson("digest").Write(Single{std::string(digest)})),
                        "");
  // The body of a 200 answer goes to the sink as it arrives; any other answer is not read.
  std::optional<Error> sink_error;
  int status = 0;
  // Runs inside client_.Do, which is why it can capture the locals by reference. The status and
  // the sink's error are stored outside because a callback that fails also fails the exchange, and
  // the result of Do alone would not say why.
  http.body_sink = [&](const net::HttpResponse& head, std::string_view piece) -> Status {
    status = head.status;
    if (head.status != 200) return Fail(StatusError(head.status));
    Status written = sink(piece);
    if (!written) sink_error = written.error();
    return written;
  };
  const Expected<net::HttpResponse> response = client_.Do(ctx, http);
  if (sink_error) return Fail(*sink_error);
  // An answer without a body may never reach the callback, so the status is also taken from the
  // finished response.
  if (response) status = response->status;
  // Zero means no answer was seen. A 404 whose body stopped the callback is reported here as a
  // status; checking `response` first would turn it into the general unavailable error.
  if (status != 0 && status != 200) return Fail(StatusError(status));
  if (!response) return Fail(ErrControlPlaneUnavailable());
  return Ok();
}

Expected<uint64_t> HTTPSControl::Sync(const Context& ctx, const State& state) {
  // Sequence starts at the acknowledged number, which is what goes out when no events are held.
  // With events 41 to 190 held, the loop sends 41 to 140 and Sequence ends at 140, leaving the
  // rest for later syncs.
  SyncRequest body{.Active = state.Active,
                   .Sequence = state.Acknowledged,
                   .LatestSequence = state.Sequence,
                   .CleanupComplete = cleanupComplete_};
  // The views point into `state`, not into body.Events, whose strings can move while that vector
  // grows.
  std::set<std::string_view> named;
  for (const Event& e : state.Events) {
    if (body.Events.size() == kSyncEvents) break;
    body.Events.push_back(e);
    body.Sequence = e.Sequence;
    named.insert(e.Operation);
  }
  for (const Operation& operation : state.Operations) {
    // Erasing the id as it is matched sends an operation once, however many events name it. An id
    // without a record in state.Operations is simply not sent.
    if (named.erase(operation.ID) > 0) body.Operations.push_back(operation);
  }
  VORN_ASSIGN_OR_RETURN(const json::Value value, SyncRequestJson().TryWrite(body), "");
  VORN_ASSIGN_OR_RETURN(const net::HttpResponse response,
                        request(ctx, "sync", value, kSyncReplyBytes), "");
  VORN_ASSIGN_OR_RETURN(const json::Value reply, FirstValue(response.body), "");
  VORN_ASSIGN_OR_RETURN(const SyncReply acknowledged, SyncReplyJson().Read(reply), "");
  // Sync leaves `state` untouched; acting on the confirmed number is up to the caller.
  return acknowledged.Acknowledged;
}

Expected<std::string> HTTPSControl::Secret(const Context& ctx, std::string_view release_id) {
  VORN_ASSIGN_OR_RETURN(
      const net::HttpResponse response,
      request(ctx, "secret", SingleJson("release").Write(Single{std::string(release_id)}),
              kSecretReplyBytes),
      "");
  const Expected<json::Value> value = FirstValue(response.body);
  if (!value) return Fail(ErrInvalidExecutionKey());
  Expected<Single> reply = SingleJson("key").Read(*value);
  // The length is counted in bytes: 11 fails and 12 passes. An unreadable reply and a short key
  // give the same error, so neither shows which it was.
  if (!reply || reply->Value.size() < kMinExecutionKeyBytes) return Fail(ErrInvalidExecutionKey());
  return std::move(reply->Value);
}

Expected<Pairing> Pair(const Context& ctx, net::HttpClient& client, std::string_view origin,
                       std::string_view pairing_token) {
  // The pairing token serves as the bearer token for this one call, so one under 32 bytes fails in
  // prepare before anything is sent.
  HTTPSControl control(client, std::string(origin), std::string(pairing_token));
  VORN_ASSIGN_OR_RETURN(Pairing pairing,
                        Call(ctx, control, "pair", json::Value(json::Object{}), kPairingReplyBytes,
                             PairingJson(), ErrInvalidPairingResponse()),
                        "");
  VORN_TRY(pairing.Binding.Validate(), "");
  // Verify requires the same key length, so a pairing accepted with any other key could never
  // verify a delivery.
  if (pairing.Token.size() < kMinTokenBytes ||
      pairing.PreparationKey.data.size() != crypto::kEd25519PublicKeyBytes) {
    return Fail(ErrIncompletePairingResponse());
  }
  return pairing;
}

Expected<JoinResult> Join(const Context& ctx, net::HttpClient& client, std::string_view origin,
                          std::string_view group, std::string_view secret, std::string_view name,
                          std::string_view public_key, std::string_view facts) {
  // The empty token is acceptable because prepare waives its token check for "join".
  HTTPSControl control(client, std::string(origin), "");
  const JoinRequest body{.Group = std::string(group),
                         .Secret = std::string(secret),
                         .Name = std::string(name),
                         .PublicKey = json::Bytes{.data = std::string(public_key), .nil = false},
                         .Facts = json::RawMessage{std::string(facts)}};
  VORN_ASSIGN_OR_RETURN(const json::Value value, JoinRequestJson().TryWrite(body), "");
  VORN_ASSIGN_OR_RETURN(JoinResult result,
                        Call(ctx, control, "join", value, kJoinReplyBytes, JoinResultJson(),
                             ErrInvalidJoinResponse()),
                        "");
  // The reply must repeat the group and name that were asked for. The empty id needs its own test,
  // because an empty id and an empty Binding.Server would compare equal.
  if (result.ID.empty() || result.ID != result.Binding.Server || result.Binding.Group != group ||
      result.Binding.Name != name || result.Token.size() < kMinTokenBytes ||
      result.PreparationKey.data.size() != crypto::kEd25519PublicKeyBytes) {
    return Fail(ErrIncompleteJoinResponse());
  }
  return result;
}

Expected<ServerStatus> Heartbeat(const Context& ctx, net::HttpClient& client,
                                 std::string_view origin, std::string_view server_token,
                                 std::string_view facts) {
  HTTPSControl control(client, std::string(origin), std::string(server_token));
  VORN_ASSIGN_OR_RETURN(const json::Value value,
                        HeartbeatRequestJson().TryWrite(HeartbeatRequest{{std::string(facts)}}),
                        "");
  // The decoded status is returned as it is; its id, group and name are not compared with anything
  // here.
  return Call(ctx, control, "heartbeat", value, kHeartbeatReplyBytes, ServerStatusJson(),
              ErrInvalidHeartbeatResponse());
}

const json::Record<PreparedOperation>& PreparedOperationJson() {
  using P = PreparedOperation;
  // The nested script and release tables are obtained by function calls when this table is first
  // needed, so it does not depend on the order in which source files initialise their globals.
  static const json::Record<P> table =
      json::Fields<P>("orchestrator.PreparedOperation")
          .Object("script", &P::Script, projectscript::ScriptJson(), json::kOmitEmpty)
          .Int("timeout_seconds", &P::Timeout, json::kOmitEmpty)
          .Go("Timeout")
          .Text("project", &P::Project)
          .OptionalText("target", &P::Target)
          .OptionalText("group", &P::Group)
          .OptionalText("server", &P::Server)
          .Text("id", &P::ID)
          .Go("ID")
          .Text("kind", &P::Kind)
          .Object("release", &P::Release, ReleaseJson());
  return table;
}

// The payload is kept raw, because decoding and writing it again could change spacing or key order
// and the signature would no longer match.
const json::Record<Delivery>& DeliveryJson() {
  static const json::Record<Delivery> table = json::Fields<Delivery>("orchestrator.Delivery")
                                                  .Raw("payload", &Delivery::Payload)
                                                  .Bytes("signature", &Delivery::Signature);
  return table;
}

const json::Record<Pairing>& PairingJson() {
  static const json::Record<Pairing> table =
      json::Fields<Pairing>("orchestrator.Pairing")
          .Text("id", &Pairing::ID)
          .Go("ID")
          .Object("binding", &Pairing::Binding, BindingJson())
          .Text("token", &Pairing::Token)
          .Bytes("preparation_key", &Pairing::PreparationKey)
          .Go("PreparationKey");
  return table;
}

const json::Record<JoinRequest>& JoinRequestJson() {
  static const json::Record<JoinRequest> table =
      json::Fields<JoinRequest>("orchestrator.JoinRequest")
          .Text("group", &JoinRequest::Group)
          .Text("secret", &JoinRequest::Secret)
          .Text("name", &JoinRequest::Name)
          .Bytes("public_key", &JoinRequest::PublicKey)
          .Go("PublicKey")
          .Raw("facts", &JoinRequest::Facts);
  return table;
}

// The binding is read with the group table here, while PairingJson uses BindingJson, so a change
// to one reply's binding does not carry over to the other.
const json::Record<JoinResult>& JoinResultJson() {
  static const json::Record<JoinResult> table =
      json::Fields<JoinResult>("orchestrator.JoinResult")
          .Text("id", &JoinResult::ID)
          .Go("ID")
          .Text("state", &JoinResult::State)
          .Text("token", &JoinResult::Token)
          .Bytes("preparation_key", &JoinResult::PreparationKey)
          .Go("PreparationKey")
          .Object("binding", &JoinResult::Binding, GroupBindingJson())
          .Text("fingerprint", &JoinResult::Fingerprint);
  return table;
}

const json::Record<ServerStatus>& ServerStatusJson() {
  static const json::Record<ServerStatus> table =
      json::Fields<ServerStatus>("orchestrator.ServerStatus")
          .Text("id", &ServerStatus::ID)
          .Go("ID")
          .Text("group", &ServerStatus::Group)
          .Text("name", &ServerStatus::Name)
          .Text("state", &ServerStatus::State);
  return table;
}

}  // namespace vorn::orchestrator
