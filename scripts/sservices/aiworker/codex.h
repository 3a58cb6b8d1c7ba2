#pragma once
// The client of one Codex app-server process (Codex), and the preflight of the Codex
// filesystem sandbox (CheckCodexSandbox).
//
// What the client speaks to the app-server, and what testing/fake_codex speaks back:
//   - The program runs as: EXECUTABLE --plan-profile=read-only
//     --execute-profile=workspace-write [--read-only-path=PATH ...] app-server --listen
//     stdio:// in the working directory, in a process group of its own. The plan profile
//     writes nothing; the execute profile writes in the working directory only; each extra
//     path is readable. Its environment is codexEnv of this process's with TMPDIR, TMP and
//     TEMP set to the temporary directory.
//   - One JSON-RPC 2.0 object per line (ending in "\n") in each direction; a line longer than
//     16 MiB ends the client with an error.
//   - The client first sends one request "initialize" with {"clientInfo":{"name":"vorn",
//     "version":V}} and awaits its reply; nothing else is sent before it.
//   - Requests carry an integer id of their own and get one reply with that id, holding
//     "result" or "error" ({"code":N,"message":TEXT,...}).
//   - Messages with "method" and no "id" are notifications (account/rateLimits/updated,
//     error, the events of a turn): they go to the notification handler.
//   - Requests from the app-server (a "method" with an "id") get the error -32601 at once, so
//     the app-server never waits for the client.
//   - "thread/start" with {"profile":"plan"|"execute","cwd":DIR} starts a thread under that
//     permission profile; an app-server that cannot enforce the profile rejects it.
//   - The turn of a run (execution::runAgent): "thread/start" also carries "model" and
//     "effort" when the run names them and "developerInstructions", and answers
//     {"thread":{"id":ID}}; "turn/start" with {"threadId":ID,"input":[{"type":"text",
//     "text":PROMPT}]} starts the turn, whose notifications follow: "item/agentMessage/delta"
//     {"delta":TEXT} (streamed output), "item/completed" {"item":{"type":"agentMessage",
//     "text":TEXT}} (a complete message), "error" (a failure payload as its parameters),
//     "account/rateLimits/updated" and last "turn/completed" {"turn":{"status":"completed"|
//     "failed"|"interrupted","error":PAYLOAD or null}}.
//   - The process ends when its standard input closes.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/json/value.h"

namespace vorn::fs {
class FileSystem;
}
namespace vorn::process {
class Child;
class ProcessLauncher;
}  // namespace vorn::process

namespace vorn::aiworker {

/// The longest line either side writes.
inline constexpr std::size_t kCodexMaxLineBytes = 16 << 20;
/// What is kept of the app-server's standard error (for the messages of its end).
inline constexpr std::size_t kCodexStderrBytes = 64 * 1024;
/// How long Close waits for the app-server to end after closing its input.
inline constexpr std::chrono::seconds kCodexCloseWait{3};
/// The error code the client answers the app-server's requests with.
inline constexpr int kMethodNotFound = -32601;

/// The failure of one rejected request: the reply's "error" member byte for byte, and the
/// method. Carried as the detail of the error Call returns ("codex METHOD: MESSAGE").
class codexRPCError final : public ErrorDetail {
 public:
  codexRPCError(std::string raw, std::string method)
      : Raw(std::move(raw)), Method(std::move(method)) {}
  std::string Raw;
  std::string Method;
};

/// What StartCodex starts.
struct CodexStart {
  /// The program (a path, or a name looked up on the PATH of `environment`).
  std::string executable;
  /// The working directory and the temporary directory (absolute).
  std::string dir;
  std::string temp_dir;
  /// Paths the agent may read besides the working directory.
  std::vector<std::string> read_only;
  /// This process's environment ("NAME=value"); codexEnv is applied to it.
  std::vector<std::string> environment;
};

/// The argument words of StartCodex's program, the program itself not included.
std::vector<std::string> codexArgs(const std::vector<std::string>& read_only);

/// The client of one app-server. Thread-safe: calls may come from several threads at once.
class Codex {
 public:
  using NotificationHandler = std::function<void(std::string_view method, const json::Value& params)>;

