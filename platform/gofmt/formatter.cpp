#include "platform/gofmt/formatter.h"

#include <atomic>
#include <utility>

#include "platform/process/command.h"
#include "platform/process/exit_status.h"

namespace vorn::gofmt {

// gofmt reports at most ten errors of one line each; a limit keeps a runaway program from
// filling memory with diagnostics.
constexpr std::size_t kStderrLimitBytes = 64 * 1024;

namespace {

// Constant-initialised: nothing runs before main.
std::atomic<uint64_t> formatter_runs{0};

}  // namespace

uint64_t FormatterRuns() { return formatter_runs.load(); }

Formatter::Formatter(process::ProcessLauncher& launcher, std::string program)
    : launcher_(launcher), program_(std::move(program)) {}

static std::string TrimTrailingNewlines(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

Expected<std::string> Formatter::Format(const Context& ctx, std::string_view source) const {
  process::Command command;
  command.program = program_;
  command.stdin_from = process::StringInput{std::string(source)};
  command.stdout_to = process::Capture{};
  command.stderr_to = process::Capture{.limit_bytes = kStderrLimitBytes};
  formatter_runs.fetch_add(1);
  Expected<process::Result> result = launcher_.Run(ctx, command);
  if (result) return std::move(result->captured_stdout);

  const Error& error = result.error();
  const auto* status = error.As<process::ExitStatus>();
  if (status == nullptr) {
    if (error.code() == ErrorCode::kNotFound) {
      // The formatter comes with Go; say where to get it.
      return Fail(Error::WithCause(
          "running gofmt: " + error.message() + " (install it with Debian's golang-go package)",
          error));
    }
    return Fail(Error::Wrap("running gofmt", error));
  }
  // A parse error: gofmt's diagnostics are the message. They name the input
  // "<standard input>"; callers add the file they were formatting.
  if (status->signal == 0 && !status->captured_stderr.empty()) {
    return FailInvalid(TrimTrailingNewlines(status->captured_stderr));
  }
  // Built afresh, without the ExitStatus, so the tool does not exit with gofmt's status.
  std::string message = "running gofmt: " + error.message();
  if (!status->captured_stderr.empty()) {
    message += ": " + TrimTrailingNewlines(status->captured_stderr);
  }
  return Fail(std::move(message), ErrorCode::kInternal);
}

}  // namespace vorn::gofmt
