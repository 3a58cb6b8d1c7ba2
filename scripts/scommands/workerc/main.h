#pragma once
// worker:ai:run: the local AI worker bound to the signed-in account of this machine. Parse
// checks its sixteen options; Run binds the worker's identity, checks the agent programs and
// the sandbox and then serves; with --check it reports every check and exits. The command
// takes SIGINT and SIGTERM itself (handleSignals): the first drains, the second stops.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/appcore/signal_canceller.h"
#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/outside/outside.h"
#include "scripts/sservices/aiworker/browser_config.h"
#include "scripts/sservices/aiworker/run.h"

namespace vorn::clock {
class Clock;
}
namespace vorn::fs {
class FileSystem;
}

namespace vorn::workerc {

/// The most lanes of one kind an agent may have.
inline constexpr std::int64_t kMaxAgentLanes = 16;
/// The most dashboard chat slots.
inline constexpr std::int64_t kMaxChatLanes = 64;

/// The texts Parse and Run fail with (kInvalidArgument unless noted); %-fields as in the text.
inline constexpr std::string_view kNoPositional = "worker:ai:run accepts no positional arguments";
inline constexpr std::string_view kInvalidAudit = "invalid audit configuration";
inline constexpr std::string_view kChatRange = "--chat must be between 0 and 64";
inline constexpr std::string_view kNegativeDrain = "--drain-timeout must not be negative";
/// "--AGENT and --AGENT-plans must be between 0 and 16".
/// "--AGENT-binary is empty".
inline constexpr std::string_view kNoLanes =
    "no lanes: set --codex, --codex-plans, --claude or --claude-plans above 0";
/// "AGENT lanes need PROGRAM: CAUSE" (the cause's code).
/// "codex is not signed in (run codex login): OUTPUT" (kFailedPrecondition).
/// kFailedPrecondition.
inline constexpr std::string_view kClaudePlatform =
    "Claude lanes need the sandbox of macOS or Linux; run the worker inside WSL 2";

/// The options, fields in order.
struct AIWorkerOptions {
  std::int64_t ChatLanes = 1;
  std::int64_t Audits = 0;
  std::string AuditImage = "vorn-website-auditor:1";
  std::string BrowserConfig = "{}";
  std::string RunnerBinary;
  std::string DockerSocket = "/var/run/docker.sock";
  std::vector<std::string> Registries;
  std::int64_t Codex = 1;
  std::int64_t CodexPlans = 4;
  std::string CodexBinary = "codex";
  std::int64_t Claude = 0;
  std::int64_t ClaudePlans = 0;
  std::string ClaudeBinary = "claude";
  std::chrono::nanoseconds DrainTimeout{0};
  bool Check = false;
};

/// One agent's program (a name or a path; resolved by checkAgents) and lanes.
using AgentConfig = aiworker::AgentConfig;
/// Keyed by agent name, "claude" or "codex".
using AgentMap = aiworker::AgentMap;

/// The path of the running program, read from /proc/self/exe on the process's disk (the
/// kernel's " (deleted)" mark of a replaced file taken off): "find the running program: %w".
[[nodiscard]] Expected<std::string> RunningProgram(const fs::FileSystem& disk);

/// The agents with lanes: Codex (--codex, --codex-plans, --codex-binary), then Claude.
/// Errors, first failure first: a count below 0 or above 16, "--AGENT and --AGENT-plans must
/// be between 0 and 16"; an agent with lanes whose program is blank, "--AGENT-binary is
/// empty"; no agent with lanes, kNoLanes.
[[nodiscard]] Expected<AgentMap> agents(const AIWorkerOptions& options);

/// Writes one line of the command's output, whole, while other threads write theirs.
using LineWriter = std::function<void(std::string_view line)>;

/// The signal task of one run: raises the drain signal and cancels the run's context as the
/// interrupts say (handleSignals). Its end stops listening, cancels the context and waits for
/// the task.
class SignalHandler {
 public:
  ~SignalHandler();
  SignalHandler(const SignalHandler&) = delete;
  SignalHandler& operator=(const SignalHandler&) = delete;

