#include "app/appcore/exit.h"

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include "app/core/cerr/coded_error.h"
#include "platform/base/process_streams.h"

namespace vorn::appcore {

int ExitCodeFor(const Error& err) { return cerr::FindExitCode(err).value_or(1); }

[[noreturn]] static void PrintAndExit(const Error& err) {
  const int code = ExitCodeFor(err);
  // What standard output holds goes first; the line is one write.
  WriteProcessStdout("");
  std::string line = err.message();
  line += '\n';
  WriteProcessStderr(line);
  std::fflush(nullptr);
  // At once: nothing else is closed or destroyed first.
  std::_Exit(code);
}

void ExitOnError(const std::optional<Error>& err) {
  if (err) PrintAndExit(*err);
}

void ExitOnError(const Status& status) {
  if (!status) PrintAndExit(status.error());
}

void ExitOnError(std::string_view text) { PrintAndExit(Error(std::string(text))); }

}  // namespace vorn::appcore
