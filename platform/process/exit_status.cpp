#include "platform/process/exit_status.h"

#include <array>
#include <memory>
#include <string_view>
#include <utility>

namespace vorn::process {

ExitStatus::~ExitStatus() = default;

// The names Go gives the Linux signals in its status texts, indexed by signal number. Numbers
// without a name (0 and the real-time signals) print as "signal N".
static std::string_view SignalName(int signal) {
  static constexpr std::array<std::string_view, 32> kNames = {
      "",
      "hangup",
      "interrupt",
      "quit",
      "illegal instruction",
      "trace/breakpoint trap",
      "aborted",
      "bus error",
      "floating point exception",
      "killed",
      "user defined signal 1",
      "segmentation fault",
      "user defined signal 2",
      "broken pipe",
      "alarm clock",
      "terminated",
      "stack fault",
      "child exited",
      "continued",
      "stopped (signal)",
      "stopped",
      "stopped (tty input)",
      "stopped (tty output)",
      "urgent I/O condition",
      "CPU time limit exceeded",
      "file size limit exceeded",
      "virtual timer expired",
      "profiling timer expired",
      "window changed",
      "I/O possible",
      "power failure",
      "bad system call",
  };
  if (signal < 0 || static_cast<std::size_t>(signal) >= kNames.size()) return {};
  return kNames[static_cast<std::size_t>(signal)];
}

std::string DescribeExit(const ExitStatus& status) {
  std::string text;
  if (status.signal == 0) {
    text = "exit status " + std::to_string(status.code);
  } else {
    text = "signal: ";
    const std::string_view name = SignalName(status.signal);
    if (name.empty()) {
      text.append("signal ").append(std::to_string(status.signal));
    } else {
      text.append(name);
    }
  }
  if (status.core_dumped) text.append(" (core dumped)");
  return text;
}

Error ExitError(ExitStatus status) {
  std::string message = DescribeExit(status);
  return Error::WithDetail(std::move(message), ErrorCode::kUnknown,
                           std::make_shared<const ExitStatus>(std::move(status)));
}

}  // namespace vorn::process
