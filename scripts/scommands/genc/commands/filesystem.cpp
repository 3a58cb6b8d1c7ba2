#include "scripts/scommands/genc/commands/filesystem.h"

#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/terminal/working_dir.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "scripts/scommands/fsc/build.h"
#include "scripts/scommands/genc/commands/runtime.h"
#include "scripts/scommands/genc/commands/template_helpers.h"
#include "scripts/scommands/genc/commands/templated_command.h"

namespace vorn::commands {

namespace {

// The parsed fs:build of a recipe: running it queues the build.
class DeferredFilesystemBuild final : public terminal::ParsedCommand {
 public:
  DeferredFilesystemBuild(Runtime* runtime, std::unique_ptr<terminal::ParsedCommand> build)
      : runtime_(runtime), build_(std::move(build)) {}

  Status Run(const Context&) override {
    if (build_) runtime_->Defer(std::move(build_));
    return Ok();
  }

 private:
  Runtime* runtime_;
  std::unique_ptr<terminal::ParsedCommand> build_;
};

class FilesystemBuildCommand final : public terminal::Command {
 public:
  FilesystemBuildCommand(Runtime* runtime, std::shared_ptr<const fsc::BuildCommand> build)
      : runtime_(runtime), build_(std::move(build)) {}

  std::string Doc() const override { return build_->Doc(); }
  std::string ShortDesc() const override { return build_->ShortDesc(); }

  Expected<std::unique_ptr<terminal::ParsedCommand>> Parse(
      terminal::ArgDecoder& decoder, std::span<const std::string> args) const override {
    VORN_ASSIGN_OR_RETURN(std::vector<std::string> rendered, RenderArguments(*runtime_, args), "");
    VORN_ASSIGN_OR_RETURN(std::unique_ptr<terminal::ParsedCommand> parsed,
                          build_->Parse(decoder, rendered), "");
    if (runtime_->confined()) {
      auto* build = dynamic_cast<fsc::BuildCommand*>(parsed.get());
      if (build == nullptr) return FailInvalid("unexpected fs:build command type");
      VORN_TRY(ConfineOutput("--to", build->options().To), "");
      VORN_TRY(ConfineOutput("--cache", build->options().Cache), "");
    }
    return std::make_unique<DeferredFilesystemBuild>(runtime_, std::move(parsed));
  }

 private:
  // A relative path is taken relative to the application's output directory unless it
  // already names it; the result must stay inside this runtime's output base.
  Status ConfineOutput(std::string_view option, std::string& value) const {
    if (value.empty()) return Ok();
    if (gosem::IsAbs(value)) {
      return FailInvalid(
          fmt::format("{} absolute path {} is not allowed", option, gosem::Quote(value)));
    }
    const std::string out_dir = gosem::Clean(TemplateDataModel(runtime_->data()).OutDir);
    std::string path = gosem::Clean(value);
    if (path != out_dir && !path.starts_with(out_dir + "/")) path = gosem::Join({out_dir, path});
    VORN_TRY(runtime_->ValidateModuleOutput(path), option);
    value = std::move(path);
    return Ok();
  }

  Runtime* runtime_;
  std::shared_ptr<const fsc::BuildCommand> build_;
};

}  // namespace

Context ParseContext(const Runtime& runtime) {
  const Context ctx = terminal::WithFileSystem(Context::Background(), runtime.gen().disk());
  // A writer without a root works in the process's working directory.
  std::string root = runtime.gen().ResolvePath(".");
  if (!gosem::IsAbs(root)) return ctx;
  return terminal::WithWorkingDirectory(ctx, std::move(root));
}

void AddFilesystemBuildCommand(Runtime& runtime, terminal::Terminal& terminal) {
  auto build = std::make_shared<const fsc::BuildCommand>(runtime.formatter(), terminal.Stdout());
  terminal.SetCommand(std::string(fsc::BuildCommand::kInfo.name),
                      std::make_shared<const FilesystemBuildCommand>(&runtime, std::move(build)));
}

}  // namespace vorn::commands
