#include "scripts/scommands/schedulerc/scheduler_command.h"

#include <string_view>
#include <utility>
#include <vector>

#include "app/terminal/option_fields.h"
#include "app/terminal/terminal.h"
#include "app/terminal/untrusted.h"
#include "app/terminal/working_dir.h"
#include "scripts/scommands/schedulerc/apply_command.h"
#include "scripts/sservices/scheduler/job.h"

namespace vorn::schedulerc {
namespace {

// What the help says after the option list.
constexpr std::string_view kHelpNotes =
    "Only add:job is accepted inside --definitions. Job options:\n"
    "  --name=NAME --script=herd/job.vorn [--stage=STAGE]\n"
    "  Exactly one: --every=5m | --at=2026-11-01T08:00:00Z | --after=30m | "
    "--daily-at=03:17,15:17\n"
    "  daily-at only: [--timezone=UTC] [--weekdays=mon,tue,wed,thu,fri] [--month-days=1,15]\n"
    "  [--missed=skip|run-once] [--overlap=skip] [--timeout=30m]\n"
    "Day filters intersect. Nonexistent local times are skipped; repeated local times run once "
    "at the first occurrence.\n"
    "An unchanged definition retains its activation and deadlines across restarts. Empty "
    "definitions remove pending jobs.\n"
    "No scope/project override, cron, RRULE, raw command or permission declarations are "
    "accepted.\n"
    "This command saves declarations; execution must be provided by the project orchestrator's "
    "sandbox.\n";

// The help of the options: their help lines are not the decoder's usage texts.
const terminal::DocRecord& HelpRecord() {
  static const terminal::DocRecord record{{
      terminal::DocField{"Definitions", "definitions", "declaration-only add:job subterminal",
                         "string", nullptr, ""},
      terminal::DocField{"Check", "check", "validate declarations and script paths without saving",
                         "bool", nullptr, ""},
  }};
  return record;
}

// Closes the private terminal on every way out.
struct ClosingTerminal {
  std::unique_ptr<terminal::Terminal> terminal;
  ~ClosingTerminal() { terminal->Close(); }
};

}  // namespace

terminal::OptionFields<SchedulerOptions> Command::DescribeOptions() {
  return terminal::OptionFields<SchedulerOptions>()
      .Option("Definitions", &SchedulerOptions::definitions, "definitions", "add:job declarations")
      .Option("Check", &SchedulerOptions::check, "check", "validate only");
}

std::string Command::Doc() const {
  return terminal::GenerateDoc(HelpRecord(), kInfo.name, kInfo.short_desc) + "\n" +
         std::string(kHelpNotes);
}

Status Command::BeforeDecode(terminal::ArgDecoder&, const terminal::WrittenOptions& written) {
  if (!written.Writes("definitions")) {
    return FailInvalid("--definitions is required (an explicit empty value clears pending jobs)");
  }
  return Ok();
}

Status Command::Validate() {
  if (!args().empty()) return FailInvalid("scheduler accepts no positional arguments");
  VORN_TRY(scheduler::Parse(options().definitions), "");
  return Ok();
}

Status Command::Run(const Context& ctx) {
  if (terminal::IsUntrusted(ctx)) {
    return Fail("scheduler requires the trusted project provisioning context",
                ErrorCode::kPermissionDenied);
  }
  VORN_ASSIGN_OR_RETURN(scheduler::Definition definition,
                        scheduler::Parse(options().definitions), "");
  for (const scheduler::Job& job : definition.Jobs) {
    if (Expected<std::string> script = terminal::ReadFileWithin(ctx, job.Script); !script) {
      return Fail(Wrapf(script.error(), "job {}: project script is unavailable", job.Name));
    }
  }
  if (options().check) return Ok();
  if (const scheduler::Prepared prepared = scheduler::Prepare(ctx, definition); prepared.handled) {
    return prepared.status;
  }
  VORN_TRY(terminal::WriteFileWithin(ctx, kKeepPath, "", 0600), "");

  const ClosingTerminal locked{terminal::NewTerminal(terminal::TerminalParams{.Outside = world_})};
  locked.terminal->SetCommand(std::string(ApplyCommand::kInfo.name),
                              std::make_shared<ApplyCommand>(std::move(definition), world_->clock));
  const std::vector<std::string> line = {"run:lock", "--path=" + std::string(kLockPath),
                                         "--timeout=5s", "--body=apply"};
  return locked.terminal->RunCommand(ctx, line);
}

std::shared_ptr<Command> NewCommand(const outside::Outside& world) {
  return std::make_shared<Command>(world);
}

}  // namespace vorn::schedulerc
