#include "platform/process/testing/fake_process_launcher.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <variant>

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

// Hands `data` to one output sink the way the real launcher would. Returns the sink's error.
static Status Deliver(const Output& output, const std::string& data, std::string& captured,
                      bool& truncated) {
  if (const auto* capture = std::get_if<Capture>(&output)) {
    const std::size_t keep = std::min(data.size(), capture->limit_bytes.value_or(data.size()));
    captured = data.substr(0, keep);
    truncated = keep < data.size();
    return Ok();
  }
  if (const auto* writer = std::get_if<ToWriter>(&output); writer && !data.empty()) {
    return writer->write(data);
  }
  return Ok();
}

Expected<Result> FakeProcessLauncher::Run(const Context& ctx, const Command& command) {
  {
    std::scoped_lock lock(mu_);
    commands_.push_back(command);
  }
  // Like the real launcher, an ended context starts nothing (and uses up no response).
  VORN_TRY(ctx.Check(), "");
  Handler handler;
  std::optional<FakeResponse> queued;
  {
    std::scoped_lock lock(mu_);
    handler = handler_;
    if (!handler && !responses_.empty()) {
      queued = std::move(responses_.front());
      responses_.pop_front();
    }
  }
  if (!handler && !queued) {
    return Fail(Error("fake process launcher: no response scripted for " + command.program,
                      ErrorCode::kFailedPrecondition));
  }
  const FakeResponse response = handler ? handler(command) : std::move(*queued);
  if (response.error) return Fail(*response.error);

  Result result;
  VORN_TRY(Deliver(command.stdout_to, response.stdout_data, result.captured_stdout,
                   result.stdout_truncated),
           "");
  VORN_TRY(Deliver(command.stderr_to, response.stderr_data, result.captured_stderr,
                   result.stderr_truncated),
           "");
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

}  // namespace vorn::process
