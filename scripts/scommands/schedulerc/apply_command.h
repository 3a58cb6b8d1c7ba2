#pragma once
// apply: the one command of the scheduler command's private terminal, run under the state
// lock: reads .vorn/scheduler/state.json, applies the declared definition at the clock's now
// and writes the state back.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/clock/clock.h"
#include "scripts/sservices/scheduler/job.h"

namespace vorn::schedulerc {

/// The state file and the directory it lives in, relative to the working directory.
inline constexpr std::string_view kStateDir = ".vorn/scheduler";
inline constexpr std::string_view kStatePath = ".vorn/scheduler/state.json";
inline constexpr std::string_view kLockPath = ".vorn/scheduler/state.lock";
inline constexpr std::string_view kKeepPath = ".vorn/scheduler/.keep";
/// The largest state file read: far above 500 jobs and 1000 runs.
inline constexpr std::size_t kMaxStateBytes = 64 * 1024 * 1024;

/// The instant the clock shows, in UTC.
gosem::Time NowOf(const clock::Clock& clock);

/// apply (no options, no words: "apply accepts no arguments"). The clock must outlive it.
class ApplyCommand : public terminal::CommandBase<ApplyCommand, terminal::NoOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "apply", .short_desc = "", .positional = terminal::PositionalArgs::kSome};

  ApplyCommand(scheduler::Definition definition, const clock::Clock& clock)
      : definition_(std::move(definition)), clock_(&clock) {}

  std::string Doc() const override { return ""; }
  /// Starts from scheduler::NewState(); a state file that exists is read (more than
  /// kMaxStateBytes fails with the file layer's "file too large"; other read errors but a
  /// missing file are returned unchanged) and decoded strictly onto it: "invalid persisted
  /// scheduler state: %w" (bad JSON, a member no record has, a value of the wrong kind),
  /// "invalid trailing scheduler state data" (more than white space after the value),
  /// "unsupported scheduler state schema" (a schema other than 1), all kInvalidArgument. Then
  /// State::Apply at the clock's now (its error unchanged), and the state is written indented
  /// by two spaces with a final newline, mode 0600, replacing the file atomically. Nothing is
  /// written when a step before fails.
  Status Run(const Context& ctx) override;

 protected:
  Status Validate() override;

 private:
  scheduler::Definition definition_;
  const clock::Clock* clock_;
};

}  // namespace vorn::schedulerc
