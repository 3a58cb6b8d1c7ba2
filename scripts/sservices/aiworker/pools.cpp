// The pool sizes the server sets and the places taken in each pool.

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scripts/sservices/aiworker/first_error.h"
#include "scripts/sservices/aiworker/run.h"

namespace vorn::aiworker {

namespace {

// Both ends are included. Size 0 is valid and closes a pool, since reservePool then finds no place
// free.
bool ValidSize(std::int64_t size) { return size >= 0 && size <= kMaxPoolSize; }

}  // namespace

// The update is taken whole or not at all: one size out of range leaves all three sizes and the
// revision as they were.
void Worker::applyPools(const WorkerPools& sizes, std::int64_t revision) {
  if (revision <= 0 || !ValidSize(sizes.Codex) || !ValidSize(sizes.Claude) ||
      !ValidSize(sizes.Chat)) {
    return;
  }
  const std::scoped_lock lock(poolsMu);
  // Only a lower revision is stale. An equal one passes and replaces the sizes, so with revision 5
  // in force, 4 is dropped and 5 is applied.
  if (revision < poolRevision) return;
  pools = sizes;
  poolRevision = revision;
}

// The answer is a snapshot that applyPools may change once the lock is released, so it cannot
// grant a place; reservePool does that.
std::int64_t Worker::poolCapacity(std::string_view pool) const {
  const std::scoped_lock lock(poolsMu);
  if (pool == "codex") return pools.Codex;
  if (pool == "claude") return pools.Claude;
  return pools.Chat;
}

// The size check and the increment share one lock, so two slots cannot both take the last place.
// Each true result must be paired with one releasePool call.
bool Worker::reservePool(const std::string& pool) {
  const std::scoped_lock lock(poolsMu);
  const std::int64_t size = pool == "codex"    ? pools.Codex
                            : pool == "claude" ? pools.Claude
                                               : pools.Chat;
  std::int64_t& busy = poolBusy[pool];
  // The count can exceed the size after a shrink: with 3 busy and a new size of 1, places open
  // again only when the count reaches 0.
  if (busy >= size) return false;
  ++busy;
  return true;
}

void Worker::releasePool(const std::string& pool) {
  const std::scoped_lock lock(poolsMu);
  // Nothing stops the count at zero, so a release without a reservation would let one run too many
  // into the pool.
  --poolBusy[pool];
}

namespace {

constexpr auto kSlotTick = std::chrono::seconds(1);
constexpr auto kClaimRetry = std::chrono::seconds(3);

// A pool's claim that failed, asked again with `ask` every kClaimRetry until it succeeds, the
// failure is final, the context ends (then its error) or the worker drains.
Expected<Lease> RetriedClaim(const Context& ctx, const Worker& worker, Expected<Lease> got,
                             const std::function<Expected<Lease>()>& ask) {
  // A successful claim skips the loop even when it carries no run. If the worker drains, the last
  // error is what the caller gets.
  while (!got && !ctx.Done() && !worker.draining()) {
    if (FinalAPIError(got.error())) return got;
    if (!pause(ctx, *worker.Clock, kClaimRetry)) return Fail(*ctx.Err());
    got = ask();
  }
  return got;
}

}  // namespace

Status Worker::servePools(const Context& ctx) {
  auto [pools_ctx, cancel] = ctx.WithCancel();
  FirstError first(cancel);
  {
    // The threads are joined when this vector goes out of scope, before `first`, which the audit
    // task holds by reference, is destroyed. The tasks take no stop token, so they end through the
    // context or draining.
    std::vector<std::jthread> tasks;
    // One slot per place the largest pool can have; a slot past the pool's size waits.
    for (const char* agent : {"codex", "claude"}) {
      if (!Agents.contains(agent)) continue;
      for (std::int64_t slot = 0; slot < kMaxPoolSize; ++slot) {
        tasks.emplace_back([this, agent, slot, pools_ctx = pools_ctx] {
          servePool(pools_ctx, agent, false, slot);
        });
      }
    }
    for (std::int64_t slot = 0; slot < kMaxPoolSize; ++slot) {
      tasks.emplace_back([this, slot, pools_ctx = pools_ctx] {
        servePool(pools_ctx, "chat", true, slot);
      });
    }
    if (Audits > 0) {
      tasks.emplace_back(
          [this, &first, pools_ctx = pools_ctx] { first.Add(serveAudits(pools_ctx)); });
    }
  }  // every slot and the audit lane have ended
  cancel.Cancel();
  return first.Result();
}

void Worker::servePool(const Context& ctx, const std::string& pool, bool chat,
                       std::int64_t slot) {
  // Starting from the slot number spreads the slots over the kinds: slot 0 asks for "execute"
  // first, slot 1 for "plan", slot 2 for "review".
  std::int64_t attempt = slot;
  while (!ctx.Done() && !draining()) {
    // The capacity test comes first so that a slot past the size never takes a place. With size 2,
    // slots 0 and 1 compete and slot 2 only ticks until the pool grows.
    if (slot < poolCapacity(pool) && reservePool(pool)) {
      const Status result = poolAttempt(ctx, pool, chat, attempt);
      releasePool(pool);
      if (!result && !result.error().Is(errRunReleased())) {
        logf("Pool {}: {}; retrying", pool, result.error().message());
      }
      ++attempt;
    }
    // The pause follows every pass, successful or not, so a failing or idle pool does not spin.
    if (!pause(ctx, *Clock, kSlotTick)) return;
  }
}

Status Worker::poolAttempt(const Context& ctx, const std::string& pool, bool chat,
                           std::int64_t attempt) {
  const std::string token = NewLeaseToken(*Random);
  if (chat) return chatPoolAttempt(ctx, token, attempt);
  // An agent absent from the availability list stays unusable, and the attempt then ends without a
  // claim and without an error.
  bool usable = false;
  for (const agentAvailability& a : availability()) {
    if (a.Agent == pool) usable = a.Error.empty();
  }
  if (!usable) return Ok();
  static constexpr std::array<const char*, 3> kKinds = {"execute", "plan", "review"};
  Expected<Lease> got = Lease{};
  // The kinds are asked in rotation until a claim fails or brings a run. Attempt 4 starts at 4 % 3
  // = 1, giving "plan", "review", "execute".
  for (std::int64_t i = 0; i < 3; ++i) {
    got = claimAvailable(ctx, token, kKinds[static_cast<std::size_t>((attempt + i) % 3)], pool);
    if (!got || got->Run) break;
  }
  // Retries reuse the token of the first claim. A success without a run passes straight through
  // and ends the attempt below.
  got = RetriedClaim(ctx, *this, std::move(got),
                     [&] { return claimAvailable(ctx, token, "", pool); });
  if (!got) return Fail(got.error());
  if (!got->Run) return Ok();

  agentBusy(pool, 1);
  // Lowers the busy count on every way out. It is declared before `run`, so it is destroyed after
  // it, and the agent counts as busy until the execution is gone.
  struct Free {
    Worker* worker;
    const std::string& agent;
    ~Free() { worker->agentBusy(agent, -1); }
  } free{this, pool};
  // Read before the lease is moved: argument evaluation order is not fixed, and `got` must not be
  // used for the run afterwards.
  const std::int64_t sequence = got->Run->Sequence;
  execution run(*this, pool, std::move(*got), sequence);
  const aiworker::Run& held = *run.lease.Run;
  logf("Task {}: {} by {} ({}), pool {}", held.TaskID, held.Kind, pool, held.ID, pool);
  const Status result = run.execute(ctx);
  (void)reportAvailability(ctx);
  return result;
}

Status Worker::chatPoolAttempt(const Context& ctx, const std::string& token,
                               std::int64_t attempt) {
  // Chat runs count against the chat pool: an agent is asked when it is configured and
  // available, whatever its free count.
  static constexpr std::array<const char*, 2> kAgents = {"codex", "claude"};
  const std::vector<agentAvailability> available = availability();
  const auto usable = [&](const std::string& agent) {
    if (!Agents.contains(agent)) return false;
    return std::ranges::any_of(available, [&](const agentAvailability& a) {
      return a.Agent == agent && a.Error.empty();
    });
  };
  const auto ask = [&](const std::string& agent) {
    return Client->ChatClaim(ctx, {.WorkerID = Client->WorkerID,
                                   .Lease = token,
                                   .Agent = agent,
                                   .PoolProtocol = true,
                                   .SuspensionProtocol = Client->SuspensionProtocol});
  };
  std::string agent;
  Expected<Lease> got = Lease{};
  // The two agents take turns at being asked first: even attempts start with "codex", odd ones
  // with "claude".
  for (std::int64_t i = 0; i < 2; ++i) {
    const std::string candidate = kAgents[static_cast<std::size_t>((attempt + i) % 2)];
    if (!usable(candidate)) continue;
    // Remembered so that a retry goes to the agent whose claim failed. If neither is usable, `got`
    // stays a success without a run and nothing is asked.
    agent = candidate;
    got = ask(agent);
    if (!got || got->Run) break;
  }
  got = RetriedClaim(ctx, *this, std::move(got), [&] { return ask(agent); });
  if (!got) return Fail(got.error());
  if (!got->Run) return Ok();

  const std::int64_t sequence = got->Run->Sequence;
  // The run belongs to the agent that was asked, while servePool holds its place under "chat".
  execution run(*this, agent, std::move(*got), sequence);
  const aiworker::Run& held = *run.lease.Run;
  logf("Task {}: {} by {} ({}), pool {}", held.TaskID, held.Kind, agent, held.ID, "chat");
  const Status result = run.executeChat(ctx);
  (void)reportAvailability(ctx);
  return result;
}

}  // namespace vorn::aiworker
