/*
 * Answers Run and Start from scripted responses without creating a process. Both record the
 * command, check the context and take a response from Next; Run turns it into a result at once,
 * while Start wraps it in a FakeChild that does so in Wait. Conclude is shared by both paths, so
 * exit codes, signals and sinks are treated alike. Two locks are used and never held together: one
 * guards the launcher's own state, the other the recorded input it shares with its children.
 */
#include "platform/process/testing/fake_process_launcher.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/process/errors.h"
#include "platform/process/exit_status.h"

namespace vorn::process {

void FakeProcessLauncher::AddResponse(FakeResponse response) {
  std::scoped_lock lock(mu_);
  responses_.push_back(std::move(response));
}

void FakeProcessLauncher::set_handler(Handler handler) {
  std::scoped_lock lock(mu_);
  handler_ = std::move(handler);
}

std::vector<Command> FakeProcessLauncher::commands() const {
  std::scoped_lock lock(mu_);
  return commands_;
}

std::vector<std::string> FakeProcessLauncher::inputs() const {
  // The children write under this lock, not under mu_, as they may still be writing when the
  // launcher is asked or even gone.
  std::scoped_lock lock(inputs_->mu);
  return inputs_->written;
}

// Hands `data` to one output sink the way the real launcher would. Returns the sink's error.
static Status Deliver(const Output& output, const std::string& data, std::string& captured,
                      bool& truncated) {
  if (const auto* capture = std::get_if<Capture>(&output)) {
    // Without a limit everything is kept. With a limit of 4, "0123456789" gives "0123" and sets
    // `truncated`; data of exactly 4 bytes does not.
    const std::size_t keep = std::min(data.size(), capture->limit_bytes.value_or(data.size()));
    captured = data.substr(0, keep);
    truncated = keep < data.size();
    return Ok();
  }
  // Empty data does not call the writer at all.
  if (const auto* writer = std::get_if<ToWriter>(&output); writer && !data.empty()) {
    return writer->write(data);
  }
  return Ok();
}

// The answer of a run (or of a started child's Wait) that gives `response`.
static Expected<Result> Conclude(const Command& command, const FakeResponse& response) {
  Result result;
  // Both sinks are served before the exit status is looked at, so a writer's error is returned in
  // place of the exit error.
  VORN_TRY(Deliver(command.stdout_to, response.stdout_data, result.captured_stdout,
                   result.stdout_truncated),
           "");
  VORN_TRY(Deliver(command.stderr_to, response.stderr_data, result.captured_stderr,
                   result.stderr_truncated),
           "");
  // A signal fails under either policy; an exit code does so only when it is non-zero and the
  // policy counts that as an error.
  const bool failed = response.signal != 0 || (response.exit_code != 0 &&
                                               command.exit_policy == ExitPolicy::kNonZeroIsError);
  if (failed) {
    ExitStatus status;
    status.code = response.signal != 0 ? -1 : response.exit_code;
    status.signal = response.signal;
    status.captured_stdout = std::move(result.captured_stdout);
    status.captured_stderr = std::move(result.captured_stderr);
    return Fail(ExitError(std::move(status)));
  }
  result.exit_code = response.exit_code;
  return result;
}

namespace {

// A started child played from its response: output handed out as read, input recorded.
class FakeChild final : public Child {
 public:
  FakeChild(const Context& ctx, Command command, FakeResponse response,
            std::shared_ptr<FakeProcessLauncher::Inputs> inputs, std::size_t index)
      : ctx_(ctx),
        command_(std::move(command)),
        response_(std::move(response)),
        inputs_(std::move(inputs)),
        index_(index) {}

  Status Write(const Context& ctx, std::string_view data) override {
    // The order decides which error is seen: an ended context first, then a closed input, then a
    // child that ignores its input.
    VORN_TRY(Check(ctx), "");
    if (input_closed_) return Fail(InputClosed());
    if (response_.ignores_input) return Fail(InputBrokenPipe());
    std::scoped_lock lock(inputs_->mu);
    // Found by index each time because another start may grow the vector and move its strings.
    inputs_->written[index_].append(data);
    return Ok();
  }

  void CloseInput() override { input_closed_ = true; }

