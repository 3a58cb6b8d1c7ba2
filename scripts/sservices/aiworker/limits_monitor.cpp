// The limit monitor: a reading per agent once a minute, backing off after failures.

#include "scripts/sservices/aiworker/limits_monitor.h"

#include <memory>
#include <sstream>
#include <thread>

#include "platform/process/limited_buffer.h"
#include "platform/process/process_launcher.h"
#include "scripts/scommands/modulesc/git.h"
#include "scripts/sservices/aiworker/codex.h"
#include "scripts/sservices/aiworker/limits.h"
#include "scripts/sservices/aiworker/quota.h"
#include "scripts/sservices/aiworker/run.h"
#include "scripts/sservices/aiworker/workspace.h"

namespace vorn::aiworker {

namespace {

// The fetch_error code of a failed reading.
std::string FailureCode(const Error& error) {
  // The shared errors are recognised through any wrapping, and a limitReadError brings its own
  // code. Whatever else fails, such as a directory that cannot be made or a program that does not
  // start, falls through to the general code.
  if (error.Is(errLimitsUnsupported())) return std::string(kLimitsUnsupported);
  if (error.Is(errLimitsUnavailable())) return std::string(kLimitsUnavailable);
  if (const limitReadError* read = error.As<limitReadError>()) return read->Code;
  return std::string(kLimitsReadFailed);
}

// The loop of one agent's task: read, record the attempt, send a presence, pause. `failures`
// counts the failed readings in a row and lives in this loop alone, so it starts from 0 with each
// monitor.
void monitorAgent(const Context& ctx, Worker& worker, const std::string& worker_dir,
                  const std::string& agent, const AgentConfig& config) {
  std::int64_t failures = 0;
  while (!ctx.Done()) {
    // Taken before the reading, as recordLimitAttempt compares attempts by their start: a slow
    // reading must not replace the outcome of one that began later.
    const clock::Clock::WallTime attempt = worker.Clock->Now();
    Status read;
    {
      auto [reading, cancel] = ctx.WithTimeout(*worker.Clock, kLimitReadTimeout);
      read = pollLimits(reading, worker, worker_dir, agent, config);
      cancel.Cancel();
    }
    // Tests the outer context, not `reading`. A reading cut off because the monitor ends leaves no
    // attempt behind, while one that ran into its own time limit goes on below and counts as a
    // failure.
    if (ctx.Done()) return;
    std::string code;
    if (read) {
      failures = 0;
    } else {
      code = FailureCode(read.error());
      ++failures;
    }
    // Comes before the presence, so that the heartbeat sent next can already carry this attempt.
    recordLimitAttempt(worker, agent, attempt, code);
    if (worker.Client != nullptr) {
      if (const Status sent = worker.reportAvailability(ctx); !sent && !ctx.Done()) {
        worker.logf("Limit monitor presence: {}", sent.error().message());
      }
    }
    // `failures` includes the reading just made: a first failure pauses 60 s, a second 120 s. A
    // hint of 120 s in `read` lengthens the first pause to 120 s.
    if (!pause(ctx, *worker.Clock, limitRetry(failures, read))) return;
  }
}

}  // namespace

// A flag's value is the separate entry right after it, so a flag and its value must be added or
// removed together.
std::vector<std::string> claudeUsageArgs() {
  return {"-p",
          "/usage",
          "--output-format",
          "stream-json",
          "--verbose",
          "--tools",
          "",
          "--strict-mcp-config",
          "--mcp-config",
          R"({"mcpServers":{}})",
          "--setting-sources",
          "",
          "--settings",
          R"({"disableAllHooks":true})",
          "--safe-mode",
          "--no-session-persistence"};
}

void monitorLimits(const Context& ctx, Worker& worker, const std::string& worker_dir) {
  std::vector<std::jthread> tasks;
  for (const auto& [agent, config] : worker.Agents) {
    if (config.Execute + config.Plan <= 0) continue;
    // The agent and its configuration are copied into the task. The other captures are references,
    // which hold because the tasks are joined before this function returns.
    tasks.emplace_back([&ctx, &worker, &worker_dir, agent = agent, config = config] {
      monitorAgent(ctx, worker, worker_dir, agent, config);
    });
  }
}  // every task joined here

Status pollLimits(const Context& ctx, Worker& worker, const std::string& worker_dir,
                  const std::string& agent, const AgentConfig& config) {
  // The agent name becomes a directory name here, ahead of any program start, so a name such as
  // "../x" ends the reading at this point.
  VORN_ASSIGN_OR_RETURN(const std::string dir,
                        secureDirectory(*worker.Disk, worker_dir, {kLimitsDirName, agent}), "");
  VORN_ASSIGN_OR_RETURN(const std::string temp, secureDirectory(*worker.Disk, dir, {"tmp"}), "");
  const std::string executable = config.Binary.empty() ? agent : config.Binary;
  if (agent != "codex") return readClaudeUsage(ctx, worker, executable, dir, temp);
  if (worker.Launcher == nullptr) return Fail("the worker has no process launcher");
  VORN_ASSIGN_OR_RETURN(
      const std::unique_ptr<Codex> codex,
      Codex::StartCodex(ctx, *worker.Launcher,
                        CodexStart{.executable = executable, .dir = dir, .temp_dir = temp,
                                   .environment = worker.Environment}),
      "");
  // The app-server is closed on every way out by its owner.
  const quotaReading reading = readQuota(ctx, *codex);
  codex->Close();
  if (!reading.status) return Fail(codexLimitError(reading.status.error(), worker.Clock->Now()));
  // One valid window is enough. With a primary at 150 percent used and a secondary at 20, the
  // reading succeeds and recordCodexQuota keeps just the secondary, with 80 remaining.
  if (!valid(reading.snapshot.Primary) && !valid(reading.snapshot.Secondary)) {
    return Fail(errLimitsUnavailable());
  }
  recordCodexQuota(worker, reading.snapshot.Primary, reading.snapshot.Secondary);
  return Ok();
}

claudeUsageRun runClaudeUsage(const Context& ctx, process::ProcessLauncher& launcher,
                              std::string_view executable, std::string_view dir,
                              std::string_view temp_dir,
                              std::span<const std::string> environment) {
  process::Command command;
  command.program = std::string(executable);
  command.args = claudeUsageArgs();
  // With an empty base the child gets just the listed variables; otherwise those that claudeEnv
  // removes could come back by inheritance.
  command.env_base = process::EnvBase::kEmpty;
  command.env = modulesc::AsEnvVars(claudeEnv(environment, temp_dir));
  command.dir = std::string(dir);
  command.wait_delay = kClaudeUsageOutputWait;
  process::LimitedBuffer out(kClaudeUsageStdoutBytes);
  process::LimitedBuffer err(kClaudeUsageStderrBytes);
  command.stdout_to = out.Sink();
  command.stderr_to = err.Sink();
  command = killProcess(std::move(command));
  const Expected<process::Result> ran = launcher.Run(ctx, command);
  // The output is kept for a failed run too, since readClaudeUsage looks for the retry-after hint
  // in it.
  claudeUsageRun result{out.data(), Ok()};
  if (!ran) result.status = Fail(ran.error());
  return result;
}

Status readClaudeUsage(const Context& ctx, Worker& worker, std::string_view executable,
                       std::string_view dir, std::string_view temp_dir) {
  if (worker.Launcher == nullptr) return Fail("the worker has no process launcher");
  const claudeUsageRun ran =
      runClaudeUsage(ctx, *worker.Launcher, executable, dir, temp_dir, worker.Environment);
  // Checked before the run's status, because a command killed at the end of `ctx` fails as well
  // and would otherwise pass for a failed reading.
  VORN_TRY(ctx.Check(), "");
  if (!ran.status) {
    const clock::Clock::WallTime now = worker.Clock->Now();
    // Lines without a hint, or that are no JSON, give zero and leave the maximum alone. Hints of
    // 300 and 45 s on two lines give 300 s.
    clock::Clock::Duration retry = clock::Clock::Duration::zero();
    std::istringstream lines(ran.output);
    std::string line;
    while (std::getline(lines, line)) retry = std::max(retry, structuredRetryAfter(line, now));
    return Fail(newLimitReadError(std::string(kLimitsReadFailed), retry));
  }
  std::istringstream output(ran.output);
  return parseClaudeUsage(worker, output);
}

}  // namespace vorn::aiworker