  /// Closes (Close).
  ~Codex();
  Codex(const Codex&) = delete;
  Codex& operator=(const Codex&) = delete;

  /// Starts the app-server (see the file comment) and initialises the connection. The process
  /// is killed with its group when `ctx` ends. Fails when the program cannot be found or
  /// started, and as Call fails for "initialize".
  [[nodiscard]] static Expected<std::unique_ptr<Codex>> StartCodex(
      const Context& ctx, process::ProcessLauncher& launcher, CodexStart start);

  /// One request and its reply: the reply's "result" is stored in `result` (when not null).
  /// Fails with an error carrying codexRPCError for a reply with "error"; "codex app-server
  /// ended: ..." (kUnavailable) when the process ends first, or the client ended for another
  /// reason (a line too long, a line that is no JSON-RPC object); `ctx`'s error when it ends
  /// first (the request stays sent).
  [[nodiscard]] Status Call(const Context& ctx, std::string_view method, const json::Value& params,
                            json::Value* result);

  /// Where notifications go from now on (on the reader's thread); none drops them.
  void SetNotificationHandler(NotificationHandler handler);

  /// The end signal: true once the app-server process has ended (or the client gave it up).
  bool Ended() const;
  /// Waits until the end signal fires (success) or `ctx` ends (its error).
  [[nodiscard]] Status WaitEnded(const Context& ctx) const;
  /// Why the client ended, once it has: the process's end, with what it last said on
  /// standard error.
  std::optional<Error> EndError() const;

  /// Stops the app-server once: closes its standard input, waits at most 3 s for it to end,
  /// then kills its process group, and joins the reader. Later calls do nothing.
  void Close();

 private:
  struct Pending {
    bool done = false;
    std::optional<std::string> result;  // raw text of "result"
    // The reply's raw "error" member as the message (rpc), or why the client ended.
    std::optional<Error> error;
    bool rpc = false;
  };
  Codex() = default;
  void Serve(std::unique_ptr<process::Child> child);
  bool HandleLine(std::string_view line);
  void End(Error why);
  Status Send(std::string line);
  void Poke();

  Canceller kill_ = Context::Background().WithCancel().second;
  Context run_ctx_ = Context::Background();

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::int64_t next_id_ = 1;                                  // guarded by mu_
  std::map<std::int64_t, std::shared_ptr<Pending>> pending_;  // guarded by mu_
  std::vector<std::string> outbox_;                           // guarded by mu_
  std::optional<Canceller> poke_;                             // guarded by mu_
  bool closing_ = false;                                      // guarded by mu_
  bool closed_ = false;                                       // guarded by mu_
  std::optional<Error> failure_;                              // guarded by mu_
  bool ended_ = false;                                        // guarded by mu_
  NotificationHandler handler_;                               // guarded by mu_
  std::jthread reader_;
};

/// The preflight budget of CheckCodexSandbox.
inline constexpr std::chrono::seconds kCodexSandboxBudget{45};

/// Starts one app-server of `executable` in a private temporary tree below `dir` (removed
/// afterwards) and starts a thread of each profile, "plan" then "execute", within `budget`.
/// Errors: StartCodex's; "codex filesystem sandbox rejected the PROFILE profile: CAUSE"
/// (kFailedPrecondition); "codex filesystem sandbox check: ..." when the budget passes.
[[nodiscard]] Status CheckCodexSandbox(const Context& ctx, process::ProcessLauncher& launcher,
                                       fs::FileSystem& disk, std::string_view executable,
                                       std::string_view dir,
                                       std::vector<std::string> environment,
                                       std::chrono::nanoseconds budget = kCodexSandboxBudget);

}  // namespace vorn::aiworker
