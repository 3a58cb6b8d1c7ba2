#pragma once
// TerminalFixture: what tests of script commands share: a terminal with the built-ins and
// captured input and output, a fake clock, a fresh working directory, and a context the test
// can cancel.

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/terminal/terminal.h"
#include "app/terminal/testing/recording_command.h"
#include "app/terminal/working_dir.h"
#include "platform/base/context.h"
#include "platform/fs/confined_file_system.h"
#include "platform/clock/testing/fake_clock.h"
#include "platform/outside/testing/fake_outside.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::terminal::testing {

/// The whole disk, as the program opens it.
inline std::unique_ptr<fs::FileSystem> OpenDisk() {
  Expected<std::unique_ptr<fs::ConfinedFileSystem>> disk = fs::ConfinedFileSystem::Open("/");
  VORN_CHECK(disk.has_value(), "cannot open /");
  return std::move(*disk);
}

/// The process's own outside world over the disk of OpenDisk (a real clock, launcher and
/// streams), kept for the whole test program: for terminals of tests that wait for real.
inline const outside::Outside& RealOutside() {
  static const outside::SystemOutside* const world =
      new outside::SystemOutside(*OpenDisk().release());
  return world->outside();
}

/// Context::Background() with the real disk as its file system (OpenDisk, kept for the
/// whole test program).
inline const Context& RealDiskContext() {
  static fs::FileSystem* const disk = OpenDisk().release();
  static const Context ctx = WithFileSystem(Context::Background(), *disk);
  return ctx;
}

/// A fixture with a terminal (the built-ins, environment prefix VORN) that reads in_, writes
/// out_ and waits on clock_ (the clock of outside_, every other part of which is a fake too);
/// a fresh temporary directory dir_, removed after the test; and
/// ctx_, whose working directory is dir_, whose file system is the real disk and which cancel_
/// cancels. clock_ advances itself on every wait (a wait takes no real time) until a test turns
/// that off to step it.
class TerminalFixture : public ::testing::Test {
 protected:
  TerminalFixture() {
    auto [ctx, cancel] = Context::Background().WithCancel();
    ctx_ = WithWorkingDirectory(WithFileSystem(ctx, *disk_), dir_);
    cancel_.emplace(cancel);
    clock_.set_advance_on_sleep(true);
  }

  /// Registers `name` as a RecordingCommand that runs `run`.
  void AddCommand(const std::string& name, RecordingCommand::RunFn run) {
    terminal_->SetCommand(name, std::make_shared<RecordingCommand>(std::move(run)));
  }
  /// Registers "cancel", which cancels ctx_.
  void AddCancelCommand() {
    AddCommand("cancel", [this](const Context&, const RecordingCommand::Values&) {
      cancel_->Cancel();
      return Ok();
    });
  }

  /// Runs `script` in ctx_ as the lines of "t.vorn" from line 1.
  Status Run(std::string_view script) {
    return terminal_->RunCommandsStringAt(ctx_, script, {"t.vorn", 1});
  }
  /// Runs one command line in ctx_.
  Status RunWords(const std::vector<std::string>& words) {
    return terminal_->RunCommand(ctx_, words);
  }

  /// Writes `content` to `rel` below dir_, making the missing directories.
  void WriteFile(const std::string& rel, std::string_view content) const {
    vorn::testing::WriteFile(dir_ + "/" + rel, content);
  }
  /// The content of `rel` below dir_; "" when it cannot be read.
  std::string ReadFile(const std::string& rel) const {
    return vorn::testing::ReadFile(dir_ + "/" + rel);
  }

  std::unique_ptr<fs::FileSystem> disk_ = OpenDisk();
  vorn::testing::ScopedTempDir temp_dir_{"vorn-terminal"};
  const std::string dir_ = temp_dir_.path();
  std::istringstream in_;
  std::ostringstream out_;
  outside::testing::FakeOutside outside_;
  clock::FakeClock& clock_ = outside_.clock;
  std::unique_ptr<Terminal> terminal_ = NewTerminal(TerminalParams{.AppDef = {.Terminal = {"VORN"}},
                                                                   .Stdin = &in_,
                                                                   .Stdout = &out_,
                                                                   .Outside = &outside_.outside()});
  Context ctx_ = Context::Background();
  std::optional<Canceller> cancel_;
};

}  // namespace vorn::terminal::testing
