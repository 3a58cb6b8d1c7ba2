// The vorn program: runs one command line and exits with its status.

#include <string>
#include <vector>

#include "scripts/cmd/vorn/start.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return vorn::cmd::Start(args);
}
