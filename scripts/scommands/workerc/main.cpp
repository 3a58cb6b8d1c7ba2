/*
 * Turns the options of one worker command into a running task service, or with --check into a
 * report on its surroundings. Validate rejects bad options while parsing; Run then goes step by
 * step from identity to runner binary, agent programs and sandbox, and a failing step returns
 * before the later ones start. A signal task runs beside these steps and shares two things with
 * them: the run's context, which it cancels, and the output lock behind WriteLine. The agent map
 * is built by agents, has its programs replaced by full paths in checkAgents, and is then moved
 * into the worker.
 */
#include "scripts/scommands/workerc/main.h"

#include <ostream>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "app/terminal/errors.h"
#include "app/terminal/option_fields.h"
#include "app/terminal/working_dir.h"
#include "platform/base/process_env.h"
#include "platform/clock/clock.h"
#include "platform/fs/file_system.h"
#include "platform/fs/resolve.h"
#include "platform/fs/temp_file.h"
#include "platform/gosem/duration.h"
#include "platform/gosem/rfc3339.h"
#include "platform/gosem/strings.h"
#include "platform/process/limited_buffer.h"
#include "platform/process/look_path.h"
#include "platform/process/process_launcher.h"
#include "scripts/appdef/app_def.h"
#include "scripts/appdef/build_settings.h"
#include "scripts/sservices/account/client.h"
#include "scripts/sservices/aiworker/codex.h"
#include "scripts/sservices/aiworker/run.h"
#include "scripts/sservices/aiworker/runner_binary.h"
#include "scripts/sservices/aiworker/sandbox.h"
#include "scripts/sservices/aiworker/workspace.h"

namespace vorn::workerc {
namespace {

// What `codex login status` may print that is kept for the message.
constexpr std::size_t kLoginStatusBytes = 64 * 1024;

// Rounds down, not towards zero, so half a second before the epoch gives -1 and not 0.
std::int64_t UnixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

// What the browser image runs with Node.js to prove that headless Chromium starts with its own
// sandbox: Playwright as the global @playwright/mcp package carries it, one page, then the
// ready line; any failure prints the error and exits with status 1.
constexpr std::string_view kChromiumCheckScript = R"js(
const { execFileSync } = require('child_process');
const path = require('path');
const { createRequire } = require('module');
(async () => {
  try {
    const root = execFileSync('npm', ['root', '-g'], { encoding: 'utf8' }).trim();
    const load = createRequire(path.join(root, '@playwright', 'mcp', 'package.json'));
    const { chromium } = load('playwright');
    const browser = await chromium.launch({ headless: true, chromiumSandbox: true });
    const page = await browser.newPage();
    await page.goto('about:blank');
    await browser.close();
    console.log('Chromium sandbox ready');
  } catch (error) {
    console.error(String((error && error.stack) || error));
    process.exit(1);
  }
})();
)js";

}  // namespace

