/*
 * Drives the Codex client against a real child process, the program VORN_FAKE_CODEX names, rather
 * than a mock, so pipes, exit statuses and kills are exercised for real. The fixture gives each
 * test its own temporary directory and passes the fake a mode and a log path through the
 * environment. Tests then observe two sides: what the client returns, and what the fake wrote to
 * its log about its arguments, directory and received methods. The last two tests run the sandbox
 * preflight over the same fixture and also look at what is left on disk.
 */
#include "scripts/sservices/aiworker/codex.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/process_env.h"
#include "platform/fs/confined_file_system.h"
#include "platform/json/writer.h"
#include "platform/process/posix_process_launcher.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::aiworker {
namespace {

using ::testing::HasSubstr;
using vorn::testing::ErrorContains;
using vorn::testing::IsOk;
using vorn::testing::ScopedTempDir;

// Gives an empty string when the file cannot be opened, so a fake that never wrote its log shows
// up as a failed substring match.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The fixture outlives the locals of a test body, so a client still open at the end of a test is
// closed while the launcher and the directory exist.
class CodexTest : public ::testing::Test {
 protected:
  // The environment of the fake: this process's with its mode and log.
  std::vector<std::string> Environment(const std::string& mode = "") const {
    // Starts from the real environment and appends, so the child also sees whatever the test
    // process was given. The default mode is passed as an empty value.
    std::vector<std::string> env = ProcessEnvironment();
    env.push_back("FAKE_CODEX=" + mode);
    env.push_back("FAKE_CODEX_LOG=" + log_);
    return env;
  }
  // The context passed here governs the life of the process, not just the start. The two read-only
  // paths matter only as argument words that the first test looks for in the log.
  Expected<std::unique_ptr<Codex>> Start(const Context& ctx = Context::Background(),
                                         const std::string& mode = "") {
    return Codex::StartCodex(ctx, launcher_,
                             CodexStart{.executable = VORN_FAKE_CODEX,
                                        .dir = tmp_.path(),
                                        .temp_dir = tmp_.path() + "/t",
                                        .read_only = {"/srv/a", "/srv/b"},
                                        .environment = Environment(mode)});
  }

  process::PosixProcessLauncher launcher_;
  ScopedTempDir tmp_{"codex"};
  // Built from tmp_, so it must stay declared after it: members are initialised in declaration
  // order.
  std::string log_ = tmp_.path() + "/fake.log";
};

TEST_F(CodexTest, StartsWithTheProfilesAndInitialisesFirst) {
  auto codex = Start();
  ASSERT_THAT(codex, IsOk());
  json::Value result;
  ASSERT_THAT((*codex)->Call(Context::Background(), "test/echo",
                             json::Value(json::Object{{"a", 1}}), &result),
              IsOk());
  EXPECT_EQ(json::WriteCompact(result), R"({"a":1})");
  (*codex)->Close();
  // Read after Close, when the process has ended and can add nothing more to the log.
  const std::string log = ReadAll(log_);
  EXPECT_THAT(log, HasSubstr("args --plan-profile=read-only --execute-profile=workspace-write "
                             "--read-only-path=/srv/a --read-only-path=/srv/b app-server "
                             "--listen stdio://\n"));
  // The trailing newline pins the whole path; a subdirectory of it would not match.
  EXPECT_THAT(log, HasSubstr("cwd " + tmp_.path() + "\n"));
  const std::string t = tmp_.path() + "/t";
  // The same directory three times, once each for TMPDIR, TMP and TEMP.
  EXPECT_THAT(log, HasSubstr("tmpdir " + t + " " + t + " " + t + "\n"));
  // One substring spanning both lines proves that no other method was logged between the two.
  EXPECT_THAT(log, HasSubstr("method initialize\nmethod test/echo\n"));
}

TEST_F(CodexTest, ErrorReplyKeepsItsRawPayloadAndMethod) {
  auto codex = Start();
  ASSERT_THAT(codex, IsOk());
  const Status failed =
      (*codex)->Call(Context::Background(), "test/fail", json::Value(json::Object{}), nullptr);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "codex test/fail: boom");
  const auto* rpc = failed.error().As<codexRPCError>();
  ASSERT_NE(rpc, nullptr);
  // The spaces after colons and commas are the point: parsing and rewriting with WriteCompact
  // would drop them, so a match shows the bytes were kept as received.
  EXPECT_EQ(rpc->Raw, R"({"code": -32000, "message": "boom", "data": {"a": [1, 2]}})");
  EXPECT_EQ(rpc->Method, "test/fail");
  // The client goes on after a rejected request.
  EXPECT_THAT((*codex)->Call(Context::Background(), "test/echo", json::Value(), nullptr), IsOk());
}

