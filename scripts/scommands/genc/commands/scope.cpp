/*
 * Runs a recipe, given inline or as a project file, in a child runtime made for a nested output
 * directory. Registration binds the command to one runtime; on each run, validated options select
 * the recipe, and the child is created, used and closed in that order. The recipe runner takes any
 * runtime, so other callers can use it without making a child.
 */
#include "scripts/scommands/genc/commands/scope.h"

#include <memory>
#include <string>

#include <fmt/format.h>

#include "app/terminal/command_base.h"
#include "app/terminal/option_fields.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "scripts/scommands/genc/commands/runtime.h"

namespace vorn::commands {

namespace {

struct ScopeOptions {
  std::string out;
  std::string body;
  std::string script;
};

class ScopeCommand : public terminal::CommandBase<ScopeCommand, ScopeOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "gen:scope", .short_desc = "Run a generator recipe in a nested output directory"};
  static terminal::OptionFields<ScopeOptions> DescribeOptions() {
    return terminal::OptionFields<ScopeOptions>()
        .Option("Out", &ScopeOptions::out, "out",
                "output directory relative to the current generator scope")
        .Option("Body", &ScopeOptions::body, "body", "nested generator recipe")
        .Option("Script", &ScopeOptions::script, "script", "project-relative generator recipe file");
  }

  explicit ScopeCommand(Runtime* runtime) : runtime_(runtime) {}

  Status Run(const Context& ctx) override {
    const ScopeOptions& o = options();
    // The child receives the parent's data; if creating it fails, the run ends here with nothing
    // to close.
    VORN_ASSIGN_OR_RETURN(std::shared_ptr<Runtime> child, runtime_->Child(o.out, runtime_->data()),
                          "");
    // The status is held rather than returned at once, so that the child is closed even when the
    // recipe fails.
    const Status status = RunScopedRecipe(ctx, *child, o.script, o.body);
    child->Close();
    return status;
  }

 protected:
  Status Validate() override {
    const ScopeOptions& o = options();
    // The two empty() results are equal when both options are missing or both are given: body "x"
    // with script "a.vorn" gives false == false and is refused.
    if (o.out.empty() || o.body.empty() == o.script.empty()) {
      return FailInvalid("gen:scope requires --out and exactly one of --body and --script");
    }
    return Ok();
  }

 private:
  // Not owned: the runtime must outlive the registered command.
  Runtime* runtime_;
};

}  // namespace

Status RunScopedRecipe(const Context& ctx, Runtime& runtime, std::string_view script,
                       std::string_view body) {
  // A non-empty script wins over body without an error, so callers wanting exactly one must check
  // that themselves, as Validate does.
  if (script.empty()) return runtime.terminal()->RunCommandsString(ctx, body);
  if (gosem::IsAbs(script) || gosem::Ext(script) != ".vorn") {
    return FailInvalid(
        fmt::format("expected a project-relative .vorn script, got {}", gosem::Quote(script)));
  }
  // Read once where the check placed it: a link swapped in afterwards fails the read.
  VORN_ASSIGN_OR_RETURN(const gencommon::AppGen::ConfinedFile file,
                        runtime.gen().ReadConfinedFile(script), "");
  return runtime.terminal()->RunCommandsStringAt(ctx, file.content,
                                                 terminal::SourceLocation{file.path, 1});
}

void AddScopeCommand(Runtime& runtime, terminal::Terminal& terminal) {
  terminal.SetCommand(std::string(ScopeCommand::kInfo.name),
                      std::make_shared<const ScopeCommand>(&runtime));
}

}  // namespace vorn::commands
