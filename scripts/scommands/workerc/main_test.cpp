/*
 * Tests the worker command in two groups. The first parses options and checks agents against a
 * fake outside world, where real files stand in for the programs but the launcher only plays back
 * prepared responses. The second sends real signals to the test process and watches a run context
 * and its parent, with a fake clock measuring the drain. Waits on other threads carry a 30-second
 * real-time limit, so a lost signal fails a test instead of hanging it at that wait.
 */
#include "scripts/scommands/workerc/main.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/terminal/arg_decoder.h"
#include "platform/clock/testing/fake_clock.h"
#include "platform/outside/testing/fake_outside.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::workerc {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Pair;
using vorn::testing::ErrorIs;
using vorn::testing::HasError;
using vorn::testing::IsOk;
using vorn::testing::ScopedTempDir;

class AIWorkerCommandTest : public ::testing::Test {
 protected:
  // Parses as the command line would, but variables come from the given map and not from the
  // process, so the machine's environment cannot change a result.
  Expected<std::unique_ptr<terminal::ParsedCommand>> Parse(
      std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    terminal::ArgDecoder decoder(terminal::ArgDecoderOptions{
        .set_name = "worker:ai:run", .prefix = "VORN", .env = [env](std::string_view name) {
          const auto it = env.find(std::string(name));
          return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
        }});
    return command_.Parse(decoder, args);
  }
  // The cast is to a reference, so a parsed command of another type throws instead of giving null.
  static const Command& As(const std::unique_ptr<terminal::ParsedCommand>& parsed) {
    return dynamic_cast<const Command&>(*parsed);
  }

  // Declared before the command, which keeps a pointer to it, and so destroyed after it.
  outside::testing::FakeOutside world_;
  Command command_{world_};
};

TEST_F(AIWorkerCommandTest, NoOptionsGiveOneCodexLaneFourPlansAndOneChat) {
  Expected<std::unique_ptr<terminal::ParsedCommand>> parsed = Parse({});
  ASSERT_THAT(parsed, IsOk());
  const AIWorkerOptions& o = As(*parsed).parsed_options();
  EXPECT_EQ(o.ChatLanes, 1);
  EXPECT_EQ(o.Audits, 0);
  EXPECT_EQ(o.AuditImage, "vorn-website-auditor:1");
  EXPECT_EQ(o.DockerSocket, "/var/run/docker.sock");
  EXPECT_EQ(o.DrainTimeout, 0ns);
  EXPECT_FALSE(o.Check);
  EXPECT_FALSE(As(*parsed).browser().Enabled);
  // Claude is missing from the map because both its counts default to 0.
  EXPECT_THAT(agents(o), ::testing::Optional(ElementsAre(
                             Pair("codex", AgentConfig{.Binary = "codex", .Execute = 1, .Plan = 4}))));
}

