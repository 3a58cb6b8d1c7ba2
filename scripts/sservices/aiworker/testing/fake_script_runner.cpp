/*
 * Imitates a script runner for tests: an operation first logs itself under the mutex, then answers
 * from the hook or error a test has set, else with success. Hooks and error fields are read
 * without that lock, so set them before other threads call in.
 */
#include "scripts/sservices/aiworker/testing/fake_script_runner.h"

namespace vorn::aiworker::testing {

std::vector<std::string> FakeScriptRunner::calls() const {
  const std::scoped_lock lock(mu_);
  return calls_;
}

void FakeScriptRunner::Record(std::string call) {
  const std::scoped_lock lock(mu_);
  calls_.push_back(std::move(call));
}

std::vector<FakeScriptRunner::Seen> FakeScriptRunner::seen() const {
  const std::scoped_lock lock(mu_);
  return seen_;
}

void FakeScriptRunner::Remember(std::string call, const ScriptRun& run) {
  const std::scoped_lock lock(mu_);
  // Must come before the move of `call` below. RunScript in "/w" is logged as "RunScript /w", and
  // one lock covers both lists, so their orders agree.
  calls_.push_back(call + " " + run.Dir);
  seen_.push_back(Seen{.Call = std::move(call),
                       .Command = run.Command,
                       .Args = run.Args,
                       .Dir = run.Dir,
                       .WritableModules = run.WritableModules,
                       .ManagedModules = run.ManagedModules,
                       .ReadOnly = run.ReadOnly,
                       .Auth = run.auth != nullptr});
}

Expected<int> FakeScriptRunner::RunScript(const Context&, const ScriptRun& run) {
  // Logged before the hook, so failing runs are recorded too; the lock is free again, so the hook
  // may call calls() or seen().
  Remember("RunScript", run);
  if (onRun) return onRun(run);
  return 0;
}

Status FakeScriptRunner::RemoveStale(const Context&) {
  Record("RemoveStale");
  if (removeStaleError) return Fail(*removeStaleError);
  return Ok();
}

Status FakeScriptRunner::removeAuditStale(const Context&) {
  Record("removeAuditStale");
  if (auditStaleError) return Fail(*auditStaleError);
  return Ok();
}

void FakeScriptRunner::ReleaseSources(std::string_view dir) {
  Record("ReleaseSources " + std::string(dir));
}

Status FakeScriptRunner::RemoveDirectory(const Context&, std::string_view dir) {
  Record("RemoveDirectory " + std::string(dir));
  if (removeDirectoryError) return Fail(*removeDirectoryError);
  return Ok();
}

Status FakeScriptRunner::Prepare(const Context&, ScriptRun& run) {
  // The snapshot shows the run before onPrepare can change it.
  Remember("Prepare", run);
  if (onPrepare) return onPrepare(run);
  return Ok();
}

}  // namespace vorn::aiworker::testing