  /// The drain signal the service and its pools test.
  const std::shared_ptr<aiworker::DrainSignal>& drain() const { return drain_; }

 private:
  friend std::unique_ptr<SignalHandler> handleSignals(const Context&, Canceller,
                                                      std::chrono::nanoseconds, clock::Clock&,
                                                      LineWriter,
                                                      const appcore::SignalCanceller*);
  SignalHandler() = default;
  void StopListening();

  Canceller cancel_ = Context::Background().WithCancel().second;
  std::shared_ptr<aiworker::DrainSignal> drain_ = std::make_shared<aiworker::DrainSignal>();
  std::mutex mu_;
  std::unique_ptr<appcore::SignalCanceller::Handover> handover_;  // guarded by mu_
  std::jthread task_;
};

/// Takes SIGINT and SIGTERM over from `signals` (start-up's canceller; none listens to
/// nothing) and starts the task that waits: when `ctx` ends first it ends; on the first
/// signal with a positive `drain_timeout` it raises the drain signal, writes "Stopping:
/// running tasks may finish within 10m0s; no new tasks are claimed. Interrupt again to stop
/// now." (Go's duration text), waits until `ctx` ends, the time-out passes on `clock` or a
/// second signal comes, and cancels; with a time-out of 0 the first signal cancels at once.
/// The task stops listening when it ends.
[[nodiscard]] std::unique_ptr<SignalHandler> handleSignals(
    const Context& ctx, Canceller cancel, std::chrono::nanoseconds drain_timeout,
    clock::Clock& clock, LineWriter out, const appcore::SignalCanceller* signals);

class Command final : public terminal::CommandBase<Command, AIWorkerOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "worker:ai:run",
      .short_desc = "Run your local AI worker connected to your VornCMS account",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<AIWorkerOptions> DescribeOptions();

  /// `world` must outlive the command and its parsed copies.
  explicit Command(const outside::Outside& world) : world_(&world) {}

  /// The decoded and validated --browser-config.
  const aiworker::BrowserConfig& browser() const { return browser_; }
  const AIWorkerOptions& parsed_options() const { return options(); }

  /// Resolves every agent's program on PATH (or as the path given), replacing it in
  /// `agents`, writes "AGENT: N execution and M planning lanes (PATH)", and with --check
  /// requires "codex login status" to succeed ("codex: signed in"); Claude lanes need Linux
  /// or macOS. In agent-name order; the first failure is returned.
  [[nodiscard]] Status checkAgents(const Context& ctx, AgentMap& agents) const;

  /// The runner binary the sandbox starts: "the AI worker runs scripts in Docker: CAUSE"
  /// when the daemon's architecture cannot be had (DockerArch); --runner-binary (relative to
  /// `start`) with its links resolved, or else the verified release of this version cached
  /// below `root` (RunnerBinarySource::Resolve, progress on standard error); then
  /// CheckRunnerBinary for that architecture.
  [[nodiscard]] Expected<std::string> runnerBinary(const Context& ctx, std::string_view start,
                                                   std::string_view root) const;

  /// The steps of the worker's start: the identity of the signed-in login, the signal
  /// hand-over, with --check the session line, the runner binary, the agents, with --check
  /// the Codex filesystem sandbox, and the Docker sandbox's checks; the service is not in
  /// this build (NotInThisBuild).
  Status Run(const Context& ctx) override;

 protected:
  /// The browser configuration, the positional arguments, the audit, chat and drain options
  /// and the lanes, in that order.
  [[nodiscard]] Status Validate() override;

 private:
  void WriteLine(std::string_view line) const;

  const outside::Outside* world_;
  aiworker::BrowserConfig browser_;
  // Keeps the lines of the command and of its signal task apart.
  std::shared_ptr<std::mutex> out_mu_ = std::make_shared<std::mutex>();
};

}  // namespace vorn::workerc
