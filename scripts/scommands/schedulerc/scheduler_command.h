#pragma once
// scheduler: checks a block of add:job declarations and the scripts they name, then hands the
// definition to the preparation hook of the context or installs it into the project's
// .vorn/scheduler/state.json under an exclusive file lock. It never runs a job.

#include <memory>
#include <string>

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/outside/outside.h"

namespace vorn::schedulerc {

struct SchedulerOptions {
  std::string definitions;
  bool check = false;
};

/// scheduler --definitions=TEXT [--check]. The outside world's clock stamps the state, and the
/// private terminal that takes the lock runs over the same world.
class Command : public terminal::CommandBase<Command, SchedulerOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "scheduler",
      .short_desc = "Declare project-local jobs using every, at, after or daily-at",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<SchedulerOptions> DescribeOptions();

  /// `world` must outlive the command and its parsed copies.
  explicit Command(const outside::Outside& world) : world_(&world) {}

  /// The help of the two options with their help lines, then the job options, the rules and
  /// what the command does not do.
  std::string Doc() const override;
  /// Refuses an untrusted context ("scheduler requires the trusted project provisioning
  /// context", kPermissionDenied) before anything is read; parses the declarations; reads
  /// every job's script through the working directory in name order ("job %s: project script
  /// is unavailable: %w"); stops there with --check; hands the definition to the context's
  /// preparation hook when there is one (its result is the command's); otherwise writes the
  /// empty .vorn/scheduler/.keep (0600) and runs "apply" in a private terminal under
  /// "run:lock --path=.vorn/scheduler/state.lock --timeout=5s" (a busy lock: "lock is busy").
  Status Run(const Context& ctx) override;

 protected:
  /// "--definitions is required (an explicit empty value clears pending jobs)" unless a word
  /// is "--definitions" or begins with "--definitions=", before anything is decoded.
  Status BeforeDecode(terminal::ArgDecoder& decoder,
                      const terminal::WrittenOptions& written) override;
  /// "scheduler accepts no positional arguments", then the declarations' errors.
  Status Validate() override;

 private:
  const outside::Outside* world_;
};

/// The scheduler command over `world`.
std::shared_ptr<Command> NewCommand(const outside::Outside& world);

}  // namespace vorn::schedulerc
