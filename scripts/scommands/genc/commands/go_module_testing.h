#pragma once
// Go checks of generated sources for the tests of this package: whether Debian's Go is on the
// path, and one go command in a throw-away module, offline, with its caches below `cache`.

#include <chrono>
#include <string>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/process/posix_process_launcher.h"

namespace vorn::commands::testing {

/// Empty when `go version` runs, else why it does not.
inline std::string MissingGoToolchain() {
  process::PosixProcessLauncher launcher;
  process::Command probe;
  probe.program = "go";
  probe.args = {"version"};
  const auto version = launcher.Run(Context::Background(), probe);
  return version ? std::string() : version.error().message();
}

/// `go` with `args` in `module`, nothing downloaded (GOPROXY=off, modules resolved through the
/// module's replace directives), any exit status returned.
inline Expected<process::Result> RunGo(const std::string& module, std::vector<std::string> args,
                                       const std::string& cache) {
  process::PosixProcessLauncher launcher;
  process::Command command;
  command.program = "go";
  command.args = std::move(args);
  command.dir = module;
  command.env = {{"GOCACHE", cache + "/cache"}, {"GOPATH", cache + "/path"},
                 {"GOMODCACHE", cache + "/path/pkg/mod"}, {"GOPROXY", "off"},
                 {"GOFLAGS", "-mod=mod"}, {"GO111MODULE", "on"}, {"GOTOOLCHAIN", "local"},
                 {"GOWORK", "off"}, {"CGO_ENABLED", "0"}};
  command.exit_policy = process::ExitPolicy::kReturnAnyExit;
  auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::seconds(120));
  return launcher.Run(ctx, command);
}

}  // namespace vorn::commands::testing
