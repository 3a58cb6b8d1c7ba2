/*
 * Lets a terminal command take inline templates in its arguments. The wrapper renders each
 * argument against the runtime's data and hands the results to the wrapped command's own parser,
 * which sees plain text only. Documentation is forwarded unchanged.
 */
#include "scripts/scommands/genc/commands/templated_command.h"

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "scripts/scommands/genc/commands/filesystem.h"
#include "scripts/scommands/genc/commands/runtime.h"
#include "scripts/scommands/genc/commands/template_helpers.h"

namespace vorn::commands {

// Gives exactly one result per argument, in order: text that renders to blanks or to nothing is
// not split or dropped. The first argument that fails to render ends the call with its error.
Expected<std::vector<std::string>> RenderArguments(const Runtime& runtime,
                                                   std::span<const std::string> args) {
  const Context ctx = ParseContext(runtime);
  std::vector<std::string> rendered;
  rendered.reserve(args.size());
  for (const std::string& arg : args) {
    VORN_ASSIGN_OR_RETURN(std::string text, RenderInlineTemplate(ctx, arg, runtime.data()), "");
    rendered.push_back(std::move(text));
  }
  return rendered;
}

namespace {

class TemplatedCommand final : public terminal::Command {
 public:
  TemplatedCommand(Runtime* runtime, std::shared_ptr<const terminal::Command> wrapped)
      : runtime_(runtime), wrapped_(std::move(wrapped)) {}

  std::string Doc() const override { return wrapped_->Doc(); }
  std::string ShortDesc() const override { return wrapped_->ShortDesc(); }

  Expected<std::unique_ptr<terminal::ParsedCommand>> Parse(
      terminal::ArgDecoder& decoder, std::span<const std::string> args) const override {
    // Rendering happens at each parse, not at construction, so it uses the runtime data of that
    // moment.
    VORN_ASSIGN_OR_RETURN(std::vector<std::string> rendered, RenderArguments(*runtime_, args), "");
    return wrapped_->Parse(decoder, rendered);
  }

 private:
  // Not owned: the runtime must outlive the command.
  Runtime* runtime_;
  std::shared_ptr<const terminal::Command> wrapped_;
};

}  // namespace

std::shared_ptr<const terminal::Command> NewTemplatedCommand(
    Runtime& runtime, std::shared_ptr<const terminal::Command> wrapped) {
  return std::make_shared<const TemplatedCommand>(&runtime, std::move(wrapped));
}

void AddTemplatedTranslateCommand(Runtime& runtime, terminal::Terminal& terminal) {
  // The lookup needs translate:json to be registered already. That command keeps its own name, and
  // its arguments stay unrendered there.
  std::shared_ptr<const terminal::Command> wrapped = terminal.FindCommand("translate:json");
  VORN_CHECK(wrapped != nullptr, "gen:translate:json needs translate:json registered first");
  terminal.SetCommand("gen:translate:json", NewTemplatedCommand(runtime, std::move(wrapped)));
}

}  // namespace vorn::commands
