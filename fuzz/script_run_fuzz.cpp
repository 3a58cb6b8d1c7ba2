// Whole scripts run by a terminal with the built-in commands, in the sandbox root (see
// fuzz_support.h) as working directory, under a deadline. Whatever the script does, the
// terminal returns (a failure is fine), nothing outside the root changes, and neither the
// output nor the error ever holds the outside secret.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "app/terminal/terminal.h"
#include "app/terminal/working_dir.h"
#include "fuzz/fuzz_support.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/fs/confined_file_system.h"
#include "platform/outside/outside.h"

namespace {

using vorn::fuzz::Sandbox;

// Long enough for every built-in to run to its end on a small input; waits (retry delays,
// lock timeouts) end here. VORN_FUZZ_DEADLINE_MS overrides it: the corpus run gives its
// large reproducers more time, so that they fail the way they would without a deadline.
std::chrono::milliseconds Deadline() {
  static const std::chrono::milliseconds deadline = [] {
    const char* text = std::getenv("VORN_FUZZ_DEADLINE_MS");
    return std::chrono::milliseconds(text != nullptr ? std::atol(text) : 2000);
  }();
  return deadline;
}

// Destroyed (and removed from disk) when the process exits normally.
Sandbox& TheSandbox() {
  static Sandbox sandbox;
  return sandbox;
}

// The whole disk, as the program's start hands it to every command.
vorn::fs::FileSystem& TheDisk() {
  static vorn::fs::FileSystem* const disk = [] {
    auto opened = vorn::fs::ConfinedFileSystem::Open("/");
    VORN_CHECK(opened.has_value(), "the disk opens");
    return opened->release();
  }();
  return *disk;
}

// The process's outside world over that disk.
const vorn::outside::Outside& World() {
  static const vorn::outside::SystemOutside world(TheDisk());
  return world.outside();
}

void CheckNoSecret(std::string_view text, const char* what) {
  VORN_CHECK(text.find(Sandbox::kSecret) == std::string_view::npos, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace t = vorn::terminal;
  Sandbox& sandbox = TheSandbox();
  sandbox.ResetIfChanged();

  std::istringstream in;
  std::ostringstream out;
  const std::unique_ptr<t::Terminal> terminal = t::NewTerminal(
      t::TerminalParams{.AppDef = {.Terminal = {"VORN"}}, .Stdin = &in, .Stdout = &out,
                        .Outside = &World()});
  auto [ctx, cancel] = vorn::Context::Background().WithTimeout(Deadline());
  const vorn::Context run_ctx =
      t::WithWorkingDirectory(t::WithFileSystem(ctx, TheDisk()), sandbox.root());

  const std::string_view script = vorn::fuzz::AsText(data, size);
  const vorn::Status status = terminal->RunCommandsStringAt(run_ctx, script, {"fuzz.vorn", 1});
  cancel.Cancel();
  // For looking at one reproducer: VORN_FUZZ_VERBOSE=1 build/fuzz/fuzz/script_run_fuzz FILE
  static const bool verbose = std::getenv("VORN_FUZZ_VERBOSE") != nullptr;
  if (verbose) {
    std::fprintf(stderr, "output: %zu bytes\nstatus: %s\n", out.str().size(),
                 status ? "ok" : status.error().message().substr(0, 2000).c_str());
  }
  // A script may spell the secret itself (the fuzzer learns it from the comparisons below).
  if (script.find(Sandbox::kSecret) == std::string_view::npos) {
    if (!status) CheckNoSecret(status.error().message(), "an error shows the outside secret");
    CheckNoSecret(out.str(), "the output shows the outside secret");
  }
  sandbox.CheckOutsideUntouched();
  return 0;
}
