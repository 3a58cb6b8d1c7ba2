// login, logout, mcp and the version commands through the test build's binary, against the
// fake account service on the compiled-in loopback origin.

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/context.h"
#include "platform/base/process_env.h"
#include "platform/clock/clock.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/confined_file_system.h"
#include "platform/process/command.h"
#include "platform/process/process_launcher.h"
#include "scripts/appdef/build_settings.h"
#include "scripts/sservices/account/store.h"
#include "scripts/sservices/account/testing/cli_fixture.h"
#include "scripts/sservices/account/testing/fake_account_service.h"
#include "testing/expected_matchers.h"

namespace vorn::accountc {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using account::testing::CliFixture;
using account::testing::FakeReply;
using account::testing::FakeRequest;
using account::testing::SessionInfo;
using vorn::testing::IsOk;
using namespace std::chrono_literals;

// A well-formed connection ID, so that runs using it get past the ID check and reach the later
// ones.
constexpr std::string_view kConnection = "6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f";

// A file that cannot be opened reads as empty text, so a missing file shows up as a failed
// comparison in the caller.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces the whole file. The stream is a temporary that closes at the end of its statement, so
// the text is on disk before the next program run starts.
void WriteAll(const std::string& path, std::string_view text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Keeps the nine permission bits. A failed stat gives 0, which equals none of the modes the tests
// expect.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

std::int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

FakeReply Json(std::string body) {
  return FakeReply{.status = 200,
                   .headers = {{"Content-Type", "application/json"}},
                   .body = std::move(body)};
}

// The expiry lies 3600 seconds ahead of this machine's clock, so the session stays valid for the
// length of a test. The mode is pasted in as it is and must need no JSON escaping.
std::string Session(std::string_view mode) {
  return R"({"session_token":"session-secret-9","token_type":"DPoP","account_id":"acc-1",)"
         R"("device_id":"dev-1","mode":")" +
         std::string(mode) + R"(","session_expires_at":)" + std::to_string(UnixNow() + 3600) +
         R"(,"server_time":)" + std::to_string(UnixNow()) + "}";
}

// gtest builds a new object for each test, so every test starts its own CliFixture and begins with
// empty printed_ text.
class AccountCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<std::string> program = LookupProcessEnv("VORN_BINARY");
    ASSERT_TRUE(program.has_value()) << "VORN_BINARY names the vorn program";
    // The skip returns from SetUp with cli_ still null; gtest then leaves out the test body, which
    // would otherwise dereference it.
    if (const std::optional<std::string> why = account::testing::OriginMismatch()) {
      GTEST_SKIP() << *why;
    }
    Expected<std::unique_ptr<CliFixture>> fixture = CliFixture::Start(*program);
    ASSERT_THAT(fixture, IsOk());
    cli_ = std::move(*fixture);
  }

  // Every text the runs printed, for the check that no secret shows.
  void Keep(const process::Result& result) {
    // Stdout goes in before stderr and runs follow in order, so printed_ begins with the stdout of
    // the first run. The desktop login test relies on this for its StartsWith check.
    printed_ += result.captured_stdout;
    printed_ += result.captured_stderr;
  }

  // A nonzero exit code is not a failure here; the caller checks it. The program gets empty input,
  // so tests that must feed it messages use cli_->Run or the launcher directly, and the output of
  // those runs does not reach printed_.
  process::Result Vorn(std::vector<std::string> args, std::vector<process::EnvVar> env = {},
                       std::string dir = "") {
    Expected<process::Result> result = cli_->Run(std::move(args), std::move(env), "", std::move(dir));
    EXPECT_THAT(result, IsOk());
    if (!result) return {};
    Keep(*result);
    return *result;
  }

  // Both replies have to be scripted before the program starts, because it asks for the device
  // code and then the token within the one run. The user code given here comes back in the browser
  // address and in the "Confirm code" line.
  void DesktopLogin() {
    cli_->service().ScriptLogin(
        "/device",
        {Json(R"({"device_code":"dc-1","user_code":"ABCD-EFGH","expires_in":600,"interval":5})")});
    cli_->service().ScriptLogin("/token", {Json(Session("user"))});
    const process::Result result = Vorn({"login"});
    ASSERT_EQ(result.exit_code, 0) << result.captured_stderr;
  }

  // Matches the full request path, such as "/api/cli/v1/ci", although ScriptLogin takes just the
  // last part, "/ci". The copies keep the order in which the service lists its requests.
  std::vector<FakeRequest> Sent(std::string_view target) const {
    std::vector<FakeRequest> sent;
    for (const FakeRequest& r : cli_->service().requests()) {
      if (r.target == target) sent.push_back(r);
    }
    return sent;
  }

  std::unique_ptr<CliFixture> cli_;
  std::string printed_;
};

