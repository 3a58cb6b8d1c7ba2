// The agents' availability, reported with the registration, every presence and every claim.

#include <mutex>

#include "platform/gosem/rfc3339.h"
#include "platform/process/look_path.h"
#include "scripts/sservices/aiworker/run.h"

namespace vorn::aiworker {

namespace {

// The time crosses over as a count of nanoseconds since the wall clock's epoch, added to a default
// gosem::Time.
gosem::Time ToTime(clock::Clock::WallTime t) {
  return gosem::AddDuration(
      gosem::Time{},
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()));
}

// The windows as a server without the limits protocol reads them.
agentLimits PlainLimits(const agentLimits& limits) {
  // Works on a copy, so the limits kept in the health state stay whole.
  agentLimits out = limits;
  for (limitWindow& w : out.Windows) {
    // Rebuilding the window from four named fields resets all its others to their defaults,
    // including fields added to limitWindow later.
    w = limitWindow{.Name = w.Name, .Remaining = w.Remaining, .ResetAt = w.ResetAt,
                    .UpdatedAt = w.UpdatedAt};
  }
  return out;
}

}  // namespace

// Answers from a cache keyed by program name, so frequent reports don't search the disk each time.
// An entry counts only for the SearchPath it was made with.
bool Worker::programFound(const std::string& program) const {
  const clock::Clock::MonotonicTime now = Clock->MonotonicNow();
  {
    const std::scoped_lock lock(programsMu);
    const auto known = programLookups.find(program);
    if (known != programLookups.end() && known->second.searchPath == SearchPath) {
      if (now - known->second.at < kProgramLookupValidity) return known->second.found;
      // This caller looks again; the others keep the last answer until it is in.
      known->second.at = now;
    }
  }
  // The search runs without programsMu, so a slow disk doesn't hold up callers that can use a
  // cached answer.
  const bool found = static_cast<bool>(process::LookPath(program, SearchPath));
  const std::scoped_lock lock(programsMu);
  // The age counts from before the search, as now was read at the top.
  programLookups[program] = programLookup{.searchPath = SearchPath, .found = found, .at = now};
  return found;
}

// Builds one entry per configured agent from its capacity, running work, limits, program lookup
// and suspension.
std::vector<agentAvailability> Worker::availability() const {
  const clock::Clock::WallTime now = Clock->Now();
  const bool draining = Drain != nullptr && Drain->Raised();
  // The programs are looked up before healthMu is taken: no disk access under it.
  std::vector<bool> on_path;
  on_path.reserve(Agents.size());
  // on_path is matched to agents by position, so both loops must walk Agents in the same order.
  for (const auto& [name, config] : Agents) {
    on_path.push_back(programFound(config.Binary.empty() ? name : config.Binary));
  }
  const std::scoped_lock lock(healthMu);
  std::vector<agentAvailability> out;
  std::size_t index = 0;
  for (const auto& [name, config] : Agents) {
    const auto found = health.find(name);
    const agentHealth state = found != health.end() ? found->second : agentHealth{};
    agentAvailability a{.Agent = name};
    std::int64_t execute = config.Execute;
    std::int64_t plan = config.Plan;
    a.Capacity = execute + plan;
    // With pools, plan and execute share one capacity: a pool of 4 reports 4 for all three
    // figures, not 8 in total.
    if (Client->PoolProtocol) {
      // This fixes the lock order as healthMu, then poolsMu; taking them the other way round
      // elsewhere could deadlock.
      a.Capacity = execute = plan = poolCapacity(name);  // poolsMu under healthMu
    }
    a.Free = a.Capacity - state.busy;
    if (Client->AgentHandoffProtocol) {
      a.PlanCapacity = plan;
      a.ExecuteCapacity = execute;
    }
    if (state.limits) a.Limits = Client->LimitsProtocol ? *state.limits : PlainLimits(*state.limits);
    // The index must advance exactly once per agent, or later agents get a neighbour's result.
    if (!on_path[index++]) {
      a.Error = "agent_unavailable";
      a.Free = 0;
    }
    // Comes after the program check, so a running suspension's reason replaces
    // "agent_unavailable". A suspension lapses by itself once until is reached.
    if (state.until > now) {
      a.Error = state.reason;
      a.ResumeAt = gosem::FormatRfc3339(ToTime(state.until));
      a.Free = 0;
    }
    // Free drops below zero when capacity shrinks under running work: capacity 1 with 2 busy gives
    // -1, reported as 0. Draining also gives 0, but sets no error.
    if (a.Free < 0 || draining) a.Free = 0;
    out.push_back(std::move(a));
  }
  return out;
}

// A snapshot that reserves nothing; an agent that isn't configured is not ready.
bool Worker::agentReady(std::string_view agent) const {
  for (const agentAvailability& a : availability()) {
    if (a.Agent == agent) return a.Error.empty() && a.Free > 0;
  }
  return false;
}

// The change is added to the count, so a start and its end must pass opposite amounts.
void Worker::agentBusy(const std::string& agent, std::int64_t change) {
  const std::scoped_lock lock(healthMu);
  health[agent].busy += change;
}

// Replaces any earlier suspension, even a longer one, and leaves the busy count and limits alone.
void Worker::agentUnavailable(const std::string& agent, std::string reason,
                              clock::Clock::WallTime until) {
  const std::scoped_lock lock(healthMu);
  agentHealth& state = health[agent];
  state.reason = std::move(reason);
  state.until = until;
}

Status Worker::reportAvailability(const Context& ctx) {
  PresenceBody body{.SuspensionProtocol = Client->SuspensionProtocol,
                    .IntegrationHandoffProtocol = Client->IntegrationHandoff,
                    .Agents = availability(),
                    .AuditProtocol = Audits > 0 ? 1 : 0,
                    .AgentHandoffProtocol = Client->AgentHandoffProtocol,
                    .PoolProtocol = Client->PoolProtocol};
  if (Client->PoolProtocol) {
    // Held only to copy the revision, and released before the heartbeat goes out.
    const std::scoped_lock lock(poolsMu);
    body.PoolAppliedRevision = poolRevision;
  }
  // A failed heartbeat returns here, so the pools stay as they were.
  VORN_ASSIGN_OR_RETURN(const PresenceReply reply, Client->Heartbeat(ctx, body), "");
  if (Client->PoolProtocol) applyPools(reply.PoolConfig, reply.PoolRevision);
  return {};
}

Expected<Lease> Worker::claimAvailable(const Context& ctx, const std::string& lease,
                                       const std::string& kind, const std::string& agent,
                                       const std::string& lane_kind) {
  ClaimBody body{.Lease = lease,
                 .Kind = kind,
                 .Agent = agent,
                 .PoolProtocol = Client->PoolProtocol,
                 .SuspensionProtocol = Client->SuspensionProtocol,
                 .IntegrationHandoffProtocol = Client->IntegrationHandoff,
                 .Agents = availability(),
                 .RestartRecoveryProtocol = Client->RestartRecoveryProtocol,
                 .AuditProtocol = Audits > 0 ? 1 : 0,
                 .AgentHandoffProtocol = Client->AgentHandoffProtocol};
  if (Client->AgentHandoffProtocol) {
    // An empty lane kind falls back to the claim's kind. Reviews use the execute lane: kind
    // "review" with no lane kind sends LaneKind "execute", while Kind stays "review".
    body.LaneKind = lane_kind.empty() ? kind : lane_kind;
    if (body.LaneKind == "review") body.LaneKind = "execute";
  }
  return Client->Claim(ctx, body);
}

}  // namespace vorn::aiworker
