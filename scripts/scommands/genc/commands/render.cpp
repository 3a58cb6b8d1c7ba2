/*
 * Registers the recipe commands on a terminal and implements the render family among them. One
 * class template is instantiated per row of a mode table; each instance resolves the output path,
 * then either hands a template path to the runtime or executes an inline body itself. The inline
 * route ends in ApplyRenderMode, which turns the mode word into a call on the runtime's generator.
 * Commands keep a pointer or reference to the Runtime, so it must outlive the terminal's use of
 * them.
 */
#include "scripts/scommands/genc/commands/render.h"

#include <memory>
#include <string>
#include <utility>

#include "app/terminal/command_base.h"
#include "app/terminal/option_fields.h"
#include "platform/gotemplate/template.h"
#include "scripts/scommands/genc/commands/filesonchange.h"
#include "scripts/scommands/genc/commands/filesystem.h"
#include "scripts/scommands/genc/commands/for.h"
#include "scripts/scommands/genc/commands/go_format.h"
#include "scripts/scommands/genc/commands/implement.h"
#include "scripts/scommands/genc/commands/qtc.h"
#include "scripts/scommands/genc/commands/runtime.h"
#include "scripts/scommands/genc/commands/scope.h"
#include "scripts/scommands/genc/commands/template.h"
#include "scripts/scommands/genc/commands/templated_command.h"
#include "scripts/scommands/genc/commands/views.h"
#include "scripts/scommands/genc/commands/wait.h"
#include "scripts/scommands/translatec/json_command.h"

namespace vorn::commands {

namespace {

struct RenderOptions {
  std::string tmpl;
  std::string body;
  std::string out;
};

struct ModeInfo {
  std::string_view word;
  std::string_view command;
};

// The position of a row is the template argument M, and registration refers to rows by number, so
// reordering them changes which commands a views-only runtime offers.
constexpr ModeInfo kModes[] = {
    {"once", "gen:once"},       {"gen", "gen:gen"},       {"force", "gen:force"},
    {"go-once", "gen:go:once"}, {"go-gen", "gen:go:gen"}, {"go-force", "gen:go:force"},
};

// One render command per mode, so that each carries its own name in help and messages.
template <std::size_t M>
class RenderCommand : public terminal::CommandBase<RenderCommand<M>, RenderOptions> {
  using Base = terminal::CommandBase<RenderCommand<M>, RenderOptions>;

 public:
  static constexpr terminal::CommandInfo kInfo{.name = kModes[M].command,
                                               .short_desc = kRenderShortDesc};
  static terminal::OptionFields<RenderOptions> DescribeOptions() {
    return terminal::OptionFields<RenderOptions>()
        .Option("Tmpl", &RenderOptions::tmpl, "tmpl",
                "template path inside herd/gen/templates, or @module/path for another module's "
                "public templates")
        .Option("Body", &RenderOptions::body, "body", "inline text/template body")
        .Option("Out", &RenderOptions::out, "out", "templated output path");
  }

  explicit RenderCommand(Runtime* runtime) : runtime_(runtime) {}

  Status Run(const Context& ctx) override {
    const RenderOptions& o = this->options();
    const TemplateData& data = runtime_->data();
    // The output path is itself templated, so it is rendered first and both branches below work
    // with the result.
    VORN_ASSIGN_OR_RETURN(std::string out, runtime_->RenderOutPath(ctx, o.out, data), "");
    if (o.body.empty()) {
      runtime_->ApplyTemplate(ctx, kModes[M].word, o.tmpl, std::move(out));
      return Ok();
    }
    // Parsing happens in a clone, so whatever the inline body defines stays out of the template
    // base that other renders share.
    gotemplate::Template set = runtime_->template_base().Clone();
    gotemplate::Template body = set.NewAssociated(out);
    VORN_TRY(body.Parse(o.body), "");
    // The body is executed here rather than inside the callback, so a template error fails the
    // command in every mode, even if the generator never asks for the content.
    std::string text;
    VORN_TRY(body.Execute(text, gotemplate::Value::Borrow(data)), "");
    ApplyRenderMode(ctx, *runtime_, kModes[M].word, out,
                    [text = std::move(text)](const std::string&) -> Expected<std::string> {
                      return text;
                    });
    return Ok();
  }