TEST_F(AccountCliTest, CiLoginStoresOwnerOnlyFiles) {
  cli_->service().ScriptLogin("/ci", {Json(Session("ci"))});
  const process::Result result = Vorn({"login", "--ci"}, {{"VORN_CI_TOKEN", "ci-good"}});
  ASSERT_EQ(result.exit_code, 0) << result.captured_stderr;
  EXPECT_EQ(result.captured_stdout,
            "Logged in as acc-1 (ci).\n"
            "Credentials use owner-only files; protect this system account.\n");
  const std::string dir = cli_->store_dir();
  EXPECT_EQ(ModeOf(dir), 0700u);
  EXPECT_EQ(ModeOf(dir + "/state.json"), 0600u);
  EXPECT_EQ(ModeOf(dir + "/secrets.json"), 0600u);
  EXPECT_THAT(ReadAll(dir + "/state.json"), HasSubstr(R"("mode":"ci")"));

  const std::vector<FakeRequest> ci = Sent("/api/cli/v1/ci");
  ASSERT_EQ(ci.size(), 1u);
  // A DPoP proof is bound to one HTTP method and address, so it is checked against the exact POST
  // target the program had to use.
  Expected<account::testing::VerifiedProof> proof = account::testing::VerifyProof(
      ci[0].Header("DPoP"), "POST", cli_->service().Origin() + "/api/cli/v1/ci",
      std::chrono::system_clock::now());
  ASSERT_THAT(proof, IsOk());
  // The proof's ath is the hash of the token it accompanies; at this point that is the CI token,
  // since the session token comes only with the reply.
  EXPECT_EQ(proof->ath, account::hash("ci-good"));
  // The proof is of the key that was stored.
  std::unique_ptr<fs::ConfinedFileSystem> disk = std::move(*fs::ConfinedFileSystem::Open("/"));
  clock::SystemClock clock;
  const account::Store store(*disk, clock, dir);
  Expected<account::Login> login = store.read();
  ASSERT_THAT(login, IsOk());
  Expected<std::string> key = account::parseKey(login->private_key);
  ASSERT_THAT(key, IsOk());
  // The parsed key is the seed followed by the public key. Cutting off the seed's bytes leaves the
  // public half, which must equal the key inside the proof.
  EXPECT_EQ(proof->public_key, key->substr(crypto::kEd25519SeedBytes));
  EXPECT_THAT(printed_, Not(HasSubstr("ci-good")));
  EXPECT_THAT(printed_, Not(HasSubstr("session-secret-9")));
  EXPECT_THAT(printed_, Not(HasSubstr(login->private_key)));
}

