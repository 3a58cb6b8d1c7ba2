// The AI worker's pools served by Worker::Serve against a worker API in memory
// (aiworker/testing/fake_requester.h) that registers it with all three pools at 64 (192 slot
// tasks), on a state directory in a fresh temporary directory of the real disk.
//
// At rest, for AIWORKER_BENCH_SECONDS (30) seconds with nothing to claim: samples once a second
// the process's threads and resident memory (growth over the process before the start), gives
// the CPU time the worker took as a share of one core, the claims it made a second, and the
// gaps between the presence heartbeats the API received.
//
// Then 192 runs queued at once, 128 for the agent pools (a run whose work is a fake agent turn
// of AIWORKER_BENCH_TURN_MS, 2000 by default) and 64 chat runs (a Claude turn of the same
// length, answered by a fake launcher): the runs that settled (their last event received and
// their slot free again), the most carried at the same moment, the turns taken twice, and the
// time from the queueing until the last settled.
//
// bash bench/ai_worker_pools.sh runs it and prints the figures beside their goals.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_sockets.h"
#include "platform/base/context.h"
#include "platform/clock/clock.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/confined_file_system.h"
#include "platform/fs/resolve.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/process/testing/fake_process_launcher.h"
#include "scripts/sservices/aiworker/client.h"
#include "scripts/sservices/aiworker/run.h"
#include "scripts/sservices/aiworker/testing/fake_requester.h"

namespace vorn::aiworker {
namespace {

using testing::FakeRequester;
using testing::FakeResponse;
using testing::SeenRequest;
using Steady = std::chrono::steady_clock;

constexpr char kWorker[] = "11111111-2222-4333-8444-555555555555";
constexpr std::int64_t kAgentRuns = 128;
constexpr std::int64_t kChatRuns = 64;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string TextMember(std::string_view body, std::string_view key) {
  Expected<json::Value> value = json::Parse(body);
  const json::Value* member = value ? value->Find(key) : nullptr;
  if (member == nullptr) return "";
  return std::string(member->IfString().value_or(""));
}

// The worker API: registration with the three pools at 64, presence heartbeats recorded with
// their times, claims answered from the queued runs (agent runs to agent claims, chat runs to
// Claude's chat claims), every run's events counted.
class Api {
 public:
  FakeResponse Answer(const SeenRequest& seen) {
    const std::string& path = seen.path;
    if (path.ends_with("/register")) {
      RegistrationReply reply{.ChatProtocol = true,
                              .PoolProtocol = true,
                              .PoolConfig = {.Codex = 64, .Claude = 64, .Chat = 64},
                              .PoolRevision = 1};
      return {.status = 200, .body = json::WriteCompact(RegistrationReplyJson().Write(reply))};
    }
    if (path.ends_with(std::string("/") + kWorker + "/heartbeat")) {
      const std::scoped_lock lock(mu_);
      presences_.push_back(Steady::now());
      PresenceReply reply{.PoolConfig = {.Codex = 64, .Claude = 64, .Chat = 64},
                          .PoolRevision = 1};
      return {.status = 200, .body = json::WriteCompact(PresenceReplyJson().Write(reply))};
    }
    const bool chat = path.ends_with("/chat/claim");
    if (chat || path.ends_with(std::string("/") + kWorker + "/claim")) {
      ++claims_;
      const std::string lease = TextMember(seen.body, "lease");
      const std::scoped_lock lock(mu_);
      std::vector<std::string>& queue = chat ? chat_queue_ : agent_queue_;
      if (queue.empty() || (chat && TextMember(seen.body, "agent") != "claude")) {
        return {.status = 200, .body = R"({"run":null,"lease":""})"};
      }
      const std::string id = queue.back();
      queue.pop_back();
      ++handed_[id];
      return {.status = 200,
              .body = R"({"lease":")" + lease + R"(","run":{"id":")" + id +
                      R"(","task_id":"task-)" + id + R"(","kind":")" +
                      (chat ? "chat" : "plan") + R"("}})"};
    }
    if (path.ends_with("/credentials")) return {.status = 200, .body = R"({"username":""})"};
    if (path.ends_with("/chat/events") || path.ends_with("/events")) {
      const std::scoped_lock lock(mu_);
      ++events_;
    }
    return {.status = 200, .body = "{}"};
  }

  void Queue(std::int64_t agent_runs, std::int64_t chat_runs) {
    const std::scoped_lock lock(mu_);
    for (std::int64_t i = 0; i < agent_runs; ++i) agent_queue_.push_back(RunID(i));
    for (std::int64_t i = 0; i < chat_runs; ++i) chat_queue_.push_back(RunID(agent_runs + i));
  }
  std::int64_t Claims() const { return claims_; }
  std::vector<Steady::time_point> Presences() const {
    const std::scoped_lock lock(mu_);
    return presences_;
  }
  // The runs handed out more than once, and those handed out at all.
  std::pair<std::int64_t, std::int64_t> Handed() const {
    const std::scoped_lock lock(mu_);
    std::int64_t twice = 0;
    for (const auto& [id, n] : handed_) twice += n > 1 ? 1 : 0;
    return {twice, static_cast<std::int64_t>(handed_.size())};
  }

  static std::string RunID(std::int64_t i) {
    return fmt::format("2b3c4d5e-0000-4000-8000-{:012d}", i);
  }

 private:
  std::atomic<std::int64_t> claims_{0};
  mutable std::mutex mu_;
  std::vector<Steady::time_point> presences_;  // guarded by mu_
  std::vector<std::string> agent_queue_;       // guarded by mu_
  std::vector<std::string> chat_queue_;        // guarded by mu_
  std::map<std::string, std::int64_t> handed_;  // guarded by mu_
  std::int64_t events_ = 0;                     // guarded by mu_
};