TEST_F(CodexTest, NotificationsGoToTheHandlerAndRequestsAreRefused) {
  auto codex = Start();
  ASSERT_THAT(codex, IsOk());
  // The handler runs on the client's reader thread while the test body runs on this one, hence the
  // lock on both sides.
  std::mutex mu;
  std::vector<std::string> seen;
  (*codex)->SetNotificationHandler([&](std::string_view method, const json::Value& params) {
    const std::scoped_lock lock(mu);
    seen.push_back(std::string(method) + " " + json::WriteCompact(params));
  });
  json::Value result;
  ASSERT_THAT((*codex)->Call(Context::Background(), "test/ask", json::Value(), &result), IsOk());
  // The fake puts the error code it got for its own request into this result, so the refusal must
  // have reached it before it answered the call.
  EXPECT_EQ(json::WriteCompact(result), R"({"refused":-32601})");
  const std::scoped_lock lock(mu);
  // Checked without waiting, which relies on the notification being handled before Call returns.
  EXPECT_THAT(seen, ::testing::ElementsAre(R"(test/note {"n":1})"));
}

TEST_F(CodexTest, TheEndOfTheProcessFailsCallsAndFiresTheEndSignalOnce) {
  auto codex = Start();
  ASSERT_THAT(codex, IsOk());
  EXPECT_FALSE((*codex)->Ended());
  // Whether this call is already pending when the process exits or is made just afterwards, it
  // must fail with the same message, so the two threads need no ordering.
  std::thread waiter([&] {
    EXPECT_THAT((*codex)->Call(Context::Background(), "test/hang", json::Value(), nullptr),
                ErrorContains("codex app-server ended: exit status 3"));
  });
  const Status exited =
      (*codex)->Call(Context::Background(), "test/exit", json::Value(), nullptr);
  // Joined before the ASSERT below, which may leave the function; destroying a joinable thread
  // would terminate the program.
  waiter.join();
  EXPECT_THAT(exited, ErrorContains("codex app-server ended: exit status 3"));
  // This text is what the fake said on standard error, carried in the same message as the exit
  // status.
  EXPECT_THAT(exited, ErrorContains("fake_codex: exiting as asked"));
  EXPECT_THAT((*codex)->WaitEnded(Context::Background()), IsOk());
  EXPECT_TRUE((*codex)->Ended());
  ASSERT_TRUE((*codex)->EndError().has_value());
  // Later calls fail at once; closing twice is harmless.
  EXPECT_THAT((*codex)->Call(Context::Background(), "test/echo", json::Value(), nullptr),
              ErrorContains("codex app-server ended"));
  (*codex)->Close();
  (*codex)->Close();
}

TEST_F(CodexTest, CloseEndsAProcessThatDoesNotLeave) {
  auto codex = Start();
  ASSERT_THAT(codex, IsOk());
  // An idle app-server must still be running after 200 ms, so the wait ends with the context's
  // error and not with the end signal.
  auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::milliseconds(200));
  EXPECT_THAT((*codex)->WaitEnded(ctx), ErrorContains("deadline"));
  (*codex)->Close();
  EXPECT_TRUE((*codex)->Ended());
  (*codex)->Close();
}

TEST_F(CodexTest, CloseKillsAnAppServerThatOutlivesItsInput) {
  auto codex = Start(Context::Background(), "linger");
  ASSERT_THAT(codex, IsOk());
  const auto started = std::chrono::steady_clock::now();
  (*codex)->Close();
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE((*codex)->Ended());
  // Slightly under the 3 s of kCodexCloseWait, to allow for timing slack. The lower bound shows
  // that Close waited before killing, the upper one that it did not wait for the process to leave
  // by itself.
  EXPECT_GE(took, std::chrono::milliseconds(2900));
  EXPECT_LT(took, std::chrono::seconds(10));
  ASSERT_TRUE((*codex)->EndError().has_value());
  EXPECT_THAT((*codex)->EndError()->message(), HasSubstr("codex app-server ended"));
}

TEST_F(CodexTest, CancellationEndsTheCallAndTheStartContextTheProcess) {
  // Two separate contexts: call_ctx abandons a single request, while start_ctx takes the whole
  // process down.
  auto [start_ctx, stop] = Context::Background().WithCancel();
  auto codex = Start(start_ctx);
  ASSERT_THAT(codex, IsOk());
  auto [call_ctx, cancel_call] = Context::Background().WithCancel();
  std::thread canceller([&] {
    // The delay gives the call time to be under way before it is cancelled.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel_call.Cancel();
  });
  EXPECT_THAT((*codex)->Call(call_ctx, "test/hang", json::Value(), nullptr),
              ErrorContains("context canceled"));
  canceller.join();
  EXPECT_FALSE((*codex)->Ended());  // the process goes on
  stop.Cancel();
  EXPECT_THAT((*codex)->WaitEnded(Context::Background()), IsOk());
  EXPECT_THAT((*codex)->Call(Context::Background(), "test/echo", json::Value(), nullptr),
              ErrorContains("codex app-server ended"));
}

