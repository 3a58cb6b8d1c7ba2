/*
 * Turns one manifest line into a PullSpec and hands it to the registry. Validate settles which
 * combinations of source and revision make sense, and Run only records the declaration; nothing is
 * fetched here.
 */
#include "scripts/scommands/modulesc/pull_command.h"

#include "app/terminal/option_fields.h"
#include "scripts/scommands/modulesc/errors.h"
#include "scripts/scommands/modulesc/registry.h"

namespace vorn::modulesc {

terminal::OptionFields<PullSpec> PullCommand::DescribeOptions() {
  return terminal::OptionFields<PullSpec>()
      .Option("Type", &PullSpec::Type, "type", "module source type")
      .Option("Name", &PullSpec::Name, "name", "module name")
      .Option("From", &PullSpec::From, "from", "repository URL")
      .Option("Tag", &PullSpec::Tag, "tag", "Git tag")
      .Option("Branch", &PullSpec::Branch, "branch", "Git branch")
      .Option("Commit", &PullSpec::Commit, "commit", "Git commit");
}

// Presetting the type makes --type optional: a line without it is checked as a git module and so
// needs --from.
PullCommand::PullCommand(Registry& registry)
    : CommandBase(PullSpec{.Type = "git"}), registry_(&registry) {}

Status PullCommand::Validate() {
  const PullSpec& spec = options();
  if (spec.Type != "git" && spec.Type != "blank") return Fail(UnsupportedPullType(spec.Type));
  if (!ValidAlias(spec.Name)) return Fail(InvalidModuleName(spec.Name));
  const bool git = spec.Type == "git";
  if (git && spec.From.empty()) return Fail(FromRequired());
  // Counts the revision switches that are not empty. With --type=blank --tag=v1 --branch=x the
  // count is 2, so the one-revision error comes before the blank one; with --tag alone it is 1 and
  // the blank error is given.
  const int revisions =
      int{!spec.Tag.empty()} + int{!spec.Branch.empty()} + int{!spec.Commit.empty()};
  if (revisions > 1) return Fail(OneRevisionOnly());
  if (!git && (!spec.From.empty() || revisions > 0)) return Fail(BlankTakesNoSource());
  return Ok();
}

Status PullCommand::Run(const Context&) { return registry_->Declare(options()); }

}  // namespace vorn::modulesc