Expected<std::string> RunningProgram(const fs::FileSystem& disk) {
  VORN_ASSIGN_OR_RETURN(std::string path, disk.ReadLink("proc/self/exe"),
                        "find the running program");
  constexpr std::string_view kDeleted = " (deleted)";
  // The mark is cut by length, so "/opt/vorn (deleted)" becomes "/opt/vorn"; a path without it is
  // returned unchanged.
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

Expected<AgentMap> agents(const AIWorkerOptions& o) {
  // The last column is a reference into the options, so no program name is copied until an agent
  // is put in the map.
  const std::tuple<std::string_view, std::int64_t, std::int64_t, const std::string&> rows[] = {
      {"codex", o.Codex, o.CodexPlans, o.CodexBinary},
      {"claude", o.Claude, o.ClaudePlans, o.ClaudeBinary},
  };
  AgentMap out;
  for (const auto& [name, execute, plan, binary] : rows) {
    // Each count is tested alone before the two are added. Otherwise -1 and 1 would sum to 0 and
    // pass for a disabled agent, and huge counts could overflow the sum.
    const auto out_of_range = [](std::int64_t n) { return n < 0 || n > kMaxAgentLanes; };
    if (out_of_range(execute) || out_of_range(plan)) {
      return FailInvalid("--{} and --{}-plans must be between 0 and {}", name, name,
                         kMaxAgentLanes);
    }
    // A disabled agent is skipped before its program is looked at, so a blank --codex-binary is
    // accepted when both Codex counts are 0.
    if (execute + plan == 0) continue;
    // Trimming serves the test only; the map gets the program text as it was given.
    if (gosem::TrimSpace(binary).empty()) return FailInvalid("--{}-binary is empty", name);
    out.emplace(std::string(name), AgentConfig{.Binary = binary, .Execute = execute, .Plan = plan});
  }
  if (out.empty()) return FailInvalid(std::string(kNoLanes));
  return out;
}

// ---- signals ----------------------------------------------------------------------------------

std::unique_ptr<SignalHandler> handleSignals(const Context& ctx, Canceller cancel,
                                             std::chrono::nanoseconds drain_timeout,
                                             clock::Clock& clock, LineWriter out,
                                             const appcore::SignalCanceller* signals) {
  // The constructor is private and open to this friend function only, so std::make_unique cannot
  // be used here.
  std::unique_ptr<SignalHandler> handler(new SignalHandler());
  handler->cancel_ = cancel;
  // The first signal ends the wait for it, the second the wait for the drain; both waits
  // also end with `ctx`.
  auto [first_ctx, first] = ctx.WithCancel();
  // Both contexts are children of the run's context and siblings of each other: cancelling the
  // first leaves the second waiting, while the end of the run releases both.
  auto [second_ctx, second] = ctx.WithCancel();
  // Without a canceller nothing cancels the first context early, so the task simply waits for the
  // run to end.
  if (signals != nullptr) {
    // The count is on the heap so that copies of the callback share it. Signal 1 cancels the first
    // context; signal 2 and later ones go to the second.
    auto count = std::make_shared<int>(0);  // the receiver's own: one watcher thread calls it
    handler->handover_ = signals->HandOver([count, first, second](int) {
      (++*count == 1 ? first : second).Cancel();
    });
  }
  // The raw pointer stays good because the handler lives on the heap, where moving its unique_ptr
  // does not move it, and because its destructor joins the task before the members go.
  SignalHandler* self = handler.get();
  // The clock is captured by reference and must outlive the handler; the contexts, the canceller
  // and the writer are the task's own copies.
  handler->task_ = std::jthread([self, ctx, cancel, drain_timeout, &clock, out = std::move(out),
                                 first_ctx = first_ctx, second_ctx = second_ctx] {
    // The wait has no deadline of its own, and its result does not say which event ended it; the
    // test of the run's context below does.
    IgnoreError(first_ctx.WaitUntil(Context::Clock::time_point::max()),
                "the wait ends with the first signal or with the run");
    // Without this test a run that ends normally would still raise the drain signal and print the
    // stopping line.
    if (!ctx.Done()) {
      if (drain_timeout <= std::chrono::nanoseconds::zero()) {
        cancel.Cancel();
      } else {
        // The deadline is taken before the signal is raised, so the time-out runs from the
        // first signal however late this task is scheduled.
        const clock::Clock::MonotonicTime deadline = clock.DeadlineAfter(drain_timeout);
        // The signal is raised before the line is written, so slow output does not delay the stop
        // in claiming.
        self->drain_->Raise();
        out("Stopping: running tasks may finish within " + gosem::FormatDuration(drain_timeout) +
            "; no new tasks are claimed. Interrupt again to stop now.");
        IgnoreError(clock.SleepUntil(second_ctx, deadline),
                    "the drain ends with its time-out, the second signal or the run");
        // Reached after the time-out, the second signal or the run's own end; in the last case the
        // context is already over.
        cancel.Cancel();
      }
    }
    self->StopListening();
  });
  return handler;
}

// Called by both the task and the destructor, in either order. The first caller takes the handover
// out under the lock and the other finds null, so it is given back once.
void SignalHandler::StopListening() {
  // Declared outside the locked block so that the handover is destroyed after the lock is
  // released; its destructor never runs while this thread holds the mutex.
  std::unique_ptr<appcore::SignalCanceller::Handover> handover;
  {
    const std::scoped_lock lock(mu_);
    handover = std::move(handover_);
  }
}

SignalHandler::~SignalHandler() {
  // The order matters: signals are given back first, then the context is cancelled, then the task
  // is joined. Joining before cancelling could block for good, since the task may be waiting for a
  // signal that no longer reaches it.
  StopListening();
  cancel_.Cancel();
  // There is no thread to join if starting it threw in handleSignals and the half-built handler is
  // being destroyed.
  if (task_.joinable()) task_.join();
}

// ---- the command ------------------------------------------------------------------------------

terminal::OptionFields<AIWorkerOptions> Command::DescribeOptions() {
  using O = AIWorkerOptions;
  // Each row ties a field to its flag and help text. Defaults come from the initialisers in
  // AIWorkerOptions, so one repeated in a help text, such as the chat default of 1, must be
  // changed in both places.
  return terminal::OptionFields<O>()
      .Option("ChatLanes", &O::ChatLanes, "chat",
              "initial independent dashboard chat capacity (default 1)")
      .Option("Audits", &O::Audits, "audits", "public website audit lanes (0 disables; 1 enables)")
      .Option("AuditImage", &O::AuditImage, "audit-image", "pinned website scanner image")
      .Option("BrowserConfig", &O::BrowserConfig, "browser-config",
              "optional browser configuration JSON; disabled by default")
      .Option("RunnerBinary", &O::RunnerBinary, "runner-binary",
              "statically linked Linux vorn run in the sandbox (development builds; releases "
              "download their own)")
      .Option("DockerSocket", &O::DockerSocket, "docker-socket",
              "Docker socket the sandbox's API filter connects to")
      .Option("Registries", &O::Registries, "registries",
              "comma-separated image registries the sandbox may pull from (default: public "
              "registries)")
      .Option("Codex", &O::Codex, "codex",
              "tasks Codex executes at a time, each on another repository (0 disables)")
      .Option("CodexPlans", &O::CodexPlans, "codex-plans",
              "plans Codex prepares at a time (0 disables)")
      .Option("CodexBinary", &O::CodexBinary, "codex-binary", "Codex CLI binary")
      .Option("Claude", &O::Claude, "claude",
              "tasks Claude Code executes at a time, each on another repository (0 disables)")
      .Option("ClaudePlans", &O::ClaudePlans, "claude-plans",
              "plans Claude Code prepares at a time (0 disables)")
      .Option("ClaudeBinary", &O::ClaudeBinary, "claude-binary", "Claude Code CLI binary")
      .Option("DrainTimeout", &O::DrainTimeout, "drain-timeout",
              "on the first interrupt stop claiming tasks and let running ones finish for this "
              "long (0 stops at once; a second interrupt always does)")
      .Option("Check", &O::Check, "check",
              "check the sign-ins, agents and Docker sandbox, then exit");
}

// The first failing check decides the message, so moving a check changes what a user with several
// mistakes sees. The decoded browser configuration is kept in the command for Run.
Status Command::Validate() {
  const AIWorkerOptions& o = options();
  Expected<aiworker::BrowserConfig> browser =
      aiworker::BrowserConfigJson().ReadText(o.BrowserConfig);
  if (!browser) {
    // Decoding errors get the option's name in front and the invalid-argument code; errors from
    // the configuration's own Validate below pass through as they are.
    return Fail(Error::WithCause("invalid --browser-config: " + browser.error().message(),
                                 browser.error(), ErrorCode::kInvalidArgument));
  }
  VORN_TRY(browser->Validate(), "");
  browser_ = std::move(*browser);
  // The command is declared as taking positional arguments so that they reach this line and fail
  // with its own message.
  if (!args().empty()) return FailInvalid(std::string(kNoPositional));
  // The image name is checked even when audits are off. A leading dash could be read as an option
  // on a command line, and white space could split the name; an empty name passes.
  if ((o.Audits != 0 && o.Audits != 1) || o.AuditImage.starts_with('-') ||
      o.AuditImage.find_first_of(" \t\r\n") != std::string::npos) {
    return FailInvalid(std::string(kInvalidAudit));
  }
  if (o.ChatLanes < 0 || o.ChatLanes > kMaxChatLanes) return FailInvalid(std::string(kChatRange));
  if (o.DrainTimeout < std::chrono::nanoseconds::zero()) {
    return FailInvalid(std::string(kNegativeDrain));
  }
  // Called for its errors only; the map is dropped, and Run builds a fresh one from the same
  // options.
  VORN_TRY(agents(o), "");
  return Ok();
}

// Text, newline and flush happen under one lock, so lines from the signal task cannot mix with
// these. During Run the pointer leads to the worker's own output lock.
void Command::WriteLine(std::string_view line) const {
  const std::scoped_lock lock(*out_mu_);
  world_->out << line << '\n';
  world_->out.flush();
}

// Changes the map in place as it goes, so after a failure the agents already handled keep their
// resolved paths.
Status Command::checkAgents(const Context& ctx, AgentMap& agents) const {
  // An unset PATH is treated as an empty list.
  const std::string path_list = world_->env.Lookup("PATH").value_or("");
  for (auto& [name, agent] : agents) {
    VORN_TRY(ctx.Check(), "");
    Expected<std::string> resolved = process::LookPath(agent.Binary, path_list);
    if (!resolved) {
      return Fail(Error::Wrap(fmt::format("{} lanes need {}", name, agent.Binary),
                              resolved.error()));
    }
    // Stored before anything is started, so the sign-in check, the sandbox check and the worker
    // all use this same resolved program.
    agent.Binary = std::move(*resolved);
    WriteLine(fmt::format("{}: {} execution and {} planning lanes ({})", name, agent.Execute,
                          agent.Plan, agent.Binary));
    if (name == "codex" && options().Check) {
      // Both output streams go into one bounded buffer, so the message carries the program's words
      // whichever stream it used.
      process::LimitedBuffer output(kLoginStatusBytes);
      process::Command status = aiworker::killProcess(
          {.program = agent.Binary, .args = {"login", "status"}});
      status.stdout_to = output.Sink();
      status.stderr_to = output.Sink();
      const Expected<process::Result> ran = world_->launcher.Run(ctx, status);
      if (!ran) {
        // A cancelled run also makes the launch fail; returning that error as it is keeps an
        // interrupt from being reported as a missing sign-in.
        if (ctx.Done()) return Fail(ran.error());
        return Fail(Error::WithCause("codex is not signed in (run codex login): " +
                                         std::string(gosem::TrimSpace(output.data())),
                                     ran.error(), ErrorCode::kFailedPrecondition));
      }
      WriteLine("codex: signed in");
    }
    if (name == "claude") {
      const std::string& system = world_->system_name().system;
      if (system != "Linux" && system != "Darwin") {
        return Fail(std::string(kClaudePlatform), ErrorCode::kFailedPrecondition);
      }
    }
  }
  return Ok();
}

// The architecture comes first because both ways of getting the binary need it: one to choose the
// release, and both for the final check.
Expected<std::string> Command::runnerBinary(const Context& ctx, std::string_view start,
                                            std::string_view root) const {
  const AIWorkerOptions& o = options();
  Expected<std::string> arch = aiworker::DockerArch(ctx, world_->launcher, "docker");
  if (!arch) return Fail(Error::Wrap("the AI worker runs scripts in Docker", arch.error()));
  std::string path;
  if (!o.RunnerBinary.empty()) {
    // A relative path is joined to the start directory: "/work" and "build/vorn" give
    // "/work/build/vorn".
    const std::string given = o.RunnerBinary.starts_with('/')
                                  ? o.RunnerBinary
                                  : std::string(start) + "/" + o.RunnerBinary;
    VORN_ASSIGN_OR_RETURN(path, fs::EvalSymlinks(world_->disk, given), "");
  } else {
    const aiworker::RunnerBinarySource source{
        .http = world_->http,
        .disk = world_->disk,
        .launcher = world_->launcher,
        .keyring = std::string(appdef::kRunnerReleaseKeyring)};
    VORN_ASSIGN_OR_RETURN(path,
                          source.Resolve(ctx, appdef::kRunnerReleaseLocation,
                                         appdef::Version(world_->disk), *arch, root, world_->err),
                          "");
  }
  // A binary given by option and one from a release both pass through this check before the path
  // is returned.
  VORN_TRY(aiworker::CheckRunnerBinary(world_->disk, path, *arch), "");
  return path;
}

// The order of the local variables is part of the design. They are destroyed in reverse: first the
// signal handler, which joins its task, then the guard that restores the output lock, then the
// worker that owns the borrowed lock.
Status Command::Run(const Context& ctx) {
  const AIWorkerOptions& o = options();
  // 1. to 3. The start directory and the identity of the signed-in login there.
  VORN_ASSIGN_OR_RETURN(const std::string start, terminal::WorkingDirectory(ctx), "");
  VORN_ASSIGN_OR_RETURN(const account::Client account, account::NewDefault(*world_), "");
  VORN_ASSIGN_OR_RETURN(const auto login, account.WorkerIdentity(ctx), "");
  VORN_ASSIGN_OR_RETURN(const aiworker::Identity identity,
                        aiworker::WorkerIdentity(world_->disk, world_->random, start,
                                                 account.Origin, login.first, login.second),
                        "");
  // 4. The program the sandbox runs as its host side.
  VORN_ASSIGN_OR_RETURN(const std::string program, RunningProgram(world_->disk), "");

  // The worker service, filled in at step 12. Its log and this command's lines share one
  // lock, so that the stopping line of an interrupt never splits a log message.
  aiworker::Client client(account);
  client.WorkerID = identity.WorkerID;
  client.Clock = &world_->clock;
  aiworker::Worker worker(client, world_->clock);
  // Puts the command's own mutex back on every way out, including early error returns. It holds a
  // reference to the member in use and a second owner of the original.
  struct SharedOutput {
    std::shared_ptr<std::mutex>& in_use;
    std::shared_ptr<std::mutex> own;
    ~SharedOutput() { in_use = std::move(own); }
  } shared_output{out_mu_, out_mu_};
  // An aliasing pointer: it points at the worker's mutex but shares ownership of the command's
  // original one. It does not keep the worker alive, so it must be replaced before the worker is
  // destroyed.
  out_mu_ = std::shared_ptr<std::mutex>(shared_output.own, &worker.outputMu);

  // 5. Everything below runs under the run's own context, which the signals end.
  auto [run_ctx, cancel] = ctx.WithCancel();
  // Started before the slow steps so that an interrupt can end them too. The line writer uses this
  // command, which must stay alive until the handler is gone.
  const std::unique_ptr<SignalHandler> signals =
      handleSignals(run_ctx, cancel, o.DrainTimeout, world_->clock,
                    [this](std::string_view line) { WriteLine(line); }, appcore::SignalsOf(ctx));

  // 6. The session.
  if (o.Check) {
    VORN_ASSIGN_OR_RETURN(const auto expires, account.WorkerSessionExpires(run_ctx), "");
    const auto hours = std::chrono::duration_cast<std::chrono::hours>(expires - world_->clock.Now());
    // Whole days only, with the remainder dropped: 47 hours left prints as 1 day.
    WriteLine(fmt::format("vorn: signed in as {}; session expires {} (in {} days)", login.first,
                          gosem::FormatRfc3339(gosem::Time{.unix_seconds = UnixSeconds(expires)}),
                          hours.count() / 24));
  }
  // 7. The runner binary.
  VORN_ASSIGN_OR_RETURN(const std::string runner, runnerBinary(run_ctx, start, identity.Root), "");
  // 8. The agents.
  VORN_ASSIGN_OR_RETURN(AgentMap checked, agents(o), "");
  // Replaces the program names in the map, so it must come before the Codex sandbox check and the
  // move into the worker.
  VORN_TRY(checkAgents(run_ctx, checked), "");
  // 9. The Codex filesystem sandbox.
  if (o.Check && checked.contains("codex")) {
    VORN_TRY(aiworker::CheckCodexSandbox(run_ctx, world_->launcher, world_->disk,
                                         checked.at("codex").Binary, identity.Root,
                                         ProcessEnvironment()),
             "");
    WriteLine("codex: filesystem sandbox is ready");
  }
  // 10. The Docker sandbox.
  aiworker::Sandbox sandbox(world_->http, world_->disk);
  sandbox.Binary = runner;
  sandbox.HostVorn = program;
  sandbox.CacheDir = identity.Root;
  sandbox.Socket = o.DockerSocket;
  sandbox.Registries = o.Registries;
  sandbox.Owner = identity.WorkerID;
  sandbox.HelperImage = std::string(appdef::kSandboxHelperImage);
  VORN_TRY(sandbox.Check(run_ctx), "");
  VORN_TRY(sandbox.checkChromiumImage(run_ctx, kChromiumCheckScript, browser_), "");
  // With audits off, the scanner image is not checked at all.
  if (o.Audits > 0) VORN_TRY(sandbox.CheckAudit(run_ctx, o.AuditImage, kChromiumCheckScript), "");
  // 11.
  if (o.Check) {
    // A check ends here, before the worker is filled in, so it serves no tasks; the handler's
    // destructor still cancels the run's context and joins its task.
    WriteLine("sandbox: Docker and the runner binary are ready");
    return Ok();
  }
  // 12. The rest of the worker from the options. The sandbox's scripts come with the sandbox
  // runner: until then the worker has no script runner.
  worker.ChatLanes = o.ChatLanes;
  worker.Audits = o.Audits;
  worker.Root = identity.Root;
  // The map is moved out, so nothing below may read it.
  worker.Agents = std::move(checked);
  // This and the other pointers lead into the outside world object, which must outlive the worker.
  worker.Disk = &world_->disk;
  worker.TempDir = fs::SystemTempDir(world_->env.Lookup("TMPDIR"));
  worker.Random = &world_->random;
  worker.HostName = world_->host_name();
  worker.SearchPath = world_->env.Lookup("PATH").value_or("");
  worker.Launcher = &world_->launcher;
  worker.Environment = ProcessEnvironment();
  worker.Output = &world_->out;
  // A plain pointer into the handler's shared signal; it holds through Serve because the handler
  // is destroyed only when Run returns.
  worker.Drain = signals->drain().get();
  // 13.
  WriteLine(fmt::format("Vorn AI worker {} ({}): starting task service",
                        appdef::Version(world_->disk), identity.WorkerID));
  // The drain signal alone leaves this context running. It ends when the drain is over, at a first
  // signal without drain time, or with the caller's context.
  return worker.Serve(run_ctx);
}

}  // namespace vorn::workerc
