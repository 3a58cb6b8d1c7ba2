#pragma once
// view:validate: checks the project's view definitions without running anything; with
// --published-dir, only the publications of one directory of views.

#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/fs/file_system.h"
#include "scripts/modeldocument/document.h"

namespace vorn::viewc {

/// The model documents of the modules the manifest `manifest` (the bytes of herd/_modules.vorn,
/// parsed as one model document and never run) pulls, module after module in manifest order:
/// for each "pull" whose name matches ^[A-Za-z0-9][A-Za-z0-9._-]*$, the checkout
/// .vorn/modules/<name> below `project` opened as a tree of its own and its _module_main.vorn
/// read with ReadModelDocuments in module mode. Other declarations, and pulls with other
/// names, give nothing; a checkout that does not exist is skipped. Errors: the manifest's
/// parse error and the checkout's look-up failure unchanged; "module %s: %w" with the name over
/// the read's.
[[nodiscard]] Expected<std::vector<modeldocument::Document>> ReadPulledModules(
    const Context& ctx, const fs::FileReader& project, std::string_view manifest);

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
  /// below the working directory). Without it the whole project in the working directory is
  /// loaded with LoadProjectWithModules, every flag off, the modules read with
  /// ReadPulledModules. The loaders' errors and the handles' are the command's.
  Status Run(const Context& ctx) override;

 protected:
  /// "view:validate takes no arguments".
  Status Validate() override;
};

}  // namespace vorn::viewc