// The turns taken per run and how many are in progress at once.
class Turns {
 public:
  void Begin(const std::string& run) {
    const std::scoped_lock lock(mu_);
    ++taken_[run];
    peak_ = std::max(peak_, ++running_);
  }
  void End() {
    const std::scoped_lock lock(mu_);
    --running_;
    ++ended_;
  }
  std::int64_t Ended() const {
    const std::scoped_lock lock(mu_);
    return ended_;
  }
  std::int64_t Peak() const {
    const std::scoped_lock lock(mu_);
    return peak_;
  }
  std::int64_t Twice() const {
    const std::scoped_lock lock(mu_);
    std::int64_t twice = 0;
    for (const auto& [run, n] : taken_) twice += n > 1 ? 1 : 0;
    return twice;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::int64_t> taken_;  // guarded by mu_
  std::int64_t running_ = 0;                   // guarded by mu_
  std::int64_t peak_ = 0;                      // guarded by mu_
  std::int64_t ended_ = 0;                     // guarded by mu_
};

void BM_Pools(benchmark::State& state) {
  const auto seconds = bench::EnvNumber("AIWORKER_BENCH_SECONDS", 30);
  const auto turn = std::chrono::milliseconds(bench::EnvNumber("AIWORKER_BENCH_TURN_MS", 2000));
  char dir_template[] = "/tmp/vorn-pools-bench-XXXXXX";
  const char* made = mkdtemp(dir_template);
  if (made == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string root = made;
  auto disk = fs::ConfinedFileSystem::Open("/");
  if (!disk) {
    state.SkipWithError("the disk would not open");
    return;
  }

  Api api;
  FakeRequester auth([&api](const Context&, const SeenRequest& seen) { return api.Answer(seen); });
  auth.Record = false;  // half a million requests in five minutes
  Client client(auth);
  client.WorkerID = kWorker;
  clock::SystemClock clock;
  crypto::SystemRandom random;
  Turns turns;
  process::FakeProcessLauncher launcher;
  // A Claude turn: its directory names the chat run; the answer comes after `turn`.
  launcher.set_handler([&](const process::Command& command) {
    const std::string run = command.dir.substr(command.dir.rfind('/') + 1);
    turns.Begin(run);
    std::this_thread::sleep_for(turn);
    turns.End();
    return process::FakeResponse{.stdout_data = R"({"type":"result","result":"done"})" "\n"};
  });
  Worker worker(client, clock);
  worker.Random = &random;
  worker.Disk = disk->get();
  worker.Root = root;
  worker.Agents = {{"codex", {.Binary = "/bin/true", .Execute = 1}},
                   {"claude", {.Binary = "/bin/true", .Execute = 1}}};
  worker.SearchPath = "/usr/bin:/bin";
  // An agent pool's run: a fake turn, then its message.
  worker.Work = [&](const Context& ctx, execution& run) -> Status {
    const std::string id = run.lease.Run->ID;
    turns.Begin(id);
    std::this_thread::sleep_for(turn);
    turns.End();
    Update message;
    message.Kind = "message";
    message.Status = "completed";
    return run.emit(ctx, std::move(message));
  };

  for (auto _ : state) {
    const std::int64_t threads_before = bench::ProcStatus("Threads");
    const std::int64_t rss_before = bench::ProcStatus("VmRSS");
    auto [ctx, cancel] = Context::Background().WithCancel();
    Status served;
    std::thread serving([&worker, &served, ctx = ctx] { served = worker.Serve(ctx); });
    // The first second starts the slots; the figures are of the seconds after it.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double cpu_start = CpuSeconds();
    const std::int64_t claims_start = api.Claims();
    const auto start = Steady::now();
    std::int64_t threads = 0, rss = 0;
    for (std::int64_t s = 0; s < seconds; ++s) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      threads = std::max(threads, bench::ProcStatus("Threads") - threads_before);
      rss = std::max(rss, bench::ProcStatus("VmRSS") - rss_before);
    }
    const auto rest_end = Steady::now();
    const double wall = std::chrono::duration<double>(rest_end - start).count();
    state.counters["core_percent"] = 100 * (CpuSeconds() - cpu_start) / wall;
    state.counters["claims_per_s"] = static_cast<double>(api.Claims() - claims_start) / wall;
    state.counters["threads"] = static_cast<double>(threads);
    state.counters["rss_mb"] = static_cast<double>(rss) / 1024;
    // The presence task's gaps at rest (the first report is the start's own).
    const std::vector<Steady::time_point> beats = api.Presences();
    double gap_min = 1e9, gap_max = 0;
    std::int64_t gaps = 0;
    for (std::size_t i = 1; i < beats.size() && beats[i] <= rest_end; ++i) {
      const double gap = std::chrono::duration<double>(beats[i] - beats[i - 1]).count();
      gap_min = std::min(gap_min, gap);
      gap_max = std::max(gap_max, gap);
      ++gaps;
    }
    state.counters["presence_gaps"] = static_cast<double>(gaps);
    state.counters["presence_gap_min_s"] = gaps > 0 ? gap_min : 0;
    state.counters["presence_gap_max_s"] = gap_max;

    // The chat turns need the launcher; it is given only now so that the limit monitor, which
    // the service starts only with a launcher, stays out of the figures at rest. The claims
    // that hand out the runs pass the API's lock after this write.
    worker.Launcher = &launcher;
    const auto queued = Steady::now();
    api.Queue(kAgentRuns, kChatRuns);
    const std::int64_t total = kAgentRuns + kChatRuns;
    const auto deadline = queued + std::chrono::seconds(60) + 4 * turn;
    while (Steady::now() < deadline) {
      if (turns.Ended() >= total && api.Handed().second >= total) {
        // Settled: every slot has given its place back.
        const std::scoped_lock lock(worker.poolsMu);
        bool free = true;
        for (const auto& [pool, busy] : worker.poolBusy) free = free && busy == 0;
        if (free) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    state.counters["settle_s"] = std::chrono::duration<double>(Steady::now() - queued).count();
    state.counters["turn_s"] = std::chrono::duration<double>(turn).count();
    state.counters["runs"] = static_cast<double>(total);
    state.counters["settled"] = static_cast<double>(turns.Ended());
    state.counters["peak_at_once"] = static_cast<double>(turns.Peak());
    state.counters["taken_twice"] = static_cast<double>(turns.Twice() + api.Handed().first);
    cancel.Cancel();
    serving.join();
    if (!served) state.SkipWithError(served.error().message().c_str());
  }
  IgnoreError((*disk)->RemoveAll(fs::DiskName(root)), "a temporary directory of the benchmark");
}
BENCHMARK(BM_Pools)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorn::aiworker