TEST_F(AIWorkerCommandTest, OptionsAndTheirVariablesAreCheckedInOrder) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    // A text ending in ": " is compared as a prefix, since the rest comes from the JSON decoder;
    // other texts go to the error matcher as they are.
    std::string want;  // empty: parses
  };
  // Rows with two mistakes fix which check comes first: --chat=65 with --codex=17 must report the
  // chat range. The row with an empty --codex-binary and no Codex lanes must parse, because
  // disabled agents are skipped before their program is checked.
  const Case cases[] = {
      {{"--codex=0", "--codex-plans=0"}, {}, std::string(kNoLanes)},
      {{"--codex=17"}, {}, "--codex and --codex-plans must be between 0 and 16"},
      {{"--codex-plans=-1"}, {}, "--codex and --codex-plans must be between 0 and 16"},
      {{}, {{"VORN_CODEX-PLANS", "-1"}}, "--codex and --codex-plans must be between 0 and 16"},
      {{"--claude-plans=17"}, {}, "--claude and --claude-plans must be between 0 and 16"},
      {{"--claude=1", "--claude-binary= "}, {}, "--claude-binary is empty"},
      {{"--codex-binary=", "--codex=0", "--codex-plans=0", "--claude=1"}, {}, ""},
      {{"--chat=65"}, {}, std::string(kChatRange)},
      {{"--chat=-1"}, {}, std::string(kChatRange)},
      {{"--chat=0"}, {}, ""},
      {{"--chat=64", "--audits=1"}, {}, ""},
      {{"--audits=2"}, {}, std::string(kInvalidAudit)},
      {{"--audit-image=-x"}, {}, std::string(kInvalidAudit)},
      {{"--audit-image=a b"}, {}, std::string(kInvalidAudit)},
      {{"--audit-image=a\tb"}, {}, std::string(kInvalidAudit)},
      {{"--audit-image="}, {}, ""},
      {{"--drain-timeout=-1s"}, {}, std::string(kNegativeDrain)},
      {{"extra"}, {}, std::string(kNoPositional)},
      {{"--browser-config={\"memoryMiB\":-1}"}, {}, "invalid browser resource configuration"},
      // The order of the checks: browser, positional, audits, chat, drain, lanes.
      {{"--chat=65", "--codex=17"}, {}, std::string(kChatRange)},
      {{"--drain-timeout=-1s", "--codex=17"}, {}, std::string(kNegativeDrain)},
      {{"--audits=2", "--chat=65"}, {}, std::string(kInvalidAudit)},
      {{"--browser-config=[1]", "extra"}, {}, "invalid --browser-config: "},
      {{"--audits=2", "extra"}, {}, std::string(kNoPositional)},
  };
  for (const Case& c : cases) {
    // Names the failing row's arguments, since the rows share the same assertions.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Expected<std::unique_ptr<terminal::ParsedCommand>> parsed = Parse(c.args, c.env);
    if (c.want.empty()) {
      EXPECT_THAT(parsed, IsOk());
    } else if (c.want.ends_with(": ")) {
      // An assertion that ends the test, because reading the error of a successful result below
      // would be invalid.
      ASSERT_FALSE(parsed.has_value());
      EXPECT_THAT(parsed.error().message(), ::testing::StartsWith(c.want));
    } else {
      EXPECT_THAT(parsed, ErrorIs(c.want));
      EXPECT_THAT(parsed, HasError(ErrorCode::kInvalidArgument));
    }
  }
}

TEST_F(AIWorkerCommandTest, AgentsAreResolvedReportedAndCodexMustBeSignedIn) {
  ScopedTempDir bin;
  const std::string codex = bin.path() + "/codex";
  // The file only has to exist and be executable for the PATH search to find it; the fake launcher
  // answers in its place.
  std::ofstream(codex) << "#!/bin/sh\n";
  std::filesystem::permissions(codex, std::filesystem::perms::owner_all);
  world_.env.set("PATH", bin.path());

  // The --check flag is what makes checkAgents ask for the Codex sign-in.
  Expected<std::unique_ptr<terminal::ParsedCommand>> parsed = Parse({"--check", "--claude=1"});
  ASSERT_THAT(parsed, IsOk());
  const Command& command = As(*parsed);
  Expected<AgentMap> lanes = agents(command.parsed_options());
  ASSERT_THAT(lanes, IsOk());
  // claude is not on PATH.
  EXPECT_THAT(command.checkAgents(Context::Background(), *lanes),
              ErrorIs("claude lanes need claude: exec: \"claude\": executable file not found in "
                      "$PATH"));

  // A fresh map with Codex alone, so the missing Claude program cannot end the call first.
  AgentMap only_codex = {{"codex", {.Binary = "codex", .Execute = 1, .Plan = 4}}};
  // The spaces and newline around the text show that the message is trimmed.
  world_.launcher.AddResponse({.exit_code = 1, .stdout_data = "  Not logged in\n"});
  EXPECT_THAT(command.checkAgents(Context::Background(), only_codex),
              ErrorIs("codex is not signed in (run codex login): Not logged in"));
  // An empty response counts as success. By now the map already holds the full path from the
  // failed call, so this call resolves a path and not a bare name.
  world_.launcher.AddResponse({});
  ASSERT_THAT(command.checkAgents(Context::Background(), only_codex), IsOk());
  EXPECT_EQ(only_codex.at("codex").Binary, codex);
  const std::vector<process::Command> ran = world_.launcher.commands();
  // Two launches, one for each Codex-only call: the call that failed on Claude started nothing.
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[1].program, codex);
  EXPECT_THAT(ran[1].args, ElementsAre("login", "status"));
  // The lanes line appears twice because it is written before the sign-in is checked, so the
  // failed call left one as well.
  EXPECT_EQ(world_.out.str(),
            "codex: 1 execution and 4 planning lanes (" + codex + ")\n"
            "codex: 1 execution and 4 planning lanes (" + codex + ")\n"
            "codex: signed in\n");
}

