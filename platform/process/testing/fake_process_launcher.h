#pragma once
// FakeProcessLauncher: a ProcessLauncher for tests. It starts nothing, records every Command
// it is given and answers each with a scripted response; a started child is scripted the
// same way, and what was written to it is recorded.

#include <deque>
#include <functional>
#include <memory>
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
  /// A started child that does not read its input: Write fails with "writing standard input:
  /// broken pipe", as for a real child that closed it.
  bool ignores_input = false;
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

  /// Every command Run or Start was given, in call order, including those that failed.
  std::vector<Command> commands() const;
  /// What was written to each started child, in the order they were started.
  std::vector<std::string> inputs() const;

  /// Records `command`, then fails with the context's error when it has ended, else answers
  /// with the handler's or the next queued response. Thread-safe; the handler runs outside
  /// the lock and may be called from several threads at once.
  [[nodiscard]] Expected<Result> Run(const Context& ctx, const Command& command) override;

  /// Records `command`, refuses what the real launcher refuses (input from the command, an
  /// output to a writer) and the context's end, then takes a response as Run does. The child
  /// is scripted by it: Read gives the response's output (at most `max_bytes` a call, then
  /// ""; nothing for a stream that is not captured), Write records what it is given, and Wait
  /// answers as Run does with the output that was not read. Once the context given to Start
  /// has ended, every operation fails with its error; an operation whose own context has
  /// ended fails with that.
  [[nodiscard]] Expected<std::unique_ptr<Child>> Start(const Context& ctx,
                                                       const Command& command) override;

  /// The writes of the started children, shared with them (they may outlive the launcher).
  struct Inputs {
    std::mutex mu;
    std::vector<std::string> written;  // guarded by mu
  };

 private:
  [[nodiscard]] Expected<FakeResponse> Next(const Command& command);

  const std::shared_ptr<Inputs> inputs_ = std::make_shared<Inputs>();
  mutable std::mutex mu_;
  std::vector<Command> commands_;       // guarded by mu_
  std::deque<FakeResponse> responses_;  // guarded by mu_
  Handler handler_;                     // guarded by mu_
};

}  // namespace vorn::process
