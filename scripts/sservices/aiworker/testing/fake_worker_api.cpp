/*
 * Plays the worker API on top of the fake account service, with a map of runs as its state.
 * Requests pass through the wrapper made in Route, which logs them, offers them to Script and only
 * then calls the handler. A run goes from AddRun into the queue, and Claim ties it to the lease
 * token the claimer sent. Later run, chat and control calls must show that token to reach the run.
 * One mutex guards the state, and the handlers lock it themselves.
 */
#include "scripts/sservices/aiworker/testing/fake_worker_api.h"

#include <algorithm>
#include <utility>

#include "platform/json/reader.h"
#include "platform/json/writer.h"

namespace vorn::aiworker::testing {

using net::testing::FakeReply;
using net::testing::FakeRequest;

namespace {

FakeReply Json(int status, std::string body) {
  return FakeReply{.status = status,
                   .headers = {{"Content-Type", "application/json"}},
                   .body = std::move(body)};
}

// Refuse(403, "lease_lost") sends the body {"error":"lease_lost"}.
FakeReply Refuse(int status, std::string_view code) {
  return Json(status, json::WriteCompact(json::Value::FromMap(
                          std::map<std::string, json::Value>{{"error", json::Value(code)}})));
}

// A member of a JSON object body as text; empty when absent or not text.
std::string TextMember(std::string_view body, std::string_view key) {
  // A body that does not parse reads like one without the member, so the callers' comparisons
  // handle both alike. The text is copied on return because `member` points into `value`.
  Expected<json::Value> value = json::Parse(body);
  if (!value) return "";
  const json::Value* member = value->Find(key);
  if (member == nullptr) return "";
  return std::string(member->IfString().value_or(""));
}

FakeReply ControlReply(const Control& control) {
  Expected<json::Value> written = ControlJson().TryWrite(control);
  if (!written) return Json(500, "{}");
  return Json(200, json::WriteCompact(*written));
}

constexpr std::string_view kPrefix = "/api/workers/v1";

}  // namespace

FakeWorkerApi::FakeWorkerApi(account::testing::FakeAccountService& service, std::string worker_id)
    : service_(&service), worker_id_(std::move(worker_id)) {
  // The routes keep `this`, so no request may arrive once the fake is destroyed.
  Route("/register", [this](const FakeRequest&) {
    const std::scoped_lock lock(mu_);
    return Json(200, json::WriteCompact(RegistrationReplyJson().Write(registration_)));
  });
  Route("/" + worker_id_ + "/heartbeat", [this](const FakeRequest&) {
    const std::scoped_lock lock(mu_);
    return Json(200, json::WriteCompact(PresenceReplyJson().Write(presence_)));
  });
  Route("/" + worker_id_ + "/claim", [this](const FakeRequest& r) { return Claim(r, false); });
  Route("/chat/claim", [this](const FakeRequest& r) { return Claim(r, true); });
  Route("/" + worker_id_ + "/recover", [](const FakeRequest&) { return Json(200, "{}"); });
  for (const char* operation : {"events", "suspend", "call", "control"}) RouteChat(operation);
}

void FakeWorkerApi::Route(const std::string& path,
                          std::function<FakeReply(const FakeRequest&)> answer) {
  service_->RouteSession(std::string(kPrefix) + path,
                         [this, answer = std::move(answer)](
                             const FakeRequest& request,
                             const account::testing::SessionInfo&) -> FakeReply {
                           {
                             // The inner block ends the lock before Script and the handler run.
                             // The handlers lock mu_ again, and std::mutex is not recursive, so
                             // holding it here would deadlock.
                             const std::scoped_lock lock(mu_);
                             calls_.push_back({request.method, request.target, request.body});
                           }
                           // The request is already logged, so calls() also lists those that
                           // Script answers. An empty optional passes the request on to the fake's
                           // handler.
                           if (Script) {
                             if (std::optional<FakeReply> scripted = Script(request)) {
                               return std::move(*scripted);
                             }
                           }
                           return answer(request);
                         });
}

void FakeWorkerApi::SetRegistration(RegistrationReply reply) {
  const std::scoped_lock lock(mu_);
  registration_ = std::move(reply);
}

void FakeWorkerApi::SetPresence(PresenceReply reply) {
  const std::scoped_lock lock(mu_);
  presence_ = std::move(reply);
}

void FakeWorkerApi::AddRun(Run run, GitProfile profile) {
  // Copied first because `run` is moved into the map below, while the queue and the routes still
  // need the id.
  const std::string id = run.ID;
  {
    // The run is stored before its routes exist, so a request on them finds it. The lock ends
    // first, so the service is not called with mu_ held.
    const std::scoped_lock lock(mu_);
    queued_.push_back(id);
    runs_[id] = HeldRun{.run = std::move(run), .profile = std::move(profile)};
  }
  for (const char* operation :
       {"events", "heartbeat", "credentials", "publish", "rollover", "control-checkpoint"}) {
    Route("/runs/" + id + "/" + operation,
          [this, id, operation = std::string(operation)](const FakeRequest& r) {
            return RunCall(r, id, operation);
          });
  }
  // These two have the worker id in their path and answer without looking at the lease or the
  // run's state.
  for (const char* operation : {"handoff", "suspend"}) {
    Route("/" + worker_id_ + "/runs/" + id + "/" + operation,
          [](const FakeRequest&) { return Json(200, "{}"); });
  }
  Route("/runs/" + id + "/control", [this, id](const FakeRequest& r) { return ControlRead(r, id); });
}

void FakeWorkerApi::SetControl(const std::string& run, Control control) {
  const std::scoped_lock lock(mu_);
  // Creates an entry when the run is unknown. AddRun assigns the whole entry, so a control state
  // set before it is lost: add the run first.
  runs_[run].control = std::move(control);
}

void FakeWorkerApi::RouteChat(const std::string& operation) {
  Route("/chat/" + operation,
        [this, operation](const FakeRequest& r) { return ChatCall(r, operation); });
}

FakeReply FakeWorkerApi::Claim(const FakeRequest& request, bool chat) {
  // A claim without a lease text yields an empty token. It still takes a run off the queue, but
  // RunCall then refuses that run's calls, since an empty lease counts as not held.
  const std::string token = TextMember(request.body, "lease");
  const std::scoped_lock lock(mu_);
  Lease lease{.Token = token};
  // Takes the oldest queued run of the wanted sort and leaves the others in place. With a chat run
  // a queued before a non-chat run b, a plain claim gets b and a stays first for the next chat
  // claim.
  const auto next = std::find_if(queued_.begin(), queued_.end(), [&](const std::string& id) {
    return (runs_[id].run.Kind == "chat") == chat;
  });
  if (next != queued_.end()) {
    HeldRun& held = runs_[*next];
    held.lease = token;
    // Set on the stored run, not just on the reply, so that a later rollover returns the run with
    // its worker too.
    held.run.WorkerID = worker_id_;
    lease.Run = held.run;
    queued_.erase(next);
  }
  // With no matching run the reply is still a 200, holding a lease that has the token but was
  // given no run.
  Expected<json::Value> written = LeaseJson().TryWrite(lease);
  if (!written) return Json(500, "{}");
  return Json(200, json::WriteCompact(*written));
}

FakeReply FakeWorkerApi::RunCall(const FakeRequest& request, const std::string& run,
                                 const std::string& operation) {
  const std::scoped_lock lock(mu_);
  HeldRun& held = runs_[run];
  // Checked before the lease, so a request with both wrong is told "run_owner_required".
  if (TextMember(request.body, "worker_id") != worker_id_) return Refuse(403, "run_owner_required");
  // The empty check matters for a run not yet claimed: its lease is "", which a body without a
  // lease would otherwise match.
  if (held.lease.empty() || TextMember(request.body, "lease") != held.lease) {
    return Refuse(403, "lease_lost");
  }
  if (operation == "events") {
    Expected<json::Value> body = json::Parse(request.body);
    const json::Value* update = body ? body->Find("update") : nullptr;
    if (update == nullptr) return Refuse(400, "invalid_request");
    // The member is written back to text because ReadText takes text. An update that cannot be
    // read gets a 400 and is not stored.
    Expected<Update> event = UpdateJson().ReadText(json::WriteCompact(*update, json::HtmlEscaping::kRaw));
    if (!event) return Refuse(400, "invalid_request");
    held.events.push_back(std::move(*event));
    return Json(200, "{}");
  }
  if (operation == "credentials") {
    return Json(200, json::WriteCompact(GitProfileJson().Write(held.profile)));
  }
  if (operation == "rollover") {
    Expected<json::Value> written = RunJson().TryWrite(held.run);
    if (!written) return Json(500, "{}");
    return Json(200, json::WriteCompact(*written));
  }
  // Reached by heartbeat, publish and control-checkpoint, which change nothing once the worker and
  // lease match.
  return Json(200, "{}");
}

FakeReply FakeWorkerApi::ChatCall(const FakeRequest& request, const std::string& operation) {
  if (TextMember(request.body, "worker_id") != worker_id_) return Refuse(403, "run_owner_required");
  const std::string token = TextMember(request.body, "lease");
  const std::scoped_lock lock(mu_);
  // Chat paths carry no run id, so the lease token alone finds the run. Unclaimed runs are
  // skipped, or a missing token would match their empty lease. If two runs share a token, the one
  // with the smaller id is found, as the map is sorted by id.
  const auto held = std::find_if(runs_.begin(), runs_.end(), [&](const auto& entry) {
    return !entry.second.lease.empty() && entry.second.lease == token;
  });
  if (held == runs_.end()) return Refuse(403, "lease_lost");
  if (operation == "events") {
    Expected<json::Value> body = json::Parse(request.body);
    const json::Value* update = body ? body->Find("update") : nullptr;
    if (update == nullptr) return Refuse(400, "invalid_request");
    Expected<Update> event = UpdateJson().ReadText(json::WriteCompact(*update, json::HtmlEscaping::kRaw));
    if (!event) return Refuse(400, "invalid_request");
    held->second.events.push_back(std::move(*event));
  }
  // Without a control state this falls through to "{}", whereas ControlRead writes out a default
  // Control.
  if (operation == "control" && held->second.control) return ControlReply(*held->second.control);
  return Json(200, "{}");
}

FakeReply FakeWorkerApi::ControlRead(const FakeRequest& request, const std::string& run) {
  const std::scoped_lock lock(mu_);
  HeldRun& held = runs_[run];
  // This read takes the worker id and lease from headers, not from the body, and answers a wrong
  // worker with "lease_lost" as well.
  if (request.Header("X-Worker-ID") != worker_id_ || held.lease.empty() ||
      request.Header("X-Worker-Lease") != held.lease) {
    return Refuse(403, "lease_lost");
  }
  return ControlReply(held.control.value_or(Control{}));
}

std::vector<Update> FakeWorkerApi::events(const std::string& run) const {
  const std::scoped_lock lock(mu_);
  // Uses find because operator[] would add an entry for an unknown id and cannot be called on a
  // const map.
  const auto it = runs_.find(run);
  return it == runs_.end() ? std::vector<Update>{} : it->second.events;
}

std::string FakeWorkerApi::lease(const std::string& run) const {
  const std::scoped_lock lock(mu_);
  const auto it = runs_.find(run);
  return it == runs_.end() ? "" : it->second.lease;
}

std::vector<ApiCall> FakeWorkerApi::calls() const {
  const std::scoped_lock lock(mu_);
  return calls_;
}

}  // namespace vorn::aiworker::testing
