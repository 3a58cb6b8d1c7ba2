/*
 * Runs a throwaway deployment host for tests: Start makes a temporary directory, has host.sh fill
 * it and attaches to the sshd in its ssh subdirectory. The suite fixture keeps the host, the start
 * error and the former PATH in function-local statics, because gtest's suite hooks are static and
 * have no fixture object. A failed start leaves the host null and PATH untouched.
 */
#include "scripts/scommands/deployc/testing/fake_host.h"

#include <stdlib.h>

#include <filesystem>
#include <optional>

#include "platform/base/process_env.h"

namespace vorn::deployc::testing {

namespace {

std::string HostScript() { return std::string(VORN_FAKEHOST_DIR) + "/host.sh"; }

std::unique_ptr<FakeHost>& CurrentHost() {
  static std::unique_ptr<FakeHost> host;
  return host;
}
std::string& Failure() {
  static std::string failure;
  return failure;
}
std::optional<std::string>& SavedPath() {
  static std::optional<std::string> path;
  return path;
}

}  // namespace

Expected<std::unique_ptr<FakeHost>> FakeHost::Start() {
  std::string pattern = "/tmp/vorn-fakehost-XXXXXX";
  // mkdtemp overwrites the X characters in place, so from here on `pattern` is the directory's
  // real path.
  if (::mkdtemp(pattern.data()) == nullptr) return Fail("cannot make the fake host's directory");
  // Owning the directory before the script runs means that a failed start still removes it,
  // through the destructor.
  std::unique_ptr<FakeHost> host(new FakeHost(pattern));
  VORN_TRY(RunTestTool({"bash", HostScript(), "start", pattern, VORN_FAKE_TOOL},
                       pattern + "/start.log"),
           "fake host");
  VORN_ASSIGN_OR_RETURN(host->server_, SshServer::Attach(pattern + "/ssh"), "");
  return host;
}

FakeHost::~FakeHost() {
  // The server goes first, since stopping it writes stop.log inside the tree removed below.
  server_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

DeployCredentials FakeHost::Credentials() const {
  return DeployCredentials{.SSHDestination = "127.0.0.1", .SSHPort = server_->port()};
}

void FakeHostSuite::SetUpTestSuite() {
  Expected<std::unique_ptr<FakeHost>> started = FakeHost::Start();
  if (!started) {
    Failure() = "the fake deployment host did not start: " + started.error().message();
    return;
  }
  CurrentHost() = std::move(*started);
  SavedPath() = LookupProcessEnv("PATH");
  const std::string path = CurrentHost()->client_bin() + ":" + SavedPath().value_or("/usr/bin:/bin");
  ::setenv("PATH", path.c_str(), 1);
}

void FakeHostSuite::TearDownTestSuite() {
  if (SavedPath()) ::setenv("PATH", SavedPath()->c_str(), 1);
  CurrentHost().reset();
}

FakeHost* FakeHostSuite::Host() { return CurrentHost().get(); }
const std::string& FakeHostSuite::StartFailure() { return Failure(); }

}  // namespace vorn::deployc::testing
