// The vorn program: runs one command line and exits with its status.

#include <string>
#include <vector>

#include "app/appcore/exit.h"
#include "platform/base/process_env.h"
#include "scripts/cmd/vorn/process_start.h"
#include "scripts/cmd/vorn/start.h"

int main(int argc, char** argv) {
  // First of all, before any descriptor is opened or anything is written.
  vorn::appcore::ExitOnError(vorn::cmd::EnsureStandardDescriptors());
  vorn::appcore::ExitOnError(vorn::cmd::IgnoreBrokenPipes());
  // The application configuration reads the process's own arguments from here.
  vorn::SetProcessArgs(std::vector<std::string>(argv, argv + argc));
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return vorn::cmd::Start(args);
}
