/*
 * Validates view definitions by loading them and dropping the result, so a loader's error is the
 * whole outcome. Run takes one of two routes: the whole project, with pulled modules supplied
 * through a callback to ReadPulledModules, or a single published directory, with its imports read
 * from the working directory.
 */
#include "scripts/scommands/viewc/validate.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <re2/re2.h>

#include "app/terminal/option_fields.h"
#include "app/terminal/working_dir.h"
#include "platform/base/no_destructor.h"
#include "scripts/viewdocument/method_files.h"
#include "scripts/viewdocument/model_documents.h"
#include "scripts/viewdocument/project_load.h"
#include "scripts/viewdocument/publications.h"

namespace vorn::viewc {
namespace {

constexpr std::string_view kModulesDir = ".vorn/modules/";
constexpr std::string_view kModuleMain = "_module_main.vorn";

// The name becomes a path element under kModulesDir, so it may hold no slash and must start with a
// letter or digit: "a..b" passes, while ".." and "a/b" do not.
bool PulledModuleName(std::string_view name) {
  static const NoDestructor<RE2> kName(R"(^[A-Za-z0-9][A-Za-z0-9._-]*$)");
  return RE2::FullMatch(name, *kName);
}

}  // namespace

Expected<std::vector<modeldocument::Document>> ReadPulledModules(const Context& ctx,
                                                                 const fs::FileReader& project,
                                                                 std::string_view manifest) {
  VORN_ASSIGN_OR_RETURN(const modeldocument::Document pulls, modeldocument::Parse(ctx, manifest),
                        "");
  std::vector<modeldocument::Document> out;
  for (const modeldocument::Declaration& declaration : pulls.Declarations) {
    if (declaration.Command != "pull") continue;
    const auto name = declaration.Options.find("name");
    // The end() test must come first, since a pull without a name has no value to read.
    if (name == declaration.Options.end() || !PulledModuleName(name->second)) continue;
    Expected<std::unique_ptr<fs::FileReader>> checkout =
        project.OpenDirReader(std::string(kModulesDir) + name->second);
    // A missing checkout has to be sorted out before the general failure return below, or one
    // module that is not on disk would fail the whole validation.
    if (!checkout && checkout.error().code() == ErrorCode::kNotFound) continue;
    if (!checkout) return Fail(checkout.error());
    VORN_ASSIGN_OR_RETURN(std::vector<modeldocument::Document> documents,
                          viewdocument::ReadModelDocuments(ctx, **checkout, kModuleMain, true),
                          "module " + name->second);
    out.insert(out.end(), std::make_move_iterator(documents.begin()),
               std::make_move_iterator(documents.end()));
  }
  return out;
}

terminal::OptionFields<ValidateOptions> ValidateCommand::DescribeOptions() {
  return terminal::OptionFields<ValidateOptions>().Option(
      "PublishedDir", &ValidateOptions::PublishedDir, "published-dir",
      "view directory with runtime.vorn and .view.vorn files");
}

// kInfo declares its positional arguments as kSome, so refusing them is left to this check.
Status ValidateCommand::Validate() {
  if (!args().empty()) return FailInvalid("view:validate takes no arguments");
  return Ok();
}

Status ValidateCommand::Run(const Context& ctx) {
  VORN_ASSIGN_OR_RETURN(terminal::WorkingDir working, terminal::OpenWorkingDir(ctx, "."), "");
  // An empty directory value counts as the option being absent and selects the whole project.
  if (options().PublishedDir.empty()) {
    const fs::FileReader& project = *working.dir;
    // The callback holds references to ctx and project and is passed by address, so it must not be
    // used after this block ends.
    const viewdocument::ModuleReader modules = [&ctx, &project](std::string_view manifest) {
      return ReadPulledModules(ctx, project, manifest);
    };
    VORN_TRY(viewdocument::LoadProjectWithModules(ctx, project, &modules, {}), "");
    return Ok();
  }
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::FileSystem> views,
                        working.dir->OpenDir(options().PublishedDir), "");
  // Imports resolve against the working directory, not against the narrower views handle, which is
  // rooted at the published directory.
  const fs::FileSystem& root = *working.dir;
  const viewdocument::SourceReader project_reader = [&root](std::string_view path) {
    return viewdocument::ReadContractFile(root, path);
  };
  VORN_TRY(viewdocument::LoadPublicationsWithContracts(*views, {}, &project_reader, {}), "");
  return Ok();
}

}  // namespace vorn::viewc