TEST_F(AIWorkerCommandTest, ClaudeLanesNeedLinuxOrMacOS) {
  ScopedTempDir bin;
  const std::string claude = bin.path() + "/claude";
  std::ofstream(claude) << "#!/bin/sh\n";
  std::filesystem::permissions(claude, std::filesystem::perms::owner_all);
  world_.env.set("PATH", bin.path());
  for (const char* system : {"Linux", "Darwin", "Windows_NT"}) {
    SCOPED_TRACE(system);
    const outside::Outside& fake = world_;
    // Built by hand from the fake's parts so that only the system name differs. It is declared
    // before the command, which keeps a pointer to it.
    const outside::Outside on_system{.disk = fake.disk,
                                     .clock = fake.clock,
                                     .launcher = fake.launcher,
                                     .http = fake.http,
                                     .random = fake.random,
                                     .in = fake.in,
                                     .out = fake.out,
                                     .err = fake.err,
                                     .env = fake.env,
                                     .console = fake.console,
                                     .system_name = outside::SystemName{.system = system}};
    const Command command(on_system);
    // Made anew for each system, because checkAgents replaces the program name in the map.
    AgentMap lanes = {{"claude", {.Binary = "claude", .Execute = 1}}};
    const Status checked = command.checkAgents(Context::Background(), lanes);
    // The program is found on all three systems, so the failure here can come only from the system
    // name.
    if (std::string_view(system) == "Windows_NT") {
      EXPECT_THAT(checked, ErrorIs(std::string(kClaudePlatform)));
    } else {
      EXPECT_THAT(checked, IsOk());
    }
  }
}

// handleSignals under start-up's canceller, signals sent to this process.
class HandleSignalsTest : public ::testing::Test {
 protected:
  // Builds the chain of a real start: the canceller's context, a root that carries the canceller,
  // and a child playing the run's context. A test can then tell a cancelled run, where only the
  // child is done, from a cancelled process, where the root is done too.
  void SetUp() override {
    auto signals = appcore::SignalCanceller::Start(Context::Background());
    ASSERT_THAT(signals, IsOk());
    signals_ = std::move(*signals);
    root_ = appcore::WithSignals(signals_->context(), *signals_);
    std::tie(ctx_, cancel_) = root_.WithCancel();
  }
  // The writer is called on the handler's thread, so it takes the lock that guards the collected
  // lines.
  std::unique_ptr<SignalHandler> Handle(std::chrono::nanoseconds drain) {
    return handleSignals(ctx_, cancel_, drain, clock_, [this](std::string_view line) {
      const std::scoped_lock lock(mu_);
      lines_.emplace_back(line);
    }, appcore::SignalsOf(root_));
  }
  // Reads the count before sending and returns once it has grown. Without that wait two quick
  // signals could merge while pending and be seen as one.
  void Interrupt(int signal = SIGINT) {
    const int seen = signals_->signals_seen();
    ASSERT_EQ(::kill(::getpid(), signal), 0);
    ASSERT_TRUE(signals_->AwaitSignalsSeen(seen + 1, 30s));
  }
  // Returns a copy made under the lock, so a test can examine it while the handler's thread may
  // still write.
  std::vector<std::string> lines() {
    const std::scoped_lock lock(mu_);
    return lines_;
  }

