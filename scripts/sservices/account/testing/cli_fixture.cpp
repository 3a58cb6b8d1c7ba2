#include "scripts/sservices/account/testing/cli_fixture.h"

#include <stdlib.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "platform/base/context.h"
#include "platform/base/process_env.h"
#include "scripts/appdef/build_settings.h"
#include "scripts/sservices/account/store.h"

namespace vorn::account::testing {

namespace {

// Records each run's arguments as one line of `log`, then exits 0 as a browser opener does.
constexpr std::string_view kFakeOpener = R"(#!/bin/sh
printf '%s\n' "$*" >> "$VORN_TEST_BROWSER_LOG"
exit 0
)";

}  // namespace

std::uint16_t CliAccountPort() {
  constexpr std::string_view kLoopback = "http://127.0.0.1:";
  const std::string_view origin = appdef::kAccountServerOrigin;
  std::uint16_t port = 0;
  if (origin.starts_with(kLoopback)) {
    const std::string_view digits = origin.substr(kLoopback.size());
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (ec == std::errc() && end == digits.data() + digits.size() && port != 0) return port;
  }
  return 18443;
}

std::optional<std::string> OriginMismatch() {
  const std::string loopback = "http://127.0.0.1:" + std::to_string(CliAccountPort());
  // Compares the whole origin, not just the port. An origin on another host gets the default port
  // above, so it differs from `loopback` and is reported.
  if (appdef::kAccountServerOrigin == loopback && appdef::kBuildMode == "development") {
    return std::nullopt;
  }
  return "this build reaches the account service at " + std::string(appdef::kAccountServerOrigin) +
         " in " + std::string(appdef::kBuildMode) + " mode, not the fake service at " + loopback +
         " in development mode (configure with -DVORN_ACCOUNT_SERVER=" + loopback +
         " -DVORN_BUILD_MODE=development, as tools/build.sh test does)";
}

Expected<std::unique_ptr<CliFixture>> CliFixture::Start(std::string program) {
  std::unique_ptr<CliFixture> fixture(new CliFixture());
  fixture->program_ = std::move(program);
  std::string pattern = (std::filesystem::temp_directory_path() / "vorn-account-cli-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, which is why it gets the string's own buffer and why
  // `pattern` is the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) return Fail("make the fixture directory");
  // Set before the steps that may still fail, so an early return destroys the fixture and its
  // destructor removes the directory.
  fixture->root_ = pattern;
  std::error_code ec;
  std::filesystem::create_directories(fixture->root_ + "/bin", ec);
  std::filesystem::create_directories(fixture->config_dir(), ec);
  if (ec) return Fail("make the fixture directories: " + ec.message());
  {
    // The inner scope closes the script, so it is completely written before it is made executable
    // and run.
    std::ofstream opener(fixture->root_ + "/bin/xdg-open");
    opener << kFakeOpener;
  }
  std::filesystem::permissions(fixture->root_ + "/bin/xdg-open",
                               std::filesystem::perms::owner_all, ec);
  VORN_ASSIGN_OR_RETURN(fixture->service_,
                        FakeAccountService::Start(net::testing::Scheme::kHttp, CliAccountPort()),
                        "");
  fixture->origin_ = fixture->service_->Origin();
  return fixture;
}

CliFixture::~CliFixture() {
  service_.reset();
  // The name is empty when no directory was made, and then there is nothing to remove. The
  // error_code overload keeps a failed removal from throwing out of the destructor.
  if (!root_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
}

std::string CliFixture::store_dir() const {
  // The directory name is the 43-character hash of the origin, so logins at different origins stay
  // apart.
  return config_dir() + "/vorncli/account/" + hash(origin_);
}

// One line for each time the opener ran, and an empty string if it never did, since the log is
// created by the first run.
std::string CliFixture::browser_log() const {
  std::ifstream in(root_ + "/browser.log");
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

process::Command CliFixture::Vorn(std::vector<std::string> args,
                                  std::vector<process::EnvVar> env, std::string dir) const {
  process::Command command{.program = program_, .args = std::move(args)};
  // The fixture's bin directory comes first in PATH, so its xdg-open is found before an installed
  // one. The caller's variables follow these in the list.
  command.env = {{"XDG_CONFIG_HOME", config_dir()},
                 {"VORN_TEST_BROWSER_LOG", root_ + "/browser.log"},
                 {"PATH", root_ + "/bin:" + LookupProcessEnv("PATH").value_or("/usr/bin:/bin")},
                 {"VORN_CI_TOKEN", std::nullopt}};
  for (process::EnvVar& var : env) command.env.push_back(std::move(var));
  command.dir = dir.empty() ? root_ : std::move(dir);
  command.exit_policy = process::ExitPolicy::kReturnAnyExit;
  return command;
}

Expected<process::Result> CliFixture::Run(std::vector<std::string> args,
                                          std::vector<process::EnvVar> env, std::string input,
                                          std::string dir) {
  process::Command command = Vorn(std::move(args), std::move(env), std::move(dir));
  command.stdin_from = process::StringInput{std::move(input)};
  return launcher_.Run(Context::Background(), command);
}

Expected<process::Result> CliFixture::SignIn(std::vector<process::EnvVar> env) {
  const auto json = [](std::string body) {
    return FakeReply{.status = 200,
                     .headers = {{"Content-Type", "application/json"}},
                     .body = std::move(body)};
  };
  // Read once and used for both times in the token reply, so the session ends exactly 3600 seconds
  // after the server_time it reports.
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  // Both replies must be in place before Run, because the program asks for them while it runs:
  // first a device code, then the token.
  service_->ScriptLogin(
      "/device",
      {json(R"({"device_code":"dc-1","user_code":"ABCD-EFGH","expires_in":600,"interval":5})")});
  service_->ScriptLogin(
      "/token",
      {json(R"({"session_token":"session-secret-9","token_type":"DPoP","account_id":"acc-1",)"
            R"("device_id":"dev-1","mode":"user","session_expires_at":)" +
            std::to_string(now + 3600) + R"(,"server_time":)" + std::to_string(now) + "}")});
  return Run({"login"}, std::move(env));
}

}  // namespace vorn::account::testing