TEST_F(AccountCliTest, DesktopLoginOpensTheBrowserAndLogoutRevokes) {
  DesktopLogin();
  const std::string address = cli_->service().Origin() + "/cli?user_code=ABCD-EFGH";
  ASSERT_FALSE(printed_.empty());
  EXPECT_THAT(printed_, StartsWith("Open " + address + "\nConfirm code: ABCD-EFGH\n" +
                                   "Logged in as acc-1 (user).\n"));
  // The log holds the address once with one newline, so a second opening of the browser would fail
  // this comparison.
  EXPECT_EQ(cli_->browser_log(), address + "\n");
  const std::vector<FakeRequest> device = Sent("/api/cli/v1/device");
  ASSERT_EQ(device.size(), 1u);
  // Follows the rule for the device name: the host name, or a fixed text when the machine reports
  // none. Computing it here lets the test pass on either kind of machine.
  const std::string host = ProcessHostName().empty() ? "Vorn CLI computer" : ProcessHostName();
  EXPECT_THAT(device[0].body, HasSubstr(R"("name":")" + host + "\""));

  cli_->service().ScriptLogin("/logout", {Json("{}")});
  process::Result result = Vorn({"logout"});
  EXPECT_EQ(result.exit_code, 0) << result.captured_stderr;
  EXPECT_EQ(result.captured_stdout, "Local credentials removed.\n");
  const std::vector<FakeRequest> logout = Sent("/api/cli/v1/logout");
  ASSERT_EQ(logout.size(), 1u);
  EXPECT_EQ(logout[0].Header("Authorization"), "DPoP session-secret-9");
  const std::string dir = cli_->store_dir();
  EXPECT_FALSE(std::filesystem::exists(dir + "/state.json"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/secrets.json"));
  // Logout takes away the two files that hold the login but leaves the lock file in place.
  EXPECT_TRUE(std::filesystem::exists(dir + "/lock"));

  // With the credentials already gone, a second logout still succeeds, but it must say that the
  // server did not confirm and where to revoke the device by hand.
  result = Vorn({"logout"});
  EXPECT_EQ(result.exit_code, 0) << result.captured_stderr;
  EXPECT_EQ(result.captured_stdout,
            "Local credentials removed.\nServer revocation was not confirmed. Revoke this device "
            "at " +
                std::string(appdef::kAccountServerOrigin) + "/cli.\n");
  EXPECT_THAT(printed_, Not(HasSubstr("session-secret-9")));
}

TEST_F(AccountCliTest, BadArgumentsSendNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const std::string login = "login accepts no arguments (login supports --ci)";
  // Rows with more than one fault also fix the order of the checks: "--profile=none
  // --connection=x" has to report the profile. The row with no flags shows that the profile may be
  // left out while the connection may not.
  const Case cases[] = {
      {{"login", "extra"}, login},
      {{"login", "--ci=true"}, login},
      {{"login", "-ci"}, login},
      {{"login", "--ci", "x"}, login},
      {{"logout", "--ci"}, "logout accepts no arguments (login supports --ci)"},
      {{"login", "--ci"}, "VORN_CI_TOKEN is required for vorn login --ci"},
      {{"mcp", "serve", "extra"}, "usage: vorn mcp serve --profile=all --connection=<UUID>"},
      {{"mcp", "serve", "--profile=none", "--connection=x"}, "invalid profile"},
      {{"mcp", "serve"}, "--connection is required"},
  };
  for (const Case& c : cases) {
    const process::Result result = Vorn(c.args);
    EXPECT_NE(result.exit_code, 0) << c.want;
    EXPECT_THAT(result.captured_stderr, HasSubstr(c.want));
  }
  // A message with a connection that is no UUID, and one without a login.
  process::Result result = *cli_->Run({"mcp", "serve", "--connection=nope"}, {},
                                      R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n");
  EXPECT_THAT(result.captured_stderr, HasSubstr("invalid MCP connection ID"));
  result = *cli_->Run({"mcp", "serve", "--connection", std::string(kConnection)}, {},
                      R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n");
  EXPECT_THAT(result.captured_stderr, HasSubstr("run vorn login before using account APIs"));
  // The ID is good and the login is still absent, so this message shows that a line is refused as
  // input before the login is looked for.
  result = *cli_->Run({"mcp", "serve", "--connection", std::string(kConnection)}, {}, "[]\n");
  EXPECT_THAT(result.captured_stderr, HasSubstr("invalid MCP input"));
  // Covers the table as well as the three runs with input: none of them may reach the service.
  EXPECT_TRUE(cli_->service().requests().empty());
}

TEST_F(AccountCliTest, McpRelaysOneMessageAtATime) {
  DesktopLogin();
  // tools/call is held until the test lets it go.
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  // The body's text picks the reply, tested in this order: notifications get a 202 without a body,
  // then initialize, then the held tools/call. Anything else, ping included, gets the tools/list
  // reply with id 2.
  cli_->service().RouteSession(
      "/api/mcp/v1/all", [&](const FakeRequest& request, const SessionInfo&) -> FakeReply {
        if (request.body.find("notifications/") != std::string::npos) {
          return FakeReply{.status = 202};
        }
        // The quotes are part of the search, so "notifications/initialized" could not match here.
        if (request.body.find("\"initialize\"") != std::string::npos) {
          // Spread over several lines on purpose: the bridge writes one message per line, so it
          // has to compact this reply before passing it on.
          return Json("{\n  \"jsonrpc\": \"2.0\",\n  \"id\": 1,\n  \"result\": {\n"
                      "    \"protocolVersion\": \"2025-06-18\"\n  }\n}\n");
        }
        if (request.body.find("tools/call") != std::string::npos) {
          std::unique_lock lock(mu);
          // The wait gives up the mutex while it sleeps, which lets the test set release. The
          // predicate guards against spurious wakeups and returns at once if release is already
          // true.
          cv.wait(lock, [&] { return release; });
          return Json(R"({"jsonrpc":"2.0","id":3,"result":{"held":true}})");
        }
        return Json(R"({"jsonrpc":"2.0","id":2,"result":{"tools":[]}})");
      });

  // One deadline covers the start and every read, write and wait of the child, so a stuck bridge
  // fails the test instead of hanging it.
  auto [ctx, cancel] = Context::Background().WithTimeout(60s);
  process::Command command =
      cli_->Vorn({"mcp", "serve", "--connection=" + std::string(kConnection)});
  Expected<std::unique_ptr<process::Child>> started = cli_->launcher().Start(ctx, command);
  ASSERT_THAT(started, IsOk());
  process::Child& child = **started;
  std::string pending;
  // A read may bring part of a line or several lines at once. The loop reads until pending holds a
  // newline, returns the text before it and keeps the rest for the next call: "a\nb" returns "a"
  // and leaves "b".
  const auto read_line = [&]() -> std::string {
    while (pending.find('\n') == std::string::npos) {
      Expected<std::string> piece = child.Read(ctx, process::Stream::kStdout, 65536);
      // An error and the end of output both give this marker, which is no JSON and so equals no
      // expected line.
      if (!piece || piece->empty()) return "<end>";
      pending += *piece;
    }
    const std::size_t end = pending.find('\n');
    std::string line = pending.substr(0, end);
    pending.erase(0, end + 1);
    return line;
  };
  const auto mcp_requests = [&] { return Sent("/api/mcp/v1/all"); };

  ASSERT_THAT(child.Write(ctx, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})" "\n"),
              IsOk());
  const std::string first = read_line();
  if (first == "<end>") {
    // The child's stderr tells why it stopped, so it is collected for the failure message.
    Expected<process::Result> ended = child.Wait(ctx);
    FAIL() << "the bridge ended: " << (ended ? ended->captured_stderr : ended.error().message());
  }
  EXPECT_EQ(first, R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18"}})");
  ASSERT_EQ(mcp_requests().size(), 1u);
  // The protocol version is learned from the reply to initialize, so the first request cannot
  // carry it. The next request, the notification, must.
  EXPECT_EQ(mcp_requests()[0].Header("MCP-Protocol-Version"), "");
  EXPECT_EQ(mcp_requests()[0].Header("X-Vorn-MCP-Connection"), kConnection);

  // Two messages go out in one write, yet just one line may come back. A line written for the
  // notification would be read first and fail the comparison.
  ASSERT_THAT(child.Write(ctx, R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
                               R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" "\n"),
              IsOk());
  EXPECT_EQ(read_line(), R"({"jsonrpc":"2.0","id":2,"result":{"tools":[]}})")
      << "the notification wrote no line";
  ASSERT_EQ(mcp_requests().size(), 3u);
  EXPECT_EQ(mcp_requests()[1].Header("MCP-Protocol-Version"), "2025-06-18");

  ASSERT_THAT(child.Write(ctx, R"({"jsonrpc":"2.0","id":3,"method":"tools/call"})" "\n"
                               R"({"jsonrpc":"2.0","id":4,"method":"ping"})" "\n"),
              IsOk());
  // While the reply to tools/call is held, the next line stays unread.
  for (int i = 0; i < 100 && mcp_requests().size() < 4; ++i) std::this_thread::sleep_for(10ms);
  // The loop above polls for up to 100 times 10 ms, about one second. The four requests are
  // initialize, the notification, tools/list and the held tools/call.
  ASSERT_EQ(mcp_requests().size(), 4u);
  // Gives a bridge that reads ahead time to send the ping, which would show as a fifth request.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(mcp_requests().size(), 4u) << "no request runs beside the held one";
  {
    // Setting the flag under the mutex keeps the handler from missing the wakeup between its check
    // and its sleep. The block ends before notify_all, so the woken handler can take the mutex at
    // once.
    std::scoped_lock lock(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(read_line(), R"({"jsonrpc":"2.0","id":3,"result":{"held":true}})");
  // The ping had id 4, but the route's catch-all reply carries id 2 and the bridge passes it on
  // unchanged.
  EXPECT_EQ(read_line(), R"({"jsonrpc":"2.0","id":2,"result":{"tools":[]}})");
  EXPECT_EQ(mcp_requests().size(), 5u);

  // The end of input is the normal way to stop the bridge, so it must exit with 0.
  child.CloseInput();
  Expected<process::Result> ended = child.Wait(ctx);
  ASSERT_THAT(ended, IsOk());
  EXPECT_EQ(ended->exit_code, 0) << ended->captured_stderr;
  // This child was not run through Vorn, so its stderr is missing from printed_ and is checked for
  // the token here.
  EXPECT_THAT(ended->captured_stderr, Not(HasSubstr("session-secret-9")));
}

class VersionCliTest : public AccountCliTest {
 protected:
  void SetUp() override {
    AccountCliTest::SetUp();
    // A failed assertion or a skip in the base SetUp returns only from that function. Without this
    // check the next line would use a null cli_.
    if (HasFatalFailure() || IsSkipped()) return;
    source_ = cli_->root() + "/src";
    WriteAll(source_ + "/go.mod", "module vorn.dev/vorncli\n\ngo 1.22\n");
    // The spaces around the number are deliberate: the first bump has to trim them to get from
    // 1.4.0 to 1.5.0.
    WriteAll(source_ + "/version", "  1.4.0 \n");
    std::filesystem::create_directories(source_ + "/sub/dir");
  }

  // Looks in source_ itself, not in its subdirectories. The tests expect no such name after
  // successful and refused commands alike.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(source_)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".version-")) names.push_back(name);
    }
    return names;
  }

  std::string source_;
};

TEST_F(VersionCliTest, BumpAndSetMaintainTheVersionFile) {
  // Runs two levels below the source root, so the command has to find the project by searching
  // upwards.
  process::Result result = Vorn({"version:bump", "minor"}, {}, source_ + "/sub/dir");
  ASSERT_EQ(result.exit_code, 0) << result.captured_stderr;
  EXPECT_EQ(result.captured_stdout, "1.5.0\n");
  EXPECT_EQ(ReadAll(source_ + "/version"), "1.5.0\n");
  EXPECT_EQ(ModeOf(source_ + "/version"), 0644u);

  // Leading zeros as in "007" are allowed in the build part after the plus sign, and the text must
  // be stored unchanged.
  result = Vorn({"version:set", "2.0.0-rc.1+b.007"}, {}, source_);
  ASSERT_EQ(result.exit_code, 0) << result.captured_stderr;
  EXPECT_EQ(result.captured_stdout, "2.0.0-rc.1+b.007\n");
  EXPECT_EQ(ReadAll(source_ + "/version"), "2.0.0-rc.1+b.007\n");
  // From 2.0.0-rc.1+b.007 a patch bump gives 2.0.1: the patch number rises even from a
  // pre-release, and both suffixes are dropped.
  result = Vorn({"version:bump", "patch"}, {}, source_);
  EXPECT_EQ(result.captured_stdout, "2.0.1\n");

  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // The "--help" row shows that version:set takes its word as a version, not as a flag, and
  // "MAJOR" that the bump names are case-sensitive.
  const Case cases[] = {
      {{"version:set", "1.2"}, R"(invalid semantic version "1.2")"},
      {{"version:set"}, "usage: vorn version:set <semver>"},
      {{"version:set", "1.2.3", "1.2.4"}, "usage: vorn version:set <semver>"},
      {{"version:set", "--help"}, R"(invalid semantic version "--help")"},
      {{"version:bump", "MAJOR"}, "usage: vorn version:bump <major|minor|patch>"},
      {{"version:bump"}, "usage: vorn version:bump <major|minor|patch>"},
      {{"version", "x"}, "version accepts no arguments"},
      {{"build:info", "x"}, "invalid argument"},
  };
  for (const Case& c : cases) {
    result = Vorn(c.args, {}, source_);
    EXPECT_NE(result.exit_code, 0) << c.want;
    EXPECT_THAT(result.captured_stderr, HasSubstr(c.want));
    EXPECT_EQ(result.captured_stdout, "") << c.want;
  }
  EXPECT_EQ(ReadAll(source_ + "/version"), "2.0.1\n") << "a refused command changes nothing";
  EXPECT_TRUE(Leftovers().empty());

  // A bump needs a readable, valid version to start from, while set works without an earlier file.
  std::filesystem::remove(source_ + "/version");
  result = Vorn({"version:bump", "patch"}, {}, source_);
  EXPECT_THAT(result.captured_stderr, HasSubstr("read version: open"));
  WriteAll(source_ + "/version", "garbage\n");
  result = Vorn({"version:bump", "patch"}, {}, source_);
  EXPECT_THAT(result.captured_stderr,
              HasSubstr(R"(version file contains invalid semantic version "garbage")"));
  std::filesystem::remove(source_ + "/version");
  result = Vorn({"version:set", "3.1.4"}, {}, source_);
  EXPECT_EQ(result.exit_code, 0) << result.captured_stderr;
  EXPECT_EQ(ReadAll(source_ + "/version"), "3.1.4\n") << "set creates the file";

  // Outside the source tree.
  const std::string outside = cli_->root() + "/elsewhere";
  // Lies beside src under the fixture's root, so a search upwards from here does not pass through
  // the source tree.
  std::filesystem::create_directories(outside);
  for (const char* command : {"version:set", "version:bump"}) {
    // Each command gets an argument it accepts, so the error can come only from the missing
    // project.
    result = Vorn({command, std::string(command) == "version:set" ? "1.0.0" : "patch"}, {}, outside);
    EXPECT_THAT(result.captured_stderr, HasSubstr("locate vorn project: file does not exist"))
        << command;
  }
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(VersionCliTest, BuildInfoWritesTheVersionAndTheBuildMode) {
  process::Result result = Vorn({"build:info", "--output", "out/b.json"}, {}, source_);
  ASSERT_EQ(result.exit_code, 0) << result.captured_stderr;
  EXPECT_EQ(result.captured_stdout, "");
  const std::string written = ReadAll(source_ + "/out/b.json");
  const process::Result version = Vorn({"version"}, {}, source_);
  ASSERT_EQ(version.exit_code, 0) << version.captured_stderr;
  ASSERT_THAT(version.captured_stdout, ::testing::EndsWith("\n"));
  // The version is taken from the program's own output without its newline, so the test holds for
  // whatever number is shown and checks that both commands agree.
  const std::string shown = version.captured_stdout.substr(0, version.captured_stdout.size() - 1);
  EXPECT_EQ(written, R"({"version":")" + shown + R"(","mode":"development"})" "\n");
  EXPECT_EQ(ModeOf(source_ + "/out/b.json"), 0644u);
  result = Vorn({"build:info"}, {}, source_);
  // Without --output the same bytes go to stdout.
  EXPECT_EQ(result.captured_stdout, written);
  // The output path is relative to the working directory and may not leave it through "..".
  result = Vorn({"build:info", "--output", "../escape.json"}, {}, source_);
  EXPECT_THAT(result.captured_stderr, HasSubstr("must be within the current working directory"));
}

}  // namespace
}  // namespace vorn::accountc