 protected:
  Status Validate() override {
    const RenderOptions& o = this->options();
    // Equal emptiness means both or neither were given: with both set the test is false == false,
    // with neither it is true == true, and either way the command is rejected. Run relies on this
    // when it picks its branch from body alone.
    if (o.tmpl.empty() == o.body.empty()) {
      return FailInvalid("exactly one of --tmpl and --body is required");
    }
    if (o.out.empty()) return FailInvalid("--out is required");
    return Ok();
  }

 private:
  Runtime* runtime_;
};

template <std::size_t M>
void AddRender(Runtime& runtime, terminal::Terminal& terminal) {
  terminal.SetCommand(std::string(kModes[M].command),
                      std::make_shared<const RenderCommand<M>>(&runtime));
}

}  // namespace

void ApplyRenderMode(const Context& ctx, const Runtime& runtime, std::string_view mode,
                     const std::string& out_path, gencommon::GenFN render) {
  std::string_view word = mode;
  // The prefix only adds Go formatting around the callback; the remainder selects the write
  // policy. For example, "go-once" becomes "once" and reaches GenOnce with the wrapped render.
  if (word.starts_with("go-")) {
    word.remove_prefix(3);
    render = FormatGoSourceCached(
        ctx, runtime.formatter(),
        {.disk = &runtime.gen().disk(), .dir = runtime.gen().ResolvePath(kGoFormatCacheDir)},
        std::move(render));
  }
  gencommon::AppGen& gen = runtime.gen();
  if (word == "once") {
    gen.GenOnce(out_path, std::move(render));
  } else if (word == "gen") {
    gen.Gen(out_path, std::move(render));
  } else {
    // Any word other than "once" or "gen" lands here, so a misspelt mode forces generation instead
    // of failing.
    gen.ForceGen(out_path, std::move(render));
  }
}

void RegisterRecipeCommands(Runtime& runtime, terminal::Terminal& terminal) {
  if (runtime.views_only()) {
    AddForCommand(runtime, terminal);
    AddScopeCommand(runtime, terminal);
    // Rows 2 and 5 are the force and go-force modes, the only render commands registered for a
    // views-only runtime.
    AddRender<2>(runtime, terminal);
    AddRender<5>(runtime, terminal);
    return;
  }
  AddRender<0>(runtime, terminal);
  AddRender<1>(runtime, terminal);
  AddRender<2>(runtime, terminal);
  AddRender<3>(runtime, terminal);
  AddRender<4>(runtime, terminal);
  AddRender<5>(runtime, terminal);
  AddForCommand(runtime, terminal);
  if (!runtime.confined()) AddViewsLoadCommand(runtime, terminal);
  AddFilesOnChangeCommand(runtime, terminal);
  AddTemplateCommand(runtime, terminal);
  AddWaitCommand(runtime, terminal);
  AddQuicktemplateCommand(runtime, terminal);
  AddFilesystemBuildCommand(runtime, terminal);
  RegisterImplementCommands(runtime, terminal);
  // Both path callbacks capture the runtime by reference and resolve paths when called, not at
  // registration.
  terminal.SetCommand(
      "translate:json",
      std::make_shared<const translatec::JSONCommand>(
          runtime.translations(),
          [&runtime](std::string_view out) { return runtime.TranslationCachePath(out); },
          [&runtime](std::string_view out) { return runtime.TranslationOutputPath(out); }));
  AddTemplatedTranslateCommand(runtime, terminal);
}

}  // namespace vorn::commands
