#include "scripts/scommands/genc/commands/for.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/terminal/command_base.h"
#include "app/terminal/option_fields.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "scripts/scommands/genc/commands/runtime.h"
#include "scripts/scommands/genc/commands/template_helpers.h"

namespace vorn::commands {

namespace {

struct ForOptions {
  std::string data;
  std::string out;
  std::string dir_output;
  std::string when;
  std::string body;
};

class ForCommand : public terminal::CommandBase<ForCommand, ForOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "gen:for", .short_desc = "Loop over slice or map data and run nested generator commands"};
  static terminal::OptionFields<ForOptions> DescribeOptions() {
    return terminal::OptionFields<ForOptions>()
        .Option("Data", &ForOptions::data, "data",
                "path inside current TemplateData to iterable data")
        .Required(terminal::Missing::kBlank)
        .Option("Out", &ForOptions::out, "out", "base output path for nested generator commands")
        .Option("DirOutput", &ForOptions::dir_output, "dir-output",
                "templated base output path for nested generator commands")
        .Option("When", &ForOptions::when, "when",
                "Go template that evaluates to true or false for each item")
        .Option("Body", &ForOptions::body, "body", "vorn script body executed for each item")
        .Required(terminal::Missing::kBlank);
  }

  explicit ForCommand(Runtime* runtime) : runtime_(runtime) {}

  Status Run(const Context& ctx) override {
    const ForOptions& o = options();
    const Runtime& rt = *runtime_;
    VORN_ASSIGN_OR_RETURN(const gotemplate::Value value, ResolvePath(CurrentDataValue(rt), o.data),
                          "");
    VORN_ASSIGN_OR_RETURN(std::vector<gotemplate::Value> items, IterableValues(value), "");
    for (gotemplate::Value& item : items) {
      // Every item shares the model and the selections of the runtime's data.
      TemplateData data = NewTemplateData(std::move(item), rt.data().Model, rt.data().Selections);
      data.Views = rt.data().Views;
      if (!o.when.empty()) {
        VORN_ASSIGN_OR_RETURN(const std::string when, RenderInlineTemplate(ctx, o.when, data), "");
        const std::string_view trimmed = gosem::TrimSpace(when);
        if (trimmed == "false") continue;
        if (trimmed != "true") {
          return FailInvalid(fmt::format("gen:for --when must evaluate to true or false, got {}",
                                         gosem::Quote(when)));
        }
      }
      std::string dir = o.out;
      if (!o.dir_output.empty()) {
        VORN_ASSIGN_OR_RETURN(dir, RenderInlineTemplate(ctx, o.dir_output, data), "");
      }
      VORN_ASSIGN_OR_RETURN(std::shared_ptr<Runtime> child, rt.Child(dir, std::move(data)), "");
      const Status ran = child->terminal()->RunCommandsString(ctx, o.body);
      // The item is done with here: the renders it queued hold its runtime until they are
      // written, and nothing else does, so a long loop does not keep every item alive.
      child->Close();
      VORN_TRY(ran, "");
    }
    return Ok();
  }

 protected:
  Status Validate() override {
    const ForOptions& o = options();
    if (!o.out.empty() && !o.dir_output.empty()) {
      return FailInvalid("only one of --out and --dir-output may be set");
    }
    return Ok();
  }

 private:
  Runtime* runtime_;
};

}  // namespace

gotemplate::Value CurrentDataValue(const Runtime& runtime) {
  // The aliasing pointer shares the runtime's ownership, so values taken from the data stay
  // valid in the children and renders that outlive this call.
  return gotemplate::Value::Ref(
      std::shared_ptr<const TemplateData>(runtime.shared_from_this(), &runtime.data()));
}

void AddForCommand(Runtime& runtime, terminal::Terminal& terminal) {
  terminal.SetCommand(std::string(ForCommand::kInfo.name),
                      std::make_shared<const ForCommand>(&runtime));
}

}  // namespace vorn::commands
