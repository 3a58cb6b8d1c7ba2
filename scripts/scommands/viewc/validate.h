#pragma once
// view:validate: checks the project's view definitions without running anything; with
// --published-dir, only the publications of one directory of views.

#include <string>

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace vorn::viewc {

struct ValidateOptions {
  /// A project-relative directory with runtime.vorn and .view.vorn files.
  std::string PublishedDir;
};

class ValidateCommand : public terminal::CommandBase<ValidateCommand, ValidateOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "view:validate",
      .short_desc = "Validate the project's Vorn view definitions",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<ValidateOptions> DescribeOptions();

  /// Prints nothing on success. With --published-dir, that directory below the working
  /// directory is opened as a handle of its own and loaded with LoadPublicationsWithContracts
  /// (no model types, no extra catalogue texts, definition imports read with ReadContractFile
  /// below the working directory); its errors and the handles' are the command's. Without it
  /// the whole-project check is not in this build: "view:validate is not available in this
  /// build".
  Status Run(const Context& ctx) override;

 protected:
  /// "view:validate takes no arguments".
  Status Validate() override;
};

}  // namespace vorn::viewc
