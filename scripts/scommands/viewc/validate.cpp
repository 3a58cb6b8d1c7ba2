#include "scripts/scommands/viewc/validate.h"

#include <memory>
#include <string_view>

#include "app/terminal/errors.h"
#include "app/terminal/option_fields.h"
#include "app/terminal/working_dir.h"
#include "scripts/viewdocument/method_files.h"
#include "scripts/viewdocument/publications.h"

namespace vorn::viewc {

terminal::OptionFields<ValidateOptions> ValidateCommand::DescribeOptions() {
  return terminal::OptionFields<ValidateOptions>().Option(
      "PublishedDir", &ValidateOptions::PublishedDir, "published-dir",
      "view directory with runtime.vorn and .view.vorn files");
}

Status ValidateCommand::Validate() {
  if (!args().empty()) return FailInvalid("view:validate takes no arguments");
  return Ok();
}

Status ValidateCommand::Run(const Context& ctx) {
  VORN_ASSIGN_OR_RETURN(terminal::WorkingDir working, terminal::OpenWorkingDir(ctx, "."), "");
  // TODO: the whole project's check joins when the project loader is built.
  if (options().PublishedDir.empty()) return Fail(terminal::NotInThisBuild(kInfo.name));
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::FileSystem> views,
                        working.dir->OpenDir(options().PublishedDir), "");
  const fs::FileSystem& root = *working.dir;
  const viewdocument::SourceReader project_reader = [&root](std::string_view path) {
    return viewdocument::ReadContractFile(root, path);
  };
  VORN_TRY(viewdocument::LoadPublicationsWithContracts(*views, {}, &project_reader, {}), "");
  return Ok();
}

}  // namespace vorn::viewc