  Expected<std::string> Read(const Context& ctx, Stream stream, std::size_t max_bytes) override {
    // Asking for nothing succeeds even when a context has ended.
    if (max_bytes == 0) return std::string();
    VORN_TRY(Check(ctx), "");
    const bool out = stream == Stream::kStdout;
    if (!std::holds_alternative<Capture>(out ? command_.stdout_to : command_.stderr_to)) {
      return std::string();
    }
    std::string& rest = out ? response_.stdout_data : response_.stderr_data;
    // substr stops at the end of the string, so the last piece may be shorter and after it comes
    // "", the sign of the end.
    std::string taken = rest.substr(0, max_bytes);
    rest.erase(0, taken.size());
    return taken;
  }

  Expected<Result> Wait(const Context& ctx) override {
    VORN_TRY(Check(ctx), "");
    input_closed_ = true;
    // The first answer is kept for later calls. Concluding again would report empty output, since
    // the response is cleared below.
    if (!waited_) waited_ = Conclude(command_, response_);
    if (*waited_) {
      // What Wait reported is no longer there to read.
      response_.stdout_data.clear();
      response_.stderr_data.clear();
    }
    return *waited_;
  }

 private:
  Status Check(const Context& ctx) const {
    // The context from Start comes first, so its error wins when both have ended.
    VORN_TRY(ctx_.Check(), "");
    return ctx.Check();
  }

  const Context ctx_;
  const Command command_;
  FakeResponse response_;
  const std::shared_ptr<FakeProcessLauncher::Inputs> inputs_;
  const std::size_t index_;
  bool input_closed_ = false;
  std::optional<Expected<Result>> waited_;
};

}  // namespace

Expected<FakeResponse> FakeProcessLauncher::Next(const Command& command) {
  // The handler is copied under the lock and called after it is released, so it may call back into
  // the launcher without a deadlock.
  Handler handler;
  std::optional<FakeResponse> queued;
  {
    std::scoped_lock lock(mu_);
    handler = handler_;
    // While a handler is set, the queue is left untouched.
    if (!handler && !responses_.empty()) {
      queued = std::move(responses_.front());
      responses_.pop_front();
    }
  }
  if (!handler && !queued) {
    return Fail(Error("fake process launcher: no response scripted for " + command.program,
                      ErrorCode::kFailedPrecondition));
  }
  FakeResponse response = handler ? handler(command) : std::move(*queued);
  if (response.error) return Fail(*response.error);
  return response;
}

Expected<Result> FakeProcessLauncher::Run(const Context& ctx, const Command& command) {
  {
    std::scoped_lock lock(mu_);
    commands_.push_back(command);
  }
  // Like the real launcher, an ended context starts nothing (and uses up no response).
  VORN_TRY(ctx.Check(), "");
  VORN_ASSIGN_OR_RETURN(const FakeResponse response, Next(command), "");
  return Conclude(command, response);
}

Expected<std::unique_ptr<Child>> FakeProcessLauncher::Start(const Context& ctx,
                                                            const Command& command) {
  {
    std::scoped_lock lock(mu_);
    commands_.push_back(command);
  }
  // Refusals come after recording but before Next, so a refused command shows in commands() and
  // uses up no response.
  if (!std::holds_alternative<NoInput>(command.stdin_from)) return Fail(StartedChildInput());
  if (std::holds_alternative<ToWriter>(command.stdout_to)) {
    return Fail(StartedChildWriter("standard output"));
  }
  if (std::holds_alternative<ToWriter>(command.stderr_to)) {
    return Fail(StartedChildWriter("standard error"));
  }
  VORN_TRY(ctx.Check(), "");
  VORN_ASSIGN_OR_RETURN(FakeResponse response, Next(command), "");
  std::size_t index = 0;
  {
    std::scoped_lock lock(inputs_->mu);
    // The index is taken and its entry added under one lock, so two starts at once cannot get the
    // same one. A start that failed earlier adds no entry.
    index = inputs_->written.size();
    inputs_->written.emplace_back();
  }
  return std::make_unique<FakeChild>(ctx, command, std::move(response), inputs_, index);
}

}  // namespace vorn::process
