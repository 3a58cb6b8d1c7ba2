// The worker's service loop and its lanes.

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "app/types/id.h"
#include "platform/fs/file_system.h"
#include "scripts/sservices/aiworker/first_error.h"
#include "scripts/sservices/aiworker/limits_monitor.h"
#include "scripts/sservices/aiworker/run.h"
#include "scripts/sservices/aiworker/sandbox.h"
#include "scripts/sservices/aiworker/workspace.h"

namespace vorn::aiworker {

namespace {

// Runs a worker from start to drain. Serve takes the state directory's lock, clears what an
// earlier process left, registers and copies the protocols the server granted into Client, which
// later steps read to choose their path. Background tasks then report presence beside either the
// pools or one thread per lane. Each lane loops in serveLane: wait for a ready agent, claim, carry
// the run, report availability. Shutdown comes through the drain, tested between waits, or through
// the context.
constexpr auto kPresenceInterval = std::chrono::seconds(10);
constexpr auto kClaimRetry = std::chrono::seconds(3);
// The budget of emptying the checkout trash at the start.
constexpr auto kTrashBudget = std::chrono::seconds(120);

}  // namespace

// Returns success on both ways out, so an idle audit lane adds no error to Serve's result. Without
// a Drain it waits for the context alone.
Status Worker::serveAudits(const Context& ctx) {
  logf("Website audits are not available in this build; the audit lane stays idle");
  while (Drain == nullptr || !Drain->Raised()) {
    if (!pause(ctx, *Clock, std::chrono::seconds(1))) break;
  }
  return {};
}

Status Worker::Serve(const Context& ctx) {
  // The default makes five lanes: one execute and four plan.
  if (Agents.empty()) Agents = {{"codex", AgentConfig{.Binary = "codex", .Execute = 1, .Plan = 4}}};
  const std::vector<lane> all = lanes(Agents);
  if (all.empty()) return Fail("the worker has no lanes; enable at least one agent lane");
  VORN_ASSIGN_OR_RETURN(const std::string state,
                        secureDirectory(*Disk, Root, {std::string_view(Client->WorkerID)}), "");
  // Taken before the cleanup below, which would otherwise delete the checkouts of a worker still
  // running on this directory. The local owner holds it until Serve returns.
  Expected<std::unique_ptr<fs::FileLock>> held = lockWorker(*Disk, state + "/.lock");
  if (!held) {
    return Fail(Error::Wrap("worker is already running or its lock is unavailable",
                            held.error()));
  }
  // A failure to remove old audit resources or sandboxes ends the start before registration; the
  // checkout cleanups that follow do not stop it.
  if (AuditStaleRemover* audits = Scripts != nullptr ? Scripts->auditStaleRemover() : nullptr) {
    VORN_TRY(audits->removeAuditStale(ctx), "");
  }
  if (StaleRemover* stale = Scripts != nullptr ? Scripts->staleRemover() : nullptr) {
    if (const Status removed = stale->RemoveStale(ctx); !removed) {
      return Fail(Error::Wrap("remove sandboxes before restart recovery", removed.error()));
    }
  }
  {
    auto [trash, stop_trash] = ctx.WithTimeout(*Clock, kTrashBudget);
    cleanupCheckoutTrash(trash);
    stop_trash.Cancel();
  }
  if (const Status removed = removePlanDirectory(ctx, state + "/.plans"); !removed) {
    logf("Could not remove old {} checkouts: {}", ".plans", removed.error().message());
  }

  // Cleared so that answers from an earlier Serve do not hold while this registration is built and
  // sent.
  Client->LimitsProtocol = false;
  Client->AgentHandoffProtocol = false;
  RegistrationBody registration{.WorkerID = Client->WorkerID,
                                .Name = HostName.empty() ? "Vorn worker" : HostName,
                                .Agents = availability(),
                                .AuditProtocol = Audits > 0 ? 1 : 0};
  for (const auto& [name, config] : Agents) {
    // A pool covers both kinds: 1 execute and 4 plan lanes register as 5.
    if (name == "codex") registration.PoolConfig.Codex = config.Execute + config.Plan;
    if (name == "claude") registration.PoolConfig.Claude = config.Execute + config.Plan;
  }
  registration.PoolConfig.Chat = ChatLanes;
  VORN_ASSIGN_OR_RETURN(const RegistrationReply reply, Client->Register(ctx, registration), "");
  Client->PoolProtocol = reply.PoolProtocol;
  Client->SuspensionProtocol = reply.SuspensionProtocol;
  if (Client->PoolProtocol) {
    applyPools(reply.PoolConfig, reply.PoolRevision);
    // The server may size a pool for an agent not configured here, so both get an entry, with the
    // agent's name as its program.
    for (const char* name : {"codex", "claude"}) {
      if (!Agents.contains(name)) Agents.emplace(name, AgentConfig{.Binary = name});
    }
  }
  Client->ChatProtocol = reply.ChatProtocol;
  Client->LimitsProtocol = reply.LimitsProtocol;
  Client->AgentHandoffProtocol = reply.AgentHandoffProtocol;
  Client->IntegrationHandoff = reply.IntegrationHandoffProtocol;
  Client->RestartRecoveryProtocol = reply.RestartRecoveryProtocol;
  // Comes after the sandbox removal and before the first claim, so recovery does not overlap with
  // new runs of this worker.
  if (Client->RestartRecoveryProtocol) {
    VORN_TRY(recoverRestart(ctx, types::ID::NewRandom(*Random).String()), "");
  }

  // This first report must succeed; failures of the periodic ones below are only logged.
  VORN_TRY(reportAvailability(ctx), "");
  logf("Worker {} connected. Checkouts: {}", Client->WorkerID, state);

  auto [service, stop] = ctx.WithCancel();
  // Declared before join, so it is destroyed after it. The tasks wait on the service context, and
  // joining them before the cancel would block.
  std::vector<std::jthread> background;
  // On every way out: the service context cancelled first, then every task awaited.
  struct Join {
    Canceller stop;
    std::vector<std::jthread>* tasks;
    ~Join() {
      stop.Cancel();
      for (std::jthread& task : *tasks) {
        if (task.joinable()) task.join();
      }
    }
  } join{stop, &background};
  if (auto* sandbox = dynamic_cast<Sandbox*>(Scripts); sandbox != nullptr) {
    background.emplace_back([this, sandbox, service = service] { cleanupLoop(service, *sandbox); });
  }
  // The usage-limit monitor needs the launcher of its readers.
  if (Launcher != nullptr) {
    background.emplace_back([this, service = service, state] { monitorLimits(service, *this, state); });
  }
  background.emplace_back([this, service = service] {
    // Waits first, since a report has just been sent: the next one goes out 10 s after the start.
    while (pause(service, *Clock, kPresenceInterval)) {
      if (const Status sent = reportAvailability(service); !sent) {
        logf("Worker presence: {}", sent.error().message());
      }
    }
  });

  if (Client->PoolProtocol) return servePools(service);

  // Outlives the inner block, whose threads hold a reference to it; the end of that block joins
  // them before the result is read.
  FirstError first(stop);
  {
    std::vector<std::jthread> serving;
    if (Audits > 0) {
      serving.emplace_back([this, &first, service = service] { first.Add(serveAudits(service)); });
    }
    for (const lane& l : all) {
      serving.emplace_back([this, &first, l, service = service] {
        const Status result = serveLane(service, l.agent, l.kind);
        if (!result) logf("{} {} lane stopped: {}", l.agent, l.kind, result.error().message());
        first.Add(result);
      });
    }
  }  // every lane and the audit lane have ended
  return first.Result();
}

// Carries one run at a time and returns an error only when a claim is refused for good. A failed
// run is logged and the lane goes on.
Status Worker::serveLane(const Context& ctx, const std::string& agent, const std::string& kind) {
  while (!ctx.Done() && !draining()) {
    if (!agentReady(agent)) {
      if (!pause(ctx, *Clock, kClaimRetry)) return Ok();
      continue;
    }
    // One token serves the whole round, retries included; the next round draws a new one.
    const std::string token = NewLeaseToken(*Random);
    Lease claimed;
    while (true) {
      // Reviews come first, then the lane's own kind, then chat. Each further claim needs a
      // successful reply without a run; an error skips to the handling below. With answers 503,
      // 429, then empty, an execute lane asks for a review at 0, 3 and 6 s, and for execute only
      // at 6 s.
      Expected<Lease> got = claimAvailable(ctx, token, "review", agent, kind);
      if (got && !got->Run) got = claimAvailable(ctx, token, kind, agent);
      // A server with chat but without pools hands out chat runs through the lanes.
      if (got && !got->Run && Client->ChatProtocol && !Client->PoolProtocol) {
        got = Client->ChatClaim(ctx,
                                {.WorkerID = Client->WorkerID, .Lease = token, .Agent = agent});
        const APIError* none = got ? nullptr : got.error().As<APIError>();
        // Here 404 counts as no chat run, so the lane takes its normal wait instead of failing.
        if (none != nullptr && none->Status == 404) got = Lease{};
      }
      if (got) {
        claimed = std::move(*got);
        break;
      }
      const Error& error = got.error();
      const APIError* api = error.As<APIError>();
      if (api != nullptr && api->Status == 400 && api->Code == "invalid_request") {
        return Fail(Error::WithCause(
            error.message() +
                ": the VornCMS server does not support agent lanes yet; update the server "
                "before the worker",
            error));
      }
      if (FinalAPIError(error)) return Fail(error);
      logf("Claim for {} {} lane failed ({}); retrying in 3s", agent, kind, error.message());
      // The retry loop does not pass the outer condition, so the drain is tested here too.
      if (!pause(ctx, *Clock, kClaimRetry) || draining()) return Ok();
    }
    if (!claimed.Run) {
      if (!pause(ctx, *Clock, kClaimRetry)) return Ok();
      continue;
    }
    // Paired with the decrement below, with no return between them; a missed decrement would leave
    // the agent counted as busy.
    agentBusy(agent, 1);
    // The lease moves into run, so from here on it is read through run.lease.
    execution run(*this, agent, std::move(claimed));
    const aiworker::Run& held = *run.lease.Run;
    logf("Task {}: {} by {} ({})", held.TaskID, held.Kind, agent, held.ID);
    const clock::Clock::MonotonicTime started = Clock->MonotonicNow();
    const Status result = held.Kind == "chat" ? run.executeChat(ctx) : run.execute(ctx);
    if (result) {
      run.logf("Task finished after {}", since(*Clock, started));
    } else {
      run.logf("Task stopped after {}: {}", since(*Clock, started), result.error().message());
    }
    // Lowered before the report, so that the freed lane is counted. A failed report is ignored
    // because the presence task sends another.
    agentBusy(agent, -1);
    (void)reportAvailability(ctx);
  }
  return Ok();
}

}  // namespace vorn::aiworker