  // Declared first and so destroyed last, after the contexts made from it. Handlers are local to
  // the tests and end before any of these members.
  std::unique_ptr<appcore::SignalCanceller> signals_;
  Context root_ = Context::Background();
  Context ctx_ = Context::Background();
  Canceller cancel_ = Context::Background().WithCancel().second;
  clock::FakeClock clock_;
  std::mutex mu_;
  std::vector<std::string> lines_;  // guarded by mu_
};

TEST_F(HandleSignalsTest, WithoutDrainTimeTheFirstSignalCancelsAtOnce) {
  const auto handler = Handle(0s);
  Interrupt(SIGTERM);
  // The 30 seconds are real time and only a limit; the fake clock is not moved in this test.
  EXPECT_THAT(ctx_.WaitUntil(Context::DeadlineAfter(30s)), HasError(ErrorCode::kCancelled));
  EXPECT_FALSE(root_.Done());
  // Without drain time the task cancels directly, so the drain signal stays down and no line is
  // written.
  EXPECT_FALSE(handler->drain()->Raised());
  EXPECT_TRUE(lines().empty());
}

TEST_F(HandleSignalsTest, TheFirstSignalDrainsAndTheSecondStops) {
  const auto handler = Handle(10min);
  Interrupt();
  ASSERT_TRUE(handler->drain()->Await(30s));
  // After one signal only the drain is raised; the run goes on so that its tasks can finish.
  EXPECT_FALSE(ctx_.Done());
  EXPECT_FALSE(root_.Done());
  // Not even the time short of the drain time-out ends it.
  ASSERT_TRUE(clock_.AwaitWaiters(1));
  // Leaves one second of the ten minutes, so the cancellation expected below must come from the
  // second signal and not from the clock.
  clock_.Advance(10min - 1s);
  EXPECT_FALSE(ctx_.Done());
  Interrupt();
  EXPECT_THAT(ctx_.WaitUntil(Context::DeadlineAfter(30s)), HasError(ErrorCode::kCancelled));
  EXPECT_FALSE(root_.Done());
  // The text can be compared right away: the task writes it before it starts the sleep that the
  // test waited for above.
  EXPECT_THAT(lines(), ElementsAre("Stopping: running tasks may finish within 10m0s; no new "
                                   "tasks are claimed. Interrupt again to stop now."));
}

TEST_F(HandleSignalsTest, TheDrainTimeOutStopsWithoutASecondSignal) {
  const auto handler = Handle(90s);
  Interrupt();
  ASSERT_TRUE(handler->drain()->Await(30s));
  // Waiting for the sleeper makes sure the task has reached its timed wait before the clock moves.
  ASSERT_TRUE(clock_.AwaitWaiters(1));
  // Exactly the drain time: reaching the deadline is enough, it need not be passed.
  clock_.Advance(90s);
  EXPECT_THAT(ctx_.WaitUntil(Context::DeadlineAfter(30s)), HasError(ErrorCode::kCancelled));
  EXPECT_FALSE(root_.Done());
  // The 90 seconds are printed in Go's form, 1m30s.
  EXPECT_THAT(lines(), ElementsAre(::testing::HasSubstr("within 1m30s;")));
}

TEST_F(HandleSignalsTest, AfterTheRunSignalsCancelAsForEveryCommand) {
  {
    // No signal comes in this block, so the handler's destructor has to release its waiting task
    // itself; leaving the block shows that it does.
    const auto handler = Handle(10min);
    EXPECT_FALSE(handler->drain()->Raised());
  }
  // The handler's end cancelled the run and gave the signals back.
  EXPECT_TRUE(ctx_.Done());
  EXPECT_FALSE(root_.Done());
  Interrupt();
  // With the handler gone, the signal goes to the start-up canceller again and ends the root
  // context, which signals left alone while a handler was listening.
  EXPECT_THAT(root_.WaitUntil(Context::DeadlineAfter(30s)), HasError(ErrorCode::kCancelled));
}

}  // namespace
}  // namespace vorn::workerc
