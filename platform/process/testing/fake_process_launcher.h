#pragma once
// FakeProcessLauncher: a ProcessLauncher for tests. It starts nothing, records every Command
// it is given and answers each with a scripted response.

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/process_launcher.h"

namespace vorn::process {

/// What one faked run does.
struct FakeResponse {
  /// Reported as the real launcher would: non-zero (under ExitPolicy::kNonZeroIsError) or a
  /// signal fails with an ExitError carrying ExitStatus.
  int exit_code = 0;
  int signal = 0;
  /// Handed to the command's stdout / stderr sinks: Capture keeps it (limits apply), ToWriter
  /// receives it in one chunk; Discard, Inherit, Fd and ToFile drop it (nothing touches the
  /// disk or this process's streams).
  std::string stdout_data;
  std::string stderr_data;
  /// When set, Run returns this error instead, as for a program that could not be started.
  std::optional<Error> error;
};

class FakeProcessLauncher final : public ProcessLauncher {
 public:
  /// Decides the response to one command; when set, it is used instead of the queue.
  using Handler = std::function<FakeResponse(const Command&)>;

  FakeProcessLauncher() = default;

  /// Queues the response to the next run that the handler does not answer. Runs with no
  /// response left fail with kFailedPrecondition, so an unexpected command shows up.
  void AddResponse(FakeResponse response);
  void set_handler(Handler handler);

  /// Every command Run was given, in call order, including runs that failed.
  std::vector<Command> commands() const;

  /// Records `command`, then fails with the context's error when it has ended, else answers
  /// with the handler's or the next queued response. Thread-safe; the handler runs outside
  /// the lock and may be called from several threads at once.
  [[nodiscard]] Expected<Result> Run(const Context& ctx, const Command& command) override;

 private:
  mutable std::mutex mu_;
  std::vector<Command> commands_;       // guarded by mu_
  std::deque<FakeResponse> responses_;  // guarded by mu_
  Handler handler_;                     // guarded by mu_
};

}  // namespace vorn::process
