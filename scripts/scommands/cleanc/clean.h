#pragma once
// clean: removes the project's generated files that the user has not edited since they were
// generated, and forgets them in the modification-time record .vorn/modtimes.json.

#include <iosfwd>

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "scripts/sservices/vorn_cli_services.h"

namespace vorn::cleanc {

/// clean [words...]: every word is ignored. Works entirely through the generated-file
/// writer: a recorded file whose time is exactly the recorded instant is removed, a missing
/// or foreign one only loses its record, an edited one stays with its record.
class GenCodeCommand : public terminal::CommandBase<GenCodeCommand, terminal::NoOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "clean",
      .short_desc = "Remove generated code (if unchanged)",
      .positional = terminal::PositionalArgs::kAll};
  static terminal::OptionFields<terminal::NoOptions> DescribeOptions() { return {}; }

  /// `services` are the tool's, unused by clean; `warnings` (not owned) receives the
  /// writer's warnings and must outlive the command.
  GenCodeCommand(sservices::VornCLIServices services, std::ostream& warnings)
      : services_(std::move(services)), warnings_(&warnings) {}

  /// The generated help, titled "cleancode".
  std::string Doc() const override;

  /// Prints nothing on success. Errors: the working directory's resolution unchanged; a
  /// record that cannot be loaded or saved raises "can not load mod times: %w" / "can not
  /// save mod times: %w"; the removal errors joined, one per line, in which case the record
  /// is not saved.
  Status Run(const Context& ctx) override;

 private:
  sservices::VornCLIServices services_;
  std::ostream* warnings_;
};

}  // namespace vorn::cleanc