TEST_F(CodexTest, AnOversizedLineEndsTheClient) {
  auto codex = Start();
  ASSERT_THAT(codex, IsOk());
  // 16777216 is kCodexMaxLineBytes, 16 << 20. The pending call receives the reason the client gave
  // up, not a reply.
  EXPECT_THAT((*codex)->Call(Context::Background(), "test/big", json::Value(), nullptr),
              ErrorContains("a line over 16777216 bytes"));
  EXPECT_THAT((*codex)->WaitEnded(Context::Background()), IsOk());
}

TEST_F(CodexTest, StartFailsForAMissingProgramOrARefusedStart) {
  // Times only the missing program; the second start, which does run a process, comes after the
  // check.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_THAT(Codex::StartCodex(Context::Background(), launcher_,
                                CodexStart{.executable = tmp_.path() + "/missing",
                                           .dir = tmp_.path(),
                                           .temp_dir = tmp_.path(),
                                           .environment = Environment()}),
              ErrorContains("start the codex app-server"));
  // Without a process there is no end to wait for: the failure comes at once, not after the
  // 3 s Close gives a running app-server.
  EXPECT_LT(std::chrono::steady_clock::now() - before, kCodexCloseWait);
  // A program that exits before it answers "initialize".
  EXPECT_THAT(Codex::StartCodex(Context::Background(), launcher_,
                                CodexStart{.executable = "/bin/false",
                                           .dir = tmp_.path(),
                                           .temp_dir = tmp_.path(),
                                           .environment = Environment()}),
              ErrorContains("codex app-server ended: exit status 1"));
}

// ---- CheckCodexSandbox ------------------------------------------------------------------------

TEST_F(CodexTest, SandboxCheckStartsBothProfilesInAPrivateTree) {
  // Opened at the root because the preflight is given the absolute path of the temporary
  // directory.
  auto disk = fs::ConfinedFileSystem::Open("/");
  ASSERT_THAT(disk, IsOk());
  EXPECT_THAT(CheckCodexSandbox(Context::Background(), launcher_, **disk, VORN_FAKE_CODEX,
                                tmp_.path(), Environment()),
              IsOk());
  const std::string log = ReadAll(log_);
  // Two adjacent thread starts with no "initialize" between them show that both profiles were
  // tried on one app-server.
  EXPECT_THAT(log, HasSubstr("method thread/start\nmethod thread/start\n"));
  // Only the prefix of the private directory's name is matched, as the rest is not fixed here.
  EXPECT_THAT(log, HasSubstr("cwd " + tmp_.path() + "/.codex-sandbox-"));
  // The tree is gone: only the log is left.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(tmp_.path())) {
    left.push_back(e.path().filename().string());
  }
  // The log survives because it lies directly in the temporary directory, beside the private tree
  // and not inside it.
  EXPECT_THAT(left, ::testing::ElementsAre("fake.log"));
}

// In the first case the plan profile passes and execute is refused, so the message must name
// execute and then quote the error of the failed call in full. The second case never gets an
// answer to its thread start and runs into the 500 ms budget.
TEST_F(CodexTest, SandboxCheckFailures) {
  auto disk = fs::ConfinedFileSystem::Open("/");
  ASSERT_THAT(disk, IsOk());
  EXPECT_THAT(CheckCodexSandbox(Context::Background(), launcher_, **disk, VORN_FAKE_CODEX,
                                tmp_.path(), Environment("reject-execute")),
              ErrorContains("codex filesystem sandbox rejected the execute profile: codex "
                            "thread/start: sandbox cannot enforce profile execute"));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THAT(CheckCodexSandbox(Context::Background(), launcher_, **disk, VORN_FAKE_CODEX,
                                tmp_.path(), Environment("hang-thread"),
                                std::chrono::milliseconds(500)),
              ErrorContains("codex filesystem sandbox check did not finish within 500ms"));
  // Leaves room for the budget plus the up to 3 s that closing the app-server may take, about 3.5
  // s together.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  std::size_t left = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(tmp_.path())) ++left;
  // The one entry is the log both runs share, so each failure path removed its private tree too.
  EXPECT_EQ(left, 1u);
}

}  // namespace
}  // namespace vorn::aiworker
