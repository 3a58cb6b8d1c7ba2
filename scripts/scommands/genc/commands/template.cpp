/*
 * Implements the gen:tmpl command, which picks a value out of the current template data by a
 * dotted path, renders a named helper template over it and writes the text to the terminal's
 * standard output. The text is rendered in full before anything is written, so a bad path or a
 * failing template prints nothing. The command keeps a plain pointer to the runtime, which
 * therefore has to outlive its use by the terminal.
 */
#include "scripts/scommands/genc/commands/template.h"

#include <memory>
#include <ostream>
#include <string>

#include "app/terminal/command_base.h"
#include "app/terminal/option_fields.h"
#include "scripts/scommands/genc/commands/for.h"
#include "scripts/scommands/genc/commands/runtime.h"
#include "scripts/scommands/genc/commands/template_helpers.h"

namespace vorn::commands {

namespace {

struct TemplateOptions {
  std::string name;
  // For "." ResolvePath returns its starting value, so by default the template sees the whole
  // current data.
  std::string data = ".";
};

class TemplateCommand : public terminal::CommandBase<TemplateCommand, TemplateOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "gen:tmpl", .short_desc = "Render a preloaded helper template to stdout"};
  static terminal::OptionFields<TemplateOptions> DescribeOptions() {
    return terminal::OptionFields<TemplateOptions>()
        .Option("Name", &TemplateOptions::name, "name",
                "helper template name inside herd/gen/helpers")
        .Required()
        .Option("Data", &TemplateOptions::data, "data",
                "path inside current TemplateData passed to the helper template");
  }

  explicit TemplateCommand(Runtime* runtime) : runtime_(runtime) {}

  Status Run(const Context&) override {
    const TemplateOptions& o = options();
    VORN_ASSIGN_OR_RETURN(const gotemplate::Value value,
                          ResolvePath(CurrentDataValue(*runtime_), o.data), "");
    VORN_ASSIGN_OR_RETURN(const std::string text, runtime_->RenderHelperTemplate(o.name, value),
                          "");
    std::ostream& out = runtime_->terminal()->Stdout();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    // Tested after the flush, because a buffered write may fail only at that point.
    if (!out) return Fail("write gen:tmpl output: write error", ErrorCode::kInternal);
    return Ok();
  }

 private:
  Runtime* runtime_;
};

}  // namespace

void AddTemplateCommand(Runtime& runtime, terminal::Terminal& terminal) {
  terminal.SetCommand(std::string(TemplateCommand::kInfo.name),
                      std::make_shared<const TemplateCommand>(&runtime));
}

}  // namespace vorn::commands
