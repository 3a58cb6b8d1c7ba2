#pragma once
// A FakeEngine's state as a JSON document, for vorn_fake_engine and the tests that set an
// engine up from one: ApplyState reads a document onto an engine, RequestJson writes a
// recorded request.

#include "platform/base/error.h"
#include "platform/json/value.h"
#include "scripts/sservices/orchestrator/testing/fake_engine.h"

namespace vorn::orchestrator::testing {

/// Applies `state` to `engine`. Every member is optional; they are applied in this order, each
/// list in its own order:
///
///   {"images":   [{"name": "alpine:3.19", "id": "sha256:…", "inspect": {…}}],     AddImage
///    "networks": [{"name": "jobs", "id": "…", "inspect": {…}}],                  AddNetwork
///    "containers": [{"id": "…", "name": "web", "image": "alpine:3.19",           PutContainer
///                    "labels": {"app": "web"},
///                    "state": {"status": "running", "exit_code": 0, "oom_killed": false,
///                              "started_at": "…", "finished_at": "…"},
///                    "log": [{"stream": "stdout", "text": "hello\n"}]}],
///    "removals": ["web"],                                                       RemoveContainer
///    "runs":  [{"name": "job", "log": […], "exit_code": 3}],                    ScriptRun
///    "execs": [{"container": "web", "cmd": ["ls"], "output": […], "exit_code": 1}], ScriptExec
///    "answers": [{"endpoint": "ContainerStart", "status": 500,                  AnswerWith
///                 "body": {"message": "boom"}, "times": 2}],
///    "stalled_containers": ["web"],                                             StallContainer
///    "stalled_endpoints": ["ContainerStop"]}                                    StallEndpoint
///
/// A container entry names its container by "id", else by "name": an existing one changes
/// only in the members given (those of "state" one by one), a new one starts from
/// FakeContainer's defaults. A log "stream" is "stdout" or "stderr". An answer's "body" that
/// is a string is sent as it is, any other value as JSON the way the engine writes its own
/// answers (with a final line feed); "times" is 1 when absent.
///
/// Fails with kInvalidArgument "state: WHERE: PROBLEM" for a member that is not known or not
/// of its kind ("state: containers[0].state.status: unknown status \"dead\""), and with the
/// engine's error after "state: WHERE: " when a call refuses an entry; entries before the
/// failing one stay applied.
[[nodiscard]] Status ApplyState(FakeEngine& engine, const json::Value& state);

/// The request as one object: {"method": "POST", "target": "/containers/create?name=web",
/// "headers": {"Content-Type": "application/json", "Host": "docker"}, "body": "…"} (the
/// headers in their order, a repeated name repeated).
json::Value RequestJson(const RecordedRequest& request);

}  // namespace vorn::orchestrator::testing
