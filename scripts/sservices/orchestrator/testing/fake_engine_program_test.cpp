// vorn_fake_engine as a script runs it: started on a socket with a state file, driven by its
// commands, stopped by the end of its input or by SIGTERM.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/context.h"
#include "platform/json/reader.h"
#include "platform/net/http_client.h"
#include "platform/process/posix_process_launcher.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::orchestrator::testing {
namespace {

using ::testing::StartsWith;
using ::vorn::testing::IsOk;

// The lines a child writes to its standard output.
class Lines {
 public:
  // The child is held by reference and must outlive this object.
  explicit Lines(process::Child& child) : child_(child) {}

  // The next line without its line feed; "" at the end of the output or after ten seconds.
  std::string Next() {
    // One deadline covers the whole line, however many reads it takes, so a child that trickles
    // output without a line feed cannot hold the test longer.
    const auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::seconds(10));
    for (std::size_t end = pending_.find('\n'); end == std::string::npos;
         end = pending_.find('\n')) {
      const Expected<std::string> chunk = child_.Read(ctx, process::Stream::kStdout, 4096);
      // A failed read, a timeout and the end of output all come back as "", as an empty line
      // would. Callers tell them apart only by expecting some text.
      if (!chunk || chunk->empty()) return "";
      pending_ += *chunk;
    }
    const std::size_t end = pending_.find('\n');
    std::string line = pending_.substr(0, end);
    // What follows the line stays for later calls. A chunk "error: x\nok\n" answers two calls, the
    // second without reading.
    pending_.erase(0, end + 1);
    return line;
  }

 private:
  process::Child& child_;
  std::string pending_;
};

TEST(FakeEngineProgram, ServesItsStateFileTakesCommandsAndStopsCleanly) {
  const struct {
    std::string name;
    bool by_signal;
  } cases[] = {{"end of input", false}, {"SIGTERM", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const vorn::testing::ScopedTempDir dir("fake-engine-program");
    const std::string socket = dir.path() + "/docker.sock";
    vorn::testing::WriteFile(
        dir.path() + "/state.json",
        R"({"containers": [{"name": "web", "state": {"status": "running"}}]})");
    vorn::testing::WriteFile(dir.path() + "/exited.json",
                             R"({"containers": [{"name": "web", "state": {"status": "exited",
                                                                       "exit_code": 3}}]})");
    process::PosixProcessLauncher launcher;
    // This context belongs to the child's whole life, not just to its start: cancelling it is how
    // the SIGTERM case stops the program.
    const auto [ctx, stop] = Context::Background().WithCancel();
    Expected<std::unique_ptr<process::Child>> child =
        launcher.Start(ctx, {.program = VORN_FAKE_ENGINE,
                             .args = {socket, dir.path() + "/state.json"},
                             .stderr_to = process::Inherit{}});
    ASSERT_THAT(child, IsOk());
    Lines lines(**child);
    // The program prints this only after the socket serves and the state file is applied, so the
    // first request below cannot come too early.
    ASSERT_EQ(lines.Next(), "ready");

    auto client = net::NewCurlHttpClient({});
    ASSERT_THAT(client, IsOk());
    // Gives a string in every case, so that a failed comparison shows what came back, down to the
    // raw body when the exit code is missing.
    const auto exit_code = [&] {
      const Expected<net::HttpResponse> answer =
          (*client)->Do(Context::Background(), {.url = "http://docker/v1.45/containers/web/json",
                                                .limits = {.unix_socket_path = socket}});
      if (!answer) return std::string("no answer");
      const Expected<json::Value> inspect = json::Parse(answer->body);
      const json::Value* state = inspect ? inspect->Find("State") : nullptr;
      const json::Value* code = state ? state->Find("ExitCode") : nullptr;
      return code ? std::string(code->IfNumber().value_or("?")) : answer->body;
    };
    EXPECT_EQ(exit_code(), "0");
    ASSERT_THAT((*child)->Write(Context::Background(), "apply " + dir.path() + "/exited.json\n"),
                IsOk());
    // Reading the answer first makes sure that the new state is in place before the next inspect.
    EXPECT_EQ(lines.Next(), "ok");
    EXPECT_EQ(exit_code(), "3");
    // Three commands go out in one write. The program splits them at the line feeds and answers in
    // order, and the failed apply does not end its loop.
    ASSERT_THAT((*child)->Write(Context::Background(), "apply " + dir.path() +
                                                           "/none.json\n"
                                                           "release\nrequests\n"),
                IsOk());
    EXPECT_THAT(lines.Next(), StartsWith("error: "));
    EXPECT_EQ(lines.Next(), "ok");
    // The two requests are the inspects made before and after the first apply; commands on
    // standard input are not recorded as requests.
    for (int i = 0; i < 2; ++i) {
      const Expected<json::Value> request = json::Parse(lines.Next());
      ASSERT_THAT(request, IsOk());
      const json::Value* target = request->Find("target");
      ASSERT_NE(target, nullptr);
      EXPECT_EQ(target->IfString(), "/v1.45/containers/web/json");
    }
    EXPECT_EQ(lines.Next(), "end");

    if (c.by_signal) {
      stop.Cancel();
      // The child is sent SIGTERM and reaped; the wait reports the cancellation.
      IgnoreError((*child)->Wait(Context::Background()), "the stop was asked for");
    } else {
      (*child)->CloseInput();
      EXPECT_THAT((*child)->Wait(Context::Background()), IsOk());
    }
    // Both ways out of the command loop lead to the engine's Stop. The wait above has returned by
    // now, so this check does not race with the removal.
    EXPECT_FALSE(std::filesystem::exists(socket));
  }
}

}  // namespace
}  // namespace vorn::orchestrator::testing
